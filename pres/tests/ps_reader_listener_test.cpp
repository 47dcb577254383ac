// The reliability engine's reader callbacks, called as the engine calls them: through the
// service's listener records, with the weak reference of a "pres reader matching remote writer"
// record made by hand for a local reader enabled through the service and a remote writer made
// by hand. Both queue kinds are real (the fixture's type is Pair, and each match gets a real
// remote-writer queue of the reader's collator or keyless queue), so what a queue was handed is
// read back from it: what the reader takes, its writer queues and its statuses.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "commend/ber/be_reader_service.h"
#include "commend/reader/reader_service.h"
#include "commend/tests/reader_fixture.h"
#include "platform/osapi/heap.h"
#include "platform/osapi/host.h"
#include "platform/osapi/semaphore.h"
#include "platform/reda/cursor.h"
#include "platform/tests/log_capture.h"
#include "pres/participant/status_condition.h"
#include "pres/reader/cst_reader_collator.h"
#include "pres/reader/cst_reader_collator_records.h"
#include "pres/reader/ps_reader.h"
#include "pres/reader/ps_reader_condition.h"
#include "pres/reader/ps_reader_queue.h"
#include "pres/reader/ps_reader_queue_records.h"
#include "pres/service/ps_endpoint_property.h"
#include "pres/service/ps_reader_listener.h"
#include "pres/service/ps_remote_endpoint.h"
#include "pres/service/ps_service_internal.h"
#include "pres/tests/cst_collator_fixture.h"
#include "pres/tests/ps_endpoint_fixture.h"
#include "pres/tests/ps_live_fakes.h"
#include "pres/tests/ps_reader_fixture.h"
#include "pres/tests/ps_reader_listener_fakes.h"
#include "wire/mig/interpreter.h"

namespace prestest {
namespace {

constexpr uint32_t DATA_AVAILABLE = 0x80;
constexpr PRESPsServiceRemoteEndpointKey WRITER_GUID = {0x0A0A0A0A, 0x0B0B0B0B, 0x0C0C0C0C, 0x00001002};

REDASequenceNumber sn(int64_t value) {
    REDASequenceNumber number;
    REDASequenceNumber_fromInt64(&number, value);
    return number;
}

// A received DATA numbered number carrying the Pair {id, value} (by default the number's own
// instance, value 10 * number), as the engine hands it on; the octets live in the record.
struct NumberedSample {
    explicit NumberedSample(int64_t number, int32_t id = -1, int32_t value = -1)
        : payload(
              Pair_serialized(id >= 0 ? id : (int32_t)number, value >= 0 ? value : 10 * (int32_t)number)) {
        sample.sample.sequenceNumber = sn(number);
        sample.sample.virtualSequenceNumber = sn(number);
        sample.sample.thirdSequenceNumber = REDA_SEQUENCE_NUMBER_UNKNOWN;
        sample.sample.flags = 0x01 | 0x04;  // little endian, serialized data
        sample.sample.receivedPayload = {(uint32_t)payload.size(), payload.data()};
        sample.sample.contentFilterInfoOffset = -1;
        sample.firstSampleSequenceNumber = sample.sample.sequenceNumber;
        sample.coherentSetSequenceNumber = REDA_SEQUENCE_NUMBER_UNKNOWN;
        sample.sampleCount = 1;
        sample.writerGuid = PRESPsServiceRemoteEndpointKey_toGuid(WRITER_GUID);
    }
    NumberedSample(const NumberedSample &) = delete;
    NumberedSample &operator=(const NumberedSample &) = delete;
    std::string payload;
    COMMENDReceivedSample sample = {};
};

bool sameTime(const QAVClockTime &a, const QAVClockTime &b) {
    return a.sec == b.sec && a.frac == b.frac;
}

bool sameSn(const REDASequenceNumber &a, const REDASequenceNumber &b) {
    return a.high == b.high && a.low == b.low;
}

// What the reader listener of a test is called with; every call is also put on the fakes' trace.
struct ListenerSpy {
    int32_t dataAvailableCalls = 0;
    int32_t lostCalls = 0;
    PRESCountStatus lost = {};
    int32_t rejectedCalls = 0;
    PRESSampleRejectedStatus rejected = {};
    int32_t activeCalls = 0;
    MIGGuid activeGuid = {};
    const PRESPsReader *handle = nullptr;
    // What a test looks at while data available or sample lost is delivered.
    std::function<void(PRESPsReader *)> duringDelivery;
};
ListenerSpy g_spy;

void ListenerSpy_onDataAvailable(PRESPsReaderListener *, PRESPsReader *reader, REDAWorker *) {
    ++g_spy.dataAvailableCalls;
    g_spy.handle = reader;
    if (g_spy.duringDelivery) {
        g_spy.duringDelivery(reader);
    }
    psReaderListenerFakes().note("onDataAvailable");
}
void ListenerSpy_onSampleLost(PRESPsReaderListener *, PRESPsReader *reader, const PRESCountStatus *status,
                              REDAWorker *) {
    ++g_spy.lostCalls;
    g_spy.lost = *status;
    if (g_spy.duringDelivery) {
        g_spy.duringDelivery(reader);
    }
    psReaderListenerFakes().note("onSampleLost");
}
void ListenerSpy_onSampleRejected(PRESPsReaderListener *, PRESPsReader *,
                                  const PRESSampleRejectedStatus *status, REDAWorker *) {
    ++g_spy.rejectedCalls;
    g_spy.rejected = *status;
    psReaderListenerFakes().note("onSampleRejected");
}
void ListenerSpy_onRemoteWriterActive(PRESPsReaderListener *, PRESPsReader *, const MIGGuid *guid,
                                      REDAWorker *) {
    ++g_spy.activeCalls;
    g_spy.activeGuid = *guid;
    psReaderListenerFakes().note("onRemoteWriterActive");
}

// Each liveliness change a reader hears, read back as the change kind that made it.
void ListenerSpy_onLivelinessChanged(PRESPsReaderListener *, PRESPsReader *reader,
                                     const PRESLivelinessChangedStatus *status, REDAWorker *) {
    const PsLivelinessChange change = psLivelinessChangeOf(*status);
    psReaderListenerFakes().noteMatchStatus({reader, change.guid, change.changeKind});
    psReaderListenerFakes().note("onLivelinessChanged");
}

PRESPsReaderListener g_spyListener = {nullptr,
                                      nullptr,
                                      ListenerSpy_onSampleRejected,
                                      ListenerSpy_onLivelinessChanged,
                                      ListenerSpy_onSampleLost,
                                      nullptr,
                                      ListenerSpy_onDataAvailable,
                                      ListenerSpy_onRemoteWriterActive};

struct RemoteWriter {
    REDAWeakReference wr;
    PRESPsServiceRemoteWriterRW *rw;
};

struct Match {
    REDAWeakReference wr;
    PRESPsServiceReaderMatchRW *rw;
    PRESPsServiceRemoteEndpointKey channelGuid;
    PRESPsServiceReaderRW *reader;
    COMMENDPresHandle handle() const { return {wr, 0}; }
};

// What a keyed reader gave up through take.
struct TakenPair {
    int32_t value;  // -1 without valid data
    int32_t instanceState;
    bool fromWriter;  // a remote writer sent it (it has a publication handle)
    QAVClockTime receptionTime;
};

class PsReaderListenerTest : public PsEndpointTest {
protected:
    // Keyed readers' collators hold Pair samples.
    void configure() override { PsReader_usePairPlugin(&plugin); }
    void SetUp() override {
        PsEndpointTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        psReaderListenerFakes().reset();
        g_spy = ListenerSpy();
        ASSERT_TRUE(PRESTopic_enable(topic, nullptr, worker()));
        subscriber = readerGroup("", 0);
        ASSERT_TRUE(table()->enableGroup(table(), nullptr, subscriber, worker()));
    }
    void TearDown() override {
        if (f.service != nullptr) {
            // Matches and remote writers go with the tables (a keyed match's writer queue is given
            // back to its collator then); the remote writers' channel arrays with their finalizer.
            PsEndpointTest::TearDown();
        }
    }

    static PRESPsReaderProperty readerProperty(bool reliable) {
        PRESPsReaderProperty property = PRES_PS_READER_PROPERTY_DEFAULT;
        property.reliability.kind = reliable ? PRES_RELIABILITY_RELIABLE : PRES_RELIABILITY_BEST_EFFORT;
        return property;
    }
    // A keep-all keyed reader that holds at most maxSamples samples, at most perInstance of one
    // instance.
    static PRESPsReaderProperty keepAllProperty(bool reliable, int32_t maxSamples, int32_t perInstance) {
        PRESPsReaderProperty property = readerProperty(reliable);
        property.history = {PRES_HISTORY_KEEP_ALL, 1, 1};
        property.resourceLimits = {maxSamples, maxSamples, -1, 8, 16, -1, perInstance, 1};
        return property;
    }

    // A user reader of the kind, enabled, with the spy listener for the mask when it is not 0.
    PRESPsServiceReaderRW *enabledReader(MIGEntityId kind, bool reliable = false, uint32_t listenerMask = 0) {
        return enabledReader(kind, readerProperty(reliable), listenerMask);
    }
    PRESPsServiceReaderRW *enabledReader(MIGEntityId kind, const PRESPsReaderProperty &property,
                                         uint32_t listenerMask) {
        // The liveliness changes the reader hears are always recorded.
        PRESLocalEndpoint *endpoint = create(subscriber, kind, &property, nullptr, nullptr, &g_spyListener,
                                             listenerMask | PRES_STATUS_LIVELINESS_CHANGED);
        if (endpoint == nullptr || !table()->enableLocalEndpoint(table(), nullptr, endpoint, worker())) {
            ADD_FAILURE() << "reader of kind " << kind;
            return nullptr;
        }
        return readerRecord(endpoint);
    }

    // A valid remote writer record of that many channels, as discovery leaves it.
    RemoteWriter remoteWriter(const PRESPsServiceRemoteEndpointKey &guid, int32_t channels = 1) {
        RemoteWriter made = {REDA_WEAK_REFERENCE_INVALID, nullptr};
        REDACursor *cursor = PRESPsService_startCursor(
            &service()->remoteWriterTable, 0, PRES_PS_SERVICE_REMOTE_WRITER_TABLE, true, "test", worker());
        if (cursor == nullptr) {
            ADD_FAILURE();
            return made;
        }
        const PRESPsServiceRemoteWriterRO readOnly = {};
        int existed = 0;
        made.rw = static_cast<PRESPsServiceRemoteWriterRW *>(REDACursor_assertAndModifyReadWriteArea(
            cursor, nullptr, &existed, &made.wr, &guid, &readOnly, f.remoteEndpointArea));
        EXPECT_NE(made.rw, nullptr);
        if (made.rw != nullptr) {
            PRESPsServiceRemoteWriterRW *rw = made.rw;
            rw->channelCount = channels;
            rw->channelCapacity = channels;
            if (channels == 1) {
                rw->channelLastAvailableSn = &rw->inlineSn[0];
                rw->channelSnCopy = &rw->inlineSn[1];
            } else {
                rw->channelLastAvailableSn =
                    QAVOsapiHeap_allocateArray(&rw->channelLastAvailableSn, channels, REDASequenceNumber);
                rw->channelSnCopy =
                    QAVOsapiHeap_allocateArray(&rw->channelSnCopy, channels, REDASequenceNumber);
            }
            for (int32_t i = 0; i < channels; ++i) {
                rw->channelLastAvailableSn[i] = REDA_SEQUENCE_NUMBER_ZERO;
                rw->channelSnCopy[i] = REDA_SEQUENCE_NUMBER_ZERO;
            }
            rw->valid = 1;
        }
        REDACursor_finish(cursor);
        return made;
    }

    // The writer queue a keyed reader's match holds: the collator's own, made as linking makes it
    // (and inactive for a match that is not active, as the service leaves it).
    static PRESCstReaderCollatorRemoteWriterQueue *keyedWriterQueue(
        PRESPsServiceReaderRW *reader, const PRESPsServiceRemoteEndpointKey &guid, uint32_t state) {
        const MIGGuid writerGuid = PRESPsServiceRemoteEndpointKey_toGuid(guid);
        const MIGGuid noVirtualGuid = {};
        const QAVClockTime infinite = QAVClockTime_INFINITE;
        const PRESDurabilityQosPolicy durability = {};
        int32_t failReason = 0;
        REDASequenceNumber firstSn = {};
        PRESCstReaderCollatorRemoteWriterQueue *queue =
            PRESCstReaderCollator_getRemoteWriterQueue(reader->collator, &failReason, &firstSn, &writerGuid,
                                                       &noVirtualGuid, &infinite, &durability, 0, 0);
        EXPECT_NE(queue, nullptr) << "fail reason " << failReason;
        if (queue != nullptr && state != PRES_MATCH_STATE_ACTIVE) {
            uint16_t mask = 0;
            PRESQuerySlotChanges changes = {};
            const QAVClockTime now = {1, 0};
            PRESCstReaderCollator_inactivateRemoteWriterQueue(reader->collator, queue, &mask, &changes, &now,
                                                              &now);
        }
        return queue;
    }
    // The same for a keyless reader: its queue's own writer queue.
    static PRESPsReaderQueueRemoteWriterQueue *keylessWriterQueue(PRESPsServiceReaderRW *reader,
                                                                  const PRESPsServiceRemoteEndpointKey &guid,
                                                                  uint32_t state) {
        const MIGGuid writerGuid = PRESPsServiceRemoteEndpointKey_toGuid(guid);
        const MIGGuid noVirtualGuid = {};
        const QAVClockTime infinite = QAVClockTime_INFINITE;
        const PRESDurabilityQosPolicy durability = {};
        int32_t failReason = 0;
        REDASequenceNumber firstSn = {};
        PRESPsReaderQueueRemoteWriterQueue *queue = PRESPsReaderQueue_getRemoteWriterQueue(
            reader->queue, &failReason, &firstSn, &writerGuid, &noVirtualGuid, &infinite, &durability, 0, 0);
        EXPECT_NE(queue, nullptr) << "fail reason " << failReason;
        if (queue != nullptr && state != PRES_MATCH_STATE_ACTIVE) {
            uint16_t mask = 0;
            PRESQuerySlotChanges changes = {};
            const QAVClockTime now = {1, 0};
            PRESPsReaderQueue_inactivateRemoteWriterQueue(reader->queue, queue, &mask, &changes, &now, &now);
        }
        return queue;
    }

    // The record linking reader and writer on one channel, under the reader's area as linking
    // makes it; an active one counts in the remote writer's alive matches.
    Match match(PRESPsServiceReaderRW *reader, const RemoteWriter &writer,
                uint32_t state = PRES_MATCH_STATE_ACTIVE, int32_t channel = 0,
                const PRESPsServiceRemoteEndpointKey &guid = WRITER_GUID) {
        Match made = {REDA_WEAK_REFERENCE_INVALID, nullptr, guid, reader};
        made.channelGuid.objectId += (uint32_t)channel << 8;
        REDACursor *readers = PRESPsService_startCursor(
            &service()->readerTable, 0, PRES_PS_SERVICE_READER_TABLE, false, "test", worker());
        REDAExclusiveArea *readerArea = nullptr;
        if (readers != nullptr && REDACursor_gotoWeakReference(readers, nullptr, &reader->handle->recordWR)) {
            readerArea = REDACursor_getRecordExclusiveArea(readers);
        }
        if (readers != nullptr) {
            REDACursor_finish(readers);
        }
        REDACursor *cursor = PRESPsService_startCursor(&service()->readerMatchingRemoteWriterTable, 0,
                                                       PRES_PS_SERVICE_READER_MATCHING_REMOTE_WRITER_TABLE,
                                                       true, "test", worker());
        if (readerArea == nullptr || cursor == nullptr) {
            ADD_FAILURE();
            return made;
        }
        const PRESPsServiceReaderMatchKey key = {made.channelGuid, reader->handle->head.guid.objectId};
        const PRESPsServiceReaderMatchRO readOnly = {reader->handle->recordWR, writer.wr, 0, 0};
        int existed = 0;
        made.rw = static_cast<PRESPsServiceReaderMatchRW *>(REDACursor_assertAndModifyReadWriteArea(
            cursor, nullptr, &existed, &made.wr, &key, &readOnly, readerArea));
        EXPECT_NE(made.rw, nullptr);
        if (made.rw != nullptr) {
            made.rw->state = state;
            made.rw->matched = 1;
            made.rw->remoteWriterGuid = guid;
            if (reader->collator != nullptr) {
                made.rw->keyedWriterQueue = keyedWriterQueue(reader, guid, state);
            } else {
                made.rw->keylessWriterQueue = keylessWriterQueue(reader, guid, state);
            }
            made.rw->awaitedSn = REDA_SEQUENCE_NUMBER_UNKNOWN;
            made.rw->committedSn = REDA_SEQUENCE_NUMBER_ZERO;
            if (state == PRES_MATCH_STATE_ACTIVE) {
                ++writer.rw->aliveMatchCount;
            }
        }
        REDACursor_finish(cursor);
        return made;
    }

    // Removes the match record; its writer queue goes back to the reader's queue.
    void removeMatch(const Match &m) {
        if (m.rw != nullptr && m.rw->keylessWriterQueue != nullptr) {
            uint16_t mask = 0;
            PRESQuerySlotChanges changes = {};
            const QAVClockTime now = {1, 0};
            PRESPsReaderQueue_returnRemoteWriterQueue(m.reader->queue, m.rw->keylessWriterQueue, &mask,
                                                      &changes, &now, &now);
            m.rw->keylessWriterQueue = nullptr;
        }
        if (m.rw != nullptr && m.rw->keyedWriterQueue != nullptr) {
            uint16_t mask = 0;
            PRESQuerySlotChanges changes = {};
            const QAVClockTime now = {1, 0};
            PRESCstReaderCollator_returnRemoteWriterQueue(m.reader->collator, m.rw->keyedWriterQueue, &mask,
                                                          &changes, &now, &now, 0);
            m.rw->keyedWriterQueue = nullptr;
        }
        REDACursor *cursor = PRESPsService_startCursor(&service()->readerMatchingRemoteWriterTable, 0,
                                                       PRES_PS_SERVICE_READER_MATCHING_REMOTE_WRITER_TABLE,
                                                       true, "test", worker());
        ASSERT_NE(cursor, nullptr);
        EXPECT_TRUE(REDACursor_gotoWeakReference(cursor, nullptr, &m.wr));
        EXPECT_TRUE(REDACursor_removeRecord(cursor, nullptr, nullptr));
        REDACursor_finish(cursor);
    }

    // The remote writer's record as whoever reads its last-available numbers and liveliness
    // sees it: with what the samples noted on its matches folded in.
    PRESPsServiceRemoteWriterRW *folded(const RemoteWriter &writer,
                                        const PRESPsServiceRemoteEndpointKey &guid = WRITER_GUID) {
        EXPECT_TRUE(PRESPsService_foldMatchNotesIntoRemoteWriter(service(), writer.rw, guid, writer.wr,
                                                                 "test", worker()));
        return writer.rw;
    }

    // ---- the callbacks, as the engine calls them ----

    COMMENDReaderSampleListener *samples() { return &service()->readerSampleListener; }
    COMMENDReaderActivityListener *activity() { return &service()->readerActivityListener; }

    int newData(const Match &m, int64_t number, QAVClockTime reception = {50, 0}) {
        NumberedSample sample(number);
        return newData(m, sample.sample, reception);
    }
    int newData(const Match &m, COMMENDReceivedSample &sample, QAVClockTime reception = {50, 0}) {
        const COMMENDPresHandle handle = m.handle();
        return samples()->onNewData(samples(), nullptr, &REDA_SEQUENCE_NUMBER_UNKNOWN, &sample, -1,
                                    &reception, &handle, worker());
    }
    // A sample as a strict reliable engine reader hands it on: the first relevant number (the
    // base of its receive window) and its commit point.
    int reliableData(const Match &m, int64_t number, int64_t firstRelevant, int64_t commitPoint) {
        NumberedSample sample(number);
        MIGSequenceNumberSet window = {};
        window.base = sn(firstRelevant);
        const REDASequenceNumber commit = sn(commitPoint);
        const QAVClockTime reception = {50, 0};
        const COMMENDPresHandle handle = m.handle();
        return samples()->onNewData(samples(), &window, &commit, &sample.sample, -1, &reception, &handle,
                                    worker());
    }
    int lostData(const Match &m, int64_t first, uint32_t count, QAVClockTime time = {60, 0}) {
        const REDASequenceNumber firstLost = sn(first);
        const COMMENDPresHandle handle = m.handle();
        return samples()->onLostData(samples(), &firstLost, -1, &time, count, &handle, worker());
    }
    int commitData(const Match &m, int64_t upTo, int32_t missing = 0, QAVClockTime time = {70, 0}) {
        const REDASequenceNumber committed = sn(upTo);
        const COMMENDPresHandle handle = m.handle();
        return samples()->onCommitData(samples(), &committed, missing, &time, &handle, worker());
    }
    int32_t freeCount(const Match &m) {
        const COMMENDPresHandle handle = m.handle();
        return samples()->onGetFreeCount(samples(), &handle, worker());
    }
    int writerActive(const Match &m) {
        const COMMENDPresHandle handle = m.handle();
        return activity()->onRemoteWriterActive(activity(), &handle, worker());
    }
    int firstHeartbeat(const Match &m, int64_t announced) {
        const REDASequenceNumber last = sn(announced);
        const COMMENDPresHandle handle = m.handle();
        return activity()->onFirstHeartbeat(activity(), &handle, &last, worker());
    }

    // Everything the reader holds, taken through the reader's take operation, in the order
    // it gives it.
    std::vector<TakenPair> takeAll(PRESPsServiceReaderRW *reader) {
        std::vector<TakenPair> taken;
        void **samples = nullptr;
        PRESSampleInfo **infos = nullptr;
        int32_t count = 0;
        PRESPsReaderLoanToken token = 0;
        int32_t failReason = 0;
        if (!PRESPsReader_take(reader->handle, &failReason, &samples, &count, &infos, &token, -1,
                               PRES_ANY_STATE, PRES_ANY_STATE, PRES_ANY_STATE, worker())) {
            ADD_FAILURE() << "take failed: " << std::hex << failReason;
            return taken;
        }
        for (int32_t i = 0; i < count; ++i) {
            const PRESSampleInfo &info = *infos[i];
            const Pair *pair = static_cast<const Pair *>(samples[i]);
            taken.push_back({info.valid_data != 0 ? pair->value : -1,
                             info.instance_state,
                             info.publication_handle.is_valid != 0,
                             {info.reception_time.sec, info.reception_time.nanosec}});
        }
        if (count > 0) {
            PRESPsReader_finish(reader->handle, samples, count, infos, token, worker());
        }
        return taken;
    }
    static std::vector<int32_t> valuesOf(const std::vector<TakenPair> &taken) {
        std::vector<int32_t> values;
        for (const TakenPair &t : taken) {
            values.push_back(t.value);
        }
        return values;
    }
    // The visible entries of a keyed reader's collator, in the order they became visible.
    static std::vector<const PRESCstReaderCollatorEntry *> visibleEntries(
        const PRESPsServiceReaderRW *reader) {
        std::vector<const PRESCstReaderCollatorEntry *> entries;
        for (const PRESCstReaderCollatorEntry *e = reader->collator->visibleHead; e != nullptr;
             e = e->visibleNext) {
            entries.push_back(e);
        }
        return entries;
    }

    PRESGroup *subscriber = nullptr;

    // The number up to which the queue of the match has committed: the match's writer queue is
    // told by its queue's commit, as the engine's commit would tell it.
    void committed(const Match &m, int64_t number) {
        if (m.rw->keylessWriterQueue != nullptr) {
            const REDASequenceNumber upTo = sn(number);
            int32_t lost = 0;
            uint16_t mask = 0;
            PRESQuerySlotChanges changes = {};
            const QAVClockTime now = {1, 0};
            PRESPsReaderQueue_commitData(m.reader->queue, &lost, m.rw->keylessWriterQueue, &upTo, -1, &now,
                                         &now, &mask, &changes, worker());
        }
        if (m.rw->keyedWriterQueue != nullptr) {
            const REDASequenceNumber upTo = sn(number);
            int32_t lost = 0, rejected = 0, reason = 0;
            MIGKeyHash key = {};
            uint16_t mask = 0;
            PRESQuerySlotChanges changes = {};
            const QAVClockTime now = {1, 0};
            PRESCstReaderCollator_commitData(m.reader->collator, &lost, &rejected, &reason, &key,
                                             m.rw->keyedWriterQueue, &upTo, -1, &now, &now, &mask, &changes,
                                             worker());
        }
    }
};

TEST_F(PsReaderListenerTest, CallbacksAreInstalledInTheEngineListenerRecordsInSlotOrder) {
    const COMMENDReaderSampleListener &matched = service()->readerSampleListener;
    EXPECT_EQ(matched.onNewData, PRESPsService_readerSampleListenerOnNewData);
    EXPECT_EQ(matched.onLostData, PRESPsService_readerSampleListenerOnLostData);
    EXPECT_EQ(matched.onCommitData, PRESPsService_readerSampleListenerOnCommitData);
    EXPECT_EQ(matched.onGetFreeCount, PRESPsService_readerSampleListenerOnGetFreeCount);
    EXPECT_EQ(matched.listenerData, service());
    const COMMENDReaderSampleListener &anonymous = service()->anonReaderSampleListener;
    EXPECT_EQ(anonymous.onNewData, PRESPsService_readerSampleListenerOnNewDataAnon);
    EXPECT_EQ(anonymous.onLostData, nullptr);
    EXPECT_EQ(anonymous.onCommitData, nullptr);
    EXPECT_EQ(anonymous.onGetFreeCount, nullptr);
    EXPECT_EQ(anonymous.listenerData, service());
    const COMMENDReaderActivityListener &act = service()->readerActivityListener;
    EXPECT_EQ(act.onRemoteWriterInactive, PRESPsService_readerActivityListenerOnRemoteWriterInactive);
    EXPECT_EQ(act.onRemoteWriterActive, PRESPsService_readerActivityListenerOnRemoteWriterActive);
    EXPECT_EQ(act.onStateRequest, PRESPsService_readerActivityListenerOnStateRequest);
    EXPECT_EQ(act.onFirstHeartbeat, PRESPsService_readerSampleListenerOnFirstHeartbeat);
    EXPECT_EQ(act.listenerData, service());
}

// A keyless reader's queue takes the sample into the match's writer queue, counting what the
// engine says it holds of the writer; a best-effort reader shows it at once, with its reception
// time; a sample the queue refuses makes the callback answer 0.
TEST_F(PsReaderListenerTest, NewDataReachesTheKeylessQueueWithTheMatchesWriterQueue) {
    RemoteWriter writer = remoteWriter(WRITER_GUID);
    PRESPsServiceReaderRW *reader =
        enabledReader(PRES_ENTITY_KIND_READER_NO_KEY, keepAllProperty(false, 1, 1), 0);
    ASSERT_NE(reader, nullptr);
    const Match m = match(reader, writer);
    ASSERT_NE(m.rw->keylessWriterQueue, nullptr);
    const MIGGuid writerGuid = PRESPsServiceRemoteEndpointKey_toGuid(WRITER_GUID);
    EXPECT_EQ(memcmp(&m.rw->keylessWriterQueue->writerGuid, &writerGuid, sizeof(MIGGuid)), 0);

    // The engine holds 2 of the writer's samples, this one included: one too many for a reader
    // of one sample.
    NumberedSample sample(5);
    MIGSequenceNumberSet receivedSet = {};
    const REDASequenceNumber firstMissing = sn(3);
    const COMMENDPresHandle handle = m.handle();
    const QAVClockTime early = {40, 0};
    EXPECT_EQ(samples()->onNewData(samples(), &receivedSet, &firstMissing, &sample.sample, 2, &early, &handle,
                                   worker()),
              0)
        << "the queue's refusal is the callback's";
    EXPECT_EQ(reader->status.sampleRejected.totalCount, 1);
    EXPECT_EQ(reader->queue->committedSampleCount, 0);

    // Without a count from the engine the next one fits.
    EXPECT_EQ(newData(m, 6, {77, 0x80000000}), 1);
    const std::vector<TakenPair> taken = takeAll(reader);
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].value, 60);
    EXPECT_TRUE(taken[0].fromWriter);
    EXPECT_TRUE(sameTime(taken[0].receptionTime, QAVClockTime{77, 500000000}));
    // The remote writer has the highest number received and the time of the last reception.
    EXPECT_TRUE(sameSn(folded(writer)->channelLastAvailableSn[0], sn(6)));
    EXPECT_TRUE(sameTime(writer.rw->lastLivelinessAssertion, QAVClockTime{77, 0x80000000}));
}

// A keyed reader's collator takes the sample into the match's writer queue: a reliable reader's
// sample waits there while the engine's window says older ones are missing, and shows (with its
// reception time) once they are in; a sample the collator refuses makes the callback answer 0.
TEST_F(PsReaderListenerTest, NewDataReachesTheKeyedCollatorThroughTheMatchesWriterQueue) {
    RemoteWriter writer = remoteWriter(WRITER_GUID);
    PRESPsServiceReaderRW *reader =
        enabledReader(PRES_ENTITY_KIND_READER_WITH_KEY, keepAllProperty(true, 2, 2), DATA_AVAILABLE);
    ASSERT_NE(reader, nullptr);
    const Match m = match(reader, writer);

    NumberedSample fifth(5);
    MIGSequenceNumberSet window = {};
    window.base = sn(3);
    REDASequenceNumber commitPoint = sn(3);
    const QAVClockTime reception = {77, 0x80000000};
    const COMMENDPresHandle handle = m.handle();
    EXPECT_EQ(samples()->onNewData(samples(), &window, &commitPoint, &fifth.sample, -1, &reception, &handle,
                                   worker()),
              1);
    EXPECT_EQ(m.rw->keyedWriterQueue->waitingSamples, 1) << "3 and 4 are missing";
    EXPECT_TRUE(takeAll(reader).empty());
    EXPECT_EQ(g_spy.dataAvailableCalls, 0);

    NumberedSample third(3);
    commitPoint = sn(6);  // 4 was given up by the engine
    EXPECT_EQ(samples()->onNewData(samples(), &window, &commitPoint, &third.sample, -1, &reception, &handle,
                                   worker()),
              1);
    EXPECT_EQ(g_spy.dataAvailableCalls, 1);
    EXPECT_EQ(m.rw->keyedWriterQueue->waitingSamples, 0);
    const std::vector<TakenPair> taken = takeAll(reader);
    EXPECT_EQ(valuesOf(taken), (std::vector<int32_t>{30, 50}));
    for (const TakenPair &t : taken) {
        EXPECT_TRUE(t.fromWriter);
        // Reported to the application in nanoseconds: 0x80000000 is half a second.
        EXPECT_TRUE(sameTime(t.receptionTime, QAVClockTime{77, 500000000})) << t.value;
    }

    // The reader holds two at most: the third is refused, and the callback says so.
    window.base = sn(6);
    for (int64_t number = 6; number <= 8; ++number) {
        NumberedSample next(number);
        commitPoint = sn(number + 1);
        EXPECT_EQ(samples()->onNewData(samples(), &window, &commitPoint, &next.sample, -1, &reception,
                                       &handle, worker()),
                  number < 8 ? 1 : 0)
            << number;
        window.base = commitPoint;
    }
    EXPECT_EQ(reader->status.sampleRejected.totalCount, 1);
    EXPECT_EQ(reader->status.sampleLost.totalCount, 0) << "a reliable reader has it sent again";
    EXPECT_TRUE(sameSn(folded(writer)->channelLastAvailableSn[0], sn(8)));
}

TEST_F(PsReaderListenerTest, ASeparateTimeStampClockIsReadOncePerQueueCall) {
    PRESPsServiceReaderRW *reader = enabledReader(PRES_ENTITY_KIND_READER_WITH_KEY);
    ASSERT_NE(reader, nullptr);
    const Match m = match(reader, remoteWriter(WRITER_GUID));
    // A time-stamp clock apart from the event clock, counting its readings.
    struct StampClock {
        QAVClock parent;
        int32_t readings;
    };
    static StampClock stampClock;
    stampClock = {};
    stampClock.parent.getTime = [](QAVClock *clock, QAVClockTime *out) {
        ++reinterpret_cast<StampClock *>(clock)->readings;
        *out = {4242, 7};
        return 1;
    };
    QAVClock *saved = service()->facade->externalClock;
    service()->facade->externalClock = &stampClock.parent;
    newData(m, 1, {50, 0});
    commitData(m, 1, 0, {70, 0});
    service()->facade->externalClock = saved;

    // The stamp is the entry's arrival timestamp (the base of its lifespan and filters); the
    // engine's reception time is what the application is told.
    const std::vector<const PRESCstReaderCollatorEntry *> entries = visibleEntries(reader);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE(sameTime(entries[0]->arrivalTimestamp, QAVClockTime{4242, 7}));
    EXPECT_TRUE(sameTime(entries[0]->receptionTime, QAVClockTime{50, 0}));
    EXPECT_EQ(stampClock.readings, 2) << "once for the sample, once for the commit";
}

TEST_F(PsReaderListenerTest, HighestReceivedNumberIsKeptPerChannelAndARepairLeavesIt) {
    PRESPsServiceReaderRW *reader = enabledReader(PRES_ENTITY_KIND_READER_WITH_KEY);
    ASSERT_NE(reader, nullptr);
    RemoteWriter writer = remoteWriter(WRITER_GUID, 2);
    writer.rw->channelLastAvailableSn[0] = sn(3);
    const Match channel1 = match(reader, writer, PRES_MATCH_STATE_ACTIVE, 1);

    newData(channel1, 7);
    EXPECT_TRUE(sameSn(folded(writer)->channelLastAvailableSn[1], sn(7)));
    EXPECT_TRUE(sameSn(writer.rw->channelLastAvailableSn[0], sn(3))) << "another channel's entry";
    newData(channel1, 4);  // a repair
    EXPECT_TRUE(sameSn(folded(writer)->channelLastAvailableSn[1], sn(7)));
    std::vector<int32_t> values = valuesOf(takeAll(reader));
    std::sort(values.begin(), values.end());
    EXPECT_EQ(values, (std::vector<int32_t>{40, 70})) << "the repair still reaches the queue";
}

TEST_F(PsReaderListenerTest, SamplesSentBeforeAStrengthChangeKeepThePreviousStrength) {
    PRESPsServiceReaderRW *reader = enabledReader(PRES_ENTITY_KIND_READER_WITH_KEY);
    ASSERT_NE(reader, nullptr);
    RemoteWriter writer = remoteWriter(WRITER_GUID);
    const Match m = match(reader, writer);
    // Discovery raised the strength from 10 to 20 when the writer had sent up to 8.
    writer.rw->previousOwnershipStrength = 10;
    writer.rw->ownershipStrength = 20;
    writer.rw->channelSnCopy[0] = sn(8);

    newData(m, 8);
    newData(m, 9);
    // Each entry keeps the strength its sample came with.
    const std::vector<const PRESCstReaderCollatorEntry *> entries = visibleEntries(reader);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0]->ownershipStrength, 10);
    EXPECT_EQ(entries[1]->ownershipStrength, 20);
}

TEST_F(PsReaderListenerTest, AStrengthChangeCountsEverySampleReceivedBeforeIt) {
    PRESPsServiceReaderRW *reader = enabledReader(PRES_ENTITY_KIND_READER_WITH_KEY);
    ASSERT_NE(reader, nullptr);
    // Discovery announces the writer with strength 10.
    char noPartition[1] = "";
    char topicName[] = "Square";
    char typeName[] = "ShapeType";
    PRESPsRemoteWriterProperty property = {};
    property.topicName = topicName;
    property.typeName = typeName;
    property.partition = {1, 0, noPartition};
    property.unicastLocators.locators.count = 1;
    property.unicastLocators.locators.locators[0].transport = 1;
    property.unicastLocators.locators.locators[0].port = 7410;
    property.ownershipStrength = 10;
    property.channelCount = 1;
    auto announce = [&] {
        int32_t failReason = 0;
        EXPECT_TRUE(table()->assertRemoteEndpoint(table(), &failReason, &WRITER_GUID, &property, worker()))
            << std::hex << failReason;
    };
    announce();
    RemoteWriter writer = {REDA_WEAK_REFERENCE_INVALID, nullptr};
    {
        PRESPsServiceCursorStack cursors;
        REDACursor *cursor = cursors.push(PRESPsService_startCursor(
            &service()->remoteWriterTable, 0, PRES_PS_SERVICE_REMOTE_WRITER_TABLE, false, "test", worker()));
        ASSERT_TRUE(cursor != nullptr && REDACursor_gotoKeyEqual(cursor, nullptr, &WRITER_GUID));
        ASSERT_TRUE(REDACursor_getWeakReference(cursor, nullptr, &writer.wr));
        writer.rw = static_cast<PRESPsServiceRemoteWriterRW *>(REDACursor_modifyReadWriteArea(cursor));
        ASSERT_NE(writer.rw, nullptr);
    }
    const Match m = match(reader, writer);
    newData(m, 8);

    // Announced again with strength 20: the sample received before counts as sent before the
    // change, as does a repair of an earlier one; a later one has the new strength.
    property.ownershipStrength = 20;
    announce();
    ASSERT_EQ(writer.rw->ownershipStrength, 20);
    newData(m, 7);
    newData(m, 9);

    std::vector<int32_t> strengths;
    for (const PRESCstReaderCollatorEntry *entry : visibleEntries(reader)) {
        strengths.push_back(entry->ownershipStrength);
    }
    EXPECT_EQ(strengths, (std::vector<int32_t>{10, 10, 20}));
}

TEST_F(PsReaderListenerTest, TheRemoteWriterKeepsWhatItsSamplesToldWhenTheReaderGoes) {
    PRESPsServiceReaderRW *reader = enabledReader(PRES_ENTITY_KIND_READER_WITH_KEY);
    ASSERT_NE(reader, nullptr);
    RemoteWriter writer = remoteWriter(WRITER_GUID);
    const Match m = match(reader, writer);
    newData(m, 6, {70, 0});

    ASSERT_TRUE(table()->destroyLocalEndpoint(table(), nullptr, subscriber, &reader->handle->head, worker()));
    // No match is left to fold in: the record holds it.
    EXPECT_TRUE(sameSn(writer.rw->channelLastAvailableSn[0], sn(6)));
    EXPECT_TRUE(sameTime(writer.rw->lastLivelinessAssertion, QAVClockTime{70, 0}));
}

// A sample the reader's limits refuse reached the reader: it is counted as rejected and never as
// lost, whether or not the writer will send it again.
TEST_F(PsReaderListenerTest, ASampleRejectedByTheLimitsIsNotCountedAsLost) {
    for (const bool reliable : {false, true}) {
        SCOPED_TRACE(reliable ? "reliable" : "best effort");
        g_spy = ListenerSpy();
        // A keyless reader that holds one sample refuses the second.
        PRESPsServiceReaderRW *reader =
            enabledReader(PRES_ENTITY_KIND_READER_NO_KEY, keepAllProperty(reliable, 1, 1),
                          PRES_STATUS_SAMPLE_LOST | PRES_STATUS_SAMPLE_REJECTED);
        ASSERT_NE(reader, nullptr);
        const Match m = match(reader, remoteWriter({1, 2, 3, reliable ? 0x102u : 0x202u}),
                              PRES_MATCH_STATE_ACTIVE, 0, {1, 2, 3, reliable ? 0x102u : 0x202u});
        EXPECT_EQ(newData(m, 1), 1);
        EXPECT_EQ(newData(m, 2), 0);
        EXPECT_EQ(reader->status.sampleRejected.totalCount, 1);
        EXPECT_EQ(g_spy.rejectedCalls, 1);
        EXPECT_EQ(reader->status.sampleLost.totalCount, 0);
        EXPECT_EQ(g_spy.lostCalls, 0);
    }
}

TEST_F(PsReaderListenerTest, NewDataForAnInactiveMatchReportsTheWriterAliveBeforeTheData) {
    LogCapture capture(&QAVLog_g_maskPres);
    PRESPsServiceReaderRW *first = enabledReader(PRES_ENTITY_KIND_READER_WITH_KEY, false, DATA_AVAILABLE);
    PRESPsServiceReaderRW *second = enabledReader(PRES_ENTITY_KIND_READER_WITH_KEY);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    RemoteWriter writer = remoteWriter(WRITER_GUID);
    const Match firstMatch = match(first, writer, PRES_MATCH_STATE_INACTIVE);
    const Match secondMatch = match(second, writer, PRES_MATCH_STATE_INACTIVE);
    ASSERT_EQ(writer.rw->aliveMatchCount, 0);
    ASSERT_EQ(firstMatch.rw->keyedWriterQueue->active, 0);

    EXPECT_EQ(newData(firstMatch, 1), 1);
    EXPECT_EQ(firstMatch.rw->state, PRES_MATCH_STATE_ACTIVE);
    EXPECT_EQ(writer.rw->aliveMatchCount, 1);
    EXPECT_EQ(firstMatch.rw->keyedWriterQueue->active, 1) << "the collator's writer queue came back";
    const std::vector<std::string> expected = {"onLivelinessChanged", "onDataAvailable"};
    EXPECT_EQ(psReaderListenerFakes().trace, expected);
    ASSERT_EQ(psReaderListenerFakes().matchStatusCalls.size(), 1u);
    const PsReaderMatchStatusCall &status = psReaderListenerFakes().matchStatusCalls[0];
    EXPECT_EQ(status.reader, first->handle);
    EXPECT_EQ(status.changeKind, PRES_MATCH_CHANGE_BECAME_ACTIVE);
    EXPECT_EQ(memcmp(&status.remoteWriterGuid, &WRITER_GUID, sizeof(MIGGuid)), 0);
    EXPECT_TRUE(capture.contains(
        "PRESPsService_readerSampleListenerOnNewData:reader liveliness change to BECAME_ACTIVE\n"));
    // The sample's instance counts the writer alive.
    const std::vector<TakenPair> taken = takeAll(first);
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].instanceState, PRES_ALIVE_INSTANCE_STATE);

    // The writer is alive already, but liveliness belongs to each (reader, writer) pair: the
    // other reader hears of it too.
    newData(secondMatch, 1);
    EXPECT_EQ(secondMatch.rw->state, PRES_MATCH_STATE_ACTIVE);
    EXPECT_EQ(writer.rw->aliveMatchCount, 2);
    ASSERT_EQ(psReaderListenerFakes().matchStatusCalls.size(), 2u);
    EXPECT_EQ(psReaderListenerFakes().matchStatusCalls[1].reader, second->handle);
    EXPECT_EQ(psReaderListenerFakes().matchStatusCalls[1].changeKind, PRES_MATCH_CHANGE_BECAME_ACTIVE);
    EXPECT_EQ(secondMatch.rw->keyedWriterQueue->active, 1);
}

// After its first sample a match goes straight to the reader record it noted: each match still
// reaches its own reader, and a reader on its way out is still refused.
TEST_F(PsReaderListenerTest, LaterSamplesGoToTheReaderTheMatchNotedWhileItIsEnabled) {
    PRESPsServiceReaderRW *first = enabledReader(PRES_ENTITY_KIND_READER_WITH_KEY);
    PRESPsServiceReaderRW *second = enabledReader(PRES_ENTITY_KIND_READER_WITH_KEY);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    RemoteWriter writer = remoteWriter(WRITER_GUID);
    const Match firstMatch = match(first, writer);
    const Match secondMatch = match(second, writer);
    EXPECT_EQ(newData(firstMatch, 1), 1);
    EXPECT_EQ(newData(secondMatch, 1), 1);
    EXPECT_EQ(firstMatch.rw->readerRecord, first);
    EXPECT_EQ(secondMatch.rw->readerRecord, second);

    EXPECT_EQ(newData(secondMatch, 2), 1);
    EXPECT_EQ(newData(firstMatch, 3), 1);
    EXPECT_EQ(valuesOf(takeAll(first)), (std::vector<int32_t>{10, 30}));
    EXPECT_EQ(valuesOf(takeAll(second)), (std::vector<int32_t>{10, 20}));

    LogCapture capture(&QAVLog_g_maskPres);
    first->handle->head.state = PRES_ENTITY_STATE_BEING_DESTROYED;
    EXPECT_EQ(newData(firstMatch, 4), 0);
    EXPECT_EQ(newData(secondMatch, 4), 1);
    first->handle->head.state = PRES_ENTITY_STATE_ENABLED;
    EXPECT_TRUE(
        capture.contains("PRESPsService_readerSampleListenerOnNewData:pres psReader already destroyed\n"))
        << capture.text();
    EXPECT_EQ(first->collator->sampleCount, 0);
    EXPECT_EQ(valuesOf(takeAll(second)), (std::vector<int32_t>{40}));
}

// Takes and loan returns a data-available listener makes on its own thread use the record it
// was called for, with no cursor: each reader still gives its own samples, a reader whose state
// changed under the listener is refused as through the table, and nothing stays marked once the
// listener returns.
TEST_F(PsReaderListenerTest, TakesInAListenerUseTheRecordItWasCalledFor) {
    PRESPsServiceReaderRW *heard = enabledReader(PRES_ENTITY_KIND_READER_WITH_KEY, false, DATA_AVAILABLE);
    PRESPsServiceReaderRW *other = enabledReader(PRES_ENTITY_KIND_READER_WITH_KEY, false, DATA_AVAILABLE);
    ASSERT_NE(heard, nullptr);
    ASSERT_NE(other, nullptr);
    RemoteWriter writer = remoteWriter(WRITER_GUID);
    const Match heardMatch = match(heard, writer);
    const Match otherMatch = match(other, writer);
    EXPECT_EQ(newData(otherMatch, 2), 1);

    std::vector<int32_t> fromOther;
    std::vector<int32_t> fromHeard;
    bool takeRefused = false;
    g_spy.duringDelivery = [&](PRESPsReader *handle) {
        if (handle != heard->handle) {
            return;
        }
        // Only the reader whose listener runs is marked, with this thread's worker.
        EXPECT_EQ(PRESPsReader_listenerWorker(heard->handle), worker());
        EXPECT_EQ(PRESPsReader_listenerWorker(other->handle), nullptr);
        for (const int32_t value : valuesOf(takeAll(other))) {
            fromOther.push_back(value);
        }
        for (const int32_t value : valuesOf(takeAll(heard))) {
            fromHeard.push_back(value);
        }
        heard->handle->head.state = PRES_ENTITY_STATE_BEING_DESTROYED;
        void **samples = nullptr;
        PRESSampleInfo **infos = nullptr;
        int32_t count = 0;
        PRESPsReaderLoanToken token = 0;
        int32_t failReason = 0;
        takeRefused = !PRESPsReader_take(heard->handle, &failReason, &samples, &count, &infos, &token, -1,
                                         PRES_ANY_STATE, PRES_ANY_STATE, PRES_ANY_STATE, worker());
        heard->handle->head.state = PRES_ENTITY_STATE_ENABLED;
    };
    LogCapture capture(&QAVLog_g_maskPres);
    EXPECT_EQ(newData(heardMatch, 1), 1);
    EXPECT_EQ(newData(heardMatch, 3), 1);
    g_spy.duringDelivery = nullptr;
    EXPECT_EQ(fromOther, (std::vector<int32_t>{20}));
    EXPECT_EQ(fromHeard, (std::vector<int32_t>{10, 30}));
    EXPECT_TRUE(takeRefused);
    EXPECT_TRUE(capture.contains("PRESPsReader_takeI:pres psReader already destroyed\n")) << capture.text();
    EXPECT_EQ(heard->handle->listenerWorker, nullptr);
    EXPECT_EQ(heard->handle->listenerRecord, nullptr);
    EXPECT_EQ(heard->collator->loanedSamples, 0);

    EXPECT_EQ(newData(heardMatch, 4), 1);
    EXPECT_EQ(valuesOf(takeAll(heard)), (std::vector<int32_t>{40}));
    EXPECT_EQ(heard->collator->loanedSamples, 0);
}

// The engines hand a sample on holding the reader's area (their remote writer's claim): the match,
// which lives in that area, is then claimed without a cursor of the match table. Lock-free copies
// of the match see the modification in progress until the call ends and a published one after;
// the sample arrives as through the cursor.
TEST_F(PsReaderListenerTest, NewDataUnderTheReadersAreaClaimsTheMatchWithoutACursor) {
    PRESPsServiceReaderRW *heard = enabledReader(PRES_ENTITY_KIND_READER_WITH_KEY, false, DATA_AVAILABLE);
    ASSERT_NE(heard, nullptr);
    RemoteWriter writer = remoteWriter(WRITER_GUID);
    const Match heardMatch = match(heard, writer);
    PRESPsServiceTable *matches = &service()->readerMatchingRemoteWriterTable;
    const auto startedMatchCursors = [&] {
        int32_t started = 0;
        for (REDACursorPerWorker *perWorker : matches->cursors) {
            if (perWorker == nullptr) {
                break;
            }
            const auto *cursor =
                static_cast<REDACursor *>(REDAWorker_assertObject(worker(), perWorker->objectPerWorker));
            started += cursor != nullptr && (cursor->state & REDA_CURSOR_STATE_STARTED) != 0 ? 1 : 0;
        }
        return started;
    };
    // A lock-free copy of the match's state: false while a modification is in progress.
    const auto copyMatchState = [&](uint32_t *state) {
        REDACursor *cursor = PRESPsService_startCursor(
            matches, 0, PRES_PS_SERVICE_READER_MATCHING_REMOTE_WRITER_TABLE, false, "test", worker());
        const bool copied =
            cursor != nullptr && REDACursor_gotoWeakReference(cursor, nullptr, &heardMatch.wr) &&
            REDACursor_copyReadWriteArea(cursor, nullptr, state, sizeof(*state),
                                         (int32_t)offsetof(PRESPsServiceReaderMatchRW, state), 1);
        if (cursor != nullptr) {
            REDACursor_finish(cursor);
        }
        return copied;
    };
    uint32_t state = 0;
    ASSERT_TRUE(copyMatchState(&state));

    REDACursor *readers = PRESPsService_startCursor(&service()->readerTable, 0, PRES_PS_SERVICE_READER_TABLE,
                                                    false, "test", worker());
    ASSERT_NE(readers, nullptr);
    ASSERT_TRUE(REDACursor_gotoWeakReference(readers, nullptr, &heard->handle->recordWR));
    REDAExclusiveArea *readerArea = REDACursor_getRecordExclusiveArea(readers);
    REDACursor_finish(readers);
    ASSERT_NE(readerArea, nullptr);
    ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker(), nullptr, readerArea));

    int32_t cursorsDuringDelivery = -1;
    bool copiedDuringDelivery = true;
    std::vector<int32_t> taken;
    g_spy.duringDelivery = [&](PRESPsReader *handle) {
        if (handle != heard->handle) {
            return;
        }
        cursorsDuringDelivery = startedMatchCursors();
        uint32_t during = 0;
        copiedDuringDelivery = copyMatchState(&during);
        for (const int32_t value : valuesOf(takeAll(heard))) {
            taken.push_back(value);
        }
    };
    EXPECT_EQ(newData(heardMatch, 1), 1);
    g_spy.duringDelivery = nullptr;
    EXPECT_EQ(cursorsDuringDelivery, 0);
    EXPECT_FALSE(copiedDuringDelivery);
    EXPECT_EQ(taken, (std::vector<int32_t>{10}));
    state = 0;
    EXPECT_TRUE(copyMatchState(&state));
    EXPECT_EQ(state, (uint32_t)PRES_MATCH_STATE_ACTIVE);
    EXPECT_EQ(heardMatch.rw->readerRecord, heard);
    EXPECT_TRUE(REDAWorker_leaveExclusiveArea(worker(), nullptr, readerArea));

    // Without the area the cursor claims it as before: the same sample path.
    EXPECT_EQ(newData(heardMatch, 2), 1);
    EXPECT_EQ(valuesOf(takeAll(heard)), (std::vector<int32_t>{20}));
    EXPECT_TRUE(copyMatchState(&state));
}

// A keyless reader's listener takes from its own record too: the frame that takes the marked
// record notes the reader's queue kind as the frame through the table does.
TEST_F(PsReaderListenerTest, AKeylessReadersListenerTakesFromItsQueue) {
    PRESPsServiceReaderRW *heard = enabledReader(PRES_ENTITY_KIND_READER_NO_KEY, false, DATA_AVAILABLE);
    ASSERT_NE(heard, nullptr);
    RemoteWriter writer = remoteWriter(WRITER_GUID);
    const Match m = match(heard, writer);
    std::vector<int32_t> fromHeard;
    g_spy.duringDelivery = [&](PRESPsReader *handle) {
        if (handle != heard->handle) {
            return;
        }
        EXPECT_EQ(PRESPsReader_listenerWorker(heard->handle), worker());
        for (const int32_t value : valuesOf(takeAll(heard))) {
            fromHeard.push_back(value);
        }
    };
    EXPECT_EQ(newData(m, 1), 1);
    EXPECT_EQ(newData(m, 2), 1);
    g_spy.duringDelivery = nullptr;
    EXPECT_EQ(fromHeard, (std::vector<int32_t>{10, 20}));
    EXPECT_EQ(heard->queue->committedSampleCount, 0);
}

TEST_F(PsReaderListenerTest, DataAvailableGoesThroughTheListenerChain) {
    RemoteWriter writer = remoteWriter(WRITER_GUID);
    // The reader's own listener takes it.
    PRESPsServiceReaderRW *listened = enabledReader(PRES_ENTITY_KIND_READER_NO_KEY, false, DATA_AVAILABLE);
    ASSERT_NE(listened, nullptr);
    newData(match(listened, writer), 1);
    EXPECT_EQ(g_spy.dataAvailableCalls, 1);
    EXPECT_EQ(g_spy.handle, listened->handle);
    EXPECT_EQ(listened->handle->dataAvailablePending, 0);

    // The group mask holds data on readers but there is no group listener: nobody is called and
    // both flags and both conditions keep the news.
    PRESPsServiceReaderRW *unheard = enabledReader(PRES_ENTITY_KIND_READER_NO_KEY);
    ASSERT_NE(unheard, nullptr);
    unheard->groupListenerMask = PRES_STATUS_DATA_ON_READERS;
    PRESPsReaderGroup *group = unheard->handle->group;
    g_spy = ListenerSpy();
    newData(match(unheard, writer), 1);
    EXPECT_EQ(g_spy.dataAvailableCalls, 0);
    EXPECT_EQ(unheard->handle->dataAvailablePending, 1);
    EXPECT_EQ(group->dataOnReadersPending, 1);
    EXPECT_NE(unheard->handle->statusCondition.changedStatuses & DATA_AVAILABLE, 0u);
    EXPECT_EQ(unheard->handle->statusCondition.base.triggerValue, 1);
    EXPECT_NE(group->statusCondition.changedStatuses & PRES_STATUS_DATA_ON_READERS, 0u);

    // A sample that made no data available raises nothing: a reliable reader's sample 3 waits
    // for 1 and 2.
    PRESPsServiceReaderRW *quiet = enabledReader(PRES_ENTITY_KIND_READER_NO_KEY, true, DATA_AVAILABLE);
    ASSERT_NE(quiet, nullptr);
    g_spy = ListenerSpy();
    const Match waiting = match(quiet, writer);
    EXPECT_EQ(reliableData(waiting, 3, 1, 1), 1);
    EXPECT_EQ(waiting.rw->keylessWriterQueue->pendingSampleCount, 1);
    EXPECT_EQ(g_spy.dataAvailableCalls, 0);
    EXPECT_EQ(quiet->handle->dataAvailablePending, 0);
}

// The sample path reaches a match's reader without claiming the reader's record (the match's
// claim holds the reader's area), so a listener it calls finds the record as a lock-free copy
// does: not in the middle of a modification. From the first sample of a match on, and on the
// lost-data path as well.
TEST_F(PsReaderListenerTest, AListenerFindsItsReadersRecordUnclaimed) {
    RemoteWriter writer = remoteWriter(WRITER_GUID);
    for (const MIGEntityId kind : {PRES_ENTITY_KIND_READER_NO_KEY, PRES_ENTITY_KIND_READER_WITH_KEY}) {
        SCOPED_TRACE(kind);
        PRESPsServiceReaderRW *reader = enabledReader(kind, false, DATA_AVAILABLE | PRES_STATUS_SAMPLE_LOST);
        ASSERT_NE(reader, nullptr);
        const Match m = match(reader, writer);
        std::vector<int> copies;
        g_spy = ListenerSpy();
        g_spy.duringDelivery = [&](PRESPsReader *handle) {
            REDACursor *cursor = PRESPsService_startCursor(
                &service()->readerTable, 0, PRES_PS_SERVICE_READER_TABLE, false, "test", worker());
            ASSERT_NE(cursor, nullptr);
            const void *listener = nullptr;
            copies.push_back(
                REDACursor_gotoWeakReference(cursor, nullptr, &handle->recordWR) &&
                REDACursor_copyReadWriteArea(cursor, nullptr, &listener, (int32_t)sizeof(listener), 0, 1));
            REDACursor_finish(cursor);
        };
        EXPECT_EQ(newData(m, 1), 1);
        EXPECT_EQ(newData(m, 2), 1);
        EXPECT_EQ(lostData(m, 3, 1), 1);
        g_spy.duringDelivery = nullptr;
        EXPECT_EQ(g_spy.dataAvailableCalls, 2);
        EXPECT_EQ(g_spy.lostCalls, 1);
        EXPECT_EQ(copies, (std::vector<int>{1, 1, 1}));
    }
}

TEST_F(PsReaderListenerTest, RejectedAndLostCountsAddUpWhileNoListenerTakesThem) {
    // A best-effort keyed reader that holds one sample: each further one is rejected (samples
    // limit, its instance reported), and only rejected.
    PRESPsServiceReaderRW *reader =
        enabledReader(PRES_ENTITY_KIND_READER_WITH_KEY, keepAllProperty(false, 1, 1), 0);
    ASSERT_NE(reader, nullptr);
    const Match m = match(reader, remoteWriter(WRITER_GUID));
    EXPECT_EQ(newData(m, 1), 1);
    EXPECT_EQ(newData(m, 2), 0);
    EXPECT_EQ(newData(m, 3), 0);

    const PRESSampleRejectedStatus &status = reader->status.sampleRejected;
    EXPECT_EQ(status.totalCount, 2);
    EXPECT_EQ(status.totalCountChange, 2);
    EXPECT_EQ(status.lastReason, PRES_CST_READER_COLLATOR_REJECTED_SAMPLES_LIMIT);
    const MIGKeyHash third = CstCollator_keyHash(3);
    EXPECT_EQ(status.lastInstanceHandle.isValid, 1);
    EXPECT_EQ(status.lastInstanceHandle.keyHash.length, 16u);
    EXPECT_EQ(memcmp(status.lastInstanceHandle.keyHash.value, third.value, 16), 0);
    EXPECT_EQ(reader->status.sampleLost.totalCount, 0);
    EXPECT_EQ(reader->status.sampleLost.totalCountChange, 0);
    const uint32_t raised = reader->handle->statusCondition.changedStatuses;
    EXPECT_NE(raised & PRES_STATUS_SAMPLE_REJECTED, 0u);
    EXPECT_EQ(raised & PRES_STATUS_SAMPLE_LOST, 0u);

    // A listener installed for rejections takes the next one with the changes counted so far.
    reader->listener = &g_spyListener;
    reader->listenerMask = PRES_STATUS_SAMPLE_REJECTED;
    EXPECT_EQ(newData(m, 4), 0);
    EXPECT_EQ(g_spy.rejectedCalls, 1);
    EXPECT_EQ(g_spy.rejected.totalCount, 3);
    EXPECT_EQ(g_spy.rejected.totalCountChange, 3);
    EXPECT_EQ(status.totalCountChange, 0);
    EXPECT_EQ(valuesOf(takeAll(reader)), std::vector<int32_t>{10});
}

// A reliable keyed reader's writer queue whose next sample could not be shown (its instance was
// full) stays pending; new data that another writer makes available has the service commit the
// pending queues again, until a round shows nothing more.
TEST_F(PsReaderListenerTest, AKeyedReaderCommitsPendingWriterQueuesAfterNewData) {
    PRESPsServiceReaderRW *reader =
        enabledReader(PRES_ENTITY_KIND_READER_WITH_KEY, keepAllProperty(true, 8, 1), DATA_AVAILABLE);
    ASSERT_NE(reader, nullptr);
    const PRESPsServiceRemoteEndpointKey otherGuid = {5, 5, 5, 0x102};
    const Match first = match(reader, remoteWriter(WRITER_GUID));
    const Match other = match(reader, remoteWriter(otherGuid), PRES_MATCH_STATE_ACTIVE, 0, otherGuid);

    // Two samples of instance 7: the second finds the instance full and waits.
    NumberedSample one(1, 7, 71), two(2, 7, 72);
    EXPECT_EQ(newData(first, one.sample), 1);
    EXPECT_EQ(newData(first, two.sample), 1);
    EXPECT_EQ(first.rw->keyedWriterQueue->waitingSamples, 1);
    EXPECT_NE(reader->collator->pendingCommitHead, nullptr);
    EXPECT_EQ(g_spy.dataAvailableCalls, 1);
    // The application makes room; no traffic, so nothing moves yet.
    EXPECT_EQ(valuesOf(takeAll(reader)), std::vector<int32_t>{71});
    EXPECT_EQ(first.rw->keyedWriterQueue->waitingSamples, 1);

    // The other writer's sample makes data available: the pending sample follows it.
    g_spy = ListenerSpy();
    NumberedSample third(1, 8, 81);
    EXPECT_EQ(newData(other, third.sample), 1);
    EXPECT_EQ(first.rw->keyedWriterQueue->waitingSamples, 0);
    EXPECT_EQ(reader->collator->pendingCommitHead, nullptr);
    EXPECT_EQ(g_spy.dataAvailableCalls, 2) << "the new sample and the commit that showed more";
    std::vector<int32_t> values = valuesOf(takeAll(reader));
    std::sort(values.begin(), values.end());
    EXPECT_EQ(values, (std::vector<int32_t>{72, 81}));
}

// The keyless queue's state masks reach the reader's read and query triggers: on the first round
// of new data at once, so that its conditions are true before the listener runs; elsewhere (a
// commit) bits that go clear their conditions at once while bits that appear only mark theirs,
// which fire when the callback ends.
TEST_F(PsReaderListenerTest, QueueStatesReachTheReaderAndItsConditionTriggers) {
    // Reliable, keeping the last sample; one query slot.
    PRESPsReaderProperty property = readerProperty(true);
    property.readerResourceLimits.maxQueryConditionFilters = 1;
    PRESPsServiceReaderRW *reader = enabledReader(PRES_ENTITY_KIND_READER_NO_KEY, property, DATA_AVAILABLE);
    ASSERT_NE(reader, nullptr);
    const Match m = match(reader, remoteWriter(WRITER_GUID));
    // Read conditions of unread and of read samples, and a query of every sample; while the
    // listener runs the first two triggers are recorded.
    PRESCondition *unread = PRESPsReader_createReadCondition(reader->handle, PRES_NOT_READ_SAMPLE_STATE,
                                                             PRES_ANY_STATE, PRES_ANY_STATE, worker());
    PRESCondition *read = PRESPsReader_createReadCondition(reader->handle, PRES_READ_SAMPLE_STATE,
                                                           PRES_ANY_STATE, PRES_ANY_STATE, worker());
    char **noParameters = nullptr;
    PRESCondition *query = PRESPsReader_createQueryCondition(
        reader->handle, PRES_ANY_STATE, PRES_ANY_STATE, PRES_ANY_STATE, "all", noParameters, 0,
        PRES_PS_READER_SPECIAL_TEST_FILTER_NAME, worker());
    ASSERT_NE(unread, nullptr);
    ASSERT_NE(read, nullptr);
    ASSERT_NE(query, nullptr);
    static PRESCondition *watched[2] = {};
    static std::vector<std::pair<int32_t, int32_t>> seenByListener;  // {unread, read}
    watched[0] = unread;
    watched[1] = read;
    seenByListener.clear();
    g_spyListener.onDataAvailable = [](PRESPsReaderListener *, PRESPsReader *, REDAWorker *) {
        seenByListener.emplace_back(watched[0]->triggerValue, watched[1]->triggerValue);
    };
    struct ListenerRestored {
        ~ListenerRestored() { g_spyListener.onDataAvailable = ListenerSpy_onDataAvailable; }
    } restored;
    using Seen = std::vector<std::pair<int32_t, int32_t>>;

    EXPECT_EQ(reliableData(m, 1, 1, 2), 1);
    EXPECT_NE(reader->readTrigger.stateMask, 0);
    EXPECT_EQ(reader->readTrigger.stateMask, PRESPsReaderQueue_getStateMask(reader->queue));
    EXPECT_NE(reader->queryTriggers[0].stateMask, 0);
    EXPECT_EQ(reader->queryTriggers[0].stateMask, PRESPsReaderQueue_getSlotStateMask(reader->queue, 0));
    EXPECT_EQ(seenByListener, (Seen{{1, 0}}));
    EXPECT_EQ(unread->triggerValue, 1);
    EXPECT_EQ(query->triggerValue, 1);

    // The application reads it: it is READ now.
    {
        void **samples = nullptr;
        PRESSampleInfo **infos = nullptr;
        int32_t count = 0;
        PRESPsReaderLoanToken token = 0;
        int32_t failReason = 0;
        ASSERT_TRUE(PRESPsReader_read(reader->handle, &failReason, &samples, &count, &infos, &token, -1,
                                      PRES_ANY_STATE, PRES_ANY_STATE, PRES_ANY_STATE, worker()));
        ASSERT_EQ(count, 1);
        PRESPsReader_finish(reader->handle, samples, count, infos, token, worker());
    }
    EXPECT_EQ(unread->triggerValue, 0);
    EXPECT_EQ(read->triggerValue, 1);

    // 3 waits for 2; the commit that gives 2 up shows 3, which pushes the read 1 out: the read
    // bit's condition is false by the time the listener runs, the unread one is true only once
    // the callback ends.
    EXPECT_EQ(reliableData(m, 3, 2, 2), 1);
    EXPECT_EQ(seenByListener.size(), 1u);
    EXPECT_EQ(commitData(m, 3), 1);
    EXPECT_EQ(reader->readTrigger.stateMask, PRESPsReaderQueue_getStateMask(reader->queue));
    EXPECT_EQ(seenByListener, (Seen{{1, 0}, {0, 0}}));
    EXPECT_EQ(unread->triggerValue, 1);
    EXPECT_EQ(read->triggerValue, 0);
    EXPECT_EQ(PRESPsReadCondition_fromHandle(unread)->pending, 0);
    EXPECT_EQ(valuesOf(takeAll(reader)), std::vector<int32_t>{30});
    for (PRESCondition *condition : {unread, read, query}) {
        EXPECT_EQ(PRESPsReader_deleteReadCondition(reader->handle, condition, worker()), PRES_RETCODE_OK);
    }
}

// A keyless reader's writer queue hears the lost and committed ranges: a range given up drops
// the waiting samples it covers (unlike the collator, the keyless queue does not count those:
// only the engine's count reaches the status), a commit shows those beyond it.
TEST_F(PsReaderListenerTest, LostAndCommittedRangesReachTheKeylessQueue) {
    PRESPsServiceReaderRW *reader =
        enabledReader(PRES_ENTITY_KIND_READER_NO_KEY, true, PRES_STATUS_SAMPLE_LOST | DATA_AVAILABLE);
    ASSERT_NE(reader, nullptr);
    const Match m = match(reader, remoteWriter(WRITER_GUID));
    // 13 and 15 arrive while 12 is missing: both wait.
    EXPECT_EQ(reliableData(m, 13, 12, 12), 1);
    EXPECT_EQ(reliableData(m, 15, 12, 12), 1);
    EXPECT_EQ(m.rw->keylessWriterQueue->pendingSampleCount, 2);

    // Everything below 14 is given up (the engine counted 5 lost): 13 goes with it.
    EXPECT_EQ(lostData(m, 14, 5, {60, 1}), 1);
    EXPECT_EQ(m.rw->keylessWriterQueue->pendingSampleCount, 1);
    EXPECT_EQ(reader->queue->countedSampleCount, 1) << "13 no longer counts against the limits";
    EXPECT_EQ(g_spy.lostCalls, 1);
    EXPECT_EQ(g_spy.lost.totalCount, 5);
    EXPECT_EQ(g_spy.lost.totalCountChange, 5);
    EXPECT_EQ(g_spy.dataAvailableCalls, 0);

    // 14 is committed (given up by the writer): 15 shows.
    EXPECT_EQ(commitData(m, 16, 0, {70, 2}), 1);
    EXPECT_EQ(m.rw->keylessWriterQueue->pendingSampleCount, 0);
    EXPECT_EQ(g_spy.dataAvailableCalls, 1);
    EXPECT_EQ(valuesOf(takeAll(reader)), std::vector<int32_t>{150});
    EXPECT_EQ(reader->status.sampleLost.totalCount, 5);
}

// A writer's sequence numbers can skip billions of samples, more than the 32-bit counts of the
// lost status hold: the counts stop at their most rather than wrap to negative ones, whether two
// counts add up past it or the engine counts more than it at once.
TEST_F(PsReaderListenerTest, LostCountsBeyondTheirRangeStopAtTheirMost) {
    const struct { std::vector<uint32_t> counts; } cases[] = {{{0x6FFFFFFE, 0x6FFFFFFE}}, {{0xF0000000}}};
    for (const auto &c : cases) {
        PRESPsServiceReaderRW *reader = enabledReader(PRES_ENTITY_KIND_READER_NO_KEY, true);
        ASSERT_NE(reader, nullptr);
        const Match m = match(reader, remoteWriter(WRITER_GUID));
        int64_t first = 1;
        for (uint32_t count : c.counts) {
            first += count;
            lostData(m, first, count);
        }
        EXPECT_EQ(reader->status.sampleLost.totalCount, INT32_MAX) << c.counts.size() << " counts";
        EXPECT_EQ(reader->status.sampleLost.totalCountChange, INT32_MAX) << c.counts.size() << " counts";
    }
}

// A keyed reader's writer queue hears the lost and committed ranges: a range given up drops the
// waiting samples it covers (counted lost with the engine's own count), a commit shows those
// beyond it.
TEST_F(PsReaderListenerTest, LostAndCommittedRangesReachTheKeyedWriterQueue) {
    PRESPsServiceReaderRW *reader =
        enabledReader(PRES_ENTITY_KIND_READER_WITH_KEY, true, PRES_STATUS_SAMPLE_LOST | DATA_AVAILABLE);
    ASSERT_NE(reader, nullptr);
    const Match m = match(reader, remoteWriter(WRITER_GUID));
    // 13 and 15 arrive while 12 is missing: both wait.
    EXPECT_EQ(reliableData(m, 13, 12, 12), 1);
    EXPECT_EQ(reliableData(m, 15, 12, 12), 1);
    EXPECT_EQ(m.rw->keyedWriterQueue->waitingSamples, 2);

    // Everything below 14 is given up (the engine counted 5 lost): 13 goes with it.
    EXPECT_EQ(lostData(m, 14, 5, {60, 1}), 1);
    EXPECT_EQ(m.rw->keyedWriterQueue->waitingSamples, 1);
    EXPECT_EQ(g_spy.lostCalls, 1);
    EXPECT_EQ(g_spy.lost.totalCount, 6);
    EXPECT_EQ(g_spy.lost.totalCountChange, 6);
    EXPECT_EQ(g_spy.dataAvailableCalls, 0);

    // 14 is committed (given up by the writer): 15 shows.
    EXPECT_EQ(commitData(m, 16, 0, {70, 2}), 1);
    EXPECT_EQ(m.rw->keyedWriterQueue->waitingSamples, 0);
    EXPECT_EQ(g_spy.dataAvailableCalls, 1);
    EXPECT_EQ(valuesOf(takeAll(reader)), std::vector<int32_t>{150});
    EXPECT_EQ(reader->status.sampleLost.totalCount, 6);
}

TEST_F(PsReaderListenerTest, FreeCountComesFromTheQueueOfTheMatch) {
    RemoteWriter writer = remoteWriter(WRITER_GUID);
    {
        SCOPED_TRACE("keyless");
        PRESPsServiceReaderRW *reader = enabledReader(PRES_ENTITY_KIND_READER_NO_KEY, true);
        ASSERT_NE(reader, nullptr);
        const Match m = match(reader, writer);
        // The queue's answer: 10 per writer less the 3 its writer queue holds (waiting for 1 and 2).
        reader->queue->property.maxSamplesPerRemoteWriter = 10;
        for (int64_t number = 3; number <= 5; ++number) {
            EXPECT_EQ(reliableData(m, number, 1, 1), 1);
        }
        EXPECT_EQ(freeCount(m), 7);
    }
    {
        SCOPED_TRACE("keyed");
        PRESPsServiceReaderRW *reader = enabledReader(PRES_ENTITY_KIND_READER_WITH_KEY, true);
        ASSERT_NE(reader, nullptr);
        const Match m = match(reader, writer);
        // The collator's answer: what the writer may still deliver, 10 per writer less the 3
        // its queue holds (waiting for 1 and 2).
        reader->collator->property.maxSamplesPerRemoteWriter = 10;
        for (int64_t number = 3; number <= 5; ++number) {
            EXPECT_EQ(reliableData(m, number, 1, 1), 1);
        }
        EXPECT_EQ(freeCount(m), 7);
    }

    // Asking for the free count of an inactive match is traffic: it comes back.
    PRESPsServiceReaderRW *reader = enabledReader(PRES_ENTITY_KIND_READER_NO_KEY, true);
    ASSERT_NE(reader, nullptr);
    RemoteWriter silent = remoteWriter({9, 9, 9, 0x102});
    const Match inactive = match(reader, silent, PRES_MATCH_STATE_INACTIVE, 0, {9, 9, 9, 0x102});
    ASSERT_EQ(inactive.rw->keylessWriterQueue->alive, 0);
    reader->queue->property.maxSamplesPerRemoteWriter = 7;
    psReaderListenerFakes().trace.clear();
    EXPECT_EQ(freeCount(inactive), 7);
    EXPECT_EQ(inactive.rw->state, PRES_MATCH_STATE_ACTIVE);
    EXPECT_EQ(silent.rw->aliveMatchCount, 1);
    EXPECT_EQ(inactive.rw->keylessWriterQueue->alive, 1) << "the queue's writer queue came back";
    EXPECT_EQ(psReaderListenerFakes().trace, (std::vector<std::string>{"onLivelinessChanged"}));
}

TEST_F(PsReaderListenerTest, RemoteWriterActiveRenewsTheWriterAndReachesListenerSlotSeven) {
    PRESPsServiceReaderRW *reader =
        enabledReader(PRES_ENTITY_KIND_READER_WITH_KEY, true, PRES_STATUS_REMOTE_WRITER_ACTIVE);
    ASSERT_NE(reader, nullptr);
    RemoteWriter writer = remoteWriter(WRITER_GUID, 2);
    const Match m = match(reader, writer, PRES_MATCH_STATE_INACTIVE, 1);
    f.base.testClock.set(3000, 5);

    EXPECT_EQ(writerActive(m), 1);
    EXPECT_EQ(m.rw->state, PRES_MATCH_STATE_ACTIVE);
    EXPECT_EQ(writer.rw->aliveMatchCount, 1);
    EXPECT_TRUE(sameTime(writer.rw->lastLivelinessAssertion, QAVClockTime{3000, 5}))
        << "the event clock's now";
    ASSERT_EQ(psReaderListenerFakes().matchStatusCalls.size(), 1u);
    EXPECT_EQ(psReaderListenerFakes().matchStatusCalls[0].changeKind, PRES_MATCH_CHANGE_BECAME_ACTIVE);
    // The pair's status names the writer itself, not the channel that came back.
    EXPECT_EQ(
        memcmp(&psReaderListenerFakes().matchStatusCalls[0].remoteWriterGuid, &WRITER_GUID, sizeof(MIGGuid)),
        0);
    // Slot 7 is told the channel writer's GUID; the condition records the bit as delivered.
    EXPECT_EQ(g_spy.activeCalls, 1);
    EXPECT_EQ(memcmp(&g_spy.activeGuid, &m.channelGuid, sizeof(MIGGuid)), 0);
    EXPECT_EQ(psReaderListenerFakes().trace,
              (std::vector<std::string>{"onLivelinessChanged", "onRemoteWriterActive"}));
    EXPECT_EQ(m.rw->keyedWriterQueue->active, 1) << "the collator's writer queue came back";

    // Already active: only the activity time moves.
    f.base.testClock.set(3001, 0);
    EXPECT_EQ(writerActive(m), 1);
    EXPECT_EQ(writer.rw->aliveMatchCount, 1);
    EXPECT_TRUE(sameTime(writer.rw->lastLivelinessAssertion, QAVClockTime{3001, 0}));
    EXPECT_EQ(psReaderListenerFakes().matchStatusCalls.size(), 1u);
    EXPECT_EQ(g_spy.activeCalls, 2);

    // Without a listener for the bit, the reader's condition keeps it.
    reader->listenerMask = 0;
    writerActive(m);
    EXPECT_NE(reader->handle->statusCondition.changedStatuses & PRES_STATUS_REMOTE_WRITER_ACTIVE, 0u);
}

TEST_F(PsReaderListenerTest, RemoteWriterInactiveIsNotExpectedAndChangesNothing) {
    LogCapture capture(&QAVLog_g_maskPres);
    PRESPsServiceReaderRW *reader = enabledReader(PRES_ENTITY_KIND_READER_WITH_KEY, true);
    ASSERT_NE(reader, nullptr);
    RemoteWriter writer = remoteWriter(WRITER_GUID);
    const Match m = match(reader, writer);
    const COMMENDPresHandle handle = m.handle();
    EXPECT_EQ(activity()->onRemoteWriterInactive(activity(), &handle, worker()), 0);
    EXPECT_EQ(m.rw->state, PRES_MATCH_STATE_ACTIVE);
    EXPECT_EQ(writer.rw->aliveMatchCount, 1);
    EXPECT_TRUE(psReaderListenerFakes().trace.empty());
    EXPECT_TRUE(
        capture.contains("PRESPsService_readerActivityListenerOnRemoteWriterInactive:!shouldn't called\n"));
}

TEST_F(PsReaderListenerTest, StateRequestGivesTheHeartbeatResponseWindow) {
    struct Case {
        const char *name;
        QAVClockTime minimum;
        QAVClockTime maximum;
        int result;
        QAVClockTime time;
        QAVClockTime spreadBound;  // the spread is a random time up to this
    };
    const uint32_t half = 0x80000000;
    const QAVClockTime tenMs = {0, 10 * QAVClockTime_FRACTION_PER_MILLISECOND};
    const QAVClockTime fourMs = {0, 4 * QAVClockTime_FRACTION_PER_MILLISECOND};
    const Case cases[] = {
        {"no delay", {0, 0}, {0, 0}, 0, {-1, 0}, {-1, 0}},
        {"1 s to 1.5 s: at most 10 ms of spread", {1, 0}, {1, half}, 1, {101, half + 0x10}, tenMs},
        {"fractions carry", {0, half}, {2, 0x10}, 1, {101, 0x10}, tenMs},
        {"a window under 10 ms bounds the spread", {0, 0}, fourMs, 1, {100, half + 0x10}, fourMs},
        {"infinite minimum", QAVClockTime_INFINITE, QAVClockTime_INFINITE, 1, QAVClockTime_INFINITE, {0, 0}},
    };
    PRESPsServiceReaderRW *reader = enabledReader(PRES_ENTITY_KIND_READER_WITH_KEY, true);
    ASSERT_NE(reader, nullptr);
    const Match m = match(reader, remoteWriter(WRITER_GUID));
    const COMMENDPresHandle handle = m.handle();
    const QAVClockTime now = {100, half + 0x10};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        reader->minHeartbeatResponseDelay = c.minimum;
        reader->maxHeartbeatResponseDelay = c.maximum;
        QAVClockTime time = {-1, 0};
        QAVClockTime spread = {-1, 0};
        EXPECT_EQ(activity()->onStateRequest(activity(), &time, &spread, &now, &handle, worker()), c.result);
        EXPECT_TRUE(sameTime(time, c.time)) << time.sec << " " << time.frac;
        if (c.result == 0) {
            EXPECT_TRUE(sameTime(spread, c.spreadBound));  // untouched
        } else {
            EXPECT_GE(spread.sec, 0) << spread.frac;
            EXPECT_LE(QAVClockTime_compare(&spread, &c.spreadBound), 0) << spread.sec << " " << spread.frac;
        }
    }
    // The readers of one multicast HEARTBEAT do not all answer at the same moment. (The draws
    // step by the host id, which every participant reads at its creation.)
    QAVOsapiHost_getId();
    reader->minHeartbeatResponseDelay = {0, 0};
    reader->maxHeartbeatResponseDelay = {0, half};
    std::set<uint32_t> spreads;
    for (int i = 0; i < 20; ++i) {
        QAVClockTime time = {};
        QAVClockTime spread = {};
        ASSERT_EQ(activity()->onStateRequest(activity(), &time, &spread, &now, &handle, worker()), 1);
        spreads.insert(spread.frac);
    }
    EXPECT_GT(spreads.size(), 1u);
    // The match's state is not looked at.
    m.rw->state = PRES_MATCH_STATE_CREATED;
    reader->minHeartbeatResponseDelay = {1, 0};
    QAVClockTime time = {};
    QAVClockTime spread = {};
    EXPECT_EQ(activity()->onStateRequest(activity(), &time, &spread, &now, &handle, worker()), 1);
}

// The whole road from the engine: a best-effort engine reader made by enabling the reader, the
// remote writer registered with it under the match's reference as linking registers it, and
// DATA submessages parsed by the participant's interpreter.
TEST_F(PsReaderListenerTest, TheBestEffortEngineReaderDeliversThroughTheMatch) {
    PRESPsServiceReaderRW *reader =
        enabledReader(PRES_ENTITY_KIND_READER_NO_KEY, false,
                      DATA_AVAILABLE | PRES_STATUS_SAMPLE_LOST | PRES_STATUS_REMOTE_WRITER_ACTIVE);
    ASSERT_NE(reader, nullptr);
    RemoteWriter writer = remoteWriter(WRITER_GUID);
    const Match m = match(reader, writer, PRES_MATCH_STATE_INACTIVE);
    const uint32_t readerId = reader->handle->head.guid.objectId;
    const MIGGuid writerGuid = {{WRITER_GUID.hostId, WRITER_GUID.appId, WRITER_GUID.instanceId},
                                WRITER_GUID.objectId};
    const COMMENDPresHandle handle = m.handle();
    const COMMENDBeRemoteWriterLocators noLocators = {};
    COMMENDReaderService *bestEffort = service()->beReaderService;
    ASSERT_TRUE(bestEffort->assertRemoteWriter(bestEffort, readerId, &writerGuid, &handle, &handle,
                                               &noLocators, worker()));

    CommendWriterMessages messages(writerGuid.prefix, writerGuid.objectId, readerId);
    std::vector<char> octets = messages.data(1, Pair_serialized(1, 10))
                                   .data(4, Pair_serialized(4, 40))
                                   .data(4, Pair_serialized(4, 40))
                                   .take();
    QAVNetioReceivedMessage received = {};
    received.descriptor.buffer = {(uint32_t)octets.size(), octets.data()};
    received.descriptor.loan_handle = -1;
    received.receptionTime = {500, 0};
    MIGInterpreter *interpreter = service()->facade->interpreter;
    MIGInterpreterContext *context = MIGInterpreter_getContext(interpreter, worker());
    ASSERT_NE(context, nullptr);
    f.base.testClock.set(3333, 0);
    MIGInterpreter_parse(interpreter, context, &received, worker());

    // Sample 1 brought the match back; 2 and 3 never came; 4 came twice (the repeat only shows
    // the writer active).
    EXPECT_EQ(psReaderListenerFakes().trace,
              (std::vector<std::string>{"onLivelinessChanged", "onDataAvailable", "onSampleLost",
                                        "onDataAvailable", "onRemoteWriterActive"}));
    EXPECT_EQ(m.rw->keylessWriterQueue->alive, 1);
    // Both reached the queue (data available twice); the reader keeps the last one, from the
    // writer.
    const std::vector<TakenPair> taken = takeAll(reader);
    EXPECT_EQ(valuesOf(taken), (std::vector<int32_t>{40}));
    for (const TakenPair &t : taken) {
        EXPECT_TRUE(t.fromWriter);
    }
    EXPECT_EQ(reader->status.sampleLost.totalCount, 2);
    EXPECT_EQ(g_spy.lost.totalCountChange, 2);
    EXPECT_EQ(m.rw->state, PRES_MATCH_STATE_ACTIVE);
    EXPECT_EQ(writer.rw->aliveMatchCount, 1);
    EXPECT_TRUE(sameSn(folded(writer)->channelLastAvailableSn[0], sn(4)));
    EXPECT_TRUE(sameTime(writer.rw->lastLivelinessAssertion, QAVClockTime{3333, 0}))
        << "renewed by the repeat";
    EXPECT_TRUE(bestEffort->removeRemoteWriter(bestEffort, readerId, &writerGuid, worker()));
}

// A reader with a thread waiting for historical data: the wait's semaphore and count.
class PsReaderHistoricalDataTest : public PsReaderListenerTest {
protected:
    void SetUp() override {
        PsReaderListenerTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        semaphore = QAVOsapiSemaphore_new(QAVOsapiSemaphore_KIND_BINARY, nullptr);
        ASSERT_NE(semaphore, nullptr);
    }
    void TearDown() override {
        // A reader still holding the semaphore gives it as it is destroyed.
        PsReaderListenerTest::TearDown();
        QAVOsapiSemaphore_delete(semaphore);
    }
    // Whether the semaphore was given (taken back at once when it was).
    bool given() {
        const QAVClockTime noWait = {0, 0};
        return QAVOsapiSemaphore_take(semaphore, &noWait) == QAVOsapiSemaphore_STATUS_OK;
    }
    QAVOsapiSemaphore *semaphore = nullptr;
};

TEST_F(PsReaderHistoricalDataTest, FirstHeartbeatLearnsWhatAWriterHasAndCountsItDone) {
    PRESPsServiceReaderRW *reader = enabledReader(PRES_ENTITY_KIND_READER_WITH_KEY, true);
    ASSERT_NE(reader, nullptr);
    const Match m = match(reader, remoteWriter(WRITER_GUID));
    reader->historicalDataSemaphore = semaphore;
    reader->pendingHistoricalWriters = 1;
    committed(m, 11);

    EXPECT_EQ(firstHeartbeat(m, 10), 1);
    EXPECT_TRUE(sameSn(m.rw->awaitedSn, sn(10)));
    EXPECT_TRUE(sameSn(m.rw->committedSn, sn(11)));  // read from the collator's writer queue
    EXPECT_EQ(reader->pendingHistoricalWriters, 0);
    EXPECT_TRUE(given());

    // A second first HEARTBEAT for the match changes nothing.
    committed(m, 30);
    EXPECT_EQ(firstHeartbeat(m, 20), 1);
    EXPECT_TRUE(sameSn(m.rw->awaitedSn, sn(10)));
    EXPECT_TRUE(sameSn(m.rw->committedSn, sn(11)));
    EXPECT_FALSE(given());

    // With nothing committed beyond the announced number, the writer stays awaited.
    const Match behind =
        match(reader, remoteWriter({5, 5, 5, 0x102}), PRES_MATCH_STATE_ACTIVE, 0, {5, 5, 5, 0x102});
    reader->pendingHistoricalWriters = 1;
    EXPECT_EQ(firstHeartbeat(behind, 11), 1);
    EXPECT_EQ(reader->pendingHistoricalWriters, 1);
    EXPECT_FALSE(given());

    // Without a waiting thread the announced number is not kept.
    reader->historicalDataSemaphore = nullptr;
    const Match unwatched =
        match(reader, remoteWriter({6, 6, 6, 0x102}), PRES_MATCH_STATE_ACTIVE, 0, {6, 6, 6, 0x102});
    EXPECT_EQ(firstHeartbeat(unwatched, 3), 1);
    EXPECT_TRUE(sameSn(unwatched.rw->awaitedSn, REDA_SEQUENCE_NUMBER_UNKNOWN));
}

TEST_F(PsReaderHistoricalDataTest, TheWaitEndsWhenTheLastAwaitedWriterHasCommitted) {
    PRESPsServiceReaderRW *reader = enabledReader(PRES_ENTITY_KIND_READER_NO_KEY, true);
    ASSERT_NE(reader, nullptr);
    const Match first =
        match(reader, remoteWriter({1, 1, 1, 0x102}), PRES_MATCH_STATE_ACTIVE, 0, {1, 1, 1, 0x102});
    const Match second =
        match(reader, remoteWriter({2, 2, 2, 0x102}), PRES_MATCH_STATE_ACTIVE, 0, {2, 2, 2, 0x102});
    first.rw->awaitedSn = sn(10);
    second.rw->awaitedSn = sn(4);
    reader->historicalDataSemaphore = semaphore;
    reader->pendingHistoricalWriters = 2;

    // Not there yet.
    committed(first, 9);
    newData(first, 9);
    EXPECT_EQ(reader->pendingHistoricalWriters, 2);
    // The first writer's data is committed past what it announced.
    committed(first, 11);
    newData(first, 10);
    EXPECT_EQ(reader->pendingHistoricalWriters, 1);
    EXPECT_TRUE(sameSn(first.rw->committedSn, sn(11)));
    EXPECT_FALSE(given());
    // A writer counted done already is not counted again.
    commitData(first, 12);
    EXPECT_EQ(reader->pendingHistoricalWriters, 1);
    // The last one wakes the waiting thread.
    committed(second, 5);
    commitData(second, 5);
    EXPECT_EQ(reader->pendingHistoricalWriters, 0);
    EXPECT_TRUE(given());
}

TEST_F(PsReaderHistoricalDataTest, AMatchThatComesBackIsAwaitedAgainUntilItsDataIsCommitted) {
    PRESPsServiceReaderRW *reader = enabledReader(PRES_ENTITY_KIND_READER_WITH_KEY, true);
    ASSERT_NE(reader, nullptr);
    RemoteWriter writer = remoteWriter(WRITER_GUID);
    const Match m = match(reader, writer, PRES_MATCH_STATE_INACTIVE);
    m.rw->awaitedSn = sn(10);
    m.rw->committedSn = sn(5);
    reader->historicalDataSemaphore = semaphore;
    reader->pendingHistoricalWriters = 0;

    // Activity without traffic uses what the match knows: the writer is awaited again.
    writerActive(m);
    EXPECT_EQ(reader->pendingHistoricalWriters, 1);
    EXPECT_TRUE(sameSn(m.rw->committedSn, sn(5))) << "not the writer queue's (nothing committed there)";
    // Its data then completes: the engine's commit moves the writer queue, which the match reads.
    commitData(m, 11);
    EXPECT_TRUE(sameSn(m.rw->committedSn, sn(11)));
    EXPECT_EQ(reader->pendingHistoricalWriters, 0);
    EXPECT_TRUE(given());
}

TEST_F(PsReaderHistoricalDataTest, ASemaphoreThatCannotBeGivenEndsTheCallback) {
    LogCapture capture(&QAVLog_g_maskPres);
    PRESPsServiceReaderRW *reader = enabledReader(PRES_ENTITY_KIND_READER_NO_KEY, true);
    ASSERT_NE(reader, nullptr);
    const Match m = match(reader, remoteWriter(WRITER_GUID));
    QAVOsapiSemaphore broken = {};  // of no kind: every give fails
    reader->historicalDataSemaphore = &broken;
    PRESCondition *condition = PRESPsReader_createReadCondition(reader->handle, PRES_ANY_STATE,
                                                                PRES_ANY_STATE, PRES_ANY_STATE, worker());
    ASSERT_NE(condition, nullptr);

    m.rw->awaitedSn = sn(3);
    reader->pendingHistoricalWriters = 1;
    committed(m, 4);
    EXPECT_EQ(newData(m, 4), 1) << "the queue's result stays";
    EXPECT_TRUE(capture.contains("PRESPsService_readerSampleListenerOnNewData:!give semaphore\n"));

    m.rw->awaitedSn = REDA_SEQUENCE_NUMBER_UNKNOWN;
    m.rw->committedSn = REDA_SEQUENCE_NUMBER_ZERO;
    reader->pendingHistoricalWriters = 1;
    EXPECT_EQ(firstHeartbeat(m, 3), 0);

    // Commit marks the read conditions pending but the failed give ends it before they fire:
    // with nothing left in the reader, 6 waits for 5 and the commit that gives 5 up shows it.
    takeAll(reader);
    ASSERT_EQ(condition->triggerValue, 0);
    EXPECT_EQ(reliableData(m, 6, 5, 5), 1);
    m.rw->committedSn = REDA_SEQUENCE_NUMBER_ZERO;
    reader->pendingHistoricalWriters = 1;
    commitData(m, 6);
    EXPECT_EQ(PRESPsReadCondition_fromHandle(condition)->pending, 1);
    EXPECT_EQ(condition->triggerValue, 0);
    reader->historicalDataSemaphore = nullptr;
    EXPECT_EQ(PRESPsReader_deleteReadCondition(reader->handle, condition, worker()), PRES_RETCODE_OK);
}

TEST_F(PsReaderListenerTest, AnonymousSamplesGoToAKeyedReadersCollator) {
    LogCapture capture(&QAVLog_g_maskPres);
    for (bool reliable : {false, true}) {
        SCOPED_TRACE(reliable ? "reliable" : "best effort");
        psReaderListenerFakes().reset();
        // A reader that holds one sample.
        PRESPsServiceReaderRW *reader =
            enabledReader(PRES_ENTITY_KIND_READER_WITH_KEY, keepAllProperty(reliable, 1, 1), 0);
        ASSERT_NE(reader, nullptr);
        const COMMENDPresHandle handle = {reader->handle->recordWR, 0};
        COMMENDReaderSampleListener *anonymous = &service()->anonReaderSampleListener;
        NumberedSample third(3);
        const QAVClockTime reception = {90, 0};
        const REDASequenceNumber noCommit = REDA_SEQUENCE_NUMBER_UNKNOWN;
        EXPECT_EQ(anonymous->onNewData(anonymous, nullptr, &noCommit, &third.sample, -1, &reception, &handle,
                                       worker()),
                  1);
        // It shows at once, whatever the reader's reliability, from no known writer.
        const std::vector<const PRESCstReaderCollatorEntry *> entries = visibleEntries(reader);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_TRUE(sameTime(entries[0]->receptionTime, reception));
        EXPECT_EQ(reader->collator->sampleCount, 1);

        // A sample the limits refuse is rejected, and not lost as well, whatever the reliability.
        NumberedSample fourth(4);
        EXPECT_EQ(anonymous->onNewData(anonymous, nullptr, &noCommit, &fourth.sample, -1, &reception, &handle,
                                       worker()),
                  0);
        EXPECT_EQ(reader->status.sampleLost.totalCount, 0);
        EXPECT_EQ(reader->status.sampleRejected.totalCount, 1);
        const std::vector<TakenPair> taken = takeAll(reader);
        ASSERT_EQ(taken.size(), 1u);
        EXPECT_EQ(taken[0].value, 30);
        EXPECT_FALSE(taken[0].fromWriter);
    }

    // Keyless readers have no collator for anonymous samples.
    PRESPsServiceReaderRW *keyless = enabledReader(PRES_ENTITY_KIND_READER_NO_KEY);
    ASSERT_NE(keyless, nullptr);
    psReaderListenerFakes().reset();
    const COMMENDPresHandle handle = {keyless->handle->recordWR, 0};
    NumberedSample sample(1);
    const QAVClockTime reception = {90, 0};
    COMMENDReaderSampleListener *anonymous = &service()->anonReaderSampleListener;
    EXPECT_EQ(
        anonymous->onNewData(anonymous, nullptr, nullptr, &sample.sample, -1, &reception, &handle, worker()),
        0);
    EXPECT_EQ(keyless->queue->committedSampleCount, 0);
    EXPECT_TRUE(takeAll(keyless).empty());
    EXPECT_EQ(keyless->status.sampleLost.totalCount, 0);
    EXPECT_TRUE(capture.contains("PRESPsService_readerSampleListenerOnNewDataAnon:!CST Type\n"));
}

// Every callback that is handed a match, called for one that cannot be used.
struct MatchCallback {
    const char *name;
    int (*call)(PsReaderListenerTest *, const Match &);
};

class PsReaderListenerQuietTest : public PsReaderListenerTest {
public:
    static const std::vector<MatchCallback> &callbacks() {
        static const std::vector<MatchCallback> all = {
            {"PRESPsService_readerSampleListenerOnNewData",
             [](PsReaderListenerTest *t, const Match &m) {
                 return static_cast<PsReaderListenerQuietTest *>(t)->newData(m, 1);
             }},
            {"PRESPsService_readerSampleListenerOnLostData",
             [](PsReaderListenerTest *t, const Match &m) {
                 return static_cast<PsReaderListenerQuietTest *>(t)->lostData(m, 1, 3);
             }},
            {"PRESPsService_readerSampleListenerOnCommitData",
             [](PsReaderListenerTest *t, const Match &m) {
                 return static_cast<PsReaderListenerQuietTest *>(t)->commitData(m, 1);
             }},
            {"PRESPsService_readerSampleListenerOnGetFreeCount",
             [](PsReaderListenerTest *t, const Match &m) {
                 return static_cast<PsReaderListenerQuietTest *>(t)->freeCount(m);
             }},
            {"PRESPsService_readerActivityListenerOnRemoteWriterActive",
             [](PsReaderListenerTest *t, const Match &m) {
                 return static_cast<PsReaderListenerQuietTest *>(t)->writerActive(m);
             }},
            {"PRESPsService_readerSampleListenerOnFirstHeartbeat",
             [](PsReaderListenerTest *t, const Match &m) {
                 return static_cast<PsReaderListenerQuietTest *>(t)->firstHeartbeat(m, 1);
             }},
        };
        return all;
    }
};

TEST_F(PsReaderListenerQuietTest, AStaleMatchReferenceReachesNothing) {
    PRESPsServiceReaderRW *reader = enabledReader(PRES_ENTITY_KIND_READER_WITH_KEY, true, DATA_AVAILABLE);
    ASSERT_NE(reader, nullptr);
    RemoteWriter writer = remoteWriter(WRITER_GUID);
    const Match m = match(reader, writer, PRES_MATCH_STATE_INACTIVE);
    removeMatch(m);
    LogCapture capture(&QAVLog_g_maskPres);
    for (const MatchCallback &callback : callbacks()) {
        SCOPED_TRACE(callback.name);
        capture.clear();
        EXPECT_EQ(callback.call(this, m), 0);
        EXPECT_TRUE(
            capture.contains(std::string(callback.name) + ":!goto WR pres reader matching remote writer\n"))
            << capture.text();
    }
    const QAVClockTime now = {1, 0};
    QAVClockTime time = {};
    QAVClockTime spread = {};
    const COMMENDPresHandle handle = m.handle();
    reader->minHeartbeatResponseDelay = {1, 0};
    EXPECT_EQ(activity()->onStateRequest(activity(), &time, &spread, &now, &handle, worker()), 0);
    EXPECT_TRUE(psReaderListenerFakes().trace.empty());
    EXPECT_EQ(writer.rw->aliveMatchCount, 0);
    EXPECT_EQ(g_spy.dataAvailableCalls, 0);
    // A gone match is no failure: the stale reference is logged below the failure level.
    QAVLog_g_maskPres.levelMask = QAVLog_LEVEL_ERROR;
    capture.clear();
    for (const MatchCallback &callback : callbacks()) {
        callback.call(this, m);
    }
    EXPECT_TRUE(capture.lines().empty()) << capture.text();
}

// A sample already on its way when its writer was removed (its participant left): the engine
// hands it on for a match whose remote writer record is gone. An everyday event: said at the
// remote-entity level, never as a warning, and nothing more reaches the reader.
TEST_F(PsReaderListenerQuietTest, ASampleOfARemovedWriterIsSaidBelowTheWarnings) {
    PRESPsServiceReaderRW *reader = enabledReader(PRES_ENTITY_KIND_READER_WITH_KEY);
    ASSERT_NE(reader, nullptr);
    RemoteWriter writer = remoteWriter(WRITER_GUID);
    const Match m = match(reader, writer);
    EXPECT_EQ(newData(m, 1), 1);
    {
        REDACursor *cursor = PRESPsService_startCursor(
            &service()->remoteWriterTable, 0, PRES_PS_SERVICE_REMOTE_WRITER_TABLE, true, "test", worker());
        ASSERT_NE(cursor, nullptr);
        EXPECT_TRUE(REDACursor_gotoWeakReference(cursor, nullptr, &writer.wr));
        EXPECT_TRUE(REDACursor_removeRecord(cursor, nullptr, nullptr));
        REDACursor_finish(cursor);
        service()->remoteWriterChanges.fetch_add(1);  // as a removal moves it
    }
    {
        LogCapture warnings(&QAVLog_g_maskPres, QAVLog_LEVEL_ERROR | QAVLog_LEVEL_WARNING);
        EXPECT_EQ(newData(m, 2), 0);
        EXPECT_TRUE(warnings.lines().empty()) << warnings.text();
    }
    {
        LogCapture remote(&QAVLog_g_maskPres, QAVLog_LEVEL_REMOTE);
        EXPECT_EQ(newData(m, 3), 0);
        EXPECT_EQ(remote.lines(), std::vector<std::string>{"PRESPsService_readerSampleListenerOnNewData:!goto "
                                                           "WR pres psRemoteWriter\n"});
    }
    EXPECT_EQ(valuesOf(takeAll(reader)), (std::vector<int32_t>{10}));
    removeMatch(m);
}

TEST_F(PsReaderListenerQuietTest, AnUnlinkedMatchReachesNeitherQueueNorReader) {
    PRESPsServiceReaderRW *reader = enabledReader(PRES_ENTITY_KIND_READER_WITH_KEY, true, DATA_AVAILABLE);
    ASSERT_NE(reader, nullptr);
    RemoteWriter writer = remoteWriter(WRITER_GUID);
    const Match m = match(reader, writer, PRES_MATCH_STATE_CREATED);
    LogCapture capture(&QAVLog_g_maskPres);
    for (const MatchCallback &callback : callbacks()) {
        SCOPED_TRACE(callback.name);
        EXPECT_EQ(callback.call(this, m), 0);
    }
    EXPECT_TRUE(psReaderListenerFakes().trace.empty());
    EXPECT_EQ(reader->collator->sampleCount, 0) << "nothing reached the collator";
    EXPECT_EQ(m.rw->keyedWriterQueue->samplesHeld, 0);
    EXPECT_EQ(m.rw->state, PRES_MATCH_STATE_CREATED);
    EXPECT_EQ(writer.rw->aliveMatchCount, 0);
    // Only new data says so, after it noted what the writer sent.
    EXPECT_EQ(capture.lines().size(), 1u) << capture.text();
    EXPECT_TRUE(
        capture.contains("PRESPsService_readerSampleListenerOnNewData:invalid pres psRemoteWriter\n"));
    EXPECT_TRUE(sameSn(folded(writer)->channelLastAvailableSn[0], sn(1)));
    EXPECT_TRUE(sameTime(writer.rw->lastLivelinessAssertion, QAVClockTime{50, 0}));
}

TEST_F(PsReaderListenerQuietTest, AReaderBeingDestroyedIsLeftAlone) {
    PRESPsServiceReaderRW *reader = enabledReader(PRES_ENTITY_KIND_READER_NO_KEY, true, DATA_AVAILABLE);
    ASSERT_NE(reader, nullptr);
    RemoteWriter writer = remoteWriter(WRITER_GUID);
    const Match m = match(reader, writer, PRES_MATCH_STATE_INACTIVE);
    LogCapture capture(&QAVLog_g_maskPres);
    reader->handle->head.state = PRES_ENTITY_STATE_BEING_DESTROYED;
    for (const MatchCallback &callback : callbacks()) {
        SCOPED_TRACE(callback.name);
        capture.clear();
        EXPECT_EQ(callback.call(this, m), 0);
        EXPECT_TRUE(capture.contains(std::string(callback.name) + ":pres psReader already destroyed\n"))
            << capture.text();
    }
    reader->handle->head.state = PRES_ENTITY_STATE_ENABLED;
    EXPECT_TRUE(psReaderListenerFakes().trace.empty());
    EXPECT_EQ(m.rw->state, PRES_MATCH_STATE_INACTIVE);
    EXPECT_EQ(writer.rw->aliveMatchCount, 0);
}

}  // namespace
}  // namespace prestest
