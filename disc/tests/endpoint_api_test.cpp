// The endpoint discovery plug-in API on a real presentation participant and service, with a real
// plug-in manager: what an assertion stores in "DISC_RemoteWriters" and "DISC_RemoteReaders" and
// in the service, how several plug-ins count, the walk over one participant's endpoints, and,
// between two participants over UDPv4 loopback, that a writer and a reader asserted through the
// API match the local endpoints of their topic and exchange samples.

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "disc/tests/plugin_api_fixture.h"
#include "platform/tests/log_capture.h"
#include "pres/participant/participant.h"
#include "pres/tests/ps_end_to_end_fixture.h"
#include "pres/tests/ps_pair_type.h"
#include "pres/tests/ps_reader_fixture.h"
#include "pres/tests/ps_service_fixture.h"

namespace disctest {
namespace {

const MIGGuidPrefix REMOTE = {0xA1, 0xA2, 0xA3};
// Hashed to the same bucket as REMOTE (same first word) and ordered right after it.
const MIGGuidPrefix NEIGHBOUR = {0xA1, 0xA2, 0xA4};
const DISCParticipantAssertFlags ANNOUNCED = {1, 0};
constexpr MIGEntityId WRITER_ID = 0x00000102;
constexpr MIGEntityId OTHER_WRITER_ID = 0x00000202;
constexpr MIGEntityId READER_ID = 0x00000107;

class EndpointApiTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(f.create(), nullptr);
        DiscApiManagerOptions options;
        options.pdps = 1;
        options.edps = 2;
        m = std::make_unique<DiscApiManager>(f.participant, f.database, f.worker, options);
        ASSERT_TRUE(m->ok());
    }
    void TearDown() override { m.reset(); }

    int assertParticipant(const MIGGuidPrefix &prefix) {
        DiscApiParticipantSample sample(prefix);
        return DISCParticipantDiscoveryPlugin_assertRemoteParticipant(
            m->pdp(0), nullptr, nullptr, &sample.data, nullptr, nullptr, &ANNOUNCED, f.worker);
    }
    int assertWriter(int edp, const DiscApiPublicationSample &sample, int32_t *reason = nullptr) {
        return DISCEndpointDiscoveryPlugin_assertRemoteWriter(m->edp(edp), reason, &sample.data, nullptr,
                                                              nullptr, f.worker);
    }
    bool discHas(int32_t kind, const MIGGuid &guid, DISCRemoteEndpointRW *out = nullptr) {
        DISCRemoteEndpointRW r = {};
        const bool found = m->endpointRecord(kind, guid, &r);
        if (out != nullptr) {
            *out = r;
        }
        return found;
    }
    bool presHas(const MIGGuid &guid) { return DiscApi_presHasRemoteEndpoint(f.service, guid, f.worker); }

    prestest::PsServiceFixture f;
    std::unique_ptr<DiscApiManager> m;
};

// A publication whose key names a reader, or a subscription whose key names a writer, is refused
// before the presentation layer reads its property as the other kind's.
TEST_F(EndpointApiTest, AnEndpointOfTheOtherKindIsRefused) {
    ASSERT_EQ(assertParticipant(REMOTE), 1);
    DiscApiPublicationSample writer(REMOTE, READER_ID, "Square", "ShapeType");
    DiscApiSubscriptionSample reader(REMOTE, WRITER_ID, "Square", "ShapeType");
    LogCapture log(&QAVLog_g_maskDisc);
    EXPECT_EQ(assertWriter(0, writer), 0);
    EXPECT_EQ(DISCEndpointDiscoveryPlugin_assertRemoteReader(m->edp(0), nullptr, &reader.data, nullptr,
                                                             nullptr, f.worker),
              0);
    EXPECT_FALSE(discHas(DISC_ENDPOINT_KIND_WRITER, writer.data.endpointGuid));
    EXPECT_FALSE(discHas(DISC_ENDPOINT_KIND_READER, reader.data.endpointGuid));
    EXPECT_FALSE(presHas(writer.data.endpointGuid));
    EXPECT_FALSE(presHas(reader.data.endpointGuid));
    EXPECT_NE(log.text().find("bad parameter endpoint kind"), std::string::npos) << log.text();
}

// An endpoint of a participant the presentation layer does not know yet is dropped without trace
// and taken when announced again after its participant; an endpoint of the local participant is
// refused with reason 3.
TEST_F(EndpointApiTest, AnEndpointBeforeItsParticipantIsDroppedAndTakenAfterIt) {
    DiscApiPublicationSample writer(REMOTE, WRITER_ID, "Square", "ShapeType");
    // Only the remote-debug level: a departed or unknown peer's endpoints are no warning.
    LogCapture log(&QAVLog_g_maskDisc, QAVLog_LEVEL_REMOTE);
    ASSERT_EQ(assertWriter(0, writer), 1);
    EXPECT_FALSE(discHas(DISC_ENDPOINT_KIND_WRITER, writer.data.endpointGuid));
    EXPECT_FALSE(presHas(writer.data.endpointGuid));
    EXPECT_NE(log.text().find("remote participant of remote endpoint not previously asserted: " +
                              DiscApi_text(DiscApi_participantGuid(REMOTE))),
              std::string::npos)
        << log.text();

    ASSERT_EQ(assertParticipant(REMOTE), 1);
    ASSERT_EQ(assertWriter(0, writer), 1);
    DISCRemoteEndpointRW r = {};
    ASSERT_TRUE(discHas(DISC_ENDPOINT_KIND_WRITER, writer.data.endpointGuid, &r));
    EXPECT_EQ(r.assertCount, 1);
    EXPECT_EQ(r.assertedBy[0], 1);
    EXPECT_TRUE(presHas(writer.data.endpointGuid));

    DiscApiPublicationSample own(f.participant->guid.prefix, WRITER_ID, "Square", "ShapeType");
    int32_t reason = 0;
    EXPECT_EQ(assertWriter(0, own, &reason), 0);
    EXPECT_EQ(reason, DISC_API_REASON_LOCAL_ENTITY);
    EXPECT_FALSE(presHas(own.data.endpointGuid));
}

// Two plug-ins asserting one writer: the first unregistration only counts down; the second
// deletes the record, while the service keeps the endpoint until it is removed. Removal deletes
// the record and the service's endpoint even while another plug-in still asserts it.
TEST_F(EndpointApiTest, PluginsCountAndRemovalIsUnconditional) {
    ASSERT_EQ(assertParticipant(REMOTE), 1);
    DiscApiPublicationSample writer(REMOTE, WRITER_ID, "Square", "ShapeType");
    const MIGGuid &guid = writer.data.endpointGuid;
    ASSERT_EQ(assertWriter(0, writer), 1);
    ASSERT_EQ(assertWriter(1, writer), 1);
    DISCRemoteEndpointRW r = {};
    ASSERT_TRUE(discHas(DISC_ENDPOINT_KIND_WRITER, guid, &r));
    EXPECT_EQ(r.assertCount, 2);

    ASSERT_EQ(
        DISCEndpointDiscoveryPlugin_unregisterRemoteWriter(m->edp(0), nullptr, &guid, nullptr, f.worker), 1);
    ASSERT_TRUE(discHas(DISC_ENDPOINT_KIND_WRITER, guid, &r));
    EXPECT_EQ(r.assertCount, 1);
    EXPECT_EQ(r.assertedBy[0], 0);
    EXPECT_EQ(r.assertedBy[1], 1);
    ASSERT_EQ(
        DISCEndpointDiscoveryPlugin_unregisterRemoteWriter(m->edp(1), nullptr, &guid, nullptr, f.worker), 1);
    EXPECT_FALSE(discHas(DISC_ENDPOINT_KIND_WRITER, guid));
    EXPECT_TRUE(presHas(guid));

    ASSERT_EQ(assertWriter(0, writer), 1);
    ASSERT_EQ(assertWriter(1, writer), 1);
    ASSERT_EQ(DISCEndpointDiscoveryPlugin_removeRemoteWriter(m->edp(0), nullptr, &guid, nullptr, f.worker),
              1);
    EXPECT_FALSE(discHas(DISC_ENDPOINT_KIND_WRITER, guid));
    EXPECT_FALSE(presHas(guid));
    // Nothing left to unregister or remove: successes.
    EXPECT_EQ(
        DISCEndpointDiscoveryPlugin_unregisterRemoteWriter(m->edp(1), nullptr, &guid, nullptr, f.worker), 1);
    EXPECT_EQ(DISCEndpointDiscoveryPlugin_removeRemoteWriter(m->edp(1), nullptr, &guid, nullptr, f.worker),
              1);
}

// Unregistering one participant's endpoints for one plug-in takes that participant's writers (or
// readers) out of the discovery table and stops at the first endpoint of the next participant;
// a participant without endpoints is a success with a warning. The other kind is not touched.
TEST_F(EndpointApiTest, UnregisteringAParticipantsEndpointsStopsAtTheNextParticipant) {
    ASSERT_EQ(assertParticipant(REMOTE), 1);
    ASSERT_EQ(assertParticipant(NEIGHBOUR), 1);
    DiscApiPublicationSample first(REMOTE, WRITER_ID, "Square", "ShapeType");
    DiscApiPublicationSample second(REMOTE, OTHER_WRITER_ID, "Circle", "ShapeType");
    DiscApiPublicationSample neighbours(NEIGHBOUR, WRITER_ID, "Square", "ShapeType");
    DiscApiSubscriptionSample reader(REMOTE, READER_ID, "Square", "ShapeType");
    for (const DiscApiPublicationSample *w : {&first, &second, &neighbours}) {
        ASSERT_EQ(assertWriter(0, *w), 1);
    }
    ASSERT_EQ(DISCEndpointDiscoveryPlugin_assertRemoteReader(m->edp(0), nullptr, &reader.data, nullptr,
                                                             nullptr, f.worker),
              1);

    ASSERT_EQ(DISCEndpointDiscoveryPlugin_unregisterParticipantRemoteEndpoints(
                  m->edp(0), nullptr, DISC_ENDPOINT_KIND_WRITER, &REMOTE, nullptr, f.worker),
              1);
    EXPECT_FALSE(discHas(DISC_ENDPOINT_KIND_WRITER, first.data.endpointGuid));
    EXPECT_FALSE(discHas(DISC_ENDPOINT_KIND_WRITER, second.data.endpointGuid));
    EXPECT_TRUE(discHas(DISC_ENDPOINT_KIND_WRITER, neighbours.data.endpointGuid));
    EXPECT_TRUE(discHas(DISC_ENDPOINT_KIND_READER, reader.data.endpointGuid));

    // Only the remote-debug level: a departed or unknown peer's endpoints are no warning.
    LogCapture log(&QAVLog_g_maskDisc, QAVLog_LEVEL_REMOTE);
    EXPECT_EQ(DISCEndpointDiscoveryPlugin_unregisterParticipantRemoteEndpoints(
                  m->edp(0), nullptr, DISC_ENDPOINT_KIND_WRITER, &REMOTE, nullptr, f.worker),
              1);
    EXPECT_NE(log.text().find("remote endpoint not previously asserted by plugin: 0XA1,0XA2,0XA3,0"),
              std::string::npos)
        << log.text();
    ASSERT_EQ(DISCEndpointDiscoveryPlugin_unregisterParticipantRemoteEndpoints(
                  m->edp(0), nullptr, DISC_ENDPOINT_KIND_READER, &REMOTE, nullptr, f.worker),
              1);
    EXPECT_FALSE(discHas(DISC_ENDPOINT_KIND_READER, reader.data.endpointGuid));
    EXPECT_TRUE(discHas(DISC_ENDPOINT_KIND_WRITER, neighbours.data.endpointGuid));
}

// Records another plug-in still asserts stay, and the walk steps past each of them to the next:
// every endpoint of the participant is unregistered once for the plug-in.
TEST_F(EndpointApiTest, UnregisteringAParticipantsEndpointsStepsPastTheRecordsThatStay) {
    ASSERT_EQ(assertParticipant(REMOTE), 1);
    DiscApiPublicationSample first(REMOTE, WRITER_ID, "Square", "ShapeType");
    DiscApiPublicationSample second(REMOTE, OTHER_WRITER_ID, "Circle", "ShapeType");
    for (const DiscApiPublicationSample *w : {&first, &second}) {
        ASSERT_EQ(assertWriter(0, *w), 1);
        ASSERT_EQ(assertWriter(1, *w), 1);
    }
    LogCapture log(&QAVLog_g_maskDisc);
    ASSERT_EQ(DISCEndpointDiscoveryPlugin_unregisterParticipantRemoteEndpoints(
                  m->edp(0), nullptr, DISC_ENDPOINT_KIND_WRITER, &REMOTE, nullptr, f.worker),
              1);
    EXPECT_TRUE(discHas(DISC_ENDPOINT_KIND_WRITER, first.data.endpointGuid));
    EXPECT_TRUE(discHas(DISC_ENDPOINT_KIND_WRITER, second.data.endpointGuid));
    EXPECT_EQ(log.text().find("not previously asserted"), std::string::npos) << log.text();
    ASSERT_EQ(DISCEndpointDiscoveryPlugin_unregisterParticipantRemoteEndpoints(
                  m->edp(1), nullptr, DISC_ENDPOINT_KIND_WRITER, &REMOTE, nullptr, f.worker),
              1);
    EXPECT_FALSE(discHas(DISC_ENDPOINT_KIND_WRITER, first.data.endpointGuid));
    EXPECT_FALSE(discHas(DISC_ENDPOINT_KIND_WRITER, second.data.endpointGuid));
}

// The last plug-in's unregistration of a participant unregisters its endpoints in the endpoint
// plug-ins that were offered it.
TEST_F(EndpointApiTest, AFullyUnregisteredParticipantTakesItsEndpointsOutOfTheTables) {
    ASSERT_EQ(assertParticipant(REMOTE), 1);
    DiscApiPublicationSample writer(REMOTE, WRITER_ID, "Square", "ShapeType");
    DiscApiSubscriptionSample reader(REMOTE, READER_ID, "Square", "ShapeType");
    ASSERT_EQ(assertWriter(1, writer), 1);
    ASSERT_EQ(DISCEndpointDiscoveryPlugin_assertRemoteReader(m->edp(1), nullptr, &reader.data, nullptr,
                                                             nullptr, f.worker),
              1);
    const MIGGuid participant = DiscApi_participantGuid(REMOTE);
    ASSERT_EQ(DISCParticipantDiscoveryPlugin_unregisterRemoteParticipant(m->pdp(0), nullptr, &participant,
                                                                         nullptr, &ANNOUNCED, f.worker),
              1);
    EXPECT_FALSE(discHas(DISC_ENDPOINT_KIND_WRITER, writer.data.endpointGuid));
    EXPECT_FALSE(discHas(DISC_ENDPOINT_KIND_READER, reader.data.endpointGuid));
}

// A fully unregistered participant stays in the presentation layer until its lease check purges
// it, but discovery no longer records it: an endpoint announced in between is dropped like one of
// an unknown participant (else no removal of the participant would find it) and is taken once the
// participant is announced again.
TEST_F(EndpointApiTest, AnEndpointOfAFullyUnregisteredParticipantIsDroppedAndTakenAfterItsReturn) {
    ASSERT_EQ(assertParticipant(REMOTE), 1);
    const MIGGuid participant = DiscApi_participantGuid(REMOTE);
    ASSERT_EQ(DISCParticipantDiscoveryPlugin_unregisterRemoteParticipant(m->pdp(0), nullptr, &participant,
                                                                         nullptr, &ANNOUNCED, f.worker),
              1);
    PRESRemoteParticipantProperty property = {};
    ASSERT_TRUE(PRESParticipant_getRemoteParticipantProperty(f.participant, &property, &REMOTE, f.worker));

    DiscApiSubscriptionSample reader(REMOTE, READER_ID, "Square", "ShapeType");
    auto assertReader = [&] {
        return DISCEndpointDiscoveryPlugin_assertRemoteReader(m->edp(0), nullptr, &reader.data, nullptr,
                                                              nullptr, f.worker);
    };
    // Only the remote-debug level: a departed or unknown peer's endpoints are no warning.
    LogCapture log(&QAVLog_g_maskDisc, QAVLog_LEVEL_REMOTE);
    ASSERT_EQ(assertReader(), 1);
    EXPECT_FALSE(discHas(DISC_ENDPOINT_KIND_READER, reader.data.endpointGuid));
    EXPECT_FALSE(presHas(reader.data.endpointGuid));
    EXPECT_NE(log.text().find("remote participant of remote endpoint not previously asserted: " +
                              DiscApi_text(participant)),
              std::string::npos)
        << log.text();
    ASSERT_EQ(DISCParticipantDiscoveryPlugin_removeRemoteParticipant(m->pdp(0), nullptr, &participant,
                                                                     nullptr, &ANNOUNCED, f.worker),
              1);
    EXPECT_FALSE(discHas(DISC_ENDPOINT_KIND_READER, reader.data.endpointGuid));

    ASSERT_EQ(assertParticipant(REMOTE), 1);
    ASSERT_EQ(assertReader(), 1);
    EXPECT_TRUE(discHas(DISC_ENDPOINT_KIND_READER, reader.data.endpointGuid));
    EXPECT_TRUE(presHas(reader.data.endpointGuid));
}

// ---- the built-in readers ----

// Keyed Pair readers of a real service stand in for the DCPSParticipant and DCPSPublication
// readers; their converters keep the entity id of the discovered GUID and the source time's
// seconds.
class BuiltinReaderApiTest : public prestest::PsReaderTest {
protected:
    void SetUp() override {
        prestest::PsReaderTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        DiscApiManagerOptions options;
        options.pdps = 1;
        options.edps = 1;
        m = std::make_unique<DiscApiManager>(f.participant, f.database, worker(), options);
        ASSERT_TRUE(m->ok());
        ASSERT_NE(participants = keyedReader(), nullptr);
        ASSERT_NE(publications = keyedReader(), nullptr);
        ASSERT_EQ(DISCPluginManager_registerBuiltinTopic(m->manager, DISC_ENTITY_KIND_INDEX_PARTICIPANT,
                                                         handle(participants), convertParticipant, worker()),
                  1);
        ASSERT_EQ(DISCPluginManager_registerBuiltinTopic(m->manager, DISC_ENTITY_KIND_INDEX_PUBLICATION,
                                                         handle(publications), convertPublication, worker()),
                  1);
    }
    void TearDown() override {
        m.reset();
        prestest::PsReaderTest::TearDown();
    }

    static bool convertParticipant(void *destination, const void *source, void *) {
        const auto *p = static_cast<const DISCBuiltinTopicParticipantData *>(source);
        *static_cast<prestest::Pair *>(destination) = {(int32_t)p->participantGuid.prefix.hostId, 0};
        return true;
    }
    static bool convertPublication(void *destination, const void *source, void *) {
        const auto *p = static_cast<const DISCBuiltinTopicPublicationData *>(source);
        *static_cast<prestest::Pair *>(destination) = {(int32_t)p->endpointGuid.objectId,
                                                       (int32_t)std::strlen(p->parameter->topicName)};
        return true;
    }
    // What the reader holds now: {id, value, instance state, source seconds} per sample.
    std::vector<std::array<int32_t, 4>> contents(PRESLocalEndpoint *reader) {
        Loan loan;
        std::vector<std::array<int32_t, 4>> out;
        if (!readOrTake(false, reader, &loan)) {
            ADD_FAILURE() << "read failed";
            return out;
        }
        for (int32_t i = 0; i < loan.count; ++i) {
            const bool valid = loan.infos[i]->valid_data != 0;
            out.push_back({valid ? loan.sample(i).id : -1, valid ? loan.sample(i).value : -1,
                           loan.infos[i]->instance_state, loan.infos[i]->source_timestamp.sec});
        }
        return out;
    }

    std::unique_ptr<DiscApiManager> m;
    PRESLocalEndpoint *participants = nullptr;
    PRESLocalEndpoint *publications = nullptr;
};

// The participant reader gets a write per assertion, with the origin's source time, and a
// dispose at removal. The publication reader gets user writers only: a remote built-in writer
// is asserted in the service but never reported.
TEST_F(BuiltinReaderApiTest, UserEntitiesReachTheBuiltinReadersAndBuiltinEndpointsDoNot) {
    DiscApiParticipantSample sample(REMOTE);
    const DISCSampleOrigin origin = {{REMOTE, 0x000100c2}, {77, 0}};
    ASSERT_EQ(DISCParticipantDiscoveryPlugin_assertRemoteParticipant(
                  m->pdp(0), nullptr, nullptr, &sample.data, &origin, nullptr, &ANNOUNCED, worker()),
              1);
    DiscApiPublicationSample user(REMOTE, WRITER_ID, "Square", "ShapeType");
    DiscApiPublicationSample builtin(REMOTE, 0x000003c2, "DISCPublication", "DISCPublicationParameter");
    for (const DiscApiPublicationSample *w : {&user, &builtin}) {
        ASSERT_EQ(DISCEndpointDiscoveryPlugin_assertRemoteWriter(m->edp(0), nullptr, &w->data, nullptr,
                                                                 nullptr, worker()),
                  1);
    }
    EXPECT_TRUE(DiscApi_presHasRemoteEndpoint(service(), builtin.data.endpointGuid, worker()));
    using Row = std::array<int32_t, 4>;
    EXPECT_EQ(contents(publications),
              (std::vector<Row>{{(int32_t)WRITER_ID, 6, PRES_ALIVE_INSTANCE_STATE, -1}}));
    EXPECT_EQ(contents(participants), (std::vector<Row>{{0xA1, 0, PRES_ALIVE_INSTANCE_STATE, 77}}));

    ASSERT_EQ(DISCEndpointDiscoveryPlugin_removeRemoteWriter(m->edp(0), nullptr, &user.data.endpointGuid,
                                                             nullptr, worker()),
              1);
    const MIGGuid guid = DiscApi_participantGuid(REMOTE);
    ASSERT_EQ(DISCParticipantDiscoveryPlugin_removeRemoteParticipant(m->pdp(0), nullptr, &guid, nullptr,
                                                                     &ANNOUNCED, worker()),
              1);
    for (PRESLocalEndpoint *reader : {publications, participants}) {
        const std::vector<Row> rows = contents(reader);
        ASSERT_FALSE(rows.empty());
        for (const Row &row : rows) {
            EXPECT_EQ(row[2], PRES_NOT_ALIVE_DISPOSED_INSTANCE_STATE);
        }
    }
}

// ---- two participants over UDPv4 loopback ----

class EndpointApiEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!prestest::PsEndToEnd_inPrivateNetns()) {
            GTEST_SKIP() << "opens sockets: run inside scripts/netns (scripts/test does so)";
        }
        ASSERT_TRUE(logger.ok());
        writing = std::make_unique<prestest::PsEndToEndParticipant>(0x31, PORT);
        reading = std::make_unique<prestest::PsEndToEndParticipant>(0x32, PORT + 1);
        ASSERT_TRUE(writing->start(prestest::Pair_plugin()));
        ASSERT_TRUE(reading->start(prestest::PsEndToEnd_readerPlugin()));
        DiscApiManagerOptions options;
        options.pdps = 1;
        options.edps = 1;
        writingManager = std::make_unique<DiscApiManager>(
            writing->service()->participant, writing->service()->database, writing->worker(), options);
        readingManager = std::make_unique<DiscApiManager>(
            reading->service()->participant, reading->service()->database, reading->worker(), options);
        ASSERT_TRUE(writingManager->ok() && readingManager->ok());
    }
    void TearDown() override {
        readingManager.reset();
        writingManager.reset();
        reading.reset();
        writing.reset();
    }

    // What participant discovery learned of the other side: its prefix and where it listens.
    int announceParticipant(DiscApiManager &to, prestest::PsEndToEndParticipant &side,
                            prestest::PsEndToEndParticipant &of, uint32_t port) {
        DiscApiParticipantSample sample(of.service()->participant->guid.prefix, port);
        return DISCParticipantDiscoveryPlugin_assertRemoteParticipant(
            to.pdp(0), nullptr, nullptr, &sample.data, nullptr, nullptr, &ANNOUNCED, side.worker());
    }

    static constexpr uint32_t PORT = 24610;
    prestest::PsEndToEndLogger logger;
    std::unique_ptr<prestest::PsEndToEndParticipant> writing;
    std::unique_ptr<prestest::PsEndToEndParticipant> reading;
    std::unique_ptr<DiscApiManager> writingManager;
    std::unique_ptr<DiscApiManager> readingManager;
};

// A writer and a reader of one topic, each asserted on the other side through the API from a
// hand-made discovery sample, match, and what the writer writes reaches the reader. Removing the
// writer's participant on the reading side takes the match away again.
TEST_F(EndpointApiEndToEndTest, EndpointsAssertedThroughTheApiMatchAndExchangeSamples) {
    PRESPsWriterProperty writerProperty = PRES_PS_WRITER_PROPERTY_DEFAULT;
    writerProperty.reliability.kind = PRES_RELIABILITY_RELIABLE;
    writerProperty.history = {PRES_HISTORY_KEEP_LAST, 1, 4};
    writerProperty.resourceLimits = {64, 64, -1, 8, 8, -1, 4, 1};
    PRESPsReaderProperty readerProperty = PRES_PS_READER_PROPERTY_DEFAULT;
    readerProperty.reliability.kind = PRES_RELIABILITY_RELIABLE;
    readerProperty.history = {PRES_HISTORY_KEEP_LAST, 1, 4};
    readerProperty.resourceLimits = {64, 64, -1, 8, 8, -1, 4, 1};
    prestest::PsEndToEndWriterSpy writerSpy;
    prestest::PsEndToEndReaderSpy readerSpy;
    PRESLocalEndpoint *writer = writing->writer(writerProperty, &writerSpy);
    PRESLocalEndpoint *reader = reading->reader(readerProperty, &readerSpy);
    ASSERT_NE(writer, nullptr);
    ASSERT_NE(reader, nullptr);

    ASSERT_EQ(announceParticipant(*readingManager, *reading, *writing, PORT), 1);
    ASSERT_EQ(announceParticipant(*writingManager, *writing, *reading, PORT + 1), 1);
    DiscApiPublicationSample publication(writer->guid.prefix, writer->guid.objectId, "EndToEnd", "Pair");
    DiscApiSubscriptionSample subscription(reader->guid.prefix, reader->guid.objectId, "EndToEnd", "Pair");
    ASSERT_EQ(DISCEndpointDiscoveryPlugin_assertRemoteWriter(
                  readingManager->edp(0), nullptr, &publication.data, nullptr, nullptr, reading->worker()),
              1);
    ASSERT_EQ(DISCEndpointDiscoveryPlugin_assertRemoteReader(
                  writingManager->edp(0), nullptr, &subscription.data, nullptr, nullptr, writing->worker()),
              1);
    ASSERT_TRUE(readerSpy.matches.waitFor(1)) << "the reader never matched the asserted writer";
    ASSERT_TRUE(writerSpy.matches.waitFor(1)) << "the writer never matched the asserted reader";

    const prestest::Pair pair = {7, 70};
    int32_t failReason = 0;
    ASSERT_TRUE(prestest::PsEndToEnd_write(*writing, writer, &pair, &failReason)) << std::hex << failReason;
    std::vector<prestest::PsEndToEndTaken> taken;
    ASSERT_TRUE(
        prestest::PsEndToEnd_takeUntil(*reading, reader, &taken, [](const auto &t) { return !t.empty(); }));
    ASSERT_TRUE(taken[0].validData);
    EXPECT_EQ(taken[0].pair.value, 70);

    const MIGGuid writingParticipant = DiscApi_participantGuid(writer->guid.prefix);
    ASSERT_EQ(
        DISCParticipantDiscoveryPlugin_removeRemoteParticipant(
            readingManager->pdp(0), nullptr, &writingParticipant, nullptr, &ANNOUNCED, reading->worker()),
        1);
    EXPECT_TRUE(readerSpy.matches.waitFor(0)) << "the reader kept the removed participant's writer";
}

}  // namespace
}  // namespace disctest
