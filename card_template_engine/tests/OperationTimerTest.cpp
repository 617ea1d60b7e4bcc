/*
 * Checks the text lines that operation timers write and the way timers nest. A fake clock replaces
 * the tick source, so durations are exact, and a debug output sink collects each line for
 * comparison. The tests cover the exact bytes of the lines, phases that follow one another under
 * one parent, and separate nesting on each thread. The fixture restores the earlier tick source
 * after each test.
 */
#include "page_matcher/OperationTimer.h"

#include "os/DebugOutput.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

using marlet::OperationTimer;

std::int64_t fakeNow = 0;
std::int64_t fakeTicks()
{
    return fakeNow;
}

class TimerLines : public ::testing::Test
{
protected:
    void SetUp() override { previous_ = OperationTimer::setTickSource(&fakeTicks); }
    void TearDown() override { OperationTimer::setTickSource(previous_); }

    std::vector<std::string> lines_;
    std::mutex mutex_;
    // Declared after the vector and the mutex it uses, so it is destroyed before them and cannot
    // write into dead members.
    platform::ScopedDebugOutputSink sink_{[this](std::string_view t) {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.emplace_back(t);
    }};
    OperationTimer::TickSource previous_ = nullptr;
    const std::string tid_ = "[thread" + std::to_string(static_cast<unsigned long>(gettid())) + "]";
};

TEST_F(TimerLines, StartEndAndTextLinesByteForByte)
{
    fakeNow = 5'000'000;
    {
        OperationTimer outer("解析题卡", "page_matcher\\DefaultParser", 41, nullptr);
        fakeNow += 10'000;
        {
            OperationTimer inner("匹配题卡", "page_matcher\\DefaultParser", 43, &outer);
            fakeNow += 9'999; // under 1 ms
        }
        OperationTimer::logText("条码读取处理失败");
        // 10,000 ticks make one millisecond. The outer timer spans 10,000 + 9,999 + 123,456,789 =
        // 123,476,788 ticks, and 12347.68 ms is cut to 12347, not rounded up.
        fakeNow += 123'456'789;
    }
    const std::vector<std::string> expected = {
        tid_ + "[解析题卡]开始.[page_matcher\\DefaultParser(41)]\r\n",
        tid_ + "[解析题卡->匹配题卡]开始.[page_matcher\\DefaultParser(43)]\r\n",
        tid_ + "[解析题卡->匹配题卡]结束,用时:0毫秒.[page_matcher\\DefaultParser(43)]\r\n",
        tid_ + "条码读取处理失败\r\n",
        tid_ + "[解析题卡]结束,用时:12347毫秒.[page_matcher\\DefaultParser(41)]\r\n",
    };
    EXPECT_EQ(lines_, expected);
}

TEST_F(TimerLines, PhasesAreSiblingsAndEndOnce)
{
    EXPECT_EQ(OperationTimer::current(), nullptr);
    OperationTimer::endCurrentNested(); // nothing running: nothing written
    EXPECT_TRUE(lines_.empty());
    {
        OperationTimer top("读取识别结果", "m", 1, nullptr);
        OperationTimer::endCurrentNested(); // no parent: stays running
        EXPECT_EQ(lines_.size(), 1u);
        MARLET_PHASE(a, "旋正图像", "m");
        EXPECT_EQ(a.parent(), &top);
        // Starting b ends the running phase a, so b becomes its sibling under top and a's end line
        // comes before b's start line.
        MARLET_PHASE(b, "校正图像", "m");
        EXPECT_EQ(b.parent(), &top);
        EXPECT_EQ(OperationTimer::current(), &b);
        b.end();
        // A second end must add no line; the expected list holds one end for this phase.
        b.end();
    }
    EXPECT_EQ(OperationTimer::current(), nullptr);
    std::vector<std::string> names;
    // Drops the thread tag and keeps the bracketed title plus 6 bytes, which are two Chinese
    // characters of 3 bytes each in UTF-8.
    for (const std::string& l : lines_)
        names.push_back(l.substr(tid_.size(), l.find(']', tid_.size()) - tid_.size() + 1) + l.substr(l.find(']', tid_.size()) + 1, 6));
    const std::vector<std::string> expected = {
        "[读取识别结果]开始",
        "[读取识别结果->旋正图像]开始",
        "[读取识别结果->旋正图像]结束",
        "[读取识别结果->校正图像]开始",
        "[读取识别结果->校正图像]结束",
        "[读取识别结果]结束",
    };
    EXPECT_EQ(names, expected);
}

TEST_F(TimerLines, EachThreadNestsOnItsOwn)
{
    auto work = [](const std::string& name, std::string* parentSeen) {
        OperationTimer t(name, "m", 1, nullptr);
        MARLET_PHASE(p, name + "-phase", "m");
        *parentSeen = p.parent()->name();
    };
    std::string seenA, seenB;
    std::thread a(work, "A", &seenA);
    std::thread b(work, "B", &seenB);
    a.join();
    b.join();
    EXPECT_EQ(seenA, "A");
    EXPECT_EQ(seenB, "B");
    // Each thread writes a start and an end for its timer and for its phase, so two threads give 8
    // lines in any interleaving.
    ASSERT_EQ(lines_.size(), 8u);
    for (const std::string& l : lines_) {
        const bool fromA = l.find("[A") != std::string::npos;
        // Exactly one of the two names may appear; a line with both would mean that one thread's
        // timer had nested under the other's.
        EXPECT_NE(fromA, l.find("[B") != std::string::npos) << l;
        EXPECT_EQ(l.find(tid_), std::string::npos) << l; // not this thread's id
    }
}

} // namespace
