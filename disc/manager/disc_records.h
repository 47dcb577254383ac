#pragma once
// The records the discovery plug-in manager shares with the plug-in API and the plug-ins: the
// rows of the four discovery tables (remote participants, remote writers, remote readers,
// cookies), the registration records a plug-in gets back when it registers (the handle it
// passes to every plug-in API operation), the listener tables each plug-in fills, and the small
// argument records of the API (cookie handle, sample origin, participant assertion flags,
// participant and endpoint events).
//
// Every array indexed by a plug-in's registration index has DISC_PLUGIN_MANAGER_MAX_PLUGINS
// entries: a manager takes at most that many participant and as many endpoint plug-ins.

#include <cstdint>

#include "disc/builtin/disc_parameter.h"
#include "platform/osapi/clock.h"
#include "platform/reda/inline_list.h"
#include "platform/reda/weak_reference.h"
#include "wire/cdr/rtps_primitives.h"

struct DISCPluginManager;
struct PRESParticipantProperty;
struct REDAWorker;

constexpr int32_t DISC_PLUGIN_MANAGER_MAX_PLUGINS = 8;
// Octets of a plug-in's registration data and of a cookie key; both are copied, never pointed at.
constexpr int32_t DISC_PLUGIN_REGISTRATION_DATA_SIZE = 32;
constexpr int32_t DISC_COOKIE_KEY_SIZE = 32;

// ---- built-in endpoint set (RTPS bit assignment) ----

constexpr uint32_t DISC_BUILTIN_ENDPOINT_PARTICIPANT_ANNOUNCER = 0x001;
constexpr uint32_t DISC_BUILTIN_ENDPOINT_PARTICIPANT_DETECTOR = 0x002;
constexpr uint32_t DISC_BUILTIN_ENDPOINT_PUBLICATION_ANNOUNCER = 0x004;
constexpr uint32_t DISC_BUILTIN_ENDPOINT_PUBLICATION_DETECTOR = 0x008;
constexpr uint32_t DISC_BUILTIN_ENDPOINT_SUBSCRIPTION_ANNOUNCER = 0x010;
constexpr uint32_t DISC_BUILTIN_ENDPOINT_SUBSCRIPTION_DETECTOR = 0x020;
constexpr uint32_t DISC_BUILTIN_ENDPOINT_PARTICIPANT_PROXY_ANNOUNCER = 0x040;
constexpr uint32_t DISC_BUILTIN_ENDPOINT_PARTICIPANT_PROXY_DETECTOR = 0x080;
constexpr uint32_t DISC_BUILTIN_ENDPOINT_PARTICIPANT_STATE_ANNOUNCER = 0x100;
constexpr uint32_t DISC_BUILTIN_ENDPOINT_PARTICIPANT_STATE_DETECTOR = 0x200;
// The writer and reader of participant messages (the participants' liveliness channel), which
// no discovery plug-in provides: other vendors match them only when they are announced.
constexpr uint32_t DISC_BUILTIN_ENDPOINT_PARTICIPANT_MESSAGE_WRITER = 0x400;
constexpr uint32_t DISC_BUILTIN_ENDPOINT_PARTICIPANT_MESSAGE_READER = 0x800;

// ---- entity kind index: built-in topic slots and cookie lists ----

constexpr int32_t DISC_ENTITY_KIND_INDEX_PARTICIPANT = 0;   // "DCPSParticipant"
constexpr int32_t DISC_ENTITY_KIND_INDEX_PUBLICATION = 1;   // "DCPSPublication", writers
constexpr int32_t DISC_ENTITY_KIND_INDEX_SUBSCRIPTION = 2;  // "DCPSSubscription", readers
constexpr int32_t DISC_ENTITY_KIND_INDEX_TOPIC = 3;         // "DCPSTopic"
constexpr int32_t DISC_ENTITY_KIND_INDEX_COUNT = 4;

// The participant's own entity id, which a participant GUID carries.
constexpr uint32_t DISC_PARTICIPANT_ENTITY_ID = 0x000001c1;
// An entity kind octet (the low octet of an entity id) with this bit is a built-in endpoint.
constexpr uint32_t DISC_ENTITY_KIND_BUILTIN_BIT = 0x80;

// ---- table names ----

extern const char *const DISC_REMOTE_PARTICIPANTS_TABLE_NAME;  // "DISC_RemoteParticipants"
extern const char *const DISC_REMOTE_WRITERS_TABLE_NAME;       // "DISC_RemoteWriters"
extern const char *const DISC_REMOTE_READERS_TABLE_NAME;       // "DISC_RemoteReaders"
extern const char *const DISC_COOKIES_TABLE_NAME;              // "DISC_Cookies"

// ---- DISC_RemoteParticipants ----
// key: the remote participant's MIGGuid (four unsigned words compared in order).

struct DISCRemoteParticipantRO {
    REDAWeakReference weakReference;  // the invalid reference when the record is made
};

// 82 signed words. The record is changed only through a cursor holding it for modification,
// with the table locked.
struct DISCRemoteParticipantRW {
    int32_t serial;       // the manager's counter at creation; +1 at every later assertion
    int32_t assertCount;  // participant plug-ins asserting the participant now
    int32_t assertedBy[DISC_PLUGIN_MANAGER_MAX_PLUGINS];  // by participant plug-in index, 0 or 1
    // By participant plug-in index: how many endpoint plug-ins (the first ones, in registration
    // order) were offered the participant on that plug-in's behalf.
    int32_t edpCount[DISC_PLUGIN_MANAGER_MAX_PLUGINS];
    // [participant plug-in][endpoint plug-in]: the endpoint plug-in's answer when offered the
    // participant (0 rejected); handed back to it on unregistration and removal.
    int32_t accepted[DISC_PLUGIN_MANAGER_MAX_PLUGINS][DISC_PLUGIN_MANAGER_MAX_PLUGINS];
};

// ---- DISC_RemoteWriters and DISC_RemoteReaders ----
// key: the remote endpoint's MIGGuid.

struct DISCRemoteEndpointRO {
    uint32_t serviceId;  // the publish-subscribe service of the asserting plug-in; compared first
    REDAWeakReference weakReference;
};

struct DISCRemoteEndpointRW {
    int32_t serial;  // from the same manager counter as the participants'
    int32_t assertCount;
    int32_t assertedBy[DISC_PLUGIN_MANAGER_MAX_PLUGINS];  // by endpoint plug-in index
};

// ---- DISC_Cookies ----

// The owning registration's address (compared as an unsigned number), then the plug-in's own
// key, ordered by that registration's compareCookieKey.
struct DISCCookieKey {
    const void *registration;  // a DISCParticipantDiscoveryPlugin or DISCEndpointDiscoveryPlugin
    uint8_t key[DISC_COOKIE_KEY_SIZE];
};

// A buffer of the manager's _cookieAssertedEntitiesPool: one remote record asserted under the
// cookie. The node must stay first (the lists convert nodes back to entries).
struct DISCCookieEntity {
    REDAInlineListNode node;
    REDAWeakReference entity;  // the remote record's weak reference
};

// One list per entity kind index (0 participants, 1 writers, 2 readers; 3 stays empty); new
// entries go to the front. A zero-filled list is empty.
struct DISCCookieRW {
    REDAInlineList lists[DISC_ENTITY_KIND_INDEX_COUNT];
};

// Kept by the plug-in that asserted the cookie.
struct DISCCookieHandle {
    const void *_plugin;       // the owning registration
    REDAWeakReference cookie;  // the DISC_Cookies record
};

// ---- argument records of the plug-in API ----

// The built-in writer whose sample caused a call, and that sample's source time ({0, 0}: none).
struct DISCSampleOrigin {
    MIGGuid writerGuid;
    QAVClockTime sourceTimestamp;
};

// Passed unchanged to the endpoint plug-ins' listeners.
struct DISCParticipantAssertFlags {
    int32_t announced;  // learned from an announcement
    int32_t proxied;    // learned through a participant proxy
};

// What the participant plug-ins and the endpoint plug-ins hear of the local participant being
// enabled or changed. property: the participant's data with the manager's built-in endpoint set
// already written into builtinEndpointMask; valid for the call only.
struct DISCParticipantEvent {
    MIGGuid guid;
    const PRESParticipantProperty *property;
};

// A local endpoint enabled or changed. property: the endpoint's PRESPsWriterProperty or
// PRESPsReaderProperty as its service passed it; valid for the call only.
struct DISCEndpointEvent {
    MIGGuid participantGuid;  // the endpoint's GUID prefix with DISC_PARTICIPANT_ENTITY_ID
    MIGGuid endpointGuid;
    const void *property;
};

// ---- listener tables ----

struct DISCParticipantDiscoveryPlugin;
struct DISCEndpointDiscoveryPlugin;
struct DISCParticipantDiscoveryPDFListener;
struct DISCEndpointDiscoveryPDFListener;

// Orders two of a plug-in's cookie keys (DISC_COOKIE_KEY_SIZE octets each): negative, 0, positive.
// data: the registration's data copy.
typedef int (*DISCCookieKeyCompareFunction)(const void *data, const void *keyA, const void *keyB);

// Filled by each participant discovery plug-in, slots in this order. In every slot "data" is the
// registration's data copy. Each slot may be NULL: the manager then skips it.
struct DISCParticipantDiscoveryPDFListener {
    DISCCookieKeyCompareFunction compareCookieKey;
    void (*getBuiltinEndpointMask)(DISCParticipantDiscoveryPDFListener *listener,
                                   DISCParticipantDiscoveryPlugin *registration, uint32_t *maskOut,
                                   void *data, REDAWorker *worker);
    void (*onAfterLocalParticipantEnabled)(DISCParticipantDiscoveryPDFListener *listener,
                                           DISCParticipantDiscoveryPlugin *registration,
                                           const DISCParticipantEvent *event, void *data, REDAWorker *worker);
    // Every participant plug-in hears of every first assertion by any of them.
    void (*onRemoteParticipantDiscovered)(DISCParticipantDiscoveryPDFListener *listener,
                                          DISCParticipantDiscoveryPlugin *registration,
                                          const DISCBuiltinTopicParticipantData *participant,
                                          const DISCParticipantAssertFlags *flags, void *data,
                                          REDAWorker *worker);
    void (*onAfterLocalParticipantChanged)(DISCParticipantDiscoveryPDFListener *listener,
                                           DISCParticipantDiscoveryPlugin *registration,
                                           const DISCParticipantEvent *event, void *data, REDAWorker *worker);
    void (*onAfterRemoteParticipantIgnored)(DISCParticipantDiscoveryPDFListener *listener,
                                            DISCParticipantDiscoveryPlugin *registration,
                                            const MIGGuid *remoteParticipantGuid, void *data,
                                            REDAWorker *worker);
    void (*onBeforeLocalParticipantDeleted)(DISCParticipantDiscoveryPDFListener *listener,
                                            DISCParticipantDiscoveryPlugin *registration,
                                            const MIGGuid *participantGuid, void *data, REDAWorker *worker);
    void (*onAfterLocalParticipantDeleted)(DISCParticipantDiscoveryPDFListener *listener,
                                           DISCParticipantDiscoveryPlugin *registration,
                                           const MIGGuid *participantGuid, void *data, REDAWorker *worker);
    void *listenerData;  // the plug-in object
};

// Filled by each endpoint discovery plug-in, slots in this order; NULL slots are skipped.
struct DISCEndpointDiscoveryPDFListener {
    DISCCookieKeyCompareFunction compareCookieKey;
    void (*getBuiltinEndpointMask)(DISCEndpointDiscoveryPDFListener *listener,
                                   DISCEndpointDiscoveryPlugin *registration, uint32_t *maskOut, void *data,
                                   REDAWorker *worker);
    void (*onAfterLocalParticipantEnabled)(DISCEndpointDiscoveryPDFListener *listener,
                                           DISCEndpointDiscoveryPlugin *registration,
                                           const DISCParticipantEvent *event, void *data, REDAWorker *worker);
    void (*onBeforeLocalParticipantDeleted)(DISCEndpointDiscoveryPDFListener *listener,
                                            DISCEndpointDiscoveryPlugin *registration,
                                            const MIGGuid *participantGuid, void *data, REDAWorker *worker);
    // Non-zero: the plug-in accepts the participant; the value is kept in accepted[][] and
    // handed back by the two slots after it.
    int32_t (*onAfterRemoteParticipantEnabled)(DISCEndpointDiscoveryPDFListener *listener,
                                               DISCEndpointDiscoveryPlugin *registration,
                                               const DISCBuiltinTopicParticipantData *participant,
                                               const DISCParticipantAssertFlags *flags, void *data,
                                               REDAWorker *worker);
    void (*onBeforeRemoteParticipantUnregistered)(DISCEndpointDiscoveryPDFListener *listener,
                                                  DISCEndpointDiscoveryPlugin *registration,
                                                  const MIGGuid *remoteParticipantGuid, int32_t accepted,
                                                  int32_t fullyUnregistered,
                                                  const DISCParticipantAssertFlags *flags, void *data,
                                                  REDAWorker *worker);
    // flags may be NULL (a participant ignored by the user).
    void (*onBeforeRemoteParticipantDeleted)(DISCEndpointDiscoveryPDFListener *listener,
                                             DISCEndpointDiscoveryPlugin *registration,
                                             const MIGGuid *remoteParticipantGuid, int32_t accepted,
                                             const DISCParticipantAssertFlags *flags, void *data,
                                             REDAWorker *worker);
    void (*onAfterLocalWriterEnabled)(DISCEndpointDiscoveryPDFListener *listener,
                                      DISCEndpointDiscoveryPlugin *registration,
                                      const DISCEndpointEvent *event, void *data, REDAWorker *worker);
    void (*onAfterLocalWriterChanged)(DISCEndpointDiscoveryPDFListener *listener,
                                      DISCEndpointDiscoveryPlugin *registration,
                                      const DISCEndpointEvent *event, void *data, REDAWorker *worker);
    void (*onAfterLocalWriterDeleted)(DISCEndpointDiscoveryPDFListener *listener,
                                      DISCEndpointDiscoveryPlugin *registration, const MIGGuid *endpointGuid,
                                      void *data, REDAWorker *worker);
    void (*onAfterLocalReaderEnabled)(DISCEndpointDiscoveryPDFListener *listener,
                                      DISCEndpointDiscoveryPlugin *registration,
                                      const DISCEndpointEvent *event, void *data, REDAWorker *worker);
    void (*onAfterLocalReaderChanged)(DISCEndpointDiscoveryPDFListener *listener,
                                      DISCEndpointDiscoveryPlugin *registration,
                                      const DISCEndpointEvent *event, void *data, REDAWorker *worker);
    void (*onAfterLocalReaderDeleted)(DISCEndpointDiscoveryPDFListener *listener,
                                      DISCEndpointDiscoveryPlugin *registration, const MIGGuid *endpointGuid,
                                      void *data, REDAWorker *worker);
    void *listenerData;  // the plug-in object
};

// ---- registrations ----
// Both kinds live in the manager (not on the heap) and start with the same four fields, which
// the cookie key order relies on: a cookie key names its registration by address only.

// The handle DISCPluginManager_registerParticipantDiscoveryPlugin returns.
struct DISCParticipantDiscoveryPlugin {
    DISCPluginManager *manager;
    int32_t index;  // 0 to 7: the number of participant plug-ins registered before it
    uint8_t data[DISC_PLUGIN_REGISTRATION_DATA_SIZE];
    DISCCookieKeyCompareFunction compareCookieKey;
    DISCParticipantDiscoveryPDFListener *listener;  // the plug-in's table, which it keeps alive
};

// The handle DISCPluginManager_registerEndpointDiscoveryPlugin returns.
struct DISCEndpointDiscoveryPlugin {
    DISCPluginManager *manager;
    int32_t index;  // 0 to 7 among endpoint plug-ins
    uint8_t data[DISC_PLUGIN_REGISTRATION_DATA_SIZE];
    DISCCookieKeyCompareFunction compareCookieKey;
    int32_t serviceId;  // the publish-subscribe service whose local endpoints it announces (0 or 1)
    DISCEndpointDiscoveryPDFListener *listener;
};

// ---- helpers ----

// A GUID (or a prefix with entity id 0) as discovery logs print it: "%#X,%#X,%#X,%#X".
struct DISCGuidText {
    char text[48];
};
DISCGuidText DISCGuid_toText(const MIGGuid *guid);
