// The modifier keys of one key press on the agent's side; a plain value, any thread.
#pragma once

#include <string_view>

namespace ondrava {

struct KeyModifiers {
    bool command = false;
    bool control = false;
    bool option = false;
    bool shift = false;

    // A staff member's control shortcut on a letter or digit (control and C) becomes the command shortcut
    // of this machine's conventions; control on any other key (control and Tab) stays control.
    static KeyModifiers forWindowsKey(std::string_view key, bool ctrl, bool shift, bool alt);

    friend bool operator==(const KeyModifiers&, const KeyModifiers&) = default;
};

}  // namespace ondrava
