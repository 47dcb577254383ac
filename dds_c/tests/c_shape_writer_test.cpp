// A C application over the public headers (c_program/c_shape_writer.c) writes ShapeType on
// "Square" beside a Cyclone DDS reader: the reader receives every sample with its values and
// then the dispose, reliable and best effort, and a capture of loopback shows the samples as DATA
// from the entity id that the writer's object id 0x123 gives (0x00012302), and no datagram that
// tshark finds malformed.
// Needs scripts/netns and the Cyclone peer; the capture also needs dumpcap and tshark.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "disc/tests/support/shape_peer_process.h"
#include "wire/tests/loopback_capture.h"
#include "wire/tests/tshark_capture.h"

namespace {

constexpr auto BOUND = std::chrono::seconds(20);
constexpr int SAMPLES = 5;

std::string CShapeWriter_path() {
#ifdef VORN_C_SHAPE_WRITER
    return VORN_C_SHAPE_WRITER;
#else
    return "";
#endif
}

bool hasLine(disctest::ShapePeerProcess &process, const std::string &expected) {
    return !process.waitForLine([&](const std::string &line) { return line == expected; }, BOUND).empty();
}

class CShapeWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (getenv("VORN_IN_PRIVATE_NETNS") == nullptr) {
            GTEST_SKIP() << "needs scripts/netns";
        }
        if (disctest::ShapePeer_path().empty() || CShapeWriter_path().empty()) {
            GTEST_SKIP() << "the Cyclone DDS peer was not built";
        }
    }

    // The program against a Cyclone reader of "Square": it writes once both sides see each other,
    // disposes once the reader has every sample, and exits 0.
    void writeToCycloneReader(bool reliable) {
        disctest::ShapePeerProcess reader;
        // Reliable, both sides are transient-local: the reader then asks for every sample from
        // the first one, wherever the first heartbeat it hears falls.
        std::vector<std::string> options = {"sub", reliable ? "-r" : "-b", "-d", "0", "-k", "10"};
        if (reliable) {
            options.push_back("-t");
        }
        ASSERT_TRUE(reader.start(options));
        ASSERT_FALSE(
            reader.waitForLine([](const std::string &line) { return line.rfind("ready", 0) == 0; }, BOUND)
                .empty())
            << reader.transcript();
        disctest::ShapePeerProcess program;
        ASSERT_TRUE(program.startProgram(CShapeWriter_path(),
                                         {reliable ? "reliable" : "best_effort", std::to_string(SAMPLES)}));
        ASSERT_TRUE(hasLine(program, "matched")) << program.transcript();
        ASSERT_TRUE(hasLine(reader, "matched 1")) << reader.transcript();
        ASSERT_TRUE(program.signal(SIGUSR1));
        ASSERT_TRUE(hasLine(program, "written")) << program.transcript();
        const std::string last = "sample BLUE " + std::to_string(10 * (SAMPLES - 1)) + " " +
                                 std::to_string(20 * (SAMPLES - 1)) + " 30";
        ASSERT_TRUE(hasLine(reader, last)) << reader.transcript();
        ASSERT_TRUE(program.signal(SIGUSR1));
        ASSERT_TRUE(hasLine(program, "disposed")) << program.transcript();
        ASSERT_TRUE(hasLine(reader, "disposed BLUE")) << reader.transcript();
        ASSERT_TRUE(program.signal(SIGUSR1));
        EXPECT_EQ(program.waitForExit(BOUND), 0) << program.transcript();
        const std::vector<std::string> samples = reader.linesStartingWith("sample BLUE");
        ASSERT_EQ(samples.size(), static_cast<size_t>(SAMPLES)) << reader.transcript();
        for (int i = 0; i < SAMPLES; ++i) {
            EXPECT_EQ(samples[i],
                      "sample BLUE " + std::to_string(10 * i) + " " + std::to_string(20 * i) + " 30");
        }
    }
};

class CShapeWriterDeliveryTest : public CShapeWriterTest, public ::testing::WithParamInterface<bool> {};

TEST_P(CShapeWriterDeliveryTest, ACycloneReaderGetsEverySampleWithItsValuesAndTheDispose) {
    writeToCycloneReader(GetParam());
}

INSTANTIATE_TEST_SUITE_P(ReliableAndBestEffort, CShapeWriterDeliveryTest, ::testing::Bool());

// Frames holding a DATA submessage from the writer of object id 0x123, as tshark reads them.
int dataFramesOfObject0x123(const std::filesystem::path &capture, bool *ok) {
    const std::string rows =
        runTshark({"-r", capture.string(), "-Y", "rtps.sm.id == 0x15 && rtps.sm.wrEntityId == 0x00012302",
                   "-T", "fields", "-e", "frame.number"},
                  ok);
    std::istringstream lines(rows);
    int frames = 0;
    for (std::string line; std::getline(lines, line);) {
        frames += line.empty() ? 0 : 1;
    }
    return frames;
}

TEST_F(CShapeWriterTest, ItsSamplesGoAsDataFromTheEntityIdOfItsObjectIdInWellFormedMessages) {
    if (access("/usr/bin/dumpcap", X_OK) != 0 || access("/usr/bin/tshark", X_OK) != 0) {
        GTEST_SKIP() << "dumpcap and tshark are not installed";
    }
    std::string pattern = "/tmp/vorn-c-writer-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path folder = pattern;
    struct FolderRemover {
        std::filesystem::path folder;
        ~FolderRemover() {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        }
    } remover{folder};
    const std::filesystem::path capture = folder / "writer.pcapng";
    LoopbackCapture dumpcap(capture);
    ASSERT_TRUE(dumpcap.waitUntilCapturing(BOUND));
    ASSERT_NO_FATAL_FAILURE(writeToCycloneReader(true));
    // dumpcap may lag behind the wire: stopped only once the file holds what was sent.
    bool ok = false;
    const auto end = std::chrono::steady_clock::now() + BOUND;
    while (dataFramesOfObject0x123(capture, &ok) < SAMPLES + 1 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    dumpcap.stop();
    // The samples and the dispose, each a DATA of its own.
    EXPECT_GE(dataFramesOfObject0x123(capture, &ok), SAMPLES + 1) << dumpcap.ending();
    EXPECT_TRUE(ok);
    // Every datagram of the exchange, the first to each new destination included, is a whole
    // RTPS message: tshark finds none malformed. The capture holds all of loopback, where other
    // tests may run beside this one on other domains: only domain 0's ports (7400 to 7649) are
    // this exchange's, and an ICMP error quoting a datagram is not a datagram sent.
    const std::string malformed =
        runTshark({"-r", capture.string(), "--enable-heuristic", "rtps_udp", "-Y",
                   "_ws.malformed && !icmp && (udp.dstport >= 7400 && udp.dstport < 7650)", "-T", "fields",
                   "-e", "frame.number", "-e", "udp.length", "-e", "udp.dstport"},
                  &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(malformed, "") << "frame, UDP length, destination port";
}

}  // namespace
