#pragma once
// What the reader's sources share beside the record: the participant as the reader QoS
// conversions see it.

#include "dds_c/dds_entity_types.h"
#include "dds_c/qos/entity_qos_participant.h"

// The participant's service, ports, configurator and worker for the reader QoS conversions; no
// resource limits (the subscriber checked the QoS against them before).
DDSEntityQosParticipant DDS_DataReader_entity_qos_participantI(DDS_DomainParticipant *participant);
// The participant's resource limits that reader QoS is checked against.
DDS_DomainParticipantResourceLimitsQosPolicy DDS_DataReader_participant_limitsI(
    DDS_DomainParticipant *participant);
