// Permissions answered from plain fields, counting what was asked; with controlQuestion set, a request for
// control waits like the desktop's own question until the test answers it. Test thread only.
#pragma once

#include <utility>
#include <vector>

#include "app/base/Permissions.h"

namespace ondrava {

class FakePermissions : public Permissions {
public:
    bool screenCaptureGranted() override { return screenCapture; }
    void requestScreenCapture() override { ++screenCaptureRequests; }
    bool accessibilityTrusted(bool prompt) override {
        if (prompt) ++accessibilityPrompts;
        return accessibility;
    }
    Withdraw requestControl(ControlAnswer answer) override {
        ++controlRequests;
        if (!controlQuestion) return Permissions::requestControl(std::move(answer));
        openQuestions.push_back(std::move(answer));
        return [this] { ++withdrawals; };
    }

    // Answers the latest question, even a withdrawn one: a desktop's answer may cross the withdrawal.
    void answerControl(ControlRights rights) {
        if (openQuestions.empty()) return;
        auto answer = std::move(openQuestions.back());
        openQuestions.pop_back();
        answer(rights);
    }

    bool screenCapture = true;
    bool accessibility = true;
    bool controlQuestion = false;
    int screenCaptureRequests = 0;
    int accessibilityPrompts = 0;
    int controlRequests = 0;
    int withdrawals = 0;
    std::vector<ControlAnswer> openQuestions;
};

}  // namespace ondrava
