#pragma once
// The data reader record as far as deleting readers needs it, with its fields in the order of
// the full record; it gains the listener with reader creation.
//
// The record lives in the user area of its presentation reader, which the presentation layer
// allocates with DDS_DataReader_get_record_sizeI's size; the wrapper's user-object area follows
// it.

#include "dds_c/dds_resource_limits_qos.h"
#include "dds_c/dds_transport_qos.h"
#include "dds_c/entity/entity_impl.h"

struct DDS_DomainParticipantMonitoringListener;
struct PRESPsReader;
struct REDAWorker;

struct DDS_DataReaderImpl {
    DDS_Entity as_entity;  // first; its exclusive area is the subscriber's
    PRESPsReader *presentation_reader;
    DDS_Subscriber *subscriber;
    // The topic's description, or the content-filtered topic's for a reader made on one.
    DDS_TopicDescription *topic_description;
    // The subscriber's, not owned; NULL while monitoring is off.
    DDS_DomainParticipantMonitoringListener *monitoring_listener;
    // Owned copies of the QoS given at creation: the presentation layer cannot report these back.
    DDS_TransportSelectionQosPolicy transport_selection;
    DDS_TransportUnicastQosPolicy unicast;
    DDS_TransportMulticastQosPolicy multicast;
    DDS_TransportEncapsulationQosPolicy encapsulation;
    DDS_Boolean vendor_specific_entity;  // from the QoS's protocol policy at creation
};

inline DDS_Entity *DDS_DataReader_as_entityI(DDS_DataReader *reader) {
    return &reader->as_entity;
}

DDS_Long DDS_DataReader_get_record_sizeI(const DDS_UserObjectSettings_t *settings);
// The subscriber, without any check: reader must not be NULL.
DDS_Subscriber *DDS_DataReader_get_subscriberI(DDS_DataReader *reader);

// The entity callbacks: enabled when the presentation reader is; the handle is its GUID.
DDS_Boolean DDS_DataReader_is_enabledI(DDS_Entity *entity);
DDS_InstanceHandle_t *DDS_DataReader_get_instance_handleI(DDS_InstanceHandle_t *handle, DDS_Entity *entity);

// Destroys the presentation reader, and with it the record (after DDS_DataReader_finalizeI); the
// subscriber has checked the deletion is allowed. NULL is DDS_RETCODE_OK; a refusal of the
// presentation layer is logged and returned as its code.
DDS_ReturnCode_t DDS_DataReader_deleteI(DDS_DataReader *reader);

// The record finalizer the factory installs with the publish/subscribe service: hook is a
// DDS_EntityOnDeleteHook (or NULL) whose on-delete function destroys the wrapper of a reader that
// is not the middleware's own; then the four transport policy copies go.
void DDS_DataReader_finalizeI(void *hook, void *reader, REDAWorker *argument);
