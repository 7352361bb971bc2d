#include "platform/wlroots/WlrVirtualDevices.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <wayland-client.h>

#include "app/session/AgentLog.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

namespace ondrava {

struct WlrVirtualDevices::Globals {
    wl_registry* registry = nullptr;
    wl_seat* seat = nullptr;
    zwlr_virtual_pointer_manager_v1* pointerManager = nullptr;
    zwp_virtual_keyboard_manager_v1* keyboardManager = nullptr;
    zwlr_virtual_pointer_v1* pointer = nullptr;
    zwp_virtual_keyboard_v1* keyboard = nullptr;

    static void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                       std::uint32_t version) {
        auto* g = static_cast<Globals*>(data);
        const std::string_view i(interface);
        if (i == wl_seat_interface.name && !g->seat) {
            g->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
        } else if (i == zwlr_virtual_pointer_manager_v1_interface.name) {
            g->pointerManager = static_cast<zwlr_virtual_pointer_manager_v1*>(
                wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
        } else if (i == zwp_virtual_keyboard_manager_v1_interface.name) {
            g->keyboardManager = static_cast<zwp_virtual_keyboard_manager_v1*>(
                wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
        }
        (void)version;
    }
    static void globalRemove(void*, wl_registry*, std::uint32_t) {}
    static constexpr wl_registry_listener listener{&global, &globalRemove};

    ~Globals() {
        if (keyboard) zwp_virtual_keyboard_v1_destroy(keyboard);
        if (pointer) zwlr_virtual_pointer_v1_destroy(pointer);
        if (keyboardManager) zwp_virtual_keyboard_manager_v1_destroy(keyboardManager);
        if (pointerManager) zwlr_virtual_pointer_manager_v1_destroy(pointerManager);
        if (seat) wl_seat_destroy(seat);
        if (registry) wl_registry_destroy(registry);
    }
};

struct WlrVirtualDevices::Send {
    WlrVirtualDevices& self;
    Globals& g;

    void operator()(const WlrPointerMotion& m) const {
        zwlr_virtual_pointer_v1_motion_absolute(g.pointer, m.time, m.x, m.y, m.width, m.height);
        zwlr_virtual_pointer_v1_frame(g.pointer);
    }
    void operator()(const WlrPointerButton& b) const {
        zwlr_virtual_pointer_v1_button(g.pointer, b.time, b.code,
                                       b.down ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
        zwlr_virtual_pointer_v1_frame(g.pointer);
    }
    // One wheel click is 15 units of scroll distance on the common desktops.
    void operator()(const WlrPointerWheel& w) const {
        zwlr_virtual_pointer_v1_axis_source(g.pointer, WL_POINTER_AXIS_SOURCE_WHEEL);
        zwlr_virtual_pointer_v1_axis_discrete(g.pointer, w.time, w.axis, wl_fixed_from_int(15 * w.clicks), w.clicks);
        zwlr_virtual_pointer_v1_frame(g.pointer);
    }
    void operator()(const WlrKeymapUpload& k) const { self.uploadKeymap(k.keymap); }
    void operator()(const WlrKey& k) const {
        zwp_virtual_keyboard_v1_key(g.keyboard, k.time, k.code,
                                    k.down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
    }
    void operator()(const WlrModifiers& m) const { zwp_virtual_keyboard_v1_modifiers(g.keyboard, m.depressed, 0, 0, 0); }
};

std::unique_ptr<WlrVirtualDevices> WlrVirtualDevices::open(const std::string& displayName, const std::string& keymap) {
    const auto fail = [](const char* line) {
        AgentLog::shared().add(line);
        return nullptr;
    };
    wl_display* display = wl_display_connect(displayName.empty() ? nullptr : displayName.c_str());
    if (!display) return fail("[điều khiển] Không kết nối được tới màn hình Wayland: không thể điều khiển từ xa.");
    auto globals = std::make_unique<Globals>();
    globals->registry = wl_display_get_registry(display);
    wl_registry_add_listener(globals->registry, &Globals::listener, globals.get());
    if (wl_display_roundtrip(display) < 0 || !globals->seat || !globals->pointerManager || !globals->keyboardManager) {
        globals.reset();
        wl_display_disconnect(display);
        return fail("[điều khiển] Màn hình Wayland không cho tạo chuột và bàn phím ảo: không thể điều khiển từ xa.");
    }
    globals->pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(globals->pointerManager, globals->seat);
    globals->keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(globals->keyboardManager, globals->seat);
    std::unique_ptr<WlrVirtualDevices> devices(new WlrVirtualDevices(display, std::move(globals)));
    // A keyboard without a keymap is an error to the compositor, which would end the connection.
    if (!devices->uploadKeymap(keymap) || wl_display_roundtrip(display) < 0) {
        return fail("[điều khiển] Màn hình Wayland không nhận bàn phím ảo: không thể điều khiển từ xa.");
    }
    devices->readyAt_ = std::chrono::steady_clock::now() + settleTime;
    return devices;
}

WlrVirtualDevices::WlrVirtualDevices(wl_display* display, std::unique_ptr<Globals> globals)
    : display_(display), globals_(std::move(globals)) {}

WlrVirtualDevices::~WlrVirtualDevices() {
    globals_.reset();
    if (!lost_) wl_display_roundtrip(display_);
    wl_display_disconnect(display_);
}

void WlrVirtualDevices::send(const std::vector<WlrInputStep>& steps) {
    if (lost_ || steps.empty()) return;
    for (const WlrInputStep& step : steps) std::visit(Send{*this, *globals_}, step);
    flush();
    // A new keymap costs the compositor (and every client it hands it to) a compile: waiting for it keeps
    // typing from running ahead of the desktop, so that the poster sees how late it is.
    const auto keymap = [](const WlrInputStep& s) { return std::holds_alternative<WlrKeymapUpload>(s); };
    if (std::any_of(steps.begin(), steps.end(), keymap)) sync();
}

void WlrVirtualDevices::sync() {
    if (!lost_ && wl_display_roundtrip(display_) < 0) lose();
}

void WlrVirtualDevices::flush() {
    if (!lost_ && wl_display_flush(display_) < 0 && errno != EAGAIN) lose();
}

void WlrVirtualDevices::lose() {
    lost_ = true;
    AgentLog::shared().add("[điều khiển] Mất kết nối tới màn hình Wayland: không thể điều khiển từ xa nữa.");
}

// The keymap travels as a sealed memory file, with its terminating zero, as compositors read it.
bool WlrVirtualDevices::uploadKeymap(const std::string& keymap) {
    const int fd = memfd_create("ondrava-keymap", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return false;
    const std::size_t size = keymap.size() + 1;
    std::size_t written = 0;
    while (written < size) {
        const ssize_t n = write(fd, keymap.c_str() + written, size - written);
        if (n <= 0 && errno != EINTR) break;
        if (n > 0) written += static_cast<std::size_t>(n);
    }
    const bool ok = written == size;
    if (ok) {
        fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
        zwp_virtual_keyboard_v1_keymap(globals_->keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                       static_cast<std::uint32_t>(size));
    }
    close(fd);
    return ok;
}

}  // namespace ondrava
