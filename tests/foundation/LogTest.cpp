/*
 * Checks how log calls reach the current sink: one test nests a capture inside a hand-made sink,
 * one makes the sink throw, and one logs from four threads at once. Sink and threshold outlive a
 * single test, so the replaced sink is put back at the end, by hand or by the capture going out of
 * scope.
 */
#include "foundation/Log.h"

#include "support/LogCapture.h"

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace CQ {
namespace {

TEST(LogTest, CaptureSeesEveryLevelAndRestoresTheSinkAndThreshold)
{
    std::vector<std::string> outer;
    const Log::Sink before =
        Log::replaceSink([&outer](Log::Level, std::string_view component, std::string_view message) {
            outer.emplace_back(std::string(component) + ":" + std::string(message));
        });
    // Warning would filter the debug line below, so its arrival in the capture shows that the
    // capture lowers the threshold.
    Log::setThreshold(Log::Level::Warning);
    {
        CQ::Test::LogCapture capture;
        Log::debug("sync", "row 7 skipped");
        Log::error("session", "pass reached nobody");
        EXPECT_EQ(capture.lines(), (std::vector<std::string>{"DEBUG [sync] row 7 skipped",
                                                             "ERROR [session] pass reached nobody"}));
        EXPECT_EQ(capture.count("row 7"), 1);
        EXPECT_TRUE(outer.empty());
    }
    // Back to the outer sink and its threshold: the info line is filtered.
    Log::info("sync", "quiet");
    Log::warning("sync", "loud");
    EXPECT_EQ(outer, (std::vector<std::string>{"sync:loud"}));

    Log::setThreshold(Log::Level::Info);
    // The outer sink refers to the local `outer`, so it must be replaced before this test returns.
    Log::replaceSink(before);
}

TEST(LogTest, AThrowingSinkLosesTheLineNotTheCaller)
{
    const Log::Sink before = Log::replaceSink(
        [](Log::Level, std::string_view, std::string_view) { throw std::runtime_error("sink broken"); });
    EXPECT_NO_THROW(Log::error("sync", "lost"));
    Log::replaceSink(before);
}

TEST(LogTest, LinesFromManyThreadsArriveWhole)
{
    CQ::Test::LogCapture capture;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i)
                Log::info("sync", "thread " + std::to_string(t) + " line " + std::to_string(i));
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(capture.lines().size(), 800u);
    EXPECT_EQ(capture.count("thread 3 line 199"), 1);
}

} // namespace
} // namespace CQ
