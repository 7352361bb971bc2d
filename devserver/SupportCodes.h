// The support codes customers ask for and staff claim, with their expiry. Server thread only; owned by
// the server's state.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace ondrava::devserver {

using SteadyClock = std::chrono::steady_clock;

struct SupportCode {
    std::int64_t id = 0;
    std::string code;
    std::string secret;
    std::string installId;
    std::string deviceLabel;
    std::string status = "pending";  // pending, claimed, answered, declined, cancelled, expired
    std::optional<std::string> staffName;
    std::optional<std::string> businessName;
    SteadyClock::time_point expiresAt{};
    std::optional<std::int64_t> sessionId;

    // Still waiting for staff or for the customer's answer.
    bool open() const { return status == "pending" || status == "claimed"; }
};

class SupportCodes {
public:
    SupportCodes(std::size_t maxCodes, std::chrono::seconds lifetime) : maxCodes_(maxCodes), lifetime_(lifetime) {}

    enum class IssueFailure { full, noFreeCode };
    // A new pending code with six random digits that no open code shows.
    std::variant<SupportCode*, IssueFailure> issue(std::string installId, std::string deviceLabel);
    SupportCode* find(std::int64_t id);
    // The code staff typed: a pending one when several show these digits. Every code is brought up to
    // date on the way.
    SupportCode* byDigits(std::string_view digits);
    // An open code past its time becomes expired.
    static void refresh(SupportCode& code);
    std::map<std::int64_t, SupportCode>& all() { return codes_; }
    std::chrono::seconds lifetime() const { return lifetime_; }
    void clear();

private:
    bool makeRoom();

    std::size_t maxCodes_;
    std::chrono::seconds lifetime_;
    std::map<std::int64_t, SupportCode> codes_;
    std::int64_t nextId_ = 1;
};

}  // namespace ondrava::devserver
