// Reading and taking through a data reader: the caller's sequences checked against each other,
// loan or copy chosen by the data sequence's maximum, the presentation reader asked for the
// samples, and the loan recorded in the sample-info sequence's read tokens so that exactly that
// loan comes back at return_loan. Nothing here allocates: a loan moves pointers, a copy copies
// each sample and its info once.

#include "dds_c/participant/participant_accessors.h"
#include "dds_c/subscription/data_reader_impl.h"
#include "dds_c/subscription/data_reader_internal.h"
#include "dds_c/subscription/read_condition_impl.h"
#include "dds_c/types/dds_log.h"
#include "dds_c/types/presentation_conversions.h"
#include "dds_c/types/sample_info_seq.h"
#include "pres/reader/ps_reader.h"
#include "pres/reader/reader_state.h"

// Fixes the submodule mask so that a call names just its level, method and message. The template
// travels inside __VA_ARGS__ together with its parameters, so a call must pass at least one
// argument after the method.
#define DDSDataReader_log(level, method, ...) \
    DDSLog_logIf(DDS_SUBMODULE_MASK_DATAREADER, level, method, __VA_ARGS__)

// Logged wherever PRECONDITION_NOT_MET is returned here: when the sequences disagree before a read
// or take, and when return_loan finds other read tokens than it expects.
const QAVLogMessageTemplate DDS_DATAREADER_LOG_PRECONDITION = {0x020F0025,
                                                               "INTERNAL ERROR: precondition not met\n"};
// Takes its whole text as the one %s parameter. It serves the key operations called on an unkeyed
// type, which warn without failing.
const QAVLogMessageTemplate DDS_DATAREADER_LOG_WARNING_s = {0x020F0032, "%s\n"};

namespace {

// All that one read or take needs, passed by reference from step to step so that the helpers keep
// short signatures. DDS_DataReader_checkThenReadOrTakeI fills it by position, so a field added or
// moved here must be added or moved in that initializer too. A pointer that the variant does not
// use stays null, and sequencesAgree relies on that for condition.
struct DDSReadRequest {
    DDS_DataReader *reader;
    const DDSReadSequences &seq;  // the caller's, which outlives the request
    DDSReadVariant variant;
    const DDS_InstanceHandle_t *handle;  // the instance variants'
    DDS_ReadCondition *condition;        // the condition variants'
    DDS_SampleStateMask sampleStates;    // the masks: the variants without a condition
    DDS_ViewStateMask viewStates;
    DDS_InstanceStateMask instanceStates;
    DDS_Boolean take;
    const char *methodName;
    REDAWorker *worker;  // the calling thread's, looked up once when the checks pass
};

// Turns a state mask into the presentation layer's form. The value 0xffff becomes -1, every bit
// set, and any other value keeps just its valid bits. With valid 0x3, 0xffff gives -1, 0x2 gives 2
// and 0x6 also gives 2, because bit 0x4 is dropped. The test for 0xffff must come first, since
// masking it would give 3 instead of -1.
int32_t DDSDataReader_mask(DDS_UnsignedLong mask, DDS_UnsignedLong valid) {
    return mask == 0xffffu ? -1 : static_cast<int32_t>(mask & valid);
}

// Logs the argument's name and hands back the code, so a caller can refuse in one return
// statement. The text need not be a bare name: the handle checks add what was wrong with it, as in
// "a_handle (NIL)".
DDS_ReturnCode_t DDSDataReader_badParameter(const char *methodName, const char *argument) {
    DDSDataReader_log(QAVLog_LEVEL_ERROR, methodName, &DDS_LOG_BAD_PARAMETER_s, argument);
    return DDS_RETCODE_BAD_PARAMETER;
}

// entity: never NULL here (the callers checked self), so its own test is called directly.
DDS_ReturnCode_t DDSDataReader_checkEnabled(DDS_Entity *entity, const char *methodName) {
    // An entity without an is_enabled function counts as not enabled, so the null test must stay
    // ahead of the call through the pointer.
    if (entity->is_enabled == nullptr || !entity->is_enabled(entity)) {
        DDSDataReader_log(QAVLog_LEVEL_ERROR, methodName, &DDS_LOG_NOT_ENABLED);
        return DDS_RETCODE_NOT_ENABLED;
    }
    return DDS_RETCODE_OK;
}

// Refuses a call from a thread that holds an exclusive area the reader's would nest wrongly under
// (a listener of another entity, for one). *worker: the calling thread's, looked up once per call
// with the check (one thread-specific read) and handed on to the presentation layer.
DDS_ReturnCode_t DDSDataReader_checkLegal(DDS_Entity *entity, const char *methodName, REDAWorker **worker) {
    // The worker is filled in by the same call that decides legality, so callers must not use
    // *worker unless this returned OK.
    if (!DDS_DomainParticipant_get_worker_if_legalI(entity->participant, entity->exclusive_area, worker)) {
        DDSDataReader_log(QAVLog_LEVEL_ERROR, methodName, &DDS_LOG_ILLEGAL_OPERATION);
        return DDS_RETCODE_ILLEGAL_OPERATION;
    }
    return DDS_RETCODE_OK;
}

// *worker: the calling thread's once the reader is found enabled.
DDS_ReturnCode_t DDSDataReader_checkEnabledAndLegal(DDS_Entity *entity, const char *methodName,
                                                    REDAWorker **worker) {
    // The enabled test runs first, so a disabled reader called from a thread that may not call it
    // reports NOT_ENABLED, and *worker is then left as it was. Operations that have other checks
    // to make between the two tests call the halves themselves: readOrTake compares the sequences
    // there, and get_key_value looks at the key kind and the handle.
    const DDS_ReturnCode_t enabled = DDSDataReader_checkEnabled(entity, methodName);
    if (enabled != DDS_RETCODE_OK) {
        return enabled;
    }
    return DDSDataReader_checkLegal(entity, methodName, worker);
}

// Passes the topic's own return code through unchanged after logging it. Callers must test that
// code before they look at *keyKind.
DDS_ReturnCode_t DDSDataReader_keyKind(DDS_DataReader *reader, DDS_Long *keyKind, const char *methodName) {
    const DDS_ReturnCode_t read = DDS_TopicDescription_get_key_kind(reader->topic_description, keyKind);
    if (read != DDS_RETCODE_OK) {
        DDSDataReader_log(QAVLog_LEVEL_ERROR, methodName, &DDS_LOG_GET_s, "key kind");
    }
    return read;
}

// The arguments in the order every variant checks them: self, the variant's handle, the
// sequences' outputs, the variant's condition. NULL when all are given.
const char *DDSDataReader_missingArgument(const DDSReadRequest &r) {
    // The result is the name that goes into the bad-parameter log, and the first missing argument
    // wins: with both data_count and info_seq null, "data_count" is reported. The self test has to
    // lead, because later steps dereference the reader without testing it again. The copy buffer
    // is not looked at here, since a loan does without one; readOrTake tests it once it knows that
    // a copy is wanted.
    const DDSReadVariant v = r.variant;
    const bool handled = v == DDSReadVariant::INSTANCE || v == DDSReadVariant::NEXT_INSTANCE ||
                         v == DDSReadVariant::NEXT_INSTANCE_CONDITION;
    const bool conditioned = v == DDSReadVariant::CONDITION || v == DDSReadVariant::NEXT_INSTANCE_CONDITION;
    const DDSReadSequences &s = r.seq;
    return r.reader == nullptr              ? "self"
           : handled && r.handle == nullptr ? (v == DDSReadVariant::INSTANCE ? "a_handle" : "previous_handle")
           : s.receivedData == nullptr      ? "received_data"
           : s.dataCount == nullptr         ? "data_count"
           : s.isLoan == nullptr            ? "is_loan"
           : s.infoSeq == nullptr           ? "info_seq"
           : conditioned && r.condition == nullptr ? "condition"
                                                   : nullptr;
}

// The instance variant's handle rule: a keyed type of key kind 2 names an instance by a valid
// handle; any other type takes the nil handle.
DDS_ReturnCode_t DDSDataReader_checkInstanceHandle(DDS_DataReader *reader, const DDS_InstanceHandle_t *handle,
                                                   const char *methodName) {
    // A failure to read the key kind ends the check with that code, so the zero set here is never
    // judged as if it were the topic's answer.
    DDS_Long keyKind = 0;
    const DDS_ReturnCode_t read = DDSDataReader_keyKind(reader, &keyKind, methodName);
    if (read != DDS_RETCODE_OK) {
        return read;
    }
    // The two tests mirror each other. Key kind 2 with a nil handle is refused as "a_handle
    // (NIL)", key kind 0 with a valid handle as "a_handle (not NIL)", and key kind 0 with a nil
    // handle passes. The next-instance variants do not come through here, so they accept a nil
    // previous_handle.
    if (keyKind == 2 && !handle->is_valid) {
        return DDSDataReader_badParameter(methodName, "a_handle (NIL)");
    }
    if (keyKind != 2 && handle->is_valid) {
        return DDSDataReader_badParameter(methodName, "a_handle (not NIL)");
    }
    return DDS_RETCODE_OK;
}

// Step 4: the two sequences agree with each other and with the request.
bool DDSDataReader_sequencesAgree(const DDSReadRequest &r) {
    // The info sequence must mirror the data sequence because both are then lent or copied into in
    // the same way, with the choice made from the data sequence's maximum alone. It is initialized
    // before the comparison, so that the length, maximum and ownership read below are set.
    const DDSReadSequences &s = r.seq;
    DDS_SampleInfoSeq *infoSeq = s.infoSeq;
    DDS_SampleInfoSeq_initializeIfNeededI(infoSeq);
    if (infoSeq->length != s.dataSeqLen || infoSeq->maximum != s.dataSeqMax ||
        infoSeq->owned != s.dataSeqHasOwnership) {
        return false;
    }
    // A condition belongs to the reader it was created on, and one from another reader is refused.
    // The variants without a condition carry null here and skip the test.
    if (r.condition != nullptr && r.condition->reader != r.reader) {
        return false;
    }
    // A maximum of 0 asks for a loan and needs no room. Otherwise the caller must own the buffer
    // and may not ask for more than it holds: with a maximum of 10, max_samples 5 passes and 20 is
    // refused. A negative max_samples passes too, and readOrTake then replaces it by the maximum.
    // A sequence with room that it does not own is refused, which also stops a read into a
    // sequence still holding a loan.
    return s.dataSeqMax <= 0 || (s.dataSeqHasOwnership && s.maxSamples <= s.dataSeqMax);
}

// What the presentation layer handed out for one call, until it is copied or lent on.
struct DDSReadResult {
    // samples has count entries. infos is measured by token instead: copyOut and lend both use
    // token as the length of the info sequence. The four values describe one loan and must go back
    // together through DDSDataReader_finish.
    void **samples = nullptr;
    int32_t count = 0;
    PRESSampleInfo **infos = nullptr;
    PRESPsReaderLoanToken token = 0;
};

// The presentation call of the variant; its failure already mapped into *result.
bool DDSDataReader_callPresentation(const DDSReadRequest &r, int32_t limit, DDSReadResult *out,
                                    DDS_ReturnCode_t *result) {
    // Each branch picks the take or the read function through a conditional expression and passes
    // both the same arguments, so the two functions of a pair must keep identical signatures.
    // *result is written whether or not the call succeeds, and it means something only when this
    // returns false.
    PRESPsReader *reader = r.reader->presentation_reader;
    REDAWorker *worker = r.worker;
    const int32_t sample = DDSDataReader_mask(r.sampleStates, 0x3);
    const int32_t view = DDSDataReader_mask(r.viewStates, 0x3);
    const int32_t instance = DDSDataReader_mask(r.instanceStates, 0x7);
    void ***samples = &out->samples;
    int32_t *count = &out->count;
    PRESSampleInfo ***infos = &out->infos;
    PRESPsReaderLoanToken *token = &out->token;
    int32_t failReason = PRES_RETCODE_OK;
    bool ok = false;
    // This variant and the next-instance one report any failure as a plain ERROR without looking
    // at failReason. The others translate the reason that the presentation layer gave.
    if (r.variant == DDSReadVariant::STATES) {
        ok = (r.take ? PRESPsReader_take : PRESPsReader_read)(reader, &failReason, samples, count, infos,
                                                              token, limit, sample, view, instance, worker);
        *result = DDS_RETCODE_ERROR;
    } else if (r.variant == DDSReadVariant::INSTANCE) {
        // Only the valid flag makes a handle nil here, while the keyless queue names its one
        // instance by the nil handle's exact octets: the all-zero handle its sample infos carry
        // must select that instance too.
        const PRESInstanceHandle handle =
            r.handle->is_valid ? DDS_InstanceHandle_to_presentationI(*r.handle) : PRES_INSTANCE_HANDLE_NIL;
        // This call reports two reasons. The detailed one wins when it is set, and failReason is
        // used only while detailed still holds PRES_RETCODE_OK.
        int32_t detailed = PRES_RETCODE_OK;
        ok = (r.take ? PRESPsReader_takeInstance : PRESPsReader_readInstance)(
            reader, &failReason, &detailed, samples, count, infos, token, limit, &handle, sample, view,
            instance, worker);
        *result = DDS_ReturnCode_from_presentation_return_codeI(detailed != PRES_RETCODE_OK ? detailed
                                                                                            : failReason);
    } else if (r.variant == DDSReadVariant::NEXT_INSTANCE) {
        // The handle is converted as it stands, with no replacement for a nil one as in the
        // instance branch, because here it marks where to continue from and does not select an
        // instance.
        const PRESInstanceHandle handle = DDS_InstanceHandle_to_presentationI(*r.handle);
        ok = (r.take ? PRESPsReader_takeNextInstance : PRESPsReader_readNextInstance)(
            reader, &failReason, samples, count, infos, token, limit, &handle, sample, view, instance,
            worker);
        *result = DDS_RETCODE_ERROR;
    } else if (r.variant == DDSReadVariant::CONDITION) {
        // The sample, view and instance masks are left out of this call, as the condition takes
        // their place. That is why the public operations with a condition can fill the three masks
        // with zeros.
        ok = (r.take ? PRESPsReader_takeWCondition : PRESPsReader_readWCondition)(
            reader, &failReason, samples, count, infos, token, limit,
            DDS_ReadCondition_get_presentation_conditionI(r.condition), worker);
        *result = DDS_ReturnCode_from_presentation_return_codeI(failReason);
    } else {
        // The else branch serves NEXT_INSTANCE_CONDITION, the one variant not tested for above. A
        // new variant would land here too and have its handle dereferenced, so it needs a branch
        // of its own.
        const PRESInstanceHandle handle = DDS_InstanceHandle_to_presentationI(*r.handle);
        ok = (r.take ? PRESPsReader_takeNextInstanceWCondition : PRESPsReader_readNextInstanceWCondition)(
            reader, &failReason, samples, count, infos, token, limit, &handle,
            DDS_ReadCondition_get_presentation_conditionI(r.condition), worker);
        *result = DDS_ReturnCode_from_presentation_return_codeI(failReason);
    }
    return ok;
}

// Gives the presentation layer back what one call handed out: the loan of a copy at once, a
// caller's loan at return_loan.
void DDSDataReader_finish(DDS_DataReader *reader, void **samples, int32_t count, PRESSampleInfo **infos,
                          PRESPsReaderLoanToken token, REDAWorker *worker) {
    // The five values must come from one and the same read or take. For a caller's loan, the infos
    // and the token are recovered from the info sequence, where lend put them.
    PRESPsReader_finish(reader->presentation_reader, samples, count, infos, token, worker);
}

// Step 12: the infos and samples into the caller's buffers, then the loan back.
DDS_ReturnCode_t DDSDataReader_copyOut(const DDSReadRequest &r, const DDSReadResult &got) {
    // The data lands in two places: infos go element by element into the info sequence, samples go
    // in one call into the contiguous buffer. An error on the way is remembered in result and does
    // not return early, so that the loan is given back on every path.
    DDS_SampleInfoSeq *infoSeq = r.seq.infoSeq;
    DDS_ReturnCode_t result = DDS_RETCODE_OK;
    // The length is set before any element is fetched, so the references taken in the loop lie
    // within the sequence. If it cannot be set, no info is copied.
    if (!DDS_SampleInfoSeq_set_length(infoSeq, got.token)) {
        result = DDS_RETCODE_ERROR;
    } else {
        for (int32_t i = 0; i < got.token; ++i) {
            DDS_SampleInfo *element = DDS_SampleInfoSeq_get_reference(infoSeq, i);
            // A missing element turns the result into ERROR, but the loop goes on and fills the
            // remaining infos.
            if (element == nullptr) {
                result = DDS_RETCODE_ERROR;
                continue;
            }
            *element = *got.infos[i];
        }
    }
    if (!PRESPsReader_copyToSampleArray(r.reader->presentation_reader, r.seq.contiguousBuffer, got.samples,
                                        r.seq.sampleSize, got.count, r.worker) &&
        r.variant == DDSReadVariant::STATES) {
        result = DDS_RETCODE_ERROR;
    }
    // This must come after both copies, since the samples and infos read above belong to the
    // presentation layer until this call.
    DDSDataReader_finish(r.reader, got.samples, got.count, got.infos, got.token, r.worker);
    return result;
}

// The infos lent through the caller's sequence, and the loan recorded in its read tokens so that
// return_loan accepts exactly this reader and this sample array.
DDS_ReturnCode_t DDSDataReader_lend(const DDSReadRequest &r, const DDSReadResult &got) {
    // The cast changes just the pointer type, so the sequence refers to the presentation layer's
    // own infos. The token is passed as the length, which is how return_loan gets it back later as
    // infoCount. The reader and the sample array are the two values that return_loan compares.
    if (!DDS_SampleInfoSeq_lendI(r.seq.infoSeq, reinterpret_cast<DDS_SampleInfo **>(got.infos), got.token,
                                 r.reader, got.samples)) {
        // With nothing recorded in the sequence, return_loan would refuse this loan later, so it
        // has to be given back here.
        DDSDataReader_finish(r.reader, got.samples, got.count, got.infos, got.token, r.worker);
        return DDS_RETCODE_ERROR;
    }
    return DDS_RETCODE_OK;
}

// Steps 3 to 12 of every sequence-filling operation, after the argument checks.
DDS_ReturnCode_t DDSDataReader_readOrTake(DDSReadRequest &r) {
    // The request is not const because checkLegal stores the worker in it, which the presentation
    // call and every finish then use. Nothing is fetched until all the checks have passed, so a
    // refusal leaves no loan behind.
    DDS_Entity *entity = &r.reader->as_entity;
    const DDSReadSequences &s = r.seq;
    // Comes before the sequence check, which may initialize the caller's info sequence: a disabled
    // reader is refused with that sequence untouched.
    const DDS_ReturnCode_t enabled = DDSDataReader_checkEnabled(entity, r.methodName);
    if (enabled != DDS_RETCODE_OK) {
        return enabled;
    }
    if (!DDSDataReader_sequencesAgree(r)) {
        DDSDataReader_log(QAVLog_LEVEL_ERROR, r.methodName, &DDS_DATAREADER_LOG_PRECONDITION);
        return DDS_RETCODE_PRECONDITION_NOT_MET;
    }
    const DDS_ReturnCode_t legal = DDSDataReader_checkLegal(entity, r.methodName, &r.worker);
    if (legal != DDS_RETCODE_OK) {
        return legal;
    }
    // The data sequence's maximum alone decides. A maximum of 0 lends, and anything else copies
    // and so needs the contiguous buffer, which is tested at this point because a loan may leave
    // it null.
    const bool loan = s.dataSeqMax == 0;
    if (!loan && s.contiguousBuffer == nullptr) {
        return DDSDataReader_badParameter(r.methodName, "data_seq_contiguous_buffer_for_copy");
    }
    *s.isLoan = loan ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    // A copy takes no more than the sequence holds: any negative max_samples, not only
    // DDS_LENGTH_UNLIMITED, is the room (the presentation layer reads a negative one as no limit).
    const int32_t limit = s.maxSamples < 0 && !loan ? s.dataSeqMax : s.maxSamples;
    // Worked limits: maximum 10 with max_samples -1 or -7 gives 10, and maximum 10 with
    // max_samples 3 gives 3. Maximum 0 with max_samples -1 stays -1, so a loan is unlimited. The
    // caller's *is_loan has been written by now and keeps its value even if the call below fails,
    // while received_data and data_count are written only after it succeeds.
    DDSReadResult got;
    DDS_ReturnCode_t failure = DDS_RETCODE_ERROR;
    if (!DDSDataReader_callPresentation(r, limit, &got, &failure)) {
        return failure;
    }
    *s.receivedData = got.samples;
    *s.dataCount = got.count;
    // An empty result is neither lent nor copied, so no read tokens are recorded and the caller
    // has no loan to return. The info sequence is cut to length 0 so that infos from an earlier
    // copy do not look current.
    if (got.count == 0) {
        DDS_SampleInfoSeq_set_length(s.infoSeq, 0);
        return DDS_RETCODE_NO_DATA;
    }
    // From here on the loan has one owner. Either lend passes it to the caller, who must call
    // return_loan, or copyOut has given it back before it returns.
    return loan ? DDSDataReader_lend(r, got) : DDSDataReader_copyOut(r, got);
}

// The untyped operation that each variant's failures are logged under.
const char *DDSDataReader_methodName(DDSReadVariant variant) {
    // There is no default case, which lets a compiler warn when a new variant is not listed. The
    // return after the switch answers for a value outside the enumeration.
    switch (variant) {
        case DDSReadVariant::STATES:
            return "DDS_DataReader_read_or_take_untypedI";
        case DDSReadVariant::INSTANCE:
            return "DDS_DataReader_read_or_take_instance_untypedI";
        case DDSReadVariant::NEXT_INSTANCE:
            return "DDS_DataReader_read_or_take_next_instance_untypedI";
        case DDSReadVariant::CONDITION:
            return "DDS_DataReader_read_or_take_w_condition_untypedI";
        case DDSReadVariant::NEXT_INSTANCE_CONDITION:
            return "DDS_DataReader_read_or_take_next_instance_w_condition_untypedI";
    }
    return "DDS_DataReader_read_or_take_untypedI";
}

}  // namespace

// Every sequence-filling variant: its arguments, the instance variant's handle rule, then the
// read or take.
DDS_ReturnCode_t DDS_DataReader_checkThenReadOrTakeI(DDS_DataReader *reader,
                                                     const DDSReadSequences &sequences,
                                                     const DDSReadSelection &selection, DDS_Boolean take) {
    // The worker starts null and is set only once checkLegal has passed in readOrTake. The request
    // keeps a reference to sequences, so it must not outlive this call.
    DDSReadRequest r = {reader,
                        sequences,
                        selection.variant,
                        selection.handle,
                        selection.condition,
                        selection.sampleStates,
                        selection.viewStates,
                        selection.instanceStates,
                        take,
                        DDSDataReader_methodName(selection.variant),
                        nullptr};
    // Must run before anything else touches the request: the instance rule and the read below both
    // dereference the reader, and the rule dereferences the handle as well.
    const char *missing = DDSDataReader_missingArgument(r);
    if (missing != nullptr) {
        return DDSDataReader_badParameter(r.methodName, missing);
    }
    // The rule reads the topic's key kind: a disabled reader is refused as such by the read.
    if (r.variant == DDSReadVariant::INSTANCE && DDS_Entity_is_enabledI(&r.reader->as_entity)) {
        // The rule returns ahead of the sequence checks, so a wrong handle is reported as
        // BAD_PARAMETER even when the sequences disagree as well.
        const DDS_ReturnCode_t rule = DDSDataReader_checkInstanceHandle(r.reader, r.handle, r.methodName);
        if (rule != DDS_RETCODE_OK) {
            return rule;
        }
    }
    return DDSDataReader_readOrTake(r);
}

DDS_ReturnCode_t DDS_DataReader_read_or_take_untypedI(
    DDS_DataReader *self, DDS_Boolean *is_loan, void ***received_data, DDS_Long *data_count,
    DDS_SampleInfoSeq *info_seq, DDS_Long data_seq_len, DDS_Long data_seq_max,
    DDS_Boolean data_seq_has_ownership, void *data_seq_contiguous_buffer_for_copy, DDS_Long sample_size,
    DDS_Long max_samples, DDS_SampleStateMask sample_states, DDS_ViewStateMask view_states,
    DDS_InstanceStateMask instance_states, DDS_Boolean take) {
    // The braced lists are matched to the fields of DDSReadSequences and DDSReadSelection by
    // position. The temporaries they create live until the call returns, which is long enough for
    // the reference that the request keeps. Handle and condition are null because this variant
    // selects by the masks alone.
    return DDS_DataReader_checkThenReadOrTakeI(
        self,
        {is_loan, received_data, data_count, info_seq, data_seq_len, data_seq_max, data_seq_has_ownership,
         data_seq_contiguous_buffer_for_copy, sample_size, max_samples},
        {DDSReadVariant::STATES, nullptr, nullptr, sample_states, view_states, instance_states}, take);
}

DDS_ReturnCode_t DDS_DataReader_read_or_take_instance_untypedI(
    DDS_DataReader *self, DDS_Boolean *is_loan, void ***received_data, DDS_Long *data_count,
    DDS_SampleInfoSeq *info_seq, DDS_Long data_seq_len, DDS_Long data_seq_max,
    DDS_Boolean data_seq_has_ownership, void *data_seq_contiguous_buffer_for_copy, DDS_Long sample_size,
    DDS_Long max_samples, const DDS_InstanceHandle_t *a_handle, DDS_SampleStateMask sample_states,
    DDS_ViewStateMask view_states, DDS_InstanceStateMask instance_states, DDS_Boolean take) {
    // The handle must also suit the topic's key kind, which is checked before the read. A keyless
    // topic takes the nil handle here and rejects a valid one.
    return DDS_DataReader_checkThenReadOrTakeI(
        self,
        {is_loan, received_data, data_count, info_seq, data_seq_len, data_seq_max, data_seq_has_ownership,
         data_seq_contiguous_buffer_for_copy, sample_size, max_samples},
        {DDSReadVariant::INSTANCE, a_handle, nullptr, sample_states, view_states, instance_states}, take);
}

DDS_ReturnCode_t DDS_DataReader_read_or_take_next_instance_untypedI(
    DDS_DataReader *self, DDS_Boolean *is_loan, void ***received_data, DDS_Long *data_count,
    DDS_SampleInfoSeq *info_seq, DDS_Long data_seq_len, DDS_Long data_seq_max,
    DDS_Boolean data_seq_has_ownership, void *data_seq_contiguous_buffer_for_copy, DDS_Long sample_size,
    DDS_Long max_samples, const DDS_InstanceHandle_t *previous_handle, DDS_SampleStateMask sample_states,
    DDS_ViewStateMask view_states, DDS_InstanceStateMask instance_states, DDS_Boolean take) {
    // previous_handle must not be null, but it may be nil, because the key-kind rule applies to
    // the instance variant alone.
    return DDS_DataReader_checkThenReadOrTakeI(
        self,
        {is_loan, received_data, data_count, info_seq, data_seq_len, data_seq_max, data_seq_has_ownership,
         data_seq_contiguous_buffer_for_copy, sample_size, max_samples},
        {DDSReadVariant::NEXT_INSTANCE, previous_handle, nullptr, sample_states, view_states,
         instance_states},
        take);
}

// Fills one sample and one info straight into the caller's storage, with no sequences to compare
// and no loan to return afterwards. That is why it goes round the shared request path and needs
// just the enabled and legality checks.
DDS_ReturnCode_t DDS_DataReader_read_or_take_next_sample_untypedI(DDS_DataReader *self, void *received_data,
                                                                  DDS_SampleInfo *sample_info,
                                                                  DDS_Boolean take) {
    static const char *const METHOD_NAME = "DDS_DataReader_read_or_take_next_sample_untypedI";
    const char *missing = self == nullptr            ? "self"
                          : received_data == nullptr ? "received_data"
                          : sample_info == nullptr   ? "sample_info"
                                                     : nullptr;
    if (missing != nullptr) {
        return DDSDataReader_badParameter(METHOD_NAME, missing);
    }
    REDAWorker *worker = nullptr;
    const DDS_ReturnCode_t usable =
        DDSDataReader_checkEnabledAndLegal(&self->as_entity, METHOD_NAME, &worker);
    if (usable != DDS_RETCODE_OK) {
        return usable;
    }
    // Success and presence are separate answers. A false return is an ERROR, whereas a true return
    // with found still 0 means that there was no sample and becomes NO_DATA.
    int found = 0;
    if (!(take ? PRESPsReader_takeNextSample : PRESPsReader_readNextSample)(
            self->presentation_reader, &found, received_data, sample_info, worker)) {
        return DDS_RETCODE_ERROR;
    }
    return found != 0 ? DDS_RETCODE_OK : DDS_RETCODE_NO_DATA;
}

// Ends a loan made by a read or take whose data sequence had a maximum of 0. The arguments must be
// the sample array and count which that call reported, with the same info sequence. A copy needs
// no such call, since copyOut has already given its loan back.
DDS_ReturnCode_t DDS_DataReader_return_loan_untypedI(DDS_DataReader *self, void **received_data,
                                                     DDS_Long data_count, DDS_SampleInfoSeq *info_seq) {
    static const char *const METHOD_NAME = "DDS_DataReader_return_loan_untypedI";
    if (self == nullptr || info_seq == nullptr) {
        return DDSDataReader_badParameter(METHOD_NAME, self == nullptr ? "self" : "info_seq");
    }
    REDAWorker *worker = nullptr;
    const DDS_ReturnCode_t usable =
        DDSDataReader_checkEnabledAndLegal(&self->as_entity, METHOD_NAME, &worker);
    if (usable != DDS_RETCODE_OK) {
        return usable;
    }
    // Only the reader that lent the infos, with the sample array it lent beside them.
    void *lender = nullptr;
    // Both tokens start null and self is known not to be null, so a sequence for which no lender
    // is read fails the comparison below.
    void *lentSamples = nullptr;
    DDS_SampleInfoSeq_readTokensI(info_seq, &lender, &lentSamples);
    // Both tokens must match. Infos lent by one reader and offered to another fail on the lender,
    // and infos paired with the sample array of a different read fail on the array. The test comes
    // before the loan is ended, so after a refusal the loan is still recorded and can be returned
    // correctly.
    if (lender != self || lentSamples != static_cast<void *>(received_data)) {
        DDSDataReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_DATAREADER_LOG_PRECONDITION);
        return DDS_RETCODE_PRECONDITION_NOT_MET;
    }
    // The info array and its length come out of the sequence and not from the caller. The loan is
    // ended before finish gives the infos back, so the sequence does not keep referring to memory
    // that is no longer lent. If ending it fails, nothing is given back.
    DDS_SampleInfo **infos = nullptr;
    DDS_Long infoCount = 0;
    if (!DDS_SampleInfoSeq_endLoanI(info_seq, &infos, &infoCount)) {
        return DDS_RETCODE_ERROR;
    }
    // infoCount takes the place of the token, matching lend, which stored the token as the
    // sequence's length.
    DDSDataReader_finish(self, received_data, data_count, reinterpret_cast<PRESSampleInfo **>(infos),
                         infoCount, worker);
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_DataReader_read_or_take_w_condition_untypedI(
    DDS_DataReader *self, DDS_Boolean *is_loan, void ***received_data, DDS_Long *data_count,
    DDS_SampleInfoSeq *info_seq, DDS_Long data_seq_len, DDS_Long data_seq_max,
    DDS_Boolean data_seq_has_ownership, void *data_seq_contiguous_buffer_for_copy, DDS_Long sample_size,
    DDS_Long max_samples, DDS_ReadCondition *condition, DDS_Boolean take) {
    // The zero masks are placeholders that never reach the presentation call, which gets the
    // condition instead. The condition must belong to self, otherwise the result is
    // PRECONDITION_NOT_MET.
    return DDS_DataReader_checkThenReadOrTakeI(
        self,
        {is_loan, received_data, data_count, info_seq, data_seq_len, data_seq_max, data_seq_has_ownership,
         data_seq_contiguous_buffer_for_copy, sample_size, max_samples},
        {DDSReadVariant::CONDITION, nullptr, condition, 0, 0, 0}, take);
}

DDS_ReturnCode_t DDS_DataReader_read_or_take_next_instance_w_condition_untypedI(
    DDS_DataReader *self, DDS_Boolean *is_loan, void ***received_data, DDS_Long *data_count,
    DDS_SampleInfoSeq *info_seq, DDS_Long data_seq_len, DDS_Long data_seq_max,
    DDS_Boolean data_seq_has_ownership, void *data_seq_contiguous_buffer_for_copy, DDS_Long sample_size,
    DDS_Long max_samples, const DDS_InstanceHandle_t *previous_handle, DDS_ReadCondition *condition,
    DDS_Boolean take) {
    // Both the handle and the condition are required. If both are null, previous_handle is the one
    // reported, because handles are tested before the sequence outputs and the condition after
    // them.
    return DDS_DataReader_checkThenReadOrTakeI(
        self,
        {is_loan, received_data, data_count, info_seq, data_seq_len, data_seq_max, data_seq_has_ownership,
         data_seq_contiguous_buffer_for_copy, sample_size, max_samples},
        {DDSReadVariant::NEXT_INSTANCE_CONDITION, previous_handle, condition, 0, 0, 0}, take);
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
        return DDSDataReader_badParameter(METHOD_NAME, missing);
    }
    DDS_Entity *entity = &self->as_entity;
    DDS_Long keyKind = 0;
    // The key kind is read only from an enabled reader. Chaining both steps through result lets
    // one test below return whichever failed first.
    DDS_ReturnCode_t result = DDSDataReader_checkEnabled(entity, METHOD_NAME);
    if (result == DDS_RETCODE_OK) {
        result = DDSDataReader_keyKind(self, &keyKind, METHOD_NAME);
    }
    if (result != DDS_RETCODE_OK) {
        return result;
    }
    // An unkeyed type gets a warning and OK, with key_holder left unwritten. This comes before the
    // handle test, so a nil handle is accepted here, and a caller must not take OK as proof that a
    // key was filled in.
    if (keyKind == 0) {
        DDSDataReader_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &DDS_DATAREADER_LOG_WARNING_s,
                          "get key for unkeyed type");
        return DDS_RETCODE_OK;
    }
    if (!handle->is_valid) {
        return DDSDataReader_badParameter(METHOD_NAME, "handle (NIL)");
    }
    // The worker is looked up last, so the unkeyed and nil-handle exits above do not depend on
    // which thread is calling.
    REDAWorker *worker = nullptr;
    result = DDSDataReader_checkLegal(entity, METHOD_NAME, &worker);
    if (result != DDS_RETCODE_OK) {
        return result;
    }
    const PRESInstanceHandle instance = DDS_InstanceHandle_to_presentationI(*handle);
    int32_t failReason = PRES_RETCODE_OK;
    // On failure the presentation layer's reason is translated, so the caller sees more than a
    // plain ERROR.
    if (!PRESPsReader_getReaderKey(self->presentation_reader, &failReason, key_holder, &instance, worker)) {
        return DDS_ReturnCode_from_presentation_return_codeI(failReason);
    }
    return DDS_RETCODE_OK;
}

// There is no return code, so every refusal comes back as the nil handle: a null argument, a
// disabled reader, an unkeyed type or an illegal thread. What tells them apart is the message
// logged on the way.
DDS_InstanceHandle_t DDS_DataReader_lookup_instance_untypedI(DDS_DataReader *self, const void *key_holder) {
    static const char *const METHOD_NAME = "DDS_DataReader_lookup_instance_untypedI";
    DDS_InstanceHandle_t result = DDS_HANDLE_NIL;
    if (self == nullptr || key_holder == nullptr) {
        DDSDataReader_badParameter(METHOD_NAME, self == nullptr ? "self" : "key_holder");
        return result;
    }
    DDS_Entity *entity = &self->as_entity;
    DDS_Long keyKind = 0;
    // The order matters because || stops at the first failure: the topic is not asked for its key
    // kind when the reader is disabled.
    if (DDSDataReader_checkEnabled(entity, METHOD_NAME) != DDS_RETCODE_OK ||
        DDSDataReader_keyKind(self, &keyKind, METHOD_NAME) != DDS_RETCODE_OK) {
        return result;
    }
    if (keyKind == 0) {
        DDSDataReader_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &DDS_DATAREADER_LOG_WARNING_s,
                          "lookup instance for unkeyed type");
        return result;
    }
    REDAWorker *worker = nullptr;
    if (DDSDataReader_checkLegal(entity, METHOD_NAME, &worker) != DDS_RETCODE_OK) {
        return result;
    }
    // The handle starts from the converted nil handle, so the lookup gets an initialized value to
    // work on. The answer is whatever the handle holds afterwards, converted back to the DDS form.
    PRESInstanceHandle instance = DDS_InstanceHandle_to_presentationI(result);
    PRESPsReader_lookupInstance(self->presentation_reader, key_holder, &instance, worker);
    return DDS_InstanceHandle_from_presentationI(instance);
}
