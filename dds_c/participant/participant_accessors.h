#pragma once
// Accessors of the participant record that the rest of the API reaches it through.

#include "dds_c/dds_basic.h"
#include "dds_c/dds_entity.h"
#include "dds_c/dds_entity_types.h"
#include "dds_c/dds_participant_qos.h"
#include "dds_c/dds_transport_support.h"
#include "platform/log/log.h"

struct PRESParticipant;
struct PRESTypePlugin;
struct QAVNetioConfigurator;
struct REDAExclusiveArea;
struct REDAWorker;
typedef struct DDS_DomainParticipantFactoryImpl DDS_DomainParticipantFactory;

// The participant's activity entry: "D%04d" with participant index * 100 + domain id (the
// domain id alone when the index is not 0 to 99).
extern const QAVLogMessageTemplate DDS_ACTIVITY_PARTICIPANT_d;

// Hands a new publisher (subscriber) the participant's binding of the default data writer (data
// reader) QoS: *use_profile gets the binding's flag; whatever *library and *profile held is freed
// and, when the flag is set, they get copies of the bound names (the caller frees them with
// DDS_String_free), else NULL. DDS_RETCODE_BAD_PARAMETER for a NULL argument,
// DDS_RETCODE_OUT_OF_RESOURCES (logged) when a copy cannot be made.
DDS_ReturnCode_t DDS_DomainParticipant_get_default_datawriter_qos_profile_infoI(
    DDS_DomainParticipant *participant, DDS_Boolean *use_profile, char **library, char **profile);
DDS_ReturnCode_t DDS_DomainParticipant_get_default_datareader_qos_profile_infoI(
    DDS_DomainParticipant *participant, DDS_Boolean *use_profile, char **library, char **profile);

// The participant's resource limits that entity QoS lengths are checked against.
DDS_DomainParticipantResourceLimitsQosPolicy DDS_DomainParticipant_get_resource_limitsI(
    const DDS_DomainParticipant *participant);
// The network I/O configurator of the participant's transport configurator.
QAVNetioConfigurator *DDS_DomainParticipant_get_netio_configuratorI(DDS_DomainParticipant *participant);
// The calling thread's worker from the participant's globals (the process's globals when the
// record names none), made on first use; NULL before the worker factory exists.
REDAWorker *DDS_DomainParticipant_get_workerI(DDS_DomainParticipant *participant);
// TRUE when the presentation participant is enabled.
DDS_Boolean DDS_DomainParticipant_is_enabledI(DDS_DomainParticipant *participant);

// The callbacks of the participant's own entity record (its first member), in the entity base's
// forms. The presentation participant reports no status changes: 0 (after the re-entry guard,
// which logs a refusal). The handle is the participant's GUID, its four words big-endian.
DDS_StatusMask DDS_DomainParticipant_get_status_changesI(DDS_Entity *participant);
DDS_Boolean DDS_DomainParticipant_entity_is_enabledI(DDS_Entity *participant);
DDS_InstanceHandle_t *DDS_DomainParticipant_get_instance_handleI(DDS_InstanceHandle_t *handle,
                                                                 DDS_Entity *participant);
// The transport configurator's get and set of a built-in transport's property record.
DDS_ReturnCode_t DDS_DomainParticipant_get_builtin_transport_propertyI(
    DDS_DomainParticipant *participant, DDS_TransportBuiltinKind kind,
    struct VORN_Transport_Property *property);
DDS_ReturnCode_t DDS_DomainParticipant_set_builtin_transport_propertyI(
    DDS_DomainParticipant *participant, DDS_TransportBuiltinKind kind,
    const struct VORN_Transport_Property *property);

// The factory the participant was made by (the process's when the record names none).
DDS_DomainParticipantFactory *DDS_DomainParticipant_get_participant_factoryI(
    DDS_DomainParticipant *participant);
// The re-entry guard of the participant's globals: whether the worker may run an operation
// that enters exclusiveArea (the participant's table area instead when useParticipantArea) on
// entityToDelete from within the listener callback it is running. Refusals are logged.
DDS_Boolean DDS_DomainParticipant_is_operation_legalI(DDS_DomainParticipant *participant,
                                                      REDAExclusiveArea *exclusiveArea,
                                                      DDS_Boolean useParticipantArea, void *entityToDelete,
                                                      REDAWorker *worker);
// The calling thread's worker into *worker and whether it may run an operation that enters
// exclusiveArea from within the listener callback it is running: the worker lookup and the
// re-entry guard of the write, take and return-loan calls with one thread-local read.
DDS_Boolean DDS_DomainParticipant_get_worker_if_legalI(DDS_DomainParticipant *participant,
                                                       REDAExclusiveArea *exclusiveArea, REDAWorker **worker);
// Records on the worker whose callback runs; FALSE when a callback that forbids recursion runs.
DDS_Boolean DDS_DomainParticipant_set_callback_infoI(DDS_DomainParticipant *participant, void *entity,
                                                     REDAExclusiveArea *exclusiveArea, int32_t statusKind,
                                                     DDS_Boolean noRecursion, REDAWorker *worker);
DDS_Boolean DDS_DomainParticipant_clear_callback_infoI(DDS_DomainParticipant *participant,
                                                       REDAWorker *worker);
// Pushes the participant's activity entry on the worker's logger context (worker NULL: the
// calling thread's); the context to pop, NULL when the thread has none or its stack is full.
REDAWorker *DDS_DomainParticipant_push_activity_contextI(DDS_DomainParticipant *participant,
                                                         REDAWorker *worker);
// Pops the participant's entry when it is the top one.
void DDS_DomainParticipant_pop_activity_contextI(REDAWorker *context);
DDS_Boolean DDS_DomainParticipant_is_vendor_specific_entityI(DDS_DomainParticipant *participant);
PRESParticipant *DDS_DomainParticipant_get_presentation_participantI(DDS_DomainParticipant *participant);

// The participant's QoS gathered from its parts into qos (initialized by the caller); with
// sizeForParticipant the user data, property list and name are first sized to the
// participant's limits. DDS_RETCODE_OK, or the first failing part's code: the parts after it
// are not gathered.
DDS_ReturnCode_t DDS_DomainParticipant_get_qosI(DDS_DomainParticipant *participant,
                                                DDS_DomainParticipantQos *qos,
                                                DDS_Boolean sizeForParticipant);
// The presentation participant's copy of the plug-in registered under type_name, or NULL.
PRESTypePlugin *DDS_DomainParticipant_lookup_type_pluginI(DDS_DomainParticipant *participant,
                                                          const char *type_name);
DDS_Boolean DDS_DomainParticipant_is_type_registeredI(DDS_DomainParticipant *participant,
                                                      const char *type_name);
