// The data writer QoS: its initial and default values, the record's rules in their order with
// the exact warnings (the writer's own policies, the cross rules between the protocol, the
// resource limits and batching), the support check of the durable history, deep copies (and a
// copy that fails part way), and the round trip through the writer property.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dds_c/dds_channel_settings.h"
#include "dds_c/dds_locator.h"
#include "dds_c/dds_string.h"
#include "dds_c/dds_topic_qos.h"
#include "dds_c/dds_writer_qos.h"
#include "dds_c/qos/writer_qos_presentation.h"
#include "dds_c/tests/configurator_fixture.h"
#include "dds_c/tests/qos_check_log.h"
#include "pres/participant/flow_controller.h"
#include "pres/tests/participant_fixture.h"
#include "wire/netio/transport_plugin.h"

namespace {

// These prefixes begin the log lines the checks write. A broken policy is usually reported twice:
// first by its own check with the member's name, then by the record's check with the policy's
// name, so an expected list reads from the inside out. The rules between policies log a single
// line that names both members. The texts are compared exactly, so any change of wording breaks
// these tests.
constexpr const char *CHECK = "DDS_DataWriterQos_is_consistentI:";
constexpr const char *LIMITS_CHECK = "DDS_DataWriterResourceLimitsQosPolicy_is_consistentI:";
constexpr const char *BATCH_CHECK = "DDS_BatchQosPolicy_is_consistentI:";
constexpr const char *PROTOCOL_CHECK = "DDS_DataWriterProtocolQosPolicy_is_consistentI:";
constexpr const char *RELIABLE_CHECK = "DDS_RtpsReliableWriterProtocol_is_consistentI:";
constexpr const char *SUPPORT_CHECK = "DDS_DataWriterQos_is_supportedI:";

// A record that finalizes itself, at its default (or initial) value.
struct Qos {
    DDS_DataWriterQos qos;
    // The default record and the initialized record come from different calls, and the tests below
    // show that they differ in the flow controller name. The checks here are EXPECT ones because a
    // fatal gtest assertion returns from its function, which a constructor does not allow.
    explicit Qos(bool defaults = true) {
        memset(&qos, 0x5a, sizeof(qos));  // a fresh record holds no buffers, only noise
        if (defaults) {
            EXPECT_EQ(DDS_DataWriterQos_get_defaultI(&qos), DDS_RETCODE_OK);
        } else {
            EXPECT_EQ(DDS_DataWriterQos_initialize(&qos), DDS_RETCODE_OK);
        }
    }
    // Finalizing here frees whatever a test put into the record, so tests can add strings and
    // elements without cleaning up. Memory lent to one of its sequences has to be taken back
    // before this runs.
    ~Qos() { EXPECT_EQ(DDS_DataWriterQos_finalize(&qos), DDS_RETCODE_OK); }
    // A member-by-member copy would leave two records pointing at the same buffers, and both
    // destructors would then finalize them.
    Qos(const Qos &) = delete;
    Qos &operator=(const Qos &) = delete;
};

// A participant with the default resource limits and nothing else.
struct Participant {
    // The limits live beside the participant that points to them, so the pair has to stay in
    // place: the pointer in a copied Participant would still lead to the limits of the one it was
    // copied from.
    DDS_DomainParticipantResourceLimitsQosPolicy limits =
        DDS_DomainParticipantResourceLimitsQosPolicy_INITIALIZER;
    // The empty braces null the members that the constructor leaves alone, such as the
    // presentation participant, the configurator and the worker. A test that needs one of them
    // sets it itself.
    DDSEntityQosParticipant participant = {};
    Participant() {
        participant.resourceLimits = &limits;
        // An arbitrary nonzero id that the conversion test finds again in the writer property,
        // which proves that it came from the participant.
        participant.serviceId = 7;
        participant.ports = DDS_RTPS_WELL_KNOWN_PORTS_DEFAULT;
    }
};

// A failed assertion in this helper ends the helper and not the test that called it. The same
// holds for the other helpers and for the lambdas that change a record.
void addProperty(DDS_DataWriterQos &qos, const char *name, const char *value) {
    ASSERT_EQ(DDS_PropertyQosPolicyHelper_add_property(&qos.property, name, value, DDS_BOOLEAN_FALSE),
              DDS_RETCODE_OK);
}

// One channel whose expression is text.
void addChannel(DDS_DataWriterQos &qos, const char *expression) {
    // Channels are appended, so repeated calls build up a list: with 32 channels present, the next
    // call grows the sequence to 33 and fills index 32. The reference is taken after the growth
    // because growing can move the elements to a new buffer.
    DDS_ChannelSettingsSeq &channels = qos.multi_channel.channels;
    const DDS_Long length = DDS_ChannelSettingsSeq_get_length(&channels);
    ASSERT_TRUE(DDS_ChannelSettingsSeq_ensure_length(&channels, length + 1, length + 1));
    DDS_ChannelSettings_t *channel = DDS_ChannelSettingsSeq_get_reference(&channels, length);
    ASSERT_NE(channel, nullptr);
    // The channel takes over this string, and finalizing the record frees it, so it has to come
    // from the library's own string allocation and not be a literal.
    channel->filter_expression = DDS_String_dup(expression);
}

// ---- initial and default values ----

TEST(DataWriterQos, InitialAndDefaultValuesAreTheWritersAndConsistent) {
    // Both ways of making a record go through the same list of expected values, so a value changed
    // in one path and not in the other shows up here.
    Qos initial(false);
    Qos defaults;
    for (const DDS_DataWriterQos *q : {&initial.qos, &defaults.qos}) {
        // The writer is reliable, blocking up to 100 ms, and tolerates source times 100 ms off.
        EXPECT_EQ(q->reliability.kind, DDS_RELIABLE_RELIABILITY_QOS);
        // Spans are given as seconds and nanoseconds, so 100000000 is 100 ms, and the 200000000
        // expected of the nack response delay further down is 200 ms.
        EXPECT_TRUE(sameSpan(q->reliability.max_blocking_time, {0, 100000000u}));
        EXPECT_TRUE(sameSpan(q->destination_order.source_timestamp_tolerance, {0, 100000000u}));
        EXPECT_EQ(q->durability.kind, DDS_VOLATILE_DURABILITY_QOS);
        EXPECT_EQ(q->history.depth, 1);
        EXPECT_EQ(q->resource_limits.initial_samples, 32);
        EXPECT_EQ(q->writer_data_lifecycle.autodispose_unregistered_instances, DDS_BOOLEAN_TRUE);
        const DDS_DataWriterResourceLimitsQosPolicy &w = q->writer_resource_limits;
        EXPECT_EQ(w.initial_concurrent_blocking_threads, 1);
        // A maximum of -1 stands for no limit. It lies below the initial value of 1, yet the
        // record is found consistent further down, so the comparison of maximum and initial has to
        // leave it out.
        EXPECT_EQ(w.max_concurrent_blocking_threads, -1);
        EXPECT_EQ(w.max_remote_reader_filters, 32);
        EXPECT_EQ(w.initial_batches, 8);
        EXPECT_EQ(w.max_batches, -1);
        EXPECT_EQ(w.reserved_limit, -1);
        EXPECT_EQ(w.instance_replacement, DDS_UNREGISTERED_INSTANCE_REPLACEMENT);
        const DDS_DataWriterProtocolQosPolicy &p = q->protocol;
        EXPECT_EQ(p.rtps_object_id, 0u);
        EXPECT_EQ(p.push_on_write, DDS_BOOLEAN_TRUE);
        EXPECT_EQ(p.disable_positive_acks, DDS_BOOLEAN_FALSE);
        EXPECT_EQ(p.rtps_reliable_writer.high_watermark, 1);
        EXPECT_EQ(p.rtps_reliable_writer.heartbeats_per_max_samples, 8);
        EXPECT_TRUE(sameSpan(p.rtps_reliable_writer.max_nack_response_delay, {0, 200000000u}));
        EXPECT_EQ(p.rtps_reliable_writer.max_bytes_per_nack_response, 131072);
        EXPECT_EQ(p.rtps_reliable_writer.send_window_decrease_factor, 70);
        const DDS_BatchQosPolicy &b = q->batch;
        EXPECT_EQ(b.enable, DDS_BOOLEAN_FALSE);
        EXPECT_EQ(b.max_data_bytes, 1024);
        // With no limit on the samples, the 1024 bytes above are what bounds a batch. The batching
        // rules further down depend on this when they take the byte bound away.
        EXPECT_EQ(b.max_samples, -1);
        EXPECT_EQ(b.thread_safe_write, DDS_BOOLEAN_TRUE);
        EXPECT_STREQ(q->multi_channel.filter_name, "DDSSTRINGMATCH");
        // The length getter wants a sequence it could modify, while the loop holds constant
        // records. The cast is for reading alone.
        EXPECT_EQ(DDS_ChannelSettingsSeq_get_length(
                      const_cast<DDS_ChannelSettingsSeq *>(&q->multi_channel.channels)),
                  0);
        EXPECT_EQ(q->publish_mode.kind, DDS_SYNCHRONOUS_PUBLISH_MODE_QOS);
        EXPECT_EQ(q->type_support.plugin_data, nullptr);
    }
    // The initializer macro gives the initialized record, which takes a copy and is finalized as
    // one.
    DDS_DataWriterQos fromMacro = DDS_DataWriterQos_INITIALIZER;
    // This has to come before the channel is copied into the macro's record, while that record
    // still holds its static initial values.
    EXPECT_TRUE(DDS_DataWriterQos_equals(&initial.qos, &fromMacro));
    Qos withChannel(false);
    // One channel gives the copy something to allocate, which shows that a record made by the
    // macro can grow like one made by the initialize call.
    addChannel(withChannel.qos, "x = 1");
    EXPECT_EQ(DDS_DataWriterQos_copy(&fromMacro, &withChannel.qos), DDS_RETCODE_OK);
    EXPECT_TRUE(DDS_DataWriterQos_equals(&withChannel.qos, &fromMacro));
    // This record is a plain local without the Qos wrapper, so the channel it received has to be
    // freed by hand.
    EXPECT_EQ(DDS_DataWriterQos_finalize(&fromMacro), DDS_RETCODE_OK);
    // They differ only in the flow controller the publish mode names.
    EXPECT_EQ(initial.qos.publish_mode.flow_controller_name, nullptr);
    // EXPECT_EQ on the pointers compares addresses and not text: the default record carries the
    // library's constant itself and not a duplicate of it.
    EXPECT_EQ(defaults.qos.publish_mode.flow_controller_name, DDS_DEFAULT_FLOW_CONTROLLER_NAME);
    EXPECT_FALSE(DDS_DataWriterQos_equals(&initial.qos, &defaults.qos));
    // Giving the initialized record the default publish mode removes the single difference. If the
    // records then still compared unequal, some other member would have drifted apart.
    DDS_PublishModeQosPolicy_get_default(&initial.qos.publish_mode);
    EXPECT_TRUE(DDS_DataWriterQos_equals(&initial.qos, &defaults.qos));

    Participant participant;
    DdsLog log;
    for (const DDS_DataWriterQos *q : {&initial.qos, &defaults.qos}) {
        EXPECT_TRUE(DDS_DataWriterQos_is_consistentI(q, &participant.participant, nullptr));
        // The check also has to work without a participant, in which case there are no participant
        // limits to hold the record against.
        EXPECT_TRUE(DDS_DataWriterQos_is_consistentI(q, nullptr, nullptr));
        EXPECT_TRUE(DDS_DataWriterQos_is_supportedI(q));
    }
    // A true result is not enough: the checks also have to stay silent on a good record, because
    // applications read these lines as warnings.
    EXPECT_TRUE(log.lines().empty()) << log.text();
}

TEST(DataWriterQos, NullRecordsAreRefusedByName) {
    DdsLog log;
    // The record is left uninitialized on purpose. Both copies have to refuse the null argument
    // before they read or write the other record, whose members are noise here. It owns nothing,
    // so nothing is finalized.
    DDS_DataWriterQos qos;
    EXPECT_EQ(DDS_DataWriterQos_initialize(nullptr), DDS_RETCODE_BAD_PARAMETER);
    EXPECT_EQ(DDS_DataWriterQos_finalize(nullptr), DDS_RETCODE_BAD_PARAMETER);
    EXPECT_EQ(DDS_DataWriterQos_copy(nullptr, &qos), DDS_RETCODE_BAD_PARAMETER);
    EXPECT_EQ(DDS_DataWriterQos_copy(&qos, nullptr), DDS_RETCODE_BAD_PARAMETER);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "DDS_DataWriterQos_initialize:ERROR: Bad parameter: self\n",
                               "DDS_DataWriterQos_finalize:ERROR: Bad parameter: self\n",
                               "DDS_DataWriterQos_copy:ERROR: Bad parameter: out\n",
                               "DDS_DataWriterQos_copy:ERROR: Bad parameter: in\n",
                           }));
}

TEST(DataWriterQos, TakingTheTopicsPoliciesWithTheTopicDefaultsMakesTheWriterBestEffort) {
    // The default writer is reliable and tolerates 100 ms, while the default topic is best effort
    // and tolerates 30 s. Taking over the topic's policies therefore changes both values, along
    // with the depth of 4 set below.
    Qos q;
    DDS_TopicQos topic = DDS_TopicQos_INITIALIZER;
    topic.history.depth = 4;
    // A value that no topic policy carries. It has to survive, which shows that the call
    // overwrites the shared policies and does not reset the rest of the record.
    q.qos.protocol.rtps_object_id = 9;
    EXPECT_EQ(DDS_DataWriterQos_copy_from_topic_qosI(&q.qos, &topic), DDS_RETCODE_OK);
    EXPECT_EQ(q.qos.reliability.kind, DDS_BEST_EFFORT_RELIABILITY_QOS);
    EXPECT_TRUE(sameSpan(q.qos.destination_order.source_timestamp_tolerance, {30, 0u}));
    EXPECT_EQ(q.qos.history.depth, 4);
    EXPECT_EQ(q.qos.protocol.rtps_object_id, 9u);  // not a topic policy
}

// ---- the record's rules, in their order ----

struct RuleCase {
    // One row of a rule table: a change applied to a default record and the exact lines the check
    // then has to log. The list also decides the verdict, since an empty one means that the record
    // has to pass.
    const char *name;
    std::function<void(DDS_DataWriterQos &)> change;
    std::vector<std::string> warnings;  // empty: consistent
    // Passed to the check as its last argument. Null stands for a writer about to be created; the
    // row that sets it points at a false flag to stand for a writer that already exists. The flag
    // has to outlive the run of the table.
    const DDS_Boolean *writerFlag = nullptr;
};

// Each row starts from a fresh default record, so rows cannot influence one another and may stand
// in any order. What does matter is the order of the lines within a row, because the log is
// compared as a whole.
void expectRules(const std::vector<RuleCase> &cases) {
    for (const RuleCase &c : cases) {
        Qos q;
        c.change(q.qos);
        Participant participant;
        // The log is opened after the change has been made, so the captured lines come from the
        // check and not from building the record.
        DdsLog log;
        // Comparing with zero turns the library's integer boolean into a bool, so that it can be
        // held against the emptiness of the list.
        EXPECT_EQ(DDS_DataWriterQos_is_consistentI(&q.qos, &participant.participant, c.writerFlag) != 0,
                  c.warnings.empty())
            << c.name;
        EXPECT_EQ(log.lines(), c.warnings) << c.name;
    }
}

// The check stops at the first policy that fails, so a row that breaks one policy expects that
// policy's lines and nothing from the later ones. Reordering the checks would change which message
// a record with several faults gets.
TEST(DataWriterQos, StandardPoliciesAndParticipantLimitsAreCheckedInOrder) {
    const DDS_Boolean writerFlagFalse = DDS_BOOLEAN_FALSE;
    expectRules({
        {"deadline zero",
         [](DDS_DataWriterQos &q) {
             q.deadline.period = {0, 0u};
         },
         {one("DDS_DeadlineQosPolicy_is_consistentI:", "period"), one(CHECK, "deadline")}},
        {"lease above a year",
         [](DDS_DataWriterQos &q) {
             // 365 days of 86400 seconds make 31536000 seconds, so this lease is one second too
             // long.
             q.liveliness.lease_duration = {31536001, 0u};
         },
         {one("DDS_LivelinessQosPolicy_is_consistentI:", "lease_duration"), one(CHECK, "liveliness")}},
        {"blocking above a year",
         [](DDS_DataWriterQos &q) {
             // The same year plus a single nanosecond. A comparison of the seconds alone would let
             // it through.
             q.reliability.max_blocking_time = {31536000, 1u};
         },
         {one("DDS_ReliabilityQosPolicy_is_consistentI:", "max_blocking_time"), one(CHECK, "reliability")}},
        {"depth zero is reported before a broken lifespan",
         [](DDS_DataWriterQos &q) {
             // Both values are invalid, but the expected lines speak of the history alone. This
             // pins the history before the lifespan and shows that the check ends there.
             q.history.depth = 0;
             q.lifespan.duration = {0, 0u};
         },
         {one("DDS_HistoryQosPolicy_is_consistentI:", "depth"), one(CHECK, "history")}},
        {"depth beyond the instance's room: the limits' own message only",
         [](DDS_DataWriterQos &q) {
             // An instance with room for 2 samples cannot keep a history of 5. This rule joins two
             // policies, and its line names both members, so the record's check adds no line of
             // its own as it does for a single policy.
             q.history.depth = 5;
             q.resource_limits.max_samples_per_instance = 2;
         },
         {two("DDS_ResourceLimitsQosPolicy_is_consistent_w_historyI:", "history.depth",
              "resource_limits.max_samples_per_instance")}},
        {"resource limits alone",
         [](DDS_DataWriterQos &q) { q.resource_limits.max_instances = 0; },
         {one("DDS_ResourceLimitsQosPolicy_is_consistentI:", "max_instances"),
          one(CHECK, "resource_limits")}},
        {"lifespan zero",
         [](DDS_DataWriterQos &q) {
             q.lifespan.duration = {0, 0u};
         },
         {one("DDS_LifespanQosPolicy_is_consistentI:", "duration"), one(CHECK, "lifespan")}},
        {"user data at the participant's limit",
         [](DDS_DataWriterQos &q) { ASSERT_TRUE(DDS_OctetSeq_ensure_length(&q.user_data.value, 256, 256)); },
         {}},
        {"user data beyond it",
         [](DDS_DataWriterQos &q) { ASSERT_TRUE(DDS_OctetSeq_ensure_length(&q.user_data.value, 257, 257)); },
         {two(CHECK, "user_data.value.length",
              "DDS_DomainParticipantQos.resource_limits.writer_user_data_max_length")}},
        {"ownership strength negative",
         [](DDS_DataWriterQos &q) { q.ownership_strength.value = -1; },
         {one("DDS_OwnershipStrengthQosPolicy_is_consistentI:", "value"), one(CHECK, "ownership_strength")}},
        {"an unknown enabled transport name",
         [](DDS_DataWriterQos &q) {
             DDS_StringSeq &aliases = q.transport_selection.enabled_transports;
             ASSERT_TRUE(DDS_StringSeq_ensure_length(&aliases, 1, 1));
             *DDS_StringSeq_get_reference(&aliases, 0) = DDS_String_dup("");
         },
         {"DDS_TransportSelectionQosPolicy_is_consistentI:inconsistent QoS policy: enabled_transports (empty "
          "string)\n",
          one(CHECK, "transport_selection")}},
        {"an asynchronous kind beyond the two",
         [](DDS_DataWriterQos &q) { q.publish_mode.kind = 2; },
         {"DDS_PublishModeQosPolicy_is_consistentI:ERROR: Bad parameter: kind\n",
          one(CHECK, "publish_mode")}},
        {"more properties than the participant allows",
         [](DDS_DataWriterQos &q) {
             // The names p0 to p32 make 33 distinct properties, which is more than the
             // participant's limits allow a writer.
             char name[16];
             for (int i = 0; i < 33; ++i) {
                 snprintf(name, sizeof(name), "p%d", i);
                 addProperty(q, name, "v");
             }
         },
         {two("DDS_ResourceLimitsQosPolicy_is_consistentI:", "number of properties",
              "DDS_DomainParticipantQos.resource_limits.writer_property_list_max_length"),
          one(CHECK, "property")}},
        {"more channels than the participant allows",
         [](DDS_DataWriterQos &q) {
             // 33 channels again exceed the participant's limits. The excess is found by the
             // multi-channel policy's own check, so the record's line follows it as usual.
             for (int i = 0; i < 33; ++i) {
                 addChannel(q, "x = 1");
             }
         },
         {"DDS_MultiChannelQosPolicy_is_consistentI:!too many locators\n", one(CHECK, "multi_channel")}},
        {"an existing writer with an object id gains channels",
         [](DDS_DataWriterQos &q) {
             // The pointed-to false flag makes this an existing writer, and for such a writer an
             // object id and channels exclude each other. The next row makes the same change
             // without the flag and passes, so the rule hangs on the flag and not on the values.
             q.protocol.rtps_object_id = 0x100;
             addChannel(q, "x = 1");
         },
         {two(CHECK, "protocol.rtps_object_id", "multi_channel")},
         &writerFlagFalse},
        {"a new writer with an object id and channels",
         [](DDS_DataWriterQos &q) {
             q.protocol.rtps_object_id = 0x100;
             addChannel(q, "x = 1");
         },
         {}},
    });
}

TEST(DataWriterQos, WriterResourceLimitsAreCheckedInOrder) {
    // Wraps a change of this one policy into a change of the whole record, which is the form the
    // table takes. The function is captured by value because the returned lambda outlives the
    // parameter.
    auto limits = [](std::function<void(DDS_DataWriterResourceLimitsQosPolicy &)> change) {
        return [change](DDS_DataWriterQos &q) { change(q.writer_resource_limits); };
    };
    // The line each failing row ends with: after the policy's own message, the record's check
    // names the policy.
    const std::string tail = one(CHECK, "writer_resource_limits");
    expectRules({
        {"bounds reached",
         limits([](auto &l) {
             // The largest accepted values, so the bounds are inclusive: 10000 threads and
             // 100000000 batches pass, and the rows below refuse 10001 and 100000001. Equal
             // initial and maximum values pass as well.
             l.initial_concurrent_blocking_threads = 10000;
             l.max_concurrent_blocking_threads = 10000;
             l.max_remote_reader_filters = 0;
             l.initial_batches = 100000000;
             l.max_batches = 100000000;
             l.reserved_limit = -77;  // not checked
             // No such replacement kind is named in these tests, yet the record passes. An unknown
             // kind is thus not caught here, unlike an unknown publish mode kind, which the table
             // above refuses.
             l.instance_replacement = 42;
         }),
         {}},
        {"no initial blocking thread",
         limits([](auto &l) { l.initial_concurrent_blocking_threads = 0; }),
         {one(LIMITS_CHECK, "initial_concurrent_blocking_threads"), tail}},
        {"max threads below initial",
         limits([](auto &l) {
             // Both values are valid by themselves, but 3 is below 4, so the message names the
             // pair. A maximum that breaks its own range is reported under its name alone.
             l.initial_concurrent_blocking_threads = 4;
             l.max_concurrent_blocking_threads = 3;
         }),
         {two(LIMITS_CHECK, "max_concurrent_blocking_threads", "initial_concurrent_blocking_threads"), tail}},
        {"max threads above the bound",
         limits([](auto &l) { l.max_concurrent_blocking_threads = 10001; }),
         {one(LIMITS_CHECK, "max_concurrent_blocking_threads"), tail}},
        {"max threads -2 passes the pair rule, not its own",
         limits([](auto &l) { l.max_concurrent_blocking_threads = -2; }),
         {one(LIMITS_CHECK, "max_concurrent_blocking_threads"), tail}},
        {"33 reader filters",
         limits([](auto &l) { l.max_remote_reader_filters = 33; }),
         {one(LIMITS_CHECK, "max_remote_reader_filters"), tail}},
        {"no initial batch",
         limits([](auto &l) { l.initial_batches = 0; }),
         {one(LIMITS_CHECK, "initial_batches"), tail}},
        {"max batches zero under eight initial",
         limits([](auto &l) { l.max_batches = 0; }),
         {two(LIMITS_CHECK, "max_batches", "initial_batches"), tail}},
        {"max batches above the bound",
         limits([](auto &l) {
             // The initial count is small so that the pair is in order and the maximum, one past
             // the bound, is the sole fault.
             l.initial_batches = 1;
             l.max_batches = 100000001;
         }),
         {one(LIMITS_CHECK, "max_batches"), tail}},
    });
}

TEST(DataWriterQos, ReliableProtocolIsCheckedOnlyForAReliableWriter) {
    // Wraps a change of the reliable writer protocol into a change of the record. The optional
    // flag then makes the writer best effort, so the same broken value can be tried on both kinds
    // of writer.
    auto reliable = [](std::function<void(DDS_RtpsReliableWriterProtocol_t &)> change,
                       bool bestEffort = false) {
        return [change, bestEffort](DDS_DataWriterQos &q) {
            change(q.protocol.rtps_reliable_writer);
            if (bestEffort) {
                q.reliability.kind = DDS_BEST_EFFORT_RELIABILITY_QOS;
            }
        };
    };
    // The protocol is nested one level deeper than other policies, so a fault here gives three
    // lines: from the reliable protocol, from the protocol policy that holds it, and from the
    // record.
    auto chain = [](const std::string &first) {
        return std::vector<std::string>{first, one(PROTOCOL_CHECK, "rtps_reliable_writer"),
                                        one(CHECK, "protocol")};
    };
    // The high watermark is 1 by default, so a low watermark of 1 makes them equal, and the high
    // one has to be strictly greater. The best-effort row shows that this whole check is skipped
    // for such a writer. The byte bound is inclusive at 1073741824, which is 2 to the power of 30.
    expectRules({
        {"equal watermarks", reliable([](auto &w) { w.low_watermark = 1; }),
         chain(two(RELIABLE_CHECK, "high_watermark", "low_watermark"))},
        {"equal watermarks, best effort", reliable([](auto &w) { w.low_watermark = 1; }, true), {}},
        {"fast heartbeat slower than the heartbeat", reliable([](auto &w) {
             // Four seconds is longer than the record's default heartbeat period. The fast
             // heartbeat may not be slower than the normal one.
             w.fast_heartbeat_period = {4, 0u};
         }),
         chain(two(RELIABLE_CHECK, "fast_heartbeat_period", "heartbeat_period"))},
        {"nack response bytes at the bound",
         reliable([](auto &w) { w.max_bytes_per_nack_response = 1073741824; }),
         {}},
        {"nack response bytes beyond", reliable([](auto &w) { w.max_bytes_per_nack_response = 1073741825; }),
         chain(one(RELIABLE_CHECK, "max_bytes_per_nack_response"))},
        {"window factors 99 and 101",
         reliable([](auto &w) {
             // The accepted values closest to 100 on either side. The decrease factor has to stay
             // below 100 and the increase factor above it; exactly 100 is refused for both in the
             // rows that follow.
             w.send_window_decrease_factor = 99;
             w.send_window_increase_factor = 101;
         }),
         {}},
        {"window increase 100", reliable([](auto &w) { w.send_window_increase_factor = 100; }),
         chain(one(RELIABLE_CHECK, "send_window_increase_factor"))},
        {"window decrease 100", reliable([](auto &w) { w.send_window_decrease_factor = 100; }),
         chain(one(RELIABLE_CHECK, "send_window_decrease_factor"))},
    });
}

TEST(DataWriterQos, WatermarkHeartbeatsSendWindowAndBatchingCrossRules) {
    // A history of a few samples (its initial size within it).
    auto samples = [](DDS_DataWriterQos &q, DDS_Long maxSamples) {
        // The default initial count is 32. With a maximum of 5 it would break the resource limits'
        // own rule first, and the cross rules tested here would not be reached.
        q.resource_limits.max_samples = maxSamples;
        q.resource_limits.initial_samples = 1;
    };
    auto batching = [](DDS_DataWriterQos &q) { q.batch.enable = DDS_BOOLEAN_TRUE; };
    expectRules({
        {"high watermark beyond the history",
         [&](DDS_DataWriterQos &q) {
             // With one sample the default of 8 heartbeats is too many as well, but the expected
             // line names the watermark alone. This fixes the watermark rule before the heartbeat
             // rule.
             samples(q, 1);
             q.protocol.rtps_reliable_writer.high_watermark = 2;
         },
         {two(CHECK, "protocol.rtps_reliable_writer.high_watermark", "resource_limits.max_samples")}},
        {"also for a best-effort writer",
         [&](DDS_DataWriterQos &q) {
             // The best-effort writer escapes the reliable protocol's own check, but not this one:
             // the cross rules compare the values whatever the reliability kind is.
             samples(q, 1);
             q.protocol.rtps_reliable_writer.high_watermark = 2;
             q.reliability.kind = DDS_BEST_EFFORT_RELIABILITY_QOS;
         },
         {two(CHECK, "protocol.rtps_reliable_writer.high_watermark", "resource_limits.max_samples")}},
        {"eight heartbeats for five samples",
         [&](DDS_DataWriterQos &q) { samples(q, 5); },
         {two(CHECK, "protocol.rtps_reliable_writer.heartbeats_per_max_samples",
              "resource_limits.max_samples")}},
        {"eight heartbeats for five samples in batches",
         [&](DDS_DataWriterQos &q) {
             // The limit of 5 samples refuses 8 heartbeats in the row above. With batching on, the
             // heartbeats are measured against the number of batches, which is unlimited by
             // default, so the same values pass.
             samples(q, 5);
             batching(q);
         },
         {}},
        {"eight heartbeats for four batches",
         [&](DDS_DataWriterQos &q) {
             // Now the batches are the measure, and 8 heartbeats exceed 4 batches. The initial
             // batches go down to 1 because their default of 8 would itself be above the new
             // maximum.
             batching(q);
             q.writer_resource_limits.initial_batches = 1;
             q.writer_resource_limits.max_batches = 4;
         },
         {two(CHECK, "protocol.rtps_reliable_writer.heartbeats_per_max_samples",
              "writer_resource_limits.max_batches")}},
        {"eight heartbeats for four batches, not batching",
         [&](DDS_DataWriterQos &q) {
             // The same batch limits without batching. The heartbeats are then held against the
             // samples, and the default sample limit leaves room for 8.
             q.writer_resource_limits.initial_batches = 1;
             q.writer_resource_limits.max_batches = 4;
         },
         {}},
        {"window bounded below only",
         [](DDS_DataWriterQos &q) { q.protocol.rtps_reliable_writer.max_send_window_size = 32; },
         {two(CHECK, "protocol.rtps_reliable_writer.min_send_window_size",
              "protocol.rtps_reliable_writer.max_send_window_size")}},
        {"window bounded above only",
         [](DDS_DataWriterQos &q) { q.protocol.rtps_reliable_writer.min_send_window_size = 32; },
         {two(CHECK, "protocol.rtps_reliable_writer.min_send_window_size",
              "protocol.rtps_reliable_writer.max_send_window_size")}},
        {"window bounded at both ends",
         [](DDS_DataWriterQos &q) {
             // The two window sizes have to be bounded together. Setting either one to 32 and
             // leaving the other at its default is refused in the rows above, with the same pair
             // named both times, while equal bounds are accepted.
             q.protocol.rtps_reliable_writer.min_send_window_size = 32;
             q.protocol.rtps_reliable_writer.max_send_window_size = 32;
         },
         {}},
        {"batching without a bound",
         [&](DDS_DataWriterQos &q) {
             batching(q);
             // The samples in a batch are unlimited by default, so lifting the byte limit leaves
             // nothing that would fill a batch. One of the two has to be bounded, hence a message
             // naming both. The next row shows that the rule sleeps while batching is off.
             q.batch.max_data_bytes = -1;
         },
         {two(BATCH_CHECK, "max_data_bytes", "max_samples"), one(CHECK, "batch")}},
        {"the same bounds, not batching", [](DDS_DataWriterQos &q) { q.batch.max_data_bytes = -1; }, {}},
        {"seven octets of meta data",
         [&](DDS_DataWriterQos &q) {
             batching(q);
             q.batch.max_meta_data_bytes = 7;
         },
         {one(BATCH_CHECK, "max_meta_data_bytes"), one(CHECK, "batch")}},
        {"no samples in a batch",
         [&](DDS_DataWriterQos &q) {
             batching(q);
             // Zero is refused, although the default of -1 passes: no limit is a valid answer, an
             // empty batch is not.
             q.batch.max_samples = 0;
         },
         {one(BATCH_CHECK, "max_samples"), one(CHECK, "batch")}},
    });
}

// ---- support ----

TEST(DataWriterQos, TheDurableHistoryNeitherBatchesNorSendsOnChannels) {
    // A row says whether the writer batches, whether it has channels and which history plug-in its
    // property names. The expected list again decides the verdict, as in the rule tables.
    struct Case {
        const char *name;
        bool batch;
        bool channel;
        const char *plugin;  // NULL: no property
        std::vector<std::string> errors;
    };
    const std::string batchError =
        std::string(SUPPORT_CHECK) + "unsupported durable writer history and batch\n";
    const std::string channelError =
        std::string(SUPPORT_CHECK) + "unsupported durable writer history and multi-channel\n";
    // The plug-in's name is what decides. Batching and channels together are accepted with the
    // memory plug-in, and each is refused with the durable one. The last row expects both errors,
    // so this check goes on after its first finding, unlike the consistency check.
    const std::vector<Case> cases = {
        {"durable history alone", false, false, "dds.data_writer.history.odbc_plugin.builtin", {}},
        {"batching in memory", true, false, nullptr, {}},
        {"batching with another plug-in", true, true, "dds.data_writer.history.memory_plugin", {}},
        {"durable batching", true, false, "dds.data_writer.history.odbc_plugin.builtin", {batchError}},
        {"durable channels", false, true, "dds.data_writer.history.odbc_plugin.builtin", {channelError}},
        {"both", true, true, "dds.data_writer.history.odbc_plugin.builtin", {batchError, channelError}},
    };
    for (const Case &c : cases) {
        Qos q;
        q.qos.batch.enable = c.batch ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
        if (c.channel) {
            addChannel(q.qos, "x = 1");
        }
        // Without the property the writer has no named history plug-in, and the support check has
        // to treat that as history in memory.
        if (c.plugin != nullptr) {
            addProperty(q.qos, "dds.data_writer.history.plugin_name", c.plugin);
        }
        // Opened after the record is complete, so that lines logged while adding the channel or
        // the property would not count.
        DdsLog log;
        EXPECT_EQ(DDS_DataWriterQos_is_supportedI(&q.qos) != 0, c.errors.empty()) << c.name;
        EXPECT_EQ(log.lines(), c.errors) << c.name;
    }
}

// ---- copies ----

// A record with every owned member holding something, and values away from the defaults.
void fill(DDS_DataWriterQos &q) {
    // The values differ from one another as far as possible, so that a conversion that swaps two
    // members or skips one gives a visible mismatch. The property test below looks for many of
    // these numbers by hand.
    q.durability.kind = DDS_TRANSIENT_LOCAL_DURABILITY_QOS;
    q.deadline.period = {2, 500u};
    q.history = {DDS_KEEP_ALL_HISTORY_QOS, 3, DDS_ALL_REFILTER_QOS};
    q.resource_limits.max_samples = 400;
    q.ownership = {DDS_EXCLUSIVE_OWNERSHIP_QOS};
    q.ownership_strength.value = 12;
    q.writer_resource_limits.max_batches = 64;
    q.writer_resource_limits.reserved_limit = 5;
    q.writer_resource_limits.instance_replacement = DDS_DISPOSED_THEN_ALIVE_INSTANCE_REPLACEMENT;
    q.writer_resource_limits.autoregister_instances = DDS_BOOLEAN_TRUE;
    for (int i = 0; i < 16; ++i) {
        // The sixteen bytes run from 0xA0 to 0xAF, each different, so a reversed or shifted copy
        // is noticed. The first four are read back as the host id 0xA0A1A2A3 and the last four as
        // the object id 0xACADAEAF.
        q.protocol.virtual_guid.value[i] = static_cast<unsigned char>(0xA0 + i);
    }
    q.protocol.disable_positive_acks = DDS_BOOLEAN_TRUE;
    q.protocol.serialize_key_with_dispose = DDS_BOOLEAN_TRUE;
    q.protocol.rtps_reliable_writer.heartbeat_period = {2, 0u};
    q.protocol.rtps_reliable_writer.max_heartbeat_retries = 3;
    q.protocol.rtps_reliable_writer.disable_positive_acks_enable_spin_wait = DDS_BOOLEAN_TRUE;
    q.protocol.rtps_reliable_writer.min_send_window_size = 16;
    q.protocol.rtps_reliable_writer.max_send_window_size = 64;
    q.batch.enable = DDS_BOOLEAN_TRUE;
    q.batch.max_samples = 10;
    q.batch.max_flush_delay = {1, 0u};
    q.service.kind = 1;
    const DDS_Octet octets[] = {1, 2, 3};
    // The sequence copies the three octets into a buffer of its own, so the local array may go out
    // of scope when this function returns.
    ASSERT_TRUE(DDS_OctetSeq_from_array(&q.user_data.value, octets, 3));
    addProperty(q, "dds.data_writer.history.plugin_name", "dds.data_writer.history.memory_plugin");
    addProperty(q, "a", "b");
}

// These members are kept apart from fill because the property round trip uses fill alone: it
// relies on a record with no unicast policy and a synchronous publish mode. The copy test wants
// every kind of owned member and calls both.
void fillOwnedTransports(DDS_DataWriterQos &q) {
    DDS_StringSeq &aliases = q.transport_selection.enabled_transports;
    ASSERT_TRUE(DDS_StringSeq_ensure_length(&aliases, 1, 1));
    *DDS_StringSeq_get_reference(&aliases, 0) = DDS_String_dup("udpv4");
    ASSERT_TRUE(DDS_TransportUnicastSettingsSeq_ensure_length(&q.unicast.value, 1, 1));
    DDS_TransportUnicastSettingsSeq_get_reference(&q.unicast.value, 0)->receive_port = 7777;
    ASSERT_TRUE(DDS_TransportEncapsulationSettingsSeq_ensure_length(&q.encapsulation.value, 1, 1));
    DDS_TransportEncapsulationSettings_t *setting =
        DDS_TransportEncapsulationSettingsSeq_get_reference(&q.encapsulation.value, 0);
    // A sequence inside an element of another sequence, so a copy has to go down two levels to be
    // deep.
    ASSERT_TRUE(DDS_EncapsulationIdSeq_ensure_length(&setting->encapsulations, 1, 1));
    *DDS_EncapsulationIdSeq_get_reference(&setting->encapsulations, 0) = 0x0001;
    // The old publish mode is finalized before it is overwritten, so that whatever name it held is
    // released properly. The new name is a duplicate because finalizing the record later frees it.
    DDS_PublishModeQosPolicy_finalize(&q.publish_mode);
    q.publish_mode = {DDS_ASYNCHRONOUS_PUBLISH_MODE_QOS, DDS_String_dup("fast")};
    addChannel(q, "x > 2");
}

TEST(DataWriterQos, CopyIsDeepAndEqual) {
    Qos from;
    fill(from.qos);
    fillOwnedTransports(from.qos);
    Qos to;
    // A destination that already holds buffers of its own, which the copy must reuse or free.
    addProperty(to.qos, "old", "value that is longer than the new one");
    // The destination already has a property under another name. Equality afterwards therefore
    // also proves that the copy replaces the list and does not merge into it.
    ASSERT_EQ(DDS_DataWriterQos_copy(&to.qos, &from.qos), DDS_RETCODE_OK);
    EXPECT_TRUE(DDS_DataWriterQos_equals(&to.qos, &from.qos));
    // Equal content at different addresses is what makes the copy deep. With a shared pointer the
    // two destructors would free the same string.
    EXPECT_NE(to.qos.publish_mode.flow_controller_name, from.qos.publish_mode.flow_controller_name);
    EXPECT_NE(DDS_OctetSeq_get_contiguous_bufferI(&to.qos.user_data.value),
              DDS_OctetSeq_get_contiguous_bufferI(&from.qos.user_data.value));
    // Changing the source afterwards leaves the copy alone.
    *DDS_OctetSeq_get_reference(&from.qos.user_data.value, 0) = 9;
    // The source's first octet went from 1 to 9. If the buffers were shared, both records would
    // show 9 and still compare equal.
    EXPECT_FALSE(DDS_DataWriterQos_equals(&to.qos, &from.qos));
    // And a copy back over a populated record leaves nothing behind (the sanitizers watch).
    ASSERT_EQ(DDS_DataWriterQos_copy(&from.qos, &to.qos), DDS_RETCODE_OK);
    EXPECT_TRUE(DDS_DataWriterQos_equals(&to.qos, &from.qos));
}

TEST(DataWriterQos, ACopyThatCannotCopyAMemberReportsItAndStops) {
    // The destination's user data is a loan too small for the source's octets: the copy fails
    // there, after the value members, and the later members keep their old values.
    Qos from;
    fill(from.qos);
    Qos to;
    // Room for two octets, while the source holds three. A sequence cannot enlarge a buffer it was
    // lent, so the copy of this member has to fail without any shortage of memory.
    DDS_Octet lent[2];
    ASSERT_TRUE(DDS_OctetSeq_loan_contiguous(&to.qos.user_data.value, lent, 0, 2));
    {
        // The log has its own scope so that it covers the copy alone. Just the last line is
        // compared, because the sequence may log its own reason before the record's copy names the
        // member.
        DdsLog log;
        EXPECT_EQ(DDS_DataWriterQos_copy(&to.qos, &from.qos), DDS_RETCODE_ERROR);
        ASSERT_FALSE(log.lines().empty());
        EXPECT_EQ(log.lines().back(), "DDS_DataWriterQos_copy:ERROR: Failed to copy user_data\n");
    }
    EXPECT_EQ(to.qos.ownership_strength.value, 12);                    // before it: copied
    EXPECT_EQ(DDS_PropertySeq_get_length(&to.qos.property.value), 0);  // after it: untouched
    EXPECT_EQ(to.qos.batch.enable, DDS_BOOLEAN_FALSE);
    // A failed copy is not undone. The destination is left a mixture of new and old values, which
    // can still be finalized but equals neither record.
    EXPECT_FALSE(DDS_DataWriterQos_equals(&to.qos, &from.qos));
    // The lent array was declared after the record and so goes away before it. The loan has to end
    // here, or the record's destructor would finalize a sequence that still points at it.
    ASSERT_TRUE(DDS_OctetSeq_unloan(&to.qos.user_data.value));

    // The channels are copied last, after the plain values.
    addChannel(from.qos, "x = 1");
    Qos other;
    DDS_ChannelSettings_t lentChannels[1];
    memset(lentChannels, 0, sizeof(lentChannels));
    // A loan with no room at all, so even the single channel of the source cannot be copied in.
    // The user data of this record is its own, so the copy gets past the point where the first one
    // stopped.
    ASSERT_TRUE(
        DDS_ChannelSettingsSeq_loan_contiguous(&other.qos.multi_channel.channels, lentChannels, 0, 0));
    {
        DdsLog log;
        EXPECT_EQ(DDS_DataWriterQos_copy(&other.qos, &from.qos), DDS_RETCODE_ERROR);
        ASSERT_FALSE(log.lines().empty());
        EXPECT_EQ(log.lines().back(), "DDS_DataWriterQos_copy:ERROR: Failed to copy multi_channel\n");
    }
    // Batching was copied before the channels failed. In the first half of this test the copy
    // stopped earlier and the same member kept its old value.
    EXPECT_EQ(other.qos.batch.enable, DDS_BOOLEAN_TRUE);
    ASSERT_TRUE(DDS_ChannelSettingsSeq_unloan(&other.qos.multi_channel.channels));
}

// ---- the writer property ----

TEST(DataWriterQos, ConvertsToTheWriterPropertyAndBack) {
    Qos q;
    fill(q.qos);
    Participant participant;
    // The property starts from its defaults, so a member that the conversion forgets keeps a
    // default value and fails the comparison with the values from fill.
    PRESPsWriterProperty property = PRES_PS_WRITER_PROPERTY_DEFAULT;
    ASSERT_EQ(DDS_DataWriterQos_to_presentation_qosI(&q.qos, &property, &participant.participant),
              DDS_RETCODE_OK);

    // What the service and the reliability engine read.
    EXPECT_EQ(property.serviceId, 7);
    EXPECT_EQ(property.reliability.kind, PRES_RELIABILITY_RELIABLE);
    EXPECT_EQ(property.durability.kind, PRES_DURABILITY_TRANSIENT_LOCAL);
    EXPECT_EQ(property.history.kind, PRES_HISTORY_KEEP_ALL);
    EXPECT_EQ(property.history.refilterKind, 0);  // ALL
    // The sample limit of 400 ends up in two places, the size of the send queue and the resource
    // limits. They have to agree.
    EXPECT_EQ(property.sendQueueSize, 400);
    EXPECT_EQ(property.resourceLimits.maxSamples, 400);
    EXPECT_EQ(property.ownershipKind, PRES_OWNERSHIP_EXCLUSIVE);
    EXPECT_EQ(property.ownershipStrength, 12);
    EXPECT_EQ(property.userData.length, 3);
    EXPECT_EQ(property.writerResourceLimits.maxBatches, 64);
    // The reserved limit of 5 is carried in this word.
    EXPECT_EQ(property.writerResourceLimits.word2, 5);
    EXPECT_EQ(property.writerResourceLimits.instanceReplacementKind, 4);
    EXPECT_EQ(property.writerResourceLimits.autoregisterInstances, 1);
    // The guid's bytes are joined with the first one as the most significant, whatever the byte
    // order of the machine.
    EXPECT_EQ(property.virtualGuid.prefix.hostId, 0xA0A1A2A3u);
    EXPECT_EQ(property.virtualGuid.objectId, 0xACADAEAFu);
    EXPECT_EQ(property.protocol.pushOnWrite, 1);
    EXPECT_EQ(property.disablePositiveAcks, 1);
    EXPECT_EQ(property.serializeKeyWithDispose, 1);
    EXPECT_EQ(property.protocol.heartbeatPeriod.sec, 2);
    EXPECT_EQ(property.protocol.heartbeatPeriod.frac, 0u);
    EXPECT_EQ(property.protocol.maxHeartbeatRetries, 3);
    // Set from the member that enables the spin wait when positive acknowledgements are disabled,
    // which fill turned on.
    EXPECT_EQ(property.protocol.adaptiveKeepDurationSecondFlag, 1);
    EXPECT_EQ(property.protocol.minSendWindowSize, 16);
    EXPECT_EQ(property.batch.enable, 1);
    EXPECT_EQ(property.batch.maxSamples, 10);
    EXPECT_EQ(property.batch.maxFlushDelay.sec, 1);
    EXPECT_EQ(property.serviceKind, 1);
    EXPECT_EQ(property.propertyList.length, 2);
    EXPECT_EQ(property.flowController, nullptr);                   // synchronous
    EXPECT_EQ(property.unicastLocators.useParticipantDefault, 1);  // no unicast policy

    Qos back(false);
    // Reading a writer's QoS back starts with the setup: the user data gets the participant's
    // room and the property list its entries, so the service can fill both in place.
    PRESPsWriterProperty readBack = PRES_PS_WRITER_PROPERTY_DEFAULT;
    // The setup gives the record room for 256 octets and 32 properties and points the property at
    // it. What is written through the property then lands directly in the record, which the
    // address comparison below confirms.
    ASSERT_EQ(DDS_DataWriterQos_setup_presentation_qosI(&back.qos, &readBack, 256, 32, 1024), DDS_RETCODE_OK);
    EXPECT_EQ(readBack.userData.buffer, DDS_OctetSeq_get_contiguous_bufferI(&back.qos.user_data.value));
    EXPECT_EQ(readBack.userData.maximum, 256);
    EXPECT_EQ(readBack.propertyList.maximum, 32);
    // A property made by the setup is ended with this call, while one made by the conversion from
    // a record is released with a different call at the end of the test. The two are not
    // interchangeable in these tests.
    EXPECT_EQ(DDS_DataWriterQos_finalize_presentation_qosI(&readBack), DDS_RETCODE_OK);
    // Transport selection, unicast, encapsulation and channels are handed in beside the property
    // when a record is read back. Here they hold their initial values, matching the source record,
    // for which fill sets none of them.
    DDS_TransportSelectionQosPolicy selection = DDS_TransportSelectionQosPolicy_INITIALIZER;
    DDS_TransportUnicastQosPolicy unicast = DDS_TransportUnicastQosPolicy_INITIALIZER;
    DDS_TransportEncapsulationQosPolicy encapsulation = DDS_TransportEncapsulationQosPolicy_INITIALIZER;
    DDS_MultiChannelQosPolicy channels;
    ASSERT_EQ(DDS_MultiChannelQosPolicy_initialize(&channels), DDS_RETCODE_OK);
    {
        DdsLog log;
        EXPECT_EQ(DDS_DataWriterQos_from_presentation_qos(&back.qos, &property, &selection, &unicast,
                                                          &encapsulation, &channels, DDS_BOOLEAN_TRUE,
                                                          &participant.participant),
                  DDS_RETCODE_OK);
        EXPECT_TRUE(log.lines().empty()) << log.text();
    }
    EXPECT_EQ(back.qos.protocol.vendor_specific_entity, DDS_BOOLEAN_TRUE);
    // The true flag passed to the conversion shows up in this member. The source record does not
    // have it set, so it is put back before the two are compared.
    back.qos.protocol.vendor_specific_entity = DDS_BOOLEAN_FALSE;
    // The object id is the participant's business, not the property's.
    EXPECT_EQ(back.qos.protocol.rtps_object_id, 0u);
    // The strongest check of the round trip: a policy lost in either direction makes the records
    // unequal, even if it is not among the values tested one by one above.
    EXPECT_TRUE(DDS_DataWriterQos_equals(&back.qos, &q.qos));
    DDS_MultiChannelQosPolicy_finalize(&channels);
    DDS_DataWriterQos_release_presentation_qosI(&property);
}

TEST(DataWriterQos, AConversionStopsAtThePolicyItCannotExpress) {
    Qos q;
    // A kind that the presentation layer has no counterpart for. The history depth of 9 below is a
    // marker: it would appear in the property if the conversion went on past the reliability.
    q.qos.reliability.kind = 5;
    q.qos.history.depth = 9;
    Participant participant;
    PRESPsWriterProperty property = PRES_PS_WRITER_PROPERTY_DEFAULT;
    DdsLog log;
    EXPECT_EQ(DDS_DataWriterQos_to_presentation_qosI(&q.qos, &property, &participant.participant),
              DDS_RETCODE_BAD_PARAMETER);
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  "DDS_ReliabilityQosPolicy_to_presentation_reliability_kind:ERROR: Bad parameter: self\n",
                  "DDS_DataWriterQos_to_presentation_qosI:ERROR: Failed to set reliability\n",
              }));
    EXPECT_EQ(property.history.depth, PRES_PS_WRITER_PROPERTY_DEFAULT.history.depth);  // not reached
    // The release follows a failed conversion too, since some members may have been set before it
    // stopped.
    DDS_DataWriterQos_release_presentation_qosI(&property);
}

// An asynchronous writer gets its flow controller from the participant, and reads its name back.
TEST(DataWriterQos, PublishModeTravelsThroughTheParticipantsFlowControllers) {
    prestest::ParticipantFixture f;
    PRESParticipantProperty participantProperty = PRES_PARTICIPANT_PROPERTY_DEFAULT;
    participantProperty.remoteParticipantLivelinessCheck = 0;
    ASSERT_NE(f.create(&participantProperty), nullptr);
    // The controller has to exist before any record that names it is checked or converted, because
    // the name is looked up among the participant's controllers.
    PRESFlowController *fast =
        PRESParticipant_createFlowController(f.participant, nullptr, "fast", 0, nullptr, f.worker);
    ASSERT_NE(fast, nullptr);
    {
        // The records and the property live in an inner scope, so all that refers to the
        // controller is gone before it is destroyed at the end of the test.
        Participant participant;
        participant.participant.presentationParticipant = f.participant;
        participant.participant.worker = f.worker;
        Qos q;
        DDS_PublishModeQosPolicy_finalize(&q.qos.publish_mode);
        q.qos.publish_mode = {DDS_ASYNCHRONOUS_PUBLISH_MODE_QOS, DDS_String_dup("fast")};
        EXPECT_TRUE(DDS_DataWriterQos_is_consistentI(&q.qos, &participant.participant, nullptr));
        PRESPsWriterProperty property = PRES_PS_WRITER_PROPERTY_DEFAULT;
        ASSERT_EQ(DDS_DataWriterQos_to_presentation_qosI(&q.qos, &property, &participant.participant),
                  DDS_RETCODE_OK);
        // The name in the record has turned into a pointer to the very controller created above,
        // not to a new one.
        EXPECT_EQ(property.flowController, fast);
        Qos back;
        // The four policies that travel beside the property may be null when the caller does not
        // need them. The name is found again by way of the controller the property points at.
        ASSERT_EQ(
            DDS_DataWriterQos_from_presentation_qos(&back.qos, &property, nullptr, nullptr, nullptr, nullptr,
                                                    DDS_BOOLEAN_FALSE, &participant.participant),
            DDS_RETCODE_OK);
        EXPECT_EQ(back.qos.publish_mode.kind, DDS_ASYNCHRONOUS_PUBLISH_MODE_QOS);
        EXPECT_STREQ(back.qos.publish_mode.flow_controller_name, "fast");

        DDS_PublishModeQosPolicy_finalize(&q.qos.publish_mode);
        // No controller of this name was created, so the same record that passed above is now
        // refused. The check thus depends on the participant's state as well as on the record.
        q.qos.publish_mode = {DDS_ASYNCHRONOUS_PUBLISH_MODE_QOS, DDS_String_dup("slow")};
        DdsLog log;
        EXPECT_FALSE(DDS_DataWriterQos_is_consistentI(&q.qos, &participant.participant, nullptr));
        EXPECT_EQ(log.lines(), (std::vector<std::string>{"DDS_PublishModeQosPolicy_is_consistentI:ERROR: Bad "
                                                         "parameter: flow_controller_name not found\n",
                                                         one(CHECK, "publish_mode")}));
        DDS_DataWriterQos_release_presentation_qosI(&property);
    }
    // The destruction has to succeed, which also shows that the conversions left nothing behind
    // that keeps the controller in use.
    EXPECT_TRUE(PRESParticipant_destroyFlowController(f.participant, nullptr, fast, f.worker));
}

void addUnicast(DDS_DataWriterQos &q, DDS_Long port, const char *transport) {
    // The length is set to one, so a second call would overwrite the first setting, unlike
    // addChannel, which appends.
    ASSERT_TRUE(DDS_TransportUnicastSettingsSeq_ensure_length(&q.unicast.value, 1, 1));
    DDS_TransportUnicastSettings_t *setting =
        DDS_TransportUnicastSettingsSeq_get_reference(&q.unicast.value, 0);
    setting->receive_port = port;
    // Without a name the setting stays open to the participant's transports, and the one installed
    // in the test below then supplies the locator.
    if (transport != nullptr) {
        ASSERT_TRUE(DDS_StringSeq_ensure_length(&setting->transports, 1, 1));
        *DDS_StringSeq_get_reference(&setting->transports, 0) = DDS_String_dup(transport);
    }
}

TEST(DataWriterQos, TransportsGiveTheWriterItsUnicastLocatorsOrTheReasonThereAreNone) {
    prestest::ParticipantFixture f;
    // A transport that reports one receive interface, 127.0.0.1.
    FakeUdpTransport transport{ipv4Address(127, 0, 0, 1)};
    ASSERT_TRUE(f.installTransport(&transport.plugin));
    Participant participant;
    // Locators come from the installed transports, which are reached through the configurator. The
    // earlier conversion tests do without it because their records ask for no locators.
    participant.participant.configurator = f.configurator;
    participant.participant.worker = f.worker;
    const std::string METHOD = "DDS_DataWriterQos_to_presentation_qosI:";
    // A row gives the change, the result code, the number of locators left in the property and the
    // last line logged. An empty last line means that nothing may be logged at all.
    struct Case {
        const char *name;
        std::function<void(DDS_DataWriterQos &)> change;
        DDS_ReturnCode_t result;
        int32_t locators;  // of the property after the conversion
        std::string lastMessage;
    };
    const std::vector<Case> cases = {
        {"no unicast policy: the participant's locators stand", [](DDS_DataWriterQos &) {}, DDS_RETCODE_OK, 0,
         ""},
        {"a receive port of its own", [](DDS_DataWriterQos &q) { addUnicast(q, 7777, nullptr); },
         DDS_RETCODE_OK, 1, ""},
        {"a transport no participant has", [](DDS_DataWriterQos &q) { addUnicast(q, 7777, "nosuch"); },
         DDS_RETCODE_ERROR, 0, METHOD + "!determine unicast transport locators\n"},
        {"an alias list too long to carry",
         [](DDS_DataWriterQos &q) {
             // A single alias of 129 characters is enough to exceed what the property can carry.
             // The result is a lack of resources and not a plain error, so a caller can tell it
             // from an unknown transport.
             DDS_StringSeq &aliases = q.transport_selection.enabled_transports;
             ASSERT_TRUE(DDS_StringSeq_ensure_length(&aliases, 1, 1));
             *DDS_StringSeq_get_reference(&aliases, 0) = DDS_String_dup(std::string(129, 'a').c_str());
         },
         DDS_RETCODE_OUT_OF_RESOURCES, 0, METHOD + "!determine enabled transport plugins\n"},
    };
    for (const Case &c : cases) {
        Qos q;
        c.change(q.qos);
        PRESPsWriterProperty property = PRES_PS_WRITER_PROPERTY_DEFAULT;
        DdsLog log;
        EXPECT_EQ(DDS_DataWriterQos_to_presentation_qosI(&q.qos, &property, &participant.participant),
                  c.result)
            << c.name;
        EXPECT_EQ(property.unicastLocators.locators.count, c.locators) << c.name;
        // The participant's default locators give way only to locators of the writer's own.
        EXPECT_EQ(property.unicastLocators.useParticipantDefault, c.locators > 0 ? 0 : 1) << c.name;
        if (c.locators > 0) {
            // One interface and one receive port give one locator, and its port is the one the
            // writer asked for and not one derived from the participant.
            EXPECT_EQ(property.unicastLocators.locators.locators[0].port, 7777u) << c.name;
        }
        EXPECT_EQ(log.lines().empty() ? std::string() : log.lines().back(), c.lastMessage) << c.name;
        // Released on every pass, after failed conversions as well, because each pass starts with
        // a fresh property.
        DDS_DataWriterQos_release_presentation_qosI(&property);
    }

    // The participant prepares its transports before it is asked for locators; its failure ends
    // the conversion with its code.
    participant.participant.prepareTransports = [](void *, REDAWorker *) -> DDS_ReturnCode_t {
        return DDS_RETCODE_NOT_ENABLED;
    };
    Qos q;
    // The same setting that succeeded in the table. The preparation is now the one thing that can
    // fail, and the property has to be left without locators.
    addUnicast(q.qos, 7777, nullptr);
    PRESPsWriterProperty property = PRES_PS_WRITER_PROPERTY_DEFAULT;
    EXPECT_EQ(DDS_DataWriterQos_to_presentation_qosI(&q.qos, &property, &participant.participant),
              DDS_RETCODE_NOT_ENABLED);
    EXPECT_EQ(property.unicastLocators.locators.count, 0);
    DDS_DataWriterQos_release_presentation_qosI(&property);
}

}  // namespace
