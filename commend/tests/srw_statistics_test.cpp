// The strict reliable writer's statistics as the presentation layer reads and writes them: per
// writer, per matched reader, per destination locator, and the list of destinations.

#include <gtest/gtest.h>

#include <algorithm>

#include "commend/tests/srw_fixture.h"
#include "platform/tests/log_capture.h"

namespace {

// Checks the counters a reliable writer keeps about its own traffic by sending a known set of
// messages and then reading the records back through the service. SetUp leaves the same three
// HEARTBEATs and one GAP behind before each test, so the expected numbers in the tests are derived
// from that traffic. The helper methods wrap the service's read calls for the writer, one reader
// or one destination, and hand back or fill a record. Writer and reader reads replace what the
// record held, while the locator read adds to it, so callers of the latter zero the record when
// they want plain values.
class CommendSrwStatisticsTest : public CommendSrwFixture {
protected:
    // A writer with two readers at their own ports; each got its preemptive HEARTBEAT, the first
    // reader also a periodic HEARTBEAT and a preemptive GAP.
    void SetUp() override {
        CommendSrwFixture::SetUp();
        // A fatal assertion in the base SetUp returns only from that function, so without this
        // check the set-up would go on with a fixture that is not ready.
        ASSERT_FALSE(HasFatalFailure());
        COMMENDWriterProperty p = property();
        p.heartbeatPeriod = {1, 0};
        ASSERT_TRUE(createWriter(&p, 1, 20, 5));
        for (uint32_t id : {0x107u, 0x207u}) {
            SrwTestReader description;
            description.unicast[0].port = portOf(id);
            ASSERT_TRUE(match(id, description));
            heardFrom(id, SRW_TEST_WRITER_ID, 5);
        }
        // With 20 as the last number and 10 as the last sample for everybody, 11 to 20 were
        // directed, which is what brings about the GAP 11-21 (its end is exclusive: 20 + 1). It
        // has to be set before the event below runs.
        changeWriter([](COMMENDSrwWriterRW *rw) { rw->lastUndirectedSn = srwSn(10); });
        // 21 is one past the last sample, so this reader has nothing left to acknowledge and the
        // periodic HEARTBEAT passes it by. That makes the two readers' counts differ: 2 HEARTBEATs
        // against 1.
        changeReader(0x207, [](COMMENDSrwRemoteReaderRW *r) { r->firstUnackedSn = srwSn(21); });
        ASSERT_EQ(call(&srw->sendHeartbeatEventListener, srwAdd(SRW_TEST_START, {1, 0}), 1), 1);
        ASSERT_EQ(traffic(),
                  std::vector<std::string>({"7410: HB 21-20 f=0 n=1 r=107", "7411: HB 21-20 f=0 n=2 r=207",
                                            "7410: GAP 11-21 r=107", "7410: HB 1-20 f=0 n=3 r=107"}));
    }
    // One port per reader keeps each reader alone behind its destination, so the figures by reader
    // and by locator can be worked out from the same traffic lines.
    static uint32_t portOf(uint32_t readerId) { return readerId == 0x107 ? 7410 : 7411; }

    COMMENDSrwWriterStats writerStats(bool clear) {
        COMMENDSrwWriterStats stats;
        memset(&stats, 0, sizeof(stats));
        // EXPECT and not ASSERT, since a fatal assertion cannot be used in a function that returns
        // a value. A failed read then shows up as a zeroed record.
        EXPECT_TRUE(service->getLocalWriterStatistics(
            service, reinterpret_cast<COMMENDLocalWriterStatistics *>(&stats), &writerWR, clear,
            participant->worker));
        return stats;
    }
    // The record is passed on untouched, neither zeroed nor checked, so that a caller can fill it
    // beforehand and see whether the service wrote to it.
    bool readerStats(uint32_t readerId, COMMENDSrwMatchedReaderStats *stats, bool clear = false) {
        const MIGGuid guid = srwReaderGuid(readerId);
        return service->getMatchedSubscriptionStatistics(
            service, reinterpret_cast<COMMENDMatchedSubscriptionStatistics *>(stats), &guid, &writerWR, clear,
            participant->worker);
    }
    // The lookup goes by address and port together; the sums land on top of what the record
    // already holds.
    bool locatorStats(uint32_t port, COMMENDSrwLocatorStats *stats, bool clear = false) {
        const QAVNetioLocator locator = CommendTest_locator(10, 0, 0, 2, port);
        return service->getMatchedSubscriptionStatisticsByLocator(
            service, reinterpret_cast<COMMENDMatchedSubscriptionStatistics *>(stats), &locator, &writerWR,
            clear, participant->worker);
    }
};

// What was sent is counted per writer and per reader, octets with it; reading with the clear
// flag gives the totals each time and change counts of what came since the last clear.
TEST_F(CommendSrwStatisticsTest, WriterAndReaderStatisticsCountWhatWasSent) {
    const COMMENDSrwWriterStats first = writerStats(true);
    EXPECT_EQ(first.counters.sentHeartbeatCount.total, 3);
    EXPECT_EQ(first.counters.sentHeartbeatCount.change, 3);
    // 3 HEARTBEATs of 32 octets each: the submessage alone is counted, without the RTPS header or
    // INFO_DST around it.
    EXPECT_EQ(first.counters.sentHeartbeatBytes.total, 96);
    EXPECT_EQ(first.counters.sentGapCount.total, 1);
    EXPECT_GT(first.counters.sentGapBytes.total, 0);
    EXPECT_EQ(first.counters.pushedSampleCount.total, 0);
    EXPECT_EQ(srwInt(first.lastAvailableSn), 20);
    EXPECT_EQ(srwInt(first.lowestUnackedSn), 5);
    EXPECT_EQ(first.sendWindowSize, 256);
    const COMMENDSrwWriterStats second = writerStats(true);
    EXPECT_EQ(second.counters.sentHeartbeatCount.total, 3);
    // The first read returned the change count before clearing it, and nothing was sent in
    // between, so 3 has become 0 while the total stays.
    EXPECT_EQ(second.counters.sentHeartbeatCount.change, 0);
    EXPECT_EQ(second.counters.sentGapCount.change, 0);
    EXPECT_EQ(second.counters.sentGapBytes.total, first.counters.sentGapBytes.total);

    COMMENDSrwMatchedReaderStats reader1, reader2;
    ASSERT_TRUE(readerStats(0x107, &reader1, true));
    ASSERT_TRUE(readerStats(0x207, &reader2));
    EXPECT_EQ(reader1.counters.sentHeartbeatCount.total, 2);
    EXPECT_EQ(reader1.counters.sentGapCount.total, 1);
    // The only GAP went to this reader, so its octets are the writer's whole sum.
    EXPECT_EQ(reader1.counters.sentGapBytes.total, first.counters.sentGapBytes.total);
    EXPECT_EQ(srwInt(reader1.firstUnackedSn), 5);
    EXPECT_EQ(reader2.counters.sentHeartbeatCount.total, 1);
    EXPECT_EQ(reader2.counters.sentGapCount.total, 0);
    // The record still holds the values of the earlier read; the total staying at 2 instead of
    // becoming 4 shows that this read replaces them.
    ASSERT_TRUE(readerStats(0x107, &reader1));
    EXPECT_EQ(reader1.counters.sentHeartbeatCount.total, 2);
    EXPECT_EQ(reader1.counters.sentHeartbeatCount.change, 0);
}

// A GUID that no reader of the writer has leaves the output alone and is no failure.
TEST_F(CommendSrwStatisticsTest, UnknownReaderLeavesTheOutputAlone) {
    COMMENDSrwMatchedReaderStats stats;
    // A pattern other than zero, so that even a service that merely zeroed the record would be
    // noticed.
    memset(&stats, 0xAB, sizeof(stats));
    ASSERT_TRUE(readerStats(0x307, &stats));
    const unsigned char *octets = reinterpret_cast<const unsigned char *>(&stats);
    for (size_t i = 0; i < sizeof(stats); ++i) {
        ASSERT_EQ(octets[i], 0xAB) << "octet " << i;
    }
}

// The by-locator statistics add into the caller's record: HEARTBEATs and GAPs of the readers
// behind the locator.
TEST_F(CommendSrwStatisticsTest, LocatorStatisticsAddIntoTheCallersRecord) {
    COMMENDSrwLocatorStats stats;
    memset(&stats, 0, sizeof(stats));
    // The clear flag resets the service's own change counts, not the caller's record, which still
    // shows a change of 2 afterwards.
    ASSERT_TRUE(locatorStats(7410, &stats, true));
    EXPECT_EQ(stats.sentHeartbeatCount.total, 2);
    EXPECT_EQ(stats.sentHeartbeatBytes.total, 64);
    EXPECT_EQ(stats.sentGapCount.total, 1);
    EXPECT_EQ(stats.sentHeartbeatCount.change, 2);
    ASSERT_TRUE(locatorStats(7410, &stats));  // not cleared by the caller: the sum
    EXPECT_EQ(stats.sentHeartbeatCount.total, 4);
    EXPECT_EQ(stats.sentHeartbeatCount.change, 2);  // the record's were cleared by the first read

    // Without this the figures for port 7411 would be added to the sums for 7410 left from above.
    memset(&stats, 0, sizeof(stats));
    ASSERT_TRUE(locatorStats(7411, &stats));
    EXPECT_EQ(stats.sentHeartbeatCount.total, 1);
    EXPECT_EQ(stats.sentGapCount.total, 0);
    memset(&stats, 0, sizeof(stats));
    ASSERT_TRUE(locatorStats(7499, &stats));  // no such destination
    EXPECT_EQ(stats.sentHeartbeatCount.total, 0);
}

// The set operations overwrite the records whole.
TEST_F(CommendSrwStatisticsTest, SetOperationsOverwrite) {
    COMMENDSrwWriterStats writerValues;
    // Fields not assigned below are written as zeros too, which is how the test sees that the 3
    // HEARTBEATs counted in SetUp are replaced and not kept.
    memset(&writerValues, 0, sizeof(writerValues));
    writerValues.counters.pushedSampleCount = {40, 4};
    writerValues.sendWindowSize = 9;
    ASSERT_TRUE(service->setLocalWriterStatistics(
        service, reinterpret_cast<const COMMENDLocalWriterStatistics *>(&writerValues), &writerWR,
        participant->worker));
    const COMMENDSrwWriterStats w = writerStats(false);
    EXPECT_EQ(w.counters.pushedSampleCount.total, 40);
    EXPECT_EQ(w.counters.sentHeartbeatCount.total, 0);
    EXPECT_EQ(w.sendWindowSize, 9);

    COMMENDSrwMatchedReaderStats readerValues;
    memset(&readerValues, 0, sizeof(readerValues));
    readerValues.counters.repairedSampleCount = {7, 7};
    const MIGGuid guid = srwReaderGuid(0x207);
    ASSERT_TRUE(service->setMatchedSubscriptionStatistics(
        service, reinterpret_cast<const COMMENDMatchedSubscriptionStatistics *>(&readerValues), &guid,
        &writerWR, participant->worker));
    COMMENDSrwMatchedReaderStats r;
    ASSERT_TRUE(readerStats(0x207, &r));
    EXPECT_EQ(r.counters.repairedSampleCount.total, 7);
    EXPECT_EQ(r.counters.sentHeartbeatCount.total, 0);
    ASSERT_TRUE(readerStats(0x107, &r));
    EXPECT_EQ(r.counters.sentHeartbeatCount.total, 2);  // the other reader's stay

    COMMENDSrwLocatorStats locatorValues;
    memset(&locatorValues, 0, sizeof(locatorValues));
    locatorValues.sentGapCount = {5, 0};
    const QAVNetioLocator locator = CommendTest_locator(10, 0, 0, 2, 7410);
    ASSERT_TRUE(service->setMatchedSubscriptionStatisticsByLocator(
        service, reinterpret_cast<const COMMENDMatchedSubscriptionStatistics *>(&locatorValues), &locator,
        &writerWR, participant->worker));
    COMMENDSrwLocatorStats l;
    // Needed because the read adds: 0 + 5 gives the 5 GAPs just set, and the 2 HEARTBEATs counted
    // earlier must now contribute 0.
    memset(&l, 0, sizeof(l));
    ASSERT_TRUE(locatorStats(7410, &l));
    EXPECT_EQ(l.sentGapCount.total, 5);
    EXPECT_EQ(l.sentHeartbeatCount.total, 0);
}

// The writer's destinations: their count alone without an array, else their locators too.
TEST_F(CommendSrwStatisticsTest, MatchedDestinationsListTheLocators) {
    // Starts at a value no count can have, so the 2 below must come from the call.
    int32_t count = -1;
    ASSERT_TRUE(service->getMatchedDestinations(service, &count, nullptr, &writerWR, participant->worker));
    EXPECT_EQ(count, 2);
    QAVNetioLocator locators[2];
    ASSERT_TRUE(service->getMatchedDestinations(service, &count, locators, &writerWR, participant->worker));
    ASSERT_EQ(count, 2);
    std::vector<uint32_t> ports = {locators[0].port, locators[1].port};
    // Sorted so that the test does not depend on the order in which the destinations are listed.
    std::sort(ports.begin(), ports.end());
    EXPECT_EQ(ports, std::vector<uint32_t>({7410, 7411}));
    EXPECT_EQ(locators[0].address.octets[15], 2);
    // The reader was the only one behind port 7411, so its destination goes with it and one is
    // left.
    ASSERT_TRUE(unmatch(0x207));
    ASSERT_TRUE(service->getMatchedDestinations(service, &count, nullptr, &writerWR, participant->worker));
    EXPECT_EQ(count, 1);

    LogCapture capture(&QAVLog_g_maskCommend);
    // The same manager and index with another epoch: the reference no longer names the writer's
    // record, so the lookup has to fail and log instead of reaching the record now at that index.
    const REDAWeakReference stale = {writerWR.manager, writerWR.index, writerWR.epoch + 2};
    EXPECT_FALSE(service->getMatchedDestinations(service, &count, nullptr, &stale, participant->worker));
    EXPECT_TRUE(capture.contains("COMMENDSrWriterService_getMatchedDestinations:!goto WR srw writer\n"))
        << capture.text();
}

}  // namespace
