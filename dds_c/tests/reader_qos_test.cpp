// The data reader QoS: its initial and default values (a best-effort reader), the bounds of its
// own policies and the rules of the whole record with their exact warnings in order, deep copies
// and finalization (run under the sanitizers), a copy that cannot complete, equality, and the
// conversion to the reader property and back.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dds_c/dds_reader_qos.h"
#include "dds_c/dds_resource_limits_qos.h"
#include "dds_c/dds_string.h"
#include "dds_c/dds_topic_qos.h"
#include "dds_c/qos/reader_qos_presentation.h"
#include "dds_c/tests/configurator_fixture.h"
#include "platform/osapi/heap.h"
#include "platform/tests/log_capture.h"
#include "wire/netio/configurator.h"

namespace {

// Captures the DDS error and warning lines logged while an instance is alive. The tests mostly
// declare it after the setup and just before the call under test, so the lines it holds come from
// that call and not from filling a record. Where one instance serves several calls, linesOf
// separates them by method name.
struct DdsLog : LogCapture {
    DdsLog() : LogCapture(&QAVLog_g_maskDds, QAVLog_LEVEL_ERROR | QAVLog_LEVEL_WARNING) {}

    // The lines one operation logged.
    std::vector<std::string> linesOf(const std::string &method) const {
        // A log line has the form "method:message\n". For the line "DDS_DataReaderQos_copy:ERROR:
        // Bad parameter: out\n" and the method DDS_DataReaderQos_copy, the result holds "ERROR:
        // Bad parameter: out\n". The trailing newline stays, which is why the expected texts in
        // the tests end with one.
        std::vector<std::string> out;
        for (const std::string &line : lines()) {
            // Calling rfind with position 0 can match only at the start, so this is a prefix test.
            // The colon belongs to the prefix: without it, DDS_DataReaderQos_copy would also
            // collect the lines of DDS_DataReaderQos_copy_from_topic_qosI.
            if (line.rfind(method + ":", 0) == 0) {
                out.push_back(line.substr(method.size() + 1));
            }
        }
        return out;
    }
};

// An initialized QoS, finalized however the test ends.
struct ReaderQos {
    DDS_DataReaderQos qos;
    // EXPECT and not ASSERT, because the fatal googletest macros return from the function and do
    // not compile in a constructor or destructor. A failed initialize is therefore reported, and
    // the test body still runs.
    ReaderQos() { EXPECT_EQ(DDS_DataReaderQos_initialize(&qos), DDS_RETCODE_OK); }
    ~ReaderQos() { EXPECT_EQ(DDS_DataReaderQos_finalize(&qos), DDS_RETCODE_OK); }
    // A member-wise copy would leave two records pointing at the same list buffers, and both
    // destructors would finalize them. Tests that need a second record call DDS_DataReaderQos_copy
    // instead.
    ReaderQos(const ReaderQos &) = delete;
    ReaderQos &operator=(const ReaderQos &) = delete;
};

// Compares the two fields as stored, without normalizing them: {0, 3000000000} and {3, 0} are the
// same length of time but differ here. That suits the default checks, which want the exact
// representation.
bool SameSpan(const DDS_Duration_t &span, DDS_Long sec, DDS_UnsignedLong nanosec) {
    return span.sec == sec && span.nanosec == nanosec;
}

// The infinite span has 0x7fffffff in both fields. A span with just one field at that value does
// not count as infinite here.
bool IsInfinite(const DDS_Duration_t &span) {
    return SameSpan(span, 0x7fffffff, 0x7fffffffu);
}

// Every owned member filled, and every value member away from its default.
void FillEverything(DDS_DataReaderQos *qos) {
    // Expects an initialized record with empty lists, as ReaderQos provides. The values are picked
    // to differ from those in ExpectReaderDefaults, so a member that a copy or conversion skips
    // keeps its default and makes the later equality check fail.
    qos->durability.kind = DDS_TRANSIENT_LOCAL_DURABILITY_QOS;
    qos->durability.direct_communication = DDS_BOOLEAN_FALSE;
    qos->deadline.period = {10, 0};
    qos->latency_budget.duration = {0, 5000};
    qos->liveliness = {DDS_MANUAL_BY_TOPIC_LIVELINESS_QOS, {20, 0}};
    qos->reliability = {DDS_RELIABLE_RELIABILITY_QOS, {1, 0}};
    qos->destination_order = {DDS_BY_SOURCE_TIMESTAMP_DESTINATIONORDER_QOS, 1, {2, 0}};
    qos->history = {DDS_KEEP_LAST_HISTORY_QOS, 8, DDS_ALL_REFILTER_QOS};
    qos->resource_limits = {400, 50, 8, 64, 16, 7};
    qos->ownership.kind = DDS_EXCLUSIVE_OWNERSHIP_QOS;
    qos->time_based_filter.minimum_separation = {1, 0};
    qos->reader_data_lifecycle = {{30, 0}, {40, 0}};
    DDS_DataReaderResourceLimitsQosPolicy &limits = qos->reader_resource_limits;
    limits.max_remote_writers = 100;
    limits.max_samples_per_remote_writer = 200;
    limits.disable_fragmentation_support = DDS_BOOLEAN_TRUE;
    limits.dynamically_allocate_fragmented_samples = DDS_BOOLEAN_TRUE;
    limits.max_total_instances = 60;
    limits.max_query_condition_filters = 9;
    DDS_DataReaderProtocolQosPolicy &protocol = qos->protocol;
    // The sixteen octets become 0x10 to 0x1f, each one different. A conversion that swaps or
    // shifts bytes therefore shows up: the round trip test expects the first four as 0x10111213
    // and the last four as 0x1c1d1e1f.
    for (int i = 0; i < 16; ++i) {
        protocol.virtual_guid.value[i] = static_cast<unsigned char>(0x10 + i);
    }
    protocol.expects_inline_qos = DDS_BOOLEAN_TRUE;
    protocol.disable_positive_acks = DDS_BOOLEAN_TRUE;
    protocol.propagate_dispose_of_unregistered_instances = DDS_BOOLEAN_TRUE;
    protocol.rtps_reliable_reader = {{0, 1000}, {1, 0}, {0, 250000000}, {3, 0}};
    qos->service.kind = 1;
    // Static storage gives an address that stays valid after this function returns and is the same
    // in each record filled here. The tests use the pointer as a value to compare and do not look
    // at what it points to.
    static int pluginData;
    qos->type_support.plugin_data = &pluginData;

    const DDS_Octet octets[] = {1, 2, 3, 4};
    // Four octets, 1 to 4. The first one is what the deep copy test overwrites in the source, and
    // the length of 4 is what makes the lent one-octet buffer too short in the failing copy test.
    // The ASSERT macros in this function leave only this function, so a caller carries on after a
    // failure here.
    ASSERT_TRUE(DDS_OctetSeq_from_array(&qos->user_data.value, octets, 4));
    ASSERT_TRUE(DDS_StringSeq_ensure_length(&qos->transport_selection.enabled_transports, 1, 1));
    *DDS_StringSeq_get_reference(&qos->transport_selection.enabled_transports, 0) = DDS_String_dup("udpv4");
    ASSERT_TRUE(DDS_TransportUnicastSettingsSeq_ensure_length(&qos->unicast.value, 1, 1));
    DDS_TransportUnicastSettings_t *unicast =
        DDS_TransportUnicastSettingsSeq_get_reference(&qos->unicast.value, 0);
    unicast->receive_port = 7777;
    // A list inside a list element: the unicast setting owns its own transport names. A copy that
    // duplicated just the outer list would share this inner one with the source, and both records
    // would then release it.
    ASSERT_TRUE(DDS_StringSeq_ensure_length(&unicast->transports, 1, 1));
    *DDS_StringSeq_get_reference(&unicast->transports, 0) = DDS_String_dup("udpv4");
    ASSERT_TRUE(DDS_TransportMulticastSettingsSeq_ensure_length(&qos->multicast.value, 1, 1));
    DDS_TransportMulticastSettings_t *multicast =
        DDS_TransportMulticastSettingsSeq_get_reference(&qos->multicast.value, 0);
    // The address is a heap string because the record owns it and its finalization releases it. A
    // string literal stored directly here could not be released that way.
    multicast->receive_address = DDS_String_dup("239.255.0.7");
    ASSERT_TRUE(DDS_TransportEncapsulationSettingsSeq_ensure_length(&qos->encapsulation.value, 1, 1));
    DDS_TransportEncapsulationSettings_t *encapsulation =
        DDS_TransportEncapsulationSettingsSeq_get_reference(&qos->encapsulation.value, 0);
    // Two identifiers, so that their order matters as well as their number. The locator test uses
    // the same pair and checks that 1 comes before 3 in what the conversion produces.
    ASSERT_TRUE(DDS_EncapsulationIdSeq_ensure_length(&encapsulation->encapsulations, 2, 2));
    *DDS_EncapsulationIdSeq_get_reference(&encapsulation->encapsulations, 0) = 1;
    *DDS_EncapsulationIdSeq_get_reference(&encapsulation->encapsulations, 1) = 3;
    // The two properties differ in name, in value length and in their boolean flag. The count of
    // two matters later: the property list of the converted reader must have length 2, and a lent
    // list with room for one must make the copy fail.
    ASSERT_EQ(
        DDS_PropertyQosPolicyHelper_add_property(&qos->property, "dds.reader.one", "1", DDS_BOOLEAN_TRUE),
        DDS_RETCODE_OK);
    ASSERT_EQ(
        DDS_PropertyQosPolicyHelper_add_property(&qos->property, "dds.reader.two", "22", DDS_BOOLEAN_FALSE),
        DDS_RETCODE_OK);
}

// The record check takes the participant's limits as its second argument and refuses null. With
// these default limits, 256 octets of reader user data pass and 257 do not, as the record rule
// cases show.
const DDS_DomainParticipantResourceLimitsQosPolicy PARTICIPANT_LIMITS =
    DDS_DomainParticipantResourceLimitsQosPolicy_INITIALIZER;

// ---- initial and default values ----

void ExpectReaderDefaults(DDS_DataReaderQos *qos) {
    // The checks are non-fatal, so one run reports every default that differs instead of stopping
    // at the first. The values matter beyond this function, because the rule tables further down
    // change one or two members and lean on the remaining defaults.
    EXPECT_EQ(qos->durability.kind, DDS_VOLATILE_DURABILITY_QOS);
    EXPECT_EQ(qos->durability.direct_communication, DDS_BOOLEAN_TRUE);
    EXPECT_TRUE(IsInfinite(qos->deadline.period));
    EXPECT_TRUE(SameSpan(qos->latency_budget.duration, 0, 0));
    EXPECT_EQ(qos->liveliness.kind, DDS_AUTOMATIC_LIVELINESS_QOS);
    EXPECT_TRUE(IsInfinite(qos->liveliness.lease_duration));
    // This kind is what makes the default reader best effort. The blocking time is still set, to
    // 100 ms, and the record check still examines it for such a reader.
    EXPECT_EQ(qos->reliability.kind, DDS_BEST_EFFORT_RELIABILITY_QOS);
    EXPECT_TRUE(SameSpan(qos->reliability.max_blocking_time, 0, 100000000));
    EXPECT_EQ(qos->destination_order.kind, DDS_BY_RECEPTION_TIMESTAMP_DESTINATIONORDER_QOS);
    EXPECT_EQ(qos->destination_order.scope, 0);
    EXPECT_TRUE(SameSpan(qos->destination_order.source_timestamp_tolerance, 30, 0));
    EXPECT_EQ(qos->history.kind, DDS_KEEP_LAST_HISTORY_QOS);
    EXPECT_EQ(qos->history.depth, 1);
    EXPECT_EQ(qos->history.refilter, DDS_NONE_REFILTER_QOS);
    const DDS_ResourceLimitsQosPolicy &limits = qos->resource_limits;
    // Comparing two vectors puts the six limits into a single check, so a failure prints the whole
    // set side by side. A value of -1 stands for unlimited; the initial counts and the hash
    // buckets are real numbers.
    EXPECT_EQ(std::vector<DDS_Long>({limits.max_samples, limits.max_instances,
                                     limits.max_samples_per_instance, limits.initial_samples,
                                     limits.initial_instances, limits.instance_hash_buckets}),
              std::vector<DDS_Long>({-1, -1, -1, 32, 32, 1}));
    EXPECT_EQ(DDS_OctetSeq_get_length(&qos->user_data.value), 0);
    EXPECT_EQ(qos->ownership.kind, DDS_SHARED_OWNERSHIP_QOS);
    EXPECT_TRUE(SameSpan(qos->time_based_filter.minimum_separation, 0, 0));
    EXPECT_TRUE(IsInfinite(qos->reader_data_lifecycle.autopurge_nowriter_samples_delay));
    EXPECT_TRUE(IsInfinite(qos->reader_data_lifecycle.autopurge_disposed_samples_delay));

    const DDS_DataReaderResourceLimitsQosPolicy &r = qos->reader_resource_limits;
    // Eighteen limits compared in one go, in the order listed, so both lists must be changed
    // together. Several rule cases depend on these numbers: max_infos = 31 breaks a rule because
    // initial_infos is 32 here, and max_outstanding_reads = 1 because initial_outstanding_reads is
    // 2.
    EXPECT_EQ(std::vector<DDS_Long>(
                  {r.max_remote_writers, r.max_remote_writers_per_instance, r.max_samples_per_remote_writer,
                   r.max_infos, r.initial_remote_writers, r.initial_remote_writers_per_instance,
                   r.initial_infos, r.initial_outstanding_reads, r.max_outstanding_reads,
                   r.max_samples_per_read, r.max_fragmented_samples, r.initial_fragmented_samples,
                   r.max_fragmented_samples_per_remote_writer, r.max_fragments_per_sample,
                   r.max_total_instances, r.max_remote_virtual_writers_per_instance,
                   r.initial_remote_virtual_writers_per_instance, r.max_query_condition_filters}),
              std::vector<DDS_Long>({-1, -1, -1, -1, 2, 2, 32, 2, -1, 1024, 1024, 4, 256, 512,
                                     DDS_AUTO_MAX_TOTAL_INSTANCES, -1, 2, 4}));
    EXPECT_EQ(r.disable_fragmentation_support, DDS_BOOLEAN_FALSE);
    EXPECT_EQ(r.dynamically_allocate_fragmented_samples, DDS_BOOLEAN_FALSE);

    const DDS_DataReaderProtocolQosPolicy &p = qos->protocol;
    const DDS_GUID_t zero = {{0}};
    // The whole GUID is compared as bytes, so a single octet that is not zero anywhere in it fails
    // the check.
    EXPECT_EQ(memcmp(&p.virtual_guid, &zero, sizeof zero), 0);
    EXPECT_EQ(p.rtps_object_id, 0u);
    EXPECT_EQ(p.expects_inline_qos, DDS_BOOLEAN_FALSE);
    EXPECT_EQ(p.disable_positive_acks, DDS_BOOLEAN_FALSE);
    EXPECT_EQ(p.propagate_dispose_of_unregistered_instances, DDS_BOOLEAN_FALSE);
    EXPECT_EQ(p.vendor_specific_entity, DDS_BOOLEAN_FALSE);
    // In plain units: no minimum delay, a maximum of 500 ms, a suppression of 62.5 ms and a NACK
    // period of 5 s. The maximum of 500 ms is why raising the minimum to 1 s alone breaks a rule
    // in the protocol cases.
    EXPECT_TRUE(SameSpan(p.rtps_reliable_reader.min_heartbeat_response_delay, 0, 0));
    EXPECT_TRUE(SameSpan(p.rtps_reliable_reader.max_heartbeat_response_delay, 0, 500000000));
    EXPECT_TRUE(SameSpan(p.rtps_reliable_reader.heartbeat_suppression_duration, 0, 62500000));
    EXPECT_TRUE(SameSpan(p.rtps_reliable_reader.nack_period, 5, 0));

    EXPECT_EQ(DDS_StringSeq_get_length(&qos->transport_selection.enabled_transports), 0);
    EXPECT_EQ(DDS_TransportUnicastSettingsSeq_get_length(&qos->unicast.value), 0);
    EXPECT_EQ(DDS_TransportMulticastSettingsSeq_get_length(&qos->multicast.value), 0);
    EXPECT_EQ(DDS_TransportEncapsulationSettingsSeq_get_length(&qos->encapsulation.value), 0);
    EXPECT_EQ(DDS_PropertySeq_get_length(&qos->property.value), 0);
    EXPECT_EQ(qos->service.kind, 0);
    EXPECT_EQ(qos->type_support.plugin_data, nullptr);
}

TEST(DataReaderQos, InitialAndDefaultValuesAreABestEffortReaderAndConsistent) {
    // Three ways of getting a default record are held against each other: initialize, get_defaultI
    // and the initializer macro. If a new member is added to one of them and forgotten in another,
    // the equality checks here are meant to show it.
    ReaderQos initialized;
    ExpectReaderDefaults(&initialized.qos);

    DDS_DataReaderQos defaulted;
    // The record starts out full of 0x5a bytes, so a member that get_defaultI leaves alone keeps a
    // value that is not its default. It also means the function has to work on raw memory, without
    // reading the old contents as lists or pointers.
    memset(&defaulted, 0x5a, sizeof defaulted);
    DDS_DataReaderQos_get_defaultI(&defaulted);
    ExpectReaderDefaults(&defaulted);
    EXPECT_TRUE(DDS_DataReaderQos_equals(&initialized.qos, &defaulted));

    DDS_DataReaderQos fromMacro = DDS_DataReaderQos_INITIALIZER;
    EXPECT_TRUE(DDS_DataReaderQos_equals(&initialized.qos, &fromMacro));

    DdsLog log;
    // A default record has to pass the full check without logging anything. Were this to fail, the
    // rule cases that change one member of a default record could no longer show which rule their
    // change breaks.
    EXPECT_TRUE(DDS_DataReaderQos_is_consistentI(&initialized.qos, &PARTICIPANT_LIMITS));
    EXPECT_TRUE(log.lines().empty()) << log.text();

    DDS_RtpsReliableReaderProtocol_t builtin;
    // The same pattern fill as above, here to show that the builtin default writes all four spans.
    // The expected values equal those of an ordinary reader's reliable protocol.
    memset(&builtin, 0x5a, sizeof builtin);
    DDS_RtpsReliableReaderProtocol_get_builtin_default(&builtin);
    EXPECT_TRUE(SameSpan(builtin.min_heartbeat_response_delay, 0, 0));
    EXPECT_TRUE(SameSpan(builtin.max_heartbeat_response_delay, 0, 500000000));
    EXPECT_TRUE(SameSpan(builtin.heartbeat_suppression_duration, 0, 62500000));
    EXPECT_TRUE(SameSpan(builtin.nack_period, 5, 0));

    // Null is answered with a return code and a logged error that names the parameter. The log has
    // captured since before the consistency check, which left it empty, so the one line found for
    // initialize comes from this call.
    EXPECT_EQ(DDS_DataReaderQos_initialize(nullptr), DDS_RETCODE_BAD_PARAMETER);
    EXPECT_EQ(DDS_DataReaderQos_finalize(nullptr), DDS_RETCODE_BAD_PARAMETER);
    EXPECT_EQ(log.linesOf("DDS_DataReaderQos_initialize"),
              std::vector<std::string>({"ERROR: Bad parameter: self\n"}));
}

// ---- bounds of the reader's own policies ----

TEST(DataReaderQos, ReliableReaderProtocolBounds) {
    // Each case starts from the default protocol, applies its change and expects either silence or
    // exactly one warning. The spans are limited to one year, 31536000 s (365 times 86400), with
    // the bound itself allowed: {31536000, 0} passes and {31536000, 1} does not.
    struct Case {
        const char *name;
        std::function<void(DDS_RtpsReliableReaderProtocol_t &)> change;
        const char *warning;  // NULL: consistent
    } cases[] = {
        {"defaults", [](auto &) {}, nullptr},
        {"min one year, max one year",
         [](auto &p) {
             // Both spans move together. Raising the minimum alone to one year would put it above
             // the default maximum of 500 ms and break the pair rule, which would hide whether the
             // bound itself is accepted.
             p.min_heartbeat_response_delay = p.max_heartbeat_response_delay = {31536000, 0};
         },
         nullptr},
        {"min above one year",
         [](auto &p) {
             // This value is also above the default maximum, so two rules are broken, yet only the
             // range warning is expected. That fixes the order: the minimum's own range is checked
             // before it is compared with the maximum.
             p.min_heartbeat_response_delay = {31536000, 1};
         },
         "inconsistent QoS policy: min_heartbeat_response_delay\n"},
        {"min infinite",
         [](auto &p) {
             p.min_heartbeat_response_delay = {0x7fffffff, 0x7fffffffu};
         },
         "inconsistent QoS policy: min_heartbeat_response_delay\n"},
        {"min above max",
         [](auto &p) {
             // One second lies within the allowed range but above the default maximum of 500 ms,
             // so the pair of names is reported and not a single field.
             p.min_heartbeat_response_delay = {1, 0};
         },
         "inconsistent QoS policies: min_heartbeat_response_delay and max_heartbeat_response_delay\n"},
        {"max infinite",
         [](auto &p) {
             // An infinite span gets no special treatment in this protocol. It is simply above one
             // year and is refused, unlike the deadline and the liveliness lease, whose infinite
             // defaults are consistent.
             p.max_heartbeat_response_delay = {0x7fffffff, 0x7fffffffu};
         },
         "inconsistent QoS policy: max_heartbeat_response_delay\n"},
        {"suppression above one year",
         [](auto &p) {
             p.heartbeat_suppression_duration = {31536001, 0};
         },
         "inconsistent QoS policy: heartbeat_suppression_duration\n"},
        {"suppression zero",
         [](auto &p) {
             // Zero is accepted for the suppression span but refused for the NACK period. The
             // cases below put the lower end of the NACK period at one nanosecond.
             p.heartbeat_suppression_duration = {0, 0};
         },
         nullptr},
        {"nack period zero",
         [](auto &p) {
             p.nack_period = {0, 0};
         },
         "inconsistent QoS policy: nack_period\n"},
        {"nack period one nanosecond",
         [](auto &p) {
             p.nack_period = {0, 1};
         },
         nullptr},
        {"nack period above one year",
         [](auto &p) {
             p.nack_period = {31536000, 1};
         },
         "inconsistent QoS policy: nack_period\n"},
    };
    for (const Case &c : cases) {
        // A new protocol for each case keeps one change from leaking into the next. The log is
        // created after the change and goes away with the iteration, so it holds the lines of one
        // check.
        DDS_RtpsReliableReaderProtocol_t protocol = DDS_RtpsReliableReaderProtocol_t_INITIALIZER;
        c.change(protocol);
        DdsLog log;
        EXPECT_EQ(DDS_RtpsReliableReaderProtocol_is_consistentI(&protocol), c.warning == nullptr) << c.name;
        const std::vector<std::string> expected =
            c.warning == nullptr ? std::vector<std::string>{} : std::vector<std::string>{c.warning};
        // The complete list is compared, so a second warning would fail the case as well. This
        // holds the check to stopping at the first broken rule.
        EXPECT_EQ(log.linesOf("DDS_RtpsReliableReaderProtocol_is_consistentI"), expected) << c.name;
    }

    // The protocol policy names its reliable part after the part has named the field.
    DDS_DataReaderProtocolQosPolicy policy = DDS_DataReaderProtocolQosPolicy_INITIALIZER;
    // Here the full lines are compared, method names included, because the order across two
    // functions matters: the inner check names nack_period first, then the outer one names
    // rtps_reliable_reader. Someone reading the log goes from the precise field to the policy that
    // holds it.
    policy.rtps_reliable_reader.nack_period = {0, 0};
    DdsLog log;
    EXPECT_FALSE(DDS_DataReaderProtocolQosPolicy_is_consistentI(&policy));
    EXPECT_EQ(log.lines(), std::vector<std::string>(
                               {"DDS_RtpsReliableReaderProtocol_is_consistentI:inconsistent QoS policy: "
                                "nack_period\n",
                                "DDS_DataReaderProtocolQosPolicy_is_consistentI:inconsistent QoS policy: "
                                "rtps_reliable_reader\n"}));
}

// A table of single changes to the default limits, with the exact warning each one must give.
// Where a change breaks more than one rule, the expected text shows which is checked first, so
// reordering the checks in the implementation can change these results even if the same records
// are refused.
TEST(DataReaderQos, ReaderResourceLimitsRulesInOrder) {
    using L = DDS_DataReaderResourceLimitsQosPolicy;
    // Many cases work through an untouched default. For example,
    // max_fragmented_samples_per_remote_writer = 1025 fails because max_fragmented_samples is
    // 1024, and initial_fragmented_samples = -1 is reported as a pair with that maximum and not as
    // a range of its own. For max_fragments_per_sample, -5 is accepted while 0 is refused.
    struct Case {
        const char *name;
        std::function<void(L &)> change;
        const char *warning;  // NULL: consistent
    } cases[] = {
        {"max_remote_writers 0", [](L &l) { l.max_remote_writers = 0; },
         "inconsistent QoS policy: max_remote_writers\n"},
        {"max_remote_writers at bound", [](L &l) { l.max_remote_writers = 1000000; }, nullptr},
        {"max_remote_writers above", [](L &l) { l.max_remote_writers = 1000001; },
         "inconsistent QoS policy: max_remote_writers\n"},
        {"per instance above", [](L &l) { l.max_remote_writers_per_instance = 1025; },
         "inconsistent QoS policy: max_remote_writers_per_instance\n"},
        {"per instance above writers",
         [](L &l) {
             // Both numbers are within their own ranges; only the comparison of 5 against 4 fails.
             // More writers for one instance than writers in total makes no sense.
             l.max_remote_writers = 4;
             l.max_remote_writers_per_instance = 5;
         },
         "inconsistent QoS policies: max_remote_writers_per_instance and max_remote_writers\n"},
        {"unlimited per instance under bounded writers",
         [](L &l) {
             // Unlimited is stored as -1, and it is accepted next to a bound of 4. The pair rule
             // therefore does not treat an unlimited count per instance as larger than the bounded
             // total.
             l.max_remote_writers = 4;
             l.max_remote_writers_per_instance = -1;
         },
         nullptr},
        {"samples per writer -2", [](L &l) { l.max_samples_per_remote_writer = -2; },
         "inconsistent QoS policy: max_samples_per_remote_writer\n"},
        {"max_infos 0 names max_info", [](L &l) { l.max_infos = 0; }, "inconsistent QoS policy: max_info\n"},
        {"initial writers 0", [](L &l) { l.initial_remote_writers = 0; },
         "inconsistent QoS policy: initial_remote_writers\n"},
        {"initial writers above max",
         [](L &l) {
             // The default of 2 initial writers is now above the maximum of 1, which is the rule
             // under test. The two limits per instance are lowered to 1 as well, so that they stay
             // in line with the single writer and add no conflict of their own.
             l.max_remote_writers = 1;
             l.max_remote_writers_per_instance = 1;
             l.initial_remote_writers_per_instance = 1;
         },
         "inconsistent QoS policies: initial_remote_writers and max_remote_writers\n"},
        {"initial per instance above max", [](L &l) { l.max_remote_writers_per_instance = 1; },
         "inconsistent QoS policies: initial_remote_writers_per_instance and "
         "max_remote_writers_per_instance\n"},
        {"initial infos above bound", [](L &l) { l.initial_infos = 1000001; },
         "inconsistent QoS policy: initial_infos\n"},
        {"initial infos above max", [](L &l) { l.max_infos = 31; },
         "inconsistent QoS policies: initial_infos and max_infos\n"},
        {"max outstanding reads 0", [](L &l) { l.max_outstanding_reads = 0; },
         "inconsistent QoS policy: max_outstanding_reads\n"},
        {"initial outstanding reads above bound", [](L &l) { l.initial_outstanding_reads = 65537; },
         "inconsistent QoS policy: initial_outstanding_reads\n"},
        {"initial outstanding reads above max", [](L &l) { l.max_outstanding_reads = 1; },
         "inconsistent QoS policies: initial_outstanding_reads and max_outstanding_reads\n"},
        {"samples per read 0", [](L &l) { l.max_samples_per_read = 0; },
         "inconsistent QoS policy: max_samples_per_read\n"},
        {"fragmented samples -1", [](L &l) { l.max_fragmented_samples = -1; },
         "inconsistent QoS policy: max_fragmented_samples\n"},
        {"initial fragmented 2000 over 1024", [](L &l) { l.initial_fragmented_samples = 2000; },
         "inconsistent QoS policies: initial_fragmented_samples and max_fragmented_samples\n"},
        {"initial fragmented -1", [](L &l) { l.initial_fragmented_samples = -1; },
         "inconsistent QoS policies: initial_fragmented_samples and max_fragmented_samples\n"},
        {"fragmented per writer over max", [](L &l) { l.max_fragmented_samples_per_remote_writer = 1025; },
         "inconsistent QoS policies: max_fragmented_samples_per_remote_writer and max_fragmented_samples\n"},
        {"no fragmented samples at all",
         [](L &l) {
             // Zero is a legal maximum for fragmented samples, but only if the members compared
             // with it come down too: the defaults of 4 initial samples and 256 per remote writer
             // would both be above 0.
             l.max_fragmented_samples = 0;
             l.initial_fragmented_samples = 0;
             l.max_fragmented_samples_per_remote_writer = 0;
         },
         nullptr},
        {"fragments per sample -5", [](L &l) { l.max_fragments_per_sample = -5; }, nullptr},
        {"fragments per sample 0", [](L &l) { l.max_fragments_per_sample = 0; },
         "inconsistent QoS policy: max_fragments_per_sample\n"},
        {"total instances -1", [](L &l) { l.max_total_instances = -1; }, nullptr},
        {"total instances -2", [](L &l) { l.max_total_instances = -2; },
         "inconsistent QoS policy: max_total_instances\n"},
        {"virtual writers 0", [](L &l) { l.max_remote_virtual_writers_per_instance = 0; },
         "inconsistent QoS policy: max_remote_virtual_writers_per_instance\n"},
        {"initial virtual writers 0", [](L &l) { l.initial_remote_virtual_writers_per_instance = 0; },
         "inconsistent QoS policy: initial_remote_virtual_writers_per_instance\n"},
        {"initial virtual writers above max", [](L &l) { l.max_remote_virtual_writers_per_instance = 1; },
         "inconsistent QoS policies: initial_remote_virtual_writers_per_instance and "
         "max_remote_virtual_writers_per_instance\n"},
        {"query condition filters 33", [](L &l) { l.max_query_condition_filters = 33; },
         "inconsistent QoS policy: max_query_condition_filters\n"},
        {"query condition filters 0", [](L &l) { l.max_query_condition_filters = 0; }, nullptr},
        {"first broken rule wins",
         [](L &l) {
             // Two rules are broken on purpose, one early and one late in the order. Just the
             // early one may be reported, so the check has to stop there.
             l.max_infos = 0;
             l.max_query_condition_filters = 33;
         },
         "inconsistent QoS policy: max_info\n"},
    };
    for (const Case &c : cases) {
        // The limits are built anew from the initializer, so each case depends on its own change
        // and the defaults, and cases can be added or moved without affecting the others.
        L limits = DDS_DataReaderResourceLimitsQosPolicy_INITIALIZER;
        c.change(limits);
        DdsLog log;
        EXPECT_EQ(DDS_DataReaderResourceLimitsQosPolicy_is_consistentI(&limits), c.warning == nullptr)
            << c.name;
        const std::vector<std::string> expected =
            c.warning == nullptr ? std::vector<std::string>{} : std::vector<std::string>{c.warning};
        EXPECT_EQ(log.linesOf("DDS_DataReaderResourceLimitsQosPolicy_is_consistentI"), expected) << c.name;
    }
}

TEST(DataReaderQos, BuiltinReaderLimitsRulesInOrder) {
    using B = DDS_BuiltinTopicReaderResourceLimits_t;
    // Unlike the reader limits above, these cases spell out all seven values, so none of them
    // depends on a default. The filler values are 1 for counts and -1 for unlimited maxima, which
    // leaves the unusual number easy to spot in each row.
    struct Case {
        const char *name;
        // The samples pair row has 8 initial samples against a maximum of 4, both in range, so the
        // pair is named. In the max samples 0 row the initial 1 is also above the maximum, but the
        // maximum's own range is reported first. The bounds row shows that initial and maximum may
        // be equal.
        B limits;  // initial/max samples, initial/max infos, initial/max outstanding reads, samples per read
        const char *warning;
    } cases[] = {
        {"bounds", {1000000, 1000000, 1000000, -1, 1024, 1024, 1024}, nullptr},
        {"initial samples 0", {0, -1, 1, -1, 1, -1, 1}, "inconsistent QoS policy: initial_samples\n"},
        {"max samples 0", {1, 0, 1, -1, 1, -1, 1}, "inconsistent QoS policy: max_samples\n"},
        {"samples pair",
         {8, 4, 1, -1, 1, -1, 1},
         "inconsistent QoS policies: initial_samples and max_samples\n"},
        {"initial infos above", {1, -1, 1000001, -1, 1, -1, 1}, "inconsistent QoS policy: initial_infos\n"},
        {"max infos -2", {1, -1, 1, -2, 1, -1, 1}, "inconsistent QoS policy: max_infos\n"},
        {"infos pair", {1, -1, 8, 4, 1, -1, 1}, "inconsistent QoS policies: initial_infos and max_infos\n"},
        {"initial reads above",
         {1, -1, 1, -1, 1025, -1, 1},
         "inconsistent QoS policy: initial_outstanding_reads\n"},
        {"max reads above", {1, -1, 1, -1, 1, 1025, 1}, "inconsistent QoS policy: max_outstanding_reads\n"},
        {"reads pair",
         {1, -1, 1, -1, 8, 4, 1},
         "inconsistent QoS policies: initial_outstanding_reads and max_outstanding_reads\n"},
        {"samples per read above",
         {1, -1, 1, -1, 1, -1, 1025},
         "inconsistent QoS policy: max_samples_per_read\n"},
    };
    for (const Case &c : cases) {
        DdsLog log;
        // Passes the row directly, since there is nothing to change first. A null warning stands
        // both for a true result and for an empty log of this function.
        EXPECT_EQ(DDS_BuiltinTopicReaderResourceLimits_is_consistent(&c.limits), c.warning == nullptr)
            << c.name;
        const std::vector<std::string> expected =
            c.warning == nullptr ? std::vector<std::string>{} : std::vector<std::string>{c.warning};
        EXPECT_EQ(log.linesOf("DDS_BuiltinTopicReaderResourceLimits_is_consistent"), expected) << c.name;
    }
}

// ---- the rules of the whole record ----

// The rules of the whole record, in the order they are checked.
struct RecordRuleCase {
    // Printed when a check fails, as the loop gives no other hint about which row was running.
    const char *name;
    // Applied to a freshly initialized record. It may allocate lists and strings, which then
    // belong to the record and are released when its ReaderQos goes out of scope. An ASSERT inside
    // such a function leaves only that function, so the test goes on to the check.
    std::function<void(DDS_DataReaderQos &)> change;
    const char *warning;  // the record's own warning; NULL: consistent, "" : an inner check's only
};

// Builds the table by value for the one test that walks it. The rows follow the order in which the
// record is checked, and a row should break just the rule it names: an earlier broken rule would
// be reported in its place.
std::vector<RecordRuleCase> RecordRuleCases() {
    using Q = DDS_DataReaderQos;
    return {
        {"deadline zero",
         [](Q &q) {
             // A zero period is refused by the deadline policy itself, before it is compared with
             // the time-based filter.
             q.deadline.period = {0, 0};
         },
         "inconsistent QoS policy: deadline\n"},
        {"deadline shorter than separation",
         [](Q &q) {
             // The reader would expect data each second while its filter passes a sample at most
             // every two seconds, so the deadline could not be met. Both spans are valid alone,
             // and the warning names the two of them.
             q.deadline.period = {1, 0};
             q.time_based_filter.minimum_separation = {2, 0};
         },
         "inconsistent QoS policies: deadline.period and time_based_filter.minimum_separation\n"},
        {"deadline shorter than a separation with its seconds in nanosec",
         [](Q &q) {
             // The separation is really 3 s, longer than the deadline of 2 s, although its sec
             // field is 0. A comparison that looked at sec first would see 0 against 2 and accept
             // the record. The literal needs its unsigned suffix's type, as 3000000000 does not
             // fit a signed 32-bit field.
             q.deadline.period = {2, 0};
             q.time_based_filter.minimum_separation = {0, 3000000000u};
         },
         "inconsistent QoS policies: deadline.period and time_based_filter.minimum_separation\n"},
        {"deadline equal to separation",
         [](Q &q) {
             // The boundary of the rule: equal spans are consistent, so the comparison must be
             // strict.
             q.deadline.period = {2, 0};
             q.time_based_filter.minimum_separation = {2, 0};
         },
         nullptr},
        {"liveliness",
         [](Q &q) {
             // One second over a year. The default lease is infinite and passes, so the accepted
             // leases are not one continuous range: this finite value is refused although it is
             // shorter than infinite.
             q.liveliness.lease_duration = {31536001, 0};
         },
         "inconsistent QoS policy: liveliness\n"},
        {"reliability",
         [](Q &q) {
             // The reader is still best effort here, as the kind is unchanged. The blocking time
             // is checked all the same.
             q.reliability.max_blocking_time = {31536001, 0};
         },
         "inconsistent QoS policy: reliability\n"},
        {"history depth 0 before the limits", [](Q &q) { q.history.depth = 0; },
         "inconsistent QoS policy: history\n"},
        {"history deeper than the limits",
         [](Q &q) {
             // A depth of 8 cannot fit into 4 samples per instance. The empty string expected for
             // this row means that the check answers false and some inner check logs the reason,
             // but the record check adds no line under its own name.
             q.history.depth = 8;
             q.resource_limits.max_samples_per_instance = 4;
             q.resource_limits.max_samples = 4;
         },
         ""},
        {"resource limits", [](Q &q) { q.resource_limits.instance_hash_buckets = 0; },
         "inconsistent QoS policy: resource_limits\n"},
        {"user data at the limit",
         [](Q &q) { ASSERT_TRUE(DDS_OctetSeq_ensure_length(&q.user_data.value, 256, 256)); }, nullptr},
        {"user data over the limit",
         [](Q &q) { ASSERT_TRUE(DDS_OctetSeq_ensure_length(&q.user_data.value, 257, 257)); },
         "inconsistent QoS policies: user_data.value.length and "
         "DDS_DomainParticipantQos.resource_limits.reader_user_data_max_length\n"},
        {"time based filter infinite",
         [](Q &q) {
             q.time_based_filter.minimum_separation = {0x7fffffff, 0x7fffffffu};
         },
         // Infinite spans compare equal, so the infinite deadline still covers it: the filter's
         // own bound is what breaks.
         "inconsistent QoS policy: time_based_filter\n"},
        {"reader data lifecycle",
         [](Q &q) {
             // Purging after zero time is refused, while the infinite default is accepted.
             q.reader_data_lifecycle.autopurge_disposed_samples_delay = {0, 0};
         },
         "inconsistent QoS policy: reader_data_lifecycle\n"},
        {"reader resource limits", [](Q &q) { q.reader_resource_limits.max_infos = 0; },
         "inconsistent QoS policy: reader_resource_limits\n"},
        {"samples per writer above max samples",
         [](Q &q) {
             // Each policy is valid alone; the record check is what compares 101 with 100. Keeping
             // max_samples at 100 leaves it above the default of 32 initial samples, so the
             // resource limits stay consistent.
             q.resource_limits.max_samples = 100;
             q.reader_resource_limits.max_samples_per_remote_writer = 101;
         },
         "inconsistent QoS policies: reader_resource_limits.max_samples_per_remote_writer and "
         "resource_limits.max_samples\n"},
        {"unlimited samples per writer under max samples",
         [](Q &q) {
             // Unlimited samples per writer are fine under a bounded total. The rule for instances
             // goes the other way: a total of 10 next to unlimited max_instances is refused.
             q.resource_limits.max_samples = 100;
             q.reader_resource_limits.max_samples_per_remote_writer = -1;
         },
         nullptr},
        {"total instances with unlimited instances",
         [](Q &q) { q.reader_resource_limits.max_total_instances = 10; },
         "inconsistent QoS policies: reader_resource_limits.max_total_instances and "
         "resource_limits.max_instances\n"},
        {"instances above total",
         [](Q &q) {
             // The total has to cover max_instances, and 11 is one more than 10. The row after
             // this one uses 10 and 10 and passes, so equality is allowed.
             q.reader_resource_limits.max_total_instances = 10;
             q.resource_limits.max_instances = 11;
             // The default of 32 initial instances would be above the maximum of 11, so it is
             // lowered to keep the resource limits consistent and leave the comparison with the
             // total as the broken rule.
             q.resource_limits.initial_instances = 1;
         },
         "inconsistent QoS policies: reader_resource_limits.max_total_instances and "
         "resource_limits.max_instances\n"},
        {"instances within total",
         [](Q &q) {
             q.reader_resource_limits.max_total_instances = 10;
             q.resource_limits.max_instances = 10;
             q.resource_limits.initial_instances = 1;
         },
         nullptr},
        {"protocol of a best-effort reader",
         [](Q &q) {
             // The reliable protocol settings are checked even though the default reader is best
             // effort and the kind is not changed here.
             q.protocol.rtps_reliable_reader.nack_period = {0, 0};
         },
         "inconsistent QoS policy: protocol\n"},
        {"transport selection with an empty alias",
         [](Q &q) {
             // An empty list is valid, being the default, but a list with an empty name in it is
             // not. The name is a heap copy because the list owns its strings.
             ASSERT_TRUE(DDS_StringSeq_ensure_length(&q.transport_selection.enabled_transports, 1, 1));
             *DDS_StringSeq_get_reference(&q.transport_selection.enabled_transports, 0) = DDS_String_dup("");
         },
         "inconsistent QoS policy: transport_selection\n"},
        {"unicast with a negative port",
         [](Q &q) {
             // One setting is created and just its port is changed, so the negative number is what
             // makes the policy inconsistent.
             ASSERT_TRUE(DDS_TransportUnicastSettingsSeq_ensure_length(&q.unicast.value, 1, 1));
             DDS_TransportUnicastSettingsSeq_get_reference(&q.unicast.value, 0)->receive_port = -1;
         },
         "inconsistent QoS policy: unicast\n"},
        {"multicast without an address",
         [](Q &q) { ASSERT_TRUE(DDS_TransportMulticastSettingsSeq_ensure_length(&q.multicast.value, 1, 1)); },
         "inconsistent QoS policy: multicast\n"},
        {"encapsulation for an empty alias",
         [](Q &q) {
             // The empty name sits one level deeper than in the transport selection case, in the
             // list owned by the single encapsulation setting. The pointer taken next leads into
             // the outer list's buffer, so the outer list must not be resized while it is in use.
             ASSERT_TRUE(DDS_TransportEncapsulationSettingsSeq_ensure_length(&q.encapsulation.value, 1, 1));
             DDS_StringSeq *transports =
                 &DDS_TransportEncapsulationSettingsSeq_get_reference(&q.encapsulation.value, 0)->transports;
             ASSERT_TRUE(DDS_StringSeq_ensure_length(transports, 1, 1));
             *DDS_StringSeq_get_reference(transports, 0) = DDS_String_dup("");
         },
         "inconsistent QoS policy: encapsulation\n"},
        {"property list too long",
         [](Q &q) {
             // The names p0 to p32 are all different, which gives 33 separate entries. Name and
             // value are kept tiny so that the number of entries is what goes over the limit.
             for (int i = 0; i < 33; ++i) {
                 const std::string name = "p" + std::to_string(i);
                 ASSERT_EQ(DDS_PropertyQosPolicyHelper_add_property(&q.property, name.c_str(), "v",
                                                                    DDS_BOOLEAN_FALSE),
                           DDS_RETCODE_OK);
             }
         },
         "inconsistent QoS policy: property\n"},
        {"first broken rule wins",
         [](Q &q) {
             // Both members break a rule. History comes before protocol in the order, so it alone
             // is named.
             q.history.depth = 0;
             q.protocol.rtps_reliable_reader.nack_period = {0, 0};
         },
         "inconsistent QoS policy: history\n"},
    };
}

TEST(DataReaderQos, RecordRulesInOrderWithTheirNames) {
    for (const RecordRuleCase &c : RecordRuleCases()) {
        // Initialized and finalized once per row, so lists that a change allocated are released
        // before the next row runs.
        ReaderQos reader;
        c.change(reader.qos);
        DdsLog log;
        EXPECT_EQ(DDS_DataReaderQos_is_consistentI(&reader.qos, &PARTICIPANT_LIMITS), c.warning == nullptr)
            << c.name;
        // A null and an empty warning both expect no line from the record check itself. The result
        // and the check below tell them apart: null needs a true answer, while the empty string
        // needs a false one and at least one line from some inner check.
        const std::vector<std::string> expected = c.warning == nullptr || c.warning[0] == '\0'
                                                      ? std::vector<std::string>{}
                                                      : std::vector<std::string>{c.warning};
        EXPECT_EQ(log.linesOf("DDS_DataReaderQos_is_consistentI"), expected) << c.name << "\n" << log.text();
        if (c.warning != nullptr) {
            EXPECT_FALSE(log.lines().empty()) << c.name;  // an inner check names its field first
        }
    }

    // Without the participant's limits the check cannot be made. It has to answer false with an
    // error naming the parameter, not skip the rules that need them.
    ReaderQos reader;
    DdsLog log;
    EXPECT_FALSE(DDS_DataReaderQos_is_consistentI(&reader.qos, nullptr));
    EXPECT_EQ(log.linesOf("DDS_DataReaderQos_is_consistentI"),
              std::vector<std::string>({"ERROR: Bad parameter: participant\n"}));
}

// ---- copies ----

TEST(DataReaderQos, DeepCopyIsEqualAndIndependent) {
    ReaderQos source;
    FillEverything(&source.qos);
    // The destination gets three properties while the source has two, and the first old value is
    // longer than its replacement. The copy must therefore shorten a list and replace strings,
    // which is where leaks and leftover entries would appear.
    ReaderQos copy;
    // A destination that already holds lists of its own reuses or replaces them without leaking.
    ASSERT_EQ(
        DDS_PropertyQosPolicyHelper_add_property(&copy.qos.property, "old.one", "a much longer old value", 0),
        DDS_RETCODE_OK);
    ASSERT_EQ(DDS_PropertyQosPolicyHelper_add_property(&copy.qos.property, "old.two", "x", 0),
              DDS_RETCODE_OK);
    ASSERT_EQ(DDS_PropertyQosPolicyHelper_add_property(&copy.qos.property, "old.three", "y", 0),
              DDS_RETCODE_OK);
    // The records must differ before the copy; otherwise the equality afterwards would prove
    // nothing.
    EXPECT_FALSE(DDS_DataReaderQos_equals(&copy.qos, &source.qos));

    ASSERT_EQ(DDS_DataReaderQos_copy(&copy.qos, &source.qos), DDS_RETCODE_OK);
    EXPECT_TRUE(DDS_DataReaderQos_equals(&copy.qos, &source.qos));
    // Copied a second time over itself-sized lists, still equal.
    ASSERT_EQ(DDS_DataReaderQos_copy(&copy.qos, &source.qos), DDS_RETCODE_OK);
    EXPECT_TRUE(DDS_DataReaderQos_equals(&copy.qos, &source.qos));

    // The copy owns its own buffers: changing the source leaves it as it was.
    EXPECT_NE(DDS_OctetSeq_get_contiguous_bufferI(&copy.qos.user_data.value),
              DDS_OctetSeq_get_contiguous_bufferI(&source.qos.user_data.value));
    // Checks one level below the list buffer: two different arrays could still hold the same
    // string pointers, and both finalizations would then release one name twice.
    EXPECT_NE(DDS_PropertySeq_get_reference(&copy.qos.property.value, 0)->name,
              DDS_PropertySeq_get_reference(&source.qos.property.value, 0)->name);
    *DDS_OctetSeq_get_reference(&source.qos.user_data.value, 0) = 99;
    // The source's first octet changes from 1 to 99 while the copy keeps 1. The now unequal
    // records show that equality looks at the octets and not just at their number.
    EXPECT_FALSE(DDS_DataReaderQos_equals(&copy.qos, &source.qos));
    EXPECT_EQ(*DDS_OctetSeq_get_reference(&copy.qos.user_data.value, 0), 1);

    DdsLog log;
    // The two null cases are made one after the other, so the expected lines also show that the
    // message names the right argument: "out" for the destination and "in" for the source.
    EXPECT_EQ(DDS_DataReaderQos_copy(nullptr, &source.qos), DDS_RETCODE_BAD_PARAMETER);
    EXPECT_EQ(DDS_DataReaderQos_copy(&copy.qos, nullptr), DDS_RETCODE_BAD_PARAMETER);
    EXPECT_EQ(log.linesOf("DDS_DataReaderQos_copy"),
              std::vector<std::string>({"ERROR: Bad parameter: out\n", "ERROR: Bad parameter: in\n"}));
}

TEST(DataReaderQos, EqualityNoticesEveryKindOfMember) {
    using Q = DDS_DataReaderQos;
    // One row for each kind of member: plain policies, flags, the GUID, spans, lists, properties
    // and a pointer. The GUID row changes the last of sixteen octets and the span row only
    // nanosec, so a comparison that ends early or looks at seconds alone is noticed.
    struct Case {
        const char *name;
        std::function<void(Q &)> change;
    } cases[] = {
        {"a standard policy", [](Q &q) { q.destination_order.scope = 1; }},
        {"a reader limit", [](Q &q) { q.reader_resource_limits.max_query_condition_filters = 5; }},
        {"a reader limit flag",
         [](Q &q) { q.reader_resource_limits.dynamically_allocate_fragmented_samples = 1; }},
        {"the virtual guid", [](Q &q) { q.protocol.virtual_guid.value[15] = 1; }},
        {"a protocol span", [](Q &q) { q.protocol.rtps_reliable_reader.nack_period.nanosec = 1; }},
        {"the user data", [](Q &q) { ASSERT_TRUE(DDS_OctetSeq_ensure_length(&q.user_data.value, 1, 1)); }},
        {"a property value",
         [](Q &q) { ASSERT_EQ(DDS_PropertyQosPolicyHelper_add_property(&q.property, "a", "b", 0), 0); }},
        {"the type support", [](Q &q) { q.type_support.plugin_data = &q; }},
    };
    for (const Case &c : cases) {
        // Two default records that are equal until the change is made to one of them, so the
        // changed member is the sole cause of the difference.
        ReaderQos left;
        ReaderQos right;
        c.change(right.qos);
        EXPECT_FALSE(DDS_DataReaderQos_equals(&left.qos, &right.qos)) << c.name;
        // The same question with the arguments swapped. A comparison that walks only the left
        // side's list would miss an entry that exists only on the right.
        EXPECT_FALSE(DDS_DataReaderQos_equals(&right.qos, &left.qos)) << c.name;
    }
    ReaderQos one;
    // Two null pointers count as equal, while a record and null do not. Neither case may read
    // through the null pointer.
    EXPECT_TRUE(DDS_DataReaderQos_equals(nullptr, nullptr));
    EXPECT_FALSE(DDS_DataReaderQos_equals(&one.qos, nullptr));
}

TEST(DataReaderQos, TakesTheTopicLevelPoliciesFromATopicQos) {
    // The topic gets values that differ both from the defaults and from what FillEverything
    // writes, so a policy that is not taken over is visible whichever value the reader held
    // before.
    DDS_TopicQos topic = DDS_TopicQos_INITIALIZER;
    topic.durability.kind = DDS_PERSISTENT_DURABILITY_QOS;
    topic.deadline.period = {4, 0};
    topic.latency_budget.duration = {0, 7};
    topic.liveliness.kind = DDS_MANUAL_BY_PARTICIPANT_LIVELINESS_QOS;
    topic.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
    topic.destination_order.kind = DDS_BY_SOURCE_TIMESTAMP_DESTINATIONORDER_QOS;
    topic.history = {DDS_KEEP_ALL_HISTORY_QOS, 3, DDS_ON_DEMAND_REFILTER_QOS};
    topic.resource_limits.max_samples = 77;
    topic.ownership.kind = DDS_EXCLUSIVE_OWNERSHIP_QOS;
    topic.lifespan.duration = {1, 0};  // a writer's policy: nowhere to go in a reader

    ReaderQos reader;
    // The reader is filled first, so the policies a topic does not have hold values of their own.
    // Had the call reset them to defaults, a default reader would not have shown it.
    FillEverything(&reader.qos);
    ReaderQos expected;
    ASSERT_EQ(DDS_DataReaderQos_copy(&expected.qos, &reader.qos), DDS_RETCODE_OK);
    // The expectation is the filled reader with nine policies replaced. Plain assignment will do
    // for these, as they carry kinds, spans and numbers and no lists that two records would end up
    // owning.
    expected.qos.durability = topic.durability;
    expected.qos.deadline = topic.deadline;
    expected.qos.latency_budget = topic.latency_budget;
    expected.qos.liveliness = topic.liveliness;
    expected.qos.reliability = topic.reliability;
    expected.qos.destination_order = topic.destination_order;
    expected.qos.history = topic.history;
    expected.qos.resource_limits = topic.resource_limits;
    expected.qos.ownership = topic.ownership;

    DDS_DataReaderQos_copy_from_topic_qosI(&reader.qos, &topic);
    // One comparison covers both directions: the nine topic policies arrived, and the reader's own
    // lists, limits and protocol are as they were.
    EXPECT_TRUE(DDS_DataReaderQos_equals(&reader.qos, &expected.qos));
    EXPECT_EQ(reader.qos.history.refilter, DDS_ON_DEMAND_REFILTER_QOS);
    EXPECT_TRUE(SameSpan(reader.qos.time_based_filter.minimum_separation, 1, 0));  // the reader's own
}

// A copy whose member cannot be copied (here: a destination list lent by the caller, too short
// for the source) answers ERROR and names the member, instead of OK with a half-copied record.
TEST(DataReaderQos, ACopyThatCannotCompleteReportsTheMember) {
    enum Member { USER_DATA, TRANSPORT_SELECTION, PROPERTY };
    struct Case {
        Member member;
        const char *message;
    } cases[] = {
        {USER_DATA, "ERROR: Failed to copy user_data\n"},
        {TRANSPORT_SELECTION, "ERROR: Failed to copy transport_selection\n"},
        {PROPERTY, "ERROR: Failed to copy property\n"},
    };
    for (const Case &c : cases) {
        ReaderQos source;
        FillEverything(&source.qos);
        ReaderQos target;
        // These lent buffers are declared after the target and so go away before its destructor
        // runs. The loans must be returned before the end of the iteration, or finalize would work
        // on memory that no longer exists.
        DDS_Octet octet[1] = {0};
        char *alias[1] = {nullptr};
        DDS_Property_t property[1] = {{nullptr, nullptr, DDS_BOOLEAN_FALSE}};
        switch (c.member) {
            case USER_DATA:
                // Length 0 with room for 1, while the source has 4 octets. A list on a lent buffer
                // does not own its memory and cannot replace it with a larger one, so the copy has
                // to fail.
                ASSERT_TRUE(DDS_OctetSeq_loan_contiguous(&target.qos.user_data.value, octet, 0, 1));
                break;
            case TRANSPORT_SELECTION:
                // Room for no name at all, against one name in the source.
                ASSERT_TRUE(DDS_StringSeq_loan_contiguous(&target.qos.transport_selection.enabled_transports,
                                                          alias, 0, 0));
                break;
            case PROPERTY:
                // Room for one property against two in the source.
                ASSERT_TRUE(DDS_PropertySeq_loan_contiguous(&target.qos.property.value, property, 0, 1));
                break;
        }
        DdsLog log;
        EXPECT_EQ(DDS_DataReaderQos_copy(&target.qos, &source.qos), DDS_RETCODE_ERROR) << c.message;
        const std::vector<std::string> lines = log.linesOf("DDS_DataReaderQos_copy");
        // Exactly one line from the copy, naming the member that failed. This also shows that the
        // copy does not go on to report later members.
        EXPECT_EQ(lines, std::vector<std::string>({c.message}));
        // What came before the failing member was copied; the record is not taken as a whole copy.
        EXPECT_EQ(target.qos.reliability.kind, DDS_RELIABLE_RELIABILITY_QOS) << c.message;
        EXPECT_FALSE(DDS_DataReaderQos_equals(&target.qos, &source.qos)) << c.message;

        // Give the loans back so the fixture's finalize frees only what the record owns.
        switch (c.member) {
            case USER_DATA:
                EXPECT_TRUE(DDS_OctetSeq_unloan(&target.qos.user_data.value));
                break;
            case TRANSPORT_SELECTION:
                EXPECT_TRUE(DDS_StringSeq_unloan(&target.qos.transport_selection.enabled_transports));
                break;
            case PROPERTY:
                // The copy may have put strings into the lent element before it gave up. Once the
                // loan is returned no list refers to them, so they are released here first.
                DDS_Property_t_finalize(&property[0]);
                EXPECT_TRUE(DDS_PropertySeq_unloan(&target.qos.property.value));
                break;
        }
    }
}

// ---- the reader property ----

struct ReaderProperty {
    // Starts from the library's default property, which lets the failure tests compare a member
    // with that default to see whether the conversion reached it.
    PRESPsReaderProperty property = PRES_PS_READER_PROPERTY_DEFAULT;
    // The entries array is the part released here; it stays null when a conversion ends before the
    // property list. The user data buffer is merely borrowed from the QoS and must not be freed,
    // so the QoS has to outlive the use of this property.
    ~ReaderProperty() { QAVOsapiHeap_freeArray(property.propertyList.entries); }
};

DDSEntityQosParticipant TestParticipant() {
    // Value initialization leaves the configurator, the worker and the prepareTransports hook
    // empty, so this participant has no transports to offer. ReaderLocatorTest fills in the first
    // two afterwards.
    DDSEntityQosParticipant participant{};
    participant.serviceId = 42;
    // Domain 3 and index 1 go into the port numbers: with the well-known ports, the user unicast
    // port is 7400 + 250 * 3 + 2 * 1 + 11 = 8163, and the user multicast port is 7400 + 250 * 3 +
    // 1 = 8151.
    participant.domainId = 3;
    participant.participantIndex = 1;
    participant.ports = DDS_RTPS_WELL_KNOWN_PORTS_DEFAULT;
    return participant;
}

TEST(DataReaderQos, ConvertsToTheReaderPropertyAndBack) {
    ReaderQos source;
    FillEverything(&source.qos);
    // Locators need the participant's transports; the lists themselves travel beside the property.
    ReaderQos transports;
    // Keeps the complete record before the four transport lists are emptied in the source. It
    // serves twice: its lists are handed to the conversion back, and at the end it is the record
    // the result must equal.
    ASSERT_EQ(DDS_DataReaderQos_copy(&transports.qos, &source.qos), DDS_RETCODE_OK);
    ASSERT_TRUE(DDS_StringSeq_set_length(&source.qos.transport_selection.enabled_transports, 0));
    ASSERT_TRUE(DDS_TransportUnicastSettingsSeq_set_length(&source.qos.unicast.value, 0));
    ASSERT_TRUE(DDS_TransportMulticastSettingsSeq_set_length(&source.qos.multicast.value, 0));
    ASSERT_TRUE(DDS_TransportEncapsulationSettingsSeq_set_length(&source.qos.encapsulation.value, 0));

    ReaderProperty to;
    const DDSEntityQosParticipant participant = TestParticipant();
    DdsLog log;
    ASSERT_EQ(DDS_DataReaderQos_to_presentation_qos(&source.qos, &to.property, nullptr, &participant),
              DDS_RETCODE_OK);
    EXPECT_TRUE(log.lines().empty()) << log.text();

    const PRESPsReaderProperty &p = to.property;
    EXPECT_EQ(p.serviceId, 42);
    EXPECT_EQ(p.durability.kind, PRES_DURABILITY_TRANSIENT_LOCAL);
    EXPECT_EQ(p.reliability.kind, PRES_RELIABILITY_RELIABLE);
    EXPECT_EQ(p.history.refilterKind, 0);  // ALL
    EXPECT_EQ(p.ownershipKind, PRES_OWNERSHIP_EXCLUSIVE);
    // The number 200 is what FillEverything sets as max_samples_per_remote_writer, not the 400
    // that leads its resource limits.
    EXPECT_EQ(p.receiveQueueSize, 200);
    EXPECT_EQ(p.readerResourceLimits.maxRemoteWriters, 100);
    EXPECT_EQ(p.readerResourceLimits.disableFragmentationSupport, 1);
    EXPECT_EQ(p.readerResourceLimits.maxQueryConditionFilters, 9);
    // The octets are read with the most significant first: 0x10, 0x11, 0x12, 0x13 give 0x10111213.
    // The last four octets form the object id in the same way, independent of the byte order of
    // the machine.
    EXPECT_EQ(p.virtualGuid.prefix.hostId, 0x10111213u);
    EXPECT_EQ(p.virtualGuid.objectId, 0x1c1d1e1fu);
    EXPECT_EQ(p.expectsInlineQos, 1);
    EXPECT_EQ(p.propagateDisposeOfUnregisteredInstances, 1);
    EXPECT_EQ(p.protocol.maxHeartbeatResponseDelay.sec, 1);
    EXPECT_EQ(p.protocol.nackPeriod.sec, 3);
    EXPECT_EQ(p.userData.length, 4);
    // The same address, not equal contents: the property borrows the octets of the QoS. Changing
    // or finalizing the source while the property is in use would pull the data away from it.
    EXPECT_EQ(p.userData.buffer, DDS_OctetSeq_get_contiguous_bufferI(&source.qos.user_data.value));
    EXPECT_EQ(p.propertyList.length, 2);
    EXPECT_EQ(p.serviceKind, 1);
    EXPECT_EQ(p.typeSupportData, source.qos.type_support.plugin_data);
    EXPECT_STREQ(p.transportAliasList, "");
    // Nothing asked for locators of the reader's own: the participant's defaults stand for them.
    EXPECT_EQ(p.unicastLocators.useParticipantDefault,
              PRES_PS_READER_PROPERTY_DEFAULT.unicastLocators.useParticipantDefault);
    EXPECT_EQ(p.multicastLocators.count, 0);

    // Back into a QoS prepared to receive a reader's data.
    ReaderQos back;
    // A second property, used to look at the setup step alone. Its user data points into the
    // buffer prepared inside the QoS, while its property entries are an array of its own, given
    // back through the matching finalize call since no fixture holds it.
    PRESPsReaderProperty room = PRES_PS_READER_PROPERTY_DEFAULT;
    ASSERT_EQ(DDS_DataReaderQos_setup_presentation_qosI(&back.qos, &room, 256, 32, 1024), DDS_RETCODE_OK);
    EXPECT_EQ(room.userData.buffer, DDS_OctetSeq_get_contiguous_bufferI(&back.qos.user_data.value));
    EXPECT_NE(room.propertyList.entries, nullptr);
    EXPECT_EQ(DDS_DataReaderQos_finalize_presentation_qosI(&room), DDS_RETCODE_OK);
    // The property does not carry the transport lists as the QoS wrote them, so they are passed
    // beside it. The last argument sets the vendor-specific flag, which the property does not
    // supply either.
    ASSERT_EQ(DDS_DataReaderQos_from_presentation_qos(&back.qos, &p, &transports.qos.transport_selection,
                                                      &transports.qos.unicast, &transports.qos.multicast,
                                                      &transports.qos.encapsulation, DDS_BOOLEAN_TRUE),
              DDS_RETCODE_OK);
    EXPECT_TRUE(log.lines().empty()) << log.text();
    EXPECT_EQ(back.qos.protocol.vendor_specific_entity, DDS_BOOLEAN_TRUE);
    // The vendor-specific flag came from the caller, not the property; everything else came back as it left.
    back.qos.protocol.vendor_specific_entity = DDS_BOOLEAN_FALSE;
    // Compared with the full record saved at the start and not with the source, whose transport
    // lists were emptied for the way out.
    EXPECT_TRUE(DDS_DataReaderQos_equals(&back.qos, &transports.qos));
}

TEST(DataReaderQos, ConversionFailuresNameTheMember) {
    const DDSEntityQosParticipant participant = TestParticipant();
    {
        ReaderQos reader;
        // Not a known durability kind. The error names the member, and the service id already
        // written shows that a failed conversion leaves a partly filled property.
        reader.qos.durability.kind = 7;
        ReaderProperty to;
        DdsLog log;
        EXPECT_EQ(DDS_DataReaderQos_to_presentation_qos(&reader.qos, &to.property, nullptr, &participant),
                  DDS_RETCODE_BAD_PARAMETER);
        EXPECT_EQ(log.linesOf("DDS_DataReaderQos_to_presentation_qos"),
                  std::vector<std::string>({"ERROR: Failed to set durability\n"}));
        EXPECT_EQ(to.property.serviceId, 42);  // written before the failure
    }
    {
        ReaderQos reader;
        // Same pattern for a later member: the message changes to the member that failed, while
        // the return code stays the same.
        reader.qos.ownership.kind = 3;
        ReaderProperty to;
        DdsLog log;
        EXPECT_EQ(DDS_DataReaderQos_to_presentation_qos(&reader.qos, &to.property, nullptr, &participant),
                  DDS_RETCODE_BAD_PARAMETER);
        EXPECT_EQ(log.linesOf("DDS_DataReaderQos_to_presentation_qos"),
                  std::vector<std::string>({"ERROR: Failed to set ownership\n"}));
    }
    {
        // An alias list longer than the property can carry.
        ReaderQos reader;
        // One name of 200 characters is more than the alias list of the property can hold. The
        // answer is OUT_OF_RESOURCES and not BAD_PARAMETER, since the name is too long for the
        // space and not malformed.
        ASSERT_TRUE(DDS_StringSeq_ensure_length(&reader.qos.transport_selection.enabled_transports, 1, 1));
        *DDS_StringSeq_get_reference(&reader.qos.transport_selection.enabled_transports, 0) =
            DDS_String_dup(std::string(200, 'a').c_str());
        ReaderProperty to;
        DdsLog log;
        EXPECT_EQ(DDS_DataReaderQos_to_presentation_qos(&reader.qos, &to.property, nullptr, &participant),
                  DDS_RETCODE_OUT_OF_RESOURCES);
        EXPECT_EQ(log.linesOf("DDS_DataReaderQos_to_presentation_qos"),
                  std::vector<std::string>({"!determine enabled transport plugins\n"}));
    }
    {
        // The participant's transports refuse to be prepared: their code ends the conversion
        // before any locator or later member is touched.
        DDSEntityQosParticipant refusing = participant;
        // The hook's own return code must come back unchanged, so a code is used that the other
        // failures in this test do not produce.
        refusing.prepareTransports = [](void *, REDAWorker *) -> DDS_ReturnCode_t {
            return DDS_RETCODE_NOT_ENABLED;
        };
        ReaderQos reader;
        // A marker for a later member: had the conversion gone on, serviceKind would no longer
        // match the default property. The null entries show in the same way that the property list
        // was not built.
        reader.qos.service.kind = 1;
        ReaderProperty to;
        EXPECT_EQ(DDS_DataReaderQos_to_presentation_qos(&reader.qos, &to.property, nullptr, &refusing),
                  DDS_RETCODE_NOT_ENABLED);
        EXPECT_EQ(to.property.serviceKind, PRES_PS_READER_PROPERTY_DEFAULT.serviceKind);
        EXPECT_EQ(to.property.propertyList.entries, nullptr);
    }
    {
        // Back: durability names itself; a later member is named here.
        ReaderQos reader;
        PRESPsReaderProperty property = PRES_PS_READER_PROPERTY_DEFAULT;
        // An unknown kind on the way back. The conversion adds no line under its own name for
        // durability, so the test asks for an empty list there but a log that is not empty. The
        // four null lists are passed in all the calls of this block.
        property.durability.kind = 9;
        DdsLog log;
        EXPECT_EQ(DDS_DataReaderQos_from_presentation_qos(&reader.qos, &property, nullptr, nullptr, nullptr,
                                                          nullptr, DDS_BOOLEAN_FALSE),
                  DDS_RETCODE_BAD_PARAMETER);
        EXPECT_TRUE(log.linesOf("DDS_DataReaderQos_from_presentation_qos").empty()) << log.text();
        EXPECT_FALSE(log.lines().empty());

        // Durability is made valid again so that the conversion gets past it and stops at
        // liveliness, the next broken member.
        property.durability.kind = PRES_DURABILITY_VOLATILE;
        property.liveliness.kind = 5;
        // Drops the lines of the first call, so what follows is judged on the second call alone.
        log.clear();
        EXPECT_EQ(DDS_DataReaderQos_from_presentation_qos(&reader.qos, &property, nullptr, nullptr, nullptr,
                                                          nullptr, DDS_BOOLEAN_FALSE),
                  DDS_RETCODE_BAD_PARAMETER);
        EXPECT_EQ(log.linesOf("DDS_DataReaderQos_from_presentation_qos"),
                  std::vector<std::string>({"ERROR: Failed to get liveliness\n"}));
    }
}

// ---- the reader's locators through the participant's transports ----

class ReaderLocatorTest : public ConfiguratorFixture {
protected:
    void SetUp() override {
        // The base class comes first because the configurator and the worker used below are its
        // members.
        ConfiguratorFixture::SetUp();
        // A fatal failure in the base SetUp returns only from that function. Without this check
        // the code below would go on with a configurator that may not exist.
        ASSERT_FALSE(HasFatalFailure());
        QAVNetioAliasList aliases;
        memset(&aliases, 0, sizeof aliases);
        // The transport is installed under the full name "builtin.udpv4", while the tests select
        // it as "udpv4". The locators found in those tests show that the short name matches.
        strncpy(aliases.value, "builtin.udpv4", QAVNetioAliasList_LENGTH_MAX);
        const QAVNetioAddress network = {};
        ASSERT_TRUE(QAVNetioConfigurator_installTransportPlugin(configurator, nullptr, &udp.plugin, &aliases,
                                                                &network, worker));
        ASSERT_TRUE(QAVNetioConfigurator_addDefaultRoutes(configurator, worker));
        // The participant holds plain pointers to the fixture's configurator and worker, so it can
        // be used only until TearDown deletes them.
        participant = TestParticipant();
        participant.configurator = configurator;
        participant.worker = worker;
    }

    void TearDown() override {
        // The configurator goes first, while the rest of the fixture is still in place. The
        // transport plugin it uses is a member of this class, and members are destroyed after
        // TearDown, so the plugin outlives it.
        deleteConfigurator();
        ConfiguratorFixture::TearDown();
    }

    // Makes the list hold one name, as a heap copy the list then owns. It is meant for a list that
    // is still empty, since the element's pointer is overwritten.
    static void SetStrings(DDS_StringSeq *seq, const char *only) {
        ASSERT_TRUE(DDS_StringSeq_ensure_length(seq, 1, 1));
        *DDS_StringSeq_get_reference(seq, 0) = DDS_String_dup(only);
    }

    // Sets only the group address and leaves the setting's transport names empty. The tests below
    // show that such a setting still gets a locator on the installed UDPv4 transport.
    static void AddMulticast(DDS_DataReaderQos *qos, const char *address) {
        ASSERT_TRUE(DDS_TransportMulticastSettingsSeq_ensure_length(&qos->multicast.value, 1, 1));
        DDS_TransportMulticastSettingsSeq_get_reference(&qos->multicast.value, 0)->receive_address =
            DDS_String_dup(address);
    }

    // A UDPv4 transport with two receive interfaces.
    FakeUdpTransport udp{ipv4Address(10, 0, 0, 1), ipv4Address(192, 168, 1, 5)};
    DDSEntityQosParticipant participant{};
};

TEST_F(ReaderLocatorTest, SelectedTransportsGiveTheReaderItsOwnLocators) {
    ReaderQos reader;
    SetStrings(&reader.qos.transport_selection.enabled_transports, "udpv4");
    AddMulticast(&reader.qos, "239.255.0.7");
    // The encapsulation setting names no transport, yet its identifiers are expected in the
    // unicast and the multicast locators alike.
    ASSERT_TRUE(DDS_TransportEncapsulationSettingsSeq_ensure_length(&reader.qos.encapsulation.value, 1, 1));
    DDS_EncapsulationIdSeq *ids =
        &DDS_TransportEncapsulationSettingsSeq_get_reference(&reader.qos.encapsulation.value, 0)
             ->encapsulations;
    ASSERT_TRUE(DDS_EncapsulationIdSeq_ensure_length(ids, 2, 2));
    *DDS_EncapsulationIdSeq_get_reference(ids, 0) = 1;
    *DDS_EncapsulationIdSeq_get_reference(ids, 1) = 3;

    ReaderProperty to;
    DdsLog log;
    ASSERT_EQ(DDS_DataReaderQos_to_presentation_qos(&reader.qos, &to.property, nullptr, &participant),
              DDS_RETCODE_OK);
    EXPECT_TRUE(log.lines().empty()) << log.text();
    const PRESPsReaderProperty &p = to.property;
    EXPECT_STREQ(p.transportAliasList, "udpv4");
    // The selection gives the reader its own unicast locators, so the participant's default no
    // longer stands in. There are two because the fake transport has two receive interfaces.
    EXPECT_EQ(p.unicastLocators.useParticipantDefault, 0);
    ASSERT_EQ(p.unicastLocators.locators.count, 2);
    for (int i = 0; i < 2; ++i) {
        const QAVNetioLocator &locator = p.unicastLocators.locators.locators[i];
        EXPECT_EQ(locator.transport, VORN_TRANSPORT_CLASSID_UDPv4);
        // Works out to 7400 + 750 + 2 + 11 = 8163. It is the same on both interfaces, because the
        // port depends on the domain and the participant index and not on the address.
        EXPECT_EQ(locator.port, 7400u + 250u * 3u + 2u * 1u + 11u);  // the user unicast port
        ASSERT_EQ(locator.encapsulationCount, 2);
        EXPECT_EQ(locator.encapsulations[0], 1);
        EXPECT_EQ(locator.encapsulations[1], 3);
    }
    // A single group locator, although there are two interfaces: the locator holds the group's
    // address, not an interface's. Its port is 7400 + 750 + 1 = 8151, which does not include the
    // participant index, so participants of one domain share it.
    ASSERT_EQ(p.multicastLocators.count, 1);
    const QAVNetioLocator &group = p.multicastLocators.locators[0];
    EXPECT_EQ(group.port, 7400u + 250u * 3u + 1u);  // the user multicast port
    const QAVNetioAddress expected = ipv4Address(239, 255, 0, 7);
    EXPECT_EQ(memcmp(&group.address, &expected, sizeof expected), 0);
    EXPECT_EQ(group.encapsulationCount, 2);
}

TEST_F(ReaderLocatorTest, WithoutUnicastSettingsTheParticipantDefaultStands) {
    ReaderQos reader;
    // A multicast setting alone, with no transport selection. It must add a group locator without
    // making the reader give up the participant's unicast defaults, so the flag and the count are
    // both compared with the default property.
    AddMulticast(&reader.qos, "239.255.0.7");
    ReaderProperty to;
    ASSERT_EQ(DDS_DataReaderQos_to_presentation_qos(&reader.qos, &to.property, nullptr, &participant),
              DDS_RETCODE_OK);
    EXPECT_EQ(to.property.unicastLocators.useParticipantDefault,
              PRES_PS_READER_PROPERTY_DEFAULT.unicastLocators.useParticipantDefault);
    EXPECT_EQ(to.property.unicastLocators.locators.count,
              PRES_PS_READER_PROPERTY_DEFAULT.unicastLocators.locators.count);
    EXPECT_EQ(to.property.multicastLocators.count, 1);
}

TEST_F(ReaderLocatorTest, LocatorFailuresEndTheConversionWithTheirMessage) {
    {
        // A unicast setting for a transport the selection leaves out.
        ReaderQos reader;
        // The selection leaves UDPv4 as the only candidate, and the unicast setting then asks for
        // another transport. No transport can satisfy both, so the result has to be an error and
        // not an empty locator list.
        SetStrings(&reader.qos.transport_selection.enabled_transports, "udpv4");
        ASSERT_TRUE(DDS_TransportUnicastSettingsSeq_ensure_length(&reader.qos.unicast.value, 1, 1));
        SetStrings(&DDS_TransportUnicastSettingsSeq_get_reference(&reader.qos.unicast.value, 0)->transports,
                   "shmem");
        // Again a marker: the service kind is converted after the locators, so it must still have
        // its default value when they fail.
        reader.qos.service.kind = 1;
        ReaderProperty to;
        DdsLog log;
        EXPECT_EQ(DDS_DataReaderQos_to_presentation_qos(&reader.qos, &to.property, nullptr, &participant),
                  DDS_RETCODE_ERROR);
        EXPECT_EQ(log.linesOf("DDS_DataReaderQos_to_presentation_qos"),
                  std::vector<std::string>({"!determine unicast transport locators\n"}));
        EXPECT_EQ(to.property.serviceKind, PRES_PS_READER_PROPERTY_DEFAULT.serviceKind);  // not reached
    }
    {
        // A multicast setting for the UDP transport with an address no group can have.
        ReaderQos reader;
        AddMulticast(&reader.qos, "10.0.0.1");
        // Naming the transport ties the setting to UDPv4. There are no unicast settings in this
        // block, so the conversion passes that step and the message is the multicast one.
        SetStrings(
            &DDS_TransportMulticastSettingsSeq_get_reference(&reader.qos.multicast.value, 0)->transports,
            "udpv4");
        ReaderProperty to;
        DdsLog log;
        EXPECT_EQ(DDS_DataReaderQos_to_presentation_qos(&reader.qos, &to.property, nullptr, &participant),
                  DDS_RETCODE_ERROR);
        EXPECT_EQ(log.linesOf("DDS_DataReaderQos_to_presentation_qos"),
                  std::vector<std::string>({"!determine multicast transport locators\n"}));
    }
}

}  // namespace
