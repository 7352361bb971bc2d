#include "app/ui/PromptPanel.h"

#include <algorithm>
#include <functional>

#include <QDialog>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>

#include "agent_core/text/InertText.h"
#include "agent_core/text/Unicode.h"
#include "app/windowing/BottomLeftFrame.h"
#include "app/windowing/WindowLevel.h"

namespace ondrava {
namespace {

constexpr int panelWidth = 420;
constexpr int panelHeight = 170;
constexpr int buttonRowRight = 400;
constexpr int buttonGap = 8;
constexpr int buttonMinWidth = 90;
constexpr int buttonExtraWidth = 16;
constexpr int buttonTitlePadding = 24;  // the bezel's own padding around a fitted title

// Closing the panel and pressing Escape both end up here, as a dismissal.
class PromptDialog : public QDialog {
public:
    std::function<void()> onDismiss;

    void reject() override {
        if (onDismiss) onDismiss();
    }

protected:
    // An edge of its own: where no window manager frames the panel, it would otherwise blend into the main
    // window behind it, which has the same colour.
    void paintEvent(QPaintEvent* event) override {
        QDialog::paintEvent(event);
        QPainter painter(this);
        painter.setPen(QPen(edgeColour, 1));
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }

private:
    static inline const QColor edgeColour{0x8e, 0x8e, 0x93};
};

std::vector<std::shared_ptr<PromptPanel>>& liveList() {
    // Never destroyed: panels still open at exit must not be torn down after the application object.
    static auto* list = new std::vector<std::shared_ptr<PromptPanel>>();
    return *list;
}

// "&" marks a keyboard mnemonic on a button; the label from the server must show as written.
QString plainButtonTitle(const std::string& label) {
    return QString::fromStdString(label).replace(QLatin1Char('&'), QLatin1String("&&"));
}

constexpr int questionWidth = 380;
constexpr int questionHeight = 80;
// No more of a question is ever laid out: more could never show in the question's area.
constexpr qsizetype questionMaxFitted = 4000;

bool fitsQuestionArea(QLabel& question, const QString& text) {
    question.setText(text);
    return question.heightForWidth(questionWidth) <= questionHeight;
}

// A question too long for its area keeps its start and its end: the end is where a sentence of ours
// follows a name from outside ("… muốn xem lại màn hình máy này."), so no name can push it out of sight.
// The end kept is at most a line wide; before it goes as much of the start as fits, then an ellipsis.
QString fittedQuestion(QLabel& question, const QString& text) {
    if (text.size() <= questionMaxFitted && fitsQuestionArea(question, text)) return text;
    const QFontMetrics metrics = question.fontMetrics();
    const QString ellipsis(QChar(0x2026));
    const int tailRoom = questionWidth - metrics.horizontalAdvance(ellipsis);
    qsizetype tailStart = text.size();
    while (tailStart > 0 && text.size() - tailStart < questionMaxFitted && text.at(tailStart - 1) != QLatin1Char('\n')) {
        qsizetype next = tailStart - 1;
        if (next > 0 && text.at(next).isLowSurrogate() && text.at(next - 1).isHighSurrogate()) --next;
        if (metrics.horizontalAdvance(text.mid(next, text.size() - next)) > tailRoom) break;
        tailStart = next;
    }
    const QString tail = text.mid(tailStart);
    // The longest start that still fits in front of the ellipsis and the end; none at all is the least.
    qsizetype low = 0;
    qsizetype high = std::min(tailStart, questionMaxFitted);
    while (low < high) {
        const qsizetype mid = low + (high - low + 1) / 2;
        if (fitsQuestionArea(question, text.left(mid) + ellipsis + tail)) {
            low = mid;
        } else {
            high = mid - 1;
        }
    }
    if (low > 0 && text.at(low - 1).isHighSurrogate()) --low;
    return text.left(low) + ellipsis + tail;
}

// Title and option labels are one line each; the question may run over lines. None of them may reorder
// the text around it.
std::vector<PromptOption> inertOptions(std::vector<PromptOption> options) {
    for (PromptOption& option : options) option.label = InertText::oneLine(option.label);
    return options;
}

}  // namespace

const std::vector<std::shared_ptr<PromptPanel>>& PromptPanel::live() { return liveList(); }

std::weak_ptr<PromptPanel> PromptPanel::ask(MainQueue& queue, const std::string& title, const std::string& text,
                                            std::vector<PromptOption> options, Duration timeout, Done done) {
    if (options.size() > maxOptions) options.resize(maxOptions);
    for (PromptOption& option : options) option.label = Unicode::cutWithin(option.label, maxOptionBytes);
    const std::shared_ptr<PromptPanel> panel(new PromptPanel(title, text, std::move(options), std::move(done)));
    const std::weak_ptr<PromptPanel> weak = panel;

    for (std::size_t tag = 0; tag < panel->buttons_.size(); ++tag) {
        QObject::connect(panel->buttons_[tag], &QPushButton::clicked, [weak, tag] {
            if (auto p = weak.lock()) p->pressed(static_cast<int>(tag));
        });
    }
    static_cast<PromptDialog&>(*panel->panel_).onDismiss = [weak] {
        if (auto p = weak.lock()) p->finish(std::nullopt);
    };
    liveList().push_back(panel);

    QDialog& window = *panel->panel_;
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        window.move(screen->availableGeometry().center() - QPoint(panelWidth / 2, panelHeight / 2));
    }
    orderFront(window, WindowLevel::floating);
    window.activateWindow();

    panel->timeout_ = queue.after(std::max(timeout, Duration::zero()), [weak] {
        if (auto p = weak.lock()) p->finish(std::nullopt);
    });
    panel->arming_ = queue.after(inputGuard, [weak] {
        if (auto p = weak.lock()) p->arm();
    });
    return weak;
}

PromptPanel::PromptPanel(const std::string& title, const std::string& text, std::vector<PromptOption> options,
                         Done done)
    : panel_(std::make_unique<PromptDialog>()), done_(std::move(done)), options_(inertOptions(std::move(options))) {
    QDialog& window = *panel_;
    // A small utility panel: a window manager gives it a title and a close button, never minimise or maximise.
    window.setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::WindowStaysOnTopHint);
    window.setFixedSize(panelWidth, panelHeight);
    window.setWindowTitle(QString::fromStdString(InertText::oneLine(title)));

    auto* question = new QLabel(&window);
    question->setTextFormat(Qt::PlainText);
    question->setWordWrap(true);
    question->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    question->setTextInteractionFlags(Qt::NoTextInteraction);
    QFont questionFont = question->font();
    questionFont.setPixelSize(14);
    question->setFont(questionFont);
    question->setGeometry(fromBottomLeft(QRectF(20, 64, questionWidth, questionHeight), panelHeight));
    question->setText(fittedQuestion(*question, QString::fromStdString(InertText::body(text))));

    buttons_.resize(options_.size());
    int right = buttonRowRight;
    for (std::size_t i = options_.size(); i-- > 0;) {
        auto* button = new QPushButton(plainButtonTitle(options_[i].label), &window);
        button->setAutoDefault(false);
        const int fitted = button->fontMetrics().horizontalAdvance(QString::fromStdString(options_[i].label)) +
                           buttonTitlePadding;
        const int width = std::max(fitted + buttonExtraWidth, buttonMinWidth);
        button->setGeometry(fromBottomLeft(QRectF(right - width, 16, width, 32), panelHeight));
        if (i == 0) button->setDefault(true);
        // A disabled button takes no press, not even one let go after it is enabled, and the dialog's
        // Return skips a disabled default button.
        button->setEnabled(false);
        buttons_[i] = button;
        right = right - width - buttonGap;
    }
}

PromptPanel::~PromptPanel() {
    // The panel may be going away inside one of its own button signals; Qt deletes it once that returns.
    panel_->hide();
    panel_.release()->deleteLater();
}

void PromptPanel::arm() {
    armed_ = true;
    for (QPushButton* button : buttons_) button->setEnabled(true);
}

void PromptPanel::pressed(int tag) {
    if (!armed_ || tag < 0 || static_cast<std::size_t>(tag) >= options_.size()) return;
    finish(options_[static_cast<std::size_t>(tag)].id);
}

void PromptPanel::finish(std::optional<std::string> answer) {
    if (answered_) return;
    answered_ = true;
    timeout_.cancel();
    arming_.cancel();
    panel_->hide();
    if (done_) done_(std::move(answer));
    auto& list = liveList();
    const auto it = std::find_if(list.begin(), list.end(), [this](const auto& p) { return p.get() == this; });
    if (it == list.end()) return;
    const std::shared_ptr<PromptPanel> self = std::move(*it);
    list.erase(it);
    // self may be the last owner: nothing below may touch members.
}

}  // namespace ondrava
