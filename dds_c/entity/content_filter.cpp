// The content filter registry over the presentation participant's filter-type table. The
// presentation layer calls a filter through the adapters below with the registration record as
// its data; they turn its calls into the class's own.

#include <cstring>

#include "dds_c/entity/content_filter_impl.h"
#include "dds_c/participant/participant_accessors.h"
#include "dds_c/participant/participant_impl.h"
#include "dds_c/types/dds_log.h"
#include "dds_c/types/presentation_conversions.h"
#include "platform/osapi/heap.h"
#include "pres/participant/participant.h"

namespace {

// Keeps user-supplied content filters in the participant's table under a name. Registering copies
// the filter's functions into a heap record, which the table hands back to the adapters as
// filterData on each call. The handle returned by compile is what evaluate, query and finalize
// later receive. The record lives until it is unregistered, or is freed at once if registration
// fails, so pointers obtained by lookup are valid only until then.
void DDSContentFilter_log(const char *method, const QAVLogMessageTemplate *message, const char *argument) {
    DDSLog_logIf(DDS_SUBMODULE_MASK_TOPIC, QAVLog_LEVEL_ERROR, method, message, argument);
}

// The operation's participant and worker when the calling thread may run it; else logged.
bool DDSContentFilter_usable(DDS_DomainParticipant *participant, const char *method, REDAWorker **worker) {
    *worker = DDS_DomainParticipant_get_workerI(participant);
    // The legality test takes the worker, so the worker is fetched first; the caller's variable is
    // therefore set even when this function returns false.
    if (!DDS_DomainParticipant_is_operation_legalI(participant, nullptr, DDS_BOOLEAN_TRUE, nullptr,
                                                   *worker)) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_TOPIC, QAVLog_LEVEL_ERROR, method, &DDS_LOG_ILLEGAL_OPERATION);
        return false;
    }
    if (participant->presentation.participant == nullptr) {
        DDSContentFilter_log(method, &DDS_LOG_BAD_PARAMETER_s, "participant");
        return false;
    }
    return true;
}

// Error codes: 0 for success, 2 when the filter reports a bad parameter, 1 for its other failures
// and -1 when the parameters could not be lent. For example, DDS_RETCODE_BAD_PARAMETER gives 2 and
// a null handle.
void *DDSContentFilter_compile(void *, void *filterData, const char *expression, const char **parameters,
                               int32_t parameterCount, void *typeCode, void *previousHandle,
                               int32_t *errorOut) {
    const DDS_ContentFilterRecord *record = static_cast<const DDS_ContentFilterRecord *>(filterData);
    *errorOut = 1;
    // With a parameter count of 0 the loan is skipped and the filter sees an empty sequence.
    DDS_StringSeq sequence = DDS_SEQUENCE_INITIALIZER;
    // The sequence lends the caller's strings: nothing is copied.
    if (parameterCount > 0 && !DDS_StringSeq_loan_contiguous(&sequence, const_cast<char **>(parameters),
                                                             parameterCount, parameterCount)) {
        *errorOut = -1;
        return nullptr;
    }
    const DDS_TypeCode *type = static_cast<const DDS_TypeCode *>(typeCode);
    // Without a type code both the type and its name are null, and the filter's compile function
    // has to cope with that.
    const char *typeName = type != nullptr ? DDS_TypeCode_name(type, nullptr) : nullptr;
    // A filter may succeed without setting a handle; the result is then null with error code 0, so
    // success is told by the code and not by the handle.
    void *compiled = nullptr;
    const DDS_ReturnCode_t result = record->filter.compile(record->filter.filter_data, &compiled, expression,
                                                           &sequence, type, typeName, previousHandle);
    // The strings belong to the caller and the sequence is local, so a filter that needs its
    // parameters after compile has to copy them.
    if (parameterCount > 0) {
        DDS_StringSeq_unloan(&sequence);
    }
    *errorOut = result == DDS_RETCODE_OK ? 0 : result == DDS_RETCODE_BAD_PARAMETER ? 2 : 1;
    return result == DDS_RETCODE_OK ? compiled : nullptr;
}

// There is no null test on evaluate because registration refuses a filter without it. Any value
// other than DDS_BOOLEAN_FALSE counts as a match.
bool DDSContentFilter_evaluate(void *, void *filterData, void *handle, const void *sample) {
    const DDS_ContentFilterRecord *record = static_cast<const DDS_ContentFilterRecord *>(filterData);
    return record->filter.evaluate(record->filter.filter_data, handle, sample) != DDS_BOOLEAN_FALSE;
}

// The filter's function takes a non-const stream, so constness is cast away and the filter may
// change the stream's state.
bool DDSContentFilter_evaluateSerialized(void *, void *filterData, void *handle, const void *serialized) {
    const DDS_ContentFilterRecord *record = static_cast<const DDS_ContentFilterRecord *>(filterData);
    return record->evaluate_serialized != nullptr &&
           record->evaluate_serialized(record->filter.filter_data, handle,
                                       static_cast<QAVCdrStream *>(const_cast<void *>(serialized))) !=
               DDS_BOOLEAN_FALSE;
}

// This adapter is registered even for a filter without a query function; such a filter answers 0.
int32_t DDSContentFilter_query(void *, void *filterData, void *handle) {
    const DDS_ContentFilterRecord *record = static_cast<const DDS_ContentFilterRecord *>(filterData);
    return record->query != nullptr ? record->query(record->filter.filter_data, handle) : 0;
}

// Finalize is optional: without it the handle is simply dropped, which suits filters whose compile
// allocates nothing.
void DDSContentFilter_finalize(void *, void *filterData, void *handle) {
    const DDS_ContentFilterRecord *record = static_cast<const DDS_ContentFilterRecord *>(filterData);
    if (record->filter.finalize != nullptr) {
        record->filter.finalize(record->filter.filter_data, handle);
    }
}

}  // namespace

// The table keeps the record pointer itself as the filter's data, so the record must outlive the
// registration. On failure the reason is left in failReason and the record remains the caller's to
// free.
bool DDS_ContentFilter_register_presentation_typeI(PRESParticipant *presentation, int32_t *failReason,
                                                   const char *name, DDS_ContentFilterRecord *record,
                                                   REDAWorker *worker) {
    return PRESParticipant_registerContentFilterType(
        presentation, failReason, name, DDSContentFilter_compile, DDSContentFilter_evaluate,
        // A class that cannot read serialized samples leaves the slot empty, so that the queues
        // evaluate it on the deserialized sample even for a type that filters serialized ones.
        record->evaluate_serialized != nullptr ? DDSContentFilter_evaluateSerialized : nullptr,
        DDSContentFilter_query, DDSContentFilter_finalize, record, worker);
}

// The filter structure is copied, so the caller may discard its own after the call. The copy is
// shallow: whatever filter_data points to must stay valid while the filter is registered.
DDS_ReturnCode_t DDS_ContentFilter_register_filter(
    DDS_DomainParticipant *participant, const char *name, const DDS_ContentFilter *filter,
    DDS_ContentFilterEvaluateSerializedFunction evaluate_serialized, DDS_ContentFilterQueryFunction query) {
    const char *const METHOD_NAME = "DDS_ContentFilter_register_filter";
    // These two are mandatory because the adapters call them untested; finalize, query and
    // evaluate_serialized may be null. If both are missing, the log names compile.
    if (filter->compile == nullptr || filter->evaluate == nullptr) {
        DDSContentFilter_log(
            METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s,
            filter->compile == nullptr ? "compile of content filter" : "evaluate of content filter");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // Done inline instead of through DDSContentFilter_usable so that an illegal call returns its
    // own code, where the helper's single false would merge it with a missing presentation
    // participant.
    REDAWorker *worker = DDS_DomainParticipant_get_workerI(participant);
    if (!DDS_DomainParticipant_is_operation_legalI(participant, nullptr, DDS_BOOLEAN_TRUE, nullptr, worker)) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_TOPIC, QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_ILLEGAL_OPERATION);
        return DDS_RETCODE_ILLEGAL_OPERATION;
    }
    if (participant->presentation.participant == nullptr) {
        DDSContentFilter_log(METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, "participant");
        return DDS_RETCODE_ERROR;
    }
    DDS_ContentFilterRecord *record = nullptr;
    QAVOsapiHeap_allocateStructure(&record, DDS_ContentFilterRecord);
    if (record == nullptr) {
        return DDS_RETCODE_OUT_OF_RESOURCES;
    }
    *record = {*filter, evaluate_serialized, query};
    int32_t failReason = PRES_RETCODE_OK;
    if (!DDS_ContentFilter_register_presentation_typeI(participant->presentation.participant, &failReason,
                                                       name, record, worker)) {
        // A refused registration leaves the record with this function, so it is freed here; after
        // success only unregistering frees it.
        QAVOsapiHeap_freeStructure(record);
        return DDS_ReturnCode_from_presentation_return_codeI(failReason);
    }
    return DDS_RETCODE_OK;
}

// Hands filter_data back so that the caller can release it; only the record is freed here. A
// pointer from an earlier lookup dangles afterwards.
DDS_ReturnCode_t DDS_ContentFilter_unregister_filter(DDS_DomainParticipant *participant, const char *name,
                                                     void **filter_data) {
    REDAWorker *worker = nullptr;
    if (!DDSContentFilter_usable(participant, "DDS_ContentFilter_unregister_filter", &worker)) {
        return DDS_RETCODE_ERROR;
    }
    void *data = nullptr;
    int32_t failReason = PRES_RETCODE_OK;
    // If the table refuses, the record stays registered and untouched, and filter_data is not
    // written.
    if (!PRESParticipant_unregisterContentFilterType(participant->presentation.participant, &failReason, name,
                                                     &data, worker)) {
        return DDS_ReturnCode_from_presentation_return_codeI(failReason);
    }
    DDS_ContentFilterRecord *record = static_cast<DDS_ContentFilterRecord *>(data);
    // The table may hand back no data; the call still succeeds, but the caller's filter_data keeps
    // its old value.
    if (record != nullptr) {
        if (filter_data != nullptr) {
            *filter_data = record->filter.filter_data;
        }
        // Freed only after filter_data has been read out of it.
        QAVOsapiHeap_freeStructure(record);
    }
    return DDS_RETCODE_OK;
}

// Returns a pointer into the registered record, not a copy, so the caller must not free it. Null
// covers both an unknown name and a participant that cannot be used.
DDS_ContentFilter *DDS_ContentFilter_lookup_filter(DDS_DomainParticipant *participant, const char *name) {
    REDAWorker *worker = nullptr;
    if (!DDSContentFilter_usable(participant, "DDS_ContentFilter_lookup_filter", &worker)) {
        return nullptr;
    }
    void *data = nullptr;
    // Only the data pointer is wanted, so the other outputs are passed as null.
    if (!PRESParticipant_lookupContentFilterType(participant->presentation.participant, name, nullptr,
                                                 nullptr, nullptr, nullptr, nullptr, &data, nullptr, false,
                                                 worker)) {
        return nullptr;
    }
    // The record is tested first so that a member address is never formed from a null pointer.
    return data != nullptr ? &static_cast<DDS_ContentFilterRecord *>(data)->filter : nullptr;
}
