// The data reader QoS record: its initial and default values, deep copy, finalization and
// equality.
//
// The record holds most policies by value; six members own memory (the user data, the four
// transport lists and the property list). A copy assigns the value members and then copies the
// owned ones one by one; the first that cannot be copied is named and the copy answers ERROR, so
// a caller never takes a half-copied record for a good one.

#include <cstring>

#include "dds_c/dds_reader_qos.h"
#include "dds_c/dds_status.h"
#include "dds_c/dds_string_seq.h"
#include "dds_c/qos/entity_qos_equality.h"
#include "dds_c/qos/entity_qos_topic.h"
#include "dds_c/types/dds_log.h"

namespace {

// Template that initialize and get_defaultI assign over a whole record. A structure assignment
// copies list headers without their elements, which works only because the lists here are empty: a
// buffer in this constant would end up shared by every record made from it.
const DDS_DataReaderQos DDS_DATAREADER_QOS_INITIAL = DDS_DataReaderQos_INITIALIZER;

// Shared by the entry points that refuse a null record; the message carries the public method's
// name and the argument at fault.
void DDSDataReaderQos_logBadParameter(const char *methodName, const char *argument) {
    DDSLog_logIf(DDS_SUBMODULE_MASK_DATAREADER, QAVLog_LEVEL_ERROR, methodName, &DDS_LOG_BAD_PARAMETER_s,
                 argument);
}

// ---- the steps of a copy, in the order they run ----

struct DDSDataReaderQosCopyStep {
    const char *member;  // named when the step fails
    // Returns false when the member could not be copied, which ends the whole copy. Steps that
    // only assign values cannot fail and return true.
    bool (*copy)(DDS_DataReaderQos *self, const DDS_DataReaderQos *from);
};

// Plain assignment is right only for members that own no memory. A policy that gains a list or a
// string must leave this step and get one of its own; otherwise both records would point to the
// same buffer and finalizing both would release it twice.
bool DDSDataReaderQos_assignValues(DDS_DataReaderQos *self, const DDS_DataReaderQos *from) {
    DDSEntityQos_copyTopicPolicies(self, from);
    self->time_based_filter = from->time_based_filter;
    self->reader_data_lifecycle = from->reader_data_lifecycle;
    self->protocol = from->protocol;
    self->reader_resource_limits = from->reader_resource_limits;
    return true;
}

// The policy copies report failure with a null result, which this step and the other owning ones
// turn into false for the copy loop.
bool DDSDataReaderQos_copyUserData(DDS_DataReaderQos *self, const DDS_DataReaderQos *from) {
    return DDS_UserDataQosPolicy_copy(&self->user_data, &from->user_data) != nullptr;
}

bool DDSDataReaderQos_copyTransportSelection(DDS_DataReaderQos *self, const DDS_DataReaderQos *from) {
    return DDS_TransportSelectionQosPolicy_copy(&self->transport_selection, &from->transport_selection) !=
           nullptr;
}

// Each transport list has its own step rather than one for all four, so that the log can name the
// list that failed.
bool DDSDataReaderQos_copyUnicast(DDS_DataReaderQos *self, const DDS_DataReaderQos *from) {
    return DDS_TransportUnicastQosPolicy_copy(&self->unicast, &from->unicast) != nullptr;
}

bool DDSDataReaderQos_copyMulticast(DDS_DataReaderQos *self, const DDS_DataReaderQos *from) {
    return DDS_TransportMulticastQosPolicy_copy(&self->multicast, &from->multicast) != nullptr;
}

bool DDSDataReaderQos_copyEncapsulation(DDS_DataReaderQos *self, const DDS_DataReaderQos *from) {
    return DDS_TransportEncapsulationQosPolicy_copy(&self->encapsulation, &from->encapsulation) != nullptr;
}

// The policy is assigned as it is, so both records carry the same plugin_data. Whatever it refers
// to is not duplicated here, and finalize does not touch it.
bool DDSDataReaderQos_assignTypeSupport(DDS_DataReaderQos *self, const DDS_DataReaderQos *from) {
    self->type_support = from->type_support;
    return true;
}

// The property list owns its elements and needs the policy's copy function; an assignment would
// leave two records holding one buffer.
bool DDSDataReaderQos_copyProperty(DDS_DataReaderQos *self, const DDS_DataReaderQos *from) {
    return DDS_PropertyQosPolicy_copy(&self->property, &from->property) != nullptr;
}

bool DDSDataReaderQos_assignService(DDS_DataReaderQos *self, const DDS_DataReaderQos *from) {
    self->service = from->service;
    return true;
}

// The order decides what a failed copy leaves behind. If unicast fails, the values, user_data and
// transport_selection already come from the source, while multicast and everything after it,
// service included, still hold what the target had. A new member of the record needs a place in
// one of these steps and in the equality below, and also in finalize if it owns memory.
const DDSDataReaderQosCopyStep DDS_DATAREADER_QOS_COPY_STEPS[] = {
    {"values", DDSDataReaderQos_assignValues},
    {"user_data", DDSDataReaderQos_copyUserData},
    {"transport_selection", DDSDataReaderQos_copyTransportSelection},
    {"unicast", DDSDataReaderQos_copyUnicast},
    {"multicast", DDSDataReaderQos_copyMulticast},
    {"encapsulation", DDSDataReaderQos_copyEncapsulation},
    {"type_support", DDSDataReaderQos_assignTypeSupport},
    {"property", DDSDataReaderQos_copyProperty},
    {"service", DDSDataReaderQos_assignService},
};

// ---- equality of the value members ----

bool DDSDataReaderQos_spanEquals(const DDS_Duration_t &left, const DDS_Duration_t &right) {
    // Compares the two fields, not the length of time: {1, 0} and {0, 1000000000} count as
    // different although both last one second.
    return left.sec == right.sec && left.nanosec == right.nanosec;
}

// Each field is named, since comparing raw bytes would also take in padding, which carries no
// meaning. A field missing from this list does not affect equality, so a policy that gains one has
// to be extended here. plugin_data is compared as a value; what it refers to is not examined.
bool DDSDataReaderQos_standardPoliciesEqual(const DDS_DataReaderQos *l, const DDS_DataReaderQos *r) {
    return l->durability.kind == r->durability.kind &&
           l->durability.direct_communication == r->durability.direct_communication &&
           DDSDataReaderQos_spanEquals(l->deadline.period, r->deadline.period) &&
           DDSDataReaderQos_spanEquals(l->latency_budget.duration, r->latency_budget.duration) &&
           l->liveliness.kind == r->liveliness.kind &&
           DDSDataReaderQos_spanEquals(l->liveliness.lease_duration, r->liveliness.lease_duration) &&
           l->reliability.kind == r->reliability.kind &&
           DDSDataReaderQos_spanEquals(l->reliability.max_blocking_time, r->reliability.max_blocking_time) &&
           l->destination_order.kind == r->destination_order.kind &&
           l->destination_order.scope == r->destination_order.scope &&
           DDSDataReaderQos_spanEquals(l->destination_order.source_timestamp_tolerance,
                                       r->destination_order.source_timestamp_tolerance) &&
           l->history.kind == r->history.kind && l->history.depth == r->history.depth &&
           l->history.refilter == r->history.refilter &&
           l->resource_limits.max_samples == r->resource_limits.max_samples &&
           l->resource_limits.max_instances == r->resource_limits.max_instances &&
           l->resource_limits.max_samples_per_instance == r->resource_limits.max_samples_per_instance &&
           l->resource_limits.initial_samples == r->resource_limits.initial_samples &&
           l->resource_limits.initial_instances == r->resource_limits.initial_instances &&
           l->resource_limits.instance_hash_buckets == r->resource_limits.instance_hash_buckets &&
           l->ownership.kind == r->ownership.kind &&
           DDSDataReaderQos_spanEquals(l->time_based_filter.minimum_separation,
                                       r->time_based_filter.minimum_separation) &&
           DDSDataReaderQos_spanEquals(l->reader_data_lifecycle.autopurge_nowriter_samples_delay,
                                       r->reader_data_lifecycle.autopurge_nowriter_samples_delay) &&
           DDSDataReaderQos_spanEquals(l->reader_data_lifecycle.autopurge_disposed_samples_delay,
                                       r->reader_data_lifecycle.autopurge_disposed_samples_delay) &&
           l->service.kind == r->service.kind && l->type_support.plugin_data == r->type_support.plugin_data;
}

// Compares the count limits through a table of member pointers and the two flags separately,
// because the table can hold only members of type DDS_Long.
bool DDSDataReaderQos_readerLimitsEqual(const DDS_DataReaderResourceLimitsQosPolicy &l,
                                        const DDS_DataReaderResourceLimitsQosPolicy &r) {
    using Limits = DDS_DataReaderResourceLimitsQosPolicy;
    // A new count in the policy needs an entry here; without it, two records that differ only in
    // that count would pass as equal.
    static constexpr DDS_Long Limits::*COUNTS[] = {
        &Limits::max_remote_writers,
        &Limits::max_remote_writers_per_instance,
        &Limits::max_samples_per_remote_writer,
        &Limits::max_infos,
        &Limits::initial_remote_writers,
        &Limits::initial_remote_writers_per_instance,
        &Limits::initial_infos,
        &Limits::initial_outstanding_reads,
        &Limits::max_outstanding_reads,
        &Limits::max_samples_per_read,
        &Limits::max_fragmented_samples,
        &Limits::initial_fragmented_samples,
        &Limits::max_fragmented_samples_per_remote_writer,
        &Limits::max_fragments_per_sample,
        &Limits::max_total_instances,
        &Limits::max_remote_virtual_writers_per_instance,
        &Limits::initial_remote_virtual_writers_per_instance,
        &Limits::max_query_condition_filters,
    };
    // The same member pointer is applied to both sides, so a count cannot be compared with a
    // different one by mistake. The first difference ends the search.
    for (DDS_Long Limits::*count : COUNTS) {
        if (l.*count != r.*count) {
            return false;
        }
    }
    return l.disable_fragmentation_support == r.disable_fragmentation_support &&
           l.dynamically_allocate_fragmented_samples == r.dynamically_allocate_fragmented_samples;
}

// The identity part of the protocol is left to a shared helper; the flags and the four timing
// values of the reliable reader are compared here. Those timings follow the same field-by-field
// rule as the other spans.
bool DDSDataReaderQos_protocolEqual(const DDS_DataReaderProtocolQosPolicy &l,
                                    const DDS_DataReaderProtocolQosPolicy &r) {
    const DDS_RtpsReliableReaderProtocol_t &lr = l.rtps_reliable_reader;
    const DDS_RtpsReliableReaderProtocol_t &rr = r.rtps_reliable_reader;
    return DDSEntityQos_sameProtocolIdentity(l, r) && l.expects_inline_qos == r.expects_inline_qos &&
           l.propagate_dispose_of_unregistered_instances == r.propagate_dispose_of_unregistered_instances &&
           DDSDataReaderQos_spanEquals(lr.min_heartbeat_response_delay, rr.min_heartbeat_response_delay) &&
           DDSDataReaderQos_spanEquals(lr.max_heartbeat_response_delay, rr.max_heartbeat_response_delay) &&
           DDSDataReaderQos_spanEquals(lr.heartbeat_suppression_duration,
                                       rr.heartbeat_suppression_duration) &&
           DDSDataReaderQos_spanEquals(lr.nack_period, rr.nack_period);
}

// ---- equality of the owned members ----

bool DDSDataReaderQos_ownedMembersEqual(DDS_DataReaderQos *l, DDS_DataReaderQos *r) {
    // Deep copies hold separate buffers, so comparing buffer addresses would make a record differ
    // from its own copy. The lists therefore go through comparison helpers, some of which take
    // non-const pointers; that is why this function does too.
    return DDSEntityQos_sameOctets(l->user_data.value, r->user_data.value) &&
           DDS_TransportSelectionQosPolicy_is_equalI(&l->transport_selection, &r->transport_selection) &&
           DDS_TransportUnicastQosPolicy_is_equalI(&l->unicast, &r->unicast) &&
           DDS_TransportMulticastQosPolicy_is_equalI(&l->multicast, &r->multicast) &&
           DDS_TransportEncapsulationQosPolicy_is_equalI(&l->encapsulation, &r->encapsulation) &&
           DDSEntityQos_sameProperties(l->property.value, r->property.value);
}

}  // namespace

// Makes a usable record out of raw memory. The previous contents are overwritten and not released,
// so a record already in use must be finalized first or its buffers leak.
extern "C" DDS_ReturnCode_t DDS_DataReaderQos_initialize(DDS_DataReaderQos *self) {
    if (self == nullptr) {
        DDSDataReaderQos_logBadParameter("DDS_DataReaderQos_initialize", "self");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    *self = DDS_DATAREADER_QOS_INITIAL;
    // The initializer already leaves every list empty and owned; the initializers make that
    // explicit for records that were never zeroed.
    DDS_UserDataQosPolicy_initialize(&self->user_data);
    // These calls must follow the assignment of the template, which overwrites the whole record,
    // list headers included. The transport policies have their inner lists initialized directly,
    // while user_data and property go through their policy's own initializer.
    DDS_StringSeq_initialize(&self->transport_selection.enabled_transports);
    DDS_TransportUnicastSettingsSeq_initialize(&self->unicast.value);
    DDS_TransportMulticastSettingsSeq_initialize(&self->multicast.value);
    DDS_TransportEncapsulationSettingsSeq_initialize(&self->encapsulation.value);
    DDS_PropertyQosPolicy_initialize(&self->property);
    return DDS_RETCODE_OK;
}

// Differs from initialize in its last step, which gives the property policy its defaults. It has
// no null check and no result, so self must point to a record; as in initialize, the old contents
// are overwritten without being released.
extern "C" void DDS_DataReaderQos_get_defaultI(DDS_DataReaderQos *self) {
    *self = DDS_DATAREADER_QOS_INITIAL;
    // Runs after the assignment because the template would otherwise replace the property
    // defaults.
    DDS_PropertyQosPolicy_det_default(&self->property);
}

// The target is handed to the member copies as it stands, without being initialized here, so it
// must already be an initialized record. After an ERROR it holds a mix of new and old members and
// still has to be finalized by its owner.
extern "C" DDS_ReturnCode_t DDS_DataReaderQos_copy(DDS_DataReaderQos *self, const DDS_DataReaderQos *from) {
    static const char *const METHOD_NAME = "DDS_DataReaderQos_copy";
    if (self == nullptr || from == nullptr) {
        // The log calls the target "out" and the source "in". When both are null only "out" is
        // reported.
        DDSDataReaderQos_logBadParameter(METHOD_NAME, self == nullptr ? "out" : "in");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // Copying a record onto itself changes nothing, and returning early keeps the member copies
    // from receiving one list as both source and target.
    if (self == from) {
        return DDS_RETCODE_OK;
    }
    // Runs the table from top to bottom and stops at the first step that returns false; steps
    // already done are not undone.
    for (const DDSDataReaderQosCopyStep &step : DDS_DATAREADER_QOS_COPY_STEPS) {
        if (!step.copy(self, from)) {
            // The member name comes from the table, so a failure in the multicast list is logged
            // as "multicast".
            DDSLog_logIf(DDS_SUBMODULE_MASK_DATAREADER, QAVLog_LEVEL_ERROR, METHOD_NAME,
                         &DDS_LOG_COPY_FAILURE_s, step.member);
            return DDS_RETCODE_ERROR;
        }
    }
    return DDS_RETCODE_OK;
}

// Releases the six members that own memory; the value members need nothing and keep their
// contents. The record itself belongs to the caller and is not freed.
extern "C" DDS_ReturnCode_t DDS_DataReaderQos_finalize(DDS_DataReaderQos *self) {
    if (self == nullptr) {
        DDSDataReaderQos_logBadParameter("DDS_DataReaderQos_finalize", "self");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // Every member is released even when one refuses (a loaned list): the others must not leak.
    const DDS_ReturnCode_t results[] = {
        DDS_UserDataQosPolicy_finalize(&self->user_data),
        DDS_TransportSelectionQosPolicy_finalize(&self->transport_selection),
        DDS_TransportUnicastQosPolicy_finalize(&self->unicast),
        DDS_TransportMulticastQosPolicy_finalize(&self->multicast),
        DDS_TransportEncapsulationQosPolicy_finalize(&self->encapsulation),
        DDS_PropertyQosPolicy_finalize(&self->property),
    };
    // By now all the finalizers have run, since the array is filled before the loop starts. The
    // loop only picks the result: the first failure in member order. If unicast and property both
    // refuse, the caller gets the code from unicast and the other one is not reported.
    for (DDS_ReturnCode_t result : results) {
        if (result != DDS_RETCODE_OK) {
            return result;
        }
    }
    return DDS_RETCODE_OK;
}

// Two null pointers are equal and a null never equals a record; neither case is logged, unlike in
// the other entry points.
extern "C" DDS_Boolean DDS_DataReaderQos_equals(const DDS_DataReaderQos *left,
                                                const DDS_DataReaderQos *right) {
    if (left == nullptr || right == nullptr) {
        return left == right ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    }
    // The sequence accessors take non-const records; nothing is written through them.
    DDS_DataReaderQos *l = const_cast<DDS_DataReaderQos *>(left);
    DDS_DataReaderQos *r = const_cast<DDS_DataReaderQos *>(right);
    // The groups are joined with &&, so the first difference ends the comparison. The value
    // members come first and the lists last, which means lists are walked only when everything
    // held by value already matches.
    const bool equal =
        DDSDataReaderQos_standardPoliciesEqual(l, r) &&
        DDSDataReaderQos_readerLimitsEqual(l->reader_resource_limits, r->reader_resource_limits) &&
        DDSDataReaderQos_protocolEqual(l->protocol, r->protocol) && DDSDataReaderQos_ownedMembersEqual(l, r);
    return equal ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}
