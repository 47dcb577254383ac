// The deadline timers of readers and the periodic clean-up on a real service: one live event
// per endpoint through the epoch, an infinite period ending the timer, missed deadlines counted
// per instance, and the clean-up walking only enabled readers on the event thread.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/event/event_generator.h"
#include "pres/service/ps_event.h"
#include "pres/service/ps_local_endpoint.h"
#include "pres/tests/ps_endpoint_fixture.h"
#include "pres/tests/ps_event_fakes.h"

namespace {

using prestest::PsEventFakeQueue;
using Storage = std::vector<unsigned char>;

class PsEventTest : public prestest::PsEndpointTest {
protected:
    void SetUp() override {
        PsEndpointTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        prestest::g_psEventFakeTriggers = {};
    }
    // The fake queues live on the tests' stacks: the readers that still hold one let go of it,
    // and of the conditions the tests count, before tear-down destroys them.
    void TearDown() override {
        for (PRESPsServiceReaderRW *record : fakeQueueReaders) {
            if (record->handle == &record->handleStorage) {
                record->queue = nullptr;
                record->collator = nullptr;
                record->readConditionCount = 0;
            }
        }
        PsEndpointTest::TearDown();
    }

    // An enabled reader of the kind whose queue is the fake.
    PRESPsServiceReaderRW *reader(MIGEntityId kind, PsEventFakeQueue *queue, QAVClockTime period) {
        const PRESPsReaderProperty property = PRES_PS_READER_PROPERTY_DEFAULT;
        PRESLocalEndpoint *endpoint = create(readerGroup(), kind, &property);
        EXPECT_NE(endpoint, nullptr);
        if (endpoint == nullptr) {
            return nullptr;
        }
        endpoint->state = PRES_ENTITY_STATE_ENABLED;  // enabling is not built here
        PRESPsServiceReaderRW *record = readerRecord(endpoint);
        record->queue = reinterpret_cast<PRESPsReaderQueue *>(queue);
        record->collator = reinterpret_cast<PRESCstReaderCollator *>(queue);
        record->deadline = period;
        fakeQueueReaders.push_back(record);
        return record;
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
    std::vector<PRESPsServiceReaderRW *> fakeQueueReaders;
};

constexpr QAVClockTime ONE_SECOND = {1, 0};

TEST_F(PsEventTest, KeyedReaderCountsEveryMissedInstanceAndKeepsTheLastHandle) {
    PsEventFakeQueue queue;
    queue.instances.resize(3);
    for (size_t i = 0; i < queue.instances.size(); ++i) {
        queue.instances[i].missed = true;
        queue.instances[i].handle.keyHash.value[0] = static_cast<unsigned char>(i + 1);
        queue.instances[i].handle.keyHash.length = 16;
        queue.instances[i].handle.isValid = 1;
        queue.instances[i].next = {static_cast<int32_t>(50 + i), 0};
    }
    PRESPsServiceReaderRW *record = reader(PRES_ENTITY_KIND_READER_WITH_KEY, &queue, ONE_SECOND);
    ASSERT_NE(record, nullptr);
    const uint32_t epoch = record->status.deadlineEpoch;

    ASSERT_EQ(
        PRESPsService_updateDeadline(service(), record, PRES_PS_SERVICE_ENDPOINT_CLASS_READER, worker()), 1);
    EXPECT_EQ(queue.setDeadlineCalls, 1);
    EXPECT_EQ(record->status.requestedDeadlineMissed.totalCount, 3);
    EXPECT_EQ(record->status.requestedDeadlineMissed.totalCountChange, 3);  // no listener took it
    EXPECT_EQ(record->status.requestedDeadlineMissed.lastInstanceHandle.keyHash.value[0], 3);
    EXPECT_EQ(record->status.requestedDeadlineMissed.lastInstanceHandle.isValid, 1);

    std::vector<Storage> events = takeEvents(&service()->eventListeners.readerDeadline);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(epochOf(events[0]), epoch + 1);

    // The event counts again and comes back at the earliest instance deadline.
    EXPECT_EQ(run(&service()->eventListeners.readerDeadline, events[0]), 1);
    EXPECT_EQ(record->status.requestedDeadlineMissed.totalCount, 6);
    EXPECT_EQ(newTime.sec, 50);
    EXPECT_EQ(queue.setDeadlineCalls, 1);  // the event does not set the period again
}

TEST_F(PsEventTest, KeylessReaderMissCountsOneWithNilHandle) {
    PsEventFakeQueue queue;
    queue.missed = true;
    PRESPsServiceReaderRW *record = reader(PRES_ENTITY_KIND_READER_NO_KEY, &queue, ONE_SECOND);
    ASSERT_NE(record, nullptr);
    ASSERT_EQ(
        PRESPsService_updateDeadline(service(), record, PRES_PS_SERVICE_ENDPOINT_CLASS_READER, worker()), 1);
    EXPECT_EQ(record->status.requestedDeadlineMissed.totalCount, 1);
    const PRESInstanceHandle &handle = record->status.requestedDeadlineMissed.lastInstanceHandle;
    EXPECT_EQ(handle.isValid, 0);
    EXPECT_EQ(handle.keyHash.length, 16u);
    for (unsigned char octet : handle.keyHash.value) {
        EXPECT_EQ(octet, 0);
    }
    // No instance deadline known: the next event is a period from now.
    EXPECT_EQ(takeEvents(&service()->eventListeners.readerDeadline).size(), 1u);
}

TEST_F(PsEventTest, TwoUpdatesLeaveOneLiveEventAndAnInfinitePeriodEndsIt) {
    PsEventFakeQueue queue;
    PRESPsServiceReaderRW *record = reader(PRES_ENTITY_KIND_READER_WITH_KEY, &queue, ONE_SECOND);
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
    PsEventFakeQueue queue;
    queue.missed = true;
    PRESPsServiceReaderRW *record = reader(PRES_ENTITY_KIND_READER_NO_KEY, &queue, ONE_SECOND);
    ASSERT_NE(record, nullptr);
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
    PsEventFakeQueue enabledQueue;
    enabledQueue.stateMask = 0x12;
    enabledQueue.changedSlots = 0x5;  // slots 0 and 2
    enabledQueue.slotState = 0x7;
    PsEventFakeQueue idleQueue;
    PRESPsServiceReaderRW *enabled =
        reader(PRES_ENTITY_KIND_READER_WITH_KEY, &enabledQueue, QAVClockTime_INFINITE);
    PRESPsServiceReaderRW *idle = reader(PRES_ENTITY_KIND_READER_NO_KEY, &idleQueue, QAVClockTime_INFINITE);
    ASSERT_NE(enabled, nullptr);
    ASSERT_NE(idle, nullptr);
    idle->handle->head.state = PRES_ENTITY_STATE_CREATED;
    enabled->readConditionCount = 1;

    // The participant asks twice; one clean-up is pending and nothing ran yet.
    table()->cleanup(table(), worker());
    table()->cleanup(table(), worker());
    EXPECT_EQ(enabledQueue.pruneCalls, 0);
    std::vector<Storage> events = takeEvents(&service()->eventListeners.cleanup);
    ASSERT_EQ(events.size(), 1u);

    EXPECT_EQ(run(&service()->eventListeners.cleanup, events[0]), 0);
    EXPECT_EQ(enabledQueue.pruneCalls, 1);
    EXPECT_EQ(idleQueue.pruneCalls, 0);
    EXPECT_EQ(enabled->readTrigger.stateMask, 0x12);
    EXPECT_EQ(prestest::g_psEventFakeTriggers.readConditionUpdates, 1);
    EXPECT_EQ(prestest::g_psEventFakeTriggers.querySlots, (std::vector<int32_t>{0, 2}));
    EXPECT_EQ(enabled->queryTriggers[2].stateMask, 0x7);
    idle->handle->head.state = PRES_ENTITY_STATE_ENABLED;
}

}  // namespace
