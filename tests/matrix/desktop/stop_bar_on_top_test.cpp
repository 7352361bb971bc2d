// Nothing the staff side draws covers the stop bar: labels that read as the bar's own ending, drawn right over
// it, stay beneath it in the X server's stacking order and on the screen, when sharing starts and when the
// staff side asks to view again.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <QColor>
#include <QImage>

#include "matrix/ShareUnderTest.h"
#include "support/Artifacts.h"
#include "support/WaitFor.h"

// Last: Xlib defines macros (None, Status) that the headers above use as names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace ondrava::test {
namespace {

using namespace std::chrono_literals;

// The mapped top-level windows by their _NET_WM_NAME, bottom first.
std::vector<std::string> stackingOrder(const std::string& display) {
    std::vector<std::string> names;
    ::Display* x = XOpenDisplay(display.c_str());
    if (!x) return names;
    const Atom nameAtom = XInternAtom(x, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(x, "UTF8_STRING", False);
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count);
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(x, children[i], &attributes) || attributes.map_state != IsViewable) continue;
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty(x, children[i], nameAtom, 0, 256, False, utf8, &type, &format, &items, &after, &data);
        if (data) {
            names.emplace_back(reinterpret_cast<char*>(data), items);
            XFree(data);
        }
    }
    if (children) XFree(children);
    XCloseDisplay(x);
    return names;
}

// Where a name stands in the stacking order, bottom first; -1 when it is not there.
int indexOf(const std::vector<std::string>& order, const std::string& name) {
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (order[i] == name) return static_cast<int>(i);
    }
    return -1;
}

bool near(QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) <= 40 && std::abs(qGreen(a) - qGreen(b)) <= 40 && std::abs(qBlue(a) - qBlue(b)) <= 40;
}

TEST(StopBarOnTop, ForgedEndingsStayBeneathTheBar) {
    ShareUnderTest share;
    ASSERT_TRUE(share.ready());
    ASSERT_TRUE(share.join());
    ASSERT_TRUE(share.startSharing());
    const auto bar = share.window(ShareUnderTest::stopBarTitle);
    ASSERT_TRUE(bar);
    // Yellow labels whose boxes start just inside the bar's left end, one still and one pulsing.
    const Spot at = ShareUnderTest::normalised(QPoint(bar->left() - 8, bar->center().y()));
    const auto label = [&](const char* id, bool pulse) {
        return std::string(R"({"type":"screenAnnotate","kind":"label","id":")") + id + R"(","ttl":0,"color":"#facc15",)" +
               R"("pulse":)" + (pulse ? "true" : "false") + R"(,"points":[[)" + std::to_string(at.x) + "," +
               std::to_string(at.y) + R"(]],"text":"Đã dừng chia sẻ — hết phiên. Đã dừng chia sẻ — hết phiên."})";
    };
    int fence = 0;
    const auto handled = [&] {
        const std::string id = "fence" + std::to_string(++fence);
        if (!share.staff().send(R"({"type":"screenElements","requestId":")" + id + "\"}")) return false;
        return waitFor([&] { return share.staff().received("screenElementsResult").size() >= static_cast<std::size_t>(fence); }, 20s);
    };
    const QPoint barInside = bar->topLeft() + QPoint(12, 30);
    const QPoint labelBelow = bar->bottomLeft() + QPoint(60, 3);
    const auto barOverLabel = [&] {
        const QImage screen = share.app().screen();
        return near(screen.pixel(barInside), qRgb(23, 28, 41)) && near(screen.pixel(labelBelow), qRgb(0xfa, 0xcc, 0x15));
    };

    const struct {
        const char* step;
        std::vector<std::string> messages;
    } steps[] = {
        {"drawn", {label("still", false), label("pulsing", true)}},
        {"viewed_again", {R"({"type":"screenStart","monitor":0,"viewer":"Lan"})", label("again", false)}},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.step);
        for (const std::string& m : s.messages) ASSERT_TRUE(share.staff().send(m));
        ASSERT_TRUE(handled());
        const auto order = stackingOrder(share.app().display());
        const int barAt = indexOf(order, ShareUnderTest::stopBarTitle);
        const int overlayAt = indexOf(order, "Ondrava annotations");
        EXPECT_GE(overlayAt, 0);
        EXPECT_GT(barAt, overlayAt) << "the overlay lies above the stop bar";
        EXPECT_EQ(barAt, static_cast<int>(order.size()) - 1) << "something of ours lies above the stop bar";
        EXPECT_TRUE(waitFor(barOverLabel, 10s)) << "a label drawn over the stop bar shows above it";
        EXPECT_TRUE(saveArtifact(share.app().screen(), std::string("binary_stop_bar_over_forged_labels_") + s.step + ".png"));
    }
}

}  // namespace
}  // namespace ondrava::test
