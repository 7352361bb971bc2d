/*
 * Pins the wording of X11PlatformTexts. The first test compares each text and help title with its
 * exact expected string. The second checks that each help text names the X server feature it
 * depends on, and that none of the listed settings words from other desktops appears.
 */
#include "platform/x11/X11PlatformTexts.h"

#include <gtest/gtest.h>

#include <string>

namespace ondrava {
namespace {

// On X11 both rights come with the X server: no text may send the customer to settings that do not exist.
TEST(X11PlatformTexts, SayWhatIsTrueOnAnX11Desktop) {
    const X11PlatformTexts texts;
    // place only labels a failing comparison; text is taken from the texts object when the table
    // is built.
    struct Case {
        const char* place;
        std::string text, expected;
    };
    const Case cases[] = {
        {"system name", texts.systemName(), "Linux"},
        {"permissions heading", texts.permissionsHeading(), "Quyền của hệ thống"},
        {"control row", texts.controlPermission(), "Điều khiển từ xa (để nhân viên điều khiển)"},
        {"first use", texts.firstUse(), "Phiên đồ hoạ này không cho ghi màn hình. Hãy báo nhân viên hỗ trợ."},
        {"screen recording missing", texts.screenCaptureMissing(),
         "[màn hình] Phiên đồ hoạ này không cho ghi màn hình — nhân viên chưa xem được. Hãy báo nhân viên hỗ trợ."},
        {"control not allowed", texts.controlNotAllowed("Nhân viên hỗ trợ"),
         "[điều khiển] Nhân viên hỗ trợ muốn điều khiển máy nhưng phiên đồ hoạ này không cho điều khiển từ xa. Hãy "
         "báo nhân viên hỗ trợ."},
        {"screen help title", texts.screenCaptureHelp().title, "Ghi màn hình"},
        {"control help title", texts.controlHelp().title, "Điều khiển từ xa"},
    };
    // Every row is checked even after one fails, because EXPECT_EQ does not stop the loop.
    for (const auto& c : cases) EXPECT_EQ(c.text, c.expected) << c.place;
}

TEST(X11PlatformTexts, HelpNamesWhatTheXServerMustOfferAndNoSettingsPane) {
    const X11PlatformTexts texts;
    struct Case {
        const char* what;
        PlatformTexts::Help help;
        const char* needs;
    };
    // needs is the feature name each help text must contain, matched as a plain substring.
    const Case cases[] = {{"screen", texts.screenCaptureHelp(), "RandR 1.5"}, {"control", texts.controlHelp(), "XTEST"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NE(c.help.text.find(c.needs), std::string::npos) << c.help.text;
        // Each foreign word is searched on its own, and a hit prints that word, so one failure
        // points straight at the offending phrase.
        for (const char* foreign : {"Trợ năng", "Cài đặt hệ thống", "Quyền riêng tư", "macOS"}) {
            EXPECT_EQ(c.help.text.find(foreign), std::string::npos) << foreign;
        }
    }
}

}  // namespace
}  // namespace ondrava
