// The participant resource limits and user objects: their values, their bounds with the exact
// warnings and the first failure reported, and the sizes they give the publish-subscribe
// service, the discovery plug-ins, liveliness and the presentation participant.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dds_c/dds_resource_limits_qos.h"
#include "dds_c/qos/resource_limits_qos_presentation.h"
#include "disc/manager/plugin_manager.h"
#include "disc/sedp/simple_endpoint_discovery.h"
#include "disc/spdp/simple_participant_plugin.h"
#include "platform/tests/log_capture.h"
#include "pres/participant/inter_participant_channel.h"
#include "pres/service/ps_service.h"

namespace {

using Limits = DDS_DomainParticipantResourceLimitsQosPolicy;

// Its four bytes are all 0x5a, so filling a record with the byte 0x5a makes each 32-bit integer in
// it read as this value. In decimal it is 1515870810, the text that withUntouched searches for.
constexpr int32_t UNTOUCHED = 0x5a5a5a5a;  // a word no conversion may write

// Errors and warnings of the DDS module, every submodule.
struct DdsLog : LogCapture {
    // Both levels go into one capture, so a test that compares whole lines also fails on an
    // unexpected error beside the expected warning. The looped tests declare a new capture inside
    // the loop or block, because lines left from an earlier case would otherwise be compared
    // again.
    DdsLog() : LogCapture(&QAVLog_g_maskDds, QAVLog_LEVEL_ERROR | QAVLog_LEVEL_WARNING) {}
};

// The record is filled with 0x5a before the defaults are fetched, so a field that the getter
// forgot would hold UNTOUCHED instead of stack leftovers that might happen to look right. Most
// tests start from this value and change only the fields they are about.
Limits defaultLimits() {
    Limits limits;
    std::memset(&limits, 0x5a, sizeof(limits));
    DDS_DomainParticipantResourceLimitsQosPolicy_get_default(&limits);
    return limits;
}

// Marks a record before a conversion writes to it, so a test can tell a written field from one
// left alone. The bytes are overwritten raw, so T has to be a plain C record; a type with
// constructors or owned memory would be corrupted.
template <typename T>
void fillUntouched(T *record) {
    std::memset(record, 0x5a, sizeof(T));
}

// Prints initial, maximal and increment in that order. Tests also pass the three counts of a
// DDS_AllocationSettings_t through it, braced as initial_count, max_count, incremental_count, so
// both kinds of record compare as one readable string and a failure shows all three numbers
// together.
std::string growthText(const REDAFastBufferPoolGrowthProperty &g) {
    return "{" + std::to_string(g.initial) + ", " + std::to_string(g.maximal) + ", " +
           std::to_string(g.increment) + "}";
}

// Same order as growthText with the hash bucket count as a fourth number, so {64, -1, -1, 16} is a
// table that starts at 64 entries, has no upper limit and uses 16 buckets.
std::string tableText(const PRESTableSizing &t) {
    return "{" + std::to_string(t.initial) + ", " + std::to_string(t.maximal) + ", " +
           std::to_string(t.increment) + ", " + std::to_string(t.hashBucketCount) + "}";
}

// These prefixes are the method names that open each warning line. A nested check logs under its
// own prefix first and the enclosing check adds a line under another, which is how the expected
// lines tell the levels apart.
const std::string LIMITS_CHECK = "DDS_DomainParticipantResourceLimitsQosPolicy_is_consistent:";
const std::string ALLOCATION_CHECK = "DDS_AllocationSettings_is_consistentI:";
const std::string SETTINGS_CHECK = "DDS_UserObjectSettings_is_consistentI:";
const std::string USER_OBJECT_CHECK = "DDS_UserObjectQosPolicy_is_consistentI:";

// Builds the complete line, newline included, because the tests compare for equality and not for a
// contained substring. The warning about a pair of counts says "policies" in the plural, so it is
// spelled out where it is needed instead of being built here.
std::string inconsistent(const std::string &method, const std::string &field) {
    return method + "inconsistent QoS policy: " + field + "\n";
}

// ---- values ----

TEST(ResourceLimitsDefaults, InitializerAndDefaultHoldTheSameConsistentValues) {
    const Limits initial = DDS_DomainParticipantResourceLimitsQosPolicy_INITIALIZER;
    const Limits defaults = defaultLimits();
    // The comparison covers the whole record byte by byte, so it catches fields that have no
    // expectation of their own below. Since defaultLimits fills the record with 0x5a first, any
    // byte the getter did not write would make the two differ.
    EXPECT_EQ(std::memcmp(&initial, &defaults, sizeof(Limits)), 0);

    // Initial 16, no maximum, and an increment of -1. The allocation checks below accept -1 for
    // the maximum and the increment but refuse it for the initial count.
    EXPECT_EQ(growthText({defaults.local_writer_allocation.initial_count,
                          defaults.local_writer_allocation.max_count,
                          defaults.local_writer_allocation.incremental_count}),
              "{16, -1, -1}");
    EXPECT_EQ(defaults.local_publisher_allocation.initial_count, 4);
    EXPECT_EQ(defaults.remote_writer_allocation.initial_count, 64);
    EXPECT_EQ(defaults.remote_participant_allocation.initial_count, 16);
    EXPECT_EQ(defaults.matching_reader_writer_pair_allocation.initial_count, 32);
    EXPECT_EQ(defaults.ignored_entity_allocation.initial_count, 8);
    EXPECT_EQ(defaults.outstanding_asynchronous_sample_allocation.initial_count, 64);
    EXPECT_EQ(defaults.flow_controller_allocation.initial_count, 4);
    EXPECT_EQ(defaults.flow_controller_allocation.max_count, -1);
    EXPECT_EQ(defaults.local_publisher_hash_buckets, 1);
    EXPECT_EQ(defaults.remote_reader_hash_buckets, 16);
    EXPECT_EQ(defaults.remote_participant_hash_buckets, 4);
    EXPECT_EQ(defaults.matching_reader_writer_pair_hash_buckets, 32);
    EXPECT_EQ(defaults.flow_controller_hash_buckets, 1);
    EXPECT_EQ(defaults.max_gather_destinations, 8);
    EXPECT_EQ(defaults.participant_message_data_max_length, 256);
    EXPECT_EQ(defaults.reader_user_data_max_length, 256);
    EXPECT_EQ(defaults.max_partitions, 64);
    EXPECT_EQ(defaults.max_partition_cumulative_characters, 256);
    EXPECT_EQ(defaults.service_option_2, DDS_BOOLEAN_FALSE);
    EXPECT_EQ(defaults.type_code_max_serialized_length, 2048);
    EXPECT_EQ(defaults.contentfilter_property_max_length, 256);
    EXPECT_EQ(defaults.channel_seq_max_length, 32);
    EXPECT_EQ(defaults.channel_filter_expression_max_length, 256);
    EXPECT_EQ(defaults.participant_property_list_max_length, 32);
    EXPECT_EQ(defaults.reader_property_string_max_length, 1024);
    EXPECT_EQ(defaults.discovery_plugin_limit, 256);

    // The capture starts just before the check, so the empty log proves that the defaults pass
    // without even a warning, not merely that the result is true.
    DdsLog log;
    EXPECT_TRUE(DDS_DomainParticipantResourceLimitsQosPolicy_is_consistent(&defaults));
    EXPECT_TRUE(log.lines().empty()) << log.text();
}

// The two ways of starting a policy differ here, unlike those of the resource limits: the
// initializer leaves each alignment at 0, which the check refuses, while the getter sets 8. Code
// that starts from the initializer has to set the alignments before the policy can pass.
TEST(ResourceLimitsDefaults, UserObjectsStartWithoutAlignmentAndDefaultToEight) {
    const DDS_UserObjectQosPolicy initial = DDS_UserObjectQosPolicy_INITIALIZER;
    DDS_UserObjectQosPolicy defaults;
    fillUntouched(&defaults);
    DDS_UserObjectQosPolicy_get_default(&defaults);
    // The ten settings are walked as a run that starts at participant_user_object. The index
    // printed on failure is therefore the position of the setting within the policy, and changing
    // the number or order of the members means changing this loop too.
    const DDS_UserObjectSettings_t *first = &defaults.participant_user_object;
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(first[i].size, 0) << i;
        EXPECT_EQ(first[i].alignment, 8) << i;
        EXPECT_EQ((&initial.participant_user_object)[i].alignment, 0) << i;
    }
    DdsLog log;
    EXPECT_TRUE(DDS_UserObjectQosPolicy_is_consistentI(&defaults));
    EXPECT_TRUE(log.lines().empty()) << log.text();
    // The initializer is a starting point, not a usable policy.
    EXPECT_FALSE(DDS_UserObjectQosPolicy_is_consistentI(&initial));
    // All ten alignments are 0, yet only two lines appear: the settings check gives the reason and
    // the policy check names the member. The policy check stops at the first bad member, so the
    // other nine are not reported.
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{inconsistent(SETTINGS_CHECK, "alignment range"),
                                        inconsistent(USER_OBJECT_CHECK, "participant_user_object")}));
}

// ---- bounds ----

TEST(ResourceLimitsBounds, AllocationSettingsNameTheirFirstBadCount) {
    // One triple of counts with the full log text it must produce. The expected text also carries
    // the expected result: empty means the settings must be accepted, so the two cannot be listed
    // inconsistently.
    struct Case {
        DDS_AllocationSettings_t settings;
        std::string expected;  // the warning, empty when consistent
    };
    const std::string pair = ALLOCATION_CHECK + "inconsistent QoS policies: max_count and initial_count\n";
    // The rules the cases pin down: initial_count lies in 0 to 1000000; max_count is -1 or 1 to
    // 1000000 and not below initial_count; the increment is at most 1000000. When initial and
    // maximum are equal the increment must be 0, as in {16, 16, 0}, and when there is room to grow
    // it must not be, so {16, 32, 0} is refused. {0, -2, -1} names max_count alone, so the range
    // of the maximum is tested before the pair.
    const Case cases[] = {
        {{16, -1, -1}, ""},
        {{16, 16, 0}, ""},
        {{0, 1, 1}, ""},
        {{1000000, 1000000, 0}, ""},
        {{16, 32, 1000000}, ""},
        {{16, 8, -1}, pair},
        {{16, 16, 1}, inconsistent(ALLOCATION_CHECK, "incremental_count")},
        {{16, 16, -1}, inconsistent(ALLOCATION_CHECK, "incremental_count")},
        {{16, 32, 0}, inconsistent(ALLOCATION_CHECK, "incremental_count")},
        {{16, -1, 1000001}, inconsistent(ALLOCATION_CHECK, "incremental_count")},
        {{-1, -1, -1}, inconsistent(ALLOCATION_CHECK, "initial_count")},
        {{1000001, -1, -1}, inconsistent(ALLOCATION_CHECK, "initial_count")},
        {{0, 0, 0}, inconsistent(ALLOCATION_CHECK, "max_count")},
        {{0, -2, -1}, inconsistent(ALLOCATION_CHECK, "max_count")},
        {{0, 1000001, -1}, inconsistent(ALLOCATION_CHECK, "max_count")},
    };
    for (const Case &c : cases) {
        DdsLog log;
        const std::string name =
            growthText({c.settings.initial_count, c.settings.max_count, c.settings.incremental_count});
        EXPECT_EQ(DDS_AllocationSettings_is_consistentI(&c.settings) == DDS_BOOLEAN_TRUE, c.expected.empty())
            << name;
        // The whole text is compared, so a case with several faults must still give a single
        // warning. For {1000001, -1, -1} only initial_count may be named.
        EXPECT_EQ(log.text(), c.expected) << name;
    }
}

TEST(ResourceLimitsBounds, FirstFieldOutsideItsBoundsIsNamed) {
    // Each case edits a copy of the default limits, which are known to pass, so whatever is
    // reported comes from the edit. An empty list of lines means that the edited limits must still
    // be accepted.
    struct Case {
        const char *name;
        std::function<void(Limits &)> change;
        std::vector<std::string> expected;  // empty when consistent
    };
    const std::vector<Case> cases = {
        {"max gather destinations at its minimum", [](Limits &l) { l.max_gather_destinations = 4; }, {}},
        {"unchecked fields",
         [](Limits &l) {
             // These three negative values are accepted, so this check gives no protection for the
             // fields. Code that uses them cannot assume that limits which passed have a sensible
             // value here.
             l.participant_message_data_max_length = -1;
             l.channel_seq_max_length = -1;
             l.discovery_plugin_limit = -5;
         },
         {}},
        {"zero partitions", [](Limits &l) { l.max_partitions = 0; }, {}},
        {"lengths at 65535", [](Limits &l) { l.reader_property_string_max_length = 65535; }, {}},
        {"bad allocation",
         [](Limits &l) {
             // The maximum 8 is below the initial 16. The allocation check explains what is wrong
             // without knowing which allocation it was given, and the limits check then adds the
             // field name, so a reader of the log needs both lines in this order.
             l.remote_participant_allocation = {16, 8, -1};
         },
         {ALLOCATION_CHECK + "inconsistent QoS policies: max_count and initial_count\n",
          inconsistent(LIMITS_CHECK, "remote_participant_allocation")}},
        {"last allocation",
         [](Limits &l) { l.flow_controller_allocation.initial_count = -1; },
         {inconsistent(ALLOCATION_CHECK, "initial_count"),
          inconsistent(LIMITS_CHECK, "flow_controller_allocation")}},
        {"allocations before hash buckets",
         [](Limits &l) {
             // Two faults are set and only the allocation is reported, which shows that the
             // allocations are examined before the hash buckets. Moving a bucket check forward
             // would change which field a user is told about first.
             l.local_writer_hash_buckets = 0;
             l.query_condition_allocation.max_count = 0;
         },
         {inconsistent(ALLOCATION_CHECK, "max_count"),
          inconsistent(LIMITS_CHECK, "query_condition_allocation")}},
        {"no hash bucket",
         [](Limits &l) { l.local_topic_hash_buckets = 0; },
         {inconsistent(LIMITS_CHECK, "local_topic_hash_buckets")}},
        {"too many hash buckets",
         [](Limits &l) { l.flow_controller_hash_buckets = 10001; },
         {inconsistent(LIMITS_CHECK, "flow_controller_hash_buckets")}},
        {"hash buckets in field order",
         [](Limits &l) {
             // Both bucket counts are 0, but the pair's field is the one named because it is
             // checked earlier. The order of the assignments in the case is reversed on purpose of
             // the comparison: it must have no influence on the report.
             l.ignored_entity_hash_buckets = 0;
             l.matching_writer_reader_pair_hash_buckets = 0;
         },
         {inconsistent(LIMITS_CHECK, "matching_writer_reader_pair_hash_buckets")}},
        {"three gather destinations",
         [](Limits &l) { l.max_gather_destinations = 3; },
         {inconsistent(LIMITS_CHECK, "max_gather_destinations")}},
        {"negative data length",
         [](Limits &l) { l.reader_user_data_max_length = -1; },
         {inconsistent(LIMITS_CHECK, "reader_user_data_max_length")}},
        {"65 partitions",
         [](Limits &l) { l.max_partitions = 65; },
         {inconsistent(LIMITS_CHECK, "max_partitions")}},
        {"257 partition characters",
         [](Limits &l) { l.max_partition_cumulative_characters = 257; },
         {inconsistent(LIMITS_CHECK, "max_partition_cumulative_characters")}},
        {"channel filter before type code",
         [](Limits &l) {
             // Both values are outside their bounds: the type code length is one above 65535 and
             // the filter length is negative. Only the filter length is reported, so it is checked
             // first and the check ends there.
             l.type_code_max_serialized_length = 65536;
             l.channel_filter_expression_max_length = -1;
         },
         {inconsistent(LIMITS_CHECK, "channel_filter_expression_max_length")}},
        {"property string",
         [](Limits &l) { l.writer_property_string_max_length = 65536; },
         {inconsistent(LIMITS_CHECK, "writer_property_string_max_length")}},
    };
    for (const Case &c : cases) {
        Limits limits = defaultLimits();
        // The edit is applied before the capture is created, and the limits are rebuilt for each
        // case, so neither a value nor a log line can leak from one case into the next.
        c.change(limits);
        DdsLog log;
        EXPECT_EQ(DDS_DomainParticipantResourceLimitsQosPolicy_is_consistent(&limits) == DDS_BOOLEAN_TRUE,
                  c.expected.empty())
            << c.name;
        EXPECT_EQ(log.lines(), c.expected) << c.name;
    }
}

// First the bounds of a single setting, then the order in which the policy visits its members. A
// size may be 0 but not negative; an alignment must be a power of two from 1 to 1024.
TEST(ResourceLimitsBounds, UserObjectSettingsAndTheOrderTheyAreCheckedIn) {
    struct Case {
        DDS_UserObjectSettings_t settings;
        const char *expected;  // NULL when consistent
    };
    // An alignment of 0 or -8 gets the range warning, while everything wrong above that gets the
    // power of two warning. This includes 2048, which is a power of two but lies above the
    // accepted 1024, so the text of the warning alone does not tell the two reasons apart.
    const Case cases[] = {
        {{0, 1}, nullptr},
        {{100, 1024}, nullptr},
        {{0, 8}, nullptr},
        {{0, 3}, "alignment!= 2^x"},
        {{0, 0}, "alignment range"},
        {{0, -8}, "alignment range"},
        {{0, 2048}, "alignment!= 2^x"},
        {{0, 1536}, "alignment!= 2^x"},
        {{-1, 8}, "size"},
    };
    for (const Case &c : cases) {
        DdsLog log;
        const std::string name = std::to_string(c.settings.size) + "/" + std::to_string(c.settings.alignment);
        EXPECT_EQ(DDS_UserObjectSettings_is_consistentI(&c.settings) == DDS_BOOLEAN_TRUE,
                  c.expected == nullptr)
            << name;
        // An accepted setting must leave the log empty, and a refused one must leave exactly one
        // line. Here only the settings check runs, so no line with a member name follows.
        EXPECT_EQ(log.text(), c.expected == nullptr ? "" : inconsistent(SETTINGS_CHECK, c.expected)) << name;
    }

    // The endpoint kinds are checked before the content filtered topic, though they follow it.
    DDS_UserObjectQosPolicy policy;
    DDS_UserObjectQosPolicy_get_default(&policy);
    // Both members are made bad, with different faults, so the reason in the first line also shows
    // which member was examined: "size" can only come from the data reader, "alignment" would come
    // from the content filtered topic.
    policy.content_filtered_topic_user_object.alignment = 3;
    policy.data_reader_user_object.size = -1;
    DdsLog log;
    EXPECT_FALSE(DDS_UserObjectQosPolicy_is_consistentI(&policy));
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{inconsistent(SETTINGS_CHECK, "size"),
                                        inconsistent(USER_OBJECT_CHECK, "data_reader_user_object")}));
}

// Each check must return false for a null pointer instead of reading through it. Only the message
// of the last check is compared, and with contains, because the earlier calls write to the same
// capture.
TEST(ResourceLimitsBounds, NullIsRefused) {
    DdsLog log;
    EXPECT_FALSE(DDS_AllocationSettings_is_consistentI(nullptr));
    EXPECT_FALSE(DDS_DomainParticipantResourceLimitsQosPolicy_is_consistent(nullptr));
    EXPECT_FALSE(DDS_UserObjectSettings_is_consistentI(nullptr));
    EXPECT_FALSE(DDS_UserObjectQosPolicy_is_consistentI(nullptr));
    EXPECT_TRUE(log.contains("DDS_UserObjectQosPolicy_is_consistentI:ERROR: Bad parameter: self\n"))
        << log.text();
    // There is no result to compare for the getters. The test passes when both calls return
    // without having written through the null pointer.
    DDS_DomainParticipantResourceLimitsQosPolicy_get_default(nullptr);
    DDS_UserObjectQosPolicy_get_default(nullptr);
}

// ---- scaled allocations ----

TEST(ResourceLimitsScaled, ScalingAndBack) {
    // One allocation, a factor, the growth it scales to and the allocation that scaling back must
    // give. The last is listed separately because the round trip loses information when the factor
    // is not positive or a product saturates.
    struct Case {
        DDS_AllocationSettings_t settings;
        DDS_Long factor;
        std::string scaled;
        DDS_AllocationSettings_t back;
    };
    // With a positive factor each count is multiplied and -1 stays -1, so {4, 40, 8} by 5 gives
    // {20, 200, 40}. With 0 or -1 there is no usable factor: the initial count is kept as it is
    // and the maximum and increment become unlimited. In the last case 1000000 times 5000000
    // saturates at 2147483647, and dividing back gives 429, the whole part of 429.49, not the
    // original million.
    const Case cases[] = {
        {{16, -1, -1}, 4, "{64, -1, -1}", {16, -1, -1}},
        {{4, 40, 8}, 5, "{20, 200, 40}", {4, 40, 8}},
        {{4, 40, 8}, 1, "{4, 40, 8}", {4, 40, 8}},
        {{4, 40, 8}, 0, "{4, -1, -1}", {4, -1, -1}},
        {{4, 40, 8}, -1, "{4, -1, -1}", {4, -1, -1}},
        // A product beyond 32 bits saturates instead of wrapping to a small or negative size.
        {{64, 1000000, 1}, 5000000, "{320000000, 2147483647, 5000000}", {64, 429, 1}},
    };
    for (const Case &c : cases) {
        // Both results start as UNTOUCHED, so a count that a conversion skips shows up in the
        // printed text as 1515870810 instead of passing by chance.
        REDAFastBufferPoolGrowthProperty growth = {UNTOUCHED, UNTOUCHED, UNTOUCHED};
        DDS_AllocationSettings_to_scaled(&c.settings, &growth, c.factor);
        EXPECT_EQ(growthText(growth), c.scaled) << c.scaled;
        DDS_AllocationSettings_t back = {UNTOUCHED, UNTOUCHED, UNTOUCHED};
        DDS_AllocationSettings_from_scaled(&back, &growth, c.factor);
        EXPECT_EQ(growthText({back.initial_count, back.max_count, back.incremental_count}),
                  growthText({c.back.initial_count, c.back.max_count, c.back.incremental_count}))
            << c.scaled;
    }
}

// ---- the publish-subscribe service ----

TEST(ResourceLimitsService, DefaultLimitsSizeTheService) {
    Limits limits = defaultLimits();
    // The option and the reader allocation are moved away from their defaults so that they can be
    // recognised after the conversion. With defaults alone, remote readers and remote writers
    // would both read {64, -1, -1} and a mix-up between them would go unnoticed.
    limits.service_option_2 = DDS_BOOLEAN_TRUE;
    limits.remote_reader_allocation = {48, 480, 12};
    PRESPsServiceProperty property;
    fillUntouched(&property);
    ASSERT_EQ(DDS_DomainParticipantResourceLimitsQosPolicy_to_service_property(&limits, &property),
              DDS_RETCODE_OK);

    EXPECT_EQ(growthText(property.localWriter.allocation), "{16, -1, -1}");
    EXPECT_EQ(property.localWriter.hashBucketCount, 4);
    EXPECT_EQ(growthText(property.remoteReader.allocation), "{48, 480, 12}");
    EXPECT_EQ(property.remoteReader.hashBucketCount, 16);
    EXPECT_EQ(growthText(property.matchingReaderWriterPair.allocation), "{32, -1, -1}");
    EXPECT_EQ(property.matchingWriterReaderPair.hashBucketCount, 32);
    EXPECT_EQ(growthText(property.localPublisher.allocation), "{4, -1, -1}");
    EXPECT_EQ(property.localSubscriber.hashBucketCount, 1);
    EXPECT_EQ(growthText(property.readConditionAllocation), "{4, -1, -1}");
    EXPECT_EQ(growthText(property.queryConditionAllocation), "{4, -1, -1}");
    EXPECT_EQ(property.maxGatherDestinations, 8);
    EXPECT_EQ(property.subscriberGroupDataMaxLength, 256);
    EXPECT_EQ(property.topicDataMaxLength, 256);
    EXPECT_EQ(property.partitionMaxCumulativeCharacters, 256);
    EXPECT_EQ(property.defaultPartitionMatchesAll, 0);
    // This is service_option_2, set to true above, arriving under the service's name for it. The
    // default is false, so the value 1 comes from the change made in this test.
    EXPECT_EQ(property.wildcardsExcludeDefaultPartition, 1);
    EXPECT_EQ(property.contentfilterPropertyMaxLength, 256);
    EXPECT_EQ(property.writerPropertyListMaxLength, 32);
    EXPECT_EQ(property.readerPropertyStringMaxLength, 1024);
    EXPECT_EQ(property.channelSeqMaxLength, 32);
    EXPECT_EQ(property.channelFilterExpressionMaxLength, 256);
    // What the limits do not size stays the owner's.
    EXPECT_EQ(property.maxLivelinessLossDetectionPeriod.sec, UNTOUCHED);
    EXPECT_EQ(property.userObject[0].size, UNTOUCHED);

    Limits back;
    // The target is filled with the marker and not with defaults, so the equality that follows
    // holds only if the way back really writes the fields being compared.
    fillUntouched(&back);
    ASSERT_EQ(DDS_DomainParticipantResourceLimitsQosPolicy_from_service_property(&back, &property),
              DDS_RETCODE_OK);
    // The two records still differ in the fields the service has no place for, and the comparison
    // must ignore those. The strict mode is used, in which property string lengths have to match
    // exactly as well.
    EXPECT_TRUE(
        DDS_DomainParticipantResourceLimitsQosPolicy_is_service_equal(&limits, &back, DDS_BOOLEAN_TRUE));
    EXPECT_EQ(back.remote_reader_allocation.max_count, 480);
    EXPECT_EQ(back.service_option_2, DDS_BOOLEAN_TRUE);
    // Fields the service does not keep are not written.
    EXPECT_EQ(back.remote_participant_allocation.initial_count, UNTOUCHED);
    EXPECT_EQ(back.discovery_plugin_limit, UNTOUCHED);
}

// The service has a minimum for the writer property lengths: a string length of 100 is raised to
// 640 and a list length of 2 to 10. Values at or above the minimum pass unchanged, as the readers'
// 11 and 640 show.
TEST(ResourceLimitsService, PropertyLengthsAreRaisedToWhatTheServiceNeeds) {
    Limits limits = defaultLimits();
    limits.writer_property_string_max_length = 100;
    limits.writer_property_list_max_length = 2;
    limits.reader_property_list_max_length = 11;
    limits.reader_property_string_max_length = 640;
    PRESPsServiceProperty property;
    fillUntouched(&property);
    ASSERT_EQ(DDS_DomainParticipantResourceLimitsQosPolicy_to_service_property(&limits, &property),
              DDS_RETCODE_OK);
    EXPECT_EQ(property.writerPropertyStringMaxLength, 640);
    EXPECT_EQ(property.writerPropertyListMaxLength, 10);
    EXPECT_EQ(property.readerPropertyListMaxLength, 11);
    EXPECT_EQ(property.readerPropertyStringMaxLength, 640);

    // They come back raised: that is all the service knows.
    Limits back = limits;
    DDS_DomainParticipantResourceLimitsQosPolicy_from_service_property(&back, &property);
    EXPECT_EQ(back.writer_property_string_max_length, 640);
    EXPECT_EQ(back.writer_property_list_max_length, 10);
}

// The conversion writes as it goes and checks the partition characters midway. After an error the
// property is half filled: the early items are new and the later ones still hold what the owner
// put there, so a caller must not use it as if it had been converted.
TEST(ResourceLimitsService, PartitionCharactersOutsideTheirBoundsLeaveTheLateItemsUnwritten) {
    // One value just above the maximum of 256 and one below zero, so both ends of the range are
    // covered. Both have to give the same message and stop at the same place.
    for (DDS_Long characters : {257, -1}) {
        Limits limits = defaultLimits();
        limits.max_partition_cumulative_characters = characters;
        PRESPsServiceProperty property;
        fillUntouched(&property);
        DdsLog log;
        EXPECT_EQ(DDS_DomainParticipantResourceLimitsQosPolicy_to_service_property(&limits, &property),
                  DDS_RETCODE_ERROR);
        EXPECT_EQ(log.lines(),
                  (std::vector<std::string>{
                      "DDS_DomainParticipantResourceLimitsQosPolicy_to_service_property:ERROR: Bad "
                      "parameter: max_partition_cumulative_characters\n"}));
        // Written before the check.
        EXPECT_EQ(property.localWriter.allocation.initial, 16);
        EXPECT_EQ(property.topicDataMaxLength, 256);
        EXPECT_EQ(property.writerPropertyStringMaxLength, 1024);
        // Left as the owner gave them.
        EXPECT_EQ(property.partitionMaxCumulativeCharacters, UNTOUCHED);
        EXPECT_EQ(property.defaultPartitionMatchesAll, UNTOUCHED);
        EXPECT_EQ(property.wildcardsExcludeDefaultPartition, UNTOUCHED);
        EXPECT_EQ(property.contentfilterPropertyMaxLength, UNTOUCHED);
        EXPECT_EQ(property.channelSeqMaxLength, UNTOUCHED);
        EXPECT_EQ(property.channelFilterExpressionMaxLength, UNTOUCHED);
        EXPECT_EQ(property.readConditionAllocation.initial, UNTOUCHED);
        EXPECT_EQ(property.queryConditionAllocation.maximal, UNTOUCHED);
    }
}

TEST(ResourceLimitsService, ChangesThatWouldResizeTheServiceAreUnequal) {
    // The same pair of limits is compared twice, and the two flags are the results expected with
    // the last argument false (lenient) and true (strict). They differ only where a property
    // string became larger.
    struct Case {
        const char *name;
        std::function<void(Limits &)> change;
        bool lenient;
        bool strict;
    };
    // Lenient mode accepts a longer property string, 2048 against the running 1024, but not a
    // shorter one, 512. Not every count of an allocation takes part: for the local writer the
    // initial count matters and the maximum does not, while for the matching pair the increment
    // matters and the initial count does not. Limits of remote participants belong to discovery
    // and are ignored.
    const std::vector<Case> cases = {
        {"nothing", [](Limits &) {}, true, true},
        {"larger writer property strings", [](Limits &l) { l.writer_property_string_max_length = 2048; },
         true, false},
        {"larger reader property strings", [](Limits &l) { l.reader_property_string_max_length = 2048; },
         true, false},
        {"smaller writer property strings", [](Limits &l) { l.writer_property_string_max_length = 512; },
         false, false},
        {"local writer initial count", [](Limits &l) { l.local_writer_allocation.initial_count = 17; }, false,
         false},
        {"local writer max count", [](Limits &l) { l.local_writer_allocation.max_count = 100; }, true, true},
        {"remote participants", [](Limits &l) { l.remote_participant_allocation.initial_count = 1; }, true,
         true},
        {"matching pair increment",
         [](Limits &l) { l.matching_reader_writer_pair_allocation.incremental_count = 2; }, false, false},
        {"matching pair initial count",
         [](Limits &l) { l.matching_reader_writer_pair_allocation.initial_count = 2; }, true, true},
        {"query condition max count", [](Limits &l) { l.query_condition_allocation.max_count = 100; }, false,
         false},
        {"subscriber hash buckets", [](Limits &l) { l.local_subscriber_hash_buckets = 2; }, false, false},
        {"remote participant hash buckets", [](Limits &l) { l.remote_participant_hash_buckets = 2; }, true,
         true},
        {"gather destinations", [](Limits &l) { l.max_gather_destinations = 9; }, false, false},
        {"partition characters", [](Limits &l) { l.max_partition_cumulative_characters = 255; }, false,
         false},
        {"service option", [](Limits &l) { l.service_option_1 = DDS_BOOLEAN_TRUE; }, false, false},
        {"channel filter length", [](Limits &l) { l.channel_filter_expression_max_length = 1; }, false,
         false},
        {"reader property list", [](Limits &l) { l.reader_property_list_max_length = 33; }, false, false},
        {"participant user data", [](Limits &l) { l.participant_user_data_max_length = 1; }, true, true},
    };
    // The running limits are the first argument and the proposed ones the second. The order
    // matters in the lenient mode, since a larger string length is tolerated only on the proposed
    // side; swapping the arguments would turn growth into shrinkage.
    const Limits running = defaultLimits();
    for (const Case &c : cases) {
        Limits proposed = running;
        c.change(proposed);
        EXPECT_EQ(DDS_DomainParticipantResourceLimitsQosPolicy_is_service_equal(
                      &running, &proposed, DDS_BOOLEAN_FALSE) == DDS_BOOLEAN_TRUE,
                  c.lenient)
            << c.name;
        EXPECT_EQ(DDS_DomainParticipantResourceLimitsQosPolicy_is_service_equal(
                      &running, &proposed, DDS_BOOLEAN_TRUE) == DDS_BOOLEAN_TRUE,
                  c.strict)
            << c.name;
    }
}

// Made-up sizes of the entity records, without user objects. Several are not multiples of the
// alignments used below, for example 410 with 16 and 130 with 4, so that a missing round-up
// changes the result.
constexpr DDSEntityRecordSizes RECORD_SIZES = {1000, 200, 300, 120, 410, 130, 420, 90};

// A user object is placed behind its entity's record: the record size is rounded up to the
// object's alignment and the object's size is added. For the data writer 410 becomes 416, and 416
// + 24 gives 440.
TEST(ResourceLimitsService, UserObjectsBecomeRecordSizesAndCompareEqualToThem) {
    DDS_UserObjectQosPolicy policy;
    DDS_UserObjectQosPolicy_get_default(&policy);
    policy.data_writer_user_object = {24, 16};    // 410 rounds up to 416
    policy.subscriber_user_object = {8, 2};       // handed down at 4: 132 + 8
    policy.query_condition_user_object = {4, 8};  // sized as a read condition: 96 + 4
    PRESPsServiceProperty property;
    fillUntouched(&property);
    ASSERT_EQ(DDS_UserObjectQosPolicy_to_service_property(&policy, &property, &RECORD_SIZES), DDS_RETCODE_OK);
    // Entries stand in the order of the service's object kinds. A kind whose user object has size
    // 0 keeps its bare record size and gets alignment 4, even though the policy says 8: the read
    // condition stays at 90 and is not rounded to 92 or 96.
    const std::vector<std::pair<int32_t, int32_t>> expected = {{120, 4}, {440, 16}, {140, 4},
                                                               {420, 4}, {90, 4},   {100, 8}};
    // This has to stop the test when it fails, because the loop below indexes the property's array
    // with the length of the expected list.
    ASSERT_EQ(expected.size(), (size_t)PRES_PS_SERVICE_USER_OBJECT_KIND_COUNT);
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(property.userObject[i].size, expected[i].first) << i;
        EXPECT_EQ(property.userObject[i].alignment, expected[i].second) << i;
    }

    // Reading back gives the whole record size, 440, and not the 24 bytes the user asked for. The
    // record sizes are passed to the comparison so that a policy in the user's terms and one read
    // back from the service can be recognised as the same, whichever comes first.
    DDS_UserObjectQosPolicy back = policy;
    ASSERT_EQ(DDS_UserObjectQosPolicy_from_service_property(&back, &property), DDS_RETCODE_OK);
    EXPECT_EQ(back.data_writer_user_object.size, 440);
    EXPECT_EQ(back.data_writer_user_object.alignment, 16);
    EXPECT_TRUE(DDS_UserObjectQosPolicy_is_service_equal(&policy, &back, &RECORD_SIZES));
    EXPECT_TRUE(DDS_UserObjectQosPolicy_is_service_equal(&back, &policy, &RECORD_SIZES));

    DDS_UserObjectQosPolicy bigger = policy;
    // One byte is the smallest possible change to a reader that had no user object, and it must
    // already count as a difference.
    bigger.data_reader_user_object.size = 1;
    EXPECT_FALSE(DDS_UserObjectQosPolicy_is_service_equal(&policy, &bigger, &RECORD_SIZES));
    DDS_UserObjectQosPolicy realigned = policy;
    // With alignment 32 the record of 410 still rounds up to 416, so the total stays 440. Only a
    // comparison of the alignment itself can notice this change.
    realigned.data_writer_user_object.alignment = 32;
    EXPECT_FALSE(DDS_UserObjectQosPolicy_is_service_equal(&policy, &realigned, &RECORD_SIZES));
    // Participant-level settings are not the service's to compare.
    DDS_UserObjectQosPolicy otherTopic = policy;
    otherTopic.topic_user_object.size = 64;
    EXPECT_TRUE(DDS_UserObjectQosPolicy_is_service_equal(&policy, &otherTopic, &RECORD_SIZES));
}

// ---- discovery and liveliness ----

std::string groupText(const DDSRemoteEntityPoolGroup &g) {
    return growthText(g.doubledPool) + " " + growthText(g.entityPool) + " n=" + std::to_string(g.entryCount) +
           " " + growthText(g.participantPool) + " " + growthText(g.secondDoubledPool) + " " +
           growthText(g.ownerPool) + " " + std::to_string(g.closingSetting);
}

std::string pairText(const DDSPairPoolGroup &g) {
    return growthText(g.firstPool) + " " + growthText(g.secondPool);
}

// "U" marks a word the conversion leaves to the owner.
std::string withUntouched(std::string text) {
    // The marker is searched for in its decimal form, as std::to_string printed it. After a
    // replacement the search goes on from the same position; this ends because the inserted "U"
    // cannot match the number again.
    const std::string word = std::to_string(UNTOUCHED);
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at)) {
        text.replace(at, word.size(), "U");
    }
    return text;
}

// With unlimited defaults the three discovery and liveliness conversions differ mainly in how they
// express "no limit". A doubled pool holds twice the maximum, and since -1 is doubled like any
// other value, -2 appears there.
TEST(ResourceLimitsDiscovery, DefaultLimitsGiveTheDiscoveryGroupCounts) {
    const Limits limits = defaultLimits();

    DISCSimpleParticipantDiscoveryPluginProperty participant;
    DDSParticipantDiscoveryPools participantPools;
    fillUntouched(&participant);
    fillUntouched(&participantPools);
    ASSERT_EQ(DDS_DomainParticipantResourceLimitsQosPolicy_to_discovery_property(&limits, &participant,
                                                                                 &participantPools),
              DDS_RETCODE_OK);
    EXPECT_EQ(participant.remoteParticipantInitialCount, 16);
    EXPECT_EQ(participant.remoteParticipantMaxCount, -1);
    EXPECT_EQ(participant.participantPropertyListMaxLength, 32);
    EXPECT_EQ(participant.participantPropertyStringMaxLength, 1024);
    EXPECT_EQ(participant.participantUserDataMaxLength, 256);
    EXPECT_EQ(participant.leaseDuration.sec, UNTOUCHED);
    // The entity, participant and owner pools all take the initial 16 and maximum -1 of the remote
    // participants, with an increment of 1 in place of the configured -1. The entry count equals
    // the maximum of the doubled pool, here -2.
    EXPECT_EQ(withUntouched(groupText(participantPools.remoteParticipants)),
              "{1, -2, U} {16, -1, 1} n=-2 {16, -1, 1} {1, -2, U} {16, -1, 1} U");
    EXPECT_EQ(withUntouched(pairText(participantPools.remoteParticipantPairs)), "{16, -1, U} {16, -1, 1}");

    DISCSimpleEndpointDiscoveryPluginProperty endpoint;
    DDSEndpointDiscoveryPools endpointPools;
    fillUntouched(&endpoint);
    fillUntouched(&endpointPools);
    ASSERT_EQ(DDS_DomainParticipantResourceLimitsQosPolicy_to_discovery_property(&limits, &endpoint,
                                                                                 &endpointPools),
              DDS_RETCODE_OK);
    EXPECT_EQ(withUntouched(groupText(endpointPools.remoteWriters)),
              "{1, -2, U} {64, -1, 1} n=-1 {16, -1, 1} {1, -2, U} {1, -1, 1} U");
    // The readers' group differs from the writers' in two places: its first doubled pool keeps -1
    // as the maximum instead of -2, and its closing setting is written as 1 where the writers' is
    // left to the owner.
    EXPECT_EQ(withUntouched(groupText(endpointPools.remoteReaders)),
              "{1, -1, U} {64, -1, 1} n=-1 {16, -1, 1} {1, -2, U} {1, -1, 1} 1");
    EXPECT_EQ(withUntouched(pairText(endpointPools.localWriters)), "{16, -1, U} {16, -1, 1}");
    EXPECT_EQ(withUntouched(pairText(endpointPools.localReaders)), "{16, -1, U} {16, -1, 1}");
    const DISCSimpleEndpointDiscoveryDataLimits &l = endpoint.limits;
    EXPECT_EQ(l.userDataMaxLength, 256);
    EXPECT_EQ(l.topicDataMaxLength, 256);
    EXPECT_EQ(l.groupDataMaxLength, 256);
    EXPECT_EQ(l.partitionMaxLength, 256);
    EXPECT_EQ(l.typeCodeMaxLength, 2048);
    EXPECT_EQ(l.propertyListMaxLength, 32);
    EXPECT_EQ(l.propertyStringMaxLength, 1024);
    EXPECT_EQ(l.contentFilterPropertyMaxLength, 256);
    EXPECT_EQ(l.maxPartitions, 64);
    EXPECT_EQ(l.locatorFilterSeqMaxLength, 32);
    EXPECT_EQ(l.locatorFilterExpMaxLength, 256);
    EXPECT_EQ(endpoint.serviceId, UNTOUCHED);

    PRESInterParticipantProperty liveliness;
    DDSLivelinessPools livelinessPools;
    fillUntouched(&liveliness);
    fillUntouched(&livelinessPools);
    ASSERT_EQ(DDS_DomainParticipantResourceLimitsQosPolicy_to_liveliness_property(&limits, &liveliness,
                                                                                  &livelinessPools),
              DDS_RETCODE_OK);
    // Liveliness sizes the same kind of group for remote participants, but its owner pool is fixed
    // at a single element and its entry count is -1 here, not the -2 of participant discovery.
    EXPECT_EQ(withUntouched(groupText(livelinessPools.remoteParticipants)),
              "{1, -2, U} {16, -1, 1} n=-1 {16, -1, 1} {1, -2, U} {1, 1, 1} U");
    EXPECT_EQ(withUntouched(pairText(livelinessPools.remoteParticipantPairs)), "{16, -1, U} {16, -1, 1}");
    EXPECT_EQ(liveliness.maxDataLength, 256);
    EXPECT_EQ(liveliness.transportPriority, UNTOUCHED);
}

TEST(ResourceLimitsDiscovery, BoundedLimitsSpreadRemoteEndpointsOverRemoteParticipants) {
    // Tests the entry count, which is how many endpoint entries one remote participant is expected
    // to need. Twice the endpoint maximum is divided by the participant maximum and rounded up, so
    // 100 writers over 16 participants give 200 / 16 = 12.5, hence 13.
    struct Case {
        const char *name;
        DDS_AllocationSettings_t participants;
        DDS_AllocationSettings_t writers;
        DDS_AllocationSettings_t readers;
        std::string writerGroup;
        std::string readerGroup;
        std::string participantGroup;
        int32_t livelinessEntries;
    };
    // Where the division has no meaning other values apply: unlimited participants leave the whole
    // doubled maximum, 200, and unlimited endpoints give -1. In the odd spread 14 / 3 rounds up to
    // 5 for the writers and 10 / 3 to 4 for the readers. Liveliness expects 2 entries when the
    // participants are bounded, whatever their number, and -1 when they are not.
    const Case cases[] = {
        {"bounded",
         {4, 16, 4},
         {10, 100, 10},
         {10, 100, 10},
         "{1, 200, U} {10, 100, 1} n=13 {4, 16, 1} {1, 200, U} {1, 16, 1} U",
         "{1, 200, U} {10, 100, 1} n=13 {4, 16, 1} {1, 200, U} {1, 16, 1} 1",
         "{1, 32, U} {4, 16, 1} n=32 {4, 16, 1} {1, 32, U} {4, 16, 1} U",
         2},
        {"unlimited participants",
         {4, -1, -1},
         {10, 100, 10},
         {10, 100, 10},
         "{1, 200, U} {10, 100, 1} n=200 {4, -1, 1} {1, 200, U} {1, -1, 1} U",
         "{1, 200, U} {10, 100, 1} n=200 {4, -1, 1} {1, 200, U} {1, -1, 1} 1",
         "{1, -2, U} {4, -1, 1} n=-2 {4, -1, 1} {1, -2, U} {4, -1, 1} U",
         -1},
        {"unlimited writers and readers",
         {4, 16, 4},
         {10, -1, -1},
         {10, -1, -1},
         "{1, -2, U} {10, -1, 1} n=-1 {4, 16, 1} {1, -2, U} {1, 16, 1} U",
         "{1, -1, U} {10, -1, 1} n=-1 {4, 16, 1} {1, -2, U} {1, 16, 1} 1",
         "{1, 32, U} {4, 16, 1} n=32 {4, 16, 1} {1, 32, U} {4, 16, 1} U",
         2},
        {"exact division, one reader",
         {1, 1, 0},
         {8, 8, 0},
         {1, 1, 0},
         "{1, 16, U} {8, 8, 1} n=16 {1, 1, 1} {1, 16, U} {1, 1, 1} U",
         "{1, 2, U} {1, 1, 1} n=2 {1, 1, 1} {1, 2, U} {1, 1, 1} 1",
         "{1, 2, U} {1, 1, 1} n=2 {1, 1, 1} {1, 2, U} {1, 1, 1} U",
         2},
        {"odd spread",
         {2, 3, 1},
         {7, 7, 0},
         {5, 5, 0},
         "{1, 14, U} {7, 7, 1} n=5 {2, 3, 1} {1, 14, U} {1, 3, 1} U",
         "{1, 10, U} {5, 5, 1} n=4 {2, 3, 1} {1, 10, U} {1, 3, 1} 1",
         "{1, 6, U} {2, 3, 1} n=6 {2, 3, 1} {1, 6, U} {2, 3, 1} U",
         2},
    };
    for (const Case &c : cases) {
        Limits limits = defaultLimits();
        limits.remote_participant_allocation = c.participants;
        limits.remote_writer_allocation = c.writers;
        limits.remote_reader_allocation = c.readers;

        DISCSimpleEndpointDiscoveryPluginProperty endpoint;
        DDSEndpointDiscoveryPools endpointPools;
        // Only the pools are marked, because they are all that this test reads. The marker is
        // needed here even so, since the increments of the doubled pools and the writers' closing
        // setting must come out as "U".
        fillUntouched(&endpointPools);
        ASSERT_EQ(DDS_DomainParticipantResourceLimitsQosPolicy_to_discovery_property(&limits, &endpoint,
                                                                                     &endpointPools),
                  DDS_RETCODE_OK)
            << c.name;
        EXPECT_EQ(withUntouched(groupText(endpointPools.remoteWriters)), c.writerGroup) << c.name;
        EXPECT_EQ(withUntouched(groupText(endpointPools.remoteReaders)), c.readerGroup) << c.name;

        DISCSimpleParticipantDiscoveryPluginProperty participant;
        DDSParticipantDiscoveryPools participantPools;
        fillUntouched(&participantPools);
        ASSERT_EQ(DDS_DomainParticipantResourceLimitsQosPolicy_to_discovery_property(&limits, &participant,
                                                                                     &participantPools),
                  DDS_RETCODE_OK)
            << c.name;
        EXPECT_EQ(withUntouched(groupText(participantPools.remoteParticipants)), c.participantGroup)
            << c.name;

        PRESInterParticipantProperty liveliness;
        DDSLivelinessPools livelinessPools;
        fillUntouched(&livelinessPools);
        DDS_DomainParticipantResourceLimitsQosPolicy_to_liveliness_property(&limits, &liveliness,
                                                                            &livelinessPools);
        EXPECT_EQ(livelinessPools.remoteParticipants.entryCount, c.livelinessEntries) << c.name;
    }
}

// Discovery has one length where the limits have separate ones for writers and readers, or
// publishers and subscribers, and it takes the larger. The larger lists of 2 and 3 is 3, which is
// then raised to the minimum of 10; the larger string length, 700, is already above 640 and stays.
TEST(ResourceLimitsDiscovery, OneLengthServesWritersAndReadersAndPropertiesAreRaised) {
    Limits limits = defaultLimits();
    limits.writer_user_data_max_length = 10;
    limits.reader_user_data_max_length = 300;
    limits.publisher_group_data_max_length = 500;
    limits.subscriber_group_data_max_length = 20;
    limits.writer_property_list_max_length = 2;
    limits.reader_property_list_max_length = 3;
    limits.writer_property_string_max_length = 100;
    limits.reader_property_string_max_length = 700;
    DISCSimpleEndpointDiscoveryPluginProperty endpoint;
    DDSEndpointDiscoveryPools pools;
    ASSERT_EQ(DDS_DomainParticipantResourceLimitsQosPolicy_to_discovery_property(&limits, &endpoint, &pools),
              DDS_RETCODE_OK);
    EXPECT_EQ(endpoint.limits.userDataMaxLength, 300);
    EXPECT_EQ(endpoint.limits.groupDataMaxLength, 500);
    EXPECT_EQ(endpoint.limits.propertyListMaxLength, 10);
    EXPECT_EQ(endpoint.limits.propertyStringMaxLength, 700);
}

// Both discovery conversions pass through a shared step that checks the partition limits. A
// failure there gives two lines: an error from the shared step naming the field, then a warning
// from the conversion that called it.
TEST(ResourceLimitsDiscovery, PartitionLimitsOutsideTheirBoundsFailTheDiscoveryProperties) {
    struct Case {
        const char *name;
        std::function<void(Limits &)> change;
        const char *field;
    };
    const std::vector<Case> cases = {
        {"65 partitions", [](Limits &l) { l.max_partitions = 65; }, "max_partitions"},
        {"negative partitions", [](Limits &l) { l.max_partitions = -1; }, "max_partitions"},
        {"257 characters", [](Limits &l) { l.max_partition_cumulative_characters = 257; },
         "max_partition_cumulative_characters"},
    };
    const std::string shared = "DDS_DomainParticipantResourceLimitsQosPolicy_to_simple_discovery_property:";
    const std::string owner = "DDS_DomainParticipantResourceLimitsQosPolicy_to_discovery_property:";
    for (const Case &c : cases) {
        Limits limits = defaultLimits();
        c.change(limits);
        const std::vector<std::string> expected = {shared + "ERROR: Bad parameter: " + c.field + "\n",
                                                   owner + "inconsistent QoS policy: partition qos policy\n"};

        DISCSimpleEndpointDiscoveryPluginProperty endpoint;
        DDSEndpointDiscoveryPools endpointPools;
        fillUntouched(&endpoint);
        fillUntouched(&endpointPools);
        {
            // The block ends the capture before the second conversion is called. Both conversions
            // must produce the same two lines, and a shared capture would hold four.
            DdsLog log;
            EXPECT_EQ(DDS_DomainParticipantResourceLimitsQosPolicy_to_discovery_property(&limits, &endpoint,
                                                                                         &endpointPools),
                      DDS_RETCODE_ERROR)
                << c.name;
            EXPECT_EQ(log.lines(), expected) << c.name;
        }
        // The pools come first; the property lengths after the shared part are not reached.
        EXPECT_EQ(endpointPools.localReaders.secondPool.increment, 1) << c.name;
        // The user data length is set by the shared step before it reaches the partition check,
        // while the type code and property lengths are set only after the shared step has
        // succeeded. An endpoint property is therefore partly written when the call fails.
        EXPECT_EQ(endpoint.limits.userDataMaxLength, 256) << c.name;
        EXPECT_EQ(endpoint.limits.typeCodeMaxLength, UNTOUCHED) << c.name;
        EXPECT_EQ(endpoint.limits.propertyListMaxLength, UNTOUCHED) << c.name;
        EXPECT_EQ(endpoint.limits.propertyStringMaxLength, UNTOUCHED) << c.name;

        DISCSimpleParticipantDiscoveryPluginProperty participant;
        DDSParticipantDiscoveryPools participantPools;
        fillUntouched(&participant);
        {
            DdsLog log;
            EXPECT_EQ(DDS_DomainParticipantResourceLimitsQosPolicy_to_discovery_property(
                          &limits, &participant, &participantPools),
                      DDS_RETCODE_ERROR)
                << c.name;
            EXPECT_EQ(log.lines(), expected) << c.name;
        }
        // Everything of its own has been written by then.
        EXPECT_EQ(participant.remoteParticipantInitialCount, 16) << c.name;
        EXPECT_EQ(participant.participantUserDataMaxLength, 256) << c.name;
    }
}

// The plug-in manager's tables take the allocations as they are, including the increment: {32,
// 320, 8} stays {32, 320, 8}, where the discovery pools above would replace the increment with 1.
TEST(ResourceLimitsDiscovery, PluginManagerTablesAndLimit) {
    Limits limits = defaultLimits();
    limits.remote_writer_allocation = {32, 320, 8};
    limits.remote_reader_hash_buckets = 7;
    DISCPluginManagerProperty property = DISC_PLUGIN_MANAGER_PROPERTY_DEFAULT;
    // The record starts from its default macro instead of being filled with the marker, so this
    // one field is marked by hand to show that the conversion leaves the cookie table to its
    // owner.
    property.cookieHashBuckets = UNTOUCHED;
    limits.discovery_plugin_limit = 12;
    ASSERT_EQ(DDS_DomainParticipantResourceLimitsQosPolicy_to_discovery_plugin_property(&limits, &property),
              DDS_RETCODE_OK);
    EXPECT_EQ(property.unusedLimits[0], 12);
    EXPECT_EQ(growthText(property.remoteParticipantTableGrowth), "{16, -1, -1}");
    EXPECT_EQ(property.remoteParticipantHashBuckets, 4);
    EXPECT_EQ(growthText(property.remoteWriterTableGrowth), "{32, 320, 8}");
    EXPECT_EQ(property.remoteWriterHashBuckets, 16);
    EXPECT_EQ(growthText(property.remoteReaderTableGrowth), "{64, -1, -1}");
    EXPECT_EQ(property.remoteReaderHashBuckets, 7);
    EXPECT_EQ(property.cookieHashBuckets, UNTOUCHED);
    EXPECT_EQ(property.desiredRedundancy, -1);
}

// ---- the presentation participant ----

TEST(ResourceLimitsParticipant, DefaultLimitsSizeTheParticipantsTablesAndPools) {
    const Limits limits = defaultLimits();
    PRESParticipantProperty property;
    DDSParticipantResourcePools pools;
    fillUntouched(&property);
    fillUntouched(&pools);
    ASSERT_EQ(DDS_DomainParticipantResourceLimitsQosPolicy_to_presentation_qos(&limits, &property, &pools),
              DDS_RETCODE_OK);

    // One table serves both directions of matching, so the initial counts and the bucket counts
    // are added: 32 + 32 = 64 for each.
    EXPECT_EQ(tableText(pools.matchedPairTable), "{64, -1, -1, 64}");
    EXPECT_EQ(pools.remoteParticipantScaledSizes[0], 32);
    EXPECT_EQ(pools.remoteParticipantScaledSizes[1], 64);
    EXPECT_EQ(pools.remoteParticipantScaledSizes[2], 256);
    // The first pool holds two elements per outstanding sample, 2 · 64 = 128. The second is scaled
    // by the maximum number of matched pairs; with no such maximum there is no factor, so it keeps
    // the plain initial count of 64 and is unlimited.
    EXPECT_EQ(growthText(pools.asynchronousSamplePools[0]), "{128, -1, -1}");
    EXPECT_EQ(growthText(pools.asynchronousSamplePools[1]), "{64, -1, -1}");
    EXPECT_EQ(growthText(pools.localWriterPool), "{64, -1, -1}");
    EXPECT_EQ(growthText(pools.localPublisherPool), "{4, -1, -1}");
    EXPECT_EQ(growthText(pools.flowControllerPool), "{4, -1, -1}");
    // Five elements per matched writer and reader pair: 5 · 32 = 160. The local writer pool above
    // is scaled in the same way with four per writer, 4 · 16 = 64.
    EXPECT_EQ(growthText(pools.matchedWriterReaderPool), "{160, -1, -1}");
    EXPECT_EQ(tableText(pools.remoteEndpointTables[0]), "{64, -1, -1, 16}");
    EXPECT_EQ(tableText(pools.remoteEndpointTables[1]), "{64, -1, -1, 16}");
    EXPECT_EQ(tableText(pools.secondLocalTopicTable), "{16, -1, -1, 4}");

    EXPECT_EQ(tableText(property.flowControllerTable), "{4, -1, -1, 1}");
    EXPECT_EQ(tableText(property.localTopicTable), "{16, -1, -1, 4}");
    EXPECT_EQ(tableText(property.remoteParticipantTable), "{16, -1, -1, 4}");
    EXPECT_EQ(tableText(property.ignoredEntityTable), "{8, -1, -1, 1}");
    EXPECT_EQ(tableText(property.contentFilteredTopicTable), "{4, -1, -1, 1}");
    EXPECT_EQ(tableText(property.contentFilterTypeTable), "{4, -1, -1, 1}");
    EXPECT_EQ(property.topicDataMaxLength, 256);
    EXPECT_EQ(property.participantUserDataMaxLength, 256);
    EXPECT_EQ(property.typeCodeMaxSerializedLength, 2048);
    EXPECT_EQ(property.contentFilterPropertyMaxLength, 256);
    EXPECT_EQ(property.participantPropertyListMaxLength, 32);
    EXPECT_EQ(property.participantPropertyStringMaxLength, 1024);
    EXPECT_EQ(property.channelSeqMaxLength, 32);
    EXPECT_EQ(property.channelFilterExpressionMaxLength, 256);
    // Tables the limits do not size stay the owner's.
    EXPECT_EQ(property.stringTable.initial, UNTOUCHED);
    EXPECT_EQ(property.topicTypeTable.hashBucketCount, UNTOUCHED);
    EXPECT_EQ(property.topicUserObjectSize, UNTOUCHED);
}

// Uses limits with real maximums, so that the sums and factors show in all three numbers, then
// reads them back. The way back is not an exact inverse, because some pools combine two limits and
// can only be split evenly.
TEST(ResourceLimitsParticipant, BoundedLimitsAndTheWayBack) {
    Limits limits = defaultLimits();
    limits.matching_writer_reader_pair_allocation = {10, 100, 4};
    limits.matching_reader_writer_pair_allocation = {20, 200, 6};
    limits.matching_writer_reader_pair_hash_buckets = 8;
    limits.matching_reader_writer_pair_hash_buckets = 8;
    limits.outstanding_asynchronous_sample_allocation = {3, 30, 3};
    limits.remote_writer_allocation = {80, 800, 8};
    limits.remote_reader_hash_buckets = 20;
    limits.local_writer_allocation = {2, 8, 2};
    limits.flow_controller_allocation = {1, 1, 0};
    limits.flow_controller_hash_buckets = 3;
    limits.content_filter_allocation = {2, 2, 0};
    PRESParticipantProperty property;
    DDSParticipantResourcePools pools;
    DDS_DomainParticipantResourceLimitsQosPolicy_to_presentation_qos(&limits, &property, &pools);

    // The sums are 10 + 20, 100 + 200, 4 + 6 and 8 + 8. The individual shares are lost at this
    // point, which decides what can be read back further down.
    EXPECT_EQ(tableText(pools.matchedPairTable), "{30, 300, 10, 16}");
    EXPECT_EQ(growthText(pools.asynchronousSamplePools[0]), "{6, 60, 6}");
    EXPECT_EQ(growthText(pools.asynchronousSamplePools[1]), "{1500, 15000, 1500}");  // 5·100 per sample
    EXPECT_EQ(growthText(pools.localWriterPool), "{8, 32, 8}");
    EXPECT_EQ(growthText(pools.flowControllerPool), "{1, 1, 0}");
    EXPECT_EQ(growthText(pools.matchedWriterReaderPool), "{50, 500, 20}");
    // The table has to suit remote writers and remote readers alike. The initial count 80 comes
    // from the writers and the 20 buckets from the readers, the larger value in each case, and the
    // readers' unlimited default wins over the writers' maximum of 800.
    EXPECT_EQ(tableText(pools.remoteEndpointTables[0]), "{80, -1, -1, 20}");
    EXPECT_EQ(tableText(property.flowControllerTable), "{1, 1, 0, 3}");
    EXPECT_EQ(tableText(property.contentFilterTypeTable), "{2, 2, 0, 1}");

    // One unlimited pair makes the sum unlimited.
    Limits oneUnlimited = limits;
    oneUnlimited.matching_reader_writer_pair_allocation = {20, -1, -1};
    DDS_DomainParticipantResourceLimitsQosPolicy_to_presentation_qos(&oneUnlimited, &property, &pools);
    EXPECT_EQ(tableText(pools.matchedPairTable), "{30, -1, -1, 16}");
    // The call before this one left the property and pools with an unlimited matched pair table.
    // They are converted again from the bounded limits, since the way back below expects an
    // increment of 10 and not -1.
    DDS_DomainParticipantResourceLimitsQosPolicy_to_presentation_qos(&limits, &property, &pools);

    // The target holds defaults that differ from the converted limits, so a field that was read
    // back can be told from one left alone: a writer initial count of 16 is the default, where the
    // converted limits had 2.
    Limits back = defaultLimits();
    back.discovery_plugin_limit = UNTOUCHED;
    ASSERT_EQ(DDS_DomainParticipantResourceLimitsQosPolicy_from_presentation_qos(&back, &property, &pools),
              DDS_RETCODE_OK);
    EXPECT_EQ(back.matching_writer_reader_pair_allocation.incremental_count, 5);  // half of 4 + 6
    EXPECT_EQ(back.matching_reader_writer_pair_allocation.incremental_count, 5);
    EXPECT_EQ(back.matching_writer_reader_pair_allocation.initial_count, 32);  // not kept: left alone
    EXPECT_EQ(back.matching_reader_writer_pair_hash_buckets, 8);
    EXPECT_EQ(growthText({back.outstanding_asynchronous_sample_allocation.initial_count,
                          back.outstanding_asynchronous_sample_allocation.max_count,
                          back.outstanding_asynchronous_sample_allocation.incremental_count}),
              "{3, 30, 3}");
    EXPECT_EQ(back.remote_writer_allocation.incremental_count, -1);
    EXPECT_EQ(back.remote_writer_allocation.initial_count, 64);  // not kept: left alone
    // The writers were configured with 16 buckets and come back with 20, because the table stores
    // one bucket count for both kinds of remote endpoint.
    EXPECT_EQ(back.remote_writer_hash_buckets, 20);
    EXPECT_EQ(back.remote_reader_hash_buckets, 20);
    EXPECT_EQ(back.flow_controller_allocation.max_count, 1);
    EXPECT_EQ(back.flow_controller_hash_buckets, 3);
    EXPECT_EQ(back.content_filter_allocation.incremental_count, 0);
    EXPECT_EQ(back.local_writer_allocation.initial_count, 16);  // the writer pool is not read back
    EXPECT_EQ(back.discovery_plugin_limit, UNTOUCHED);
}

// The participant's own records follow the same rule as those of the service: round the record up
// to the object's alignment, then add the object. Records of publishers, writers and readers are
// not touched here.
TEST(ResourceLimitsParticipant, UserObjectsOfTheParticipantsOwnRecords) {
    DDS_UserObjectQosPolicy policy;
    DDS_UserObjectQosPolicy_get_default(&policy);
    policy.participant_user_object = {64, 64};
    policy.flow_controller_user_object = {12, 4};  // sized as a read condition record
    PRESParticipantProperty property;
    fillUntouched(&property);
    ASSERT_EQ(DDS_UserObjectQosPolicy_to_presentation_qos(&policy, &property, &RECORD_SIZES), DDS_RETCODE_OK);
    // 1000 rounded up to a multiple of 64 is 1024, and the object adds 64, giving 1088.
    EXPECT_EQ(property.participantUserObjectSize, 1024 + 64);
    EXPECT_EQ(property.participantUserObjectAlignment, 64);
    // The topic has no user object, so its record keeps the bare size of 200 and its alignment
    // becomes 4 in place of the policy's default 8.
    EXPECT_EQ(property.topicUserObjectSize, 200);
    EXPECT_EQ(property.topicUserObjectAlignment, 4);
    EXPECT_EQ(property.contentFilteredTopicUserObjectSize, 300);
    // The read condition's record size of 90 rounds up to 92 for alignment 4, and the object adds
    // 12, giving 104.
    EXPECT_EQ(property.flowControllerUserObjectSize, 92 + 12);
    EXPECT_EQ(property.flowControllerUserObjectAlignment, 4);
    EXPECT_EQ(property.topicDataMaxLength, UNTOUCHED);

    DDS_UserObjectQosPolicy back;
    DDS_UserObjectQosPolicy_get_default(&back);
    ASSERT_EQ(DDS_UserObjectQosPolicy_from_presentation_qos(&back, &property), DDS_RETCODE_OK);
    // As with the service, the whole record size comes back and not the 64 bytes that were
    // configured. A policy read back this way should not be converted again as if its sizes were
    // those of the user objects alone.
    EXPECT_EQ(back.participant_user_object.size, 1088);
    EXPECT_EQ(back.flow_controller_user_object.size, 104);
    EXPECT_EQ(back.topic_user_object.alignment, 4);
    EXPECT_EQ(back.data_writer_user_object.alignment, 8);  // not the participant's: left alone
}

}  // namespace
