// Liveliness leases and checks on a real service, participant and clock: the minimum leases per
// class and kind as endpoints are enabled and go, the participant's assertion rate, the manual
// writers' lost liveliness reported once, and the reader check over matches built by hand in
// "pres reader matching remote writer": remote writers lapsing and coming back for every reader
// that shares them, per (reader, writer) pair, with their queues, counts and waiting threads.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <vector>

#include "platform/event/event_generator.h"
#include "platform/osapi/semaphore.h"
#include "platform/reda/cursor.h"
#include "platform/tests/log_capture.h"
#include "pres/participant/participant.h"
#include "pres/participant/ps_endpoint.h"
#include "pres/reader/cst_reader_collator_records.h"
#include "pres/reader/ps_reader_condition.h"
#include "pres/reader/ps_reader_queue_records.h"
#include "pres/service/ps_enable.h"
#include "pres/service/ps_link.h"
#include "pres/service/ps_liveliness.h"
#include "pres/service/ps_neighbours.h"
#include "pres/service/ps_pending_triggers.h"
#include "pres/service/ps_remote_endpoint.h"
#include "pres/service/ps_service_internal.h"
#include "pres/tests/ps_endpoint_fixture.h"
#include "pres/tests/ps_live_fakes.h"
#include "pres/tests/ps_reader_fixture.h"
#include "pres/tests/ps_reader_listener_fakes.h"
#include "pres/tests/ps_remote_sample.h"

namespace prestest {
namespace {

// The remote participant of the remote writers, and one of its writers.
constexpr MIGGuidPrefix REMOTE_PREFIX = {0x0B000001, 2, 3};
constexpr MIGGuid REMOTE_WRITER = {REMOTE_PREFIX, 0x00000102};

constexpr QAVClockTime INFINITE = QAVClockTime_INFINITE;
constexpr int32_t AUTOMATIC = PRES_LIVELINESS_AUTOMATIC;
constexpr int32_t BY_PARTICIPANT = PRES_LIVELINESS_MANUAL_BY_PARTICIPANT;
constexpr int32_t BY_TOPIC = PRES_LIVELINESS_MANUAL_BY_TOPIC;
constexpr int32_t READERS = PRES_PS_SERVICE_ENDPOINT_CLASS_READER;
constexpr int32_t WRITERS = PRES_PS_SERVICE_ENDPOINT_CLASS_WRITER;

QAVClockTime seconds(int32_t s, uint32_t frac = 0) {
    return {s, frac};
}
constexpr uint32_t HALF = 0x80000000u;  // half a second as a fraction

// What the writers' listener was handed.
std::vector<PRESCountStatus> g_lost;
void PsLivelinessTest_onLivelinessLost(PRESPsWriterListener *, PRESPsWriter *, const PRESCountStatus *status,
                                       REDAWorker *) {
    g_lost.push_back(*status);
}
int g_dataAvailable = 0;
void PsLivelinessTest_onDataAvailable(PRESPsReaderListener *, PRESPsReader *, REDAWorker *) {
    ++g_dataAvailable;
}

class PsLivelinessTest : public PsEndpointTest {
protected:
    // Keyed readers' collators take real samples of Pair.
    void configure() override { PsReader_usePairPlugin(&plugin); }
    void SetUp() override {
        PsEndpointTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        psLiveFakes().reset();
        psReaderListenerFakes().reset();
        g_lost.clear();
        g_dataAvailable = 0;
        ASSERT_TRUE(PRESTopic_enable(topic, nullptr, worker()));
        generator = reinterpret_cast<QAVEventPassiveGenerator *>(service()->facade->eventGenerator);
        setTime(seconds(1000));
        assertRemoteParticipant(REMOTE_PREFIX);  // asserted at 1000
    }

    void setTime(QAVClockTime t) { f.base.testClock.set(t.sec, t.frac); }
    QAVClockTime now() const { return f.base.testClock.now(); }

    // An enabled reader with the lease, in a group of its own unless one is given.
    PRESLocalEndpoint *reader(QAVClockTime lease, MIGEntityId kind = PRES_ENTITY_KIND_READER_WITH_KEY,
                              PRESGroup *group = nullptr, const void *listener = nullptr, uint32_t mask = 0,
                              const std::function<void(PRESPsReaderProperty *)> &adjust = {}) {
        if (group == nullptr) {
            group = readerGroup("", 0);
            EXPECT_TRUE(table()->enableGroup(table(), nullptr, group, worker()));
        }
        PRESPsReaderProperty property = PRES_PS_READER_PROPERTY_DEFAULT;
        property.liveliness = {AUTOMATIC, lease};
        if (adjust) {
            adjust(&property);
        }
        if (listener == nullptr) {
            // The liveliness changes each reader hears are what the checks are judged by.
            listener = psLiveRecordingListener();
            mask = PRES_STATUS_LIVELINESS_CHANGED;
        }
        PRESLocalEndpoint *endpoint = create(group, kind, &property, nullptr, nullptr, listener, mask);
        EXPECT_NE(endpoint, nullptr);
        if (endpoint != nullptr) {
            EXPECT_TRUE(table()->enableLocalEndpoint(table(), nullptr, endpoint, worker()));
        }
        return endpoint;
    }
    PRESLocalEndpoint *writer(int32_t kind, QAVClockTime lease, PRESGroup *group = nullptr,
                              const void *listener = nullptr, uint32_t mask = 0) {
        if (group == nullptr) {
            group = writerGroup("", 0);
            EXPECT_TRUE(table()->enableGroup(table(), nullptr, group, worker()));
        }
        PRESPsWriterProperty property = PRES_PS_WRITER_PROPERTY_DEFAULT;
        property.liveliness = {kind, lease};
        PRESLocalEndpoint *endpoint =
            create(group, PRES_ENTITY_KIND_WRITER_WITH_KEY, &property, nullptr, nullptr, listener, mask);
        EXPECT_NE(endpoint, nullptr);
        if (endpoint != nullptr) {
            EXPECT_TRUE(table()->enableLocalEndpoint(table(), nullptr, endpoint, worker()));
        }
        return endpoint;
    }
    // Destroys the endpoints of the group; their records go.
    void destroyEndpoints(PRESLocalEndpoint *endpoint) {
        PRESGroup *group = PRESPsService_getEndpointKind(endpoint->guid.objectId) == PRES_ENDPOINT_KIND_READER
                               ? &readerRecord(endpoint)->handleStorage.group->head
                               : &writerRecord(endpoint)->handleStorage.group->head;
        ASSERT_TRUE(table()->destroyAllLocalEndpointsInGroup(table(), nullptr, group, worker()));
    }

    // ---- events ----

    // A queued event as the tests read it.
    struct Event {
        QAVClockTime time;
        QAVClockTime snooze;
        unsigned char storage[QAVEventGenerator_STORAGE_SIZE];
    };
    // The queued events of that listener, the first posted first, taken off the queue.
    std::vector<Event> takeEvents(QAVEventGeneratorListener *listener) {
        std::vector<Event> events;
        const unsigned char anyStorage[1] = {};
        QAVEventGeneratorEvent *event = nullptr;
        while ((event = QAVEventGenerator_findEvent(&generator->pendingList, listener, anyStorage, 0)) !=
               nullptr) {
            Event copy = {event->time, event->snooze, {}};
            memcpy(copy.storage, event->storage, sizeof(copy.storage));
            events.insert(events.begin(), copy);
            QAVEventGenerator_returnEvent(generator->eventPool, event);
        }
        return events;
    }
    int run(QAVEventGeneratorListener *listener, const void *storage, QAVClockTime at) {
        newTime = {};
        newSnooze = {};
        const QAVClockTime zero = QAVClockTime_ZERO;
        return listener->onEvent(listener, &newTime, &newSnooze, &at, &at, &zero, storage, worker());
    }
    template <typename Record>
    static Record storageOf(const Event &event) {
        Record record;
        memcpy(&record, event.storage, sizeof(record));
        return record;
    }
    // Fires every pending find event, the first posted first.
    int runFinds() {
        int count = 0;
        for (const Event &event : takeEvents(&service()->eventListeners.findMinLeaseDuration)) {
            EXPECT_EQ(run(&service()->eventListeners.findMinLeaseDuration, event.storage, now()), 0);
            ++count;
        }
        return count;
    }
    // The reader check as the current epoch's event runs it at the given time.
    int checkReaders(QAVClockTime at) {
        setTime(at);
        unsigned char storage[QAVEventGenerator_STORAGE_SIZE] = {};
        const PRESPsServiceReaderLivelinessEventStorage event = {service()->readerLivelinessEpoch};
        memcpy(storage, &event, sizeof(event));
        return run(&service()->eventListeners.readerLiveliness, storage, at);
    }
    int checkWriters(int32_t kind, uint32_t epoch, QAVClockTime at) {
        setTime(at);
        unsigned char storage[QAVEventGenerator_STORAGE_SIZE] = {};
        const PRESPsServiceWriterLivelinessEventStorage event = {epoch, kind};
        memcpy(storage, &event, sizeof(event));
        return run(&service()->eventListeners.writerLiveliness, storage, at);
    }

    // ---- records built by hand ----

    template <typename Area, typename Change>
    void modify(const PRESPsServiceTable &table, const char *name, const REDAWeakReference &recordWR,
                Change change) {
        PRESPsServiceCursorStack cursors;
        REDACursor *cursor =
            cursors.push(PRESPsService_startCursor(&table, 1, name, false, "test", worker()));
        ASSERT_NE(cursor, nullptr);
        ASSERT_TRUE(REDACursor_gotoWeakReference(cursor, nullptr, &recordWR));
        auto *area = static_cast<Area *>(REDACursor_modifyReadWriteArea(cursor));
        ASSERT_NE(area, nullptr);
        change(*area);
        REDACursor_finishReadWriteArea(cursor);
    }
    template <typename Area>
    Area read(const PRESPsServiceTable &table, const char *name, const REDAWeakReference &recordWR) {
        Area area{};
        modify<Area>(table, name, recordWR, [&](Area &a) { area = a; });
        return area;
    }
    PRESPsServiceRemoteWriterRW remoteWriterArea(const REDAWeakReference &wr) {
        return read<PRESPsServiceRemoteWriterRW>(service()->remoteWriterTable,
                                                 PRES_PS_SERVICE_REMOTE_WRITER_TABLE, wr);
    }
    PRESPsServiceReaderMatchRW matchArea(const REDAWeakReference &wr) {
        return read<PRESPsServiceReaderMatchRW>(service()->readerMatchingRemoteWriterTable,
                                                PRES_PS_SERVICE_READER_MATCHING_REMOTE_WRITER_TABLE, wr);
    }
    void modifyRemoteWriter(const REDAWeakReference &wr,
                            void (*change)(PRESPsServiceRemoteWriterRW &, QAVClockTime), QAVClockTime value) {
        modify<PRESPsServiceRemoteWriterRW>(service()->remoteWriterTable, PRES_PS_SERVICE_REMOTE_WRITER_TABLE,
                                            wr, [&](PRESPsServiceRemoteWriterRW &rw) { change(rw, value); });
    }
    // What discovery's assertion leaves: the record with its liveliness, its channels and the
    // service clock's time as last assertion.
    REDAWeakReference remoteWriter(const MIGGuid &guid, int32_t kind, QAVClockTime lease,
                                   int32_t channels = 1) {
        PRESPsServiceCursorStack cursors;
        REDACursor *cursor = cursors.push(PRESPsService_startCursor(
            &service()->remoteWriterTable, 0, PRES_PS_SERVICE_REMOTE_WRITER_TABLE, true, "test", worker()));
        EXPECT_NE(cursor, nullptr);
        const PRESPsServiceRemoteEndpointKey key = {guid.prefix.hostId, guid.prefix.appId,
                                                    guid.prefix.instanceId, guid.objectId};
        PRESPsServiceRemoteWriterRO ro = {};
        ro.liveliness = {kind, lease};
        REDAWeakReference recordWR = REDA_WEAK_REFERENCE_INVALID;
        int existed = 0;
        auto *rw = static_cast<PRESPsServiceRemoteWriterRW *>(REDACursor_assertAndModifyReadWriteArea(
            cursor, nullptr, &existed, &recordWR, &key, &ro, service()->remoteEndpointExclusiveArea));
        EXPECT_NE(rw, nullptr);
        if (rw != nullptr) {
            rw->lastLivelinessAssertion = now();
            rw->channelCount = channels;
            rw->valid = 1;
            REDACursor_finishReadWriteArea(cursor);
        }
        return recordWR;
    }
    // What linking leaves for one channel of the pair: a linked alive match with the writer's
    // queue in the reader (made by its collator or keyless queue), counted in the remote
    // writer's alive matches.
    REDAWeakReference link(PRESLocalEndpoint *localReader, const REDAWeakReference &writerWR,
                           const MIGGuid &guid, int32_t channel = 0) {
        PRESPsServiceReaderRW *record = readerRecord(localReader);
        REDAExclusiveArea *readerArea = nullptr;
        {
            PRESPsServiceCursorStack cursors;
            REDACursor *cursor = cursors.push(PRESPsService_startCursor(
                &service()->readerTable, 1, PRES_PS_SERVICE_READER_TABLE, false, "test", worker()));
            EXPECT_TRUE(cursor != nullptr &&
                        REDACursor_gotoWeakReference(cursor, nullptr, &record->handleStorage.recordWR));
            readerArea = REDACursor_getRecordExclusiveArea(cursor);
        }
        PRESPsServiceCursorStack cursors;
        REDACursor *cursor = cursors.push(PRESPsService_startCursor(
            &service()->readerMatchingRemoteWriterTable, 0,
            PRES_PS_SERVICE_READER_MATCHING_REMOTE_WRITER_TABLE, true, "test", worker()));
        EXPECT_NE(cursor, nullptr);
        const PRESPsServiceRemoteEndpointKey writerKey = {guid.prefix.hostId, guid.prefix.appId,
                                                          guid.prefix.instanceId, guid.objectId};
        PRESPsServiceReaderMatchKey key = {writerKey, localReader->guid.objectId};
        key.channelWriterGuid.objectId += (uint32_t)channel << 8;
        const PRESPsServiceReaderMatchRO ro = {record->handleStorage.recordWR, writerWR, 0, 0};
        REDAWeakReference matchWR = REDA_WEAK_REFERENCE_INVALID;
        int existed = 0;
        auto *rw = static_cast<PRESPsServiceReaderMatchRW *>(REDACursor_assertAndModifyReadWriteArea(
            cursor, nullptr, &existed, &matchWR, &key, &ro, readerArea));
        EXPECT_NE(rw, nullptr);
        if (rw == nullptr) {
            return matchWR;
        }
        rw->state = PRES_MATCH_STATE_ACTIVE;
        rw->matched = 1;
        rw->assertedServices = PRES_MATCH_SERVICE_RELIABLE;
        MIGGuid channelGuid = guid;
        channelGuid.objectId += (uint32_t)channel << 8;
        const MIGGuid sameAsWriter = {};
        int32_t failReason = 0;
        REDASequenceNumber firstSn = {};
        if ((localReader->guid.objectId & 0x3f) == PRES_ENTITY_KIND_READER_NO_KEY) {
            const PRESDurabilityQosPolicy durability = {};
            rw->keylessWriterQueue = PRESPsReaderQueue_getRemoteWriterQueue(
                record->queue, &failReason, &firstSn, &channelGuid, &sameAsWriter, &INFINITE, &durability, 0,
                channel != 0 ? 1 : 0);
            EXPECT_NE(rw->keylessWriterQueue, nullptr) << "fail reason " << failReason;
        } else {
            rw->keyedWriterQueue = PRESCstReaderCollator_getRemoteWriterQueue(
                record->collator, &failReason, &firstSn, &channelGuid, &sameAsWriter, &INFINITE, nullptr, 0,
                channel != 0 ? 1 : 0);
            EXPECT_NE(rw->keyedWriterQueue, nullptr) << "fail reason " << failReason;
        }
        rw->remoteWriterGuid = writerKey;
        rw->firstChannel = channel == 0 ? 1 : 0;
        rw->awaitedSn = REDA_SEQUENCE_NUMBER_UNKNOWN;
        REDACursor_finishReadWriteArea(cursor);
        cursors.finishAll();
        modifyRemoteWriter(writerWR,
                           [](PRESPsServiceRemoteWriterRW &w, QAVClockTime) { ++w.aliveMatchCount; }, {});
        return matchWR;
    }
    static void setAssertion(PRESPsServiceRemoteWriterRW &w, QAVClockTime t) {
        w.lastLivelinessAssertion = t;
    }
    // What removing a match does to its record, its writer queue given back to the reader's queue.
    void removeMatch(PRESLocalEndpoint *localReader, const REDAWeakReference &matchWR) {
        PRESPsServiceCursorStack cursors;
        REDACursor *cursor = cursors.push(PRESPsService_startCursor(
            &service()->readerMatchingRemoteWriterTable, 0,
            PRES_PS_SERVICE_READER_MATCHING_REMOTE_WRITER_TABLE, true, "test", worker()));
        ASSERT_NE(cursor, nullptr);
        ASSERT_TRUE(REDACursor_gotoWeakReference(cursor, nullptr, &matchWR));
        auto *match = static_cast<PRESPsServiceReaderMatchRW *>(REDACursor_modifyReadWriteArea(cursor));
        ASSERT_NE(match, nullptr);
        match->state = PRES_MATCH_STATE_REMOVED;
        if (match->keylessWriterQueue != nullptr) {
            uint16_t stateMask = 0;
            const QAVClockTime at = now();
            PRESPsReaderQueue_returnRemoteWriterQueue(
                readerRecord(localReader)->queue, match->keylessWriterQueue, &stateMask, nullptr, &at, &at);
            match->keylessWriterQueue = nullptr;
        }
        if (match->keyedWriterQueue != nullptr) {
            uint16_t stateMask = 0;
            const QAVClockTime at = now();
            PRESCstReaderCollator_returnRemoteWriterQueue(readerRecord(localReader)->collator,
                                                          match->keyedWriterQueue, &stateMask, nullptr, &at,
                                                          &at, 1);
            match->keyedWriterQueue = nullptr;
        }
        REDACursor_finishReadWriteArea(cursor);
        ASSERT_TRUE(REDACursor_removeRecord(cursor, nullptr, nullptr));
    }

    // The match status changes reported to a reader, in order.
    std::vector<int32_t> changesOf(PRESLocalEndpoint *localReader) {
        std::vector<int32_t> kinds;
        for (const PsLiveFakes::MatchStatusCall &call : psLiveFakes().matchStatusCalls) {
            if (call.reader == localReader) {
                kinds.push_back(call.changeKind);
            }
        }
        return kinds;
    }
    // Whether the reader's queue (collator or keyless queue) counts the match's writer queue as
    // alive: 1 or 0, -1 when the match has no queue.
    int32_t queueActive(const REDAWeakReference &matchWR) {
        const PRESPsServiceReaderMatchRW match = matchArea(matchWR);
        if (match.keylessWriterQueue != nullptr) {
            return match.keylessWriterQueue->alive;
        }
        return match.keyedWriterQueue != nullptr ? match.keyedWriterQueue->active : -1;
    }
    // A keyless reader gets a sample through the match's writer queue.
    void deliverKeyless(PRESLocalEndpoint *localReader, const REDAWeakReference &matchWR, int64_t sn = 1) {
        const PRESPsServiceReaderMatchRW match = matchArea(matchWR);
        ASSERT_NE(match.keylessWriterQueue, nullptr);
        EXPECT_EQ(PsRemoteSample_deliver(readerRecord(localReader)->queue, match.keylessWriterQueue, sn, 1, 1,
                                         now())
                      .taken,
                  1);
    }
    // Instance id of a keyed reader gets a sample through the match's writer queue.
    void deliver(PRESLocalEndpoint *localReader, const REDAWeakReference &matchWR, int32_t id,
                 int64_t sn = 1) {
        const PRESPsServiceReaderMatchRW match = matchArea(matchWR);
        ASSERT_NE(match.keyedWriterQueue, nullptr);
        EXPECT_EQ(PsRemoteSample_deliver(readerRecord(localReader)->collator, match.keyedWriterQueue, sn, id,
                                         id, now())
                      .taken,
                  1);
    }
    static PRESInstanceState instanceState(PRESLocalEndpoint *localReader, int32_t id) {
        return PsRemoteSample_instanceState(readerRecord(localReader)->collator, id);
    }

    void assertRemoteParticipant(const MIGGuidPrefix &prefix) {
        PRESRemoteParticipantProperty remote{};
        remote.leaseDuration = seconds(100);
        ASSERT_TRUE(
            PRESParticipant_assertRemoteParticipant(f.participant, nullptr, &prefix, &remote, worker()));
        ASSERT_TRUE(PRESParticipant_updateRemoteParticipantLiveliness(f.participant, nullptr, &prefix, true,
                                                                      worker()));
    }

    QAVEventPassiveGenerator *generator = nullptr;
    QAVClockTime newTime = {};
    QAVClockTime newSnooze = {};
};

// ---- minimum leases ----

TEST_F(PsLivelinessTest, TheReaderCheckFollowsTheSmallestReaderLeaseAsReadersComeAndGo) {
    reader(seconds(2));
    EXPECT_EQ(service()->minReaderLease.sec, 2);
    std::vector<Event> events = takeEvents(&service()->eventListeners.readerLiveliness);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].time.sec, 1002);
    const uint32_t twoSecondEpoch = storageOf<PRESPsServiceReaderLivelinessEventStorage>(events[0]).epoch;
    EXPECT_EQ(twoSecondEpoch, service()->readerLivelinessEpoch);

    // A shorter lease re-arms the check with a new epoch; the older event ends after its run.
    PRESLocalEndpoint *fast = reader(seconds(1));
    EXPECT_EQ(service()->minReaderLease.sec, 1);
    events = takeEvents(&service()->eventListeners.readerLiveliness);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].time.sec, 1001);
    EXPECT_EQ(run(&service()->eventListeners.readerLiveliness, &twoSecondEpoch, seconds(1002)), 0);
    EXPECT_EQ(run(&service()->eventListeners.readerLiveliness, events[0].storage, seconds(1001)), 1);
    EXPECT_EQ(newTime.sec, 1002);
    EXPECT_EQ(newTime.frac, 0u);

    // A longer lease, or one that does not hold the minimum going, changes nothing.
    reader(seconds(5));
    const QAVClockTime five = seconds(5);
    EXPECT_TRUE(
        PRESPsService_updateMinLeaseDuration(service(), &five, &INFINITE, READERS, AUTOMATIC, worker()));
    EXPECT_TRUE(takeEvents(&service()->eventListeners.readerLiveliness).empty());
    EXPECT_TRUE(takeEvents(&service()->eventListeners.findMinLeaseDuration).empty());

    // The reader holding the minimum goes: a search brings the check back to 2 s.
    const uint32_t epoch = service()->readerLivelinessEpoch;
    destroyEndpoints(fast);  // its destruction takes its lease out
    EXPECT_TRUE(takeEvents(&service()->eventListeners.readerLiveliness).empty());
    setTime(seconds(1010));
    EXPECT_EQ(runFinds(), 1);
    EXPECT_EQ(service()->minReaderLease.sec, 2);
    EXPECT_EQ(service()->readerCheckPeriod.sec, 2);
    EXPECT_EQ(service()->readerLivelinessEpoch, epoch + 1);
    events = takeEvents(&service()->eventListeners.readerLiveliness);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].time.sec, 1012);
}

class PsLivelinessCapTest : public PsLivelinessTest {
protected:
    void configure() override {
        PsLivelinessTest::configure();
        f.property.maxLivelinessLossDetectionPeriod = seconds(60);
    }
};

TEST_F(PsLivelinessCapTest, ReadersWithoutALeaseAreStillCheckedAtTheCap) {
    reader(INFINITE);
    EXPECT_EQ(service()->minReaderLease.sec, QAVClockTime_INFINITE_SEC);
    EXPECT_EQ(service()->readerCheckPeriod.sec, 60);
    std::vector<Event> events = takeEvents(&service()->eventListeners.readerLiveliness);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].time.sec, 1060);
    EXPECT_EQ(run(&service()->eventListeners.readerLiveliness, events[0].storage, seconds(1060)), 1);
    EXPECT_EQ(newTime.sec, 1120);

    // A second such reader arms nothing more; a lease above the cap is checked at the cap.
    reader(INFINITE);
    EXPECT_TRUE(takeEvents(&service()->eventListeners.readerLiveliness).empty());
    reader(seconds(90));
    EXPECT_EQ(service()->minReaderLease.sec, 90);
    events = takeEvents(&service()->eventListeners.readerLiveliness);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].time.sec, 1060);
}

TEST_F(PsLivelinessTest, WriterLeasesAreKeptPerKindAndSetTheParticipantsAssertionRate) {
    // Automatic writers: the participant asserts at half the smallest lease.
    PRESLocalEndpoint *four = writer(AUTOMATIC, seconds(4));
    writer(AUTOMATIC, seconds(10));
    writer(AUTOMATIC, INFINITE);  // no lease change, nothing to recompute
    std::vector<Event> finds = takeEvents(&service()->eventListeners.findMinLeaseDuration);
    ASSERT_EQ(finds.size(), 2u);  // both below the minimum as it stood
    const auto find = storageOf<PRESPsServiceFindMinLeaseEventStorage>(finds[0]);
    EXPECT_EQ(find.endpointClass, WRITERS);
    EXPECT_EQ(find.livelinessKind, AUTOMATIC);
    EXPECT_EQ(run(&service()->eventListeners.findMinLeaseDuration, finds[0].storage, now()), 0);
    EXPECT_EQ(service()->minAutomaticWriterLease.sec, 4);
    writer(AUTOMATIC, seconds(12));  // above the minimum now
    EXPECT_TRUE(takeEvents(&service()->eventListeners.findMinLeaseDuration).empty());
    EXPECT_EQ(f.participant->livelinessUpdateRate.sec, 2);

    // Manual writers of each kind get their own check.
    writer(BY_PARTICIPANT, seconds(3));
    writer(BY_TOPIC, seconds(6));
    finds = takeEvents(&service()->eventListeners.findMinLeaseDuration);
    ASSERT_EQ(finds.size(), 2u);
    EXPECT_EQ(storageOf<PRESPsServiceFindMinLeaseEventStorage>(finds[0]).livelinessKind, BY_PARTICIPANT);
    EXPECT_EQ(storageOf<PRESPsServiceFindMinLeaseEventStorage>(finds[1]).livelinessKind, BY_TOPIC);
    const uint32_t participantEpoch = service()->manualByParticipantEpoch;
    const uint32_t topicEpoch = service()->manualByTopicEpoch;
    for (const Event &event : finds) {
        run(&service()->eventListeners.findMinLeaseDuration, event.storage, now());
    }
    EXPECT_EQ(service()->minManualByParticipantWriterLease.sec, 3);
    EXPECT_EQ(service()->minAutomaticWriterLease.sec, 4);  // untouched by the manual kinds
    std::vector<Event> checks = takeEvents(&service()->eventListeners.writerLiveliness);
    ASSERT_EQ(checks.size(), 2u);
    const auto byParticipant = storageOf<PRESPsServiceWriterLivelinessEventStorage>(checks[0]);
    const auto byTopic = storageOf<PRESPsServiceWriterLivelinessEventStorage>(checks[1]);
    EXPECT_EQ(byParticipant.livelinessKind, BY_PARTICIPANT);
    EXPECT_EQ(byParticipant.epoch, participantEpoch + 1);
    EXPECT_EQ(byTopic.livelinessKind, BY_TOPIC);
    EXPECT_EQ(byTopic.epoch, topicEpoch + 1);

    // The writer holding the automatic minimum goes: the rate follows the next smallest lease.
    destroyEndpoints(four);  // its destruction takes its lease out
    EXPECT_EQ(runFinds(), 1);
    EXPECT_EQ(service()->minAutomaticWriterLease.sec, 10);
    EXPECT_EQ(f.participant->livelinessUpdateRate.sec, 5);

    // An unchanged lease and a kind that is none report nothing.
    const QAVClockTime lease = seconds(4);
    EXPECT_TRUE(PRESPsService_updateMinLeaseDuration(service(), &lease, &lease, WRITERS, BY_TOPIC, worker()));
    const QAVClockTime other = seconds(1);
    EXPECT_TRUE(PRESPsService_updateMinLeaseDuration(service(), &lease, &other, WRITERS, 7, worker()));
    EXPECT_TRUE(takeEvents(&service()->eventListeners.findMinLeaseDuration).empty());

    // A find of such a kind fails, leaves the minima and says so.
    unsigned char storage[QAVEventGenerator_STORAGE_SIZE] = {};
    const PRESPsServiceFindMinLeaseEventStorage unknown = {WRITERS, 7};
    memcpy(storage, &unknown, sizeof(unknown));
    LogCapture capture(&QAVLog_g_maskPres);
    EXPECT_EQ(run(&service()->eventListeners.findMinLeaseDuration, storage, now()), 0);
    EXPECT_TRUE(capture.contains("PRESPsService_findMinLeaseDuration:!precondition\n")) << capture.text();
    EXPECT_TRUE(capture.contains(
        "PRESPsService_onFindMinLeaseDurationListener:!PRESPsService_onFindMinLeaseDurationEvent\n"));
    EXPECT_EQ(service()->minAutomaticWriterLease.sec, 10);
    EXPECT_EQ(service()->minManualByParticipantWriterLease.sec, 3);
}

// ---- manual writers ----

TEST_F(PsLivelinessTest, AWriterThatNeverAssertsLosesItsLivelinessOnceUntilItAssertsAgain) {
    PRESPsWriterListener listener = {};
    listener.onLivelinessLost = PsLivelinessTest_onLivelinessLost;
    PRESLocalEndpoint *w = writer(BY_TOPIC, seconds(1), nullptr, &listener, PRES_STATUS_LIVELINESS_LOST);
    writer(BY_TOPIC, INFINITE);  // never checked
    ASSERT_NE(w, nullptr);
    PRESPsServiceWriterRW *record = writerRecord(w);
    record->lastLivelinessAssertionTime = seconds(1000);  // as its enabling's assertion would

    // The find arms the check at its lease's end.
    EXPECT_EQ(runFinds(), 1);
    std::vector<Event> checks = takeEvents(&service()->eventListeners.writerLiveliness);
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(checks[0].time.sec, 1001);
    const uint32_t epoch = storageOf<PRESPsServiceWriterLivelinessEventStorage>(checks[0]).epoch;

    EXPECT_EQ(checkWriters(BY_TOPIC, epoch, seconds(1000, HALF)), 1);
    EXPECT_TRUE(g_lost.empty());
    EXPECT_EQ(newTime.sec, 1001);

    LogCapture capture(&QAVLog_g_maskPres);
    EXPECT_EQ(checkWriters(BY_TOPIC, epoch, seconds(1001)), 1);
    EXPECT_TRUE(capture.contains(
        "PRESPsService_onWriterLivelinessEvent:check MANUAL_BY_TOPIC writers liveliness event\n"))
        << capture.text();
    ASSERT_EQ(g_lost.size(), 1u);
    EXPECT_EQ(g_lost[0].totalCount, 1);
    EXPECT_EQ(g_lost[0].totalCountChange, 1);
    EXPECT_EQ(record->status.livelinessLost.totalCountChange, 0);  // the listener took it
    EXPECT_EQ(newTime.sec, 1002);

    // Reported already: later checks only move its reference time.
    EXPECT_EQ(checkWriters(BY_TOPIC, epoch, seconds(1002)), 1);
    EXPECT_EQ(checkWriters(BY_TOPIC, epoch, seconds(1005)), 1);
    EXPECT_EQ(g_lost.size(), 1u);
    EXPECT_EQ(newTime.sec, 1006);

    // It asserts, then lapses again: a second report.
    record->lastLivelinessAssertionTime = seconds(1005, HALF);
    EXPECT_EQ(checkWriters(BY_TOPIC, epoch, seconds(1006)), 1);
    EXPECT_EQ(newTime.sec, 1006);
    EXPECT_EQ(newTime.frac, HALF);
    EXPECT_EQ(g_lost.size(), 1u);
    EXPECT_EQ(checkWriters(BY_TOPIC, epoch, seconds(1006, HALF)), 1);
    ASSERT_EQ(g_lost.size(), 2u);
    EXPECT_EQ(g_lost[1].totalCount, 2);

    // An older epoch ends the event after its run.
    EXPECT_EQ(checkWriters(BY_TOPIC, epoch - 1, seconds(1010)), 0);
    EXPECT_EQ(g_lost.size(), 2u);
}

TEST_F(PsLivelinessTest, AManualByParticipantWriterLivesOnItsParticipantsAssertions) {
    PRESPsWriterListener listener = {};
    listener.onLivelinessLost = PsLivelinessTest_onLivelinessLost;
    ASSERT_TRUE(PRESParticipant_assertLiveliness(f.participant, worker()));  // at 1000
    writer(BY_PARTICIPANT, seconds(2), nullptr, &listener, PRES_STATUS_LIVELINESS_LOST);
    EXPECT_EQ(runFinds(), 1);
    std::vector<Event> checks = takeEvents(&service()->eventListeners.writerLiveliness);
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(checks[0].time.sec, 1001);  // half the lease after the assertion
    const uint32_t epoch = storageOf<PRESPsServiceWriterLivelinessEventStorage>(checks[0]).epoch;

    // Within the smallest lease of the kind nothing is walked.
    EXPECT_EQ(checkWriters(BY_PARTICIPANT, epoch, seconds(1001)), 1);
    EXPECT_EQ(newTime.sec, 1002);
    EXPECT_TRUE(g_lost.empty());
    EXPECT_EQ(checkWriters(BY_PARTICIPANT, epoch, seconds(1002)), 1);
    ASSERT_EQ(g_lost.size(), 1u);
    EXPECT_EQ(newTime.sec, 1003);
    EXPECT_EQ(checkWriters(BY_PARTICIPANT, epoch, seconds(1003)), 1);
    EXPECT_EQ(g_lost.size(), 1u);

    // The participant asserts again: the writer lives half a lease on without a walk.
    setTime(seconds(1003, HALF));
    ASSERT_TRUE(PRESParticipant_assertLiveliness(f.participant, worker()));
    EXPECT_EQ(checkWriters(BY_PARTICIPANT, epoch, seconds(1004)), 1);
    EXPECT_EQ(newTime.sec, 1004);
    EXPECT_EQ(newTime.frac, HALF);
    EXPECT_EQ(g_lost.size(), 1u);
    EXPECT_EQ(checkWriters(BY_PARTICIPANT, epoch, seconds(1005, HALF)), 1);
    EXPECT_EQ(g_lost.size(), 2u);
}

// ---- remote writers in the readers ----

TEST_F(PsLivelinessTest, EveryReaderOfASharedRemoteWriterSeesItLapseAndComeBack) {
    PRESLocalEndpoint *keyed = reader(seconds(10));
    PRESLocalEndpoint *keyless = reader(seconds(10), PRES_ENTITY_KIND_READER_NO_KEY);
    const REDAWeakReference writerWR = remoteWriter(REMOTE_WRITER, AUTOMATIC, seconds(5));
    const REDAWeakReference keyedMatch = link(keyed, writerWR, REMOTE_WRITER);
    const REDAWeakReference keylessMatch = link(keyless, writerWR, REMOTE_WRITER);
    EXPECT_EQ(remoteWriterArea(writerWR).aliveMatchCount, 2);
    deliver(keyed, keyedMatch, 1);
    ASSERT_EQ(instanceState(keyed, 1), PRES_ALIVE_INSTANCE_STATE);
    deliverKeyless(keyless, keylessMatch);
    ASSERT_EQ(readerRecord(keyless)->queue->instanceState, PRES_ALIVE_INSTANCE_STATE);

    // Within its participant's lease nothing changes.
    EXPECT_EQ(checkReaders(seconds(1005)), 1);
    EXPECT_TRUE(psLiveFakes().matchStatusCalls.empty());

    // Its participant falls silent past the writer's lease: both readers see it go.
    LogCapture capture(&QAVLog_g_maskPres);
    EXPECT_EQ(checkReaders(seconds(1005, 1)), 1);
    EXPECT_EQ(changesOf(keyed), std::vector<int32_t>{PRES_MATCH_CHANGE_BECAME_INACTIVE});
    EXPECT_EQ(changesOf(keyless), std::vector<int32_t>{PRES_MATCH_CHANGE_BECAME_INACTIVE});
    // Both readers' queues count the writer out: the instance it wrote has no writer left.
    EXPECT_EQ(queueActive(keyedMatch), 0);
    EXPECT_EQ(instanceState(keyed, 1), PRES_NOT_ALIVE_NO_WRITERS_INSTANCE_STATE);
    EXPECT_EQ(queueActive(keylessMatch), 0);
    EXPECT_EQ(readerRecord(keyless)->queue->instanceState, PRES_NOT_ALIVE_NO_WRITERS_INSTANCE_STATE);
    EXPECT_EQ(matchArea(keyedMatch).state, PRES_MATCH_STATE_INACTIVE);
    EXPECT_EQ(matchArea(keylessMatch).state, PRES_MATCH_STATE_INACTIVE);
    EXPECT_EQ(remoteWriterArea(writerWR).aliveMatchCount, 0);
    EXPECT_TRUE(capture.contains(
        "PRESPsService_onReaderLivelinessEvent:reader liveliness change to BECAME_INACTIVE\n"))
        << capture.text();
    ASSERT_FALSE(psLiveFakes().matchStatusCalls.empty());
    const MIGGuid &reported = psLiveFakes().matchStatusCalls[0].remoteWriterGuid;
    EXPECT_EQ(memcmp(&reported, &REMOTE_WRITER, sizeof(MIGGuid)), 0);

    // Checks while it stays silent report nothing more.
    EXPECT_EQ(checkReaders(seconds(1020)), 1);
    EXPECT_EQ(psLiveFakes().matchStatusCalls.size(), 2u);

    // It asserts again: both readers see it come back.
    ASSERT_TRUE(PRESParticipant_updateRemoteParticipantLiveliness(f.participant, nullptr,
                                                                  &REMOTE_WRITER.prefix, false, worker()));
    EXPECT_EQ(checkReaders(seconds(1021)), 1);
    EXPECT_EQ(changesOf(keyed),
              (std::vector<int32_t>{PRES_MATCH_CHANGE_BECAME_INACTIVE, PRES_MATCH_CHANGE_BECAME_ACTIVE}));
    EXPECT_EQ(changesOf(keyless),
              (std::vector<int32_t>{PRES_MATCH_CHANGE_BECAME_INACTIVE, PRES_MATCH_CHANGE_BECAME_ACTIVE}));
    EXPECT_EQ(queueActive(keyedMatch), 1);
    EXPECT_EQ(queueActive(keylessMatch), 1);
    EXPECT_EQ(matchArea(keyedMatch).state, PRES_MATCH_STATE_ACTIVE);
    EXPECT_EQ(remoteWriterArea(writerWR).aliveMatchCount, 2);
    // A check period later: a quarter of the remote writer's lease (5 s), below the readers' 10 s.
    EXPECT_EQ(newTime.sec, 1022);
    EXPECT_EQ(newTime.frac, 0x40000000u);
}

TEST_F(PsLivelinessTest, TheAssertionThatCountsFollowsTheWritersKind) {
    // Remote writers of one remote participant whose manual assertion is at 1000 and whose
    // automatic one is at 1004, of another that asserted last at 1000, and an automatic writer of
    // the own participant.
    const MIGGuidPrefix remote = REMOTE_PREFIX;  // both assertions at 1000
    const MIGGuidPrefix quiet = {0x0B000002, 2, 3};
    ASSERT_NO_FATAL_FAILURE(assertRemoteParticipant(quiet));
    setTime(seconds(1004));
    ASSERT_TRUE(
        PRESParticipant_updateRemoteParticipantLiveliness(f.participant, nullptr, &remote, false, worker()));
    setTime(seconds(1000));
    struct Case {
        const char *name;
        MIGGuid guid;
        int32_t kind;
        QAVClockTime writerAssertion;
        bool aliveAt1007;
    };
    const MIGGuidPrefix own = f.participant->guid.prefix;
    const Case cases[] = {
        {"automatic, its participant's automatic assertion", {remote, 0x102}, AUTOMATIC, seconds(900), true},
        {"automatic of the own participant", {own, 0x8002}, AUTOMATIC, seconds(900), true},
        // An automatic writer's own samples and assertions speak for it as its participant's do.
        {"automatic, its own assertion since its quiet participant's",
         {quiet, 0x702},
         AUTOMATIC,
         seconds(1003),
         true},
        {"automatic, nothing since its quiet participant's", {quiet, 0x802}, AUTOMATIC, seconds(1001), false},
        {"by participant, the participant's assertion", {remote, 0x202}, BY_PARTICIPANT, seconds(900), false},
        {"by participant, its own later assertion", {remote, 0x302}, BY_PARTICIPANT, seconds(1003), true},
        {"by topic, its own assertion", {remote, 0x402}, BY_TOPIC, seconds(1003), true},
        {"by topic without one since", {remote, 0x502}, BY_TOPIC, seconds(1001), false},
        {"unknown kind", {remote, 0x602}, 9, seconds(0), true},
    };
    PRESLocalEndpoint *r = reader(seconds(100));
    std::vector<REDAWeakReference> matches;
    for (const Case &c : cases) {
        const REDAWeakReference writerWR = remoteWriter(c.guid, c.kind, seconds(5));
        modifyRemoteWriter(writerWR, setAssertion, c.writerAssertion);
        matches.push_back(link(r, writerWR, c.guid));
    }
    EXPECT_EQ(checkReaders(seconds(1007)), 1);
    for (size_t i = 0; i < matches.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(matchArea(matches[i]).state,
                  cases[i].aliveAt1007 ? PRES_MATCH_STATE_ACTIVE : PRES_MATCH_STATE_INACTIVE);
    }
}

TEST_F(PsLivelinessTest, ASampleAnyReaderReceivedOnAnyChannelRenewsTheWriterForEveryReader) {
    // A writer of two channels that asserts by topic, last at 1000 for a lease of 5, read by one
    // reader on each channel; the first reader received a sample of it at 1004.
    PRESLocalEndpoint *first = reader(seconds(100));
    PRESLocalEndpoint *second = reader(seconds(100));
    const REDAWeakReference writerWR = remoteWriter(REMOTE_WRITER, BY_TOPIC, seconds(5), 2);
    modifyRemoteWriter(writerWR, setAssertion, seconds(1000));
    const REDAWeakReference firstMatch = link(first, writerWR, REMOTE_WRITER, 1);
    const REDAWeakReference secondMatch = link(second, writerWR, REMOTE_WRITER, 0);
    {
        PRESPsServiceCursorStack cursors;
        REDACursor *cursor = cursors.push(PRESPsService_startCursor(
            &service()->readerMatchingRemoteWriterTable, 0,
            PRES_PS_SERVICE_READER_MATCHING_REMOTE_WRITER_TABLE, false, "test", worker()));
        ASSERT_TRUE(cursor != nullptr && REDACursor_gotoWeakReference(cursor, nullptr, &firstMatch));
        PRESPsServiceReaderMatchRO_noteSample(
            static_cast<const PRESPsServiceReaderMatchRO *>(REDACursor_getReadOnlyArea(cursor)), {0, 3},
            seconds(1004));
    }

    EXPECT_EQ(checkReaders(seconds(1007)), 1);
    EXPECT_EQ(matchArea(firstMatch).state, PRES_MATCH_STATE_ACTIVE);
    EXPECT_EQ(matchArea(secondMatch).state, PRES_MATCH_STATE_ACTIVE);
    // The sample's lease runs out like an assertion's.
    EXPECT_EQ(checkReaders(seconds(1010)), 1);
    EXPECT_EQ(matchArea(firstMatch).state, PRES_MATCH_STATE_INACTIVE);
    EXPECT_EQ(matchArea(secondMatch).state, PRES_MATCH_STATE_INACTIVE);
}

TEST_F(PsLivelinessTest, AnInfiniteLeaseNeverLapses) {
    PRESLocalEndpoint *r = reader(seconds(1));
    const REDAWeakReference writerWR = remoteWriter(REMOTE_WRITER, BY_TOPIC, INFINITE);
    const REDAWeakReference match = link(r, writerWR, REMOTE_WRITER);
    EXPECT_EQ(checkReaders(seconds(2000000000)), 1);
    EXPECT_EQ(matchArea(match).state, PRES_MATCH_STATE_ACTIVE);
    EXPECT_EQ(queueActive(match), 1);

    // A match left inactive comes back once its writer's lease is infinite.
    modify<PRESPsServiceReaderMatchRW>(
        service()->readerMatchingRemoteWriterTable, PRES_PS_SERVICE_READER_MATCHING_REMOTE_WRITER_TABLE,
        match, [](PRESPsServiceReaderMatchRW &m) { m.state = PRES_MATCH_STATE_INACTIVE; });
    EXPECT_EQ(checkReaders(seconds(2000000001)), 1);
    EXPECT_EQ(matchArea(match).state, PRES_MATCH_STATE_ACTIVE);
    EXPECT_EQ(changesOf(r), std::vector<int32_t>{PRES_MATCH_CHANGE_BECAME_ACTIVE});
}

TEST_F(PsLivelinessTest, AWriterWithSeveralChannelsIsReportedOncePerReader) {
    PRESLocalEndpoint *r = reader(seconds(10));
    const REDAWeakReference writerWR = remoteWriter(REMOTE_WRITER, BY_TOPIC, seconds(2), 2);
    const REDAWeakReference first = link(r, writerWR, REMOTE_WRITER, 0);
    const REDAWeakReference second = link(r, writerWR, REMOTE_WRITER, 1);
    EXPECT_EQ(remoteWriterArea(writerWR).aliveMatchCount, 2);

    EXPECT_EQ(checkReaders(seconds(1003)), 1);
    EXPECT_EQ(matchArea(first).state, PRES_MATCH_STATE_INACTIVE);
    EXPECT_EQ(matchArea(second).state, PRES_MATCH_STATE_INACTIVE);
    EXPECT_EQ(queueActive(first), 0);
    EXPECT_EQ(queueActive(second), 0);
    EXPECT_EQ(changesOf(r), std::vector<int32_t>{PRES_MATCH_CHANGE_BECAME_INACTIVE});
    EXPECT_EQ(remoteWriterArea(writerWR).aliveMatchCount, 0);

    modifyRemoteWriter(writerWR, setAssertion, seconds(1003));
    EXPECT_EQ(checkReaders(seconds(1004)), 1);
    EXPECT_EQ(queueActive(first), 1);
    EXPECT_EQ(queueActive(second), 1);
    EXPECT_EQ(changesOf(r),
              (std::vector<int32_t>{PRES_MATCH_CHANGE_BECAME_INACTIVE, PRES_MATCH_CHANGE_BECAME_ACTIVE}));
    EXPECT_EQ(remoteWriterArea(writerWR).aliveMatchCount, 2);
}

TEST_F(PsLivelinessTest, TheAliveCountLeavesWithALinkedMatchAndStaysWithAReaderThatIsGoing) {
    PRESLocalEndpoint *staying = reader(seconds(10));
    PRESLocalEndpoint *going = reader(seconds(10));
    const REDAWeakReference writerWR = remoteWriter(REMOTE_WRITER, BY_TOPIC, seconds(2));
    link(staying, writerWR, REMOTE_WRITER);
    const REDAWeakReference goingMatch = link(going, writerWR, REMOTE_WRITER);

    // A reader being destroyed keeps its match as it is: state and count stay together.
    going->state = PRES_ENTITY_STATE_BEING_DESTROYED;
    EXPECT_EQ(checkReaders(seconds(1003)), 1);
    EXPECT_EQ(matchArea(goingMatch).state, PRES_MATCH_STATE_ACTIVE);
    EXPECT_TRUE(changesOf(going).empty());
    EXPECT_EQ(changesOf(staying), std::vector<int32_t>{PRES_MATCH_CHANGE_BECAME_INACTIVE});
    EXPECT_EQ(remoteWriterArea(writerWR).aliveMatchCount, 1);

    // Its alive match goes (as the reader's destruction removes it), and with it its part of
    // the count: the writer has no alive match left.
    bool none = false;
    modify<PRESPsServiceRemoteWriterRW>(service()->remoteWriterTable, PRES_PS_SERVICE_REMOTE_WRITER_TABLE,
                                        writerWR, [&](PRESPsServiceRemoteWriterRW &w) {
                                            none =
                                                PRESPsService_removeAliveMatch(&w, PRES_MATCH_STATE_ACTIVE);
                                        });
    EXPECT_TRUE(none);
    removeMatch(going, goingMatch);
    EXPECT_EQ(remoteWriterArea(writerWR).aliveMatchCount, 0);
    going->state = PRES_ENTITY_STATE_ENABLED;  // so that tear-down destroys it

    // The writer asserts: the count is that of the matches left.
    modifyRemoteWriter(writerWR, setAssertion, seconds(1003));
    EXPECT_EQ(checkReaders(seconds(1004)), 1);
    EXPECT_EQ(remoteWriterArea(writerWR).aliveMatchCount, 1);
    EXPECT_EQ(changesOf(staying),
              (std::vector<int32_t>{PRES_MATCH_CHANGE_BECAME_INACTIVE, PRES_MATCH_CHANGE_BECAME_ACTIVE}));

    // An inactive match going leaves the count as it is.
    PRESPsServiceRemoteWriterRW area = remoteWriterArea(writerWR);
    EXPECT_FALSE(PRESPsService_removeAliveMatch(&area, PRES_MATCH_STATE_INACTIVE));
    EXPECT_EQ(area.aliveMatchCount, 1);
}

TEST_F(PsLivelinessTest, AnInactivatedQueueDeliversItsDataAndWakesAHistoricalWait) {
    PRESPsReaderListener listener = {};
    listener.onDataAvailable = PsLivelinessTest_onDataAvailable;
    PRESLocalEndpoint *r = reader(seconds(10), PRES_ENTITY_KIND_READER_WITH_KEY, nullptr, &listener,
                                  PRES_STATUS_DATA_AVAILABLE, [](PRESPsReaderProperty *p) {
                                      p->reliability.kind =
                                          PRES_RELIABILITY_RELIABLE;  // its queue keeps a committed number
                                      p->readerResourceLimits.maxQueryConditionFilters = 1;
                                  });
    ASSERT_NE(r, nullptr);
    PRESPsServiceReaderRW *record = readerRecord(r);
    const REDAWeakReference writerWR = remoteWriter(REMOTE_WRITER, BY_TOPIC, seconds(2));
    const REDAWeakReference match = link(r, writerWR, REMOTE_WRITER);

    // A thread waits for this writer's historical data up to 10; 5 is committed. The reader lets
    // go of the semaphore before it is deleted, whatever happens.
    struct WaitGuard {
        PRESPsServiceReaderRW *record;
        QAVOsapiSemaphore *semaphore = QAVOsapiSemaphore_new(QAVOsapiSemaphore_KIND_BINARY, nullptr);
        ~WaitGuard() {
            record->historicalDataSemaphore = nullptr;
            QAVOsapiSemaphore_delete(semaphore);
        }
    } wait{record};
    QAVOsapiSemaphore *semaphore = wait.semaphore;
    ASSERT_NE(semaphore, nullptr);
    record->historicalDataSemaphore = semaphore;
    record->pendingHistoricalWriters = 1;
    // A read and a query condition of instances without writers: marked by the inactivation,
    // fired after the walk.
    PRESCondition *condition = PRESPsReader_createReadCondition(
        record->handle, PRES_ANY_STATE, PRES_ANY_STATE, PRES_NOT_ALIVE_NO_WRITERS_INSTANCE_STATE, worker());
    ASSERT_NE(condition, nullptr);
    char **noParameters = nullptr;
    PRESCondition *query = PRESPsReader_createQueryCondition(
        record->handle, PRES_ANY_STATE, PRES_ANY_STATE, PRES_NOT_ALIVE_NO_WRITERS_INSTANCE_STATE, "all",
        noParameters, 0, PRES_PS_READER_SPECIAL_TEST_FILTER_NAME, worker());
    ASSERT_NE(query, nullptr);
    const PRESPsReaderQuerySlot *slot = PRESPsReadCondition_fromHandle(query)->querySlot;
    ASSERT_NE(slot, nullptr);
    // The writer's samples 1 to 6 of one instance are in: its queue committed up to 7.
    for (int64_t sn = 1; sn <= 6; ++sn) {
        deliver(r, match, 1, sn);
    }
    EXPECT_EQ(condition->triggerValue, 0);
    EXPECT_EQ(query->triggerValue, 0);
    modify<PRESPsServiceReaderMatchRW>(service()->readerMatchingRemoteWriterTable,
                                       PRES_PS_SERVICE_READER_MATCHING_REMOTE_WRITER_TABLE, match,
                                       [](PRESPsServiceReaderMatchRW &m) {
                                           m.awaitedSn = {0, 10};
                                           m.committedSn = {0, 5};
                                       });

    // The lapse leaves the instance without writers: data to read, in the reader's states and
    // its query slot's.
    EXPECT_EQ(checkReaders(seconds(1003)), 1);
    EXPECT_EQ(g_dataAvailable, 1);
    const PRESReaderStateMask noWritersUnread =
        (PRESReaderStateMask)(1u << PRESReaderStateMask_index(PRES_NOT_ALIVE_NO_WRITERS_INSTANCE_STATE,
                                                              PRES_NEW_VIEW_STATE,
                                                              PRES_NOT_READ_SAMPLE_STATE));
    EXPECT_EQ(record->readTrigger.stateMask, noWritersUnread);
    EXPECT_EQ(record->queryTriggers[slot->index].stateMask, noWritersUnread);
    EXPECT_EQ(condition->triggerValue, 1);
    EXPECT_EQ(query->triggerValue, 1);
    EXPECT_EQ(PRESPsReadCondition_fromHandle(condition)->pending, 0);
    EXPECT_EQ(record->pendingHistoricalWriters, 0);
    EXPECT_EQ(matchArea(match).committedSn.low, 7u);
    const QAVClockTime noWait = QAVClockTime_ZERO;
    EXPECT_EQ(QAVOsapiSemaphore_take(semaphore, &noWait), QAVOsapiSemaphore_STATUS_OK);  // given

    // Coming back, a writer whose data is still awaited counts again (7 is not past 10).
    modifyRemoteWriter(writerWR, setAssertion, seconds(1003));
    EXPECT_EQ(checkReaders(seconds(1004)), 1);
    EXPECT_EQ(record->pendingHistoricalWriters, 1);
    EXPECT_NE(QAVOsapiSemaphore_take(semaphore, &noWait), QAVOsapiSemaphore_STATUS_OK);  // not given
    EXPECT_EQ(PRESPsReader_deleteReadCondition(record->handle, condition, worker()), PRES_RETCODE_OK);
    EXPECT_EQ(PRESPsReader_deleteReadCondition(record->handle, query, worker()), PRES_RETCODE_OK);
}

TEST_F(PsLivelinessTest, TheReaderCheckSkipsMatchesThatAreNotLinkedOrWritersThatAreGoing) {
    PRESLocalEndpoint *r = reader(seconds(10));
    struct Case {
        const char *name;
        void (*matchChange)(PRESPsServiceReaderMatchRW &);
        int32_t valid;
        MIGGuidPrefix prefix;
    };
    const MIGGuidPrefix gone = {0x0C000001, 2, 3};
    const Case cases[] = {
        {"not matched", [](PRESPsServiceReaderMatchRW &m) { m.matched = 0; }, 1, REMOTE_PREFIX},
        {"being set up", [](PRESPsServiceReaderMatchRW &m) { m.state = PRES_MATCH_STATE_CREATED; }, 1,
         REMOTE_PREFIX},
        {"in no reader service", [](PRESPsServiceReaderMatchRW &m) { m.assertedServices = 0; }, 1,
         REMOTE_PREFIX},
        {"writer being removed", [](PRESPsServiceReaderMatchRW &) {}, 0, REMOTE_PREFIX},
        {"participant gone", [](PRESPsServiceReaderMatchRW &) {}, 1, gone},
    };
    std::vector<REDAWeakReference> matches;
    uint32_t objectId = 0x102;
    for (const Case &c : cases) {
        const MIGGuid guid = {c.prefix, objectId};
        objectId += 0x1000;
        const REDAWeakReference writerWR = remoteWriter(guid, BY_TOPIC, seconds(1));
        modify<PRESPsServiceRemoteWriterRW>(service()->remoteWriterTable, PRES_PS_SERVICE_REMOTE_WRITER_TABLE,
                                            writerWR,
                                            [&](PRESPsServiceRemoteWriterRW &w) { w.valid = c.valid; });
        matches.push_back(link(r, writerWR, guid));
        modify<PRESPsServiceReaderMatchRW>(service()->readerMatchingRemoteWriterTable,
                                           PRES_PS_SERVICE_READER_MATCHING_REMOTE_WRITER_TABLE,
                                           matches.back(), c.matchChange);
    }
    const uint32_t states[] = {PRES_MATCH_STATE_ACTIVE, PRES_MATCH_STATE_CREATED, PRES_MATCH_STATE_ACTIVE,
                               PRES_MATCH_STATE_ACTIVE, PRES_MATCH_STATE_ACTIVE};
    LogCapture capture(&QAVLog_g_maskPres);
    EXPECT_EQ(checkReaders(seconds(1100)), 1);
    EXPECT_TRUE(
        capture.contains("PRESPsService_onReaderLivelinessEvent:!getLocalOrRemoteParticipantLivelinessTs\n"));
    for (size_t i = 0; i < matches.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(matchArea(matches[i]).state, states[i]);
        EXPECT_EQ(queueActive(matches[i]), 1) << "the writer's queue is left alone";
    }
    EXPECT_TRUE(psLiveFakes().matchStatusCalls.empty());

    // A stale epoch walks, then ends; a disabled service does nothing.
    unsigned char stale[QAVEventGenerator_STORAGE_SIZE] = {};
    const uint32_t old = service()->readerLivelinessEpoch - 1;
    memcpy(stale, &old, sizeof(old));
    modify<PRESPsServiceReaderMatchRW>(service()->readerMatchingRemoteWriterTable,
                                       PRES_PS_SERVICE_READER_MATCHING_REMOTE_WRITER_TABLE, matches[0],
                                       [](PRESPsServiceReaderMatchRW &m) { m.matched = 1; });
    service()->enabled = 0;
    EXPECT_EQ(checkReaders(seconds(1100)), 0);
    EXPECT_EQ(matchArea(matches[0]).state, PRES_MATCH_STATE_ACTIVE);
    service()->enabled = 1;
    EXPECT_EQ(run(&service()->eventListeners.readerLiveliness, stale, seconds(1100)), 0);
    EXPECT_EQ(matchArea(matches[0]).state, PRES_MATCH_STATE_INACTIVE);
    EXPECT_EQ(changesOf(r), std::vector<int32_t>{PRES_MATCH_CHANGE_BECAME_INACTIVE});
}

TEST_F(PsLivelinessTest, EveryReaderWhoseTriggersALapseMarkedIsFiredOnceHoweverMany) {
    // More readers than the walk's list of pending triggers holds, all on one lapsing writer, each
    // with a read condition the inactivation marks.
    const int32_t count = 2 * PRESPsServicePendingTriggers::CAPACITY + 3;
    PRESGroup *group = readerGroup("", 0);
    ASSERT_TRUE(table()->enableGroup(table(), nullptr, group, worker()));
    const REDAWeakReference writerWR = remoteWriter(REMOTE_WRITER, BY_TOPIC, seconds(2));
    std::vector<PRESCondition *> conditions;
    for (int32_t i = 0; i < count; ++i) {
        PRESLocalEndpoint *r = reader(seconds(10), PRES_ENTITY_KIND_READER_WITH_KEY, group);
        ASSERT_NE(r, nullptr);
        conditions.push_back(PRESPsReader_createReadCondition(readerRecord(r)->handle, PRES_ANY_STATE,
                                                              PRES_ANY_STATE, PRES_ANY_STATE, worker()));
        ASSERT_NE(conditions.back(), nullptr);
        // Each reader holds a sample of the writer, whose instance the lapse leaves without writers.
        deliver(r, link(r, writerWR, REMOTE_WRITER), 1);
        ASSERT_EQ(conditions.back()->triggerValue, 0);
    }

    LogCapture capture(&QAVLog_g_maskPres, QAVLog_LEVEL_ERROR);
    EXPECT_EQ(checkReaders(seconds(1003)), 1);
    for (PRESCondition *condition : conditions) {
        EXPECT_EQ(condition->triggerValue, 1);
        EXPECT_EQ(PRESPsReadCondition_fromHandle(condition)->pending, 0);
    }
    EXPECT_TRUE(capture.lines().empty()) << capture.text();
}

}  // namespace
}  // namespace prestest
