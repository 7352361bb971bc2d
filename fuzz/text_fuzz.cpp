// Outside text cut to a bound for the log: any bytes and bound give a prefix within the bound, and valid
// UTF-8 stays valid.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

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
    return 0;
}
