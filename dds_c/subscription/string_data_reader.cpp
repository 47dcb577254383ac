// The typed reader of the built-in string type: each operation reads its sequence's properties,
// hands them to the data reader's own read or take with one string pointer per sample, and turns
// the answer back into the sequence (a loan of the reader's pointer array, or the length of the
// copy).

#include "dds_c/dds_string_data_reader.h"

#include "dds_c/dds_builtin_types.h"

#include "dds_c/subscription/data_reader_internal.h"
#include "dds_c/types/dds_log.h"

// Used for the failures this code detects itself; a failure code that comes back from the untyped
// reader calls is passed on without a further log entry here.
#define DDSStringDataReader_logError(method, ...) \
    DDSLog_logIf(DDS_SUBMODULE_MASK_BUILTIN_TYPE_READER, QAVLog_LEVEL_ERROR, method, __VA_ARGS__)

namespace {

// What selects the samples, and the name a NULL sequence is logged under.
struct DDSStringReadSelection {
    // Filled by position in the helpers below, in the order variant, instance handle, condition,
    // sample states, view states, instance states. The three masks follow one another in those
    // braces, so a change to the field order of DDSReadSelection must be carried into each helper.
    DDSReadSelection samples;
    // Points at a string literal in each helper, so a selection can be returned by value with
    // nothing to free.
    const char *methodName;
};

// Selection by the three state masks alone; handle and condition stay null because the STATES
// variant names neither.
DDSStringReadSelection DDSStringRead_byStates(DDS_SampleStateMask s, DDS_ViewStateMask v,
                                              DDS_InstanceStateMask i) {
    return {{DDSReadVariant::STATES, nullptr, nullptr, s, v, i}, "DDS_StringDataReader_read_or_take"};
}

// The masks are 0 here as placeholders: the CONDITION variant says that the condition does the
// selecting, so 0 is not meant as a request for no states.
DDSStringReadSelection DDSStringRead_byCondition(DDS_ReadCondition *condition) {
    return {{DDSReadVariant::CONDITION, nullptr, condition, 0, 0, 0},
            "DDS_StringDataReader_read_or_take_w_conditionI"};
}

// Serves both instance forms. With next false the handle names the instance to read; with next
// true it is the previous handle, from which the reader moves on. The flag also picks the logged
// name, so the two must change together. The handle is kept as a pointer, so what it points at has
// to outlive the read call.
DDSStringReadSelection DDSStringRead_byInstance(bool next, const DDS_InstanceHandle_t *handle,
                                                DDS_SampleStateMask s, DDS_ViewStateMask v,
                                                DDS_InstanceStateMask i) {
    return {{next ? DDSReadVariant::NEXT_INSTANCE : DDSReadVariant::INSTANCE, handle, nullptr, s, v, i},
            next ? "DDS_StringDataReader_read_or_take_next_instanceI"
                 : "DDS_StringDataReader_read_or_take_instanceI"};
}

// Joins the previous handle with a condition; as in the plain condition form, the masks are only
// placeholders.
DDSStringReadSelection DDSStringRead_byNextInstanceCondition(const DDS_InstanceHandle_t *handle,
                                                             DDS_ReadCondition *condition) {
    return {{DDSReadVariant::NEXT_INSTANCE_CONDITION, handle, condition, 0, 0, 0},
            "DDS_StringDataReader_read_or_take_next_instance_w_conditionI"};
}

// The one procedure behind every sequence-filling read and take.
DDS_ReturnCode_t DDSStringRead_readOrTake(DDS_DataReader *reader, DDS_StringSeq *data,
                                          DDS_SampleInfoSeq *infos, DDS_Long maxSamples,
                                          const DDSStringReadSelection &how, DDS_Boolean take) {
    // Has to come before the sequence properties are gathered below, since those calls all work on
    // data. The info sequence, the handle and the condition are not checked here but go to the
    // data reader as given.
    if (data == nullptr) {
        DDSStringDataReader_logError(how.methodName, &DDS_LOG_BAD_PARAMETER_s, "received_data");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // The reader gets the address of this flag and of the next two variables and answers through
    // them. Which way the samples were delivered is therefore known only after the call, and the
    // flag is consulted only once the result is OK.
    DDS_Boolean isLoan = DDS_BOOLEAN_TRUE;
    void **loaned = nullptr;
    DDS_Long count = 0;
    // One string pointer per sample: a copy fills the sequence's own element pointers.
    const DDSReadSequences sequences = {&isLoan,
                                        &loaned,
                                        &count,
                                        infos,
                                        DDS_StringSeq_get_length(data),
                                        DDS_StringSeq_get_maximum(data),
                                        DDS_StringSeq_has_ownership(data),
                                        DDS_StringSeq_get_contiguous_bufferI(data),
                                        static_cast<DDS_Long>(sizeof(char *)),
                                        maxSamples};
    // The sequence's length, maximum, ownership and buffer were captured before this call, so the
    // reader works from those values and does not touch the string sequence itself. Bringing the
    // sequence into line with the outcome is the job of the code below.
    const DDS_ReturnCode_t result = DDS_DataReader_checkThenReadOrTakeI(reader, sequences, how.samples, take);
    // An empty result is handled apart from the other failures: the length goes to 0 so that
    // strings left from an earlier read are not taken for new ones. The caller still gets NO_DATA,
    // even if setting the length fails.
    if (result == DDS_RETCODE_NO_DATA) {
        (void)DDS_StringSeq_set_length(data, 0);
        return DDS_RETCODE_NO_DATA;
    }
    // On any other failure this function leaves the sequence's length and buffer as they were, and
    // loaned and count are not used.
    if (result != DDS_RETCODE_OK) {
        return result;
    }
    // For a loan, count becomes both length and maximum: three samples give a sequence of length 3
    // and maximum 3. DDS_StringDataReader_return_loan later reads the maximum to tell the reader
    // how many pointers come back, so the two places must agree.
    if (isLoan) {
        // The reader's pointer array is an array of string pointers: each sample is a DDS_String.
        if (!DDS_StringSeq_loan_discontiguous(data, reinterpret_cast<char ***>(loaned), count, count)) {
            (void)DDS_DataReader_return_loan_untypedI(reader, loaned, count, infos);
            // The loan was handed back just before, because the sequence never took the pointer
            // array and the caller would have had nothing to return it with. The outcome of that
            // return is ignored; the caller sees ERROR either way.
            return DDS_RETCODE_ERROR;
        }
        return DDS_RETCODE_OK;
    }
    // In the copy case the strings are already in the sequence's own elements, and only the length
    // is missing. With a maximum of 10 and three samples delivered, the length becomes 3 and the
    // maximum stays 10.
    return DDS_StringSeq_set_length(data, count) ? DDS_RETCODE_OK : DDS_RETCODE_ERROR;
}

// Copies a single sample into the caller's buffer, with no loan to return afterwards. No buffer
// size is passed along, so the caller must provide room for the longest string it can receive,
// including the terminating zero.
DDS_ReturnCode_t DDSStringRead_nextSample(DDS_DataReader *reader, char *buffer, DDS_SampleInfo *info,
                                          DDS_Boolean take) {
    if (buffer == nullptr) {
        // A null buffer is reported as a copy failure and answered with ERROR, whereas a null
        // sequence in the other reads gives BAD_PARAMETER. Callers that tell the codes apart
        // depend on this.
        DDSStringDataReader_logError("DDS_StringDataReader_read_or_take_next_sampleI",
                                     &DDS_LOG_COPY_FAILURE_s, "sample");
        return DDS_RETCODE_ERROR;
    }
    // A string sample is the address of its string pointer: the copy fills the caller's buffer.
    DDS_String sample = buffer;
    // Only the address of the local pointer is handed over, so the text lands in buffer while the
    // caller's own pointer variable stays as it is.
    return DDS_DataReader_read_or_take_next_sample_untypedI(reader, &sample, info, take);
}

}  // namespace

// The pointer converts without a cast because both names stand for the same type. Nothing is
// checked at run time: a reader of another data type comes back unchanged, and null gives null.
DDS_StringDataReader *DDS_StringDataReader_narrow(DDS_DataReader *reader) {
    return reader;
}

DDS_DataReader *DDS_StringDataReader_as_datareader(DDS_StringDataReader *reader) {
    return reader;
}

// Reading leaves the samples in the reader, so a later call can return them again; the sample
// state mask is how a caller picks out those not yet read. If the samples arrive as a loan, the
// caller must give them back through DDS_StringDataReader_return_loan.
DDS_ReturnCode_t DDS_StringDataReader_read(DDS_StringDataReader *self, DDS_StringSeq *received_data,
                                           DDS_SampleInfoSeq *info_seq, DDS_Long max_samples,
                                           DDS_SampleStateMask sample_states, DDS_ViewStateMask view_states,
                                           DDS_InstanceStateMask instance_states) {
    return DDSStringRead_readOrTake(self, received_data, info_seq, max_samples,
                                    DDSStringRead_byStates(sample_states, view_states, instance_states),
                                    DDS_BOOLEAN_FALSE);
}

// Differs from the read form only in the last flag: the samples taken are no longer available to
// later reads. A loan has to be returned here as well.
DDS_ReturnCode_t DDS_StringDataReader_take(DDS_StringDataReader *self, DDS_StringSeq *received_data,
                                           DDS_SampleInfoSeq *info_seq, DDS_Long max_samples,
                                           DDS_SampleStateMask sample_states, DDS_ViewStateMask view_states,
                                           DDS_InstanceStateMask instance_states) {
    return DDSStringRead_readOrTake(self, received_data, info_seq, max_samples,
                                    DDSStringRead_byStates(sample_states, view_states, instance_states),
                                    DDS_BOOLEAN_TRUE);
}

DDS_ReturnCode_t DDS_StringDataReader_read_w_condition(DDS_StringDataReader *self,
                                                       DDS_StringSeq *received_data,
                                                       DDS_SampleInfoSeq *info_seq, DDS_Long max_samples,
                                                       DDS_ReadCondition *condition) {
    return DDSStringRead_readOrTake(self, received_data, info_seq, max_samples,
                                    DDSStringRead_byCondition(condition), DDS_BOOLEAN_FALSE);
}

DDS_ReturnCode_t DDS_StringDataReader_take_w_condition(DDS_StringDataReader *self,
                                                       DDS_StringSeq *received_data,
                                                       DDS_SampleInfoSeq *info_seq, DDS_Long max_samples,
                                                       DDS_ReadCondition *condition) {
    return DDSStringRead_readOrTake(self, received_data, info_seq, max_samples,
                                    DDSStringRead_byCondition(condition), DDS_BOOLEAN_TRUE);
}

// Limited to the one instance that a_handle names; the false passed to the helper is what keeps it
// from moving on to the next.
DDS_ReturnCode_t DDS_StringDataReader_read_instance(DDS_StringDataReader *self, DDS_StringSeq *received_data,
                                                    DDS_SampleInfoSeq *info_seq, DDS_Long max_samples,
                                                    const DDS_InstanceHandle_t *a_handle,
                                                    DDS_SampleStateMask sample_states,
                                                    DDS_ViewStateMask view_states,
                                                    DDS_InstanceStateMask instance_states) {
    return DDSStringRead_readOrTake(
        self, received_data, info_seq, max_samples,
        DDSStringRead_byInstance(false, a_handle, sample_states, view_states, instance_states),
        DDS_BOOLEAN_FALSE);
}

DDS_ReturnCode_t DDS_StringDataReader_take_instance(DDS_StringDataReader *self, DDS_StringSeq *received_data,
                                                    DDS_SampleInfoSeq *info_seq, DDS_Long max_samples,
                                                    const DDS_InstanceHandle_t *a_handle,
                                                    DDS_SampleStateMask sample_states,
                                                    DDS_ViewStateMask view_states,
                                                    DDS_InstanceStateMask instance_states) {
    return DDSStringRead_readOrTake(
        self, received_data, info_seq, max_samples,
        DDSStringRead_byInstance(false, a_handle, sample_states, view_states, instance_states),
        DDS_BOOLEAN_TRUE);
}

// Walks the instances one call at a time: the caller passes the handle of the instance it last
// received, or the nil handle to begin, and stops on NO_DATA.
DDS_ReturnCode_t DDS_StringDataReader_read_next_instance(
    DDS_StringDataReader *self, DDS_StringSeq *received_data, DDS_SampleInfoSeq *info_seq,
    DDS_Long max_samples, const DDS_InstanceHandle_t *previous_handle, DDS_SampleStateMask sample_states,
    DDS_ViewStateMask view_states, DDS_InstanceStateMask instance_states) {
    return DDSStringRead_readOrTake(
        self, received_data, info_seq, max_samples,
        DDSStringRead_byInstance(true, previous_handle, sample_states, view_states, instance_states),
        DDS_BOOLEAN_FALSE);
}

DDS_ReturnCode_t DDS_StringDataReader_take_next_instance(
    DDS_StringDataReader *self, DDS_StringSeq *received_data, DDS_SampleInfoSeq *info_seq,
    DDS_Long max_samples, const DDS_InstanceHandle_t *previous_handle, DDS_SampleStateMask sample_states,
    DDS_ViewStateMask view_states, DDS_InstanceStateMask instance_states) {
    return DDSStringRead_readOrTake(
        self, received_data, info_seq, max_samples,
        DDSStringRead_byInstance(true, previous_handle, sample_states, view_states, instance_states),
        DDS_BOOLEAN_TRUE);
}

DDS_ReturnCode_t DDS_StringDataReader_read_next_instance_w_condition(
    DDS_StringDataReader *self, DDS_StringSeq *received_data, DDS_SampleInfoSeq *info_seq,
    DDS_Long max_samples, const DDS_InstanceHandle_t *previous_handle, DDS_ReadCondition *condition) {
    return DDSStringRead_readOrTake(self, received_data, info_seq, max_samples,
                                    DDSStringRead_byNextInstanceCondition(previous_handle, condition),
                                    DDS_BOOLEAN_FALSE);
}

DDS_ReturnCode_t DDS_StringDataReader_take_next_instance_w_condition(
    DDS_StringDataReader *self, DDS_StringSeq *received_data, DDS_SampleInfoSeq *info_seq,
    DDS_Long max_samples, const DDS_InstanceHandle_t *previous_handle, DDS_ReadCondition *condition) {
    return DDSStringRead_readOrTake(self, received_data, info_seq, max_samples,
                                    DDSStringRead_byNextInstanceCondition(previous_handle, condition),
                                    DDS_BOOLEAN_TRUE);
}

DDS_ReturnCode_t DDS_StringDataReader_read_next_sample(DDS_StringDataReader *self, char *received_data,
                                                       DDS_SampleInfo *sample_info) {
    return DDSStringRead_nextSample(self, received_data, sample_info, DDS_BOOLEAN_FALSE);
}

DDS_ReturnCode_t DDS_StringDataReader_take_next_sample(DDS_StringDataReader *self, char *received_data,
                                                       DDS_SampleInfo *sample_info) {
    return DDSStringRead_nextSample(self, received_data, sample_info, DDS_BOOLEAN_TRUE);
}

// Gives a loan back in a fixed order: first the reader receives its pointer array, then the
// sequence lets go of it. Unloaning first would lose the buffer pointer and the maximum that the
// reader's call needs.
DDS_ReturnCode_t DDS_StringDataReader_return_loan(DDS_StringDataReader *self, DDS_StringSeq *received_data,
                                                  DDS_SampleInfoSeq *info_seq) {
    static const char *const METHOD_NAME = "DDS_StringDataReader_return_loan";
    if (received_data == nullptr) {
        DDSStringDataReader_logError(METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, "received_data");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // When both sequences own their memory, as after a copying read, there is nothing to return
    // and the call succeeds, so callers may call it after every read. If only one owns its memory,
    // or the info sequence is null, the reader's own call decides the answer.
    if (DDS_StringSeq_has_ownership(received_data) && info_seq != nullptr &&
        DDS_SampleInfoSeq_has_ownership(info_seq)) {
        return DDS_RETCODE_OK;
    }
    // The maximum is passed rather than the length, because it still holds the loaned count if the
    // caller has shortened the sequence. The cast undoes the one made when the loan was attached.
    const DDS_ReturnCode_t result = DDS_DataReader_return_loan_untypedI(
        self, reinterpret_cast<void **>(DDS_StringSeq_get_discontiguous_bufferI(received_data)),
        DDS_StringSeq_get_maximum(received_data), info_seq);
    // The string sequence is still attached to the loan at this point, so the caller keeps the
    // pointer array and count needed to try again.
    if (result != DDS_RETCODE_OK) {
        return result;
    }
    // The reader has already accepted its samples back, so a failure here concerns only the string
    // sequence. The info sequence is not unloaned in this function; it was handed to the reader's
    // call above.
    if (!DDS_StringSeq_unloan(received_data)) {
        DDSStringDataReader_logError(METHOD_NAME, &DDS_LOG_FAILURE_s, "unloan sequence");
        return DDS_RETCODE_ERROR;
    }
    return DDS_RETCODE_OK;
}
