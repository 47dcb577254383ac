// The QoS of the built-in subscriber, topics and readers, and the sizing properties through
// which a built-in reader's type plug-in learns how large to make its buffer pools.

#include <cstdio>

#include "dds_c/dds_string.h"
#include "dds_c/participant/participant_accessors.h"
#include "dds_c/types/builtin_topics.h"
#include "dds_c/types/dds_log.h"

// Builds the QoS for the built-in subscriber, topics and readers. A reader's QoS is made in three
// layers: the library default, the part the built-in readers share, then limits and sizing
// properties drawn from the participant's QoS and chosen by topic name. The order matters, since
// later layers overwrite fields the earlier ones set. Both reader entry points meet in
// limitsFromParticipantQos and differ only in whether they read the participant's QoS or receive
// it. The sizing limits travel as decimal text in the reader's property policy, through one helper
// that stops at the first failure.
const char *const DDS_BUILTIN_PROPERTY_USER_DATA_MAX_LENGTH = "DiscBuiltinUserDataMaxLength";
// A namespace-scope const pointer has internal linkage unless declared extern earlier, so these
// definitions reach other files only because the header included above declares them. The strings
// are lookup keys and must match to the letter what a plug-in asks for; this one carries "Topic"
// in its text although its constant's name does not.
const char *const DDS_BUILTIN_PROPERTY_GROUP_DATA_MAX_LENGTH = "DiscBuiltinTopicGroupDataMaxLength";
const char *const DDS_BUILTIN_PROPERTY_TOPIC_DATA_MAX_LENGTH = "DiscBuiltinTopicDataMaxLength";
const char *const DDS_BUILTIN_PROPERTY_MAX_PARTITIONS = "DiscBuiltinMaxPartitions";
const char *const DDS_BUILTIN_PROPERTY_PARTITION_MAX_LENGTH = "DiscBuiltinPartitionMaxLength";
const char *const DDS_BUILTIN_PROPERTY_TYPE_CODE_MAX_LENGTH = "DiscBuiltinTypeCodeMaxLength";
const char *const DDS_BUILTIN_PROPERTY_PROPERTY_LIST_MAX_LENGTH = "DiscBuiltinPropertyListMaxLength";
const char *const DDS_BUILTIN_PROPERTY_PROPERTY_STRING_MAX_LENGTH = "DiscBuiltinPropertyStringMaxLength";
const char *const DDS_BUILTIN_PROPERTY_CFT_PROPERTY_MAX_LENGTH = "DiscBuiltinCFTPropertyMaxLength";
const char *const DDS_BUILTIN_PROPERTY_LOCATOR_FILTER_SEQ_MAX_LENGTH = "DiscBuiltinLocatorFilterSeqMaxLength";
const char *const DDS_BUILTIN_PROPERTY_LOCATOR_FILTER_EXP_MAX_LENGTH = "DiscBuiltinLocatorFilterExpMaxLength";

namespace {

// Room for the decimal text of any 32-bit value and its terminating zero.
constexpr size_t VALUE_STRING_LENGTH = 32;

// One row of a sizing table. The tables below fill it by position, so reordering the fields means
// reordering each row.
struct SizingProperty {
    const char *name;
    DDS_Long value;
    const char *label;  // named in the log when the addition fails
    bool onlyAbove0;    // absent unless the limit is above 0
};

// Adds the properties in order through one value buffer; stops at the first failure.
DDS_Boolean addSizingProperties(DDS_PropertyQosPolicy *policy, const SizingProperty *properties, size_t count,
                                const char *methodName) {
    // DDS_String_alloc counts characters without the terminating zero, so this gives 33 bytes. The
    // longest 32-bit value, "-2147483648", needs 11 characters and the zero.
    char *value = DDS_String_alloc(VALUE_STRING_LENGTH);
    if (value == nullptr) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_BUILTIN_TOPIC, QAVLog_LEVEL_ERROR, methodName,
                     &DDS_LOG_CREATE_FAILURE_s, "value string");
        // Nothing has been added to the policy at this point, and there is no buffer to free.
        return DDS_BOOLEAN_FALSE;
    }
    DDS_Boolean ok = DDS_BOOLEAN_TRUE;
    // A failure clears ok, which ends the loop through its condition instead of a return, so the
    // buffer is freed below on that path too.
    for (size_t i = 0; i < count && ok; ++i) {
        const SizingProperty &p = properties[i];
        // Only flagged rows are dropped. An unflagged row with 0 or a negative limit is still
        // written, for example as "0" or "-1", so the property is present whatever its value.
        if (p.onlyAbove0 && p.value <= 0) {
            continue;
        }
        // The size is the allocated length plus one for the terminating zero, matching the 33
        // bytes above. A limit of 256 becomes "256".
        snprintf(value, VALUE_STRING_LENGTH + 1, "%d", static_cast<int>(p.value));
        // The buffer is overwritten on the next turn and freed at the end, so this depends on the
        // helper storing its own copy of the text. The last argument is the propagate flag: FALSE
        // keeps these local sizing values out of what discovery sends to other participants.
        if (DDS_PropertyQosPolicyHelper_add_property(policy, p.name, value, DDS_BOOLEAN_FALSE) !=
            DDS_RETCODE_OK) {
            DDSLog_logIf(DDS_SUBMODULE_MASK_BUILTIN_TOPIC, QAVLog_LEVEL_ERROR, methodName,
                         &DDS_LOG_CREATE_FAILURE_s, p.label);
            ok = DDS_BOOLEAN_FALSE;
        }
    }
    DDS_String_free(value);
    return ok;
}

// Log texts shared by several of the tables below; they never reach the policy.
constexpr char USER_DATA_LABEL[] = "user data max length property";
constexpr char GROUP_DATA_LABEL[] = "group data max length property";
constexpr char TOPIC_DATA_LABEL[] = "topic data max length property";
constexpr char MAX_PARTITIONS_LABEL[] = "max partitions property";
constexpr char PARTITION_LABEL[] = "partition max length property";
constexpr char TYPE_CODE_LABEL[] = "type code max length property";
constexpr char PROPERTY_LIST_LABEL[] = "property list max length property";
constexpr char PROPERTY_STRING_LABEL[] = "property string max length property";

// Takes the policies one by one because the topic QoS and the reader QoS are unrelated structs
// that hold the same policy types. Using one function for both keeps the built-in topics and their
// readers in agreement on these settings.
void setReliableTransientLocalKeepLast1(DDS_DurabilityQosPolicy *durability, DDS_DeadlineQosPolicy *deadline,
                                        DDS_LivelinessQosPolicy *liveliness,
                                        DDS_ReliabilityQosPolicy *reliability,
                                        DDS_DestinationOrderQosPolicy *destinationOrder,
                                        DDS_HistoryQosPolicy *history) {
    // Transient-local with reliable lets a reader that joins late still receive what a writer
    // announced earlier, and requires matching writers to offer both.
    durability->kind = DDS_TRANSIENT_LOCAL_DURABILITY_QOS;
    // An infinite requested deadline is compatible with whatever deadline a writer offers and
    // never reports a missed one.
    deadline->period.sec = DDS_DURATION_INFINITE_SEC;
    deadline->period.nanosec = DDS_DURATION_INFINITE_NSEC;
    liveliness->kind = DDS_AUTOMATIC_LIVELINESS_QOS;
    reliability->kind = DDS_RELIABLE_RELIABILITY_QOS;
    reliability->max_blocking_time.sec = 0;
    // 100,000,000 ns is 100 ms. Blocking time concerns writes, so it does not delay a reader.
    reliability->max_blocking_time.nanosec = 100000000u;
    destinationOrder->kind = DDS_BY_RECEPTION_TIMESTAMP_DESTINATIONORDER_QOS;
    destinationOrder->scope = 0;
    history->kind = DDS_KEEP_LAST_HISTORY_QOS;
    // With keep-last, depth 1 holds the newest sample of each instance: a second announcement for
    // the same key replaces the first.
    history->depth = 1;
}

// Step 2 of the reader QoS: what every built-in reader shares.
void setCommonReaderQos(DDS_DataReaderQos *qos) {
    setReliableTransientLocalKeepLast1(&qos->durability, &qos->deadline, &qos->liveliness, &qos->reliability,
                                       &qos->destination_order, &qos->history);
    // Setting the length to 0 drops any user data that the default reader QoS brought along.
    DDS_OctetSeq_set_length(&qos->user_data.value, 0);
    // A zero separation turns time-based filtering off, so two updates in quick succession are
    // both delivered.
    qos->time_based_filter.minimum_separation.sec = 0;
    qos->time_based_filter.minimum_separation.nanosec = 0;
    // With an infinite delay, samples of an instance that has lost its writers are not purged by
    // elapsed time.
    qos->reader_data_lifecycle.autopurge_nowriter_samples_delay.sec = DDS_DURATION_INFINITE_SEC;
    qos->reader_data_lifecycle.autopurge_nowriter_samples_delay.nanosec = DDS_DURATION_INFINITE_NSEC;
}

// The limits a discovery reader takes from the participant QoS. initialRemoteWritersExtra: the
// participant reader also hears its own participant's announcement.
void setReaderLimits(DDS_DataReaderQos *qos, const DDS_DomainParticipantQos *participantQos,
                     const DDS_BuiltinTopicReaderResourceLimits_t &limits,
                     const DDS_AllocationSettings_t &instances, DDS_Long initialRemoteWritersExtra) {
    // Remote writers are counted by remote participants, not by the instances argument. For the
    // publication reader, instances follows the remote writer allocation while the writer limits
    // still follow the participant allocation.
    const DDS_AllocationSettings_t &participants =
        participantQos->resource_limits.remote_participant_allocation;
    // Only the initial sizes are set in this policy; its maximums stay as the default reader QoS
    // left them.
    qos->resource_limits.initial_samples = limits.initial_samples;
    qos->resource_limits.initial_instances = instances.initial_count;
    DDS_DataReaderResourceLimitsQosPolicy &r = qos->reader_resource_limits;
    r.max_remote_writers = participants.max_count;
    // The extra is added only to the initial count. With an initial_count of 16, the participant
    // reader starts with room for 17 writers and the publication and subscription readers with 16.
    r.initial_remote_writers = participants.initial_count + initialRemoteWritersExtra;
    // One writer per instance and one sample per writer go with the keep-last depth of 1: an
    // instance is expected from a single source, and only its latest state matters.
    r.max_remote_writers_per_instance = 1;
    r.max_samples_per_remote_writer = 1;
    r.initial_remote_writers_per_instance = 1;
    r.max_infos = limits.max_infos;
    r.initial_infos = limits.initial_infos;
    r.initial_outstanding_reads = limits.initial_outstanding_reads;
    r.max_outstanding_reads = limits.max_outstanding_reads;
    r.max_samples_per_read = limits.max_samples_per_read;
}

// The per-topic helpers log under this name even when they were reached through
// DDS_Builtin_get_default_datareader_qos_from_participant_qosI.
constexpr char READER_QOS_METHOD[] = "DDS_Builtin_get_default_datareader_qosI";

// Here an instance is a remote participant, so the same allocation sizes both instances and
// writers. Of the four readers, this is the only one that sets query condition filters and the
// reliable reader protocol here.
DDS_Boolean participantReaderQos(DDS_DataReaderQos *qos, const DDS_DomainParticipantQos *p) {
    const DDS_DomainParticipantResourceLimitsQosPolicy &rl = p->resource_limits;
    setReaderLimits(qos, p, p->discovery_config.participant_reader_resource_limits,
                    rl.remote_participant_allocation, 1);
    qos->reader_resource_limits.max_query_condition_filters = 0;
    const DDS_RtpsReliableReaderProtocol_t builtinReaderProtocol =
        DDS_RtpsReliableReaderProtocol_t_INITIALIZER;
    // Replaces the whole protocol struct, so the two delay lines must come after it or their
    // values would be lost.
    qos->protocol.rtps_reliable_reader = builtinReaderProtocol;
    // A zero maximum delay makes the reader answer a heartbeat at once instead of waiting a random
    // time, so missing announcements are requested sooner.
    qos->protocol.rtps_reliable_reader.max_heartbeat_response_delay.sec = 0;
    qos->protocol.rtps_reliable_reader.max_heartbeat_response_delay.nanosec = 0;
    // A failure is logged twice: the called function names the single property, and the line below
    // names the group.
    if (!DDS_Builtin_create_participant_propertiesI(&qos->property, rl.participant_user_data_max_length,
                                                    rl.participant_property_list_max_length,
                                                    rl.participant_property_string_max_length)) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_BUILTIN_TOPIC, QAVLog_LEVEL_ERROR, READER_QOS_METHOD,
                     &DDS_LOG_CREATE_FAILURE_s, "participant built-in propertie");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

// Takes the writer and publisher limits, since the reader's samples describe remote writers.
// Passing 0 for the content-filter limit leaves that property out; the two channel limits appear
// as locator-filter properties only when above 0. The result is eight properties, plus up to two.
DDS_Boolean publicationReaderQos(DDS_DataReaderQos *qos, const DDS_DomainParticipantQos *p) {
    const DDS_DomainParticipantResourceLimitsQosPolicy &rl = p->resource_limits;
    setReaderLimits(qos, p, p->discovery_config.publication_reader_resource_limits,
                    rl.remote_writer_allocation, 0);
    if (!DDS_Builtin_create_endpoint_propertiesI(
            &qos->property, rl.writer_user_data_max_length, rl.publisher_group_data_max_length,
            rl.topic_data_max_length, rl.max_partitions, rl.max_partition_cumulative_characters,
            rl.type_code_max_serialized_length, rl.writer_property_list_max_length,
            rl.writer_property_string_max_length, 0, rl.channel_seq_max_length,
            rl.channel_filter_expression_max_length)) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_BUILTIN_TOPIC, QAVLog_LEVEL_ERROR, READER_QOS_METHOD,
                     &DDS_LOG_CREATE_FAILURE_s, "publication built-in properties");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

// The counterpart for remote readers, with reader and subscriber limits. Here the content-filter
// limit is passed and both locator-filter limits are 0, so the result is eight properties, plus
// one when the content-filter limit is above 0.
DDS_Boolean subscriptionReaderQos(DDS_DataReaderQos *qos, const DDS_DomainParticipantQos *p) {
    const DDS_DomainParticipantResourceLimitsQosPolicy &rl = p->resource_limits;
    setReaderLimits(qos, p, p->discovery_config.subscription_reader_resource_limits,
                    rl.remote_reader_allocation, 0);
    if (!DDS_Builtin_create_endpoint_propertiesI(
            &qos->property, rl.reader_user_data_max_length, rl.subscriber_group_data_max_length,
            rl.topic_data_max_length, rl.max_partitions, rl.max_partition_cumulative_characters,
            rl.type_code_max_serialized_length, rl.reader_property_list_max_length,
            rl.reader_property_string_max_length, rl.contentfilter_property_max_length, 0, 0)) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_BUILTIN_TOPIC, QAVLog_LEVEL_ERROR, READER_QOS_METHOD,
                     &DDS_LOG_CREATE_FAILURE_s, "subscription properties");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

// Does not call setReaderLimits, so the resource limits stay at the library defaults and only the
// topic data size comes from the participant.
DDS_Boolean topicReaderQos(DDS_DataReaderQos *qos, const DDS_DomainParticipantQos *p) {
    if (!DDS_Builtin_create_topic_propertiesI(&qos->property, p->resource_limits.topic_data_max_length)) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_BUILTIN_TOPIC, QAVLog_LEVEL_ERROR, READER_QOS_METHOD,
                     &DDS_LOG_CREATE_FAILURE_s, "topic properties");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

// The limits and sizing properties of the built-in reader of topicName from the participant's
// QoS; a name that is not built in adds nothing.
DDS_Boolean limitsFromParticipantQos(DDS_DataReaderQos *qos, const char *topicName,
                                     const DDS_DomainParticipantQos *participantQos) {
    // The lookup stores nothing for a name that is not built in, and the function returns before
    // index is used in that case.
    int32_t index = -1;
    if (!DDS_Builtin_get_topic_indexI(&index, topicName)) {
        return DDS_BOOLEAN_TRUE;
    }
    switch (index) {
        case DDS_BUILTIN_TOPIC_INDEX_PARTICIPANT:
            return participantReaderQos(qos, participantQos);
        case DDS_BUILTIN_TOPIC_INDEX_PUBLICATION:
            return publicationReaderQos(qos, participantQos);
        case DDS_BUILTIN_TOPIC_INDEX_SUBSCRIPTION:
            return subscriptionReaderQos(qos, participantQos);
        // Stands for DDS_BUILTIN_TOPIC_INDEX_TOPIC: a successful lookup gives 0 to 3, and 0, 1 and
        // 2 are handled above. A fifth built-in topic would land here without its own case.
        default:
            return topicReaderQos(qos, participantQos);
    }
}

}  // namespace

// The default is loaded first so that policies not named here have defined values; the lines after
// it override it.
void DDS_Builtin_get_default_subscriber_qosI(DDS_SubscriberQos *qos) {
    DDS_SubscriberQos_get_defaultI(qos);
    qos->presentation.access_scope = DDS_TOPIC_PRESENTATION_QOS;
    qos->presentation.coherent_access = DDS_BOOLEAN_FALSE;
    qos->presentation.ordered_access = DDS_BOOLEAN_FALSE;
    // Auto-enabling takes effect only once the subscriber itself is enabled. A reader created
    // before that stays disabled until it is enabled later, which DDS_Builtin_enableI does after
    // the subscriber.
    qos->entity_factory.autoenable_created_entities = DDS_BOOLEAN_TRUE;
    // The subscriber uses the shared exclusive area instead of one of its own.
    qos->exclusive_area.use_shared_exclusive_area = DDS_BOOLEAN_TRUE;
}

void DDS_Builtin_get_default_topic_qosI(DDS_TopicQos *qos) {
    DDS_TopicQos_get_defaultI(qos);
    setReliableTransientLocalKeepLast1(&qos->durability, &qos->deadline, &qos->liveliness, &qos->reliability,
                                       &qos->destination_order, &qos->history);
    qos->ownership.kind = DDS_SHARED_OWNERSHIP_QOS;
}

// On failure qos is not rolled back: the default and shared parts stay, along with limits and
// properties set before the failing one.
DDS_Boolean DDS_Builtin_get_default_datareader_qos_from_participant_qosI(
    DDS_DataReaderQos *qos, const char *topicName, const DDS_DomainParticipantQos *participantQos) {
    DDS_DataReaderQos_get_defaultI(qos);
    setCommonReaderQos(qos);
    return limitsFromParticipantQos(qos, topicName, participantQos);
}

DDS_Boolean DDS_Builtin_get_default_datareader_qosI(DDS_Builtin *, DDS_DataReaderQos *qos, const char *topicName,
                                                    DDS_DomainParticipant *participant) {
    DDS_DataReaderQos_get_defaultI(qos);
    setCommonReaderQos(qos);
    DDS_DomainParticipantQos participantQos = DDS_DomainParticipantQos_INITIALIZER;
    // Must come before the read below, which fills this struct, and is paired with the finalize at
    // the end on both paths.
    DDS_DomainParticipantQos_initialize(&participantQos);
    DDS_Boolean result = DDS_BOOLEAN_FALSE;
    if (DDS_DomainParticipant_get_qosI(participant, &participantQos, DDS_BOOLEAN_TRUE) != DDS_RETCODE_OK) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_BUILTIN_TOPIC, QAVLog_LEVEL_ERROR, "DDS_Builtin_get_default_datareader_qosI",
                     &DDS_LOG_GET_FAILURE_s, "participant QoS");
    } else {
        // Works on the local copy, so the limits are those in force at the time of the call; later
        // changes to the participant's QoS do not reach this reader QoS.
        result = limitsFromParticipantQos(qos, topicName, &participantQos);
    }
    // Reached on success and failure alike. The limits were copied as numbers and the properties
    // made from formatted text, so qos does not depend on the struct released here.
    DDS_DomainParticipantQos_finalize(&participantQos);
    return result;
}

DDS_Boolean DDS_Builtin_create_participant_propertiesI(DDS_PropertyQosPolicy *policy,
                                                       DDS_Long userDataMaxLength,
                                                       DDS_Long propertyListMaxLength,
                                                       DDS_Long propertyStringMaxLength) {
    const SizingProperty properties[] = {
        {DDS_BUILTIN_PROPERTY_USER_DATA_MAX_LENGTH, userDataMaxLength, USER_DATA_LABEL, false},
        {DDS_BUILTIN_PROPERTY_PROPERTY_LIST_MAX_LENGTH, propertyListMaxLength, PROPERTY_LIST_LABEL, false},
        {DDS_BUILTIN_PROPERTY_PROPERTY_STRING_MAX_LENGTH, propertyStringMaxLength, PROPERTY_STRING_LABEL,
         false},
    };
    // The count comes from the table, three rows here, so a new row needs no other change.
    return addSizingProperties(policy, properties, sizeof(properties) / sizeof(properties[0]),
                               "DDS_Builtin_create_participant_propertiesI");
}

// Eleven adjacent DDS_Long parameters: two swapped arguments still compile and would put a limit
// under the wrong property name, so check call sites against this order. Callers pass 0 for the
// last three to leave those properties out.
DDS_Boolean DDS_Builtin_create_endpoint_propertiesI(
    DDS_PropertyQosPolicy *policy, DDS_Long userDataMaxLength, DDS_Long groupDataMaxLength,
    DDS_Long topicDataMaxLength, DDS_Long maxPartitions, DDS_Long partitionMaxLength,
    DDS_Long typeCodeMaxLength, DDS_Long propertyListMaxLength, DDS_Long propertyStringMaxLength,
    DDS_Long contentFilterPropertyMaxLength, DDS_Long locatorFilterSeqMaxLength,
    DDS_Long locatorFilterExpressionMaxLength) {
    const SizingProperty properties[] = {
        {DDS_BUILTIN_PROPERTY_USER_DATA_MAX_LENGTH, userDataMaxLength, USER_DATA_LABEL, false},
        {DDS_BUILTIN_PROPERTY_GROUP_DATA_MAX_LENGTH, groupDataMaxLength, GROUP_DATA_LABEL, false},
        {DDS_BUILTIN_PROPERTY_TOPIC_DATA_MAX_LENGTH, topicDataMaxLength, TOPIC_DATA_LABEL, false},
        {DDS_BUILTIN_PROPERTY_MAX_PARTITIONS, maxPartitions, MAX_PARTITIONS_LABEL, false},
        {DDS_BUILTIN_PROPERTY_PARTITION_MAX_LENGTH, partitionMaxLength, PARTITION_LABEL, false},
        {DDS_BUILTIN_PROPERTY_TYPE_CODE_MAX_LENGTH, typeCodeMaxLength, TYPE_CODE_LABEL, false},
        {DDS_BUILTIN_PROPERTY_PROPERTY_LIST_MAX_LENGTH, propertyListMaxLength, PROPERTY_LIST_LABEL, false},
        {DDS_BUILTIN_PROPERTY_PROPERTY_STRING_MAX_LENGTH, propertyStringMaxLength, PROPERTY_STRING_LABEL,
         false},
        {DDS_BUILTIN_PROPERTY_CFT_PROPERTY_MAX_LENGTH, contentFilterPropertyMaxLength,
         "content filtered property max length property", true},
        {DDS_BUILTIN_PROPERTY_LOCATOR_FILTER_SEQ_MAX_LENGTH, locatorFilterSeqMaxLength,
         "channel sequence max length property", true},
        {DDS_BUILTIN_PROPERTY_LOCATOR_FILTER_EXP_MAX_LENGTH, locatorFilterExpressionMaxLength,
         "channel filter expression max length property", true},
    };
    return addSizingProperties(policy, properties, sizeof(properties) / sizeof(properties[0]),
                               "DDS_Builtin_create_endpoint_propertiesI");
}

DDS_Boolean DDS_Builtin_create_topic_propertiesI(DDS_PropertyQosPolicy *policy, DDS_Long topicDataMaxLength) {
    const SizingProperty properties[] = {
        {DDS_BUILTIN_PROPERTY_TOPIC_DATA_MAX_LENGTH, topicDataMaxLength, TOPIC_DATA_LABEL, false},
    };
    // The count is written out as 1, unlike in the other two functions, so a second row would be
    // ignored until this number changes.
    return addSizingProperties(policy, properties, 1, "DDS_Builtin_create_topic_propertiesI");
}
