/*
 * Checks that, with only the offscreen application and no X display, AgentRuntime::create gives
 * null and the shared log ends with the error line shown.
 */
#include <gtest/gtest.h>

#include "agent/AgentRuntime.h"
#include "app/session/AgentLog.h"
#include "ui/OffscreenApplication.h"

namespace ondrava {
namespace {

TEST(AgentRuntime, RefusesToStartWithoutAnXDisplayAndSaysWhy) {
    test::offscreenApplication();
    EXPECT_EQ(AgentRuntime::create(), nullptr);
    EXPECT_TRUE(AgentLog::shared().allLines().ends_with("  [lỗi] Ứng dụng cần một màn hình X (biến DISPLAY) để chạy."));
}

}  // namespace
}  // namespace ondrava
