/*
 * Serves screen content and capture streams from a portal ScreenCast session. content() answers at
 * once from a live share; otherwise it queues its callback and, unless an opening is already under
 * way, runs the chain openShare, selectSources, startShare, opened, useShare. Any step's error
 * goes to failed(), which answers every waiting callback with an error. Each answer lists the
 * displays on the capture queue and stores them, with the share they came from, in listed_, which
 * makeStream() reads under its mutex. releaseWhenIdle() drops the share once only the backend and
 * the last listing still hold it.
 */
#include "platform/portal/PortalCaptureBackend.h"

#include <unistd.h>

#include "platform/portal/PortalCaptureStream.h"

namespace ondrava {

std::shared_ptr<PortalCaptureBackend> PortalCaptureBackend::create(std::shared_ptr<MainQueue> mainQueue,
                                                                   std::shared_ptr<MainQueue> captureQueue,
                                                                   QDBusConnection bus, PortalRestoreToken tokens,
                                                                   Hooks hooks, std::string xwaylandDisplay) {
    // The constructor is private and every callback holds weak_from_this(), so instances must be
    // owned by a shared_ptr from the start.
    return std::shared_ptr<PortalCaptureBackend>(new PortalCaptureBackend(std::move(mainQueue), std::move(captureQueue),
                                                                          std::move(bus), std::move(tokens),
                                                                          std::move(hooks), std::move(xwaylandDisplay)));
}

PortalCaptureBackend::PortalCaptureBackend(std::shared_ptr<MainQueue> mainQueue, std::shared_ptr<MainQueue> captureQueue,
                                           QDBusConnection bus, PortalRestoreToken tokens, Hooks hooks,
                                           std::string xwaylandDisplay)
    : mainQueue_(std::move(mainQueue)),
      captureQueue_(std::move(captureQueue)),
      bus_(std::move(bus)),
      tokens_(std::move(tokens)),
      hooks_(std::move(hooks)),
      xwayland_(std::make_shared<XwaylandView>(std::move(xwaylandDisplay))) {}

PortalCaptureBackend::~PortalCaptureBackend() {
    // The Xwayland connection belongs to the capture queue: it is closed there.
    captureQueue_->post([view = xwayland_] {});
}

void PortalCaptureBackend::content(ContentDone done) {
    // A share counts as live only while its session still has a handle; otherwise it is dropped
    // here and a new one is opened.
    if (share_ && share_->session && !share_->session->handle().isEmpty()) return answer(std::move(done));
    share_.reset();
    // Callers arriving while a share is opening wait here and are all answered together, by
    // useShare() or by failed().
    waiting_.push_back(std::move(done));
    // opening_ stays set for the whole chain, so at most one opening runs; failed() clears it and
    // opened() moves it into the share.
    if (!opening_) openShare();
}

void PortalCaptureBackend::openShare() {
    opening_ = std::make_unique<PortalSession>(bus_, PortalSessionKind::ScreenCast);
    PortalSourceOptions sources;
    sources.restoreToken = tokens_.load();
    // A saved restore token may let the portal grant without the dialog, so the hook runs only
    // when none was loaded.
    if (!sources.restoreToken && hooks_.beforeDialog) hooks_.beforeDialog();
    const std::weak_ptr<PortalCaptureBackend> weak = weak_from_this();
    // Each step holds the backend weakly: if it is destroyed while the dialog is still up, the
    // portal's later answer is dropped.
    opening_->open([weak, sources](std::optional<PortalError> error) {
        if (auto self = weak.lock()) error ? self->failed(*error) : self->selectSources(sources);
    });
}

void PortalCaptureBackend::selectSources(const PortalSourceOptions& sources) {
    const std::weak_ptr<PortalCaptureBackend> weak = weak_from_this();
    opening_->selectSources(sources, [weak](std::optional<PortalError> error) {
        if (auto self = weak.lock()) error ? self->failed(*error) : self->startShare();
    });
}

void PortalCaptureBackend::startShare() {
    const std::weak_ptr<PortalCaptureBackend> weak = weak_from_this();
    opening_->start([weak](std::variant<PortalStart, PortalError> started) {
        auto self = weak.lock();
        if (!self) return;
        if (auto* error = std::get_if<PortalError>(&started)) return self->failed(*error);
        auto& start = std::get<PortalStart>(started);
        // Each token serves once: the new one replaces it, also when the portal gave none.
        self->tokens_.save(start.restoreToken.value_or(std::string()));
        self->opened(std::move(start.streams));
    });
}

void PortalCaptureBackend::opened(std::vector<PortalStreamInfo> streams) {
    // A start that shares no monitor is treated as a failure, so waiting callers get an error
    // rather than empty content.
    if (streams.empty()) return failed(PortalError{PortalError::Kind::Failed, "no monitor was shared"});
    const std::weak_ptr<PortalCaptureBackend> weak = weak_from_this();
    opening_->openPipeWireRemote([weak, streams = std::move(streams)](std::variant<OwnedFd, PortalError> remote) mutable {
        auto self = weak.lock();
        if (!self) return;
        if (auto* error = std::get_if<PortalError>(&remote)) return self->failed(*error);
        auto connection = PipeWireConnection::open(std::move(std::get<OwnedFd>(remote)));
        // PipeWireConnection::open reports failure as a string, which is passed on as a Failed
        // portal error.
        if (auto* reason = std::get_if<std::string>(&connection)) {
            return self->failed(PortalError{PortalError::Kind::Failed, *reason});
        }
        // Moving opening_ into the share leaves it null, so askAgain() and a later content() can
        // open again once this share is gone.
        self->useShare(std::make_shared<PortalShare>(self->mainQueue_, std::move(self->opening_),
                                                     std::get<std::shared_ptr<PipeWireConnection>>(connection),
                                                     std::move(streams)));
    });
}

void PortalCaptureBackend::failed(const PortalError& error) {
    // Clearing opening_ lets the next content() or askAgain() start a fresh attempt.
    opening_.reset();
    // Only Cancelled maps to captureRefusedDomain, code 1; every other kind becomes code 2 of
    // "portal" with the portal's message appended.
    const CaptureError reported =
        error.kind == PortalError::Kind::Cancelled
            ? CaptureError{captureRefusedDomain, 1, "Anh/chị chưa cho chia sẻ màn hình."}
            : CaptureError{"portal", 2, "Hệ thống không mở được chia sẻ màn hình (" + error.message + ")."};
    // waiting_ is emptied before the callbacks run, so a callback that calls content() again is
    // queued in a fresh list and starts a new opening.
    for (auto& done : std::exchange(waiting_, {})) done(std::nullopt, reported);
}

void PortalCaptureBackend::useShare(std::shared_ptr<PortalShare> share) {
    share_ = std::move(share);
    const std::weak_ptr<PortalCaptureBackend> weak = weak_from_this();
    share_->session->setOnClosed([weak] {
        // The customer stopped the share from the desktop: its streams end by themselves, and the next share
        // asks again.
        if (auto self = weak.lock()) self->share_.reset();
    });
    // Asked for by the customer alone, the grant is remembered and the session need not stay.
    releaseWhenIdle();
    // Callbacks that queued during the opening are each answered from the new share.
    for (auto& done : std::exchange(waiting_, {})) answer(std::move(done));
}

void PortalCaptureBackend::askAgain() {
    // A share that exists or is opening already serves; no second dialog is raised.
    if (share_ || opening_) return;
    openShare();
}

void PortalCaptureBackend::answer(ContentDone done) {
    // Whoever asked may have been overtaken meanwhile (the staff member stopped before the customer
    // answered the dialog) and never start a stream: the session is not kept open for nobody.
    releaseWhenIdle();
    // The task holds its own copies of the share and the listing, and its new listing replaces the
    // previous one wholesale.
    captureQueue_->post([share = share_, view = xwayland_, listed = listed_, done = std::move(done)] {
        // Xwayland is queried here because the view is used on the capture queue only.
        auto displays = portalDisplays(share->streams, view->monitors(), getpid());
        {
            std::lock_guard guard(listed->lock);
            listed->share = share;
            listed->displays = std::move(displays.displays);
        }
        done(std::move(displays.content), std::nullopt);
    });
}

std::variant<std::shared_ptr<CaptureStream>, CaptureError> PortalCaptureBackend::makeStream(
    const CaptureFilter& filter, const StreamConfiguration& configuration, StreamOutput output) {
    // The stream is given the listing's share, not share_, so it always reads from the session its
    // display ids came from.
    std::lock_guard guard(listed_->lock);
    for (const auto& display : listed_->displays) {
        if (display.id != filter.displayId) continue;
        const std::weak_ptr<PortalCaptureBackend> weak = weak_from_this();
        return std::make_shared<PortalCaptureStream>(captureQueue_, listed_->share, display.node, display.bounds,
                                                     xwayland_, configuration, std::move(output), [weak] {
                                                         if (auto self = weak.lock()) self->releaseWhenIdle();
                                                     });
    }
    // Unknown ids, including any asked for before a content() answer was listed, give error code
    // 5.
    return CaptureError{"portal", 5, "Không thấy màn hình đã chọn."};
}

void PortalCaptureBackend::releaseWhenIdle() {
    const std::weak_ptr<PortalCaptureBackend> weak = weak_from_this();
    // Assigning idleTimer_ replaces any wait already pending.
    idleTimer_ = mainQueue_->after(idleClose, [weak] {
        auto self = weak.lock();
        if (!self || !self->share_) return;
        {
            // Running streams hold the share, and so does the last listing.
            std::lock_guard guard(self->listed_->lock);
            // Example: backend plus listing gives 2 holders, so the share is released; a running
            // stream makes 3 and keeps it. A listing of an older share lowers the limit to 1.
            const long listed = self->listed_->share == self->share_ ? 1 : 0;
            // A content() answer still queued on the capture queue also holds a copy, which keeps
            // the share for that round as well.
            if (self->share_.use_count() > 1 + listed) return;
            self->listed_->share.reset();
            // The listing is cleared with the share, so makeStream() answers "not found" until
            // content() lists displays again.
            self->listed_->displays.clear();
        }
        self->share_.reset();
    });
}

}  // namespace ondrava
