#pragma once
// The factory's QoS profiles as participant creation needs them: loading the documents the
// factory QoS and the environment name, and the participant QoS that stands for the default.

#include "dds_c/dds_entity.h"
#include "dds_c/dds_participant_qos.h"

DDS_ReturnCode_t DDS_DomainParticipantFactory_load_profilesI(DDS_DomainParticipantFactory *factory,
                                                             DDS_Boolean reload);
DDS_ReturnCode_t DDS_DomainParticipantFactory_get_default_participant_qos(
    DDS_DomainParticipantFactory *factory, DDS_DomainParticipantQos *qos);
