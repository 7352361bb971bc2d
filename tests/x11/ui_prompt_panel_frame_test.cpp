// A question panel reads as a panel of its own on any desktop: under a window manager a small utility panel
// that can be closed but not minimised or maximised, and without one an edge that sets it apart from the
// window behind it.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include <QDialog>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include "app/ui/PromptPanel.h"
#include "fakes/ManualQueue.h"
#include "support/Artifacts.h"
#include "support/WaitFor.h"
#include "support/XvfbServer.h"

#include "ForkedChild.h"
#include "UiTestKit.h"
#include "support/X11Property.h"

namespace ondrava {
namespace {

using namespace std::chrono_literals;

// A small window manager of the kind a customer's desktop runs, on the test's display while it lives.
class WindowManager {
public:
    explicit WindowManager(const std::string& display) {
        pid_ = fork();
        if (pid_ == 0) {
            setenv("DISPLAY", display.c_str(), 1);
            execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
            _exit(127);
        }
        ::Display* x = XOpenDisplay(display.c_str());
        if (!x) return;
        // Its theme is named on the root window once start-up is over and windows get their frames.
        const Atom theme = XInternAtom(x, "_OB_THEME", False);
        running_ = test::waitFor([&] { return test::textProperty(x, DefaultRootWindow(x), theme).has_value(); }, 20s);
        XCloseDisplay(x);
    }
    ~WindowManager() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

    bool running() const { return running_; }

private:
    pid_t pid_ = -1;
    bool running_ = false;
};

// The main window's place on screen: a plain window of the same colour, where the panel appears over it.
std::unique_ptr<QWidget> windowBehind() {
    auto behind = std::make_unique<QWidget>();
    behind->setFixedSize(480, 620);
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    behind->move(available.center() - QPoint(240, 310));
    behind->show();
    return behind;
}

// The Motif window manager hints: flags, functions, decorations (and two more).
constexpr unsigned long motifFunctions = 1, motifDecorations = 2;
constexpr unsigned long minimiseFunction = 8, maximiseFunction = 16;
constexpr unsigned long minimiseButton = 32, maximiseButton = 64;

std::vector<unsigned long> motifHints(WId window) {
    ::Display* d = test::qtX11Display();
    const Atom hints = XInternAtom(d, "_MOTIF_WM_HINTS", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(d, window, hints, 0, 5, False, hints, &type, &format, &count, &after, &data);
    std::vector<unsigned long> values;
    // Xlib hands 32-bit items over as longs.
    for (unsigned long i = 0; data && format == 32 && i < count; ++i) values.push_back(reinterpret_cast<unsigned long*>(data)[i]);
    if (data) XFree(data);
    return values;
}

PromptPanel& askQuestion(ManualQueue& queue) {
    PromptPanel::ask(queue, "Nhân viên hỗ trợ hỏi", "Anh/chị có thấy ô chữ trên màn hình không?",
                     {{"seen", "Có thấy"}, {"no", "Không thấy"}}, 60s, [](std::optional<std::string>) {});
    return *PromptPanel::live().front();
}

class PromptPanelFrame : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.running()); }

    test::XvfbServer server{"1280x800x24"};
};

TEST_F(PromptPanelFrame, UnderAWindowManagerItIsAUtilityPanelThatOnlyCloses) {
    WindowManager manager(server.display());
    ASSERT_TRUE(manager.running());
    test::ForkedChild child([&](test::ForkedChild& self) {
        auto app = test::startQtOn(server.display());
        ManualQueue queue;
        const auto behind = windowBehind();
        QWidget& panel = askQuestion(queue).panel();
        // Framed and told what it may do once the window manager has taken it.
        if (!test::waitForQt(
                [&] {
                    return test::shownOnScreen(panel) && test::atomListHolds(panel.winId(), "_NET_WM_ALLOWED_ACTIONS",
                                                                             "_NET_WM_ACTION_CLOSE");
                },
                20s)) {
            return 2;
        }
        const auto holds = [&](const char* property, const char* name) {
            return std::to_string(test::atomListHolds(panel.winId(), property, name));
        };
        self.send("utility=" + holds("_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_UTILITY"));
        // Asked of every window manager: neither function nor button for minimising or maximising.
        const auto motif = motifHints(panel.winId());
        self.send("motif=" + std::to_string(motif.size() >= 3 && (motif[0] & motifFunctions) &&
                                            (motif[0] & motifDecorations) && !(motif[1] & (minimiseFunction | maximiseFunction)) &&
                                            !(motif[2] & (minimiseButton | maximiseButton))));
        // What this one grants (it keeps minimising for every panel, whatever the panel asks).
        self.send("maximise=" + holds("_NET_WM_ALLOWED_ACTIONS", "_NET_WM_ACTION_MAXIMIZE_HORZ") +
                  holds("_NET_WM_ALLOWED_ACTIONS", "_NET_WM_ACTION_MAXIMIZE_VERT"));
        test::settle();
        const QRect around = panel.frameGeometry().adjusted(-40, -40, 40, 40);
        self.send("saved=" + std::to_string(test::saveArtifact(test::grabScreen().copy(around),
                                                                "prompt_panel_window_manager.png")));
        return 0;
    });
    ASSERT_TRUE(child.started());
    EXPECT_EQ(child.readLine(), "utility=1");
    EXPECT_EQ(child.readLine(), "motif=1");
    EXPECT_EQ(child.readLine(), "maximise=00");
    EXPECT_EQ(child.readLine(), "saved=1");
    EXPECT_EQ(child.wait(), 0);
}

TEST_F(PromptPanelFrame, WithoutAWindowManagerItsEdgeSetsItApartFromTheWindowBehind) {
    test::ForkedChild child([&](test::ForkedChild& self) {
        auto app = test::startQtOn(server.display());
        ManualQueue queue;
        const auto behind = windowBehind();
        QWidget& panel = askQuestion(queue).panel();
        if (!test::waitForQt([&] { return test::shownOnScreen(panel); }, 10s)) return 2;
        test::settle();
        const QImage screen = test::grabScreen();
        const QRect frame = panel.geometry();
        self.send("saved=" + std::to_string(test::saveArtifact(screen.copy(frame.adjusted(-40, -40, 40, 40)),
                                                                "prompt_panel_without_window_manager.png")));
        // Along every side, the panel's outermost pixels stand out from the panel inside and from the window
        // outside, which have the same colour.
        int edges = 0;
        const struct {
            QPoint edge, inside, outside;
        } sides[] = {
            {{frame.left(), frame.center().y()}, {frame.left() + 6, frame.center().y()}, {frame.left() - 6, frame.center().y()}},
            {{frame.right(), frame.center().y()}, {frame.right() - 6, frame.center().y()}, {frame.right() + 6, frame.center().y()}},
            {{frame.center().x(), frame.top()}, {frame.center().x(), frame.top() + 6}, {frame.center().x(), frame.top() - 6}},
            {{frame.center().x(), frame.bottom()}, {frame.center().x(), frame.bottom() - 6}, {frame.center().x(), frame.bottom() + 6}},
        };
        for (const auto& side : sides) {
            const int edge = qGray(screen.pixel(side.edge));
            edges += std::abs(edge - qGray(screen.pixel(side.inside))) > 30 &&
                     std::abs(edge - qGray(screen.pixel(side.outside))) > 30;
        }
        self.send("edges=" + std::to_string(edges));
        return 0;
    });
    ASSERT_TRUE(child.started());
    EXPECT_EQ(child.readLine(), "saved=1");
    EXPECT_EQ(child.readLine(), "edges=4");
    EXPECT_EQ(child.wait(), 0);
}

}  // namespace
}  // namespace ondrava
