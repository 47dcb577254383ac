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

}  // namespace
}  // namespace prestest
