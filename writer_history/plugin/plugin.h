#pragma once
// The writer-history plug-in interface: the table of operations through which a writer's
// history driver reaches its history, and the records that cross it.
//
// A plug-in table is shared by every history of a participant and keeps no per-history
// state; create_history returns an opaque handle that every later operation receives. The
// driver calls all operations of one history from inside the writer's exclusive area, one
// at a time, so a plug-in takes no lock for a history, and the callbacks it makes into the
// driver run inside the call that triggered them.
//
// Loans: every sample handed out (add_sample, find_sample, flush_batch, a sample walk) and
// every instance handed out (find_instance without its flag, an instance walk) carries a
// loan that the caller gives back (return_sample_loan, return_instance_loan, the next step
// or the end of the walk). The history keeps a lent record allocated until then.

#include <cstdint>

#include "platform/log/log.h"
#include "platform/osapi/clock.h"
#include "platform/reda/sequence_number.h"
#include "wire/cdr/key_hash.h"
#include "wire/cdr/rtps_primitives.h"
#include "wire/cdr/type_plugin.h"

struct QAVCdrStream;
struct REDAFastBufferPool;

// ---- log: module 0x16 ----

// Submodule bits of QAVLog_g_maskWriterHistory: the in-memory history prints when either is
// on, its session manager only with the second.
constexpr uint32_t WRITERHISTORY_SUBMODULE_MASK_MEMORY = 0x1000;
constexpr uint32_t WRITERHISTORY_SUBMODULE_MASK_SESSION = 0x2000;

extern const QAVLogMessageTemplate WRITERHISTORY_INSTANCE_NOT_FOUND;            // 0x02161000
extern const QAVLogMessageTemplate WRITERHISTORY_SAMPLE_NOT_FOUND;              // 0x02161001
extern const QAVLogMessageTemplate WRITERHISTORY_OUT_OF_ORDER;                  // 0x02161002
extern const QAVLogMessageTemplate WRITERHISTORY_LIFESPAN_EXPIRED;              // 0x02161003
extern const QAVLogMessageTemplate WRITERHISTORY_WRITER_HISTORY_FULL;           // 0x02161004
extern const QAVLogMessageTemplate WRITERHISTORY_RESOURCE_CONTENTION;           // 0x02161005
extern const QAVLogMessageTemplate WRITERHISTORY_OUT_OF_RESOURCES;              // 0x02161006
extern const QAVLogMessageTemplate WRITERHISTORY_EMPTY_COHERENT_SET;            // 0x02161007
extern const QAVLogMessageTemplate WRITERHISTORY_SAMPLE_DISCARDED;              // 0x02161008
extern const QAVLogMessageTemplate WRITERHISTORY_EXCEEDED_MAX_ENTRIES;          // 0x02163000
extern const QAVLogMessageTemplate WRITERHISTORY_LOANED_ENTRY;                  // 0x02163001
extern const QAVLogMessageTemplate WRITERHISTORY_UNREGISTERED_NOT_FULLY_ACKED;  // 0x02163002
extern const QAVLogMessageTemplate WRITERHISTORY_NO_UNREGISTERED_INSTANCES;     // 0x02163003

// ---- codes, kinds and values ----

constexpr int32_t WRITERHISTORY_PLUGIN_VERSION = 1;

// What every operation returns. A caller treats any other code as an error.
constexpr int32_t WRITERHISTORY_RETCODE_OK = 0;
constexpr int32_t WRITERHISTORY_RETCODE_PRECONDITION_NOT_MET = 1;
constexpr int32_t WRITERHISTORY_RETCODE_ERROR = 2;
constexpr int32_t WRITERHISTORY_RETCODE_HISTORY_FULL = 3;
constexpr int32_t WRITERHISTORY_RETCODE_RESOURCE_CONTENTION = 4;  // room exists only in samples on loan
constexpr int32_t WRITERHISTORY_RETCODE_OUT_OF_RESOURCES = 5;
constexpr int32_t WRITERHISTORY_RETCODE_INSTANCE_NOT_FOUND = 6;
constexpr int32_t WRITERHISTORY_RETCODE_SAMPLE_NOT_FOUND = 7;
constexpr int32_t WRITERHISTORY_RETCODE_OUT_OF_ORDER = 8;
constexpr int32_t WRITERHISTORY_RETCODE_LIFESPAN_EXPIRED = 9;
constexpr int32_t WRITERHISTORY_RETCODE_EMPTY_COHERENT_SET = 10;
constexpr int32_t WRITERHISTORY_RETCODE_UNSUPPORTED = 11;
constexpr int32_t WRITERHISTORY_RETCODE_INSTANCE_HISTORY_FULL = 13;
constexpr int32_t WRITERHISTORY_RETCODE_SAMPLE_DISCARDED = 14;  // no session accepts it: not an error
// An error: what the history keeps its samples in cannot be reached (a durable history's database
// went away). The history says so itself, at most once a second however often it is refused, so
// its callers add no line of their own for it.
constexpr int32_t WRITERHISTORY_RETCODE_UNAVAILABLE = 16;
// An error: the type plug-in refused to serialize the sample (initializeSample's result). Why has
// been said once already, by the plug-in or else by the driver, so the history and its callers
// add no line of their own for it.
constexpr int32_t WRITERHISTORY_RETCODE_SAMPLE_NOT_SERIALIZED = 17;

// The kind given to add_sample and kept in every sample.
constexpr int32_t WRITERHISTORY_SAMPLE_KIND_WRITE = 0;
constexpr int32_t WRITERHISTORY_SAMPLE_KIND_UNREGISTER = 1;
constexpr int32_t WRITERHISTORY_SAMPLE_KIND_DISPOSE = 2;
constexpr int32_t WRITERHISTORY_SAMPLE_KIND_DISPOSE_UNREGISTER = 3;
constexpr int32_t WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET = 4;  // no instance, no data
constexpr int32_t WRITERHISTORY_SAMPLE_KIND_BATCH = 5;             // only made by get_batch_in_progress

constexpr int32_t WRITERHISTORY_HISTORY_KIND_KEEP_LAST = 0;
constexpr int32_t WRITERHISTORY_HISTORY_KIND_KEEP_ALL = 1;
constexpr int32_t WRITERHISTORY_DURABILITY_KIND_VOLATILE = 0;

// The session index that stands for the whole history where an operation allows it.
constexpr int32_t WRITERHISTORY_SESSION_ALL = -1;

// Which instance is given up when the instance limit is reached.
constexpr int32_t WRITERHISTORY_REPLACE_UNREGISTERED = 0;
constexpr int32_t WRITERHISTORY_REPLACE_ALIVE = 1;
constexpr int32_t WRITERHISTORY_REPLACE_DISPOSED = 2;
constexpr int32_t WRITERHISTORY_REPLACE_ALIVE_THEN_DISPOSED = 3;
constexpr int32_t WRITERHISTORY_REPLACE_DISPOSED_THEN_ALIVE = 4;
constexpr int32_t WRITERHISTORY_REPLACE_ALIVE_OR_DISPOSED = 5;

// ---- records ----

// length octets at pointer: serialized data, a key, a cookie, sample information.
struct WriterHistoryBuffer {
    int32_t length;
    char *pointer;
};

// How many records a history allocates at start, at most (-1 unlimited) and per growth step.
struct WriterHistoryAllocationSettings {
    int32_t initial;
    int32_t maximal;
    int32_t increment;
};

// The largest serialized sample or key of one encapsulation.
struct WriterHistorySizeAndAlignment {
    int32_t size;
    int32_t alignment;
};

// Given to create_history and copied whole. Durations: seconds 0x7FFFFFFF is infinite.
// -1 means unlimited for every limit. The pointers must stay valid for the history's life.
struct WriterHistoryProperty {
    int32_t keyless;  // 1: the history holds exactly one instance whatever the key hash
    WriterHistoryAllocationSettings samples;
    WriterHistoryAllocationSettings instances;
    int32_t maxSamplesPerInstance;
    int32_t instanceHashBuckets;
    int32_t bestEffortSynchronous;  // a sample is reclaimable once its loan is back
    int32_t keepLastReplacesUnacknowledged;
    QAVClockTime deadlinePeriod;
    int32_t historyKind;  // WRITERHISTORY_HISTORY_KIND_*
    int32_t historyDepth;
    int32_t durabilityKind;  // 0 volatile: acknowledged samples go at once
    QAVClockTime lifespan;
    int32_t inlineQosMaxSize;
    int32_t inlineQosAlignment;
    QAVClockTime minSampleKeepDuration;
    QAVClockTime maxSampleKeepDuration;
    int32_t adaptiveSampleKeepDuration;
    QAVClockTime sampleMinSeparation;  // carried, not read by the in-memory history
    int32_t sessionCount;              // at least 1
    int32_t nonCacheableSessionCount;
    const int32_t *nonCacheableSessionIds;
    int32_t batching;
    int32_t batchMaxDataBytes;
    int32_t batchDataAlignment;
    int32_t batchMaxSamples;
    int32_t batchMaxMetaDataBytes;
    int32_t batchMetaDataAlignment;
    int32_t initialBatches;
    int32_t maxBatches;
    int32_t reserved;  // -1
    int32_t bySourceTimestamp;
    QAVClockTime sourceTimestampTolerance;
    int32_t encapsulationCount;
    // A non-zero getMode (serialized on demand) or zeroCopy means the history draws no data
    // buffer for that encapsulation.
    const PRESPsServiceEncapsulationInfo *encapsulations;
    const WriterHistorySizeAndAlignment *maxSampleSizes;
    const WriterHistorySizeAndAlignment *maxKeySizes;  // size 0: samples carry no serialized key
    int32_t cookieMaxLength;                           // 0 or less: no cookie pool
    int32_t instanceReplacement;                       // WRITERHISTORY_REPLACE_*
    int32_t replaceEmptyInstances;
    // 1: an unregister carries the instance's serialized key, as a dispose does, so it takes a
    // data buffer of maxKeySizes (the key hash is a digest no reader can turn back into the key).
    int32_t unregisterCarriesKey;
};

// Every plug-in's instance record begins with this; the driver copies keyHash as it stands.
struct WriterHistoryInstance {
    MIGKeyHash keyHash;
    WriterHistoryBuffer inlineKeyData;  // keyData's storage when there is one encapsulation
    WriterHistoryBuffer *keyData;       // one per encapsulation, filled by initializeInstance
    int32_t registered;                 // 0 once unregistered
    // 1 once disposed, until written again: the writer's deletion unregisters such an instance
    // rather than dispose it twice. Kept by the plug-in.
    int32_t disposed;
    // Sessions known to accept every sample of the instance (a cacheable evaluation); a batching
    // driver sends the instance's samples to them. Kept by the history.
    int32_t cachedSessionCount;
    int32_t *cachedSessions;
};

// What get_batch_in_progress hangs on a batch sample for the driver.
struct WriterHistoryBatchStatus {
    REDASequenceNumber virtualSn;
    uint16_t *encapsulationKinds;  // one per encapsulation
};

// Bytes of sample information one batch sample group wrote into one session's batch.
struct WriterHistoryBatchSampleInfo {
    int32_t length;
    int32_t start;
};

// The serialized data of one encapsulation; the driver writes the length it used.
struct WriterHistorySampleData {
    uint16_t encapsulationId;
    WriterHistoryBuffer buffer;
};

// One sample in one session. The history fills its own fields and calls initializeSample;
// the driver fills the fields marked as its own, which the history never reads.
struct WriterHistorySample {
    REDASequenceNumber sn;             // in the session's numbering; first, for the session lists' order
    REDASequenceNumber virtualSn;      // in the history's numbering
    REDASequenceNumber coherentSetSn;  // REDA_SEQUENCE_NUMBER_UNKNOWN outside a coherent set
    MIGKeyHash keyHash;                // 16 zero octets for an end of coherent set and a batch
    QAVClockTime sourceTimestamp;
    unsigned char relatedIdentity[16];
    int32_t driverWords[2];  // the driver's
    uint32_t flags;          // the driver's: submessage flags
    uint32_t statusInfo;     // the driver's
    int32_t cookieLength;    // shared by the samples of all sessions of one write
    char *cookie;
    WriterHistorySampleData *serializedData;  // one per encapsulation
    void *userSample;                         // the driver's
    int32_t driverStreamWords[2];             // the driver's
    int32_t inlineQosLength;
    char *inlineQos;  // given with the sample by the history, else drawn by the driver from inlineQosPool
    QAVCdrStream *inlineQosStream;
    REDAFastBufferPool *inlineQosPool;
    int32_t trimPosition;    // the driver's
    int32_t sentinelOffset;  // the driver's
    int32_t driverWords2[2];
    QAVClockTime receptionTime;  // when added (a batch: when flushed); keep duration counts from here
    int32_t batchSampleCount;
    int32_t offsetToLastSn;  // a batch's last history sequence number minus virtualSn
    WriterHistoryBuffer inlineBatchSampleInfo;
    WriterHistoryBuffer *batchSampleInfo;  // one per encapsulation, batches only
    int32_t sessionIndex;
    int32_t kind;
    uint32_t filterMasks[2];  // copied unchanged from add_sample
    WriterHistoryBatchStatus *batchStatus;
    WriterHistoryInstance *instance;  // set by the driver's initializeSample
    int32_t historySessionIndex;      // the index the history's lookups use
    int32_t loanCount;
    int32_t acknowledged;         // no acknowledgement awaited any more
    int32_t keepDurationElapsed;  // no keep duration awaited any more
    int32_t detached;             // not in its session's list
    QAVClockTime keepDurationExpiry;
    int32_t entrySlots;   // slots used in entries
    int32_t liveEntries;  // entries not yet removed from the history
    void *inlineEntry;
    void **entries;     // the history's entries this sample carries: inlineEntry, or a batch's array
    int32_t *refCount;  // shared by the samples of all sessions sharing serializedData
};

struct WriterHistoryStatistics {
    int32_t sampleCount;
    int32_t sampleCountPeak;
};

struct WriterHistoryAttribute {
    const char *name;
    const char *value;
};

struct WriterHistoryAttributeSeq {
    int32_t maximum;
    int32_t length;
    WriterHistoryAttribute *elements;
};

// The value of the first attribute whose name equals name ignoring case; NULL when absent.
const char *WriterHistoryAttributeSeq_getValueByName(const WriterHistoryAttributeSeq *seq, const char *name);
// That attribute itself; NULL when absent.
const WriterHistoryAttribute *WriterHistoryAttributeSeq_findByName(const WriterHistoryAttributeSeq *seq,
                                                                   const char *name);
// Frees the attribute array (not the strings, which the property lists own); the sequence is
// left empty.
void WriterHistoryAttributeSeq_finalize(WriterHistoryAttributeSeq *seq);

// The part of the driver's batch sample group that a history reads. The history lowers
// sampleCount and advances sampleTimes when it drops samples of the group.
struct WriterHistoryBatchSampleGroup {
    void *listOwner;  // the driver's list links
    WriterHistoryBatchSampleGroup *next;
    WriterHistoryBatchSampleGroup *previous;
    int32_t kindCode;  // 0 to 4
    int32_t sampleCount;
    MIGKeyHash keyHash;
    WriterHistoryBuffer inlineSerializedKey;
    WriterHistoryBuffer *serializedKeyArray;  // one per encapsulation; NULL without serialized keys
    QAVClockTime *sampleTimes;                // one per sample, or NULL
    int32_t sessionCount;
    int32_t inlineSessionId;
    int32_t *sessionId;
    WriterHistoryBatchSampleInfo inlineGroupSampleInfo;
    WriterHistoryBatchSampleInfo *groupSampleInfo;  // one per session of sessionId
    int32_t kind;
    uint8_t sampleInfoFlags;
    uint32_t statusInfo;
    int32_t keyHashInInlineQos;
};

// ---- the callbacks the driver lends a history ----

struct WriterHistoryCallbacks;

// Returns an allocator, NULL on failure.
typedef void *(*WriterHistoryCreateBufferPoolFunction)(WriterHistoryCallbacks *callbacks, int32_t bufferSize,
                                                       int32_t alignment, int32_t initialCount);
typedef void (*WriterHistoryDestroyBufferPoolFunction)(void *allocator);
// Non-zero unless the allocator is missing; buffer left {0, NULL} when none is left.
typedef int (*WriterHistoryGetBufferFunction)(void *allocator, WriterHistoryBuffer *buffer,
                                              uint16_t encapsulationId, const void *userSample);
typedef void (*WriterHistoryReturnBufferFunction)(void *allocator, WriterHistoryBuffer *buffer,
                                                  uint16_t encapsulationId);
// The rest return 0 on success.
typedef int32_t (*WriterHistoryInitializeSampleFunction)(WriterHistoryCallbacks *callbacks,
                                                         WriterHistorySample *sample,
                                                         WriterHistoryInstance *instance, int32_t complete,
                                                         int32_t byteOrder, const void *originalWriterInfo,
                                                         const void *userSample);
typedef int32_t (*WriterHistoryFinalizeSampleFunction)(WriterHistoryCallbacks *callbacks,
                                                       WriterHistorySample *sample);
typedef int32_t (*WriterHistoryInitializeInstanceFunction)(WriterHistoryCallbacks *callbacks,
                                                           WriterHistoryInstance *instance, int32_t complete,
                                                           const void *userSample);
typedef int32_t (*WriterHistoryFinalizeInstanceFunction)(WriterHistoryCallbacks *callbacks,
                                                         WriterHistoryInstance *instance);
typedef int32_t (*WriterHistoryCloseBatchFunction)(WriterHistoryCallbacks *callbacks);
// count samples leave the batch sample (the oldest ones of the group).
typedef int32_t (*WriterHistoryFinalizeBatchSampleFunction)(WriterHistoryCallbacks *callbacks,
                                                            WriterHistorySample *batchSample,
                                                            WriterHistoryBatchSampleInfo *groupSampleInfo,
                                                            int32_t count);
typedef int32_t (*WriterHistoryEvaluateSampleFunction)(WriterHistoryCallbacks *callbacks,
                                                       const void *userSample, int32_t sessionIndex,
                                                       int32_t *acceptedOut, int32_t *cacheableOut);
typedef int32_t (*WriterHistoryOnRemoveSampleFunction)(WriterHistoryCallbacks *callbacks,
                                                       const WriterHistoryBuffer *cookie);
typedef int32_t (*WriterHistoryOnReplaceInstanceFunction)(WriterHistoryCallbacks *callbacks,
                                                          const MIGKeyHash *keyHash);
// What is wrong with data, the serialized form in the encapsulation at encapsulationIndex of a
// sample of these submessage flags that a history read back from its own storage: NULL when it
// reads back through the type to exactly its length (its padding aside). A history calls it on
// what it reads back, never on a sample it is given to store; one that gets an answer takes the
// sample as not stored.
typedef const char *(*WriterHistoryCheckStoredDataFunction)(WriterHistoryCallbacks *callbacks, uint32_t flags,
                                                            int32_t encapsulationIndex,
                                                            const WriterHistoryBuffer *data);

// Copied into the history; every function but the buffer ones gets the copy's address.
struct WriterHistoryCallbacks {
    void *listenerData;  // the driver
    WriterHistoryCreateBufferPoolFunction createBufferPool;
    WriterHistoryDestroyBufferPoolFunction destroyBufferPool;  // may be NULL
    WriterHistoryGetBufferFunction getBuffer;
    WriterHistoryReturnBufferFunction returnBuffer;
    WriterHistoryInitializeSampleFunction initializeSample;
    WriterHistoryFinalizeSampleFunction finalizeSample;  // may be NULL
    WriterHistoryInitializeInstanceFunction initializeInstance;
    WriterHistoryFinalizeInstanceFunction finalizeInstance;  // may be NULL
    WriterHistoryCloseBatchFunction closeBatch;
    WriterHistoryFinalizeBatchSampleFunction finalizeBatchSample;
    WriterHistoryEvaluateSampleFunction evaluateSample;  // may be NULL: every sample goes to session 0
    WriterHistoryOnRemoveSampleFunction onRemoveSample;
    WriterHistoryOnReplaceInstanceFunction onReplaceInstance;
    // 1: getBuffer hands out buffers of one size, any one as good as another whatever the
    // encapsulation, length or sample asked for, so the history may keep a sample's buffers for
    // the sample that replaces it rather than returning them and asking again. 0 (the default):
    // every buffer goes back through returnBuffer.
    int32_t interchangeableBuffers;
    WriterHistoryCheckStoredDataFunction checkStoredData;  // may be NULL: nothing is checked
};

// ---- the table ----

struct WriterHistoryPlugin;
// The opaque handle of one history.
typedef void WriterHistoryPluginHistory;

// Arguments after the table in the order of the interface. Optional pointers may be NULL:
// a NULL time means the history's clock, a NULL source timestamp the last one accepted.
// Session lists are (count, indices); WRITERHISTORY_SESSION_ALL stands for the whole history
// where the operation allows it.
typedef int32_t (*WriterHistoryPluginCreateHistoryFunction)(
    WriterHistoryPlugin *plugin, WriterHistoryPluginHistory **historyOut,
    const WriterHistoryProperty *property, const WriterHistoryCallbacks *callbacks, const MIGGuid *writerGuid,
    const WriterHistoryAttributeSeq *attributes, QAVClock *clock, void *opaque);
typedef int32_t (*WriterHistoryPluginDestroyHistoryFunction)(WriterHistoryPlugin *plugin,
                                                             WriterHistoryPluginHistory *history);
typedef int32_t (*WriterHistoryPluginAddSampleFunction)(
    WriterHistoryPlugin *plugin, int32_t *sampleCountOut, WriterHistorySample **samplesOut,
    int32_t *sessionIndicesOut, REDASequenceNumber *firstAvailableSnsOut,
    REDASequenceNumber *firstAvailableVirtualSnsOut, WriterHistoryPluginHistory *history, int32_t kind,
    const MIGKeyHash *keyHash, const QAVClockTime *sourceTimestamp, int32_t byteOrder, const void *userSample,
    const WriterHistoryBuffer *cookie, const uint32_t *filterMasks, const unsigned char *relatedIdentity,
    const void *originalWriterInfo, const QAVClockTime *receptionTime, int32_t mayCreateInstance);
typedef int32_t (*WriterHistoryPluginAddBatchSampleGroupFunction)(WriterHistoryPlugin *plugin,
                                                                  WriterHistoryBatchSampleGroup *group,
                                                                  WriterHistoryPluginHistory *history,
                                                                  const QAVClockTime *groupTimestamp,
                                                                  const QAVClockTime *receptionTime);
typedef int32_t (*WriterHistoryPluginReturnSampleLoanFunction)(WriterHistoryPlugin *plugin,
                                                               int32_t *reclaimedOut,
                                                               WriterHistoryPluginHistory *history,
                                                               WriterHistorySample *sample,
                                                               const QAVClockTime *now);
typedef int32_t (*WriterHistoryPluginFindSampleFunction)(
    WriterHistoryPlugin *plugin, WriterHistorySample **sampleOut, REDASequenceNumber *firstSnOut,
    REDASequenceNumber *lastSnOut, REDASequenceNumber *firstVirtualSnOut,
    REDASequenceNumber *lastVirtualSnOut, WriterHistoryPluginHistory *history, int32_t sessionIndex,
    const REDASequenceNumber *sn, const QAVClockTime *now);
typedef int32_t (*WriterHistoryPluginGetFirstAvailableSnFunction)(
    WriterHistoryPlugin *plugin, REDASequenceNumber *snsOut, REDASequenceNumber *virtualSnsOut,
    WriterHistoryPluginHistory *history, int32_t sessionCount, const int32_t *sessionIndices);
typedef int32_t (*WriterHistoryPluginGetSnsFunction)(WriterHistoryPlugin *plugin, REDASequenceNumber *snsOut,
                                                     WriterHistoryPluginHistory *history,
                                                     int32_t sessionCount, const int32_t *sessionIndices);
typedef int32_t (*WriterHistoryPluginGetFirstNonReclaimableSnFunction)(
    WriterHistoryPlugin *plugin, REDASequenceNumber *snsOut, QAVClockTime *timesOut,
    WriterHistoryPluginHistory *history, int32_t sessionCount, const int32_t *sessionIndices);
typedef int32_t (*WriterHistoryPluginCheckSampleKeepDurationFunction)(
    WriterHistoryPlugin *plugin, int32_t *reclaimedOut, REDASequenceNumber *snsOut,
    QAVClockTime *expiryTimesOut, WriterHistoryPluginHistory *history, int32_t sessionCount,
    const int32_t *sessionIndices, const QAVClockTime *now);
typedef int32_t (*WriterHistoryPluginChangeFirstNonReclaimableSnFunction)(
    WriterHistoryPlugin *plugin, int32_t *reclaimedOut, REDASequenceNumber *firstVirtualSnOut,
    WriterHistoryPluginHistory *history, int32_t sessionIndex, const REDASequenceNumber *sn,
    const QAVClockTime *now);
typedef int32_t (*WriterHistoryPluginMakeSampleReclaimableFunction)(
    WriterHistoryPlugin *plugin, int32_t *reclaimedOut, WriterHistoryPluginHistory *history,
    WriterHistorySample *sample, int32_t sessionIndex, const REDASequenceNumber *sn, const QAVClockTime *now);
typedef int32_t (*WriterHistoryPluginGetNonReclaimableCountFunction)(WriterHistoryPlugin *plugin,
                                                                     int32_t *countsOut,
                                                                     WriterHistoryPluginHistory *history,
                                                                     int32_t sessionCount,
                                                                     const int32_t *sessionIndices);
typedef int32_t (*WriterHistoryPluginSetLifespanFunction)(WriterHistoryPlugin *plugin,
                                                          WriterHistoryPluginHistory *history,
                                                          const QAVClockTime *lifespan,
                                                          const QAVClockTime *now);
typedef int32_t (*WriterHistoryPluginPruneLifespanExpiredSamplesFunction)(WriterHistoryPlugin *plugin,
                                                                          int32_t *prunedOut,
                                                                          WriterHistoryPluginHistory *history,
                                                                          const QAVClockTime *now,
                                                                          int32_t stopAfterFirst);
typedef int32_t (*WriterHistoryPluginHistoryFunction)(WriterHistoryPlugin *plugin,
                                                      WriterHistoryPluginHistory *history);
typedef int32_t (*WriterHistoryPluginBeginSampleIterationFunction)(WriterHistoryPlugin *plugin,
                                                                   WriterHistoryPluginHistory *history,
                                                                   int32_t sessionIndex,
                                                                   const REDASequenceNumber *sn);
typedef int32_t (*WriterHistoryPluginNextSampleFunction)(WriterHistoryPlugin *plugin,
                                                         WriterHistorySample **sampleOut,
                                                         WriterHistoryPluginHistory *history,
                                                         int32_t sessionIndex);
typedef int32_t (*WriterHistoryPluginEndSampleIterationFunction)(WriterHistoryPlugin *plugin,
                                                                 WriterHistoryPluginHistory *history,
                                                                 int32_t sessionIndex);
typedef int32_t (*WriterHistoryPluginRegisterInstanceFunction)(
    WriterHistoryPlugin *plugin, WriterHistoryPluginHistory *history, const MIGKeyHash *keyHash,
    const void *userSample, const QAVClockTime *sourceTimestamp, const QAVClockTime *now);
typedef int32_t (*WriterHistoryPluginUnregisterInstanceFunction)(WriterHistoryPlugin *plugin,
                                                                 WriterHistoryPluginHistory *history,
                                                                 const MIGKeyHash *keyHash,
                                                                 const QAVClockTime *sourceTimestamp,
                                                                 const QAVClockTime *now);
typedef int32_t (*WriterHistoryPluginFindInstanceFunction)(WriterHistoryPlugin *plugin,
                                                           WriterHistoryInstance **instanceOut,
                                                           WriterHistoryPluginHistory *history,
                                                           const MIGKeyHash *keyHash, int32_t withoutLoan);
typedef int32_t (*WriterHistoryPluginReturnInstanceLoanFunction)(WriterHistoryPlugin *plugin,
                                                                 int32_t *removedOut,
                                                                 WriterHistoryPluginHistory *history,
                                                                 WriterHistoryInstance *instance);
typedef int32_t (*WriterHistoryPluginSetDurationFunction)(WriterHistoryPlugin *plugin,
                                                          WriterHistoryPluginHistory *history,
                                                          const QAVClockTime *duration);
typedef int32_t (*WriterHistoryPluginSetSampleKeepDurationFunction)(WriterHistoryPlugin *plugin,
                                                                    WriterHistoryPluginHistory *history,
                                                                    const QAVClockTime *minimum,
                                                                    const QAVClockTime *maximum);
typedef int32_t (*WriterHistoryPluginScaleSampleKeepDurationFunction)(WriterHistoryPlugin *plugin,
                                                                      WriterHistoryPluginHistory *history,
                                                                      int32_t sessionIndex,
                                                                      const QAVClockTime *duration);
typedef int32_t (*WriterHistoryPluginCheckDeadlineFunction)(WriterHistoryPlugin *plugin,
                                                            int32_t *missedCountOut, MIGKeyHash *keyHashOut,
                                                            QAVClockTime *nextDeadlineOut,
                                                            WriterHistoryPluginHistory *history,
                                                            const QAVClockTime *now);
typedef int32_t (*WriterHistoryPluginBeginInstanceIterationFunction)(WriterHistoryPlugin *plugin,
                                                                     WriterHistoryPluginHistory *history,
                                                                     const MIGKeyHash *keyHash);
typedef int32_t (*WriterHistoryPluginNextInstanceFunction)(WriterHistoryPlugin *plugin,
                                                           WriterHistoryInstance **instanceOut,
                                                           WriterHistoryPluginHistory *history);
typedef int32_t (*WriterHistoryPluginFlushBatchFunction)(
    WriterHistoryPlugin *plugin, int32_t *sampleCountOut, WriterHistorySample **samplesOut,
    int32_t *sessionIndicesOut, REDASequenceNumber *firstSnsOut, REDASequenceNumber *firstVirtualSnsOut,
    WriterHistoryPluginHistory *history, int32_t sessionCount, const int32_t *sessionIndices);
typedef int32_t (*WriterHistoryPluginInitializeFunction)(WriterHistoryPlugin *plugin,
                                                         const WriterHistoryAttributeSeq *attributes);
typedef int32_t (*WriterHistoryPluginDestroyFunction)(WriterHistoryPlugin *plugin);
typedef int32_t (*WriterHistoryPluginGetStatisticsFunction)(WriterHistoryPlugin *plugin,
                                                            WriterHistoryStatistics *statisticsOut,
                                                            WriterHistoryPluginHistory *history);
typedef int32_t (*WriterHistoryPluginSetStatisticsFunction)(WriterHistoryPlugin *plugin,
                                                            const WriterHistoryStatistics *statistics,
                                                            WriterHistoryPluginHistory *history);
typedef int32_t (*WriterHistoryPluginGetBatchInProgressFunction)(
    WriterHistoryPlugin *plugin, WriterHistorySample **batchSamplesOut, WriterHistoryPluginHistory *history,
    int32_t sessionCount, const int32_t *sessionIndices, int32_t byteOrder,
    const unsigned char *relatedIdentity, int32_t inCoherentSet, const QAVClockTime *sourceTimestamp,
    const QAVClockTime *now);
typedef int32_t (*WriterHistoryPluginSetSampleKeepDurationModeFunction)(
    WriterHistoryPlugin *plugin, WriterHistoryPluginHistory *history, int32_t sessionCount,
    const int32_t *sessionIndices, int32_t acknowledgementsRequired, int32_t keepDurationMode);
typedef int32_t (*WriterHistoryPluginGetSerializationBufferFunction)(WriterHistoryPlugin *plugin,
                                                                     WriterHistoryBuffer *bufferOut,
                                                                     WriterHistoryPluginHistory *history,
                                                                     uint16_t encapsulationId,
                                                                     const void *userSample);
typedef int32_t (*WriterHistoryPluginReturnSerializationBufferFunction)(WriterHistoryPlugin *plugin,
                                                                        WriterHistoryBuffer *buffer,
                                                                        WriterHistoryPluginHistory *history,
                                                                        uint16_t encapsulationId);
typedef int32_t (*WriterHistoryPluginPurgeInstanceFunction)(WriterHistoryPlugin *plugin,
                                                            WriterHistoryPluginHistory *history,
                                                            const MIGKeyHash *keyHash);

// The version word and the 41 operations in slot order.
struct WriterHistoryPlugin {
    int32_t version;                                                                     // 1
    WriterHistoryPluginCreateHistoryFunction createHistory;                              // 0
    WriterHistoryPluginDestroyHistoryFunction destroyHistory;                            // 1
    WriterHistoryPluginAddSampleFunction addSample;                                      // 2
    WriterHistoryPluginAddBatchSampleGroupFunction addBatchSampleGroup;                  // 3
    WriterHistoryPluginReturnSampleLoanFunction returnSampleLoan;                        // 4
    WriterHistoryPluginFindSampleFunction findSample;                                    // 5
    WriterHistoryPluginGetFirstAvailableSnFunction getFirstAvailableSn;                  // 6
    WriterHistoryPluginGetSnsFunction getLastAvailableSn;                                // 7
    WriterHistoryPluginGetFirstNonReclaimableSnFunction getFirstNonReclaimableSn;        // 8
    WriterHistoryPluginCheckSampleKeepDurationFunction checkSampleKeepDuration;          // 9
    WriterHistoryPluginChangeFirstNonReclaimableSnFunction changeFirstNonReclaimableSn;  // 10
    WriterHistoryPluginMakeSampleReclaimableFunction makeSampleReclaimable;              // 11
    WriterHistoryPluginGetNonReclaimableCountFunction getNonReclaimableSamplesCount;     // 12
    WriterHistoryPluginSetLifespanFunction setLifespan;                                  // 13
    WriterHistoryPluginPruneLifespanExpiredSamplesFunction pruneLifespanExpiredSamples;  // 14
    WriterHistoryPluginHistoryFunction beginCoherentChanges;                             // 15
    WriterHistoryPluginBeginSampleIterationFunction beginSampleIteration;                // 16
    WriterHistoryPluginNextSampleFunction nextSample;                                    // 17
    WriterHistoryPluginEndSampleIterationFunction endSampleIteration;                    // 18
    WriterHistoryPluginRegisterInstanceFunction registerInstance;                        // 19
    WriterHistoryPluginUnregisterInstanceFunction unregisterInstance;                    // 20
    WriterHistoryPluginFindInstanceFunction findInstance;                                // 21
    WriterHistoryPluginReturnInstanceLoanFunction returnInstanceLoan;                    // 22
    WriterHistoryPluginSetDurationFunction setDeadline;                                  // 23
    WriterHistoryPluginSetSampleKeepDurationFunction setSampleKeepDuration;              // 24
    WriterHistoryPluginScaleSampleKeepDurationFunction scaleSampleKeepDuration;          // 25
    WriterHistoryPluginCheckDeadlineFunction checkDeadline;                              // 26
    WriterHistoryPluginBeginInstanceIterationFunction beginInstanceIteration;            // 27
    WriterHistoryPluginNextInstanceFunction nextInstance;                                // 28
    WriterHistoryPluginHistoryFunction endInstanceIteration;                             // 29
    WriterHistoryPluginFlushBatchFunction flushBatch;                                    // 30
    WriterHistoryPluginInitializeFunction initialize;                                    // 31
    WriterHistoryPluginDestroyFunction destroy;                                          // 32
    WriterHistoryPluginGetStatisticsFunction getStatistics;                              // 33
    WriterHistoryPluginSetStatisticsFunction setStatistics;                              // 34
    WriterHistoryPluginGetBatchInProgressFunction getBatchInProgress;                    // 35
    WriterHistoryPluginGetSnsFunction getNextSn;                                         // 36
    WriterHistoryPluginSetSampleKeepDurationModeFunction setSampleKeepDurationMode;      // 37
    WriterHistoryPluginGetSerializationBufferFunction getSerializationBuffer;            // 38
    WriterHistoryPluginReturnSerializationBufferFunction returnSerializationBuffer;      // 39
    WriterHistoryPluginPurgeInstanceFunction purgeInstance;                              // 40
};
