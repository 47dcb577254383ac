// The extension policies of the participant QoS: resource limits, wire protocol, built-in
// transports, discovery and its configuration, the event, receive and database threads, and the
// participant's name.
//
// Flag lists differ in how they take a bad piece: a reserved-port mask stops and keeps its value,
// the transport and discovery plug-in masks report the piece and store the others.

#include <cstring>

#include "dds_c/dds_discovery_config_qos.h"
#include "dds_c/dds_discovery_qos.h"
#include "dds_c/dds_participant_qos.h"
#include "dds_c/dds_resource_limits_qos.h"
#include "dds_c/dds_string.h"
#include "dds_c/dds_thread_qos.h"
#include "dds_xml/qos/extension_policies.h"
#include "dds_xml/qos/extension_policy_support.h"
#include "dds_xml/qos/shared_sub_elements.h"

namespace {

using Limits = DDS_DomainParticipantResourceLimitsQosPolicy;
using Ports = DDS_RtpsWellKnownPorts_t;

// In the order of their codes, from DDS_XMLQos_CODE_LOCAL_WRITER_ALLOCATION on.
DDS_AllocationSettings_t Limits::*const kAllocations[] = {
    &Limits::local_writer_allocation,
    &Limits::local_reader_allocation,
    &Limits::local_publisher_allocation,
    &Limits::local_subscriber_allocation,
    &Limits::local_topic_allocation,
    &Limits::remote_writer_allocation,
    &Limits::remote_reader_allocation,
    &Limits::remote_participant_allocation,
    &Limits::matching_writer_reader_pair_allocation,
    &Limits::matching_reader_writer_pair_allocation,
    &Limits::ignored_entity_allocation,
    &Limits::content_filtered_topic_allocation,
    &Limits::content_filter_allocation,
    &Limits::read_condition_allocation,
    &Limits::query_condition_allocation,
    &Limits::outstanding_asynchronous_sample_allocation,
    &Limits::flow_controller_allocation,
};

// The three counts have the same tag names under all seventeen allocation elements, so a row gives
// just the member inside DDS_AllocationSettings_t. The resource limits handler works out the
// allocation from the enclosing element and joins the two member pointers.
const DDS_XMLQosLongElement<DDS_AllocationSettings_t> kAllocationCounts[] = {
    {"initial_count", &DDS_AllocationSettings_t::initial_count},
    {"max_count", &DDS_AllocationSettings_t::max_count},
    {"incremental_count", &DDS_AllocationSettings_t::incremental_count},
};

// A tag here identifies its field without help from the element around it. The handler tries this
// table before the allocation counts, so a row named initial_count, max_count or incremental_count
// would keep those counts from being reached.
const DDS_XMLQosLongElement<Limits> kLimitLongs[] = {
    {"local_writer_hash_buckets", &Limits::local_writer_hash_buckets},
    {"local_reader_hash_buckets", &Limits::local_reader_hash_buckets},
    {"local_publisher_hash_buckets", &Limits::local_publisher_hash_buckets},
    {"local_subscriber_hash_buckets", &Limits::local_subscriber_hash_buckets},
    {"local_topic_hash_buckets", &Limits::local_topic_hash_buckets},
    {"remote_writer_hash_buckets", &Limits::remote_writer_hash_buckets},
    {"remote_reader_hash_buckets", &Limits::remote_reader_hash_buckets},
    {"remote_participant_hash_buckets", &Limits::remote_participant_hash_buckets},
    {"matching_writer_reader_pair_hash_buckets", &Limits::matching_writer_reader_pair_hash_buckets},
    {"matching_reader_writer_pair_hash_buckets", &Limits::matching_reader_writer_pair_hash_buckets},
    {"ignored_entity_hash_buckets", &Limits::ignored_entity_hash_buckets},
    {"content_filtered_topic_hash_buckets", &Limits::content_filtered_topic_hash_buckets},
    {"content_filter_hash_buckets", &Limits::content_filter_hash_buckets},
    {"flow_controller_hash_buckets", &Limits::flow_controller_hash_buckets},
    {"max_gather_destinations", &Limits::max_gather_destinations},
    {"participant_user_data_max_length", &Limits::participant_user_data_max_length},
    {"topic_data_max_length", &Limits::topic_data_max_length},
    {"publisher_group_data_max_length", &Limits::publisher_group_data_max_length},
    {"subscriber_group_data_max_length", &Limits::subscriber_group_data_max_length},
    {"writer_user_data_max_length", &Limits::writer_user_data_max_length},
    {"reader_user_data_max_length", &Limits::reader_user_data_max_length},
    {"max_partitions", &Limits::max_partitions},
    {"max_partition_cumulative_characters", &Limits::max_partition_cumulative_characters},
    {"type_code_max_serialized_length", &Limits::type_code_max_serialized_length},
    {"contentfilter_property_max_length", &Limits::contentfilter_property_max_length},
    {"channel_seq_max_length", &Limits::channel_seq_max_length},
    {"channel_filter_expression_max_length", &Limits::channel_filter_expression_max_length},
    {"participant_property_list_max_length", &Limits::participant_property_list_max_length},
    {"participant_property_string_max_length", &Limits::participant_property_string_max_length},
    {"writer_property_list_max_length", &Limits::writer_property_list_max_length},
    {"writer_property_string_max_length", &Limits::writer_property_string_max_length},
    {"reader_property_list_max_length", &Limits::reader_property_list_max_length},
    {"reader_property_string_max_length", &Limits::reader_property_string_max_length},
};

// The fields belong to the nested rtps_well_known_ports structure, not to the wire protocol
// policy, so the handler supplies the outer member and a row supplies the inner one.
const DDS_XMLQosLongElement<Ports> kPorts[] = {
    {"port_base", &Ports::port_base},
    {"domain_id_gain", &Ports::domain_id_gain},
    {"participant_id_gain", &Ports::participant_id_gain},
    {"builtin_multicast_port_offset", &Ports::builtin_multicast_port_offset},
    {"builtin_unicast_port_offset", &Ports::builtin_unicast_port_offset},
    {"user_multicast_port_offset", &Ports::user_multicast_port_offset},
    {"user_unicast_port_offset", &Ports::user_unicast_port_offset},
};

// Each kind has one row with its full constant name; there are no rows with short forms, in
// contrast to the flag tables that follow.
const DDS_XMLQosEnumerator kAutoIdKinds[] = {
    {"DDS_RTPS_AUTO_ID_FROM_IP", DDS_RTPS_AUTO_ID_FROM_IP},
    {"DDS_RTPS_AUTO_ID_FROM_MAC", DDS_RTPS_AUTO_ID_FROM_MAC},
};

// Each value has two rows, the full constant name and the same name without
// DDS_RTPS_RESERVED_PORT_, so a new flag needs both to be accepted in either form. The MASK_ names
// are ordinary rows and are looked up like single flags. The table has no terminating row; its
// length is passed with it.
const DDS_XMLQosEnumerator kReservedPortFlags[] = {
    {"DDS_RTPS_RESERVED_PORT_BUILTIN_UNICAST", DDS_RTPS_RESERVED_PORT_BUILTIN_UNICAST},
    {"BUILTIN_UNICAST", DDS_RTPS_RESERVED_PORT_BUILTIN_UNICAST},
    {"DDS_RTPS_RESERVED_PORT_BUILTIN_MULTICAST", DDS_RTPS_RESERVED_PORT_BUILTIN_MULTICAST},
    {"BUILTIN_MULTICAST", DDS_RTPS_RESERVED_PORT_BUILTIN_MULTICAST},
    {"DDS_RTPS_RESERVED_PORT_USER_UNICAST", DDS_RTPS_RESERVED_PORT_USER_UNICAST},
    {"USER_UNICAST", DDS_RTPS_RESERVED_PORT_USER_UNICAST},
    {"DDS_RTPS_RESERVED_PORT_USER_MULTICAST", DDS_RTPS_RESERVED_PORT_USER_MULTICAST},
    {"USER_MULTICAST", DDS_RTPS_RESERVED_PORT_USER_MULTICAST},
    {"DDS_RTPS_RESERVED_PORT_MASK_DEFAULT", DDS_RTPS_RESERVED_PORT_MASK_DEFAULT},
    {"MASK_DEFAULT", DDS_RTPS_RESERVED_PORT_MASK_DEFAULT},
    {"DDS_RTPS_RESERVED_PORT_MASK_ALL", DDS_RTPS_RESERVED_PORT_MASK_ALL},
    {"MASK_ALL", DDS_RTPS_RESERVED_PORT_MASK_ALL},
    {"DDS_RTPS_RESERVED_PORT_MASK_NONE", DDS_RTPS_RESERVED_PORT_MASK_NONE},
    {"MASK_NONE", DDS_RTPS_RESERVED_PORT_MASK_NONE},
};

// Paired like the reserved-port table, with DDS_TRANSPORTBUILTIN_ as the prefix that the short
// form drops. The short MASK_DEFAULT, MASK_ALL and MASK_NONE also occur in the other two flag
// tables with their own constants, so the three tables cannot be merged.
const DDS_XMLQosEnumerator kTransportBuiltinFlags[] = {
    {"DDS_TRANSPORTBUILTIN_UDPv4", DDS_TRANSPORTBUILTIN_UDPv4},
    {"UDPv4", DDS_TRANSPORTBUILTIN_UDPv4},
    {"DDS_TRANSPORTBUILTIN_SHMEM", DDS_TRANSPORTBUILTIN_SHMEM},
    {"SHMEM", DDS_TRANSPORTBUILTIN_SHMEM},
    {"DDS_TRANSPORTBUILTIN_UDPv6", DDS_TRANSPORTBUILTIN_UDPv6},
    {"UDPv6", DDS_TRANSPORTBUILTIN_UDPv6},
    {"DDS_TRANSPORTBUILTIN_MASK_DEFAULT", DDS_TRANSPORTBUILTIN_MASK_DEFAULT},
    {"MASK_DEFAULT", DDS_TRANSPORTBUILTIN_MASK_DEFAULT},
    {"DDS_TRANSPORTBUILTIN_MASK_ALL", DDS_TRANSPORTBUILTIN_MASK_ALL},
    {"MASK_ALL", DDS_TRANSPORTBUILTIN_MASK_ALL},
    {"DDS_TRANSPORTBUILTIN_MASK_NONE", DDS_TRANSPORTBUILTIN_MASK_NONE},
    {"MASK_NONE", DDS_TRANSPORTBUILTIN_MASK_NONE},
};

// MASK_ALL of the discovery plug-ins is every bit of the low 16 but 0x1000, not all 32.
const DDS_XMLQosEnumerator kDiscoveryPluginFlags[] = {
    {"DDS_DISCOVERYCONFIG_BUILTIN_SPDP", 0x1},
    {"SPDP", 0x1},
    {"DDS_DISCOVERYCONFIG_BUILTIN_SEDP", 0x2},
    {"SEDP", 0x2},
    {"DDS_DISCOVERYCONFIG_BUILTIN_SDP", 0x3},
    {"SDP", 0x3},
    {"DDS_DISCOVERYCONFIG_BUILTIN_KDX", 0x4},
    {"KDX", 0x4},
    {"DDS_DISCOVERYCONFIG_BUILTIN_PLUGIN_MASK_DEFAULT", 0x3},
    {"MASK_DEFAULT", 0x3},
    {"DDS_DISCOVERYCONFIG_BUILTIN_PLUGIN_MASK_ALL", 0xefff},
    {"MASK_ALL", 0xefff},
    {"DDS_DISCOVERYCONFIG_BUILTIN_PLUGIN_MASK_NONE", 0},
    {"MASK_NONE", 0},
};

const DDS_XMLQosEnumerator kPurgeKinds[] = {
    {"DDS_LIVELINESS_BASED_REMOTE_PARTICIPANT_PURGE", DDS_LIVELINESS_BASED_REMOTE_PARTICIPANT_PURGE},
    {"DDS_NO_REMOTE_PARTICIPANT_PURGE", DDS_NO_REMOTE_PARTICIPANT_PURGE},
};

// Tells the event, receiver pool and database handlers that a tag belongs to their thread
// settings, before they go to the cost of building default settings. A tag missing from this list
// never reaches DDS_XMLQos_onEndThreadSettingsElement through them.
bool isThreadSettingsTag(const char *tagName) {
    // Since "element" is listed, any <element> inside those three policies goes to the thread
    // settings handler, whatever encloses it. A policy that gained another list of elements would
    // have to test for it before calling this function.
    static const char *const tags[] = {"mask",     "priority", "stack_size",
                                       "cpu_list", "element",  "cpu_rotation"};
    for (const char *tag : tags) {
        if (DDS_XMLQos_tagIs(tagName, tag)) {
            return true;
        }
    }
    return false;
}

// ---- discovery ----

// The list a tag of <discovery> works on: an <element> fills its enclosing list, a list element's
// own end stands for its list. NULL for a tag that is neither.
DDS_StringSeq *discoveryList(DDS_XMLQos *self, DDS_DiscoveryQosPolicy *policy, const char *tagName) {
    // Stays 0 when the tag is neither an item nor one of the three lists, and the switch then ends
    // in its default branch.
    int32_t code = 0;
    if (DDS_XMLQos_tagIs(tagName, "element")) {
        // An item's own name does not say which list it fills, so the code of the element around
        // it decides. For an <element> inside <initial_peers> that is the code of initial_peers,
        // the same one the list's own end tag yields further down.
        code = DDS_XMLQos_codeOfEnclosing(self);
    } else if (DDS_XMLQos_tagIs(tagName, "enabled_transports")) {
        code = DDS_XMLQos_CODE_ENABLED_TRANSPORTS;
    } else if (DDS_XMLQos_tagIs(tagName, "initial_peers")) {
        code = DDS_XMLQos_CODE_INITIAL_PEERS;
    } else if (DDS_XMLQos_tagIs(tagName, "multicast_receive_addresses")) {
        code = DDS_XMLQos_CODE_MULTICAST_RECEIVE_ADDRESSES;
    }
    // Both routes meet here, the code taken from the parent and the one chosen by name. An
    // <element> under some other parent carries a code without a case and gives NULL, which the
    // caller turns into a parse error.
    switch (code) {
        case DDS_XMLQos_CODE_ENABLED_TRANSPORTS:
            return &policy->enabled_transports;
        case DDS_XMLQos_CODE_INITIAL_PEERS:
            return &policy->initial_peers;
        case DDS_XMLQos_CODE_MULTICAST_RECEIVE_ADDRESSES:
            return &policy->multicast_receive_addresses;
        default:
            return nullptr;
    }
}

// ---- discovery configuration ----

// Offers a tag inside one of the eleven built-in endpoint elements to its sub-element handler;
// true when that handler took it.
bool readEndpointElement(DDS_XMLQos *self, DDS_DiscoveryConfigQosPolicy *policy, const char *tagName,
                         const char *text, DDS_XMLContext *context) {
    // Index 1 holds the code of the policy element, so index 2 is its direct child. Reading that
    // fixed level instead of the nearest parent keeps the endpoint known even for tags nested
    // several levels inside it.
    const int32_t endpoint = DDS_XMLQos_codeAt(self, 2);
    // The range test needs the eleven endpoint codes to be consecutive, with the reader limits
    // first and the state writer last. It also bounds the index computed below to 0 through 10,
    // which the array accesses rely on. False here lets the caller try its remaining tags.
    if (endpoint < DDS_XMLQos_CODE_PARTICIPANT_READER_RESOURCE_LIMITS ||
        endpoint > DDS_XMLQos_CODE_PARTICIPANT_STATE_WRITER) {
        return false;
    }
    // These arrays hold addresses inside the policy passed in, so they are built on each call and
    // cannot be static. Their order must follow the order of the codes, as nothing else ties an
    // endpoint to its structure.
    DDS_BuiltinTopicReaderResourceLimits_t *const limits[] = {&policy->participant_reader_resource_limits,
                                                              &policy->publication_reader_resource_limits,
                                                              &policy->subscription_reader_resource_limits};
    DDS_RtpsReliableReaderProtocol_t *const readers[] = {
        &policy->publication_reader, &policy->subscription_reader, &policy->participant_message_reader,
        &policy->participant_proxy_reader};
    DDS_RtpsReliableWriterProtocol_t *const writers[] = {
        &policy->publication_writer, &policy->subscription_writer, &policy->participant_message_writer,
        &policy->participant_state_writer};
    // Codes 47-49 the limits, 50-53 the readers, 54-57 the writers, each in the order above.
    const int32_t index = endpoint - DDS_XMLQos_CODE_PARTICIPANT_READER_RESOURCE_LIMITS;
    // Code 48 gives index 1, which is publication_reader_resource_limits. The three index ranges
    // have to be tested in rising order, since each test relies on the earlier ones having
    // returned.
    if (index < 3) {
        return DDS_XMLQos_onEndBuildinTopicReaderResourceLimitsElement(self, limits[index], tagName, text,
                                                                       context);
    }
    // The three limits come first, so 3 is taken off. Code 52 gives index 5 and readers[2], the
    // participant_message_reader.
    if (index < 7) {
        return DDS_XMLQos_onEndRtpsReliableReaderProtocolElement(self, readers[index - 3], tagName, text,
                                                                 context);
    }
    // Index 7 to 10 remains, thanks to the upper bound tested at the top. Code 57 gives index 10
    // and writers[3], the participant_state_writer. A new endpoint in an earlier group would shift
    // both offsets, 3 and 7.
    return DDS_XMLQos_onEndRtpsReliableWriterProtocolElement(self, writers[index - 7], tagName, text,
                                                             context);
}

}  // namespace

// Works in two steps: first the tags that name a field of the policy outright, then the three
// counts, whose target depends on the enclosing allocation element. A tag that matches neither
// step changes nothing and is not reported here.
void DDS_XMLQos_onEndParticipantResourceLimitsElement(DDS_XMLQos *self, const char *tagName, const char *text,
                                                      DDS_XMLContext *context) {
    static const char *const METHOD_NAME = "DDS_XMLQos_onEndParticipantResourceLimitsElement";
    // The participant member of qos is used only when the record being filled is a participant's;
    // for another kind the tag is dropped without an error. The other end-element handlers in the
    // file that write to self begin with the same test.
    if (self->qosKind != DDS_XMLQos_KIND_PARTICIPANT) {
        return;
    }
    Limits *policy = &self->qos.participant.resource_limits;
    // A true result means the table has dealt with the tag, so the count loop is skipped.
    if (DDS_XMLQos_readLongElement(METHOD_NAME, policy, kLimitLongs, tagName, text, context)) {
        return;
    }
    for (const DDS_XMLQosLongElement<DDS_AllocationSettings_t> &count : kAllocationCounts) {
        if (!DDS_XMLQos_tagIs(tagName, count.tagName)) {
            continue;
        }
        // The number goes to a local first because its destination is not yet known. Text that
        // cannot be read ends the handler here, before the enclosing element is looked at, and
        // leaves the policy as it was.
        DDS_Long value = 0;
        if (!DDS_XMLQos_readLong(METHOD_NAME, &value, text, context)) {
            return;
        }
        // The distance from the first allocation code is the position in kAllocations. A max_count
        // inside <remote_writer_allocation> gives index 5, so the value lands in
        // remote_writer_allocation.max_count. This holds only while codes and array keep the same
        // order without gaps.
        const int32_t index = DDS_XMLQos_codeOfEnclosing(self) - DDS_XMLQos_CODE_LOCAL_WRITER_ALLOCATION;
        // The enclosing element may be something other than an allocation, for instance when a
        // count stands directly in the policy. Its code then falls outside 0 to 16 and the value
        // is reported and discarded instead of indexing past the array. The limit follows the
        // array's size, so an added entry is covered.
        if (index < 0 || index >= static_cast<int32_t>(sizeof(kAllocations) / sizeof(kAllocations[0]))) {
            DDS_XMLQos_reportParseError(METHOD_NAME, context, "field does not exist in qos policy");
            return;
        }
        (policy->*kAllocations[index]).*count.field = value;
        return;
    }
}

// Ports are tried first by table, then the policy's own fields one by one. The chain has no final
// else, so a tag it does not know is passed over without a report.
void DDS_XMLQos_onEndWireProtocolElement(DDS_XMLQos *self, const char *tagName, const char *text,
                                         DDS_XMLContext *context) {
    static const char *const METHOD_NAME = "DDS_XMLQos_onEndWireProtocolElement";
    if (self->qosKind != DDS_XMLQos_KIND_PARTICIPANT) {
        return;
    }
    DDS_WireProtocolQosPolicy *policy = &self->qos.participant.wire_protocol;
    // The port elements are known by their names wherever they stand inside <wire_protocol>.
    for (const DDS_XMLQosLongElement<Ports> &port : kPorts) {
        if (DDS_XMLQos_tagIs(tagName, port.tagName)) {
            // Reads unsigned text into a field of type DDS_Long, as for participant_id below. The
            // three rtps ids use DDS_XMLQos_readUnsignedLong, so a field moved between the two
            // groups needs the matching reader.
            DDS_XMLQos_readUnsignedIntoLong(METHOD_NAME, &(policy->rtps_well_known_ports.*port.field), text,
                                            context);
            return;
        }
    }
    if (DDS_XMLQos_tagIs(tagName, "participant_id")) {
        DDS_XMLQos_readUnsignedIntoLong(METHOD_NAME, &policy->participant_id, text, context);
    } else if (DDS_XMLQos_tagIs(tagName, "rtps_host_id")) {
        DDS_XMLQos_readUnsignedLong(METHOD_NAME, &policy->rtps_host_id, text, context);
    } else if (DDS_XMLQos_tagIs(tagName, "rtps_app_id")) {
        DDS_XMLQos_readUnsignedLong(METHOD_NAME, &policy->rtps_app_id, text, context);
    } else if (DDS_XMLQos_tagIs(tagName, "rtps_instance_id")) {
        DDS_XMLQos_readUnsignedLong(METHOD_NAME, &policy->rtps_instance_id, text, context);
    } else if (DDS_XMLQos_tagIs(tagName, "rtps_auto_id_kind")) {
        DDS_XMLQos_readEnum(METHOD_NAME, &policy->rtps_auto_id_kind, tagName, text, kAutoIdKinds,
                            DDS_XMLQos_countOf(kAutoIdKinds), context);
    } else if (DDS_XMLQos_tagIs(tagName, "rtps_reserved_port_mask")) {
        // Kind and tag have been checked by this point, which matters because the function called
        // checks neither of them.
        DDS_XMLQos_onEndRtpsReservedKindMaskElement(self, &policy->rtps_reserved_port_mask, tagName, text,
                                                    context);
    }
}

// Takes the destination as a pointer and does not use the record, so it works for any mask of this
// type. The caller must have made sure that the tag is the mask element and that the pointer leads
// into a policy that exists for the record's kind.
void DDS_XMLQos_onEndRtpsReservedKindMaskElement(DDS_XMLQos *, DDS_Long *mask, const char *tagName,
                                                 const char *text, DDS_XMLContext *context) {
    DDS_XMLQos_readFlagList("DDS_XMLQos_onEndRtpsReservedKindMaskElement", mask, kReservedPortFlags,
                            DDS_XMLQos_countOf(kReservedPortFlags), DDS_XMLQosFlagListRule::STOP_AT_UNKNOWN,
                            tagName, text, context);
}

// The policy has a single element, so the tag test is joined to the kind test and anything but
// mask is ignored.
void DDS_XMLQos_onEndTransportBuiltinElement(DDS_XMLQos *self, const char *tagName, const char *text,
                                             DDS_XMLContext *context) {
    if (self->qosKind != DDS_XMLQos_KIND_PARTICIPANT || !DDS_XMLQos_tagIs(tagName, "mask")) {
        return;
    }
    // Passes the literal "mask" instead of tagName. The comparison above ignores letter case, so
    // the document may have written MASK, while the flag reader is given one fixed spelling.
    DDS_XMLQos_readFlagList("DDS_XMLQos_onEndTransportBuiltinElement",
                            &self->qos.participant.transport_builtin.mask, kTransportBuiltinFlags,
                            DDS_XMLQos_countOf(kTransportBuiltinFlags), DDS_XMLQosFlagListRule::SKIP_UNKNOWN,
                            "mask", text, context);
}

// Two scalar tags are handled and left early; the rest concerns the three string lists. Their
// items and their own end tags both pass through discoveryList, and isElement later tells the two
// apart.
void DDS_XMLQos_onEndDiscoveryElement(DDS_XMLQos *self, const char *tagName, const char *text,
                                      DDS_XMLContext *context) {
    static const char *const METHOD_NAME = "DDS_XMLQos_onEndDiscoveryElement";
    if (self->qosKind != DDS_XMLQos_KIND_PARTICIPANT) {
        return;
    }
    DDS_DiscoveryQosPolicy *policy = &self->qos.participant.discovery;
    if (DDS_XMLQos_tagIs(tagName, "metatraffic_transport_priority")) {
        DDS_XMLQos_readUnsignedIntoLong(METHOD_NAME, &policy->metatraffic_transport_priority, text, context);
        return;
    }
    if (DDS_XMLQos_tagIs(tagName, "accept_unknown_peers")) {
        DDS_XMLQos_readBoolean(METHOD_NAME, &policy->accept_unknown_peers, text, context);
        return;
    }
    // Remembered because it is needed twice: an item without a list is an error while another
    // unknown tag is ignored, and only an item carries text to append.
    const bool isElement = DDS_XMLQos_tagIs(tagName, "element");
    DDS_StringSeq *list = discoveryList(self, policy, tagName);
    if (list == nullptr) {
        if (isElement) {
            DDS_XMLQos_reportParseError(METHOD_NAME, context, "field does not exist in qos policy");
        }
        return;
    }
    // Peers and addresses are stored as written; they are read when the QoS is used.
    if (DDS_XMLQos_startStringSequence(METHOD_NAME, self, list, context) && isElement) {
        DDS_XMLQos_appendStringItem(METHOD_NAME, list, text, context);
    }
}

// The order of the tests matters. Tags inside an endpoint element are offered to that endpoint
// before the plug-in mask and the duration parts are considered, while the two tags tested first
// are taken wherever they stand in the policy.
void DDS_XMLQos_onEndDiscoveryConfigElement(DDS_XMLQos *self, const char *tagName, const char *text,
                                            DDS_XMLContext *context) {
    static const char *const METHOD_NAME = "DDS_XMLQos_onEndDiscoveryConfigElement";
    if (self->qosKind != DDS_XMLQos_KIND_PARTICIPANT) {
        return;
    }
    DDS_DiscoveryConfigQosPolicy *policy = &self->qos.participant.discovery_config;
    if (DDS_XMLQos_tagIs(tagName, "remote_participant_purge_kind")) {
        DDS_XMLQos_readEnum(METHOD_NAME, &policy->remote_participant_purge_kind, tagName, text, kPurgeKinds,
                            DDS_XMLQos_countOf(kPurgeKinds), context);
        return;
    }
    // Compared with its letter case, unlike every other tag name of the document.
    if (strcmp(tagName, "initial_participant_announcements") == 0) {
        DDS_XMLQos_readLong(METHOD_NAME, &policy->initial_participant_announcements, text, context);
        return;
    }
    // Has to precede the duration branch: a duration part nested in an endpoint element belongs to
    // that endpoint, not to one of the policy's five durations. False means no endpoint took the
    // tag, and the tests go on.
    if (readEndpointElement(self, policy, tagName, text, context)) {
        return;
    }
    if (DDS_XMLQos_tagIs(tagName, "builtin_discovery_plugins")) {
        // The literal name is passed here too, so the reader gets the same spelling whatever
        // letter case the document used.
        DDS_XMLQos_readFlagList(METHOD_NAME, &policy->builtin_discovery_plugins, kDiscoveryPluginFlags,
                                DDS_XMLQos_countOf(kDiscoveryPluginFlags),
                                DDS_XMLQosFlagListRule::SKIP_UNKNOWN, "builtin_discovery_plugins", text,
                                context);
    } else if (DDS_XMLQos_isDurationPart(tagName)) {
        // A duration part does not name the duration it belongs to, so each row pairs an element
        // code with the field to fill. A part inside <participant_liveliness_assert_period>, for
        // example, goes with the second row. The rows hold addresses in this policy and are
        // therefore rebuilt per call.
        const DDS_XMLQosDurationChoice durations[] = {
            {DDS_XMLQos_CODE_PARTICIPANT_LIVELINESS_LEASE_DURATION,
             &policy->participant_liveliness_lease_duration},
            {DDS_XMLQos_CODE_PARTICIPANT_LIVELINESS_ASSERT_PERIOD,
             &policy->participant_liveliness_assert_period},
            {DDS_XMLQos_CODE_MAX_LIVELINESS_LOSS_DETECTION_PERIOD,
             &policy->max_liveliness_loss_detection_period},
            {DDS_XMLQos_CODE_MIN_INITIAL_PARTICIPANT_ANNOUNCEMENT_PERIOD,
             &policy->min_initial_participant_announcement_period},
            {DDS_XMLQos_CODE_MAX_INITIAL_PARTICIPANT_ANNOUNCEMENT_PERIOD,
             &policy->max_initial_participant_announcement_period},
        };
        DDS_XMLQos_readChosenDurationPart(METHOD_NAME, self, durations, tagName, text, context);
    }
}

// The counts have the same tag names as those of the allocation settings, but they need no look at
// the enclosing element, because here each name stands for one field.
void DDS_XMLQos_onEndEventElement(DDS_XMLQos *self, const char *tagName, const char *text,
                                  DDS_XMLContext *context) {
    static const char *const METHOD_NAME = "DDS_XMLQos_onEndEventElement";
    if (self->qosKind != DDS_XMLQos_KIND_PARTICIPANT) {
        return;
    }
    DDS_EventQosPolicy *policy = &self->qos.participant.event;
    if (isThreadSettingsTag(tagName)) {
        // The thread handler is given the policy's default thread settings beside the ones it
        // fills. They come from this policy's own defaults, not a shared set, since the event,
        // receiver pool and database policies each have their own.
        DDS_EventQosPolicy defaults{};
        DDS_EventQosPolicy_get_default(&defaults);
        DDS_XMLQos_onEndThreadSettingsElement(self, &policy->thread, &defaults.thread, tagName, text,
                                              context);
        // Must come after the handler, which is handed a pointer into defaults, and must be
        // reached on every path that called get_default. A return added between the two would skip
        // it.
        DDS_EventQosPolicy_finalize(&defaults);
    } else if (DDS_XMLQos_tagIs(tagName, "initial_count")) {
        DDS_XMLQos_readLong(METHOD_NAME, &policy->initial_count, text, context);
    } else if (DDS_XMLQos_tagIs(tagName, "max_count")) {
        DDS_XMLQos_readLong(METHOD_NAME, &policy->max_count, text, context);
    }
}

// Built like the event handler: thread settings first, with defaults that live just for the call,
// then the two buffer fields read as signed numbers.
void DDS_XMLQos_onEndReceiverPoolElement(DDS_XMLQos *self, const char *tagName, const char *text,
                                         DDS_XMLContext *context) {
    static const char *const METHOD_NAME = "DDS_XMLQos_onEndReceiverPoolElement";
    if (self->qosKind != DDS_XMLQos_KIND_PARTICIPANT) {
        return;
    }
    DDS_ReceiverPoolQosPolicy *policy = &self->qos.participant.receiver_pool;
    if (isThreadSettingsTag(tagName)) {
        DDS_ReceiverPoolQosPolicy defaults{};
        DDS_ReceiverPoolQosPolicy_get_default(&defaults);
        DDS_XMLQos_onEndThreadSettingsElement(self, &policy->thread, &defaults.thread, tagName, text,
                                              context);
        DDS_ReceiverPoolQosPolicy_finalize(&defaults);
    } else if (DDS_XMLQos_tagIs(tagName, "buffer_size")) {
        DDS_XMLQos_readLong(METHOD_NAME, &policy->buffer_size, text, context);
    } else if (DDS_XMLQos_tagIs(tagName, "buffer_alignment")) {
        DDS_XMLQos_readLong(METHOD_NAME, &policy->buffer_alignment, text, context);
    }
}

void DDS_XMLQos_onEndDatabaseElement(DDS_XMLQos *self, const char *tagName, const char *text,
                                     DDS_XMLContext *context) {
    static const char *const METHOD_NAME = "DDS_XMLQos_onEndDatabaseElement";
    // Rows are member pointers, not addresses in a policy, so one static table serves every
    // record, in contrast to the durations below.
    static const DDS_XMLQosLongElement<DDS_DatabaseQosPolicy> longs[] = {
        {"initial_records", &DDS_DatabaseQosPolicy::initial_records},
        {"max_skiplist_level", &DDS_DatabaseQosPolicy::max_skiplist_level},
        {"max_weak_references", &DDS_DatabaseQosPolicy::max_weak_references},
        {"initial_weak_references", &DDS_DatabaseQosPolicy::initial_weak_references},
    };
    if (self->qosKind != DDS_XMLQos_KIND_PARTICIPANT) {
        return;
    }
    DDS_DatabaseQosPolicy *policy = &self->qos.participant.database;
    // Thread tags, duration parts and plain numbers are separate branches, so a tag name may
    // belong to one of them only; the first match wins.
    if (isThreadSettingsTag(tagName)) {
        DDS_DatabaseQosPolicy defaults{};
        DDS_DatabaseQosPolicy_get_default(&defaults);
        DDS_XMLQos_onEndThreadSettingsElement(self, &policy->thread, &defaults.thread, tagName, text,
                                              context);
        DDS_DatabaseQosPolicy_finalize(&defaults);
    } else if (DDS_XMLQos_isDurationPart(tagName)) {
        // Chosen by element code as in the discovery configuration. The codes keep
        // shutdown_timeout apart from shutdown_cleanup_period although their parts have the same
        // tag names.
        const DDS_XMLQosDurationChoice durations[] = {
            {DDS_XMLQos_CODE_SHUTDOWN_TIMEOUT, &policy->shutdown_timeout},
            {DDS_XMLQos_CODE_CLEANUP_PERIOD, &policy->cleanup_period},
            {DDS_XMLQos_CODE_SHUTDOWN_CLEANUP_PERIOD, &policy->shutdown_cleanup_period},
        };
        DDS_XMLQos_readChosenDurationPart(METHOD_NAME, self, durations, tagName, text, context);
    } else {
        // The result is not looked at, since no further branch could take the tag.
        DDS_XMLQos_readLongElement(METHOD_NAME, policy, longs, tagName, text, context);
    }
}

void DDS_XMLQos_onEndEntityNameElement(DDS_XMLQos *self, const char *tagName, const char *text,
                                       DDS_XMLContext *context) {
    if (self->qosKind != DDS_XMLQos_KIND_PARTICIPANT || !DDS_XMLQos_tagIs(tagName, "name")) {
        return;
    }
    // The copy is made before the old name is touched, so a failed copy leaves the policy with the
    // name it had.
    char *name = DDS_XMLQos_duplicateString("DDS_XMLQos_onEndEntityNameElement", text, context);
    if (name == nullptr) {
        return;
    }
    // The policy's finalize frees an owned name and spares the placeholder.
    DDS_EntityNameQosPolicy *policy = &self->qos.participant.participant_name;
    // Has to run before the assignment. In the reverse order it would release the new copy, and
    // without it an owned earlier name would be lost when <name> occurs twice.
    DDS_EntityNameQosPolicy_finalize(policy);
    // The policy owns the copy from here on, and a later finalize frees it.
    policy->name = name;
}
