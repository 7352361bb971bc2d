/*
 * Rewrites outside text code point by code point: rewrite copies the bytes of each valid code
 * point that is neither a control, a line break nor a bidirectional control, and hands every other
 * one, and each invalid byte as U+FFFD, to a policy that oneLine and body supply. The policies
 * re-encode what they keep with append. For "a\r\nb", oneLine gives "a b" and body gives "a\nb".
 */
#include "agent_core/text/InertText.h"

#include "agent_core/text/Utf8.h"

namespace ondrava::InertText {
namespace {

bool isLineBreak(char32_t c) {
    return c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// General category Cc: C0, DEL and C1.
bool isControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Encodes c as UTF-8 in one to four bytes; c is a decoded code point, U+FFFD or a space here, so
// it never exceeds U+10FFFF.
void append(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Walks text's code points (a byte that starts no valid sequence stands for U+FFFD) and lets keep decide
// what each becomes: appended as is, replaced, or dropped.
template <typename Keep>
std::string rewrite(std::string_view text, Keep keep) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        const auto decoded = Utf8::decode(text, pos);
        if (!decoded) ++pos;
        const char32_t c = decoded.value_or(0xFFFD);
        // Ordinary valid code points keep their original bytes, so most text is copied without
        // being encoded again.
        if (decoded && !isControl(c) && !isLineBreak(c) && !isBidiControl(c)) {
            out.append(text.substr(start, pos - start));
            continue;
        }
        // The LF of a CR LF pair is consumed here, so the pair reaches keep once, as CR, and body
        // emits a single newline.
        const bool crlf = c == 0x0D && pos < text.size() && text[pos] == '\n';
        if (crlf) ++pos;
        keep(out, c);
    }
    return out;
}

}  // namespace

bool isBidiControl(char32_t c) {
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F ||
           c == 0x061C;
}

std::string oneLine(std::string_view text) {
    return rewrite(text, [](std::string& out, char32_t c) {
        if (isBidiControl(c)) return;
        append(out, isControl(c) || isLineBreak(c) ? U' ' : c);
    });
}

std::string body(std::string_view text) {
    return rewrite(text, [](std::string& out, char32_t c) {
        // Line breaks are tested first: NEL (U+0085) is also a C1 control and would otherwise be
        // dropped.
        if (isLineBreak(c)) {
            out += '\n';
        } else if (c == U'\t') {
            out += ' ';
        } else if (!isControl(c) && !isBidiControl(c)) {
            append(out, c);
        }
    });
}

}  // namespace ondrava::InertText
