// Reading a window property as text on a test's own X connection. Header only, so that a test program
// links X11 itself; any thread that owns the connection.
#pragma once

#include <optional>
#include <string>

#include <X11/Xlib.h>

namespace ondrava::test {

// The whole property as bytes (UTF-8 for the text properties tests read), or absent when the window
// does not have it.
inline std::optional<std::string> textProperty(::Display* x, Window window, Atom property) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(x, window, property, 0, 1 << 20, False, AnyPropertyType, &type, &format, &count, &after,
                           &data) != Success ||
        data == nullptr) {
        return std::nullopt;
    }
    std::string text(reinterpret_cast<const char*>(data), count);
    XFree(data);
    if (type == None) return std::nullopt;
    return text;
}

}  // namespace ondrava::test
