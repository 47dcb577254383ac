// The participant QoS record: initial values, defaults, deep copy and finalization.
//
// A copy checks every member it copies. A member whose copy failed would otherwise leave the
// record half old and half new while the caller, told that all went well, went on to build a
// participant from it; so the first member that cannot be copied stops the copy and is named,
// whatever kind of member it is.

#include "dds_c/dds_participant_qos.h"
#include "dds_c/qos/data_qos_presentation.h"
#include "dds_c/types/dds_log.h"

namespace {

// Logs the named argument at error level and answers DDS_RETCODE_BAD_PARAMETER, so that a null
// check can log and leave in one return statement. The caller hands in its own name, so the log
// shows the public function and not this helper.
DDS_ReturnCode_t DDSParticipantQos_badParameter(const char *methodName, const char *argument) {
    DDSLog_logIf(DDS_SUBMODULE_MASK_DOMAIN, QAVLog_LEVEL_ERROR, methodName, &DDS_LOG_BAD_PARAMETER_s,
                 argument);
    return DDS_RETCODE_BAD_PARAMETER;
}

// ---- copy: one step per member, in copy order ----

// The name of the member that could not be copied, or NULL when it was.
typedef const char *(*DDSParticipantQosCopyStep)(DDS_DomainParticipantQos *self,
                                                 const DDS_DomainParticipantQos *from);

// These three policies are copied by assignment, so a pointer inside one of them would be shared
// with from and not duplicated. Nothing here can fail; the constant nullptr is there because the
// step signature asks for an answer.
const char *DDSParticipantQos_copyPlainMembers(DDS_DomainParticipantQos *self,
                                               const DDS_DomainParticipantQos *from) {
    self->entity_factory = from->entity_factory;
    self->wire_protocol = from->wire_protocol;
    self->transport_builtin = from->transport_builtin;
    return nullptr;
}

// The meaning of null flips here: a null from the policy's copy is a failure, while a null from
// the step is success. The other steps that call a policy's copy function follow the same pattern.
const char *DDSParticipantQos_copyDefaultUnicast(DDS_DomainParticipantQos *self,
                                                 const DDS_DomainParticipantQos *from) {
    return DDS_TransportUnicastQosPolicy_copy(&self->default_unicast, &from->default_unicast) == nullptr
               ? "default_unicast"
               : nullptr;
}

const char *DDSParticipantQos_copyDiscovery(DDS_DomainParticipantQos *self,
                                            const DDS_DomainParticipantQos *from) {
    return DDS_DiscoveryQosPolicy_copy(&self->discovery, &from->discovery) == nullptr ? "discovery" : nullptr;
}

// Assigned as a whole, so a plain field added to the policy is copied without a change here. A
// field that owned memory would need a copy function of its own and a step that can fail.
const char *DDSParticipantQos_copyResourceLimits(DDS_DomainParticipantQos *self,
                                                 const DDS_DomainParticipantQos *from) {
    self->resource_limits = from->resource_limits;
    return nullptr;
}

const char *DDSParticipantQos_copyEvent(DDS_DomainParticipantQos *self,
                                        const DDS_DomainParticipantQos *from) {
    return DDS_EventQosPolicy_copy(&self->event, &from->event) == nullptr ? "event" : nullptr;
}

const char *DDSParticipantQos_copyReceiverPool(DDS_DomainParticipantQos *self,
                                               const DDS_DomainParticipantQos *from) {
    return DDS_ReceiverPoolQosPolicy_copy(&self->receiver_pool, &from->receiver_pool) == nullptr
               ? "receiver_pool"
               : nullptr;
}

const char *DDSParticipantQos_copyDatabase(DDS_DomainParticipantQos *self,
                                           const DDS_DomainParticipantQos *from) {
    return DDS_DatabaseQosPolicy_copy(&self->database, &from->database) == nullptr ? "database" : nullptr;
}

const char *DDSParticipantQos_copyDiscoveryConfig(DDS_DomainParticipantQos *self,
                                                  const DDS_DomainParticipantQos *from) {
    return DDS_DiscoveryConfigQosPolicy_copy(&self->discovery_config, &from->discovery_config) == nullptr
               ? "discovery_config"
               : nullptr;
}

// Both are copied by value. A pointer held in the user object policy would afterwards be shared by
// the two records, and DDS_DomainParticipantQos_finalize releases neither member.
const char *DDSParticipantQos_copyUserObjectAndArea(DDS_DomainParticipantQos *self,
                                                    const DDS_DomainParticipantQos *from) {
    self->user_object = from->user_object;
    self->exclusive_area = from->exclusive_area;
    return nullptr;
}

// The name is a pointer that finalize hands to the name policy's own finalizer. A plain assignment
// would leave two records holding one string, and both would pass it on for release, so the
// policy's copy does the work.
const char *DDSParticipantQos_copyName(DDS_DomainParticipantQos *self, const DDS_DomainParticipantQos *from) {
    return DDS_EntityNameQosPolicy_copy(&self->participant_name, &from->participant_name) == nullptr
               ? "participant_name"
               : nullptr;
}

const char *DDSParticipantQos_copyProtocol(DDS_DomainParticipantQos *self,
                                           const DDS_DomainParticipantQos *from) {
    self->protocol = from->protocol;
    return nullptr;
}

// First step of the tail: it runs only after the user data was copied or deliberately left out.
const char *DDSParticipantQos_copyProperty(DDS_DomainParticipantQos *self,
                                           const DDS_DomainParticipantQos *from) {
    return DDS_PropertyQosPolicy_copy(&self->property, &from->property) == nullptr ? "property" : nullptr;
}

// Only the plugin_data pointer travels, not what it points to. Both records then refer to the same
// plug-in data, and finalizing either one leaves it alone.
const char *DDSParticipantQos_copyTypeSupport(DDS_DomainParticipantQos *self,
                                              const DDS_DomainParticipantQos *from) {
    self->type_support = from->type_support;
    return nullptr;
}

// The members before the user data, and those after it.
const DDSParticipantQosCopyStep DDS_PARTICIPANT_QOS_COPY_HEAD[] = {
    DDSParticipantQos_copyPlainMembers,
    DDSParticipantQos_copyDefaultUnicast,
    DDSParticipantQos_copyDiscovery,
    DDSParticipantQos_copyResourceLimits,
    DDSParticipantQos_copyEvent,
    DDSParticipantQos_copyReceiverPool,
    DDSParticipantQos_copyDatabase,
    DDSParticipantQos_copyDiscoveryConfig,
    DDSParticipantQos_copyUserObjectAndArea,
    DDSParticipantQos_copyName,
    DDSParticipantQos_copyProtocol,
};
// The list is split in two because the user data copy, which depends on a flag, sits between the
// halves. A step added to either array is run without further changes, since the runner takes the
// length from the array type.
const DDSParticipantQosCopyStep DDS_PARTICIPANT_QOS_COPY_TAIL[] = {
    DDSParticipantQos_copyProperty,
    DDSParticipantQos_copyTypeSupport,
};

// Runs the steps in array order and stops at the first one that answers a name. If the event copy
// fails, for example, the fifth step of the head answers "event", the four before it have already
// changed self, and the receiver pool and all later members keep what self held.
template <size_t N>
const char *DDSParticipantQos_runCopySteps(const DDSParticipantQosCopyStep (&steps)[N],
                                           DDS_DomainParticipantQos *self,
                                           const DDS_DomainParticipantQos *from) {
    for (DDSParticipantQosCopyStep step : steps) {
        const char *failed = step(self, from);
        if (failed != nullptr) {
            return failed;
        }
    }
    return nullptr;
}

// Strings the three stages together: head, user data, tail. The user data copy is not a table step
// because it needs the extra flag, which the step signature has no place for. The answer is the
// failed member's name, or null when everything asked for was copied.
const char *DDSParticipantQos_copyMembers(DDS_DomainParticipantQos *self,
                                          const DDS_DomainParticipantQos *from, DDS_Boolean copyUserData) {
    const char *failed = DDSParticipantQos_runCopySteps(DDS_PARTICIPANT_QOS_COPY_HEAD, self, from);
    if (failed != nullptr) {
        return failed;
    }
    // With copyUserData false the second operand is never evaluated: self keeps its own user data,
    // and that counts as success.
    if (copyUserData && DDS_UserDataQosPolicy_copy(&self->user_data, &from->user_data) == nullptr) {
        return "user_data";
    }
    return DDSParticipantQos_runCopySteps(DDS_PARTICIPANT_QOS_COPY_TAIL, self, from);
}

// ---- defaults ----

// The members after discovery, which are written only once the discovery default succeeded.
void DDSParticipantQos_writeDefaultsAfterDiscovery(DDS_DomainParticipantQos *self) {
    DDS_DomainParticipantResourceLimitsQosPolicy_get_default(&self->resource_limits);
    DDS_EventQosPolicy_get_default(&self->event);
    DDS_ReceiverPoolQosPolicy_get_default(&self->receiver_pool);
    DDS_DatabaseQosPolicy_get_default(&self->database);
    DDS_DiscoveryConfigQosPolicy_get_default(&self->discovery_config);
    DDS_UserObjectQosPolicy_get_default(&self->user_object);
    // The same pair of values that DDS_DomainParticipantQos_initialize writes, so an initialized
    // record and a default one agree on the exclusive area.
    self->exclusive_area.use_shared_exclusive_area = DDS_BOOLEAN_FALSE;
    self->exclusive_area.level = -1;
    DDS_PropertyQosPolicy_det_default(&self->property);
    // The default name is the shared placeholder constant itself, not an allocated copy. The cast
    // only fits it to the field's type, so nothing may write through this pointer. An initialized
    // record has a null name instead.
    self->participant_name.name = const_cast<char *>(DDS_ENTITY_NAME_QOS_POLICY_PLACEHOLDER);
    self->type_support.plugin_data = nullptr;
}

}  // namespace

// Gives every policy member a starting value without releasing what was there: the name pointer,
// for one, is simply overwritten with null. It is therefore meant for a fresh record or one
// already finalized; on a record in use, an owned name would be lost.
extern "C" DDS_ReturnCode_t DDS_DomainParticipantQos_initialize(DDS_DomainParticipantQos *self) {
    if (self == nullptr) {
        return DDSParticipantQos_badParameter("DDS_DomainParticipantQos_initialize", "self");
    }
    DDS_UserDataQosPolicy_initialize(&self->user_data);
    self->entity_factory.autoenable_created_entities = DDS_BOOLEAN_TRUE;
    // The wire protocol starts from its defaults already here, through the same call that
    // DDS_DomainParticipantQos_get_defaultI makes.
    DDS_WireProtocolQosPolicy_get_default(&self->wire_protocol);
    self->transport_builtin.mask = DDS_TRANSPORTBUILTIN_MASK_DEFAULT;
    DDS_TransportUnicastSettingsSeq_initialize(&self->default_unicast.value);
    DDS_DiscoveryQosPolicy_initialize(&self->discovery);
    // The initializer macro fills a static constant once, and the member is then assigned from it.
    // The user object below is handled the same way.
    static const DDS_DomainParticipantResourceLimitsQosPolicy RESOURCE_LIMITS =
        DDS_DomainParticipantResourceLimitsQosPolicy_INITIALIZER;
    self->resource_limits = RESOURCE_LIMITS;
    DDS_EventQosPolicy_initialize(&self->event);
    DDS_ReceiverPoolQosPolicy_initialize(&self->receiver_pool);
    DDS_DatabaseQosPolicy_initialize(&self->database);
    DDS_DiscoveryConfigQosPolicy_initialize(&self->discovery_config);
    self->exclusive_area.use_shared_exclusive_area = DDS_BOOLEAN_FALSE;
    self->exclusive_area.level = -1;
    DDS_PropertyQosPolicy_initialize(&self->property);
    self->participant_name.name = nullptr;
    static const DDS_UserObjectQosPolicy USER_OBJECT = DDS_UserObjectQosPolicy_INITIALIZER;
    self->user_object = USER_OBJECT;
    self->protocol.vendor_specific_entity = DDS_BOOLEAN_FALSE;
    self->type_support.plugin_data = nullptr;
    return DDS_RETCODE_OK;
}

// Writes the defaults in two stages, with discovery between them as the one step whose result is
// checked. Callers must look at the return code: DDS_RETCODE_OK is the only answer that means the
// whole record was written.
extern "C" DDS_ReturnCode_t DDS_DomainParticipantQos_get_defaultI(DDS_DomainParticipantQos *self) {
    if (self == nullptr) {
        return DDSParticipantQos_badParameter("DDS_DomainParticipantQos_get_defaultI", "self");
    }
    DDS_TopicDataQosPolicy_get_default(&self->user_data);
    self->entity_factory.autoenable_created_entities = DDS_BOOLEAN_TRUE;
    DDS_WireProtocolQosPolicy_get_default(&self->wire_protocol);
    self->transport_builtin.mask = DDS_TRANSPORTBUILTIN_MASK_DEFAULT;
    DDS_TransportUnicastSettingsSeq_initialize(&self->default_unicast.value);
    const DDS_ReturnCode_t discoveryResult = DDS_DiscoveryQosPolicy_get_default(&self->discovery);
    // The discovery code is passed on unchanged. At this point the members before discovery
    // already hold defaults, while the resource limits and the others in the second stage still
    // hold whatever they had before the call.
    if (discoveryResult != DDS_RETCODE_OK) {
        return discoveryResult;
    }
    DDSParticipantQos_writeDefaultsAfterDiscovery(self);
    return DDS_RETCODE_OK;
}

// Neither pointer is checked here, so both must be valid; DDS_DomainParticipantQos_copy makes
// those checks first. The failed member's name goes to the log only, and the caller gets
// DDS_RETCODE_ERROR whichever member it was. Nothing is rolled back, so after an error self must
// not be taken for either the old or the new QoS.
extern "C" DDS_ReturnCode_t DDS_DomainParticipantQos_copyI(DDS_DomainParticipantQos *self,
                                                           const DDS_DomainParticipantQos *from,
                                                           DDS_Boolean copy_user_data) {
    const char *failed = DDSParticipantQos_copyMembers(self, from, copy_user_data);
    if (failed != nullptr) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_DOMAIN, QAVLog_LEVEL_ERROR, "DDS_DomainParticipantQos_copyI",
                     &DDS_LOG_COPY_FAILURE_s, failed);
        return DDS_RETCODE_ERROR;
    }
    return DDS_RETCODE_OK;
}

// The checked form of the copy, always with the user data. The log calls the arguments "out" and
// "in", which stand for self and from.
extern "C" DDS_ReturnCode_t DDS_DomainParticipantQos_copy(DDS_DomainParticipantQos *self,
                                                          const DDS_DomainParticipantQos *from) {
    const char *const METHOD_NAME = "DDS_DomainParticipantQos_copy";
    if (self == nullptr) {
        return DDSParticipantQos_badParameter(METHOD_NAME, "out");
    }
    if (from == nullptr) {
        return DDSParticipantQos_badParameter(METHOD_NAME, "in");
    }
    return DDS_DomainParticipantQos_copyI(self, from, DDS_BOOLEAN_TRUE);
}

// Finalizes the members that have a finalizer of their own. Those copied by assignment, such as
// the resource limits, the user object and the type support, are left as they are, so whatever
// their pointers refer to stays with its owner. A new member that owns memory needs a line here as
// well as a copy step.
extern "C" DDS_ReturnCode_t DDS_DomainParticipantQos_finalize(DDS_DomainParticipantQos *self) {
    if (self == nullptr) {
        return DDSParticipantQos_badParameter("DDS_DomainParticipantQos_finalize", "self");
    }
    DDS_UserDataQosPolicy_finalize(&self->user_data);
    DDS_TransportUnicastQosPolicy_finalize(&self->default_unicast);
    DDS_DiscoveryQosPolicy_finalize(&self->discovery);
    DDS_EventQosPolicy_finalize(&self->event);
    DDS_ReceiverPoolQosPolicy_finalize(&self->receiver_pool);
    DDS_DatabaseQosPolicy_finalize(&self->database);
    DDS_PropertyQosPolicy_finalize(&self->property);
    DDS_EntityNameQosPolicy_finalize(&self->participant_name);
    DDS_DiscoveryConfigQosPolicy_finalize(&self->discovery_config);
    return DDS_RETCODE_OK;
}
