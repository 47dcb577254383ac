// The discovery part of a participant over a real presentation participant and service: which
// plug-ins the QoS makes, how peer descriptors become participant discovery's destinations, the
// guard on the discovery QoS, and the clean-up of a creation that fails.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "dds_c/dds_participant_qos.h"
#include "dds_c/participant/participant_discovery.h"
#include "dds_c/types/builtin_topics.h"
#include "platform/log/advlog.h"
#include "platform/tests/log_capture.h"
#include "pres/participant/lifecycle.h"
#include "pres/tests/ps_end_to_end_fixture.h"
#include "pres/tests/ps_service_fixture.h"
#include "wire/netio/address.h"
#include "wire/netio/alias_list.h"
#include "wire/netio/configurator.h"

namespace {

// One destination of participant discovery: the address's text as the test wrote it, and the port.
using Destination = std::pair<std::string, uint32_t>;

// The participant's service and presentation participant with a UDPv4 transport known as
// "builtin.udpv4" only, and the discovery part made on them by the test. Tear-down hands the
// manager the participant's before-deleted event (which destroys the plug-ins' entities), then
// shuts the part down and finalizes it, as the participant's deletion does.
class ParticipantDiscoveryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ADVLOGLogger_setCurrentWorker(f_.worker);
        ASSERT_NE(udpv4_.plugin, nullptr);
        ASSERT_NE(f_.participant, nullptr);
        QAVNetioAliasList aliases{};
        strcpy(aliases.value, "builtin.udpv4");
        const QAVNetioAddress networkAddress{};
        ASSERT_TRUE(QAVNetioConfigurator_installTransportPlugin(f_.base.configurator,
                                                                &f_.base.transportHandle, udpv4_.plugin,
                                                                &aliases, &networkAddress, f_.worker));
        ASSERT_TRUE(QAVNetioConfigurator_addDefaultRoutes(f_.base.configurator, f_.worker));
        // Room for the endpoint discovery endpoints' property lists, as the participant QoS's
        // resource limits give the service.
        if (roomForDiscoveryProperties_) {
            f_.property.writerPropertyListMaxLength = f_.property.readerPropertyListMaxLength = 32;
            f_.property.writerPropertyStringMaxLength = f_.property.readerPropertyStringMaxLength = 4096;
        }
        ASSERT_NE(f_.create(), nullptr);
        ASSERT_TRUE(PRESPsService_enable(f_.table(), nullptr, f_.worker));
        ASSERT_EQ(DDS_DomainParticipantQos_initialize(&qos_), DDS_RETCODE_OK);
        ASSERT_EQ(DDS_DomainParticipantQos_get_defaultI(&qos_), DDS_RETCODE_OK);
        DDS_WireProtocolQosPolicy_get_default(&qos_.wire_protocol);
    }

    void TearDown() override {
        finish();
        EXPECT_TRUE(PRESParticipant_preShutdownWakeup(f_.participant, nullptr, f_.worker));
        if (f_.service != nullptr) {
            f_.destroy();
        }
        EXPECT_TRUE(PRESParticipant_unregisterAllTypes(f_.participant, nullptr, f_.worker));
        DDS_DomainParticipantQos_finalize(&qos_);
    }

    // The discovery part's end as the participant's deletion brings it: the before-deleted event
    // (which destroys the plug-ins' entities), shutdown, finalize.
    void finish() {
        if (!made_) {
            return;
        }
        made_ = false;
        MIGGuid guid;
        PRESParticipant_getGuid(f_.participant, &guid);
        DISCPluginManager_onBeforeLocalParticipantDeleted(
            &discovery_.plugin_manager->participantListener.base, &guid, f_.worker);
        EXPECT_EQ(DDS_DomainParticipantDiscovery_shutdownI(&discovery_, f_.worker), 0);
        EXPECT_EQ(discovery_.shut_down, 1);
        EXPECT_EQ(DDS_DomainParticipantDiscovery_shutdownI(&discovery_, f_.worker), 0) << "a second shutdown";
        DDS_DomainParticipantDiscovery_finalize(&discovery_, f_.worker);
        // The plug-ins' types stay registered with the participant (which a participant's deletion
        // removes): gone, a test may make the part again on the same participant.
        EXPECT_TRUE(PRESParticipant_unregisterAllTypes(f_.participant, nullptr, f_.worker));
    }

    int initialize(int32_t domainId = 0) {
        REDAExclusiveArea *area = f_.serviceArea;
        const int result = DDS_DomainParticipantDiscovery_initialize(
            &discovery_, domainId, nullptr, &qos_, f_.participant, prestest::PS_SERVICE_ID, area, area, area,
            f_.base.recordArea, f_.database, f_.worker);
        made_ = result == 0;
        return result;
    }

    int addPeer(const char *peer, int32_t *count = nullptr) {
        return DDS_DomainParticipantDiscovery_add_peer(&discovery_, count, peer,
                                                       &qos_.wire_protocol.rtps_well_known_ports,
                                                       f_.base.configurator, f_.worker);
    }

    // Participant discovery's destination list; nothing else touches it while the participant
    // is not enabled.
    std::vector<QAVNetioLocator> destinationLocators() {
        std::vector<QAVNetioLocator> out;
        if (discovery_.spdp_plugin == nullptr) {
            ADD_FAILURE() << "no participant discovery";
            return out;
        }
        const DISCSimpleParticipantDestinationList &list = discovery_.spdp_plugin->destinationList;
        for (int32_t i = 0; i < list.count && i < DISC_SIMPLE_PARTICIPANT_DESTINATION_MAX; ++i) {
            out.push_back(list.entries[i].locator);
        }
        return out;
    }

    // The destinations whose address is one of those named, in list order.
    std::vector<Destination> destinationsAt(const std::vector<std::string> &addresses) {
        std::vector<Destination> out;
        for (const QAVNetioLocator &locator : destinationLocators()) {
            for (const std::string &text : addresses) {
                QAVNetioAddress address{};
                EXPECT_TRUE(QAVNetioAddress_fromString(&address, text.c_str())) << text;
                if (memcmp(&address, &locator.address, sizeof(address)) == 0) {
                    EXPECT_EQ(locator.transport, VORN_TRANSPORT_CLASSID_UDPv4);
                    out.emplace_back(text, locator.port);
                }
            }
        }
        return out;
    }

    prestest::PsEndToEndUdpv4 udpv4_;  // made before the fixture and deleted after it
    prestest::PsServiceFixture f_;
    DDS_DomainParticipantQos qos_ = DDS_DomainParticipantQos_INITIALIZER;
    DDS_DomainParticipantDiscovery discovery_{};
    bool made_ = false;
    bool roomForDiscoveryProperties_ = true;
};

// A service too small for the endpoint discovery endpoints' property lists: endpoint discovery
// cannot be made once participant discovery was.
class ParticipantDiscoveryCramped : public ParticipantDiscoveryTest {
protected:
    ParticipantDiscoveryCramped() { roomForDiscoveryProperties_ = false; }
};

// ---- which plug-ins ----

struct MaskCase {
    DDS_Long mask;
    bool spdp;
    bool sedp;
    int32_t kdxOnly;
    std::vector<std::string> disabled;
};

TEST_F(ParticipantDiscoveryTest, TheMaskSelectsThePluginsAndLogsEachOneLeftOut) {
    const std::string spdp = "Simple Participant Discovery Protocol";
    const std::string sedp = "Simple Endpoint Discovery Protocol";
    const std::string kdx = "PA Client";
    const MaskCase cases[] = {
        {DDS_DISCOVERYCONFIG_BUILTIN_SPDP, true, false, 0, {sedp, kdx}},
        {DDS_DISCOVERYCONFIG_BUILTIN_SEDP, false, true, 0, {spdp, kdx}},
        {DDS_DISCOVERYCONFIG_BUILTIN_SIMPLE, true, true, 0, {kdx}},
        // The third kind alone brings both plug-ins, participant discovery for it only.
        {DDS_DISCOVERYCONFIG_BUILTIN_KDX, true, true, 1, {spdp, sedp}},
        {DDS_DISCOVERYCONFIG_BUILTIN_SPDP | DDS_DISCOVERYCONFIG_BUILTIN_KDX, true, true, 0, {sedp}},
    };
    for (const MaskCase &c : cases) {
        SCOPED_TRACE(c.mask);
        qos_.discovery_config.builtin_discovery_plugins = c.mask;
        LogCapture capture(&QAVLog_g_maskDds);
        ASSERT_EQ(initialize(), 0) << capture.text();
        EXPECT_NE(discovery_.plugin_manager, nullptr);
        EXPECT_EQ(discovery_.spdp_plugin != nullptr, c.spdp);
        EXPECT_EQ(discovery_.sedp_plugin != nullptr, c.sedp);
        if (discovery_.spdp_plugin != nullptr) {
            EXPECT_EQ(discovery_.spdp_plugin->property.kdxOnly, c.kdxOnly);
            EXPECT_EQ(discovery_.spdp_plugin->kdxClient,
                      (c.mask & DDS_DISCOVERYCONFIG_BUILTIN_KDX) != 0 ? 1 : 0);
        }
        std::vector<std::string> logged;
        for (const std::string &line : capture.lines()) {
            if (line.find("builtin discovery plugin") != std::string::npos) {
                logged.push_back(line);
            }
        }
        std::vector<std::string> expected;
        for (const std::string &name : c.disabled) {
            expected.push_back("DDS_DomainParticipantDiscovery_initialize:builtin discovery plugin " + name +
                               " disabled\n");
        }
        EXPECT_EQ(logged, expected);
        finish();
    }
}

TEST_F(ParticipantDiscoveryTest, TheManagerKnowsTheParticipantAndThePartKeepsItsOwnConfiguration) {
    qos_.discovery_config.builtin_discovery_plugins = DDS_DISCOVERYCONFIG_BUILTIN_SPDP;
    qos_.discovery_config.endpoint_plugin_desired_redundancy = 3;  // travels through the copy
    ASSERT_EQ(initialize(), 0);
    ASSERT_NE(discovery_.spdp_plugin, nullptr);
    MIGGuid guid;
    PRESParticipant_getGuid(f_.participant, &guid);
    const MIGGuidPrefix &prefix = discovery_.spdp_plugin->property.guidPrefix;
    EXPECT_EQ(prefix.hostId, guid.prefix.hostId);
    EXPECT_EQ(prefix.appId, guid.prefix.appId);
    EXPECT_EQ(prefix.instanceId, guid.prefix.instanceId);
    EXPECT_EQ(discovery_.spdp_plugin->property.serviceId, prestest::PS_SERVICE_ID);
    EXPECT_EQ(discovery_.plugin_manager->property.hostId, guid.prefix.hostId);
    EXPECT_EQ(discovery_.plugin_manager->property.appId, guid.prefix.appId);
    EXPECT_EQ(discovery_.plugin_manager->property.instanceId, guid.prefix.instanceId);
    EXPECT_EQ(discovery_.plugin_manager->property.desiredRedundancy, 3);

    qos_.discovery_config.endpoint_plugin_desired_redundancy = 0;
    qos_.discovery_config.builtin_discovery_plugins = DDS_DISCOVERYCONFIG_BUILTIN_SIMPLE;
    ASSERT_EQ(DDS_DomainParticipantDiscovery_get_qos(&discovery_, &qos_), DDS_RETCODE_OK);
    EXPECT_EQ(qos_.discovery_config.endpoint_plugin_desired_redundancy, 3);
    EXPECT_EQ(qos_.discovery_config.builtin_discovery_plugins, DDS_DISCOVERYCONFIG_BUILTIN_SPDP);
}

TEST_F(ParticipantDiscoveryTest, EndpointDiscoveryHasTheWholeGuidPrefix) {
    ASSERT_EQ(initialize(), 0);
    ASSERT_NE(discovery_.sedp_plugin, nullptr);
    MIGGuid guid;
    PRESParticipant_getGuid(f_.participant, &guid);
    const MIGGuidPrefix &prefix = discovery_.sedp_plugin->property.participantGuidPrefix;
    EXPECT_EQ(prefix.hostId, guid.prefix.hostId);
    EXPECT_EQ(prefix.appId, guid.prefix.appId);
    // Not left unset: the plug-in tells its own announcements from other participants' by it.
    EXPECT_EQ(prefix.instanceId, guid.prefix.instanceId);
    EXPECT_EQ(discovery_.sedp_plugin->property.serviceId, prestest::PS_SERVICE_ID);
}

TEST_F(ParticipantDiscoveryTest, WithoutParticipantDiscoveryEnablingAddsNoPeer) {
    qos_.discovery_config.builtin_discovery_plugins = DDS_DISCOVERYCONFIG_BUILTIN_SEDP;
    ASSERT_EQ(initialize(), 0);
    EXPECT_EQ(discovery_.spdp_plugin, nullptr);
    EXPECT_NE(discovery_.sedp_plugin, nullptr);
    LogCapture capture(&QAVLog_g_maskDds);
    EXPECT_EQ(DDS_DomainParticipantDiscovery_enableI(&discovery_, &qos_.discovery.initial_peers,
                                                     &qos_.wire_protocol.rtps_well_known_ports,
                                                     f_.base.configurator, f_.worker),
              0);
    EXPECT_TRUE(capture.lines().empty()) << capture.text();
}

// ---- peers ----

struct PeerCase {
    const char *peer;
    int32_t domainId;
    std::vector<std::string> addresses;
    std::vector<Destination> expected;
};

TEST_F(ParticipantDiscoveryTest, APeerBecomesOneDestinationPerParticipantIndex) {
    const std::string host = "192.168.1.20";
    const std::string group = "239.255.0.1";
    const PeerCase cases[] = {
        // The index prefix bounds the indexes; unicast ports step by the participant gain.
        {"3@192.168.1.20", 0, {host}, {{host, 7410}, {host, 7412}, {host, 7414}, {host, 7416}}},
        {"1@builtin.udpv4://192.168.1.20", 2, {host}, {{host, 7910}, {host, 7912}}},
        // Every index of a group address has the domain's one multicast port: the list keeps it once.
        {"239.255.0.1", 0, {group}, {{group, 7400}}},
        {"0@builtin.udpv4://239.255.0.1", 3, {group}, {{group, 8150}}},
    };
    for (const PeerCase &c : cases) {
        SCOPED_TRACE(c.peer);
        if (!made_) {
            ASSERT_EQ(initialize(c.domainId), 0);
        }
        discovery_.domain_id = c.domainId;
        // Each case starts from an empty list of configured peers.
        discovery_.spdp_plugin->destinationList.count = 0;
        int32_t count = 10;
        EXPECT_EQ(addPeer(c.peer, &count), 0);
        EXPECT_EQ(count, 11) << "one locator for the peer";
        EXPECT_EQ(destinationsAt(c.addresses), c.expected);
    }
}

TEST_F(ParticipantDiscoveryTest, EveryDestinationOfTheDefaultPeersIsKept) {
    ASSERT_EQ(initialize(), 0);
    discovery_.spdp_plugin->destinationList.count = 0;
    // The default peers over the one transport installed here: the group, and the local host at
    // indexes 0 to 4 (no prefix asserts those five).
    DDS_StringSeq peers = DDS_SEQUENCE_INITIALIZER;
    ASSERT_EQ(
        DDS_StringSeq_from_delimited_string(
            &peers, DDS_DISCOVERY_BUILTIN_MULTICAST_PEER ",builtin.udpv4://127.0.0.1,192.168.1.20", ','),
        DDS_RETCODE_OK);
    LogCapture capture(&QAVLog_g_maskDisc);
    EXPECT_EQ(
        DDS_DomainParticipantDiscovery_enableI(&discovery_, &peers, &qos_.wire_protocol.rtps_well_known_ports,
                                               f_.base.configurator, f_.worker),
        0);
    DDS_StringSeq_finalize(&peers);
    const std::string group = "239.255.0.1";
    const std::string local = "127.0.0.1";
    const std::string host = "192.168.1.20";
    EXPECT_EQ(destinationsAt({group, local, host}), (std::vector<Destination>{{group, 7400},
                                                                              {local, 7410},
                                                                              {local, 7412},
                                                                              {local, 7414},
                                                                              {local, 7416},
                                                                              {local, 7418},
                                                                              {host, 7410},
                                                                              {host, 7412},
                                                                              {host, 7414},
                                                                              {host, 7416},
                                                                              {host, 7418}}));
    EXPECT_EQ(capture.text().find("exceeded max destinations"), std::string::npos) << capture.text();
}

TEST_F(ParticipantDiscoveryTest, ThePeerIndexLimitIsCutToTheLargestIndexThePortsGive) {
    // Domain gain 10, participant gain 2, unicast offsets 1 and 3: 10 / 2 - 1 - 3 / 2, indexes 0
    // to 3 only.
    qos_.wire_protocol.rtps_well_known_ports = {7400, 10, 2, 0, 1, 5, 3};
    ASSERT_EQ(initialize(), 0);
    LogCapture capture(&QAVLog_g_maskDisc);
    EXPECT_EQ(addPeer("9@127.0.0.1"), 0);
    const std::string local = "127.0.0.1";
    EXPECT_EQ(destinationsAt({local}),
              (std::vector<Destination>{{local, 7401}, {local, 7403}, {local, 7405}, {local, 7407}}));
    // Exactly four: nothing past them was asserted (the list would have refused it, and said so).
    EXPECT_EQ(capture.text().find("exceeded max destinations"), std::string::npos) << capture.text();
}

TEST_F(ParticipantDiscoveryTest, PeersWithoutLocatorsAreReportedAndEnablingGoesOn) {
    ASSERT_EQ(initialize(), 0);
    discovery_.spdp_plugin->destinationList.count = 0;
    DDS_StringSeq peers = DDS_SEQUENCE_INITIALIZER;
    ASSERT_EQ(DDS_StringSeq_from_delimited_string(&peers, "builtin.shmem://,x@127.0.0.1,1@127.0.0.1", ','),
              DDS_RETCODE_OK);
    {
        LogCapture capture(&QAVLog_g_maskDds);
        EXPECT_EQ(DDS_DomainParticipantDiscovery_enableI(&discovery_, &peers,
                                                         &qos_.wire_protocol.rtps_well_known_ports,
                                                         f_.base.configurator, f_.worker),
                  0);
        EXPECT_TRUE(
            capture.contains("DDS_DomainParticipantDiscovery_enableI:value of: initial_peers=\""
                             "builtin.shmem://,x@127.0.0.1,1@127.0.0.1\"\n"))
            << capture.text();
        // No transport known as builtin.shmem: the peer gives nothing, and says so.
        EXPECT_TRUE(
            capture.contains("DDS_DomainParticipantDiscovery_add_peer:no peer locators for: peer "
                             "descriptor(s) = \"builtin.shmem://\", transports = \"\", "
                             "enabled_transports = \"\"\n"));
        // A descriptor that does not parse fails that peer alone.
        EXPECT_TRUE(
            capture.contains("DDS_DomainParticipantDiscovery_add_peer:!determine peer locators, peer "
                             "descriptor = \"x@127.0.0.1\", transports = \"\", enabled_transports = "
                             "\"\"\n"));
        EXPECT_TRUE(capture.contains("DDS_DomainParticipantDiscovery_enableI:!determine peer locators\n"));
        // One peer gave locators: no summary warning.
        EXPECT_EQ(capture.text().find("enableI:no peer locators"), std::string::npos);
    }
    const std::string local = "127.0.0.1";
    EXPECT_EQ(destinationsAt({local}), (std::vector<Destination>{{local, 7410}, {local, 7412}}));

    // When no peer at all gives a locator, the whole list is reported; enabling still succeeds.
    ASSERT_EQ(DDS_StringSeq_from_delimited_string(&peers, "builtin.shmem://", ','), DDS_RETCODE_OK);
    LogCapture capture(&QAVLog_g_maskDds);
    EXPECT_EQ(
        DDS_DomainParticipantDiscovery_enableI(&discovery_, &peers, &qos_.wire_protocol.rtps_well_known_ports,
                                               f_.base.configurator, f_.worker),
        0);
    EXPECT_TRUE(
        capture.contains("DDS_DomainParticipantDiscovery_enableI:no peer locators for: peer "
                         "descriptor(s) = \"builtin.shmem://\", transports = \"\", enabled_transports = "
                         "\"\"\n"))
        << capture.text();
    DDS_StringSeq_finalize(&peers);
}

TEST_F(ParticipantDiscoveryTest, APeerOfTransportsLeftOutOfDiscoveryGivesNoLocator) {
    // Discovery runs over a transport alias that is not installed: the UDPv4 peer is not taken.
    ASSERT_TRUE(DDS_StringSeq_from_delimited_string(&qos_.discovery.enabled_transports, "builtin.udpv6",
                                                    ',') == DDS_RETCODE_OK);
    ASSERT_EQ(initialize(), 0);
    discovery_.spdp_plugin->destinationList.count = 0;
    LogCapture capture(&QAVLog_g_maskDds);
    int32_t count = 0;
    EXPECT_EQ(addPeer("127.0.0.1", &count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(destinationLocators().empty());
    EXPECT_TRUE(
        capture.contains("DDS_DomainParticipantDiscovery_add_peer:no peer locators for: peer "
                         "descriptor(s) = \"127.0.0.1\", transports = \"builtin.udpv6\", "
                         "enabled_transports = \"\"\n"))
        << capture.text();
}

// ---- QoS ----

TEST_F(ParticipantDiscoveryTest, MulticastReceiveAddressesCannotChange) {
    DDS_DiscoveryQosPolicy changed = DDS_DiscoveryQosPolicy_INITIALIZER;
    ASSERT_NE(DDS_DiscoveryQosPolicy_copy(&changed, &qos_.discovery), nullptr);
    // Anything else of the policy may change.
    changed.accept_unknown_peers = !qos_.discovery.accept_unknown_peers;
    EXPECT_EQ(DDS_DomainParticipantDiscovery_set_qosI(&qos_, &changed), DDS_RETCODE_OK);

    ASSERT_EQ(DDS_StringSeq_from_delimited_string(&changed.multicast_receive_addresses,
                                                  "builtin.udpv4://239.255.0.2", ','),
              DDS_RETCODE_OK);
    LogCapture capture(&QAVLog_g_maskDds);
    EXPECT_EQ(DDS_DomainParticipantDiscovery_set_qosI(&qos_, &changed), DDS_RETCODE_IMMUTABLE_POLICY);
    EXPECT_TRUE(
        capture.contains("DDS_DomainParticipantDiscovery_set_qosI:ERROR: Trying to change immutable "
                         "policy discovery.multicast_receive_addresses\n"))
        << capture.text();
    DDS_DiscoveryQosPolicy_finalize(&changed);
}

TEST_F(ParticipantDiscoveryTest, OnlyReadersOfBuiltinTopicsAreRegistered) {
    ASSERT_EQ(initialize(), 0);
    // The manager only keeps the reader until discovered data arrives, which it cannot here.
    alignas(8) char stand_in[8] = {};
    PRESPsReader *reader = reinterpret_cast<PRESPsReader *>(stand_in);
    EXPECT_EQ(
        DDS_DomainParticipantDiscovery_register_builtin_reader(&discovery_, "Square", reader, f_.worker), 0);
    for (PRESPsReader *slot : discovery_.plugin_manager->builtinTopicReaders) {
        EXPECT_EQ(slot, nullptr);
    }
    EXPECT_EQ(DDS_DomainParticipantDiscovery_register_builtin_reader(&discovery_, "DCPSPublication", reader,
                                                                     f_.worker),
              1);
    EXPECT_EQ(discovery_.plugin_manager->builtinTopicReaders[DISC_ENTITY_KIND_INDEX_PUBLICATION], reader);
    EXPECT_EQ(discovery_.plugin_manager->builtinTopicConverters[DISC_ENTITY_KIND_INDEX_PUBLICATION],
              DDS_Builtin_get_transformI(DISC_ENTITY_KIND_INDEX_PUBLICATION));
    discovery_.plugin_manager->builtinTopicReaders[DISC_ENTITY_KIND_INDEX_PUBLICATION] = nullptr;
}

// ---- failures ----

TEST_F(ParticipantDiscoveryTest, AFailedCreationLeavesNothingBehind) {
    // The endpoint discovery's partition limit is refused after the manager was made: it goes
    // again (the participant fixture checks that none of its tables is left).
    qos_.resource_limits.max_partitions = -1;
    qos_.discovery_config.builtin_discovery_plugins = DDS_DISCOVERYCONFIG_BUILTIN_SEDP;
    LogCapture capture(&QAVLog_g_maskDds);
    EXPECT_NE(initialize(), 0);
    EXPECT_TRUE(
        capture.contains("DDS_DomainParticipantDiscovery_initialize:ERROR: Failed to set discovery QoS "
                         "to SEDP property\n"))
        << capture.text();
    EXPECT_EQ(discovery_.plugin_manager, nullptr);
    EXPECT_EQ(discovery_.spdp_plugin, nullptr);
    EXPECT_EQ(discovery_.sedp_plugin, nullptr);
    EXPECT_EQ(discovery_.shut_down, 1);
}

}  // namespace

namespace {

TEST_F(ParticipantDiscoveryCramped, AFailureAfterParticipantDiscoveryWasMadeDestroysItsEntities) {
    // Tear-down shuts the service down, which fails while a group of participant discovery is
    // left in it, and the participant fixture checks that no table is left.
    LogCapture capture(&QAVLog_g_maskDds);
    EXPECT_NE(initialize(), 0);
    EXPECT_TRUE(
        capture.contains("DDS_DomainParticipantDiscovery_initialize:ERROR: Failed to set SEDP "
                         "initialize\n"))
        << capture.text();
    EXPECT_EQ(discovery_.plugin_manager, nullptr);
    EXPECT_EQ(discovery_.spdp_plugin, nullptr);
    EXPECT_EQ(discovery_.sedp_plugin, nullptr);
}

}  // namespace

// ---- two participants that find each other through the peers alone ----

namespace {

constexpr int32_t PEERS_DOMAIN = 46;  // ports 18900 and up: no other test of the suite uses them
constexpr uint32_t PEERS_HOST_ID = 0x0A0B0C0D;
constexpr uint32_t PEERS_APP_ID = 0x0D15C046;

QAVNetioLocator Peers_loopback(uint32_t port) {
    QAVNetioLocator locator;
    QAVNetioLocator_initialize(&locator);
    locator.transport = VORN_TRANSPORT_CLASSID_UDPv4;
    QAVNetioAddress_fromString(&locator.address, "127.0.0.1");
    locator.port = port;
    return locator;
}

prestest::PsServiceFixtureOptions Peers_options(const MIGGuid *guid, const PRESParticipantProperty *property,
                                                VORN_Transport_Plugin *transport) {
    prestest::PsServiceFixtureOptions options;
    options.passive = false;
    options.monotonicClock = true;
    options.guid = guid;
    options.participantProperty = property;
    options.transport = transport;
    return options;
}

// A participant with its service and discovery part, enabled as the participant's enabling does
// it: discovery with the peers, then the presentation participant on its well-known unicast
// ports (no multicast locator: only the peers can bring participants together), then the
// enabled event that starts the announcements.
class PeerSide {
public:
    PeerSide(uint32_t instanceId, int32_t participantIndex)
        : guid_{{PEERS_HOST_ID, PEERS_APP_ID, instanceId}, 0x000001C1},
          property_(makeProperty(participantIndex)),
          f_(Peers_options(&guid_, &property_, udpv4_.plugin)) {}

    PeerSide(const PeerSide &) = delete;
    PeerSide &operator=(const PeerSide &) = delete;

    bool start(const char *peers) {
        ADVLOGLogger_setCurrentWorker(f_.worker);
        f_.property.writerPropertyListMaxLength = f_.property.readerPropertyListMaxLength = 32;
        f_.property.writerPropertyStringMaxLength = f_.property.readerPropertyStringMaxLength = 4096;
        if (udpv4_.plugin == nullptr || f_.participant == nullptr || f_.create() == nullptr ||
            !PRESPsService_enable(f_.table(), nullptr, f_.worker) ||
            DDS_DomainParticipantQos_get_defaultI(&qos_) != DDS_RETCODE_OK ||
            DDS_StringSeq_from_delimited_string(&qos_.discovery.initial_peers, peers, ',') !=
                DDS_RETCODE_OK) {
            return false;
        }
        REDAExclusiveArea *area = f_.serviceArea;
        if (DDS_DomainParticipantDiscovery_initialize(
                &discovery_, PEERS_DOMAIN, nullptr, &qos_, f_.participant, prestest::PS_SERVICE_ID, area,
                area, area, f_.base.recordArea, f_.database, f_.worker) != 0) {
            return false;
        }
        made_ = true;
        return DDS_DomainParticipantDiscovery_enableI(&discovery_, &qos_.discovery.initial_peers,
                                                      &qos_.wire_protocol.rtps_well_known_ports,
                                                      f_.base.configurator, f_.worker) == 0 &&
               PRESParticipant_enable(f_.participant, nullptr, &property_.defaultUnicastLocators,
                                      &property_.metatrafficUnicastLocators,
                                      &property_.metatrafficMulticastLocators, f_.worker) &&
               PRESParticipant_enableAllEntities(f_.participant, nullptr, f_.worker) && announce();
    }

    bool knows(const PeerSide &other) {
        ADVLOGLogger_setCurrentWorker(f_.worker);
        PRESRemoteParticipantProperty property{};
        return PRESParticipant_getRemoteParticipantProperty(f_.participant, &property, &other.guid_.prefix,
                                                            f_.worker);
    }

    ~PeerSide() {
        ADVLOGLogger_setCurrentWorker(f_.worker);
        if (made_) {
            DISCPluginManager_onBeforeLocalParticipantDeleted(
                &discovery_.plugin_manager->participantListener.base, &guid_, f_.worker);
        }
        if (f_.participant != nullptr) {
            EXPECT_TRUE(PRESParticipant_preShutdownWakeup(f_.participant, nullptr, f_.worker));
        }
        if (made_) {
            EXPECT_EQ(DDS_DomainParticipantDiscovery_shutdownI(&discovery_, f_.worker), 0);
            DDS_DomainParticipantDiscovery_finalize(&discovery_, f_.worker);
        }
        if (f_.service != nullptr) {
            EXPECT_TRUE(PRESPsService_shutdown(f_.table(), nullptr, f_.worker));
            EXPECT_TRUE(REDADatabase_cleanup(f_.database, nullptr, f_.worker));
            PRESPsService_delete(f_.table(), f_.worker);
            f_.service = nullptr;
        }
        if (f_.participant != nullptr) {
            EXPECT_TRUE(PRESParticipant_unregisterAllTypes(f_.participant, nullptr, f_.worker));
        }
        DDS_DomainParticipantQos_finalize(&qos_);
    }

private:
    static PRESParticipantProperty makeProperty(int32_t participantIndex) {
        PRESParticipantProperty property = PRES_PARTICIPANT_PROPERTY_DEFAULT;
        const uint32_t base = 7400 + 250 * PEERS_DOMAIN;
        property.metatrafficMulticastLocators.count = 0;
        property.metatrafficUnicastLocators.count = 1;
        property.metatrafficUnicastLocators.locators[0] = Peers_loopback(base + 10 + 2 * participantIndex);
        property.defaultUnicastLocators.count = 1;
        property.defaultUnicastLocators.locators[0] = Peers_loopback(base + 11 + 2 * participantIndex);
        return property;
    }

    // The participant hands its enabled event to the manager from outside any area, so that the
    // plug-ins can enter theirs.
    bool announce() {
        DISCPluginManager_onAfterLocalParticipantEnabled(&discovery_.plugin_manager->participantListener.base,
                                                         &guid_, &f_.participant->property, f_.worker);
        return true;
    }

    prestest::PsEndToEndUdpv4 udpv4_;  // made before the fixture (which installs it), deleted after
    MIGGuid guid_;
    PRESParticipantProperty property_;
    prestest::PsServiceFixture f_;
    DDS_DomainParticipantQos qos_ = DDS_DomainParticipantQos_INITIALIZER;
    DDS_DomainParticipantDiscovery discovery_{};
    bool made_ = false;
};

bool Peers_waitUntil(const std::function<bool()> &done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

TEST(ParticipantDiscoveryPeers, AnnouncementsReachTheParticipantIndexThePeerNames) {
    if (!prestest::PsEndToEnd_inPrivateNetns()) {
        GTEST_SKIP() << "opens sockets: run inside scripts/netns";
    }
    // Only the first knows where to look: participant index 1 of the local host. The second
    // learns the first from its announcement and answers.
    PeerSide first(1, 0);
    PeerSide second(2, 1);
    ASSERT_TRUE(first.start("1@127.0.0.1"));
    ASSERT_TRUE(second.start(""));
    ASSERT_TRUE(Peers_waitUntil([&] { return second.knows(first); }));
    EXPECT_TRUE(Peers_waitUntil([&] { return first.knows(second); }));
}

}  // namespace
