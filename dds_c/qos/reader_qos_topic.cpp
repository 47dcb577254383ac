// A reader's topic-level policies taken from its topic's QoS: what both records hold, each
// policy whole, so that a reader created with the topic's QoS behaves as the topic says.

#include "dds_c/dds_reader_qos.h"
#include "dds_c/dds_topic_qos.h"
#include "dds_c/qos/entity_qos_topic.h"

extern "C" void DDS_DataReaderQos_copy_from_topic_qosI(DDS_DataReaderQos *self,
                                                       const DDS_TopicQos *topic_qos) {
    DDSEntityQos_copyTopicPolicies(self, topic_qos);
}
