// A reliable writer's statuses and protocol statistics while it sends to a real remote reader
// over loopback (ps_end_to_end_fixture.h): the matched status, the counts of the samples its
// strict reliable engine writer pushed to that reader and through that reader's locator.
//
// Opens sockets: runs only inside scripts/netns.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "commend/writer/writer_service.h"
#include "pres/participant/ps_endpoint.h"
#include "pres/service/ps_local_endpoint.h"
#include "pres/tests/ps_enable_fakes.h"
#include "pres/tests/ps_enable_reader_fakes.h"
#include "pres/tests/ps_end_to_end_fixture.h"
#include "pres/tests/ps_group_fakes.h"
#include "pres/tests/ps_pair_type.h"
#include "pres/tests/ps_wlisten_fakes.h"
#include "pres/writer/ps_writer_status.h"

namespace prestest {
namespace {

// The fixture starts two participants on adjacent ports, has each announce itself and then its
// endpoint to the other, and returns once both sides report a match. The test then writes a
// handful of samples, waits until the reader has taken them, and looks at the same traffic three
// ways: per matched reader, for the writer as a whole, and per destination locator. Order matters:
// counters are read only after the samples arrived, and the read that clears the changes precedes
// the one that expects a change of zero.
constexpr uint32_t PS_WRITER_STATUS_PORT = 24610;  // the writer's participant; the reader's the next

class PsWriterStatusEndToEndTest : public ::testing::Test {
protected:
    // A skip returns from here with both participants still null; the test body then does not run,
    // but TearDown does, and resetting a null pointer there does nothing.
    void SetUp() override {
        if (!PsEndToEnd_inPrivateNetns()) {
            GTEST_SKIP() << "opens sockets: run inside scripts/netns (scripts/test does so)";
        }
        // Every stand-in starts as built (fakes_reset_listener.cpp).
        ASSERT_TRUE(logger.ok());
        writing = std::make_unique<PsEndToEndParticipant>(0x21, PS_WRITER_STATUS_PORT);
        reading = std::make_unique<PsEndToEndParticipant>(0x22, PS_WRITER_STATUS_PORT + 1);
        ASSERT_TRUE(writing->start(Pair_plugin()));
        ASSERT_TRUE(reading->start(PsEndToEnd_readerPlugin()));
        ASSERT_TRUE(writing->announceParticipantTo(*reading));
        ASSERT_TRUE(reading->announceParticipantTo(*writing));

        PRESPsWriterProperty writerProperty = PRES_PS_WRITER_PROPERTY_DEFAULT;
        writerProperty.reliability.kind = PRES_RELIABILITY_RELIABLE;
        writerProperty.reliability.maxBlockingTime = {(int32_t)PS_END_TO_END_BOUND.count(), 0};
        writerProperty.history = {PRES_HISTORY_KEEP_LAST, 1, 16};
        writerProperty.resourceLimits = {64, 64, -1, 8, 8, -1, 16, 1};
        PRESPsReaderProperty readerProperty = PRES_PS_READER_PROPERTY_DEFAULT;
        readerProperty.reliability.kind = PRES_RELIABILITY_RELIABLE;
        readerProperty.history = {PRES_HISTORY_KEEP_LAST, 1, 16};
        readerProperty.resourceLimits = {64, 64, -1, 8, 8, -1, 16, 1};
        ASSERT_NE(writerEndpoint = writing->writer(writerProperty, &writerSpy), nullptr);
        ASSERT_NE(readerEndpoint = reading->reader(readerProperty, &readerSpy), nullptr);
        ASSERT_TRUE(writing->announceTo(*reading, writerEndpoint));
        ASSERT_TRUE(reading->announceTo(*writing, readerEndpoint));
        // Each side finds the match on its own, so both are awaited; with only one awaited, the
        // test could start writing while the other side is still unmatched.
        ASSERT_TRUE(writerSpy.matches.waitFor(1));
        ASSERT_TRUE(readerSpy.matches.waitFor(1));
    }
    // The participants go first, while the spies whose addresses their endpoints were given still
    // exist. Left to the destructor, members would go in reverse order, spies before participants.
    void TearDown() override {
        reading.reset();
        writing.reset();
        psWlistenFakes().reset();
    }

    PRESPsWriter *writer() { return reinterpret_cast<PRESPsWriter *>(writerEndpoint); }

    PsEndToEndLogger logger;
    std::unique_ptr<PsEndToEndParticipant> writing;
    std::unique_ptr<PsEndToEndParticipant> reading;
    PsEndToEndWriterSpy writerSpy;
    PsEndToEndReaderSpy readerSpy;
    PRESLocalEndpoint *writerEndpoint = nullptr;
    PRESLocalEndpoint *readerEndpoint = nullptr;
    // Owns every written sample until the fixture is destroyed; as each is a separate heap object,
    // its address holds when the vector grows.
    std::vector<std::unique_ptr<Pair>> pairs;
};

TEST_F(PsWriterStatusEndToEndTest, TheStatisticsCountWhatWasPushedToTheMatchedReader) {
    constexpr int32_t WRITTEN = 5;
    PRESMatchedStatus matched = {};
    ASSERT_TRUE(PRESPsWriter_getPublicationMatchStatus(writer(), &matched, true, writing->worker()));
    EXPECT_EQ(matched.currentCount, 1);
    EXPECT_EQ(matched.totalCount, 1);

    for (int32_t i = 1; i <= WRITTEN; ++i) {
        // The ids alternate: values 1, 3 and 5 go to id 2, values 2 and 4 to id 1.
        pairs.push_back(std::make_unique<Pair>(Pair{1 + i % 2, i}));
        ASSERT_TRUE(PsEndToEnd_write(*writing, writerEndpoint, pairs.back().get()));
    }
    std::vector<PsEndToEndTaken> taken;
    ASSERT_TRUE(
        PsEndToEnd_takeUntil(*reading, readerEndpoint, &taken,
                             [](const auto &so) { return so.size() >= static_cast<size_t>(WRITTEN); }))
        << "the reader took " << taken.size() << " samples";

    // This is the only statistics read that passes the clear flag; it still reports the change
    // from before the clear, so total and change are both 5.
    COMMENDMatchedSubscriptionStatistics toReader = {};
    ASSERT_TRUE(PRESPsWriter_getMatchedSubscriptionDataWriterProtocolStatus(
        writer(), &toReader, &readerEndpoint->guid, true, writing->worker()));
    EXPECT_EQ(toReader.pairs[COMMEND_STATISTICS_SAMPLES_SENT].total, WRITTEN);
    EXPECT_EQ(toReader.pairs[COMMEND_STATISTICS_SAMPLES_SENT].change, WRITTEN);
    EXPECT_GT(toReader.pairs[COMMEND_STATISTICS_BYTES_SENT].total, 0);

    COMMENDLocalWriterStatistics local = {};
    ASSERT_TRUE(PRESPsWriter_getDataWriterProtocolStatus(writer(), &local, false, writing->worker()));
    EXPECT_EQ(local.pairs[COMMEND_STATISTICS_SAMPLES_SENT].total, WRITTEN);

    // The reader's locators, as the strict reliable engine writer sends to them.
    QAVNetioLocator destinations[8] = {};
    int32_t count = 0;
    {
        // The block ends the claim before the status getters below run, since a getter is refused
        // while its own thread owns the writer's record.
        PsEndToEndParticipant::WriterClaim claim(*writing, writerEndpoint);
        ASSERT_NE(claim.record, nullptr);
        const REDAWeakReference engineWriter = claim.record->channels.engineWriters[0].reliable;
        COMMENDWriterService *srw = writing->service()->srWriterService;
        // Called without a buffer, this yields just the count; the bounds check that follows keeps
        // the second call within the array of 8.
        ASSERT_TRUE(srw->getMatchedDestinations(srw, &count, nullptr, &engineWriter, writing->worker()));
        ASSERT_GE(count, 1);
        ASSERT_LE(count, 8);
        ASSERT_TRUE(srw->getMatchedDestinations(srw, &count, destinations, &engineWriter, writing->worker()));
    }
    int64_t byLocator = 0;
    for (int32_t i = 0; i < count; ++i) {
        COMMENDMatchedSubscriptionStatistics viaLocator;
        // A non-zero fill makes any field the getter leaves unwritten show up in the zero checks
        // below.
        memset(&viaLocator, 0x5A, sizeof(viaLocator));
        ASSERT_TRUE(PRESPsWriter_getMatchedSubscriptionDataWriterProtocolStatusByLocator(
            writer(), &viaLocator, &destinations[i], false, writing->worker()));
        byLocator += viaLocator.pairs[COMMEND_LOCATOR_STATISTICS_SAMPLES_SENT].total;
        for (int32_t pair = COMMEND_LOCATOR_STATISTICS_PAIRS; pair < COMMEND_WRITER_STATISTICS_PAIRS;
             ++pair) {
            EXPECT_EQ(viaLocator.pairs[pair].total, 0) << "nothing behind the locator's counters";
        }
    }
    // The sum is 5 only if each sample was counted at a single locator; each one counted at two
    // would give 10.
    EXPECT_EQ(byLocator, WRITTEN);

    // Read with the clear flag: the changes were cleared, the totals stay.
    ASSERT_TRUE(PRESPsWriter_getMatchedSubscriptionDataWriterProtocolStatus(
        writer(), &toReader, &readerEndpoint->guid, false, writing->worker()));
    EXPECT_EQ(toReader.pairs[COMMEND_STATISTICS_SAMPLES_SENT].total, WRITTEN);
    EXPECT_EQ(toReader.pairs[COMMEND_STATISTICS_SAMPLES_SENT].change, 0);
}

}  // namespace
}  // namespace prestest
