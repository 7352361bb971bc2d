/*
 * Checks typingChunks, which splits UTF-8 text into UTF-16 chunks of at most maxUnits units and
 * keeps each character whole, even one that alone exceeds the limit.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent_core/control/TypingChunks.h"

namespace ondrava {
namespace {

// Reduces chunks to their UTF-16 lengths for comparison.
std::vector<std::size_t> sizes(const std::vector<std::u16string>& chunks) {
    std::vector<std::size_t> out;
    for (const auto& c : chunks) out.push_back(c.size());
    return out;
}

TEST(TypingChunks, SplitsOnCharacterBoundaries) {
    const std::string emoji = "\xF0\x9F\x98\x80";                   // one surrogate pair
    const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";  // 8 units
    struct Case {
        std::string text;
        std::size_t maxUnits;
        std::vector<std::size_t> expected;
    };
    // 19 units plus a 2-unit pair make 21, so the pair starts a new chunk; 18 plus 2 fit in 20,
    // and 15 plus the 8-unit family make 23, so the family moves whole.
    const Case cases[] = {
        {std::string(25, 'a'), 20, {20, 5}},
        {std::string(45, 'a'), 20, {20, 20, 5}},
        {std::string(20, 'a'), 20, {20}},
        {std::string(19, 'a') + emoji, 20, {19, 2}},
        {std::string(18, 'a') + emoji, 20, {20}},
        {std::string(15, 'a') + family, 20, {15, 8}},
        {"e\xCC\x81\xCC\x82", 2, {3}},  // one character of three units stays whole in an oversize chunk
        {"", 20, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(sizes(typingChunks(c.text, c.maxUnits)), c.expected) << c.text;
}

TEST(TypingChunks, CarriesTheTextAsUtf16) {
    const auto chunks = typingChunks("Vi\xE1\xBB\x87t \xF0\x9F\x98\x80", 20);
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0], u"Vi\u1EC7t \U0001F600");
}

}  // namespace
}  // namespace ondrava
