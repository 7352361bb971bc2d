// Outside text cut to a bound for the log: any bytes and bound give a prefix within the bound, and valid
// UTF-8 stays valid. Outside text made inert: valid UTF-8 with no control character (a body keeps only its
// line feeds) and no bidirectional control, and unchanged when made inert again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "agent_core/text/InertText.h"
#include "agent_core/text/Unicode.h"
#include "agent_core/text/Utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ondrava;
    if (size < 1) return 0;
    const std::size_t bound = data[0];
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string_view kept = Unicode::prefixWithinBytes(text, bound);
    if (kept.data() != text.data() || kept.size() > bound || kept.size() > text.size()) std::abort();
    if (text.size() <= bound && kept.size() != text.size()) std::abort();
    if (Utf8::isValid(text) && !Utf8::isValid(kept)) std::abort();
    // A cut never keeps a cluster partly: the kept text ends where the whole text has a cluster boundary,
    // unless not even the first cluster fitted.
    if (!kept.empty() && kept.size() < text.size() && Utf8::isValid(text)) {
        const auto clusters = Unicode::graphemes(text);
        std::size_t end = 0;
        bool boundary = false;
        for (const auto cluster : clusters) {
            end += cluster.size();
            if (end == kept.size()) boundary = true;
            if (end >= kept.size()) break;
        }
        if (!boundary && clusters.front().size() <= bound) std::abort();
    }

    const auto inert = [](const std::string& out, bool lineFeeds) {
        if (!Utf8::isValid(out)) return false;
        std::size_t pos = 0;
        while (pos < out.size()) {
            const char32_t c = *Utf8::decode(out, pos);
            if (c == U'\n' && lineFeeds) continue;
            if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029) return false;
            if (InertText::isBidiControl(c)) return false;
        }
        return true;
    };
    const std::string line = InertText::oneLine(text);
    const std::string body = InertText::body(text);
    if (!inert(line, false) || !inert(body, true)) std::abort();
    if (InertText::oneLine(line) != line || InertText::body(body) != body) std::abort();
    return 0;
}
