#include "app/base/FrameStamps.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "agent_core/screen/FrameCodec.h"

namespace ondrava {
namespace {

using Stage = FrameStamps::Stage;

std::string frame(std::int64_t seq) {
    return *FrameCodec::build(FrameCodec::header(seq, 64, 32, 0, 1, 0, 1), "jpeg");
}

struct Line {
    bool accepted = false;
    std::vector<long long> at;  // tick, damage, grab, scale, encode, framed, writing, written
};

std::map<std::int64_t, Line> readLines(const std::string& path) {
    std::map<std::int64_t, Line> out;
    std::ifstream in(path);
    std::string text;
    while (std::getline(in, text)) {
        std::istringstream fields(text);
        long long seq = 0;
        int accepted = 0;
        Line line;
        fields >> seq >> accepted;
        for (long long v = 0; fields >> v;) line.at.push_back(v);
        line.accepted = accepted != 0;
        EXPECT_TRUE(out.emplace(seq, line).second) << "frame " << seq << " written twice";
    }
    return out;
}

void makeFrame() {
    for (const auto stage : {Stage::tick, Stage::damage, Stage::grab, Stage::scale, Stage::encode, Stage::framed}) {
        FrameStamps::mark(stage);
    }
}

// The sending thread may write a frame before the making thread hears that the transport took it; either
// order gives the frame one whole line, in the order of its stages.
TEST(FrameStamps, EachFrameGetsOneLineWhicheverThreadFinishesFirst) {
    const std::string path = ::testing::TempDir() + "frame-stamps-" + std::to_string(::getpid());
    std::remove(path.c_str());
    ASSERT_EQ(::setenv("ONDRAVA_FRAME_STAMPS", path.c_str(), 1), 0);
    ASSERT_TRUE(FrameStamps::on());

    makeFrame();
    FrameStamps::handedOver(1, true);  // the usual order: handed over, then written
    std::thread([] {
        FrameStamps::writing(frame(1));
        FrameStamps::written(frame(1));
        FrameStamps::writing(frame(2));  // written before its maker hears back
        FrameStamps::written(frame(2));
        FrameStamps::written("not a frame");
    }).join();
    makeFrame();
    FrameStamps::handedOver(2, true);
    makeFrame();
    FrameStamps::handedOver(3, false);  // refused: never written
    FrameStamps::mark(Stage::framed);   // the last image sent again: nothing made it
    FrameStamps::handedOver(4, true);
    FrameStamps::writing(frame(4));
    FrameStamps::written(frame(4));
    makeFrame();
    FrameStamps::handedOver(5, true);  // still being written: no line yet

    const auto lines = readLines(path);
    ASSERT_EQ(lines.size(), 4u);
    for (const std::int64_t seq : {1, 2}) {
        const auto& line = lines.at(seq);
        EXPECT_TRUE(line.accepted);
        ASSERT_EQ(line.at.size(), 8u);
        EXPECT_GT(line.at.front(), 0) << seq;
        EXPECT_TRUE(std::is_sorted(line.at.begin(), line.at.begin() + 6)) << seq;
        EXPECT_GT(line.at[6], 0) << seq;
        EXPECT_GE(line.at[7], line.at[6]) << seq;
    }
    EXPECT_FALSE(lines.at(3).accepted);
    EXPECT_GT(lines.at(3).at[4], 0);
    EXPECT_EQ(lines.at(3).at[7], 0);
    const auto& resent = lines.at(4).at;
    EXPECT_EQ(resent[0], 0);
    EXPECT_EQ(resent[4], 0);
    EXPECT_GT(resent[5], 0);
    EXPECT_GT(resent[7], 0);
    std::remove(path.c_str());
}

}  // namespace
}  // namespace ondrava
