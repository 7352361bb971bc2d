// ondrava-devserver: the development support server on loopback. See devserver/README.md.
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include "devserver/DevServer.h"

namespace {

// Writes the help text to the given stream and returns the status, so a caller can end `main` with
// it: standard output and 0 for --help, standard error and 2 for a bad argument.
int usage(std::ostream& out, int status) {
    out << "usage: ondrava-devserver [--host ADDRESS] [--port N] [--key KEY] [--quiet]\n"
           "  --host ADDRESS  loopback address to listen on (127.0.0.1, ::1, localhost); default 127.0.0.1\n"
           "  --port N        port, 0 for any free one; default 19574\n"
           "  --key KEY       the console key (16 to 128 of A-Z a-z 0-9 . _ ~ -); default a random one\n"
           "  --quiet         no event log on standard error\n";
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    using ondrava::devserver::DevServer;
    using ondrava::devserver::DevServerOptions;
    using ondrava::devserver::loopbackAddress;

    // The event log starts on standard error, and --quiet clears it. Host, port and key keep the
    // values DevServerOptions gives unless they are set below.
    DevServerOptions options;
    options.log = &std::cerr;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") return usage(std::cout, 0);
        if (arg == "--quiet") {
            options.log = nullptr;
        } else if ((arg == "--port" || arg == "--host" || arg == "--key") && i + 1 < argc) {
            const std::string value = argv[++i];
            if (arg == "--key") {
                options.key = value;
            } else if (arg == "--host") {
                // An address that loopbackAddress rejects ends the program with status 2, before
                // any server is made.
                if (!loopbackAddress(value)) {
                    std::cerr << "ondrava-devserver: --host must be a loopback address\n";
                    return 2;
                }
                options.host = value;
            } else {
                char* end = nullptr;
                // For example, "8080x" leaves end at 'x' and is refused, and "-1" or "70000" fail
                // the range check. The empty test is needed because strtol reads "" as 0 with end
                // already at the terminator.
                const long port = std::strtol(value.c_str(), &end, 10);
                if (value.empty() || *end != '\0' || port < 0 || port > 65535) {
                    std::cerr << "ondrava-devserver: --port takes 0 to 65535\n";
                    return 2;
                }
                // The range check above makes this cast exact. A port of 0 is passed on as given.
                options.port = static_cast<unsigned short>(port);
            }
        } else {
            // Unknown arguments end here with the usage text on standard error and status 2. So do
            // --port, --host or --key when no value follows them.
            return usage(std::cerr, 2);
        }
    }

    // The server thread inherits the blocked signals, so only sigwait below receives them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    DevServer server(options);
    // start gives back a failure text when the server did not start, and the program then exits
    // with status 1.
    if (const auto failure = server.start()) {
        std::cerr << "ondrava-devserver: " << *failure << '\n';
        return 1;
    }
    // Two lines, each read by tools: the API base (without the key) and the console's address with it.
    const bool ipv6 = options.host.find(':') != std::string::npos;
    std::cout << "ondrava-devserver listening on http://" << (ipv6 ? "[" + options.host + "]" : options.host) << ':'
              << server.port() << '\n'
              << "console: " << server.consoleAddress() << std::endl;

    int received = 0;
    // The main thread sleeps here until SIGINT or SIGTERM. The server is then stopped and the
    // program exits with status 0, whichever signal arrived.
    sigwait(&stopSignals, &received);
    server.stop();
    return 0;
}
