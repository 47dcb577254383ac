// The implicit instance of the keyless reader queue: its reader state mask, the placeholder that
// reports NOT_ALIVE_NO_WRITERS to the application, the query slots' READ / NOT_READ counts, and
// committed entries leaving the queue.
#include "platform/reda/fast_buffer_pool.h"
#include "pres/reader/ps_reader_queue.h"
#include "pres/reader/ps_reader_queue_records.h"

namespace {

// A slot outside 0 to PRES_QUERY_SLOT_MAX - 1 counts as inactive before the shift is reached,
// since shifting by a negative or too large amount is undefined. That is why enterQuerySlot and
// leaveQuerySlot need no range check of their own.
bool PRESPsReaderQueue_isSlotActive(const PRESPsReaderQueue *queue, int32_t slot) {
    return slot >= 0 && slot < PRES_QUERY_SLOT_MAX && (queue->activeQuerySlotMask & (1u << slot)) != 0;
}

// The mask is computed at the moment of the call, so the slot's counts and the queue's view and
// instance states must already hold their new values.
void PRESPsReaderQueue_reportSlot(const PRESPsReaderQueue *queue, int32_t slot,
                                  PRESQuerySlotChanges *changes) {
    PRESQuerySlotChanges_record(changes, slot, PRESPsReaderQueue_getSlotStateMask(queue, slot));
}

// Every active slot that mask (a sample's membership, or all of them) names.
template <typename Visit>
void PRESPsReaderQueue_forEachActiveSlot(const PRESPsReaderQueue *queue, uint32_t mask, Visit visit) {
    // Bits of inactive slots are cut off here: mask 0b0110 with active slots 0b0011 visits slot 1
    // alone.
    const uint32_t slots = mask & queue->activeQuerySlotMask;
    for (int32_t slot = 0; slot < PRES_QUERY_SLOT_MAX; ++slot) {
        if ((slots & (1u << slot)) != 0) {
            visit(slot);
        }
    }
}

// A sample leaving an entry that waits for its loans; freed unless it is on loan itself.
void PRESPsReaderQueue_detachSampleOfLoanedEntry(PRESPsReaderQueue *queue, PRESPsReaderQueueSample *sample,
                                                 PRESQuerySlotChanges *changes) {
    // Unlinking comes before the possible return to the pool, because it still reads the sample's
    // entry, state and node.
    PRESPsReaderQueue_unlinkSampleFromEntry(queue, sample, changes);
    sample->removed = 1;
    // A sample on loan keeps its memory and stays in countedSampleCount, since the application may
    // still be reading it.
    if (sample->loanCount == 0) {
        PRESPsReaderQueue_returnSample(queue, sample);
        --queue->countedSampleCount;
    }
}

void PRESPsReaderQueue_unlinkCommittedEntry(PRESPsReaderQueue *queue, PRESPsReaderQueueEntry *entry) {
    // This must run while entry->committedNext is still set, because the following entry takes
    // this one's place as the starting point.
    if (queue->firstUnreadEntry == entry) {
        queue->firstUnreadEntry = entry->committedNext;
    }
    if (entry->committedPrev != NULL) {
        entry->committedPrev->committedNext = entry->committedNext;
    } else {
        queue->committedHead = entry->committedNext;
    }
    if (entry->committedNext != NULL) {
        entry->committedNext->committedPrev = entry->committedPrev;
    } else {
        queue->committedTail = entry->committedPrev;
    }
    entry->committedNext = entry->committedPrev = NULL;
    entry->removed = 1;
    // Only samples still linked to the entry are taken off, so this has to happen before a loaned
    // entry's samples are detached. Afterwards the size would be 0 and committedSampleCount would
    // stay too high.
    queue->committedSampleCount -= REDAInlineList_getSize(&entry->samples);
}

}  // namespace

void PRESPsReaderQueue_unlinkSampleFromEntry(PRESPsReaderQueue *queue, PRESPsReaderQueueSample *sample,
                                             PRESQuerySlotChanges *changes) {
    PRESPsReaderQueueEntry *entry = sample->entry;
    REDAInlineList_removeNode(&entry->samples, &sample->node);
    if (sample->sampleState == PRES_READ_SAMPLE_STATE) {
        // The queue's counter is a number of entries, so it moves only when the entry loses its
        // last read sample.
        if (--entry->readSampleCount == 0) {
            --queue->entriesWithReadSamples;
        }
    } else if (REDAInlineList_getSize(&entry->samples) == entry->readSampleCount) {
        // The node is already out, so equal numbers mean that only read samples remain: of 3
        // samples with 2 read, removing the unread one leaves 2 and 2, and the entry stops
        // counting as unread.
        --queue->entriesWithUnreadSamples;
    }
    PRESPsReaderQueue_sampleLeavesQuerySlots(queue, sample, sample->sampleState, changes);
    PRESPsReaderQueue_removeSampleFromQueryFilterQueues(queue, sample);
}

// The counts passed on are numbers of entries, and a pending placeholder is included in one of
// them although it is not in the committed list.
PRESReaderStateMask PRESPsReaderQueue_getStateMask(const PRESPsReaderQueue *queue) {
    return PRESReaderStateMask_fromQueueState(queue->entriesWithReadSamples, queue->entriesWithUnreadSamples,
                                              queue->viewState, queue->instanceState);
}

// The counts are the slot's own, but view and instance state are shared by the whole queue. A
// changed instance state therefore alters a slot's mask without any count moving.
PRESReaderStateMask PRESPsReaderQueue_getSlotStateMask(const PRESPsReaderQueue *queue, int32_t slot) {
    const PRESPsReaderQueueQueryFilterInfo *info = &queue->querySlots[slot];
    return PRESReaderStateMask_fromQueueState(info->readCount, info->unreadCount, queue->viewState,
                                              queue->instanceState);
}

// ---- query slot counts ----

void PRESPsReaderQueue_enterQuerySlot(PRESPsReaderQueue *queue, int32_t slot, PRESInstanceState sampleState,
                                      PRESQuerySlotChanges *changes) {
    if (!PRESPsReaderQueue_isSlotActive(queue, slot)) {
        return;
    }
    PRESPsReaderQueueQueryFilterInfo *info = &queue->querySlots[slot];
    int32_t *count = sampleState == PRES_READ_SAMPLE_STATE ? &info->readCount : &info->unreadCount;
    // Only the step from 0 to 1 is reported; going from 1 to 2 records nothing.
    if ((*count)++ == 0) {
        PRESPsReaderQueue_reportSlot(queue, slot, changes);
    }
}

void PRESPsReaderQueue_leaveQuerySlot(PRESPsReaderQueue *queue, int32_t slot, PRESInstanceState sampleState,
                                      PRESQuerySlotChanges *changes) {
    if (!PRESPsReaderQueue_isSlotActive(queue, slot)) {
        return;
    }
    PRESPsReaderQueueQueryFilterInfo *info = &queue->querySlots[slot];
    int32_t *count = sampleState == PRES_READ_SAMPLE_STATE ? &info->readCount : &info->unreadCount;
    // The test keeps the count from going below zero, and a count that is already zero reports
    // nothing.
    if (*count > 0 && --(*count) == 0) {
        PRESPsReaderQueue_reportSlot(queue, slot, changes);
    }
}

// A NULL sample stands for the placeholder, which has no membership mask and so counts in every
// active slot.
void PRESPsReaderQueue_sampleEntersQuerySlots(PRESPsReaderQueue *queue, const PRESPsReaderQueueSample *sample,
                                              PRESInstanceState sampleState, PRESQuerySlotChanges *changes) {
    PRESPsReaderQueue_forEachActiveSlot(
        queue, sample != NULL ? sample->querySlotMask : ~0u,
        [&](int32_t slot) { PRESPsReaderQueue_enterQuerySlot(queue, slot, sampleState, changes); });
}

void PRESPsReaderQueue_sampleLeavesQuerySlots(PRESPsReaderQueue *queue, const PRESPsReaderQueueSample *sample,
                                              PRESInstanceState sampleState, PRESQuerySlotChanges *changes) {
    PRESPsReaderQueue_forEachActiveSlot(
        queue, sample != NULL ? sample->querySlotMask : ~0u,
        [&](int32_t slot) { PRESPsReaderQueue_leaveQuerySlot(queue, slot, sampleState, changes); });
}

void PRESPsReaderQueue_sampleChangesStateInQuerySlots(PRESPsReaderQueue *queue,
                                                      const PRESPsReaderQueueSample *sample,
                                                      PRESInstanceState from, PRESInstanceState to,
                                                      PRESQuerySlotChanges *changes) {
    if (from == to) {
        return;
    }
    // With one unread sample in a slot, marking it read takes unreadCount from 1 to 0 and then
    // readCount from 0 to 1, and each step reports the slot.
    PRESPsReaderQueue_sampleLeavesQuerySlots(queue, sample, from, changes);
    PRESPsReaderQueue_sampleEntersQuerySlots(queue, sample, to, changes);
}

// ---- the placeholder ----

void PRESPsReaderQueue_createPlaceholder(PRESPsReaderQueue *queue, const MIGGuid *writerGuid,
                                         const MIGGuid *virtualWriterGuid, int withWriter,
                                         const QAVClockTime *receptionTime, const QAVClockTime *now,
                                         PRESQuerySlotChanges *changes) {
    // The placeholder counts as one unread entry; consumePlaceholder takes it off again from
    // whichever counter its state then names.
    ++queue->entriesWithUnreadSamples;
    // Set before the slots are entered, so that the masks reported from there on carry the new
    // instance state.
    queue->instanceState = PRES_NOT_ALIVE_NO_WRITERS_INSTANCE_STATE;
    queue->placeholderPending = 1;
    queue->placeholderSampleState = PRES_NOT_READ_SAMPLE_STATE;
    // A placeholder consumed earlier may have left a time that is already past.
    queue->placeholderExpiration = QAVClockTime_INFINITE;
    PRESPsReaderQueue_sampleEntersQuerySlots(queue, NULL, PRES_NOT_READ_SAMPLE_STATE, changes);
    // The instance state changed under every slot: each one's mask reads differently now.
    PRESPsReaderQueue_forEachActiveSlot(
        queue, ~0u, [&](int32_t slot) { PRESPsReaderQueue_reportSlot(queue, slot, changes); });
    // The two GUID pointers are read only under this condition, so a caller without a writer need
    // not supply them.
    if (withWriter) {
        queue->placeholderWriterGuid = *writerGuid;
        queue->placeholderVirtualGuid = *virtualWriterGuid;
        queue->placeholderGuidValid = 1;
    }
    queue->placeholderReceptionTime = *receptionTime;
    queue->noWritersTime = *now;
    // The placeholder takes the current number and the counter moves on, so what is received next
    // gets a later one.
    queue->placeholderReceptionSequence = queue->receptionSequenceCounter;
    REDASequenceNumber_plusplus(&queue->receptionSequenceCounter);
    if (withWriter) {
        PRESPsReaderQueue_pruneAndUpdate(queue, now, 0, 1, NULL, PRES_PS_READER_QUEUE_EXPIRE_NO_WRITERS,
                                         &queue->property.qos.autopurgeNoWriterSamplesDelay, 0, NULL,
                                         changes);
    }
    queue->lastAcceptedTime = QAVClockTime_ZERO;
}

void PRESPsReaderQueue_consumePlaceholder(PRESPsReaderQueue *queue, PRESQuerySlotChanges *changes) {
    if (!queue->placeholderPending) {
        return;
    }
    queue->placeholderPending = 0;
    // The state held now decides the counter, not the NOT_READ it was created with: the
    // application may have read the placeholder in between.
    if (queue->placeholderSampleState == PRES_READ_SAMPLE_STATE) {
        --queue->entriesWithReadSamples;
    } else {
        --queue->entriesWithUnreadSamples;
    }
    PRESPsReaderQueue_sampleLeavesQuerySlots(queue, NULL, queue->placeholderSampleState, changes);
    queue->placeholderExpiration = QAVClockTime_INFINITE;
}

// ---- committed entries leaving ----

int32_t PRESPsReaderQueue_removeCommittedEntry(PRESPsReaderQueue *queue, PRESPsReaderQueueEntry *entry,
                                               PRESQuerySlotChanges *changes) {
    // Unlinking comes first in both branches, while the entry still holds the samples it
    // subtracts.
    PRESPsReaderQueue_unlinkCommittedEntry(queue, entry);
    // An entry on loan cannot go back to the pool yet. Its samples are detached one by one, each
    // correcting the counters itself, and the result is 0 because no whole entry was freed.
    if (entry->loanCount > 0) {
        REDAInlineListNode *node = REDAInlineList_getFirst(&entry->samples);
        while (node != NULL) {
            // The successor is fetched first, since detaching unlinks the node and may free its
            // sample.
            REDAInlineListNode *next = REDAInlineListNode_getNext(node);
            PRESPsReaderQueue_detachSampleOfLoanedEntry(
                queue, REDAInlineListNode_getRecord<PRESPsReaderQueueSample>(node), changes);
            node = next;
        }
        return 0;
    }
    const int32_t samples = REDAInlineList_getSize(&entry->samples);
    queue->countedSampleCount -= samples;
    // Both entry counters can drop: with 5 samples of which 2 are read, countedSampleCount falls
    // by 5 and each entry counter by 1.
    if (entry->readSampleCount < samples) {
        --queue->entriesWithUnreadSamples;
    }
    if (entry->readSampleCount > 0) {
        --queue->entriesWithReadSamples;
    }
    for (REDAInlineListNode *node = REDAInlineList_getFirst(&entry->samples); node != NULL;
         node = REDAInlineListNode_getNext(node)) {
        auto *sample = REDAInlineListNode_getRecord<PRESPsReaderQueueSample>(node);
        // The samples stay linked to the entry here, so only their slot counts and filter queue
        // places are undone before the entry goes back with them.
        PRESPsReaderQueue_sampleLeavesQuerySlots(queue, sample, sample->sampleState, changes);
        PRESPsReaderQueue_removeSampleFromQueryFilterQueues(queue, sample);
    }
    PRESPsReaderQueue_returnQueueEntry(entry, queue);
    return samples;
}
