// Arrival of remote writers' samples in the keyed reader queue: the per-writer queues in which a
// reliable reader's entries wait, in writer sequence order, until everything older of that writer
// has arrived or been given up; the commit that makes them visible in that order; coherent sets
// held until complete; and the best-effort path that makes entries visible at once.
//
// Nothing here locks: the caller holds the reader's exclusive area.
#include <algorithm>
#include <cstring>
#include <functional>
#include <new>
#include <vector>

#include "commend/reader/reader_service.h"
#include "platform/reda/fast_buffer_pool.h"
#include "pres/reader/cst_reader_collator_log.h"
#include "pres/reader/cst_reader_collator_records.h"
#include "pres/reader/reader_queue_steps.h"
#include "pres/reader/virtual_writer_list.h"
#include "pres/service/ps_neighbours.h"

namespace {

using Entry = PRESCstReaderCollatorEntry;
using WriterQueue = PRESCstReaderCollatorRemoteWriterQueue;

constexpr REDASequenceNumber NO_COHERENT_SET = {-1, 0xffffffff};
constexpr int32_t RELIABLE = 2;
constexpr int32_t HISTORY_KEEP_LAST = 0;
constexpr int32_t REJECTED_SAMPLES_LIMIT = 2;

// What the ordering steps of one call report back, and what they are given for it.
struct Delivery {
    PRESCstReaderCollator *collator;
    WriterQueue *writerQueue;
    int32_t *dropped;
    int32_t *rejected;
    int32_t *reason;
    MIGKeyHash *key;
    const QAVClockTime *receptionTime;
    const QAVClockTime *arrivalTimestamp;
    uint16_t *stateMask;
    PRESQuerySlotChanges *report;
    int dataAvailable;
};

// One walk of a writer's waiting entries: once one entry waits, all later ones wait too.
struct Walk {
    bool blocked = false;
    REDASequenceNumber neverSet = NO_COHERENT_SET;    // a set found never committable
    REDASequenceNumber checkedSet = NO_COHERENT_SET;  // the set last found committable
    REDASequenceNumber firstWaiting = NO_COHERENT_SET;
};

enum class Step { VISIBLE, DROPPED, WAITS };

inline Entry *PRESCstReaderCollator_entryOfNode(const REDASkiplistNode *node) {
    return static_cast<Entry *>(node->userData);
}

inline bool PRESCstReaderCollator_inSet(const REDASequenceNumber &set) {
    return set.high >= 0;
}

inline int32_t PRESCstReaderCollator_compareSn(const REDASequenceNumber &left,
                                               const REDASequenceNumber &right) {
    return REDASequenceNumber_compare(&left, &right);
}

inline int32_t PRESCstReaderCollator_samplesOf(const Entry *entry) {
    return REDAInlineList_getSize(&entry->samples);
}

inline bool PRESCstReaderCollator_coherent(const PRESCstReaderCollator *collator) {
    return collator->property.qos.presentation.coherent_access != 0;
}

inline bool PRESCstReaderCollator_reliable(const PRESCstReaderCollator *collator) {
    return collator->property.qos.reliability == RELIABLE;
}

// ---- the pending list ----

void PRESCstReaderCollator_appendPending(PRESCstReaderCollator *collator, WriterQueue *writerQueue) {
    if (writerQueue->onPendingList) {
        return;
    }
    writerQueue->pendingCommitNext = nullptr;
    writerQueue->pendingCommitPrevious = collator->pendingCommitTail;
    if (collator->pendingCommitTail != nullptr) {
        collator->pendingCommitTail->pendingCommitNext = writerQueue;
    } else {
        collator->pendingCommitHead = writerQueue;
    }
    collator->pendingCommitTail = writerQueue;
    writerQueue->onPendingList = 1;
}

void PRESCstReaderCollator_removePending(PRESCstReaderCollator *collator, WriterQueue *writerQueue) {
    if (!writerQueue->onPendingList) {
        return;
    }
    if (writerQueue->pendingCommitPrevious != nullptr) {
        writerQueue->pendingCommitPrevious->pendingCommitNext = writerQueue->pendingCommitNext;
    } else {
        collator->pendingCommitHead = writerQueue->pendingCommitNext;
    }
    if (writerQueue->pendingCommitNext != nullptr) {
        writerQueue->pendingCommitNext->pendingCommitPrevious = writerQueue->pendingCommitPrevious;
    } else {
        collator->pendingCommitTail = writerQueue->pendingCommitPrevious;
    }
    writerQueue->pendingCommitNext = writerQueue->pendingCommitPrevious = nullptr;
    writerQueue->onPendingList = 0;
}

void PRESCstReaderCollator_updatePending(PRESCstReaderCollator *collator, WriterQueue *writerQueue,
                                         bool waiting) {
    if (waiting) {
        PRESCstReaderCollator_appendPending(collator, writerQueue);
    } else {
        PRESCstReaderCollator_removePending(collator, writerQueue);
    }
}

// ---- leaving the writer's queue ----

// Unlinks the entry from the writer's queue; the writer holds and waits for the samples it queued
// no more (queuedSamples: the entry's samples when it joined the queue).
void PRESCstReaderCollator_unqueueEntry(WriterQueue *writerQueue, Entry *entry, int32_t queuedSamples) {
    REDASkiplistNode *node = REDASkiplist_removeNodeEA(&writerQueue->entries, entry);
    REDASkiplist_deleteNode(&writerQueue->entries, node);
    writerQueue->samplesHeld -= queuedSamples;
    writerQueue->waitingSamples -= queuedSamples;
}

// The entry's samples stop counting against max_samples as it goes back to the pool.
void PRESCstReaderCollator_giveBackEntry(PRESCstReaderCollator *collator, Entry *entry) {
    collator->countedSamples -= PRESCstReaderCollator_samplesOf(entry);
    PRESCstReaderCollator_returnCollatorEntry(entry, collator);
}

void PRESCstReaderCollator_dropQueuedEntry(Delivery &d, Entry *entry) {
    PRESCstReaderCollator_unqueueEntry(d.writerQueue, entry, PRESCstReaderCollator_samplesOf(entry));
    *d.dropped += PRESCstReaderCollator_samplesOf(entry);
    PRESCstReaderCollator_giveBackEntry(d.collator, entry);
}

// Makes an entry visible; its samples' fate is added to the counts. False when it could not be
// made visible (the entry is untouched then); a refusal then counts only when countRefusal is set:
// an entry that goes back to wait in its writer's queue is tried again at every commit and shown
// once it fits, so it is not rejected.
bool PRESCstReaderCollator_showEntry(Delivery &d, Entry *entry, int32_t *failureKind, bool *kept,
                                     bool countRefusal) {
    PRESCstReaderCollatorShowOutcome outcome;
    const int shown = PRESCstReaderCollator_showStoredEntry(&outcome, d.collator, entry, d.receptionTime,
                                                            d.arrivalTimestamp, d.writerQueue, d.report);
    *failureKind = outcome.failureKind;
    if (d.stateMask != nullptr) {
        *d.stateMask = d.collator->counters.mask;
    }
    if (!shown) {
        if (countRefusal && outcome.failureKind == PRES_CST_READER_COLLATOR_FAILURE_REJECTED &&
            outcome.rejected != 0) {
            *d.rejected += outcome.rejected;
            *d.reason = outcome.rejectReason;
            *d.key = outcome.rejectedKey.keyHash;
        }
        return false;
    }
    if (outcome.rejected != 0) {
        *d.reason = outcome.rejectReason;
        *d.key = outcome.rejectedKey.keyHash;
    }
    *d.dropped += outcome.dropped;
    *d.rejected += outcome.rejected;
    if (outcome.dataAvailable) {
        d.dataAvailable = 1;
    }
    *kept = outcome.notKept == 0;
    return true;
}

// Moves a waiting entry to the visible side; inQueue is false for an entry committed before it
// joined the writer's queue (see PRESCstReaderCollator_commitAtOnce).
Step PRESCstReaderCollator_commitQueuedEntry(Delivery &d, Entry *entry, Walk &walk, bool inQueue = true) {
    const char *const METHOD_NAME = "PRESCstReaderCollator_commitRemoteWriterQueue";
    int32_t failureKind = 0;
    bool kept = false;
    // Delivery may take samples out of the entry (received before, filtered, beyond the depth).
    const int32_t queuedSamples = PRESCstReaderCollator_samplesOf(entry);
    if (!PRESCstReaderCollator_showEntry(d, entry, &failureKind, &kept, false)) {
        const bool error = failureKind == PRES_CST_READER_COLLATOR_FAILURE_ERROR ||
                           PRESCstReaderCollator_inSet(entry->coherentSetSn);
        PRESCstReaderCollator_logIf(error ? QAVLog_LEVEL_ERROR : QAVLog_LEVEL_WARNING, METHOD_NAME,
                                    &QAVLOG_ADD_FAILURE_s, "to polled");
        walk.blocked = true;
        walk.firstWaiting = entry->sn;
        return Step::WAITS;
    }
    if (inQueue) {
        PRESCstReaderCollator_unqueueEntry(d.writerQueue, entry, queuedSamples);
    }
    if (!kept) {
        PRESCstReaderCollator_giveBackEntry(d.collator, entry);
    }
    return Step::VISIBLE;
}

// The part shared by both walks once an entry is in the committable range and not given up.
Step PRESCstReaderCollator_handleQueuedEntry(Delivery &d, Entry *entry, REDASkiplistNode *node, Walk &walk) {
    PRESCstReaderCollator *collator = d.collator;
    WriterQueue *writerQueue = d.writerQueue;
    if (walk.blocked) {
        return Step::WAITS;
    }
    const REDASequenceNumber &set = entry->coherentSetSn;
    if (PRESCstReaderCollator_coherent(collator) && PRESCstReaderCollator_inSet(set)) {
        if (PRESCstReaderCollator_compareSn(set, writerQueue->sn2) > 0) {
            walk.blocked = true;
            walk.firstWaiting = entry->sn;
            return Step::WAITS;
        }
        if (PRESCstReaderCollator_compareSn(set, walk.neverSet) == 0) {
            PRESCstReaderCollator_dropQueuedEntry(d, entry);
            return Step::DROPPED;
        }
        if (PRESCstReaderCollator_compareSn(set, walk.checkedSet) != 0) {
            int32_t reason = 0;
            if (!PRESCstReaderCollator_isSetCommittable(collator, &reason, writerQueue, entry, node,
                                                        d.arrivalTimestamp, d.report)) {
                if (reason == PRES_CST_READER_COLLATOR_SET_NEVER) {
                    walk.neverSet = set;
                    PRESCstReaderCollator_dropQueuedEntry(d, entry);
                    return Step::DROPPED;
                }
                walk.blocked = true;
                walk.firstWaiting = entry->sn;
                return Step::WAITS;
            }
            walk.checkedSet = set;
        }
    }
    return PRESCstReaderCollator_commitQueuedEntry(d, entry, walk);
}

// The run of sequence numbers without a gap from a start. The entries split from one batch share
// the batch's number, so the number walked last continues the run as well as the next one does.
struct PRESCstReaderCollatorRun {
    explicit PRESCstReaderCollatorRun(const REDASequenceNumber &start) : next(start) {}
    // Whether sn continues the run; the next expected number moves past it.
    bool continuesWith(const REDASequenceNumber &sn) {
        if (walked && PRESCstReaderCollator_compareSn(sn, last) == 0) {
            return true;
        }
        if (PRESCstReaderCollator_compareSn(sn, next) != 0) {
            return false;
        }
        last = sn;
        walked = true;
        REDASequenceNumber_plusplus(&next);
        return true;
    }
    REDASequenceNumber next;  // the first number not yet in the run
    REDASequenceNumber last = {0, 0};
    bool walked = false;
};

// Every change of set along the entries marks the set before it complete; the highest such set
// becomes the last complete one. Walks while the entry is not beyond limit or lies in the
// contiguous run (contiguous set) that starts at limit. Returns the last walked entry's set and
// whether all walked entries shared the first one's set.
REDASequenceNumber PRESCstReaderCollator_noteCompleteSets(WriterQueue *writerQueue,
                                                          const REDASequenceNumber &limit, bool contiguous,
                                                          bool *oneSet) {
    REDASequenceNumber previous = NO_COHERENT_SET;
    PRESCstReaderCollatorRun run(limit);
    bool first = true;
    *oneSet = true;
    for (REDASkiplistNode *node = REDASkiplist_getFirstNode(&writerQueue->entries); node != nullptr;
         node = REDASkiplistNode_getNext(node)) {
        const Entry *entry = PRESCstReaderCollator_entryOfNode(node);
        const int32_t order = PRESCstReaderCollator_compareSn(entry->sn, limit);
        if (contiguous ? (order >= 0 && !run.continuesWith(entry->sn))
                       : (order > 0 &&
                          PRESCstReaderCollator_compareSn(entry->sn, writerQueue->firstRelevantSn) > 0)) {
            break;
        }
        if (!first && PRESCstReaderCollator_compareSn(entry->coherentSetSn, previous) != 0) {
            *oneSet = false;
            if (PRESCstReaderCollator_compareSn(previous, writerQueue->sn2) > 0) {
                writerQueue->sn2 = previous;
            }
        }
        previous = entry->coherentSetSn;
        first = false;
    }
    return previous;
}

void PRESCstReaderCollator_settleCommittedSn(WriterQueue *writerQueue, const Walk &walk) {
    if (REDASkiplist_getFirstNode(&writerQueue->entries) == nullptr || !walk.blocked) {
        writerQueue->committedSn = writerQueue->firstRelevantSn;
    } else {
        writerQueue->committedSn = walk.firstWaiting;
    }
}

void PRESCstReaderCollator_raiseMark(WriterQueue *writerQueue, const REDASequenceNumber &sn) {
    if (PRESCstReaderCollator_compareSn(sn, writerQueue->firstRelevantSn) > 0) {
        writerQueue->firstRelevantSn = sn;
    }
}

void PRESCstReaderCollator_updateFirstRelevant(Delivery &d, const REDASequenceNumber &first, bool lost,
                                               int *waiting) {
    PRESCstReaderCollator *collator = d.collator;
    WriterQueue *writerQueue = d.writerQueue;
    const bool coherent = PRESCstReaderCollator_coherent(collator);
    if (coherent) {
        if (lost) {
            writerQueue->sn1 = first;
        } else if (!PRESCstReaderCollator_inSet(writerQueue->sn1)) {
            writerQueue->sn1 = first;
            bool oneSet = false;
            (void)PRESCstReaderCollator_noteCompleteSets(writerQueue, first, false, &oneSet);
        }
    }
    Walk walk;
    REDASkiplistNode *node = REDASkiplist_getFirstNode(&writerQueue->entries);
    while (node != nullptr) {
        REDASkiplistNode *next = REDASkiplistNode_getNext(node);
        Entry *entry = PRESCstReaderCollator_entryOfNode(node);
        const bool atOrBeyondMark =
            PRESCstReaderCollator_compareSn(entry->sn, writerQueue->firstRelevantSn) >= 0;
        if (PRESCstReaderCollator_compareSn(entry->sn, first) > 0 &&
            PRESCstReaderCollator_compareSn(entry->sn, writerQueue->firstRelevantSn) > 0) {
            break;
        }
        const bool belowFirst = PRESCstReaderCollator_compareSn(entry->sn, first) < 0;
        const REDASequenceNumber &set = entry->coherentSetSn;
        bool drop = lost && belowFirst && atOrBeyondMark;
        if (coherent && PRESCstReaderCollator_inSet(set)) {
            drop = drop || (lost && PRESCstReaderCollator_compareSn(set, writerQueue->sn2) > 0) ||
                   (atOrBeyondMark && PRESCstReaderCollator_compareSn(set, writerQueue->sn1) < 0);
        }
        if (drop) {
            PRESCstReaderCollator_dropQueuedEntry(d, entry);
        } else {
            (void)PRESCstReaderCollator_handleQueuedEntry(d, entry, node, walk);
        }
        node = next;
    }
    PRESCstReaderCollator_raiseMark(writerQueue, first);
    PRESCstReaderCollator_settleCommittedSn(writerQueue, walk);
    *waiting = REDASkiplist_getFirstNode(&writerQueue->entries) != nullptr;
}

void PRESCstReaderCollator_commitUpTo(Delivery &d, const REDASequenceNumber &sn, int *waiting) {
    PRESCstReaderCollator *collator = d.collator;
    WriterQueue *writerQueue = d.writerQueue;
    const bool coherent = PRESCstReaderCollator_coherent(collator);
    if (coherent) {
        bool oneSet = false;
        const REDASequenceNumber last =
            PRESCstReaderCollator_noteCompleteSets(writerQueue, sn, true, &oneSet);
        const int32_t perWriter = collator->property.maxSamplesPerRemoteWriter;
        if (oneSet && PRESCstReaderCollator_inSet(last) && perWriter != -1 &&
            writerQueue->waitingSamples >= perWriter) {
            // The writer cannot send the rest of a set that already fills its share of the queue.
            writerQueue->sn1 = last;
            REDASequenceNumber_plusplus(&writerQueue->sn1);
        }
    }
    Walk walk;
    PRESCstReaderCollatorRun run(sn);
    REDASkiplistNode *node = REDASkiplist_getFirstNode(&writerQueue->entries);
    while (node != nullptr) {
        REDASkiplistNode *next = REDASkiplistNode_getNext(node);
        Entry *entry = PRESCstReaderCollator_entryOfNode(node);
        if (PRESCstReaderCollator_compareSn(entry->sn, sn) >= 0 && !run.continuesWith(entry->sn)) {
            break;
        }
        const REDASequenceNumber &set = entry->coherentSetSn;
        if (coherent && PRESCstReaderCollator_inSet(set) &&
            PRESCstReaderCollator_compareSn(set, writerQueue->sn1) < 0) {
            PRESCstReaderCollator_dropQueuedEntry(d, entry);
        } else {
            (void)PRESCstReaderCollator_handleQueuedEntry(d, entry, node, walk);
        }
        node = next;
    }
    PRESCstReaderCollator_raiseMark(writerQueue, run.next);
    PRESCstReaderCollator_settleCommittedSn(writerQueue, walk);
    *waiting = REDASkiplist_getFirstNode(&writerQueue->entries) != nullptr;
}

Delivery PRESCstReaderCollator_delivery(PRESCstReaderCollator *collator, WriterQueue *writerQueue,
                                        int32_t *dropped, int32_t *rejected, int32_t *reason, MIGKeyHash *key,
                                        const QAVClockTime *receptionTime,
                                        const QAVClockTime *arrivalTimestamp, uint16_t *stateMask,
                                        PRESQuerySlotChanges *report) {
    return Delivery{collator,      writerQueue,      dropped,   rejected, reason, key,
                    receptionTime, arrivalTimestamp, stateMask, report,   0};
}

}  // namespace

void PRESCstReaderCollator_updateRemoteWriterQueueFirstRelevant(
    PRESCstReaderCollator *collator, int *waiting, int *dataAvailable, int32_t *droppedCount,
    int32_t *rejectedCount, int32_t *rejectedReason, MIGKeyHash *rejectedKey, WriterQueue *writerQueue,
    const REDASequenceNumber *firstRelevantSn, int lost, const QAVClockTime *receptionTime,
    const QAVClockTime *arrivalTimestamp, uint16_t *stateMask, PRESQuerySlotChanges *report) {
    Delivery d =
        PRESCstReaderCollator_delivery(collator, writerQueue, droppedCount, rejectedCount, rejectedReason,
                                       rejectedKey, receptionTime, arrivalTimestamp, stateMask, report);
    PRESCstReaderCollator_updateFirstRelevant(d, *firstRelevantSn, lost != 0, waiting);
    *dataAvailable = d.dataAvailable;
}

void PRESCstReaderCollator_commitRemoteWriterQueue(
    PRESCstReaderCollator *collator, int *waiting, int *dataAvailable, int32_t *droppedCount,
    int32_t *rejectedCount, int32_t *rejectedReason, MIGKeyHash *rejectedKey, WriterQueue *writerQueue,
    const REDASequenceNumber *sn, const QAVClockTime *receptionTime, const QAVClockTime *arrivalTimestamp,
    uint16_t *stateMask, PRESQuerySlotChanges *report) {
    Delivery d =
        PRESCstReaderCollator_delivery(collator, writerQueue, droppedCount, rejectedCount, rejectedReason,
                                       rejectedKey, receptionTime, arrivalTimestamp, stateMask, report);
    PRESCstReaderCollator_commitUpTo(d, *sn, waiting);
    *dataAvailable = d.dataAvailable;
}

// ---- received samples ----

namespace {

// One call of newData: the message, the writer and where the call stands.
struct Arrival {
    Delivery d;
    COMMENDReceivedSample *received;
    int32_t ownershipStrength;
    int32_t sampleCount;
    bool reliable;
    REDASequenceNumber first;  // the first relevant sequence number
    REDASequenceNumber next;   // the next one, after this message
    bool nextBeyond;           // next lies more than one beyond first
    int32_t heldBefore;
    bool pruneFailed;
};

// The window's first relevant number commits what it releases. With nothing of the writer
// waiting and no sets to track (an in-order sample's usual case) that is only the mark and the
// committed number moving, and the writer off the pending list.
void PRESCstReaderCollator_advanceFirstRelevant(Arrival &a) {
    PRESCstReaderCollator *collator = a.d.collator;
    WriterQueue *writerQueue = a.d.writerQueue;
    if (!PRESCstReaderCollator_coherent(collator) &&
        REDASkiplist_getFirstNode(&writerQueue->entries) == nullptr) {
        PRESCstReaderCollator_raiseMark(writerQueue, a.first);
        writerQueue->committedSn = writerQueue->firstRelevantSn;
        PRESCstReaderCollator_removePending(collator, writerQueue);
        return;
    }
    int waiting = 0;
    PRESCstReaderCollator_updateFirstRelevant(a.d, a.first, false, &waiting);
    PRESCstReaderCollator_updatePending(collator, writerQueue, waiting != 0);
}

// Commits what the message's sequence numbers allow and keeps the pending list in step.
void PRESCstReaderCollator_commitArrival(Arrival &a) {
    int waiting = 0;
    if (a.nextBeyond) {
        int moreWaiting = 0;
        PRESCstReaderCollator_updateFirstRelevant(a.d, a.next, false, &moreWaiting);
        PRESCstReaderCollator_commitUpTo(a.d, a.next, &waiting);
        waiting = waiting || moreWaiting;
    } else {
        PRESCstReaderCollator_commitUpTo(a.d, a.first, &waiting);
    }
    PRESCstReaderCollator_updatePending(a.d.collator, a.d.writerQueue, waiting != 0);
}

// The message is not stored (refused by the engine's flag or larger than the writer's share).
int PRESCstReaderCollator_skipMessage(Arrival &a) {
    if (!a.reliable) {
        *a.d.dropped += a.sampleCount;
        return 1;
    }
    WriterQueue *writerQueue = a.d.writerQueue;
    const REDASequenceNumber set = a.received->coherentSetSequenceNumber;
    const bool inSet = PRESCstReaderCollator_inSet(set);
    const bool counted = !inSet || PRESCstReaderCollator_compareSn(set, writerQueue->committedSn) <= 0;
    if (counted) {
        *a.d.dropped += a.sampleCount;
        if (inSet) {
            // The set lost a sample for good: none of it may be delivered.
            writerQueue->sn1 = set;
            REDASequenceNumber_plusplus(&writerQueue->sn1);
        }
    }
    PRESCstReaderCollator_commitArrival(a);
    return counted ? 1 : 0;
}

// Refuses the message: its samples are counted rejected with reason and the key of its
// instance; what the call moved in the writer's and queue's counts is put back.
int PRESCstReaderCollator_rejectMessage(Arrival &a, int32_t reason) {
    const char *const METHOD_NAME = "PRESCstReaderCollator_newData";
    *a.d.rejected += a.sampleCount;
    *a.d.reason = reason;
    if (!PRESCstReaderCollator_getLastInstanceKeyHash(a.d.collator, a.d.key, a.received)) {
        PRESCstReaderCollator_logIf(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_GET_FAILURE_s,
                                    "last instance keyhash");
    }
    // Only the engine's held count moved the counted samples here; samples dropped to make room
    // are gone for good and stay uncounted.
    a.d.collator->countedSamples -= a.d.writerQueue->samplesHeld - a.heldBefore;
    a.d.writerQueue->samplesHeld = a.heldBefore;
    return 0;
}

// Whether a keep-last reader may replace old samples with this message: a reliable reader only
// for a message that is next in the writer's order.
bool PRESCstReaderCollator_inOrder(const Arrival &a) {
    if (!a.reliable) {
        return true;
    }
    const WriterQueue *writerQueue = a.d.writerQueue;
    const REDASequenceNumber &sn = a.received->sample.sequenceNumber;
    if (PRESCstReaderCollator_compareSn(sn, writerQueue->firstRelevantSn) > 0) {
        return false;
    }
    const REDASkiplistNode *node = REDASkiplist_getFirstNode(&writerQueue->entries);
    return node == nullptr ||
           PRESCstReaderCollator_compareSn(PRESCstReaderCollator_entryOfNode(node)->sn, sn) >= 0;
}

// Makes room for the message, whose `current` samples plus its own exceed max_samples:
// expired samples first, then, under keep-last, the oldest ones. A reject reason, or 0. The
// not-alive entries take their room too (`current` holds them).
int32_t PRESCstReaderCollator_makeRoomBeyond(Arrival &a, int32_t current) {
    const char *const METHOD_NAME = "PRESCstReaderCollator_newData";
    PRESCstReaderCollator *collator = a.d.collator;
    int32_t excess = current + a.sampleCount - collator->maxSamples;
    if (!a.pruneFailed) {
        const int32_t before = collator->sampleCount + collator->notAliveSampleCount;
        PRESReaderStateMask mask = *a.d.stateMask;
        (void)PRESCstReaderCollator_pruneAndUpdate(collator, a.d.arrivalTimestamp, excess, 0, nullptr,
                                                   PRES_CST_READER_COLLATOR_PRUNE_WRITER, nullptr, 0, &mask,
                                                   a.d.report);
        *a.d.stateMask = mask;
        excess -= before - (collator->sampleCount + collator->notAliveSampleCount);
        a.pruneFailed = excess > 0;
    }
    if (excess <= 0) {
        return 0;
    }
    if (collator->property.qos.history[0] != HISTORY_KEEP_LAST || excess > a.sampleCount ||
        !PRESCstReaderCollator_inOrder(a)) {
        PRESCstReaderCollator_logIf(QAVLog_LEVEL_WARNING, METHOD_NAME, &QAVLOG_CREATION_FAILURE_s, "entries");
        return REJECTED_SAMPLES_LIMIT;
    }
    MIGKeyHash key{};
    (void)PRESCstReaderCollator_getLastInstanceKeyHash(collator, &key, a.received);
    PRESReaderStateMask mask = *a.d.stateMask;
    int32_t dropped = 0;
    const int made = PRESCstReaderCollator_dropCollatorEntries(&mask, collator, &dropped, &key, excess,
                                                               PRESReaderQueue_isBatch(a.received));
    *a.d.stateMask = mask;
    *a.d.dropped += dropped;
    return made ? 0 : REJECTED_SAMPLES_LIMIT;
}

// The common case, that the message fits, is decided here, where it is inlined into the admission
// of every message; only a message beyond max_samples calls the step that makes room.
inline int32_t PRESCstReaderCollator_makeRoom(Arrival &a, int32_t current) {
    const int32_t maxSamples = a.d.collator->maxSamples;
    if (maxSamples < 0 || current + a.sampleCount <= maxSamples) {
        return 0;
    }
    return PRESCstReaderCollator_makeRoomBeyond(a, current);
}

// The writer's held count from the engine, and the limits. A reject reason, or 0.
int32_t PRESCstReaderCollator_admitMessage(Arrival &a, int32_t engineHeld) {
    PRESCstReaderCollator *collator = a.d.collator;
    WriterQueue *writerQueue = a.d.writerQueue;
    // The writer's held samples reserve room for what the engine still expects below the message,
    // so that a gap can always be repaired. The engine's count includes the message itself,
    // which is counted once stored; counting it in the reservation as well would refuse the last
    // sample that fits and, once the queue is nearly full, every repair for ever. A repair (no
    // count from the engine) fills a reserved place: the place goes to it.
    if (engineHeld != -1) {
        const int32_t expected = engineHeld > a.sampleCount ? engineHeld - a.sampleCount : 0;
        const int32_t held = expected + writerQueue->waitingSamples;
        collator->countedSamples += held - writerQueue->samplesHeld;
        writerQueue->samplesHeld = held;
    } else if (a.reliable) {
        const int32_t reserved = writerQueue->samplesHeld - writerQueue->waitingSamples;
        const int32_t released = reserved < a.sampleCount ? (reserved > 0 ? reserved : 0) : a.sampleCount;
        collator->countedSamples -= released;
        writerQueue->samplesHeld -= released;
    }
    const int32_t perWriter = collator->property.maxSamplesPerRemoteWriter;
    if (perWriter != -1 && writerQueue->samplesHeld + a.sampleCount > perWriter) {
        return PRES_CST_READER_COLLATOR_REJECTED_SAMPLES_PER_REMOTE_WRITER_LIMIT;
    }
    const int32_t notAlive = collator->notAliveSampleCount;
    const int32_t reason = PRESCstReaderCollator_makeRoom(a, collator->countedSamples + notAlive);
    return reason != 0 ? reason : PRESCstReaderCollator_makeRoom(a, collator->sampleCount + notAlive);
}

// A best-effort reader's entry becomes visible at once. False when the call must fail.
bool PRESCstReaderCollator_showAtOnce(Arrival &a, Entry *entry) {
    const char *const METHOD_NAME = "PRESCstReaderCollator_newData";
    PRESCstReaderCollator *collator = a.d.collator;
    int32_t failureKind = 0;
    bool kept = false;
    if (!PRESCstReaderCollator_showEntry(a.d, entry, &failureKind, &kept, true)) {
        PRESCstReaderCollator_logIf(failureKind == PRES_CST_READER_COLLATOR_FAILURE_REJECTED
                                        ? QAVLog_LEVEL_WARNING
                                        : QAVLog_LEVEL_ERROR,
                                    METHOD_NAME, &QAVLOG_ADD_FAILURE_s, "to polled");
        PRESCstReaderCollator_giveBackEntry(collator, entry);
        return false;
    }
    if (!kept) {
        PRESCstReaderCollator_giveBackEntry(collator, entry);
    }
    return true;
}

// A reliable reader's entry waits in the writer's queue, holding `samples` there; a second copy of
// a waiting sequence number is given back.
bool PRESCstReaderCollator_joinWriterQueue(Arrival &a, Entry *entry, int32_t samples) {
    const char *const METHOD_NAME = "PRESCstReaderCollator_newData";
    WriterQueue *writerQueue = a.d.writerQueue;
    int existed = 0;
    if (REDASkiplist_assertNodeEA(&writerQueue->entries, &existed, entry, 0, 0) == nullptr) {
        PRESCstReaderCollator_logIf(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ASSERT_FAILURE_s, "node");
        PRESCstReaderCollator_giveBackEntry(a.d.collator, entry);
        return false;
    }
    if (existed) {
        PRESCstReaderCollator_logIf(QAVLog_LEVEL_WARNING, METHOD_NAME, &QAVLOG_ALREADY_CREATED_s, "node");
        PRESCstReaderCollator_giveBackEntry(a.d.collator, entry);
        return true;
    }
    writerQueue->waitingSamples += samples;
    writerQueue->samplesHeld += samples;
    return true;
}

bool PRESCstReaderCollator_queueEntry(Arrival &a, Entry *entry) {
    return PRESCstReaderCollator_joinWriterQueue(a, entry, PRESCstReaderCollator_samplesOf(entry));
}

// Whether the writer's queue would commit the message's entry as soon as it joined it: a reliable
// reader's only entry of the message, nothing of the writer waiting, no coherent sets, and the
// entry's number at the commit point or below it (an in-order sample).
bool PRESCstReaderCollator_commitsAtOnce(const Arrival &a, const REDAInlineList *entries) {
    if (!a.reliable || a.nextBeyond || PRESCstReaderCollator_coherent(a.d.collator) ||
        REDAInlineList_getSize(entries) != 1 ||
        REDASkiplist_getFirstNode(&a.d.writerQueue->entries) != nullptr) {
        return false;
    }
    const Entry *entry = REDAInlineListNode_getRecord<Entry>(REDAInlineList_getFirst(entries));
    return PRESCstReaderCollator_compareSn(entry->sn, a.first) <= 0;
}

// Commits such an entry without passing it through the writer's queue (a node taken and given
// back per sample): the queue is left as that commit leaves it, its mark past the run the entry
// continues, its committed number and the pending list; an entry that cannot be shown waits in
// the queue as it would have. False when the call must fail.
bool PRESCstReaderCollator_commitAtOnce(Arrival &a, REDAInlineList *entries) {
    PRESCstReaderCollator *collator = a.d.collator;
    WriterQueue *writerQueue = a.d.writerQueue;
    REDAInlineListNode *node = REDAInlineList_getFirst(entries);
    Entry *entry = REDAInlineListNode_getRecord<Entry>(node);
    REDAInlineList_removeNode(entries, node);
    const int32_t samples = PRESCstReaderCollator_samplesOf(entry);
    collator->countedSamples += samples;
    REDASequenceNumber mark = a.first;
    if (PRESCstReaderCollator_compareSn(entry->sn, a.first) == 0) {
        REDASequenceNumber_plusplus(&mark);
    }
    Walk walk;
    if (PRESCstReaderCollator_commitQueuedEntry(a.d, entry, walk, false) == Step::WAITS &&
        !PRESCstReaderCollator_joinWriterQueue(a, entry, samples)) {
        return false;
    }
    PRESCstReaderCollator_raiseMark(writerQueue, mark);
    PRESCstReaderCollator_settleCommittedSn(writerQueue, walk);
    PRESCstReaderCollator_updatePending(collator, writerQueue,
                                        REDASkiplist_getFirstNode(&writerQueue->entries) != nullptr);
    return true;
}

// Hands the stored entries on: visible at once or waiting in the writer's queue.
bool PRESCstReaderCollator_placeEntries(Arrival &a, REDAInlineList *entries) {
    PRESCstReaderCollator *collator = a.d.collator;
    REDAInlineListNode *node;
    while ((node = REDAInlineList_getFirst(entries)) != nullptr) {
        Entry *entry = REDAInlineListNode_getRecord<Entry>(node);
        REDAInlineList_removeNode(entries, node);
        collator->countedSamples += PRESCstReaderCollator_samplesOf(entry);
        const bool placed = a.reliable ? PRESCstReaderCollator_queueEntry(a, entry)
                                       : PRESCstReaderCollator_showAtOnce(a, entry);
        if (!placed) {
            PRESCstReaderCollator_returnCollatorEntries(collator, entries, nullptr, nullptr);
            return false;
        }
    }
    return true;
}

// Stores the message into entries; false when the call fails. A best-effort reader under
// coherent access cannot hold a set back, so it refuses entries in one.
bool PRESCstReaderCollator_storeMessage(Arrival &a, REDAInlineList *entries) {
    const char *const METHOD_NAME = "PRESCstReaderCollator_newData";
    PRESCstReaderCollator *collator = a.d.collator;
    int32_t newSamples = 0;
    if (!PRESCstReaderCollator_storeSampleToEntry(collator, &newSamples, entries, a.d.writerQueue, a.received,
                                                  a.ownershipStrength, PRESReaderQueue_isBatch(a.received), 1,
                                                  1, 1)) {
        if (collator->refusalLogged == 0) {
            PRESCstReaderCollator_logIf(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_GET_FAILURE_s, "entries");
        }
        collator->refusalLogged = 0;
        return false;
    }
    if (!a.reliable && PRESCstReaderCollator_coherent(collator)) {
        for (REDAInlineListNode *node = REDAInlineList_getFirst(entries); node != nullptr;
             node = REDAInlineListNode_getNext(node)) {
            if (PRESCstReaderCollator_inSet(REDAInlineListNode_getRecord<Entry>(node)->coherentSetSn)) {
                PRESCstReaderCollator_logIf(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ASSERT_FAILURE_s,
                                            "node");
                PRESCstReaderCollator_returnCollatorEntries(collator, entries, nullptr, nullptr);
                return false;
            }
        }
    }
    return true;
}

}  // namespace

int PRESCstReaderCollator_newData(PRESCstReaderCollator *collator, int *dataAvailable, int32_t *lostCount,
                                  int32_t *rejectedCount, int32_t *rejectedReason, MIGKeyHash *keyHash,
                                  int32_t *outWord, WriterQueue *writerQueue,
                                  const MIGSequenceNumberSet *receivedSet,
                                  const REDASequenceNumber *firstMissingSn, int32_t one,
                                  COMMENDReceivedSample *sample, int32_t ownershipStrength,
                                  int32_t missingCount, const QAVClockTime *timestampTime,
                                  const QAVClockTime *receptionTime, uint16_t *stateMask,
                                  PRESQuerySlotChanges *changedSlots, REDAWorker * /*worker*/) {
    *dataAvailable = 0;
    *lostCount = *rejectedCount = *rejectedReason = 0;
    if (outWord != nullptr) {
        *outWord = 0;
    }
    Arrival a{PRESCstReaderCollator_delivery(collator, writerQueue, lostCount, rejectedCount, rejectedReason,
                                             keyHash, receptionTime, timestampTime, stateMask, changedSlots),
              sample,
              ownershipStrength,
              sample->sampleCount > 0 ? sample->sampleCount : 1,
              PRESCstReaderCollator_reliable(collator),
              REDA_SEQUENCE_NUMBER_UNKNOWN,
              REDA_SEQUENCE_NUMBER_UNKNOWN,
              false,
              writerQueue->samplesHeld,
              false};
    int result = 1;
    if (a.reliable) {
        a.nextBeyond = PRESReaderQueue_readWindow(&a.first, &a.next, &sample->sample.sequenceNumber,
                                                  receivedSet, firstMissingSn);
        PRESCstReaderCollator_advanceFirstRelevant(a);
    }
    const int32_t perWriter = collator->property.maxSamplesPerRemoteWriter;
    REDAInlineList entries;
    REDAInlineList_init(&entries);
    if (!one || (perWriter != -1 && perWriter < a.sampleCount)) {
        result = PRESCstReaderCollator_skipMessage(a);
    } else if (const int32_t reason = PRESCstReaderCollator_admitMessage(a, missingCount); reason != 0) {
        result = PRESCstReaderCollator_rejectMessage(a, reason);
    } else if (!PRESCstReaderCollator_storeMessage(a, &entries)) {
        result = 0;
    } else if (PRESCstReaderCollator_commitsAtOnce(a, &entries)) {
        result = PRESCstReaderCollator_commitAtOnce(a, &entries) ? 1 : 0;
    } else if (!PRESCstReaderCollator_placeEntries(a, &entries)) {
        result = 0;
    } else if (a.reliable) {
        PRESCstReaderCollator_commitArrival(a);
    }
    if (result && PRESReaderQueue_isBatch(sample) && writerQueue->samplesPerMessage < a.sampleCount) {
        writerQueue->samplesPerMessage = a.sampleCount;
        if (collator->samplesPerMessage < a.sampleCount) {
            collator->samplesPerMessage = a.sampleCount;
        }
    }
    *dataAvailable = a.d.dataAvailable;
    return result;
}

// The anonymous path has no writer queue: its samples become visible at once, whatever the
// reader's reliability, and a refused one is never asked for again.
int PRESCstReaderCollator_newAnonData(PRESCstReaderCollator *collator, int *dataAvailable, int32_t *lostCount,
                                      int32_t *rejectedCount, int32_t *rejectedReason, MIGKeyHash *keyHash,
                                      COMMENDReceivedSample *sample, const QAVClockTime *timestampTime,
                                      const QAVClockTime *receptionTime, uint16_t *stateMask,
                                      PRESQuerySlotChanges *changedSlots, REDAWorker * /*worker*/) {
    const char *const METHOD_NAME = "PRESCstReaderCollator_newAnonData";
    *dataAvailable = 0;
    *lostCount = *rejectedCount = *rejectedReason = 0;
    Arrival a{PRESCstReaderCollator_delivery(collator, nullptr, lostCount, rejectedCount, rejectedReason,
                                             keyHash, receptionTime, timestampTime, stateMask, changedSlots),
              sample,
              PRES_CST_READER_COLLATOR_NO_OWNER_STRENGTH,
              1,
              false,
              REDA_SEQUENCE_NUMBER_UNKNOWN,
              REDA_SEQUENCE_NUMBER_UNKNOWN,
              false,
              0,
              false};
    if (collator->maxSamples >= 0 &&
        collator->sampleCount + collator->notAliveSampleCount >= collator->maxSamples) {
        PRESCstReaderCollator_logIf(QAVLog_LEVEL_WARNING, METHOD_NAME, &QAVLOG_CREATION_FAILURE_s, "entry");
        *rejectedCount = 1;
        *rejectedReason = REJECTED_SAMPLES_LIMIT;
        (void)PRESCstReaderCollator_getLastInstanceKeyHash(collator, keyHash, sample);
        return 0;
    }
    REDAInlineList entries;
    REDAInlineList_init(&entries);
    if (!PRESCstReaderCollator_storeMessage(a, &entries) ||
        !PRESCstReaderCollator_placeEntries(a, &entries)) {
        return 0;
    }
    collator->anonymousDataDelivered = 1;
    *dataAvailable = a.d.dataAvailable;
    return 1;
}

namespace {

int PRESCstReaderCollator_advanceWriter(PRESCstReaderCollator *collator, int32_t *lostCount,
                                        int32_t *rejectedCount, int32_t *rejectedReason, MIGKeyHash *keyHash,
                                        WriterQueue *writerQueue, const REDASequenceNumber *sn,
                                        int32_t missingCount, const QAVClockTime *timestampTime,
                                        const QAVClockTime *time, uint16_t *stateMask,
                                        PRESQuerySlotChanges *changedSlots, bool lost) {
    *lostCount = *rejectedCount = *rejectedReason = 0;
    if (missingCount != -1) {
        const int32_t held = missingCount + writerQueue->waitingSamples;
        collator->countedSamples += held - writerQueue->samplesHeld;
        writerQueue->samplesHeld = held;
    }
    Delivery d =
        PRESCstReaderCollator_delivery(collator, writerQueue, lostCount, rejectedCount, rejectedReason,
                                       keyHash, time, timestampTime, stateMask, changedSlots);
    int waiting = 0;
    int moreWaiting = 0;
    PRESCstReaderCollator_updateFirstRelevant(d, *sn, lost, &waiting);
    PRESCstReaderCollator_commitUpTo(d, *sn, &moreWaiting);
    PRESCstReaderCollator_updatePending(collator, writerQueue, waiting || moreWaiting);
    return d.dataAvailable;
}

}  // namespace

int PRESCstReaderCollator_lostData(PRESCstReaderCollator *collator, int32_t *lostCount,
                                   int32_t *rejectedCount, int32_t *rejectedReason, MIGKeyHash *keyHash,
                                   WriterQueue *writerQueue, const REDASequenceNumber *sn,
                                   int32_t missingCount, const QAVClockTime *timestampTime,
                                   const QAVClockTime *time, uint16_t *stateMask,
                                   PRESQuerySlotChanges *changedSlots, REDAWorker * /*worker*/) {
    return PRESCstReaderCollator_advanceWriter(collator, lostCount, rejectedCount, rejectedReason, keyHash,
                                               writerQueue, sn, missingCount, timestampTime, time, stateMask,
                                               changedSlots, true);
}

int PRESCstReaderCollator_commitData(PRESCstReaderCollator *collator, int32_t *lostCount,
                                     int32_t *rejectedCount, int32_t *rejectedReason, MIGKeyHash *keyHash,
                                     WriterQueue *writerQueue, const REDASequenceNumber *sn,
                                     int32_t missingCount, const QAVClockTime *timestampTime,
                                     const QAVClockTime *time, uint16_t *stateMask,
                                     PRESQuerySlotChanges *changedSlots, REDAWorker * /*worker*/) {
    return PRESCstReaderCollator_advanceWriter(collator, lostCount, rejectedCount, rejectedReason, keyHash,
                                               writerQueue, sn, missingCount, timestampTime, time, stateMask,
                                               changedSlots, false);
}

bool PRESCstReaderCollator_hasPendingRemoteWriterQueues(const PRESCstReaderCollator *collator) {
    return collator->pendingCommitHead != nullptr;
}

int PRESCstReaderCollator_commitPendingRemoteWriterQueues(
    PRESCstReaderCollator *collator, int32_t *lostCount, int32_t *rejectedCount, int32_t *rejectedReason,
    MIGKeyHash *keyHash, const QAVClockTime *timestampTime, const QAVClockTime *time, uint16_t *stateMask,
    PRESQuerySlotChanges *changedSlots, REDAWorker * /*worker*/) {
    *lostCount = *rejectedCount = *rejectedReason = 0;
    int dataAvailable = 0;
    WriterQueue *writerQueue = collator->pendingCommitHead;
    while (writerQueue != nullptr) {
        WriterQueue *next = writerQueue->pendingCommitNext;
        Delivery d =
            PRESCstReaderCollator_delivery(collator, writerQueue, lostCount, rejectedCount, rejectedReason,
                                           keyHash, time, timestampTime, stateMask, changedSlots);
        const REDASequenceNumber mark = writerQueue->firstRelevantSn;
        int waiting = 0;
        int moreWaiting = 0;
        PRESCstReaderCollator_updateFirstRelevant(d, mark, false, &waiting);
        PRESCstReaderCollator_commitUpTo(d, mark, &moreWaiting);
        if (!waiting && !moreWaiting) {
            PRESCstReaderCollator_removePending(collator, writerQueue);
        }
        dataAvailable = dataAvailable || d.dataAvailable;
        writerQueue = next;
    }
    return dataAvailable;
}

// ---- remote-writer queues ----

namespace {

constexpr int32_t OWNERSHIP_EXCLUSIVE = 1;
constexpr int32_t GET_WRITER_OUT_OF_RESOURCES = 1;

// Waiting entries order by writer sequence number, then by their place in the message.
int32_t PRESCstReaderCollator_compareWaitingEntry(const void *left, const void *right) {
    const Entry *l = static_cast<const Entry *>(left);
    const Entry *r = static_cast<const Entry *>(right);
    const int32_t order = REDASequenceNumber_compare(&l->sn, &r->sn);
    if (order != 0) {
        return order;
    }
    return l->indexInMessage < r->indexInMessage ? -1 : (l->indexInMessage > r->indexInMessage ? 1 : 0);
}

bool PRESCstReaderCollator_exclusive(const PRESCstReaderCollator *collator) {
    return collator->property.qos.ownershipKind == OWNERSHIP_EXCLUSIVE;
}

bool PRESCstReaderCollator_deadlineFinite(const PRESCstReaderCollator *collator) {
    return !QAVClockTime_isInfinite(&collator->property.qos.deadlinePeriod);
}

// The writer's node in the instance's writer list, or NULL.
PRESCstReaderCollatorRemoteWriterInstance *PRESCstReaderCollator_findWriterOf(
    PRESCstReaderCollatorInstance *instance, const WriterQueue *writerQueue) {
    for (REDAInlineListNode *node = REDAInlineList_getFirst(&instance->writers); node != nullptr;
         node = REDAInlineListNode_getNext(node)) {
        auto *writer = REDAInlineListNode_getRecord<PRESCstReaderCollatorRemoteWriterInstance>(node);
        if (writer->writerQueue == writerQueue) {
            return writer;
        }
    }
    return nullptr;
}

// The instance after `instance` in the instances-with-state list once a step on `instance` ran
// that may have removed instances (a prune removes every expired entry, and an emptied instance
// goes): found again by its key, or, when it is gone, the list's head, from which the instances
// already handled are passed over again.
struct NextInstance {
    bool last;
    MIGKeyHash key;
};

NextInstance PRESCstReaderCollator_noteNext(const PRESCstReaderCollatorInstance *instance) {
    NextInstance next{};
    next.last = instance->stateNext == nullptr;
    if (!next.last) {
        next.key = instance->stateNext->instanceEntry->keyHash;
    }
    return next;
}

PRESCstReaderCollatorInstance *PRESCstReaderCollator_findNext(PRESCstReaderCollator *collator,
                                                              const NextInstance &next) {
    if (next.last) {
        return nullptr;
    }
    const PRESCstReaderCollatorInstanceEntry *entry =
        PRESCstReaderCollator_findInstanceEntry(collator, &next.key);
    return entry != nullptr && entry->instance != nullptr ? entry->instance : collator->stateHead;
}

// Attaches a new writer to the instances its GUID reached earlier through anonymous data.
void PRESCstReaderCollator_attachAnonymousInstances(PRESCstReaderCollator *collator,
                                                    WriterQueue *writerQueue) {
    const char *const METHOD_NAME = "PRESCstReaderCollator_getRemoteWriterQueue";
    for (PRESCstReaderCollatorInstance *instance = collator->stateHead; instance != nullptr;
         instance = instance->stateNext) {
        if (MIGGuid_compare(&instance->anonymousWriterGuid, &writerQueue->writerGuid) == 0 &&
            !PRESCstReaderCollator_assertRemoteWriterInstance(collator, instance, writerQueue)) {
            PRESCstReaderCollator_logIf(QAVLog_LEVEL_WARNING, METHOD_NAME, &QAVLOG_CREATION_FAILURE_s,
                                        "assert remote writer instance");
        }
    }
}

}  // namespace

WriterQueue *PRESCstReaderCollator_getRemoteWriterQueue(
    PRESCstReaderCollator *collator, int32_t *failReason, REDASequenceNumber *firstSnOut,
    const MIGGuid *writerGuid, const MIGGuid *virtualWriterGuid, const QAVClockTime *lifespan,
    const PRESDurabilityQosPolicy * /*durability*/, int32_t serviceKind, int32_t channelFlag) {
    const char *const METHOD_NAME = "PRESCstReaderCollator_getRemoteWriterQueue";
    const MIGGuid virtualGuid = PRESReaderQueue_virtualWriterGuid(writerGuid, virtualWriterGuid);
    *firstSnOut = REDA_SEQUENCE_NUMBER_UNKNOWN;
    if (!channelFlag && collator->maxRemoteWriters != -1 &&
        collator->remoteWriterCount >= collator->maxRemoteWriters) {
        PRESCstReaderCollator_logIf(QAVLog_LEVEL_WARNING, METHOD_NAME, &PRES_LOG_EXCEEDED_MAX_s,
                                    "remoteWriters");
        *failReason = PRES_CST_READER_COLLATOR_REMOTE_WRITER_LIMIT;
        return nullptr;
    }
    PRESReaderQueueVirtualWriter *virtualWriter = nullptr;
    if (collator->durableState != nullptr) {
        virtualWriter = PRESReaderQueueVirtualWriterList_assertEntry(collator->durableState, &virtualGuid, 1);
        if (virtualWriter == nullptr) {
            PRESCstReaderCollator_logIf(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_GET_FAILURE_s,
                                        "virtual writer entry");
            *failReason = PRES_CST_READER_COLLATOR_REMOTE_WRITER_LIMIT;
            return nullptr;
        }
        *firstSnOut = virtualWriter->lastSn;
    }
    auto *writerQueue = static_cast<WriterQueue *>(REDAFastBufferPool_getBuffer(collator->remoteWriterPool));
    if (writerQueue == nullptr) {
        PRESCstReaderCollator_logIf(QAVLog_LEVEL_WARNING, METHOD_NAME, &QAVLOG_CREATION_FAILURE_s,
                                    "remoteWriterQueue");
        *failReason = GET_WRITER_OUT_OF_RESOURCES;
        return nullptr;
    }
    std::memset(writerQueue, 0, sizeof(*writerQueue));
    if (!REDASkiplist_init(&writerQueue->entries, &collator->writerEntriesDescription,
                           PRESCstReaderCollator_compareWaitingEntry, nullptr, 0, 0)) {
        PRESCstReaderCollator_logIf(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_INITIALIZATION_FAILURE_s,
                                    "remoteWriterQueue");
        REDAFastBufferPool_returnBuffer(collator->remoteWriterPool, writerQueue);
        *failReason = GET_WRITER_OUT_OF_RESOURCES;
        return nullptr;
    }
    writerQueue->writerGuid = *writerGuid;
    writerQueue->virtualWriterGuid = virtualGuid;
    writerQueue->virtualWriter = virtualWriter;
    if (virtualWriter != nullptr) {
        ++virtualWriter->writerQueues;
        if (!PRESCstReaderCollator_sameGuid(virtualGuid, *writerGuid)) {
            collator->relayedDataMet = 1;
        }
    }
    writerQueue->ownershipStrength = PRES_CST_READER_COLLATOR_NO_OWNER_STRENGTH;
    writerQueue->active = 1;
    writerQueue->lifespan = *lifespan;
    if (!QAVClockTime_isInfinite(lifespan)) {
        collator->expirationChecksEnabled = 1;
    }
    writerQueue->creatorFlag = serviceKind;
    writerQueue->exempt = channelFlag != 0;
    writerQueue->firstRelevantSn = {0, 0};
    writerQueue->committedSn = {0, 1};
    writerQueue->sn1 = writerQueue->sn2 = NO_COHERENT_SET;
    ++collator->remoteWriterCount;
    if (collator->statistics->peakRemoteWriters < collator->remoteWriterCount) {
        collator->statistics->peakRemoteWriters = collator->remoteWriterCount;
    }
    if (collator->anonymousDataDelivered) {
        PRESCstReaderCollator_attachAnonymousInstances(collator, writerQueue);
    }
    return writerQueue;
}

bool PRESCstReaderCollator_returnRemoteWriterQueue(PRESCstReaderCollator *collator, WriterQueue *writerQueue,
                                                   uint16_t *stateMaskOut, PRESQuerySlotChanges *changes,
                                                   const QAVClockTime *timestampTime,
                                                   const QAVClockTime *time, int32_t lastWriter) {
    PRESCstReaderCollator_removePending(collator, writerQueue);
    REDASkiplistNode *node;
    while ((node = REDASkiplist_getFirstNode(&writerQueue->entries)) != nullptr) {
        Entry *entry = PRESCstReaderCollator_entryOfNode(node);
        PRESCstReaderCollator_unqueueEntry(writerQueue, entry, PRESCstReaderCollator_samplesOf(entry));
        PRESCstReaderCollator_giveBackEntry(collator, entry);
    }
    REDASkiplist_finalize(&writerQueue->entries);
    // What the engine still held of the writer counts no more.
    collator->countedSamples -= writerQueue->samplesHeld;
    writerQueue->samplesHeld = 0;
    bool changed = false;
    PRESCstReaderCollatorInstance *instance = collator->stateHead;
    while (instance != nullptr) {
        if (PRESCstReaderCollator_findWriterOf(instance, writerQueue) == nullptr) {
            instance = instance->stateNext;
            continue;
        }
        const NextInstance next = PRESCstReaderCollator_noteNext(instance);
        if (PRESCstReaderCollator_detachRemoteWriterInstance(instance, collator, writerQueue, nullptr, time,
                                                             timestampTime, changes, lastWriter,
                                                             "returnRemoteWriterQueue ->NO_WRITERS")) {
            changed = true;
        }
        instance = PRESCstReaderCollator_findNext(collator, next);
    }
    if (stateMaskOut != nullptr) {
        *stateMaskOut = collator->counters.mask;
    }
    if (writerQueue->virtualWriter != nullptr) {
        --writerQueue->virtualWriter->writerQueues;
    }
    REDAFastBufferPool_returnBuffer(collator->remoteWriterPool, writerQueue);
    --collator->remoteWriterCount;
    // The reader's conditions follow the states the writer's leaving left.
    if (stateMaskOut != nullptr) {
        *stateMaskOut = collator->counters.mask;
    }
    return changed;
}

namespace {

// The durable-state records that the entry and its samples point to.
void PRESCstReaderCollator_addEntryRecords(const Entry *entry,
                                           std::vector<const PRESReaderQueueVirtualWriter *> *used) {
    if (entry->virtualWriter != nullptr) {
        used->push_back(entry->virtualWriter);
    }
    for (REDAInlineListNode *node = REDAInlineList_getFirst(&entry->samples); node != nullptr;
         node = REDAInlineListNode_getNext(node)) {
        const auto *sample = REDAInlineListNode_getRecord<PRESCstReaderCollatorSample>(node);
        const int32_t extras = std::min(sample->extraVirtualWriterCount,
                                        (int32_t)PRES_CST_READER_COLLATOR_EXTRA_VIRTUAL_WRITERS);
        for (int32_t k = 0; k < extras; ++k) {
            used->push_back(sample->extraVirtualWriters[k].virtualWriter);
        }
    }
}

// Every durable-state record that an entry, a sample or an instance of the collator points to
// (remote-writer queues count theirs in the records), sorted by address; and the writers whose
// data came without a queue and whose instance still lives, sorted by GUID.
void PRESCstReaderCollator_usedVirtualWriters(const PRESCstReaderCollator *collator,
                                              std::vector<const PRESReaderQueueVirtualWriter *> *used,
                                              std::vector<MIGGuid> *kept) {
    for (const Entry *entry = collator->visibleHead; entry != nullptr; entry = entry->visibleNext) {
        PRESCstReaderCollator_addEntryRecords(entry, used);
    }
    for (REDAInlineListNode *node = REDAInlineList_getFirst(&collator->deferredEntries); node != nullptr;
         node = REDAInlineListNode_getNext(node)) {
        PRESCstReaderCollator_addEntryRecords(REDAInlineListNode_getRecord<Entry>(node), used);
    }
    for (REDASkiplistNode *index = PRESCstReaderCollator_nextIndexNode(collator, nullptr); index != nullptr;
         index = PRESCstReaderCollator_nextIndexNode(collator, index)) {
        const PRESCstReaderCollatorInstanceEntry *instanceEntry =
            PRESCstReaderCollator_instanceEntryOfKey(index->userData);
        // Data of a writer the reader has no queue for: its record lives as long as its instance.
        const PRESCstReaderCollatorInstance *instance = instanceEntry->instance;
        if (instance != nullptr && PRESCstReaderCollator_isSetGuid(instance->anonymousWriterGuid)) {
            kept->push_back(instance->anonymousWriterGuid);
        }
        for (REDASkiplistNode *node = REDASkiplist_getFirstNode(&instanceEntry->virtualWriters);
             node != nullptr; node = REDASkiplistNode_getNext(node)) {
            used->push_back(static_cast<const PRESCstReaderCollatorInstanceVirtualWriter *>(node->userData)
                                ->virtualWriter);
        }
    }
    std::sort(used->begin(), used->end(), std::less<const PRESReaderQueueVirtualWriter *>());
    used->erase(std::unique(used->begin(), used->end()), used->end());
    std::sort(kept->begin(), kept->end(),
              [](const MIGGuid &left, const MIGGuid &right) { return MIGGuid_compare(&left, &right) < 0; });
}

}  // namespace

void PRESCstReaderCollator_forgetDepartedWriters(PRESCstReaderCollator *collator) {
    collator->forgetPending = 0;
    if (collator->durableState == nullptr || collator->relayedDataMet ||
        PRESReaderQueueVirtualWriterList_isPersistent(collator->durableState) ||
        !PRESReaderQueueVirtualWriterList_hasUnheldEntries(collator->durableState)) {
        return;
    }
    std::vector<const PRESReaderQueueVirtualWriter *> used;
    std::vector<MIGGuid> kept;
    try {
        PRESCstReaderCollator_usedVirtualWriters(collator, &used, &kept);
    } catch (const std::bad_alloc &) {
        return;  // kept until a later departure finds the memory to look
    }
    if (PRESReaderQueueVirtualWriterList_forgetUnheldEntries(collator->durableState, used.data(),
                                                             (int32_t)used.size(), kept.data(),
                                                             (int32_t)kept.size()) == 0) {
        return;
    }
    // What the durable check last found may be a record forgotten: the checks look again.
    ++collator->instanceEntryRemovals;
    collator->lastCheckedInstanceEntry = nullptr;
    collator->lastCheckedVirtualWriter = nullptr;
    collator->lastCheckedInstanceVirtualWriter = nullptr;
}

void PRESCstReaderCollator_activateRemoteWriterQueue(PRESCstReaderCollator *collator,
                                                     WriterQueue *writerQueue) {
    if (writerQueue->active) {
        return;
    }
    writerQueue->active = 1;
    const bool takeOver =
        PRESCstReaderCollator_exclusive(collator) && PRESCstReaderCollator_deadlineFinite(collator);
    for (PRESCstReaderCollatorInstance *instance = collator->stateHead; instance != nullptr;
         instance = instance->stateNext) {
        if (PRESCstReaderCollator_findWriterOf(instance, writerQueue) == nullptr) {
            continue;
        }
        ++instance->aliveWriterCount;
        if (takeOver && PRESCstReaderCollator_isStrongerWriter(instance, writerQueue)) {
            instance->ownerGuid = writerQueue->writerGuid;
            instance->ownerStrength = writerQueue->ownershipStrength;
        }
    }
}

int PRESCstReaderCollator_inactivateRemoteWriterQueue(PRESCstReaderCollator *collator,
                                                      WriterQueue *writerQueue, uint16_t *stateMaskOut,
                                                      PRESQuerySlotChanges *changesOut,
                                                      const QAVClockTime *timestamp,
                                                      const QAVClockTime *now) {
    if (!writerQueue->active) {
        return 0;
    }
    writerQueue->active = 0;
    // First the counts, which remove nothing; then the state changes and the owners, each of which
    // holds for an instance only until it is done, so that a walk begun again after a prune
    // removed instances does each once.
    for (PRESCstReaderCollatorInstance *instance = collator->stateHead; instance != nullptr;
         instance = instance->stateNext) {
        if (PRESCstReaderCollator_findWriterOf(instance, writerQueue) != nullptr) {
            --instance->aliveWriterCount;
        }
    }
    int changed = 0;
    PRESCstReaderCollatorInstance *instance = collator->stateHead;
    while (instance != nullptr) {
        if (PRESCstReaderCollator_findWriterOf(instance, writerQueue) == nullptr) {
            instance = instance->stateNext;
            continue;
        }
        const NextInstance next = PRESCstReaderCollator_noteNext(instance);
        const MIGKeyHash key = instance->instanceEntry->keyHash;
        if (instance->aliveWriterCount == 0 && instance->instanceState == PRES_ALIVE_INSTANCE_STATE) {
            PRESCstReaderCollator_loseLastAliveWriter(collator, instance, writerQueue, nullptr, now,
                                                      timestamp, changesOut,
                                                      "inactivateRemoteWriterQueue ->NO_WRITERS");
            changed = 1;
        }
        const PRESCstReaderCollatorInstanceEntry *entry =
            PRESCstReaderCollator_findInstanceEntry(collator, &key);
        if (entry != nullptr && entry->instance != nullptr) {
            PRESCstReaderCollator_releaseOwnership(collator, entry->instance, writerQueue);
        }
        instance = PRESCstReaderCollator_findNext(collator, next);
    }
    if (stateMaskOut != nullptr) {
        *stateMaskOut = collator->counters.mask;
    }
    if (stateMaskOut != nullptr) {
        *stateMaskOut = collator->counters.mask;
    }
    return changed;
}

void PRESCstReaderCollator_setRemoteWriterLifespan(PRESCstReaderCollator *collator, WriterQueue *writerQueue,
                                                   const MIGGuid *writerGuid, const QAVClockTime *lifespan,
                                                   const QAVClockTime *now, uint16_t *stateMaskOut,
                                                   PRESQuerySlotChanges *changesOut) {
    const char *const METHOD_NAME = "PRESCstReaderCollator_setRemoteWriterLifespan";
    if (!QAVClockTime_isInfinite(lifespan)) {
        collator->expirationChecksEnabled = 1;
    }
    PRESReaderStateMask mask = stateMaskOut != nullptr ? *stateMaskOut : 0;
    (void)PRESCstReaderCollator_pruneAndUpdate(collator, now, 0, 1, writerGuid,
                                               PRES_CST_READER_COLLATOR_PRUNE_WRITER, lifespan, 0, &mask,
                                               changesOut);
    if (stateMaskOut != nullptr) {
        *stateMaskOut = mask;
    }
    // The queue keeps the lifespan for the samples still to come, whether or not the writer
    // wrote any instance yet.
    writerQueue->lifespan = *lifespan;
    for (PRESCstReaderCollatorInstance *instance = collator->stateHead; instance != nullptr;
         instance = instance->stateNext) {
        if (PRESCstReaderCollator_findWriterOf(instance, writerQueue) == nullptr) {
            continue;
        }
        for (REDAInlineListNode *node = REDAInlineList_getFirst(&instance->writers); node != nullptr;
             node = REDAInlineListNode_getNext(node)) {
            const WriterQueue *other =
                REDAInlineListNode_getRecord<PRESCstReaderCollatorRemoteWriterInstance>(node)->writerQueue;
            if (QAVClockTime_compare(&other->lifespan, lifespan) != 0) {
                PRESCstReaderCollator_logIf(QAVLog_LEVEL_WARNING, METHOD_NAME, &QAVLOG_ANY_s,
                                            "inconsistent lifespan between writers of the same instance");
                return;
            }
        }
    }
}
