// Changing a participant's QoS. No single copy of the QoS exists after creation: each part keeps
// the policies it was built from and judges the new record against them. Every part but the
// presentation one only compares, so all comparisons run first and the presentation participant
// is changed last: a refused change leaves the participant exactly as it was (the presentation
// part refreshes its cached discovery policy, so the multicast receive addresses must be compared
// before it runs, or a change of them could never be seen).

#include <cstring>

#include "dds_c/dds_domain_participant.h"
#include "dds_c/dds_domain_participant_factory.h"
#include "dds_c/dds_participant_default_qos.h"
#include "dds_c/participant/participant_accessors.h"
#include "dds_c/participant/participant_factory_profiles.h"
#include "dds_c/participant/participant_globals.h"
#include "dds_c/participant/participant_impl.h"
#include "dds_c/participant/xml_configuration_services.h"
#include "dds_c/qos/participant_qos_presentation.h"
#include "dds_c/types/dds_log.h"

namespace {

// The text has one %s, so a call with this template must pass exactly one string: the name of the
// refused policy.
const QAVLogMessageTemplate DDS_QOS_CHANGE_LOG_IMMUTABLE_s = {
    0x020F3E01, "ERROR: Trying to change immutable policy %s\n"};
const QAVLogMessageTemplate DDS_QOS_CHANGE_LOG_TEXT_s = {0x020F3E02, "%s\n"};

template <typename... Arguments>
void DDSQosChange_log(const char *methodName, const QAVLogMessageTemplate *messageTemplate,
                      Arguments... arguments) {
    DDSLog_logIf(DDS_SUBMODULE_MASK_DOMAIN, QAVLog_LEVEL_ERROR, methodName, messageTemplate, arguments...);
}

// A working record that is finalized on every path.
struct DDSQosChange_WorkingQos {
    DDS_DomainParticipantQos qos;
    DDSQosChange_WorkingQos() {
        // Initialization starts from zeroed memory, so no field holds an indeterminate value when
        // the initializer or, later, the destructor reads it.
        memset(static_cast<void *>(&qos), 0, sizeof(qos));
        DDS_DomainParticipantQos_initialize(&qos);
    }
    ~DDSQosChange_WorkingQos() { DDS_DomainParticipantQos_finalize(&qos); }
    // Copying is deleted because a memberwise copy could leave two destructors finalizing the same
    // buffers.
    DDSQosChange_WorkingQos(const DDSQosChange_WorkingQos &) = delete;
    DDSQosChange_WorkingQos &operator=(const DDSQosChange_WorkingQos &) = delete;
};

// Exclusive areas, database and transports: built before the presentation participant.
DDS_ReturnCode_t DDSQosChange_checkLowerParts(DDS_DomainParticipant *participant,
                                              const DDS_DomainParticipantQos *qos, REDAWorker *worker,
                                              const char *methodName) {
    // The part judges the new policy against what it was built with. Whatever failure code it
    // returns, the caller sees DDS_RETCODE_IMMUTABLE_POLICY; the same holds for the database and
    // transport checks below. The first refusal ends the checks, so only one policy is logged per
    // call.
    if (DDS_DomainParticipantConcurrency_set_qos(&participant->concurrency, &qos->exclusive_area) !=
        DDS_RETCODE_OK) {
        DDSQosChange_log(methodName, &DDS_QOS_CHANGE_LOG_IMMUTABLE_s, "exclusive_area");
        return DDS_RETCODE_IMMUTABLE_POLICY;
    }
    if (DDS_DomainParticipantDatabase_set_qos(&participant->database, &qos->database, worker) !=
        DDS_RETCODE_OK) {
        DDSQosChange_log(methodName, &DDS_QOS_CHANGE_LOG_IMMUTABLE_s, "database");
        return DDS_RETCODE_IMMUTABLE_POLICY;
    }
    if (DDS_DomainParticipantConfigurator_set_qos(&participant->configurator, qos, worker) !=
        DDS_RETCODE_OK) {
        DDSQosChange_log(methodName, &DDS_QOS_CHANGE_LOG_IMMUTABLE_s, "transport configuration QoS");
        return DDS_RETCODE_IMMUTABLE_POLICY;
    }
    return DDS_RETCODE_OK;
}

// The service's limits, the reserved index, discovery's receive addresses and the partition limit.
DDS_ReturnCode_t DDSQosChange_checkUpperParts(DDS_DomainParticipant *participant,
                                              const DDS_DomainParticipantQos *qos, REDAWorker *worker,
                                              const char *methodName) {
    // The record sizes kept at creation are passed along, so the service judges the new limits
    // with the same entity layout the participant was built with.
    if (DDS_DomainParticipantService_set_qos(
            &participant->service, qos, &participant->presentation.record_sizes, worker) != DDS_RETCODE_OK) {
        DDSQosChange_log(methodName, &DDS_LOG_SET_FAILURE_s, "publish/subscribe service QoS");
        return DDS_RETCODE_IMMUTABLE_POLICY;
    }
    // A negative id asks for no particular index and passes. With participant_index 3, the ids -1
    // and 3 pass and 4 is refused; while participant_index is still -1, an id of 0 or more is
    // refused.
    if (qos->wire_protocol.participant_id >= 0 &&
        qos->wire_protocol.participant_id != participant->participant_index) {
        DDSQosChange_log(methodName, &DDS_LOG_SET_FAILURE_s,
                         "immutable policy: discovery QoS (participant_index)");
        return DDS_RETCODE_IMMUTABLE_POLICY;
    }
    // The discovery part compares against a record holding the cached (current) discovery policy.
    DDS_DomainParticipantQos current;
    // This is a bitwise copy, so buffers referenced by the record stay shared with qos, and after
    // the next assignment current may share others with the cached policy. It therefore has no
    // finalize call and must not outlive this function.
    memcpy(static_cast<void *>(&current), qos, sizeof(current));
    current.discovery = participant->presentation.discovery;
    // The first argument carries the current policy and the second the requested one; swapping
    // them would reverse the roles in the comparison.
    if (DDS_DomainParticipantDiscovery_set_qosI(
            &current, const_cast<DDS_DiscoveryQosPolicy *>(&qos->discovery)) != DDS_RETCODE_OK) {
        DDSQosChange_log(methodName, &DDS_LOG_SET_FAILURE_s, "discovery QoS");
        return DDS_RETCODE_IMMUTABLE_POLICY;
    }
    // Only equality passes: a lower partition limit is refused just like a higher one.
    if (qos->resource_limits.max_partitions != participant->max_partitions) {
        DDSQosChange_log(methodName, &DDS_LOG_SET_FAILURE_s,
                         "immutable policy: resource_limits QoS (max_partitions)");
        return DDS_RETCODE_IMMUTABLE_POLICY;
    }
    return DDS_RETCODE_OK;
}

// Runs both groups of checks, then the one step that changes something. A new check belongs before
// the presentation call, since a refusal after it would come too late to leave the participant
// untouched.
DDS_ReturnCode_t DDSQosChange_apply(DDS_DomainParticipant *participant, const DDS_DomainParticipantQos *qos,
                                    REDAWorker *worker, const char *methodName) {
    DDS_ReturnCode_t result = DDSQosChange_checkLowerParts(participant, qos, worker, methodName);
    if (result == DDS_RETCODE_OK) {
        result = DDSQosChange_checkUpperParts(participant, qos, worker, methodName);
    }
    if (result != DDS_RETCODE_OK) {
        return result;
    }
    // The participant's own globals come first, then the shared instance. Their id generator lets
    // the presentation part resolve an rtps_host_id of zero; when neither globals exist, NULL is
    // passed instead.
    DDS_DomainParticipantGlobals *globals =
        participant->globals != nullptr ? participant->globals : DDS_DomainParticipantGlobals_get_instanceI();
    // Unlike the checks above, this return code is passed on unchanged, so the caller can receive
    // something other than DDS_RETCODE_IMMUTABLE_POLICY from here.
    result = DDS_DomainParticipantPresentation_set_qos(
        &participant->presentation, globals != nullptr ? globals->app_id_generator : nullptr, qos, worker);
    if (result != DDS_RETCODE_OK) {
        DDSQosChange_log(methodName, &DDS_LOG_SET_FAILURE_s, "participant QoS");
    }
    return result;
}

// Step 4 to 7: the record to apply (the factory's default for the sentinel), its consistency, the
// user-object settings that never change, then the parts.
DDS_ReturnCode_t DDSQosChange_run(DDS_DomainParticipant *self, const DDS_DomainParticipantQos *qos,
                                  REDAWorker *worker, const char *methodName) {
    // Declared at function scope because qos may point into it until the parts have run; the
    // destructor then finalizes it on each return path.
    DDSQosChange_WorkingQos working;
    // The sentinel is recognized by its address, not its contents, so it must be replaced before
    // anything reads the record through qos.
    if (qos == DDS_PARTICIPANT_QOS_DEFAULT) {
        if (DDS_DomainParticipantFactory_get_default_participant_qos(
                DDS_DomainParticipant_get_participant_factoryI(self), &working.qos) != DDS_RETCODE_OK) {
            DDSQosChange_log(methodName, &DDS_LOG_GET_FAILURE_s, "default participant QoS");
            return DDS_RETCODE_ERROR;
        }
        qos = &working.qos;
    }
    // The check sees the caller's own values, including its user_object settings, because those
    // are replaced only further down.
    if (!DDS_DomainParticipantQos_is_consistentI(qos, self->presentation.participant, worker)) {
        DDSQosChange_log(methodName, &DDS_LOG_INCONSISTENT_QOS);
        return DDS_RETCODE_INCONSISTENT_POLICY;
    }
    // The caller's record is const, so it is copied before a field is overwritten. After the
    // sentinel branch qos already is the working record, and the copy is skipped.
    if (qos != &working.qos && DDS_DomainParticipantQos_copy(&working.qos, qos) != DDS_RETCODE_OK) {
        DDSQosChange_log(methodName, &DDS_LOG_COPY_FAILURE_s, "qos");
        return DDS_RETCODE_ERROR;
    }
    // Differing user_object values are silently replaced by those fixed at creation, so they cause
    // no immutable-policy refusal.
    working.qos.user_object = self->user_object_qos;
    return DDSQosChange_apply(self, &working.qos, worker, methodName);
}

// The participant QoS of a profile element: a profile's, a participant_qos element's, or the
// built-in default for any other element. NULL (logged) when none can be had.
const DDS_DomainParticipantQos *DDSQosChange_qosOfElement(QAVXMLObject *element,
                                                          DDS_DomainParticipantQos *builtin,
                                                          const char *methodName) {
    const DDS_XMLConfigurationServices *xml = DDS_XMLConfigurationServices_get();
    const DDS_DomainParticipantQos *qos = nullptr;
    // Without the XML services tag stays NULL, both name comparisons are skipped, and the built-in
    // default is used.
    const char *tag = xml != nullptr ? xml->get_tag_name(element) : nullptr;
    if (tag != nullptr && strcmp(tag, "qos_profile") == 0) {
        qos = xml->profile_get_participant_qos_no_topic(element, nullptr);
    } else if (tag != nullptr && strcmp(tag, "participant_qos") == 0) {
        qos = xml->participant_qos_get_dds_qos(element);
    } else if (DDS_DomainParticipantQos_get_defaultI(builtin) == DDS_RETCODE_OK) {
        qos = builtin;
    }
    if (qos == nullptr) {
        DDSQosChange_log(methodName, &DDS_QOS_CHANGE_LOG_TEXT_s, "unexpected error");
    }
    return qos;
}

// Steps 3 to 6 of the profile change, under the factory mutex.
DDS_ReturnCode_t DDSQosChange_withProfileLocked(DDS_DomainParticipant *self,
                                                DDS_DomainParticipantFactory *factory, const char *library,
                                                const char *profile, const char *methodName) {
    // A NULL profile replaces both names: the library passed in is dropped for the one belonging
    // to the default profile. For example, library "A" with a NULL profile does not search "A"
    // unless the default profile lives there.
    if (profile == nullptr) {
        profile = DDS_DomainParticipant_get_default_profile(self);
        library = DDS_DomainParticipant_get_default_profile_library(self);
        if (profile == nullptr) {
            DDSQosChange_log(methodName, &DDS_PROFILES_LOG_NOT_FOUND_s, "profile");
            return DDS_RETCODE_ERROR;
        }
    }
    // Reached with a NULL library either from the caller, who named only a profile, or from a
    // default profile that has no library of its own.
    if (library == nullptr) {
        library = DDS_DomainParticipant_get_default_library(self);
        if (library == nullptr) {
            DDSQosChange_log(methodName, &DDS_PROFILES_LOG_NOT_FOUND_s, "library");
            return DDS_RETCODE_ERROR;
        }
    }
    QAVXMLObject *element = DDS_DomainParticipantFactory_lookup_library_elementI(factory, library, profile);
    if (element == nullptr) {
        DDSQosChange_log(methodName, &DDS_PROFILES_LOG_PROFILE_NOT_FOUND_ss, library, profile);
        return DDS_RETCODE_ERROR;
    }
    // Must outlive qos, which may point into it, so it is declared here and not inside the helper.
    DDSQosChange_WorkingQos builtin;
    const DDS_DomainParticipantQos *qos = DDSQosChange_qosOfElement(element, &builtin.qos, methodName);
    if (qos == nullptr) {
        return DDS_RETCODE_ERROR;
    }
    // Applying the record while the factory mutex is held means the profile element it may come
    // from is still under that lock. The call goes through the public function and so repeats its
    // checks, copy and monitoring notification.
    const DDS_ReturnCode_t result = DDS_DomainParticipant_set_qos(self, qos);
    if (result != DDS_RETCODE_OK) {
        DDSQosChange_log(methodName, &DDS_LOG_SET_FAILURE_s, "qos");
    }
    return result;
}

}  // namespace

DDS_ReturnCode_t DDS_DomainParticipant_set_qos(DDS_DomainParticipant *self,
                                               const DDS_DomainParticipantQos *qos) {
    const char *const METHOD_NAME = "DDS_DomainParticipant_set_qos";
    if (self == nullptr) {
        DDSQosChange_log(METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, "self");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // Built only after the NULL check, since it takes the address of a member of self. It stays in
    // scope for the rest of the function, so later log messages fall within this activity.
    DDS_EntityActivityGuard labels(&self->as_entity, nullptr, &DDS_ACTIVITY_SET_QOS);
    if (qos == nullptr) {
        DDSQosChange_log(METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, "qos");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    REDAWorker *worker = DDS_DomainParticipant_get_workerI(self);
    if (worker == nullptr) {
        DDSQosChange_log(METHOD_NAME, &DDS_LOG_GET_FAILURE_s, "worker");
        return DDS_RETCODE_ERROR;
    }
    const DDS_ReturnCode_t result = DDSQosChange_run(self, qos, worker, METHOD_NAME);
    const DDS_DomainParticipantMonitoringListener *monitoring =
        self->monitoring_listener_set ? &self->monitoring_listener : nullptr;
    // The listener hears only of changes that were applied. When the change comes through a
    // profile, this call runs with the factory mutex still held.
    if (result == DDS_RETCODE_OK) {
        DDS_DomainParticipantMonitoringListener_call(monitoring, participant_set_qos_after, self);
    }
    return result;
}

DDS_ReturnCode_t DDS_DomainParticipant_set_qos_with_profile(DDS_DomainParticipant *self,
                                                            const char *library_name,
                                                            const char *profile_name) {
    const char *const METHOD_NAME = "DDS_DomainParticipant_set_qos_with_profile";
    if (self == nullptr) {
        DDSQosChange_log(METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, "self");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    DDS_DomainParticipantFactory *factory = DDS_DomainParticipant_get_participant_factoryI(self);
    if (DDS_DomainParticipantFactory_lockI(factory) != 0) {
        DDSQosChange_log(METHOD_NAME, &DDS_LOG_FAILURE_s, "lock factory");
        return DDS_RETCODE_ERROR;
    }
    // The locked work sits in its own function so that its many early returns all come back here
    // and reach the unlock.
    const DDS_ReturnCode_t result =
        DDSQosChange_withProfileLocked(self, factory, library_name, profile_name, METHOD_NAME);
    // A failed unlock is only logged: the QoS change has already been decided, and its result is
    // what the caller gets.
    if (DDS_DomainParticipantFactory_unlockI(factory) != 0) {
        DDSQosChange_log(METHOD_NAME, &DDS_LOG_FAILURE_s, "lock factory");
    }
    return result;
}
