// The extension policies of data writers and data readers: the writer's resource limits, the
// writer and reader protocol settings, the publish mode and the reader's resource limits.
//
// A protocol policy hands every tag that is none of its own elements to its reliable settings'
// handler, which takes every <sec> and <nanosec> of the policy: a duration of the other side's
// settings (an <rtps_reliable_reader> duration in a writer) names no duration there and is refused.

#include <cstring>

#include "dds_c/dds_discovery_config_qos.h"
#include "dds_c/dds_reader_qos.h"
#include "dds_c/dds_string.h"
#include "dds_c/dds_writer_qos.h"
#include "dds_xml/qos/extension_policies.h"
#include "dds_xml/qos/extension_policy_support.h"
#include "dds_xml/qos/shared_sub_elements.h"

namespace {

using WriterLimits = DDS_DataWriterResourceLimitsQosPolicy;
using ReaderLimits = DDS_DataReaderResourceLimitsQosPolicy;
using WriterProtocol = DDS_DataWriterProtocolQosPolicy;
using ReaderProtocol = DDS_DataReaderProtocolQosPolicy;

// The octet count handed to the array reader for both virtual GUIDs. It has to agree with the size
// of DDS_GUID_t's value array, because the automatic branch of readVirtualGuid clears sizeof that
// array while the explicit branch fills it by this count.
constexpr int32_t kGuidLength = 16;

// Each row ties a tag to the member that receives its number, so the handler needs no branch per
// limit. A new integer limit of the writer is one more row here; a tag that matches no row makes
// the lookup answer false, and the handler then tries the Boolean table.
const DDS_XMLQosLongElement<WriterLimits> kWriterLimitsLongs[] = {
    {"initial_concurrent_blocking_threads", &WriterLimits::initial_concurrent_blocking_threads},
    {"max_concurrent_blocking_threads", &WriterLimits::max_concurrent_blocking_threads},
    {"max_remote_reader_filters", &WriterLimits::max_remote_reader_filters},
    {"initial_batches", &WriterLimits::initial_batches},
    {"max_batches", &WriterLimits::max_batches},
};
// Tried after the integer table. The handler drops the result of this last lookup, so it takes no
// action of its own on a tag found in neither table.
const DDS_XMLQosBooleanElement<WriterLimits> kWriterLimitsBooleans[] = {
    {"replace_empty_instances", &WriterLimits::replace_empty_instances},
    {"autoregister_instances", &WriterLimits::autoregister_instances},
};

// Each replacement kind in its long form, which is also taken without "DDS_", and its short form.
const DDS_XMLQosEnumerator kInstanceReplacements[] = {
    {"DDS_UNREGISTERED_INSTANCE_REPLACEMENT", DDS_UNREGISTERED_INSTANCE_REPLACEMENT},
    {"UNREGISTERED", DDS_UNREGISTERED_INSTANCE_REPLACEMENT},
    {"DDS_ALIVE_INSTANCE_REPLACEMENT", DDS_ALIVE_INSTANCE_REPLACEMENT},
    {"ALIVE", DDS_ALIVE_INSTANCE_REPLACEMENT},
    {"DDS_DISPOSED_INSTANCE_REPLACEMENT", DDS_DISPOSED_INSTANCE_REPLACEMENT},
    {"DISPOSED", DDS_DISPOSED_INSTANCE_REPLACEMENT},
    {"DDS_ALIVE_THEN_DISPOSED_INSTANCE_REPLACEMENT", DDS_ALIVE_THEN_DISPOSED_INSTANCE_REPLACEMENT},
    {"ALIVE_THEN_DISPOSED", DDS_ALIVE_THEN_DISPOSED_INSTANCE_REPLACEMENT},
    {"DDS_DISPOSED_THEN_ALIVE_INSTANCE_REPLACEMENT", DDS_DISPOSED_THEN_ALIVE_INSTANCE_REPLACEMENT},
    {"DISPOSED_THEN_ALIVE", DDS_DISPOSED_THEN_ALIVE_INSTANCE_REPLACEMENT},
    {"DDS_ALIVE_OR_DISPOSED_INSTANCE_REPLACEMENT", DDS_ALIVE_OR_DISPOSED_INSTANCE_REPLACEMENT},
    {"ALIVE_OR_DISPOSED", DDS_ALIVE_OR_DISPOSED_INSTANCE_REPLACEMENT},
};

// The vendor_specific_entity flag has no row here: the last branch of the protocol handler reads
// it, after the reliable settings have had their turn at the tag.
const DDS_XMLQosBooleanElement<WriterProtocol> kWriterProtocolFlags[] = {
    {"push_on_write", &WriterProtocol::push_on_write},
    {"disable_positive_acks", &WriterProtocol::disable_positive_acks},
    {"disable_inline_keyhash", &WriterProtocol::disable_inline_keyhash},
    {"serialize_key_with_dispose", &WriterProtocol::serialize_key_with_dispose},
};
// disable_positive_acks is also a tag of the writer's table. The two cannot mix, since each
// handler checks the QoS kind first and passes its own table with its own policy.
const DDS_XMLQosBooleanElement<ReaderProtocol> kReaderProtocolFlags[] = {
    {"disable_positive_acks", &ReaderProtocol::disable_positive_acks},
    {"expects_inline_qos", &ReaderProtocol::expects_inline_qos},
    {"propagate_dispose_of_unregistered_instances",
     &ReaderProtocol::propagate_dispose_of_unregistered_instances},
};

// There are no short-form rows here, unlike the instance replacements: a bare ASYNCHRONOUS matches
// no row of this table.
const DDS_XMLQosEnumerator kPublishModeKinds[] = {
    {"DDS_SYNCHRONOUS_PUBLISH_MODE_QOS", DDS_SYNCHRONOUS_PUBLISH_MODE_QOS},
    {"DDS_ASYNCHRONOUS_PUBLISH_MODE_QOS", DDS_ASYNCHRONOUS_PUBLISH_MODE_QOS},
};

// Some tags are the beginning of others, such as max_remote_writers and
// max_remote_writers_per_instance, so the table depends on whole names being compared. No tag
// appears twice, which leaves the order of the rows without effect.
const DDS_XMLQosLongElement<ReaderLimits> kReaderLimitsLongs[] = {
    {"max_remote_writers", &ReaderLimits::max_remote_writers},
    {"max_remote_writers_per_instance", &ReaderLimits::max_remote_writers_per_instance},
    {"max_samples_per_remote_writer", &ReaderLimits::max_samples_per_remote_writer},
    {"max_infos", &ReaderLimits::max_infos},
    {"initial_remote_writers", &ReaderLimits::initial_remote_writers},
    {"initial_remote_writers_per_instance", &ReaderLimits::initial_remote_writers_per_instance},
    {"initial_infos", &ReaderLimits::initial_infos},
    {"initial_outstanding_reads", &ReaderLimits::initial_outstanding_reads},
    {"max_outstanding_reads", &ReaderLimits::max_outstanding_reads},
    {"max_samples_per_read", &ReaderLimits::max_samples_per_read},
    {"max_fragmented_samples", &ReaderLimits::max_fragmented_samples},
    {"initial_fragmented_samples", &ReaderLimits::initial_fragmented_samples},
    {"max_fragmented_samples_per_remote_writer", &ReaderLimits::max_fragmented_samples_per_remote_writer},
    {"max_fragments_per_sample", &ReaderLimits::max_fragments_per_sample},
    {"max_total_instances", &ReaderLimits::max_total_instances},
    {"max_remote_virtual_writers_per_instance", &ReaderLimits::max_remote_virtual_writers_per_instance},
    {"initial_remote_virtual_writers_per_instance",
     &ReaderLimits::initial_remote_virtual_writers_per_instance},
    {"max_query_condition_filters", &ReaderLimits::max_query_condition_filters},
};
// These names look much like the integer limits on fragments, but their members are flags. A row
// has to sit in the table that fits its member's type, because the member pointer is typed by the
// table.
const DDS_XMLQosBooleanElement<ReaderLimits> kReaderLimitsBooleans[] = {
    {"disable_fragmentation_support", &ReaderLimits::disable_fragmentation_support},
    {"dynamically_allocate_fragmented_samples", &ReaderLimits::dynamically_allocate_fragmented_samples},
};

// <value> of <virtual_guid>: the automatic GUID by name, else exactly 16 octets.
void readVirtualGuid(DDS_XMLQos *self, DDS_GUID_t *guid, const char *tagName, const char *text,
                     DDS_XMLContext *context) {
    // The NULL test comes first so that an element without text is not compared with the names; it
    // goes on to the octet reader below. Either name stores the automatic GUID as zero octets,
    // which also replaces an explicit GUID set earlier in the same record.
    if (text != nullptr && (DDS_XMLQos_tagIs(text, "DDS_GUID_AUTO") || DDS_XMLQos_tagIs(text, "GUID_AUTO"))) {
        memset(guid->value, 0, sizeof(guid->value));
        return;
    }
    DDS_XMLQos_onEndOctetArrayElement(self, kGuidLength, guid->value, tagName, text, context);
}

// The three built-in flow controllers by name, letter case of the text aside.
const char *builtinFlowControllerName(const char *text) {
    // The long names as the C API defines them. The loop returns these same pointers, so a match
    // written in another letter case comes out in the API's own spelling.
    const char *const names[] = {DDS_DEFAULT_FLOW_CONTROLLER_NAME, DDS_FIXED_RATE_FLOW_CONTROLLER_NAME,
                                 DDS_ON_DEMAND_FLOW_CONTROLLER_NAME};
    for (const char *name : names) {
        // name + 4 skips the first four characters, the length of "DDS_", so the text matches with
        // or without them. This needs each name in the list to have at least four characters.
        if (DDS_XMLQos_tagIs(text, name) || DDS_XMLQos_tagIs(text, name + 4)) {
            return name;
        }
    }
    // A name that is not built in passes through exactly as written, letter case included. The
    // result is then the caller's own text, which has to be copied before it is kept.
    return text;
}

}  // namespace

void DDS_XMLQos_onEndDataWriterResourceLimitsElement(DDS_XMLQos *self, const char *tagName, const char *text,
                                                     DDS_XMLContext *context) {
    static const char *const METHOD_NAME = "DDS_XMLQos_onEndDataWriterResourceLimitsElement";
    // An element that ends in a QoS of another kind is ignored without an error. The test stands
    // before the policy's address is taken, because qos.datawriter is the record to use for this
    // kind alone.
    if (self->qosKind != DDS_XMLQos_KIND_DATAWRITER) {
        return;
    }
    WriterLimits *policy = &self->qos.datawriter.writer_resource_limits;
    if (DDS_XMLQos_tagIs(tagName, "instance_replacement")) {
        // An unknown kind fails the document like every other enumeration.
        DDS_XMLQos_readEnum(METHOD_NAME, &policy->instance_replacement, tagName, text, kInstanceReplacements,
                            DDS_XMLQos_countOf(kInstanceReplacements), context);
    } else if (!DDS_XMLQos_readLongElement(METHOD_NAME, policy, kWriterLimitsLongs, tagName, text, context)) {
        DDS_XMLQos_readBooleanElement(METHOD_NAME, policy, kWriterLimitsBooleans, tagName, text, context);
    }
}

void DDS_XMLQos_onEndDataWriterProtocolElement(DDS_XMLQos *self, const char *tagName, const char *text,
                                               DDS_XMLContext *context) {
    static const char *const METHOD_NAME = "DDS_XMLQos_onEndDataWriterProtocolElement";
    if (self->qosKind != DDS_XMLQos_KIND_DATAWRITER) {
        return;
    }
    WriterProtocol *policy = &self->qos.datawriter.protocol;
    // The handler sees just the name of the element that ended, not its parent, so a <value>
    // anywhere in this policy is read as the virtual GUID.
    if (DDS_XMLQos_tagIs(tagName, "value")) {
        readVirtualGuid(self, &policy->virtual_guid, tagName, text, context);
    } else if (DDS_XMLQos_tagIs(tagName, "rtps_object_id")) {
        DDS_XMLQos_readUnsignedLong(METHOD_NAME, &policy->rtps_object_id, text, context);
    } else if (DDS_XMLQos_readBooleanElement(METHOD_NAME, policy, kWriterProtocolFlags, tagName, text,
                                             context)) {
        // A true result means the tag was one of the flags and has been dealt with, so the later
        // readers must not see it again.
        return;
    } else if (DDS_XMLQos_onEndRtpsReliableWriterProtocolElement(self, &policy->rtps_reliable_writer, tagName,
                                                                 text, context)) {
        return;
    } else if (DDS_XMLQos_tagIs(tagName, "vendor_specific_entity")) {
        // Reached when the reliable settings' handler has declined the tag. If that handler ever
        // took a tag of this name, this branch would stop working.
        DDS_XMLQos_readBoolean(METHOD_NAME, &policy->vendor_specific_entity, text, context);
    }
}

void DDS_XMLQos_onEndDataReaderProtocolElement(DDS_XMLQos *self, const char *tagName, const char *text,
                                               DDS_XMLContext *context) {
    static const char *const METHOD_NAME = "DDS_XMLQos_onEndDataReaderProtocolElement";
    if (self->qosKind != DDS_XMLQos_KIND_DATAREADER) {
        return;
    }
    // From here the steps mirror the writer's handler, with the reader's policy, flags and
    // reliable settings. A change to the order of the branches in one most likely belongs in the
    // other too.
    ReaderProtocol *policy = &self->qos.datareader.protocol;
    if (DDS_XMLQos_tagIs(tagName, "value")) {
        readVirtualGuid(self, &policy->virtual_guid, tagName, text, context);
    } else if (DDS_XMLQos_tagIs(tagName, "rtps_object_id")) {
        DDS_XMLQos_readUnsignedLong(METHOD_NAME, &policy->rtps_object_id, text, context);
    } else if (DDS_XMLQos_readBooleanElement(METHOD_NAME, policy, kReaderProtocolFlags, tagName, text,
                                             context)) {
        return;
    } else if (DDS_XMLQos_onEndRtpsReliableReaderProtocolElement(self, &policy->rtps_reliable_reader, tagName,
                                                                 text, context)) {
        return;
    } else if (DDS_XMLQos_tagIs(tagName, "vendor_specific_entity")) {
        DDS_XMLQos_readBoolean(METHOD_NAME, &policy->vendor_specific_entity, text, context);
    }
}

void DDS_XMLQos_onEndPublishModeElement(DDS_XMLQos *self, const char *tagName, const char *text,
                                        DDS_XMLContext *context) {
    static const char *const METHOD_NAME = "DDS_XMLQos_onEndPublishModeElement";
    if (self->qosKind != DDS_XMLQos_KIND_DATAWRITER) {
        return;
    }
    DDS_PublishModeQosPolicy *policy = &self->qos.datawriter.publish_mode;
    if (DDS_XMLQos_tagIs(tagName, "kind")) {
        DDS_XMLQos_readEnum(METHOD_NAME, &policy->kind, tagName, text, kPublishModeKinds,
                            DDS_XMLQos_countOf(kPublishModeKinds), context);
        return;
    }
    // Past this point the tag is known to be the controller's name, and the rest of the function
    // replaces the stored one.
    if (!DDS_XMLQos_tagIs(tagName, "flow_controller_name")) {
        return;
    }
    // The new name is copied before the old one is released, so a failed copy returns with the
    // policy as it was. Missing text counts as an empty string, which gives the policy an empty
    // name and not a NULL pointer.
    char *name = DDS_XMLQos_duplicateString(METHOD_NAME,
                                            builtinFlowControllerName(text == nullptr ? "" : text), context);
    if (name == nullptr) {
        return;
    }
    // The policy's finalize frees an owned name and spares the built-in name pointers.
    const DDS_PublishModeQosPolicyKind kind = policy->kind;
    // Finalizing covers the whole policy, not just the name, hence the kind saved above and put
    // back below. With <kind> read as asynchronous and <flow_controller_name> after it, the
    // asynchronous kind survives; the two elements may come in either order.
    DDS_PublishModeQosPolicy_finalize(policy);
    policy->kind = kind;
    // The policy now owns the copy, even when it spells a built-in name, since it is a separate
    // buffer and not the built-in pointer. A second <flow_controller_name> frees it through the
    // finalize above.
    policy->flow_controller_name = name;
}

void DDS_XMLQos_onEndDataReaderResourceLimitsElement(DDS_XMLQos *self, const char *tagName, const char *text,
                                                     DDS_XMLContext *context) {
    static const char *const METHOD_NAME = "DDS_XMLQos_onEndDataReaderResourceLimitsElement";
    if (self->qosKind != DDS_XMLQos_KIND_DATAREADER) {
        return;
    }
    ReaderLimits *policy = &self->qos.datareader.reader_resource_limits;
    // Integers first, then flags: the second lookup runs when the first has not taken the tag.
    if (!DDS_XMLQos_readLongElement(METHOD_NAME, policy, kReaderLimitsLongs, tagName, text, context)) {
        DDS_XMLQos_readBooleanElement(METHOD_NAME, policy, kReaderLimitsBooleans, tagName, text, context);
    }
}

void DDS_XMLQos_onEndBatchElement(DDS_XMLQos *self, const char *tagName, const char *text,
                                  DDS_XMLContext *context) {
    static const char *const METHOD_NAME = "DDS_XMLQos_onEndBatchElement";
    // The batch tables can be static because they hold member pointers, which are the same for
    // every policy; the policy itself is passed with each lookup.
    static const DDS_XMLQosLongElement<DDS_BatchQosPolicy> longs[] = {
        {"max_data_bytes", &DDS_BatchQosPolicy::max_data_bytes},
        {"max_meta_data_bytes", &DDS_BatchQosPolicy::max_meta_data_bytes},
        {"max_samples", &DDS_BatchQosPolicy::max_samples},
    };
    static const DDS_XMLQosBooleanElement<DDS_BatchQosPolicy> booleans[] = {
        {"enable", &DDS_BatchQosPolicy::enable},
        {"thread_safe_write", &DDS_BatchQosPolicy::thread_safe_write},
    };
    if (self->qosKind != DDS_XMLQos_KIND_DATAWRITER) {
        return;
    }
    DDS_BatchQosPolicy *policy = &self->qos.datawriter.batch;
    // Both batch durations have the same child tags, so the tag cannot tell which one a number
    // belongs to. Such parts are therefore split off before the tables are searched.
    if (DDS_XMLQos_isDurationPart(tagName)) {
        // Built anew on each call, unlike the tables above, because it holds addresses inside this
        // particular policy. Each code must stay beside its own duration: swapping the two would
        // store a flush delay as a timestamp resolution. A further duration in the batch policy
        // needs a row here with its own code.
        const DDS_XMLQosDurationChoice durations[] = {
            {DDS_XMLQos_CODE_MAX_FLUSH_DELAY, &policy->max_flush_delay},
            {DDS_XMLQos_CODE_SOURCE_TIMESTAMP_RESOLUTION, &policy->source_timestamp_resolution},
        };
        DDS_XMLQos_readChosenDurationPart(METHOD_NAME, self, durations, tagName, text, context);
    } else if (!DDS_XMLQos_readLongElement(METHOD_NAME, policy, longs, tagName, text, context)) {
        DDS_XMLQos_readBooleanElement(METHOD_NAME, policy, booleans, tagName, text, context);
    }
}
