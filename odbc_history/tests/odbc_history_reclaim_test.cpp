// Reclaiming and deadlines of the ODBC writer history through its plug-in table, on SQLite and
// MariaDB: what an acknowledgement does to the stored sample states with and without in-memory
// state, a lent sample that is reclaimed, and the deadline arithmetic and check.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "odbc_history/plugin/odbc_history_internal.h"
#include "odbc_history/tests/odbc_database_fixture.h"
#include "writer_history/registry/plugin_list.h"

namespace {

QAVClockTime seconds(int32_t s) {
    return {s, 0};
}

MIGKeyHash key(uint8_t n) {
    MIGKeyHash k = {};
    k.value[0] = n;
    k.length = 16;
    return k;
}

struct ManualClock {
    QAVClock clock;  // first
    QAVClockTime now;
};

int ManualClock_getTime(QAVClock *clock, QAVClockTime *out) {
    *out = reinterpret_cast<ManualClock *>(clock)->now;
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

class OdbcHistoryReclaimTest : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override {
        dsn_ = odbcTestDsn(GetParam());
        if (dsn_ == nullptr) {
            GTEST_SKIP() << GetParam() << " is not set: run through scripts/test, which starts the database";
        }
        ASSERT_EQ(1, PRESPsWriterHistoryPluginList_initialize(&registry_));
        PRESProperty entry = {const_cast<char *>("dds.data_writer.history.plugin_name"),
                              const_cast<char *>("dds.data_writer.history.odbc_plugin.builtin"), 0};
        PRESSequenceProperty properties = {1, 1, &entry, 0, 0, nullptr};
        ASSERT_EQ(1, PRESPsWriterHistoryPluginList_registerBuiltinPlugins(&registry_, nullptr, &properties));
        plugin_ = PRESPsWriterHistoryPluginList_findPlugin(&registry_, WRITERHISTORY_ODBC_PLUGIN_NAME);
        ASSERT_NE(nullptr, plugin_);
        clock_.clock.getTime = ManualClock_getTime;
        clock_.now = seconds(100);
        callbacks_.initializeSample = Fake_initializeSample;
        callbacks_.initializeInstance = Fake_initializeInstance;
        encapsulation_.encapsulationId = 1;
        // Bounded, so that rows are stored in their states (a history that can never need room
        // stores every row as possible).
        property_.samples = {4, 10, -1};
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
    int32_t create(uint32_t objectId, const char *inMemoryState) {
        MIGGuid guid = {};
        guid.prefix.hostId = 0x5151;
        guid.objectId = objectId;
        std::vector<WriterHistoryAttribute> list = {
            {"dsn", dsn_}, {"cleanup_on_destroy", "1"}, {"restore", "0"}, {"in_memory_state", inMemoryState}};
        WriterHistoryAttributeSeq seq = {static_cast<int32_t>(list.size()), static_cast<int32_t>(list.size()),
                                         list.data()};
        return plugin_->createHistory(plugin_, &history_, &property_, &callbacks_, &guid, &seq, &clock_.clock,
                                      &registry_);
    }
    WriterHistoryOdbcHistory *h() { return static_cast<WriterHistoryOdbcHistory *>(history_); }
    // A write of instance k; the loan goes back unless keepLoan.
    WriterHistorySample *write(uint8_t k, bool keepLoan = false) {
        int32_t count = 0;
        WriterHistorySample *sample = nullptr;
        const MIGKeyHash keyHash = key(k);
        EXPECT_EQ(0, plugin_->addSample(plugin_, &count, &sample, nullptr, nullptr, nullptr, history_,
                                        WRITERHISTORY_SAMPLE_KIND_WRITE, &keyHash, nullptr, 0, nullptr,
                                        nullptr, nullptr, nullptr, nullptr, nullptr, 1));
        if (sample != nullptr && !keepLoan) {
            EXPECT_EQ(0, plugin_->returnSampleLoan(plugin_, nullptr, history_, sample, nullptr));
        }
        return sample;
    }
    int32_t acknowledge(uint32_t below, int32_t *reclaimed = nullptr) {
        const REDASequenceNumber sn = {0, below};
        return plugin_->changeFirstNonReclaimableSn(plugin_, reclaimed, nullptr, history_, 0, &sn, nullptr);
    }
    uint32_t firstNonReclaimable() {
        REDASequenceNumber sn = {};
        QAVClockTime expiry = {};
        EXPECT_EQ(0, plugin_->getFirstNonReclaimableSn(plugin_, &sn, &expiry, history_, 1, nullptr));
        return sn.low;
    }
    int32_t nonReclaimableCount() {
        int32_t count = -1;
        EXPECT_EQ(0, plugin_->getNonReclaimableSamplesCount(plugin_, &count, history_, 1, nullptr));
        return count;
    }
    // "sn:state" of every stored row, oldest first.
    std::string rows() {
        const DLDRIVEROdbc &odbc = h()->connection->driver;
        const std::string sql =
            std::string("SELECT sn_low, sample_state FROM WS") + h()->id + " ORDER BY sn_low";
        long long sn = 0;
        long long state = 0;
        SQLLEN indicators[2] = {};
        std::string text;
        EXPECT_TRUE(SQL_SUCCEEDED(odbc.SQLExecDirect(h()->hStmt, (SQLCHAR *)sql.c_str(), SQL_NTS))) << sql;
        odbc.SQLBindCol(h()->hStmt, 1, SQL_C_SBIGINT, &sn, 0, &indicators[0]);
        odbc.SQLBindCol(h()->hStmt, 2, SQL_C_SBIGINT, &state, 0, &indicators[1]);
        while (SQL_SUCCEEDED(odbc.SQLFetch(h()->hStmt))) {
            text += (text.empty() ? "" : " ") + std::to_string(sn) + ":" + std::to_string(state);
        }
        odbc.SQLFreeStmt(h()->hStmt, SQL_UNBIND);
        odbc.SQLFreeStmt(h()->hStmt, SQL_CLOSE);
        return text;
    }
    long long queryNumber(const std::string &sql) {
        const DLDRIVEROdbc &odbc = h()->connection->driver;
        long long value = -1;
        SQLLEN indicator = 0;
        EXPECT_TRUE(SQL_SUCCEEDED(odbc.SQLExecDirect(h()->hStmt, (SQLCHAR *)sql.c_str(), SQL_NTS))) << sql;
        odbc.SQLBindCol(h()->hStmt, 1, SQL_C_SBIGINT, &value, 0, &indicator);
        EXPECT_TRUE(SQL_SUCCEEDED(odbc.SQLFetch(h()->hStmt))) << sql;
        odbc.SQLFreeStmt(h()->hStmt, SQL_UNBIND);
        odbc.SQLFreeStmt(h()->hStmt, SQL_CLOSE);
        return value;
    }

    const char *dsn_ = nullptr;
    PRESPsWriterHistoryPluginList registry_{};
    WriterHistoryPlugin *plugin_ = nullptr;
    WriterHistoryPluginHistory *history_ = nullptr;
    ManualClock clock_{};
    WriterHistoryCallbacks callbacks_{};
    PRESPsServiceEncapsulationInfo encapsulation_{};
    WriterHistorySizeAndAlignment sampleSize_ = {64, 4};
    WriterHistorySizeAndAlignment keySize_ = {20, 4};
    WriterHistoryProperty property_{};
};

// What an acknowledgement of samples 1 and 2 (of 3) leaves in the table and in the bounds, for
// each in-memory-state mode, durability and keep-duration mode.
TEST_P(OdbcHistoryReclaimTest, AnAcknowledgementMovesTheSamplesBelowItOutOfTheNonReclaimableStates) {
    struct Case {
        const char *inMemoryState;
        int32_t durability;
        int32_t keepDurationMode;
        const char *rowsAfter;
        uint32_t firstAvailableAfter;
    };
    const Case cases[] = {
        {"0", 1, 0, "1:4 2:4 3:1", 1},  // durable: acknowledged rows become possible
        {"0", 1, 1, "1:3 2:3 3:1", 1},  // keep duration running: not elapsed, still non-reclaimable
        {"0", 0, 0, "3:1", 3},          // volatile: acknowledged rows go
        {"1", 1, 0, "1:1 2:1 3:1", 1},  // in-memory state: the bounds decide, the rows stay as stored
    };
    uint32_t objectId = 0x300;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("in_memory_state ") + c.inMemoryState + ", durability " +
                     std::to_string(c.durability) + ", keep-duration mode " +
                     std::to_string(c.keepDurationMode));
        property_.durabilityKind = c.durability;
        ASSERT_EQ(0, create(++objectId, c.inMemoryState));
        // Long enough that no keep duration ends while the case runs.
        const QAVClockTime keep = {1000, 0};
        ASSERT_EQ(0, plugin_->setSampleKeepDuration(plugin_, history_, &keep, &keep));
        ASSERT_EQ(0, plugin_->setSampleKeepDurationMode(plugin_, history_, 1, nullptr, c.keepDurationMode,
                                                        c.keepDurationMode));
        for (int i = 0; i < 3; ++i) {
            write(1);
        }
        EXPECT_EQ("1:1 2:1 3:1", rows());
        EXPECT_EQ(1u, firstNonReclaimable());
        int32_t reclaimed = -1;
        ASSERT_EQ(0, acknowledge(3, &reclaimed));
        EXPECT_EQ(c.rowsAfter, rows());
        const bool stillHeld = c.keepDurationMode == 1;
        EXPECT_EQ(stillHeld ? 1u : 3u, firstNonReclaimable());
        EXPECT_EQ(stillHeld ? 3 : 1, nonReclaimableCount());
        REDASequenceNumber first = {};
        ASSERT_EQ(0, plugin_->getFirstAvailableSn(plugin_, &first, nullptr, history_, 1, nullptr));
        EXPECT_EQ(c.firstAvailableAfter, first.low);
        // Acknowledging again below what is acknowledged changes nothing.
        ASSERT_EQ(0, acknowledge(2));
        EXPECT_EQ(c.rowsAfter, rows());
        ASSERT_EQ(0, plugin_->destroyHistory(plugin_, history_));
        history_ = nullptr;
    }
}

// make_sample_reclaimable of a stored sample makes its row possible (without in-memory state)
// and moves the first non-reclaimable sequence number on.
TEST_P(OdbcHistoryReclaimTest, ASampleMadeReclaimableIsStoredAsPossible) {
    ASSERT_EQ(0, create(0x310, "0"));
    write(1);
    write(2);
    int32_t reclaimed = 0;
    const REDASequenceNumber sn = {0, 1};
    ASSERT_EQ(0, plugin_->makeSampleReclaimable(plugin_, &reclaimed, history_, nullptr, 0, &sn, nullptr));
    EXPECT_EQ(1, reclaimed);
    EXPECT_EQ("1:4 2:2", rows());  // 2: unacknowledged, no keep duration
    EXPECT_EQ(2u, firstNonReclaimable());
    EXPECT_EQ(1, nonReclaimableCount());
}

// A volatile history that reclaims a sample still on loan deletes its row at once, but the sample
// stays (state removed) until its loan comes back; only then is it gone and reported reclaimed.
TEST_P(OdbcHistoryReclaimTest, ALentSampleThatIsReclaimedStaysRemovedUntilItsLoanReturns) {
    property_.durabilityKind = 0;
    ASSERT_EQ(0, create(0x311, "0"));
    WriterHistorySample *lent = write(1, true);
    ASSERT_NE(nullptr, lent);
    write(1);
    int32_t reclaimed = -1;
    ASSERT_EQ(0, acknowledge(3, &reclaimed));
    EXPECT_EQ("", rows());
    const auto *sample = reinterpret_cast<const WriterHistoryOdbcSample *>(lent);
    EXPECT_EQ(WriterHistoryOdbc_SAMPLE_STATE_REMOVED, sample->sampleState);
    EXPECT_EQ(1u, h()->sampleCount);
    reclaimed = -1;
    ASSERT_EQ(0, plugin_->returnSampleLoan(plugin_, &reclaimed, history_, lent, nullptr));
    EXPECT_EQ(1, reclaimed);
    EXPECT_EQ(0u, h()->sampleCount);
}

// set_deadline moves every stored and cached next deadline by the difference of the periods;
// check_deadline reports the due instances, the highest key hash among them, and the earliest
// next deadline after it moved them.
TEST_P(OdbcHistoryReclaimTest, DeadlinesAreMovedAndCheckedForEveryInstance) {
    property_.deadlinePeriod = seconds(10);
    ASSERT_EQ(0, create(0x312, "1"));
    for (uint8_t k = 1; k <= 3; ++k) {
        write(k);  // registered at 100: next deadline 110
    }
    clock_.now = seconds(108);
    write(4);  // next deadline 118
    const std::string wi = std::string("SELECT MIN(next_deadline_sec) FROM WI") + h()->id;

    const QAVClockTime twenty = seconds(20);
    ASSERT_EQ(0, plugin_->setDeadline(plugin_, history_, &twenty));
    EXPECT_EQ(120, queryNumber(wi));
    const QAVClockTime ten = seconds(10);
    ASSERT_EQ(0, plugin_->setDeadline(plugin_, history_, &ten));
    EXPECT_EQ(110, queryNumber(wi));

    int32_t missed = -1;
    MIGKeyHash keyHash = {};
    QAVClockTime next = {};
    const QAVClockTime early = seconds(105);
    ASSERT_EQ(0, plugin_->checkDeadline(plugin_, &missed, &keyHash, &next, history_, &early));
    EXPECT_EQ(0, missed);
    EXPECT_EQ(110, next.sec);

    const QAVClockTime late = seconds(111);
    ASSERT_EQ(0, plugin_->checkDeadline(plugin_, &missed, &keyHash, &next, history_, &late));
    EXPECT_EQ(3, missed);
    EXPECT_EQ(3, keyHash.value[0]);
    EXPECT_EQ(16u, keyHash.length);
    EXPECT_EQ(118, next.sec);
    EXPECT_EQ(118, queryNumber(wi));
    EXPECT_EQ(121, queryNumber(std::string("SELECT MAX(next_deadline_sec) FROM WI") + h()->id));

    // No period, nothing to check.
    ASSERT_EQ(0, plugin_->setDeadline(plugin_, history_, &QAVClockTime_INFINITE));
    ASSERT_EQ(0, plugin_->checkDeadline(plugin_, &missed, &keyHash, &next, history_, &late));
    EXPECT_EQ(0, missed);
    EXPECT_EQ(QAVClockTime_INFINITE.sec, next.sec);
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Sources, OdbcHistoryReclaimTest, ::testing::ValuesIn(ODBC_TEST_DSN_VARIABLES));
