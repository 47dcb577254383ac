#pragma once
// What the reader's sources share beside the record: the participant as the reader QoS
// conversions see it, and the read and take that the untyped operations and the typed readers
// go through.

#include "dds_c/dds_data_reader.h"
#include "dds_c/dds_entity_types.h"
#include "dds_c/qos/entity_qos_participant.h"

// The participant's service, ports, configurator and worker for the reader QoS conversions; no
// resource limits (the subscriber checked the QoS against them before).
DDSEntityQosParticipant DDS_DataReader_entity_qos_participantI(DDS_DomainParticipant *participant);
// The participant's resource limits that reader QoS is checked against.
DDS_DomainParticipantResourceLimitsQosPolicy DDS_DataReader_participant_limitsI(
    DDS_DomainParticipant *participant);

// ---- read and take ----

// Which samples a sequence-filling read or take selects: by the masks, in one instance (or the
// next one after a handle), or through a condition.
enum class DDSReadVariant { STATES, INSTANCE, NEXT_INSTANCE, CONDITION, NEXT_INSTANCE_CONDITION };

// The caller's sequences, as every sequence-filling variant receives them.
struct DDSReadSequences {
    DDS_Boolean *isLoan;
    void ***receivedData;
    DDS_Long *dataCount;
    DDS_SampleInfoSeq *infoSeq;
    DDS_Long dataSeqLen;
    DDS_Long dataSeqMax;
    DDS_Boolean dataSeqHasOwnership;
    void *contiguousBuffer;
    DDS_Long sampleSize;
    DDS_Long maxSamples;
};

struct DDSReadSelection {
    DDSReadVariant variant;
    const DDS_InstanceHandle_t *handle;  // the instance variants'
    DDS_ReadCondition *condition;        // the condition variants'
    DDS_SampleStateMask sampleStates;    // the masks: the variants without a condition
    DDS_ViewStateMask viewStates;
    DDS_InstanceStateMask instanceStates;
};

// The untyped read or take of the variant, as DDS_DataReader_read_or_take_untypedI and its
// siblings do it (and log it, under their names): the arguments checked, the instance handle
// rule, then loan or copy into the sequences.
DDS_ReturnCode_t DDS_DataReader_checkThenReadOrTakeI(DDS_DataReader *reader,
                                                     const DDSReadSequences &sequences,
                                                     const DDSReadSelection &selection, DDS_Boolean take);
