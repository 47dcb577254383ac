// A remote participant whose announcements stop arriving is still alive while its endpoints talk
// to us: whatever arrives from it renews its lease and its announcer's liveliness as its
// announcement would, so it keeps its endpoints and their matches and no sample is lost; also
// with a lease under a second, which its messages must renew as often as they come. Once nothing
// arrives from it at all, it is removed within its own lease, however much we keep sending to it.
//
// Opens sockets: runs only inside scripts/netns.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "commend/tests/support/inprocess_transport.h"
#include "disc/tests/support/disc_participant.h"
#include "disc/tests/support/observer_fixture.h"

namespace disctest {
namespace {

using prestest::PsEndToEndReaderSpy;
using prestest::PsEndToEndWriterSpy;

constexpr uint32_t DISC_TALKING_DOMAIN = 56;
constexpr auto DISC_TALKING_LEASE = std::chrono::milliseconds(2000);
constexpr int DISC_TALKING_SAMPLES = 60;  // one every 100 ms: three leases of 2 s
constexpr MIGEntityId DISC_TALKING_ANNOUNCER = 0x000100c2;

// Whether the datagram carries anything of the participant announcer: its announcement (DATA) or
// the liveliness HEARTBEAT with which our announcer asserts itself between announcements (another
// vendor's announcer sends only its DATA).
bool Disc_carriesAnnouncerTraffic(const char *octets, int32_t length) {
    const auto *message = reinterpret_cast<const unsigned char *>(octets);
    int32_t at = 20;  // past the message header
    while (at + 4 <= length) {
        const unsigned char *sub = message + at;
        const uint32_t next =
            (sub[1] & 0x01) != 0 ? (uint32_t)(sub[2] | sub[3] << 8) : (uint32_t)(sub[2] << 8 | sub[3]);
        // The writer id (big-endian) after the reader id, and for a DATA after 4 more octets.
        int32_t writerAt = -1;
        if (sub[0] == 0x15) {
            writerAt = at + 4 + 8;
        } else if (sub[0] == 0x07) {
            writerAt = at + 4 + 4;
        }
        if (writerAt >= 0 && writerAt + 4 <= length) {
            const unsigned char *w = message + writerAt;
            const uint32_t writerId =
                (uint32_t)w[0] << 24 | (uint32_t)w[1] << 16 | (uint32_t)w[2] << 8 | (uint32_t)w[3];
            if (writerId == DISC_TALKING_ANNOUNCER) {
                return true;
            }
        }
        if (next == 0) {
            return false;  // the last submessage reaches to the end
        }
        at += 4 + (int32_t)next;
    }
    return false;
}

// Which side writes: the remote's writer sends DATA and HEARTBEATs, or the remote's reader only
// answers the observer's writer with ACKNACKs.
struct DiscTalkingCase {
    const char *name;
    bool remoteWrites;
    std::chrono::milliseconds lease;
};

void PrintTo(const DiscTalkingCase &c, std::ostream *out) {
    *out << c.name;
}

class DiscTalking : public DiscObserverFixture {
protected:
    DiscTalking()
        : DiscObserverFixture(
              {.domainId = DISC_TALKING_DOMAIN, .livelinessCheckPeriod = std::chrono::milliseconds(100)}) {}
    void TearDown() override {
        remote.reset();
        DiscObserverFixture::TearDown();
    }

    // The remote participant, of a short lease; unannounced, nothing of its announcer ever leaves
    // it.
    void startRemote(bool announced, std::chrono::milliseconds lease = DISC_TALKING_LEASE) {
        DiscParticipantOptions options;
        options.domainId = DISC_TALKING_DOMAIN;
        options.participantIndex = 1;
        options.instanceId = 0x5A;
        options.leaseDuration = lease;
        options.assertPeriod = std::chrono::milliseconds(300);
        options.lossSeed = 0x5A;  // drops nothing until told
        remote = std::make_unique<DiscParticipant>(options);
        if (!announced) {
            remote->loss()->setDropRule(Disc_carriesAnnouncerTraffic);
        }
        ASSERT_TRUE(remote->start());
    }

    // Writes the samples one every 100 ms; after each, the observer must still know the remote.
    // Then the reader must take them all, in order.
    void exchange(DiscParticipant &writing, PRESLocalEndpoint *writer, DiscParticipant &reading,
                  PRESLocalEndpoint *reader) {
        for (int i = 0; i < DISC_TALKING_SAMPLES; ++i) {
            ASSERT_TRUE(writing.write(writer, prestest::Shape_make("BLUE", i, 0, 30)));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            ASSERT_TRUE(observer->knowsRemoteParticipant(remote->prefix()))
                << "removed after " << (i + 1) * 100 << " ms without its announcements";
            // Its announcer stays alive too: were it not, discovery would let the participant go
            // (and the announcers of its endpoints with it) while it talks.
            ASSERT_TRUE(observer->hasRemoteEndpoint(remote->prefix(), DISC_TALKING_ANNOUNCER))
                << "its announcer removed after " << (i + 1) * 100 << " ms without its announcements";
        }
        std::vector<DiscTaken> taken;
        EXPECT_TRUE(reading.takeUntil(
            reader, &taken,
            [](const std::vector<DiscTaken> &all) { return all.size() >= (size_t)DISC_TALKING_SAMPLES; }))
            << taken.size() << " samples";
        ASSERT_EQ(taken.size(), (size_t)DISC_TALKING_SAMPLES);
        for (int i = 0; i < DISC_TALKING_SAMPLES; ++i) {
            EXPECT_TRUE(taken[i].validData);
            EXPECT_EQ(taken[i].shape.x, i);
        }
    }

    std::unique_ptr<DiscParticipant> remote;
};

// A participant that never announced itself to us talks all the same: it found us through our
// announcements and sends us its endpoint announcements. That makes it known to nobody.
TEST_F(DiscTalking, AParticipantNeverAnnouncedIsNotMadeKnownByItsMessages) {
    startRemote(false);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(remote->waitForRemoteParticipant(observer->prefix(), true));
    PsEndToEndWriterSpy remoteWriterSpy;
    ASSERT_NE(remote->writer(Disc_writerProperty(true), &remoteWriterSpy), nullptr);
    const int sent = remote->loss()->sentCount();
    ASSERT_TRUE(Disc_eventually([&] { return remote->loss()->sentCount() >= sent + 10; }));
    std::this_thread::sleep_for(DISC_TALKING_LEASE);
    EXPECT_FALSE(observer->knowsRemoteParticipant(remote->prefix()));
    EXPECT_EQ(observer->remoteEndpointCount(remote->prefix()), 0);
}

class DiscTalkingParticipant : public DiscTalking, public ::testing::WithParamInterface<DiscTalkingCase> {
protected:
    void SetUp() override {
        DiscTalking::SetUp();
        if (!IsSkipped() && !HasFatalFailure()) {
            startRemote(true, GetParam().lease);
        }
    }
};

TEST_P(DiscTalkingParticipant, StaysWhileItsEndpointsTalkAndGoesOnceSilent) {
    const bool remoteWrites = GetParam().remoteWrites;
    DiscParticipant &writing = remoteWrites ? *remote : *observer;
    DiscParticipant &reading = remoteWrites ? *observer : *remote;
    PRESLocalEndpoint *writer = writing.writer(Disc_writerProperty(true, false, 64), &writerSpy);
    PRESLocalEndpoint *reader = reading.reader(Disc_readerProperty(true, false, 64), &readerSpy);
    ASSERT_TRUE(writer != nullptr && reader != nullptr);
    ASSERT_TRUE(observer->waitForRemoteParticipant(remote->prefix(), true));
    ASSERT_TRUE(writerSpy.matches.waitFor(1));
    ASSERT_TRUE(readerSpy.matches.waitFor(1));

    // From here none of the remote's announcements arrives; everything else does.
    remote->loss()->setDropRule(Disc_carriesAnnouncerTraffic);
    exchange(writing, writer, reading, reader);
    if (HasFatalFailure()) {
        return;
    }

    // Then nothing arrives from it: it goes after about its lease, with its endpoints, though the
    // observer's writer (when it has one) keeps writing to it all along.
    remote->loss()->setDropRule([](const char *, int32_t) { return true; });
    const auto silenced = std::chrono::steady_clock::now();
    int written = 0;
    EXPECT_TRUE(Disc_eventually(
        [&] {
            if (!remoteWrites && written < 64) {
                EXPECT_TRUE(writing.write(writer, prestest::Shape_make("BLUE", 1000 + written++, 0, 30)));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(90));
            return !observer->knowsRemoteParticipant(remote->prefix());
        },
        std::chrono::seconds(15)));
    EXPECT_GE(std::chrono::steady_clock::now() - silenced, GetParam().lease / 2);
    EXPECT_TRUE(Disc_eventually([&] { return observer->remoteEndpointCount(remote->prefix()) == 0; }));
}

INSTANTIATE_TEST_SUITE_P(
    Directions, DiscTalkingParticipant,
    ::testing::Values(DiscTalkingCase{"RemoteWrites", true, DISC_TALKING_LEASE},
                      DiscTalkingCase{"RemoteOnlyAcknowledges", false, DISC_TALKING_LEASE},
                      // A message every 100 ms, five to a lease.
                      DiscTalkingCase{"RemoteWritesWithinHalfASecondLease", true,
                                      std::chrono::milliseconds(500)}),
    [](const ::testing::TestParamInfo<DiscTalkingCase> &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace disctest
