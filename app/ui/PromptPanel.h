// One question to the customer in a small floating panel with up to four answer buttons and a time-out.
// Main thread only; an open panel is owned by the process-wide live list and by nothing else.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/base/MainQueue.h"
#include "app/session/PromptAsker.h"

class QDialog;
class QPushButton;

namespace ondrava {

class PromptPanel {
public:
    using Done = PromptAsker::Done;
    static constexpr std::size_t maxOptions = 4;
    // For this long after it is shown the panel's buttons take no press and Return answers nothing: a
    // click already on its way to where the panel appeared, or typing meant for another window, must not
    // answer a question the customer has not read.
    static constexpr Duration inputGuard = std::chrono::milliseconds(700);
    // Longest option title laid out, in bytes; a longer one is cut and ends in "…". A button is a few words
    // wide, and laying out megabytes would hold the main thread.
    static constexpr std::size_t maxOptionBytes = 256;

    // Shows the question and calls done exactly once on the main thread: with the id of the button pressed
    // (Return presses the first) once inputGuard has passed, or with absent when the panel is closed or
    // timeout passes. Only the first four options are offered. Texts are shown as plain text. Gives the
    // panel while it is open.
    static std::weak_ptr<PromptPanel> ask(MainQueue& queue, const std::string& title, const std::string& text,
                                          std::vector<PromptOption> options, Duration timeout, Done done);

    // Every panel shown and not yet answered, oldest first.
    static const std::vector<std::shared_ptr<PromptPanel>>& live();

    ~PromptPanel();
    PromptPanel(const PromptPanel&) = delete;
    PromptPanel& operator=(const PromptPanel&) = delete;

    // The action of the button whose tag is given: answers with that option's id; a tag outside the
    // options, or any tag within inputGuard, does nothing.
    void pressed(int tag);
    // The question is no longer asked: the panel goes and answers absent.
    void withdraw() { finish(std::nullopt); }

    QDialog& panel() const { return *panel_; }
    const std::vector<PromptOption>& options() const { return options_; }
    // The option buttons, in the order of the options.
    const std::vector<QPushButton*>& buttons() const { return buttons_; }

private:
    PromptPanel(const std::string& title, const std::string& text, std::vector<PromptOption> options, Done done);
    void finish(std::optional<std::string> answer);
    void arm();

    std::unique_ptr<QDialog> panel_;
    Done done_;
    bool answered_ = false;
    bool armed_ = false;
    std::vector<PromptOption> options_;
    std::vector<QPushButton*> buttons_;  // children of panel_
    Timer timeout_;
    Timer arming_;
};

}  // namespace ondrava
