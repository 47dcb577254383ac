// A durable writer that comes back: its history is rebuilt from the tables a killed process left,
// on SQLite and MariaDB. The writing process is a child that kills itself with SIGKILL, so
// nothing of the orderly teardown runs.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "odbc_history/plugin/odbc_history_internal.h"
#include "odbc_history/tests/odbc_database_fixture.h"
#include "writer_history/registry/plugin_list.h"

namespace {

MIGKeyHash key(uint8_t n) {
    MIGKeyHash k = {};
    k.value[0] = n;
    k.length = 16;
    return k;
}

struct FixedClock {
    QAVClock clock;  // first
    QAVClockTime now;
};

int FixedClock_getTime(QAVClock *clock, QAVClockTime *out) {
    *out = reinterpret_cast<FixedClock *>(clock)->now;
    return 1;
}

int32_t Fake_initializeSample(WriterHistoryCallbacks *, WriterHistorySample *sample,
                              WriterHistoryInstance *instance, int32_t, int32_t, const void *, const void *) {
    if (instance != nullptr) {
        sample->instance = instance;
    }
    return 0;
}

int32_t Fake_initializeInstance(WriterHistoryCallbacks *, WriterHistoryInstance *, int32_t, const void *) {
    return 0;
}

class OdbcHistoryRestoreTest : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override {
        dsn_ = odbcTestDsn(GetParam());
        if (dsn_ == nullptr) {
            GTEST_SKIP() << GetParam() << " is not set: run through scripts/test, which starts the database";
        }
        ASSERT_EQ(1, openPlugin());
        clock_.clock.getTime = FixedClock_getTime;
        clock_.now = {100, 0};
        callbacks_.initializeSample = Fake_initializeSample;
        callbacks_.initializeInstance = Fake_initializeInstance;
        encapsulation_.encapsulationId = 1;
        property_.samples = {4, 32, -1};
        property_.instances = {4, -1, -1};
        property_.maxSamplesPerInstance = -1;
        property_.deadlinePeriod = QAVClockTime_INFINITE;
        property_.historyKind = WRITERHISTORY_HISTORY_KIND_KEEP_ALL;
        property_.historyDepth = 1;
        property_.durabilityKind = 1;
        property_.lifespan = QAVClockTime_INFINITE;
        property_.inlineQosMaxSize = 124;
        property_.inlineQosAlignment = 4;
        property_.sessionCount = 1;
        property_.encapsulationCount = 1;
        property_.encapsulations = &encapsulation_;
        property_.maxSampleSizes = &sampleSize_;
        property_.maxKeySizes = &keySize_;
    }
    void TearDown() override {
        if (history_ != nullptr) {
            EXPECT_EQ(0, plugin_->destroyHistory(plugin_, history_));
        }
        if (plugin_ != nullptr) {
            PRESPsWriterHistoryPluginList_delete(&registry_);
        }
    }
    int openPlugin() {
        if (PRESPsWriterHistoryPluginList_initialize(&registry_) != 1) {
            return 0;
        }
        PRESProperty entry = {const_cast<char *>("dds.data_writer.history.plugin_name"),
                              const_cast<char *>("dds.data_writer.history.odbc_plugin.builtin"), 0};
        PRESSequenceProperty properties = {1, 1, &entry, 0, 0, nullptr};
        if (PRESPsWriterHistoryPluginList_registerBuiltinPlugins(&registry_, nullptr, &properties) != 1) {
            return 0;
        }
        plugin_ = PRESPsWriterHistoryPluginList_findPlugin(&registry_, WRITERHISTORY_ODBC_PLUGIN_NAME);
        return plugin_ != nullptr;
    }
    // restore "0" starts empty (and drops what an earlier run of the test left); the tables stay
    // after destruction unless cleanup is asked for.
    int32_t create(const char *restore, const char *inMemoryState, const char *cleanup) {
        MIGGuid guid = {};
        guid.prefix.hostId = 0x7474;
        guid.objectId = objectId_;
        std::vector<WriterHistoryAttribute> list = {{"dsn", dsn_},
                                                    {"cleanup_on_destroy", cleanup},
                                                    {"restore", restore},
                                                    {"in_memory_state", inMemoryState}};
        WriterHistoryAttributeSeq seq = {static_cast<int32_t>(list.size()), static_cast<int32_t>(list.size()),
                                         list.data()};
        return plugin_->createHistory(plugin_, &history_, &property_, &callbacks_, &guid, &seq, &clock_.clock,
                                      &registry_);
    }
    WriterHistoryOdbcHistory *h() { return static_cast<WriterHistoryOdbcHistory *>(history_); }
    int32_t add(int32_t kind, uint8_t k, uint32_t *snOut = nullptr) {
        int32_t count = 0;
        WriterHistorySample *sample = nullptr;
        const MIGKeyHash keyHash = key(k);
        const int32_t code =
            plugin_->addSample(plugin_, &count, &sample, nullptr, nullptr, nullptr, history_, kind, &keyHash,
                               nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1);
        if (sample != nullptr) {
            if (snOut != nullptr) {
                *snOut = sample->sn.low;
            }
            plugin_->returnSampleLoan(plugin_, nullptr, history_, sample, nullptr);
        }
        return code;
    }
    // In a child: samples 1-8 alternating over instances 1 and 2, then 9 and 10 inside a coherent
    // set that never ends; then the child kills itself. 0 when it died as planned.
    int writeAndDie() {
        fflush(nullptr);
        const pid_t child = fork();
        if (child == 0) {
            int failed = create("0", "1", "0") != 0;
            for (uint8_t i = 0; i < 8 && !failed; ++i) {
                failed = add(WRITERHISTORY_SAMPLE_KIND_WRITE, static_cast<uint8_t>(1 + i % 2)) != 0;
            }
            failed = failed || plugin_->beginCoherentChanges(plugin_, history_) != 0 ||
                     add(WRITERHISTORY_SAMPLE_KIND_WRITE, 1) != 0 ||
                     add(WRITERHISTORY_SAMPLE_KIND_WRITE, 2) != 0;
            if (failed) {
                _exit(3);
            }
            raise(SIGKILL);
            _exit(4);
        }
        int status = 0;
        if (child < 0 || waitpid(child, &status, 0) != child) {
            return -1;
        }
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL ? 0 : status;
    }
    std::string queryText(const std::string &sql) {
        const DLDRIVEROdbc &odbc = h()->connection->driver;
        long long values[2] = {};
        SQLLEN indicators[2] = {};
        std::string text;
        EXPECT_TRUE(SQL_SUCCEEDED(odbc.SQLExecDirect(h()->hStmt, (SQLCHAR *)sql.c_str(), SQL_NTS))) << sql;
        odbc.SQLBindCol(h()->hStmt, 1, SQL_C_SBIGINT, &values[0], 0, &indicators[0]);
        odbc.SQLBindCol(h()->hStmt, 2, SQL_C_SBIGINT, &values[1], 0, &indicators[1]);
        while (SQL_SUCCEEDED(odbc.SQLFetch(h()->hStmt))) {
            text += (text.empty() ? "" : " ") + std::to_string(values[0]) + ":" + std::to_string(values[1]);
        }
        odbc.SQLFreeStmt(h()->hStmt, SQL_UNBIND);
        odbc.SQLFreeStmt(h()->hStmt, SQL_CLOSE);
        return text;
    }
    // "sn:state" of every stored row, oldest first.
    std::string rows() {
        return queryText(std::string("SELECT sn_low, sample_state FROM WS") + h()->id + " ORDER BY sn_low");
    }
    void run(const std::string &sql) {
        const DLDRIVEROdbc &odbc = h()->connection->driver;
        EXPECT_TRUE(SQL_SUCCEEDED(odbc.SQLExecDirect(h()->hStmt, (SQLCHAR *)sql.c_str(), SQL_NTS))) << sql;
        odbc.SQLFreeStmt(h()->hStmt, SQL_CLOSE);
    }
    uint32_t lastAvailable() {
        REDASequenceNumber sn = {};
        EXPECT_EQ(0, plugin_->getLastAvailableSn(plugin_, &sn, history_, 1, nullptr));
        return sn.low;
    }

    const char *dsn_ = nullptr;
    uint32_t objectId_ = 0x700;
    PRESPsWriterHistoryPluginList registry_{};
    WriterHistoryPlugin *plugin_ = nullptr;
    WriterHistoryPluginHistory *history_ = nullptr;
    FixedClock clock_{};
    WriterHistoryCallbacks callbacks_{};
    PRESPsServiceEncapsulationInfo encapsulation_{};
    WriterHistorySizeAndAlignment sampleSize_ = {64, 4};
    WriterHistorySizeAndAlignment keySize_ = {20, 4};
    WriterHistoryProperty property_{};
};

// The killed writer's unfinished coherent set goes, its numbers are not given again, and what it
// wrote before counts as delivered; with and without in-memory state.
TEST_P(OdbcHistoryRestoreTest, AWriterKilledInsideACoherentSetContinuesAfterItsLastFinishedSample) {
    for (const char *inMemoryState : {"1", "0"}) {
        SCOPED_TRACE(std::string("in_memory_state ") + inMemoryState);
        ++objectId_;
        ASSERT_EQ(0, writeAndDie());
        ASSERT_EQ(0, create("1", inMemoryState, "1"));
        EXPECT_EQ(8u, lastAvailable());
        EXPECT_EQ("1:4 2:4 3:4 4:4 5:4 6:4 7:4 8:4", rows());
        EXPECT_EQ(2u, h()->instanceCount);
        EXPECT_EQ(2u, h()->registeredInstanceCount) << "unregistering counts down from it";
        REDASequenceNumber first = {};
        EXPECT_EQ(0, plugin_->getFirstAvailableSn(plugin_, &first, nullptr, history_, 1, nullptr));
        EXPECT_EQ(1u, first.low);
        int32_t nonReclaimable = -1;
        EXPECT_EQ(0, plugin_->getNonReclaimableSamplesCount(plugin_, &nonReclaimable, history_, 1, nullptr));
        EXPECT_EQ(0, nonReclaimable);
        uint32_t sn = 0;
        ASSERT_EQ(0, add(WRITERHISTORY_SAMPLE_KIND_WRITE, 1, &sn));
        EXPECT_EQ(11u, sn);
        EXPECT_EQ(11u, lastAvailable());
        EXPECT_EQ(0, plugin_->destroyHistory(plugin_, history_));
        history_ = nullptr;
    }
}

// A restart under tighter limits prunes while restoring: keep last 3 keeps the newest three of
// each instance; more instances stored than allowed refuses the restore.
TEST_P(OdbcHistoryRestoreTest, ARestartUnderTighterLimitsPrunesOrRefuses) {
    ASSERT_EQ(0, writeAndDie());
    property_.historyKind = WRITERHISTORY_HISTORY_KIND_KEEP_LAST;
    property_.historyDepth = 3;
    ASSERT_EQ(0, create("1", "1", "0"));
    EXPECT_EQ("3:4 4:4 5:4 6:4 7:4 8:4", rows());
    EXPECT_EQ(8u, lastAvailable());
    EXPECT_EQ(0, plugin_->destroyHistory(plugin_, history_));
    history_ = nullptr;

    property_.instances = {1, 1, -1};
    EXPECT_EQ(WRITERHISTORY_RETCODE_ERROR, create("1", "1", "0"));
    EXPECT_EQ(nullptr, history_);
    property_.instances = {4, -1, -1};
    ASSERT_EQ(0, create("1", "1", "1"));  // drops the tables at the end
}

// Pruning prefers rows already possible (state 4) when asked, else takes the oldest: for one
// instance of four rows [1:1 2:1 3:4 4:1] and for the whole table.
TEST_P(OdbcHistoryRestoreTest, PruningKeepsRowsInStatePossibleFirstWhenAsked) {
    struct Case {
        bool perInstance;
        int keepIfPossibleFirst;
        const char *rowsAfter;
    };
    const Case cases[] = {
        {true, 1, "2:1 4:1 5:1"},  // instance 1 (1, 2, 3, 4) down to 2: 3 goes first, then 1
        {true, 0, "3:4 4:1 5:1"},  // oldest first: 1 and 2
        {false, 1, "4:1 5:1"},     // table (5 rows) down to 2: 3, then 1 and 2
        {false, 0, "4:1 5:1"},     // oldest first
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.perInstance ? "per instance" : "whole table") +
                     ", keep-if-possible first " + std::to_string(c.keepIfPossibleFirst));
        ++objectId_;
        ASSERT_EQ(0, create("0", "0", "1"));
        for (int i = 0; i < 4; ++i) {
            ASSERT_EQ(0, add(WRITERHISTORY_SAMPLE_KIND_WRITE, 1));
        }
        ASSERT_EQ(0, add(WRITERHISTORY_SAMPLE_KIND_WRITE, 2));
        // The states a previous run may have left: only sample 3 was acknowledged.
        run(std::string("UPDATE WS") + h()->id + " SET sample_state=1");
        run(std::string("UPDATE WS") + h()->id + " SET sample_state=4 WHERE sn_low=3");
        ASSERT_EQ("1:1 2:1 3:4 4:1 5:1", rows());
        EXPECT_EQ(1, c.perInstance
                         ? WriterHistoryOdbcRestore_pruneInstanceSamples(h(), 2, c.keepIfPossibleFirst)
                         : WriterHistoryOdbcRestore_pruneSamples(h(), 2, c.keepIfPossibleFirst));
        EXPECT_EQ(c.rowsAfter, rows());
        EXPECT_EQ(0, plugin_->destroyHistory(plugin_, history_));
        history_ = nullptr;
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, OdbcHistoryRestoreTest, ::testing::ValuesIn(ODBC_TEST_DSN_VARIABLES));

}  // namespace
