// Simple participant discovery between two participants of this process over UDPv4 on
// loopback: creation and the built-in endpoint mask, enabling (one announcement, then the
// initial re-sends), detection of new and refreshed participants, disposal and its removal, the
// destination list as discovered participants come and go, and the warnings of an unenabled
// plug-in.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "disc/builtin/discovery_properties.h"
#include "disc/builtin/participant_state_plugin.h"
#include "disc/builtin/type_plugins.h"
#include "disc/tests/spdp_fixture.h"
#include "disc/tests/support/disc_participant.h"
#include "platform/tests/log_capture.h"
#include "pres/participant/topic.h"
#include "pres/writer/ps_writer_instance.h"

namespace {

using spdptest::Spdp_property;
using spdptest::Spdp_waitFor;
using spdptest::SpdpSide;

std::string Spdp_hostLine(const char *what, const MIGGuid &guid) {
    char line[160];
    snprintf(
        line, sizeof(line),
        "DISCSimpleParticipantDiscoveryPluginReaderListener_onDataAvailable:%s participant: host=0x%08X, "
        "app=0x%08X, instance=0x%08X\n",
        what, guid.prefix.hostId, guid.prefix.appId, guid.prefix.instanceId);
    return line;
}

bool Spdp_holds(const DISCSimpleParticipantDestinationList &list, const QAVNetioLocator &locator) {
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
        // Enabled, none of its built-in endpoints (the state writer and proxy reader included) is
        // taken for a remote endpoint of its own participant.
        side.enable();
        EXPECT_EQ(disctest::Disc_countRemoteEndpoints(side.service(), side.worker(), side.guid().prefix, nullptr), 0);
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
    // b added a's locator and re-announced; a, which takes no unknown peers, kept its list but
    // re-announced all the same.
    EXPECT_TRUE(
        capture.contains("DISCSimpleParticipantDiscoveryPlugin_remoteParticipantDiscovered:adding peer "
                         "participant: host=0x0A0B0C0D, app=0x01020304, instance=0x00000001\n"));
    EXPECT_TRUE(Spdp_holds(b.plugin->destinationList, a.locator()));
    EXPECT_TRUE(
        capture.contains("DISCSimpleParticipantDiscoveryPlugin_remoteParticipantDiscovered:re-announcing "
                         "participant self: 0XA0B0C0D,0X1020304,0X1,0X1C1\n"))
        << capture.text();
    EXPECT_EQ(a.plugin->destinationList.count, 1);
    // b asserted a's announcer among its remote endpoints (removing it is how to ask).
    const MIGGuid announcer = {a.guid().prefix, DISC_PARTICIPANT_ANNOUNCER_OBJECT_ID};
    int32_t reason = 0;
    EXPECT_TRUE(PRESParticipant_removeRemoteEndpoint(b.participant(), &reason, prestest::PS_SERVICE_ID,
                                                     &announcer, b.worker()))
        << std::hex << reason;
}

TEST_F(SpdpPluginTest, ADiscoveredParticipantIsReachedByMulticastWhenBothListenOnIt) {
    const QAVNetioLocator multicast = spdptest::Spdp_locator(7400);
    QAVNetioLocator multicastAddress = multicast;
    multicastAddress.address.octets[12] = 239;
    const QAVNetioLocator unicast = spdptest::Spdp_locator(7813);
    struct Case {
        int32_t localMulticastCount;
        bool multicastAdded;
        bool unicastAdded;
    } cases[] = {{1, true, false}, {0, false, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.localMulticastCount);
        SpdpSide a(1, 7811);
        ASSERT_TRUE(a.start(Spdp_property(a.guid().prefix, true), {}));
        a.plugin->localMetatrafficMulticastCount = c.localMulticastCount;
        DISCParticipantParameter parameter = {};
        parameter.metatrafficMulticastLocators.count = 1;
        parameter.metatrafficMulticastLocators.locators[0] = multicastAddress;
        parameter.metatrafficUnicastLocators.count = 1;
        parameter.metatrafficUnicastLocators.locators[0] = unicast;
        const DISCBuiltinTopicParticipantData sample = {{{7, 7, 7}, 0x1c1}, &parameter};
        {
            spdptest::SpdpServiceArea held(a);
            DISCSimpleParticipantDiscoveryPlugin_remoteParticipantDiscovered(a.plugin, &sample, &parameter,
                                                                             a.worker());
        }
        EXPECT_EQ(Spdp_holds(a.plugin->destinationList, multicastAddress), c.multicastAdded);
        EXPECT_EQ(Spdp_holds(a.plugin->destinationList, unicast), c.unicastAdded);
    }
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

    // The same peer again changes nothing and starts no announcements of b's. What each side
    // re-announces on taking the other on may still be logged meanwhile (b's too: its line names
    // remoteParticipantDiscovered).
    capture.clear();
    ASSERT_TRUE(b.assertDestinations({a.locator()}));
    EXPECT_EQ(capture.text().find(
                  "DISCSimpleParticipantDiscoveryPlugin_assertDestinations:re-announcing participant "
                  "self: 0XA0B0C0D,0X1020304,0X2,"),
              std::string::npos)
        << capture.text();
    EXPECT_EQ(b.plugin->destinationList.count, 1);
}

// A participant that appears after our first announcement hears from us as soon as we find it,
// not with the next announcement of the series: with an hour between announcements, b can learn
// of a only from the announcement a sends when b's reaches it. The same holds for a peer added
// while the series runs.
TEST_F(SpdpPluginTest, AParticipantFoundOrAddedLaterHearsFromUsAtOnceNotAPeriodLater) {
    LogCapture capture(&QAVLog_g_maskDisc);
    DISCSimpleParticipantDiscoveryPluginProperty hourly = Spdp_property({}, true);
    hourly.minInitialAnnouncementPeriod = {3600, 0};
    hourly.maxInitialAnnouncementPeriod = {3600, 0};
    // added: a takes no unknown peers and has none, so it skips b and announces itself nowhere
    // until b is added as its peer.
    struct Case {
        const char *name;
        bool addedLater;
    } cases[] = {{"found", false}, {"added", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SpdpSide a(1, 7811);
        SpdpSide b(2, 7812);
        DISCSimpleParticipantDiscoveryPluginProperty property = hourly;
        property.guidPrefix = a.guid().prefix;
        property.acceptUnknownPeers = c.addedLater ? 0 : 1;
        ASSERT_TRUE(
            a.start(property, c.addedLater ? std::vector<QAVNetioLocator>{} : std::vector{b.locator()}));
        a.enable();  // b does not listen yet: this announcement is lost
        ASSERT_EQ(a.announcerLastSn(), 1);
        property = hourly;
        property.guidPrefix = b.guid().prefix;
        ASSERT_TRUE(b.start(property, {a.locator()}));
        b.enable();
        if (c.addedLater) {
            ASSERT_TRUE(a.assertDestinations({b.locator()}));
        } else {
            ASSERT_TRUE(Spdp_waitFor([&] { return a.remoteParticipant(b.guid().prefix); })) << capture.text();
        }
        EXPECT_TRUE(Spdp_waitFor([&] { return b.remoteParticipant(a.guid().prefix); })) << capture.text();
        EXPECT_EQ(a.announcerLastSn(), 1);  // the one sample, sent again
    }
}

// Two participants that know each other: a has b as its peer and b takes unknown peers on.
// Their receive and event threads run throughout each test.
class SpdpPairConcurrency : public SpdpPluginTest {
protected:
    void SetUp() override {
        SpdpPluginTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        ASSERT_TRUE(a_.start(Spdp_property(a_.guid().prefix, false), {b_.locator()}));
        ASSERT_TRUE(b_.start(Spdp_property(b_.guid().prefix, true), {}));
        b_.enable();
        a_.enable();
        ASSERT_TRUE(Spdp_waitFor([&] { return b_.remoteParticipant(a_.guid().prefix); }));
        ASSERT_TRUE(Spdp_waitFor([&] { return a_.remoteParticipant(b_.guid().prefix); }));
        // Each test reads what its own steps logged.
        capture_.clear();
    }

    // Whether side's destination list holds locator, read under the service area its receive
    // threads change the list in.
    static bool holds(SpdpSide &side, const QAVNetioLocator &locator) {
        spdptest::SpdpServiceArea held(side);
        return Spdp_holds(side.plugin->destinationList, locator);
    }

    // Before the sides: the log output and the discovery mask it widens are read by every
    // thread of theirs, so they change only while none runs.
    LogCapture capture_{&QAVLog_g_maskDisc};
    SpdpSide a_{1, 7811};
    SpdpSide b_{2, 7812};
};

TEST_F(SpdpPairConcurrency, AChangedParticipantIsWrittenAnewAndRefreshedAtThePeer) {
    DISCParticipantEvent event = {a_.guid(), &a_.participant()->property};
    {
        spdptest::SpdpServiceArea held(a_);
        DISCSimpleParticipantDiscoveryPluginPDFListener_onAfterLocalParticipantChanged(
            &a_.plugin->pdfListener, a_.plugin->registration, &event, nullptr, a_.worker());
    }
    EXPECT_EQ(a_.announcerLastSn(), 2);
    ASSERT_TRUE(Spdp_waitFor([&] {
        return capture_.contains(Spdp_hostLine("discovered modified", a_.guid()));
    })) << capture_.text();
    EXPECT_FALSE(capture_.contains(Spdp_hostLine("discovered new", a_.guid())));
    EXPECT_TRUE(b_.remoteParticipant(a_.guid().prefix));
}

TEST_F(SpdpPairConcurrency, ADisposedParticipantIsRemovedWithItsDestinations) {
    ASSERT_TRUE(holds(b_, a_.locator()));
    a_.beforeDeleted();
    EXPECT_EQ(a_.plugin->enabled, 0);
    ASSERT_TRUE(Spdp_waitFor([&] { return !b_.remoteParticipant(a_.guid().prefix); })) << capture_.text();
    EXPECT_TRUE(capture_.contains(Spdp_hostLine("discovered disposed", a_.guid()))) << capture_.text();
    // The destination goes after the remote participant's record, on the same receive path:
    // under load the test may look in between.
    EXPECT_TRUE(Spdp_waitFor([&] { return !holds(b_, a_.locator()); }));
    // a removed what it had asserted, b included, and its entities are gone.
    EXPECT_FALSE(a_.remoteParticipant(b_.guid().prefix));
    EXPECT_EQ(a_.plugin->announcer, nullptr);
    EXPECT_EQ(a_.plugin->detector, nullptr);
}

TEST_F(SpdpPairConcurrency, AnUnregisteredParticipantIsUnregistered) {
    // The unregistration comes after the initial announcements of both sides have ended: while
    // they overlap, b does not always see a's instance left without writers (1 run in 4).
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Unregistering without the dispose that a writer adds by default.
    a_.plugin->announcerProperty.autodisposeUnregisteredInstances = 0;
    {
        spdptest::SpdpServiceArea held(a_);
        REDAWorker *w = a_.worker();
        auto *endpoint = reinterpret_cast<PRESLocalEndpoint *>(a_.plugin->announcer);
        ASSERT_TRUE(endpoint->service->setLocalEndpointProperty(endpoint->service, nullptr, endpoint,
                                                                &a_.plugin->announcerProperty, w));
        ASSERT_TRUE(PRESPsWriter_unregisterInstance(a_.plugin->announcer, nullptr, nullptr, nullptr,
                                                    &a_.plugin->announcedInstance, nullptr, w));
    }
    ASSERT_TRUE(Spdp_waitFor([&] {
        return capture_.contains(Spdp_hostLine("discovered unregistered", a_.guid()));
    })) << capture_.text();
    // The listener logs the sample before it unregisters the participant: wait for the end of
    // its work, not for its first line.
    EXPECT_TRUE(Spdp_waitFor([&] {
        if (!capture_.contains(
                "DISCParticipantDiscoveryPlugin_unregisterRemoteParticipantI:fully unregistered "
                "remote participant: 0XA0B0C0D,0X1020304,0X1,0X1C1\n")) {
            return false;
        }
        return !holds(b_, a_.locator());
    })) << capture_.text();
    EXPECT_FALSE(capture_.contains(Spdp_hostLine("discovered disposed", a_.guid())));
}

TEST_F(SpdpPluginTest, TheParticipantsOwnAnnouncementIsSkipped) {
    LogCapture capture(&QAVLog_g_maskDisc);
    SpdpSide a(1, 7811);
    ASSERT_TRUE(a.start(Spdp_property(a.guid().prefix, true), {a.locator()}));
    a.enable();
    ASSERT_EQ(a.announcerLastSn(), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the initial announcements are over
    EXPECT_EQ(capture.text().find("discovered new participant"), std::string::npos) << capture.text();
    EXPECT_EQ(capture.text().find("own entity"), std::string::npos) << capture.text();
    EXPECT_FALSE(a.remoteParticipant(a.guid().prefix));
}

// A datagram of one DATA from the sender's participant announcer whose serialized announcement
// (PL_CDR_LE) is the parameter list given: the header, the list and its sentinel.
std::vector<unsigned char> Spdp_announcementDatagram(const MIGGuidPrefix &sender,
                                                     const std::vector<unsigned char> &parameters) {
    std::vector<unsigned char> d = {'R', 'T', 'P', 'S', 2, 1, 0x01, 0x0F};
    for (uint32_t word : {sender.hostId, sender.appId, sender.instanceId}) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            d.push_back((unsigned char)(word >> shift));
        }
    }
    std::vector<unsigned char> payload = {0x00, 0x03, 0x00, 0x00};
    payload.insert(payload.end(), parameters.begin(), parameters.end());
    payload.insert(payload.end(), {0x01, 0x00, 0x00, 0x00});
    const uint16_t length = (uint16_t)(20 + payload.size());
    d.insert(d.end(), {0x15, 0x05, (unsigned char)(length & 0xff), (unsigned char)(length >> 8)});
    d.insert(d.end(), {0x00, 0x00, 0x10, 0x00});                          // extra flags, octets to inline QoS
    d.insert(d.end(), {0x00, 0x01, 0x00, 0xC7, 0x00, 0x01, 0x00, 0xC2});  // detector, announcer
    d.insert(d.end(), {0, 0, 0, 0, 1, 0, 0, 0});                          // sequence number 1
    d.insert(d.end(), payload.begin(), payload.end());
    return d;
}

bool Spdp_sendTo(uint32_t port, const std::vector<unsigned char> &datagram) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons((uint16_t)port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const ssize_t sent = sendto(fd, datagram.data(), datagram.size(), 0,
                                reinterpret_cast<const sockaddr *>(&address), sizeof(address));
    close(fd);
    return sent == (ssize_t)datagram.size();
}

TEST_F(SpdpPluginTest, AnAnnouncementWithoutGuidIsRefusedWithOneLineNamingTheSenderAndWhatWasWrong) {
    LogCapture capture(&QAVLog_g_maskDisc);
    capture.preserveMask(&QAVLog_g_maskPres);
    capture.preserveMask(&QAVLog_g_maskCommend);
    QAVLog_g_maskPres = QAVLog_g_maskDisc;
    QAVLog_g_maskCommend = QAVLog_g_maskDisc;
    SpdpSide b(2, 7812);
    ASSERT_TRUE(b.start(Spdp_property(b.guid().prefix, true), {}));
    b.enable();
    const MIGGuidPrefix hostile = {0x11223344, 0x55667788, 0x99AABBCC};
    // A lease of 30 s and nothing else: no participant GUID. Sent twice: the second within the
    // second is counted, not logged.
    const std::vector<unsigned char> noGuid = {0x02, 0x00, 0x08, 0x00, 30, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_TRUE(Spdp_sendTo(7812, Spdp_announcementDatagram(hostile, noGuid)));
    ASSERT_TRUE(Spdp_sendTo(7812, Spdp_announcementDatagram(hostile, noGuid)));
    const std::string line =
        "refused DATA from 11223344.55667788.99AABBCC writer 0x100C2: participant announcement without "
        "participant GUID";
    EXPECT_TRUE(Spdp_waitFor([&] { return capture.text().find(line) != std::string::npos; }))
        << capture.text();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the second datagram is in
    size_t lines = 0;
    for (const std::string &l : capture.lines()) {
        lines += l.find("11223344") != std::string::npos || l.find("keyhash") != std::string::npos ||
                         l.find("key hash") != std::string::npos
                     ? 1
                     : 0;
    }
    EXPECT_EQ(lines, 1u) << capture.text();
    EXPECT_FALSE(b.remoteParticipant(hostile));
}

TEST_F(SpdpPluginTest, EventsBeforeEnablingOnlyWarn) {
    LogCapture capture(&QAVLog_g_maskDisc);
    SpdpSide a(1, 7811);
    ASSERT_TRUE(a.start(Spdp_property(a.guid().prefix, true), {}));
    DISCParticipantEvent event = {a.guid(), &a.participant()->property};
    DISCSimpleParticipantDiscoveryPluginPDFListener_onAfterLocalParticipantChanged(
        &a.plugin->pdfListener, a.plugin->registration, &event, nullptr, a.worker());
    EXPECT_TRUE(
        capture.contains("DISCSimpleParticipantDiscoveryPluginPDFListener_onAfterLocalParticipantChanged:"
                         "plugin not enabled\n"))
        << capture.text();
    EXPECT_EQ(a.announcerLastSn(), 0);
    // A peer added before enabling goes into the list and announces nothing yet.
    ASSERT_TRUE(a.assertDestinations({spdptest::Spdp_locator(7899)}));
    EXPECT_EQ(a.plugin->destinationList.count, 1);
    EXPECT_EQ(capture.text().find("re-announcing"), std::string::npos);
}

TEST_F(SpdpPluginTest, TheTypeTablesOutliveThePlugInAndGoAtFinalization) {
    PRESTypePlugin **slot = DISCBuiltinTopicParticipantDataPlugin_get();
    ASSERT_NE(slot, nullptr);
    {
        SpdpSide a(1, 7811);
        ASSERT_TRUE(a.start(Spdp_property(a.guid().prefix, true), {}, 1));
        EXPECT_EQ(*DISCBuiltinTopicParticipantDataPlugin_get(), *slot);
    }
    // Deleting the plug-in leaves the process-wide tables alone.
    EXPECT_NE(*slot, nullptr);
    PRESTypePlugin **stateSlot = DISCParticipantStateParameterPlugin_get();
    ASSERT_NE(stateSlot, nullptr);
    EXPECT_NE(*stateSlot, nullptr);
    DISCBuiltin_finalizeTypePlugins();
    EXPECT_EQ(*slot, nullptr);
    EXPECT_EQ(*stateSlot, nullptr);
    // A later participant builds them again.
    SpdpSide b(2, 7812);
    ASSERT_TRUE(b.start(Spdp_property(b.guid().prefix, true), {}));
    EXPECT_NE(*slot, nullptr);
}

// A participant plug-in that only contributes built-in endpoint bits, so that a participant can
// announce the server role of the server-based discovery service.
struct SpdpMaskOnlyPlugin {
    DISCParticipantDiscoveryPDFListener listener = {};
    uint32_t mask = 0;
    explicit SpdpMaskOnlyPlugin(uint32_t bits) : mask(bits) {
        listener.getBuiltinEndpointMask =
            [](DISCParticipantDiscoveryPDFListener *l, DISCParticipantDiscoveryPlugin *, uint32_t *out,
               void *, REDAWorker *) { *out = static_cast<SpdpMaskOnlyPlugin *>(l->listenerData)->mask; };
        listener.listenerData = this;
    }
};

TEST_F(SpdpPluginTest, EachModeIgnoresTheParticipantsOfTheOtherWithAWarning) {
    struct Case {
        const char *name;
        uint32_t announcedExtraBits;  // a's
        int32_t kdxClient;            // b's
        int32_t kdxOnly;              // b's
        const char *warning;          // b's, NULL: a is taken on
    } cases[] = {
        {"SPDP-only meets a server", 0x240, 0, 0,
         "SPDP-only mode, ignored ZV server participant: host=0x0A0B0C0D, app=0x01020304, "
         "instance=0x00000001\n"},
        {"ZV-only meets a participant", 0, 1, 1,
         "ZV-only mode, ignored discovered participant: host=0x0A0B0C0D, app=0x01020304, "
         "instance=0x00000001\n"},
        {"KDX client meets a participant", 0, 1, 0, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture capture(&QAVLog_g_maskDisc);
        // a's manager calls its plug-ins until a is deleted: the plug-in outlives it.
        SpdpMaskOnlyPlugin extra(c.announcedExtraBits);
        SpdpSide a(1, 7811);
        SpdpSide b(2, 7812);
        ASSERT_TRUE(a.start(Spdp_property(a.guid().prefix, false), {b.locator()}));
        ASSERT_NE(DISCPluginManager_registerParticipantDiscoveryPlugin(a.manager, &extra.listener, nullptr,
                                                                       a.worker()),
                  nullptr);
        DISCSimpleParticipantDiscoveryPluginProperty property = Spdp_property(b.guid().prefix, true);
        property.kdxOnly = c.kdxOnly;
        ASSERT_TRUE(b.start(property, {}, c.kdxClient));
        b.enable();
        a.enable();
        if (c.warning == nullptr) {
            EXPECT_TRUE(Spdp_waitFor([&] { return b.remoteParticipant(a.guid().prefix); })) << capture.text();
            continue;
        }
        const std::string warning =
            std::string("DISCSimpleParticipantDiscoveryPluginReaderListener_onDataAvailable:") + c.warning;
        EXPECT_TRUE(Spdp_waitFor([&] { return capture.contains(warning); })) << capture.text();
        EXPECT_FALSE(b.remoteParticipant(a.guid().prefix));
        EXPECT_FALSE(capture.contains(Spdp_hostLine("discovered new", a.guid())));
    }
}

// A KDX client learns a third participant through a server's participant proxy writer: it
// asserts it as proxied, under its second cookie, and tells the server it took it on.
TEST_F(SpdpPluginTest, AClientTakesOnAParticipantTheServerForwards) {
    LogCapture capture(&QAVLog_g_maskDisc);
    // The server's manager calls its plug-ins until the server is deleted: the plug-in outlives it.
    SpdpMaskOnlyPlugin serverRole(DISC_BUILTIN_ENDPOINT_PARTICIPANT_PROXY_ANNOUNCER |
                                  DISC_BUILTIN_ENDPOINT_PARTICIPANT_STATE_DETECTOR);
    SpdpSide server(1, 7811);
    SpdpSide client(2, 7812);
    ASSERT_TRUE(server.start(Spdp_property(server.guid().prefix, false), {client.locator()}));
    ASSERT_NE(DISCPluginManager_registerParticipantDiscoveryPlugin(server.manager, &serverRole.listener,
                                                                   nullptr, server.worker()),
              nullptr);
    ASSERT_TRUE(client.start(Spdp_property(client.guid().prefix, true), {}, 1));
    client.enable();
    server.enable();
    ASSERT_TRUE(Spdp_waitFor([&] { return client.remoteParticipant(server.guid().prefix); }))
        << capture.text();
    ASSERT_TRUE(Spdp_waitFor([&] { return server.remoteParticipant(client.guid().prefix); }))
        << capture.text();

    // The server's proxy writer, and the client's proxy reader as its remote endpoint.
    struct ProxyWriter {
        SpdpSide &side;
        PRESTopic *topic = nullptr;
        PRESLocalEndpoint *writer = nullptr;
        ~ProxyWriter() {
            if (writer != nullptr) {
                EXPECT_TRUE(PRESParticipant_destroyLocalEndpoint(
                    side.participant(), nullptr, side.plugin->writerGroup, writer, side.worker()));
            }
            if (topic != nullptr) {
                EXPECT_TRUE(PRESParticipant_destroyTopic(side.participant(), nullptr, topic, side.worker()));
            }
        }
    } proxy{server};
    REDAWorker *w = server.worker();
    proxy.topic = PRESParticipant_createTopic(server.participant(), nullptr, nullptr,
                                              DISC_PARTICIPANT_PROXY_TOPIC_NAME, DISC_PARTICIPANT_TYPE_NAME,
                                              DISC_BUILTIN_TOPIC_KIND, nullptr, nullptr, 0, w);
    ASSERT_NE(proxy.topic, nullptr);
    ASSERT_TRUE(PRESTopic_enable(proxy.topic, nullptr, w));
    PRESPsWriterProperty writerProperty = PRES_PS_WRITER_PROPERTY_DEFAULT;
    writerProperty.reliability.kind = PRES_RELIABILITY_RELIABLE;
    writerProperty.resourceLimits = {4, -1, -1, 4, -1, -1, -1, 1};
    writerProperty.propertyList = server.plugin->endpointProperties;
    proxy.writer = PRESParticipant_createLocalEndpoint(
        server.participant(), nullptr, nullptr, server.plugin->writerGroup, proxy.topic,
        DISC_PARTICIPANT_PROXY_WRITER_OBJECT_ID, &writerProperty, nullptr, 0, w);
    ASSERT_NE(proxy.writer, nullptr);
    PRESLocalEndpoint *local = proxy.writer;
    auto *proxyWriter = reinterpret_cast<PRESPsWriter *>(local);
    ASSERT_TRUE(local->service->enableLocalEndpoint(local->service, nullptr, local, w));
    PRESPsRemoteReaderProperty remoteReader = {};
    remoteReader.topicName = const_cast<char *>(DISC_PARTICIPANT_PROXY_TOPIC_NAME);
    remoteReader.typeName = const_cast<char *>(DISC_PARTICIPANT_TYPE_NAME);
    remoteReader.reliability.kind = PRES_RELIABILITY_RELIABLE;
    remoteReader.liveliness.leaseDuration = QAVClockTime_INFINITE;
    remoteReader.deadline = QAVClockTime_INFINITE;
    remoteReader.unicastLocators.locators.count = 1;
    remoteReader.unicastLocators.locators.locators[0] = client.locator();
    remoteReader.protocolVersion = 0x0201;
    const MIGGuid readerGuid = {client.guid().prefix, DISC_PARTICIPANT_PROXY_READER_OBJECT_ID};
    int32_t reason = 0;
    ASSERT_TRUE(PRESParticipant_assertRemoteEndpoint(server.participant(), &reason, prestest::PS_SERVICE_ID,
                                                     &readerGuid, &remoteReader, w))
        << std::hex << reason << capture.text();

    // The forwarded participant.
    DISCParticipantParameter parameter = {};
    parameter.protocolVersion = 0x0201;
    parameter.leaseDuration = {100, 0};
    parameter.builtinEndpoints = 0x3f;
    parameter.metatrafficUnicastLocators.count = 1;
    parameter.metatrafficUnicastLocators.locators[0] = spdptest::Spdp_locator(7899);
    const MIGGuid forwarded = {{0x0A0B0C0D, 0x01020304, 9}, DISC_PARTICIPANT_ENTITY_ID};
    DISCBuiltinTopicParticipantData sample = {forwarded, &parameter};
    PRESInstanceHandle instance = PRES_INSTANCE_HANDLE_NIL;
    const PRESPsWriterWriteParams params = {nullptr, nullptr, &instance};
    ASSERT_TRUE(Spdp_waitFor([&] {
        return PRESPsWriter_write(proxyWriter, nullptr, -1, nullptr, nullptr, &sample, &params,
                                  server.worker()) &&
               client.remoteParticipant(forwarded.prefix);
    })) << capture.text();
    EXPECT_TRUE(capture.contains(
        "DISCSimpleParticipantDiscoveryPlugin_participantProxyReaderListenerOnDataAvailable:discovered new "
        "participant: host=0x0A0B0C0D, app=0x01020304, instance=0x00000009\n"))
        << capture.text();
    // Taken on: the participant-state writer wrote a sample for it (once per forwarded sample).
    EXPECT_GE(client.lastWrittenSn(client.plugin->participantStateWriter), 1);
    EXPECT_FALSE(capture.contains("DISCSimpleParticipantDiscoveryPlugin_signalZVServerAccepted:!write\n"));
}

}  // namespace
