// The agent is active while one of its Qt windows has the keyboard focus. Main thread only.
#pragma once

#include "app/control/ActiveApplication.h"

namespace ondrava {

class QtActiveApplication final : public ActiveApplication {
public:
    bool isActive() const override;
};

}  // namespace ondrava
