// Our participant and an independent RTPS implementation's (Cyclone DDS or Fast DDS, through the
// tests' own peer programs shape_peer and fastdds_shape_peer) discover each other over UDPv4 multicast on
// loopback and exchange ShapeType samples on "Square" both ways: a peer that subscribes takes what our writer
// writes, a peer that publishes is read by our reader. Reliable and best effort.
//
// Runs only inside scripts/netns (the peer is a child of the test and shares its namespace) and
// only when the peer was built (its vendor's library installed); each case has its domain of its own.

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
    std::string (*peerPath)();
};

class DiscCycloneExchange : public ::testing::TestWithParam<PeerCase> {
protected:
    void SetUp() override {
        if (!Disc_inPrivateNetns()) {
            GTEST_SKIP() << "opens sockets: run inside scripts/netns";
        }
        if (GetParam().peerPath().empty()) {
            GTEST_SKIP() << "the " << GetParam().name << " peer was not built";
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

// Participant discovery both ways: we assert the peer's participant from its announcements, and
// the peer's endpoint discovery then matches its reader with our writer, which needs our
// participant announcement first.
TEST_P(DiscCycloneExchange, ParticipantsFindEachOther) {
    startOurs(4);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(subscriberPeer->startProgram(GetParam().peerPath(), peerArguments("sub")));
    const std::string ready = subscriberPeer->waitForLine(
        [](const std::string &l) { return l.rfind("ready sub ", 0) == 0; }, DISC_TEST_BOUND);
    ASSERT_FALSE(ready.empty()) << subscriberPeer->transcript();
    const MIGGuidPrefix peer = ShapePeer_prefixOf(ready);
    ASSERT_NE(peer.hostId | peer.appId | peer.instanceId, 0u) << ready;
    EXPECT_TRUE(ours->waitForRemoteParticipant(peer, true));
}

// From us to the peer: one sample for each of five colours (the peer's reader keeps the last
// sample of each instance), written until the peer has taken all five (a best-effort sample may be
// lost; the peer counts only samples it takes).
TEST_P(DiscCycloneExchange, PeerTakesWhatOurWriterWrites) {
    startOurs(0);
    ASSERT_FALSE(HasFatalFailure());
    std::vector<std::string> arguments = peerArguments("sub");
    arguments.insert(arguments.end(), {"-n", "5"});
    ASSERT_TRUE(subscriberPeer->startProgram(GetParam().peerPath(), arguments));
    // Our first endpoint comes once the peer has opened all its ports: our participant holds its
    // own from its start, or the peer takes one that our writer then fails to open.
    ASSERT_FALSE(
        subscriberPeer
            ->waitForLine([](const std::string &l) { return l.rfind("ready sub ", 0) == 0; }, DISC_TEST_BOUND)
            .empty())
        << subscriberPeer->transcript();
    PRESLocalEndpoint *writer = ours->writer(Disc_writerProperty(GetParam().reliable), &writerSpy);
    ASSERT_NE(writer, nullptr);
    ASSERT_TRUE(writerSpy.matches.waitFor(1)) << subscriberPeer->transcript();
    EXPECT_FALSE(
        subscriberPeer->waitForLine([](const std::string &l) { return l == "matched 1"; }, DISC_TEST_BOUND)
            .empty());

    const char *const colors[] = {"BLUE", "RED", "GREEN", "YELLOW", "PURPLE"};
    int exitStatus = -1;
    for (int32_t round = 0; round < 100 && exitStatus == -1; ++round) {
        for (int32_t i = 0; i < 5; ++i) {
            ASSERT_TRUE(ours->write(writer, Shape_make(colors[i], 10 * i, 20 * i + 1, 25)));
        }
        exitStatus = subscriberPeer->waitForExit(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(exitStatus, 0) << subscriberPeer->transcript();
    const std::vector<std::string> samples = subscriberPeer->linesStartingWith("sample ");
    // The peer stops once it has taken five, but a take may bring up to one of each colour: it can
    // report more than five (four from one round, five from the next).
    ASSERT_GE(samples.size(), 5u) << subscriberPeer->transcript();
    bool seen[5] = {};
    for (const std::string &line : samples) {
        char color[130] = {};
        int x = -1, y = -1, size = -1;
        ASSERT_EQ(sscanf(line.c_str(), "sample %129s %d %d %d", color, &x, &y, &size), 4) << line;
        int32_t index = -1;
        for (int32_t i = 0; i < 5; ++i) {
            if (std::string(color) == colors[i]) {
                index = i;
            }
        }
        ASSERT_GE(index, 0) << line;
        seen[index] = true;
        EXPECT_EQ(x, 10 * index);
        EXPECT_EQ(y, 20 * index + 1);
        EXPECT_EQ(size, 25);
    }
    if (GetParam().reliable) {
        for (int32_t i = 0; i < 5; ++i) {
            EXPECT_TRUE(seen[i]) << colors[i] << " never taken\n" << subscriberPeer->transcript();
        }
    }
}

// From the peer to us: what our reader takes is what the peer reports it wrote, field by field.
TEST_P(DiscCycloneExchange, OurReaderTakesWhatThePeerWrites) {
    startOurs(2);
    ASSERT_FALSE(HasFatalFailure());
    PRESLocalEndpoint *reader = ours->reader(Disc_readerProperty(GetParam().reliable), &readerSpy);
    ASSERT_NE(reader, nullptr);
    std::vector<std::string> arguments = peerArguments("pub");
    arguments.insert(arguments.end(), {"-c", "MAGENTA", "-p", "50", "-m", "1"});
    ASSERT_TRUE(publisherPeer->startProgram(GetParam().peerPath(), arguments));
    ASSERT_TRUE(readerSpy.matches.waitFor(1)) << publisherPeer->transcript();

    std::vector<DiscTaken> taken;
    ASSERT_TRUE(ours->takeUntil(reader, &taken, [](const std::vector<DiscTaken> &all) {
        int32_t valid = 0;
        for (const DiscTaken &one : all) {
            valid += one.validData ? 1 : 0;
        }
        return valid >= 3;
    })) << publisherPeer->transcript();
    const std::vector<std::string> wrote = publisherPeer->linesStartingWith("wrote ");
    for (const DiscTaken &one : taken) {
        if (!one.validData) {
            continue;
        }
        EXPECT_STREQ(one.shape.color, "MAGENTA");
        char line[200];
        snprintf(line, sizeof(line), "wrote MAGENTA %d %d %d", one.shape.x, one.shape.y, one.shape.shapesize);
        bool written = false;
        for (const std::string &w : wrote) {
            written = written || w == line;
        }
        // The peer prints after writing: wait for its line if the sample overtook it.
        written = written ||
                  !publisherPeer
                       ->waitForLine([&](const std::string &l) { return l == line; }, std::chrono::seconds(2))
                       .empty();
        EXPECT_TRUE(written) << "taken but never written: " << line;
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, DiscCycloneExchange,
                         ::testing::Values(PeerCase{"Reliable", true, 21, ShapePeer_path},
                                           PeerCase{"BestEffort", false, 22, ShapePeer_path},
                                           PeerCase{"FastddsReliable", true, 71, FastddsPeer_path},
                                           PeerCase{"FastddsBestEffort", false, 72, FastddsPeer_path}),
                         [](const ::testing::TestParamInfo<PeerCase> &info) { return info.param.name; });

}  // namespace
}  // namespace disctest
