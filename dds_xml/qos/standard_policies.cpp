// The end-element handlers of the DDS standard's QoS policy elements.

#include "dds_xml/qos/standard_policies.h"

#include "dds_c/dds_string.h"
#include "dds_xml/parser/dds_xml_log.h"
#include "dds_xml/qos/qos_values.h"
#include "dds_xml/qos/shared_sub_elements.h"
#include "platform/reda/string.h"

namespace {

// Where a policy lives in each kind's record; a kind without the policy has no member. The
// dispatch installs a handler only in the kinds that admit its policy, so a kind without a
// member here is met only through a document read with another DTD, and is then left alone.
template <typename Policy>
struct DDS_XMLQosPolicyMembers {
    // The records are distinct types, so a single member pointer could not serve them; hence one
    // pointer per kind. A handler assigns just the kinds that carry its policy, and the null
    // defaults stand for the others.
    Policy DDS_DomainParticipantQos::*participant = nullptr;
    Policy DDS_TopicQos::*topic = nullptr;
    Policy DDS_PublisherQos::*publisher = nullptr;
    Policy DDS_SubscriberQos::*subscriber = nullptr;
    Policy DDS_DataWriterQos::*datawriter = nullptr;
    Policy DDS_DataReaderQos::*datareader = nullptr;
};

// Turns a member pointer into an address inside the record. The null test has to come first, since
// applying a null member pointer is undefined behaviour. Record is deduced from both arguments, so
// pairing a record with another record's member does not compile.
template <typename Record, typename Policy>
Policy *DDS_XMLQos_memberOf(Record &record, Policy Record::*member) {
    return member == nullptr ? nullptr : &(record.*member);
}

// The policy that the enclosing *_qos element builds, or NULL when its kind has none.
template <typename Policy>
Policy *DDS_XMLQos_selectPolicy(DDS_XMLQos *self, const DDS_XMLQosPolicyMembers<Policy> &members) {
    // Each handler goes through this function before it touches self, so this is the handlers'
    // null check for self as well: once they hold a non-null policy they may use self freely.
    if (self == nullptr) {
        return nullptr;
    }
    // qosKind decides which record in self->qos is touched. The result points into that record, so
    // what a handler reads from the document is written straight into the QoS being built and
    // needs no copying back.
    switch (self->qosKind) {
        case DDS_XMLQos_KIND_PARTICIPANT:
            return DDS_XMLQos_memberOf(self->qos.participant, members.participant);
        case DDS_XMLQos_KIND_TOPIC:
            return DDS_XMLQos_memberOf(self->qos.topic, members.topic);
        case DDS_XMLQos_KIND_PUBLISHER:
            return DDS_XMLQos_memberOf(self->qos.publisher, members.publisher);
        case DDS_XMLQos_KIND_SUBSCRIBER:
            return DDS_XMLQos_memberOf(self->qos.subscriber, members.subscriber);
        case DDS_XMLQos_KIND_DATAWRITER:
            return DDS_XMLQos_memberOf(self->qos.datawriter, members.datawriter);
        case DDS_XMLQos_KIND_DATAREADER:
            return DDS_XMLQos_memberOf(self->qos.datareader, members.datareader);
        // A kind outside the six is treated like a kind without the policy: the handler gets NULL
        // and does nothing, with no report.
        default:
            return nullptr;
    }
}

// The comparison ignores case, so <Kind> and <kind> select the same branch in the handlers below.
bool DDS_XMLQos_isTag(const char *tagName, const char *name) {
    return REDAString_compareNoCase(tagName, name) == 0;
}

// The code the start-tag dispatch recorded for the element that encloses the one just ended
// (depth was already lowered to it); 0 when the depth is out of the array's range.
int32_t DDS_XMLQos_enclosingCode(const DDS_XMLQos *self) {
    // Depth 0 is refused and DDS_XMLQos_MAX_DEPTH itself is accepted, so elementCodes must have at
    // least DDS_XMLQos_MAX_DEPTH + 1 entries. The 0 returned here equals none of the codes 17, 18
    // and 62 that callers look for, so an out-of-range depth ends in their error branch.
    if (self->depth < 1 || self->depth > DDS_XMLQos_MAX_DEPTH) {
        return 0;
    }
    return self->elementCodes[self->depth];
}

// Codes of the sub-elements that name a duration of a policy with several.
constexpr int32_t CODE_AUTOPURGE_NOWRITER_SAMPLES_DELAY = 17;
// These values have to equal the codes stored in elementCodes at the start tag. If one side
// changes alone, a correct <sec> is reported as a field that does not exist, or is stored in the
// wrong duration.
constexpr int32_t CODE_AUTOPURGE_DISPOSED_SAMPLES_DELAY = 18;
constexpr int32_t CODE_SOURCE_TIMESTAMP_TOLERANCE = 62;

// A policy with a single duration: every <sec> and <nanosec> inside it belongs to that duration.
void DDS_XMLQos_readSingleDuration(const char *methodName, DDS_Duration_t *duration, const char *tagName,
                                   const char *text, DDS_XMLContext *context) {
    // Each end tag is a call of its own, so a duration with both parts is filled over two calls.
    // Other tags, such as that of an element wrapped around <sec>, fall through without effect.
    if (DDS_XMLQos_isDurationPart(tagName)) {
        DDS_XMLQos_readDurationPart(methodName, duration, tagName, text, context);
    }
}

// Expands to two arguments, the table and its row count, so it fits only inside an argument list.
// It needs the array itself: with a pointer, sizeof would give a wrong count. For DURABILITY_KINDS
// the count is 4, and it follows when a row is added.
#define DDS_XMLQOS_ENUMERATORS(table) table, static_cast<int32_t>(sizeof(table) / sizeof(table[0]))

// Every enumerator is also accepted without its "DDS_" prefix.
const DDS_XMLQosEnumerator DURABILITY_KINDS[] = {
    {"DDS_VOLATILE_DURABILITY_QOS", DDS_VOLATILE_DURABILITY_QOS},
    {"DDS_TRANSIENT_LOCAL_DURABILITY_QOS", DDS_TRANSIENT_LOCAL_DURABILITY_QOS},
    {"DDS_TRANSIENT_DURABILITY_QOS", DDS_TRANSIENT_DURABILITY_QOS},
    {"DDS_PERSISTENT_DURABILITY_QOS", DDS_PERSISTENT_DURABILITY_QOS},
};
// Used for <kind> of the history policy and for <history_kind> of the durability service, so a row
// added here is accepted in both places.
const DDS_XMLQosEnumerator HISTORY_KINDS[] = {
    {"DDS_KEEP_LAST_HISTORY_QOS", DDS_KEEP_LAST_HISTORY_QOS},
    {"DDS_KEEP_ALL_HISTORY_QOS", DDS_KEEP_ALL_HISTORY_QOS},
};
const DDS_XMLQosEnumerator REFILTER_KINDS[] = {
    {"DDS_NONE_REFILTER_QOS", DDS_NONE_REFILTER_QOS},
    {"DDS_ALL_REFILTER_QOS", DDS_ALL_REFILTER_QOS},
    {"DDS_ON_DEMAND_REFILTER_QOS", DDS_ON_DEMAND_REFILTER_QOS},
};
const DDS_XMLQosEnumerator LIVELINESS_KINDS[] = {
    {"DDS_AUTOMATIC_LIVELINESS_QOS", DDS_AUTOMATIC_LIVELINESS_QOS},
    {"DDS_MANUAL_BY_PARTICIPANT_LIVELINESS_QOS", DDS_MANUAL_BY_PARTICIPANT_LIVELINESS_QOS},
    {"DDS_MANUAL_BY_TOPIC_LIVELINESS_QOS", DDS_MANUAL_BY_TOPIC_LIVELINESS_QOS},
};
const DDS_XMLQosEnumerator RELIABILITY_KINDS[] = {
    {"DDS_BEST_EFFORT_RELIABILITY_QOS", DDS_BEST_EFFORT_RELIABILITY_QOS},
    {"DDS_RELIABLE_RELIABILITY_QOS", DDS_RELIABLE_RELIABILITY_QOS},
};
const DDS_XMLQosEnumerator DESTINATION_ORDER_KINDS[] = {
    {"DDS_BY_RECEPTION_TIMESTAMP_DESTINATIONORDER_QOS", DDS_BY_RECEPTION_TIMESTAMP_DESTINATIONORDER_QOS},
    {"DDS_BY_SOURCE_TIMESTAMP_DESTINATIONORDER_QOS", DDS_BY_SOURCE_TIMESTAMP_DESTINATIONORDER_QOS},
};
const DDS_XMLQosEnumerator OWNERSHIP_KINDS[] = {
    {"DDS_SHARED_OWNERSHIP_QOS", DDS_SHARED_OWNERSHIP_QOS},
    {"DDS_EXCLUSIVE_OWNERSHIP_QOS", DDS_EXCLUSIVE_OWNERSHIP_QOS},
};
// Serves <access_scope> of the presentation policy; the sibling tables for liveliness,
// reliability, destination order and ownership serve a <kind> element.
const DDS_XMLQosEnumerator ACCESS_SCOPE_KINDS[] = {
    {"DDS_INSTANCE_PRESENTATION_QOS", DDS_INSTANCE_PRESENTATION_QOS},
    {"DDS_TOPIC_PRESENTATION_QOS", DDS_TOPIC_PRESENTATION_QOS},
    {"DDS_GROUP_PRESENTATION_QOS", DDS_GROUP_PRESENTATION_QOS},
};

// One integer element of a policy and the field it sets.
template <typename Policy>
struct DDS_XMLQosLongField {
    // Matched without regard to case and in row order, so with two rows of the same tag the first
    // would win.
    const char *tagName;
    // A member pointer rather than an address: the row is tied to no particular record, so one
    // constant table serves the policy of whichever kind is being built.
    DDS_Long Policy::*field;
};

// Reads tagName into the field its row names; false when no row has that tag.
template <typename Policy, size_t N>
bool DDS_XMLQos_readLongField(const char *methodName, Policy *policy,
                              const DDS_XMLQosLongField<Policy> (&rows)[N], const char *tagName,
                              const char *text, DDS_XMLContext *context) {
    // The array is taken by reference, so N is deduced and the loop covers exactly the rows of the
    // table.
    for (const DDS_XMLQosLongField<Policy> &row : rows) {
        if (DDS_XMLQos_isTag(tagName, row.tagName)) {
            // The result of the read is not passed on: true says that the tag belongs to the
            // table, not that its value was good. A bad value is reported under methodName, which
            // is why the caller hands its own name in.
            DDS_XMLQos_readLong(methodName, &(policy->*row.field), text, context);
            return true;
        }
    }
    // Both callers drop this result, so a tag that is in no row passes without effect.
    return false;
}

// The history depth is called <history_depth> here but <depth> in the history policy. Three tags
// also occur in RESOURCE_LIMITS_LONGS; the Policy parameter keeps the tables apart, so a row with
// a field of the other policy does not compile.
const DDS_XMLQosLongField<DDS_DurabilityServiceQosPolicy> DURABILITY_SERVICE_LONGS[] = {
    {"history_depth", &DDS_DurabilityServiceQosPolicy::history_depth},
    {"max_samples", &DDS_DurabilityServiceQosPolicy::max_samples},
    {"max_instances", &DDS_DurabilityServiceQosPolicy::max_instances},
    {"max_samples_per_instance", &DDS_DurabilityServiceQosPolicy::max_samples_per_instance},
};
// An integer element is added to the policy by adding a row; the handler itself needs no change.
const DDS_XMLQosLongField<DDS_ResourceLimitsQosPolicy> RESOURCE_LIMITS_LONGS[] = {
    {"max_samples", &DDS_ResourceLimitsQosPolicy::max_samples},
    {"max_instances", &DDS_ResourceLimitsQosPolicy::max_instances},
    {"max_samples_per_instance", &DDS_ResourceLimitsQosPolicy::max_samples_per_instance},
    {"initial_samples", &DDS_ResourceLimitsQosPolicy::initial_samples},
    {"initial_instances", &DDS_ResourceLimitsQosPolicy::initial_instances},
    {"instance_hash_buckets", &DDS_ResourceLimitsQosPolicy::instance_hash_buckets},
};

// The kinds whose records carry the policies that topics, writers and readers share.
template <typename Policy>
DDS_XMLQosPolicyMembers<Policy> DDS_XMLQos_topicWriterReader(Policy DDS_TopicQos::*topic,
                                                             Policy DDS_DataWriterQos::*datawriter,
                                                             Policy DDS_DataReaderQos::*datareader) {
    // The participant, publisher and subscriber members stay null, so a handler that uses this set
    // does nothing in those kinds. Policy is deduced from three arguments, which must therefore
    // agree on the policy type.
    DDS_XMLQosPolicyMembers<Policy> members;
    members.topic = topic;
    members.datawriter = datawriter;
    members.datareader = datareader;
    return members;
}

// The kinds whose records carry the policies of publishers and subscribers.
template <typename Policy>
DDS_XMLQosPolicyMembers<Policy> DDS_XMLQos_publisherSubscriber(Policy DDS_PublisherQos::*publisher,
                                                               Policy DDS_SubscriberQos::*subscriber) {
    // The counterpart for the two group kinds: participant, topic, writer and reader stay null and
    // are left alone.
    DDS_XMLQosPolicyMembers<Policy> members;
    members.publisher = publisher;
    members.subscriber = subscriber;
    return members;
}

// Empties the inherited partition list once per <partition> element, so that the names of the
// document replace it as a whole. False when the list cannot be emptied (reported).
bool DDS_XMLQos_startPartitionNames(DDS_XMLQos *self, DDS_StringSeq *names, DDS_XMLContext *context) {
    // The name of the element handler, not of this helper, so that a report points to the XML
    // element concerned.
    static const char *const METHOD_NAME = "DDS_XMLQos_onEndPartitionElement";
    // The flag lives in self because it must last over the separate calls for the elements of one
    // <partition>. It is set below and not cleared here, so it has to be zero when a <partition>
    // begins; otherwise its names would be added to the inherited ones.
    if (self->sequenceStarted) {
        return true;
    }
    // The maximum goes down to 0 as well as the length, so the list keeps no room from the
    // inherited names and grows again from nothing as names are appended.
    if (!DDS_StringSeq_set_maximum(names, 0)) {
        DDS_XMLQos_reportInternalError(METHOD_NAME, context, "failed to set sequence maximum");
        return false;
    }
    if (!DDS_StringSeq_set_length(names, 0)) {
        DDS_XMLQos_reportInternalError(METHOD_NAME, context, "failed to set sequence length");
        return false;
    }
    // Set only after both steps have succeeded. After a failure the next element of the same
    // <partition> tries to empty the list again instead of appending to inherited names.
    self->sequenceStarted = 1;
    return true;
}

// Appends one partition name; a copy that cannot be allocated leaves the new entry NULL, which
// the partition's consistency check refuses when the QoS is used.
void DDS_XMLQos_appendPartitionName(DDS_StringSeq *names, const char *text, DDS_XMLContext *context) {
    static const char *const METHOD_NAME = "DDS_XMLQos_onEndPartitionElement";
    // The old length is also the index of the new entry. With two names present, length is 2, the
    // sequence is extended to 3 and the name goes into entry 2.
    const DDS_Long length = DDS_StringSeq_get_length(names);
    // Room is requested for exactly one more name. If that fails, the name is dropped with a
    // report and the function returns before it touches an entry that does not exist.
    if (!DDS_StringSeq_ensure_length(names, length + 1, length + 1)) {
        DDS_XMLQos_reportInternalError(METHOD_NAME, context, "failed to ensure sequence length");
        return;
    }
    char **item = DDS_StringSeq_get_reference(names, length);
    if (item != nullptr) {
        // The entry may already hold a string, which would leak if its pointer were simply
        // overwritten. The list then gets its own duplicate, so it does not depend on text after
        // this call.
        DDS_String_free(*item);
        *item = DDS_String_dup(text);
    }
}

}  // namespace

// Shows the pattern of the handlers below. One runs as a sub-element of its policy ends, finds the
// policy in the record being built, compares the tag and has the text read into the matching
// field. Fields whose elements do not occur in the document are not touched and keep what the
// record held before.
void DDS_XMLQos_onEndDurabilityElement(DDS_XMLQos *self, const char *tagName, const char *text,
                                       DDS_XMLContext *context) {
    static const char *const METHOD_NAME = "DDS_XMLQos_onEndDurabilityElement";
    DDS_DurabilityQosPolicy *policy = DDS_XMLQos_selectPolicy(
        self, DDS_XMLQos_topicWriterReader(&DDS_TopicQos::durability, &DDS_DataWriterQos::durability,
                                           &DDS_DataReaderQos::durability));
    // Without a policy the function returns before looking at tag or text, so a bad value is not
    // reported in a kind that has no such policy.
    if (policy == nullptr) {
        return;
    }
    if (DDS_XMLQos_isTag(tagName, "kind")) {
        DDS_XMLQos_readEnum(METHOD_NAME, &policy->kind, tagName, text,
                            DDS_XMLQOS_ENUMERATORS(DURABILITY_KINDS), context);
    } else if (DDS_XMLQos_isTag(tagName, "direct_communication")) {
        DDS_XMLQos_readBoolean(METHOD_NAME, &policy->direct_communication, text, context);
    }
}

// Topics and writers carry this policy and readers do not, so the members are filled by hand
// instead of through DDS_XMLQos_topicWriterReader.
void DDS_XMLQos_onEndDurabilityServiceElement(DDS_XMLQos *self, const char *tagName, const char *text,
                                              DDS_XMLContext *context) {
    static const char *const METHOD_NAME = "DDS_XMLQos_onEndDurabilityServiceElement";
    DDS_XMLQosPolicyMembers<DDS_DurabilityServiceQosPolicy> members;
    members.topic = &DDS_TopicQos::durability_service;
    members.datawriter = &DDS_DataWriterQos::durability_service;
    DDS_DurabilityServiceQosPolicy *policy = DDS_XMLQos_selectPolicy(self, members);
    if (policy == nullptr) {
        return;
    }
    // The policy has one duration, so any <sec> or <nanosec> is taken for service_cleanup_delay
    // without asking which element encloses it. A second duration would need the test by
    // DDS_XMLQos_enclosingCode that the reader data lifecycle handler makes.
    if (DDS_XMLQos_isDurationPart(tagName)) {
        DDS_XMLQos_readDurationPart(METHOD_NAME, &policy->service_cleanup_delay, tagName, text, context);
    } else if (DDS_XMLQos_isTag(tagName, "history_kind")) {
        DDS_XMLQos_readEnum(METHOD_NAME, &policy->history_kind, tagName, text,
                            DDS_XMLQOS_ENUMERATORS(HISTORY_KINDS), context);
    } else {
        // The last branch takes the integers. Its result is ignored, so a tag unknown to the table
        // has no effect.
        DDS_XMLQos_readLongField(METHOD_NAME, policy, DURABILITY_SERVICE_LONGS, tagName, text, context);
    }
}

// The policy is nothing but its period, so the tag test is left to DDS_XMLQos_readSingleDuration.
// The handler's name is passed along so that an error is reported under this element and not under
// the shared helper.
void DDS_XMLQos_onEndDeadlineElement(DDS_XMLQos *self, const char *tagName, const char *text,
                                     DDS_XMLContext *context) {
    DDS_DeadlineQosPolicy *policy = DDS_XMLQos_selectPolicy(
        self, DDS_XMLQos_topicWriterReader(&DDS_TopicQos::deadline, &DDS_DataWriterQos::deadline,
                                           &DDS_DataReaderQos::deadline));
    if (policy != nullptr) {
        DDS_XMLQos_readSingleDuration("DDS_XMLQos_onEndDeadlineElement", &policy->period, tagName, text,
                                      context);
    }
}

// Works like the deadline handler, on the duration field. For <duration><sec>2</sec></duration> it
// is the end of <sec> that stores the 2; the tag duration is no duration part and would change
// nothing.
void DDS_XMLQos_onEndLatencyBudgetElement(DDS_XMLQos *self, const char *tagName, const char *text,
                                          DDS_XMLContext *context) {
    DDS_LatencyBudgetQosPolicy *policy = DDS_XMLQos_selectPolicy(
        self, DDS_XMLQos_topicWriterReader(&DDS_TopicQos::latency_budget, &DDS_DataWriterQos::latency_budget,
                                           &DDS_DataReaderQos::latency_budget));
    if (policy != nullptr) {
        DDS_XMLQos_readSingleDuration("DDS_XMLQos_onEndLatencyBudgetElement", &policy->duration, tagName,
                                      text, context);
    }
}

// <kind> is tested first and whatever else arrives is offered to lease_duration, where
// DDS_XMLQos_readSingleDuration drops tags that are not duration parts.
void DDS_XMLQos_onEndLivelinessElement(DDS_XMLQos *self, const char *tagName, const char *text,
                                       DDS_XMLContext *context) {
    static const char *const METHOD_NAME = "DDS_XMLQos_onEndLivelinessElement";
    DDS_LivelinessQosPolicy *policy = DDS_XMLQos_selectPolicy(
        self, DDS_XMLQos_topicWriterReader(&DDS_TopicQos::liveliness, &DDS_DataWriterQos::liveliness,
                                           &DDS_DataReaderQos::liveliness));
    if (policy == nullptr) {
        return;
    }
    if (DDS_XMLQos_isTag(tagName, "kind")) {
        DDS_XMLQos_readEnum(METHOD_NAME, &policy->kind, tagName, text,
                            DDS_XMLQOS_ENUMERATORS(LIVELINESS_KINDS), context);
    } else {
        DDS_XMLQos_readSingleDuration(METHOD_NAME, &policy->lease_duration, tagName, text, context);
    }
}

// Has the shape of the liveliness handler, with max_blocking_time as its one duration. That field
// is filled for topics, writers and readers alike, since the three records share the policy type.
void DDS_XMLQos_onEndReliabilityElement(DDS_XMLQos *self, const char *tagName, const char *text,
                                        DDS_XMLContext *context) {
    static const char *const METHOD_NAME = "DDS_XMLQos_onEndReliabilityElement";
    DDS_ReliabilityQosPolicy *policy = DDS_XMLQos_selectPolicy(
        self, DDS_XMLQos_topicWriterReader(&DDS_TopicQos::reliability, &DDS_DataWriterQos::reliability,
                                           &DDS_DataReaderQos::reliability));
    if (policy == nullptr) {
        return;
    }
    if (DDS_XMLQos_isTag(tagName, "kind")) {
        DDS_XMLQos_readEnum(METHOD_NAME, &policy->kind, tagName, text,
                            DDS_XMLQOS_ENUMERATORS(RELIABILITY_KINDS), context);
    } else {
        DDS_XMLQos_readSingleDuration(METHOD_NAME, &policy->max_blocking_time, tagName, text, context);
    }
}

// Reads <kind> and one duration. Unlike the handlers built on DDS_XMLQos_readSingleDuration, it
// accepts the duration parts only inside the element that names the duration.
void DDS_XMLQos_onEndDestinationOrderElement(DDS_XMLQos *self, const char *tagName, const char *text,
                                             DDS_XMLContext *context) {
    static const char *const METHOD_NAME = "DDS_XMLQos_onEndDestinationOrderElement";
    DDS_DestinationOrderQosPolicy *policy =
        DDS_XMLQos_selectPolicy(self, DDS_XMLQos_topicWriterReader(&DDS_TopicQos::destination_order,
                                                                   &DDS_DataWriterQos::destination_order,
                                                                   &DDS_DataReaderQos::destination_order));
    if (policy == nullptr) {
        return;
    }
    if (DDS_XMLQos_isTag(tagName, "kind")) {
        DDS_XMLQos_readEnum(METHOD_NAME, &policy->kind, tagName, text,
                            DDS_XMLQOS_ENUMERATORS(DESTINATION_ORDER_KINDS), context);
    } else if (DDS_XMLQos_isDurationPart(tagName)) {
        // A <sec> inside <source_timestamp_tolerance> finds code 62 and is read. A <sec> placed
        // elsewhere in the policy finds another code, or 0, and is reported; the tolerance then
        // keeps its value.
        if (DDS_XMLQos_enclosingCode(self) != CODE_SOURCE_TIMESTAMP_TOLERANCE) {
            DDS_XMLQos_reportParseError(METHOD_NAME, context, "field does not exist in qos policy");
            return;
        }
        DDS_XMLQos_readDurationPart(METHOD_NAME, &policy->source_timestamp_tolerance, tagName, text, context);
    }
}

// Reads two enumerations and one integer. <kind> and <refilter> use different tables, so a
// refilter name is not accepted as a history kind or the other way round.
void DDS_XMLQos_onEndHistoryElement(DDS_XMLQos *self, const char *tagName, const char *text,
                                    DDS_XMLContext *context) {
    static const char *const METHOD_NAME = "DDS_XMLQos_onEndHistoryElement";
    DDS_HistoryQosPolicy *policy = DDS_XMLQos_selectPolicy(
        self, DDS_XMLQos_topicWriterReader(&DDS_TopicQos::history, &DDS_DataWriterQos::history,
                                           &DDS_DataReaderQos::history));
    if (policy == nullptr) {
        return;
    }
    if (DDS_XMLQos_isTag(tagName, "kind")) {
        DDS_XMLQos_readEnum(METHOD_NAME, &policy->kind, tagName, text, DDS_XMLQOS_ENUMERATORS(HISTORY_KINDS),
                            context);
    } else if (DDS_XMLQos_isTag(tagName, "depth")) {
        // This is the number in the policy's <depth> element; it has nothing to do with
        // self->depth, the nesting level used to find the enclosing element.
        DDS_XMLQos_readLong(METHOD_NAME, &policy->depth, text, context);
    } else if (DDS_XMLQos_isTag(tagName, "refilter")) {
        DDS_XMLQos_readEnum(METHOD_NAME, &policy->refilter, tagName, text,
                            DDS_XMLQOS_ENUMERATORS(REFILTER_KINDS), context);
    }
}

// The policy consists of integers alone, so the whole handler is a lookup in
// RESOURCE_LIMITS_LONGS. Each element sets its own field, independent of the order in the
// document.
void DDS_XMLQos_onEndResourceLimitsElement(DDS_XMLQos *self, const char *tagName, const char *text,
                                           DDS_XMLContext *context) {
    DDS_ResourceLimitsQosPolicy *policy =
        DDS_XMLQos_selectPolicy(self, DDS_XMLQos_topicWriterReader(&DDS_TopicQos::resource_limits,
                                                                   &DDS_DataWriterQos::resource_limits,
                                                                   &DDS_DataReaderQos::resource_limits));
    if (policy != nullptr) {
        DDS_XMLQos_readLongField("DDS_XMLQos_onEndResourceLimitsElement", policy, RESOURCE_LIMITS_LONGS,
                                 tagName, text, context);
    }
}

// Carried by topics and writers only. In a reader's QoS the selected policy is NULL, and the &&
// below stops before the tag is compared.
void DDS_XMLQos_onEndTransportPriorityElement(DDS_XMLQos *self, const char *tagName, const char *text,
                                              DDS_XMLContext *context) {
    DDS_XMLQosPolicyMembers<DDS_TransportPriorityQosPolicy> members;
    members.topic = &DDS_TopicQos::transport_priority;
    members.datawriter = &DDS_DataWriterQos::transport_priority;
    DDS_TransportPriorityQosPolicy *policy = DDS_XMLQos_selectPolicy(self, members);
    if (policy != nullptr && DDS_XMLQos_isTag(tagName, "value")) {
        DDS_XMLQos_readLong("DDS_XMLQos_onEndTransportPriorityElement", &policy->value, text, context);
    }
}

// The members are limited to topics and writers; within them the policy is a single duration and
// is read like the deadline.
void DDS_XMLQos_onEndLifespanElement(DDS_XMLQos *self, const char *tagName, const char *text,
                                     DDS_XMLContext *context) {
    DDS_XMLQosPolicyMembers<DDS_LifespanQosPolicy> members;
    members.topic = &DDS_TopicQos::lifespan;
    members.datawriter = &DDS_DataWriterQos::lifespan;
    DDS_LifespanQosPolicy *policy = DDS_XMLQos_selectPolicy(self, members);
    if (policy != nullptr) {
        DDS_XMLQos_readSingleDuration("DDS_XMLQos_onEndLifespanElement", &policy->duration, tagName, text,
                                      context);
    }
}

// Participants, writers and readers carry this policy, but topics do not: their octets belong to
// the topic data policy, read by a handler of its own.
void DDS_XMLQos_onEndUserDataElement(DDS_XMLQos *self, const char *tagName, const char *text,
                                     DDS_XMLContext *context) {
    DDS_XMLQosPolicyMembers<DDS_UserDataQosPolicy> members;
    members.participant = &DDS_DomainParticipantQos::user_data;
    members.datawriter = &DDS_DataWriterQos::user_data;
    members.datareader = &DDS_DataReaderQos::user_data;
    DDS_UserDataQosPolicy *policy = DDS_XMLQos_selectPolicy(self, members);
    if (policy != nullptr && DDS_XMLQos_isTag(tagName, "value")) {
        // No method name is passed because the sub-element handler reports under its own name. It
        // receives the address of the sequence in the record, so the list is changed in place.
        DDS_XMLQos_onEndOctetSequenceElement(self, &policy->value, tagName, text, context);
    }
}

// The ownership kind exists for topics, writers and readers, while the strength that goes with it
// is read by the next handler for writers only.
void DDS_XMLQos_onEndOwnershipElement(DDS_XMLQos *self, const char *tagName, const char *text,
                                      DDS_XMLContext *context) {
    DDS_OwnershipQosPolicy *policy = DDS_XMLQos_selectPolicy(
        self, DDS_XMLQos_topicWriterReader(&DDS_TopicQos::ownership, &DDS_DataWriterQos::ownership,
                                           &DDS_DataReaderQos::ownership));
    if (policy != nullptr && DDS_XMLQos_isTag(tagName, "kind")) {
        DDS_XMLQos_readEnum("DDS_XMLQos_onEndOwnershipElement", &policy->kind, tagName, text,
                            DDS_XMLQOS_ENUMERATORS(OWNERSHIP_KINDS), context);
    }
}

// Only the writer member is set, so in the other five kinds the element has no effect.
void DDS_XMLQos_onEndOwnershipStrengthElement(DDS_XMLQos *self, const char *tagName, const char *text,
                                              DDS_XMLContext *context) {
    DDS_XMLQosPolicyMembers<DDS_OwnershipStrengthQosPolicy> members;
    members.datawriter = &DDS_DataWriterQos::ownership_strength;
    DDS_OwnershipStrengthQosPolicy *policy = DDS_XMLQos_selectPolicy(self, members);
    if (policy != nullptr && DDS_XMLQos_isTag(tagName, "value")) {
        DDS_XMLQos_readLong("DDS_XMLQos_onEndOwnershipStrengthElement", &policy->value, text, context);
    }
}

// Exists for writers only and reads one flag; an end tag with another name is passed over
// silently.
void DDS_XMLQos_onEndWriterDataLifecycleElement(DDS_XMLQos *self, const char *tagName, const char *text,
                                                DDS_XMLContext *context) {
    DDS_XMLQosPolicyMembers<DDS_WriterDataLifecycleQosPolicy> members;
    members.datawriter = &DDS_DataWriterQos::writer_data_lifecycle;
    DDS_WriterDataLifecycleQosPolicy *policy = DDS_XMLQos_selectPolicy(self, members);
    if (policy != nullptr && DDS_XMLQos_isTag(tagName, "autodispose_unregistered_instances")) {
        DDS_XMLQos_readBoolean("DDS_XMLQos_onEndWriterDataLifecycleElement",
                               &policy->autodispose_unregistered_instances, text, context);
    }
}

// Exists for readers only. Its one duration, minimum_separation, needs no look at the enclosing
// element.
void DDS_XMLQos_onEndTimeBasedFilterElement(DDS_XMLQos *self, const char *tagName, const char *text,
                                            DDS_XMLContext *context) {
    DDS_XMLQosPolicyMembers<DDS_TimeBasedFilterQosPolicy> members;
    members.datareader = &DDS_DataReaderQos::time_based_filter;
    DDS_TimeBasedFilterQosPolicy *policy = DDS_XMLQos_selectPolicy(self, members);
    if (policy != nullptr) {
        DDS_XMLQos_readSingleDuration("DDS_XMLQos_onEndTimeBasedFilterElement", &policy->minimum_separation,
                                      tagName, text, context);
    }
}

// The policy has two durations whose parts carry the same tags, <sec> and <nanosec>, so the tag
// alone cannot tell where a value belongs. The code recorded for the enclosing element decides.
void DDS_XMLQos_onEndReaderDataLifecycleElement(DDS_XMLQos *self, const char *tagName, const char *text,
                                                DDS_XMLContext *context) {
    static const char *const METHOD_NAME = "DDS_XMLQos_onEndReaderDataLifecycleElement";
    DDS_XMLQosPolicyMembers<DDS_ReaderDataLifecycleQosPolicy> members;
    members.datareader = &DDS_DataReaderQos::reader_data_lifecycle;
    DDS_ReaderDataLifecycleQosPolicy *policy = DDS_XMLQos_selectPolicy(self, members);
    // Tags that are no duration parts must leave here. In the switch below they could reach the
    // default branch and be reported as errors, or be read as a part of a duration.
    if (policy == nullptr || !DDS_XMLQos_isDurationPart(tagName)) {
        return;
    }
    // For a <sec> with the text 5 inside <autopurge_disposed_samples_delay>, the recorded code is
    // 18, so the 5 goes to autopurge_disposed_samples_delay. Inside the nowriter element the code
    // is 17 and the other field is set.
    switch (DDS_XMLQos_enclosingCode(self)) {
        case CODE_AUTOPURGE_NOWRITER_SAMPLES_DELAY:
            DDS_XMLQos_readDurationPart(METHOD_NAME, &policy->autopurge_nowriter_samples_delay, tagName, text,
                                        context);
            break;
        case CODE_AUTOPURGE_DISPOSED_SAMPLES_DELAY:
            DDS_XMLQos_readDurationPart(METHOD_NAME, &policy->autopurge_disposed_samples_delay, tagName, text,
                                        context);
            break;
        // Reached by a <sec> or <nanosec> under an element with another code, and by the 0 that
        // stands for a depth out of range. Both durations keep their values.
        default:
            DDS_XMLQos_reportParseError(METHOD_NAME, context, "field does not exist in qos policy");
            break;
    }
}

// Carried by the three kinds whose entities create other entities in DDS: participants, publishers
// and subscribers. Neither member helper covers that set, so it is filled by hand.
void DDS_XMLQos_onEndEntityFactoryElement(DDS_XMLQos *self, const char *tagName, const char *text,
                                          DDS_XMLContext *context) {
    DDS_XMLQosPolicyMembers<DDS_EntityFactoryQosPolicy> members;
    members.participant = &DDS_DomainParticipantQos::entity_factory;
    members.publisher = &DDS_PublisherQos::entity_factory;
    members.subscriber = &DDS_SubscriberQos::entity_factory;
    DDS_EntityFactoryQosPolicy *policy = DDS_XMLQos_selectPolicy(self, members);
    if (policy != nullptr && DDS_XMLQos_isTag(tagName, "autoenable_created_entities")) {
        DDS_XMLQos_readBoolean("DDS_XMLQos_onEndEntityFactoryElement", &policy->autoenable_created_entities,
                               text, context);
    }
}

// The three elements set separate fields, so they may come in any order and each may be left out.
void DDS_XMLQos_onEndPresentationElement(DDS_XMLQos *self, const char *tagName, const char *text,
                                         DDS_XMLContext *context) {
    static const char *const METHOD_NAME = "DDS_XMLQos_onEndPresentationElement";
    DDS_PresentationQosPolicy *policy = DDS_XMLQos_selectPolicy(
        self,
        DDS_XMLQos_publisherSubscriber(&DDS_PublisherQos::presentation, &DDS_SubscriberQos::presentation));
    if (policy == nullptr) {
        return;
    }
    if (DDS_XMLQos_isTag(tagName, "access_scope")) {
        DDS_XMLQos_readEnum(METHOD_NAME, &policy->access_scope, tagName, text,
                            DDS_XMLQOS_ENUMERATORS(ACCESS_SCOPE_KINDS), context);
    } else if (DDS_XMLQos_isTag(tagName, "coherent_access")) {
        DDS_XMLQos_readBoolean(METHOD_NAME, &policy->coherent_access, text, context);
    } else if (DDS_XMLQos_isTag(tagName, "ordered_access")) {
        DDS_XMLQos_readBoolean(METHOD_NAME, &policy->ordered_access, text, context);
    }
}

// Collects the names over several calls. With an inherited list of X and a <name> that holds the
// elements A and B, the end of A empties the list and adds A, the end of B adds B, and the end of
// <name> adds nothing: the result is A, B.
void DDS_XMLQos_onEndPartitionElement(DDS_XMLQos *self, const char *tagName, const char *text,
                                      DDS_XMLContext *context) {
    static const char *const METHOD_NAME = "DDS_XMLQos_onEndPartitionElement";
    DDS_PartitionQosPolicy *policy = DDS_XMLQos_selectPolicy(
        self, DDS_XMLQos_publisherSubscriber(&DDS_PublisherQos::partition, &DDS_SubscriberQos::partition));
    // The text is tested for NULL here because its first character is read below.
    if (policy == nullptr || text == nullptr) {
        return;
    }
    const bool isName = DDS_XMLQos_isTag(tagName, "name");
    // <name> is only a container for <element>, so a name written directly into it is refused. One
    // character is enough to fail, so a <name> that holds only elements must arrive with an empty
    // text.
    if (isName && text[0] != '\0') {
        DDSXMLLog_fault(METHOD_NAME, "The element %s cannot contain text", tagName);
        // The fault is logged and the error flag is set by hand. The <element> ends inside this
        // <name> came earlier, so the names they added stay in the list.
        context->errorFlag = 1;
        return;
    }
    // Has to stand before the list is emptied; otherwise an unrelated tag would throw away the
    // inherited names.
    if (!isName && !DDS_XMLQos_isTag(tagName, "element")) {
        return;
    }
    // Runs for <name> as well as for <element>, so the inherited list is also dropped when <name>
    // has no elements. After a failure nothing is appended, because the inherited names may still
    // be there.
    if (!DDS_XMLQos_startPartitionNames(self, &policy->name, context)) {
        return;
    }
    // An empty <name> thus leaves an empty list; each <element> adds one name, wherever it stands
    // inside <partition>.
    if (!isName) {
        // The test for empty text above concerns <name> only, so an empty <element> is appended as
        // an empty name.
        DDS_XMLQos_appendPartitionName(&policy->name, text, context);
    }
}

// Exists for topics only. The octets are read by the same sub-element handler as the user data and
// the group data, so the three policies accept the same value syntax.
void DDS_XMLQos_onEndTopicDataElement(DDS_XMLQos *self, const char *tagName, const char *text,
                                      DDS_XMLContext *context) {
    DDS_XMLQosPolicyMembers<DDS_TopicDataQosPolicy> members;
    members.topic = &DDS_TopicQos::topic_data;
    DDS_TopicDataQosPolicy *policy = DDS_XMLQos_selectPolicy(self, members);
    if (policy != nullptr && DDS_XMLQos_isTag(tagName, "value")) {
        DDS_XMLQos_onEndOctetSequenceElement(self, &policy->value, tagName, text, context);
    }
}

// The form of the octet policies for publishers and subscribers. Only <value> is handed on; other
// tags leave the sequence as it is.
void DDS_XMLQos_onEndGroupDataElement(DDS_XMLQos *self, const char *tagName, const char *text,
                                      DDS_XMLContext *context) {
    DDS_GroupDataQosPolicy *policy = DDS_XMLQos_selectPolicy(
        self, DDS_XMLQos_publisherSubscriber(&DDS_PublisherQos::group_data, &DDS_SubscriberQos::group_data));
    if (policy != nullptr && DDS_XMLQos_isTag(tagName, "value")) {
        DDS_XMLQos_onEndOctetSequenceElement(self, &policy->value, tagName, text, context);
    }
}
