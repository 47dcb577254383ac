// The discovery configuration and publish mode policies: their initial and default values,
// the bounds with the exact warnings in their order (the reliable protocol records and the
// discovery readers' limits included), the ownership of flow controller names, the check and
// conversion of publish modes against a participant's flow controllers, and where every
// setting lands in the discovery plug-ins', liveliness channel's, service's and presentation
// participant's properties.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dds_c/dds_discovery_config_qos.h"
#include "dds_c/dds_property.h"
#include "dds_c/dds_string.h"
#include "dds_c/qos/discovery_config_qos_presentation.h"
#include "dds_c/tests/qos_check_log.h"
#include "platform/osapi/heap_test_support.h"
#include "pres/participant/flow_controller.h"
#include "pres/tests/participant_fixture.h"

namespace {

// The largest span in its two forms: a DDS duration carries 0x7fffffff in both words, while the
// presentation clock carries 0xffffffff in its fraction. Conversions have to map one onto the
// other as a special value, which the nack period and loss detection round trips further down
// check.
constexpr DDS_Duration_t INFINITE = {0x7fffffff, 0x7fffffffu};
constexpr QAVClockTime CLOCK_INFINITE = {0x7fffffff, 0xffffffffu};
// Each prefix ends in a colon with no space, because the log line continues directly with "ERROR:"
// or the warning text. The log is compared as whole strings, so the exact spelling matters,
// trailing "I" included.
constexpr const char *CHECK = "DDS_DiscoveryConfigQosPolicy_is_consistent:";
constexpr const char *WRITER_CHECK = "DDS_RtpsReliableWriterProtocol_is_consistentI:";
constexpr const char *READER_CHECK = "DDS_RtpsReliableReaderProtocol_is_consistentI:";
constexpr const char *LIMITS_CHECK = "DDS_BuiltinTopicReaderResourceLimits_is_consistent:";
constexpr const char *MODE_CHECK = "DDS_PublishModeQosPolicy_is_consistentI:";

// Builds one complete log line, newline included. With MODE_CHECK and "kind" it gives
// "DDS_PublishModeQosPolicy_is_consistentI:ERROR: Bad parameter: kind" and a line end.
std::string badParameter(const char *method, const std::string &what) {
    return std::string(method) + "ERROR: Bad parameter: " + what + "\n";
}

// Compares exactly, without tolerance. That works because the tests convert whole seconds, whose
// fraction is zero, or the infinite value, so rounding between nanoseconds and clock fractions
// never enters.
bool sameClock(const QAVClockTime &a, const QAVClockTime &b) {
    return a.sec == b.sec && a.frac == b.frac;
}
QAVClockTime seconds(int32_t s) {
    return {s, 0};
}

// A record that finalizes itself, starting from the default or the initial value.
struct Config {
    // The record is zeroed before it is initialized, so that bytes initialize may leave alone,
    // padding included, start equal in every Config; the copy test compares whole records with
    // memcmp. EXPECT is used rather than ASSERT because gtest's fatal assertions return from the
    // function and cannot be used in a constructor.
    DDS_DiscoveryConfigQosPolicy policy;
    explicit Config(bool defaults = true) {
        memset(&policy, 0, sizeof(policy));
        EXPECT_EQ(DDS_DiscoveryConfigQosPolicy_initialize(&policy), DDS_RETCODE_OK);
        if (defaults) {
            EXPECT_EQ(DDS_DiscoveryConfigQosPolicy_get_default(&policy), DDS_RETCODE_OK);
        }
    }
    // Frees whatever names the policy owns at the end of the test, so a test may put a
    // DDS_String_dup result into a publish mode and leave it there. A name placed there must
    // therefore be such a copy, a built-in name or NULL, never a local array.
    ~Config() { DDS_DiscoveryConfigQosPolicy_finalize(&policy); }
    // A member-wise copy would share the owned flow controller names, and both destructors would
    // then release the same strings. DDS_DiscoveryConfigQosPolicy_copy is the way to duplicate the
    // contents.
    Config(const Config &) = delete;
    Config &operator=(const Config &) = delete;
};

// ---- initial and default values ----

void expectWriterProtocol(const DDS_RtpsReliableWriterProtocol_t &w, const DDS_Duration_t &period,
                          DDS_Long perMaxSamples, DDS_Long bytesPerNack, DDS_Long retries,
                          const char *which) {
    // The trace adds the record's field name to each failure message, since several writer records
    // go through the same checks. The single period argument is expected in four places: the
    // normal, fast and late joiner heartbeats and the send window update.
    SCOPED_TRACE(which);
    EXPECT_EQ(w.low_watermark, 0);
    EXPECT_EQ(w.high_watermark, 1);
    EXPECT_TRUE(sameSpan(w.heartbeat_period, period));
    EXPECT_TRUE(sameSpan(w.fast_heartbeat_period, period));
    EXPECT_TRUE(sameSpan(w.late_joiner_heartbeat_period, period));
    EXPECT_EQ(w.max_heartbeat_retries, retries);
    EXPECT_EQ(w.inactivate_nonprogressing_readers, DDS_BOOLEAN_FALSE);
    EXPECT_EQ(w.heartbeats_per_max_samples, perMaxSamples);
    EXPECT_TRUE(sameSpan(w.min_nack_response_delay, {0, 0}));
    EXPECT_TRUE(sameSpan(w.max_nack_response_delay, {0, 0}));
    EXPECT_TRUE(sameSpan(w.nack_suppression_duration, {0, 0}));
    EXPECT_EQ(w.max_bytes_per_nack_response, bytesPerNack);
    // The durations are seconds and nanoseconds: one millisecond as the minimum, one second as the
    // maximum and 100 microseconds of separation. Adaptation is on below, so the minimum must not
    // exceed the maximum for the record to pass its own consistency check.
    EXPECT_TRUE(sameSpan(w.disable_positive_acks_min_sample_keep_duration, {0, 1000000}));
    EXPECT_TRUE(sameSpan(w.disable_positive_acks_max_sample_keep_duration, {1, 0}));
    EXPECT_TRUE(sameSpan(w.disable_positive_acks_sample_min_separation, {0, 100000}));
    EXPECT_EQ(w.disable_positive_acks_enable_adaptive_sample_keep_duration, DDS_BOOLEAN_TRUE);
    EXPECT_EQ(w.disable_positive_acks_enable_spin_wait, DDS_BOOLEAN_FALSE);
    EXPECT_EQ(w.disable_positive_acks_decrease_sample_keep_duration_factor, 95);
    EXPECT_EQ(w.disable_positive_acks_increase_sample_keep_duration_factor, 150);
    EXPECT_EQ(w.min_send_window_size, -1);
    EXPECT_EQ(w.max_send_window_size, -1);
    EXPECT_TRUE(sameSpan(w.send_window_update_period, period));
    EXPECT_EQ(w.send_window_increase_factor, 105);
    EXPECT_EQ(w.send_window_decrease_factor, 50);
}

// These are the values of the reader records inside the discovery policy. They differ from
// DDS_RtpsReliableReaderProtocol_get_builtin_default in one field: the maximum heartbeat response
// delay is zero here and half a second there. The suppression of 62500000 nanoseconds is a
// sixteenth of a second.
void expectReaderProtocol(const DDS_RtpsReliableReaderProtocol_t &r, const char *which) {
    SCOPED_TRACE(which);
    EXPECT_TRUE(sameSpan(r.min_heartbeat_response_delay, {0, 0}));
    EXPECT_TRUE(sameSpan(r.max_heartbeat_response_delay, {0, 0}));
    EXPECT_TRUE(sameSpan(r.heartbeat_suppression_duration, {0, 62500000}));
    EXPECT_TRUE(sameSpan(r.nack_period, {5, 0}));
}

void expectReaderLimits(const DDS_BuiltinTopicReaderResourceLimits_t &l, const char *which) {
    SCOPED_TRACE(which);
    // Actual and expected values pair up by position, so both lists must keep the same order. A
    // failure prints the index: "limit 3" is max_infos, expected to be -1. For the maximums -1
    // satisfies the check against any initial value, as 64 samples with a maximum of -1 pass.
    const DDS_Long actual[] = {
        l.initial_samples,           l.max_samples,           l.initial_infos,       l.max_infos,
        l.initial_outstanding_reads, l.max_outstanding_reads, l.max_samples_per_read};
    const DDS_Long expected[] = {64, -1, 64, -1, 2, -1, 1024};
    for (size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(actual[i], expected[i]) << "limit " << i;
    }
}

void expectFragmentation(const DDS_BuiltinReaderFragmentationResourceLimits_t &f, const char *which) {
    SCOPED_TRACE(which);
    EXPECT_EQ(f.disable_fragmentation_support, DDS_BOOLEAN_FALSE);
    // The per-writer maximum of 256 is a quarter of the total of 1024, and four samples are there
    // from the start. The consistency check of the policy does not look at this group, so these
    // expectations are what pins its values.
    EXPECT_EQ(f.max_fragmented_samples, 1024);
    EXPECT_EQ(f.initial_fragmented_samples, 4);
    EXPECT_EQ(f.max_fragmented_samples_per_remote_writer, 256);
    EXPECT_EQ(f.max_fragments_per_sample, 512);
    EXPECT_EQ(f.dynamically_allocate_fragmented_samples, DDS_BOOLEAN_FALSE);
}

// What the initial value and the default share; they differ only where the caller says.
void expectCommonValues(const DDS_DiscoveryConfigQosPolicy &p, DDS_Long stateWriterRetries) {
    // The state writer's retries are a parameter because they are 10 in the initial value and -1
    // in the default. The publish modes are left out altogether: their name is NULL in one and the
    // built-in pointer in the other, so each caller checks them. The assert period of 30 seconds
    // stays below the 100 second lease, as the bounds demand.
    EXPECT_TRUE(sameSpan(p.participant_liveliness_lease_duration, {100, 0}));
    EXPECT_TRUE(sameSpan(p.participant_liveliness_assert_period, {30, 0}));
    EXPECT_EQ(p.remote_participant_purge_kind, DDS_LIVELINESS_BASED_REMOTE_PARTICIPANT_PURGE);
    EXPECT_TRUE(sameSpan(p.max_liveliness_loss_detection_period, {60, 0}));
    EXPECT_EQ(p.initial_participant_announcements, 5);
    EXPECT_TRUE(sameSpan(p.min_initial_participant_announcement_period, {1, 0}));
    EXPECT_TRUE(sameSpan(p.max_initial_participant_announcement_period, {1, 0}));
    expectReaderLimits(p.participant_reader_resource_limits, "participant_reader_resource_limits");
    expectReaderProtocol(p.publication_reader, "publication_reader");
    expectReaderLimits(p.publication_reader_resource_limits, "publication_reader_resource_limits");
    expectReaderProtocol(p.subscription_reader, "subscription_reader");
    expectReaderLimits(p.subscription_reader_resource_limits, "subscription_reader_resource_limits");
    // The two endpoint writers share one set of numbers; the participant message writer below has
    // its own, with a one second period, one heartbeat per max samples and 9216 bytes per nack
    // response in place of 131072. A default taken from the wrong initializer would show here.
    expectWriterProtocol(p.publication_writer, {3, 0}, 8, 131072, 10, "publication_writer");
    expectWriterProtocol(p.subscription_writer, {3, 0}, 8, 131072, 10, "subscription_writer");
    EXPECT_EQ(p.endpoint_plugin_desired_redundancy, -1);
    EXPECT_EQ(p.builtin_discovery_plugins,
              DDS_DISCOVERYCONFIG_BUILTIN_SPDP | DDS_DISCOVERYCONFIG_BUILTIN_SEDP);
    expectReaderProtocol(p.participant_message_reader, "participant_message_reader");
    expectWriterProtocol(p.participant_message_writer, {1, 0}, 1, 9216, 10, "participant_message_writer");
    expectFragmentation(p.publication_reader_fragmentation, "publication_reader_fragmentation");
    expectFragmentation(p.subscription_reader_fragmentation, "subscription_reader_fragmentation");
    EXPECT_EQ(p.endpoint_discovery_announced_participants_only, DDS_BOOLEAN_FALSE);
    EXPECT_TRUE(sameSpan(p.publication_writer_latency_budget, {0, 0}));
    EXPECT_EQ(p.publication_writer_push_on_write, DDS_BOOLEAN_TRUE);
    EXPECT_TRUE(sameSpan(p.subscription_writer_latency_budget, {0, 0}));
    EXPECT_EQ(p.subscription_writer_push_on_write, DDS_BOOLEAN_TRUE);
    expectWriterProtocol(p.participant_state_writer, {3, 0}, 8, 131072, stateWriterRetries,
                         "participant_state_writer");
    EXPECT_TRUE(sameSpan(p.participant_state_writer_latency_budget, {0, 0}));
    EXPECT_EQ(p.participant_state_writer_push_on_write, DDS_BOOLEAN_TRUE);
    expectReaderProtocol(p.participant_proxy_reader, "participant_proxy_reader");
    expectFragmentation(p.participant_proxy_reader_fragmentation, "participant_proxy_reader_fragmentation");
    EXPECT_EQ(p.plugin_promiscuity_kind, 1);
}

TEST(DiscoveryConfigDefaults, InitialValueHoldsEverySettingAndNamesNoFlowController) {
    DDS_DiscoveryConfigQosPolicy policy;
    memset(&policy, 0xa5, sizeof(policy));  // whatever was there is overwritten, not freed
    ASSERT_EQ(DDS_DiscoveryConfigQosPolicy_initialize(&policy), DDS_RETCODE_OK);
    // Ten retries, where the default value checked in the next test has -1. This is the only plain
    // setting in which the two starting points differ.
    expectCommonValues(policy, 10);
    for (const DDS_PublishModeQosPolicy *mode :
         {&policy.publication_writer_publish_mode, &policy.subscription_writer_publish_mode,
          &policy.participant_state_writer_publish_mode}) {
        // The initial mode has no name at all. A NULL name is accepted by the consistency check
        // and, in asynchronous mode, selects the participant's default flow controller, so an
        // initialized record is usable without calling get_default.
        EXPECT_EQ(mode->kind, DDS_SYNCHRONOUS_PUBLISH_MODE_QOS);
        EXPECT_EQ(mode->flow_controller_name, nullptr);
    }
    // The static initializer and the initialize function must yield the same settings, since code
    // may start from either. Running both through the same checks keeps a change to one from
    // missing the other.
    const DDS_DiscoveryConfigQosPolicy fromMacro = DDS_DiscoveryConfigQosPolicy_INITIALIZER;
    expectCommonValues(fromMacro, 10);
}

TEST(DiscoveryConfigDefaults, DefaultRetriesTheStateWriterForeverNamesTheDefaultControllerAndIsConsistent) {
    Config config;
    expectCommonValues(config.policy, -1);
    for (const DDS_PublishModeQosPolicy *mode :
         {&config.policy.publication_writer_publish_mode, &config.policy.subscription_writer_publish_mode,
          &config.policy.participant_state_writer_publish_mode}) {
        EXPECT_EQ(mode->kind, DDS_SYNCHRONOUS_PUBLISH_MODE_QOS);
        // Comparing pointers, not text, shows that the default shares the built-in string instead
        // of allocating a copy. Finalize and get_default have to recognize that pointer and not
        // free it.
        EXPECT_EQ(mode->flow_controller_name, DDS_DEFAULT_FLOW_CONTROLLER_NAME);  // the pointer itself
    }
    // One log covers both checks, so neither the default nor the initial value may produce a
    // warning. No participant is passed, which means the flow controller names are not looked up;
    // only the bounds are tested here.
    DdsLog log;
    EXPECT_TRUE(DDS_DiscoveryConfigQosPolicy_is_consistent(&config.policy, nullptr, nullptr));
    Config initial(false);
    EXPECT_TRUE(DDS_DiscoveryConfigQosPolicy_is_consistent(&initial.policy, nullptr, nullptr));
    EXPECT_TRUE(log.lines().empty()) << log.text();
}

TEST(DiscoveryConfigDefaults, DefaultOverAnOwnedNameFreesIt) {
    Config config;
    // Overwriting the name directly leaks nothing, because the default left the shared built-in
    // pointer there and not an allocated string. From this line on the record owns its name, and
    // get_default has to release it. Unlike initialize, which ignores the old bytes, get_default
    // therefore needs a record that has been initialized.
    config.policy.subscription_writer_publish_mode.flow_controller_name = DDS_String_dup("owned");
    ASSERT_EQ(DDS_DiscoveryConfigQosPolicy_get_default(&config.policy), DDS_RETCODE_OK);  // LSan: no leak
    EXPECT_EQ(config.policy.subscription_writer_publish_mode.flow_controller_name,
              DDS_DEFAULT_FLOW_CONTROLLER_NAME);
}

TEST(DiscoveryConfigDefaults, NullRecordsAreRefusedUnderEachOperationsName) {
    // The lines are compared as one ordered list, so each refused call must log exactly one line
    // under its own operation's name. A null record must not be passed on to a nested operation
    // that would report it again.
    DdsLog log;
    EXPECT_EQ(DDS_DiscoveryConfigQosPolicy_initialize(nullptr), DDS_RETCODE_BAD_PARAMETER);
    EXPECT_EQ(DDS_DiscoveryConfigQosPolicy_get_default(nullptr), DDS_RETCODE_BAD_PARAMETER);
    EXPECT_EQ(DDS_DiscoveryConfigQosPolicy_finalize(nullptr), DDS_RETCODE_BAD_PARAMETER);
    // Created in the middle of the logged calls: its initialize and get_default run with a valid
    // record and must stay silent, or the five expected lines would not match. Copy has no return
    // code and signals refusal by returning NULL.
    Config config;
    EXPECT_EQ(DDS_DiscoveryConfigQosPolicy_copy(nullptr, &config.policy), nullptr);
    EXPECT_EQ(DDS_DiscoveryConfigQosPolicy_copy(&config.policy, nullptr), nullptr);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               badParameter("DDS_DiscoveryConfigQosPolicy_initialize:", "self"),
                               badParameter("DDS_DiscoveryConfigQosPolicy_get_default:", "self"),
                               badParameter("DDS_DiscoveryConfigQosPolicy_finalize:", "self"),
                               badParameter("DDS_DiscoveryConfigQosPolicy_copy:", "self"),
                               badParameter("DDS_DiscoveryConfigQosPolicy_copy:", "src"),
                           }));
}

TEST(DiscoveryConfigCopy, CopiesEveryFieldAndOwnsItsNames) {
    Config source;
    // The fields changed below are spread over the plain settings, the nested records and the
    // publish modes, each to a value other than its default. The destination starts from different
    // values, so a field that copy skipped would show in the octet comparison.
    DDS_DiscoveryConfigQosPolicy &s = source.policy;
    s.participant_liveliness_lease_duration = {200, 5};
    s.remote_participant_purge_kind = DDS_NO_REMOTE_PARTICIPANT_PURGE;
    s.initial_participant_announcements = 9;
    s.participant_reader_resource_limits.max_samples = 77;
    s.publication_reader.nack_period = {7, 0};
    s.subscription_writer.high_watermark = 12;
    s.endpoint_plugin_desired_redundancy = 3;
    s.builtin_discovery_plugins = DDS_DISCOVERYCONFIG_BUILTIN_SPDP;
    s.participant_message_writer.max_heartbeat_retries = 4;
    s.subscription_reader_fragmentation.max_fragments_per_sample = 33;
    s.endpoint_discovery_announced_participants_only = DDS_BOOLEAN_TRUE;
    s.participant_state_writer_latency_budget = {0, 9};
    s.participant_state_writer_push_on_write = DDS_BOOLEAN_FALSE;
    s.participant_proxy_reader_fragmentation.initial_fragmented_samples = 6;
    s.plugin_promiscuity_kind = DDS_DISCOVER_ALL_REMOTE_ENTITIES_PROMISCUITY;
    s.publication_writer_publish_mode.kind = DDS_ASYNCHRONOUS_PUBLISH_MODE_QOS;
    // Finalize drops the built-in pointer and leaves NULL, after which the record may take an
    // owned string. The source's destructor frees it later.
    DDS_PublishModeQosPolicy_finalize(&s.participant_state_writer_publish_mode);
    s.participant_state_writer_publish_mode.flow_controller_name = DDS_String_dup("fast");

    // Starts from the initial value, whose three names are NULL, so every name found afterwards
    // was put there by copy.
    Config copy(false);
    ASSERT_EQ(DDS_DiscoveryConfigQosPolicy_copy(&copy.policy, &s), &copy.policy);
    const DDS_DiscoveryConfigQosPolicy &c = copy.policy;
    // Every plain field: the two records agree octet for octet outside the three names.
    DDS_DiscoveryConfigQosPolicy withoutNames[2] = {s, c};
    // These two records are bitwise images that borrow the names of source and copy. Setting the
    // pointers to NULL here affects neither owner, and the images are never finalized. The
    // pointers have to go because the copy's strings are separate allocations, so they would
    // differ even after a correct copy.
    for (DDS_DiscoveryConfigQosPolicy &r : withoutNames) {
        r.publication_writer_publish_mode.flow_controller_name = nullptr;
        r.subscription_writer_publish_mode.flow_controller_name = nullptr;
        r.participant_state_writer_publish_mode.flow_controller_name = nullptr;
    }
    EXPECT_EQ(memcmp(&withoutNames[0], &withoutNames[1], sizeof(DDS_DiscoveryConfigQosPolicy)), 0);
    // Copies of the names, the built-in one included, each owned by the copy.
    EXPECT_STREQ(c.publication_writer_publish_mode.flow_controller_name, "DDS_DEFAULT_FLOW_CONTROLLER_NAME");
    // The source held the shared built-in pointer, yet the copy holds its own string. Copy
    // duplicates without looking at where the name came from, so the result can be finalized in
    // the usual way.
    EXPECT_NE(c.publication_writer_publish_mode.flow_controller_name, DDS_DEFAULT_FLOW_CONTROLLER_NAME);
    EXPECT_STREQ(c.participant_state_writer_publish_mode.flow_controller_name, "fast");
    EXPECT_NE(c.participant_state_writer_publish_mode.flow_controller_name,
              s.participant_state_writer_publish_mode.flow_controller_name);
}

// Makes the heap refuse every allocation until the guard goes.
class RefusingHeap {
public:
    // The guard is tied to a scope because the allocator setting is global: with nullptr in the
    // destructor the override is taken away again, also when an assertion leaves the block early.
    // Guards must not be nested, as the inner one would end the refusal for both.
    RefusingHeap() { QAVOsapiHeap_setSystemAllocator(&kSystem); }
    ~RefusingHeap() { QAVOsapiHeap_setSystemAllocator(nullptr); }
    RefusingHeap(const RefusingHeap &) = delete;
    RefusingHeap &operator=(const RefusingHeap &) = delete;

private:
    static void *allocate(size_t) { return nullptr; }
    static void *reallocate(void *, size_t) { return nullptr; }
    // Only getting memory is refused; the release function is still the C library's free, so
    // blocks obtained earlier can be given back while the guard is active. The table has static
    // storage, so the address handed to the heap stays valid whatever the lifetime of the guard.
    static constexpr QAVOsapiHeapSystemAllocator kSystem = {allocate, reallocate, free};
};

TEST(DiscoveryConfigCopy, ANameThatCannotBeCopiedFailsTheCopyAndKeepsTheOldName) {
    Config source;
    // A plain setting that differs from the destination's 5, used below to see how far the failed
    // copy got.
    source.policy.initial_participant_announcements = 9;
    DDS_PublishModeQosPolicy_finalize(&source.policy.participant_state_writer_publish_mode);
    source.policy.participant_state_writer_publish_mode.flow_controller_name = DDS_String_dup("fast");
    Config destination;
    DDS_PublishModeQosPolicy_finalize(&destination.policy.participant_state_writer_publish_mode);
    // An owned name in the destination shows the order inside copy: the new string has to be
    // obtained before the old one is released. Freeing first would leave the record with no name,
    // or with a pointer that the destructor frees again.
    destination.policy.participant_state_writer_publish_mode.flow_controller_name = DDS_String_dup("old");
    DdsLog log;
    {
        // The inner block confines the refusal to the one call under test, so the checks and the
        // finalizing of both records run with the normal heap again.
        RefusingHeap heap;
        EXPECT_EQ(DDS_DiscoveryConfigQosPolicy_copy(&destination.policy, &source.policy), nullptr);
    }
    EXPECT_STREQ(destination.policy.participant_state_writer_publish_mode.flow_controller_name, "old");
    // The failed copy is not undone: the announcements already have the source's value 9 although
    // the call returned NULL. A caller must not take the destination to be unchanged after a
    // failure, only to be still valid to finalize.
    EXPECT_EQ(destination.policy.initial_participant_announcements, 9);
    // Looks for one line instead of comparing the whole log, so further lines about the same
    // failure do not matter here.
    EXPECT_TRUE(log.contains("DDS_PublishModeQosPolicy_copy:ERROR: Failed to copy flow_controller_name\n"))
        << log.text();
}

// ---- publish mode ----

TEST(PublishMode, BuiltinNamesAreSharedUntilCopiedAndOwnedNamesAreFreed) {
    // get_default examines the old name to decide whether to free it, so the record has to start
    // from the initializer and not from indeterminate bytes.
    DDS_PublishModeQosPolicy mode = DDS_PublishModeQosPolicy_INITIALIZER;
    ASSERT_EQ(DDS_PublishModeQosPolicy_get_default(&mode), DDS_RETCODE_OK);
    EXPECT_EQ(mode.flow_controller_name, DDS_DEFAULT_FLOW_CONTROLLER_NAME);
    // The shared constants have their own identifiers as text. The comparisons elsewhere depend on
    // this: EXPECT_STREQ against the text tells what the name is, and EXPECT_NE against the
    // constant tells whether it is a private copy.
    EXPECT_STREQ(DDS_DEFAULT_FLOW_CONTROLLER_NAME, "DDS_DEFAULT_FLOW_CONTROLLER_NAME");
    EXPECT_STREQ(DDS_FIXED_RATE_FLOW_CONTROLLER_NAME, "DDS_FIXED_RATE_FLOW_CONTROLLER_NAME");
    EXPECT_STREQ(DDS_ON_DEMAND_FLOW_CONTROLLER_NAME, "DDS_ON_DEMAND_FLOW_CONTROLLER_NAME");

    // Copying the built-in pointer yields an owned copy, which finalize frees (LSan checks).
    DDS_PublishModeQosPolicy copy = DDS_PublishModeQosPolicy_INITIALIZER;
    mode.kind = DDS_ASYNCHRONOUS_PUBLISH_MODE_QOS;
    ASSERT_EQ(DDS_PublishModeQosPolicy_copy(&copy, &mode), &copy);
    EXPECT_EQ(copy.kind, DDS_ASYNCHRONOUS_PUBLISH_MODE_QOS);
    EXPECT_STREQ(copy.flow_controller_name, "DDS_DEFAULT_FLOW_CONTROLLER_NAME");
    EXPECT_NE(copy.flow_controller_name, DDS_DEFAULT_FLOW_CONTROLLER_NAME);
    // A second copy over an owned name replaces it; copying a record onto itself keeps it.
    DDS_PublishModeQosPolicy other = {DDS_SYNCHRONOUS_PUBLISH_MODE_QOS,
                                      const_cast<char *>(DDS_ON_DEMAND_FLOW_CONTROLLER_NAME)};
    ASSERT_EQ(DDS_PublishModeQosPolicy_copy(&copy, &other), &copy);
    EXPECT_STREQ(copy.flow_controller_name, "DDS_ON_DEMAND_FLOW_CONTROLLER_NAME");
    // Keeping the very same pointer proves that self-copy does nothing to the name. Releasing the
    // destination's name first would also release the source's, as they are one string here.
    char *kept = copy.flow_controller_name;
    ASSERT_EQ(DDS_PublishModeQosPolicy_copy(&copy, &copy), &copy);
    EXPECT_EQ(copy.flow_controller_name, kept);
    // A NULL source name leaves NULL.
    DDS_PublishModeQosPolicy none = DDS_PublishModeQosPolicy_INITIALIZER;
    // The owned on-demand name has to be freed on the way to NULL, since nothing refers to it
    // afterwards; a leak would be found by LSan.
    ASSERT_EQ(DDS_PublishModeQosPolicy_copy(&copy, &none), &copy);
    EXPECT_EQ(copy.flow_controller_name, nullptr);

    // Finalizing a built-in name does not free it (ASan would report the bad free).
    EXPECT_EQ(DDS_PublishModeQosPolicy_finalize(&mode), DDS_RETCODE_OK);
    EXPECT_EQ(mode.flow_controller_name, nullptr);
    // The old value was the built-in constant, stored through a const_cast, so replacing it loses
    // no allocation. Afterwards the name is owned, which is the case get_default must tell apart
    // from the built-in one.
    other.flow_controller_name = DDS_String_dup("mine");
    EXPECT_EQ(DDS_PublishModeQosPolicy_get_default(&other), DDS_RETCODE_OK);  // frees "mine"
    EXPECT_EQ(other.flow_controller_name, DDS_DEFAULT_FLOW_CONTROLLER_NAME);
    // The name is already NULL here because of the copy from the empty record, so this also shows
    // that finalizing a record without a name succeeds. The other record ends with the shared
    // default pointer and owns nothing.
    EXPECT_EQ(DDS_PublishModeQosPolicy_finalize(&copy), DDS_RETCODE_OK);
}

TEST(PublishMode, NullArgumentsNameTheirRole) {
    // Both arguments of copy are checked, and the log must say which one was missing: "self" for
    // the destination, "src" for the source.
    DdsLog log;
    DDS_PublishModeQosPolicy mode = DDS_PublishModeQosPolicy_INITIALIZER;
    EXPECT_EQ(DDS_PublishModeQosPolicy_initialize(nullptr), DDS_RETCODE_BAD_PARAMETER);
    EXPECT_EQ(DDS_PublishModeQosPolicy_finalize(nullptr), DDS_RETCODE_BAD_PARAMETER);
    EXPECT_EQ(DDS_PublishModeQosPolicy_copy(nullptr, &mode), nullptr);
    EXPECT_EQ(DDS_PublishModeQosPolicy_copy(&mode, nullptr), nullptr);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               badParameter("DDS_PublishModeQosPolicy_initialize:", "self"),
                               badParameter("DDS_PublishModeQosPolicy_finalize:", "self"),
                               badParameter("DDS_PublishModeQosPolicy_copy:", "self"),
                               badParameter("DDS_PublishModeQosPolicy_copy:", "src"),
                           }));
}

// ---- bounds ----

using Mutation = std::function<void(DDS_DiscoveryConfigQosPolicy &)>;

// One change to an otherwise default policy, with the complete log it must cause. The warnings
// also decide the expected result: an empty list means the check must succeed, so a case cannot
// expect a refusal without a message.
struct ConsistencyCase {
    const char *name;
    Mutation change;
    std::vector<std::string> warnings;  // empty: consistent
};

// Record checks are warned twice: the record's own field first, then the record's name.
TEST(DiscoveryConfigBounds, FirstBrokenRuleIsWarnedInOrder) {
    // A year is 365 times 86400 seconds, which is 31536000. It is the largest lease allowed and is
    // itself accepted, so the cases below try exactly this value and one nanosecond more.
    const DDS_Duration_t year = {31536000, 0};
    const std::vector<ConsistencyCase> cases = {
        {"infinite lease",
         [](auto &p) { p.participant_liveliness_lease_duration = INFINITE; },
         {one(CHECK, "participant_liveliness_lease_duration")}},
        {"zero lease",
         [](auto &p) {
             // Zero breaks the lease's own lower bound. The default assert period of 30 seconds is
             // now above the lease as well, but the single field name shows that a field's own
             // bounds are tested before it is compared with another.
             p.participant_liveliness_lease_duration = {0, 0};
         },
         {one(CHECK, "participant_liveliness_lease_duration")}},
        {"lease of a year and a nanosecond",
         [](auto &p) {
             // The smallest step beyond the accepted maximum. It shows that the nanoseconds take
             // part in the comparison and not just the seconds.
             p.participant_liveliness_lease_duration = {31536000, 1};
         },
         {one(CHECK, "participant_liveliness_lease_duration")}},
        {"lease of a year", [year](auto &p) { p.participant_liveliness_lease_duration = year; }, {}},
        {"zero assert period",
         [](auto &p) {
             // Refused by the period's own bound, so one name is logged. An assert period equal to
             // the lease, tried further down, breaks the relation instead and logs both names: the
             // period must be strictly shorter than the lease.
             p.participant_liveliness_assert_period = {0, 0};
         },
         {one(CHECK, "participant_liveliness_assert_period")}},
        {"purge kind 2",
         [](auto &p) { p.remote_participant_purge_kind = 2; },
         {one(CHECK, "remote_participant_purge_kind")}},
        {"no purge", [](auto &p) { p.remote_participant_purge_kind = DDS_NO_REMOTE_PARTICIPANT_PURGE; }, {}},
        {"infinite loss detection",
         [](auto &p) { p.max_liveliness_loss_detection_period = INFINITE; },
         {one(CHECK, "max_liveliness_loss_detection_period")}},
        {"assert period equal to the lease",
         [](auto &p) { p.participant_liveliness_assert_period = p.participant_liveliness_lease_duration; },
         {two(CHECK, "participant_liveliness_assert_period", "participant_liveliness_lease_duration")}},
        {"no initial announcement", [](auto &p) { p.initial_participant_announcements = 0; }, {}},
        {"1000000 announcements", [](auto &p) { p.initial_participant_announcements = 1000000; }, {}},
        {"1000001 announcements",
         [](auto &p) { p.initial_participant_announcements = 1000001; },
         {one(CHECK, "initial_participant_announcements")}},
        {"negative announcements",
         [](auto &p) { p.initial_participant_announcements = -1; },
         {one(CHECK, "initial_participant_announcements")}},
        {"zero minimum announcement period",
         [](auto &p) {
             // Zero is below the maximum of one second and would satisfy the relation between the
             // two periods, so the warning must come from the minimum's own bound.
             p.min_initial_participant_announcement_period = {0, 0};
         },
         {one(CHECK, "min_initial_participant_announcement_period")}},
        {"infinite maximum announcement period",
         [](auto &p) { p.max_initial_participant_announcement_period = INFINITE; },
         {one(CHECK, "max_initial_participant_announcement_period")}},
        {"minimum announcement period above the maximum",
         [](auto &p) {
             // Two seconds against the default maximum of one breaks only the relation, hence both
             // names. Equal periods are allowed, as the default has one second in each.
             p.min_initial_participant_announcement_period = {2, 0};
         },
         {two(CHECK, "min_initial_participant_announcement_period",
              "max_initial_participant_announcement_period")}},
        {"participant reader limits",
         [](auto &p) { p.participant_reader_resource_limits.initial_samples = 0; },
         {one(LIMITS_CHECK, "initial_samples"), one(CHECK, "participant_reader_resource_limits")}},
        {"publication reader",
         [](auto &p) {
             // A nested record logs twice: first its own check names the field, then the policy's
             // check names the record. The second line is what tells apart the several reader
             // records that share one check.
             p.publication_reader.nack_period = {0, 0};
         },
         {one(READER_CHECK, "nack_period"), one(CHECK, "publication_reader")}},
        {"publication reader limits",
         [](auto &p) { p.publication_reader_resource_limits.max_samples_per_read = 1025; },
         {one(LIMITS_CHECK, "max_samples_per_read"), one(CHECK, "publication_reader_resource_limits")}},
        {"subscription reader",
         [](auto &p) {
             // One second against a maximum that is zero in this record. The same rule with a
             // maximum of half a second is tested on the stand-alone reader record further down.
             p.subscription_reader.min_heartbeat_response_delay = {1, 0};
         },
         {two(READER_CHECK, "min_heartbeat_response_delay", "max_heartbeat_response_delay"),
          one(CHECK, "subscription_reader")}},
        {"subscription reader limits",
         [](auto &p) {
             // Both ends are set, because the default maximum of -1 is never exceeded. Ten infos
             // against a maximum of five are each valid alone, so only the relation can fail.
             p.subscription_reader_resource_limits.initial_infos = 10;
             p.subscription_reader_resource_limits.max_infos = 5;
         },
         {two(LIMITS_CHECK, "initial_infos", "max_infos"),
          one(CHECK, "subscription_reader_resource_limits")}},
        {"publication writer",
         [](auto &p) { p.publication_writer.low_watermark = 1; },
         {two(WRITER_CHECK, "high_watermark", "low_watermark"), one(CHECK, "publication_writer")}},
        {"subscription writer",
         [](auto &p) {
             // Four seconds against the normal period of three. The fast heartbeat may be as long
             // as the normal one, which is the default, but not longer.
             p.subscription_writer.fast_heartbeat_period = {4, 0};
         },
         {two(WRITER_CHECK, "fast_heartbeat_period", "heartbeat_period"), one(CHECK, "subscription_writer")}},
        {"participant message reader",
         [](auto &p) { p.participant_message_reader.heartbeat_suppression_duration = INFINITE; },
         {one(READER_CHECK, "heartbeat_suppression_duration"), one(CHECK, "participant_message_reader")}},
        {"participant message writer",
         [](auto &p) { p.participant_message_writer.send_window_decrease_factor = 100; },
         {one(WRITER_CHECK, "send_window_decrease_factor"), one(CHECK, "participant_message_writer")}},
        {"publication publish mode",
         [](auto &p) { p.publication_writer_publish_mode.kind = 2; },
         {badParameter(MODE_CHECK, "kind"), one(CHECK, "publication_writer_publish_mode")}},
        {"subscription publish mode",
         [](auto &p) { p.subscription_writer_publish_mode.kind = -1; },
         {badParameter(MODE_CHECK, "kind"), one(CHECK, "subscription_writer_publish_mode")}},
        {"participant state writer",
         [](auto &p) { p.participant_state_writer.max_heartbeat_retries = 0; },
         {one(WRITER_CHECK, "max_heartbeat_retries"), one(CHECK, "participant_state_writer")}},
        {"participant state publish mode",
         [](auto &p) { p.participant_state_writer_publish_mode.kind = 7; },
         {badParameter(MODE_CHECK, "kind"), one(CHECK, "participant_state_writer_publish_mode")}},
        {"participant proxy reader",
         [](auto &p) { p.participant_proxy_reader.max_heartbeat_response_delay = INFINITE; },
         {one(READER_CHECK, "max_heartbeat_response_delay"), one(CHECK, "participant_proxy_reader")}},
        // Only the first failure is reported: the proxy reader is broken too, but later.
        {"two failures",
         [](auto &p) {
             p.participant_proxy_reader.nack_period = {0, 0};
             // The record's own bound catches -1 before the watermarks are compared, so just one
             // field is named. Checking stops at the publication writer and never reaches the
             // proxy reader changed above.
             p.publication_writer.low_watermark = -1;
         },
         {one(WRITER_CHECK, "low_watermark"), one(CHECK, "publication_writer")}},
        // The fragmentation groups, the unnamed words and the plug-in mask are not checked.
        {"unchecked fields",
         [](auto &p) {
             // Values outside any plausible range are used so that a newly added check would make
             // this case fail. An unknown promiscuity is not refused here; the conversion to the
             // presentation participant deals with it instead, turning 7 into 1 in the test at the
             // end.
             p.publication_reader_fragmentation.max_fragments_per_sample = 0;
             p.endpoint_plugin_desired_redundancy = -7;
             p.builtin_discovery_plugins = 0x40;
             p.plugin_promiscuity_kind = 12;
         },
         {}},
    };
    for (const ConsistencyCase &c : cases) {
        // Every case gets a fresh default policy, so changes do not add up. The log is opened only
        // after the change has been made and is gone before the policy is finalized, so it holds
        // the lines of the check alone.
        Config config;
        c.change(config.policy);
        DdsLog log;
        EXPECT_EQ(DDS_DiscoveryConfigQosPolicy_is_consistent(&config.policy, nullptr, nullptr) != 0,
                  c.warnings.empty())
            << c.name;
        EXPECT_EQ(log.lines(), c.warnings) << c.name;
    }
}

// Like ConsistencyCase, but for a bare writer record. With no policy around it, a failure logs one
// line instead of two.
struct WriterCase {
    const char *name;
    std::function<void(DDS_RtpsReliableWriterProtocol_t &)> change;
    std::vector<std::string> warnings;
};

TEST(ReliableProtocolBounds, WriterRulesInOrder) {
    const std::vector<WriterCase> cases = {
        {"low watermark above its bound",
         [](auto &w) { w.low_watermark = 100000001; },
         {one(WRITER_CHECK, "low_watermark")}},
        {"unlimited high watermark",
         [](auto &w) {
             // A high watermark of -1 stands for no limit: a low watermark of 50 passes although
             // it is numerically larger. With a finite limit the low one must be strictly smaller,
             // so 1 against 1 fails in the equal watermarks case.
             w.high_watermark = -1;
             w.low_watermark = 50;
         },
         {}},
        {"high watermark -2", [](auto &w) { w.high_watermark = -2; }, {one(WRITER_CHECK, "high_watermark")}},
        {"equal watermarks",
         [](auto &w) { w.low_watermark = 1; },
         {two(WRITER_CHECK, "high_watermark", "low_watermark")}},
        {"zero heartbeat period",
         [](auto &w) {
             // The fast and late joiner periods stay at three seconds and are now longer than the
             // normal one, but the zero period is reported first and alone.
             w.heartbeat_period = {0, 0};
         },
         {one(WRITER_CHECK, "heartbeat_period")}},
        {"late joiner above the period",
         [](auto &w) {
             // One nanosecond above the three second period is already too long for the relation.
             w.late_joiner_heartbeat_period = {3, 1};
         },
         {two(WRITER_CHECK, "late_joiner_heartbeat_period", "heartbeat_period")}},
        {"unlimited retries", [](auto &w) { w.max_heartbeat_retries = -1; }, {}},
        {"negative heartbeats per max samples",
         [](auto &w) { w.heartbeats_per_max_samples = -1; },
         {one(WRITER_CHECK, "heartbeats_per_max_samples")}},
        {"minimum nack delay above a day",
         [](auto &w) {
             // A day is 86400 seconds, and this is one nanosecond more. The maximum is still zero,
             // so the relation is broken too; the field's own bound is tested first and gives a
             // single name.
             w.min_nack_response_delay = {86400, 1};
         },
         {one(WRITER_CHECK, "min_nack_response_delay")}},
        {"minimum nack delay above the maximum",
         [](auto &w) {
             // A valid value by itself, but above the maximum, which is zero by default. Raising
             // the minimum alone therefore always needs a larger maximum as well.
             w.min_nack_response_delay = {0, 1};
         },
         {two(WRITER_CHECK, "min_nack_response_delay", "max_nack_response_delay")}},
        {"maximum nack delay above a day",
         [](auto &w) {
             // The minimum remains zero and the relation holds, which leaves the maximum's own
             // bound as the only rule that can fail.
             w.max_nack_response_delay = {86401, 0};
         },
         {one(WRITER_CHECK, "max_nack_response_delay")}},
        {"infinite nack suppression",
         [](auto &w) { w.nack_suppression_duration = INFINITE; },
         {one(WRITER_CHECK, "nack_suppression_duration")}},
        {"bytes per nack at the bound", [](auto &w) { w.max_bytes_per_nack_response = 1073741824; }, {}},
        {"bytes per nack above the bound",
         [](auto &w) { w.max_bytes_per_nack_response = 1073741825; },
         {one(WRITER_CHECK, "max_bytes_per_nack_response")}},
        {"infinite minimum keep duration",
         [](auto &w) { w.disable_positive_acks_min_sample_keep_duration = INFINITE; },
         {one(WRITER_CHECK, "disable_positive_acks_min_sample_keep_duration")}},
        {"infinite separation",
         [](auto &w) { w.disable_positive_acks_sample_min_separation = INFINITE; },
         {one(WRITER_CHECK, "disable_positive_acks_sample_min_separation")}},
        {"adaptive keep durations crossed",
         [](auto &w) {
             // Two seconds against a maximum of one. Both are valid alone, so the relation is
             // reported.
             w.disable_positive_acks_min_sample_keep_duration = {2, 0};
         },
         {two(WRITER_CHECK, "disable_positive_acks_min_sample_keep_duration",
              "disable_positive_acks_max_sample_keep_duration")}},
        {"crossed keep durations without adaptation",
         [](auto &w) {
             w.disable_positive_acks_min_sample_keep_duration = {2, 0};
             // The order of the two keep durations matters only while adaptation is on. With it
             // off, the same crossed pair of two seconds and one second is accepted.
             w.disable_positive_acks_enable_adaptive_sample_keep_duration = DDS_BOOLEAN_FALSE;
         },
         {}},
        {"decrease factor 0",
         [](auto &w) { w.disable_positive_acks_decrease_sample_keep_duration_factor = 0; },
         {one(WRITER_CHECK, "disable_positive_acks_decrease_sample_keep_duration_factor")}},
        {"increase factor 50001",
         [](auto &w) { w.disable_positive_acks_increase_sample_keep_duration_factor = 50001; },
         {one(WRITER_CHECK, "disable_positive_acks_increase_sample_keep_duration_factor")}},
        {"zero minimum send window",
         [](auto &w) { w.min_send_window_size = 0; },
         {one(WRITER_CHECK, "min_send_window_size")}},
        {"zero maximum send window",
         [](auto &w) { w.max_send_window_size = 0; },
         {one(WRITER_CHECK, "max_send_window_size")}},
        {"negative send windows pass here",
         [](auto &w) {
             // Zero is refused for either size, as the two cases above show, but other negative
             // values than -1 pass, and the two are not compared: -5 as minimum and -9 as maximum
             // go through. A caller must not take this check as proof that the sizes make sense.
             w.min_send_window_size = -5;
             w.max_send_window_size = -9;
         },
         {}},
        {"window factors 100 and 100",
         [](auto &w) {
             // Each factor is one step outside its range, and only the increase is reported
             // because it is tested first. The decrease factor's bound needs the separate case
             // below, which changes nothing else.
             w.send_window_increase_factor = 100;
             w.send_window_decrease_factor = 100;
         },
         {one(WRITER_CHECK, "send_window_increase_factor")}},
        {"window factors 101 and 99",
         [](auto &w) {
             // The values closest to 100 that are accepted: the increase must be above 100 and the
             // decrease below it.
             w.send_window_increase_factor = 101;
             w.send_window_decrease_factor = 99;
         },
         {}},
        {"decrease factor 100",
         [](auto &w) { w.send_window_decrease_factor = 100; },
         {one(WRITER_CHECK, "send_window_decrease_factor")}},
        {"infinite window update period",
         [](auto &w) { w.send_window_update_period = INFINITE; },
         {one(WRITER_CHECK, "send_window_update_period")}},
        {"zero window update period",
         [](auto &w) {
             // Zero is accepted for this period, unlike for the heartbeat period; only the
             // infinite value in the case above is refused.
             w.send_window_update_period = {0, 0};
         },
         {}},
    };
    for (const WriterCase &c : cases) {
        // A new record for every case, taken from the initializer for discovery endpoint writers,
        // whose watermarks are 0 and 1 and whose periods are three seconds. The relations tried
        // above depend on these numbers. The record has no owned strings, so nothing needs
        // finalizing.
        DDS_RtpsReliableWriterProtocol_t protocol = DDS_DISCOVERY_CONFIG_ENDPOINT_WRITER_PROTOCOL_INITIALIZER;
        c.change(protocol);
        DdsLog log;
        EXPECT_EQ(DDS_RtpsReliableWriterProtocol_is_consistentI(&protocol) != 0, c.warnings.empty())
            << c.name;
        EXPECT_EQ(log.lines(), c.warnings) << c.name;
    }
    // The data writer's own values pass too.
    const DDS_RtpsReliableWriterProtocol_t writer = DDS_RtpsReliableWriterProtocol_t_INITIALIZER;
    EXPECT_TRUE(DDS_RtpsReliableWriterProtocol_is_consistentI(&writer));
}

TEST(ReliableProtocolBounds, ReaderAndBuiltinReaderLimitRules) {
    DDS_RtpsReliableReaderProtocol_t reader;
    // Fills the whole record, so it may be uninitialized before. This default has a response delay
    // of up to half a second, whereas the records in the discovery policy have zero.
    DDS_RtpsReliableReaderProtocol_get_builtin_default(&reader);
    EXPECT_TRUE(sameSpan(reader.min_heartbeat_response_delay, {0, 0}));
    EXPECT_TRUE(sameSpan(reader.max_heartbeat_response_delay, {0, 500000000}));
    EXPECT_TRUE(sameSpan(reader.heartbeat_suppression_duration, {0, 62500000}));
    EXPECT_TRUE(sameSpan(reader.nack_period, {5, 0}));
    DdsLog log;
    EXPECT_TRUE(DDS_RtpsReliableReaderProtocol_is_consistentI(&reader));
    // One second is above the half second maximum but within the field's own bound, so both names
    // are logged.
    reader.min_heartbeat_response_delay = {1, 0};
    EXPECT_FALSE(DDS_RtpsReliableReaderProtocol_is_consistentI(&reader));
    reader.min_heartbeat_response_delay = INFINITE;  // out of bounds before it is compared
    EXPECT_FALSE(DDS_RtpsReliableReaderProtocol_is_consistentI(&reader));
    reader.min_heartbeat_response_delay = {0, 0};
    // One nanosecond is the smallest period that passes, as zero is refused. The minimum delay was
    // set back first, otherwise the record would fail for that reason.
    reader.nack_period = {0, 1};
    EXPECT_TRUE(DDS_RtpsReliableReaderProtocol_is_consistentI(&reader));
    // Four checks ran into this log, and only the two refused ones may have left a line.
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  two(READER_CHECK, "min_heartbeat_response_delay", "max_heartbeat_response_delay"),
                  one(READER_CHECK, "min_heartbeat_response_delay"),
              }));

    struct LimitCase {
        std::function<void(DDS_BuiltinTopicReaderResourceLimits_t &)> change;
        std::vector<std::string> warnings;
    };
    // Each case changes the default limits, which are 64 initial samples and infos, 2 outstanding
    // reads and 1024 samples per read, with -1 for the other maximums. A maximum of 63 is below
    // the 64 initial samples and fails, while 64 passes because equality is allowed. Neither 0 nor
    // -2 counts as unlimited, and both fail the maximum's own bound.
    const std::vector<LimitCase> cases = {
        {[](auto &l) { l.initial_samples = 1000001; }, {one(LIMITS_CHECK, "initial_samples")}},
        {[](auto &l) { l.max_samples = 0; }, {one(LIMITS_CHECK, "max_samples")}},
        {[](auto &l) { l.max_samples = 63; }, {two(LIMITS_CHECK, "initial_samples", "max_samples")}},
        {[](auto &l) { l.max_samples = 64; }, {}},
        {[](auto &l) { l.initial_infos = 0; }, {one(LIMITS_CHECK, "initial_infos")}},
        {[](auto &l) { l.max_infos = -2; }, {one(LIMITS_CHECK, "max_infos")}},
        {[](auto &l) { l.initial_outstanding_reads = 1025; },
         {one(LIMITS_CHECK, "initial_outstanding_reads")}},
        {[](auto &l) { l.max_outstanding_reads = 1025; }, {one(LIMITS_CHECK, "max_outstanding_reads")}},
        {[](auto &l) { l.max_outstanding_reads = 1; },
         {two(LIMITS_CHECK, "initial_outstanding_reads", "max_outstanding_reads")}},
        {[](auto &l) { l.max_samples_per_read = 0; }, {one(LIMITS_CHECK, "max_samples_per_read")}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        DDS_BuiltinTopicReaderResourceLimits_t limits = DDS_BuiltinTopicReaderResourceLimits_t_INITIALIZER;
        cases[i].change(limits);
        // The log outlives the cases here and still holds the reader warnings from above, so it
        // has to be emptied before every check.
        log.clear();
        EXPECT_EQ(DDS_BuiltinTopicReaderResourceLimits_is_consistent(&limits) != 0, cases[i].warnings.empty())
            << "case " << i;
        EXPECT_EQ(log.lines(), cases[i].warnings) << "case " << i;
    }
}

// ---- against a participant's flow controllers ----

// A presentation participant with the default flow controller and one named "fast"; both are
// destroyed before the participant.
class FlowControllerParticipant : public ::testing::Test {
protected:
    void SetUp() override {
        PRESParticipantProperty property = PRES_PARTICIPANT_PROPERTY_DEFAULT;
        // Switched off in the property before the participant is created from it.
        property.remoteParticipantLivelinessCheck = 0;
        ASSERT_NE(f.create(&property), nullptr);
        // The participant does not come with a default flow controller of its own in this fixture,
        // so one is created under the built-in name. Empty and NULL names in asynchronous modes,
        // and the default policy's names, resolve to it.
        defaultController = PRESParticipant_createFlowController(
            f.participant, nullptr, DDS_DEFAULT_FLOW_CONTROLLER_NAME, 1, nullptr, f.worker);
        // Both results are stored in members before either is asserted. If one creation fails,
        // TearDown still finds the other controller and destroys it.
        fast = PRESParticipant_createFlowController(f.participant, nullptr, "fast", 0, nullptr, f.worker);
        ASSERT_NE(defaultController, nullptr);
        ASSERT_NE(fast, nullptr);
    }
    void TearDown() override {
        for (PRESFlowController *controller : {fast, defaultController}) {
            // TearDown also runs after a fatal failure in SetUp, and in that case a controller may
            // never have been created. The members start as nullptr for this reason.
            if (controller != nullptr) {
                EXPECT_TRUE(
                    PRESParticipant_destroyFlowController(f.participant, nullptr, controller, f.worker));
            }
        }
    }
    prestest::ParticipantFixture f;
    PRESFlowController *defaultController = nullptr;
    PRESFlowController *fast = nullptr;
};

TEST_F(FlowControllerParticipant, PublishModeNamesMustBeKnownFlowControllers) {
    // The participant is optional in the check: without one there is nothing to search, and an
    // unknown name is accepted.
    struct Case {
        DDS_PublishModeQosPolicy mode;
        bool withParticipant;
        std::vector<std::string> warnings;
    };
    // The modes need writable char pointers, so the names are local arrays. They are not heap
    // strings, and these modes must not be finalized or given to get_default, which would try to
    // free them.
    char fastName[] = "fast";
    char missing[] = "missing";
    char empty[] = "";
    // An empty or NULL name passes with a participant too, since it stands for the default
    // controller and is not looked up. The lookup does not depend on the kind: a missing name is
    // refused for a synchronous mode as well.
    const std::vector<Case> cases = {
        {{DDS_ASYNCHRONOUS_PUBLISH_MODE_QOS, fastName}, true, {}},
        {{DDS_SYNCHRONOUS_PUBLISH_MODE_QOS, missing},
         true,
         {badParameter(MODE_CHECK, "flow_controller_name not found")}},
        {{DDS_SYNCHRONOUS_PUBLISH_MODE_QOS, missing}, false, {}},  // nothing to look in
        {{DDS_ASYNCHRONOUS_PUBLISH_MODE_QOS, empty}, true, {}},
        {{DDS_ASYNCHRONOUS_PUBLISH_MODE_QOS, nullptr}, true, {}},
        {{2, fastName}, true, {badParameter(MODE_CHECK, "kind")}},
        // The name is looked up first.
        {{2, missing}, true, {badParameter(MODE_CHECK, "flow_controller_name not found")}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        DdsLog log;
        EXPECT_EQ(DDS_PublishModeQosPolicy_is_consistentI(
                      &cases[i].mode, cases[i].withParticipant ? f.participant : nullptr, f.worker) != 0,
                  cases[i].warnings.empty())
            << "case " << i;
        EXPECT_EQ(log.lines(), cases[i].warnings) << "case " << i;
    }
    // Through the discovery configuration, with the participant.
    Config config;
    // The other two modes keep the default name, which is found because the fixture created that
    // controller. The publication mode is checked first and passes, so the failure belongs to the
    // subscription mode alone.
    DDS_PublishModeQosPolicy_finalize(&config.policy.subscription_writer_publish_mode);
    config.policy.subscription_writer_publish_mode.flow_controller_name = DDS_String_dup("missing");
    DdsLog log;
    EXPECT_TRUE(DDS_DiscoveryConfigQosPolicy_is_consistent(&config.policy, nullptr, f.worker));
    // The only difference from the accepted call above is the participant. The two lines in the
    // log, the mode's own and then the policy's, thus both come from this call.
    EXPECT_FALSE(DDS_DiscoveryConfigQosPolicy_is_consistent(&config.policy, f.participant, f.worker));
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{badParameter(MODE_CHECK, "flow_controller_name not found"),
                                        one(CHECK, "subscription_writer_publish_mode")}));
}

TEST_F(FlowControllerParticipant, PublishModeSelectsTheWritersFlowControllerAndReadsItBack) {
    // One property is reused for all cases and again for the way back, so each conversion must set
    // the controller itself and cannot depend on a clean start.
    PRESPsWriterProperty property = PRES_PS_WRITER_PROPERTY_DEFAULT;
    char fastName[] = "fast";
    char missing[] = "missing";
    char empty[] = "";
    // The expected controller is checked even when the conversion fails, so a refused name must
    // leave NULL and not the earlier pointer.
    struct Case {
        DDS_PublishModeQosPolicy mode;
        PRESFlowController *expected;
        DDS_ReturnCode_t result;
        bool warned;
    };
    // In asynchronous mode a known name selects its controller, an empty or NULL name selects the
    // default one, and an unknown name is an error. In synchronous mode the controller is NULL and
    // the name is ignored, even though "fast" exists.
    const std::vector<Case> cases = {
        {{DDS_ASYNCHRONOUS_PUBLISH_MODE_QOS, fastName}, fast, DDS_RETCODE_OK, false},
        {{DDS_ASYNCHRONOUS_PUBLISH_MODE_QOS, empty}, defaultController, DDS_RETCODE_OK, false},
        {{DDS_ASYNCHRONOUS_PUBLISH_MODE_QOS, nullptr}, defaultController, DDS_RETCODE_OK, false},
        {{DDS_ASYNCHRONOUS_PUBLISH_MODE_QOS, missing}, nullptr, DDS_RETCODE_BAD_PARAMETER, true},
        {{DDS_SYNCHRONOUS_PUBLISH_MODE_QOS, fastName}, nullptr, DDS_RETCODE_OK, false},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        // The property is preloaded with a controller that is wrong for the case: normally "fast",
        // or the default one where "fast" is expected. If the conversion left the field alone, the
        // comparison below would fail.
        property.flowController = fast;  // overwritten every time
        if (cases[i].expected == fast) {
            property.flowController = defaultController;
        }
        DdsLog log;
        EXPECT_EQ(DDS_PublishModeQosPolicy_to_presentation_qos_policy(&cases[i].mode, &property,
                                                                      f.participant, f.worker),
                  cases[i].result)
            << "case " << i;
        EXPECT_EQ(property.flowController, cases[i].expected) << "case " << i;
        EXPECT_EQ(log.lines(), cases[i].warned ? std::vector<std::string>{badParameter(
                                                     "DDS_PublishModeQosPolicy_to_presentation_qos_policy:",
                                                     "flow_controller_name")}
                                               : std::vector<std::string>{})
            << "case " << i;
    }

    // Back: a controller makes the mode asynchronous with an owned copy of its name.
    DDS_PublishModeQosPolicy mode = DDS_PublishModeQosPolicy_INITIALIZER;
    // Puts the shared built-in pointer in place, which the conversion below must replace without
    // freeing it.
    DDS_PublishModeQosPolicy_get_default(&mode);
    property.flowController = fast;
    ASSERT_EQ(DDS_PublishModeQosPolicy_from_presentation_qos_policy(&mode, &property, f.worker),
              DDS_RETCODE_OK);
    EXPECT_EQ(mode.kind, DDS_ASYNCHRONOUS_PUBLISH_MODE_QOS);
    EXPECT_STREQ(mode.flow_controller_name, "fast");
    // The text is the controller's name but the string is not. If the mode merely pointed at the
    // controller's own string, finalizing the mode would free memory it does not own.
    EXPECT_NE(mode.flow_controller_name, PRESFlowController_getName(fast, f.worker));
    // None: synchronous with an owned copy of the default name (the owned "fast" is freed).
    property.flowController = nullptr;
    ASSERT_EQ(DDS_PublishModeQosPolicy_from_presentation_qos_policy(&mode, &property, f.worker),
              DDS_RETCODE_OK);
    EXPECT_EQ(mode.kind, DDS_SYNCHRONOUS_PUBLISH_MODE_QOS);
    EXPECT_STREQ(mode.flow_controller_name, "DDS_DEFAULT_FLOW_CONTROLLER_NAME");
    // Here even the default name is a private copy, while get_default stores the shared pointer.
    // The mode therefore has to be finalized at the end to avoid a leak.
    EXPECT_NE(mode.flow_controller_name, DDS_DEFAULT_FLOW_CONTROLLER_NAME);
    DDS_PublishModeQosPolicy_finalize(&mode);
}

// ---- conversions ----

// A configuration in which every converted setting has a value of its own, so that a setting
// carried to the wrong place shows.
void giveDistinctValues(DDS_DiscoveryConfigQosPolicy &p) {
    // The numbers are grouped so that a misplaced one can be traced: nack periods are 11 to 14,
    // heartbeat periods 21 to 24, fragment limits 31 to 33 and latency budgets 41 to 43. A
    // subscription reader showing 11, for instance, was given the publication reader's period.
    // Only whole seconds are used, so the converted clocks compare exactly.
    p.participant_liveliness_lease_duration = {101, 0};
    p.participant_liveliness_assert_period = {31, 0};
    p.max_liveliness_loss_detection_period = {61, 0};
    p.initial_participant_announcements = 7;
    p.min_initial_participant_announcement_period = {2, 0};
    p.max_initial_participant_announcement_period = {4, 0};
    p.publication_reader.nack_period = {11, 0};
    p.subscription_reader.nack_period = {12, 0};
    p.participant_message_reader.nack_period = {13, 0};
    p.participant_proxy_reader.nack_period = {14, 0};
    p.publication_writer.heartbeat_period = {21, 0};
    p.subscription_writer.heartbeat_period = {22, 0};
    p.participant_message_writer.heartbeat_period = {23, 0};
    p.participant_state_writer.heartbeat_period = {24, 0};
    p.publication_reader_fragmentation.max_fragments_per_sample = 31;
    p.subscription_reader_fragmentation.max_fragments_per_sample = 32;
    p.participant_proxy_reader_fragmentation.max_fragments_per_sample = 33;
    p.publication_writer_latency_budget = {41, 0};
    p.subscription_writer_latency_budget = {42, 0};
    p.participant_state_writer_latency_budget = {43, 0};
    p.endpoint_discovery_announced_participants_only = DDS_BOOLEAN_TRUE;
}

TEST_F(FlowControllerParticipant, ParticipantDiscoveryPropertyTakesItsSettings) {
    Config config;
    giveDistinctValues(config.policy);
    // The name is still the default policy's built-in one, so the conversion has to look it up in
    // the participant and find the fixture's default controller. In synchronous mode the result
    // would be NULL.
    config.policy.participant_state_writer_publish_mode.kind = DDS_ASYNCHRONOUS_PUBLISH_MODE_QOS;
    DISCSimpleParticipantDiscoveryPluginProperty property =
        DISCSimpleParticipantDiscoveryPluginProperty_default();
    // The participant property policy is NULL, so there is no override for the announcements on
    // enable, and both counts below are expected to come from the same setting, 7. The conversion
    // returns 0 on success and 1 on failure.
    ASSERT_EQ(DDS_DiscoveryConfigQosPolicy_to_spdp_property(&config.policy, &property, nullptr, f.participant,
                                                            f.worker),
              0);
    EXPECT_EQ(property.initialAnnouncements, 7);
    EXPECT_EQ(property.initialAnnouncementsOnEnable, 7);
    EXPECT_TRUE(sameClock(property.leaseDuration, seconds(101)));
    EXPECT_TRUE(sameClock(property.assertPeriod, seconds(31)));
    EXPECT_TRUE(sameClock(property.minInitialAnnouncementPeriod, seconds(2)));
    EXPECT_TRUE(sameClock(property.maxInitialAnnouncementPeriod, seconds(4)));
    EXPECT_TRUE(sameClock(property.participantStateWriter.protocol.heartbeatPeriod, seconds(24)));
    // This is the default's unlimited retry count, which giveDistinctValues leaves alone. The
    // initial value would have given 10.
    EXPECT_EQ(property.participantStateWriter.protocol.maxHeartbeatRetries, -1);
    EXPECT_TRUE(sameClock(property.participantStateWriter.latencyBudget, seconds(43)));
    EXPECT_EQ(property.participantStateWriter.flowController, defaultController);
    EXPECT_TRUE(sameClock(property.participantProxyReader.protocol.nackPeriod, seconds(14)));
    EXPECT_EQ(property.participantProxyReader.readerResourceLimits.maxFragmentsPerSample, 33);
}

TEST(DiscoveryConfigConversions, AnnouncementsOnEnableComeFromTheParticipantsProperty) {
    struct Case {
        const char *value;  // NULL: no such property
        int result;
        int32_t onEnable;
        bool printed;
    };
    // The policy itself asks for 5 announcements, which remains the result without a property. A
    // number replaces it, zero included. Text is read leniently: " 12abc" skips the blank and
    // stops at the letter, giving 12. A negative number, however large, makes the conversion
    // return 1, print a message and leave the 5 in place.
    const std::vector<Case> cases = {
        {nullptr, 0, 5, false},   {"2", 0, 2, false}, {"0", 0, 0, false},
        {" 12abc", 0, 12, false}, {"-1", 1, 5, true}, {"-99999999999", 1, 5, true},
    };
    for (const Case &c : cases) {
        Config config;
        DDS_PropertyQosPolicy participantProperty;
        ASSERT_EQ(DDS_PropertyQosPolicy_initialize(&participantProperty), DDS_RETCODE_OK);
        if (c.value != nullptr) {
            ASSERT_EQ(DDS_PropertyQosPolicyHelper_add_property(
                          &participantProperty,
                          "dds.participant.discovery_config.initial_participant_announcements_on_enable",
                          c.value, DDS_BOOLEAN_FALSE),
                      DDS_RETCODE_OK);
        }
        DISCSimpleParticipantDiscoveryPluginProperty property =
            DISCSimpleParticipantDiscoveryPluginProperty_default();
        DdsLog log;
        // No participant or worker is needed, because the default state writer mode is synchronous
        // and selects no flow controller.
        EXPECT_EQ(DDS_DiscoveryConfigQosPolicy_to_spdp_property(&config.policy, &property,
                                                                &participantProperty, nullptr, nullptr),
                  c.result)
            << (c.value ? c.value : "none");
        // The property governs only the announcements on enable. The ordinary count remains the
        // policy's 5 in every case, the refused ones included.
        EXPECT_EQ(property.initialAnnouncements, 5);
        EXPECT_EQ(property.initialAnnouncementsOnEnable, c.onEnable) << (c.value ? c.value : "none");
        // The message must appear for the refused values and must be absent for the others, so it
        // is compared with the case's flag and not just searched for.
        EXPECT_EQ(
            log.contains("DDS_DiscoveryConfigQosPolicy_to_spdp_property: the value of the property "
                         "'dds.participant.discovery_config.initial_participant_announcements_on_enable' "
                         "is not valid\n"),
            c.printed)
            << log.text();
        DDS_PropertyQosPolicy_finalize(&participantProperty);
    }
}

TEST_F(FlowControllerParticipant, EndpointDiscoveryPropertyTakesEachEndpointsOwnSettings) {
    Config config;
    giveDistinctValues(config.policy);
    // Only the subscription writer becomes asynchronous. The publication writer stays synchronous,
    // so applying one writer's mode to both would show in one of the two controllers.
    config.policy.subscription_writer_publish_mode.kind = DDS_ASYNCHRONOUS_PUBLISH_MODE_QOS;
    DDS_PublishModeQosPolicy_finalize(&config.policy.subscription_writer_publish_mode);
    config.policy.subscription_writer_publish_mode.flow_controller_name = DDS_String_dup("fast");
    const MIGGuidPrefix prefix = {1, 2, 3};
    DISCSimpleEndpointDiscoveryPluginProperty property =
        DISCSimpleEndpointDiscoveryPluginProperty_default(prefix, 1);
    property.publicationWriter.flowController = fast;  // a synchronous mode clears it
    ASSERT_EQ(
        DDS_DiscoveryConfigQosPolicy_to_sedp_property(&config.policy, &property, f.participant, f.worker), 0);
    // The setting is a DDS boolean and arrives as 1. It is false by default, and
    // giveDistinctValues turned it on.
    EXPECT_EQ(property.announcedOnly, 1);
    EXPECT_TRUE(sameClock(property.publicationReader.protocol.nackPeriod, seconds(11)));
    EXPECT_EQ(property.publicationReader.readerResourceLimits.maxFragmentsPerSample, 31);
    EXPECT_TRUE(sameClock(property.subscriptionReader.protocol.nackPeriod, seconds(12)));
    EXPECT_EQ(property.subscriptionReader.readerResourceLimits.maxFragmentsPerSample, 32);
    EXPECT_TRUE(sameClock(property.publicationWriter.protocol.heartbeatPeriod, seconds(21)));
    EXPECT_TRUE(sameClock(property.publicationWriter.latencyBudget, seconds(41)));
    EXPECT_EQ(property.publicationWriter.flowController, nullptr);
    EXPECT_TRUE(sameClock(property.subscriptionWriter.protocol.heartbeatPeriod, seconds(22)));
    EXPECT_TRUE(sameClock(property.subscriptionWriter.latencyBudget, seconds(42)));
    EXPECT_EQ(property.subscriptionWriter.flowController, fast);
}

TEST(DiscoveryConfigConversions, LivelinessServiceAndParticipantProperties) {
    Config config;
    giveDistinctValues(config.policy);
    PRESInterParticipantProperty liveliness;
    // The conversion sets only the protocol parts it knows, so the record is zeroed and both
    // templates get the ordinary reader and writer defaults first. Everything it leaves alone then
    // has a defined value.
    memset(&liveliness, 0, sizeof(liveliness));
    liveliness.readerTemplate = PRES_PS_READER_PROPERTY_DEFAULT;
    liveliness.writerTemplate = PRES_PS_WRITER_PROPERTY_DEFAULT;
    ASSERT_EQ(DDS_DiscoveryConfigQosPolicy_to_liveliness_property(&config.policy, &liveliness), 0);
    EXPECT_TRUE(sameClock(liveliness.readerTemplate.protocol.nackPeriod, seconds(13)));
    EXPECT_TRUE(sameClock(liveliness.writerTemplate.protocol.heartbeatPeriod, seconds(23)));
    // This value was not changed by giveDistinctValues and belongs to the participant message
    // writer alone; the other discovery writers have 131072. Together with the 23 second heartbeat
    // it shows that the whole record came from the right place.
    EXPECT_EQ(liveliness.writerTemplate.protocol.maxBytesPerNackResponse, 9216);

    PRESPsServiceProperty service;
    memset(&service, 0, sizeof(service));
    DDS_DiscoveryConfigQosPolicy_to_service_property(&config.policy, &service);
    EXPECT_TRUE(sameClock(service.maxLivelinessLossDetectionPeriod, seconds(61)));
    // Infinity has to be recognized on the way back, since its fraction 0xffffffff is not a number
    // of nanoseconds: it becomes 0x7fffffff in both words of the duration.
    service.maxLivelinessLossDetectionPeriod = CLOCK_INFINITE;
    DDS_DiscoveryConfigQosPolicy_from_service_property(&config.policy, &service);
    EXPECT_TRUE(sameSpan(config.policy.max_liveliness_loss_detection_period, INFINITE));

    // The presentation participant: the purge flag and the promiscuity both ways.
    struct Case {
        DDS_Long purgeKind;
        DDS_Long promiscuity;
        int32_t flag;
        int32_t presentationPromiscuity;
        DDS_Long promiscuityBack;
    };
    // The purge kind turns into a flag, 1 for purging by liveliness and 0 for no purge, and
    // returns unchanged. Promiscuity 1 and 0xFFFF pass through as they are, while an unknown 7
    // becomes 1, so that one does not survive the round trip.
    const std::vector<Case> cases = {
        {DDS_LIVELINESS_BASED_REMOTE_PARTICIPANT_PURGE, 1, 1, 1, 1},
        {DDS_NO_REMOTE_PARTICIPANT_PURGE, 0xFFFF, 0, 0xFFFF, 0xFFFF},
        {DDS_NO_REMOTE_PARTICIPANT_PURGE, 7, 0, 1, 1},
    };
    for (const Case &c : cases) {
        Config policy;
        giveDistinctValues(policy.policy);
        policy.policy.remote_participant_purge_kind = c.purgeKind;
        policy.policy.plugin_promiscuity_kind = c.promiscuity;
        PRESParticipantProperty participant = PRES_PARTICIPANT_PROPERTY_DEFAULT;
        DDS_DiscoveryConfigQosPolicy_to_presentation_qos_policy(&policy.policy, &participant);
        EXPECT_TRUE(sameClock(participant.leaseDuration, seconds(101)));
        EXPECT_EQ(participant.remoteParticipantLivelinessCheck, c.flag);
        // The maximum loss detection period serves as the check period of the participant and, in
        // the service property above, as the service's own maximum. Both must follow the one
        // policy setting.
        EXPECT_TRUE(sameClock(participant.remoteParticipantLivelinessCheckPeriod, seconds(61)));
        EXPECT_EQ(participant.pluginPromiscuityKind, c.presentationPromiscuity);

        // Starts from the initial value, with a lease of 100 seconds and a loss detection period
        // of 60, so the 101 and 61 expected below can only have come from the participant's
        // property.
        Config back(false);
        DDS_DiscoveryConfigQosPolicy_from_presentation_qos_policy(&back.policy, &participant);
        EXPECT_TRUE(sameSpan(back.policy.participant_liveliness_lease_duration, {101, 0}));
        EXPECT_EQ(back.policy.remote_participant_purge_kind, c.purgeKind);
        EXPECT_TRUE(sameSpan(back.policy.max_liveliness_loss_detection_period, {61, 0}));
        EXPECT_EQ(back.policy.plugin_promiscuity_kind, c.promiscuityBack);
    }
}

TEST(ReliableProtocolConversions, EveryWriterAndReaderSettingTravelsBothWays) {
    DDS_RtpsReliableWriterProtocol_t w;
    memset(&w, 0, sizeof(w));  // the padding too: the round trip is compared octet for octet
    // A running number gives the numeric settings the values 1 to 21 in the order assigned, so a
    // swapped pair shows at once. The flags are set to the opposite of their defaults for the same
    // purpose. The record would not pass the consistency check, with a fast heartbeat of 4 seconds
    // above the normal 3, but the conversions do not test bounds.
    DDS_Long next = 1;
    w.low_watermark = next++;
    w.high_watermark = next++;
    w.heartbeat_period = {next++, 0};
    w.fast_heartbeat_period = {next++, 0};
    w.late_joiner_heartbeat_period = {next++, 0};
    w.max_heartbeat_retries = next++;
    w.inactivate_nonprogressing_readers = DDS_BOOLEAN_TRUE;
    w.heartbeats_per_max_samples = next++;
    w.min_nack_response_delay = {next++, 0};
    w.max_nack_response_delay = {next++, 0};
    w.nack_suppression_duration = {next++, 0};
    w.max_bytes_per_nack_response = next++;
    w.disable_positive_acks_min_sample_keep_duration = {next++, 0};
    w.disable_positive_acks_max_sample_keep_duration = {next++, 0};
    w.disable_positive_acks_sample_min_separation = {next++, 0};
    w.disable_positive_acks_enable_adaptive_sample_keep_duration = DDS_BOOLEAN_FALSE;
    w.disable_positive_acks_enable_spin_wait = DDS_BOOLEAN_TRUE;
    w.disable_positive_acks_decrease_sample_keep_duration_factor = next++;
    w.disable_positive_acks_increase_sample_keep_duration_factor = next++;
    w.min_send_window_size = next++;
    w.max_send_window_size = next++;
    w.send_window_update_period = {next++, 0};
    w.send_window_increase_factor = next++;
    w.send_window_decrease_factor = next++;

    // The target starts from the default protocol, whose values a forgotten setting would keep.
    PRESPsWriterProtocol p = PRES_PS_WRITER_PROPERTY_DEFAULT.protocol;
    DDS_RtpsReliableWriterProtocol_to_presentation_qos_policy(&w, &p);
    EXPECT_EQ(p.lowWatermark, 1);
    EXPECT_EQ(p.highWatermark, 2);
    EXPECT_TRUE(sameClock(p.heartbeatPeriod, seconds(3)));
    EXPECT_TRUE(sameClock(p.fastHeartbeatPeriod, seconds(4)));
    EXPECT_TRUE(sameClock(p.lateJoinerHeartbeatPeriod, seconds(5)));
    EXPECT_EQ(p.maxHeartbeatRetries, 6);
    EXPECT_EQ(p.inactivateNonprogressingReaders, 1);
    EXPECT_EQ(p.heartbeatsPerMaxSamples, 7);
    EXPECT_TRUE(sameClock(p.minNackResponseDelay, seconds(8)));
    EXPECT_TRUE(sameClock(p.maxNackResponseDelay, seconds(9)));
    EXPECT_TRUE(sameClock(p.nackSuppressionDuration, seconds(10)));
    EXPECT_EQ(p.maxBytesPerNackResponse, 11);
    EXPECT_TRUE(sameClock(p.minSampleKeepDuration, seconds(12)));
    EXPECT_TRUE(sameClock(p.maxSampleKeepDuration, seconds(13)));
    EXPECT_TRUE(sameClock(p.sampleMinSeparation, seconds(14)));
    EXPECT_EQ(p.adaptiveKeepDuration, 0);
    // The spin wait flag lands in this field, next to the adaptation flag. The two are set to
    // different values above so that swapping them is noticed.
    EXPECT_EQ(p.adaptiveKeepDurationSecondFlag, 1);
    EXPECT_EQ(p.keepDurationDecreaseFactor, 15);
    EXPECT_EQ(p.keepDurationIncreaseFactor, 16);
    EXPECT_EQ(p.minSendWindowSize, 17);
    EXPECT_EQ(p.maxSendWindowSize, 18);
    EXPECT_TRUE(sameClock(p.sendWindowUpdatePeriod, seconds(19)));
    EXPECT_EQ(p.sendWindowIncreaseFactor, 20);
    EXPECT_EQ(p.sendWindowDecreaseFactor, 21);

    DDS_RtpsReliableWriterProtocol_t back;
    // Zeroed just as the source was, so that the padding agrees and the whole records can be
    // compared with memcmp. Any setting lost in either direction would remain zero and differ.
    memset(&back, 0, sizeof(back));
    DDS_RtpsReliableWriterProtocol_from_presentation_qos_policy(&back, &p);
    EXPECT_EQ(memcmp(&back, &w, sizeof(w)), 0);
    // Presentation values that have no exact DDS counterpart are brought to one: any of the
    // negative retry counts, here -5, is to read as the unlimited -1, and a nonzero flag such as 7
    // as DDS_BOOLEAN_TRUE.
    p.maxHeartbeatRetries = -5;
    p.inactivateNonprogressingReaders = 7;
    DDS_RtpsReliableWriterProtocol_from_presentation_qos_policy(&back, &p);
    EXPECT_EQ(back.max_heartbeat_retries, -1);
    EXPECT_EQ(back.inactivate_nonprogressing_readers, DDS_BOOLEAN_TRUE);

    // In field order: minimum and maximum response delay, heartbeat suppression and nack period.
    // The infinite nack period puts the special value through both directions along with the
    // ordinary ones.
    const DDS_RtpsReliableReaderProtocol_t r = {{1, 0}, {2, 0}, {3, 0}, INFINITE};
    PRESPsReaderProtocol rp = PRES_PS_READER_PROPERTY_DEFAULT.protocol;
    DDS_RtpsReliableReaderProtocol_to_presentation_qos_policy(&r, &rp);
    EXPECT_TRUE(sameClock(rp.minHeartbeatResponseDelay, seconds(1)));
    EXPECT_TRUE(sameClock(rp.maxHeartbeatResponseDelay, seconds(2)));
    EXPECT_TRUE(sameClock(rp.heartbeatSuppressionDuration, seconds(3)));
    EXPECT_TRUE(sameClock(rp.nackPeriod, CLOCK_INFINITE));
    DDS_RtpsReliableReaderProtocol_t rBack;
    memset(&rBack, 0, sizeof(rBack));
    DDS_RtpsReliableReaderProtocol_from_presentation_qos_policy(&rBack, &rp);
    EXPECT_EQ(memcmp(&rBack, &r, sizeof(r)), 0);

    // The numbers are, in field order, the maximum of fragmented samples, the initial count, the
    // maximum per remote writer and the fragments per sample, between the two flags. Both flags
    // are true, the opposite of the discovery defaults.
    const DDS_BuiltinReaderFragmentationResourceLimits_t fragmentation = {DDS_BOOLEAN_TRUE, 10, 2, 3, 4,
                                                                          DDS_BOOLEAN_TRUE};
    PRESPsReaderResourceLimitsQosPolicy limits = PRES_PS_READER_PROPERTY_DEFAULT.readerResourceLimits;
    DDS_BuiltinReaderFragmentationResourceLimits_to_presentation_qos_policy(&fragmentation, &limits);
    EXPECT_EQ(limits.disableFragmentationSupport, 1);
    EXPECT_EQ(limits.maxFragmentedSamples, 10);
    EXPECT_EQ(limits.initialFragmentedSamples, 2);
    EXPECT_EQ(limits.maxFragmentedSamplesPerRemoteWriter, 3);
    EXPECT_EQ(limits.maxFragmentsPerSample, 4);
    EXPECT_EQ(limits.dynamicallyAllocateFragmentedSamples, 1);
}

}  // namespace
