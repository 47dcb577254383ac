// The data writer QoS record: its initial and default values, its deep copy, finalization and
// comparison.
//
// The copy walks one table of the owned members in the order they are copied, so the first
// member that cannot be copied is the one reported and the copy stops there with an error:
// a caller never gets DDS_RETCODE_OK for a record that is only partly its source.

#include <cstring>

#include "dds_c/dds_channel_settings.h"
#include "dds_c/dds_locator.h"
#include "dds_c/dds_string_seq.h"
#include "dds_c/dds_topic_qos.h"
#include "dds_c/dds_writer_qos.h"
#include "dds_c/qos/entity_qos_equality.h"
#include "dds_c/qos/entity_qos_topic.h"
#include "dds_c/types/dds_log.h"

// Sets up, copies, releases and compares the data writer QoS record, which mixes plain values with
// seven members that own memory. Initialization and defaults lay empty headers over the owned
// members without freeing them, so they are for raw or finalized records. Copy needs a target that
// is already set up, because it replaces the owned members in place. Comparison runs through four
// groups of fields and stops at the first difference. The members are listed by hand in each of
// these operations, so a new one has to be added to the initial values, the copy, the comparison
// and, if it owns memory, finalization.
extern "C" const char *const DDS_DATAWRITER_HISTORY_PLUGIN_PROPERTY = "dds.data_writer.history.plugin_name";
extern "C" const char *const DDS_DATAWRITER_DURABLE_HISTORY_PLUGIN =
    "dds.data_writer.history.odbc_plugin.builtin";

namespace {

// The writer departs from the standard policies in two places: it is reliable, and it accepts
// source timestamps up to 100 ms off.
constexpr DDS_ReliabilityQosPolicy DDS_DATAWRITER_RELIABILITY = {DDS_RELIABLE_RELIABILITY_QOS,
                                                                 {0, 100000000u}};
// Equal to the blocking time in the reliability above but independent of it: this one goes into
// destination_order, and changing either leaves the other alone.
constexpr DDS_Duration_t DDS_DATAWRITER_SOURCE_TIMESTAMP_TOLERANCE = {0, 100000000u};

// Returns the code it stands for, so that a caller can log and leave in one statement.
DDS_ReturnCode_t DDSWriterQos_refuseNull(const char *methodName, const char *argument) {
    DDSLog_logIf(DDS_SUBMODULE_MASK_PUBLICATION, QAVLog_LEVEL_ERROR, methodName, &DDS_LOG_BAD_PARAMETER_s,
                 argument);
    return DDS_RETCODE_BAD_PARAMETER;
}

// The members that own no memory, at their initial (and default) values.
void DDSWriterQos_setValueMembers(DDS_DataWriterQos *self) {
    self->durability = DDS_DurabilityQosPolicy_INITIALIZER;
    self->durability_service = DDS_DurabilityServiceQosPolicy_INITIALIZER;
    self->deadline = DDS_DeadlineQosPolicy_INITIALIZER;
    self->latency_budget = DDS_LatencyBudgetQosPolicy_INITIALIZER;
    self->liveliness = DDS_LivelinessQosPolicy_INITIALIZER;
    // Takes the place of the standard reliability initializer, which is not used for a writer.
    self->reliability = DDS_DATAWRITER_RELIABILITY;
    self->destination_order = DDS_DestinationOrderQosPolicy_INITIALIZER;
    // Has to follow the line above, which assigns the whole policy and would overwrite the
    // tolerance.
    self->destination_order.source_timestamp_tolerance = DDS_DATAWRITER_SOURCE_TIMESTAMP_TOLERANCE;
    self->history = DDS_HistoryQosPolicy_INITIALIZER;
    self->resource_limits = DDS_ResourceLimitsQosPolicy_INITIALIZER;
    self->transport_priority = DDS_TransportPriorityQosPolicy_INITIALIZER;
    self->lifespan = DDS_LifespanQosPolicy_INITIALIZER;
    self->ownership = DDS_OwnershipQosPolicy_INITIALIZER;
    self->ownership_strength = DDS_OwnershipStrengthQosPolicy_INITIALIZER;
    self->writer_data_lifecycle = DDS_WriterDataLifecycleQosPolicy_INITIALIZER;
    self->writer_resource_limits = DDS_DataWriterResourceLimitsQosPolicy_INITIALIZER;
    self->protocol = DDS_DataWriterProtocolQosPolicy_INITIALIZER;
    self->service = DDS_ServiceQosPolicy_INITIALIZER;
    self->batch = DDS_BatchQosPolicy_INITIALIZER;
    // The record does not own what plugin_data may refer to: the copy assigns this policy as a
    // plain value, the comparison uses ==, and finalization leaves it alone.
    self->type_support = DDS_TypeSupportQosPolicy_INITIALIZER;
}

// Empty owned sequences over whatever the headers held, nothing freed.
void DDSWriterQos_setEmptySequences(DDS_DataWriterQos *self) {
    const DDS_UserDataQosPolicy userData = DDS_UserDataQosPolicy_INITIALIZER;
    const DDS_TransportSelectionQosPolicy selection = DDS_TransportSelectionQosPolicy_INITIALIZER;
    const DDS_TransportUnicastQosPolicy unicast = DDS_TransportUnicastQosPolicy_INITIALIZER;
    const DDS_TransportEncapsulationQosPolicy encapsulation = DDS_TransportEncapsulationQosPolicy_INITIALIZER;
    const DDS_PublishModeQosPolicy publishMode = DDS_PublishModeQosPolicy_INITIALIZER;
    // From here on the old headers are lost. On a record that still owns memory this would leak
    // it, so such a record has to be finalized first.
    self->user_data = userData;
    self->transport_selection = selection;
    self->unicast = unicast;
    self->encapsulation = encapsulation;
    self->publish_mode = publishMode;
    DDS_PropertyQosPolicy_det_default(&self->property);
    DDS_MultiChannelQosPolicy_initialize(&self->multi_channel);
}

// ---- the owned members, in the order they are copied ----

struct DDSWriterQosCopyStep {
    // The name that goes into the log when this step fails.
    const char *member;
    // True when the member was copied; false ends the whole copy.
    bool (*copy)(DDS_DataWriterQos *self, const DDS_DataWriterQos *from);
};

// The lambdas capture nothing, so they convert to plain function pointers and the table can be a
// constant. The order decides which member is reported when several could fail. The seventh owned
// member, multi_channel, is not listed because DDS_DataWriterQos_copy handles it after the last
// value members.
constexpr DDSWriterQosCopyStep DDS_WRITER_QOS_COPY_STEPS[] = {
    {"user_data",
     [](DDS_DataWriterQos *self, const DDS_DataWriterQos *from) {
         return DDS_UserDataQosPolicy_copy(&self->user_data, &from->user_data) != nullptr;
     }},
    {"transport_selection",
     [](DDS_DataWriterQos *self, const DDS_DataWriterQos *from) {
         return DDS_TransportSelectionQosPolicy_copy(&self->transport_selection,
                                                     &from->transport_selection) != nullptr;
     }},
    {"unicast",
     [](DDS_DataWriterQos *self, const DDS_DataWriterQos *from) {
         return DDS_TransportUnicastQosPolicy_copy(&self->unicast, &from->unicast) != nullptr;
     }},
    {"encapsulation",
     [](DDS_DataWriterQos *self, const DDS_DataWriterQos *from) {
         return DDS_TransportEncapsulationQosPolicy_copy(&self->encapsulation, &from->encapsulation) !=
                nullptr;
     }},
    {"publish_mode",
     [](DDS_DataWriterQos *self, const DDS_DataWriterQos *from) {
         // Belongs with the owned members because the publish mode holds the flow controller's
         // name, which a plain assignment would leave shared between two records.
         return DDS_PublishModeQosPolicy_copy(&self->publish_mode, &from->publish_mode) != nullptr;
     }},
    {"property",
     [](DDS_DataWriterQos *self, const DDS_DataWriterQos *from) {
         return DDS_PropertyQosPolicy_copy(&self->property, &from->property) != nullptr;
     }},
};

// The method name is fixed because DDS_DataWriterQos_copy alone uses this, both for the table's
// steps and for multi_channel.
DDS_ReturnCode_t DDSWriterQos_reportCopyFailure(const char *member) {
    DDSLog_logIf(DDS_SUBMODULE_MASK_PUBLICATION, QAVLog_LEVEL_ERROR, "DDS_DataWriterQos_copy",
                 &DDS_LOG_COPY_FAILURE_s, member);
    return DDS_RETCODE_ERROR;
}

// ---- equality ----

bool DDSWriterQos_sameDuration(const DDS_Duration_t &a, const DDS_Duration_t &b) {
    // Compares the two fields as they stand, without normalizing: 1 s written as {1, 0} differs
    // from {0, 1000000000}.
    return a.sec == b.sec && a.nanosec == b.nanosec;
}

bool DDSWriterQos_sameStandardPolicies(const DDS_DataWriterQos &a, const DDS_DataWriterQos &b) {
    const DDS_DurabilityServiceQosPolicy &ds = a.durability_service;
    const DDS_DurabilityServiceQosPolicy &dt = b.durability_service;
    // Goes field by field because a byte comparison would also see padding, which can differ
    // between equal policies. A field left out of the chain would let two different records pass
    // as equal, so each new field needs its own test here.
    return a.durability.kind == b.durability.kind &&
           a.durability.direct_communication == b.durability.direct_communication &&
           DDSWriterQos_sameDuration(ds.service_cleanup_delay, dt.service_cleanup_delay) &&
           ds.history_kind == dt.history_kind && ds.history_depth == dt.history_depth &&
           ds.max_samples == dt.max_samples && ds.max_instances == dt.max_instances &&
           ds.max_samples_per_instance == dt.max_samples_per_instance &&
           DDSWriterQos_sameDuration(a.deadline.period, b.deadline.period) &&
           DDSWriterQos_sameDuration(a.latency_budget.duration, b.latency_budget.duration) &&
           a.liveliness.kind == b.liveliness.kind &&
           DDSWriterQos_sameDuration(a.liveliness.lease_duration, b.liveliness.lease_duration) &&
           a.reliability.kind == b.reliability.kind &&
           DDSWriterQos_sameDuration(a.reliability.max_blocking_time, b.reliability.max_blocking_time) &&
           a.destination_order.kind == b.destination_order.kind &&
           a.destination_order.scope == b.destination_order.scope &&
           DDSWriterQos_sameDuration(a.destination_order.source_timestamp_tolerance,
                                     b.destination_order.source_timestamp_tolerance) &&
           a.history.kind == b.history.kind && a.history.depth == b.history.depth &&
           a.history.refilter == b.history.refilter;
}

bool DDSWriterQos_sameLimitsAndValues(const DDS_DataWriterQos &a, const DDS_DataWriterQos &b) {
    const DDS_ResourceLimitsQosPolicy &r = a.resource_limits;
    const DDS_ResourceLimitsQosPolicy &s = b.resource_limits;
    const DDS_DataWriterResourceLimitsQosPolicy &w = a.writer_resource_limits;
    const DDS_DataWriterResourceLimitsQosPolicy &v = b.writer_resource_limits;
    // r and w belong to a, s and v to b. Each test must take one from either side: r against r
    // would compile and be true whatever b holds.
    return r.max_samples == s.max_samples && r.max_instances == s.max_instances &&
           r.max_samples_per_instance == s.max_samples_per_instance &&
           r.initial_samples == s.initial_samples && r.initial_instances == s.initial_instances &&
           r.instance_hash_buckets == s.instance_hash_buckets &&
           a.transport_priority.value == b.transport_priority.value &&
           DDSWriterQos_sameDuration(a.lifespan.duration, b.lifespan.duration) &&
           a.ownership.kind == b.ownership.kind && a.ownership_strength.value == b.ownership_strength.value &&
           a.writer_data_lifecycle.autodispose_unregistered_instances ==
               b.writer_data_lifecycle.autodispose_unregistered_instances &&
           w.initial_concurrent_blocking_threads == v.initial_concurrent_blocking_threads &&
           w.max_concurrent_blocking_threads == v.max_concurrent_blocking_threads &&
           w.max_remote_reader_filters == v.max_remote_reader_filters &&
           w.initial_batches == v.initial_batches && w.max_batches == v.max_batches &&
           w.reserved_limit == v.reserved_limit && w.instance_replacement == v.instance_replacement &&
           w.replace_empty_instances == v.replace_empty_instances &&
           w.autoregister_instances == v.autoregister_instances && a.service.kind == b.service.kind &&
           a.type_support.plugin_data == b.type_support.plugin_data;
}

// Kept separate because these settings are a record nested in the protocol policy;
// DDSWriterQos_sameProtocolAndBatch calls it on the rtps_reliable_writer of both sides.
bool DDSWriterQos_sameReliableProtocol(const DDS_RtpsReliableWriterProtocol_t &a,
                                       const DDS_RtpsReliableWriterProtocol_t &b) {
    // Durations are structs without an == of their own, so they go through
    // DDSWriterQos_sameDuration, while the counts, flags and factors are compared directly.
    return a.low_watermark == b.low_watermark && a.high_watermark == b.high_watermark &&
           DDSWriterQos_sameDuration(a.heartbeat_period, b.heartbeat_period) &&
           DDSWriterQos_sameDuration(a.fast_heartbeat_period, b.fast_heartbeat_period) &&
           DDSWriterQos_sameDuration(a.late_joiner_heartbeat_period, b.late_joiner_heartbeat_period) &&
           a.max_heartbeat_retries == b.max_heartbeat_retries &&
           a.inactivate_nonprogressing_readers == b.inactivate_nonprogressing_readers &&
           a.heartbeats_per_max_samples == b.heartbeats_per_max_samples &&
           DDSWriterQos_sameDuration(a.min_nack_response_delay, b.min_nack_response_delay) &&
           DDSWriterQos_sameDuration(a.max_nack_response_delay, b.max_nack_response_delay) &&
           DDSWriterQos_sameDuration(a.nack_suppression_duration, b.nack_suppression_duration) &&
           a.max_bytes_per_nack_response == b.max_bytes_per_nack_response &&
           DDSWriterQos_sameDuration(a.disable_positive_acks_min_sample_keep_duration,
                                     b.disable_positive_acks_min_sample_keep_duration) &&
           DDSWriterQos_sameDuration(a.disable_positive_acks_max_sample_keep_duration,
                                     b.disable_positive_acks_max_sample_keep_duration) &&
           DDSWriterQos_sameDuration(a.disable_positive_acks_sample_min_separation,
                                     b.disable_positive_acks_sample_min_separation) &&
           a.disable_positive_acks_enable_adaptive_sample_keep_duration ==
               b.disable_positive_acks_enable_adaptive_sample_keep_duration &&
           a.disable_positive_acks_enable_spin_wait == b.disable_positive_acks_enable_spin_wait &&
           a.disable_positive_acks_decrease_sample_keep_duration_factor ==
               b.disable_positive_acks_decrease_sample_keep_duration_factor &&
           a.disable_positive_acks_increase_sample_keep_duration_factor ==
               b.disable_positive_acks_increase_sample_keep_duration_factor &&
           a.min_send_window_size == b.min_send_window_size &&
           a.max_send_window_size == b.max_send_window_size &&
           DDSWriterQos_sameDuration(a.send_window_update_period, b.send_window_update_period) &&
           a.send_window_increase_factor == b.send_window_increase_factor &&
           a.send_window_decrease_factor == b.send_window_decrease_factor;
}

bool DDSWriterQos_sameProtocolAndBatch(const DDS_DataWriterQos &a, const DDS_DataWriterQos &b) {
    const DDS_DataWriterProtocolQosPolicy &p = a.protocol;
    const DDS_DataWriterProtocolQosPolicy &q = b.protocol;
    const DDS_BatchQosPolicy &x = a.batch;
    const DDS_BatchQosPolicy &y = b.batch;
    // The identity fields are left to the shared entity helper, and the fields tested after it are
    // those this file compares itself. p and x come from a, q and y from b.
    return DDSEntityQos_sameProtocolIdentity(p, q) && p.push_on_write == q.push_on_write &&
           p.disable_inline_keyhash == q.disable_inline_keyhash &&
           p.serialize_key_with_dispose == q.serialize_key_with_dispose &&
           DDSWriterQos_sameReliableProtocol(p.rtps_reliable_writer, q.rtps_reliable_writer) &&
           x.enable == y.enable && x.max_data_bytes == y.max_data_bytes &&
           x.max_meta_data_bytes == y.max_meta_data_bytes && x.max_samples == y.max_samples &&
           DDSWriterQos_sameDuration(x.max_flush_delay, y.max_flush_delay) &&
           DDSWriterQos_sameDuration(x.source_timestamp_resolution, y.source_timestamp_resolution) &&
           x.thread_safe_write == y.thread_safe_write;
}

// The sequence functions take non-const pointers even for reading, while the comparisons hold
// const records. The cast bridges that, so the result may be used for reading only.
template <typename Seq>
Seq *DDSWriterQos_mutable(const Seq &seq) {
    return const_cast<Seq *>(&seq);
}

// The transport policies element by element. (Their own equality operations report a change
// of an immutable policy, which is not what a comparison should log.)
bool DDSWriterQos_sameUnicast(const DDS_TransportUnicastQosPolicy &a,
                              const DDS_TransportUnicastQosPolicy &b) {
    DDS_TransportUnicastSettingsSeq *x = DDSWriterQos_mutable(a.value);
    DDS_TransportUnicastSettingsSeq *y = DDSWriterQos_mutable(b.value);
    const DDS_Long length = DDS_TransportUnicastSettingsSeq_get_length(x);
    // Tested before the loop, so that each index below length is valid in both sequences.
    if (length != DDS_TransportUnicastSettingsSeq_get_length(y)) {
        return false;
    }
    for (DDS_Long i = 0; i < length; ++i) {
        DDS_TransportUnicastSettings_t *s = DDS_TransportUnicastSettingsSeq_get_reference(x, i);
        DDS_TransportUnicastSettings_t *t = DDS_TransportUnicastSettingsSeq_get_reference(y, i);
        // Settings are compared by position, so the same two settings in the opposite order count
        // as a difference. The port comes first because it spares the string comparison when it
        // already differs.
        if (s->receive_port != t->receive_port || !DDS_StringSeq_equalsI(&s->transports, &t->transports)) {
            return false;
        }
    }
    return true;
}

bool DDSWriterQos_sameEncapsulation(const DDS_TransportEncapsulationQosPolicy &a,
                                    const DDS_TransportEncapsulationQosPolicy &b) {
    DDS_TransportEncapsulationSettingsSeq *x = DDSWriterQos_mutable(a.value);
    DDS_TransportEncapsulationSettingsSeq *y = DDSWriterQos_mutable(b.value);
    const DDS_Long length = DDS_TransportEncapsulationSettingsSeq_get_length(x);
    if (length != DDS_TransportEncapsulationSettingsSeq_get_length(y)) {
        return false;
    }
    for (DDS_Long i = 0; i < length; ++i) {
        DDS_TransportEncapsulationSettings_t *s = DDS_TransportEncapsulationSettingsSeq_get_reference(x, i);
        DDS_TransportEncapsulationSettings_t *t = DDS_TransportEncapsulationSettingsSeq_get_reference(y, i);
        // Taken from the left setting only; the test that follows makes sure the right one has as
        // many, which the inner loop relies on.
        const DDS_Long ids = DDS_EncapsulationIdSeq_get_length(&s->encapsulations);
        if (!DDS_StringSeq_equalsI(&s->transports, &t->transports) ||
            ids != DDS_EncapsulationIdSeq_get_length(&t->encapsulations)) {
            return false;
        }
        for (DDS_Long k = 0; k < ids; ++k) {
            // The order of the ids counts: {0, 1} and {1, 0} are different settings although they
            // hold the same ids.
            if (DDS_EncapsulationIdSeq_get(&s->encapsulations, k) !=
                DDS_EncapsulationIdSeq_get(&t->encapsulations, k)) {
                return false;
            }
        }
    }
    return true;
}

bool DDSWriterQos_sameOwnedMembers(const DDS_DataWriterQos &a, const DDS_DataWriterQos &b) {
    // These members hold sequences and strings, so their contents are compared and not their
    // headers: two records with equal contents in separate buffers are equal. The multi-channel
    // filter name gets a test of its own before the policy's comparison is called.
    return DDSEntityQos_sameOctets(a.user_data.value, b.user_data.value) &&
           DDS_StringSeq_equalsI(DDSWriterQos_mutable(a.transport_selection.enabled_transports),
                                 DDSWriterQos_mutable(b.transport_selection.enabled_transports)) &&
           DDSWriterQos_sameUnicast(a.unicast, b.unicast) &&
           DDSWriterQos_sameEncapsulation(a.encapsulation, b.encapsulation) &&
           a.publish_mode.kind == b.publish_mode.kind &&
           DDSEntityQos_sameString(a.publish_mode.flow_controller_name,
                                   b.publish_mode.flow_controller_name) &&
           DDSEntityQos_sameProperties(a.property.value, b.property.value) &&
           DDSEntityQos_sameString(a.multi_channel.filter_name, b.multi_channel.filter_name) &&
           DDS_MultiChannelQosPolicy_is_equalI(&a.multi_channel, &b.multi_channel);
}

}  // namespace

extern "C" DDS_ReturnCode_t DDS_DataWriterQos_initialize(DDS_DataWriterQos *self) {
    if (self == nullptr) {
        return DDSWriterQos_refuseNull("DDS_DataWriterQos_initialize", "self");
    }
    DDSWriterQos_setValueMembers(self);
    // Has to run before the three calls that follow, so that they find empty headers and not
    // whatever the memory held. It frees nothing, so calling this function on a record in use
    // would lose that record's memory.
    DDSWriterQos_setEmptySequences(self);
    DDS_UserDataQosPolicy_initialize(&self->user_data);
    DDS_PublishModeQosPolicy_initialize(&self->publish_mode);
    DDS_PropertyQosPolicy_initialize(&self->property);
    return DDS_RETCODE_OK;
}

extern "C" DDS_ReturnCode_t DDS_DataWriterQos_get_defaultI(DDS_DataWriterQos *self) {
    if (self == nullptr) {
        return DDSWriterQos_refuseNull("DDS_DataWriterQos_get_defaultI", "self");
    }
    // Starts exactly like DDS_DataWriterQos_initialize and carries the same condition: the record
    // must not own memory yet. The two differ only in what they then do with the owned members.
    DDSWriterQos_setValueMembers(self);
    DDSWriterQos_setEmptySequences(self);
    // Must follow DDSWriterQos_setEmptySequences, which initializes the same member and would undo
    // these defaults.
    DDS_MultiChannelQosPolicy_det_default(&self->multi_channel);
    // The publish mode holds no name after the headers were emptied, so its default frees
    // nothing before it names the default flow controller.
    DDS_PublishModeQosPolicy_get_default(&self->publish_mode);
    return DDS_RETCODE_OK;
}

extern "C" DDS_ReturnCode_t DDS_DataWriterQos_copy(DDS_DataWriterQos *self, const DDS_DataWriterQos *from) {
    const char *const METHOD_NAME = "DDS_DataWriterQos_copy";
    if (self == nullptr) {
        // The log calls the arguments "out" and "in", not self and from.
        return DDSWriterQos_refuseNull(METHOD_NAME, "out");
    }
    if (from == nullptr) {
        return DDSWriterQos_refuseNull(METHOD_NAME, "in");
    }
    // A record is already its own copy. Going on would copy each owned member onto itself, with
    // source and target sharing one buffer.
    if (self == from) {
        return DDS_RETCODE_OK;
    }
    // DDS_DataWriterQos_copy_from_topic_qosI uses the same helper, so it accepts a writer record
    // or a topic record as the source, and a change to it affects both functions.
    DDSEntityQos_copyTopicPolicies(self, from);
    // Plain assignment is enough for this member and the six after it, since none of them owns
    // memory.
    self->durability_service = from->durability_service;
    self->transport_priority = from->transport_priority;
    self->lifespan = from->lifespan;
    self->ownership_strength = from->ownership_strength;
    self->writer_data_lifecycle = from->writer_data_lifecycle;
    self->writer_resource_limits = from->writer_resource_limits;
    self->protocol = from->protocol;
    // The owned members can fail, unlike the assignments around them, so each step is checked
    // before the next one starts.
    for (const DDSWriterQosCopyStep &step : DDS_WRITER_QOS_COPY_STEPS) {
        if (!step.copy(self, from)) {
            // Nothing is rolled back. If "unicast" fails, user_data and transport_selection
            // already hold the new values, while encapsulation and the members after it keep the
            // old ones. After an error the target is a mixture and should not be used as either
            // record.
            return DDSWriterQos_reportCopyFailure(step.member);
        }
    }
    // Reached only when the whole table succeeded, so a failed step leaves these three values as
    // they were.
    self->type_support = from->type_support;
    self->service = from->service;
    self->batch = from->batch;
    // The last step: when it fails, everything else in the record has already been replaced.
    if (DDS_MultiChannelQosPolicy_copy(&self->multi_channel, &from->multi_channel) == nullptr) {
        return DDSWriterQos_reportCopyFailure("multi_channel");
    }
    return DDS_RETCODE_OK;
}

extern "C" DDS_ReturnCode_t DDS_DataWriterQos_finalize(DDS_DataWriterQos *self) {
    if (self == nullptr) {
        return DDSWriterQos_refuseNull("DDS_DataWriterQos_finalize", "self");
    }
    // Releases the same seven members that DDSWriterQos_setEmptySequences sets up; the two lists
    // have to stay in step. The value members need no release and keep their contents.
    DDS_UserDataQosPolicy_finalize(&self->user_data);
    DDS_TransportSelectionQosPolicy_finalize(&self->transport_selection);
    DDS_TransportUnicastQosPolicy_finalize(&self->unicast);
    DDS_TransportEncapsulationQosPolicy_finalize(&self->encapsulation);
    DDS_PublishModeQosPolicy_finalize(&self->publish_mode);
    DDS_PropertyQosPolicy_finalize(&self->property);
    DDS_MultiChannelQosPolicy_finalize(&self->multi_channel);
    return DDS_RETCODE_OK;
}

extern "C" DDS_Boolean DDS_DataWriterQos_equals(const DDS_DataWriterQos *left,
                                                const DDS_DataWriterQos *right) {
    // Settles the NULL cases before the references are formed: two NULL pointers are equal, and
    // one NULL never equals a record.
    if (left == nullptr || right == nullptr) {
        return left == right ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    }
    // The && stops at the first group that differs. The groups made of plain fields come first, so
    // the sequences and strings are walked only when all the plain fields agree.
    const bool same =
        DDSWriterQos_sameStandardPolicies(*left, *right) && DDSWriterQos_sameLimitsAndValues(*left, *right) &&
        DDSWriterQos_sameProtocolAndBatch(*left, *right) && DDSWriterQos_sameOwnedMembers(*left, *right);
    return same ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

// Overlays a topic's policies on a writer record that is already set up. The assignments here
// touch none of the members that own memory, and what a topic does not supply, such as batch or
// protocol, keeps the writer's value.
extern "C" DDS_ReturnCode_t DDS_DataWriterQos_copy_from_topic_qosI(DDS_DataWriterQos *self,
                                                                   const DDS_TopicQos *topic_qos) {
    const char *const METHOD_NAME = "DDS_DataWriterQos_copy_from_topic_qosI";
    if (self == nullptr) {
        return DDSWriterQos_refuseNull(METHOD_NAME, "self");
    }
    if (topic_qos == nullptr) {
        return DDSWriterQos_refuseNull(METHOD_NAME, "topic_qos");
    }
    DDSEntityQos_copyTopicPolicies(self, topic_qos);
    // These three are assigned separately here just as in DDS_DataWriterQos_copy, next to the
    // shared helper. They own no memory, so nothing can fail after the NULL checks.
    self->durability_service = topic_qos->durability_service;
    self->transport_priority = topic_qos->transport_priority;
    self->lifespan = topic_qos->lifespan;
    return DDS_RETCODE_OK;
}
