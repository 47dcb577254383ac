// A reader's topic-level policies taken from its topic's QoS: what both records hold, each
// policy whole, so that a reader created with the topic's QoS behaves as the topic says.

#include "dds_c/dds_reader_qos.h"
#include "dds_c/dds_topic_qos.h"

extern "C" void DDS_DataReaderQos_copy_from_topic_qosI(DDS_DataReaderQos *self,
                                                       const DDS_TopicQos *topic_qos) {
    self->durability = topic_qos->durability;
    self->deadline = topic_qos->deadline;
    self->latency_budget = topic_qos->latency_budget;
    self->liveliness = topic_qos->liveliness;
    self->reliability = topic_qos->reliability;
    self->destination_order = topic_qos->destination_order;
    self->history = topic_qos->history;
    self->resource_limits = topic_qos->resource_limits;
    self->ownership = topic_qos->ownership;
}
