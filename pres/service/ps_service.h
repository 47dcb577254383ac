#pragma once
// The publish-subscribe service of a participant: the property it is built from, its record
// and the operations on the "pres partition" table. The record holds, for now, what the partition table works
// with (the database, the areas it asserts under, the table, its two per-worker cursors and the partition
// settings); the service's remaining tables, pools and counts join it as they are built.

#include <atomic>
#include <cstdint>

#include "commend/reader/reader_service.h"
#include "commend/writer/writer_service.h"
#include "platform/event/event_generator.h"
#include "platform/osapi/clock.h"
#include "platform/reda/fast_buffer_pool.h"
#include "platform/reda/weak_reference.h"
#include "pres/participant/service.h"
#include "writer_history/driver/driver.h"
#include "writer_history/pres_common/pres_common.h"
#include "writer_history/registry/plugin_list.h"

struct COMMENDFacade;
struct REDACursorPerWorker;
struct REDADatabase;
struct REDAExclusiveArea;
struct REDAObjectPerWorker;
struct REDAWorker;
struct REDAWorkerFactory;
struct PRESParticipant;
struct PRESStatusCondition;
struct PRESPsServiceListener;
struct PRESPsReaderQueueInfoCallbacks;
struct VORN_Transport_Plugin;

// Submodule bit of QAVLog_g_maskPres for the publish-subscribe service.
constexpr uint32_t PRES_SUBMODULE_MASK_PS_SERVICE = 0x10;

// A partition as the layers above hand it over: the names joined by ',' into one text.
// length is the text's length without terminator; 0 means no partition.
struct PRESPartitionQosPolicy {
    int32_t maximum;
    int32_t length;
    char *buffer;
};

// A table's or pool's allocation and the hash bucket count of its table.
struct PRESPsServiceAllocation {
    REDAFastBufferPoolGrowthProperty
        allocation;  // {initial, maximal (-1 unlimited), increment (-1 doubling)}
    int32_t hashBucketCount;
};

// The record the layer above keeps inside a presentation record of one kind: its size (0:
// none) and alignment (at least 4).
struct PRESPsServiceUserObjectSettings {
    int32_t size;
    int32_t alignment;
};

// The settings the service is built from, filled by the participant layer from its resource
// limits and discovery configuration.
struct PRESPsServiceProperty {
    PRESPsServiceAllocation localWriter;
    PRESPsServiceAllocation localReader;
    PRESPsServiceAllocation remoteWriter;
    PRESPsServiceAllocation remoteReader;
    PRESPsServiceAllocation matchingReaderWriterPair;
    PRESPsServiceAllocation matchingWriterReaderPair;
    PRESPsServiceAllocation localPublisher;
    PRESPsServiceAllocation localSubscriber;
    REDAFastBufferPoolGrowthProperty readConditionAllocation;
    REDAFastBufferPoolGrowthProperty queryConditionAllocation;
    int32_t maxGatherDestinations;
    int32_t subscriberGroupDataMaxLength;
    int32_t publisherGroupDataMaxLength;
    int32_t readerUserDataMaxLength;
    int32_t writerUserDataMaxLength;
    int32_t topicDataMaxLength;
    int32_t partitionMaxCumulativeCharacters;  // 0 to 256, terminator included; 0: no partition table
    int32_t contentfilterPropertyMaxLength;
    // publisher, data writer, subscriber, data reader, read condition, query condition
    PRESPsServiceUserObjectSettings userObject[6];
    QAVClockTime maxLivelinessLossDetectionPeriod;
    int32_t defaultPartitionMatchesAll;        // an 8-bit setting in a word
    int32_t wildcardsExcludeDefaultPartition;  // an 8-bit setting in a word
    int32_t writerPropertyListMaxLength;
    int32_t writerPropertyStringMaxLength;
    int32_t readerPropertyListMaxLength;
    int32_t readerPropertyStringMaxLength;
    int32_t channelSeqMaxLength;
    int32_t channelFilterExpressionMaxLength;
};

// Allocation settings of PRESPsServiceProperty in their order, and the service's usage counts.
enum PRESPsServiceEntityClass {
    PRES_PS_SERVICE_LOCAL_WRITER = 0,
    PRES_PS_SERVICE_LOCAL_READER,
    PRES_PS_SERVICE_REMOTE_WRITER,
    PRES_PS_SERVICE_REMOTE_READER,
    PRES_PS_SERVICE_READER_WRITER_MATCH,  // matching reader-writer pair
    PRES_PS_SERVICE_WRITER_READER_MATCH,  // matching writer-reader pair
    PRES_PS_SERVICE_WRITER_GROUP,         // local publisher
    PRES_PS_SERVICE_READER_GROUP,         // local subscriber
    PRES_PS_SERVICE_READ_CONDITION,
    PRES_PS_SERVICE_QUERY_CONDITION,
    PRES_PS_SERVICE_ENTITY_CLASS_COUNT
};

// Indexes of PRESPsServiceProperty::userObject and PRESPsService::userObject.
enum PRESPsServiceUserObjectKind {
    PRES_PS_SERVICE_USER_OBJECT_PUBLISHER = 0,
    PRES_PS_SERVICE_USER_OBJECT_DATA_WRITER,
    PRES_PS_SERVICE_USER_OBJECT_SUBSCRIBER,
    PRES_PS_SERVICE_USER_OBJECT_DATA_READER,
    PRES_PS_SERVICE_USER_OBJECT_READ_CONDITION,
    PRES_PS_SERVICE_USER_OBJECT_QUERY_CONDITION,
    PRES_PS_SERVICE_USER_OBJECT_KIND_COUNT
};

// Called with (parameter, the record's user object, worker) when a local endpoint or group
// record is finalized, before the service clears it.
typedef void (*PRESPsServiceFinalizeFunction)(void *parameter, void *userObject, REDAWorker *worker);
struct PRESPsServiceFinalizeCallback {
    PRESPsServiceFinalizeFunction function;
    void *parameter;
};
// The layer above's finalize callbacks: readers, writers, reader groups, writer groups, and read
// and query conditions (called with the condition's user object when it is deleted).
struct PRESPsServiceFinalizeCallbacks {
    PRESPsServiceFinalizeCallback reader;
    PRESPsServiceFinalizeCallback writer;
    PRESPsServiceFinalizeCallback readerGroup;
    PRESPsServiceFinalizeCallback writerGroup;
    PRESPsServiceFinalizeCallback condition;
};

// The cursor-per-worker objects of one table: slot 0 is the first cursor.
constexpr int32_t PRES_PS_SERVICE_CURSOR_SLOTS_MAX = 5;
struct PRESPsServiceTable {
    REDAWeakReference table;
    REDACursorPerWorker *cursors[PRES_PS_SERVICE_CURSOR_SLOTS_MAX];
};

// The service's timed-event listeners, in the order the event thread's users know them; each
// listener's data word holds the service.
struct PRESPsService;

// The requester a blocked writer hands to its history driver: the driver calls the wake
// function (PRESService_unblockWriter) with the weak reference of the writer's "pres semaphore"
// record in the key's octets.
struct PRESPsServiceWriterUnblockListener {
    PRESWriterHistoryDriverRequester requester;  // first
    PRESPsService *service;
};

struct PRESPsServiceEventListeners {
    QAVEventGeneratorListener writerDeadline;
    QAVEventGeneratorListener readerDeadline;
    QAVEventGeneratorListener writerLiveliness;
    QAVEventGeneratorListener readerLiveliness;
    QAVEventGeneratorListener writerResend;
    QAVEventGeneratorListener writerCallReliableQueueStatus;
    QAVEventGeneratorListener linkToRemoteEndpoint;
    QAVEventGeneratorListener linkToLocalEndpoint;
    QAVEventGeneratorListener modifyRemoteEndpointInMatchingTable;
    QAVEventGeneratorListener removeRemoteEndpointInMatchingTable;
    QAVEventGeneratorListener modifyLocalEndpointInMatchingTable;
    QAVEventGeneratorListener removeMatchingRemoteEndpoints;
    QAVEventGeneratorListener notifyPsReaders;
    QAVEventGeneratorListener findMinLeaseDuration;
    QAVEventGeneratorListener notifyPsParticipant;
    QAVEventGeneratorListener notifyPsReaderGroup;
    QAVEventGeneratorListener notifyPsWriterGroup;
    QAVEventGeneratorListener notifyPsReaderEndPoint;
    QAVEventGeneratorListener notifyPsWriterEndPoint;
    QAVEventGeneratorListener writerAutoAckDelayUpdate;
    QAVEventGeneratorListener sampleRemoved;
    QAVEventGeneratorListener instanceReplaced;
    QAVEventGeneratorListener unblockWriter;
    QAVEventGeneratorListener cleanup;  // the participant's periodic clean-up, run on the event thread
};

constexpr int32_t PRES_PS_SERVICE_OBJECT_ID_KIND_COUNT = 18;
constexpr uint32_t PRES_PS_SERVICE_OBJECT_ID_FIRST = 0x800000;

struct PRESPsService {
    PRESService base;  // the operations every holder of the service calls; first

    // context
    PRESParticipant *participant;
    REDADatabase *database;
    REDAExclusiveArea *serviceExclusiveArea;         // also the default area of groups
    REDAExclusiveArea *remoteEndpointExclusiveArea;  // remote endpoint records are asserted under it
    REDAExclusiveArea *semaphoreTableExclusiveArea;
    REDAWorkerFactory *workerFactory;
    COMMENDFacade *facade;
    // Written by enable and shutdown on the application's thread, read by the event thread.
    std::atomic<int32_t> enabled;
    // Moves at every assertion and removal of a remote writer record, under its area: a reader
    // match's copy of its remote writer's strength taken at another value is taken again.
    std::atomic<uint32_t> remoteWriterChanges;

    // kept settings of the property
    PRESPsServiceAllocation allocation[PRES_PS_SERVICE_READ_CONDITION];  // in the property's order
    REDAFastBufferPoolGrowthProperty readConditionAllocation;
    REDAFastBufferPoolGrowthProperty queryConditionAllocation;
    int32_t maxGatherDestinations;
    int32_t contentfilterPropertyMaxLength;
    int32_t writerPropertyListMaxLength;
    int32_t writerPropertyStringMaxLength;
    int32_t readerPropertyListMaxLength;
    int32_t readerPropertyStringMaxLength;
    int32_t channelSeqMaxLength;
    int32_t channelFilterExpressionMaxLength;

    // buffer pools, NULL where the property asks for none
    REDAFastBufferPool *writerGroupGroupDataPool;
    REDAFastBufferPool *readerGroupGroupDataPool;
    REDAFastBufferPool *writerUserDataPool;
    REDAFastBufferPool *writerPropertyPool;
    REDAFastBufferPool *readerUserDataPool;
    REDAFastBufferPool *readerPropertyPool;
    REDAFastBufferPool *readerContentFilterPolicyPool;
    REDAFastBufferPool *readerFilterPropertyPool;
    REDAFastBufferPool *remoteWriterGroupDataPool;
    REDAFastBufferPool *remoteWriterTopicDataPool;
    REDAFastBufferPool *remoteWriterUserDataPool;
    REDAFastBufferPool *remoteReaderGroupDataPool;
    REDAFastBufferPool *remoteReaderTopicDataPool;
    REDAFastBufferPool *remoteReaderUserDataPool;
    REDAFastBufferPool *readConditionPool;
    REDAFastBufferPool *queryConditionPool;
    REDAFastBufferPool *writerGroupWaitForPool;
    REDAFastBufferPool *writerInlineQosPool;
    REDAFastBufferPool *writerLocatorFilterPolicyPool;
    REDAFastBufferPool *writerLocatorFilterPropertyPool;
    REDAFastBufferPool *locatorFilterMatchStatusPool;

    // usage counts, compared with the maximal counts of the allocation settings
    int32_t count[PRES_PS_SERVICE_ENTITY_CLASS_COUNT];

    PRESPsServiceUserObjectSettings userObject[PRES_PS_SERVICE_USER_OBJECT_KIND_COUNT];

    // the reliability engine's services, made by PRESPsService_enable
    COMMENDWriterService *beWriterService;
    COMMENDReaderService *beReaderService;
    COMMENDWriterService *srWriterService;
    COMMENDReaderService *srReaderService;
    COMMENDWriterService *anonWriterService;
    COMMENDReaderService *anonReaderService;

    // tables with their cursor-per-worker objects
    PRESPsServiceTable writerTable;                      // "pres psWriter", 5 cursors
    PRESPsServiceTable readerTable;                      // "pres psReader", 4
    PRESPsServiceTable remoteReaderTable;                // "pres psRemoteReader", 2
    PRESPsServiceTable remoteWriterTable;                // "pres psRemoteWriter", 2
    PRESPsServiceTable writerMatchingRemoteReaderTable;  // 2
    PRESPsServiceTable readerMatchingRemoteWriterTable;  // 2
    PRESPsServiceTable readerGroupTable;                 // "pres psReaderGroup", 3
    PRESPsServiceTable writerGroupTable;                 // "pres psWriterGroup", 3
    PRESPsServiceTable semaphoreTable;                   // "pres semaphore", 1
    PRESPsServiceTable filteredWriterRemoteReaderTable;  // 2
    REDAObjectPerWorker *workerSemaphorePerWorker;       // each worker's binary semaphore

    // next object-id suffix of each endpoint kind (see PRESPsService_getUniqueId)
    uint32_t objectIdCounter[PRES_PS_SERVICE_OBJECT_ID_KIND_COUNT];
    uint32_t writerGroupIdCounter;
    uint32_t readerGroupIdCounter;

    // timed-event state: minimum leases, the reader check period and its cap, epochs
    QAVClockTime minAutomaticWriterLease;
    QAVClockTime minManualByParticipantWriterLease;
    QAVClockTime minReaderLease;
    QAVClockTime readerCheckPeriod;
    QAVClockTime furtherEventTime;
    QAVClockTime readerCheckCap;  // the property's maximum liveliness-loss detection period
    // The smallest lease of the remote writers the local readers match (the last check's walk,
    // lowered by every remote writer asserted since): the reader check runs at least four times
    // per such lease, so a silent remote participant is found within its own lease and a quarter,
    // whatever the cap.
    QAVClockTime minRemoteWriterLease;
    QAVClockTime lastEventTime;
    uint32_t readerLivelinessEpoch;
    uint32_t manualByParticipantEpoch;
    uint32_t manualByTopicEpoch;

    // listeners
    void *localEndpointConfigListener;
    void *remoteEndpointConfigListener;
    PRESPsServiceListener *serviceListener;
    uint32_t serviceListenerMask;

    // what the reliability engine and the event thread call back
    COMMENDReaderSampleListener readerSampleListener;
    COMMENDReaderSampleListener anonReaderSampleListener;
    COMMENDReaderActivityListener readerActivityListener;
    COMMENDWriterSampleListener writerSampleListener;
    COMMENDWriterActivityListener writerActivityListener;
    COMMENDWriterStatusListener writerStatusListener;
    PRESPsServiceEventListeners eventListeners;

    // partition settings
    int32_t partitionMaxCumulativeCharacters;
    int32_t defaultPartitionMatchesAll;
    int32_t wildcardsExcludeDefaultPartition;
    REDAWeakReference partitionTable;
    REDACursorPerWorker *partitionCursorPerWorker;        // the first cursor
    REDACursorPerWorker *partitionSecondCursorPerWorker;  // the second, for matching

    PRESPsServiceFinalizeCallbacks finalizeCallbacks;
    // The callbacks that every reader queue runs on the private tail of its sample infos (NULL:
    // none), kept by address.
    const PRESPsReaderQueueInfoCallbacks *readerQueueValue;
    void *statusListener;  // of the participant's monitoring; NULL while it is off

    PRESPsWriterHistoryPluginList writerHistoryPluginList;

    // The transports installed when the service was enabled: enabling a writer runs inside the
    // service's area, above the level at which the transport configurator may be asked.
    int32_t installedTransportCount;
    VORN_Transport_Plugin **installedTransports;  // a heap array

    // Batch threads of publishers whose last batch-flushing writer went: asked to stop, and
    // waited for and deleted only by a worker that holds no area, since a flush in progress on
    // such a thread may be waiting for the very area its writer's deletion holds.
    void *retiredBatchThreads;  // a list of PRESPsRetiredBatchThread

    // What a writer blocked on a full history hands to its history driver to be woken, and
    // the callbacks of the writers' history drivers.
    PRESPsServiceWriterUnblockListener writerUnblockListener;
    PRESWriterHistoryDriverWriterCallbacks writerHistoryCallbacks;
};

// ---- the service ----

// NULL, logged, when any table, pool or per-worker object cannot be made; the service starts
// disabled. The finalize callbacks are copied; the status listener is kept by address.
PRESPsService *PRESPsService_new(PRESParticipant *participant, void *ignored,
                                 const PRESPsServiceProperty *property, REDAWorkerFactory *workerFactory,
                                 REDADatabase *database, void *ignored2,
                                 REDAExclusiveArea *serviceExclusiveArea,
                                 REDAExclusiveArea *remoteEndpointExclusiveArea,
                                 REDAExclusiveArea *semaphoreTableExclusiveArea, void *statusListener,
                                 const PRESPsServiceFinalizeCallbacks *finalizeCallbacks,
                                 const PRESPsReaderQueueInfoCallbacks *readerQueueValue,
                                 PRESPsServiceListener *serviceListener, uint32_t serviceListenerMask,
                                 REDAWorker *worker);
// Creates the six reliability-engine services; true at once when already enabled.
bool PRESPsService_enable(PRESService *service, int32_t *failReason, REDAWorker *worker);
bool PRESPsService_enableAllEntities(PRESService *service, int32_t *failReason, REDAWorker *worker);
// Destroys every group that is not exempt, with its endpoints.
bool PRESPsService_destroyAllEntities(PRESService *service, int32_t *failReason, REDAWorker *worker);
// Refused (PRECONDITION_NOT_MET) while a group exists; removes the tables.
bool PRESPsService_shutdown(PRESService *service, int32_t *failReason, REDAWorker *worker);
void PRESPsService_delete(PRESService *service, REDAWorker *worker);

bool PRESPsService_setServiceListener(PRESService *service, PRESPsServiceListener *listener, uint32_t mask);
PRESPsServiceListener *PRESPsService_getServiceListener(PRESService *service);
bool PRESPsService_setLocalEndpointConfigListener(PRESService *service, void *listener, REDAWorker *worker);
void *PRESPsService_getLocalEndpointConfigListener(PRESService *service);
bool PRESPsService_setRemoteEndpointConfigListener(PRESService *service, void *listener, REDAWorker *worker);
void *PRESPsService_getRemoteEndpointConfigListener(PRESService *service);
bool PRESPsService_setStatusListener(PRESPsService *service, void *listener, REDAWorker *worker);

void PRESPsService_getProperty(const PRESPsService *service, PRESPsServiceProperty *property);
// 1 reader groups, 2 writer groups; 0 for another kind.
int32_t PRESPsService_getUserGroupCount(const PRESPsService *service, int32_t groupKind);
bool PRESPsService_lock(PRESPsService *service, int32_t *failReason, void *ignored, REDAWorker *worker);
bool PRESPsService_unlock(PRESPsService *service, int32_t *failReason, void *ignored, REDAWorker *worker);
// The next object-id suffix of the kind; 0, logged, for a kind that is no endpoint. The caller
// holds the lock of the endpoint's table.
uint32_t PRESPsService_getUniqueId(PRESPsService *service, uint32_t kind);

// Creates "pres partition" (key: the text with its terminator in partitionMaxCumulativeCharacters
// octets, shorter texts first, equal lengths bytewise; read-write area: the reference count)
// and its two cursor-per-worker objects.
bool PRESPsQosTable_createPartitionTable(PRESPsService *service, const PRESPsServiceProperty *property,
                                         REDADatabase *database, REDAExclusiveArea *tableExclusiveArea,
                                         REDAWorker *worker);
// Removes the table and frees its cursors; nothing when it was never made.
void PRESPsQosTable_deletePartitionTable(PRESPsService *service, REDAWorker *worker);

// True, with the record's reference, when the text has a record; no reference is added.
bool PRESPsQosTable_lookupPartition(PRESPsService *service, REDAWeakReference *referenceOut,
                                    const PRESPartitionQosPolicy *partition, REDAWorker *worker);
// One more reference to the text's record, made with count 1 when there is none.
// referenceOut may be NULL.
bool PRESPsQosPolicy_addPartition(PRESPsService *service, int32_t *failReason,
                                  REDAWeakReference *referenceOut, const PRESPartitionQosPolicy *partition,
                                  REDAWorker *worker);
bool PRESPsQosTable_incrementPartitionReferenceCount(PRESPsService *service,
                                                     const REDAWeakReference *reference, REDAWorker *worker);
// One reference less; the record goes with the last one. The caller then sets its reference
// to REDA_WEAK_REFERENCE_INVALID.
bool PRESPsQosTable_removePartition(PRESPsService *service, const REDAWeakReference *reference,
                                    REDAWorker *worker);
// The record's text and length into the destination, which needs room for the text, its
// terminator and one octet more.
bool PRESPsQosTable_copyPartitionString(PRESPsService *service, PRESPartitionQosPolicy *destination,
                                        const REDAWeakReference *reference, REDAWorker *worker);
// Whether the two partitions (first the writer's, second the reader's) match under the
// service's two switches; false after a failure.
bool PRESPsQosTable_hasMatchingStringElement(PRESPsService *service, const REDAWeakReference *first,
                                             const REDAWeakReference *second, char separator,
                                             REDAWorker *worker);

// Makes the holder's reference designate the property's partition: an empty property drops
// it, the same partition keeps it (and its count), another one takes a new reference before
// dropping the old. A text too long for the key is refused without a message.
bool PRESPsService_copyPartitionFromProperty(PRESPsService *service, REDAWeakReference *reference,
                                             const PRESPartitionQosPolicy *partition, REDAWorker *worker);
// The referenced text into the property; length 0 when the reference designates none.
bool PRESPsService_copyPartitionToProperty(PRESPsService *service, PRESPartitionQosPolicy *partition,
                                           const REDAWeakReference *reference, REDAWorker *worker);

// A reference that designates no partition: no manager or index -1.
inline bool PRESPsService_isNoPartition(const REDAWeakReference *reference) {
    return reference->manager == nullptr || reference->index == -1;
}

// The user object (the layer above's record) and the status condition of a presentation topic,
// writer or reader group, writer or reader, told apart by the kind of the GUID's object id.
void *PRESEntity_getUserObject(const void *entity);
PRESStatusCondition *PRESEntity_getStatusCondition(void *entity);
