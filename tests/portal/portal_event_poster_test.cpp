// The portal's event poster on the manual clock: what goes to the session at once, what waits in the agent
// (a new session's keyboard settling, single clicks kept apart) and that releaseAll drops what waits and
// lets go of what was pressed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "fakes/ManualQueue.h"
#include "platform/portal/PortalEventPoster.h"

namespace ondrava {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Records what the poster sends. Session id 0 stands for no session, and sends made then are
// discarded. dropQueued only counts how often it was called.
class RecordingSink : public PortalInputSink {
public:
    std::uint64_t session() const override { return id; }
    // Stream 7 covers 0..1919 x 0..1079 and stream 8 lies to its right, so every test point below
    // lands on stream 7.
    std::vector<PortalStream> streams() const override { return {{7, {0, 0, 1920, 1080}}, {8, {1920, 0, 1280, 1024}}}; }
    void send(const PortalInput& call) override {
        if (id != 0) calls.push_back(call);
    }
    void dropQueued() override { ++drops; }
    int drops = 0;
    std::uint64_t id = 1;
    std::vector<PortalInput> calls;
};

PortalInput key(std::int32_t sym, bool pressed) { return PortalCall::KeyboardKeysym{sym, pressed}; }
PortalInput button(std::int32_t code, bool pressed) { return PortalCall::PointerButton{code, pressed}; }
PortalInput motion(double x, double y) { return PortalCall::PointerMotionAbsolute{7, x, y}; }
// A clickState of 1 is a single click and 2 a double click. A lift carries no click state.
MouseEvent press(double x, std::int64_t clickState = 1) {
    return MouseEvent{MouseEventKind::leftMouseDown, {x, 10}, leftButton, clickState};
}
MouseEvent lift(double x) { return MouseEvent{MouseEventKind::leftMouseUp, {x, 10}, leftButton, std::nullopt}; }
KeyEvent text(std::u16string typed) { return KeyEvent{0, true, 0, std::move(typed)}; }

class PortalEventPosterTest : public ::testing::Test {
protected:
    // Past the new session's settling, with nothing recorded.
    void warm() {
        // Any first input wakes the session and starts the warm-up. Advancing the clock by warmUp
        // lets what waited go out, and the recording is then cleared.
        poster->post(MouseEvent{MouseEventKind::mouseMoved, {1, 1}, leftButton, std::nullopt});
        queue->advance(PortalEventPoster::warmUp);
        sink->calls.clear();
    }
    std::vector<std::string> logLines() const {
        std::vector<std::string> lines;
        const std::string all = log.allLines();
        // The first 10 characters of each line are dropped before comparing. A last line with no
        // newline ends at all.size(), and an empty log yields no lines.
        for (std::size_t start = 0; start < all.size();) {
            const std::size_t end = std::min(all.find('\n', start), all.size());
            lines.push_back(all.substr(start + 10, end - start - 10));
            start = end + 1;
        }
        return lines;
    }

    std::shared_ptr<ManualQueue> queue = std::make_shared<ManualQueue>();
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    AgentLog log;
    // Declared after log, so the poster is destroyed first and its destructor can still write to
    // the log and send to the sink.
    std::unique_ptr<PortalEventPoster> poster = std::make_unique<PortalEventPoster>(queue, sink, &log);
};

TEST_F(PortalEventPosterTest, ANewSessionsKeyboardIsWokenAndTheFirstInputWaitsForItToSettle) {
    sink->id = 0;
    poster->post(text(u"a"));
    EXPECT_THAT(sink->calls, IsEmpty()) << "no session takes input";

    sink->id = 1;
    poster->post(text(u"a"));
    poster->post(text(u"b"));
    // The wake sequence is a zero relative motion followed by a shift press and release. Input
    // posted meanwhile waits for warmUp.
    const std::vector<PortalInput> wake = {PortalCall::PointerMotion{0, 0}, key(0xFFE1, true), key(0xFFE1, false)};
    EXPECT_EQ(sink->calls, wake);
    // 1 ms short of warmUp nothing more has gone out. At exactly warmUp the waiting "a" and "b"
    // follow the wake calls in posting order.
    queue->advance(PortalEventPoster::warmUp - std::chrono::milliseconds(1));
    EXPECT_EQ(sink->calls.size(), wake.size());
    queue->advance(std::chrono::milliseconds(1));
    EXPECT_THAT(sink->calls, ElementsAre(wake[0], wake[1], wake[2], key('a', true), key('a', false), key('b', true),
                                         key('b', false)));

    // Once settled, input goes out within the call; a later session is woken again.
    sink->calls.clear();
    poster->post(text(u"c"));
    EXPECT_THAT(sink->calls, ElementsAre(key('c', true), key('c', false)));
    // A new session id counts as a new session and is woken again before any input.
    sink->id = 2;
    sink->calls.clear();
    poster->post(text(u"d"));
    EXPECT_EQ(sink->calls, wake);
}

TEST_F(PortalEventPosterTest, SingleClicksAreKeptApartAndADoubleClickIsNot) {
    warm();
    poster->post(press(10));
    poster->post(lift(10));
    poster->post(press(10, 2));
    poster->post(lift(10));
    // Each button call is preceded by a motion to the click point. The press with clickState 2
    // goes out at once, with no wait.
    EXPECT_THAT(sink->calls, ElementsAre(motion(10, 10), button(0x110, true), motion(10, 10), button(0x110, false),
                                         motion(10, 10), button(0x110, true), motion(10, 10), button(0x110, false)));

    sink->calls.clear();
    queue->advance(std::chrono::milliseconds(100));
    poster->post(press(20));
    poster->post(lift(20));
    EXPECT_THAT(sink->calls, IsEmpty()) << "a second single click this soon would count as a double click";
    // The held click comes out once doubleClickTime has passed since the previous click: 100 ms
    // already advanced plus the rest.
    queue->advance(PortalEventPoster::doubleClickTime - std::chrono::milliseconds(100));
    EXPECT_THAT(sink->calls, ElementsAre(motion(20, 10), button(0x110, true), motion(20, 10), button(0x110, false)));
}

TEST_F(PortalEventPosterTest, ReleaseAllDropsWhatWaitsAndLetsGoOfWhatWasPressed) {
    struct Case {
        const char* what;
        std::function<void(PortalEventPoster&, ManualQueue&)> before;
        std::vector<PortalInput> released;
    };
    const Case cases[] = {
        {"a held button and key",
         [](PortalEventPoster& p, ManualQueue&) {
             p.post(press(10));
             p.post(KeyEvent{0, true, EventFlags::shift, {}});
         },
         {button(0x110, false), key('a', false), key(0xFFE1, false)}},
        {"a click still kept apart",
         [](PortalEventPoster& p, ManualQueue&) {
             p.post(press(10));
             p.post(lift(10));
             p.post(press(30));
             p.post(MouseEvent{MouseEventKind::leftMouseDragged, {40, 10}, leftButton, std::nullopt});
         },
         {button(0x110, false)}},
        {"a release waiting behind a click kept apart",
         [](PortalEventPoster& p, ManualQueue&) {
             p.post(MouseEvent{MouseEventKind::rightMouseDown, {10, 10}, rightButton, 1});
             p.post(press(20));
             p.post(MouseEvent{MouseEventKind::rightMouseUp, {20, 10}, rightButton, std::nullopt});
         },
         {button(0x111, false), button(0x110, false)}},
        {"nothing", [](PortalEventPoster&, ManualQueue&) {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new session id for each case makes warm() go through the wake and settling again, so
        // cases do not share state.
        ++sink->id;
        warm();
        c.before(*poster, *queue);
        const auto sentBefore = sink->calls.size();
        const int dropsBefore = sink->drops;
        poster->releaseAll();
        // Each releaseAll asks the sink exactly once to drop what it still holds back.
        EXPECT_EQ(sink->drops, dropsBefore + 1) << "what the sink still holds back goes too";
        const std::vector<PortalInput> released(sink->calls.begin() + static_cast<std::ptrdiff_t>(sentBefore),
                                                sink->calls.end());
        EXPECT_EQ(released, c.released);
        // Five seconds on the clock is past every wait above, so anything dropped would have shown
        // up by now.
        queue->advance(std::chrono::seconds(5));
        EXPECT_EQ(sink->calls.size(), sentBefore + c.released.size()) << "nothing that waited goes out later";
        poster->releaseAll();
        EXPECT_EQ(sink->calls.size(), sentBefore + c.released.size()) << "released once";
        sink->calls.clear();
    }
}

TEST_F(PortalEventPosterTest, AFloodWhileInputWaitsIsDroppedWholeEventsAtATime) {
    sink->calls.clear();
    // No warm(), so every post waits behind the warm-up. Each "ab" is four calls, more than the
    // waiting limit can hold.
    for (std::size_t i = 0; i < PortalEventPoster::maxWaiting; ++i) poster->post(text(u"ab"));
    queue->advance(PortalEventPoster::warmUp);
    ASSERT_GE(sink->calls.size(), PortalEventPoster::maxWaiting);
    EXPECT_LE(sink->calls.size(), PortalEventPoster::maxWaiting + 8);
    // The three wake calls take indices 0 to 2, so each whole tap group of four ends on "b" up at
    // 6, 10, 14 and so on; a cut inside a group would break this pattern.
    for (std::size_t i = 6; i < sink->calls.size(); i += 4) {  // after the three calls that wake the session
        EXPECT_EQ(sink->calls[i], key('b', false)) << "whole taps only";
    }
}

TEST_F(PortalEventPosterTest, ThePosterGoingAwayLetsGoOfWhatWasPressed) {
    warm();
    poster->post(press(10));
    sink->calls.clear();
    // Destroying the poster sends the up for the button still held.
    poster.reset();
    EXPECT_THAT(sink->calls, ElementsAre(button(0x110, false)));
}

TEST_F(PortalEventPosterTest, CharactersTypedThroughTheHexEntryAreNamedOncePerBurst) {
    warm();
    poster->post(text(u"Xin chào 👋"));
    // The burst ends only after burstEnd with no hex-typed input. The second post at burstEnd/2
    // restarts that wait, so the line appears at 3/2 burstEnd.
    queue->advance(PortalEventPoster::burstEnd / 2);
    poster->post(text(u"à ế"));
    queue->advance(PortalEventPoster::burstEnd / 2);
    EXPECT_THAT(logLines(), IsEmpty()) << "the burst goes on";
    queue->advance(PortalEventPoster::burstEnd / 2);
    // Code points are listed once each in order of first use: à, then 👋, then ế, with the second à
    // not repeated.
    EXPECT_THAT(logLines(), ElementsAre("[điều khiển] Những ký tự ngoài bố cục bàn phím được gõ bằng Ctrl+Shift+U; "
                                        "ứng dụng không nhận cách gõ này sẽ không hiện chúng: U+00E0 U+1F44B U+1EBF."));
    poster->post(text(u"plain"));
    queue->advance(PortalEventPoster::burstEnd);
    // Text made only of layout characters starts no burst, so the log stays at one line.
    EXPECT_EQ(logLines().size(), 1u) << "a burst of the layout's own characters logs nothing";
}

}  // namespace
}  // namespace ondrava
