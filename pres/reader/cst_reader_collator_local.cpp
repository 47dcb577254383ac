// Samples that enter the keyed reader queue without a remote-writer queue: the samples the
// participant produces itself (discovery data for the built-in readers), the data-less samples
// that announce an instance became NOT_ALIVE, and the withdrawal of such a sample once a newer
// one supersedes it; with them the destination-order checks that both paths share.
//
// A local add is one pass over its steps; each either lets the sample go on or ends the pass with
// the result already decided. Until the entry is linked to its instance it belongs to the pass
// alone, and every early end gives it back whole, so a refused, lost or filtered sample leaves
// no count behind. An instance the pass created for a sample that was not kept is removed again.
//
// Counts: the entry is counted against max_samples from the moment it is taken; a dispose or
// unregister leaves the sample counts once it becomes the instance's pending not-alive entry, since
// it holds no data and no history. Every not-alive entry (a dispose's, an unregister's, the one a
// writer leaves when it goes) still takes its room under max_samples (the queue's not-alive count)
// until it is given back: else a stream of state changes would grow the queue past it.
//
// Requires (every function here): the reader's exclusive area, held by the caller.

#include "pres/reader/cst_reader_collator_log.h"
#include "pres/reader/cst_reader_collator_records.h"
#include "wire/cdr/type_plugin.h"

namespace {

constexpr int32_t kDestinationOrderScopeInstance = 0;
constexpr int32_t kDestinationOrderScopeTopic = 1;
constexpr int32_t kHistoryKeepLast = 0;

// What one local add carries from step to step.
struct LocalAdd {
    PRESCstReaderCollator *collator;
    PRESCstReaderCollatorCopyFunction copy;
    const void *sample;
    void *context;
    const MIGGuid *writerGuid;
    const MIGKeyHash *keyHash;
    const QAVClockTime *sourceTime;  // NULL: the sample has none
    int isWrite;                     // else a dispose or an unregister
    int32_t changeKind;
    const QAVClockTime *receptionTime;
    const QAVClockTime *now;
    PRESQuerySlotChanges *report;
    PRESReaderStateMask dropMask;       // the drop's answer; the queue's mask is reported at the end
    PRESCstReaderCollatorEntry *entry;  // NULL once linked to its instance (or given back)
    PRESCstReaderCollatorEntry *kept;   // the entry once linked to its instance
    PRESCstReaderCollatorInstanceEntry *instanceEntry;
    PRESCstReaderCollatorInstance *instance;
    int instanceCreated;  // the instance record did not exist before this add
    int revived;          // a write brought a NOT_ALIVE instance back to ALIVE
    int dataAvailable;
    int sampleLost;
    int rejected;
    int32_t rejectedReason;
    PRESInstanceHandle rejectedInstance;
    int result;
};

}  // namespace

// ---- destination order ----

// t < L refuses; t == L refuses only a known writer whose GUID is above L's (the writer tie-break
// that lets every reader settle on the same last value): a sample with no writer information, such
// as one the participant adds itself, keeps an equal time. Then a source time must not run ahead of
// the reception time by more than the tolerance.
static int PRESCstReaderCollator_isInOrder(const PRESCstReaderCollatorSample *sample,
                                           const QAVClockTime *lastTime, const MIGGuid *lastWriterGuid,
                                           const QAVClockTime *receptionTime, const QAVClockTime *tolerance) {
    const int order = QAVClockTime_compare(&sample->sourceTime, lastTime);
    if (order < 0) {
        return 0;
    }
    if (order == 0) {
        const PRESCstReaderCollatorEntry *entry = sample->entry;
        if (entry != nullptr && entry->writerInfoValid &&
            MIGGuid_compare(&entry->writerGuid, lastWriterGuid) > 0) {
            return 0;
        }
    }
    if (QAVClockTime_isInfinite(tolerance)) {
        return 1;
    }
    QAVClockTime earliest;
    QAVClockTime_subtract(&earliest, &sample->sourceTime, tolerance);
    return QAVClockTime_compare(&earliest, receptionTime) < 0 ? 1 : 0;
}

int PRESCstReaderCollator_isInOrderForInstance(const PRESCstReaderCollatorSample *sample,
                                               const PRESCstReaderCollatorInstance *instance,
                                               const QAVClockTime *receptionTime,
                                               const QAVClockTime *tolerance) {
    const PRESCstReaderCollatorInstanceEntry *instanceEntry = instance->instanceEntry;
    return PRESCstReaderCollator_isInOrder(sample, &instanceEntry->lastSourceTime,
                                           &instanceEntry->lastSourceWriterGuid, receptionTime, tolerance);
}

int PRESCstReaderCollator_isInOrderForTopic(const PRESCstReaderCollator *collator,
                                            const PRESCstReaderCollatorSample *sample,
                                            const QAVClockTime *receptionTime,
                                            const QAVClockTime *tolerance) {
    return PRESCstReaderCollator_isInOrder(sample, &collator->lastSourceTime, &collator->lastSourceWriterGuid,
                                           receptionTime, tolerance);
}

// The check of the configured scope; scopes other than instance and topic accept.
int PRESCstReaderCollator_isInOrderForScope(const PRESCstReaderCollator *collator,
                                            const PRESCstReaderCollatorSample *sample,
                                            const PRESCstReaderCollatorInstance *instance,
                                            const QAVClockTime *receptionTime) {
    const PRESReaderQueueQos *qos = &collator->property.qos;
    switch (qos->destinationOrder[1]) {
        case kDestinationOrderScopeInstance:
            return PRESCstReaderCollator_isInOrderForInstance(sample, instance, receptionTime,
                                                              &qos->sourceTimestampTolerance);
        case kDestinationOrderScopeTopic:
            return PRESCstReaderCollator_isInOrderForTopic(collator, sample, receptionTime,
                                                           &qos->sourceTimestampTolerance);
        default:
            return 1;
    }
}

// ---- not-alive samples ----

int PRESCstReaderCollator_addNotAliveSample(PRESCstReaderCollatorInstance *instance,
                                            PRESCstReaderCollator *collator, const QAVClockTime *sourceTime,
                                            const QAVClockTime *receptionTime, const QAVClockTime *now,
                                            const MIGGuid *writerGuid, const MIGGuid *virtualWriterGuid,
                                            const REDASequenceNumber *sn, const REDASequenceNumber *virtualSn,
                                            PRESQuerySlotChanges *report) {
    const char *const METHOD_NAME = "PRESCstReaderCollator_addNotAliveSample";
    int32_t failReason = 0;
    PRESCstReaderCollatorEntry *entry =
        PRESCstReaderCollator_getCollatorEntry(collator, &failReason, 1, 0, 0, 0, 0);
    if (entry == nullptr) {
        PRESCstReaderCollator_logIf(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_CREATION_FAILURE_s, "entry");
        return 0;
    }
    PRESCstReaderCollatorSample *sample = &entry->firstSample;
    entry->keyHash = instance->instanceEntry->keyHash;
    entry->receptionTime = *receptionTime;
    entry->arrivalTimestamp = *now;
    if (sourceTime != nullptr) {
        sample->sourceTime = *sourceTime;
        sample->hasSourceTime = 1;
    }
    if (writerGuid != nullptr) {
        entry->writerGuid = *writerGuid;
        if (virtualWriterGuid != nullptr) {
            entry->virtualWriterGuid = *virtualWriterGuid;
            entry->originalWriterGuid = *virtualWriterGuid;
            sample->originalWriterGuid = *virtualWriterGuid;
        }
        entry->writerInfoValid = 1;
    }
    const REDASequenceNumber unknown = REDA_SEQUENCE_NUMBER_UNKNOWN;
    entry->sn = sn != nullptr ? *sn : unknown;
    sample->sn = entry->sn;
    entry->originalWriterSn = (sn != nullptr && virtualSn != nullptr) ? *virtualSn : unknown;
    sample->originalWriterSn = entry->originalWriterSn;

    // A late state change still tells the application the instance lost its writers; only its
    // time is dropped when that time is out of order.
    if (instance->instanceState == PRES_NOT_ALIVE_NO_WRITERS_INSTANCE_STATE &&
        PRESCstReaderCollator_ordersBySourceTime(collator) && sample->hasSourceTime &&
        !PRESCstReaderCollator_isInOrderForScope(collator, sample, instance, receptionTime)) {
        sample->hasSourceTime = 0;
    }
    if (PRESCstReaderCollator_addEntryToInstance(entry, collator, instance, &failReason, 0) == nullptr) {
        PRESCstReaderCollator_logIf(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ADD_FAILURE_s, "keyed entry");
        PRESCstReaderCollator_returnCollatorEntry(entry, collator);
        return 0;
    }
    entry->instance = instance;
    ++instance->entryCount;
    entry->disposedGenerationCount = instance->disposedGenerationCount;
    entry->noWritersGenerationCount = instance->noWritersGenerationCount;
    instance->pendingNotAliveEntry = entry;
    // Not refused at max_samples: the state change must be told. It takes its room from then on,
    // so further data waits (or pushes out older samples) until the application takes it.
    PRESCstReaderCollator_holdAsNotAlive(collator, entry);
    PRESCstReaderCollator_showNewEntry(collator, instance, entry);
    return PRESCstReaderCollator_joinQuerySlots(collator, instance, sample, 0, report);
}

void PRESCstReaderCollator_removeNotAliveEntry(PRESCstReaderCollator *collator,
                                               PRESCstReaderCollatorInstance *instance,
                                               PRESQuerySlotChanges *report) {
    PRESCstReaderCollatorEntry *entry = instance->pendingNotAliveEntry;
    if (entry == nullptr) {
        return;
    }
    instance->pendingNotAliveEntry = nullptr;
    PRESCstReaderCollator_withdrawEntry(collator, entry, report);
    entry->firstSample.taken = 1;
    if (entry->loanCount == 0) {
        PRESCstReaderCollator_freeWithdrawnEntry(collator, entry);
    }
}

// ---- local add: the steps ----

static void PRESCstReaderCollator_rejectLocal(LocalAdd *add, int32_t reason, const MIGKeyHash *keyHash) {
    add->rejected = 1;
    add->rejectedReason = reason;
    add->rejectedInstance.keyHash = *keyHash;
    add->rejectedInstance.isValid = 1;
}

// Takes a counted entry; at max_samples a keep-last queue drops its oldest sample (preferring this
// instance's) and tries once more, a keep-all queue rejects.
static int PRESCstReaderCollator_takeLocalEntry(LocalAdd *add) {
    const char *const METHOD_NAME = "PRESCstReaderCollator_addSample";
    PRESCstReaderCollator *collator = add->collator;
    int32_t failReason = 0;
    add->entry = PRESCstReaderCollator_getCollatorEntry(collator, &failReason, 1, add->isWrite, 0, 1, 1);
    if (add->entry == nullptr && failReason == PRES_CST_READER_COLLATOR_ENTRY_LIMIT &&
        collator->property.qos.history[0] == kHistoryKeepLast) {
        int32_t dropped = 0;
        if (PRESCstReaderCollator_dropCollatorEntries(&add->dropMask, collator, &dropped, add->keyHash, 1,
                                                      0)) {
            add->entry =
                PRESCstReaderCollator_getCollatorEntry(collator, &failReason, 1, add->isWrite, 0, 1, 1);
        }
        if (add->entry == nullptr) {
            failReason = PRES_CST_READER_COLLATOR_ENTRY_LIMIT;
        }
    }
    if (add->entry != nullptr) {
        return 1;
    }
    if (failReason == PRES_CST_READER_COLLATOR_ENTRY_LIMIT) {
        PRESCstReaderCollator_rejectLocal(add, PRES_CST_READER_COLLATOR_REJECTED_SAMPLES_LIMIT, add->keyHash);
    } else {
        PRESCstReaderCollator_logIf(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_CREATION_FAILURE_s, "entry");
    }
    return 0;
}

// What a local entry is: no remote writer behind it, the given writer as its GUIDs, a status
// from the change kind.
static void PRESCstReaderCollator_fillLocalEntry(LocalAdd *add) {
    PRESCstReaderCollatorEntry *entry = add->entry;
    ++add->collator->countedSamples;
    switch (add->changeKind) {
        case PRES_CST_READER_COLLATOR_CHANGE_DISPOSE:
            entry->status = PRES_CST_READER_COLLATOR_STATUS_DISPOSED;
            break;
        case PRES_CST_READER_COLLATOR_CHANGE_UNREGISTER:
            entry->status = PRES_CST_READER_COLLATOR_STATUS_UNREGISTERED;
            break;
        default:
            entry->status = 0;
            break;
    }
    entry->keyHash = *add->keyHash;
    if (add->sourceTime != nullptr) {
        entry->firstSample.sourceTime = *add->sourceTime;
        entry->firstSample.hasSourceTime = 1;
    }
    entry->writerInfoValid = 0;
    if (add->writerGuid != nullptr) {
        entry->writerGuid = *add->writerGuid;
        entry->virtualWriterGuid = *add->writerGuid;
    }
}

static int PRESCstReaderCollator_copyLocalSample(LocalAdd *add) {
    const char *const METHOD_NAME = "PRESCstReaderCollator_addSample";
    if (!add->isWrite) {
        return 1;
    }
    if (add->copy != nullptr && add->copy(add->entry->firstSample.userSample, add->sample, add->context)) {
        return 1;
    }
    PRESCstReaderCollator_logIf(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "transform");
    return 0;
}

// A sample whose instance the queue cannot hold is rejected by the instances limit; it reached
// the reader, so it is not counted as lost as well.
static int PRESCstReaderCollator_findLocalInstance(LocalAdd *add) {
    const char *const METHOD_NAME = "PRESCstReaderCollator_addSample";
    int found = 0;
    int existed = 0;
    add->instanceEntry = PRESCstReaderCollator_assertInstance(add->now, &found, add->collator, &existed,
                                                              add->entry, nullptr, 1);
    if (add->instanceEntry == nullptr || add->instanceEntry->instance == nullptr) {
        PRESCstReaderCollator_logIf(QAVLog_LEVEL_WARNING, METHOD_NAME, &QAVLOG_ASSERT_FAILURE_s, "instance");
        PRESCstReaderCollator_rejectLocal(add, PRES_CST_READER_COLLATOR_REJECTED_INSTANCES_LIMIT,
                                          add->keyHash);
        add->result = 1;
        return 0;
    }
    add->instance = add->instanceEntry->instance;
    add->instanceCreated = !existed;
    return 1;
}

// Only an ALIVE instance can be disposed or unregistered.
static int PRESCstReaderCollator_admitLocalChange(LocalAdd *add) {
    if (add->isWrite || add->instance->instanceState == PRES_ALIVE_INSTANCE_STATE) {
        return 1;
    }
    add->result = 1;
    return 0;
}

// Under destination order by source time a sample older than the last accepted one, or too far
// ahead of its reception, is lost; so is a write that has no source time to be ordered by.
static int PRESCstReaderCollator_checkLocalOrder(LocalAdd *add) {
    if (!PRESCstReaderCollator_ordersBySourceTime(add->collator)) {
        return 1;
    }
    if (add->sourceTime != nullptr) {
        if (PRESCstReaderCollator_isInOrderForScope(add->collator, &add->entry->firstSample, add->instance,
                                                    add->receptionTime)) {
            return 1;
        }
    } else if (!add->isWrite) {
        return 1;
    }
    add->sampleLost = 1;
    add->result = 1;
    return 0;
}

// A write within minimum_separation of the instance's last one is filtered and counted.
static int PRESCstReaderCollator_checkLocalSeparation(LocalAdd *add) {
    const PRESCstReaderCollatorInstance *instance = add->instance;
    if (!add->isWrite || QAVClockTime_compare(&instance->lastSampleTime, &QAVClockTime_ZERO) <= 0) {
        return 1;
    }
    QAVClockTime allowed;
    QAVClockTime_add(&allowed, &instance->lastSampleTime, &add->collator->property.qos.minimumSeparation);
    if (QAVClockTime_compare(add->now, &allowed) >= 0) {
        return 1;
    }
    PRESCstReaderCollatorStatistics *statistics = add->collator->statistics;
    if (statistics != nullptr) {
        const int64_t samples = REDAInlineList_getSize(&add->entry->samples);
        int64_t bytes = 0;
        for (REDAInlineListNode *node = REDAInlineList_getFirst(&add->entry->samples); node != nullptr;
             node = REDAInlineListNode_getNext(node)) {
            bytes += REDAInlineListNode_getRecord<PRESCstReaderCollatorSample>(node)->serializedLength;
        }
        statistics->timeFilteredSamples += samples;
        statistics->timeFilteredSamplesSinceReset += samples;
        statistics->timeFilteredBytes += bytes;
        statistics->timeFilteredBytesSinceReset += bytes;
    }
    add->result = 1;
    return 0;
}

// Keep-last history at depth: the instance's oldest sample with data makes room. On loan it is
// only marked; finish frees it.
static void PRESCstReaderCollator_replaceOldestLocal(LocalAdd *add) {
    PRESCstReaderCollatorInstance *instance = add->instance;
    PRESCstReaderCollatorEntry *oldest = nullptr;
    for (REDAInlineListNode *node = REDAInlineList_getFirst(&instance->entries); node != nullptr;
         node = REDAInlineListNode_getNext(node)) {
        PRESCstReaderCollatorEntry *entry = REDAInlineListNode_getRecord<PRESCstReaderCollatorEntry>(node);
        if (entry->counted) {
            oldest = entry;
            break;
        }
    }
    if (oldest == nullptr) {
        return;
    }
    REDAInlineListNode *first = REDAInlineList_getFirst(&oldest->samples);
    if (first != nullptr) {
        REDAInlineListNode_getRecord<PRESCstReaderCollatorSample>(first)->taken = 1;
    }
    PRESCstReaderCollator_withdrawEntry(add->collator, oldest, add->report);
    --instance->historyCount;
    if (oldest->loanCount == 0) {
        PRESCstReaderCollator_freeWithdrawnEntry(add->collator, oldest);
    }
}

// A write counts against the history depth and max_samples_per_instance; a dispose or unregister
// against neither.
static int PRESCstReaderCollator_linkLocalEntry(LocalAdd *add) {
    const char *const METHOD_NAME = "PRESCstReaderCollator_addSample";
    PRESCstReaderCollator *collator = add->collator;
    PRESCstReaderCollatorInstance *instance = add->instance;
    const int32_t *history = collator->property.qos.history;
    if (add->isWrite && history[0] == kHistoryKeepLast && history[2] > 0 &&
        instance->historyCount >= history[2]) {
        PRESCstReaderCollator_replaceOldestLocal(add);
    }
    int32_t failReason = 0;
    if (PRESCstReaderCollator_addEntryToInstance(add->entry, collator, instance, &failReason, add->isWrite) ==
        nullptr) {
        if (failReason == PRES_CST_READER_COLLATOR_ENTRY_LIMIT) {
            PRESCstReaderCollator_logIf(QAVLog_LEVEL_WARNING, METHOD_NAME, &QAVLOG_ADD_FAILURE_s,
                                        "keyed entry");
            PRESCstReaderCollator_rejectLocal(add,
                                              PRES_CST_READER_COLLATOR_REJECTED_SAMPLES_PER_INSTANCE_LIMIT,
                                              &add->instanceEntry->keyHash);
        } else {
            PRESCstReaderCollator_logIf(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ADD_FAILURE_s,
                                        "keyed entry");
        }
        return 0;
    }
    add->kept = add->entry;
    add->entry = nullptr;
    add->kept->instance = instance;
    ++instance->entryCount;
    if (add->isWrite) {
        ++instance->historyCount;
        ++instance->countedSampleCount;
    }
    return 1;
}

// A write brings an instance (back) to ALIVE and NEW, superseding the not-alive sample that
// announced its last state change; a new instance simply gets its first states.
static void PRESCstReaderCollator_reviveLocalInstance(LocalAdd *add) {
    PRESCstReaderCollatorInstance *instance = add->instance;
    if (!add->isWrite || instance->instanceState == PRES_ALIVE_INSTANCE_STATE) {
        return;
    }
    PRESCstReaderCollator_removeNotAliveEntry(add->collator, instance, add->report);
    if (instance->instanceState == PRES_NOT_ALIVE_NO_WRITERS_INSTANCE_STATE) {
        ++instance->noWritersGenerationCount;
    } else if (instance->instanceState == PRES_NOT_ALIVE_DISPOSED_INSTANCE_STATE) {
        ++instance->disposedGenerationCount;
    }
    PRESCstReaderCollator_changeInstanceState(add->collator, instance, PRES_ALIVE_INSTANCE_STATE,
                                              PRES_NEW_VIEW_STATE, add->report,
                                              "addSample !ALIVE->NEW,ALIVE");
    add->revived = !add->instanceCreated;
}

// Stamps the entry; a write restarts the time-based filter and the deadline, a dispose or
// unregister moves the instance out of ALIVE and its entry becomes the pending not-alive one.
static void PRESCstReaderCollator_stampLocalEntry(LocalAdd *add) {
    PRESCstReaderCollator *collator = add->collator;
    PRESCstReaderCollatorInstance *instance = add->instance;
    PRESCstReaderCollatorEntry *entry = add->kept;
    entry->disposedGenerationCount = instance->disposedGenerationCount;
    entry->noWritersGenerationCount = instance->noWritersGenerationCount;
    entry->receptionTime = *add->receptionTime;
    entry->arrivalTimestamp = *add->now;
    if (add->isWrite) {
        instance->lastSampleTime = *add->now;
        instance->deadlineBase = *add->now;
        return;
    }
    instance->stateChangeTime = *add->now;
    if (add->changeKind == PRES_CST_READER_COLLATOR_CHANGE_DISPOSE) {
        PRESCstReaderCollator_changeInstanceState(collator, instance, PRES_NOT_ALIVE_DISPOSED_INSTANCE_STATE,
                                                  instance->viewState, add->report, "addSample ->DISPOSED");
    } else {
        PRESCstReaderCollator_changeInstanceState(collator, instance,
                                                  PRES_NOT_ALIVE_NO_WRITERS_INSTANCE_STATE,
                                                  instance->viewState, add->report, "addSample ->NO_WRITERS");
    }
    instance->pendingNotAliveEntry = entry;
    PRESCstReaderCollator_holdAsNotAlive(collator, entry);
    instance->lastSampleTime = QAVClockTime_ZERO;
}

// Tells the reader and, after a dispose or unregister, applies the autopurge delay of the new
// state at once; a write that revived the instance takes back the purge its samples were armed
// with while it was NOT_ALIVE, or they would still go at the old state's deadline. The instance
// may be gone afterwards.
static void PRESCstReaderCollator_announceLocal(LocalAdd *add) {
    add->dataAvailable = 1;
    add->result = 1;
    PRESCstReaderCollator *collator = add->collator;
    if (add->isWrite) {
        if (add->revived) {
            const MIGKeyHash keyHash = add->instanceEntry->keyHash;
            PRESReaderStateMask ignored = 0;
            PRESCstReaderCollator_pruneAndUpdate(collator, add->now, 0, 1, keyHash.value,
                                                 PRES_CST_READER_COLLATOR_PRUNE_ALIVE, nullptr, 0, &ignored,
                                                 add->report);
        }
        return;
    }
    const int disposed = add->changeKind == PRES_CST_READER_COLLATOR_CHANGE_DISPOSE;
    const QAVClockTime *delay = disposed ? &collator->property.qos.autopurgeDisposedSamplesDelay
                                         : &collator->property.qos.autopurgeNoWriterSamplesDelay;
    const MIGKeyHash keyHash = add->instanceEntry->keyHash;
    PRESReaderStateMask ignored = 0;
    PRESCstReaderCollator_pruneAndUpdate(
        collator, add->now, 0, 1, keyHash.value,
        disposed ? PRES_CST_READER_COLLATOR_PRUNE_DISPOSED : PRES_CST_READER_COLLATOR_PRUNE_NO_WRITERS, delay,
        0, &ignored, add->report);
}

// Gives back an entry that was not kept and removes an instance this add created for nothing.
static void PRESCstReaderCollator_endLocal(LocalAdd *add) {
    const char *const METHOD_NAME = "PRESCstReaderCollator_addSample";
    if (add->entry != nullptr) {
        --add->collator->countedSamples;
        PRESCstReaderCollator_returnCollatorEntry(add->entry, add->collator);
        add->entry = nullptr;
    }
    if (add->kept == nullptr && add->instanceCreated &&
        !PRESCstReaderCollator_removeInstance(add->instanceEntry, add->collator, 1)) {
        PRESCstReaderCollator_logIf(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_REMOVE_FAILURE_s, "instance");
        add->result = 0;
    }
}

int PRESCstReaderCollator_addSample(PRESCstReaderCollator *collator, int *dataAvailable, int *sampleLost,
                                    int *rejected, int32_t *rejectedReason,
                                    PRESInstanceHandle *rejectedInstance,
                                    PRESCstReaderCollatorCopyFunction copy, const void *sample, void *context,
                                    const MIGGuid *writerGuid, const MIGKeyHash *keyHash,
                                    const QAVClockTime *sourceTime, int32_t changeKind,
                                    const QAVClockTime *receptionTime, const QAVClockTime *now,
                                    PRESReaderStateMask *stateMask, PRESQuerySlotChanges *report) {
    LocalAdd add = {};
    add.collator = collator;
    add.copy = copy;
    add.sample = sample;
    add.context = context;
    add.writerGuid = writerGuid;
    add.keyHash = keyHash;
    add.sourceTime = sourceTime;
    add.changeKind = changeKind;
    add.isWrite = changeKind != PRES_CST_READER_COLLATOR_CHANGE_DISPOSE &&
                  changeKind != PRES_CST_READER_COLLATOR_CHANGE_UNREGISTER;
    add.receptionTime = receptionTime;
    add.now = now;
    add.report = report;
    add.rejectedInstance = PRES_INSTANCE_HANDLE_NIL;

    if (PRESCstReaderCollator_takeLocalEntry(&add)) {
        PRESCstReaderCollator_fillLocalEntry(&add);
        if (PRESCstReaderCollator_copyLocalSample(&add) && PRESCstReaderCollator_findLocalInstance(&add) &&
            PRESCstReaderCollator_admitLocalChange(&add) && PRESCstReaderCollator_checkLocalOrder(&add) &&
            PRESCstReaderCollator_checkLocalSeparation(&add) && PRESCstReaderCollator_linkLocalEntry(&add)) {
            PRESCstReaderCollator_reviveLocalInstance(&add);
            PRESCstReaderCollator_stampLocalEntry(&add);
            PRESCstReaderCollator_showNewEntry(collator, add.instance, add.kept);
            if (PRESCstReaderCollator_joinQuerySlots(collator, add.instance, &add.kept->firstSample,
                                                     add.instanceCreated, report)) {
                PRESCstReaderCollator_announceLocal(&add);
            }
        }
    }
    PRESCstReaderCollator_endLocal(&add);

    if (dataAvailable != nullptr) {
        *dataAvailable = add.dataAvailable;
    }
    if (sampleLost != nullptr) {
        *sampleLost = add.sampleLost;
    }
    if (rejected != nullptr) {
        *rejected = add.rejected;
    }
    if (rejectedReason != nullptr) {
        *rejectedReason = add.rejectedReason;
    }
    if (rejectedInstance != nullptr) {
        *rejectedInstance = add.rejectedInstance;
    }
    if (stateMask != nullptr) {
        *stateMask = collator->counters.mask;
    }
    return add.result;
}
