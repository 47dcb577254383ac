// Entries of the keyless reader queue taken from and given back to its pools, with the count of
// samples that exist and its statistic.
#include <cstring>

#include "platform/reda/fast_buffer_pool.h"
#include "pres/reader/ps_reader_queue.h"
#include "pres/reader/ps_reader_queue_records.h"
#include "pres/reader/virtual_writer_list.h"
#include "wire/cdr/type_plugin.h"

namespace {

// Hands out cleared entries, with the embedded first sample prepared on request, and takes entries
// back together with the samples linked to them. A sample is counted once it is linked and
// uncounted when returned, so allocatedSampleCount and the statistic move together. The first
// sample lies inside its entry's own memory while other samples come from the sample pool, so an
// entry may go back only after its samples.
const char *const GET_METHOD = "PRESPsReaderQueue_getQueueEntry";
// The reason a caller reports when no entry or sample could be had.
constexpr int32_t NO_RESOURCES_REASON = 2;

// The peak only rises: after going to 3 samples, back to 2 and to 3 again, currentSamples is 3 and
// peakSamples is still 3.
void PRESPsReaderQueue_countSampleMade(PRESPsReaderQueue *queue) {
    ++queue->allocatedSampleCount;
    PRESPsReaderQueueStatistics *statistics = queue->statistics;
    statistics->currentSamples = queue->allocatedSampleCount;
    if (statistics->currentSamples > statistics->peakSamples) {
        statistics->peakSamples = statistics->currentSamples;
    }
}

}  // namespace

// Does not unlink the sample, so the caller must first take it off the entry's list. The entry
// must still be valid, because its address tells an embedded sample from a pooled one.
void PRESPsReaderQueue_returnSample(PRESPsReaderQueue *queue, PRESPsReaderQueueSample *sample) {
    // Data goes back to the type plugin only when hasData is set. A sample without data points at
    // the queue's shared sample, which must stay for the others.
    if (sample->hasData && sample->data != NULL && queue->typePlugin->returnSample != NULL) {
        queue->typePlugin->returnSample(queue->endpointData, sample->data, sample->dataHandle);
    }
    sample->data = NULL;
    sample->hasData = 0;
    // The embedded sample has no buffer of its own to return; its memory goes back with the entry.
    if (sample != &sample->entry->firstSample) {
        REDAFastBufferPool_returnBuffer(queue->samplePool, sample);
    }
    --queue->allocatedSampleCount;
    queue->statistics->currentSamples = queue->allocatedSampleCount;
}

namespace {

// The embedded sample ready for its first use (step by step what a new sample starts with).
bool PRESPsReaderQueue_prepareFirstSample(PRESPsReaderQueue *queue, PRESPsReaderQueueEntry *entry,
                                          int hasData, int getData) {
    PRESPsReaderQueueSample *sample = &entry->firstSample;
    std::memset(sample, 0, sizeof(*sample));
    REDAInlineList_init(&sample->filterMemberNodes);
    sample->entry = entry;
    sample->sampleState = PRES_NOT_READ_SAMPLE_STATE;
    sample->serializedData = -1;
    if (hasData) {
        // With hasData but not getData the sample is marked as having data while its pointer stays
        // NULL, and filling it is left to the caller.
        if (getData) {
            sample->data = queue->typePlugin->getSample != NULL
                               ? queue->typePlugin->getSample(queue->endpointData, &sample->dataHandle)
                               : NULL;
            if (sample->data == NULL) {
                PRESPsReaderQueue_logIf(QAVLog_LEVEL_ERROR, GET_METHOD, &QAVLOG_CREATION_FAILURE_s, "sample");
                return false;
            }
        }
        sample->hasData = 1;
    } else {
        if (queue->sharedSample == NULL) {
            PRESPsReaderQueue_logIf(QAVLog_LEVEL_ERROR, GET_METHOD, &QAVLOG_GET_FAILURE_s, "shared sample");
            return false;
        }
        sample->data = queue->sharedSample;
    }
    // Linking and counting come last, so a failure above leaves a sample that is neither in the
    // list nor in the count.
    REDAInlineList_addNodeToBack(&entry->samples, &sample->node);
    PRESPsReaderQueue_countSampleMade(queue);
    return true;
}

}  // namespace

PRESPsReaderQueueEntry *PRESPsReaderQueue_getQueueEntry(PRESPsReaderQueue *queue, int32_t *reason,
                                                        int withSample, int hasData, int getData) {
    auto *entry = static_cast<PRESPsReaderQueueEntry *>(REDAFastBufferPool_getBuffer(queue->entryPool));
    if (entry == NULL) {
        PRESPsReaderQueue_logIf(QAVLog_LEVEL_ERROR, GET_METHOD, &QAVLOG_CREATION_FAILURE_s, "entry");
        if (reason != NULL) {
            *reason = NO_RESOURCES_REASON;
        }
        return NULL;
    }
    // Every field starts cleared: the callers fill what the received DATA gives.
    std::memset(entry, 0, sizeof(*entry));
    REDAInlineList_init(&entry->samples);
    entry->originalSn = REDA_SEQUENCE_NUMBER_UNKNOWN;
    if (withSample && !PRESPsReaderQueue_prepareFirstSample(queue, entry, hasData, getData)) {
        // The entry can go straight back to the pool, because a failed preparation linked and
        // counted nothing.
        REDAFastBufferPool_returnBuffer(queue->entryPool, entry);
        if (reason != NULL) {
            *reason = NO_RESOURCES_REASON;
        }
        return NULL;
    }
    return entry;
}

void PRESPsReaderQueue_returnQueueEntry(PRESPsReaderQueueEntry *entry, PRESPsReaderQueue *queue) {
    // Checked while the entry still holds its record pointer. Only a flag is set here; the record
    // itself is left alone.
    if (entry->virtualWriterRecord != NULL && entry->virtualWriterRecord->writerQueues <= 0) {
        queue->forgetPending = 1;  // the entry may have kept a departed writer's record
    }
    REDAInlineListNode *node;
    while ((node = REDAInlineList_getFirst(&entry->samples)) != NULL) {
        // The node lies inside the sample, so it is unlinked before the sample's buffer can return
        // to its pool.
        REDAInlineList_removeNode(&entry->samples, node);
        PRESPsReaderQueue_returnSample(queue, REDAInlineListNode_getRecord<PRESPsReaderQueueSample>(node));
    }
    REDAFastBufferPool_returnBuffer(queue->entryPool, entry);
}
