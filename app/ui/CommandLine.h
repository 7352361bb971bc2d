// What the program was asked to do by its arguments: print its help or version, or start with an optional
// invite link. Pure and stateless; read once by the entry point before anything needs a display.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ondrava {

struct CommandLine {
    struct ShowHelp {};
    struct ShowVersion {};
    struct Start {
        std::optional<std::string> link;
    };
    using Action = std::variant<ShowHelp, ShowVersion, Start>;

    // arguments: argv without the program's name, after the toolkit took its own options.
    static Action parse(const std::vector<std::string_view>& arguments);
    // The answers to --help and --version, each ending in a newline.
    static std::string helpText(std::string_view defaultApiBase);
    static std::string versionText();
};

}  // namespace ondrava
