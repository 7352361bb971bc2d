// The main window's own widgets: the code field's placeholder and the detail line's cut.
#include <QFontMetricsF>
#include <QImage>
#include <QLineEdit>
#include <QWidget>

#include <gtest/gtest.h>

#include "app/ui/CodeField.h"
#include "app/ui/ElidingParagraph.h"
#include "support/Artifacts.h"
#include "support/WaitFor.h"
#include "ui/OffscreenApplication.h"

namespace ondrava::test {
namespace {

// Sized in pixels rather than points, so the layout checks do not depend on screen resolution.
QFont pixelFont(int size) {
    QFont font;
    font.setPixelSize(size);
    return font;
}

// Pixels inside the field's frame that stand out from its background.
int ink(QWidget& field) {
    const QImage image = field.grab().toImage();
    // The 6-pixel inset keeps the frame out of the count.
    const QRect inner = image.rect().adjusted(6, 6, -6, -6);
    // The background is sampled at the left edge halfway down, where centred text does not reach.
    const int background = qGray(image.pixel(inner.left(), inner.center().y()));
    int count = 0;
    for (int y = inner.top(); y <= inner.bottom(); ++y) {
        // A pixel counts as ink when its grey level differs from the background by more than 40.
        for (int x = inner.left(); x <= inner.right(); ++x) count += std::abs(qGray(image.pixel(x, y)) - background) > 40;
    }
    return count;
}

TEST(CodeFieldTest, ThePlaceholderShowsUntilSomethingIsTypedEvenWithTheFocus) {
    offscreenApplication();
    QWidget window;
    auto* field = new CodeField(&window);
    // The second field only takes the focus away and gives it back.
    auto* other = new QLineEdit(&window);
    field->setGeometry(0, 0, 250, 36);
    other->setGeometry(0, 40, 250, 36);
    field->setPlaceholderText(QStringLiteral("6 số"));
    field->setFont(pixelFont(22));
    field->setAlignment(Qt::AlignCenter);
    window.show();
    window.activateWindow();

    other->setFocus();
    ASSERT_TRUE(waitForQt([&] { return other->hasFocus(); }));
    const int unfocused = ink(*field);  // Qt's own placeholder
    // More than 60 pixels shows the placeholder is drawn at all.
    ASSERT_GT(unfocused, 60);

    field->setFocus();
    ASSERT_TRUE(waitForQt([&] { return field->hasFocus(); }));
    const int focused = ink(*field);
    saveArtifact(field->grab().toImage(), "code_field_focused_empty.png");
    // The same placeholder; a text cursor adds a line at most.
    EXPECT_GT(focused, unfocused * 7 / 10);
    // Up to 60 extra pixels allows for the text cursor; less than 70% of the unfocused count would
    // mean the placeholder vanished.
    EXPECT_LT(focused, unfocused + 60);

    field->setText(QStringLiteral("4"));
    const int typed = ink(*field);
    field->setText(QStringLiteral("482913"));
    const int code = ink(*field);
    EXPECT_LT(typed, unfocused);  // one digit, and no placeholder behind it
    EXPECT_GT(code, typed);

    field->clear();
    // Clearing the field brings the placeholder back.
    EXPECT_GT(ink(*field), unfocused * 7 / 10);
}

TEST(ElidingParagraphTest, ShowsWholeLinesAndCutsTheLastOneThatFits) {
    offscreenApplication();
    ElidingParagraph label;
    label.setFont(pixelFont(12));
    label.resize(440, 32);
    const QFontMetricsF metrics(label.font());
    // At 12px, the 32px label fits exactly two whole lines, so every case is measured against two
    // lines.
    ASSERT_EQ(static_cast<int>(32 / metrics.lineSpacing()), 2);

    QString refusal;
    while (refusal.size() < 250) refusal += QStringLiteral("Mã này không còn dùng được, nhờ nhân viên gửi lại mã mới. ");
    refusal.truncate(250);
    const QString fillsTwo = QStringLiteral("Đã kết nối. Máy này đang trong phiên hỗ trợ, nhân viên có thể xem màn hình "
                                            "khi anh/chị đồng ý.");
    struct Case {
        const char* what;
        QString text;
        int lines;
        bool cut;
    };
    const Case cases[] = {
        {"one short line", QStringLiteral("Anh/chị đã kết thúc phiên hỗ trợ."), 1, false},
        {"two lines", fillsTwo, 2, false},
        {"a long refusal", refusal, 2, true},
        {"one endless word", QString(5000, QLatin1Char('x')), 2, true},
        {"line breaks", QStringLiteral("một\nhai\nba"), 2, true},
        {"two lines by a break", QStringLiteral("một\nhai"), 2, false},
        {"empty", QString(), 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        label.setText(c.text);
        EXPECT_EQ(label.text(), c.text);  // the whole text stays
        const QStringList lines = label.shownLines();
        ASSERT_EQ(lines.size(), c.lines) << lines.join(QStringLiteral(" | ")).toStdString();
        if (lines.isEmpty()) continue;
        // Only a cut last line ends with the ellipsis; "một\nhai\nba" is cut because three lines
        // fall into a two-line box.
        EXPECT_EQ(lines.back().endsWith(QStringLiteral("…")), c.cut) << lines.back().toStdString();
        for (const QString& line : lines) EXPECT_LE(metrics.horizontalAdvance(line), 440.0) << line.toStdString();
        // What is shown is the text's beginning, in order.
        QString shown = lines.join(QLatin1Char(' '));
        // The ellipsis is removed before comparing.
        if (c.cut) shown.chop(1);
        QString simplified = c.text;
        // Newlines become spaces and then all spaces go, since wrapping may swallow a space at
        // each break; what is left must be a prefix of the text.
        simplified.replace(QLatin1Char('\n'), QLatin1Char(' '));
        QString compact = shown;
        compact.remove(QLatin1Char(' '));
        simplified.remove(QLatin1Char(' '));
        EXPECT_TRUE(simplified.startsWith(compact)) << shown.toStdString();
    }
    label.setText(refusal);
    saveArtifact(label.grab().toImage(), "detail_line_long_refusal.png");
}

}  // namespace
}  // namespace ondrava::test
