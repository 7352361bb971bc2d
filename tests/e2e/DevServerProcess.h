// An ondrava-devserver child process on a free loopback port, with a blocking client of its control API
// (the console key read from what the server prints).
// Test thread only; the process is stopped when the object is destroyed.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <QProcess>

#include "agent_core/json/JsonValue.h"

namespace ondrava::test {

class DevServerProcess {
public:
    struct Reply {
        int status = 0;  // 0 when the request failed at the transport
        std::optional<JsonObject> body;
        std::string text;  // the body as received (images, for instance)
    };

    DevServerProcess();
    ~DevServerProcess();
    DevServerProcess(const DevServerProcess&) = delete;
    DevServerProcess& operator=(const DevServerProcess&) = delete;

    // False when the server did not start or did not report its port in time.
    bool running() const { return port_ != 0; }
    // "http://127.0.0.1:<port>"
    std::string apiBase() const;
    unsigned short port() const { return port_; }
    // The process id, for reading its resident set; 0 when it is not running.
    qint64 pid() const { return process_->processId(); }
    // Ends the process at once with SIGKILL, as a crash would, and waits for it to be gone.
    void kill();

    // The console key it printed; every control request carries it.
    const std::string& key() const { return key_; }

    Reply get(const std::string& target) const;
    Reply post(const std::string& target, const std::string& body = "{}") const;

private:
    Reply request(bool post, const std::string& target, const std::string& body) const;

    std::unique_ptr<QProcess> process_;
    unsigned short port_ = 0;
    std::string key_;
};

}  // namespace ondrava::test
