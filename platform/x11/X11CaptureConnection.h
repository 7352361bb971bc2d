// The capture thread's own X connection: opened, used and closed only on the capture queue. It survives the
// loss of the server (lost() turns true instead of the process exiting) and says which optional
// extensions are there.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <variant>

#include "app/screen/CaptureError.h"

struct _XDisplay;

namespace ondrava {

class X11CaptureConnection {
public:
    // An empty name means the DISPLAY of the environment. RandR 1.5 is required; the rest is optional.
    static std::variant<std::shared_ptr<X11CaptureConnection>, CaptureError> open(const std::string& name);
    ~X11CaptureConnection();
    X11CaptureConnection(const X11CaptureConnection&) = delete;
    X11CaptureConnection& operator=(const X11CaptureConnection&) = delete;

    _XDisplay* display() const { return display_; }
    unsigned long root() const { return root_; }
    bool lost() const { return lost_->load(); }

    bool hasShm() const { return shm_; }
    bool hasDamage() const { return damage_; }
    bool hasComposite() const { return composite_; }
    bool hasShape() const { return shape_; }
    int damageEventBase() const { return damageEventBase_; }
    // Whether a compositing manager owns the screen's compositing selection now (one round trip): the
    // screen then shows what it paints, shadows and all, rather than the windows as they are.
    bool compositingManagerRuns() const;
    int randrEventBase() const { return randrEventBase_; }

    // The X error raised by the requests since the last call, 0 when none. Needs a round trip first
    // (any request with a reply, or XSync).
    int takeError();

private:
    explicit X11CaptureConnection(_XDisplay* display);

    _XDisplay* display_ = nullptr;
    unsigned long root_ = 0;
    // Shared with the process-wide error hooks, which may outlive a half-open connection.
    std::shared_ptr<std::atomic<bool>> lost_ = std::make_shared<std::atomic<bool>>(false);
    bool shm_ = false;
    bool damage_ = false;
    bool composite_ = false;
    bool shape_ = false;
    int damageEventBase_ = 0;
    int randrEventBase_ = 0;
    unsigned long compositingSelection_ = 0;
};

}  // namespace ondrava
