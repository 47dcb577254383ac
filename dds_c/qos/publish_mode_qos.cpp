// The publish mode policy: its owned flow controller name, its check against the participant's
// flow controllers and its presentation form, the writer property's flow controller.
//
// The three built-in names are recognized by pointer so that a default policy costs no
// allocation; every other name is owned by the policy. A copy always owns what it copied, so a
// copied default never shares the global.

#include <cstring>

#include "dds_c/dds_string.h"
#include "dds_c/qos/discovery_config_qos_presentation.h"
#include "dds_c/types/dds_log.h"
#include "pres/participant/flow_controller.h"

// Keeps a publish mode policy's kind and flow controller name, and turns them into a writer
// property's flow controller pointer and back. Initialization must come first, because the
// default, finalize, copy and read-back paths may release the name already held. A new name is
// duplicated before the old one is released. Going to the property, kind and name collapse into
// one pointer, null for synchronous; coming back, the presence of that pointer decides the kind
// and the controller supplies the name.
const char *const DDS_DEFAULT_FLOW_CONTROLLER_NAME = "DDS_DEFAULT_FLOW_CONTROLLER_NAME";
const char *const DDS_FIXED_RATE_FLOW_CONTROLLER_NAME = "DDS_FIXED_RATE_FLOW_CONTROLLER_NAME";
const char *const DDS_ON_DEMAND_FLOW_CONTROLLER_NAME = "DDS_ON_DEMAND_FLOW_CONTROLLER_NAME";

namespace {

// Compares addresses, not text: a heap string that spells DDS_DEFAULT_FLOW_CONTROLLER_NAME is not
// built-in and gets freed. Comparing text instead would leak the copies of the default that
// storeCopy makes.
bool DDSPublishMode_isBuiltinName(const char *name) {
    return name == DDS_DEFAULT_FLOW_CONTROLLER_NAME || name == DDS_FIXED_RATE_FLOW_CONTROLLER_NAME ||
           name == DDS_ON_DEMAND_FLOW_CONTROLLER_NAME;
}

// The constants must not reach DDS_String_free. Null is not a built-in name, so it is passed on
// like an owned one. The field must therefore hold null, one of the three pointers, or a string
// that DDS_String_free may release.
void DDSPublishMode_freeOwnedName(DDS_PublishModeQosPolicy *self) {
    if (!DDSPublishMode_isBuiltinName(self->flow_controller_name)) {
        DDS_String_free(self->flow_controller_name);
    }
    // Leaves no dangling pointer, so a repeated finalize does not release the same string twice.
    self->flow_controller_name = nullptr;
}

// Replaces the name by an owned copy of name; on failure the old name stays.
bool DDSPublishMode_storeCopy(DDS_PublishModeQosPolicy *self, const char *name) {
    char *copy = nullptr;
    // A null name is not a failure: copy stays null and the policy's name is cleared.
    if (name != nullptr) {
        copy = DDS_String_dup(name);
        if (copy == nullptr) {
            return false;
        }
    }
    // Released only after the duplicate exists, so name may even point into the string being
    // replaced.
    DDSPublishMode_freeOwnedName(self);
    self->flow_controller_name = copy;
    return true;
}

// An empty string counts as no name, just like null: the consistency check then skips the lookup
// and the conversion falls back to the default controller.
bool DDSPublishMode_hasName(const DDS_PublishModeQosPolicy *self) {
    return self->flow_controller_name != nullptr && self->flow_controller_name[0] != '\0';
}

DDS_ReturnCode_t DDSPublishMode_badSelf(const char *methodName) {
    DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_ERROR, methodName, &DDS_LOG_BAD_PARAMETER_s, "self");
    return DDS_RETCODE_BAD_PARAMETER;
}

DDS_Boolean DDSPublishMode_inconsistent(const char *what) {
    DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_WARNING, "DDS_PublishModeQosPolicy_is_consistentI",
                 &DDS_LOG_BAD_PARAMETER_s, what);
    return DDS_BOOLEAN_FALSE;
}

}  // namespace

// Overwrites the name without releasing it, so it suits raw memory; on a policy that owns a name,
// that string would leak.
DDS_ReturnCode_t DDS_PublishModeQosPolicy_initialize(DDS_PublishModeQosPolicy *self) {
    if (self == nullptr) {
        return DDSPublishMode_badSelf("DDS_PublishModeQosPolicy_initialize");
    }
    self->kind = DDS_SYNCHRONOUS_PUBLISH_MODE_QOS;
    self->flow_controller_name = nullptr;
    return DDS_RETCODE_OK;
}

// Releases the current name first, so the policy must already be initialized.
DDS_ReturnCode_t DDS_PublishModeQosPolicy_get_default(DDS_PublishModeQosPolicy *self) {
    if (self == nullptr) {
        return DDSPublishMode_badSelf("DDS_PublishModeQosPolicy_get_default");
    }
    DDSPublishMode_freeOwnedName(self);
    self->kind = DDS_SYNCHRONOUS_PUBLISH_MODE_QOS;
    // The cast only fits the field's type; the constant's text must not be written through it.
    self->flow_controller_name = const_cast<char *>(DDS_DEFAULT_FLOW_CONTROLLER_NAME);
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_PublishModeQosPolicy_finalize(DDS_PublishModeQosPolicy *self) {
    if (self == nullptr) {
        return DDSPublishMode_badSelf("DDS_PublishModeQosPolicy_finalize");
    }
    // The kind stays as it was and the name becomes null, so the policy can be filled again
    // without another initialize.
    DDSPublishMode_freeOwnedName(self);
    return DDS_RETCODE_OK;
}

DDS_PublishModeQosPolicy *DDS_PublishModeQosPolicy_copy(DDS_PublishModeQosPolicy *self,
                                                        const DDS_PublishModeQosPolicy *src) {
    static const char *const METHOD_NAME = "DDS_PublishModeQosPolicy_copy";
    if (self == nullptr || src == nullptr) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s,
                     self == nullptr ? "self" : "src");
        return nullptr;
    }
    // Taken before the name, so when the name cannot be duplicated self has the source's kind and
    // its own old name, and null is returned.
    self->kind = src->kind;
    // Equal pointers mean a policy copied onto itself, two null names or the same constant on both
    // sides; the name then stays as it is.
    if (self->flow_controller_name != src->flow_controller_name &&
        !DDSPublishMode_storeCopy(self, src->flow_controller_name)) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_COPY_FAILURE_s,
                     "flow_controller_name");
        return nullptr;
    }
    return self;
}

DDS_Boolean DDS_PublishModeQosPolicy_is_consistentI(const DDS_PublishModeQosPolicy *self,
                                                    PRESParticipant *participant, REDAWorker *worker) {
    // The kind plays no part here: a synchronous policy that names an unknown controller is
    // rejected too. Without a participant the name passes unchecked.
    if (participant != nullptr && DDSPublishMode_hasName(self)) {
        int32_t failReason = 0;
        if (PRESParticipant_lookupFlowController(participant, &failReason, self->flow_controller_name,
                                                 worker) == nullptr) {
            return DDSPublishMode_inconsistent("flow_controller_name not found");
        }
    }
    if (self->kind != DDS_SYNCHRONOUS_PUBLISH_MODE_QOS && self->kind != DDS_ASYNCHRONOUS_PUBLISH_MODE_QOS) {
        return DDSPublishMode_inconsistent("kind");
    }
    return DDS_BOOLEAN_TRUE;
}

DDS_ReturnCode_t DDS_PublishModeQosPolicy_to_presentation_qos_policy(const DDS_PublishModeQosPolicy *self,
                                                                     PRESPsWriterProperty *property,
                                                                     PRESParticipant *participant,
                                                                     REDAWorker *worker) {
    // Cleared first, so that a synchronous policy, or an asynchronous one without a participant,
    // leaves no earlier controller behind.
    property->flowController = nullptr;
    if (self->kind != DDS_ASYNCHRONOUS_PUBLISH_MODE_QOS) {
        return DDS_RETCODE_OK;
    }
    const char *name =
        DDSPublishMode_hasName(self) ? self->flow_controller_name : DDS_DEFAULT_FLOW_CONTROLLER_NAME;
    if (participant != nullptr) {
        int32_t failReason = 0;
        property->flowController =
            PRESParticipant_lookupFlowController(participant, &failReason, name, worker);
    }
    // Also reached when participant is null: an asynchronous policy cannot be converted without
    // one.
    if (property->flowController == nullptr) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_WARNING,
                     "DDS_PublishModeQosPolicy_to_presentation_qos_policy", &DDS_LOG_BAD_PARAMETER_s,
                     "flow_controller_name");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_PublishModeQosPolicy_from_presentation_qos_policy(DDS_PublishModeQosPolicy *self,
                                                                       const PRESPsWriterProperty *property,
                                                                       REDAWorker *worker) {
    static const char *const METHOD_NAME = "DDS_PublishModeQosPolicy_from_presentation_qos_policy";
    // Used for a synchronous property, which carries no name: a policy with a synchronous kind and
    // a custom name comes back with the default name.
    const char *name = DDS_DEFAULT_FLOW_CONTROLLER_NAME;
    if (property->flowController != nullptr) {
        self->kind = DDS_ASYNCHRONOUS_PUBLISH_MODE_QOS;
        name = PRESFlowController_getName(property->flowController, worker);
        if (name == nullptr) {
            DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_WARNING, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s,
                         "no flow_controller_name");
            return DDS_RETCODE_BAD_PARAMETER;
        }
    } else {
        self->kind = DDS_SYNCHRONOUS_PUBLISH_MODE_QOS;
    }
    // Releases the old name, so self must be initialized; even the default constant is stored as a
    // heap copy.
    if (!DDSPublishMode_storeCopy(self, name)) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_GET_FAILURE_s,
                     "flow_controller_name");
        return DDS_RETCODE_OUT_OF_RESOURCES;
    }
    return DDS_RETCODE_OK;
}
