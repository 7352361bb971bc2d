// Role of the prompt panel: puts one question to the customer. Main thread only; the asker keeps each open
// question alive itself, so callers need not hold anything.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/base/MainQueue.h"

namespace ondrava {

struct PromptOption {
    std::string id;     // what done receives
    std::string label;  // what the button shows, as plain text

    friend bool operator==(const PromptOption&, const PromptOption&) = default;
};

class PromptAsker {
public:
    // The chosen option's id, or absent when the customer closed the question or it timed out.
    using Done = std::function<void(std::optional<std::string> answer)>;
    // Takes a question that is still open off the screen, which then answers absent; nothing afterwards.
    using Withdraw = std::function<void()>;
    virtual ~PromptAsker() = default;

    // Shows title, text and labels as plain text (they come from the server), offers at most the first four
    // options, and calls done exactly once, on the main thread, at the latest timeout after the call.
    virtual Withdraw ask(std::string title, std::string text, std::vector<PromptOption> options, Duration timeout,
                         Done done) = 0;
};

}  // namespace ondrava
