#pragma once
// Simple participant discovery: announces the local participant on "DISCParticipant" with a
// best-effort anonymous writer (0x000100c2) to the destination list, and detects remote
// participants with a reader of the same topic (0x000100c7), asserting, refreshing, unregistering
// and removing them through the participant discovery plug-in API. Optionally (KDX client mode)
// it is also the client of a server-based discovery service: a reader of "DISCParticipantProxy"
// and a writer of "DISCParticipantState".
//
// Life: created (entities made, nothing enabled, registered with the manager, two cookies) ->
// enabled by the manager's local-participant-enabled event (one sample written, then a series of
// initial announcements; periodic announcements at the assert period from the writer's own
// event) -> every discovered participant and every new peer starts a new series -> the manager's
// before-deleted event disposes the announced instance, removes what the plug-in asserted and
// destroys its entities -> deleted after the manager's shutdown.
//
// Locks: the destination list is read and changed only under the built-in writer group's area,
// which is also held while the announcer's property is re-applied with it. The events come from
// the manager on the thread that enables, changes or deletes the participant; samples arrive on
// the detector's listener in a receive thread. The enabled flag is written on the thread that
// enables and deletes the participant, before the detector can deliver anything, and read by the
// listener through an atomic reference.
//
// Type plug-ins: the participant and participant-state tables are process-wide; this plug-in
// only gets them. They are freed once, by DISCBuiltin_finalizeTypePlugins, when the participant
// factory is finalized (never when one plug-in is deleted: another participant may still use
// them).

#include <cstdint>

#include "disc/manager/disc_records.h"
#include "disc/spdp/simple_participant_destinations.h"
#include "pres/participant/participant.h"
#include "pres/participant/ps_endpoint.h"
#include "pres/service/ps_endpoint_property.h"
#include "pres/service/ps_status.h"
#include "wire/mig/interpreter.h"

struct COMMENDFacade;
struct DISCPluginManager;
struct PRESGroup;
struct PRESPsReader;
struct PRESPsService;
struct PRESPsWriter;
struct PRESTopic;
struct REDAExclusiveArea;
struct REDAWorker;

constexpr MIGEntityId DISC_PARTICIPANT_ANNOUNCER_OBJECT_ID = 0x000100c2;
constexpr MIGEntityId DISC_PARTICIPANT_DETECTOR_OBJECT_ID = 0x000100c7;
constexpr MIGEntityId DISC_PARTICIPANT_PROXY_WRITER_OBJECT_ID = 0x000300c2;
constexpr MIGEntityId DISC_PARTICIPANT_PROXY_READER_OBJECT_ID = 0x000300c7;
constexpr MIGEntityId DISC_PARTICIPANT_STATE_WRITER_OBJECT_ID = 0x000400c2;
constexpr MIGEntityId DISC_PARTICIPANT_STATE_READER_OBJECT_ID = 0x000400c7;

constexpr int32_t DISC_BUILTIN_WRITER_GROUP_KIND = 200;
constexpr int32_t DISC_BUILTIN_READER_GROUP_KIND = 201;
constexpr int32_t DISC_BUILTIN_TOPIC_KIND = 202;

constexpr uint32_t DISC_SIMPLE_PARTICIPANT_MASK = 0x003;
constexpr uint32_t DISC_SIMPLE_PARTICIPANT_KDX_CLIENT_MASK = 0x183;

extern const char *const DISC_PARTICIPANT_TYPE_NAME;        // "DISCParticipantParameter"
extern const char *const DISC_PARTICIPANT_STATE_TYPE_NAME;  // "DISCParticipantStateParameter"

// Made by the participant's discovery set-up; copied whole into the plug-in.
struct DISCSimpleParticipantDiscoveryPluginProperty {
    MIGGuidPrefix guidPrefix;  // the local participant's
    int32_t serviceId;         // where groups, endpoints and remote endpoints are made
    int32_t participantUserDataMaxLength;
    int32_t acceptUnknownPeers;
    QAVClockTime leaseDuration;
    QAVClockTime assertPeriod;
    QAVClockTime minInitialAnnouncementPeriod;
    QAVClockTime maxInitialAnnouncementPeriod;
    int32_t metatrafficTransportPriority;
    char enabledTransports[PRES_TRANSPORT_ALIAS_LIST_SIZE];  // one alias list, NUL-terminated
    int32_t remoteParticipantInitialCount;
    int32_t remoteParticipantMaxCount;
    int32_t initialAnnouncements;
    int32_t initialAnnouncementsOnEnable;
    int32_t participantPropertyListMaxLength;
    int32_t participantPropertyStringMaxLength;
    int32_t kdxOnly;  // the KDX bit on and the simple participant discovery bit off
    // KDX client mode: complete endpoint properties; the proxy reader's per-remote-writer sample
    // limit is twice the maximum remote participant count.
    PRESPsReaderProperty participantProxyReader;
    PRESPsWriterProperty participantStateWriter;
};

// The defaults of the discovery QoS: 100 s lease, 30 s assert period, 5 initial announcements
// between 1 and 1000 ms, unknown peers accepted, service id 1.
DISCSimpleParticipantDiscoveryPluginProperty DISCSimpleParticipantDiscoveryPluginProperty_default();

struct DISCSimpleParticipantDiscoveryPlugin;

// The reader listener record handed to the service; the service gives it back, the plug-in is
// found from it.
struct DISCSimpleParticipantReaderListener {
    PRESPsReaderListener base;  // first
    DISCSimpleParticipantDiscoveryPlugin *plugin;
};

struct DISCSimpleParticipantDiscoveryPlugin {
    PRESParticipant *participant;
    COMMENDFacade *facade;
    PRESTopic *participantTopic;
    PRESTopic *participantStateTopic;  // KDX client mode
    PRESTopic *participantProxyTopic;  // KDX client mode
    // Guarded by the writer group's area (destinationList.area).
    DISCSimpleParticipantDestinationList destinationList;
    PRESSequenceProperty endpointProperties;  // the participant data limits
    PRESGroup *writerGroup;
    REDAExclusiveArea *writerGroupArea;
    // As last applied; anonymousProtocol.destinationLocators points at a local array only while
    // the property is being applied.
    PRESPsWriterProperty announcerProperty;
    int32_t localMetatrafficMulticastCount;  // read at enabling
    PRESInstanceHandle announcedInstance;
    MIGGuid localParticipantGuid;  // the announced instance's key
    PRESPsWriter *announcer;
    PRESGroup *readerGroup;
    REDAExclusiveArea *readerGroupArea;
    PRESPsReaderProperty detectorProperty;
    PRESPsReader *detector;
    DISCSimpleParticipantReaderListener detectorListener;
    DISCSimpleParticipantReaderListener participantProxyListener;
    PRESPsReader *participantProxyReader;
    PRESPsWriter *participantStateWriter;
    DISCSimpleParticipantDiscoveryPluginProperty property;
    DISCPluginManager *manager;
    DISCParticipantDiscoveryPlugin *registration;  // NULL until registered
    DISCParticipantDiscoveryPDFListener pdfListener;
    DISCCookieHandle cookies[2];  // 0: from their own announcements, 1: through a participant proxy
    int32_t cookieAsserted[2];
    int32_t enabled;  // read by the receive threads through an atomic reference
    int32_t kdxClient;
    // Set on the facade's interpreter while enabled: every remote participant that talks to us
    // renews its lease. The service (where the remote announcers are) is found at enabling.
    MIGInterpreterSourceListener sourceListener;
    PRESPsService *service;
};

// ---- creation and deletion ----

// initialLocators (count of them) go into the destination list as configured peers. NULL (logged)
// on failure, after undoing what was made.
DISCSimpleParticipantDiscoveryPlugin *DISCSimpleParticipantDiscoveryPlugin_new(
    PRESParticipant *participant, const QAVNetioLocator *initialLocators, int32_t initialLocatorCount,
    REDAExclusiveArea *readerGroupArea, REDAExclusiveArea *writerGroupArea,
    const DISCSimpleParticipantDiscoveryPluginProperty *property, int32_t kdxClient,
    DISCPluginManager *manager, REDAWorker *worker);
// Frees the endpoint property list and the record; destroys no entity (the before-deleted event
// did). NULL is ignored.
void DISCSimpleParticipantDiscoveryPlugin_delete(DISCSimpleParticipantDiscoveryPlugin *plugin);
const DISCSimpleParticipantDiscoveryPluginProperty *DISCSimpleParticipantDiscoveryPlugin_getProperty(
    const DISCSimpleParticipantDiscoveryPlugin *plugin);

// The steps of creation and enabling.
bool DISCSimpleParticipantDiscoveryPlugin_createSelfAnnouncer(DISCSimpleParticipantDiscoveryPlugin *plugin,
                                                              REDAWorker *worker);
bool DISCSimpleParticipantDiscoveryPlugin_createSelfDetector(DISCSimpleParticipantDiscoveryPlugin *plugin,
                                                             REDAWorker *worker);
bool DISCSimpleParticipantDiscoveryPlugin_enableSelfAnnouncer(DISCSimpleParticipantDiscoveryPlugin *plugin,
                                                              REDAWorker *worker);
bool DISCSimpleParticipantDiscoveryPlugin_enableSelfDetector(DISCSimpleParticipantDiscoveryPlugin *plugin,
                                                             REDAWorker *worker);
bool DISCSimpleParticipantDiscoveryPlugin_createKdxClientEndpoints(
    DISCSimpleParticipantDiscoveryPlugin *plugin, REDAWorker *worker);

// ---- peers ----

// Adds configured peers; a new one re-applies the announcer's destinations and, once enabled,
// starts a series of initial announcements.
bool DISCSimpleParticipantDiscoveryPlugin_assertDestinations(DISCSimpleParticipantDiscoveryPlugin *plugin,
                                                             const QAVNetioLocator *locators, int32_t count,
                                                             REDAWorker *worker);
// Drops the locators that only this participant needed (its removal or unregistration); the
// announcer's destinations are re-applied when one went.
bool DISCSimpleParticipantDiscoveryPlugin_removeDestinationsOf(DISCSimpleParticipantDiscoveryPlugin *plugin,
                                                               const MIGGuidPrefix *participant,
                                                               REDAWorker *worker);
// Called (through the manager's listener) whenever any participant plug-in asserts a remote
// participant for the first time.
void DISCSimpleParticipantDiscoveryPlugin_remoteParticipantDiscovered(
    DISCSimpleParticipantDiscoveryPlugin *plugin, const DISCBuiltinTopicParticipantData *sample,
    const DISCParticipantParameter *parameter, REDAWorker *worker);

// ---- the manager's events (listener data: the plug-in) ----

void DISCSimpleParticipantDiscoveryPluginPDFListener_onAfterLocalParticipantEnabled(
    DISCParticipantDiscoveryPDFListener *listener, DISCParticipantDiscoveryPlugin *registration,
    const DISCParticipantEvent *event, void *data, REDAWorker *worker);
void DISCSimpleParticipantDiscoveryPluginPDFListener_onAfterLocalParticipantChanged(
    DISCParticipantDiscoveryPDFListener *listener, DISCParticipantDiscoveryPlugin *registration,
    const DISCParticipantEvent *event, void *data, REDAWorker *worker);
void DISCSimpleParticipantDiscoveryPluginPDFListener_onBeforeLocalParticipantDeleted(
    DISCParticipantDiscoveryPDFListener *listener, DISCParticipantDiscoveryPlugin *registration,
    const MIGGuid *participantGuid, void *data, REDAWorker *worker);

// ---- detection ----

void DISCSimpleParticipantDiscoveryPluginReaderListener_onDataAvailable(PRESPsReaderListener *listener,
                                                                        PRESPsReader *reader,
                                                                        REDAWorker *worker);
void DISCSimpleParticipantDiscoveryPlugin_participantProxyReaderListenerOnDataAvailable(
    PRESPsReaderListener *listener, PRESPsReader *reader, REDAWorker *worker);
// The interpreter's source listener (data: the plug-in), on a receive thread: a well-formed message
// came from the remote participant. Whatever it says, the participant is alive: its lease and its
// announcer's liveliness run from now, as after an announcement; an unknown participant is neither
// made known nor asked about again for a second. Returns how long this thread need not call again
// for it: a tenth of its lease, at most a second.
QAVClockTime DISCSimpleParticipantDiscoveryPlugin_onMessageFrom(MIGInterpreterSourceListener *listener,
                                                                const MIGGuidPrefix *source,
                                                                const QAVClockTime *receptionTime,
                                                                REDAWorker *worker);
bool DISCSimpleParticipantDiscoveryPlugin_signalZVServerAccepted(DISCSimpleParticipantDiscoveryPlugin *plugin,
                                                                 const MIGGuid *participantGuid,
                                                                 REDAWorker *worker);

// ---- shared by the plug-in's files ----

// The local participant's data as the announcement carries it: the participant's property with
// the plug-in's lease duration. The buffers are borrowed from property.
void DISCSimpleParticipantDiscoveryPlugin_toParameter(const DISCSimpleParticipantDiscoveryPlugin *plugin,
                                                      const PRESParticipantProperty *property,
                                                      DISCParticipantParameter *parameter);
// Re-applies the stored announcer property with the destination list. Requires the writer
// group's area.
bool DISCSimpleParticipantDiscoveryPlugin_applyDestinations(DISCSimpleParticipantDiscoveryPlugin *plugin,
                                                            const char *methodName, REDAWorker *worker);
// Starts a series of count announcements between the minimum and maximum initial periods; with
// atOnce the first goes at once (a participant just found should not wait a period for us).
bool DISCSimpleParticipantDiscoveryPlugin_startAnnouncements(DISCSimpleParticipantDiscoveryPlugin *plugin,
                                                             int32_t count, bool atOnce,
                                                             const char *methodName, REDAWorker *worker);
bool DISCSimpleParticipantDiscoveryPlugin_isEnabled(DISCSimpleParticipantDiscoveryPlugin *plugin);
