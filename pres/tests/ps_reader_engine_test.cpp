// Received samples through the reliability engine's reader services into a keyed reader's real
// queue, read and taken through the reader: the order a reliable reader delivers in, duplicates,
// lost ranges, coherent sets, the instance states and generation counts, exclusive ownership,
// batches and keys taken from the data, and the listener that hears of data available. Each
// message is built here and parsed by the participant's interpreter as a receive thread parses
// it; the queue's invariants are checked after every test.

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "commend/srr/sr_reader_service.h"
#include "commend/tests/support/at_exit.h"
#include "pres/participant/service.h"
#include "pres/reader/ps_reader_delivery.h"
#include "pres/service/ps_status.h"
#include "pres/tests/cst_collator_fixture.h"
#include "pres/tests/keyless_queue_fixture.h"
#include "pres/tests/ps_reader_engine_fixture.h"

namespace prestest {
namespace {

// What holds alike for readers with and without keys runs on both: the parameter says keyed.
class PsAnyReaderEngineTest : public PsReaderEngineTest, public ::testing::WithParamInterface<bool> {
protected:
    PsAnyReaderEngineTest() {
        if (!GetParam()) {
            readerKind = PRES_ENTITY_KIND_READER_NO_KEY;
            writerKind = PRES_ENTITY_KIND_WRITER_NO_KEY;
        }
    }

    // The key every sample carries: instance 1, or none for a reader without keys.
    static int32_t key() { return GetParam() ? 1 : 0; }

    static ::testing::AssertionResult queueConsistent(PRESLocalEndpoint *reader) {
        return GetParam() ? collatorConsistent(reader)
                          : KeylessQueue_checkInvariants(readerRecord(reader)->queue);
    }
};

INSTANTIATE_TEST_SUITE_P(ReaderKinds, PsAnyReaderEngineTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return info.param ? "Keyed" : "Keyless";
                         });

TEST_P(PsAnyReaderEngineTest, ReliableArrivalIsDeliveredInSequenceOrder) {
    PRESLocalEndpoint *reader = engineReader(readerProperty(true));
    ASSERT_NE(reader, nullptr);
    ASSERT_TRUE(assertWriter(1, true));
    PsEngineMessage m = messages(1, reader);

    receive(m.data(3, key(), 30));
    EXPECT_TRUE(readAll(reader, false).empty()) << "nothing before the first number";
    receive(m.data(1, key(), 10));
    EXPECT_EQ(values(readAll(reader, false)), std::vector<int32_t>({10})) << "1 alone: 2 is still missing";
    receive(m.data(2, key(), 20));
    const std::vector<PsEngineSample> taken = readAll(reader, true);
    EXPECT_EQ(values(taken), std::vector<int32_t>({10, 20, 30}));
    ASSERT_EQ(taken.size(), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(taken[i].writerSn, i + 1);
        EXPECT_EQ(taken[i].instanceState, PRES_ALIVE_INSTANCE_STATE);
    }
    EXPECT_EQ(taken[0].sampleState, PRES_READ_SAMPLE_STATE) << "read before";
    EXPECT_EQ(taken[2].sampleState, PRES_NOT_READ_SAMPLE_STATE);
    EXPECT_TRUE(readAll(reader, false).empty());
    EXPECT_TRUE(queueConsistent(reader));
}

// A number seen before is dropped whatever the reliability: once delivered, once taken, or while
// it waits behind a missing one. A best-effort reader delivers at once and drops what comes
// late; a reliable one waits for the missing number.
TEST_P(PsAnyReaderEngineTest, TheSameSequenceNumberTwiceGivesOneSample) {
    struct Case {
        const char *name;
        bool reliable;
        std::vector<int32_t> afterFourThenThree;
    };
    const Case cases[] = {{"reliable", true, {30, 40}}, {"best effort", false, {40}}};
    uint32_t writer = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PRESLocalEndpoint *reader = engineReader(readerProperty(c.reliable));
        ASSERT_NE(reader, nullptr);
        ASSERT_TRUE(assertWriter(writer, c.reliable));
        PsEngineMessage m = messages(writer++, reader);
        receive(m.data(1, key(), 10));
        receive(m.data(1, key(), 99));
        receive(m.data(2, key(), 20).data(2, 1, 98));
        EXPECT_EQ(values(readAll(reader, true)), std::vector<int32_t>({10, 20}));
        receive(m.data(2, key(), 97));
        EXPECT_TRUE(readAll(reader, false).empty());
        receive(m.data(4, key(), 40));
        receive(m.data(4, key(), 96));
        receive(m.data(3, key(), 30));
        EXPECT_EQ(values(readAll(reader, true)), c.afterFourThenThree);
        EXPECT_TRUE(queueConsistent(reader));
    }
}

// Numbers 2 and 3 never come. To a reliable reader the writer either says they are not for it
// (GAP) or that it no longer has them (a HEARTBEAT whose first number is past them): only the
// second is a loss, and 4 waits until then. A best-effort reader takes 4 at once and counts 2 and
// 3 lost. Either way the samples on both sides stay readable in order.
TEST_P(PsAnyReaderEngineTest, ALostRangeIsCountedAndTheSamplesAroundItKept) {
    enum Then { GAP, HEARTBEAT, NOTHING };
    struct Case {
        const char *name;
        bool reliable;
        Then then;
        int32_t lost;
    };
    const Case cases[] = {{"reliable, GAP", true, GAP, 0},
                          {"reliable, HEARTBEAT past the missing numbers", true, HEARTBEAT, 2},
                          {"best effort", false, NOTHING, 2}};
    uint32_t writer = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PRESLocalEndpoint *reader = engineReader(readerProperty(c.reliable));
        ASSERT_NE(reader, nullptr);
        ASSERT_TRUE(assertWriter(writer, c.reliable));
        PsEngineMessage m = messages(writer++, reader);
        receive(m.data(1, key(), 10).heartbeat(1, 4, 1));
        receive(m.data(4, key(), 40));
        if (c.then != NOTHING) {
            EXPECT_EQ(values(readAll(reader, false)), std::vector<int32_t>({10})) << "4 waits for 2 and 3";
            EXPECT_EQ(sampleLost(reader).totalCount, 0);
            receive(c.then == HEARTBEAT ? m.heartbeat(4, 4, 2) : m.gap(2, 4, 0, {}));
        }
        EXPECT_EQ(values(readAll(reader, true)), std::vector<int32_t>({10, 40}));
        EXPECT_EQ(sampleLost(reader).totalCount, c.lost);
        receive(m.data(5, key(), 50));
        EXPECT_EQ(values(readAll(reader, true)), std::vector<int32_t>({50})) << "the reader goes on after it";
        EXPECT_EQ(sampleLost(reader).totalCount, c.lost);
        EXPECT_TRUE(queueConsistent(reader));
    }
}

// A late joiner misses samples 1 to 5 of a reliable writer that answers only what an ACKNACK
// asks for (as other vendors' writers do) and heartbeats again. Whatever the writer announced of
// its send queue (1 is what a writer that announces none is given), the reader's first ACKNACK
// asks for all five and one HEARTBEAT brings them; only the reader's own limit of samples per
// writer makes it ask for fewer at a time.
TEST_P(PsAnyReaderEngineTest, ALateJoinerAsksForEverythingItMissesWithinItsOwnLimits) {
    struct Case {
        const char *name;
        int32_t writerQueue;  // the send queue size the writer announced
        int32_t readerPerWriterLimit;
        std::vector<uint32_t> firstRequest;
        int heartbeats;  // until all five are read
    };
    const Case cases[] = {
        {"a writer that announced no queue", 1, -1, {1, 2, 3, 4, 5}, 1},
        {"a writer that announced a queue of 3", 3, -1, {1, 2, 3, 4, 5}, 1},
        {"a writer whose queue is unlimited", -1, -1, {1, 2, 3, 4, 5}, 1},
        {"a reader that holds 3 samples of a writer", 1, 3, {1, 2, 3}, 2},
    };
    uint32_t writer = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PRESPsReaderProperty property = readerProperty(true);
        property.readerResourceLimits.maxSamplesPerRemoteWriter = c.readerPerWriterLimit;
        PRESLocalEndpoint *reader = engineReader(property);
        ASSERT_NE(reader, nullptr);
        ASSERT_TRUE(
            assertWriter(writer, true, [&c](PRESPsWriterProperty *p) { p->sendQueueSize = c.writerQueue; }));
        PsEngineMessage m = messages(writer++, reader);
        std::vector<std::vector<uint32_t>> requests;
        std::vector<int32_t> read;
        int heartbeats = 0;
        while (read.size() < 5 && heartbeats < 10) {
            network.clearSent();
            receive(m.heartbeat(1, 5, ++heartbeats));
            const std::vector<CommendSentAck> acks = CommendTest_acksIn(network.sent());
            ASSERT_EQ(acks.size(), 1u) << "one ACKNACK per HEARTBEAT";
            requests.push_back(acks[0].bits);
            for (uint32_t sn : acks[0].bits) {
                m.data(sn, key(), (int32_t)sn * 10);
            }
            if (!acks[0].bits.empty()) {
                receive(m);
            }
            for (int32_t value : values(readAll(reader, true))) {
                read.push_back(value);
            }
        }
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests[0], c.firstRequest);
        EXPECT_EQ(read, std::vector<int32_t>({10, 20, 30, 40, 50}));
        EXPECT_EQ(heartbeats, c.heartbeats);
        EXPECT_TRUE(queueConsistent(reader));
    }
}

// A reader that holds at most two samples answers the HEARTBEAT of 1 to 5 with no room. Once the
// application makes room, by a take or by giving back a loan that held the room, the reader asks
// on its own for what the room holds (3 and 4), without another HEARTBEAT. The clock stands
// still, so no timed repeat can be what asks.
TEST_P(PsAnyReaderEngineTest, AReaderWithoutRoomAsksForTheRestOnceATakeOrAReturnedLoanMakesRoom) {
    struct Case {
        const char *name;
        bool loanHeldAcrossHeartbeat;  // taken before the HEARTBEAT, the loan given back after it
    };
    const Case cases[] = {{"a take", false}, {"a returned loan", true}};
    uint32_t writer = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PRESPsReaderProperty property = readerProperty(true);
        property.resourceLimits.maxSamples = 2;
        PRESLocalEndpoint *reader = engineReader(property);
        ASSERT_NE(reader, nullptr);
        ASSERT_TRUE(assertWriter(writer, true));
        PsEngineMessage m = messages(writer++, reader);
        receive(m.data(1, key(), 10).data(2, key(), 20));
        Loan loan;
        if (c.loanHeldAcrossHeartbeat) {
            ASSERT_TRUE(readOrTake(true, reader, &loan));
            ASSERT_EQ(loan.count, 2);
        }
        network.clearSent();
        receive(m.heartbeat(1, 5, 1));
        std::vector<CommendSentAck> acks = CommendTest_acksIn(network.sent());
        ASSERT_EQ(acks.size(), 1u);
        EXPECT_TRUE(acks[0].bits.empty()) << "no room: nothing asked for";

        QAVEventGeneratorListener *repeat =
            &reinterpret_cast<COMMENDSrReaderService *>(service()->srReaderService)->renackListener;
        network.clearSent();
        runEvents(repeat);
        EXPECT_TRUE(CommendTest_acksIn(network.sent()).empty()) << "nothing asked before room is made";

        if (c.loanHeldAcrossHeartbeat) {
            loan.finish();
        } else {
            EXPECT_EQ(values(readAll(reader, true)), std::vector<int32_t>({10, 20}));
        }
        EXPECT_EQ(runEvents(repeat), 1) << "room made: the reader is to ask at once";
        acks = CommendTest_acksIn(network.sent());
        EXPECT_EQ(acks.size(), 1u);
        if (!acks.empty()) {
            EXPECT_EQ(acks[0].bits, std::vector<uint32_t>({3, 4})) << "as much as the room holds";
        }
        EXPECT_TRUE(queueConsistent(reader));
    }
}

// Samples that carry the coherent-set parameter stay invisible, across instances and whatever
// HEARTBEAT says, until the writer's next sample closes the set; then the set shows whole. A
// sample that opens the next set closes the first and is itself held.
TEST_F(PsReaderEngineTest, ACoherentSetIsHeldUntilComplete) {
    struct Case {
        const char *name;
        std::string closing;  // the inline QoS of sample 3
        std::vector<int32_t> shown;
    };
    const Case cases[] = {
        {"closed by a sample outside any set", "", {10, 20, 30}},
        {"closed by the first sample of the next set",
         PsEngine_coherentSetParameter(3) + PsEngine_sentinel(),
         {10, 20}},
    };
    const PRESPresentationQosPolicy topicCoherent = {1, 1, 0};  // topic scope, coherent access
    PRESGroup *coherentSubscriber = subscriberOf(topicCoherent);
    ASSERT_NE(coherentSubscriber, nullptr);
    const std::string inSet = PsEngine_coherentSetParameter(1) + PsEngine_sentinel();
    uint32_t writer = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PRESLocalEndpoint *reader = engineReader(readerProperty(true), nullptr, 0, coherentSubscriber);
        ASSERT_NE(reader, nullptr);
        ASSERT_TRUE(
            assertWriter(writer, true, [&](PRESPsWriterProperty *p) { p->presentation = topicCoherent; }));
        PsEngineMessage m = messages(writer++, reader);

        receive(m.data(1, 1, 10, inSet));
        receive(m.data(2, 2, 20, inSet).heartbeat(1, 2, 1));
        EXPECT_TRUE(readAll(reader, false).empty()) << "the set is still open";
        receive(m.data(3, 1, 30, c.closing));
        std::vector<int32_t> got = values(readAll(reader, true));
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, c.shown);
        EXPECT_TRUE(collatorConsistent(reader));
    }
}

// One instance through its states as the sample infos report them: alive, disposed, alive
// again, without writers after an unregister, alive again, and without writers when its only
// writer goes.
TEST_F(PsReaderEngineTest, TheInstanceStatesAndGenerationCountsFollowTheWire) {
    PRESLocalEndpoint *reader = engineReader(readerProperty(true));
    ASSERT_NE(reader, nullptr);
    ASSERT_TRUE(assertWriter(1, true));
    PsEngineMessage m = messages(1, reader);
    const std::string dispose =
        PsEngine_keyHashParameter(1) + PsEngine_statusInfoParameter(0x1) + PsEngine_sentinel();
    const std::string unregister =
        PsEngine_keyHashParameter(1) + PsEngine_statusInfoParameter(0x2) + PsEngine_sentinel();
    struct Step {
        const char *name;
        std::function<void()> act;
        int32_t instanceState;
        int32_t viewState;  // every step reads all: a view is new only in a new generation
        bool validData;     // of the newest sample
        int32_t disposedGenerations;
        int32_t noWritersGenerations;
    };
    constexpr int32_t NEW = PRES_NEW_VIEW_STATE;
    constexpr int32_t SEEN = PRES_NOT_NEW_VIEW_STATE;
    const Step steps[] = {
        {"write", [&] { receive(m.data(1, 1, 10)); }, PRES_ALIVE_INSTANCE_STATE, NEW, true, 0, 0},
        {"dispose", [&] { receive(m.noPayload(2, dispose)); }, PRES_NOT_ALIVE_DISPOSED_INSTANCE_STATE, SEEN,
         false, 0, 0},
        {"write after dispose", [&] { receive(m.data(3, 1, 30)); }, PRES_ALIVE_INSTANCE_STATE, NEW, true, 1,
         0},
        {"unregister", [&] { receive(m.noPayload(4, unregister)); }, PRES_NOT_ALIVE_NO_WRITERS_INSTANCE_STATE,
         SEEN, false, 1, 0},
        {"write after unregister", [&] { receive(m.data(5, 1, 50)); }, PRES_ALIVE_INSTANCE_STATE, NEW, true,
         1, 1},
        // Everything was read: the change comes as a sample without data.
        {"writer removed", [&] { ASSERT_TRUE(removeWriter(1)); }, PRES_NOT_ALIVE_NO_WRITERS_INSTANCE_STATE,
         SEEN, false, 1, 1},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        const std::vector<PsEngineSample> samples = readAll(reader, false);
        ASSERT_FALSE(samples.empty());
        const PsEngineSample &newest = samples.back();
        EXPECT_EQ(newest.validData, step.validData);
        EXPECT_EQ(newest.disposedGenerationCount, step.disposedGenerations);
        EXPECT_EQ(newest.noWritersGenerationCount, step.noWritersGenerations);
        for (const PsEngineSample &sample : samples) {
            EXPECT_EQ(sample.instanceState, step.instanceState) << "every sample shows the instance's state";
            EXPECT_EQ(sample.viewState, step.viewState);
        }
        EXPECT_TRUE(collatorConsistent(reader));
    }
}

// Exclusive ownership of one instance between a stronger writer 1 and a weaker writer 2: the
// first writer owns, the stronger takes over, the weaker is dropped while the stronger owns, and
// the weaker takes over once the stronger leaves, whichever way it leaves.
TEST_F(PsReaderEngineTest, TheStrongestWriterOwnsAndTheWeakerTakesOverWhenItLeaves) {
    struct Case {
        const char *name;
        bool removed;  // else the stronger unregisters the instance
    };
    const Case cases[] = {{"the stronger writer is removed", true},
                          {"the stronger writer unregisters", false}};
    PRESPsReaderProperty property = readerProperty(true);
    property.ownershipKind = PRES_OWNERSHIP_EXCLUSIVE;
    uint32_t writers = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PRESLocalEndpoint *reader = engineReader(property);
        ASSERT_NE(reader, nullptr);
        const uint32_t stronger = ++writers;
        const uint32_t weaker = ++writers;
        for (const auto &[writer, strength] : {std::pair<uint32_t, int32_t>{stronger, 10}, {weaker, 5}}) {
            ASSERT_TRUE(assertWriter(writer, true, [strength = strength](PRESPsWriterProperty *p) {
                p->ownershipKind = PRES_OWNERSHIP_EXCLUSIVE;
                p->ownershipStrength = strength;
            }));
        }
        PsEngineMessage strong = messages(stronger, reader);
        PsEngineMessage weak = messages(weaker, reader);

        receive(weak.data(1, 1, 200));
        EXPECT_EQ(validValues(readAll(reader, true)), std::vector<int32_t>({200})) << "the first writer owns";
        receive(strong.data(1, 1, 100));
        EXPECT_EQ(validValues(readAll(reader, true)), std::vector<int32_t>({100}))
            << "the stronger takes over";
        receive(weak.data(2, 1, 201));
        receive(strong.data(2, 1, 101));
        EXPECT_EQ(validValues(readAll(reader, true)), std::vector<int32_t>({101})) << "the weaker is dropped";
        if (c.removed) {
            ASSERT_TRUE(removeWriter(stronger));
        } else {
            receive(strong.noPayload(
                3, PsEngine_keyHashParameter(1) + PsEngine_statusInfoParameter(0x2) + PsEngine_sentinel()));
        }
        receive(weak.data(3, 1, 202));
        const std::vector<PsEngineSample> last = readAll(reader, true);
        EXPECT_EQ(validValues(last), std::vector<int32_t>({202})) << "the weaker took over";
        ASSERT_FALSE(last.empty());
        EXPECT_EQ(last.back().instanceState, PRES_ALIVE_INSTANCE_STATE);
        EXPECT_TRUE(collatorConsistent(reader));
    }
}

// Writer 1 sends one batch of samples of instances A, A, B, A: each lands in its instance, in
// order, with its own number. Writer 2 sends DATA of B with and without a key hash: both land in
// B, the second's key taken from its data.
TEST_F(PsReaderEngineTest, BatchSamplesAndDataWithoutKeyHashLandInTheirInstances) {
    PRESLocalEndpoint *reader = engineReader(readerProperty(true));
    ASSERT_NE(reader, nullptr);
    ASSERT_TRUE(assertWriter(1, true));
    ASSERT_TRUE(assertWriter(2, true));
    PsEngineMessage batching = messages(1, reader);
    PsEngineMessage plain = messages(2, reader);
    // The last sample names its instance in its info; the others are keyed from their data.
    receive(batching.batch(1, 1,
                           {{1, 10, ""},
                            {1, 11, ""},
                            {2, 20, ""},
                            {1, 12, PsEngine_keyHashParameter(1) + PsEngine_sentinel()}}));
    receive(plain.data(5, 2, 21, PsEngine_keyHashParameter(2) + PsEngine_sentinel()).heartbeat(5, 6, 1));
    receive(plain.data(6, 2, 22));

    const std::vector<PsEngineSample> samples = readAll(reader, true);
    std::map<int32_t, std::vector<int32_t>> valuesById;
    std::map<int32_t, std::vector<uint32_t>> snsById;
    std::map<int32_t, std::set<std::string>> instancesById;  // the handles' key hashes
    for (const PsEngineSample &sample : samples) {
        ASSERT_TRUE(sample.validData);
        valuesById[sample.data.id].push_back(sample.data.value);
        snsById[sample.data.id].push_back(sample.virtualSn);
        instancesById[sample.data.id].insert(
            std::string(reinterpret_cast<const char *>(sample.instance.keyHash.value),
                        sizeof(sample.instance.keyHash.value)));
    }
    EXPECT_EQ(valuesById[1], std::vector<int32_t>({10, 11, 12}));
    EXPECT_EQ(snsById[1], std::vector<uint32_t>({1, 2, 4}));
    EXPECT_EQ(valuesById[2], std::vector<int32_t>({20, 21, 22}));
    EXPECT_EQ(snsById[2], std::vector<uint32_t>({3, 5, 6}));
    ASSERT_EQ(instancesById[1].size(), 1u);
    ASSERT_EQ(instancesById[2].size(), 1u);
    EXPECT_NE(*instancesById[1].begin(), *instancesById[2].begin());
    EXPECT_TRUE(collatorConsistent(reader));
}

// The entries split from one batch share its number. When the batch's first instance is owned
// by a stronger writer, its samples are dropped and nothing becomes available with them; the
// rest of the batch must still become visible with the same message.
TEST_F(PsReaderEngineTest, TheRestOfABatchShowsWhenItsFirstEntryIsDropped) {
    PRESPsReaderProperty property = readerProperty(true);
    property.ownershipKind = PRES_OWNERSHIP_EXCLUSIVE;
    PRESLocalEndpoint *reader = engineReader(property);
    ASSERT_NE(reader, nullptr);
    for (const auto &[writer, strength] : {std::pair<uint32_t, int32_t>{1, 10}, {2, 5}}) {
        ASSERT_TRUE(assertWriter(writer, true, [strength = strength](PRESPsWriterProperty *p) {
            p->ownershipKind = PRES_OWNERSHIP_EXCLUSIVE;
            p->ownershipStrength = strength;
        }));
    }
    PsEngineMessage strong = messages(1, reader);
    PsEngineMessage weak = messages(2, reader);
    receive(strong.data(1, 1, 100));
    EXPECT_EQ(validValues(readAll(reader, true)), std::vector<int32_t>({100}));
    receive(weak.batch(1, 1, {{1, 200, ""}, {2, 300, ""}, {3, 400, ""}}));
    EXPECT_EQ(validValues(readAll(reader, true)), std::vector<int32_t>({300, 400}));
    EXPECT_TRUE(collatorConsistent(reader));
}

// The listener levels a reader and its subscriber install: data arriving through the engine
// reaches the level the masks select, the same one PRESPsReader_addSample reaches.
struct LevelRecorder {
    PRESPsReaderGroupListener group{};  // first: the callbacks find the recorder from its address
    std::vector<std::string> calls;
    explicit LevelRecorder(const char *name) : name_(name) {
        group.readerListener.onDataAvailable = [](PRESPsReaderListener *l, PRESPsReader *, REDAWorker *) {
            LevelRecorder *self = reinterpret_cast<LevelRecorder *>(l);
            self->calls.push_back(self->name_ + ".dataAvailable");
        };
        group.onDataOnReaders = [](PRESPsReaderGroupListener *l, PRESPsReaderGroup *, REDAWorker *) {
            LevelRecorder *self = reinterpret_cast<LevelRecorder *>(l);
            self->calls.push_back(self->name_ + ".dataOnReaders");
        };
    }
    std::string name_;
};

bool PsEngine_copyPair(void *destination, const void *sample, void *) {
    *static_cast<Pair *>(destination) = *static_cast<const Pair *>(sample);
    return true;
}

TEST_P(PsAnyReaderEngineTest, DataAvailableReachesTheListenerTheMasksSelect) {
    constexpr uint32_t DA = PRES_STATUS_DATA_AVAILABLE;
    constexpr uint32_t DOR = PRES_STATUS_DATA_ON_READERS;
    struct Case {
        const char *name;
        uint32_t readerMask;
        uint32_t subscriberMask;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"the reader's own", DA, 0, {"reader.dataAvailable"}},
        {"the subscriber's data on readers before the reader's", DA, DOR, {"subscriber.dataOnReaders"}},
        {"the subscriber's data available", 0, DA, {"subscriber.dataAvailable"}},
        {"nobody's", 0, 0, {}},
    };
    ASSERT_TRUE(assertWriter(1, true));
    // Every case's reader keeps its listener until tear-down, so the recorders live as long; the
    // subscriber forgets its listener before they go, however the test ends.
    std::deque<LevelRecorder> recorders;
    CommendAtExit forgetSubscriberListener([this] {
        EXPECT_TRUE(table()->setGroupListener(table(), nullptr, subscriber, nullptr, 0, worker()));
    });
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LevelRecorder &own = recorders.emplace_back("reader");
        LevelRecorder &subscriberLevel = recorders.emplace_back("subscriber");
        ASSERT_TRUE(table()->setGroupListener(table(), nullptr, subscriber, &subscriberLevel.group,
                                              c.subscriberMask, worker()));
        PRESLocalEndpoint *reader =
            engineReader(readerProperty(true), &own.group.readerListener, c.readerMask);
        ASSERT_NE(reader, nullptr);
        PsEngineMessage m = messages(1, reader);
        receive(m.data(1, key(), 10));
        std::vector<std::string> calls = own.calls;
        calls.insert(calls.end(), subscriberLevel.calls.begin(), subscriberLevel.calls.end());
        EXPECT_EQ(calls, c.expected) << "through the engine";
        EXPECT_EQ((PRESPsReader_getStatusChange(handle(reader), worker()) & DA) != 0,
                  c.expected.empty() || c.subscriberMask == DOR)
            << "data stays pending unless a data-available listener ran";
        EXPECT_EQ(values(readAll(reader, true)), std::vector<int32_t>({10}));

        own.calls.clear();
        subscriberLevel.calls.clear();
        // Keyed: another instance; without keys, the one implicit instance.
        const Pair sample = {GetParam() ? 2 : 0, 20};
        const MIGKeyHash keyHash = GetParam() ? CstCollator_keyHash(2) : MIGKeyHash{};
        const QAVClockTime now = f.base.testClock.now();
        ASSERT_TRUE(PRESPsReader_addSample(handle(reader), PsEngine_copyPair, &sample, &PS_READER_TEST_WRITER,
                                           &keyHash, nullptr, PRES_CST_READER_COLLATOR_CHANGE_WRITE, &now,
                                           &now, worker()));
        calls = own.calls;
        calls.insert(calls.end(), subscriberLevel.calls.begin(), subscriberLevel.calls.end());
        EXPECT_EQ(calls, c.expected) << "from inside the participant";
        EXPECT_EQ(values(readAll(reader, true)), std::vector<int32_t>({20}));
        EXPECT_TRUE(queueConsistent(reader));
    }
}

}  // namespace
}  // namespace prestest
