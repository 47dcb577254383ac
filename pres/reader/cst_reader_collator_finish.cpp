// The end of a loan on the keyed reader queue, and how samples and entries leave the queue while
// a loan may still hold them.
//
// A loan holds one count on each lent sample and on its entry. While any count is held the
// sample's memory (and the user sample in it) stays as the reader saw it: taking, expiring or
// replacing it only unlinks it and marks it taken (the entry: removed). Finish drops the counts;
// the last one frees what was only marked, and an instance that was kept alive by nothing but
// those samples goes with them. A sample counts as consumed for the durable reader state when the
// read or take that lends it returns (finish writes what that could not, as a sample copied out
// does): a reader killed after the application saw a sample does not take it again once
// restarted.
//
// Requires (every function here): the reader's exclusive area, held by the caller.

#include <bit>
#include <cstring>

#include "platform/log/common_messages.h"

#include "platform/reda/fast_buffer_pool.h"
#include "pres/reader/cst_reader_collator_log.h"
#include "pres/reader/cst_reader_collator_read.h"
#include "pres/reader/cst_reader_collator_records.h"
#include "pres/reader/virtual_writer_list.h"
#include "pres/service/ps_neighbours.h"
#include "wire/cdr/type_plugin.h"

namespace {

const char *const FINISH_METHOD = "PRESCstReaderCollator_finish";
const char *const NEXT_SAMPLE_METHOD = "PRESCstReaderCollator_readOrTakeNextSample";

constexpr int32_t ACCESS_SCOPE_INSTANCE = 0;

// ---- durable reader state ----

bool sequenceNumberIsKnown(const REDASequenceNumber &sn) {
    return !(sn.high == -1 && sn.low == 0xffffffffu);
}

}  // namespace

// At instance scope the consumption written is that of the {virtual writer, instance} pair, in
// the row of the instance's key.
void PRESCstReaderCollator_persistConsumption(PRESCstReaderCollator *collator,
                                              PRESReaderQueueVirtualWriter *virtualWriter,
                                              void *instanceVirtualWriter,
                                              const PRESCstReaderCollatorInstance *instance,
                                              const REDASequenceNumber *sn) {
    if (virtualWriter == nullptr || collator->durableState == nullptr) {
        return;
    }
    const MIGKeyHash *instanceKey = nullptr;
    REDASequenceNumber *written = &virtualWriter->lastPersistedSn;
    if (collator->property.qos.presentation.access_scope == ACCESS_SCOPE_INSTANCE) {
        auto *pair = static_cast<PRESCstReaderCollatorInstanceVirtualWriter *>(instanceVirtualWriter);
        if (pair == nullptr || instance == nullptr) {
            return;
        }
        instanceKey = &instance->instanceEntry->keyHash;
        written = &pair->lastPersistedSn;
    }
    if (!PRESReaderQueueVirtualWriterList_persistConsumption(collator->durableState, virtualWriter,
                                                             instanceKey, written, sn)) {
        PRESCstReaderCollator_logIf(QAVLog_LEVEL_ERROR, FINISH_METHOD, &QAVLOG_ANY_s,
                                    "error persisting virtual writer state");
    }
}

// Last to first, so that a checkpoint that writes only some changes writes the newest ones of
// each virtual writer.
void PRESCstReaderCollator_persistLentSamples(PRESCstReaderCollator *collator, PRESSampleInfo **infos,
                                              int32_t count) {
    if (collator->durableState == nullptr ||
        !PRESReaderQueueVirtualWriterList_isPersistent(collator->durableState)) {
        return;
    }
    for (int32_t i = count - 1; i >= 0; --i) {
        auto *sample = static_cast<PRESCstReaderCollatorSample *>(infos[i]->sample_record);
        if (sample->persisted || !sequenceNumberIsKnown(sample->originalWriterSn)) {
            continue;
        }
        PRESCstReaderCollatorEntry *entry = sample->entry;
        PRESCstReaderCollator_persistConsumption(collator, entry->virtualWriter, entry->instanceVirtualWriter,
                                                 entry->instance, &sample->originalWriterSn);
        const int32_t extras =
            sample->extraVirtualWriterCount < PRES_CST_READER_COLLATOR_EXTRA_VIRTUAL_WRITERS
                ? sample->extraVirtualWriterCount
                : PRES_CST_READER_COLLATOR_EXTRA_VIRTUAL_WRITERS;
        for (int32_t k = 0; k < extras; ++k) {
            const PRESCstReaderCollatorExtraVirtualWriter &extra = sample->extraVirtualWriters[k];
            PRESCstReaderCollator_persistConsumption(collator, extra.virtualWriter,
                                                     extra.instanceVirtualWriter, entry->instance, &extra.sn);
        }
        sample->persisted = 1;
    }
}

namespace {

// ---- one returned sample ----

// The queue's clock, read once per finish and only when an entry with an expiration asks.
struct FinishClock {
    bool known;
    bool failed;
    QAVClockTime now;
};

bool entryHasExpired(PRESCstReaderCollator *collator, const PRESCstReaderCollatorEntry *entry,
                     FinishClock *clock) {
    if (PRESCstReaderCollator_isInfiniteTime(entry->expirationTime)) {
        return false;
    }
    if (!clock->known) {
        clock->known = true;
        clock->failed = !collator->clock->getTime(collator->clock, &clock->now);
    }
    return !clock->failed && QAVClockTime_compare(&clock->now, &entry->expirationTime) >= 0;
}

// Every sample still linked in a removed entry without loans, then the entry.
void freeRemovedEntry(PRESCstReaderCollator *collator, PRESCstReaderCollatorEntry *entry) {
    REDAInlineListNode *node;
    while ((node = REDAInlineList_getFirst(&entry->samples)) != nullptr) {
        PRESCstReaderCollator_freeSample(collator,
                                         REDAInlineListNode_getRecord<PRESCstReaderCollatorSample>(node));
    }
    PRESCstReaderCollator_returnCollatorEntry(entry, collator);
}

// Drops the loan's count on the sample and its entry and frees what the last count kept.
void returnSampleLoan(PRESCstReaderCollator *collator, PRESCstReaderCollatorSample *sample,
                      FinishClock *clock, PRESQuerySlotChanges *report) {
    PRESCstReaderCollatorEntry *entry = sample->entry;
    PRESCstReaderCollatorInstance *instance = entry->instance;
    // A sample only read whose lifespan ended while it was lent leaves the queue now rather
    // than at the next pruning; its entry goes with its last sample.
    if (!sample->taken && !entry->removed && entryHasExpired(collator, entry, clock)) {
        PRESCstReaderCollator_withdrawSample(collator, sample, report);
        if (REDAInlineList_getSize(&entry->samples) == 0) {
            PRESCstReaderCollator_removeVisibleEntry(collator, entry, report);
        }
    }
    --sample->loanCount;
    --entry->loanCount;
    if ((!sample->taken && !entry->removed) || sample->loanCount > 0) {
        return;
    }
    PRESCstReaderCollator_freeSample(collator, sample);
    if (entry->removed && entry->loanCount == 0) {
        freeRemovedEntry(collator, entry);
    }
    PRESCstReaderCollator_removeInstanceIfEmpty(collator, instance);
}

void returnInfo(PRESCstReaderCollator *collator, PRESSampleInfo *info) {
    int32_t *budget = info->valid_data ? &collator->validInfoBudget : &collator->invalidInfoBudget;
    if (*budget >= 0) {
        ++*budget;
    }
    info->sample_record = nullptr;
    REDAFastBufferPool_returnBuffer(collator->infoPool, info);
}

}  // namespace

// ---- leaving the queue ----

void PRESCstReaderCollator_withdrawSample(PRESCstReaderCollator *collator,
                                          PRESCstReaderCollatorSample *sample, PRESQuerySlotChanges *report) {
    PRESCstReaderCollatorEntry *entry = sample->entry;
    PRESCstReaderCollatorInstance *instance = entry->instance;
    if (sample->sampleState == PRES_READ_SAMPLE_STATE) {
        if (--entry->readSampleCount == 0) {
            PRESCstReaderCollator_instanceLosesEntryOnSide(collator, instance, PRES_READ_SAMPLE_STATE);
        }
    } else if (REDAInlineList_getSize(&entry->samples) - entry->readSampleCount == 1) {
        PRESCstReaderCollator_instanceLosesEntryOnSide(collator, instance, PRES_NOT_READ_SAMPLE_STATE);
    }
    // The sample's slots by their set bits, lowest first: most samples are in none.
    for (uint32_t left = sample->queryMask; left != 0; left &= left - 1) {
        PRESCstReaderCollator_instanceLosesQuerySample(collator, instance, std::countr_zero(left),
                                                       sample->sampleState, report);
    }
    sample->queryMask = 0;
    // Most samples are in no slot's member queue: no call for them.
    if (REDAInlineList_getSize(&sample->queryMembers) != 0) {
        PRESCstReaderCollator_removeSampleFromQueryFilterQueues(collator, sample);
    }
    REDAInlineList_removeNode(&entry->samples, &sample->node);
    sample->taken = 1;
    --collator->visibleSampleCount;
    if (entry->counted) {
        --instance->historyCount;
    }
    if (!sample->hasSerializedData && instance->pendingNotAliveEntry == entry) {
        instance->pendingNotAliveEntry = nullptr;
    }
}

void PRESCstReaderCollator_removeVisibleEntry(PRESCstReaderCollator *collator,
                                              PRESCstReaderCollatorEntry *entry,
                                              PRESQuerySlotChanges *report) {
    PRESCstReaderCollatorInstance *instance = entry->instance;
    const int32_t linked = REDAInlineList_getSize(&entry->samples);
    PRESCstReaderCollator_withdrawEntry(collator, entry, report);
    if (entry->counted) {
        instance->historyCount -= linked;
    }
    if (instance->pendingNotAliveEntry == entry) {
        instance->pendingNotAliveEntry = nullptr;
    }
    if (entry->loanCount == 0) {
        freeRemovedEntry(collator, entry);
        PRESCstReaderCollator_removeInstanceIfEmpty(collator, instance);
        return;
    }
    REDAInlineListNode *node = REDAInlineList_getFirst(&entry->samples);
    while (node != nullptr) {
        REDAInlineListNode *next = REDAInlineListNode_getNext(node);
        auto *sample = REDAInlineListNode_getRecord<PRESCstReaderCollatorSample>(node);
        REDAInlineList_removeNode(&entry->samples, node);
        sample->taken = 1;
        if (sample->loanCount == 0) {
            PRESCstReaderCollator_freeSample(collator, sample);
        }
        node = next;
    }
}

// ---- finish ----

void PRESCstReaderCollator_finish(PRESCstReaderCollator *collator, void **samples,
                                  PRESPsReaderLoanToken token, PRESSampleInfo **infos, int32_t count,
                                  PRESReaderStateMask *stateMask, PRESQuerySlotChanges *report,
                                  REDAWorker *worker) {
    (void)token;
    (void)worker;
    if (infos != nullptr && count > 0) {
        PRESCstReaderCollator_persistLentSamples(collator, infos, count);
        FinishClock clock{};
        for (int32_t i = 0; i < count; ++i) {
            PRESSampleInfo *info = infos[i];
            returnSampleLoan(collator, static_cast<PRESCstReaderCollatorSample *>(info->sample_record),
                             &clock, report);
            returnInfo(collator, info);
        }
        collator->loanedSamples -= count;
    }
    if (infos != nullptr) {
        REDAFastBufferPool_returnBuffer(collator->pointerArrayPool, infos);
    }
    if (samples != nullptr) {
        REDAFastBufferPool_returnBuffer(collator->pointerArrayPool, samples);
    }
    if (collator->forgetPending) {
        PRESCstReaderCollator_forgetDepartedWriters(collator);
    }
    if (stateMask != nullptr) {
        *stateMask = collator->counters.mask;
    }
}

// ---- one sample copied out ----

int PRESCstReaderCollator_readOrTakeNextSample(int take, PRESCstReaderCollator *collator, int *found,
                                               void *destinationSample, DDS_SampleInfo *destinationInfo,
                                               PRESReaderStateMask *stateMask, PRESQuerySlotChanges *report,
                                               REDAWorker *worker) {
    *found = 0;
    int32_t count = 0;
    int32_t failReason = PRES_CST_READER_COLLATOR_RETCODE_ERROR;
    void **samples = nullptr;
    PRESSampleInfo **infos = nullptr;
    PRESPsReaderLoanToken token = 0;
    if (!PRESCstReaderCollator_readOrTake(collator, &count, nullptr, &failReason, &samples, &infos, &token, 1,
                                          nullptr, PRES_NOT_READ_SAMPLE_STATE, PRES_ANY_STATE, PRES_ANY_STATE,
                                          -1, stateMask, report, nullptr, 0, take) ||
        failReason == PRES_CST_READER_COLLATOR_RETCODE_OUT_OF_RESOURCES) {
        return 0;
    }
    if (count == 0) {
        return 1;
    }
    bool copied = true;
    if (infos[0]->valid_data) {
        const PRESTypePlugin *plugin = collator->typePlugin;
        copied = plugin->copySample != nullptr &&
                 plugin->copySample(collator->endpointData, destinationSample, samples[0]) != 0;
        if (!copied) {
            PRESCstReaderCollator_logIf(QAVLog_LEVEL_ERROR, NEXT_SAMPLE_METHOD, &QAVLOG_ANY_FAILURE_s,
                                        "copy");
        }
    }
    if (copied) {
        std::memcpy(destinationInfo, static_cast<const DDS_SampleInfo *>(infos[0]), sizeof(DDS_SampleInfo));
    }
    PRESCstReaderCollator_finish(collator, samples, token, infos, count, stateMask, report, worker);
    *found = copied ? 1 : 0;
    return copied ? 1 : 0;
}

int PRESCstReaderCollator_takeNextSample(PRESCstReaderCollator *collator, int *found, void *destinationSample,
                                         DDS_SampleInfo *destinationInfo, PRESReaderStateMask *stateMask,
                                         PRESQuerySlotChanges *report, REDAWorker *worker) {
    return PRESCstReaderCollator_readOrTakeNextSample(1, collator, found, destinationSample, destinationInfo,
                                                      stateMask, report, worker);
}

int PRESCstReaderCollator_readNextSample(PRESCstReaderCollator *collator, int *found, void *destinationSample,
                                         DDS_SampleInfo *destinationInfo, PRESReaderStateMask *stateMask,
                                         PRESQuerySlotChanges *report, REDAWorker *worker) {
    return PRESCstReaderCollator_readOrTakeNextSample(0, collator, found, destinationSample, destinationInfo,
                                                      stateMask, report, worker);
}
