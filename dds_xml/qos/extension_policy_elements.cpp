// The policy elements of the extension policies and of the standard policies that only
// participants, topics, publishers and subscribers hold.

#include "dds_xml/qos/extension_policies.h"
#include "dds_xml/qos/policy_elements.h"
#include "dds_xml/qos/standard_policies.h"

namespace {

// Each constant names one bit of the kind mask in the table's second column, so a row can admit
// several kinds of record by joining bits with "|": WRITER | READER admits a policy element in
// both endpoint records and in no other. These bits are not the values the handlers compare: a
// handler tests self->qosKind against the DDS_XMLQos_KIND_ constants that carry no BIT in their
// name.
constexpr uint32_t PARTICIPANT = DDS_XMLQos_KIND_BIT_PARTICIPANT;
constexpr uint32_t TOPIC = DDS_XMLQos_KIND_BIT_TOPIC;
constexpr uint32_t PUBLISHER = DDS_XMLQos_KIND_BIT_PUBLISHER;
constexpr uint32_t SUBSCRIBER = DDS_XMLQos_KIND_BIT_SUBSCRIBER;
constexpr uint32_t WRITER = DDS_XMLQos_KIND_BIT_DATAWRITER;
constexpr uint32_t READER = DDS_XMLQos_KIND_BIT_DATAREADER;

}  // namespace

// A tag alone does not identify a row: "protocol" stands here six times, told apart only by kind
// bits that do not overlap, so a lookup has to match tag and kind together, and a new row must not
// repeat a pair already present. The reverse also occurs: "unicast" and "default_unicast" are two
// tags with the same number and the same handler, for different kinds. Widening a mask is not
// enough to open a policy to another kind, because handlers such as the one for
// "asynchronous_publisher" check qosKind themselves and return silently for a kind they do not
// know.
const DDS_XMLQosPolicyElement DDS_XMLQos_g_extensionPolicyElements[] = {
    {"resource_limits", PARTICIPANT, 1007, &DDS_XMLQos_onEndParticipantResourceLimitsElement, 0, 0},
    {"writer_resource_limits", WRITER, 1004, &DDS_XMLQos_onEndDataWriterResourceLimitsElement, 0, 0},
    {"protocol", PARTICIPANT, 1034, &DDS_XMLQos_onEndDomainParticipantProtocolElement, 0, 0},
    {"protocol", TOPIC, 1033, &DDS_XMLQos_onEndTopicProtocolElement, 0, 0},
    {"protocol", PUBLISHER, 1031, &DDS_XMLQos_onEndPublisherProtocolElement, 0, 0},
    {"protocol", SUBSCRIBER, 1032, &DDS_XMLQos_onEndSubscriberProtocolElement, 0, 0},
    {"protocol", WRITER, 1006, &DDS_XMLQos_onEndDataWriterProtocolElement, 0, 0},
    {"protocol", READER, 1005, &DDS_XMLQos_onEndDataReaderProtocolElement, 0, 0},
    {"transport_selection", WRITER | READER, 1015, &DDS_XMLQos_onEndTransportSelectionElement, 1, 0},
    {"unicast", WRITER | READER, 1016, &DDS_XMLQos_onEndTransportUnicastElement, 1, 0},
    {"publish_mode", WRITER, 1021, &DDS_XMLQos_onEndPublishModeElement, 0, 0},
    {"property", PARTICIPANT | WRITER | READER, 1020, &DDS_XMLQos_onEndPropertyElement, 1, 0},
    {"reader_resource_limits", READER, 1003, &DDS_XMLQos_onEndDataReaderResourceLimitsElement, 0, 0},
    {"multicast", READER, 1017, &DDS_XMLQos_onEndTransportMulticastElement, 1, 0},
    {"entity_factory", PARTICIPANT | PUBLISHER | SUBSCRIBER, 15, &DDS_XMLQos_onEndEntityFactoryElement, 0, 0},
    {"wire_protocol", PARTICIPANT, 1000, &DDS_XMLQos_onEndWireProtocolElement, 0, 0},
    {"transport_builtin", PARTICIPANT, 1018, &DDS_XMLQos_onEndTransportBuiltinElement, 0, 0},
    {"default_unicast", PARTICIPANT, 1016, &DDS_XMLQos_onEndTransportUnicastElement, 1, 0},
    {"discovery", PARTICIPANT, 1001, &DDS_XMLQos_onEndDiscoveryElement, 0, 0},
    {"event", PARTICIPANT, 1008, &DDS_XMLQos_onEndEventElement, 0, 0},
    {"receiver_pool", PARTICIPANT, 1010, &DDS_XMLQos_onEndReceiverPoolElement, 0, 0},
    {"database", PARTICIPANT, 1009, &DDS_XMLQos_onEndDatabaseElement, 0, 0},
    {"discovery_config", PARTICIPANT, 1011, &DDS_XMLQos_onEndDiscoveryConfigElement, 0, 0},
    {"participant_name", PARTICIPANT, 1023, &DDS_XMLQos_onEndEntityNameElement, 0, 0},
    {"topic_data", TOPIC, 18, &DDS_XMLQos_onEndTopicDataElement, 0, 0},
    {"presentation", PUBLISHER | SUBSCRIBER, 3, &DDS_XMLQos_onEndPresentationElement, 0, 0},
    {"partition", PUBLISHER | SUBSCRIBER, 10, &DDS_XMLQos_onEndPartitionElement, 1, 0},
    {"group_data", PUBLISHER | SUBSCRIBER, 19, &DDS_XMLQos_onEndGroupDataElement, 0, 0},
    {"asynchronous_publisher", PUBLISHER, 1022, &DDS_XMLQos_onEndAsynchronousPublisherElement, 0, 0},
    {"exclusive_area", PUBLISHER | SUBSCRIBER, 1012, &DDS_XMLQos_onEndExclusiveAreaElement, 0, 0},
    {"batch", WRITER, 1026, &DDS_XMLQos_onEndBatchElement, 0, 0},
    // These two handlers also see their policy element's own end (an empty channel list still
    // replaces the inherited one), and elementCodes[1] keeps their code afterwards.
    {"multi_channel", WRITER, 1028, &DDS_XMLQos_onEndLocatorFilterElement, 1, 1},
    {"encapsulation", WRITER | READER, 1030, &DDS_XMLQos_onEndTransportEncapsulationElement, 1, 1},
};
// The count is derived from the array, so an added or removed row needs no second edit. It has to
// stand in this file, after the initializer, because the array's bound comes from its rows and
// sizeof cannot be applied to an array declared without a bound.
const int DDS_XMLQos_g_extensionPolicyElementCount = static_cast<int>(
    sizeof(DDS_XMLQos_g_extensionPolicyElements) / sizeof(DDS_XMLQos_g_extensionPolicyElements[0]));
