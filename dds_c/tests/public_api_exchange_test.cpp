// ShapeType on "Square" between an application of ours, written against the public C API alone
// (with the tests' type plug-in), and a Cyclone DDS peer (a child process): both directions in one
// test, reliable and best effort, every sample with its values; and a transient-local keep-last-5
// writer of ours serving a late-joining Cyclone reader its last five samples.
// Needs scripts/netns and the Cyclone DDS shape peer; skips without them.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "dds_c/dds_data_reader.h"
#include "dds_c/dds_data_writer.h"
#include "dds_c/dds_domain_participant.h"
#include "dds_c/dds_domain_participant_factory.h"
#include "dds_c/dds_publisher.h"
#include "dds_c/dds_subscriber.h"
#include "dds_c/dds_topic.h"
#include "dds_c/tests/own_factory_fixture.h"
#include "dds_c/tests/support/eventually.h"
#include "disc/tests/support/shape_peer_process.h"
#include "pres/tests/ps_shape_type.h"

namespace {

using prestest::ShapeType;

constexpr auto BOUND = std::chrono::seconds(20);
// A domain of this file's own: ctest runs other peers' tests beside it.
constexpr DDS_DomainId_t DOMAIN_ID = 66;
constexpr int SAMPLES = 5;
// Seconds a peer runs at most: one left behind by a test process that died still goes.
constexpr const char *PEER_LIFETIME = "60";

std::string Shape_line(const char *verb, const ShapeType &shape) {
    return std::string(verb) + " " + shape.color + " " + std::to_string(shape.x) + " " +
           std::to_string(shape.y) + " " + std::to_string(shape.shapesize);
}

bool hasLine(disctest::ShapePeerProcess &peer, const std::string &expected) {
    return !peer.waitForLine([&](const std::string &line) { return line == expected; }, BOUND).empty();
}

using ddstest::eventually;

class PublicApiExchangeTest : public ddstest::OwnFactoryTest {
protected:
    void SetUp() override {
        if (getenv("VORN_IN_PRIVATE_NETNS") == nullptr) {
            GTEST_SKIP() << "needs scripts/netns";
        }
        if (disctest::ShapePeer_path().empty()) {
            GTEST_SKIP() << "the Cyclone DDS peer was not built";
        }
        ASSERT_NO_FATAL_FAILURE(startFactory());
        ASSERT_NO_FATAL_FAILURE(useLoopback());
        // A participant that joins later hears of us when we announce again, as we do to each one
        // we discover: quickly here, so that each peer matches within a fraction of a second.
        qos.discovery_config.min_initial_participant_announcement_period = {0, 50000000};
        qos.discovery_config.max_initial_participant_announcement_period = {0, 100000000};
        participant = DDS_DomainParticipantFactory_create_participant(factory, DOMAIN_ID, &qos, nullptr, 0);
        ASSERT_NE(participant, nullptr);
        plugin = prestest::Shape_plugin();
        ASSERT_EQ(DDS_DomainParticipant_register_type(participant, "ShapeType", &plugin, nullptr),
                  DDS_RETCODE_OK);
        topic = DDS_DomainParticipant_create_topic(participant, "Square", "ShapeType", DDS_TOPIC_QOS_DEFAULT,
                                                   nullptr, 0);
        ASSERT_NE(topic, nullptr);
        publisher =
            DDS_DomainParticipant_create_publisher(participant, DDS_PUBLISHER_QOS_DEFAULT, nullptr, 0);
        ASSERT_NE(publisher, nullptr);
        subscriber =
            DDS_DomainParticipant_create_subscriber(participant, DDS_SUBSCRIBER_QOS_DEFAULT, nullptr, 0);
        ASSERT_NE(subscriber, nullptr);
    }
    void TearDown() override {
        if (participant != nullptr) {
            EXPECT_EQ(DDS_DomainParticipant_delete_contained_entities(participant), DDS_RETCODE_OK);
            EXPECT_EQ(DDS_DomainParticipantFactory_delete_participant(factory, participant), DDS_RETCODE_OK);
        }
        if (factory != nullptr) {
            finishFactory();
        }
    }

    DDS_DataWriter *makeWriter(DDS_ReliabilityQosPolicyKind reliability,
                               DDS_DurabilityQosPolicyKind durability, DDS_Long depth) {
        DDS_DataWriterQos writerQos;
        DDS_DataWriterQos_initialize(&writerQos);
        EXPECT_EQ(DDS_Publisher_get_default_datawriter_qos(publisher, &writerQos), DDS_RETCODE_OK);
        writerQos.reliability.kind = reliability;
        writerQos.durability.kind = durability;
        writerQos.history.kind = DDS_KEEP_LAST_HISTORY_QOS;
        writerQos.history.depth = depth;
        DDS_DataWriter *writer = DDS_Publisher_create_datawriter(publisher, topic, &writerQos, nullptr, 0);
        DDS_DataWriterQos_finalize(&writerQos);
        return writer;
    }
    DDS_DataReader *makeReader(DDS_ReliabilityQosPolicyKind reliability) {
        DDS_DataReaderQos readerQos = DDS_DataReaderQos_INITIALIZER;
        EXPECT_EQ(DDS_Subscriber_get_default_datareader_qos(subscriber, &readerQos), DDS_RETCODE_OK);
        readerQos.reliability.kind = reliability;
        readerQos.history.kind = DDS_KEEP_LAST_HISTORY_QOS;
        readerQos.history.depth = 10;
        DDS_DataReader *reader = DDS_Subscriber_create_datareader(
            subscriber, DDS_Topic_as_topicdescription(topic), &readerQos, nullptr, 0);
        DDS_DataReaderQos_finalize(&readerQos);
        return reader;
    }

    // Our writer to a Cyclone reader of the same reliability: matched on both sides first, so
    // that best effort too has every sample reach a reader that knows the writer. A reliable
    // Cyclone reader may still pass over what came before the first heartbeat of ours it handled,
    // and it takes samples before it handled any: probes go until one arrives and, when reliable,
    // is acknowledged (disctest::ShapePeer_syncWith), then the samples under test.
    void writeToCycloneReader(DDS_ReliabilityQosPolicyKind reliability) {
        const bool reliable = reliability == DDS_RELIABLE_RELIABILITY_QOS;
        disctest::ShapePeerProcess peer;
        ASSERT_TRUE(peer.start({"sub", reliable ? "-r" : "-b", "-i", std::to_string(DOMAIN_ID), "-k", "10",
                                "-d", PEER_LIFETIME}));
        ASSERT_FALSE(
            peer.waitForLine([](const std::string &l) { return l.rfind("ready ", 0) == 0; }, BOUND).empty())
            << peer.transcript();
        DDS_DataWriter *writer = makeWriter(reliability, DDS_VOLATILE_DURABILITY_QOS, 10);
        ASSERT_NE(writer, nullptr);
        ASSERT_TRUE(hasLine(peer, "matched 1")) << peer.transcript();
        DDS_PublicationMatchedStatus matched = {};
        ASSERT_TRUE(eventually([&] {
            return DDS_DataWriter_get_publication_matched_status(writer, &matched) == DDS_RETCODE_OK &&
                   matched.current_count == 1;
        }));
        const DDS_Duration_t acknowledged = {10, 0};
        const bool probed = disctest::ShapePeer_syncWith(
            peer, [](const std::string &l) { return l.rfind("sample PROBE ", 0) == 0; },
            [&] {
                const ShapeType probe = prestest::Shape_make("PROBE", 0, 0, 1);
                return DDS_DataWriter_write_untyped(writer, &probe, &DDS_HANDLE_NIL) == DDS_RETCODE_OK;
            },
            reliable ? std::function<bool()>([&] {
                return DDS_DataWriter_wait_for_acknowledgments(writer, &acknowledged) == DDS_RETCODE_OK;
            })
                     : nullptr,
            BOUND);
        ASSERT_TRUE(probed) << peer.transcript();
        std::vector<std::string> expected;
        for (int i = 0; i < SAMPLES; ++i) {
            const ShapeType shape = prestest::Shape_make("ORANGE", 7 * i + 1, -3 * i, 20 + i);
            ASSERT_EQ(DDS_DataWriter_write_untyped(writer, &shape, &DDS_HANDLE_NIL), DDS_RETCODE_OK);
            expected.push_back(Shape_line("sample", shape));
        }
        ASSERT_TRUE(hasLine(peer, expected.back())) << peer.transcript();
        EXPECT_EQ(peer.linesStartingWith("sample ORANGE "), expected) << peer.transcript();
        // Gone before the other direction: a reader of ours would match it at once, and its
        // matched count would no longer tell whether the Cyclone writer is known.
        EXPECT_EQ(DDS_Publisher_delete_datawriter(publisher, writer), DDS_RETCODE_OK);
    }

    // A Cyclone writer to our reader. The peer writes once it matches two readers of ours; the
    // first is checked only after our side matched its writer, so no sample can reach it before
    // it knows where samples come from (best effort would lose those).
    void readFromCycloneWriter(DDS_ReliabilityQosPolicyKind reliability) {
        const bool reliable = reliability == DDS_RELIABLE_RELIABILITY_QOS;
        disctest::ShapePeerProcess peer;
        ASSERT_TRUE(
            peer.start({"pub", reliable ? "-r" : "-b", "-i", std::to_string(DOMAIN_ID), "-c", "PURPLE", "-k",
                        "10", "-n", std::to_string(SAMPLES), "-m", "2", "-p", "20", "-d", PEER_LIFETIME}));
        DDS_DataReader *reader = makeReader(reliability);
        ASSERT_NE(reader, nullptr);
        DDS_SubscriptionMatchedStatus matched = {};
        ASSERT_TRUE(eventually([&] {
            return DDS_DataReader_get_subscription_matched_status(reader, &matched) == DDS_RETCODE_OK &&
                   matched.current_count == 1;
        })) << peer.transcript();
        ASSERT_TRUE(hasLine(peer, "matched 1")) << peer.transcript();
        ASSERT_NE(makeReader(reliability), nullptr);
        // The peer moves x by 5 and y by 3 from (0, 0): this is its last sample.
        ASSERT_TRUE(hasLine(peer, "wrote PURPLE " + std::to_string(5 * (SAMPLES - 1)) + " " +
                                      std::to_string(3 * (SAMPLES - 1)) + " 30"))
            << peer.transcript();

        std::vector<std::string> received;
        ASSERT_TRUE(eventually([&] {
            ShapeType shape = {};
            DDS_SampleInfo info = {};
            while (DDS_DataReader_read_or_take_next_sample_untypedI(reader, &shape, &info,
                                                                    DDS_BOOLEAN_TRUE) == DDS_RETCODE_OK) {
                EXPECT_TRUE(info.valid_data);
                EXPECT_TRUE(info.publication_handle.is_valid);
                received.push_back(Shape_line("wrote", shape));
            }
            return received.size() >= static_cast<size_t>(SAMPLES);
        })) << peer.transcript();
        EXPECT_EQ(received, peer.linesStartingWith("wrote ")) << peer.transcript();
    }

    DDS_DomainParticipant *participant = nullptr;
    PRESTypePlugin plugin = {};
    DDS_Topic *topic = nullptr;
    DDS_Publisher *publisher = nullptr;
    DDS_Subscriber *subscriber = nullptr;
};

class PublicApiExchangeBothWaysTest : public PublicApiExchangeTest,
                                      public ::testing::WithParamInterface<DDS_ReliabilityQosPolicyKind> {};

TEST_P(PublicApiExchangeBothWaysTest, EverySampleArrivesWithItsValuesBothWays) {
    {
        SCOPED_TRACE("our writer to the Cyclone reader");
        ASSERT_NO_FATAL_FAILURE(writeToCycloneReader(GetParam()));
    }
    {
        SCOPED_TRACE("the Cyclone writer to our reader");
        ASSERT_NO_FATAL_FAILURE(readFromCycloneWriter(GetParam()));
    }
}

INSTANTIATE_TEST_SUITE_P(ReliableAndBestEffort, PublicApiExchangeBothWaysTest,
                         ::testing::Values(DDS_RELIABLE_RELIABILITY_QOS, DDS_BEST_EFFORT_RELIABILITY_QOS),
                         [](const ::testing::TestParamInfo<DDS_ReliabilityQosPolicyKind> &info) {
                             return info.param == DDS_RELIABLE_RELIABILITY_QOS ? std::string("Reliable")
                                                                               : std::string("BestEffort");
                         });

// Eight samples written with no reader about; a transient-local Cyclone reader that joins later
// gets the five the writer keeps, oldest first, and nothing older.
TEST_F(PublicApiExchangeTest, ALateCycloneReaderGetsTheLastFiveOfATransientLocalWriter) {
    DDS_DataWriter *writer = makeWriter(DDS_RELIABLE_RELIABILITY_QOS, DDS_TRANSIENT_LOCAL_DURABILITY_QOS, 5);
    ASSERT_NE(writer, nullptr);
    std::vector<std::string> lastFive;
    for (int i = 0; i < 8; ++i) {
        const ShapeType shape = prestest::Shape_make("CYAN", 10 * i, 100 - i, 25);
        ASSERT_EQ(DDS_DataWriter_write_untyped(writer, &shape, &DDS_HANDLE_NIL), DDS_RETCODE_OK);
        if (i >= 3) {
            lastFive.push_back(Shape_line("sample", shape));
        }
    }
    disctest::ShapePeerProcess peer;
    ASSERT_TRUE(
        peer.start({"sub", "-r", "-t", "-i", std::to_string(DOMAIN_ID), "-k", "10", "-d", PEER_LIFETIME}));
    // The reader prints in the order it takes: once the newest is out, so is all before it. Then it
    // is stopped and counts what it got, so that a sample arriving late would show too.
    ASSERT_TRUE(hasLine(peer, lastFive.back())) << peer.transcript();
    ASSERT_TRUE(peer.signal(SIGTERM));
    ASSERT_TRUE(hasLine(peer, "done 5")) << peer.transcript();
    EXPECT_EQ(peer.linesStartingWith("sample "), lastFive) << peer.transcript();
}

}  // namespace
