// The reliable queue watch on a real service: counts and the status event following the
// watermarks, the heartbeat switch applied once per crossing, and a writer blocked on its
// worker's semaphore woken through its "pres semaphore" record.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "commend/writer/writer_property.h"
#include "platform/event/event_generator.h"
#include "platform/osapi/semaphore.h"
#include "platform/reda/cursor.h"
#include "platform/reda/worker.h"
#include "platform/tests/log_capture.h"
#include "platform/tests/scoped_value.h"
#include "pres/service/ps_local_endpoint.h"
#include "pres/service/ps_reliable_queue.h"
#include "pres/service/ps_service_internal.h"
#include "pres/tests/ps_endpoint_fixture.h"

namespace {

using Storage = std::vector<unsigned char>;

// Records the strict reliable writer properties applied.
struct FakeSrw {
    COMMENDWriterService table = {};
    std::vector<COMMENDWriterProperty> applied;
};
FakeSrw *g_fakeSrw = nullptr;

bool FakeSrw_setWriterProperty(COMMENDWriterService *, const REDAWeakReference *, const void *property,
                               REDAWorker *) {
    g_fakeSrw->applied.push_back(*static_cast<const COMMENDWriterProperty *>(property));
    return true;
}

struct CacheListener {
    PRESPsWriterListener listener = {};
    std::vector<PRESReliableQueueStatus> calls;
};
CacheListener *g_cacheListener = nullptr;

void CacheListener_onChanged(PRESPsWriterListener *, PRESPsWriter *, const PRESReliableQueueStatus *status,
                             REDAWorker *) {
    g_cacheListener->calls.push_back(*status);
}

class PsReliableQueueTest : public prestest::PsEndpointTest {
protected:
    void SetUp() override {
        PsEndpointTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        srw.table.setWriterProperty = FakeSrw_setWriterProperty;
        g_fakeSrw = &srw;
        cache.listener.onReliableWriterCacheChanged = CacheListener_onChanged;
        g_cacheListener = &cache;
    }
    void TearDown() override {
        g_fakeSrw = nullptr;
        g_cacheListener = nullptr;
        PsEndpointTest::TearDown();
    }

    // An enabled writer with the given watermarks and maximum.
    PRESPsServiceWriterRW *writer(int32_t low, int32_t high, int32_t maximum, uint32_t listenerMask = 0) {
        const PRESPsWriterProperty property = PRES_PS_WRITER_PROPERTY_DEFAULT;
        PRESLocalEndpoint *endpoint = create(writerGroup(), PRES_ENTITY_KIND_WRITER_WITH_KEY, &property);
        EXPECT_NE(endpoint, nullptr);
        if (endpoint == nullptr) {
            return nullptr;
        }
        endpoint->state = PRES_ENTITY_STATE_ENABLED;  // enabling is not built here
        PRESPsServiceWriterRW *record = writerRecord(endpoint);
        if (listenerMask != 0) {
            record->listener = &cache.listener;
            record->listenerMask = listenerMask;
        }
        record->effectiveLowWatermark = low;
        record->effectiveHighWatermark = high;
        record->effectiveMaximum = maximum;
        return record;
    }

    std::vector<EventStorage> takeEvents() {
        return PsEndpointTest::takeEvents(&service()->eventListeners.writerCallReliableQueueStatus);
    }
    static int32_t levelOf(const Storage &storage) {
        PRESPsServiceQueueEventStorage event{};
        memcpy(&event, storage.data(), sizeof(event));
        return event.queueLevel;
    }
    int run(const Storage &storage) {
        QAVEventGeneratorListener *listener = &service()->eventListeners.writerCallReliableQueueStatus;
        QAVClockTime newTime = {};
        QAVClockTime newSnooze = {};
        const QAVClockTime now = {100, 0};
        return listener->onEvent(listener, &newTime, &newSnooze, &now, &now, &now, storage.data(), worker());
    }

    // The record's strict reliable writer is the fake one, on one channel as enabling leaves it;
    // put back as created whatever the outcome, so that destruction asks no engine writer to go.
    struct FakeEngine {
        FakeEngine(PsReliableQueueTest &test, PRESPsServiceWriterRW *record)
            : srw(test.service()->srWriterService, &test.srw.table),
              channelCount(record->channels.count, 1),
              engineWriters(record->channels.engineWriters, &record->channels.inlineEngineWriters) {}
        ScopedValue<COMMENDWriterService *> srw;
        ScopedValue<int32_t> channelCount;
        ScopedValue<PRESPsServiceChannelEngineWriters *> engineWriters;
    };

    FakeSrw srw;
    CacheListener cache;
};

const PRESReliableQueueEventCount &count(const PRESPsServiceWriterRW *writer, int32_t kind) {
    return writer->status.reliableWriterCache.events[kind];
}

TEST_F(PsReliableQueueTest, CountsFollowTheWatermarksFullAndEmpty) {
    PRESPsServiceWriterRW *record = writer(0, 1, 1);
    ASSERT_NE(record, nullptr);

    // One write fills the only place: full and high watermark, named full.
    ASSERT_EQ(PRESPsService_checkReliableQueueStatus(service(), record, 0, 1, worker()), 1);
    EXPECT_EQ(count(record, PRES_RELIABLE_QUEUE_FULL).totalCount, 1);
    EXPECT_EQ(count(record, PRES_RELIABLE_QUEUE_HIGH_WATERMARK).totalCount, 1);
    EXPECT_EQ(count(record, PRES_RELIABLE_QUEUE_EMPTY).totalCount, 0);
    EXPECT_EQ(record->status.reliableWriterCache.lastKind, PRES_RELIABLE_QUEUE_FULL);
    EXPECT_EQ(record->queueLevel, PRES_PS_SERVICE_QUEUE_LEVEL_HIGH);

    // Its acknowledgement empties it: empty and low watermark, named empty. The event pending
    // of the first change is updated in place and carries the later level.
    ASSERT_EQ(PRESPsService_checkReliableQueueStatus(service(), record, 1, 0, worker()), 1);
    EXPECT_EQ(count(record, PRES_RELIABLE_QUEUE_EMPTY).totalCount, 1);
    EXPECT_EQ(count(record, PRES_RELIABLE_QUEUE_LOW_WATERMARK).totalCountChange, 1);
    EXPECT_EQ(record->status.reliableWriterCache.lastKind, PRES_RELIABLE_QUEUE_EMPTY);
    std::vector<Storage> events = takeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(levelOf(events[0]), PRES_PS_SERVICE_QUEUE_LEVEL_LOW);

    // An unchanged count moves nothing but the current count and the peak.
    ASSERT_EQ(PRESPsService_checkReliableQueueStatus(service(), record, 0, 0, worker()), 1);
    EXPECT_EQ(count(record, PRES_RELIABLE_QUEUE_EMPTY).totalCount, 1);
    EXPECT_EQ(record->status.reliableWriterCache.unacknowledgedSampleCountPeak, 1);
    EXPECT_TRUE(takeEvents().empty());

    // A batching writer is full when its latest flush found the history full and the one before
    // did not, whatever the counts.
    record->batch.enable = 1;
    record->batchFull[0] = 1;
    ASSERT_EQ(PRESPsService_checkReliableQueueStatus(service(), record, 0, 0, worker()), 1);
    EXPECT_EQ(count(record, PRES_RELIABLE_QUEUE_FULL).totalCount, 2);
    record->batchFull[1] = 1;
    ASSERT_EQ(PRESPsService_checkReliableQueueStatus(service(), record, 0, 0, worker()), 1);
    EXPECT_EQ(count(record, PRES_RELIABLE_QUEUE_FULL).totalCount, 2);
}

TEST_F(PsReliableQueueTest, EventSwitchesTheHeartbeatRateOncePerCrossingAndDeliversTheChanges) {
    PRESPsServiceWriterRW *record = writer(2, 8, 10, PRES_STATUS_RELIABLE_WRITER_CACHE_CHANGED);
    ASSERT_NE(record, nullptr);
    const FakeEngine engine(*this, record);
    record->heartbeatPeriod = {3, 0};
    record->fastHeartbeatPeriod = {-1, 0};  // unset: the normal period is used

    ASSERT_EQ(PRESPsService_checkReliableQueueStatus(service(), record, 7, 8, worker()), 1);
    std::vector<Storage> events = takeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(run(events[0]), 0);
    ASSERT_EQ(srw.applied.size(), 1u);
    EXPECT_EQ(srw.applied[0].useFastHeartbeat, 1);
    EXPECT_EQ(srw.applied[0].fastHeartbeatPeriod.sec, 3);
    EXPECT_EQ(record->fastHeartbeatMode, 1);
    ASSERT_EQ(cache.calls.size(), 1u);
    EXPECT_EQ(cache.calls[0].events[PRES_RELIABLE_QUEUE_HIGH_WATERMARK].totalCountChange, 1);
    EXPECT_EQ(count(record, PRES_RELIABLE_QUEUE_HIGH_WATERMARK).totalCountChange, 0);

    // The same level again applies nothing and, with no change left, calls nobody.
    EXPECT_EQ(run(events[0]), 0);
    EXPECT_EQ(srw.applied.size(), 1u);
    EXPECT_EQ(cache.calls.size(), 1u);

    // Falling to the low watermark goes back to the normal rate.
    ASSERT_EQ(PRESPsService_checkReliableQueueStatus(service(), record, 3, 2, worker()), 1);
    events = takeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(run(events[0]), 0);
    ASSERT_EQ(srw.applied.size(), 2u);
    EXPECT_EQ(srw.applied[1].useFastHeartbeat, 0);
    EXPECT_EQ(record->fastHeartbeatMode, 0);
    EXPECT_EQ(cache.calls.size(), 2u);
}

// A crossing wakes the event thread only for work: with equal heartbeat rates, no listener for the
// status and the writer's condition already raised, the counts move and the mode follows the
// level, but nothing is posted. Each of the three, alone, makes the crossing post again.
TEST_F(PsReliableQueueTest, ACrossingWithNothingForTheEventThreadPostsNothing) {
    PRESPsServiceWriterRW *record = writer(0, 1, 10);
    ASSERT_NE(record, nullptr);
    const FakeEngine engine(*this, record);
    record->heartbeatPeriod = {0, 100000000};
    record->fastHeartbeatPeriod = {-1, 0};
    PRESStatusCondition &condition = record->handle->statusCondition;
    ASSERT_NE(condition.enabledStatuses & PRES_STATUS_RELIABLE_WRITER_CACHE_CHANGED, 0u);

    // The first crossing raises the condition through the event thread.
    ASSERT_EQ(PRESPsService_checkReliableQueueStatus(service(), record, 0, 1, worker()), 1);
    std::vector<Storage> events = takeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(run(events[0]), 0);
    EXPECT_NE(condition.changedStatuses & PRES_STATUS_RELIABLE_WRITER_CACHE_CHANGED, 0u);
    const size_t applied = srw.applied.size();

    // Raised already: the next crossings are counted, and post nothing.
    ASSERT_EQ(PRESPsService_checkReliableQueueStatus(service(), record, 1, 0, worker()), 1);
    EXPECT_TRUE(takeEvents().empty());
    EXPECT_EQ(count(record, PRES_RELIABLE_QUEUE_LOW_WATERMARK).totalCount, 1);
    EXPECT_EQ(record->fastHeartbeatMode, 0);
    ASSERT_EQ(PRESPsService_checkReliableQueueStatus(service(), record, 0, 1, worker()), 1);
    EXPECT_TRUE(takeEvents().empty());
    EXPECT_EQ(count(record, PRES_RELIABLE_QUEUE_HIGH_WATERMARK).totalCount, 2);
    EXPECT_EQ(record->fastHeartbeatMode, 1);
    EXPECT_EQ(srw.applied.size(), applied);  // no engine property set for equal rates

    struct Case {
        const char *what;
        std::function<void()> make;  // the one thing that gives the event thread work
        std::function<void()> undo;
    };
    const Case cases[] = {
        {"a fast rate of its own",
         [&] {
             record->fastHeartbeatPeriod = {0, 10000000};
         },
         [&] {
             record->fastHeartbeatPeriod = {-1, 0};
         }},
        {"a listener for the status",
         [&] {
             record->listener = &cache.listener;
             record->listenerMask = PRES_STATUS_RELIABLE_WRITER_CACHE_CHANGED;
         },
         [&] {
             record->listener = nullptr;
             record->listenerMask = 0;
         }},
        {"the condition cleared",
         [&] { condition.changedStatuses &= ~PRES_STATUS_RELIABLE_WRITER_CACHE_CHANGED; },
         [&] { condition.changedStatuses |= PRES_STATUS_RELIABLE_WRITER_CACHE_CHANGED; }},
    };
    int32_t unacknowledged = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.make();
        const int32_t next = 1 - unacknowledged;  // crosses the low or the high watermark
        ASSERT_EQ(PRESPsService_checkReliableQueueStatus(service(), record, unacknowledged, next, worker()),
                  1);
        EXPECT_EQ(takeEvents().size(), 1u);
        unacknowledged = next;
        c.undo();
    }
}

// A crossing posted for a rate switch, then a crossing back with nothing to post: the event, run
// late, follows the writer's level now, not the one it was posted with, and switches nothing.
TEST_F(PsReliableQueueTest, ALateEventFollowsTheLevelNowNotTheOnePosted) {
    PRESPsServiceWriterRW *record = writer(0, 1, 10);
    ASSERT_NE(record, nullptr);
    const FakeEngine engine(*this, record);
    record->heartbeatPeriod = {0, 100000000};
    record->fastHeartbeatPeriod = {0, 10000000};
    record->handle->statusCondition.changedStatuses |= PRES_STATUS_RELIABLE_WRITER_CACHE_CHANGED;

    ASSERT_EQ(PRESPsService_checkReliableQueueStatus(service(), record, 0, 1, worker()), 1);  // high
    ASSERT_EQ(PRESPsService_checkReliableQueueStatus(service(), record, 1, 0, worker()), 1);  // low again
    std::vector<Storage> events = takeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(run(events[0]), 0);
    EXPECT_TRUE(srw.applied.empty());
    EXPECT_EQ(record->fastHeartbeatMode, 0);
}

// One count for the enabling and for every switch of the heartbeat rate. An enabled writer has
// at least one channel whatever its multi_channel policy: batches are counted when the policy
// has none.
TEST(PsSamplesPerHeartbeatTest, BatchesOrSamplesOverHeartbeatsCappedByTheEffectiveMaximum) {
    struct Case {
        const char *what;
        int32_t heartbeatsPerMaxSamples;
        int32_t maxSamples;
        int32_t maxBatches;
        bool batching;
        int32_t policyChannels;  // of the multi_channel policy
        int32_t effectiveMaximum;
        int32_t expected;
    };
    const Case cases[] = {
        {"no heartbeats per max samples", 0, 100, 10, false, 0, 10, 0},
        {"unlimited samples", 8, -1, 10, false, 0, -1, 100000000 / 8},
        {"unlimited samples, no positive maximum", 8, -1, 10, false, 0, 0, 100000000 / 8},
        {"capped by the effective maximum", 8, -1, 10, false, 0, 1000, 1000},
        {"100 / 8 capped at 10", 8, 100, 10, false, 0, 10, 10},
        {"below the effective maximum", 8, 100, 10, false, 0, 50, 12},
        {"batches", 2, 100, 10, true, 0, 0, 5},
        {"unlimited batches", 4, 100, -1, true, 0, 0, 25000000},
        {"batching with channels counts samples", 2, 100, 10, true, 2, 0, 50},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PRESPsServiceWriterRW record = {};
        record.channels.count = c.policyChannels > 1 ? c.policyChannels : 1;  // as enabling leaves it
        record.heartbeatsPerMaxSamples = c.heartbeatsPerMaxSamples;
        record.resourceLimits.maxSamples = c.maxSamples;
        record.writerResourceLimits.maxBatches = c.maxBatches;
        record.batch.enable = c.batching ? 1 : 0;
        record.locatorFilterPolicy.length = c.policyChannels;
        record.effectiveMaximum = c.effectiveMaximum;
        EXPECT_EQ(PRESPsService_getSamplesPerHeartbeat(&record), c.expected);
    }
}

TEST_F(PsReliableQueueTest, BlockedWriterIsWokenThroughItsSemaphoreRecord) {
    auto *semaphore = static_cast<QAVOsapiSemaphore *>(
        REDAWorker_assertObject(worker(), service()->workerSemaphorePerWorker));
    ASSERT_NE(semaphore, nullptr);

    const REDAWeakReference semaphoreWR = assertSemaphoreRecord(semaphore, worker());
    ASSERT_NE(semaphoreWR.manager, nullptr);
    unsigned char key[16] = {};
    memcpy(key, &semaphoreWR, sizeof(semaphoreWR));

    QAVOsapiSemaphoreStatus taken = QAVOsapiSemaphore_STATUS_ERROR;
    const QAVClockTime bound = {10, 0};
    std::thread blocked([&] { taken = QAVOsapiSemaphore_take(semaphore, &bound); });
    // The history finds room on another thread: the writer wakes long before its bound.
    service()->writerUnblockListener.requester.wake(&service()->writerUnblockListener.requester, key,
                                                    worker());
    blocked.join();
    EXPECT_EQ(taken, QAVOsapiSemaphore_STATUS_OK);

    // The writer gave up and removed its record: the late wake-up only warns.
    {
        PRESPsServiceCursorStack cursors;
        REDACursor *cursor = cursors.push(PRESPsService_startCursor(
            &service()->semaphoreTable, 0, PRES_PS_SERVICE_SEMAPHORE_TABLE, true, "test", worker()));
        ASSERT_NE(cursor, nullptr);
        ASSERT_TRUE(REDACursor_gotoWeakReference(cursor, nullptr, &semaphoreWR));
        ASSERT_TRUE(REDACursor_removeRecord(cursor, nullptr, nullptr));
    }
    LogCapture capture(&QAVLog_g_maskPres, QAVLog_LEVEL_ERROR | QAVLog_LEVEL_WARNING);
    PRESService_unblockWriter(&service()->writerUnblockListener.requester, key, worker());
    EXPECT_TRUE(capture.contains("PRESService_unblockWriter:!goto WR pres semaphore\n")) << capture.text();
    EXPECT_EQ(capture.lines().size(), 1u) << capture.text();
    EXPECT_EQ(QAVOsapiSemaphore_take(semaphore, &QAVClockTime_ZERO), QAVOsapiSemaphore_STATUS_TIMEOUT);
}

TEST_F(PsReliableQueueTest, SampleRemovedWithoutCookieIsIgnored) {
    const WriterHistoryBuffer cookie = {0, nullptr};
    const void *param[4] = {};
    EXPECT_EQ(PRESPsService_writerHistoryDriverListenerOnSampleRemoved(&service()->writerHistoryCallbacks,
                                                                       &cookie, param),
              1);
}

}  // namespace
