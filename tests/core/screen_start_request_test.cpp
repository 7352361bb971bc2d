/*
 * Checks how ScreenStartRequest::parse turns a "screenStart" JSON object into a request. Members
 * that are absent, of the wrong JSON type or blank keep their default. Numbers are rounded and
 * then clamped into fixed ranges. The viewer name is trimmed and cut to eighty grapheme clusters,
 * with a byte bound as a backstop. Each case is compared as a whole request, so a parse that also
 * changes some other member fails too.
 */
#include <string>

#include <gtest/gtest.h>

#include "agent_core/json/Json.h"
#include "agent_core/screen/ScreenStartRequest.h"

namespace ondrava {
namespace {

// The members text is spliced in after the type member, so every case must start with a comma; an
// empty string gives an object that holds only the type.
ScreenStartRequest parse(const std::string& members) {
    return ScreenStartRequest::parse(*Json::object("{\"type\":\"screenStart\"" + members + "}"));
}

TEST(ScreenStartRequestTest, DefaultsAndRanges) {
    // A default-built request is the reference value for every member that is absent or rejected.
    const ScreenStartRequest defaults;
    EXPECT_EQ(parse(""), defaults);
    EXPECT_EQ(defaults.viewer, "Nhân viên hỗ trợ");

    const struct {
        const char* members;
        ScreenStartRequest expected;
    } cases[] = {
        {R"(,"monitor":2.5)", {.monitor = 3}},
        {R"(,"monitor":-2.5)", {.monitor = 0}},
        {R"(,"monitor":-1)", {.monitor = 0}},
        {R"(,"monitor":12)", {.monitor = 8}},
        {R"(,"monitor":1e300)", {.monitor = 8}},
        {R"(,"monitor":"2")", {}},
        {R"(,"fps":30)", {.fps = 5}},
        {R"(,"fps":0.1)", {.fps = 0.5}},
        {R"(,"fps":3.5)", {.fps = 3.5}},
        {R"(,"maxWidth":300)", {.maxWidth = 640}},
        {R"(,"maxWidth":1000.5)", {.maxWidth = 1001}},
        {R"(,"maxWidth":4000)", {.maxWidth = 1920}},
        {R"(,"quality":1)", {.quality = 0.85}},
        {R"(,"quality":0)", {.quality = 0.4}},
        {R"(,"quality":true)", {}},
        {R"(,"viewer":"   ")", {}},
        {R"(,"viewer":" \n Lan \t")", {.viewer = "Lan"}},
        {R"(,"viewer":5)", {}},
    };
    // Streaming the members text into the report names the case that failed.
    for (const auto& c : cases) EXPECT_EQ(parse(c.members), c.expected) << c.members;
}

TEST(ScreenStartRequestTest, ViewerIsCutToEightyCharacters) {
    std::string name;
    for (int i = 0; i < 100; ++i) name += "Ẫ";
    const std::string family = "👨‍👩‍👧";  // one character made of several code points
    std::string families;
    for (int i = 0; i < 90; ++i) families += family;

    // The expected value is eighty characters times their byte size, so eighty whole characters
    // are kept and the rest are dropped, even when one character is made of several code points.
    EXPECT_EQ(parse(R"(,"viewer":")" + name + "\"").viewer, name.substr(0, 80 * std::string("Ẫ").size()));
    EXPECT_EQ(parse(R"(,"viewer":")" + families + "\"").viewer, families.substr(0, 80 * family.size()));

    // Eighty characters, each under thousands of combining marks, are still a short name.
    std::string stacked;
    // Each cluster here is "a" plus 5000 two-byte marks, which is 10001 bytes. Eighty clusters are
    // therefore far over maxViewerBytes, so the byte bound decides the cut rather than the cluster
    // count. The result must still begin with a whole "a" and mark, which is three bytes.
    for (int c = 0; c < 80; ++c) {
        stacked += "a";
        for (int i = 0; i < 5000; ++i) stacked += "\u0301";
    }
    const std::string viewer = parse(R"(,"viewer":")" + stacked + "\"").viewer;
    EXPECT_LE(viewer.size(), ScreenStartRequest::maxViewerBytes);
    EXPECT_EQ(viewer.substr(0, 3), "a\u0301");
}

}  // namespace
}  // namespace ondrava
