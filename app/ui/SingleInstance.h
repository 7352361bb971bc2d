// One running agent per user and X display: the first launch listens on a local socket in a folder only
// this user can reach (the caller finds it), a later launch hands its invite link (or a request to come to
// the front) over it and exits. Main thread only; the listening object owns its server and the connections it accepts.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QString>

class QLocalServer;

namespace ondrava {

class SingleInstance {
public:
    // What a later launch asks for: open this link, or, without one, show the window. An empty link stands
    // for one too long to be handed over: it is refused like any link that is not an invite.
    using Request = std::function<void(std::optional<std::string> link)>;

    // A handed-over message longer than this is not read: links are far shorter.
    static constexpr qsizetype maxMessage = 16 * 1024;

    enum class HandOver {
        noInstance,  // nobody answered: this launch is the instance
        delivered,
        tooLong,  // the running instance was told of a link it could not be given
    };

    // The socket path for this display in folder, which must be private to the user: the link handed over
    // carries the invite token. Every name of one display ("unix:0", ":0", ":0.1") gives the same path.
    static QString socketPath(const QString& folder, const QString& display);
    // Gives link (or the request to show the window) to a running instance.
    static HandOver handOver(const QString& path, const std::optional<std::string>& link);
    // Starts listening at path, replacing a socket that no instance answers any more; null on failure.
    static std::unique_ptr<SingleInstance> listen(const QString& path, Request onRequest);

    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

private:
    SingleInstance(std::unique_ptr<QLocalServer> server, Request onRequest);
    void accept();

    std::unique_ptr<QLocalServer> server_;
    Request onRequest_;
};

}  // namespace ondrava
