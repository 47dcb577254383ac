#pragma once
// The presentation layer's participant: one domain participant's slice of the in-memory
// database (eleven tables of strings, types, topics, content filters, remote participants and
// ignored entities), the pools for the variable-length data of remote participants and
// topics, the reliability engine's facade, the registered services and the liveliness
// bookkeeping.
//
// States: 0 created -enable-> 1 enabled -preShutdownWakeup-> 2 woken -shutdown-> 3 shut down
// -delete->. Deletion also follows creation directly (never enabled, or a creation that failed
// half-way); it then removes the tables itself, so that no record and no record finalizer
// outlives the participant.
//
// Locks, in level order: the tables' areas (all but "topicSemaphore" use exclusiveArea),
// then recordExclusiveArea (the records' read-write areas and "topicSemaphore"), then the
// facade's and the database's areas. exclusiveArea also guards the service list, the
// listeners and the property; lastLivelinessUpdate and manualLivelinessPending are atomics
// because writers record their liveliness from inside their own areas, on every write.

#include <atomic>
#include <cstdint>

#include "commend/facade/facade.h"
#include "platform/event/event_generator.h"
#include "platform/osapi/clock.h"
#include "platform/reda/sequence_number.h"
#include "platform/reda/weak_reference.h"
#include "pres/participant/status_condition.h"
#include "wire/cdr/rtps_primitives.h"
#include "wire/cdr/type_plugin.h"
#include "writer_history/pres_common/pres_common.h"
#include "writer_history/pres_common/pres_sequence.h"

struct QAVEventActiveDatabase;
struct QAVNetioConfigurator;
struct QAVOsapiSemaphore;
struct QAVOsapiThreadFactory;
struct REDACursorPerWorker;
struct REDADatabase;
struct REDAExclusiveArea;
struct REDAFastBufferPool;
struct REDAObjectPerWorker;
struct REDAWorker;
struct REDAWorkerFactory;

struct PRESParticipant;
struct PRESRemoteParticipantPurgeListener;
struct PRESService;

// ---- property ----

// Four octets, compared as signed numbers in this order.
struct PRESProductVersion {
    int8_t major;
    int8_t minor;
    int8_t release;
    int8_t revision;
};

// The sizing of one table: its record growth (REDA: -1 maximal is unlimited, -1 increment the
// table's own default growth) and its hash bucket count.
struct PRESTableSizing {
    int32_t initial;
    int32_t maximal;
    int32_t increment;
    int32_t hashBucketCount;
};

constexpr int32_t PRES_PARTICIPANT_NAME_MAX_LENGTH = 255;  // characters, the NUL not counted
constexpr int32_t PRES_PARTICIPANT_MANAGER_KEY_MAX = 4;

struct PRESParticipantProperty {
    int32_t passiveFacade;     // non-zero: the passive facade (no threads of its own)
    uint16_t protocolVersion;  // major in the high octet
    uint16_t vendorId;
    PRESLocatorQosPolicy metatrafficUnicastLocators;
    PRESLocatorQosPolicy metatrafficMulticastLocators;
    PRESLocatorQosPolicy defaultUnicastLocators;
    PRESLocatorQosPolicy defaultMulticastLocators;
    int32_t managerKeyCount;  // 0 to 4
    uint32_t managerKeys[PRES_PARTICIPANT_MANAGER_KEY_MAX];
    QAVClockTime leaseDuration;
    PRESSequenceOctet userData;
    PRESSequenceProperty propertyList;
    PRESProductVersion productVersion;
    int32_t pluginPromiscuityKind;
    uint32_t builtinEndpointMask;
    char *participantName;                                // at most 255 characters; NULL or empty: no name
    int32_t remoteParticipantLivelinessCheck;             // non-zero: enabling starts the purge listener
    QAVClockTime remoteParticipantLivelinessCheckPeriod;  // the purge's longest period
    COMMENDFacadeProperty activeFacadeProperty;           // handed to the facade as it is
    int32_t autoenableCreatedEntities;
    PRESTableSizing stringTable;
    PRESTableSizing flowControllerTable;
    PRESTableSizing localTypeTable;
    PRESTableSizing localTopicTable;  // also "topicSemaphore" and the topic data and filter pools
    PRESTableSizing topicTypeTable;
    PRESTableSizing contentFilteredTopicTable;  // also "contentFilteredGroup"
    PRESTableSizing contentFilterTypeTable;
    PRESTableSizing remoteParticipantTable;  // also the user data, property list and name pools
    PRESTableSizing ignoredEntityTable;
    int32_t participantUserDataMaxLength;  // octets, of the local and of every remote participant
    int32_t topicDataMaxLength;
    int32_t participantUserObjectSize;
    int32_t participantUserObjectAlignment;
    int32_t flowControllerUserObjectSize;
    int32_t flowControllerUserObjectAlignment;
    int32_t topicUserObjectSize;
    int32_t topicUserObjectAlignment;
    int32_t contentFilteredTopicUserObjectSize;
    int32_t contentFilteredTopicUserObjectAlignment;
    int32_t typeCodeMaxSerializedLength;
    int32_t contentFilterPropertyMaxLength;
    int32_t participantPropertyListMaxLength;    // entries
    int32_t participantPropertyStringMaxLength;  // characters of all names and values
    int32_t channelSeqMaxLength;
    int32_t channelFilterExpressionMaxLength;
    void *typeSupportPluginData;  // handed on to the type plug-ins
};

// What PRESParticipant_new uses when it is given no property. Its locator slots hold locators
// of transport class -1; its facade property is the facade's default.
extern const PRESParticipantProperty PRES_PARTICIPANT_PROPERTY_DEFAULT;

// ---- listeners the participant calls ----

struct PRESParticipantListener;  // the inconsistent-topic listener of the layer above
struct PRESRemoteParticipantProperty;

// Installed by discovery's plug-in manager; each slot is called with the listener first.
struct PRESLocalParticipantConfigListener {
    void (*onParticipantEnabled)(PRESLocalParticipantConfigListener *listener, const MIGGuid *guid,
                                 const PRESParticipantProperty *property, REDAWorker *worker);
    void (*onParticipantChanged)(PRESLocalParticipantConfigListener *listener, const MIGGuid *guid,
                                 const PRESParticipantProperty *property, REDAWorker *worker);
    void (*onBeforeParticipantDeleted)(PRESLocalParticipantConfigListener *listener, const MIGGuid *guid,
                                       REDAWorker *worker);
    void (*onParticipantShutdown)(PRESLocalParticipantConfigListener *listener, const MIGGuid *guid,
                                  REDAWorker *worker);
    void (*onAfterRemoteParticipantIgnored)(PRESLocalParticipantConfigListener *listener, const MIGGuid *guid,
                                            REDAWorker *worker);
};

// Installed by the inter-participant liveliness channel.
struct PRESParticipantConfigListener {
    // A manual liveliness assertion is being refreshed.
    void (*onManualLivelinessRefresh)(PRESParticipantConfigListener *listener, REDAWorker *worker);
    // The participant's automatic liveliness update period changed.
    void (*onLivelinessUpdateRateChanged)(PRESParticipantConfigListener *listener, const QAVClockTime *rate,
                                          REDAWorker *worker);
    void (*onAfterRemoteParticipantCreation)(PRESParticipantConfigListener *listener,
                                             const MIGGuidPrefix *guidPrefix,
                                             const PRESRemoteParticipantProperty *property,
                                             REDAWorker *worker);
    // Called once a remote participant's record is removed, outside the participant's area.
    void (*onAfterRemoteParticipantRemoval)(PRESParticipantConfigListener *listener,
                                            const MIGGuidPrefix *guidPrefix, REDAWorker *worker);
};

// Hooks of the layer above, each called as hook(data, user object, worker) when a record of
// that kind is finalized.
typedef void (*PRESParticipantFinalizerHook)(void *data, void *userObject, REDAWorker *worker);
struct PRESParticipantFinalizerHooks {
    PRESParticipantFinalizerHook topicHook;
    void *topicHookData;
    PRESParticipantFinalizerHook contentFilteredTopicHook;
    void *contentFilteredTopicHookData;
    PRESParticipantFinalizerHook flowControllerHook;
    void *flowControllerHookData;
};

// ---- the participant ----

constexpr int32_t PRES_PARTICIPANT_STATE_CREATED = 0;
constexpr int32_t PRES_PARTICIPANT_STATE_ENABLED = 1;
constexpr int32_t PRES_PARTICIPANT_STATE_WOKEN = 2;
constexpr int32_t PRES_PARTICIPANT_STATE_SHUT_DOWN = 3;

// The tables in the order of their creation, and the cursor slots: one per table, in that
// order, and second ones for "localTopic" and "remoteParticipant".
enum PRESParticipantTableIndex : int32_t {
    PRES_PARTICIPANT_TABLE_STRING = 0,
    PRES_PARTICIPANT_TABLE_LOCAL_TYPE,
    PRES_PARTICIPANT_TABLE_LOCAL_TOPIC,
    PRES_PARTICIPANT_TABLE_FLOW_CONTROLLER,
    PRES_PARTICIPANT_TABLE_CONTENT_FILTERED_TOPIC,
    PRES_PARTICIPANT_TABLE_CONTENT_FILTER_TYPE,
    PRES_PARTICIPANT_TABLE_CONTENT_FILTERED_GROUP,
    PRES_PARTICIPANT_TABLE_TOPIC_TYPE,
    PRES_PARTICIPANT_TABLE_REMOTE_PARTICIPANT,
    PRES_PARTICIPANT_TABLE_IGNORED_ENTITY,
    PRES_PARTICIPANT_TABLE_TOPIC_SEMAPHORE,
    PRES_PARTICIPANT_TABLE_COUNT,
    PRES_PARTICIPANT_CURSOR_LOCAL_TOPIC_2 = PRES_PARTICIPANT_TABLE_COUNT,
    PRES_PARTICIPANT_CURSOR_REMOTE_PARTICIPANT_2,
    PRES_PARTICIPANT_CURSOR_COUNT
};

// The table names, by PRESParticipantTableIndex.
extern const char *const PRES_PARTICIPANT_TABLE_NAMES[PRES_PARTICIPANT_TABLE_COUNT];

// One registered service (newest first in the participant's list).
struct PRESParticipantServiceNode {
    int32_t serviceId;  // the publish-subscribe service registers under 1
    PRESService *service;
    QAVClockTime livelinessUpdateRate;  // what the service asks for; infinite: nothing
    PRESParticipantServiceNode *next;
};

struct PRESParticipantServiceList {
    PRESParticipantServiceNode *first;
    int32_t count;
};

// The inconsistent-topic events (the local topics fill the functions); data is the participant.
struct PRESParticipantEventListenerPair {
    QAVEventGeneratorListener invokeListener;
    QAVEventGeneratorListener notifyListener;
};

// One zero-filled aligned heap block, followed by the user-object area of the layer above.
struct PRESParticipant {
    // PRES_PARTICIPANT_STATE_*. Written by the owner's thread at each transition, read meanwhile
    // by the database's cleanup thread and by receive and event threads: a transition stores
    // with release, so a thread that sees a state also sees what led to it.
    std::atomic<int32_t> state;
    MIGGuid guid;
    PRESParticipant *self;
    // Under exclusiveArea; initialized when self is set, so deletion finalizes it only then.
    PRESStatusCondition statusCondition;
    void *userObject;  // NULL without a user-object area
    // The participant's own copy: user data, property list and name point into pool buffers.
    PRESParticipantProperty property;  // under exclusiveArea
    PRESRemoteParticipantPurgeListener *purgeListener;
    REDACursorPerWorker *cursors[PRES_PARTICIPANT_CURSOR_COUNT];
    REDAObjectPerWorker *workerSemaphore;  // a binary semaphore per worker (topic waits)
    PRESParticipantServiceList services;   // under exclusiveArea
    PRESParticipantListener *listener;
    uint32_t listenerMask;
    PRESLocalParticipantConfigListener *localParticipantConfigListener;  // under exclusiveArea
    PRESParticipantConfigListener *participantConfigListener;            // under exclusiveArea
    int32_t preShutdownDone;
    // The REDADatabase with the passive facade, the QAVEventActiveDatabase with the active one.
    void *database;
    REDAWorkerFactory *workerFactory;
    COMMENDFacade *facade;
    QAVClock *clock;  // internal: every liveliness time of the participant
    REDAExclusiveArea *exclusiveArea;
    REDAExclusiveArea *recordExclusiveArea;
    QAVClockTime lastLivelinessRefresh;
    std::atomic<int32_t> manualLivelinessPending;
    QAVClockTime livelinessUpdateRate;               // smallest the services ask for; under exclusiveArea
    std::atomic<QAVClockTime> lastLivelinessUpdate;  // the last writer's time; relaxed
    REDAFastBufferPool *remoteParticipantUserDataFastBufferPool;
    REDAFastBufferPool *localTopicTopicDataFastBufferPool;
    REDAFastBufferPool *contentfilterPropertyPool;
    REDAFastBufferPool *remoteParticipantPropertyListFastBufferPool;
    REDAFastBufferPool *remoteParticipantParticipantNameFastBufferPool;
    PRESParticipantEventListenerPair inconsistentTopicEvents;
    int32_t lastTopicKey;
    const PRESParticipantFinalizerHooks *finalizerHooks;
    // The tables this participant created ({NULL, -1, 0} until made): its deletion removes
    // those still there, whatever state it reached.
    REDAWeakReference tables[PRES_PARTICIPANT_TABLE_COUNT];
};

// ---- creation and deletion ----

// A participant in state 0, or NULL. guid: the participant's MIGGuid. database: the
// REDADatabase with a passive facade, else the QAVEventActiveDatabase. property NULL: the
// defaults. The participant copies the property with its user data, property list and name.
PRESParticipant *PRESParticipant_new(
    const MIGGuid *guid, QAVNetioConfigurator *netioConfigurator, REDAWorkerFactory *workerFactory,
    void *database, QAVClock *clock, QAVClock *externalClock, REDAExclusiveArea *exclusiveArea,
    REDAExclusiveArea *recordExclusiveArea, const COMMENDFacadeThreadListener *threadListener,
    const PRESParticipantFinalizerHooks *finalizerHooks, const PRESParticipantProperty *property,
    PRESParticipantListener *listener, uint32_t listenerMask, QAVOsapiThreadFactory *receiveThreadFactory,
    QAVOsapiThreadFactory *eventThreadFactory, QAVOsapiThreadFactory *jobThreadFactory, REDAWorker *worker);
// Frees everything the participant owns and the record; TRUE with OK.
bool PRESParticipant_delete(PRESParticipant *participant, int32_t *failReason, REDAWorker *worker);
COMMENDFacade *PRESParticipant_getFacade(const PRESParticipant *participant);
// The REDADatabase of the participant (the active database's first member with the active facade).
REDADatabase *PRESParticipant_getDatabase(const PRESParticipant *participant);

// The per-worker semaphore object's functions.
void *PRESWorkerSemaphore_new(void *parameter, REDAWorker *worker);
void PRESWorkerSemaphore_delete(void *semaphore, void *parameter, REDAWorker *worker);

// ---- listeners ----

bool PRESParticipant_setLocalParticipantConfigListener(PRESParticipant *participant,
                                                       PRESLocalParticipantConfigListener *listener,
                                                       REDAWorker *worker);
bool PRESParticipant_setParticipantConfigListener(PRESParticipant *participant,
                                                  PRESParticipantConfigListener *listener,
                                                  REDAWorker *worker);

// ---- property, identity and locators ----

bool PRESParticipant_getProperty(PRESParticipant *participant, PRESParticipantProperty *propertyOut,
                                 REDAWorker *worker);
// Frees the entry block of the given property's property list, whatever the outcome: the
// caller hands it over with the call.
bool PRESParticipant_setProperty(PRESParticipant *participant, int32_t *failReason,
                                 const PRESParticipantProperty *property, REDAWorker *worker);
int PRESParticipant_compareImmutableProperty(const PRESParticipant *participant,
                                             const PRESParticipantProperty *property);
bool PRESParticipant_storeMutableProperty(PRESParticipant *participant, bool *changedOut,
                                          const PRESParticipantProperty *property);
bool PRESParticipant_storeImmutableProperty(PRESParticipant *participant,
                                            const PRESParticipantProperty *property);
void PRESParticipant_getGuid(const PRESParticipant *participant, MIGGuid *guidOut);
uint32_t PRESParticipant_getAppId(const PRESParticipant *participant);
uint32_t PRESParticipant_getInstanceId(const PRESParticipant *participant);

// New minus current: counts (or a count below 1) decide, then the locators pairwise.
int PRESLocatorQosPolicy_compare(const PRESLocatorQosPolicy *newPolicy, const PRESLocatorQosPolicy *current);
int PRESProductVersion_compare(const PRESProductVersion *left, const PRESProductVersion *right);
// NULL and empty names are equal; set names compare over their first 256 characters.
int PRESEntityNameQosPolicy_compare(const char *left, const char *right);
// Copies source with its NUL into destination (a buffer of 256 octets); a NULL source empties
// it. FALSE without a destination or for a source of more than 255 characters.
bool PRESEntityNameQosPolicy_copy(char *destination, const char *source);

// Mode 0: the unicast locators of a local endpoint; mode 1: one multicast locator.
constexpr int32_t PRES_PARTICIPANT_LOCATOR_MODE_UNICAST = 0;
constexpr int32_t PRES_PARTICIPANT_LOCATOR_MODE_MULTICAST = 1;
bool PRESParticipant_fillLocalEndpointUnicastLocator(PRESParticipant *participant, int32_t *countOut,
                                                     QAVNetioLocator *locatorsOut,
                                                     const PRESLocatorQosPolicy *endpointLocators,
                                                     MIGEntityId objectId, int32_t mode, REDAWorker *worker);

struct PRESParticipantLocatorResult {
    int32_t fromParticipant;  // 1: taken from a participant, 0: the endpoint named its own
    PRESLocatorQosPolicy locators;
};
bool PRESParticipant_fillRemoteEndpointUnicastLocator(PRESParticipant *participant,
                                                      PRESParticipantLocatorResult *resultOut,
                                                      const PRESLocatorQosPolicy *endpointLocators,
                                                      const MIGGuid *endpointGuid, REDAWorker *worker);
bool PRESParticipant_fillRemoteEndpointMulticastLocatorQos(PRESParticipant *participant,
                                                           PRESParticipantLocatorResult *resultOut,
                                                           const PRESLocatorQosPolicy *endpointLocators,
                                                           const MIGGuid *endpointGuid, REDAWorker *worker);

// ---- liveliness ----

bool PRESParticipant_updateLiveliness(PRESParticipant *participant, const QAVClockTime *time,
                                      REDAWorker *worker);
bool PRESParticipant_getLastLivelinessUpdate(PRESParticipant *participant, QAVClockTime *timeOut,
                                             REDAWorker *worker);
bool PRESParticipant_assertLiveliness(PRESParticipant *participant, REDAWorker *worker);
bool PRESParticipant_refresh(PRESParticipant *participant, QAVClockTime *timeOut, REDAWorker *worker);
bool PRESParticipant_refreshInternal(PRESParticipant *participant, QAVClockTime *timeOut, REDAWorker *worker);
bool PRESParticipant_getLocalOrRemoteParticipantLivelinessTs(PRESParticipant *participant,
                                                             QAVClockTime *manualTimeOut,
                                                             QAVClockTime *automaticTimeOut,
                                                             const MIGGuidPrefix *guidPrefix,
                                                             REDAWorker *worker);
bool PRESParticipant_setLivelinessUpdateRate(PRESParticipant *participant, PRESService *service,
                                             const QAVClockTime *rate, REDAWorker *worker);

// ---- string table ----

constexpr int32_t PRES_PARTICIPANT_STRING_KEY_SIZE = 256;  // 255 characters and the NUL

bool PRESParticipant_lookupStringWeakReference(PRESParticipant *participant,
                                               REDAWeakReference *weakReferenceOut, const char *string,
                                               REDAWorker *worker);
// A string of more than 255 characters is refused with "!precondition: %s\n", ERROR.
bool PRESParticipant_addStringWeakReference(PRESParticipant *participant, int32_t *failReason,
                                            REDAWeakReference *weakReferenceOut, const char *string,
                                            REDAWorker *worker);
bool PRESParticipant_changeCountInStringWeakReference(PRESParticipant *participant,
                                                      const REDAWeakReference *weakReference, int32_t delta,
                                                      REDAWorker *worker);
bool PRESParticipant_removeStringWeakReference(PRESParticipant *participant,
                                               const REDAWeakReference *weakReference, REDAWorker *worker);
const char *PRESParticipant_getStringFromStringWeakReference(PRESParticipant *participant,
                                                             const REDAWeakReference *weakReference,
                                                             REDAWorker *worker);
bool PRESParticipant_copyStringFromStringWeakReference(PRESParticipant *participant, char *buffer,
                                                       int32_t maximumLength,
                                                       const REDAWeakReference *weakReference,
                                                       REDAWorker *worker);

// ---- local types ----

bool PRESParticipant_registerType(PRESParticipant *participant, int32_t *failReason,
                                  const PRESTypePlugin *typePlugin, const char *typeName,
                                  void *registrationData, REDAWorker *worker);
bool PRESParticipant_unregisterType(PRESParticipant *participant, int32_t *failReason, const char *typeName,
                                    REDAWorker *worker);
bool PRESParticipant_unregisterAllTypes(PRESParticipant *participant, int32_t *failReason,
                                        REDAWorker *worker);
PRESTypePlugin *PRESParticipant_lookupTypePlugin(PRESParticipant *participant, const char *typeName,
                                                 REDAWorker *worker);
PRESTypePlugin *PRESParticipant_getTypePluginFromLocalType(PRESParticipant *participant,
                                                           const REDAWeakReference *localTypeWR,
                                                           REDAWorker *worker);
bool PRESParticipant_getTypeStringWeakReferenceFromLocalType(PRESParticipant *participant,
                                                             const REDAWeakReference *localTypeWR,
                                                             REDAWeakReference *typeStringWROut,
                                                             REDAWorker *worker);
bool PRESParticipant_lookupLocalTypeWeakReferenceAndIncrementCount(PRESParticipant *participant,
                                                                   REDAWeakReference *localTypeWROut,
                                                                   const REDAWeakReference *typeStringWR,
                                                                   REDAWorker *worker);
bool PRESParticipant_changeLocalTopicCOuntInLocalType(PRESParticipant *participant, int32_t delta,
                                                      const REDAWeakReference *localTypeWR,
                                                      REDAWorker *worker);
bool PRESParticipant_lookupTypePluginParticipantData(PRESParticipant *participant,
                                                     REDAWeakReference localTopicWR,
                                                     PRESTypePluginParticipantData *participantDataOut,
                                                     REDAWorker *worker);

// ---- content filter types ----

// The owner is the content-filtered topic, or the caller's owner handle for a remote reader.
typedef void *(*PRESContentFilterCompileFunction)(void *owner, void *filterData, const char *expression,
                                                  const char **parameters, int32_t parameterCount,
                                                  void *typeCode, void *previousHandle, int32_t *errorOut);
typedef bool (*PRESContentFilterEvaluateFunction)(void *owner, void *filterData, void *handle,
                                                  const void *sample);
typedef bool (*PRESContentFilterEvaluateOnSerializedFunction)(void *owner, void *filterData, void *handle,
                                                              const void *serializedSample);
typedef int32_t (*PRESContentFilterFourthFunction)(void *owner, void *filterData, void *handle);
typedef void (*PRESContentFilterFinalizeFunction)(void *owner, void *filterData, void *handle);

// The class name of the participant's own placeholder filter.
extern const char *const PRES_SQL_FILTER_NAME;  // "QAVSQLFILTER"

bool PRESParticipant_registerContentFilterType(
    PRESParticipant *participant, int32_t *failReason, const char *name,
    PRESContentFilterCompileFunction compile, PRESContentFilterEvaluateFunction evaluate,
    PRESContentFilterEvaluateOnSerializedFunction evaluateOnSerialized,
    PRESContentFilterFourthFunction fourthFunction, PRESContentFilterFinalizeFunction finalize,
    void *filterData, REDAWorker *worker);
bool PRESParticipant_unregisterContentFilterType(PRESParticipant *participant, int32_t *failReason,
                                                 const char *name, void **filterDataOut, REDAWorker *worker);
bool PRESParticipant_lookupContentFilterType(
    PRESParticipant *participant, const char *name, PRESContentFilterCompileFunction *compileOut,
    PRESContentFilterEvaluateFunction *evaluateOut,
    PRESContentFilterEvaluateOnSerializedFunction *evaluateOnSerializedOut,
    PRESContentFilterFourthFunction *fourthFunctionOut, PRESContentFilterFinalizeFunction *finalizeOut,
    void **filterDataOut, REDAWeakReference *weakReferenceOut, bool count, REDAWorker *worker);
bool PRESParticipant_updateReferenceCountToContentFilterType(PRESParticipant *participant,
                                                             const REDAWeakReference *weakReference,
                                                             int32_t delta, REDAWorker *worker);
const char *PRESParticipant_getContentFilterTypeName(PRESParticipant *participant,
                                                     const REDAWeakReference *weakReference,
                                                     REDAWorker *worker);

// ---- services, forwarding and lookups ----

bool PRESParticipant_assertService(PRESParticipant *participant, int32_t serviceId, PRESService *service,
                                   REDAWorker *worker);
bool PRESParticipant_removeService(PRESParticipant *participant, int32_t *failReason, int32_t serviceId,
                                   REDAWorker *worker);
PRESService *PRESParticipant_lookupService(PRESParticipant *participant, int32_t serviceId);

struct PRESGroup;
struct PRESLocalEndpoint;

PRESGroup *PRESParticipant_createGroup(PRESParticipant *participant, int32_t *failReason,
                                       int32_t *autoenableOut, int32_t serviceId, int32_t groupKind,
                                       const void *groupProperty, const void *groupListener,
                                       uint32_t listenerMask, REDAExclusiveArea *exclusiveArea,
                                       REDAWorker *worker);
bool PRESParticipant_destroyGroup(PRESParticipant *participant, int32_t *failReason, PRESGroup *group,
                                  REDAWorker *worker);
struct PRESTopic;
// Forwarded to the group's service with the topic's record and its type plug-in; NULL with
// "!get type plug-in\n" when the topic's type has none.
PRESLocalEndpoint *PRESParticipant_createLocalEndpoint(PRESParticipant *participant, int32_t *failReason,
                                                       int32_t *autoenableOut, PRESGroup *group,
                                                       PRESTopic *topic, MIGEntityId objectId,
                                                       const void *endpointProperty, const void *listener,
                                                       uint32_t listenerMask, REDAWorker *worker);
bool PRESParticipant_destroyLocalEndpoint(PRESParticipant *participant, int32_t *failReason, PRESGroup *group,
                                          PRESLocalEndpoint *endpoint, REDAWorker *worker);
bool PRESParticipant_assertRemoteEndpoint(PRESParticipant *participant, int32_t *failReason,
                                          int32_t serviceId, const void *remoteEndpointKey,
                                          const void *remoteEndpointProperty, REDAWorker *worker);
bool PRESParticipant_removeRemoteEndpoint(PRESParticipant *participant, int32_t *failReason,
                                          int32_t serviceId, const MIGGuid *remoteEndpointGuid,
                                          REDAWorker *worker);
bool PRESParticipant_unregisterRemoteEndpoint(PRESParticipant *participant, int32_t *failReason,
                                              int32_t serviceId, void *firstArgument, void *secondArgument,
                                              REDAWorker *worker);

// Remote endpoints to remove: the all-zero prefix (a zero word alone does not do) or a zero
// objectId matches any.
struct PRESRemoteEndpointMatcher {
    MIGGuidPrefix prefix;
    MIGEntityId objectId;
};
bool PRESParticipant_removeMatchingRemoteEndpoints(PRESParticipant *participant,
                                                   const PRESRemoteEndpointMatcher *matcher,
                                                   REDAWorker *worker);
bool PRESParticipant_removeRemoteEndpointsByObjectId(PRESParticipant *participant, MIGEntityId objectId,
                                                     REDAWorker *worker);
bool PRESParticipant_removeRemoteEndpointsOfParticipant(PRESParticipant *participant,
                                                        const MIGGuidPrefix *guidPrefix, REDAWorker *worker);
bool PRESParticipant_removeRemoteEndpointsByTopic(PRESParticipant *participant, int32_t *failReason,
                                                  int32_t *removedCountOut,
                                                  const REDAWeakReference *topicTypeWR, REDAWorker *worker);
bool PRESParticipant_notifyOfTopicDataChange(PRESParticipant *participant, const void *topicReference,
                                             const PRESSequenceOctet *topicData, REDAWorker *worker);
bool PRESParticipant_finalizeFilteredRemoteReaders(PRESParticipant *participant, void *ignored,
                                                   const REDAWeakReference *filterTypeWR, REDAWorker *worker);
// Topics (kind octets 0x0A, 0x4A, 0x8A, 0xCA, 0x3F) from "localTopic"; other entities asked of
// the services newest first.
void *PRESParticipant_lookupEntity(PRESParticipant *participant, void *context, const MIGGuid *guid,
                                   REDAWorker *worker);
bool PRESParticipant_containsEntity(const PRESParticipant *participant, const MIGGuid *guid);
bool PRESParticipant_isEndpointIgnored(PRESParticipant *participant, const MIGGuid *guid, REDAWorker *worker);

bool PRESParticipant_lockTable(PRESParticipant *participant, REDAWorker *worker);
bool PRESParticipant_unlockTable(PRESParticipant *participant, REDAWorker *worker);
// The iterator is the worker's "remoteParticipant" cursor; the table stays locked from begin
// to end, on the worker that began.
bool PRESParticipant_beginGetRemoteParticipants(PRESParticipant *participant, void **iteratorOut,
                                                int32_t *countOut, REDAWorker *worker);
bool PRESParticipant_getNextRemoteParticipant(PRESParticipant *participant, int32_t *failReason,
                                              void *iterator, MIGGuidPrefix *guidPrefixOut);
bool PRESParticipant_endGetRemoteParticipants(PRESParticipant *participant, void *iterator,
                                              REDAWorker *worker);

// ---- remote participants and ignored entities ----

struct PRESRemoteParticipantProperty {
    uint16_t protocolVersion;
    uint16_t vendorId;
    PRESLocatorQosPolicy metatrafficUnicastLocators;
    PRESLocatorQosPolicy metatrafficMulticastLocators;
    PRESLocatorQosPolicy defaultUnicastLocators;
    PRESLocatorQosPolicy defaultMulticastLocators;
    int32_t managerKeyCount;
    uint32_t managerKeys[PRES_PARTICIPANT_MANAGER_KEY_MAX];
    QAVClockTime leaseDuration;
    PRESSequenceOctet userData;
    PRESSequenceProperty propertyList;  // not kept in the table
    PRESProductVersion productVersion;
    int32_t pluginPromiscuityKind;
    uint32_t builtinEndpointMask;
    char *participantName;  // at most 255 characters, or NULL
    REDASequenceNumber lastSn;
};

// "remoteParticipant"'s read-only area: the announcement's immutable part.
struct PRESRemoteParticipantRO {
    uint16_t protocolVersion;
    uint16_t vendorId;
    PRESLocatorQosPolicy metatrafficUnicastLocators;
    PRESLocatorQosPolicy metatrafficMulticastLocators;
    PRESLocatorQosPolicy defaultUnicastLocators;
    PRESLocatorQosPolicy defaultMulticastLocators;
    int32_t managerKeyCount;
    uint32_t managerKeys[PRES_PARTICIPANT_MANAGER_KEY_MAX];
    QAVClockTime leaseDuration;
    PRESProductVersion productVersion;
    int32_t pluginPromiscuityKind;
    uint32_t builtinEndpointMask;
};

// Its read-write area: the mutable part and the liveliness. Buffers come from the
// participant's pools and go back when the record is finalized.
struct PRESRemoteParticipantRW {
    REDASequenceNumber lastSn;
    int32_t unregistered;
    QAVClockTime manualLivelinessTs;
    QAVClockTime autoLivelinessTs;
    PRESSequenceOctet userData;
    char *participantName;  // a 256-octet buffer, or NULL
};

bool PRESParticipant_assertRemoteParticipant(PRESParticipant *participant, int32_t *failReason,
                                             const MIGGuidPrefix *guidPrefix,
                                             const PRESRemoteParticipantProperty *property,
                                             REDAWorker *worker);
bool PRESParticipant_updateRemoteParticipantLiveliness(PRESParticipant *participant, int32_t *failReason,
                                                       const MIGGuidPrefix *guidPrefix, bool manual,
                                                       REDAWorker *worker);
// Something arrived from the remote participant: its automatic liveliness (the lease that the
// purge and the checks of its automatic writers measure) runs from now, as after its
// announcement. False, with nothing created or logged, when the participant is not known (and when
// its record cannot be claimed, logged); *leaseOut (may be NULL) gets its lease otherwise.
bool PRESParticipant_renewRemoteParticipantLease(PRESParticipant *participant,
                                                 const MIGGuidPrefix *guidPrefix, QAVClockTime *leaseOut,
                                                 REDAWorker *worker);
bool PRESParticipant_unregisterRemoteParticipant(PRESParticipant *participant, int32_t *failReason,
                                                 const MIGGuidPrefix *guidPrefix, REDAWorker *worker);
bool PRESParticipant_removeRemoteParticipant(PRESParticipant *participant, int32_t *failReason,
                                             const MIGGuidPrefix *guidPrefix, REDAWorker *worker);
bool PRESParticipant_removeRemoteParticipantWithEndpoints(PRESParticipant *participant, int32_t *failReason,
                                                          const MIGGuidPrefix *guidPrefix,
                                                          REDAWorker *worker);
bool PRESParticipant_ignoreRemoteParticipant(PRESParticipant *participant, const MIGGuid *guid,
                                             REDAWorker *worker);
bool PRESParticipant_ignoreRemoteEndpoint(PRESParticipant *participant, int32_t serviceId,
                                          const MIGGuid *endpointGuid, REDAWorker *worker);
bool PRESParticipant_getRemoteParticipantProperty(PRESParticipant *participant,
                                                  PRESRemoteParticipantProperty *propertyOut,
                                                  const MIGGuidPrefix *guidPrefix, REDAWorker *worker);
void PRESParticipant_copyImmutableRemoteParticipantPropertyToRO(
    PRESRemoteParticipantRO *ro, const PRESRemoteParticipantProperty *property);
bool PRESParticipant_copyMutableRemoteParticipantPropertyToRW(PRESParticipant *participant,
                                                              PRESRemoteParticipantRW *rw,
                                                              const PRESRemoteParticipantProperty *property);
void PRESParticipant_copyROToImmutableRemoteParticipantProperty(PRESRemoteParticipantProperty *property,
                                                                const PRESRemoteParticipantRO *ro);
bool PRESParticipant_copyRwToMutableRemoteParticipantProperty(PRESRemoteParticipantProperty *property,
                                                              const PRESRemoteParticipantRW *rw);
bool PRESParticipant_isRemoteParticipantLeaseExpired(PRESParticipant *participant,
                                                     const QAVClockTime *livelinessTime,
                                                     const QAVClockTime *leaseDuration);
// The "remoteParticipant" record finalizer; parameter: the participant.
void PRESParticipant_finalizeRemoteParticipantRecord(void *participant, void *key, void *readOnlyArea,
                                                     void *readWriteArea, REDAWorker *worker);
