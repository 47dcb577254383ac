/*
 * Checks second-and-fraction time arithmetic and the two clocks built on it, one reading system
 * time and one reading a 32-bit millisecond tick counter that wraps. The plain tests call the
 * arithmetic and the real clocks directly. The wrap tests swap in a tick source driven by globals,
 * so a test picks the counter value, reads the clock and compares the result field by field.
 * LogCapture counts the rollover lines, which shows how often the range was added even where the
 * times alone look right. Those globals and the tick source are process-wide, so the fixture
 * resets them before each test and puts the source back afterwards.
 */
#include "platform/osapi/clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/port/time.h"
#include "platform/tests/log_capture.h"

namespace {

constexpr uint32_t kMs = QAVClockTime_FRACTION_PER_MILLISECOND;

// Lines of the capture that start with prefix.
size_t countStartingWith(const LogCapture &capture, const std::string &prefix) {
    // Takes one copy of the list and searches that, since each lines() call returns a new vector
    // and iterators from two calls would not belong together.
    const std::vector<std::string> all = capture.lines();
    return static_cast<size_t>(std::count_if(all.begin(), all.end(), [&](const std::string &line) {
        // A line shorter than the prefix is compared over its own length and does not match.
        return line.compare(0, prefix.size(), prefix) == 0;
    }));
}

::testing::AssertionResult sameTime(const QAVClockTime &actual, const QAVClockTime &expected) {
    // Compares both fields exactly, unlike QAVClockTime_compare, which treats an infinite time
    // with a zero fraction as equal to QAVClockTime_INFINITE.
    if (actual.sec == expected.sec && actual.frac == expected.frac) {
        return ::testing::AssertionSuccess();
    }
    char text[96];
    snprintf(text, sizeof(text), "{%d, %#x} != expected {%d, %#x}", actual.sec, actual.frac, expected.sec,
             expected.frac);
    return ::testing::AssertionFailure() << text;
}

TEST(OsapiClockTime, ArithmeticCarriesAndKeepsInfinity) {
    const QAVClockTime half = {1, 0x80000000};
    QAVClockTime out;

    // 1.5 s + 1.5 s: the two fractions of 0x80000000 wrap to 0 and carry one second, giving 3.
    QAVClockTime_add(&out, &half, &half);
    EXPECT_TRUE(sameTime(out, {3, 0}));
    QAVClockTime_add(&out, &half, &QAVClockTime_INFINITE);
    EXPECT_TRUE(sameTime(out, QAVClockTime_INFINITE));
    const QAVClockTime almost = {0x7ffffffe, 0x80000000};
    // The seconds are 0x7ffffffe + 1 plus a carry of 1, which is 0x80000000 and no longer fits a
    // signed 32-bit field, so the sum saturates to infinity.
    QAVClockTime_add(&out, &almost, &half);
    EXPECT_TRUE(QAVClockTime_isInfinite(&out)) << "a sum past the largest finite time";

    const QAVClockTime three = {3, 0x40000000};
    QAVClockTime_subtract(&out, &three, &half);
    EXPECT_TRUE(sameTime(out, {1, 0xc0000000}));
    // 1.5 s - 3.25 s is -1.75 s, held as -2 s plus a fraction of 0.25: the sign lives in the
    // seconds and the fraction counts upwards from them.
    QAVClockTime_subtract(&out, &half, &three);
    EXPECT_TRUE(sameTime(out, {-2, 0x40000000}));
    QAVClockTime_subtract(&out, &QAVClockTime_INFINITE, &half);
    EXPECT_TRUE(sameTime(out, QAVClockTime_INFINITE));

    const QAVClockTime infiniteZeroFraction = {0x7fffffff, 0};
    EXPECT_EQ(QAVClockTime_compare(&half, &three), -1);
    EXPECT_EQ(QAVClockTime_compare(&three, &half), 1);
    EXPECT_EQ(QAVClockTime_compare(&half, &half), 0);
    EXPECT_EQ(QAVClockTime_compare(&half, &QAVClockTime_INFINITE), -1);
    EXPECT_EQ(QAVClockTime_compare(&infiniteZeroFraction, &QAVClockTime_INFINITE), 0);
}

TEST(OsapiClockTime, MillisecondsConvertBothWays) {
    QAVClockTime out;
    QAVClockTime_fromMilliseconds(&out, 999);
    EXPECT_TRUE(sameTime(out, {0, 999 * kMs}));
    // The largest millisecond part must stay below a full second's fraction, or it would overflow
    // into a wrong small value.
    EXPECT_LT(out.frac, 0xffffffffu);
    // The largest input, 4294967295 ms, splits into 4294967 s and 295 ms, and the expected
    // fraction is 295 * kMs.
    QAVClockTime_fromMilliseconds(&out, 4294967295u);
    EXPECT_TRUE(sameTime(out, {4294967, 0x4b84df00}));

    for (uint32_t milliseconds : {0u, 1u, 499u, 500u, 999u, 1000u, 123456u}) {
        QAVClockTime_fromMilliseconds(&out, milliseconds);
        EXPECT_EQ(QAVClockTime_toMilliseconds(&out), milliseconds);
    }
    // Infinity converts to the largest 32-bit count, the same number that stands for 4294967295
    // real milliseconds.
    EXPECT_EQ(QAVClockTime_toMilliseconds(&QAVClockTime_INFINITE), 0xffffffffu);
}

TEST(OsapiClock, MaxTimeIsTheRangeLessOneSecond) {
    QAVClock *wall = QAVSystemClock_init();
    QAVClock *monotonic = QAVMonotonicClock_new();
    ASSERT_NE(wall, nullptr);
    ASSERT_NE(monotonic, nullptr);
    QAVClockTime max;

    EXPECT_EQ(wall->getMaxTime(wall, &max), 1);
    EXPECT_TRUE(sameTime(max, {0x7ffffffe, 0xffffffff}));
    EXPECT_EQ(monotonic->getMaxTime(monotonic, &max), 1);
    EXPECT_TRUE(sameTime(max, {4294967 - 1, 296 * kMs}));

    // The tick counter wraps after 2^32 ms, which is 4294967 s and 296 ms. This range is what a
    // rollover adds.
    EXPECT_TRUE(sameTime(monotonic->range, {4294967, 296 * kMs}));
    for (QAVClock *clock : {wall, monotonic}) {
        EXPECT_TRUE(sameTime(clock->resolution, {0, kMs}));
        EXPECT_EQ(clock->frequency, 1000);
        EXPECT_EQ(clock->reserved(clock), 0);
        EXPECT_EQ(clock->reset(clock), 1);
    }
    QAVSystemClock_delete(wall);
    QAVMonotonicClock_delete(monotonic);
    QAVSystemClock_delete(nullptr);
    QAVMonotonicClock_delete(nullptr);
}

TEST(OsapiClock, CreationLogsTheRange) {
    // Must exist before the clocks are created, because the range lines are logged during
    // creation. The count of two below also requires that deletion logs nothing at this mask.
    LogCapture capture(&QAVLog_g_maskClock);
    QAVClock *wall = QAVSystemClock_init();
    QAVClock *monotonic = QAVMonotonicClock_new();
    QAVSystemClock_delete(wall);
    QAVMonotonicClock_delete(monotonic);

    char expected[128];
    snprintf(expected, sizeof(expected), "QAVMonotonicClock_new:epoch range {%08x,%08X}, frequency 1000 Hz\n",
             4294967u, 296 * kMs);
    const std::vector<std::string> lines = capture.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "QAVSystemClock_init:epoch range {7fffffff,FFFFFFFF}, frequency 1000 Hz\n");
    EXPECT_EQ(lines[1], expected);
}

TEST(OsapiClock, WallClockReadsTheSystemTimeInMilliseconds) {
    QAVClock *wall = QAVSystemClock_init();
    ASSERT_NE(wall, nullptr);
    QAVClockTime now{};
    // Bounds from the same clock the wall clock reads: time() may use a coarser clock that
    // lags it by a tick across a second boundary.
    timespec before{}, after{};
    clock_gettime(CLOCK_REALTIME, &before);
    ASSERT_EQ(wall->getTime(wall, &now), 1);
    clock_gettime(CLOCK_REALTIME, &after);
    EXPECT_GE(now.sec, static_cast<int32_t>(before.tv_sec));
    EXPECT_LE(now.sec, static_cast<int32_t>(after.tv_sec));
    EXPECT_EQ(now.frac % kMs, 0u);
    EXPECT_LT(now.frac / kMs, 1000u);
    QAVSystemClock_delete(wall);
}

TEST(OsapiClock, MonotonicClockFollowsTheTickCounter) {
    QAVClock *clock = QAVMonotonicClock_new();
    ASSERT_NE(clock, nullptr);
    QAVClockTime first{};
    QAVClockTime second{};
    // The raw ticks are read outside the two clock reads, so their difference bounds the clock's
    // elapsed time from above. Unsigned subtraction keeps it right even if the counter wraps in
    // between.
    const uint32_t ticksBefore = QAVPortTime_getTickCount();
    ASSERT_EQ(QAVMonotonicClock_getTime(clock, &first), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(QAVMonotonicClock_getTime(clock, &second), 1);
    const uint32_t ticksAfter = QAVPortTime_getTickCount();

    EXPECT_GE(QAVClockTime_compare(&second, &first), 0);
    QAVClockTime elapsed;
    QAVClockTime_subtract(&elapsed, &second, &first);
    const uint32_t elapsedMs = QAVClockTime_toMilliseconds(&elapsed);
    EXPECT_GE(elapsedMs, 5u);
    EXPECT_LE(elapsedMs, ticksAfter - ticksBefore);
    QAVMonotonicClock_delete(clock);
}

// The tick counter as the tests set it. In "barrier" mode the first two readers
// wait for each other, so that both read before either goes on.
std::atomic<uint32_t> g_ticks{0};
std::atomic<bool> g_barrier{false};
std::atomic<int> g_barrierArrivals{0};

// The ticks are loaded before the wait, so each waiting reader returns the value it saw on
// arrival. Arrivals count only while the barrier is up, and a third reader passes straight
// through. The deadline lets a lone reader go on after five seconds instead of hanging the test.
uint32_t testTickSource(void) {
    const uint32_t ticks = g_ticks.load();
    if (g_barrier.load() && g_barrierArrivals.fetch_add(1) < 2) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (g_barrierArrivals.load() < 2 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
    }
    return ticks;
}

class OsapiMonotonicClockWrap : public ::testing::Test {
protected:
    // The tick source is installed before the clock is created and removed after it is deleted, so
    // the clock lives entirely on test ticks.
    void SetUp() override {
        g_ticks = 0;
        g_barrier = false;
        g_barrierArrivals = 0;
        QAVPortTime_setTickSource(testTickSource);
        clock_ = QAVMonotonicClock_new();
        ASSERT_NE(clock_, nullptr);
    }
    void TearDown() override {
        QAVMonotonicClock_delete(clock_);
        QAVPortTime_setTickSource(nullptr);
    }
    QAVClockTime readAt(uint32_t ticks) {
        g_ticks = ticks;
        // Starts at -1 s so that a read which leaves the output untouched does not pass for time
        // zero.
        QAVClockTime now{-1, 0};
        EXPECT_EQ(QAVMonotonicClock_getTime(clock_, &now), 1);
        return now;
    }

    QAVClock *clock_ = nullptr;
};

TEST_F(OsapiMonotonicClockWrap, KeepsCountingAcrossTheWrap) {
    LogCapture capture(&QAVLog_g_maskClock);
    EXPECT_TRUE(sameTime(readAt(4294967295u), {4294967, 0x4b84df00}));
    // From 4294967295 the counter drops to 5: the range of 4294967 s 296 ms plus 5 ms gives 301
    // ms.
    EXPECT_TRUE(sameTime(readAt(5), {4294967, 301 * kMs}));
    EXPECT_EQ(countStartingWith(capture, "QAVMonotonicClock_getTime:rollover {00000000,"), 1u);
    // The offset now holds the range once.
    EXPECT_TRUE(sameTime(readAt(1000), {4294968, 296 * kMs}));

    // And a second wrap adds it again.
    readAt(4294967295u);
    // Two ranges carry 2 * 296 ms, and the 5 ticks bring that to 597 ms.
    EXPECT_TRUE(sameTime(readAt(5), {2 * 4294967, 597 * kMs}));
    EXPECT_EQ(countStartingWith(capture, "QAVMonotonicClock_getTime:rollover"), 2u);

    EXPECT_EQ(QAVMonotonicClock_reset(clock_), 1);
    // With the offset cleared, tick 5 is plain 5 ms again. The counter has not moved since the
    // last read, so no wrap is seen either.
    EXPECT_TRUE(sameTime(readAt(5), {0, 5 * kMs}));
}

TEST_F(OsapiMonotonicClockWrap, AnOlderReadingIsNotAWrap) {
    // What a reader sees when another one read the counter a moment later and
    // stored its seconds first.
    LogCapture capture(&QAVLog_g_maskClock);
    EXPECT_TRUE(sameTime(readAt(2000), {2, 0}));
    // A step back by one tick must come out as the older time. Taken for a wrap, it would jump
    // ahead by 4294967 s, and so would the readings after it.
    EXPECT_TRUE(sameTime(readAt(1999), {1, 999 * kMs}));
    EXPECT_EQ(countStartingWith(capture, "QAVMonotonicClock_getTime:rollover"), 0u);
    EXPECT_TRUE(sameTime(readAt(2001), {2, 1 * kMs}));
}

class OsapiMonotonicClockConcurrency : public OsapiMonotonicClockWrap {};

TEST_F(OsapiMonotonicClockConcurrency, TwoReadersOfOneWrapAddTheRangeOnce) {
    LogCapture capture(&QAVLog_g_maskClock);
    // Leaves the clock's last reading just before the wrap, while the barrier is still down, so
    // this read neither waits nor counts as an arrival.
    readAt(4294967295u);

    g_ticks = 5;
    g_barrier = true;
    auto readOnce = [this] {
        QAVClockTime now{-1, 0};
        EXPECT_EQ(QAVMonotonicClock_getTime(clock_, &now), 1);
        return now;
    };
    // std::launch::async is needed for real threads: deferred calls would run one after the other
    // inside get(), and the first would wait at the barrier alone until its deadline.
    auto first = std::async(std::launch::async, readOnce);
    auto second = std::async(std::launch::async, readOnce);
    // Both readers must land on the same time. If each added the range, a result could reach
    // 8589934 s 597 ms.
    EXPECT_TRUE(sameTime(first.get(), {4294967, 301 * kMs}));
    EXPECT_TRUE(sameTime(second.get(), {4294967, 301 * kMs}));
    g_barrier = false;

    // A later read checks the offset the two readers left behind, which their own return values
    // might not reveal.
    EXPECT_TRUE(sameTime(readAt(5), {4294967, 301 * kMs}));
    EXPECT_EQ(countStartingWith(capture, "QAVMonotonicClock_getTime:rollover"), 1u);
}

}  // namespace
