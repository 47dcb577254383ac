/*
 * Answers queries about a participant and passes its operations on to the objects that hold the
 * state: the configurator, the globals and the presentation participant. Legality checks, workers
 * and callback records go through the participant's own globals, or through the shared instance
 * when it has none. Functions that take a DDS_Entity cast it straight back to a participant, so
 * they must be handed nothing else. Activity contexts work as a pair: what the push returns is
 * what the pop must be given.
 */
#include "dds_c/participant/participant_accessors.h"

#include "dds_c/entity/participant_factory_services.h"
#include "dds_c/participant/participant_globals.h"
#include "dds_c/participant/participant_impl.h"
#include "dds_c/types/dds_log.h"
#include "platform/log/advlog.h"
#include "pres/participant/participant.h"

QAVNetioConfigurator *DDS_DomainParticipant_get_netio_configuratorI(DDS_DomainParticipant *participant) {
    return participant->configurator.netio_configurator;
}

// Gives the worker of the calling thread, so the result belongs to this thread and should not be
// handed to another.
REDAWorker *DDS_DomainParticipant_get_workerI(DDS_DomainParticipant *participant) {
    return DDS_DomainParticipantGlobals_get_worker_per_threadI(
        participant->globals != nullptr ? participant->globals
                                        : DDS_DomainParticipantGlobals_get_instanceI());
}

// A participant whose presentation participant does not exist yet counts as not enabled, so this
// can be asked at any stage of its creation. Every state other than ENABLED also answers false.
DDS_Boolean DDS_DomainParticipant_is_enabledI(DDS_DomainParticipant *participant) {
    return (participant->presentation.participant != nullptr &&
            participant->presentation.participant->state == PRES_PARTICIPANT_STATE_ENABLED)
               ? DDS_BOOLEAN_TRUE
               : DDS_BOOLEAN_FALSE;
}

// The mask is 0 on both paths: the legality check decides only whether an error is logged, not
// what is returned.
DDS_StatusMask DDS_DomainParticipant_get_status_changesI(DDS_Entity *participant) {
    DDS_DomainParticipant *self = reinterpret_cast<DDS_DomainParticipant *>(participant);
    // The null exclusive area is never used, because the TRUE after it selects the participant's
    // own table area.
    if (!DDS_DomainParticipant_is_operation_legalI(self, nullptr, DDS_BOOLEAN_TRUE, nullptr,
                                                   DDS_DomainParticipant_get_workerI(self))) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_DOMAIN, QAVLog_LEVEL_ERROR,
                     "DDS_DomainParticipant_get_status_changesI", &DDS_LOG_ILLEGAL_OPERATION);
    }
    return 0;
}

DDS_Boolean DDS_DomainParticipant_entity_is_enabledI(DDS_Entity *participant) {
    return DDS_DomainParticipant_is_enabledI(reinterpret_cast<DDS_DomainParticipant *>(participant));
}

// Builds the handle from the participant's GUID, taking the words in the order host, application,
// instance, object. The caller's handle is filled in place and the same pointer is returned, so
// the call can be used inside an expression.
DDS_InstanceHandle_t *DDS_DomainParticipant_get_instance_handleI(DDS_InstanceHandle_t *handle,
                                                                 DDS_Entity *participant) {
    MIGGuid guid;
    PRESParticipant_getGuid(reinterpret_cast<DDS_DomainParticipant *>(participant)->presentation.participant,
                            &guid);
    // Written here rather than through the service's conversion, which would bring the whole
    // publish-subscribe service into programs that only hold a participant.
    const uint32_t words[4] = {guid.prefix.hostId, guid.prefix.appId, guid.prefix.instanceId, guid.objectId};
    for (int word = 0; word < 4; ++word) {
        for (int octet = 0; octet < 4; ++octet) {
            // The shift puts the most significant octet first whatever the byte order of the host.
            // For example, word 1 holding 0x0A0B0C0D fills value[4] to value[7] with 0A, 0B, 0C,
            // 0D; its octet 2 is shifted by 8 and lands at index 6.
            handle->value[word * 4 + octet] = (unsigned char)(words[word] >> (24 - 8 * octet));
        }
    }
    // Four words of four octets fill 16 bytes; length and validity are set only after the value is
    // complete.
    handle->length = 16;
    handle->is_valid = 1;
    return handle;
}

DDS_ReturnCode_t DDS_DomainParticipant_get_builtin_transport_propertyI(DDS_DomainParticipant *participant,
                                                                       DDS_TransportBuiltinKind kind,
                                                                       VORN_Transport_Property *property) {
    return DDS_DomainParticipantConfigurator_get_builtin_transport_property(&participant->configurator, kind,
                                                                            property);
}

DDS_ReturnCode_t DDS_DomainParticipant_set_builtin_transport_propertyI(
    DDS_DomainParticipant *participant, DDS_TransportBuiltinKind kind,
    const VORN_Transport_Property *property) {
    return DDS_DomainParticipantConfigurator_set_builtin_transport_property(&participant->configurator, kind,
                                                                            property);
}

// Entering and leaving a context both pass the address of this one template, so the two calls name
// the same activity.
const QAVLogMessageTemplate DDS_ACTIVITY_PARTICIPANT_d = {0x020F1001, "D%04d"};

namespace {

// Callers get the participant's own globals first, so a check and the worker it is made with come
// from the same globals.
DDS_DomainParticipantGlobals *DDSParticipant_globals(DDS_DomainParticipant *participant) {
    return participant->globals != nullptr ? participant->globals
                                           : DDS_DomainParticipantGlobals_get_instanceI();
}

}  // namespace

DDS_DomainParticipantFactory *DDS_DomainParticipant_get_participant_factoryI(
    DDS_DomainParticipant *participant) {
    return participant->factory != nullptr ? participant->factory
                                           : DDS_DomainParticipantFactory_get_instance();
}

// With useParticipantArea set, the exclusiveArea argument is ignored and the participant's table
// area is checked instead; callers may then pass null for it.
DDS_Boolean DDS_DomainParticipant_is_operation_legalI(DDS_DomainParticipant *participant,
                                                      REDAExclusiveArea *exclusiveArea,
                                                      DDS_Boolean useParticipantArea, void *entityToDelete,
                                                      REDAWorker *worker) {
    return DDS_DomainParticipantGlobals_is_operation_legalI(
        DDSParticipant_globals(participant),
        useParticipantArea ? participant->concurrency.table_ea : exclusiveArea, entityToDelete, worker);
}

// Unlike the check above, this has no switch to the participant's area: the caller must name the
// area it means. The worker comes back through the last argument.
DDS_Boolean DDS_DomainParticipant_get_worker_if_legalI(DDS_DomainParticipant *participant,
                                                       REDAExclusiveArea *exclusiveArea,
                                                       REDAWorker **worker) {
    return DDS_DomainParticipantGlobals_get_worker_if_legalI(DDSParticipant_globals(participant),
                                                             exclusiveArea, worker);
}

// noRecursion is reduced to exactly 1 or 0 before it is passed on, so any nonzero value means the
// same.
DDS_Boolean DDS_DomainParticipant_set_callback_infoI(DDS_DomainParticipant *participant, void *entity,
                                                     REDAExclusiveArea *exclusiveArea, int32_t statusKind,
                                                     DDS_Boolean noRecursion, REDAWorker *worker) {
    return DDS_DomainParticipantGlobals_set_callback_infoI(
        DDSParticipant_globals(participant), entity, exclusiveArea, statusKind, noRecursion ? 1 : 0, worker);
}

DDS_Boolean DDS_DomainParticipant_clear_callback_infoI(DDS_DomainParticipant *participant,
                                                       REDAWorker *worker) {
    return DDS_DomainParticipantGlobals_clear_callback_infoI(DDSParticipant_globals(participant), worker);
}

// The returned context, not the worker passed in, is what
// DDS_DomainParticipant_pop_activity_contextI takes.
REDAWorker *DDS_DomainParticipant_push_activity_contextI(DDS_DomainParticipant *participant,
                                                         REDAWorker *worker) {
    const int32_t index = participant->participant_index;
    // Joins index and domain in one number: index 2 in domain 5 gives 205, printed as D0205. An
    // index outside 0 to 99 is left out, so -1 in domain 5 prints D0005, as index 0 does. The
    // bound keeps the index part at 9900 or less, which fits the four digits for domains below
    // 100.
    const int32_t number =
        index >= 0 && index <= 99 ? index * 100 + participant->domain_id : participant->domain_id;
    return ADVLOGLogger_enterContext(worker, &DDS_ACTIVITY_PARTICIPANT_d, number, nullptr);
}

// Null is accepted and does nothing, so the result of a push can be passed here unchecked.
void DDS_DomainParticipant_pop_activity_contextI(REDAWorker *context) {
    if (context != nullptr) {
        ADVLOGLogger_leaveContext(context, &DDS_ACTIVITY_PARTICIPANT_d);
    }
}

DDS_Boolean DDS_DomainParticipant_is_vendor_specific_entityI(DDS_DomainParticipant *participant) {
    return participant->vendor_specific_entity ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

// The result can be null, the case DDS_DomainParticipant_is_enabledI tests for.
PRESParticipant *DDS_DomainParticipant_get_presentation_participantI(DDS_DomainParticipant *participant) {
    return participant->presentation.participant;
}

// Rebuilds a policy record from the limits the participant keeps as separate fields. It is
// returned by value, so changing the result does not affect the participant.
DDS_DomainParticipantResourceLimitsQosPolicy DDS_DomainParticipant_get_resource_limitsI(
    const DDS_DomainParticipant *participant) {
    // Starting from the initializer gives every limit not assigned below its initial value; those
    // members do not reflect what this participant was created with. A limit that callers need
    // must be kept in the participant and copied here too.
    DDS_DomainParticipantResourceLimitsQosPolicy limits =
        DDS_DomainParticipantResourceLimitsQosPolicy_INITIALIZER;
    limits.participant_user_data_max_length = participant->participant_user_data_max_length;
    limits.topic_data_max_length = participant->topic_data_max_length;
    limits.publisher_group_data_max_length = participant->publisher_group_data_max_length;
    limits.subscriber_group_data_max_length = participant->subscriber_group_data_max_length;
    limits.writer_user_data_max_length = participant->writer_user_data_max_length;
    limits.reader_user_data_max_length = participant->reader_user_data_max_length;
    limits.max_partitions = participant->max_partitions;
    limits.max_partition_cumulative_characters = participant->max_partition_cumulative_characters;
    limits.channel_seq_max_length = participant->channel_seq_max_length;
    limits.channel_filter_expression_max_length = participant->channel_filter_expression_max_length;
    limits.participant_property_list_max_length = participant->participant_property_list_max_length;
    limits.participant_property_string_max_length = participant->participant_property_string_max_length;
    limits.writer_property_list_max_length = participant->writer_property_list_max_length;
    limits.writer_property_string_max_length = participant->writer_property_string_max_length;
    limits.reader_property_list_max_length = participant->reader_property_list_max_length;
    limits.reader_property_string_max_length = participant->reader_property_string_max_length;
    return limits;
}
