/*
 * Maps a remote control press onto this machine's modifiers: control on a known single-character
 * key becomes command, otherwise it stays control.
 */
#include "agent_core/control/KeyModifiers.h"

#include "agent_core/control/KeyMap.h"

namespace ondrava {

KeyModifiers KeyModifiers::forWindowsKey(std::string_view key, bool ctrl, bool shift, bool alt) {
    const bool characterKey = ctrl && KeyMap::isCharacterKey(key);
    return KeyModifiers{ctrl && characterKey, ctrl && !characterKey, alt, shift};
}

}  // namespace ondrava
