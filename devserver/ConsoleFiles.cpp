/*
 * Maps a request path to one of the console files compiled into the binary, by a linear search of
 * the embedded table by name, and takes the content type from the name's extension.
 */
#include "devserver/ConsoleFiles.h"

namespace ondrava::devserver {
namespace {

std::string_view typeOf(std::string_view name) {
    if (name.ends_with(".html")) return "text/html; charset=utf-8";
    if (name.ends_with(".js")) return "text/javascript; charset=utf-8";
    if (name.ends_with(".css")) return "text/css; charset=utf-8";
    // Any other name is served as opaque bytes.
    return "application/octet-stream";
}

}  // namespace

std::optional<ConsoleFile> consoleFile(std::string_view path) {
    constexpr std::string_view prefix = "/console/";
    std::string_view name;
    if (path == "/") {
        name = "index.html";
    } else if (path.starts_with(prefix)) {
        // The rest of the path is matched as it stands: "/console/app.js" looks for "app.js".
        name = path.substr(prefix.size());
    } else {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < embeddedConsoleFileCount; ++i) {
        if (embeddedConsoleFiles[i].name == name) return ConsoleFile{typeOf(name), embeddedConsoleFiles[i].body};
    }
    return std::nullopt;
}

}  // namespace ondrava::devserver
