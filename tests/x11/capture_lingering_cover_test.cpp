#include <chrono>
#include <vector>

#include <gtest/gtest.h>

#include "platform/x11/X11LingeringCover.h"

namespace ondrava {
namespace {

using namespace std::chrono_literals;

const X11Rect bar{400, 8, 430, 40};
const X11Rect label{60, 340, 130, 36};
const X11Rect movedBar{400, 300, 430, 40};

// What our windows covered lately stays taken out for a second after it went or moved, then is given back
// to the screen once, as a change.
TEST(CaptureLingeringCover, WhatOurWindowsLeftStaysOutForASecondThenComesBack) {
    struct Step {
        std::chrono::milliseconds at;
        std::vector<X11Rect> covered;
        std::vector<X11Rect> lingering;
        std::vector<X11Rect> expired;
    };
    const std::vector<Step> steps = {
        {0ms, {bar, label}, {}, {}},
        {200ms, {bar, label}, {}, {}},
        {400ms, {bar}, {bar, label}, {}},            // the label went: the screen may still fade it out
        {600ms, {movedBar}, {bar, label, bar}, {}},  // the bar moved: its old place too
        {1300ms, {movedBar}, {bar, label, bar}, {}},
        {1450ms, {movedBar}, {bar}, {bar, label}},
        {1500ms, {movedBar}, {bar}, {}},
        {1700ms, {}, {movedBar}, {bar}},  // the bar went: only its last place lingers
        {1800ms, {}, {movedBar}, {}},
        {2800ms, {}, {}, {movedBar}},
    };
    X11LingeringCover cover;
    const TimePoint start{};
    for (const auto& step : steps) {
        const auto lingering = cover.update(step.covered, start + step.at);
        EXPECT_EQ(lingering, step.lingering) << step.at.count() << " ms";
        EXPECT_EQ(cover.expired(), step.expired) << step.at.count() << " ms";
    }
}

}  // namespace
}  // namespace ondrava
