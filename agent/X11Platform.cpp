#include "agent/X11Platform.h"

#include "agent/NoCustomerInput.h"
#include "agent/NoEventPoster.h"
#include "platform/x11/X11CaptureBackend.h"
#include "platform/x11/X11CustomerInput.h"
#include "platform/x11/X11Permissions.h"
#include "platform/x11/X11PlatformTexts.h"
#include "platform/x11/XTestEventPoster.h"

namespace ondrava {

PlatformServices openX11Platform(const PlatformContext& context) {
    PlatformServices services;
    services.captureBackend = std::make_shared<X11CaptureBackend>(context.captureQueue);
    // Without XTEST the agent can still be viewed: control is refused by the permission check, and this
    // poster is never asked for anything that matters.
    if (auto poster = XTestEventPoster::open(context.queue)) {
        services.poster = std::move(poster);
    } else {
        services.poster = std::make_shared<NoEventPoster>();
    }
    // Without it the customer still stops the staff member with the stop bar, as long as no button is held.
    if (auto customerInput = X11CustomerInput::open(context.queue)) {
        services.customerInput = std::move(customerInput);
    } else {
        services.customerInput = std::make_shared<NoCustomerInput>();
    }
    services.permissions = std::make_shared<X11Permissions>();
    services.texts = std::make_shared<X11PlatformTexts>();
    return services;
}

}  // namespace ondrava
