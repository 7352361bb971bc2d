#include "platform/wayland/WaylandPlatformTexts.h"

namespace ondrava {

std::string WaylandPlatformTexts::systemName() const { return "Linux"; }

std::string WaylandPlatformTexts::permissionsHeading() const { return "Quyền của hệ thống"; }

std::string WaylandPlatformTexts::controlPermission() const { return "Điều khiển từ xa (để nhân viên điều khiển)"; }

std::string WaylandPlatformTexts::firstUse() const {
    return "Lần đầu dùng: khi hệ thống hỏi, bấm “Chia sẻ” để nhân viên xem (và cho phép điều khiển từ xa nếu nhân "
           "viên cần điều khiển).";
}

std::string WaylandPlatformTexts::controlDialogComing() const {
    return "Nhân viên muốn điều khiển máy: khi hệ thống hỏi, bật cho phép điều khiển từ xa rồi bấm “Chia sẻ” để "
           "đồng ý, hoặc bấm “Huỷ” để từ chối.";
}

std::string WaylandPlatformTexts::screenCaptureMissing() const {
    return "[màn hình] Anh/chị chưa cho chia sẻ màn hình — nhân viên chưa xem được. Khi hệ thống hỏi lại, bấm "
           "“Chia sẻ”.";
}

std::string WaylandPlatformTexts::controlNotAllowed(const std::string& viewer) const {
    return "[điều khiển] " + viewer +
           " muốn điều khiển máy nhưng chưa được cho phép. Khi hệ thống hỏi, bật cho phép điều khiển từ xa rồi bấm "
           "“Chia sẻ”; sau đó nhân viên bấm điều khiển lại.";
}

PlatformTexts::Help WaylandPlatformTexts::screenCaptureHelp() const {
    return {"Ghi màn hình",
            "Ondrava chưa được cho chia sẻ màn hình này.\n\n"
            "Khi hệ thống hỏi, chọn màn hình rồi bấm “Chia sẻ”. Nếu đã bấm “Huỷ”, nhân viên bấm xem lại để hệ thống "
            "hỏi lần nữa."};
}

PlatformTexts::Help WaylandPlatformTexts::controlHelp() const {
    return {"Điều khiển từ xa",
            "Ondrava chưa được cho điều khiển chuột và bàn phím.\n\n"
            "Khi hệ thống hỏi, bật cho phép điều khiển từ xa rồi bấm “Chia sẻ”; sau đó nhân viên bấm điều khiển "
            "lại."};
}

}  // namespace ondrava
