#include "platform/log/log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/log/common_messages.h"
#include "platform/log/rate_limit.h"
#include "platform/log/repeated_lines.h"
#include "platform/tests/log_capture.h"

namespace {

std::vector<std::string> g_messageLines;
std::vector<std::string> g_printLines;

void captureMessage(const char *line) {
    g_messageLines.emplace_back(line);
}
void capturePrint(const char *line) {
    g_printLines.emplace_back(line);
}

class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_messageLines.clear();
        g_printLines.clear();
        QAVLog_setOutputFunction(captureMessage);
        QAVLog_setPrintOutputFunction(capturePrint);
    }
    void TearDown() override {
        QAVLogPrintFormat = QAVLog_PRINT_FORMAT_DEFAULT;
        QAVLog_setPrintOutputFunction(NULL);
        QAVLog_setOutputFunction(NULL);
    }
    static std::string printed() {
        std::string all;
        for (const auto &line : g_printLines)
            all += line;
        return all;
    }
};

TEST_F(LogTest, LineFollowsThePrintFormat) {
    struct Case {
        uint32_t format;
        const char *line;
    } cases[] = {
        {0, "REDACursor_modify:"},
        {1, "REDACursor_modify:QAV0x2000007:"},
        {2, "REDACursor_modify:!copy record\n"},
        {3, "REDACursor_modify:QAV0x2000007:!copy record\n"},
    };
    for (const Case &c : cases) {
        g_messageLines.clear();
        QAVLogPrintFormat = c.format;
        QAVLog_printMessage("REDACursor_modify", &QAVLOG_ANY_FAILURE_s, "copy record");
        ASSERT_EQ(g_messageLines.size(), 1u) << "format " << c.format;
        EXPECT_EQ(g_messageLines[0], c.line) << "format " << c.format;
    }
}

TEST_F(LogTest, CodeIsLowerCaseHexWithoutLeadingZeros) {
    static const QAVLogMessageTemplate heapTemplate = {0x02022004, "%d\n"};
    QAVLogPrintFormat = 3;
    QAVLog_printMessage("m", &heapTemplate, 10);
    ASSERT_EQ(g_messageLines.size(), 1u);
    EXPECT_EQ(g_messageLines[0], "m:QAV0x2022004:10\n");
}

TEST_F(LogTest, NullMethodNameGivesOnlyTheMessage) {
    QAVLog_printMessage(NULL, &QAVLOG_NULL_OBJECT);
    ASSERT_EQ(g_messageLines.size(), 1u);
    EXPECT_EQ(g_messageLines[0], "NULL object\n");
}

TEST_F(LogTest, MethodNameIsCutAt256Characters) {
    const std::string name(300, 'n');
    QAVLog_printMessage(name.c_str(), &QAVLOG_NULL_OBJECT);
    ASSERT_EQ(g_messageLines.size(), 1u);
    std::string expected(256, 'n');
    expected.append(":NULL object\n");
    EXPECT_EQ(g_messageLines[0], expected);
}

TEST_F(LogTest, OverlongMessageIsPrecededByTheWarningAndCutTo1023Characters) {
    const std::string text(2000, 'x');
    QAVLog_printMessage("method", &QAVLOG_ANY_s, text.c_str());
    ASSERT_EQ(g_messageLines.size(), 2u);
    EXPECT_EQ(g_messageLines[0], "warning: string too long, truncated to 1024\n");
    EXPECT_EQ(g_messageLines[1].size(), 1023u);
    EXPECT_EQ(g_messageLines[1], "method:" + std::string(1023 - 7, 'x'));
}

TEST_F(LogTest, MessageThatFitsHasNoWarning) {
    const std::string text(1023 - 7 - 2, 'x');  // "method:" + text + "\n" is 1022 characters
    QAVLog_printMessage("method", &QAVLOG_ANY_s, text.c_str());
    ASSERT_EQ(g_messageLines.size(), 1u);
    EXPECT_EQ(g_messageLines[0], "method:" + text + "\n");
}

TEST_F(LogTest, FreeTextOverflowWarnsThroughThePrintOutput) {
    const std::string text(1500, 'y');
    QAVLog_print("%s", text.c_str());
    ASSERT_EQ(g_printLines.size(), 2u);
    EXPECT_EQ(g_printLines[0], "warning: string too long, truncated to 1024\n");
    EXPECT_EQ(g_printLines[1], std::string(1023, 'y'));
    EXPECT_TRUE(g_messageLines.empty());
}

TEST_F(LogTest, OutputFunctionsMoveTogetherUntilSeparated) {
    QAVLog_setPrintOutputFunction(NULL);
    QAVLog_setOutputFunction(NULL);

    // Both at the default: moving the message output moves both.
    QAVLog_setOutputFunction(captureMessage);
    QAVLog_print("one\n");
    EXPECT_EQ(g_messageLines, std::vector<std::string>{"one\n"});

    // Separated: the message output alone goes back to the console.
    QAVLog_setPrintOutputFunction(capturePrint);
    QAVLog_setOutputFunction(NULL);
    QAVLog_print("two\n");
    EXPECT_EQ(g_printLines, std::vector<std::string>{"two\n"});
    EXPECT_EQ(QAVLog_getDefaultOutputFunction(), &QAVLog_printToConsole);
}

TEST_F(LogTest, DisabledStatementEvaluatesNoArgument) {
    QAVLogModuleMask mask = {0x2, QAVLog_LEVEL_ERROR};
    int evaluations = 0;
    auto argument = [&evaluations]() {
        ++evaluations;
        return "evaluated";
    };
    QAVLog_logIf(mask, 0x4, QAVLog_LEVEL_ERROR, "m", &QAVLOG_ANY_s, argument());    // wrong submodule
    QAVLog_logIf(mask, 0x2, QAVLog_LEVEL_WARNING, "m", &QAVLOG_ANY_s, argument());  // wrong level
    EXPECT_EQ(evaluations, 0);
    EXPECT_TRUE(g_messageLines.empty());

    QAVLog_logIf(mask, 0x2, QAVLog_LEVEL_ERROR, "m", &QAVLOG_ANY_s, argument());
    EXPECT_EQ(evaluations, 1);
    EXPECT_EQ(g_messageLines, std::vector<std::string>{"m:evaluated\n"});
}

TEST_F(LogTest, VerbositySetsTheLevelMasks) {
    const uint32_t expected[] = {0, 1, 3, 7, 15, 31};
    for (int verbosity = 0; verbosity <= 5; ++verbosity) {
        EXPECT_EQ(QAVLog_levelMaskOfVerbosity(verbosity), expected[verbosity]) << verbosity;
    }
    const QAVLogModuleMask saved = QAVLog_g_maskReda;
    QAVLog_setVerbosityReda(0xffff, QAVLog_levelMaskOfVerbosity(2));
    EXPECT_TRUE(QAVLog_isEnabled(QAVLog_g_maskReda, 0x800, QAVLog_LEVEL_WARNING));
    EXPECT_FALSE(QAVLog_isEnabled(QAVLog_g_maskReda, 0x800, QAVLog_LEVEL_LOCAL));
    QAVLog_g_maskReda = saved;
}

TEST_F(LogTest, DefaultMasks) {
    EXPECT_EQ(QAVLog_g_maskOsapi.submoduleMask, 0xffffu);
    EXPECT_EQ(QAVLog_g_maskOsapi.levelMask, 1u);
    EXPECT_EQ(QAVLog_g_maskDds.submoduleMask, 0xffffffu);
    EXPECT_EQ(QAVLogPrintFormat, 2u);
}

TEST_F(LogTest, PreconditionHookReturnsMinusOne) {
    EXPECT_EQ(QAVLog_onPreconditionFailure(), -1);
}

TEST_F(LogTest, ArrayLabelsAreWideEnoughForTheLastIndex) {
    int32_t values[12];
    for (int i = 0; i < 12; ++i)
        values[i] = i * 10;
    QAVLog_printArray(values, 12, sizeof(int32_t), QAVLog_printInt, "port", 1);
    const std::string out = printed();
    EXPECT_EQ(out.rfind("   port:\n", 0), 0u) << out;
    EXPECT_NE(out.find("      port[ 0]: 0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("      port[11]: 110\n"), std::string::npos) << out;
}

TEST_F(LogTest, ArrayOfShortsAndNullArray) {
    uint16_t values[2] = {65535, 7};
    QAVLog_printArray(values, 2, sizeof(uint16_t), QAVLog_printInt, "s", 0);
    EXPECT_EQ(printed(), "s:\n   s[0]: 65535\n   s[1]: 7\n");

    g_printLines.clear();
    QAVLog_printArray(NULL, 3, 4, QAVLogElementPrintFunction{}, "none", 0);
    EXPECT_EQ(printed(), "none:\n   NULL\n");
}

TEST_F(LogTest, ArrayWithCustomElementPrinter) {
    static std::vector<std::string> labels;
    labels.clear();
    const char text[3][4] = {"a", "b", "c"};
    QAVLog_printArray(
        text, 3, 4, [](const void *, const char *label, int) { labels.emplace_back(label); },
        std::string(70, 'L').c_str(), 0);
    // A name that leaves no room for the index field gives way to it.
    ASSERT_EQ(labels.size(), 3u);
    std::string expected(58, 'L');
    expected.append("[2]");
    EXPECT_EQ(labels[2], expected);
}

TEST_F(LogTest, ScalarPrinters) {
    const int32_t i = -5;
    const uint16_t s = 40000;
    const long l = 1L << 40;
    QAVLog_printInt(&i, "i", 0, 0);
    QAVLog_printInt(&s, "w", 0, 4);
    QAVLog_printUnsignedShort(&s, "u", 1);
    QAVLog_printLong(&l, NULL, 0);
    QAVLog_printInt(NULL, "missing", 0, 0);
    EXPECT_EQ(printed(), "i: -5\nw: 40000\n   u: 40000\n1099511627776\nmissing: NULL\n");
}

// A limited kind of line: the first passes, the rest of the second is counted, and the first
// line after it says how many were held back. Two seconds in a row: each admission counts only
// what was held back since the one before, and none comes sooner than a second after it (the
// limiter's clock is the monotonic one the test reads, in whole milliseconds: a second on its
// clock is more than 999 ms on the test's, however loaded the machine).
TEST(LogRateLimitTest, HoldsBackLinesForASecondAndCountsThem) {
    QAVLogRateLimit limit;
    QAVLogRateLimit_reopenAll();
    int32_t unlogged = -1;
    auto admittedNoSoonerThan = std::chrono::steady_clock::now();
    ASSERT_TRUE(QAVLogRateLimit_admit(&limit, &unlogged));
    EXPECT_EQ(unlogged, 0);
    for (const int32_t heldBack : {3, 5}) {
        SCOPED_TRACE(heldBack);
        for (int32_t i = 0; i < heldBack; ++i) {
            EXPECT_FALSE(QAVLogRateLimit_admit(&limit, &unlogged));
        }
        // Each refusal counts; the wait ends at the first admission (within a bound).
        int32_t refusedWhileWaiting = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        auto asked = std::chrono::steady_clock::now();
        while (!QAVLogRateLimit_admit(&limit, &unlogged) && asked < deadline) {
            ++refusedWhileWaiting;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            asked = std::chrono::steady_clock::now();
        }
        const auto admitted = std::chrono::steady_clock::now();
        EXPECT_GT(admitted - admittedNoSoonerThan, std::chrono::milliseconds(999));
        EXPECT_EQ(unlogged, heldBack + refusedWhileWaiting);
        admittedNoSoonerThan = asked;
    }
    EXPECT_FALSE(QAVLogRateLimit_admit(&limit, &unlogged));
    // Reopened (as a test's log capture does), the next line passes and forgets the count.
    QAVLogRateLimit_reopenAll();
    ASSERT_TRUE(QAVLogRateLimit_admit(&limit, &unlogged));
    EXPECT_EQ(unlogged, 0);
}

// Waits (bounded) for the limit to admit a line, counting the refusals meanwhile; false on timeout.
bool admitWithinSeconds(QAVLogRateLimit *limit, int32_t *unlogged, int32_t *refused) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!QAVLogRateLimit_admit(limit, unlogged)) {
        ++*refused;
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// A reopened limit forgets what it held back before: the first line after a second tells only the
// lines refused since the reopening, not those of before.
TEST(LogRateLimitTest, AReopenedLimitTellsOnlyWhatItHeldBackSince) {
    QAVLogRateLimit limit;
    QAVLogRateLimit_reopenAll();
    int32_t unlogged = -1;
    ASSERT_TRUE(QAVLogRateLimit_admit(&limit, &unlogged));
    for (int32_t i = 0; i < 7; ++i) {
        EXPECT_FALSE(QAVLogRateLimit_admit(&limit, &unlogged));
    }
    QAVLogRateLimit_reopenAll();
    ASSERT_TRUE(QAVLogRateLimit_admit(&limit, &unlogged));
    EXPECT_EQ(unlogged, 0);
    EXPECT_FALSE(QAVLogRateLimit_admit(&limit, &unlogged));
    EXPECT_FALSE(QAVLogRateLimit_admit(&limit, &unlogged));
    int32_t refused = 2;
    ASSERT_TRUE(admitWithinSeconds(&limit, &unlogged, &refused));
    EXPECT_EQ(unlogged, refused);
}

// A repeated failure's line: said, then counted while it repeats within the second, then said again
// with the count of those not said; a count once told is not told again.
TEST(LogRepeatedLinesTest, TellsEachCountOnce) {
    const char *const method = "LogRepeatedLinesTest";
    const char *const text = "TellsEachCountOnce";
    int64_t unsaid = -1;
    ASSERT_EQ(QAVLog_sayRepeated(method, text, &unsaid), 1);
    EXPECT_EQ(unsaid, 0);
    for (const int64_t repeats : {3, 1}) {
        SCOPED_TRACE(repeats);
        int64_t notSaid = 0;
        for (int64_t i = 0; i < repeats; ++i) {
            EXPECT_EQ(QAVLog_sayRepeated(method, text, &unsaid), 0);
            ++notSaid;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (QAVLog_sayRepeated(method, text, &unsaid) == 0 && std::chrono::steady_clock::now() < deadline) {
            ++notSaid;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_EQ(unsaid, notSaid);
    }
    // Another line is counted apart.
    ASSERT_EQ(QAVLog_sayRepeated(method, "another text", &unsaid), 1);
    EXPECT_EQ(unsaid, 0);
}

// The rate limits' clock while a test holds it: the time it gives, and a rendezvous that holds each
// reader until `waiters` threads have read it (bounded: a thread late by seconds goes on alone).
std::atomic<int64_t> g_limitNow{0};
std::atomic<int32_t> g_limitWaiters{0};
std::atomic<int32_t> g_limitArrived{0};

int64_t LogRateLimit_heldClock() {
    const int32_t waiters = g_limitWaiters.load();
    if (waiters > 0) {
        g_limitArrived.fetch_add(1);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (g_limitArrived.load() < waiters && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
    }
    return g_limitNow.load();
}

struct HeldRateLimitClock {
    HeldRateLimitClock() { QAVLogRateLimit_setClock(LogRateLimit_heldClock); }
    ~HeldRateLimitClock() {
        g_limitWaiters.store(0);
        QAVLogRateLimit_setClock(nullptr);
    }
};

// Two threads ask a limit a second after its last line, each having read that line's time before
// either decides (the clock, read in between, holds each until both have read it): one line passes
// and the other is counted. Admission is one compare-and-exchange: a limit that checked the time
// and then stored it would let both pass.
TEST(LogRateLimitConcurrencyTest, TwoThreadsAtTheSecondBoundaryPassOneLine) {
    HeldRateLimitClock held;
    QAVLogRateLimit limit;
    QAVLogRateLimit_reopenAll();
    g_limitNow.store(1000);
    int32_t unlogged = -1;
    ASSERT_TRUE(QAVLogRateLimit_admit(&limit, &unlogged));
    for (int32_t round = 1; round <= 10; ++round) {
        SCOPED_TRACE(round);
        g_limitNow.store(1000 + 1000 * round);
        g_limitArrived.store(0);
        g_limitWaiters.store(2);
        std::atomic<int32_t> admitted{0};
        std::atomic<int32_t> told{0};
        std::vector<std::thread> threads;
        for (int32_t t = 0; t < 2; ++t) {
            threads.emplace_back([&] {
                int32_t count = 0;
                if (QAVLogRateLimit_admit(&limit, &count)) {
                    admitted.fetch_add(1);
                    told.fetch_add(count);
                }
            });
        }
        for (std::thread &thread : threads) {
            thread.join();
        }
        g_limitWaiters.store(0);
        EXPECT_EQ(admitted.load(), 1);
        // The refused one is counted once: told by the line admitted beside it, or by the next.
        EXPECT_EQ(told.load() + limit.unlogged.exchange(0), 1);
    }
}

// A capture widens a module's mask and moves both outputs, then puts them back, while another
// thread logs through that mask all along, as a test's participants do: no lock orders the two,
// so the words must be atomics (ThreadSanitizer reports the plain ones). Each capture still gets
// the other thread's lines.
TEST(LogConcurrencyTest, CapturesComeAndGoWhileAnotherThreadLogs) {
    std::atomic<bool> stop{false};
    std::thread logging([&stop] {
        while (!stop.load(std::memory_order_relaxed)) {
            QAVLog_logIf(QAVLog_g_maskReda, 0x1, QAVLog_LEVEL_LOCAL, "LogConcurrencyTest", &QAVLOG_ANY_s,
                         "tick");
            std::this_thread::yield();
        }
    });
    const QAVLogModuleMask before = QAVLog_g_maskReda;
    for (int32_t round = 0; round < 20; ++round) {
        LogCapture capture(&QAVLog_g_maskReda, QAVLog_LEVEL_ERROR | QAVLog_LEVEL_LOCAL);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!capture.contains("LogConcurrencyTest:tick\n") &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_TRUE(capture.contains("LogConcurrencyTest:tick\n")) << "round " << round;
    }
    stop.store(true, std::memory_order_relaxed);
    logging.join();
    EXPECT_EQ(QAVLog_g_maskReda.submoduleMask, before.submoduleMask);
    EXPECT_EQ(QAVLog_g_maskReda.levelMask, before.levelMask);
}

}  // namespace
