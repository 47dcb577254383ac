// An instance's life crosses from a writer to a remote reader (ps_end_to_end_fixture.h: two
// participants of one process over UDPv4 on 127.0.0.1, each told of the other as discovery
// would): registered, written, disposed and unregistered through the writer's operations, it
// reaches the reader's queue (a stand-in that records what it is handed) as one sample each,
// in order, the dispose and unregister samples marked in their status info and keyed by the
// instance's key hash.
//
// Opens sockets: runs only inside scripts/netns, on ports of its own.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "pres/participant/ps_endpoint.h"
#include "pres/tests/ps_enable_fakes.h"
#include "pres/tests/ps_enable_reader_fakes.h"
#include "pres/tests/ps_end_to_end_fixture.h"
#include "pres/tests/ps_group_fakes.h"
#include "pres/tests/ps_link_fakes.h"
#include "pres/tests/ps_pair_type.h"
#include "pres/tests/ps_reader_listener_fakes.h"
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
        psReaderListenerFakes().setFreeCount(1 << 20);
        ASSERT_TRUE(logger.ok());
        writing = std::make_unique<PsEndToEndParticipant>(0x21, PS_END_TO_END_INSTANCE_PORT);
        reading = std::make_unique<PsEndToEndParticipant>(0x22, PS_END_TO_END_INSTANCE_PORT + 1);
        ASSERT_TRUE(writing->start(Pair_plugin()));
        ASSERT_TRUE(reading->start(Pair_plugin()));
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

    auto *w = reinterpret_cast<PRESPsWriter *>(writerEndpoint);
    const Pair sample = {5, 50};
    PRESInstanceHandle handle = PRES_INSTANCE_HANDLE_NIL;
    ASSERT_TRUE(PRESPsWriter_registerInstance(w, &handle, &sample, nullptr, writing->worker()));
    ASSERT_TRUE(PsEndToEnd_write(*writing, writerEndpoint, &sample));
    int32_t failReason = 0;
    PRESPsWriterWriteParams params = {nullptr, nullptr, &handle};
    ASSERT_TRUE(
        PRESPsWriter_disposeInternal(w, &failReason, nullptr, nullptr, &sample, &params, writing->worker()))
        << std::hex << failReason;
    ASSERT_TRUE(PRESPsWriter_unregisterInstance(w, &failReason, nullptr, &sample, &handle, nullptr,
                                                writing->worker()))
        << std::hex << failReason;

    // Sequence number, status flags: the data, the dispose, the unregister.
    const std::vector<std::pair<int64_t, uint32_t>> expected = {{1, 0}, {2, 1}, {3, 2}};
    const auto delivered = [](const std::vector<PsReaderQueueCall> &calls) {
        std::vector<std::pair<int64_t, uint32_t>> seen;
        for (const PsReaderQueueCall &call : calls) {
            if (call.operation == "newData" && call.result != 0) {
                seen.emplace_back(REDASequenceNumber_toInt64(&call.sn), call.inlineStatusInfo);
            }
        }
        return seen;
    };
    const bool arrived = psReaderListenerFakes().waitFor(
        [&](const std::vector<PsReaderQueueCall> &calls) {
            return delivered(calls).size() >= expected.size();
        },
        PS_END_TO_END_BOUND);
    const std::vector<PsReaderQueueCall> calls = psReaderListenerFakes().snapshot();
    ASSERT_TRUE(arrived) << "the reader's queue got " << delivered(calls).size() << " samples";
    EXPECT_EQ(delivered(calls), expected);
    for (const PsReaderQueueCall &call : calls) {
        if (call.operation == "newData" && call.result != 0) {
            EXPECT_EQ(call.inlineKeyHash.length, 16u);
            EXPECT_EQ(call.inlineKeyHash.value[3], 5) << "sample " << REDASequenceNumber_toInt64(&call.sn);
        }
    }
}

}  // namespace
}  // namespace prestest
