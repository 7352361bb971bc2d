// One headless sway for all the cases of a test binary, made by the first case that needs it (so that a
// session that fails shows as a failed case, not a skipped one) and ended when the binary exits. Test
// thread only.
#pragma once

#include <memory>

#include <gtest/gtest.h>

#include "support/wayland/SwaySession.h"

namespace ondrava::test {

inline SwaySession& sharedSway() {
    static std::unique_ptr<SwaySession> session;
    if (!session) {
        session = std::make_unique<SwaySession>();
        struct Ender : ::testing::Environment {
            explicit Ender(std::unique_ptr<SwaySession>& s) : s_(s) {}
            void TearDown() override { s_.reset(); }
            std::unique_ptr<SwaySession>& s_;
        };
        ::testing::AddGlobalTestEnvironment(new Ender(session));
    }
    return *session;
}

}  // namespace ondrava::test
