// A durable writer killed while it writes loses none of the samples it acknowledged, on SQLite and
// MariaDB. The writing process is a child killed with SIGKILL: at a chosen point, between the
// statements of one write (a stand-in for the driver's SQLExecute kills it before the new sample's
// row goes in, once room was made for it), or at a random moment of a stream of writes. The tables
// it leaves are then restored in the test's own process.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "odbc_history/plugin/odbc_history_internal.h"
#include "odbc_history/tests/odbc_history_fixture.h"

namespace {

// The child's stand-in for SQLExecute: once armed, the execution of the history's sample insert
// kills the process before it reaches the database.
struct KillBeforeInsert {
    DLDRIVEROdbcExecuteFunction execute = nullptr;
    SQLHSTMT insert = nullptr;
    bool armed = false;
};
KillBeforeInsert killBeforeInsert;

SQLRETURN KillBeforeInsert_execute(SQLHSTMT statement) {
    if (killBeforeInsert.armed && statement == killBeforeInsert.insert) {
        raise(SIGKILL);
    }
    return killBeforeInsert.execute(statement);
}

class OdbcCrashTest : public OdbcHistoryFixture {
protected:
    void SetUp() override {
        OdbcHistoryFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        hostId_ = 0x9696;
        property_.samples = {4, -1, -1};
        property_.instances = {4, -1, -1};
    }
    // restore "0" starts empty; the tables stay after the child's death and, with cleanup "0",
    // after the test's own history goes.
    int32_t create(const char *restore, const char *cleanup, const char *inMemoryState) {
        attributes_ = {{"dsn", dsn_},
                       {"cleanup_on_destroy", cleanup},
                       {"restore", restore},
                       {"in_memory_state", inMemoryState}};
        return OdbcHistoryFixture::create(objectId_);
    }
    int32_t acknowledge(uint32_t below) {
        const REDASequenceNumber sn = {0, below};
        return plugin_->changeFirstNonReclaimableSn(plugin_, nullptr, nullptr, history_, 0, &sn, nullptr);
    }
    // Runs body in a child that must die by SIGKILL; 0 when it did.
    static int inKilledChild(const std::function<int()> &body) {
        fflush(nullptr);
        const pid_t child = fork();
        if (child == 0) {
            _exit(body() == 0 ? 4 : 3);
        }
        int status = 0;
        if (child < 0 || waitpid(child, &status, 0) != child) {
            return -1;
        }
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL ? 0 : status;
    }
    void armKillBeforeInsert() {
        DLDRIVEROdbc &driver = h()->connection->driver;
        killBeforeInsert.execute = driver.SQLExecute;
        killBeforeInsert.insert = h()->statements[WriterHistoryOdbc_insertSampleStmt];
        killBeforeInsert.armed = true;
        driver.SQLExecute = KillBeforeInsert_execute;
    }
    // The sequence numbers of the stored rows, read after a restore in this process.
    std::set<uint32_t> restoredRows(const char *inMemoryState) {
        std::set<uint32_t> rows;
        if (create("1", "0", inMemoryState) != 0) {
            ADD_FAILURE() << "restore failed";
            return rows;
        }
        std::istringstream states(sampleStates());
        std::string entry;
        while (states >> entry) {
            rows.insert(static_cast<uint32_t>(std::stoul(entry.substr(0, entry.find(':')))));
        }
        EXPECT_EQ(0, plugin_->destroyHistory(plugin_, history_));
        history_ = nullptr;
        return rows;
    }

    uint32_t objectId_ = 0x960;
};

// Each way of making room for a new sample, killed after the room was made and before the new row
// went in: the samples the room was made from are still stored.
TEST_P(OdbcCrashTest, AWriterKilledBetweenMakingRoomAndStoringItsSampleLosesNothing) {
    struct Case {
        const char *name;
        const char *inMemoryState;
        std::function<void()> configure;
        // Writes what is needed before the write that must make room, with the key of that write.
        std::function<int(uint8_t *key)> fill;
        std::set<uint32_t> expected;
    };
    const auto twoWrites = [this](uint8_t *key) {
        *key = 1;
        return add(WRITERHISTORY_SAMPLE_KIND_WRITE, 1) | add(WRITERHISTORY_SAMPLE_KIND_WRITE, 1);
    };
    const Case cases[] = {
        {"keep last, in-memory state",
         "1",
         [this]() {
             property_.historyKind = WRITERHISTORY_HISTORY_KIND_KEEP_LAST;
             property_.historyDepth = 2;
         },
         twoWrites,
         {1, 2}},
        {"keep last, state in the table",
         "0",
         [this]() {
             property_.historyKind = WRITERHISTORY_HISTORY_KIND_KEEP_LAST;
             property_.historyDepth = 2;
         },
         twoWrites,
         {1, 2}},
        {"history-wide sample limit",
         "1",
         [this]() {
             property_.samples = {2, 2, -1};
         },
         [this](uint8_t *key) {
             *key = 2;
             return add(WRITERHISTORY_SAMPLE_KIND_WRITE, 1) | add(WRITERHISTORY_SAMPLE_KIND_WRITE, 2) |
                    acknowledge(3);
         },
         {1, 2}},
        {"instance replacement",
         "1",
         [this]() {
             property_.instances = {1, 1, -1};
             property_.instanceReplacement = WRITERHISTORY_REPLACE_ALIVE;
         },
         [this](uint8_t *key) {
             *key = 2;
             return add(WRITERHISTORY_SAMPLE_KIND_WRITE, 1) | acknowledge(2);
         },
         {1}},
    };
    const WriterHistoryProperty initial = property_;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ++objectId_;
        property_ = initial;
        c.configure();
        ASSERT_EQ(0, inKilledChild([&]() {
                      uint8_t key = 0;
                      if (create("0", "0", c.inMemoryState) != 0 || c.fill(&key) != 0) {
                          return 1;
                      }
                      armKillBeforeInsert();
                      add(WRITERHISTORY_SAMPLE_KIND_WRITE, key);
                      return 1;  // not killed: the write never reached its insert
                  }));
        EXPECT_EQ(c.expected, restoredRows(c.inMemoryState));
    }
}

// A stream of writes over 10 keys killed at a random moment, 20 times per history kind: every
// sample a write acknowledged is stored, except those a keep-last history replaced by newer ones
// (counting the write that was under way, which may or may not have been stored).
TEST_P(OdbcCrashTest, AWriterKilledAtRandomLosesNoAcknowledgedSample) {
    constexpr uint32_t KEYS = 10;
    constexpr int32_t DEPTH = 3;
    constexpr int TRIALS = 20;
    const uint32_t seed = static_cast<uint32_t>(std::random_device{}());
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    for (const bool keepLast : {true, false}) {
        property_.historyKind =
            keepLast ? WRITERHISTORY_HISTORY_KIND_KEEP_LAST : WRITERHISTORY_HISTORY_KIND_KEEP_ALL;
        property_.historyDepth = DEPTH;
        property_.instances = {static_cast<int32_t>(KEYS), -1, -1};
        for (int trial = 0; trial < TRIALS; ++trial) {
            SCOPED_TRACE(std::string(keepLast ? "keep last" : "keep all") + ", trial " +
                         std::to_string(trial));
            int pipeEnds[2];
            ASSERT_EQ(0, pipe(pipeEnds));
            fflush(nullptr);
            const pid_t child = fork();
            if (child == 0) {
                close(pipeEnds[0]);
                if (create("0", "0", "1") != 0) {
                    _exit(3);
                }
                for (uint32_t n = 0;; ++n) {
                    if (add(WRITERHISTORY_SAMPLE_KIND_WRITE, static_cast<uint8_t>(n % KEYS)) != 0) {
                        _exit(5);
                    }
                    const std::string line = std::to_string(lastSn_) + "\n";
                    if (write(pipeEnds[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
                        _exit(6);
                    }
                }
            }
            ASSERT_GT(child, 0);
            close(pipeEnds[1]);
            // Killed at a random moment once it writes (its first write may take a while: it
            // makes its tables first).
            FILE *acks = fdopen(pipeEnds[0], "r");
            ASSERT_NE(nullptr, acks);
            std::vector<uint32_t> acknowledged;
            unsigned long sn = 0;
            if (fscanf(acks, "%lu", &sn) == 1) {
                acknowledged.push_back(static_cast<uint32_t>(sn));
            }
            std::this_thread::sleep_for(
                std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 300)(random)));
            kill(child, SIGKILL);
            int status = 0;
            ASSERT_EQ(child, waitpid(child, &status, 0));
            while (fscanf(acks, "%lu", &sn) == 1) {
                acknowledged.push_back(static_cast<uint32_t>(sn));
            }
            fclose(acks);
            ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself: " << status;
            ASSERT_FALSE(acknowledged.empty());
            const std::set<uint32_t> rows = restoredRows("1");
            // Writes go round the keys in order from sample 1: key (sn - 1) % KEYS.
            const uint32_t newest = acknowledged.back();
            const bool underWayStored = rows.count(newest + 1) != 0;
            std::map<uint32_t, std::vector<uint32_t>> perKey;
            for (uint32_t a : acknowledged) {
                perKey[(a - 1) % KEYS].push_back(a);
            }
            for (auto &[key, sns] : perKey) {
                size_t keep = sns.size();
                if (keepLast) {
                    const size_t depth =
                        underWayStored && (newest % KEYS) == key ? DEPTH - 1 : static_cast<size_t>(DEPTH);
                    keep = std::min(keep, depth);
                }
                for (size_t i = sns.size() - keep; i < sns.size(); ++i) {
                    EXPECT_EQ(1u, rows.count(sns[i])) << "acknowledged sample " << sns[i] << " of key " << key
                                                      << " lost; " << acknowledged.size() << " acknowledged";
                }
            }
            EXPECT_LE(rows.empty() ? 0 : *rows.rbegin(), newest + 1) << "a row of a write never made";
            if (HasFailure()) {
                return;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, OdbcCrashTest, ::testing::ValuesIn(ODBC_TEST_DSN_VARIABLES));

}  // namespace
