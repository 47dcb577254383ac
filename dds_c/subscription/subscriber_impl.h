#pragma once
// The subscriber record, with its fields in the order of the full record, and what the
// participant creates, enables, destroys and finalizes subscribers with.
//
// The record lives in the user area of its presentation reader group, which the presentation
// layer allocates with DDS_Subscriber_get_record_sizeI's size; the wrapper's user-object area
// follows it.

#include "dds_c/dds_data_reader.h"
#include "dds_c/dds_reader_qos.h"
#include "dds_c/dds_resource_limits_qos.h"
#include "dds_c/dds_subscriber.h"
#include "dds_c/dds_topic_qos.h"
#include "dds_c/entity/entity_impl.h"

struct DDS_DomainParticipantMonitoringListener;
struct PRESPsReaderGroup;
struct REDACursor;
struct REDAWorker;

struct DDS_SubscriberImpl {
    DDS_Entity as_entity;  // first: a subscriber is its entity; its area is the group's
    PRESPsReaderGroup *presentation_group;
    DDS_DataReaderQos default_datareader_qos;  // owned: new readers start from it
    // Fixed at creation, from the subscriber QoS.
    DDS_ExclusiveAreaQosPolicy exclusive_area;
    DDS_Boolean vendor_specific_entity;
    // Owned strings, NULL when unset.
    char *default_profile;
    char *default_profile_library;
    char *default_library;
    // Where the default data reader QoS comes from when from_profile is set (owned strings).
    char *default_datareader_qos_library;
    char *default_datareader_qos_profile;
    DDS_Boolean default_datareader_qos_from_profile;
    // The participant's, not owned; NULL while monitoring is off.
    DDS_DomainParticipantMonitoringListener *monitoring_listener;
    DDS_SubscriberListener listener;  // all NULL without listener
};

inline DDS_Entity *DDS_Subscriber_as_entityI(DDS_Subscriber *subscriber) {
    return &subscriber->as_entity;
}

DDS_Long DDS_Subscriber_get_record_sizeI(const DDS_UserObjectSettings_t *settings);
PRESPsReaderGroup *DDS_Subscriber_get_presentation_subscriberI(DDS_Subscriber *subscriber);

// The entity callbacks: enabled when the presentation group is; the handle is its GUID.
DDS_Boolean DDS_Subscriber_is_enabledI(DDS_Entity *entity);
DDS_InstanceHandle_t *DDS_Subscriber_get_instance_handleI(DDS_InstanceHandle_t *handle, DDS_Entity *entity);

// TRUE when every status bit of mask that the listener kind handles has its callback (a NULL
// listener or mask 0 passes).
DDS_Boolean DDS_DataReaderListener_check_maskI(const DDS_DataReaderListener *listener, DDS_StatusMask mask);
DDS_Boolean DDS_SubscriberListener_check_maskI(const DDS_SubscriberListener *listener, DDS_StatusMask mask);

DDS_ReturnCode_t DDS_Subscriber_enable(DDS_Entity *entity);
// The presentation group's changed statuses (data on readers); 0 for an illegal caller (logged).
DDS_StatusMask DDS_Subscriber_get_status_changesI(DDS_Entity *entity);

// Creates a disabled subscriber over a new reader group; the participant has checked qos and the
// listener's mask. kind: the entity kind octet, 0 to choose 0x09 (0x49 vendor specific).
// *need_enable (may be NULL): the participant is enabled and enables what it creates.
DDS_Subscriber *DDS_Subscriber_createI(DDS_Boolean *need_enable, DDS_DomainParticipant *participant,
                                       const DDS_SubscriberQos *qos, DDS_Boolean vendor_specific,
                                       const DDS_SubscriberListener *listener, DDS_StatusMask mask,
                                       int32_t kind,
                                       DDS_DomainParticipantMonitoringListener *monitoring_listener);

// Forgets the participant's monitoring listener.
void DDS_Subscriber_unset_monitoring_listenerI(DDS_Subscriber *subscriber);

// Whether the subscriber may delete reader: DDS_RETCODE_BAD_PARAMETER for no subscriber,
// DDS_RETCODE_PRECONDITION_NOT_MET for a reader of another subscriber (not logged),
// DDS_RETCODE_ILLEGAL_OPERATION (logged) when the calling thread runs a listener callback that
// forbids it.
DDS_ReturnCode_t DDS_Subscriber_get_delete_datareader_permissionI(DDS_Subscriber *subscriber,
                                                                  DDS_DataReader *reader);

// Destroys the presentation group, and with it the record (after DDS_Subscriber_finalizeI); the
// participant has checked the deletion is allowed. NULL is DDS_RETCODE_OK. The presentation layer
// refuses a group that still has readers (DDS_RETCODE_PRECONDITION_NOT_MET).
DDS_ReturnCode_t DDS_Subscriber_destroyI(DDS_Subscriber *subscriber);

// The record finalizer the factory installs with the publish/subscribe service: hook is a
// DDS_EntityOnDeleteHook (or NULL) whose on-delete function destroys the wrapper of a subscriber
// that is not the middleware's own; then the record's owned parts and its exclusive area go.
void DDS_Subscriber_finalizeI(void *hook, void *subscriber, REDAWorker *argument);

// ---- readers ----

// Creates a disabled reader; *need_enable (may be NULL): enable it now. NULL (logged) on failure.
DDS_DataReader *DDS_Subscriber_create_datareader_disabledI(DDS_Subscriber *self, DDS_Boolean *need_enable,
                                                           DDS_TopicDescription *topic,
                                                           const DDS_DataReaderQos *qos,
                                                           const DDS_DataReaderListener *listener,
                                                           DDS_StatusMask mask);
// The reader of a built-in topic, kind 0x3d, stored in the participant's built-in record.
DDS_DataReader *DDS_Subscriber_create_builtin_datareader_disabledI(DDS_DomainParticipant *participant,
                                                                   const char *topic_name,
                                                                   DDS_Subscriber *self,
                                                                   DDS_Boolean *need_enable,
                                                                   DDS_TopicDescription *topic);
// The reader of that topic name; on the built-in subscriber a built-in topic's reader is made when
// builtin_topic is given (*created set; *need_enable: enable it).
DDS_DataReader *DDS_Subscriber_lookup_datareaderI(DDS_Subscriber *self, DDS_Boolean *created,
                                                  DDS_Boolean *need_enable,
                                                  DDS_TopicDescription *builtin_topic,
                                                  const char *topic_name);
// The group stays locked from begin to end.
DDS_ReturnCode_t DDS_Subscriber_begin_get_datareadersI(DDS_Subscriber *self, REDACursor **iterator,
                                                       DDS_Long *count);
DDS_DataReader *DDS_Subscriber_get_next_readerI(DDS_Subscriber *self, DDS_ReturnCode_t *result,
                                                REDACursor *iterator, DDS_Boolean only_with_data,
                                                DDS_SampleStateMask sample_states,
                                                DDS_ViewStateMask view_states,
                                                DDS_InstanceStateMask instance_states);
DDS_ReturnCode_t DDS_Subscriber_end_get_datareadersI(DDS_Subscriber *self, REDACursor *iterator);
