// The app-wide notice "a permission is missing": the screen share coordinator posts it, the main window
// listens to refresh and raise itself. Main thread only.
#pragma once

#include <functional>
#include <memory>

namespace ondrava {

class PermissionsNeeded {
public:
    using Listener = std::function<void()>;

    // Keeps the listener until the returned handle is destroyed.
    [[nodiscard]] static std::shared_ptr<void> listen(Listener listener);
    // Calls every listener that is still held, in the order they started listening.
    static void post();
};

}  // namespace ondrava
