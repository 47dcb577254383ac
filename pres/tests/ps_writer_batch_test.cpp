// Batching writers enabled through the service, over their real histories and the reliability
// engine's writers: samples go into the batch in progress and are handed to the engine when the
// batch is full, when its maximum flush delay passes (on the publisher's batch thread) or when a
// flush is asked for; the writer's flush event is posted by the first sample of a batch and
// parked at an infinite time after each flush.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/event/event_generator.h"
#include "platform/osapi/semaphore.h"
#include "platform/reda/cursor.h"
#include "platform/reda/worker.h"
#include "platform/tests/log_capture.h"
#include "pres/service/ps_destroy.h"
#include "pres/service/ps_enable.h"
#include "pres/service/ps_event.h"
#include "pres/service/ps_neighbours.h"
#include "pres/service/ps_service_internal.h"
#include "pres/service/ps_writer_listener.h"
#include "pres/tests/ps_endpoint_fixture.h"
#include "pres/tests/ps_pair_type.h"
#include "pres/writer/ps_writer_batch.h"
#include "pres/writer/ps_writer_common.h"
#include "writer_history/driver/driver.h"

namespace prestest {
namespace {

struct BatchOptions {
    int32_t maxSamples = 3;
    QAVClockTime maxFlushDelay = QAVClockTime_INFINITE;
    int32_t reliability = PRES_RELIABILITY_BEST_EFFORT;
    int32_t historyMaxSamples = 64;
    int32_t maxDataBytes = 1024;
};

class PsWriterBatchTest : public PsEndpointTest {
protected:
    void configure() override { plugin = Pair_plugin(); }
    void SetUp() override {
        PsEndpointTest::SetUp();
        ASSERT_TRUE(PRESTopic_enable(topic, nullptr, worker()));
        // Its asynchronous-publisher settings let its writers flush on a batch thread of its own.
        publisher = writerGroup("", 0);
        ASSERT_NE(publisher, nullptr);
        ASSERT_TRUE(table()->enableGroup(table(), nullptr, publisher, worker()));
    }

    // An enabled keyed batching writer of the publisher, keeping all.
    PRESPsServiceWriterRW *writer(const BatchOptions &o = BatchOptions()) {
        PRESPsWriterProperty property = PRES_PS_WRITER_PROPERTY_DEFAULT;
        property.reliability.kind = o.reliability;
        property.history = {PRES_HISTORY_KEEP_ALL, 1, 1};
        property.resourceLimits = {4, o.historyMaxSamples, -1, 2, 8, -1, -1, 1};
        property.batch.enable = 1;
        property.batch.maxSamples = o.maxSamples;
        property.batch.maxDataBytes = o.maxDataBytes;
        property.batch.maxFlushDelay = o.maxFlushDelay;
        property.batch.threadSafeWrite = 1;
        PRESLocalEndpoint *endpoint = create(publisher, PRES_ENTITY_KIND_WRITER_WITH_KEY, &property);
        if (endpoint == nullptr || !table()->enableLocalEndpoint(table(), nullptr, endpoint, worker())) {
            ADD_FAILURE() << "the writer is not enabled";
            return nullptr;
        }
        return writerRecord(endpoint);
    }

    // Writes {id, 10 * id} through the writer's batch; the write's failure reason comes back.
    // With byHandle, the instance handle the history registered for the sample (once it holds
    // the instance) goes with it, as the application's handle does; the sample may then join a
    // batch in progress without the writer's record.
    int32_t write(PRESPsServiceWriterRW *w, int32_t id, bool byHandle = false) {
        pairs.push_back(std::make_unique<Pair>(Pair{id, 10 * id}));
        PRESInstanceHandle instance = PRES_INSTANCE_HANDLE_NIL;
        if (byHandle) {
            REDAExclusiveArea *area = w->handle->group->exclusiveArea;
            EXPECT_EQ(REDAWorker_enterExclusiveArea(worker(), nullptr, area), 1);
            PRESWriterHistoryDriver_lookupInstance(w->historyDriver, pairs.back().get(), &instance);
            EXPECT_EQ(REDAWorker_leaveExclusiveArea(worker(), nullptr, area), 1);
        }
        const PRESPsWriterWriteParams params = {nullptr, nullptr, &instance};
        int32_t failReason = 0;
        const bool written = PRESPsWriter_writeBatchInternal(
            w->handle, &failReason, PRES_PS_WRITER_BATCH_KIND_WRITE, -1, nullptr, nullptr, pairs.back().get(),
            w->historyDriver, &params, worker());
        EXPECT_EQ(written, failReason == PRES_RETCODE_OK);
        return failReason;
    }

    // What the writer handed to the engine so far: the last sequence number of its channel,
    // and whether a batch is in progress; read inside the writer's area.
    struct Handed {
        int64_t lastSn;
        bool batchInProgress;
    };
    Handed handed(PRESPsServiceWriterRW *w) {
        REDAExclusiveArea *area = w->handle->group->exclusiveArea;
        EXPECT_EQ(REDAWorker_enterExclusiveArea(worker(), nullptr, area), 1);
        const Handed h = {REDASequenceNumber_toInt64(&w->channels.sendSn[0]),
                          PRESWriterHistoryDriver_getBatchState(w->historyDriver, nullptr) != nullptr};
        EXPECT_EQ(REDAWorker_leaveExclusiveArea(worker(), nullptr, area), 1);
        return h;
    }

    // The times of the writer's pending flush events on the publisher's batch generator.
    std::vector<QAVClockTime> flushEvents(PRESPsServiceWriterRW *w) {
        auto *group = reinterpret_cast<PRESPsWriterGroup *>(publisher);
        auto *generator = static_cast<QAVEventActiveGenerator *>(group->batchEventGenerator);
        std::vector<QAVClockTime> times;
        if (generator == nullptr) {
            return times;
        }
        EXPECT_EQ(QAVOsapiSemaphore_take(generator->mutex, nullptr), QAVOsapiSemaphore_STATUS_OK);
        for (REDAInlineListNode *node = REDAInlineList_getFirst(&generator->pendingList); node != nullptr;
             node = REDAInlineListNode_getNext(node)) {
            auto *event = reinterpret_cast<QAVEventGeneratorEvent *>(node);
            PRESPsWriterFlushEventStorage storage;
            memcpy(&storage, event->storage, sizeof(storage));
            if (event->listener == &group->batchFlushListener &&
                memcmp(&storage.writerWR, &w->handle->recordWR, sizeof(REDAWeakReference)) == 0) {
                times.push_back(event->time);
            }
        }
        EXPECT_EQ(QAVOsapiSemaphore_give(generator->mutex), QAVOsapiSemaphore_STATUS_OK);
        return times;
    }

    QAVClockTime now() {
        QAVClock *clock = service()->facade->clock;
        QAVClockTime time = {};
        EXPECT_EQ(clock->getTime(clock, &time), 1);
        return time;
    }

    PRESGroup *publisher = nullptr;
    std::vector<std::unique_ptr<Pair>> pairs;
};

// A batch of at most three samples stays in the writer until its third sample fills it; the
// batch is then handed to the engine whole, and the next sample starts a new batch. Alike
// whether the samples come with their instance's handle (joining the batch in progress without
// the writer's record) or not.
TEST_F(PsWriterBatchTest, AFullBatchIsHandedToTheEngineWhole) {
    for (const bool byHandle : {false, true}) {
        SCOPED_TRACE(byHandle ? "by handle" : "by sample");
        PRESPsServiceWriterRW *w = writer();
        ASSERT_NE(w, nullptr);
        for (int32_t i = 1; i <= 2; ++i) {
            ASSERT_EQ(write(w, 1, byHandle), PRES_RETCODE_OK);
            EXPECT_EQ(handed(w).lastSn, 0) << "sample " << i;
            EXPECT_TRUE(handed(w).batchInProgress);
        }
        ASSERT_EQ(write(w, 1, byHandle), PRES_RETCODE_OK);
        const Handed full = handed(w);
        EXPECT_GT(full.lastSn, 0) << "the full batch was not handed over";
        EXPECT_FALSE(full.batchInProgress);
        ASSERT_EQ(write(w, 1, byHandle), PRES_RETCODE_OK);
        EXPECT_EQ(handed(w).lastSn, full.lastSn);
        EXPECT_TRUE(handed(w).batchInProgress);
    }
}

// Two application threads write into the batches of one writer, by instance handle, while a
// third flushes again and again (as the batch thread does): every sample reaches the engine
// exactly once, in a batch of its own or someone else's.
TEST_F(PsWriterBatchTest, ConcurrencyOfWritesAndFlushesLosesNoSample) {
    BatchOptions options;
    options.maxSamples = 4;
    PRESPsServiceWriterRW *w = writer(options);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(write(w, 1), PRES_RETCODE_OK);  // the instance is registered with the first
    constexpr int32_t PER_THREAD = 200;
    std::atomic<int32_t> writing{2};
    std::atomic<int32_t> failures{0};
    auto run = [&](const char *name, const std::function<void(REDAWorker *)> &body) {
        return std::thread([&, name, body] {
            REDAWorker *own = REDAWorkerFactory_createWorker(f.base.workerFactory, name);
            if (own == nullptr) {
                ++failures;
                return;
            }
            body(own);
            REDAWorkerFactory_destroyWorker(f.base.workerFactory, own);
        });
    };
    const Pair pair = {1, 10};
    auto writeAll = [&](REDAWorker *own) {
        PRESInstanceHandle instance = PRES_INSTANCE_HANDLE_NIL;
        REDAExclusiveArea *area = w->handle->group->exclusiveArea;
        if (REDAWorker_enterExclusiveArea(own, nullptr, area)) {
            PRESWriterHistoryDriver_lookupInstance(w->historyDriver, &pair, &instance);
            REDAWorker_leaveExclusiveArea(own, nullptr, area);
        }
        const PRESPsWriterWriteParams params = {nullptr, nullptr, &instance};
        for (int32_t i = 0; i < PER_THREAD; ++i) {
            int32_t failReason = 0;
            if (!PRESPsWriter_writeBatchInternal(w->handle, &failReason, PRES_PS_WRITER_BATCH_KIND_WRITE, -1,
                                                 nullptr, nullptr, &pair, w->historyDriver, &params, own)) {
                ++failures;
            }
        }
        --writing;
    };
    std::thread first = run("first", writeAll);
    std::thread second = run("second", writeAll);
    std::thread flushing = run("flushing", [&](REDAWorker *own) {
        while (writing > 0) {
            int32_t failReason = 0;
            if (!PRESPsWriter_flushBatchInternal(w->handle, &failReason, 0, own)) {
                ++failures;
            }
        }
    });
    first.join();
    second.join();
    flushing.join();
    int32_t failReason = 0;
    ASSERT_TRUE(PRESPsWriter_flushBatchInternal(w->handle, &failReason, 1, worker()));
    EXPECT_EQ(failures, 0);
    EXPECT_FALSE(handed(w).batchInProgress);
    // The history numbered every sample it took in its batches.
    REDAExclusiveArea *area = w->handle->group->exclusiveArea;
    ASSERT_EQ(REDAWorker_enterExclusiveArea(worker(), nullptr, area), 1);
    WriterHistoryPlugin *history = w->historyDriver->plugin;
    const int32_t all = WRITERHISTORY_SESSION_ALL;
    REDASequenceNumber next = {};
    EXPECT_EQ(history->getNextSn(history, &next, w->historyDriver->_whHnd, 1, &all),
              WRITERHISTORY_RETCODE_OK);
    EXPECT_EQ(REDAWorker_leaveExclusiveArea(worker(), nullptr, area), 1);
    EXPECT_EQ(REDASequenceNumber_toInt64(&next), 2 + 2 * PER_THREAD);
}

// A flush asked for hands the batch in progress over at once (and sets the last write time);
// a flush with no batch in progress succeeds with nothing to hand over.
TEST_F(PsWriterBatchTest, AFlushOnRequestHandsTheBatchInProgressOver) {
    PRESPsServiceWriterRW *w = writer();
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(write(w, 1), PRES_RETCODE_OK);
    ASSERT_EQ(handed(w).lastSn, 0);
    int32_t failReason = 0;
    EXPECT_TRUE(PRESPsWriter_flushBatchInternal(w->handle, &failReason, 1, worker()));
    EXPECT_EQ(failReason, PRES_RETCODE_OK);
    const Handed flushed = handed(w);
    EXPECT_GT(flushed.lastSn, 0);
    EXPECT_FALSE(flushed.batchInProgress);
    EXPECT_TRUE(w->lastLivelinessAssertionTime.sec != 0 || w->lastLivelinessAssertionTime.frac != 0);

    EXPECT_TRUE(PRESPsWriter_flushBatchInternal(w->handle, &failReason, 1, worker()));
    EXPECT_EQ(failReason, PRES_RETCODE_OK);
    EXPECT_EQ(handed(w).lastSn, flushed.lastSn);
}

// The first sample of a batch posts the writer's flush event for its time plus the maximum
// flush delay; later samples of the batch post nothing; a flush parks the event at an infinite
// time, and the next batch reschedules it. A writer whose delay is infinite posts nothing.
TEST_F(PsWriterBatchTest, TheFlushEventFollowsTheBatchesAndIsParkedAfterAFlush) {
    BatchOptions options;
    options.maxFlushDelay = {100, 0};
    PRESPsServiceWriterRW *w = writer(options);
    PRESPsServiceWriterRW *never = writer();
    ASSERT_NE(w, nullptr);
    ASSERT_NE(never, nullptr);
    EXPECT_TRUE(flushEvents(w).empty());

    // The fixture's clock moves only when set: nothing fires on its own here.
    struct Step {
        const char *what;
        int32_t clock;
        bool flush;            // else a write
        int64_t expectedTime;  // of the pending event; -1 infinite
    };
    const Step steps[] = {
        {"the first sample posts", 1000, false, 1100},
        {"a later sample posts nothing", 1050, false, 1100},
        {"a flush parks", 1060, true, -1},
        {"the next batch reschedules", 1070, false, 1170},
    };
    int32_t id = 0;
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        f.base.testClock.set(step.clock);
        if (step.flush) {
            int32_t failReason = 0;
            ASSERT_TRUE(PRESPsWriter_flushBatchInternal(w->handle, &failReason, 1, worker()));
        } else {
            ASSERT_EQ(write(w, ++id), PRES_RETCODE_OK);
        }
        const std::vector<QAVClockTime> events = flushEvents(w);
        ASSERT_EQ(events.size(), 1u);
        if (step.expectedTime < 0) {
            EXPECT_TRUE(QAVClockTime_isInfinite(&events[0]));
        } else {
            EXPECT_EQ(events[0].sec, step.expectedTime);
            EXPECT_EQ(events[0].frac, 0u);
        }
    }
    ASSERT_EQ(write(never, 1), PRES_RETCODE_OK);
    EXPECT_TRUE(flushEvents(never).empty());
}

// A sample that does not fit the data bytes left in the batch in progress (two samples of
// eight octets fit in twenty) flushes that batch and starts the next one, whose flush event is
// due a delay after that sample.
TEST_F(PsWriterBatchTest, ASampleThatDoesNotFitStartsTheNextBatch) {
    BatchOptions options;
    options.maxSamples = 100;
    options.maxDataBytes = 20;
    options.maxFlushDelay = {100, 0};
    PRESPsServiceWriterRW *w = writer(options);
    ASSERT_NE(w, nullptr);
    struct Step {
        int32_t clock;
        bool handedOver;  // a batch went to the engine
        int32_t eventTime;
    };
    const Step steps[] = {{1000, false, 1100}, {1010, false, 1100}, {1020, true, 1120}};
    for (const Step &step : steps) {
        SCOPED_TRACE(step.clock);
        f.base.testClock.set(step.clock);
        ASSERT_EQ(write(w, 1), PRES_RETCODE_OK);
        EXPECT_EQ(handed(w).lastSn > 0, step.handedOver);
        EXPECT_TRUE(handed(w).batchInProgress);
        const std::vector<QAVClockTime> events = flushEvents(w);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].sec, step.eventTime);
    }
}

// When the history is full, the sample that does not fit the batch in progress fails with the
// timeout code: its flush, which it waits for, finds no room (within a maximum blocking time
// of zero); the batch keeps what it had.
TEST_F(PsWriterBatchTest, ASampleThatDoesNotFitFailsWhenItsFlushFindsNoRoom) {
    BatchOptions options;
    options.reliability = PRES_RELIABILITY_RELIABLE;
    options.maxSamples = 100;
    options.maxDataBytes = 20;
    options.historyMaxSamples = 4;
    PRESPsServiceWriterRW *w = writer(options);
    ASSERT_NE(w, nullptr);
    for (int32_t i = 0; i < 4; ++i) {  // that no reader acknowledged
        pairs.push_back(std::make_unique<Pair>(Pair{1, i}));
        ASSERT_EQ(Pair_addWrite(w->historyDriver, pairs.back().get(), {1000, 0}, nullptr, nullptr, worker()),
                  1);
    }
    w->maxBlockingTime = QAVClockTime_ZERO;
    EXPECT_EQ(write(w, 1), PRES_RETCODE_OK);
    EXPECT_EQ(write(w, 1), PRES_RETCODE_OK);
    LogCapture capture(&QAVLog_g_maskPres, QAVLog_LEVEL_ERROR);
    EXPECT_EQ(write(w, 1), PRES_RETCODE_TIMEOUT);
    // It ends at the flush: it is not tried on the full batch again.
    EXPECT_FALSE(capture.contains("PRESPsWriter_writeBatchInternal:!error serializing batch sample\n"))
        << capture.text();
    EXPECT_TRUE(handed(w).batchInProgress);
    EXPECT_EQ(handed(w).lastSn, 0);
}

// Once the maximum flush delay of a lone sample has passed, the publisher's batch thread hands
// it over on its own, and the writer's event stays, parked.
TEST_F(PsWriterBatchTest, TheBatchThreadFlushesABatchWhoseDelayPassed) {
    BatchOptions options;
    options.maxFlushDelay = {0, 0x0ccccccc};  // 50 ms
    PRESPsServiceWriterRW *w = writer(options);
    ASSERT_NE(w, nullptr);
    f.base.testClock.set(1000);
    ASSERT_EQ(write(w, 1), PRES_RETCODE_OK);
    EXPECT_EQ(handed(w).lastSn, 0);
    f.base.testClock.set(1001);
    // The thread hands the batch over inside the listener and parks the event as it returns:
    // both are waited for, bounded, so that a slow thread is not taken for a failing one.
    std::vector<QAVClockTime> events;
    const auto parked = [&] {
        events = flushEvents(w);
        return handed(w).lastSn > 0 && events.size() == 1 && QAVClockTime_isInfinite(&events[0]);
    };
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!parked() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_GT(handed(w).lastSn, 0) << "the batch thread never flushed";
    EXPECT_FALSE(handed(w).batchInProgress);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(QAVClockTime_isInfinite(&events[0])) << "the flush event was not parked";
}

// A writer deleted while its flush event fires: the batch thread waits for the writer's area,
// which the deletion holds. The deletion must not wait for that thread inside the area (it
// would wait in vain and leave the thread running against a publisher about to go); the
// publisher's batch thread is stopped once the areas are left, and the event finds the writer
// gone and ends.
TEST_F(PsWriterBatchTest, AWriterDeletedWhileItsFlushEventFiresGoesCleanly) {
    BatchOptions options;
    options.maxFlushDelay = {0, 0x0ccccccc};  // 50 ms
    PRESPsServiceWriterRW *w = writer(options);
    ASSERT_NE(w, nullptr);
    f.base.testClock.set(1000);
    ASSERT_EQ(write(w, 1), PRES_RETCODE_OK);
    auto *group = reinterpret_cast<PRESPsWriterGroup *>(publisher);
    auto *generator = static_cast<QAVEventActiveGenerator *>(group->batchEventGenerator);
    ASSERT_NE(generator, nullptr);
    REDAExclusiveArea *area = w->handle->group->exclusiveArea;
    ASSERT_EQ(REDAWorker_enterExclusiveArea(worker(), nullptr, f.serviceArea), 1);
    ASSERT_EQ(REDAWorker_enterExclusiveArea(worker(), nullptr, area), 1);
    // The event fires and its listener waits for the area: it is off the pending list.
    f.base.testClock.set(1001);
    bool firing = false;
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         !firing && std::chrono::steady_clock::now() < end;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        firing = flushEvents(w).empty();
    }
    const auto start = std::chrono::steady_clock::now();
    bool destroyed = false;
    {
        LogCapture capture(&QAVLog_g_maskPres, QAVLog_LEVEL_ERROR | QAVLog_LEVEL_WARNING);
        destroyed = table()->destroyLocalEndpoint(table(), nullptr, publisher,
                                                  reinterpret_cast<PRESLocalEndpoint *>(w->handle), worker());
        EXPECT_EQ(capture.text(), "");
    }
    EXPECT_EQ(REDAWorker_leaveExclusiveArea(worker(), nullptr, area), 1);
    EXPECT_EQ(REDAWorker_leaveExclusiveArea(worker(), nullptr, f.serviceArea), 1);
    EXPECT_TRUE(firing) << "the flush event never fired";
    EXPECT_TRUE(destroyed);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5))
        << "the deletion waited for the batch thread";
    EXPECT_EQ(group->batchEventGenerator, nullptr);
    // With the areas left the event ends and the thread stops: nothing stays behind.
    LogCapture capture(&QAVLog_g_maskPres, QAVLog_LEVEL_ERROR | QAVLog_LEVEL_WARNING);
    PRESPsService_stopRetiredBatchThreads(service(), worker());
    EXPECT_EQ(service()->retiredBatchThreads, nullptr);
    EXPECT_EQ(capture.text(), "");
}

// The flush event of a writer that is gone ends without a word above the local level; that of
// a live writer flushes and stays, parked.
TEST_F(PsWriterBatchTest, TheFlushEventOfAGoneWriterEndsQuietly) {
    PRESPsServiceWriterRW *w = writer();
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(write(w, 1), PRES_RETCODE_OK);
    auto *group = reinterpret_cast<PRESPsWriterGroup *>(publisher);
    auto fire = [&](const REDAWeakReference &writerWR, QAVClockTime *newTime) {
        unsigned char storage[QAVEventGenerator_STORAGE_SIZE] = {};
        const PRESPsWriterFlushEventStorage event = {writerWR, service()};
        memcpy(storage, &event, sizeof(event));
        QAVClockTime newSnooze = {1, 1};
        const QAVClockTime t = now();
        return PRESPsWriter_onFlushBatch(&group->batchFlushListener, newTime, &newSnooze, &t, &t, &t, storage,
                                         worker());
    };

    REDAWeakReference gone = w->handle->recordWR;
    ++gone.epoch;
    QAVClockTime newTime = {};
    {
        LogCapture capture(&QAVLog_g_maskPres, QAVLog_LEVEL_ERROR | QAVLog_LEVEL_WARNING);
        EXPECT_EQ(fire(gone, &newTime), 0);
        EXPECT_EQ(capture.text(), "");
    }
    EXPECT_EQ(handed(w).lastSn, 0);

    EXPECT_EQ(fire(w->handle->recordWR, &newTime), 1);
    EXPECT_TRUE(QAVClockTime_isInfinite(&newTime));
    EXPECT_GT(handed(w).lastSn, 0);
}

// A reliable writer keeping at most four samples, one per batch, whose history holds four
// that no reader acknowledged: a flush that finds the history full fails with the timeout code,
// at once and quietly when it may not block, after the maximum blocking time (zero: at once,
// with the warning) when it may. A write whose sample is in the batch already succeeds all the
// same; the next one, which must flush first, fails. An acknowledgement while a write waits
// for room lets it go on.
TEST_F(PsWriterBatchTest, AFlushThatFindsTheHistoryFullTimesOutUnlessRoomAppears) {
    BatchOptions options;
    options.reliability = PRES_RELIABILITY_RELIABLE;
    options.maxSamples = 1;
    options.historyMaxSamples = 4;
    PRESPsServiceWriterRW *w = writer(options);
    ASSERT_NE(w, nullptr);
    for (int32_t i = 0; i < 4; ++i) {
        pairs.push_back(std::make_unique<Pair>(Pair{1, i}));
        ASSERT_EQ(Pair_addWrite(w->historyDriver, pairs.back().get(), {1000, 0}, nullptr, nullptr, worker()),
                  1);
    }
    w->maxBlockingTime = QAVClockTime_ZERO;
    const std::string expired = "PRESPsWriter_flushBatchWithCursor:max blocking time expired\n";
    {
        LogCapture capture(&QAVLog_g_maskPres, QAVLog_LEVEL_WARNING);
        EXPECT_EQ(write(w, 1), PRES_RETCODE_OK);  // in the batch; its flush found no room
        int32_t failReason = 0;
        EXPECT_FALSE(PRESPsWriter_flushBatchInternal(w->handle, &failReason, 0, worker()));
        EXPECT_EQ(failReason, PRES_RETCODE_TIMEOUT);
        EXPECT_FALSE(capture.contains(expired)) << capture.text();
    }
    {
        // The writer's deadline event flushes a thread-safe batch without blocking: no room is
        // no failure worth a word there, and the event comes back.
        w->deadline = {100, 0};
        ASSERT_EQ(PRESPsService_updateDeadline(service(), w, PRES_PS_SERVICE_ENDPOINT_CLASS_WRITER, worker()),
                  1);
        const std::vector<EventStorage> events = takeEvents(&service()->eventListeners.writerDeadline);
        ASSERT_EQ(events.size(), 1u);
        QAVEventGeneratorListener *deadline = &service()->eventListeners.writerDeadline;
        QAVClockTime newTime = {};
        QAVClockTime newSnooze = {};
        const QAVClockTime at = {1200, 0};
        const QAVClockTime zero = QAVClockTime_ZERO;
        LogCapture capture(&QAVLog_g_maskPres, QAVLog_LEVEL_ERROR);
        EXPECT_EQ(
            deadline->onEvent(deadline, &newTime, &newSnooze, &at, &at, &zero, events[0].data(), worker()),
            1);
        EXPECT_FALSE(capture.contains("PRESPsService_onWriterDeadlineEvent:!flush batch\n"))
            << capture.text();
        EXPECT_TRUE(handed(w).batchInProgress);
        w->deadline = QAVClockTime_INFINITE;
    }
    {
        LogCapture capture(&QAVLog_g_maskPres, QAVLog_LEVEL_WARNING);
        EXPECT_EQ(write(w, 1), PRES_RETCODE_TIMEOUT);
        EXPECT_TRUE(capture.contains(expired)) << capture.text();
    }
    EXPECT_EQ(handed(w).lastSn, 0);

    // Room appears while the next write waits for it.
    w->maxBlockingTime = {10, 0};
    REDAWorker *acknowledging = REDAWorkerFactory_createWorker(f.base.workerFactory, "acknowledging");
    ASSERT_NE(acknowledging, nullptr);
    std::thread reader([&] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        bool waiting = false;
        while (!waiting && std::chrono::steady_clock::now() < end) {
            REDAExclusiveArea *area = w->handle->group->exclusiveArea;
            if (REDAWorker_enterExclusiveArea(acknowledging, nullptr, area)) {
                waiting = REDAInlineList_getSize(&w->historyDriver->unblockRequestList) > 0;
                REDAWorker_leaveExclusiveArea(acknowledging, nullptr, area);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const REDASequenceNumber firstUnacknowledged = {0, 3};
        const COMMENDPresHandle h = {w->handleStorage.recordWR, 0};
        COMMENDWriterSampleListener *l = &service()->writerSampleListener;
        EXPECT_EQ(l->onFirstUnackedSnChange(l, nullptr, &h, &firstUnacknowledged, acknowledging), 1);
    });
    EXPECT_EQ(write(w, 1), PRES_RETCODE_OK);
    reader.join();
    REDAWorkerFactory_destroyWorker(f.base.workerFactory, acknowledging);
    EXPECT_GT(handed(w).lastSn, 0);
}

}  // namespace
}  // namespace prestest
