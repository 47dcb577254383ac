// The data types a participant's topics may use: registered by name with the presentation
// participant, which keeps a copy of each type plug-in.
//
// The presentation participant refuses a second registration of a name with another plug-in
// as a conflict, not as "already exists"; the participant looks the name up first, so that a
// repeated registration succeeds and keeps the plug-in registered first.

#include <cstring>

#include "dds_c/dds_domain_participant.h"
#include "dds_c/participant/participant_accessors.h"
#include "dds_c/participant/participant_impl.h"
#include "dds_c/types/dds_log.h"
#include "pres/participant/participant.h"

namespace {

template <typename... Arguments>
void DDSParticipantTypes_logError(const char *methodName, const QAVLogMessageTemplate *messageTemplate,
                                  Arguments... arguments) {
    DDSLog_logIf(DDS_SUBMODULE_MASK_DOMAIN, QAVLog_LEVEL_ERROR, methodName, messageTemplate, arguments...);
}

// The calling thread's worker when it may run a type operation on the participant:
// DDS_RETCODE_OK, DDS_RETCODE_ILLEGAL_OPERATION inside a listener callback that forbids it,
// DDS_RETCODE_ERROR without worker.
DDS_ReturnCode_t DDSParticipantTypes_admit(DDS_DomainParticipant *participant, REDAWorker **worker,
                                           const char *methodName) {
    *worker = DDS_DomainParticipant_get_workerI(participant);
    if (*worker == nullptr) {
        DDSParticipantTypes_logError(methodName, &DDS_LOG_GET_s, "worker");
        return DDS_RETCODE_ERROR;
    }
    if (!DDS_DomainParticipant_is_operation_legalI(participant, nullptr, DDS_BOOLEAN_TRUE, nullptr,
                                                   *worker)) {
        DDSParticipantTypes_logError(methodName, &DDS_LOG_ILLEGAL_OPERATION);
        return DDS_RETCODE_ILLEGAL_OPERATION;
    }
    return DDS_RETCODE_OK;
}

}  // namespace

DDS_ReturnCode_t DDS_DomainParticipant_register_type(DDS_DomainParticipant *self, const char *type_name,
                                                     const PRESTypePlugin *type_plugin, void *type_data) {
    const char *const METHOD_NAME = "DDS_DomainParticipant_register_type";
    if (self == nullptr) {
        DDSParticipantTypes_logError(METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, "self");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    if (type_plugin == nullptr) {
        DDSParticipantTypes_logError(METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, "type plugin");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // strnlen: a name without terminator within the limit is read no further than that.
    if (type_name == nullptr || strnlen(type_name, DDS_DOMAINPARTICIPANT_TYPE_NAME_MAX_LENGTH + 1) >
                                    DDS_DOMAINPARTICIPANT_TYPE_NAME_MAX_LENGTH) {
        DDSParticipantTypes_logError(METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, "type_name");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    REDAWorker *worker = nullptr;
    const DDS_ReturnCode_t admitted = DDSParticipantTypes_admit(self, &worker, METHOD_NAME);
    if (admitted != DDS_RETCODE_OK) {
        return admitted;
    }
    if (DDS_DomainParticipant_is_type_registeredI(self, type_name)) {
        return DDS_RETCODE_OK;
    }
    int32_t failReason = PRES_RETCODE_OK;
    if (!PRESParticipant_registerType(self->presentation.participant, &failReason, type_plugin, type_name,
                                      type_data, worker) &&
        failReason != PRES_RETCODE_ALREADY_EXISTS) {
        DDSParticipantTypes_logError(METHOD_NAME, &DDS_LOG_FAILURE_s,
                                     "failed to register user type with participant");
        return DDS_RETCODE_ERROR;
    }
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_DomainParticipant_unregister_type(DDS_DomainParticipant *self, const char *type_name) {
    const char *const METHOD_NAME = "DDS_DomainParticipant_unregister_type";
    if (self == nullptr) {
        DDSParticipantTypes_logError(METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, "self");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    if (type_name == nullptr) {
        DDSParticipantTypes_logError(METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, "type_name");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    REDAWorker *worker = nullptr;
    const DDS_ReturnCode_t admitted = DDSParticipantTypes_admit(self, &worker, METHOD_NAME);
    if (admitted != DDS_RETCODE_OK) {
        return admitted;
    }
    int32_t failReason = PRES_RETCODE_OK;
    if (!PRESParticipant_unregisterType(self->presentation.participant, &failReason, type_name, worker) &&
        failReason != PRES_RETCODE_NOT_FOUND) {
        DDSParticipantTypes_logError(METHOD_NAME, &DDS_LOG_FAILURE_s,
                                     "failed to unregister user type with participant");
        return DDS_RETCODE_ERROR;
    }
    return DDS_RETCODE_OK;
}

PRESTypePlugin *DDS_DomainParticipant_lookup_type_pluginI(DDS_DomainParticipant *participant,
                                                          const char *type_name) {
    if (participant == nullptr || type_name == nullptr) {
        return nullptr;
    }
    REDAWorker *worker = DDS_DomainParticipant_get_workerI(participant);
    if (worker == nullptr) {
        DDSParticipantTypes_logError("DDS_DomainParticipant_lookup_type_pluginI", &DDS_LOG_GET_s, "worker");
        return nullptr;
    }
    return PRESParticipant_lookupTypePlugin(participant->presentation.participant, type_name, worker);
}

DDS_Boolean DDS_DomainParticipant_is_type_registeredI(DDS_DomainParticipant *participant,
                                                      const char *type_name) {
    return DDS_DomainParticipant_lookup_type_pluginI(participant, type_name) != nullptr ? DDS_BOOLEAN_TRUE
                                                                                        : DDS_BOOLEAN_FALSE;
}
