// Data readers as their subscriber creates and enables them: the entity id, the presentation
// reader made from the QoS, the record in its user area, enabling, and the small accessors.

#include <cstring>

#include "dds_c/entity/content_filtered_topic_impl.h"
#include "dds_c/participant/participant_accessors.h"
#include "dds_c/participant/participant_create_internal.h"
#include "dds_c/participant/participant_impl.h"
#include "dds_c/participant/participant_monitoring_listener.h"
#include "dds_c/qos/reader_qos_presentation.h"
#include "dds_c/subscription/data_reader_impl.h"
#include "dds_c/subscription/data_reader_internal.h"
#include "dds_c/subscription/subscriber_impl.h"
#include "dds_c/types/dds_log.h"
#include "dds_c/types/presentation_conversions.h"
#include "platform/osapi/heap.h"
#include "pres/participant/participant.h"
#include "pres/participant/topic.h"
#include "pres/service/ps_enable.h"
#include "pres/service/ps_local_endpoint.h"
#include "pres/service/ps_status.h"

// Builds a reader in two layers and later switches it on. DDS_DataReader_createI has the
// presentation layer make the endpoint from the converted QoS, then fills in the record found in
// the endpoint's user area, so the record has no allocation of its own. The new reader is still
// disabled; DDS_DataReader_enableI turns it on once its subscriber, and normally its topic, are
// enabled. The application's listener stays in the record, while the presentation layer receives a
// shared table of slots that find their way back to it. The remaining functions read or replace
// single fields of the record.
#define DDSDataReader_log(level, method, ...) \
    DDSLog_logIf(DDS_SUBMODULE_MASK_DATAREADER, level, method, __VA_ARGS__)

const QAVLogMessageTemplate DDS_DATAREADER_LOG_UNKNOWN_KEY_KIND = {0x020F4101, "!%s\n"};

namespace {

// Entity kind octets of the RTPS protocol: reader without key and reader with key. The 0x40 bit
// marks a vendor-specific entity and is combined with either of them.
constexpr int32_t DDS_DATAREADER_KIND_NO_KEY = 0x04;
constexpr int32_t DDS_DATAREADER_KIND_WITH_KEY = 0x07;
constexpr int32_t DDS_DATAREADER_KIND_VENDOR_SPECIFIC_BIT = 0x40;

PRESLocalEndpoint *DDSDataReader_createPresentationReader(
    DDS_Subscriber *subscriber, DDS_TopicDescription *topic, const DDS_DataReaderQos *qos,
    const DDS_DataReaderListener *listener, DDS_StatusMask mask, int32_t kind, DDS_Boolean *autoenable) {
    // Converts the QoS, creates the endpoint under the subscriber's group and reports through
    // autoenable what the presentation layer said about enabling. Returns NULL after logging when
    // the conversion or the creation fails; autoenable is left unwritten if the conversion fails,
    // so the caller presets it.
    static const char *const METHOD_NAME = "DDS_DataReader_create_presentation_readerI";
    DDS_DomainParticipant *participant = subscriber->as_entity.participant;
    REDAWorker *worker = DDS_DomainParticipant_get_workerI(participant);
    const int32_t kindOctet =
        DDS_DataReader_generateObjectId(topic, kind, qos->protocol.vendor_specific_entity);
    // The object id fills the upper 24 bits and the kind octet the low 8: object id 0x12 with
    // octet 0x07 gives 0x00001207. The mask keeps a wider kind value from spilling into the object
    // id, and the shift drops the top 8 bits of an object id that needs more than 24.
    const MIGEntityId objectId = (static_cast<uint32_t>(qos->protocol.rtps_object_id) << 8) |
                                 (static_cast<uint32_t>(kindOctet) & 0xFFu);
    DDSEntityQosParticipant entityParticipant = DDS_DataReader_entity_qos_participantI(participant);
    // Starts from the defaults so that propertyList.entries can be handed to the free call even
    // when the conversion stops early.
    PRESPsReaderProperty property = PRES_PS_READER_PROPERTY_DEFAULT;
    // The conversion only reads the QoS.
    if (DDS_DataReaderQos_to_presentation_qos(const_cast<DDS_DataReaderQos *>(qos), &property, nullptr,
                                              &entityParticipant) != DDS_RETCODE_OK) {
        DDSDataReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_SET_FAILURE_s, "reader QoS");
        // The failure path frees the entries as well, since the conversion may have filled them
        // before it gave up.
        QAVOsapiHeap_freeArray(property.propertyList.entries);
        return nullptr;
    }
    int32_t enables = 0;
    // The listener argument only decides whether the slot table is passed; its callbacks are
    // stored later by DDS_DataReader_createI. The object id, property and translated mask are
    // fixed at this point, so they have to be complete before the call.
    PRESLocalEndpoint *endpoint = PRESParticipant_createLocalEndpoint(
        DDS_DomainParticipant_get_presentation_participantI(participant), nullptr, &enables,
        &DDS_Subscriber_get_presentation_subscriberI(subscriber)->head,
        static_cast<PRESTopic *>(topic->presentation_topic), objectId, &property,
        listener != nullptr ? &DDS_DATAREADER_PRESENTATION_LISTENER : nullptr,
        DDS_StatusMask_to_presentation_maskI(mask), worker);
    // The property list belongs to this function, whether or not an endpoint was made, so it is
    // freed before the result is tested.
    QAVOsapiHeap_freeArray(property.propertyList.entries);
    if (endpoint == nullptr) {
        DDSDataReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_CREATE_FAILURE_s, "reader");
    }
    *autoenable = enables != 0 ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    return endpoint;
}

// The DDS_TopicDescription kind of a content-filtered topic.
bool DDSDataReader_isContentFiltered(const DDS_TopicDescription *topic) {
    // DDS_DataReader_enableI uses this to decide whether the description's presentation topic can
    // be asked if it is enabled.
    return topic->_kind == DDS_TOPIC_DESCRIPTION_KIND_CONTENT_FILTERED;
}

}  // namespace

DDSEntityQosParticipant DDS_DataReader_entity_qos_participantI(DDS_DomainParticipant *participant) {
    // The result is a plain value filled from the participant's current settings; pointers in it
    // are borrowed and must not outlive the participant.
    DDSEntityQosParticipant out = {};
    out.resourceLimits = nullptr;
    out.presentationParticipant = DDS_DomainParticipant_get_presentation_participantI(participant);
    out.serviceId = participant->service.service_id;
    out.domainId = participant->domain_id;
    out.participantIndex = participant->participant_index;
    out.ports = participant->presentation.well_known_ports;
    out.configurator = participant->presentation.netio_configurator;
    out.worker = DDS_DomainParticipant_get_workerI(participant);
    return out;
}

DDS_DomainParticipantResourceLimitsQosPolicy DDS_DataReader_participant_limitsI(
    DDS_DomainParticipant *participant) {
    return DDS_DomainParticipant_get_resource_limitsI(participant);
}

int32_t DDS_DataReader_generateObjectId(DDS_TopicDescription *topic, int32_t kind,
                                        DDS_Boolean vendor_specific) {
    static const char *const METHOD_NAME = "DDS_DataReader_generateObjectId";
    // An explicit kind wins, and vendor_specific is then ignored: the caller has to include the
    // 0x40 bit itself if it wants it.
    if (kind != 0) {
        return kind;
    }
    DDS_Long keyKind = 0;
    if (DDS_TopicDescription_get_key_kind(topic, &keyKind) != DDS_RETCODE_OK) {
        DDSDataReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_GET_s, "key kind");
        // kind is 0 here, so a failed lookup reports the same value as an unknown key kind.
        return kind;
    }
    int32_t octet = 0;
    // Key kinds 1 and 2 share one octet. For example, key kind 2 selects 0x07, and with
    // vendor_specific set the return below gives 0x07 | 0x40 = 0x47; key kind 0 without it stays
    // 0x04.
    if (keyKind == 0) {
        octet = DDS_DATAREADER_KIND_NO_KEY;
    } else if (keyKind == 1 || keyKind == 2) {
        octet = DDS_DATAREADER_KIND_WITH_KEY;
    } else {
        DDSDataReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_DATAREADER_LOG_UNKNOWN_KEY_KIND,
                          "unknown key kind");
        return 0;
    }
    return vendor_specific ? (octet | DDS_DATAREADER_KIND_VENDOR_SPECIFIC_BIT) : octet;
}

DDS_DataReader *DDS_DataReader_createI(DDS_Boolean *need_enable, DDS_Subscriber *subscriber,
                                       DDS_TopicDescription *topic, const DDS_DataReaderQos *qos,
                                       const DDS_DataReaderListener *listener, DDS_StatusMask mask,
                                       int32_t kind,
                                       DDS_DomainParticipantMonitoringListener *monitoring_listener) {
    // The endpoint comes first because its user area is the memory of the record. Then the entity
    // part, the borrowed pointers, the policy copies and the listener are filled in, and last the
    // caller learns whether to enable the reader. This function does not enable it.
    static const char *const METHOD_NAME = "DDS_DataReader_createI";
    // Cleared before anything can fail, so an early NULL return also tells the caller that there
    // is nothing to enable.
    if (need_enable != nullptr) {
        *need_enable = DDS_BOOLEAN_FALSE;
    }
    DDS_Boolean autoenable = DDS_BOOLEAN_FALSE;
    PRESLocalEndpoint *endpoint =
        DDSDataReader_createPresentationReader(subscriber, topic, qos, listener, mask, kind, &autoenable);
    if (endpoint == nullptr) {
        return nullptr;
    }
    // The endpoint pointer is the address of the reader's head, as DDS_DataReader_deleteI passes
    // it back, so the cast relies on head being the first member of PRESPsReader.
    auto *presentationReader = reinterpret_cast<PRESPsReader *>(endpoint);
    auto *self = static_cast<DDS_DataReader *>(PRESEntity_getUserObject(presentationReader));
    if (self == nullptr) {
        DDSDataReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_GET_FAILURE_s, "object buffer");
        return nullptr;
    }
    DDS_DomainParticipant *participant = subscriber->as_entity.participant;
    // The offset given is the bare record size, which places the user object behind the record in
    // the block sized by DDS_DataReader_get_record_sizeI.
    void *userObject = DDS_Entity_get_user_object_pointerI(
        self, static_cast<DDS_Long>(sizeof(*self)), &participant->user_object_qos.data_reader_user_object);
    // Installs the callbacks through which generic entity code reaches the reader. The exclusive
    // area is the subscriber's, so locking this reader takes the same area as locking its
    // subscriber.
    DDS_DomainEntity_initializeI(&self->as_entity, participant, DDS_DataReader_enableI,
                                 DDS_DataReader_get_status_changesI, DDS_DataReader_is_enabledI,
                                 DDS_DataReader_get_instance_handleI, presentationReader, userObject,
                                 subscriber->as_entity.exclusive_area);
    self->presentation_reader = presentationReader;
    self->subscriber = subscriber;
    // For a reader on a content-filtered topic this is the related topic at first;
    // DDS_DataReader_set_topicdescriptionI can exchange it afterwards.
    self->topic_description = topic;
    // The policies get their initial values before the copies below, because a copy works on an
    // existing destination and must not find leftover bytes of the user area there.
    self->transport_selection = DDS_TransportSelectionQosPolicy_INITIALIZER;
    self->unicast = DDS_TransportUnicastQosPolicy_INITIALIZER;
    self->multicast = DDS_TransportMulticastQosPolicy_INITIALIZER;
    self->encapsulation = DDS_TransportEncapsulationQosPolicy_INITIALIZER;
    // From here on the record owns these four policies, independent of the caller's QoS, until
    // DDS_DataReader_finalizeI releases them.
    DDS_TransportSelectionQosPolicy_copy(&self->transport_selection, &qos->transport_selection);
    DDS_TransportUnicastQosPolicy_copy(&self->unicast, &qos->unicast);
    DDS_TransportMulticastQosPolicy_copy(&self->multicast, &qos->multicast);
    DDS_TransportEncapsulationQosPolicy_copy(&self->encapsulation, &qos->encapsulation);
    // Normalizes whatever non-zero value the QoS carries to DDS_BOOLEAN_TRUE.
    self->vendor_specific_entity =
        qos->protocol.vendor_specific_entity ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    // The structure is copied, so the caller may discard its own, but listener_data still points
    // at the application's object. Without a listener the fields become NULL, which the forwarders
    // test before calling.
    self->listener = listener != nullptr ? *listener : DDS_DataReaderListener{};
    self->monitoring_listener = monitoring_listener;
    // Both conditions count: if the presentation layer reports automatic enabling but the
    // subscriber is still disabled, the answer is false and the reader waits for a later
    // DDS_DataReader_enableI.
    if (need_enable != nullptr) {
        *need_enable = autoenable && DDS_Entity_is_enabledI(&subscriber->as_entity) ? DDS_BOOLEAN_TRUE
                                                                                    : DDS_BOOLEAN_FALSE;
    }
    return self;
}

DDS_ReturnCode_t DDS_DataReader_enableI(DDS_Entity *entity) {
    // Checks run from the cheapest to the actual switch: already enabled, parents enabled,
    // operation legal, then the presentation layer. A refusal before that last call leaves the
    // reader as it was, so enabling can be tried again.
    static const char *const METHOD_NAME = "DDS_DataReader_enableI";
    // Enabling twice is harmless and succeeds, without filling a built-in reader or calling the
    // monitoring listener again.
    if (DDS_DataReader_is_enabledI(entity)) {
        return DDS_RETCODE_OK;
    }
    auto *self = reinterpret_cast<DDS_DataReader *>(entity);
    // Entities are enabled from the top down, so a reader cannot go ahead of its subscriber.
    if (!DDS_Entity_is_enabledI(&self->subscriber->as_entity)) {
        DDSDataReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_ENTITY_LOG_PARENT_NOT_ENABLED_s,
                          "parent subscriber");
        return DDS_RETCODE_PRECONDITION_NOT_MET;
    }
    // A plain topic must be enabled before its reader. The test is skipped for a content-filtered
    // description, whose presentation_topic is not consulted here.
    if (!DDSDataReader_isContentFiltered(self->topic_description) &&
        !PRESEntity_isEnabled(self->topic_description->presentation_topic)) {
        DDSDataReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_ENTITY_LOG_PARENT_NOT_ENABLED_s,
                          "associated topic");
        return DDS_RETCODE_PRECONDITION_NOT_MET;
    }
    REDAWorker *worker = DDS_DomainEntity_get_workerI(entity);
    if (!DDS_DomainParticipant_is_operation_legalI(entity->participant, nullptr, DDS_BOOLEAN_TRUE, nullptr,
                                                   worker)) {
        DDSDataReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_ILLEGAL_OPERATION);
        return DDS_RETCODE_ILLEGAL_OPERATION;
    }
    // Carries the presentation layer's reason; it is translated to a DDS return code when the call
    // reports failure.
    int32_t failReason = PRES_RETCODE_OK;
    if (!PRESPsService_enableLocalEndpoint(self->presentation_reader->head.service, &failReason,
                                           &self->presentation_reader->head, worker)) {
        return DDS_ReturnCode_from_presentation_return_codeI(failReason);
    }
    DDSDataReader_log(QAVLog_LEVEL_LOCAL, METHOD_NAME, &DDS_ENTITY_LOG_ENABLED);
    // A built-in reader enabled after discovery found others starts with what it found.
    if (self->subscriber != nullptr &&
        DDS_DomainParticipant_is_builtin_subscriberI(entity->participant, self->subscriber)) {
        DDS_DomainParticipant_fill_builtin_readerI(entity->participant, self);
    }
    // Runs after the reader is enabled and a built-in one filled, so monitoring is told about a
    // reader that already works.
    DDS_DomainParticipantMonitoringListener_call(self->monitoring_listener, datareader_enable_after, self);
    return DDS_RETCODE_OK;
}

// Compares names by content and case-sensitively. A missing name on either side is no match, even
// when both are NULL.
DDS_Boolean DDS_DataReader_is_type_nameI(DDS_DataReader *reader, const char *type_name) {
    const char *name = DDS_TopicDescription_get_endpoint_type_name(reader->topic_description);
    return name != nullptr && type_name != nullptr && std::strcmp(name, type_name) == 0 ? DDS_BOOLEAN_TRUE
                                                                                        : DDS_BOOLEAN_FALSE;
}

// The way back from presentation_reader to the record, used by the listener slots, which are
// handed the presentation object. The result can also be NULL for a non-NULL reader that has no
// user object, so callers test it.
DDS_DataReader *DDS_DataReader_from_presentationI(PRESPsReader *reader) {
    return reader != nullptr ? static_cast<DDS_DataReader *>(PRESEntity_getUserObject(reader)) : nullptr;
}

// Exchanges the borrowed pointer and nothing else: the presentation reader keeps the topic it was
// created on. Enabling, type name checks and the public accessor see the new description from then
// on.
void DDS_DataReader_set_topicdescriptionI(DDS_DataReader *reader, DDS_TopicDescription *topic) {
    reader->topic_description = topic;
}

// ---- accessors ----

DDS_Entity *DDS_DataReader_as_entity(DDS_DataReader *self) {
    return self != nullptr ? &self->as_entity : nullptr;
}

// Returns the description currently set, so a content-filtered topic shows up here once it has
// been put in the record.
DDS_TopicDescription *DDS_DataReader_get_topicdescription(DDS_DataReader *self) {
    if (self == nullptr) {
        DDSDataReader_log(QAVLog_LEVEL_ERROR, "DDS_DataReader_get_topicdescription", &DDS_LOG_BAD_PARAMETER_s,
                          "self");
        return nullptr;
    }
    return self->topic_description;
}

// The checked counterpart of DDS_DataReader_get_subscriberI: a NULL reader is logged and gives
// NULL.
DDS_Subscriber *DDS_DataReader_get_subscriber(DDS_DataReader *self) {
    if (self == nullptr) {
        DDSDataReader_log(QAVLog_LEVEL_ERROR, "DDS_DataReader_get_subscriber", &DDS_LOG_BAD_PARAMETER_s,
                          "self");
        return nullptr;
    }
    return self->subscriber;
}

// ---- listener ----

DDS_ReturnCode_t DDS_DataReader_set_listener(DDS_DataReader *self, const DDS_DataReaderListener *listener,
                                             DDS_StatusMask mask) {
    // Replaces the listener in two places, the slots and mask in the presentation layer and the
    // callbacks in the record. A NULL listener removes the slots and clears the callbacks.
    static const char *const METHOD_NAME = "DDS_DataReader_set_listener";
    if (self == nullptr) {
        DDSDataReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, "self");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    DDS_Entity *entity = &self->as_entity;
    REDAWorker *worker = DDS_DomainEntity_get_workerI(entity);
    // A scoped object: it covers the rest of the function and ends with whichever return is taken.
    DDS_EntityActivityGuard labels(entity, worker, &DDS_ACTIVITY_SET_LISTENER, 0, nullptr,
                                   self->topic_description);
    // A listener and mask that do not fit together are refused before the lock is taken, so
    // nothing needs undoing.
    if (!DDS_DataReaderListener_check_maskI(listener, mask)) {
        return DDS_RETCODE_BAD_PARAMETER;
    }
    if (!DDS_DomainParticipant_is_operation_legalI(entity->participant, entity->exclusive_area,
                                                   DDS_BOOLEAN_FALSE, nullptr, worker)) {
        DDSDataReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_ILLEGAL_OPERATION);
        return DDS_RETCODE_ILLEGAL_OPERATION;
    }
    // The lock spans both updates, so that two threads setting listeners cannot leave the mask of
    // one beside the callbacks of the other.
    if (DDS_Entity_lockI(entity) != DDS_RETCODE_OK) {
        DDSDataReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_LOCK_ENTITY_FAILURE);
        return DDS_RETCODE_ERROR;
    }
    DDS_ReturnCode_t result = DDS_RETCODE_OK;
    int32_t failReason = PRES_RETCODE_OK;
    // The presentation layer goes first because it can refuse. The record changes only after it
    // agrees, so on failure the earlier callbacks remain in place.
    if (PRESPsService_setLocalEndpointListener(
            self->presentation_reader->head.service, &failReason, &self->presentation_reader->head,
            listener != nullptr ? &DDS_DATAREADER_PRESENTATION_LISTENER : nullptr,
            DDS_StatusMask_to_presentation_maskI(mask), worker)) {
        self->listener = listener != nullptr ? *listener : DDS_DataReaderListener{};
    } else {
        DDSDataReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_SET_FAILURE_s, "listener");
        result = DDS_ReturnCode_from_presentation_return_codeI(failReason);
    }
    // A failed unlock is logged but does not alter the result, which still tells whether the
    // listener was set.
    if (DDS_Entity_unlockI(entity) != DDS_RETCODE_OK) {
        DDSDataReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_UNLOCK_ENTITY_FAILURE);
    }
    return result;
}

// Hands out a copy of the structure, with listener_data shared. A reader without a listener yields
// NULL fields and still DDS_RETCODE_OK. The reader-level slots fetch their callbacks through this
// function.
DDS_ReturnCode_t DDS_DataReader_get_listenerX(DDS_DataReader *self, DDS_DataReaderListener *listener) {
    static const char *const METHOD_NAME = "DDS_DataReader_get_listenerX";
    if (self == nullptr || listener == nullptr) {
        DDSDataReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s,
                          self == nullptr ? "self" : "listener");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    *listener = self->listener;
    return DDS_RETCODE_OK;
}
