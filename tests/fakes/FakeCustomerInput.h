// A CustomerInput whose presses the test makes. Test thread only.
#pragma once

#include <memory>
#include <vector>

#include "app/control/CustomerInput.h"

namespace ondrava {

class FakeCustomerInput : public CustomerInput {
public:
    std::shared_ptr<void> watch(std::function<void()> onPress) override {
        auto watcher = std::make_shared<std::function<void()>>(std::move(onPress));
        watchers_.push_back(watcher);
        return watcher;
    }

    // The customer presses a button or key: every watch still held hears of it.
    void press() {
        auto watchers = watchers_;
        for (const auto& weak : watchers) {
            if (auto watcher = weak.lock()) (*watcher)();
        }
    }
    bool watched() const {
        for (const auto& weak : watchers_) {
            if (!weak.expired()) return true;
        }
        return false;
    }

private:
    std::vector<std::weak_ptr<std::function<void()>>> watchers_;
};

}  // namespace ondrava
