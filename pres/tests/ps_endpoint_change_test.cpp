// Changing a local endpoint's property on a real service: mutable settings of an enabled
// reliable writer reach its engine writers, its deadline timer and its matches; immutable ones
// are refused with the record left as it was; a disabled endpoint takes any change; a reader's
// new deadline re-arms its timer.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "commend/anonymous/anon_writer_service.h"
#include "commend/srr/sr_reader_service.h"
#include "commend/srw/srw_service.h"
#include "platform/osapi/heap_test_support.h"
#include "platform/reda/cursor.h"
#include "platform/reda/worker.h"
#include "platform/tests/cursor_finish_guard.h"
#include "platform/tests/log_capture.h"
#include "platform/tests/scoped_value.h"
#include "pres/participant/topic.h"
#include "pres/reader/cst_reader_collator_records.h"
#include "pres/reader/ps_reader.h"
#include "pres/reader/ps_reader_queue.h"
#include "pres/reader/ps_reader_queue_records.h"
#include "pres/service/ps_enable.h"
#include "pres/service/ps_endpoint_change.h"
#include "pres/service/ps_event.h"
#include "pres/service/ps_reliable_queue.h"
#include "pres/tests/ps_endpoint_fixture.h"
#include "pres/tests/ps_pair_type.h"
#include "pres/tests/ps_reader_fixture.h"
#include "pres/tests/ps_remote_sample.h"
#include "writer_history/driver/driver.h"

namespace prestest {
namespace {

// What endpoint discovery heard of changed endpoints.
struct ChangeHeard {
    PRESLocalEndpointConfigListener listener = {};  // first: the calls convert back
    int32_t calls = 0;
    MIGGuid guid = {};
    std::string topicName;
    QAVClockTime deadline = {};
};

int ChangeHeard_onWriterChanged(PRESLocalEndpointConfigListener *listener, const MIGGuid *guid,
                                const void *property, REDAWorker *) {
    auto *heard = reinterpret_cast<ChangeHeard *>(listener);
    const auto *writer = static_cast<const PRESPsWriterProperty *>(property);
    ++heard->calls;
    heard->guid = *guid;
    heard->topicName = writer->topicName != nullptr ? writer->topicName : "";
    heard->deadline = writer->deadline;
    return 1;
}

class PsEndpointChangeTest : public PsEndpointTest {
protected:
    void SetUp() override {
        PsEndpointTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(PRESTopic_enable(topic, nullptr, worker()));
        publisher = enabledGroup(true);
        subscriber = enabledGroup(false);
        ASSERT_NE(publisher, nullptr);
        ASSERT_NE(subscriber, nullptr);
    }

    static PRESPsWriterProperty reliableWriterProperty() {
        PRESPsWriterProperty property = PRES_PS_WRITER_PROPERTY_DEFAULT;
        property.reliability.kind = PRES_RELIABILITY_RELIABLE;
        property.resourceLimits.maxSamples = 400;
        property.protocol.minSendWindowSize = 100;  // the effective maximum
        property.protocol.maxSendWindowSize = 100;
        return property;
    }
    // A reliable keyed writer, enabled by the service (history and engine writers made).
    PRESPsServiceWriterRW *enabledWriter() {
        const PRESPsWriterProperty property = reliableWriterProperty();
        PRESLocalEndpoint *endpoint = create(publisher, PRES_ENTITY_KIND_WRITER_WITH_KEY, &property);
        EXPECT_NE(endpoint, nullptr);
        if (endpoint == nullptr || !table()->enableLocalEndpoint(table(), nullptr, endpoint, worker())) {
            ADD_FAILURE() << "the writer is not enabled";
            return nullptr;
        }
        return writerRecord(endpoint);
    }
    // A reader of the kind, enabled by the service (keyless: with its real queue; keyed: with its
    // real collator) unless told otherwise.
    PRESPsServiceReaderRW *enabledReader(MIGEntityId kind = PRES_ENTITY_KIND_READER_NO_KEY,
                                         bool enable = true) {
        const PRESPsReaderProperty property = PRES_PS_READER_PROPERTY_DEFAULT;
        PRESLocalEndpoint *endpoint = create(subscriber, kind, &property);
        EXPECT_NE(endpoint, nullptr);
        if (endpoint == nullptr) {
            return nullptr;
        }
        EXPECT_TRUE(!enable || table()->enableLocalEndpoint(table(), nullptr, endpoint, worker()));
        return readerRecord(endpoint);
    }

    bool set(PRESLocalEndpoint *endpoint, const void *property, int32_t *failReason = nullptr) {
        return table()->setLocalEndpointProperty(table(), failReason, endpoint, property, worker());
    }

    // The strict reliable engine writer's settings, copied out of its table.
    std::unique_ptr<COMMENDSrwWriterRW> reliableEngineWriter(const PRESPsServiceWriterRW *writer) {
        auto *srw = reinterpret_cast<COMMENDSrWriterService *>(service()->srWriterService);
        auto *cursor = static_cast<REDACursor *>(
            REDAWorker_assertObject(worker(), srw->writerCursorPerWorker[0]->objectPerWorker));
        auto rw = std::make_unique<COMMENDSrwWriterRW>();
        EXPECT_TRUE(REDACursor_start(cursor, nullptr));
        EXPECT_TRUE(
            REDACursor_gotoWeakReference(cursor, nullptr, &writer->channels.engineWriters[0].reliable));
        EXPECT_TRUE(REDACursor_copyReadWriteArea(cursor, nullptr, rw.get(), (int32_t)sizeof(*rw), 0, 0));
        REDACursor_finish(cursor);
        return rw;
    }

    // The anonymous engine writer's broadcast period.
    QAVClockTime anonymousBroadcastPeriod(const PRESPsServiceWriterRW *writer) {
        auto *anonw = reinterpret_cast<COMMENDAnonWriterService *>(service()->anonWriterService);
        auto *cursor = static_cast<REDACursor *>(
            REDAWorker_assertObject(worker(), anonw->writerCursorPerWorker->objectPerWorker));
        COMMENDAnonWriterRW rw = {};
        EXPECT_TRUE(REDACursor_start(cursor, nullptr));
        EXPECT_TRUE(REDACursor_gotoWeakReference(cursor, nullptr, &writer->anonymousEngineWriter));
        EXPECT_TRUE(REDACursor_copyReadWriteArea(cursor, nullptr, &rw, (int32_t)sizeof(rw), 0, 0));
        REDACursor_finish(cursor);
        return rw.broadcastPeriod;
    }

    size_t modifyEvents() {
        return takeEvents(&service()->eventListeners.modifyLocalEndpointInMatchingTable).size();
    }

    PRESGroup *publisher = nullptr;
    PRESGroup *subscriber = nullptr;
};

TEST_F(PsEndpointChangeTest, MutableChangesOfAnEnabledWriterReachItsEngineDeadlineAndMatches) {
    PRESPsServiceWriterRW *writer = enabledWriter();
    ASSERT_NE(writer, nullptr);
    takeEvents(&service()->eventListeners.linkToRemoteEndpoint);
    takeEvents(&service()->eventListeners.writerDeadline);
    PRESPsWriterProperty property = reliableWriterProperty();
    property.protocol.heartbeatPeriod = {7, 0};
    property.protocol.fastHeartbeatPeriod = {-1, 0};  // unset: the heartbeat period
    property.protocol.heartbeatsPerMaxSamples = 8;
    property.deadline = {30, 0};
    property.ownershipStrength = 9;
    const PRESReliableQueueStatus queueBefore = writer->status.reliableWriterCache;
    ChangeHeard heard;
    heard.listener.onEndpointChanged = ChangeHeard_onWriterChanged;
    ScopedValue hearing(service()->localEndpointConfigListener, &heard.listener);

    // Set twice: each call succeeds, is told to the matches and counts nothing.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        int32_t failReason = 0;
        ASSERT_TRUE(set(&writer->handleStorage.head, &property, &failReason));
        EXPECT_EQ(writer->heartbeatPeriod.sec, 7);
        EXPECT_EQ(writer->ownershipStrength, 9);
        const std::unique_ptr<COMMENDSrwWriterRW> engine = reliableEngineWriter(writer);
        EXPECT_EQ(engine->heartbeatPeriod.sec, 7);
        EXPECT_EQ(engine->fastHeartbeatPeriod.sec, 7);
        // The spacing the rate switches give: 400 samples over 8 heartbeats.
        EXPECT_EQ(engine->samplesPerHeartbeat, PRESPsService_getSamplesPerHeartbeat(writer));
        EXPECT_EQ(engine->samplesPerHeartbeat, 50);
        EXPECT_EQ(modifyEvents(), 1u);
        // Discovery hears of the writer as it now is.
        EXPECT_EQ(heard.calls, round + 1);
        EXPECT_EQ(heard.guid.objectId, writer->handleStorage.head.guid.objectId);
        EXPECT_EQ(heard.topicName, "Topic");
        EXPECT_EQ(heard.deadline.sec, 30);
        EXPECT_EQ(0, memcmp(&queueBefore, &writer->status.reliableWriterCache, sizeof(queueBefore)));
    }
    // Fewer heartbeats would spread more samples than the effective maximum of 100: capped.
    property.protocol.heartbeatsPerMaxSamples = 2;
    ASSERT_TRUE(set(&writer->handleStorage.head, &property));
    EXPECT_EQ(writer->effectiveMaximum, 100);
    EXPECT_EQ(reliableEngineWriter(writer)->samplesPerHeartbeat, 100);
    EXPECT_EQ(modifyEvents(), 1u);
    hearing.restore();
    // The new period re-armed the deadline timer once, at the first change.
    std::vector<std::pair<QAVClockTime, QAVClockTime>> times;
    EXPECT_EQ(takeEvents(&service()->eventListeners.writerDeadline, &times).size(), 1u);
}

// An anonymous writer's new anonymous period reaches its anonymous engine writer; it has no
// other engine writers to tell and, unmatched, no matches.
TEST_F(PsEndpointChangeTest, AnAnonymousWriterHandsItsNewPeriodToItsAnonymousEngineWriter) {
    PRESPsWriterProperty property = PRES_PS_WRITER_PROPERTY_DEFAULT;
    property.writerFlags = PRES_ENDPOINT_FLAG_ANONYMOUS | PRES_WRITER_FLAG_ANONYMOUS_OPTION;
    property.liveliness = {PRES_LIVELINESS_MANUAL_BY_TOPIC, {7, 0}};
    property.anonymousProtocol = {0x1234c7, {5, 6}, {2, 0}, nullptr, 0};
    PRESLocalEndpoint *endpoint = create(publisher, PRES_ENTITY_KIND_WRITER_WITH_KEY, &property);
    ASSERT_NE(endpoint, nullptr);
    ASSERT_TRUE(table()->enableLocalEndpoint(table(), nullptr, endpoint, worker()));
    PRESPsServiceWriterRW *writer = writerRecord(endpoint);
    EXPECT_EQ(anonymousBroadcastPeriod(writer).sec, 2);
    property.anonymousProtocol.anonymousPeriod = {4, 0};
    ASSERT_TRUE(set(endpoint, &property));
    EXPECT_EQ(writer->minNackResponseDelay.sec, 4);
    EXPECT_EQ(anonymousBroadcastPeriod(writer).sec, 4);
    EXPECT_EQ(modifyEvents(), 0u);
}

// Writers whose samples are pairs, so that a test can write into the enabled writer's history.
class PsEndpointChangeHistoryTest : public PsEndpointChangeTest {
protected:
    void configure() override { plugin = Pair_plugin(); }
    int32_t heldSamples(PRESPsServiceWriterRW *writer) {
        WriterHistoryStatistics statistics = {};
        EXPECT_EQ(PRESWriterHistoryDriver_getStatistics(writer->historyDriver, &statistics), 1);
        return statistics.sampleCount;
    }
};

// A shorter lifespan reaches the history: a sample it makes expire is pruned, where the old
// lifespan kept it.
TEST_F(PsEndpointChangeHistoryTest, ANewLifespanReachesTheWritersHistory) {
    PRESPsWriterProperty property = reliableWriterProperty();
    property.lifespan = {100, 0};
    property.resourceLimits = {4, 400, -1, 2, 8, -1, -1, 1};
    PRESLocalEndpoint *endpoint = create(publisher, PRES_ENTITY_KIND_WRITER_WITH_KEY, &property);
    ASSERT_NE(endpoint, nullptr);
    ASSERT_TRUE(table()->enableLocalEndpoint(table(), nullptr, endpoint, worker()));
    PRESPsServiceWriterRW *writer = writerRecord(endpoint);
    QAVClock *clock = service()->facade->clock;
    QAVClockTime now = {};
    ASSERT_EQ(clock->getTime(clock, &now), 1);
    const Pair pair = {1, 10};
    ASSERT_EQ(Pair_addWrite(writer->historyDriver, &pair, now, nullptr, nullptr, worker()), 1);
    const QAVClockTime later = {now.sec + 10, now.frac};
    PRESWriterHistoryDriver_pruneLifespanExpiredEntries(writer->historyDriver, &later, 0);
    ASSERT_EQ(heldSamples(writer), 1);

    property.lifespan = {5, 0};
    ASSERT_TRUE(set(endpoint, &property));
    EXPECT_EQ(writer->lifespan.sec, 5);
    PRESWriterHistoryDriver_pruneLifespanExpiredEntries(writer->historyDriver, &later, 0);
    EXPECT_EQ(heldSamples(writer), 0);
}

// New watermarks scaled to the window of 100 (of 400 samples) that put the unacknowledged count
// at or past the high one, or back at or under the low one, report that crossing once.
TEST_F(PsEndpointChangeHistoryTest, NewWatermarksAroundTheUnacknowledgedCountReportTheCrossing) {
    PRESPsWriterProperty property = reliableWriterProperty();
    property.resourceLimits = {4, 400, -1, 2, 8, -1, -1, 1};
    property.history.kind = 1;  // keep all
    property.protocol.lowWatermark = 200;
    property.protocol.highWatermark = 400;
    PRESLocalEndpoint *endpoint = create(publisher, PRES_ENTITY_KIND_WRITER_WITH_KEY, &property);
    ASSERT_NE(endpoint, nullptr);
    ASSERT_TRUE(table()->enableLocalEndpoint(table(), nullptr, endpoint, worker()));
    PRESPsServiceWriterRW *writer = writerRecord(endpoint);
    QAVClock *clock = service()->facade->clock;
    QAVClockTime now = {};
    ASSERT_EQ(clock->getTime(clock, &now), 1);
    std::vector<Pair> pairs;
    for (int32_t i = 0; i < 5; ++i) {
        pairs.push_back({i, i});
    }
    for (const Pair &pair : pairs) {
        ASSERT_EQ(Pair_addWrite(writer->historyDriver, &pair, now, nullptr, nullptr, worker()), 1);
    }
    const int32_t all = WRITERHISTORY_SESSION_ALL;
    int32_t unacknowledged = 0;
    ASSERT_EQ(PRESWriterHistoryDriver_getNonReclaimableCount(writer->historyDriver, &unacknowledged, 1, &all),
              0);
    ASSERT_EQ(unacknowledged, 5);
    QAVEventGeneratorListener *queueEvent = &service()->eventListeners.writerCallReliableQueueStatus;
    takeEvents(queueEvent);
    const PRESReliableQueueStatus &status = writer->status.reliableWriterCache;
    struct Step {
        int32_t low;
        int32_t high;
        int32_t effectiveLow;
        int32_t effectiveHigh;
        int32_t highCount;
        int32_t lowCount;
        int32_t eventLevel;  // 0: no event
    };
    const Step steps[] = {
        {10, 20, 2, 5, 1, 0, PRES_PS_SERVICE_QUEUE_LEVEL_HIGH},      // the count of 5 reaches the high one
        {10, 20, 2, 5, 1, 0, 0},                                     // the same again: nothing
        {200, 400, 50, 100, 1, 1, PRES_PS_SERVICE_QUEUE_LEVEL_LOW},  // back under the low one
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.high);
        property.protocol.lowWatermark = step.low;
        property.protocol.highWatermark = step.high;
        ASSERT_TRUE(set(endpoint, &property));
        EXPECT_EQ(writer->effectiveLowWatermark, step.effectiveLow);
        EXPECT_EQ(writer->effectiveHighWatermark, step.effectiveHigh);
        EXPECT_EQ(status.events[PRES_RELIABLE_QUEUE_HIGH_WATERMARK].totalCount, step.highCount);
        EXPECT_EQ(status.events[PRES_RELIABLE_QUEUE_LOW_WATERMARK].totalCount, step.lowCount);
        const std::vector<EventStorage> events = takeEvents(queueEvent);
        ASSERT_EQ(events.size(), step.eventLevel == 0 ? 0u : 1u);
        if (step.eventLevel != 0) {
            PRESPsServiceQueueEventStorage event{};
            memcpy(&event, events[0].data(), sizeof(event));
            EXPECT_EQ(event.queueLevel, step.eventLevel);
        }
    }
}

TEST_F(PsEndpointChangeTest, WatermarksFollowTheEffectiveSendWindow) {
    struct Case {
        int32_t maxSamples;
        int32_t window;
        int32_t low;
        int32_t high;
        int32_t effectiveLow;
        int32_t effectiveHigh;
    };
    const Case cases[] = {
        {100, 50, 10, 20, 5, 10},          // halved
        {100, 50, 1, 1, 0, 1},             // equal after scaling: the high one a step above
        {100, 100, 10, 20, 10, 20},        // the whole history: as configured
        {-1, 50, 1000000, 2000000, 0, 1},  // unlimited counts as 100000000
        {-1, -1, 3, 4, 3, 4},              // both unlimited
        {0, 50, 4000000, 6000000, 2, 3},   // no maximum to divide by: counted as unlimited
    };
    for (const Case &c : cases) {
        PRESPsServiceWriterRW writer = {};
        writer.resourceLimits.maxSamples = c.maxSamples;
        writer.effectiveMaximum = c.window;
        writer.lowWatermark = c.low;
        writer.highWatermark = c.high;
        PRESPsService_scaleWatermarks(&writer);
        EXPECT_EQ(writer.effectiveLowWatermark, c.effectiveLow) << c.maxSamples << " " << c.window;
        EXPECT_EQ(writer.effectiveHighWatermark, c.effectiveHigh) << c.maxSamples << " " << c.window;
    }
}

// Every immutable setting is refused on its own: false, IMMUTABLE_POLICY, the warning, and
// not one octet of the record changed (the mutable settings that came along included).
TEST_F(PsEndpointChangeTest, ImmutableChangesOfEnabledEndpointsAreRefusedFieldByField) {
    PRESPsServiceWriterRW *writer = enabledWriter();
    ASSERT_NE(writer, nullptr);
    PRESPsServiceReaderRW *reader = enabledReader();
    ASSERT_NE(reader, nullptr);
    struct WriterCase {
        const char *what;
        std::function<void(PRESPsWriterProperty &)> change;
    };
    const WriterCase writerCases[] = {
        {"reliability", [](PRESPsWriterProperty &p) { p.reliability.kind = PRES_RELIABILITY_BEST_EFFORT; }},
        {"max blocking time",
         [](PRESPsWriterProperty &p) {
             p.reliability.maxBlockingTime = {9, 9};
         }},
        {"max samples", [](PRESPsWriterProperty &p) { p.resourceLimits.maxSamples = 10; }},
        {"history depth", [](PRESPsWriterProperty &p) { p.history.depth += 3; }},
        {"durability", [](PRESPsWriterProperty &p) { p.durability.kind += 1; }},
        {"liveliness lease",
         [](PRESPsWriterProperty &p) {
             p.liveliness.leaseDuration = {5, 0};
         }},
        {"ownership kind", [](PRESPsWriterProperty &p) { p.ownershipKind = 1; }},
        {"destination order", [](PRESPsWriterProperty &p) { p.destinationOrder.kind += 1; }},
        {"batching", [](PRESPsWriterProperty &p) { p.batch.enable = 1; }},
        {"transport priority", [](PRESPsWriterProperty &p) { p.transportPriority = 3; }},
        {"flow controller",
         [](PRESPsWriterProperty &p) { p.flowController = reinterpret_cast<PRESFlowController *>(&p); }},
    };
    std::vector<unsigned char> before(sizeof(PRESPsServiceWriterRW));
    for (const WriterCase &c : writerCases) {
        SCOPED_TRACE(c.what);
        PRESPsWriterProperty property = reliableWriterProperty();
        property.deadline = {3, 0};  // a mutable change that must not land either
        c.change(property);
        memcpy(before.data(), writer, before.size());
        int32_t failReason = 0;
        LogCapture capture(&QAVLog_g_maskPres, QAVLog_LEVEL_WARNING);
        EXPECT_FALSE(set(&writer->handleStorage.head, &property, &failReason));
        EXPECT_EQ(failReason, PRES_RETCODE_IMMUTABLE_POLICY);
        EXPECT_TRUE(capture.contains(
            "PRESPsServiceWriterRW_copyFromProperty:!modify immutable property of pres psWriter\n"))
            << capture.text();
        EXPECT_EQ(0, memcmp(before.data(), writer, before.size()));
    }
    struct ReaderCase {
        const char *what;
        std::function<void(PRESPsReaderProperty &)> change;
    };
    const ReaderCase readerCases[] = {
        {"reliability", [](PRESPsReaderProperty &p) { p.reliability.kind = PRES_RELIABILITY_RELIABLE; }},
        {"history depth", [](PRESPsReaderProperty &p) { p.history.depth += 3; }},
        {"max samples", [](PRESPsReaderProperty &p) { p.resourceLimits.maxSamples = 10; }},
        {"durability", [](PRESPsReaderProperty &p) { p.durability.kind += 1; }},
        {"liveliness lease",
         [](PRESPsReaderProperty &p) {
             p.liveliness.leaseDuration = {5, 0};
         }},
        {"ownership kind", [](PRESPsReaderProperty &p) { p.ownershipKind = 1; }},
        {"expects inline QoS", [](PRESPsReaderProperty &p) { p.expectsInlineQos = 1; }},
    };
    std::vector<unsigned char> readerBefore(sizeof(PRESPsServiceReaderRW));
    for (const ReaderCase &c : readerCases) {
        SCOPED_TRACE(c.what);
        PRESPsReaderProperty property = PRES_PS_READER_PROPERTY_DEFAULT;
        property.deadline = {3, 0};
        c.change(property);
        memcpy(readerBefore.data(), reader, readerBefore.size());
        int32_t failReason = 0;
        LogCapture capture(&QAVLog_g_maskPres, QAVLog_LEVEL_WARNING);
        EXPECT_FALSE(set(&reader->handleStorage.head, &property, &failReason));
        EXPECT_EQ(failReason, PRES_RETCODE_IMMUTABLE_POLICY);
        EXPECT_TRUE(capture.contains(
            "PRESPsServiceReaderRW_copyFromProperty:!modify immutable property of pres psReader\n"))
            << capture.text();
        EXPECT_EQ(0, memcmp(readerBefore.data(), reader, readerBefore.size()));
    }
    ASSERT_NE(reader->queue, nullptr);
    EXPECT_TRUE(QAVClockTime_isInfinite(&reader->queue->property.qos.deadlinePeriod))
        << "the refused changes' deadline never reached the queue";
    takeEvents(&service()->eventListeners.linkToRemoteEndpoint);
    EXPECT_EQ(modifyEvents(), 0u);
}

// Before enabling the property replaces the record's, immutable settings included, and nothing
// is told to anyone; only another flow controller is refused.
TEST_F(PsEndpointChangeTest, ADisabledWriterTakesAnyChangeButAnotherFlowController) {
    const PRESPsWriterProperty original = PRES_PS_WRITER_PROPERTY_DEFAULT;
    PRESLocalEndpoint *endpoint = create(publisher, PRES_ENTITY_KIND_WRITER_WITH_KEY, &original);
    ASSERT_NE(endpoint, nullptr);
    ASSERT_NE(endpoint->state, PRES_ENTITY_STATE_ENABLED);
    PRESPsServiceWriterRW *writer = writerRecord(endpoint);
    PRESPsWriterProperty property = original;
    property.history.depth = 17;
    property.reliability.kind = PRES_RELIABILITY_RELIABLE;
    property.deadline = {4, 0};
    ASSERT_TRUE(set(endpoint, &property));
    EXPECT_EQ(writer->history.depth, 17);
    EXPECT_EQ(writer->reliable, 1);
    EXPECT_EQ(writer->deadline.sec, 4);
    EXPECT_TRUE(takeEvents(&service()->eventListeners.writerDeadline).empty());
    EXPECT_EQ(modifyEvents(), 0u);

    // User data takes a pool buffer when it first comes and gives it back when emptied.
    unsigned char octets[] = {1, 2, 3};
    property.userData = {(int32_t)sizeof(octets), (int32_t)sizeof(octets), octets};
    ASSERT_TRUE(set(endpoint, &property));
    ASSERT_NE(writer->userData.buffer, nullptr);
    ASSERT_EQ(writer->userData.length, 3);
    EXPECT_EQ(writer->userData.buffer[2], 3);
    property.userData = {};
    ASSERT_TRUE(set(endpoint, &property));
    EXPECT_EQ(writer->userData.buffer, nullptr);
    EXPECT_EQ(writer->userData.length, 0);

    property.flowController = reinterpret_cast<PRESFlowController *>(&property);
    property.history.depth = 3;
    int32_t failReason = 0;
    EXPECT_FALSE(set(endpoint, &property, &failReason));
    EXPECT_EQ(failReason, PRES_RETCODE_IMMUTABLE_POLICY);
    EXPECT_EQ(writer->history.depth, 17);
    EXPECT_EQ(writer->flowController, nullptr);
}

// The change's working record comes from the heap's own operation: when the heap refuses it the
// change fails with a line and leaves the endpoint as it was, and a later change goes through.
TEST_F(PsEndpointChangeTest, AChangeTheHeapCannotServeFailsWithALineAndChangesNothing) {
    const PRESPsWriterProperty original = PRES_PS_WRITER_PROPERTY_DEFAULT;
    PRESLocalEndpoint *endpoint = create(publisher, PRES_ENTITY_KIND_WRITER_WITH_KEY, &original);
    ASSERT_NE(endpoint, nullptr);
    PRESPsServiceWriterRW *writer = writerRecord(endpoint);
    const int32_t depth = writer->history.depth;
    PRESPsWriterProperty property = original;
    property.history.depth = depth + 16;

    static const QAVOsapiHeapSystemAllocator refusing = {[](size_t) -> void * { return nullptr; },
                                                         [](void *, size_t) -> void * { return nullptr; },
                                                         [](void *block) { free(block); }};
    struct AllocatorGuard {
        ~AllocatorGuard() { QAVOsapiHeap_setSystemAllocator(nullptr); }
    };
    LogCapture capture(&QAVLog_g_maskPres);
    int32_t failReason = 0;
    {
        const AllocatorGuard guard;
        QAVOsapiHeap_setSystemAllocator(&refusing);
        EXPECT_FALSE(set(endpoint, &property, &failReason));
    }
    EXPECT_EQ(failReason, PRES_RETCODE_ERROR);
    EXPECT_EQ(writer->history.depth, depth);
    EXPECT_NE(
        capture.text().find("PRESPsService_setLocalEndpointProperty:no space on heap for structure of size"),
        std::string::npos)
        << capture.text();

    ASSERT_TRUE(set(endpoint, &property));
    EXPECT_EQ(writer->history.depth, depth + 16);
}

TEST_F(PsEndpointChangeTest, AReaderDeadlineChangeRearmsItsTimer) {
    f.base.testClock.set(100);  // the queue's deadline runs from its enabling
    PRESPsServiceReaderRW *reader = enabledReader();
    ASSERT_NE(reader, nullptr);
    ASSERT_NE(reader->queue, nullptr);
    const QAVClockTime &queuePeriod = reader->queue->property.qos.deadlinePeriod;
    PRESPsReaderProperty property = PRES_PS_READER_PROPERTY_DEFAULT;
    property.deadline = {10, 0};
    ASSERT_TRUE(set(&reader->handleStorage.head, &property));
    std::vector<EventStorage> first = takeEvents(&service()->eventListeners.readerDeadline);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(queuePeriod.sec, 10);
    EXPECT_EQ(modifyEvents(), 1u);

    property.deadline = {5, 0};
    ASSERT_TRUE(set(&reader->handleStorage.head, &property));
    EXPECT_EQ(queuePeriod.sec, 5);
    std::vector<EventStorage> second = takeEvents(&service()->eventListeners.readerDeadline);
    ASSERT_EQ(second.size(), 1u);
    QAVEventGeneratorListener *listener = &service()->eventListeners.readerDeadline;
    QAVClockTime newTime = {};
    QAVClockTime newSnooze = {};
    const QAVClockTime now = {100, 0};
    // The timer of the old period has ended; the new one runs and comes back a period later.
    EXPECT_EQ(listener->onEvent(listener, &newTime, &newSnooze, &now, &now, &QAVClockTime_ZERO,
                                first[0].data(), worker()),
              0);
    EXPECT_EQ(listener->onEvent(listener, &newTime, &newSnooze, &now, &now, &QAVClockTime_ZERO,
                                second[0].data(), worker()),
              1);
    EXPECT_EQ(newTime.sec, 105);

    // The same deadline again leaves the running timer alone.
    ASSERT_TRUE(set(&reader->handleStorage.head, &property));
    EXPECT_TRUE(takeEvents(&service()->eventListeners.readerDeadline).empty());
}

// A reliable reader enabled by the service hands its new nack period to its strict reliable
// engine reader.
TEST_F(PsEndpointChangeTest, AReliableReaderHandsItsNackPeriodToItsEngineReader) {
    PRESPsReaderProperty property = PRES_PS_READER_PROPERTY_DEFAULT;
    property.reliability.kind = PRES_RELIABILITY_RELIABLE;
    property.protocol.nackPeriod = {2, 0};
    PRESLocalEndpoint *endpoint = create(subscriber, PRES_ENTITY_KIND_READER_WITH_KEY, &property);
    ASSERT_NE(endpoint, nullptr);
    ASSERT_TRUE(table()->enableLocalEndpoint(table(), nullptr, endpoint, worker()));
    property.protocol.nackPeriod = {3, 0};
    ASSERT_TRUE(set(endpoint, &property));
    EXPECT_EQ(readerRecord(endpoint)->nackPeriod.sec, 3);

    auto *srr = reinterpret_cast<COMMENDSrReaderService *>(service()->srReaderService);
    auto *cursor = static_cast<REDACursor *>(
        REDAWorker_assertObject(worker(), srr->readerCursorPerWorker->objectPerWorker));
    const uint32_t key = endpoint->guid.objectId;
    auto engine = std::make_unique<COMMENDSrReaderRW>();
    ASSERT_TRUE(REDACursor_start(cursor, nullptr));
    const CursorFinishGuard finishOnReturn(cursor);
    ASSERT_TRUE(REDACursor_gotoKeyEqual(cursor, nullptr, &key));
    EXPECT_TRUE(REDACursor_copyReadWriteArea(cursor, nullptr, engine.get(), (int32_t)sizeof(*engine), 0, 0));
    REDACursor_finish(cursor);
    EXPECT_EQ(engine->periodicAckPeriod.sec, 3);
    EXPECT_EQ(engine->furtherValue2, 0x7fffffff);
}

// The time-based filter and the lifecycle go to the queue of a keyless reader and to the
// collator of a keyed one; the state the lifecycle purge leaves reaches the reader and the
// triggers of its conditions. A disabled reader only keeps the values. (What a keyed reader's
// purge does to its samples and conditions: cst_collator_reader_test.cpp.)
TEST_F(PsEndpointChangeTest, AReaderHandsItsFilterAndLifecycleToItsQueueOnceEnabled) {
    struct Case {
        MIGEntityId kind;
        bool enabled;
        bool keyed;
    };
    const Case cases[] = {{PRES_ENTITY_KIND_READER_NO_KEY, true, false},
                          {PRES_ENTITY_KIND_READER_WITH_KEY, true, true},
                          {PRES_ENTITY_KIND_READER_WITH_KEY, false, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        PRESPsServiceReaderRW *reader = enabledReader(c.kind, c.enabled);
        ASSERT_NE(reader, nullptr);
        PRESPsReaderProperty property = PRES_PS_READER_PROPERTY_DEFAULT;
        property.timeBasedFilterMinimumSeparation = {0, 500};
        property.autopurgeNoWriterSamplesDelay = {6, 0};
        property.autopurgeDisposedSamplesDelay = {8, 0};
        ASSERT_TRUE(set(&reader->handleStorage.head, &property));
        EXPECT_EQ(reader->autopurgeDisposedSamplesDelay.sec, 8);
        if (!c.enabled) {
            EXPECT_EQ(reader->collator, nullptr);
            EXPECT_EQ(reader->queue, nullptr);
            EXPECT_EQ(modifyEvents(), 0u);
            continue;
        }
        if (c.keyed) {
            const PRESCstReaderCollator *collator = reader->collator;
            ASSERT_NE(collator, nullptr);
            EXPECT_EQ(collator->property.qos.minimumSeparation.frac, 500u);
            EXPECT_EQ(collator->property.qos.autopurgeNoWriterSamplesDelay.sec, 6);
            EXPECT_EQ(collator->property.qos.autopurgeDisposedSamplesDelay.sec, 8);
            EXPECT_EQ(collator->expirationChecksEnabled, 1);
            EXPECT_EQ(reader->readTrigger.stateMask, 0) << "an empty queue has no state";
            EXPECT_EQ(modifyEvents(), 1u);
            continue;
        }
        const PRESPsReaderQueue *queue = reader->queue;
        ASSERT_NE(queue, nullptr);
        EXPECT_EQ(queue->property.qos.minimumSeparation.frac, 500u);
        EXPECT_EQ(queue->property.qos.autopurgeNoWriterSamplesDelay.sec, 6);
        EXPECT_EQ(queue->property.qos.autopurgeDisposedSamplesDelay.sec, 8);
        EXPECT_EQ(queue->expirationInUse, 1);
        EXPECT_EQ(reader->readTrigger.stateMask, 0) << "an empty queue has no state";
        EXPECT_EQ(modifyEvents(), 1u);
    }
}

// A keyless reader whose samples are pairs, fed through a remote writer queue of its real queue.
class PsEndpointChangeKeylessTest : public PsEndpointChangeTest {
protected:
    void configure() override { PsReader_usePairPlugin(&plugin); }
};

// A no-writer delay shortened on a running reader purges what it makes due at once, and the
// reader's read trigger takes the state the queue is left in.
TEST_F(PsEndpointChangeKeylessTest, AShortenedNoWriterDelayPurgesAtOnceAndTheTriggerFollows) {
    PRESPsServiceReaderRW *reader = enabledReader();
    ASSERT_NE(reader, nullptr);
    PRESPsReaderQueue *queue = reader->queue;
    ASSERT_NE(queue, nullptr);
    const MIGGuid writerGuid = {{1, 2, 3}, 0x103};
    const MIGGuid noVirtualGuid = {};
    const QAVClockTime infinite = QAVClockTime_INFINITE;
    const PRESDurabilityQosPolicy durability = {};
    int32_t failReason = 0;
    REDASequenceNumber firstSn = {};
    PRESPsReaderQueueRemoteWriterQueue *writer = PRESPsReaderQueue_getRemoteWriterQueue(
        queue, &failReason, &firstSn, &writerGuid, &noVirtualGuid, &infinite, &durability, 0, 0);
    ASSERT_NE(writer, nullptr);
    const QAVClockTime at = {900, 0};
    ASSERT_EQ(PsRemoteSample_deliver(queue, writer, 1, 1, 10, at).taken, 1);
    // The writer goes: the sample stays under the instance's NO_WRITERS state, with the unread
    // placeholder that reports it. The application reads the sample (only it).
    uint16_t mask = 0;
    PRESPsReaderQueue_returnRemoteWriterQueue(queue, writer, &mask, nullptr, &at, &at);
    ASSERT_EQ(queue->committedSampleCount, 1);
    {
        void **samples = nullptr;
        PRESSampleInfo **infos = nullptr;
        int32_t count = 0;
        PRESPsReaderLoanToken token = 0;
        ASSERT_TRUE(PRESPsReader_read(reader->handle, nullptr, &samples, &count, &infos, &token, 1,
                                      PRES_ANY_STATE, PRES_ANY_STATE, PRES_ANY_STATE, worker()));
        ASSERT_EQ(count, 1);
        PRESPsReader_finish(reader->handle, samples, count, infos, token, worker());
    }
    const uint16_t before = PRESPsReaderQueue_getStateMask(queue);
    reader->readTrigger.stateMask = before;

    PRESPsReaderProperty property = PRES_PS_READER_PROPERTY_DEFAULT;
    property.autopurgeNoWriterSamplesDelay = {10, 0};  // the read sample's due at 910, long past
    ASSERT_TRUE(set(&reader->handleStorage.head, &property));
    EXPECT_EQ(queue->committedSampleCount, 0);
    EXPECT_EQ(queue->placeholderPending, 1) << "the placeholder's delay runs from now";
    EXPECT_NE(PRESPsReaderQueue_getStateMask(queue), before);
    EXPECT_EQ(reader->readTrigger.stateMask, PRESPsReaderQueue_getStateMask(queue));
}

}  // namespace
}  // namespace prestest
