// Port to the customer's own pointer and keyboard: tells when the customer presses a button or a key on a
// device of their own, never for the input the agent itself posts. Main thread only; shared by the runtime
// and every coordinator, each of which holds its watch for as long as it wants to hear.
#pragma once

#include <functional>
#include <memory>

namespace ondrava {

class CustomerInput {
public:
    virtual ~CustomerInput() = default;
    // onPress runs on the main thread after each such press that comes after this call, until the returned
    // handle is let go.
    [[nodiscard]] virtual std::shared_ptr<void> watch(std::function<void()> onPress) = 0;
};

}  // namespace ondrava
