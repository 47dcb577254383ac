// Reclaiming and deadlines of the ODBC writer history through its plug-in table, on SQLite and
// MariaDB: what an acknowledgement does to the stored sample states with and without in-memory
// state, a lent sample that is reclaimed, and the deadline arithmetic and check.

#include <gtest/gtest.h>

#include <string>

#include "odbc_history/plugin/odbc_history_internal.h"
#include "odbc_history/tests/odbc_history_fixture.h"

namespace {

// Bounded, so that rows are stored in their states (a history that can never need room stores
// every row as possible); in_memory_state as create() is told.
class OdbcHistoryReclaimTest : public OdbcHistoryFixture {
protected:
    void SetUp() override {
        OdbcHistoryFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        hostId_ = 0x5151;
        property_.samples = {4, 10, -1};
        attributes_.push_back({"in_memory_state", "0"});
    }
    int32_t create(uint32_t objectId, const char *inMemoryState) {
        attributes_[3].value = inMemoryState;
        return OdbcHistoryFixture::create(objectId);
    }
    // A write of instance k; the loan goes back unless keepLoan.
    WriterHistorySample *write(uint8_t k, bool keepLoan = false) {
        if (!keepLoan) {
            EXPECT_EQ(0, add(WRITERHISTORY_SAMPLE_KIND_WRITE, k));
            return last_;
        }
        int32_t count = 0;
        WriterHistorySample *sample = nullptr;
        const MIGKeyHash keyHash = odbcTestKey(k);
        EXPECT_EQ(0, plugin_->addSample(plugin_, &count, &sample, nullptr, nullptr, nullptr, history_,
                                        WRITERHISTORY_SAMPLE_KIND_WRITE, &keyHash, nullptr, 0, nullptr,
                                        nullptr, nullptr, nullptr, nullptr, nullptr, 1));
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
        EXPECT_EQ("1:1 2:1 3:1", sampleStates());
        EXPECT_EQ(1u, firstNonReclaimable());
        int32_t reclaimed = -1;
        ASSERT_EQ(0, acknowledge(3, &reclaimed));
        EXPECT_EQ(c.rowsAfter, sampleStates());
        const bool stillHeld = c.keepDurationMode == 1;
        EXPECT_EQ(stillHeld ? 1u : 3u, firstNonReclaimable());
        EXPECT_EQ(stillHeld ? 3 : 1, nonReclaimableCount());
        REDASequenceNumber first = {};
        ASSERT_EQ(0, plugin_->getFirstAvailableSn(plugin_, &first, nullptr, history_, 1, nullptr));
        EXPECT_EQ(c.firstAvailableAfter, first.low);
        // Acknowledging again below what is acknowledged changes nothing.
        ASSERT_EQ(0, acknowledge(2));
        EXPECT_EQ(c.rowsAfter, sampleStates());
        ASSERT_EQ(0, plugin_->destroyHistory(plugin_, history_));
        history_ = nullptr;
    }
}

// Keep-duration ageing gives the same answers with and without in-memory state: samples written at
// 100, 101 and 102 with a keep duration of 5 s, checked at 106. Without acknowledgements required
// the first two become reclaimable at once; with them the keep duration only makes them wait for
// their acknowledgement, which then frees them.
TEST_P(OdbcHistoryReclaimTest, KeepDurationAgeingFreesElapsedSamplesInBothStateModes) {
    uint32_t objectId = 0x320;
    for (const char *inMemoryState : {"0", "1"}) {
        for (int32_t ackMode : {0, 1}) {
            SCOPED_TRACE(std::string("in_memory_state ") + inMemoryState + ", ack mode " +
                         std::to_string(ackMode));
            ASSERT_EQ(0, create(++objectId, inMemoryState));
            const QAVClockTime keep = odbcTestTime(5);
            ASSERT_EQ(0, plugin_->setSampleKeepDuration(plugin_, history_, &keep, &keep));
            ASSERT_EQ(0, plugin_->setSampleKeepDurationMode(plugin_, history_, 1, nullptr, ackMode, 1));
            for (int32_t t = 100; t <= 102; ++t) {
                clock_.now = odbcTestTime(t);
                write(1);
            }
            const QAVClockTime check = odbcTestTime(106);
            int32_t reclaimed = -1;
            REDASequenceNumber firstNotElapsed = {};
            QAVClockTime expiry = {};
            ASSERT_EQ(0, plugin_->checkSampleKeepDuration(plugin_, &reclaimed, &firstNotElapsed, &expiry,
                                                          history_, 1, nullptr, &check));
            EXPECT_EQ(3u, firstNotElapsed.low);
            EXPECT_EQ(107, expiry.sec) << "sample 3's keep duration ends at 102 + 5";
            if (ackMode == 0) {
                EXPECT_EQ(1, reclaimed);
            }
            EXPECT_EQ(ackMode == 0 ? 1 : 3, nonReclaimableCount());
            ASSERT_EQ(0, acknowledge(3));
            EXPECT_EQ(1, nonReclaimableCount());
            EXPECT_EQ(3u, firstNonReclaimable());
            // Once sample 3's keep duration is over too, nothing is held but what is unacknowledged.
            const QAVClockTime later = odbcTestTime(108);
            ASSERT_EQ(0, plugin_->checkSampleKeepDuration(plugin_, &reclaimed, &firstNotElapsed, &expiry,
                                                          history_, 1, nullptr, &later));
            EXPECT_EQ(4u, firstNotElapsed.low);
            EXPECT_EQ(QAVClockTime_INFINITE.sec, expiry.sec);
            EXPECT_EQ(ackMode == 0 ? 0 : 1, nonReclaimableCount());
            ASSERT_EQ(0, plugin_->destroyHistory(plugin_, history_));
            history_ = nullptr;
            clock_.now = odbcTestTime(100);
        }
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
    EXPECT_EQ("1:4 2:2", sampleStates());  // 2: unacknowledged, no keep duration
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
    EXPECT_EQ("", sampleStates());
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
    property_.deadlinePeriod = odbcTestTime(10);
    ASSERT_EQ(0, create(0x312, "1"));
    for (uint8_t k = 1; k <= 3; ++k) {
        write(k);  // registered at 100: next deadline 110
    }
    clock_.now = odbcTestTime(108);
    write(4);  // next deadline 118
    const std::string wi = std::string("SELECT MIN(next_deadline_sec) FROM WI") + h()->id;

    const QAVClockTime twenty = odbcTestTime(20);
    ASSERT_EQ(0, plugin_->setDeadline(plugin_, history_, &twenty));
    EXPECT_EQ(120, queryNumber(wi));
    const QAVClockTime ten = odbcTestTime(10);
    ASSERT_EQ(0, plugin_->setDeadline(plugin_, history_, &ten));
    EXPECT_EQ(110, queryNumber(wi));

    int32_t missed = -1;
    MIGKeyHash keyHash = {};
    QAVClockTime next = {};
    const QAVClockTime early = odbcTestTime(105);
    ASSERT_EQ(0, plugin_->checkDeadline(plugin_, &missed, &keyHash, &next, history_, &early));
    EXPECT_EQ(0, missed);
    EXPECT_EQ(110, next.sec);

    const QAVClockTime late = odbcTestTime(111);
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
