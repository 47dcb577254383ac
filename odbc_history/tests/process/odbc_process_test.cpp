// Durable state across processes, on SQLite and MariaDB: a durable writer killed with SIGKILL
// inside a coherent set and started again with restore, and a durable reader killed after taking
// some samples and started again, each a process of odbc_durable_peer over the public C API.
//
// Opens sockets: runs only inside scripts/netns. Needs the databases scripts/test starts.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "disc/tests/support/shape_peer_process.h"
#include "odbc_history/tests/odbc_database_fixture.h"
#include "odbc_history/tests/process/odbc_small_disk.h"

namespace {

constexpr auto BOUND = std::chrono::seconds(20);

class OdbcProcessTest : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override {
        if (getenv("VORN_IN_PRIVATE_NETNS") == nullptr) {
            GTEST_SKIP() << "opens sockets: run inside scripts/netns (scripts/test does so)";
        }
        ODBC_TEST_REQUIRE_DSN(GetParam(), dsn);
        dsn_ = dsn;
    }

    static bool start(disctest::ShapePeerProcess &process, const std::vector<std::string> &arguments) {
        return process.startProgram(VORN_ODBC_DURABLE_PEER, arguments);
    }
    static bool hasLine(disctest::ShapePeerProcess &process, const std::string &expected) {
        return !process.waitForLine([&](const std::string &line) { return line == expected; }, BOUND).empty();
    }
    // A process that said it was dying has gone without an orderly end.
    static void expectKilled(disctest::ShapePeerProcess &process) {
        ASSERT_TRUE(hasLine(process, "dying")) << process.transcript();
        EXPECT_EQ(-1, process.waitForExit(BOUND)) << "it ended by itself:\n" << process.transcript();
    }

    // The writer restored from dsn_, which writes x 11, and a reader without state that joins it
    // and takes samples until x 11.
    void startRestoredWriterAndLateReader(disctest::ShapePeerProcess &writer,
                                          disctest::ShapePeerProcess &reader) {
        ASSERT_TRUE(start(writer, {"restored-writer", dsn_}));
        ASSERT_TRUE(hasLine(writer, "written")) << writer.transcript();
        ASSERT_TRUE(start(reader, {"reader", "-", "0", "11", "exit"}));
        EXPECT_TRUE(hasLine(reader, "done")) << reader.transcript();
    }

    std::string dsn_;
};

// The killed writer's samples 9 and 10 belong to a coherent set that never ended: the restarted
// writer drops them and numbers its next sample 11, and a reader that joins it gets 1 to 8 and 11.
TEST_P(OdbcProcessTest, AWriterKilledInsideACoherentSetComesBackWithItsFinishedSamples) {
    {
        disctest::ShapePeerProcess killed;
        ASSERT_TRUE(start(killed, {"write-and-die", dsn_}));
        expectKilled(killed);
    }
    disctest::ShapePeerProcess writer;
    disctest::ShapePeerProcess reader;
    ASSERT_NO_FATAL_FAILURE(startRestoredWriterAndLateReader(writer, reader));
    std::vector<std::string> expected;
    for (int sn : {1, 2, 3, 4, 5, 6, 7, 8, 11}) {
        expected.push_back("sample " + std::to_string(sn) + " " + std::to_string(sn));
    }
    EXPECT_EQ(expected, reader.linesStartingWith("sample ")) << reader.transcript();
    EXPECT_EQ(0, reader.waitForExit(BOUND)) << reader.transcript();
    ASSERT_TRUE(writer.signal(SIGUSR1));
    EXPECT_EQ(0, writer.waitForExit(BOUND)) << writer.transcript();
}

// A reader killed after taking 1 to 3 of a writer's 6 samples comes back with its stored state: the
// writer sends it all 6 again, and it takes only 4 to 6.
TEST_P(OdbcProcessTest, AReaderKilledAfterTakingComesBackWithoutTakingASampleTwice) {
    disctest::ShapePeerProcess writer;
    ASSERT_TRUE(start(writer, {"writer", "6"}));
    ASSERT_TRUE(hasLine(writer, "written")) << writer.transcript();
    {
        disctest::ShapePeerProcess killed;
        ASSERT_TRUE(start(killed, {"reader", dsn_, "0", "3", "die"}));
        expectKilled(killed);
        EXPECT_EQ((std::vector<std::string>{"sample 1 1", "sample 2 2", "sample 3 3"}),
                  killed.linesStartingWith("sample "))
            << killed.transcript();
    }
    disctest::ShapePeerProcess reader;
    ASSERT_TRUE(start(reader, {"reader", dsn_, "1", "6", "exit"}));
    EXPECT_TRUE(hasLine(reader, "done")) << reader.transcript();
    EXPECT_EQ((std::vector<std::string>{"sample 4 4", "sample 5 5", "sample 6 6"}),
              reader.linesStartingWith("sample "))
        << reader.transcript();
    EXPECT_EQ(0, reader.waitForExit(BOUND)) << reader.transcript();
    ASSERT_TRUE(writer.signal(SIGUSR1));
    EXPECT_EQ(0, writer.waitForExit(BOUND)) << writer.transcript();
}

// The x of a "sample <sn> <x>" line; 0 for an empty line.
int xOf(const std::string &line) {
    return line.empty() ? 0 : std::stoi(line.substr(line.rfind(' ') + 1));
}

// The sample a reader was handed counts as taken once the take returns: a reader killed while it
// still holds the loan of sample 3 (it printed it) comes back and takes 4 to 6, not 3 again.
TEST_P(OdbcProcessTest, AReaderKilledBeforeItReturnsTheLoanOfWhatItTookDoesNotTakeItAgain) {
    disctest::ShapePeerProcess writer;
    ASSERT_TRUE(start(writer, {"writer", "6"}));
    ASSERT_TRUE(hasLine(writer, "written")) << writer.transcript();
    {
        disctest::ShapePeerProcess killed;
        ASSERT_TRUE(start(killed, {"reader", dsn_, "0", "3", "die-holding"}));
        expectKilled(killed);
        EXPECT_EQ((std::vector<std::string>{"sample 1 1", "sample 2 2", "sample 3 3"}),
                  killed.linesStartingWith("sample "))
            << killed.transcript();
    }
    disctest::ShapePeerProcess reader;
    ASSERT_TRUE(start(reader, {"reader", dsn_, "1", "6", "exit"}));
    EXPECT_TRUE(hasLine(reader, "done")) << reader.transcript();
    EXPECT_EQ((std::vector<std::string>{"sample 4 4", "sample 5 5", "sample 6 6"}),
              reader.linesStartingWith("sample "))
        << reader.transcript();
    EXPECT_EQ(0, reader.waitForExit(BOUND)) << reader.transcript();
    ASSERT_TRUE(writer.signal(SIGUSR1));
    EXPECT_EQ(0, writer.waitForExit(BOUND)) << writer.transcript();
}

// Trials of a reader killed with SIGKILL at a moment drawn at random while it takes a writer's 48
// samples one at a time (take, print, return the loan): the reader started again after it takes
// every sample after the last one the killed one printed, and none of those again. Only a kill
// between a take's return and its print may lose that one sample (the process dies holding it).
TEST_P(OdbcProcessTest, AReaderKilledAtARandomMomentWhileTakingTakesNothingTwiceWhenRestarted) {
    // Far more samples than a kill drawn among the first 14 can let it take on a loaded machine.
    constexpr int COUNT = 48;
    disctest::ShapePeerProcess writer;
    ASSERT_TRUE(start(writer, {"writer", std::to_string(COUNT)}));
    ASSERT_TRUE(hasLine(writer, "written")) << writer.transcript();
    std::mt19937 random(0x118b);
    for (int trial = 0; trial < 4; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        const int seen = 2 + static_cast<int>(random() % 12);
        const auto after = std::chrono::microseconds(random() % 20000);
        int lastPrinted = 0;
        {
            disctest::ShapePeerProcess killed;
            ASSERT_TRUE(start(killed, {"reader", dsn_, "0", std::to_string(COUNT), "exit"}));
            ASSERT_FALSE(killed
                             .waitForLine(
                                 [&](const std::string &line) {
                                     return line.rfind("sample ", 0) == 0 && xOf(line) >= seen;
                                 },
                                 BOUND)
                             .empty())
                << killed.transcript();
            std::this_thread::sleep_for(after);
            ASSERT_TRUE(killed.killAtOnce());
            const std::vector<std::string> printed = killed.linesStartingWith("sample ");
            lastPrinted = printed.empty() ? 0 : xOf(printed.back());
        }
        if (lastPrinted >= COUNT - 1) {
            continue;  // it took them all before the kill (the last perhaps unprinted): nothing is left to take
        }
        disctest::ShapePeerProcess reader;
        ASSERT_TRUE(start(reader, {"reader", dsn_, "1", std::to_string(COUNT), "exit"}));
        EXPECT_TRUE(hasLine(reader, "done")) << reader.transcript();
        const std::vector<std::string> taken = reader.linesStartingWith("sample ");
        ASSERT_FALSE(taken.empty()) << "killed after " << lastPrinted << ":\n" << reader.transcript();
        const int first = xOf(taken.front());
        EXPECT_GT(first, lastPrinted) << "sample " << first << " taken again:\n" << reader.transcript();
        EXPECT_LE(first, lastPrinted + 2) << "killed after " << lastPrinted << ":\n" << reader.transcript();
        EXPECT_EQ(static_cast<size_t>(COUNT - first + 1), taken.size()) << reader.transcript();
        EXPECT_EQ(0, reader.waitForExit(BOUND)) << reader.transcript();
    }
    ASSERT_TRUE(writer.signal(SIGUSR1));
    EXPECT_EQ(0, writer.waitForExit(BOUND)) << writer.transcript();
}

// A writer that wrote 1 to 10 and ended in order (which disposes and unregisters its instance in
// the history) comes back restored and writes 11: a reader that joins it then gets every stored
// sample past the dispose, and the new one.
TEST_P(OdbcProcessTest, ALateReaderOfAHistoryRestoredAfterAnOrderlyEndGetsEveryStoredSampleAndTheNewOnes) {
    {
        disctest::ShapePeerProcess closed;
        ASSERT_TRUE(start(closed, {"write-and-close", dsn_, "10"}));
        ASSERT_EQ(0, closed.waitForExit(BOUND)) << closed.transcript();
    }
    disctest::ShapePeerProcess writer;
    disctest::ShapePeerProcess reader;
    ASSERT_NO_FATAL_FAILURE(startRestoredWriterAndLateReader(writer, reader));
    std::vector<std::string> taken;
    for (const std::string &line : reader.linesStartingWith("sample ")) {
        taken.push_back(line.substr(line.rfind(' ') + 1));
    }
    EXPECT_EQ((std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"}), taken)
        << reader.transcript() << writer.transcript();
    EXPECT_EQ(0, reader.waitForExit(BOUND)) << reader.transcript();
    ASSERT_TRUE(writer.signal(SIGUSR1));
    EXPECT_EQ(0, writer.waitForExit(BOUND)) << writer.transcript();
}

bool hasDeleted(disctest::ShapePeerProcess &process) {
    return !process.waitForLine([](const std::string &line) { return line == "deleted"; }, BOUND).empty();
}

// A durable writer whose SQLite disk is full, so that the disposal its deletion writes cannot be
// stored either, is deleted all the same, and so is its participant.
TEST(OdbcFullDiskProcessTest, AWriterWhoseHistoryCannotStoreItsFinalDisposeIsDeletedAllTheSame) {
    if (getenv("VORN_IN_PRIVATE_NETNS") == nullptr) {
        GTEST_SKIP() << "opens sockets and mounts a tmpfs: run inside scripts/netns (scripts/test does so)";
    }
    OdbcSmallDisk disk;
    const std::string problem = disk.make("VORN_TEST_ODBC_SQLITE_DSN", 640);
    if (!problem.empty()) {
        GTEST_SKIP() << problem;
    }
    disctest::ShapePeerProcess writer;
    ASSERT_TRUE(writer.startProgram(VORN_ODBC_DURABLE_PEER, {"fill-and-delete", OdbcSmallDisk::DSN}));
    EXPECT_FALSE(
        writer.waitForLine([](const std::string &line) { return line == "full"; }, 3 * BOUND).empty())
        << writer.transcript();
    EXPECT_TRUE(hasDeleted(writer)) << writer.transcript();
    EXPECT_EQ(0, writer.waitForExit(BOUND)) << writer.transcript();
}

INSTANTIATE_TEST_SUITE_P(Sources, OdbcProcessTest, ::testing::ValuesIn(ODBC_TEST_DSN_VARIABLES));

}  // namespace
