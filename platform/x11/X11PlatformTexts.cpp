/*
 * Fixed user-facing texts in Vietnamese for the shared platform interface. Each override builds
 * and returns a literal string on every call, and the help texts are a title and body pair.
 * Nothing here asks the server what is actually missing.
 */
#include "platform/x11/X11PlatformTexts.h"

namespace ondrava {

std::string X11PlatformTexts::systemName() const { return "Linux"; }

std::string X11PlatformTexts::permissionsHeading() const { return "Quyền của hệ thống"; }

std::string X11PlatformTexts::controlPermission() const { return "Điều khiển từ xa (để nhân viên điều khiển)"; }

std::string X11PlatformTexts::firstUse() const {
    return "Phiên đồ hoạ này không cho ghi màn hình. Hãy báo nhân viên hỗ trợ.";
}

std::string X11PlatformTexts::screenCaptureMissing() const {
    return "[màn hình] Phiên đồ hoạ này không cho ghi màn hình — nhân viên chưa xem được. Hãy báo nhân viên hỗ trợ.";
}

// The viewer's name is inserted as given between the tag and the rest of the sentence.
std::string X11PlatformTexts::controlNotAllowed(const std::string& viewer) const {
    return "[điều khiển] " + viewer +
           " muốn điều khiển máy nhưng phiên đồ hoạ này không cho điều khiển từ xa. Hãy báo nhân viên hỗ trợ.";
}

// The body's embedded double newline leaves a blank line between its first sentence and the
// explanation that follows.
PlatformTexts::Help X11PlatformTexts::screenCaptureHelp() const {
    return {"Ghi màn hình",
            "Ondrava chưa ghi được màn hình này.\n\n"
            "Trên Linux, Ondrava cần một phiên X11 (Xorg) có phần mở rộng RandR 1.5. Phiên Wayland chưa được hỗ "
            "trợ: đăng xuất, chọn phiên “Xorg” ở màn hình đăng nhập, rồi mở lại Ondrava."};
}

// The same title and body shape as the screen capture help, with matching advice about the
// session.
PlatformTexts::Help X11PlatformTexts::controlHelp() const {
    return {"Điều khiển từ xa",
            "Ondrava chưa điều khiển được chuột và bàn phím.\n\n"
            "Trên Linux, Ondrava cần phần mở rộng XTEST của máy chủ X (Xorg có sẵn). Phiên Wayland chưa được hỗ "
            "trợ: đăng xuất, chọn phiên “Xorg” ở màn hình đăng nhập, rồi mở lại Ondrava."};
}

}  // namespace ondrava
