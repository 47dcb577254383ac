#pragma once
// What a participant discovery plug-in tells the rest of the system about remote participants:
// assert (it exists, or its data changed), unregister (this plug-in no longer speaks for it) and
// remove (it is gone), and removal of everything asserted under one cookie.
//
// Behind the verbs "DISC_RemoteParticipants" keeps one record per remote participant: which
// participant discovery plug-ins assert it and what each endpoint discovery plug-in answered
// when it was offered the participant on a plug-in's behalf. Each verb fans out to the
// presentation participant, to the DCPSParticipant built-in reader (when one is registered and
// enabled) and to the listeners of every registered plug-in.
//
// Every operation returns 1 for success and 0 for failure; the reason out-parameter (may be
// NULL) is 1 on entry, 3 when the local participant itself was asserted. The table's cursor and
// lock are held from the record operation to the end of the call, so every listener runs inside
// the discovery tables' area; the record's modification mark is released before any listener.
//
// Requires: the manager's area (the tables' area) has a level below the areas of the
// presentation participant, its services and the built-in readers, which the verbs enter while
// a discovery table is locked.

#include <cstdint>

#include "disc/builtin/disc_parameter.h"
#include "disc/manager/disc_records.h"

struct REDACursor;
struct REDAWorker;

constexpr int32_t DISC_API_REASON_OK = 1;
// The plug-in asserted the local participant or one of its endpoints.
constexpr int32_t DISC_API_REASON_LOCAL_ENTITY = 3;

// ignoredOut (may be NULL): 1 when the presentation layer ignores the participant (a success
// that makes no record), else 0. origin and cookieHandle may be NULL.
int DISCParticipantDiscoveryPlugin_assertRemoteParticipant(
    DISCParticipantDiscoveryPlugin *plugin, int32_t *reason, int32_t *ignoredOut,
    const DISCBuiltinTopicParticipantData *participant, const DISCSampleOrigin *origin,
    const DISCCookieHandle *cookieHandle, const DISCParticipantAssertFlags *flags, REDAWorker *worker);

// Withdraws this plug-in's assertion; the last one to withdraw unregisters the participant's
// endpoints in every endpoint discovery plug-in that was offered it, then the participant. A
// participant without record is a success.
int DISCParticipantDiscoveryPlugin_unregisterRemoteParticipant(
    DISCParticipantDiscoveryPlugin *plugin, int32_t *reason, const MIGGuid *participantGuid,
    const DISCSampleOrigin *origin, const DISCParticipantAssertFlags *flags, REDAWorker *worker);
// Requires: cursor on "DISC_RemoteParticipants", table locked, record claimed for modification
// (record is its read-write area). fullyUnregisteredOut may be NULL.
int DISCParticipantDiscoveryPlugin_unregisterRemoteParticipantI(
    DISCParticipantDiscoveryPlugin *plugin, int32_t *reason, int32_t *fullyUnregisteredOut,
    const MIGGuid *participantGuid, REDACursor *cursor, DISCRemoteParticipantRW *record,
    const DISCSampleOrigin *origin, const DISCParticipantAssertFlags *flags, REDAWorker *worker);

// Removes the participant with its endpoints, whatever other plug-ins assert it.
int DISCParticipantDiscoveryPlugin_removeRemoteParticipant(DISCParticipantDiscoveryPlugin *plugin,
                                                           int32_t *reason, const MIGGuid *participantGuid,
                                                           const DISCSampleOrigin *origin,
                                                           const DISCParticipantAssertFlags *flags,
                                                           REDAWorker *worker);
// Requires: as for DISCParticipantDiscoveryPlugin_unregisterRemoteParticipantI.
int DISCParticipantDiscoveryPlugin_removeRemoteParticipantI(
    DISCParticipantDiscoveryPlugin *plugin, int32_t *reason, const MIGGuid *participantGuid,
    REDACursor *cursor, DISCRemoteParticipantRW *record, const DISCSampleOrigin *origin,
    const DISCParticipantAssertFlags *flags, REDAWorker *worker);

// Removes every participant in the cookie's participant list; the handle must be this
// plug-in's.
int DISCParticipantDiscoveryPlugin_removeRemoteParticipantsByCookie(
    DISCParticipantDiscoveryPlugin *plugin, int32_t *reason, const DISCCookieHandle *cookieHandle,
    const DISCSampleOrigin *origin, const DISCParticipantAssertFlags *flags, REDAWorker *worker);

// The plug-in's cookies, through the manager's first "DISC_Cookies" cursor. cookieKey: 32 octets.
int DISCParticipantDiscoveryPlugin_assertCookie(DISCParticipantDiscoveryPlugin *plugin, int32_t *reason,
                                                DISCCookieHandle *cookieHandleOut, const void *cookieKey,
                                                REDAWorker *worker);
int DISCParticipantDiscoveryPlugin_removeCookie(DISCParticipantDiscoveryPlugin *plugin, int32_t *reason,
                                                const DISCCookieHandle *cookieHandle, REDAWorker *worker);

// Orders two 32-octet cookie keys as unsigned octets in memory order: -1, 0 or 1. The first
// argument is not used. Both simple discovery plug-ins put it in their listeners' first slot.
int DISCPlugin_compareCookieKey(const void *ignored, const void *keyA, const void *keyB);

// Whether the built-in endpoint set announces the server role of the server-based discovery
// service: the participant proxy announcer (0x40) and the participant state detector (0x200).
bool DISCBuiltinEndpointSet_isZvServer(uint32_t builtinEndpointSet);
