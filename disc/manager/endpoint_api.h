#pragma once
// What an endpoint discovery plug-in tells the rest of the system about the writers and readers
// of remote participants: assert, unregister (this plug-in no longer speaks for it) and remove.
//
// "DISC_RemoteWriters" and "DISC_RemoteReaders" keep one record per remote endpoint, counting
// the endpoint discovery plug-ins that assert it. Each verb goes to the presentation participant,
// which hands it to the service the plug-in registered for, and, for user endpoints only, to the
// DCPSPublication or DCPSSubscription built-in reader. No plug-in listener is called.
//
// The presentation layer sees every assertion (a repeated one may carry changed QoS), the final
// unregistration and every removal. Its service answers an unregistration with success and keeps
// the endpoint: a fully unregistered endpoint leaves the discovery tables but stays known to the
// presentation layer until it is removed.
//
// Every operation returns 1 for success and 0 for failure; the reason out-parameter (may be
// NULL) is 1 on entry, 3 when the endpoint is the local participant's own. The kind's table is
// locked for the whole call. The presentation layer is called with that table locked: the manager's area must
// have a level below the participant's and its services' (as for the participant API).

#include <cstddef>
#include <cstdint>

#include "disc/builtin/disc_parameter.h"
#include "disc/manager/disc_records.h"
#include "disc/manager/participant_api.h"

struct REDACursor;
struct REDAWorker;

// The kind index of an endpoint: its table, its built-in reader slot and its cookie list.
constexpr int32_t DISC_ENDPOINT_KIND_WRITER = DISC_ENTITY_KIND_INDEX_PUBLICATION;
constexpr int32_t DISC_ENDPOINT_KIND_READER = DISC_ENTITY_KIND_INDEX_SUBSCRIPTION;

// What assertion takes of either discovery sample: both GUIDs and the parameter record.
struct DISCBuiltinTopicEndpointData {
    MIGGuid participantGuid;
    MIGGuid endpointGuid;
    const void *parameter;  // DISCPublicationParameter or DISCSubscriptionParameter
};
// It is also what the built-in readers are handed for either kind.
static_assert(sizeof(DISCBuiltinTopicEndpointData) == sizeof(DISCBuiltinTopicPublicationData) &&
                  offsetof(DISCBuiltinTopicEndpointData, parameter) ==
                      offsetof(DISCBuiltinTopicPublicationData, parameter) &&
                  offsetof(DISCBuiltinTopicEndpointData, parameter) ==
                      offsetof(DISCBuiltinTopicSubscriptionData, parameter),
              "both discovery samples lead with the two GUIDs and the record");

// origin and cookieHandle may be NULL. An endpoint of a participant the presentation layer does
// not know is dropped (success, nothing stored): it is taken when announced again after it.
int DISCEndpointDiscoveryPlugin_assertRemoteWriter(DISCEndpointDiscoveryPlugin *plugin, int32_t *reason,
                                                   const DISCBuiltinTopicPublicationData *publication,
                                                   const DISCSampleOrigin *origin,
                                                   const DISCCookieHandle *cookieHandle, REDAWorker *worker);
int DISCEndpointDiscoveryPlugin_assertRemoteReader(DISCEndpointDiscoveryPlugin *plugin, int32_t *reason,
                                                   const DISCBuiltinTopicSubscriptionData *subscription,
                                                   const DISCSampleOrigin *origin,
                                                   const DISCCookieHandle *cookieHandle, REDAWorker *worker);
// Requires: cursor on the kind's table, started and locked. presProperty: the
// PRESPsRemoteWriterProperty or PRESPsRemoteReaderProperty made from the sample.
int DISCEndpointDiscoveryPlugin_assertRemoteEndpoint(DISCEndpointDiscoveryPlugin *plugin, int32_t *reason,
                                                     int32_t kind, REDACursor *cursor,
                                                     const DISCBuiltinTopicEndpointData *endpoint,
                                                     const void *presProperty, const DISCSampleOrigin *origin,
                                                     const DISCCookieHandle *cookieHandle,
                                                     REDAWorker *worker);

// An endpoint without record, or not asserted by this plug-in, is a success.
int DISCEndpointDiscoveryPlugin_unregisterRemoteWriter(DISCEndpointDiscoveryPlugin *plugin, int32_t *reason,
                                                       const MIGGuid *endpointGuid,
                                                       const DISCSampleOrigin *origin, REDAWorker *worker);
int DISCEndpointDiscoveryPlugin_unregisterRemoteReader(DISCEndpointDiscoveryPlugin *plugin, int32_t *reason,
                                                       const MIGGuid *endpointGuid,
                                                       const DISCSampleOrigin *origin, REDAWorker *worker);
// Requires: cursor on the kind's table, locked, record claimed for modification (record is its
// read-write area). fullyUnregisteredOut may be NULL.
int DISCEndpointDiscoveryPlugin_unregisterRemoteEndpoint(DISCEndpointDiscoveryPlugin *plugin, int32_t *reason,
                                                         int32_t *fullyUnregisteredOut, int32_t kind,
                                                         const MIGGuid *endpointGuid, REDACursor *cursor,
                                                         DISCRemoteEndpointRW *record,
                                                         const DISCSampleOrigin *origin, REDAWorker *worker);

// Removal is unconditional: it deletes the record whatever other plug-ins assert.
int DISCEndpointDiscoveryPlugin_removeRemoteWriter(DISCEndpointDiscoveryPlugin *plugin, int32_t *reason,
                                                   const MIGGuid *endpointGuid,
                                                   const DISCSampleOrigin *origin, REDAWorker *worker);
int DISCEndpointDiscoveryPlugin_removeRemoteReader(DISCEndpointDiscoveryPlugin *plugin, int32_t *reason,
                                                   const MIGGuid *endpointGuid,
                                                   const DISCSampleOrigin *origin, REDAWorker *worker);
// Requires: cursor on the kind's table, locked, positioned on the endpoint's record.
int DISCEndpointDiscoveryPlugin_removeRemoteEndpoint(DISCEndpointDiscoveryPlugin *plugin, int32_t *reason,
                                                     int32_t kind, const MIGGuid *endpointGuid,
                                                     REDACursor *cursor, const DISCSampleOrigin *origin,
                                                     REDAWorker *worker);

// Removes every remote reader (kind 2) or every remote writer (any other kind) of one remote
// participant, whatever plug-ins assert them. A participant without endpoints is a success.
int DISCEndpointDiscoveryPlugin_removeParticipantRemoteEndpoints(DISCEndpointDiscoveryPlugin *plugin,
                                                                 int32_t *reason, int32_t kind,
                                                                 const MIGGuidPrefix *participantPrefix,
                                                                 const DISCSampleOrigin *origin,
                                                                 REDAWorker *worker);

// A remote participant is being ignored: every remote writer and reader of it leaves the
// discovery tables, whatever plug-ins assert them, and each user endpoint's instance is
// unregistered (not deleted) in the DCPSPublication or DCPSSubscription reader, as the
// participant's own is in DCPSParticipant, with writerGuid (the local participant's) as the
// writer. The presentation layer's endpoints are the ignoring's to remove. 0 when a table
// could not be walked or a record removed (logged).
int DISCPluginManager_unregisterParticipantEndpointsFromBuiltinReaders(DISCPluginManager *manager,
                                                                       const MIGGuid *writerGuid,
                                                                       const MIGGuidPrefix *participantPrefix,
                                                                       const char *methodName,
                                                                       REDAWorker *worker);

// Unregisters, for this plug-in, every remote reader (kind 2) or every remote writer (any other
// kind) of one remote participant. A participant without endpoints is a success.
int DISCEndpointDiscoveryPlugin_unregisterParticipantRemoteEndpoints(DISCEndpointDiscoveryPlugin *plugin,
                                                                     int32_t *reason, int32_t kind,
                                                                     const MIGGuidPrefix *participantPrefix,
                                                                     const DISCSampleOrigin *origin,
                                                                     REDAWorker *worker);
