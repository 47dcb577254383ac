#pragma once
// The topic, publisher and subscriber QoS in the presentation layer's forms: the topic property
// of the presentation participant and the writer and reader group properties of the
// publish-subscribe service.
//
// Each conversion runs its members in a fixed order and stops at the first member it cannot
// express, which it logs ("ERROR: Failed to set %s" going to the presentation layer, "ERROR:
// Failed to get %s" coming back) and whose code it returns; members before it are converted,
// those after it are left as they were.
//
// The topic property is narrower than the topic QoS: it has no history refilter, no destination
// order scope and only the three maxima of the resource limits. Those values do not reach the
// presentation layer, and coming back the QoS keeps its own.
//
// The octet views (topic and group data) point into the QoS's own buffers: the property lives
// no longer than the QoS it was made from, and must not outlive a change to its data.

#include "dds_c/dds_topic_qos.h"
#include "pres/participant/topic.h"
#include "pres/service/ps_group.h"

// ---- topic ----

// vendor_specific is the topic's own protocol.vendor_specific_entity, which the caller passes.
DDS_ReturnCode_t DDS_TopicQos_to_presentation_qos(DDS_TopicQos *qos, DDS_Boolean vendor_specific,
                                                  PRESTopicProperty *property);
// A topic data view that is not the QoS's own buffer is copied; its failure names "topic_qos".
DDS_ReturnCode_t DDS_TopicQos_from_presentation_qos(DDS_TopicQos *qos, const PRESTopicProperty *property);
// Raises the topic data's maximum to topic_data_max and points the property's view at it, so the
// presentation layer fills the QoS's own buffer. 0, or 1 when the maximum could not be raised.
int DDS_TopicQos_setup_presentation_qosI(DDS_TopicQos *qos, PRESTopicProperty *property,
                                         DDS_Long topic_data_max);

// The topic property's three-word resource limits: the maxima go across; initial_samples,
// initial_instances and instance_hash_buckets have no place there and keep their values in the
// QoS on the way back. Always DDS_RETCODE_OK.
DDS_ReturnCode_t DDS_ResourceLimitsQosPolicy_to_presentation_qos_policy(
    const DDS_ResourceLimitsQosPolicy *self, PRESResourceLimitsQosPolicy *pres);
DDS_ReturnCode_t DDS_ResourceLimitsQosPolicy_from_presentation_qos_policy(
    DDS_ResourceLimitsQosPolicy *self, const PRESResourceLimitsQosPolicy *pres);

// ---- publisher ----

// The property's vendor-specific flag is set to 1 when the QoS asks for it and otherwise left as
// the caller initialized it. The partition is joined into the property's buffer, which the
// caller provides with its capacity. A GROUP access scope gives DDS_RETCODE_UNSUPPORTED.
DDS_ReturnCode_t DDS_PublisherQos_to_presentation_qos(DDS_PublisherQos *qos,
                                                      PRESPsWriterGroupProperty *property,
                                                      DDS_Long service_id);
// The partition comes back as new owned names.
DDS_ReturnCode_t DDS_PublisherQos_from_presentation_qos(DDS_PublisherQos *qos,
                                                        const PRESPsWriterGroupProperty *property);
// As the topic's setup, for the group data. 0 or 1.
int DDS_PublisherQos_setup_presentation_qosI(DDS_PublisherQos *qos, PRESPsWriterGroupProperty *property,
                                             DDS_Long group_data_max);

// ---- subscriber ----

DDS_ReturnCode_t DDS_SubscriberQos_to_presentation_qos(DDS_SubscriberQos *qos, DDS_Boolean vendor_specific,
                                                       PRESPsReaderGroupProperty *property,
                                                       DDS_Long service_id);
DDS_ReturnCode_t DDS_SubscriberQos_from_presentation_qos(DDS_SubscriberQos *qos,
                                                         const PRESPsReaderGroupProperty *property);
// The publisher's setup serves the subscriber too: its group data is set up the same way.
int DDS_PublisherQos_setup_presentation_qosI(DDS_SubscriberQos *qos, PRESPsReaderGroupProperty *property,
                                             DDS_Long group_data_max);
