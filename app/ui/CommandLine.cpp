#include "app/ui/CommandLine.h"

namespace ondrava {

CommandLine::Action CommandLine::parse(const std::vector<std::string_view>& arguments) {
    if (arguments.empty()) return Start{};
    const std::string_view first = arguments.front();
    if (first == "--help" || first == "-h") return ShowHelp{};
    if (first == "--version") return ShowVersion{};
    // The desktop hands one link per launch; anything after it is ignored. What is not a link is refused
    // later, by the same check as any link, so that it is logged where the customer looks.
    return Start{std::string(first)};
}

std::string CommandLine::helpText(std::string_view defaultApiBase) {
    std::string text =
        "Usage: ondrava [LINK]\n"
        "       ondrava --help | --version\n"
        "\n"
        "Lets a support staff member see this screen, point at things on it and, when the customer allows\n"
        "it, use the mouse and keyboard. The customer joins from the window with a session code, or by a\n"
        "support code that the agent obtains and the customer reads out.\n"
        "\n"
        "  LINK       an invite link (quellin://redeem?...) sent by a staff member; the desktop passes it when\n"
        "             the link is opened. If the agent already runs on this display, the link is handed to it.\n"
        "  --help     print this help and exit\n"
        "  --version  print the version and exit\n"
        "\n"
        "Environment:\n"
        "  SUPPORT_API_BASE  address of the support server (default: ";
    text += defaultApiBase;
    text += ")\n";
    return text;
}

std::string CommandLine::versionText() { return std::string("ondrava ") + ONDRAVA_AGENT_VERSION + "\n"; }

}  // namespace ondrava
