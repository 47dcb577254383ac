#pragma once
// The participant's registry of content filter classes: each registration is a heap record the
// presentation layer keeps as the filter type's data and calls through the adapters here.

#include "dds_c/dds_content_filter.h"
#include "wire/cdr/stream.h"

// The two functions only the participant's own registrations give.
typedef DDS_Boolean (*DDS_ContentFilterEvaluateSerializedFunction)(void *filter_data, void *compile_data,
                                                                   QAVCdrStream *stream);
typedef DDS_Long (*DDS_ContentFilterQueryFunction)(void *filter_data, void *compile_data);

// Begins as the caller's DDS_ContentFilter, so a lookup hands the record out as the class.
struct DDS_ContentFilterRecord {
    DDS_ContentFilter filter;
    DDS_ContentFilterEvaluateSerializedFunction evaluate_serialized;  // may be NULL
    DDS_ContentFilterQueryFunction query;                             // may be NULL
};

// DDS_RETCODE_BAD_PARAMETER for a class without compile or evaluate;
// DDS_RETCODE_ILLEGAL_OPERATION from a listener callback that forbids it; the presentation
// layer's refusal (a taken name) mapped.
DDS_ReturnCode_t DDS_ContentFilter_register_filter(
    DDS_DomainParticipant *participant, const char *name, const DDS_ContentFilter *filter,
    DDS_ContentFilterEvaluateSerializedFunction evaluate_serialized, DDS_ContentFilterQueryFunction query);
// filter_data (may be NULL) receives the class's data.
DDS_ReturnCode_t DDS_ContentFilter_unregister_filter(DDS_DomainParticipant *participant, const char *name,
                                                     void **filter_data);
DDS_ContentFilter *DDS_ContentFilter_lookup_filter(DDS_DomainParticipant *participant, const char *name);

struct PRESParticipant;
struct REDAWorker;
// The class of record registered with the presentation participant under name, called through the
// adapters here (the record stays the caller's until unregistered). The presentation layer's
// answer.
bool DDS_ContentFilter_register_presentation_typeI(PRESParticipant *presentation, int32_t *failReason,
                                                   const char *name, DDS_ContentFilterRecord *record,
                                                   REDAWorker *worker);
