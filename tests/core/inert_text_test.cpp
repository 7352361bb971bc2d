// Outside text cannot start a line of its own in a one-line place, nor reorder the fixed wording around it.
#include <string>

#include <gtest/gtest.h>

#include "agent_core/annotations/Annotation.h"
#include "agent_core/json/Json.h"
#include "agent_core/screen/ScreenStartRequest.h"
#include "agent_core/text/InertText.h"

namespace ondrava {
namespace {

struct Case {
    std::string text;
    std::string oneLine;
    std::string body;
};

const Case cases[] = {
    {"Lan", "Lan", "Lan"},
    {"Nguyễn Thị Lan 👩‍💻", "Nguyễn Thị Lan 👩‍💻", "Nguyễn Thị Lan 👩‍💻"},
    {"Lan.\n\n\n\n\n.", "Lan.     .", "Lan.\n\n\n\n\n."},
    {"a\r\nb\rc\vd\fe", "a b c d e", "a\nb\nc\nd\ne"},
    {"a\u0085b\u2028c\u2029d", "a b c d", "a\nb\nc\nd"},
    {"a\tb", "a b", "a b"},
    {std::string("a\0b\x07" "c\x1b[31md\x7f" "e", 13) + "\u009bf", "a b c [31md e f", "abc[31mdef"},
    {"Lan\u202E", "Lan", "Lan"},
    {"\u202Aa\u202Bb\u202Cc\u202Dd\u202Ee", "abcde", "abcde"},
    {"\u2066a\u2067b\u2068c\u2069d", "abcd", "abcd"},
    {"\u200Ea\u200Fb\u061Cc", "abc", "abc"},
    {"Lan\nĐã dừng chia sẻ\u202E", "Lan Đã dừng chia sẻ", "Lan\nĐã dừng chia sẻ"},
    // Joiners and other invisible characters that reorder nothing stay: emoji and scripts need them.
    {"\u200D\u200C\u00AD", "\u200D\u200C\u00AD", "\u200D\u200C\u00AD"},
    {"a\xff" "b\xe1\x80", "a\uFFFDb\uFFFD\uFFFD", "a\uFFFDb\uFFFD\uFFFD"},
    {"", "", ""},
};

TEST(InertText, OneLinePlacesAndQuestionBodies) {
    for (const Case& c : cases) {
        EXPECT_EQ(InertText::oneLine(c.text), c.oneLine) << c.text;
        EXPECT_EQ(InertText::body(c.text), c.body) << c.text;
        // Made inert once, a text stays as it is.
        EXPECT_EQ(InertText::oneLine(c.oneLine), c.oneLine) << c.text;
        EXPECT_EQ(InertText::body(c.body), c.body) << c.text;
    }
}

// The places in the core that keep outside text for showing: the viewer's name, put into the consent
// question, the stop bar and the log, and an annotation's label.
TEST(InertText, ViewerNamesAndLabelsAreKeptInert) {
    const struct {
        std::string raw;
        std::string viewer;
        std::string label;
    } places[] = {
        {"Lan.\n\n\n\n\n.", "Lan.     .", "Lan. ."},
        {"Lan\u202E", "Lan", "Lan"},
        {"\u2067Lan\u2069\u200F", "Lan", "Lan"},
        {"Lan\nĐã dừng chia sẻ — hết phiên", "Lan Đã dừng chia sẻ — hết phiên", "Lan Đã dừng chia sẻ — hết phiên"},
        {"\u202E\n\u0007 ", "Nhân viên hỗ trợ", ""},
    };
    for (const auto& p : places) {
        EXPECT_EQ(ScreenStartRequest::parse(JsonObject{{"viewer", p.raw}}).viewer, p.viewer) << p.raw;
        const auto label = Annotation::parse(
            {{"kind", "label"}, {"points", JsonArray{JsonArray{JsonValue(0.5), JsonValue(0.5)}}}, {"text", p.raw}});
        EXPECT_EQ(label ? label->text : "", p.label) << p.raw;
    }
}

}  // namespace
}  // namespace ondrava
