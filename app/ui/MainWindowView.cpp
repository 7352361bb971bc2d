/*
 * Builds the main window's widgets inside a single content widget of fixed size 480×620, held in a
 * zero-margin vertical layout. Each control sits at an absolute frame written from the content's
 * bottom-left corner with y going up, and place converts it against contentHeight. Fonts are set
 * by pixel size, and text colours are set in both the active and inactive palette groups. Two
 * static helpers format a permission row and cap detail text. closeEvent runs onClose, if one is
 * set, before it accepts the close.
 */
#include "app/ui/MainWindowView.h"

#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/ui/CodeField.h"
#include "app/ui/ElidingLabel.h"
#include "app/ui/ElidingParagraph.h"
#include "app/ui/LogView.h"
#include "app/windowing/BottomLeftFrame.h"

namespace ondrava {
namespace {

// The desktop's named colours as the customer's platform draws them in its light appearance.
const QColor secondaryLabel(0x6e, 0x6e, 0x73);
const QColor systemBlue(0x00, 0x7a, 0xff);
const QColor systemGreen(0x28, 0xcd, 0x41);
const QColor systemOrange(0xff, 0x95, 0x00);
const QColor systemRed(0xff, 0x3b, 0x30);

// The longest detail text in UTF-16 units; boundedDetail cuts anything longer and appends an
// ellipsis.
constexpr int detailLimit = 400;

QFont systemFont(int pixelSize, QFont::Weight weight = QFont::Normal) {
    QFont font;
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

// Frames are given from the content's bottom-left corner, y up.
void place(QWidget& widget, qreal x, qreal y, qreal width, qreal height) {
    // fromBottomLeft flips the frame against the content's height, so a larger y places the widget
    // higher in the window.
    widget.setGeometry(fromBottomLeft(QRectF(x, y, width, height), MainWindowView::contentHeight));
}

// Setting both the active and the inactive group keeps the colour the same when the window loses
// focus.
void setTextColour(QWidget& widget, const QColor& colour) {
    QPalette palette = widget.palette();
    palette.setColor(QPalette::Active, QPalette::WindowText, colour);
    palette.setColor(QPalette::Inactive, QPalette::WindowText, colour);
    widget.setPalette(palette);
}

QLabel* label(QWidget* parent, const QString& text, const QFont& font, bool wraps) {
    auto* made = new QLabel(parent);
    // Plain text, so markup-like text passed in later is shown as written rather than rendered.
    made->setTextFormat(Qt::PlainText);
    made->setText(text);
    made->setFont(font);
    made->setWordWrap(wraps);
    made->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return made;
}

QPushButton* button(QWidget* parent, const QString& title, int pixelSize = 13) {
    auto* made = new QPushButton(title, parent);
    made->setFont(systemFont(pixelSize));
    made->setAutoDefault(false);
    return made;
}

}  // namespace

MainWindowView::MainWindowView()
    : content(new QWidget(this)),
      statusTitle(new ElidingLabel(content)),
      statusDetail(new ElidingParagraph(content)),
      codeField(new CodeField(content)),
      connectButton(button(content, QStringLiteral("Kết nối"))),
      getCodeButton(button(content, QStringLiteral("Lấy mã hỗ trợ"))),
      myCode(label(content, {}, systemFont(24, QFont::Bold), false)),
      consent(label(content,
                    QStringLiteral("Kết nối (hoặc đọc mã cho nhân viên) là anh/chị cho nhân viên XEM và ĐIỀU KHIỂN "
                                   "máy này. Ngắt được bất cứ lúc nào bằng nút Dừng ở đầu màn hình. Ngân hàng, công "
                                   "an, Quellin không bao giờ gọi điện xin mã."),
                    systemFont(12), true)),
      permissionsHeading(label(content, {}, systemFont(13, QFont::DemiBold), false)),
      screenPerm(label(content, {}, systemFont(12), false)),
      axPerm(label(content, {}, systemFont(12), false)),
      screenPermButton(button(content, QStringLiteral("Mở cài đặt"), 11)),
      axPermButton(button(content, QStringLiteral("Mở cài đặt"), 11)),
      logView(new LogView(content)),
      endButton(button(content, QStringLiteral("Kết thúc phiên"))),
      copyLogButton(button(content, QStringLiteral("Chép nhật ký"))) {
    setWindowTitle(QStringLiteral("Ondrava — Quellin"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint);
    // The content never resizes, which keeps every absolute frame below valid.
    content->setFixedSize(contentWidth, contentHeight);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The window takes its size from the content, plus the menu bar's height once setMenuBar adds
    // one.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(content);

    statusTitle->setFont(systemFont(18, QFont::DemiBold));
    statusTitle->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    statusDetail->setFont(systemFont(12));
    setTextColour(*statusDetail, secondaryLabel);

    auto* codeHeading = label(content, QStringLiteral("Nhập mã nhân viên gửi"), systemFont(13, QFont::DemiBold), false);
    codeField->setPlaceholderText(QStringLiteral("6 số"));
    codeField->setFont(systemFont(22, QFont::Medium));
    codeField->setAlignment(Qt::AlignCenter);
    // Generous for any code with separators, and a bound on what a paste can bring in.
    codeField->setMaxLength(64);

    myCode->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setTextColour(*myCode, systemBlue);

    QPalette endPalette = endButton->palette();
    endPalette.setColor(QPalette::Active, QPalette::ButtonText, systemRed);
    endPalette.setColor(QPalette::Inactive, QPalette::ButtonText, systemRed);
    endButton->setPalette(endPalette);
    // The button starts disabled; MainWindow enables it, for example once a support code is shown.
    endButton->setEnabled(false);

    place(*statusTitle, 20, 578, 440, 24);
    place(*statusDetail, 20, 542, 440, 32);
    place(*codeHeading, 20, 510, 440, 18);
    place(*codeField, 20, 464, 250, 36);
    place(*connectButton, 280, 466, 180, 32);
    place(*getCodeButton, 20, 422, 160, 30);
    place(*myCode, 190, 422, 270, 30);
    place(*consent, 20, 350, 440, 62);
    place(*permissionsHeading, 20, 322, 440, 18);
    // The two permission rows: a label, and its button 4 lower.
    const std::pair<QLabel*, QPushButton*> rows[] = {{screenPerm, screenPermButton}, {axPerm, axPermButton}};
    // The first row is the screen permission at y 296 with its button at 292. The second is the
    // accessibility row at 266 with its button at 262.
    qreal rowY = 296;
    for (const auto& [line, rowButton] : rows) {
        place(*line, 20, rowY, 320, 18);
        place(*rowButton, 350, rowY - 4, 110, 26);
        rowY -= 30;
    }
    place(*logView, 20, 58, 440, 192);
    place(*copyLogButton, 20, 16, 140, 30);
    place(*endButton, 320, 16, 140, 30);
}

// Adding the bar through the layout places it above the content instead of over it.
void MainWindowView::setMenuBar(QMenuBar* bar) { layout()->setMenuBar(bar); }

void MainWindowView::showPermission(QLabel& line, QPushButton& rowButton, bool granted, const QString& what) {
    // For example, a granted permission reads "✓  " followed by what, in green; a missing one
    // reads "✗  " followed by what, in orange.
    line.setText((granted ? QStringLiteral("✓") : QStringLiteral("✗")) + QStringLiteral("  ") + what);
    setTextColour(line, granted ? systemGreen : systemOrange);
    rowButton.setVisible(!granted);
}

// For example, a 401-unit text is cut to 400 units. If unit 400 is the high half of a surrogate
// pair, the cut moves to 399, so no character is split before the ellipsis.
QString MainWindowView::boundedDetail(const QString& text) {
    if (text.size() <= detailLimit) return text;
    qsizetype cut = detailLimit;
    if (text.at(cut - 1).isHighSurrogate()) --cut;
    return text.left(cut) + QStringLiteral("…");
}

void MainWindowView::closeEvent(QCloseEvent* event) {
    if (onClose) onClose();
    // Accepting lets the window close and hide once onClose has run.
    event->accept();
}

}  // namespace ondrava
