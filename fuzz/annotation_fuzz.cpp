// Any byte string read as a "screenAnnotate" message: the annotation, when one comes out, must keep every
// promise the overlay relies on, whatever the message held.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "agent_core/annotations/Annotation.h"
#include "agent_core/json/Json.h"
#include "agent_core/text/Unicode.h"

namespace {

// Aborting makes the fuzzer record the input as a crash whenever a promise is broken.
void check(bool holds) {
    if (!holds) std::abort();
}

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ondrava;
    // Inputs that do not read as a JSON object, and messages Annotation::parse refuses, are
    // skipped without any check.
    const auto message = Json::object(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!message) return 0;
    const auto a = Annotation::parse(*message);
    if (!a) return 0;

    check(!a->points.empty() && a->points.size() <= Annotation::maxPoints);
    for (const auto& p : a->points) check(p[0] >= 0 && p[0] <= 1 && p[1] >= 0 && p[1] <= 1);
    // The colour must be '#' followed by six hex digits of either case, for example "#00ff7A".
    check(a->color.size() == 7 && a->color[0] == '#');
    for (std::size_t i = 1; i < 7; ++i) check(isHexDigit(a->color[i]));
    check(a->ttl >= 0 && a->ttl <= Annotation::maxTtl);
    // Lengths of the id and of label text are counted in grapheme clusters, not bytes.
    check(Unicode::graphemeCount(a->id) <= Annotation::maxIdLength);
    // A label has exactly one point and non-empty text. That text has no surrounding space
    // separators, no double spaces and no line breaks or tabs. Every other kind carries no text.
    if (a->kind == Annotation::Kind::label) {
        check(a->points.size() == 1);
        check(!a->text.empty() && Unicode::graphemeCount(a->text) <= Annotation::maxLabelText);
        check(Unicode::trimSpaceSeparators(a->text) == a->text);
        check(a->text.find("  ") == std::string::npos);
        for (char c : a->text) check(c != '\n' && c != '\r' && c != '\t');
    } else {
        check(a->text.empty());
    }
    // Only box and label annotations may pulse.
    if (a->kind != Annotation::Kind::box && a->kind != Annotation::Kind::label) check(!a->pulse);
    // Parsing the same message a second time must give an equal annotation.
    check(Annotation::parse(*message) == a);
    return 0;
}
