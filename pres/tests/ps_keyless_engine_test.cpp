// Received samples through the reliability engine's reader services into a keyless reader's real
// queue, read and taken through the reader: coherent sets, keep-last replacement and the limits
// that reject, the implicit instance left without writers, exclusive ownership and batches (the
// order a reliable reader delivers in, duplicates, lost ranges and the listener that hears of data
// available run for both reader kinds in ps_reader_engine_test.cpp). Each message is built here
// and parsed by the participant's interpreter as a receive thread parses it; the queue's
// invariants are checked after every case.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "pres/reader/cst_reader_collator_records.h"
#include "pres/reader/ps_reader_delivery.h"
#include "pres/service/ps_status.h"
#include "pres/tests/keyless_queue_fixture.h"
#include "pres/tests/ps_reader_engine_fixture.h"

namespace prestest {
namespace {

class PsKeylessEngineTest : public PsReaderEngineTest {
protected:
    PsKeylessEngineTest() {
        readerKind = PRES_ENTITY_KIND_READER_NO_KEY;
        writerKind = PRES_ENTITY_KIND_WRITER_NO_KEY;
    }

    static ::testing::AssertionResult queueConsistent(PRESLocalEndpoint *reader) {
        return KeylessQueue_checkInvariants(readerRecord(reader)->queue);
    }

    // Keep last depth samples, and no more than that many in the queue.
    static PRESPsReaderProperty keepLast(bool reliable, int32_t depth) {
        PRESPsReaderProperty property = readerProperty(reliable);
        property.history.kind = PRES_HISTORY_KEEP_LAST;
        property.history.depth = depth;
        property.resourceLimits.maxSamples = depth;
        return property;
    }

    PRESSampleRejectedStatus sampleRejected(PRESLocalEndpoint *reader) {
        PRESSampleRejectedStatus status = {};
        EXPECT_TRUE(PRESPsReader_getSampleRejectedStatus(handle(reader), &status, false, worker()));
        return status;
    }
};

// Samples that carry the coherent-set parameter stay invisible, whatever HEARTBEAT says, until
// the writer's next sample closes the set; then the set shows whole, in order. A sample that
// opens the next set closes the first and is itself held. A best-effort reader, which cannot
// know a set complete, never shows one.
TEST_F(PsKeylessEngineTest, ACoherentSetIsHeldUntilComplete) {
    struct Case {
        const char *name;
        bool reliable;
        std::string closing;  // the inline QoS of sample 3
        std::vector<int32_t> shown;
    };
    const Case cases[] = {
        {"closed by a sample outside any set", true, "", {10, 20, 30}},
        {"closed by the first sample of the next set", true,
         PsEngine_coherentSetParameter(3) + PsEngine_sentinel(), std::vector<int32_t>{10, 20}},
        {"best effort", false, "", {30}},
    };
    const PRESPresentationQosPolicy topicCoherent = {1, 1, 0};  // topic scope, coherent access
    PRESGroup *coherentSubscriber = subscriberOf(topicCoherent);
    ASSERT_NE(coherentSubscriber, nullptr);
    const std::string inSet = PsEngine_coherentSetParameter(1) + PsEngine_sentinel();
    uint32_t writer = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PRESLocalEndpoint *reader = engineReader(readerProperty(c.reliable), nullptr, 0, coherentSubscriber);
        ASSERT_NE(reader, nullptr);
        ASSERT_TRUE(assertWriter(writer, c.reliable,
                                 [&](PRESPsWriterProperty *p) { p->presentation = topicCoherent; }));
        PsEngineMessage m = messages(writer++, reader);

        receive(m.data(1, 0, 10, inSet));
        receive(m.data(2, 0, 20, inSet).heartbeat(1, 2, 1));
        EXPECT_TRUE(readAll(reader, false).empty()) << "the set is still open";
        receive(m.data(3, 0, 30, c.closing));
        EXPECT_EQ(values(readAll(reader, true)), c.shown);
        EXPECT_TRUE(queueConsistent(reader));
    }
}

// A full queue under keep last: the next sample replaces the oldest, whether it came to a
// best-effort reader or in order to a reliable one. A reliable reader refuses a sample that comes
// ahead of a missing one rather than give up an older sample for it, whether or not room is kept
// for the missing one; the writer sends it again and it replaces in its turn. Under keep all the
// sample over the limit is rejected.
TEST_F(PsKeylessEngineTest, KeepLastReplacesTheOldestSampleAtTheLimit) {
    struct Case {
        const char *name;
        bool reliable;
        bool keepAll;
        int32_t depth;                // and the samples limit
        std::vector<uint32_t> order;  // the numbers sent, 3 of value 30 and so on
        std::vector<int32_t> kept;
        int32_t rejected;
    };
    const Case cases[] = {
        {"best effort", false, false, 2, {1, 2, 3}, {20, 30}, 0},
        {"reliable, in order", true, false, 2, {1, 2, 3}, {20, 30}, 0},
        {"reliable, 4 ahead of 3", true, false, 2, {1, 2, 4, 3, 4}, {30, 40}, 1},
        {"reliable, 4 ahead of 3 with room for 3", true, false, 3, {1, 2, 4}, {10, 20}, 1},
        {"best effort, keep all", false, true, 2, {1, 2, 3}, {10, 20}, 1},
    };
    uint32_t writer = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PRESPsReaderProperty property = keepLast(c.reliable, c.depth);
        if (c.keepAll) {
            property.history.kind = PRES_HISTORY_KEEP_ALL;
        }
        PRESLocalEndpoint *reader = engineReader(property);
        ASSERT_NE(reader, nullptr);
        ASSERT_TRUE(assertWriter(writer, c.reliable));
        PsEngineMessage m = messages(writer++, reader);
        for (uint32_t sn : c.order) {
            receive(m.data(sn, 0, 10 * (int32_t)sn));
        }
        EXPECT_EQ(values(readAll(reader, true)), c.kept);
        const PRESSampleRejectedStatus rejected = sampleRejected(reader);
        EXPECT_EQ(rejected.totalCount, c.rejected);
        if (c.rejected != 0) {
            EXPECT_EQ(rejected.lastReason, PRES_CST_READER_COLLATOR_REJECTED_SAMPLES_LIMIT);
        }
        EXPECT_TRUE(queueConsistent(reader));
    }
}

// A reliable reader keeps room, within the per-writer limit, for the samples it still expects
// from a writer: with 1 missing and a limit of two, one sample may wait behind it and the next is
// rejected for the per-writer limit; sent again once 1 arrived, it is kept. A batch larger than
// the limit is never stored: its samples are counted lost, not rejected, and the writer's later
// samples arrive.
TEST_F(PsKeylessEngineTest, ThePerWriterLimitRejectsWhatAWriterHoldsBeyondIt) {
    PRESPsReaderProperty property = readerProperty(true);
    property.readerResourceLimits.maxSamplesPerRemoteWriter = 2;
    PRESLocalEndpoint *reader = engineReader(property);
    ASSERT_NE(reader, nullptr);
    ASSERT_TRUE(assertWriter(1, true));
    PsEngineMessage m = messages(1, reader);

    receive(m.data(2, 0, 20));
    EXPECT_EQ(sampleRejected(reader).totalCount, 0);
    receive(m.data(3, 0, 30));
    EXPECT_TRUE(readAll(reader, false).empty()) << "1 is missing";
    PRESSampleRejectedStatus rejected = sampleRejected(reader);
    EXPECT_EQ(rejected.totalCount, 1);
    EXPECT_EQ(rejected.lastReason, PRES_CST_READER_COLLATOR_REJECTED_SAMPLES_PER_REMOTE_WRITER_LIMIT);
    receive(m.data(1, 0, 10));
    receive(m.data(3, 0, 30));
    receive(m.data(4, 0, 40));
    EXPECT_EQ(values(readAll(reader, true)), std::vector<int32_t>({10, 20, 30, 40}));
    EXPECT_EQ(sampleLost(reader).totalCount, 0);

    // A writer that batches: DATA 1 carries samples 1 to 3, DATA 2 sample 4.
    ASSERT_TRUE(assertWriter(2, true));
    PsEngineMessage batching = messages(2, reader);
    receive(batching.batch(1, 1, {{0, 50, ""}, {0, 51, ""}, {0, 52, ""}}));
    receive(batching.batch(2, 4, {{0, 80, ""}}));
    EXPECT_EQ(values(readAll(reader, true)), std::vector<int32_t>({80}));
    EXPECT_EQ(sampleLost(reader).totalCount, 3);
    EXPECT_EQ(sampleRejected(reader).totalCount, 1);
    EXPECT_TRUE(queueConsistent(reader));
}

// When the last writer leaves, whichever way, the implicit instance goes NOT_ALIVE_NO_WRITERS and
// a sample without data tells of it: NOT_READ, then READ once read, gone once taken. The next
// sample brings the instance back with a new generation.
TEST_F(PsKeylessEngineTest, TheLastWriterLeavingLeavesAPlaceholderWithoutData) {
    struct Case {
        const char *name;
        bool removed;  // else its liveliness lapses
    };
    const Case cases[] = {{"the writer is removed", true}, {"the writer's liveliness lapses", false}};
    uint32_t writer = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PRESLocalEndpoint *reader = engineReader(readerProperty(true));
        ASSERT_NE(reader, nullptr);
        const uint32_t leaving = writer++;
        ASSERT_TRUE(assertWriter(leaving, true, [](PRESPsWriterProperty *p) {
            p->liveliness.leaseDuration = {1, 0};
        }));
        PsEngineMessage m = messages(leaving, reader);
        receive(m.data(1, 0, 10));
        EXPECT_EQ(values(readAll(reader, false)), std::vector<int32_t>({10}));
        if (c.removed) {
            ASSERT_TRUE(removeWriter(leaving));
        } else {
            checkLivelinessAfter(5);
        }

        std::vector<PsEngineSample> samples = readAll(reader, false);
        ASSERT_EQ(samples.size(), 2u);
        EXPECT_EQ(values(samples), std::vector<int32_t>({10, -1}));
        EXPECT_EQ(samples[1].sampleState, PRES_NOT_READ_SAMPLE_STATE);
        for (const PsEngineSample &sample : samples) {
            EXPECT_EQ(sample.instanceState, PRES_NOT_ALIVE_NO_WRITERS_INSTANCE_STATE);
        }
        samples = readAll(reader, false);
        ASSERT_EQ(samples.size(), 2u);
        EXPECT_EQ(samples[1].sampleState, PRES_READ_SAMPLE_STATE);
        EXPECT_FALSE(samples[1].validData);
        EXPECT_EQ(readAll(reader, true).size(), 2u);
        EXPECT_TRUE(readAll(reader, false).empty()) << "taken with the samples";
        EXPECT_TRUE(queueConsistent(reader));

        if (c.removed) {
            continue;
        }
        receive(m.data(2, 0, 20));  // the writer asserts itself again with its data
        samples = readAll(reader, true);
        ASSERT_EQ(samples.size(), 1u);
        EXPECT_EQ(samples[0].instanceState, PRES_ALIVE_INSTANCE_STATE);
        EXPECT_EQ(samples[0].viewState, PRES_NEW_VIEW_STATE);
        EXPECT_EQ(samples[0].noWritersGenerationCount, 1);
        EXPECT_TRUE(queueConsistent(reader));
    }
}

// Exclusive ownership between writer 1 and writer 2: the first to send owns; writer 1 takes over
// by a greater strength, or at equal strength by its lower GUID; writer 2 is dropped while
// writer 1 owns and takes over once writer 1 is gone.
TEST_F(PsKeylessEngineTest, TheStrongestWriterOwnsAndTheOtherTakesOverWhenItLeaves) {
    struct Case {
        const char *name;
        int32_t strength1;
        int32_t strength2;
    };
    const Case cases[] = {{"writer 1 stronger", 10, 5}, {"equal strength, writer 1's GUID lower", 5, 5}};
    PRESPsReaderProperty property = readerProperty(true);
    property.ownershipKind = PRES_OWNERSHIP_EXCLUSIVE;
    uint32_t writers = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PRESLocalEndpoint *reader = engineReader(property);
        ASSERT_NE(reader, nullptr);
        const uint32_t first = ++writers;
        const uint32_t second = ++writers;
        for (const auto &[writer, strength] :
             {std::pair<uint32_t, int32_t>{first, c.strength1}, {second, c.strength2}}) {
            ASSERT_TRUE(assertWriter(writer, true, [strength = strength](PRESPsWriterProperty *p) {
                p->ownershipKind = PRES_OWNERSHIP_EXCLUSIVE;
                p->ownershipStrength = strength;
            }));
        }
        PsEngineMessage one = messages(first, reader);
        PsEngineMessage two = messages(second, reader);

        receive(two.data(1, 0, 200));
        EXPECT_EQ(values(readAll(reader, true)), std::vector<int32_t>({200})) << "the first to send owns";
        receive(one.data(1, 0, 100));
        EXPECT_EQ(values(readAll(reader, true)), std::vector<int32_t>({100})) << "writer 1 takes over";
        receive(two.data(2, 0, 201));
        receive(one.data(2, 0, 101));
        EXPECT_EQ(values(readAll(reader, true)), std::vector<int32_t>({101})) << "writer 2 is dropped";
        ASSERT_TRUE(removeWriter(first));
        receive(two.data(3, 0, 202));
        EXPECT_EQ(validValues(readAll(reader, true)), std::vector<int32_t>({202})) << "writer 2 took over";
        EXPECT_TRUE(queueConsistent(reader));
    }
}

// A batch's samples arrive in order with their own numbers, the batch's number as the writer's;
// a best-effort reader takes them as a reliable one does, and the next batch follows them.
TEST_F(PsKeylessEngineTest, BatchSamplesArriveInOrderWithTheirOwnNumbers) {
    uint32_t writer = 1;
    for (const bool reliable : {true, false}) {
        SCOPED_TRACE(reliable ? "reliable" : "best effort");
        PRESLocalEndpoint *reader = engineReader(readerProperty(reliable));
        ASSERT_NE(reader, nullptr);
        ASSERT_TRUE(assertWriter(writer, reliable));
        PsEngineMessage m = messages(writer++, reader);
        // The last sample's info carries an (empty) parameter list.
        receive(m.batch(1, 1, {{0, 10, ""}, {0, 11, ""}, {0, 12, PsEngine_sentinel()}}));
        receive(m.batch(2, 4, {{0, 40, ""}}));
        const std::vector<PsEngineSample> samples = readAll(reader, true);
        EXPECT_EQ(values(samples), std::vector<int32_t>({10, 11, 12, 40}));
        ASSERT_EQ(samples.size(), 4u);
        const uint32_t writerSns[] = {1, 1, 1, 2};
        for (uint32_t i = 0; i < 4; ++i) {
            EXPECT_EQ(samples[i].virtualSn, i + 1);
            EXPECT_EQ(samples[i].writerSn, writerSns[i]);
        }
        EXPECT_TRUE(queueConsistent(reader));
    }
}

}  // namespace
}  // namespace prestest
