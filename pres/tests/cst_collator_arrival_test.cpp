// Arrival of remote writers' samples in the keyed reader queue: per-writer ordering of a reliable
// reader, duplicates, losses, limits and remote-writer queues. Every step is followed by the
// queue's invariant check.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "commend/reader/reader_service.h"
#include "platform/tests/log_capture.h"
#include "pres/reader/cst_reader_collator_records.h"
#include "pres/service/ps_neighbours.h"
#include "pres/tests/cst_collator_fixture.h"

namespace {

using prestest::CstCollator;

constexpr int32_t RELIABLE = 2;
constexpr int32_t BEST_EFFORT = 1;
constexpr int32_t KEEP_ALL = 1;

using prestest::ReceivedPair;

// A received batch of Pair samples {id, value}, each with a sample info giving its length only,
// as a reader service hands it on.
struct ReceivedBatch {
    ReceivedBatch(int64_t sn, const std::vector<std::pair<int32_t, int32_t>> &pairs, const MIGGuid &writer)
        : first(sn, pairs.at(0).first, pairs.at(0).second, writer) {
        std::string octets("\0\1\0\0", 4);  // little endian
        const auto put = [](std::string &out, uint32_t word, int32_t size) {
            for (int32_t shift = 0; shift < 8 * size; shift += 8) {
                out.push_back(static_cast<char>((word >> shift) & 0xff));
            }
        };
        for (const auto &[id, value] : pairs) {
            put(octets, static_cast<uint32_t>(id), 4);
            put(octets, static_cast<uint32_t>(value), 4);
            infos += std::string("\0\x08", 2);  // the flags: a length follows
            put(infos, 4, 2);                   // the octets to the inline QoS
            put(infos, 8, 4);                   // the sample's length
        }
        first.payload = octets;
        COMMENDReceivedSample &r = first.received;
        r.sample.receivedPayload = {static_cast<uint32_t>(first.payload.size()), first.payload.data()};
        r.sample.sampleInfo = {static_cast<uint32_t>(infos.size()), infos.data()};
        r.sampleCount = static_cast<int32_t>(pairs.size());
        r.sample.virtualSequenceNumber = r.sample.sequenceNumber;  // the samples' numbers count from it
        r.sample.flags = 0x01;  // little endian: a batch submessage has no data flag
    }
    ReceivedPair first;  // the message, its payload replaced by the batch's
    std::string infos;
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

    void open(const PRESCstReaderCollatorProperty &p, int32_t keyKind = PRES_TYPEPLUGIN_GUID_KEY) {
        queue_ = std::make_unique<CstCollator>(&p, keyKind);
        ASSERT_NE(queue_->get(), nullptr);
        writer_ = addWriter(prestest::CstCollator_guid(1), 0);
        ASSERT_NE(writer_, nullptr);
    }

    PRESCstReaderCollatorRemoteWriterQueue *addWriter(const MIGGuid &guid, int32_t exempt,
                                                      int32_t *failReason = nullptr,
                                                      QAVClockTime lifespan = QAVClockTime_INFINITE) {
        int32_t reason = 0;
        REDASequenceNumber firstSn{};
        const MIGGuid zero{};
        PRESCstReaderCollatorRemoteWriterQueue *writer = PRESCstReaderCollator_getRemoteWriterQueue(
            queue_->get(), &reason, &firstSn, &guid, &zero, &lifespan, nullptr, 0, exempt);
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
                   PRESCstReaderCollatorRemoteWriterQueue *writer = nullptr, int32_t held = -1,
                   int32_t strength = 0) {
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
            writer != nullptr ? writer : writer_, &window, &commit, 1, &pair.received, strength, held,
            &queue_->now, &queue_->now, &mask, &changes, nullptr);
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
            // The entry's first sample (a batch's entries hold no embedded one).
            REDAInlineListNode *first = REDAInlineList_getFirst(&e->samples);
            const auto *sample =
                first != nullptr ? REDAInlineListNode_getRecord<PRESCstReaderCollatorSample>(first) : nullptr;
            const auto *pair =
                sample != nullptr ? static_cast<const prestest::Pair *>(sample->userSample) : nullptr;
            values.push_back(pair != nullptr ? pair->value : -1);
        }
        return values;
    }

    // Commits what every pending writer can commit now.
    Outcome commitPending() {
        Outcome o;
        uint16_t mask = 0;
        PRESQuerySlotChanges changes{};
        o.dataAvailable = PRESCstReaderCollator_commitPendingRemoteWriterQueues(
            queue_->get(), &o.lost, &o.rejected, &o.reason, &o.key, &queue_->now, &queue_->now, &mask,
            &changes, nullptr);
        return o;
    }

    void inactivate(PRESCstReaderCollatorRemoteWriterQueue *writer) {
        uint16_t mask = 0;
        PRESQuerySlotChanges changes{};
        (void)PRESCstReaderCollator_inactivateRemoteWriterQueue(queue_->get(), writer, &mask, &changes,
                                                                &queue_->now, &queue_->now);
    }

    // Returns a writer's queue before the test ends; whether an instance changed state.
    bool giveBack(PRESCstReaderCollatorRemoteWriterQueue *writer) {
        for (auto it = writers_.begin(); it != writers_.end(); ++it) {
            if (*it == writer) {
                writers_.erase(it);
                break;
            }
        }
        uint16_t mask = 0;
        PRESQuerySlotChanges changes{};
        return PRESCstReaderCollator_returnRemoteWriterQueue(queue_->get(), writer, &mask, &changes,
                                                             &queue_->now, &queue_->now, 1);
    }

    PRESCstReaderCollatorInstance *instanceOf(int32_t id) const {
        const MIGKeyHash key = prestest::CstCollator_keyHash(id);
        const PRESCstReaderCollatorInstanceEntry *entry =
            PRESCstReaderCollator_findInstanceEntry(queue_->get(), &key);
        return entry != nullptr ? entry->instance : nullptr;
    }

    bool owns(const PRESCstReaderCollatorRemoteWriterQueue *writer, int32_t id) const {
        const PRESCstReaderCollatorInstance *instance = instanceOf(id);
        return instance != nullptr && MIGGuid_compare(&instance->ownerGuid, &writer->writerGuid) == 0;
    }

    int32_t waiting() const { return writer_->entries.nodeCount; }

    // Takes every visible sample and gives the loan back; how many were taken.
    int32_t takeAll() {
        int32_t count = 0, failReason = 0;
        void **samples = nullptr;
        PRESSampleInfo **infos = nullptr;
        PRESPsReaderLoanToken token = 0;
        PRESReaderStateMask mask = 0;
        PRESQuerySlotChanges report{};
        if (!PRESCstReaderCollator_take(queue_->get(), &count, &failReason, &samples, &infos, &token, -1,
                                        PRES_ANY_STATE, PRES_ANY_STATE, PRES_ANY_STATE, -1, &mask, &report)) {
            return -1;
        }
        if (count > 0) {
            PRESCstReaderCollator_finish(queue_->get(), samples, token, infos, count, &mask, &report,
                                         nullptr);
        }
        return count;
    }

    // Reads (or takes) every visible sample as the application gets it: "id:value" for data,
    // "id:disposed" or "id:no writers" for an invalid sample, id being what its data holds.
    std::vector<std::string> lent(bool take) {
        int32_t count = 0, failReason = 0;
        void **samples = nullptr;
        PRESSampleInfo **infos = nullptr;
        PRESPsReaderLoanToken token = 0;
        PRESReaderStateMask mask = 0;
        PRESQuerySlotChanges report{};
        std::vector<std::string> got;
        if (!(take ? PRESCstReaderCollator_take : PRESCstReaderCollator_read)(
                queue_->get(), &count, &failReason, &samples, &infos, &token, -1, PRES_ANY_STATE,
                PRES_ANY_STATE, PRES_ANY_STATE, -1, &mask, &report)) {
            return {"failed"};
        }
        for (int32_t i = 0; i < count; ++i) {
            const auto *pair = static_cast<const prestest::Pair *>(samples[i]);
            const bool disposed = infos[i]->instance_state == PRES_NOT_ALIVE_DISPOSED_INSTANCE_STATE;
            got.push_back(std::to_string(pair->id) + ":" +
                          (infos[i]->valid_data ? std::to_string(pair->value)
                           : disposed           ? "disposed"
                                                : "no writers"));
        }
        if (count > 0) {
            PRESCstReaderCollator_finish(queue_->get(), samples, token, infos, count, &mask, &report,
                                         nullptr);
        }
        return got;
    }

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

// A peer may dispose or unregister by key hash alone. The application reads the key of the
// instance from the invalid sample all the same, when the queue knows it; an instance never seen
// with its key has none to give.
TEST_F(ArrivalTest, AnInvalidSampleOfAKnownInstanceCarriesItsKeyThoughItCameAsAKeyHashAlone) {
    open(property(RELIABLE), PRES_TYPEPLUGIN_USER_KEY);
    const MIGGuid guid = prestest::CstCollator_guid(1);
    const MIGGuid other = prestest::CstCollator_guid(2);
    PRESCstReaderCollatorRemoteWriterQueue *second = addWriter(other, 0);
    ASSERT_NE(second, nullptr);
    ReceivedPair s1(1, 7, 10, guid), s2(1, 8, 20, other), s3(2, 7, 0, guid), s4(2, 8, 0, other),
        s5(3, 9, 0, guid);
    s3.asDispose();
    s4.asUnregister();
    s5.asDispose();
    arrive(s1, 1, 2);
    arrive(s2, 1, 2, second);
    arrive(s3, 2, 3);
    arrive(s4, 2, 3, second);
    arrive(s5, 3, 4);
    ASSERT_TRUE(queue_->check());
    const std::vector<std::string> expected = {"7:10", "8:20", "7:disposed", "8:no writers", "0:disposed"};
    // Read first: the key stays with the sample for the take that follows.
    EXPECT_EQ(lent(false), expected);
    ASSERT_TRUE(queue_->check());
    EXPECT_EQ(lent(true), expected);
    ASSERT_TRUE(queue_->check());
    EXPECT_EQ(queue_->endpoint.lent, 0) << "the key samples went back with the taken samples";
}

// The API shows a GUID as its four words, each most significant octet first.
std::vector<unsigned char> Arrival_octetsOf(const MIGGuid &guid) {
    std::vector<unsigned char> octets;
    for (uint32_t word : {guid.prefix.hostId, guid.prefix.appId, guid.prefix.instanceId, guid.objectId}) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            octets.push_back(static_cast<unsigned char>(word >> shift));
        }
    }
    return octets;
}

// A taken sample names the writer it came from (publication handle and virtual writer) and its
// original writer: the relay's original when the sample names one, else the writer itself.
TEST_F(ArrivalTest, ATakenSampleNamesItsWriterAndItsOriginalWriter) {
    open(property(RELIABLE));
    const MIGGuid writer = prestest::CstCollator_guid(1);
    const MIGGuid original = prestest::CstCollator_guid(0x0a0b0c0d);
    ReceivedPair direct(1, 7, 10, writer), relayed(2, 8, 20, writer);
    relayed.fromOriginalWriter(original, 5);
    arrive(direct, 1, 2);
    arrive(relayed, 2, 3);
    int32_t count = 0, failReason = 0;
    void **samples = nullptr;
    PRESSampleInfo **infos = nullptr;
    PRESPsReaderLoanToken token = 0;
    PRESReaderStateMask mask = 0;
    PRESQuerySlotChanges report{};
    ASSERT_TRUE(PRESCstReaderCollator_take(queue_->get(), &count, &failReason, &samples, &infos, &token, -1,
                                           PRES_ANY_STATE, PRES_ANY_STATE, PRES_ANY_STATE, -1, &mask,
                                           &report));
    ASSERT_EQ(count, 2);
    const auto octets = [](const unsigned char *value) {
        return std::vector<unsigned char>(value, value + 16);
    };
    const std::vector<unsigned char> originals[2] = {Arrival_octetsOf(writer), Arrival_octetsOf(original)};
    for (int32_t i = 0; i < count; ++i) {
        const PRESSampleInfo &info = *infos[i];
        EXPECT_EQ(info.publication_handle.is_valid, 1) << i;
        EXPECT_EQ(info.publication_handle.length, 16u) << i;
        EXPECT_EQ(octets(info.publication_handle.value), Arrival_octetsOf(writer)) << i;
        EXPECT_EQ(octets(info.virtual_writer_guid.value), Arrival_octetsOf(writer)) << i;
        EXPECT_EQ(octets(info.original_writer_guid.value), originals[i]) << i;
    }
    PRESCstReaderCollator_finish(queue_->get(), samples, token, infos, count, &mask, &report, nullptr);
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

// A batch splits into an entry per run of one instance, all under the batch's number: committing
// up to that number shows every one of them, not only the first.
TEST_F(ArrivalTest, ABatchInOrderShowsAllItsEntries) {
    PRESCstReaderCollatorProperty p = property(RELIABLE);
    p.qos.history[0] = KEEP_ALL;
    open(p);
    const MIGGuid guid = prestest::CstCollator_guid(1);
    ReceivedBatch batch(1, {{7, 10}, {7, 11}, {8, 20}, {7, 12}}, guid);
    ReceivedPair s2(2, 8, 21, guid);
    const Outcome o = arrive(batch.first, 1, 2);
    EXPECT_EQ(o.taken, 1);
    EXPECT_EQ(o.dataAvailable, 1);
    EXPECT_EQ(visibleValues(), (std::vector<int32_t>{10, 20, 12}));  // each entry's first sample
    EXPECT_EQ(queue_->get()->sampleCount, 4);
    EXPECT_EQ(waiting(), 0);
    REDASequenceNumber committed;
    PRESCstReaderCollator_getRemoteWriterQueueCommittedSn(queue_->get(), &committed, writer_);
    EXPECT_EQ(REDASequenceNumber_toInt64(&committed), 2);
    EXPECT_EQ(queue_->get()->pendingCommitHead, nullptr);
    ASSERT_TRUE(queue_->check());
    // What follows shows at once too.
    EXPECT_EQ(arrive(s2, 2, 3).dataAvailable, 1);
    EXPECT_EQ(visibleValues(), (std::vector<int32_t>{10, 20, 12, 21}));
    ASSERT_TRUE(queue_->check());
}

// A coherent set that ends with a batch, waiting with the sample after it while 3 is missing:
// once everything below 4 is committed (3 was irrelevant), the walk from 4 runs through every
// entry of the batch to that sample, which shows the set complete.
TEST_F(ArrivalTest, ACoherentSetEndingInABatchShowsOnceTheGapBeforeItIsClosed) {
    PRESCstReaderCollatorProperty p = property(RELIABLE);
    p.qos.history[0] = KEEP_ALL;
    p.qos.presentation.coherent_access = 1;
    open(p);
    const MIGGuid guid = prestest::CstCollator_guid(1);
    ReceivedPair s4(4, 4, 40, guid), s6(6, 6, 60, guid);
    ReceivedBatch batch(5, {{7, 50}, {8, 51}}, guid);
    s4.inCoherentSet(4);
    batch.first.inCoherentSet(4);
    arrive(s4, 3, 3);
    arrive(batch.first, 3, 3);
    arrive(s6, 3, 3);
    EXPECT_TRUE(visibleValues().empty());
    EXPECT_EQ(waiting(), 4);
    ASSERT_TRUE(queue_->check());

    const REDASequenceNumber four = {0, 4};
    Outcome o;
    uint16_t mask = 0;
    PRESQuerySlotChanges changes{};
    o.dataAvailable =
        PRESCstReaderCollator_commitData(queue_->get(), &o.lost, &o.rejected, &o.reason, &o.key, writer_,
                                         &four, -1, &queue_->now, &queue_->now, &mask, &changes, nullptr);
    EXPECT_EQ(o.lost, 0);
    EXPECT_EQ(o.dataAvailable, 1);
    EXPECT_EQ(visibleValues(), (std::vector<int32_t>{40, 50, 51, 60}));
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

// Data written for one reader shows only there: to nobody (all zero) and to this reader it shows,
// to a reader differing in any word of its GUID it does not, and it holds nothing of its writer back.
TEST_F(ArrivalTest, DirectedDataShowsOnlyInTheReaderItNames) {
    PRESCstReaderCollatorProperty p = property(RELIABLE);
    p.guid = prestest::CstCollator_guid(50);
    open(p);
    MIGGuid otherObject = p.guid;
    otherObject.objectId ^= 0x100;
    MIGGuid otherHost = p.guid;
    otherHost.prefix.hostId ^= 1;
    MIGGuid otherInstance = p.guid;
    otherInstance.prefix.instanceId ^= 1;
    const MIGGuid guid = prestest::CstCollator_guid(1);
    const struct {
        MIGGuid directedTo;
        bool shown;
    } cases[] = {{MIGGuid{}, true}, {p.guid, true}, {otherObject, false}, {otherHost, false},
                 {otherInstance, false}, {MIGGuid{}, true}};
    std::vector<std::unique_ptr<ReceivedPair>> pairs;
    std::vector<int32_t> expected;
    int64_t sn = 1;
    for (const auto &c : cases) {
        const int32_t value = static_cast<int32_t>(10 * sn);
        pairs.push_back(std::make_unique<ReceivedPair>(sn, static_cast<int32_t>(sn), value, guid));
        pairs.back()->received.directedWriteGuid = c.directedTo;
        EXPECT_EQ(arrive(*pairs.back(), sn, sn + 1).dataAvailable, c.shown ? 1 : 0) << "sample " << sn;
        if (c.shown) {
            expected.push_back(value);
        }
        ++sn;
    }
    EXPECT_EQ(visibleValues(), expected);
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
// The engine gave up 3 and 4: the window's base moves the writer's committed number even when
// the sample that brought it is refused.
TEST_F(ArrivalTest, ARefusedSampleStillMovesTheCommittedNumberToTheWindowBase) {
    PRESCstReaderCollatorProperty p = property(RELIABLE);
    p.qos.history[0] = KEEP_ALL;
    p.samples = {2, 2, 1};
    open(p);
    const MIGGuid guid = prestest::CstCollator_guid(1);
    ReceivedPair s1(1, 7, 10, guid), s2(2, 8, 20, guid), s5(5, 9, 50, guid);
    arrive(s1, 1, 2);
    arrive(s2, 2, 3);
    EXPECT_EQ(arrive(s5, 5, 6).rejected, 1);
    REDASequenceNumber committed;
    PRESCstReaderCollator_getRemoteWriterQueueCommittedSn(queue_->get(), &committed, writer_);
    EXPECT_EQ(REDASequenceNumber_toInt64(&committed), 5);
    ASSERT_TRUE(queue_->check());
}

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

// The not-alive sample an instance gets when its last writer leaves it holds no data, yet it
// takes room under max_samples until the application takes it, however the writer left: else a
// peer that registers and unregisters instances without end would grow a keep-all queue past it.
TEST_F(ArrivalTest, ANotAliveSampleOfAWriterLeavingTakesRoomUnderMaxSamplesUntilTaken) {
    enum class Leaves { UNREGISTERS, GOES_QUIET, IS_GIVEN_BACK };
    struct Case {
        const char *name;
        Leaves how;
    };
    for (const Case c : {Case{"unregisters", Leaves::UNREGISTERS}, Case{"goes quiet", Leaves::GOES_QUIET},
                         Case{"is given back", Leaves::IS_GIVEN_BACK}}) {
        SCOPED_TRACE(c.name);
        PRESCstReaderCollatorProperty p = property(BEST_EFFORT);
        p.qos.history[0] = KEEP_ALL;
        p.samples = {3, 3, -1};
        open(p);
        PRESCstReaderCollatorRemoteWriterQueue *leaving = addWriter(prestest::CstCollator_guid(2), 0);
        ASSERT_NE(leaving, nullptr);
        ReceivedPair a(1, 7, 10, prestest::CstCollator_guid(2)), b(1, 8, 20, prestest::CstCollator_guid(1));
        ASSERT_EQ(arrive(a, 0, 0, leaving).taken, 1);
        ASSERT_EQ(arrive(b, 0, 0).taken, 1);
        ReceivedPair unregister(2, 7, 0, prestest::CstCollator_guid(2));
        unregister.asUnregister();
        switch (c.how) {
            case Leaves::UNREGISTERS:
                arrive(unregister, 0, 0, leaving);
                break;
            case Leaves::GOES_QUIET:
                inactivate(leaving);
                break;
            case Leaves::IS_GIVEN_BACK:
                giveBack(leaving);
                break;
        }
        ASSERT_NE(instanceOf(7), nullptr);
        EXPECT_EQ(instanceOf(7)->instanceState, PRES_NOT_ALIVE_NO_WRITERS_INSTANCE_STATE);
        EXPECT_EQ(visibleValues().size(), 3u) << "the data and the not-alive sample";
        EXPECT_EQ(PRESCstReaderCollator_getFreeCount(queue_->get(), writer_), 0) << "no room for the engine";
        ASSERT_TRUE(queue_->check());

        ReceivedPair c1(2, 9, 30, prestest::CstCollator_guid(1));
        const Outcome refused = arrive(c1, 0, 0);
        EXPECT_EQ(refused.taken, 0);
        EXPECT_EQ(refused.rejected, 1);
        EXPECT_EQ(refused.reason, PRES_CST_READER_COLLATOR_REJECTED_SAMPLES_LIMIT);
        ASSERT_TRUE(queue_->check());

        EXPECT_EQ(takeAll(), 3) << "the data and the not-alive sample";
        ReceivedPair c2(3, 9, 31, prestest::CstCollator_guid(1));
        EXPECT_EQ(arrive(c2, 0, 0).taken, 1) << "room again once taken";
        EXPECT_EQ(visibleValues(), (std::vector<int32_t>{31}));
        ASSERT_TRUE(queue_->check());
        TearDown();  // the next case opens a queue of its own
    }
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

// The reader's conditions follow the state mask a lost writer reports: it is the queue's mask
// after the change, whatever the caller passed in.
TEST_F(ArrivalTest, LosingTheLastWriterReportsTheReadersNewStateMask) {
    struct Case {
        const char *name;
        bool giveBack;  // else the writer goes quiet
    };
    for (const Case c : {Case{"quiet", false}, Case{"given back", true}}) {
        SCOPED_TRACE(c.name);
        open(property(RELIABLE));
        ReceivedPair sample(1, 7, 10, prestest::CstCollator_guid(1));
        arrive(sample, 1, 2);
        uint16_t mask = 0;  // as the reader's conditions last saw it
        PRESQuerySlotChanges changes{};
        const int changed = c.giveBack
                                ? PRESCstReaderCollator_returnRemoteWriterQueue(
                                      queue_->get(), writer_, &mask, &changes, &queue_->now, &queue_->now, 1)
                                : PRESCstReaderCollator_inactivateRemoteWriterQueue(
                                      queue_->get(), writer_, &mask, &changes, &queue_->now, &queue_->now);
        if (c.giveBack) {
            writers_.clear();
        }
        EXPECT_EQ(changed, 1);
        EXPECT_EQ(mask, 1u << PRESReaderStateMask_index(PRES_NOT_ALIVE_NO_WRITERS_INSTANCE_STATE,
                                                        PRES_NEW_VIEW_STATE, PRES_NOT_READ_SAMPLE_STATE));
        EXPECT_EQ(mask, queue_->get()->counters.mask);
        TearDown();  // the next case opens a queue of its own
    }
}

// A writer's new lifespan holds for the samples it sends from then on, whether or not it wrote
// anything before.
TEST_F(ArrivalTest, ANewLifespanHoldsForTheWritersNextSamplesEvenBeforeItsFirst) {
    open(property(RELIABLE));
    const MIGGuid guid = prestest::CstCollator_guid(1);
    const QAVClockTime lifespan = {5, 0};
    uint16_t mask = 0;
    PRESQuerySlotChanges changes{};
    PRESCstReaderCollator_setRemoteWriterLifespan(queue_->get(), writer_, &guid, &lifespan, &queue_->now,
                                                  &mask, &changes);
    EXPECT_EQ(queue_->get()->expirationChecksEnabled, 1);
    ReceivedPair sample(1, 7, 10, guid);
    ASSERT_EQ(arrive(sample, 1, 2).taken, 1);
    const PRESCstReaderCollatorEntry *entry = queue_->get()->visibleHead;
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->expirationTime.sec, queue_->now.sec + 5);
    EXPECT_EQ(entry->expirationTime.frac, queue_->now.frac);
    ASSERT_TRUE(queue_->check());

    // Another writer of the instance keeps an infinite lifespan: a further change says so.
    PRESCstReaderCollatorRemoteWriterQueue *other = addWriter(prestest::CstCollator_guid(2), 0);
    ASSERT_NE(other, nullptr);
    ReceivedPair same(1, 7, 11, prestest::CstCollator_guid(2));
    ASSERT_EQ(arrive(same, 1, 2, other).taken, 1);
    const QAVClockTime longer = {6, 0};
    LogCapture capture(&QAVLog_g_maskPres);
    PRESCstReaderCollator_setRemoteWriterLifespan(queue_->get(), writer_, &guid, &longer, &queue_->now, &mask,
                                                  &changes);
    EXPECT_TRUE(
        capture.contains("PRESCstReaderCollator_setRemoteWriterLifespan:inconsistent lifespan between "
                         "writers of the same instance\n"))
        << capture.text();
    ASSERT_TRUE(queue_->check());
}

TEST_F(ArrivalTest, AnonymousDataShowsAtOnceAndItsWriterJoinsTheInstanceWhenLinked) {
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

    // The writer is linked after its data: it joins the instance its data made (and no other),
    // so that losing it leaves the instance without writers, as the loss of a writer whose data
    // came through its queue would.
    ReceivedPair other(1, 8, 60, prestest::CstCollator_guid(1));
    ASSERT_EQ(arrive(other, 1, 2).taken, 1);
    PRESCstReaderCollatorRemoteWriterQueue *late = addWriter(prestest::CstCollator_guid(9), 0);
    ASSERT_NE(late, nullptr);
    ASSERT_NE(instanceOf(7), nullptr);
    EXPECT_EQ(instanceOf(7)->aliveWriterCount, 1);
    EXPECT_EQ(instanceOf(8)->aliveWriterCount, 1) << "only the writer that wrote it";
    inactivate(late);
    ASSERT_NE(instanceOf(7), nullptr);
    EXPECT_EQ(instanceOf(7)->instanceState, PRES_NOT_ALIVE_NO_WRITERS_INSTANCE_STATE);
    EXPECT_EQ(instanceOf(8)->instanceState, PRES_ALIVE_INSTANCE_STATE);
    ASSERT_TRUE(queue_->check());
}

// Writers whose entries could not be shown yet wait on the pending list; a later commit of the
// pending writers shows, writer by writer in list order, what fits now. An entry that waits is not
// rejected, however often it is tried.
TEST_F(ArrivalTest, CommittingPendingWritersShowsWhatFitsNowInEachWritersOrder) {
    PRESCstReaderCollatorProperty p = property(RELIABLE);
    p.qos.history[0] = KEEP_ALL;
    p.maxSamplesPerInstance = 1;
    queue_ = std::make_unique<CstCollator>(&p);
    ASSERT_NE(queue_->get(), nullptr);
    const MIGGuid first = prestest::CstCollator_guid(1), second = prestest::CstCollator_guid(2);
    writer_ = addWriter(first, 0, nullptr, QAVClockTime{1, 0});
    PRESCstReaderCollatorRemoteWriterQueue *other = addWriter(second, 0);
    ASSERT_NE(writer_, nullptr);
    ASSERT_NE(other, nullptr);
    ReceivedPair s1(1, 7, 10, first), s2(2, 7, 11, first), s3(3, 8, 30, first), t1(1, 7, 20, second);

    arrive(s1, 1, 2);
    Outcome o = arrive(s2, 2, 3);  // instance 7 is full: s2 waits
    EXPECT_EQ(o.taken, 1);
    EXPECT_EQ(o.rejected, 0);
    arrive(s3, 3, 4);  // in order behind s2, though its instance has room
    arrive(t1, 1, 2, other);
    EXPECT_EQ(visibleValues(), (std::vector<int32_t>{10}));
    EXPECT_EQ(waiting(), 2);
    EXPECT_EQ(other->entries.nodeCount, 1);
    ASSERT_EQ(queue_->get()->pendingCommitHead, writer_);
    EXPECT_EQ(writer_->pendingCommitNext, other);
    ASSERT_TRUE(queue_->check());

    // Nothing changed: a commit shows nothing.
    o = commitPending();
    EXPECT_EQ(o.dataAvailable, 0);
    EXPECT_EQ(o.rejected, 0);
    EXPECT_EQ(visibleValues(), (std::vector<int32_t>{10}));
    ASSERT_TRUE(queue_->check());

    // s1's lifespan ends: the first writer's s2 takes its place and s3 follows; the second
    // writer's sample still finds instance 7 full, now with s2.
    queue_->advance(2);
    o = commitPending();
    EXPECT_EQ(o.dataAvailable, 1);
    EXPECT_EQ(o.lost, 0);
    EXPECT_EQ(o.rejected, 0);
    EXPECT_EQ(visibleValues(), (std::vector<int32_t>{11, 30}));
    EXPECT_EQ(waiting(), 0);
    EXPECT_EQ(writer_->onPendingList, 0);
    EXPECT_EQ(queue_->get()->pendingCommitHead, other);
    ASSERT_TRUE(queue_->check());

    queue_->advance(2);
    o = commitPending();
    EXPECT_EQ(o.dataAvailable, 1);
    EXPECT_EQ(o.rejected, 0);
    EXPECT_EQ(visibleValues(), (std::vector<int32_t>{30, 20}));
    EXPECT_EQ(queue_->get()->pendingCommitHead, nullptr);
    ASSERT_TRUE(queue_->check());
}

// Exclusive ownership across a writer going quiet and coming back: the quiet owner hands the
// instance to the other writer; on its return it takes the instance back at once only with a
// finite deadline, otherwise its next sample does.
TEST_F(ArrivalTest, AnOwnerThatGoesQuietHandsOnAndTakesBackOnReturnWithAFiniteDeadline) {
    const struct {
        const char *name;
        QAVClockTime deadline;
        bool ownsOnReturn;
    } cases[] = {{"finite deadline", {60, 0}, true}, {"infinite deadline", QAVClockTime_INFINITE, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PRESCstReaderCollatorProperty p = property(RELIABLE);
        p.qos.history[0] = KEEP_ALL;
        p.qos.ownershipKind = 1;
        p.qos.deadlinePeriod = c.deadline;
        open(p);
        const MIGGuid strongGuid = prestest::CstCollator_guid(1), weakGuid = prestest::CstCollator_guid(2);
        PRESCstReaderCollatorRemoteWriterQueue *strong = writer_;
        PRESCstReaderCollatorRemoteWriterQueue *weak = addWriter(weakGuid, 0);
        ASSERT_NE(weak, nullptr);
        ReceivedPair a1(1, 7, 10, strongGuid), b1(1, 7, 20, weakGuid), b2(2, 7, 21, weakGuid),
            a2(2, 7, 11, strongGuid), b3(3, 7, 22, weakGuid);
        arrive(a1, 1, 2, strong, -1, 10);
        arrive(b1, 1, 2, weak, -1, 5);
        EXPECT_EQ(visibleValues(), (std::vector<int32_t>{10})) << "the weaker writer is not kept";
        EXPECT_TRUE(owns(strong, 7));

        inactivate(strong);
        ASSERT_NE(instanceOf(7), nullptr);
        EXPECT_EQ(instanceOf(7)->instanceState, PRES_ALIVE_INSTANCE_STATE)
            << "the weak writer still writes it";
        arrive(b2, 2, 3, weak, -1, 5);
        EXPECT_TRUE(owns(weak, 7));
        EXPECT_EQ(visibleValues(), (std::vector<int32_t>{10, 21}));
        ASSERT_TRUE(queue_->check());

        PRESCstReaderCollator_activateRemoteWriterQueue(queue_->get(), strong);
        EXPECT_EQ(instanceOf(7)->aliveWriterCount, 2);
        EXPECT_EQ(owns(strong, 7), c.ownsOnReturn);
        arrive(b3, 3, 4, weak, -1, 5);
        arrive(a2, 2, 3, strong, -1, 10);
        EXPECT_TRUE(owns(strong, 7)) << "the stronger writer's sample takes the instance in any case";
        EXPECT_EQ(visibleValues(), c.ownsOnReturn ? (std::vector<int32_t>{10, 21, 11})
                                                  : (std::vector<int32_t>{10, 21, 22, 11}));
        EXPECT_EQ(instanceOf(7)->ownerStrength, 10);
        ASSERT_TRUE(queue_->check());
        TearDown();
    }
}

// A writer passed over for ownership after a missed deadline still counts as an alive writer of
// the instance: when it leaves, the instance keeps one alive writer, and loses it with the other.
TEST_F(ArrivalTest, AWriterPassedOverByAMissedDeadlineStillLeavesItsInstance) {
    PRESCstReaderCollatorProperty p = property(RELIABLE);
    p.qos.ownershipKind = 1;
    p.qos.deadlinePeriod = {1, 0};
    open(p);
    const MIGGuid lowGuid = prestest::CstCollator_guid(1), highGuid = prestest::CstCollator_guid(2);
    PRESCstReaderCollatorRemoteWriterQueue *low = writer_;
    PRESCstReaderCollatorRemoteWriterQueue *high = addWriter(highGuid, 0);
    ASSERT_NE(high, nullptr);
    ReceivedPair a1(1, 7, 10, lowGuid), b1(1, 7, 20, highGuid);
    arrive(a1, 1, 2, low, -1, 5);
    arrive(b1, 1, 2, high, -1, 5);
    ASSERT_TRUE(owns(low, 7)) << "equal strength: the lower GUID";

    queue_->advance(2);
    QAVClockTime next{};
    ASSERT_EQ(PRESCstReaderCollator_checkInstanceDeadline(queue_->get(), &next, &queue_->now, instanceOf(7)),
              1);
    ASSERT_TRUE(owns(high, 7)) << "the silent owner is passed over";

    EXPECT_FALSE(giveBack(low));
    ASSERT_NE(instanceOf(7), nullptr);
    EXPECT_EQ(instanceOf(7)->aliveWriterCount, 1);
    EXPECT_EQ(instanceOf(7)->instanceState, PRES_ALIVE_INSTANCE_STATE);
    ASSERT_TRUE(queue_->check());
    EXPECT_TRUE(giveBack(high));
    ASSERT_NE(instanceOf(7), nullptr);
    EXPECT_EQ(instanceOf(7)->instanceState, PRES_NOT_ALIVE_NO_WRITERS_INSTANCE_STATE);
    ASSERT_TRUE(queue_->check());
}

// Several writers' samples arriving out of order, duplicated, lost, disposed and held by the
// engine, with commits of the pending writers, quiet writers, expiring samples, takes and a
// writer leaving, under the samples limits: after every step the checker recomputes every count,
// the counted samples and each writer's waiting samples among them.
TEST_F(ArrivalTest, RandomArrivalsKeepEveryCountConsistent) {
    for (uint32_t seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        PRESCstReaderCollatorProperty p = property(seed % 3 == 0 ? BEST_EFFORT : RELIABLE);
        p.qos.history[0] = seed % 2 == 0 ? KEEP_ALL : 0;
        p.qos.history[2] = 2;
        p.samples = {4, 12, 4};
        p.maxSamplesPerInstance = seed % 2 == 0 ? 4 : -1;
        open(p);
        struct Stream {
            PRESCstReaderCollatorRemoteWriterQueue *queue;
            MIGGuid guid;
            int64_t base = 1;  // the engine's first sequence number not yet received or given up
            std::set<int64_t> received;
        };
        std::vector<Stream> streams(3);
        for (uint32_t w = 0; w < streams.size(); ++w) {
            streams[w].guid = prestest::CstCollator_guid(w + 1);
            streams[w].queue = w == 0 ? writer_
                                      : addWriter(streams[w].guid, 0, nullptr,
                                                  w == 2 ? QAVClockTime{3, 0} : QAVClockTime_INFINITE);
            ASSERT_NE(streams[w].queue, nullptr);
        }
        for (int step = 0; step < 300; ++step) {
            SCOPED_TRACE(step);
            Stream &stream = streams[random() % streams.size()];
            switch (random() % 8) {
                case 0:
                case 1:
                case 2: {  // a sample at or a little beyond the base, maybe again
                    const int64_t sn = stream.base + (int64_t)(random() % 3);
                    ReceivedPair pair(sn, (int32_t)(random() % 4) + 1, step, stream.guid);
                    if (random() % 6 == 0) {
                        pair.asDispose();
                    } else if (random() % 6 == 0) {
                        pair.asUnregister();
                    }
                    const int64_t before = stream.base;
                    stream.received.insert(sn);
                    while (stream.received.count(stream.base) != 0) {
                        ++stream.base;
                    }
                    arrive(pair, before, stream.base, stream.queue,
                           random() % 4 == 0 ? (int32_t)(random() % 3) : -1);
                    break;
                }
                case 3: {  // the writer gives up what is missing below a later number
                    stream.base += 1 + (int64_t)(random() % 2);
                    while (stream.received.count(stream.base) != 0) {
                        ++stream.base;
                    }
                    REDASequenceNumber sn;
                    REDASequenceNumber_fromInt64(&sn, stream.base);
                    int32_t lost = 0, rejected = 0, reason = 0;
                    MIGKeyHash key{};
                    uint16_t mask = 0;
                    PRESQuerySlotChanges changes{};
                    PRESCstReaderCollator_lostData(queue_->get(), &lost, &rejected, &reason, &key,
                                                   stream.queue, &sn, -1, &queue_->now, &queue_->now, &mask,
                                                   &changes, nullptr);
                    break;
                }
                case 4:
                    commitPending();
                    break;
                case 5: {  // the application takes a few
                    int32_t count = 0, failReason = 0;
                    void **samples = nullptr;
                    PRESSampleInfo **infos = nullptr;
                    PRESPsReaderLoanToken token = 0;
                    PRESReaderStateMask mask = 0;
                    PRESQuerySlotChanges report{};
                    ASSERT_TRUE(PRESCstReaderCollator_take(queue_->get(), &count, &failReason, &samples,
                                                           &infos, &token, 1 + (int32_t)(random() % 3),
                                                           PRES_ANY_STATE, PRES_ANY_STATE, PRES_ANY_STATE, -1,
                                                           &mask, &report));
                    if (count > 0) {
                        PRESCstReaderCollator_finish(queue_->get(), samples, token, infos, count, &mask,
                                                     &report, nullptr);
                    }
                    break;
                }
                case 6:
                    if (stream.queue->active) {
                        inactivate(stream.queue);
                    } else {
                        PRESCstReaderCollator_activateRemoteWriterQueue(queue_->get(), stream.queue);
                    }
                    break;
                default:
                    queue_->advance(1);
                    break;
            }
            ASSERT_TRUE(queue_->check());
        }
        (void)giveBack(streams[1].queue);  // whatever it changes, the counts must agree
        ASSERT_TRUE(queue_->check());
        TearDown();
    }
}

}  // namespace
