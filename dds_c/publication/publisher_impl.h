#pragma once
// The publisher record, what the participant creates, enables, destroys and finalizes
// publishers with, and what the publisher's writers reach it through. C++ only, inside the
// API's sources.
//
// The record lives in the user area of its presentation writer group, which the presentation
// layer allocates with DDS_Publisher_get_record_sizeI's size; the wrapper's user-object area
// follows it.

#include "dds_c/dds_publisher.h"
#include "dds_c/dds_resource_limits_qos.h"
#include "dds_c/dds_topic_qos.h"
#include "dds_c/dds_writer_qos.h"
#include "dds_c/entity/entity_impl.h"

struct DDS_DomainParticipantMonitoringListener;
struct PRESPsWriterGroup;
struct PRESPsWriterListener;
struct REDACursor;
struct REDAWorker;

struct DDS_PublisherImpl {
    DDS_Entity as_entity;                      // first: a publisher is its entity
    DDS_DataWriterQos default_datawriter_qos;  // owned: new writers start from it
    // Fixed at creation, from the publisher QoS.
    DDS_ExclusiveAreaQosPolicy exclusive_area;
    DDS_Boolean vendor_specific_entity;
    // Owned strings, NULL when unset.
    char *default_library;
    char *default_profile;
    char *default_profile_library;
    // Where the default data writer QoS comes from when from_profile is set (owned strings).
    char *default_datawriter_qos_profile;
    char *default_datawriter_qos_library;
    DDS_Boolean default_datawriter_qos_from_profile;
    PRESPsWriterGroup *presentation_group;
    DDS_PublisherListener listener;  // all NULL without listener
    DDS_Boolean disable_asynchronous_write;
    // The participant's, not owned; NULL while monitoring is off.
    DDS_DomainParticipantMonitoringListener *monitoring_listener;
};

DDS_Long DDS_Publisher_get_record_sizeI(const DDS_UserObjectSettings_t *settings);
PRESPsWriterGroup *DDS_Publisher_get_presentation_publisherI(DDS_Publisher *publisher);
// TRUE when every status bit of mask that a writer listener handles has its callback (a NULL
// listener or mask 0 passes).
DDS_Boolean DDS_DataWriterListener_check_maskI(const DDS_DataWriterListener *listener, DDS_StatusMask mask);
DDS_Boolean DDS_PublisherListener_check_maskI(const DDS_PublisherListener *listener, DDS_StatusMask mask);

// The one record the presentation layer calls for a publisher with a listener: the writers'
// forwarders with the publisher's listener.
const PRESPsWriterListener *DDS_Publisher_get_writer_group_listenerI(void);

// Iterating over the writers: begin locks the group and opens the iterator (*writer_count, when
// given, gets the number of writers); next gives each writer's record, NULL at the end (*result
// DDS_RETCODE_OK) or on a failure; end closes the iterator and unlocks the group. All on the
// calling thread's worker.
DDS_ReturnCode_t DDS_Publisher_begin_get_datawritersI(DDS_Publisher *publisher, REDACursor **iterator,
                                                      DDS_Long *writer_count);
DDS_DataWriter *DDS_Publisher_get_next_writerI(DDS_Publisher *publisher, DDS_ReturnCode_t *result,
                                               REDACursor *iterator);
DDS_ReturnCode_t DDS_Publisher_end_get_datawritersI(DDS_Publisher *publisher, REDACursor *iterator);

// The entity callbacks: enabled when the presentation group is; the handle is its GUID; a
// publisher has no status of its own (0; an illegal caller is logged).
DDS_ReturnCode_t DDS_Publisher_enable(DDS_Entity *entity);
DDS_StatusMask DDS_Publisher_get_status_changesI(DDS_Entity *entity);
DDS_Boolean DDS_Publisher_is_enabledI(DDS_Entity *entity);
DDS_InstanceHandle_t *DDS_Publisher_get_instance_handleI(DDS_InstanceHandle_t *handle, DDS_Entity *entity);

// Creates a disabled publisher over a new writer group; the participant has checked qos and the
// listener's mask. *need_enable (may be NULL): the participant is enabled and enables what it
// creates. NULL (logged) on failure.
DDS_Publisher *DDS_Publisher_createI(DDS_Boolean *need_enable, DDS_DomainParticipant *participant,
                                     const DDS_PublisherQos *qos, const DDS_PublisherListener *listener,
                                     DDS_StatusMask mask,
                                     DDS_DomainParticipantMonitoringListener *monitoring_listener);
// Destroys the presentation group and with it the record (after DDS_Publisher_finalizeI). NULL is
// DDS_RETCODE_OK; a group that still has writers is refused (DDS_RETCODE_PRECONDITION_NOT_MET).
DDS_ReturnCode_t DDS_Publisher_destroyI(DDS_Publisher *publisher);
// The record finalizer the factory installs with the publish/subscribe service: hook is a
// DDS_EntityOnDeleteHook (or NULL) that destroys the wrapper of a publisher that is not the
// middleware's own; then the record's owned parts and its exclusive area go.
void DDS_Publisher_finalizeI(void *hook, void *publisher, REDAWorker *argument);

// ---- the publisher's writers (publisher_writers.cpp) ----

// A disabled writer of topic; *need_enable (may be NULL): to be enabled at once. NULL (logged)
// for bad arguments, a QoS that cannot be, or a topic this publisher may not write.
DDS_DataWriter *DDS_Publisher_create_datawriter_disabledI(DDS_Publisher *self, DDS_Boolean *need_enable,
                                                          DDS_Topic *topic, const DDS_DataWriterQos *qos,
                                                          const DDS_DataWriterListener *listener,
                                                          DDS_StatusMask mask);
// DDS_RETCODE_PRECONDITION_NOT_MET (not logged) for another publisher's writer;
// DDS_RETCODE_ILLEGAL_OPERATION (logged) from a callback that forbids deleting it.
DDS_ReturnCode_t DDS_Publisher_get_delete_datawriter_permissionI(DDS_Publisher *self, DDS_DataWriter *writer);
