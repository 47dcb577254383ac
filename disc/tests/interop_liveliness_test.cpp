// The participant's liveliness with real remote participants found by discovery. The liveliness
// channels of two participants match (each side's channel writer and reader become remote
// endpoints of the other); the channel's writer is transient local, so a participant that joins
// late still gets a manual assertion written before it existed; automatic liveliness messages go
// out on the participant's event thread once a writer with automatic liveliness exists, and they
// alone keep refreshing the other side when participant discovery is quiet.
//
// Opens sockets: runs only inside scripts/netns.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "disc/tests/support/disc_participant.h"
#include "pres/participant/inter_participant.h"
#include "pres/participant/inter_participant_channel.h"
#include "pres/tests/ps_end_to_end_fixture.h"

namespace disctest {
namespace {

using prestest::PsEndToEndWriterSpy;

bool Disc_isZero(const QAVClockTime &time) {
    return time.sec == 0 && time.frac == 0;
}

bool Disc_later(const QAVClockTime &a, const QAVClockTime &b) {
    return a.sec > b.sec || (a.sec == b.sec && a.frac > b.frac);
}

class DiscLivelinessChannel : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Disc_inPrivateNetns()) {
            GTEST_SKIP() << "opens sockets: run inside scripts/netns";
        }
        ASSERT_TRUE(logger.ok());
    }
    void TearDown() override {
        late.reset();
        b.reset();
        a.reset();
    }
    // A participant with its channel; participant discovery quiet after a short first series
    // (its periodic announcement every 30 s).
    std::unique_ptr<DiscParticipant> make(uint32_t domainId, uint32_t index) {
        DiscParticipantOptions options;
        options.domainId = domainId;
        options.participantIndex = index;
        options.instanceId = index + 1;
        options.assertPeriod = std::chrono::seconds(30);
        options.leaseDuration = std::chrono::seconds(60);
        options.maxInitialAnnouncementPeriod = std::chrono::milliseconds(20);
        options.interParticipantChannel = true;
        auto made = std::make_unique<DiscParticipant>(options);
        EXPECT_TRUE(made->start());
        return made;
    }

    prestest::PsEndToEndLogger logger;
    PsEndToEndWriterSpy writerSpy;
    std::unique_ptr<DiscParticipant> a;
    std::unique_ptr<DiscParticipant> b;
    std::unique_ptr<DiscParticipant> late;
};

TEST_F(DiscLivelinessChannel, ALateJoinerGetsTheManualAssertionWrittenBeforeItExisted) {
    a = make(32, 0);
    ASSERT_FALSE(HasFailure());
    PRESSequenceOctet none = {0, 0, nullptr};
    for (int32_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(
            PRESInterParticipant_write(a->channel(), PRES_INTER_PARTICIPANT_KIND_MANUAL, &none, a->worker()));
    }
    late = make(32, 1);
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(late->waitForRemoteParticipant(a->prefix(), true));
    // Both channels' writer and reader are remote endpoints of the other side.
    for (const MIGEntityId objectId :
         {PRES_INTER_PARTICIPANT_WRITER_OBJECT_ID, PRES_INTER_PARTICIPANT_READER_OBJECT_ID}) {
        EXPECT_TRUE(Disc_eventually([&] { return late->hasRemoteEndpoint(a->prefix(), objectId); }));
        EXPECT_TRUE(Disc_eventually([&] { return a->hasRemoteEndpoint(late->prefix(), objectId); }));
    }
    // Only a manual message sets the manual time: discovery leaves it zero.
    QAVClockTime manual = {}, automatic = {};
    EXPECT_TRUE(Disc_eventually(
        [&] { return late->remoteLiveliness(a->prefix(), &manual, &automatic) && !Disc_isZero(manual); }));
}

// With and without a writer of automatic liveliness on a: only with it does b's automatic time of
// a keep moving once participant discovery is quiet.
TEST_F(DiscLivelinessChannel, AutomaticMessagesRefreshTheRemoteSideOnlyWhileAnAutomaticWriterExists) {
    for (const bool automaticWriter : {true, false}) {
        SCOPED_TRACE(automaticWriter ? "with an automatic writer" : "without");
        const uint32_t domain = automaticWriter ? 33 : 34;
        a = make(domain, 0);
        b = make(domain, 1);
        ASSERT_FALSE(HasFailure());
        if (automaticWriter) {
            PRESPsWriterProperty property = Disc_writerProperty(true);
            property.liveliness.kind = PRES_LIVELINESS_AUTOMATIC;
            property.liveliness.leaseDuration = {0, 0x40000000};  // 250 ms
            ASSERT_NE(a->writer(property, &writerSpy), nullptr);
        }
        ASSERT_TRUE(b->waitForRemoteParticipant(a->prefix(), true));
        ASSERT_TRUE(a->waitForRemoteParticipant(b->prefix(), true));
        // Past the initial announcements of both sides.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        QAVClockTime manual = {}, before = {}, after = {};
        ASSERT_TRUE(b->remoteLiveliness(a->prefix(), &manual, &before));
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        ASSERT_TRUE(b->remoteLiveliness(a->prefix(), &manual, &after));
        EXPECT_EQ(Disc_later(after, before), automaticWriter);
        b.reset();
        a.reset();
    }
}

}  // namespace
}  // namespace disctest
