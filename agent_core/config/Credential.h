// What a session joins with: a support code or an invite token. A plain value, safe on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "agent_core/json/JsonValue.h"

namespace ondrava {

class Credential {
public:
    enum class Kind { Code, Invite };

    // A typed support code: 4 to 8 ASCII digits, with only whitespace, "-" and "." around or between them.
    static std::optional<Credential> code(std::string_view typed);
    // A support code the server handed out, used as it arrives.
    static Credential sessionCode(std::string code);
    // quellin://redeem?origin=<trusted origin>&token=<invite token>
    static std::optional<Credential> invite(std::string_view url);

    Kind kind() const { return kind_; }
    // The code or the token. A secret for invites: never log it.
    const std::string& value() const { return value_; }

    std::string_view joinPath() const;
    // The join request body, keys sorted; "{}" when it cannot be written.
    std::string joinBody(std::string_view installationId, const JsonObject& deviceInfo) const;

    friend bool operator==(const Credential&, const Credential&) = default;

private:
    Credential(Kind kind, std::string value) : kind_(kind), value_(std::move(value)) {}
    Kind kind_;
    std::string value_;
};

}  // namespace ondrava
