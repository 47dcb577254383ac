#pragma once
// The discovery plug-in manager: one per participant, made by the participant's discovery
// set-up before any plug-in. It
//   - hears the participant's own events (enabled, changed, about to be deleted, deleted, a
//     remote participant ignored) and those of each publish-subscribe service's local
//     endpoints (enabled, changed, deleted) and forwards them to the registered plug-ins in
//     registration order;
//   - owns the four discovery tables in the participant's database, filled by the plug-in API;
//   - keeps the union of the plug-ins' built-in endpoint bits, which it writes into the local
//     participant's announced data;
//   - keeps the built-in topic readers that discovered entities are reported to;
//   - keeps cookies: records owned by one registration that remember which remote records were
//     asserted under them.
//
// Life: created -> plug-ins register -> events -> disabled at the participant's "before
// deleted" event (from then on registrations, cookie assertions and additions and every event
// but the two deletion events are refused with "Plugin manager already disabled, call has no
// effect\n"; removing cookies still works) -> shutdown -> plug-ins deleted -> delete.
//
// Locks: registrations enter the manager's exclusive area (which is also the area of the four
// tables). That area must rank below every presentation-layer area: the plug-in API and the
// remote-participant-ignored event hold a table while they hand samples to the built-in readers
// and call plug-ins that reach into the presentation layer. The event dispatch does not: the participant
// calls it under its own area and the plug-ins lock for themselves. Tables are reached through per-worker
// cursors only.

#include <cstdint>

#include "disc/builtin/disc_log.h"
#include "disc/manager/disc_records.h"
#include "platform/log/log.h"
#include "platform/reda/fast_buffer_pool.h"
#include "pres/participant/participant.h"
#include "pres/reader/cst_reader_collator.h"
#include "pres/service/ps_enable.h"
#include "wire/cdr/key_hash.h"

struct COMMENDFacade;
struct PRESPsReader;
struct REDACursor;
struct REDACursorPerWorker;
struct REDADatabase;
struct REDAExclusiveArea;
struct REDAWorker;

// ---- property ----

// Filled by the participant's discovery set-up and copied whole into the manager.
struct DISCPluginManagerProperty {
    // The local participant's GUID prefix.
    uint32_t hostId;
    uint32_t appId;
    uint32_t instanceId;
    // Endpoint plug-ins that should accept each new remote participant; -1: no expectation.
    int32_t desiredRedundancy;
    int32_t unusedLimits[4];  // not read by the manager
    REDAFastBufferPoolGrowthProperty cookieEntityPoolGrowth;
    REDAFastBufferPoolGrowthProperty remoteParticipantTableGrowth;
    int32_t remoteParticipantHashBuckets;
    REDAFastBufferPoolGrowthProperty remoteWriterTableGrowth;
    int32_t remoteWriterHashBuckets;
    REDAFastBufferPoolGrowthProperty remoteReaderTableGrowth;
    int32_t remoteReaderHashBuckets;
    REDAFastBufferPoolGrowthProperty cookieTableGrowth;  // also of _cookieRemovalListsPool
    int32_t cookieHashBuckets;
    int32_t unusedFlags[2];  // not read by the manager
};

// The GUID prefix zero; the rest as the participant's defaults give them.
extern const DISCPluginManagerProperty DISC_PLUGIN_MANAGER_PROPERTY_DEFAULT;

// ---- the manager ----

// The manager's six cursors per worker: the participant API uses the first of each pair, the
// endpoint API the second.
enum DISCPluginManagerCursorIndex : int32_t {
    DISC_PLUGIN_MANAGER_CURSOR_REMOTE_PARTICIPANTS = 0,
    DISC_PLUGIN_MANAGER_CURSOR_REMOTE_PARTICIPANTS_2,
    DISC_PLUGIN_MANAGER_CURSOR_REMOTE_WRITERS,
    DISC_PLUGIN_MANAGER_CURSOR_REMOTE_READERS,
    DISC_PLUGIN_MANAGER_CURSOR_COOKIES,
    DISC_PLUGIN_MANAGER_CURSOR_COOKIES_2,
    DISC_PLUGIN_MANAGER_CURSOR_COUNT
};

// The four tables, in the order of their creation and removal.
enum DISCPluginManagerTableIndex : int32_t {
    DISC_PLUGIN_MANAGER_TABLE_REMOTE_PARTICIPANTS = 0,
    DISC_PLUGIN_MANAGER_TABLE_REMOTE_WRITERS,
    DISC_PLUGIN_MANAGER_TABLE_REMOTE_READERS,
    DISC_PLUGIN_MANAGER_TABLE_COOKIES,
    DISC_PLUGIN_MANAGER_TABLE_COUNT
};

// Installed in the participant; the base must stay first (the callbacks convert back).
struct DISCLocalParticipantListenerRecord {
    PRESLocalParticipantConfigListener base;
    DISCPluginManager *manager;
};

// One per publish-subscribe service id (0 and 1); installed in its service when the first
// endpoint plug-in of that service registers. The base must stay first.
struct DISCLocalEndpointListenerRecord {
    PRESLocalEndpointConfigListener base;
    DISCPluginManager *manager;
    int32_t count;  // registrations below
    DISCEndpointDiscoveryPlugin *registrations[DISC_PLUGIN_MANAGER_MAX_PLUGINS];
};

constexpr int32_t DISC_PLUGIN_MANAGER_SERVICE_COUNT = 2;

struct DISCPluginManager {
    int32_t serialCounter;  // advanced only by the assert operations while they hold a table
    DISCPluginManagerProperty property;
    PRESParticipant *participant;
    COMMENDFacade *facade;
    uint32_t builtinEndpointMask;  // the OR of every registered plug-in's mask and of those added
    int32_t disabled;
    REDADatabase *database;
    REDAExclusiveArea *exclusiveArea;                 // registrations and the four tables
    REDAFastBufferPool *_cookieAssertedEntitiesPool;  // DISCCookieEntity buffers
    REDAFastBufferPool *_cookieRemovalEntitiesPool;   // made and deleted, otherwise unused
    REDAFastBufferPool *_cookieRemovalListsPool;      // made and deleted, otherwise unused
    REDACursorPerWorker *cursors[DISC_PLUGIN_MANAGER_CURSOR_COUNT];
    // The tables this manager created ({NULL, -1, 0} until made).
    REDAWeakReference tables[DISC_PLUGIN_MANAGER_TABLE_COUNT];
    int32_t _numPdpPlugins;
    DISCParticipantDiscoveryPlugin pdpPlugins[DISC_PLUGIN_MANAGER_MAX_PLUGINS];
    int32_t _numEdpPlugins;
    DISCEndpointDiscoveryPlugin edpPlugins[DISC_PLUGIN_MANAGER_MAX_PLUGINS];
    DISCLocalParticipantListenerRecord participantListener;
    DISCLocalEndpointListenerRecord endpointListeners[DISC_PLUGIN_MANAGER_SERVICE_COUNT];
    // Built-in topic readers and their discovery-to-DDS converters, by entity kind index; NULL
    // until registered.
    PRESPsReader *builtinTopicReaders[DISC_ENTITY_KIND_INDEX_COUNT];
    PRESCstReaderCollatorCopyFunction builtinTopicConverters[DISC_ENTITY_KIND_INDEX_COUNT];
};

// ---- creation and deletion ----

// unused: a reference the manager does not look at. property NULL: the defaults. NULL on
// failure, after shutdown and delete of what was made.
DISCPluginManager *DISCPluginManager_new(PRESParticipant *participant, REDADatabase *database,
                                         REDAExclusiveArea *exclusiveArea, void *unused,
                                         const DISCPluginManagerProperty *property, REDAWorker *worker);
// Uninstalls the listeners and removes the four tables; calls no plug-in and does not disable.
// A NULL manager: 1.
int DISCPluginManager_shutdown(DISCPluginManager *manager, REDAWorker *worker);
// Frees the pools, the cursors and the record; accepts what was never made and NULL. 1.
int DISCPluginManager_delete(DISCPluginManager *manager, REDAWorker *worker);

// ---- registration ----

// kindIndex: DISC_ENTITY_KIND_INDEX_*. A taken slot keeps its first reader ("builtin topic
// already registered") and still succeeds. 1, or 0 when the exclusive area cannot be entered.
int DISCPluginManager_registerBuiltinTopic(DISCPluginManager *manager, int32_t kindIndex,
                                           PRESPsReader *reader, PRESCstReaderCollatorCopyFunction converter,
                                           REDAWorker *worker);
// data: DISC_PLUGIN_REGISTRATION_DATA_SIZE octets, copied (NULL: zeros). NULL when disabled,
// when eight are registered already or the area cannot be entered.
DISCParticipantDiscoveryPlugin *DISCPluginManager_registerParticipantDiscoveryPlugin(
    DISCPluginManager *manager, DISCParticipantDiscoveryPDFListener *listener, const void *data,
    REDAWorker *worker);
// As above; also installs the service's endpoint listener record when this is the service's
// first endpoint plug-in. When that installation fails the registration is undone (count and
// mask as before) and NULL is returned.
DISCEndpointDiscoveryPlugin *DISCPluginManager_registerEndpointDiscoveryPlugin(
    DISCPluginManager *manager, int32_t serviceId, DISCEndpointDiscoveryPDFListener *listener,
    const void *data, REDAWorker *worker);
// Built-in endpoints of the participant that no plug-in provides (the participant-message
// writer and reader) join the announced built-in endpoint set, from the participant's next
// announcement on. 1, or 0 when the exclusive area cannot be entered.
int DISCPluginManager_addBuiltinEndpoints(DISCPluginManager *manager, uint32_t mask, REDAWorker *worker);

// ---- cookies (called by the plug-in API, not by plug-ins) ----
// cursor: one of the manager's DISC_Cookies cursors, bound for this worker. status (may be NULL)
// is set to 1 on entry. registration: the calling plug-in's DISCParticipantDiscoveryPlugin or
// DISCEndpointDiscoveryPlugin.

// Finds or makes the record of {registration, cookieKey}; an existing one keeps its lists.
int DISCPluginManager_assertCookie(DISCPluginManager *manager, int32_t *status, DISCCookieHandle *handleOut,
                                   REDACursor *cursor, const void *registration, const void *cookieKey,
                                   REDAWorker *worker);
// Puts entity (a remote record's weak reference) at the front of list kindIndex of the cookie.
int DISCPluginManager_addToCookie(DISCPluginManager *manager, int32_t *status, REDACursor *cursor,
                                  const void *registration, const DISCCookieHandle *handle, int32_t kindIndex,
                                  const REDAWeakReference *entity, REDAWorker *worker);
// Empties the cookie's lists and removes its record; a record already gone is a success.
int DISCPluginManager_removeCookie(DISCPluginManager *manager, int32_t *status, REDACursor *cursor,
                                   const void *registration, const DISCCookieHandle *handle,
                                   REDAWorker *worker);

// Returns every entry of a cookie list to the manager's pool; the list ends empty. The cookie
// table's clean-up and removal by cookie use it.
void DISCPluginManager_emptyCookieList(DISCPluginManager *manager, REDAInlineList *list);
// Empties the lists of every cookie record (shutdown does it before it removes the tables). 1, or
// 0 (logged) when the cookie table cannot be walked.
int DISCPluginManager_emptyCookies(DISCPluginManager *manager, REDAWorker *worker);
// Unlinks one entry from its list and returns it to the pool.
void DISCPluginManager_returnCookieEntity(DISCPluginManager *manager, REDAInlineList *list,
                                          DISCCookieEntity *entity);

// ---- callbacks installed in the participant ----

void DISCPluginManager_onAfterLocalParticipantEnabled(PRESLocalParticipantConfigListener *listener,
                                                      const MIGGuid *guid,
                                                      const PRESParticipantProperty *property,
                                                      REDAWorker *worker);
void DISCPluginManager_onAfterLocalParticipantPropertyChanged(PRESLocalParticipantConfigListener *listener,
                                                              const MIGGuid *guid,
                                                              const PRESParticipantProperty *property,
                                                              REDAWorker *worker);
void DISCPluginManager_onBeforeLocalParticipantDeleted(PRESLocalParticipantConfigListener *listener,
                                                       const MIGGuid *guid, REDAWorker *worker);
void DISCPluginManager_onAfterLocalParticipantDeleted(PRESLocalParticipantConfigListener *listener,
                                                      const MIGGuid *guid, REDAWorker *worker);
void DISCPluginManager_onAfterRemoteParticipantIgnored(PRESLocalParticipantConfigListener *listener,
                                                       const MIGGuid *guid, REDAWorker *worker);

// ---- callbacks installed in a publish-subscribe service ----
// property: the endpoint's PRESPsWriterProperty or PRESPsReaderProperty. Results are 0.

int DISCPluginManager_onAfterLocalEndpointEnabled(PRESLocalEndpointConfigListener *listener,
                                                  const MIGGuid *guid, const void *property,
                                                  REDAWorker *worker);
int DISCPluginManager_onAfterLocalEndpointPropertyChanged(PRESLocalEndpointConfigListener *listener,
                                                          const MIGGuid *guid, const void *property,
                                                          REDAWorker *worker);
int DISCPluginManager_onAfterLocalEndpointDeleted(PRESLocalEndpointConfigListener *listener,
                                                  const MIGGuid *guid, const void *property,
                                                  REDAWorker *worker);

// ---- shared with the plug-in API ----

// The manager's cursor of that index for this worker (not started); NULL when it cannot be made.
REDACursor *DISCPluginManager_getCursor(DISCPluginManager *manager, int32_t cursorIndex, REDAWorker *worker);
// The two times handed to the built-in readers: the time-stamp clock's reading, and the
// reception clock's when that is a different clock (else the same reading).
void DISCPluginManager_getTimes(const DISCPluginManager *manager, QAVClockTime *timestamp,
                                QAVClockTime *receptionTime);
// The built-in reader of the kind index when registered and enabled, else NULL.
PRESPsReader *DISCPluginManager_getEnabledBuiltinReader(const DISCPluginManager *manager, int32_t kindIndex);
// The key hash of a discovered entity: the GUID's four words, each most significant octet
// first; length 16.
void DISCPluginManager_guidToKeyHash(MIGKeyHash *keyHash, const MIGGuid *guid);

// ---- log ----

#define DISCPluggable_logIf(level, methodName, ...) \
    QAVLog_logIf(QAVLog_g_maskDisc, DISC_SUBMODULE_MASK_PLUGGABLE, level, methodName, __VA_ARGS__)

extern const QAVLogMessageTemplate
    DISC_LOG_PLUGGABLE_EXCEED_MAXIMUM_COUNT_sd;  // "%s exceeded maximum count %d\n"
extern const QAVLogMessageTemplate
    DISC_LOG_PLUGGABLE_DISABLED;  // "Plugin manager already disabled, call has no effect\n"
extern const QAVLogMessageTemplate
    DISC_LOG_PLUGGABLE_SET_ENDPOINT_LISTENER_FAILURE;  // "!set local endpoint config listener\n"
extern const QAVLogMessageTemplate
    DISC_LOG_PLUGGABLE_SET_PARTICIPANT_LISTENER_FAILURE;  // "!set local participant config listener\n"
extern const QAVLogMessageTemplate
    DISC_LOG_PLUGGABLE_CREATE_WORKER_OBJECT_FAILURE;                    // "!create worker-specific object\n"
extern const QAVLogMessageTemplate DISC_LOG_PLUGGABLE_BAD_PARAMETER_s;  // "bad parameter %s\n"
extern const QAVLogMessageTemplate
    DISC_LOG_PLUGGABLE_NO_PDP_ASSERTER;  // "!could not find PDP asserter for remote participant\n"
extern const QAVLogMessageTemplate
    DISC_LOG_PLUGGABLE_REMOTE_REMOVED_s;  // "remote entity removed from database: %s\n"
extern const QAVLogMessageTemplate DISC_LOG_PLUGGABLE_NEW_LOCAL_PARTICIPANT_s;
extern const QAVLogMessageTemplate DISC_LOG_PLUGGABLE_MODIFIED_LOCAL_PARTICIPANT_s;
extern const QAVLogMessageTemplate DISC_LOG_PLUGGABLE_BEFORE_DISPOSED_LOCAL_PARTICIPANT_s;
extern const QAVLogMessageTemplate DISC_LOG_PLUGGABLE_AFTER_DISPOSED_LOCAL_PARTICIPANT_s;
extern const QAVLogMessageTemplate DISC_LOG_PLUGGABLE_NEW_LOCAL_PUBLICATION_s;
extern const QAVLogMessageTemplate DISC_LOG_PLUGGABLE_NEW_LOCAL_SUBSCRIPTION_s;
extern const QAVLogMessageTemplate DISC_LOG_PLUGGABLE_MODIFIED_LOCAL_PUBLICATION_s;
extern const QAVLogMessageTemplate DISC_LOG_PLUGGABLE_MODIFIED_LOCAL_SUBSCRIPTION_s;
extern const QAVLogMessageTemplate DISC_LOG_PLUGGABLE_DISPOSED_LOCAL_PUBLICATION_s;
extern const QAVLogMessageTemplate DISC_LOG_PLUGGABLE_DISPOSED_LOCAL_SUBSCRIPTION_s;
