/*
 * Puts each PromptAsker question into a PromptPanel and hands back a call that takes the panel
 * away again.
 */
#include "app/ui/PromptPanelAsker.h"

#include "app/ui/PromptPanel.h"

namespace ondrava {

PromptAsker::Withdraw PromptPanelAsker::ask(std::string title, std::string text, std::vector<PromptOption> options,
                                            Duration timeout, Done done) {
    // The panel is held weakly, so withdrawing after it has answered does nothing.
    return [panel = PromptPanel::ask(*queue_, title, text, std::move(options), timeout, std::move(done))] {
        if (auto open = panel.lock()) open->withdraw();
    };
}

}  // namespace ondrava
