#pragma once
// The subscriber record as far as deleting subscribers and their readers needs it, with its
// fields in the order of the full record; it gains the listener with subscriber creation.
//
// The record lives in the user area of its presentation reader group, which the presentation
// layer allocates with DDS_Subscriber_get_record_sizeI's size; the wrapper's user-object area
// follows it.

#include "dds_c/dds_reader_qos.h"
#include "dds_c/dds_resource_limits_qos.h"
#include "dds_c/dds_subscriber.h"
#include "dds_c/entity/entity_impl.h"

struct DDS_DomainParticipantMonitoringListener;
struct PRESPsReaderGroup;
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
};

inline DDS_Entity *DDS_Subscriber_as_entityI(DDS_Subscriber *subscriber) {
    return &subscriber->as_entity;
}

DDS_Long DDS_Subscriber_get_record_sizeI(const DDS_UserObjectSettings_t *settings);
PRESPsReaderGroup *DDS_Subscriber_get_presentation_subscriberI(DDS_Subscriber *subscriber);

// The entity callbacks: enabled when the presentation group is; the handle is its GUID.
DDS_Boolean DDS_Subscriber_is_enabledI(DDS_Entity *entity);
DDS_InstanceHandle_t *DDS_Subscriber_get_instance_handleI(DDS_InstanceHandle_t *handle, DDS_Entity *entity);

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
