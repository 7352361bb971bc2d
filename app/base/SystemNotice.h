// What the desktop itself is about to ask the customer (a dialog of the system's), for the main window's
// status: the desktop's adapters post it, the window shows it under the session's status until that
// changes. Main thread only; shared by the composition root, the adapters and the window.
#pragma once

#include <functional>
#include <string>

namespace ondrava {

class SystemNotice {
public:
    using Show = std::function<void(const std::string& detail)>;

    void post(const std::string& detail) const {
        if (show_) show_(detail);
    }
    // The window that shows notices; an empty one shows nothing.
    void setShow(Show show) { show_ = std::move(show); }

private:
    Show show_;
};

}  // namespace ondrava
