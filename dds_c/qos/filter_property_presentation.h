#pragma once
// The locator filter policy and the content filter property from the presentation layer's forms
// of a discovered endpoint.

#include "dds_c/dds_filter_property.h"
#include "pres/participant/content_filtered_topic.h"
#include "writer_history/pres_common/pres_sequence.h"

// The name as the copy takes it (a filter name without its terminator within the property's
// 256-octet name area is refused), then the filters (DDS_LocatorFilterSeq_from_presentation_sequence).
// 0 OK, 1 ERROR, 3 NULL argument.
DDS_ReturnCode_t DDS_LocatorFilterQosPolicy_from_presentation_qos_property(
    DDS_LocatorFilterQosPolicy *self, const PRESLocatorFilterQosProperty *pres);
// The buffers a publication's filters are read into, and their release: those of
// DDS_LocatorFilterSeq_setup_presentation_qosI and DDS_LocatorFilterSeq_finalize_presentation_qosI.
DDS_ReturnCode_t DDS_LocatorFilterQosPolicy_setup_presentation_qosI(void *first,
                                                                    PRESLocatorFilterQosProperty *pres,
                                                                    DDS_Long count,
                                                                    DDS_Long expressionMaximum);
DDS_ReturnCode_t DDS_LocatorFilterQosPolicy_finalize_presentation_qosI(PRESLocatorFilterQosProperty *pres);

// Fills self without allocating: the caller lends a buffer of length octets through
// self->content_filtered_topic_name, into which the four names and then the parameters are
// copied one after the other, and lends expression_parameters, whose elements are pointed at the
// copied parameters. Nothing is read or written past either loan: strings that do not fit fail
// with "ERROR: Out of resources for content filter property"; an owned (not lent) parameter
// sequence, or one too short, is refused. A NULL name of the presentation form reads as "".
// 0 OK, 1 ERROR.
int DDS_ContentFilterProperty_from_presentation_qos_policy_w_loansI(DDS_ContentFilterProperty_t *self,
                                                                    const PRESContentFilterProperty *pres,
                                                                    DDS_Long length);
