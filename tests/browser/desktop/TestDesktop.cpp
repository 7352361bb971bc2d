#include "TestDesktop.h"

#include <iostream>
#include <string>

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

#include <unistd.h>

namespace ondrava::test {
namespace {

// The four quadrants of the colour window, top-left, top-right, bottom-left and bottom-right.
const char* const quadrantColours[] = {"#e02020", "#20b040", "#2040d0", "#e0c020"};
const char* const typingBackground = "#208080";
// A patch on the typing window that "flash" turns from one colour to the other and back.
const char* const patchColours[] = {"#e0c020", "#f0f0f0"};

QJsonArray rectJson(const QRect& r) { return {r.x(), r.y(), r.width(), r.height()}; }

// A label of this font as a window would draw it, text at the left and centred up and down.
QImage drawnLabel(const QString& text, const QFont& font, QSize size) {
    QLabel label;
    label.setFont(font);
    label.setText(text);
    label.setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label.resize(size);
    return label.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// How far apart the dark ink of two images of the same size lies: 0 the same, 1 nothing in common.
double inkDistance(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return 1;
    int either = 0;
    int differ = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const bool inkA = qGray(a.pixel(x, y)) < 128;
            const bool inkB = qGray(b.pixel(x, y)) < 128;
            either += inkA || inkB ? 1 : 0;
            differ += inkA != inkB ? 1 : 0;
        }
    }
    return either == 0 ? 1 : static_cast<double>(differ) / either;
}

class Quadrants : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override;
};

void Quadrants::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const int w = width() / 2;
    const int h = height() / 2;
    p.fillRect(0, 0, w, h, QColor(quadrantColours[0]));
    p.fillRect(w, 0, width() - w, h, QColor(quadrantColours[1]));
    p.fillRect(0, h, w, height() - h, QColor(quadrantColours[2]));
    p.fillRect(w, h, width() - w, height() - h, QColor(quadrantColours[3]));
}

}  // namespace

TestDesktop::TestDesktop(XHand& hand) : hand_(hand), input_(STDIN_FILENO, QSocketNotifier::Read) {
    connect(&input_, &QSocketNotifier::activated, this, [this] { command(); });
}

bool TestDesktop::show() {
    const auto screens = QGuiApplication::screens();
    if (screens.size() < 2) return false;
    const QRect first = screens[0]->geometry();
    const QRect second = screens[1]->geometry();

    colours_ = std::make_unique<Quadrants>();
    colours_->setWindowTitle(QStringLiteral("Test colours"));
    colours_->setGeometry(first.x() + 40, first.y() + 80, 360, 240);
    colours_->show();

    typing_ = std::make_unique<QWidget>();
    typing_->setWindowTitle(QStringLiteral("Test typing"));
    typing_->setStyleSheet(QStringLiteral("QWidget { background: %1; } QLineEdit { background: white; color: black; "
                                          "font-size: 22px; border: 2px solid #104040; padding: 4px; }")
                               .arg(QLatin1String(typingBackground)));
    typing_->setGeometry(second);
    field_ = new QLineEdit(typing_.get());
    field_->setGeometry(second.width() / 2 - 220, second.height() / 2 - 24, 440, 48);
    field_->installEventFilter(this);
    typing_->installEventFilter(this);
    patch_ = new QWidget(typing_.get());
    patch_->setGeometry(second.width() - 260, second.height() - 200, 220, 120);
    patch_->setStyleSheet(QStringLiteral("background: %1;").arg(QLatin1String(patchColours[0])));
    typing_->show();
    return true;
}

QJsonObject TestDesktop::layout() const {
    const QRect field(field_->mapToGlobal(QPoint(0, 0)), field_->size());
    QJsonArray quadrants;
    for (const char* c : quadrantColours) quadrants.append(QString::fromLatin1(c));
    const QRect patch(patch_->mapToGlobal(QPoint(0, 0)), patch_->size());
    return QJsonObject{{"colours", rectJson(colours_->geometry())},
                       {"quadrants", quadrants},
                       {"typing", rectJson(typing_->geometry())},
                       {"typingBackground", QString::fromLatin1(typingBackground)},
                       {"field", rectJson(field)},
                       {"patch", rectJson(patch)},
                       {"patchColours", QJsonArray{QString::fromLatin1(patchColours[0]), QString::fromLatin1(patchColours[1])}}};
}

bool TestDesktop::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) ++keyPresses_;
    if (event->type() == QEvent::MouseButtonPress) {
        const auto* press = static_cast<QMouseEvent*>(event);
        const QPoint global = press->globalPosition().toPoint();
        presses_.push_back({global.x(), global.y(), static_cast<int>(press->button())});
        // There is no window manager here: a click gives the window the keyboard, as a desktop's would.
        typing_->activateWindow();
        field_->setFocus();
    }
    return QObject::eventFilter(watched, event);
}

void TestDesktop::command() {
    std::string line;
    char c = 0;
    // One line at a time, read without buffering so that nothing waits behind the notifier.
    while (::read(STDIN_FILENO, &c, 1) == 1 && c != '\n') line.push_back(c);
    if (line.empty() && c != '\n') {
        QApplication::quit();
        return;
    }
    const QJsonObject request = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
    const QByteArray answer = QJsonDocument(run(request)).toJson(QJsonDocument::Compact);
    std::cout << answer.toStdString() << std::endl;
}

QJsonObject TestDesktop::run(const QJsonObject& request) {
    const QString what = request.value("do").toString();
    if (what == "find") {
        const auto frame = hand_.window(request.value("title").toString().toStdString());
        if (!frame) return {{"found", false}};
        return {{"found", true}, {"rect", rectJson(*frame)}};
    }
    if (what == "click") {
        hand_.click(request.value("x").toInt(), request.value("y").toInt(), 1);
        return {{"ok", true}};
    }
    if (what == "type") {
        hand_.type(request.value("text").toString().toStdString());
        return {{"ok", true}};
    }
    if (what == "shot") {
        QImage screen = hand_.screen();
        if (const QJsonArray r = request.value("rect").toArray(); r.size() == 4) {
            screen = screen.copy(r[0].toInt(), r[1].toInt(), r[2].toInt(), r[3].toInt());
        }
        return {{"ok", screen.save(request.value("path").toString(), "PNG")}};
    }
    if (what == "count") {
        // Pixels of the screen inside rect whose channels all lie within [min, max].
        const QImage screen = hand_.screen();
        const QJsonArray r = request.value("rect").toArray();
        const QJsonArray lo = request.value("min").toArray();
        const QJsonArray hi = request.value("max").toArray();
        const QRect area = QRect(r[0].toInt(), r[1].toInt(), r[2].toInt(), r[3].toInt()).intersected(screen.rect());
        int count = 0;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                const QRgb p = screen.pixel(x, y);
                const int channels[] = {qRed(p), qGreen(p), qBlue(p)};
                bool inside = true;
                for (int i = 0; i < 3; ++i) inside = inside && channels[i] >= lo[i].toInt() && channels[i] <= hi[i].toInt();
                count += inside ? 1 : 0;
            }
        }
        return {{"count", count}};
    }
    if (what == "reads") {
        const QJsonArray r = request.value("rect").toArray();
        const QRect area(r[0].toInt(), r[1].toInt(), r[2].toInt(), r[3].toInt());
        QFont font;
        font.setPixelSize(request.value("pixelSize").toInt(13));
        font.setWeight(static_cast<QFont::Weight>(request.value("weight").toInt(400)));
        QJsonObject scores;
        QString best;
        double bestScore = 2;
        const QImage seen = hand_.screen().copy(area);
        for (const QJsonValue candidate : request.value("candidates").toArray()) {
            const double score = inkDistance(seen, drawnLabel(candidate.toString(), font, area.size()));
            scores.insert(candidate.toString(), score);
            if (score < bestScore) {
                bestScore = score;
                best = candidate.toString();
            }
        }
        return {{"best", best}, {"score", bestScore}, {"scores", scores}};
    }
    if (what == "flash") {
        flashed_ = !flashed_;
        const QLatin1String colour(patchColours[flashed_ ? 1 : 0]);
        patch_->setStyleSheet(QStringLiteral("background: %1;").arg(colour));
        return {{"ok", true}, {"colour", QString(colour)}};
    }
    if (what == "state") {
        QJsonArray presses;
        for (const Press& p : presses_) presses.append(QJsonArray{p.x, p.y, p.button});
        return {{"text", field_->text()}, {"presses", presses}, {"focused", field_->hasFocus() && typing_->isActiveWindow()},
                {"keyboard", QString::fromStdString(hand_.focusTitle())},
                {"keyPresses", keyPresses_}};
    }
    return {{"error", QStringLiteral("unknown command")}};
}

}  // namespace ondrava::test
