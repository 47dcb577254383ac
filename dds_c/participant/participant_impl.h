#pragma once
// The participant record, as far as the transport support needs it: the fields in the order
// of the full record, which gains the other parts (entity base, default QoS records, service,
// discovery, liveliness, monitoring, listeners, profiles) beside these.

#include <cstdint>

#include "dds_c/dds_entity_types.h"
#include "dds_c/participant/participant_configurator.h"

struct DDS_DomainParticipantGlobals;
struct PRESParticipant;

struct DDS_DomainParticipantImpl {
    int32_t domain_id;
    DDS_DomainParticipantGlobals *globals;
    DDS_DomainParticipantConfigurator configurator;
    // The presentation part's first field: the participant counts as enabled when it is.
    PRESParticipant *presentation_participant;
};
