// Simple endpoint discovery announces the local participant's own writers and readers: two
// participants with real UDPv4 transports, each with the plug-in; one forwards its service's
// endpoint events to its plug-in (as the plug-in manager does), the other's detectors are
// watched. What arrives went through the announcer's history, the reliability engine, the
// discovery type plug-in's parameter list and the detector's reader queue.
//
// Opens sockets: runs only inside scripts/netns. Every test has ports of its own.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "disc/builtin/discovery_properties.h"
#include "disc/tests/sedp_fixture.h"
#include "disc/tests/support/disc_participant.h"
#include "pres/reader/reader_state.h"
#include "pres/service/ps_remote_endpoint.h"
#include "pres/service/ps_service.h"
#include "pres/tests/ps_pair_type.h"

namespace disctest {
namespace {

class SedpAnnounceConcurrency : public ::testing::Test {
protected:
    void SetUp() override {
        if (!prestest::PsEndToEnd_inPrivateNetns()) {
            GTEST_SKIP() << "opens sockets: run inside scripts/netns (scripts/test does so)";
        }
        ASSERT_TRUE(logger.ok());
    }

    // The announcing side a and the watching side b on ports port and port + 1.
    void makeSides(uint32_t port) {
        a = std::make_unique<SedpSide>(0x21, port);
        b = std::make_unique<SedpSide>(0x22, port + 1);
        ASSERT_TRUE(a->start());
        ASSERT_TRUE(b->start());
        ASSERT_TRUE(a->forwardEndpointEvents());
    }
    // Each side's plug-in asserts the other's built-in endpoints.
    void discoverEachOther() {
        ASSERT_EQ(a->discoverBy(*b), 1);
        ASSERT_EQ(b->discoverBy(*a), 1);
    }

    void TearDown() override {
        b.reset();
        a.reset();
    }

    prestest::PsEndToEndLogger logger;
    // Before the sides: an endpoint a test leaves behind reports to them until its side goes.
    prestest::PsEndToEndWriterSpy writerSpy;
    prestest::PsEndToEndReaderSpy readerSpy;
    std::unique_ptr<SedpSide> a;
    std::unique_ptr<SedpSide> b;
};

bool SedpAnnounce_has(const std::vector<SedpReceived> &received, const MIGGuid &key, int32_t instanceState) {
    for (const SedpReceived &r : received) {
        if (memcmp(&r.key, &key, sizeof(key)) == 0 && r.instanceState == instanceState) {
            return true;
        }
    }
    return false;
}

const SedpReceived *SedpAnnounce_alive(const std::vector<SedpReceived> &received, const MIGGuid &key) {
    for (const SedpReceived &r : received) {
        if (memcmp(&r.key, &key, sizeof(key)) == 0 && r.validData) {
            return &r;
        }
    }
    return nullptr;
}

// An enabled writer and reader are announced with their topic, type and QoS; their deletion
// disposes their instances.
TEST_F(SedpAnnounceConcurrency, EnabledEndpointsAreAnnouncedAndTheirDeletionDisposesThem) {
    makeSides(26510);
    discoverEachOther();
    SedpDetectorSpy publications(b->plugin, false, b->worker());
    SedpDetectorSpy subscriptions(b->plugin, true, b->worker());

    PRESPsWriterProperty writerProperty = PRES_PS_WRITER_PROPERTY_DEFAULT;
    writerProperty.reliability.kind = PRES_RELIABILITY_RELIABLE;
    writerProperty.durability.kind = PRES_DURABILITY_TRANSIENT_LOCAL;
    writerProperty.ownershipStrength = 7;
    PRESLocalEndpoint *writer = a->pres.writer(writerProperty, &writerSpy);
    ASSERT_NE(writer, nullptr);
    PRESPsReaderProperty readerProperty = PRES_PS_READER_PROPERTY_DEFAULT;
    readerProperty.reliability.kind = PRES_RELIABILITY_BEST_EFFORT;
    readerProperty.durability.kind = PRES_DURABILITY_VOLATILE;
    PRESLocalEndpoint *reader = a->pres.reader(readerProperty, &readerSpy);
    ASSERT_NE(reader, nullptr);
    const MIGGuid writerGuid = writer->guid;
    const MIGGuid readerGuid = reader->guid;

    ASSERT_TRUE(
        publications.waitFor([&](const auto &r) { return SedpAnnounce_alive(r, writerGuid) != nullptr; }));
    ASSERT_TRUE(
        subscriptions.waitFor([&](const auto &r) { return SedpAnnounce_alive(r, readerGuid) != nullptr; }));
    struct Expected {
        const char *what;
        std::vector<SedpReceived> received;
        MIGGuid key;
        int32_t reliability;
        int32_t durability;
    };
    const Expected expected[] = {
        {"writer", publications.received(), writerGuid, PRES_RELIABILITY_RELIABLE,
         PRES_DURABILITY_TRANSIENT_LOCAL},
        {"reader", subscriptions.received(), readerGuid, PRES_RELIABILITY_BEST_EFFORT,
         PRES_DURABILITY_VOLATILE},
    };
    for (const Expected &e : expected) {
        SCOPED_TRACE(e.what);
        const SedpReceived *r = SedpAnnounce_alive(e.received, e.key);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->topicName, "SedpPairs");
        EXPECT_EQ(r->typeName, "Pair");
        EXPECT_EQ(r->reliabilityKind, e.reliability);
        EXPECT_EQ(r->durabilityKind, e.durability);
    }
    EXPECT_EQ(SedpAnnounce_alive(publications.received(), writerGuid)->ownershipStrength, 7);

    // The service's deletion of every user entity spares the plug-in's exempt groups.
    ASSERT_TRUE(PRESPsService_destroyAllEntities(a->pres.table(), nullptr, a->worker()));
    EXPECT_TRUE(publications.waitFor([&](const auto &r) {
        return SedpAnnounce_has(r, writerGuid, PRES_NOT_ALIVE_DISPOSED_INSTANCE_STATE);
    }));
    EXPECT_TRUE(subscriptions.waitFor([&](const auto &r) {
        return SedpAnnounce_has(r, readerGuid, PRES_NOT_ALIVE_DISPOSED_INSTANCE_STATE);
    }));
}

// The announcers keep the last description of each endpoint for participants found later: a
// late joiner learns each endpoint once, as last announced. An endpoint deleted before it was ever
// announced leaves only its disposal, which tells a late joiner of nothing it knew: the test asks
// only that announcing it works.
TEST_F(SedpAnnounceConcurrency, ALateJoinerLearnsTheLastDescriptionOfEachEndpoint) {
    makeSides(26520);
    DISCSimpleEndpointDiscoveryPlugin *plugin = a->plugin;
    REDAWorker *w = a->worker();
    char topic[] = "Late";
    char type[] = "Pair";
    PRESPsWriterProperty property = PRES_PS_WRITER_PROPERTY_DEFAULT;
    property.topicName = topic;
    property.typeName = type;
    const MIGGuid first = {a->guid().prefix, 0x00000102};
    const MIGGuid second = {a->guid().prefix, 0x00000202};
    const MIGGuid neverAnnounced = {a->guid().prefix, 0x00000302};
    property.ownershipStrength = 1;
    ASSERT_TRUE(DISCSimpleEndpointDiscoveryPlugin_announceWriter(plugin, &first, &property, false, w));
    property.ownershipStrength = 2;
    ASSERT_TRUE(DISCSimpleEndpointDiscoveryPlugin_announceWriter(plugin, &first, &property, true, w));
    property.ownershipStrength = 3;
    ASSERT_TRUE(DISCSimpleEndpointDiscoveryPlugin_announceWriter(plugin, &second, &property, false, w));
    ASSERT_TRUE(DISCSimpleEndpointDiscoveryPlugin_announceWriterDeleted(plugin, &neverAnnounced, w));

    SedpDetectorSpy publications(b->plugin, false, b->worker());
    discoverEachOther();
    ASSERT_TRUE(publications.waitFor(
        [&](const auto &r) { return SedpAnnounce_alive(r, first) && SedpAnnounce_alive(r, second); }));
    const std::vector<SedpReceived> received = publications.received();
    int32_t ofFirst = 0;
    for (const SedpReceived &r : received) {
        ofFirst += memcmp(&r.key, &first, sizeof(first)) == 0 ? 1 : 0;
    }
    EXPECT_EQ(ofFirst, 1);
    EXPECT_EQ(SedpAnnounce_alive(received, first)->ownershipStrength, 2);
    EXPECT_EQ(SedpAnnounce_alive(received, second)->ownershipStrength, 3);
    EXPECT_EQ(SedpAnnounce_alive(received, first)->topicName, "Late");
}

// A remote participant's built-in endpoint set decides which of its discovery endpoints the plug-in
// asserts: each bit its own endpoint, and a participant without the bits gets none.
TEST_F(SedpAnnounceConcurrency, TheRemoteParticipantsBitsDecideWhichOfItsEndpointsAreAsserted) {
    struct Case {
        const char *name;
        uint32_t bits;
        std::vector<MIGEntityId> asserted;
    };
    const Case cases[] = {
        {"all four",
         DISC_SEDP_BUILTIN_ENDPOINT_MASK,
         {DISC_SEDP_PUBLICATION_WRITER_OBJECT_ID, DISC_SEDP_PUBLICATION_READER_OBJECT_ID,
          DISC_SEDP_SUBSCRIPTION_WRITER_OBJECT_ID, DISC_SEDP_SUBSCRIPTION_READER_OBJECT_ID}},
        {"publications only",
         DISC_BUILTIN_ENDPOINT_PUBLICATION_ANNOUNCER | DISC_BUILTIN_ENDPOINT_PUBLICATION_DETECTOR,
         {DISC_SEDP_PUBLICATION_WRITER_OBJECT_ID, DISC_SEDP_PUBLICATION_READER_OBJECT_ID}},
        {"subscription announcer only",
         DISC_BUILTIN_ENDPOINT_SUBSCRIPTION_ANNOUNCER,
         {DISC_SEDP_SUBSCRIPTION_WRITER_OBJECT_ID}},
        {"participant discovery only", 0x3, {}},
    };
    uint32_t port = 26530;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        makeSides(port);
        port += 2;
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(b->discoverBy(*a, c.bits), 1);
        const MIGGuidPrefix prefix = b->guid().prefix;
        EXPECT_EQ(Disc_countRemoteEndpoints(a->pres.service(), a->worker(), prefix, nullptr),
                  (int32_t)c.asserted.size());
        for (const MIGEntityId objectId : c.asserted) {
            EXPECT_EQ(Disc_countRemoteEndpoints(a->pres.service(), a->worker(), prefix, &objectId), 1)
                << objectId;
        }
        b.reset();
        a.reset();
    }
}

TEST_F(SedpAnnounceConcurrency, ARemoteParticipantsBuiltinEndpointsStayUntilItIsFullyUnregistered) {
    makeSides(26560);
    ASSERT_FALSE(HasFatalFailure());
    const DISCParticipantAssertFlags flags = {1, 0};
    ASSERT_EQ(b->discoverBy(*a, DISC_SEDP_BUILTIN_ENDPOINT_MASK, &flags), 1);
    const MIGGuid guid = b->guid();
    auto unregister = [&](int32_t fully) {
        DISCSimpleEndpointDiscoveryPluginPDFListener_onBeforeRemoteParticipantUnregistered(
            &a->plugin->endpointDiscoveryListener, a->plugin->registration, &guid, 1, fully, &flags, nullptr,
            a->worker());
    };
    // Another participant discovery plug-in still speaks for it.
    unregister(0);
    EXPECT_EQ(Disc_countRemoteEndpoints(a->pres.service(), a->worker(), guid.prefix, nullptr), 4);
    unregister(1);
    EXPECT_EQ(Disc_countRemoteEndpoints(a->pres.service(), a->worker(), guid.prefix, nullptr), 0);
}

// A remote participant's announcers are registered each with the topic and type names of what it
// announces and with the send-queue size our detector of that topic keeps per remote writer: the
// two detectors given different limits tell each announcer's registration from the other's.
TEST_F(SedpAnnounceConcurrency, EachRemoteAnnouncerIsRegisteredWithItsOwnTopicsDetectorLimit) {
    a = std::make_unique<SedpSide>(0x21, 26570);
    b = std::make_unique<SedpSide>(0x22, 26571);
    a->adjustDefaults = [](DISCSimpleEndpointDiscoveryPluginProperty *property) {
        property->subscriptionReader.readerResourceLimits.maxSamplesPerRemoteWriter = 12;
        property->publicationReader.readerResourceLimits.maxSamplesPerRemoteWriter = 34;
    };
    ASSERT_TRUE(a->start());
    ASSERT_TRUE(b->start());
    ASSERT_EQ(b->discoverBy(*a), 1);
    struct Case {
        MIGEntityId announcer;
        int32_t sendQueueSize;
        const char *topicName;
        const char *typeName;
    };
    const Case cases[] = {
        {DISC_SEDP_SUBSCRIPTION_WRITER_OBJECT_ID, 12, DISC_SUBSCRIPTION_TOPIC_NAME, DISC_SUBSCRIPTION_TYPE_NAME},
        {DISC_SEDP_PUBLICATION_WRITER_OBJECT_ID, 34, DISC_PUBLICATION_TOPIC_NAME, DISC_PUBLICATION_TYPE_NAME},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.topicName);
        const MIGGuid guid = {b->guid().prefix, c.announcer};
        char topic[256] = "";
        char type[256] = "";
        char partition[256] = "";
        unsigned char octets[3][64] = {};
        PRESPsRemoteWriterProperty registered = {};
        registered.topicName = topic;
        registered.typeName = type;
        registered.userData = {64, 0, octets[0]};
        registered.groupData = {64, 0, octets[1]};
        registered.topicData = {64, 0, octets[2]};
        registered.partition = {256, 0, partition};
        int32_t failReason = 0;
        ASSERT_TRUE(PRESPsService_getRemoteWriterProperty(a->pres.service(), &failReason, &registered, nullptr,
                                                          &guid, a->worker()))
            << failReason;
        EXPECT_EQ(registered.sendQueueSize, c.sendQueueSize);
        EXPECT_STREQ(topic, c.topicName);
        EXPECT_STREQ(type, c.typeName);
    }
}

}  // namespace
// What our endpoints announce of their durations and representation: every one names XCDR; a
// writer offers its deadline, latency budget and lease rounded down to the fraction below the
// nanoseconds they stand for, a reader requests them rounded up, so that a peer that reads them
// back in nanoseconds rounded down and compares strictly finds equal durations equal (300 ms:
// 1288490188 offered, 1288490189 requested). Exact, infinite and whole-second ones travel as they
// are.
TEST(SedpAnnounceValues, OffersRoundDownRequestsRoundUpAndBothNameXcdr) {
    const struct {
        const char *name;
        QAVClockTime nearest;  // what the API's conversion holds
        uint32_t offered;
        uint32_t requested;
    } cases[] = {
        {"300 ms", {0, 1288490189u}, 1288490188u, 1288490189u},
        {"1 ms", {0, 4294967u}, 4294967u, 4294968u},
        {"1 ns", {0, 4u}, 4u, 5u},
        {"500 ms", {0, 0x80000000u}, 0x80000000u, 0x80000000u},
        {"2 s", {2, 0}, 0, 0},
        {"infinite", QAVClockTime_INFINITE, QAVClockTime_INFINITE.frac, QAVClockTime_INFINITE.frac},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PRESPsWriterProperty writer = {};
        writer.deadline = c.nearest;
        writer.latencyBudget = c.nearest;
        writer.liveliness.leaseDuration = c.nearest;
        DISCPublicationParameter publication = {};
        DISCSimpleEndpointDiscoveryPlugin_fillPublicationParameter(&publication, &writer);
        PRESPsReaderProperty reader = {};
        reader.deadline = c.nearest;
        reader.latencyBudget = c.nearest;
        reader.liveliness.leaseDuration = c.nearest;
        DISCSubscriptionParameter subscription = {};
        DISCSimpleEndpointDiscoveryPlugin_fillSubscriptionParameter(&subscription, &reader);
        for (const QAVClockTime &offered :
             {publication.deadline, publication.latencyBudget, publication.liveliness.leaseDuration}) {
            EXPECT_EQ(offered.sec, c.nearest.sec);
            EXPECT_EQ(offered.frac, c.offered);
        }
        for (const QAVClockTime &requested :
             {subscription.deadline, subscription.latencyBudget, subscription.liveliness.leaseDuration}) {
            EXPECT_EQ(requested.sec, c.nearest.sec);
            EXPECT_EQ(requested.frac, c.requested);
        }
        for (const PRESDataRepresentationQosPolicy &announced :
             {publication.dataRepresentation, subscription.dataRepresentation}) {
            ASSERT_EQ(announced.count, 1);
            EXPECT_EQ(announced.value[0], PRES_DATA_REPRESENTATION_XCDR);
        }
    }
}

}  // namespace disctest
