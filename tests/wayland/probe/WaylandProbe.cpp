// A Wayland-native Qt program for the Wayland tests: one full-screen window of a known colour per output
// named on the command line, optionally a text field, and a log of what reaches them.
//   ondrava_wayland_probe --log FILE --paint OUTPUT=COLOUR [--paint OUTPUT=COLOUR ...] [--field OUTPUT]
//                         [--commands FILE]
// Each line of FILE is one JSON object: {"event":"shown","window":OUTPUT,"width":W,"height":H} when a
// window first paints all of its output (the compositor shows it a moment later), {"event":"press"|"release","window","x","y","button"} for the mouse
// (window-local logical pixels, button "left"/"right"/"middle"), {"event":"wheel","window","dx","dy"}
// (angle delta), {"event":"key","window","key","text"} and {"event":"text","window","text"} whenever the
// field's text changes. Lines appended to the commands file change what is shown:
//   rect OUTPUT X Y WIDTH HEIGHT COLOUR     paints a rectangle on that output's window (logged as "painted")
// Runs on Qt's Wayland platform unless QT_QPA_PLATFORM says otherwise.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <utility>
#include <vector>

#include <QApplication>
#include <QColor>
#include <QCommandLineParser>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QWheelEvent>
#include <QWidget>

namespace {

QFile* logFile = nullptr;

void logLine(QJsonObject object) {
    logFile->write(QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n');
    logFile->flush();
}

QString buttonName(Qt::MouseButton button) {
    switch (button) {
        case Qt::LeftButton: return QStringLiteral("left");
        case Qt::RightButton: return QStringLiteral("right");
        case Qt::MiddleButton: return QStringLiteral("middle");
        default: return QString::number(static_cast<int>(button));
    }
}

class ColourWindow : public QWidget {
public:
    ColourWindow(QString output, QColor colour) : output_(std::move(output)), colour_(colour) {
        setWindowTitle(QStringLiteral("probe ") + output_);
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

    void addField() {
        auto* field = new QLineEdit(this);
        field->setGeometry(40, 40, 480, 48);
        field->setObjectName(QStringLiteral("field"));
        QObject::connect(field, &QLineEdit::textChanged, [this](const QString& text) {
            logLine({{"event", "text"}, {"window", output_}, {"text", text}});
        });
        field->setFocus();
    }

    void addRect(const QRect& r, const QColor& colour) {
        rects_.push_back({r, colour});
        repaint(r);
        logLine({{"event", "painted"}, {"window", output_}, {"x", r.x()}, {"y", r.y()}, {"width", r.width()},
                 {"height", r.height()}});
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), colour_);
        for (const auto& [r, colour] : rects_) painter.fillRect(r, colour);
        const QScreen* s = screen();
        if (!shown_ && s && size() == s->size()) {
            shown_ = true;
            logLine({{"event", "shown"}, {"window", output_}, {"width", width()}, {"height", height()}});
        }
    }
    void mousePressEvent(QMouseEvent* e) override { logMouse("press", e); }
    void mouseReleaseEvent(QMouseEvent* e) override { logMouse("release", e); }
    void wheelEvent(QWheelEvent* e) override {
        logLine({{"event", "wheel"}, {"window", output_}, {"dx", e->angleDelta().x()}, {"dy", e->angleDelta().y()}});
    }
    void keyPressEvent(QKeyEvent* e) override {
        logLine({{"event", "key"}, {"window", output_}, {"key", e->key()}, {"text", e->text()}});
    }

private:
    void logMouse(const char* event, QMouseEvent* e) {
        logLine({{"event", event},
                 {"window", output_},
                 {"x", e->position().x()},
                 {"y", e->position().y()},
                 {"button", buttonName(e->button())}});
    }

    QString output_;
    QColor colour_;
    std::vector<std::pair<QRect, QColor>> rects_;
    bool shown_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "wayland", 1);
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({"log", "JSON lines go to FILE.", "FILE"});
    parser.addOption({"paint", "A full-screen window of COLOUR on OUTPUT.", "OUTPUT=COLOUR"});
    parser.addOption({"field", "A text field on the window of OUTPUT.", "OUTPUT"});
    parser.addOption({"commands", "Commands appended to FILE are carried out.", "FILE"});
    parser.process(app);

    QFile file(parser.value("log"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        std::fprintf(stderr, "ondrava_wayland_probe: cannot write the log (--log FILE)\n");
        return 2;
    }
    logFile = &file;

    std::map<QString, ColourWindow*> windows;
    for (const QString& paint : parser.values("paint")) {
        const auto parts = paint.split('=');
        QScreen* target = nullptr;
        for (QScreen* s : QGuiApplication::screens()) {
            if (parts.size() == 2 && s->name() == parts[0]) target = s;
        }
        if (!target || !QColor::isValidColorName(parts[1])) {
            std::fprintf(stderr, "ondrava_wayland_probe: no output or colour in %s\n", qPrintable(paint));
            return 2;
        }
        auto* window = new ColourWindow(parts[0], QColor::fromString(parts[1]));
        window->setScreen(target);
        window->setGeometry(target->geometry());
        windows[parts[0]] = window;
    }
    for (const QString& output : parser.values("field")) {
        if (!windows.count(output)) {
            std::fprintf(stderr, "ondrava_wayland_probe: --field %s names no painted output\n", qPrintable(output));
            return 2;
        }
        windows[output]->addField();
    }
    for (auto& [name, window] : windows) window->showFullScreen();

    QFile commands(parser.value("commands"));
    QByteArray pending;
    QTimer poll;
    if (parser.isSet("commands")) {
        if (!commands.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "ondrava_wayland_probe: cannot read the commands (--commands FILE)\n");
            return 2;
        }
        QObject::connect(&poll, &QTimer::timeout, [&] {
            pending += commands.readAll();
            for (qsizetype end; (end = pending.indexOf('\n')) >= 0;) {
                const auto words = QString::fromUtf8(pending.left(end)).split(' ', Qt::SkipEmptyParts);
                pending.remove(0, end + 1);
                if (words.size() == 7 && words[0] == "rect" && windows.count(words[1])) {
                    windows[words[1]]->addRect(QRect(words[2].toInt(), words[3].toInt(), words[4].toInt(), words[5].toInt()),
                                               QColor::fromString(words[6]));
                }
            }
        });
        poll.start(20);
    }
    return app.exec();
}
