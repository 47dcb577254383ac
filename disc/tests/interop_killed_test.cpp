// A participant that stops without a word (its process, forked by the test, killed with SIGKILL)
// is removed once its lease has run out, with every remote endpoint it had; the local writer and
// reader that were matched with its endpoints report the matches lost, and the participant's
// liveliness channel hears of the removal.
//
// Opens sockets and forks: runs only inside scripts/netns (the child shares the namespace).

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "disc/tests/support/disc_participant.h"
#include "pres/participant/inter_participant_channel.h"
#include "pres/tests/ps_end_to_end_fixture.h"

namespace disctest {
namespace {

using prestest::PsEndToEndReaderSpy;
using prestest::PsEndToEndWriterSpy;

constexpr uint32_t DISC_KILLED_DOMAIN = 31;
constexpr uint32_t DISC_KILLED_INSTANCE = 0x4B;
constexpr auto DISC_KILLED_LEASE = std::chrono::seconds(2);

// The child's life: a participant with its liveliness channel and a writer and a reader of
// "Square", then nothing until it is killed. Nothing is reported to the parent but by the network; exit code
// 3 when the set-up failed (the parent then sees no remote participant).
[[noreturn]] void Disc_runKilledChild() {
    {
        prestest::PsEndToEndLogger logger;
        PsEndToEndWriterSpy writerSpy;
        PsEndToEndReaderSpy readerSpy;
        DiscParticipantOptions options;
        options.domainId = DISC_KILLED_DOMAIN;
        options.participantIndex = 1;
        options.instanceId = DISC_KILLED_INSTANCE;
        options.leaseDuration = DISC_KILLED_LEASE;
        options.assertPeriod = std::chrono::milliseconds(500);
        options.interParticipantChannel = true;
        auto child = std::make_unique<DiscParticipant>(options);
        if (!logger.ok() || !child->start() ||
            child->writer(Disc_writerProperty(true), &writerSpy) == nullptr ||
            child->reader(Disc_readerProperty(true), &readerSpy) == nullptr) {
            _exit(3);
        }
        while (true) {
            pause();
        }
    }
}

class DiscKilledParticipant : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Disc_inPrivateNetns()) {
            GTEST_SKIP() << "opens sockets and forks: run inside scripts/netns";
        }
        // Forked before this process has a thread of its own making: the child starts from a
        // process with nothing running but the test.
        child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            Disc_runKilledChild();
        }
        ASSERT_TRUE(logger.ok());
        DiscParticipantOptions options;
        options.domainId = DISC_KILLED_DOMAIN;
        options.interParticipantChannel = true;
        options.livelinessCheckPeriod = checkPeriod;
        ours = std::make_unique<DiscParticipant>(options);
        ASSERT_TRUE(ours->start());
    }
    void TearDown() override {
        if (child > 0) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
        ours.reset();
    }

    // Our participant's maximum liveliness-loss detection period (the tests' short default).
    std::chrono::milliseconds checkPeriod = DiscParticipantOptions().livelinessCheckPeriod;
    pid_t child = -1;
    prestest::PsEndToEndLogger logger;
    PsEndToEndWriterSpy writerSpy;  // before the participant, which reports to them as it goes
    PsEndToEndReaderSpy readerSpy;
    std::unique_ptr<DiscParticipant> ours;
};

// Under load the killed participant's first announcements may reach our detector before its
// announcer is linked as a remote writer: the announcer must still be the instance's writer, or
// the lease that runs out would leave the instance alive and the participant never removed.
TEST_F(DiscKilledParticipant, IsRemovedAfterItsLeaseWithItsEndpointsAndMatches) {
    const MIGGuidPrefix childPrefix = {ours->prefix().hostId, ours->prefix().appId, DISC_KILLED_INSTANCE};
    // Our writer and reader match each other and the child's reader and writer.
    PRESLocalEndpoint *writer = ours->writer(Disc_writerProperty(true), &writerSpy);
    PRESLocalEndpoint *reader = ours->reader(Disc_readerProperty(true), &readerSpy);
    ASSERT_TRUE(writer != nullptr && reader != nullptr);
    ASSERT_TRUE(ours->waitForRemoteParticipant(childPrefix, true));
    ASSERT_TRUE(writerSpy.matches.waitFor(2));
    ASSERT_TRUE(readerSpy.matches.waitFor(2));
    for (const MIGEntityId objectId :
         {PRES_INTER_PARTICIPANT_WRITER_OBJECT_ID, PRES_INTER_PARTICIPANT_READER_OBJECT_ID}) {
        EXPECT_TRUE(Disc_eventually([&] { return ours->hasRemoteEndpoint(childPrefix, objectId); }));
    }
    EXPECT_TRUE(ours->channelRemovals().empty());

    ASSERT_EQ(kill(child, SIGKILL), 0);
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    child = -1;
    const auto killed = std::chrono::steady_clock::now();

    ASSERT_TRUE(ours->waitForRemoteParticipant(childPrefix, false));
    // Not at once: nothing said it was gone, its lease ran out. The lease runs from the last
    // announcement received, which a loaded machine may have delayed well past its period, so
    // the bound is half the lease rather than the lease less one period.
    EXPECT_GE(std::chrono::steady_clock::now() - killed, DISC_KILLED_LEASE / 2);
    EXPECT_EQ(ours->remoteEndpointCount(childPrefix), 0);
    EXPECT_TRUE(writerSpy.matches.waitFor(1));
    EXPECT_TRUE(readerSpy.matches.waitFor(1));
    const std::vector<MIGGuidPrefix> removals = ours->channelRemovals();
    ASSERT_EQ(removals.size(), 1u);
    EXPECT_EQ(removals[0].instanceId, DISC_KILLED_INSTANCE);
}

// With the maximum liveliness-loss detection period at its usual 60 s, the killed participant is
// still removed within its own lease (2 s) and a margin, not at the next check of that period.
class DiscKilledParticipantLongCheck : public DiscKilledParticipant {
protected:
    void SetUp() override {
        checkPeriod = std::chrono::seconds(60);
        DiscKilledParticipant::SetUp();
    }
};

TEST_F(DiscKilledParticipantLongCheck, IsRemovedWithinItsOwnLease) {
    const MIGGuidPrefix childPrefix = {ours->prefix().hostId, ours->prefix().appId, DISC_KILLED_INSTANCE};
    PRESLocalEndpoint *reader = ours->reader(Disc_readerProperty(true), &readerSpy);
    ASSERT_NE(reader, nullptr);
    ASSERT_TRUE(ours->waitForRemoteParticipant(childPrefix, true));
    ASSERT_TRUE(readerSpy.matches.waitFor(1));
    ASSERT_EQ(kill(child, SIGKILL), 0);
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    child = -1;
    const auto killed = std::chrono::steady_clock::now();
    // The lease and a half of it for the two checks, and generous room for a loaded machine:
    // still far below the 60 s period.
    EXPECT_TRUE(ours->waitForRemoteParticipant(childPrefix, false, std::chrono::seconds(15)));
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - killed);
    EXPECT_GE(took, DISC_KILLED_LEASE / 2);
    RecordProperty("removed_after_ms", std::to_string(took.count()));
    std::printf("removed %lld ms after the kill (lease %lld ms)\n", (long long)took.count(),
                (long long)std::chrono::duration_cast<std::chrono::milliseconds>(DISC_KILLED_LEASE).count());
}

}  // namespace
}  // namespace disctest
