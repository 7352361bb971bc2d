// Any bytes as a server text message: parsing answers without crashing, and what it accepts writes back
// to JSON that parses to the same object.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "agent_core/json/Json.h"
#include "agent_core/json/ServerFrame.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto object = ondrava::Json::object(text);
    auto frame = ondrava::ServerFrame::from(text);
    if (frame && (!object || object->string("type") != frame->type)) std::abort();
    if (object && text.find('\0') != std::string_view::npos) std::abort();  // one object is the whole input
    if (object) {
        const std::string written = ondrava::Json::text(*object);
        auto again = ondrava::Json::object(written);
        if (!again || !(*again == *object)) std::abort();
        for (const auto& [key, value] : *object) {
            (void)object->integer(key);
            (void)object->boolean(key);
        }
    }
    return 0;
}
