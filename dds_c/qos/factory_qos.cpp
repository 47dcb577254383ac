// The participant factory QoS: autoenable, the per-thread object limit and the QoS profile
// sources.
//
// The per-thread object limit sizes the process-wide worker factory, which every factory of the
// process shares once the first one has obtained it: from then on the limit can only be read,
// and before that no factory may ask for more than the worker factory was made for.

#include "dds_c/dds_participant_qos.h"
#include "dds_c/types/dds_log.h"

namespace {

// Inclusive upper bound of max_objects_per_thread: with the lower bound of 1, a limit of
// 1000000000 is accepted and 1000000001 is refused.
constexpr DDS_Long DDS_MAX_OBJECTS_PER_THREAD_MAX = 1000000000;

// Logged when finalizing a list fails even though the list had just reported that it owns its
// buffer.
const QAVLogMessageTemplate DDS_FACTORY_QOS_LOG_SEQUENCE_NOT_OWNER = {
    0x020F3F00, "ERROR: Sequence does not own element buffer\n"};
const QAVLogMessageTemplate DDS_FACTORY_QOS_LOG_IMMUTABLE_POLICY_s = {
    0x020F3F01, "ERROR: Trying to change immutable policy %s\n"};

// Hands back the return code so that a caller can report a NULL argument and leave in one
// statement.
DDS_ReturnCode_t DDSFactoryQos_badParameter(const char *methodName, const char *argument) {
    DDSLog_logIf(DDS_SUBMODULE_MASK_DOMAIN, QAVLog_LEVEL_ERROR, methodName, &DDS_LOG_BAD_PARAMETER_s,
                 argument);
    return DDS_RETCODE_BAD_PARAMETER;
}

// The submodule is a parameter because one bad limit is reported twice: by the limit's own check
// under QOS, then by the check of the whole factory QoS under DOMAIN.
void DDSFactoryQos_warnInconsistent(uint32_t submoduleBit, const char *methodName, const char *name) {
    DDSLog_logIf(submoduleBit, QAVLog_LEVEL_WARNING, methodName, &DDS_LOG_INCONSISTENT_POLICY_s, name);
}

// The lists are initialized without being finalized first, so this is for a record whose lists
// hold nothing yet. None of the steps reports a failure.
void DDSProfileQos_writeDefault(DDS_ProfileQosPolicy *self) {
    DDS_StringSeq_initialize(&self->string_profile);
    DDS_StringSeq_initialize(&self->url_profile);
    self->skip_current_dir = DDS_BOOLEAN_FALSE;
    self->skip_env_var = DDS_BOOLEAN_FALSE;
    self->skip_resource_dir = DDS_BOOLEAN_FALSE;
    DDS_StringSeq_initialize(&self->profile_dtd);
}

// The first profile list that cannot be copied, in copy order, or NULL when all were.
const char *DDSProfileQos_copyLists(DDS_ProfileQosPolicy *self, const DDS_ProfileQosPolicy *from) {
    // The walk stops at the first failure and undoes nothing. If url_profile fails, string_profile
    // already holds the new strings and profile_dtd has not been touched.
    if (DDS_StringSeq_copy(&self->string_profile, &from->string_profile) == nullptr) {
        return "string_profile";
    }
    if (DDS_StringSeq_copy(&self->url_profile, &from->url_profile) == nullptr) {
        return "url_profile";
    }
    if (DDS_StringSeq_copy(&self->profile_dtd, &from->profile_dtd) == nullptr) {
        return "profile_dtd";
    }
    return nullptr;
}

// Handles one list on its own and returns nothing, so trouble with one list does not keep
// DDS_ProfileQosPolicy_finalize from reaching the next.
void DDSProfileQos_finalizeList(DDS_StringSeq *list) {
    // A list the application lent stays the application's: freeing it here would free its
    // strings under it.
    if (!DDS_StringSeq_has_ownership(list)) {
        return;
    }
    if (!DDS_StringSeq_finalize(list)) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_ERROR, "DDS_ProfileQosPolicy_finalize",
                     &DDS_FACTORY_QOS_LOG_SEQUENCE_NOT_OWNER);
    }
}

}  // namespace

// Returns self on success and NULL on failure. The flags are written before the lists, so a failed
// copy still leaves the new flags in self. A failing list is not named in the log here, unlike in
// DDS_DomainParticipantFactoryQos_copy.
extern "C" DDS_ProfileQosPolicy *DDS_ProfileQosPolicy_copy(DDS_ProfileQosPolicy *self,
                                                           const DDS_ProfileQosPolicy *from) {
    const char *const METHOD_NAME = "DDS_ProfileQosPolicy_copy";
    if (self == nullptr || from == nullptr) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s,
                     self == nullptr ? "self" : "from");
        return nullptr;
    }
    self->skip_current_dir = from->skip_current_dir;
    self->skip_env_var = from->skip_env_var;
    self->skip_resource_dir = from->skip_resource_dir;
    // The helper's NULL means that no list failed, the reverse of what NULL means to this
    // function's own caller.
    return DDSProfileQos_copyLists(self, from) == nullptr ? self : nullptr;
}

// NULL is accepted silently here, whereas DDS_DomainParticipantFactoryQos_finalize reports it
// before it would get this far.
extern "C" void DDS_ProfileQosPolicy_finalize(DDS_ProfileQosPolicy *self) {
    if (self == nullptr) {
        return;
    }
    DDSProfileQos_finalizeList(&self->string_profile);
    DDSProfileQos_finalizeList(&self->url_profile);
    DDSProfileQos_finalizeList(&self->profile_dtd);
}

// The argument is not read, so the profile can never be the reason the factory QoS is found
// inconsistent.
extern "C" DDS_Boolean DDS_ProfileQosPolicy_is_consistentI(const DDS_ProfileQosPolicy *) {
    // Any list of sources is acceptable here: a source that cannot be loaded is reported when
    // the profiles are loaded.
    return DDS_BOOLEAN_TRUE;
}

extern "C" DDS_Boolean DDS_SystemResourceLimitsQosPolicy_is_consistentI(
    const DDS_SystemResourceLimitsQosPolicy *self) {
    // Zero and negative values are refused too; there is no special value for unlimited. For
    // example 1024 passes, while 0 and -1 do not.
    if (self->max_objects_per_thread < 1 || self->max_objects_per_thread > DDS_MAX_OBJECTS_PER_THREAD_MAX) {
        DDSFactoryQos_warnInconsistent(DDS_SUBMODULE_MASK_QOS,
                                       "DDS_SystemResourceLimitsQosPolicy_is_consistentI",
                                       "max_objects_per_thread");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

// Writes the same values as DDS_DomainParticipantFactoryQos_get_defaultI, each from its own
// literals, so a changed default has to be changed in both.
extern "C" DDS_ReturnCode_t DDS_DomainParticipantFactoryQos_initialize(
    DDS_DomainParticipantFactoryQos *self) {
    if (self == nullptr) {
        return DDSFactoryQos_badParameter("DDS_DomainParticipantFactoryQos_initialize", "self");
    }
    self->entity_factory.autoenable_created_entities = DDS_BOOLEAN_TRUE;
    // Lies within 1..1000000000, so an untouched default record passes the consistency check.
    self->resource_limits.max_objects_per_thread = 1024;
    DDSProfileQos_writeDefault(&self->profile);
    return DDS_RETCODE_OK;
}

// Sets the record up from scratch, as initialize does, rather than copying into existing lists;
// only the reported method and argument names differ.
extern "C" DDS_ReturnCode_t DDS_DomainParticipantFactoryQos_get_defaultI(
    DDS_DomainParticipantFactoryQos *self) {
    if (self == nullptr) {
        return DDSFactoryQos_badParameter("DDS_DomainParticipantFactoryQos_get_defaultI", "qos (NULL)");
    }
    self->entity_factory.autoenable_created_entities = DDS_BOOLEAN_TRUE;
    self->resource_limits.max_objects_per_thread = 1024;
    DDSProfileQos_writeDefault(&self->profile);
    return DDS_RETCODE_OK;
}

extern "C" DDS_ReturnCode_t DDS_DomainParticipantFactoryQos_copy(
    DDS_DomainParticipantFactoryQos *self, const DDS_DomainParticipantFactoryQos *from) {
    const char *const METHOD_NAME = "DDS_DomainParticipantFactoryQos_copy";
    if (self == nullptr) {
        return DDSFactoryQos_badParameter(METHOD_NAME, "out");
    }
    if (from == nullptr) {
        return DDSFactoryQos_badParameter(METHOD_NAME, "in");
    }
    // These two policies and the three flags are plain assignments that cannot fail; only the
    // string lists can, and they come last.
    self->entity_factory = from->entity_factory;
    self->resource_limits = from->resource_limits;
    self->profile.skip_current_dir = from->profile.skip_current_dir;
    self->profile.skip_env_var = from->profile.skip_env_var;
    self->profile.skip_resource_dir = from->profile.skip_resource_dir;
    // The lists are copied through the helper rather than DDS_ProfileQosPolicy_copy because the
    // helper returns the name of the list that failed, which the log message needs.
    const char *failedList = DDSProfileQos_copyLists(&self->profile, &from->profile);
    if (failedList != nullptr) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_DOMAIN, QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_COPY_FAILURE_s,
                     failedList);
        // At this point self is a mixture: limits, autoenable and flags are already the new ones,
        // along with any list copied before the failure. It still has to be finalized.
        return DDS_RETCODE_ERROR;
    }
    return DDS_RETCODE_OK;
}

// Only the profile's string lists are released; the other members keep their values.
extern "C" DDS_ReturnCode_t DDS_DomainParticipantFactoryQos_finalize(DDS_DomainParticipantFactoryQos *self) {
    if (self == nullptr) {
        return DDSFactoryQos_badParameter("DDS_DomainParticipantFactoryQos_finalize", "self");
    }
    DDS_ProfileQosPolicy_finalize(&self->profile);
    return DDS_RETCODE_OK;
}

// Stops at the first policy found wrong, so the log names one policy even if several are bad. The
// argument is dereferenced without a NULL test.
extern "C" DDS_Boolean DDS_DomainParticipantFactoryQos_is_consistentI(
    const DDS_DomainParticipantFactoryQos *qos) {
    const char *const METHOD_NAME = "DDS_DomainParticipantFactoryQos_is_consistentI";
    if (!DDS_SystemResourceLimitsQosPolicy_is_consistentI(&qos->resource_limits)) {
        DDSFactoryQos_warnInconsistent(DDS_SUBMODULE_MASK_DOMAIN, METHOD_NAME, "resource_limits");
        return DDS_BOOLEAN_FALSE;
    }
    if (!DDS_ProfileQosPolicy_is_consistentI(&qos->profile)) {
        DDSFactoryQos_warnInconsistent(DDS_SUBMODULE_MASK_DOMAIN, METHOD_NAME, "profile");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

// Works in one of two modes. When locked, only current is compared and limit is ignored; otherwise
// only limit counts and current is ignored. The 1..1000000000 range is not tested here, but by the
// consistency check.
extern "C" DDS_Boolean DDS_DomainParticipantFactoryQos_check_immutableI(
    const DDS_DomainParticipantFactoryQos *current, const DDS_DomainParticipantFactoryQos *new_qos,
    DDS_Boolean locked, DDS_Long limit) {
    const char *const METHOD_NAME = "DDS_DomainParticipantFactoryQos_check_immutableI";
    const DDS_Long wanted = new_qos->resource_limits.max_objects_per_thread;
    if (locked) {
        // Any difference is refused, a decrease included: with 1024 in force, both 512 and 2048
        // fail and only 1024 passes.
        if (wanted != current->resource_limits.max_objects_per_thread) {
            DDSLog_logIf(DDS_SUBMODULE_MASK_DOMAIN, QAVLog_LEVEL_ERROR, METHOD_NAME,
                         &DDS_FACTORY_QOS_LOG_IMMUTABLE_POLICY_s, "resource_limits.max_objects_per_thread");
            return DDS_BOOLEAN_FALSE;
        }
        return DDS_BOOLEAN_TRUE;
    }
    // Before the lock only an increase is refused: with a limit of 1024, both 512 and 1024 pass
    // and 2048 fails.
    if (wanted > limit) {
        // This message is printed directly, so the level mask is tested by hand. Only the printing
        // depends on the mask; the refusal does not.
        if ((QAVLog_maskWord(QAVLog_g_maskDds.levelMask) & QAVLog_LEVEL_ERROR) != 0) {
            QAVLog_print(
                "%s:resource_limits.max_objects_per_thread was already set to %d by another "
                "DomainParticipantFactory and cannot be increased to %d\n",
                METHOD_NAME, limit, wanted);
        }
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}
