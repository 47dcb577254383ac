// Arrival in the keyless reader queue: a reliable reader's per-writer pending entries delivered
// in writer sequence order, lost ranges given up, coherent sets held until complete, and the
// remote writers' queues with their liveliness and the instance's NO_WRITERS transition.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "commend/reader/reader_service.h"
#include "platform/reda/fast_buffer_pool.h"
#include "pres/reader/virtual_writer_list.h"
#include "pres/service/ps_neighbours.h"
#include "pres/tests/cst_collator_fixture.h"
#include "pres/tests/keyless_queue_fixture.h"
#include "wire/cdr/stream.h"

namespace prestest {
namespace {

constexpr REDASequenceNumber NO_SET = {-1, 0xffffffff};
constexpr int32_t RELIABLE = 2;

PRESPsReaderQueueProperty reliableProperty(bool coherent = false) {
    PRESPsReaderQueueProperty property = KeylessQueue::defaultProperty();
    property.qos.reliability = RELIABLE;
    property.qos.history[0] = 1;  // keep all: what a test commits stays to be seen
    property.qos.presentation.coherent_access = coherent ? 1 : 0;
    return property;
}

// One matched remote writer; given back at the end unless the test gave it back itself.
class Writer {
public:
    Writer(KeylessQueue &queue, uint32_t n, QAVClockTime lifespan = QAVClockTime_INFINITE) : queue_(queue) {
        const MIGGuid guid = KeylessQueue_guid(n);
        const MIGGuid zero{};
        int32_t reason = 0;
        REDASequenceNumber firstSn{};
        writer_ = PRESPsReaderQueue_getRemoteWriterQueue(queue.get(), &reason, &firstSn, &guid, &zero,
                                                         &lifespan, nullptr, 0, 0);
    }
    ~Writer() { giveBack(); }
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;

    PRESPsReaderQueueRemoteWriterQueue *get() const { return writer_; }
    PRESPsReaderQueueRemoteWriterQueue *operator->() const { return writer_; }

    bool giveBack() {
        if (writer_ == nullptr) {
            return false;
        }
        uint16_t mask = 0;
        const bool result = PRESPsReaderQueue_returnRemoteWriterQueue(
            queue_.get(), writer_, &mask, &queue_.changes, &queue_.now, &queue_.now);
        writer_ = nullptr;
        return result;
    }

    // A DATA with sn (its value the same) parked in sequence order as a reliable reader's
    // arrival leaves it: counted against the limits and held for this writer.
    bool pend(uint32_t sn, REDASequenceNumber coherentSet = NO_SET) {
        PRESPsReaderQueue *q = queue_.get();
        PRESPsReaderQueueEntry *entry = PRESPsReaderQueue_getQueueEntry(q, nullptr, 1, 1, 1);
        if (entry == nullptr) {
            return false;
        }
        *static_cast<Pair *>(entry->firstSample.data) = Pair{0, (int32_t)sn};
        entry->firstSample.hasData = 1;
        entry->directedToReader = 1;
        entry->sn = entry->firstSample.sn = {0, sn};
        entry->coherentSetSn = coherentSet;
        entry->writerGuid = entry->virtualWriterGuid = entry->originalWriterGuid = writer_->writerGuid;
        entry->writerGuidValid = 1;
        int existed = 0;
        if (REDASkiplist_assertNodeEA(&writer_->pendingEntries, &existed, entry, 0, 0) == nullptr ||
            existed) {
            PRESPsReaderQueue_returnQueueEntry(entry, q);
            return false;
        }
        ++writer_->pendingSampleCount;
        ++writer_->heldSampleCount;
        ++q->countedSampleCount;
        return true;
    }

    int commitData(uint32_t sn, int32_t *lost) {
        const REDASequenceNumber s = {0, sn};
        uint16_t mask = 0;
        return PRESPsReaderQueue_commitData(queue_.get(), lost, writer_, &s, -1, &queue_.now, &queue_.now,
                                            &mask, &queue_.changes, nullptr);
    }
    int lostData(uint32_t sn, int32_t *lost) {
        const REDASequenceNumber s = {0, sn};
        uint16_t mask = 0;
        return PRESPsReaderQueue_lostData(queue_.get(), lost, writer_, &s, -1, &queue_.now, &queue_.now,
                                          &mask, &queue_.changes, nullptr);
    }

    std::vector<uint32_t> pendingSns() const {
        std::vector<uint32_t> sns;
        for (REDASkiplistNode *node = REDASkiplist_getFirstNode(&writer_->pendingEntries); node != nullptr;
             node = REDASkiplistNode_getNext(node)) {
            sns.push_back(static_cast<PRESPsReaderQueueEntry *>(node->userData)->sn.low);
        }
        return sns;
    }

private:
    KeylessQueue &queue_;
    PRESPsReaderQueueRemoteWriterQueue *writer_ = nullptr;
};

// The value of each committed entry's first sample (-1: none, or without data).
std::vector<int32_t> committedValues(const KeylessQueue &queue) {
    std::vector<int32_t> values;
    for (const PRESPsReaderQueueEntry *e = queue->committedHead; e != nullptr; e = e->committedNext) {
        REDAInlineListNode *first = REDAInlineList_getFirst(&e->samples);
        const void *data =
            first != nullptr ? REDAInlineListNode_getRecord<PRESPsReaderQueueSample>(first)->data : nullptr;
        values.push_back(data != nullptr ? static_cast<const Pair *>(data)->value : -1);
    }
    return values;
}

TEST(KeylessQueueArrival, ReliableWriterDeliversInSequenceOrder) {
    const PRESPsReaderQueueProperty property = reliableProperty();
    KeylessQueue queue(&property);
    ASSERT_NE(queue.get(), nullptr);
    Writer writer(queue, 1);
    ASSERT_NE(writer.get(), nullptr);
    int32_t lost = -1;

    ASSERT_TRUE(writer.pend(3));
    EXPECT_EQ(writer.commitData(1, &lost), 0);  // 1 and 2 still missing
    EXPECT_TRUE(committedValues(queue).empty());
    ASSERT_TRUE(writer.pend(1));
    EXPECT_EQ(writer.commitData(1, &lost), 1);
    EXPECT_EQ(committedValues(queue), (std::vector<int32_t>{1}));
    REDASequenceNumber committed{};
    PRESPsReaderQueue_getRemoteWriterQueueCommittedSn(queue.get(), &committed, writer.get());
    EXPECT_EQ(committed.low, 2u);
    ASSERT_TRUE(queue.check());

    ASSERT_TRUE(writer.pend(2));
    EXPECT_EQ(writer.commitData(2, &lost), 1);
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(committedValues(queue), (std::vector<int32_t>{1, 2, 3}));
    PRESPsReaderQueue_getRemoteWriterQueueCommittedSn(queue.get(), &committed, writer.get());
    EXPECT_EQ(committed.low, 4u);
    EXPECT_EQ(writer->pendingSampleCount, 0);
    EXPECT_EQ(writer->heldSampleCount, 0);
    EXPECT_EQ(queue->countedSampleCount, 3);
    EXPECT_TRUE(queue.check());
}

TEST(KeylessQueueArrival, LostRangeIsGivenUpUncounted) {
    const PRESPsReaderQueueProperty property = reliableProperty();
    KeylessQueue queue(&property);
    ASSERT_NE(queue.get(), nullptr);
    Writer writer(queue, 1);
    ASSERT_NE(writer.get(), nullptr);
    for (uint32_t sn : {5u, 6u, 12u}) {
        ASSERT_TRUE(writer.pend(sn));
    }
    const int32_t allocated = queue->allocatedSampleCount;
    int32_t lost = -1;
    EXPECT_EQ(writer.lostData(10, &lost), 0);
    EXPECT_EQ(lost, 0);  // given up by the engine, not dropped by the reader
    EXPECT_TRUE(committedValues(queue).empty());
    EXPECT_EQ(writer.pendingSns(), (std::vector<uint32_t>{12}));
    EXPECT_EQ(queue->allocatedSampleCount, allocated - 2);
    EXPECT_EQ(queue->countedSampleCount, 1);
    EXPECT_EQ(writer->pendingSampleCount, 1);
    REDASequenceNumber committed{};
    PRESPsReaderQueue_getRemoteWriterQueueCommittedSn(queue.get(), &committed, writer.get());
    EXPECT_EQ(committed.low, 10u);

    // 10 and 11 turn up as lost too: 12 follows at once.
    EXPECT_EQ(writer.lostData(12, &lost), 1);
    EXPECT_EQ(committedValues(queue), (std::vector<int32_t>{12}));
    EXPECT_TRUE(queue.check());
}

TEST(KeylessQueueArrival, CoherentSetWaitsUntilTheNextSetBegins) {
    const PRESPsReaderQueueProperty property = reliableProperty(true);
    KeylessQueue queue(&property);
    ASSERT_NE(queue.get(), nullptr);
    Writer writer(queue, 1);
    ASSERT_NE(writer.get(), nullptr);
    int32_t lost = -1;
    ASSERT_TRUE(writer.pend(1, {0, 1}));
    ASSERT_TRUE(writer.pend(2, {0, 1}));
    EXPECT_EQ(writer.commitData(1, &lost), 0);
    EXPECT_TRUE(committedValues(queue).empty());  // set 1 may go on
    REDASequenceNumber committed{};
    PRESPsReaderQueue_getRemoteWriterQueueCommittedSn(queue.get(), &committed, writer.get());
    EXPECT_EQ(committed.low, 1u);

    ASSERT_TRUE(writer.pend(3, {0, 3}));  // set 3 begins: set 1 is whole
    EXPECT_EQ(writer.commitData(1, &lost), 1);
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(committedValues(queue), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(writer.pendingSns(), (std::vector<uint32_t>{3}));
    PRESPsReaderQueue_getRemoteWriterQueueCommittedSn(queue.get(), &committed, writer.get());
    EXPECT_EQ(committed.low, 3u);
    EXPECT_TRUE(queue.check());
}

TEST(KeylessQueueArrival, CoherentSetBegunBeforeTheFirstRelevantSampleIsDroppedWhole) {
    const PRESPsReaderQueueProperty property = reliableProperty(true);
    KeylessQueue queue(&property);
    ASSERT_NE(queue.get(), nullptr);
    Writer writer(queue, 1);
    ASSERT_NE(writer.get(), nullptr);
    // Set 2 began at 2, before the reader's first relevant sample 3; set 5 is whole.
    ASSERT_TRUE(writer.pend(3, {0, 2}));
    ASSERT_TRUE(writer.pend(4, {0, 2}));
    ASSERT_TRUE(writer.pend(5, {0, 5}));
    ASSERT_TRUE(writer.pend(6, {0, 7}));
    int32_t lost = -1;
    EXPECT_EQ(writer.commitData(3, &lost), 1);
    EXPECT_EQ(lost, 2);
    EXPECT_EQ(committedValues(queue), (std::vector<int32_t>{5}));
    EXPECT_EQ(writer.pendingSns(), (std::vector<uint32_t>{6}));
    EXPECT_EQ(queue->countedSampleCount, 2);
    EXPECT_TRUE(queue.check());
}

TEST(KeylessQueueArrival, LastAliveWriterLeavingMakesTheInstanceNoWriters) {
    KeylessQueue queue;
    ASSERT_NE(queue.get(), nullptr);
    Writer first(queue, 1);
    Writer second(queue, 2);
    ASSERT_NE(first.get(), nullptr);
    ASSERT_NE(second.get(), nullptr);
    EXPECT_EQ(queue->aliveWriterCount, 2);
    EXPECT_EQ(queue->remoteWriterCount, 2);
    ASSERT_NE(queue.commit(1), nullptr);

    uint16_t mask = 0;
    EXPECT_EQ(PRESPsReaderQueue_inactivateRemoteWriterQueue(queue.get(), first.get(), &mask, &queue.changes,
                                                            &queue.now, &queue.now),
              0);
    EXPECT_EQ(PRESPsReaderQueue_inactivateRemoteWriterQueue(queue.get(), first.get(), &mask, &queue.changes,
                                                            &queue.now, &queue.now),
              0);  // already not alive: nothing changes
    EXPECT_EQ(queue->aliveWriterCount, 1);
    EXPECT_EQ(queue->instanceState, PRES_ALIVE_INSTANCE_STATE);

    EXPECT_TRUE(second.giveBack());
    EXPECT_EQ(queue->instanceState, PRES_NOT_ALIVE_NO_WRITERS_INSTANCE_STATE);
    EXPECT_EQ(queue->placeholderPending, 1);
    const MIGGuid secondGuid = KeylessQueue_guid(2);
    EXPECT_EQ(MIGGuid_compare(&queue->placeholderWriterGuid, &secondGuid), 0);
    EXPECT_EQ(queue->aliveWriterCount, 0);
    ASSERT_TRUE(queue.check());

    // Back alive it counts again, but the instance leaves NO_WRITERS only with its next sample.
    PRESPsReaderQueue_activateRemoteWriterQueue(queue.get(), first.get());
    EXPECT_EQ(queue->aliveWriterCount, 1);
    EXPECT_EQ(queue->instanceState, PRES_NOT_ALIVE_NO_WRITERS_INSTANCE_STATE);
    EXPECT_FALSE(first.giveBack());  // NO_WRITERS already
    EXPECT_EQ(queue->remoteWriterCount, 0);
    EXPECT_EQ(queue->remoteWriterHead, nullptr);
    EXPECT_TRUE(queue.check());
}

TEST(KeylessQueueArrival, ReturnedWriterTakesItsPendingSamplesAlong) {
    const PRESPsReaderQueueProperty property = reliableProperty();
    KeylessQueue queue(&property);
    ASSERT_NE(queue.get(), nullptr);
    Writer writer(queue, 1);
    ASSERT_NE(writer.get(), nullptr);
    ASSERT_TRUE(writer.pend(4));
    ASSERT_TRUE(writer.pend(7));
    EXPECT_EQ(queue->allocatedSampleCount, 2);
    EXPECT_FALSE(writer.giveBack());  // the instance never had a sample: nothing to report
    EXPECT_EQ(queue->allocatedSampleCount, 0);
    EXPECT_EQ(queue->countedSampleCount, 0);
    EXPECT_EQ(queue->instanceState, 0);
    EXPECT_TRUE(queue.check());
}

TEST(KeylessQueueArrival, RemoteWriterLimitSparesUncountedChannels) {
    PRESPsReaderQueueProperty property = KeylessQueue::defaultProperty();
    property.remoteWriters = {1, 1, 1};
    KeylessQueue queue(&property);
    ASSERT_NE(queue.get(), nullptr);
    Writer first(queue, 1);
    ASSERT_NE(first.get(), nullptr);

    const MIGGuid guid = KeylessQueue_guid(2);
    const MIGGuid zero{};
    const QAVClockTime lifespan = QAVClockTime_INFINITE;
    int32_t reason = 0;
    REDASequenceNumber firstSn{};
    EXPECT_EQ(PRESPsReaderQueue_getRemoteWriterQueue(queue.get(), &reason, &firstSn, &guid, &zero, &lifespan,
                                                     nullptr, 0, 0),
              nullptr);
    EXPECT_EQ(reason, PRES_READER_QUEUE_REMOTE_WRITER_LIMIT);
    EXPECT_EQ(queue->remoteWriterCount, 1);
    EXPECT_EQ(queue->aliveWriterCount, 1);

    // Another channel of a matched writer does not count towards the limit.
    PRESPsReaderQueueRemoteWriterQueue *channel = PRESPsReaderQueue_getRemoteWriterQueue(
        queue.get(), &reason, &firstSn, &guid, &zero, &lifespan, nullptr, 0, 1);
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(MIGGuid_compare(&channel->virtualWriterGuid, &guid), 0);  // zero means the writer's own
    EXPECT_EQ(queue->remoteWriterCount, 1);
    EXPECT_EQ(queue->aliveWriterCount, 2);
    uint16_t mask = 0;
    PRESPsReaderQueue_returnRemoteWriterQueue(queue.get(), channel, &mask, &queue.changes, &queue.now,
                                              &queue.now);
    EXPECT_EQ(queue->remoteWriterCount, 1);
}

TEST(KeylessQueueArrival, OldestSamplesMakeRoomButLoanedOnesDoNotCount) {
    KeylessQueue queue;
    ASSERT_NE(queue.get(), nullptr);
    ASSERT_NE(queue.commit(1), nullptr);
    PRESPsReaderQueueEntry *second = queue.commit(2);
    ASSERT_NE(second, nullptr);
    ASSERT_NE(queue.addSample(second, 20), nullptr);
    ASSERT_NE(queue.commit(3), nullptr);

    // Sample 1 goes on loan.
    int32_t count = 0;
    int32_t status = 0;
    void **samples = nullptr;
    PRESSampleInfo **infos = nullptr;
    PRESPsReaderLoanToken token = -1;
    PRESReaderStateMask mask = 0;
    ASSERT_EQ(PRESPsReaderQueue_readOrTake(&count, nullptr, queue.get(), &status, &samples, &infos, &token, 1,
                                           PRES_ANY_STATE, PRES_ANY_STATE, PRES_ANY_STATE, -1, &mask,
                                           &queue.changes, 0),
              1);
    struct Finish {
        KeylessQueue &queue;
        void **&samples;
        PRESSampleInfo **&infos;
        int32_t count;
        ~Finish() { done(); }
        void done() {
            if (samples != nullptr) {
                PRESPsReaderQueue_finish(queue.get(), samples, count, infos, count, nullptr, &queue.changes);
                samples = nullptr;
            }
        }
    } finish{queue, samples, infos, count};
    ASSERT_EQ(count, 1);

    int32_t removed = -1;
    EXPECT_EQ(PRESPsReaderQueue_removeOldestSamples(queue.get(), &removed, 2, &mask, &queue.changes), 1);
    EXPECT_EQ(removed, 2);  // 2 and 20; 1 left the list but waits for its loan
    EXPECT_EQ(committedValues(queue), (std::vector<int32_t>{3}));
    EXPECT_EQ(queue->committedSampleCount, 1);
    EXPECT_EQ(queue->allocatedSampleCount, 2);
    ASSERT_TRUE(queue.check());

    finish.done();
    EXPECT_EQ(queue->allocatedSampleCount, 1);
    EXPECT_EQ(PRESPsReaderQueue_removeOldestSamples(queue.get(), &removed, 5, &mask, &queue.changes), 0);
    EXPECT_EQ(removed, 1);
    EXPECT_EQ(queue->committedHead, nullptr);
    EXPECT_EQ(queue->countedSampleCount, 0);
    EXPECT_EQ(mask, 0);
    EXPECT_TRUE(queue.check());
}

TEST(KeylessQueueArrival, NewWriterLifespanExpiresItsSamplesOnly) {
    KeylessQueue queue;
    ASSERT_NE(queue.get(), nullptr);
    Writer first(queue, 1);
    Writer second(queue, 2);
    ASSERT_NE(first.get(), nullptr);
    ASSERT_NE(second.get(), nullptr);
    ASSERT_NE(queue.commit(1, KeylessQueue_guid(1)), nullptr);
    ASSERT_NE(queue.commit(2, KeylessQueue_guid(2)), nullptr);
    queue.advance(5);

    const MIGGuid guid = KeylessQueue_guid(1);
    const QAVClockTime lifespan = {2, 0};
    uint16_t mask = 0;
    PRESPsReaderQueue_setRemoteWriterLifespan(queue.get(), &guid, &lifespan, &queue.now, &mask,
                                              &queue.changes);
    EXPECT_EQ(committedValues(queue), (std::vector<int32_t>{2}));
    EXPECT_EQ(QAVClockTime_compare(&first->lifespan, &lifespan), 0);
    EXPECT_TRUE(QAVClockTime_isInfinite(&second->lifespan));
    EXPECT_EQ(queue->expirationInUse, 1);
    EXPECT_EQ(mask, PRESPsReaderQueue_getStateMask(queue.get()));
    EXPECT_TRUE(queue.check());
}

// What one DATA brings and what newData made of it.
struct Received {
    int ok = -1;
    int available = 0;
    int32_t lost = 0;
    int32_t rejected = 0;
    int32_t reason = 0;
};

// Hands a received DATA to the queue as the service does; firstRelevant 0: the DATA's own number.
Received deliver(KeylessQueue &queue, Writer &writer, COMMENDReceivedSample &received, uint32_t firstRelevant,
                 int32_t engineHeld = -1) {
    MIGSequenceNumberSet window{};
    window.base = firstRelevant != 0 ? REDASequenceNumber{0, firstRelevant} : received.sample.sequenceNumber;
    Received r;
    int32_t outWord = 0;
    uint16_t mask = 0;
    r.ok = PRESPsReaderQueue_newData(queue.get(), &r.available, &r.lost, &r.rejected, &r.reason, &outWord,
                                     writer.get(), &window, nullptr, 1, &received, 0, engineHeld, &queue.now,
                                     &queue.now, &mask, &queue.changes, nullptr);
    return r;
}

Received newData(KeylessQueue &queue, Writer &writer, uint32_t sn, uint32_t firstRelevant = 0,
                 int32_t samples = 1, int32_t engineHeld = -1, REDASequenceNumber coherentSet = NO_SET) {
    // A real DATA of the Pair {0, sn}: the queue stores it as it stores what the engine hands over.
    ReceivedPair data(sn, 0, (int32_t)sn, writer->writerGuid);
    COMMENDReceivedSample &received = data.received;
    received.coherentSetSequenceNumber = coherentSet;
    received.sampleCount = samples;
    static char batchInfo[8] = {};
    if (samples > 1) {
        received.sample.sampleInfo.pointer = batchInfo;
        received.sample.sampleInfo.length = (uint32_t)sizeof(batchInfo);
    }
    return deliver(queue, writer, received, firstRelevant, engineHeld);
}

// A batch DATA numbered from sn whose samples carry the Pairs {0, value}, little-endian.
struct ReceivedBatch {
    ReceivedBatch(uint32_t sn, std::initializer_list<int32_t> values, const MIGGuid &writer) {
        payload = std::string("\x00\x01\x00\x00", 4);
        for (int32_t value : values) {
            for (uint32_t word : {0u, (uint32_t)value}) {
                payload.append(reinterpret_cast<const char *>(&word), 4);  // the test host is little-endian
            }
            // reserved, flags (serialized data), octets to inline QoS, serialized size
            infos += std::string("\x00\x08\x04\x00\x08\x00\x00\x00", 8);
        }
        received.sample.sequenceNumber = received.firstSampleSequenceNumber = {0, sn};
        received.sample.virtualSequenceNumber = received.sample.thirdSequenceNumber =
            REDA_SEQUENCE_NUMBER_UNKNOWN;
        received.sample.flags = 0x01 | 0x04;
        received.sample.receivedPayload = {(uint32_t)payload.size(), payload.data()};
        received.sample.sampleInfo = {(uint32_t)infos.size(), infos.data()};
        received.sample.contentFilterInfoOffset = -1;
        received.coherentSetSequenceNumber = NO_SET;
        received.sampleCount = (int32_t)values.size();
        received.writerGuid = writer;
    }
    std::string payload;
    std::string infos;
    COMMENDReceivedSample received{};
};

TEST(KeylessQueueArrival, NewDataOfAReliableWriterWaitsForItsPredecessors) {
    const PRESPsReaderQueueProperty property = reliableProperty();
    KeylessQueue queue(&property);
    ASSERT_NE(queue.get(), nullptr);
    Writer writer(queue, 1);
    ASSERT_NE(writer.get(), nullptr);

    Received r = newData(queue, writer, 3, 1);
    EXPECT_EQ(r.ok, 1);
    EXPECT_EQ(r.available, 0);
    r = newData(queue, writer, 3, 1);  // a second copy while the first waits
    EXPECT_EQ(r.ok, 1);
    EXPECT_EQ(writer.pendingSns(), (std::vector<uint32_t>{3}));
    EXPECT_EQ(writer->pendingSampleCount, 1);
    EXPECT_EQ(queue->allocatedSampleCount, 1);

    r = newData(queue, writer, 1, 1);
    EXPECT_EQ(r.available, 1);
    EXPECT_EQ(committedValues(queue), (std::vector<int32_t>{1}));
    r = newData(queue, writer, 2, 2);
    EXPECT_EQ(r.available, 1);
    EXPECT_EQ(r.lost, 0);
    EXPECT_EQ(committedValues(queue), (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(queue->countedSampleCount, 3);
    EXPECT_EQ(writer->heldSampleCount, 0);
    EXPECT_TRUE(queue.check());
}

TEST(KeylessQueueArrival, NewDataAgainstTheSampleLimits) {
    constexpr int32_t KEEP_LAST = 0;
    constexpr int32_t KEEP_ALL = 1;
    const struct {
        const char *what;
        bool reliable;
        int32_t history;
        int32_t perWriter;
        uint32_t secondSn;
        uint32_t secondFirstRelevant;
        int32_t secondSamples;
        Received expected;
        std::vector<int32_t> committed;
    } cases[] = {
        {"best effort keep last replaces the oldest", false, KEEP_LAST, -1, 2, 2, 1, {1, 1, 0, 0, 0}, {2}},
        {"keep all refuses", false, KEEP_ALL, -1, 2, 2, 1, {0, 0, 0, 1, 2}, {1}},
        {"reliable keep last takes the next in order", true, KEEP_LAST, -1, 2, 2, 1, {1, 1, 0, 0, 0}, {2}},
        {"reliable keep last refuses one ahead of a gap", true, KEEP_LAST, -1, 3, 2, 1, {0, 0, 0, 1, 2}, {1}},
        {"a batch beyond the writer's share is dropped", false, KEEP_LAST, 2, 2, 2, 3, {1, 0, 3, 0, 0}, {1}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        PRESPsReaderQueueProperty property = KeylessQueue::defaultProperty();
        property.qos.reliability = c.reliable ? RELIABLE : 1;
        property.qos.history[0] = c.history;
        property.qos.history[2] = 1;
        property.samples = {1, 1, 1};
        property.maxSamplesPerRemoteWriter = c.perWriter;
        KeylessQueue queue(&property);
        ASSERT_NE(queue.get(), nullptr);
        Writer writer(queue, 1);
        ASSERT_NE(writer.get(), nullptr);
        ASSERT_EQ(newData(queue, writer, 1, 1).ok, 1);
        const Received r = newData(queue, writer, c.secondSn, c.secondFirstRelevant, c.secondSamples);
        EXPECT_EQ(r.ok, c.expected.ok);
        EXPECT_EQ(r.available, c.expected.available);
        EXPECT_EQ(r.lost, c.expected.lost);
        EXPECT_EQ(r.rejected, c.expected.rejected);
        EXPECT_EQ(r.reason, c.expected.reason);
        EXPECT_EQ(committedValues(queue), c.committed);
        EXPECT_EQ(queue->countedSampleCount, 1);
        EXPECT_TRUE(queue.check());
    }
}

TEST(KeylessQueueArrival, EngineHeldSamplesCountAgainstTheWritersShare) {
    PRESPsReaderQueueProperty property = reliableProperty();
    property.maxSamplesPerRemoteWriter = 2;
    KeylessQueue queue(&property);
    ASSERT_NE(queue.get(), nullptr);
    Writer writer(queue, 1);
    ASSERT_NE(writer.get(), nullptr);
    // The engine holds 2 and 3 besides this DATA: the writer's share is spent.
    Received r = newData(queue, writer, 4, 2, 1, 3);
    EXPECT_EQ(r.ok, 0);
    EXPECT_EQ(r.rejected, 1);
    EXPECT_EQ(r.reason, 6);
    EXPECT_EQ(writer->heldSampleCount, 0);  // restored
    EXPECT_EQ(queue->countedSampleCount, 0);
    // With only this DATA and one more held, it fits and waits for 2 and 3.
    r = newData(queue, writer, 4, 2, 1, 2);
    EXPECT_EQ(r.ok, 1);
    EXPECT_EQ(r.reason, 0);
    EXPECT_EQ(writer.pendingSns(), (std::vector<uint32_t>{4}));
    EXPECT_EQ(writer->heldSampleCount, 2);
    EXPECT_EQ(queue->countedSampleCount, 2);
    ASSERT_TRUE(queue.check());

    // 2 and 3 are given up (first relevant 5), which delivers 4; the share then refuses the DATA.
    // The counts go back to what they were after that delivery: 4 stays delivered and counted, and
    // the one sample the engine still reserves stays held.
    r = newData(queue, writer, 6, 5, 1, 3);
    EXPECT_EQ(r.ok, 0);
    EXPECT_EQ(r.reason, 6);
    EXPECT_EQ(r.available, 1);
    EXPECT_EQ(committedValues(queue), (std::vector<int32_t>{4}));
    EXPECT_EQ(writer->pendingSampleCount, 0);
    EXPECT_EQ(writer->heldSampleCount, 1);
    EXPECT_EQ(queue->countedSampleCount, 2);
    EXPECT_TRUE(queue.check());
}

TEST(KeylessQueueArrival, CoherentSetThatLostADataForGoodIsNeverDelivered) {
    PRESPsReaderQueueProperty property = reliableProperty(true);
    property.maxSamplesPerRemoteWriter = 2;
    KeylessQueue queue(&property);
    ASSERT_NE(queue.get(), nullptr);
    Writer writer(queue, 1);
    ASSERT_NE(writer.get(), nullptr);
    const REDASequenceNumber set5 = {0, 5};
    ASSERT_EQ(newData(queue, writer, 6, 5, 1, -1, set5).ok, 1);
    // A set above the first relevant sample may still be repaired: nothing is counted.
    Received r = newData(queue, writer, 9, 5, 3, -1, {0, 9});
    EXPECT_EQ(r.ok, 0);
    EXPECT_EQ(r.lost, 0);
    // Set 5's first DATA is beyond the writer's share: the set is lost with it.
    r = newData(queue, writer, 5, 5, 3, -1, set5);
    EXPECT_EQ(r.ok, 1);
    EXPECT_EQ(r.lost, 3);
    EXPECT_EQ(writer.pendingSns(), (std::vector<uint32_t>{6}));
    int32_t lost = -1;
    EXPECT_EQ(writer.commitData(7, &lost), 0);
    EXPECT_EQ(lost, 1);  // 6 belonged to set 5
    EXPECT_TRUE(committedValues(queue).empty());
    EXPECT_EQ(queue->countedSampleCount, 0);
    EXPECT_TRUE(queue.check());
}

// Under keep last a full queue makes room for a DATA only once it is known to hold something new:
// a DATA already delivered (here: again, through the same virtual writer) removes nothing.
TEST(KeylessQueueArrival, FullKeepLastQueueKeepsItsSamplesForADataAlreadyDelivered) {
    for (const bool reliable : {false, true}) {
        SCOPED_TRACE(reliable ? "reliable" : "best effort");
        PRESPsReaderQueueProperty property = KeylessQueue::defaultProperty();
        property.qos.reliability = reliable ? RELIABLE : 1;
        property.qos.history[0] = 0;
        property.qos.history[2] = 2;
        property.samples = {2, 2, 1};
        property.durableState.filterRedundantSamples = 1;
        KeylessQueue queue(&property);
        ASSERT_NE(queue.get(), nullptr);
        Writer writer(queue, 1);
        ASSERT_NE(writer.get(), nullptr);
        ASSERT_NE(writer->virtualWriterRecord, nullptr);
        ASSERT_EQ(newData(queue, writer, 1).ok, 1);
        ASSERT_EQ(newData(queue, writer, 2).ok, 1);
        ASSERT_EQ(writer->virtualWriterRecord->lastSn.low, 2u);

        const Received r = newData(queue, writer, 2, 3);
        EXPECT_EQ(r.ok, 1);
        EXPECT_EQ(r.rejected, 0);
        EXPECT_EQ(r.lost, 0);
        EXPECT_EQ(committedValues(queue), (std::vector<int32_t>{1, 2}));
        EXPECT_EQ(queue->countedSampleCount, 2);
        EXPECT_EQ(queue->allocatedSampleCount, 2);
        EXPECT_TRUE(queue.check());
    }
}

// The durable state follows the writers the queue has: the record of a writer whose queue was
// given back goes once nothing in the queue points to it, a sample of it on loan included (the
// end of the loan lets it go); a writer still linked keeps its own.
TEST(KeylessQueueArrival, TheDurableStateForgetsAWriterGoneOnceItsLastSampleIsBack) {
    PRESPsReaderQueueProperty property = KeylessQueue::defaultProperty();
    property.qos.reliability = 1;
    property.qos.history[0] = 0;  // keep last 4
    property.qos.history[2] = 4;
    property.samples = {4, 4, 1};
    property.durableState.filterRedundantSamples = 1;
    KeylessQueue queue(&property);
    ASSERT_NE(queue.get(), nullptr);
    Writer gone(queue, 1);
    Writer staying(queue, 2);
    ASSERT_NE(gone.get(), nullptr);
    ASSERT_NE(staying.get(), nullptr);
    ASSERT_EQ(newData(queue, gone, 1).ok, 1);
    ASSERT_EQ(newData(queue, staying, 1).ok, 1);
    auto records = [&] { return PRESReaderQueueVirtualWriterList_getEntryCount(queue->virtualWriterList); };
    ASSERT_EQ(records(), 2);

    // Both samples go on loan; the writer leaves meanwhile.
    int32_t count = 0;
    int32_t status = 0;
    void **samples = nullptr;
    PRESSampleInfo **infos = nullptr;
    PRESPsReaderLoanToken token = -1;
    PRESReaderStateMask mask = 0;
    ASSERT_EQ(
        PRESPsReaderQueue_take(queue.get(), &count, &status, &samples, &infos, &token, -1, PRES_ANY_STATE,
                               PRES_ANY_STATE, PRES_ANY_STATE, -1, &mask, &queue.changes),
        1);
    ASSERT_EQ(count, 2);
    gone.giveBack();
    PRESPsReaderQueue_forgetDepartedWriters(queue.get());  // as the service does
    EXPECT_EQ(records(), 2) << "its sample is on loan";
    PRESPsReaderQueue_finish(queue.get(), samples, count, infos, count, nullptr, &queue.changes);
    EXPECT_EQ(records(), 1);
    EXPECT_NE(staying->virtualWriterRecord, nullptr);
    EXPECT_TRUE(queue.check());
}

// The samples a first pass took for a DATA count once against the allocation limit: a batch of
// two on a full queue of three replaces one old sample, not all.
TEST(KeylessQueueArrival, FirstPassSamplesAreNotCountedTwiceAgainstTheLimit) {
    PRESPsReaderQueueProperty property = KeylessQueue::defaultProperty();
    property.qos.reliability = 1;
    property.qos.history[0] = 0;
    property.qos.history[2] = 3;
    property.samples = {3, 3, 1};
    KeylessQueue queue(&property);
    ASSERT_NE(queue.get(), nullptr);
    Writer writer(queue, 1);
    ASSERT_NE(writer.get(), nullptr);
    for (uint32_t sn : {1u, 2u}) {
        ASSERT_EQ(newData(queue, writer, sn).ok, 1);
    }
    ReceivedBatch batch(3, {30, 40}, writer->writerGuid);
    const Received r = deliver(queue, writer, batch.received, 0);
    EXPECT_EQ(r.ok, 1);
    EXPECT_EQ(r.rejected, 0);
    ASSERT_NE(queue->committedTail, nullptr);
    std::vector<int32_t> values;
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&queue->committedTail->samples); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        values.push_back(
            static_cast<const Pair *>(REDAInlineListNode_getRecord<PRESPsReaderQueueSample>(n)->data)->value);
    }
    EXPECT_EQ(values, (std::vector<int32_t>{30, 40}));  // deserialized by the second pass
    EXPECT_EQ(queue->committedSampleCount, 3);
    EXPECT_EQ(queue->allocatedSampleCount, 3);
    EXPECT_EQ(queue->countedSampleCount, 3);
    EXPECT_EQ(writer->maxSamplesPerData, 2);
    EXPECT_TRUE(queue.check());
}

// A best-effort reader never delivers coherent sets: with coherent access a DATA of a set is
// refused whole and what the engine's count moved is put back.
TEST(KeylessQueueArrival, BestEffortCoherentReaderRefusesADataOfASet) {
    PRESPsReaderQueueProperty property = KeylessQueue::defaultProperty();
    property.qos.reliability = 1;
    property.qos.presentation.coherent_access = 1;
    KeylessQueue queue(&property);
    ASSERT_NE(queue.get(), nullptr);
    Writer writer(queue, 1);
    ASSERT_NE(writer.get(), nullptr);
    ASSERT_EQ(newData(queue, writer, 1).ok, 1);
    const Received r = newData(queue, writer, 2, 0, 1, 3, {0, 2});
    EXPECT_EQ(r.ok, 0);
    EXPECT_EQ(r.rejected, 0);
    EXPECT_EQ(committedValues(queue), (std::vector<int32_t>{1}));
    EXPECT_EQ(queue->allocatedSampleCount, 1);
    EXPECT_EQ(queue->countedSampleCount, 1);
    EXPECT_EQ(writer->heldSampleCount, 0);
    EXPECT_TRUE(queue.check());
}

// A batch that runs out of pool samples half-way is not stored: what it had taken goes back, the
// counts are as before, and nothing is counted as refused. The old samples stay, also when a full
// keep-last queue would have replaced them.
TEST(KeylessQueueArrival, SamplePoolRunningOutMidBatchLeavesNothingBehind) {
    for (const bool full : {false, true}) {
        SCOPED_TRACE(full ? "full keep-last queue" : "keep all");
        PRESPsReaderQueueProperty property = KeylessQueue::defaultProperty();
        property.qos.reliability = 1;
        property.qos.history[0] = full ? 0 : 1;
        property.qos.history[2] = 2;
        if (full) {
            property.samples = {2, 2, 1};
        }
        KeylessQueue queue(&property);
        ASSERT_NE(queue.get(), nullptr);
        REDAFastBufferPoolProperty two{};
        two.growth = {2, 2, 0};
        REDAFastBufferPool *small = REDAFastBufferPool_new((int32_t)sizeof(PRESPsReaderQueueSample), 8, &two);
        ASSERT_NE(small, nullptr);
        REDAFastBufferPool_delete(queue->samplePool);  // a DATA's own sample is its entry's
        queue->samplePool = small;
        Writer writer(queue, 1);
        ASSERT_NE(writer.get(), nullptr);
        for (uint32_t sn : {1u, 2u}) {
            ASSERT_EQ(newData(queue, writer, sn).ok, 1);
        }
        const int32_t counted = queue->countedSampleCount;

        ReceivedBatch three(3, {30, 40, 50}, writer->writerGuid);
        const Received r = deliver(queue, writer, three.received, 0);
        EXPECT_EQ(r.ok, 0);
        EXPECT_EQ(r.rejected, 0);
        EXPECT_EQ(r.available, 0);
        EXPECT_EQ(committedValues(queue), (std::vector<int32_t>{1, 2}));
        EXPECT_EQ(queue->allocatedSampleCount, 2);
        EXPECT_EQ(queue->countedSampleCount, counted);
        EXPECT_EQ(writer->maxSamplesPerData, 0);
        ASSERT_TRUE(queue.check());

        // Every pool sample came back: a batch of two still fits.
        ReceivedBatch two_(6, {60, 70}, writer->writerGuid);
        EXPECT_EQ(deliver(queue, writer, two_.received, 0).ok, 1);
        EXPECT_EQ(queue->committedSampleCount, full ? 2 : 4);
        EXPECT_TRUE(queue.check());
    }
}

// The value of a Pair read from a sample's serialized form where the stream stands: id, then value.
bool evenSerializedValue(void *, void *, void *, const void *stream) {
    const auto *s = static_cast<const QAVCdrStream *>(stream);
    if (QAVCdrStream_getRemainder(s) < 8) {
        return false;
    }
    int32_t value = 0;
    std::memcpy(&value, s->currentPosition + 4, sizeof(value));  // little-endian, as the test host
    return value % 2 == 0;
}

bool everySample(void *, void *, void *, const void *) {
    return true;
}

// A type whose query slots judge the serialized form: each received sample's slot mask comes from
// its own octets, a DATA's after its encapsulation header, and stands when the sample is committed.
TEST(KeylessQueueArrival, QuerySlotsJudgeEachReceivedSampleOnItsSerializedForm) {
    PRESPsReaderQueueProperty property = KeylessQueue::defaultProperty();
    property.qos.reliability = 1;
    property.qos.history[0] = 1;
    property.qos.maxQueryConditionFilters = 2;
    KeylessQueue queue(&property);
    ASSERT_NE(queue.get(), nullptr);
    queue.plugin.tag = PRES_PS_READER_QUEUE_SERIALIZED_FILTER_TAG;
    // On the deserialized sample the slot would take everything.
    PRESPsReaderQueue_setQueryCondition(queue.get(), 1, nullptr, nullptr, everySample, evenSerializedValue,
                                        nullptr, 0, &queue.changes);
    Writer writer(queue, 1);
    ASSERT_NE(writer.get(), nullptr);
    ASSERT_EQ(newData(queue, writer, 2).ok, 1);
    ASSERT_EQ(newData(queue, writer, 3).ok, 1);
    ReceivedBatch batch(4, {4, 5, 6}, writer->writerGuid);
    ASSERT_EQ(deliver(queue, writer, batch.received, 0).ok, 1);

    std::vector<std::pair<int32_t, uint32_t>> masks;
    for (const PRESPsReaderQueueEntry *e = queue->committedHead; e != nullptr; e = e->committedNext) {
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&e->samples); n != nullptr;
             n = REDAInlineListNode_getNext(n)) {
            const auto *sample = REDAInlineListNode_getRecord<PRESPsReaderQueueSample>(n);
            masks.emplace_back(static_cast<const Pair *>(sample->data)->value, sample->querySlotMask);
        }
    }
    EXPECT_EQ(masks, (std::vector<std::pair<int32_t, uint32_t>>{{2, 2}, {3, 0}, {4, 2}, {5, 0}, {6, 2}}));
    EXPECT_EQ(queue->querySlots[1].unreadCount, 3);
    EXPECT_TRUE(queue.check());
}

}  // namespace
}  // namespace prestest
