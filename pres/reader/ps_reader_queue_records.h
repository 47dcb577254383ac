#pragma once
// The records of the keyless reader queue: the queue with its single implicit instance, its
// entries and samples, the per-writer queues and the query-slot records, and the operations its
// files share. Private to the queue's own files and its tests; the service uses
// ps_reader_queue.h (and pres/service/ps_neighbours.h).
//
// Invariants (checked after every step by the tests' invariant checker):
// - committedSampleCount is the number of sample records linked in the committed entries;
//   firstUnreadEntry is NULL or a committed entry, and no committed entry before it holds a
//   NOT_READ sample.
// - entriesWithReadSamples / entriesWithUnreadSamples are the committed entries holding at least
//   one READ / NOT_READ sample, plus one on the placeholder's side while it is pending; an entry's
//   readSampleCount is the number of its samples in state READ.
// - loanedSampleCount is the number of infos on loan: the committed and removed entries'
//   loanCount plus the placeholder's infos.
// - Every active query slot's readCount / unreadCount are its member samples (and the pending
//   placeholder) in state READ / NOT_READ; every member has one filter member node in the slot's
//   list and one in the sample's list, and the slot's bit in its querySlotMask.
// - allocatedSampleCount is the number of sample records that exist in all entries (committed,
//   pending, on loan); countedSampleCount also counts what the reliability engine holds.
// - Nothing on loan is ever given back: an entry or sample with loanCount > 0 leaving the queue
//   is only marked removed and freed when its loan ends.

#include <cstdint>

#include "platform/log/common_messages.h"
#include "platform/log/log.h"
#include "platform/osapi/clock.h"
#include "platform/reda/inline_list.h"
#include "platform/reda/sequence_number.h"
#include "platform/reda/skiplist.h"
#include "pres/reader/cst_reader_collator.h"
#include "pres/reader/cst_reader_collator_log.h"
#include "pres/reader/reader_queue_property.h"
#include "pres/reader/reader_queue_steps.h"
#include "pres/reader/reader_state.h"
#include "wire/cdr/rtps_primitives.h"

// The keyless queue logs under the publish-subscribe submodule of the presentation module, as
// the keyed queue does, with the operation's own name.
#define PRESPsReaderQueue_logIf(level, methodName, ...) \
    QAVLog_logIf(QAVLog_g_maskPres, PRES_SUBMODULE_MASK_CST_READER_COLLATOR, level, methodName, __VA_ARGS__)

struct QAVCdrStream;
struct REDAFastBufferPool;
struct PRESContentFilterPolicy;
struct PRESOdbcDatabaseConnection;
struct PRESReaderQueueVirtualWriter;
struct PRESReaderQueueVirtualWriterList;
struct PRESTypePlugin;

struct PRESPsReaderQueueEntry;
struct PRESPsReaderQueueSampleFilterMemberNode;

// The same eleven counters as the keyed queue's, in the same order.
typedef PRESCstReaderCollatorStatistics PRESPsReaderQueueStatistics;

// Filter results of entries (content-filter info) and samples.
constexpr int32_t PRES_PS_READER_QUEUE_FILTER_NOT_EVALUATED = 0;
constexpr int32_t PRES_PS_READER_QUEUE_FILTER_PASSED = 1;
constexpr int32_t PRES_PS_READER_QUEUE_FILTER_FAILED = 2;

// The virtual-writer references a sample may carry beyond its entry's.
constexpr int32_t PRES_PS_READER_QUEUE_EXTRA_VIRTUAL_WRITERS = 5;

// An owner strength that no writer has: no owner.
constexpr int32_t PRES_PS_READER_QUEUE_NO_OWNER_STRENGTH = (int32_t)0x80000000;

// The tag word of type plug-ins whose query filters run on serialized data.
constexpr int32_t PRES_PS_READER_QUEUE_SERIALIZED_FILTER_TAG = PRES_READER_QUEUE_SERIALIZED_FILTER_TAG;

// Kinds of PRESPsReaderQueue_pruneAndUpdate's expiration update.
constexpr int32_t PRES_PS_READER_QUEUE_EXPIRE_LIFESPAN = 0;    // a writer's new lifespan
constexpr int32_t PRES_PS_READER_QUEUE_EXPIRE_ALIVE = 1;       // back to ALIVE
constexpr int32_t PRES_PS_READER_QUEUE_EXPIRE_DISPOSED = 2;    // NOT_ALIVE_DISPOSED
constexpr int32_t PRES_PS_READER_QUEUE_EXPIRE_NO_WRITERS = 4;  // NOT_ALIVE_NO_WRITERS

// ---- samples and entries ----

struct PRESPsReaderQueueExtraVirtualWriter {
    PRESReaderQueueVirtualWriter *virtualWriter;
    REDASequenceNumber sn;
};

// One sample of an entry (the entry's first is embedded in it).
struct PRESPsReaderQueueSample {
    REDAInlineListNode node;  // in the entry's sample list; first
    PRESPsReaderQueueEntry *entry;
    REDASequenceNumber sn;
    REDASequenceNumber originalSn;
    MIGGuid originalWriterGuid;
    void *data;  // what read and take return; the queue's sharedSample without payload
    void *dataHandle;
    int32_t hasData;  // the sample owns data
    int32_t drop;
    QAVClockTime sourceTimestamp;
    int32_t hasSourceTimestamp;
    int32_t loanCount;
    int32_t removed;  // taken or pruned while on loan
    int32_t persisted;
    PRESPsReaderQueueExtraVirtualWriter extraVirtualWriters[PRES_PS_READER_QUEUE_EXTRA_VIRTUAL_WRITERS];
    int32_t extraVirtualWriterCount;
    PRESInstanceState sampleState;
    int32_t filterResult;
    uint32_t querySlotMask;  // bit n: member of slot n
    REDAInlineList
        filterMemberNodes;  // its nodes, through PRESPsReaderQueueSampleFilterMemberNode::sampleNode
    int32_t serializedSize;
    int32_t serializedData;  // offset of its serialized octets in the received message
};

// One received DATA, or one run of a received batch.
struct PRESPsReaderQueueEntry {
    REDAInlineListNode node;  // in a temporary list (new entries, a writer's pending entries); first
    REDASequenceNumber sn;
    int32_t batchIndex;                   // 1, 2, ... for the runs cut from one batch
    REDASequenceNumber originalSn;        // REDA_SEQUENCE_NUMBER_UNKNOWN: none
    PRESPsReaderQueueSample firstSample;  // embedded; used when the DATA is not a batch
    REDAInlineList samples;
    int32_t ownershipStrength;
    int32_t writerFilterResult;  // content-filter info: 0 none, 1 passed, 2 filtered out
    int32_t directedToReader;
    REDASequenceNumber coherentSetSn;
    REDASequenceNumber receptionSequence;
    QAVClockTime receptionTime;  // wall clock, reported to the user
    QAVClockTime arrivalTime;    // the queue clock's; the lifespan's base
    QAVClockTime lifespan;
    QAVClockTime expiration;
    MIGGuid writerGuid;
    MIGGuid virtualWriterGuid;
    MIGGuid originalWriterGuid;
    int32_t writerGuidValid;
    int32_t readSampleCount;
    int32_t disposedGenerationCount;  // the instance's, at commit
    int32_t noWritersGenerationCount;
    int32_t loanCount;  // samples of the entry on loan
    PRESPsReaderQueueEntry *committedNext;
    PRESPsReaderQueueEntry *committedPrev;
    uint32_t inlineQosMask;
    PRESReaderQueueVirtualWriter *virtualWriterRecord;  // scratch of the durable state
    int32_t removed;                                    // left the committed list
};

// ---- remote writers ----

struct PRESPsReaderQueueRemoteWriterQueue {
    REDASkiplist pendingEntries;  // by sn
    MIGGuid writerGuid;
    MIGGuid virtualWriterGuid;
    QAVClockTime lifespan;
    int32_t ownershipStrength;  // 0x80000000 at creation
    int32_t alive;              // 1 at creation
    int32_t deadlineMissed;
    int32_t heldSampleCount;
    int32_t pendingSampleCount;
    REDASequenceNumber committedSn;              // starts {0, 1}
    REDASequenceNumber firstRelevantCoherentSn;  // starts none
    REDASequenceNumber lastCompleteCoherentSn;   // starts none
    PRESPsReaderQueueRemoteWriterQueue *next;
    PRESPsReaderQueueRemoteWriterQueue *prev;
    PRESReaderQueueVirtualWriter *virtualWriterRecord;
    int32_t durabilityInfo[2];  // kept for the caller
    int32_t serviceKind;        // 1 passes samples to a reader that refuses direct communication
    int32_t maxSamplesPerData;
    int32_t uncounted;  // made outside the remote writer limit and count
};

// ---- query slots ----

// A filter function: f(parameters, filter data, filter argument, sample or stream), non-zero on a
// match; the same functions the keyed queue's slots are given.
typedef PRESCstReaderCollatorQueryFunction PRESPsReaderQueueQueryFunction;

struct PRESPsReaderQueueQueryFilterInfo {
    REDAInlineList members;  // PRESPsReaderQueueSampleFilterMemberNode, through node
    void *filterData;
    void *filterArgument;
    PRESPsReaderQueueQueryFunction sampleFilter;
    PRESPsReaderQueueQueryFunction serializedFilter;
    void *filterParameters;
    int32_t keptWord;
    int32_t readCount;    // members (and the placeholder) READ
    int32_t unreadCount;  // members (and the placeholder) NOT_READ
};

// A sample's membership of one slot.
struct PRESPsReaderQueueSampleFilterMemberNode {
    REDAInlineListNode node;  // in the slot's member list; first
    int32_t slot;
    PRESPsReaderQueueSample *sample;
    REDAInlineListNode sampleNode;  // in the sample's filterMemberNodes
};

// ---- the queue ----

struct PRESPsReaderQueue {
    PRESPsReaderQueueProperty property;           // samples.max and remoteWriters.max moved out (-1)
    REDASkiplistDescription skiplistDescription;  // the writers' pending-entry skiplists
    // committed list
    PRESPsReaderQueueEntry *committedHead;
    PRESPsReaderQueueEntry *committedTail;
    int32_t committedSampleCount;
    PRESPsReaderQueueEntry *firstUnreadEntry;
    int32_t loanedSampleCount;
    PRESPsReaderQueueStatistics *statistics;
    REDAFastBufferPool *entryPool;
    REDAFastBufferPool *samplePool;
    int32_t allocatedSampleCount;
    int32_t maxSamples;  // -1 unlimited
    int32_t countedSampleCount;
    REDAFastBufferPool *remoteWriterPool;
    int32_t maxRemoteWriters;  // -1 unlimited
    int32_t remoteWriterCount;
    PRESPsReaderQueueRemoteWriterQueue *remoteWriterHead;
    PRESPsReaderQueueRemoteWriterQueue *remoteWriterTail;
    REDAFastBufferPool *infoPool;
    REDAFastBufferPool *pointerArrayPool;
    QAVCdrStream *dataStream;
    QAVCdrStream *batchInfoStream;
    const PRESTypePlugin *typePlugin;
    void *endpointData;
    void *sharedSample;                 // stands in for samples without data
    PRESInstanceHandle instanceHandle;  // never set: all zero
    int32_t aliveWriterCount;
    int32_t expirationInUse;
    // the implicit instance
    PRESInstanceState viewState;      // 0 until the first sample
    PRESInstanceState instanceState;  // 0 until the first sample
    int32_t entriesWithReadSamples;
    int32_t entriesWithUnreadSamples;
    int32_t disposedGenerationCount;
    int32_t noWritersGenerationCount;
    // query slots
    uint32_t activeQuerySlotMask;
    PRESPsReaderQueueQueryFilterInfo *querySlots;  // property.qos.maxQueryConditionFilters of them
    REDAFastBufferPool *filterMemberNodePool;
    REDASequenceNumber receptionSequenceCounter;  // starts at 1
    // the NO_WRITERS placeholder
    int32_t placeholderPending;
    PRESInstanceState placeholderSampleState;
    MIGGuid placeholderWriterGuid;
    MIGGuid placeholderVirtualGuid;
    int32_t placeholderGuidValid;
    QAVClockTime placeholderExpiration;  // starts infinite
    REDASequenceNumber placeholderReceptionSequence;
    QAVClockTime placeholderReceptionTime;
    QAVClockTime lastAcceptedTime;  // time-based filter base; zero: none
    QAVClockTime deadlineBase;
    QAVClockTime noWritersTime;  // the autopurge base
    QAVClockTime lastSourceTimestamp;
    // ownership
    MIGGuid ownerGuid;  // zero: no owner
    int32_t ownerStrength;
    MIGGuid lastWriterGuid;
    int32_t deadlineEnabled;
    int32_t deadlineStarted;
    const PRESContentFilterPolicy *contentFilter;
    QAVClock *clock;
    PRESPsReaderQueueInfoCallbacks *infoCallbacks;  // NULL: none; else &infoCallbacksStorage
    PRESPsReaderQueueInfoCallbacks infoCallbacksStorage;
    PRESReaderQueueVirtualWriterList *virtualWriterList;  // NULL: none
    int32_t maxSamplesPerData;
    int32_t encapsulationIsPrefix;
    // Set once the durable state took a record for a writer other than a queue's own (relayed data,
    // or data of a writer without a queue): the records of writers gone may then still filter
    // copies, and the durable state keeps them all.
    int32_t relayedDataMet;
    // Set when an entry that may have kept a departed writer's record went: the end of the
    // operation lets the durable state forget what nothing keeps any more.
    int32_t forgetPending;
};

// The property used when the creator gives none.
void PRESPsReaderQueueProperty_setDefault(PRESPsReaderQueueProperty *property);

// ---- instance state, expiration, deadline and query slots ----
// All of these require the reader's exclusive area. The query changes may be NULL.

// The reader state mask of the queue's implicit instance.
PRESReaderStateMask PRESPsReaderQueue_getStateMask(const PRESPsReaderQueue *queue);

// The state mask of query slot `slot` (its READ / NOT_READ counts under the instance's states).
PRESReaderStateMask PRESPsReaderQueue_getSlotStateMask(const PRESPsReaderQueue *queue, int32_t slot);

// Gives back one sample of an entry: its data to the type plug-in when it owns it, the record to
// the sample pool unless it is the entry's embedded one; one sample less exists. The caller has
// unlinked it.
void PRESPsReaderQueue_returnSample(PRESPsReaderQueue *queue, PRESPsReaderQueueSample *sample);

// Removes expired committed entries and, with update set, re-derives the expirations of the
// entries of writerGuid (NULL: all) for kind (PRES_PS_READER_QUEUE_EXPIRE_*) with duration (the
// new lifespan or autopurge delay; NULL with kind 1). Runs only when the queue uses expiration
// or force is set. Stops once count (non-zero) samples went. 1 when count >= 1 and at least
// count samples were removed; the state mask comes back in *stateMask (may be NULL).
int PRESPsReaderQueue_pruneAndUpdate(PRESPsReaderQueue *queue, const QAVClockTime *now, int32_t count,
                                     int update, const MIGGuid *writerGuid, int32_t kind,
                                     const QAVClockTime *duration, int force, PRESReaderStateMask *stateMask,
                                     PRESQuerySlotChanges *changes);

// The placeholder reports the instance's NO_WRITERS transition: an unread invalid sample that
// enters every active query slot. withWriter: the departing writer's GUIDs are kept and the
// expirations re-derived with the no-writers autopurge delay (a local unregister does neither).
void PRESPsReaderQueue_createPlaceholder(PRESPsReaderQueue *queue, const MIGGuid *writerGuid,
                                         const MIGGuid *virtualWriterGuid, int withWriter,
                                         const QAVClockTime *receptionTime, const QAVClockTime *now,
                                         PRESQuerySlotChanges *changes);
// The pending placeholder leaves the counts and every active query slot.
void PRESPsReaderQueue_consumePlaceholder(PRESPsReaderQueue *queue, PRESQuerySlotChanges *changes);

// A committed entry leaves the committed list (expired, or pushed out by history): samples on
// loan are unlinked and marked removed and the entry waits for its loans; otherwise the entry is
// given back. The number of samples given back with it (0 when it waits).
int32_t PRESPsReaderQueue_removeCommittedEntry(PRESPsReaderQueue *queue, PRESPsReaderQueueEntry *entry,
                                               PRESQuerySlotChanges *changes);

// Every sample of the entry leaves its query slots' member lists (their nodes go back, the
// samples' masks clear); the slots' counts are the caller's.
void PRESPsReaderQueue_removeSampleFilterNodesOfEntry(PRESPsReaderQueue *queue,
                                                      PRESPsReaderQueueEntry *entry);

// A sample leaves its entry's sample list in whatever state it is: its side of the entry's and
// the instance's READ / NOT_READ counts, its query slots and their member lists. Marking it
// removed and freeing it are the caller's.
void PRESPsReaderQueue_unlinkSampleFromEntry(PRESPsReaderQueue *queue, PRESPsReaderQueueSample *sample,
                                             PRESQuerySlotChanges *changes);

// A sample of state READ / NOT_READ enters or leaves slot (its counts; reported when one reaches
// or leaves 0).
void PRESPsReaderQueue_enterQuerySlot(PRESPsReaderQueue *queue, int32_t slot, PRESInstanceState sampleState,
                                      PRESQuerySlotChanges *changes);
void PRESPsReaderQueue_leaveQuerySlot(PRESPsReaderQueue *queue, int32_t slot, PRESInstanceState sampleState,
                                      PRESQuerySlotChanges *changes);
// The sample (or, with sample NULL, the placeholder of state sampleState) enters / leaves every
// active slot it belongs to: a sample's querySlotMask, the placeholder all of them.
void PRESPsReaderQueue_sampleEntersQuerySlots(PRESPsReaderQueue *queue, const PRESPsReaderQueueSample *sample,
                                              PRESInstanceState sampleState, PRESQuerySlotChanges *changes);
void PRESPsReaderQueue_sampleLeavesQuerySlots(PRESPsReaderQueue *queue, const PRESPsReaderQueueSample *sample,
                                              PRESInstanceState sampleState, PRESQuerySlotChanges *changes);
// A sample's state changed (READ after a read): every slot it belongs to moves it.
void PRESPsReaderQueue_sampleChangesStateInQuerySlots(PRESPsReaderQueue *queue,
                                                      const PRESPsReaderQueueSample *sample,
                                                      PRESInstanceState from, PRESInstanceState to,
                                                      PRESQuerySlotChanges *changes);

// Evaluates the active slots' filters on a new sample, setting its querySlotMask (no counts).
void PRESPsReaderQueue_evaluateQuerySlots(PRESPsReaderQueue *queue, PRESPsReaderQueueSample *sample);

// Query slot set-up. setQueryCondition stores the slot and, with changes, runs the inventory.
void PRESPsReaderQueue_initializeQueryConditionInventory(PRESPsReaderQueue *queue, int32_t slot,
                                                         PRESQuerySlotChanges *changes);
// Membership: 1, or 0 when no node could be had ("!get sampleFilterMemberNode").
int PRESPsReaderQueue_addSampleToQueryFilterQueueFnc(PRESPsReaderQueue *queue,
                                                     PRESPsReaderQueueSample *sample, int32_t slot);
void PRESPsReaderQueue_removeSampleFromQueryFilterQueues(PRESPsReaderQueue *queue,
                                                         PRESPsReaderQueueSample *sample);
void PRESPsReaderQueue_clearQueryFilterQueue(PRESPsReaderQueue *queue, int32_t slot);
