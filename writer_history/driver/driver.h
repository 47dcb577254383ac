#pragma once
// The writer history driver: what stands between one presentation-layer data writer and the
// writer-history plug-in that keeps its samples.
//
// The driver turns the writer's quality of service into the plug-in's history property,
// creates the plug-in's history, serializes samples, keys and inline QoS when the plug-in asks
// for it (through the callbacks it lends), builds batches, keeps per-session acknowledgement
// state, queues the requests of writers that wait for room, and translates the plug-in's codes
// into its own failure reasons. The plug-in is reached only through its table.
//
// Requires, for every operation: the caller holds the writer's exclusive area. The driver
// takes no lock; the plug-in's callbacks into the driver run inside the plug-in call that the
// driver made, on the same thread, so the streams the driver keeps are never used re-entrantly.

#include <cstdint>

#include "platform/osapi/clock.h"
#include "platform/reda/inline_list.h"
#include "platform/reda/sequence_number.h"
#include "wire/cdr/key_hash.h"
#include "wire/cdr/rtps_primitives.h"
#include "wire/cdr/stream.h"
#include "wire/cdr/type_plugin.h"
#include "writer_history/plugin/plugin.h"
#include "writer_history/pres_common/pres_common.h"
#include "writer_history/pres_common/pres_sequence.h"

constexpr int32_t PRES_WHD_DESTINATION_ORDER_BY_SOURCE_TIMESTAMP = 1;

struct REDAFastBufferPool;
struct REDAWorker;

// ---- failure reasons ----

constexpr int32_t PRES_WRITER_HISTORY_DRIVER_FAIL_ERROR = 1;
constexpr int32_t PRES_WRITER_HISTORY_DRIVER_FAIL_RESOURCE_CONTENTION = 2;
constexpr int32_t PRES_WRITER_HISTORY_DRIVER_FAIL_HISTORY_FULL = 3;
constexpr int32_t PRES_WRITER_HISTORY_DRIVER_FAIL_OUT_OF_RESOURCES = 4;
constexpr int32_t PRES_WRITER_HISTORY_DRIVER_FAIL_INSTANCE_NOT_FOUND = 5;
constexpr int32_t PRES_WRITER_HISTORY_DRIVER_FAIL_KEY_HASH = 6;
constexpr int32_t PRES_WRITER_HISTORY_DRIVER_FAIL_TIMESTAMP_ORDER = 7;
constexpr int32_t PRES_WRITER_HISTORY_DRIVER_FAIL_LIFESPAN_EXPIRED = 8;  // the writer treats it as success
constexpr int32_t PRES_WRITER_HISTORY_DRIVER_FAIL_FLUSH_FIRST = 9;
constexpr int32_t PRES_WRITER_HISTORY_DRIVER_FAIL_BATCH_FULL = 10;
constexpr int32_t PRES_WRITER_HISTORY_DRIVER_FAIL_DESERIALIZE_KEY = 11;
constexpr int32_t PRES_WRITER_HISTORY_DRIVER_FAIL_INSTANCE_HISTORY_FULL = 13;
constexpr int32_t PRES_WRITER_HISTORY_DRIVER_FAIL_SEND_WINDOW_FULL = 15;
// The history's store cannot be reached (WRITERHISTORY_RETCODE_UNAVAILABLE): an error the history
// has logged already, at most once a second; the layers above log nothing more for it.
constexpr int32_t PRES_WRITER_HISTORY_DRIVER_FAIL_UNAVAILABLE = 16;
// The type plug-in refused the sample (WRITERHISTORY_RETCODE_SAMPLE_NOT_SERIALIZED): an error
// whose reason has been logged once already; the layers above log nothing more for it.
constexpr int32_t PRES_WRITER_HISTORY_DRIVER_FAIL_NOT_SERIALIZED = 17;
// The history failed (WRITERHISTORY_RETCODE_ERROR): said by the history and by the driver, each
// at most once a second with the count of those not said (a durable history whose disk is full
// fails every write alike); the layers above log nothing more for it.
constexpr int32_t PRES_WRITER_HISTORY_DRIVER_FAIL_SAID = 18;

// The driver's own code for "the sample does not fit the batch", translated like a plug-in code.
constexpr int32_t PRES_WRITER_HISTORY_DRIVER_CODE_BATCH_FULL = 12;
// A plug-in code of a full send window.
constexpr int32_t PRES_WRITER_HISTORY_DRIVER_CODE_SEND_WINDOW_FULL = 15;

// ---- property ----

constexpr int32_t PRES_WRITER_HISTORY_DRIVER_BEST_EFFORT = 1;
constexpr int32_t PRES_WRITER_HISTORY_DRIVER_RELIABLE = 2;
constexpr int32_t PRES_WRITER_HISTORY_DRIVER_REFILTER_ALL = 0;
constexpr int32_t PRES_WRITER_HISTORY_DRIVER_REFILTER_NONE = 1;
constexpr int32_t PRES_WRITER_HISTORY_DRIVER_REFILTER_ON_DEMAND = 2;

// The channel filters of a multi-channel writer: entry i decides whether a sample goes to session
// i. An entry that is not cacheable is evaluated again for every sample of an instance.
typedef PRESLocatorFilterPolicy PRESWriterHistoryDriverFilterEntry;
typedef PRESSequenceLocatorFilterPolicy PRESWriterHistoryDriverFilterPolicy;

// Filled by the presentation service from the writer's QoS and copied whole. -1 is unlimited
// or "compute"; durations are {seconds, 2^-32 fractions}.
struct PRESWriterHistoryDriverProperty {
    int32_t initialSamples;
    int32_t maxSamples;
    int32_t samplesIncrement;
    int32_t maxSamplesPerInstance;
    int32_t instanceHashBuckets;
    int32_t initialInstances;
    int32_t maxInstances;
    int32_t instancesIncrement;
    WriterHistoryAllocationSettings concurrentBlockingThreads;  // sizes the unblock request pool
    int32_t disposeAlsoUnregisters;
    int32_t asynchronousPublication;
    int32_t reliabilityKind;  // PRES_WRITER_HISTORY_DRIVER_BEST_EFFORT or _RELIABLE
    int32_t reserved1;
    int32_t reserved2;
    QAVClockTime deadlinePeriod;
    int32_t historyKind;
    int32_t historyRefilter;  // PRES_WRITER_HISTORY_DRIVER_REFILTER_*
    int32_t historyDepth;
    int32_t durabilityKind;
    int32_t durabilityFlag;        // carried, not read
    int32_t destinationOrderKind;  // PRES_WHD_DESTINATION_ORDER_BY_SOURCE_TIMESTAMP or by reception
    QAVClockTime sourceTimestampTolerance;
    int32_t serviceKind;  // 1: persistence service, samples carry original writer information
    QAVClockTime lifespan;
    void *typePluginQos;                     // the last argument of every type-plug-in serialize call
    int32_t keepLastReplacesUnacknowledged;  // always 1
    int32_t maxSerializedSampleSize;         // -1: ask the type plug-in
    int32_t reserved3;                       // always -1
    int32_t disableInlineKeyHash;
    int32_t disableInlineKeyHashInDispose;
    int32_t disableSerializeKeyInDispose;
    int32_t autoregisterInstances;
    int32_t sessionCount;
    const PRESWriterHistoryDriverFilterPolicy *filterPolicy;  // may be NULL
    int32_t poolBufferMaxSize;
    int32_t batchEnable;
    int32_t batchThreadSafeWrite;  // carried, not read
    int32_t batchEnforceMaxDataBytes;
    int32_t batchMaxDataBytes;
    int32_t batchMaxMetaDataBytes;
    int32_t batchMaxSamples;
    int32_t initialBatches;
    int32_t maxBatches;
    QAVClockTime batchSourceTimestampResolution;
    QAVClockTime minSampleKeepDuration;
    QAVClockTime maxSampleKeepDuration;
    int32_t adaptiveSampleKeepDuration;
    QAVClockTime sampleMinSeparation;
    int32_t cookieMaxLength;
    int32_t sendWindowLimit;  // most non-reclaimable samples per session; 0 or less: no check
    int32_t instanceReplacement;
    int32_t replaceEmptyInstances;
    // What one message of the writer's transports holds of a batch: its data and sample
    // information together, each with its length word (the smallest message size less the RTPS
    // overhead); -1: no bound. A batch that would outgrow it is flushed first, as a larger one
    // could never be sent.
    int32_t batchMaxMessageBytes;
};

// The values the service leaves unset.
extern const PRESWriterHistoryDriverProperty PRES_WRITER_HISTORY_DRIVER_PROPERTY_DEFAULT;

// ---- records the driver hands out or takes ----

// The writer's callbacks: each returns 0 on failure. param is the writer callback parameter.
struct PRESWriterHistoryDriverWriterCallbacks;
typedef int (*PRESWriterHistoryDriverOnSampleRemovedFunction)(
    const PRESWriterHistoryDriverWriterCallbacks *callbacks, const WriterHistoryBuffer *cookie,
    const void *const *param);
typedef int (*PRESWriterHistoryDriverOnInstanceReplacedFunction)(
    const PRESWriterHistoryDriverWriterCallbacks *callbacks, const MIGKeyHash *keyHash,
    const void *const *param);

struct PRESWriterHistoryDriverWriterCallbacks {
    PRESWriterHistoryDriverOnSampleRemovedFunction onSampleRemoved;        // may be NULL
    PRESWriterHistoryDriverOnInstanceReplacedFunction onInstanceReplaced;  // may be NULL
};

// A writer that waits for room. Its first entry is its wake function, which only signals:
// it is called inside the writer's exclusive area.
struct PRESWriterHistoryDriverRequester;
typedef void (*PRESWriterHistoryDriverWakeFunction)(PRESWriterHistoryDriverRequester *requester,
                                                    const unsigned char *key16, REDAWorker *worker);
struct PRESWriterHistoryDriverRequester {
    PRESWriterHistoryDriverWakeFunction wake;
};

struct PRESWriterHistoryDriverUnblockRequest {
    REDAInlineListNode node;  // first
    PRESWriterHistoryDriverRequester *requester;
    unsigned char key[16];
};

// One per session: the batch under construction in that session's batch sample.
struct PRESWriterHistoryDriverBatchBuilder {
    REDASequenceNumber lastSn;   // the last sample written into the batch
    REDASequenceNumber firstSn;  // the batch's first sample
    QAVClockTime receptionTime;
    int32_t sampleCount;
    // Per encapsulation, saved before each sample to undo a sample that does not fit.
    WriterHistoryBuffer *savedSampleInfo;
    WriterHistoryBuffer *savedData;
    int32_t *savedDataPositions;
    QAVCdrStream *dataStreams;      // one per encapsulation, over the batch's data buffers
    QAVCdrStream sampleInfoStream;  // over encapsulation 0's sample-information buffer
};

// ---- the driver ----

struct PRESWriterHistoryDriver {
    WriterHistoryPlugin *plugin;
    WriterHistoryPluginHistory *_whHnd;
    WriterHistoryCallbacks callbacks;
    PRESWriterHistoryDriverWriterCallbacks writerCallbacks;  // onSampleRemoved, onInstanceReplaced
    const void *writerListenerParam[4];
    REDAFastBufferPool *unblockRequestPool;
    REDAInlineList unblockRequestList;  // most recent first
    PRESWriterHistoryDriverProperty property;
    WriterHistoryProperty historyProperty;
    MIGGuid writerGuid;
    void *filterSample;  // made on first need to deserialize stored data: to filter or to check it
    QAVCdrStream *stream;
    QAVCdrStream *batchSampleInfoStream;
    QAVCdrStream *finalizeBatchSampleInfoStream;
    const PRESTypePlugin *typePlugin;
    PRESTypePluginEndpointData typePluginEndpointData;
    int32_t keyKind;
    QAVClock *receptionClock;
    QAVClock *sourceClock;
    QAVCdrStream *parameterStream;  // one per session, for inline QoS
    REDASequenceNumber *lastAcknowledgedSn;
    REDASequenceNumber *lastAsyncPublishedSn;
    REDASequenceNumber nextBatchSn;
    QAVClockTime batchFirstSourceTimestamp;
    QAVClockTime batchFirstReceptionTime;
    unsigned char previousRelatedIdentity[16];
    int32_t previousRelatedIdentitySet;
    int32_t batchCoherentState;
    PRESWriterHistoryDriverBatchBuilder *batchBuilders;  // one per session
    int32_t maxSamplesPerBatch;
    WriterHistorySample **batchInProgress;  // one per session
    int32_t inCoherentSet;
    int32_t maxMetaDataBytes;
    QAVClockTime lastSourceTimestamp;
    QAVClockTime keepDurationTime;  // always infinite
    int32_t flushPending;
    WriterHistoryBatchSampleGroup *currentSampleGroup;
    REDAFastBufferPool **batchSerializedKeyPool;  // one per encapsulation (NULL for key size 0)
    REDAFastBufferPool *batchSerializedKeyArrayPool;
    REDAFastBufferPool *_batchSessionIdPool;
    REDAFastBufferPool *_batchGroupSampleInfoPool;
    REDAFastBufferPool *batchSampleGroupPool;
    int32_t timestampedSampleCount;
    QAVClockTime *sampleTimestamps;  // one per sample of a batch; NULL without per-sample timestamps
    WriterHistoryBatchSampleGroup *closedSampleGroupsFirst;  // awaiting the flush, oldest first
    WriterHistoryBatchSampleGroup *closedSampleGroupsLast;
    int32_t closedSampleGroupCount;
    int32_t alignmentIndependent;
    int32_t sessionCount;
    int32_t *sessionIndices;  // 0 .. sessionCount - 1
    int32_t selectedSessionCount;
    int32_t *selectedSessions;
    int32_t nonCacheableSessionCount;
    int32_t *nonCacheableSessionIds;
    REDAFastBufferPool *serializedSamplePool;
    int32_t encapsulationCount;
    PRESPsServiceEncapsulationInfo *encapsulations;
    WriterHistorySizeAndAlignment *maxSampleSizes;
    WriterHistorySizeAndAlignment *maxKeySizes;
    int32_t hasCdrEncapsulation;
    int32_t cdrEncapsulationIndex;
    int32_t sendWindowMinimum;
    int32_t *sendWindowPerSession;
    // 1: the type's key hash is a digest (its serialized key may exceed 16 octets), from which no
    // reader can recover the key: disposes and unregisters carry the serialized key.
    int32_t keyHashIsDigest;
};

// ---- record, property and creation ----

// The three out arrays receive one sequence number per session. NULL on failure, with nothing
// left allocated (no driver, no history).
PRESWriterHistoryDriver *PRESWriterHistoryDriver_new(
    REDASequenceNumber *firstAvailableSnOut, REDASequenceNumber *lastAvailableSnOut,
    REDASequenceNumber *firstNonReclaimableSnOut, const PRESWriterHistoryDriverProperty *property,
    const MIGGuid *writerGuid, const PRESSequenceProperty *participantPropertyList,
    const PRESSequenceProperty *writerPropertyList, const PRESTypePlugin *typePlugin,
    PRESTypePluginEndpointData typePluginEndpointData, const char *pluginName, WriterHistoryPlugin *plugin,
    int32_t sessionCount, const int32_t *sessionIndices, QAVClock *receptionClock, QAVClock *sourceClock,
    int32_t encapsulationCount, const PRESPsServiceEncapsulationInfo *encapsulations,
    const PRESWriterHistoryDriverWriterCallbacks *writerCallbacks, const void *const *writerCallbackParam,
    void *createHistoryParam);
// Safe on a partly built driver; NULL is ignored.
void PRESWriterHistoryDriver_delete(PRESWriterHistoryDriver *driver);
// For a type without key: registers the single instance. 1, or 0 (logged).
int PRESWriterHistoryDriver_enable(PRESWriterHistoryDriver *driver, void *ignored1, void *ignored2,
                                   const QAVClockTime *time);
int PRESWriterHistoryDriver_getStatistics(PRESWriterHistoryDriver *driver,
                                          WriterHistoryStatistics *statisticsOut);
int32_t PRESWriterHistoryDriver_getKeyKind(const PRESWriterHistoryDriver *driver);
int PRESWriterHistoryDriver_isTypePluginTagged(const PRESWriterHistoryDriver *driver);
int PRESWriterHistoryDriver_isAlignmentIndependent(const PRESWriterHistoryDriver *driver);

// metaDataSize: the estimate of one sample's batch sample information. 0 on failure.
int PRESWriterHistoryDriver_propertyToWriterHistoryProperty(PRESWriterHistoryDriver *driver,
                                                            WriterHistoryProperty *historyProperty,
                                                            const PRESWriterHistoryDriverProperty *property,
                                                            int32_t metaDataSize);
// Logs the plug-in's (or the driver's own 12) code under methodName and returns the failure
// reason.
int32_t PRESWriterHistoryDriver_translateReturnCode(const char *methodName, int32_t code,
                                                    const char *stepName);

// The callbacks lent to the plug-in.
void *PRESWriterHistoryDriver_createBufferPool(WriterHistoryCallbacks *callbacks, int32_t bufferSize,
                                               int32_t alignment, int32_t initialCount);
void PRESWriterHistoryDriver_destroyBufferPool(void *pool);
int PRESWriterHistoryDriver_getBuffer(void *pool, WriterHistoryBuffer *buffer, uint16_t encapsulationId,
                                      const void *userSample);
void PRESWriterHistoryDriver_returnBuffer(void *pool, WriterHistoryBuffer *buffer, uint16_t encapsulationId);
int32_t PRESWriterHistoryDriver_onRemoveSample(WriterHistoryCallbacks *callbacks,
                                               const WriterHistoryBuffer *cookie);
int32_t PRESWriterHistoryDriver_onReplaceInstance(WriterHistoryCallbacks *callbacks,
                                                  const MIGKeyHash *keyHash);

// ---- writing, instances and serialization ----

// The out arrays, byteOrder, relatedIdentity and cookie are add_sample's. 1 when added (or
// discarded for want of a session), 0 with *failReason set.
int PRESWriterHistoryDriver_addWrite(
    PRESWriterHistoryDriver *driver, int32_t *failReason, REDASequenceNumber *firstAvailableSnsOut,
    REDASequenceNumber *firstAvailableHistorySnsOut, WriterHistorySample **samplesOut, int32_t *countOut,
    int32_t *sessionIndicesOut, int32_t byteOrder, const unsigned char *relatedIdentity,
    const MIGOriginalWriterInfo *originalWriterInfo, const void *userSample, PRESInstanceHandle *keyHash,
    const QAVClockTime *sourceTimestamp, const QAVClockTime *receptionTime, const uint32_t *filterMasks,
    const WriterHistoryBuffer *cookie, int skipSendWindowCheck, REDAWorker *worker);
int PRESWriterHistoryDriver_addDispose(PRESWriterHistoryDriver *driver, int32_t *failReason,
                                       REDASequenceNumber *firstAvailableSnsOut,
                                       REDASequenceNumber *firstAvailableHistorySnsOut,
                                       WriterHistorySample **samplesOut, int32_t *countOut,
                                       int32_t *sessionIndicesOut, const unsigned char *relatedIdentity,
                                       const MIGOriginalWriterInfo *originalWriterInfo, const void *keySample,
                                       PRESInstanceHandle *keyHash, const QAVClockTime *sourceTimestamp,
                                       const QAVClockTime *receptionTime, int skipSendWindowCheck,
                                       REDAWorker *worker);
int PRESWriterHistoryDriver_unregisterInstance(
    PRESWriterHistoryDriver *driver, int32_t *failReason, REDASequenceNumber *firstAvailableSnsOut,
    REDASequenceNumber *firstAvailableHistorySnsOut, WriterHistorySample **samplesOut, int32_t *countOut,
    int32_t *sessionIndicesOut, const unsigned char *relatedIdentity, const void *keySample,
    PRESInstanceHandle *keyHash, const QAVClockTime *sourceTimestamp, const QAVClockTime *receptionTime,
    int skipSendWindowCheck, REDAWorker *worker);
int PRESWriterHistoryDriver_registerInstance(PRESWriterHistoryDriver *driver, int32_t *failReason,
                                             PRESInstanceHandle *handleOut, const void *sample,
                                             const QAVClockTime *sourceTimestamp,
                                             const QAVClockTime *receptionTime, REDAWorker *worker);
int PRESWriterHistoryDriver_registerInstanceX(PRESWriterHistoryDriver *driver, int32_t *failReason,
                                              PRESInstanceHandle *handleOut, const unsigned char *handle16,
                                              const QAVClockTime *sourceTimestamp,
                                              const QAVClockTime *receptionTime, REDAWorker *worker);
void PRESWriterHistoryDriver_lookupInstance(PRESWriterHistoryDriver *driver, const void *sample,
                                            PRESInstanceHandle *handleOut);
void PRESWriterHistoryDriver_lookupInstanceX(PRESWriterHistoryDriver *driver, const unsigned char *handle16,
                                             PRESInstanceHandle *handleOut);
int PRESWriterHistoryDriver_getKey(PRESWriterHistoryDriver *driver, int32_t *failReason, void *keySampleOut,
                                   const PRESInstanceHandle *keyHash);
int PRESWriterHistoryDriver_getKeyX(PRESWriterHistoryDriver *driver, int32_t *failReason,
                                    unsigned char *handle16Out, const PRESInstanceHandle *keyHash);
// Gives back the loan of a sample from add, find or flush; wakes the waiting writers when room
// came free.
void PRESWriterHistoryDriver_finish(PRESWriterHistoryDriver *driver, WriterHistorySample *sample,
                                    const QAVClockTime *now, REDAWorker *worker);
void PRESWriterHistoryDriver_beginCoherentChanges(PRESWriterHistoryDriver *driver);
int PRESWriterHistoryDriver_endCoherentChanges(PRESWriterHistoryDriver *driver, int32_t *failReason,
                                               WriterHistorySample **samplesOut, int32_t *countOut,
                                               int32_t *sessionIndicesOut);
void PRESWriterHistoryDriver_setSampleFilterMasks(PRESWriterHistoryDriver *driver,
                                                  WriterHistorySample *sample, const uint32_t *masks);
int PRESWriterHistoryDriver_serializeSample(PRESWriterHistoryDriver *driver, void *ignored1,
                                            WriterHistoryBuffer *buffer, WriterHistorySample *sample,
                                            uint16_t encapsulationId, void *ignored2);
int PRESWriterHistoryDriver_returnSerializationBuffer(PRESWriterHistoryDriver *driver, void *ignored1,
                                                      WriterHistoryBuffer *buffer, uint16_t encapsulationId,
                                                      void *ignored2);
// filter: the remote reader's filter handle, evaluated with the writer's filter-policy
// evaluators; NULL marks the samples for evaluation on demand.
void PRESWriterHistoryDriver_refilter(PRESWriterHistoryDriver *driver, int32_t filterIndex, void *filter,
                                      int32_t sessionCount, const int32_t *sessionIndices);

// The callbacks lent to the plug-in. initializeSample: 0, 1 (kind out of range) or 2.
int32_t PRESWriterHistoryDriver_initializeSample(WriterHistoryCallbacks *callbacks,
                                                 WriterHistorySample *sample, WriterHistoryInstance *instance,
                                                 int32_t complete, int32_t byteOrder,
                                                 const void *originalWriterInfo, const void *userSample);
int32_t PRESWriterHistoryDriver_initializeInstance(WriterHistoryCallbacks *callbacks,
                                                   WriterHistoryInstance *instance, int32_t serializeKey,
                                                   const void *sample);
int32_t PRESWriterHistoryDriver_evaluateSample(WriterHistoryCallbacks *callbacks, const void *userSample,
                                               int32_t filterIndex, int32_t *passOut, int32_t *cacheableOut);
// Deserializes stored data (a key-only payload as a key) into the driver's own sample and compares
// where it ended with the data's length: NULL when whole, else what is wrong.
const char *PRESWriterHistoryDriver_checkStoredData(WriterHistoryCallbacks *callbacks, uint32_t flags,
                                                    int32_t encapsulationIndex,
                                                    const WriterHistoryBuffer *data);

// Where a sample's writer-side filter result lives.
inline uint32_t &PRESWriterHistoryDriver_filteredOutMask(WriterHistorySample *sample) {
    return sample->filterMasks[0];
}
inline uint32_t &PRESWriterHistoryDriver_pendingMask(WriterHistorySample *sample) {
    return sample->filterMasks[1];
}

// ---- batching ----

// 1 when written (or nothing to write), 0 with *failReason (and *flushNeededOut for 9 and 10).
int PRESWriterHistoryDriver_serializeSampleInBatch(PRESWriterHistoryDriver *driver, int32_t *failReason,
                                                   int32_t *flushNeededOut, int32_t kind, int32_t byteOrder,
                                                   const unsigned char *relatedIdentity,
                                                   const MIGOriginalWriterInfo *originalWriterInfo,
                                                   const void *userSample, PRESInstanceHandle *keyHash,
                                                   const QAVClockTime *sourceTimestamp, void *ignored);
int PRESWriterHistoryDriver_flush(PRESWriterHistoryDriver *driver, int32_t *failReason,
                                  REDASequenceNumber *firstAvailableSnsOut,
                                  REDASequenceNumber *firstAvailableHistorySnsOut,
                                  WriterHistorySample **samplesOut, int32_t *countOut,
                                  int32_t *sessionIndicesOut, const QAVClockTime *now,
                                  int skipSendWindowCheck, void *ignored);
WriterHistorySample *PRESWriterHistoryDriver_getBatchState(PRESWriterHistoryDriver *driver,
                                                           int32_t *flushPendingOut);
WriterHistoryBatchSampleGroup *PRESWriterHistoryDriver_getBatchSampleGroup(PRESWriterHistoryDriver *driver,
                                                                           const MIGKeyHash *keyHash,
                                                                           const void *userSample,
                                                                           int hasOriginalWriterInfo,
                                                                           int32_t kind);
void PRESWriterHistoryDriver_returnBatchSampleGroup(PRESWriterHistoryDriver *driver,
                                                    WriterHistoryBatchSampleGroup *group);
// 0, or 12 when the sample does not fit.
int32_t PRESWriterHistoryDriver_initializeSampleInBatch(
    WriterHistoryCallbacks *callbacks, WriterHistorySample *batchSample, const REDASequenceNumber *previousSn,
    const REDASequenceNumber *sn, WriterHistoryInstance *instance, const MIGKeyHash *keyHash,
    const QAVClockTime *timestamp, const MIGOriginalWriterInfo *originalWriterInfo, const void *userSample,
    uint8_t flags, int32_t keyHashFlag, uint32_t status, int32_t maxDataBytes, int32_t sampleCount,
    QAVCdrStream *dataStreams, QAVCdrStream *sampleInfoStream);
int32_t PRESWriterHistoryDriver_closeBatch(WriterHistoryCallbacks *callbacks);
int32_t PRESWriterHistoryDriver_finalizeBatchSample(WriterHistoryCallbacks *callbacks,
                                                    WriterHistorySample *batchSample,
                                                    WriterHistoryBatchSampleInfo *position, int32_t count);

// Sample-information flags of a batched sample (the second octet of its flags word).
constexpr uint8_t PRES_BATCH_SAMPLE_INFO_TIMESTAMP = 0x01;
constexpr uint8_t PRES_BATCH_SAMPLE_INFO_INLINE_QOS = 0x02;
constexpr uint8_t PRES_BATCH_SAMPLE_INFO_SN_OFFSET = 0x04;
constexpr uint8_t PRES_BATCH_SAMPLE_INFO_DATA = 0x08;
constexpr uint8_t PRES_BATCH_SAMPLE_INFO_INVALID = 0x10;
constexpr uint8_t PRES_BATCH_SAMPLE_INFO_KEY = 0x20;

// ---- acknowledgement, repair, blocking and timers ----

int PRESWriterHistoryDriver_addUnblockRequest(PRESWriterHistoryDriver *driver,
                                              PRESWriterHistoryDriverRequester *requester,
                                              const unsigned char *key16, REDAWorker *worker);
void PRESWriterHistoryDriver_removeUnblockRequest(PRESWriterHistoryDriver *driver,
                                                  PRESWriterHistoryDriverRequester *requester,
                                                  const unsigned char *key16, REDAWorker *worker);
void PRESWriterHistoryDriver_serviceUnblockRequests(PRESWriterHistoryDriver *driver, REDAWorker *worker);
int PRESWriterHistoryDriver_changeFirstUnackedSn(PRESWriterHistoryDriver *driver,
                                                 REDASequenceNumber *firstUnackedHistorySnOut,
                                                 const REDASequenceNumber *firstUnackedSn,
                                                 int32_t sessionIndex, const QAVClockTime *now,
                                                 REDAWorker *worker);
int PRESWriterHistoryDriver_assertAckDelayElapsed(PRESWriterHistoryDriver *driver, REDASequenceNumber *snsOut,
                                                  const QAVClockTime *now, int32_t sessionCount,
                                                  const int32_t *sessionIndices, REDAWorker *worker);
int PRESWriterHistoryDriver_completeBeAsynchPubBySample(PRESWriterHistoryDriver *driver,
                                                        WriterHistorySample *sample, int32_t sessionIndex,
                                                        const QAVClockTime *now, REDAWorker *worker);
int PRESWriterHistoryDriver_completeBeAsynchPub(PRESWriterHistoryDriver *driver, const REDASequenceNumber *sn,
                                                int32_t sessionIndex, const QAVClockTime *now,
                                                REDAWorker *worker);
int PRESWriterHistoryDriver_completeBeAsynchPubAndPrior(PRESWriterHistoryDriver *driver,
                                                        const REDASequenceNumber *sn, int32_t sessionIndex,
                                                        const QAVClockTime *now, REDAWorker *worker);
int PRESWriterHistoryDriver_getFirstNonReclaimableSn(PRESWriterHistoryDriver *driver,
                                                     REDASequenceNumber *snOut, QAVClockTime *scratch,
                                                     int32_t sessionCount, const int32_t *sessionIndices);
// 0, or a failure reason.
int32_t PRESWriterHistoryDriver_getNonReclaimableCount(PRESWriterHistoryDriver *driver, int32_t *countsOut,
                                                       int32_t n, const int32_t *sessionIndices);
// The whole history's count (0 when it cannot be read, which is logged).
int32_t PRESWriterHistoryDriver_getNonReclaimableTotal(PRESWriterHistoryDriver *driver);
// The same, asked of the plug-in directly: a reliable writer reads it before and after every
// write, and the two calls in between cost as much as the plug-in's read. A batching writer's
// count is its session 0's, which the call above knows.
inline int32_t PRESWriterHistoryDriver_nonReclaimableTotal(PRESWriterHistoryDriver *driver) {
    const int32_t all = WRITERHISTORY_SESSION_ALL;
    int32_t count = 0;
    if (driver->property.batchEnable != 0 ||
        driver->plugin->getNonReclaimableSamplesCount(driver->plugin, &count, driver->_whHnd, 1, &all) !=
            WRITERHISTORY_RETCODE_OK) {
        return PRESWriterHistoryDriver_getNonReclaimableTotal(driver);
    }
    return count;
}
void PRESWriterHistoryDriver_getSessionMinSns(PRESWriterHistoryDriver *driver, REDASequenceNumber *snOut,
                                              int32_t n, const int32_t *sessionIndices);
void PRESWriterHistoryDriver_updateSendWindow(PRESWriterHistoryDriver *driver, int32_t *minimumOut,
                                              int32_t value, int32_t sessionIndex);
// filter: as for refilter. masksOut (may be NULL): {filteredOutMask, pendingMask}.
int PRESWriterHistoryDriver_requestData(PRESWriterHistoryDriver *driver, WriterHistorySample **sampleOut,
                                        int32_t *foundOut, REDASequenceNumber *firstSnOut,
                                        REDASequenceNumber *lastSnOut, REDASequenceNumber *firstHistorySnOut,
                                        REDASequenceNumber *lastHistorySnOut, const REDASequenceNumber *sn,
                                        const QAVClockTime *now, int32_t filterIndex, uint32_t *masksOut,
                                        void *filter, int32_t sessionIndex, REDAWorker *worker);
int32_t PRESWriterHistoryDriver_pruneLifespanExpiredEntries(PRESWriterHistoryDriver *driver,
                                                            const QAVClockTime *now, int32_t stopAfterFirst);
void PRESWriterHistoryDriver_setLifespan(PRESWriterHistoryDriver *driver, const QAVClockTime *lifespan);
void PRESWriterHistoryDriver_setDeadlinePeriod(PRESWriterHistoryDriver *driver, const QAVClockTime *period);
int PRESWriterHistoryDriver_checkDeadline(PRESWriterHistoryDriver *driver, int32_t *resultOut,
                                          PRESInstanceHandle *keyHashOut, QAVClockTime *nextDeadlineOut,
                                          const QAVClockTime *now);
void PRESWriterHistoryDriver_setSampleKeepDuration(PRESWriterHistoryDriver *driver,
                                                   const QAVClockTime *minimum, const QAVClockTime *maximum);
void PRESWriterHistoryDriver_scaleSampleKeepDuration(PRESWriterHistoryDriver *driver,
                                                     const QAVClockTime *factor);
int PRESWriterHistoryDriver_setSampleKeepDurationMode(PRESWriterHistoryDriver *driver, int32_t sessionCount,
                                                      const int32_t *sessionIndices,
                                                      int32_t acknowledgementsRequired,
                                                      int32_t keepDurationMode);
void PRESWriterHistoryDriver_beginInstanceIteration(PRESWriterHistoryDriver *driver);
WriterHistoryInstance *PRESWriterHistoryDriver_getInstanceIteration(PRESWriterHistoryDriver *driver);
void PRESWriterHistoryDriver_endInstanceIteration(PRESWriterHistoryDriver *driver);
void PRESWriterHistoryDriver_copyInstanceIterationEntry(PRESWriterHistoryDriver *driver,
                                                        PRESInstanceHandle *keyHashOut,
                                                        const WriterHistoryInstance *instance);
