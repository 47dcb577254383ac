// An enabled participant made by the factory is announced on the wire: a capture of loopback shows
// its participant announcements to the discovery multicast group and to the unicast discovery
// ports of the initial peers, tshark decodes every one of them without complaint, and a Cyclone
// DDS participant started beside it reports it discovered (its discovery trace).
// Needs scripts/netns; skips without dumpcap and tshark or without the Cyclone peer.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "dds_c/dds_domain_participant_factory.h"
#include "dds_c/participant/participant_accessors.h"
#include "dds_c/participant/participant_factory_internal.h"
#include "dds_c/participant/participant_globals.h"
#include "dds_c/participant/participant_impl.h"
#include "disc/tests/support/shape_peer_process.h"
#include "pres/participant/participant.h"
#include "wire/tests/loopback_capture.h"
#include "wire/tests/tshark_capture.h"

namespace {

constexpr auto BOUND = std::chrono::seconds(10);

bool executable(const char *path) {
    return access(path, X_OK) == 0;
}

std::string slurp(const std::filesystem::path &file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Where each of our announcements in a capture went (address, port), and the rows tshark gave;
// rows that tshark reports an error of go to `faulty` when it is given.
struct AnnouncementRows {
    std::string rows;
    std::set<std::pair<std::string, int>> seen;
};

AnnouncementRows readAnnouncements(const std::filesystem::path &capture, const std::string &filter, bool *ok,
                                   std::vector<std::string> *faulty) {
    AnnouncementRows result;
    result.rows = runTshark({"-r", capture.string(), "-Y", filter, "-T", "fields", "-E", "separator=;", "-e",
                             "ip.dst", "-e", "udp.dstport", "-e", "_ws.expert.severity"},
                            ok);
    const std::string ERROR_SEVERITY = "8388608";  // 0x00800000
    std::istringstream lines(result.rows);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string address, port, severities;
        std::getline(fields, address, ';');
        std::getline(fields, port, ';');
        std::getline(fields, severities);
        result.seen.insert({address, atoi(port.c_str())});
        if (faulty != nullptr && severities.find(ERROR_SEVERITY) != std::string::npos) {
            faulty->push_back(line);
        }
    }
    return result;
}

bool bothDestinations(const AnnouncementRows &announcements) {
    return announcements.seen.count({"239.255.0.1", 7400}) && announcements.seen.count({"127.0.0.1", 7410});
}

class ParticipantAnnouncementTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (getenv("VORN_IN_PRIVATE_NETNS") == nullptr) {
            GTEST_SKIP() << "needs scripts/netns";
        }
        if (!executable("/usr/bin/dumpcap") || !executable("/usr/bin/tshark")) {
            GTEST_SKIP() << "dumpcap and tshark are not installed";
        }
        if (disctest::ShapePeer_path().empty()) {
            GTEST_SKIP() << "the Cyclone DDS peer was not built";
        }
        std::string pattern = "/tmp/vorn-announcement-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        ASSERT_EQ(DDS_DomainParticipantGlobals_initializeI(&globals), 0);
        factory = DDS_DomainParticipantFactory_newI(nullptr);
        ASSERT_NE(factory, nullptr);
        factory->globals = &globals;
        ASSERT_EQ(DDS_DomainParticipantQos_get_defaultI(&qos), DDS_RETCODE_OK);
        qos.database.cleanup_period = {0, 125000000};
        qos.database.shutdown_cleanup_period = {0, 10000000};
    }
    void TearDown() override {
        if (participant != nullptr) {
            EXPECT_EQ(DDS_DomainParticipantFactory_delete_participant(factory, participant), DDS_RETCODE_OK);
        }
        DDS_DomainParticipantQos_finalize(&qos);
        if (factory != nullptr) {
            DDS_DomainParticipantFactory_delete_thread_worker(factory);
            EXPECT_EQ(DDS_DomainParticipantFactory_deleteI(factory), DDS_RETCODE_OK);
            DDS_DomainParticipantGlobals_finalizeI(&globals);
        }
        if (!folder.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        }
    }

    // The participant's GUID prefix as tshark shows bytes, and as Cyclone's trace writes a GUID
    // (its three prefix words and the participant's entity id in hexadecimal).
    std::pair<std::string, std::string> prefixTexts() {
        MIGGuid guid;
        PRESParticipant_getGuid(participant->presentation.participant, &guid);
        const uint32_t words[3] = {guid.prefix.hostId, guid.prefix.appId, guid.prefix.instanceId};
        std::string octets;
        char text[64];
        for (uint32_t word : words) {
            for (int shift = 24; shift >= 0; shift -= 8) {
                snprintf(text, sizeof(text), "%s%02x", octets.empty() ? "" : ":", (word >> shift) & 0xffu);
                octets += text;
            }
        }
        snprintf(text, sizeof(text), "%x:%x:%x:1c1", words[0], words[1], words[2]);
        return {octets, text};
    }

    DDS_DomainParticipantGlobals globals = {};
    DDS_DomainParticipantFactory *factory = nullptr;
    DDS_DomainParticipantQos qos = DDS_DomainParticipantQos_INITIALIZER;
    DDS_DomainParticipant *participant = nullptr;
    std::filesystem::path folder;
};

TEST_F(ParticipantAnnouncementTest, AnEnabledParticipantIsAnnouncedAndACycloneParticipantDiscoversIt) {
    const std::filesystem::path capture = folder / "announcements.pcapng";
    const std::filesystem::path trace = folder / "cyclone.log";
    LoopbackCapture dumpcap(capture);
    ASSERT_TRUE(dumpcap.waitUntilCapturing(BOUND));
    disctest::ShapePeerProcess peer;
    peer.addConfiguration("<Tracing><Category>discovery</Category><OutputFile>" + trace.string() +
                          "</OutputFile></Tracing>");
    ASSERT_TRUE(peer.start({"sub", "-d", "0"}));
    ASSERT_FALSE(
        peer.waitForLine([](const std::string &line) { return line.rfind("ready", 0) == 0; }, BOUND).empty())
        << peer.transcript();

    participant = DDS_DomainParticipantFactory_create_participant(factory, 0, &qos, nullptr, 0);
    ASSERT_NE(participant, nullptr);
    ASSERT_TRUE(DDS_DomainParticipant_is_enabledI(participant));
    const auto [octets, cycloneGuid] = prefixTexts();

    // Cyclone logs a participant it discovers as new, by its GUID.
    bool discovered = false;
    const auto end = std::chrono::steady_clock::now() + BOUND;
    while (!discovered && std::chrono::steady_clock::now() < end) {
        std::istringstream lines(slurp(trace));
        for (std::string line; std::getline(lines, line);) {
            discovered = discovered || (line.find("SPDP") != std::string::npos &&
                                        line.find(cycloneGuid) != std::string::npos &&
                                        line.find("NEW") != std::string::npos);
        }
        if (!discovered) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    EXPECT_TRUE(discovered) << "no SPDP NEW line for " << cycloneGuid;
    EXPECT_GE(participant->participant_index, 0);

    // Our participant announcements: DATA from the announcer (entity id 0x000100c2) under our prefix.
    const std::string ours = "rtps.guidPrefix.src == " + octets + " && rtps.sm.wrEntityId == 0x000100c2";
    // The participant stays until dumpcap has written announcements to both destinations: on a
    // loaded machine dumpcap can lag behind the wire, and what it has not read when stopped is lost.
    const auto captured = std::chrono::steady_clock::now() + BOUND;
    for (bool ignored = false; std::chrono::steady_clock::now() < captured &&
                               !bothDestinations(readAnnouncements(capture, ours, &ignored, nullptr));) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_EQ(DDS_DomainParticipantFactory_delete_participant(factory, participant), DDS_RETCODE_OK);
    participant = nullptr;
    dumpcap.stop();

    // One tshark pass over the whole capture: where each went, and the severities of what tshark
    // says of it (a malformed message is reported as an error).
    bool ok = false;
    std::vector<std::string> faulty;
    const AnnouncementRows announcements = readAnnouncements(capture, ours, &ok, &faulty);
    ASSERT_TRUE(ok);
    EXPECT_TRUE(faulty.empty()) << "tshark finds fault with: " << faulty.front();
    const std::string &rows = announcements.rows;
    const std::set<std::pair<std::string, int>> &seen = announcements.seen;
    EXPECT_TRUE(seen.count({"239.255.0.1", 7400})) << rows;
    bool unicast = false;
    for (const auto &[address, port] : seen) {
        if (address == "127.0.0.1") {
            // The unicast discovery port of a participant index of domain 0: 7410 + 2 * index.
            EXPECT_TRUE(port >= 7410 && (port - 7410) % 2 == 0) << port;
            unicast = true;
        }
    }
    EXPECT_TRUE(unicast && seen.count({"127.0.0.1", 7410})) << rows;
}

}  // namespace
