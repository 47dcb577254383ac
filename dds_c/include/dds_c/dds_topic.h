#pragma once
/* Topics: the inconsistent-topic status and the topic listener a topic keeps a copy of.
 * C99 and C++. */

#include "dds_c/dds_basic.h"
#include "dds_c/dds_entity.h"
#include "dds_c/dds_entity_types.h"
#include "dds_c/dds_string_seq.h"
#include "dds_c/dds_topic_qos.h"

#ifdef __cplusplus
extern "C" {
#endif

/* How often a remote topic of the same name but another type was found. */
typedef struct DDS_InconsistentTopicStatus {
    DDS_Long total_count;
    DDS_Long total_count_change; /* since the status was last read */
} DDS_InconsistentTopicStatus;

typedef void (*DDS_TopicListener_InconsistentTopicCallback)(void *listener_data, DDS_Topic *topic,
                                                            const DDS_InconsistentTopicStatus *status);

/* Copied by value into the topic; both fields NULL when the topic has no listener. */
typedef struct DDS_TopicListener {
    void *listener_data;
    DDS_TopicListener_InconsistentTopicCallback on_inconsistent_topic;
} DDS_TopicListener;

#define DDS_TopicListener_INITIALIZER \
    { NULL, NULL }

/* Every operation below refuses a NULL topic (or out argument) with DDS_RETCODE_BAD_PARAMETER,
 * or NULL where it returns a pointer. */

/* The topic whose description this is; NULL for a content-filtered topic's (or a multi-topic's). */
DDS_Topic *DDS_Topic_narrow(DDS_TopicDescription *self);
DDS_Entity *DDS_Topic_as_entity(DDS_Topic *self);
DDS_TopicDescription *DDS_Topic_as_topicdescription(DDS_Topic *self);

/* The participant's default for the topic's name, overlaid with what the topic holds. */
DDS_ReturnCode_t DDS_Topic_get_qos(DDS_Topic *self, DDS_TopicQos *qos);
/* DDS_TOPIC_QOS_DEFAULT stands for the participant's default for the topic's name.
 * DDS_RETCODE_IMMUTABLE_POLICY when protocol.vendor_specific_entity differs from the topic's;
 * DDS_RETCODE_INCONSISTENT_POLICY for an inconsistent QoS, and for a type without key whose
 * max_samples_per_instance is neither unlimited nor max_samples. A refused change leaves the
 * topic as it was. */
DDS_ReturnCode_t DDS_Topic_set_qos(DDS_Topic *self, const DDS_TopicQos *qos);
/* The topic QoS of library::profile (NULL names: the participant's defaults): of a qos_profile
 * the QoS for the topic's name, of a topic_qos element its QoS, of any other element the
 * built-in default. */
DDS_ReturnCode_t DDS_Topic_set_qos_with_profile(DDS_Topic *self, const char *library_name,
                                                const char *profile_name);

DDS_ReturnCode_t DDS_Topic_get_listenerX(DDS_Topic *self, DDS_TopicListener *listener);
/* NULL listener: none. A mask with DDS_INCONSISTENT_TOPIC_STATUS needs on_inconsistent_topic. */
DDS_ReturnCode_t DDS_Topic_set_listener(DDS_Topic *self, const DDS_TopicListener *listener,
                                        DDS_StatusMask mask);
/* clear_change TRUE resets total_count_change; the plain form clears. */
DDS_ReturnCode_t DDS_Topic_get_inconsistent_topic_status_ex(DDS_Topic *self,
                                                            DDS_InconsistentTopicStatus *status,
                                                            DDS_Boolean clear_change);
DDS_ReturnCode_t DDS_Topic_get_inconsistent_topic_status(DDS_Topic *self,
                                                         DDS_InconsistentTopicStatus *status);

const char *DDS_MultiTopic_get_subscription_expression(DDS_MultiTopic *self);
DDS_ReturnCode_t DDS_MultiTopic_get_expression_parameters(DDS_MultiTopic *self, DDS_StringSeq *parameters);
DDS_ReturnCode_t DDS_MultiTopic_set_expression_parameters(DDS_MultiTopic *self,
                                                          const DDS_StringSeq *parameters);

#ifdef __cplusplus
}
#endif
