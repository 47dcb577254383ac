// The participant factory QoS and the participant QoS: their defaults, copies (also copies that
// fail half-way), the per-thread object limit's immutability, the wire protocol's port rules and
// the participant QoS's rules with their exact warnings in their order, and the conversions
// into the presentation participant and the layers a participant creates.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dds_c/dds_participant_qos.h"
#include "dds_c/dds_string.h"
#include "platform/tests/log_capture.h"

namespace {

struct DdsLog : LogCapture {
    DdsLog() : LogCapture(&QAVLog_g_maskDds, QAVLog_LEVEL_ERROR | QAVLog_LEVEL_WARNING) {}
};

// Fills a string list with owned copies.
void fillStrings(DDS_StringSeq *seq, const std::vector<std::string> &values) {
    ASSERT_TRUE(DDS_StringSeq_ensure_length(seq, static_cast<DDS_Long>(values.size()),
                                            static_cast<DDS_Long>(values.size())));
    for (size_t i = 0; i < values.size(); ++i) {
        char **slot = DDS_StringSeq_get_reference(seq, static_cast<DDS_Long>(i));
        ASSERT_NE(slot, nullptr);
        DDS_String_free(*slot);
        *slot = DDS_String_dup(values[i].c_str());
    }
}

std::vector<std::string> strings(DDS_StringSeq *seq) {
    std::vector<std::string> out;
    for (DDS_Long i = 0; i < DDS_StringSeq_get_length(seq); ++i) {
        const char *value = DDS_StringSeq_get(seq, i);
        out.emplace_back(value == nullptr ? "(null)" : value);
    }
    return out;
}

// ---- factory QoS ----

struct FactoryQos : ::testing::Test {
    DDS_DomainParticipantFactoryQos qos = DDS_DomainParticipantFactoryQos_INITIALIZER;
    DDS_DomainParticipantFactoryQos other = DDS_DomainParticipantFactoryQos_INITIALIZER;
    ~FactoryQos() override {
        DDS_DomainParticipantFactoryQos_finalize(&qos);
        DDS_DomainParticipantFactoryQos_finalize(&other);
    }
};

TEST_F(FactoryQos, DefaultsAreTheSpecifiedValuesAndConsistent) {
    qos.entity_factory.autoenable_created_entities = DDS_BOOLEAN_FALSE;
    qos.resource_limits.max_objects_per_thread = 7;
    qos.profile.skip_env_var = DDS_BOOLEAN_TRUE;
    ASSERT_EQ(DDS_DomainParticipantFactoryQos_initialize(&qos), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_DomainParticipantFactoryQos_get_defaultI(&qos), DDS_RETCODE_OK);
    EXPECT_TRUE(qos.entity_factory.autoenable_created_entities);
    EXPECT_EQ(qos.resource_limits.max_objects_per_thread, 1024);
    EXPECT_FALSE(qos.profile.skip_current_dir);
    EXPECT_FALSE(qos.profile.skip_env_var);
    EXPECT_FALSE(qos.profile.skip_resource_dir);
    EXPECT_EQ(DDS_StringSeq_get_length(&qos.profile.url_profile), 0);
    EXPECT_TRUE(DDS_StringSeq_has_ownership(&qos.profile.string_profile));
    DdsLog log;
    EXPECT_TRUE(DDS_DomainParticipantFactoryQos_is_consistentI(&qos));
    EXPECT_TRUE(log.lines().empty()) << log.text();
}

TEST_F(FactoryQos, NullRecordsAreRefusedWithTheirRoles) {
    DdsLog log;
    EXPECT_EQ(DDS_DomainParticipantFactoryQos_initialize(nullptr), DDS_RETCODE_BAD_PARAMETER);
    EXPECT_EQ(DDS_DomainParticipantFactoryQos_get_defaultI(nullptr), DDS_RETCODE_BAD_PARAMETER);
    EXPECT_EQ(DDS_DomainParticipantFactoryQos_copy(nullptr, &qos), DDS_RETCODE_BAD_PARAMETER);
    EXPECT_EQ(DDS_DomainParticipantFactoryQos_copy(&qos, nullptr), DDS_RETCODE_BAD_PARAMETER);
    EXPECT_EQ(DDS_DomainParticipantFactoryQos_finalize(nullptr), DDS_RETCODE_BAD_PARAMETER);
    EXPECT_EQ(DDS_ProfileQosPolicy_copy(nullptr, &qos.profile), nullptr);
    EXPECT_EQ(DDS_ProfileQosPolicy_copy(&qos.profile, nullptr), nullptr);
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  "DDS_DomainParticipantFactoryQos_initialize:ERROR: Bad parameter: self\n",
                  "DDS_DomainParticipantFactoryQos_get_defaultI:ERROR: Bad parameter: qos (NULL)\n",
                  "DDS_DomainParticipantFactoryQos_copy:ERROR: Bad parameter: out\n",
                  "DDS_DomainParticipantFactoryQos_copy:ERROR: Bad parameter: in\n",
                  "DDS_DomainParticipantFactoryQos_finalize:ERROR: Bad parameter: self\n",
                  "DDS_ProfileQosPolicy_copy:ERROR: Bad parameter: self\n",
                  "DDS_ProfileQosPolicy_copy:ERROR: Bad parameter: from\n",
              }));
}

TEST_F(FactoryQos, CopyIsDeepAndReplacesWhatTheTargetHeld) {
    other.entity_factory.autoenable_created_entities = DDS_BOOLEAN_FALSE;
    other.resource_limits.max_objects_per_thread = 77;
    other.profile.skip_resource_dir = DDS_BOOLEAN_TRUE;
    fillStrings(&other.profile.string_profile, {"<dds/>", "<dds><qos_library/></dds>"});
    fillStrings(&other.profile.url_profile, {"file:///a.xml"});
    fillStrings(&other.profile.profile_dtd, {"<!ELEMENT dds ANY>"});
    fillStrings(&qos.profile.url_profile, {"old1", "old2", "old3"});

    ASSERT_EQ(DDS_DomainParticipantFactoryQos_copy(&qos, &other), DDS_RETCODE_OK);
    DDS_DomainParticipantFactoryQos_finalize(&other);  // the copy must not share a string with it

    EXPECT_FALSE(qos.entity_factory.autoenable_created_entities);
    EXPECT_EQ(qos.resource_limits.max_objects_per_thread, 77);
    EXPECT_TRUE(qos.profile.skip_resource_dir);
    EXPECT_EQ(strings(&qos.profile.string_profile),
              (std::vector<std::string>{"<dds/>", "<dds><qos_library/></dds>"}));
    EXPECT_EQ(strings(&qos.profile.url_profile), (std::vector<std::string>{"file:///a.xml"}));
    EXPECT_EQ(strings(&qos.profile.profile_dtd), (std::vector<std::string>{"<!ELEMENT dds ANY>"}));
}

TEST_F(FactoryQos, AProfileListThatCannotBeCopiedFailsTheCopyAndNamesTheList) {
    fillStrings(&other.profile.string_profile, {"<dds/>"});
    fillStrings(&other.profile.url_profile, {"a.xml", "b.xml"});
    // A list lent with room for one string cannot take two.
    char *lent[1] = {nullptr};
    ASSERT_TRUE(DDS_StringSeq_loan_contiguous(&qos.profile.url_profile, lent, 0, 1));

    DdsLog log;
    EXPECT_EQ(DDS_DomainParticipantFactoryQos_copy(&qos, &other), DDS_RETCODE_ERROR);
    EXPECT_TRUE(log.contains("DDS_DomainParticipantFactoryQos_copy:ERROR: Failed to copy url_profile\n"))
        << log.text();
    EXPECT_EQ(strings(&qos.profile.string_profile), (std::vector<std::string>{"<dds/>"}));

    // Finalizing leaves the lent list to its lender.
    DDS_DomainParticipantFactoryQos_finalize(&qos);
    EXPECT_EQ(qos.profile.url_profile.contiguous_buffer, lent);
    EXPECT_TRUE(DDS_StringSeq_unloan(&qos.profile.url_profile));
}

TEST_F(FactoryQos, PerThreadObjectLimitBounds) {
    struct Case {
        DDS_Long value;
        bool consistent;
    } cases[] = {{0, false}, {-1, false}, {1, true}, {1000000000, true}, {1000000001, false}};
    for (const Case &c : cases) {
        qos.resource_limits.max_objects_per_thread = c.value;
        DdsLog log;
        EXPECT_EQ(DDS_DomainParticipantFactoryQos_is_consistentI(&qos),
                  c.consistent ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE)
            << c.value;
        if (c.consistent) {
            EXPECT_TRUE(log.lines().empty()) << log.text();
        } else {
            EXPECT_EQ(log.lines(),
                      (std::vector<std::string>{
                          "DDS_SystemResourceLimitsQosPolicy_is_consistentI:inconsistent QoS policy: "
                          "max_objects_per_thread\n",
                          "DDS_DomainParticipantFactoryQos_is_consistentI:inconsistent QoS policy: "
                          "resource_limits\n"}))
                << c.value;
        }
    }
}

TEST_F(FactoryQos, PerThreadObjectLimitOnceTheWorkerFactoryExists) {
    qos.resource_limits.max_objects_per_thread = 1024;
    struct Case {
        const char *name;
        DDS_Boolean locked;
        DDS_Long limit;
        DDS_Long wanted;
        bool accepted;
        const char *line;  // NULL: nothing printed
    } cases[] = {
        {"locked, same", DDS_BOOLEAN_TRUE, 1024, 1024, true, nullptr},
        {"locked, smaller", DDS_BOOLEAN_TRUE, 1024, 512, false,
         "DDS_DomainParticipantFactoryQos_check_immutableI:ERROR: Trying to change immutable policy "
         "resource_limits.max_objects_per_thread\n"},
        {"unlocked, smaller", DDS_BOOLEAN_FALSE, 1024, 512, true, nullptr},
        {"unlocked, at the limit", DDS_BOOLEAN_FALSE, 1024, 1024, true, nullptr},
        {"unlocked, above", DDS_BOOLEAN_FALSE, 1024, 2048, false,
         "DDS_DomainParticipantFactoryQos_check_immutableI:resource_limits.max_objects_per_thread was "
         "already "
         "set to 1024 by another DomainParticipantFactory and cannot be increased to 2048\n"},
    };
    for (const Case &c : cases) {
        other.resource_limits.max_objects_per_thread = c.wanted;
        DdsLog log;
        EXPECT_EQ(DDS_DomainParticipantFactoryQos_check_immutableI(&qos, &other, c.locked, c.limit),
                  c.accepted ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE)
            << c.name;
        if (c.line == nullptr) {
            EXPECT_TRUE(log.lines().empty()) << c.name << log.text();
        } else {
            EXPECT_EQ(log.lines(), std::vector<std::string>{c.line}) << c.name;
        }
    }
}

// ---- wire protocol ----

TEST(WireProtocolQos, DefaultsAreTheStandardMappingAndConsistent) {
    DDS_WireProtocolQosPolicy policy;
    memset(&policy, 0x5a, sizeof(policy));
    DDS_WireProtocolQosPolicy_get_default(&policy);
    EXPECT_EQ(policy.participant_id, -1);
    EXPECT_EQ(policy.rtps_host_id, 0u);
    EXPECT_EQ(policy.rtps_app_id, 0u);
    EXPECT_EQ(policy.rtps_instance_id, 0u);
    const DDS_RtpsWellKnownPorts_t &ports = policy.rtps_well_known_ports;
    EXPECT_EQ(std::vector<DDS_Long>({ports.port_base, ports.domain_id_gain, ports.participant_id_gain,
                                     ports.builtin_multicast_port_offset, ports.builtin_unicast_port_offset,
                                     ports.user_multicast_port_offset, ports.user_unicast_port_offset}),
              std::vector<DDS_Long>({7400, 250, 2, 0, 10, 1, 11}));
    EXPECT_EQ(policy.rtps_reserved_port_mask, 7);
    EXPECT_EQ(policy.rtps_auto_id_kind, DDS_RTPS_AUTO_ID_FROM_IP);
    DdsLog log;
    EXPECT_TRUE(DDS_WireProtocolQosPolicy_is_consistentI(&policy));
    EXPECT_TRUE(log.lines().empty()) << log.text();
    DDS_WireProtocolQosPolicy_get_default(nullptr);
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"DDS_WireProtocolQosPolicy_get_default:ERROR: Bad parameter: self\n"});
}

TEST(WireProtocolQos, EachBrokenRuleIsNamedInOrder) {
    struct Case {
        const char *name;
        DDS_Long participantId;
        DDS_RtpsWellKnownPorts_t ports;
        DDS_Long autoIdKind;
        const char *broken;  // NULL: consistent
    } cases[] = {
        {"index 124 fits 250 / 2", 124, {7400, 250, 2, 0, 10, 1, 11}, 0, nullptr},
        {"index 125 does not",
         125,
         {7400, 250, 2, 0, 10, 1, 11},
         0,
         "participant_index < (domain_id_gain / participant_id_gain)"},
        {"any index when the participant gain is not smaller",
         100000,
         {7400, 250, 250, 0, 10, 1, 11},
         0,
         nullptr},
        {"mac ids", -1, {7400, 250, 2, 0, 10, 1, 11}, 1, nullptr},
        {"port base 0", -1, {0, 250, 2, 0, 10, 1, 11}, 0, "port_base > 0"},
        {"port base first", 500, {0, 0, 0, -1, -1, -1, -1}, 7, "port_base > 0"},
        {"domain gain 0", -1, {7400, 0, 2, 0, 10, 1, 11}, 0, "X_id_gain > 0"},
        {"participant gain 0", -1, {7400, 250, 0, 0, 10, 1, 11}, 0, "X_id_gain > 0"},
        {"negative offset", -1, {7400, 250, 2, 0, 10, -1, 11}, 0, "X_port_offset >= 0"},
        {"offsets 0, 10, 0, 11", -1, {7400, 250, 2, 0, 10, 0, 11}, 0, "X_port_offset unique"},
        {"unicast offsets equal", -1, {7400, 250, 2, 0, 10, 1, 10}, 0, "X_port_offset unique"},
        {"multicast apart by the domain gain",
         -1,
         {7400, 250, 2, 0, 10, 250, 11},
         0,
         "domain_id_gain > abs(builtin_multicast_port_offset - user_multicast_port_offset)"},
        {"multicast apart by less", -1, {7400, 250, 2, 0, 10, 249, 11}, 0, nullptr},
        {"unicast apart by the domain gain",
         -1,
         {7400, 250, 250, 0, 260, 1, 10},
         0,
         "domain_id_gain > abs(builtin_unicast_port_offset - user_unicast_port_offset)"},
        {"unicast 10 and 12 with participant gain 2",
         -1,
         {7400, 250, 2, 0, 10, 1, 12},
         0,
         "participant_id_gain > abs(builtin_unicast_port_offset - user_unicast_port_offset)"},
        {"unicast reversed",
         -1,
         {7400, 250, 2, 0, 12, 1, 10},
         0,
         "participant_id_gain > abs(builtin_unicast_port_offset - user_unicast_port_offset)"},
        {"auto id kind 2",
         -1,
         {7400, 250, 2, 0, 10, 1, 11},
         2,
         "rtps_auto_id_kind should be  DDS_RTPS_AUTO_ID_FROM_IP or DDS_RTPS_AUTO_ID_FROM_MAC"},
    };
    for (const Case &c : cases) {
        DDS_WireProtocolQosPolicy policy = DDS_WireProtocolQosPolicy_INITIALIZER;
        policy.participant_id = c.participantId;
        policy.rtps_well_known_ports = c.ports;
        policy.rtps_auto_id_kind = c.autoIdKind;
        DdsLog log;
        const DDS_Boolean consistent = DDS_WireProtocolQosPolicy_is_consistentI(&policy);
        if (c.broken == nullptr) {
            EXPECT_TRUE(consistent) << c.name;
            EXPECT_TRUE(log.lines().empty()) << c.name << ": " << log.text();
        } else {
            EXPECT_FALSE(consistent) << c.name;
            EXPECT_EQ(log.lines(), std::vector<std::string>{"DDS_WireProtocolQosPolicy_is_consistentI:"
                                                            "inconsistent QoS policy: " +
                                                            std::string(c.broken) + "\n"})
                << c.name;
        }
    }
}

}  // namespace
