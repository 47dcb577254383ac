// The publish/subscribe service part of a participant: the service's creation from the QoS, its
// registration with the presentation participant, and its enabling, shutdown and deletion.

#include "dds_c/participant/participant_service.h"

#include "dds_c/qos/participant_qos_presentation.h"
#include "dds_c/types/dds_log.h"
#include "dds_c/types/presentation_conversions.h"
#include "platform/event/database_cleanup_thread.h"
#include "platform/osapi/heap.h"
#include "pres/participant/topic.h"

namespace {

// Builds the publish/subscribe service of one participant, keeps it in
// DDS_DomainParticipantService and passes participant-level requests on to it, through the
// function table in its base or through PRESPsService calls. Creation runs from the QoS conversion
// through PRESPsService_new to the registration under the service id, and a failure in that last
// step tears the new service down again. Teardown takes two calls in a fixed order: prefinalize
// detaches and shuts down, then finalize deletes and clears the pointer. Both accept a NULL
// service pointer, while enabling and the shutdown check read through it untested and need a
// successful initialize first.
const QAVLogMessageTemplate DDS_SERVICE_LOG_CREATE_FAILURE_s = {0x020F8A20, "ERROR: Failed to create %s\n"};

// Fixes the submodule and the error level for the messages of the service code; args must match
// the placeholders of the template, one string for a "%s".
template <typename... Args>
void DDSService_log(const char *methodName, const QAVLogMessageTemplate *message, Args... args) {
    DDSLog_logIf(DDS_SUBMODULE_MASK_DOMAIN, QAVLog_LEVEL_ERROR, methodName, message, args...);
}

// The service must exist, because the address is formed through self->service without a test.
// Prefinalize and finalize, which may run without one, test the pointer before they call this.
PRESService *DDSService_table(DDS_DomainParticipantService *self) {
    return &self->service->base;
}

// A listener of the layers above is installed only when it is complete.
bool DDSService_isComplete(const PRESRemoteEndpointConfigListener *listener) {
    // One missing callback makes the whole record count as no listener. The NULL test has to stay
    // first, since the other tests read through the pointer.
    return listener != nullptr && listener->onRemoteEndpointAdded != nullptr &&
           listener->onRemoteEndpointChanged != nullptr && listener->onRemoteEndpointRemoved != nullptr;
}

// Registers the made service and installs the remote endpoint listener; 0 or 1 (logged).
int DDSService_install(DDS_DomainParticipantService *self, PRESParticipant *presentation_participant,
                       PRESRemoteEndpointConfigListener *remote_endpoint_listener, REDAWorker *worker) {
    // Failures are logged under the name of initialize, the only caller, so the log shows the
    // operation that was asked for.
    const char *const METHOD_NAME = "DDS_DomainParticipantService_initialize";
    // Registration comes first because the listener call below names the service only by the id it
    // is registered under here.
    if (!PRESParticipant_assertService(presentation_participant, DDS_DOMAIN_PARTICIPANT_SERVICE_ID,
                                       DDSService_table(self), worker)) {
        DDSService_log(METHOD_NAME, &DDS_LOG_FAILURE_s, "install publish/subscribe service");
        return 1;
    }
    // An absent or incomplete listener is skipped and the installation still succeeds; at this
    // step only a complete listener that the participant refuses gives 1.
    if (DDSService_isComplete(remote_endpoint_listener) &&
        !PRESParticipant_setRemoteEndpointconfigListener(
            presentation_participant, DDS_DOMAIN_PARTICIPANT_SERVICE_ID, remote_endpoint_listener, worker)) {
        DDSService_log(METHOD_NAME, &DDS_LOG_SET_FAILURE_s, "RemoteEndpointConfigListener");
        return 1;
    }
    return 0;
}

}  // namespace

int DDS_DomainParticipantService_initialize(
    DDS_DomainParticipantService *self, const PRESPsServiceFinalizeCallbacks *finalize_hooks,
    const DDS_DomainParticipantQos *qos, PRESParticipant *presentation_participant, void *,
    QAVNetioConfigurator *netio_configurator, PRESPsServiceListener *service_listener, DDS_StatusMask mask,
    PRESRemoteEndpointConfigListener *remote_endpoint_listener, QAVEventActiveDatabase *active_database,
    REDAExclusiveArea *table_ea, REDAExclusiveArea *remote_endpoint_ea, REDAExclusiveArea *blocking_ea,
    QAVClock *internal_clock, REDAWorkerFactory *worker_factory, const DDSEntityRecordSizes *record_sizes,
    REDAWorker *worker) {
    const char *const METHOD_NAME = "DDS_DomainParticipantService_initialize";
    // The fields are set before anything can fail, so finalize after a failed initialize finds
    // NULL and deletes nothing.
    self->service = nullptr;
    self->service_id = DDS_DOMAIN_PARTICIPANT_SERVICE_ID;
    self->status_listener = nullptr;
    // The caller's mask uses the API's status bits and the service takes the presentation layer's,
    // so it is converted once here.
    const uint32_t presentationMask = (uint32_t)DDS_StatusMask_to_presentation_maskI(mask);
    // The values the conversion does not set keep the service's initial ones.
    PRESPsServiceProperty property = {};
    // NULL record sizes are replaced by zeros. The set_qos function makes the same replacement, so
    // NULL in both places describes the same sizes.
    const DDSEntityRecordSizes noSizes = {};
    if (DDS_DomainParticipantQos_to_service_property(
            qos, &property, record_sizes != nullptr ? record_sizes : &noSizes) != DDS_RETCODE_OK) {
        DDSService_log(METHOD_NAME, &DDS_LOG_SET_FAILURE_s, "QoS");
        return 1;
    }
    self->service = PRESPsService_new(presentation_participant, netio_configurator, &property, worker_factory,
                                      active_database->database, internal_clock, table_ea, remote_endpoint_ea,
                                      blocking_ea, nullptr, finalize_hooks, nullptr, service_listener,
                                      presentationMask, worker);
    // No service exists yet at this point, so there is nothing to undo before returning.
    if (self->service == nullptr) {
        DDSService_log(METHOD_NAME, &DDS_LOG_CREATE_FAILURE_s,
                       "publish/subscribe service (participant_index collision?)");
        // This failure returns a DDS code and the others return 1, so a caller can tell them apart
        // or simply test for nonzero.
        return DDS_RETCODE_OUT_OF_RESOURCES;
    }
    // The service exists from here on, so a failure must undo it. Finalize runs whatever
    // prefinalize returned, which leaves the pointer NULL again, and the caller sees 1.
    if (DDSService_install(self, presentation_participant, remote_endpoint_listener, worker) != 0) {
        (void)DDS_DomainParticipantService_prefinalize(self, presentation_participant, worker);
        DDS_DomainParticipantService_finalize(self, presentation_participant, worker);
        return 1;
    }
    return 0;
}

DDS_ReturnCode_t DDS_DomainParticipantService_enable(DDS_DomainParticipantService *self, REDAWorker *worker) {
    PRESService *table = DDSService_table(self);
    int32_t failReason = PRES_RETCODE_OK;
    // The table function gives a yes or no and puts the reason in failReason, which is converted
    // to a DDS code only on failure.
    if (!table->enable(table, &failReason, worker)) {
        DDSService_log("DDS_DomainParticipantService_enable", &DDS_LOG_FAILURE_s,
                       "enable publish/subscribe service");
        return DDS_ReturnCode_from_presentation_return_codeI(failReason);
    }
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_DomainParticipantService_checkShutdownPrecondition(DDS_DomainParticipantService *self,
                                                                        PRESParticipant *,
                                                                        REDAWorker *worker) {
    PRESService *table = DDSService_table(self);
    // This only asks and changes nothing. Neither prefinalize nor finalize repeats the test, so
    // whoever shuts the participant down has to call it beforehand.
    if (table->hasGroup(table, worker)) {
        DDSService_log("DDS_DomainParticipantService_checkShutdownPrecondition", &DDS_LOG_FAILURE_s,
                       "service has outstanding publisher/subscriber");
        return DDS_RETCODE_PRECONDITION_NOT_MET;
    }
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_DomainParticipantService_prefinalize(DDS_DomainParticipantService *self,
                                                          PRESParticipant *presentation_participant,
                                                          REDAWorker *worker) {
    const char *const METHOD_NAME = "DDS_DomainParticipantService_prefinalize";
    // With no service, never created or already finalized, there is nothing to shut down and the
    // call succeeds.
    if (self->service == nullptr) {
        return DDS_RETCODE_OK;
    }
    // The listener is detached while the service is still registered, because it is addressed by
    // service id. A failure returns before the removal and the shutdown.
    if (!PRESParticipant_setRemoteEndpointconfigListener(
            presentation_participant, DDS_DOMAIN_PARTICIPANT_SERVICE_ID, nullptr, worker)) {
        DDSService_log(METHOD_NAME, &DDS_LOG_SET_FAILURE_s, "RemoteEndpointConfigListener");
        return DDS_RETCODE_ERROR;
    }
    (void)PRESParticipant_removeService(presentation_participant, nullptr, DDS_DOMAIN_PARTICIPANT_SERVICE_ID,
                                        worker);
    PRESService *table = DDSService_table(self);
    int32_t failReason = PRES_RETCODE_OK;
    // The shutdown follows the removal, so the presentation participant has been asked to drop the
    // service before it stops. The memory stays allocated until finalize.
    if (!table->shutdown(table, &failReason, worker)) {
        DDSService_log(METHOD_NAME, &DDS_LOG_FAILURE_s, "shut down publish/subscribe service");
        return DDS_ReturnCode_from_presentation_return_codeI(failReason);
    }
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_DomainParticipantService_finalize(DDS_DomainParticipantService *self, PRESParticipant *,
                                                       REDAWorker *worker) {
    // Deletes without shutting down, so prefinalize must have run before. The pointer is cleared
    // afterwards, which makes a second call do nothing.
    if (self->service != nullptr) {
        PRESService *table = DDSService_table(self);
        table->deleteService(table, worker);
    }
    self->service = nullptr;
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_DomainParticipantService_get_qos(DDS_DomainParticipantService *self,
                                                      DDS_DomainParticipantQos *qos, REDAWorker *) {
    PRESPsServiceProperty property = {};
    PRESPsService_getProperty(self->service, &property);
    return DDS_DomainParticipantQos_from_service_property(qos, &property);
}

DDS_ReturnCode_t DDS_DomainParticipantService_set_qos(DDS_DomainParticipantService *self,
                                                      const DDS_DomainParticipantQos *qos,
                                                      const DDSEntityRecordSizes *record_sizes,
                                                      REDAWorker *worker) {
    DDS_DomainParticipantQos current = DDS_DomainParticipantQos_INITIALIZER;
    // Defaults go in first so that policies the service does not hold have values too; get_qos
    // then writes the service's own values over them.
    DDS_DomainParticipantQos_get_defaultI(&current);
    (void)DDS_DomainParticipantService_get_qos(self, &current, worker);
    const DDSEntityRecordSizes noSizes = {};
    // The answer is kept in a variable because current is finalized before the answer is tested,
    // which releases it on both return paths.
    const DDS_Boolean equal = DDS_DomainParticipantQos_is_service_qos_equal(
        qos, &current, record_sizes != nullptr ? record_sizes : &noSizes);
    DDS_DomainParticipantQos_finalize(&current);
    if (!equal) {
        DDSService_log("DDS_DomainParticipantService_set_qos", &DDS_LOG_SET_FAILURE_s, "QoS");
        return DDS_RETCODE_IMMUTABLE_POLICY;
    }
    return DDS_RETCODE_OK;
}

DDS_DomainParticipantServiceStatusListener *DDS_DomainParticipantService_create_status_listener(
    void *context, const DDS_DomainParticipantServiceStatusListener *callbacks) {
    DDS_DomainParticipantServiceStatusListener *listener = nullptr;
    QAVOsapiHeap_allocateStructure(&listener, DDS_DomainParticipantServiceStatusListener);
    if (listener == nullptr) {
        DDSService_log("DDS_DomainParticipantService_create_status_listener",
                       &DDS_SERVICE_LOG_CREATE_FAILURE_s, "listener");
        return nullptr;
    }
    *listener = callbacks != nullptr ? *callbacks : DDS_DomainParticipantServiceStatusListener{};
    // The context is written after the copy; in the other order the listenerData inside callbacks
    // would overwrite it.
    listener->listenerData = context;
    // The record now belongs to the caller. In this file set_status_listener keeps it in self and
    // unset_status_listener frees it.
    return listener;
}

int DDS_DomainParticipantService_set_status_listener(
    DDS_DomainParticipantService *self, void *context,
    const DDS_DomainParticipantServiceStatusListener *callbacks, REDAWorker *worker) {
    DDS_DomainParticipantServiceStatusListener *listener =
        DDS_DomainParticipantService_create_status_listener(context, callbacks);
    if (listener == nullptr) {
        DDSService_log("DDS_DomainParticipantService_set_status_listener", &DDS_LOG_GET_FAILURE_s,
                       "Status Listener");
        return 1;
    }
    // The record is stored before the service is asked to take it, so unset_status_listener can
    // free it even when the service refuses.
    self->status_listener = listener;
    return PRESPsService_setStatusListener(self->service, listener, worker) ? 0 : 1;
}

void DDS_DomainParticipantService_unset_status_listener(DDS_DomainParticipantService *self, PRESParticipant *,
                                                        REDAWorker *worker) {
    (void)PRESPsService_setStatusListener(self->service, nullptr, worker);
    // Freeing comes after the service was told to drop the listener, since the service would
    // otherwise hold a pointer to freed memory. The NULL test and the reset below allow repeated
    // calls.
    if (self->status_listener != nullptr) {
        QAVOsapiHeap_freeStructure(self->status_listener);
    }
    self->status_listener = nullptr;
}
