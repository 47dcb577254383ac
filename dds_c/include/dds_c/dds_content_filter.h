#pragma once
/* A content filter class: what a participant calls to compile a filter expression with its
 * parameters against a type, to evaluate a compiled filter on a sample and to free it. Classes
 * are registered with a participant under a name that content-filtered topics refer to; every
 * participant has "DDSSQL" and "DDSSTRINGMATCH". C99 and C++. */

#include "dds_c/dds_basic.h"
#include "dds_c/dds_entity_types.h"
#include "dds_c/dds_string_seq.h"
#include "dds_c/dds_typecode.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Compiles expression with parameters for samples of type_code (type_class_name its name);
 * *new_compile_data receives the compiled filter. old_compile_data is the previous one when the
 * parameters change. DDS_RETCODE_BAD_PARAMETER for an expression that cannot be compiled. */
typedef DDS_ReturnCode_t (*DDS_ContentFilterCompileFunction)(
    void *filter_data, void **new_compile_data, const char *expression, const DDS_StringSeq *parameters,
    const DDS_TypeCode *type_code, const char *type_class_name, void *old_compile_data);
typedef DDS_Boolean (*DDS_ContentFilterEvaluateFunction)(void *filter_data, void *compile_data,
                                                         const void *sample);
typedef void (*DDS_ContentFilterFinalizeFunction)(void *filter_data, void *compile_data);

typedef struct DDS_ContentFilter {
    DDS_ContentFilterCompileFunction compile;
    DDS_ContentFilterEvaluateFunction evaluate;
    DDS_ContentFilterFinalizeFunction finalize; /* may be NULL */
    void *filter_data;                          /* handed back to every call */
} DDS_ContentFilter;

/* The class registered under filter_name (owned by the participant), or NULL. */
DDS_ContentFilter *DDS_DomainParticipant_lookup_contentfilter(DDS_DomainParticipant *self,
                                                              const char *filter_name);
/* DDS_RETCODE_BAD_PARAMETER for a NULL argument; the presentation layer's refusal for a name
 * not registered. */
DDS_ReturnCode_t DDS_DomainParticipant_unregister_contentfilter(DDS_DomainParticipant *self,
                                                                const char *filter_name);

#ifdef __cplusplus
}
#endif
