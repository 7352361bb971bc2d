// The screen cast's restore token, kept in the agent's user settings so that a later session shares the
// same monitors without the system's dialog. The token is a secret of the customer's grant: the settings file
// is readable by the user only, and the token is never logged or shown. Main thread only.
#pragma once

#include <optional>
#include <string>

namespace ondrava {

class PortalRestoreToken {
public:
    // settingsFile empty: the agent's own user settings file.
    explicit PortalRestoreToken(std::string settingsFile = {});

    std::optional<std::string> load() const;
    // Keeps token in place of the previous one (each token serves once); empty forgets it.
    void save(const std::string& token);

    static constexpr const char* key = "screenCastRestoreToken";

private:
    std::string settingsFile_;
};

}  // namespace ondrava
