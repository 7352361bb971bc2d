// The server's answer to a join request, as the session acts on it; a plain value, safe on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace ondrava {

struct JoinOutcome {
    struct Joined {
        std::string token;  // the agent token: a secret, never logged
        friend bool operator==(const Joined&, const Joined&) = default;
    };
    struct Refused {
        std::string message;  // for the customer
        friend bool operator==(const Refused&, const Refused&) = default;
    };
    struct Retry {
        std::string message;  // for the log
        friend bool operator==(const Retry&, const Retry&) = default;
    };

    std::variant<Joined, Refused, Retry> value;

    // status: the HTTP status, 0 when no response arrived; body: absent when there was none.
    static JoinOutcome from(int status, std::optional<std::string_view> body);

    friend bool operator==(const JoinOutcome&, const JoinOutcome&) = default;
};

}  // namespace ondrava
