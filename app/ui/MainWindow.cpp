/*
 * Drives the main window. It wires the view's buttons, shortcuts and close to member functions
 * through weak references, mirrors the shared log into the log view, keeps the permission rows
 * current and runs at most one support session at a time. A code or an invite credential goes
 * through begin(), which disables entry and starts the session. The session's status callback
 * updates the status text, and its end callback restores the idle controls. The customer's
 * own-code state is dropped whenever a session begins or End is pressed.
 */
#include "app/ui/MainWindow.h"

#include <cstdlib>

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>

#include "agent_core/text/InertText.h"
#include "app/base/PermissionsNeeded.h"
#include "app/base/WeakCallback.h"
#include "app/session/Machine.h"
#include "app/ui/ElidingLabel.h"
#include "app/ui/LogView.h"
#include "app/ui/MainWindowView.h"
#include "app/windowing/WindowLevel.h"

namespace ondrava {
namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

QString statusTitle(SupportSession::Status status) {
    switch (status) {
        case SupportSession::Status::connecting: return QStringLiteral("Đang kết nối…");
        case SupportSession::Status::connected: return QStringLiteral("Đang trong phiên hỗ trợ");
        case SupportSession::Status::retrying: return QStringLiteral("Đang kết nối lại…");
        case SupportSession::Status::ended: return QStringLiteral("Đã kết thúc");
    }
    return {};
}

const QString screenPermText = QStringLiteral("Ghi màn hình (để nhân viên xem)");
const QString idleTitle = QStringLiteral("Chưa kết nối");
const QString idleDetail = QStringLiteral("Nhập mã nhân viên gửi, hoặc bấm “Lấy mã hỗ trợ” rồi đọc mã cho nhân viên.");

}  // namespace

// Only an unset variable counts as absent; any value that is set is returned as it is.
std::optional<std::string> MainWindow::environmentApiBase() {
    const char* value = std::getenv("SUPPORT_API_BASE");
    if (!value) return std::nullopt;
    return std::string(value);
}

std::shared_ptr<MainWindow> MainWindow::create(Services services) {
    std::shared_ptr<MainWindow> window(new MainWindow(std::move(services)));
    // Connecting needs weak_from_this and shared_from_this, so it can run only once the shared_ptr
    // owns the window, not in the constructor.
    window->connectControls();
    if (window->services_.notice) {
        // A notice replaces only the detail line; the title is read back from its label so that it
        // stays as it was.
        window->services_.notice->setShow(weakCallback(window, [](MainWindow& w, const std::string& detail) {
            w.setStatus(w.view_->statusTitle->fullText(), qs(detail));
        }));
    }
    return window;
}

MainWindow::MainWindow(Services services) : services_(std::move(services)), view_(std::make_unique<MainWindowView>()) {
    view_->permissionsHeading->setText(qs(services_.texts->permissionsHeading()));
    setStatus(idleTitle, idleDetail);
}

// Removes the line callback this window installed, so the log holds no callback for a window that
// is gone.
MainWindow::~MainWindow() { services_.log->setOnLine({}); }

void MainWindow::connectControls() {
    MainWindowView& v = *view_;
    const std::weak_ptr<MainWindow> weak = weak_from_this();
    // Each signal holds the window weakly and calls the member only while the window is alive, so
    // no connection keeps the window alive.
    const auto action = [weak](void (MainWindow::*member)()) {
        return [weak, member] {
            if (auto self = weak.lock()) (self.get()->*member)();
        };
    };
    QObject::connect(v.connectButton, &QPushButton::clicked, action(&MainWindow::connectPressed));
    QObject::connect(v.getCodeButton, &QPushButton::clicked, action(&MainWindow::getCodePressed));
    QObject::connect(v.endButton, &QPushButton::clicked, action(&MainWindow::endPressed));
    QObject::connect(v.copyLogButton, &QPushButton::clicked, action(&MainWindow::copyLog));
    QObject::connect(v.screenPermButton, &QPushButton::clicked, action(&MainWindow::openScreenSettings));
    QObject::connect(v.axPermButton, &QPushButton::clicked, action(&MainWindow::openAxSettings));
    // Return in the code field connects; elsewhere in the window Return presses the connect button, as its
    // key equivalent (a shortcut takes the key before the field would see it, so one Return connects once).
    QObject::connect(v.codeField, &QLineEdit::returnPressed, action(&MainWindow::connectPressed));
    for (const auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* shortcut = new QShortcut(QKeySequence(key), &v);
        // Acts only while the connect button is enabled, so Return does nothing while a session
        // runs.
        QObject::connect(shortcut, &QShortcut::activated, [weak, button = v.connectButton] {
            if (auto self = weak.lock(); self && button->isEnabled()) self->connectPressed();
        });
    }
    v.onClose = action(&MainWindow::windowWillClose);

    // Every line added to the shared log is also appended to the view, for as long as the window
    // lives.
    services_.log->setOnLine(weakCallback(shared_from_this(), [](MainWindow& w, const std::string& line) {
        w.append(line);
    }));
    // When a permission turns out to be needed, the rows are refreshed and the window is brought
    // forward so the customer sees what is missing.
    permissionsNeeded_ = PermissionsNeeded::listen(weakCallback(shared_from_this(), [](MainWindow& w) {
        w.refreshPermissions();
        w.bringToFront();
    }));
}

void MainWindow::show() {
    MainWindowView& v = *view_;
    v.adjustSize();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect frame = v.frameGeometry();
        // Centres the frame on the primary screen's available area; with no primary screen the
        // window stays where the system placed it.
        v.move(screen->availableGeometry().center() - QPoint(frame.width() / 2, frame.height() / 2));
    }
    bringToFront();

    refreshPermissions();
    // Permissions can change in the system settings at any time, so the rows are re-read every two
    // seconds while the timer handle in permTimer_ lives.
    permTimer_ = services_.queue->every(std::chrono::seconds(2), weakCallback(shared_from_this(), [](MainWindow& w) {
        w.refreshPermissions();
    }));

    services_.log->add("Sẵn sàng (" + Machine::agentVersion() + ", " + services_.texts->systemName() + ", " +
                       Machine::architecture() + "). Nhập mã nhân viên gửi, hoặc bấm “Lấy mã hỗ trợ”.");
    // The first-use text is logged only while screen capture is not yet granted.
    if (!services_.permissions->screenCaptureGranted()) services_.log->add(services_.texts->firstUse());
}

void MainWindow::refreshPermissions() {
    MainWindowView& v = *view_;
    MainWindowView::showPermission(*v.screenPerm, *v.screenPermButton, services_.permissions->screenCaptureGranted(),
                                   screenPermText);
    MainWindowView::showPermission(*v.axPerm, *v.axPermButton, services_.permissions->accessibilityTrusted(false),
                                   qs(services_.texts->controlPermission()));
}

void MainWindow::append(const std::string& line) { view_->logView->append(qs(line)); }

void MainWindow::openScreenSettings() {
    services_.permissions->requestScreenCapture();
    showHelp(services_.texts->screenCaptureHelp());
}

void MainWindow::openAxSettings() {
    // Called with true here and with false in refreshPermissions; its result is not used here.
    services_.permissions->accessibilityTrusted(true);
    showHelp(services_.texts->controlHelp());
}

void MainWindow::showHelp(const PlatformTexts::Help& help) {
    // One help box is created on first use and then reused; later requests only change its title
    // and text and bring it to the front.
    if (!help_) {
        help_ = std::make_unique<QMessageBox>(view_.get());
        // The window speaks Vietnamese: Qt's standard buttons would say "OK".
        help_->setIcon(QMessageBox::NoIcon);
        help_->setTextFormat(Qt::PlainText);
        help_->addButton(QStringLiteral("Đóng"), QMessageBox::AcceptRole);
        // Non-modal, so the main window stays usable while the help shows.
        help_->setWindowModality(Qt::NonModal);
    }
    help_->setWindowTitle(qs(help.title));
    help_->setText(qs(help.text));
    orderFront(*help_, WindowLevel::normal);
}

void MainWindow::bringToFront() {
    orderFront(*view_, WindowLevel::normal);
    view_->activateWindow();
}

void MainWindow::setStatus(const QString& title, const QString& detail) {
    view_->statusTitle->setFullText(title);
    // The detail often carries the server's words (a refusal, a failure): they wrap, but never break a line
    // of their own or turn the text around.
    const std::string bounded = MainWindowView::boundedDetail(detail).toStdString();
    view_->statusDetail->setText(QString::fromStdString(InertText::oneLine(bounded)));
}

void MainWindow::connectPressed() {
    if (session_) return;
    // Credential::code decides what counts as a valid code; text that is not one changes only the
    // status.
    const auto credential = Credential::code(view_->codeField->text().toStdString());
    if (!credential) {
        setStatus(QStringLiteral("Mã chưa đúng"),
                  QStringLiteral("Mã gồm 6 chữ số, nhân viên gửi qua Zalo, SMS hoặc đọc qua điện thoại."));
        return;
    }
    begin(*credential);
}

void MainWindow::begin(const Credential& credential) {
    if (session_) return;
    // false: a session that begins drops the own-code state without cancelling the code through
    // codes_, unlike End.
    stopMyCode(false);
    // Screen capture is requested only when it is not granted, and the session starts either way.
    if (!services_.permissions->screenCaptureGranted()) services_.permissions->requestScreenCapture();
    const auto apiBase = services_.apiBaseSetting();
    std::shared_ptr<SupportSession> session = services_.makeSession(AgentConfig(apiBase), credential);
    // session_ is set before the callbacks are installed and before start(), so a status or an end
    // reported during start() already finds this session current.
    session_ = session;

    MainWindowView& v = *view_;
    v.codeField->setEnabled(false);
    v.connectButton->setEnabled(false);
    v.getCodeButton->setEnabled(false);
    v.endButton->setEnabled(true);

    const std::weak_ptr<MainWindow> weak = weak_from_this();
    // The raw pointer serves only as an identity that sessionEnded compares with session_.
    const SupportSession* identity = session.get();
    session->onStatus = [weak](SupportSession::Status status, const std::string& text) {
        if (auto self = weak.lock()) self->sessionStatus(status, text);
    };
    session->onEnded = [weak, identity](const std::string&) {
        if (auto self = weak.lock()) self->sessionEnded(identity);
    };
    // The session may end inside start(); the local reference keeps it alive until start() returns.
    session->start();
}

void MainWindow::sessionStatus(SupportSession::Status status, const std::string& text) {
    setStatus(statusTitle(status), qs(text));
}

void MainWindow::sessionEnded(const SupportSession* ended) {
    // The end of an earlier session that a newer one has replaced changes nothing.
    if (session_.get() != ended) return;
    session_.reset();
    setIdleControls();
    view_->codeField->clear();
}

void MainWindow::setIdleControls() {
    MainWindowView& v = *view_;
    v.codeField->setEnabled(true);
    v.connectButton->setEnabled(true);
    v.getCodeButton->setEnabled(true);
    v.endButton->setEnabled(false);
}

void MainWindow::endPressed() {
    // The local copy keeps the session alive through end(), even if its end callback resets
    // session_ meanwhile.
    if (const std::shared_ptr<SupportSession> session = session_; session && !session->ended()) session->end();
    // true: a code that is shown is also cancelled through codes_.
    stopMyCode(true);
}

void MainWindow::windowWillClose() {
    if (const std::shared_ptr<SupportSession> session = session_; session && !session->ended()) session->end();
    // The session ends before onClosed runs; the delegate sets onClosed to the application's quit.
    if (onClosed) onClosed();
}

void MainWindow::stopMyCode(bool cancel) {
    ++codeRequest_;  // an answer to a request still in flight finds nothing to show
    codePoll_.cancel();
    // Cancelling needs both a shown code and a codes_ service; with either one missing, only the
    // local state is dropped.
    if (cancel && myCodeInfo_ && codes_) codes_->cancel(*myCodeInfo_);
    const bool wasShown = myCodeInfo_.has_value();
    myCodeInfo_.reset();
    answering_.reset();
    view_->myCode->clear();
    // While a session runs, its controls are left as they are; only without a session does the
    // window return to idle.
    if (session_) return;
    setIdleControls();
    // The status spoke of the code ("Đọc mã này cho nhân viên"); with the code gone it would mislead.
    if (wasShown) setStatus(idleTitle, idleDetail);
}

void MainWindow::copyLog() {
    // The header names the version, system and architecture, so a pasted log shows which machine
    // it came from.
    const std::string text = "Ondrava " + Machine::agentVersion() + " · " + services_.texts->systemName() + " · " +
                             Machine::architecture() + "\n" + services_.log->allLines();
    if (QClipboard* clipboard = QGuiApplication::clipboard()) {
        clipboard->clear();
        clipboard->setText(qs(text));
    }
    services_.log->add("Đã chép nhật ký — dán vào khung chat gửi nhân viên.");
}

}  // namespace ondrava
