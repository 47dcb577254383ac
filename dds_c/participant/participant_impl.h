#pragma once
// The participant record, as far as the transport support and the entity base need it: the
// fields in the order of the full record, which gains the other parts (default QoS records,
// service, discovery, liveliness, monitoring, listeners, profiles) beside these.

#include <cstdint>

#include "dds_c/dds_entity_types.h"
#include "dds_c/entity/entity_impl.h"
#include "dds_c/participant/participant_configurator.h"

struct DDS_DomainParticipantGlobals;
struct PRESParticipant;

struct DDS_DomainParticipantImpl {
    // First, as in every entity record: the participant is an entity without participant.
    DDS_Entity as_entity;
    int32_t domain_id;
    DDS_DomainParticipantGlobals *globals;
    DDS_DomainParticipantConfigurator configurator;
    // The presentation part's first field: the participant counts as enabled when it is.
    PRESParticipant *presentation_participant;
    DDS_DomainParticipantFactory *factory;  // NULL: the process's
    // The wire protocol's participant index; the activity entry shows index * 100 + domain id
    // while it is 0 to 99.
    int32_t participant_index;
    // Guards the participant's entity tables; replaces an operation's own area in the re-entry
    // guard when the operation asks for the participant's.
    REDAExclusiveArea *table_exclusive_area;
    DDS_Boolean vendor_specific_entity;  // the participant QoS's protocol flag
};
