#include "app/ui/PromptPanelAsker.h"

#include "app/ui/PromptPanel.h"

namespace ondrava {

void PromptPanelAsker::ask(std::string title, std::string text, std::vector<PromptOption> options, Duration timeout,
                           Done done) {
    PromptPanel::ask(*queue_, title, text, std::move(options), timeout, std::move(done));
}

}  // namespace ondrava
