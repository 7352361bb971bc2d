/*
 * Opens a private X connection and probes it. RandR 1.5 is required. MIT-SHM, XFixes with XDamage,
 * Composite with Render, and Shape are optional and recorded as flags. The constructor registers
 * the connection with the process-wide error hooks, which set the shared lost flag instead of
 * exiting. takeError reads the error the hooks recorded. The destructor closes the display and
 * then unregisters it from the hooks.
 */
#include "platform/x11/X11CaptureConnection.h"

#include <mutex>
#include <string>

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/Xrender.h>
#include <X11/extensions/shape.h>

#include "app/session/AgentLog.h"
#include "platform/x11/X11ErrorHooks.h"

namespace ondrava {
namespace {

// Each once_flag is static, so each message is logged once per process, even when connections are
// reopened after the server is lost.
void logOnce(std::once_flag& flag, const char* text) {
    std::call_once(flag, [text] { AgentLog::shared().add(text); });
}

}  // namespace

std::variant<std::shared_ptr<X11CaptureConnection>, CaptureError> X11CaptureConnection::open(const std::string& name) {
    _XDisplay* display = XOpenDisplay(name.empty() ? nullptr : name.c_str());
    if (!display) return CaptureError{"x11", 1, "Không kết nối được với máy chủ X."};
    // The owner is created before the extension checks, so an early return still closes the
    // display through the destructor.
    std::shared_ptr<X11CaptureConnection> connection(new X11CaptureConnection(display));

    int errorBase = 0, major = 0, minor = 0;
    // RandR 1.4 fails this check, while 1.5 or any 2.x passes. The event base goes straight into
    // the connection for later event matching.
    if (!XRRQueryExtension(display, &connection->randrEventBase_, &errorBase) ||
        !XRRQueryVersion(display, &major, &minor) || major < 1 || (major == 1 && minor < 5)) {
        AgentLog::shared().add("[lỗi] Máy chủ X không có RandR 1.5: không đọc được danh sách màn hình.");
        return CaptureError{"x11", 2, "Máy chủ X không có RandR 1.5."};
    }

    connection->shm_ = XShmQueryExtension(display) != 0;
    static std::once_flag noShm;
    if (!connection->shm_) logOnce(noShm, "[màn hình] Máy chủ X không có MIT-SHM: chụp màn hình chậm hơn.");

    int fixesEvent = 0, fixesError = 0, damageError = 0;
    // Damage counts as present only when XFixes and XDamage are both there. The && skips the
    // XDamage query when XFixes is missing.
    connection->damage_ = XFixesQueryExtension(display, &fixesEvent, &fixesError) &&
                          XDamageQueryExtension(display, &connection->damageEventBase_, &damageError);
    static std::once_flag noDamage;
    if (!connection->damage_) {
        logOnce(noDamage, "[màn hình] Máy chủ X không có XDamage: màn hình được chụp lại ở mỗi khung hình.");
    }

    int compositeEvent = 0, compositeError = 0, renderEvent = 0, renderError = 0;
    int compositeMajor = 0, compositeMinor = 0;
    // Composite passes at version 0.2 or above, or with any major version above 0, so 0.1 fails.
    // Render must also be present.
    connection->composite_ = XCompositeQueryExtension(display, &compositeEvent, &compositeError) &&
                             XCompositeQueryVersion(display, &compositeMajor, &compositeMinor) &&
                             (compositeMajor > 0 || compositeMinor >= 2) &&
                             XRenderQueryExtension(display, &renderEvent, &renderError);
    int shapeEvent = 0, shapeError = 0;
    connection->shape_ = XShapeQueryExtension(display, &shapeEvent, &shapeError) != 0;
    // For screen 0 the selection atom is _NET_WM_CM_S0.
    const std::string selection = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display));
    connection->compositingSelection_ = XInternAtom(display, selection.c_str(), False);
    return connection;
}

// The lost flag is registered before any request can fail.
X11CaptureConnection::X11CaptureConnection(_XDisplay* display) : display_(display), root_(DefaultRootWindow(display)) {
    X11ErrorHooks::survive(display, lost_.get());
}

X11CaptureConnection::~X11CaptureConnection() {
    XCloseDisplay(display_);
    X11ErrorHooks::forget(display_);
}

// Checking lost first sends no request over a dead connection.
bool X11CaptureConnection::compositingManagerRuns() const {
    return !lost() && XGetSelectionOwner(display_, compositingSelection_) != None;
}

int X11CaptureConnection::takeError() { return X11ErrorHooks::takeError(display_); }

}  // namespace ondrava
