// The entity name policy: the participant's name.
//
// A policy starts out pointing at the constant placeholder, which lives in read-only memory: no
// operation may free or write it, so each one that would recognizes it first and drops the
// pointer instead. Every other name is a DDS string the policy owns.
//
// The presentation layer writes names into buffers the policy hands it, up to its 255-character
// limit and the terminator. The policy cannot ask a heap block for its size, so a block it hands
// over or writes into is first made large enough (reallocated, keeping its text), rather than
// trusted to have been allocated that large.

#include <algorithm>
#include <cstring>

#include "dds_c/dds_string.h"
#include "dds_c/qos/data_qos_presentation.h"
#include "dds_c/types/dds_log.h"
#include "platform/osapi/heap.h"

extern "C" const char DDS_ENTITY_NAME_QOS_POLICY_PLACEHOLDER[] = "[ENTITY]";

namespace {

constexpr size_t DDS_ENTITY_NAME_BUFFER_SIZE = DDS_ENTITY_NAME_QOS_POLICY_NAME_MAX_LENGTH + 1;

bool DDSEntityName_isPlaceholder(const char *name) {
    return name == DDS_ENTITY_NAME_QOS_POLICY_PLACEHOLDER;
}

// An owned string, neither NULL nor the placeholder.
bool DDSEntityName_isOwned(const char *name) {
    return name != nullptr && !DDSEntityName_isPlaceholder(name);
}

DDS_ReturnCode_t DDSEntityName_badParameter(const char *methodName, const char *argument) {
    DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_ERROR, methodName, &DDS_LOG_BAD_PARAMETER_s, argument);
    return DDS_RETCODE_BAD_PARAMETER;
}

// Makes the owned *name a block of at least size octets that still holds its text.
bool DDSEntityName_growOwned(char **name, size_t size) {
    const size_t needed = std::max(size, strlen(*name) + 1);
    return needed <= static_cast<size_t>(INT32_MAX) && QAVOsapiHeap_reallocateString(name, needed) != nullptr;
}

void DDSEntityName_outOfResources(const char *methodName) {
    DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_WARNING, methodName, &DDS_LOG_OUT_OF_RESOURCES_s,
                 "participant name");
}

}  // namespace

extern "C" DDS_ReturnCode_t DDS_EntityNameQosPolicy_initialize(DDS_EntityNameQosPolicy *self) {
    if (self == nullptr) {
        return DDSEntityName_badParameter("DDS_EntityNameQosPolicy_initialize", "self");
    }
    self->name = const_cast<char *>(DDS_ENTITY_NAME_QOS_POLICY_PLACEHOLDER);
    return DDS_RETCODE_OK;
}

extern "C" DDS_ReturnCode_t DDS_EntityNameQosPolicy_finalize(DDS_EntityNameQosPolicy *self) {
    if (self == nullptr) {
        return DDSEntityName_badParameter("DDS_EntityNameQosPolicy_finalize", "self");
    }
    if (DDSEntityName_isOwned(self->name)) {
        DDS_String_free(self->name);
    }
    self->name = nullptr;
    return DDS_RETCODE_OK;
}

extern "C" DDS_ReturnCode_t DDS_EntityNameQosPolicy_finalizeI(DDS_EntityNameQosPolicy *self) {
    if (self == nullptr) {
        return DDSEntityName_badParameter("DDS_EntityNameQosPolicy_finalizeI", "self");
    }
    // The built-in topic data hold only names they copied; the placeholder is still spared,
    // because freeing it would hand read-only memory to the heap.
    if (!DDSEntityName_isPlaceholder(self->name)) {
        DDS_String_free(self->name);
    }
    self->name = nullptr;
    return DDS_RETCODE_OK;
}

extern "C" DDS_EntityNameQosPolicy *DDS_EntityNameQosPolicy_copy(DDS_EntityNameQosPolicy *self,
                                                                 const DDS_EntityNameQosPolicy *from) {
    const char *const METHOD_NAME = "DDS_EntityNameQosPolicy_copy";
    if (self == nullptr || from == nullptr) {
        DDSEntityName_badParameter(METHOD_NAME, self == nullptr ? "self" : "from");
        return nullptr;
    }
    if (self->name == from->name) {
        return self;
    }
    if (DDSEntityName_isPlaceholder(self->name)) {
        self->name = nullptr;  // not ours to free
    }
    if (from->name == nullptr) {
        DDS_String_replace(&self->name, nullptr);  // frees what the destination held
        return self;
    }
    if (DDS_String_replace(&self->name, from->name) == nullptr) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_COPY_FAILURE_s,
                     "name");
        return nullptr;
    }
    return self;
}

extern "C" int DDS_EntityNameQosPolicy_copy_no_allocI(DDS_EntityNameQosPolicy *self,
                                                      const DDS_EntityNameQosPolicy *from) {
    if (from->name == nullptr) {
        if (DDSEntityName_isPlaceholder(self->name)) {
            return 1;
        }
        if (self->name != nullptr) {
            self->name[0] = '\0';
        }
        return 0;
    }
    if (!DDSEntityName_isOwned(self->name)) {
        return 1;
    }
    const size_t length = strnlen(from->name, DDS_ENTITY_NAME_BUFFER_SIZE);
    if (length >= DDS_ENTITY_NAME_BUFFER_SIZE) {
        return 1;
    }
    memmove(self->name, from->name, length + 1);
    return 0;
}

extern "C" DDS_Boolean DDS_EntityNameQosPolicy_is_consistentI(const DDS_EntityNameQosPolicy *self) {
    if (self->name == nullptr) {
        return DDS_BOOLEAN_TRUE;
    }
    return strnlen(self->name, DDS_ENTITY_NAME_BUFFER_SIZE) < DDS_ENTITY_NAME_BUFFER_SIZE ? DDS_BOOLEAN_TRUE
                                                                                          : DDS_BOOLEAN_FALSE;
}

int DDS_EntityNameQosPolicy_setup_presentation_policyI(DDS_EntityNameQosPolicy *self, char **presentationName,
                                                       DDS_Long maximumLength) {
    const char *const METHOD_NAME = "DDS_EntityNameQosPolicy_setup_presentation_policyI";
    const size_t size = maximumLength > 0 ? static_cast<size_t>(maximumLength) + 1 : 1;
    if (DDSEntityName_isOwned(self->name)) {
        if (!DDSEntityName_growOwned(&self->name, size)) {
            DDSEntityName_outOfResources(METHOD_NAME);
            return 1;
        }
    } else {
        char *buffer = DDS_String_alloc(size - 1);  // zero-filled
        if (buffer == nullptr) {
            DDSEntityName_outOfResources(METHOD_NAME);
            return 1;
        }
        self->name = buffer;
    }
    *presentationName = self->name;
    return 0;
}

int DDS_EntityNameQosPolicy_from_participant_property(DDS_EntityNameQosPolicy *self,
                                                      const PRESParticipantProperty *property) {
    const char *const METHOD_NAME = "DDS_EntityNameQosPolicy_from_participant_property";
    const char *source = property->participantName;
    if (self->name == source) {
        return 0;
    }
    if (DDSEntityName_isPlaceholder(self->name)) {
        self->name = nullptr;
    }
    if (source == nullptr) {
        if (self->name != nullptr) {
            self->name[0] = '\0';
        }
        return 0;
    }
    const bool allocated = self->name == nullptr;
    if (allocated) {
        self->name = DDS_String_alloc(DDS_ENTITY_NAME_QOS_POLICY_NAME_MAX_LENGTH);
    } else if (!DDSEntityName_growOwned(&self->name, DDS_ENTITY_NAME_BUFFER_SIZE)) {
        DDSEntityName_outOfResources(METHOD_NAME);
        return 1;
    }
    if (self->name == nullptr) {
        DDSEntityName_outOfResources(METHOD_NAME);
        return 1;
    }
    const size_t length = strnlen(source, DDS_ENTITY_NAME_BUFFER_SIZE);
    if (length >= DDS_ENTITY_NAME_BUFFER_SIZE) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_WARNING, METHOD_NAME, &DDS_LOG_FAILURE_s,
                     "copy name");
        return 1;
    }
    memcpy(self->name, source, length + 1);
    return 0;
}
