// Storing a received DATA or batch of the keyless reader queue: the message becomes a temporary
// list of entries (one per DATA; one per run of a batch's samples from the same original writer)
// that the arrival path orders, commits and delivers.
//
// Every length and offset here comes from the network. Each is read as an unsigned value and
// compared with what is left of the received octets in 32-bit arithmetic before any use, as the
// keyed queue does: a sample info or serialized size that points past its buffer refuses the
// message instead of moving a stream outside it.
#include <cstring>

#include "commend/reader/reader_service.h"
#include "platform/reda/fast_buffer_pool.h"
#include "pres/participant/content_filtered_topic.h"
#include "pres/reader/ps_reader_queue.h"
#include "pres/reader/ps_reader_queue_records.h"
#include "pres/reader/reader_queue_steps.h"
#include "pres/reader/virtual_writer_list.h"
#include "pres/writer/ps_inline_qos.h"
#include "wire/cdr/stream.h"
#include "wire/cdr/type_plugin.h"

namespace {

// The sequence number has a single field in the text, which storeSampleData fills from its low
// half alone.
const QAVLogMessageTemplate PRES_LOG_UNDESERIALIZABLE_SAMPLE_xxxxd = {
    0x020D3032, "dropped a sample the type cannot deserialize: writer %08x.%08x.%08x.%08x, sn %d\n"};

const char *const STORE_METHOD = "PRESPsReaderQueue_storeSampleToEntry";
const char *const INFO_METHOD = "PRESPsReaderQueue_storeBatchSampleInfo";
const char *const DATA_METHOD = "PRESPsReaderQueue_storeSampleData";

// Submessage flags of a DATA.
constexpr uint8_t FLAG_LITTLE_ENDIAN = 0x01;
constexpr uint8_t FLAG_INLINE_QOS = 0x02;
constexpr uint8_t FLAG_DATA = 0x04;

void logError(const char *method, const QAVLogMessageTemplate *message, const char *what) {
    PRESPsReaderQueue_logIf(QAVLog_LEVEL_ERROR, method, message, what);
}

bool guidEquals(const MIGGuid &left, const MIGGuid &right) {
    return MIGGuid_compare(&left, &right) == 0;
}

// storeInlineQos uses this to see that no original writer was named, and then falls back on the
// sending writer's virtual GUID.
bool guidIsZero(const MIGGuid &guid) {
    const MIGGuid zero{};
    return guidEquals(guid, zero);
}

// The result borrows the queue's pointers and owns nothing. Filtering and deserializing both build
// it here, so they treat the encapsulation in the same way.
PRESReaderQueueSampleReading sampleReading(const PRESPsReaderQueue *queue) {
    return {queue->typePlugin, queue->endpointData, queue->property.qos.typeSupportData,
            queue->encapsulationIsPrefix != 0};
}

// The plug-in's tag decides whether storeSampleData runs the filters on the serialized octets
// before deserializing. With another tag it leaves filterResult and querySlotMask alone.
bool serializedFilterMode(const PRESPsReaderQueue *queue) {
    return queue->typePlugin->tag == PRES_PS_READER_QUEUE_SERIALIZED_FILTER_TAG;
}

// A filter without an evaluateOnSerialized function is passed over, and the sample's filterResult
// then stays as it was.
bool readerFilterCompiled(const PRESPsReaderQueue *queue) {
    const PRESContentFilterPolicy *filter = queue->contentFilter;
    return filter != NULL && filter->doFilter && filter->evaluateOnSerialized != NULL;
}

// The start of the filters' reading.
bool openSerializedSample(const PRESPsReaderQueue *queue, const PRESPsReaderQueueEntry *entry,
                          const PRESPsReaderQueueSample *sample, int32_t serializedSize, QAVCdrStream *sub) {
    const PRESReaderQueueSampleReading reading = sampleReading(queue);
    // Comparing with firstSample tells a lone DATA's sample, which is embedded in its entry, from
    // a batch's pool samples. For the latter readBatchEncapsulation has already consumed the one
    // header they share.
    if (!PRESReaderQueue_openSerializedSample(&reading, queue->dataStream, serializedSize,
                                              sample == &entry->firstSample, sub)) {
        logError(DATA_METHOD, &QAVLOG_ANY_FAILURE_s, "deserialize encapsulation");
        return false;
    }
    return true;
}

// The reader filter (when not yet decided) and the active query slots on the serialized form.
bool filterSerializedSample(PRESPsReaderQueue *queue, PRESPsReaderQueueEntry *entry,
                            PRESPsReaderQueueSample *sample, int32_t serializedSize) {
    const bool slots = queue->activeQuerySlotMask != 0;
    // The sample starts with the writer's filter result, so the reader's own filter runs only
    // where the writer gave no verdict.
    const bool filter =
        readerFilterCompiled(queue) && sample->filterResult == PRES_PS_READER_QUEUE_FILTER_NOT_EVALUATED;
    // With nothing to evaluate the stream is not even opened, so a malformed encapsulation is left
    // for deserialization to find.
    if (!slots && !filter) {
        return true;
    }
    QAVCdrStream start{};
    if (!openSerializedSample(queue, entry, sample, serializedSize, &start)) {
        return false;
    }
    if (filter) {
        const PRESContentFilterPolicy *policy = queue->contentFilter;
        // The filter reads from a copy, which leaves start at the beginning of the sample for the
        // query slots below.
        QAVCdrStream stream = start;
        sample->filterResult =
            policy->evaluateOnSerialized(policy->owner, policy->filterData, policy->handle, &stream)
                ? PRES_PS_READER_QUEUE_FILTER_PASSED
                : PRES_PS_READER_QUEUE_FILTER_FAILED;
    }
    // A sample without data, or one the writer's filter failed, keeps the querySlotMask it came
    // with.
    if (slots && entry->writerFilterResult != PRES_PS_READER_QUEUE_FILTER_FAILED && sample->hasData) {
        sample->querySlotMask = 0;
        // The bound of 32 matches the width of the mask, whatever number of filters the QoS
        // allows. If slots 0 and 2 are active and both filters pass, the mask becomes 0b101, and
        // the committed sample then counts in those two slots.
        for (int32_t slot = 0; slot < queue->property.qos.maxQueryConditionFilters && slot < 32; ++slot) {
            const PRESPsReaderQueueQueryFilterInfo *info = &queue->querySlots[slot];
            QAVCdrStream stream = start;
            if ((queue->activeQuerySlotMask & (1u << slot)) != 0 && info->serializedFilter != NULL &&
                info->serializedFilter(info->filterParameters, info->filterData, info->filterArgument,
                                       &stream)) {
                sample->querySlotMask |= 1u << slot;
            }
        }
    }
    return true;
}

// ---- storing a DATA ----

struct Store {
    // One Store lives for one call of storeSampleToEntry and carries its arguments, so the steps
    // below share them. It owns nothing; the entries belong to the list it points to.
    PRESPsReaderQueue *queue;
    // May be NULL, which is why newBatchSample tests it before writing.
    int32_t *reason;
    // Raised by one for each sample that is neither dropped nor a duplicate; may be NULL.
    int32_t *count;
    REDAInlineList *entries;
    // May be NULL. The entry's writer GUIDs are then not filled in, and virtual writers are looked
    // up by GUID.
    PRESPsReaderQueueRemoteWriterQueue *writerQueue;
    COMMENDReceivedSample *received;
    int32_t ownershipStrength;
    int checkVirtualWriters;
    // With create set, entries are made from the message; without it, the entries already in the
    // list are worked on again. Deserializing can thus happen in the first pass or be left to a
    // second one over the same message.
    int create;
    int deserialize;
    // The batch sample read last, dropped ones included: the next one's sequence number counts
    // from it. Zero before the first.
    REDASequenceNumber lastSn;
    // A batch sample without a time of its own takes over the time of the sample before it, so
    // time and validity travel from one to the next.
    QAVClockTime lastTimestamp;
    int32_t lastHasTimestamp;
};

// Releases each entry of the list, including those an earlier pass made, so no entry or sample
// pointer taken from it may be used after this. The 0 is there to be returned directly.
int failStore(Store *store, const QAVLogMessageTemplate *message, const char *what) {
    logError(STORE_METHOD, message, what);
    PRESPsReaderQueue_returnEntryList(store->queue, store->entries, NULL, NULL);
    return 0;
}

void countSample(Store *store) {
    if (store->count != NULL) {
        ++*store->count;
    }
}

// The DATA's fields every entry of it carries.
void fillEntry(Store *store, PRESPsReaderQueueEntry *entry) {
    const MIGGeneratorSample &message = store->received->sample;
    entry->sn = message.sequenceNumber;
    entry->ownershipStrength = store->ownershipStrength;
    // Without a writer queue the GUIDs and writerGuidValid stay as the entry was handed out.
    if (store->writerQueue != NULL) {
        entry->writerGuid = store->writerQueue->writerGuid;
        entry->virtualWriterGuid = store->writerQueue->virtualWriterGuid;
        entry->writerGuidValid = 1;
    }
    // The keyless queue keeps no per-entry source time; its samples do.
}

// A sample not to be kept because it was delivered before through another writer of the same
// virtual writer; *record is that virtual writer's (NULL when not checked), which the sample's
// entry keeps. false when the virtual writer cannot be found.
bool isDuplicate(Store *store, const PRESPsReaderQueueSample *sample, bool *duplicate,
                 PRESReaderQueueVirtualWriter **found) {
    *duplicate = false;
    *found = NULL;
    PRESPsReaderQueue *queue = store->queue;
    if (!store->checkVirtualWriters || queue->virtualWriterList == NULL || sample->drop) {
        return true;
    }
    PRESReaderQueueVirtualWriter *record = NULL;
    // The common case costs no search: a sample from the writer's own virtual writer uses the
    // record its queue already holds.
    if (store->writerQueue != NULL && store->writerQueue->virtualWriterRecord != NULL &&
        guidEquals(sample->originalWriterGuid, store->writerQueue->virtualWriterGuid)) {
        record = store->writerQueue->virtualWriterRecord;
    } else {
        queue->relayedDataMet = 1;  // a record of a writer other than a queue's own
        record = PRESReaderQueueVirtualWriterList_assertEntry(queue->virtualWriterList,
                                                              &sample->originalWriterGuid, 1);
    }
    // Without a record nothing can tell whether the sample was shown before, so the caller treats
    // this as a failure rather than guessing.
    if (record == NULL) {
        return false;
    }
    *found = record;
    *duplicate = PRESReaderQueueVirtualWriter_wasShown(record, &sample->originalSn);
    return true;
}

// Returns 0 only after failStore has emptied the list. A dropped or duplicate DATA also empties it
// but returns 1, because the message was handled properly and simply leaves nothing to deliver;
// count stays unchanged then.
int storeData(Store *store) {
    PRESPsReaderQueue *queue = store->queue;
    const MIGGeneratorSample &message = store->received->sample;
    PRESPsReaderQueueEntry *entry = NULL;
    if (store->create) {
        entry = PRESPsReaderQueue_getQueueEntry(queue, store->reason, 1, (message.flags & FLAG_DATA) != 0, 0);
        if (entry == NULL) {
            return failStore(store, &QAVLOG_GET_FAILURE_s, "entry");
        }
        // The entry joins the list before anything else can fail, so that failStore finds and
        // releases it.
        REDAInlineList_addNodeToBack(store->entries, &entry->node);
        // Comes before the sample is filled, because the filter result and the original writer's
        // GUID and sequence number copied below are set by it.
        if (!PRESPsReaderQueue_storeInlineQos(store->received, queue, entry, store->writerQueue)) {
            return failStore(store, &QAVLOG_ANY_FAILURE_s, "store inline qos");
        }
        fillEntry(store, entry);
        PRESPsReaderQueueSample *sample = &entry->firstSample;
        sample->filterResult = entry->writerFilterResult;
        sample->sn = store->received->firstSampleSequenceNumber;
        sample->sourceTimestamp = message.sourceTimestamp;
        sample->hasSourceTimestamp = message.timestampValid != 0;
        sample->originalWriterGuid = entry->originalWriterGuid;
        const bool originalSnGiven =
            REDASequenceNumber_compare(&entry->originalSn, &REDA_SEQUENCE_NUMBER_UNKNOWN) != 0 &&
            REDASequenceNumber_compare(&entry->originalSn, &REDA_SEQUENCE_NUMBER_ZERO) != 0;
        // With no usable original number the sample's own is taken: sn 42 without original writer
        // info gives originalSn 42, while an original number of 7 gives 7. isDuplicate compares
        // this value, not sn.
        sample->originalSn = originalSnGiven ? entry->originalSn : sample->sn;
    } else {
        // On a later pass the first entry of the list is the DATA's only one. An empty list means
        // there is nothing to work on and fails.
        REDAInlineListNode *node = REDAInlineList_getFirst(store->entries);
        if (node == NULL) {
            return failStore(store, &QAVLOG_ANY_FAILURE_s, "store sample data");
        }
        entry = REDAInlineListNode_getRecord<PRESPsReaderQueueEntry>(node);
    }
    PRESPsReaderQueueSample *sample = &entry->firstSample;
    if (store->deserialize && sample->hasData) {
        // The data may already be there from an earlier pass; asking the plug-in again would lose
        // that sample.
        if (sample->data == NULL) {
            sample->data = queue->typePlugin->getSample != NULL
                               ? queue->typePlugin->getSample(queue->endpointData, &sample->dataHandle)
                               : NULL;
            if (sample->data == NULL) {
                return failStore(store, &QAVLOG_GET_FAILURE_s, "sample");
            }
        }
        // The sample of a DATA fills the whole payload, so reading restarts at offset 0 and
        // bufferLength is its size, which is then also what remains in the stream.
        QAVCdrStream_setCurrentPositionOffset(queue->dataStream, 0);
        if (!PRESPsReaderQueue_storeSampleData(queue, entry, sample, queue->dataStream->bufferLength)) {
            return failStore(store, &QAVLOG_ANY_FAILURE_s, "store sample data");
        }
        // Deserializing succeeded as a step but marked the sample as not to be delivered, so the
        // entry is given back and the duplicate check is skipped.
        if (sample->drop) {
            PRESPsReaderQueue_returnEntryList(queue, store->entries, NULL, NULL);
            return 1;
        }
    }
    bool duplicate = false;
    PRESReaderQueueVirtualWriter *record = NULL;
    if (!isDuplicate(store, sample, &duplicate, &record)) {
        return failStore(store, &QAVLOG_ANY_FAILURE_s, "find virtual writer entry");
    }
    // Stored before the duplicate test; a duplicate's entry is released right after, so it makes
    // no difference there.
    if (record != NULL) {
        entry->virtualWriterRecord = record;
    }
    if (duplicate) {
        PRESPsReaderQueue_returnEntryList(queue, store->entries, NULL, NULL);
        return 1;
    }
    countSample(store);
    return 1;
}

// ---- storing a batch ----

// A new entry for the next run of a batch, carrying the current entry's DATA fields.
PRESPsReaderQueueEntry *nextRunEntry(Store *store, const PRESPsReaderQueueEntry *current) {
    // Samples from original writers A, A, B, A become three entries with batch indexes n, n + 1
    // and n + 2. Runs are not merged, which keeps the batch's order.
    PRESPsReaderQueueEntry *entry = PRESPsReaderQueue_getQueueEntry(store->queue, store->reason, 0, 0, 0);
    if (entry == NULL) {
        return NULL;
    }
    entry->batchIndex = current->batchIndex + 1;
    entry->sn = current->sn;
    entry->ownershipStrength = current->ownershipStrength;
    entry->writerGuid = current->writerGuid;
    entry->virtualWriterGuid = current->virtualWriterGuid;
    // Only a starting value: storeBatch replaces it when a record was found for the new run's
    // original writer.
    entry->virtualWriterRecord = current->virtualWriterRecord;
    entry->originalSn = current->originalSn;
    entry->lifespan = current->lifespan;
    entry->inlineQosMask = current->inlineQosMask;
    entry->writerFilterResult = current->writerFilterResult;
    entry->writerGuidValid = current->writerGuidValid;
    entry->coherentSetSn = current->coherentSetSn;
    entry->directedToReader = current->directedToReader;
    entry->receptionSequence = current->receptionSequence;
    // Added at the back, so walking the list meets the runs in the order of the batch; the second
    // pass depends on this to match samples with their data.
    REDAInlineList_addNodeToBack(store->entries, &entry->node);
    return entry;
}

// Adds the sample to the current run, or starts a new run when it comes from another original
// writer. false when no entry could be had.
bool placeSample(Store *store, PRESPsReaderQueueEntry **current, PRESPsReaderQueueSample *sample) {
    PRESPsReaderQueueEntry *entry = *current;
    // An empty entry accepts any original writer and takes on its GUID below, so the batch's first
    // kept sample never opens a second entry.
    if (REDAInlineList_getSize(&entry->samples) != 0 &&
        !guidEquals(sample->originalWriterGuid, entry->originalWriterGuid)) {
        entry = nextRunEntry(store, entry);
        if (entry == NULL) {
            return false;
        }
        *current = entry;
    }
    // newBatchSample pointed the sample at the run that was current then; it may belong to the new
    // one now.
    sample->entry = entry;
    entry->originalWriterGuid = sample->originalWriterGuid;
    REDAInlineList_addNodeToBack(&entry->samples, &sample->node);
    PRESPsReaderQueue *queue = store->queue;
    // Counted only once the sample is in an entry. dropLooseSample relies on this: it returns
    // samples without lowering the counter.
    ++queue->allocatedSampleCount;
    queue->statistics->currentSamples = queue->allocatedSampleCount;
    if (queue->statistics->currentSamples > queue->statistics->peakSamples) {
        queue->statistics->peakSamples = queue->statistics->currentSamples;
    }
    return true;
}

// A pool sample, cleared, of the entry, with its batch information read. NULL (logged) on failure.
PRESPsReaderQueueSample *newBatchSample(Store *store, PRESPsReaderQueueEntry *entry, int32_t *serializedSize,
                                        bool originalWriterInfo) {
    PRESPsReaderQueue *queue = store->queue;
    auto *sample = static_cast<PRESPsReaderQueueSample *>(REDAFastBufferPool_getBuffer(queue->samplePool));
    if (sample == NULL) {
        if (store->reason != NULL) {
            *store->reason = 2;
        }
        logError(STORE_METHOD, &QAVLOG_GET_FAILURE_s, "sample");
        return NULL;
    }
    std::memset(sample, 0, sizeof(*sample));
    // The list is initialized after the memset, which would otherwise wipe it.
    REDAInlineList_init(&sample->filterMemberNodes);
    sample->entry = entry;
    sample->sampleState = PRES_NOT_READ_SAMPLE_STATE;
    // A negative value means that no position is remembered; storeBatchSampleData then reads from
    // where the data stream stands.
    sample->serializedData = -1;
    sample->filterResult = entry->writerFilterResult;
    // The previous sample's number and time are handed in through the sample itself, and
    // storeBatchSampleInfo turns them into this one's.
    sample->sn = store->lastSn;
    sample->sourceTimestamp = store->lastTimestamp;
    sample->hasSourceTimestamp = store->lastHasTimestamp;
    if (!PRESPsReaderQueue_storeBatchSampleInfo(queue, sample, serializedSize, entry, store->received)) {
        // The buffer can go straight back to the pool, since no data was taken from the type
        // plug-in yet.
        REDAFastBufferPool_returnBuffer(queue->samplePool, sample);
        logError(STORE_METHOD, &QAVLOG_ANY_FAILURE_s, "store batch sample info");
        return NULL;
    }
    // Remembered before anyone decides whether to keep the sample, so a dropped one still moves
    // the numbering on. If samples 10, 11 and 12 arrive and 11 is dropped, 12 is still computed
    // from 11.
    store->lastSn = sample->sn;
    store->lastTimestamp = sample->sourceTimestamp;
    store->lastHasTimestamp = sample->hasSourceTimestamp;
    // Overrides what storeBatchSampleInfo set, since the DATA's inline QoS speaks for the whole
    // batch.
    if (originalWriterInfo) {
        sample->originalWriterGuid = entry->originalWriterGuid;
        sample->originalSn = entry->originalSn;
    }
    return sample;
}

// A sample that never joined an entry goes back with its data.
void dropLooseSample(PRESPsReaderQueue *queue, PRESPsReaderQueueSample *sample) {
    // The hasData test matters: a sample without data may point at the queue's sharedSample, which
    // must not be handed to the plug-in.
    if (sample->hasData && sample->data != NULL && queue->typePlugin->returnSample != NULL) {
        queue->typePlugin->returnSample(queue->endpointData, sample->data, sample->dataHandle);
    }
    REDAFastBufferPool_returnBuffer(queue->samplePool, sample);
}

// Step 3 of a batch sample: its data deserialized now, or its position remembered for later.
bool storeBatchSampleData(Store *store, PRESPsReaderQueueEntry *entry, PRESPsReaderQueueSample *sample,
                          int32_t serializedSize) {
    PRESPsReaderQueue *queue = store->queue;
    QAVCdrStream *data = queue->dataStream;
    if (!store->deserialize) {
        // The offset is taken before the stream moves past the sample. It counts from the start of
        // the payload, so it stays usable when storeSampleToEntry points the stream at the same
        // message again.
        sample->serializedData = QAVCdrStream_getCurrentPositionOffset(data);
        return serializedSize <= QAVCdrStream_getRemainder(data) &&
               QAVCdrStream_incrementCurrentPosition(data, serializedSize);
    }
    if (sample->hasData && sample->data == NULL) {
        sample->data = queue->typePlugin->getSample != NULL
                           ? queue->typePlugin->getSample(queue->endpointData, &sample->dataHandle)
                           : NULL;
        if (sample->data == NULL) {
            return false;
        }
    }
    // Nothing to read: a sample with data keeps the one the plug-in supplied, and one without data
    // stops here as well.
    if (serializedSize == 0) {
        return true;
    }
    // The second pass seeks to the remembered place instead of trusting the stream, because
    // samples dropped in the first pass have left the list and their octets are still in the
    // payload.
    if (sample->serializedData >= 0 && !QAVCdrStream_setCurrentPositionOffset(data, sample->serializedData)) {
        return false;
    }
    return PRESPsReaderQueue_storeSampleData(queue, entry, sample, serializedSize) != 0;
}

// The batch's data starts with one encapsulation header for all its samples.
bool readBatchEncapsulation(PRESPsReaderQueue *queue) {
    return PRESReaderQueue_readBatchEncapsulation(queue->dataStream);
}

// With create it reads sample infos until their stream is empty; without, it walks the samples
// already in the entries. Both ways share the data, duplicate and counting steps. A return of 0
// means the list has been emptied.
int storeBatch(Store *store) {
    PRESPsReaderQueue *queue = store->queue;
    COMMENDReceivedSample *received = store->received;
    const MIGGeneratorSample &message = received->sample;
    QAVCdrStream *infos = queue->batchInfoStream;
    PRESPsReaderQueueEntry *current = NULL;
    // Points one sample ahead of the one being handled.
    REDAInlineListNode *walked = NULL;  // without create: the next sample of the list
    if (store->create) {
        current = PRESPsReaderQueue_getQueueEntry(queue, store->reason, 0, 0, 0);
        if (current == NULL) {
            return failStore(store, &QAVLOG_GET_FAILURE_s, "entry");
        }
        // In the list at once, so that each failure from here on releases it with the others.
        REDAInlineList_addNodeToBack(store->entries, &current->node);
        if (!PRESPsReaderQueue_storeInlineQos(received, queue, current, store->writerQueue)) {
            return failStore(store, &QAVLOG_ANY_FAILURE_s, "store inline qos");
        }
        PRESReaderQueue_pointStream(infos, message.sampleInfo, message.flags);
        // Leaves the data stream at the first sample's octets, so it has to come before any sample
        // is stored.
        if (!readBatchEncapsulation(queue)) {
            return failStore(store, &QAVLOG_ANY_FAILURE_s, "deserialize batch encapsulation header");
        }
        fillEntry(store, current);
    } else {
        REDAInlineListNode *first = REDAInlineList_getFirst(store->entries);
        // If the first pass kept nothing, there is nothing left to do, and unlike in storeData
        // that is no failure.
        if (first == NULL) {
            return 1;
        }
        // The samples' byte order is the encapsulation's, not the submessage's: read it again.
        if (!readBatchEncapsulation(queue)) {
            return failStore(store, &QAVLOG_ANY_FAILURE_s, "deserialize batch encapsulation header");
        }
        current = REDAInlineListNode_getRecord<PRESPsReaderQueueEntry>(first);
        walked = REDAInlineList_getFirst(&current->samples);
    }
    // The DATA's own original writer info (its inline QoS set originalSn) names every sample's.
    const bool originalWriterInfo =
        store->create && REDASequenceNumber_compare(&current->originalSn, &REDA_SEQUENCE_NUMBER_UNKNOWN) != 0;
    // With create, each turn must consume one sample info, which newBatchSample does or fails;
    // that is what ends the loop.
    while (store->create ? QAVCdrStream_getRemainder(infos) > 0 : current != NULL) {
        PRESPsReaderQueueSample *sample = NULL;
        int32_t serializedSize = 0;
        if (store->create) {
            sample = newBatchSample(store, current, &serializedSize, originalWriterInfo);
            if (sample == NULL) {
                // newBatchSample has already logged the cause and given its buffer back, so only
                // the list remains to be released.
                PRESPsReaderQueue_returnEntryList(queue, store->entries, NULL, NULL);
                return 0;
            }
        } else {
            // Moves on to the next entry when the current run is used up, skipping entries without
            // samples; the end of the list is the normal way out of the second pass.
            while (walked == NULL) {
                REDAInlineListNode *next = REDAInlineListNode_getNext(&current->node);
                current = next != NULL ? REDAInlineListNode_getRecord<PRESPsReaderQueueEntry>(next) : NULL;
                if (current == NULL) {
                    return 1;
                }
                walked = REDAInlineList_getFirst(&current->samples);
            }
            sample = REDAInlineListNode_getRecord<PRESPsReaderQueueSample>(walked);
            walked = REDAInlineListNode_getNext(walked);
            serializedSize = sample->serializedSize;
        }
        // Data is stored before the duplicate check because this also moves the stream past the
        // sample; skipping it for a duplicate would make the next sample start at the wrong
        // octets. A sample already marked as dropped by its info has size 0, so there is nothing
        // to move past.
        if (!sample->drop && !storeBatchSampleData(store, sample->entry != NULL ? sample->entry : current,
                                                   sample, serializedSize)) {
            // In this pass the sample is in no entry yet, so failStore would not find it. In the
            // second pass it is linked and goes with its entry.
            if (store->create) {
                dropLooseSample(queue, sample);
            }
            return failStore(store, &QAVLOG_ANY_FAILURE_s, "store sample data");
        }
        bool duplicate = false;
        PRESReaderQueueVirtualWriter *record = NULL;
        if (!isDuplicate(store, sample, &duplicate, &record)) {
            if (store->create) {
                dropLooseSample(queue, sample);
            }
            return failStore(store, &QAVLOG_ANY_FAILURE_s, "find virtual writer entry");
        }
        // In the second pass a dropped or duplicate sample stays in its entry and is merely left
        // out of the count; its drop mark remains for later steps to see.
        if (!store->create) {
            if (record != NULL) {
                sample->entry->virtualWriterRecord = record;
            }
            if (!duplicate && !sample->drop) {
                countSample(store);
            }
            continue;
        }
        if (sample->drop || duplicate) {
            dropLooseSample(queue, sample);
            continue;
        }
        // May replace current by a new run. The record is therefore stored only afterwards, so
        // that it lands in the entry the sample really joined.
        if (!placeSample(store, &current, sample)) {
            dropLooseSample(queue, sample);
            return failStore(store, &QAVLOG_GET_FAILURE_s, "entry");
        }
        if (record != NULL) {
            current->virtualWriterRecord = record;
        }
        countSample(store);
    }
    // Only the batch's first entry can be empty, when no sample was kept, because a new run is
    // opened together with its first sample. Returning it leaves the list empty and the result
    // still 1.
    if (current != NULL && REDAInlineList_getSize(&current->samples) == 0) {
        REDAInlineList_removeNode(store->entries, &current->node);
        PRESPsReaderQueue_returnQueueEntry(current, queue);
    }
    return 1;
}

}  // namespace

// ---- operations ----

void PRESPsReaderQueue_returnEntryList(PRESPsReaderQueue *queue, REDAInlineList *list,
                                       PRESPsReaderQueueEntry *first,
                                       PRESPsReaderQueueRemoteWriterQueue *writerQueue) {
    // With first given, only that entry and those behind it are returned and the earlier ones stay
    // in the list. With NULL the whole list goes.
    REDAInlineListNode *node = first != NULL ? &first->node : REDAInlineList_getFirst(list);
    while (node != NULL) {
        // Read before the node is removed and its entry handed back.
        REDAInlineListNode *next = REDAInlineListNode_getNext(node);
        auto *entry = REDAInlineListNode_getRecord<PRESPsReaderQueueEntry>(node);
        REDAInlineList_removeNode(list, node);
        if (writerQueue != NULL) {
            REDASkiplistNode *pending = REDASkiplist_findNodeEA(&writerQueue->pendingEntries, entry);
            // The skiplist is searched by comparison, so it may find a different entry that
            // compares equal. Checking userData makes sure that only this very entry is taken out;
            // leaving it in would keep a pointer to a returned entry.
            if (pending != NULL && pending->userData == entry) {
                REDASkiplist_deleteNode(&writerQueue->pendingEntries,
                                        REDASkiplist_removeNodeEA(&writerQueue->pendingEntries, entry));
            }
        }
        PRESPsReaderQueue_returnQueueEntry(entry, queue);
        node = next;
    }
}

// Fills the entry's fields from the inline QoS and the received sample. A result of 0 makes the
// caller refuse the message; except for the early return, the entry's fields are still filled in.
int PRESPsReaderQueue_storeInlineQos(COMMENDReceivedSample *received, PRESPsReaderQueue *queue,
                                     PRESPsReaderQueueEntry *entry,
                                     PRESPsReaderQueueRemoteWriterQueue *writerQueue) {
    const MIGGeneratorSample &message = received->sample;
    PRESInlineQosValues values{};
    values.coherentSetSn = received->coherentSetSequenceNumber;
    int result = 1;
    if ((message.flags & FLAG_INLINE_QOS) != 0 && message.inlineQos.pointer != NULL) {
        // A length that does not fit 32 signed bits can hold no sentinel we could reach.
        const int32_t length =
            message.inlineQos.length <= 0x7fffffffu ? (int32_t)message.inlineQos.length : 0;
        const PRESContentFilterPolicy *filter = queue->contentFilter;
        // The signature is passed only while the reader has an active filter, since a writer's
        // filter result can be matched to it only by that signature.
        const PRESInlineQosReader reader = {false,
                                            filter != NULL && filter->doFilter ? filter->signature : NULL};
        const PRESInlineQosReadResult read = PRESInlineQos_read(
            &values, reader, reinterpret_cast<const unsigned char *>(message.inlineQos.pointer), length,
            (message.flags & FLAG_LITTLE_ENDIAN) == 0);
        // Returns before anything is written to the entry; the caller releases it in any case.
        if (read == PRES_INLINE_QOS_READ_DROP) {
            return 0;
        }
        // Without a sentinel what was read is kept and the DATA refused by the caller.
        result = read == PRES_INLINE_QOS_READ_OK ? 1 : 0;
    }
    entry->inlineQosMask = values.presence;
    const PRESReaderQueueInlineQosEntry target = {&entry->lifespan, &entry->writerFilterResult,
                                                  &entry->originalWriterGuid, &entry->originalSn};
    if (PRESReaderQueue_applyInlineQos(&values, received, &target,
                                       writerQueue != NULL ? &writerQueue->lifespan : NULL)) {
        // Expiration walks run only when this is set, so a lifespan met for the first time has to
        // switch them on.
        queue->expirationInUse = 1;
    }
    entry->coherentSetSn = received->coherentSetSequenceNumber;
    // Done after the inline QoS was applied, so an original writer named there takes precedence
    // over the sending writer's virtual GUID.
    if (guidIsZero(entry->originalWriterGuid) && writerQueue != NULL) {
        entry->originalWriterGuid = writerQueue->virtualWriterGuid;
    }
    entry->directedToReader = PRESReaderQueue_isDirectedTo(received, &queue->property.guid) ? 1 : 0;
    return result;
}

int PRESPsReaderQueue_storeBatchSampleInfo(PRESPsReaderQueue *queue, PRESPsReaderQueueSample *sample,
                                           int32_t *serializedSize, PRESPsReaderQueueEntry *entry,
                                           const COMMENDReceivedSample *received) {
    PRESReaderQueueBatchSampleInfo info;
    if (!PRESReaderQueue_readBatchSampleInfo(&info, queue->batchInfoStream, false)) {
        logError(INFO_METHOD, &QAVLOG_ANY_FAILURE_s, "deserialize batch sample info");
        return 0;
    }
    // The caller leaves the previous sample's sequence number and time in the sample (zero
    // sequence number: this is the first), so that a dropped sample still counts.
    const bool first = sample->sn.high == 0 && sample->sn.low == 0;
    // A time in the info wins. Without one, the batch's first sample takes the message's time, and
    // a later one keeps the previous sample's, which is already in place.
    if ((info.flags & PRES_READER_QUEUE_INFO_TIME) != 0) {
        sample->sourceTimestamp = info.sourceTime;
        sample->hasSourceTimestamp = 1;
    } else if (first) {
        sample->sourceTimestamp = received->sample.sourceTimestamp;
        sample->hasSourceTimestamp = received->sample.timestampValid != 0;
    }
    *serializedSize = 0;
    // Such a sample takes its number in the batch but carries nothing, so its size stays 0 and the
    // data stream does not move for it.
    if ((info.flags & PRES_READER_QUEUE_INFO_NO_PAYLOAD) != 0) {
        sample->drop = 1;
        sample->hasData = 0;
    } else if ((info.flags & PRES_READER_QUEUE_INFO_DATA) != 0) {
        sample->hasData = 1;
        *serializedSize = info.serializedLength;
    } else {
        // Data is not expected, so the sample borrows the queue's shared one. hasData stays 0,
        // which keeps it from being returned to the plug-in.
        sample->data = queue->sharedSample;
    }
    // The serialized size is bounded by what is left of the batch's data.
    if (*serializedSize > QAVCdrStream_getRemainder(queue->dataStream)) {
        logError(INFO_METHOD, &QAVLOG_ANY_FAILURE_s, "deserialize batch sample info");
        return 0;
    }
    sample->serializedSize = *serializedSize;
    // The offset counts from the previous sample, not from the start of the batch: a first number
    // of 100 followed by offsets 1 and 3 gives 100, 101 and 104. The first sample's own offset is
    // not used.
    if (!first) {
        REDASequenceNumber offset{};
        REDASequenceNumber_fromInt64(&offset, (int64_t)info.snOffset);
        const REDASequenceNumber previous = sample->sn;
        REDASequenceNumber_add(&sample->sn, &previous, &offset);
    } else {
        sample->sn = received->firstSampleSequenceNumber;
    }
    // By default the sample is its sender's own, with its own number; original writer info in the
    // sample's info replaces both values.
    sample->originalWriterGuid = entry->virtualWriterGuid;
    sample->originalSn = sample->sn;
    if (info.values.originalWriterInfoPresent) {
        sample->originalWriterGuid = info.values.originalWriterGuid;
        sample->originalSn = info.values.originalWriterSn;
    }
    return 1;
}

// Expects the data stream at the start of the sample. Returns 0 for a size that does not fit or an
// encapsulation the filters cannot open; a sample the type cannot read still gives 1, with drop
// set.
int PRESPsReaderQueue_storeSampleData(PRESPsReaderQueue *queue, PRESPsReaderQueueEntry *entry,
                                      PRESPsReaderQueueSample *sample, int32_t serializedSize) {
    QAVCdrStream *data = queue->dataStream;
    if (serializedSize < 0 || serializedSize > QAVCdrStream_getRemainder(data)) {
        logError(DATA_METHOD, &QAVLOG_ANY_FAILURE_s, "deserialize");
        return 0;
    }
    const bool serializedMode = serializedFilterMode(queue);
    // Filtering runs first and on copies of the stream, so deserialization below still starts at
    // the sample's first octet.
    if (serializedMode && !filterSerializedSample(queue, entry, sample, serializedSize)) {
        return 0;
    }
    // Filtered out by the writer: the sample will be dropped, so it is never deserialized.
    if (!(serializedMode && entry->writerFilterResult == PRES_PS_READER_QUEUE_FILTER_FAILED)) {
        const PRESReaderQueueSampleReading reading = sampleReading(queue);
        bool dropped = false;
        if (!PRESReaderQueue_deserializeSample(&reading, queue->typePlugin->deserialize, data, serializedSize,
                                               sample == &entry->firstSample, &sample->data, &dropped)) {
            // The writer's data does not fit this reader's type: the sample is never delivered, but
            // it is dropped as the plug-in's own drops are, so that a reliable writer's later
            // samples are not held back behind it (nor is it asked for again and logged per repair).
            PRESPsReaderQueue_logIf(QAVLog_LEVEL_ERROR, DATA_METHOD, &PRES_LOG_UNDESERIALIZABLE_SAMPLE_xxxxd,
                                    entry->writerGuid.prefix.hostId, entry->writerGuid.prefix.appId,
                                    entry->writerGuid.prefix.instanceId, entry->writerGuid.objectId,
                                    static_cast<int>(sample->sn.low));
            dropped = true;
        }
        if (dropped) {
            sample->drop = 1;
        }
    }
    // Runs for kept, dropped and undeserialized samples alike, so that a batch's next sample is
    // looked for behind this one.
    QAVCdrStream_incrementCurrentPosition(data, serializedSize);
    return 1;
}

// Returns 1 also when everything was dropped or a duplicate, so the caller must look at count or
// the list to learn whether something was kept. On 0 the list has been emptied, even of entries
// from an earlier call. A second pass needs the same received message as the first, because
// remembered data positions refer to its payload.
int PRESPsReaderQueue_storeSampleToEntry(PRESPsReaderQueue *queue, int32_t *reason, int32_t *count,
                                         REDAInlineList *entries,
                                         PRESPsReaderQueueRemoteWriterQueue *writerQueue,
                                         COMMENDReceivedSample *received, int32_t ownershipStrength,
                                         int batch, int checkVirtualWriters, int create, int deserialize) {
    Store store{queue,
                reason,
                count,
                entries,
                writerQueue,
                received,
                ownershipStrength,
                checkVirtualWriters,
                create,
                deserialize,
                REDA_SEQUENCE_NUMBER_ZERO,
                QAVClockTime{},
                0};
    const MIGGeneratorSample &message = received->sample;
    // Also without create: the first pass left the stream where its last sample ended.
    PRESReaderQueue_pointStream(queue->dataStream, message.receivedPayload, message.flags);
    // A batch without sample infos cannot be split into samples, so it is refused before any entry
    // is made.
    if (batch && message.sampleInfo.pointer == NULL) {
        return failStore(&store, &QAVLOG_ANY_FAILURE_s, "store batch sample info");
    }
    if (batch) {
        if (!create) {
            PRESReaderQueue_pointStream(queue->batchInfoStream, message.sampleInfo, message.flags);
        }
        return storeBatch(&store);
    }
    return storeData(&store);
}
