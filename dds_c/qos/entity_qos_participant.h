#pragma once
// What a data writer's or data reader's QoS operations ask of the participant the entity belongs
// to: its resource limits, its presentation participant (flow controllers), its service id and
// what turns transport policies into locators. One record serves both kinds of entity so a
// participant fills it once; the reader's operations read only the service and locator members.

#include <cstdint>

#include "dds_c/dds_resource_limits_qos.h"
#include "dds_c/dds_transport_qos.h"
#include "pres/participant/participant.h"
#include "wire/netio/configurator.h"

struct REDAWorker;

struct DDSEntityQosParticipant {
    // The bounds of user data, properties and channels; NULL skips the rules that need them.
    const DDS_DomainParticipantResourceLimitsQosPolicy *resourceLimits;
    PRESParticipant *presentationParticipant;  // flow controllers by name; may be NULL
    int32_t serviceId;                         // the publish-subscribe service
    DDS_Long domainId;
    DDS_Long participantIndex;
    DDS_RtpsWellKnownPorts_t ports;
    QAVNetioConfigurator *configurator;
    REDAWorker *worker;
    // Brings the participant's transports up before any locator is computed (the participant
    // makes sure its transports are ready to be asked for their interfaces); NULL when there is
    // nothing to prepare. A non-OK DDS return code ends the conversion with that code.
    DDS_ReturnCode_t (*prepareTransports)(void *param, REDAWorker *worker);
    void *prepareTransportsParam;
};
