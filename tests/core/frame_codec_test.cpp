/*
 * Checks the screen-frame wire format and the size rule for scaled captures. FrameCodec::header
 * builds the JSON header; build joins a 4-byte big-endian header length, the compact header text
 * and the image bytes into one message within the size limits; and read splits such a message back
 * into the parsed header and the offset of the image. The read tests use messages made by build as
 * well as hand-made broken ones.
 */
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "agent_core/json/Json.h"
#include "agent_core/screen/FrameCodec.h"
#include "agent_core/screen/ScaledSize.h"

namespace ondrava {
namespace {

// A header whose compact JSON text is exactly `bytes` long: {"k":"xxx…"} spends 8 bytes on syntax.
JsonObject headerOfSize(std::size_t bytes) { return JsonObject{{"k", std::string(bytes - 8, 'x')}}; }

// Four bytes, most significant first, as build writes them.
std::string lengthPrefix(std::uint32_t n) {
    return {static_cast<char>(n >> 24), static_cast<char>((n >> 16) & 0xFF), static_cast<char>((n >> 8) & 0xFF),
            static_cast<char>(n & 0xFF)};
}

struct SizeCase {
    std::int64_t pixelWidth, pixelHeight, maxWidth;
    PixelSize expected;
};

TEST(ScaledSize, FollowsTheSizeRule) {
    // Width is capped at maxWidth and height scaled in proportion, then both are kept even:
    // 3024x1964 at 1920 wide is about 1246.98 high and comes out 1246; a non-positive maxWidth
    // gives 2x2 and a non-positive source side gives 0x0.
    const SizeCase cases[] = {
        {2880, 1800, 1280, {1280, 800}}, {1920, 1080, 1280, {1280, 720}}, {1366, 768, 1280, {1280, 720}},
        {3456, 2234, 1280, {1280, 826}}, {3024, 1964, 1920, {1920, 1246}}, {1000, 700, 1280, {1000, 700}},
        {1279, 1001, 1280, {1278, 1000}}, {500, 1, 1280, {500, 2}},        {1440, 900, 0, {2, 2}},
        {1440, 900, -50, {2, 2}},          {1, 500, 1280, {0, 500}},        {1001, 501, 1280, {1000, 500}},
        {0, 900, 1280, {0, 0}},            {1440, 0, 1280, {0, 0}},         {-5, 900, 1280, {0, 0}},
        {1440, -1, 1280, {0, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(scaledSize(c.pixelWidth, c.pixelHeight, c.maxWidth), c.expected)
            << c.pixelWidth << "x" << c.pixelHeight << " max " << c.maxWidth;
    }
}

TEST(ScaledSize, HugeInputsStayInRange) {
    constexpr auto big = std::numeric_limits<std::int64_t>::max();
    // The largest int64 in every argument must not overflow into a zero, negative or odd size.
    const auto size = scaledSize(big, big, big);
    EXPECT_GT(size.width, 0);
    EXPECT_GT(size.height, 0);
    EXPECT_EQ(size.width % 2, 0);
    EXPECT_EQ(size.height % 2, 0);
}

TEST(FrameHeader, WritesEightSortedMembers) {
    const auto h = FrameCodec::header(7, 1280, 800, 1, 2, 1'700'000'000'123.4, 12.5);
    // Members come out in key order, with t and p rounded to integers and masked written as 0.
    EXPECT_EQ(Json::data(h), R"({"h":800,"masked":0,"mon":1,"mons":2,"p":13,"seq":7,"t":1700000000123,"w":1280})");
}

TEST(FrameHeader, RoundsTimesHalfAwayFromZero) {
    struct Case {
        double capturedAtMs, produceMs, t, p;
    };
    // Halves round away from zero (99.5 to 100, -2.5 to -3); a negative or NaN produce time
    // becomes 0, never -0, while t keeps its sign.
    const Case cases[] = {
        {99.5, 12.5, 100, 13},
        {-2.5, -0.4, -3, 0},
        {0.4, std::numeric_limits<double>::quiet_NaN(), 0, 0},
        {10, -7, 10, 0},
        {10, 0.49, 10, 0},
    };
    for (const auto& c : cases) {
        const auto h = FrameCodec::header(1, 2, 2, 0, 1, c.capturedAtMs, c.produceMs);
        EXPECT_EQ(h.number("t"), c.t) << c.capturedAtMs;
        EXPECT_EQ(h.number("p"), c.p) << c.produceMs;
        EXPECT_FALSE(std::signbit(*h.number("p"))) << "p must not be written as -0";
    }
}

TEST(FrameBuild, PrefixesTheHeaderLengthBigEndian) {
    const auto message = FrameCodec::build(headerOfSize(300), "\xFF\xD8");
    ASSERT_TRUE(message);
    // 300 is 0x012C, so the prefix is 00 00 01 2C and the image follows at 4 + 300 = 304.
    EXPECT_EQ(message->substr(0, 4), std::string("\x00\x00\x01\x2C", 4));
    EXPECT_EQ(message->size(), 4u + 300u + 2u);
    EXPECT_EQ(message->substr(4, 300), Json::data(headerOfSize(300)));
    EXPECT_EQ(message->substr(304), "\xFF\xD8");
}

TEST(FrameBuild, EnforcesHeaderAndImageLimits) {
    // 4096 header bytes is the largest allowed, and the image needs at least one byte.
    EXPECT_TRUE(FrameCodec::build(headerOfSize(4096), "j"));
    EXPECT_FALSE(FrameCodec::build(headerOfSize(4097), "j"));
    EXPECT_FALSE(FrameCodec::build(headerOfSize(20), ""));
    EXPECT_TRUE(FrameCodec::build(headerOfSize(20), "j"));
}

TEST(FrameBuild, RefusesMessagesOfTwoMebibytes) {
    const std::size_t headerBytes = 100;
    // The 4 length bytes, the header and the image must total less than maxMessageBytes: this sum
    // comes to one byte under it, 2097151, and one more image byte is refused.
    const std::size_t largestImage = FrameCodec::maxMessageBytes - 1 - 4 - headerBytes;
    const auto largest = FrameCodec::build(headerOfSize(headerBytes), std::string(largestImage, 'j'));
    ASSERT_TRUE(largest);
    EXPECT_EQ(largest->size(), 2097151u);
    EXPECT_FALSE(FrameCodec::build(headerOfSize(headerBytes), std::string(largestImage + 1, 'j')));
}

TEST(FrameBuild, UnwritableHeaderBecomesEmptyObject) {
    const JsonObject bad{{"t", std::numeric_limits<double>::infinity()}};
    // A header that can't be written, here because of infinity, becomes {} with length 2, and the
    // message is still built.
    const auto message = FrameCodec::build(bad, "jpeg");
    ASSERT_TRUE(message);
    EXPECT_EQ(*message, lengthPrefix(2) + "{}jpeg");
}

TEST(FrameRead, ReadsWhatBuildWrites) {
    const auto h = FrameCodec::header(42, 1280, 720, 0, 3, 1'700'000'000'000, 9);
    const auto message = FrameCodec::build(h, "\xFF\xD8\xFF\xD9");
    ASSERT_TRUE(message);
    const auto frame = FrameCodec::read(*message);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->header, h);
    // jpegOffset indexes the whole message, so the image is everything from there to the end.
    EXPECT_EQ(message->substr(frame->jpegOffset), "\xFF\xD8\xFF\xD9");
}

TEST(FrameRead, RefusesMalformedMessages) {
    const std::string header = R"({"a":1})";
    struct Case {
        const char* what;
        std::string message;
    };
    // read needs a length from 1 to 4096 that ends inside the message with at least one byte after
    // it, and those header bytes must form exactly one JSON object.
    const Case cases[] = {
        {"empty", ""},
        {"shorter than the length field", std::string("\x00\x00\x01", 3)},
        {"length zero", lengthPrefix(0) + header + "j"},
        {"length above the limit", lengthPrefix(4097) + header + std::string(4096, ' ') + "j"},
        {"length far above the message", lengthPrefix(0xFFFFFFFF) + header + "j"},
        {"header without image", lengthPrefix(7) + header},
        {"array header", lengthPrefix(3) + "[1]j"},
        {"string header", lengthPrefix(4) + "\"ab\"j"},
        {"number header", lengthPrefix(2) + "12j"},
        {"invalid JSON", lengthPrefix(7) + R"({"a":1,)" + "j"},
        {"length cuts the object", lengthPrefix(6) + header + "j"},
    };
    for (const auto& c : cases) EXPECT_FALSE(FrameCodec::read(c.message)) << c.what;
}

TEST(FrameRead, OneImageByteIsEnough) {
    const auto frame = FrameCodec::read(lengthPrefix(7) + R"({"a":1})" + "j");
    ASSERT_TRUE(frame);
    // 4 length bytes plus the 7-byte header put the image at 11.
    EXPECT_EQ(frame->jpegOffset, 11u);
    EXPECT_EQ(frame->header.integer("a"), 1);
}

TEST(FrameRead, AcceptsTheLargestHeader) {
    const auto message = lengthPrefix(4096) + Json::data(headerOfSize(4096)) + "j";
    const auto frame = FrameCodec::read(message);
    ASSERT_TRUE(frame);
    // The 4096 limit is inclusive on reading too, so the image starts at 4 + 4096 = 4100.
    EXPECT_EQ(frame->jpegOffset, 4100u);
}

}  // namespace
}  // namespace ondrava
