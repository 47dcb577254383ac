// The keyless reader queue's query slots: one per distinct query of the reader's query
// conditions. A slot keeps the list of its member samples (each membership a node in the slot's
// list and in the sample's own list, so a sample leaving the queue leaves every slot without a
// search) and the counts of its members READ and NOT_READ, from which the reader's query
// conditions are triggered. A sample carries bit n of its querySlotMask exactly while it is a
// member of slot n.
#include <cstddef>

#include "platform/reda/fast_buffer_pool.h"
#include "pres/reader/ps_reader_queue.h"
#include "pres/reader/ps_reader_queue_records.h"
#include "pres/reader/reader_queue_steps.h"

namespace {

// Defines, fills and empties query slots, and links samples to them. Setting a condition empties a
// slot that was active, stores the new filter and, when given a report, takes an inventory of the
// samples already committed and of the pending placeholder. A single sample is tested against the
// active slots separately, which only marks the bits of those it passes; a member node is added in
// another step. Nodes are appended in commit order, which the read walk over a slot relies on.
// Unlinking a sample's nodes leaves its mask and the slot's counts alone, whereas clearing a slot
// resets both.
const char *const INVENTORY_METHOD = "PRESPsReaderQueue_initializeQueryConditionInventory";
const char *const ADD_METHOD = "PRESPsReaderQueue_addSampleToQueryFilterQueueFnc";

// The range test comes before any shift or array access that uses the slot. If
// maxQueryConditionFilters is 4 and PRES_QUERY_SLOT_MAX is no smaller, slots 0 to 3 pass, while -1
// and 4 do not.
bool PRESPsReaderQueue_isSlotConfigurable(const PRESPsReaderQueue *queue, int32_t slot) {
    return queue->querySlots != NULL && slot >= 0 && slot < PRES_QUERY_SLOT_MAX &&
           slot < queue->property.qos.maxQueryConditionFilters;
}

// Slot 3 gives 0x8. The shift is done on an unsigned value, so slot 31 is well defined too; a
// negative slot or one above 31 would not be, hence the range check in the callers.
uint32_t PRESPsReaderQueue_slotBit(int32_t slot) {
    return (uint32_t)1 << slot;
}

// A member node as its sample's list holds it (through sampleNode, not at the record's start).
PRESPsReaderQueueSampleFilterMemberNode *PRESPsReaderQueue_nodeOfSampleLink(REDAInlineListNode *link) {
    // Steps back from the embedded link to the start of its record: were sampleNode 32 bytes in, a
    // link at 0x1020 would give the node at 0x1000.
    return reinterpret_cast<PRESPsReaderQueueSampleFilterMemberNode *>(
        reinterpret_cast<char *>(link) - offsetof(PRESPsReaderQueueSampleFilterMemberNode, sampleNode));
}

PRESReaderQueueFilterEvaluation PRESPsReaderQueue_newEvaluation(const PRESPsReaderQueue *queue) {
    // The values are positional, so their order has to match the fields of
    // PRESReaderQueueFilterEvaluation. One evaluation serves a whole pass over samples or slots,
    // between its open and its close.
    return {queue->typePlugin, queue->endpointData, queue->property.qos.typeSupportData, NULL, 0, NULL};
}

// The slot's filter on one sample's data. false when the sample could not be serialized.
bool PRESPsReaderQueue_passes(PRESReaderQueueFilterEvaluation *evaluation,
                              const PRESPsReaderQueueQueryFilterInfo *info, const void *data, bool *passes,
                              const char *method) {
    return PRESReaderQueueFilterEvaluation_passes(evaluation, info->sampleFilter, info->serializedFilter,
                                                  info->filterParameters, info->filterData,
                                                  info->filterArgument, data, passes, method);
}

// Every committed sample that passes (or was already marked) joins the slot. false when the
// inventory had to stop.
bool PRESPsReaderQueue_takeInventory(PRESPsReaderQueue *queue, int32_t slot,
                                     PRESReaderQueueFilterEvaluation *evaluation,
                                     PRESQuerySlotChanges *changes) {
    const PRESPsReaderQueueQueryFilterInfo *info = &queue->querySlots[slot];
    const uint32_t bit = PRESPsReaderQueue_slotBit(slot);
    // Walking entries from the head, and each entry's samples in list order, puts one entry's
    // members next to each other in the slot, as QueueRead_walkMembers expects.
    for (PRESPsReaderQueueEntry *entry = queue->committedHead; entry != NULL; entry = entry->committedNext) {
        for (REDAInlineListNode *node = REDAInlineList_getFirst(&entry->samples); node != NULL;
             node = REDAInlineListNode_getNext(node)) {
            auto *sample = REDAInlineListNode_getRecord<PRESPsReaderQueueSample>(node);
            if (sample->hasData) {
                bool passes = false;
                if (!PRESPsReaderQueue_passes(evaluation, info, sample->data, &passes, INVENTORY_METHOD)) {
                    return false;
                }
                if (passes) {
                    // The bit is only ever set here: a sample marked beforehand joins even if the
                    // filter now rejects it, and one without data joins only if it was marked.
                    sample->querySlotMask |= bit;
                }
            }
            if ((sample->querySlotMask & bit) == 0) {
                continue;
            }
            // The sample enters in its present state, so one already read before the condition was
            // set does not count as NOT_READ.
            PRESPsReaderQueue_enterQuerySlot(queue, slot, sample->sampleState, changes);
            if (!PRESPsReaderQueue_addSampleToQueryFilterQueueFnc(queue, sample, slot)) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

void PRESPsReaderQueue_setQueryCondition(PRESPsReaderQueue *queue, int32_t slot, void *filterData,
                                         void *filterArgument, PRESCstReaderCollatorQueryFunction evaluate,
                                         PRESCstReaderCollatorQueryFunction evaluateOnSerialized,
                                         void *parameters, int32_t keptWord, PRESQuerySlotChanges *report) {
    if (!PRESPsReaderQueue_isSlotConfigurable(queue, slot)) {
        return;
    }
    // The old members must go before the list is initialized again below; otherwise their nodes
    // would stay out of the pool and their samples would keep the bit.
    if ((queue->activeQuerySlotMask & PRESPsReaderQueue_slotBit(slot)) != 0) {
        PRESPsReaderQueue_clearQueryCondition(queue, slot);
    }
    PRESPsReaderQueueQueryFilterInfo *info = &queue->querySlots[slot];
    info->filterData = filterData;
    info->filterArgument = filterArgument;
    info->sampleFilter = evaluate;
    info->serializedFilter = evaluateOnSerialized;
    info->filterParameters = parameters;
    info->keptWord = keptWord;
    info->readCount = 0;
    info->unreadCount = 0;
    REDAInlineList_init(&info->members);
    queue->activeQuerySlotMask |= PRESPsReaderQueue_slotBit(slot);
    // Without a report no inventory is taken, and the slot starts with no members even if samples
    // are committed.
    if (report != NULL) {
        PRESPsReaderQueue_initializeQueryConditionInventory(queue, slot, report);
    }
}

void PRESPsReaderQueue_initializeQueryConditionInventory(PRESPsReaderQueue *queue, int32_t slot,
                                                         PRESQuerySlotChanges *changes) {
    if (!PRESPsReaderQueue_isSlotConfigurable(queue, slot)) {
        return;
    }
    if (changes != NULL) {
        // Drops what the report held for this slot before the inventory adds to it. For slot 1, a
        // mask of 0xA becomes 0x8, and the other slots keep their entries.
        changes->mask &= ~PRESPsReaderQueue_slotBit(slot);
        changes->states[slot] = 0;
    }
    PRESReaderQueueFilterEvaluation evaluation = PRESPsReaderQueue_newEvaluation(queue);
    // The placeholder enters last, and only after a complete inventory. It is no sample, so it
    // gets no member node; a read by slot therefore also checks placeholderPending when the member
    // list is empty.
    if (PRESReaderQueueFilterEvaluation_open(&evaluation, INVENTORY_METHOD) &&
        PRESPsReaderQueue_takeInventory(queue, slot, &evaluation, changes) && queue->placeholderPending) {
        PRESPsReaderQueue_enterQuerySlot(queue, slot, queue->placeholderSampleState, changes);
    }
    PRESReaderQueueFilterEvaluation_close(&evaluation);
}

void PRESPsReaderQueue_clearQueryCondition(PRESPsReaderQueue *queue, int32_t slot) {
    if (!PRESPsReaderQueue_isSlotConfigurable(queue, slot)) {
        return;
    }
    PRESPsReaderQueueQueryFilterInfo *info = &queue->querySlots[slot];
    info->filterArgument = NULL;
    info->sampleFilter = NULL;
    info->serializedFilter = NULL;
    // With the bit gone, evaluateQuerySlots passes over the slot and never runs the filters just
    // set to NULL.
    queue->activeQuerySlotMask &= ~PRESPsReaderQueue_slotBit(slot);
    // The counts are zeroed outright, not lowered member by member, since a placeholder may be
    // counted without having a node in the list.
    info->readCount = 0;
    info->unreadCount = 0;
    PRESPsReaderQueue_clearQueryFilterQueue(queue, slot);
}

// Links one node into both lists, at the back. The sample's mask and the slot's counts are the
// caller's business. Returns 0, with nothing linked, when there is no pool or it yields no node.
int PRESPsReaderQueue_addSampleToQueryFilterQueueFnc(PRESPsReaderQueue *queue,
                                                     PRESPsReaderQueueSample *sample, int32_t slot) {
    auto *node = static_cast<PRESPsReaderQueueSampleFilterMemberNode *>(
        queue->filterMemberNodePool != NULL ? REDAFastBufferPool_getBuffer(queue->filterMemberNodePool)
                                            : NULL);
    if (node == NULL) {
        PRESPsReaderQueue_logIf(QAVLog_LEVEL_ERROR, ADD_METHOD, &QAVLOG_GET_FAILURE_s,
                                "sampleFilterMemberNode");
        return 0;
    }
    REDAInlineListNode_init(&node->node);
    REDAInlineListNode_init(&node->sampleNode);
    node->slot = slot;
    node->sample = sample;
    REDAInlineList_addNodeToBack(&queue->querySlots[slot].members, &node->node);
    REDAInlineList_addNodeToBack(&sample->filterMemberNodes, &node->sampleNode);
    return 1;
}

void PRESPsReaderQueue_removeSampleFromQueryFilterQueues(PRESPsReaderQueue *queue,
                                                         PRESPsReaderQueueSample *sample) {
    REDAInlineListNode *link;
    // Takes the first link anew each time, because the node just handled has gone back to the pool
    // and its next pointer can no longer be followed.
    while ((link = REDAInlineList_getFirst(&sample->filterMemberNodes)) != NULL) {
        PRESPsReaderQueueSampleFilterMemberNode *node = PRESPsReaderQueue_nodeOfSampleLink(link);
        REDAInlineList_removeNode(&sample->filterMemberNodes, link);
        // The link itself names the list it is in, so the slot need not be looked up; a node in no
        // slot list is only returned.
        if (node->node.list != NULL) {
            REDAInlineList_removeNode(node->node.list, &node->node);
        }
        REDAFastBufferPool_returnBuffer(queue->filterMemberNodePool, node);
    }
}

void PRESPsReaderQueue_removeSampleFilterNodesOfEntry(PRESPsReaderQueue *queue,
                                                      PRESPsReaderQueueEntry *entry) {
    // The samples stay linked to the entry and only their member nodes go, so stepping on from the
    // current one is sound.
    for (REDAInlineListNode *node = REDAInlineList_getFirst(&entry->samples); node != NULL;
         node = REDAInlineListNode_getNext(node)) {
        PRESPsReaderQueue_removeSampleFromQueryFilterQueues(
            queue, REDAInlineListNode_getRecord<PRESPsReaderQueueSample>(node));
    }
}

void PRESPsReaderQueue_clearQueryFilterQueue(PRESPsReaderQueue *queue, int32_t slot) {
    REDAInlineList *members = &queue->querySlots[slot].members;
    REDAInlineListNode *first;
    while ((first = REDAInlineList_getFirst(members)) != NULL) {
        auto *node = REDAInlineListNode_getRecord<PRESPsReaderQueueSampleFilterMemberNode>(first);
        REDAInlineList_removeNode(members, first);
        // Without this, a later condition in the same slot would take the sample in as already
        // marked, whatever its filter says.
        node->sample->querySlotMask &= ~PRESPsReaderQueue_slotBit(slot);
        REDAInlineList_removeNode(&node->sample->filterMemberNodes, &node->sampleNode);
        REDAFastBufferPool_returnBuffer(queue->filterMemberNodePool, node);
    }
}

void PRESPsReaderQueue_evaluateQuerySlots(PRESPsReaderQueue *queue, PRESPsReaderQueueSample *sample) {
    if (queue->activeQuerySlotMask == 0 || !sample->hasData) {
        return;
    }
    PRESReaderQueueFilterEvaluation evaluation = PRESPsReaderQueue_newEvaluation(queue);
    if (PRESReaderQueueFilterEvaluation_open(&evaluation, ADD_METHOD)) {
        for (int32_t slot = 0; slot < PRES_QUERY_SLOT_MAX; ++slot) {
            bool passes = false;
            // The active bit is tested first, so a cleared slot's filter is not run. A sample that
            // fails to serialize for one slot is merely left unmarked there, and the loop goes on,
            // unlike the inventory, which stops.
            if ((queue->activeQuerySlotMask & PRESPsReaderQueue_slotBit(slot)) != 0 &&
                PRESPsReaderQueue_passes(&evaluation, &queue->querySlots[slot], sample->data, &passes,
                                         ADD_METHOD) &&
                passes) {
                sample->querySlotMask |= PRESPsReaderQueue_slotBit(slot);
            }
        }
    }
    PRESReaderQueueFilterEvaluation_close(&evaluation);
}
