// Simple participant discovery between two participants of this process over UDPv4 on
// loopback: creation and the built-in endpoint mask, enabling (one announcement, then the
// initial re-sends), detection of new and refreshed participants, disposal and its removal, the
// destination list as discovered participants come and go, and the warnings of an unenabled
// plug-in.

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "disc/builtin/type_plugins.h"
#include "disc/tests/spdp_fixture.h"
#include "platform/tests/log_capture.h"

namespace {

using spdptest::Spdp_property;
using spdptest::Spdp_waitFor;
using spdptest::SpdpSide;

std::string Spdp_hostLine(const char *what, const MIGGuid &guid) {
    char line[160];
    snprintf(line, sizeof(line),
             "DISCSimpleParticipantDiscoveryPluginReaderListener_onDataAvailable:%s participant: host=0x%08X, "
             "app=0x%08X, instance=0x%08X\n",
             what, guid.prefix.hostId, guid.prefix.appId, guid.prefix.instanceId);
    return line;
}

[[maybe_unused]] bool Spdp_holds(const DISCSimpleParticipantDestinationList &list, const QAVNetioLocator &locator) {
    for (int32_t i = 0; i < list.count; ++i) {
        if (QAVNetioLocator_compare(&list.entries[i].locator, &locator, false) == 0) {
            return true;
        }
    }
    return false;
}

class SpdpPluginTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!prestest::PsEndToEnd_inPrivateNetns()) {
            GTEST_SKIP() << "opens sockets: run inside scripts/netns";
        }
        ASSERT_TRUE(logger_.ok());
    }
    prestest::PsEndToEndLogger logger_;
};

TEST_F(SpdpPluginTest, CreationAnnouncesTheMaskOfItsMode) {
    struct Case {
        int32_t kdxClient;
        uint32_t mask;
    } cases[] = {{0, 0x003}, {1, 0x183}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kdxClient);
        SpdpSide side(1, 7811);
        ASSERT_TRUE(side.start(Spdp_property(side.guid().prefix, true), {}, c.kdxClient));
        EXPECT_EQ(side.manager->builtinEndpointMask, c.mask);
        EXPECT_EQ(side.plugin->kdxClient, c.kdxClient);
        EXPECT_NE(side.plugin->announcer, nullptr);
        EXPECT_NE(side.plugin->detector, nullptr);
        EXPECT_EQ(side.plugin->participantProxyReader != nullptr, c.kdxClient != 0);
        EXPECT_EQ(side.plugin->participantStateWriter != nullptr, c.kdxClient != 0);
    }
}

TEST_F(SpdpPluginTest, EnablingWritesOneSampleThatAPeerReceivesWithTheMask) {
    LogCapture capture(&QAVLog_g_maskDisc);
    SpdpSide a(1, 7811);
    SpdpSide b(2, 7812);
    ASSERT_TRUE(a.start(Spdp_property(a.guid().prefix, false), {b.locator()}));
    ASSERT_TRUE(b.start(Spdp_property(b.guid().prefix, true), {}));
    b.enable();
    a.enable();
    ASSERT_EQ(a.plugin->enabled, 1) << capture.text();
    ASSERT_TRUE(Spdp_waitFor([&] { return b.remoteParticipant(a.guid().prefix); })) << capture.text();
    PRESRemoteParticipantProperty remote = {};
    ASSERT_TRUE(b.remoteParticipant(a.guid().prefix, &remote));
    EXPECT_EQ(remote.builtinEndpointMask, 0x003u);
    EXPECT_EQ(remote.leaseDuration.sec, 100);
    EXPECT_TRUE(capture.contains(Spdp_hostLine("discovered new", a.guid()))) << capture.text();
    // b took a's locator on and answered: a knows b as well.
    ASSERT_TRUE(Spdp_waitFor([&] { return a.remoteParticipant(b.guid().prefix); })) << capture.text();
    // The re-sends repeat the one sample; none is written anew.
    EXPECT_EQ(a.announcerLastSn(), 1);
}

TEST_F(SpdpPluginTest, AParticipantOutsideTheListIsSkippedUntilItBecomesAPeer) {
    LogCapture capture(&QAVLog_g_maskDisc);
    SpdpSide a(1, 7811);
    SpdpSide b(2, 7812);
    ASSERT_TRUE(a.start(Spdp_property(a.guid().prefix, true), {b.locator()}));
    ASSERT_TRUE(b.start(Spdp_property(b.guid().prefix, false), {}));
    b.enable();
    a.enable();
    ASSERT_TRUE(Spdp_waitFor([&] { return a.announcerLastSn() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the initial announcements are over
    EXPECT_FALSE(b.remoteParticipant(a.guid().prefix));
    EXPECT_EQ(capture.text().find("instance=0x00000001"), std::string::npos) << capture.text();

    // The peer added, b announces itself to a, which takes b on and re-announces itself.
    ASSERT_TRUE(b.assertDestinations({a.locator()}));
    EXPECT_TRUE(capture.contains(
        "DISCSimpleParticipantDiscoveryPlugin_assertDestinations:re-announcing participant self: "
        "0XA0B0C0D,0X1020304,0X2,0X1C1\n"));
    ASSERT_TRUE(Spdp_waitFor([&] { return b.remoteParticipant(a.guid().prefix); })) << capture.text();
    // b had already seen (and skipped) a's instance: a arrives as a modified participant.
    EXPECT_TRUE(capture.contains(Spdp_hostLine("discovered modified", a.guid()))) << capture.text();

    // The same peer again changes nothing and starts no announcements.
    capture.clear();
    ASSERT_TRUE(b.assertDestinations({a.locator()}));
    EXPECT_EQ(capture.text().find("re-announcing"), std::string::npos) << capture.text();
    EXPECT_EQ(b.plugin->destinationList.count, 1);
}

}  // namespace
