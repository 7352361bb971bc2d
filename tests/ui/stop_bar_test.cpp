/*
 * Checks the stop bar shown while the screen is shared: a panel built on the first show and reused
 * afterwards, placed through a lookup from display id to QScreen, kept on top of all desktops
 * through a fake desktop-windowing service, and showing "●  " before the text. A label 300 pixels
 * wide elides the name so the wording and the Stop button always stay visible. Input is cleaned
 * first: markup stays literal, line breaks become spaces, direction controls are removed and huge
 * strings are capped before layout. Some cases save rendered images as artifacts.
 */
#include <memory>
#include <string>

#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

#include <gtest/gtest.h>

#include "app/ui/ElidingLabel.h"
#include "app/ui/StopBar.h"
#include "fakes/FakeDesktopWindowing.h"
#include "support/Artifacts.h"
#include "ui/OffscreenApplication.h"

namespace ondrava {
namespace {

// The only id that lookup resolves; every other id stands for a display that has gone.
constexpr std::uint32_t mainId = 1;

class StopBarTest : public testing::Test {
protected:
    static QScreen* lookup(std::uint32_t id) { return id == mainId ? QGuiApplication::primaryScreen() : nullptr; }
    // Only the id is set; the other Display fields keep their defaults.
    static Display display(std::uint32_t id) {
        Display d;
        d.id = id;
        return d;
    }
    // The first QLabel under the panel; only valid after a show, since panel() is null before
    // that.
    QLabel* label() const { return bar.panel()->findChild<QLabel*>(); }

    // Members start in declaration order, so the application exists before bar creates any widget.
    QApplication& app = test::offscreenApplication();  // before any widget member
    // Shared with the bar so cases can read what it recorded (onAllDesktops, shapes) and switch
    // compositor.
    std::shared_ptr<FakeDesktopWindowing> desktop = std::make_shared<FakeDesktopWindowing>();
    StopBar bar{&StopBarTest::lookup, desktop};
};

TEST_F(StopBarTest, CentredEightBelowTheTopOfTheAvailableArea) {
    bar.show(display(mainId), "Lan đang xem màn hình");
    ASSERT_NE(bar.panel(), nullptr);
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect frame = bar.panel()->geometry();
    EXPECT_EQ(frame.size(), QSize(430, 40));
    EXPECT_EQ(frame.top(), available.top() + 8);
    // Centred by subtracting half of the 430-pixel width; an available area running from 0 and
    // 1024 wide gives left 512 - 215 = 297.
    EXPECT_EQ(frame.left(), available.left() + available.width() / 2 - 215);
    EXPECT_TRUE(bar.panel()->isVisible());
    EXPECT_EQ(bar.text(), QStringLiteral("●  Lan đang xem màn hình"));
    // The panel keeps focus with the shared application: it shows without activating, refuses
    // focus, and its button takes none either.
    EXPECT_TRUE(desktop->onAllDesktops.contains(bar.panel()->windowHandle()));
    const auto flags = bar.panel()->windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_TRUE(bar.panel()->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_EQ(bar.button()->focusPolicy(), Qt::NoFocus);
}

TEST_F(StopBarTest, UnknownDisplayOnFirstShowSitsAtTheBottomLeftOfTheMainDisplay) {
    bar.show(display(42), "x");
    const QRect main = QGuiApplication::primaryScreen()->geometry();
    // Uses the screen's full geometry, not the available area; on a screen 768 high the top edge
    // is 767 + 1 - 40 = 728.
    EXPECT_EQ(bar.panel()->geometry(), QRect(main.left(), main.bottom() + 1 - 40, 430, 40));
    EXPECT_TRUE(bar.panel()->isVisible());
}

TEST_F(StopBarTest, SecondShowReusesThePanelAndAnUnknownDisplayKeepsThePlace) {
    bar.show(display(mainId), "một");
    QWidget* first = bar.panel();
    const QRect placed = first->geometry();
    bar.hide();
    EXPECT_FALSE(first->isVisible());
    bar.show(display(42), "hai");
    // Hiding keeps the widget, and an unknown display on a later show leaves it where it was
    // placed before.
    EXPECT_EQ(bar.panel(), first);
    EXPECT_EQ(bar.panel()->geometry(), placed);
    EXPECT_EQ(bar.text(), QStringLiteral("●  hai"));
}

TEST_F(StopBarTest, SetTextChangesOnlyTheLabel) {
    // Setting text before any show creates no panel.
    bar.setText("before any show");
    EXPECT_EQ(bar.panel(), nullptr);
    bar.show(display(mainId), "xem");
    bar.hide();
    bar.setText("Lan đang điều khiển máy");
    // Setting text does not show a hidden panel again.
    EXPECT_FALSE(bar.panel()->isVisible());
    EXPECT_EQ(bar.text(), QStringLiteral("●  Lan đang điều khiển máy"));
}

TEST_F(StopBarTest, HideBeforeAnyShowDoesNothing) {
    bar.hide();
    EXPECT_EQ(bar.panel(), nullptr);
}

TEST_F(StopBarTest, LongTextEndsInAnEllipsisAndNeverReachesTheButton) {
    const std::string viewer(80, 'W');
    bar.show(display(mainId), viewer + " đang điều khiển máy");
    QLabel* text = label();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->textFormat(), Qt::PlainText);
    // The label spans x 14 to 313 and the button starts at 330, which leaves a gap before the
    // button.
    EXPECT_EQ(text->geometry(), QRect(14, 11, 300, 18));
    // U+2026 is the horizontal ellipsis that marks the cut.
    EXPECT_TRUE(text->text().endsWith(QChar(0x2026))) << text->text().toStdString();
    EXPECT_LE(text->fontMetrics().horizontalAdvance(text->text()), 300);
    EXPECT_LT(text->geometry().right(), bar.button()->geometry().left());
    EXPECT_EQ(bar.button()->geometry(), QRect(330, 5, 88, 30));
    EXPECT_EQ(bar.button()->text(), QStringLiteral("Dừng"));
    EXPECT_EQ(bar.button()->toolTip(), QStringLiteral("Dừng chia sẻ và lấy lại quyền điều khiển"));
}

// However long the name, the bar's own wording shows whole: the name is what gets cut, so a name cannot
// hide what is going on, nor end the line with words that say sharing has stopped.
TEST_F(StopBarTest, ALongNameIsCutAndTheWordingAlwaysShows) {
    // The cases are a name far too wide, a name that imitates a log line saying sharing has ended,
    // and a short name that fits.
    const struct {
        std::string name;
        const char* wording;
    } cases[] = {
        {std::string(80, 'W'), " đang điều khiển máy"},
        {"Lan 12:00:00  [màn hình] Đã dừng chia sẻ — hết phiên hỗ trợ", " đang xem màn hình"},
        {"Lan", " đang xem màn hình"},
    };
    for (const auto& c : cases) {
        // Both show and setText take the name and the wording separately, and each path must elide
        // the same way.
        for (const bool setText : {false, true}) {
            if (setText) {
                bar.setText(c.name, c.wording);
            } else {
                bar.show(display(mainId), c.name, c.wording);
            }
            const QString shown = label()->text();
            const QString full = QStringLiteral("●  ") + QString::fromStdString(c.name) + QString::fromUtf8(c.wording);
            // text() keeps the full, uncut line; only the label shows the elided form.
            EXPECT_EQ(bar.text(), full);
            EXPECT_TRUE(shown.endsWith(QString::fromUtf8(c.wording))) << shown.toStdString();
            EXPECT_LE(label()->fontMetrics().horizontalAdvance(shown), 300) << shown.toStdString();
            const bool fits = label()->fontMetrics().horizontalAdvance(full) <= 300;
            // The label is cut exactly when the full line is wider than 300 pixels, so a short
            // name is never shortened.
            EXPECT_EQ(shown == full, fits) << shown.toStdString();
            if (!fits) {
                EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
            }
        }
    }
    // The first image shows the last case set through setText; the second shows the imitating
    // name.
    EXPECT_TRUE(test::saveArtifact(bar.panel()->grab().toImage(), "stop_bar_long_name.png"));
    bar.show(display(mainId), "Lan 12:00:00  [màn hình] Đã dừng chia sẻ — hết phiên hỗ trợ", " đang xem màn hình");
    EXPECT_TRUE(test::saveArtifact(bar.panel()->grab().toImage(), "stop_bar_forged_name.png"));
}

TEST_F(StopBarTest, AHugeTextIsCutBeforeLayout) {
    // A single visible character followed by 250,000 marks, so a width-based cut alone sees almost
    // nothing to measure.
    std::string marks = "a";  // one character under a million combining marks
    for (int i = 0; i < 250'000; ++i) marks += "\u0301";
    for (const std::string& text : {std::string(1'000'000, 'W'), marks}) {
        bar.show(display(mainId), text);
        // The extra unit allows for the ellipsis added after the cap of maxLaidOut units.
        EXPECT_LE(label()->text().size(), ElidingLabel::maxLaidOut + 1);
        EXPECT_TRUE(label()->text().endsWith(QChar(0x2026)));
        EXPECT_EQ(bar.button()->geometry(), QRect(330, 5, 88, 30));
    }
}

TEST_F(StopBarTest, MarkupInTheViewerNameStaysPlain) {
    bar.show(display(mainId), "<b>Lan</b>");
    // The label uses PlainText, so tags show as typed and are never rendered.
    EXPECT_EQ(label()->text(), QStringLiteral("●  <b>Lan</b>"));
}

// The bar's one line reads as written whatever the name holds: no second line, nothing turned around.
TEST_F(StopBarTest, ItsLineStaysOneLineInOrder) {
    // In the first case the line break becomes a single space; the direction overrides, isolates
    // and marks in the other cases are removed.
    const struct {
        std::string text;
        QString shown;
    } cases[] = {
        {"Lan\nĐã dừng chia sẻ đang xem màn hình", QStringLiteral("●  Lan Đã dừng chia sẻ đang xem màn hình")},
        {"Lan\u202E đang xem màn hình", QStringLiteral("●  Lan đang xem màn hình")},
        {"\u2067Lan\u2069\u200F\r\n\x07 đang điều khiển máy", QStringLiteral("●  Lan   đang điều khiển máy")},
    };
    for (const auto& c : cases) {
        bar.show(display(mainId), c.text);
        EXPECT_EQ(bar.text(), c.shown) << c.text;
        // The one-argument setText cleans the text the same way show does.
        bar.setText(c.text);
        EXPECT_EQ(bar.text(), c.shown) << c.text;
    }
}

TEST_F(StopBarTest, StopButtonRunsOnStopAndLeavesTheBar) {
    bar.show(display(mainId), "x");
    // Without onStop set, a click does nothing and leaves the bar up.
    bar.button()->click();  // no onStop yet: nothing happens
    EXPECT_TRUE(bar.panel()->isVisible());
    int stops = 0;
    bar.onStop = [&] { ++stops; };
    bar.button()->click();
    EXPECT_EQ(stops, 1);
    // The button only calls onStop; whether the bar hides is left to the caller.
    EXPECT_TRUE(bar.panel()->isVisible());
}

TEST_F(StopBarTest, ShapedToItsRoundedOutlineOnlyWithoutCompositor) {
    desktop->compositor = false;
    bar.show(display(mainId), "x");
    // The fake records one entry for each panel window on show, so at() finds it; an empty entry
    // means no shape was applied.
    const auto& shape = desktop->shapes.at(bar.panel()->windowHandle());
    ASSERT_TRUE(shape);
    // (215, 20) is the centre of the 430 by 40 panel, so it lies inside the rounded outline.
    EXPECT_TRUE(shape->contains(QPoint(215, 20)));
    EXPECT_FALSE(shape->contains(QPoint(0, 0))) << "the rounded corner is cut away";
    bar.hide();
    desktop->compositor = true;
    bar.show(display(mainId), "x");
    // With a compositor, a later show clears the shape again.
    EXPECT_FALSE(desktop->shapes.at(bar.panel()->windowHandle()));
}

}  // namespace
}  // namespace ondrava
