/*
 * Puts the DDS flow controller on top of a presentation-layer flow controller, which holds the
 * name and the property. Creation converts the property, makes the presentation object and fills
 * in the record that sits in its user area; lookup and find go back from that object to the
 * record. A property change passes a consistency check, a comparison with the current property and
 * a conversion before it reaches the presentation layer. The record's user_object_used flag links
 * the wrapper calls to the finalizer, which hands on the wrapper's area only once it has been
 * claimed.
 */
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

const QAVLogMessageTemplate DDS_FLOW_CONTROLLER_LOG_IMMUTABLE_POLICY_s = {
    0x020F0001, "ERROR: Trying to change immutable policy %s\n"};

void DDSFlowController_logError(const char *method, const QAVLogMessageTemplate *message,
                                const char *argument) {
    DDSLog_logIf(DDS_SUBMODULE_MASK_PUBLICATION, QAVLog_LEVEL_ERROR, method, message, argument);
}

// What the bucket was made with and cannot change afterwards: the name of the first setting the
// new property changes, or NULL. The dispatcher's agents are ordered by the scheduling policy and
// a passive bucket has no refill event, so neither can change under running writers.
const char *DDSFlowController_changedFixedSetting(const DDS_FlowControllerProperty_t &current,
                                                  const DDS_FlowControllerProperty_t &wanted,
                                                  DDS_Boolean isVendorSpecific) {
    if (wanted.scheduling_policy != current.scheduling_policy) {
        return "scheduling_policy";
    }
    // Both sides are reduced to 0 or 1 first, so two different nonzero values still count as the
    // same setting.
    if ((wanted.builtin_flag ? 1 : 0) != (isVendorSpecific ? 1 : 0)) {
        return "is_vendor_specific";
    }
    // Only the step between finite and infinite is refused: going from one finite period to
    // another passes, as does infinite to infinite.
    if (DDS_FlowControllerProperty_has_infinite_periodI(&wanted) !=
        DDS_FlowControllerProperty_has_infinite_periodI(&current)) {
        return "token_bucket.period (infinite <-> finite)";
    }
    return nullptr;
}

}  // namespace

// Must count the record with the same size that creation later uses to find the user object behind
// it, or that object would fall outside the room reserved here.
DDS_Long DDS_FlowController_get_record_sizeI(const DDS_UserObjectSettings_t *settings) {
    return DDS_UserObjectSettings_get_record_sizeI(settings, (DDS_Long)sizeof(DDS_FlowControllerImpl));
}

DDS_FlowController *DDS_FlowController_createI(DDS_DomainParticipant *participant, const char *name,
                                               DDS_Boolean builtin,
                                               const DDS_FlowControllerProperty_t *property) {
    const char *const METHOD_NAME = "DDS_FlowController_createI";
    PRESFlowControllerProperty presentation = PRES_FLOW_CONTROLLER_PROPERTY_DEFAULT;
    // Converted before anything is made, so a property that cannot be converted leaves nothing to
    // undo.
    if (DDS_FlowControllerProperty_to_presentation_qos(property, &presentation) != DDS_RETCODE_OK) {
        DDSFlowController_logError(METHOD_NAME, &DDS_LOG_CREATE_FAILURE_s, "FlowController property");
        return nullptr;
    }
    // Either source is enough: the caller's argument or the flag in the property.
    const int32_t vendorSpecific = (property->builtin_flag || builtin) ? 1 : 0;
    int32_t failReason = PRES_RETCODE_OK;
    PRESFlowController *made = PRESParticipant_createFlowController(
        participant->presentation.participant, &failReason, name, vendorSpecific, &presentation,
        DDS_DomainParticipant_get_workerI(participant));
    if (made == nullptr) {
        // A taken name is the one failure told apart in the log; the caller sees NULL either way.
        DDSFlowController_logError(
            METHOD_NAME, &DDS_LOG_CREATE_FAILURE_s,
            failReason == PRES_RETCODE_ALREADY_EXISTS ? "name not unique" : "pres flow controller");
        return nullptr;
    }
    // The record is not allocated here. It is the user area of the presentation object, so it
    // lives and dies with that object and is never freed by itself.
    DDS_FlowController *record = static_cast<DDS_FlowController *>(PRESFlowController_getUserObject(made));
    if (record == nullptr) {
        DDSFlowController_logError(METHOD_NAME, &DDS_LOG_CREATE_FAILURE_s, "flow controller");
        // Without its record the new object could not be reached through this API, so it is
        // destroyed again; the reason of that call is not asked for.
        PRESParticipant_destroyFlowController(participant->presentation.participant, nullptr, made,
                                              DDS_DomainParticipant_get_workerI(participant));
        return nullptr;
    }
    // Each field of the record is written below, so nothing depends on what the user area held
    // before. The flag starts false, which keeps the finalizer from passing on an area where no
    // wrapper has been built.
    record->user_object_used = DDS_BOOLEAN_FALSE;
    record->participant = participant;
    record->presentation = made;
    record->is_vendor_specific = property->builtin_flag ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    // The offset starts from the record's own size and the participant's settings for flow
    // controllers; the result may be NULL, which the user-object getter checks for.
    record->user_object = DDS_Entity_get_user_object_pointerI(
        record, (DDS_Long)sizeof(*record), &participant->user_object_qos.flow_controller_user_object);
    return record;
}

DDS_ReturnCode_t DDS_FlowController_destroyI(DDS_FlowController *flowController) {
    if (flowController == nullptr) {
        return DDS_RETCODE_OK;
    }
    // The record lies inside the object being destroyed, so after a successful call neither it nor
    // the caller's pointer may be used.
    DDS_DomainParticipant *participant = flowController->participant;
    int32_t failReason = PRES_RETCODE_OK;
    if (!PRESParticipant_destroyFlowController(participant->presentation.participant, &failReason,
                                               flowController->presentation,
                                               DDS_DomainParticipant_get_workerI(participant))) {
        DDSFlowController_logError("DDS_FlowController_destroyI", &DDS_LOG_DELETE_FAILURE_s,
                                   "PRESFlowController");
        // The presentation layer's reason is translated for the caller, so a refusal can be told
        // from a general error.
        return DDS_ReturnCode_from_presentation_return_codeI(failReason);
    }
    return DDS_RETCODE_OK;
}

// An unknown name gives NULL without a log entry here, so it can serve as a plain test for
// existence.
DDS_FlowController *DDS_FlowController_lookupI(DDS_DomainParticipant *participant, const char *name) {
    PRESFlowController *found = PRESParticipant_lookupFlowController(
        participant->presentation.participant, nullptr, name, DDS_DomainParticipant_get_workerI(participant));
    return found != nullptr ? static_cast<DDS_FlowController *>(PRESFlowController_getUserObject(found))
                            : nullptr;
}

namespace {

// Carries the typed predicate together with its data, because the presentation layer's search
// hands its callback a single untyped pointer.
struct DDSFlowControllerAccept {
    DDS_Boolean (*accept)(DDS_FlowController *, void *);
    void *data;
};

}  // namespace

DDS_FlowController *DDS_FlowController_findI(DDS_DomainParticipant *participant,
                                             DDS_Boolean (*accept)(DDS_FlowController *flowController,
                                                                   void *data),
                                             void *data) {
    // Lives on this stack frame, so its address is good only while the search below is running.
    DDSFlowControllerAccept test = {accept, data};
    return static_cast<DDS_FlowController *>(PRESParticipant_findFlowControllerUserObject(
        participant->presentation.participant,
        [](void *userObject, void *testData) {
            // The lambda captures nothing, which lets it convert to a plain function pointer; what
            // it needs arrives through testData.
            const auto *t = static_cast<const DDSFlowControllerAccept *>(testData);
            // The comparison turns DDS_Boolean into bool, so any nonzero answer accepts the flow
            // controller.
            return t->accept(static_cast<DDS_FlowController *>(userObject), t->data) != DDS_BOOLEAN_FALSE;
        },
        &test, DDS_DomainParticipant_get_workerI(participant)));
}

// Has untyped parameters to fit the presentation layer's finalizer form. It reads the record, so
// it has to run while the user area still exists.
void DDS_FlowController_finalizeI(void *hook, void *flowController, REDAWorker *argument) {
    const DDS_EntityOnDeleteHook *onDelete = static_cast<const DDS_EntityOnDeleteHook *>(hook);
    DDS_FlowController *record = static_cast<DDS_FlowController *>(flowController);
    if (onDelete == nullptr || onDelete->on_delete == nullptr || record == nullptr) {
        return;
    }
    // Called even when no wrapper was built, with NULL as the area, so the installed function has
    // to cope with that.
    onDelete->on_delete(onDelete->context, DDS_FlowController_get_used_user_objectI(record), argument);
}

const char *DDS_FlowController_get_name(DDS_FlowController *self) {
    if (self == nullptr) {
        DDSFlowController_logError("DDS_FlowController_get_name", &DDS_LOG_BAD_PARAMETER_s, "self");
        return nullptr;
    }
    return PRESFlowController_getName(self->presentation,
                                      DDS_DomainParticipant_get_workerI(self->participant));
}

// Reads the property back from the presentation layer rather than from a copy in the record, then
// adds the one setting the record keeps itself.
DDS_ReturnCode_t DDS_FlowController_get_property(DDS_FlowController *self,
                                                 DDS_FlowControllerProperty_t *property) {
    const char *const METHOD_NAME = "DDS_FlowController_get_property";
    if (self == nullptr || property == nullptr) {
        DDSFlowController_logError(METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s,
                                   self == nullptr ? "self" : "property");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // Left uninitialized on purpose of the next call: it is read only after getProperty has
    // succeeded in filling it.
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
    // Has to follow the conversion so that the record's value is the one that stays. A property
    // read here and given back unchanged to set_property therefore passes the vendor check there.
    property->builtin_flag = self->is_vendor_specific;
    return DDS_RETCODE_OK;
}

DDS_DomainParticipant *DDS_FlowController_get_participant(DDS_FlowController *self) {
    if (self == nullptr) {
        DDSFlowController_logError("DDS_FlowController_get_participant", &DDS_LOG_BAD_PARAMETER_s, "self");
        return nullptr;
    }
    return self->participant;
}

// Checks run from cheap to costly and the presentation object is touched last, so a refusal at an
// earlier step leaves the running property as it was.
DDS_ReturnCode_t DDS_FlowController_set_property(DDS_FlowController *self,
                                                 const DDS_FlowControllerProperty_t *property) {
    const char *const METHOD_NAME = "DDS_FlowController_set_property";
    if (self == nullptr || property == nullptr) {
        DDSFlowController_logError(METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s,
                                   self == nullptr ? "self" : "property");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // The default is recognized by its address, not its contents. It is replaced before the
    // checks, so the participant's default must pass them like a property of the caller's.
    if (property == DDS_FLOW_CONTROLLER_PROPERTY_DEFAULT) {
        property = &self->participant->default_flowcontroller_property;
    }
    // Consistency also depends on the participant's rtps_overhead, so the same property may be
    // accepted under one participant and refused under another.
    if (!DDS_FlowControllerProperty_is_consistentI(property, self->participant->rtps_overhead)) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_PUBLICATION, QAVLog_LEVEL_ERROR, METHOD_NAME,
                     &DDS_LOG_INCONSISTENT_QOS);
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // The current property is needed for the comparison below; if it cannot be read, the change is
    // refused rather than made unchecked.
    DDS_FlowControllerProperty_t current = DDS_FlowControllerProperty_t_INITIALIZER;
    if (DDS_FlowController_get_property(self, &current) != DDS_RETCODE_OK) {
        DDSFlowController_logError(METHOD_NAME, &DDS_FLOW_CONTROLLER_LOG_IMMUTABLE_POLICY_s, "check");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // Stops at the first difference, so when both the scheduling policy and the period's
    // finiteness change, only scheduling_policy is logged.
    const char *fixed = DDSFlowController_changedFixedSetting(current, *property, self->is_vendor_specific);
    if (fixed != nullptr) {
        DDSFlowController_logError(METHOD_NAME, &DDS_FLOW_CONTROLLER_LOG_IMMUTABLE_POLICY_s, fixed);
        return DDS_RETCODE_INCONSISTENT_POLICY;
    }
    PRESFlowControllerProperty presentation = PRES_FLOW_CONTROLLER_PROPERTY_DEFAULT;
    const DDS_ReturnCode_t converted =
        DDS_FlowControllerProperty_to_presentation_qos(property, &presentation);
    if (converted != DDS_RETCODE_OK) {
        DDSFlowController_logError(METHOD_NAME, &DDS_LOG_CREATE_FAILURE_s, "FlowController property");
        return converted;
    }
    // A refusal by the presentation layer becomes DDS_RETCODE_ERROR, with no log entry made here.
    return PRESFlowController_setProperty(self->presentation, &presentation,
                                          DDS_DomainParticipant_get_workerI(self->participant))
               ? DDS_RETCODE_OK
               : DDS_RETCODE_ERROR;
}

// Passes the trigger straight on without looking at the property, so whether it is allowed for the
// current period is left to the presentation layer.
DDS_ReturnCode_t DDS_FlowController_trigger_flow(DDS_FlowController *self) {
    if (self == nullptr) {
        DDSFlowController_logError("DDS_FlowController_trigger_flow", &DDS_LOG_BAD_PARAMETER_s, "self");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    return PRESFlowController_trigger(self->presentation,
                                      DDS_DomainParticipant_get_workerI(self->participant))
               ? DDS_RETCODE_OK
               : DDS_RETCODE_ERROR;
}

void *DDS_FlowController_get_user_objectI(DDS_FlowController *flowController) {
    if (flowController == nullptr || flowController->user_object == nullptr) {
        return nullptr;
    }
    // Set before the wrapper is built in the area, and not cleared again in this code; repeated
    // calls return the same address.
    flowController->user_object_used = DDS_BOOLEAN_TRUE;
    return flowController->user_object;
}

// Unlike the getter above, leaves the flag alone, so asking does not claim the area.
void *DDS_FlowController_get_used_user_objectI(DDS_FlowController *flowController) {
    if (flowController == nullptr || !flowController->user_object_used) {
        return nullptr;
    }
    return flowController->user_object;
}
