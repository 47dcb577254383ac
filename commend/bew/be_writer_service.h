#pragma once
// The best-effort writer service: the send side for local writers whose reliability is best
// effort. It never repairs and never waits for acknowledgements.
//
// Its central record is the destination group: every sender destination through which at least
// one matched remote reader of a writer is reached gets one group record per writer, and a
// sample goes once per group, never once per reader. A group remembers which readers lie behind
// it (for writer-side content filtering), their smallest time-based-filter separation, the data
// encapsulation chosen for the destination and, for an asynchronous writer, the dispatcher agent
// that sends through it.
//
// Tables (the participant's database, the service's area; records under the writer's area):
// - "bew writer": one per writer, keyed by its object id;
// - "bew remote reader": one per {writer, remote reader GUID};
// - "bew group": one head record {writer, -1, invalid} per writer that sorts before all the
//   writer's groups {writer, maxMessageSize, destination}, so a walk from the head visits the
//   groups in increasing maxMessageSize;
// - "bew writer reader group": one per {writer, remote reader, destination}: the transport
//   classes that reach the destination and the encapsulation ids its locator offers.
// Table locks are taken in the order group, writer (createWriter); writer, remote reader, group,
// writer-reader-group otherwise.
//
// Events and jobs hold no pointers into records: they carry the writer's weak reference (and,
// for the keep-liveliness event, its liveliness epoch). What a writer record points to (its
// encapsulation arrays and its transport pool) is freed when the database finalizes the record,
// once no cursor can still stand on it, not when destroyWriter removes it.

#include <cstdint>

#include "commend/common/handle.h"
#include "commend/common/key.h"
#include "commend/writer/writer_property.h"
#include "commend/writer/writer_service.h"
#include "commend/writer/writer_statistics.h"
#include "platform/event/event_generator.h"
#include "platform/event/token_bucket.h"
#include "wire/netio/alias_list.h"
#include "wire/netio/locator.h"

struct COMMENDFacade;
struct REDACursorPerWorker;
struct REDADatabase;
struct REDAExclusiveArea;
struct REDAFastBufferPool;
struct REDAObjectPerWorker;
struct REDAWorker;

extern const char *const COMMEND_BE_WRITER_TABLE_NAME;               // "bew writer"
extern const char *const COMMEND_BE_REMOTE_READER_TABLE_NAME;        // "bew remote reader"
extern const char *const COMMEND_BE_GROUP_TABLE_NAME;                // "bew group"
extern const char *const COMMEND_BE_WRITER_READER_GROUP_TABLE_NAME;  // "bew writer reader group"

constexpr int32_t COMMEND_BE_REMOTE_READER_DESTINATION_MAX = 4;  // per kind, multicast and unicast
constexpr int32_t COMMEND_BE_GROUP_READER_SLOT_MAX = 4;
// The transport classes a writer-reader-group record keeps of those that reach its destination.
constexpr int32_t COMMEND_BE_TRANSPORT_CLASS_MAX = 8;
constexpr int32_t COMMEND_BE_LOCATOR_ENCAPSULATION_MAX = 10;
// Samples one message of an agent carries at most.
constexpr int32_t COMMEND_BE_AGENT_SAMPLES_PER_MESSAGE = 64;
constexpr uint16_t COMMEND_BE_ENCAPSULATION_NONE = 0xFFFF;
// Filter index of the reader information that leaves the stored one.
constexpr int32_t COMMEND_BE_FILTER_INDEX_UNCHANGED = 0x7FFFFFFE;
// Inline-QoS parameters the writer adds.
constexpr uint16_t COMMEND_BE_PID_DIRECTED_WRITE = 0x0057;
constexpr uint16_t COMMEND_BE_PID_CONTENT_FILTER_INFO = 0x0055;

struct COMMENDBeWriterServiceProperty {
    COMMENDServiceTableProperty writerTableHint;
    COMMENDServiceTableProperty remoteReaderTableHint;
    COMMENDServiceTableProperty groupTableHint;  // also of "bew writer reader group"
    int32_t maxDestinationsPerMessage;
};

// Every table {16, -1, -1} with one bucket, 4 destinations per message.
extern const COMMENDBeWriterServiceProperty COMMEND_BE_WRITER_SERVICE_PROPERTY_DEFAULT;

// A writer's hand-off shortcut: what the hand-off of a sample reads and keeps to learn, without
// going to the writer's record, that the writer has no best-effort reader. It lives while the
// writer's record does (its finalizer frees it), and is read and written only under the
// writer's own area, which the engine writer's record shares with the writer that made it
// (so a reader matched by another thread, which takes that area to count its group, is seen
// by the next hand-off or came after it). The numbers of the samples kept here go to the
// record when the writer gains a group, before anything it sends can name them.
struct COMMENDBeWriterShortcut {
    const int32_t *groupCount;  // in the writer's read-write area
    int32_t kept;               // 1 while lastSn and lastVirtualSn hold numbers the record has not
    REDASequenceNumber lastSn;
    REDASequenceNumber lastVirtualSn;
};

// The writer record's read-only area, fixed at creation (compared as raw memory).
struct COMMENDBeWriterRO {
    int32_t protectInstanceChanges;
    COMMENDPresHandle writerGuid;  // handed to every listener call
    QAVNetioAliasList transportAliases;
    int32_t fragmentationAllowed;
    int32_t fragmentSize;                           // payload octets per DATA_FRAG fragment; 0: none
    QAVEventJobDispatcherTokenBucket *tokenBucket;  // NULL: a synchronous writer
    QAVEventJobDispatcherThread *agentThread;       // runs the group agents of an asynchronous writer
    int32_t maxFragmentBytes;
    int32_t use43LargeDataFormat;
    int32_t encapsulationCount;
    COMMENDEncapsulationInfo *encapsulations;  // heap copy; freed when the record is finalized
    int32_t transportEncapsulationCount;
    COMMENDTransportEncapsulationInfo *transportEncapsulations;  // heap copy, as above
    // Buffers of transportEncapsulationCount plug-in pointers for QAVNetioSender_addDestination;
    // deleted when the record is finalized.
    REDAFastBufferPool *transportPool;
    int32_t rtpsOverhead;
    // Heap, freed with the record; NULL for a writer whose writes must go through the record
    // (an asynchronous one, or one that gives its serialization buffers back after a send).
    COMMENDBeWriterShortcut *shortcut;
};

// The writer record's read-write area (compared as raw memory up to the statistics block).
struct COMMENDBeWriterRW {
    COMMENDLocalWriterStatistics *statistics;  // the block below
    int32_t transportPriority;
    uint32_t livelinessEpoch;  // incremented when the writer is destroyed
    QAVClockTime livelinessPeriod;
    REDASequenceNumber lastSn;
    REDASequenceNumber lastVirtualSn;
    COMMENDWriterSampleListener *sampleListener;  // NULL once destroyed: agents drop its jobs
    COMMENDWriterStatusListener *statusListener;
    int32_t batching;
    int32_t sessions;
    REDAWeakReference headGroup;
    int32_t heartbeatCount;  // incremented before every liveliness HEARTBEAT
    // The writer's groups (past its head record), changed under this record's area as they are
    // made and removed: a write finding none starts no group cursor.
    int32_t groupCount;
    QAVEventJobDispatcherGroup *jobGroup;
    REDASequenceNumber pendingCompletionSn;
    REDASequenceNumber notifiedCompletionSn;
    COMMENDLocalWriterStatistics statisticsBlock;
};

struct COMMENDBeRemoteReaderKey {
    uint32_t writerKey;
    MIGGuid remoteReaderGuid;
};
static_assert(sizeof(COMMENDBeRemoteReaderKey) == 5 * sizeof(uint32_t), "five plain words");

// The remote reader's read-only area, fixed at its first assertion. It is reached through its
// multicast destinations when it has any, else through its unicast ones.
struct COMMENDBeRemoteReaderRO {
    REDAWeakReference multicastDestinations[COMMEND_BE_REMOTE_READER_DESTINATION_MAX];
    int32_t multicastCount;
    int32_t expectsInlineQos;
    REDAWeakReference unicastDestinations[COMMEND_BE_REMOTE_READER_DESTINATION_MAX];
    int32_t unicastCount;
};

struct COMMENDBeRemoteReaderRW {
    COMMENDMatchedSubscriptionStatistics *statistics;  // the block below
    QAVClockTime minimumSeparation;
    unsigned char filterSignature[16];
    int32_t filterIndex;  // 0..31, or COMMEND_FILTER_INDEX_NONE
    uint16_t unicastEncapsulationId[COMMEND_BE_REMOTE_READER_DESTINATION_MAX];
    int32_t unicastEncapsulationIndex[COMMEND_BE_REMOTE_READER_DESTINATION_MAX];
    COMMENDMatchedSubscriptionStatistics statisticsBlock;
};

// {writer object id, maxMessageSize, destination}: the first word unsigned, the second signed,
// then the destination's weak reference.
struct COMMENDBeGroupKey {
    uint32_t writerKey;
    int32_t maxMessageSize;
    REDAWeakReference destination;
};

struct COMMENDBeGroupRW {
    COMMENDMatchedSubscriptionStatistics *statistics;  // the block below (its first 10 pairs)
    QAVClockTime lastSentTimestamp;
    QAVClockTime minimumSeparation;
    // Readers reached through unicast, those expecting inline QoS first.
    REDAWeakReference readerSlots[COMMEND_BE_GROUP_READER_SLOT_MAX];
    int32_t readerCount;  // +1 per unicast reader, -1 per multicast reader
    int32_t slotCount;
    int32_t filteredReaderCount;
    int32_t filteredSinceHeartbeat;
    QAVEventJobDispatcherAgent *agent;
    int32_t inlineQosReaderCount;
    uint16_t encapsulationId;  // COMMEND_BE_ENCAPSULATION_NONE: none chosen
    int32_t encapsulationIndex;
    int32_t encapsulationUsers;
    REDAWeakReference encapsulationChooser;
    COMMENDMatchedSubscriptionStatistics statisticsBlock;
};

// One per {writer, remote reader, destination}; keyed by COMMENDKeyUIntTwoWeakReferences
// {writer object id, reader, destination}. The transport classes are the record's own copy.
struct COMMENDBeWriterReaderGroupRW {
    int32_t transportClassCount;
    int32_t transportClasses[COMMEND_BE_TRANSPORT_CLASS_MAX];
    int32_t encapsulationCount;
    uint16_t encapsulations[COMMEND_BE_LOCATOR_ENCAPSULATION_MAX];
};

// What assertRemoteReader is given as the remote reader's description.
struct COMMENDBeRemoteReaderInfo {
    const QAVNetioLocatorList *unicastLocators;    // at most 4 entries
    const QAVNetioLocatorList *multicastLocators;  // may be NULL; at most 1 entry
    const QAVNetioLocatorList *preferredLocators;  // may be NULL or empty; sorted by address
    int32_t expectsInlineQos;
    int32_t filterIndex;  // 0..31, COMMEND_FILTER_INDEX_NONE or COMMEND_BE_FILTER_INDEX_UNCHANGED
    unsigned char filterSignature[16];
    QAVClockTime minimumSeparation;
};

struct COMMENDBeWriterService {
    COMMENDWriterService operations;  // first: the service is handed out as its table
    REDADatabase *database;
    COMMENDFacade *facade;
    QAVEventGeneratorListener keepLivelinessListener;     // {onKeepLivelinessEvent, the service}
    QAVEventGeneratorListener asynchPubCompleteListener;  // {onAsynchPubCompleteEvent, the service}
    // Three cursors per table of the writers, groups and remote readers, so that one operation
    // can hold a table's cursor while a function it calls opens another; one of the
    // writer-reader-group table.
    REDACursorPerWorker *writerCursorPerWorker[3];
    REDACursorPerWorker *groupCursorPerWorker[3];
    REDACursorPerWorker *remoteReaderCursorPerWorker[3];
    REDACursorPerWorker *writerReaderGroupCursorPerWorker;
    // Per-worker arrays of destinations: two of maxDestinationsPerMessage entries and one of
    // four times as many; and the per-worker room for the inline-QoS parameters write adds.
    REDAObjectPerWorker *destinationArrayPerWorker[3];
    REDAObjectPerWorker *inlineQosPerWorker;
    int32_t maxDestinationsPerMessage;
    int32_t maxDestinationsPerMessageTimes4;
};

// The per-worker room for inline-QoS parameters: one slot per sample a message may carry (the
// generator references the octets until the message is sent).
constexpr int32_t COMMEND_BE_INLINE_QOS_SLOT_SIZE = 128;
struct COMMENDBeInlineQosSlot {
    VORN_Transport_Buffer piece;  // what the sample's piece B points at while lent to a message
    char octets[COMMEND_BE_INLINE_QOS_SLOT_SIZE];
};
struct COMMENDBeInlineQosRoom {
    COMMENDBeInlineQosSlot slots[COMMEND_BE_AGENT_SAMPLES_PER_MESSAGE];
};

// NULL on failure; database, facade, exclusiveArea and worker are required
// ("!precondition\n"). property NULL: COMMEND_BE_WRITER_SERVICE_PROPERTY_DEFAULT.
COMMENDWriterService *COMMENDBeWriterService_new(REDADatabase *database, COMMENDFacade *facade,
                                                 const COMMENDBeWriterServiceProperty *property,
                                                 REDAExclusiveArea *exclusiveArea, REDAWorker *worker);

// The operations of the table. writerProperty is a COMMENDWriterProperty (NULL: a synchronous
// writer without fragmentation, encapsulations or batching); writerHandle is kept as the
// writer's GUID for the listener calls; the activity listener, first numbers and lowest
// unacknowledged number are not used.
bool COMMENDBeWriterService_createWriter(
    COMMENDWriterService *service, REDAWeakReference *writerWR, uint32_t writerKey,
    COMMENDWriterSampleListener *sampleListener, COMMENDWriterActivityListener *activityListener,
    COMMENDWriterStatusListener *statusListener, const COMMENDPresHandle *writerHandle,
    const void *writerProperty, const REDASequenceNumber *firstSn, const REDASequenceNumber *lastSn,
    const REDASequenceNumber *firstVirtualSn, const REDASequenceNumber *lastVirtualSn,
    const REDASequenceNumber *lowestUnackedSn, REDAExclusiveArea *writerExclusiveArea, REDAWorker *worker);
bool COMMENDBeWriterService_setWriterProperty(COMMENDWriterService *service,
                                              const REDAWeakReference *writerWR, const void *writerProperty,
                                              REDAWorker *worker);
bool COMMENDBeWriterService_destroyWriter(COMMENDWriterService *service, uint32_t writerKey,
                                          REDAWorker *worker);
// assertGroup and removeGroup: nothing to do.
bool COMMENDBeWriterService_assertGroup(COMMENDWriterService *service, REDAWeakReference *groupWR,
                                        const REDAWeakReference *writerWR,
                                        const QAVNetioLocator *multicastLocator, REDAWorker *worker);
bool COMMENDBeWriterService_removeGroup(COMMENDWriterService *service, const REDAWeakReference *groupWR,
                                        REDAWorker *worker);
// description: a COMMENDBeRemoteReaderInfo.
bool COMMENDBeWriterService_assertRemoteReader(COMMENDWriterService *service,
                                               const REDAWeakReference *writerWR, void *presReaderRecord,
                                               const MIGGuid *remoteReaderGuid,
                                               const COMMENDPresHandle *remoteReaderHandle,
                                               const void *description, REDAWorker *worker);
bool COMMENDBeWriterService_removeRemoteReader(COMMENDWriterService *service, uint32_t writerKey,
                                               const MIGGuid *remoteReaderGuid, REDAWorker *worker);
bool COMMENDBeWriterService_invalidateRemoteFilterPolicy(COMMENDWriterService *service, uint32_t writerKey,
                                                         const MIGGuid *remoteReaderGuid, REDAWorker *worker);
// completedSn: set only for an asynchronous writer whose sample was not handed to the
// dispatcher; the caller completes that sample's publication itself. filterResult: the two
// content-filter masks {rejected, unknown} or NULL.
bool COMMENDBeWriterService_write(COMMENDWriterService *service, REDASequenceNumber *completedSn,
                                  const REDAWeakReference *writerWR, const REDASequenceNumber *firstSn,
                                  const REDASequenceNumber *firstVirtualSn, MIGGeneratorSample *sample,
                                  const QAVClockTime *now, void *jobParameter, const uint32_t *filterResult,
                                  REDAWorker *worker);
// The writer's hand-off shortcut, or NULL when the writer has none or cannot be reached
// (logged). Valid while the writer's record lives: its owner asks for it again once the
// reference it asked with is no longer the writer's.
COMMENDBeWriterShortcut *COMMENDBeWriterService_getShortcut(COMMENDWriterService *service,
                                                            const REDAWeakReference *writerWR,
                                                            REDAWorker *worker);
// Under the writer's area: true when the writer has no group (no best-effort reader), the
// sample's numbers then kept as write would have kept them and nothing else to do; false, with
// nothing changed, when the sample is to go through write.
bool COMMENDBeWriterShortcut_keepUnsent(COMMENDBeWriterShortcut *shortcut, const MIGGeneratorSample *sample);
// Under the writer's area, on the record being modified: the numbers kept by the shortcut go to
// the record, as the writes they stood for would have put them.
void COMMENDBeWriterShortcut_giveKept(COMMENDBeWriterShortcut *shortcut, COMMENDBeWriterRW *rw);
bool COMMENDBeWriterService_assertLiveliness(COMMENDWriterService *service, const REDAWeakReference *writerWR,
                                             REDAWorker *worker);
void COMMENDBeWriterService_shutdown(COMMENDWriterService *service, REDAWorker *worker);
void COMMENDBeWriterService_delete(COMMENDWriterService *service, REDAWorker *worker);
bool COMMENDBeWriterService_getMatchedDestinations(COMMENDWriterService *service, int32_t *count,
                                                   QAVNetioLocator *locators,
                                                   const REDAWeakReference *writerWR, REDAWorker *worker);
bool COMMENDBeWriterService_getLocalWriterStatistics(COMMENDWriterService *service,
                                                     COMMENDLocalWriterStatistics *statistics,
                                                     const REDAWeakReference *writerWR, int clearChange,
                                                     REDAWorker *worker);
bool COMMENDBeWriterService_getMatchedSubscriptionStatistics(COMMENDWriterService *service,
                                                             COMMENDMatchedSubscriptionStatistics *statistics,
                                                             const MIGGuid *remoteReaderGuid,
                                                             const REDAWeakReference *writerWR,
                                                             int clearChange, REDAWorker *worker);
// The caller's record is added to (zero it before the first call); its first 10 pairs.
bool COMMENDBeWriterService_getMatchedSubscriptionStatisticsByLocator(
    COMMENDWriterService *service, COMMENDMatchedSubscriptionStatistics *statistics,
    const QAVNetioLocator *locator, const REDAWeakReference *writerWR, int clearChange, REDAWorker *worker);
bool COMMENDBeWriterService_setLocalWriterStatistics(COMMENDWriterService *service,
                                                     const COMMENDLocalWriterStatistics *statistics,
                                                     const REDAWeakReference *writerWR, REDAWorker *worker);
bool COMMENDBeWriterService_setMatchedSubscriptionStatistics(
    COMMENDWriterService *service, const COMMENDMatchedSubscriptionStatistics *statistics,
    const MIGGuid *remoteReaderGuid, const REDAWeakReference *writerWR, REDAWorker *worker);
bool COMMENDBeWriterService_setMatchedSubscriptionStatisticsByLocator(
    COMMENDWriterService *service, const COMMENDMatchedSubscriptionStatistics *statistics,
    const QAVNetioLocator *locator, const REDAWeakReference *writerWR, REDAWorker *worker);

// The smallest minimumSeparation among the writer's readers reached through the destination
// (manager and index compared); left unchanged when the writer has no reader at all.
bool COMMENDBeWriterService_calculateMinMs(COMMENDBeWriterService *service, REDAWorker *worker,
                                           QAVClockTime *minimumSeparation, uint32_t writerKey,
                                           const REDAWeakReference *destination);
// Takes the reader out of the group's slots (the last listed slot fills the hole).
bool COMMENDBeWriterService_removeReaderFromGroupSlots(COMMENDBeGroupRW *group,
                                                       const COMMENDBeRemoteReaderRW *reader,
                                                       const REDAWeakReference *readerWR);

// Dispatcher and event callbacks.
// Agent key: {service, group reference}. Returns the part of the budget not used.
int32_t COMMENDBeWriterService_agentFunction(const void *bucketKey, const void *threadKey,
                                             const void *agentKey, int32_t granted,
                                             REDASkiplist *scheduledJobs, REDAWorker *worker);
// Job group listener; the group key is {writer reference, service}.
void COMMENDBeWriterService_asynchPubComplete(QAVEventJobDispatcherGroup *group, const void *groupKey,
                                              const void *jobKey, int32_t event, REDAWorker *worker);
int COMMENDBeWriterService_onAsynchPubCompleteEvent(QAVEventGeneratorListener *listener,
                                                    QAVClockTime *newTime, QAVClockTime *newSnooze,
                                                    const QAVClockTime *now, const QAVClockTime *time,
                                                    const QAVClockTime *snooze, const void *storage,
                                                    REDAWorker *worker);
// Storage: COMMENDBeWriterKeepLivelinessStorage.
int COMMENDBeWriterService_onKeepLivelinessEvent(QAVEventGeneratorListener *listener, QAVClockTime *newTime,
                                                 QAVClockTime *newSnooze, const QAVClockTime *now,
                                                 const QAVClockTime *time, const QAVClockTime *snooze,
                                                 const void *storage, REDAWorker *worker);

struct COMMENDBeWriterKeepLivelinessStorage {
    REDAWeakReference writerWR;
    uint32_t livelinessEpoch;
};

// Posts the keep-liveliness event of the writer, due one liveliness period from now; nothing
// (true) when the period is infinite.
bool COMMENDBeWriterService_postKeepLiveliness(COMMENDWriterService *service,
                                               const REDAWeakReference *writerWR, REDAWorker *worker);

// The writer table's record finalizer: frees what the read-only area points to.
void COMMENDBeWriterService_onWriterFinalized(void *parameter, void *key, void *readOnlyArea,
                                              void *readWriteArea, REDAWorker *worker);
