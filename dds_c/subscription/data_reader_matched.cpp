// The announced data of one writer a data reader is matched with: the remote writer's record
// read back from the presentation layer into buffers bounded by the participant's reader-side
// limits, then converted into the application's publication record.

#include "dds_c/dds_builtin_publication.h"
#include "dds_c/dds_data_reader.h"
#include "dds_c/entity/entity_impl.h"
#include "dds_c/entity/matched_endpoint.h"
#include "dds_c/participant/participant_accessors.h"
#include "dds_c/participant/participant_impl.h"
#include "dds_c/participant/participant_lookup.h"
#include "dds_c/participant/participant_service.h"
#include "dds_c/qos/filter_property_presentation.h"
#include "dds_c/subscription/data_reader_impl.h"
#include "dds_c/types/builtin_publication_plugin.h"
#include "dds_c/types/dds_log.h"
#include "dds_c/types/presentation_conversions.h"
#include "pres/participant/ps_endpoint.h"
#include "pres/service/ps_local_endpoint.h"
#include "pres/service/ps_remote_endpoint.h"

// Fetches the announced data of one matched remote writer and hands it to the application as a
// publication record. The public call first checks its arguments and the reader's state, then
// prepares the name buffers, the property buffers and the locator-filter channels, since the
// lookup writes into storage supplied by the caller. The writer's handle becomes a GUID, which
// serves both the lookup and the keys of the result. Conversion runs only after a successful
// lookup, and the topic and type names are copied last.
#define DDSDataReader_log(level, method, ...) \
    DDSLog_logIf(DDS_SUBMODULE_MASK_DATAREADER, level, method, __VA_ARGS__)

namespace {

// Releases the locator-filter buffers on every path once they were set up.
class DDSMatchedWriterChannels {
public:
    // The guard borrows the property and does not own it, so the property must be declared before
    // the guard and outlive it.
    explicit DDSMatchedWriterChannels(PRESLocatorFilterQosProperty *channels) : channels_(channels) {}
    ~DDSMatchedWriterChannels() { DDS_LocatorFilterQosPolicy_finalize_presentation_qosI(channels_); }
    // A copy would finalize the same channel property a second time, so copying is ruled out.
    DDSMatchedWriterChannels(const DDSMatchedWriterChannels &) = delete;
    DDSMatchedWriterChannels &operator=(const DDSMatchedWriterChannels &) = delete;

private:
    PRESLocatorFilterQosProperty *channels_;
};

// The argument checks and the reader's state; OK to go on.
DDS_ReturnCode_t DDSMatchedWriter_admit(DDS_DataReader *self, const DDS_PublicationBuiltinTopicData *data,
                                        const DDS_InstanceHandle_t *handle, const char *method) {
    if (self == nullptr || data == nullptr) {
        DDSDataReader_log(QAVLog_LEVEL_ERROR, method, &DDS_LOG_BAD_PARAMETER_s,
                          self == nullptr ? "self" : "publication_data");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // A handle whose is_valid is zero is refused just like a null pointer, so the later GUID
    // conversion only sees handles marked valid.
    if (handle == nullptr || handle->is_valid == 0) {
        DDSDataReader_log(QAVLog_LEVEL_ERROR, method, &DDS_LOG_BAD_PARAMETER_s, "publication_handle");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    DDS_Entity *entity = &self->as_entity;
    if (!DDS_Entity_is_enabledI(entity)) {
        DDSDataReader_log(QAVLog_LEVEL_ERROR, method, &DDS_LOG_NOT_ENABLED);
        return DDS_RETCODE_NOT_ENABLED;
    }
    if (!DDS_DomainParticipant_is_operation_legalI(entity->participant, entity->exclusive_area,
                                                   DDS_BOOLEAN_FALSE, nullptr,
                                                   DDS_DomainEntity_get_workerI(entity))) {
        DDSDataReader_log(QAVLog_LEVEL_ERROR, method, &DDS_LOG_ILLEGAL_OPERATION);
        return DDS_RETCODE_ILLEGAL_OPERATION;
    }
    return DDS_RETCODE_OK;
}

// The steps after the property is read: locators, the conversion and the keys.
DDS_ReturnCode_t DDSMatchedWriter_copyData(DDS_PublicationBuiltinTopicData *data,
                                           const PRESPsRemoteWriterProperty &property, const MIGGuid &writer,
                                           const char *method) {
    // Room for 4 locators is requested before the conversion writes the record. Zero means success
    // for this call, unlike the boolean helpers used elsewhere in the lookup.
    if (DDS_LocatorSeq_ensure_maximumI(&data->unicast_locators, 4) != 0) {
        DDSDataReader_log(QAVLog_LEVEL_ERROR, method, &DDS_LOG_GET_FAILURE_s, "unicast_locators");
        return DDS_RETCODE_ERROR;
    }
    const DDS_ReturnCode_t copied =
        DDS_PublicationBuiltinTopicData_copy_from_presentation_propertyI(data, &property);
    if (copied != DDS_RETCODE_OK) {
        DDSDataReader_log(QAVLog_LEVEL_ERROR, method, &DDS_LOG_COPY_FAILURE_s, "publication_data");
        return copied;
    }
    // The keys are derived from the GUID that was looked up, and are set after the conversion so
    // that it cannot overwrite them.
    DDS_BuiltinTopicKey_set_endpoint_keysI(&data->key, &data->participant_key, &data->publisher_key, writer);
    return DDS_RETCODE_OK;
}

}  // namespace

DDS_ReturnCode_t DDS_DataReader_get_matched_publication_data(
    DDS_DataReader *self, DDS_PublicationBuiltinTopicData *publication_data,
    const DDS_InstanceHandle_t *publication_handle) {
    static const char *const METHOD_NAME = "DDS_DataReader_get_matched_publication_data";
    const DDS_ReturnCode_t admitted =
        DDSMatchedWriter_admit(self, publication_data, publication_handle, METHOD_NAME);
    if (admitted != DDS_RETCODE_OK) {
        return admitted;
    }
    REDAWorker *worker = DDS_DomainEntity_get_workerI(&self->as_entity);
    // The guard reads members of self, so it may only be built after admission has ruled out null.
    // It stays in scope until the function returns, covering the lookup and the conversion.
    DDS_EntityActivityGuard activity(&self->as_entity, worker, &DDS_ACTIVITY_GET_MATCHED_DATA_s, 0, "Pubs",
                                     self->topic_description);
    // The name pointers are passed by address here, before any lookup, because the final copy
    // writes through them. From this point on, a failing call may already have changed the
    // caller's record.
    if (!DDS_MatchedEndpoint_ensure_namesI(&publication_data->topic_name, &publication_data->type_name,
                                           METHOD_NAME)) {
        return DDS_RETCODE_ERROR;
    }
    DDS_DomainParticipant *participant = self->as_entity.participant;
    PRESPsRemoteWriterProperty property = {};
    DDS_MatchedEndpointBuffers buffers;
    // Ties the buffers to the property the lookup fills. The names are read from these buffers at
    // the end, so they must stay alive until then.
    DDS_MatchedEndpointBuffers_prepareI(&buffers, &property, participant);
    const DDS_ReturnCode_t prepared = DDS_LocatorFilterQosPolicy_setup_presentation_qosI(
        &publication_data->locator_filter, &property.channels, participant->channel_seq_max_length,
        participant->channel_filter_expression_max_length);
    if (prepared != DDS_RETCODE_OK) {
        DDSDataReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_GET_FAILURE_s, "locator_filter_data");
        return prepared;
    }
    // Declared after the property, so it is destroyed first and finalizes the channels while the
    // property still exists.
    DDSMatchedWriterChannels channels(&property.channels);
    const MIGGuid writer = DDS_DomainParticipant_guid_from_handleI(publication_handle);
    int32_t failReason = PRES_RETCODE_OK;
    // The lookup takes both GUIDs, this reader's and the writer's, so a writer known to the
    // participant but not matched with this reader does not qualify.
    if (!PRESPsService_getRemoteWriterProperty(participant->service.service, &failReason, &property,
                                               &self->presentation_reader->head.guid, &writer, worker)) {
        // Logged as a warning, not an error, since an application can hold the handle of a writer
        // that is no longer matched.
        DDSDataReader_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &DDS_LOG_GET_FAILURE_s, "publication_data");
        // Not found: the writer is not matched with this reader.
        return failReason == PRES_RETCODE_NOT_FOUND
                   ? DDS_RETCODE_PRECONDITION_NOT_MET
                   : DDS_ReturnCode_from_presentation_return_codeI(failReason);
    }
    const DDS_ReturnCode_t copied =
        DDSMatchedWriter_copyData(publication_data, property, writer, METHOD_NAME);
    // The names come from the buffers and not from the conversion, so they are copied separately,
    // and only once the rest of the record is complete.
    if (copied == DDS_RETCODE_OK) {
        DDS_MatchedEndpointBuffers_copy_namesI(&buffers, publication_data->topic_name,
                                               publication_data->type_name);
    }
    return copied;
}
