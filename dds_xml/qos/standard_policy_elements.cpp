// The policy elements of the DDS standard's QoS policies.

#include "dds_xml/qos/policy_elements.h"
#include "dds_xml/qos/standard_policies.h"

namespace {

// A row ORs these kind bits in its second field, so one row can serve several entity kinds: TOPIC
// | WRITER for lifespan, READER alone for time_based_filter.
constexpr uint32_t TOPIC = DDS_XMLQos_KIND_BIT_TOPIC;
constexpr uint32_t WRITER = DDS_XMLQos_KIND_BIT_DATAWRITER;
constexpr uint32_t READER = DDS_XMLQos_KIND_BIT_DATAREADER;
constexpr uint32_t PARTICIPANT = DDS_XMLQos_KIND_BIT_PARTICIPANT;

}  // namespace

// Each row ties a tag to its entity kinds, to a number no other row here uses, and to its
// end-element handler. The fields are filled by position. The mask does not reach the handler,
// which finds its record from qosKind, so widening a mask also needs a handler that knows the new
// kind. The handlers for entity_factory, presentation, partition, topic_data and group_data have
// no row here.
const DDS_XMLQosPolicyElement DDS_XMLQos_g_standardPolicyElements[] = {
    {"durability", TOPIC | WRITER | READER, 2, &DDS_XMLQos_onEndDurabilityElement, 0, 0},
    {"durability_service", TOPIC | WRITER, 22, &DDS_XMLQos_onEndDurabilityServiceElement, 0, 0},
    {"deadline", TOPIC | WRITER | READER, 4, &DDS_XMLQos_onEndDeadlineElement, 0, 0},
    {"latency_budget", TOPIC | WRITER | READER, 5, &DDS_XMLQos_onEndLatencyBudgetElement, 0, 0},
    {"liveliness", TOPIC | WRITER | READER, 8, &DDS_XMLQos_onEndLivelinessElement, 0, 0},
    {"reliability", TOPIC | WRITER | READER, 11, &DDS_XMLQos_onEndReliabilityElement, 0, 0},
    {"destination_order", TOPIC | WRITER | READER, 12, &DDS_XMLQos_onEndDestinationOrderElement, 0, 0},
    {"history", TOPIC | WRITER | READER, 13, &DDS_XMLQos_onEndHistoryElement, 0, 0},
    {"resource_limits", TOPIC | WRITER | READER, 14, &DDS_XMLQos_onEndResourceLimitsElement, 0, 0},
    {"transport_priority", TOPIC | WRITER, 20, &DDS_XMLQos_onEndTransportPriorityElement, 0, 0},
    {"lifespan", TOPIC | WRITER, 21, &DDS_XMLQos_onEndLifespanElement, 0, 0},
    {"user_data", PARTICIPANT | WRITER | READER, 1, &DDS_XMLQos_onEndUserDataElement, 0, 0},
    {"ownership", TOPIC | WRITER | READER, 6, &DDS_XMLQos_onEndOwnershipElement, 0, 0},
    {"ownership_strength", WRITER, 7, &DDS_XMLQos_onEndOwnershipStrengthElement, 0, 0},
    {"writer_data_lifecycle", WRITER, 16, &DDS_XMLQos_onEndWriterDataLifecycleElement, 0, 0},
    {"time_based_filter", READER, 9, &DDS_XMLQos_onEndTimeBasedFilterElement, 0, 0},
    {"reader_data_lifecycle", READER, 17, &DDS_XMLQos_onEndReaderDataLifecycleElement, 0, 0},
};
// Taken from the array itself, so the count, 17 now, follows when a row is added or removed.
const int DDS_XMLQos_g_standardPolicyElementCount =
    static_cast<int>(sizeof(DDS_XMLQos_g_standardPolicyElements) / sizeof(DDS_XMLQos_g_standardPolicyElements[0]));
