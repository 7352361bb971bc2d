// The adapters of one kind of desktop, as the composition root hands them to the logic. Made once on the main
// thread and shared by the runtime and every session it builds.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "app/base/MainQueue.h"
#include "app/base/Permissions.h"
#include "app/base/PlatformTexts.h"
#include "app/base/SystemNotice.h"
#include "app/control/ActiveApplication.h"
#include "app/control/CustomerInput.h"
#include "app/control/ScreenFor.h"
#include "app/control/EventPoster.h"
#include "app/screen/CaptureBackend.h"

namespace ondrava {

class CaptureThread;

// What every desktop's adapters are built with.
struct PlatformContext {
    std::shared_ptr<MainQueue> queue;
    std::shared_ptr<CaptureThread> captureQueue;
};

struct PlatformServices {
    std::shared_ptr<CaptureBackend> captureBackend;
    std::shared_ptr<EventPoster> poster;
    std::shared_ptr<CustomerInput> customerInput;
    std::shared_ptr<Permissions> permissions;
    std::shared_ptr<const PlatformTexts> texts;
    // The Qt screen (on the X server our windows use) that shows a display id of captureBackend, or null.
    std::function<QScreen*(std::uint32_t displayId)> screenFor = ondrava::screenFor;
    // Whether one of our windows has the keyboard, where the toolkit's own answer is too slow or wrong on this
    // desktop; null: the toolkit's.
    std::shared_ptr<const ActiveApplication> activeApplication;
    // Where the adapters tell the customer, in the main window, what the system is about to ask.
    std::shared_ptr<SystemNotice> notice = std::make_shared<SystemNotice>();
    // Whether the annotation overlay must step out of the way of the staff member's presses (see
    // ScreenShare::Services).
    bool overlayMakesWay = false;
};

}  // namespace ondrava
