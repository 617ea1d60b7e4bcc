/*
 * Checks that debug text reaches the sink installed last, byte for byte, that the previous sink
 * takes over again when a scope ends, and that lines from several threads are not mixed.
 */
#include "os/DebugOutput.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

TEST(DebugOutput, SinkReceivesTextUnchangedAndIsRestored)
{
    std::vector<std::string> outer;
    platform::ScopedDebugOutputSink a([&](std::string_view t) { outer.emplace_back(t); });
    {
        std::vector<std::string> inner;
        platform::ScopedDebugOutputSink b([&](std::string_view t) { inner.emplace_back(t); });
        platform::debugOutput("[thread1]x\r\n");
        ASSERT_EQ(inner.size(), 1u);
        EXPECT_EQ(inner[0], "[thread1]x\r\n");
    }
    platform::debugOutput("after");
    // One entry only: the text sent while the inner sink stood did not reach this one too.
    ASSERT_EQ(outer.size(), 1u);
    EXPECT_EQ(outer[0], "after");
}

TEST(DebugOutput, LinesFromManyThreadsArriveWhole)
{
    std::vector<std::string> lines;
    // The lambda appends without a lock, so the test relies on debugOutput calling the sink one
    // thread at a time.
    platform::ScopedDebugOutputSink sink([&](std::string_view t) { lines.emplace_back(t); });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i)
                platform::debugOutput("line" + std::to_string(t) + "\r\n");
        });
    for (auto& th : threads)
        th.join();
    ASSERT_EQ(lines.size(), 800u);
    for (const auto& l : lines) {
        // "line", one digit and "\r\n" make 7 bytes.
        ASSERT_EQ(l.size(), 7u);
        EXPECT_EQ(l.substr(0, 4), "line");
    }
}

} // namespace
