#include "dds_c/entity/flow_controller_impl.h"

#include "dds_c/entity/entity_impl.h"
#include "dds_c/entity/participant_factory_services.h"
#include "dds_c/participant/participant_accessors.h"
#include "dds_c/participant/participant_impl.h"
#include "dds_c/qos/flow_controller_property.h"
#include "dds_c/qos/resource_limits_qos_presentation.h"
#include "dds_c/types/dds_log.h"
#include "dds_c/types/presentation_conversions.h"
#include "pres/participant/participant.h"

namespace {

void DDSFlowController_logError(const char *method, const QAVLogMessageTemplate *message,
                                const char *argument) {
    DDSLog_logIf(DDS_SUBMODULE_MASK_PUBLICATION, QAVLog_LEVEL_ERROR, method, message, argument);
}

}  // namespace

DDS_Long DDS_FlowController_get_record_sizeI(const DDS_UserObjectSettings_t *settings) {
    return DDS_UserObjectSettings_get_record_sizeI(settings, (DDS_Long)sizeof(DDS_FlowControllerImpl));
}

DDS_FlowController *DDS_FlowController_createI(DDS_DomainParticipant *participant, const char *name,
                                               DDS_Boolean builtin,
                                               const DDS_FlowControllerProperty_t *property) {
    const char *const METHOD_NAME = "DDS_FlowController_createI";
    PRESFlowControllerProperty presentation = PRES_FLOW_CONTROLLER_PROPERTY_DEFAULT;
    if (DDS_FlowControllerProperty_to_presentation_qos(property, &presentation) != DDS_RETCODE_OK) {
        DDSFlowController_logError(METHOD_NAME, &DDS_LOG_CREATE_FAILURE_s, "FlowController property");
        return nullptr;
    }
    const int32_t vendorSpecific = (property->builtin_flag || builtin) ? 1 : 0;
    int32_t failReason = PRES_RETCODE_OK;
    PRESFlowController *made = PRESParticipant_createFlowController(
        participant->presentation.participant, &failReason, name, vendorSpecific, &presentation,
        DDS_DomainParticipant_get_workerI(participant));
    if (made == nullptr) {
        DDSFlowController_logError(
            METHOD_NAME, &DDS_LOG_CREATE_FAILURE_s,
            failReason == PRES_RETCODE_ALREADY_EXISTS ? "name not unique" : "pres flow controller");
        return nullptr;
    }
    DDS_FlowController *record = static_cast<DDS_FlowController *>(PRESFlowController_getUserObject(made));
    if (record == nullptr) {
        DDSFlowController_logError(METHOD_NAME, &DDS_LOG_CREATE_FAILURE_s, "flow controller");
        PRESParticipant_destroyFlowController(participant->presentation.participant, nullptr, made,
                                              DDS_DomainParticipant_get_workerI(participant));
        return nullptr;
    }
    record->user_object_used = DDS_BOOLEAN_FALSE;
    record->participant = participant;
    record->presentation = made;
    record->is_vendor_specific = property->builtin_flag ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    record->user_object = DDS_Entity_get_user_object_pointerI(
        record, (DDS_Long)sizeof(*record), &participant->user_object_qos.flow_controller_user_object);
    return record;
}

DDS_ReturnCode_t DDS_FlowController_destroyI(DDS_FlowController *flowController) {
    if (flowController == nullptr) {
        return DDS_RETCODE_OK;
    }
    DDS_DomainParticipant *participant = flowController->participant;
    int32_t failReason = PRES_RETCODE_OK;
    if (!PRESParticipant_destroyFlowController(participant->presentation.participant, &failReason,
                                               flowController->presentation,
                                               DDS_DomainParticipant_get_workerI(participant))) {
        DDSFlowController_logError("DDS_FlowController_destroyI", &DDS_LOG_DELETE_FAILURE_s,
                                   "PRESFlowController");
        return DDS_ReturnCode_from_presentation_return_codeI(failReason);
    }
    return DDS_RETCODE_OK;
}

DDS_FlowController *DDS_FlowController_lookupI(DDS_DomainParticipant *participant, const char *name) {
    PRESFlowController *found = PRESParticipant_lookupFlowController(
        participant->presentation.participant, nullptr, name, DDS_DomainParticipant_get_workerI(participant));
    return found != nullptr ? static_cast<DDS_FlowController *>(PRESFlowController_getUserObject(found))
                            : nullptr;
}

void DDS_FlowController_finalizeI(void *hook, void *flowController, REDAWorker *argument) {
    const DDS_EntityOnDeleteHook *onDelete = static_cast<const DDS_EntityOnDeleteHook *>(hook);
    DDS_FlowController *record = static_cast<DDS_FlowController *>(flowController);
    if (onDelete == nullptr || onDelete->on_delete == nullptr || record == nullptr) {
        return;
    }
    onDelete->on_delete(onDelete->context, record->user_object_used ? record->user_object : nullptr,
                        argument);
}

const char *DDS_FlowController_get_name(DDS_FlowController *self) {
    if (self == nullptr) {
        DDSFlowController_logError("DDS_FlowController_get_name", &DDS_LOG_BAD_PARAMETER_s, "self");
        return nullptr;
    }
    return PRESFlowController_getName(self->presentation,
                                      DDS_DomainParticipant_get_workerI(self->participant));
}

DDS_ReturnCode_t DDS_FlowController_get_property(DDS_FlowController *self,
                                                 DDS_FlowControllerProperty_t *property) {
    const char *const METHOD_NAME = "DDS_FlowController_get_property";
    if (self == nullptr || property == nullptr) {
        DDSFlowController_logError(METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s,
                                   self == nullptr ? "self" : "property");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    PRESFlowControllerProperty presentation;
    if (!PRESFlowController_getProperty(self->presentation, &presentation,
                                        DDS_DomainParticipant_get_workerI(self->participant))) {
        return DDS_RETCODE_ERROR;
    }
    const DDS_ReturnCode_t result = DDS_FlowControllerProperty_from_presentation_qos(property, &presentation);
    if (result != DDS_RETCODE_OK) {
        DDSFlowController_logError(METHOD_NAME, &DDS_LOG_CREATE_FAILURE_s, "FlowController property");
        return result;
    }
    property->builtin_flag = self->is_vendor_specific;
    return DDS_RETCODE_OK;
}
