// Arrival of remote writers' samples in the keyed reader queue: per-writer ordering of a reliable
// reader, duplicates, losses, limits and remote-writer queues. Every step is followed by the
// queue's invariant check.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "commend/reader/reader_service.h"
#include "pres/reader/cst_reader_collator_records.h"
#include "pres/service/ps_neighbours.h"
#include "pres/tests/cst_collator_fixture.h"

namespace {

using prestest::CstCollator;

constexpr int32_t RELIABLE = 2;
constexpr int32_t BEST_EFFORT = 1;
constexpr int32_t KEEP_ALL = 1;

// A received DATA carrying a serialized Pair, as a reader service hands it on; the octets live
// in the record so it can be handed again (a duplicate).
struct ReceivedPair {
    ReceivedPair(int64_t sn, int32_t id, int32_t value, const MIGGuid &writer)
        : payload(prestest::Pair_serialized(id, value)) {
        std::memset(&received, 0, sizeof(received));
        REDASequenceNumber_fromInt64(&received.sample.sequenceNumber, sn);
        received.sample.virtualSequenceNumber = REDA_SEQUENCE_NUMBER_UNKNOWN;
        received.sample.thirdSequenceNumber = REDA_SEQUENCE_NUMBER_UNKNOWN;
        received.sample.keyHash.length = 16;
        received.sample.flags = 0x01 | 0x04;  // little endian, serialized data
        received.sample.receivedPayload.length = static_cast<uint32_t>(payload.size());
        received.sample.receivedPayload.pointer = payload.data();
        received.sample.contentFilterInfoOffset = -1;
        received.firstSampleSequenceNumber = received.sample.sequenceNumber;
        received.coherentSetSequenceNumber = REDA_SEQUENCE_NUMBER_UNKNOWN;
        received.sampleCount = 1;
        received.writerGuid = writer;
    }
    // Puts the sample into the coherent set that starts at setStart (inline QoS, little endian).
    void inCoherentSet(int64_t setStart) {
        REDASequenceNumber set;
        REDASequenceNumber_fromInt64(&set, setStart);
        inlineQos.assign(20, '\0');
        const uint16_t pid = 0x0056, length = 8, sentinel = 0x0001;
        std::memcpy(&inlineQos[0], &pid, 2);
        std::memcpy(&inlineQos[2], &length, 2);
        std::memcpy(&inlineQos[4], &set.high, 4);
        std::memcpy(&inlineQos[8], &set.low, 4);
        std::memcpy(&inlineQos[12], &sentinel, 2);
        received.sample.flags |= 0x02;
        received.sample.inlineQos.length = 16;
        received.sample.inlineQos.pointer = inlineQos.data();
    }
    std::string payload;
    std::string inlineQos;
    COMMENDReceivedSample received;
};

// What one call reported.
struct Outcome {
    int taken = 0;
    int dataAvailable = 0;
    int32_t lost = 0;
    int32_t rejected = 0;
    int32_t reason = 0;
    MIGKeyHash key{};
};

// A keyed queue and one remote writer queue, given back before the queue goes.
class ArrivalTest : public ::testing::Test {
protected:
    static PRESCstReaderCollatorProperty property(int32_t reliability) {
        PRESCstReaderCollatorProperty p = CstCollator::defaultProperty();
        p.qos.reliability = reliability;
        return p;
    }

    void open(const PRESCstReaderCollatorProperty &p) {
        queue_ = std::make_unique<CstCollator>(&p);
        ASSERT_NE(queue_->get(), nullptr);
        writer_ = addWriter(prestest::CstCollator_guid(1), 0);
        ASSERT_NE(writer_, nullptr);
    }

    PRESCstReaderCollatorRemoteWriterQueue *addWriter(const MIGGuid &guid, int32_t exempt,
                                                      int32_t *failReason = nullptr) {
        int32_t reason = 0;
        REDASequenceNumber firstSn{};
        const MIGGuid zero{};
        const QAVClockTime infinite = QAVClockTime_INFINITE;
        PRESCstReaderCollatorRemoteWriterQueue *writer = PRESCstReaderCollator_getRemoteWriterQueue(
            queue_->get(), &reason, &firstSn, &guid, &zero, &infinite, nullptr, 0, exempt);
        if (failReason != nullptr) {
            *failReason = reason;
        }
        if (writer != nullptr) {
            writers_.push_back(writer);
        }
        return writer;
    }

    void TearDown() override {
        if (queue_ == nullptr) {
            return;
        }
        for (PRESCstReaderCollatorRemoteWriterQueue *writer : writers_) {
            uint16_t mask = 0;
            PRESQuerySlotChanges changes{};
            PRESCstReaderCollator_returnRemoteWriterQueue(queue_->get(), writer, &mask, &changes,
                                                          &queue_->now, &queue_->now, 1);
        }
        writers_.clear();
        EXPECT_TRUE(queue_->check());
        queue_.reset();
    }

    // Hands a sample of the writer to the queue with the engine's receive window base (the first
    // relevant sequence number) and commit point.
    Outcome arrive(ReceivedPair &pair, int64_t windowBase, int64_t commitSn,
                   PRESCstReaderCollatorRemoteWriterQueue *writer = nullptr, int32_t held = -1) {
        MIGSequenceNumberSet window{};
        REDASequenceNumber_fromInt64(&window.base, windowBase);
        REDASequenceNumber commit;
        REDASequenceNumber_fromInt64(&commit, commitSn);
        Outcome o;
        int32_t word = 0;
        uint16_t mask = 0;
        PRESQuerySlotChanges changes{};
        o.taken = PRESCstReaderCollator_newData(
            queue_->get(), &o.dataAvailable, &o.lost, &o.rejected, &o.reason, &o.key, &word,
            writer != nullptr ? writer : writer_, &window, &commit, 1, &pair.received, 0, held, &queue_->now,
            &queue_->now, &mask, &changes, nullptr);
        return o;
    }

    Outcome lose(int64_t firstExpected) {
        REDASequenceNumber sn;
        REDASequenceNumber_fromInt64(&sn, firstExpected);
        Outcome o;
        uint16_t mask = 0;
        PRESQuerySlotChanges changes{};
        o.dataAvailable =
            PRESCstReaderCollator_lostData(queue_->get(), &o.lost, &o.rejected, &o.reason, &o.key, writer_,
                                           &sn, -1, &queue_->now, &queue_->now, &mask, &changes, nullptr);
        return o;
    }

    // The values of the visible samples in the order they became visible, with their arrival
    // stamps consecutive.
    std::vector<int32_t> visibleValues() const {
        std::vector<int32_t> values;
        int64_t previousStamp = -1;
        for (const PRESCstReaderCollatorEntry *e = queue_->get()->visibleHead; e != nullptr;
             e = e->visibleNext) {
            const int64_t stamp = REDASequenceNumber_toInt64(&e->arrivalStamp);
            if (previousStamp >= 0) {
                EXPECT_EQ(stamp, previousStamp + 1) << "arrival stamps are not consecutive";
            }
            previousStamp = stamp;
            const auto *pair = static_cast<const prestest::Pair *>(e->firstSample.userSample);
            values.push_back(pair != nullptr ? pair->value : -1);
        }
        return values;
    }

    int32_t waiting() const { return writer_->entries.nodeCount; }

    std::unique_ptr<CstCollator> queue_;
    PRESCstReaderCollatorRemoteWriterQueue *writer_ = nullptr;
    std::vector<PRESCstReaderCollatorRemoteWriterQueue *> writers_;
};

TEST_F(ArrivalTest, ReliableArrivalOutOfOrderBecomesVisibleInSequenceOrder) {
    open(property(RELIABLE));
    const MIGGuid guid = prestest::CstCollator_guid(1);
    ReceivedPair s1(1, 7, 10, guid), s2(2, 8, 20, guid), s3(3, 9, 30, guid);

    // 3 arrives first: 1 and 2 are still missing, so it waits.
    Outcome o = arrive(s3, 1, 1);
    EXPECT_EQ(o.taken, 1);
    EXPECT_EQ(o.dataAvailable, 0);
    EXPECT_EQ(waiting(), 1);
    EXPECT_TRUE(visibleValues().empty());
    EXPECT_NE(queue_->get()->pendingCommitHead, nullptr);
    ASSERT_TRUE(queue_->check());

    // 1 fills the head of the gap and shows at once; 3 still waits for 2.
    o = arrive(s1, 1, 2);
    EXPECT_EQ(o.dataAvailable, 1);
    EXPECT_EQ(visibleValues(), (std::vector<int32_t>{10}));
    EXPECT_EQ(waiting(), 1);
    ASSERT_TRUE(queue_->check());

    // 2 closes the gap: the engine's commit point jumps past 3 and both show, 2 before 3.
    o = arrive(s2, 2, 4);
    EXPECT_EQ(o.dataAvailable, 1);
    EXPECT_EQ(visibleValues(), (std::vector<int32_t>{10, 20, 30}));
    EXPECT_EQ(waiting(), 0);
    EXPECT_EQ(writer_->waitingSamples, 0);
    EXPECT_EQ(queue_->get()->pendingCommitHead, nullptr);
    REDASequenceNumber committed;
    PRESCstReaderCollator_getRemoteWriterQueueCommittedSn(queue_->get(), &committed, writer_);
    EXPECT_EQ(REDASequenceNumber_toInt64(&committed), 4);
    ASSERT_TRUE(queue_->check());
}

TEST_F(ArrivalTest, DuplicateOfAWaitingSampleIsGivenBack) {
    open(property(RELIABLE));
    const MIGGuid guid = prestest::CstCollator_guid(1);
    ReceivedPair s2(2, 7, 20, guid), copy(2, 7, 21, guid), s1(1, 8, 10, guid);
    ASSERT_EQ(arrive(s2, 1, 1).taken, 1);
    const int32_t samples = queue_->get()->sampleCount;
    EXPECT_EQ(arrive(copy, 1, 1).taken, 1);
    EXPECT_EQ(waiting(), 1);
    EXPECT_EQ(writer_->waitingSamples, 1);
    EXPECT_EQ(queue_->get()->sampleCount, samples) << "the copy was kept";
    ASSERT_TRUE(queue_->check());
    arrive(s1, 1, 3);
    EXPECT_EQ(visibleValues(), (std::vector<int32_t>{10, 20})) << "the first copy is the one delivered";
    ASSERT_TRUE(queue_->check());
}

TEST_F(ArrivalTest, LostRangeDropsWhatItCoversAndKeepsTheSamplesAroundIt) {
    open(property(RELIABLE));
    const MIGGuid guid = prestest::CstCollator_guid(1);
    ReceivedPair s4(4, 4, 40, guid), s7(7, 7, 70, guid), s10(10, 10, 100, guid), s12(12, 12, 120, guid);
    // Everything up to 4 arrived; 7 and 12 wait while 5 and 6 are missing.
    arrive(s4, 4, 5);
    arrive(s7, 5, 5);
    arrive(s12, 5, 5);
    EXPECT_EQ(visibleValues(), (std::vector<int32_t>{40}));
    EXPECT_EQ(waiting(), 2);
    ASSERT_TRUE(queue_->check());

    // The writer gave up everything below 10: 7 goes with the range, 12 keeps waiting.
    Outcome o = lose(10);
    EXPECT_EQ(o.lost, 1);
    EXPECT_EQ(o.dataAvailable, 0);
    EXPECT_EQ(visibleValues(), (std::vector<int32_t>{40}));
    EXPECT_EQ(waiting(), 1);
    EXPECT_EQ(REDASequenceNumber_toInt64(&writer_->firstRelevantSn), 10);
    ASSERT_TRUE(queue_->check());

    // 10 arrives and shows; 12 still waits for 11, then shows once 11 is lost too.
    o = arrive(s10, 10, 11);
    EXPECT_EQ(visibleValues(), (std::vector<int32_t>{40, 100}));
    EXPECT_EQ(waiting(), 1);
    o = lose(12);
    EXPECT_EQ(o.lost, 0);
    EXPECT_EQ(o.dataAvailable, 1);
    EXPECT_EQ(visibleValues(), (std::vector<int32_t>{40, 100, 120}));
    EXPECT_EQ(waiting(), 0);
    EXPECT_EQ(queue_->get()->pendingCommitHead, nullptr);
    ASSERT_TRUE(queue_->check());
}

TEST_F(ArrivalTest, CoherentSetIsHeldUntilAnEntryBeyondItShowsItComplete) {
    PRESCstReaderCollatorProperty p = property(RELIABLE);
    p.qos.presentation.coherent_access = 1;
    open(p);
    const MIGGuid guid = prestest::CstCollator_guid(1);
    ReceivedPair s5(5, 5, 50, guid), s6(6, 6, 60, guid), s7(7, 7, 70, guid), s8(8, 8, 80, guid);
    for (ReceivedPair *pair : {&s5, &s6, &s7}) {
        pair->inCoherentSet(5);
    }
    // All three arrive in order, yet nothing says the set ended.
    arrive(s5, 5, 6);
    arrive(s6, 6, 7);
    arrive(s7, 7, 8);
    EXPECT_TRUE(visibleValues().empty());
    EXPECT_EQ(waiting(), 3);
    REDASequenceNumber committed;
    PRESCstReaderCollator_getRemoteWriterQueueCommittedSn(queue_->get(), &committed, writer_);
    EXPECT_EQ(REDASequenceNumber_toInt64(&committed), 5) << "the set's first entry is the first to wait";
    ASSERT_TRUE(queue_->check());

    // A sample in no set follows: the set is complete and shows in one commit, in order.
    const Outcome o = arrive(s8, 8, 9);
    EXPECT_EQ(o.dataAvailable, 1);
    EXPECT_EQ(visibleValues(), (std::vector<int32_t>{50, 60, 70, 80}));
    EXPECT_EQ(waiting(), 0);
    ASSERT_TRUE(queue_->check());
}

TEST_F(ArrivalTest, BestEffortSamplesShowAtOnceInArrivalOrder) {
    open(property(BEST_EFFORT));
    const MIGGuid guid = prestest::CstCollator_guid(1);
    ReceivedPair s3(3, 7, 30, guid), s1(1, 8, 10, guid);
    EXPECT_EQ(arrive(s3, 0, 0).dataAvailable, 1);
    EXPECT_EQ(arrive(s1, 0, 0).dataAvailable, 1);
    EXPECT_EQ(visibleValues(), (std::vector<int32_t>{30, 10}));
    EXPECT_EQ(waiting(), 0);
    ASSERT_TRUE(queue_->check());
}

TEST_F(ArrivalTest, MessageLargerThanTheWritersShareIsDropped) {
    PRESCstReaderCollatorProperty p = property(BEST_EFFORT);
    p.maxSamplesPerRemoteWriter = 2;
    open(p);
    ReceivedPair batch(1, 7, 10, prestest::CstCollator_guid(1));
    batch.received.sampleCount = 3;
    const Outcome o = arrive(batch, 0, 0);
    EXPECT_EQ(o.taken, 1);
    EXPECT_EQ(o.lost, 3);
    EXPECT_EQ(o.rejected, 0);
    EXPECT_TRUE(visibleValues().empty());
    ASSERT_TRUE(queue_->check());
}

TEST_F(ArrivalTest, KeepAllAtMaxSamplesRejectsWithTheSamplesKey) {
    PRESCstReaderCollatorProperty p = property(RELIABLE);
    p.qos.history[0] = KEEP_ALL;
    p.samples = {2, 2, 1};
    open(p);
    const MIGGuid guid = prestest::CstCollator_guid(1);
    ReceivedPair s1(1, 7, 10, guid), s2(2, 8, 20, guid), s3(3, 9, 30, guid);
    arrive(s1, 1, 2);
    arrive(s2, 2, 3);
    ASSERT_EQ(visibleValues(), (std::vector<int32_t>{10, 20}));
    const Outcome o = arrive(s3, 3, 4);
    EXPECT_EQ(o.taken, 0);
    EXPECT_EQ(o.rejected, 1);
    EXPECT_EQ(o.reason, 2);
    const MIGKeyHash expected = prestest::CstCollator_keyHash(9);
    EXPECT_EQ(std::memcmp(o.key.value, expected.value, sizeof(expected.value)), 0)
        << "the rejected sample's key is reported, not the all-zero key";
    EXPECT_EQ(visibleValues(), (std::vector<int32_t>{10, 20}));
    ASSERT_TRUE(queue_->check());
}

// The engine's held count of a writer covers every sample it expects up to and including the one
// it hands over, and a repair was counted by the sample that showed its gap: a keep-all queue
// fills to max_samples exactly, a repair into the last reserved place is taken, and only the
// sample beyond max_samples is refused.
TEST_F(ArrivalTest, KeepAllFillsMaxSamplesExactlyCountingTheEnginesHeldSamplesOnce) {
    PRESCstReaderCollatorProperty p = property(RELIABLE);
    p.qos.history[0] = KEEP_ALL;
    p.samples = {3, 3, 1};
    open(p);
    const MIGGuid guid = prestest::CstCollator_guid(1);
    ReceivedPair s1(1, 7, 10, guid), s2(2, 8, 20, guid), s3(3, 9, 30, guid), s4(4, 7, 40, guid);
    // 1 alone (the engine holds 1), then 3 while 2 is missing (the engine holds 2 and 3).
    EXPECT_EQ(arrive(s1, 1, 2, nullptr, 1).taken, 1);
    Outcome o = arrive(s3, 2, 2, nullptr, 2);
    EXPECT_EQ(o.taken, 1);
    EXPECT_EQ(o.rejected, 0);
    ASSERT_TRUE(queue_->check());
    // The repair of 2 comes without a held count: its place was reserved with 3.
    o = arrive(s2, 2, 4);
    EXPECT_EQ(o.taken, 1);
    EXPECT_EQ(o.rejected, 0);
    EXPECT_EQ(visibleValues(), (std::vector<int32_t>{10, 20, 30}));
    ASSERT_TRUE(queue_->check());
    o = arrive(s4, 4, 5, nullptr, 1);
    EXPECT_EQ(o.taken, 0);
    EXPECT_EQ(o.reason, 2);
    EXPECT_EQ(visibleValues(), (std::vector<int32_t>{10, 20, 30}));
    ASSERT_TRUE(queue_->check());
}

TEST_F(ArrivalTest, KeepLastAtMaxSamplesReplacesTheInstancesOldestSampleForAnInOrderSample) {
    PRESCstReaderCollatorProperty p = property(RELIABLE);
    p.samples = {2, 2, 1};
    open(p);
    const MIGGuid guid = prestest::CstCollator_guid(1);
    ReceivedPair a1(1, 7, 10, guid), b2(2, 8, 20, guid), a3(3, 7, 30, guid);
    arrive(a1, 1, 2);
    arrive(b2, 2, 3);
    ASSERT_EQ(visibleValues(), (std::vector<int32_t>{10, 20}));
    const Outcome o = arrive(a3, 3, 4);
    EXPECT_EQ(o.taken, 1);
    EXPECT_EQ(o.rejected, 0);
    EXPECT_EQ(o.lost, 1) << "the replaced sample is counted dropped";
    EXPECT_EQ(visibleValues(), (std::vector<int32_t>{20, 30}));
    ASSERT_TRUE(queue_->check());
}

TEST_F(ArrivalTest, WriterHoldingMoreThanItsShareIsRejected) {
    PRESCstReaderCollatorProperty p = property(RELIABLE);
    p.maxSamplesPerRemoteWriter = 2;
    open(p);
    ReceivedPair s1(1, 7, 10, prestest::CstCollator_guid(1));
    // The engine already holds three samples of the writer beyond this one.
    const Outcome o = arrive(s1, 1, 2, nullptr, 3);
    EXPECT_EQ(o.taken, 0);
    EXPECT_EQ(o.rejected, 1);
    EXPECT_EQ(o.reason, PRES_CST_READER_COLLATOR_REJECTED_SAMPLES_PER_REMOTE_WRITER_LIMIT);
    EXPECT_EQ(writer_->samplesHeld, 0) << "the writer's held count is put back";
    EXPECT_TRUE(visibleValues().empty());
    ASSERT_TRUE(queue_->check());
}

TEST_F(ArrivalTest, RemoteWriterLimitRefusesTheNextWriterUnlessExempt) {
    PRESCstReaderCollatorProperty p = property(RELIABLE);
    p.remoteWriters = {1, 2, 1};
    open(p);
    ASSERT_NE(addWriter(prestest::CstCollator_guid(2), 0), nullptr);
    int32_t reason = 0;
    EXPECT_EQ(addWriter(prestest::CstCollator_guid(3), 0, &reason), nullptr);
    EXPECT_EQ(reason, PRES_CST_READER_COLLATOR_REMOTE_WRITER_LIMIT);
    EXPECT_NE(addWriter(prestest::CstCollator_guid(3), 1), nullptr) << "a further channel is exempt";
    EXPECT_EQ(queue_->get()->remoteWriterCount, 3);
    ASSERT_TRUE(queue_->check());
}

TEST_F(ArrivalTest, ReturningAWriterGivesBackItsWaitingSamplesAndLeavesItsInstancesWithoutWriters) {
    open(property(RELIABLE));
    const MIGGuid guid = prestest::CstCollator_guid(1);
    ReceivedPair s1(1, 7, 10, guid), s3(3, 8, 30, guid);
    arrive(s1, 1, 2);
    arrive(s3, 2, 2, nullptr, 1);  // the engine holds one more sample of the writer
    ASSERT_EQ(waiting(), 1);
    uint16_t mask = 0;
    PRESQuerySlotChanges changes{};
    EXPECT_TRUE(PRESCstReaderCollator_returnRemoteWriterQueue(queue_->get(), writer_, &mask, &changes,
                                                              &queue_->now, &queue_->now, 1));
    writers_.clear();
    EXPECT_EQ(queue_->get()->remoteWriterCount, 0);
    EXPECT_EQ(queue_->get()->pendingCommitHead, nullptr);
    EXPECT_EQ(queue_->get()->countedSamples, queue_->get()->sampleCount)
        << "what the engine held of the writer still counts";
    const PRESCstReaderCollatorInstance *state = queue_->get()->stateHead;
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->instanceState, PRES_NOT_ALIVE_NO_WRITERS_INSTANCE_STATE);
    ASSERT_TRUE(queue_->check());
}

TEST_F(ArrivalTest, AQuietWriterLeavesItsInstancesWithoutWritersAndCountsAgainWhenBack) {
    PRESCstReaderCollatorProperty p = property(RELIABLE);
    p.qos.history[0] = KEEP_ALL;
    open(p);
    PRESCstReaderCollatorRemoteWriterQueue *second = addWriter(prestest::CstCollator_guid(2), 0);
    ASSERT_NE(second, nullptr);
    ReceivedPair mine(1, 7, 10, prestest::CstCollator_guid(1)),
        shared(1, 8, 20, prestest::CstCollator_guid(2)), sharedToo(2, 8, 21, prestest::CstCollator_guid(1));
    arrive(mine, 1, 2);
    arrive(shared, 1, 2, second);
    arrive(sharedToo, 2, 3);
    ASSERT_EQ(visibleValues(), (std::vector<int32_t>{10, 20, 21}));
    const auto instanceOf = [&](int32_t id) {
        const MIGKeyHash key = prestest::CstCollator_keyHash(id);
        const PRESCstReaderCollatorInstanceEntry *entry =
            PRESCstReaderCollator_findInstanceEntry(queue_->get(), &key);
        return entry != nullptr ? entry->instance : nullptr;
    };
    ASSERT_NE(instanceOf(7), nullptr);
    ASSERT_NE(instanceOf(8), nullptr);

    uint16_t mask = 0;
    PRESQuerySlotChanges changes{};
    EXPECT_EQ(PRESCstReaderCollator_inactivateRemoteWriterQueue(queue_->get(), writer_, &mask, &changes,
                                                                &queue_->now, &queue_->now),
              1);
    EXPECT_EQ(instanceOf(7)->instanceState, PRES_NOT_ALIVE_NO_WRITERS_INSTANCE_STATE)
        << "its only writer went quiet";
    EXPECT_EQ(instanceOf(8)->instanceState, PRES_ALIVE_INSTANCE_STATE) << "the other writer still writes it";
    EXPECT_EQ(instanceOf(8)->aliveWriterCount, 1);
    EXPECT_EQ(PRESCstReaderCollator_inactivateRemoteWriterQueue(queue_->get(), writer_, &mask, &changes,
                                                                &queue_->now, &queue_->now),
              0)
        << "a quiet writer goes quiet only once";
    ASSERT_TRUE(queue_->check());

    PRESCstReaderCollator_activateRemoteWriterQueue(queue_->get(), writer_);
    EXPECT_EQ(instanceOf(8)->aliveWriterCount, 2);
    EXPECT_EQ(instanceOf(7)->aliveWriterCount, 1);
    ASSERT_TRUE(queue_->check());
}

TEST_F(ArrivalTest, AnonymousDataShowsAtOnce) {
    open(property(RELIABLE));
    ReceivedPair anonymous(5, 7, 50, prestest::CstCollator_guid(9));
    Outcome o;
    uint16_t mask = 0;
    PRESQuerySlotChanges changes{};
    o.taken = PRESCstReaderCollator_newAnonData(queue_->get(), &o.dataAvailable, &o.lost, &o.rejected,
                                                &o.reason, &o.key, &anonymous.received, &queue_->now,
                                                &queue_->now, &mask, &changes, nullptr);
    EXPECT_EQ(o.taken, 1);
    EXPECT_EQ(o.dataAvailable, 1);
    EXPECT_EQ(visibleValues(), (std::vector<int32_t>{50}));
    ASSERT_TRUE(queue_->check());
}

}  // namespace
