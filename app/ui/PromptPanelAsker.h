// PromptAsker that puts each question in a PromptPanel, timed on the given main queue. Main thread only.
#pragma once

#include <memory>

#include "app/session/PromptAsker.h"

namespace ondrava {

class PromptPanelAsker : public PromptAsker {
public:
    explicit PromptPanelAsker(std::shared_ptr<MainQueue> queue) : queue_(std::move(queue)) {}

    Withdraw ask(std::string title, std::string text, std::vector<PromptOption> options, Duration timeout,
                 Done done) override;

private:
    std::shared_ptr<MainQueue> queue_;
};

}  // namespace ondrava
