// Entries of the keyed reader queue: taken from and given back to their pools, linked to their
// instance.
//
// An entry is counted (against max_samples) from the moment it is handed out with its embedded
// sample, so that the limit also covers what the remote-writer queues hold before delivery; the
// count falls only when the samples are given back. User samples come from the type plug-in and
// go back through it with the handle it gave; samples without payload share the queue's first
// scratch sample, which is never given back.
#include <cstddef>
#include <cstring>

#include "platform/reda/fast_buffer_pool.h"
#include "pres/reader/cst_reader_collator_log.h"
#include "pres/reader/cst_reader_collator_records.h"
#include "wire/cdr/type_plugin.h"

namespace {

const char *const GET_METHOD = "PRESCstReaderCollator_getCollatorEntry";
const char *const ADD_METHOD = "PRESCstReaderCollator_addEntryToInstance";

constexpr REDASequenceNumber NO_COHERENT_SET = {-1, 0xffffffff};

// The embedded sample: NOT_READ, everything else zero; its user sample as the flags say.
bool PRESCstReaderCollator_initEmbeddedSample(PRESCstReaderCollator *collator,
                                              PRESCstReaderCollatorEntry *entry, int hasData, int hasKey,
                                              int takeUserSample, int32_t *failReason) {
    PRESCstReaderCollatorSample *sample = &entry->firstSample;
    sample->entry = entry;
    sample->sampleState = PRES_NOT_READ_SAMPLE_STATE;
    if (hasData || hasKey) {
        if (takeUserSample) {
            const PRESTypePlugin *plugin = collator->typePlugin;
            sample->userSample = plugin->getSample != NULL
                                     ? plugin->getSample(collator->endpointData, &sample->userSampleHandle)
                                     : NULL;
            if (sample->userSample == NULL) {
                PRESCstReaderCollator_logIf(QAVLog_LEVEL_ERROR, GET_METHOD, &QAVLOG_CREATION_FAILURE_s,
                                            "userData");
                *failReason = PRES_CST_READER_COLLATOR_ENTRY_OUT_OF_RESOURCES;
                return false;
            }
        }
        if (hasData) {
            sample->hasSerializedData = entry->hasData = 1;
        } else {
            sample->hasSerializedKey = entry->hasKey = 1;
        }
    } else {
        if (collator->scratchSample == NULL) {
            PRESCstReaderCollator_logIf(QAVLog_LEVEL_ERROR, GET_METHOD, &QAVLOG_GET_FAILURE_s,
                                        "shared userData");
            *failReason = PRES_CST_READER_COLLATOR_ENTRY_OUT_OF_RESOURCES;
            return false;
        }
        sample->userSample = collator->scratchSample;
    }
    REDAInlineList_addNodeToBack(&entry->samples, &sample->node);
    return true;
}

// Gives back the user sample of a sample that carries data or a key (not the shared scratch).
void PRESCstReaderCollator_returnUserSample(PRESCstReaderCollator *collator,
                                            PRESCstReaderCollatorSample *sample) {
    if ((sample->hasSerializedData || sample->hasSerializedKey) && sample->userSample != NULL &&
        sample->userSample != collator->scratchSample) {
        collator->typePlugin->returnSample(collator->endpointData, sample->userSample,
                                           sample->userSampleHandle);
    }
    sample->userSample = NULL;
}

}  // namespace

void PRESCstReaderCollator_countSampleIn(PRESCstReaderCollator *collator) {
    ++collator->sampleCount;
    PRESCstReaderCollatorStatistics *statistics = collator->statistics;
    statistics->currentSamples = collator->sampleCount;
    if (statistics->peakSamples < statistics->currentSamples) {
        statistics->peakSamples = statistics->currentSamples;
    }
}

void PRESCstReaderCollator_countSampleOut(PRESCstReaderCollator *collator) {
    --collator->sampleCount;
    collator->statistics->currentSamples = collator->sampleCount;
}

void PRESCstReaderCollator_holdAsNotAlive(PRESCstReaderCollator *collator,
                                          PRESCstReaderCollatorEntry *entry) {
    if (entry->counted) {
        const int32_t samples = REDAInlineList_getSize(&entry->samples);
        entry->counted = 0;
        collator->sampleCount -= samples;
        collator->countedSamples -= samples;
        collator->statistics->currentSamples = collator->sampleCount;
    }
    if (!entry->countedNotAlive) {
        entry->countedNotAlive = 1;
        ++collator->notAliveSampleCount;
    }
}

namespace {

// An entry all zero but for the embedded sample's extra virtual writers, which are read only
// below their count, and the fields from coherentSetSn on, which getCollatorEntry gives their
// values at once: every received DATA takes an entry. All zero is also an empty list
// (REDAInlineList_init) for the entry's samples and the embedded sample's query members.
void PRESCstReaderCollator_clearEntry(PRESCstReaderCollatorEntry *entry) {
    using Sample = PRESCstReaderCollatorSample;
    using Entry = PRESCstReaderCollatorEntry;
    constexpr size_t extrasBegin = offsetof(Entry, firstSample) + offsetof(Sample, extraVirtualWriters);
    constexpr size_t extrasEnd = extrasBegin + sizeof(Sample::extraVirtualWriters);
    constexpr size_t givenBegin = offsetof(Entry, coherentSetSn);
    static_assert(offsetof(Sample, extraVirtualWriterCount) < offsetof(Sample, extraVirtualWriters),
                  "the count is cleared with the part before the extra virtual writers");
    static_assert(offsetof(Entry, directedToThisReader) > givenBegin &&
                      offsetof(Entry, lifespan) > givenBegin &&
                      offsetof(Entry, expirationTime) > givenBegin &&
                      offsetof(Entry, expirationTime) + sizeof(QAVClockTime) == sizeof(Entry),
                  "only the fields given at once lie past the clear");
    unsigned char *bytes = reinterpret_cast<unsigned char *>(entry);
    std::memset(bytes, 0, extrasBegin);
    std::memset(bytes + extrasEnd, 0, givenBegin - extrasEnd);
}

}  // namespace

PRESCstReaderCollatorEntry *PRESCstReaderCollator_getCollatorEntry(PRESCstReaderCollator *collator,
                                                                   int32_t *failReason,
                                                                   int withEmbeddedSample, int hasData,
                                                                   int hasKey, int takeUserSample,
                                                                   int counted) {
    if (counted && collator->maxSamples >= 0 &&
        collator->sampleCount + collator->notAliveSampleCount >= collator->maxSamples) {
        *failReason = PRES_CST_READER_COLLATOR_ENTRY_LIMIT;
        return NULL;
    }
    PRESCstReaderCollatorEntry *entry =
        static_cast<PRESCstReaderCollatorEntry *>(REDAFastBufferPool_getBuffer(collator->entryPool));
    if (entry == NULL) {
        PRESCstReaderCollator_logIf(QAVLog_LEVEL_ERROR, GET_METHOD, &QAVLOG_CREATION_FAILURE_s, "entry");
        *failReason = PRES_CST_READER_COLLATOR_ENTRY_OUT_OF_RESOURCES;
        return NULL;
    }
    PRESCstReaderCollator_clearEntry(entry);
    entry->coherentSetSn = NO_COHERENT_SET;
    entry->directedToThisReader = 1;
    entry->lifespan = QAVClockTime_INFINITE;
    entry->expirationTime = QAVClockTime_INFINITE;
    if (withEmbeddedSample && !PRESCstReaderCollator_initEmbeddedSample(collator, entry, hasData, hasKey,
                                                                        takeUserSample, failReason)) {
        REDAFastBufferPool_returnBuffer(collator->entryPool, entry);
        return NULL;
    }
    entry->keyHash.length = 16;
    if (counted) {
        entry->counted = 1;
        if (withEmbeddedSample) {
            PRESCstReaderCollator_countSampleIn(collator);
        }
    }
    return entry;
}

void PRESCstReaderCollator_returnCollatorEntry(PRESCstReaderCollatorEntry *entry,
                                               PRESCstReaderCollator *collator) {
    // A withdrawn entry may still wait on the deferred list, or be linked in a caller's list.
    if (REDAInlineListNode_isLinked(&entry->node)) {
        REDAInlineList_removeNode(entry->node.list, &entry->node);
    }
    REDAInlineListNode *node;
    while ((node = REDAInlineList_getFirst(&entry->samples)) != NULL) {
        PRESCstReaderCollatorSample *sample = REDAInlineListNode_getRecord<PRESCstReaderCollatorSample>(node);
        REDAInlineList_removeNode(&entry->samples, node);
        PRESCstReaderCollator_returnUserSample(collator, sample);
        if (entry->counted) {
            PRESCstReaderCollator_countSampleOut(collator);
        }
        if (sample != &entry->firstSample) {
            REDAFastBufferPool_returnBuffer(collator->samplePool, sample);
        }
    }
    if (entry->countedNotAlive) {
        --collator->notAliveSampleCount;
    }
    if (entry->virtualWriter != NULL && entry->virtualWriter->writerQueues <= 0) {
        collator->forgetPending = 1;  // the entry may have kept a departed writer's record
    }
    REDAFastBufferPool_returnBuffer(collator->entryPool, entry);
}

PRESCstReaderCollatorEntry *PRESCstReaderCollator_addEntryToInstance(PRESCstReaderCollatorEntry *entry,
                                                                     PRESCstReaderCollator *collator,
                                                                     PRESCstReaderCollatorInstance *instance,
                                                                     int32_t *failReason, int checkLimit) {
    const int32_t limit = collator->property.maxSamplesPerInstance;
    if (checkLimit && limit >= 0 &&
        (instance->countedSampleCount < 0 || instance->countedSampleCount >= limit)) {
        PRESCstReaderCollator_logIf(QAVLog_LEVEL_WARNING, ADD_METHOD, &PRES_LOG_EXCEEDED_MAX_s,
                                    "entriesPerInstance");
        *failReason = PRES_CST_READER_COLLATOR_ENTRY_LIMIT;
        return NULL;
    }
    REDAInlineList_addNodeToBack(&instance->entries, &entry->node);
    entry->instance = instance;
    if (REDAInlineList_getSize(&instance->entries) == 1) {
        REDAInlineList_addNodeToBack(&collator->instancesWithEntries, &instance->node);
    }
    return entry;
}

void PRESCstReaderCollator_returnCollatorEntries(PRESCstReaderCollator *collator, REDAInlineList *entries,
                                                 PRESCstReaderCollatorEntry *first, REDASkiplist *skiplist) {
    REDAInlineListNode *node = first != NULL ? &first->node : REDAInlineList_getFirst(entries);
    while (node != NULL) {
        REDAInlineListNode *next = REDAInlineListNode_getNext(node);
        PRESCstReaderCollatorEntry *entry = REDAInlineListNode_getRecord<PRESCstReaderCollatorEntry>(node);
        REDAInlineList_removeNode(entries, node);
        if (skiplist != NULL) {
            REDASkiplist_deleteNode(skiplist, REDASkiplist_removeNodeEA(skiplist, entry));
        }
        PRESCstReaderCollator_returnCollatorEntry(entry, collator);
        node = next;
    }
}
