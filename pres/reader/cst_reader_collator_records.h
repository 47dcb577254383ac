#pragma once
// The records of the keyed reader queue (collator): the queue itself, its entries and samples,
// the instance index and instances, the per-writer queues and the small records that link them,
// and the bookkeeping steps that several of its operations share. Private to the queue's own
// files and its tests; everyone else uses cst_reader_collator.h.
//
// Invariants (checked after every step by the tests' invariant checker):
// - counters.counters[i] is the number of instances with state whose (instance state, view
//   state) is that of i and that hold at least one entry with a sample on i's side (READ or
//   NOT_READ); counters.mask has bit i exactly while counters[i] is not 0. Every active query
//   slot keeps the same over the samples that pass its filter.
// - An instance's readEntryCount / unreadEntryCount are its visible entries holding at least one
//   READ / NOT_READ sample; an entry's readSampleCount its samples in state READ.
// - visibleSampleCount is the number of sample records linked in the entries of the visible
//   list; sampleCount the samples of counted entries not yet given back.
// - countedSamples (the free count's measure against max_samples) is sampleCount plus, for every
//   remote writer, what the reliability engine holds of it: samplesHeld - waitingSamples, where
//   waitingSamples are the samples of the entries in the writer's queue.
// - An instance's aliveWriterCount is the number of its attached writers whose queue is active.
// - Nothing on loan is ever given back: an entry with loanCount > 0 or a sample with
//   loanCount > 0 is only marked (removed, taken) and freed by finish.

#include <cstddef>
#include <cstdint>

#include "platform/osapi/clock.h"
#include "platform/reda/inline_list.h"
#include "platform/reda/sequence_number.h"
#include "platform/reda/skiplist.h"
#include "pres/reader/cst_reader_collator.h"
#include "pres/reader/virtual_writer_list.h"
#include "wire/cdr/key_hash.h"
#include "wire/cdr/rtps_primitives.h"

struct QAVCdrStream;
struct REDAFastBufferPool;
struct REDAHashedSkiplist;
struct PRESReaderQueueVirtualWriter;
struct PRESReaderQueueVirtualWriterList;

struct PRESCstReaderCollatorEntry;
struct PRESCstReaderCollatorInstance;
struct PRESCstReaderCollatorInstanceEntry;

// Filter results of entries and instance entries.
constexpr int32_t PRES_CST_READER_COLLATOR_FILTER_NOT_EVALUATED = 0;
constexpr int32_t PRES_CST_READER_COLLATOR_FILTER_PASSED = 1;
constexpr int32_t PRES_CST_READER_COLLATOR_FILTER_FAILED = 2;

// Entry status bits (from the status info of the sample, or set by the local add).
constexpr int32_t PRES_CST_READER_COLLATOR_STATUS_UNREGISTERED = 1;
constexpr int32_t PRES_CST_READER_COLLATOR_STATUS_DISPOSED = 2;

// The tag word of type plug-ins whose filters run on serialized data.
constexpr int32_t PRES_CST_READER_COLLATOR_SERIALIZED_FILTER_TAG = 0x982467;

// The virtual-writer references a sample may carry beyond its entry's.
constexpr int32_t PRES_CST_READER_COLLATOR_EXTRA_VIRTUAL_WRITERS = 5;

// The tests of a time that every received, taken or returned sample makes, inline: the same
// answers as QAVClockTime_isInfinite and a comparison with QAVClockTime_ZERO (an infinite time is
// never zero).
inline bool PRESCstReaderCollator_isInfiniteTime(const QAVClockTime &time) {
    return time.sec == QAVClockTime_INFINITE_SEC;
}
inline bool PRESCstReaderCollator_isZeroTime(const QAVClockTime &time) {
    return time.sec == 0 && time.frac == 0;
}

// ---- samples and entries ----

struct PRESCstReaderCollatorExtraVirtualWriter {
    PRESReaderQueueVirtualWriter *virtualWriter;
    void *instanceVirtualWriter;  // PRESCstReaderCollatorInstanceVirtualWriter
    REDASequenceNumber sn;
};

// One sample inside an entry.
struct PRESCstReaderCollatorSample {
    REDAInlineListNode node;  // in the entry's sample list; first
    PRESCstReaderCollatorEntry *entry;
    REDASequenceNumber sn;
    REDASequenceNumber originalWriterSn;
    MIGGuid originalWriterGuid;
    void *userSample;  // the type plug-in's, or the collator's first scratch sample
    void *userSampleHandle;
    int32_t hasSerializedData;
    int32_t hasSerializedKey;
    int32_t dropped;
    QAVClockTime sourceTime;
    int32_t hasSourceTime;
    int32_t loanCount;
    int32_t taken;
    int32_t persisted;
    int32_t extraVirtualWriterCount;
    PRESCstReaderCollatorExtraVirtualWriter
        extraVirtualWriters[PRES_CST_READER_COLLATOR_EXTRA_VIRTUAL_WRITERS];
    PRESInstanceState sampleState;  // starts NOT_READ
    int32_t filterResult;
    uint32_t queryMask;           // one bit per query slot the sample passes
    REDAInlineList queryMembers;  // its PRESCstReaderCollatorSampleFilterNode records
    int32_t serializedLength;
    int32_t serializedPosition;
    MIGKeyHash keyHash;  // batch samples
};

// One received DATA, one run of a batch's samples of one instance, status and original writer,
// or one locally added or not-alive sample.
struct PRESCstReaderCollatorEntry {
    REDAInlineListNode node;  // in the instance's entry list (or the caller's list of new entries); first
    REDASequenceNumber sn;
    int32_t indexInMessage;
    REDASequenceNumber originalWriterSn;
    MIGKeyHash keyHash;
    PRESCstReaderCollatorSample firstSample;  // embedded
    REDAInlineList samples;
    int32_t ownershipStrength;
    int32_t hasData;
    int32_t hasKey;
    MIGGuid writerGuid;
    MIGGuid virtualWriterGuid;
    MIGGuid originalWriterGuid;
    int32_t writerInfoValid;
    int32_t status;  // PRES_CST_READER_COLLATOR_STATUS_* bits
    int32_t counted;
    int32_t countedNotAlive;  // a not-alive entry: no samples counted, yet held against max_samples
    REDASequenceNumber arrivalStamp;
    QAVClockTime receptionTime;
    QAVClockTime arrivalTimestamp;  // the lifespan's base
    int32_t readSampleCount;
    int32_t disposedGenerationCount;
    int32_t noWritersGenerationCount;
    int32_t loanCount;
    int32_t filterResult;
    PRESCstReaderCollatorInstance *instance;
    PRESCstReaderCollatorInstanceEntry *filterInstanceEntry;
    PRESCstReaderCollatorEntry *visibleNext;
    PRESCstReaderCollatorEntry *visiblePrevious;
    uint32_t parameterPresence;
    int32_t strengthParameter;
    QAVClockTime latencyBudget;
    QAVClockTime deadline;
    PRESReaderQueueVirtualWriter *virtualWriter;
    void *instanceVirtualWriter;  // PRESCstReaderCollatorInstanceVirtualWriter
    int32_t removed;
    // What the durable check of a received entry found of its instance (and of the instance's
    // record of checkedVirtualWriter), handed to the step that shows the entry so that it need
    // not look them up again. Valid only while the collator's instanceEntryRemovals equals
    // checkedRemovals: making room may remove instances in between (see
    // PRESCstReaderCollator_checkedInstanceEntryOf).
    PRESCstReaderCollatorInstanceEntry *checkedInstanceEntry;
    PRESReaderQueueVirtualWriter *checkedVirtualWriter;
    void *checkedInstanceVirtualWriter;  // PRESCstReaderCollatorInstanceVirtualWriter
    uint32_t checkedRemovals;
    // Given their values by PRESCstReaderCollator_getCollatorEntry itself: the clear of a new
    // entry stops before them. Keep them last.
    REDASequenceNumber coherentSetSn;  // {-1, 0xffffffff}: none
    int32_t directedToThisReader;
    QAVClockTime lifespan;
    QAVClockTime expirationTime;
};

// ---- instances ----

struct PRESCstReaderCollatorInstanceVirtualWriter {
    PRESReaderQueueVirtualWriter *virtualWriter;
    REDASequenceNumber lastSn;  // the last received of the virtual writer in this instance
    QAVClockTime lastSourceTime;
    REDASequenceNumber lastPersistedSn;  // the last consumed that the durable state holds
    // The numbers below lastSn passed over in this instance (PRESReaderQueueShownNumbers_*): a
    // multi-channel writer's channels bring an instance's samples each in its own order.
    uint64_t holes[PRES_READER_QUEUE_VIRTUAL_WRITER_HOLE_WORDS];
};

// The node of the instance index; outlives the instance's state.
struct PRESCstReaderCollatorInstanceEntry {
    REDAInlineListNode node;  // in the free-instance-entries list; first
    MIGKeyHash keyHash;
    PRESCstReaderCollatorInstance *instance;  // NULL once its state was removed
    int32_t filterResult;
    int32_t filterGeneration;
    uint32_t keyOnlyQueryMask;
    REDASkiplist virtualWriters;  // of PRESCstReaderCollatorInstanceVirtualWriter, by GUID
    QAVClockTime lastSourceTime;
    MIGGuid lastSourceWriterGuid;  // the writer of the newest sample accepted at instance scope
};

struct PRESCstReaderCollatorRemoteWriterQueue;

// A remote writer of an instance.
struct PRESCstReaderCollatorRemoteWriterInstance {
    REDAInlineListNode node;  // in the instance's writer list; first
    PRESCstReaderCollatorRemoteWriterQueue *writerQueue;
    int32_t excluded;  // from ownership
};

// One query slot's counts of an instance: its passing READ and NOT_READ samples and its member
// record (NULL while it has none).
struct PRESCstReaderCollatorFilteredSampleCounter {
    int32_t readCount;
    int32_t unreadCount;
    void *member;  // PRESCstReaderCollatorInstanceFilterNode
};

struct PRESCstReaderCollatorInstance {
    REDAInlineListNode node;  // in the instances-with-entries list; first
    PRESCstReaderCollatorInstanceEntry *instanceEntry;
    void *key;                   // key kind 1: &instanceEntry->keyHash; 2: a serialized-key buffer
    int32_t entryCount;          // samples held, not-alive ones included
    int32_t countedSampleCount;  // against max_samples_per_instance
    int32_t historyCount;        // toward the history depth
    REDAInlineList writers;      // PRESCstReaderCollatorRemoteWriterInstance records
    int32_t aliveWriterCount;
    PRESInstanceState viewState;      // 0 until the first sample
    PRESInstanceState instanceState;  // 0 until the first sample
    int32_t disposedGenerationCount;
    int32_t noWritersGenerationCount;
    PRESCstReaderCollatorEntry *pendingNotAliveEntry;
    // Kept by read and take: the samples returned by the call in progress, and the generation
    // counts of the last one returned.
    int32_t returnedCount;
    int32_t lastReturnedDisposedGenerationCount;
    int32_t lastReturnedNoWritersGenerationCount;
    QAVClockTime lastSampleTime;  // the time-based filter's base
    QAVClockTime deadlineBase;
    QAVClockTime stateChangeTime;  // the autopurge base
    MIGGuid ownerGuid;             // zero: no owner
    MIGGuid lastWriterGuid;
    // The writer whose anonymous data created or last reached the instance: when that writer is
    // linked later, it joins the instance's writers, so that its loss leaves the instance
    // without writers as if its data had come through its queue.
    MIGGuid anonymousWriterGuid;
    int32_t ownerStrength;  // 0x80000000 without an owner
    int32_t reserved[3];
    int32_t readEntryCount;
    int32_t unreadEntryCount;
    PRESCstReaderCollatorFilteredSampleCounter *filteredSampleCounters;  // one per slot, or NULL
    PRESCstReaderCollatorInstance *stateNext;                            // instances-with-state links
    PRESCstReaderCollatorInstance *statePrevious;
    REDAInlineList entries;  // its visible entries, in the order they became visible
    PRESCstReaderCollatorEntry *firstUnreadEntry;
};

constexpr int32_t PRES_CST_READER_COLLATOR_NO_OWNER_STRENGTH = (int32_t)0x80000000;

// ---- remote writers ----

struct PRESCstReaderCollatorRemoteWriterQueue {
    REDASkiplist entries;  // by sequence number, then index in message
    MIGGuid writerGuid;
    MIGGuid virtualWriterGuid;
    QAVClockTime lifespan;
    int32_t ownershipStrength;  // starts 0x80000000
    int32_t active;             // starts 1
    int32_t samplesHeld;
    int32_t commitState[2];
    REDASequenceNumber committedSn;  // starts {0, 1}
    REDASequenceNumber sn1;          // both start {-1, -1}
    REDASequenceNumber sn2;
    PRESCstReaderCollatorRemoteWriterQueue *pendingCommitNext;
    PRESCstReaderCollatorRemoteWriterQueue *pendingCommitPrevious;
    PRESReaderQueueVirtualWriter *virtualWriter;
    QAVClockTime creatorTime;
    int32_t creatorFlag;
    int32_t samplesPerMessage;
    int32_t exempt;  // counts against neither max_remote_writers nor max_remote_writers_per_instance
    // Kept by the arrival path. sn1 is the first acceptable coherent set (sets below it are
    // discarded), sn2 the last set known complete; samplesHeld counts what the reliability engine
    // holds for the writer plus waitingSamples, the samples of the entries in `entries`.
    int32_t waitingSamples;
    REDASequenceNumber firstRelevantSn;  // everything below it was committed or given up
    int32_t onPendingList;
};

// ---- query slots ----

// A sample's membership of one slot (in the slot's or an instance member record's list, and in
// the sample's own list through sampleNode).
struct PRESCstReaderCollatorSampleFilterNode {
    REDAInlineListNode node;        // in the slot's or the instance member record's list; first
    REDAInlineListNode sampleNode;  // in the sample's queryMembers list
    PRESCstReaderCollatorSample *sample;
    int32_t slot;
    void *instanceMember;  // PRESCstReaderCollatorInstanceFilterNode, or NULL with a flat list
};

// An instance's member record in one slot.
struct PRESCstReaderCollatorInstanceFilterNode {
    REDAInlineListNode node;  // in the slot's member list; first
    REDAInlineList samples;   // PRESCstReaderCollatorSampleFilterNode records
    PRESCstReaderCollatorInstance *instance;
    PRESCstReaderCollatorFilteredSampleCounter *cell;  // the instance's counter of this slot
};

typedef bool (*PRESCstReaderCollatorQueryEvaluateFunction)(void *reserved, void *filterData, void *handle,
                                                           const void *sample);

struct PRESCstReaderCollatorQueryFilterInfo {
    REDAInlineList members;  // instance member records, or sample nodes with a flat list
    void *filterHandle;
    void *filterData;
    PRESCstReaderCollatorQueryEvaluateFunction evaluate;
    PRESCstReaderCollatorQueryEvaluateFunction evaluateOnSerialized;
    void *parameters;
    int32_t keyOnly;
    PRESReaderStateCounters counters;
    int32_t passingSampleCount;  // samples now members of the slot
};

// ---- the queue ----

struct PRESCstReaderCollator {
    PRESCstReaderCollatorProperty property;
    int32_t deadlineEnabled;
    int32_t reserved;
    int32_t expirationChecksEnabled;
    // Set while the message being stored was refused with its own line (what the sender got
    // wrong), so that the steps it fails through do not log it again.
    int32_t refusalLogged;
    const PRESTypePlugin *typePlugin;
    void *endpointData;
    REDASkiplistDescription writerEntriesDescription;
    REDASkiplistDescription instanceVirtualWritersDescription;
    REDASkiplistDescription instanceIndexDescription;
    PRESCstReaderCollatorStatistics *statistics;
    REDAFastBufferPool *entryPool;
    int32_t maxEntries;  // -1: unlimited
    REDAFastBufferPool *samplePool;
    int32_t maxSamples;  // -1: unlimited
    int32_t sampleCount;
    int32_t countedSamples;
    // The not-alive entries (of disposes, unregisters and writers gone) until they are given back:
    // they hold no data but still take room under max_samples, so that a stream of state changes
    // cannot grow the queue past it.
    int32_t notAliveSampleCount;
    REDAFastBufferPool *remoteWriterPool;
    int32_t maxRemoteWriters;
    int32_t remoteWriterCount;
    QAVCdrStream *dataStream;
    QAVCdrStream *batchInfoStream;
    PRESCstReaderCollatorRemoteWriterQueue *pendingCommitHead;
    PRESCstReaderCollatorRemoteWriterQueue *pendingCommitTail;
    PRESCstReaderCollatorEntry *visibleHead;
    PRESCstReaderCollatorEntry *visibleTail;
    int32_t visibleEntryCount;
    int32_t visibleSampleCount;
    int32_t loanedSamples;
    PRESCstReaderCollatorEntry *firstUnreadEntry;
    REDAHashedSkiplist *instanceIndex;
    REDAFastBufferPool *instanceEntryPool;
    int32_t serializedKeySize;
    REDAFastBufferPool *serializedKeyPool;  // key kind 2 only
    REDAFastBufferPool *instancePool;
    REDAFastBufferPool *remoteWriterPerInstancePool;
    REDAFastBufferPool *virtualWriterPerInstancePool;
    int32_t instanceCount;
    // Raised whenever an instance entry leaves the index (removed or recycled for another key),
    // which takes its instance-virtual-writer records with it; wraps around.
    uint32_t instanceEntryRemovals;
    // The durable check's last find at instance scope: the instance entry of a key and its record of
    // a virtual writer, taken again for the next sample of the same key and virtual writer while
    // instanceEntryRemovals equals lastCheckedRemovals (records leave only with their entry).
    PRESCstReaderCollatorInstanceEntry *lastCheckedInstanceEntry;
    PRESReaderQueueVirtualWriter *lastCheckedVirtualWriter;
    PRESCstReaderCollatorInstanceVirtualWriter *lastCheckedInstanceVirtualWriter;
    uint32_t lastCheckedRemovals;
    REDAFastBufferPool *infoPool;
    int32_t validInfoBudget;    // -1: unbounded
    int32_t invalidInfoBudget;  // -1: unbounded
    REDAFastBufferPool *pointerArrayPool;
    REDASequenceNumber arrivalCounter;  // starts at 1
    REDASkiplistNode *instanceIterator;
    const PRESContentFilterPolicy *contentFilter;
    int32_t contentFilterPerInstanceCacheable;
    int32_t contentFilterGeneration;  // starts at 1
    void *scratchSample;              // the data of samples without payload
    void *scratchKeySample;           // receives deserialized keys
    QAVClock *clock;
    PRESCstReaderCollatorInstance *stateHead;  // instances with state
    PRESCstReaderCollatorInstance *stateTail;
    REDAInlineList freeInstanceEntries;  // oldest first
    REDAInlineList instancesWithEntries;
    PRESReaderStateCounters counters;
    uint32_t activeQuerySlots;
    int32_t keyOnlyQuerySlotCount;
    PRESCstReaderCollatorQueryFilterInfo *querySlots;  // max_query_condition_filters of them
    REDAFastBufferPool *filteredSampleCounterPool;
    REDAFastBufferPool *sampleFilterNodePool;
    REDAFastBufferPool *instanceFilterNodePool;  // NULL: flat member lists
    QAVClockTime lastSourceTime;
    MIGGuid lastSourceWriterGuid;
    PRESPsReaderQueueInfoCallbacks infoCallbacks;
    int32_t hasInfoCallbacks;
    PRESReaderQueueVirtualWriterList *durableState;  // NULL: none
    int32_t samplesPerMessage;
    int32_t encapsulationSizeFlag;
    // Entries withdrawn from the visible list while on loan, linked by their node until the last
    // loan ends; returnCollatorEntry unlinks them, delete gives back what is left.
    REDAInlineList deferredEntries;
    // Set once anonymous data was delivered: writers linked later are attached to the instances
    // their GUID reached that way.
    int32_t anonymousDataDelivered;
    // Set once data reached the durable state through a writer other than its original one (a
    // relay): the records of writers gone may then still filter their relayed copies, and the
    // durable state keeps them all.
    int32_t relayedDataMet;
    // Set when an entry or an instance that may have kept a departed writer's durable-state record
    // went: the end of the operation lets the durable state forget what nothing keeps any more.
    int32_t forgetPending;
};

// The instance index orders the key hashes inside the instance entries: a node's user data is
// &instanceEntry->keyHash, and a search passes a MIGKeyHash.
inline PRESCstReaderCollatorInstanceEntry *PRESCstReaderCollator_instanceEntryOfKey(void *keyHash) {
    return reinterpret_cast<PRESCstReaderCollatorInstanceEntry *>(
        static_cast<char *>(keyHash) - offsetof(PRESCstReaderCollatorInstanceEntry, keyHash));
}
// The index in its order (by key within a bucket, then bucket by bucket): node NULL gives the
// first node, the last gives NULL.
REDASkiplistNode *PRESCstReaderCollator_nextIndexNode(const PRESCstReaderCollator *collator,
                                                      const REDASkiplistNode *node);

// The body of PRESCstReaderCollator_delete (which only calls it), apart so that a stand-in of
// delete can still reach it while the service's tests keep stand-in queues.
void PRESCstReaderCollator_deleteRecords(PRESCstReaderCollator *collator);

// The property used when the creator gives none.
void PRESCstReaderCollatorProperty_setDefault(PRESCstReaderCollatorProperty *property);

// Orders the per-instance virtual-writer nodes (PRESCstReaderCollatorInstanceVirtualWriter) by
// their virtual writer's GUID, four unsigned words in order; a search passes a record whose
// virtualWriter names the GUID.
int32_t PRESCstReaderCollator_compareInstanceVirtualWriter(const void *left, const void *right);

// ---- bookkeeping shared by the queue's operations ----
// All of these require the reader's exclusive area, as every operation of the queue does. The
// query report may be NULL.

// An instance's entry gained its first sample on a side (READ or NOT_READ): the instance's entry
// count of that side rises, and the queue's counter of the instance's (state, view, side) with it
// when it becomes 1. The lose variant is the reverse.
void PRESCstReaderCollator_instanceGainsEntryOnSide(PRESCstReaderCollator *collator,
                                                    PRESCstReaderCollatorInstance *instance,
                                                    PRESInstanceState side);
void PRESCstReaderCollator_instanceLosesEntryOnSide(PRESCstReaderCollator *collator,
                                                    PRESCstReaderCollatorInstance *instance,
                                                    PRESInstanceState side);
// The same for one query slot: the instance's passing count of the side in that slot, and the
// slot's counter (recorded in the report when its mask changes).
void PRESCstReaderCollator_instanceGainsQuerySample(PRESCstReaderCollator *collator,
                                                    PRESCstReaderCollatorInstance *instance, int32_t slot,
                                                    PRESInstanceState side, PRESQuerySlotChanges *report);
void PRESCstReaderCollator_instanceLosesQuerySample(PRESCstReaderCollator *collator,
                                                    PRESCstReaderCollatorInstance *instance, int32_t slot,
                                                    PRESInstanceState side, PRESQuerySlotChanges *report);
// Moves the instance's contributions to the queue's counters and to every slot's counters from
// its current (state, view) to the new ones and sets them. An instance without states yet only
// gets them (logged "Illegal state change requested " with transition when it holds counts).
void PRESCstReaderCollator_changeInstanceState(PRESCstReaderCollator *collator,
                                               PRESCstReaderCollatorInstance *instance,
                                               PRESInstanceState instanceState, PRESInstanceState viewState,
                                               PRESQuerySlotChanges *report, const char *transition);

// Takes a visible entry out of everything that shows it: the read-condition counts (its read and
// unread sides), every sample's query slots and member queues, its instance's entry list (and the
// instances-with-entries list when that empties), the instance's and the queue's first-unread
// pointers and the visible list (the visible sample count falls by its linked samples); marks it
// removed. Counts of samples held and the freeing are the caller's.
void PRESCstReaderCollator_withdrawEntry(PRESCstReaderCollator *collator, PRESCstReaderCollatorEntry *entry,
                                         PRESQuerySlotChanges *report);
// Appends an entry to the visible list stamped with the arrival counter (which advances).
void PRESCstReaderCollator_appendVisibleEntry(PRESCstReaderCollator *collator,
                                              PRESCstReaderCollatorEntry *entry);
// Gives back a sample of an entry that is not on loan: its user sample through the type
// plug-in, the sample record unless embedded; the instance's held and counted counts, the
// queue's counted samples and sample count (and the current-samples statistic) fall when the
// entry counts. Unlinks it from the entry when still linked.
void PRESCstReaderCollator_freeSample(PRESCstReaderCollator *collator, PRESCstReaderCollatorSample *sample);
// Removes the instance's state when it is not ALIVE, holds no samples and has no writers (or the
// queue replaces not-alive empty instances); logs "!remove %s" "instance" on failure. 1 when it
// was removed.
int PRESCstReaderCollator_removeInstanceIfEmpty(PRESCstReaderCollator *collator,
                                                PRESCstReaderCollatorInstance *instance);
// Times use QAVClockTime_add / QAVClockTime_compare and GUIDs MIGGuid_compare (four unsigned
// words in order).

// ---- instances, ownership and entries ----

// The instance entry of the entry's key hash, created when missing (with its instance when
// create is set); NULL (logged) on failure. found: the key was in the index; existed: it already
// had an instance.
PRESCstReaderCollatorInstanceEntry *PRESCstReaderCollator_assertInstance(
    const QAVClockTime *now, int *found, PRESCstReaderCollator *collator, int *existed,
    PRESCstReaderCollatorEntry *entry, const MIGGuid *writerGuid, int create);
PRESCstReaderCollatorInstanceEntry *PRESCstReaderCollator_addInstanceEntry(PRESCstReaderCollator *collator,
                                                                           const MIGKeyHash *key,
                                                                           int hasKeyData,
                                                                           const void *userSample,
                                                                           const QAVClockTime *now);
PRESCstReaderCollatorInstance *PRESCstReaderCollator_addRegisteredInstanceEntry(
    PRESCstReaderCollator *collator, PRESCstReaderCollatorInstanceEntry *instanceEntry, int hasKeyData,
    const void *userSample, const QAVClockTime *now);
// Removes the instance's state; keepKey keeps the instance entry (with durable state at instance
// scope) on the free list. 1 on success.
int PRESCstReaderCollator_removeInstance(PRESCstReaderCollatorInstanceEntry *instanceEntry,
                                         PRESCstReaderCollator *collator, int keepKey);
// 0 when the key is not in the index.
int PRESCstReaderCollator_removeInstanceEntry(PRESCstReaderCollator *collator, const MIGKeyHash *key);
PRESCstReaderCollatorInstanceEntry *PRESCstReaderCollator_findInstanceEntry(PRESCstReaderCollator *collator,
                                                                            const MIGKeyHash *key);
// The instance entry that the durable check found for the entry's key, when no instance entry
// has left the index since; else NULL (look it up).
PRESCstReaderCollatorInstanceEntry *PRESCstReaderCollator_checkedInstanceEntryOf(
    const PRESCstReaderCollator *collator, const PRESCstReaderCollatorEntry *entry);
// Ownership under exclusive ownership: equal strength goes to the lower GUID, and the current
// owner keeps the instance.
int PRESCstReaderCollator_isStrongerWriter(const PRESCstReaderCollatorInstance *instance,
                                           const PRESCstReaderCollatorRemoteWriterQueue *writerQueue);
void PRESCstReaderCollator_selectOwner(PRESCstReaderCollatorInstance *instance, int excludeCurrentOwner);
void PRESCstReaderCollator_updateOwner(PRESCstReaderCollator *collator,
                                       PRESCstReaderCollatorRemoteWriterQueue *writerQueue, int writerLeft);
int PRESCstReaderCollator_assertRemoteWriterInstance(PRESCstReaderCollator *collator,
                                                     PRESCstReaderCollatorInstance *instance,
                                                     PRESCstReaderCollatorRemoteWriterQueue *writerQueue);
// 1 when maxSamples (0: no limit) samples were removed.
int PRESCstReaderCollator_removeExpiredInstanceEntries(PRESCstReaderCollator *collator,
                                                       PRESCstReaderCollatorInstance *instance,
                                                       const QAVClockTime *now, int32_t maxSamples,
                                                       PRESQuerySlotChanges *report);

// Fail reasons of getCollatorEntry and addEntryToInstance.
constexpr int32_t PRES_CST_READER_COLLATOR_ENTRY_LIMIT = 1;
constexpr int32_t PRES_CST_READER_COLLATOR_ENTRY_OUT_OF_RESOURCES = 2;
PRESCstReaderCollatorEntry *PRESCstReaderCollator_getCollatorEntry(PRESCstReaderCollator *collator,
                                                                   int32_t *failReason,
                                                                   int withEmbeddedSample, int hasData,
                                                                   int hasKey, int takeUserSample,
                                                                   int counted);
void PRESCstReaderCollator_returnCollatorEntry(PRESCstReaderCollatorEntry *entry,
                                               PRESCstReaderCollator *collator);
PRESCstReaderCollatorEntry *PRESCstReaderCollator_addEntryToInstance(PRESCstReaderCollatorEntry *entry,
                                                                     PRESCstReaderCollator *collator,
                                                                     PRESCstReaderCollatorInstance *instance,
                                                                     int32_t *failReason, int checkLimit);
// One sample more (less) held in a counted entry: the queue's sample count and the statistics'
// current and peak sample counts follow.
void PRESCstReaderCollator_countSampleIn(PRESCstReaderCollator *collator);
void PRESCstReaderCollator_countSampleOut(PRESCstReaderCollator *collator);
// The entry becomes the instance's not-alive entry: its samples leave the sample counts (counted
// entries) and it takes its room under max_samples as a not-alive entry until it is given back.
void PRESCstReaderCollator_holdAsNotAlive(PRESCstReaderCollator *collator, PRESCstReaderCollatorEntry *entry);
// Unlinks and returns the entries of the list from first (NULL: the whole list) to its end,
// removing each from skiplist when one is given.
void PRESCstReaderCollator_returnCollatorEntries(PRESCstReaderCollator *collator, REDAInlineList *entries,
                                                 PRESCstReaderCollatorEntry *first, REDASkiplist *skiplist);

// Key-hash hashing and ordering of the instance index.
int32_t PRESCstReaderCollator_hashKeyHash(const void *keyHash, int32_t bucketCount);
int32_t PRESCstReaderCollator_compareKeyHash(const void *left, const void *right);

// ---- local samples, not-alive samples and query members ----

// Makes the instance's pending not-alive entry. 1 on success.
int PRESCstReaderCollator_addNotAliveSample(PRESCstReaderCollatorInstance *instance,
                                            PRESCstReaderCollator *collator, const QAVClockTime *sourceTime,
                                            const QAVClockTime *receptionTime, const QAVClockTime *now,
                                            const MIGGuid *writerGuid, const MIGGuid *virtualWriterGuid,
                                            const REDASequenceNumber *sn, const REDASequenceNumber *virtualSn,
                                            PRESQuerySlotChanges *report);
// Withdraws the instance's pending not-alive entry (superseded by a newer sample).
void PRESCstReaderCollator_removeNotAliveEntry(PRESCstReaderCollator *collator,
                                               PRESCstReaderCollatorInstance *instance,
                                               PRESQuerySlotChanges *report);
// 1 when the sample's source time is acceptable at instance (topic) scope.
int PRESCstReaderCollator_isInOrderForInstance(const PRESCstReaderCollatorSample *sample,
                                               const PRESCstReaderCollatorInstance *instance,
                                               const QAVClockTime *receptionTime,
                                               const QAVClockTime *tolerance);
int PRESCstReaderCollator_isInOrderForTopic(const PRESCstReaderCollator *collator,
                                            const PRESCstReaderCollatorSample *sample,
                                            const QAVClockTime *receptionTime, const QAVClockTime *tolerance);
// 0 when no member node is available.
int PRESCstReaderCollator_addSampleToQueryFilterQueueFnc(PRESCstReaderCollator *collator,
                                                         PRESCstReaderCollatorInstance *instance,
                                                         PRESCstReaderCollatorSample *sample, int32_t slot);
void PRESCstReaderCollator_removeSampleFromQueryFilterQueues(PRESCstReaderCollator *collator,
                                                             PRESCstReaderCollatorSample *sample);
void PRESCstReaderCollator_clearQueryFilterQueue(PRESCstReaderCollator *collator, int32_t slot);

// ---- arrival: ordering the samples of remote writers ----

// Commits or gives up the writer's waiting entries up to firstRelevantSn (lost: everything below
// it will never arrive) and raises the writer's first-relevant mark to it. *waiting: entries still
// wait; *dataAvailable: an entry became visible. Counts of dropped and rejected samples add up.
void PRESCstReaderCollator_updateRemoteWriterQueueFirstRelevant(
    PRESCstReaderCollator *collator, int *waiting, int *dataAvailable, int32_t *droppedCount,
    int32_t *rejectedCount, int32_t *rejectedReason, MIGKeyHash *rejectedKey,
    PRESCstReaderCollatorRemoteWriterQueue *writerQueue, const REDASequenceNumber *firstRelevantSn, int lost,
    const QAVClockTime *receptionTime, const QAVClockTime *arrivalTimestamp, uint16_t *stateMask,
    PRESQuerySlotChanges *report);
// Commits the writer's waiting entries below sn and the run that continues from sn without a gap,
// in sequence order; coherent sets wait until complete. Outputs as above.
void PRESCstReaderCollator_commitRemoteWriterQueue(
    PRESCstReaderCollator *collator, int *waiting, int *dataAvailable, int32_t *droppedCount,
    int32_t *rejectedCount, int32_t *rejectedReason, MIGKeyHash *rejectedKey,
    PRESCstReaderCollatorRemoteWriterQueue *writerQueue, const REDASequenceNumber *sn,
    const QAVClockTime *receptionTime, const QAVClockTime *arrivalTimestamp, uint16_t *stateMask,
    PRESQuerySlotChanges *report);

// ---- storing received samples ----
// A received DATA or batch (the reliability engine's record) turned into entries. The queue
// reads the sample's sequence number, source time, flags, serialized data, inline QoS and
// sample-info list, the first-sample sequence number and the sample count, and writes the
// coherent-set sequence number and directed-write GUID from the inline QoS. Every length and
// offset found in the message is clamped to the octets received.

struct COMMENDReceivedSample;

// Turns the message into entries appended to entries: with build set the entries are taken
// and filled (inline QoS, batch sample infos, key hashes); with deserialize set the user samples
// are filtered and deserialized; with durableCheck set samples already received through the
// durable state are given back. *newSampleCount gets the samples counted. A later call with
// build clear and deserialize set finishes a list built earlier. 1 on success; on failure the
// list's entries are given back and 0.
int PRESCstReaderCollator_storeSampleToEntry(PRESCstReaderCollator *collator, int32_t *newSampleCount,
                                             REDAInlineList *entries,
                                             PRESCstReaderCollatorRemoteWriterQueue *writerQueue,
                                             COMMENDReceivedSample *received, int32_t ownershipStrength,
                                             int batch, int durableCheck, int build, int deserialize);
// Reads the message's inline QoS into the entry (writer queue may be NULL). 0 when the message
// must be refused (must-understand parameter, no sentinel, several filter bitmaps).
int PRESCstReaderCollator_storeInlineQos(PRESCstReaderCollator *collator, PRESCstReaderCollatorEntry *entry,
                                         PRESCstReaderCollatorRemoteWriterQueue *writerQueue,
                                         COMMENDReceivedSample *received);
// Reads the next sample info of the batch-info stream into sample (its sequence number and time
// follow the previous sample's, held in sample on entry). 1 or 0.
int PRESCstReaderCollator_storeBatchSampleInfo(PRESCstReaderCollator *collator, int32_t *serializedLength,
                                               MIGKeyHash *keyHash, int32_t *status,
                                               PRESCstReaderCollatorEntry *entry,
                                               PRESCstReaderCollatorSample *sample,
                                               const COMMENDReceivedSample *received, int takeUserSample);
// Filters and deserializes one sample from the data stream's current position. 1 or 0.
int PRESCstReaderCollator_storeSampleData(PRESCstReaderCollator *collator, PRESCstReaderCollatorEntry *entry,
                                          PRESCstReaderCollatorSample *sample, int32_t serializedLength);
// The key hash of a DATA (inline QoS, else computed from the data stream with encapsulation) or
// of the current batch sample (its parameter list in inlineQos, else its serializedLength octets
// of the data stream). Untouched when the sample has neither key hash, data nor key. 1 or 0.
int PRESCstReaderCollator_getKeyHash(PRESCstReaderCollator *collator, MIGKeyHash *keyHash, uint8_t flags,
                                     int batch, int32_t serializedLength, const char *inlineQos,
                                     int32_t inlineQosLength, int bigEndian);
// The key hash of the message's instance: a DATA's, or the last sample with a key hash of a
// batch (so that a rejected batch is reported with a real key). The all-zero key hash of length
// 16 when there is none or on failure (then 0).
int PRESCstReaderCollator_getLastInstanceKeyHash(PRESCstReaderCollator *collator, MIGKeyHash *keyHash,
                                                 const COMMENDReceivedSample *received);
// Deserializes a serialized key (with its encapsulation header when encapsulation is set) into
// the second scratch sample and gives its key hash. 1 or 0.
int PRESCstReaderCollator_serializedKeyToKeyHash(PRESCstReaderCollator *collator, MIGKeyHash *keyHash,
                                                 QAVCdrStream *stream, int encapsulation);
// Moves the stream past a parameter list; 1 when the sentinel was reached, else 0 (logged).
int PRESCstReaderCollator_skipInlineParameters(QAVCdrStream *stream);

// ---- making entries visible ----
// All of these require the reader's exclusive area. The query report may be NULL.

// Failure kinds of addCollatorEntryToPolled.
constexpr int32_t PRES_CST_READER_COLLATOR_FAILURE_REJECTED = 1;
constexpr int32_t PRES_CST_READER_COLLATOR_FAILURE_ERROR = 2;
// The rejected reasons of received samples beyond the local add's (1 to 3).
constexpr int32_t PRES_CST_READER_COLLATOR_REJECTED_REMOTE_WRITERS_PER_INSTANCE_LIMIT = 5;
constexpr int32_t PRES_CST_READER_COLLATOR_REJECTED_SAMPLES_PER_REMOTE_WRITER_LIMIT = 6;

// Makes a stored entry visible: instance, ownership, order, filters, history depth, instance
// state, stamps and query slots. writerQueue NULL: anonymous data. *notKept set: the caller
// gives the entry back. Samples the call removed from the entry (received before, old, out of
// order, filtered, beyond the history depth) have left the counts already; the caller undoes
// those the entry still holds. A rejection reports its reason and the key hash of the rejected
// sample's instance; it fails the call (failure kind 1) only for the samples-per-instance limit.
// false with failure kind 2 on other failures.
int PRESCstReaderCollator_addCollatorEntryToPolled(
    int *notKept, int *dataAvailable, PRESCstReaderCollator *collator, int32_t *failureKind, int *dropped,
    int *rejected, int32_t *rejectReason, PRESInstanceHandle *rejectedKey, PRESCstReaderCollatorEntry *entry,
    const QAVClockTime *receptionTime, const QAVClockTime *arrivalTimestamp,
    PRESCstReaderCollatorRemoteWriterQueue *writerQueue, PRESReaderStateMask *stateMask,
    PRESQuerySlotChanges *report);
// The writer leaves the instance; the instance's last alive writer leaving makes it
// NOT_ALIVE_NO_WRITERS with a not-alive sample. 1 when the instance changed state. The instance
// may be gone afterwards.
int PRESCstReaderCollator_removeRemoteWriterInstance(
    PRESCstReaderCollatorInstance *instance, PRESCstReaderCollator *collator,
    PRESCstReaderCollatorRemoteWriterQueue *writerQueue, const QAVClockTime *sourceTime,
    const QAVClockTime *receptionTime, const QAVClockTime *arrivalTimestamp, PRESReaderStateMask *stateMask,
    PRESQuerySlotChanges *report);
// removeRemoteWriterInstance's step, shared with the remote-writer operations: the writer leaves
// the instance; when it was the last alive writer of an ALIVE instance and stateChange is set, the
// instance loses its last writer (transition names it in the log); an owning writer hands the
// instance on; a not-ALIVE instance left without samples and writers is removed. 1 when the
// instance changed state; the instance may be gone afterwards.
int PRESCstReaderCollator_detachRemoteWriterInstance(
    PRESCstReaderCollatorInstance *instance, PRESCstReaderCollator *collator,
    PRESCstReaderCollatorRemoteWriterQueue *writerQueue, const QAVClockTime *sourceTime,
    const QAVClockTime *receptionTime, const QAVClockTime *arrivalTimestamp, PRESQuerySlotChanges *report,
    int stateChange, const char *transition);
// An ALIVE instance without alive writers becomes NOT_ALIVE_NO_WRITERS: its not-alive sample for
// the writer, and its entries' expiration recomputed with the no-writers autopurge delay. The
// instance may be gone afterwards.
void PRESCstReaderCollator_loseLastAliveWriter(PRESCstReaderCollator *collator,
                                               PRESCstReaderCollatorInstance *instance,
                                               const PRESCstReaderCollatorRemoteWriterQueue *writerQueue,
                                               const QAVClockTime *sourceTime,
                                               const QAVClockTime *receptionTime,
                                               const QAVClockTime *arrivalTimestamp,
                                               PRESQuerySlotChanges *report, const char *transition);
// Under exclusive ownership an owning writer that leaves or goes quiet hands the instance to the
// next strongest active writer (finite deadline) or leaves it without owner.
void PRESCstReaderCollator_releaseOwnership(PRESCstReaderCollator *collator,
                                            PRESCstReaderCollatorInstance *instance,
                                            const PRESCstReaderCollatorRemoteWriterQueue *writerQueue);
// The dispose and unregister bits of an entry applied to its instance (writerQueue may be NULL).
void PRESCstReaderCollator_handleDisposeUnregisterActions(
    PRESCstReaderCollator *collator, PRESCstReaderCollatorInstance *instance,
    PRESCstReaderCollatorEntry *entry, const QAVClockTime *receptionTime,
    const QAVClockTime *arrivalTimestamp, PRESCstReaderCollatorRemoteWriterQueue *writerQueue,
    PRESReaderStateMask *stateMask, PRESQuerySlotChanges *report);
// Reasons of isSetCommittable's refusal.
constexpr int32_t PRES_CST_READER_COLLATOR_SET_NEVER = 1;    // larger than an instance may hold
constexpr int32_t PRES_CST_READER_COLLATOR_SET_NOT_YET = 2;  // the instances cannot take it now
// Whether the coherent set starting at firstEntry (queue node firstNode of the writer's queue)
// fits its instances.
int PRESCstReaderCollator_isSetCommittable(PRESCstReaderCollator *collator, int32_t *reason,
                                           PRESCstReaderCollatorRemoteWriterQueue *writerQueue,
                                           PRESCstReaderCollatorEntry *firstEntry,
                                           REDASkiplistNode *firstNode, const QAVClockTime *arrivalTimestamp,
                                           PRESQuerySlotChanges *report);
// Fail reasons of getInstanceVirtualWriterEntry.
constexpr int32_t PRES_CST_READER_COLLATOR_VIRTUAL_WRITER_LIMIT = 3;
constexpr int32_t PRES_CST_READER_COLLATOR_VIRTUAL_WRITER_FAILED = 4;
// The instance's record of the virtual writer, created when missing.
PRESCstReaderCollatorInstanceVirtualWriter *PRESCstReaderCollator_getInstanceVirtualWriterEntry(
    PRESCstReaderCollator *collator, int32_t *reason, PRESCstReaderCollatorInstanceEntry *instanceEntry,
    PRESReaderQueueVirtualWriter *virtualWriter);
// A sample of the virtual writer consumed (sn its number in that writer's stream): with a
// persistent durable state the row of the virtual writer (at instance scope: of the pair
// instanceVirtualWriter, for the instance's key) is written at the checkpoint pace when sn moved
// past what was written. Failures are logged.
void PRESCstReaderCollator_persistConsumption(PRESCstReaderCollator *collator,
                                              PRESReaderQueueVirtualWriter *virtualWriter,
                                              void *instanceVirtualWriter,
                                              const PRESCstReaderCollatorInstance *instance,
                                              const REDASequenceNumber *sn);
// The visible sample of the original writer with that sequence number, or NULL.
PRESCstReaderCollatorSample *PRESCstReaderCollator_findSampleByOriginalWriter(PRESCstReaderCollator *collator,
                                                                              const REDASequenceNumber *sn,
                                                                              const MIGGuid *writerGuid);

// ---- steps shared by the local add and the received entries made visible ----

// A newly visible entry with a source time becomes the last accepted one, for the topic and for
// its instance (and its writer the instance's last writer).
void PRESCstReaderCollator_acceptSourceTime(PRESCstReaderCollator *collator,
                                            PRESCstReaderCollatorInstance *instance,
                                            const PRESCstReaderCollatorEntry *entry);
// Makes a new entry of the instance visible and unread: the visible list with its arrival stamp,
// the accepted source time, the first-unread cursors and the instance's NOT_READ side.
void PRESCstReaderCollator_showNewEntry(PRESCstReaderCollator *collator,
                                        PRESCstReaderCollatorInstance *instance,
                                        PRESCstReaderCollatorEntry *entry);
// Puts a new NOT_READ sample into the active query slots it passes. 0 when a member node ran out.
int PRESCstReaderCollator_joinQuerySlots(PRESCstReaderCollator *collator,
                                         PRESCstReaderCollatorInstance *instance,
                                         PRESCstReaderCollatorSample *sample, int instanceIsNew,
                                         PRESQuerySlotChanges *report);
// Gives back an entry that has left every list, with its samples and their counts.
void PRESCstReaderCollator_freeWithdrawnEntry(PRESCstReaderCollator *collator,
                                              PRESCstReaderCollatorEntry *entry);
// Destination order: whether the queue orders by source time (asked several times for every
// received sample, hence inline), and the check of its scope.
constexpr int32_t PRES_CST_READER_COLLATOR_BY_SOURCE_TIMESTAMP = 1;
inline int PRESCstReaderCollator_ordersBySourceTime(const PRESCstReaderCollator *collator) {
    return collator->property.qos.destinationOrder[0] == PRES_CST_READER_COLLATOR_BY_SOURCE_TIMESTAMP;
}
int PRESCstReaderCollator_isInOrderForScope(const PRESCstReaderCollator *collator,
                                            const PRESCstReaderCollatorSample *sample,
                                            const PRESCstReaderCollatorInstance *instance,
                                            const QAVClockTime *receptionTime);

// Equality of two GUIDs in the receive path's per-sample checks, inline: the ordering compare
// is an out-of-line call that builds both GUIDs' words before it looks at them.
inline bool PRESCstReaderCollator_sameGuid(const MIGGuid &left, const MIGGuid &right) {
    return left.objectId == right.objectId && left.prefix.hostId == right.prefix.hostId &&
           left.prefix.appId == right.prefix.appId && left.prefix.instanceId == right.prefix.instanceId;
}
// Whether the GUID is set (an instance's anonymous writer is all zero when it has none).
inline bool PRESCstReaderCollator_isSetGuid(const MIGGuid &guid) {
    return guid.objectId != 0 || guid.prefix.hostId != 0 || guid.prefix.appId != 0 ||
           guid.prefix.instanceId != 0;
}

// What making a stored entry visible reports: notKept set, the caller gives the entry back; the
// rest as addCollatorEntryToPolled's outputs.
struct PRESCstReaderCollatorShowOutcome {
    int notKept;
    int dataAvailable;
    int32_t failureKind;
    int dropped;
    int rejected;
    int32_t rejectReason;
    PRESInstanceHandle rejectedKey;
};
// addCollatorEntryToPolled with its outputs in one record and without the state mask copy (the
// collator's counters hold it), for the receive path's per-sample call.
int PRESCstReaderCollator_showStoredEntry(PRESCstReaderCollatorShowOutcome *outcome,
                                          PRESCstReaderCollator *collator, PRESCstReaderCollatorEntry *entry,
                                          const QAVClockTime *receptionTime,
                                          const QAVClockTime *arrivalTimestamp,
                                          PRESCstReaderCollatorRemoteWriterQueue *writerQueue,
                                          PRESQuerySlotChanges *report);
