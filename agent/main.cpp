// ondrava: the application a customer runs. Starts the one main window, takes an invite link as its only
// argument (handing it to an instance already running on this display), and quits through the menu, the
// window, a stop signal or the end of the desktop session, always ending a running session first.
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <QApplication>
#include <QTimer>

#include "agent/AgentRuntime.h"
#include "agent/DesktopChoice.h"
#include "app/session/AgentLog.h"
#include "agent_core/config/AgentConfig.h"
#include "app/ui/AppDelegate.h"
#include "app/ui/CommandLine.h"
#include "app/ui/MainWindow.h"
#include "app/ui/MainWindowView.h"
#include "app/ui/SingleInstance.h"
#include "platform/posix/PosixArguments.h"
#include "platform/posix/PosixPrivateFolder.h"
#include "platform/posix/PosixQuitSignals.h"

using namespace ondrava;

namespace {

CommandLine::Action readArguments(int argc, char** argv) {
    return CommandLine::parse(std::vector<std::string_view>(argv + 1, argv + argc));
}

}  // namespace

int main(int argc, char** argv) {
    // Help and version need no display, so they are answered before the toolkit starts.
    const CommandLine::Action early = readArguments(argc, argv);
    if (std::holds_alternative<CommandLine::ShowHelp>(early)) {
        std::cout << CommandLine::helpText(AgentConfig::defaultApiBase());
        return 0;
    }
    if (std::holds_alternative<CommandLine::ShowVersion>(early)) {
        std::cout << CommandLine::versionText();
        return 0;
    }

    const DesktopEnvironment environment = DesktopChoice::fromProcess();
    const DesktopKind desktopKind = DesktopChoice::kind(environment);
    if (const auto missing = DesktopChoice::missingWindowSystem(environment)) {
        std::cerr << *missing << std::endl;
        return 1;
    }
    if (desktopKind == DesktopKind::wayland) DesktopChoice::keepWindowsOnX();

    // Qt takes its own options out of argv; the strings stay where the kernel shows them.
    std::vector<char*> arguments(argv, argv + argc);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Ondrava"));
    QApplication::setOrganizationName(QStringLiteral("Quellin"));
    QApplication::setDesktopFileName(QStringLiteral("ondrava"));
    // Quitting is the application's own decision: closing the main window asks for it explicitly.
    QApplication::setQuitOnLastWindowClosed(false);

    // Read again: the toolkit has taken its own options (-display and the like) out of argv.
    const CommandLine::Action action = readArguments(argc, argv);
    const auto* start = std::get_if<CommandLine::Start>(&action);
    std::optional<std::string> link = start ? start->link : std::nullopt;
    // The link carries the invite token, which any local user would otherwise read in the process list.
    PosixArguments::forget(static_cast<int>(arguments.size()), arguments.data());

    // The link goes over this socket, so it lives only in a folder no other user can reach; without one,
    // every launch stands alone.
    const char* display = std::getenv("DISPLAY");
    const auto folder = PosixPrivateFolder::forSockets(std::getenv("XDG_RUNTIME_DIR"), std::getenv("TMPDIR"));
    std::optional<QString> instancePath;
    if (folder) {
        instancePath = SingleInstance::socketPath(QString::fromStdString(*folder),
                                                  QString::fromLocal8Bit(display ? display : ""));
        switch (SingleInstance::handOver(*instancePath, link)) {
            case SingleInstance::HandOver::noInstance: break;
            case SingleInstance::HandOver::delivered: return 0;
            case SingleInstance::HandOver::tooLong:
                // The running agent logs it for the customer; whoever launched this one learns it too.
                std::cerr << "[lỗi] Link không hợp lệ." << std::endl;
                return 1;
        }
    }

    std::unique_ptr<AgentRuntime> runtime = AgentRuntime::create(desktopKind);
    if (!runtime) {
        std::cerr << AgentLog::shared().allLines() << std::endl;
        return 1;
    }

    MainWindow::Services services;
    services.queue = runtime->queue();
    services.http = runtime->http();
    services.permissions = runtime->permissions();
    services.texts = runtime->texts();
    services.notice = runtime->notice();
    services.makeSession = [runtime = runtime.get()](AgentConfig config, Credential credential) {
        return runtime->makeSession(std::move(config), std::move(credential));
    };
    AppDelegate delegate([&services] { return MainWindow::create(services); }, [] { QApplication::quit(); });
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [&delegate] { delegate.applicationWillTerminate(); });
    // Logging out of the desktop ends the session like quitting does.
    QObject::connect(&app, &QGuiApplication::commitDataRequest, [] { QApplication::quit(); });
    const auto stopSignals = PosixQuitSignals::install([] { QApplication::quit(); });

    // Whatever a later launch asked, the customer did it to reach this window: it comes to the front.
    const auto onRequest = [&delegate](std::optional<std::string> handed) {
        if (handed) delegate.open({*handed});
        if (MainWindow* window = delegate.window()) window->bringToFront();
    };
    const auto instance = instancePath ? SingleInstance::listen(*instancePath, onRequest) : nullptr;
    if (!instancePath) {
        AgentLog::shared().add("[lỗi] Không có thư mục riêng để nhận link từ lần mở sau; mỗi lần mở là một cửa sổ mới.");
    } else if (!instance) {
        AgentLog::shared().add("[lỗi] Không mở được ổ cắm cho lần mở sau; mỗi lần mở là một cửa sổ mới.");
    }

    if (link) delegate.open({*link});
    QTimer::singleShot(0, [&delegate] { delegate.applicationDidFinishLaunching(); });
    // On return the window goes first, then the runtime, which waits for the session's connection to close.
    return QApplication::exec();
}
