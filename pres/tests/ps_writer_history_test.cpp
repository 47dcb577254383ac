// Writers enabled by the service, their history driver made by the enabling, and the ways that
// history reaches back into the service: a writer blocked on a full history woken through its
// "pres semaphore" record once an acknowledgement makes room, and the replaced instances and
// removed samples of the history reported to the writer's listener.
//
// The writer operations that block, retry and hand cookies to the history belong to the
// writers of the presentation layer; the tests play their part on the driver directly, as
// those operations will.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/log/advlog.h"
#include "platform/osapi/semaphore.h"
#include "platform/reda/cursor.h"
#include "platform/reda/worker.h"
#include "pres/service/ps_local_endpoint.h"
#include "pres/service/ps_reliable_queue.h"
#include "pres/service/ps_service_internal.h"
#include "pres/tests/ps_endpoint_fixture.h"
#include "pres/tests/ps_pair_type.h"
#include "pres/tests/ps_waitset_fixture.h"
#include "writer_history/driver/driver.h"
#include "writer_history/plugin/plugin.h"

namespace prestest {
namespace {

// The history's callbacks find the calling thread's worker through the logger.
thread_local REDAWorker *t_currentWorker = nullptr;
REDAWorker *PsWriterHistory_getWorker(ADVLOGLoggerWorkerAccessor *) {
    return t_currentWorker;
}
void PsWriterHistory_setWorker(ADVLOGLoggerWorkerAccessor *, REDAWorker *worker) {
    t_currentWorker = worker;
}

// What a writer listener was told of its history.
struct HistoryListener {
    PRESPsWriterListener listener = {};  // first: the calls hand it back
    std::vector<PRESInstanceHandle> replaced;
    std::vector<std::string> removedCookies;
    std::vector<int32_t> removedLengths;  // the two length words, which must agree
};

void HistoryListener_onInstanceReplaced(PRESPsWriterListener *listener, PRESPsWriter *,
                                        const PRESInstanceHandle *instance, REDAWorker *) {
    reinterpret_cast<HistoryListener *>(listener)->replaced.push_back(*instance);
}

void HistoryListener_onSampleRemoved(PRESPsWriterListener *listener, PRESPsWriter *,
                                     const PRESPsServiceSampleRemovedInfo *info, REDAWorker *) {
    auto *recording = reinterpret_cast<HistoryListener *>(listener);
    recording->removedCookies.emplace_back(info->cookie, static_cast<size_t>(info->cookieLength));
    recording->removedLengths.push_back(info->cookieLengthCopy);
}

class PsWriterHistoryTest : public PsEndpointTest {
protected:
    void configure() override { plugin = Pair_plugin(); }
    void SetUp() override {
        PsEndpointTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        // After the participant, so that the logger serves no worker factory of the fixture's.
        loggerFactory = REDAWorkerFactory_new(4);
        ASSERT_NE(loggerFactory, nullptr);
        const ADVLOGLoggerWorkerAccessor accessor = {PsWriterHistory_getWorker, PsWriterHistory_setWorker,
                                                     nullptr};
        ASSERT_EQ(ADVLOGLogger_init(loggerFactory, &accessor, nullptr, nullptr), 1);
        ADVLOGLogger_setCurrentWorker(worker());
        ASSERT_TRUE(PRESTopic_enable(topic, nullptr, worker()));
        publisher = enabledGroup(true);
        ASSERT_NE(publisher, nullptr);
        historyListener.listener.onInstanceReplaced =
            reinterpret_cast<void *>(HistoryListener_onInstanceReplaced);
        historyListener.listener.onSampleRemoved = reinterpret_cast<void *>(HistoryListener_onSampleRemoved);
    }
    void TearDown() override {
        PsEndpointTest::TearDown();
        if (loggerFactory != nullptr) {
            ADVLOGLogger_setCurrentWorker(nullptr);
            ADVLOGLogger_finalize();
            REDAWorkerFactory_delete(loggerFactory);
        }
    }

    // An enabled keyed writer of the test's publisher keeping at most maxSamples samples of
    // at most maxInstances instances, with the history listener under listenerMask.
    PRESPsServiceWriterRW *writer(int32_t reliability, int32_t historyKind, int32_t maxSamples,
                                  int32_t maxInstances, int32_t instanceReplacement = 0,
                                  uint32_t listenerMask = 0) {
        PRESPsWriterProperty property = PRES_PS_WRITER_PROPERTY_DEFAULT;
        property.reliability.kind = reliability;
        property.history = {historyKind, 1, 1};
        property.resourceLimits = {maxSamples, maxSamples, -1, maxInstances, maxInstances, -1, -1, 1};
        property.writerResourceLimits.instanceReplacementKind = instanceReplacement;
        property.writerResourceLimits.word2 = 16;  // the longest cookie
        PRESLocalEndpoint *endpoint =
            create(publisher, PRES_ENTITY_KIND_WRITER_WITH_KEY, &property, nullptr, nullptr,
                   listenerMask != 0 ? &historyListener.listener : nullptr, listenerMask);
        EXPECT_NE(endpoint, nullptr);
        if (endpoint == nullptr || !table()->enableLocalEndpoint(table(), nullptr, endpoint, worker())) {
            ADD_FAILURE() << "the writer is not enabled";
            return nullptr;
        }
        PRESPsServiceWriterRW *record = writerRecord(endpoint);
        EXPECT_NE(record->historyDriver, nullptr);
        return record;
    }

    // Writes {id, value} into the writer's history as the writer's write operation does, with
    // a cookie when one is given; the driver's answer, its fail reason in *failReason.
    int write(PRESPsServiceWriterRW *record, int32_t id, int32_t value, REDAWorker *w,
              int32_t *failReason = nullptr, const char *cookie = nullptr) {
        pairs.push_back(std::make_unique<Pair>(Pair{id, value}));
        const QAVClockTime time = {50 + static_cast<int32_t>(pairs.size()), 0};
        const WriterHistoryBuffer cookieBuffer = {
            cookie != nullptr ? static_cast<int32_t>(strlen(cookie)) : 0, const_cast<char *>(cookie)};
        return Pair_addWrite(record->historyDriver, pairs.back().get(), time,
                             cookie != nullptr ? &cookieBuffer : nullptr, failReason, w);
    }

    int32_t heldSamples(PRESPsServiceWriterRW *record) {
        WriterHistoryStatistics statistics = {};
        EXPECT_EQ(PRESWriterHistoryDriver_getStatistics(record->historyDriver, &statistics), 1);
        return statistics.sampleCount;
    }

    // The area of the writer's record, which the writer operations and the engine hold around
    // every use of its history.
    REDAExclusiveArea *recordArea(PRESPsServiceWriterRW *record) {
        PRESPsServiceCursorStack cursors;
        REDACursor *cursor = cursors.push(PRESPsService_startCursor(
            &service()->writerTable, 0, PRES_PS_SERVICE_WRITER_TABLE, false, "test", worker()));
        if (cursor == nullptr || !REDACursor_gotoWeakReference(cursor, nullptr, &record->handle->recordWR)) {
            return nullptr;
        }
        return REDACursor_getRecordExclusiveArea(cursor);
    }

    PRESGroup *publisher = nullptr;
    REDAWorkerFactory *loggerFactory = nullptr;
    HistoryListener historyListener;
    std::vector<std::unique_ptr<Pair>> pairs;
};

// A reliable writer keeping all of at most two samples: the third write finds the history full
// and blocks on its worker's semaphore, registered with the history as a request of the
// service's writer-unblock listener keyed by the worker's "pres semaphore" record. The
// acknowledgement of the first sample makes room; the history wakes the listener, the
// semaphore is given and the writer's retry is taken.
TEST_F(PsWriterHistoryTest, AWriterBlockedOnAFullHistoryGoesOnOnceAnAcknowledgementMakesRoom) {
    PRESPsServiceWriterRW *record = writer(PRES_RELIABILITY_RELIABLE, PRES_HISTORY_KEEP_ALL, 2, 4);
    ASSERT_NE(record, nullptr);
    REDAExclusiveArea *area = recordArea(record);
    ASSERT_NE(area, nullptr);
    REDAWorker *writerWorker = REDAWorkerFactory_createWorker(f.base.workerFactory, "writer");
    ASSERT_NE(writerWorker, nullptr);
    auto *semaphore = static_cast<QAVOsapiSemaphore *>(
        REDAWorker_assertObject(writerWorker, service()->workerSemaphorePerWorker));
    ASSERT_NE(semaphore, nullptr);
    const REDAWeakReference semaphoreWR = assertSemaphoreRecord(semaphore, writerWorker);
    ASSERT_NE(semaphoreWR.manager, nullptr);

    std::mutex mutex;
    std::condition_variable changed;
    bool waiting = false;
    int32_t fullReason = 0;
    int requestAdded = 0;
    QAVOsapiSemaphoreStatus taken = QAVOsapiSemaphore_STATUS_ERROR;
    int retried = 0;
    std::thread writing([&] {
        ASSERT_EQ(REDAWorker_enterExclusiveArea(writerWorker, nullptr, area), 1);
        EXPECT_EQ(write(record, 1, 10, writerWorker), 1);
        EXPECT_EQ(write(record, 2, 20, writerWorker), 1);
        EXPECT_EQ(write(record, 3, 30, writerWorker, &fullReason), 0);
        unsigned char key[16] = {};
        memcpy(key, &semaphoreWR, sizeof(semaphoreWR));
        requestAdded = PRESWriterHistoryDriver_addUnblockRequest(
            record->historyDriver, &service()->writerUnblockListener.requester, key, writerWorker);
        ASSERT_EQ(REDAWorker_leaveExclusiveArea(writerWorker, nullptr, area), 1);
        {
            std::lock_guard<std::mutex> lock(mutex);
            waiting = true;
        }
        changed.notify_all();
        const QAVClockTime bound = {10, 0};
        taken = QAVOsapiSemaphore_take(semaphore, &bound);
        ASSERT_EQ(REDAWorker_enterExclusiveArea(writerWorker, nullptr, area), 1);
        retried = write(record, 3, 30, writerWorker);
        ASSERT_EQ(REDAWorker_leaveExclusiveArea(writerWorker, nullptr, area), 1);
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return waiting; }));
    }
    EXPECT_EQ(fullReason, PRES_WRITER_HISTORY_DRIVER_FAIL_HISTORY_FULL);
    EXPECT_EQ(requestAdded, 1);
    EXPECT_EQ(heldSamples(record), 2);

    // The reliable engine writer hears that every reader acknowledged sample 1.
    const REDASequenceNumber firstUnacknowledged = {0, 2};
    const QAVClockTime now = {60, 0};
    EXPECT_EQ(REDAWorker_enterExclusiveArea(worker(), nullptr, area), 1);
    EXPECT_EQ(PRESWriterHistoryDriver_changeFirstUnackedSn(record->historyDriver, nullptr,
                                                           &firstUnacknowledged, 0, &now, worker()),
              1);
    EXPECT_EQ(REDAWorker_leaveExclusiveArea(worker(), nullptr, area), 1);
    writing.join();
    EXPECT_EQ(taken, QAVOsapiSemaphore_STATUS_OK) << "woken long before its bound";
    EXPECT_EQ(retried, 1);
    EXPECT_EQ(heldSamples(record), 2);  // samples 2 and 3
    EXPECT_EQ(REDAInlineList_getSize(&record->historyDriver->unblockRequestList), 0);
    REDAWorkerFactory_destroyWorker(f.base.workerFactory, writerWorker);
}

// With at most one instance and replacement of alive instances, writing a second instance
// replaces the first: the writer's listener hears of it with the replaced instance's handle and
// the status condition gets its pulse. A writer whose listeners do not ask for the status
// replaces silently.
TEST_F(PsWriterHistoryTest, AReplacedInstanceReachesTheWritersListenerWithItsHandle) {
    PRESPsServiceWriterRW *record = writer(PRES_RELIABILITY_BEST_EFFORT, PRES_HISTORY_KEEP_LAST, 1, 1,
                                           WRITERHISTORY_REPLACE_ALIVE, PRES_STATUS_INSTANCE_REPLACED);
    ASSERT_NE(record, nullptr);
    prestest::PsWaitSetFixture waitSet;
    ASSERT_TRUE(waitSet.attach(&record->handle->statusCondition.base));
    ASSERT_EQ(write(record, 1, 10, worker()), 1);
    EXPECT_TRUE(historyListener.replaced.empty());
    EXPECT_EQ(waitSet.waitSet.eventCount, 0);
    ASSERT_EQ(write(record, 2, 20, worker()), 1);
    ASSERT_EQ(historyListener.replaced.size(), 1u);
    const PRESInstanceHandle &replaced = historyListener.replaced[0];
    EXPECT_EQ(replaced.isValid, 1);
    EXPECT_EQ(replaced.keyHash.length, 16u);
    EXPECT_EQ(replaced.keyHash.value[3], 1);  // the key hash of id 1
    // A pulse: the wait set hears one event, the condition stays false.
    EXPECT_EQ(waitSet.waitSet.eventCount, 1);
    EXPECT_EQ(waitSet.waitSet.trueCount, 0);
    EXPECT_EQ(record->handle->statusCondition.base.triggerValue, 0);
    EXPECT_EQ(record->handle->statusCondition.changedStatuses & PRES_STATUS_INSTANCE_REPLACED, 0u);

    PRESPsServiceWriterRW *silent =
        writer(PRES_RELIABILITY_BEST_EFFORT, PRES_HISTORY_KEEP_LAST, 1, 1, WRITERHISTORY_REPLACE_ALIVE);
    ASSERT_NE(silent, nullptr);
    ASSERT_EQ(write(silent, 1, 10, worker()), 1);
    ASSERT_EQ(write(silent, 2, 20, worker()), 1);
    EXPECT_EQ(historyListener.replaced.size(), 1u);
    EXPECT_EQ(silent->handle->statusCondition.changedStatuses & PRES_STATUS_INSTANCE_REPLACED, 0u);
}

// A reliable writer keeping the last sample of each instance: a second write removes the first,
// still unacknowledged, and its cookie goes to the writer's listener (the status is not raised
// on the condition). A sample written without a cookie is removed without a report.
TEST_F(PsWriterHistoryTest, ARemovedSamplesCookieReachesTheWritersListener) {
    PRESPsServiceWriterRW *record =
        writer(PRES_RELIABILITY_RELIABLE, PRES_HISTORY_KEEP_LAST, 4, 4, 0, PRES_STATUS_SAMPLE_REMOVED);
    ASSERT_NE(record, nullptr);
    prestest::PsWaitSetFixture waitSet;
    ASSERT_TRUE(waitSet.attach(&record->handle->statusCondition.base));
    ASSERT_EQ(write(record, 1, 10, worker(), nullptr, "first"), 1);
    EXPECT_TRUE(historyListener.removedCookies.empty());
    ASSERT_EQ(write(record, 1, 11, worker(), nullptr, "second"), 1);
    ASSERT_EQ(historyListener.removedCookies.size(), 1u);
    EXPECT_EQ(historyListener.removedCookies[0], "first");
    EXPECT_EQ(historyListener.removedLengths[0], 5);
    EXPECT_EQ(waitSet.waitSet.eventCount, 0);
    EXPECT_EQ(record->handle->statusCondition.changedStatuses & PRES_STATUS_SAMPLE_REMOVED, 0u);

    ASSERT_EQ(write(record, 2, 20, worker()), 1);
    ASSERT_EQ(write(record, 2, 21, worker(), nullptr, "third"), 1);
    EXPECT_EQ(historyListener.removedCookies.size(), 1u);
    ASSERT_EQ(write(record, 1, 12, worker()), 1);
    ASSERT_EQ(historyListener.removedCookies.size(), 2u);
    EXPECT_EQ(historyListener.removedCookies[1], "second");
}

}  // namespace
}  // namespace prestest
