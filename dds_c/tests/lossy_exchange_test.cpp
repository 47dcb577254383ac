// Reliable exchanges with other vendors' peers (Cyclone DDS's shape_peer and Fast DDS's, child
// processes) through the public C API when the namespace loses datagrams: a fifth of every UDP
// datagram received is dropped by an nftables rule (commendtest::InputLoss), set once both sides
// matched. Reliable keep-all both ways, 1,000 samples: every one arrives, once and in order. And
// 1 MB samples of our asynchronous writer with otherwise default QoS reach each peer's reader.
// What the writer tells its user holds against each peer: a wait for acknowledgements ends well
// only once the reader has every sample, and times out while the writer has given a silent reader
// up; a sample too large for a synchronous writer is refused without being announced; deleting a
// participant under heavy loss returns.
// The loss holds for the whole namespace: these tests run alone (ISOLATED in CMakeLists.txt).
// Needs scripts/netns, nft and the peers; skips without them.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "commend/tests/support/input_loss.h"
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
#include "platform/tests/log_capture.h"
#include "pres/tests/blob_type.h"
#include "pres/tests/ps_shape_type.h"

namespace {

using ddstest::eventually;
using prestest::ShapeType;

// A domain of this file's own.
constexpr DDS_DomainId_t DOMAIN_ID = 73;
constexpr int SAMPLES = 1000;
constexpr int LOSS_PERCENT = 20;
// The loss under which the writer's own account (its waits, its deletion) is checked.
constexpr int HEAVY_LOSS_PERCENT = 40;
constexpr auto MATCH_BOUND = std::chrono::seconds(30);
// 1,000 samples at a fifth lost take a few seconds; a writer that waits a heartbeat period between
// repair rounds takes a minute and more. The bound leaves room for a loaded 2-core machine.
constexpr auto LOSSY_BOUND = std::chrono::seconds(45);
// Five 1 MB samples take a few seconds to either peer (one sample after the other); fragments
// sent in one burst overflow the reader's socket and were repaired a heartbeat period at a time,
// half a minute and more.
constexpr auto LARGE_BOUND = std::chrono::seconds(25);
constexpr const char *PEER_LIFETIME = "300";

struct PeerKind {
    const char *name;
    std::string (*path)();
};

const PeerKind PEERS[] = {{"Cyclone", disctest::ShapePeer_path}, {"Fastdds", disctest::FastddsPeer_path}};

// The peer's name, not the record's octets (pointers), so a test's ctest name is the same from
// build to build.
void PrintTo(const PeerKind &peer, std::ostream *out) {
    *out << peer.name;
}

std::string Shape_line(const char *verb, const ShapeType &shape) {
    return std::string(verb) + " " + shape.color + " " + std::to_string(shape.x) + " " +
           std::to_string(shape.y) + " " + std::to_string(shape.shapesize);
}

class LossyExchange : public ddstest::OwnFactoryTest, public ::testing::WithParamInterface<PeerKind> {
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
        publisher =
            DDS_DomainParticipant_create_publisher(participant, DDS_PUBLISHER_QOS_DEFAULT, nullptr, 0);
        subscriber =
            DDS_DomainParticipant_create_subscriber(participant, DDS_SUBSCRIBER_QOS_DEFAULT, nullptr, 0);
        ASSERT_NE(publisher, nullptr);
        ASSERT_NE(subscriber, nullptr);
    }
    void TearDown() override {
        EXPECT_TRUE(loss.stop()) << "the input-drop rule stayed";
        if (participant != nullptr) {
            EXPECT_EQ(DDS_DomainParticipant_delete_contained_entities(participant), DDS_RETCODE_OK);
            EXPECT_EQ(DDS_DomainParticipantFactory_delete_participant(factory, participant), DDS_RETCODE_OK);
        }
        if (factory != nullptr) {
            finishFactory();
        }
    }

    // The topic of the type (registered under its own name) on the topic name.
    DDS_Topic *makeTopic(PRESTypePlugin *typePlugin, const char *typeName, const char *topicName) {
        EXPECT_EQ(DDS_DomainParticipant_register_type(participant, typeName, typePlugin, nullptr),
                  DDS_RETCODE_OK);
        return DDS_DomainParticipant_create_topic(participant, topicName, typeName, DDS_TOPIC_QOS_DEFAULT,
                                                  nullptr, 0);
    }
    // A reliable writer of the publisher (nullptr: the fixture's) with its default QoS otherwise,
    // changed last by change when there is one.
    using QosChange = void (*)(DDS_DataWriterQos &);
    DDS_DataWriter *makeWriter(DDS_Topic *topic, bool keepAll, bool asynchronous, QosChange change = nullptr,
                               DDS_Publisher *on = nullptr) {
        DDS_Publisher *const owner = on != nullptr ? on : publisher;
        DDS_DataWriterQos writerQos;
        DDS_DataWriterQos_initialize(&writerQos);
        EXPECT_EQ(DDS_Publisher_get_default_datawriter_qos(owner, &writerQos), DDS_RETCODE_OK);
        writerQos.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
        if (keepAll) {
            writerQos.history.kind = DDS_KEEP_ALL_HISTORY_QOS;
        }
        if (asynchronous) {
            writerQos.publish_mode.kind = DDS_ASYNCHRONOUS_PUBLISH_MODE_QOS;
        }
        if (change != nullptr) {
            change(writerQos);
        }
        DDS_DataWriter *writer = DDS_Publisher_create_datawriter(owner, topic, &writerQos, nullptr, 0);
        DDS_DataWriterQos_finalize(&writerQos);
        return writer;
    }
    DDS_DataReader *makeKeepAllReader(DDS_Topic *topic) {
        DDS_DataReaderQos readerQos = DDS_DataReaderQos_INITIALIZER;
        EXPECT_EQ(DDS_Subscriber_get_default_datareader_qos(subscriber, &readerQos), DDS_RETCODE_OK);
        readerQos.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
        readerQos.history.kind = DDS_KEEP_ALL_HISTORY_QOS;
        DDS_DataReader *reader = DDS_Subscriber_create_datareader(
            subscriber, DDS_Topic_as_topicdescription(topic), &readerQos, nullptr, 0);
        DDS_DataReaderQos_finalize(&readerQos);
        return reader;
    }
    bool writerMatched(DDS_DataWriter *writer) {
        DDS_PublicationMatchedStatus matched = {};
        return eventually(
            [&] {
                return DDS_DataWriter_get_publication_matched_status(writer, &matched) == DDS_RETCODE_OK &&
                       matched.current_count == 1;
            },
            MATCH_BOUND);
    }
    bool readerMatched(DDS_DataReader *reader) {
        DDS_SubscriptionMatchedStatus matched = {};
        return eventually(
            [&] {
                return DDS_DataReader_get_subscription_matched_status(reader, &matched) == DDS_RETCODE_OK &&
                       matched.current_count == 1;
            },
            MATCH_BOUND);
    }
    bool peerSaid(const std::string &expected, std::chrono::milliseconds bound) {
        return !peer.waitForLine([&](const std::string &line) { return line == expected; }, bound).empty();
    }
    // What a failure message adds once the peer is gone: why its lines stopped.
    std::string peerEnd() {
        const std::string how = peer.endedHow();
        return how.empty() ? std::string() : "; the peer " + how;
    }
    void startLoss(int percent = LOSS_PERCENT) { ASSERT_TRUE(loss.start(percent)) << loss.error(); }
    // Writes probes until the peer's reader took one and the writer's wait for its
    // acknowledgement ended well: from then on the reader knows where our data starts.
    bool syncProbes(DDS_DataWriter *writer) {
        const DDS_Duration_t acknowledgeBound = {10, 0};
        return disctest::ShapePeer_syncWith(
            peer, [](const std::string &l) { return l.rfind("sample PROBE ", 0) == 0; },
            [&] {
                const ShapeType probe = prestest::Shape_make("PROBE", 0, 0, 1);
                return DDS_DataWriter_write_untyped(writer, &probe, &DDS_HANDLE_NIL) == DDS_RETCODE_OK;
            },
            [&] {
                return DDS_DataWriter_wait_for_acknowledgments(writer, &acknowledgeBound) == DDS_RETCODE_OK;
            },
            MATCH_BOUND);
    }
    // The peer's reliable keep-all reader on our domain: of shapes, or of the type named (its -T),
    // with the test's own arguments besides.
    void startPeerReader(const char *type = nullptr, const std::vector<std::string> &extra = {}) {
        std::vector<std::string> arguments = {"sub", "-r"};
        if (type != nullptr) {
            arguments.insert(arguments.end(), {"-T", type});
        }
        arguments.insert(arguments.end(), {"-k", "all", "-i", std::to_string(DOMAIN_ID)});
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        arguments.insert(arguments.end(), {"-d", PEER_LIFETIME});
        ASSERT_TRUE(peer.startProgram(GetParam().path(), arguments));
    }
    // Our reliable keep-all writer on Square (its QoS changed by change), matched with the peer's
    // reader, which has taken a probe (syncProbes).
    void startShapeWriter(DDS_DataWriter **writer, QosChange change = nullptr) {
        DDS_Topic *topic = makeTopic(&shapePlugin, "ShapeType", "Square");
        ASSERT_NE(topic, nullptr);
        *writer = makeWriter(topic, true, false, change);
        ASSERT_NE(*writer, nullptr);
        ASSERT_TRUE(writerMatched(*writer)) << peer.transcript();
        ASSERT_TRUE(syncProbes(*writer)) << peer.transcript();
    }
    // Our reliable keep-last writer on Blob, matched with the peer's reader. The reader takes
    // samples before it handled any heartbeat of ours: a first sample of the length (number 0) is
    // written until the reader has taken one and acknowledged it (within acknowledgeBound each
    // time and the bound in all), so that it knows where our data starts.
    void startBlobWriter(DDS_DataWriter **writer, bool asynchronous, uint32_t firstLength,
                         DDS_Duration_t acknowledgeBound, std::chrono::milliseconds bound) {
        DDS_Topic *topic = makeTopic(&blobPlugin, "Blob", "Blob");
        ASSERT_NE(topic, nullptr);
        *writer = makeWriter(topic, false, asynchronous);
        ASSERT_NE(*writer, nullptr);
        ASSERT_TRUE(writerMatched(*writer)) << peer.transcript();
        ASSERT_TRUE(peerSaid("matched 1", MATCH_BOUND)) << peer.transcript();
        const prestest::BlobSample first = prestest::Blob_make(0, firstLength, 0);
        DDS_DataWriter *const synced = *writer;
        ASSERT_TRUE(disctest::ShapePeer_syncWith(
            peer, [](const std::string &l) { return l.rfind("sample 0 ", 0) == 0; },
            [&] { return DDS_DataWriter_write_untyped(synced, &first, &DDS_HANDLE_NIL) == DDS_RETCODE_OK; },
            [&] {
                return DDS_DataWriter_wait_for_acknowledgments(synced, &acknowledgeBound) == DDS_RETCODE_OK;
            },
            bound))
            << "the first sample did not get through" << peerEnd() << "\n"
            << peer.transcript();
    }
    // Writes ORANGE samples 0 to count - 1, each again while a full history times its write out
    // (within the bound from start); their lines as the peer prints them.
    std::vector<std::string> writeOranges(DDS_DataWriter *writer, int count,
                                          std::chrono::steady_clock::time_point start) {
        std::vector<std::string> expected;
        for (int i = 0; i < count; ++i) {
            const ShapeType shape = prestest::Shape_make("ORANGE", i, 3 * i, 30);
            DDS_ReturnCode_t written = DDS_RETCODE_TIMEOUT;
            while (written == DDS_RETCODE_TIMEOUT && std::chrono::steady_clock::now() - start < LOSSY_BOUND) {
                written = DDS_DataWriter_write_untyped(writer, &shape, &DDS_HANDLE_NIL);
            }
            EXPECT_EQ(written, DDS_RETCODE_OK) << "sample " << i;
            if (written != DDS_RETCODE_OK) {
                break;
            }
            expected.push_back(Shape_line("sample", shape));
        }
        return expected;
    }

    DDS_DomainParticipant *participant = nullptr;
    DDS_Publisher *publisher = nullptr;
    DDS_Subscriber *subscriber = nullptr;
    PRESTypePlugin shapePlugin = prestest::Shape_plugin();
    PRESTypePlugin blobPlugin = prestest::Blob_plugin();
    disctest::ShapePeerProcess peer;
    commendtest::InputLoss loss;
};

// Our reliable keep-all writer to the peer's keep-all reader, the loss set once the reader has
// acknowledged a probe (so it knows where our data starts).
TEST_P(LossyExchange, OurWriterReachesThePeerWithEverySampleOnceAndInOrder) {
    ASSERT_NO_FATAL_FAILURE(startPeerReader());
    DDS_DataWriter *writer = nullptr;
    ASSERT_NO_FATAL_FAILURE(startShapeWriter(&writer));
    ASSERT_NO_FATAL_FAILURE(startLoss());
    const auto start = std::chrono::steady_clock::now();
    const std::vector<std::string> expected = writeOranges(writer, SAMPLES, start);
    ASSERT_EQ(expected.size(), (size_t)SAMPLES);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        LOSSY_BOUND - (std::chrono::steady_clock::now() - start));
    const bool all = peerSaid(expected.back(), std::max(left, std::chrono::milliseconds(0)));
    const std::vector<std::string> taken = peer.linesStartingWith("sample ORANGE ");
    ASSERT_TRUE(all) << taken.size() << " of " << SAMPLES << " arrived";
    EXPECT_EQ(taken, expected);
}

// The peer's reliable keep-all writer to our keep-all readers: it writes once it matched two of
// ours; the loss starts between the two matches, so the second is made under loss.
TEST_P(LossyExchange, ThePeersWriterReachesUsWithEverySampleOnceAndInOrder) {
    DDS_Topic *topic = makeTopic(&shapePlugin, "ShapeType", "Square");
    ASSERT_NE(topic, nullptr);
    ASSERT_TRUE(peer.startProgram(
        GetParam().path(), {"pub", "-r", "-k", "all", "-i", std::to_string(DOMAIN_ID), "-c", "PURPLE", "-n",
                            std::to_string(SAMPLES), "-m", "2", "-p", "1", "-d", PEER_LIFETIME}));
    DDS_DataReader *readers[2] = {makeKeepAllReader(topic), nullptr};
    ASSERT_NE(readers[0], nullptr);
    ASSERT_TRUE(readerMatched(readers[0])) << peer.transcript();
    ASSERT_TRUE(peerSaid("matched 1", MATCH_BOUND)) << peer.transcript();
    ASSERT_NO_FATAL_FAILURE(startLoss());
    readers[1] = makeKeepAllReader(topic);
    ASSERT_NE(readers[1], nullptr);
    std::vector<std::string> received[2];
    const bool all = eventually(
        [&] {
            for (int r = 0; r < 2; ++r) {
                ShapeType shape = {};
                DDS_SampleInfo info = {};
                while (DDS_DataReader_read_or_take_next_sample_untypedI(readers[r], &shape, &info,
                                                                        DDS_BOOLEAN_TRUE) == DDS_RETCODE_OK) {
                    if (info.valid_data) {
                        received[r].push_back(Shape_line("wrote", shape));
                    }
                }
            }
            return received[0].size() >= (size_t)SAMPLES && received[1].size() >= (size_t)SAMPLES;
        },
        MATCH_BOUND + LOSSY_BOUND);
    ASSERT_TRUE(all) << received[0].size() << " and " << received[1].size() << " of " << SAMPLES
                     << " arrived";
    const std::vector<std::string> wrote = peer.linesStartingWith("wrote ");
    EXPECT_EQ(received[0], wrote);
    EXPECT_EQ(received[1], wrote);
}

// Five 1 MB samples of our asynchronous reliable writer (the QoS otherwise default) reach the
// peer's reader, without loss: the peer's default receive buffer holds a small part of one sample.
TEST_P(LossyExchange, OurAsynchronousWriterGetsLargeSamplesToThePeer) {
    constexpr int LARGE_SAMPLES = 5;
    constexpr uint32_t LENGTH = 1000000;
    ASSERT_NO_FATAL_FAILURE(startPeerReader("blob"));
    // A small first sample until the reader has it (startBlobWriter); the large ones once each. A
    // large first sample written again replaces the copy in flight, which the reader may hold in
    // part: Fast DDS 2.9's reader keeps a sample dropped in part in its instance and later aborts
    // on a take ("Assertion `it == chit' failed") or loops on "Change not found on this key".
    DDS_DataWriter *writer = nullptr;
    ASSERT_NO_FATAL_FAILURE(startBlobWriter(&writer, true, 100, {10, 0}, MATCH_BOUND));
    std::vector<std::string> expected;
    const auto lineOf = [&](int n) {
        const prestest::BlobSample blob = prestest::Blob_make(n, LENGTH, (uint32_t)n);
        char line[64];
        snprintf(line, sizeof(line), "sample %d %u %08x", n, LENGTH, prestest::Blob_hash(blob.data));
        return std::string(line);
    };
    // Keep-last 1: each sample is written once the one before has arrived, so that none replaces
    // another still on its way.
    const auto end = std::chrono::steady_clock::now() + LARGE_BOUND;
    bool all = true;
    for (int n = 1; n <= LARGE_SAMPLES && all; ++n) {
        const prestest::BlobSample blob = prestest::Blob_make(n, LENGTH, (uint32_t)n);
        ASSERT_EQ(DDS_DataWriter_write_untyped(writer, &blob, &DDS_HANDLE_NIL), DDS_RETCODE_OK);
        expected.push_back(lineOf(n));
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        all = peerSaid(expected.back(), std::max(left, std::chrono::milliseconds(0)));
    }
    std::vector<std::string> taken;
    for (const std::string &line : peer.linesStartingWith("sample ")) {
        if (line.rfind("sample 0 ", 0) != 0) {
            taken.push_back(line);
        }
    }
    ASSERT_TRUE(all) << taken.size() << " of " << LARGE_SAMPLES << " arrived" << peerEnd();
    EXPECT_EQ(taken, expected);
}

// Under heavy loss the writer's wait for acknowledgements ends well only once the reader has
// every sample: the writer is deleted as soon as it does, so nothing is repaired after, and the
// reader must still come to take all of them. Waits of a second each, so that one ending too early
// is seen whenever it comes.
// The peer's lease is long: Cyclone announces its participant every 8 s with a lease of 10 s, and
// at 40% lost one lost announcement lets the lease lapse; the participant is then removed with its
// reader, and a wait with no reader left ends well.
TEST_P(LossyExchange, TheAcknowledgementWaitEndsWellOnlyOnceTheReaderHasEverySample) {
    constexpr int COUNT = 400;
    ASSERT_NO_FATAL_FAILURE(startPeerReader(nullptr, {"-L", "600"}));
    DDS_DataWriter *writer = nullptr;
    ASSERT_NO_FATAL_FAILURE(startShapeWriter(&writer));
    ASSERT_NO_FATAL_FAILURE(startLoss(HEAVY_LOSS_PERCENT));
    const auto start = std::chrono::steady_clock::now();
    const std::vector<std::string> expected = writeOranges(writer, COUNT, start);
    ASSERT_EQ(expected.size(), (size_t)COUNT);
    const DDS_Duration_t second = {1, 0};
    DDS_ReturnCode_t waited = DDS_RETCODE_TIMEOUT;
    // 400 samples at 40% lost take a few seconds to Fast DDS and a dozen to Cyclone here.
    while (waited == DDS_RETCODE_TIMEOUT && std::chrono::steady_clock::now() - start < 2 * LOSSY_BOUND) {
        waited = DDS_DataWriter_wait_for_acknowledgments(writer, &second);
    }
    ASSERT_EQ(waited, DDS_RETCODE_OK)
        << peer.linesStartingWith("sample ORANGE ").size() << " of " << COUNT << " arrived";
    ASSERT_EQ(DDS_Publisher_delete_datawriter(publisher, writer), DDS_RETCODE_OK);
    const bool all = peerSaid(expected.back(), std::chrono::seconds(20));
    const std::vector<std::string> taken = peer.linesStartingWith("sample ORANGE ");
    ASSERT_TRUE(all) << "the wait ended well with " << taken.size() << " of " << COUNT << " taken";
    EXPECT_EQ(taken, expected);
}

// A new volatile reader that hears nothing of our writer for the first moments after the match
// still gets every sample written from the match on, with no probe first, and the wait for
// acknowledgements ends well only once it has them all. Meanwhile an nftables rule drops every
// datagram of our user writer (its HEARTBEATs and DATA, to the reader's own port and to the
// domain's user multicast port), so that the match's HEARTBEATs, their repeats and the first
// samples are lost; discovery and the reader's ACKNACKs pass. Cyclone's reader sends an ACKNACK of
// its own within a millisecond of matching, before it heard any HEARTBEAT, and takes the first
// HEARTBEAT it hears as where our data starts: a writer that took that ACKNACK as the answer to its
// match's HEARTBEAT stopped asking, and the next HEARTBEAT the reader heard announced every sample
// written since, which it then acknowledged unreceived while the wait said OK (with the match's
// HEARTBEATs dropped, 12 to 40 of the first 95 samples lost in 9 of 9 runs; under loss from the
// start, up to all 5,000).
TEST_P(LossyExchange, ANewReaderThatHearsNothingAtFirstGetsEverySampleWrittenSinceTheMatch) {
    constexpr int COUNT = 100;
    // Where a user writer's submessage lies in the datagrams it sends (nft counts payload offsets
    // in bits, from the UDP header's 8 octets): the submessage id, and its writer id's last octet
    // (the entity kind, keyed as ShapeType is), after nothing, an INFO_TS (12 octets), an INFO_DST
    // (16) or both. A HEARTBEAT's writer id is its octets 8-11, a DATA's 12-15.
    const auto at = [](int octet) { return "@th," + std::to_string((8 + octet) * 8) + ",8"; };
    const auto userSubmessage = [&](std::vector<std::pair<int, const char *>> before, const char *id) {
        std::vector<std::string> match = {"meta", "l4proto", "udp"};
        int offset = 20;
        for (const auto &[length, infoId] : before) {
            match.insert(match.end(), {at(offset), infoId});
            offset += length;
        }
        const int kindAt = offset + (std::string(id) == "0x07" ? 11 : 15);
        match.insert(match.end(), {at(offset), id, at(kindAt), "0x02"});
        return match;
    };
    std::vector<std::vector<std::string>> ours = {
        // The domain's user multicast port (7400 + 250 d + 1): our writer's DATA and piggy-backed
        // HEARTBEATs to every reader.
        {"udp", "dport", std::to_string(7400 + 250 * DOMAIN_ID + 1)}};
    for (const char *id : {"0x07", "0x15"}) {
        for (const auto &before : std::vector<std::vector<std::pair<int, const char *>>>{
                 {}, {{12, "0x09"}}, {{16, "0x0e"}}, {{16, "0x0e"}, {12, "0x09"}}}) {
            ours.push_back(userSubmessage(before, id));
        }
    }
    ASSERT_NO_FATAL_FAILURE(startPeerReader(nullptr, {"-L", "600"}));
    ASSERT_FALSE(
        peer.waitForLine([](const std::string &l) { return l.rfind("ready ", 0) == 0; }, MATCH_BOUND).empty())
        << peer.transcript();
    DDS_Topic *topic = makeTopic(&shapePlugin, "ShapeType", "Square");
    ASSERT_NE(topic, nullptr);
    ASSERT_TRUE(loss.startMatchingAny(ours)) << loss.error();
    DDS_DataWriter *writer = makeWriter(topic, true, false);
    ASSERT_NE(writer, nullptr);
    ASSERT_TRUE(writerMatched(writer)) << peer.transcript();
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::string> expected;
    for (int i = 0; i < COUNT; ++i) {
        const ShapeType shape = prestest::Shape_make("ORANGE", i, 3 * i, 30);
        ASSERT_EQ(DDS_DataWriter_write_untyped(writer, &shape, &DDS_HANDLE_NIL), DDS_RETCODE_OK)
            << "sample " << i;
        expected.push_back(Shape_line("sample", shape));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The first HEARTBEATs after the writes are lost too.
    std::this_thread::sleep_until(start + std::chrono::milliseconds(400));
    ASSERT_TRUE(loss.stop());
    const DDS_Duration_t second = {1, 0};
    DDS_ReturnCode_t waited = DDS_RETCODE_TIMEOUT;
    while (waited == DDS_RETCODE_TIMEOUT && std::chrono::steady_clock::now() - start < LOSSY_BOUND) {
        waited = DDS_DataWriter_wait_for_acknowledgments(writer, &second);
    }
    ASSERT_EQ(waited, DDS_RETCODE_OK)
        << peer.linesStartingWith("sample ORANGE ").size() << " of " << COUNT << " arrived";
    const bool all = peerSaid(expected.back(), std::chrono::seconds(5));
    const std::vector<std::string> taken = peer.linesStartingWith("sample ORANGE ");
    ASSERT_TRUE(all) << "the wait ended well with " << taken.size() << " of " << COUNT << " taken\n"
                     << peer.transcript();
    EXPECT_EQ(taken, expected);
}

// A reader that stops answering (frozen) is given up by a writer with short heartbeat periods and
// few retries; the writer says so, and a wait for acknowledgements that spans the giving up times
// out rather than end well. The peer's lease is long, so that it stays matched.
// With no active reader left, the writer counts what it wrote as acknowledged and its history lets
// those samples go: the reader is owed nothing of what it missed while silent. Let go, it asks for
// them, hears they are gone and is active once more; the next sample is its to acknowledge, and
// the wait ends well once it has it.
// Nothing sent while the reader is frozen reaches it: left queued in its sockets, new data (on its
// multicast socket) would arrive or not depending on whether it reads them before our answer to its
// NACK (on its unicast socket), which under load goes either way.
TEST_P(LossyExchange, TheAcknowledgementWaitTimesOutWhileASilentReaderIsGivenUp) {
    constexpr int COUNT = 5;
    ASSERT_NO_FATAL_FAILURE(startPeerReader(nullptr, {"-L", "600"}));
    DDS_DataWriter *writer = nullptr;
    ASSERT_NO_FATAL_FAILURE(startShapeWriter(&writer, [](DDS_DataWriterQos &writerQos) {
        DDS_RtpsReliableWriterProtocol_t &protocol = writerQos.protocol.rtps_reliable_writer;
        protocol.heartbeat_period = {0, 100000000};
        protocol.fast_heartbeat_period = {0, 100000000};
        protocol.late_joiner_heartbeat_period = {0, 100000000};
        protocol.max_heartbeat_retries = 3;
    }));
    ASSERT_TRUE(peer.signal(SIGSTOP));
    ASSERT_TRUE(loss.startMatching({"meta", "l4proto", "udp"})) << loss.error();
    const std::vector<std::string> silent = writeOranges(writer, COUNT, std::chrono::steady_clock::now());
    ASSERT_EQ(silent.size(), (size_t)COUNT);
    // Silent past (3 + 1) periods of 100 ms, the reader is given up well within the wait.
    const DDS_Duration_t wait = {5, 0};
    EXPECT_EQ(DDS_DataWriter_wait_for_acknowledgments(writer, &wait), DDS_RETCODE_TIMEOUT);
    DDS_ReliableReaderActivityChangedStatus activity = {};
    ASSERT_EQ(DDS_DataWriter_get_reliable_reader_activity_changed_status(writer, &activity), DDS_RETCODE_OK);
    EXPECT_EQ(activity.inactive_count, 1) << "the silent reader was not given up";
    EXPECT_EQ(activity.active_count, 0);
    ASSERT_TRUE(loss.stop());
    ASSERT_TRUE(peer.signal(SIGCONT));
    // It answers the HEARTBEATs the writer still sends it.
    EXPECT_TRUE(eventually(
        [&] {
            return DDS_DataWriter_get_reliable_reader_activity_changed_status(writer, &activity) ==
                       DDS_RETCODE_OK &&
                   activity.active_count == 1 && activity.inactive_count == 0;
        },
        MATCH_BOUND))
        << "the reader was not made active again: " << activity.active_count << " active, "
        << activity.inactive_count << " inactive\n"
        << peer.transcript();
    const ShapeType after = prestest::Shape_make("ORANGE", COUNT, 3 * COUNT, 30);
    ASSERT_EQ(DDS_DataWriter_write_untyped(writer, &after, &DDS_HANDLE_NIL), DDS_RETCODE_OK);
    const DDS_Duration_t longer = {30, 0};
    EXPECT_EQ(DDS_DataWriter_wait_for_acknowledgments(writer, &longer), DDS_RETCODE_OK);
    const std::string afterLine = Shape_line("sample", after);
    EXPECT_TRUE(peerSaid(afterLine, std::chrono::seconds(10))) << peer.transcript();
    EXPECT_EQ(peer.linesStartingWith("sample ORANGE "), std::vector<std::string>{afterLine})
        << "the samples written while the reader was silent are gone, the next one is taken";
}

// A default (synchronous) reliable writer refuses a 60 KB sample, which it could send only in
// fragments: the refusal is logged once, the writer's HEARTBEATs never announce the sample (its last
// number stays; the reader never asks for it: no GAP goes out), and the writer and the reader do not
// keep answering
// each other: over three seconds the HEARTBEATs to the reader's locator stay at the periodic rate's
// few. The next sample reaches the reader.
TEST_P(LossyExchange, ASampleRefusedForItsSizeIsNeverAnnounced) {
    ASSERT_NO_FATAL_FAILURE(startPeerReader("blob"));
    DDS_DataWriter *writer = nullptr;
    ASSERT_NO_FATAL_FAILURE(startBlobWriter(&writer, false, 100, {10, 0}, MATCH_BOUND));
    DDS_LocatorSeq locators = DDS_SEQUENCE_INITIALIZER;
    ASSERT_EQ(DDS_DataWriter_get_matched_subscription_locators(writer, &locators), DDS_RETCODE_OK);
    ASSERT_GE(DDS_LocatorSeq_get_length(&locators), 1);
    const DDS_Locator_t destination = *DDS_LocatorSeq_get_reference(&locators, 0);
    DDS_LocatorSeq_finalize(&locators);
    // The locator's counters as 64-bit totals: HEARTBEATs sent (words 16, 17), GAPs sent (48, 49).
    const auto sent = [&](int32_t word) {
        DDS_DataWriterProtocolStatus status = {};
        EXPECT_EQ(DDS_DataWriter_get_matched_subscription_datawriter_protocol_status_by_locator(
                      writer, &status, &destination),
                  DDS_RETCODE_OK);
        int64_t total = 0;
        memcpy(&total, &status.words[word], sizeof(total));
        return total;
    };
    // The writer's last announced number (words 63 and 64: high, low).
    const auto announced = [&] {
        DDS_DataWriterProtocolStatus status = {};
        EXPECT_EQ(DDS_DataWriter_get_datawriter_protocol_status(writer, &status), DDS_RETCODE_OK);
        return ((int64_t)status.words[63] << 32) | (uint32_t)status.words[64];
    };
    const int64_t gapsBefore = sent(48);
    const int64_t lastBefore = announced();
    LogCapture capture;
    const prestest::BlobSample large = prestest::Blob_make(1, 60 * 1024, 1);
    EXPECT_NE(DDS_DataWriter_write_untyped(writer, &large, &DDS_HANDLE_NIL), DDS_RETCODE_OK);
    const std::string refusal = capture.text();
    EXPECT_NE(refusal.find("ASYNCHRONOUS_PUBLISH_MODE_QOS"), std::string::npos) << refusal;
    EXPECT_EQ(announced(), lastBefore) << "the refused sample is announced";
    const prestest::BlobSample next = prestest::Blob_make(2, 100, 2);
    ASSERT_EQ(DDS_DataWriter_write_untyped(writer, &next, &DDS_HANDLE_NIL), DDS_RETCODE_OK);
    EXPECT_EQ(announced(), lastBefore + 1);
    char line[64];
    snprintf(line, sizeof(line), "sample 2 100 %08x", prestest::Blob_hash(next.data));
    ASSERT_TRUE(peerSaid(line, MATCH_BOUND)) << peer.transcript();
    const size_t linesBefore = capture.lines().size();
    const int64_t heartbeatsBefore = sent(16);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    // The periodic rate (3 s) and the fast one while the last sample was acknowledged: a handful. A
    // NACK answered with a HEARTBEAT, again and again, made hundreds.
    EXPECT_LT(sent(16) - heartbeatsBefore, 20);
    EXPECT_EQ(sent(48), gapsBefore) << "the reader asked for a number the writer cannot send";
    EXPECT_EQ(capture.lines().size(), linesBefore) << capture.text();
    EXPECT_EQ(peer.linesStartingWith("sample 1 ").size(), 0u);
}

// Deleting a participant whose writer's reader misses samples under heavy loss returns, run after
// run: no datagram the shutdown sends, and no acknowledgement, has to arrive.
TEST_P(LossyExchange, DeletingAParticipantUnderHeavyLossReturns) {
    constexpr int RUNS = 3;
    constexpr auto DELETION_BOUND = std::chrono::seconds(30);
    ASSERT_NO_FATAL_FAILURE(startPeerReader());
    for (int run = 0; run < RUNS; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        ASSERT_TRUE(loss.stop());
        DDS_DomainParticipant *other =
            DDS_DomainParticipantFactory_create_participant(factory, DOMAIN_ID, &qos, nullptr, 0);
        ASSERT_NE(other, nullptr);
        ASSERT_EQ(DDS_DomainParticipant_register_type(other, "ShapeType", &shapePlugin, nullptr),
                  DDS_RETCODE_OK);
        DDS_Topic *topic = DDS_DomainParticipant_create_topic(other, "Square", "ShapeType",
                                                              DDS_TOPIC_QOS_DEFAULT, nullptr, 0);
        DDS_Publisher *otherPublisher =
            DDS_DomainParticipant_create_publisher(other, DDS_PUBLISHER_QOS_DEFAULT, nullptr, 0);
        ASSERT_NE(otherPublisher, nullptr);
        DDS_DataWriter *writer = makeWriter(topic, true, false, nullptr, otherPublisher);
        ASSERT_NE(writer, nullptr);
        ASSERT_TRUE(writerMatched(writer)) << peer.transcript();
        ASSERT_NO_FATAL_FAILURE(startLoss(HEAVY_LOSS_PERCENT));
        ASSERT_EQ(writeOranges(writer, 200, std::chrono::steady_clock::now()).size(), 200u);
        auto done = std::make_shared<std::promise<bool>>();
        std::future<bool> deleted = done->get_future();
        DDS_DomainParticipantFactory *owner = factory;
        std::thread([done, owner, other] {
            done->set_value(DDS_DomainParticipant_delete_contained_entities(other) == DDS_RETCODE_OK &&
                            DDS_DomainParticipantFactory_delete_participant(owner, other) == DDS_RETCODE_OK);
        }).detach();
        if (deleted.wait_for(DELETION_BOUND) != std::future_status::ready) {
            // The hung deletion's thread holds the factory and this fixture's globals: neither can
            // go while it may still wake, so the executable cannot go on. The loss goes first: the
            // namespace may serve other tests.
            EXPECT_TRUE(loss.stop());
            ADD_FAILURE() << "the deletion did not return within " << DELETION_BOUND.count() << " s";
            fprintf(stderr, "%s: a participant's deletion hung; stopping the executable\n",
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
            std::abort();
        }
        EXPECT_TRUE(deleted.get());
    }
}

INSTANTIATE_TEST_SUITE_P(Peers, LossyExchange, ::testing::ValuesIn(PEERS),
                         [](const ::testing::TestParamInfo<PeerKind> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
