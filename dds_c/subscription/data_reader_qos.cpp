// A data reader's QoS read back from and handed to its presentation reader, with the rules a
// change must pass here (consistency, the keyless pairs, the policies fixed at creation); and
// the reader-level operations that wait for historical data and delete the reader's conditions.

#include <cstring>

#include "dds_c/entity/participant_factory_services.h"
#include "dds_c/participant/participant_accessors.h"
#include "dds_c/participant/participant_impl.h"
#include "dds_c/participant/participant_monitoring_listener.h"
#include "dds_c/qos/reader_qos_presentation.h"
#include "dds_c/subscription/data_reader_impl.h"
#include "dds_c/subscription/data_reader_internal.h"
#include "dds_c/subscription/subscriber_impl.h"
#include "dds_c/types/dds_log.h"
#include "dds_c/types/presentation_conversions.h"
#include "platform/osapi/heap.h"
#include "pres/reader/ps_reader_condition.h"
#include "pres/reader/ps_reader_historical.h"
#include "pres/service/ps_endpoint_change.h"
#include "pres/service/ps_event.h"
#include "pres/service/ps_local_endpoint.h"

// Reads and changes a data reader's QoS through its presentation reader, and also waits for
// historical data and deletes the reader's conditions. The public operations reject a null self,
// open an activity guard, check what else they need, and then call the presentation layer, whose
// failure reasons are mostly translated into DDS return codes. A QoS change works on a local copy
// that must pass the checks before it is applied. The transport policies and the vendor-specific
// flag are kept on the reader itself, so reading takes them from there and changing compares
// against them.
#define DDSDataReader_log(level, method, ...) \
    DDSLog_logIf(DDS_SUBMODULE_MASK_DATAREADER, level, method, __VA_ARGS__)

const QAVLogMessageTemplate DDS_ACTIVITY_WAIT_FOR_HISTORICAL_DATA = {0x020F1808, "WAIT FOR HIST DATA"};
// The argument is the policy name picked in DDSDataReader_checkChange, for example "unicast".
const QAVLogMessageTemplate DDS_DATAREADER_LOG_IMMUTABLE_s = {
    0x020F0001, "ERROR: Trying to change immutable policy %s\n"};

namespace {

// Uses the factory the reader belongs to, and falls back to the singleton instance when the entity
// yields none.
const DDS_EntityHookRecord *DDSDataReader_hooks(DDS_DataReader *reader) {
    DDS_DomainParticipantFactory *factory = DDS_Entity_get_participant_factoryI(&reader->as_entity);
    return DDS_DomainParticipantFactory_get_participant_listener(
        factory != nullptr ? factory : DDS_DomainParticipantFactory_get_instance());
}

// The reader's entity key: its object id without the kind octet.
uint32_t DDSDataReader_entityKey(const DDS_DataReader *reader) {
    // Dropping the low octet turns an object id such as 0x00012304 into the key 0x123. The same
    // form is used in protocol.rtps_object_id, both when a QoS is read and when it is checked.
    return reader->presentation_reader->head.guid.objectId >> 8;
}

// With participantLevel set, the check is made with no exclusive area and a true flag; otherwise
// it uses the reader's own area and a false flag. Applying a QoS and deleting conditions use the
// first form, while reading the QoS and waiting for historical data use the second.
bool DDSDataReader_legal(DDS_DataReader *reader, bool participantLevel, const char *methodName) {
    DDS_Entity *entity = &reader->as_entity;
    if (!DDS_DomainParticipant_is_operation_legalI(entity->participant,
                                                   participantLevel ? nullptr : entity->exclusive_area,
                                                   participantLevel ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE,
                                                   nullptr, DDS_DomainEntity_get_workerI(entity))) {
        DDSDataReader_log(QAVLog_LEVEL_ERROR, methodName, &DDS_LOG_ILLEGAL_OPERATION);
        return false;
    }
    return true;
}

// The three pairs a type without key must keep equal; the names of the first pair that differs.
const char *const *DDSDataReader_keylessMismatch(const DDS_DataReaderQos *qos) {
    // The arrays are static because the caller receives a pointer to them and reads the names
    // after this function has returned.
    static const char *const SAMPLES[] = {"max_samples", "max_samples_per_instance"};
    static const char *const WRITERS[] = {"max_remote_writers", "max_remote_writers_per_instance"};
    static const char *const INITIAL[] = {"initial_remote_writers", "initial_remote_writers_per_instance"};
    const DDS_ResourceLimitsQosPolicy &limits = qos->resource_limits;
    const DDS_DataReaderResourceLimitsQosPolicy &reader = qos->reader_resource_limits;
    // An unlimited per-instance value is accepted whatever the total is. With max_samples 100, a
    // per-instance limit of 100 or unlimited passes and 50 is a mismatch; with max_samples
    // unlimited, a per-instance limit of 100 is a mismatch too.
    if (limits.max_samples_per_instance != limits.max_samples &&
        limits.max_samples_per_instance != DDS_LENGTH_UNLIMITED) {
        return SAMPLES;
    }
    if (reader.max_remote_writers_per_instance != reader.max_remote_writers &&
        reader.max_remote_writers_per_instance != DDS_LENGTH_UNLIMITED) {
        return WRITERS;
    }
    // The initial counts get no exception for an unlimited value: they must be equal.
    if (reader.initial_remote_writers != reader.initial_remote_writers_per_instance) {
        return INITIAL;
    }
    return nullptr;
}

// Steps 4 to 7 of a QoS change: OK when qos may be handed to the presentation reader.
DDS_ReturnCode_t DDSDataReader_checkChange(DDS_DataReader *self, const DDS_DataReaderQos *qos,
                                           const char *methodName) {
    const DDS_DomainParticipantResourceLimitsQosPolicy limits =
        DDS_DataReader_participant_limitsI(self->as_entity.participant);
    // Consistency is judged against the participant's resource limits as well as within the QoS,
    // so the same QoS may pass under one participant and fail under another.
    if (!DDS_DataReaderQos_is_consistentI(qos, &limits)) {
        DDSDataReader_log(QAVLog_LEVEL_ERROR, methodName, &DDS_LOG_INCONSISTENT_QOS);
        return DDS_RETCODE_INCONSISTENT_POLICY;
    }
    DDS_Long keyKind = 0;
    const DDS_ReturnCode_t read = DDS_TopicDescription_get_key_kind(self->topic_description, &keyKind);
    if (read != DDS_RETCODE_OK) {
        DDSDataReader_log(QAVLog_LEVEL_ERROR, methodName, &DDS_LOG_GET_FAILURE_s, "key kind");
        return read;
    }
    // Key kind 0 means the type has no key. All data then belongs to a single instance, so a
    // per-instance limit that differs from the total has no separate meaning.
    if (keyKind == 0) {
        if (const char *const *names = DDSDataReader_keylessMismatch(qos)) {
            // The warning names the two differing fields, because the error that follows only says
            // that the QoS is inconsistent.
            DDSDataReader_log(QAVLog_LEVEL_WARNING, methodName, &DDS_LOG_INCONSISTENT_POLICIES_ss, names[0],
                              names[1]);
            DDSDataReader_log(QAVLog_LEVEL_ERROR, methodName, &DDS_LOG_INCONSISTENT_QOS);
            return DDS_RETCODE_INCONSISTENT_POLICY;
        }
    }
    // The transport lists are compared through their equality operations, which take non-const
    // records and only read them.
    auto *changed = const_cast<DDS_DataReaderQos *>(qos);
    // The chain stops at the first difference, so only one policy is reported even if several
    // changed. The vendor flag is reduced to 0 or 1 on both sides, which makes 1 and 2 count as
    // equal. An rtps_object_id of 0 asks for nothing and passes; any other value must equal the
    // entity key. For a reader with key 0x123, 0 and 0x123 pass, while 0x124 is reported as
    // "protocol".
    const char *immutable =
        !DDS_TransportSelectionQosPolicy_is_equalI(&self->transport_selection, &changed->transport_selection)
            ? "selection"
        : !DDS_TransportUnicastQosPolicy_is_equalI(&self->unicast, &changed->unicast)       ? "unicast"
        : !DDS_TransportMulticastQosPolicy_is_equalI(&self->multicast, &changed->multicast) ? "multicast"
        : !DDS_TransportEncapsulationQosPolicy_is_equalI(&self->encapsulation, &changed->encapsulation)
            ? "encapsulation"
        : (qos->protocol.vendor_specific_entity ? 1 : 0) != (self->vendor_specific_entity ? 1 : 0)
            ? "protocol.vendor_specific_entity"
        : qos->protocol.rtps_object_id != 0 && qos->protocol.rtps_object_id != DDSDataReader_entityKey(self)
            ? "protocol"
            : nullptr;
    if (immutable != nullptr) {
        DDSDataReader_log(QAVLog_LEVEL_ERROR, methodName, &DDS_DATAREADER_LOG_IMMUTABLE_s, immutable);
        return DDS_RETCODE_IMMUTABLE_POLICY;
    }
    return DDS_RETCODE_OK;
}

// Steps 8 to 10: the QoS to the presentation reader.
DDS_ReturnCode_t DDSDataReader_applyChange(DDS_DataReader *self, DDS_DataReaderQos *qos,
                                           const char *methodName) {
    // This participant-level check runs after the content checks, so an unacceptable QoS is
    // reported as such even when the operation would also be illegal in the calling context.
    if (!DDSDataReader_legal(self, true, methodName)) {
        return DDS_RETCODE_ILLEGAL_OPERATION;
    }
    DDSEntityQosParticipant participant = DDS_DataReader_entity_qos_participantI(self->as_entity.participant);
    // Starting from the default property gives the conversion a defined base, and gives the
    // release at the end a defined entries pointer even if the conversion fails.
    PRESPsReaderProperty property = PRES_PS_READER_PROPERTY_DEFAULT;
    DDS_ReturnCode_t result = DDS_DataReaderQos_to_presentation_qos(qos, &property, nullptr, &participant);
    if (result != DDS_RETCODE_OK) {
        DDSDataReader_log(QAVLog_LEVEL_ERROR, methodName, &DDS_LOG_FAILURE_s, "interpret reader QoS");
    } else {
        int32_t failReason = PRES_RETCODE_OK;
        // The failure reason is a presentation code, so it is translated before it becomes the
        // result.
        if (!PRESPsService_setLocalEndpointProperty(self->presentation_reader->head.service, &failReason,
                                                    &self->presentation_reader->head, &property,
                                                    DDS_DomainEntity_get_workerI(&self->as_entity))) {
            DDSDataReader_log(QAVLog_LEVEL_ERROR, methodName, &DDS_LOG_SET_FAILURE_s, "reader QoS");
            result = DDS_ReturnCode_from_presentation_return_codeI(failReason);
        }
    }
    // Both success and failure reach this line. An early return added above would skip the release
    // of the property list entries.
    QAVOsapiHeap_freeArray(property.propertyList.entries);
    return result;
}

}  // namespace

// The result is built in layers: the subscriber's default for this topic name, then the values
// read from the presentation reader, then the policies kept on the reader, and finally the object
// id. Unlike waiting for historical data, this makes no check that the reader is enabled.
DDS_ReturnCode_t DDS_DataReader_get_qos(DDS_DataReader *self, DDS_DataReaderQos *qos) {
    static const char *const METHOD_NAME = "DDS_DataReader_get_qos";
    if (self == nullptr) {
        DDSDataReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, "self");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    DDS_Entity *entity = &self->as_entity;
    REDAWorker *worker = DDS_DomainEntity_get_workerI(entity);
    // The guard needs only self, so it is opened before qos is checked and the error for a null
    // qos is logged with the activity in place.
    DDS_EntityActivityGuard labels(entity, worker, &DDS_ACTIVITY_GET_QOS, 0, nullptr,
                                   self->topic_description);
    if (qos == nullptr) {
        DDSDataReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, "qos");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    if (!DDSDataReader_legal(self, false, METHOD_NAME)) {
        return DDS_RETCODE_ILLEGAL_OPERATION;
    }
    // Writes straight into the caller's record, so a failure in a later step can leave qos holding
    // defaults or partly converted values. Callers should use it only when the call returns OK.
    if (DDS_Subscriber_get_default_datareader_qos_w_topic_name(
            self->subscriber, qos, DDS_TopicDescription_get_name(self->topic_description)) !=
        DDS_RETCODE_OK) {
        DDSDataReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_GET_s,
                          "default datareader qos with topic name");
        return DDS_RETCODE_ERROR;
    }
    DDS_DomainParticipant *participant = entity->participant;
    PRESPsReaderProperty property = PRES_PS_READER_PROPERTY_DEFAULT;
    // The participant's limits size the buffers for user data and the property list before the
    // presentation reader fills them. Finalizing also runs when this step fails, to release
    // whatever had been set up by then.
    if (DDS_DataReaderQos_setup_presentation_qosI(qos, &property, participant->reader_user_data_max_length,
                                                  participant->reader_property_list_max_length,
                                                  participant->reader_property_string_max_length) !=
        DDS_RETCODE_OK) {
        DDSDataReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_FAILURE_s, "prepare QoS");
        DDS_DataReaderQos_finalize_presentation_qosI(&property);
        return DDS_RETCODE_ERROR;
    }
    DDS_ReturnCode_t result = DDS_RETCODE_OK;
    // From here on, failures set the result instead of returning, so that the property is
    // finalized at one place below.
    if (!PRESPsService_getLocalEndpointProperty(self->presentation_reader->head.service, &property,
                                                &self->presentation_reader->head, worker)) {
        DDSDataReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_GET_s, "QoS");
        result = DDS_RETCODE_ERROR;
    } else if (DDS_DataReaderQos_from_presentation_qos(qos, &property, &self->transport_selection,
                                                       &self->unicast, &self->multicast, &self->encapsulation,
                                                       self->vendor_specific_entity) != DDS_RETCODE_OK) {
        DDSDataReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_COPY_FAILURE_s, "QoS");
        result = DDS_RETCODE_ERROR;
    } else {
        // Set after the conversion so that it is not overwritten. Because it is the entity key, a
        // QoS obtained here passes the object id check when it is handed back to
        // DDS_DataReader_set_qos.
        qos->protocol.rtps_object_id = DDSDataReader_entityKey(self);
    }
    DDS_DataReaderQos_finalize_presentation_qosI(&property);
    return result;
}

// The caller's QoS is only read. The order is: before hook, local copy, checks, application, after
// hook and, on success, the monitoring listener.
DDS_ReturnCode_t DDS_DataReader_set_qos(DDS_DataReader *self, const DDS_DataReaderQos *qos) {
    static const char *const METHOD_NAME = "DDS_DataReader_set_qos";
    if (self == nullptr) {
        DDSDataReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, "self");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    DDS_EntityActivityGuard labels(&self->as_entity, DDS_DomainEntity_get_workerI(&self->as_entity),
                                   &DDS_ACTIVITY_SET_QOS, 0, nullptr, self->topic_description);
    if (qos == nullptr) {
        DDSDataReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, "qos");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    const DDS_EntityHookRecord *hooks = DDSDataReader_hooks(self);
    void *beforeValue = nullptr;
    // The hook gets the caller's pointer as it was passed, which may be DDS_DATAREADER_QOS_DEFAULT
    // and not an ordinary record. Its return value is kept only to be given to the after hook.
    if (hooks->before_datareader_set_qos != nullptr) {
        beforeValue = hooks->before_datareader_set_qos(self, qos, hooks->hook_data);
    }
    DDS_DataReaderQos local = DDS_DataReaderQos_INITIALIZER;
    // The default is recognized by its address, not by its contents. It stands for the
    // subscriber's default for this topic name, so it is resolved into the local copy before any
    // field is examined.
    if (qos == DDS_DATAREADER_QOS_DEFAULT) {
        DDS_Subscriber_get_default_datareader_qos_w_topic_name(
            self->subscriber, &local, DDS_TopicDescription_get_name(self->topic_description));
    } else {
        DDS_DataReaderQos_copy(&local, qos);
    }
    // Both the checks and the application use the same local copy, so what is applied is exactly
    // what was checked.
    DDS_ReturnCode_t result = DDSDataReader_checkChange(self, &local, METHOD_NAME);
    if (result == DDS_RETCODE_OK) {
        result = DDSDataReader_applyChange(self, &local, METHOD_NAME);
        // The hook receives the result of the application, so it also runs when the presentation
        // layer refused the change. The monitoring listener below hears only of successful
        // changes.
        if (hooks->after_datareader_set_qos != nullptr) {
            hooks->after_datareader_set_qos(self, result, beforeValue, hooks->hook_data);
        }
        if (result == DDS_RETCODE_OK) {
            DDS_DomainParticipantMonitoringListener_call(self->monitoring_listener, datareader_set_qos_after,
                                                         self);
        }
    }
    // Reached for refused and applied changes alike, so the copy is released on both paths.
    DDS_DataReaderQos_finalize(&local);
    return result;
}

DDS_ReturnCode_t DDS_DataReader_wait_for_historical_data(DDS_DataReader *self,
                                                         const DDS_Duration_t *max_wait) {
    static const char *const METHOD_NAME = "DDS_DataReader_wait_for_historical_data";
    if (self == nullptr) {
        DDSDataReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, "self");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    DDS_Entity *entity = &self->as_entity;
    REDAWorker *worker = DDS_DomainEntity_get_workerI(entity);
    DDS_EntityActivityGuard labels(entity, worker, &DDS_ACTIVITY_WAIT_FOR_HISTORICAL_DATA, 0, nullptr,
                                   self->topic_description);
    if (max_wait == nullptr) {
        DDSDataReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, "max_wait");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // Waiting requires an enabled reader. This is tested before legality, so a disabled reader
    // yields NOT_ENABLED even where the call would also be illegal.
    if (!DDS_Entity_is_enabledI(entity)) {
        DDSDataReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_NOT_ENABLED);
        return DDS_RETCODE_NOT_ENABLED;
    }
    if (!DDSDataReader_legal(self, false, METHOD_NAME)) {
        return DDS_RETCODE_ILLEGAL_OPERATION;
    }
    QAVClockTime wait = {};
    // The presentation layer measures the wait in its own clock type, so the DDS duration is
    // converted first.
    DDS_Duration_to_clock_time(max_wait, &wait);
    int32_t failReason = PRES_RETCODE_OK;
    // The calling thread may block here for up to max_wait, so it should not be one that has to
    // stay responsive.
    if (PRESPsReader_waitForHistoricalData(self->presentation_reader, &failReason, &wait, worker)) {
        return DDS_RETCODE_OK;
    }
    // Running out of time is an expected outcome of a bounded wait, so it is returned without an
    // error being logged; other reasons are logged and translated.
    if (failReason == PRES_RETCODE_TIMEOUT) {
        return DDS_RETCODE_TIMEOUT;
    }
    DDSDataReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_GET_FAILURE_s, "wait_for_historical_data");
    return DDS_ReturnCode_from_presentation_return_codeI(failReason);
}

// For a reader, the contained entities are its conditions. The reader itself is not deleted here.
DDS_ReturnCode_t DDS_DataReader_delete_contained_entities(DDS_DataReader *self) {
    static const char *const METHOD_NAME = "DDS_DataReader_delete_contained_entities";
    if (self == nullptr) {
        DDSDataReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, "self");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    REDAWorker *worker = DDS_DomainEntity_get_workerI(&self->as_entity);
    DDS_EntityActivityGuard labels(&self->as_entity, worker, &DDS_ACTIVITY_DELETE_CONTAINED, 0, nullptr,
                                   self->topic_description);
    // Uses the participant-level form of the check, as applying a QoS does, and must pass before
    // any condition is destroyed.
    if (!DDSDataReader_legal(self, true, METHOD_NAME)) {
        return DDS_RETCODE_ILLEGAL_OPERATION;
    }
    int32_t failReason = PRES_RETCODE_OK;
    // One call covers all conditions of the reader, so a failure is reported for the whole group
    // and does not tell which condition caused it.
    if (!PRESPsReader_destroyAllConditions(self->presentation_reader, &failReason, worker)) {
        DDSDataReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_DELETE_FAILURE_s, "contained entities");
        return DDS_ReturnCode_from_presentation_return_codeI(failReason);
    }
    return DDS_RETCODE_OK;
}
