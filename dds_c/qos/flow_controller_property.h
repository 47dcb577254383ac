#pragma once
// The flow controller property's check against the participant and its presentation form.

#include "dds_c/dds_flow_controller.h"
#include "pres/participant/flow_controller.h"

// TRUE when the period is within one nanosecond and one year (or infinite), bytes_per_token is
// -1 or larger than the participant's RTPS overhead (rtpsOverhead, -1 when the participant has
// none, in which case larger than 1023), and neither max_tokens nor tokens_added_per_period is
// 0. The first broken rule is logged as a warning.
DDS_Boolean DDS_FlowControllerProperty_is_consistentI(const DDS_FlowControllerProperty_t *self,
                                                      DDS_Long rtpsOverhead);
// Whether the token period is infinite (either field at its infinite value): such a bucket has
// no refill event, only triggers.
bool DDS_FlowControllerProperty_has_infinite_periodI(const DDS_FlowControllerProperty_t *self);

// The presentation layer numbers the two scheduling policies the other way round and keeps
// every negative count as -1. DDS_RETCODE_OK, or DDS_RETCODE_BAD_PARAMETER for a scheduling
// policy other than 0 and 1, with nothing written.
DDS_ReturnCode_t DDS_FlowControllerProperty_to_presentation_qos(const DDS_FlowControllerProperty_t *self,
                                                                PRESFlowControllerProperty *pres);
// The reverse; builtin_flag keeps its value and the period-is-infinite flag is not read.
DDS_ReturnCode_t DDS_FlowControllerProperty_from_presentation_qos(DDS_FlowControllerProperty_t *self,
                                                                  const PRESFlowControllerProperty *pres);
