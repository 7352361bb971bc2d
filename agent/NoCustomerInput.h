// The customer's input on a desktop that cannot tell the customer's devices from the agent's own: never
// reports a press. Main thread only.
#pragma once

#include <memory>

#include "app/control/CustomerInput.h"

namespace ondrava {

class NoCustomerInput final : public CustomerInput {
public:
    std::shared_ptr<void> watch(std::function<void()> onPress) override {
        return std::make_shared<std::function<void()>>(std::move(onPress));
    }
};

}  // namespace ondrava
