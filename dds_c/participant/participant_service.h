#pragma once
// The publish/subscribe service part of a participant: it creates the presentation layer's
// service, which holds the participant's local and remote writers and readers, registers it with
// the presentation participant under service id 1, and gives the participant what it needs of
// it: enabling, the shutdown precondition, shutdown and deletion, the QoS the service holds
// (resource limits and user-object sizes, fixed at creation) and the monitoring support's status
// listener (C++ only, inside the API's sources).

#include <cstdint>

#include "dds_c/dds_participant_qos.h"
#include "dds_c/qos/resource_limits_qos_presentation.h"
#include "pres/service/ps_link.h"
#include "pres/service/ps_remote_endpoint.h"
#include "pres/service/ps_service.h"

struct QAVClock;
struct QAVEventActiveDatabase;
struct QAVNetioConfigurator;
struct REDAExclusiveArea;
struct REDAWorker;
struct REDAWorkerFactory;

// The id under which the presentation participant knows the service.
constexpr int32_t DDS_DOMAIN_PARTICIPANT_SERVICE_ID = 1;

// The status listener record: the monitoring part as context (listenerData) and the monitoring
// support's four pair callbacks.
typedef PRESPsServiceStatusListener DDS_DomainParticipantServiceStatusListener;

struct DDS_DomainParticipantService {
    PRESPsService *service;  // NULL until created
    int32_t service_id;
    DDS_DomainParticipantServiceStatusListener *status_listener;  // NULL unless installed
};

// 0, 1 or DDS_RETCODE_OUT_OF_RESOURCES (the service could not be created). finalize_hooks are
// the factory's entity-finalize hooks; participant is the API's participant record (kept by the
// layers above, not read here); remote_endpoint_listener is installed only when its three
// callbacks are all set (NULL: none). On a failure after the service exists it is shut down and
// deleted again.
int DDS_DomainParticipantService_initialize(
    DDS_DomainParticipantService *self, const PRESPsServiceFinalizeCallbacks *finalize_hooks,
    const DDS_DomainParticipantQos *qos, PRESParticipant *presentation_participant, void *participant,
    QAVNetioConfigurator *netio_configurator, PRESPsServiceListener *service_listener, DDS_StatusMask mask,
    PRESRemoteEndpointConfigListener *remote_endpoint_listener, QAVEventActiveDatabase *active_database,
    REDAExclusiveArea *table_ea, REDAExclusiveArea *remote_endpoint_ea, REDAExclusiveArea *blocking_ea,
    QAVClock *internal_clock, REDAWorkerFactory *worker_factory, const DDSEntityRecordSizes *record_sizes,
    REDAWorker *worker);

DDS_ReturnCode_t DDS_DomainParticipantService_enable(DDS_DomainParticipantService *self, REDAWorker *worker);
// DDS_RETCODE_PRECONDITION_NOT_MET while the service has a publisher or subscriber.
DDS_ReturnCode_t DDS_DomainParticipantService_checkShutdownPrecondition(
    DDS_DomainParticipantService *self, PRESParticipant *presentation_participant, REDAWorker *worker);
DDS_ReturnCode_t DDS_DomainParticipantService_prefinalize(DDS_DomainParticipantService *self,
                                                          PRESParticipant *presentation_participant,
                                                          REDAWorker *worker);
DDS_ReturnCode_t DDS_DomainParticipantService_finalize(DDS_DomainParticipantService *self,
                                                       PRESParticipant *presentation_participant,
                                                       REDAWorker *worker);

// The resource limits and user-object sizes the service was built with, into qos.
DDS_ReturnCode_t DDS_DomainParticipantService_get_qos(DDS_DomainParticipantService *self,
                                                      DDS_DomainParticipantQos *qos, REDAWorker *worker);
// DDS_RETCODE_OK when qos builds the same service, else DDS_RETCODE_IMMUTABLE_POLICY; nothing is
// applied.
DDS_ReturnCode_t DDS_DomainParticipantService_set_qos(DDS_DomainParticipantService *self,
                                                      const DDS_DomainParticipantQos *qos,
                                                      const DDSEntityRecordSizes *record_sizes,
                                                      REDAWorker *worker);

// A heap record with context and the callbacks (NULL: none), or NULL (logged).
DDS_DomainParticipantServiceStatusListener *DDS_DomainParticipantService_create_status_listener(
    void *context, const DDS_DomainParticipantServiceStatusListener *callbacks);
// 0 or 1.
int DDS_DomainParticipantService_set_status_listener(
    DDS_DomainParticipantService *self, void *context,
    const DDS_DomainParticipantServiceStatusListener *callbacks, REDAWorker *worker);
void DDS_DomainParticipantService_unset_status_listener(DDS_DomainParticipantService *self,
                                                        PRESParticipant *presentation_participant,
                                                        REDAWorker *worker);
