// The end of a loan on the keyless reader queue, and one sample copied out.
//
// A loan holds one count on each lent sample and on its entry. While a count is held the sample
// (and the data the application reads without the reader's lock) stays as it was: taking,
// expiring or replacing it only unlinks it and marks it removed, and an entry that left the
// committed list waits, marked removed, for its loans. Finish drops the counts; the last one frees
// what was only marked. A sample counts as consumed for the durable reader state when the read or
// take that lends it returns (finish writes what that could not, as a sample copied out does):
// a reader killed after the application saw a sample does not take it again once restarted.
//
// Requires (every function here): the reader's exclusive area, held by the caller.

#include <cstring>

#include "platform/log/common_messages.h"
#include "platform/reda/fast_buffer_pool.h"
#include "pres/reader/ps_reader_queue.h"
#include "pres/reader/ps_reader_queue_records.h"
#include "pres/reader/reader_queue_loan.h"
#include "pres/reader/virtual_writer_list.h"
#include "pres/service/ps_neighbours.h"
#include "wire/cdr/type_plugin.h"

namespace {

const char *const FINISH_METHOD = "PRESPsReaderQueue_finish";
const char *const NEXT_SAMPLE_METHOD = "PRESPsReaderQueue_readOrTakeNextSample";

// ---- durable reader state ----

void persistConsumed(PRESPsReaderQueue *queue, PRESReaderQueueVirtualWriter *virtualWriter,
                     const REDASequenceNumber *sn) {
    if (virtualWriter == nullptr) {
        return;
    }
    if (!PRESReaderQueueVirtualWriterList_persistConsumption(queue->virtualWriterList, virtualWriter, nullptr,
                                                             &virtualWriter->lastPersistedSn, sn)) {
        PRESPsReaderQueue_logIf(QAVLog_LEVEL_ERROR, FINISH_METHOD, &QAVLOG_ANY_s,
                                "error persisting virtual writer state");
    }
}

}  // namespace

// Last to first, so that a checkpoint that writes only some changes writes the newest ones of
// each virtual writer.
void PRESPsReaderQueue_persistLentSamples(PRESPsReaderQueue *queue, PRESSampleInfo **infos, int32_t count) {
    if (queue->virtualWriterList == nullptr ||
        !PRESReaderQueueVirtualWriterList_isPersistent(queue->virtualWriterList)) {
        return;
    }
    for (int32_t i = count - 1; i >= 0; --i) {
        auto *sample = static_cast<PRESPsReaderQueueSample *>(infos[i]->sample_record);
        if (sample == nullptr || sample->persisted) {
            continue;
        }
        persistConsumed(queue, sample->entry->virtualWriterRecord, &sample->originalSn);
        const int32_t extras = sample->extraVirtualWriterCount < PRES_PS_READER_QUEUE_EXTRA_VIRTUAL_WRITERS
                                   ? sample->extraVirtualWriterCount
                                   : PRES_PS_READER_QUEUE_EXTRA_VIRTUAL_WRITERS;
        for (int32_t k = 0; k < extras; ++k) {
            persistConsumed(queue, sample->extraVirtualWriters[k].virtualWriter,
                            &sample->extraVirtualWriters[k].sn);
        }
        sample->persisted = 1;
    }
}

namespace {

// ---- one info returned ----

// The queue's clock, read once per finish and only when an entry with an expiration asks.
struct FinishClock {
    bool known;
    bool failed;
    QAVClockTime now;
};

bool FinishClock_hasExpired(FinishClock *clock, PRESPsReaderQueue *queue,
                            const PRESPsReaderQueueEntry *entry) {
    if (QAVClockTime_isInfinite(&entry->expiration)) {
        return false;
    }
    if (!clock->known) {
        clock->known = true;
        clock->failed = !queue->clock->getTime(queue->clock, &clock->now);
    }
    return !clock->failed && QAVClockTime_compare(&entry->expiration, &clock->now) <= 0;
}

// The last loan of a sample that left the queue ended: it is freed, and its entry with it when
// the entry left the committed list and holds neither samples nor loans.
void releaseSample(PRESPsReaderQueue *queue, PRESPsReaderQueueSample *sample, PRESQuerySlotChanges *changes) {
    PRESPsReaderQueueEntry *entry = sample->entry;
    --queue->countedSampleCount;
    // Still linked: its entry left the committed list while the sample was lent.
    if (REDAInlineListNode_isLinked(&sample->node)) {
        PRESPsReaderQueue_unlinkSampleFromEntry(queue, sample, changes);
    }
    PRESPsReaderQueue_returnSample(queue, sample);
    if (entry->removed && entry->loanCount == 0 && REDAInlineList_getSize(&entry->samples) == 0) {
        PRESPsReaderQueue_returnQueueEntry(entry, queue);
    }
}

// Drops the loan's counts on the sample and its entry. *expiredSeen is set when the sample's
// entry is still committed but its time is up, so that finish removes what expired.
void returnSampleLoan(PRESPsReaderQueue *queue, PRESPsReaderQueueSample *sample, FinishClock *clock,
                      bool *expiredSeen, PRESQuerySlotChanges *changes) {
    PRESPsReaderQueueEntry *entry = sample->entry;
    if (!*expiredSeen && !sample->removed && !entry->removed && FinishClock_hasExpired(clock, queue, entry)) {
        *expiredSeen = true;
    }
    --sample->loanCount;
    --entry->loanCount;
    if ((sample->removed || entry->removed) && sample->loanCount == 0) {
        releaseSample(queue, sample, changes);
    }
}

}  // namespace

// ---- finish ----

PRESReaderStateMask PRESPsReaderQueue_finish(PRESPsReaderQueue *queue, void **samples, int32_t sampleCount,
                                             PRESSampleInfo **infos, int32_t infoCount,
                                             PRESReaderStateMask *stateMask, PRESQuerySlotChanges *report) {
    (void)sampleCount;
    FinishClock clock{};
    bool expiredSeen = false;
    if (infos != nullptr && infoCount > 0) {
        PRESPsReaderQueue_persistLentSamples(queue, infos, infoCount);
        for (int32_t i = 0; i < infoCount; ++i) {
            PRESSampleInfo *info = infos[i];
            auto *sample = static_cast<PRESPsReaderQueueSample *>(info->sample_record);
            if (sample != nullptr) {
                returnSampleLoan(queue, sample, &clock, &expiredSeen, report);
            }
            info->sample_record = nullptr;
            REDAFastBufferPool_returnBuffer(queue->infoPool, info);
        }
        queue->loanedSampleCount -= infoCount;
    }
    PRESReaderQueueLoan_returnArrays(queue->pointerArrayPool, &samples, &infos);
    if (expiredSeen) {
        // An entry only read while its time ran out leaves now rather than at the next pruning.
        PRESPsReaderQueue_pruneAndUpdate(queue, &clock.now, 0, 0, nullptr,
                                         PRES_PS_READER_QUEUE_EXPIRE_LIFESPAN, nullptr, 1, nullptr, report);
    }
    if (queue->forgetPending) {
        PRESPsReaderQueue_forgetDepartedWriters(queue);
    }
    const PRESReaderStateMask mask = PRESPsReaderQueue_getStateMask(queue);
    if (stateMask != nullptr) {
        *stateMask = mask;
    }
    return mask;
}

// ---- one sample copied out ----

int PRESPsReaderQueue_readOrTakeNextSample(int take, PRESPsReaderQueue *queue, int *found,
                                           void *destinationSample, DDS_SampleInfo *destinationInfo,
                                           PRESReaderStateMask *stateMask, PRESQuerySlotChanges *report) {
    *found = 0;
    int32_t count = 0;
    int32_t failReason = PRES_RETCODE_ERROR;
    void **samples = nullptr;
    PRESSampleInfo **infos = nullptr;
    if (!PRESPsReaderQueue_readOrTake(&count, nullptr, queue, &failReason, &samples, &infos, nullptr, 1,
                                      PRES_NOT_READ_SAMPLE_STATE, PRES_ANY_STATE, PRES_ANY_STATE, -1,
                                      stateMask, report, take) ||
        failReason == PRES_RETCODE_OUT_OF_RESOURCES) {
        // A call that ran out of infos may still have lent a sample; it goes back unread by anyone.
        if (count > 0) {
            PRESPsReaderQueue_finish(queue, samples, count, infos, count, stateMask, report);
        }
        return 0;
    }
    if (count == 0) {
        return 1;
    }
    if (infos[0]->valid_data) {
        const PRESTypePlugin *plugin = queue->typePlugin;
        if (plugin->copySample == nullptr ||
            !plugin->copySample(queue->endpointData, destinationSample, samples[0])) {
            PRESPsReaderQueue_logIf(QAVLog_LEVEL_ERROR, NEXT_SAMPLE_METHOD, &QAVLOG_ANY_FAILURE_s, "copy");
            PRESPsReaderQueue_finish(queue, samples, count, infos, count, stateMask, report);
            return 0;
        }
    }
    std::memcpy(destinationInfo, static_cast<const DDS_SampleInfo *>(infos[0]), sizeof(DDS_SampleInfo));
    PRESPsReaderQueue_finish(queue, samples, count, infos, count, stateMask, report);
    *found = 1;
    return 1;
}

int PRESPsReaderQueue_takeNextSample(PRESPsReaderQueue *queue, int *found, void *destinationSample,
                                     DDS_SampleInfo *destinationInfo, PRESReaderStateMask *stateMask,
                                     PRESQuerySlotChanges *report) {
    return PRESPsReaderQueue_readOrTakeNextSample(1, queue, found, destinationSample, destinationInfo,
                                                  stateMask, report);
}

int PRESPsReaderQueue_readNextSample(PRESPsReaderQueue *queue, int *found, void *destinationSample,
                                     DDS_SampleInfo *destinationInfo, PRESReaderStateMask *stateMask,
                                     PRESQuerySlotChanges *report) {
    return PRESPsReaderQueue_readOrTakeNextSample(0, queue, found, destinationSample, destinationInfo,
                                                  stateMask, report);
}
