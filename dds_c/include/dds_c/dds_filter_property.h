#pragma once
/* How a discovered endpoint filters, as its built-in topic data shows it: the locator filter
 * policy of a publication (which of its locators receive which samples, by filter expression)
 * and the content filter property of a subscription (the content-filtered topic its reader
 * reads through).
 *
 * Both are filled from the presentation layer's form of the discovered endpoint; those
 * conversions are internal to the library. */

#include "dds_c/dds_basic.h"
#include "dds_c/dds_locator.h"
#include "dds_c/dds_sequence.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- locator filter policy ---- */

typedef struct DDS_LocatorFilterQosPolicy {
    DDS_LocatorFilterSeq locator_filters;
    /* Owned, unless it points at DDS_SQLFILTER_NAME or DDS_STRINGMATCHFILTER_NAME. */
    char *filter_name;
} DDS_LocatorFilterQosPolicy;

/* No filters, no name. NULL is reported as a warning. */
void DDS_LocatorFilterQosPolicy_initialize(DDS_LocatorFilterQosPolicy *self);
/* The name (kept when both are equal strings, else replaced by a copy of from's; a built-in name
 * stays when from has none), then the filters. self, or NULL on a NULL argument or a failed
 * copy. */
DDS_LocatorFilterQosPolicy *DDS_LocatorFilterQosPolicy_copy(DDS_LocatorFilterQosPolicy *self,
                                                            const DDS_LocatorFilterQosPolicy *from);
/* Frees an owned name and releases an owned filter sequence; a lent one is only re-initialized
 * (its buffer stays the lender's). */
void DDS_LocatorFilterQosPolicy_finalize(DDS_LocatorFilterQosPolicy *self);

/* ---- content filter property ---- */

typedef struct DDS_ContentFilterProperty_t {
    char *content_filtered_topic_name;
    char *related_topic_name;
    char *filter_class_name;
    char *filter_expression;
    DDS_StringSeq expression_parameters;
} DDS_ContentFilterProperty_t;

/* The four strings NULL, no parameters. */
void DDS_ContentFilterProperty_initialize(DDS_ContentFilterProperty_t *self);
/* Frees the strings (leaving NULL) and releases the parameters. */
void DDS_ContentFilterProperty_finalize(DDS_ContentFilterProperty_t *self);
/* Every string replaced by a copy of from's (NULL stays NULL), then the parameters. self, or
 * NULL on a NULL argument or a failed copy. */
DDS_ContentFilterProperty_t *DDS_ContentFilterProperty_copy(DDS_ContentFilterProperty_t *self,
                                                            const DDS_ContentFilterProperty_t *from);

#ifdef __cplusplus
}
#endif
