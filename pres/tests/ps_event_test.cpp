// The deadline timers of readers and the periodic clean-up on a real service: one live event
// per endpoint through the epoch, an infinite period ending the timer, missed deadlines counted
// per instance, and the clean-up walking only enabled readers on the event thread. Keyed
// readers have their real collators, keyless ones their real queues.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/event/event_generator.h"
#include "pres/service/ps_event.h"
#include "pres/reader/ps_reader_queue.h"
#include "pres/reader/ps_reader_queue_records.h"
#include "pres/service/ps_local_endpoint.h"
#include "pres/tests/ps_endpoint_fixture.h"
#include "pres/tests/ps_reader_fixture.h"
#include "pres/tests/ps_remote_sample.h"

namespace {

using Storage = std::vector<unsigned char>;

class PsEventTest : public prestest::PsEndpointTest {
protected:
    void configure() override { prestest::PsReader_usePairPlugin(&plugin); }
    void SetUp() override {
        PsEndpointTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
    }

    // An enabled keyed reader with its collator, of the deadline period.
    PRESPsServiceReaderRW *keyedReader(
        QAVClockTime period, const PRESPsReaderProperty &property = PRES_PS_READER_PROPERTY_DEFAULT) {
        return enabledReader(PRES_ENTITY_KIND_READER_WITH_KEY, period, property);
    }
    // An enabled keyless reader with its queue, of the deadline period.
    PRESPsServiceReaderRW *keylessReader(QAVClockTime period) {
        return enabledReader(PRES_ENTITY_KIND_READER_NO_KEY, period, PRES_PS_READER_PROPERTY_DEFAULT);
    }
    PRESPsServiceReaderRW *enabledReader(MIGEntityId kind, QAVClockTime period,
                                         const PRESPsReaderProperty &property) {
        EXPECT_TRUE(PRESTopic_enable(topic, nullptr, worker()));
        PRESGroup *group = enabledGroup(false);
        PRESLocalEndpoint *endpoint = group != nullptr ? create(group, kind, &property) : nullptr;
        if (endpoint == nullptr || !table()->enableLocalEndpoint(table(), nullptr, endpoint, worker())) {
            ADD_FAILURE() << "the reader of kind " << kind << " is not enabled";
            return nullptr;
        }
        PRESPsServiceReaderRW *record = readerRecord(endpoint);
        record->deadline = period;
        return record;
    }
    bool add(PRESPsServiceReaderRW *record, int32_t id, QAVClockTime at,
             int32_t changeKind = PRES_CST_READER_COLLATOR_CHANGE_WRITE) {
        return prestest::PsReader_addSample(service(), &record->handleStorage.head, id, 0, changeKind,
                                            nullptr, at, worker());
    }

    int run(QAVEventGeneratorListener *listener, const Storage &storage, QAVClockTime now = {100, 0}) {
        newTime = {};
        newSnooze = {};
        const QAVClockTime zero = QAVClockTime_ZERO;
        return listener->onEvent(listener, &newTime, &newSnooze, &now, &now, &zero, storage.data(), worker());
    }
    static uint32_t epochOf(const Storage &storage) {
        PRESPsServiceEndpointEventStorage event{};
        memcpy(&event, storage.data(), sizeof(event));
        return event.epoch;
    }

    QAVClockTime newTime = {};
    QAVClockTime newSnooze = {};
};

constexpr QAVClockTime ONE_SECOND = {1, 0};

TEST_F(PsEventTest, KeyedReaderCountsEveryMissedInstanceAndKeepsTheLastHandle) {
    PRESPsServiceReaderRW *record = keyedReader(ONE_SECOND);
    ASSERT_NE(record, nullptr);
    for (int32_t id = 1; id <= 3; ++id) {  // last written at 41, 42, 43
        ASSERT_TRUE(add(record, id, {40 + id, 0}));
    }
    const uint32_t epoch = record->status.deadlineEpoch;

    f.base.testClock.set(100);
    ASSERT_EQ(
        PRESPsService_updateDeadline(service(), record, PRES_PS_SERVICE_ENDPOINT_CLASS_READER, worker()), 1);
    EXPECT_EQ(record->collator->deadlineEnabled, 1);
    EXPECT_EQ(record->status.requestedDeadlineMissed.totalCount, 3);
    EXPECT_EQ(record->status.requestedDeadlineMissed.totalCountChange, 3);  // no listener took it
    // The instances in index order: the last is id 3's (its key hash holds the id in octet 3).
    EXPECT_EQ(record->status.requestedDeadlineMissed.lastInstanceHandle.keyHash.value[3], 3);
    EXPECT_EQ(record->status.requestedDeadlineMissed.lastInstanceHandle.isValid, 1);

    std::vector<Storage> events = takeEvents(&service()->eventListeners.readerDeadline);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(epochOf(events[0]), epoch + 1);

    // Id 2 is written again half a second later: at 101 the other two miss again, and the event
    // comes back at the earliest instance deadline, id 2's.
    ASSERT_TRUE(add(record, 2, {100, 0x80000000u}));
    EXPECT_EQ(run(&service()->eventListeners.readerDeadline, events[0], {101, 0}), 1);
    EXPECT_EQ(record->status.requestedDeadlineMissed.totalCount, 5);
    EXPECT_EQ(record->status.requestedDeadlineMissed.lastInstanceHandle.keyHash.value[3], 3);
    EXPECT_EQ(newTime.sec, 101);
    EXPECT_EQ(newTime.frac, 0x80000000u);
}

// The keyless queue's single instance misses its deadline when nothing came a period after the
// reader was enabled.
TEST_F(PsEventTest, KeylessReaderMissCountsOneWithNilHandle) {
    PRESPsServiceReaderRW *record = keylessReader(ONE_SECOND);  // enabled at 1000
    ASSERT_NE(record, nullptr);
    f.base.testClock.set(1000, 0x80000000u);
    ASSERT_EQ(
        PRESPsService_updateDeadline(service(), record, PRES_PS_SERVICE_ENDPOINT_CLASS_READER, worker()), 1);
    EXPECT_EQ(record->status.requestedDeadlineMissed.totalCount, 0) << "within the period";
    f.base.testClock.set(1002);
    ASSERT_EQ(
        PRESPsService_updateDeadline(service(), record, PRES_PS_SERVICE_ENDPOINT_CLASS_READER, worker()), 1);
    EXPECT_EQ(record->status.requestedDeadlineMissed.totalCount, 1);
    const PRESInstanceHandle &handle = record->status.requestedDeadlineMissed.lastInstanceHandle;
    EXPECT_EQ(handle.isValid, 0);
    EXPECT_EQ(handle.keyHash.length, 16u);
    for (unsigned char octet : handle.keyHash.value) {
        EXPECT_EQ(octet, 0);
    }
    // One live event: the later update ended the earlier's epoch.
    EXPECT_EQ(takeEvents(&service()->eventListeners.readerDeadline).size(), 2u);
}

TEST_F(PsEventTest, TwoUpdatesLeaveOneLiveEventAndAnInfinitePeriodEndsIt) {
    PRESPsServiceReaderRW *record = keyedReader(ONE_SECOND);
    ASSERT_NE(record, nullptr);
    ASSERT_EQ(
        PRESPsService_updateDeadline(service(), record, PRES_PS_SERVICE_ENDPOINT_CLASS_READER, worker()), 1);
    ASSERT_EQ(
        PRESPsService_updateDeadline(service(), record, PRES_PS_SERVICE_ENDPOINT_CLASS_READER, worker()), 1);
    std::vector<Storage> events = takeEvents(&service()->eventListeners.readerDeadline);
    ASSERT_EQ(events.size(), 2u);
    QAVEventGeneratorListener *listener = &service()->eventListeners.readerDeadline;
    EXPECT_EQ(run(listener, events[0]), 0);  // the older epoch ends
    EXPECT_EQ(run(listener, events[1]), 1);  // the newer one lives on, a period later
    EXPECT_EQ(newTime.sec, 101);
    EXPECT_EQ(record->status.requestedDeadlineMissed.totalCount, 0);

    // An infinite period posts nothing and ends the live event at its next firing.
    record->deadline = QAVClockTime_INFINITE;
    ASSERT_EQ(
        PRESPsService_updateDeadline(service(), record, PRES_PS_SERVICE_ENDPOINT_CLASS_READER, worker()), 1);
    EXPECT_TRUE(takeEvents(listener).empty());
    EXPECT_EQ(run(listener, events[1]), 0);

    // Other classes do nothing.
    EXPECT_EQ(PRESPsService_updateDeadline(service(), record, 7, worker()), 1);
}

TEST_F(PsEventTest, DeadlineEventOfAGoneOrDisabledReaderEnds) {
    PRESPsServiceReaderRW *record = keylessReader(ONE_SECOND);  // enabled at 1000
    ASSERT_NE(record, nullptr);
    f.base.testClock.set(1002);
    ASSERT_EQ(
        PRESPsService_updateDeadline(service(), record, PRES_PS_SERVICE_ENDPOINT_CLASS_READER, worker()), 1);
    std::vector<Storage> events = takeEvents(&service()->eventListeners.readerDeadline);
    ASSERT_EQ(events.size(), 1u);
    record->handle->head.state = PRES_ENTITY_STATE_CREATED;
    EXPECT_EQ(run(&service()->eventListeners.readerDeadline, events[0]), 0);
    EXPECT_EQ(record->status.requestedDeadlineMissed.totalCount, 1);  // only the update counted
    record->handle->head.state = PRES_ENTITY_STATE_ENABLED;
}

TEST_F(PsEventTest, CleanupRunsOnTheEventThreadOverEnabledReadersOnly) {
    // A keyed reader whose disposed instances go 5 s after their disposal, with a read condition
    // and a query condition (of the filter every sample passes) on them.
    PRESPsReaderProperty property = PRES_PS_READER_PROPERTY_DEFAULT;
    property.autopurgeDisposedSamplesDelay = {5, 0};
    property.readerResourceLimits.maxQueryConditionFilters = 1;
    PRESPsServiceReaderRW *enabled = keyedReader(QAVClockTime_INFINITE, property);
    // A keyless reader, not enabled for the clean-up, holding a sample whose 1 s lifespan ends
    // at 101: a clean-up that reached it would remove it.
    PRESPsServiceReaderRW *idle = keylessReader(QAVClockTime_INFINITE);
    ASSERT_NE(enabled, nullptr);
    ASSERT_NE(idle, nullptr);
    const MIGGuid writerGuid = {{1, 2, 3}, 0x102};
    const MIGGuid noVirtualGuid = {};
    const QAVClockTime lifespan = ONE_SECOND;
    const PRESDurabilityQosPolicy durability = {};
    int32_t failReason = 0;
    REDASequenceNumber firstSn = {};
    PRESPsReaderQueueRemoteWriterQueue *idleWriter = PRESPsReaderQueue_getRemoteWriterQueue(
        idle->queue, &failReason, &firstSn, &writerGuid, &noVirtualGuid, &lifespan, &durability, 0, 0);
    ASSERT_NE(idleWriter, nullptr);
    ASSERT_EQ(prestest::PsRemoteSample_deliver(idle->queue, idleWriter, 1, 1, 1, {100, 0}).taken, 1);
    ASSERT_EQ(idle->queue->committedSampleCount, 1);
    idle->handle->head.state = PRES_ENTITY_STATE_CREATED;
    ASSERT_TRUE(add(enabled, 1, {100, 0}));
    ASSERT_TRUE(add(enabled, 1, {100, 0}, PRES_CST_READER_COLLATOR_CHANGE_DISPOSE));
    PRESCondition *disposed = PRESPsReader_createReadCondition(
        enabled->handle, PRES_ANY_STATE, PRES_ANY_STATE, PRES_NOT_ALIVE_DISPOSED_INSTANCE_STATE, worker());
    char **noParameters = nullptr;
    PRESCondition *query = PRESPsReader_createQueryCondition(
        enabled->handle, PRES_ANY_STATE, PRES_ANY_STATE, PRES_ANY_STATE, "all", noParameters, 0,
        PRES_PS_READER_SPECIAL_TEST_FILTER_NAME, worker());
    ASSERT_NE(disposed, nullptr);
    ASSERT_NE(query, nullptr);
    EXPECT_EQ(disposed->triggerValue, 1);
    EXPECT_EQ(query->triggerValue, 1);

    // The participant asks twice; one clean-up is pending and nothing ran yet.
    table()->cleanup(table(), worker());
    table()->cleanup(table(), worker());
    std::vector<Storage> events = takeEvents(&service()->eventListeners.cleanup);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_NE(enabled->readTrigger.stateMask, 0);

    // Before the delay nothing goes; after it the instance's samples do, and both conditions
    // follow the states the prune leaves.
    EXPECT_EQ(run(&service()->eventListeners.cleanup, events[0], {104, 0}), 0);
    EXPECT_EQ(disposed->triggerValue, 1);
    table()->cleanup(table(), worker());
    events = takeEvents(&service()->eventListeners.cleanup);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(run(&service()->eventListeners.cleanup, events[0], {105, 0}), 0);
    EXPECT_EQ(enabled->readTrigger.stateMask, 0);
    EXPECT_EQ(enabled->queryTriggers[0].stateMask, 0);
    EXPECT_EQ(disposed->triggerValue, 0);
    EXPECT_EQ(query->triggerValue, 0);
    EXPECT_EQ(idle->queue->committedSampleCount, 1) << "the reader that is not enabled kept its sample";
    EXPECT_EQ(PRESPsReader_deleteReadCondition(enabled->handle, disposed, worker()), PRES_RETCODE_OK);
    EXPECT_EQ(PRESPsReader_deleteReadCondition(enabled->handle, query, worker()), PRES_RETCODE_OK);
    idle->handle->head.state = PRES_ENTITY_STATE_ENABLED;
    uint16_t mask = 0;
    const QAVClockTime at = {105, 0};
    PRESPsReaderQueue_returnRemoteWriterQueue(idle->queue, idleWriter, &mask, nullptr, &at, &at);
}

}  // namespace
