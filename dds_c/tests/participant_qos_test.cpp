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
#include "dds_c/qos/participant_qos_presentation.h"
#include "dds_c/tests/scratch_directory_fixture.h"
#include "platform/tests/log_capture.h"

namespace {

// Captures the DDS module's error and warning lines while it lives. Tests compare the captured
// list exactly, so they create the log after their own preparation. Otherwise a line printed by
// the setup would count as output of the call under test.
struct DdsLog : LogCapture {
    DdsLog() : LogCapture(&QAVLog_g_maskDds, QAVLog_LEVEL_ERROR | QAVLog_LEVEL_WARNING) {}
};

// Fills a string list with owned copies.
void fillStrings(DDS_StringSeq *seq, const std::vector<std::string> &values) {
    // Length and maximum are both set to the number of values, so refilling a list also shrinks
    // it: three default peers refilled with one value leave a list of one. A failed ASSERT leaves
    // only this helper. The calling test runs on with whatever was filled so far.
    ASSERT_TRUE(DDS_StringSeq_ensure_length(seq, static_cast<DDS_Long>(values.size()),
                                            static_cast<DDS_Long>(values.size())));
    for (size_t i = 0; i < values.size(); ++i) {
        // The address of the element is needed, not its value, because the pointer stored in the
        // list is itself replaced below.
        char **slot = DDS_StringSeq_get_reference(seq, static_cast<DDS_Long>(i));
        ASSERT_NE(slot, nullptr);
        // The element may already hold a string of the list, for example a default discovery peer,
        // which would leak if the pointer were simply overwritten.
        DDS_String_free(*slot);
        *slot = DDS_String_dup(values[i].c_str());
    }
}

// Turns a string list into a vector so that one EXPECT_EQ compares length, order and contents and
// prints both sides on failure. A null element becomes "(null)", since a std::string must not be
// built from a null pointer.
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
    // Both records start from the static initializer, so the destructor has something valid to
    // finalize even when a test stops at its first assertion.
    DDS_DomainParticipantFactoryQos qos = DDS_DomainParticipantFactoryQos_INITIALIZER;
    DDS_DomainParticipantFactoryQos other = DDS_DomainParticipantFactoryQos_INITIALIZER;
    // Runs after the test body, also when an ASSERT ended it early. Some tests finalize a record
    // themselves and do not initialize it again, so this is then the second finalize of the same
    // record. DDS_DomainParticipantFactoryQos_finalize has to leave a record that can be finalized
    // once more.
    ~FactoryQos() override {
        DDS_DomainParticipantFactoryQos_finalize(&qos);
        DDS_DomainParticipantFactoryQos_finalize(&other);
    }
};

// Covers the two-step setup callers use: initialize makes the record valid, get_defaultI then
// writes the default values. The result has to pass the consistency check without printing
// anything.
TEST_F(FactoryQos, DefaultsAreTheSpecifiedValuesAndConsistent) {
    // These members are first moved off their defaults, so the test passes only if the calls below
    // really write them. A limit still at 7 instead of 1024, for instance, would show that the
    // static initializer's value had merely been left alone.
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
    // Ownership means that the list holds no lent buffer, so a later copy into it may allocate and
    // finalize may free.
    EXPECT_TRUE(DDS_StringSeq_has_ownership(&qos.profile.string_profile));
    DdsLog log;
    EXPECT_TRUE(DDS_DomainParticipantFactoryQos_is_consistentI(&qos));
    EXPECT_TRUE(log.lines().empty()) << log.text();
}

// Each argument is passed as null in turn, and the copies get one null on either side. The factory
// QoS functions answer with a return code, while the policy copy returns a pointer and signals
// failure with null.
TEST_F(FactoryQos, NullRecordsAreRefusedWithTheirRoles) {
    DdsLog log;
    EXPECT_EQ(DDS_DomainParticipantFactoryQos_initialize(nullptr), DDS_RETCODE_BAD_PARAMETER);
    EXPECT_EQ(DDS_DomainParticipantFactoryQos_get_defaultI(nullptr), DDS_RETCODE_BAD_PARAMETER);
    EXPECT_EQ(DDS_DomainParticipantFactoryQos_copy(nullptr, &qos), DDS_RETCODE_BAD_PARAMETER);
    EXPECT_EQ(DDS_DomainParticipantFactoryQos_copy(&qos, nullptr), DDS_RETCODE_BAD_PARAMETER);
    EXPECT_EQ(DDS_DomainParticipantFactoryQos_finalize(nullptr), DDS_RETCODE_BAD_PARAMETER);
    EXPECT_EQ(DDS_ProfileQosPolicy_copy(nullptr, &qos.profile), nullptr);
    EXPECT_EQ(DDS_ProfileQosPolicy_copy(&qos.profile, nullptr), nullptr);
    // The whole list is compared, so each refused call must print exactly one line, in call order.
    // The role in the text differs by function: get_defaultI says "qos (NULL)", the policy copy
    // says "from" where the QoS copy says "in".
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
    // The target starts with more strings than the source has. The copy must therefore shrink the
    // list from three to one as well as overwrite it; a surviving "old2" would make the vector
    // comparison below fail.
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
    // The loan has length 0 and room for 1, and a lent buffer cannot be grown, so the two source
    // strings do not fit. The array lives on the test's stack while the fixture finalizes the
    // record later, so the loan has to be returned before the body ends.
    ASSERT_TRUE(DDS_StringSeq_loan_contiguous(&qos.profile.url_profile, lent, 0, 1));

    DdsLog log;
    EXPECT_EQ(DDS_DomainParticipantFactoryQos_copy(&qos, &other), DDS_RETCODE_ERROR);
    EXPECT_TRUE(log.contains("DDS_DomainParticipantFactoryQos_copy:ERROR: Failed to copy url_profile\n"))
        << log.text();
    // The lists are copied one after another and a failure does not roll back. string_profile
    // already has its new value when url_profile fails, so after an error the target is a mixture
    // of old and new and must not be taken as unchanged.
    EXPECT_EQ(strings(&qos.profile.string_profile), (std::vector<std::string>{"<dds/>"}));

    // Finalizing leaves the lent list to its lender.
    DDS_DomainParticipantFactoryQos_finalize(&qos);
    // The buffer pointer still being the test's array shows that finalize did not detach or free
    // it. The unloan that follows succeeds only because the loan is still in place, and it cuts
    // the record's last tie to the stack array.
    EXPECT_EQ(qos.profile.url_profile.contiguous_buffer, lent);
    EXPECT_TRUE(DDS_StringSeq_unloan(&qos.profile.url_profile));
}

// The accepted range is 1 to 1000000000, both ends included. Zero is refused, and so is -1: this
// limit has no negative value that means "unlimited".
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
            // A refusal prints two lines, innermost first: the resource limits policy names the
            // member, then the factory QoS names the policy. An accepted value prints none.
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

// The check compares the current QoS with the wanted one under two regimes. Locked, a wanted value
// other than the current one is refused as immutable, even the smaller 512. Unlocked, 512 and 1024
// pass against the limit of 1024, and only 2048 is refused, with a line that gives both numbers.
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
        // Only the wanted value changes between the cases; the current QoS stays at 1024, so the
        // outcome depends on the lock flag, the wanted value and the limit handed in.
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
    // Filling the record with a nonzero pattern exposes a member that get_default forgets. Several
    // defaults are 0, such as the three ids, and zeroed memory would pass those checks by luck.
    memset(&policy, 0x5a, sizeof(policy));
    DDS_WireProtocolQosPolicy_get_default(&policy);
    EXPECT_EQ(policy.participant_id, -1);
    EXPECT_EQ(policy.rtps_host_id, 0u);
    EXPECT_EQ(policy.rtps_app_id, 0u);
    EXPECT_EQ(policy.rtps_instance_id, 0u);
    // The members are listed in declaration order, the order the port tables below also use. A
    // unicast port is the base, plus domain gain times domain, plus participant gain times index,
    // plus the offset. Domain 0 and index 0 give 7400 + 10 = 7410 for discovery and 7411 for user
    // data; index 1 gives 7412 and 7413.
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
    // The function returns nothing, so the log line is the only sign that a null argument was
    // noticed. The log was empty up to here, which is why exactly one line can be expected.
    DDS_WireProtocolQosPolicy_get_default(nullptr);
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"DDS_WireProtocolQosPolicy_get_default:ERROR: Bad parameter: self\n"});
}

// The check stops at the first broken rule. The case "port base first" breaks the base, the gains,
// the offsets and the id kind together, and still only the port base may be named. Moving a rule
// within the check changes which line a user sees, and this table then fails.
TEST(WireProtocolQos, EachBrokenRuleIsNamedInOrder) {
    struct Case {
        const char *name;
        // An index has to stay below domain gain / participant gain, so that its ports do not run
        // into the next domain's: 250 / 2 = 125 admits 124 and refuses 125. When the participant
        // gain is not smaller than the domain gain the bound is skipped; 250 / 250 = 1 would
        // otherwise refuse index 100000.
        DDS_Long participantId;
        // In order: base, domain gain, participant gain, discovery multicast offset, discovery
        // unicast offset, user multicast offset, user unicast offset. The offset rules keep ports
        // apart. With participant gain 2 and unicast offsets 10 and 12, index 0 would use 7412 for
        // user data and index 1 would use 7402 + 10 = 7412 for discovery, so a distance equal to
        // the gain is already refused.
        DDS_RtpsWellKnownPorts_t ports;
        // 0 and 1 are the accepted kinds, 1 being the one that derives ids from the hardware
        // address; 2 is the first value refused.
        DDS_Long autoIdKind;
        // The text of the rule as the warning prints it. The unicast offsets 260 and 10 with both
        // gains at 250 break the domain rule and the participant rule alike. Expecting the domain
        // text shows that this one is tested first.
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
        // Each case starts from the initializer and replaces just the index, the ports and the id
        // kind, so nothing carries over from the case before.
        DDS_WireProtocolQosPolicy policy = DDS_WireProtocolQosPolicy_INITIALIZER;
        policy.participant_id = c.participantId;
        policy.rtps_well_known_ports = c.ports;
        policy.rtps_auto_id_kind = c.autoIdKind;
        DdsLog log;
        // The result is kept in a variable because the check is called once: a second call would
        // print its warning again and break the exact comparison of the log.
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

// ---- participant QoS ----

// Defaults read the discovery peers from the working directory or the environment: each test
// runs where neither gives any, so the built-in peers are the defaults.
struct ParticipantQos : ScratchDirectoryFixture {
    // Starting from the static initializer keeps the destructor valid when SetUp stops at a failed
    // assertion before it has reached both records.
    DDS_DomainParticipantQos qos = DDS_DomainParticipantQos_INITIALIZER;
    DDS_DomainParticipantQos other = DDS_DomainParticipantQos_INITIALIZER;

    ParticipantQos() : ScratchDirectoryFixture("VORN_DISCOVERY_PEERS", "partqos") {}
    void SetUp() override {
        // The base part has to run first. Reading the defaults looks for discovery peers in the
        // working directory and the environment, so those must be neutral before the first
        // get_defaultI. In the other order a peers setting of the machine could replace the
        // built-in peers the tests expect.
        ScratchDirectoryFixture::SetUp();
        ASSERT_EQ(DDS_DomainParticipantQos_initialize(&qos), DDS_RETCODE_OK);
        ASSERT_EQ(DDS_DomainParticipantQos_get_defaultI(&qos), DDS_RETCODE_OK);
        ASSERT_EQ(DDS_DomainParticipantQos_initialize(&other), DDS_RETCODE_OK);
        ASSERT_EQ(DDS_DomainParticipantQos_get_defaultI(&other), DDS_RETCODE_OK);
    }
    ~ParticipantQos() override {
        DDS_DomainParticipantQos_finalize(&qos);
        DDS_DomainParticipantQos_finalize(&other);
    }

    // The warnings of the participant QoS check itself (a policy's own check warns first).
    static std::vector<std::string> ownWarnings(const DdsLog &log) {
        // Keeps only the lines printed by the participant QoS check and cuts the method name off,
        // leaving the text used in the tables. From
        // "DDS_DomainParticipantQos_is_consistentI:inconsistent QoS policy: event" and its
        // newline, what remains starts at "inconsistent". The warnings of the single policies are
        // dropped.
        std::vector<std::string> own;
        for (const std::string &line : log.lines()) {
            // Searching backwards from position 0 can match only at the start of the line, so this
            // is a prefix test that never scans the rest.
            if (line.rfind("DDS_DomainParticipantQos_is_consistentI:", 0) == 0) {
                own.push_back(line.substr(strlen("DDS_DomainParticipantQos_is_consistentI:")));
            }
        }
        return own;
    }

    // Gives every owned member of other a value to copy.
    void fillOther() {
        // Exactly three octets are taken; the literal's terminating zero is not part of the user
        // data.
        ASSERT_TRUE(
            DDS_OctetSeq_from_array(&other.user_data.value, reinterpret_cast<const DDS_Octet *>("abc"), 3));
        ASSERT_TRUE(DDS_TransportUnicastSettingsSeq_ensure_length(&other.default_unicast.value, 1, 1));
        DDS_TransportUnicastSettings_t *unicast =
            DDS_TransportUnicastSettingsSeq_get_reference(&other.default_unicast.value, 0);
        ASSERT_NE(unicast, nullptr);
        fillStrings(&unicast->transports, {"udpv4"});
        unicast->receive_port = 7777;
        fillStrings(&other.discovery.initial_peers, {"builtin.udpv4://10.0.0.1"});
        // Both lengths are 2 and only the second element is set, so a copy that took just the
        // first element would be noticed at index 1.
        ASSERT_TRUE(DDS_LongSeq_ensure_length(&other.event.thread.cpu_list, 2, 2));
        *DDS_LongSeq_get_reference(&other.event.thread.cpu_list, 1) = 3;
        ASSERT_EQ(DDS_PropertyQosPolicyHelper_add_property(&other.property, "dds.a", "1", DDS_BOOLEAN_FALSE),
                  DDS_RETCODE_OK);
        // The default name is a shared placeholder that tests compare by address, not a string
        // made for this record. The policy's own finalize is therefore used to let go of it before
        // an allocated name takes its place.
        DDS_EntityNameQosPolicy_finalize(&other.participant_name);
        other.participant_name.name = DDS_String_dup("participant one");
        // The plain members from here on get values that differ from the defaults, so that a copy
        // which skips one of these policies leaves a visible difference.
        other.discovery_config.publication_writer_publish_mode.kind = 1;
        other.wire_protocol.participant_id = 3;
        other.resource_limits.max_partitions = 9;
        other.user_object.topic_user_object.size = 24;
        other.protocol.vendor_specific_entity = DDS_BOOLEAN_TRUE;
        other.exclusive_area.level = 12;
        // Static, because only the address travels through copies and conversions and it must stay
        // valid after this helper has returned. Nobody reads the integer.
        static int pluginData;
        other.type_support.plugin_data = &pluginData;
    }
};

TEST_F(ParticipantQos, DefaultsAreTheSpecifiedValuesAndConsistent) {
    EXPECT_EQ(DDS_OctetSeq_get_length(&qos.user_data.value), 0);
    EXPECT_TRUE(qos.entity_factory.autoenable_created_entities);
    // The wire protocol is compared with its static initializer, so for this policy the initial
    // and the default values have to agree. That does not hold for each policy: the heartbeat
    // retries below are -1 by default but 10 after a bare initialize.
    DDS_WireProtocolQosPolicy wire = DDS_WireProtocolQosPolicy_INITIALIZER;
    EXPECT_TRUE(DDS_WireProtocolQosPolicy_is_equalI(&qos.wire_protocol, &wire));
    EXPECT_EQ(qos.transport_builtin.mask, 3);
    EXPECT_EQ(DDS_TransportUnicastSettingsSeq_get_length(&qos.default_unicast.value), 0);
    EXPECT_EQ(strings(&qos.discovery.initial_peers),
              (std::vector<std::string>{"builtin.udpv4://239.255.0.1", "builtin.udpv4://127.0.0.1",
                                        "builtin.shmem://"}));
    EXPECT_TRUE(qos.discovery.accept_unknown_peers);
    EXPECT_EQ(qos.resource_limits.local_writer_allocation.initial_count, 16);
    EXPECT_EQ(qos.resource_limits.participant_user_data_max_length, 256);
    EXPECT_EQ(qos.event.initial_count, 256);
    EXPECT_EQ(qos.receiver_pool.buffer_size, 9216);
    EXPECT_EQ(qos.discovery_config.participant_state_writer.max_heartbeat_retries, -1);
    EXPECT_FALSE(qos.exclusive_area.use_shared_exclusive_area);
    EXPECT_EQ(qos.exclusive_area.level, -1);
    EXPECT_EQ(DDS_PropertySeq_get_length(&qos.property.value), 0);
    // This compares addresses: the default name is the placeholder constant itself, not a copy
    // with the same text. After a bare initialize the name is null instead.
    EXPECT_EQ(qos.participant_name.name, DDS_ENTITY_NAME_QOS_POLICY_PLACEHOLDER);
    EXPECT_EQ(qos.user_object.data_reader_user_object.size, 0);
    EXPECT_EQ(qos.user_object.data_reader_user_object.alignment, 8);
    EXPECT_FALSE(qos.protocol.vendor_specific_entity);
    EXPECT_EQ(qos.type_support.plugin_data, nullptr);

    DdsLog log;
    EXPECT_TRUE(DDS_DomainParticipantQos_is_consistentI(&qos, nullptr, nullptr));
    EXPECT_TRUE(log.lines().empty()) << log.text();
}

TEST_F(ParticipantQos, InitialValuesDifferFromTheDefaultsWhereSpecified) {
    DDS_DomainParticipantQos initial;
    // Zeroing the memory in place of using the static initializer leaves it to initialize to
    // produce the values. Participant id -1, mask 3 and 10 heartbeat retries cannot come from
    // zeroed memory.
    memset(&initial, 0, sizeof(initial));
    ASSERT_EQ(DDS_DomainParticipantQos_initialize(&initial), DDS_RETCODE_OK);
    EXPECT_EQ(initial.participant_name.name, nullptr);
    EXPECT_EQ(initial.user_object.participant_user_object.alignment, 0);
    EXPECT_EQ(DDS_StringSeq_get_length(&initial.discovery.initial_peers), 0);
    EXPECT_EQ(initial.discovery_config.participant_state_writer.max_heartbeat_retries, 10);
    EXPECT_EQ(initial.wire_protocol.participant_id, -1);
    EXPECT_EQ(initial.transport_builtin.mask, 3);
    // This record is local and unknown to the fixture's destructor, so it is finalized here, and
    // the return code is checked at the same time.
    EXPECT_EQ(DDS_DomainParticipantQos_finalize(&initial), DDS_RETCODE_OK);

    DdsLog log;
    EXPECT_EQ(DDS_DomainParticipantQos_initialize(nullptr), DDS_RETCODE_BAD_PARAMETER);
    EXPECT_EQ(DDS_DomainParticipantQos_get_defaultI(nullptr), DDS_RETCODE_BAD_PARAMETER);
    EXPECT_EQ(DDS_DomainParticipantQos_copy(nullptr, &qos), DDS_RETCODE_BAD_PARAMETER);
    EXPECT_EQ(DDS_DomainParticipantQos_copy(&qos, nullptr), DDS_RETCODE_BAD_PARAMETER);
    EXPECT_EQ(DDS_DomainParticipantQos_finalize(nullptr), DDS_RETCODE_BAD_PARAMETER);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "DDS_DomainParticipantQos_initialize:ERROR: Bad parameter: self\n",
                               "DDS_DomainParticipantQos_get_defaultI:ERROR: Bad parameter: self\n",
                               "DDS_DomainParticipantQos_copy:ERROR: Bad parameter: out\n",
                               "DDS_DomainParticipantQos_copy:ERROR: Bad parameter: in\n",
                               "DDS_DomainParticipantQos_finalize:ERROR: Bad parameter: self\n",
                           }));
}

// The check reports the first broken rule only. Several cases therefore break a later policy as
// well and expect just the earlier one to be named, which fixes the order: user data, default
// unicast, wire protocol, then resource limits before event and user object before property.
TEST_F(ParticipantQos, EachBrokenRuleIsNamedInOrder) {
    // Names are tested on both sides of their limit: 255 characters are accepted, 256 are refused.
    // The count excludes the terminating zero.
    const std::string longName(256, 'n');
    const std::string longestName(255, 'n');
    struct Case {
        const char *name;
        // A plain function pointer, which only lambdas without captures convert to. That is why
        // the two long names are handed in as arguments to each case, including those that do not
        // use them.
        void (*breakIt)(DDS_DomainParticipantQos *qos, const std::string &longName,
                        const std::string &longestName);
        const char *warning;  // NULL: consistent
    } cases[] = {
        {"user data at its limit",
         [](DDS_DomainParticipantQos *q, const std::string &, const std::string &) {
             // The default limit is 256 octets and the comparison is inclusive, so exactly 256
             // pass and the 257 of the next case do not.
             ASSERT_TRUE(DDS_OctetSeq_ensure_length(&q->user_data.value, 256, 256));
         },
         nullptr},
        {"user data beyond its limit",
         [](DDS_DomainParticipantQos *q, const std::string &, const std::string &) {
             ASSERT_TRUE(DDS_OctetSeq_ensure_length(&q->user_data.value, 257, 257));
         },
         "inconsistent QoS policies: user_data.value.length and "
         "resource_limits.participant_user_data_max_length\n"},
        {"user data before the policies",
         [](DDS_DomainParticipantQos *q, const std::string &, const std::string &) {
             // With the limit at 0 a single octet is already too much. The id kind 2 also breaks
             // the wire protocol policy, so the expected line proves that the user data rule runs
             // before it.
             q->resource_limits.participant_user_data_max_length = 0;
             ASSERT_TRUE(DDS_OctetSeq_ensure_length(&q->user_data.value, 1, 1));
             q->wire_protocol.rtps_auto_id_kind = 2;
         },
         "inconsistent QoS policies: user_data.value.length and "
         "resource_limits.participant_user_data_max_length\n"},
        {"default unicast",
         [](DDS_DomainParticipantQos *q, const std::string &, const std::string &) {
             ASSERT_TRUE(DDS_TransportUnicastSettingsSeq_ensure_length(&q->default_unicast.value, 1, 1));
             // Port -1 breaks the unicast settings and index 125 breaks the wire protocol (125 is
             // not below 250 / 2). Only default_unicast may be named.
             DDS_TransportUnicastSettingsSeq_get_reference(&q->default_unicast.value, 0)->receive_port = -1;
             q->wire_protocol.participant_id = 125;
         },
         "inconsistent QoS policy: default_unicast\n"},
        {"wire protocol",
         [](DDS_DomainParticipantQos *q, const std::string &, const std::string &) {
             q->wire_protocol.participant_id = 125;
             q->resource_limits.local_writer_allocation.initial_count = -1;
         },
         "inconsistent QoS policy: wire_protocol\n"},
        {"discovery",
         [](DDS_DomainParticipantQos *q, const std::string &, const std::string &) {
             fillStrings(&q->discovery.enabled_transports, {""});
         },
         "inconsistent QoS policy: discovery\n"},
        {"resource limits",
         [](DDS_DomainParticipantQos *q, const std::string &, const std::string &) {
             // The negative counts break the resource limits and the event policy together, and
             // the limits are expected to be named. The event case below breaks its policy alone.
             q->resource_limits.local_writer_allocation.initial_count = -1;
             q->event.initial_count = -1;
         },
         "inconsistent QoS policy: resource_limits\n"},
        {"event",
         [](DDS_DomainParticipantQos *q, const std::string &, const std::string &) {
             q->event.initial_count = -1;
         },
         "inconsistent QoS policy: event\n"},
        {"receiver pool",
         [](DDS_DomainParticipantQos *q, const std::string &, const std::string &) {
             q->receiver_pool.buffer_size = -1;
         },
         "inconsistent QoS policy: receiver_pool\n"},
        {"database",
         [](DDS_DomainParticipantQos *q, const std::string &, const std::string &) {
             q->database.initial_weak_references = -1;
         },
         "inconsistent QoS policy: database\n"},
        {"discovery configuration",
         [](DDS_DomainParticipantQos *q, const std::string &, const std::string &) {
             q->discovery_config.participant_liveliness_lease_duration = {0x7fffffff, 0x7fffffff};
         },
         "inconsistent QoS policy: discovery_config\n"},
        {"user object",
         [](DDS_DomainParticipantQos *q, const std::string &, const std::string &) {
             // Alignment 3 is refused where the default of 8 passes. The added property with a
             // list limit of 0 breaks the property policy too, so the user object policy has to be
             // tested first.
             q->user_object.topic_user_object.alignment = 3;
             DDS_PropertyQosPolicyHelper_add_property(&q->property, "a", "b", DDS_BOOLEAN_FALSE);
             q->resource_limits.participant_property_list_max_length = 0;
         },
         "inconsistent QoS policy: user_object\n"},
        {"property",
         [](DDS_DomainParticipantQos *q, const std::string &, const std::string &) {
             DDS_PropertyQosPolicyHelper_add_property(&q->property, "a", "b", DDS_BOOLEAN_FALSE);
             q->resource_limits.participant_property_list_max_length = 0;
         },
         "inconsistent QoS policy: property\n"},
        {"name of 255 characters",
         [](DDS_DomainParticipantQos *q, const std::string &, const std::string &longest) {
             // The pointer can be written directly because the loop has already finalized the
             // copied name. The finalize at the end of the round then takes care of this string.
             q->participant_name.name = DDS_String_dup(longest.c_str());
         },
         nullptr},
        {"no name",
         [](DDS_DomainParticipantQos *q, const std::string &, const std::string &) {
             q->participant_name.name = nullptr;
         },
         nullptr},
        {"name of 256 characters",
         [](DDS_DomainParticipantQos *q, const std::string &tooLong, const std::string &) {
             q->participant_name.name = DDS_String_dup(tooLong.c_str());
         },
         "inconsistent QoS policy: participant_name\n"},
        {"unlimited writers skip the watermark rules",
         [](DDS_DomainParticipantQos *q, const std::string &, const std::string &) {
             // The default writer allocation sets no maximum, so there is nothing to compare 1000
             // with and both rules are skipped. The cases below give a finite maximum, and only
             // then do the watermark and the heartbeats count.
             q->discovery_config.publication_writer.high_watermark = 1000;
             q->discovery_config.publication_writer.heartbeats_per_max_samples = 1000;
         },
         nullptr},
        {"publication watermark above the local writers",
         [](DDS_DomainParticipantQos *q, const std::string &, const std::string &) {
             // The triple is initial count, maximum and increment. A maximum of 1 also leaves the
             // default heartbeats per max samples too large, as the next case shows. The watermark
             // of 2 is nevertheless the one named, so its rule comes first.
             q->resource_limits.local_writer_allocation = {1, 1, 0};
             q->discovery_config.publication_writer.high_watermark = 2;
         },
         "inconsistent QoS policies: discovery_config.publication_writer.high_watermark and "
         "resource_limits.local_writer_allocation.max_count\n"},
        {"publication heartbeats above the local writers",
         [](DDS_DomainParticipantQos *q, const std::string &, const std::string &) {
             // Nothing but the allocation is changed: the default heartbeats per max samples is
             // already above a maximum of 1, while the default watermark is not.
             q->resource_limits.local_writer_allocation = {1, 1, 0};
         },
         "inconsistent QoS policies: discovery_config.publication_writer.heartbeats_per_max_samples and "
         "resource_limits.local_writer_allocation.max_count\n"},
        {"subscription watermark above the local readers",
         [](DDS_DomainParticipantQos *q, const std::string &, const std::string &) {
             q->resource_limits.local_reader_allocation = {1, 1, 0};
             q->discovery_config.subscription_writer.high_watermark = 2;
         },
         "inconsistent QoS policies: discovery_config.subscription_writer.high_watermark and "
         "resource_limits.local_reader_allocation.max_count\n"},
        {"subscription heartbeats above the local readers",
         [](DDS_DomainParticipantQos *q, const std::string &, const std::string &) {
             // 9 heartbeats against a maximum of 8 readers is one too many. The following case
             // keeps the default heartbeats with the same 8 readers and passes.
             q->resource_limits.local_reader_allocation = {8, 8, 0};
             q->discovery_config.subscription_writer.heartbeats_per_max_samples = 9;
         },
         "inconsistent QoS policies: discovery_config.subscription_writer.heartbeats_per_max_samples and "
         "resource_limits.local_reader_allocation.max_count\n"},
        {"subscription heartbeats at the local readers",
         [](DDS_DomainParticipantQos *q, const std::string &, const std::string &) {
             q->resource_limits.local_reader_allocation = {8, 8, 0};
         },
         nullptr},
    };
    for (const Case &c : cases) {
        DDS_DomainParticipantQos broken = DDS_DomainParticipantQos_INITIALIZER;
        // Every case breaks a fresh copy of the defaults, so a broken member cannot leak into the
        // next round.
        ASSERT_EQ(DDS_DomainParticipantQos_copy(&broken, &qos), DDS_RETCODE_OK);
        // Gives up the copied default name so that the name cases can store a pointer of their own
        // without losing an allocated string.
        DDS_EntityNameQosPolicy_finalize(&broken.participant_name);
        c.breakIt(&broken, longName, longestName);
        // Created after the breaking step, so that the log holds only what the consistency check
        // prints.
        DdsLog log;
        const DDS_Boolean consistent = DDS_DomainParticipantQos_is_consistentI(&broken, nullptr, nullptr);
        if (c.warning == nullptr) {
            EXPECT_TRUE(consistent) << c.name;
            EXPECT_TRUE(log.lines().empty()) << c.name << ": " << log.text();
        } else {
            EXPECT_FALSE(consistent) << c.name;
            // A policy's own warning may come first, so only the lines of the participant QoS
            // check are compared. Consistent cases look at the whole log instead, because nothing
            // at all may be printed for them.
            EXPECT_EQ(ownWarnings(log), std::vector<std::string>{c.warning}) << c.name << ": " << log.text();
        }
        DDS_DomainParticipantQos_finalize(&broken);
    }
}

TEST_F(ParticipantQos, CopyIsDeepAndLeavesNothingShared) {
    fillOther();
    ASSERT_EQ(DDS_DomainParticipantQos_copy(&qos, &other), DDS_RETCODE_OK);
    DDS_DomainParticipantQos_finalize(&other);  // the copy must hold nothing of other's
    // The record is initialized again after its finalize, so the fixture's destructor works on a
    // valid record. Nothing below reads it: the expected values are written out, since the source
    // no longer has them.
    ASSERT_EQ(DDS_DomainParticipantQos_initialize(&other), DDS_RETCODE_OK);

    ASSERT_EQ(DDS_OctetSeq_get_length(&qos.user_data.value), 3);
    EXPECT_EQ(DDS_OctetSeq_get(&qos.user_data.value, 2), 'c');
    ASSERT_EQ(DDS_TransportUnicastSettingsSeq_get_length(&qos.default_unicast.value), 1);
    DDS_TransportUnicastSettings_t *unicast =
        DDS_TransportUnicastSettingsSeq_get_reference(&qos.default_unicast.value, 0);
    EXPECT_EQ(strings(&unicast->transports), std::vector<std::string>{"udpv4"});
    EXPECT_EQ(unicast->receive_port, 7777);
    EXPECT_EQ(strings(&qos.discovery.initial_peers), std::vector<std::string>{"builtin.udpv4://10.0.0.1"});
    ASSERT_EQ(DDS_LongSeq_get_length(&qos.event.thread.cpu_list), 2);
    EXPECT_EQ(DDS_LongSeq_get(&qos.event.thread.cpu_list, 1), 3);
    DDS_Property_t *property = DDS_PropertyQosPolicyHelper_lookup_property(&qos.property, "dds.a");
    ASSERT_NE(property, nullptr);
    EXPECT_STREQ(property->value, "1");
    EXPECT_STREQ(qos.participant_name.name, "participant one");
    EXPECT_EQ(qos.discovery_config.publication_writer_publish_mode.kind, 1);
    EXPECT_EQ(qos.wire_protocol.participant_id, 3);
    EXPECT_EQ(qos.resource_limits.max_partitions, 9);
    EXPECT_EQ(qos.user_object.topic_user_object.size, 24);
    EXPECT_TRUE(qos.protocol.vendor_specific_entity);
    EXPECT_EQ(qos.exclusive_area.level, 12);
    // The plug-in data is a bare pointer without an owner. The copy carries the address itself, so
    // it is still set after the source has been finalized.
    EXPECT_NE(qos.type_support.plugin_data, nullptr);
}

TEST_F(ParticipantQos, CopyWithoutUserDataKeepsTheTargetsUserData) {
    fillOther();
    ASSERT_TRUE(DDS_OctetSeq_from_array(&qos.user_data.value, reinterpret_cast<const DDS_Octet *>("xy"), 2));
    // The last argument leaves out the user data and nothing else. The target keeps its own two
    // octets "xy" rather than the source's three, while the name and the property list arrive as
    // in a full copy.
    ASSERT_EQ(DDS_DomainParticipantQos_copyI(&qos, &other, DDS_BOOLEAN_FALSE), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_OctetSeq_get_length(&qos.user_data.value), 2);
    EXPECT_STREQ(qos.participant_name.name, "participant one");
    EXPECT_EQ(DDS_PropertySeq_get_length(&qos.property.value), 1);
}

// A member that cannot be copied (here a list lent with too little room) fails the copy with
// its name, whichever member it is; the members before it are copied, those after it are not.
TEST_F(ParticipantQos, AMemberThatCannotBeCopiedFailsTheCopy) {
    struct Case {
        const char *member;
        void (*lendTooSmall)(DDS_DomainParticipantQos *target, void *storage);
    } cases[] = {
        {"default_unicast",
         [](DDS_DomainParticipantQos *t, void *storage) {
             // Each of these lambdas finalizes the target's own list before lending, so that no
             // allocated buffer is left behind when the loan takes its place. The loan has length
             // 0 and maximum 0, so not even one element fits, and fillOther gives each of these
             // lists at least one.
             DDS_TransportUnicastQosPolicy_finalize(&t->default_unicast);
             ASSERT_TRUE(DDS_TransportUnicastSettingsSeq_loan_contiguous(
                 &t->default_unicast.value, static_cast<DDS_TransportUnicastSettings_t *>(storage), 0, 0));
         }},
        {"discovery",
         [](DDS_DomainParticipantQos *t, void *storage) {
             DDS_StringSeq_finalize(&t->discovery.initial_peers);
             ASSERT_TRUE(DDS_StringSeq_loan_contiguous(&t->discovery.initial_peers,
                                                       static_cast<char **>(storage), 0, 0));
         }},
        {"event",
         [](DDS_DomainParticipantQos *t, void *storage) {
             DDS_LongSeq_finalize(&t->event.thread.cpu_list);
             ASSERT_TRUE(DDS_LongSeq_loan_contiguous(&t->event.thread.cpu_list,
                                                     static_cast<DDS_Long *>(storage), 0, 0));
         }},
        {"user_data",
         [](DDS_DomainParticipantQos *t, void *storage) {
             DDS_OctetSeq_finalize(&t->user_data.value);
             ASSERT_TRUE(
                 DDS_OctetSeq_loan_contiguous(&t->user_data.value, static_cast<DDS_Octet *>(storage), 0, 0));
         }},
        {"property",
         [](DDS_DomainParticipantQos *t, void *storage) {
             DDS_PropertySeq_finalize(&t->property.value);
             ASSERT_TRUE(DDS_PropertySeq_loan_contiguous(&t->property.value,
                                                         static_cast<DDS_Property_t *>(storage), 0, 0));
         }},
    };
    // Filled once for all rounds, because the copies only read from it.
    fillOther();
    for (const Case &c : cases) {
        DDS_DomainParticipantQos target = DDS_DomainParticipantQos_INITIALIZER;
        // The target begins as a copy of the defaults, which differ from the source: index -1
        // against 3, and null plug-in data against a set pointer. After the failed copy these two
        // members tell how far it got.
        ASSERT_EQ(DDS_DomainParticipantQos_copy(&target, &qos), DDS_RETCODE_OK);
        // One zeroed block stands in as the lent buffer for each element type, aligned strictly
        // enough for all of them. It belongs to this round only, so the loan has to end before the
        // round does.
        alignas(16) unsigned char storage[64] = {};
        c.lendTooSmall(&target, storage);
        DdsLog log;
        EXPECT_EQ(DDS_DomainParticipantQos_copy(&target, &other), DDS_RETCODE_ERROR) << c.member;
        EXPECT_TRUE(log.contains(std::string("DDS_DomainParticipantQos_copyI:ERROR: Failed to copy ") +
                                 c.member + "\n"))
            << c.member << ": " << log.text();
        // Copied before every failing member; never reached after it.
        EXPECT_EQ(target.wire_protocol.participant_id, 3) << c.member;
        EXPECT_EQ(target.type_support.plugin_data, nullptr) << c.member;
        // The lent lists go back to the test before the record is finalized.
        DDS_TransportUnicastSettingsSeq_unloan(&target.default_unicast.value);
        // All the lists are unloaned in each round though only one of them is lent. The results
        // are ignored because the calls on the other lists have no loan to return.
        DDS_StringSeq_unloan(&target.discovery.initial_peers);
        DDS_LongSeq_unloan(&target.event.thread.cpu_list);
        DDS_OctetSeq_unloan(&target.user_data.value);
        DDS_PropertySeq_unloan(&target.property.value);
        DDS_DomainParticipantQos_finalize(&target);
    }
}

// ---- conversions ----

const DDSEntityRecordSizes RECORD_SIZES = {400, 120, 80, 96, 200, 96, 200, 40};

TEST_F(ParticipantQos, ThePresentationParticipantGetsEveryMemberAndGivesItBack) {
    fillOther();
    other.entity_factory.autoenable_created_entities = DDS_BOOLEAN_FALSE;
    // The three ids have no byte in common, so ids that were swapped or cut short on the way would
    // be noticed in both directions.
    other.wire_protocol.rtps_host_id = 0x01020304;
    other.wire_protocol.rtps_app_id = 0x05060708;
    other.wire_protocol.rtps_instance_id = 0x090a0b0c;
    other.wire_protocol.rtps_auto_id_kind = DDS_RTPS_AUTO_ID_FROM_MAC;
    other.resource_limits.participant_user_data_max_length = 300;
    other.event.initial_count = 77;
    other.receiver_pool.buffer_size = 4096;
    other.database.shutdown_cleanup_period = {3, 0};
    other.discovery_config.participant_liveliness_lease_duration = {42, 0};
    other.discovery_config.remote_participant_purge_kind = DDS_NO_REMOTE_PARTICIPANT_PURGE;

    DDSParticipantPresentationQos property = {};
    property.property = PRES_PARTICIPANT_PROPERTY_DEFAULT;
    // Releases the view on every way out of the test, including a failed ASSERT. It is declared
    // after the property and so is destroyed before it. The view points into the fixture's QoS,
    // which outlives the test body, so those buffers are still there when the release runs.
    struct ViewRelease {
        DDSParticipantPresentationQos *property;
        ~ViewRelease() { DDS_DomainParticipantQos_release_presentation_viewI(property); }
    } release{&property};
    ASSERT_EQ(DDS_DomainParticipantQos_to_presentation_qos(&other, &property, &RECORD_SIZES), DDS_RETCODE_OK);
    const PRESParticipantProperty &pres = property.property;
    // Views and pointers into the QoS, not copies.
    EXPECT_EQ(pres.userData.buffer, other.user_data.value.contiguous_buffer);
    EXPECT_EQ(pres.userData.length, 3);
    EXPECT_EQ(pres.participantName, other.participant_name.name);
    EXPECT_EQ(pres.typeSupportPluginData, other.type_support.plugin_data);
    ASSERT_EQ(pres.propertyList.length, 1);
    EXPECT_STREQ(pres.propertyList.entries[0].name, "dds.a");
    EXPECT_EQ(pres.autoenableCreatedEntities, 0);
    // The ids are members of the surrounding presentation QoS record and not of the participant
    // property inside it, so code that passes on only the inner property loses them.
    EXPECT_EQ(property.rtpsHostId, 0x01020304u);
    EXPECT_EQ(property.rtpsAppId, 0x05060708u);
    EXPECT_EQ(property.rtpsInstanceId, 0x090a0b0cu);
    EXPECT_EQ(property.rtpsAutoIdKind, DDS_RTPS_AUTO_ID_FROM_MAC);
    EXPECT_EQ(pres.participantUserDataMaxLength, 300);
    EXPECT_EQ(pres.leaseDuration.sec, 42);
    // The purge kind turns into a flag: no purge of remote participants becomes a liveliness check
    // of 0, and the way back restores the kind from it.
    EXPECT_EQ(pres.remoteParticipantLivelinessCheck, 0);

    // Back into a default QoS: every member that travelled comes back.
    DdsLog log;
    ASSERT_EQ(DDS_DomainParticipantQos_from_presentation_qos(&qos, &property), DDS_RETCODE_OK) << log.text();
    ASSERT_EQ(DDS_OctetSeq_get_length(&qos.user_data.value), 3);
    EXPECT_EQ(DDS_OctetSeq_get(&qos.user_data.value, 0), 'a');
    EXPECT_FALSE(qos.entity_factory.autoenable_created_entities);
    EXPECT_EQ(qos.wire_protocol.rtps_host_id, 0x01020304u);
    EXPECT_EQ(qos.wire_protocol.rtps_app_id, 0x05060708u);
    EXPECT_EQ(qos.wire_protocol.rtps_instance_id, 0x090a0b0cu);
    EXPECT_EQ(qos.wire_protocol.rtps_auto_id_kind, DDS_RTPS_AUTO_ID_FROM_MAC);
    EXPECT_EQ(qos.resource_limits.participant_user_data_max_length, 300);
    // The event, receiver pool and database values were not looked at on the way out, so only the
    // round trip shows that both conversions carry them: 77 has to replace the default 256, and
    // 4096 the default 9216.
    EXPECT_EQ(qos.event.initial_count, 77);
    ASSERT_EQ(DDS_LongSeq_get_length(&qos.event.thread.cpu_list), 2);
    EXPECT_EQ(qos.receiver_pool.buffer_size, 4096);
    EXPECT_EQ(qos.database.shutdown_cleanup_period.sec, 3);
    EXPECT_EQ(qos.discovery_config.participant_liveliness_lease_duration.sec, 42);
    EXPECT_EQ(qos.discovery_config.remote_participant_purge_kind, DDS_NO_REMOTE_PARTICIPANT_PURGE);
    DDS_Property_t *copied = DDS_PropertyQosPolicyHelper_lookup_property(&qos.property, "dds.a");
    ASSERT_NE(copied, nullptr);
    EXPECT_STREQ(copied->value, "1");
    ASSERT_NE(qos.participant_name.name, nullptr);
    EXPECT_STREQ(qos.participant_name.name, "participant one");
    // On the way back the name is copied into memory of its own, unlike the forward direction,
    // which only points at it. The two records can therefore be finalized independently. The
    // plug-in data below stays the same address.
    EXPECT_NE(qos.participant_name.name, other.participant_name.name);
    EXPECT_EQ(qos.type_support.plugin_data, other.type_support.plugin_data);
}

// The presentation layer fills a set-up property in place: the user data and the name land in
// the QoS's own buffers, so reading back copies nothing.
TEST_F(ParticipantQos, ASetUpPropertyIsFilledInPlace) {
    DDSParticipantPresentationQos property = {};
    property.property = PRES_PARTICIPANT_PROPERTY_DEFAULT;
    // A property that was set up is given back with a different function than one that was
    // converted: finalize_presentation_qosI here, release_presentation_viewI for the view in the
    // test above. The guard runs it on early exits too.
    struct SetupRelease {
        DDSParticipantPresentationQos *property;
        ~SetupRelease() { DDS_DomainParticipantQos_finalize_presentation_qosI(property); }
    } release{&property};
    // Prepares the property for writing: room for 64 octets of user data in the QoS's own
    // sequence, and a property list that takes 4 entries. The user data capacity is checked with
    // "at least", since the sequence may reserve more than was asked for.
    ASSERT_EQ(DDS_DomainParticipantQos_setup_presentation_qosI(&qos, &property, 64, 4, 128), DDS_RETCODE_OK);
    PRESParticipantProperty &pres = property.property;
    ASSERT_GE(DDS_OctetSeq_get_maximum(&qos.user_data.value), 64);
    EXPECT_EQ(pres.userData.buffer, qos.user_data.value.contiguous_buffer);
    EXPECT_GE(pres.userData.maximum, 64);
    EXPECT_EQ(pres.propertyList.maximum, 4);
    ASSERT_NE(pres.participantName, nullptr);

    memcpy(pres.userData.buffer, "\x01\x02", 2);
    // The view and the sequence share the buffer but each keeps its own length, so writing through
    // the view leaves the sequence's length behind. It is set by hand on the next line.
    pres.userData.length = 2;
    ASSERT_TRUE(DDS_OctetSeq_set_length(&qos.user_data.value, 2));  // as the view describes it
    // 255 characters is the longest name the participant QoS accepts. The copy below adds the
    // terminating zero, 256 bytes in all.
    const std::string name(255, 'p');
    memcpy(pres.participantName, name.c_str(), name.size() + 1);

    ASSERT_EQ(DDS_DomainParticipantQos_from_presentation_qos(&qos, &property), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_OctetSeq_get(&qos.user_data.value, 1), 2);
    // Equal addresses show that the name was filled in place. In the round trip test above, where
    // the property was not set up from the receiving QoS, the name had to be copied.
    EXPECT_EQ(qos.participant_name.name, pres.participantName);
    EXPECT_EQ(std::string(qos.participant_name.name), name);
}

TEST_F(ParticipantQos, TheServiceGetsTheLimitsAndUserObjectsAndDecidesWhetherANewQosFits) {
    // The pair is size and alignment. Neither is a default, so the later equality holds only if
    // the user object sizes survive the way into the service property and back.
    other.user_object.data_writer_user_object = {40, 16};
    other.resource_limits.max_gather_destinations = 12;
    PRESPsServiceProperty service = {};
    ASSERT_EQ(DDS_DomainParticipantQos_to_service_property(&other, &service, &RECORD_SIZES), DDS_RETCODE_OK);
    EXPECT_EQ(service.maxGatherDestinations, 12);

    ASSERT_EQ(DDS_DomainParticipantQos_from_service_property(&qos, &service), DDS_RETCODE_OK);
    EXPECT_EQ(qos.resource_limits.max_gather_destinations, 12);
    DdsLog log;
    // After the values have gone through the service property, the QoS read back has to compare
    // equal to the one it came from, and equality prints nothing.
    EXPECT_TRUE(DDS_DomainParticipantQos_is_service_qos_equal(&other, &qos, &RECORD_SIZES));
    EXPECT_TRUE(log.lines().empty()) << log.text();

    qos.resource_limits.max_gather_destinations = 13;
    EXPECT_FALSE(DDS_DomainParticipantQos_is_service_qos_equal(&other, &qos, &RECORD_SIZES));
    // The limit goes back to 12 so that the user object size, 41 against 40, is the only
    // difference left. Otherwise the second refusal could be due to the limits again.
    qos.resource_limits.max_gather_destinations = 12;
    qos.user_object.data_writer_user_object.size = 41;
    EXPECT_FALSE(DDS_DomainParticipantQos_is_service_qos_equal(&other, &qos, &RECORD_SIZES));
    // Each refused comparison names one policy, and the two lines come in the order of the calls.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "DDS_DomainParticipantQos_is_service_qos_equal:!equal resource_limits\n",
                               "DDS_DomainParticipantQos_is_service_qos_equal:!equal user_object\n"}));

    other.resource_limits.max_partition_cumulative_characters = 257;
    // Clears the two lines of the comparisons, so the search below sees only what the failing
    // conversion prints.
    log.clear();
    EXPECT_NE(DDS_DomainParticipantQos_to_service_property(&other, &service, &RECORD_SIZES), DDS_RETCODE_OK);
    EXPECT_TRUE(
        log.contains("DDS_DomainParticipantQos_to_service_property:ERROR: Failed to set resource_limits\n"))
        << log.text();
}

TEST_F(ParticipantQos, ParticipantDiscoveryGetsThreePartsAndNamesTheOneThatFails) {
    // The prefix of each expected line. What follows it tells which part of the conversion failed.
    const std::string METHOD = "DDS_DomainParticipantQos_to_simple_participant_discovery_property:";
    // One value for each source policy: discovery, its configuration and the resource limits. The
    // first block then finds each of them in the plug-in property.
    qos.discovery.accept_unknown_peers = DDS_BOOLEAN_FALSE;
    qos.discovery_config.initial_participant_announcements = 3;
    qos.resource_limits.participant_user_data_max_length = 100;
    {
        // Every block makes its own property and pools, so a value written by an earlier
        // conversion cannot satisfy a later check.
        DISCSimpleParticipantDiscoveryPluginProperty property =
            DISCSimpleParticipantDiscoveryPluginProperty_default();
        DDSParticipantDiscoveryPools pools = {};
        DdsLog log;
        ASSERT_EQ(DDS_DomainParticipantQos_to_simple_participant_discovery_property(&qos, &property, &pools,
                                                                                    nullptr, nullptr),
                  DDS_RETCODE_OK)
            << log.text();
        EXPECT_EQ(property.acceptUnknownPeers, 0);
        EXPECT_EQ(property.initialAnnouncements, 3);
        EXPECT_EQ(property.participantUserDataMaxLength, 100);
    }
    {
        // This setting has no member of its own in the QoS but travels as a named property whose
        // value is text. The value "-1" is refused, and the failure is reported for the discovery
        // configuration part.
        ASSERT_EQ(
            DDS_PropertyQosPolicyHelper_add_property(
                &qos.property, "dds.participant.discovery_config.initial_participant_announcements_on_enable",
                "-1", DDS_BOOLEAN_FALSE),
            DDS_RETCODE_OK);
        DISCSimpleParticipantDiscoveryPluginProperty property =
            DISCSimpleParticipantDiscoveryPluginProperty_default();
        DDSParticipantDiscoveryPools pools = {};
        DdsLog log;
        EXPECT_NE(DDS_DomainParticipantQos_to_simple_participant_discovery_property(&qos, &property, &pools,
                                                                                    nullptr, nullptr),
                  DDS_RETCODE_OK);
        EXPECT_TRUE(log.contains(METHOD + "ERROR: Failed to set discoveryConfig QoS\n")) << log.text();
        // Without the removal the next block would fail on this property again, and its expected
        // message about the discovery part would not be tested.
        ASSERT_EQ(DDS_PropertyQosPolicyHelper_remove_property(
                      &qos.property,
                      "dds.participant.discovery_config.initial_participant_announcements_on_enable"),
                  DDS_RETCODE_OK);
    }
    {
        // A limit of -5 makes the discovery part fail. It can stay broken, since no block follows
        // and each test gets a fresh fixture.
        qos.resource_limits.max_partitions = -5;
        DISCSimpleParticipantDiscoveryPluginProperty property =
            DISCSimpleParticipantDiscoveryPluginProperty_default();
        DDSParticipantDiscoveryPools pools = {};
        DdsLog log;
        EXPECT_NE(DDS_DomainParticipantQos_to_simple_participant_discovery_property(&qos, &property, &pools,
                                                                                    nullptr, nullptr),
                  DDS_RETCODE_OK);
        EXPECT_TRUE(log.contains(METHOD + "ERROR: Failed to set discovery QoS\n")) << log.text();
    }
}

TEST_F(ParticipantQos, EndpointDiscoveryGetsThreePartsAndNamesTheOneThatFails) {
    const std::string METHOD = "DDS_DomainParticipantQos_to_simple_endpoint_discovery_property:";
    // The defaults of the endpoint plug-in need a participant prefix to be built. The test does
    // not look at it afterwards, so its value has no bearing on the result.
    const MIGGuidPrefix prefix = {1, 2, 3};
    qos.discovery_config.endpoint_discovery_announced_participants_only = DDS_BOOLEAN_TRUE;
    qos.resource_limits.max_partitions = 12;
    {
        DISCSimpleEndpointDiscoveryPluginProperty property =
            DISCSimpleEndpointDiscoveryPluginProperty_default(prefix, 1);
        DDSEndpointDiscoveryPools pools = {};
        DdsLog log;
        ASSERT_EQ(DDS_DomainParticipantQos_to_simple_endpoint_discovery_property(&qos, &property, &pools,
                                                                                 nullptr, nullptr),
                  DDS_RETCODE_OK)
            << log.text();
        EXPECT_EQ(property.announcedOnly, 1);
        EXPECT_EQ(property.limits.maxPartitions, 12);
    }
    {
        // Replaces the 12 that the block above converted successfully, so this one limit is what
        // turns the same call into a failure.
        qos.resource_limits.max_partitions = -5;
        DISCSimpleEndpointDiscoveryPluginProperty property =
            DISCSimpleEndpointDiscoveryPluginProperty_default(prefix, 1);
        DDSEndpointDiscoveryPools pools = {};
        DdsLog log;
        EXPECT_NE(DDS_DomainParticipantQos_to_simple_endpoint_discovery_property(&qos, &property, &pools,
                                                                                 nullptr, nullptr),
                  DDS_RETCODE_OK);
        EXPECT_TRUE(log.contains(METHOD + "ERROR: Failed to set discovery QoS\n")) << log.text();
    }
}

TEST_F(ParticipantQos, PluginManagerAndLivelinessGetTheirParts) {
    // Set explicitly, so that the manager's value is known to come from the QoS. The hash bucket
    // count is instead compared with whatever the default QoS holds.
    qos.discovery_config.endpoint_plugin_desired_redundancy = 2;
    DISCPluginManagerProperty manager = DISC_PLUGIN_MANAGER_PROPERTY_DEFAULT;
    DDS_DomainParticipantQos_to_discovery_plugin_property(&qos, &manager);
    EXPECT_EQ(manager.desiredRedundancy, 2);
    EXPECT_EQ(manager.remoteParticipantHashBuckets, qos.resource_limits.remote_participant_hash_buckets);

    qos.discovery.metatraffic_transport_priority = 9;
    // The aliases end up as one text joined with commas and without spaces, "udpv4,shmem", stored
    // in the property itself.
    fillStrings(&qos.discovery.enabled_transports, {"udpv4", "shmem"});
    qos.resource_limits.participant_message_data_max_length = 333;
    PRESInterParticipantProperty liveliness = {};
    DDSLivelinessPools pools = {};
    DdsLog log;
    DDS_DomainParticipantQos_to_liveliness_property(&qos, &liveliness, &pools);
    // The same log serves both conversions, so it has to be found empty here, before the second
    // one prints its line.
    EXPECT_TRUE(log.lines().empty()) << log.text();
    EXPECT_EQ(liveliness.transportPriority, 9);
    EXPECT_STREQ(liveliness.transportAliases, "udpv4,shmem");
    EXPECT_EQ(liveliness.maxDataLength, 333);

    // An alias list too long for the property is reported, and the rest is still converted.
    fillStrings(&qos.discovery.enabled_transports, {std::string(200, 'a')});
    // Changed from 333 to 444 because the liveliness record is used again. The old number would
    // otherwise be indistinguishable from a value written by the second conversion.
    qos.resource_limits.participant_message_data_max_length = 444;
    // The result is not a return code, so a caller learns of the 200-character alias that does not
    // fit only from the log. The conversion goes on to the remaining members.
    DDS_DomainParticipantQos_to_liveliness_property(&qos, &liveliness, &pools);
    EXPECT_TRUE(log.contains("DDS_DomainParticipantQos_to_liveliness_property:!transport alias list\n"))
        << log.text();
    EXPECT_EQ(liveliness.maxDataLength, 444);
}

}  // namespace
