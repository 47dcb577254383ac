#pragma once
// The data, partition, entity name, asynchronous publisher and resource limits policies in the
// presentation layer's forms, both ways.
//
// What comes back from the presentation layer may describe a remote entity: its lengths are
// checked against the room the view claims and against the room the caller gives, never
// trusted, and a view that does not fit is refused without writing past any buffer.

#include <cstddef>
#include <cstdint>

#include "dds_c/dds_data_qos.h"
#include "pres/participant/participant.h"
#include "pres/service/ps_endpoint_property.h"
#include "pres/service/ps_group.h"
#include "pres/service/ps_service.h"
#include "writer_history/pres_common/pres_sequence.h"

// ---- user, group and topic data ----

// 0 when the data's default (no octets) is written, 1 when the length could not be set. The
// same operation serves the three data policies.
int DDS_TopicDataQosPolicy_get_default(DDS_TopicDataQosPolicy *self);
int DDS_TopicDataQosPolicy_get_default(DDS_UserDataQosPolicy *self);
int DDS_TopicDataQosPolicy_get_default(DDS_GroupDataQosPolicy *self);

// Raises the octet maximum to at least maximum (the participant's limit for that data) and
// points view at the buffer, so the presentation layer fills it in place. 0, or 1 when the
// maximum cannot be raised (logged).
int DDS_UserDataQosPolicy_setup_presentation_policyI(DDS_UserDataQosPolicy *self, PRESSequenceOctet *view,
                                                     DDS_Long maximum);
int DDS_GroupDataQosPolicy_setup_presentation_policyI(DDS_GroupDataQosPolicy *self, PRESSequenceOctet *view,
                                                      DDS_Long maximum);
int DDS_TopicDataQosPolicy_setup_presentation_policyI(DDS_TopicDataQosPolicy *self, PRESSequenceOctet *view,
                                                      DDS_Long maximum);

// Copies the view's octets into the value, whose maximum must already hold them (a view filled
// in place after a setup costs no copy). DDS_RETCODE_OK or DDS_RETCODE_ERROR. The same
// operation serves the three data policies.
DDS_ReturnCode_t DDS_GroupDataQosPolicy_from_presentation_qos_policy(DDS_GroupDataQosPolicy *self,
                                                                     const PRESSequenceOctet *view);
DDS_ReturnCode_t DDS_GroupDataQosPolicy_from_presentation_qos_policy(DDS_UserDataQosPolicy *self,
                                                                     const PRESSequenceOctet *view);
DDS_ReturnCode_t DDS_GroupDataQosPolicy_from_presentation_qos_policy(DDS_TopicDataQosPolicy *self,
                                                                     const PRESSequenceOctet *view);

// ---- partition: the names joined by ',' into one text {capacity in octets, length, buffer} ----

// Joins the names into the presentation buffer within its capacity; no names give the empty
// text. DDS_RETCODE_OK, or the join's refusal (a NULL name, no room) with an empty text.
DDS_ReturnCode_t DDS_PartitionQosPolicy_to_presentation_policy(DDS_PartitionQosPolicy *self,
                                                               PRESPartitionQosPolicy *pres);
// Splits the text (at most length octets, within the capacity) into new owned names; an empty
// text gives none. DDS_RETCODE_OK, DDS_RETCODE_BAD_PARAMETER for a text that overruns its
// capacity, or the split's refusal.
DDS_ReturnCode_t DDS_PartitionQosPolicy_from_presentation_policy(DDS_PartitionQosPolicy *self,
                                                                 const PRESPartitionQosPolicy *pres);
// The names without allocating: elementBuffer (maximum pointers) is lent to the name list and
// the text is copied into characters (characterSize octets, the caller's) and cut there at each
// ','; name i points at token i and the list's length becomes the token count. A presentation
// length of -1 cuts what characters already holds. 0; 1 when the loan is refused, the text does
// not fit characters or its own capacity, or there are more tokens than length. The names are
// never freed by the policy: the caller unloans the list.
int DDS_PartitionQosPolicy_from_presentation_policy_w_loansI(DDS_PartitionQosPolicy *self,
                                                             const PRESPartitionQosPolicy *pres,
                                                             char **elementBuffer, DDS_Long length,
                                                             DDS_Long maximum, char *characters,
                                                             size_t characterSize);

// ---- entity name ----

// Gives the presentation layer a buffer for the name: an owned name as it is, else a new
// zero-filled string of maximumLength + 1 octets. 0, or 1 when that cannot be allocated.
int DDS_EntityNameQosPolicy_setup_presentation_policyI(DDS_EntityNameQosPolicy *self, char **presentationName,
                                                       DDS_Long maximumLength);
// Takes the participant's name from the presentation property into a 256-octet buffer of the
// policy. 0; 1 when the buffer cannot be allocated or the name does not fit (logged, the buffer
// keeps what it held).
int DDS_EntityNameQosPolicy_from_participant_property(DDS_EntityNameQosPolicy *self,
                                                      const PRESParticipantProperty *property);

// ---- asynchronous publisher, into and out of the writer group's settings ----
// Each thread as priority, stack size, mask and CPU bitmap; the booleans as 1 or 0; the blocking
// kind as the spin flag. DDS_RETCODE_OK, or DDS_RETCODE_BAD_PARAMETER for a blocking kind other
// than 0 and 1 (logged, the flag left as it was) or a thread whose CPUs do not fit the bitmap;
// the other fields are converted in any case.

DDS_ReturnCode_t AsynchronousPublisherQosPolicy_to_presentation_qos_policy(
    const DDS_AsynchronousPublisherQosPolicy *self, PRESAsynchronousPublisherQosPolicy *pres);
DDS_ReturnCode_t AsynchronousPublisherQosPolicy_from_presentation_qos_policy(
    DDS_AsynchronousPublisherQosPolicy *self, const PRESAsynchronousPublisherQosPolicy *pres);

// ---- resource limits, into and out of the service form's six words ----

DDS_ReturnCode_t DDS_ResourceLimitsQosPolicy_to_presentation_qos_policy(
    const DDS_ResourceLimitsQosPolicy *self, PRESPsResourceLimitsQosPolicy *pres);
DDS_ReturnCode_t DDS_ResourceLimitsQosPolicy_from_presentation_qos_policy(
    DDS_ResourceLimitsQosPolicy *self, const PRESPsResourceLimitsQosPolicy *pres);
