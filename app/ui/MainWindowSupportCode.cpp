// The main window's support-code flow: ask the server for a code, show it, poll its state every 2 s, and
// join as soon as a staff member has entered it.
#include <algorithm>

#include <QLabel>
#include <QPushButton>

#include "agent_core/text/InertText.h"
#include "app/base/WeakCallback.h"
#include "app/ui/MainWindow.h"
#include "app/ui/MainWindowView.h"

namespace ondrava {
namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

const std::string expiredLine = "Mã hỗ trợ đã hết hạn. Bấm “Lấy mã hỗ trợ” nếu cần mã mới.";

// The staff member as the log names them: staff and business names that are present, else "Nhân viên". An
// empty name is no name.
std::string claimantName(const RemoteCodeClient::State& state) {
    std::string name;
    for (const auto& part : {state.staffName, state.businessName}) {
        if (!part || part->empty()) continue;
        if (!name.empty()) name += " – ";
        name += *part;
    }
    return name.empty() ? "Nhân viên" : name;
}

}  // namespace

void MainWindow::getCodePressed() {
    if (session_ || myCodeInfo_) return;
    codes_ = std::make_shared<RemoteCodeClient>(AgentConfig(services_.apiBaseSetting()), services_.http,
                                               services_.texts->systemName());
    view_->getCodeButton->setEnabled(false);
    view_->myCode->setText(QStringLiteral("· · · · · ·"));
    const std::uint64_t request = ++codeRequest_;
    const std::weak_ptr<MainWindow> weak = weak_from_this();
    codes_->create([weak, request](std::variant<RemoteCodeClient::Code, RemoteCodeClient::Failure> result) {
        auto self = weak.lock();
        if (!self || self->codeRequest_ != request || self->session_) return;
        self->codeCreated(std::move(result));
    });
}

void MainWindow::codeCreated(std::variant<RemoteCodeClient::Code, RemoteCodeClient::Failure> result) {
    MainWindowView& v = *view_;
    if (const auto* failure = std::get_if<RemoteCodeClient::Failure>(&result)) {
        v.myCode->clear();
        v.getCodeButton->setEnabled(true);
        setStatus(QStringLiteral("Chưa lấy được mã"), qs(failure->message));
        services_.log->add("[lỗi] " + failure->message);
        return;
    }
    const auto& code = std::get<RemoteCodeClient::Code>(result);
    myCodeInfo_ = code;
    v.myCode->setText(qs(InertText::oneLine(code.display)));
    const auto minutes = std::max<std::int64_t>(1, code.expiresInSec / 60);
    setStatus(QStringLiteral("Đọc mã này cho nhân viên"),
              QStringLiteral("Mã hết hạn sau %1 phút. Đọc mã là cho nhân viên xem và điều khiển máy này.").arg(minutes));
    services_.log->add("Đã lấy mã hỗ trợ " + code.display + ". Đọc mã này cho nhân viên đang hỗ trợ anh/chị.");
    v.endButton->setEnabled(true);
    codePoll_ = services_.queue->every(std::chrono::seconds(2),
                                       weakCallback(shared_from_this(), [](MainWindow& w) { w.pollCode(); }));
}

void MainWindow::pollCode() {
    if (!codes_ || !myCodeInfo_) return;
    const std::int64_t polled = myCodeInfo_->id;
    const std::weak_ptr<MainWindow> weak = weak_from_this();
    codes_->state(*myCodeInfo_, [weak, polled](std::optional<RemoteCodeClient::State> state) {
        if (auto self = weak.lock()) self->codeState(polled, std::move(state));
    });
}

void MainWindow::codeState(std::int64_t polledId, std::optional<RemoteCodeClient::State> state) {
    if (!state || !myCodeInfo_ || myCodeInfo_->id != polledId) return;
    if (state->status == "claimed") {
        // Polls overlap: a second "claimed" for the code being answered is the same news.
        if (answering_ == polledId) return;
        answering_ = polledId;
        codePoll_.cancel();
        services_.log->add(claimantName(*state) + " đã nhập mã — đang kết nối.");
        const std::weak_ptr<MainWindow> weak = weak_from_this();
        codes_->answerAllow(*myCodeInfo_, [weak, polledId](std::variant<std::string, RemoteCodeClient::Failure> result) {
            if (auto self = weak.lock()) self->codeAnswered(polledId, std::move(result));
        });
        return;
    }
    if (state->status == "expired" || state->status == "cancelled" || state->status == "declined") {
        services_.log->add(expiredLine);
        stopMyCode(false);
    }
}

void MainWindow::codeAnswered(std::int64_t answeredId, std::variant<std::string, RemoteCodeClient::Failure> result) {
    // Withdrawn by the customer, or replaced, while the answer was on its way: the customer's choice stands.
    if (!myCodeInfo_ || myCodeInfo_->id != answeredId) return;
    if (const auto* failure = std::get_if<RemoteCodeClient::Failure>(&result)) {
        services_.log->add("[lỗi] " + failure->message);
        stopMyCode(false);
        return;
    }
    myCodeInfo_.reset();
    answering_.reset();
    view_->myCode->clear();
    begin(Credential::sessionCode(std::get<std::string>(result)));
}

}  // namespace ondrava
