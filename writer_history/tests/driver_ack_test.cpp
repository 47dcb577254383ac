// Acknowledgements and completed asynchronous publication through the driver, repair requests,
// writers waiting for room (woken, or timing out), and the lifespan, deadline and keep-duration
// settings and checks.

#include <gtest/gtest.h>

#include <memory>

#include "platform/osapi/semaphore.h"
#include "platform/tests/log_capture.h"
#include "writer_history/tests/driver_fixture.h"

namespace whdtest {
namespace {

// A sample becomes reclaimable here only when it is both published and acknowledged, so the first
// non-reclaimable number is one above the lower of the two marks. The steps move the marks in
// turn: published 10, acknowledged 15, published 20.
TEST_F(DriverTest, AnAsynchronousReliableWriterReclaimsWhatIsBothPublishedAndAcknowledged) {
    property.reliabilityKind = PRES_WRITER_HISTORY_DRIVER_RELIABLE;
    property.asynchronousPublication = 1;
    property.maxSamples = 32;
    ASSERT_NO_FATAL_FAILURE(create());
    EXPECT_EQ(0, driver->historyProperty.bestEffortSynchronous);
    for (int32_t i = 1; i <= 20; ++i) {
        ASSERT_EQ(1, write(1, i));
    }
    finishAll();
    const REDASequenceNumber ten = sn(10);
    ASSERT_EQ(1, PRESWriterHistoryDriver_completeBeAsynchPubAndPrior(driver, &ten, 0, &clock.now, nullptr));
    EXPECT_EQ(1, firstNonReclaimable()) << "published up to 10, nothing acknowledged";

    // The call takes the first number not yet acknowledged, so 16 acknowledges 1 to 15 and the
    // driver's mark becomes 15, not 16.
    const REDASequenceNumber sixteen = sn(16);
    REDASequenceNumber firstHistory = REDA_SEQUENCE_NUMBER_UNKNOWN;
    ASSERT_EQ(1, PRESWriterHistoryDriver_changeFirstUnackedSn(driver, &firstHistory, &sixteen, 0, &clock.now,
                                                              nullptr));
    EXPECT_EQ(15, value(driver->lastAcknowledgedSn[0]));
    EXPECT_EQ(11, firstNonReclaimable()) << "acknowledged to 15, published to 10";

    const REDASequenceNumber twenty = sn(20);
    // No call completes 11 to 19 by number, yet 11 to 15 turn reclaimable: for this reliable
    // writer, completing 20 moves the published mark to 20 and covers what lies before it.
    ASSERT_EQ(1, PRESWriterHistoryDriver_completeBeAsynchPub(driver, &twenty, 0, &clock.now, nullptr));
    EXPECT_EQ(16, firstNonReclaimable()) << "published to 20, acknowledged to 15";
    EXPECT_EQ(20, value(driver->lastAsyncPublishedSn[0]));
    REDASequenceNumber minimum;
    const int32_t session = 0;
    // The session's minimum is the lower mark: 15 acknowledged against 20 published.
    PRESWriterHistoryDriver_getSessionMinSns(driver, &minimum, 1, &session);
    EXPECT_EQ(15, value(minimum));
}

// Without reliability no acknowledgement is awaited, so publication alone makes a sample
// reclaimable. The three ways to report it are used in turn, by sample, by number and by number
// with all before it, and the count of non-reclaimable samples goes 4, 3, 2, 1.
TEST_F(DriverTest, ABestEffortAsynchronousWriterReclaimsEachPublishedSample) {
    property.asynchronousPublication = 1;
    ASSERT_NO_FATAL_FAILURE(create());
    for (int32_t i = 1; i <= 4; ++i) {
        ASSERT_EQ(1, write(1, i));
    }
    ASSERT_EQ(loans.size(), 4u);
    WriterHistorySample *second = loans[1];
    ASSERT_EQ(2, value(second->sn));
    // Sample 2 is completed ahead of 1 and before finishAll. The count of 3 afterwards shows that
    // completion out of order touches just the sample named.
    ASSERT_EQ(1, PRESWriterHistoryDriver_completeBeAsynchPubBySample(driver, second, 0, &clock.now, nullptr));
    finishAll();
    EXPECT_EQ(3, nonReclaimable());
    const REDASequenceNumber one = sn(1);
    ASSERT_EQ(1, PRESWriterHistoryDriver_completeBeAsynchPub(driver, &one, 0, &clock.now, nullptr));
    EXPECT_EQ(2, nonReclaimable());
    const REDASequenceNumber three = sn(3);
    // Samples 1 and 2 are already completed, so this adds only 3 and must not count the others
    // again; 4 is left.
    ASSERT_EQ(1, PRESWriterHistoryDriver_completeBeAsynchPubAndPrior(driver, &three, 0, &clock.now, nullptr));
    EXPECT_EQ(1, nonReclaimable()) << "everything up to 3";
    EXPECT_EQ(4, firstNonReclaimable());
}

// ---- repair ----

int filterCalls = 0;
// The filter pointer is not dereferenced: it carries the threshold itself as an integer, 50 in the
// requests below. The counter lets the test tell a fresh evaluation from a stored result.
int atLeast(void *, void *filter, const void *sample) {
    ++filterCalls;
    return static_cast<const Reading *>(sample)->value >= (int)(intptr_t)filter;
}

// With refiltering on demand, a changed filter is not applied to held samples until a reader asks
// for one. The first request for sample 1 evaluates the filter and stores the result; the second
// must reuse it.
TEST_F(DriverTest, RepairFindsHeldSamplesAndRefiltersThemOnDemandOnce) {
    PRESWriterHistoryDriverFilterEntry entry = {nullptr, 1, 1};
    PRESWriterHistoryDriverFilterPolicy policy = {atLeast, nullptr, 0, 0, 1, &entry};
    property.filterPolicy = &policy;
    property.historyRefilter = PRES_WRITER_HISTORY_DRIVER_REFILTER_ON_DEMAND;
    property.reliabilityKind = PRES_WRITER_HISTORY_DRIVER_RELIABLE;
    ASSERT_NO_FATAL_FAILURE(create());
    ASSERT_EQ(1, write(1, 10));
    ASSERT_EQ(1, write(1, 90));
    finishAll();
    const int32_t session = 0;
    PRESWriterHistoryDriver_refilter(driver, 2, nullptr, 1, &session);  // reader 2's filter changed

    WriterHistorySample *sample = nullptr;
    int32_t found = -1;
    REDASequenceNumber first, lastSn, firstHistory, lastHistory;
    LogCapture capture(&QAVLog_g_maskPres);
    // A number the history does not hold is an ordinary outcome: the call still returns 1, sets
    // found to 0 and logs nothing. Callers must therefore test found, not the return value, before
    // using the sample.
    const REDASequenceNumber missing = sn(7);
    ASSERT_EQ(1, PRESWriterHistoryDriver_requestData(driver, &sample, &found, &first, &lastSn, &firstHistory,
                                                     &lastHistory, &missing, &clock.now, 2, nullptr, nullptr,
                                                     0, nullptr));
    EXPECT_EQ(0, found);
    EXPECT_TRUE(capture.lines().empty()) << capture.text();

    filterCalls = 0;
    // Both words start at 9, which is neither expected result, so the checks below prove that the
    // call wrote them.
    uint32_t masks[2] = {9, 9};
    const REDASequenceNumber one = sn(1);
    ASSERT_EQ(1, PRESWriterHistoryDriver_requestData(driver, &sample, &found, &first, &lastSn, &firstHistory,
                                                     &lastHistory, &one, &clock.now, 2, masks,
                                                     (void *)(intptr_t)50, 0, nullptr));
    ASSERT_EQ(1, found);
    EXPECT_EQ(1, value(sample->sn));
    EXPECT_EQ(1, filterCalls);
    // A set bit means the sample is filtered out for that reader. Reader 2 has bit 1 << 2 = 0x4,
    // and 10 is below the threshold of 50.
    EXPECT_EQ(0x4u, masks[0]) << "value 10 does not pass reader 2's filter";
    EXPECT_EQ(0u, masks[1]) << "no longer pending";
    // A found sample is handed out on loan, so each successful request is paired with one finish.
    PRESWriterHistoryDriver_finish(driver, sample, &clock.now, nullptr);

    ASSERT_EQ(1, PRESWriterHistoryDriver_requestData(driver, &sample, &found, &first, &lastSn, &firstHistory,
                                                     &lastHistory, &one, &clock.now, 2, masks,
                                                     (void *)(intptr_t)50, 0, nullptr));
    EXPECT_EQ(1, filterCalls) << "evaluated once";
    EXPECT_EQ(0x4u, masks[0]);
    PRESWriterHistoryDriver_finish(driver, sample, &clock.now, nullptr);
}

// ---- writers waiting for room ----

struct WaitingWriter {
    PRESWriterHistoryDriverRequester requester;  // first
    QAVOsapiSemaphore *semaphore;
    std::vector<std::string> *wakes;
    const char *name;
};

// Records each wake as name and first key octet, "c:1" for writer c waiting on key 1, so one
// vector shows who was woken, for which key and in what order. The semaphore may be null for tests
// that never block.
void WaitingWriter_wake(PRESWriterHistoryDriverRequester *requester, const unsigned char *key16,
                        REDAWorker *) {
    WaitingWriter *writer = reinterpret_cast<WaitingWriter *>(requester);
    writer->wakes->push_back(std::string(writer->name) + ":" + std::to_string(key16[0]));
    if (writer->semaphore != nullptr) {
        QAVOsapiSemaphore_give(writer->semaphore);
    }
}

TEST_F(DriverTest, WaitingWritersAreWokenNewestFirstAndTheListEmpties) {
    // Allows three waiting requests at a time, so the fourth below is refused.
    property.concurrentBlockingThreads = {1, 3, 1};
    ASSERT_NO_FATAL_FAILURE(create());
    std::vector<std::string> wakes;
    WaitingWriter a{{WaitingWriter_wake}, nullptr, &wakes, "a"};
    WaitingWriter b{{WaitingWriter_wake}, nullptr, &wakes, "b"};
    WaitingWriter c{{WaitingWriter_wake}, nullptr, &wakes, "c"};
    const unsigned char key1[16] = {1};
    const unsigned char key2[16] = {2};
    ASSERT_EQ(1, PRESWriterHistoryDriver_addUnblockRequest(driver, &a.requester, key1, nullptr));
    ASSERT_EQ(1, PRESWriterHistoryDriver_addUnblockRequest(driver, &b.requester, key2, nullptr));
    ASSERT_EQ(1, PRESWriterHistoryDriver_addUnblockRequest(driver, &c.requester, key1, nullptr));
    LogCapture capture(&QAVLog_g_maskPres);
    EXPECT_EQ(0, PRESWriterHistoryDriver_addUnblockRequest(driver, &a.requester, key2, nullptr))
        << "three requests at most";
    EXPECT_TRUE(capture.contains("PRESWriterHistoryDriver_addUnblockRequest:!create request\n"));

    PRESWriterHistoryDriver_serviceUnblockRequests(driver, nullptr);
    EXPECT_EQ((std::vector<std::string>{"c:1", "b:2", "a:1"}), wakes);
    // Servicing consumes the requests: a writer that still finds no room after its wake has to add
    // itself again.
    EXPECT_EQ(0, REDAInlineList_getSize(&driver->unblockRequestList));

    // Removal matches requester and key.
    wakes.clear();
    // Three adds succeed again, so the serviced requests gave their places back. Writer a waits on
    // two keys; removing it for key 1 must leave both its request for key 2 and b's for key 1,
    // which are then woken newest first.
    ASSERT_EQ(1, PRESWriterHistoryDriver_addUnblockRequest(driver, &a.requester, key1, nullptr));
    ASSERT_EQ(1, PRESWriterHistoryDriver_addUnblockRequest(driver, &a.requester, key2, nullptr));
    ASSERT_EQ(1, PRESWriterHistoryDriver_addUnblockRequest(driver, &b.requester, key1, nullptr));
    PRESWriterHistoryDriver_removeUnblockRequest(driver, &a.requester, key1, nullptr);
    PRESWriterHistoryDriver_serviceUnblockRequests(driver, nullptr);
    EXPECT_EQ((std::vector<std::string>{"b:1", "a:2"}), wakes);
}

// Follows the protocol of a blocked writer: the write fails at once with the history-full reason,
// the writer registers a request, waits on its own semaphore, and after the wake tries the write
// again. The driver itself does not block.
TEST_F(DriverTest, AWriterBlockedOnAFullHistoryTimesOutOrIsWokenByTheAcknowledgement) {
    property.reliabilityKind = PRES_WRITER_HISTORY_DRIVER_RELIABLE;
    property.maxSamples = 2;
    ASSERT_NO_FATAL_FAILURE(create());
    ASSERT_EQ(1, write(1, 1));
    ASSERT_EQ(1, write(1, 2));
    finishAll();
    LogCapture capture(&QAVLog_g_maskPres);
    ASSERT_EQ(0, write(1, 3));
    ASSERT_EQ(PRES_WRITER_HISTORY_DRIVER_FAIL_HISTORY_FULL, failReason);

    std::vector<std::string> wakes;
    // Deleted however the test ends.
    const std::unique_ptr<QAVOsapiSemaphore, void (*)(QAVOsapiSemaphore *)> owned(
        QAVOsapiSemaphore_new(QAVOsapiSemaphore_KIND_BINARY, nullptr), QAVOsapiSemaphore_delete);
    QAVOsapiSemaphore *semaphore = owned.get();
    ASSERT_NE(semaphore, nullptr);
    WaitingWriter writer{{WaitingWriter_wake}, semaphore, &wakes, "w"};
    const unsigned char key[16] = {1};

    // Nothing frees room: the wait ends by its timeout and the writer takes its request back.
    ASSERT_EQ(1, PRESWriterHistoryDriver_addUnblockRequest(driver, &writer.requester, key, nullptr));
    const QAVClockTime timeout = ms(20);
    EXPECT_EQ(QAVOsapiSemaphore_STATUS_TIMEOUT, QAVOsapiSemaphore_take(semaphore, &timeout));
    // After a timeout the writer must withdraw its request, since the driver would otherwise keep
    // a pointer to it. A leftover would also be woken later, giving two entries where exactly one
    // "w:1" is expected.
    PRESWriterHistoryDriver_removeUnblockRequest(driver, &writer.requester, key, nullptr);
    EXPECT_TRUE(wakes.empty());

    // Waiting again; the acknowledgement of the first sample frees room and wakes the writer.
    ASSERT_EQ(1, PRESWriterHistoryDriver_addUnblockRequest(driver, &writer.requester, key, nullptr));
    // First unacknowledged 2 means sample 1 is acknowledged, which frees one of the two places.
    // The wake comes from within this call; the test does not service the requests itself.
    const REDASequenceNumber two = sn(2);
    ASSERT_EQ(1, PRESWriterHistoryDriver_changeFirstUnackedSn(driver, nullptr, &two, 0, &clock.now, nullptr));
    EXPECT_EQ((std::vector<std::string>{"w:1"}), wakes);
    // The semaphore was given before this take and remembers it, so the take returns at once. The
    // minute is only a bound that turns a lost wake into a failure instead of a hang.
    const QAVClockTime forever = ms(60000);
    EXPECT_EQ(QAVOsapiSemaphore_STATUS_OK, QAVOsapiSemaphore_take(semaphore, &forever)) << "already given";
    EXPECT_EQ(0, REDAInlineList_getSize(&driver->unblockRequestList));
    EXPECT_EQ(1, write(1, 3)) << "the retry finds room";
}

// ---- lifespan, deadline, keep duration ----

TEST_F(DriverTest, LifespanPruningAndItsChangeReachTheHistory) {
    // No acknowledgement arrives in this test, so only expiry can make a sample reclaimable. The
    // first is written at 1 s and expires at 2 s, the second at 1.5 s and expires at 2.5 s; at 2.2
    // s just the first is pruned.
    property.reliabilityKind = PRES_WRITER_HISTORY_DRIVER_RELIABLE;
    property.lifespan = ms(1000);
    ASSERT_NO_FATAL_FAILURE(create());
    ASSERT_EQ(1, write(1, 1));
    clock.now = ms(1500);
    ASSERT_EQ(1, write(1, 2));
    finishAll();
    clock.now = ms(2200);
    EXPECT_EQ(1, PRESWriterHistoryDriver_pruneLifespanExpiredEntries(driver, &clock.now, 0));
    EXPECT_EQ(1, nonReclaimable()) << "the first sample expired at 2 s";
    // The new lifespan also applies to samples already written: at 3 s the second is past its old
    // end of 2.5 s, but now lasts until 6.5 s, so nothing is pruned.
    const QAVClockTime longer = ms(5000);
    PRESWriterHistoryDriver_setLifespan(driver, &longer);
    EXPECT_EQ(0, QAVClockTime_compare(&longer, &driver->property.lifespan));
    clock.now = ms(3000);
    EXPECT_EQ(0, PRESWriterHistoryDriver_pruneLifespanExpiredEntries(driver, &clock.now, 0));
    EXPECT_EQ(1, nonReclaimable());
}

TEST_F(DriverTest, DeadlineMissesNameTheInstanceWithAValidHandle) {
    ASSERT_NO_FATAL_FAILURE(create());
    // The instance is written at 1 s, so with a period of 1 s its deadline falls at 2 s: not
    // missed at 1.5 s, missed at 2.5 s.
    const QAVClockTime period = ms(1000);
    PRESWriterHistoryDriver_setDeadlinePeriod(driver, &period);
    ASSERT_EQ(1, write(6, 1));
    finishAll();
    // Starts at -1 so that the 0 of the first check has to be written by the call. A miss is
    // reported here and in the handle, while the return value is 1 either way.
    int32_t missed = -1;
    PRESInstanceHandle keyHash = PRES_INSTANCE_HANDLE_NIL;
    QAVClockTime next{};
    clock.now = ms(1500);
    ASSERT_EQ(1, PRESWriterHistoryDriver_checkDeadline(driver, &missed, &keyHash, &next, &clock.now));
    EXPECT_EQ(0, missed);
    clock.now = ms(2500);
    ASSERT_EQ(1, PRESWriterHistoryDriver_checkDeadline(driver, &missed, &keyHash, &next, &clock.now));
    EXPECT_EQ(1, missed);
    EXPECT_EQ(1, keyHash.isValid);
    EXPECT_EQ(0, memcmp(Reading_keyHash(6).value, keyHash.keyHash.value, 16));
}

TEST_F(DriverTest, KeepDurationSettingsAndTheirCheckReachTheHistory) {
    property.reliabilityKind = PRES_WRITER_HISTORY_DRIVER_RELIABLE;
    ASSERT_NO_FATAL_FAILURE(create());
    const int32_t session = 0;
    // With this mode the sample is released by time alone: no acknowledgement is ever reported in
    // the test, although the writer is reliable.
    ASSERT_EQ(1, PRESWriterHistoryDriver_setSampleKeepDurationMode(driver, 1, &session, 0, 1));
    const QAVClockTime minimum = ms(100);
    const QAVClockTime maximum = ms(400);
    PRESWriterHistoryDriver_setSampleKeepDuration(driver, &minimum, &maximum);
    // The scaled value lies within the 100 to 400 ms bounds and is taken as it is. Written at 1 s,
    // the sample is kept until 1.2 s: still held at 1.1 s and gone at 1.3 s, where the 400 ms
    // maximum would still have kept it.
    const QAVClockTime scaled = ms(200);
    PRESWriterHistoryDriver_scaleSampleKeepDuration(driver, &scaled);
    ASSERT_EQ(1, write(1, 1));
    finishAll();
    EXPECT_EQ(1, nonReclaimable());
    REDASequenceNumber next = REDA_SEQUENCE_NUMBER_UNKNOWN;
    clock.now = ms(1100);
    ASSERT_EQ(1,
              PRESWriterHistoryDriver_assertAckDelayElapsed(driver, &next, &clock.now, 1, &session, nullptr));
    EXPECT_EQ(1, nonReclaimable()) << "kept for its 200 ms";
    clock.now = ms(1300);
    ASSERT_EQ(1,
              PRESWriterHistoryDriver_assertAckDelayElapsed(driver, &next, &clock.now, 1, &session, nullptr));
    EXPECT_EQ(0, nonReclaimable());
    // With no sample left to keep there is no next expiry to wait for, which the driver expresses
    // as an infinite time.
    EXPECT_EQ(0, QAVClockTime_compare(&driver->keepDurationTime, &QAVClockTime_INFINITE));
}

TEST_F(DriverTest, TheInstanceWalkSkipsUnregisteredInstances) {
    property.reliabilityKind = PRES_WRITER_HISTORY_DRIVER_RELIABLE;
    ASSERT_NO_FATAL_FAILURE(create());
    ASSERT_EQ(1, write(1, 1));
    ASSERT_EQ(1, write(2, 2));
    // Nothing is acknowledged, so the sample of instance 1 is still held when the walk starts. The
    // walk has to skip the instance for being unregistered, not because it is gone.
    ASSERT_EQ(1, unregister(1));
    finishAll();
    PRESWriterHistoryDriver_beginInstanceIteration(driver);
    std::vector<int> ids;
    // The walk ends at NULL and is closed with endInstanceIteration. Each instance is turned into
    // a handle through the copy call, which also marks the handle valid.
    while (WriterHistoryInstance *instance = PRESWriterHistoryDriver_getInstanceIteration(driver)) {
        PRESInstanceHandle handle = PRES_INSTANCE_HANDLE_NIL;
        PRESWriterHistoryDriver_copyInstanceIterationEntry(driver, &handle, instance);
        EXPECT_EQ(1, handle.isValid);
        // For ids this small, octet 3 of the key hash is the id itself.
        ids.push_back(handle.keyHash.value[3]);
    }
    PRESWriterHistoryDriver_endInstanceIteration(driver);
    EXPECT_EQ(std::vector<int>{2}, ids);
}

}  // namespace
}  // namespace whdtest
