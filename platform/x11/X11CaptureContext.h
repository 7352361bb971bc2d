// The capture connection shared by the X11 capture backend and its streams, opened on first use and
// opened again after the server was lost. Capture queue only.
#pragma once

#include <memory>
#include <string>
#include <variant>

#include "platform/x11/X11CaptureConnection.h"

namespace ondrava {

class X11CaptureContext {
public:
    explicit X11CaptureContext(std::string displayName) : displayName_(std::move(displayName)) {}

    std::variant<std::shared_ptr<X11CaptureConnection>, CaptureError> connection() {
        if (connection_ && !connection_->lost()) return connection_;
        connection_.reset();
        auto opened = X11CaptureConnection::open(displayName_);
        if (auto* c = std::get_if<std::shared_ptr<X11CaptureConnection>>(&opened)) connection_ = *c;
        return opened;
    }

private:
    std::string displayName_;
    std::shared_ptr<X11CaptureConnection> connection_;
};

}  // namespace ondrava
