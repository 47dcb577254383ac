#pragma once
/* Content-filtered topics: a related topic seen through a filter expression with up to 100
 * parameters; readers created on one receive only the samples the filter passes. Changing the
 * parameters recompiles the filter and takes effect at every reader of the topic at once (and at
 * remote writers once discovery carries the change). C99 and C++. */

#include "dds_c/dds_basic.h"
#include "dds_c/dds_content_filter.h"
#include "dds_c/dds_entity.h"
#include "dds_c/dds_entity_types.h"
#include "dds_c/dds_string_seq.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The content-filtered topic whose description this is; NULL (no message) for any other kind. */
DDS_ContentFilteredTopic *DDS_ContentFilteredTopic_narrow(DDS_TopicDescription *self);
DDS_TopicDescription *DDS_ContentFilteredTopic_as_topicdescription(DDS_ContentFilteredTopic *self);
DDS_Topic *DDS_ContentFilteredTopic_get_related_topic(DDS_ContentFilteredTopic *self);
/* Owned by the topic. For a "DDSSTRINGMATCH" topic this is the rewritten expression
 * ("<member> MATCH %0"), its pattern having moved into parameter 0. */
const char *DDS_ContentFilteredTopic_get_filter_expression(DDS_ContentFilteredTopic *self);
/* Copies the parameters into parameters (which keeps its own buffers when it does not own them). */
DDS_ReturnCode_t DDS_ContentFilteredTopic_get_expression_parameters(DDS_ContentFilteredTopic *self,
                                                                    DDS_StringSeq *parameters);
/* At most 100 parameters, none NULL: else DDS_RETCODE_BAD_PARAMETER. A filter that does not
 * compile with the new parameters leaves the old ones in force (DDS_RETCODE_BAD_PARAMETER or
 * DDS_RETCODE_ERROR from the filter class). */
DDS_ReturnCode_t DDS_ContentFilteredTopic_set_expression_parameters(DDS_ContentFilteredTopic *self,
                                                                    const DDS_StringSeq *parameters);
/* A string-match parameter is a quoted, comma-separated list: these add one element to parameter
 * index, or remove one (a whole element only), and set the parameters. A NULL value changes
 * nothing (DDS_RETCODE_OK); an index outside the parameters is DDS_RETCODE_BAD_PARAMETER; removing
 * from an empty parameter DDS_RETCODE_PRECONDITION_NOT_MET. */
DDS_ReturnCode_t DDS_ContentFilteredTopic_append_to_expression_parameter(DDS_ContentFilteredTopic *self,
                                                                         DDS_Long index, const char *value);
DDS_ReturnCode_t DDS_ContentFilteredTopic_remove_from_expression_parameter(DDS_ContentFilteredTopic *self,
                                                                           DDS_Long index, const char *value);

/* Registers a filter class under filter_name (at most 255 characters, not taken yet). Content-
 * filtered topics created with DDS_DomainParticipant_create_contentfilteredtopic_with_filter and
 * this name compile with it, and their readers evaluate it on every sample they receive. */
DDS_ReturnCode_t DDS_DomainParticipant_register_contentfilter(DDS_DomainParticipant *self,
                                                              const char *filter_name,
                                                              const DDS_ContentFilter *contentfilter);

#ifdef __cplusplus
}
#endif
