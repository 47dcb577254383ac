// Automatic liveliness with a lease of 300 ms against other vendors' peers (Cyclone DDS's shape_peer
// and Fast DDS's, child processes), both ways, through the public C API. A writer that writes every
// 50 ms stays alive at the reader; so does a writer that has stopped writing while its participant
// speaks for it (its participant messages, the only thing that asserts it then); the reader sees one
// change once the writer is gone (the peer's process frozen, our writer deleted).
// Needs scripts/netns and the peers; skips without them.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "commend/writer/writer_statistics.h"
#include "dds_c/dds_data_reader.h"
#include "dds_c/dds_data_writer.h"
#include "dds_c/dds_domain_participant.h"
#include "dds_c/dds_domain_participant_factory.h"
#include "dds_c/dds_publisher.h"
#include "dds_c/dds_status.h"
#include "dds_c/dds_subscriber.h"
#include "dds_c/dds_topic.h"
#include "dds_c/participant/participant_accessors.h"
#include "dds_c/participant/participant_impl.h"
#include "dds_c/tests/own_factory_fixture.h"
#include "dds_c/tests/support/eventually.h"
#include "disc/tests/support/shape_peer_process.h"
#include "pres/participant/inter_participant_channel.h"
#include "pres/participant/participant.h"
#include "pres/tests/ps_shape_type.h"
#include "pres/writer/ps_writer_status.h"

namespace {

using ddstest::eventually;
using prestest::ShapeType;

// A domain of this file's own.
constexpr DDS_DomainId_t DOMAIN_ID = 74;
constexpr const char *LEASE_MS = "300";
constexpr DDS_Duration_t LEASE = {0, 300000000};
// Samples that take two seconds at one per 50 ms: several leases, many reader checks.
constexpr int SAMPLES = 40;
constexpr auto PERIOD = std::chrono::milliseconds(50);
// Participant messages sent while the writer is silent: over three leases at two per lease.
constexpr int64_t SILENT_MESSAGES = 7;
constexpr auto BOUND = std::chrono::seconds(20);

struct PeerKind {
    const char *name;
    std::string (*path)();
};

const PeerKind PEERS[] = {{"Cyclone", disctest::ShapePeer_path}, {"Fastdds", disctest::FastddsPeer_path}};

void PrintTo(const PeerKind &peer, std::ostream *out) {
    *out << peer.name;
}

// Our reader's liveliness changes as its listener heard them, "<alive> <not alive>" each.
struct LivelinessChanges {
    std::mutex mutex;
    std::vector<std::string> seen;

    static void onChanged(void *data, DDS_DataReader *, const DDS_LivelinessChangedStatus *status) {
        auto *self = static_cast<LivelinessChanges *>(data);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->seen.push_back(std::to_string(status->alive_count) + " " +
                             std::to_string(status->not_alive_count));
    }
    std::vector<std::string> get() {
        std::lock_guard<std::mutex> lock(mutex);
        return seen;
    }
};

class LivelinessExchange : public ddstest::OwnFactoryTest, public ::testing::WithParamInterface<PeerKind> {
protected:
    void SetUp() override {
        if (getenv("VORN_IN_PRIVATE_NETNS") == nullptr) {
            GTEST_SKIP() << "needs scripts/netns";
        }
        if (GetParam().path().empty()) {
            GTEST_SKIP() << "the " << GetParam().name << " peer was not built";
        }
        ASSERT_NO_FATAL_FAILURE(startFactory());
        ASSERT_NO_FATAL_FAILURE(useLoopback());
        qos.discovery_config.min_initial_participant_announcement_period = {0, 50000000};
        qos.discovery_config.max_initial_participant_announcement_period = {0, 100000000};
        participant = DDS_DomainParticipantFactory_create_participant(factory, DOMAIN_ID, &qos, nullptr, 0);
        ASSERT_NE(participant, nullptr);
        ASSERT_EQ(DDS_DomainParticipant_register_type(participant, "ShapeType", &shapePlugin, nullptr),
                  DDS_RETCODE_OK);
        topic = DDS_DomainParticipant_create_topic(participant, "Square", "ShapeType", DDS_TOPIC_QOS_DEFAULT,
                                                   nullptr, 0);
        ASSERT_NE(topic, nullptr);
    }
    void TearDown() override {
        // A frozen peer goes on, so that it can be stopped.
        (void)peer.signal(SIGCONT);
        if (participant != nullptr) {
            EXPECT_EQ(DDS_DomainParticipant_delete_contained_entities(participant), DDS_RETCODE_OK);
            EXPECT_EQ(DDS_DomainParticipantFactory_delete_participant(factory, participant), DDS_RETCODE_OK);
        }
        if (factory != nullptr) {
            finishFactory();
        }
    }

    // The peer with these arguments besides the domain and its lifetime; its participant's prefix.
    void startPeer(std::vector<std::string> arguments) {
        arguments.insert(arguments.end(), {"-i", std::to_string(DOMAIN_ID), "-l", LEASE_MS, "-d", "300"});
        ASSERT_TRUE(peer.startProgram(GetParam().path(), arguments));
        const std::string ready =
            peer.waitForLine([](const std::string &line) { return line.rfind("ready ", 0) == 0; }, BOUND);
        ASSERT_FALSE(ready.empty()) << peer.transcript();
        peerPrefix = disctest::ShapePeer_prefixOf(ready);
    }
    bool peerSaid(const std::string &expected) {
        return !peer.waitForLine([&](const std::string &line) { return line == expected; }, BOUND).empty();
    }
    // The latest automatic liveliness of a participant as our participant holds it; of our own
    // participant that is the participant's clock now.
    QAVClockTime automaticLivelinessOf(const MIGGuidPrefix &prefix) {
        QAVClockTime manual = {}, automatic = {};
        EXPECT_TRUE(PRESParticipant_getLocalOrRemoteParticipantLivelinessTs(
            DDS_DomainParticipant_get_presentation_participantI(participant), &manual, &automatic, &prefix,
            DDS_DomainParticipant_get_workerI(participant)));
        return automatic;
    }
    // The participant messages our participant sent to the peer's participant-message reader.
    int64_t messagesSentToThePeer() {
        COMMENDMatchedSubscriptionStatistics sent = {};
        const MIGGuid peerReader = {peerPrefix, PRES_INTER_PARTICIPANT_READER_OBJECT_ID};
        PRESPsWriter *channelWriter = participant->liveliness.inter_participant->writer->writer;
        if (!PRESPsWriter_getMatchedSubscriptionDataWriterProtocolStatus(
                channelWriter, &sent, &peerReader, false, DDS_DomainParticipant_get_workerI(participant))) {
            return -1;
        }
        return sent.pairs[COMMEND_STATISTICS_SAMPLES_SENT].total;
    }

    DDS_DomainParticipant *participant = nullptr;
    DDS_Topic *topic = nullptr;
    PRESTypePlugin shapePlugin = prestest::Shape_plugin();
    disctest::ShapePeerProcess peer;
    MIGGuidPrefix peerPrefix = {};
};

TEST_P(LivelinessExchange, ThePeersWriterStaysAliveWhileItOrItsParticipantSpeaksAndLapsesOnceWhenFrozen) {
    DDS_Subscriber *subscriber =
        DDS_DomainParticipant_create_subscriber(participant, DDS_SUBSCRIBER_QOS_DEFAULT, nullptr, 0);
    ASSERT_NE(subscriber, nullptr);
    DDS_DataReaderQos readerQos = DDS_DataReaderQos_INITIALIZER;
    ASSERT_EQ(DDS_Subscriber_get_default_datareader_qos(subscriber, &readerQos), DDS_RETCODE_OK);
    readerQos.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
    readerQos.liveliness.kind = DDS_AUTOMATIC_LIVELINESS_QOS;
    readerQos.liveliness.lease_duration = LEASE;
    LivelinessChanges changes;
    DDS_DataReaderListener listener = DDS_DataReaderListener_INITIALIZER;
    listener.listener_data = &changes;
    listener.on_liveliness_changed = LivelinessChanges::onChanged;
    DDS_DataReader *reader =
        DDS_Subscriber_create_datareader(subscriber, DDS_Topic_as_topicdescription(topic), &readerQos,
                                         &listener, DDS_LIVELINESS_CHANGED_STATUS);
    DDS_DataReaderQos_finalize(&readerQos);
    ASSERT_NE(reader, nullptr);

    // It writes its samples, one per 50 ms, then stays without writing.
    ASSERT_NO_FATAL_FAILURE(startPeer({"pub", "-p", "50", "-n", std::to_string(SAMPLES)}));
    std::string latest;  // as the peer's line of it
    const bool wrote = eventually(
        [&] {
            ShapeType shape = {};
            DDS_SampleInfo info = {};
            while (DDS_DataReader_read_or_take_next_sample_untypedI(reader, &shape, &info,
                                                                    DDS_BOOLEAN_TRUE) == DDS_RETCODE_OK) {
                if (info.valid_data) {
                    latest = "wrote " + std::string(shape.color) + " " + std::to_string(shape.x) + " " +
                             std::to_string(shape.y) + " " + std::to_string(shape.shapesize);
                }
            }
            const std::vector<std::string> written = peer.linesStartingWith("wrote ");
            return written.size() == (size_t)SAMPLES && latest == written.back();
        },
        BOUND);
    ASSERT_TRUE(wrote) << "latest taken: " << latest << "\n" << peer.transcript();
    EXPECT_EQ(changes.get(), (std::vector<std::string>{"1 0"})) << "while it wrote";

    // Its participant speaks for it for over three leases past its last sample.
    MIGGuid own = {};
    PRESParticipant_getGuid(DDS_DomainParticipant_get_presentation_participantI(participant), &own);
    QAVClockTime until = automaticLivelinessOf(own.prefix);
    until.sec += 1;
    EXPECT_TRUE(eventually(
        [&] {
            const QAVClockTime peerLiveliness = automaticLivelinessOf(peerPrefix);
            return QAVClockTime_compare(&peerLiveliness, &until) >= 0;
        },
        BOUND));
    EXPECT_EQ(changes.get(), (std::vector<std::string>{"1 0"})) << "while its participant spoke for it";

    ASSERT_TRUE(peer.signal(SIGSTOP));
    EXPECT_TRUE(eventually([&] { return changes.get().size() >= 2; }, BOUND));
    EXPECT_EQ(changes.get(), (std::vector<std::string>{"1 0", "0 1"}));
}

TEST_P(LivelinessExchange, OurWriterStaysAliveAtThePeerWhileItOrItsParticipantSpeaksAndGoesOnce) {
    DDS_Publisher *publisher =
        DDS_DomainParticipant_create_publisher(participant, DDS_PUBLISHER_QOS_DEFAULT, nullptr, 0);
    ASSERT_NE(publisher, nullptr);
    DDS_DataWriterQos writerQos;
    DDS_DataWriterQos_initialize(&writerQos);
    ASSERT_EQ(DDS_Publisher_get_default_datawriter_qos(publisher, &writerQos), DDS_RETCODE_OK);
    writerQos.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
    writerQos.liveliness.kind = DDS_AUTOMATIC_LIVELINESS_QOS;
    writerQos.liveliness.lease_duration = LEASE;
    DDS_DataWriter *writer = DDS_Publisher_create_datawriter(publisher, topic, &writerQos, nullptr, 0);
    DDS_DataWriterQos_finalize(&writerQos);
    ASSERT_NE(writer, nullptr);

    ASSERT_NO_FATAL_FAILURE(startPeer({"sub"}));
    ASSERT_TRUE(peerSaid("matched 1")) << peer.transcript();
    ASSERT_TRUE(peerSaid("liveliness 1 0")) << peer.transcript();
    // A sample per 50 ms; the last one's line says that the reader has them all.
    for (int i = 0; i < SAMPLES; ++i) {
        const ShapeType shape = prestest::Shape_make("BLUE", i, 2 * i, 30);
        ASSERT_EQ(DDS_DataWriter_write_untyped(writer, &shape, &DDS_HANDLE_NIL), DDS_RETCODE_OK);
        std::this_thread::sleep_for(PERIOD);
    }
    const std::string last =
        "sample BLUE " + std::to_string(SAMPLES - 1) + " " + std::to_string(2 * (SAMPLES - 1)) + " 30";
    ASSERT_TRUE(peerSaid(last)) << peer.transcript();
    EXPECT_EQ(peer.linesStartingWith("liveliness "), (std::vector<std::string>{"liveliness 1 0"}))
        << "while it wrote";

    // Our participant speaks for it: over three leases of its messages to the peer's reader.
    const int64_t sentBefore = messagesSentToThePeer();
    ASSERT_GE(sentBefore, 0);
    EXPECT_TRUE(eventually([&] { return messagesSentToThePeer() >= sentBefore + SILENT_MESSAGES; }, BOUND));
    EXPECT_EQ(peer.linesStartingWith("liveliness "), (std::vector<std::string>{"liveliness 1 0"}))
        << "while our participant spoke for it";

    ASSERT_EQ(DDS_Publisher_delete_datawriter(publisher, writer), DDS_RETCODE_OK);
    ASSERT_TRUE(peerSaid("matched 0")) << peer.transcript();
    const std::vector<std::string> changes = peer.linesStartingWith("liveliness ");
    ASSERT_EQ(changes.size(), 2u) << peer.transcript();
    EXPECT_EQ(changes[1], "liveliness 0 0");
}

INSTANTIATE_TEST_SUITE_P(Peers, LivelinessExchange, ::testing::ValuesIn(PEERS),
                         [](const ::testing::TestParamInfo<PeerKind> &info) { return info.param.name; });

}  // namespace
