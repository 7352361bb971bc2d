// PromptAsker that records each question and answers only when the test says so. Test thread only.
#pragma once

#include <algorithm>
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
        int number;
    };

    Withdraw ask(std::string title, std::string text, std::vector<PromptOption> options, Duration timeout,
                 Done done) override {
        const int number = ++asked;
        open.push_back({std::move(title), std::move(text), std::move(options), timeout, std::move(done), number});
        return [this, number] {
            const auto it = std::find_if(open.begin(), open.end(), [&](const Question& q) { return q.number == number; });
            if (it == open.end()) return;
            Question question = std::move(*it);
            open.erase(it);
            question.done(std::nullopt);
        };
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
    int asked = 0;
};

}  // namespace ondrava
