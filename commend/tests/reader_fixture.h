#pragma once
// What the reader-service tests share: a participant on a passive facade over the in-process
// transport, stand-ins for the presentation layer's sample and activity listeners that record
// every call, a builder of the RTPS messages a remote writer sends, and a reader of the
// ACKNACK and NACK_FRAG submessages the reader sent back.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "commend/facade/facade.h"
#include "commend/reader/reader_service.h"
#include "commend/srr/sr_reader_service.h"
#include "commend/tests/support/inprocess_transport.h"
#include "commend/tests/support/listeners.h"
#include "commend/tests/support/participant.h"
#include "platform/event/event_generator.h"
#include "platform/reda/inline_list.h"
#include "wire/mig/entity_submessage.h"
#include "wire/mig/interpreter.h"
#include "wire/mig/submessage_format.h"

// One listener call as the presentation layer saw it.
struct CommendReaderCall {
    std::string kind;               // "new", "lost", "commit", "active", "first"
    REDASequenceNumber sn{};        // new: the sample's; lost: the window base or sn; commit: sn
    REDASequenceNumber commitSn{};  // new
    int32_t missing = 0;
    uint32_t count = 0;  // lost
    std::string data;    // new: the serialized data
    std::string inlineQos;
    uint8_t flags = 0;
    int32_t sampleCount = 0;
    QAVClockTime receptionTime{};   // new
    MIGSequenceNumberSet window{};  // new: the receive window as the listener was handed it
};

inline uint32_t CommendTest_low(const REDASequenceNumber &sn) {
    return sn.low;
}

// The presentation layer's listeners. listenerData of both points at the recorder.
class CommendReaderRecorder {
public:
    CommendReaderRecorder() {
        sampleListener.onNewData = onNewData;
        sampleListener.onLostData = onLostData;
        sampleListener.onCommitData = onCommitData;
        sampleListener.onGetFreeCount = onGetFreeCount;
        sampleListener.listenerData = this;
        activityListener.onRemoteWriterActive = onActive;
        activityListener.onRemoteWriterInactive = onActive;
        activityListener.onStateRequest = onStateRequest;
        activityListener.onFirstHeartbeat = onFirstHeartbeat;
        activityListener.listenerData = this;
    }
    std::vector<CommendReaderCall> of(const std::string &kind) const {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<CommendReaderCall> found;
        for (const CommendReaderCall &call : calls) {
            if (call.kind == kind) {
                found.push_back(call);
            }
        }
        return found;
    }

    // For listeners called on receive threads: true once count calls of the kind were made,
    // waiting at most the bound.
    bool waitFor(const std::string &kind, size_t count, int boundMilliseconds = 10000) const {
        for (int waited = 0; waited < boundMilliseconds; waited += 5) {
            if (of(kind).size() >= count) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return of(kind).size() >= count;
    }

    COMMENDReaderSampleListener sampleListener{};
    COMMENDReaderActivityListener activityListener{};
    mutable std::mutex mutex;  // calls may be appended on a receive thread
    std::vector<CommendReaderCall> calls;
    bool accept = true;  // onNewData's answer
    int32_t freeCount = 0x7fffffff;
    bool delayResponse = false;  // onStateRequest asks for the once event
    QAVClockTime responseDelay = {0, 0x10000000};

private:
    void record(const CommendReaderCall &call) {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(call);
    }
    static CommendReaderRecorder *of(void *data) { return static_cast<CommendReaderRecorder *>(data); }
    static int onNewData(COMMENDReaderSampleListener *listener, const MIGSequenceNumberSet *window,
                         const REDASequenceNumber *commitSn, COMMENDReceivedSample *sample, int32_t missing,
                         const QAVClockTime *receptionTime, const COMMENDPresHandle *writerHandle,
                         REDAWorker *worker) {
        CommendReaderRecorder *self = of(listener->listenerData);
        const RecordedSample recorded =
            RecordedSample_capture(sample, commitSn, missing, receptionTime, writerHandle, worker);
        CommendReaderCall call;
        call.kind = "new";
        call.sn = recorded.sequenceNumber;
        call.commitSn = commitSn != nullptr ? *commitSn : REDA_SEQUENCE_NUMBER_UNKNOWN;
        call.receptionTime = recorded.receptionTime;
        call.missing = missing;
        call.data = recorded.payload;
        call.inlineQos = recorded.inlineQos;
        call.flags = recorded.flags;
        call.sampleCount = sample->sampleCount;
        if (window != nullptr) {
            call.window = *window;
        }
        std::lock_guard<std::mutex> lock(self->mutex);
        self->calls.push_back(call);
        return self->accept ? 1 : 0;
    }
    static int onLostData(COMMENDReaderSampleListener *listener, const REDASequenceNumber *sn,
                          int32_t missing, const QAVClockTime *, uint32_t count, const COMMENDPresHandle *,
                          REDAWorker *) {
        CommendReaderCall call;
        call.kind = "lost";
        call.sn = *sn;
        call.missing = missing;
        call.count = count;
        of(listener->listenerData)->record(call);
        return 1;
    }
    static int onCommitData(COMMENDReaderSampleListener *listener, const REDASequenceNumber *sn,
                            int32_t missing, const QAVClockTime *, const COMMENDPresHandle *, REDAWorker *) {
        CommendReaderCall call;
        call.kind = "commit";
        call.sn = *sn;
        call.missing = missing;
        of(listener->listenerData)->record(call);
        return 1;
    }
    static int32_t onGetFreeCount(COMMENDReaderSampleListener *listener, const COMMENDPresHandle *,
                                  REDAWorker *) {
        return of(listener->listenerData)->freeCount;
    }
    static int onActive(COMMENDReaderActivityListener *listener, const COMMENDPresHandle *, REDAWorker *) {
        CommendReaderCall call;
        call.kind = "active";
        of(listener->listenerData)->record(call);
        return 1;
    }
    static int onStateRequest(COMMENDReaderActivityListener *listener, QAVClockTime *time,
                              QAVClockTime *snooze, const QAVClockTime *now, const COMMENDPresHandle *,
                              REDAWorker *) {
        CommendReaderRecorder *self = of(listener->listenerData);
        if (!self->delayResponse) {
            return 0;
        }
        QAVClockTime_add(time, now, &self->responseDelay);
        *snooze = QAVClockTime_ZERO;
        return 1;
    }
    static int onFirstHeartbeat(COMMENDReaderActivityListener *listener, const COMMENDPresHandle *,
                                const REDASequenceNumber *lastSn, REDAWorker *) {
        CommendReaderCall call;
        call.kind = "first";
        call.sn = *lastSn;
        of(listener->listenerData)->record(call);
        return 1;
    }
};

// The messages of one remote writer, little-endian, addressed to one reader.
class CommendWriterMessages {
public:
    CommendWriterMessages(const MIGGuidPrefix &prefix, MIGEntityId writerId, MIGEntityId readerId)
        : prefix_(prefix), writerId_(writerId), readerId_(readerId) {
        start();
    }
    void start(uint16_t version = 0x0201) {
        message_.assign(20, 0);
        char *cursor = message_.data();
        MIGMessageHeader_serialize(&prefix_, &cursor, message_.data() + message_.size());
        message_[4] = (char)(version >> 8);
        message_[5] = (char)version;
    }
    CommendWriterMessages &infoTs(int32_t sec, uint32_t frac) {
        const MIGInfoTimestampSubmessage info = {0, {sec, frac}};
        return write([&](char **cursor, const char *end) {
            return MIGInfoTimestampSubmessage_serialize(&info, MIG_SUBMESSAGE_FLAG_E, cursor, end);
        });
    }
    CommendWriterMessages &heartbeat(uint32_t first, uint32_t last, int32_t count, uint8_t flags = 0,
                                     uint8_t id = MIG_SUBMESSAGE_ID_HEARTBEAT) {
        MIGHeartbeatSubmessage heartbeat = {};
        heartbeat.readerId = readerId_;
        heartbeat.writerId = writerId_;
        heartbeat.firstSn = {0, first};
        heartbeat.lastSn = {0, last};
        heartbeat.firstVirtualSn = {0, first};
        heartbeat.lastVirtualSn = {0, last};
        heartbeat.count = count;
        return write([&](char **cursor, const char *end) {
            return MIGHeartbeatSubmessage_serialize(&heartbeat, id, (uint8_t)(MIG_SUBMESSAGE_FLAG_E | flags),
                                                    cursor, end);
        });
    }
    // gapStart, then the list's base and the numbers set in it.
    CommendWriterMessages &gap(uint32_t start, uint32_t listBase, int32_t numBits,
                               const std::vector<uint32_t> &set) {
        MIGGapSubmessage gap = {};
        gap.readerId = readerId_;
        gap.writerId = writerId_;
        gap.gapStart = {0, start};
        gap.gapList.base = {0, listBase};
        gap.gapList.numBits = numBits;
        for (uint32_t sn : set) {
            const REDASequenceNumber value = {0, sn};
            MIGSequenceNumberSet_setBit(&gap.gapList, &value, 1);
        }
        return write([&](char **cursor, const char *end) {
            return MIGGapSubmessage_serialize(&gap, MIG_SUBMESSAGE_FLAG_E, cursor, end);
        });
    }
    CommendWriterMessages &data(uint32_t sn,
                                const std::string &payload = std::string("\x00\x01\x00\x00", 4) + "abcd",
                                const std::string &inlineQos = "") {
        MIGDataSubmessage data = {};
        data.readerId = readerId_;
        data.writerId = writerId_;
        data.writerSn = {0, sn};
        return dataKind(MIG_SUBMESSAGE_ID_DATA, data, MIG_DATA_FLAG_DATA, inlineQos + payload,
                        !inlineQos.empty());
    }
    // The inline QoS of a DATA its writer filtered for its readers, in little-endian order: a
    // content filter info (one result word, the first reader passed, one signature), then the
    // sentinel.
    static std::string filteredInlineQos() {
        return std::string(
                   "\x55\x00\x1c\x00"
                   "\x01\x00\x00\x00"
                   "\x00\x00\x00\x80"
                   "\x01\x00\x00\x00",
                   16) +
               std::string(16, '\x5a') + std::string("\x01\x00\x00\x00", 4);
    }
    // An inline QoS without a content filter info, in little-endian order: a key hash, then the
    // sentinel.
    static std::string keyHashInlineQos() {
        return std::string("\x70\x00\x10\x00", 4) + std::string(16, '\x6b') +
               std::string("\x01\x00\x00\x00", 4);
    }
    // A batch: batch number, first sample's number and the offset of its last sample, an
    // empty sample-information list and the samples' octets.
    CommendWriterMessages &dataBatch(uint32_t batchSn, uint32_t firstSampleSn, uint32_t lastOffset,
                                     const std::string &samples) {
        MIGDataSubmessage data = {};
        data.readerId = readerId_;
        data.writerId = writerId_;
        data.writerSn = {0, batchSn};
        data.virtualSn = {0, firstSampleSn};
        data.batchLastSampleOffset = lastOffset;
        data.batchSampleCount = lastOffset + 1;
        return dataKind(MIG_SUBMESSAGE_ID_DATA_BATCH, data, 0, std::string(4, '\0') + samples, false);
    }
    // Fragments start..start+count-1 of a sample of sampleSize octets: their octets are
    // taken from sample.
    CommendWriterMessages &dataFrag(uint32_t sn, uint32_t start, uint16_t count, uint16_t fragmentSize,
                                    const std::string &sample, const std::string &inlineQos = "") {
        MIGDataSubmessage data = {};
        data.readerId = readerId_;
        data.writerId = writerId_;
        data.writerSn = {0, sn};
        data.fragmentStartingNumber = start;
        data.fragmentsInSubmessage = count;
        data.fragmentSize = fragmentSize;
        data.sampleSize = (uint32_t)sample.size();
        const size_t from = (size_t)(start - 1) * fragmentSize;
        const std::string fragments =
            from < sample.size() ? sample.substr(from, (size_t)count * fragmentSize) : "";
        return dataKind(MIG_SUBMESSAGE_ID_DATA_FRAG_X, data, 0, inlineQos + fragments, !inlineQos.empty());
    }
    CommendWriterMessages &heartbeatFrag(uint32_t sn, uint32_t lastFragment, int32_t count) {
        std::vector<char> body(8 + 12);
        char *p = body.data();
        MIGOctets_storeUInt32(p, readerId_, 1);
        MIGOctets_storeUInt32(p + 4, writerId_, 1);
        MIGOctets_storeUInt32(p + 8, 0, 0);
        MIGOctets_storeUInt32(p + 12, sn, 0);
        MIGOctets_storeUInt32(p + 16, lastFragment, 0);
        std::vector<char> withCount(body);
        withCount.resize(body.size() + 4);
        MIGOctets_storeUInt32(withCount.data() + body.size(), (uint32_t)count, 0);
        return raw(MIG_SUBMESSAGE_ID_HEARTBEAT_FRAG, MIG_SUBMESSAGE_FLAG_E, withCount);
    }
    // Any submessage: header (little-endian length) and body.
    CommendWriterMessages &raw(uint8_t id, uint8_t flags, const std::vector<char> &body) {
        char header[4];
        char *cursor = header;
        MIGSubmessageHeader_serialize(id, flags, (uint16_t)body.size(), &cursor, header + 4);
        message_.insert(message_.end(), header, header + 4);
        message_.insert(message_.end(), body.begin(), body.end());
        return *this;
    }
    // The message so far; the builder starts a new one.
    std::vector<char> take() {
        std::vector<char> done = message_;
        start();
        return done;
    }

private:
    template <typename Writer>
    CommendWriterMessages &write(Writer writer) {
        std::vector<char> scratch(1024);
        char *cursor = scratch.data();
        EXPECT_EQ(writer(&cursor, scratch.data() + scratch.size()), 1);
        message_.insert(message_.end(), scratch.data(), cursor);
        return *this;
    }
    CommendWriterMessages &dataKind(uint8_t id, const MIGDataSubmessage &data, uint8_t flags,
                                    const std::string &tail, bool hasInlineQos) {
        const int32_t fixed = MIGDataSubmessage_getFixedPartSize(id);
        size_t padded = tail.size();
        while (padded % 4 != 0) {
            ++padded;
        }
        const uint16_t length = (uint16_t)(fixed - 4 + padded);
        const uint8_t all =
            (uint8_t)(MIG_SUBMESSAGE_FLAG_E | flags | (hasInlineQos ? MIG_DATA_FLAG_INLINE_QOS : 0));
        write([&](char **cursor, const char *end) {
            return MIGDataSubmessage_serializeFixedPart(&data, id, all, length, cursor, end);
        });
        message_.insert(message_.end(), tail.begin(), tail.end());
        message_.resize(message_.size() + (padded - tail.size()), 0);
        return *this;
    }

    MIGGuidPrefix prefix_;
    MIGEntityId writerId_;
    MIGEntityId readerId_;
    std::vector<char> message_;
};

// An ACKNACK or NACK_FRAG the reader sent.
struct CommendSentAck {
    uint8_t id = 0;
    uint8_t flags = 0;
    MIGAckSubmessage ack{};
    MIGNackFragSubmessage nackFrag{};
    std::vector<uint32_t> bits;  // numbers of the set bits, from the set's base
};

inline std::vector<uint32_t> CommendTest_setBits(const MIGSequenceNumberSet &set) {
    std::vector<uint32_t> bits;
    for (int32_t i = 0; i < set.numBits; ++i) {
        if ((set.bitmap[i / 32] >> (31 - i % 32)) & 1u) {
            bits.push_back(set.base.low + (uint32_t)i);
        }
    }
    return bits;
}

// Every ACKNACK kind and NACK_FRAG in the datagrams, in order.
inline std::vector<CommendSentAck> CommendTest_acksIn(const std::vector<InProcessDatagram> &datagrams) {
    std::vector<CommendSentAck> acks;
    for (const InProcessDatagram &datagram : datagrams) {
        MIGMessageWalk walk;
        MIGMessageWalk_start(&walk, datagram.octets.data(), (int32_t)datagram.octets.size());
        MIGSubmessage submessage;
        while (MIGMessageWalk_next(&walk, &submessage) == MIG_MESSAGE_WALK_SUBMESSAGE) {
            MIGSubmessageBody body;
            if (!MIGSubmessageId_isEntityAddressed(submessage.submessageId) ||
                !MIGSubmessageBody_deserialize(&body, &submessage)) {
                continue;
            }
            CommendSentAck sent;
            sent.id = submessage.submessageId;
            sent.flags = submessage.flags;
            if (sent.id == MIG_SUBMESSAGE_ID_ACK || sent.id == MIG_SUBMESSAGE_ID_ACK_BATCH ||
                sent.id == MIG_SUBMESSAGE_ID_ACK_SESSION) {
                EXPECT_EQ(MIGAckSubmessage_deserialize(&sent.ack, &body), 1);
                sent.bits = CommendTest_setBits(sent.ack.readerSnState);
                acks.push_back(sent);
            } else if (sent.id == MIG_SUBMESSAGE_ID_NACK_FRAG) {
                EXPECT_EQ(MIGNackFragSubmessage_deserialize(&sent.nackFrag, &body), 1);
                sent.bits = CommendTest_setBits(sent.nackFrag.fragmentNumberState);
                acks.push_back(sent);
            }
        }
    }
    return acks;
}

// How the strict reliable reader tests describe a remote writer: default window and set sizes,
// ACKNACKs to 10.0.0.2:7411, nothing known of its sequence numbers.
inline COMMENDRemoteWriterProperty CommendTest_remoteWriterProperty() {
    COMMENDRemoteWriterProperty property;
    memset(&property, 0, sizeof(property));
    property.windowSize = -1;
    property.ackSetSize = -1;
    property.unicastLocatorCount = 1;
    property.unicastLocators[0] = CommendTest_locator(10, 0, 0, 2, 7411);
    property.highestKnownSn = REDA_SEQUENCE_NUMBER_UNKNOWN;
    property.lastReceivedSn = REDA_SEQUENCE_NUMBER_UNKNOWN;
    return property;
}

// A reader-service test: the participant, the recorder and one remote writer's messages.
// A DATA_FRAG whose fragment fields no sample can have, and the fault its refused line names;
// both reader services refuse each with that line.
struct CommendHostileFragment {
    const char *name;
    uint32_t start;
    uint16_t count;
    uint16_t fragmentSize;
    const char *fault;
};

inline std::vector<CommendHostileFragment> CommendTest_hostileFragments() {
    // Of a 60-octet sample, 4 fragments of 16 octets.
    return {
        {"fragment number 0", 0, 1, 16, "fragment number 0 (numbers start at 1)"},
        {"beyond the sample", 9, 1, 16,
         "fragments 9-9 past the 4 of a 60-octet sample in 16-octet fragments"},
        {"past the last fragment", 4, 3, 16,
         "fragments 4-6 past the 4 of a 60-octet sample in 16-octet fragments"},
        {"65,535 fragments", 1, 65535, 16,
         "fragments 1-65535 past the 4 of a 60-octet sample in 16-octet fragments"},
        {"fragment size 0", 1, 1, 0, "fragment size 0"},
    };
}

class CommendReaderFixture : public ::testing::Test {
protected:
    static constexpr uint32_t READER = 0x00000107;
    static constexpr MIGEntityId WRITER = 0x00000102;
    const MIGGuidPrefix writerPrefix = {0x01020304, 0x05060708, 0x090a0b0c};
    const MIGGuid writerGuid = {writerPrefix, WRITER};

    // ownPrefix: the participant the messages are meant for.
    explicit CommendReaderFixture(const MIGGuidPrefix &ownPrefix = CommendTestParticipantOptions().prefix)
        : network(5), transport(&network, 1), messages(writerPrefix, WRITER, READER) {
        CommendTestParticipantOptions options;
        options.prefix = ownPrefix;
        options.passive = true;
        participant = std::make_unique<CommendTestParticipant>(transport.plugin(), options);
        memset(&readerProperty, 0, sizeof(readerProperty));
        readerProperty.fragmentReassembly = 1;
        readerProperty.fragmentedSampleTable = {2, -1, 8, -1, -1, -1};
    }

    // Stamped as the receiver stamps a message: with the facade's clock, unless a stamp is given.
    void parse(const std::vector<char> &octets, const QAVClockTime *stamp = nullptr) {
        received.assign(octets.begin(), octets.end());
        QAVNetioReceivedMessage message = {};
        message.descriptor.buffer = {(uint32_t)received.size(), received.data()};
        message.descriptor.loan_handle = -1;
        if (stamp != nullptr) {
            message.receptionTime = *stamp;
        } else {
            participant->facade->clock->getTime(participant->facade->clock, &message.receptionTime);
        }
        MIGInterpreterContext *context =
            MIGInterpreter_getContext(participant->facade->interpreter, participant->worker);
        ASSERT_NE(context, nullptr);
        MIGInterpreter_parse(participant->facade->interpreter, context, &message, participant->worker);
    }
    void send(CommendWriterMessages &builder) { parse(builder.take()); }
    // A DATA of sequence number 1 in a message the receiver stamped an hour after now; the stamp.
    QAVClockTime sendStampedAnHourLater() {
        QAVClockTime stamp = QAVClockTime_ZERO;
        participant->facade->clock->getTime(participant->facade->clock, &stamp);
        stamp.sec += 3600;
        messages.data(1, std::string("\x00\x01\x00\x00s001", 8));
        parse(messages.take(), &stamp);
        return stamp;
    }
    // Every sample handed on carries the stamp of the message it came in, not a later reading
    // of the clock.
    void expectReceptionTime(const QAVClockTime &stamp) {
        const std::vector<CommendReaderCall> news = recorder.of("new");
        ASSERT_EQ(news.size(), 1u);
        EXPECT_EQ(news[0].receptionTime.sec, stamp.sec);
        EXPECT_EQ(news[0].receptionTime.frac, stamp.frac);
    }

    std::vector<CommendSentAck> acks() { return CommendTest_acksIn(network.sent()); }

    // The test's service (made by its SetUp) is ended here, after the reader when one was made.
    void TearDown() override {
        if (service != nullptr) {
            if (readerCreated) {
                EXPECT_TRUE(service->destroyReader(service, READER, participant->worker));
            }
            service->shutdown(service, participant->worker);
            service->deleteService(service, participant->worker);
        }
    }
    // The local reader READER with the recorder's listeners and readerProperty.
    bool createReader() {
        readerCreated = service->createReader(service, &readerWR, READER, &recorder.sampleListener,
                                              &recorder.activityListener, nullptr, &readerProperty,
                                              participant->recordArea, participant->worker);
        return readerCreated;
    }

    struct PendingEvent {
        QAVEventGeneratorListener *listener;
        QAVClockTime time;
        QAVClockTime snooze;
        unsigned char storage[QAVEventGenerator_STORAGE_SIZE];
    };
    // The events waiting in the passive facade's generator, in time order.
    std::vector<PendingEvent> pendingEvents() {
        QAVEventPassiveGenerator *generator =
            reinterpret_cast<QAVEventPassiveGenerator *>(participant->facade->eventGenerator);
        std::vector<PendingEvent> events;
        for (REDAInlineListNode *node = REDAInlineList_getFirst(&generator->pendingList); node != nullptr;
             node = REDAInlineListNode_getNext(node)) {
            const QAVEventGeneratorEvent *event = reinterpret_cast<const QAVEventGeneratorEvent *>(node);
            PendingEvent pending = {event->listener, event->time, event->snooze, {}};
            memcpy(pending.storage, event->storage, sizeof(pending.storage));
            events.push_back(pending);
        }
        return events;
    }
    // Fires an event as its owner's thread would; the result of onEvent.
    int fire(const PendingEvent &event, const QAVClockTime &now, QAVClockTime *newTime = nullptr) {
        QAVClockTime time = QAVClockTime_ZERO;
        QAVClockTime snooze = QAVClockTime_ZERO;
        const int again = event.listener->onEvent(event.listener, &time, &snooze, &now, &event.time,
                                                  &event.snooze, event.storage, participant->worker);
        if (newTime != nullptr) {
            *newTime = time;
        }
        return again;
    }

    // Runs the passive generator's clock up to until: each event due by then fires at its own
    // time, earliest first, and one its listener reschedules is queued again.
    void runClockUntil(const QAVClockTime &until) {
        QAVEventPassiveGenerator *generator =
            reinterpret_cast<QAVEventPassiveGenerator *>(participant->facade->eventGenerator);
        for (int fired = 0; fired < 1000; ++fired) {
            QAVEventGeneratorEvent *earliest = nullptr;
            for (REDAInlineListNode *node = REDAInlineList_getFirst(&generator->pendingList); node != nullptr;
                 node = REDAInlineListNode_getNext(node)) {
                QAVEventGeneratorEvent *event = reinterpret_cast<QAVEventGeneratorEvent *>(node);
                if (QAVClockTime_compare(&event->time, &until) <= 0 &&
                    (earliest == nullptr || QAVClockTime_compare(&event->time, &earliest->time) < 0)) {
                    earliest = event;
                }
            }
            if (earliest == nullptr) {
                return;
            }
            PendingEvent pending = {earliest->listener, earliest->time, earliest->snooze, {}};
            memcpy(pending.storage, earliest->storage, sizeof(pending.storage));
            QAVEventGenerator_returnEvent(generator->eventPool, earliest);
            QAVClockTime time = QAVClockTime_ZERO;
            QAVClockTime snooze = QAVClockTime_ZERO;
            if (fire(pending, pending.time, &time) != 0) {
                ASSERT_TRUE(participant->facade->eventGenerator->postEvent(
                    participant->facade->eventGenerator, &time, &snooze, pending.listener, pending.storage,
                    0));
            }
        }
        ADD_FAILURE() << "events kept firing";
    }

    InProcessNetwork network;
    InProcessTransport transport;
    std::unique_ptr<CommendTestParticipant> participant;
    CommendWriterMessages messages;
    CommendReaderRecorder recorder;
    COMMENDReaderProperty readerProperty;
    COMMENDPresHandle writerHandle = {REDA_WEAK_REFERENCE_INVALID, 7};
    COMMENDPresHandle activityHandle = {REDA_WEAK_REFERENCE_INVALID, 8};
    std::vector<char> received;
    COMMENDReaderService *service = nullptr;
    REDAWeakReference readerWR = REDA_WEAK_REFERENCE_INVALID;
    bool readerCreated = false;
};
