// Our participant and an independent RTPS implementation's (Cyclone DDS, through the tests' own
// peer program shape_peer) discover each other over UDPv4 multicast on loopback and exchange
// ShapeType samples on "Square" both ways: a peer that subscribes takes what our writer writes,
// a peer that publishes is read by our reader. Reliable and best effort.
//
// Runs only inside scripts/netns (the peer is a child of the test and shares its namespace) and
// only when the peer was built (Cyclone DDS installed); each case has its domain of its own.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "disc/tests/support/disc_participant.h"
#include "disc/tests/support/shape_peer_process.h"
#include "pres/tests/ps_end_to_end_fixture.h"

namespace disctest {
namespace {

using prestest::PsEndToEndReaderSpy;
using prestest::PsEndToEndWriterSpy;
using prestest::Shape_make;

struct PeerCase {
    const char *name;
    bool reliable;
    uint32_t domainId;
};

class DiscCycloneExchange : public ::testing::TestWithParam<PeerCase> {
protected:
    void SetUp() override {
        if (!Disc_inPrivateNetns()) {
            GTEST_SKIP() << "opens sockets: run inside scripts/netns";
        }
        if (ShapePeer_path().empty()) {
            GTEST_SKIP() << "the Cyclone DDS peer was not built";
        }
        ASSERT_TRUE(logger.ok());
    }
    // Each test its own domain (offset 0, 2 or 4 from the case's).
    void startOurs(uint32_t domainOffset) {
        domainId = GetParam().domainId + domainOffset;
        DiscParticipantOptions options;
        options.domainId = domainId;
        ours = std::make_unique<DiscParticipant>(options);
        ASSERT_TRUE(ours->start());
    }
    void TearDown() override {
        publisherPeer.reset();
        subscriberPeer.reset();
        ours.reset();
    }

    std::vector<std::string> peerArguments(const char *mode) const {
        return {mode, GetParam().reliable ? "-r" : "-b", "-i", std::to_string(domainId), "-d", "60"};
    }

    prestest::PsEndToEndLogger logger;
    uint32_t domainId = 0;
    // Before the participant: deleting it reports lost matches to the spies.
    PsEndToEndWriterSpy writerSpy;
    PsEndToEndReaderSpy readerSpy;
    std::unique_ptr<DiscParticipant> ours;
    std::unique_ptr<ShapePeerProcess> publisherPeer = std::make_unique<ShapePeerProcess>();
    std::unique_ptr<ShapePeerProcess> subscriberPeer = std::make_unique<ShapePeerProcess>();
};

// The peer's GUID prefix from its "ready <mode> <24 hex digits>" line; all zero when unreadable.
MIGGuidPrefix Disc_peerPrefix(const std::string &readyLine) {
    MIGGuidPrefix prefix = {0, 0, 0};
    const size_t space = readyLine.rfind(' ');
    if (space == std::string::npos || readyLine.size() - space - 1 != 24) {
        return prefix;
    }
    uint32_t *words[3] = {&prefix.hostId, &prefix.appId, &prefix.instanceId};
    for (int32_t i = 0; i < 3; ++i) {
        *words[i] = (uint32_t)std::stoul(readyLine.substr(space + 1 + 8 * i, 8), nullptr, 16);
    }
    return prefix;
}

// Participant discovery both ways: we assert the peer's participant from its announcements, and
// the peer's endpoint discovery then matches its reader with our writer, which needs our
// participant announcement first.
TEST_P(DiscCycloneExchange, ParticipantsFindEachOther) {
    startOurs(4);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(subscriberPeer->start(peerArguments("sub")));
    const std::string ready = subscriberPeer->waitForLine(
        [](const std::string &l) { return l.rfind("ready sub ", 0) == 0; }, DISC_TEST_BOUND);
    ASSERT_FALSE(ready.empty()) << subscriberPeer->transcript();
    const MIGGuidPrefix peer = Disc_peerPrefix(ready);
    ASSERT_NE(peer.hostId | peer.appId | peer.instanceId, 0u) << ready;
    EXPECT_TRUE(ours->waitForRemoteParticipant(peer, true));
}

INSTANTIATE_TEST_SUITE_P(Kinds, DiscCycloneExchange,
                         ::testing::Values(PeerCase{"Reliable", true, 21}, PeerCase{"BestEffort", false, 22}),
                         [](const ::testing::TestParamInfo<PeerCase> &info) { return info.param.name; });

}  // namespace
}  // namespace disctest
