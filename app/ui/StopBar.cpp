/*
 * Builds and places the floating stop bar: a frameless tool window that takes no focus, drawn as a
 * dark rounded rectangle holding an eliding label and the stop button. The panel is made lazily on
 * the first show, which also passes the label from ownedLabel_ to the panel as its child; setText
 * only changes the label. show places the bar on the display's screen by turning a bottom-left
 * frame into Qt coordinates. It then sets desktop hints on the native window, shapes the window
 * when nothing blends transparency, and stacks it at the stop-bar level.
 */
#include "app/ui/StopBar.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QWidget>

#include "agent_core/text/InertText.h"
#include "app/ui/ElidingLabel.h"
#include "app/windowing/BottomLeftFrame.h"
#include "app/windowing/WindowLevel.h"

namespace ondrava {
namespace {

constexpr int barWidth = 430;
constexpr int barHeight = 40;
constexpr qreal cornerRadius = 10;
// Distance between the top of the screen's available area and the bar's top edge.
constexpr qreal gapBelowTop = 8;

QPainterPath roundedOutline() {
    QPainterPath path;
    path.addRoundedRect(QRectF(0, 0, barWidth, barHeight), cornerRadius, cornerRadius);
    return path;
}

// The bar's rounded, nearly opaque dark background.
class StopBarPanel : public QWidget {
public:
    StopBarPanel()
        : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                               Qt::WindowDoesNotAcceptFocus) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Source mode writes the transparent clear and the translucent fill as given, instead of
        // blending them onto earlier pixels.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(rect(), Qt::transparent);
        painter.fillPath(roundedOutline(), QColor::fromRgbF(0.09f, 0.11f, 0.16f, 0.94f));
    }
};

// The bar's one line: nothing in the text may start another or turn the sentence around.
QString withDot(const std::string& text, std::string_view wording) {
    return QStringLiteral("●  ") + QString::fromStdString(InertText::oneLine(text)) +
           QString::fromUtf8(wording.data(), static_cast<qsizetype>(wording.size()));
}

// Counts the wording in QString (UTF-16) units, the same units as the label's text, so the label
// is given the size of the tail it must keep.
qsizetype length(std::string_view wording) {
    return QString::fromUtf8(wording.data(), static_cast<qsizetype>(wording.size())).size();
}

}  // namespace

StopBar::StopBar(ScreenLookup screenFor, std::shared_ptr<DesktopWindowing> desktop)
    : screenFor_(std::move(screenFor)),
      desktop_(std::move(desktop)),
      ownedLabel_(std::make_unique<ElidingLabel>()),
      label_(ownedLabel_.get()) {}

StopBar::~StopBar() = default;

void StopBar::show(const Display& display, const std::string& text, std::string_view wording) {
    if (!panel_) panel_ = make();
    label_->setFullText(withDot(text, wording), length(wording));
    if (QScreen* screen = screenFor_ ? screenFor_(display.id) : nullptr) {
        const QRect visible = screen->availableGeometry();
        // For a 1920×1040 available area, x = 960 − 215 = 745 and the bottom-left y = 1040 − 8 −
        // 40 = 992. fromBottomLeft turns that into a top y of 1040 − 992 − 40 = 8.
        const QRectF bar(visible.width() / 2.0 - barWidth / 2.0, visible.height() - gapBelowTop - barHeight, barWidth,
                         barHeight);
        panel_->setGeometry(fromBottomLeft(bar, visible.height()).translated(visible.topLeft()));
    }
    panel_->winId();  // creates the native window, whose hints must be set before it is shown
    QWindow& window = *panel_->windowHandle();
    // This runs only before the first showing or after a hide, because showOnAllDesktops must be
    // called while the window is still hidden.
    if (!panel_->isVisible()) desktop_->showOnAllDesktops(window);
    desktop_->keepPlaced(window, panel_->geometry());
    // Without compositing, the transparent corners would show as black, so the window is cut to
    // the rounded outline instead.
    if (desktop_->compositing()) {
        desktop_->unshape(window);
    } else {
        desktop_->shapeTo(window, QRegion(roundedOutline().toFillPolygon().toPolygon()));
    }
    orderFront(*panel_, WindowLevel::stopBar);
}

void StopBar::setText(const std::string& text, std::string_view wording) {
    label_->setFullText(withDot(text, wording), length(wording));
}

void StopBar::hide() {
    if (panel_) panel_->hide();
}

void StopBar::stopPressed() {
    if (onStop) onStop();
}

QString StopBar::text() const { return label_->fullText(); }

std::unique_ptr<QWidget> StopBar::make() {
    auto panel = std::make_unique<StopBarPanel>();
    panel->setAttribute(Qt::WA_TranslucentBackground);
    panel->setAttribute(Qt::WA_ShowWithoutActivating);
    panel->setWindowTitle(QStringLiteral("Ondrava"));
    // Never placed yet: the bottom-left corner of the main display, as an unplaced bar would sit.
    const QScreen* main = QGuiApplication::primaryScreen();
    const QRect mainFrame = main ? main->geometry() : QRect();
    panel->setGeometry(fromBottomLeft(QRectF(0, 0, barWidth, barHeight), mainFrame.height()).translated(mainFrame.topLeft()));

    label_->setParent(panel.get());
    // From here the panel owns the label through Qt parenting; releasing it keeps the unique_ptr
    // from deleting it a second time.
    ownedLabel_.release();
    QFont font = label_->font();
    font.setPixelSize(13);
    font.setWeight(QFont::Medium);
    label_->setFont(font);
    QPalette labelPalette = label_->palette();
    labelPalette.setColor(QPalette::WindowText, QColor::fromRgbF(0.53f, 0.94f, 0.67f, 1.0f));
    label_->setPalette(labelPalette);
    // Child frames are given from the bar's bottom-left corner. For example, the button at y 5
    // with height 30 gets a top of 40 − 5 − 30 = 5.
    label_->setGeometry(fromBottomLeft(QRectF(14, 11, 300, 18), barHeight));
    label_->show();

    button_ = new QPushButton(QStringLiteral("Dừng"), panel.get());
    button_->setFocusPolicy(Qt::NoFocus);
    button_->setToolTip(QStringLiteral("Dừng chia sẻ và lấy lại quyền điều khiển"));
    QPalette buttonPalette = button_->palette();
    buttonPalette.setColor(QPalette::ButtonText, QColor(255, 59, 48));
    button_->setPalette(buttonPalette);
    button_->setGeometry(fromBottomLeft(QRectF(330, 5, 88, 30), barHeight));
    // The panel is the connection's context, so the connection is removed together with the panel.
    QObject::connect(button_, &QPushButton::clicked, panel.get(), [this] { stopPressed(); });
    return panel;
}

}  // namespace ondrava
