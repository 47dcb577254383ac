#pragma once
// The topic record and the internal operations the participant reaches topics through.
//
// The record lives in the user area of its presentation topic, which the presentation layer
// allocates with DDS_Topic_get_record_sizeI's size; the wrapper's user-object area follows it.
// Unlike the other kinds, whose records start with their DDS_Entity (so a pointer to one is a
// pointer to its entity), a topic embeds both an entity and a topic description; the views come
// first so a caller holding only a DDS_Topic * finds either.

#include "dds_c/dds_resource_limits_qos.h"
#include "dds_c/dds_string_seq.h"
#include "dds_c/dds_topic.h"
#include "dds_c/dds_topic_qos.h"
#include "dds_c/entity/entity_impl.h"

struct DDS_DomainParticipantMonitoringListener;
struct PRESTopicListener;
struct REDAWorker;

struct DDS_TopicImpl {
    DDS_Entity *as_entity;                      // &entity
    DDS_TopicDescription *as_topicdescription;  // &description
    DDS_Topic *self;
    DDS_Entity entity;
    DDS_TopicDescription description;  // kind DDS_TOPIC_DESCRIPTION_KIND_TOPIC
    // The participant's, handed over at creation; not owned, NULL without monitoring.
    DDS_DomainParticipantMonitoringListener *monitoring_listener;
    DDS_TopicListener listener;  // both fields NULL without listener
    // From the QoS's protocol policy at creation; it cannot change afterwards.
    DDS_Boolean vendor_specific_entity;
};

// The participant refuses to make one; the record exists so that its accessors answer.
struct DDS_MultiTopicImpl {
    DDS_TopicDescription description;
    char *subscription_expression;
    DDS_StringSeq expression_parameters;
};

inline DDS_Entity *DDS_Topic_as_entityI(DDS_Topic *topic) {
    return topic->as_entity;
}

inline DDS_TopicDescription *DDS_Topic_as_topicdescriptionI(DDS_Topic *topic) {
    return topic->as_topicdescription;
}

// The size of the block that holds the record and, by the participant's topic settings, the
// wrapper's area after it.
DDS_Long DDS_Topic_get_record_sizeI(const DDS_UserObjectSettings_t *settings);

// The entity callbacks of a topic: enabled when the presentation topic is; the handle is the
// presentation topic's GUID.
DDS_Boolean DDS_Topic_is_enabledI(DDS_Entity *entity);
DDS_InstanceHandle_t *DDS_Topic_get_instance_handleI(DDS_InstanceHandle_t *handle, DDS_Entity *entity);

// FALSE only for a listener without on_inconsistent_topic and a mask with the inconsistent-topic
// bit.
DDS_Boolean DDS_TopicListener_check_maskI(const DDS_TopicListener *listener, DDS_StatusMask mask);

// Creates a disabled topic of a registered type (NULL, logged "type registered", otherwise);
// the participant has checked the names, qos and the listener's mask. kind: the entity kind
// octet, 0 to choose 0x0A (0x4A vendor specific). *need_enable (may be NULL): the participant is
// enabled and enables what it creates.
DDS_Topic *DDS_Topic_createI(DDS_Boolean *need_enable, DDS_DomainParticipant *participant,
                             const char *topic_name, const char *type_name, const DDS_TopicQos *qos,
                             DDS_Boolean vendor_specific, const DDS_TopicListener *listener,
                             DDS_StatusMask mask, uint32_t kind,
                             DDS_DomainParticipantMonitoringListener *monitoring_listener);
// The entity callbacks a created topic gets beside the two above.
DDS_ReturnCode_t DDS_Topic_enable(DDS_Entity *entity);
DDS_StatusMask DDS_Topic_get_status_changesI(DDS_Entity *entity);

// Destroys the presentation topic, and with it the record (after DDS_Topic_finalizeI). NULL is
// DDS_RETCODE_OK. The presentation layer refuses a topic that endpoints still use
// (DDS_RETCODE_PRECONDITION_NOT_MET); the topic then stays whole.
DDS_ReturnCode_t DDS_Topic_destroyI(DDS_Topic *topic);

// The record finalizer the factory installs with the presentation participant: hook is a
// DDS_EntityOnDeleteHook (or NULL); its on-delete function destroys the wrapper in the topic's
// user-object area, except for the middleware's own (vendor-specific) topics, which have none.
void DDS_Topic_finalizeI(void *hook, void *topic, REDAWorker *argument);

// The participant's default topic QoS for the topic's name, overlaid with the presentation
// topic's property; the topic data only with include_topic_data (a QoS read for a writer or
// reader leaves it out).
DDS_ReturnCode_t DDS_Topic_get_qosI(DDS_Topic *topic, DDS_TopicQos *qos, DDS_Boolean include_topic_data);
// The one record the presentation layer calls for a topic that has a listener.
PRESTopicListener *DDS_Topic_get_presentation_listenerI(void);
