/*
 * Checks ControlInput::from, which turns a parsed JSON object into one normalised pointer, wheel,
 * key or text action, or into nothing when the input can't be used. Each table case goes through
 * parse, so the JSON text is read first, and a reading failure fails the test as well as the case.
 * The tables pin where values are refused and where they are clamped, defaulted or stripped
 * instead.
 */
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "agent_core/control/ControlInput.h"
#include "agent_core/json/Json.h"

namespace ondrava {
namespace {

using CI = ControlInput;
using B = CI::Button;

// Returns nothing when the text is not an object, so such a case both records a failure and
// compares as a refusal.
std::optional<ControlInput> parse(std::string_view json) {
    const auto object = Json::object(json);
    EXPECT_TRUE(object) << json;
    return object ? ControlInput::from(*object) : std::nullopt;
}

struct Case {
    const char* json;
    std::optional<ControlInput> expected;
};

// Lets googletest show a failing parameter by its JSON text.
void PrintTo(const Case& c, std::ostream* os) { *os << c.json; }

class ControlInputParsing : public testing::TestWithParam<Case> {};

TEST_P(ControlInputParsing, GivesTheNormalisedInputOrNothing) {
    const auto& c = GetParam();
    EXPECT_EQ(parse(c.json), c.expected);
}

// Coordinates above 1, even 1e308, are clamped to 1, while one below 0, missing, null or not a
// number refuses the input; the button is right only for the exact string "right" and left
// otherwise, and action names match only in exact case.
INSTANTIATE_TEST_SUITE_P(
    Pointer, ControlInputParsing,
    testing::Values(
        Case{R"({"action":"move","x":0.25,"y":0.5})", CI{CI::Move{0.25, 0.5}}},
        Case{R"({"action":"move","x":1.7,"y":0.5})", CI{CI::Move{1, 0.5}}},
        Case{R"({"action":"move","x":0.5,"y":1e308})", CI{CI::Move{0.5, 1}}},
        Case{R"({"action":"move","x":0,"y":0})", CI{CI::Move{0, 0}}},
        Case{R"({"action":"move","x":-0.1,"y":0.5})", std::nullopt},
        Case{R"({"action":"move","x":0.5,"y":-1e-9})", std::nullopt},
        Case{R"({"action":"move","x":0.5})", std::nullopt},
        Case{R"({"action":"move","x":"0.5","y":0.5})", std::nullopt},
        Case{R"({"action":"move","x":null,"y":0.5})", std::nullopt},
        Case{R"({"action":"down","x":0.1,"y":0.2})", CI{CI::Down{0.1, 0.2, B::left}}},
        Case{R"({"action":"up","x":0.1,"y":0.2,"button":"right"})", CI{CI::Up{0.1, 0.2, B::right}}},
        Case{R"({"action":"click","x":0.1,"y":0.2,"button":"right"})", CI{CI::Click{0.1, 0.2, B::right}}},
        Case{R"({"action":"click","x":0.1,"y":0.2,"button":"Right"})", CI{CI::Click{0.1, 0.2, B::left}}},
        Case{R"({"action":"click","x":0.1,"y":0.2,"button":"middle"})", CI{CI::Click{0.1, 0.2, B::left}}},
        Case{R"({"action":"click","x":0.1,"y":0.2,"button":2})", CI{CI::Click{0.1, 0.2, B::left}}},
        Case{R"({"action":"click","x":0.1,"y":0.2})", CI{CI::Click{0.1, 0.2, B::left}}},
        Case{R"({"action":"click","y":0.2})", std::nullopt},
        Case{R"({"action":"dblclick","x":0.3,"y":0.4,"button":"right"})",
             CI{CI::DoubleClick{0.3, 0.4, B::right}}},
        Case{R"({"action":"doubleClick","x":0.3,"y":0.4})", std::nullopt},
        Case{R"({"action":"Click","x":0.3,"y":0.4})", std::nullopt},
        Case{R"({"action":"MOVE","x":0.3,"y":0.4})", std::nullopt},
        Case{R"({"action":"drag","x":0.3,"y":0.4})", std::nullopt},
        Case{R"({"x":0.3,"y":0.4})", std::nullopt},
        Case{R"({"action":3,"x":0.3,"y":0.4})", std::nullopt}));

// Delta is cut toward zero and capped at 10 either way: 2.9 gives 2 and -35 gives -10, while 0.9,
// -0.4 and 0 cut to 0 and are refused, as is a missing or string delta.
INSTANTIATE_TEST_SUITE_P(
    Wheel, ControlInputParsing,
    testing::Values(Case{R"({"action":"wheel","x":0.5,"y":0.5,"delta":2.9})", CI{CI::Wheel{0.5, 0.5, 2}}},
                    Case{R"({"action":"wheel","x":0.5,"y":0.5,"delta":-2.9})", CI{CI::Wheel{0.5, 0.5, -2}}},
                    Case{R"({"action":"wheel","x":0.5,"y":0.5,"delta":-35})", CI{CI::Wheel{0.5, 0.5, -10}}},
                    Case{R"({"action":"wheel","x":0.5,"y":0.5,"delta":1e300})", CI{CI::Wheel{0.5, 0.5, 10}}},
                    Case{R"({"action":"wheel","x":0.5,"y":0.5,"delta":-1e300})", CI{CI::Wheel{0.5, 0.5, -10}}},
                    Case{R"({"action":"wheel","x":0.5,"y":0.5,"delta":10})", CI{CI::Wheel{0.5, 0.5, 10}}},
                    Case{R"({"action":"wheel","x":0.5,"y":0.5,"delta":0.9})", std::nullopt},
                    Case{R"({"action":"wheel","x":0.5,"y":0.5,"delta":-0.4})", std::nullopt},
                    Case{R"({"action":"wheel","x":0.5,"y":0.5,"delta":0})", std::nullopt},
                    Case{R"({"action":"wheel","x":0.5,"y":0.5})", std::nullopt},
                    Case{R"({"action":"wheel","x":0.5,"y":0.5,"delta":"3"})", std::nullopt},
                    Case{R"({"action":"wheel","x":-0.5,"y":0.5,"delta":3})", std::nullopt}));

// Modifiers count only when they are JSON true, ctrl together with alt is refused, key names must
// match in case, and coordinates on a key action are ignored rather than checked.
INSTANTIATE_TEST_SUITE_P(
    Key, ControlInputParsing,
    testing::Values(
        Case{R"({"action":"key","key":"c","ctrl":true})", CI{CI::Key{"c", true, false, false}}},
        Case{R"({"action":"key","key":"C","ctrl":true,"shift":true})", CI{CI::Key{"C", true, true, false}}},
        Case{R"({"action":"key","key":"F5","alt":true})", CI{CI::Key{"F5", false, false, true}}},
        Case{R"({"action":"key","key":"Tab","ctrl":true,"shift":true})", CI{CI::Key{"Tab", true, true, false}}},
        Case{R"({"action":"key","key":"c","ctrl":true,"alt":true})", std::nullopt},
        Case{R"({"action":"key","key":"c","ctrl":1})", CI{CI::Key{"c", false, false, false}}},
        Case{R"({"action":"key","key":"c","ctrl":"true","shift":null})", CI{CI::Key{"c", false, false, false}}},
        Case{R"({"action":"key","key":"enter"})", std::nullopt},
        Case{R"({"action":"key","key":"ENTER"})", std::nullopt},
        Case{R"({"action":"key","key":" "})", std::nullopt},
        Case{R"({"action":"key","key":"-"})", std::nullopt},
        Case{R"({"action":"key","key":""})", std::nullopt},
        Case{R"({"action":"key"})", std::nullopt},
        Case{R"({"action":"key","key":"Space","x":-4})", CI{CI::Key{"Space", false, false, false}}}));

// Line breaks, tabs and other control characters are removed rather than turned into spaces, DEL
// and a leading combining mark stay, and text left empty after removal is refused.
INSTANTIATE_TEST_SUITE_P(
    Text, ControlInputParsing,
    testing::Values(
        Case{R"({"action":"text","text":"\tx\ny"})", CI{CI::Text{"xy"}}},
        Case{R"({"action":"text","text":"\r\n\t\n\u2028\u2029\u0085\u000b\f"})", std::nullopt},
        Case{R"({"action":"text","text":"a\r\nb\u0000c\u001fd"})", CI{CI::Text{"abcd"}}},
        Case{R"({"action":"text","text":"a\u007fb"})", CI{CI::Text{"a\x7f" "b"}}},
        Case{R"({"action":"text","text":"Tiếng Việt có dấu"})", CI{CI::Text{"Tiếng Việt có dấu"}}},
        Case{R"({"action":"text","text":"\n\u0301e"})", CI{CI::Text{"\xcc\x81" "e"}}},
        Case{R"({"action":"text","text":""})", std::nullopt},
        Case{R"({"action":"text"})", std::nullopt},
        Case{R"({"action":"text","text":7})", std::nullopt}));

TEST(ControlInputText, KeepsTheFirst200Characters) {
    const std::string long250(250, 'a');
    // JsonObject is built directly here, so the JSON text reader is not involved.
    const auto input = ControlInput::from(JsonObject{{"action", "text"}, {"text", long250}});
    ASSERT_TRUE(input);
    EXPECT_EQ(std::get<CI::Text>(input->action).text, std::string(200, 'a'));
}

TEST(ControlInputText, CountsCharactersNotCodePointsOrBytes) {
    // 201 family emoji, each one character of seven code points; then the 200 kept are whole.
    const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
    std::string text;
    for (int i = 0; i < 201; ++i) text += family;
    const auto input = ControlInput::from(JsonObject{{"action", "text"}, {"text", text}});
    ASSERT_TRUE(input);
    // family.size() is the byte length of one character, so a cut inside one would leave a size
    // that is not a multiple of it.
    EXPECT_EQ(std::get<CI::Text>(input->action).text.size(), 200 * family.size());
}

TEST(ControlInputText, LineBreaksAmongManyCharactersDoNotCount) {
    std::string text;
    // Removal happens before counting: the 300 line breaks are dropped first, so the limit keeps
    // 200 of the 300 x characters.
    for (int i = 0; i < 300; ++i) text += "\nx";
    const auto input = ControlInput::from(JsonObject{{"action", "text"}, {"text", text}});
    ASSERT_TRUE(input);
    EXPECT_EQ(std::get<CI::Text>(input->action).text, std::string(200, 'x'));
}

TEST(ControlInputPosition, NonFiniteCoordinatesAreRefusedOrCapped) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Values built in code can be NaN or infinite, which JSON text cannot carry: NaN and -inf are
    // refused, +inf is clamped to 1 like any value above 1, and a NaN delta is refused.
    EXPECT_FALSE(ControlInput::from(JsonObject{{"action", "move"}, {"x", nan}, {"y", 0.5}}));
    EXPECT_FALSE(ControlInput::from(JsonObject{{"action", "move"}, {"x", 0.5}, {"y", -inf}}));
    EXPECT_EQ(ControlInput::from(JsonObject{{"action", "move"}, {"x", inf}, {"y", 0.5}}), (CI{CI::Move{1, 0.5}}));
    EXPECT_FALSE(ControlInput::from(JsonObject{{"action", "wheel"}, {"x", 0.5}, {"y", 0.5}, {"delta", nan}}));
}

TEST(ControlInputButton, RawValues) {
    // These strings are the ones the "button" member accepts.
    EXPECT_EQ(rawValue(B::left), "left");
    EXPECT_EQ(rawValue(B::right), "right");
}

}  // namespace
}  // namespace ondrava
