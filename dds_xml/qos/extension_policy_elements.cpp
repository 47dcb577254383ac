// The policy elements of the extension policies. Their handlers come with the elements' values;
// until then a row accepts its element in the kinds that admit it and changes nothing.

#include "dds_xml/qos/policy_elements.h"
#include "dds_xml/qos/standard_policies.h"

namespace {

constexpr uint32_t PARTICIPANT = DDS_XMLQos_KIND_BIT_PARTICIPANT;
constexpr uint32_t TOPIC = DDS_XMLQos_KIND_BIT_TOPIC;
constexpr uint32_t PUBLISHER = DDS_XMLQos_KIND_BIT_PUBLISHER;
constexpr uint32_t SUBSCRIBER = DDS_XMLQos_KIND_BIT_SUBSCRIBER;
constexpr uint32_t WRITER = DDS_XMLQos_KIND_BIT_DATAWRITER;
constexpr uint32_t READER = DDS_XMLQos_KIND_BIT_DATAREADER;

}  // namespace

const DDS_XMLQosPolicyElement DDS_XMLQos_g_extensionPolicyElements[] = {
    {"resource_limits", PARTICIPANT, 1007, nullptr, 0, 0},
    {"writer_resource_limits", WRITER, 1004, nullptr, 0, 0},
    {"protocol", PARTICIPANT, 1034, nullptr, 0, 0},
    {"protocol", TOPIC, 1033, nullptr, 0, 0},
    {"protocol", PUBLISHER, 1031, nullptr, 0, 0},
    {"protocol", SUBSCRIBER, 1032, nullptr, 0, 0},
    {"protocol", WRITER, 1006, nullptr, 0, 0},
    {"protocol", READER, 1005, nullptr, 0, 0},
    {"transport_selection", WRITER | READER, 1015, nullptr, 1, 0},
    {"unicast", WRITER | READER, 1016, nullptr, 1, 0},
    {"publish_mode", WRITER, 1021, nullptr, 0, 0},
    {"property", PARTICIPANT | WRITER | READER, 1020, nullptr, 1, 0},
    {"reader_resource_limits", READER, 1003, nullptr, 0, 0},
    {"multicast", READER, 1017, nullptr, 1, 0},
    {"entity_factory", PARTICIPANT | PUBLISHER | SUBSCRIBER, 15, &DDS_XMLQos_onEndEntityFactoryElement, 0, 0},
    {"wire_protocol", PARTICIPANT, 1000, nullptr, 0, 0},
    {"transport_builtin", PARTICIPANT, 1018, nullptr, 0, 0},
    {"default_unicast", PARTICIPANT, 1016, nullptr, 1, 0},
    {"discovery", PARTICIPANT, 1001, nullptr, 0, 0},
    {"event", PARTICIPANT, 1008, nullptr, 0, 0},
    {"receiver_pool", PARTICIPANT, 1010, nullptr, 0, 0},
    {"database", PARTICIPANT, 1009, nullptr, 0, 0},
    {"discovery_config", PARTICIPANT, 1011, nullptr, 0, 0},
    {"participant_name", PARTICIPANT, 1023, nullptr, 0, 0},
    {"topic_data", TOPIC, 18, &DDS_XMLQos_onEndTopicDataElement, 0, 0},
    {"presentation", PUBLISHER | SUBSCRIBER, 3, &DDS_XMLQos_onEndPresentationElement, 0, 0},
    {"partition", PUBLISHER | SUBSCRIBER, 10, &DDS_XMLQos_onEndPartitionElement, 1, 0},
    {"group_data", PUBLISHER | SUBSCRIBER, 19, &DDS_XMLQos_onEndGroupDataElement, 0, 0},
    {"asynchronous_publisher", PUBLISHER, 1022, nullptr, 0, 0},
    {"exclusive_area", PUBLISHER | SUBSCRIBER, 1012, nullptr, 0, 0},
    {"batch", WRITER, 1026, nullptr, 0, 0},
    // These two handlers also see their policy element's own end (an empty channel list still
    // replaces the inherited one), and elementCodes[1] keeps their code afterwards.
    {"multi_channel", WRITER, 1028, nullptr, 1, 1},
    {"encapsulation", WRITER | READER, 1030, nullptr, 1, 1},
};
const int DDS_XMLQos_g_extensionPolicyElementCount = static_cast<int>(
    sizeof(DDS_XMLQos_g_extensionPolicyElements) / sizeof(DDS_XMLQos_g_extensionPolicyElements[0]));
