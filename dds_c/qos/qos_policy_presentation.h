#pragma once
// The standard QoS policies in the presentation layer's form, both ways, and the presentation
// view of an octet sequence on which the user, topic and group data policies rest.
//
// Every conversion returns a DDS_ReturnCode_t. A value the other side cannot express is logged
// (QoS submodule, error level) and reported as DDS_RETCODE_BAD_PARAMETER (or UNSUPPORTED for
// the group access scope); the fields written before it keep what they were given, those after
// it are left as they were. Durations travel as QAVClockTime through DDS_Duration_to_clock_time
// and DDS_Duration_from_clock_time, so infinite stays infinite.
//
// The presentation forms are those of the publish-subscribe service (history with its refilter,
// destination order with its scope, durability service with its resource-limit words); the
// topic property's narrower forms of those three have overloads at the end, which go through
// the service forms. The exceptions to "values are refused" are the destination order, which
// examines and reports both its kind and its scope and converts its tolerance in any case, and
// the history refilter, which is refused without a message while the depth still travels.

#include <cstdint>

#include "dds_c/dds_qos_policy.h"
#include "dds_c/dds_sequence.h"
#include "platform/osapi/clock.h"
#include "pres/participant/topic.h"
#include "pres/reader/reader_queue_property.h"
#include "pres/service/ps_endpoint_property.h"
#include "wire/cdr/rtps_primitives.h"
#include "writer_history/pres_common/pres_sequence.h"

// ---- kinds ----

DDS_ReturnCode_t DDS_DurabilityQosPolicy_to_presentation_durability_kind(DDS_DurabilityQosPolicyKind kind,
                                                                         int32_t *presentationKind);
DDS_ReturnCode_t DDS_DurabilityQosPolicy_from_presentation_qos_policy_kind(DDS_DurabilityQosPolicyKind *kind,
                                                                           int32_t presentationKind);
DDS_ReturnCode_t HistoryQosPolicyKind_to_presentation_qos_policy_kind(DDS_HistoryQosPolicyKind kind,
                                                                      int32_t *presentationKind);
DDS_ReturnCode_t HistoryQosPolicyKind_from_presentation_qos_policy_kind(DDS_HistoryQosPolicyKind *kind,
                                                                        int32_t presentationKind);
DDS_ReturnCode_t DDS_ReliabilityQosPolicy_to_presentation_reliability_kind(DDS_ReliabilityQosPolicyKind kind,
                                                                           int32_t *presentationKind);
DDS_ReturnCode_t DDS_ReliabilityQosPolicy_from_presentation_reliability_kind(
    DDS_ReliabilityQosPolicyKind *kind, int32_t presentationKind);
DDS_ReturnCode_t DDS_ServiceQosPolicy_to_presentation_service_kind(DDS_Long kind, int32_t *presentationKind);
DDS_ReturnCode_t DDS_ServiceQosPolicy_from_presentation_service_kind(DDS_Long *kind,
                                                                     int32_t presentationKind);

// ---- whole policies: to_presentation(self, pres) reads self; from_presentation(self, pres) writes it ----

DDS_ReturnCode_t DDS_DurabilityQosPolicy_to_presentation_qos_policy(const DDS_DurabilityQosPolicy *self,
                                                                    PRESDurabilityQosPolicy *pres);
DDS_ReturnCode_t DDS_DurabilityQosPolicy_from_presentation_qos_policy(DDS_DurabilityQosPolicy *self,
                                                                      const PRESDurabilityQosPolicy *pres);

DDS_ReturnCode_t DDS_DurabilityServiceQosPolicy_to_presentation_qos_policy(
    const DDS_DurabilityServiceQosPolicy *self, PRESPsDurabilityServiceQosPolicy *pres);
DDS_ReturnCode_t DDS_DurabilityServiceQosPolicy_from_presentation_qos_policy(
    DDS_DurabilityServiceQosPolicy *self, const PRESPsDurabilityServiceQosPolicy *pres);

DDS_ReturnCode_t DDS_HistoryQosPolicy_to_presentation_qos_policy(const DDS_HistoryQosPolicy *self,
                                                                 PRESPsHistoryQosPolicy *pres);
DDS_ReturnCode_t DDS_HistoryQosPolicy_from_presentation_qos_policy(DDS_HistoryQosPolicy *self,
                                                                   const PRESPsHistoryQosPolicy *pres);

DDS_ReturnCode_t LivelinessQosPolicy_to_presentation_qos_policy(const DDS_LivelinessQosPolicy *self,
                                                                PRESLivelinessQosPolicy *pres);
DDS_ReturnCode_t LivelinessQosPolicy_from_presentation_qos_policy(DDS_LivelinessQosPolicy *self,
                                                                  const PRESLivelinessQosPolicy *pres);

DDS_ReturnCode_t DDS_ReliabilityQosPolicy_to_presentation_qos_policy(const DDS_ReliabilityQosPolicy *self,
                                                                     PRESReliabilityQosPolicy *pres);
DDS_ReturnCode_t DDS_ReliabilityQosPolicy_from_presentation_qos_policy(DDS_ReliabilityQosPolicy *self,
                                                                       const PRESReliabilityQosPolicy *pres);

DDS_ReturnCode_t DDS_DestinationOrderQosPolicy_to_presentation_qos_policy(
    const DDS_DestinationOrderQosPolicy *self, PRESPsDestinationOrderQosPolicy *pres);
DDS_ReturnCode_t DDS_DestinationOrderQosPolicy_from_presentation_qos_policy(
    DDS_DestinationOrderQosPolicy *self, const PRESPsDestinationOrderQosPolicy *pres);

DDS_ReturnCode_t OwnershipQosPolicy_to_presentation_qos_policy(const DDS_OwnershipQosPolicy *self,
                                                               PRESOwnershipQosPolicy *pres);
DDS_ReturnCode_t OwnershipQosPolicy_from_presentation_qos_policy(DDS_OwnershipQosPolicy *self,
                                                                 const PRESOwnershipQosPolicy *pres);

DDS_ReturnCode_t PresentationQosPolicy_to_presentation_qos_policy(const DDS_PresentationQosPolicy *self,
                                                                  PRESPresentationQosPolicy *pres);
DDS_ReturnCode_t PresentationQosPolicy_from_presentation_qos_policy(DDS_PresentationQosPolicy *self,
                                                                    const PRESPresentationQosPolicy *pres);

DDS_ReturnCode_t DDS_ServiceQosPolicy_to_presentation_qos_policy(const DDS_ServiceQosPolicy *self,
                                                                 int32_t *pres);
DDS_ReturnCode_t DDS_ServiceQosPolicy_from_presentation_qos_policy(DDS_ServiceQosPolicy *self,
                                                                   const int32_t *pres);

// Spans: the duration as clock time.
DDS_ReturnCode_t DDS_DeadlineQosPolicy_to_presentation_qos_policy(const DDS_DeadlineQosPolicy *self,
                                                                  QAVClockTime *pres);
DDS_ReturnCode_t DDS_DeadlineQosPolicy_from_presentation_qos_policy(DDS_DeadlineQosPolicy *self,
                                                                    const QAVClockTime *pres);
DDS_ReturnCode_t DDS_LatencyBudgetQosPolicy_to_presentation_qos_policy(const DDS_LatencyBudgetQosPolicy *self,
                                                                       QAVClockTime *pres);
DDS_ReturnCode_t DDS_LatencyBudgetQosPolicy_from_presentation_qos_policy(DDS_LatencyBudgetQosPolicy *self,
                                                                         const QAVClockTime *pres);
DDS_ReturnCode_t DDS_LifespanQosPolicy_to_presentation_qos_policy(const DDS_LifespanQosPolicy *self,
                                                                  QAVClockTime *pres);
DDS_ReturnCode_t DDS_LifespanQosPolicy_from_presentation_qos_policy(DDS_LifespanQosPolicy *self,
                                                                    const QAVClockTime *pres);
// The separation keeps its own arithmetic: seconds copied, nanoseconds scaled to a fraction
// without treating infinity and without carrying whole seconds (the bounds keep it finite).
DDS_ReturnCode_t DDS_TimeBasedFilterQosPolicy_to_presentation_qos_policy(
    const DDS_TimeBasedFilterQosPolicy *self, QAVClockTime *pres);
DDS_ReturnCode_t DDS_TimeBasedFilterQosPolicy_from_presentation_qos_policy(DDS_TimeBasedFilterQosPolicy *self,
                                                                           const QAVClockTime *pres);
DDS_ReturnCode_t DDS_ReaderDataLifecycleQosPolicy_to_presentation_qos_policy(
    const DDS_ReaderDataLifecycleQosPolicy *self, PRESReaderDataLifecycleQosPolicy *pres);
DDS_ReturnCode_t DDS_ReaderDataLifecycleQosPolicy_from_presentation_qos_policy(
    DDS_ReaderDataLifecycleQosPolicy *self, const PRESReaderDataLifecycleQosPolicy *pres);

// Plain values: booleans become 32-bit words, counts are copied.
DDS_ReturnCode_t DDS_WriterDataLifecycleQosPolicy_to_presentation_qos_policy(
    const DDS_WriterDataLifecycleQosPolicy *self, int32_t *pres);
DDS_ReturnCode_t DDS_WriterDataLifecycleQosPolicy_from_presentation_qos_policy(
    DDS_WriterDataLifecycleQosPolicy *self, const int32_t *pres);
DDS_ReturnCode_t DDS_EntityFactoryQosPolicy_to_presentation_qos_policy(const DDS_EntityFactoryQosPolicy *self,
                                                                       int32_t *pres);
DDS_ReturnCode_t DDS_EntityFactoryQosPolicy_from_presentation_qos_policy(DDS_EntityFactoryQosPolicy *self,
                                                                         const int32_t *pres);
DDS_ReturnCode_t DDS_OwnershipStrengthQosPolicy_to_presentation_qos_policy(
    const DDS_OwnershipStrengthQosPolicy *self, int32_t *pres);
DDS_ReturnCode_t DDS_OwnershipStrengthQosPolicy_from_presentation_qos_policy(
    DDS_OwnershipStrengthQosPolicy *self, const int32_t *pres);
DDS_ReturnCode_t DDS_TransportPriorityQosPolicy_to_presentation_qos_policy(
    const DDS_TransportPriorityQosPolicy *self, int32_t *pres);
DDS_ReturnCode_t DDS_TransportPriorityQosPolicy_from_presentation_qos_policy(
    DDS_TransportPriorityQosPolicy *self, const int32_t *pres);

// ---- the presentation view of an octet sequence {maximum, length, buffer} ----
// (user, topic and group data, and the cookie of an instance). The internal results: 0 success,
// 1 failure.

// 0 when the sequence already holds maximum octets or could be raised to hold them.
int DDS_OctetSeq_ensure_maximumI(DDS_OctetSeq *seq, DDS_Long maximum);
// The view points into the sequence's contiguous buffer; a sequence without one gives an empty
// view (all three 0). The view lives no longer than the buffer.
int DDS_OctetSeq_to_presentation_sequenceI(DDS_OctetSeq *seq, PRESSequenceOctet *view);
// Copies the view's octets into the sequence, whose maximum must already hold them. A view that
// still describes the sequence itself (filled in place after a setup) costs no copy.
int DDS_OctetSeq_from_presentation_sequenceI(DDS_OctetSeq *seq, const PRESSequenceOctet *view);

// ---- the topic's narrower forms ----
// The topic property keeps history without its refilter, destination order without its scope
// and durability service without the resource-limit words. These check and report exactly as
// the service forms do; what the topic form has no room for is not carried, and on the way back
// the record keeps its own refilter and scope.

DDS_ReturnCode_t DDS_HistoryQosPolicy_to_presentation_qos_policy(const DDS_HistoryQosPolicy *self,
                                                                 PRESHistoryQosPolicy *pres);
DDS_ReturnCode_t DDS_HistoryQosPolicy_from_presentation_qos_policy(DDS_HistoryQosPolicy *self,
                                                                   const PRESHistoryQosPolicy *pres);
DDS_ReturnCode_t DDS_DestinationOrderQosPolicy_to_presentation_qos_policy(
    const DDS_DestinationOrderQosPolicy *self, PRESDestinationOrderQosPolicy *pres);
DDS_ReturnCode_t DDS_DestinationOrderQosPolicy_from_presentation_qos_policy(
    DDS_DestinationOrderQosPolicy *self, const PRESDestinationOrderQosPolicy *pres);
DDS_ReturnCode_t DDS_DurabilityServiceQosPolicy_to_presentation_qos_policy(
    const DDS_DurabilityServiceQosPolicy *self, PRESDurabilityServiceQosPolicy *pres);
DDS_ReturnCode_t DDS_DurabilityServiceQosPolicy_from_presentation_qos_policy(
    DDS_DurabilityServiceQosPolicy *self, const PRESDurabilityServiceQosPolicy *pres);
