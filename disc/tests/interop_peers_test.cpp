// What a user of another vendor's participant sees of ours, and what ours sees of it, with both
// peers of the tests (Cyclone DDS through shape_peer, Fast DDS through fastdds_shape_peer): dispose
// and unregister as instance states, the last five samples of a transient-local writer for a
// late-joining reader both ways, samples far larger than a datagram both ways, and a peer killed
// without a word removed with everything it had once its lease ran out.
//
// Runs only inside scripts/netns (the peer is a child of the test) and only when the peer was built;
// each case has a domain of its own.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "disc/tests/support/disc_participant.h"
#include "disc/tests/support/shape_peer_process.h"
#include "platform/tests/log_capture.h"
#include "pres/participant/flow_controller.h"
#include "pres/reader/ps_reader.h"
#include "pres/tests/blob_type.h"
#include "pres/tests/ps_end_to_end_fixture.h"
#include "pres/writer/ps_writer_instance.h"

namespace disctest {
namespace {

using prestest::Blob_hash;
using prestest::Blob_make;
using prestest::Blob_plugin;
using prestest::BlobSample;
using prestest::PsEndToEndReaderSpy;
using prestest::PsEndToEndWriterSpy;
using prestest::Shape_make;

struct PeerKind {
    const char *name;
    std::string (*path)();
    uint32_t domainBase;  // the peer's tests use domainBase .. domainBase + 19
};

// A peer's keyed writer answers a late joiner's request for what it misses, and repairs what it
// was asked for, within this bound. A reader that asks for one sample per heartbeat of the peer
// (Fast DDS's come every 3 s) cannot get five within it.
constexpr auto PEER_REPAIR_BOUND = std::chrono::milliseconds(2500);
// The longer of the peers' heartbeat periods (Fast DDS's). A peer's writer that matches our new
// reader before our reader has linked with it (our reader's announcement leaves first) sends its
// first HEARTBEAT to nobody; a writer that answers no ACKNACK of ours with one (Fast DDS answers
// only a base of 0, which names no sequence number) tells our reader what it has at its next
// period.
constexpr auto PEER_HEARTBEAT_PERIOD = std::chrono::seconds(3);
// A large sample that is written again until the other side takes one: many rounds fit in it.
constexpr auto PEER_LARGE_BOUND = std::chrono::seconds(30);

bool Peer_startsWith(const std::string &line, const char *prefix) {
    return line.rfind(prefix, 0) == 0;
}

// What a Blob reader holds now, appended.
bool Peer_takeBlobs(DiscParticipant *ours, PRESLocalEndpoint *reader, std::vector<BlobSample> *taken) {
    auto *handle = reinterpret_cast<PRESPsReader *>(reader);
    void **samples = nullptr;
    PRESSampleInfo **infos = nullptr;
    int32_t count = 0;
    PRESPsReaderLoanToken token = 0;
    int32_t failReason = 0;
    if (!PRESPsReader_take(handle, &failReason, &samples, &count, &infos, &token, -1, PRES_ANY_STATE,
                           PRES_ANY_STATE, PRES_ANY_STATE, ours->worker())) {
        return false;
    }
    for (int32_t i = 0; i < count; ++i) {
        if (infos[i]->valid_data) {
            taken->push_back(*static_cast<const BlobSample *>(samples[i]));
        }
    }
    if (count > 0) {
        PRESPsReader_finish(handle, samples, count, infos, token, ours->worker());
    }
    return true;
}

class DiscPeerInterop : public ::testing::TestWithParam<PeerKind> {
protected:
    void SetUp() override {
        if (!Disc_inPrivateNetns()) {
            GTEST_SKIP() << "opens sockets: run inside scripts/netns";
        }
        if (GetParam().path().empty()) {
            GTEST_SKIP() << "the " << GetParam().name << " peer was not built";
        }
        ASSERT_TRUE(logger.ok());
    }
    void TearDown() override {
        peer.reset();  // stopped and reaped before our side goes
        ours.reset();
    }
    // Our participant in the peer's domain base + offset, of ShapeType on "Square" or Blob on "Blob".
    void startOurs(uint32_t offset, bool blob = false) {
        domainId = GetParam().domainBase + offset;
        DiscParticipantOptions options;
        options.domainId = domainId;
        if (blob) {
            blobPlugin = Blob_plugin();
            options.typePlugin = &blobPlugin;
            options.topicNames = {"Blob"};
        }
        ours = std::make_unique<DiscParticipant>(options);
        ASSERT_TRUE(ours->start());
    }
    void startPeer(std::vector<std::string> arguments) {
        arguments.insert(arguments.end(), {"-i", std::to_string(domainId), "-d", "60"});
        peer = std::make_unique<ShapePeerProcess>();
        ASSERT_TRUE(peer->startProgram(GetParam().path(), arguments));
    }
    std::string peerSaid(const std::function<bool(const std::string &)> &accept,
                         std::chrono::milliseconds bound = DISC_TEST_BOUND) {
        return peer->waitForLine(accept, bound);
    }
    bool peerSaid(const std::string &line, std::chrono::milliseconds bound = DISC_TEST_BOUND) {
        return !peerSaid([&](const std::string &l) { return l == line; }, bound).empty();
    }
    // Asynchronous publishing (through a flow controller) for a reliable writer of large samples: a
    // synchronous one refuses them. The controller limits neither the rate nor the fragment size
    // (the presentation layer's default sends 10 octets a second).
    PRESPsWriterProperty largeWriterProperty(bool reliable) {
        PRESPsWriterProperty property = Disc_writerProperty(reliable);
        if (reliable) {
            const PRESFlowControllerProperty unlimited = {0, 0, -1, -1, -1, -1, {0, 0x01000000}};
            property.flowController = PRESParticipant_createFlowController(
                ours->participant(), nullptr, "large", 0, &unlimited, ours->worker());
            EXPECT_NE(property.flowController, nullptr);
        }
        return property;
    }

    prestest::PsEndToEndLogger logger;
    uint32_t domainId = 0;
    PRESTypePlugin blobPlugin = {};
    // Before the participant: deleting it reports lost matches to the spies.
    PsEndToEndWriterSpy writerSpy;
    PsEndToEndReaderSpy readerSpy;
    std::unique_ptr<DiscParticipant> ours;
    std::unique_ptr<ShapePeerProcess> peer;
};

// Our writer disposes one instance and unregisters another (without disposing it); the peer's
// reader sees each instance's state change. Both keys are longer than a key hash holds. Both
// sides are transient-local: a volatile Cyclone reader takes the first heartbeat of ours it
// handles as where our data starts, and it can handle one ahead of the samples written at the
// match, which it would then pass over.
TEST_P(DiscPeerInterop, DisposeAndUnregisterReachThePeer) {
    startOurs(0);
    ASSERT_FALSE(HasFatalFailure());
    PRESPsWriterProperty property = Disc_writerProperty(true, true);
    property.autodisposeUnregisteredInstances = 0;
    PRESLocalEndpoint *writer = ours->writer(property, &writerSpy);
    ASSERT_NE(writer, nullptr);
    startPeer({"sub", "-r", "-t"});
    ASSERT_TRUE(writerSpy.matches.waitFor(1)) << peer->transcript();
    ASSERT_TRUE(peerSaid("matched 1")) << peer->transcript();

    const prestest::ShapeType disposed = Shape_make("DISPOSED_RED", 1, 2, 30);
    const prestest::ShapeType unregistered = Shape_make("UNREGISTERED_GREEN", 3, 4, 30);
    ASSERT_TRUE(ours->write(writer, disposed));
    ASSERT_TRUE(ours->write(writer, unregistered));
    ASSERT_TRUE(peerSaid("sample DISPOSED_RED 1 2 30")) << peer->transcript();
    ASSERT_TRUE(peerSaid("sample UNREGISTERED_GREEN 3 4 30")) << peer->transcript();

    auto *w = reinterpret_cast<PRESPsWriter *>(writer);
    int32_t failReason = 0;
    PRESInstanceHandle handle = PRES_INSTANCE_HANDLE_NIL;
    const PRESPsWriterWriteParams params = {nullptr, nullptr, &handle};
    ASSERT_TRUE(
        PRESPsWriter_disposeInternal(w, &failReason, nullptr, nullptr, &disposed, &params, ours->worker()))
        << std::hex << failReason;
    PRESInstanceHandle other = PRES_INSTANCE_HANDLE_NIL;
    ASSERT_TRUE(PRESPsWriter_unregisterInstance(w, &failReason, nullptr, &unregistered, &other, nullptr,
                                                ours->worker()))
        << std::hex << failReason;
    EXPECT_TRUE(peerSaid("disposed DISPOSED_RED", std::chrono::seconds(5))) << peer->transcript();
    EXPECT_TRUE(peerSaid("unregistered UNREGISTERED_GREEN", std::chrono::seconds(5))) << peer->transcript();
}

// The peer's transient-local writer (keep last 5) wrote 8 samples before our reader existed; our
// reader gets the last 5, and all of them within one round of repairs once the peer's writer has
// told it what it has (a reader that asked for one sample per heartbeat would need four more).
TEST_P(DiscPeerInterop, OurLateReaderGetsThePeersLastFive) {
    startOurs(1);
    ASSERT_FALSE(HasFatalFailure());
    startPeer({"pub", "-r", "-t", "-k", "5", "-n", "8", "-p", "10", "-c", "LATE"});
    ASSERT_TRUE(peerSaid("wrote LATE 35 21 30")) << peer->transcript();  // the eighth
    PRESLocalEndpoint *reader = ours->reader(Disc_readerProperty(true, true, 5), &readerSpy);
    ASSERT_NE(reader, nullptr);
    ASSERT_TRUE(readerSpy.matches.waitFor(1)) << peer->transcript();
    std::vector<DiscTaken> taken;
    EXPECT_TRUE(ours->takeUntil(
        reader, &taken, [](const std::vector<DiscTaken> &all) { return all.size() >= 5; },
        PEER_HEARTBEAT_PERIOD + PEER_REPAIR_BOUND))
        << taken.size() << " of 5 taken\n"
        << peer->transcript();
    std::vector<int32_t> xs;
    for (const DiscTaken &one : taken) {
        xs.push_back(one.validData ? one.shape.x : -1);
    }
    EXPECT_EQ(xs, (std::vector<int32_t>{15, 20, 25, 30, 35}));
}

// The same the other way: our transient-local writer (keep last 5) wrote 8; the late peer takes
// the last 5 and stops.
TEST_P(DiscPeerInterop, TheLatePeerGetsOurLastFive) {
    startOurs(2);
    ASSERT_FALSE(HasFatalFailure());
    PRESLocalEndpoint *writer = ours->writer(Disc_writerProperty(true, true, 5), &writerSpy);
    ASSERT_NE(writer, nullptr);
    for (int32_t i = 0; i < 8; ++i) {
        ASSERT_TRUE(ours->write(writer, Shape_make("OURS", i, 2 * i, 30)));
    }
    startPeer({"sub", "-r", "-t", "-k", "5", "-n", "5"});
    ASSERT_TRUE(peerSaid("matched 1")) << peer->transcript();
    EXPECT_EQ(peer->waitForExit(PEER_REPAIR_BOUND), 0) << peer->transcript();
    EXPECT_EQ(peer->linesStartingWith("sample "),
              (std::vector<std::string>{"sample OURS 3 6 30", "sample OURS 4 8 30", "sample OURS 5 10 30",
                                        "sample OURS 6 12 30", "sample OURS 7 14 30"}))
        << peer->transcript();
}

struct LargeCase {
    uint32_t length;
    bool reliable;
};
const LargeCase LARGE_CASES[] = {{100000, true}, {100000, false}, {1000000, true}, {1000000, false}};

std::string Large_trace(const LargeCase &large) {
    return std::to_string(large.length) + (large.reliable ? " octets, reliable" : " octets, best effort");
}

// Our writer's 100 KB and 1 MB samples reach the peer's reader whole, reliable and best effort
// (written again until the peer took one: a best-effort sample may be lost, and a reliable reader
// that has not yet had our first heartbeat may pass over what is in flight; so the peer may take
// two before it stops, each of them whole).
TEST_P(DiscPeerInterop, LargeSamplesReachThePeer) {
    for (size_t c = 0; c < std::size(LARGE_CASES); ++c) {
        const LargeCase &large = LARGE_CASES[c];
        SCOPED_TRACE(Large_trace(large));
        PsEndToEndWriterSpy spy;  // before the participant: deleting it reports to the spy
        startOurs(3 + (uint32_t)c, true);
        ASSERT_FALSE(HasFatalFailure());
        PRESLocalEndpoint *writer = ours->writer(largeWriterProperty(large.reliable), &spy);
        ASSERT_NE(writer, nullptr);
        std::vector<std::string> arguments = {"sub", large.reliable ? "-r" : "-b", "-T", "blob", "-n", "1"};
        if (!large.reliable && GetParam().path == FastddsPeer_path) {
            // A best-effort sample goes out in one burst of datagrams (115 for 1 MB), and one lost
            // loses the sample. The Fast DDS peer's sockets hold the system's default (208 KB, about 20
            // of them) where Cyclone's ask for 1 MB: on a loaded machine its receiving thread did
            // not run during a burst, and every copy for 30 s was lost. Room for a whole sample.
            arguments.insert(arguments.end(), {"-B", "2097152"});
        }
        startPeer(arguments);
        ASSERT_TRUE(spy.matches.waitFor(1)) << peer->transcript();
        ASSERT_TRUE(peerSaid("matched 1")) << peer->transcript();
        const BlobSample blob = Blob_make(1, large.length, 3);
        char expected[64];
        snprintf(expected, sizeof(expected), "sample 1 %u %08x", large.length, Blob_hash(blob.data));
        int exitStatus = -1;
        const auto end = std::chrono::steady_clock::now() + PEER_LARGE_BOUND;
        // A reliable copy is repaired, not lost: writing it again soon only queues more megabytes
        // in front of it on a slow machine, and the new copy replaces the one being repaired. So
        // each reliable copy is given twice the time of the one before.
        std::chrono::milliseconds pause(large.reliable ? 3000 : 200);
        while (exitStatus == -1 && std::chrono::steady_clock::now() < end) {
            if (!ours->writeSample(writer, &blob)) {
                ADD_FAILURE() << "the write failed";
                break;
            }
            exitStatus = peer->waitForExit(pause);
            if (large.reliable) {
                pause *= 2;
            }
        }
        EXPECT_EQ(exitStatus, 0) << peer->transcript();
        const std::vector<std::string> taken = peer->linesStartingWith("sample ");
        EXPECT_FALSE(taken.empty());
        for (const std::string &line : taken) {
            EXPECT_EQ(line, expected);
        }
        peer.reset();
        ours.reset();
    }
}

// The peer's 100 KB and 1 MB samples reach our reader whole, reliable and best effort.
TEST_P(DiscPeerInterop, OurReaderTakesThePeersLargeSamples) {
    for (size_t c = 0; c < std::size(LARGE_CASES); ++c) {
        const LargeCase &large = LARGE_CASES[c];
        SCOPED_TRACE(Large_trace(large));
        PsEndToEndReaderSpy spy;
        startOurs(7 + (uint32_t)c, true);
        ASSERT_FALSE(HasFatalFailure());
        PRESLocalEndpoint *reader = ours->reader(Disc_readerProperty(large.reliable), &spy);
        ASSERT_NE(reader, nullptr);
        startPeer({"pub", large.reliable ? "-r" : "-b", "-T", "blob", "-s", std::to_string(large.length),
                   "-p", "200", "-m", "1"});
        ASSERT_TRUE(spy.matches.waitFor(1)) << peer->transcript();
        std::vector<BlobSample> taken;
        const auto end = std::chrono::steady_clock::now() + PEER_LARGE_BOUND;
        while (taken.empty() && std::chrono::steady_clock::now() < end) {
            ASSERT_TRUE(Peer_takeBlobs(ours.get(), reader, &taken));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_FALSE(taken.empty()) << peer->transcript();
        for (const BlobSample &blob : taken) {
            char line[64];
            snprintf(line, sizeof(line), "wrote 1 %zu %08x", blob.data.size(), Blob_hash(blob.data));
            EXPECT_EQ(blob.data.size(), large.length);
            // The peer prints after writing: wait for its line if the sample overtook it.
            EXPECT_TRUE(peerSaid(line, std::chrono::seconds(2))) << "taken but never written: " << line;
        }
        peer.reset();
        ours.reset();
    }
}

// A peer with a writer and a reader, killed with SIGKILL: once its lease (2 s) ran out, its
// participant, its writer and its reader are all gone from our tables.
TEST_P(DiscPeerInterop, AKilledPeerIsRemovedWithEveryEndpoint) {
    startOurs(11);
    ASSERT_FALSE(HasFatalFailure());
    PRESLocalEndpoint *writer = ours->writer(Disc_writerProperty(true), &writerSpy);
    PRESLocalEndpoint *reader = ours->reader(Disc_readerProperty(true), &readerSpy);
    ASSERT_TRUE(writer != nullptr && reader != nullptr);
    startPeer({"pub", "-r", "-x", "-L", "2", "-p", "200"});
    const MIGGuidPrefix prefix =
        ShapePeer_prefixOf(peerSaid([](const std::string &l) { return Peer_startsWith(l, "ready "); }));
    ASSERT_NE(prefix.hostId | prefix.appId | prefix.instanceId, 0u) << peer->transcript();
    // Our writer and reader match each other and the peer's reader and writer.
    ASSERT_TRUE(writerSpy.matches.waitFor(2)) << peer->transcript();
    ASSERT_TRUE(readerSpy.matches.waitFor(2)) << peer->transcript();
    ASSERT_TRUE(ours->waitForRemoteParticipant(prefix, true));

    ASSERT_TRUE(peer->killAtOnce());
    ASSERT_TRUE(ours->waitForRemoteParticipant(prefix, false));
    EXPECT_TRUE(writerSpy.matches.waitFor(1));
    EXPECT_TRUE(readerSpy.matches.waitFor(1));
    // Its user endpoints go with the participant, not some time later.
    EXPECT_EQ(ours->remoteEndpointCount(prefix), 0);
}

// A peer that leaves (its process ends: it disposes its endpoints and itself) is an everyday
// event: we forget it and its endpoints, our writer's and reader's matches with them too, without
// a warning or an error from discovery, the presentation layer or the reliability engine.
TEST_P(DiscPeerInterop, APeerThatLeavesIsForgottenWithoutAWarning) {
    LogCapture capture;
    for (QAVLogModuleMask *mask : {&QAVLog_g_maskDisc, &QAVLog_g_maskPres, &QAVLog_g_maskCommend}) {
        capture.preserveMask(mask);
        QAVLog_setMask(mask, 0xffffffff, QAVLog_LEVEL_ERROR | QAVLog_LEVEL_WARNING);
    }
    startOurs(13);
    ASSERT_FALSE(HasFatalFailure());
    PRESLocalEndpoint *writer = ours->writer(Disc_writerProperty(true), &writerSpy);
    PRESLocalEndpoint *reader = ours->reader(Disc_readerProperty(true), &readerSpy);
    ASSERT_TRUE(writer != nullptr && reader != nullptr);
    startPeer({"pub", "-r", "-x", "-p", "200"});
    const MIGGuidPrefix prefix =
        ShapePeer_prefixOf(peerSaid([](const std::string &l) { return Peer_startsWith(l, "ready "); }));
    ASSERT_NE(prefix.hostId | prefix.appId | prefix.instanceId, 0u) << peer->transcript();
    ASSERT_TRUE(writerSpy.matches.waitFor(2)) << peer->transcript();
    ASSERT_TRUE(readerSpy.matches.waitFor(2)) << peer->transcript();

    peer.reset();  // told to stop, it deletes its participant
    ASSERT_TRUE(ours->waitForRemoteParticipant(prefix, false));
    EXPECT_TRUE(writerSpy.matches.waitFor(1));
    EXPECT_TRUE(readerSpy.matches.waitFor(1));
    EXPECT_TRUE(Disc_eventually([&] { return ours->remoteEndpointCount(prefix) == 0; }));
    EXPECT_TRUE(capture.lines().empty()) << capture.text();
}

// A peer may announce locators of kinds none of our transports sends to beside its UDP ones (a
// Fast DDS participant with its shared memory transport, as it has by default: kind 16). At the
// default log levels they are skipped without a word, and the match is made over UDP.
TEST_P(DiscPeerInterop, LocatorsOfKindsWeDoNotSendToAreSkippedQuietly) {
    // The network layer's remote-entity level as well: there a skipped kind is said, at most
    // once in the process (an earlier test may have said it already).
    LogCapture capture(&QAVLog_g_maskNetio, QAVLog_LEVEL_ERROR | QAVLog_LEVEL_REMOTE);
    startOurs(12);
    ASSERT_FALSE(HasFatalFailure());
    PRESLocalEndpoint *writer = ours->writer(Disc_writerProperty(true), &writerSpy);
    PRESLocalEndpoint *reader = ours->reader(Disc_readerProperty(true), &readerSpy);
    ASSERT_TRUE(writer != nullptr && reader != nullptr);
    std::vector<std::string> arguments = {"pub", "-r", "-x", "-p", "200"};
    if (GetParam().path == FastddsPeer_path) {
        arguments.push_back("-S");
    }
    startPeer(arguments);
    ASSERT_TRUE(writerSpy.matches.waitFor(2)) << peer->transcript();
    ASSERT_TRUE(readerSpy.matches.waitFor(2)) << peer->transcript();
    EXPECT_EQ(capture.text().find("can't reach"), std::string::npos) << capture.text();
    EXPECT_EQ(capture.text().find("transport: "), std::string::npos) << capture.text();
    size_t said = 0;
    for (const std::string &line : capture.lines()) {
        said += line.find("locators of kind 16 skipped") != std::string::npos ? 1 : 0;
    }
    EXPECT_LE(said, 1u) << capture.text();
}

INSTANTIATE_TEST_SUITE_P(Peers, DiscPeerInterop,
                         ::testing::Values(PeerKind{"Cyclone", ShapePeer_path, 80},
                                           PeerKind{"Fastdds", FastddsPeer_path, 100}),
                         [](const ::testing::TestParamInfo<PeerKind> &info) { return info.param.name; });

}  // namespace
}  // namespace disctest
