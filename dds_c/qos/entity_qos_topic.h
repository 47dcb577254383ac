#pragma once
// The topic-level policies a data writer's and a data reader's QoS both take from their topic's
// QoS, each policy whole, so that an entity created with the topic's QoS behaves as the topic
// says. The writer takes three more (durability service, transport priority, lifespan).

#include "dds_c/dds_topic_qos.h"

template <typename EntityQos>
void DDSEntityQos_copyTopicPolicies(EntityQos *self, const DDS_TopicQos *topic_qos) {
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
