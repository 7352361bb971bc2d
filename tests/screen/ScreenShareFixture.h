// A screen share coordinator on fakes and the manual clock, with a real capturer, overlay, stop bar and
// injector on Qt's offscreen platform, and helpers that play the server. Test thread only.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <QGuiApplication>
#include <QWidget>

#include "agent_core/json/Json.h"
#include "app/base/PermissionsNeeded.h"
#include "app/screen/ScreenShare.h"
#include "fakes/FakeCaptureBackend.h"
#include "fakes/FakeCustomerInput.h"
#include "fakes/FakeDesktopWindowing.h"
#include "fakes/FakeImageEncoder.h"
#include "fakes/FakePermissions.h"
#include "fakes/FakePlatformTexts.h"
#include "fakes/FakePromptAsker.h"
#include "fakes/ManualQueue.h"
#include "fakes/RecordingEventPoster.h"
#include "ui/OffscreenApplication.h"

namespace ondrava::test {

// Two displays: the main one (id 10) at the origin, a second (id 20) to its right.
class ScreenShareFixture : public ::testing::Test {
public:
    // Every size of the display (bounds, pixel size and mode pixel size) is the same width and
    // height, so no backing scale separates them.
    static CaptureDisplayInfo info(std::uint32_t id, double x, double y, std::int64_t w, std::int64_t h) {
        CaptureDisplayInfo d;
        d.id = id;
        d.bounds = {x, y, static_cast<double>(w), static_cast<double>(h)};
        d.width = w;
        d.height = h;
        d.modePixelWidth = w;
        d.modePixelHeight = h;
        return d;
    }

    // offscreenApplication() comes first so a Qt GUI application exists before primaryScreen() or
    // any window is used. main and capture are manual queues, so nothing posted to them runs until
    // settle() pumps them.
    void SetUp() override {
        offscreenApplication();
        backend->shareable->displays = {info(10, 0, 0, 1440, 900), info(20, 1440, 0, 1920, 1080)};
        backend->shareable->mainDisplayId = 10;
        ScreenShare::Services services;
        services.queue = main;
        services.capturer = ScreenCapturer::create(main, capture, backend, std::make_shared<FakeImageEncoder>());
        services.desktop = std::make_shared<FakeDesktopWindowing>();
        // The offscreen platform has one screen; every display is shown on it.
        services.screenFor = [](std::uint32_t) { return QGuiApplication::primaryScreen(); };
        services.poster = poster;
        services.activeApplication = std::make_shared<FakeActiveApplication>();
        services.customerInput = customer;
        services.prompts = prompts;
        services.permissions = permissions;
        services.texts = std::make_shared<FakePlatformTexts>();
        // Reads the member each time it is called, so a test may change topLevel after SetUp.
        services.topLevelWindows = [this] { return topLevel; };
        services.log = &log;
        share = ScreenShare::create(std::move(services));
        // Each outgoing text is parsed back into a JSON object. Text that does not parse is stored
        // as an empty object, which then matches no type in states().
        share->sendText = [this](std::string text) { sent.push_back(Json::object(text).value_or(JsonObject{})); };
        // Binary frames are kept verbatim and always reported as accepted.
        share->sendBinary = [this](std::string frame) {
            frames.push_back(std::move(frame));
            return true;
        };
        // The returned handle is kept in a member, tying the listener to the fixture; notices
        // counts its calls.
        noticeHandle = PermissionsNeeded::listen([this] { ++notices; });
    }

    // Hands one server message to the coordinator and lets both queues run dry.
    void server(const std::string& json) {
        // A fatal assertion in this void helper returns only from server(), not from the calling
        // test.
        const auto frame = ServerFrame::from(json);
        ASSERT_TRUE(frame) << json;
        share->handle(*frame);
        settle();
    }
    void settle() {
        // Runs a fixed four rounds of main then capture rather than looping until idle. Work
        // bouncing between the two queues is drained only if its chain of hops fits in those
        // rounds.
        for (int i = 0; i < 4; ++i) {
            main->runPending();
            capture->runPending();
        }
    }
    // Starts sharing on display `monitor` (consent given) and forgets what was sent.
    void sharing(int monitor = 0) {
        // The monitor number is spliced into the JSON unquoted, as an integer.
        server(R"({"type":"screenStart","viewer":"Lan","monitor":)" + std::to_string(monitor) + "}");
        ASSERT_TRUE(share->sharing());
        sent.clear();
    }
    void granted() {
        // Requests control, requires it to be granted at once, then clears sent as sharing() does.
        server(R"({"type":"controlRequest"})");
        ASSERT_TRUE(share->controlGranted());
        sent.clear();
    }

    // The "state" of every message of one type, in order ("screenState" or "controlState").
    std::vector<std::string> states(const std::string& type = "screenState") const {
        std::vector<std::string> out;
        for (const auto& m : sent) {
            // A message of the right type without a string state is recorded as "?", so it still
            // holds its place in the order.
            if (m.string("type") == type) out.push_back(m.string("state").value_or("?"));
        }
        return out;
    }
    std::vector<std::string> logLines() const {
        std::vector<std::string> lines;
        std::string all = log.allLines();
        std::size_t start = 0;
        while (start < all.size()) {
            std::size_t end = all.find('\n', start);
            if (end == std::string::npos) end = all.size();
            // "HH:mm:ss  " before every text
            lines.push_back(all.substr(start + 10, end - start - 10));
            start = end + 1;
        }
        return lines;
    }
    std::string lastLogLine() const {
        const auto lines = logLines();
        // Empty string when nothing was logged.
        return lines.empty() ? std::string() : lines.back();
    }
    // Requires that the backend has opened at least one stream; the newest is returned.
    FakeCaptureStream& stream() { return *backend->streams.back(); }
    // Both check that the widget exists before asking for visibility, so they are false until the
    // bar or overlay is first built.
    bool barShown() const { return share->stopBar().panel() && share->stopBar().panel()->isVisible(); }
    bool overlayShown() const { return share->overlay().window() && share->overlay().window()->isVisible(); }
    std::vector<MouseEvent> mouseEvents() const {
        std::vector<MouseEvent> out;
        for (const auto& e : poster->events) {
            // Only mouse events are kept; other kinds of posted event are skipped.
            if (const auto* m = std::get_if<MouseEvent>(&e)) out.push_back(*m);
        }
        return out;
    }

    std::shared_ptr<ManualQueue> main = std::make_shared<ManualQueue>();
    std::shared_ptr<ManualQueue> capture = std::make_shared<ManualQueue>();
    std::shared_ptr<FakeCaptureBackend> backend = std::make_shared<FakeCaptureBackend>();
    std::shared_ptr<RecordingEventPoster> poster = std::make_shared<RecordingEventPoster>();
    std::shared_ptr<FakeCustomerInput> customer = std::make_shared<FakeCustomerInput>();
    std::shared_ptr<FakePromptAsker> prompts = std::make_shared<FakePromptAsker>();
    std::shared_ptr<FakePermissions> permissions = std::make_shared<FakePermissions>();
    // Returned by the topLevelWindows service on every call.
    std::vector<GlobalRect> topLevel;
    AgentLog log;
    std::shared_ptr<ScreenShare> share;
    std::vector<JsonObject> sent;
    std::vector<std::string> frames;
    int notices = 0;
    // Holds the PermissionsNeeded listener installed in SetUp.
    std::shared_ptr<void> noticeHandle;
};

}  // namespace ondrava::test
