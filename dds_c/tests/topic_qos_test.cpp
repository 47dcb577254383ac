// The topic, publisher and subscriber QoS: their initial and default values, the consistency
// rules in their order with the exact warnings, the conversions to the presentation layer's topic
// and group properties and back, and deep copies that either copy everything or say which member
// they could not copy.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "dds_c/dds_string.h"
#include "dds_c/dds_topic_qos.h"
#include "dds_c/qos/topic_qos_presentation.h"
#include "platform/tests/log_capture.h"

namespace {

// Collects the error and warning messages of the DDS module so a test can compare them as text.
// Several tests declare it late, just before the call they check, so that messages from preparing
// the records cannot mix with the expected ones.
struct DdsLog : LogCapture {
    DdsLog() : LogCapture(&QAVLog_g_maskDds, QAVLog_LEVEL_ERROR | QAVLog_LEVEL_WARNING) {}
};

// Shared by the checks that need no special limits. Under these values 256 octets of topic data
// pass and 257 fail, which the topic table relies on; checkGroupConsistency takes its own copy
// before lowering anything.
const DDS_DomainParticipantResourceLimitsQosPolicy DEFAULT_LIMITS =
    DDS_DomainParticipantResourceLimitsQosPolicy_INITIALIZER;

// Compares both fields exactly, without normalizing. A duration whose fraction may be rounded by a
// conversion needs a tolerance instead, as the half-second latency budget does in the topic round
// trip.
bool sameDuration(const DDS_Duration_t &a, DDS_Long sec, DDS_UnsignedLong nanosec) {
    return a.sec == sec && a.nanosec == nanosec;
}

// Writes a rising run of octets, so a test can tell positions apart: length 5 from 10 gives 10 to
// 14. The cast wraps at 256, so length 257 from 0 ends in 0 again. Length 0 leaves an empty
// sequence. A failed ASSERT leaves this helper only; the calling test goes on.
void setOctets(DDS_OctetSeq *seq, DDS_Long length, DDS_Octet first) {
    // The maximum is raised before the length, because a sequence's length cannot exceed its
    // maximum.
    ASSERT_TRUE(DDS_OctetSeq_set_maximum(seq, length));
    ASSERT_TRUE(DDS_OctetSeq_set_length(seq, length));
    for (DDS_Long i = 0; i < length; ++i) {
        *DDS_OctetSeq_get_reference(seq, i) = static_cast<DDS_Octet>(first + i);
    }
}

// Gives the partition one heap string per name. The strings come from DDS_String_dup, so the
// record owns them and its finalize can release them; storing the literals directly would hand
// static memory to DDS_String_free.
void setNames(DDS_PartitionQosPolicy *partition, const std::vector<const char *> &names) {
    const DDS_Long count = static_cast<DDS_Long>(names.size());
    ASSERT_TRUE(DDS_StringSeq_set_maximum(&partition->name, count));
    ASSERT_TRUE(DDS_StringSeq_set_length(&partition->name, count));
    for (DDS_Long i = 0; i < count; ++i) {
        char **slot = DDS_StringSeq_get_reference(&partition->name, i);
        // Whatever string the slot already holds is released before the pointer is overwritten;
        // otherwise it would leak when names are set over a sequence in use.
        DDS_String_free(*slot);
        *slot = DDS_String_dup(names[i]);
    }
}

// Copies the names out as std::string, so that comparisons go by content rather than by pointer
// and the result does not depend on the record staying alive.
std::vector<std::string> namesOf(DDS_PartitionQosPolicy *partition) {
    std::vector<std::string> names;
    for (DDS_Long i = 0; i < DDS_StringSeq_get_length(&partition->name); ++i) {
        names.emplace_back(DDS_StringSeq_get(&partition->name, i));
    }
    return names;
}

// Takes the thread settings rather than the whole QoS, since a publisher has two of them, the
// asynchronous write thread and the batch thread, and the tests give the two different lists.
void setCpus(DDS_ThreadSettings_t *thread, const std::vector<DDS_Long> &cpus) {
    const DDS_Long count = static_cast<DDS_Long>(cpus.size());
    ASSERT_TRUE(DDS_LongSeq_set_maximum(&thread->cpu_list, count));
    ASSERT_TRUE(DDS_LongSeq_set_length(&thread->cpu_list, count));
    for (DDS_Long i = 0; i < count; ++i) {
        *DDS_LongSeq_get_reference(&thread->cpu_list, i) = cpus[i];
    }
}

// Records that are initialized on construction and finalized on destruction, whatever the test
// did to them in between (a test that lends a buffer takes it back before it ends).
struct TopicQos : DDS_TopicQos {
    // The base is value-initialized first, so the plain C record starts from zeros and not from
    // stack garbage when DDS_TopicQos_initialize receives it.
    TopicQos() : DDS_TopicQos() { DDS_TopicQos_initialize(this); }
    ~TopicQos() { DDS_TopicQos_finalize(this); }
};
// Duplicate such a record with DDS_PublisherQos_copy, not with C++ assignment: assignment would
// copy the sequence pointers, and both destructors would then finalize the same buffers. The type
// also selects the publisher branch in checkGroupConsistency.
struct PublisherQos : DDS_PublisherQos {
    PublisherQos() : DDS_PublisherQos() { DDS_PublisherQos_initialize(this); }
    ~PublisherQos() { DDS_PublisherQos_finalize(this); }
};
struct SubscriberQos : DDS_SubscriberQos {
    SubscriberQos() : DDS_SubscriberQos() { DDS_SubscriberQos_initialize(this); }
    ~SubscriberQos() { DDS_SubscriberQos_finalize(this); }
};

// ---- initial and default values ----

void expectTopicDefaults(const DDS_TopicQos &q) {
    // The length is checked and not the buffer, because this function also runs on records that
    // were in use and were reset, where the emptied sequence still has its storage.
    EXPECT_EQ(q.topic_data.value.length, 0);
    EXPECT_EQ(q.durability.kind, DDS_VOLATILE_DURABILITY_QOS);
    EXPECT_EQ(q.durability.direct_communication, DDS_BOOLEAN_TRUE);
    EXPECT_TRUE(sameDuration(q.durability_service.service_cleanup_delay, 0, 0));
    EXPECT_EQ(q.durability_service.history_kind, DDS_KEEP_LAST_HISTORY_QOS);
    EXPECT_EQ(q.durability_service.history_depth, 1);
    // In DDS a limit of -1 means unlimited, so the durability service starts with no bound on
    // samples or instances.
    EXPECT_EQ(q.durability_service.max_samples, -1);
    EXPECT_EQ(q.durability_service.max_instances, -1);
    EXPECT_EQ(q.durability_service.max_samples_per_instance, -1);
    // 0x7fffffff in both fields is how DDS writes an infinite duration. The deadline, the
    // liveliness lease and the lifespan all start infinite, while the latency budget starts at
    // zero.
    EXPECT_TRUE(sameDuration(q.deadline.period, 0x7fffffff, 0x7fffffff));
    EXPECT_TRUE(sameDuration(q.latency_budget.duration, 0, 0));
    EXPECT_EQ(q.liveliness.kind, DDS_AUTOMATIC_LIVELINESS_QOS);
    EXPECT_TRUE(sameDuration(q.liveliness.lease_duration, 0x7fffffff, 0x7fffffff));
    EXPECT_EQ(q.reliability.kind, DDS_BEST_EFFORT_RELIABILITY_QOS);
    // 100000000 nanoseconds are 100 milliseconds. The defaults round trip calls this function too,
    // so this value must survive the conversion to the presentation layer and back exactly.
    EXPECT_TRUE(sameDuration(q.reliability.max_blocking_time, 0, 100000000));
    EXPECT_EQ(q.destination_order.kind, DDS_BY_RECEPTION_TIMESTAMP_DESTINATIONORDER_QOS);
    EXPECT_EQ(q.destination_order.scope, 0);
    EXPECT_TRUE(sameDuration(q.destination_order.source_timestamp_tolerance, 30, 0));
    EXPECT_EQ(q.history.kind, DDS_KEEP_LAST_HISTORY_QOS);
    EXPECT_EQ(q.history.depth, 1);
    EXPECT_EQ(q.history.refilter, DDS_NONE_REFILTER_QOS);
    const DDS_ResourceLimitsQosPolicy &r = q.resource_limits;
    // The six limits are compared as one vector so that a failure prints them side by side. The
    // order is the three maximums, then the initial samples, the initial instances and the hash
    // buckets.
    EXPECT_EQ(std::vector<DDS_Long>({r.max_samples, r.max_instances, r.max_samples_per_instance,
                                     r.initial_samples, r.initial_instances, r.instance_hash_buckets}),
              std::vector<DDS_Long>({-1, -1, -1, 32, 32, 1}));
    EXPECT_EQ(q.transport_priority.value, 0);
    EXPECT_TRUE(sameDuration(q.lifespan.duration, 0x7fffffff, 0x7fffffff));
    EXPECT_EQ(q.ownership.kind, DDS_SHARED_OWNERSHIP_QOS);
    EXPECT_EQ(q.protocol.vendor_specific_entity, DDS_BOOLEAN_FALSE);
}

// Covers the members that publisher and subscriber QoS have in common. The publisher's
// asynchronous settings have no counterpart here and are checked by
// expectAsynchronousPublisherDefaults.
template <typename Qos>
void expectGroupDefaults(const Qos &q) {
    EXPECT_EQ(q.presentation.access_scope, DDS_INSTANCE_PRESENTATION_QOS);
    EXPECT_EQ(q.presentation.coherent_access, DDS_BOOLEAN_FALSE);
    EXPECT_EQ(q.presentation.ordered_access, DDS_BOOLEAN_FALSE);
    EXPECT_EQ(q.partition.name.length, 0);
    EXPECT_EQ(q.group_data.value.length, 0);
    EXPECT_EQ(q.entity_factory.autoenable_created_entities, DDS_BOOLEAN_TRUE);
    EXPECT_EQ(q.exclusive_area.use_shared_exclusive_area, DDS_BOOLEAN_FALSE);
    EXPECT_EQ(q.exclusive_area.level, -1);
    EXPECT_EQ(q.protocol.vendor_specific_entity, DDS_BOOLEAN_FALSE);
}

void expectAsynchronousPublisherDefaults(const DDS_AsynchronousPublisherQosPolicy &a) {
    // The expected thread values come from the initializer macro and are not repeated as numbers,
    // so both threads follow that macro if it changes.
    const DDS_ThreadSettings_t initial = DDS_ThreadSettings_t_INITIALIZER;
    EXPECT_EQ(a.disable_asynchronous_write, DDS_BOOLEAN_FALSE);
    EXPECT_EQ(a.disable_asynchronous_batch, DDS_BOOLEAN_FALSE);
    EXPECT_EQ(a.asynchronous_batch_blocking_kind, DDS_SEMAPHORE_BLOCKING_KIND);
    for (const DDS_ThreadSettings_t *t : {&a.thread, &a.asynchronous_batch_thread}) {
        EXPECT_EQ(t->mask, initial.mask);
        EXPECT_EQ(t->priority, initial.priority);
        EXPECT_EQ(t->stack_size, initial.stack_size);
        // An emptied list may still own storage: after the defaults are written over a list of two
        // CPUs, its length is 0 while its maximum stays 2. Only the length belongs to the default.
        EXPECT_EQ(t->cpu_list.length, 0);
        EXPECT_EQ(t->cpu_rotation, initial.cpu_rotation);
    }
}

TEST(TopicQosDefaults, InitialValuesAreTheSpecifiedOnesAndConsistent) {
    // Declared before the records, unlike in many other tests, so the final check for an empty log
    // covers initialization as well as the three consistency checks.
    DdsLog log;
    TopicQos topic;
    PublisherQos publisher;
    SubscriberQos subscriber;
    expectTopicDefaults(topic);
    expectGroupDefaults(publisher);
    expectAsynchronousPublisherDefaults(publisher.asynchronous_publisher);
    expectGroupDefaults(subscriber);
    EXPECT_TRUE(DDS_TopicQos_is_consistentI(&topic, &DEFAULT_LIMITS));
    EXPECT_TRUE(DDS_PublisherQos_is_consistentI(&publisher, &DEFAULT_LIMITS));
    EXPECT_TRUE(DDS_SubscriberQos_is_consistentI(&subscriber, &DEFAULT_LIMITS));
    EXPECT_TRUE(log.lines().empty()) << log.text();
}

// A default written over a record in use empties its buffers without freeing them (and without
// leaking what they held: the sanitizers see the finalize).
TEST(TopicQosDefaults, DefaultsOverARecordInUseKeepItsBuffers) {
    TopicQos topic;
    setOctets(&topic.topic_data.value, 10, 1);
    topic.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
    topic.history.depth = 7;
    topic.destination_order.scope = 1;
    topic.protocol.vendor_specific_entity = DDS_BOOLEAN_TRUE;
    // The address is remembered before the reset. Finding the same address and a maximum of 10
    // afterwards shows that the sequence was emptied in place and not released and allocated
    // again.
    const DDS_Octet *buffer = topic.topic_data.value.contiguous_buffer;
    ASSERT_EQ(DDS_TopicQos_get_defaultI(&topic), DDS_RETCODE_OK);
    expectTopicDefaults(topic);
    EXPECT_EQ(topic.topic_data.value.contiguous_buffer, buffer);
    EXPECT_EQ(topic.topic_data.value.maximum, 10);

    PublisherQos publisher;
    setOctets(&publisher.group_data.value, 4, 1);
    setNames(&publisher.partition, {"a", "b"});
    // The two threads get lists of different lengths and the batch thread also gets a priority, so
    // a reset that handles only one of the two threads fails the defaults check.
    setCpus(&publisher.asynchronous_publisher.thread, {1, 2});
    setCpus(&publisher.asynchronous_publisher.asynchronous_batch_thread, {3});
    publisher.asynchronous_publisher.asynchronous_batch_thread.priority = 99;
    publisher.asynchronous_publisher.disable_asynchronous_batch = DDS_BOOLEAN_TRUE;
    publisher.presentation.access_scope = DDS_TOPIC_PRESENTATION_QOS;
    publisher.exclusive_area.level = 4;
    ASSERT_EQ(DDS_PublisherQos_get_defaultI(&publisher), DDS_RETCODE_OK);
    expectGroupDefaults(publisher);
    expectAsynchronousPublisherDefaults(publisher.asynchronous_publisher);
    // Two is the capacity setCpus reserved. expectAsynchronousPublisherDefaults has already seen
    // length 0, so together the checks show a list that is emptied but keeps its buffer.
    EXPECT_EQ(publisher.asynchronous_publisher.thread.cpu_list.maximum, 2);

    SubscriberQos subscriber;
    setNames(&subscriber.partition, {"x"});
    subscriber.entity_factory.autoenable_created_entities = DDS_BOOLEAN_FALSE;
    subscriber.protocol.vendor_specific_entity = DDS_BOOLEAN_TRUE;
    ASSERT_EQ(DDS_SubscriberQos_get_defaultI(&subscriber), DDS_RETCODE_OK);
    expectGroupDefaults(subscriber);
}

TEST(TopicQosDefaults, NullRecordsAreBadParameters) {
    DdsLog log;
    EXPECT_EQ(DDS_TopicQos_initialize(nullptr), DDS_RETCODE_BAD_PARAMETER);
    EXPECT_EQ(DDS_PublisherQos_finalize(nullptr), DDS_RETCODE_BAD_PARAMETER);
    EXPECT_EQ(DDS_SubscriberQos_initialize(nullptr), DDS_RETCODE_BAD_PARAMETER);
    // The whole log is compared, so the order of the messages and their number are fixed too: one
    // line per call, naming the argument as self and the function that was called.
    EXPECT_EQ(log.lines(),
              std::vector<std::string>({"DDS_TopicQos_initialize:ERROR: Bad parameter: self\n",
                                        "DDS_PublisherQos_finalize:ERROR: Bad parameter: self\n",
                                        "DDS_SubscriberQos_initialize:ERROR: Bad parameter: self\n"}));
}

// ---- consistency ----

const std::string TOPIC = "DDS_TopicQos_is_consistentI:";

// Each case breaks a fresh default record and lists the complete expected log. Usually the
// policy's own check writes the first line, naming the field, and the topic check adds a second
// naming the member. Because the full list is compared, a check that went on after the first
// broken rule would fail the test.
TEST(TopicQosConsistency, FirstBrokenRuleIsReportedInOrder) {
    struct Case {
        const char *name;
        void (*change)(DDS_TopicQos *q);
        std::vector<std::string> lines;  // empty: consistent
    } cases[] = {
        {"topic data at the limit", [](DDS_TopicQos *q) { setOctets(&q->topic_data.value, 256, 0); }, {}},
        {"topic data one octet over",
         [](DDS_TopicQos *q) { setOctets(&q->topic_data.value, 257, 0); },
         {TOPIC + "inconsistent QoS policies: topic_data.value.length and "
                  "DDS_DomainParticipantQos.resource_limits.topic_data_max_length\n"}},
        {"zero deadline",
         [](DDS_TopicQos *q) {
             // Zero is refused for the deadline even though it is the default for other durations,
             // such as the latency budget.
             q->deadline.period = {0, 0};
         },
         {"DDS_DeadlineQosPolicy_is_consistentI:inconsistent QoS policy: period\n",
          TOPIC + "inconsistent QoS policy: deadline\n"}},
        {"lease beyond a year",
         [](DDS_TopicQos *q) {
             // 365 days of 86400 seconds make 31536000 seconds. One nanosecond more is already
             // refused, so the comparison has to look at the nanoseconds and not at the seconds
             // alone.
             q->liveliness.lease_duration = {31536000, 1};
         },
         {"DDS_LivelinessQosPolicy_is_consistentI:inconsistent QoS policy: lease_duration\n",
          TOPIC + "inconsistent QoS policy: liveliness\n"}},
        {"blocking beyond a year",
         [](DDS_TopicQos *q) {
             // One whole second past the 31536000 seconds of a 365-day year. The kind stays best
             // effort here, so the blocking time is checked even when the record does not ask for
             // reliable delivery.
             q->reliability.max_blocking_time = {31536001, 0};
         },
         {"DDS_ReliabilityQosPolicy_is_consistentI:inconsistent QoS policy: max_blocking_time\n",
          TOPIC + "inconsistent QoS policy: reliability\n"}},
        // The depth is out of bounds, and also fits no limit: the history is named, not the limits.
        {"zero depth",
         [](DDS_TopicQos *q) {
             q->history.depth = 0;
             q->resource_limits.max_samples_per_instance = 0;
         },
         {"DDS_HistoryQosPolicy_is_consistentI:inconsistent QoS policy: depth\n",
          TOPIC + "inconsistent QoS policy: history\n"}},
        {"depth above the per-instance limit",
         [](DDS_TopicQos *q) {
             // Depth 5 is above the limit of 4, while neither value is reported by itself. The
             // rule spans two policies, so the only line comes from the check that compares them,
             // and the topic check adds no line of its own.
             q->history.depth = 5;
             q->resource_limits.max_samples_per_instance = 4;
         },
         {"DDS_ResourceLimitsQosPolicy_is_consistent_w_historyI:inconsistent QoS policies: history.depth and "
          "resource_limits.max_samples_per_instance\n"}},
        {"initial samples zero",
         [](DDS_TopicQos *q) { q->resource_limits.initial_samples = 0; },
         {"DDS_ResourceLimitsQosPolicy_is_consistentI:inconsistent QoS policy: initial_samples\n",
          TOPIC + "inconsistent QoS policy: resource_limits\n"}},
        {"zero lifespan",
         [](DDS_TopicQos *q) {
             q->lifespan.duration = {0, 0};
         },
         {"DDS_LifespanQosPolicy_is_consistentI:inconsistent QoS policy: duration\n",
          TOPIC + "inconsistent QoS policy: lifespan\n"}},
        {"deadline before lifespan",
         [](DDS_TopicQos *q) {
             // Both durations are broken, yet only the deadline is expected in the log. This fixes
             // the order of the two rules and shows that checking stops at the first failure.
             q->lifespan.duration = {0, 0};
             q->deadline.period = {0, 0};
         },
         {"DDS_DeadlineQosPolicy_is_consistentI:inconsistent QoS policy: period\n",
          TOPIC + "inconsistent QoS policy: deadline\n"}},
        {"nothing checked of the kinds",
         [](DDS_TopicQos *q) {
             // Kinds and scope out of range pass this check on purpose. The same value 9 in these
             // three fields is refused later, when the record is converted to the topic property;
             // see FirstUnconvertibleMemberStopsTheConversion.
             q->durability.kind = 9;
             q->ownership.kind = 9;
             q->destination_order.scope = 9;
         },
         {}},
    };
    for (const Case &c : cases) {
        // A new record for each case keeps one broken value from leaking into the next. The log
        // starts after the change, so it holds only what the check itself reports.
        TopicQos qos;
        c.change(&qos);
        DdsLog log;
        EXPECT_EQ(DDS_TopicQos_is_consistentI(&qos, &DEFAULT_LIMITS), c.lines.empty() ? 1 : 0) << c.name;
        EXPECT_EQ(log.lines(), c.lines) << c.name;
    }
}

// Runs the same table for both kinds of group QoS. The method name and the limit's name go into
// the expected messages, and limitField is a pointer to member that selects which group data limit
// to lower, so the publisher must be checked against its own limit and the subscriber against its
// own.
template <typename Qos>
void checkGroupConsistency(const char *method, const char *groupDataLimit,
                           DDS_Long DDS_DomainParticipantResourceLimitsQosPolicy::*limitField) {
    const std::string prefix = std::string(method) + ":";
    const std::string partitionLimits =
        "DDS_DomainParticipantQos.resource_limits.max_partitions/max_partition_cumulative_characters\n";
    // A local copy is lowered, so DEFAULT_LIMITS stays as it is for the other tests. Small limits
    // let the cases reach each bound with very short data.
    DDS_DomainParticipantResourceLimitsQosPolicy limits = DEFAULT_LIMITS;
    limits.*limitField = 8;
    limits.max_partitions = 2;
    // The count covers more than the letters: "ab" and "c" have three letters and still exceed 4,
    // while "a" and "b" fit exactly. That agrees with one extra character per name: (1+1)+(1+1) is
    // 4, (2+1)+(1+1) is 5.
    limits.max_partition_cumulative_characters = 4;
    struct Case {
        const char *name;
        DDS_Long groupData;
        // A comma is illegal inside a name because the presentation property joins the names with
        // commas: the single name "a,b" would be the same text as the two names "a" and "b". The
        // "group data over" case also has one partition too many, so its single expected line
        // shows that group data is checked first.
        std::vector<const char *> partitions;
        std::vector<std::string> lines;
    } cases[] = {
        {"at every limit", 8, {"a", "b"}, {}},
        {"group data over",
         9,
         {"a", "b", "c"},
         {prefix + "inconsistent QoS policies: group_data.value.length and " + groupDataLimit + "\n"}},
        {"too many partitions",
         0,
         {"a", "b", "c"},
         {"DDS_PartitionQosPolicy_is_consistent:too many partitions\n",
          prefix + "inconsistent QoS policies: partition and " + partitionLimits}},
        {"comma in a name",
         0,
         {"a,b"},
         {"DDS_PartitionQosPolicy_is_consistent:illegal character in partition name\n",
          prefix + "inconsistent QoS policies: partition and " + partitionLimits}},
        {"names too long",
         0,
         {"ab", "c"},
         {"DDS_PartitionQosPolicy_is_consistent:total length > max_partition_cumulative_characters\n",
          prefix + "inconsistent QoS policies: partition and " + partitionLimits}},
    };
    for (const Case &c : cases) {
        Qos qos;
        setOctets(&qos.group_data.value, c.groupData, 0);
        setNames(&qos.partition, c.partitions);
        // Neither the presentation nor the exclusive area is checked here.
        qos.presentation.access_scope = DDS_GROUP_PRESENTATION_QOS;
        qos.exclusive_area.level = -7;
        DdsLog log;
        DDS_Boolean consistent;
        // The choice must be made at compile time. With an ordinary if, both calls would be
        // compiled for each type, and a pointer to a publisher record does not convert to the
        // pointer the subscriber check takes.
        if constexpr (std::is_same_v<Qos, PublisherQos>) {
            consistent = DDS_PublisherQos_is_consistentI(&qos, &limits);
        } else {
            consistent = DDS_SubscriberQos_is_consistentI(&qos, &limits);
        }
        EXPECT_EQ(consistent, c.lines.empty() ? 1 : 0) << method << " " << c.name;
        EXPECT_EQ(log.lines(), c.lines) << method << " " << c.name;
    }
}

// The pairing of method name, limit name and limit field is what differs between the two runs. If
// one of the checks read the other's limit, the case of 9 octets would pass, because only the
// selected field was lowered to 8.
TEST(TopicQosConsistency, PublisherAndSubscriberCheckGroupDataThenPartition) {
    checkGroupConsistency<PublisherQos>(
        "DDS_PublisherQos_is_consistentI",
        "DDS_DomainParticipantQos.resource_limits.publisher_group_data_max_length",
        &DDS_DomainParticipantResourceLimitsQosPolicy::publisher_group_data_max_length);
    checkGroupConsistency<SubscriberQos>(
        "DDS_SubscriberQos_is_consistentI",
        "DDS_DomainParticipantQos.resource_limits.subscriber_group_data_max_length",
        &DDS_DomainParticipantResourceLimitsQosPolicy::subscriber_group_data_max_length);
}

// ---- copies ----

TEST(TopicQosCopy, CopiesAreDeepAndIndependent) {
    TopicQos topicSource;
    // Five octets starting at 10, so the last one, at index 4, is 14; that value is looked up in
    // the copy below.
    setOctets(&topicSource.topic_data.value, 5, 10);
    topicSource.history = {DDS_KEEP_ALL_HISTORY_QOS, 9, DDS_ALL_REFILTER_QOS};
    topicSource.protocol.vendor_specific_entity = DDS_BOOLEAN_TRUE;
    TopicQos topicCopy;
    ASSERT_EQ(DDS_TopicQos_copy(&topicCopy, &topicSource), DDS_RETCODE_OK);
    EXPECT_NE(topicCopy.topic_data.value.contiguous_buffer, topicSource.topic_data.value.contiguous_buffer);
    // The length is asserted, not just expected, because the next line reads index 4 and must not
    // run on a shorter sequence.
    ASSERT_EQ(topicCopy.topic_data.value.length, 5);
    EXPECT_EQ(DDS_OctetSeq_get(&topicCopy.topic_data.value, 4), 14);
    EXPECT_EQ(topicCopy.history.depth, 9);
    EXPECT_EQ(topicCopy.history.refilter, DDS_ALL_REFILTER_QOS);
    EXPECT_EQ(topicCopy.protocol.vendor_specific_entity, DDS_BOOLEAN_TRUE);

    PublisherQos source;
    setNames(&source.partition, {"red", "blue"});
    setOctets(&source.group_data.value, 3, 1);
    setCpus(&source.asynchronous_publisher.thread, {0, 3});
    setCpus(&source.asynchronous_publisher.asynchronous_batch_thread, {5});
    source.asynchronous_publisher.asynchronous_batch_blocking_kind = DDS_SPIN_BLOCKING_KIND;
    source.exclusive_area = {DDS_BOOLEAN_TRUE, 12};
    {
        PublisherQos copy;
        // The destination starts with three CPUs and the source has two, so the copy must shorten
        // the list as well as overwrite it. The result is {0, 3}: length 2 with 3 at index 1.
        setCpus(&copy.asynchronous_publisher.thread, {7, 8, 9});  // replaced, not leaked
        ASSERT_EQ(DDS_PublisherQos_copy(&copy, &source), DDS_RETCODE_OK);
        EXPECT_EQ(namesOf(&copy.partition), std::vector<std::string>({"red", "blue"}));
        // The strings themselves must be duplicated. A copy of the pointer array alone would give
        // equal names but the same addresses, and both records would later free the same strings.
        EXPECT_NE(DDS_StringSeq_get(&copy.partition.name, 0), DDS_StringSeq_get(&source.partition.name, 0));
        EXPECT_EQ(copy.group_data.value.length, 3);
        const DDS_LongSeq &cpus = copy.asynchronous_publisher.thread.cpu_list;
        EXPECT_NE(cpus.contiguous_buffer, source.asynchronous_publisher.thread.cpu_list.contiguous_buffer);
        ASSERT_EQ(cpus.length, 2);
        EXPECT_EQ(cpus.contiguous_buffer[1], 3);
        EXPECT_EQ(copy.asynchronous_publisher.asynchronous_batch_thread.cpu_list.length, 1);
        EXPECT_EQ(copy.asynchronous_publisher.asynchronous_batch_blocking_kind, DDS_SPIN_BLOCKING_KIND);
        EXPECT_EQ(copy.exclusive_area.level, 12);
        // The copy's lists are its own: each record frees its own once (the sanitizers watch).
    }
    // The copy has been finalized by now, since its scope ended. Reading the source's list here
    // shows that releasing the copy did not touch the source's storage.
    EXPECT_EQ(source.asynchronous_publisher.thread.cpu_list.contiguous_buffer[1], 3);

    SubscriberQos subscriberSource;
    setNames(&subscriberSource.partition, {"p"});
    subscriberSource.presentation = {DDS_TOPIC_PRESENTATION_QOS, DDS_BOOLEAN_TRUE, DDS_BOOLEAN_TRUE};
    SubscriberQos subscriberCopy;
    ASSERT_EQ(DDS_SubscriberQos_copy(&subscriberCopy, &subscriberSource), DDS_RETCODE_OK);
    EXPECT_EQ(namesOf(&subscriberCopy.partition), std::vector<std::string>({"p"}));
    EXPECT_EQ(subscriberCopy.presentation.ordered_access, DDS_BOOLEAN_TRUE);
}

// The three calls mix a null destination and a null source, so the log shows that the message
// names the argument's role, out or in, and the function that was called.
TEST(TopicQosCopy, NullArgumentsNameTheirRole) {
    TopicQos topic;
    PublisherQos publisher;
    SubscriberQos subscriber;
    DdsLog log;
    EXPECT_EQ(DDS_TopicQos_copy(nullptr, &topic), DDS_RETCODE_BAD_PARAMETER);
    EXPECT_EQ(DDS_PublisherQos_copy(&publisher, nullptr), DDS_RETCODE_BAD_PARAMETER);
    EXPECT_EQ(DDS_SubscriberQos_copy(nullptr, &subscriber), DDS_RETCODE_BAD_PARAMETER);
    EXPECT_EQ(log.lines(), std::vector<std::string>({"DDS_TopicQos_copy:ERROR: Bad parameter: out\n",
                                                     "DDS_PublisherQos_copy:ERROR: Bad parameter: in\n",
                                                     "DDS_SubscriberQos_copy:ERROR: Bad parameter: out\n"}));
}

// A destination member that holds a lent buffer too small for the source cannot be copied into:
// the copy says so and names the member, and the value policies before it are copied already.
TEST(TopicQosCopy, AFailedMemberCopyIsReportedNotHidden) {
    // The arrays that get lent are declared outside the blocks that use them, so they outlive the
    // records borrowing them. They are smaller than the sources: 2 octets against 5, 1 name
    // against 2 and 1 CPU against 2.
    DDS_Octet lentOctets[2] = {};
    char *lentNames[1] = {};
    DDS_Long lentCpus[1] = {};
    {
        TopicQos source;
        setOctets(&source.topic_data.value, 5, 0);
        source.transport_priority.value = 3;
        TopicQos copy;
        // Lent with length 0 and room for 2. A sequence cannot grow a buffer it does not own, so
        // copying 5 octets into it has to fail.
        ASSERT_TRUE(DDS_OctetSeq_loan_contiguous(&copy.topic_data.value, lentOctets, 0, 2));
        DdsLog log;
        EXPECT_EQ(DDS_TopicQos_copy(&copy, &source), DDS_RETCODE_ERROR);
        EXPECT_EQ(log.lines().back(), "DDS_TopicQos_copy:ERROR: Failed to copy topic_data\n");
        // The priority arrives even though the copy returned an error, so after a failure the
        // destination is a mixture of new and old values and not its former state.
        EXPECT_EQ(copy.transport_priority.value, 3);
        // The buffer must be taken back before the record's destructor finalizes it, because the
        // memory belongs to the test's stack array and not to the sequence.
        EXPECT_TRUE(DDS_OctetSeq_unloan(&copy.topic_data.value));
    }
    // Each case lends a buffer to one member while the source holds too much for all three.
    // Members that still own their storage can grow, so the copy fails at the lent one alone and
    // the message must name it.
    struct Case {
        const char *member;
        void (*lend)(DDS_PublisherQos *copy, DDS_Octet *octets, char **names, DDS_Long *cpus);
    } cases[] = {
        {"partition",
         [](DDS_PublisherQos *c, DDS_Octet *, char **names, DDS_Long *) {
             ASSERT_TRUE(DDS_StringSeq_loan_contiguous(&c->partition.name, names, 0, 1));
         }},
        {"group_data",
         [](DDS_PublisherQos *c, DDS_Octet *octets, char **, DDS_Long *) {
             ASSERT_TRUE(DDS_OctetSeq_loan_contiguous(&c->group_data.value, octets, 0, 2));
         }},
        {"asynchronous_publisher",
         [](DDS_PublisherQos *c, DDS_Octet *, char **, DDS_Long *cpus) {
             ASSERT_TRUE(DDS_LongSeq_loan_contiguous(
                 &c->asynchronous_publisher.asynchronous_batch_thread.cpu_list, cpus, 0, 1));
         }},
    };
    for (const Case &c : cases) {
        PublisherQos source;
        setNames(&source.partition, {"a", "b"});
        setOctets(&source.group_data.value, 5, 0);
        setCpus(&source.asynchronous_publisher.asynchronous_batch_thread, {1, 2});
        // 21 differs from the default of -1, so finding it in the copy afterwards shows that the
        // plain value policies were transferred in spite of the failed member.
        source.exclusive_area.level = 21;
        PublisherQos copy;
        c.lend(&copy, lentOctets, lentNames, lentCpus);
        DdsLog log;
        EXPECT_EQ(DDS_PublisherQos_copy(&copy, &source), DDS_RETCODE_ERROR) << c.member;
        ASSERT_FALSE(log.lines().empty()) << c.member;
        // Just the last line is compared: the sequence functions may log their own reason first,
        // and the copy's message naming the member comes after it.
        EXPECT_EQ(log.lines().back(),
                  std::string("DDS_PublisherQos_copy:ERROR: Failed to copy ") + c.member + "\n");
        EXPECT_EQ(copy.exclusive_area.level, 21) << c.member;
        // The three sequence types are handled through the common DDS_Sequence layout, so one loop
        // can find whichever member borrowed its buffer in this case.
        for (DDS_Sequence *seq : {reinterpret_cast<DDS_Sequence *>(&copy.partition.name),
                                  reinterpret_cast<DDS_Sequence *>(&copy.group_data.value),
                                  reinterpret_cast<DDS_Sequence *>(
                                      &copy.asynchronous_publisher.asynchronous_batch_thread.cpu_list)}) {
            // The test on owned matters in both directions. A borrowed sequence is reset so that
            // finalize does not see the stack array, while resetting a sequence that owns its
            // buffer would lose the only pointer to it and leak.
            if (!seq->owned) {
                *seq = DDS_Sequence(DDS_SEQUENCE_INITIALIZER);  // the lent buffer goes back untouched
            }
        }
    }
    SubscriberQos source;
    setOctets(&source.group_data.value, 5, 0);
    SubscriberQos copy;
    ASSERT_TRUE(DDS_OctetSeq_loan_contiguous(&copy.group_data.value, lentOctets, 0, 2));
    DdsLog log;
    EXPECT_EQ(DDS_SubscriberQos_copy(&copy, &source), DDS_RETCODE_ERROR);
    EXPECT_EQ(log.lines().back(), "DDS_SubscriberQos_copy:ERROR: Failed to copy group_data\n");
    EXPECT_TRUE(DDS_OctetSeq_unloan(&copy.group_data.value));
}

// ---- topic QoS and the topic property ----

void fillTopic(DDS_TopicQos *q) {
    // Every policy set here gets values that differ from the defaults, so a member that a
    // conversion forgets shows up as a default in the round trip. In the reverse use, a member
    // that is not overwritten shows up as one of these values.
    setOctets(&q->topic_data.value, 6, 40);
    q->durability = {DDS_TRANSIENT_LOCAL_DURABILITY_QOS, DDS_BOOLEAN_FALSE};
    q->durability_service = {{2, 0}, DDS_KEEP_ALL_HISTORY_QOS, 3, 100, 10, 10};
    q->deadline.period = {4, 0};
    q->latency_budget.duration = {0, 500000000};
    q->liveliness = {DDS_MANUAL_BY_TOPIC_LIVELINESS_QOS, {6, 0}};
    q->reliability = {DDS_RELIABLE_RELIABILITY_QOS, {1, 0}};
    q->destination_order = {DDS_BY_SOURCE_TIMESTAMP_DESTINATIONORDER_QOS, 1, {7, 0}};
    q->history = {DDS_KEEP_ALL_HISTORY_QOS, 8, DDS_ON_DEMAND_REFILTER_QOS};
    // The first three are the maximums for samples, instances and samples per instance, and they
    // travel in the topic property. The remaining three have no place there and stay behind.
    q->resource_limits = {200, 20, 10, 50, 5, 7};
    q->transport_priority.value = 9;
    q->lifespan.duration = {11, 0};
    q->ownership.kind = DDS_EXCLUSIVE_OWNERSHIP_QOS;
    q->protocol.vendor_specific_entity = DDS_BOOLEAN_TRUE;
}

TEST(TopicQosPresentation, EveryMemberReachesTheTopicPropertyAndComesBack) {
    TopicQos qos;
    fillTopic(&qos);
    // The property starts from its defaults, and the vendor flag is passed separately from the
    // record, as its own argument.
    PRESTopicProperty property = PRES_TOPIC_PROPERTY_DEFAULT;
    DdsLog log;
    ASSERT_EQ(DDS_TopicQos_to_presentation_qos(&qos, qos.protocol.vendor_specific_entity, &property),
              DDS_RETCODE_OK);
    EXPECT_EQ(property.durability.kind, 1);
    EXPECT_EQ(property.durabilityService.historyDepth, 3);
    EXPECT_EQ(property.durabilityService.maxSamples, 100);
    EXPECT_EQ(property.reliability.kind, 2);  // reliable
    EXPECT_EQ(property.history.kind, 1);
    EXPECT_EQ(property.history.depth, 8);
    EXPECT_EQ(property.resourceLimits.maxSamples, 200);
    EXPECT_EQ(property.resourceLimits.maxInstances, 20);
    EXPECT_EQ(property.resourceLimits.maxSamplesPerInstance, 10);
    EXPECT_EQ(property.deadline.sec, 4);
    EXPECT_EQ(property.lifespan.sec, 11);
    EXPECT_EQ(property.transportPriority, 9);
    EXPECT_EQ(property.ownership.kind, 1);
    EXPECT_EQ(property.vendorSpecific, 1);
    // The property borrows the record's octets and does not copy them, so qos must stay alive and
    // unchanged for as long as the property is used.
    EXPECT_EQ(property.topicData.buffer, qos.topic_data.value.contiguous_buffer);
    EXPECT_EQ(property.topicData.length, 6);

    // Back into a QoS whose own buffer is set up to receive it, as reading a topic's QoS does.
    TopicQos back;
    PRESTopicProperty scratch = PRES_TOPIC_PROPERTY_DEFAULT;
    // What counts is the effect on back: its topic data gets room for 256 octets, and scratch is
    // merely pointed at that buffer. The conversion below reads from property, not from scratch.
    // Here 0 means success.
    ASSERT_EQ(DDS_TopicQos_setup_presentation_qosI(&back, &scratch, 256), 0);
    EXPECT_EQ(scratch.topicData.buffer, back.topic_data.value.contiguous_buffer);
    EXPECT_EQ(scratch.topicData.maximum, 256);
    ASSERT_EQ(DDS_TopicQos_from_presentation_qos(&back, &property), DDS_RETCODE_OK);
    EXPECT_TRUE(log.lines().empty()) << log.text();

    EXPECT_EQ(back.durability.kind, qos.durability.kind);
    EXPECT_EQ(back.durability.direct_communication, DDS_BOOLEAN_FALSE);
    EXPECT_EQ(back.durability_service.history_kind, DDS_KEEP_ALL_HISTORY_QOS);
    EXPECT_EQ(back.durability_service.max_samples_per_instance, 10);
    EXPECT_TRUE(sameDuration(back.deadline.period, 4, 0));
    EXPECT_EQ(back.latency_budget.duration.sec, 0);
    // Half a second has to pass through the presentation layer's own duration form, so one
    // nanosecond of rounding is allowed: 499999999 and 500000001 would pass as well.
    EXPECT_NEAR(back.latency_budget.duration.nanosec, 500000000, 1);
    EXPECT_EQ(back.liveliness.kind, DDS_MANUAL_BY_TOPIC_LIVELINESS_QOS);
    EXPECT_EQ(back.reliability.kind, DDS_RELIABLE_RELIABILITY_QOS);
    EXPECT_EQ(back.destination_order.kind, DDS_BY_SOURCE_TIMESTAMP_DESTINATIONORDER_QOS);
    EXPECT_TRUE(sameDuration(back.destination_order.source_timestamp_tolerance, 7, 0));
    EXPECT_EQ(back.history.kind, DDS_KEEP_ALL_HISTORY_QOS);
    EXPECT_EQ(back.history.depth, 8);
    EXPECT_EQ(back.resource_limits.max_samples, 200);
    EXPECT_EQ(back.transport_priority.value, 9);
    EXPECT_TRUE(sameDuration(back.lifespan.duration, 11, 0));
    EXPECT_EQ(back.ownership.kind, DDS_EXCLUSIVE_OWNERSHIP_QOS);
    EXPECT_EQ(back.protocol.vendor_specific_entity, DDS_BOOLEAN_TRUE);
    // Asserted before the comparison, since memcmp reads 6 octets from this buffer.
    ASSERT_EQ(back.topic_data.value.length, 6);
    EXPECT_EQ(0, memcmp(back.topic_data.value.contiguous_buffer, qos.topic_data.value.contiguous_buffer, 6));

    // What the topic property has no room for stays the receiving QoS's own.
    EXPECT_EQ(back.history.refilter, DDS_NONE_REFILTER_QOS);
    // The source had scope 1, so the 0 here is the value back got from its own initialization, and
    // the same goes for the initial counts and hash buckets below.
    EXPECT_EQ(back.destination_order.scope, 0);
    EXPECT_EQ(back.resource_limits.initial_samples, 32);
    EXPECT_EQ(back.resource_limits.initial_instances, 32);
    EXPECT_EQ(back.resource_limits.instance_hash_buckets, 1);
}

TEST(TopicQosPresentation, DefaultsConvertBothWaysUnchanged) {
    TopicQos qos;
    PRESTopicProperty property = PRES_TOPIC_PROPERTY_DEFAULT;
    ASSERT_EQ(DDS_TopicQos_to_presentation_qos(&qos, DDS_BOOLEAN_FALSE, &property), DDS_RETCODE_OK);
    EXPECT_EQ(property.reliability.kind, 1);  // best effort
    EXPECT_EQ(property.deadline.sec, 0x7fffffff);
    EXPECT_EQ(property.vendorSpecific, 0);
    EXPECT_EQ(property.topicData.length, 0);
    TopicQos back;
    // The receiver is filled with other values first. Converting into a fresh record would prove
    // little, because a member that was skipped would already hold its default.
    fillTopic(&back);
    ASSERT_EQ(DDS_TopicQos_from_presentation_qos(&back, &property), DDS_RETCODE_OK);
    back.history.refilter = DDS_NONE_REFILTER_QOS;  // kept from fillTopic: not in the property
    // These fields are not carried by the property, so they still hold what fillTopic wrote. They
    // are set to the defaults by hand so that expectTopicDefaults can judge the members that were
    // converted.
    back.destination_order.scope = 0;
    back.resource_limits.initial_samples = 32;
    back.resource_limits.initial_instances = 32;
    back.resource_limits.instance_hash_buckets = 1;
    expectTopicDefaults(back);
}

TEST(TopicQosPresentation, FirstUnconvertibleMemberStopsTheConversion) {
    // A marker for vendorSpecific, which a full conversion with DDS_BOOLEAN_TRUE would replace
    // with 1. Finding the marker afterwards shows that the conversion stopped early.
    const int32_t UNTOUCHED = 0x5a5a5a5a;
    // Each case puts one value out of range. For the destination order it is the scope, which the
    // property has no field for, so the conversion still validates a value it cannot carry.
    struct Case {
        const char *member;
        void (*change)(DDS_TopicQos *q);
        DDS_ReturnCode_t code;
    } cases[] = {
        {"durability", [](DDS_TopicQos *q) { q->durability.kind = 9; }, DDS_RETCODE_BAD_PARAMETER},
        {"durability_service", [](DDS_TopicQos *q) { q->durability_service.history_kind = 9; },
         DDS_RETCODE_BAD_PARAMETER},
        {"liveliness", [](DDS_TopicQos *q) { q->liveliness.kind = 9; }, DDS_RETCODE_BAD_PARAMETER},
        {"reliability", [](DDS_TopicQos *q) { q->reliability.kind = 9; }, DDS_RETCODE_BAD_PARAMETER},
        {"destination_order", [](DDS_TopicQos *q) { q->destination_order.scope = 9; },
         DDS_RETCODE_BAD_PARAMETER},
        {"history", [](DDS_TopicQos *q) { q->history.kind = 9; }, DDS_RETCODE_BAD_PARAMETER},
        {"ownership", [](DDS_TopicQos *q) { q->ownership.kind = 9; }, DDS_RETCODE_BAD_PARAMETER},
    };
    for (const Case &c : cases) {
        TopicQos qos;
        c.change(&qos);
        PRESTopicProperty property = PRES_TOPIC_PROPERTY_DEFAULT;
        property.vendorSpecific = UNTOUCHED;
        DdsLog log;
        EXPECT_EQ(DDS_TopicQos_to_presentation_qos(&qos, DDS_BOOLEAN_TRUE, &property), c.code) << c.member;
        ASSERT_FALSE(log.lines().empty()) << c.member;
        EXPECT_EQ(log.lines().back(),
                  std::string("DDS_TopicQos_to_presentation_qos:ERROR: Failed to set ") + c.member + "\n");
        EXPECT_EQ(property.vendorSpecific, UNTOUCHED) << c.member;  // the last step was never reached
    }

    // Coming back, an out-of-range kind is refused the same way, and topic data longer than the
    // receiving buffer is refused under the record's name without being written.
    PRESTopicProperty property = PRES_TOPIC_PROPERTY_DEFAULT;
    property.liveliness.kind = 9;
    TopicQos back;
    {
        DdsLog log;
        EXPECT_EQ(DDS_TopicQos_from_presentation_qos(&back, &property), DDS_RETCODE_BAD_PARAMETER);
        EXPECT_EQ(log.lines().back(), "DDS_TopicQos_from_presentation_qos:ERROR: Failed to get liveliness\n");
    }
    // The kind is made valid again so that the next refusal can come only from the topic data: 8
    // octets offered to a receiver that was set up for 4.
    property.liveliness.kind = 0;
    DDS_Octet remote[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    property.topicData = {8, 8, remote};
    PRESTopicProperty scratch = PRES_TOPIC_PROPERTY_DEFAULT;
    ASSERT_EQ(DDS_TopicQos_setup_presentation_qosI(&back, &scratch, 4), 0);
    DdsLog log;
    EXPECT_EQ(DDS_TopicQos_from_presentation_qos(&back, &property), DDS_RETCODE_ERROR);
    EXPECT_EQ(log.lines().back(), "DDS_TopicQos_from_presentation_qos:ERROR: Failed to get topic_qos\n");
    EXPECT_EQ(back.topic_data.value.length, 0);
}

// ---- publisher and subscriber QoS and the group properties ----

struct PartitionBuffer {
    // Owns the character storage that a group property merely points to. It must outlive the
    // property, and each property needs its own buffer if several are in use at once.
    char text[64] = {};
    // The fields are capacity, current length and buffer. The length starts at 0 because the
    // conversion writes the joined names into this text, unlike the group data, which it only
    // points to.
    PRESPartitionQosPolicy view() { return {static_cast<int32_t>(sizeof(text)), 0, text}; }
};

TEST(GroupQosPresentation, PublisherReachesTheWriterGroupAndComesBack) {
    PublisherQos qos;
    qos.presentation = {DDS_TOPIC_PRESENTATION_QOS, DDS_BOOLEAN_TRUE, DDS_BOOLEAN_FALSE};
    setNames(&qos.partition, {"a", "b"});
    setOctets(&qos.group_data.value, 3, 7);
    qos.entity_factory.autoenable_created_entities = DDS_BOOLEAN_FALSE;
    qos.asynchronous_publisher.disable_asynchronous_write = DDS_BOOLEAN_TRUE;
    qos.asynchronous_publisher.asynchronous_batch_blocking_kind = DDS_SPIN_BLOCKING_KIND;
    setCpus(&qos.asynchronous_publisher.thread, {2});
    qos.protocol.vendor_specific_entity = DDS_BOOLEAN_TRUE;
    PartitionBuffer partition;
    PRESPsWriterGroupProperty property = {};
    // The caller has to supply the partition room before converting; a property that is merely
    // zeroed has no buffer for the names.
    property.partition = partition.view();
    DdsLog log;
    ASSERT_EQ(DDS_PublisherQos_to_presentation_qos(&qos, &property, 42), DDS_RETCODE_OK);
    EXPECT_EQ(property.serviceId, 42);
    EXPECT_EQ(property.presentation.access_scope, 1);
    EXPECT_EQ(property.presentation.coherent_access, 1);
    EXPECT_EQ(property.autoenableCreatedEntities, 0);
    EXPECT_EQ(property.groupData.buffer, qos.group_data.value.contiguous_buffer);
    // The length excludes the terminator: "a" and "b" joined by a comma give length 3. Building
    // the string from buffer and length checks both together.
    EXPECT_EQ(std::string(property.partition.buffer, property.partition.length), "a,b");
    EXPECT_EQ(property.asynchronousPublisher.disableAsynchronousWrite, 1);
    EXPECT_EQ(property.asynchronousPublisher.asynchronousBatchBlockingKind, 1);
    EXPECT_EQ(property.isExempt, 1);

    PublisherQos back;
    PRESPsWriterGroupProperty scratch = {};
    // Prepares back to receive up to 256 octets of group data before the reverse conversion, in
    // the same way as for the topic record.
    ASSERT_EQ(DDS_PublisherQos_setup_presentation_qosI(&back, &scratch, 256), 0);
    ASSERT_EQ(DDS_PublisherQos_from_presentation_qos(&back, &property), DDS_RETCODE_OK);
    EXPECT_TRUE(log.lines().empty()) << log.text();
    EXPECT_EQ(back.presentation.access_scope, DDS_TOPIC_PRESENTATION_QOS);
    EXPECT_EQ(back.presentation.coherent_access, DDS_BOOLEAN_TRUE);
    EXPECT_EQ(back.entity_factory.autoenable_created_entities, DDS_BOOLEAN_FALSE);
    EXPECT_EQ(namesOf(&back.partition), std::vector<std::string>({"a", "b"}));
    ASSERT_EQ(back.group_data.value.length, 3);
    // The octets written were 7, 8 and 9, so index 2 holds 9.
    EXPECT_EQ(DDS_OctetSeq_get(&back.group_data.value, 2), 9);
    EXPECT_EQ(back.asynchronous_publisher.disable_asynchronous_write, DDS_BOOLEAN_TRUE);
    EXPECT_EQ(back.asynchronous_publisher.asynchronous_batch_blocking_kind, DDS_SPIN_BLOCKING_KIND);
    ASSERT_EQ(back.asynchronous_publisher.thread.cpu_list.length, 1);
    EXPECT_EQ(back.asynchronous_publisher.thread.cpu_list.contiguous_buffer[0], 2);
}

TEST(GroupQosPresentation, PublisherVendorFlagIsOnlyEverRaised) {
    // The record's own flag is false in both rounds, so the property must keep what the caller put
    // there: 0 stays 0 and 1 stays 1. A conversion that assigned the flag would clear the 1.
    for (const int32_t callerFlag : {0, 1}) {
        PublisherQos qos;  // not vendor specific
        PartitionBuffer partition;
        PRESPsWriterGroupProperty property = {};
        property.partition = partition.view();
        property.isExempt = callerFlag;
        ASSERT_EQ(DDS_PublisherQos_to_presentation_qos(&qos, &property, 0), DDS_RETCODE_OK);
        EXPECT_EQ(property.isExempt, callerFlag);
        EXPECT_EQ(property.partition.length, 0);
    }
}

// The subscriber's vendor flag comes from an argument of the call, whereas the publisher's comes
// from its record. The end of the test checks the consequence: here the flag is assigned and can
// therefore also be cleared.
TEST(GroupQosPresentation, SubscriberReachesTheReaderGroupAndComesBack) {
    SubscriberQos qos;
    qos.presentation = {DDS_TOPIC_PRESENTATION_QOS, DDS_BOOLEAN_FALSE, DDS_BOOLEAN_TRUE};
    setNames(&qos.partition, {"x", "yz"});
    setOctets(&qos.group_data.value, 2, 1);
    qos.entity_factory.autoenable_created_entities = DDS_BOOLEAN_FALSE;
    PartitionBuffer partition;
    PRESPsReaderGroupProperty property = {};
    property.partition = partition.view();
    DdsLog log;
    ASSERT_EQ(DDS_SubscriberQos_to_presentation_qos(&qos, DDS_BOOLEAN_TRUE, &property, 5), DDS_RETCODE_OK);
    EXPECT_EQ(property.serviceId, 5);
    EXPECT_EQ(property.isExempt, 1);
    EXPECT_EQ(property.presentation.access_scope, 1);
    EXPECT_EQ(property.presentation.ordered_access, 1);
    EXPECT_EQ(property.autoenableCreatedEntities, 0);
    EXPECT_EQ(std::string(property.partition.buffer, property.partition.length), "x,yz");

    SubscriberQos back;
    PRESPsReaderGroupProperty scratch = {};
    // The same setup name is used with a subscriber record and a reader group property. As before,
    // it is back's buffer that matters, and scratch just ends up pointing at it.
    ASSERT_EQ(DDS_PublisherQos_setup_presentation_qosI(&back, &scratch, 256), 0);
    EXPECT_EQ(scratch.groupData.buffer, back.group_data.value.contiguous_buffer);
    ASSERT_EQ(DDS_SubscriberQos_from_presentation_qos(&back, &property), DDS_RETCODE_OK);
    EXPECT_TRUE(log.lines().empty()) << log.text();
    EXPECT_EQ(back.presentation.ordered_access, DDS_BOOLEAN_TRUE);
    EXPECT_EQ(namesOf(&back.partition), std::vector<std::string>({"x", "yz"}));
    EXPECT_EQ(back.group_data.value.length, 2);
    EXPECT_EQ(back.entity_factory.autoenable_created_entities, DDS_BOOLEAN_FALSE);

    // Set to 1 explicitly so that the 0 found after the second conversion can only come from the
    // DDS_BOOLEAN_FALSE argument.
    property.isExempt = 1;
    ASSERT_EQ(DDS_SubscriberQos_to_presentation_qos(&qos, DDS_BOOLEAN_FALSE, &property, 5), DDS_RETCODE_OK);
    EXPECT_EQ(property.isExempt, 0);  // the argument decides, whatever the property held
}

// The consistency check lets a GROUP access scope through; converting it is what refuses it.
TEST(GroupQosPresentation, GroupAccessScopeIsUnsupported) {
    {
        SubscriberQos qos;
        qos.presentation.access_scope = DDS_GROUP_PRESENTATION_QOS;
        EXPECT_TRUE(DDS_SubscriberQos_is_consistentI(&qos, &DEFAULT_LIMITS));
        PartitionBuffer partition;
        PRESPsReaderGroupProperty property = {};
        property.partition = partition.view();
        // 7 is neither of the two values the conversion would write for this flag, so it reveals
        // any write that happens after the presentation was refused.
        property.autoenableCreatedEntities = 7;
        DdsLog log;
        EXPECT_EQ(DDS_SubscriberQos_to_presentation_qos(&qos, DDS_BOOLEAN_FALSE, &property, 0),
                  DDS_RETCODE_UNSUPPORTED);
        EXPECT_EQ(log.lines(),
                  std::vector<std::string>(
                      {"PresentationQosPolicy_to_presentation_qos_policy:ERROR: Failed to set "
                       "DDS_GROUP_PRESENTATION_QOS (unsupported)\n",
                       "DDS_SubscriberQos_to_presentation_qos:ERROR: Failed to set presentation\n"}));
        EXPECT_EQ(property.autoenableCreatedEntities, 7);  // nothing after the presentation is written
    }
    PublisherQos qos;
    qos.presentation.access_scope = DDS_GROUP_PRESENTATION_QOS;
    PartitionBuffer partition;
    PRESPsWriterGroupProperty property = {};
    property.partition = partition.view();
    DdsLog log;
    EXPECT_EQ(DDS_PublisherQos_to_presentation_qos(&qos, &property, 0), DDS_RETCODE_UNSUPPORTED);
    EXPECT_EQ(log.lines().back(), "DDS_PublisherQos_to_presentation_qos:ERROR: Failed to set presentation\n");
}

TEST(GroupQosPresentation, FailuresAfterThePresentationNameTheirMember) {
    // The names do not fit the property's partition buffer.
    PublisherQos qos;
    // Joined by a comma, the names make "longer,names", which is 12 characters, while the buffer
    // has room for 4.
    setNames(&qos.partition, {"longer", "names"});
    char small[4] = {};
    PRESPsWriterGroupProperty property = {};
    property.partition = {static_cast<int32_t>(sizeof(small)), 0, small};
    {
        DdsLog log;
        // The exact code is left open and only success is ruled out; the message is what ties the
        // failure to the partition.
        EXPECT_NE(DDS_PublisherQos_to_presentation_qos(&qos, &property, 0), DDS_RETCODE_OK);
        EXPECT_EQ(log.lines().back(),
                  "DDS_PublisherQos_to_presentation_qos:ERROR: Failed to set partition\n");
    }
    // An unknown blocking kind.
    PublisherQos blocking;
    blocking.asynchronous_publisher.asynchronous_batch_blocking_kind = 2;
    PartitionBuffer partition;
    // The property is reused, so its small buffer must be replaced first. Otherwise the conversion
    // could be stopped at the partition again and not reach the blocking kind.
    property.partition = partition.view();
    {
        DdsLog log;
        EXPECT_EQ(DDS_PublisherQos_to_presentation_qos(&blocking, &property, 0), DDS_RETCODE_BAD_PARAMETER);
        EXPECT_EQ(log.lines().back(),
                  "DDS_PublisherQos_to_presentation_qos:ERROR: Failed to set asynchronous_publisher\n");
    }
    // Coming back, a partition text that overruns its own room.
    SubscriberQos back;
    PRESPsReaderGroupProperty reader = {};
    char text[3] = {'a', ',', 'b'};
    // Length and capacity are both 3. A fourth character would be needed for the terminator, so
    // the text is refused although the names in it are well formed, and back keeps its empty
    // partition list.
    reader.partition = {3, 3, text};  // no room left for the terminator
    DdsLog log;
    EXPECT_NE(DDS_SubscriberQos_from_presentation_qos(&back, &reader), DDS_RETCODE_OK);
    EXPECT_EQ(log.lines().back(), "DDS_SubscriberQos_from_presentation_qos:ERROR: Failed to get partition\n");
    EXPECT_EQ(back.partition.name.length, 0);
}

}  // namespace
