/*
 * Returns the fixed customer-facing texts for wlroots desktops. Each PlatformTexts member is
 * overridden with a literal, except controlNotAllowed, which splices in the viewer's name. Every
 * call builds a new string and keeps no state.
 */
#include "platform/wlroots/WlrootsPlatformTexts.h"

namespace ondrava {

std::string WlrootsPlatformTexts::systemName() const { return "Linux"; }

std::string WlrootsPlatformTexts::permissionsHeading() const { return "Quyền của hệ thống"; }

std::string WlrootsPlatformTexts::controlPermission() const { return "Điều khiển từ xa (để nhân viên điều khiển)"; }

std::string WlrootsPlatformTexts::firstUse() const {
    return "Trình quản lý cửa sổ này không cho ghi màn hình. Hãy báo nhân viên hỗ trợ.";
}

std::string WlrootsPlatformTexts::screenCaptureMissing() const {
    // Adjacent literals are joined at compile time into one string.
    return "[màn hình] Trình quản lý cửa sổ này không cho ghi màn hình — nhân viên chưa xem được. Hãy báo nhân viên "
           "hỗ trợ.";
}

// The viewer text goes in verbatim between the tag and the sentence, so an empty name leaves two
// spaces side by side.
std::string WlrootsPlatformTexts::controlNotAllowed(const std::string& viewer) const {
    return "[điều khiển] " + viewer +
           " muốn điều khiển máy nhưng trình quản lý cửa sổ này không cho điều khiển từ xa. Hãy báo nhân viên hỗ "
           "trợ.";
}

// Help is filled in the order title, then body. The "\n\n" splits the body into paragraphs.
PlatformTexts::Help WlrootsPlatformTexts::screenCaptureHelp() const {
    return {"Ghi màn hình",
            "Ondrava chưa ghi được màn hình này.\n\n"
            "Trên sway và các trình quản lý cửa sổ cùng họ wlroots, Ondrava cần giao thức chụp màn hình "
            "(wlr-screencopy) của trình quản lý cửa sổ. Hãy báo nhân viên hỗ trợ."};
}

PlatformTexts::Help WlrootsPlatformTexts::controlHelp() const {
    return {"Điều khiển từ xa",
            "Ondrava chưa điều khiển được chuột và bàn phím.\n\n"
            "Trên sway và các trình quản lý cửa sổ cùng họ wlroots, Ondrava cần chuột ảo và bàn phím ảo của trình "
            "quản lý cửa sổ. Hãy báo nhân viên hỗ trợ."};
}

}  // namespace ondrava
