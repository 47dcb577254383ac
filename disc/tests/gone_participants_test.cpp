// A long-lived participant forgets the remote participants that are gone: once a series of them
// came (each with a writer and a reader) and went, by disposal or because their lease ran out, its
// discovery readers' queues hold what they held before the first came.
//
// Opens sockets: runs only inside scripts/netns.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "commend/tests/support/inprocess_transport.h"
#include "disc/tests/support/disc_participant.h"

namespace disctest {
namespace {

using prestest::PsEndToEndReaderSpy;
using prestest::PsEndToEndWriterSpy;

constexpr uint32_t DISC_GONE_DOMAIN = 52;

template <typename Condition>
bool Disc_waitUntil(Condition condition, std::chrono::milliseconds bound = DISC_TEST_BOUND) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

class DiscGoneParticipants : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Disc_inPrivateNetns()) {
            GTEST_SKIP() << "opens sockets: run inside scripts/netns";
        }
        ASSERT_TRUE(logger.ok());
        DiscParticipantOptions options;
        options.domainId = DISC_GONE_DOMAIN;
        options.livelinessCheckPeriod = std::chrono::milliseconds(100);
        observer = std::make_unique<DiscParticipant>(options);
        ASSERT_TRUE(observer->start());
        // The observer's own announcement comes back through multicast and stays, as it should:
        // it belongs to the starting point.
        ASSERT_TRUE(Disc_waitUntil([&] { return observer->discoveryQueueCounts()[0].instances == 1; }));
    }

    // A remote participant with a writer and a reader that the observer has seen. The observer is
    // asked for the remote's own endpoints: comparing queue counts would race with the purge of
    // the previous remote's endpoints, which may still be going on.
    std::unique_ptr<DiscParticipant> comeAndBeSeen(uint32_t instanceId) {
        DiscParticipantOptions options;
        options.domainId = DISC_GONE_DOMAIN;
        options.participantIndex = 1;
        options.instanceId = instanceId;
        options.leaseDuration = std::chrono::seconds(1);
        options.assertPeriod = std::chrono::milliseconds(300);
        options.lossSeed = instanceId;  // drops nothing until told
        auto remote = std::make_unique<DiscParticipant>(options);
        EXPECT_TRUE(remote->start());
        PRESLocalEndpoint *writer = remote->writer(Disc_writerProperty(true), &writerSpy);
        PRESLocalEndpoint *reader = remote->reader(Disc_readerProperty(true), &readerSpy);
        EXPECT_NE(writer, nullptr);
        EXPECT_NE(reader, nullptr);
        EXPECT_TRUE(observer->waitForRemoteParticipant(remote->prefix(), true));
        if (writer != nullptr && reader != nullptr) {
            EXPECT_TRUE(Disc_waitUntil([&] {
                return observer->hasRemoteEndpoint(remote->prefix(), writer->guid.objectId) &&
                       observer->hasRemoteEndpoint(remote->prefix(), reader->guid.objectId);
            })) << "the remote endpoints never reached the observer";
        }
        return remote;
    }

    prestest::PsEndToEndLogger logger;
    PsEndToEndWriterSpy writerSpy;  // before the participants, which report to them as they go
    PsEndToEndReaderSpy readerSpy;
    std::unique_ptr<DiscParticipant> observer;
};

TEST_F(DiscGoneParticipants, LeaveTheDiscoveryQueuesAsTheyWere) {
    const std::vector<DiscQueueCounts> start = observer->discoveryQueueCounts();
    ASSERT_EQ(start.size(), 3u);
    for (uint32_t i = 0; i < 4; ++i) {
        const bool leaseRunsOut = i % 2 == 1;
        SCOPED_TRACE(leaseRunsOut ? "lease ran out" : "disposed");
        std::unique_ptr<DiscParticipant> remote = comeAndBeSeen(0x60 + i);
        ASSERT_FALSE(HasFailure());
        const MIGGuidPrefix prefix = remote->prefix();
        if (leaseRunsOut) {
            // Nothing it says from here on arrives, its disposal included.
            remote->loss()->setDropPercent(100);
        }
        remote.reset();
        ASSERT_TRUE(observer->waitForRemoteParticipant(prefix, false));
    }
    std::vector<DiscQueueCounts> now;
    const bool back = Disc_waitUntil([&] {
        now = observer->discoveryQueueCounts();
        return now == start;
    });
    ASSERT_EQ(now.size(), 3u);
    EXPECT_TRUE(back) << "participant detector " << now[0] << " (was " << start[0] << "), publications "
                      << now[1] << " (was " << start[1] << "), subscriptions " << now[2] << " (was "
                      << start[2] << ")";
}

}  // namespace
}  // namespace disctest
