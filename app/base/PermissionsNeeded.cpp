#include "app/base/PermissionsNeeded.h"

#include <vector>

namespace ondrava {

namespace {

std::vector<std::weak_ptr<PermissionsNeeded::Listener>>& listeners() {
    static std::vector<std::weak_ptr<PermissionsNeeded::Listener>> all;
    return all;
}

}  // namespace

std::shared_ptr<void> PermissionsNeeded::listen(Listener listener) {
    auto held = std::make_shared<Listener>(std::move(listener));
    listeners().push_back(held);
    return held;
}

void PermissionsNeeded::post() {
    auto& all = listeners();
    std::erase_if(all, [](const auto& weak) { return weak.expired(); });
    // A listener may start or stop listening while it runs: call a copy.
    const auto snapshot = all;
    for (const auto& weak : snapshot) {
        if (auto listener = weak.lock()) (*listener)();
    }
}

}  // namespace ondrava
