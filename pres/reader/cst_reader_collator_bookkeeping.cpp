// The counter moves that several operations of the keyed reader queue share.
//
// Read conditions and query conditions see the queue only through twelve counters per queue and
// per query slot: counter i is the number of instances in i's (instance state, view state) that
// hold an entry with a sample on i's side (READ or NOT_READ). An instance keeps how many of its
// visible entries hold a READ and a NOT_READ sample, and per slot how many passing samples of
// each side it holds; the queue's counter moves only when such a count leaves or reaches 0, and
// an instance's whole contribution moves when its states change. A mask bit follows each counter,
// and a slot whose mask changes is recorded in the caller's report.
#include "platform/reda/fast_buffer_pool.h"
#include "pres/reader/cst_reader_collator_log.h"
#include "pres/reader/cst_reader_collator_records.h"
#include "wire/cdr/type_plugin.h"

namespace {

const char *const CHANGE_STATE_METHOD = "PRESCstReaderCollator_changeInstanceState";
const char *const REMOVE_IF_EMPTY_METHOD = "PRESCstReaderCollator_removeInstanceIfEmpty";

bool PRESCstReaderCollator_hasStates(const PRESCstReaderCollatorInstance *instance) {
    return instance->instanceState != 0 && instance->viewState != 0;
}

int32_t *PRESCstReaderCollator_entryCountOfSide(PRESCstReaderCollatorInstance *instance,
                                                PRESInstanceState side) {
    return side == PRES_READ_SAMPLE_STATE ? &instance->readEntryCount : &instance->unreadEntryCount;
}

PRESCstReaderCollatorFilteredSampleCounter *PRESCstReaderCollator_cellOf(
    const PRESCstReaderCollator *collator, PRESCstReaderCollatorInstance *instance, int32_t slot) {
    if (instance->filteredSampleCounters == NULL || slot < 0 ||
        slot >= collator->property.qos.maxQueryConditionFilters) {
        return NULL;
    }
    return &instance->filteredSampleCounters[slot];
}

int32_t PRESCstReaderCollator_sideIndex(const PRESCstReaderCollatorInstance *instance,
                                        PRESInstanceState side) {
    return PRESReaderStateMask_index(instance->instanceState, instance->viewState, side);
}

// Moves one count's contribution (an instance holding something on side) between two positions;
// NULL positions (no states) only take or give.
void PRESCstReaderCollator_moveContribution(PRESReaderStateCounters *counters, bool fromValid, int32_t from,
                                            bool toValid, int32_t to, bool *maskChanged) {
    if (fromValid) {
        *maskChanged |= PRESReaderStateCounters_decrement(counters, from) != 0;
    }
    if (toValid) {
        *maskChanged |= PRESReaderStateCounters_increment(counters, to) != 0;
    }
}

// Moves the instance's contributions to the queue's and every slot's counters from its states
// to {instanceState, viewState}; without old states they are only added.
void PRESCstReaderCollator_moveInstanceContributions(PRESCstReaderCollator *collator,
                                                     PRESCstReaderCollatorInstance *instance,
                                                     PRESInstanceState instanceState,
                                                     PRESInstanceState viewState,
                                                     PRESQuerySlotChanges *report) {
    const bool fromValid = PRESCstReaderCollator_hasStates(instance);
    const PRESInstanceState sides[] = {PRES_READ_SAMPLE_STATE, PRES_NOT_READ_SAMPLE_STATE};
    bool unused = false;
    for (PRESInstanceState side : sides) {
        if (*PRESCstReaderCollator_entryCountOfSide(instance, side) > 0) {
            PRESCstReaderCollator_moveContribution(
                &collator->counters, fromValid, PRESCstReaderCollator_sideIndex(instance, side), true,
                PRESReaderStateMask_index(instanceState, viewState, side), &unused);
        }
    }
    for (int32_t slot = 0; slot < collator->property.qos.maxQueryConditionFilters; ++slot) {
        PRESCstReaderCollatorFilteredSampleCounter *cell =
            PRESCstReaderCollator_cellOf(collator, instance, slot);
        if (cell == NULL) {
            return;
        }
        PRESCstReaderCollatorQueryFilterInfo *info = &collator->querySlots[slot];
        bool maskChanged = false;
        for (PRESInstanceState side : sides) {
            if ((side == PRES_READ_SAMPLE_STATE ? cell->readCount : cell->unreadCount) > 0) {
                PRESCstReaderCollator_moveContribution(
                    &info->counters, fromValid, PRESCstReaderCollator_sideIndex(instance, side), true,
                    PRESReaderStateMask_index(instanceState, viewState, side), &maskChanged);
            }
        }
        if (maskChanged) {
            PRESQuerySlotChanges_record(report, slot, info->counters.mask);
        }
    }
}

bool PRESCstReaderCollator_holdsCounts(const PRESCstReaderCollator *collator,
                                       PRESCstReaderCollatorInstance *instance) {
    if (instance->readEntryCount > 0 || instance->unreadEntryCount > 0) {
        return true;
    }
    for (int32_t slot = 0; slot < collator->property.qos.maxQueryConditionFilters; ++slot) {
        const PRESCstReaderCollatorFilteredSampleCounter *cell =
            PRESCstReaderCollator_cellOf(collator, instance, slot);
        if (cell != NULL && (cell->readCount > 0 || cell->unreadCount > 0)) {
            return true;
        }
    }
    return false;
}

bool PRESCstReaderCollator_hasSampleIn(const PRESCstReaderCollatorEntry *entry, PRESInstanceState state) {
    for (REDAInlineListNode *node = REDAInlineList_getFirst(&entry->samples); node != NULL;
         node = REDAInlineListNode_getNext(node)) {
        if (REDAInlineListNode_getRecord<PRESCstReaderCollatorSample>(node)->sampleState == state) {
            return true;
        }
    }
    return false;
}

// The entry's samples leave their slots' counts and member queues; their masks are cleared so
// that a sample freed later (at finish) cannot leave them twice.
void PRESCstReaderCollator_withdrawFromQuerySlots(PRESCstReaderCollator *collator,
                                                  PRESCstReaderCollatorEntry *entry,
                                                  PRESQuerySlotChanges *report) {
    for (REDAInlineListNode *node = REDAInlineList_getFirst(&entry->samples); node != NULL;
         node = REDAInlineListNode_getNext(node)) {
        PRESCstReaderCollatorSample *sample = REDAInlineListNode_getRecord<PRESCstReaderCollatorSample>(node);
        if (sample->queryMask == 0 && REDAInlineList_getSize(&sample->queryMembers) == 0) {
            continue;
        }
        for (int32_t slot = 0; slot < PRES_QUERY_SLOT_MAX; ++slot) {
            if (sample->queryMask & (1u << slot)) {
                PRESCstReaderCollator_instanceLosesQuerySample(collator, entry->instance, slot,
                                                               sample->sampleState, report);
            }
        }
        PRESCstReaderCollator_removeSampleFromQueryFilterQueues(collator, sample);
        sample->queryMask = 0;
    }
}

// The cursor of an instance moves to its next entry: the entries before it hold nothing unread.
void PRESCstReaderCollator_unlinkFromInstance(PRESCstReaderCollator *collator,
                                              PRESCstReaderCollatorEntry *entry) {
    PRESCstReaderCollatorInstance *instance = entry->instance;
    if (instance->firstUnreadEntry == entry) {
        REDAInlineListNode *next = REDAInlineListNode_getNext(&entry->node);
        instance->firstUnreadEntry =
            next != NULL ? REDAInlineListNode_getRecord<PRESCstReaderCollatorEntry>(next) : NULL;
    }
    if (instance->pendingNotAliveEntry == entry) {
        instance->pendingNotAliveEntry = NULL;
    }
    if (entry->node.list == &instance->entries) {
        REDAInlineList_removeNode(&instance->entries, &entry->node);
    }
    if (REDAInlineList_getSize(&instance->entries) == 0 &&
        instance->node.list == &collator->instancesWithEntries) {
        REDAInlineList_removeNode(&collator->instancesWithEntries, &instance->node);
    }
}

void PRESCstReaderCollator_unlinkFromVisibleList(PRESCstReaderCollator *collator,
                                                 PRESCstReaderCollatorEntry *entry) {
    if (collator->firstUnreadEntry == entry) {
        collator->firstUnreadEntry = entry->visibleNext;
    }
    if (entry->visiblePrevious != NULL) {
        entry->visiblePrevious->visibleNext = entry->visibleNext;
    } else {
        collator->visibleHead = entry->visibleNext;
    }
    if (entry->visibleNext != NULL) {
        entry->visibleNext->visiblePrevious = entry->visiblePrevious;
    } else {
        collator->visibleTail = entry->visiblePrevious;
    }
    entry->visibleNext = entry->visiblePrevious = NULL;
    --collator->visibleEntryCount;
    collator->visibleSampleCount -= REDAInlineList_getSize(&entry->samples);
}

}  // namespace

void PRESCstReaderCollator_instanceGainsEntryOnSide(PRESCstReaderCollator *collator,
                                                    PRESCstReaderCollatorInstance *instance,
                                                    PRESInstanceState side) {
    int32_t *count = PRESCstReaderCollator_entryCountOfSide(instance, side);
    if (++*count == 1 && PRESCstReaderCollator_hasStates(instance)) {
        PRESReaderStateCounters_increment(&collator->counters,
                                          PRESCstReaderCollator_sideIndex(instance, side));
    }
}

void PRESCstReaderCollator_instanceLosesEntryOnSide(PRESCstReaderCollator *collator,
                                                    PRESCstReaderCollatorInstance *instance,
                                                    PRESInstanceState side) {
    int32_t *count = PRESCstReaderCollator_entryCountOfSide(instance, side);
    if (--*count == 0 && PRESCstReaderCollator_hasStates(instance)) {
        PRESReaderStateCounters_decrement(&collator->counters,
                                          PRESCstReaderCollator_sideIndex(instance, side));
    }
}

void PRESCstReaderCollator_instanceGainsQuerySample(PRESCstReaderCollator *collator,
                                                    PRESCstReaderCollatorInstance *instance, int32_t slot,
                                                    PRESInstanceState side, PRESQuerySlotChanges *report) {
    PRESCstReaderCollatorFilteredSampleCounter *cell = PRESCstReaderCollator_cellOf(collator, instance, slot);
    if (cell == NULL) {
        return;
    }
    int32_t *count = side == PRES_READ_SAMPLE_STATE ? &cell->readCount : &cell->unreadCount;
    PRESReaderStateCounters *counters = &collator->querySlots[slot].counters;
    if (++*count == 1 && PRESCstReaderCollator_hasStates(instance) &&
        PRESReaderStateCounters_increment(counters, PRESCstReaderCollator_sideIndex(instance, side))) {
        PRESQuerySlotChanges_record(report, slot, counters->mask);
    }
}

void PRESCstReaderCollator_instanceLosesQuerySample(PRESCstReaderCollator *collator,
                                                    PRESCstReaderCollatorInstance *instance, int32_t slot,
                                                    PRESInstanceState side, PRESQuerySlotChanges *report) {
    PRESCstReaderCollatorFilteredSampleCounter *cell = PRESCstReaderCollator_cellOf(collator, instance, slot);
    if (cell == NULL) {
        return;
    }
    int32_t *count = side == PRES_READ_SAMPLE_STATE ? &cell->readCount : &cell->unreadCount;
    PRESReaderStateCounters *counters = &collator->querySlots[slot].counters;
    if (--*count == 0 && PRESCstReaderCollator_hasStates(instance) &&
        PRESReaderStateCounters_decrement(counters, PRESCstReaderCollator_sideIndex(instance, side))) {
        PRESQuerySlotChanges_record(report, slot, counters->mask);
    }
}

// An instance that already holds counts but has no states yet is a caller's fault; its counts
// are still added at the new states so that the counters stay true.
void PRESCstReaderCollator_changeInstanceState(PRESCstReaderCollator *collator,
                                               PRESCstReaderCollatorInstance *instance,
                                               PRESInstanceState instanceState, PRESInstanceState viewState,
                                               PRESQuerySlotChanges *report, const char *transition) {
    if (instance->instanceState == instanceState && instance->viewState == viewState) {
        return;
    }
    if (!PRESCstReaderCollator_hasStates(instance) && PRESCstReaderCollator_holdsCounts(collator, instance)) {
        PRESCstReaderCollator_logIf(QAVLog_LEVEL_ERROR, CHANGE_STATE_METHOD, &QAVLOG_ANY_FAILURE_ss,
                                    "Illegal state change requested ", transition != NULL ? transition : "");
    }
    PRESCstReaderCollator_moveInstanceContributions(collator, instance, instanceState, viewState, report);
    instance->instanceState = instanceState;
    instance->viewState = viewState;
}

void PRESCstReaderCollator_withdrawEntry(PRESCstReaderCollator *collator, PRESCstReaderCollatorEntry *entry,
                                         PRESQuerySlotChanges *report) {
    if (entry->removed) {
        return;
    }
    PRESCstReaderCollatorInstance *instance = entry->instance;
    if (PRESCstReaderCollator_hasSampleIn(entry, PRES_READ_SAMPLE_STATE)) {
        PRESCstReaderCollator_instanceLosesEntryOnSide(collator, instance, PRES_READ_SAMPLE_STATE);
    }
    if (PRESCstReaderCollator_hasSampleIn(entry, PRES_NOT_READ_SAMPLE_STATE)) {
        PRESCstReaderCollator_instanceLosesEntryOnSide(collator, instance, PRES_NOT_READ_SAMPLE_STATE);
    }
    PRESCstReaderCollator_withdrawFromQuerySlots(collator, entry, report);
    PRESCstReaderCollator_unlinkFromInstance(collator, entry);
    PRESCstReaderCollator_unlinkFromVisibleList(collator, entry);
    entry->removed = 1;
    if (entry->loanCount > 0) {
        REDAInlineList_addNodeToBack(&collator->deferredEntries, &entry->node);
    }
}

void PRESCstReaderCollator_appendVisibleEntry(PRESCstReaderCollator *collator,
                                              PRESCstReaderCollatorEntry *entry) {
    entry->arrivalStamp = collator->arrivalCounter;
    if (++collator->arrivalCounter.low == 0) {
        ++collator->arrivalCounter.high;
    }
    entry->visibleNext = NULL;
    entry->visiblePrevious = collator->visibleTail;
    if (collator->visibleTail != NULL) {
        collator->visibleTail->visibleNext = entry;
    } else {
        collator->visibleHead = entry;
    }
    collator->visibleTail = entry;
    ++collator->visibleEntryCount;
    collator->visibleSampleCount += REDAInlineList_getSize(&entry->samples);
    // A NOT_READ sample needs a cursor at or before it; the ones already set are earlier.
    if (PRESCstReaderCollator_hasSampleIn(entry, PRES_NOT_READ_SAMPLE_STATE)) {
        if (collator->firstUnreadEntry == NULL) {
            collator->firstUnreadEntry = entry;
        }
        if (entry->instance != NULL && entry->instance->firstUnreadEntry == NULL) {
            entry->instance->firstUnreadEntry = entry;
        }
    }
}

void PRESCstReaderCollator_freeSample(PRESCstReaderCollator *collator, PRESCstReaderCollatorSample *sample) {
    PRESCstReaderCollatorEntry *entry = sample->entry;
    if (REDAInlineListNode_isLinked(&sample->node)) {
        REDAInlineList_removeNode(&entry->samples, &sample->node);
    }
    if (REDAInlineList_getSize(&sample->queryMembers) != 0) {
        PRESCstReaderCollator_removeSampleFromQueryFilterQueues(collator, sample);
    }
    if ((sample->hasSerializedData || sample->hasSerializedKey) && sample->userSample != NULL &&
        sample->userSample != collator->scratchSample) {
        collator->typePlugin->returnSample(collator->endpointData, sample->userSample,
                                           sample->userSampleHandle);
    }
    sample->userSample = NULL;
    if (entry->instance != NULL) {
        --entry->instance->entryCount;
        if (entry->counted) {
            --entry->instance->countedSampleCount;
        }
    }
    if (entry->counted) {
        --collator->countedSamples;
        --collator->sampleCount;
        collator->statistics->currentSamples = collator->sampleCount;
    }
    if (sample != &entry->firstSample) {
        REDAFastBufferPool_returnBuffer(collator->samplePool, sample);
    }
}

int PRESCstReaderCollator_removeInstanceIfEmpty(PRESCstReaderCollator *collator,
                                                PRESCstReaderCollatorInstance *instance) {
    const bool noWriters =
        REDAInlineList_getSize(&instance->writers) == 0 || collator->property.replaceNotAliveEmptyInstances;
    if (instance->instanceState == PRES_ALIVE_INSTANCE_STATE || instance->entryCount != 0 || !noWriters) {
        return 0;
    }
    if (!PRESCstReaderCollator_removeInstance(instance->instanceEntry, collator, 1)) {
        PRESCstReaderCollator_logIf(QAVLog_LEVEL_ERROR, REMOVE_IF_EMPTY_METHOD, &QAVLOG_REMOVE_FAILURE_s,
                                    "instance");
        return 0;
    }
    return 1;
}

// ---- what every path that makes an entry visible shares ----

// A newly visible entry with a source time becomes the last accepted one, for the topic and for
// its instance.
void PRESCstReaderCollator_acceptSourceTime(PRESCstReaderCollator *collator,
                                            PRESCstReaderCollatorInstance *instance,
                                            const PRESCstReaderCollatorEntry *entry) {
    const PRESCstReaderCollatorSample *sample = &entry->firstSample;
    if (!sample->hasSourceTime) {
        return;
    }
    collator->lastSourceTime = sample->sourceTime;
    collator->lastSourceWriterGuid = entry->writerGuid;
    instance->instanceEntry->lastSourceTime = sample->sourceTime;
    instance->instanceEntry->lastSourceWriterGuid = entry->writerGuid;
    instance->lastWriterGuid = entry->writerGuid;
}

// Makes a new entry of the instance visible and unread: the visible list with its arrival stamp,
// the first-unread cursors and the instance's NOT_READ side.
void PRESCstReaderCollator_showNewEntry(PRESCstReaderCollator *collator,
                                        PRESCstReaderCollatorInstance *instance,
                                        PRESCstReaderCollatorEntry *entry) {
    entry->removed = 0;
    PRESCstReaderCollator_appendVisibleEntry(collator, entry);
    PRESCstReaderCollator_acceptSourceTime(collator, instance, entry);
    if (collator->firstUnreadEntry == nullptr) {
        collator->firstUnreadEntry = entry;
    }
    if (instance->firstUnreadEntry == nullptr) {
        instance->firstUnreadEntry = entry;
    }
    if (REDAInlineList_getSize(&entry->samples) > 0) {
        PRESCstReaderCollator_instanceGainsEntryOnSide(collator, instance, PRES_NOT_READ_SAMPLE_STATE);
    }
}

// The slot's filter on a deserialized sample.
static int PRESCstReaderCollator_passesQuerySlot(const PRESCstReaderCollatorQueryFilterInfo *slot,
                                                 const PRESCstReaderCollatorSample *sample) {
    return slot->evaluate != nullptr &&
           slot->evaluate(slot->parameters, slot->filterData, slot->filterHandle, sample->userSample);
}

// Whether a new sample of the instance passes slot `slot`. A data-less sample passes every slot
// that looks at more than the key, and a key-only slot as the instance's cached answer says. A
// key-only slot evaluates the data only for a new instance (and caches the answer); otherwise it
// reuses the cache.
static int PRESCstReaderCollator_joinsQuerySlot(PRESCstReaderCollator *collator,
                                                PRESCstReaderCollatorInstance *instance,
                                                const PRESCstReaderCollatorSample *sample, int32_t slot,
                                                int instanceIsNew) {
    const PRESCstReaderCollatorQueryFilterInfo *info = &collator->querySlots[slot];
    PRESCstReaderCollatorInstanceEntry *instanceEntry = instance->instanceEntry;
    const uint32_t bit = 1u << slot;
    if (!sample->hasSerializedData) {
        return !info->keyOnly || (instanceEntry->keyOnlyQueryMask & bit) != 0;
    }
    if (info->keyOnly && !instanceIsNew) {
        return (instanceEntry->keyOnlyQueryMask & bit) != 0;
    }
    const int passes = PRESCstReaderCollator_passesQuerySlot(info, sample);
    if (info->keyOnly && passes) {
        instanceEntry->keyOnlyQueryMask |= bit;
    }
    return passes;
}

// Puts a new NOT_READ sample into the active query slots it passes, lowest slot first. A type
// whose filters run on serialized data gives a local sample with data no membership: its
// membership is decided on the serialized form, which a local sample never had. 0 when a member
// node ran out (logged by the member queue).
int PRESCstReaderCollator_joinQuerySlots(PRESCstReaderCollator *collator,
                                         PRESCstReaderCollatorInstance *instance,
                                         PRESCstReaderCollatorSample *sample, int instanceIsNew,
                                         PRESQuerySlotChanges *report) {
    if (collator->activeQuerySlots == 0) {
        return 1;
    }
    const int filtersOnSerialized =
        collator->typePlugin != nullptr &&
        collator->typePlugin->tag == PRES_CST_READER_COLLATOR_SERIALIZED_FILTER_TAG;
    if (filtersOnSerialized && sample->hasSerializedData) {
        return 1;
    }
    sample->queryMask = 0;
    for (int32_t slot = 0;
         slot < collator->property.qos.maxQueryConditionFilters && slot < PRES_QUERY_SLOT_MAX; ++slot) {
        if ((collator->activeQuerySlots & (1u << slot)) == 0 ||
            !PRESCstReaderCollator_joinsQuerySlot(collator, instance, sample, slot, instanceIsNew)) {
            continue;
        }
        sample->queryMask |= 1u << slot;
        PRESCstReaderCollator_instanceGainsQuerySample(collator, instance, slot, PRES_NOT_READ_SAMPLE_STATE,
                                                       report);
        if (!PRESCstReaderCollator_addSampleToQueryFilterQueueFnc(collator, instance, sample, slot)) {
            return 0;
        }
    }
    return 1;
}

// Gives back an entry that has left every list: its samples (and with them the counts of held
// and counted samples) and then the record.
void PRESCstReaderCollator_freeWithdrawnEntry(PRESCstReaderCollator *collator,
                                              PRESCstReaderCollatorEntry *entry) {
    REDAInlineListNode *node = REDAInlineList_getFirst(&entry->samples);
    while (node != nullptr) {
        REDAInlineListNode *next = REDAInlineListNode_getNext(node);
        PRESCstReaderCollator_freeSample(collator,
                                         REDAInlineListNode_getRecord<PRESCstReaderCollatorSample>(node));
        node = next;
    }
    PRESCstReaderCollator_returnCollatorEntry(entry, collator);
}
