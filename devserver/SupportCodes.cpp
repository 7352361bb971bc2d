/*
 * Keeps support codes in a map keyed by an increasing id and issues new ones with random digits
 * and a secret. Open codes are marked expired lazily, when they are looked up or when room is
 * needed.
 */
#include "devserver/SupportCodes.h"

#include <algorithm>

#include "devserver/Random.h"

namespace ondrava::devserver {

std::variant<SupportCode*, SupportCodes::IssueFailure> SupportCodes::issue(std::string installId,
                                                                           std::string deviceLabel) {
    if (!makeRoom()) return IssueFailure::full;
    std::string display;
    // Up to 100 draws; digits already used by a closed code may be drawn again.
    for (int attempt = 0; attempt < 100 && display.empty(); ++attempt) {
        std::string candidate = randomDigits(6);
        const bool taken = std::any_of(codes_.begin(), codes_.end(), [&](const auto& entry) {
            return entry.second.code == candidate && entry.second.open();
        });
        if (!taken) display = std::move(candidate);
    }
    if (display.empty()) return IssueFailure::noFreeCode;

    const std::int64_t id = nextId_++;
    SupportCode& code = codes_[id];
    code.id = id;
    code.code = std::move(display);
    code.secret = randomHex(32);
    code.installId = std::move(installId);
    code.deviceLabel = std::move(deviceLabel);
    code.expiresAt = SteadyClock::now() + lifetime_;
    return &code;
}

SupportCode* SupportCodes::find(std::int64_t id) {
    const auto it = codes_.find(id);
    return it == codes_.end() ? nullptr : &it->second;
}

SupportCode* SupportCodes::byDigits(std::string_view digits) {
    SupportCode* found = nullptr;
    for (auto& [id, code] : codes_) {
        refresh(code);
        // The first match in id order wins unless a later match is pending. For example, with an
        // expired id 3 and a pending id 7 sharing digits, id 7 is returned.
        if (code.code == digits && (found == nullptr || code.status == "pending")) found = &code;
    }
    return found;
}

void SupportCodes::refresh(SupportCode& code) {
    if (code.open() && SteadyClock::now() >= code.expiresAt) code.status = "expired";
}

void SupportCodes::clear() {
    codes_.clear();
    nextId_ = 1;
}

bool SupportCodes::makeRoom() {
    if (codes_.size() < maxCodes_) return true;
    // When full, the lowest-id code that is closed after refresh is evicted, one per issue; if
    // every code is still open, issue fails with full.
    for (auto it = codes_.begin(); it != codes_.end(); ++it) {
        refresh(it->second);
        if (!it->second.open()) {
            codes_.erase(it);
            return true;
        }
    }
    return false;
}

}  // namespace ondrava::devserver
