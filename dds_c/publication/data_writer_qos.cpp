// A data writer's QoS (read back from the presentation writer, changed there, or taken from a
// profile) and its listener.
//
// set_qos checks in a fixed order: consistency, support, the keyless resource rule, then the
// policies this layer keeps fixed, and only then hands the rest to the presentation layer,
// which refuses changes to the policies it holds immutable once the writer is enabled.

#include <cstdio>

#include "dds_c/dds_participant_default_qos.h"
#include "dds_c/dds_qos_profiles.h"
#include "dds_c/entity/participant_factory_services.h"
#include "dds_c/entity/topic_impl.h"
#include "dds_c/participant/participant_accessors.h"
#include "dds_c/participant/participant_entities.h"
#include "dds_c/participant/participant_impl.h"
#include "dds_c/participant/participant_monitoring_listener.h"
#include "dds_c/publication/data_writer_impl.h"
#include "dds_c/publication/publisher_impl.h"
#include "dds_c/qos/writer_qos_presentation.h"
#include "dds_c/types/dds_log.h"
#include "dds_c/types/presentation_conversions.h"
#include "pres/service/ps_endpoint_change.h"
#include "pres/service/ps_local_endpoint.h"

// The publication submodule mask is fixed here; what follows the method is a message template and
// the arguments its format asks for.
#define DDSDataWriter_log(level, method, ...) \
    DDSLog_logIf(DDS_SUBMODULE_MASK_PUBLICATION, level, method, __VA_ARGS__)

namespace {

// Each template pairs a message number with a format. The ending of the name tells how many
// strings a call must add: _s one, _ss two, none for no argument.
const QAVLogMessageTemplate DDS_LOG_IMMUTABLE_POLICY_s = {0x020F0001,
                                                          "ERROR: Trying to change immutable policy %s\n"};
// Sends the reader of the log to the WARN level, where the policies in conflict are named, as in
// the keyless check below.
const QAVLogMessageTemplate DDS_LOG_INCONSISTENT_QOS = {
    0x020F0028, "ERROR: Inconsistent QoS (more information at WARN verbosity level)\n"};
const QAVLogMessageTemplate DDS_LOG_INCONSISTENT_POLICIES_ss = {0x020F002A,
                                                                "inconsistent QoS policies: %s and %s\n"};
const QAVLogMessageTemplate DDS_LOG_UNSUPPORTED = {0x020F0026, "unsupported\n"};
const QAVLogMessageTemplate DDS_LOG_NOT_FOUND_s = {0x020F0037, "ERROR: %s not found\n"};
// The library comes first and the profile second, so the arguments must be given in that order.
const QAVLogMessageTemplate DDS_LOG_PROFILE_NOT_FOUND_ss = {0x020F0038,
                                                            "ERROR: Profile '%s::%s' not found\n"};

// A local QoS record finalized on every path.
struct DDSDataWriterQosHolder {
    // The member is zeroed before the constructor's body runs, so DDS_DataWriterQos_initialize
    // starts from a cleared record.
    DDS_DataWriterQos qos = {};
    DDSDataWriterQosHolder() { DDS_DataWriterQos_initialize(&qos); }
    ~DDSDataWriterQosHolder() { DDS_DataWriterQos_finalize(&qos); }
    // A copy would share what the record owns, and two destructors would then finalize it twice.
    DDSDataWriterQosHolder(const DDSDataWriterQosHolder &) = delete;
    DDSDataWriterQosHolder &operator=(const DDSDataWriterQosHolder &) = delete;
};

// Drops the low octet of the object id, which in RTPS holds the entity kind, and keeps the 24-bit
// key: 0x00001203 gives 0x12.
uint32_t DDSDataWriter_entityKey(const DDS_DataWriter *self) {
    return self->presentation_writer->head.guid.objectId >> 8;
}

// The first of the writer's fixed policies that qos changes, by its name in the message; NULL
// when none does. rtps_object_id 0 stands for the present key.
const char *DDSDataWriter_changedImmutablePolicy(DDS_DataWriter *self, const DDS_DataWriterQos *qos) {
    // The comparison functions are given a pointer without const; this function itself writes
    // nothing through it.
    auto *q = const_cast<DDS_DataWriterQos *>(qos);
    // The order of these tests decides the message: when several policies differ, only the first
    // one is named.
    if (!DDS_TransportSelectionQosPolicy_is_equalI(&self->transport_selection, &q->transport_selection)) {
        return "selection";
    }
    if (!DDS_TransportUnicastQosPolicy_is_equalI(&self->unicast, &q->unicast)) {
        return "unicast";
    }
    if (!DDS_TransportEncapsulationQosPolicy_is_equalI(&self->encapsulation, &q->encapsulation)) {
        return "encapsulation";
    }
    if (!DDS_MultiChannelQosPolicy_is_equalI(&self->multi_channel, &q->multi_channel)) {
        return "multi_channel";
    }
    // Both sides are reduced to zero or nonzero, so 1 and 2 count as the same setting.
    if ((qos->protocol.vendor_specific_entity != 0) != (self->vendor_specific_entity != 0)) {
        return "protocol.vendor_specific_entity";
    }
    // The value is a key without the kind octet, so it is compared with the shifted id. A QoS read
    // with DDS_DataWriter_get_qos carries the present key and therefore passes.
    if (qos->protocol.rtps_object_id != 0 &&
        static_cast<uint32_t>(qos->protocol.rtps_object_id) != DDSDataWriter_entityKey(self)) {
        return "protocol";
    }
    return nullptr;
}

// Steps 5 to 9 of set_qos: what the QoS must be before the presentation layer sees it.
DDS_ReturnCode_t DDSDataWriter_checkNewQos(DDS_DataWriter *self, const DDS_DataWriterQos *qos,
                                           const char *method) {
    DDS_DomainParticipant *participant = self->as_entity.participant;
    // Handed over by address to be filled in, and kept in the same scope as entityParticipant,
    // which is built along with it.
    DDS_DomainParticipantResourceLimitsQosPolicy limits;
    const DDSEntityQosParticipant entityParticipant = DDS_DataWriter_qos_participantI(participant, &limits);
    // The first check, so a QoS that contradicts itself is reported as inconsistent even if it
    // also asks for something unsupported or immutable.
    if (!DDS_DataWriterQos_is_consistentI(qos, &entityParticipant, &self->automatic_object_id)) {
        DDSDataWriter_log(QAVLog_LEVEL_ERROR, method, &DDS_LOG_INCONSISTENT_QOS);
        return DDS_RETCODE_INCONSISTENT_POLICY;
    }
    if (!DDS_DataWriterQos_is_supportedI(qos)) {
        DDSDataWriter_log(QAVLog_LEVEL_ERROR, method, &DDS_LOG_UNSUPPORTED);
        return DDS_RETCODE_UNSUPPORTED;
    }
    // Zero means a type without key, the case that the resource rule below is about.
    DDS_Long keyKind = 0;
    const DDS_ReturnCode_t keyResult =
        DDS_TopicDescription_get_key_kind(DDS_DataWriter_get_topic_descriptionI(self), &keyKind);
    // The code of the failed lookup is passed on, not replaced by one about the QoS.
    if (keyResult != DDS_RETCODE_OK) {
        DDSDataWriter_log(QAVLog_LEVEL_ERROR, method, &DDS_LOG_GET_s, "key kind");
        return keyResult;
    }
    // Without key there is one instance: it cannot hold fewer samples than the writer.
    const DDS_ResourceLimitsQosPolicy &limitsQos = qos->resource_limits;
    // With max_samples 100, a limit per instance of 100 or DDS_LENGTH_UNLIMITED passes. 10 is
    // refused, and so is 200, because the test is for equality and not for size.
    if (keyKind == 0 && limitsQos.max_samples_per_instance != limitsQos.max_samples &&
        limitsQos.max_samples_per_instance != DDS_LENGTH_UNLIMITED) {
        // The warning names the two settings, and the error after it is the general message that
        // refers to this level.
        DDSDataWriter_log(QAVLog_LEVEL_WARNING, method, &DDS_LOG_INCONSISTENT_POLICIES_ss, "max_samples",
                          "max_samples_per_instance");
        DDSDataWriter_log(QAVLog_LEVEL_ERROR, method, &DDS_LOG_INCONSISTENT_QOS);
        return DDS_RETCODE_INCONSISTENT_POLICY;
    }
    // Comes last, so a policy is called immutable only in a QoS that was otherwise acceptable.
    if (const char *changed = DDSDataWriter_changedImmutablePolicy(self, qos)) {
        DDSDataWriter_log(QAVLog_LEVEL_ERROR, method, &DDS_LOG_IMMUTABLE_POLICY_s, changed);
        return DDS_RETCODE_IMMUTABLE_POLICY;
    }
    return DDS_RETCODE_OK;
}

// Steps 10 to 14: the presentation writer takes the QoS.
DDS_ReturnCode_t DDSDataWriter_applyQos(DDS_DataWriter *self, const DDS_DataWriterQos *qos,
                                        const char *method, const DDS_EntityHookRecord *hooks,
                                        void *hookValue) {
    DDS_DomainParticipant *participant = self->as_entity.participant;
    REDAWorker *worker = DDS_DomainParticipant_get_workerI(participant);
    // Tested before the property is built, so this return has nothing to release.
    if (!DDS_DomainParticipant_is_operation_legalI(participant, nullptr, DDS_BOOLEAN_TRUE, nullptr, worker)) {
        DDSDataWriter_log(QAVLog_LEVEL_ERROR, method, &DDS_LOG_ILLEGAL_OPERATION);
        return DDS_RETCODE_ILLEGAL_OPERATION;
    }
    DDS_DomainParticipantResourceLimitsQosPolicy limits;
    const DDSEntityQosParticipant entityParticipant = DDS_DataWriter_qos_participantI(participant, &limits);
    // Starts from the defaults, so the property is in a defined state even if the conversion stops
    // partway.
    PRESPsWriterProperty property = PRES_PS_WRITER_PROPERTY_DEFAULT;
    DDS_ReturnCode_t result = DDS_DataWriterQos_to_presentation_qosI(const_cast<DDS_DataWriterQos *>(qos),
                                                                     &property, &entityParticipant);
    // The property is released on this path too, since a failed conversion may already have filled
    // part of it.
    if (result != DDS_RETCODE_OK) {
        DDS_DataWriterQos_release_presentation_qosI(&property);
        DDSDataWriter_log(QAVLog_LEVEL_ERROR, method, &DDS_LOG_FAILURE_s, "interpret writer QoS");
        return result;
    }
    // Given a meaning only by a failed call, and read only in that branch.
    int32_t failReason = PRES_RETCODE_OK;
    // This is where the presentation layer can refuse a policy; its reason is translated into the
    // DDS return code.
    if (!PRESPsService_setLocalEndpointProperty(self->presentation_writer->head.service, &failReason,
                                                &self->presentation_writer->head, &property, worker)) {
        DDSDataWriter_log(QAVLog_LEVEL_ERROR, method, &DDS_LOG_SET_FAILURE_s, "writer QoS");
        // Only the result is recorded, without returning, because the property must still be
        // released and the hook still called.
        result = DDS_ReturnCode_from_presentation_return_codeI(failReason);
    }
    // Must wait until the presentation call has finished, as that call reads the property.
    DDS_DataWriterQos_release_presentation_qosI(&property);
    // Called whether the presentation layer took the QoS or refused it. It receives the result and
    // the value that the earlier hook returned, or NULL if there was none.
    if (hooks != nullptr && hooks->after_datawriter_set_qos != nullptr) {
        hooks->after_datawriter_set_qos(self, result, hookValue, hooks->hook_data);
    }
    return result;
}

}  // namespace

// Builds the answer in layers: the publisher's default for the topic, then what the presentation
// writer holds, then the policies kept in this object, and last the object key.
DDS_ReturnCode_t DDS_DataWriter_get_qos(DDS_DataWriter *self, DDS_DataWriterQos *qos) {
    static const char *const METHOD_NAME = "DDS_DataWriter_get_qos";
    if (self == nullptr || qos == nullptr) {
        DDSDataWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s,
                          self == nullptr ? "self" : "qos");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    DDS_DomainParticipant *participant = self->as_entity.participant;
    REDAWorker *worker = DDS_DomainParticipant_get_workerI(participant);
    DDS_EntityActivityGuard activity(&self->as_entity, worker, &DDS_ACTIVITY_GET_QOS);
    // Here the writer's own exclusive area is passed, whereas DDSDataWriter_applyQos passes none.
    if (!DDS_DomainParticipant_is_operation_legalI(participant, self->as_entity.exclusive_area,
                                                   DDS_BOOLEAN_FALSE, nullptr, worker)) {
        DDSDataWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_ILLEGAL_OPERATION);
        return DDS_RETCODE_ILLEGAL_OPERATION;
    }
    // The default can depend on the topic, so the lookup needs the name of the topic this writer
    // belongs to.
    const char *topicName = DDS_TopicDescription_get_name(DDS_DataWriter_get_topic_descriptionI(self));
    // Fills the caller's record before the stored values are laid over it. A failure here returns
    // at once, as no property has been prepared yet.
    if (DDS_Publisher_get_default_datawriter_qos_w_topic_name(self->publisher, qos, topicName) !=
        DDS_RETCODE_OK) {
        DDSDataWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_GET_FAILURE_s, "default datawriter qos");
        return DDS_RETCODE_ERROR;
    }
    PRESPsWriterProperty property = PRES_PS_WRITER_PROPERTY_DEFAULT;
    DDS_ReturnCode_t result = DDS_RETCODE_OK;
    // The property is prepared with the participant's maximum lengths for user data and properties
    // before the presentation layer writes into it.
    if (DDS_DataWriterQos_setup_presentation_qosI(qos, &property, participant->writer_user_data_max_length,
                                                  participant->writer_property_list_max_length,
                                                  participant->writer_property_string_max_length) !=
        DDS_RETCODE_OK) {
        DDSDataWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_FAILURE_s, "prepare QoS");
        // From here on a failure only sets the result: the branches exclude one another and all
        // lead to the finalize call at the end.
        result = DDS_RETCODE_ERROR;
    } else if (!PRESPsService_getLocalEndpointProperty(self->presentation_writer->head.service, &property,
                                                       &self->presentation_writer->head, worker)) {
        DDSDataWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_GET_FAILURE_s, "QoS");
        result = DDS_RETCODE_ERROR;
    } else {
        DDS_DomainParticipantResourceLimitsQosPolicy limits;
        const DDSEntityQosParticipant entityParticipant =
            DDS_DataWriter_qos_participantI(participant, &limits);
        // Transport selection, unicast, encapsulation, multi-channel and the vendor flag are taken
        // from the writer object and not from the property. They are the policies that
        // DDSDataWriter_changedImmutablePolicy compares.
        if (DDS_DataWriterQos_from_presentation_qos(
                qos, &property, &self->transport_selection, &self->unicast, &self->encapsulation,
                &self->multi_channel, self->vendor_specific_entity, &entityParticipant) != DDS_RETCODE_OK) {
            DDSDataWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_COPY_FAILURE_s, "QoS");
            result = DDS_RETCODE_ERROR;
        } else {
            // Reports the key actually in use, so that the record can be given back to
            // DDS_DataWriter_set_qos without seeming to change it.
            qos->protocol.rtps_object_id = static_cast<DDS_UnsignedLong>(DDSDataWriter_entityKey(self));
        }
    }
    // Reached after success and after each failure since the property was declared, so the
    // property is finalized once on every such path.
    DDS_DataWriterQos_finalize_presentation_qosI(&property);
    return result;
}

DDS_ReturnCode_t DDS_DataWriter_set_qos(DDS_DataWriter *self, const DDS_DataWriterQos *qos) {
    static const char *const METHOD_NAME = "DDS_DataWriter_set_qos";
    if (self == nullptr || qos == nullptr) {
        DDSDataWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s,
                          self == nullptr ? "self" : "qos");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // Read only after the null check, as are all later uses of self.
    DDS_DomainParticipant *participant = self->as_entity.participant;
    DDS_EntityActivityGuard activity(&self->as_entity, DDS_DomainParticipant_get_workerI(participant),
                                     &DDS_ACTIVITY_SET_QOS);
    const DDS_EntityHookRecord *hooks = DDS_DomainParticipant_get_entity_hooksI(participant);
    // Stays NULL when there is no earlier hook, and is passed on to the later one in that state.
    void *hookValue = nullptr;
    // Runs before the default is resolved, so the hook may be given DDS_DATAWRITER_QOS_DEFAULT
    // itself and not a filled record.
    if (hooks != nullptr && hooks->before_datawriter_set_qos != nullptr) {
        hookValue = hooks->before_datawriter_set_qos(self, qos, hooks->hook_data);
    }
    // Declared outside the branch because qos may point into it until the function ends.
    DDSDataWriterQosHolder defaults;
    // The default is recognized by its address, not its content. It has to be replaced before the
    // checks, which read the fields of the record.
    if (qos == DDS_DATAWRITER_QOS_DEFAULT) {
        const DDS_ReturnCode_t got = DDS_Publisher_get_default_datawriter_qos_w_topic_name(
            self->publisher, &defaults.qos,
            DDS_TopicDescription_get_name(DDS_DataWriter_get_topic_descriptionI(self)));
        if (got != DDS_RETCODE_OK) {
            DDSDataWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_GET_FAILURE_s, "default writer qos");
            return got;
        }
        qos = &defaults.qos;
    }
    // No change has been handed to the presentation writer at this point, so a refused QoS leaves
    // the writer's settings as they were.
    DDS_ReturnCode_t result = DDSDataWriter_checkNewQos(self, qos, METHOD_NAME);
    if (result != DDS_RETCODE_OK) {
        return result;
    }
    result = DDSDataWriter_applyQos(self, qos, METHOD_NAME, hooks, hookValue);
    // The monitoring listener is told of accepted changes only, after the presentation writer has
    // them.
    if (result == DDS_RETCODE_OK) {
        DDS_DomainParticipantMonitoringListener_call(self->monitoring_listener, datawriter_set_qos_after,
                                                     self);
    }
    return result;
}

DDS_ReturnCode_t DDS_DataWriter_set_qos_with_profile(DDS_DataWriter *self, const char *library_name,
                                                     const char *profile_name) {
    static const char *const METHOD_NAME = "DDS_DataWriter_set_qos_with_profile";
    if (self == nullptr) {
        DDSDataWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, "self");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    DDS_Publisher *publisher = self->publisher;
    // Without a profile name, the publisher's default profile is used together with its own
    // library, and a library given by the caller is ignored: ("A", NULL) looks in
    // default_profile_library, not in "A".
    if (profile_name == nullptr) {
        profile_name = publisher->default_profile;
        if (profile_name == nullptr) {
            DDSDataWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_NOT_FOUND_s, "profile");
            return DDS_RETCODE_ERROR;
        }
        library_name = publisher->default_profile_library;
    }
    // Reached with no library in two cases: the caller named only a profile, or the default
    // profile has no library recorded. Both fall back to default_library.
    if (library_name == nullptr) {
        library_name = publisher->default_library;
        if (library_name == nullptr) {
            DDSDataWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_NOT_FOUND_s, "library");
            return DDS_RETCODE_ERROR;
        }
    }
    // Finalized on each return below, including the one after a failed lookup.
    DDSDataWriterQosHolder profileQos;
    // The factory's lookup holds its lock across the profile tree.
    if (DDS_DomainParticipantFactory_get_datawriter_qos_from_profile(
            DDS_Entity_get_participant_factoryI(&self->as_entity), &profileQos.qos, library_name,
            profile_name,
            DDS_TopicDescription_get_name(DDS_DataWriter_get_topic_descriptionI(self))) != DDS_RETCODE_OK) {
        // Both names have been resolved by now, so the message shows the library and profile that
        // were really searched, not the caller's arguments.
        DDSDataWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_PROFILE_NOT_FOUND_ss, library_name,
                          profile_name);
        return DDS_RETCODE_ERROR;
    }
    // Goes through the public function, so a QoS from a profile meets the same checks, hooks and
    // monitoring call as one passed directly.
    const DDS_ReturnCode_t result = DDS_DataWriter_set_qos(self, &profileQos.qos);
    // Adds a line to what DDS_DataWriter_set_qos has logged; its return code is kept.
    if (result != DDS_RETCODE_OK) {
        DDSDataWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_SET_FAILURE_s, "qos");
    }
    return result;
}

DDS_ReturnCode_t DDS_DataWriter_set_listener(DDS_DataWriter *self, const DDS_DataWriterListener *listener,
                                             DDS_StatusMask mask) {
    static const char *const METHOD_NAME = "DDS_DataWriter_set_listener";
    // Depends on the mask alone, so it can be computed before self is checked.
    const uint32_t presentationMask = DDS_StatusMask_to_presentation_maskI(mask);
    if (self == nullptr) {
        DDSDataWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, "self");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // The listener and the mask are checked as a pair before anything is locked or changed.
    if (!DDS_DataWriterListener_check_maskI(listener, mask)) {
        DDSDataWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, "listener");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    DDS_DomainParticipant *participant = self->as_entity.participant;
    REDAWorker *worker = DDS_DomainParticipant_get_workerI(participant);
    DDS_EntityActivityGuard activity(&self->as_entity, worker, &DDS_ACTIVITY_SET_LISTENER);
    if (!DDS_DomainParticipant_is_operation_legalI(participant, self->as_entity.exclusive_area,
                                                   DDS_BOOLEAN_FALSE, nullptr, worker)) {
        DDSDataWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_ILLEGAL_OPERATION);
        return DDS_RETCODE_ILLEGAL_OPERATION;
    }
    // Held across both updates, so that the presentation layer's listener and the copy in this
    // object change under one lock.
    if (DDS_Entity_lockI(&self->as_entity) != DDS_RETCODE_OK) {
        DDSDataWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_LOCK_ENTITY_FAILURE);
        return DDS_RETCODE_ERROR;
    }
    DDS_ReturnCode_t result = DDS_RETCODE_OK;
    int32_t failReason = PRES_RETCODE_OK;
    // The presentation layer is not given the application's listener but the shared
    // DDS_DATAWRITER_PRESENTATION_LISTENER, or NULL to remove it. The application's own callbacks
    // are kept in self->listener.
    if (PRESPsService_setLocalEndpointListener(
            self->presentation_writer->head.service, &failReason, &self->presentation_writer->head,
            listener != nullptr ? &DDS_DATAWRITER_PRESENTATION_LISTENER : nullptr, presentationMask,
            worker)) {
        // The structure is copied, so the caller's need not outlive the call. NULL stores an empty
        // listener, and after a refusal the previous one stays.
        self->listener = listener != nullptr ? *listener : DDS_DataWriterListener{};
    } else {
        DDSDataWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_SET_FAILURE_s, "listener");
        // No return here: the entity is still locked and must pass through the unlock below.
        result = DDS_ReturnCode_from_presentation_return_codeI(failReason);
    }
    // A failed unlock is logged but does not change the result, which tells whether the listener
    // was set.
    if (DDS_Entity_unlockI(&self->as_entity) != DDS_RETCODE_OK) {
        DDSDataWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_UNLOCK_ENTITY_FAILURE);
    }
    return result;
}

// Gives back the copy that DDS_DataWriter_set_listener stored, without asking the presentation
// layer. After a NULL listener was set, that copy is an empty structure.
DDS_ReturnCode_t DDS_DataWriter_get_listenerX(DDS_DataWriter *self, DDS_DataWriterListener *listener) {
    if (self == nullptr || listener == nullptr) {
        DDSDataWriter_log(QAVLog_LEVEL_ERROR, "DDS_DataWriter_get_listenerX", &DDS_LOG_BAD_PARAMETER_s,
                          self == nullptr ? "self" : "listener");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    *listener = self->listener;
    return DDS_RETCODE_OK;
}
