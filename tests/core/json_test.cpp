/*
 * Checks the JSON layer: Json::text and Json::data write objects with sorted keys and no
 * whitespace, falling back to {} when any part can't be written, and Json::object reads only a
 * single top-level object and refuses anything else. The typed accessors on a read object return a
 * value only for the matching kind, and ServerFrame::from builds on the reader for server
 * messages.
 */
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "agent_core/json/Json.h"
#include "agent_core/json/ServerFrame.h"

namespace ondrava {
namespace {

TEST(JsonWrite, SortsKeysAtEveryLevelWithoutWhitespace) {
    JsonObject inner;
    inner.set("z", 1);
    inner.set("a", true);
    JsonObject outer;
    outer.set("zeta", inner);
    outer.set("mid", JsonArray{JsonValue(nullptr), JsonValue("x")});
    outer.set("alpha", "a/b\"c\\\n\x01");
    EXPECT_EQ(Json::text(outer),
              R"({"alpha":"a\/b\"c\\\n\u0001","mid":[null,"x"],"zeta":{"a":true,"z":1}})");
}

TEST(JsonWrite, FallsBackToEmptyObject) {
    EXPECT_EQ(Json::text({}), "{}");
    // One non-finite number at any depth, or a string that is not UTF-8, replaces the whole output
    // with {} rather than dropping just that member.
    const double bad[] = {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
    for (double d : bad) {
        JsonObject nested;
        nested.set("n", d);
        EXPECT_EQ(Json::text({{"ok", 1}, {"deep", JsonArray{JsonValue(nested)}}}), "{}");
    }
    EXPECT_EQ(Json::data({{"s", std::string("\xff\xfe")}}), "{}");  // not UTF-8
}

TEST(JsonWrite, Numbers) {
    // Negative zero is written as 0, whole values up to 1e15 have no exponent, and fractions use
    // the fewest digits that read back the same value; 9007199254740993 is not a double, so the
    // literal already holds ...992.
    const struct {
        double value;
        const char* written;
    } cases[] = {
        {0, "0"},           {-0.0, "0"},        {42, "42"},           {-7, "-7"},
        {1.5, "1.5"},       {0.1, "0.1"},       {1e15, "1000000000000000"},
        {59999, "59999"},   {0.62, "0.62"},     {1.0 / 3, "0.3333333333333333"},
        {1e300, "1e+300"},  {9007199254740993.0, "9007199254740992"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Json::text({{"n", c.value}}), std::string(R"({"n":)") + c.written + "}") << c.value;
    }
}

TEST(JsonWrite, NonAsciiWrittenAsItself) {
    EXPECT_EQ(Json::text({{"t", "Kết nối 🎉"}}), R"({"t":"Kết nối 🎉"})");
}

TEST(JsonRead, AcceptsOnlyTopLevelObjects) {
    // Surrounding whitespace is allowed; trailing commas, single quotes, trailing text, NaN, a
    // number too large for a double, invalid UTF-8 and a lone surrogate escape are all refused.
    const struct {
        const char* text;
        bool isObject;
    } cases[] = {
        {"{}", true},          {" {\"a\":1} ", true}, {"[1,2]", false},     {"null", false},
        {"5", false},          {"\"s\"", false},      {"true", false},      {"not json", false},
        {"", false},           {"{\"a\":1,}", false}, {"{'a':1}", false},   {"{\"a\":1} x", false},
        {"{\"a\":NaN}", false}, {"{\"a\":1e400}", false}, {"{\"a\":\"\xff\"}", false},
        {"{\"a\":\"\\ud800\"}", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Json::object(c.text).has_value(), c.isObject) << c.text;
    }
    EXPECT_TRUE(Json::object("{}")->empty());
}

TEST(JsonRead, TheWholeInputMustBeOneObject) {
    using namespace std::string_literals;
    // A NUL byte is never valid outside a string and must be escaped inside one, so input holding one is
    // refused wherever it stands, the end of an otherwise complete object included.
    for (const std::string& text : {"{\"a\":1}\0"s, "{\"a\":1}\0{\"b\":2}"s, "{\"a\":1}\0garbage"s,
                                    "\0{\"a\":1}"s, "{\"a\":\"x\0y\"}"s, "{\"a\":1\0}"s, "{\"a\":1}\0 "s}) {
        EXPECT_FALSE(Json::object(text).has_value()) << testing::PrintToString(text);
    }
    // An escaped NUL is accepted and comes back as a real zero byte inside the string.
    EXPECT_EQ(Json::object(R"({"a":"x\u0000y"})")->string("a"), "x\0y"s);
}

TEST(JsonRead, ManyKeysInAnyOrderWithTheLastDuplicateWinning) {
    // Descending keys are the worst order for insertion into a sorted list; 100,000 of them make a
    // message of about 1.6 MB, well inside the 4 MiB a server message may have.
    constexpr int count = 100000;
    std::string text = "{";
    for (int i = count - 1; i >= 0; --i) {
        char key[16];
        std::snprintf(key, sizeof key, "k%06d", i);
        text += std::string("\"") + key + "\":" + std::to_string(i) + ",";
    }
    // Both appended keys repeat earlier ones, so the count stays 100000 and the later string
    // values replace the numbers.
    text += R"("k000007":"last","k099999":"again"})";
    auto parsed = Json::object(text);
    ASSERT_TRUE(parsed);
    ASSERT_EQ(parsed->size(), static_cast<std::size_t>(count));
    int expected = 0;
    std::string previous;
    // Iteration runs in ascending key order and the zero-padded names sort numerically, so the nth
    // member holds n, apart from the two replaced ones.
    for (const auto& [key, value] : *parsed) {
        EXPECT_LT(previous, key);
        previous = key;
        if (expected != 7 && expected != count - 1) {
            EXPECT_EQ(value.asNumber() ? *value.asNumber() : -1, expected) << key;
        }
        ++expected;
    }
    EXPECT_EQ(parsed->string("k000007"), "last");
    EXPECT_EQ(parsed->string("k099999"), "again");
    EXPECT_EQ(parsed->integer("k050000"), 50000);

    // Replacing a duplicate leaves one member in its sorted position, inside nested objects as
    // well.
    const struct {
        const char* text;
        const char* written;
    } duplicates[] = {
        {R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})"},
        {R"({"b":1,"a":{"y":1,"x":2,"y":3},"b":null})", R"({"a":{"x":2,"y":3},"b":null})"},
        {R"({"z":1,"z":2,"z":3})", R"({"z":3})"},
    };
    for (const auto& c : duplicates) {
        auto object = Json::object(c.text);
        ASSERT_TRUE(object) << c.text;
        EXPECT_EQ(Json::text(*object), c.written) << c.text;
    }
}

TEST(JsonRead, RefusesExcessiveNestingWithoutCrashing) {
    // A depth of 100000 is refused and 50 balanced levels are accepted, so the depth limit lies
    // between them.
    std::string deep(100000, '[');
    EXPECT_FALSE(Json::object("{\"a\":" + deep).has_value());
    std::string ok = "{\"a\":" + std::string(50, '[') + std::string(50, ']') + "}";
    EXPECT_TRUE(Json::object(ok).has_value());
}

TEST(JsonRead, RoundTripsThroughTheWriter) {
    // The escaped slash reads as / and the surrogate pair joins into one code point, so writing
    // and then reading again gives an equal object.
    const std::string text = R"({"a":[1,2.5,"x\/y",null,{"b":false}],"c":"\u00e9\ud83d\ude00"})";
    auto parsed = Json::object(text);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(Json::object(Json::text(*parsed)), parsed);
    EXPECT_EQ(parsed->string("c"), "é😀");
}

TEST(JsonAccessors, NeverConvertBetweenKinds) {
    // integer truncates toward zero (3.99 to 3, -3.99 to -3) and refuses 1e19, which is beyond
    // int64; a null member answers like a missing one for every accessor.
    auto o = Json::object(R"({"t":true,"one":1,"five":5,"s":"5","f":3.99,"m":-3.99,"n":null,"arr":[],"obj":{"k":1},
                              "huge":1e19})");
    ASSERT_TRUE(o);
    EXPECT_FALSE(o->number("t"));
    EXPECT_FALSE(o->boolean("one"));
    EXPECT_FALSE(o->string("five"));
    EXPECT_FALSE(o->integer("s"));
    EXPECT_EQ(o->integer("f"), 3);
    EXPECT_EQ(o->integer("m"), -3);
    EXPECT_FALSE(o->integer("huge"));
    EXPECT_FALSE(o->object("arr"));
    EXPECT_TRUE(o->object("obj"));
    EXPECT_EQ(o->boolean("t"), true);
    for (const char* key : {"n", "missing"}) {
        EXPECT_FALSE(o->string(key));
        EXPECT_FALSE(o->number(key));
        EXPECT_FALSE(o->boolean(key));
        EXPECT_FALSE(o->integer(key));
        EXPECT_FALSE(o->object(key));
    }
}

TEST(ServerFrameTest, NeedsANonEmptyStringType) {
    // A frame needs a string type that is not empty, and the whole object stays available as raw.
    for (const char* text : {R"({"type":""})", R"({"type":5})", R"({"x":1})", "[]", "nope"}) {
        EXPECT_FALSE(ServerFrame::from(std::string_view(text))) << text;
    }
    auto frame = ServerFrame::from(std::string_view(R"({"type":"pong","x":1})"));
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->type, "pong");
    EXPECT_EQ(frame->raw.string("type"), "pong");
    EXPECT_EQ(frame->raw.integer("x"), 1);
}

}  // namespace
}  // namespace ondrava
