// The policy elements of the DDS standard's QoS policies.

#include "dds_xml/qos/policy_elements.h"

namespace {

constexpr uint32_t TOPIC = DDS_XMLQos_KIND_BIT_TOPIC;
constexpr uint32_t WRITER = DDS_XMLQos_KIND_BIT_DATAWRITER;
constexpr uint32_t READER = DDS_XMLQos_KIND_BIT_DATAREADER;
constexpr uint32_t PARTICIPANT = DDS_XMLQos_KIND_BIT_PARTICIPANT;

}  // namespace

const DDS_XMLQosPolicyElement DDS_XMLQos_g_standardPolicyElements[] = {
    {"durability", TOPIC | WRITER | READER, 2, nullptr, 0, 0},
    {"durability_service", TOPIC | WRITER, 22, nullptr, 0, 0},
    {"deadline", TOPIC | WRITER | READER, 4, nullptr, 0, 0},
    {"latency_budget", TOPIC | WRITER | READER, 5, nullptr, 0, 0},
    {"liveliness", TOPIC | WRITER | READER, 8, nullptr, 0, 0},
    {"reliability", TOPIC | WRITER | READER, 11, nullptr, 0, 0},
    {"destination_order", TOPIC | WRITER | READER, 12, nullptr, 0, 0},
    {"history", TOPIC | WRITER | READER, 13, nullptr, 0, 0},
    {"resource_limits", TOPIC | WRITER | READER, 14, nullptr, 0, 0},
    {"transport_priority", TOPIC | WRITER, 20, nullptr, 0, 0},
    {"lifespan", TOPIC | WRITER, 21, nullptr, 0, 0},
    {"user_data", PARTICIPANT | WRITER | READER, 1, nullptr, 0, 0},
    {"ownership", TOPIC | WRITER | READER, 6, nullptr, 0, 0},
    {"ownership_strength", WRITER, 7, nullptr, 0, 0},
    {"writer_data_lifecycle", WRITER, 16, nullptr, 0, 0},
    {"time_based_filter", READER, 9, nullptr, 0, 0},
    {"reader_data_lifecycle", READER, 17, nullptr, 0, 0},
};
const int DDS_XMLQos_g_standardPolicyElementCount =
    static_cast<int>(sizeof(DDS_XMLQos_g_standardPolicyElements) / sizeof(DDS_XMLQos_g_standardPolicyElements[0]));
