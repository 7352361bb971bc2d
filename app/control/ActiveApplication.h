// Port answering whether the agent itself is the active application (its window has the keyboard). Main
// thread only.
#pragma once

namespace ondrava {

class ActiveApplication {
public:
    virtual ~ActiveApplication() = default;
    virtual bool isActive() const = 0;
};

}  // namespace ondrava
