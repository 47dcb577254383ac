// Data writers from creation to finalization: the presentation writer made from the QoS, the
// record in its user area, enabling, destruction, and the entity callbacks every writer record
// is built with.
//
// The record is written once, at creation, before anyone else can reach the writer; afterwards
// only the listener copy changes (under the entity lock) and the QoS lives in the presentation
// writer.

#include <cstddef>
#include <cstring>
#include <new>

#include "dds_c/entity/participant_factory_services.h"
#include "dds_c/entity/topic_impl.h"
#include "dds_c/participant/participant_accessors.h"
#include "dds_c/participant/participant_entities.h"
#include "dds_c/participant/participant_impl.h"
#include "dds_c/participant/participant_monitoring_listener.h"
#include "dds_c/publication/data_writer_impl.h"
#include "dds_c/publication/publisher_impl.h"
#include "dds_c/qos/resource_limits_qos_presentation.h"
#include "dds_c/qos/transport_qos_presentation.h"
#include "dds_c/qos/writer_qos_presentation.h"
#include "dds_c/types/dds_log.h"
#include "dds_c/types/presentation_conversions.h"
#include "pres/participant/participant.h"
#include "pres/participant/topic.h"
#include "pres/service/ps_enable.h"
#include "pres/service/ps_group.h"
#include "pres/service/ps_group_access.h"
#include "pres/service/ps_local_endpoint.h"

#define DDSDataWriter_log(level, method, ...) \
    DDSLog_logIf(DDS_SUBMODULE_MASK_PUBLICATION, level, method, __VA_ARGS__)

const DDS_DataWriterQos DDS_DATAWRITER_QOS_USE_TOPIC_QOS_RECORD = {};

namespace {

// The values of an entity id's low octet. The vendor bit is added to either kind: 0x02 becomes
// 0x42 and 0x03 becomes 0x43.
constexpr int32_t DDS_DATAWRITER_KIND_KEYED = 0x02;
constexpr int32_t DDS_DATAWRITER_KIND_UNKEYED = 0x03;
constexpr int32_t DDS_DATAWRITER_KIND_VENDOR_SPECIFIC_BIT = 0x40;

PRESTopic *DDSDataWriter_presentationTopic(DDS_Topic *topic) {
    return static_cast<PRESTopic *>(DDS_Topic_as_topicdescriptionI(topic)->presentation_topic);
}

// Releases what the QoS conversion allocated into the property, failures included.
struct DDSDataWriterPropertyGuard {
    PRESPsWriterProperty *property;
    // Runs on each way out of the scope that holds the guard, so a return added after the guard
    // needs no release of its own.
    ~DDSDataWriterPropertyGuard() { DDS_DataWriterQos_release_presentation_qosI(property); }
};

}  // namespace

// DDS_DataWriter_createI locates the user object from the size of the same record, so both places
// must go on using one record type, or the pointer would not match the space reserved here.
DDS_Long DDS_DataWriter_get_record_sizeI(const DDS_UserObjectSettings_t *settings) {
    return DDS_UserObjectSettings_get_record_sizeI(settings,
                                                   static_cast<DDS_Long>(sizeof(DDS_DataWriterImpl)));
}

DDS_DataWriter *DDS_DataWriter_from_entityI(DDS_Entity *entity) {
    // The cast back from an entity is only valid while as_entity is the first member. Moving it
    // stops the build here instead of giving wrong pointers at run time.
    static_assert(offsetof(DDS_DataWriterImpl, as_entity) == 0, "a writer starts with its entity");
    return reinterpret_cast<DDS_DataWriter *>(entity);
}

DDS_Entity *DDS_DataWriter_as_entity(DDS_DataWriter *self) {
    return self != nullptr ? &self->as_entity : nullptr;
}

// Takes a writer that must not be null. DDS_DataWriter_get_publisher is the variant that checks
// and logs.
DDS_Publisher *DDS_DataWriter_get_publisherI(DDS_DataWriter *writer) {
    return writer->publisher;
}

DDS_TopicDescription *DDS_DataWriter_get_topic_descriptionI(DDS_DataWriter *writer) {
    return DDS_Topic_as_topicdescriptionI(writer->topic);
}

DDS_Topic *DDS_DataWriter_get_topic(DDS_DataWriter *self) {
    if (self == nullptr) {
        DDSDataWriter_log(QAVLog_LEVEL_ERROR, "DDS_DataWriter_get_topic", &DDS_LOG_BAD_PARAMETER_s, "self");
        return nullptr;
    }
    return self->topic;
}

DDS_Publisher *DDS_DataWriter_get_publisher(DDS_DataWriter *self) {
    if (self == nullptr) {
        DDSDataWriter_log(QAVLog_LEVEL_ERROR, "DDS_DataWriter_get_publisher", &DDS_LOG_BAD_PARAMETER_s,
                          "self");
        return nullptr;
    }
    return self->publisher;
}

DDS_Boolean DDS_DataWriter_is_type_nameI(DDS_DataWriter *writer, const char *name) {
    // A null writer is logged by DDS_DataWriter_get_topic and then ends as false here, while a
    // null name gives false without a log line.
    DDS_Topic *topic = DDS_DataWriter_get_topic(writer);
    if (topic == nullptr || name == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    // Compares the endpoint type name, which is asked of the topic description separately from the
    // type name that DDSDataWriter_compileChannels uses for the plugin lookup. A topic without one
    // matches no name.
    const char *typeName = DDS_TopicDescription_get_endpoint_type_name(DDS_Topic_as_topicdescriptionI(topic));
    return typeName != nullptr && strcmp(typeName, name) == 0 ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

// Turns the topic's key kind into the kind octet of the writer's entity id: 0 gives the unkeyed
// kind, 1 and 2 the keyed one. When the key kind cannot be read or is another number, it logs and
// returns 0, which no successful call returns.
int32_t DDS_DataWriter_generateUserObjectId(DDS_Topic *topic, DDS_Boolean vendor_specific_entity) {
    static const char *const METHOD_NAME = "DDS_DataWriter_generateUserObjectId";
    DDS_Long keyKind = 0;
    if (DDS_TopicDescription_get_key_kind(DDS_Topic_as_topicdescriptionI(topic), &keyKind) !=
        DDS_RETCODE_OK) {
        DDSDataWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_GET_s, "key kind");
        return 0;
    }
    int32_t kind = 0;
    if (keyKind == 0) {
        kind = DDS_DATAWRITER_KIND_UNKEYED;
    } else if (keyKind == 1 || keyKind == 2) {
        kind = DDS_DATAWRITER_KIND_KEYED;
    } else {
        DDSDataWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_FAILURE_s, "unknown key kind");
        return 0;
    }
    // For a keyed topic and a vendor-specific writer this is 0x02 | 0x40 = 0x42. Without the flag
    // it stays 0x02.
    return vendor_specific_entity ? kind | DDS_DATAWRITER_KIND_VENDOR_SPECIFIC_BIT : kind;
}

// Puts the object id above the kind octet: object id 0x12 with kind 0x02 gives 0x1202. Only the
// low 24 bits of the object id survive the shift.
uint32_t DDS_DataWriter_entity_idI(uint32_t rtps_object_id, int32_t kind) {
    const uint32_t octet = static_cast<uint32_t>(kind) & 0xFFu;
    // Object id 0 leaves just the kind octet, for example 0x02. DDS_DataWriter_createI records
    // that same 0 as an automatic object id.
    return rtps_object_id == 0 ? octet : (rtps_object_id << 8) | octet;
}

// Gathers what the QoS conversion needs to know of the participant. The result points at the
// caller's limits record instead of holding a copy, so that record must live as long as the result
// is used.
DDSEntityQosParticipant DDS_DataWriter_qos_participantI(
    DDS_DomainParticipant *participant, DDS_DomainParticipantResourceLimitsQosPolicy *limits) {
    *limits = DDS_DomainParticipantResourceLimitsQosPolicy_INITIALIZER;
    // Only the limits assigned here come from the participant; the other members keep the
    // initializer's values. A conversion that comes to depend on a further limit needs it added to
    // this list.
    limits->writer_user_data_max_length = participant->writer_user_data_max_length;
    limits->topic_data_max_length = participant->topic_data_max_length;
    limits->publisher_group_data_max_length = participant->publisher_group_data_max_length;
    limits->max_partitions = participant->max_partitions;
    limits->max_partition_cumulative_characters = participant->max_partition_cumulative_characters;
    limits->channel_seq_max_length = participant->channel_seq_max_length;
    limits->channel_filter_expression_max_length = participant->channel_filter_expression_max_length;
    limits->writer_property_list_max_length = participant->writer_property_list_max_length;
    limits->writer_property_string_max_length = participant->writer_property_string_max_length;
    DDSEntityQosParticipant entity = {};
    entity.resourceLimits = limits;
    entity.presentationParticipant = DDS_DomainParticipant_get_presentation_participantI(participant);
    entity.serviceId = participant->service.service_id;
    entity.domainId = participant->domain_id;
    entity.participantIndex = participant->participant_index;
    entity.ports = participant->presentation.well_known_ports;
    entity.configurator = DDS_DomainParticipant_get_netio_configuratorI(participant);
    entity.worker = DDS_DomainParticipant_get_workerI(participant);
    return entity;
}

// ---- the presentation writer ----

void DDS_DataWriterChannelFilter_finalizeI(DDS_DataWriterChannelFilter *filter) {
    // Copes with a record that was never filled or only partly filled: without entries or without
    // a finalize function no program is touched.
    for (int32_t i = 0; i < filter->count && filter->entries != nullptr && filter->finalize != nullptr; ++i) {
        filter->finalize(nullptr, filter->entries[i].program);
    }
    // The array goes even when there was no finalize function to call. Resetting the record
    // afterwards means a second call finds a count of 0 and a null array, and does nothing.
    delete[] filter->entries;
    *filter = {};
}

namespace {

// A writer's compiled channels until its record takes them, and the presentation view of them
// that the property lends to the presentation layer, which copies it.
struct DDSDataWriterChannels {
    DDS_DataWriterChannelFilter filter = {};
    PRESLocatorFilterPolicy *policies = nullptr;
    // Covers every way out of the creation. Once the writer's record has taken the filter, the
    // member here has been reset, so only the policies array is released.
    ~DDSDataWriterChannels() {
        DDS_DataWriterChannelFilter_finalizeI(&filter);
        delete[] policies;
    }
};

// Compiles the channels' filter expressions against the topic's type into channels and points
// the property's channel policy at them. True without channels.
bool DDSDataWriter_compileChannels(DDS_DomainParticipant *participant, DDS_Topic *topic,
                                   const DDS_DataWriterQos *qos, DDSDataWriterChannels *channels,
                                   PRESPsWriterProperty *property) {
    // Leaves the property's channel policy as the caller set it up, so a writer without channels
    // needs no plugin lookup.
    if (qos->multi_channel.channels.length <= 0) {
        return true;
    }
    const PRESTypePlugin *plugin = DDS_DomainParticipant_lookup_type_pluginI(
        participant, DDS_TopicDescription_get_type_name(DDS_Topic_as_topicdescriptionI(topic)));
    // A result other than 0 is a failure. Whatever was compiled by then stays in channels and is
    // released by its destructor, so nothing is undone here.
    if (DDS_MultiChannelQosPolicy_compile(topic, plugin, &qos->multi_channel, &channels->filter) != 0) {
        return false;
    }
    const DDS_DataWriterChannelFilter &filter = channels->filter;
    // The nothrow form gives null instead of an exception, so lack of memory is reported through
    // the return value like the other failures.
    channels->policies = new (std::nothrow) PRESLocatorFilterPolicy[filter.count];
    if (channels->policies == nullptr) {
        return false;
    }
    for (int32_t i = 0; i < filter.count; ++i) {
        const DDS_DataWriterChannelFilterEntry &entry = filter.entries[i];
        // Keeps the order of the compiled entries, so index i means the same channel in both
        // arrays. The program is borrowed, not copied, and ownership stays with the filter.
        channels->policies[i] = {entry.program, entry.pass_all, entry.key_only};
    }
    // Filled by position, so it relies on the member order of the policy type. The count is given
    // twice, and the array still belongs to channels, which must stay alive until the endpoint has
    // been created.
    property->locatorFilterPolicy = {filter.evaluate, filter.evaluate_serialized,
                                     filter.finalize, filter.count,
                                     filter.count,    channels->policies};
    return true;
}

}  // namespace

// Converts the QoS to a presentation property, adds the compiled channels, creates the endpoint
// and hands the compiled filter to the writer's record. Returns null on failure, but a writer
// whose userObject is null is returned too, so the caller has to check for both.
static PRESPsWriter *DDSDataWriter_createPresentationWriter(DDS_Publisher *publisher, DDS_Topic *topic,
                                                            DDS_Boolean *should_enable,
                                                            const DDS_DataWriterQos *qos,
                                                            const DDS_DataWriterListener *listener,
                                                            DDS_StatusMask mask) {
    static const char *const METHOD_NAME = "DDS_DataWriter_create_presentation_writerI";
    DDS_DomainParticipant *participant = publisher->as_entity.participant;
    PRESPsWriterProperty property = PRES_PS_WRITER_PROPERTY_DEFAULT;
    const uint32_t presentationMask = DDS_StatusMask_to_presentation_maskI(mask);
    REDAWorker *worker = DDS_DomainParticipant_get_workerI(participant);
    // The kind octet comes from the topic's key kind and the object id from the QoS, so keyed and
    // unkeyed writers with the same object id still get different entity ids.
    const uint32_t entityId = DDS_DataWriter_entity_idI(
        static_cast<uint32_t>(qos->protocol.rtps_object_id),
        DDS_DataWriter_generateUserObjectId(topic, qos->protocol.vendor_specific_entity));
    DDS_DomainParticipantResourceLimitsQosPolicy limits;
    const DDSEntityQosParticipant entityParticipant = DDS_DataWriter_qos_participantI(participant, &limits);
    // The conversion only reads the QoS; its signature is the one every direction shares.
    if (DDS_DataWriterQos_to_presentation_qosI(const_cast<DDS_DataWriterQos *>(qos), &property,
                                               &entityParticipant) != DDS_RETCODE_OK) {
        DDSDataWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_SET_FAILURE_s, "writer QoS");
        // The guard does not exist yet at this point, so what a half-done conversion allocated is
        // released by hand.
        DDS_DataWriterQos_release_presentation_qosI(&property);
        return nullptr;
    }
    DDSDataWriterPropertyGuard release = {&property};
    // Declared outside the compile step because the property points into it. It has to outlive the
    // call that creates the endpoint.
    DDSDataWriterChannels channels;
    if (!DDSDataWriter_compileChannels(participant, topic, qos, &channels, &property)) {
        DDSDataWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_SET_FAILURE_s,
                          "DDS_SequenceLocatorFilterPolicy");
        return nullptr;
    }
    int32_t failReason = PRES_RETCODE_OK;
    int32_t autoenable = 0;
    // Without a listener the presentation layer gets no callbacks, whatever the mask says. With
    // one it gets the table shared by all writers, and the caller's own listener is kept in the
    // record by DDS_DataWriter_createI.
    PRESLocalEndpoint *endpoint = PRESParticipant_createLocalEndpoint(
        DDS_DomainParticipant_get_presentation_participantI(participant), &failReason, &autoenable,
        &DDS_Publisher_get_presentation_publisherI(publisher)->head, DDSDataWriter_presentationTopic(topic),
        entityId, &property, listener != nullptr ? &DDS_DATAWRITER_PRESENTATION_LISTENER : nullptr,
        presentationMask, worker);
    if (endpoint == nullptr) {
        DDSDataWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_CREATE_FAILURE_s, "LocalEndpoint");
        return nullptr;
    }
    if (should_enable != nullptr) {
        *should_enable = autoenable != 0 ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    }
    // The endpoint is the head of a presentation writer. Enabling and destruction go the other way
    // and pass &presentation_writer->head where an endpoint is wanted.
    auto *writer = reinterpret_cast<PRESPsWriter *>(endpoint);
    if (writer->userObject == nullptr) {
        DDSDataWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_CREATE_FAILURE_s, "userdata");
        return writer;
    }
    // The record owns the compiled programs from here on; the presentation writer's channels
    // point at them until the record is finalized with the writer.
    static_cast<DDS_DataWriter *>(writer->userObject)->channel_filter = channels.filter;
    // Without this reset the destructor of channels would finalize the programs the record has
    // just taken over, and DDS_DataWriter_finalizeI would do so a second time.
    channels.filter = {};
    return writer;
}

// Builds the writer's record in place. The memory is the user area of the presentation writer, so
// nothing is allocated for the record here and its lifetime is that of the presentation writer.
// The publisher, topic and monitoring listener are kept as pointers and must outlive the writer.
DDS_DataWriter *DDS_DataWriter_createI(DDS_Boolean *should_enable, DDS_Publisher *publisher, DDS_Topic *topic,
                                       const DDS_DataWriterQos *qos, const DDS_DataWriterListener *listener,
                                       DDS_StatusMask mask,
                                       DDS_DomainParticipantMonitoringListener *monitoring_listener) {
    static const char *const METHOD_NAME = "DDS_DataWriter_createI";
    // Cleared before anything can fail, so a caller that gets null also reads false here.
    if (should_enable != nullptr) {
        *should_enable = DDS_BOOLEAN_FALSE;
    }
    DDS_Boolean autoenable = DDS_BOOLEAN_FALSE;
    PRESPsWriter *presentationWriter =
        DDSDataWriter_createPresentationWriter(publisher, topic, &autoenable, qos, listener, mask);
    if (presentationWriter == nullptr) {
        DDSDataWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_CREATE_FAILURE_s, "PRESPsWriter");
        return nullptr;
    }
    auto *self = static_cast<DDS_DataWriter *>(presentationWriter->userObject);
    if (self == nullptr) {
        DDSDataWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_CREATE_FAILURE_s, "userdata");
        return nullptr;
    }
    DDS_DomainParticipant *participant = publisher->as_entity.participant;
    // The application's user object shares the block with the record, so its place is worked out
    // from the record's size and the participant's settings for writer user objects.
    void *userObject = DDS_Entity_get_user_object_pointerI(
        self, static_cast<DDS_Long>(sizeof(*self)), &participant->user_object_qos.data_writer_user_object);
    // Sets up the entity part with the callbacks generic entity code uses to enable the writer and
    // to ask for its state and handle. The exclusive area is the publisher's, so a writer and its
    // publisher share one.
    DDS_DomainEntity_initializeI(&self->as_entity, participant, DDS_DataWriter_enableI,
                                 DDS_DataWriter_get_status_changesI, DDS_Entity_is_presentation_enabledI,
                                 DDS_Entity_get_presentation_instance_handleI, presentationWriter, userObject,
                                 publisher->as_entity.exclusive_area);
    self->presentation_writer = presentationWriter;
    self->publisher = publisher;
    self->topic = topic;
    // Once the writer exists its entity id no longer shows whether the application chose the
    // object id, so the choice is noted here from the requested QoS.
    self->automatic_object_id = qos->protocol.rtps_object_id == 0 ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    // The policies get their initial values before anything is copied into them, so each copy
    // works on an initialized target. DDS_DataWriter_finalizeI releases these same policies, and
    // one added here needs its counterpart there.
    self->transport_selection = DDS_TransportSelectionQosPolicy_INITIALIZER;
    self->unicast = DDS_TransportUnicastQosPolicy_INITIALIZER;
    self->encapsulation = DDS_TransportEncapsulationQosPolicy_INITIALIZER;
    DDS_MultiChannelQosPolicy_initialize(&self->multi_channel);
    DDS_TransportSelectionQosPolicy_copy(&self->transport_selection, &qos->transport_selection);
    DDS_TransportUnicastQosPolicy_copy(&self->unicast, &qos->unicast);
    DDS_TransportEncapsulationQosPolicy_copy(&self->encapsulation, &qos->encapsulation);
    DDS_MultiChannelQosPolicy_copy(&self->multi_channel, &qos->multi_channel);
    self->vendor_specific_entity =
        qos->protocol.vendor_specific_entity ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    // The listener is copied, so the caller's structure may go away after the call. Without a
    // listener the record holds an empty one, not whatever the memory contained.
    self->listener = listener != nullptr ? *listener : DDS_DataWriterListener{};
    self->monitoring_listener = monitoring_listener;
    // Both conditions are needed: the presentation layer asked for enabling and the publisher is
    // enabled already. Under a disabled publisher the answer is false, since
    // DDS_DataWriter_enableI would refuse with DDS_RETCODE_PRECONDITION_NOT_MET.
    if (should_enable != nullptr) {
        *should_enable = autoenable && DDS_Publisher_is_enabledI(&publisher->as_entity) ? DDS_BOOLEAN_TRUE
                                                                                        : DDS_BOOLEAN_FALSE;
    }
    return self;
}

// ---- entity callbacks ----

DDS_Boolean DDS_Entity_is_presentation_enabledI(DDS_Entity *entity) {
    // Reads the entity as a writer, so despite its general name it must only be given writer
    // entities. The state is asked of the presentation writer each time; the record keeps no flag
    // that could disagree with it.
    const PRESPsWriter *writer = DDS_DataWriter_from_entityI(entity)->presentation_writer;
    return writer != nullptr && PRESEntity_isEnabled(writer) ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

DDS_InstanceHandle_t *DDS_Entity_get_presentation_instance_handleI(DDS_InstanceHandle_t *handle,
                                                                   DDS_Entity *entity) {
    *handle = DDS_HANDLE_NIL;
    const PRESPsWriter *writer = DDS_DataWriter_from_entityI(entity)->presentation_writer;
    // Without a presentation writer the handle stays DDS_HANDLE_NIL.
    if (writer != nullptr) {
        // The handle is derived from the writer's GUID, so it can be worked out on demand and is
        // not stored in the record.
        PRESPsService_guidToInstanceHandle(&writer->head.guid,
                                           reinterpret_cast<PRESInstanceHandle *>(handle));
    }
    return handle;
}

// Enables the presentation writer after checking that its publisher and topic are enabled and that
// the participant allows the operation. The test for an enabled writer comes first, so a repeated
// call returns DDS_RETCODE_OK without the other checks and without telling the monitoring listener
// again.
DDS_ReturnCode_t DDS_DataWriter_enableI(DDS_Entity *entity) {
    static const char *const METHOD_NAME = "DDS_DataWriter_enableI";
    DDS_DataWriter *self = DDS_DataWriter_from_entityI(entity);
    if (DDS_Entity_is_presentation_enabledI(entity)) {
        return DDS_RETCODE_OK;
    }
    if (!DDS_Publisher_is_enabledI(&self->publisher->as_entity)) {
        DDSDataWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_ENTITY_LOG_PARENT_NOT_ENABLED_s,
                          "parent publisher");
        return DDS_RETCODE_PRECONDITION_NOT_MET;
    }
    if (!DDS_Entity_is_enabledI(DDS_Topic_as_entityI(self->topic))) {
        DDSDataWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_ENTITY_LOG_PARENT_NOT_ENABLED_s,
                          "associated topic");
        return DDS_RETCODE_PRECONDITION_NOT_MET;
    }
    DDS_DomainParticipant *participant = entity->participant;
    REDAWorker *worker = DDS_DomainParticipant_get_workerI(participant);
    // Checked after the parents, so a disabled publisher or topic is reported as a failed
    // precondition and not as an illegal operation.
    if (!DDS_DomainParticipant_is_operation_legalI(participant, nullptr, DDS_BOOLEAN_TRUE, nullptr, worker)) {
        DDSDataWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_ILLEGAL_OPERATION);
        return DDS_RETCODE_ILLEGAL_OPERATION;
    }
    PRESService *service = self->presentation_writer->head.service;
    PRESPsWriterProperty property = PRES_PS_WRITER_PROPERTY_DEFAULT;
    // A failure here returns before the endpoint is enabled, so the writer stays disabled and the
    // call can be repeated.
    if (!PRESPsService_getLocalEndpointProperty(service, &property, &self->presentation_writer->head,
                                                worker)) {
        DDSDataWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_GET_FAILURE_s, "QoS");
        return DDS_RETCODE_ERROR;
    }
    int32_t failReason = PRES_RETCODE_OK;
    // The presentation layer's reason is translated for the caller. The log line and the
    // monitoring call below are reached on success only.
    if (!PRESPsService_enableLocalEndpoint(service, &failReason, &self->presentation_writer->head, worker)) {
        return DDS_ReturnCode_from_presentation_return_codeI(failReason);
    }
    DDSDataWriter_log(QAVLog_LEVEL_LOCAL, METHOD_NAME, &DDS_ENTITY_LOG_ENABLED);
    // Called after the endpoint is enabled, so the monitoring listener gets a writer that already
    // reports itself as enabled.
    DDS_DomainParticipantMonitoringListener_call(self->monitoring_listener, datawriter_enable_after, self);
    return DDS_RETCODE_OK;
}

// ---- destruction and finalization ----

DDS_ReturnCode_t DDS_DataWriter_destroyI(DDS_DataWriter *writer) {
    // Destroying no writer counts as success, so a caller cleaning up need not test for null.
    if (writer == nullptr) {
        return DDS_RETCODE_OK;
    }
    // Read before the endpoint is destroyed: the record lies in the presentation writer's user
    // area, so it must not be used once the destruction has succeeded.
    DDS_DomainParticipant *participant = writer->as_entity.participant;
    int32_t failReason = PRES_RETCODE_OK;
    // Destroys only the endpoint and releases none of the record's policies or compiled channels.
    // That is the work of DDS_DataWriter_finalizeI.
    if (!PRESParticipant_destroyLocalEndpoint(
            DDS_DomainParticipant_get_presentation_participantI(participant), &failReason,
            &DDS_Publisher_get_presentation_publisherI(writer->publisher)->head,
            &writer->presentation_writer->head, DDS_DomainParticipant_get_workerI(participant))) {
        DDSDataWriter_log(QAVLog_LEVEL_ERROR, "DDS_DataWriter_destroyI", &DDS_LOG_DELETE_FAILURE_s,
                          "PRESPsWriter");
        return DDS_ReturnCode_from_presentation_return_codeI(failReason);
    }
    return DDS_RETCODE_OK;
}

// Releases what the record owns but not the record's memory, which belongs to the presentation
// writer. The hook and the worker are only passed on to DDS_Entity_begin_finalizeI, whose false
// result ends the call with nothing released.
void DDS_DataWriter_finalizeI(void *hook, void *writer, REDAWorker *argument) {
    auto *self = static_cast<DDS_DataWriter *>(writer);
    // An endpoint whose record was never built (its creation failed half-way) has nothing to
    // finalize.
    if (self == nullptr || !DDS_Entity_begin_finalizeI(&self->as_entity, hook, argument)) {
        return;
    }
    DDS_TransportSelectionQosPolicy_finalize(&self->transport_selection);
    DDS_TransportUnicastQosPolicy_finalize(&self->unicast);
    DDS_TransportEncapsulationQosPolicy_finalize(&self->encapsulation);
    DDS_MultiChannelQosPolicy_finalize(&self->multi_channel);
    // Ends the record's ownership of the compiled programs taken over at creation. The
    // presentation writer's channels point at them, so no filter may be evaluated from here on.
    DDS_DataWriterChannelFilter_finalizeI(&self->channel_filter);
    self->as_entity.participant = nullptr;  // finalized: a reused block is not taken for a record
}
