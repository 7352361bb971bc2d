/*
 * Checks X11Permissions against real Xvfb servers started with or without the XTEST or RANDR
 * extension, and against a display where nothing listens. In each case the plain checks must give
 * the expected screen and input answers without logging. Three rounds of request calls must then
 * leave exactly the expected log lines, in order.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/x11/X11Permissions.h"
#include "support/XvfbServer.h"

namespace ondrava {
namespace {

// Each case runs against a server that lacks what the case names; the request variants say so once.
TEST(X11Permissions, GrantedWhenTheServerHasWhatCaptureAndInputNeed) {
    // what names the case in failure traces, xvfbArgs go to the server, and reachable false skips
    // starting a server at all.
    struct Case {
        const char* what;
        std::vector<std::string> xvfbArgs;
        bool reachable;
        bool screen;
        bool input;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"everything", {}, true, true, true, {}},
        {"no XTEST",
         {"-extension", "XTEST"},
         true,
         true,
         false,
         {"[điều khiển] Máy chủ X thiếu phần mở rộng XTEST — nhân viên không điều khiển được máy này."}},
        {"no RANDR",
         {"-extension", "RANDR"},
         true,
         false,
         true,
         {"[màn hình] Máy chủ X thiếu phần mở rộng RANDR 1.5 — không chia sẻ được màn hình."}},
        {"no server",
         {},
         false,
         false,
         false,
         {"[màn hình] Không kết nối được với máy chủ X — không chia sẻ được màn hình.",
          "[điều khiển] Không kết nối được với máy chủ X — nhân viên không điều khiển được máy này."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The server lives only for this case, so each case gets a fresh display and the previous
        // one is torn down first.
        std::unique_ptr<test::XvfbServer> server;
        std::string display = ":987654";  // no server listens there
        if (c.reachable) {
            server = std::make_unique<test::XvfbServer>("1280x800x24", c.xvfbArgs);
            ASSERT_TRUE(server->running());
            display = server->display();
        }
        AgentLog log;
        X11Permissions permissions(display, &log);
        EXPECT_EQ(permissions.screenCaptureGranted(), c.screen);
        EXPECT_EQ(permissions.accessibilityTrusted(false), c.input);
        EXPECT_EQ(log.allLines(), "") << "the plain checks never log";
        // Three rounds make sure a repeated request does not add lines beyond the expected ones.
        for (int i = 0; i < 3; ++i) {
            permissions.requestScreenCapture();
            EXPECT_EQ(permissions.accessibilityTrusted(true), c.input);
        }
        std::vector<std::string> lines;
        const std::string all = log.allLines();
        // Splits the log at newlines and keeps each line from its eleventh character on, so a
        // fixed 10-character prefix per line is not compared; a last line without a newline runs
        // to the end of the log.
        for (std::size_t start = 0; start < all.size();) {
            std::size_t end = all.find('\n', start);
            if (end == std::string::npos) end = all.size();
            lines.push_back(all.substr(start + 10, end - start - 10));
            start = end + 1;
        }
        // In the no-server case both lines are expected, screen first and control second.
        EXPECT_EQ(lines, c.lines);
    }
}

}  // namespace
}  // namespace ondrava
