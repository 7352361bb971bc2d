/*
 * Splits UTF-8 text into grapheme clusters with an ICU character break iterator read through a
 * UText, and builds byte-bounded prefixes, trimming and UTF-16 length on top. Each thread uses its
 * own clone of one shared iterator; when ICU cannot supply one, clusters fall back to single code
 * points. forEachCodePoint is the shared decoder, counting each invalid byte as one U+FFFD.
 */
#include "agent_core/text/Unicode.h"

#include <memory>

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>

#include "agent_core/text/Utf8.h"

namespace ondrava::Unicode {
namespace {

// Creating a break iterator loads rule data; one clone per thread keeps graphemes() cheap and thread-safe.
icu::BreakIterator* characterIterator() {
    static const std::unique_ptr<icu::BreakIterator> prototype = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        return U_SUCCESS(status) ? std::move(it) : nullptr;
    }();
    thread_local const std::unique_ptr<icu::BreakIterator> local(prototype ? prototype->clone() : nullptr);
    return local.get();
}

// Visits the code points of text; invalid bytes count as one code point each (U+FFFD).
template <typename F>
void forEachCodePoint(std::string_view text, F f) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        auto cp = Utf8::decode(text, pos);
        if (!cp) {
            pos = start + 1;
            cp = 0xFFFD;
        }
        // The visitor returns false to stop early, as prefixWithinBytes does once a code point
        // passes the bound.
        if (!f(*cp, start, pos)) return;
    }
}

template <typename Pred>
std::string_view trimBy(std::string_view text, Pred pred) {
    // first stays at text.size() until a code point fails pred, which marks the all-trimmed case;
    // last is the end of the latest such code point. For "  ab " first is 2 and last is 4, giving
    // "ab".
    std::size_t first = text.size();
    std::size_t last = 0;
    forEachCodePoint(text, [&](char32_t c, std::size_t start, std::size_t end) {
        if (!pred(c)) {
            if (first == text.size()) first = start;
            last = end;
        }
        return true;
    });
    if (first == text.size()) return text.substr(0, 0);
    return text.substr(first, last - first);
}

}  // namespace

std::vector<std::string_view> graphemes(std::string_view text) {
    std::vector<std::string_view> out;
    if (text.empty()) return out;
    icu::BreakIterator* it = characterIterator();
    UErrorCode status = U_ZERO_ERROR;
    UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    // Without an iterator or a UText each code point becomes its own cluster, so callers still get
    // in-order views covering the text.
    if (!it || U_FAILURE(status)) {
        if (ut) utext_close(ut);
        forEachCodePoint(text, [&](char32_t, std::size_t start, std::size_t end) {
            out.push_back(text.substr(start, end - start));
            return true;
        });
        return out;
    }
    it->setText(ut, status);
    int32_t start = it->first();
    // Boundaries from a UText over UTF-8 are native indexes, byte offsets into text, so they slice
    // it directly.
    for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
        out.push_back(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
    }
    utext_close(ut);
    return out;
}

std::size_t graphemeCount(std::string_view text) { return graphemes(text).size(); }

std::string_view graphemePrefix(std::string_view text, std::size_t n) {
    const auto clusters = graphemes(text);
    if (clusters.size() <= n) return text;
    if (n == 0) return text.substr(0, 0);
    const auto& lastKept = clusters[n - 1];
    return text.substr(0, static_cast<std::size_t>(lastKept.data() + lastKept.size() - text.data()));
}

std::string_view prefixWithinBytes(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    // Whether a cluster ends at a place depends on what precedes it and on the next code point only, so a
    // window of a few code points past the bound decides every boundary up to the bound.
    constexpr std::size_t lookahead = 16;
    const std::string_view window = text.substr(0, maxBytes + lookahead);
    std::size_t cut = 0;
    for (const std::string_view cluster : graphemes(window)) {
        const auto end = static_cast<std::size_t>(cluster.data() + cluster.size() - text.data());
        // Clusters come in order, so the first one ending past maxBytes ends the search; cut is
        // then the last whole-cluster end within the bound.
        if (end > maxBytes) break;
        cut = end;
    }
    // cut is 0 when not even the first cluster fits; whole code points are then kept instead.
    if (cut == 0) {
        forEachCodePoint(window, [&](char32_t, std::size_t, std::size_t end) {
            if (end > maxBytes) return false;
            cut = end;
            return true;
        });
    }
    return text.substr(0, cut);
}

std::string cutWithin(std::string_view text, std::size_t maxBytes) {
    const std::string_view kept = prefixWithinBytes(text, maxBytes);
    // The ellipsis adds three UTF-8 bytes, so the result may be up to maxBytes + 3 long.
    return kept.size() < text.size() ? std::string(kept) + "\u2026" : std::string(kept);
}

bool isWhitespace(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

bool isSpaceSeparator(char32_t c) {
    // The tab is a control (Cc), not Zs, so it is added by hand.
    return c == U'\t' || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

std::string_view trimWhitespace(std::string_view text) { return trimBy(text, isWhitespace); }

std::string_view trimSpaceSeparators(std::string_view text) { return trimBy(text, isSpaceSeparator); }

std::size_t utf16Length(std::string_view text) {
    std::size_t units = 0;
    forEachCodePoint(text, [&](char32_t c, std::size_t, std::size_t) {
        // Code points above U+FFFF take a surrogate pair: "a" followed by U+1F600 counts 3.
        units += c > 0xFFFF ? 2 : 1;
        return true;
    });
    return units;
}

}  // namespace ondrava::Unicode
