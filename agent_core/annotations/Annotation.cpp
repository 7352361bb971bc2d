/*
 * Turns one annotation message from JSON into an `Annotation`, or into nothing when it cannot be
 * drawn. Only a bad kind, no usable point, or a label with no text left makes parsing fail.
 * Colour, id, lifetime and pulse fall back, are cut, or are clamped instead. `kindFrom` and
 * `rawValue` map names by index into `rawValues`.
 */
#include "agent_core/annotations/Annotation.h"

#include <algorithm>
#include <cmath>

#include "agent_core/text/InertText.h"
#include "agent_core/text/Unicode.h"

namespace ondrava {
namespace {

// The order must match `Kind`'s enumerators, since the index is cast to `Kind` and back.
constexpr std::array<std::string_view, 5> rawValues = {"pointer", "pen", "arrow", "box", "label"};

// Elements past the second are ignored, and both coordinates must lie in [0, 1] inclusive. For
// example, [0.5, 1, 7] gives (0.5, 1), while [1.2, 0.3] gives nothing.
std::optional<Annotation::Point> acceptedPoint(const JsonValue& element) {
    const JsonArray* pair = element.asArray();
    if (!pair || pair->size() < 2) return std::nullopt;
    const double* x = (*pair)[0].asNumber();
    const double* y = (*pair)[1].asNumber();
    if (!x || !y) return std::nullopt;
    // Written so that NaN fails both comparisons.
    const auto inside = [](double v) { return v >= 0.0 && v <= 1.0; };
    if (!inside(*x) || !inside(*y)) return std::nullopt;
    return Annotation::Point{*x, *y};
}

std::vector<Annotation::Point> acceptedPoints(const JsonArray& elements) {
    std::vector<Annotation::Point> points;
    for (const JsonValue& element : elements) {
        // Bad elements are skipped rather than failing; once `maxPoints` are accepted, the rest
        // are not looked at.
        if (points.size() == Annotation::maxPoints) break;
        if (auto point = acceptedPoint(element)) points.push_back(*point);
    }
    return points;
}

// One line with single spaces and no space separators at either end; absent when nothing is left.
std::optional<std::string> cleanLabelText(std::string_view raw) {
    const std::string inert = InertText::oneLine(raw);
    std::string joined;
    joined.reserve(inert.size());
    bool lastWasSpace = false;
    // Collapses each run of ASCII spaces to one, so "a   b" becomes "a b". Other space separators
    // are only trimmed at the ends.
    for (std::string_view character : Unicode::graphemes(inert)) {
        const bool space = character == " ";
        if (space && lastWasSpace) continue;
        joined.append(space ? std::string_view(" ") : character);
        lastWasSpace = space;
    }
    std::string_view text = Unicode::trimSpaceSeparators(joined);
    if (text.empty()) return std::nullopt;
    if (Unicode::graphemeCount(text) > Annotation::maxLabelText) {
        // Trimmed again after cutting, so a cut that ends on a space leaves no trailing space.
        text = Unicode::trimSpaceSeparators(Unicode::graphemePrefix(text, Annotation::maxLabelText));
    }
    return std::string(text);
}

bool isHexColor(std::string_view s) {
    // Exactly '#' and six hex digits of either case: "#FFaa00" passes, "#fff" does not.
    if (s.size() != 7 || s[0] != '#') return false;
    return std::all_of(s.begin() + 1, s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

double clampedTtl(std::optional<double> ttl, Annotation::Kind kind) {
    if (!ttl) return Annotation::defaultTtl(kind);
    // A NaN or negative ttl gives 0, and anything at or above `maxTtl` gives `maxTtl`.
    if (std::isnan(*ttl) || *ttl < 0) return 0;
    if (*ttl >= Annotation::maxTtl) return Annotation::maxTtl;
    return *ttl;
}

}  // namespace

std::optional<Annotation> Annotation::parse(const JsonObject& message) {
    const auto kindName = message.string("kind");
    const auto kind = kindName ? kindFrom(*kindName) : std::nullopt;
    if (!kind) return std::nullopt;

    const JsonValue* pointsValue = message.find("points");
    const JsonArray* elements = pointsValue ? pointsValue->asArray() : nullptr;
    if (!elements) return std::nullopt;
    Annotation a;
    a.kind = *kind;
    a.points = acceptedPoints(*elements);
    if (a.points.empty()) return std::nullopt;

    if (a.kind == Kind::label) {
        auto text = cleanLabelText(message.string("text").value_or(""));
        if (!text) return std::nullopt;
        a.text = std::move(*text);
        // A label keeps only its first accepted point.
        a.points.resize(1);
    }

    const auto color = message.string("color");
    a.color = color && isHexColor(*color) ? *color : std::string(fallbackColor);
    // A missing id becomes empty, and a long one is cut to `maxIdLength` graphemes.
    a.id = std::string(Unicode::graphemePrefix(message.string("id").value_or(""), maxIdLength));
    a.ttl = clampedTtl(message.number("ttl"), a.kind);
    // Pulse is ignored for every kind but box and label.
    a.pulse = (a.kind == Kind::box || a.kind == Kind::label) && message.boolean("pulse").value_or(false);
    return a;
}

double Annotation::defaultTtl(Kind kind) {
    switch (kind) {
        case Kind::pointer: return 3;
        case Kind::pen:
        case Kind::arrow:
        case Kind::box: return 8;
        case Kind::label: return 12;
    }
    // Reached only for a value outside `Kind`'s enumerators.
    return 8;
}

std::optional<Annotation::Kind> Annotation::kindFrom(std::string_view raw) {
    const auto it = std::find(rawValues.begin(), rawValues.end(), raw);
    if (it == rawValues.end()) return std::nullopt;
    return static_cast<Kind>(it - rawValues.begin());
}

std::string_view Annotation::rawValue(Kind kind) { return rawValues[static_cast<std::size_t>(kind)]; }

}  // namespace ondrava
