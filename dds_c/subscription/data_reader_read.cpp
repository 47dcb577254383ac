// Reading and taking through a data reader: the caller's sequences checked against each other,
// loan or copy chosen by the data sequence's maximum, the presentation reader asked for the
// samples, and the loan recorded in the sample-info sequence's read tokens so that exactly that
// loan comes back at return_loan. Nothing here allocates: a loan moves pointers, a copy copies
// each sample and its info once.

#include "dds_c/participant/participant_accessors.h"
#include "dds_c/subscription/data_reader_impl.h"
#include "dds_c/subscription/read_condition_impl.h"
#include "dds_c/types/dds_log.h"
#include "dds_c/types/presentation_conversions.h"
#include "pres/reader/ps_reader.h"
#include "pres/reader/reader_state.h"

#define DDSDataReader_log(level, method, ...) \
    DDSLog_logIf(DDS_SUBMODULE_MASK_DATAREADER, level, method, __VA_ARGS__)

const QAVLogMessageTemplate DDS_DATAREADER_LOG_PRECONDITION = {0x020F0025,
                                                               "INTERNAL ERROR: precondition not met\n"};
const QAVLogMessageTemplate DDS_DATAREADER_LOG_WARNING_s = {0x020F0032, "%s\n"};

namespace {

// What the presentation operation of one variant is asked, and how its failure maps.
enum class DDSReadVariant { STATES, INSTANCE, NEXT_INSTANCE, CONDITION, NEXT_INSTANCE_CONDITION };

struct DDSReadRequest {
    DDS_DataReader *reader;
    DDS_Boolean *isLoan;
    void ***receivedData;
    DDS_Long *dataCount;
    DDS_SampleInfoSeq *infoSeq;
    DDS_Long dataSeqLen;
    DDS_Long dataSeqMax;
    DDS_Boolean dataSeqHasOwnership;
    void *contiguousBuffer;
    DDS_Long sampleSize;
    DDS_Long maxSamples;
    DDSReadVariant variant;
    const DDS_InstanceHandle_t *handle;  // the instance variants' handle
    DDS_SampleStateMask sampleStates;
    DDS_ViewStateMask viewStates;
    DDS_InstanceStateMask instanceStates;
    DDS_Boolean take;
    const char *methodName;
    DDS_ReadCondition *condition = nullptr;  // the condition variants'
};

int32_t DDSDataReader_mask(DDS_UnsignedLong mask, DDS_UnsignedLong valid) {
    return mask == 0xffffu ? -1 : static_cast<int32_t>(mask & valid);
}

bool DDSDataReader_refuse(const char *methodName, const QAVLogMessageTemplate *message,
                          const char *argument) {
    DDSDataReader_log(QAVLog_LEVEL_ERROR, methodName, message, argument);
    return false;
}

// Step 4: the two sequences agree with each other and with the request.
bool DDSDataReader_sequencesAgree(const DDSReadRequest &r) {
    DDS_SampleInfoSeq *info = r.infoSeq;
    if (DDS_SampleInfoSeq_get_length(info) != r.dataSeqLen ||
        DDS_SampleInfoSeq_get_maximum(info) != r.dataSeqMax ||
        DDS_SampleInfoSeq_has_ownership(info) != r.dataSeqHasOwnership) {
        return false;
    }
    if (r.condition != nullptr && r.condition->reader != r.reader) {
        return false;
    }
    return r.dataSeqMax <= 0 || (r.dataSeqHasOwnership && r.maxSamples <= r.dataSeqMax);
}

// The presentation call of the variant; its failure already mapped into *result.
bool DDSDataReader_callPresentation(const DDSReadRequest &r, int32_t limit, void ***samples, int32_t *count,
                                    PRESSampleInfo ***infos, PRESPsReaderLoanToken *token,
                                    DDS_ReturnCode_t *result) {
    PRESPsReader *reader = r.reader->presentation_reader;
    REDAWorker *worker = DDS_DomainEntity_get_workerI(&r.reader->as_entity);
    const int32_t sample = DDSDataReader_mask(r.sampleStates, 0x3);
    const int32_t view = DDSDataReader_mask(r.viewStates, 0x3);
    const int32_t instance = DDSDataReader_mask(r.instanceStates, 0x7);
    int32_t failReason = PRES_RETCODE_OK;
    bool ok = false;
    if (r.variant == DDSReadVariant::STATES) {
        ok = (r.take ? PRESPsReader_take : PRESPsReader_read)(reader, &failReason, samples, count, infos,
                                                              token, limit, sample, view, instance, worker);
        *result = DDS_RETCODE_ERROR;
    } else if (r.variant == DDSReadVariant::INSTANCE) {
        const PRESInstanceHandle handle = DDS_InstanceHandle_to_presentationI(*r.handle);
        int32_t detailed = PRES_RETCODE_OK;
        ok = (r.take ? PRESPsReader_takeInstance : PRESPsReader_readInstance)(
            reader, &failReason, &detailed, samples, count, infos, token, limit, &handle, sample, view,
            instance, worker);
        *result = DDS_ReturnCode_from_presentation_return_codeI(detailed != PRES_RETCODE_OK ? detailed
                                                                                            : failReason);
    } else if (r.variant == DDSReadVariant::NEXT_INSTANCE) {
        const PRESInstanceHandle handle = DDS_InstanceHandle_to_presentationI(*r.handle);
        ok = (r.take ? PRESPsReader_takeNextInstance : PRESPsReader_readNextInstance)(
            reader, &failReason, samples, count, infos, token, limit, &handle, sample, view, instance,
            worker);
        *result = DDS_RETCODE_ERROR;
    } else if (r.variant == DDSReadVariant::CONDITION) {
        ok = (r.take ? PRESPsReader_takeWCondition : PRESPsReader_readWCondition)(
            reader, &failReason, samples, count, infos, token, limit,
            DDS_ReadCondition_get_presentation_conditionI(r.condition), worker);
        *result = DDS_ReturnCode_from_presentation_return_codeI(failReason);
    } else {
        const PRESInstanceHandle handle = DDS_InstanceHandle_to_presentationI(*r.handle);
        ok = (r.take ? PRESPsReader_takeNextInstanceWCondition : PRESPsReader_readNextInstanceWCondition)(
            reader, &failReason, samples, count, infos, token, limit, &handle,
            DDS_ReadCondition_get_presentation_conditionI(r.condition), worker);
        *result = DDS_ReturnCode_from_presentation_return_codeI(failReason);
    }
    return ok;
}

// Step 12: the infos and samples into the caller's buffers, then the loan back.
DDS_ReturnCode_t DDSDataReader_copyOut(const DDSReadRequest &r, void **samples, int32_t count,
                                       PRESSampleInfo **infos, PRESPsReaderLoanToken token) {
    PRESPsReader *reader = r.reader->presentation_reader;
    REDAWorker *worker = DDS_DomainEntity_get_workerI(&r.reader->as_entity);
    DDS_ReturnCode_t result = DDS_RETCODE_OK;
    if (!DDS_SampleInfoSeq_set_length(r.infoSeq, token)) {
        result = DDS_RETCODE_ERROR;
    } else {
        for (int32_t i = 0; i < token; ++i) {
            DDS_SampleInfo *element = DDS_SampleInfoSeq_get_reference(r.infoSeq, i);
            if (element == nullptr) {
                result = DDS_RETCODE_ERROR;
                continue;
            }
            *element = *infos[i];
        }
    }
    if (!PRESPsReader_copyToSampleArray(reader, r.contiguousBuffer, samples, r.sampleSize, count, worker) &&
        r.variant == DDSReadVariant::STATES) {
        result = DDS_RETCODE_ERROR;
    }
    PRESPsReader_finish(reader, samples, count, infos, token, worker);
    return result;
}

// Steps 3 to 12 of every sequence-filling operation, after the argument checks.
DDS_ReturnCode_t DDSDataReader_readOrTake(const DDSReadRequest &r) {
    DDS_Entity *entity = &r.reader->as_entity;
    if (!DDS_Entity_is_enabledI(entity)) {
        DDSDataReader_log(QAVLog_LEVEL_ERROR, r.methodName, &DDS_LOG_NOT_ENABLED);
        return DDS_RETCODE_NOT_ENABLED;
    }
    if (!DDSDataReader_sequencesAgree(r)) {
        DDSDataReader_log(QAVLog_LEVEL_ERROR, r.methodName, &DDS_DATAREADER_LOG_PRECONDITION);
        return DDS_RETCODE_PRECONDITION_NOT_MET;
    }
    if (!DDS_DomainParticipant_is_operation_legalI(entity->participant, entity->exclusive_area,
                                                   DDS_BOOLEAN_FALSE, nullptr,
                                                   DDS_DomainEntity_get_workerI(entity))) {
        DDSDataReader_log(QAVLog_LEVEL_ERROR, r.methodName, &DDS_LOG_ILLEGAL_OPERATION);
        return DDS_RETCODE_ILLEGAL_OPERATION;
    }
    const bool loan = r.dataSeqMax == 0;
    if (!loan && r.contiguousBuffer == nullptr) {
        DDSDataReader_log(QAVLog_LEVEL_ERROR, r.methodName, &DDS_LOG_BAD_PARAMETER_s,
                          "data_seq_contiguous_buffer_for_copy");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    *r.isLoan = loan ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    const int32_t limit = r.maxSamples == DDS_LENGTH_UNLIMITED && !loan ? r.dataSeqMax : r.maxSamples;
    void **samples = nullptr;
    int32_t count = 0;
    PRESSampleInfo **infos = nullptr;
    PRESPsReaderLoanToken token = 0;
    DDS_ReturnCode_t failure = DDS_RETCODE_ERROR;
    if (!DDSDataReader_callPresentation(r, limit, &samples, &count, &infos, &token, &failure)) {
        return failure;
    }
    *r.receivedData = samples;
    *r.dataCount = count;
    if (count == 0) {
        DDS_SampleInfoSeq_set_length(r.infoSeq, 0);
        return DDS_RETCODE_NO_DATA;
    }
    if (!loan) {
        return DDSDataReader_copyOut(r, samples, count, infos, token);
    }
    if (!DDS_SampleInfoSeq_loan_discontiguous(r.infoSeq, reinterpret_cast<DDS_SampleInfo **>(infos), token,
                                              token)) {
        PRESPsReader_finish(r.reader->presentation_reader, samples, count, infos, token,
                            DDS_DomainEntity_get_workerI(entity));
        return DDS_RETCODE_ERROR;
    }
    DDS_SampleInfoSeq_set_read_tokenI(r.infoSeq, r.reader, samples);
    return DDS_RETCODE_OK;
}

// The arguments every variant checks, in order after its handle; NULL when all are given.
const char *DDSDataReader_missingArgument(DDS_DataReader *reader, void ***receivedData, DDS_Long *dataCount,
                                          DDS_Boolean *isLoan, DDS_SampleInfoSeq *infoSeq) {
    return reader == nullptr         ? "self"
           : receivedData == nullptr ? "received_data"
           : dataCount == nullptr    ? "data_count"
           : isLoan == nullptr       ? "is_loan"
           : infoSeq == nullptr      ? "info_seq"
                                     : nullptr;
}

// The instance variant's handle rule: a keyed type of key kind 2 names an instance by a valid
// handle; any other type takes the nil handle.
DDS_ReturnCode_t DDSDataReader_checkInstanceHandle(DDS_DataReader *reader, const DDS_InstanceHandle_t *handle,
                                                   const char *methodName) {
    DDS_Long keyKind = 0;
    const DDS_ReturnCode_t read = DDS_TopicDescription_get_key_kind(reader->topic_description, &keyKind);
    if (read != DDS_RETCODE_OK) {
        DDSDataReader_log(QAVLog_LEVEL_ERROR, methodName, &DDS_LOG_GET_s, "key kind");
        return read;
    }
    if (keyKind == 2 && !handle->is_valid) {
        DDSDataReader_log(QAVLog_LEVEL_ERROR, methodName, &DDS_LOG_BAD_PARAMETER_s, "a_handle (NIL)");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    if (keyKind != 2 && handle->is_valid) {
        DDSDataReader_log(QAVLog_LEVEL_ERROR, methodName, &DDS_LOG_BAD_PARAMETER_s, "a_handle (not NIL)");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    return DDS_RETCODE_OK;
}

}  // namespace

DDS_ReturnCode_t DDS_DataReader_read_or_take_untypedI(
    DDS_DataReader *self, DDS_Boolean *is_loan, void ***received_data, DDS_Long *data_count,
    DDS_SampleInfoSeq *info_seq, DDS_Long data_seq_len, DDS_Long data_seq_max,
    DDS_Boolean data_seq_has_ownership, void *data_seq_contiguous_buffer_for_copy, DDS_Long sample_size,
    DDS_Long max_samples, DDS_SampleStateMask sample_states, DDS_ViewStateMask view_states,
    DDS_InstanceStateMask instance_states, DDS_Boolean take) {
    static const char *const METHOD_NAME = "DDS_DataReader_read_or_take_untypedI";
    const char *missing = DDSDataReader_missingArgument(self, received_data, data_count, is_loan, info_seq);
    if (missing != nullptr) {
        DDSDataReader_refuse(METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, missing);
        return DDS_RETCODE_BAD_PARAMETER;
    }
    return DDSDataReader_readOrTake(
        {self, is_loan, received_data, data_count, info_seq, data_seq_len, data_seq_max,
         data_seq_has_ownership, data_seq_contiguous_buffer_for_copy, sample_size, max_samples,
         DDSReadVariant::STATES, nullptr, sample_states, view_states, instance_states, take, METHOD_NAME});
}

DDS_ReturnCode_t DDS_DataReader_read_or_take_instance_untypedI(
    DDS_DataReader *self, DDS_Boolean *is_loan, void ***received_data, DDS_Long *data_count,
    DDS_SampleInfoSeq *info_seq, DDS_Long data_seq_len, DDS_Long data_seq_max,
    DDS_Boolean data_seq_has_ownership, void *data_seq_contiguous_buffer_for_copy, DDS_Long sample_size,
    DDS_Long max_samples, const DDS_InstanceHandle_t *a_handle, DDS_SampleStateMask sample_states,
    DDS_ViewStateMask view_states, DDS_InstanceStateMask instance_states, DDS_Boolean take) {
    static const char *const METHOD_NAME = "DDS_DataReader_read_or_take_instance_untypedI";
    const char *missing = self == nullptr       ? "self"
                          : a_handle == nullptr ? "a_handle"
                                                : DDSDataReader_missingArgument(
                                                      self, received_data, data_count, is_loan, info_seq);
    if (missing != nullptr) {
        DDSDataReader_refuse(METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, missing);
        return DDS_RETCODE_BAD_PARAMETER;
    }
    if (DDS_Entity_is_enabledI(&self->as_entity)) {
        const DDS_ReturnCode_t rule = DDSDataReader_checkInstanceHandle(self, a_handle, METHOD_NAME);
        if (rule != DDS_RETCODE_OK) {
            return rule;
        }
    }
    return DDSDataReader_readOrTake(
        {self, is_loan, received_data, data_count, info_seq, data_seq_len, data_seq_max,
         data_seq_has_ownership, data_seq_contiguous_buffer_for_copy, sample_size, max_samples,
         DDSReadVariant::INSTANCE, a_handle, sample_states, view_states, instance_states, take, METHOD_NAME});
}

DDS_ReturnCode_t DDS_DataReader_read_or_take_next_instance_untypedI(
    DDS_DataReader *self, DDS_Boolean *is_loan, void ***received_data, DDS_Long *data_count,
    DDS_SampleInfoSeq *info_seq, DDS_Long data_seq_len, DDS_Long data_seq_max,
    DDS_Boolean data_seq_has_ownership, void *data_seq_contiguous_buffer_for_copy, DDS_Long sample_size,
    DDS_Long max_samples, const DDS_InstanceHandle_t *previous_handle, DDS_SampleStateMask sample_states,
    DDS_ViewStateMask view_states, DDS_InstanceStateMask instance_states, DDS_Boolean take) {
    static const char *const METHOD_NAME = "DDS_DataReader_read_or_take_next_instance_untypedI";
    const char *missing =
        self == nullptr ? "self"
        : previous_handle == nullptr
            ? "previous_handle"
            : DDSDataReader_missingArgument(self, received_data, data_count, is_loan, info_seq);
    if (missing != nullptr) {
        DDSDataReader_refuse(METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, missing);
        return DDS_RETCODE_BAD_PARAMETER;
    }
    return DDSDataReader_readOrTake({self, is_loan, received_data, data_count, info_seq, data_seq_len,
                                     data_seq_max, data_seq_has_ownership,
                                     data_seq_contiguous_buffer_for_copy, sample_size, max_samples,
                                     DDSReadVariant::NEXT_INSTANCE, previous_handle, sample_states,
                                     view_states, instance_states, take, METHOD_NAME});
}

DDS_ReturnCode_t DDS_DataReader_read_or_take_next_sample_untypedI(DDS_DataReader *self, void *received_data,
                                                                  DDS_SampleInfo *sample_info,
                                                                  DDS_Boolean take) {
    static const char *const METHOD_NAME = "DDS_DataReader_read_or_take_next_sample_untypedI";
    const char *missing = self == nullptr            ? "self"
                          : received_data == nullptr ? "received_data"
                          : sample_info == nullptr   ? "sample_info"
                                                     : nullptr;
    if (missing != nullptr) {
        DDSDataReader_refuse(METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, missing);
        return DDS_RETCODE_BAD_PARAMETER;
    }
    DDS_Entity *entity = &self->as_entity;
    if (!DDS_Entity_is_enabledI(entity)) {
        DDSDataReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_NOT_ENABLED);
        return DDS_RETCODE_NOT_ENABLED;
    }
    REDAWorker *worker = DDS_DomainEntity_get_workerI(entity);
    if (!DDS_DomainParticipant_is_operation_legalI(entity->participant, entity->exclusive_area,
                                                   DDS_BOOLEAN_FALSE, nullptr, worker)) {
        DDSDataReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_ILLEGAL_OPERATION);
        return DDS_RETCODE_ILLEGAL_OPERATION;
    }
    int found = 0;
    if (!(take ? PRESPsReader_takeNextSample : PRESPsReader_readNextSample)(
            self->presentation_reader, &found, received_data, sample_info, worker)) {
        return DDS_RETCODE_ERROR;
    }
    return found != 0 ? DDS_RETCODE_OK : DDS_RETCODE_NO_DATA;
}

DDS_ReturnCode_t DDS_DataReader_return_loan_untypedI(DDS_DataReader *self, void **received_data,
                                                     DDS_Long data_count, DDS_SampleInfoSeq *info_seq) {
    static const char *const METHOD_NAME = "DDS_DataReader_return_loan_untypedI";
    if (self == nullptr || info_seq == nullptr) {
        DDSDataReader_refuse(METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, self == nullptr ? "self" : "info_seq");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    DDS_Entity *entity = &self->as_entity;
    if (!DDS_Entity_is_enabledI(entity)) {
        DDSDataReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_NOT_ENABLED);
        return DDS_RETCODE_NOT_ENABLED;
    }
    REDAWorker *worker = DDS_DomainEntity_get_workerI(entity);
    if (!DDS_DomainParticipant_is_operation_legalI(entity->participant, entity->exclusive_area,
                                                   DDS_BOOLEAN_FALSE, nullptr, worker)) {
        DDSDataReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_ILLEGAL_OPERATION);
        return DDS_RETCODE_ILLEGAL_OPERATION;
    }
    void *lender = nullptr;
    void *lentSamples = nullptr;
    DDS_SampleInfoSeq_get_read_tokenI(info_seq, &lender, &lentSamples);
    if (lender != self || lentSamples != static_cast<void *>(received_data)) {
        DDSDataReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_DATAREADER_LOG_PRECONDITION);
        return DDS_RETCODE_PRECONDITION_NOT_MET;
    }
    DDS_SampleInfo **infos = DDS_SampleInfoSeq_get_discontiguous_bufferI(info_seq);
    const DDS_Long infoCount = DDS_SampleInfoSeq_get_maximum(info_seq);
    if (!DDS_SampleInfoSeq_unloan(info_seq)) {
        return DDS_RETCODE_ERROR;
    }
    DDS_SampleInfoSeq_set_read_tokenI(info_seq, nullptr, nullptr);
    PRESPsReader_finish(self->presentation_reader, received_data, data_count,
                        reinterpret_cast<PRESSampleInfo **>(infos), infoCount, worker);
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_DataReader_read_or_take_w_condition_untypedI(
    DDS_DataReader *self, DDS_Boolean *is_loan, void ***received_data, DDS_Long *data_count,
    DDS_SampleInfoSeq *info_seq, DDS_Long data_seq_len, DDS_Long data_seq_max,
    DDS_Boolean data_seq_has_ownership, void *data_seq_contiguous_buffer_for_copy, DDS_Long sample_size,
    DDS_Long max_samples, DDS_ReadCondition *condition, DDS_Boolean take) {
    static const char *const METHOD_NAME = "DDS_DataReader_read_or_take_w_condition_untypedI";
    const char *missing = DDSDataReader_missingArgument(self, received_data, data_count, is_loan, info_seq);
    if (missing == nullptr && condition == nullptr) {
        missing = "condition";
    }
    if (missing != nullptr) {
        DDSDataReader_refuse(METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, missing);
        return DDS_RETCODE_BAD_PARAMETER;
    }
    DDSReadRequest request = {self,
                              is_loan,
                              received_data,
                              data_count,
                              info_seq,
                              data_seq_len,
                              data_seq_max,
                              data_seq_has_ownership,
                              data_seq_contiguous_buffer_for_copy,
                              sample_size,
                              max_samples,
                              DDSReadVariant::CONDITION,
                              nullptr,
                              0,
                              0,
                              0,
                              take,
                              METHOD_NAME};
    request.condition = condition;
    return DDSDataReader_readOrTake(request);
}

DDS_ReturnCode_t DDS_DataReader_read_or_take_next_instance_w_condition_untypedI(
    DDS_DataReader *self, DDS_Boolean *is_loan, void ***received_data, DDS_Long *data_count,
    DDS_SampleInfoSeq *info_seq, DDS_Long data_seq_len, DDS_Long data_seq_max,
    DDS_Boolean data_seq_has_ownership, void *data_seq_contiguous_buffer_for_copy, DDS_Long sample_size,
    DDS_Long max_samples, const DDS_InstanceHandle_t *previous_handle, DDS_ReadCondition *condition,
    DDS_Boolean take) {
    static const char *const METHOD_NAME = "DDS_DataReader_read_or_take_next_instance_w_condition_untypedI";
    const char *missing =
        self == nullptr ? "self"
        : previous_handle == nullptr
            ? "previous_handle"
            : DDSDataReader_missingArgument(self, received_data, data_count, is_loan, info_seq);
    if (missing == nullptr && condition == nullptr) {
        missing = "condition";
    }
    if (missing != nullptr) {
        DDSDataReader_refuse(METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, missing);
        return DDS_RETCODE_BAD_PARAMETER;
    }
    DDSReadRequest request = {self,
                              is_loan,
                              received_data,
                              data_count,
                              info_seq,
                              data_seq_len,
                              data_seq_max,
                              data_seq_has_ownership,
                              data_seq_contiguous_buffer_for_copy,
                              sample_size,
                              max_samples,
                              DDSReadVariant::NEXT_INSTANCE_CONDITION,
                              previous_handle,
                              0,
                              0,
                              0,
                              take,
                              METHOD_NAME};
    request.condition = condition;
    return DDSDataReader_readOrTake(request);
}

// ---- keys and instances ----

DDS_ReturnCode_t DDS_DataReader_get_key_value_untypedI(DDS_DataReader *self, void *key_holder,
                                                       const DDS_InstanceHandle_t *handle) {
    static const char *const METHOD_NAME = "DDS_DataReader_get_key_value_untypedI";
    const char *missing = self == nullptr         ? "self"
                          : key_holder == nullptr ? "key_holder"
                          : handle == nullptr     ? "handle (NULL)"
                                                  : nullptr;
    if (missing != nullptr) {
        DDSDataReader_refuse(METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, missing);
        return DDS_RETCODE_BAD_PARAMETER;
    }
    DDS_Entity *entity = &self->as_entity;
    if (!DDS_Entity_is_enabledI(entity)) {
        DDSDataReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_NOT_ENABLED);
        return DDS_RETCODE_NOT_ENABLED;
    }
    DDS_Long keyKind = 0;
    const DDS_ReturnCode_t read = DDS_TopicDescription_get_key_kind(self->topic_description, &keyKind);
    if (read != DDS_RETCODE_OK) {
        DDSDataReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_GET_s, "key kind");
        return read;
    }
    if (keyKind == 0) {
        DDSDataReader_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &DDS_DATAREADER_LOG_WARNING_s,
                          "get key for unkeyed type");
        return DDS_RETCODE_OK;
    }
    if (!handle->is_valid) {
        DDSDataReader_refuse(METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, "handle (NIL)");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    REDAWorker *worker = DDS_DomainEntity_get_workerI(entity);
    if (!DDS_DomainParticipant_is_operation_legalI(entity->participant, entity->exclusive_area,
                                                   DDS_BOOLEAN_FALSE, nullptr, worker)) {
        DDSDataReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_ILLEGAL_OPERATION);
        return DDS_RETCODE_ILLEGAL_OPERATION;
    }
    const PRESInstanceHandle instance = DDS_InstanceHandle_to_presentationI(*handle);
    int32_t failReason = PRES_RETCODE_OK;
    if (!PRESPsReader_getReaderKey(self->presentation_reader, &failReason, key_holder, &instance, worker)) {
        return DDS_ReturnCode_from_presentation_return_codeI(failReason);
    }
    return DDS_RETCODE_OK;
}

DDS_InstanceHandle_t DDS_DataReader_lookup_instance_untypedI(DDS_DataReader *self, const void *key_holder) {
    static const char *const METHOD_NAME = "DDS_DataReader_lookup_instance_untypedI";
    DDS_InstanceHandle_t result = DDS_HANDLE_NIL;
    if (self == nullptr || key_holder == nullptr) {
        DDSDataReader_refuse(METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, self == nullptr ? "self" : "key_holder");
        return result;
    }
    DDS_Entity *entity = &self->as_entity;
    if (!DDS_Entity_is_enabledI(entity)) {
        DDSDataReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_NOT_ENABLED);
        return result;
    }
    DDS_Long keyKind = 0;
    if (DDS_TopicDescription_get_key_kind(self->topic_description, &keyKind) != DDS_RETCODE_OK) {
        DDSDataReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_GET_s, "key kind");
        return result;
    }
    if (keyKind == 0) {
        DDSDataReader_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &DDS_DATAREADER_LOG_WARNING_s,
                          "lookup instance for unkeyed type");
        return result;
    }
    REDAWorker *worker = DDS_DomainEntity_get_workerI(entity);
    if (!DDS_DomainParticipant_is_operation_legalI(entity->participant, entity->exclusive_area,
                                                   DDS_BOOLEAN_FALSE, nullptr, worker)) {
        DDSDataReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_ILLEGAL_OPERATION);
        return result;
    }
    PRESInstanceHandle instance = DDS_InstanceHandle_to_presentationI(result);
    PRESPsReader_lookupInstance(self->presentation_reader, key_holder, &instance, worker);
    return DDS_InstanceHandle_from_presentationI(instance);
}
