// An instance's life crosses from a writer to a remote reader (ps_end_to_end_fixture.h: two
// participants of one process over UDPv4 on 127.0.0.1, each told of the other as discovery
// would): registered, written, disposed and unregistered through the writer's operations, it
// reaches the reader's real keyed queue: the data as a sample of the instance, the dispose as
// the instance's move to NOT_ALIVE_DISPOSED, the unregister of its only writer as the move to
// NOT_ALIVE_NO_WRITERS, each marked by a sample without data of that instance.
//
// Opens sockets: runs only inside scripts/netns, on ports of its own.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "pres/participant/ps_endpoint.h"
#include "pres/reader/reader_state.h"
#include "pres/tests/ps_enable_fakes.h"
#include "pres/tests/ps_enable_reader_fakes.h"
#include "pres/tests/ps_end_to_end_fixture.h"
#include "pres/tests/ps_group_fakes.h"
#include "pres/tests/ps_pair_type.h"
#include "pres/tests/ps_wlisten_fakes.h"
#include "pres/writer/ps_writer_instance.h"

namespace prestest {
namespace {

constexpr uint32_t PS_END_TO_END_INSTANCE_PORT = 24500;  // and the next

class PsEndToEndInstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!PsEndToEnd_inPrivateNetns()) {
            GTEST_SKIP() << "opens sockets: run inside scripts/netns (scripts/test does so)";
        }
        // Every stand-in starts as built (fakes_reset_listener.cpp).
        ASSERT_TRUE(logger.ok());
        writing = std::make_unique<PsEndToEndParticipant>(0x21, PS_END_TO_END_INSTANCE_PORT);
        reading = std::make_unique<PsEndToEndParticipant>(0x22, PS_END_TO_END_INSTANCE_PORT + 1);
        ASSERT_TRUE(writing->start(Pair_plugin()));
        ASSERT_TRUE(reading->start(PsEndToEnd_readerPlugin()));
        ASSERT_TRUE(writing->announceParticipantTo(*reading));
        ASSERT_TRUE(reading->announceParticipantTo(*writing));
    }
    void TearDown() override {
        reading.reset();
        writing.reset();
        psWlistenFakes().reset();
    }

    PsEndToEndLogger logger;
    std::unique_ptr<PsEndToEndParticipant> writing;
    std::unique_ptr<PsEndToEndParticipant> reading;
    PsEndToEndWriterSpy writerSpy;
    PsEndToEndReaderSpy readerSpy;
};

TEST_F(PsEndToEndInstanceTest, RegisterWriteDisposeUnregisterReachTheRemoteReader) {
    PRESPsWriterProperty writerProperty = PRES_PS_WRITER_PROPERTY_DEFAULT;
    writerProperty.reliability.kind = PRES_RELIABILITY_RELIABLE;
    writerProperty.reliability.maxBlockingTime = {(int32_t)PS_END_TO_END_BOUND.count(), 0};
    writerProperty.history = {PRES_HISTORY_KEEP_LAST, 1, 4};
    writerProperty.resourceLimits = {64, 64, -1, 8, 8, -1, 4, 1};
    writerProperty.autodisposeUnregisteredInstances = 0;
    PRESPsReaderProperty readerProperty = PRES_PS_READER_PROPERTY_DEFAULT;
    readerProperty.reliability.kind = PRES_RELIABILITY_RELIABLE;
    readerProperty.history = {PRES_HISTORY_KEEP_LAST, 1, 16};
    readerProperty.resourceLimits = {64, 64, -1, 8, 8, -1, 16, 1};

    PRESLocalEndpoint *writerEndpoint = writing->writer(writerProperty, &writerSpy);
    ASSERT_NE(writerEndpoint, nullptr);
    PRESLocalEndpoint *readerEndpoint = reading->reader(readerProperty, &readerSpy);
    ASSERT_NE(readerEndpoint, nullptr);
    ASSERT_TRUE(writing->announceTo(*reading, writerEndpoint));
    ASSERT_TRUE(reading->announceTo(*writing, readerEndpoint));
    ASSERT_TRUE(writerSpy.matches.waitFor(1));
    ASSERT_TRUE(readerSpy.matches.waitFor(1));

    // Instance 5 is written, disposed and unregistered; instance 6 written and unregistered.
    auto *w = reinterpret_cast<PRESPsWriter *>(writerEndpoint);
    const Pair disposed = {5, 50};
    const Pair unregistered = {6, 60};
    PRESInstanceHandle handle = PRES_INSTANCE_HANDLE_NIL;
    ASSERT_TRUE(PRESPsWriter_registerInstance(w, &handle, &disposed, nullptr, writing->worker()));
    ASSERT_TRUE(PsEndToEnd_write(*writing, writerEndpoint, &disposed));
    int32_t failReason = 0;
    PRESPsWriterWriteParams params = {nullptr, nullptr, &handle};
    ASSERT_TRUE(
        PRESPsWriter_disposeInternal(w, &failReason, nullptr, nullptr, &disposed, &params, writing->worker()))
        << std::hex << failReason;
    ASSERT_TRUE(PRESPsWriter_unregisterInstance(w, &failReason, nullptr, &disposed, &handle, nullptr,
                                                writing->worker()))
        << std::hex << failReason;
    ASSERT_TRUE(PsEndToEnd_write(*writing, writerEndpoint, &unregistered));
    PRESInstanceHandle other = PRES_INSTANCE_HANDLE_NIL;
    ASSERT_TRUE(PRESPsWriter_unregisterInstance(w, &failReason, nullptr, &unregistered, &other, nullptr,
                                                writing->worker()))
        << std::hex << failReason;

    // Each instance's samples as taken: {writer's number or 0 without data, instance state}; the
    // states of samples taken after the instance's last change.
    std::vector<PsEndToEndTaken> taken;
    const auto ofInstance = [&](int32_t id) {
        std::vector<const PsEndToEndTaken *> samples;
        for (const PsEndToEndTaken &t : taken) {
            if (t.keyHash.length == 16 && t.keyHash.value[3] == id) {
                samples.push_back(&t);
            }
        }
        return samples;
    };
    const auto ended = [&](int32_t id) {
        const std::vector<const PsEndToEndTaken *> samples = ofInstance(id);
        return !samples.empty() && !samples.back()->validData;
    };
    const bool arrived =
        PsEndToEnd_takeUntil(*reading, readerEndpoint, &taken,
                             [&](const std::vector<PsEndToEndTaken> &) { return ended(5) && ended(6); });
    std::string seen;
    for (const PsEndToEndTaken &t : taken) {
        seen += " {" + std::to_string(t.sn) + " id " + std::to_string(t.keyHash.value[3]) +
                (t.validData ? " data" : " no data") + " state " + std::to_string(t.instanceState) + "}";
    }
    ASSERT_TRUE(arrived) << "the reader gave" << seen;
    EXPECT_EQ(taken.size(), 4u) << seen;
    for (const auto &[id, pair, sn, state] :
         {std::tuple{5, disposed, 1, PRES_NOT_ALIVE_DISPOSED_INSTANCE_STATE},
          std::tuple{6, unregistered, 4, PRES_NOT_ALIVE_NO_WRITERS_INSTANCE_STATE}}) {
        SCOPED_TRACE(id);
        const std::vector<const PsEndToEndTaken *> samples = ofInstance(id);
        ASSERT_EQ(samples.size(), 2u) << seen;
        EXPECT_TRUE(samples[0]->validData);
        EXPECT_EQ(samples[0]->sn, sn);
        EXPECT_EQ(samples[0]->pair.id, pair.id);
        EXPECT_EQ(samples[0]->pair.value, pair.value);
        EXPECT_EQ(samples[1]->instanceState, state);
        EXPECT_EQ(memcmp(&samples[1]->writerGuid, &writerEndpoint->guid, sizeof(MIGGuid)), 0);
    }
}

// Reliable transient-local endpoints of instances 5 and 6, kept one deep.
PRESPsWriterProperty PsEndToEndInstance_writerProperty() {
    PRESPsWriterProperty property = PRES_PS_WRITER_PROPERTY_DEFAULT;
    property.reliability.kind = PRES_RELIABILITY_RELIABLE;
    property.reliability.maxBlockingTime = {(int32_t)PS_END_TO_END_BOUND.count(), 0};
    property.durability.kind = PRES_DURABILITY_TRANSIENT_LOCAL;
    property.history = {PRES_HISTORY_KEEP_LAST, 1, 1};
    property.resourceLimits = {64, 64, -1, 8, 8, -1, 4, 1};
    property.autodisposeUnregisteredInstances = 0;
    // Quick repairs: a late reader is told of the history within 50 ms.
    property.protocol.heartbeatPeriod = {0, 0x0CCCCCCC};
    property.protocol.lateJoinerHeartbeatPeriod = {0, 0x0CCCCCCC};
    property.protocol.maxHeartbeatRetries = -1;
    return property;
}

PRESPsReaderProperty PsEndToEndInstance_readerProperty() {
    PRESPsReaderProperty property = PRES_PS_READER_PROPERTY_DEFAULT;
    property.reliability.kind = PRES_RELIABILITY_RELIABLE;
    property.durability.kind = PRES_DURABILITY_TRANSIENT_LOCAL;
    property.history = {PRES_HISTORY_KEEP_LAST, 1, 16};
    property.resourceLimits = {64, 64, -1, 8, 8, -1, 16, 1};
    return property;
}

// The last instance state the reader showed for instance id, -1 when none was taken.
int32_t PsEndToEndInstance_lastState(const std::vector<PsEndToEndTaken> &taken, int32_t id) {
    int32_t state = -1;
    for (const PsEndToEndTaken &t : taken) {
        if (t.keyHash.length == 16 && t.keyHash.value[3] == id) {
            state = t.instanceState;
        }
    }
    return state;
}

// A partition change that parts the readers of a subscriber from their only writer ends the
// writer's instances for each of them exactly as the writer's leaving would: they go
// NOT_ALIVE_NO_WRITERS in every reader, whichever of them is parted first.
TEST_F(PsEndToEndInstanceTest, APartitionChangeThatPartsTheReadersFromTheirWriterEndsItsInstances) {
    PRESLocalEndpoint *writerEndpoint = writing->writer(PsEndToEndInstance_writerProperty(), &writerSpy);
    ASSERT_NE(writerEndpoint, nullptr);
    PsEndToEndReaderSpy secondSpy;
    PRESLocalEndpoint *readers[] = {reading->reader(PsEndToEndInstance_readerProperty(), &readerSpy),
                                    reading->reader(PsEndToEndInstance_readerProperty(), &secondSpy)};
    ASSERT_NE(readers[0], nullptr);
    ASSERT_NE(readers[1], nullptr);
    ASSERT_TRUE(writing->announceTo(*reading, writerEndpoint));
    for (PRESLocalEndpoint *reader : readers) {
        ASSERT_TRUE(reading->announceTo(*writing, reader));
    }
    ASSERT_TRUE(writerSpy.matches.waitFor(2));
    ASSERT_TRUE(readerSpy.matches.waitFor(1));
    ASSERT_TRUE(secondSpy.matches.waitFor(1));
    const Pair five = {5, 50};
    ASSERT_TRUE(PsEndToEnd_write(*writing, writerEndpoint, &five));
    std::vector<PsEndToEndTaken> taken[2];
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(PsEndToEnd_takeUntil(
            *reading, readers[i], &taken[i],
            [](const auto &t) { return PsEndToEndInstance_lastState(t, 5) == PRES_ALIVE_INSTANCE_STATE; }))
            << "reader " << i;
    }

    PRESPsReaderGroupProperty group{};
    ASSERT_TRUE(reading->table()->getGroupProperty(reading->table(), &group, reading->subscriber(),
                                                   reading->worker()));
    char other[] = "elsewhere";
    group.partition = {(int32_t)sizeof(other), (int32_t)strlen(other), other};
    int32_t failReason = 0;
    ASSERT_TRUE(reading->table()->setGroupProperty(reading->table(), &failReason, reading->subscriber(),
                                                   &group, reading->worker()))
        << std::hex << failReason;
    ASSERT_TRUE(readerSpy.matches.waitFor(0)) << "the partition change did not part the pair";
    ASSERT_TRUE(secondSpy.matches.waitFor(0)) << "the partition change did not part the pair";
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(PsEndToEnd_takeUntil(
            *reading, readers[i], &taken[i],
            [](const auto &t) {
                return PsEndToEndInstance_lastState(t, 5) == PRES_NOT_ALIVE_NO_WRITERS_INSTANCE_STATE;
            },
            std::chrono::seconds(2)))
            << "reader " << i << ": instance 5 ended in state " << PsEndToEndInstance_lastState(taken[i], 5);
    }
}

// A transient-local writer's dispose stays in its history for readers that match later: a late
// joiner learns the instance was disposed, and of a live instance beside it.
TEST_F(PsEndToEndInstanceTest, ALateJoinerLearnsOfAnEarlierDispose) {
    PRESLocalEndpoint *writerEndpoint = writing->writer(PsEndToEndInstance_writerProperty(), &writerSpy);
    ASSERT_NE(writerEndpoint, nullptr);
    auto *w = reinterpret_cast<PRESPsWriter *>(writerEndpoint);
    const Pair disposed = {5, 50};
    const Pair alive = {6, 60};
    ASSERT_TRUE(PsEndToEnd_write(*writing, writerEndpoint, &disposed));
    ASSERT_TRUE(PsEndToEnd_write(*writing, writerEndpoint, &alive));
    int32_t failReason = 0;
    PRESInstanceHandle handle = PRES_INSTANCE_HANDLE_NIL;
    PRESPsWriterWriteParams params = {nullptr, nullptr, &handle};
    ASSERT_TRUE(
        PRESPsWriter_disposeInternal(w, &failReason, nullptr, nullptr, &disposed, &params, writing->worker()))
        << std::hex << failReason;

    PRESLocalEndpoint *readerEndpoint = reading->reader(PsEndToEndInstance_readerProperty(), &readerSpy);
    ASSERT_NE(readerEndpoint, nullptr);
    ASSERT_TRUE(writing->announceTo(*reading, writerEndpoint));
    ASSERT_TRUE(reading->announceTo(*writing, readerEndpoint));
    ASSERT_TRUE(writerSpy.matches.waitFor(1));
    ASSERT_TRUE(readerSpy.matches.waitFor(1));
    std::vector<PsEndToEndTaken> taken;
    const auto both = [](const std::vector<PsEndToEndTaken> &t) {
        return PsEndToEndInstance_lastState(t, 5) == PRES_NOT_ALIVE_DISPOSED_INSTANCE_STATE &&
               PsEndToEndInstance_lastState(t, 6) == PRES_ALIVE_INSTANCE_STATE;
    };
    EXPECT_TRUE(PsEndToEnd_takeUntil(*reading, readerEndpoint, &taken, both))
        << "instance 5 in state " << PsEndToEndInstance_lastState(taken, 5) << ", 6 in "
        << PsEndToEndInstance_lastState(taken, 6);
}

}  // namespace
}  // namespace prestest
