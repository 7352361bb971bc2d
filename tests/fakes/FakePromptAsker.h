// PromptAsker that records each question and answers only when the test says so. Test thread only.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "app/session/PromptAsker.h"

namespace ondrava {

class FakePromptAsker : public PromptAsker {
public:
    struct Question {
        std::string title;
        std::string text;
        std::vector<PromptOption> options;
        Duration timeout;
        Done done;
    };

    void ask(std::string title, std::string text, std::vector<PromptOption> options, Duration timeout,
             Done done) override {
        open.push_back({std::move(title), std::move(text), std::move(options), timeout, std::move(done)});
    }

    // Answers the oldest open question; false when none is open.
    bool answer(std::optional<std::string> id) {
        if (open.empty()) return false;
        Question question = std::move(open.front());
        open.pop_front();
        question.done(std::move(id));
        return true;
    }

    std::deque<Question> open;
};

}  // namespace ondrava
