// A minimal VNC viewer (RFB 3.8, no authentication, ZRLE with Raw as fallback) for measuring a VNC server
// beside the agent: on its own thread it asks for an incremental update of the whole screen at most once
// every `interval`, reads each update whole and counts its bytes; it decodes nothing (a ZRLE rectangle
// says how long it is). Construct, read and destroy on one thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace ondrava::bench {

class RfbViewer {
public:
    RfbViewer(unsigned short port, std::chrono::milliseconds interval);
    ~RfbViewer();
    RfbViewer(const RfbViewer&) = delete;
    RfbViewer& operator=(const RfbViewer&) = delete;

    // The handshake succeeded; the screen's size and the first encoding the server used.
    bool connected() const { return connected_; }
    int width() const { return width_; }
    int height() const { return height_; }
    std::string error() const { return error_; }

    std::uint64_t bytes() const { return bytes_.load(); }
    std::uint64_t updates() const { return updates_.load(); }

private:
    struct Socket;
    bool handshake();
    void run();

    std::unique_ptr<Socket> socket_;
    std::chrono::milliseconds interval_;
    bool connected_ = false;
    int width_ = 0, height_ = 0;
    std::string error_;
    std::atomic<std::uint64_t> bytes_{0};
    std::atomic<std::uint64_t> updates_{0};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace ondrava::bench
