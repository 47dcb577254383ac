#pragma once
// The data reader record and the internal operations of readers: creation and enabling (for the
// subscriber), deletion, the record finalizer, the listener records handed to the presentation
// layer and the forwarders its slots call.
//
// The record lives in the user area of its presentation reader, which the presentation layer
// allocates with DDS_DataReader_get_record_sizeI's size; the wrapper's user-object area follows
// it.

#include "dds_c/dds_data_reader.h"
#include "dds_c/dds_resource_limits_qos.h"
#include "dds_c/dds_transport_qos.h"
#include "dds_c/entity/entity_impl.h"

struct DDS_DomainParticipantMonitoringListener;
struct PRESCountStatus;
struct PRESDeadlineMissedStatus;
struct PRESIncompatibleQosStatus;
struct PRESLivelinessChangedStatus;
struct PRESMatchedStatus;
struct PRESPsReader;
struct PRESPsReaderGroupListener;
struct PRESPsReaderListener;
struct PRESSampleRejectedStatus;
struct REDAWorker;

struct DDS_DataReaderImpl {
    DDS_Entity as_entity;  // first; its exclusive area is the subscriber's
    PRESPsReader *presentation_reader;
    DDS_Subscriber *subscriber;
    // The topic's description, or the content-filtered topic's for a reader made on one.
    DDS_TopicDescription *topic_description;
    // The subscriber's, not owned; NULL while monitoring is off.
    DDS_DomainParticipantMonitoringListener *monitoring_listener;
    DDS_DataReaderListener listener;  // all NULL without listener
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

// The kind octet of a new reader's entity id: a non-zero kind as it is; else 0x04 for a type
// without key and 0x07 for a keyed one (0x44 and 0x47 vendor specific); 0 for an unknown key kind.
int32_t DDS_DataReader_generateObjectId(DDS_TopicDescription *topic, int32_t kind,
                                        DDS_Boolean vendor_specific);

// Creates a disabled reader of topic (a DDS_Topic's description: a content-filtered topic's
// related topic) in the subscriber's group; the subscriber has checked the arguments and the QoS.
// *need_enable (may be NULL): the subscriber is enabled and enables what it creates.
DDS_DataReader *DDS_DataReader_createI(DDS_Boolean *need_enable, DDS_Subscriber *subscriber,
                                       DDS_TopicDescription *topic, const DDS_DataReaderQos *qos,
                                       const DDS_DataReaderListener *listener, DDS_StatusMask mask,
                                       int32_t kind,
                                       DDS_DomainParticipantMonitoringListener *monitoring_listener);
DDS_ReturnCode_t DDS_DataReader_enableI(DDS_Entity *entity);
DDS_StatusMask DDS_DataReader_get_status_changesI(DDS_Entity *entity);
// Whether the endpoint type name of the reader's topic description is type_name.
DDS_Boolean DDS_DataReader_is_type_nameI(DDS_DataReader *reader, const char *type_name);
// The record in a presentation reader's user area (NULL for NULL).
DDS_DataReader *DDS_DataReader_from_presentationI(PRESPsReader *reader);
void DDS_DataReader_set_topicdescriptionI(DDS_DataReader *reader, DDS_TopicDescription *topic);

// ---- the listener records and the forwarders (their slots call these with a listener copy) ----

// The record every reader with a listener hands the presentation layer.
extern const PRESPsReaderListener DDS_DATAREADER_PRESENTATION_LISTENER;
// The subscriber's group record (the same reader slots with the subscriber's listener, then data on
// readers) and the participant's reader-group part (with the participant's subscriber listener).
extern const PRESPsReaderGroupListener DDS_SUBSCRIBER_PRESENTATION_LISTENER;
extern const PRESPsReaderGroupListener DDS_PARTICIPANT_READER_GROUP_LISTENER;

void DDS_DataReaderListener_forward_onRequestedDeadlineMissed(const DDS_DataReaderListener *listener,
                                                              PRESPsReader *reader,
                                                              const PRESDeadlineMissedStatus *status,
                                                              REDAWorker *worker);
void DDS_DataReaderListener_forward_onRequestedIncompatibleQos(const DDS_DataReaderListener *listener,
                                                               PRESPsReader *reader,
                                                               const PRESIncompatibleQosStatus *status,
                                                               REDAWorker *worker);
void DDS_DataReaderListener_forward_onSampleRejected(const DDS_DataReaderListener *listener,
                                                     PRESPsReader *reader,
                                                     const PRESSampleRejectedStatus *status,
                                                     REDAWorker *worker);
void DDS_DataReaderListener_forward_onLivelinessChanged(const DDS_DataReaderListener *listener,
                                                        PRESPsReader *reader,
                                                        const PRESLivelinessChangedStatus *status,
                                                        REDAWorker *worker);
void DDS_DataReaderListener_forward_onDataAvailable(const DDS_DataReaderListener *listener,
                                                    PRESPsReader *reader, REDAWorker *worker);
void DDS_DataReaderListener_forward_onSampleLost(const DDS_DataReaderListener *listener, PRESPsReader *reader,
                                                 const PRESCountStatus *status, REDAWorker *worker);
void DDS_DataReaderListener_forward_onSubscriptionMatched(const DDS_DataReaderListener *listener,
                                                          PRESPsReader *reader,
                                                          const PRESMatchedStatus *status,
                                                          REDAWorker *worker);
