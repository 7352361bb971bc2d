/*
 * Answers the platform's permission questions by briefly opening a connection to the X server,
 * probing RandR and XTEST, and keeping that answer. A failed connection is tried again on every
 * call. The request variants each log at most once, with text chosen by whether the server was
 * reached.
 */
#include "platform/x11/X11Permissions.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>

namespace ondrava {
namespace {

const char* const unreachable = "Không kết nối được với máy chủ X";

}  // namespace

X11Permissions::X11Permissions(std::string displayName, AgentLog* log)
    : displayName_(std::move(displayName)), log_(log) {}

const std::optional<X11Permissions::Server>& X11Permissions::server() {
    if (server_) return server_;
    ::Display* display = XOpenDisplay(displayName_.empty() ? nullptr : displayName_.c_str());
    // An unreachable server leaves server_ empty, so the next call tries to connect again.
    if (!display) return server_;
    Server found;
    int event = 0, error = 0, major = 0, minor = 0;
    // RandR counts only at version 1.5 or later: 1.4 fails, while 1.5 and 2.0 pass.
    found.randr15 = XRRQueryExtension(display, &event, &error) && XRRQueryVersion(display, &major, &minor) &&
                    (major > 1 || (major == 1 && minor >= 5));
    found.xtest = XTestQueryExtension(display, &event, &error, &major, &minor);
    XCloseDisplay(display);
    server_ = found;
    return server_;
}

bool X11Permissions::screenCaptureGranted() { return server() && server_->randr15; }

void X11Permissions::requestScreenCapture() {
    // The flag is set only when a message is about to be logged, so calls that find capture
    // granted never use up the one message.
    if (toldScreen_ || screenCaptureGranted()) return;
    toldScreen_ = true;
    // server_ was filled by the screenCaptureGranted call just made if the server answered, so its
    // presence picks the missing-extension text over the unreachable one.
    log_->add(server_ ? "[màn hình] Máy chủ X thiếu phần mở rộng RANDR 1.5 — không chia sẻ được màn hình."
                      : std::string("[màn hình] ") + unreachable + " — không chia sẻ được màn hình.");
}

bool X11Permissions::accessibilityTrusted(bool prompt) {
    const bool trusted = server() && server_->xtest;
    // Only a prompting call logs, and only once per instance.
    if (prompt && !trusted && !toldInput_) {
        toldInput_ = true;
        log_->add(server_ ? "[điều khiển] Máy chủ X thiếu phần mở rộng XTEST — nhân viên không điều khiển được máy này."
                          : std::string("[điều khiển] ") + unreachable + " — nhân viên không điều khiển được máy này.");
    }
    return trusted;
}

}  // namespace ondrava
