#pragma once
// The liveliness part of a participant: the presentation layer's inter-participant support, the
// built-in writer and reader of participant messages through which participants assert their
// liveliness to each other, built from the QoS, enabled, shut down and deleted with the
// participant (C++ only, inside the API's sources).

#include <cstdint>

#include "dds_c/dds_participant_qos.h"
#include "pres/participant/inter_participant_channel.h"

struct COMMENDFacade;
struct REDAExclusiveArea;
struct REDAWorker;

struct DDS_DomainParticipantLiveliness {
    PRESInterParticipant *inter_participant;  // NULL until created
    int32_t participant_message_data_max_length;
};

// 0 or 1 ("!create liveliness").
int DDS_DomainParticipantLiveliness_initialize(DDS_DomainParticipantLiveliness *self,
                                               const DDS_DomainParticipantQos *qos, int32_t service_id,
                                               PRESParticipant *presentation_participant,
                                               COMMENDFacade *facade, REDAExclusiveArea *reader_group_ea,
                                               REDAExclusiveArea *writer_group_ea, REDAWorker *worker);
int DDS_DomainParticipantLiveliness_enableI(DDS_DomainParticipantLiveliness *self,
                                            PRESParticipant *presentation_participant, REDAWorker *worker);
int DDS_DomainParticipantLiveliness_shutdownI(DDS_DomainParticipantLiveliness *self, REDAWorker *worker);
void DDS_DomainParticipantLiveliness_finalize(DDS_DomainParticipantLiveliness *self, REDAWorker *worker);
// Writes participant_message_data_max_length back into qos.
void DDS_DomainParticipantLiveliness_get_qos(const DDS_DomainParticipantLiveliness *self,
                                             DDS_DomainParticipantQos *qos);
