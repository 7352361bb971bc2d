#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "agent_core/annotations/Annotation.h"
#include "agent_core/json/Json.h"
#include "agent_core/text/Unicode.h"

namespace ondrava {
namespace {

using Kind = Annotation::Kind;

std::optional<Annotation> parse(std::string_view json) {
    const auto object = Json::object(json);
    EXPECT_TRUE(object) << json;
    return object ? Annotation::parse(*object) : std::nullopt;
}

TEST(AnnotationKind, RawValuesRoundTripExactly) {
    for (Kind kind : {Kind::pointer, Kind::pen, Kind::arrow, Kind::box, Kind::label}) {
        EXPECT_EQ(Annotation::kindFrom(Annotation::rawValue(kind)), kind);
    }
    for (const char* raw : {"Pointer", "BOX", "", " pen", "labels"}) EXPECT_FALSE(Annotation::kindFrom(raw)) << raw;
}

TEST(AnnotationParse, RefusesWhatCannotMakeAnAnnotation) {
    const char* cases[] = {
        R"({"points":[[0.5,0.5]]})",
        R"({"kind":"Pointer","points":[[0.5,0.5]]})",
        R"({"kind":3,"points":[[0.5,0.5]]})",
        R"({"kind":"pointer"})",
        R"({"kind":"pointer","points":{"0":[0.5,0.5]}})",
        R"({"kind":"pointer","points":null})",
        R"({"kind":"pointer","points":[]})",
        R"({"kind":"pointer","points":[[-0.01,0.5]]})",
        R"({"kind":"pen","points":[[1.0000001,0],[0,"1"],[0.2],7]})",
        R"({"kind":"label","points":[[0.5,0.5]]})",
        R"({"kind":"label","points":[[0.5,0.5]],"text":" \t\r\n \u2028\u00a0 "})",
        R"({"kind":"label","points":[[0.5,0.5]],"text":42})",
    };
    for (const char* json : cases) EXPECT_FALSE(parse(json)) << json;
}

TEST(AnnotationParse, KeepsOnlyAcceptablePoints) {
    const struct {
        const char* points;
        std::vector<Annotation::Point> expected;
    } cases[] = {
        {"[[0.5,0.5,9]]", {{0.5, 0.5}}},
        {R"([[1.5,0.2],[0.3],"x",[0,1]])", {{0, 1}}},
        {"[[0,0],[1,1],[null,0.5],[0.25,true],[[0.1],0.1],[0.75,0.125]]", {{0, 0}, {1, 1}, {0.75, 0.125}}},
        {"[[1e-300,0.999999]]", {{1e-300, 0.999999}}},
    };
    for (const auto& c : cases) {
        const auto a = parse(std::string(R"({"kind":"pen","points":)") + c.points + "}");
        ASSERT_TRUE(a) << c.points;
        EXPECT_EQ(a->points, c.expected) << c.points;
    }
}

TEST(AnnotationParse, StopsAtFourHundredPoints) {
    JsonArray points;
    for (int i = 0; i < 450; ++i) points.push_back(JsonArray{JsonValue(i / 1000.0), JsonValue(0.5)});
    points[3] = JsonValue("not a point");
    const auto a = Annotation::parse({{"kind", "pen"}, {"points", points}});
    ASSERT_TRUE(a);
    ASSERT_EQ(a->points.size(), 400u);
    EXPECT_EQ(a->points[3], (Annotation::Point{0.004, 0.5}));
    EXPECT_EQ(a->points.back(), (Annotation::Point{0.400, 0.5}));
}

TEST(AnnotationParse, RefusesNonFiniteCoordinatesBuiltInMemory) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    JsonArray points{JsonArray{JsonValue(nan), JsonValue(0.5)}, JsonArray{JsonValue(0.5), JsonValue(inf)},
                     JsonArray{JsonValue(0.5), JsonValue(nan)}};
    EXPECT_FALSE(Annotation::parse({{"kind", "box"}, {"points", points}}));
}

TEST(AnnotationParse, CleansLabelText) {
    const struct {
        const char* text;  // JSON string body
        const char* expected;
    } cases[] = {
        {R"( one\r\n\ttwo   three )", "one two three"},
        {R"(a\u000bb\u000cc\u0085d\u2028e\u2029f)", "a b c d e f"},
        {R"(\r\r\n\n x)", "x"},
        {R"(\u00a0\u3000 Xin chào\u2003)", "Xin chào"},
        {R"(a\u00a0\u00a0b)", "a\u00a0\u00a0b"},
        // A space carrying a combining mark is one character of its own, not a second space.
        {R"(e\u0301  \u0301x)", "e\u0301  \u0301x"},
        {R"(a \t\r\n  b)", "a b"},
    };
    for (const auto& c : cases) {
        const auto a = parse(std::string(R"({"kind":"label","points":[[0.1,0.2],[0.3,0.4]],"text":")") + c.text + "\"}");
        ASSERT_TRUE(a) << c.text;
        EXPECT_EQ(a->text, c.expected) << c.text;
        EXPECT_EQ(a->points, (std::vector<Annotation::Point>{{0.1, 0.2}})) << c.text;
    }
}

TEST(AnnotationParse, CutsLongLabelTextInCharacters) {
    const auto label = [](const std::string& text) {
        return Annotation::parse({{"kind", "label"}, {"points", JsonArray{JsonArray{JsonValue(0.5), JsonValue(0.5)}}},
                                  {"text", text}});
    };
    // The 120th character is a space: the cut is trimmed once more.
    std::string spaced = std::string(119, 'a') + " " + std::string(10, 'b');
    auto a = label(spaced);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->text, std::string(119, 'a'));

    // Vietnamese letters written with combining marks count once each, never cut inside.
    std::string combining;
    for (int i = 0; i < 130; ++i) combining += "e\u0302\u0301";
    a = label(combining);
    ASSERT_TRUE(a);
    EXPECT_EQ(Unicode::graphemeCount(a->text), Annotation::maxLabelText);
    EXPECT_EQ(a->text.size(), 120u * std::string("e\u0302\u0301").size());

    std::string exact(120, 'z');
    a = label(exact);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->text, exact);
}

TEST(AnnotationParse, TextOnlyForLabels) {
    const auto a = parse(R"({"kind":"pen","points":[[0.1,0.1],[0.2,0.2]],"text":"hello"})");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->text, "");
    EXPECT_EQ(a->points.size(), 2u);
}

TEST(AnnotationParse, ColourFallsBackUnlessHashAndSixHexDigits) {
    const struct {
        const char* member;
        const char* expected;
    } cases[] = {
        {R"("color":"#A1b2C3")", "#A1b2C3"},
        {R"("color":"#000000")", "#000000"},
        {R"("color":"a1b2c3")", "#e11d48"},
        {R"("color":"#abc")", "#e11d48"},
        {R"("color":"#abcdef0")", "#e11d48"},
        {R"("color":" #abcdef")", "#e11d48"},
        {R"("color":"#abcdeg")", "#e11d48"},
        {R"("color":"#\uff11\uff12\uff13\uff14\uff15\uff16")", "#e11d48"},
        {R"("color":123456)", "#e11d48"},
        {R"("other":1)", "#e11d48"},
    };
    for (const auto& c : cases) {
        const auto a = parse(std::string(R"({"kind":"pointer","points":[[0.5,0.5]],)") + c.member + "}");
        ASSERT_TRUE(a) << c.member;
        EXPECT_EQ(a->color, c.expected) << c.member;
    }
}

TEST(AnnotationParse, TimeToLive) {
    const struct {
        const char* kind;
        const char* ttl;  // empty: no member
        double expected;
    } cases[] = {
        {"pointer", "", 3}, {"pen", "", 8},        {"arrow", "", 8},    {"box", "", 8},
        {"label", "", 12},  {"box", "-4", 0},      {"box", "1000000", 600}, {"box", "600", 600},
        {"box", "599.5", 599.5}, {"box", "2.5", 2.5}, {"box", "0", 0},  {"pen", "\"5\"", 8},
        {"pen", "null", 8}, {"pen", "-0.0", 0},
    };
    for (const auto& c : cases) {
        std::string json = std::string(R"({"kind":")") + c.kind + R"(","points":[[0.5,0.5]],"text":"t")";
        if (*c.ttl) json += std::string(R"(,"ttl":)") + c.ttl;
        const auto a = parse(json + "}");
        ASSERT_TRUE(a) << json;
        EXPECT_EQ(a->ttl, c.expected) << json;
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const JsonArray point{JsonArray{JsonValue(0.5), JsonValue(0.5)}};
    EXPECT_EQ(Annotation::parse({{"kind", "box"}, {"points", point}, {"ttl", nan}})->ttl, 0);
    EXPECT_EQ(Annotation::parse({{"kind", "box"}, {"points", point}, {"ttl", inf}})->ttl, 600);
    EXPECT_EQ(Annotation::parse({{"kind", "box"}, {"points", point}, {"ttl", -inf}})->ttl, 0);
}

TEST(AnnotationParse, PulseOnlyForBoxAndLabelWhenTrue) {
    const struct {
        const char* kind;
        const char* pulse;
        bool expected;
    } cases[] = {
        {"box", "true", true},      {"label", "true", true},   {"arrow", "true", false},
        {"pointer", "true", false}, {"pen", "true", false},    {"label", "1", false},
        {"box", "\"true\"", false}, {"box", "false", false},   {"box", "null", false},
    };
    for (const auto& c : cases) {
        const std::string json = std::string(R"({"kind":")") + c.kind +
                                 R"(","points":[[0.5,0.5]],"text":"t","pulse":)" + c.pulse + "}";
        const auto a = parse(json);
        ASSERT_TRUE(a) << json;
        EXPECT_EQ(a->pulse, c.expected) << json;
    }
}

TEST(AnnotationParse, IdentifierCutToFortyCharacters) {
    const struct {
        std::string member;
        std::string expected;
    } cases[] = {
        {R"("id":")" + std::string(50, 'k') + "\"", std::string(40, 'k')},
        {R"("id":"a1")", "a1"},
        {R"("id":"")", ""},
        {R"("id":7)", ""},
        {R"("other":1)", ""},
    };
    for (const auto& c : cases) {
        const auto a = parse(R"({"kind":"arrow","points":[[0.5,0.5]],)" + c.member + "}");
        ASSERT_TRUE(a) << c.member;
        EXPECT_EQ(a->id, c.expected) << c.member;
    }
    std::string flags;
    for (int i = 0; i < 45; ++i) flags += "\U0001F1FB\U0001F1F3";  // one flag: two code points, one character
    const auto a = Annotation::parse({{"kind", "arrow"}, {"points", JsonArray{JsonArray{JsonValue(0.5), JsonValue(0.5)}}},
                                      {"id", flags}});
    ASSERT_TRUE(a);
    EXPECT_EQ(Unicode::graphemeCount(a->id), 40u);
    EXPECT_EQ(a->id.size(), 40u * 8u);
}

TEST(AnnotationParse, FullMessageAndEquality) {
    const auto a = parse(
        R"({"type":"screenAnnotate","kind":"box","id":"b1","points":[[0.1,0.2],[0.3,0.4]],"color":"#00FF00","ttl":5,"pulse":true})");
    ASSERT_TRUE(a);
    Annotation expected;
    expected.id = "b1";
    expected.kind = Kind::box;
    expected.points = {{0.1, 0.2}, {0.3, 0.4}};
    expected.color = "#00FF00";
    expected.ttl = 5;
    expected.pulse = true;
    EXPECT_EQ(*a, expected);
    Annotation moved = expected;
    moved.points[1][0] = 0.31;
    EXPECT_NE(*a, moved);
}

}  // namespace
}  // namespace ondrava
