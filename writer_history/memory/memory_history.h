#pragma once
// The records of the in-memory writer history and the operations its source files share.
//
// An entry is one written, disposed or unregistered sample, one end of a coherent set, or one
// batch group of samples of one instance. It is listed in the history (oldest first) and in its
// instance, and carried by one WriterHistorySample per session that accepted it. An instance is
// in the key-hash index and in one state list (alive, disposed, unregistered, each ordered by
// the last change), and, when empty instances are replaced first, in one empty list.
//
// Counting. sampleCount counts the samples of every allocated entry, including those removed
// from the lists while a session sample carrying them is still on loan: that space comes back
// only with the loan. nonReclaimableCount (history and instance) counts the samples of listed
// entries of kind other than 4 that some session has not let go (nonReclaimableSessions > 0);
// every session's own count covers its listed samples that are not reclaimable. The tests
// check these three levels against the records after every operation.
//
// Removed but held. An entry removed while a sample carrying it is lent keeps its link from
// that sample, joins heldEntries and keeps its instance allocated (removedEntryCount) until
// the last such loan comes back. An instance removed while lent or held leaves the index and
// every list at once, so nothing reaches it by key, and is freed when the last loan or held
// entry goes.
//
// No lock: the driver serializes every call on one history.

#include <cstdint>

#include "platform/osapi/clock.h"
#include "platform/reda/hashed_skiplist.h"
#include "platform/reda/inline_list.h"
#include "platform/reda/sequence_number.h"
#include "platform/reda/skiplist.h"
#include "writer_history/plugin/plugin.h"

struct REDAFastBufferPool;
struct REDAFastBufferPoolSet;
struct WriterHistorySessionManager;
struct WriterHistoryMemoryInstance;

// Codes used between the history's own functions; add_sample and its peers map them.
constexpr int32_t WRITERHISTORY_MEMORY_EXCEEDED_MAX_ENTRIES = 101;
constexpr int32_t WRITERHISTORY_MEMORY_OUT_OF_RESOURCES = 102;
constexpr int32_t WRITERHISTORY_MEMORY_LOANED_ENTRY = 103;
constexpr int32_t WRITERHISTORY_MEMORY_UNREGISTERED_NOT_ACKED = 104;
constexpr int32_t WRITERHISTORY_MEMORY_NO_UNREGISTERED = 105;
constexpr int32_t WRITERHISTORY_MEMORY_NO_REPLACEABLE = 106;
constexpr int32_t WRITERHISTORY_MEMORY_REPLACEMENT_NOT_POSSIBLE = 107;

// One session sample carrying an entry.
struct WriterHistoryMemorySessionSample {
    WriterHistorySample *sample;              // NULL once the link is gone
    int32_t position;                         // of the entry in the sample's entries array
    WriterHistoryBatchSampleInfo sampleInfo;  // the batch group's sample information for that session
};

struct WriterHistoryMemorySampleTime {
    REDAInlineListNode node;  // first
    QAVClockTime time;
};

struct WriterHistoryMemoryEntry {
    REDAInlineListNode historyNode;  // first: the history's entries, or heldEntries once removed
    REDAInlineListNode instanceNode;
    REDASequenceNumber sn;  // a batch entry covers sampleCount numbers from here
    int32_t sampleCount;
    int32_t kind;
    int32_t removed;
    int32_t nonReclaimableSessions;  // 0: reclaimable everywhere
    QAVClockTime receptionTime;      // lifespan counts from here
    WriterHistoryMemoryInstance *instance;
    REDAInlineList *batchSampleTimes;  // oldest first; batch entries only
    int32_t sessionSampleCount;
    WriterHistoryMemorySessionSample *sessionSamples;
    int32_t sessionSampleCapacity;  // elements of sessionSamples, for its pool set
    // The link of a write stored for one session (the common case): sessionSamples points here
    // and nothing is got from the pool set for it.
    WriterHistoryMemorySessionSample singleSessionSample;
};

struct WriterHistoryMemoryInstance {
    WriterHistoryInstance parent;  // key hash, key data, registered, cached sessions
    int32_t sampleCount;
    QAVClockTime disposeTime;
    QAVClockTime lastWriteTimestamp;
    QAVClockTime unregisterTime;
    QAVClockTime lastUpdateTime;  // the deadline counts from here
    QAVClockTime lastDeadlineMissTime;
    REDAInlineListNode stateNode;
    REDAInlineListNode emptyNode;
    int32_t loanCount;
    int32_t removed;  // out of the index; freed at the last loan or held entry
    int32_t nonReclaimableCount;
    int32_t inlineSessionSlot;
    REDAInlineList entries;     // oldest first
    int32_t removedEntryCount;  // removed entries still held by a loan that point here
};

struct WriterHistoryMemoryHistory;

typedef int32_t (*WriterHistoryMemoryDropSamplesFunction)(WriterHistoryMemoryHistory *history,
                                                          int32_t *droppedOut, int32_t count,
                                                          WriterHistoryMemoryInstance *instance,
                                                          const QAVClockTime *now);
typedef int32_t (*WriterHistoryMemoryRemoveEntryFunction)(WriterHistoryMemoryHistory *history,
                                                          int32_t *freedOut, WriterHistoryMemoryEntry *entry,
                                                          int32_t removeUnregisteredInstance, int32_t notify);

struct WriterHistoryMemoryHistory {
    WriterHistoryProperty property;
    REDASkiplistDescription instanceSkiplistDescription;
    int32_t instanceSkiplistDescriptionCreated;
    REDAInlineList entries;  // oldest first
    REDAHashedSkiplist *instances;
    // The instance walk: the instance it lent last (its node while it stays in the index), and
    // the instance to return first.
    REDASkiplistNode *instanceWalkCursor;
    WriterHistoryMemoryInstance *instanceWalkStart;
    WriterHistoryStatistics *statistics;
    int32_t sampleCount;
    int32_t instanceCount;
    int32_t nonReclaimableCount;
    REDASequenceNumber nextSn;
    REDASequenceNumber coherentSetFirstSn;
    int32_t inCoherentSet;
    int32_t depthBounded;
    QAVClockTime lastSourceTimestamp;
    QAVClock *clock;
    MIGGuid writerGuid;
    WriterHistoryMemoryEntry coherentEndEntry;
    WriterHistoryCallbacks callbacks;
    WriterHistoryMemoryInstance *singleInstance;
    // The instance a keyed lookup last found: a writer mostly writes one instance again, and
    // the key compare is cheaper than the hashed walk. Only ever an instance in the index:
    // taking an instance out of the index forgets it.
    WriterHistoryMemoryInstance *lastFoundInstance;
    WriterHistorySessionManager *sessionManager;
    int32_t *sessionIds;
    int32_t nonCacheableSessionCount;
    int32_t *nonCacheableSessionIds;
    int32_t *nonCacheableSessionIdsMap;
    REDAInlineList disposedInstances;
    REDAInlineList aliveInstances;
    REDAInlineList unregisteredInstances;
    REDAInlineList emptyDisposedInstances;
    REDAInlineList emptyAliveInstances;
    REDAInlineList emptyUnregisteredInstances;
    REDAFastBufferPoolSet *sessionSampleInfoPoolSet;
    REDAFastBufferPool *sessionIdArrayPool;
    REDAFastBufferPool *keyedEntryPool;
    REDAFastBufferPool *keyDataArrayPool;
    REDAFastBufferPool **keyedDataPoolArray;
    REDAFastBufferPool *entryPool;
    REDAFastBufferPool *virtualSampleInfoPool;
    REDAFastBufferPool *virtualSampleInfoListPool;
    WriterHistoryMemoryDropSamplesFunction dropSamples;
    WriterHistoryMemoryRemoveEntryFunction removeEntry;
    WriterHistoryMemoryInstance *instanceWalkCurrent;  // lent by the walk, NULL when none
    REDAInlineList heldEntries;                        // removed entries a loan still holds
    REDAInlineList removedInstances;                   // out of the index, still lent or held (stateNode)
    WriterHistorySample *pinnedSample;                 // being worked on: not finished under the caller
    // The sample of the entry a keep-last write has just replaced, still listed in its session
    // for the write's own sample to take over (refillSample); NULL outside addSample.
    WriterHistorySample *keptSample;
};

// ---- shared helpers (memory_plugin.cpp) ----

#define WriterHistoryMemoryPlugin_log(level, ...)                                                   \
    QAVLog_logIf(QAVLog_g_maskWriterHistory,                                                        \
                 WRITERHISTORY_SUBMODULE_MASK_MEMORY | WRITERHISTORY_SUBMODULE_MASK_SESSION, level, \
                 __VA_ARGS__)

#define WriterHistoryMemoryPlugin_logError(method, ...) \
    WriterHistoryMemoryPlugin_log(QAVLog_LEVEL_ERROR, method, __VA_ARGS__)
#define WriterHistoryMemoryPlugin_logWarning(method, ...) \
    WriterHistoryMemoryPlugin_log(QAVLog_LEVEL_WARNING, method, __VA_ARGS__)

// "!precondition\n" and the platform's hook; returns 1.
int32_t WriterHistoryMemoryPlugin_preconditionFailed(const char *method);
// The given time, or the history's clock.
void WriterHistoryMemoryPlugin_now(WriterHistoryMemoryHistory *history, QAVClockTime *nowOut,
                                   const QAVClockTime *given);
// The order check of a history kept by source timestamp: true when the timestamp is not older
// than the last one, or older within the tolerance (it then takes the last one); false, with the
// warning "out of order" logged for method, when it is older by more.
bool WriterHistoryMemoryPlugin_orderTimestamp(const WriterHistoryMemoryHistory *history,
                                              QAVClockTime *timestamp, const char *method);
// Every index is a session of the history (or -1 where allowed).
bool WriterHistoryMemoryPlugin_sessionsAreValid(const WriterHistoryMemoryHistory *history, int32_t count,
                                                const int32_t *sessions, bool allowAll);

inline WriterHistoryMemoryHistory *WriterHistoryMemoryPlugin_historyOf(WriterHistoryPluginHistory *history) {
    return static_cast<WriterHistoryMemoryHistory *>(history);
}

inline WriterHistoryMemoryEntry *WriterHistoryMemoryEntry_ofHistoryNode(REDAInlineListNode *node) {
    return node != nullptr ? REDAInlineListNode_getRecord<WriterHistoryMemoryEntry>(node) : nullptr;
}
WriterHistoryMemoryEntry *WriterHistoryMemoryEntry_ofInstanceNode(REDAInlineListNode *node);
WriterHistoryMemoryInstance *WriterHistoryMemoryInstance_ofStateNode(REDAInlineListNode *node);
WriterHistoryMemoryInstance *WriterHistoryMemoryInstance_ofEmptyNode(REDAInlineListNode *node);

inline bool WriterHistoryMemoryEntry_isReclaimable(const WriterHistoryMemoryEntry *entry) {
    return entry->nonReclaimableSessions == 0;
}
// Some session sample still linked to the entry is lent. Inline: a keep-last write asks it of
// the entry it replaces and again as its loan comes back.
inline bool WriterHistoryMemoryEntry_isLoaned(const WriterHistoryMemoryEntry *entry) {
    for (int32_t i = 0; i < entry->sessionSampleCount; ++i) {
        const WriterHistorySample *sample = entry->sessionSamples[i].sample;
        if (sample != nullptr && sample->loanCount > 0) {
            return true;
        }
    }
    return false;
}
// The entry holds the instance's last samples (at least as many as the instance holds).
bool WriterHistoryMemoryEntry_holdsAll(const WriterHistoryMemoryEntry *entry);
inline bool WriterHistorySample_isReclaimable(const WriterHistorySample *sample) {
    return sample->acknowledged && sample->keepDurationElapsed;
}

// The instance's (or, keyless, the history's) oldest entry of kind other than 4.
WriterHistoryMemoryEntry *WriterHistoryMemoryPlugin_getOldestInstanceEntry(
    WriterHistoryMemoryHistory *history, WriterHistoryMemoryInstance *instance);
// Moves an instance to the end of one state list (or out of them with NULL).
void WriterHistoryMemoryPlugin_moveToStateList(WriterHistoryMemoryHistory *history,
                                               WriterHistoryMemoryInstance *instance, REDAInlineList *list);
// With replaceEmptyInstances: an instance without samples joins the empty list of its state.
void WriterHistoryMemoryPlugin_updateEmptyList(WriterHistoryMemoryHistory *history,
                                               WriterHistoryMemoryInstance *instance);
void WriterHistoryMemoryPlugin_updateStatistics(WriterHistoryMemoryHistory *history);

// ---- adding samples and making room (memory_add.cpp) ----

int32_t WriterHistoryMemoryPlugin_addSample(
    WriterHistoryPlugin *plugin, int32_t *sampleCountOut, WriterHistorySample **samplesOut,
    int32_t *sessionIndicesOut, REDASequenceNumber *firstAvailableSnsOut,
    REDASequenceNumber *firstAvailableVirtualSnsOut, WriterHistoryPluginHistory *history, int32_t kind,
    const MIGKeyHash *keyHash, const QAVClockTime *sourceTimestamp, int32_t byteOrder, const void *userSample,
    const WriterHistoryBuffer *cookie, const uint32_t *filterMasks, const unsigned char *relatedIdentity,
    const void *originalWriterInfo, const QAVClockTime *receptionTime, int32_t mayCreateInstance);
int32_t WriterHistoryMemoryPlugin_addInstance(WriterHistoryMemoryHistory *history,
                                              WriterHistoryMemoryInstance **instanceOut,
                                              const MIGKeyHash *keyHash, const void *userSample,
                                              const WriterHistoryBuffer *serializedKeys,
                                              const QAVClockTime *now);
// The arguments a new session sample is made with.
struct WriterHistoryMemorySampleArguments {
    const MIGKeyHash *keyHash;  // NULL: 16 zero octets
    const QAVClockTime *sourceTimestamp;
    const unsigned char *relatedIdentity;
    const uint32_t *filterMasks;
    const void *userSample;
    const WriterHistoryBuffer *cookie;
    int32_t byteOrder;
    const void *originalWriterInfo;
};
int32_t WriterHistoryMemoryPlugin_getEntry(WriterHistoryMemoryHistory *history, int32_t sessionCount,
                                           const int32_t *sessions, int32_t kind,
                                           WriterHistoryMemoryInstance *instance,
                                           const WriterHistoryMemorySampleArguments *arguments,
                                           const QAVClockTime *now, WriterHistoryMemoryEntry **entryOut,
                                           WriterHistorySample **samplesOut, int32_t *sampleCountOut);
int32_t WriterHistoryMemoryPlugin_addEntryToSessions(
    WriterHistoryMemoryHistory *history, WriterHistoryMemoryEntry *entry, int32_t sessionCount,
    const int32_t *sessions, WriterHistoryMemoryInstance *instance,
    const WriterHistoryMemorySampleArguments *arguments, const QAVClockTime *now,
    WriterHistorySample **samplesOut, int32_t *sampleCountOut);
int32_t WriterHistoryMemoryPlugin_addSampleToWH(WriterHistoryMemoryHistory *history,
                                                WriterHistoryMemoryEntry *entry,
                                                WriterHistoryMemoryInstance *instance);
// The answer to a failed addSampleToWH, logged: instance history full when the entries ran out,
// else an error.
int32_t WriterHistoryMemoryPlugin_addToHistoryFailure(int32_t code, const char *method);
// When the oldest entry is an end of coherent set that nobody needs any more, it goes (removeEntry
// with removeUnregistered); false, logged, when it cannot.
bool WriterHistoryMemoryPlugin_removeSpentCoherentEnd(WriterHistoryMemoryHistory *history,
                                                      int32_t removeUnregistered, const char *method);
int32_t WriterHistoryMemoryPlugin_addEntryToInstance(WriterHistoryMemoryHistory *history,
                                                     WriterHistoryMemoryEntry *entry,
                                                     WriterHistoryMemoryInstance *instance);
int32_t WriterHistoryMemoryPlugin_dropInstanceEntry(WriterHistoryMemoryHistory *history, int32_t count,
                                                    WriterHistoryMemoryInstance *instance);
int32_t WriterHistoryMemoryPlugin_dropSamples(WriterHistoryMemoryHistory *history, int32_t *droppedOut,
                                              int32_t count, WriterHistoryMemoryInstance *instance,
                                              const QAVClockTime *now);
int32_t WriterHistoryMemoryPlugin_dropSingleInstanceSamples(WriterHistoryMemoryHistory *history,
                                                            int32_t *droppedOut, int32_t count,
                                                            WriterHistoryMemoryInstance *instance,
                                                            const QAVClockTime *now);
int32_t WriterHistoryMemoryPlugin_addEndCoherentChangeSample(WriterHistoryMemoryHistory *history,
                                                             int32_t *sampleCountOut,
                                                             WriterHistorySample **samplesOut,
                                                             REDASequenceNumber *firstAvailableSnsOut,
                                                             REDASequenceNumber *firstAvailableVirtualSnsOut,
                                                             const QAVClockTime *now);
int32_t WriterHistoryMemoryPlugin_dropFullyAckedUnregisteredInstance(WriterHistoryMemoryHistory *history,
                                                                     int32_t *droppedOut,
                                                                     WriterHistoryMemoryInstance *instance);
int32_t WriterHistoryMemoryPlugin_getInstanceToReplace(WriterHistoryMemoryHistory *history,
                                                       WriterHistoryMemoryInstance **instanceOut);
// Registration, dispose state, times and state list after a sample of that kind.
void WriterHistoryMemoryPlugin_setInstanceState(WriterHistoryMemoryHistory *history,
                                                WriterHistoryMemoryInstance *instance, int32_t kind,
                                                const unsigned char *relatedIdentity,
                                                const QAVClockTime *timestamp, const QAVClockTime *now);
// Takes back the loans of samples handed out by a failed operation.
void WriterHistoryMemoryPlugin_takeBackLoans(WriterHistoryMemoryHistory *history,
                                             WriterHistorySample **samples, int32_t *count);

// ---- batches (memory_batch.cpp) ----

int32_t WriterHistoryMemoryPlugin_getBatchInProgressFcn(
    WriterHistoryPlugin *plugin, WriterHistorySample **batchSamplesOut, WriterHistoryPluginHistory *history,
    int32_t sessionCount, const int32_t *sessionIndices, int32_t byteOrder,
    const unsigned char *relatedIdentity, int32_t inCoherentSet, const QAVClockTime *sourceTimestamp,
    const QAVClockTime *now);
int32_t WriterHistoryMemoryPlugin_addBatchSampleGroup(WriterHistoryPlugin *plugin,
                                                      WriterHistoryBatchSampleGroup *group,
                                                      WriterHistoryPluginHistory *history,
                                                      const QAVClockTime *groupTimestamp,
                                                      const QAVClockTime *receptionTime);
int32_t WriterHistoryMemoryPlugin_flushBatch(WriterHistoryPlugin *plugin, int32_t *sampleCountOut,
                                             WriterHistorySample **samplesOut, int32_t *sessionIndicesOut,
                                             REDASequenceNumber *firstSnsOut,
                                             REDASequenceNumber *firstVirtualSnsOut,
                                             WriterHistoryPluginHistory *history, int32_t sessionCount,
                                             const int32_t *sessionIndices);
// Attaches an entry to every given session's batch in progress.
int32_t WriterHistoryMemoryPlugin_addBatchSampleGroupEntryToSessions(
    WriterHistoryMemoryEntry *entry, const WriterHistoryBatchSampleInfo *sampleInfo,
    WriterHistoryMemoryHistory *history, int32_t sessionCount, const int32_t *sessions);

// ---- reclaiming, pruning and removal (memory_reclaim.cpp) ----

int32_t WriterHistoryMemoryPlugin_returnSampleLoan(WriterHistoryPlugin *plugin, int32_t *reclaimedOut,
                                                   WriterHistoryPluginHistory *history,
                                                   WriterHistorySample *sample, const QAVClockTime *now);
int32_t WriterHistoryMemoryPlugin_findSample(WriterHistoryPlugin *plugin, WriterHistorySample **sampleOut,
                                             REDASequenceNumber *firstSnOut, REDASequenceNumber *lastSnOut,
                                             REDASequenceNumber *firstVirtualSnOut,
                                             REDASequenceNumber *lastVirtualSnOut,
                                             WriterHistoryPluginHistory *history, int32_t sessionIndex,
                                             const REDASequenceNumber *sn, const QAVClockTime *now);
int32_t WriterHistoryMemoryPlugin_getFirstNonReclaimableSn(WriterHistoryPlugin *plugin,
                                                           REDASequenceNumber *snsOut, QAVClockTime *timesOut,
                                                           WriterHistoryPluginHistory *history,
                                                           int32_t sessionCount,
                                                           const int32_t *sessionIndices);
int32_t WriterHistoryMemoryPlugin_pruneSampleKeepDurationExpiredSamples(
    WriterHistoryPlugin *plugin, int32_t *reclaimedOut, REDASequenceNumber *snsOut,
    QAVClockTime *expiryTimesOut, WriterHistoryPluginHistory *history, int32_t sessionCount,
    const int32_t *sessionIndices, const QAVClockTime *now);
int32_t WriterHistoryMemoryPlugin_changeFirstReclaimableSn(WriterHistoryPlugin *plugin, int32_t *reclaimedOut,
                                                           REDASequenceNumber *firstVirtualSnOut,
                                                           WriterHistoryPluginHistory *history,
                                                           int32_t sessionIndex, const REDASequenceNumber *sn,
                                                           const QAVClockTime *now);
int32_t WriterHistoryMemoryPlugin_makeReclaimable(WriterHistoryPlugin *plugin, int32_t *reclaimedOut,
                                                  WriterHistoryPluginHistory *history,
                                                  WriterHistorySample *sample, int32_t sessionIndex,
                                                  const REDASequenceNumber *sn, const QAVClockTime *now);
int32_t WriterHistoryMemoryPlugin_setLifespan(WriterHistoryPlugin *plugin,
                                              WriterHistoryPluginHistory *history,
                                              const QAVClockTime *lifespan, const QAVClockTime *now);
int32_t WriterHistoryMemoryPlugin_pruneLifespanExpiredSamples(WriterHistoryPlugin *plugin, int32_t *prunedOut,
                                                              WriterHistoryPluginHistory *history,
                                                              const QAVClockTime *now,
                                                              int32_t stopAfterFirst);
// The internal prune and keep-duration check that making room uses.
int32_t WriterHistoryMemoryPlugin_pruneExpired(WriterHistoryMemoryHistory *history, int32_t *prunedOut,
                                               const QAVClockTime *now, int32_t stopAfterFirst);
int32_t WriterHistoryMemoryPlugin_checkKeepDuration(WriterHistoryMemoryHistory *history,
                                                    int32_t *reclaimedOut, REDASequenceNumber *snsOut,
                                                    QAVClockTime *expiryTimesOut, int32_t sessionCount,
                                                    const int32_t *sessions, const QAVClockTime *now);
int32_t WriterHistoryMemoryPlugin_ackSample(WriterHistoryMemoryHistory *history, int32_t *freedOut,
                                            WriterHistoryMemoryEntry *entry, const QAVClockTime *now);
int32_t WriterHistoryMemoryPlugin_removeEntry(WriterHistoryMemoryHistory *history, int32_t *freedOut,
                                              WriterHistoryMemoryEntry *entry,
                                              int32_t removeUnregisteredInstance, int32_t notify);
int32_t WriterHistoryMemoryPlugin_removeSingleInstanceEntry(WriterHistoryMemoryHistory *history,
                                                            int32_t *freedOut,
                                                            WriterHistoryMemoryEntry *entry,
                                                            int32_t removeUnregisteredInstance,
                                                            int32_t notify);
int32_t WriterHistoryMemoryPlugin_returnEntry(WriterHistoryMemoryHistory *history,
                                              WriterHistoryMemoryEntry *entry);
// The sample an entry's removal frees with it, else NULL: the entry's one session link, to a
// sample that carries this entry alone and is lent to nobody, in a history without batching.
WriterHistorySample *WriterHistoryMemoryPlugin_soleFreeSample(const WriterHistoryMemoryHistory *history,
                                                              const WriterHistoryMemoryEntry *entry);
// The kept sample, when no write took it over, leaves its session and goes; false on a failure
// (logged).
bool WriterHistoryMemoryPlugin_dropKeptSample(WriterHistoryMemoryHistory *history);
int32_t WriterHistoryMemoryPlugin_removeEntryFromSession(WriterHistoryMemoryHistory *history,
                                                         WriterHistoryMemoryEntry *entry);
int32_t WriterHistoryMemoryPlugin_removeSampleFromEntry(WriterHistoryMemoryHistory *history,
                                                        WriterHistoryMemoryEntry *entry, int32_t count);
int32_t WriterHistoryMemoryPlugin_removeInstanceEntry(WriterHistoryMemoryHistory *history,
                                                      WriterHistoryMemoryInstance *instance);
int32_t WriterHistoryMemoryPlugin_countLifespanExpired(WriterHistoryMemoryHistory *history,
                                                       const WriterHistoryMemoryEntry *entry,
                                                       const QAVClockTime *now);
// Steps 1 to 3 of letting a sample go in its session (acknowledged, keep duration, counts).
void WriterHistoryMemoryPlugin_releaseSample(WriterHistoryMemoryHistory *history,
                                             WriterHistorySample *sample);
// Step 4: every entry of the sample now reclaimable everywhere is acknowledged.
int32_t WriterHistoryMemoryPlugin_ackSampleEntries(WriterHistoryMemoryHistory *history, int32_t *reclaimedOut,
                                                   WriterHistorySample *sample, const QAVClockTime *now);
// Frees a sample that carries no live entry and has no loan left (finalizeSample, release);
// the removed entries it still held go when nothing else holds them. false on a failure.
bool WriterHistoryMemoryPlugin_finishSampleIfDone(WriterHistoryMemoryHistory *history,
                                                  WriterHistorySample *sample, int32_t *reclaimedOut);
// The removed entries a sample holds that no other loan holds any more go (after a walk gave
// the sample's loan back).
void WriterHistoryMemoryPlugin_releaseHeldEntriesOf(WriterHistoryMemoryHistory *history,
                                                    WriterHistorySample *sample, int32_t *reclaimedOut);
// Gives an instance record and what hangs off it back (no list or index work).
void WriterHistoryMemoryPlugin_freeInstance(WriterHistoryMemoryHistory *history,
                                            WriterHistoryMemoryInstance *instance);
// An instance out of the index, with no loan and no held entry left, is finalized and freed.
int32_t WriterHistoryMemoryPlugin_freeInstanceIfDone(WriterHistoryMemoryHistory *history,
                                                     WriterHistoryMemoryInstance *instance);
// Frees an entry record: session array, time list, record; the history's count drops.
void WriterHistoryMemoryPlugin_freeEntry(WriterHistoryMemoryHistory *history,
                                         WriterHistoryMemoryEntry *entry);

// ---- instances, walks and deadlines (memory_instance.cpp) ----

int32_t WriterHistoryMemoryPlugin_lookupInstance(WriterHistoryMemoryHistory *history,
                                                 const MIGKeyHash *keyHash,
                                                 WriterHistoryMemoryInstance **instanceOut);
int32_t WriterHistoryMemoryPlugin_findInstance(WriterHistoryPlugin *plugin,
                                               WriterHistoryInstance **instanceOut,
                                               WriterHistoryPluginHistory *history, const MIGKeyHash *keyHash,
                                               int32_t withoutLoan);
int32_t WriterHistoryMemoryPlugin_registerInstance(WriterHistoryPlugin *plugin,
                                                   WriterHistoryPluginHistory *history,
                                                   const MIGKeyHash *keyHash, const void *userSample,
                                                   const QAVClockTime *sourceTimestamp,
                                                   const QAVClockTime *now);
int32_t WriterHistoryMemoryPlugin_unregisterInstance(WriterHistoryPlugin *plugin,
                                                     WriterHistoryPluginHistory *history,
                                                     const MIGKeyHash *keyHash,
                                                     const QAVClockTime *sourceTimestamp,
                                                     const QAVClockTime *now);
int32_t WriterHistoryMemoryPlugin_purgeInstance(WriterHistoryPlugin *plugin,
                                                WriterHistoryPluginHistory *history,
                                                const MIGKeyHash *keyHash);
int32_t WriterHistoryMemoryPlugin_purge(WriterHistoryMemoryHistory *history,
                                        WriterHistoryMemoryInstance *instance);
int32_t WriterHistoryPlugin_returnInstanceLoan(WriterHistoryPlugin *plugin, int32_t *removedOut,
                                               WriterHistoryPluginHistory *history,
                                               WriterHistoryInstance *instance);
int32_t WriterHistoryMemoryPlugin_beginInstanceIteration(WriterHistoryPlugin *plugin,
                                                         WriterHistoryPluginHistory *history,
                                                         const MIGKeyHash *keyHash);
int32_t WriterHistoryMemoryPlugin_nextInstance(WriterHistoryPlugin *plugin,
                                               WriterHistoryInstance **instanceOut,
                                               WriterHistoryPluginHistory *history);
int32_t WriterHistoryMemoryPlugin_endInstanceIteration(WriterHistoryPlugin *plugin,
                                                       WriterHistoryPluginHistory *history);
int32_t WriterHistoryMemoryPlugin_checkDeadline(WriterHistoryPlugin *plugin, int32_t *missedCountOut,
                                                MIGKeyHash *keyHashOut, QAVClockTime *nextDeadlineOut,
                                                WriterHistoryPluginHistory *history, const QAVClockTime *now);
int32_t WriterHistoryMemoryPlugin_beginSampleIteration(WriterHistoryPlugin *plugin,
                                                       WriterHistoryPluginHistory *history,
                                                       int32_t sessionIndex, const REDASequenceNumber *sn);
int32_t WriterHistoryMemoryPlugin_nextSample(WriterHistoryPlugin *plugin, WriterHistorySample **sampleOut,
                                             WriterHistoryPluginHistory *history, int32_t sessionIndex);
int32_t WriterHistoryMemoryPlugin_endSampleIteration(WriterHistoryPlugin *plugin,
                                                     WriterHistoryPluginHistory *history,
                                                     int32_t sessionIndex);
// 1 when the instance has no sample left that is not reclaimable.
int32_t WriterHistoryMemoryPlugin_ackInstance(WriterHistoryMemoryHistory *history,
                                              WriterHistoryMemoryInstance *instance);
void WriterHistoryMemoryPlugin_checkInstanceDeadline(WriterHistoryMemoryHistory *history,
                                                     WriterHistoryMemoryInstance *instance,
                                                     const QAVClockTime *now, QAVClockTime *nextDeadlineOut,
                                                     int32_t *missedOut);
// The instance walk's own loan goes back; a removed instance is freed at its last loan.
void WriterHistoryMemoryPlugin_releaseInstanceLoan(WriterHistoryMemoryHistory *history,
                                                   WriterHistoryMemoryInstance *instance);
