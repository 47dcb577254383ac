#pragma once
// Conversions between property sequences (and the property QoS policy) and the presentation
// layer's property list.
//
// To the presentation layer a sequence goes as a view: one entry array, allocated here and freed
// by the caller with QAVOsapiHeap_freeArray, whose entries point at the sequence's own strings;
// the view is valid while the sequence is unchanged. For the way back, the setup allocates one
// aligned block that the presentation layer fills without further allocation (the entries, then
// the string area), and the finalize releases it.

#include "dds_c/dds_property.h"
#include "writer_history/pres_common/pres_sequence.h"

// 0 OK; 1 when the entry array cannot be allocated. An empty sequence gives {0, 0, NULL} in the
// first three words and leaves the others alone.
DDS_ReturnCode_t DDS_PropertySeq_to_presentation_sequence(DDS_PropertySeq *self, PRESSequenceProperty *list);
// Storage for a list of entryCount entries and stringSize characters of names and values: one
// block of PRESSequenceProperty_getPoolBufferSize(entryCount, stringSize) octets, the entries
// first, then a string area of stringSize plus two terminators per entry. unused is not read.
// 0 OK, 1 ERROR.
DDS_ReturnCode_t DDS_PropertySeq_setup_presentation_qosI(void *unused, PRESSequenceProperty *list,
                                                         DDS_Long entryCount, DDS_Long stringSize);
// Releases what the setup allocated and clears the list. 0.
DDS_ReturnCode_t DDS_PropertySeq_finalize_presentation_qosI(PRESSequenceProperty *list);
// Fills the sequence from the list. An owned sequence grows to the list's maximum when needed; a
// loaned one keeps its maximum and the properties past it are dropped ("pruning properties").
// 0 OK, 1 ERROR.
DDS_ReturnCode_t DDS_PropertySeq_from_presentation_sequence(DDS_PropertySeq *self,
                                                            const PRESSequenceProperty *list);

// The policy's forms of the four above; the two conversions refuse a NULL argument with 3.
DDS_ReturnCode_t DDS_PropertyQosPolicy_setup_presentation_policyI(void *unused, PRESSequenceProperty *list,
                                                                  DDS_Long entryCount, DDS_Long stringSize);
DDS_ReturnCode_t DDS_PropertyQosPolicy_finalize_presentation_policyI(PRESSequenceProperty *list);
DDS_ReturnCode_t DDS_PropertyQosPolicy_to_presentation_qos_policy(DDS_PropertyQosPolicy *self,
                                                                  PRESSequenceProperty *list);
DDS_ReturnCode_t DDS_PropertyQosPolicy_from_presentation_qos_policy(DDS_PropertyQosPolicy *self,
                                                                    const PRESSequenceProperty *list);
