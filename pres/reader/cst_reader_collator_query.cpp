// The keyed reader queue's query slots: one per distinct query of the reader's query conditions
// (the conditions that share a query share its slot and its one evaluation), each with the
// twelve state counters of the samples that pass its filter and a member queue of those
// samples, from which read and take through a query condition start.
//
// Member queues. With ordered access at topic (or group) scope, reads through a slot go in
// arrival order over all instances, so the slot keeps one flat list of sample nodes. Otherwise
// reads go instance by instance, and the slot keeps a list of per-instance member records, each
// with its own list of sample nodes; the instance's counter cell of the slot points at its record
// so that the record is found without a search. Every sample node is also linked into the
// sample's own list, so that a sample leaving the queue leaves all its slots without a search.
//
// A sample carries bit n of its query mask exactly while it is a member of slot n; the counts of
// its side (READ or NOT_READ) in the slot follow the same membership. Those counts are moved by
// the shared bookkeeping steps; the member queues here only link and unlink.
//
// Runs under the reader record's exclusive area, as every operation of the queue.

#include <cstddef>

#include "platform/osapi/heap.h"
#include "platform/reda/fast_buffer_pool.h"
#include "pres/reader/cst_reader_collator.h"
#include "pres/reader/cst_reader_collator_log.h"
#include "pres/reader/cst_reader_collator_records.h"
#include "pres/reader/reader_queue_steps.h"
#include "wire/cdr/stream.h"
#include "wire/cdr/type_plugin.h"

namespace {

bool slotIsConfigurable(const PRESCstReaderCollator *collator, int32_t slot) {
    return collator->querySlots != nullptr && slot >= 0 && slot < PRES_QUERY_SLOT_MAX &&
           slot < collator->property.qos.maxQueryConditionFilters;
}

uint32_t slotBit(int32_t slot) {
    return (uint32_t)1 << slot;
}

// A sample node as its sample's list holds it (through sampleNode, not at the record's start).
PRESCstReaderCollatorSampleFilterNode *sampleFilterNodeOfSampleLink(REDAInlineListNode *link) {
    return reinterpret_cast<PRESCstReaderCollatorSampleFilterNode *>(
        reinterpret_cast<char *>(link) - offsetof(PRESCstReaderCollatorSampleFilterNode, sampleNode));
}

// ---- walking the instance index ----

// Every instance entry of the index, those without state included, in index order.
template <typename Visit>
void forEachInstanceEntry(PRESCstReaderCollator *collator, Visit visit) {
    for (REDASkiplistNode *node = PRESCstReaderCollator_nextIndexNode(collator, nullptr); node != nullptr;
         node = PRESCstReaderCollator_nextIndexNode(collator, node)) {
        visit(PRESCstReaderCollator_instanceEntryOfKey(node->userData));
    }
}

// ---- member nodes ----

// Unlinks a sample node from the slot's (or its instance record's) list and gives it back; an
// instance record left empty goes too, and its instance's cell forgets it.
void releaseSampleFilterNode(PRESCstReaderCollator *collator, PRESCstReaderCollatorSampleFilterNode *node) {
    PRESCstReaderCollatorQueryFilterInfo *info = &collator->querySlots[node->slot];
    if (node->node.list != nullptr) {
        REDAInlineList_removeNode(node->node.list, &node->node);
    }
    --info->passingSampleCount;
    auto *member = static_cast<PRESCstReaderCollatorInstanceFilterNode *>(node->instanceMember);
    if (member != nullptr && REDAInlineList_getSize(&member->samples) == 0) {
        REDAInlineList_removeNode(&info->members, &member->node);
        member->cell->member = nullptr;
        REDAFastBufferPool_returnBuffer(collator->instanceFilterNodePool, member);
    }
    REDAFastBufferPool_returnBuffer(collator->sampleFilterNodePool, node);
}

// Unlinks the node from its sample, clears the sample's bit of the slot, and gives the node back.
void dropMemberSample(PRESCstReaderCollator *collator, PRESCstReaderCollatorSampleFilterNode *node) {
    PRESCstReaderCollatorSample *sample = node->sample;
    REDAInlineList_removeNode(&sample->queryMembers, &node->sampleNode);
    sample->queryMask &= ~slotBit(node->slot);
    releaseSampleFilterNode(collator, node);
}

// Every sample node of the slot, with or without per-instance records.
void dropAllMembers(PRESCstReaderCollator *collator, int32_t slot) {
    REDAInlineList *members = &collator->querySlots[slot].members;
    REDAInlineListNode *first = nullptr;
    while ((first = REDAInlineList_getFirst(members)) != nullptr) {
        if (collator->instanceFilterNodePool == nullptr) {
            dropMemberSample(collator,
                             REDAInlineListNode_getRecord<PRESCstReaderCollatorSampleFilterNode>(first));
            continue;
        }
        auto *member = REDAInlineListNode_getRecord<PRESCstReaderCollatorInstanceFilterNode>(first);
        if (REDAInlineList_getSize(&member->samples) == 0) {  // never left so, but never loop on it
            REDAInlineList_removeNode(members, &member->node);
            member->cell->member = nullptr;
            REDAFastBufferPool_returnBuffer(collator->instanceFilterNodePool, member);
            continue;
        }
        // The record goes back with its last sample node.
        bool last = false;
        while (!last) {
            last = REDAInlineList_getSize(&member->samples) == 1;
            dropMemberSample(collator, REDAInlineListNode_getRecord<PRESCstReaderCollatorSampleFilterNode>(
                                           REDAInlineList_getFirst(&member->samples)));
        }
    }
}

// ---- evaluation ----

// What one evaluation of a slot over the queue shares between its steps; the filter itself runs
// through the steps both queues share (on the sample, or on its serialized form).
struct QueryEvaluation {
    PRESCstReaderCollator *collator;
    PRESCstReaderCollatorQueryFilterInfo *info;
    int32_t slot;
    PRESQuerySlotChanges *report;
    PRESReaderQueueFilterEvaluation filter;
};

const char *const EVALUATE_METHOD_NAME = "PRESCstReaderCollator_initializeQueryConditionInventory";

bool QueryEvaluation_open(QueryEvaluation *evaluation) {
    PRESCstReaderCollator *collator = evaluation->collator;
    evaluation->filter = {collator->typePlugin,
                          collator->endpointData,
                          collator->property.qos.typeSupportData,
                          nullptr,
                          0,
                          nullptr};
    return PRESReaderQueueFilterEvaluation_open(&evaluation->filter, EVALUATE_METHOD_NAME);
}

void QueryEvaluation_close(QueryEvaluation *evaluation) {
    PRESReaderQueueFilterEvaluation_close(&evaluation->filter);
}

// The slot's filter on one user sample. false when the sample cannot be serialized.
bool QueryEvaluation_passes(QueryEvaluation *evaluation, const void *userSample, bool *passes) {
    PRESCstReaderCollatorQueryFilterInfo *info = evaluation->info;
    return PRESReaderQueueFilterEvaluation_passes(
        &evaluation->filter, info->evaluate, info->evaluateOnSerialized, info->parameters, info->filterData,
        info->filterHandle, userSample, passes, EVALUATE_METHOD_NAME);
}

PRESCstReaderCollatorSample *firstSampleWithData(PRESCstReaderCollatorInstance *instance) {
    for (REDAInlineListNode *e = REDAInlineList_getFirst(&instance->entries); e != nullptr;
         e = REDAInlineListNode_getNext(e)) {
        auto *entry = REDAInlineListNode_getRecord<PRESCstReaderCollatorEntry>(e);
        for (REDAInlineListNode *s = REDAInlineList_getFirst(&entry->samples); s != nullptr;
             s = REDAInlineListNode_getNext(s)) {
            auto *sample = REDAInlineListNode_getRecord<PRESCstReaderCollatorSample>(s);
            if (sample->hasSerializedData) {
                return sample;
            }
        }
    }
    return nullptr;
}

// A key-only filter gives the same answer for every sample of an instance: evaluate it once per
// instance, on its first sample with data, and keep the answer in the instance entry.
bool QueryEvaluation_cacheKeyOnlyResults(QueryEvaluation *evaluation) {
    const uint32_t bit = slotBit(evaluation->slot);
    for (PRESCstReaderCollatorInstance *instance = evaluation->collator->stateHead; instance != nullptr;
         instance = instance->stateNext) {
        PRESCstReaderCollatorInstanceEntry *instanceEntry = instance->instanceEntry;
        instanceEntry->keyOnlyQueryMask &= ~bit;
        PRESCstReaderCollatorSample *sample = firstSampleWithData(instance);
        bool passes = false;
        if (sample == nullptr) {
            continue;
        }
        if (!QueryEvaluation_passes(evaluation, sample->userSample, &passes)) {
            return false;
        }
        if (passes) {
            instanceEntry->keyOnlyQueryMask |= bit;
        }
    }
    return true;
}

// A sample without data stands for its instance's state change while it is the instance's pending
// not-alive sample; it passes as its instance would (always, or by the cached key-only answer).
bool QueryEvaluation_sampleJoins(QueryEvaluation *evaluation, PRESCstReaderCollatorSample *sample,
                                 bool *joins) {
    PRESCstReaderCollatorEntry *entry = sample->entry;
    PRESCstReaderCollatorInstance *instance = entry->instance;
    const bool cachedPass = (instance->instanceEntry->keyOnlyQueryMask & slotBit(evaluation->slot)) != 0;
    if (!sample->hasSerializedData) {
        *joins = entry == instance->pendingNotAliveEntry && (!evaluation->info->keyOnly || cachedPass);
        return true;
    }
    if (evaluation->info->keyOnly) {
        *joins = cachedPass;
        return true;
    }
    return QueryEvaluation_passes(evaluation, sample->userSample, joins);
}

// Marks, counts and links one passing sample; a sample that cannot be linked is unmarked again,
// so the slot keeps exactly the members it could take.
bool QueryEvaluation_join(QueryEvaluation *evaluation, PRESCstReaderCollatorSample *sample) {
    PRESCstReaderCollator *collator = evaluation->collator;
    PRESCstReaderCollatorInstance *instance = sample->entry->instance;
    sample->queryMask |= slotBit(evaluation->slot);
    PRESCstReaderCollator_instanceGainsQuerySample(collator, instance, evaluation->slot, sample->sampleState,
                                                   evaluation->report);
    if (PRESCstReaderCollator_addSampleToQueryFilterQueueFnc(collator, instance, sample, evaluation->slot)) {
        return true;
    }
    PRESCstReaderCollator_instanceLosesQuerySample(collator, instance, evaluation->slot, sample->sampleState,
                                                   evaluation->report);
    sample->queryMask &= ~slotBit(evaluation->slot);
    return false;
}

// Every sample of every visible entry, in arrival order, so that a flat member list comes out in
// the order reads walk it.
bool QueryEvaluation_evaluateVisibleSamples(QueryEvaluation *evaluation) {
    for (PRESCstReaderCollatorEntry *entry = evaluation->collator->visibleHead; entry != nullptr;
         entry = entry->visibleNext) {
        for (REDAInlineListNode *s = REDAInlineList_getFirst(&entry->samples); s != nullptr;
             s = REDAInlineListNode_getNext(s)) {
            auto *sample = REDAInlineListNode_getRecord<PRESCstReaderCollatorSample>(s);
            bool joins = false;
            sample->queryMask &= ~slotBit(evaluation->slot);
            if (!QueryEvaluation_sampleJoins(evaluation, sample, &joins)) {
                return false;
            }
            if (joins && !QueryEvaluation_join(evaluation, sample)) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

// ---- slot set-up and removal ----

int PRESCstReaderCollator_setQueryCondition(PRESCstReaderCollator *collator, int32_t slot, void *filterHandle,
                                            void *filterData, PRESCstReaderCollatorQueryFunction evaluate,
                                            PRESCstReaderCollatorQueryFunction evaluateOnSerialized,
                                            void *parameters, int32_t keyOnly, PRESQuerySlotChanges *report) {
    const char *const METHOD_NAME = "PRESCstReaderCollator_setQueryCondition";
    if (!slotIsConfigurable(collator, slot)) {
        PRESCstReaderCollator_logIf(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_PRECONDITION_FAILURE_s,
                                    "query slot out of range");
        return 0;
    }
    // A slot configured again starts from nothing: the old query's members and counts go first.
    PRESCstReaderCollator_removeQueryCondition(collator, slot);
    PRESCstReaderCollatorQueryFilterInfo *info = &collator->querySlots[slot];
    info->filterHandle = filterHandle;
    info->filterData = filterData;
    info->evaluate = evaluate;
    info->evaluateOnSerialized = evaluateOnSerialized;
    info->parameters = parameters;
    info->keyOnly = keyOnly;
    collator->activeQuerySlots |= slotBit(slot);
    if (keyOnly) {
        ++collator->keyOnlyQuerySlotCount;
    }
    if (report == nullptr) {
        return 1;
    }
    return PRESCstReaderCollator_initializeQueryConditionInventory(collator, slot, report);
}

void PRESCstReaderCollator_removeQueryCondition(PRESCstReaderCollator *collator, int32_t slot) {
    if (!slotIsConfigurable(collator, slot)) {
        PRESCstReaderCollator_logIf(QAVLog_LEVEL_ERROR, "PRESCstReaderCollator_removeQueryCondition",
                                    &QAVLOG_PRECONDITION_FAILURE_s, "query slot out of range");
        return;
    }
    PRESCstReaderCollatorQueryFilterInfo *info = &collator->querySlots[slot];
    PRESCstReaderCollator_clearQueryFilterQueue(collator, slot);
    if ((collator->activeQuerySlots & slotBit(slot)) != 0 && info->keyOnly) {
        --collator->keyOnlyQuerySlotCount;
    }
    collator->activeQuerySlots &= ~slotBit(slot);
    info->filterHandle = nullptr;
    info->filterData = nullptr;
    info->evaluate = nullptr;
    info->evaluateOnSerialized = nullptr;
    info->parameters = nullptr;
    info->keyOnly = 0;
}

// Evaluates the slot afresh: members from an earlier evaluation go first, so evaluating twice
// never counts a sample twice. The report always carries the slot's resulting mask, so that the
// caller learns the state of a slot under which nothing passes as well.
int PRESCstReaderCollator_initializeQueryConditionInventory(PRESCstReaderCollator *collator, int32_t slot,
                                                            PRESQuerySlotChanges *report) {
    if (!slotIsConfigurable(collator, slot) || (collator->activeQuerySlots & slotBit(slot)) == 0) {
        PRESCstReaderCollator_logIf(QAVLog_LEVEL_ERROR, EVALUATE_METHOD_NAME, &QAVLOG_PRECONDITION_FAILURE_s,
                                    "query slot not configured");
        return 0;
    }
    QueryEvaluation evaluation = {collator, &collator->querySlots[slot], slot, report, {}};
    if (REDAInlineList_getSize(&evaluation.info->members) > 0) {
        PRESCstReaderCollator_clearQueryFilterQueue(collator, slot);
    }
    bool ok = QueryEvaluation_open(&evaluation);
    if (ok && evaluation.info->keyOnly) {
        ok = QueryEvaluation_cacheKeyOnlyResults(&evaluation);
    }
    if (ok) {
        ok = QueryEvaluation_evaluateVisibleSamples(&evaluation);
    }
    QueryEvaluation_close(&evaluation);
    PRESQuerySlotChanges_record(report, slot, evaluation.info->counters.mask);
    return ok ? 1 : 0;
}

// ---- member queues ----

int PRESCstReaderCollator_addSampleToQueryFilterQueueFnc(PRESCstReaderCollator *collator,
                                                         PRESCstReaderCollatorInstance *instance,
                                                         PRESCstReaderCollatorSample *sample, int32_t slot) {
    const char *const METHOD_NAME = "PRESCstReaderCollator_addSampleToQueryFilterQueueFnc";
    PRESCstReaderCollatorQueryFilterInfo *info = &collator->querySlots[slot];
    auto *node = static_cast<PRESCstReaderCollatorSampleFilterNode *>(
        REDAFastBufferPool_getBuffer(collator->sampleFilterNodePool));
    if (node == nullptr) {
        PRESCstReaderCollator_logIf(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_GET_FAILURE_s,
                                    "sampleFilterMemberNode");
        return 0;
    }
    REDAInlineListNode_init(&node->node);
    REDAInlineListNode_init(&node->sampleNode);
    node->sample = sample;
    node->slot = slot;
    node->instanceMember = nullptr;
    REDAInlineList *list = &info->members;
    if (collator->instanceFilterNodePool != nullptr) {
        PRESCstReaderCollatorFilteredSampleCounter *cell = &instance->filteredSampleCounters[slot];
        auto *member = static_cast<PRESCstReaderCollatorInstanceFilterNode *>(cell->member);
        if (member == nullptr) {
            member = static_cast<PRESCstReaderCollatorInstanceFilterNode *>(
                REDAFastBufferPool_getBuffer(collator->instanceFilterNodePool));
            if (member == nullptr) {
                PRESCstReaderCollator_logIf(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_GET_FAILURE_s,
                                            "instanceFilterMemberNode");
                REDAFastBufferPool_returnBuffer(collator->sampleFilterNodePool, node);
                return 0;
            }
            REDAInlineListNode_init(&member->node);
            REDAInlineList_init(&member->samples);
            member->instance = instance;
            member->cell = cell;
            REDAInlineList_addNodeToBack(&info->members, &member->node);
            cell->member = member;
        }
        list = &member->samples;
        node->instanceMember = member;
    }
    REDAInlineList_addNodeToBack(list, &node->node);
    REDAInlineList_addNodeToBack(&sample->queryMembers, &node->sampleNode);
    ++info->passingSampleCount;
    return 1;
}

// The sample's query mask and the slots' counts are the caller's: it has already moved them for
// the sample's side when it calls this.
void PRESCstReaderCollator_removeSampleFromQueryFilterQueues(PRESCstReaderCollator *collator,
                                                             PRESCstReaderCollatorSample *sample) {
    REDAInlineListNode *link = nullptr;
    while ((link = REDAInlineList_getFirst(&sample->queryMembers)) != nullptr) {
        REDAInlineList_removeNode(&sample->queryMembers, link);
        releaseSampleFilterNode(collator, sampleFilterNodeOfSampleLink(link));
    }
}

// Leaves the slot with no member and no count anywhere: its samples lose their bit, every
// instance its cell of the slot and its cached key-only answer (instances without state
// included, so a key that comes back is evaluated afresh), and the slot its counters.
void PRESCstReaderCollator_clearQueryFilterQueue(PRESCstReaderCollator *collator, int32_t slot) {
    if (!slotIsConfigurable(collator, slot)) {
        return;
    }
    PRESCstReaderCollatorQueryFilterInfo *info = &collator->querySlots[slot];
    dropAllMembers(collator, slot);
    const uint32_t bit = slotBit(slot);
    forEachInstanceEntry(collator, [&](PRESCstReaderCollatorInstanceEntry *instanceEntry) {
        instanceEntry->keyOnlyQueryMask &= ~bit;
        PRESCstReaderCollatorInstance *instance = instanceEntry->instance;
        if (instance != nullptr && instance->filteredSampleCounters != nullptr) {
            instance->filteredSampleCounters[slot] =
                PRESCstReaderCollatorFilteredSampleCounter{0, 0, nullptr};
        }
    });
    info->counters = PRESReaderStateCounters{};
    info->passingSampleCount = 0;
}
