#pragma once
// The monitoring part of a participant. A participant is monitored when its properties name a
// monitoring library ("qav.monitor.library"); loading one is not supported yet, so such a
// participant cannot be created. Without it every operation here succeeds and does nothing.

#include "dds_c/dds_entity.h"
#include "dds_c/dds_participant_qos.h"
#include "dds_c/dds_registry.h"

struct DDS_DomainParticipantImpl;

struct DDS_DomainParticipantMonitoring {
    void *library;  // the library record shared through the factory's registry; NULL: not monitored
    void *handle;   // what attaching the participant gave
    DDS_DomainParticipantFactory *factory;
};

// 0 (also when not monitored), 1 (logged) when the library cannot be had.
int DDS_DomainParticipantMonitoring_initializeI(DDS_DomainParticipantMonitoring *monitoring,
                                                DDS_Registry *registry,
                                                struct DDS_DomainParticipantImpl *participant,
                                                const DDS_DomainParticipantQos *qos);
int DDS_DomainParticipantMonitoring_enableI(DDS_DomainParticipantMonitoring *monitoring,
                                            struct DDS_DomainParticipantImpl *participant);
int DDS_DomainParticipantMonitoring_shutdownI(DDS_DomainParticipantMonitoring *monitoring,
                                              struct DDS_DomainParticipantImpl *participant);
void DDS_DomainParticipantMonitoring_finalizeI(DDS_DomainParticipantMonitoring *monitoring);
void DDS_DomainParticipantMonitoring_participantNotifyEnableContainedEntities(
    DDS_DomainParticipantMonitoring *monitoring, struct DDS_DomainParticipantImpl *participant);
