#include "agent_core/control/KeyMap.h"

#include <string>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "agent_core/text/Unicode.h"

namespace ondrava::KeyMap {
namespace {

std::optional<std::uint16_t> find(const auto& table, std::string_view key) {
    for (const Entry& e : table) {
        if (e.name == key) return e.code;
    }
    return std::nullopt;
}

// Full Unicode lower-casing, so that a character such as the Kelvin sign finds its letter the way the
// staff member's keyboard layout would name it.
std::string lowerCased(std::string_view character) {
    icu::UnicodeString s = icu::UnicodeString::fromUTF8(
        icu::StringPiece(character.data(), static_cast<std::int32_t>(character.size())));
    s.toLower(icu::Locale::getRoot());
    std::string out;
    s.toUTF8String(out);
    return out;
}

}  // namespace

std::optional<std::uint16_t> code(std::string_view name) {
    if (auto c = find(named, name)) return c;
    const auto characters = Unicode::graphemes(name);
    if (characters.size() != 1) return std::nullopt;
    const std::string lower = lowerCased(name);
    const auto lowerCharacters = Unicode::graphemes(lower);
    if (lowerCharacters.empty()) return std::nullopt;
    return find(letters, lowerCharacters.front());
}

bool isCharacterKey(std::string_view name) {
    return Unicode::graphemes(name).size() == 1 && code(name).has_value();
}

}  // namespace ondrava::KeyMap
