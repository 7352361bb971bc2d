/*
 * Checks the agent's bounded log. Each stored line is a local time stamp, two spaces and the text.
 * Only the newest 800 lines are kept. A listener set with setOnLine gets only later lines, posted
 * to the main queue and run when that queue runs. Text is cut to maxTextBytes and flattened into
 * one line before it is stored. The tests read the log back through allLines, split it on
 * newlines, and drop the ten-byte "HH:MM:SS  " prefix with substr(10).
 */
#include "app/session/AgentLog.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "agent_core/text/Utf8.h"
#include "fakes/ManualQueue.h"

namespace ondrava {
namespace {

// Splits on '\n' without a trailing empty piece, so the count matches the number of lines added.
// "a\nb\n" gives {"a","b"} and an empty string gives no lines.
std::vector<std::string> split(const std::string& all) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < all.size()) {
        auto end = all.find('\n', start);
        if (end == std::string::npos) end = all.size();
        lines.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The other tm fields stay zero. The expectation pads each field to two digits, so 9, 5 and 3 read
// 09:05:03.
TEST(AgentLog, ALineIsTheLocalTimeTwoSpacesAndTheText) {
    std::tm t{};
    t.tm_hour = 9;
    t.tm_min = 5;
    t.tm_sec = 3;
    EXPECT_EQ(AgentLog::formatLine(t, "[lỗi] Mất kết nối"), "09:05:03  [lỗi] Mất kết nối");
    t.tm_hour = 23;
    // An empty text still gives the stamp and both spaces, ten bytes in all.
    EXPECT_EQ(AgentLog::formatLine(t, ""), "23:05:03  ");
}

TEST(AgentLog, KeepsTheLatestEightHundredLines) {
    for (const int added : {799, 800, 801, 2000}) {
        AgentLog log;
        for (int i = 0; i < added; ++i) log.add("line " + std::to_string(i));
        const auto lines = split(log.allLines());
        ASSERT_EQ(lines.size(), std::min(added, 800)) << added;
        EXPECT_EQ(lines.front().substr(10), "line " + std::to_string(std::max(0, added - 800))) << added;
        EXPECT_EQ(lines.back().substr(10), "line " + std::to_string(added - 1)) << added;
    }
}

// The line added before setOnLine is stored but never delivered. Later lines wait in the queue
// until runPending, then arrive in the order they were added.
TEST(AgentLog, OnLineGetsOnlyLaterLinesOnTheMainQueueInOrder) {
    auto queue = std::make_shared<ManualQueue>();
    AgentLog log;
    log.setMainQueue(queue);
    log.add("before");
    // Drains anything "before" queued, so a late delivery of it would show up in seen.
    queue->runPending();
    std::vector<std::string> seen;
    log.setOnLine([&](const std::string& line) { seen.push_back(line.substr(10)); });
    log.add("one");
    log.add("two");
    EXPECT_TRUE(seen.empty()) << "delivered outside the main queue";
    queue->runPending();
    EXPECT_EQ(seen, (std::vector<std::string>{"one", "two"}));
    // All three lines are kept, the undelivered one included.
    EXPECT_EQ(split(log.allLines()).size(), 3u);
}

// Four threads add 150 lines each with no ordering between them. The test expects no line lost,
// 600 deliveries, and each writer's lines in its own order, though writers may interleave.
TEST(AgentLog, LinesFromManyThreadsAreAllKeptAndDelivered) {
    auto queue = std::make_shared<ManualQueue>();
    AgentLog log;
    log.setMainQueue(queue);
    std::vector<std::string> delivered;
    log.setOnLine([&](const std::string& line) { delivered.push_back(line.substr(10)); });
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w) {
        writers.emplace_back([&log, w] {
            for (int i = 0; i < 150; ++i) log.add("writer " + std::to_string(w) + " line " + std::to_string(i));
        });
    }
    for (auto& writer : writers) writer.join();
    queue->runPending();
    EXPECT_EQ(split(log.allLines()).size(), 600u);
    ASSERT_EQ(delivered.size(), 600u);
    std::vector<int> next(4, 0);
    for (const std::string& text : delivered) {
        // Index 7 is the writer digit, right after "writer ". It is a single digit since w runs 0
        // to 3.
        const int w = text[7] - '0';
        EXPECT_EQ(text, "writer " + std::to_string(w) + " line " + std::to_string(next[static_cast<std::size_t>(w)]++));
    }
}

// Whatever outside text a caller put into a line, it stays one line that reads in order: nothing forges a
// line of the agent's own, nothing turns the rest of the line around.
TEST(AgentLog, EveryLineIsOneInertLine) {
    // Each case maps raw text to the stored line. Newline, line and paragraph separators, NEL and
    // ESC each become one space, and a CR LF pair counts as a single break, giving four spaces for
    // five characters. Bidirectional overrides, isolates and marks vanish, so no embedded text can
    // start a stamped line or reverse what follows.
    const struct {
        std::string text;
        std::string line;
    } cases[] = {
        {"[màn hình] Đang chia sẻ màn hình với Lan\n12:00:00  [màn hình] Đã dừng chia sẻ: nhân viên dừng.",
         "[màn hình] Đang chia sẻ màn hình với Lan 12:00:00  [màn hình] Đã dừng chia sẻ: nhân viên dừng."},
        {"[lỗi] Bị từ chối\r\n\u2028\u2029\u0085x", "[lỗi] Bị từ chối    x"},
        {"Nhân viên yêu cầu \u202Eabc — bản Linux chưa làm được việc này.",
         "Nhân viên yêu cầu abc — bản Linux chưa làm được việc này."},
        {"\u2066\u200E\u200F\u061C\u2069a\x1b[2Jb", "a [2Jb"},
    };
    for (const auto& c : cases) {
        AgentLog log;
        log.add(c.text);
        EXPECT_EQ(log.allLines().substr(10), c.line) << c.text;
    }
    // Cut to its bound first: a text that is all line breaks costs no more than any other.
    AgentLog log;
    // Each newline becomes one space after the cut, so the line is exactly maxTextBytes spaces
    // followed by U+2026.
    log.add(std::string(4 * 1024 * 1024, '\n'));
    EXPECT_EQ(log.allLines().substr(10), std::string(AgentLog::maxTextBytes, ' ') + "\u2026");
}

TEST(AgentLog, CutsLongTextsOnACharacterBoundary) {
    auto queue = std::make_shared<ManualQueue>();
    AgentLog log;
    log.setMainQueue(queue);
    std::vector<std::string> delivered;
    log.setOnLine([&](const std::string& line) { delivered.push_back(line.substr(10)); });

    // The base e with combining dot below and circumflex forms one letter, so a cut between them
    // would leave a bare mark.
    const std::string viet = "Vie\u0323\u0302t ";  // a letter of three code points
    std::string huge = "[l\u1ED7i] ";
    while (huge.size() < 4 * 1024 * 1024) huge += viet;
    std::string oneCluster = "e";
    while (oneCluster.size() < 3 * AgentLog::maxTextBytes) oneCluster += "\u0301";
    // A text exactly at the bound is kept whole with no ellipsis, while one more byte earns the
    // ellipsis.
    const std::string exact(AgentLog::maxTextBytes, 'x');
    for (const std::string& text : {huge, oneCluster, exact, exact + "y"}) {
        log.add(text);
    }
    queue->runPending();

    const auto lines = split(log.allLines());
    ASSERT_EQ(lines.size(), 4u);
    ASSERT_EQ(delivered.size(), 4u);
    const std::string ellipsis = "\u2026";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string text = lines[i].substr(10);
        EXPECT_EQ(delivered[i], text);
        EXPECT_TRUE(Utf8::isValid(text)) << i;
        EXPECT_LE(text.size(), AgentLog::maxTextBytes + ellipsis.size()) << i;
    }
    // Whole letters of the message up to the bound, then an ellipsis that says the text went on.
    const std::string kept = lines[0].substr(10, lines[0].size() - 10 - ellipsis.size());
    EXPECT_TRUE(lines[0].ends_with(ellipsis));
    EXPECT_TRUE(huge.starts_with(kept));
    // The cut loses less than one repeat of viet, backing off only to the last whole letter.
    EXPECT_GT(kept.size(), AgentLog::maxTextBytes - viet.size());
    // 0xCC is the lead byte of both U+0323 and U+0302 in UTF-8. Seeing it right after the kept
    // prefix would mean a letter was separated from its marks.
    EXPECT_NE(static_cast<unsigned char>(huge[kept.size()]), 0xCC) << "a letter's combining mark was cut off";
    EXPECT_TRUE(lines[1].ends_with(ellipsis));
    EXPECT_TRUE(oneCluster.starts_with(lines[1].substr(10, lines[1].size() - 10 - ellipsis.size())));
    EXPECT_EQ(lines[2].substr(10), exact);
    EXPECT_EQ(lines[3].substr(10), exact + ellipsis);
}

}  // namespace
}  // namespace ondrava
