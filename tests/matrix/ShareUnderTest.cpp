/*
 * Drives one shared session from the test side. The constructor opens the test's own X connection
 * to the agent's display and maps a screen-sized override-redirect desktop window. join creates a
 * session on the server, launches the agent with its invite link and only then sets up the staff
 * member, so startSharing, grantControl, connected and lastState, which dereference it, must come
 * after a successful join. The remaining helpers map between normalised spots and root points,
 * find uncovered spots and repaint the desktop through the same X connection.
 */
#include "matrix/ShareUnderTest.h"

#include <cmath>
#include <random>

#include "matrix/SessionUnderTest.h"
#include "support/WaitFor.h"

// Last: Xlib defines macros (None, Status) that the headers above use as names.
#include <X11/Xlib.h>

namespace ondrava::test {
namespace {

using namespace std::chrono_literals;

constexpr unsigned long desktopColour = 0x4a7040;
// The stop bar's button within the bar.
const QRect stopButtonInBar(330, 5, 88, 30);
constexpr QSize stopBarSize(430, 40);

}  // namespace

ShareUnderTest::ShareUnderTest(XServerKind kind) : app_(kind), recorder_(app_.display()) {
    ensureQtApplication();  // for the agent's QProcess
    // On either early return x_ or desktop_ stays zero, so ready() reports false instead of the
    // constructor failing.
    if (!app_.ready()) return;
    x_ = XOpenDisplay(app_.display().c_str());
    if (!x_) return;
    // Mapped before the agent starts, so that every window of the agent lies above it. It selects no input:
    // a press on it makes no implicit grab, as on a bare desktop.
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = desktopColour;
    desktop_ = XCreateWindow(x_, DefaultRootWindow(x_), 0, 0, screenWidth, screenHeight, 0, CopyFromParent, InputOutput,
                             CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    XMapWindow(x_, desktop_);
    // Synced so the window is mapped on the server before the agent is launched.
    XSync(x_, False);
}

ShareUnderTest::~ShareUnderTest() {
    if (x_) XCloseDisplay(x_);
}

bool ShareUnderTest::ready() const { return x_ && desktop_ && recorder_.recording(); }

bool ShareUnderTest::join() {
    const auto created = app_.server().post("/control/sessions");
    if (created.status != 200) return false;
    // A reply without an invite link launches the agent with an empty argument, and the connection
    // wait below then fails.
    app_.launch({QString::fromStdString(created.body->string("inviteLink").value_or(""))});
    if (!waitFor([&] { return app_.connectedAgent().has_value(); }, 30s)) return false;
    staff_.emplace(app_.server(), app_.connectedAgent()->integer("agentId").value_or(0));
    return app_.waitForWindow().has_value();
}

bool ShareUnderTest::startSharing() {
    if (!staff_->send(R"({"type":"screenStart","viewer":"Lan","monitor":0})")) return false;
    return waitFor([&] { return lastState("screenState") == "sharing" && stopButton().has_value(); }, 20s);
}

bool ShareUnderTest::grantControl() {
    // Counting earlier replies keeps an older controlState message from satisfying the wait below.
    const auto grantsBefore = staff_->received("controlState").size();
    if (!staff_->send(R"({"type":"controlRequest"})")) return false;
    if (!waitFor([&] { return staff_->received("controlState").size() > grantsBefore; }, 20s) ||
        lastState("controlState") != "granted") {
        return false;
    }
    // The customer is at work in another window: the agent is not the active application.
    XSetInputFocus(x_, desktop_, RevertToPointerRoot, CurrentTime);
    XSync(x_, False);
    const unsigned probe = recorder_.keycodeOf(probeKey);
    const auto seen = [&] {
        for (const auto& e : recorder_.events()) {
            if (e.type == KeyPress && e.detail == probe) return true;
        }
        return false;
    };
    // Each outer poll sends at most one F12 and then waits up to 200 ms for it, so presses go out
    // about five times a second until the recorder sees one or 20 s pass.
    const bool reached = waitFor(
        [&] {
            if (seen()) return true;
            staff_->send(StaffMember::key("F12", false, false, false));
            return waitFor(seen, 200ms);
        },
        20s);
    // Also demands that the probe keys come back up, so no key stays held into the test.
    return reached && nothingHeldWithin(5s);
}

bool ShareUnderTest::connected() {
    const auto reply = app_.server().get("/control/agents/" + std::to_string(staff_->agentId()));
    // False when the reply has no body or no true "connected" field.
    return reply.body && reply.body->boolean("connected") == true;
}

std::string ShareUnderTest::lastState(const std::string& type) {
    const auto all = staff_->received(type);
    // Empty when no message of that type has come or the last one lacks "state".
    return all.empty() ? std::string() : all.back().string("state").value_or("");
}

// Scales by width and height minus one, so 0 and 1 hit the first and last pixels: x 0.5 gives
// lround(639.5) = 640.
QPoint ShareUnderTest::global(Spot spot) {
    return {static_cast<int>(std::lround(spot.x * (screenWidth - 1))),
            static_cast<int>(std::lround(spot.y * (screenHeight - 1)))};
}

Spot ShareUnderTest::normalised(QPoint global) {
    // No rounding back, so 640 maps to 640/1279, about 0.5004, not exactly 0.5.
    return {static_cast<double>(global.x()) / (screenWidth - 1), static_cast<double>(global.y()) / (screenHeight - 1)};
}

Spot ShareUnderTest::clearSpot(std::optional<Spot> avoid) {
    const Spot candidates[] = {{0.06, 0.08}, {0.94, 0.08}, {0.06, 0.5}, {0.94, 0.5}, {0.5, 0.06}, {0.06, 0.8}};
    for (const Spot& spot : candidates) {
        // A candidate within 0.01 of avoid on both axes is skipped.
        if (avoid && std::abs(avoid->x - spot.x) < 0.01 && std::abs(avoid->y - spot.y) < 0.01) continue;
        const QPoint p = global(spot);
        bool covered = false;
        for (const auto& title : {mainWindowTitle, stopBarTitle, promptTitle}) {
            // A frame grown by 8 pixels on every side counts as covering the point.
            if (const auto frame = window(title); frame && frame->adjusted(-8, -8, 8, 8).contains(p)) covered = true;
        }
        if (!covered) return spot;
    }
    // When every candidate is covered or skipped, the first one is returned anyway.
    return candidates[0];
}

std::optional<QPoint> ShareUnderTest::stopButton() {
    const auto bar = window(stopBarTitle);
    // A window with the bar's title but another size is not taken for the bar.
    if (!bar || bar->size() != stopBarSize) return std::nullopt;
    // QRect's integer centre of (330, 5, 88, 30) is (373, 19) from the bar's top-left.
    return bar->topLeft() + stopButtonInBar.center();
}

void ShareUnderTest::desktopTakesPresses() {
    XSelectInput(x_, desktop_, ButtonPressMask | ButtonReleaseMask);
    XSync(x_, False);
}

void ShareUnderTest::paintDesktop(unsigned long colour) {
    XSetWindowBackground(x_, desktop_, colour);
    XClearWindow(x_, desktop_);
    XSync(x_, False);
}

void ShareUnderTest::paintBlocks(unsigned seed) {
    constexpr int block = 16;
    std::mt19937 random(seed);
    // At 16 pixels a block the 1280×800 screen takes 80×50 = 4000 fills, each a 24-bit colour
    // drawn from the seed.
    const Pixmap pixmap = XCreatePixmap(x_, desktop_, screenWidth, screenHeight,
                                        static_cast<unsigned>(DefaultDepth(x_, DefaultScreen(x_))));
    GC gc = XCreateGC(x_, pixmap, 0, nullptr);
    for (int y = 0; y < screenHeight; y += block) {
        for (int x = 0; x < screenWidth; x += block) {
            XSetForeground(x_, gc, random() & 0xffffff);
            XFillRectangle(x_, pixmap, gc, x, y, block, block);
        }
    }
    XFreeGC(x_, gc);
    XSetWindowBackgroundPixmap(x_, desktop_, pixmap);
    // The window keeps its background once it is set, so the pixmap can be freed at once.
    XFreePixmap(x_, pixmap);
    XClearWindow(x_, desktop_);
    XSync(x_, False);
}

bool ShareUnderTest::nothingHeldWithin(std::chrono::milliseconds timeout) {
    return waitFor([&] { return !anythingHeld(); }, timeout);
}

}  // namespace ondrava::test
