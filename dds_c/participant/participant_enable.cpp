// Enabling a participant brings its layers up in order (transports, participant index and with
// it the well-known ports, discovery, the presentation participant with its locators, the
// service, the built-in entities, liveliness); deleting it takes them down in the reverse order,
// with the precondition checks in the middle, stopping at the first failure.
//
//   created (disabled) --enableI--> enabled --destroyI--> shut down --> gone
//
// A failed deletion leaves the participant shut down as far as its failing step.

#include "dds_c/participant/participant_accessors.h"
#include "dds_c/participant/participant_create_internal.h"
#include "dds_c/participant/participant_entities.h"
#include "dds_c/participant/participant_globals.h"
#include "dds_c/participant/participant_impl.h"
#include "dds_c/subscription/subscriber_impl.h"
#include "dds_c/types/dds_log.h"
#include "platform/log/advlog.h"
#include "platform/osapi/heap.h"
#include "pres/participant/lifecycle.h"

namespace {

// Entering and leaving the logger context have to name the same template, so it is shared here.
const QAVLogMessageTemplate DDS_PARTICIPANT_LOG_CONTEXT_s = {0x020F4120, "%s"};
const QAVLogMessageTemplate DDS_PARTICIPANT_LOG_ENABLED = {0x020F4121, "enabled\n"};

// Fixed to the error level and to one string argument, so it fits only templates with a single %s.
// Warnings, local messages and templates without arguments go to DDSLog_logIf directly.
void DDSParticipant_log(const char *method, const QAVLogMessageTemplate *message, const char *what) {
    DDSLog_logIf(DDS_SUBMODULE_MASK_DOMAIN, QAVLog_LEVEL_ERROR, method, message, what);
}

// What the two enabling steps share. The QoS and the property list may own memory, so enableI
// finalizes both on each path, also when no step ran.
struct DDSParticipantEnable {
    DDS_DomainParticipant *participant;
    REDAWorker *worker;
    // Filled only when the transports still have to be brought up; otherwise it keeps its initial
    // value.
    DDS_DomainParticipantQos qos;
    DDS_PropertyQosPolicy transportProperties;
    // Written when the presentation participant is enabled and read by the steps after it, so it
    // means nothing before that.
    DDS_Boolean autoenable;
};

constexpr const char *ENABLE_METHOD = "DDS_DomainParticipant_enableI";

DDS_ReturnCode_t DDSParticipantEnable_transports(DDSParticipantEnable &e) {
    DDS_DomainParticipant &r = *e.participant;
    // A non-zero state counts as done, and the step succeeds without reading the QoS. The later
    // layers do not use the QoS or the property list, so leaving those at their initial values
    // does no harm.
    if (r.configurator.state != 0) {
        return DDS_RETCODE_OK;
    }
    // Reads the QoS as the presentation participant holds it; both property lookups below work on
    // this copy.
    if (DDS_DomainParticipantPresentation_get_qos(&r.presentation, r.presentation.participant, &e.qos, 1,
                                                  e.worker) != 0) {
        DDSParticipant_log(ENABLE_METHOD, &DDS_LOG_GET_FAILURE_s, "participant QoS");
        return DDS_RETCODE_ERROR;
    }
    // Picks out the properties under this prefix, so the configurator gets the transport settings
    // without the rest of the participant's properties.
    if (DDS_PropertyQosPolicyHelper_get_properties(&e.qos.property, &e.transportProperties.value,
                                                   "dds.transport.") != DDS_RETCODE_OK) {
        DDSParticipant_log(ENABLE_METHOD, &DDS_LOG_GET_s, "transport properties from property qos");
        return DDS_RETCODE_ERROR;
    }
    MIGGuid guid;
    PRESParticipant_getGuid(r.presentation.participant, &guid);
    // The participant's own globals are preferred, with the shared instance used when it has none.
    // The property named here can choose the clock.
    QAVClock *clock = DDS_DomainParticipant_choose_clockI(
        r.globals != nullptr ? r.globals : DDS_DomainParticipantGlobals_get_instanceI(), &e.qos.property,
        "dds.clock.internal_clock");
    if (clock == nullptr) {
        DDSParticipant_log(ENABLE_METHOD, &DDS_LOG_GET_s, "internal clock");
        return DDS_RETCODE_ERROR;
    }
    if (DDS_DomainParticipantConfigurator_enable(&r.configurator, &guid, clock, e.participant,
                                                 &e.transportProperties, e.worker) != DDS_RETCODE_OK) {
        DDSParticipant_log(ENABLE_METHOD, &DDS_LOG_ENABLE_FAILURE_s, "transport configurator");
        return DDS_RETCODE_ERROR;
    }
    return DDS_RETCODE_OK;
}

// Brings up the layers above the transports, each relying on the ones before it. A failure returns
// at once and undoes nothing, so the layers already enabled stay up until the participant is
// deleted.
DDS_ReturnCode_t DDSParticipantEnable_layers(DDSParticipantEnable &e) {
    DDS_DomainParticipant &r = *e.participant;
    // Has to come first, since the index reserved here is handed to the presentation participant
    // further down.
    if (DDS_DomainParticipantPresentation_reserve_participant_indexI(&r.presentation, &r.participant_index,
                                                                     e.worker) != 0) {
        return DDS_RETCODE_ERROR;
    }
    // Needs the transports up, because the peers are expanded through the configurator they belong
    // to.
    if (DDS_DomainParticipantDiscovery_enableI(&r.discovery, &r.presentation.discovery.initial_peers,
                                               &r.presentation.well_known_ports,
                                               r.configurator.netio_configurator, e.worker) != 0) {
        DDSParticipant_log(ENABLE_METHOD, &DDS_LOG_ENABLE_FAILURE_s, "discovery");
        return DDS_RETCODE_ERROR;
    }
    // Also reports through e.autoenable whether contained entities are to be enabled along with
    // the participant.
    DDS_ReturnCode_t result = DDS_DomainParticipantPresentation_enable(&r.presentation, r.participant_index,
                                                                       &e.autoenable, e.worker);
    if (result != DDS_RETCODE_OK) {
        DDSParticipant_log(ENABLE_METHOD, &DDS_LOG_ENABLE_FAILURE_s, "participant");
        return result;
    }
    result = DDS_DomainParticipantService_enable(&r.service, e.worker);
    if (result != DDS_RETCODE_OK) {
        DDSParticipant_log(ENABLE_METHOD, &DDS_LOG_ENABLE_FAILURE_s, "service");
        return result;
    }
    // The assignment sits behind the &&, so without autoenable the built-in entities are skipped
    // and result keeps its earlier success.
    if (e.autoenable && (result = DDS_Builtin_enableI(&r.builtin)) != DDS_RETCODE_OK) {
        DDSParticipant_log(ENABLE_METHOD, &DDS_LOG_ENABLE_FAILURE_s, "builtin entities");
        return result;
    }
    if (DDS_DomainParticipantLiveliness_enableI(&r.liveliness, r.presentation.participant, e.worker) != 0) {
        DDSParticipant_log(ENABLE_METHOD, &DDS_LOG_ENABLE_FAILURE_s, "liveliness");
        return DDS_RETCODE_ERROR;
    }
    // Success conventions differ from call to call here: the PRESParticipant functions return
    // non-zero for success, the int functions of this layer 0, and the others a return code. Check
    // which one applies before copying a test.
    if (!PRESParticipant_postEnable(r.presentation.participant, e.worker)) {
        DDSParticipant_log(ENABLE_METHOD, &DDS_LOG_FAILURE_s, "PRESParticipant_postEnable");
        return DDS_RETCODE_ERROR;
    }
    // Told once the participant's own layers are up, but before its contained entities are
    // enabled, so a listener sees the two stages in order.
    DDS_DomainParticipantMonitoringListener_call(
        DDS_DomainParticipant_get_monitoring_listenerI(e.participant), participant_enable_after,
        e.participant);
    if (e.autoenable) {
        // Comes last, so the entities start on a participant whose layers all run. The monitoring
        // is notified only when this has succeeded.
        if (!PRESParticipant_enableAllEntities(r.presentation.participant, nullptr, e.worker)) {
            DDSParticipant_log(ENABLE_METHOD, &DDS_LOG_CREATE_FAILURE_s, "enable");
            return DDS_RETCODE_ERROR;
        }
        DDS_DomainParticipantMonitoring_participantNotifyEnableContainedEntities(&r.monitoring,
                                                                                 e.participant);
    }
    DDSLog_logIf(DDS_SUBMODULE_MASK_DOMAIN, QAVLog_LEVEL_LOCAL, ENABLE_METHOD, &DDS_PARTICIPANT_LOG_ENABLED);
    return DDS_RETCODE_OK;
}

}  // namespace

// Does the work through the two steps above and keeps a single way out, so contexts and copies are
// released whatever the result. The entity must really be a participant, since it is cast without
// a check.
DDS_ReturnCode_t DDS_DomainParticipant_enableI(DDS_Entity *entity) {
    DDS_DomainParticipant *participant = reinterpret_cast<DDS_DomainParticipant *>(entity);
    DDSParticipantEnable e = {participant,
                              DDS_DomainParticipant_get_workerI(participant),
                              DDS_DomainParticipantQos_INITIALIZER,
                              {},
                              DDS_BOOLEAN_FALSE};
    // Done before any branch, because the finalize at the end runs even when the participant is
    // already enabled or the operation is refused.
    DDS_PropertyQosPolicy_initialize(&e.transportProperties);
    // Pushed before the logger context is entered; the end of the function undoes the two in the
    // opposite order.
    REDAWorker *context = DDS_DomainParticipant_push_activity_contextI(participant, e.worker);
    ADVLOGLogger_enterContext(e.worker, &DDS_PARTICIPANT_LOG_CONTEXT_s, 0, "ENABLE");
    DDS_ReturnCode_t result = DDS_RETCODE_OK;
    // Enabling twice is allowed: the second call reports success and brings nothing up again.
    if (DDS_DomainParticipant_is_enabledI(participant)) {
        result = DDS_RETCODE_OK;
    } else if (!DDS_DomainParticipant_is_operation_legalI(participant, nullptr, DDS_BOOLEAN_TRUE, nullptr,
                                                          e.worker)) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_DOMAIN, QAVLog_LEVEL_ERROR, ENABLE_METHOD,
                     &DDS_LOG_ILLEGAL_OPERATION);
        result = DDS_RETCODE_ILLEGAL_OPERATION;
    } else {
        // The layers run only on top of working transports, while the built-in ports below are
        // released whether or not both steps succeeded.
        result = DDSParticipantEnable_transports(e);
        if (result == DDS_RETCODE_OK) {
            result = DDSParticipantEnable_layers(e);
        }
        // The enabled presentation participant holds its own receive resources for metatraffic.
        DDS_DomainParticipantPresentation_release_builtin_ports(&participant->presentation, e.worker);
    }
    DDS_PropertyQosPolicy_finalize(&e.transportProperties);
    DDS_DomainParticipantQos_finalize(&e.qos);
    ADVLOGLogger_leaveContext(e.worker, &DDS_PARTICIPANT_LOG_CONTEXT_s);
    DDS_DomainParticipant_pop_activity_contextI(context);
    return result;
}

namespace {

constexpr const char *DESTROY_METHOD = "DDS_DomainParticipant_destroyI";

// Steps 2 to 8: everything up to the precondition check and the presentation participant's
// prefinalization. A failure returns its code with the steps before it done.
DDS_ReturnCode_t DDSParticipantDestroy_shutdown(DDS_DomainParticipant *participant, REDAWorker *worker) {
    DDS_DomainParticipant &r = *participant;
    // Entities the middleware made on the participant's behalf go first, so they are no longer
    // there when the preconditions are checked further down.
    DDS_ReturnCode_t result = DDS_DomainParticipant_deleteImplicitEntities(worker, participant);
    if (result != DDS_RETCODE_OK) {
        DDSParticipant_log(DESTROY_METHOD, &DDS_LOG_DELETE_FAILURE_s, "default");
        return result;
    }
    if (DDS_DomainParticipantMonitoring_shutdownI(&r.monitoring, participant) != 0) {
        DDSParticipant_log(DESTROY_METHOD, &DDS_LOG_DELETE_FAILURE_s, "monitoring");
        return DDS_RETCODE_ERROR;
    }
    // True only while the two filters are registered; a repeated deletion that finds it cleared
    // skips the block.
    if (r.filters_registered) {
        const char *const names[2][2] = {{"DDSSQL", "sqlfilter"}, {"DDSSTRINGMATCH", "stringmatchfilter"}};
        for (const auto &name : names) {
            // Starts as null for each filter, so a failed unregistering cannot hand on the pointer
            // of the filter before it.
            void *environment = nullptr;
            // The one failure here that does not end the deletion: it is logged as a warning and
            // the loop goes on with the next filter.
            if (DDS_ContentFilter_unregister_filter(participant, name[0], &environment) != DDS_RETCODE_OK) {
                DDSLog_logIf(DDS_SUBMODULE_MASK_DOMAIN, QAVLog_LEVEL_WARNING, DESTROY_METHOD,
                             &DDS_LOG_DELETE_FAILURE_s, name[1]);
            }
            // Unregistering hands the filter's environment back, and from then on it belongs to
            // this function.
            QAVOsapiHeap_freeStructure(environment);
        }
        // Cleared at once, so when a later step fails and the deletion is tried again, the filters
        // are not unregistered a second time.
        r.filters_registered = 0;
    }
    if (!PRESParticipant_preShutdown(r.presentation.participant, worker)) {
        return DDS_RETCODE_ERROR;
    }
    // Succeeds without doing anything when disableI has already shut discovery down.
    if (DDS_DomainParticipantDiscovery_shutdownI(&r.discovery, worker) != 0) {
        DDSParticipant_log(DESTROY_METHOD, &DDS_LOG_DELETE_FAILURE_s, "discovery");
        return DDS_RETCODE_ERROR;
    }
    // The built-in readers were registered with the discovery manager, so the manager is shut down
    // before they are deleted.
    if (DDS_DomainParticipant_deleteBuiltinEntities(worker, participant) != 0) {
        DDSParticipant_log(DESTROY_METHOD, &DDS_LOG_DELETE_FAILURE_s, "builtin");
        return DDS_RETCODE_ERROR;
    }
    if (DDS_DomainParticipant_deleteBuiltinFlowControllersI(participant) != 0) {
        DDSParticipant_log(DESTROY_METHOD, &DDS_LOG_DELETE_FAILURE_s, "builtin flow controllers");
        return DDS_RETCODE_ERROR;
    }
    if (DDS_DomainParticipantLiveliness_shutdownI(&r.liveliness, worker) != 0) {
        DDSParticipant_log(DESTROY_METHOD, &DDS_LOG_DELETE_FAILURE_s, "liveliness");
        return DDS_RETCODE_ERROR;
    }
    // Checked only now, after the implicit and built-in entities are gone, so those cannot be what
    // holds the deletion up. A refusal leaves the steps above done.
    result = DDS_DomainParticipant_checkShutdownPreconditionI(participant, worker);
    if (result != DDS_RETCODE_OK) {
        DDSParticipant_log(DESTROY_METHOD, &DDS_LOG_DELETE_FAILURE_s,
                           "DDS participant (checkShutdownPrecondition)");
        return result;
    }
    if ((result = DDS_DomainParticipantPresentation_wakeup(&r.presentation, worker)) != DDS_RETCODE_OK) {
        DDSParticipant_log(DESTROY_METHOD, &DDS_LOG_DELETE_FAILURE_s, "presentation participant (wakeup)");
        return result;
    }
    // The service is given the presentation participant for this, so it has to be done before that
    // participant is prefinalized.
    if ((result = DDS_DomainParticipant_prefinalizeI(participant, worker)) != DDS_RETCODE_OK) {
        DDSParticipant_log(DESTROY_METHOD, &DDS_LOG_DELETE_FAILURE_s, "DDS participant (prefinalize)");
        return result;
    }
    // The database lets go of the presentation participant before its teardown starts, so it holds
    // no pointer to an object that is going away.
    DDS_DomainParticipantDatabase_set_presentation(&r.database, nullptr);
    if ((result = DDS_DomainParticipantPresentation_prefinalize(&r.presentation, worker)) != DDS_RETCODE_OK) {
        DDSParticipant_log(DESTROY_METHOD, &DDS_LOG_DELETE_FAILURE_s,
                           "presentation participant (prefinalize)");
        return result;
    }
    return DDS_RETCODE_OK;
}

}  // namespace

// Works in two halves: up to the copies below it uses the participant itself, after them it
// gradually moves to the copies. A null participant counts as deleted.
DDS_ReturnCode_t DDS_DomainParticipant_destroyI(DDS_DomainParticipant *participant) {
    if (participant == nullptr) {
        return DDS_RETCODE_OK;
    }
    DDS_DomainParticipant &r = *participant;
    REDAWorker *worker = DDS_DomainParticipant_get_workerI(participant);
    DDS_DomainParticipantPresentation_release_ports(&r.presentation, worker);
    // On failure the participant still exists and the caller gets the code of the failing step.
    DDS_ReturnCode_t result = DDSParticipantDestroy_shutdown(participant, worker);
    if (result != DDS_RETCODE_OK) {
        return result;
    }
    // The transports come down only after discovery, the service and the presentation participant
    // have been taken through their shutdown steps.
    if (DDS_DomainParticipantConfigurator_finalize(&r.configurator, worker) != DDS_RETCODE_OK) {
        DDSParticipant_log(DESTROY_METHOD, &DDS_LOG_DELETE_FAILURE_s, "transport configurator");
        return DDS_RETCODE_ERROR;
    }
    if ((result = DDS_DomainParticipantDatabase_prefinalize(&r.database, worker)) != DDS_RETCODE_OK) {
        DDSParticipant_log(DESTROY_METHOD, &DDS_LOG_FAILURE_s, "shut down database");
        return result;
    }
    // What is finalized after the presentation participant (and with it the record) is gone.
    DDS_DomainParticipantPresentation presentation = r.presentation;
    // These are structure copies that carry the pointers along, so from here on each part must be
    // finalized through its copy and not through the record as well.
    DDS_DomainParticipantDatabase database = r.database;
    DDS_DomainParticipantConcurrency concurrency = r.concurrency;
    DDS_DomainParticipantDiscovery discovery = r.discovery;
    DDS_DomainParticipantLiveliness liveliness = r.liveliness;
    DDS_DomainParticipantMonitoring monitoring = r.monitoring;
    // Has to be saved before finalizeI, which clears the participant's pointer; the worker factory
    // at the end is reached through it.
    DDS_DomainParticipantGlobals *globals = r.globals;
    if ((result = DDS_DomainParticipant_finalizeI(worker, participant)) != DDS_RETCODE_OK) {
        DDSParticipant_log(DESTROY_METHOD, &DDS_LOG_DELETE_FAILURE_s, "DDS participant");
        return result;
    }
    // The last use of the participant itself, since finalizing the presentation participant next
    // takes the record away.
    DDS_DomainParticipant_free_defaultsI(participant);
    if ((result = DDS_DomainParticipantPresentation_finalize(&presentation, worker)) != DDS_RETCODE_OK) {
        DDSParticipant_log(DESTROY_METHOD, &DDS_LOG_DELETE_FAILURE_s, "presentation participant");
        return result;
    }
    DDS_DomainParticipantLiveliness_finalize(&liveliness, worker);
    DDS_DomainParticipantMonitoring_finalizeI(&monitoring);
    // Deletes the plug-ins and the manager before the database, because the manager was created on
    // that database.
    DDS_DomainParticipantDiscovery_finalize(&discovery, worker);
    if (DDS_DomainParticipantDatabase_finalize(&database, worker) != 0) {
        DDSParticipant_log(DESTROY_METHOD, &DDS_LOG_DELETE_FAILURE_s, "database");
        return DDS_RETCODE_ERROR;
    }
    // Goes last because the presentation, liveliness, discovery and database steps before it still
    // run with the worker.
    if (DDS_DomainParticipantConcurrency_finalize(&concurrency, globals->worker_factory) != 0) {
        DDSParticipant_log(DESTROY_METHOD, &DDS_LOG_DELETE_FAILURE_s, "concurrency");
        return DDS_RETCODE_ERROR;
    }
    return DDS_RETCODE_OK;
}

// Performs only the two steps that stop the participant's activity and frees nothing; the
// participant still has to be destroyed. One that is not enabled needs no work and gives success.
DDS_ReturnCode_t DDS_DomainParticipant_disableI(DDS_DomainParticipant *participant) {
    if (!DDS_DomainParticipant_is_enabledI(participant)) {
        return DDS_RETCODE_OK;
    }
    REDAWorker *worker = DDS_DomainParticipant_get_workerI(participant);
    if (!PRESParticipant_preShutdown(participant->presentation.participant, worker)) {
        return DDS_RETCODE_ERROR;
    }
    if (DDS_DomainParticipantDiscovery_shutdownI(&participant->discovery, worker) != 0) {
        DDSParticipant_log("DDS_DomainParticipant_disableI", &DDS_LOG_DELETE_FAILURE_s, "discovery");
        return DDS_RETCODE_ERROR;
    }
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_DomainParticipant_checkShutdownPreconditionI(DDS_DomainParticipant *participant,
                                                                  REDAWorker *worker) {
    const char *const METHOD_NAME = "DDS_DomainParticipant_checkShutdownPreconditionI";
    // Asks the service first and the presentation participant only if the service agrees, so the
    // caller sees the first objection.
    DDS_ReturnCode_t result = DDS_DomainParticipantService_checkShutdownPrecondition(
        &participant->service, participant->presentation.participant, worker);
    if (result != DDS_RETCODE_OK) {
        DDSParticipant_log(METHOD_NAME, &DDS_LOG_DELETE_FAILURE_s, "service checkShutdownPrecondition");
        return result;
    }
    result = DDS_DomainParticipantPresentation_checkShutdownPrecondition(&participant->presentation, worker);
    if (result != DDS_RETCODE_OK) {
        DDSParticipant_log(METHOD_NAME, &DDS_LOG_DELETE_FAILURE_s,
                           "presentation participant checkShutdownPrecondition");
    }
    return result;
}

// Covers the service alone. The presentation participant's own prefinalizing is a separate and
// later step in the shutdown sequence.
DDS_ReturnCode_t DDS_DomainParticipant_prefinalizeI(DDS_DomainParticipant *participant, REDAWorker *worker) {
    const DDS_ReturnCode_t result = DDS_DomainParticipantService_prefinalize(
        &participant->service, participant->presentation.participant, worker);
    if (result != DDS_RETCODE_OK) {
        DDSParticipant_log("DDS_DomainParticipant_prefinalizeI", &DDS_LOG_DELETE_FAILURE_s,
                           "service prefinalize");
    }
    return result;
}

DDS_ReturnCode_t DDS_DomainParticipant_finalizeI(REDAWorker *worker, DDS_DomainParticipant *participant) {
    const DDS_ReturnCode_t result = DDS_DomainParticipantService_finalize(
        &participant->service, participant->presentation.participant, worker);
    if (result != DDS_RETCODE_OK) {
        DDSParticipant_log("DDS_DomainParticipant_finalizeI", &DDS_LOG_DELETE_FAILURE_s, "service");
        return result;
    }
    // Cleared only once the service is finalized, so after a failure the participant keeps its
    // globals.
    participant->globals = nullptr;
    return DDS_RETCODE_OK;
}
