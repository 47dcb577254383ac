#pragma once
// The topic-level policies a data writer's and a data reader's QoS both hold, each policy whole:
// taken from their topic's QoS, so that an entity created with the topic's QoS behaves as the
// topic says, and from another record of their own kind when it is copied. The writer holds
// three more (durability service, transport priority, lifespan).

#include "dds_c/dds_topic_qos.h"

template <typename EntityQos, typename FromQos>
void DDSEntityQos_copyTopicPolicies(EntityQos *self, const FromQos *from) {
    self->durability = from->durability;
    self->deadline = from->deadline;
    self->latency_budget = from->latency_budget;
    self->liveliness = from->liveliness;
    self->reliability = from->reliability;
    self->destination_order = from->destination_order;
    self->history = from->history;
    self->resource_limits = from->resource_limits;
    self->ownership = from->ownership;
}
