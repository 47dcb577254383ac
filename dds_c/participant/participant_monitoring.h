#pragma once
// The monitoring part of a participant. A participant is monitored when its properties name a
// monitoring library ("qav.monitor.library"): the library is loaded and its instance made once
// per process, in the factory's registry under the library's name, and shared by every
// participant that names it; each participant attaches to it when created, installs the
// monitoring listener through which it and its entities report their events, and detaches when
// deleted. Without the property every operation here succeeds and does nothing.
//
// States: not monitored -> initialized (registry reference held) -> enabled (attached, listener
// installed) -> shut down (listener removed, detached) -> finalized (reference released; the
// last one deletes the instance and unloads the library).

#include "dds_c/dds_entity.h"
#include "dds_c/dds_participant_qos.h"
#include "dds_c/dds_registry.h"
#include "pres/service/ps_link.h"

struct DDS_DomainParticipantImpl;
struct DDS_DomainParticipantMonitoringListener;
struct DDS_MonitoringLibraryRecord;

struct DDS_DomainParticipantMonitoring {
    DDS_MonitoringLibraryRecord *library;  // the registry's value, shared; NULL: not monitored
    void *handle;                          // what attaching the participant gave; NULL: not attached
    DDS_DomainParticipantFactory *factory;
};

// 0 (also when not monitored), 1 (logged) when the library cannot be had.
int DDS_DomainParticipantMonitoring_initializeI(DDS_DomainParticipantMonitoring *monitoring,
                                                DDS_Registry *registry,
                                                struct DDS_DomainParticipantImpl *participant,
                                                const DDS_DomainParticipantQos *qos);
// Attaches the participant and installs its monitoring listener; 0, or 1 (logged). Requires: the
// participant is not enabled yet.
int DDS_DomainParticipantMonitoring_enableI(DDS_DomainParticipantMonitoring *monitoring,
                                            struct DDS_DomainParticipantImpl *participant);
// Removes the listener and detaches; 0, or non-zero (logged).
int DDS_DomainParticipantMonitoring_shutdownI(DDS_DomainParticipantMonitoring *monitoring,
                                              struct DDS_DomainParticipantImpl *participant);
// Releases the participant's reference on the library record.
void DDS_DomainParticipantMonitoring_finalizeI(DDS_DomainParticipantMonitoring *monitoring);
// A new listener record whose data is monitoring (free it with QAVOsapiHeap_freeStructure), or
// NULL (logged).
DDS_DomainParticipantMonitoringListener *DDS_DomainParticipantMonitoring_create_listener(
    DDS_DomainParticipantMonitoring *monitoring);
// Reports one event to the library the participant is attached to; logged when it is not.
void DDS_DomainParticipantMonitoringListener_notify_library(DDS_DomainParticipantMonitoring *monitoring,
                                                            void *entity, DDS_Long code, void *extra);
// The enabling of the participant's topics, publishers and subscribers, after the participant's
// own (the participant enabled them all at once).
void DDS_DomainParticipantMonitoring_participantNotifyEnableContainedEntities(
    DDS_DomainParticipantMonitoring *monitoring, struct DDS_DomainParticipantImpl *participant);
// The deletion of the participant's publishers, subscribers and topics, before they go.
void DDS_DomainParticipantMonitoring_participantNotifyDeleteContainedEntities(
    DDS_DomainParticipantMonitoring *monitoring, struct DDS_DomainParticipantImpl *participant);
// The enabling (after the group's own, when it enables what it creates) and the deletion (before
// they go) of every data writer of publisher or data reader of subscriber. Nothing when not
// monitored.
void DDS_DomainParticipantMonitoring_publisherNotifyEnableContainedEntities(
    DDS_DomainParticipantMonitoring *monitoring, DDS_Publisher *publisher);
void DDS_DomainParticipantMonitoring_publisherNotifyDeleteContainedEntities(
    DDS_DomainParticipantMonitoring *monitoring, DDS_Publisher *publisher);
void DDS_DomainParticipantMonitoring_subscriberNotifyEnableContainedEntities(
    DDS_DomainParticipantMonitoring *monitoring, DDS_Subscriber *subscriber);
void DDS_DomainParticipantMonitoring_subscriberNotifyDeleteContainedEntities(
    DDS_DomainParticipantMonitoring *monitoring, DDS_Subscriber *subscriber);

// The publish-subscribe service's pair events (its status listener's entries; the data is the
// participant's monitoring record). The service calls them with cursors of its endpoint tables
// held, so the local endpoint is named by its own handle, whose user object is the data writer
// or data reader, and never looked up again. Nothing while the participant is not attached.
void DDS_DomainParticipantMonitoring_onNewWriterLocatorPair(void *monitoring, const PRESLocalEndpoint *writer,
                                                            const QAVNetioLocator *locator,
                                                            REDAWorker *worker);
void DDS_DomainParticipantMonitoring_onDeletedWriterLocatorPair(void *monitoring,
                                                                const PRESLocalEndpoint *writer,
                                                                const QAVNetioLocator *locator,
                                                                REDAWorker *worker);
void DDS_DomainParticipantMonitoring_onNewMatchingPair(void *monitoring, const PRESLocalEndpoint *local,
                                                       const MIGGuid *remote, REDAWorker *worker);
void DDS_DomainParticipantMonitoring_onDeletedMatchingPair(void *monitoring, const PRESLocalEndpoint *local,
                                                           const MIGGuid *remote, REDAWorker *worker);
// The four above as the service's status listener record (its data left NULL).
extern const PRESPsServiceStatusListener DDS_DOMAIN_PARTICIPANT_MONITORING_PAIR_EVENTS;
