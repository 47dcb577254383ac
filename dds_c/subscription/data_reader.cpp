// Data readers as their subscriber deletes them: the destruction of the presentation reader and
// the record finalizer, and the entity callbacks every reader record is built with.

#include <cstddef>

#include "dds_c/entity/participant_factory_services.h"
#include "dds_c/participant/participant_accessors.h"
#include "dds_c/qos/resource_limits_qos_presentation.h"
#include "dds_c/subscription/data_reader_impl.h"
#include "dds_c/subscription/subscriber_impl.h"
#include "dds_c/types/dds_log.h"
#include "dds_c/types/presentation_conversions.h"
#include "pres/participant/participant.h"
#include "pres/participant/topic.h"
#include "pres/service/ps_group_access.h"
#include "pres/service/ps_local_endpoint.h"

namespace {

// Handles the end of a reader's life and answers the entity layer's questions about it.
// DDS_DataReader_deleteI asks the presentation layer to destroy the endpoint, and
// DDS_DataReader_finalizeI releases what the record in that endpoint's user area owns. The entity
// callbacks receive a DDS_Entity and cast it back to the reader, which is valid while the entity
// sits at offset 0; the assertion breaks the build if a field is put before it.
DDS_DataReader *DDSDataReader_fromEntity(DDS_Entity *entity) {
    static_assert(offsetof(DDS_DataReaderImpl, as_entity) == 0, "a reader starts with its entity");
    return reinterpret_cast<DDS_DataReader *>(entity);
}

}  // namespace

// Adds the user-object area described by settings to the record's own size. DDS_DataReader_createI
// locates that area with the same sizeof, so the two must stay in step.
DDS_Long DDS_DataReader_get_record_sizeI(const DDS_UserObjectSettings_t *settings) {
    return DDS_UserObjectSettings_get_record_sizeI(settings,
                                                   static_cast<DDS_Long>(sizeof(DDS_DataReaderImpl)));
}

DDS_Subscriber *DDS_DataReader_get_subscriberI(DDS_DataReader *reader) {
    return reader->subscriber;
}

// A record without a presentation reader counts as disabled instead of being dereferenced.
DDS_Boolean DDS_DataReader_is_enabledI(DDS_Entity *entity) {
    const PRESPsReader *reader = DDSDataReader_fromEntity(entity)->presentation_reader;
    return reader != nullptr && PRESEntity_isEnabled(reader) ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

DDS_InstanceHandle_t *DDS_DataReader_get_instance_handleI(DDS_InstanceHandle_t *handle, DDS_Entity *entity) {
    // Unlike DDS_DataReader_is_enabledI this needs a presentation reader. The handle is written
    // into the caller's storage and the same pointer is returned.
    PRESPsService_guidToInstanceHandle(&DDSDataReader_fromEntity(entity)->presentation_reader->head.guid,
                                       reinterpret_cast<PRESInstanceHandle *>(handle));
    return handle;
}

DDS_ReturnCode_t DDS_DataReader_deleteI(DDS_DataReader *reader) {
    if (reader == nullptr) {
        return DDS_RETCODE_OK;
    }
    // Taken before the call because the record disappears with its endpoint; after a success
    // neither reader nor its fields may be touched.
    DDS_DomainParticipant *participant = reader->as_entity.participant;
    int32_t failReason = 0;
    if (!PRESParticipant_destroyLocalEndpoint(
            DDS_DomainParticipant_get_presentation_participantI(participant), &failReason,
            &DDS_Subscriber_get_presentation_subscriberI(reader->subscriber)->head,
            &reader->presentation_reader->head, DDS_DomainParticipant_get_workerI(participant))) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_DATAREADER, QAVLog_LEVEL_ERROR, "DDS_DataReader_deleteI",
                     &DDS_LOG_DELETE_FAILURE_s, "PRESLocalEndpoint");
        return DDS_ReturnCode_from_presentation_return_codeI(failReason);
    }
    return DDS_RETCODE_OK;
}

void DDS_DataReader_finalizeI(void *hook, void *reader, REDAWorker *argument) {
    auto *self = static_cast<DDS_DataReader *>(reader);
    // An endpoint whose record was never built (its creation failed half-way) has nothing to
    // finalize.
    if (self == nullptr || !DDS_Entity_begin_finalizeI(&self->as_entity, hook, argument)) {
        return;
    }
    // These are the deep copies DDS_DataReader_createI made. The subscriber, topic description and
    // monitoring listener are borrowed, so they are left alone.
    DDS_TransportSelectionQosPolicy_finalize(&self->transport_selection);
    DDS_TransportUnicastQosPolicy_finalize(&self->unicast);
    DDS_TransportMulticastQosPolicy_finalize(&self->multicast);
    DDS_TransportEncapsulationQosPolicy_finalize(&self->encapsulation);
    self->as_entity.participant = nullptr;  // finalized: a reused block is not taken for a record
}
