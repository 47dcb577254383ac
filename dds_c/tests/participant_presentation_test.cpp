// The presentation part of a participant over real lower layers: index reservation on the
// well-known ports (read back by binding them), enabling, the facade threads' names, QoS changes.

#include "dds_c/participant/participant_presentation.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dds_c/dds_string.h"
#include "dds_c/tests/participant_layers_fixture.h"
#include "dds_c/tests/qos_check_log.h"
#include "pres/participant/topic.h"
#include "pres/tests/ps_shape_type.h"

namespace {

using ddstest::ParticipantLayersFixture;
using ddstest::PresentationSide;

// True when a UDP socket can be bound to 127.0.0.1:port (nobody holds the port).
bool portFree(uint32_t port) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        ADD_FAILURE() << "no socket";
        return false;
    }
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons((uint16_t)port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool bound = bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0;
    close(fd);
    return bound;
}

// A UDP socket of the test's own holding 127.0.0.1:port while it lives, as another program would.
struct HeldPort {
    explicit HeldPort(uint32_t port) : fd(socket(AF_INET, SOCK_DGRAM, 0)) {
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons((uint16_t)port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        held = fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0;
    }
    ~HeldPort() {
        if (fd >= 0) {
            close(fd);
        }
    }
    HeldPort(const HeldPort &) = delete;
    HeldPort &operator=(const HeldPort &) = delete;
    int fd;
    bool held = false;
};

// A released entry port's socket is closed by the database cleanup that finalizes its record, on
// the cleanup thread: true once the port is free, within a bound.
bool portFreedSoon(uint32_t port) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!portFree(port)) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The names of this process's threads.
std::vector<std::string> threadNames() {
    std::vector<std::string> names;
    DIR *tasks = opendir("/proc/self/task");
    if (tasks == nullptr) {
        ADD_FAILURE() << "no /proc/self/task";
        return names;
    }
    while (dirent *entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        if (std::getline(comm, name)) {
            names.push_back(name);
        }
    }
    closedir(tasks);
    return names;
}

bool hasThread(const std::string &name) {
    const std::vector<std::string> names = threadNames();
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Each test's own port base (far above the ports of the domains other tests use), so that the
// ports a test finds held or free are its own: P(7410) is the default mapping's 7410 moved there.
int32_t ParticipantPresentation_portBaseOf(const std::string &test) {
    static const char *const TESTS[] = {
        "TwoParticipantsOfOneHostTakeIndexesZeroAndOneWithTheirPorts",
        "AGivenIndexIsTheOnlyOneTriedAndMayLieBeyondTheLargestIndex",
        "ATakenUserPortMovesTheSearchOnAndGivesBackTheIndexsDiscoveryPort",
        "AnEmptyMaskKeepsTheGivenIndexAndOpensNoPort",
        "TheMulticastBitsReserveTheDiscoveryGroupOnBothMulticastPorts",
        "GainsBelowOneAreRefusedBeforeAnyPortIsOpened",
        "ADiscoveryMulticastAddressThatIsNoGroupNeverReachesTheParticipant",
        "TheFacadeThreadsAreNamedAfterTheDomainAndTheParticipant",
        "QosChangesKeepTheDefaultUnicastPolicyAndTheGuidPrefix",
        "AnOutstandingTopicStopsTheShutdown",
        "APortAnotherProgramHoldsIsSaidOnceAtTheLocalLevel",
        "WhenEveryIndexIsTakenTheLineSaysHowManyTheMappingAllowsAndWhatToChange",
        "AGivenIndexZeroThatIsTakenIsNamedWithItsPorts",
    };
    for (size_t i = 0; i < sizeof(TESTS) / sizeof(TESTS[0]); ++i) {
        if (test == TESTS[i]) {
            return 56000 + 500 * (int32_t)i;
        }
    }
    ADD_FAILURE() << "no port base for " << test;
    return 7400;
}

uint32_t P(uint32_t defaultPort) {
    return (uint32_t)(ddstest::g_presentationSidePortBase + (int32_t)defaultPort - 7400);
}

class ParticipantPresentation : public ::testing::Test {
protected:
    void SetUp() override {
        if (!ddstest::ParticipantLayers_inPrivateNetns()) {
            GTEST_SKIP() << "opens the well-known ports: run inside scripts/netns (scripts/test does so)";
        }
        ddstest::g_presentationSidePortBase = ParticipantPresentation_portBaseOf(
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    void TearDown() override { ddstest::g_presentationSidePortBase = 7400; }
};

const char *const RESERVE = "DDS_DomainParticipantPresentation_reserve_participant_indexI:";

TEST_F(ParticipantPresentation, TwoParticipantsOfOneHostTakeIndexesZeroAndOneWithTheirPorts) {
    PresentationSide first;
    PresentationSide second;
    ASSERT_TRUE(first.create());
    ASSERT_TRUE(second.create());
    ASSERT_EQ(first.reserve(), 0);
    ASSERT_EQ(second.reserve(), 1);
    // Discovery unicast P(7410) + 2i and user unicast P(7411) + 2i are held; the next index's are not.
    for (uint32_t port : {P(7410), P(7411), P(7412), P(7413)}) {
        EXPECT_FALSE(portFree(port)) << port;
    }
    EXPECT_TRUE(portFree(P(7414)));
    EXPECT_TRUE(portFree(P(7415)));
    EXPECT_EQ(first.presentation.builtin_unicast_ports.count, 1);
    EXPECT_EQ(first.presentation.user_unicast_ports.count, 1);
    EXPECT_TRUE(first.presentation.builtin_multicast_port.manager != nullptr);
    EXPECT_TRUE(first.presentation.user_multicast_port.manager == nullptr);  // mask 7: no user multicast

    // Enabling takes the index's locators; the built-in reservations go at its end (discovery's
    // readers, absent here, open those ports for themselves) while the user ones stay.
    ASSERT_EQ(first.enable(), DDS_RETCODE_OK);
    ASSERT_EQ(second.enable(), DDS_RETCODE_OK);
    DDS_DomainParticipantPresentation_release_builtin_ports(&first.presentation, first.layers.worker);
    DDS_DomainParticipantPresentation_release_builtin_ports(&second.presentation, second.layers.worker);
    EXPECT_EQ(first.presentation.builtin_unicast_ports.count, 0);
    EXPECT_TRUE(first.presentation.builtin_multicast_port.manager == nullptr);
    EXPECT_EQ(first.presentation.user_unicast_ports.count, 1);
    for (uint32_t port : {P(7410), P(7412)}) {
        EXPECT_TRUE(portFreedSoon(port)) << port;
    }
    for (uint32_t port : {P(7411), P(7413)}) {
        EXPECT_FALSE(portFree(port)) << port;
    }
}

TEST_F(ParticipantPresentation, AGivenIndexIsTheOnlyOneTriedAndMayLieBeyondTheLargestIndex) {
    PresentationSide holder;
    holder.qos.wire_protocol.participant_id = 5;
    ASSERT_TRUE(holder.create());
    ASSERT_EQ(holder.reserve(), 5);
    EXPECT_FALSE(portFree(P(7420)));
    EXPECT_FALSE(portFree(P(7421)));
    EXPECT_TRUE(portFree(P(7410)));

    DdsLog log;
    PresentationSide late;
    late.qos.wire_protocol.participant_id = 5;
    ASSERT_TRUE(late.create());
    EXPECT_EQ(late.reserve(), -2);
    EXPECT_TRUE(
        log.contains(std::string(RESERVE) +
                     "ERROR: Domain 0: participant index 5 (wire_protocol.participant_id) is not free on "
                     "this host: its ports " +
                     std::to_string(P(7420)) + " and " + std::to_string(P(7421)) +
                     " are held by another participant. Give another participant_id, or -1 to take the "
                     "lowest free index\n"))
        << log.text();
    EXPECT_EQ(late.presentation.builtin_unicast_ports.count, 0);
    EXPECT_TRUE(portFree(P(7410)));  // no other index was tried

    PresentationSide far;
    far.qos.wire_protocol.participant_id = 200;
    ASSERT_TRUE(far.create());
    EXPECT_EQ(far.reserve(), 200);
    EXPECT_FALSE(portFree(P(7810)));
    EXPECT_FALSE(portFree(P(7811)));
}

// Index 0 given and taken is a given index like any other: its line names its two ports, not a
// search that found nothing free, and no other index is tried.
TEST_F(ParticipantPresentation, AGivenIndexZeroThatIsTakenIsNamedWithItsPorts) {
    PresentationSide holder;
    holder.qos.wire_protocol.participant_id = 0;
    ASSERT_TRUE(holder.create());
    ASSERT_EQ(holder.reserve(), 0);

    DdsLog log;
    PresentationSide late;
    late.qos.wire_protocol.participant_id = 0;
    ASSERT_TRUE(late.create());
    EXPECT_EQ(late.reserve(), -2);
    EXPECT_EQ(log.text().find("no participant index is free"), std::string::npos) << log.text();
    EXPECT_TRUE(log.contains(std::string(RESERVE) +
                              "ERROR: Domain 0: participant index 0 (wire_protocol.participant_id) is not free on "
                              "this host: its ports " +
                              std::to_string(P(7410)) + " and " + std::to_string(P(7411)) +
                              " are held by another participant. Give another participant_id, or -1 to take "
                              "the lowest free index\n"))
        << log.text();
    EXPECT_TRUE(portFree(P(7412)));  // no other index was tried
}

// A mapping of participant_id_gain 100 leaves two indexes per domain on a host (the ports of a
// third would reach the next domain's): the third participant is told that no index is free, how
// many the mapping allows, and what to change.
TEST_F(ParticipantPresentation, WhenEveryIndexIsTakenTheLineSaysHowManyTheMappingAllowsAndWhatToChange) {
    std::vector<std::unique_ptr<PresentationSide>> sides;
    for (int i = 0; i < 3; ++i) {
        sides.push_back(std::make_unique<PresentationSide>());
        sides.back()->qos.wire_protocol.rtps_well_known_ports.participant_id_gain = 100;
        ASSERT_TRUE(sides.back()->create());
    }
    ASSERT_EQ(sides[0]->reserve(), 0);
    ASSERT_EQ(sides[1]->reserve(), 1);
    DdsLog log;
    EXPECT_LT(sides[2]->reserve(), 0);
    EXPECT_EQ(
        log.text(),
        std::string(RESERVE) +
            "ERROR: Domain 0: no participant index is free on this host: the well-known "
            "ports leave room for 2 participants of a domain on one host (indexes 0 to 1; "
            "port_base " +
            std::to_string(P(7400)) +
            ", domain_id_gain 250, participant_id_gain 100), and each is taken by another participant of "
            "domain 0. Delete one, use another domain id, or change wire_protocol.rtps_well_known_ports (a "
            "smaller participant_id_gain or a larger domain_id_gain leaves room for more)\n");
    EXPECT_EQ(sides[2]->presentation.builtin_unicast_ports.count, 0);
}

// The user port of an index taken by another program moves the search on and gives back the
// discovery port already reserved for that index.
TEST_F(ParticipantPresentation, ATakenUserPortMovesTheSearchOnAndGivesBackTheIndexsDiscoveryPort) {
    HeldPort other(P(7411));
    ASSERT_TRUE(other.held);
    PresentationSide side;
    ASSERT_TRUE(side.create());
    EXPECT_EQ(side.reserve(), 1);
    EXPECT_TRUE(portFreedSoon(P(7410)));
    EXPECT_FALSE(portFree(P(7412)));
    EXPECT_FALSE(portFree(P(7413)));
    EXPECT_EQ(side.presentation.builtin_unicast_ports.count, 1);
    EXPECT_EQ(side.presentation.user_unicast_ports.count, 1);
}

// Another program holds the first index's discovery port (as another vendor's participant on the
// host does): the next index is taken, which is expected, so nothing comes at error or warning
// level from any layer, and one line at the local level says which port was busy and what was
// taken.
TEST_F(ParticipantPresentation, APortAnotherProgramHoldsIsSaidOnceAtTheLocalLevel) {
    HeldPort other(P(7410));
    ASSERT_TRUE(other.held);
    PresentationSide side;
    ASSERT_TRUE(side.create());
    LogCapture log(&QAVLog_g_maskDds, QAVLog_LEVEL_ERROR | QAVLog_LEVEL_WARNING | QAVLog_LEVEL_LOCAL);
    for (QAVLogModuleMask *mask : {&QAVLog_g_maskTransport, &QAVLog_g_maskNetio, &QAVLog_g_maskCommend}) {
        log.preserveMask(mask);
        QAVLog_setMask(mask, 0xffffffff, QAVLog_LEVEL_ERROR | QAVLog_LEVEL_WARNING);
    }
    EXPECT_EQ(side.reserve(), 1);
    std::vector<std::string> said;
    for (const std::string &line : log.lines()) {
        if (line.find("Trying to reserve participant index") == std::string::npos) {
            said.push_back(line);
        }
    }
    EXPECT_EQ(said,
              std::vector<std::string>{std::string(RESERVE) + "Domain 0: port " + std::to_string(P(7410)) +
                                       " of participant index 0 is in use: took participant index 1 "
                                       "(ports " +
                                       std::to_string(P(7412)) + " and " + std::to_string(P(7413)) + ")\n"});
}

TEST_F(ParticipantPresentation, AnEmptyMaskKeepsTheGivenIndexAndOpensNoPort) {
    PresentationSide side;
    side.qos.wire_protocol.participant_id = 5;
    side.qos.wire_protocol.rtps_reserved_port_mask = DDS_RTPS_RESERVED_PORT_MASK_NONE;
    ASSERT_TRUE(side.create());
    EXPECT_EQ(side.reserve(), 5);
    EXPECT_TRUE(portFree(P(7420)));
    EXPECT_TRUE(portFree(P(7421)));
    EXPECT_EQ(side.presentation.builtin_unicast_ports.count, 0);
    EXPECT_EQ(side.presentation.user_unicast_ports.count, 0);
    EXPECT_TRUE(side.presentation.builtin_multicast_port.manager == nullptr);
}

TEST_F(ParticipantPresentation, TheMulticastBitsReserveTheDiscoveryGroupOnBothMulticastPorts) {
    PresentationSide side;
    side.qos.wire_protocol.rtps_reserved_port_mask =
        DDS_RTPS_RESERVED_PORT_BUILTIN_MULTICAST | DDS_RTPS_RESERVED_PORT_USER_MULTICAST;
    ASSERT_TRUE(side.create());
    EXPECT_EQ(side.reserve(), 0);  // no unicast bit: the lowest-class discovery port alone holds the index
    EXPECT_TRUE(side.presentation.builtin_multicast_port.manager != nullptr);
    EXPECT_TRUE(side.presentation.user_multicast_port.manager != nullptr);
    EXPECT_EQ(side.presentation.builtin_unicast_ports.count, 1);
    EXPECT_EQ(side.presentation.user_unicast_ports.count, 0);
    EXPECT_FALSE(portFree(P(7410)));
    EXPECT_TRUE(portFree(P(7411)));
}

TEST_F(ParticipantPresentation, GainsBelowOneAreRefusedBeforeAnyPortIsOpened) {
    for (bool domainGain : {true, false}) {
        SCOPED_TRACE(domainGain ? "domain_id_gain 0" : "participant_id_gain 0");
        PresentationSide side;
        (domainGain ? side.qos.wire_protocol.rtps_well_known_ports.domain_id_gain
                    : side.qos.wire_protocol.rtps_well_known_ports.participant_id_gain) = 0;
        ASSERT_TRUE(side.create());
        DdsLog log;
        EXPECT_EQ(side.reserve(), -2);
        EXPECT_TRUE(log.contains(one(RESERVE, "wire_protocol.rtps_well_known_ports must have gains > 0")))
            << log.text();
        EXPECT_TRUE(side.presentation.builtin_multicast_port.manager == nullptr);
        EXPECT_TRUE(portFree(P(7410)));
    }
}

// The discovery conversion keeps group addresses only, so an address that is no group never
// reaches the presentation participant: the participant is enabled on its unicast locators.
TEST_F(ParticipantPresentation, ADiscoveryMulticastAddressThatIsNoGroupNeverReachesTheParticipant) {
    PresentationSide side;
    DDS_StringSeq *addresses = &side.qos.discovery.multicast_receive_addresses;
    ASSERT_TRUE(DDS_StringSeq_ensure_length(addresses, 1, 1));
    DDS_String_free(*DDS_StringSeq_get_reference(addresses, 0));
    *DDS_StringSeq_get_reference(addresses, 0) = DDS_String_dup("192.168.1.1");
    ASSERT_TRUE(side.create());
    DdsLog log;
    side.index = 0;
    EXPECT_EQ(side.enable(), DDS_RETCODE_OK);
    EXPECT_TRUE(
        log.contains("DDS_DiscoveryQosPolicy_to_multicast_locators:no multicast locators for: multicast "
                     "address = \"192.168.1.1\", transports = \"\", enabled_transports = \"\"\n"))
        << log.text();
    const PRESParticipantProperty &property = side.presentation.participant->property;
    EXPECT_EQ(property.metatrafficMulticastLocators.count, 0);
    ASSERT_EQ(property.metatrafficUnicastLocators.count, 1);
    EXPECT_EQ(property.metatrafficUnicastLocators.locators[0].port, P(7410));
    ASSERT_EQ(property.defaultUnicastLocators.count, 1);
    EXPECT_EQ(property.defaultUnicastLocators.locators[0].port, P(7411));
}

// The facade's event, receive and dispatcher threads carry the domain and the participant: its
// index when it was given ("p" and the decimal index), else its identity in hexadecimal.
TEST_F(ParticipantPresentation, TheFacadeThreadsAreNamedAfterTheDomainAndTheParticipant) {
    PresentationSide given(3);
    given.qos.wire_protocol.participant_id = 7;
    PresentationSide searched(4);
    ASSERT_TRUE(given.create());
    ASSERT_TRUE(searched.create());
    ASSERT_EQ(given.reserve(), 7);
    ASSERT_EQ(searched.reserve(), 0);
    char identity[16];
    snprintf(identity, sizeof(identity), "%x", (unsigned)searched.identity());
    EXPECT_TRUE(hasThread("rEvt003p7"));
    EXPECT_TRUE(hasThread(std::string("rEvt004") + identity)) << identity;
    // The receive threads follow the reservations: their number, the domain, the participant.
    EXPECT_TRUE(hasThread("rR00003p7")) << ::testing::PrintToString(threadNames());
    EXPECT_TRUE(hasThread(std::string("rR00004") + identity)) << ::testing::PrintToString(threadNames());
    for (const std::string &name : threadNames()) {
        if (name.rfind("rDsp", 0) == 0) {
            EXPECT_TRUE(name.rfind("rDsp003p7t", 0) == 0 ||
                        name.rfind(std::string("rDsp004") + identity, 0) == 0)
                << name;
        }
    }
}

TEST_F(ParticipantPresentation, QosChangesKeepTheDefaultUnicastPolicyAndTheGuidPrefix) {
    PresentationSide side;
    // Without entity records: a QoS read back then carries the user object sizes it was created with.
    side.recordSizes = nullptr;
    ASSERT_TRUE(side.create());
    // The generator's host id is the participant's; its hardware address another word.
    DDS_RtpsAppIdGenerator ids = {};
    ids.host_id = side.layers.hostId;
    ids.hardware_address[0] = 0x01;
    DDS_DomainParticipantQos current = DDS_DomainParticipantQos_INITIALIZER;
    ASSERT_EQ(DDS_DomainParticipantQos_get_defaultI(&current), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_DomainParticipantPresentation_get_qos(&side.presentation, side.presentation.participant,
                                                        &current, 1, side.layers.worker),
              0);
    EXPECT_EQ(current.wire_protocol.rtps_host_id, side.layers.hostId);
    EXPECT_EQ(current.wire_protocol.rtps_app_id, side.layers.appId);
    EXPECT_EQ(current.wire_protocol.rtps_instance_id, side.layers.instanceId);
    EXPECT_EQ(current.wire_protocol.rtps_well_known_ports.participant_id_gain, 2);
    EXPECT_EQ(current.wire_protocol.rtps_reserved_port_mask, DDS_RTPS_RESERVED_PORT_MASK_DEFAULT);

    // What it reads back applies unchanged, and so do automatic ids that stand for the same prefix.
    EXPECT_EQ(
        DDS_DomainParticipantPresentation_set_qos(&side.presentation, &ids, &current, side.layers.worker),
        DDS_RETCODE_OK);
    EXPECT_EQ(
        DDS_DomainParticipantPresentation_set_qos(&side.presentation, &ids, &side.qos, side.layers.worker),
        DDS_RETCODE_OK);

    struct Change {
        const char *name;
        void (*apply)(DDS_DomainParticipantQos *);
        const char *policy;
    };
    const Change changes[] = {
        {"a unicast setting",
         [](DDS_DomainParticipantQos *q) {
             ASSERT_TRUE(DDS_TransportUnicastSettingsSeq_ensure_length(&q->default_unicast.value, 1, 1));
             DDS_TransportUnicastSettingsSeq_get_reference(&q->default_unicast.value, 0)->receive_port = 9000;
         },
         "default_unicast"},
        {"another app id", [](DDS_DomainParticipantQos *q) { q->wire_protocol.rtps_app_id ^= 1; },
         "wire_protocol"},
        {"a host id from the hardware address",
         [](DDS_DomainParticipantQos *q) {
             q->wire_protocol.rtps_host_id = DDS_RTPS_AUTO_ID;
             q->wire_protocol.rtps_auto_id_kind = DDS_RTPS_AUTO_ID_FROM_MAC;
         },
         "wire_protocol"},
    };
    for (const Change &change : changes) {
        SCOPED_TRACE(change.name);
        DDS_DomainParticipantQos changed = DDS_DomainParticipantQos_INITIALIZER;
        ASSERT_EQ(DDS_DomainParticipantQos_copy(&changed, &current), DDS_RETCODE_OK);
        change.apply(&changed);
        DdsLog log;
        EXPECT_EQ(
            DDS_DomainParticipantPresentation_set_qos(&side.presentation, &ids, &changed, side.layers.worker),
            DDS_RETCODE_IMMUTABLE_POLICY);
        std::string expected("DDS_DomainParticipantPresentation_set_qos:");
        expected.append("ERROR: Trying to change immutable policy ").append(change.policy).append("\n");
        EXPECT_TRUE(log.contains(expected)) << log.text();
        DDS_DomainParticipantQos_finalize(&changed);
    }
    DDS_DomainParticipantQos_finalize(&current);
}

TEST_F(ParticipantPresentation, AnOutstandingTopicStopsTheShutdown) {
    PresentationSide side;
    ASSERT_TRUE(side.create());
    PRESParticipant *participant = side.presentation.participant;
    REDAWorker *w = side.layers.worker;
    const PRESTypePlugin plugin = prestest::Shape_plugin();
    ASSERT_TRUE(PRESParticipant_registerType(participant, nullptr, &plugin, plugin.typeName, nullptr, w));
    PRESTopic *topic = PRESParticipant_createTopic(participant, nullptr, nullptr, "Square", plugin.typeName,
                                                   PRES_TOPIC_KIND_USER, nullptr, nullptr, 0, w);
    ASSERT_NE(topic, nullptr);
    {
        DdsLog log;
        EXPECT_EQ(DDS_DomainParticipantPresentation_checkShutdownPrecondition(&side.presentation, w),
                  DDS_RETCODE_PRECONDITION_NOT_MET);
        EXPECT_TRUE(
            log.contains("DDS_DomainParticipantPresentation_checkShutdownPrecondition:!participant has "
                         "outstanding topics\n"))
            << log.text();
    }
    EXPECT_TRUE(PRESParticipant_destroyTopic(participant, nullptr, topic, w));
    EXPECT_TRUE(PRESParticipant_unregisterAllTypes(participant, nullptr, w));
    EXPECT_EQ(DDS_DomainParticipantPresentation_checkShutdownPrecondition(&side.presentation, w),
              DDS_RETCODE_OK);
}

TEST(ParticipantPresentationPorts, TheLargestIndexLeavesEveryIndexItsOwnPorts) {
    struct Case {
        DDS_RtpsWellKnownPorts_t ports;
        int32_t largest;
    };
    const Case cases[] = {
        {DDS_RTPS_WELL_KNOWN_PORTS_DEFAULT, 119},  // 250 / 2 - 1 = 124, less 11 / 2
        {{7400, 250, 2, 0, 1, 1, 2}, 124},         // offsets within one gain take nothing
        {{7400, 250, 100, 0, 10, 1, 11}, 1},       // 250 / 100 - 1
        {{7400, 1, 2, 0, 10, 1, 11}, 29061},       // the domain gain too small: the port range
        {{7400, 250, 0, 0, 10, 1, 11}, -1},        // no participant gain
        {{65000, 2, 4, 0, 10, 1, 11}, (65535 - 65000) / 4 - 1 - 11 / 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.ports.port_base << " " << c.ports.domain_id_gain << " "
                                          << c.ports.participant_id_gain);
        EXPECT_EQ(DDS_RtpsWellKnownPorts_get_max_participant_indexI(&c.ports), c.largest);
    }
}

}  // namespace
