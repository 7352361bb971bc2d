// The staff console's page, styles and scripts, built into the binary so that it serves them from
// anywhere. Immutable; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace ondrava::devserver {

struct ConsoleFile {
    std::string_view contentType;
    std::string_view body;
};

// The file served at `path`: "/" is the console's page, its other files lie under "/console/". Absent for
// any other path.
std::optional<ConsoleFile> consoleFile(std::string_view path);

// Filled in by the generated source: each file of devserver/console by its name there.
struct EmbeddedFile {
    std::string_view name;
    std::string_view body;
};
extern const EmbeddedFile embeddedConsoleFiles[];
extern const std::size_t embeddedConsoleFileCount;

}  // namespace ondrava::devserver
