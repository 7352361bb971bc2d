/*
 * Tests PromptPanel, which shows a question with up to four option buttons and reports one answer
 * to the done callback: the chosen option's id, or nullopt on timeout, closing or Escape. Each
 * open panel sits in PromptPanel::live() until it answers. Timers run on a ManualQueue, so
 * deadlines and the input guard can be hit to the millisecond; during the guard, a span after
 * opening, presses are ignored. Outside texts are checked to stay plain and bounded, and
 * PromptPanelAsker is checked as an adapter that also returns a withdraw call.
 */
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QDialog>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QLabel>
#include <QPushButton>
#include <QCoreApplication>

#include <gtest/gtest.h>

#include "app/ui/PromptPanel.h"
#include "app/ui/PromptPanelAsker.h"
#include "fakes/ManualQueue.h"
#include "support/Artifacts.h"
#include "ui/OffscreenApplication.h"

namespace ondrava {
namespace {

using namespace std::chrono_literals;

// Labels differ from ids, so the tests can tell that the id, not the label, is the answer.
std::vector<PromptOption> optionsNamed(std::initializer_list<const char*> ids) {
    std::vector<PromptOption> options;
    for (const char* id : ids) options.push_back({id, std::string("Nhãn ") + id});
    return options;
}

class PromptPanelTest : public testing::Test {
protected:
    PromptPanelTest() { test::offscreenApplication(); }
    ~PromptPanelTest() override {
        // Answer whatever a failed test left open, so the next test starts with an empty list.
        while (!PromptPanel::live().empty()) PromptPanel::live().front()->panel().close();
    }

    // Asks and returns the new panel; answers are appended to answers.
    std::shared_ptr<PromptPanel> ask(std::vector<PromptOption> options, Duration timeout = 60s,
                                     const std::string& text = "Cho phép xem màn hình?") {
        // The slot is reached by index, not by reference, because later asks grow answers and may
        // move its elements.
        const std::size_t index = answers.size();
        answers.emplace_back();
        PromptPanel::ask(queue, "Nhân viên hỗ trợ hỏi", text, std::move(options), timeout,
                         [this, index](std::optional<std::string> answer) { answers[index].push_back(answer); });
        // The new panel is expected at the back of live().
        return PromptPanel::live().back();
    }

    ManualQueue queue;
    // One inner vector per question, so a second call of done shows up as a second entry.
    std::vector<std::vector<std::optional<std::string>>> answers;  // per question, every call of done
};

TEST_F(PromptPanelTest, ButtonAnswersOnceWithItsIdAndLaterEventsDoNothing) {
    const auto panel = ask(optionsNamed({"yes", "no"}), 5s);
    EXPECT_TRUE(panel->panel().isVisible());
    // Presses before the guard are ignored, so the guard is passed first.
    queue.advance(PromptPanel::inputGuard);
    panel->buttons()[1]->click();
    // Only the first press counts; the second click, the close and the timeout that follow add
    // nothing.
    panel->buttons()[0]->click();
    panel->panel().close();
    queue.advance(10s);
    EXPECT_EQ(answers[0], (std::vector<std::optional<std::string>>{"no"}));
    EXPECT_FALSE(panel->panel().isVisible());
    EXPECT_TRUE(PromptPanel::live().empty());
}

TEST_F(PromptPanelTest, TimeOutAnswersAbsentAtItsDeadline) {
    ask(optionsNamed({"yes"}), 5s);
    // One millisecond short of the 5s deadline nothing is answered; the deadline itself answers
    // nullopt.
    queue.advance(4999ms);
    EXPECT_TRUE(answers[0].empty());
    queue.advance(1ms);
    EXPECT_EQ(answers[0], (std::vector<std::optional<std::string>>{std::nullopt}));
    EXPECT_TRUE(PromptPanel::live().empty());
}

TEST_F(PromptPanelTest, ZeroOrNegativeTimeOutAnswersOnTheNextTurn) {
    for (Duration timeout : {Duration::zero(), Duration(-3s)}) {
        answers.clear();
        // A zero or negative timeout is not answered inside ask, so done never runs while the
        // caller is still in the call; the answer comes on the next queue turn.
        ask(optionsNamed({"yes"}), timeout);
        EXPECT_TRUE(answers[0].empty()) << "never inside ask";
        queue.advance(0ms);
        EXPECT_EQ(answers[0], (std::vector<std::optional<std::string>>{std::nullopt}));
    }
}

TEST_F(PromptPanelTest, ClosingAnswersAbsentAndLeavesLive) {
    const auto panel = ask(optionsNamed({"yes", "no"}));
    panel->panel().close();
    EXPECT_EQ(answers[0], (std::vector<std::optional<std::string>>{std::nullopt}));
    EXPECT_TRUE(PromptPanel::live().empty());
    // Closing cancels the pending timeout, so no timer is left on the queue.
    EXPECT_EQ(queue.activeTimers(), 0u);
}

TEST_F(PromptPanelTest, TagsOutsideTheOptionsAreIgnored) {
    const auto panel = ask(optionsNamed({"a", "b"}));
    queue.advance(PromptPanel::inputGuard);
    // With two options the valid tags are 0 and 1; -1, 2, 4 and 1000 fall outside and answer
    // nothing.
    for (int tag : {-1, 2, 4, 1000}) panel->pressed(tag);
    EXPECT_TRUE(answers[0].empty());
    panel->pressed(1);
    EXPECT_EQ(answers[0], (std::vector<std::optional<std::string>>{"b"}));
}

TEST_F(PromptPanelTest, ShowsOnlyTheFirstFourOptions) {
    // Five and six options both give four buttons, and options() holds only those four.
    for (auto ids : {optionsNamed({"1", "2", "3", "4", "5"}), optionsNamed({"1", "2", "3", "4", "5", "6"})}) {
        const auto panel = ask(ids);
        queue.advance(PromptPanel::inputGuard);
        ASSERT_EQ(panel->buttons().size(), 4u);
        EXPECT_EQ(panel->panel().findChildren<QPushButton*>().size(), 4u);
        EXPECT_EQ(panel->options(), optionsNamed({"1", "2", "3", "4"}));
        // Tag 4 would be the fifth option, which is gone, so the panel stays live.
        panel->pressed(4);
        EXPECT_EQ(PromptPanel::live().size(), 1u) << "the fifth option cannot answer";
        panel->buttons()[3]->click();
        EXPECT_EQ(answers.back(), (std::vector<std::optional<std::string>>{"4"}));
    }
}

TEST_F(PromptPanelTest, NoOptionsMeansNoButtons) {
    const auto panel = ask({}, 2s);
    EXPECT_TRUE(panel->panel().findChildren<QPushButton*>().empty());
    // Return with no button to press does nothing; only the timeout answers.
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(&panel->panel(), &enter);
    EXPECT_TRUE(answers[0].empty());
    queue.advance(2s);
    EXPECT_EQ(answers[0], (std::vector<std::optional<std::string>>{std::nullopt}));
}

TEST_F(PromptPanelTest, ReturnPressesTheFirstOptionEscapeDismisses) {
    auto panel = ask(optionsNamed({"first", "second"}));
    queue.advance(PromptPanel::inputGuard);
    // Return presses the first option even while another button has the focus.
    panel->buttons()[1]->setFocus();
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(&panel->panel(), &enter);
    EXPECT_EQ(answers[0], (std::vector<std::optional<std::string>>{"first"}));

    panel = ask(optionsNamed({"first"}));
    // Escape is sent before the guard has passed and still dismisses with nullopt.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(&panel->panel(), &escape);
    EXPECT_EQ(answers[1], (std::vector<std::optional<std::string>>{std::nullopt}));
}

TEST_F(PromptPanelTest, PressesAndReturnInTheFirstMomentAnswerNothing) {
    struct Case {
        const char* what;
        std::function<void(PromptPanel&)> act;
        std::optional<std::string> answer;  // once the guard has passed
    };
    const auto returnKey = [](PromptPanel& p) {
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QCoreApplication::sendEvent(&p.panel(), &enter);
    };
    // Each action is tried at once, again one millisecond before the guard ends and once more when
    // it has ended; only the last try may answer.
    const Case cases[] = {
        {"a click on a button", [](PromptPanel& p) { p.buttons()[1]->click(); }, "no"},
        {"a mouse press and release on a button",
         [](PromptPanel& p) {
             // Press and release are sent straight to the button, as a real click arrives, instead
             // of going through click().
             QWidget& b = *p.buttons()[0];
             const QPointF at = QRectF(b.rect()).center();
             QMouseEvent press(QEvent::MouseButtonPress, at, b.mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                               Qt::NoModifier);
             QMouseEvent release(QEvent::MouseButtonRelease, at, b.mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                                 Qt::NoModifier);
             QCoreApplication::sendEvent(&b, &press);
             QCoreApplication::sendEvent(&b, &release);
         },
         "yes"},
        {"Return", returnKey, "yes"},
        {"the button's action", [](PromptPanel& p) { p.pressed(0); }, "yes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t index = answers.size();
        const auto panel = ask(optionsNamed({"yes", "no"}));
        c.act(*panel);
        queue.advance(PromptPanel::inputGuard - 1ms);
        c.act(*panel);
        EXPECT_TRUE(answers[index].empty());
        EXPECT_TRUE(panel->panel().isVisible());
        queue.advance(1ms);
        c.act(*panel);
        EXPECT_EQ(answers[index], (std::vector<std::optional<std::string>>{c.answer}));
    }
    // Closing is no answer the customer can be tricked into: it declines, guard or not.
    const auto panel = ask(optionsNamed({"yes", "no"}));
    panel->panel().close();
    EXPECT_EQ(answers.back(), (std::vector<std::optional<std::string>>{std::nullopt}));
}

TEST_F(PromptPanelTest, TwoPromptsAreIndependent) {
    const auto first = ask(optionsNamed({"a"}));
    const auto second = ask(optionsNamed({"b"}));
    EXPECT_EQ(PromptPanel::live().size(), 2u);
    queue.advance(PromptPanel::inputGuard);
    // Answering the second panel removes only that panel; the first stays shown and unanswered.
    second->pressed(0);
    ASSERT_EQ(PromptPanel::live().size(), 1u);
    EXPECT_EQ(PromptPanel::live().front(), first);
    EXPECT_TRUE(first->panel().isVisible());
    EXPECT_TRUE(answers[0].empty());
}

TEST_F(PromptPanelTest, PanelIsFreedOnceAnsweredAndItsTimeOutDoesNothing) {
    // The returned pointer is a temporary, so weak tracks only the references the code under test
    // keeps.
    std::weak_ptr<PromptPanel> weak = ask(optionsNamed({"a"}), 1s);
    queue.advance(PromptPanel::inputGuard);
    PromptPanel::live().front()->pressed(0);
    // Once answered the panel is freed, and its 1s timeout must not call done a second time.
    EXPECT_TRUE(weak.expired());
    queue.advance(2s);
    EXPECT_EQ(answers[0].size(), 1u);
}

TEST_F(PromptPanelTest, LayoutRightAlignsTheRowWithTheFirstOptionLeftmostAndDefault) {
    const auto panel = ask({{"ok", "OK"}, {"long", "Một nhãn khá dài cho nút này"}, {"x", "Không"}});
    const auto& buttons = panel->buttons();
    // Worked layout: a 420×170 panel whose last button ends at x = 400, a 20-pixel right margin;
    // buttons sit at y = 170 − 16 − 32 = 122, are 32 tall, at least 90 wide and 8 apart.
    EXPECT_EQ(panel->panel().size(), QSize(420, 170));
    EXPECT_EQ(buttons[2]->geometry().right() + 1, 400);
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        EXPECT_EQ(buttons[i]->geometry().top(), 170 - 16 - 32);
        EXPECT_EQ(buttons[i]->height(), 32);
        EXPECT_GE(buttons[i]->width(), 90);
        if (i > 0) {
            EXPECT_EQ(buttons[i]->geometry().left() - buttons[i - 1]->geometry().right() - 1, 8);
        }
    }
    EXPECT_EQ(buttons[0]->width(), 90) << "a short label still gets a 90-wide button";
    EXPECT_GT(buttons[1]->width(), 150);
    // The first option is leftmost and is the default button, matching what Return presses.
    EXPECT_TRUE(buttons[0]->isDefault());
    EXPECT_FALSE(buttons[1]->isDefault());
    const auto labels = panel->panel().findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 1);
    // The question label is 380×80 at (20, 170 − 64 − 80 = 26), above the button row.
    EXPECT_EQ(labels[0]->geometry(), QRect(20, 170 - 64 - 80, 380, 80));
}

TEST_F(PromptPanelTest, TextsFromOutsideStayPlain) {
    const auto panel = ask({{"a", "<b>R&D</b>"}}, 60s, "<h1>Xin chào</h1> & <a href='x'>link</a>");
    EXPECT_EQ(panel->panel().windowTitle(), QStringLiteral("Nhân viên hỗ trợ hỏi"));
    const auto labels = panel->panel().findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels[0]->textFormat(), Qt::PlainText);
    EXPECT_EQ(labels[0]->text(), QStringLiteral("<h1>Xin chào</h1> & <a href='x'>link</a>"));
    // The '&' is doubled so that the button shows it literally and marks no shortcut key.
    EXPECT_EQ(panel->buttons()[0]->text(), QStringLiteral("<b>R&&D</b>")) << "shown as <b>R&D</b>, no mnemonic";
}

// The question may run over lines but keeps its order; a title or an option stays one line. Ids are
// answers for the server and come back as they were sent.
TEST_F(PromptPanelTest, OutsideTextCannotRewriteTheQuestion) {
    const struct {
        std::string text;
        std::string label;
        QString shownText;
        QString shownLabel;
    } cases[] = {
        {"Lan\u202E muốn xem lại màn hình máy này.", "Cho\u202E xem", QStringLiteral("Lan muốn xem lại màn hình máy này."),
         QStringLiteral("Cho xem")},
        {"Dòng một\r\nDòng hai\u2028Dòng ba\x07\x1b", "Đồng ý\nĐã dừng", QStringLiteral("Dòng một\nDòng hai\nDòng ba"),
         QStringLiteral("Đồng ý Đã dừng")},
        {"\u2066\u200Fa\tb\u2069\u061C\u200E", "\u202Bx\u202C\ty", QStringLiteral("a b"), QStringLiteral("x y")},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The id carries a newline and U+202E, and it must come back unchanged when the button is
        // clicked.
        const auto panel = ask({{"id\n\u202E", c.label}}, 60s, c.text);
        // A second panel with no options, asked only to check how its title is cleaned: the
        // newline becomes a space and U+202E is dropped.
        PromptPanel::ask(queue, "Xem lại\nmàn hình\u202E", c.text, {}, 60s, [](std::optional<std::string>) {});
        queue.advance(PromptPanel::inputGuard);
        const auto labels = panel->panel().findChildren<QLabel*>();
        ASSERT_EQ(labels.size(), 1);
        // In the question, \r\n and U+2028 each become one newline, BEL and ESC disappear, bidi
        // controls are dropped and a tab becomes a space.
        EXPECT_EQ(labels[0]->text(), c.shownText);
        EXPECT_EQ(panel->buttons()[0]->text(), c.shownLabel);
        EXPECT_EQ(PromptPanel::live().back()->panel().windowTitle(), QStringLiteral("Xem lại màn hình"));
        if (index == 0) {
            EXPECT_TRUE(test::saveArtifact(panel->panel().grab().toImage(), "prompt_panel_inert_text.png"));
        }
        panel->buttons()[0]->click();
        EXPECT_EQ(answers[static_cast<std::size_t>(index)], (std::vector<std::optional<std::string>>{"id\n\u202E"}));
        // Closing the option-less panel leaves live() empty for the next case.
        PromptPanel::live().back()->panel().close();
        ++index;
    }
}

// However long the name in front of it, the sentence that ends a question stays in sight: the question
// keeps its start and its end and cuts between them.
TEST_F(PromptPanelTest, ALongQuestionKeepsItsEndInSight) {
    const std::string wording = " muốn xem lại màn hình máy này.";
    std::string wide;
    std::string words;
    std::string lines;
    // Four shapes of long text: wide words, many short words, a single 4 MiB run with no break,
    // and 30 separate lines.
    for (int i = 0; i < 12; ++i) wide += "WWWWWWWWWW ";
    for (int i = 0; i < 80; ++i) words += "Lan ";
    for (int i = 0; i < 30; ++i) lines += "Dòng " + std::to_string(i) + "\n";
    const struct {
        std::string text;
        std::string end;
    } cases[] = {
        {wide + wording, wording},
        {words + wording, wording},
        {std::string(4 * 1024 * 1024, 'x') + wording, wording},
        {lines + "Câu cuối.", "Câu cuối."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        const auto panel = ask({{"yes", "Cho xem lại"}}, 60s, c.text);
        QLabel* question = panel->panel().findChildren<QLabel*>().front();
        const QString shown = question->text();
        EXPECT_TRUE(shown.endsWith(QString::fromStdString(c.end))) << shown.right(80).toStdString();
        // The cut is marked with U+2026 between the kept start and the kept end.
        EXPECT_TRUE(shown.contains(QChar(0x2026)));
        // Everything before the ellipsis must be the text's own start.
        EXPECT_TRUE(QString::fromStdString(c.text).startsWith(shown.left(shown.indexOf(QChar(0x2026)))));
        // The label needs no more height than it has at its width, so no line of the cut text is
        // hidden.
        EXPECT_LE(question->heightForWidth(question->width()), question->height()) << shown.toStdString();
        if (&c == &cases[0]) {
            EXPECT_TRUE(test::saveArtifact(panel->panel().grab().toImage(), "prompt_panel_long_name.png"));
        }
        panel->panel().close();
    }
}

// Megabytes of option title are cut before any layout, and the answer is still the option's id.
TEST_F(PromptPanelTest, HugeOptionTitlesAreCutBeforeLayout) {
    const std::string huge(1'000'000, 'x');
    std::string marks = "a";  // one character under a million combining marks
    // U+0301 takes two bytes in UTF-8, so this run is 1 + 500000 bytes.
    for (int i = 0; i < 250'000; ++i) marks += "\u0301";
    const auto panel = ask({{"one", huge}, {"two", marks}, {"three", "Không"}});
    for (int i = 0; i < 2; ++i) {
        // At most maxOptionBytes plus the three UTF-8 bytes of the ellipsis.
        EXPECT_LE(panel->buttons()[i]->text().toUtf8().size(), static_cast<qsizetype>(PromptPanel::maxOptionBytes + 3));
        EXPECT_TRUE(panel->buttons()[i]->text().endsWith(QChar(0x2026)));
    }
    EXPECT_EQ(panel->buttons()[2]->text(), QStringLiteral("Không"));
    queue.advance(PromptPanel::inputGuard);
    panel->buttons()[0]->click();
    // The answer is the id, whatever was cut from the label.
    EXPECT_EQ(answers[0], (std::vector<std::optional<std::string>>{"one"}));
}

TEST_F(PromptPanelTest, AskerAdapterPassesEverythingThrough) {
    auto queuePtr = std::make_shared<ManualQueue>();
    PromptPanelAsker asker(queuePtr);
    // An optional of an optional tells "done never ran" apart from "done ran with nullopt".
    std::optional<std::optional<std::string>> got;
    asker.ask("t", "q", optionsNamed({"1", "2", "3", "4", "5"}), 3s, [&](std::optional<std::string> a) { got = a; });
    ASSERT_EQ(PromptPanel::live().size(), 1u);
    // The adapter keeps the four-option limit, and the 3s timeout passes through to the panel.
    EXPECT_EQ(PromptPanel::live().front()->buttons().size(), 4u);
    queuePtr->advance(3s);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, std::nullopt);
}

TEST_F(PromptPanelTest, AWithdrawnQuestionLeavesTheScreenAndAnswersAbsentOnce) {
    auto queuePtr = std::make_shared<ManualQueue>();
    PromptPanelAsker asker(queuePtr);
    std::vector<std::optional<std::string>> got;
    const auto withdraw = asker.ask("t", "q", optionsNamed({"yes", "no"}), 60s, [&](std::optional<std::string> a) {
        got.push_back(a);
    });
    ASSERT_EQ(PromptPanel::live().size(), 1u);
    QDialog& shown = PromptPanel::live().front()->panel();
    EXPECT_TRUE(shown.isVisible());
    // Withdrawing closes the panel and answers nullopt; a second withdraw and the later timeout
    // add nothing.
    withdraw();
    EXPECT_TRUE(PromptPanel::live().empty());
    withdraw();
    queuePtr->advance(60s);
    EXPECT_EQ(got, (std::vector<std::optional<std::string>>{std::nullopt}));

    // Once answered, withdrawing changes nothing.
    got.clear();
    const auto late = asker.ask("t", "q", optionsNamed({"yes"}), 60s, [&](std::optional<std::string> a) { got.push_back(a); });
    queuePtr->advance(PromptPanel::inputGuard);
    PromptPanel::live().front()->buttons()[0]->click();
    // After a real answer, withdrawing neither closes anything nor calls done again.
    late();
    EXPECT_EQ(got, (std::vector<std::optional<std::string>>{"yes"}));
}

}  // namespace
}  // namespace ondrava
