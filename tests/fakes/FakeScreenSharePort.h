// ScreenSharePort that records what the session hands it. Test thread only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/session/ScreenSharePort.h"

namespace ondrava {

class FakeScreenSharePort : public ScreenSharePort {
public:
    void handle(const ServerFrame& frame) override { handled.push_back(frame); }
    void stopAll(const std::string& reason, const std::optional<std::string>& by) override {
        stops.push_back(reason);
        stopsWithBy += by ? 1 : 0;
    }

    std::vector<ServerFrame> handled;
    std::vector<std::string> stops;
    int stopsWithBy = 0;
};

}  // namespace ondrava
