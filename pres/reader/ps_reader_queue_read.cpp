// Read and take on the keyless reader queue: which samples a call lends, with which sample
// information, and how the sample and view states, the READ / NOT_READ entry counts and the
// query-slot counts move; the wrappers the reader calls.
//
// A call walks the committed entries in commit order (or a query slot's member nodes, which
// follow the same order) and lends the samples its masks select. The walk never keeps a pointer
// into something the current step may free: it finds the entry (or member node) that follows
// before it looks at the current one, because taking the last sample of an entry, or finding
// the entry expired, takes the entry out of the queue with its member nodes.
//
// The implicit instance's NO_WRITERS state reaches the application through the placeholder, an
// info without data that follows the samples. Nothing lent is freed here: a taken sample leaves
// its entry at once and is freed by finish (ps_reader_queue_finish.cpp) when its last loan ends.
//
// Requires (every function here): the reader's exclusive area, held by the caller.

#include <cstring>

#include "platform/log/common_messages.h"
#include "platform/reda/fast_buffer_pool.h"
#include "pres/reader/dds_conversions.h"
#include "pres/reader/ps_reader_queue.h"
#include "pres/reader/ps_reader_queue_records.h"
#include "pres/reader/reader_queue_loan.h"

namespace {

const char *const READ_OR_TAKE_METHOD = "PRESPsReaderQueue_readOrTake";

// What one read or take carries from step to step.
struct QueueRead {
    PRESPsReaderQueue *queue;
    int32_t sampleStateMask;
    int32_t querySlot;  // negative: none
    bool take;
    PRESQuerySlotChanges *changes;  // the caller's; may be NULL
    int32_t limit;
    void **samples;
    PRESSampleInfo **infos;
    int32_t count;
    int32_t status;
    bool stopped;   // an info or the shared sample could not be had
    bool nowKnown;  // the queue's clock is read once, when the first entry with an expiration asks
    bool clockFailed;
    QAVClockTime now;
};

bool stateInMask(PRESInstanceState state, int32_t mask) {
    return (state & mask) != 0;
}

bool entryIsAllRead(const PRESPsReaderQueueEntry *entry) {
    return entry->readSampleCount >= REDAInlineList_getSize(&entry->samples);
}

PRESPsReaderQueueQueryFilterInfo *QueueRead_slot(const QueueRead *r) {
    return &r->queue->querySlots[r->querySlot];
}

bool QueueRead_isFull(const QueueRead *r) {
    return r->count >= r->limit || r->stopped;
}

bool QueueRead_isExpired(QueueRead *r, const PRESPsReaderQueueEntry *entry) {
    if (QAVClockTime_isInfinite(&entry->expiration)) {
        return false;
    }
    if (!r->nowKnown) {
        r->nowKnown = true;
        r->clockFailed = !r->queue->clock->getTime(r->queue->clock, &r->now);
    }
    return !r->clockFailed && QAVClockTime_compare(&entry->expiration, &r->now) <= 0;
}

// ---- the infos ----

PRESSampleInfo *QueueRead_takeInfo(QueueRead *r) {
    auto *info = static_cast<PRESSampleInfo *>(REDAFastBufferPool_getBuffer(r->queue->infoPool));
    if (info == nullptr) {
        PRESPsReaderQueue_logIf(QAVLog_LEVEL_WARNING, READ_OR_TAKE_METHOD, &QAVLOG_CREATION_FAILURE_s,
                                "info");
        r->status = PRES_RETCODE_OUT_OF_RESOURCES;
        r->stopped = true;
    }
    return info;
}

void guidOctetsIfValid(DDS_GUID_t *out, const MIGGuid *guid, bool valid) {
    if (valid) {
        PRESReaderQueue_guidToOctets(out, guid);
    } else {
        std::memset(out, 0, sizeof(*out));
    }
}

// What a sample and the placeholder fill alike; the ranks wait for the end of the call.
void fillQueueFields(PRESSampleInfo *info, const PRESPsReaderQueue *queue) {
    info->view_state = queue->viewState;
    info->instance_state = queue->instanceState;
    info->instance_handle = DDS_InstanceHandle_from_presentationI(queue->instanceHandle);
    info->sample_rank = 0;
    info->generation_rank = 0;
    info->absolute_generation_rank = 0;
}

void fillSampleInfo(PRESSampleInfo *info, const PRESPsReaderQueue *queue, PRESPsReaderQueueSample *sample) {
    const PRESPsReaderQueueEntry *entry = sample->entry;
    const bool known = entry->writerGuidValid != 0;
    fillQueueFields(info, queue);
    info->sample_state = sample->sampleState;
    if (sample->hasSourceTimestamp) {
        DDS_Time_from_queue_timeI(&info->source_timestamp, &sample->sourceTimestamp);
    } else {
        info->source_timestamp = DDS_Time_t{-1, 0};
    }
    PRESReaderQueue_setPublicationHandle(&info->publication_handle, &entry->writerGuid, known);
    info->disposed_generation_count = entry->disposedGenerationCount;
    info->no_writers_generation_count = entry->noWritersGenerationCount;
    info->valid_data = 1;
    DDS_Time_from_queue_timeI(&info->reception_time, &entry->receptionTime);
    info->writer_sn = DDS_SequenceNumber_from_presentationI(entry->sn);
    info->reception_sn = DDS_SequenceNumber_from_presentationI(entry->receptionSequence);
    guidOctetsIfValid(&info->virtual_writer_guid, &entry->virtualWriterGuid, known);
    info->virtual_sn = DDS_SequenceNumber_from_presentationI(sample->sn);
    guidOctetsIfValid(&info->original_writer_guid, &entry->originalWriterGuid, known);
    info->original_writer_sn = DDS_SequenceNumber_from_presentationI(sample->originalSn);
    info->sample_record = sample;
}

// The placeholder stands for no writer's sample: its writer identity is that of the writer whose
// departure made it, its original writer the same virtual writer.
void fillPlaceholderInfo(PRESSampleInfo *info, const PRESPsReaderQueue *queue) {
    const bool known = queue->placeholderGuidValid != 0;
    fillQueueFields(info, queue);
    info->sample_state = queue->placeholderSampleState;
    info->source_timestamp = DDS_Time_t{-1, 0};
    PRESReaderQueue_setPublicationHandle(&info->publication_handle, &queue->placeholderWriterGuid, known);
    info->disposed_generation_count = queue->disposedGenerationCount;
    info->no_writers_generation_count = queue->noWritersGenerationCount;
    info->valid_data = 0;
    DDS_Time_from_queue_timeI(&info->reception_time, &queue->placeholderReceptionTime);
    info->writer_sn = DDS_SequenceNumber_from_presentationI(REDA_SEQUENCE_NUMBER_UNKNOWN);
    info->reception_sn = DDS_SequenceNumber_from_presentationI(queue->placeholderReceptionSequence);
    guidOctetsIfValid(&info->virtual_writer_guid, &queue->placeholderVirtualGuid, known);
    info->virtual_sn = DDS_SequenceNumber_from_presentationI(REDA_SEQUENCE_NUMBER_UNKNOWN);
    guidOctetsIfValid(&info->original_writer_guid, &queue->placeholderVirtualGuid, known);
    info->original_writer_sn = DDS_SequenceNumber_from_presentationI(REDA_SEQUENCE_NUMBER_UNKNOWN);
    info->sample_record = nullptr;
}

// ---- one sample lent ----

// NOT_READ -> READ on the entry's side: the entry may gain the READ side and lose the NOT_READ
// side of the instance's entry counts.
void markSampleRead(PRESPsReaderQueue *queue, PRESPsReaderQueueEntry *entry) {
    if (++entry->readSampleCount == 1) {
        ++queue->entriesWithReadSamples;
    }
    if (entry->readSampleCount == REDAInlineList_getSize(&entry->samples)) {
        --queue->entriesWithUnreadSamples;
    }
}

void QueueRead_lend(QueueRead *r, PRESPsReaderQueueSample *sample) {
    PRESSampleInfo *info = QueueRead_takeInfo(r);
    if (info == nullptr) {
        return;
    }
    PRESPsReaderQueue *queue = r->queue;
    PRESPsReaderQueueEntry *entry = sample->entry;
    fillSampleInfo(info, queue, sample);
    r->samples[r->count] = sample->data;
    r->infos[r->count] = info;
    ++r->count;
    ++entry->loanCount;
    ++sample->loanCount;
    // A take withdraws the sample in the state it had, which leaves every count as a read followed
    // by the withdrawal of a READ sample would; it stays allocated for the loan.
    if (r->take) {
        PRESPsReaderQueue_unlinkSampleFromEntry(queue, sample, r->changes);
        sample->removed = 1;
        --queue->committedSampleCount;
    } else if (sample->sampleState == PRES_NOT_READ_SAMPLE_STATE) {
        markSampleRead(queue, entry);
        PRESPsReaderQueue_sampleChangesStateInQuerySlots(queue, sample, PRES_NOT_READ_SAMPLE_STATE,
                                                         PRES_READ_SAMPLE_STATE, r->changes);
    }
    sample->sampleState = PRES_READ_SAMPLE_STATE;
}

void QueueRead_consider(QueueRead *r, PRESPsReaderQueueSample *sample) {
    if (!sample->removed && stateInMask(sample->sampleState, r->sampleStateMask)) {
        QueueRead_lend(r, sample);
    }
}

// ---- the walks ----

// After an entry was looked at: one left without samples, or expired, leaves the queue (waiting
// for its loans when it has any); one whose samples are all READ passes the unread cursor on.
void QueueRead_finishEntry(QueueRead *r, PRESPsReaderQueueEntry *entry, bool expired) {
    PRESPsReaderQueue *queue = r->queue;
    if (expired || REDAInlineList_getSize(&entry->samples) == 0) {
        PRESPsReaderQueue_removeCommittedEntry(queue, entry, r->changes);
    } else if (queue->firstUnreadEntry == entry && entryIsAllRead(entry)) {
        queue->firstUnreadEntry = entry->committedNext;
    }
}

void QueueRead_walkEntries(QueueRead *r, PRESPsReaderQueueEntry *entry) {
    while (entry != nullptr && !QueueRead_isFull(r)) {
        PRESPsReaderQueueEntry *after = entry->committedNext;
        const bool expired = QueueRead_isExpired(r, entry);
        REDAInlineListNode *node = expired ? nullptr : REDAInlineList_getFirst(&entry->samples);
        while (node != nullptr && !QueueRead_isFull(r)) {
            REDAInlineListNode *next = REDAInlineListNode_getNext(node);
            QueueRead_consider(r, REDAInlineListNode_getRecord<PRESPsReaderQueueSample>(node));
            node = next;
        }
        QueueRead_finishEntry(r, entry, expired);
        entry = after;
    }
}

PRESPsReaderQueueSampleFilterMemberNode *memberOfNode(REDAInlineListNode *node) {
    return REDAInlineListNode_getRecord<PRESPsReaderQueueSampleFilterMemberNode>(node);
}

// From node on, the first member node that has a sample; those without are logged and passed.
REDAInlineListNode *memberWithSample(REDAInlineListNode *node) {
    while (node != nullptr && memberOfNode(node)->sample == nullptr) {
        PRESPsReaderQueue_logIf(QAVLog_LEVEL_ERROR, READ_OR_TAKE_METHOD, &QAVLOG_ANY_FAILURE_s,
                                "filterNode has NULL sample");
        node = REDAInlineListNode_getNext(node);
    }
    return node;
}

// The members of one entry follow each other in the slot's list, since samples join their slots
// in commit order. The walk looks at an entry's members, moves past all of them (so that it never
// stands on a node the entry's removal returns) and then finishes the entry.
void QueueRead_walkMembers(QueueRead *r, REDAInlineListNode *node) {
    node = memberWithSample(node);
    while (node != nullptr && !QueueRead_isFull(r)) {
        PRESPsReaderQueueEntry *entry = memberOfNode(node)->sample->entry;
        const bool expired = QueueRead_isExpired(r, entry);
        while (node != nullptr && memberOfNode(node)->sample->entry == entry) {
            REDAInlineListNode *next = memberWithSample(REDAInlineListNode_getNext(node));
            if (!expired && !QueueRead_isFull(r)) {
                QueueRead_consider(r, memberOfNode(node)->sample);
            }
            node = next;
        }
        QueueRead_finishEntry(r, entry, expired);
    }
}

// ---- the placeholder ----

void QueueRead_lendPlaceholder(QueueRead *r) {
    PRESPsReaderQueue *queue = r->queue;
    PRESSampleInfo *info = QueueRead_takeInfo(r);
    if (info == nullptr) {
        return;
    }
    if (queue->sharedSample == nullptr) {
        PRESPsReaderQueue_logIf(QAVLog_LEVEL_ERROR, READ_OR_TAKE_METHOD, &QAVLOG_GET_FAILURE_s,
                                "shared instance");
        REDAFastBufferPool_returnBuffer(queue->infoPool, info);
        r->status = PRES_RETCODE_OUT_OF_RESOURCES;
        r->stopped = true;
        return;
    }
    fillPlaceholderInfo(info, queue);
    r->samples[r->count] = queue->sharedSample;
    r->infos[r->count] = info;
    ++r->count;
    if (queue->placeholderSampleState == PRES_NOT_READ_SAMPLE_STATE) {
        --queue->entriesWithUnreadSamples;
        ++queue->entriesWithReadSamples;
        PRESPsReaderQueue_sampleChangesStateInQuerySlots(queue, nullptr, PRES_NOT_READ_SAMPLE_STATE,
                                                         PRES_READ_SAMPLE_STATE, r->changes);
        queue->placeholderSampleState = PRES_READ_SAMPLE_STATE;
    }
    if (r->take) {
        PRESPsReaderQueue_consumePlaceholder(queue, r->changes);
        queue->placeholderGuidValid = 0;
    }
}

void QueueRead_considerPlaceholder(QueueRead *r) {
    const PRESPsReaderQueue *queue = r->queue;
    if (!QueueRead_isFull(r) && queue->placeholderPending &&
        stateInMask(queue->placeholderSampleState, r->sampleStateMask)) {
        QueueRead_lendPlaceholder(r);
    }
}

// ---- the steps of a call ----

// Whether anything can be lent: the masks select the instance's states, a slot has members or the
// placeholder is pending, and something is committed. Sets the limit of the call.
bool QueueRead_mayLend(QueueRead *r, int32_t maxSamples, const PRESInstanceHandle *instance,
                       int32_t viewStateMask, int32_t instanceStateMask) {
    const PRESPsReaderQueue *queue = r->queue;
    if (maxSamples == 0) {
        return false;
    }
    // The implicit instance has no handle of its own: only the nil handle names it.
    if (instance != nullptr && !PRESReaderQueue_isNilHandle(instance)) {
        return false;
    }
    // Before the first commit both states are 0, which no mask selects.
    if (!stateInMask(queue->viewState, viewStateMask) ||
        !stateInMask(queue->instanceState, instanceStateMask)) {
        return false;
    }
    if (r->querySlot >= 0 && REDAInlineList_getSize(&QueueRead_slot(r)->members) == 0 &&
        !queue->placeholderPending) {
        return false;
    }
    const int32_t perRead = queue->property.maxSamplesPerRead;
    r->limit = maxSamples < 0 || maxSamples > perRead ? perRead : maxSamples;
    const int32_t available = queue->committedSampleCount + (queue->placeholderPending ? 1 : 0);
    if (available < r->limit) {
        r->limit = available;
    }
    return r->limit > 0;
}

bool QueueRead_takeArrays(QueueRead *r) {
    // The queue's limits show as warnings, not errors: the reader asks again after a finish.
    return PRESReaderQueueLoan_takeArrays(r->queue->pointerArrayPool, &r->samples, &r->infos,
                                          READ_OR_TAKE_METHOD, QAVLog_LEVEL_WARNING);
}

// Walks the samples (a slot's members, or the committed entries from the first that may hold
// what the masks select), then the placeholder. false when the slot's members are inconsistent.
bool QueueRead_gather(QueueRead *r) {
    PRESPsReaderQueue *queue = r->queue;
    if (r->querySlot >= 0) {
        const PRESPsReaderQueueQueryFilterInfo *slot = QueueRead_slot(r);
        REDAInlineListNode *first = REDAInlineList_getFirst(&slot->members);
        if (REDAInlineList_getSize(&slot->members) > 0 && first == nullptr) {
            PRESPsReaderQueue_logIf(QAVLog_LEVEL_ERROR, READ_OR_TAKE_METHOD, &QAVLOG_ANY_FAILURE_s,
                                    "filter has non-zero size but no samples");
            r->status = PRES_RETCODE_NOT_FOUND;
            return false;
        }
        QueueRead_walkMembers(r, first);
    } else if (r->sampleStateMask == PRES_NOT_READ_SAMPLE_STATE) {
        QueueRead_walkEntries(r, queue->firstUnreadEntry);
    } else {
        QueueRead_walkEntries(r, queue->committedHead);
    }
    QueueRead_considerPlaceholder(r);
    return true;
}

// The ranks need the whole collection. Returning a sample of the current generation ends the
// instance's NEW view once the infos were filled, so they still show NEW.
void QueueRead_rankAndAge(QueueRead *r) {
    PRESPsReaderQueue *queue = r->queue;
    if (r->count == 0) {
        return;
    }
    const PRESSampleInfo *last = r->infos[r->count - 1];
    const int32_t lastGeneration = last->disposed_generation_count + last->no_writers_generation_count;
    const int32_t currentGeneration = queue->disposedGenerationCount + queue->noWritersGenerationCount;
    bool currentReturned = false;
    for (int32_t i = 0; i < r->count; ++i) {
        PRESSampleInfo *info = r->infos[i];
        const int32_t generation = info->disposed_generation_count + info->no_writers_generation_count;
        info->sample_rank = r->count - 1 - i;
        info->generation_rank = lastGeneration - generation;
        info->absolute_generation_rank = currentGeneration - generation;
        currentReturned = currentReturned || info->absolute_generation_rank == 0;
    }
    if (currentReturned && queue->viewState != PRES_NOT_NEW_VIEW_STATE) {
        queue->viewState = PRES_NOT_NEW_VIEW_STATE;
        // The view changed under every slot: each one's mask reads differently now.
        for (int32_t slot = 0; slot < PRES_QUERY_SLOT_MAX; ++slot) {
            if ((queue->activeQuerySlotMask & (1u << slot)) != 0) {
                PRESQuerySlotChanges_record(r->changes, slot,
                                            PRESPsReaderQueue_getSlotStateMask(queue, slot));
            }
        }
    }
}

// The slots reported during the call get their masks as the call leaves them.
void QueueRead_settleReport(const QueueRead *r) {
    if (r->changes == nullptr) {
        return;
    }
    const uint32_t reported = r->changes->mask & r->queue->activeQuerySlotMask;
    for (int32_t slot = 0; slot < PRES_QUERY_SLOT_MAX; ++slot) {
        if ((reported & (1u << slot)) != 0) {
            r->changes->states[slot] = PRESPsReaderQueue_getSlotStateMask(r->queue, slot);
        }
    }
}

bool querySlotIsValid(const PRESPsReaderQueue *queue, int32_t slot) {
    return slot < 0 || (queue->querySlots != nullptr && slot < PRES_QUERY_SLOT_MAX &&
                        slot < queue->property.qos.maxQueryConditionFilters);
}

}  // namespace

int PRESPsReaderQueue_readOrTake(int32_t *count, const PRESInstanceHandle *instance, PRESPsReaderQueue *queue,
                                 int32_t *failReason, void ***samples, PRESSampleInfo ***infos,
                                 PRESPsReaderLoanToken *token, int32_t maxSamples, int32_t sampleStateMask,
                                 int32_t viewStateMask, int32_t instanceStateMask, int32_t querySlot,
                                 PRESReaderStateMask *stateMask, PRESQuerySlotChanges *report, int take) {
    QueueRead r{};
    r.queue = queue;
    r.sampleStateMask = sampleStateMask;
    r.querySlot = querySlot < 0 ? -1 : querySlot;
    r.take = take != 0;
    r.changes = report;
    r.status = PRES_RETCODE_OK;
    *count = 0;
    *samples = nullptr;
    *infos = nullptr;
    if (token != nullptr) {
        *token = 0;
    }
    if (failReason != nullptr) {
        *failReason = PRES_RETCODE_ERROR;
    }
    if (!querySlotIsValid(queue, r.querySlot)) {
        PRESPsReaderQueue_logIf(QAVLog_LEVEL_ERROR, READ_OR_TAKE_METHOD, &QAVLOG_PRECONDITION_FAILURE_s,
                                "query slot");
        return 0;
    }
    if (QueueRead_mayLend(&r, maxSamples, instance, viewStateMask, instanceStateMask)) {
        if (!QueueRead_takeArrays(&r)) {
            return 0;
        }
        QueueRead_gather(&r);
    }
    if (r.count == 0) {
        PRESReaderQueueLoan_returnArrays(queue->pointerArrayPool, &r.samples, &r.infos);
    }
    QueueRead_rankAndAge(&r);
    QueueRead_settleReport(&r);
    queue->loanedSampleCount += r.count;
    *count = r.count;
    *samples = r.samples;
    *infos = r.infos;
    if (token != nullptr) {
        *token = r.count;
    }
    if (failReason != nullptr) {
        *failReason = r.status;
    }
    if (stateMask != nullptr) {
        *stateMask = PRESPsReaderQueue_getStateMask(queue);
    }
    return 1;
}

// ---- the wrappers ----

int PRESPsReaderQueue_take(PRESPsReaderQueue *queue, int32_t *count, int32_t *failReason, void ***samples,
                           PRESSampleInfo ***infos, PRESPsReaderLoanToken *token, int32_t maxSamples,
                           int32_t sampleStateMask, int32_t viewStateMask, int32_t instanceStateMask,
                           int32_t querySlot, PRESReaderStateMask *stateMask, PRESQuerySlotChanges *report) {
    return PRESPsReaderQueue_readOrTake(count, nullptr, queue, failReason, samples, infos, token, maxSamples,
                                        sampleStateMask, viewStateMask, instanceStateMask, querySlot,
                                        stateMask, report, 1);
}

int PRESPsReaderQueue_read(PRESPsReaderQueue *queue, int32_t *count, int32_t *failReason, void ***samples,
                           PRESSampleInfo ***infos, PRESPsReaderLoanToken *token, int32_t maxSamples,
                           int32_t sampleStateMask, int32_t viewStateMask, int32_t instanceStateMask,
                           int32_t querySlot, PRESReaderStateMask *stateMask, PRESQuerySlotChanges *report) {
    return PRESPsReaderQueue_readOrTake(count, nullptr, queue, failReason, samples, infos, token, maxSamples,
                                        sampleStateMask, viewStateMask, instanceStateMask, querySlot,
                                        stateMask, report, 0);
}

int PRESPsReaderQueue_takeInstance(PRESPsReaderQueue *queue, int32_t *count, int32_t *failReason,
                                   void ***samples, PRESSampleInfo ***infos, PRESPsReaderLoanToken *token,
                                   int32_t maxSamples, const PRESInstanceHandle *instance,
                                   int32_t sampleStateMask, int32_t viewStateMask, int32_t instanceStateMask,
                                   PRESReaderStateMask *stateMask, PRESQuerySlotChanges *report) {
    return PRESPsReaderQueue_readOrTake(count, instance, queue, failReason, samples, infos, token, maxSamples,
                                        sampleStateMask, viewStateMask, instanceStateMask, -1, stateMask,
                                        report, 1);
}

int PRESPsReaderQueue_readInstance(PRESPsReaderQueue *queue, int32_t *count, int32_t *failReason,
                                   void ***samples, PRESSampleInfo ***infos, PRESPsReaderLoanToken *token,
                                   int32_t maxSamples, const PRESInstanceHandle *instance,
                                   int32_t sampleStateMask, int32_t viewStateMask, int32_t instanceStateMask,
                                   PRESReaderStateMask *stateMask, PRESQuerySlotChanges *report) {
    return PRESPsReaderQueue_readOrTake(count, instance, queue, failReason, samples, infos, token, maxSamples,
                                        sampleStateMask, viewStateMask, instanceStateMask, -1, stateMask,
                                        report, 0);
}

// The implicit instance is the only one and stands after the nil handle: the next-instance forms
// read it for the nil handle and return nothing for any other.
int PRESPsReaderQueue_takeNextInstance(PRESPsReaderQueue *queue, int32_t *count, int32_t *failReason,
                                       void ***samples, PRESSampleInfo ***infos, PRESPsReaderLoanToken *token,
                                       int32_t maxSamples, const PRESInstanceHandle *previousInstance,
                                       int32_t sampleStateMask, int32_t viewStateMask,
                                       int32_t instanceStateMask, int32_t querySlot,
                                       PRESReaderStateMask *stateMask, PRESQuerySlotChanges *report) {
    return PRESPsReaderQueue_readOrTake(count, previousInstance, queue, failReason, samples, infos, token,
                                        maxSamples, sampleStateMask, viewStateMask, instanceStateMask,
                                        querySlot, stateMask, report, 1);
}

int PRESPsReaderQueue_readNextInstance(PRESPsReaderQueue *queue, int32_t *count, int32_t *failReason,
                                       void ***samples, PRESSampleInfo ***infos, PRESPsReaderLoanToken *token,
                                       int32_t maxSamples, const PRESInstanceHandle *previousInstance,
                                       int32_t sampleStateMask, int32_t viewStateMask,
                                       int32_t instanceStateMask, int32_t querySlot,
                                       PRESReaderStateMask *stateMask, PRESQuerySlotChanges *report) {
    return PRESPsReaderQueue_readOrTake(count, previousInstance, queue, failReason, samples, infos, token,
                                        maxSamples, sampleStateMask, viewStateMask, instanceStateMask,
                                        querySlot, stateMask, report, 0);
}
