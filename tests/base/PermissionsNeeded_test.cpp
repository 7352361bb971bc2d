#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "app/base/PermissionsNeeded.h"

namespace ondrava {
namespace {

TEST(PermissionsNeeded, ReachesListenersInOrderUntilTheirHandleGoes) {
    std::vector<int> calls;
    auto first = PermissionsNeeded::listen([&] { calls.push_back(1); });
    std::shared_ptr<void> second;
    // A listener that stops another one while the notice runs: the stopped one is not called afterwards.
    second = PermissionsNeeded::listen([&] { calls.push_back(2); });
    auto third = PermissionsNeeded::listen([&] {
        calls.push_back(3);
        second.reset();
    });
    PermissionsNeeded::post();
    EXPECT_EQ(calls, (std::vector<int>{1, 2, 3}));

    calls.clear();
    first.reset();
    PermissionsNeeded::post();
    EXPECT_EQ(calls, (std::vector<int>{3}));
}

}  // namespace
}  // namespace ondrava
