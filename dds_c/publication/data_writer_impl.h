#pragma once
// The data writer record and the internal operations the publisher and the participant reach
// writers through. C++ only, inside the API's sources.
//
// The record lives in the user area of its presentation writer, which the presentation layer
// allocates with DDS_DataWriter_get_record_sizeI's size and frees with the endpoint after
// DDS_DataWriter_finalizeI; the wrapper's user-object area follows it.

#include <cstdint>

#include "dds_c/dds_data_writer.h"
#include "dds_c/dds_resource_limits_qos.h"
#include "dds_c/dds_transport_qos.h"
#include "dds_c/entity/entity_impl.h"
#include "dds_c/qos/entity_qos_participant.h"
#include "writer_history/pres_common/pres_sequence.h"

struct COMMENDLocalWriterStatistics;
struct COMMENDMatchedSubscriptionStatistics;
struct DDS_DomainParticipantMonitoringListener;
struct PRESCountStatus;
struct PRESDeadlineMissedStatus;
struct PRESIncompatibleQosStatus;
struct PRESInstanceHandle;
struct PRESLivelinessChangedStatus;
struct PRESMatchedStatus;
struct PRESPsServiceSampleRemovedInfo;
struct PRESPsWriter;
struct PRESPsWriterListener;
struct PRESReliableQueueStatus;
struct QAVCdrStream;
struct REDAWorker;
struct DDS_SqlFilterProgram;

// One channel of a multi-channel writer: its compiled filter (NULL for an empty expression,
// which passes everything).
struct DDS_DataWriterChannelFilterEntry {
    void *program;
    int32_t pass_all;
    int32_t key_only;
};

// The functions are the ones the writer history calls (adapters over the SQL filter's), so that
// the channels reach the presentation writer as they are.
struct DDS_DataWriterChannelFilter {
    PRESLocatorFilterSampleFunction evaluate;
    PRESLocatorFilterSerializedFunction evaluate_serialized;
    PRESLocatorFilterFinalizeFunction finalize;
    int32_t maximum;
    int32_t count;
    DDS_DataWriterChannelFilterEntry *entries;  // heap array of maximum entries; NULL without channels
};

// Finalizes every compiled program, frees the entries and clears the filter.
void DDS_DataWriterChannelFilter_finalizeI(DDS_DataWriterChannelFilter *filter);

struct DDS_DataWriterImpl {
    DDS_Entity as_entity;  // first; its exclusive area is the publisher's
    PRESPsWriter *presentation_writer;
    // The QoS had protocol.rtps_object_id 0: the presentation layer chose the entity key.
    DDS_Boolean automatic_object_id;
    DDS_Publisher *publisher;
    DDS_Topic *topic;
    DDS_DataWriterListener listener;  // all NULL without listener
    // Deep copies of the creation QoS: the presentation layer does not report these back, and
    // they cannot change.
    DDS_TransportSelectionQosPolicy transport_selection;
    DDS_TransportUnicastQosPolicy unicast;
    DDS_TransportEncapsulationQosPolicy encapsulation;
    DDS_MultiChannelQosPolicy multi_channel;
    DDS_DataWriterChannelFilter channel_filter;
    DDS_Boolean vendor_specific_entity;
    // The publisher's, not owned; NULL while monitoring is off.
    DDS_DomainParticipantMonitoringListener *monitoring_listener;
};

DDS_Long DDS_DataWriter_get_record_sizeI(const DDS_UserObjectSettings_t *settings);
DDS_DataWriter *DDS_DataWriter_from_entityI(DDS_Entity *entity);
// The publisher, without any check: writer must not be NULL.
DDS_Publisher *DDS_DataWriter_get_publisherI(DDS_DataWriter *writer);
DDS_TopicDescription *DDS_DataWriter_get_topic_descriptionI(DDS_DataWriter *writer);
// The kind octet of a new writer's entity id from the topic's key kind: 0x02 keyed, 0x03
// without key, 0x42 and 0x43 vendor specific; 0 (logged) for a key kind it does not know.
int32_t DDS_DataWriter_generateUserObjectId(DDS_Topic *topic, DDS_Boolean vendor_specific_entity);
// The entity id handed to the presentation layer: the kind octet alone for object id 0, else
// the object id shifted left by 8 with the octet below.
uint32_t DDS_DataWriter_entity_idI(uint32_t rtps_object_id, int32_t kind);

// A disabled writer of topic in publisher with a resolved, checked qos; *should_enable (may be
// NULL): the publisher is enabled and its group enables what it creates. NULL (logged) on failure.
DDS_DataWriter *DDS_DataWriter_createI(DDS_Boolean *should_enable, DDS_Publisher *publisher, DDS_Topic *topic,
                                       const DDS_DataWriterQos *qos, const DDS_DataWriterListener *listener,
                                       DDS_StatusMask mask,
                                       DDS_DomainParticipantMonitoringListener *monitoring_listener);
DDS_ReturnCode_t DDS_DataWriter_enableI(DDS_Entity *entity);
DDS_StatusMask DDS_DataWriter_get_status_changesI(DDS_Entity *entity);
DDS_Boolean DDS_Entity_is_presentation_enabledI(DDS_Entity *entity);
DDS_InstanceHandle_t *DDS_Entity_get_presentation_instance_handleI(DDS_InstanceHandle_t *handle,
                                                                   DDS_Entity *entity);
// Destroys the presentation writer, and with it the record (after DDS_DataWriter_finalizeI). NULL
// is DDS_RETCODE_OK.
DDS_ReturnCode_t DDS_DataWriter_destroyI(DDS_DataWriter *writer);
// The record finalizer the factory installs: hook is a DDS_EntityOnDeleteHook (or NULL).
void DDS_DataWriter_finalizeI(void *hook, void *writer, REDAWorker *argument);
DDS_Boolean DDS_DataWriter_is_type_nameI(DDS_DataWriter *writer, const char *name);

// The checks every status getter and query shares, in their order: NULL self or out (named
// outName) BAD_PARAMETER, a disabled writer NOT_ENABLED when enabledRequired, the legal-operation
// check against the writer's own area ILLEGAL_OPERATION; *worker receives the thread's worker.
DDS_ReturnCode_t DDS_DataWriter_check_queryI(DDS_DataWriter *self, const void *out, const char *outName,
                                             bool enabledRequired, const char *method, REDAWorker **worker);

// What the writer's QoS conversions ask of its participant; limits is the caller's storage.
DDSEntityQosParticipant DDS_DataWriter_qos_participantI(DDS_DomainParticipant *participant,
                                                        DDS_DomainParticipantResourceLimitsQosPolicy *limits);

// The application's 81-word protocol status from the engine's statistics of the writer, of one
// matched reader, or of one destination (the reader record's first pairs).
void DDS_DataWriterProtocolStatus_from_presentation_statusI(DDS_DataWriterProtocolStatus *out,
                                                            const COMMENDLocalWriterStatistics *in);
void DDS_DataWriterProtocolStatus_from_presentation_matched_statusI(
    DDS_DataWriterProtocolStatus *out, const COMMENDMatchedSubscriptionStatistics *in);
void DDS_DataWriterProtocolStatus_from_presentation_locator_statusI(
    DDS_DataWriterProtocolStatus *out, const COMMENDMatchedSubscriptionStatistics *in);

// The general write forms the typed writers forward to; guid and identity may be NULL (every
// caller of this system passes NULL).
DDS_ReturnCode_t DDS_DataWriter_write_untyped_generalI(DDS_DataWriter *self, const uint32_t *guid,
                                                       const void *identity, const void *data,
                                                       const DDS_InstanceHandle_t *handle);
DDS_ReturnCode_t DDS_DataWriter_write_w_timestamp_untyped_generalI(DDS_DataWriter *self, const uint32_t *guid,
                                                                   const void *identity, const void *data,
                                                                   const DDS_InstanceHandle_t *handle,
                                                                   const DDS_Time_t *source_timestamp);
DDS_ReturnCode_t DDS_DataWriter_write_w_params_untyped_generalI(DDS_DataWriter *self, const uint32_t *guid,
                                                                const void *identity, const void *data,
                                                                DDS_WriteParameters_t *params);
DDS_ReturnCode_t DDS_DataWriter_dispose_untyped_generalI(DDS_DataWriter *self, const uint32_t *guid,
                                                         const void *identity, const void *data,
                                                         const DDS_InstanceHandle_t *handle);
DDS_ReturnCode_t DDS_DataWriter_dispose_w_timestamp_untyped_generalI(DDS_DataWriter *self,
                                                                     const uint32_t *guid,
                                                                     const void *identity, const void *data,
                                                                     const DDS_InstanceHandle_t *handle,
                                                                     const DDS_Time_t *source_timestamp);
DDS_ReturnCode_t DDS_DataWriter_dispose_w_params_untyped_generalI(DDS_DataWriter *self, const uint32_t *guid,
                                                                  const void *identity, const void *data,
                                                                  DDS_WriteParameters_t *params);
DDS_ReturnCode_t DDS_DataWriter_unregister_instance_untyped_generalI(DDS_DataWriter *self,
                                                                     const uint32_t *guid,
                                                                     const void *instance,
                                                                     const DDS_InstanceHandle_t *handle);
DDS_ReturnCode_t DDS_DataWriter_unregister_instance_w_timestamp_untyped_generalI(
    DDS_DataWriter *self, const uint32_t *guid, const void *instance, const DDS_InstanceHandle_t *handle,
    const DDS_Time_t *source_timestamp);
DDS_ReturnCode_t DDS_DataWriter_unregister_instance_w_params_untyped_generalI(DDS_DataWriter *self,
                                                                              const uint32_t *guid,
                                                                              const void *instance,
                                                                              DDS_WriteParameters_t *params);

// ---- the statuses converted, as the getters and the listeners hand them out ----

DDS_ReturnCode_t DDS_OfferedDeadlineMissedStatus_from_presentationI(DDS_OfferedDeadlineMissedStatus *out,
                                                                    const PRESDeadlineMissedStatus *in);
// policies must be initialized; the caller finalizes it.
DDS_ReturnCode_t DDS_OfferedIncompatibleQosStatus_from_presentationI(DDS_OfferedIncompatibleQosStatus *out,
                                                                     const PRESIncompatibleQosStatus *in);
DDS_ReturnCode_t DDS_PublicationMatchedStatus_from_presentationI(DDS_PublicationMatchedStatus *out,
                                                                 const PRESMatchedStatus *in);
DDS_ReturnCode_t DDS_ReliableWriterCacheChangedStatus_from_presentationI(
    DDS_ReliableWriterCacheChangedStatus *out, const PRESReliableQueueStatus *in);
DDS_ReturnCode_t DDS_ReliableReaderActivityChangedStatus_from_presentationI(
    DDS_ReliableReaderActivityChangedStatus *out, const PRESLivelinessChangedStatus *in);

// ---- the listener records and the forwarders (their slots call these with a listener copy) ----

// The record every writer with a listener hands the presentation layer.
extern const PRESPsWriterListener DDS_DATAWRITER_PRESENTATION_LISTENER;
// The publisher's group record (the status and instance-replaced slots with the publisher's
// listener) and the participant's writer-group part (the status slots with its publisher listener).
extern const PRESPsWriterListener DDS_PUBLISHER_PRESENTATION_LISTENER;
extern const PRESPsWriterListener DDS_PARTICIPANT_WRITER_GROUP_LISTENER;

void DDS_DataWriterListener_forward_onOfferedDeadlineMissedI(const DDS_DataWriterListener *listener,
                                                             PRESPsWriter *writer,
                                                             const PRESDeadlineMissedStatus *status,
                                                             REDAWorker *worker);
void DDS_DataWriterListener_forward_onOfferedIncompatibleQosI(const DDS_DataWriterListener *listener,
                                                              PRESPsWriter *writer,
                                                              const PRESIncompatibleQosStatus *status,
                                                              REDAWorker *worker);
void DDS_DataWriterListener_forward_onLivelinessLostI(const DDS_DataWriterListener *listener,
                                                      PRESPsWriter *writer, const PRESCountStatus *status,
                                                      REDAWorker *worker);
void DDS_DataWriterListener_forward_onLivelinessChangedI(const DDS_DataWriterListener *listener,
                                                         PRESPsWriter *writer,
                                                         const PRESLivelinessChangedStatus *status,
                                                         REDAWorker *worker);
void DDS_DataWriterListener_forward_onPublicationMatchedI(const DDS_DataWriterListener *listener,
                                                          PRESPsWriter *writer,
                                                          const PRESMatchedStatus *status,
                                                          REDAWorker *worker);
void DDS_DataWriterListener_forward_onPublicationReliableQueueI(const DDS_DataWriterListener *listener,
                                                                PRESPsWriter *writer,
                                                                const PRESReliableQueueStatus *status,
                                                                REDAWorker *worker);
// The cookie is lent to the application for the call; no DDS operation is legal inside it.
void DDS_DataWriterListener_forward_onSampleRemovedI(const DDS_DataWriterListener *listener,
                                                     PRESPsWriter *writer,
                                                     const PRESPsServiceSampleRemovedInfo *info,
                                                     REDAWorker *worker);
void DDS_DataWriterListener_forward_onInstanceReplacedI(const DDS_DataWriterListener *listener,
                                                        PRESPsWriter *writer,
                                                        const PRESInstanceHandle *instance,
                                                        REDAWorker *worker);
