// The in-memory history's table, the creation and destruction of a history, the operations
// that only read or set a value, and the small helpers every part of the history shares.
//
// Creation is all or nothing: every step that fails undoes what the steps before it built,
// through destroy_history once the instance index exists.

#include "writer_history/memory/memory_plugin.h"

#include <cstddef>
#include <cstring>

#include "platform/log/common_messages.h"
#include "platform/osapi/heap.h"
#include "platform/reda/fast_buffer_pool.h"
#include "writer_history/common/comparators.h"
#include "writer_history/memory/memory_history.h"
#include "writer_history/session/session_manager.h"

// Builds the function table through which a data writer uses its in-memory history, and implements
// the creation, teardown, simple queries and setters behind it.
// VORN_WriterHistory_MemoryPlugin_create fills the table; createHistory then builds one record
// owning the instance index, pools, lists and session manager, and later operations receive that
// record back as an opaque handle. Entries and instances sit in the record's lists through nodes
// embedded in them, so helpers near the end turn a node back into its owner. Teardown has a fixed
// order: instances, loans, entries, session manager, pools and finally the record, because the
// early stages hand memory back to pools that go later.
const char *const WRITERHISTORY_MEMORY_PLUGIN_NAME = "dds.data_writer.history.memory_plugin.builtin";

namespace {

// Shared by createHistory and the helpers it calls, so a failure deep inside a helper is logged
// under the operation the caller actually invoked.
const char *const CREATE_HISTORY_METHOD = "WriterHistoryMemoryPlugin_createHistory";

// Sizes and counts are multiplied in 64 bits and narrowed here, so a product that does not fit
// saturates instead of wrapping to a negative size: 3,000,000,000 becomes INT32_MAX,
// 2,147,483,647.
int32_t WriterHistoryMemoryPlugin_clamp(int64_t value) {
    return value > INT32_MAX ? INT32_MAX : (value < INT32_MIN ? INT32_MIN : (int32_t)value);
}

// The pools want at least one buffer at start, never fewer at most than at start, and growth
// whenever the maximum lies above the start.
REDAFastBufferPoolProperty WriterHistoryMemoryPlugin_poolProperty(int64_t initial, int64_t maximal,
                                                                  int32_t increment) {
    // Starts from the library's default property and changes only the growth part, so the other
    // settings keep their defaults.
    REDAFastBufferPoolProperty property = REDAFastBufferPoolProperty_DEFAULT;
    property.growth.initial = WriterHistoryMemoryPlugin_clamp(initial < 1 ? 1 : initial);
    // A negative maximum means no limit and is normalised to -1. The next test relies on this,
    // since it raises only maxima of zero or more to the initial count: initial 10 with maximal 5
    // becomes 10 and 10, while initial 10 with maximal -1 stays unlimited.
    property.growth.maximal = maximal < 0 ? -1 : WriterHistoryMemoryPlugin_clamp(maximal);
    if (property.growth.maximal >= 0 && property.growth.maximal < property.growth.initial) {
        property.growth.maximal = property.growth.initial;
    }
    property.growth.increment = increment;
    // An increment of 0 would contradict a maximum above the start, so it is replaced by -1.
    // Initial 0, maximal -1, increment 0 thus ends as 1, -1, -1; initial 4, maximal 4, increment 0
    // keeps its 0, as that pool has no room to grow.
    if (increment == 0 && property.growth.maximal != property.growth.initial) {
        property.growth.increment = -1;
    }
    return property;
}

// Carries the configured maximum over into the pool, unlike the session array, session sample and
// instance pools below, which pass -1 and may grow beyond the configured limit.
REDAFastBufferPoolProperty WriterHistoryMemoryPlugin_growth(const WriterHistoryAllocationSettings *settings) {
    return WriterHistoryMemoryPlugin_poolProperty(settings->initial, settings->maximal, settings->increment);
}

// Raises a size or alignment below 1 to 1, so a zero from the configuration still yields a valid
// request. The failure is logged here with the pool's name; callers only test for null and must
// not log it a second time.
REDAFastBufferPool *WriterHistoryMemoryPlugin_newPool(int32_t size, int32_t alignment,
                                                      const REDAFastBufferPoolProperty *property,
                                                      const char *name) {
    REDAFastBufferPool *pool =
        REDAFastBufferPool_new(size < 1 ? 1 : size, alignment < 1 ? 1 : alignment, property);
    if (pool == nullptr) {
        WriterHistoryMemoryPlugin_logError(CREATE_HISTORY_METHOD, &QAVLOG_CREATION_FAILURE_s, name);
    }
    return pool;
}

// The smallest n >= 1 with 2^n >= maxInstances, at most 31; 31 without a limit.
uint8_t WriterHistoryMemoryPlugin_skiplistLevels(int32_t maxInstances) {
    if (maxInstances < 1) {
        return REDASkiplist_LEVEL_LIMIT;
    }
    uint8_t levels = 1;
    // Stops at the first power of two that reaches the limit. For 1000 instances 2^9 = 512 is too
    // small and 2^10 = 1024 is enough, so the result is 10; limits of 1 and 2 both give 1, and 3
    // gives 2.
    while (levels < REDASkiplist_LEVEL_LIMIT && ((int64_t)1 << levels) < maxInstances) {
        ++levels;
    }
    return levels;
}

// Checks what the creation steps later take for granted: at least one session and one
// encapsulation, the three per-encapsulation arrays present, and session ids that can be used as
// array indexes. It runs before anything is allocated, so a rejected property needs no undoing.
bool WriterHistoryMemoryPlugin_propertyIsValid(const WriterHistoryProperty *property) {
    if (property->sessionCount < 1 || property->encapsulationCount < 1 ||
        property->encapsulations == nullptr || property->maxSampleSizes == nullptr ||
        property->maxKeySizes == nullptr) {
        return false;
    }
    // The ids are later copied into an array with room for sessionCount elements, so a larger
    // count would write past its end. A null id array is accepted as long as the count is 0.
    if (property->nonCacheableSessionCount < 0 ||
        property->nonCacheableSessionCount > property->sessionCount ||
        (property->nonCacheableSessionCount > 0 && property->nonCacheableSessionIds == nullptr)) {
        return false;
    }
    // Each id becomes an index into nonCacheableSessionIdsMap, which has sessionCount elements;
    // with 4 sessions the accepted ids are 0 to 3. A duplicate id passes and merely marks the same
    // session twice.
    for (int32_t i = 0; i < property->nonCacheableSessionCount; ++i) {
        if (property->nonCacheableSessionIds[i] < 0 ||
            property->nonCacheableSessionIds[i] >= property->sessionCount) {
            return false;
        }
    }
    // Depth matters only when the history keeps the last samples; for another history kind the
    // value is not looked at.
    if (property->historyKind == WRITERHISTORY_HISTORY_KIND_KEEP_LAST && property->historyDepth < 1) {
        return false;
    }
    return !property->batching || property->batchMaxSamples >= 0;
}

// Translates the history's configuration into the one the session manager is built from. It reads
// history->property and history->callbacks, so createHistory must fill both before calling it.
void WriterHistoryMemoryPlugin_buildSessionManagerProperty(WriterHistoryMemoryHistory *history,
                                                           WriterHistorySessionManagerProperty *out) {
    const WriterHistoryProperty *property = &history->property;
    // The zeroing is needed by the code below: the search for the largest sample size and
    // alignment compares against the values already in out, and must start from 0.
    memset(out, 0, sizeof(*out));
    out->sessionCount = property->sessionCount;
    out->sampleSize = sizeof(WriterHistorySample);
    out->sampleAlignment = alignof(WriterHistorySample);
    // With batching a data buffer holds a whole batch, so its size comes from the batch limits and
    // the per-session sample counts come from the batch counts. Without batching a buffer holds
    // one sample and must fit the largest encapsulation.
    if (property->batching) {
        out->dataBufferSize = property->batchMaxDataBytes;
        out->dataBufferAlignment = property->batchDataAlignment;
        out->batchMetaDataBytes = property->batchMaxMetaDataBytes;
        out->batchMetaDataAlignment = property->batchMetaDataAlignment;
        out->samplesPerSession = {property->initialBatches, property->maxBatches, -1};
    } else {
        // Size and alignment are maximised independently, so the result may match no single
        // encapsulation. Sizes 100 and 200 with alignments 8 and 4 give a buffer of 200 aligned to
        // 8, which fits either of them.
        for (int32_t i = 0; i < property->encapsulationCount; ++i) {
            if (property->maxSampleSizes[i].size > out->dataBufferSize) {
                out->dataBufferSize = property->maxSampleSizes[i].size;
            }
            if (property->maxSampleSizes[i].alignment > out->dataBufferAlignment) {
                out->dataBufferAlignment = property->maxSampleSizes[i].alignment;
            }
        }
        out->samplesPerSession = {property->samples.initial, -1, -1};
    }
    // One WriterHistorySampleData per encapsulation, as a single array for each sample. The
    // product is formed in 64 bits and then clamped.
    out->serializedDataArraySize = WriterHistoryMemoryPlugin_clamp((int64_t)sizeof(WriterHistorySampleData) *
                                                                   property->encapsulationCount);
    out->serializedDataArrayAlignment = alignof(WriterHistorySampleData);
    out->inlineQosMaxSize = property->inlineQosMaxSize;
    out->inlineQosAlignment = property->inlineQosAlignment;
    out->batches = {property->initialBatches, property->maxBatches, property->reserved};
    out->batching = property->batching;
    out->batchMaxSamples = property->batchMaxSamples;
    out->minSampleKeepDuration = property->minSampleKeepDuration;
    out->maxSampleKeepDuration = property->maxSampleKeepDuration;
    out->adaptiveSampleKeepDuration = property->adaptiveSampleKeepDuration;
    out->sampleMinSeparation = property->sampleMinSeparation;
    // The limit on samples for the whole history, as opposed to samplesPerSession above, which is
    // left without a fixed maximum when there is no batching.
    out->maxSamples = property->samples.maximal;
    out->createBufferPool = history->callbacks.createBufferPool;
    out->destroyBufferPool = history->callbacks.destroyBufferPool;
    out->getBuffer = history->callbacks.getBuffer;
    out->returnBuffer = history->callbacks.returnBuffer;
    out->interchangeableBuffers = history->callbacks.interchangeableBuffers;
    // Points into the history record itself. The record must therefore stay at its address and
    // outlive the session manager, which is why destroyHistory deletes the manager before it frees
    // the record.
    out->callbacksRecord = &history->callbacks;
    out->encapsulationCount = property->encapsulationCount;
    // Passes on the pointer held in the property. Since createHistory copies the property member
    // by member, this is still the array the creator of the history supplied.
    out->encapsulations = property->encapsulations;
    out->maxKeySizes = property->maxKeySizes;
    out->cookieMaxLength = property->cookieMaxLength;
    out->unregisterCarriesKey = property->unregisterCarriesKey;
}

// Takes one array of sessionCount integers from sessionIdArrayPool, which must already exist. The
// content is not initialised here, so each caller fills or clears its array before use. Null means
// failure, already logged.
int32_t *WriterHistoryMemoryPlugin_takeSessionArray(WriterHistoryMemoryHistory *history, const char *name) {
    int32_t *array = static_cast<int32_t *>(REDAFastBufferPool_getBuffer(history->sessionIdArrayPool));
    if (array == nullptr) {
        WriterHistoryMemoryPlugin_logError(CREATE_HISTORY_METHOD, &QAVLOG_GET_FAILURE_s, name);
    }
    return array;
}

// Creation steps 9 to 13: session arrays, pool set, instance and key pools, the end of coherent
// set entry. false when one fails (logged).
bool WriterHistoryMemoryPlugin_createSessionAndInstancePools(WriterHistoryMemoryHistory *history) {
    // Each step stores its result in the history before the next one starts. On a false return the
    // caller runs destroyHistory, which finds the finished parts through those fields, so nothing
    // is released here.
    const WriterHistoryProperty *property = &history->property;
    const int32_t sessionCount = property->sessionCount;
    // The instance limit is the history's count, not the pools': an instance removed while lent,
    // or while a lent sample still names it, must not take the place of a live one. The pools
    // grow past the limit only by such instances, which go with their loans.
    const REDAFastBufferPoolProperty sessionArrays = WriterHistoryMemoryPlugin_poolProperty(
        property->instances.initial, -1, property->instances.increment);
    history->sessionIdArrayPool = WriterHistoryMemoryPlugin_newPool(
        WriterHistoryMemoryPlugin_clamp((int64_t)sizeof(int32_t) * sessionCount), alignof(int32_t),
        &sessionArrays, "sessionIdArrayPool");
    if (history->sessionIdArrayPool == nullptr) {
        return false;
    }
    // The identity list 0, 1, 2 and so on up to sessionCount - 1: an array naming all sessions,
    // for calls that take a list of session ids.
    history->sessionIds = WriterHistoryMemoryPlugin_takeSessionArray(history, "sessionIds");
    if (history->sessionIds == nullptr) {
        return false;
    }
    for (int32_t i = 0; i < sessionCount; ++i) {
        history->sessionIds[i] = i;
    }
    // Has room for sessionCount ids, but only the first nonCacheableSessionCount elements are set.
    // Readers must stop at that count, as the rest holds whatever the pool buffer contained.
    history->nonCacheableSessionIds =
        WriterHistoryMemoryPlugin_takeSessionArray(history, "nonCacheableSessionIds");
    if (history->nonCacheableSessionIds == nullptr) {
        return false;
    }
    history->nonCacheableSessionCount = property->nonCacheableSessionCount;
    for (int32_t i = 0; i < property->nonCacheableSessionCount; ++i) {
        history->nonCacheableSessionIds[i] = property->nonCacheableSessionIds[i];
    }
    // The same information as the id list, indexed by session so that a membership test needs no
    // search. With 4 sessions and ids 1 and 3 the map reads 0, 1, 0, 1.
    history->nonCacheableSessionIdsMap =
        WriterHistoryMemoryPlugin_takeSessionArray(history, "nonCacheableSessionIdsMap");
    if (history->nonCacheableSessionIdsMap == nullptr) {
        return false;
    }
    // A buffer from the pool is not known to be zeroed, and the loop below writes only the ones.
    // Without this the sessions that are not listed would have no defined mark.
    memset(history->nonCacheableSessionIdsMap, 0, sizeof(int32_t) * (size_t)sessionCount);
    for (int32_t i = 0; i < property->nonCacheableSessionCount; ++i) {
        history->nonCacheableSessionIdsMap[property->nonCacheableSessionIds[i]] = 1;
    }

    // The pool set serves an entry's array of session samples: one element, all sessions, and
    // half of them in between.
    const int32_t element = sizeof(WriterHistoryMemorySessionSample);
    // The sizes must rise without repeats. One session needs one size; with two sessions half of
    // them is again one element, so only two sizes are listed; 8 sessions give buffers of 1, 4 and
    // 8 elements.
    int32_t sizes[3] = {element, 0, 0};
    int32_t sizeCount = 1;
    if (sessionCount == 2) {
        sizes[1] = 2 * element;
        sizeCount = 2;
    } else if (sessionCount > 2) {
        // For an odd session count the half is rounded down in bytes, not in elements: 5 sessions
        // give two and a half elements, of which two whole ones are usable.
        sizes[1] = WriterHistoryMemoryPlugin_clamp((int64_t)element * sessionCount / 2);
        sizes[2] = WriterHistoryMemoryPlugin_clamp((int64_t)element * sessionCount);
        sizeCount = 3;
    }
    const REDAFastBufferPoolProperty sessionSamples =
        WriterHistoryMemoryPlugin_poolProperty(property->samples.initial, -1, property->samples.increment);
    history->sessionSampleInfoPoolSet = REDAFastBufferPoolSet_new(
        sizeCount, sizes, alignof(WriterHistoryMemorySessionSample), &sessionSamples);
    if (history->sessionSampleInfoPoolSet == nullptr) {
        WriterHistoryMemoryPlugin_logError(CREATE_HISTORY_METHOD, &QAVLOG_CREATION_FAILURE_s,
                                           "sessionSampleInfoPoolSet");
        return false;
    }

    // A keyless history starts with room for one instance whatever the settings say. The same
    // property is reused for the key pools below, because key storage is needed in step with the
    // instances.
    const REDAFastBufferPoolProperty instances = WriterHistoryMemoryPlugin_poolProperty(
        property->keyless ? 1 : property->instances.initial, -1, property->instances.increment);
    history->keyedEntryPool =
        WriterHistoryMemoryPlugin_newPool(sizeof(WriterHistoryMemoryInstance),
                                          alignof(WriterHistoryMemoryInstance), &instances, "keyedEntryPool");
    if (history->keyedEntryPool == nullptr) {
        return false;
    }
    // One pool pointer per encapsulation, in the order of the property's arrays, so slot i belongs
    // to maxKeySizes[i].
    if (QAVOsapiHeap_allocateArray(&history->keyedDataPoolArray, property->encapsulationCount,
                                   REDAFastBufferPool *) == nullptr) {
        WriterHistoryMemoryPlugin_logError(CREATE_HISTORY_METHOD, &QAVLOG_CREATION_FAILURE_s,
                                           "keyedDataPoolArray");
        return false;
    }
    for (int32_t i = 0; i < property->encapsulationCount; ++i) {
        // An encapsulation whose maximum key size is 0 gets no pool and its slot is not assigned.
        // Code that takes key buffers has to check the slot for null before using it.
        if (property->maxKeySizes[i].size != 0) {
            history->keyedDataPoolArray[i] = WriterHistoryMemoryPlugin_newPool(
                property->maxKeySizes[i].size, property->maxKeySizes[i].alignment, &instances, "keyDataPool");
            if (history->keyedDataPoolArray[i] == nullptr) {
                return false;
            }
        }
    }
    // An array of key buffers is needed only when an instance may hold more than one serialized
    // key. With a single encapsulation this pool is not created and keyDataArrayPool stays unset.
    if (property->encapsulationCount >= 2) {
        history->keyDataArrayPool = WriterHistoryMemoryPlugin_newPool(
            WriterHistoryMemoryPlugin_clamp((int64_t)sizeof(WriterHistoryBuffer) *
                                            property->encapsulationCount),
            alignof(WriterHistoryBuffer), &instances, "keyDataArrayPool");
        if (history->keyDataArrayPool == nullptr) {
            return false;
        }
    }

    // The end-of-coherent-set entry is reused for every set; its session array is taken now so
    // that ending a set never fails for want of one.
    WriterHistoryMemoryEntry *end = &history->coherentEndEntry;
    // This entry is a member of the history record and does not come from entryPool. It must
    // therefore never be returned to that pool, and destroyHistory skips it by its kind.
    memset(end, 0, sizeof(*end));
    end->kind = WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET;
    // The entry begins outside the history, hence marked as removed until a set is ended with it.
    end->removed = 1;
    end->sampleCount = 1;
    // The capacity is what destroyHistory uses to compute the size when it gives the array back,
    // so it has to match the count requested from the pool set just below.
    end->sessionSampleCapacity = sessionCount;
    end->sessionSamples = static_cast<WriterHistoryMemorySessionSample *>(
        REDAFastBufferPoolSet_getBuffer(history->sessionSampleInfoPoolSet, element * sessionCount));
    if (end->sessionSamples == nullptr) {
        WriterHistoryMemoryPlugin_logError(CREATE_HISTORY_METHOD, &QAVLOG_GET_FAILURE_s,
                                           "session sample info array");
        return false;
    }
    // Clears the sample pointers. Together with a sessionSampleCount of 0 from the earlier memset,
    // this makes the teardown loops find nothing on an entry that was never used.
    memset(end->sessionSamples, 0, sizeof(WriterHistoryMemorySessionSample) * (size_t)sessionCount);
    return true;
}

// Last step of every teardown. The instance index must be gone already, as it was built on the
// skiplist description deleted here, and the caller must have freed statistics, because the memset
// erases the only pointer to it.
void WriterHistoryMemoryPlugin_freeHistoryRecord(WriterHistoryMemoryHistory *history) {
    // The flag is set only after the description was created, so a creation that failed earlier
    // does not delete a description that never existed.
    if (history->instanceSkiplistDescriptionCreated) {
        REDASkiplist_deleteDefaultAllocator(&history->instanceSkiplistDescription);
    }
    // Has to follow the deletion above, since both the flag and the description live in the record
    // being cleared.
    memset(history, 0, sizeof(*history));
    QAVOsapiHeap_freeStructure(history);
}

// Lets go of every loan on the samples an entry still links, so that destruction frees them.
void WriterHistoryMemoryPlugin_forgetLoans(WriterHistoryMemoryEntry *entry) {
    for (int32_t i = 0; i < entry->sessionSampleCount; ++i) {
        if (entry->sessionSamples[i].sample != nullptr) {
            entry->sessionSamples[i].sample->loanCount = 0;
        }
    }
}

// The samples an entry still links and that nothing else holds: finished.
void WriterHistoryMemoryPlugin_finishLinkedSamples(WriterHistoryMemoryHistory *history,
                                                   WriterHistoryMemoryEntry *entry) {
    for (int32_t i = 0; i < entry->sessionSampleCount; ++i) {
        WriterHistorySample *sample = entry->sessionSamples[i].sample;
        if (sample != nullptr) {
            WriterHistoryMemoryPlugin_finishSampleIfDone(history, sample, nullptr);
        }
    }
}

int32_t WriterHistoryMemoryPlugin_createHistory(WriterHistoryPlugin *,
                                                WriterHistoryPluginHistory **historyOut,
                                                const WriterHistoryProperty *property,
                                                const WriterHistoryCallbacks *callbacks,
                                                const MIGGuid *writerGuid, const WriterHistoryAttributeSeq *,
                                                QAVClock *clock, void *);
// Declared ahead of its definition because createHistory calls it to take down a partly built
// history.
int32_t WriterHistoryMemoryPlugin_destroyHistory(WriterHistoryPlugin *, WriterHistoryPluginHistory *history);

// Builds the record in stages: plain values first, then the skiplist description and the index,
// then pools, session manager, session arrays and the end-of-set entry. A failure before the index
// exists is undone by hand at the point of failure; a later one goes through destroyHistory. The
// GUID may be null; the property, callbacks and clock may not.
int32_t WriterHistoryMemoryPlugin_createHistory(WriterHistoryPlugin *,
                                                WriterHistoryPluginHistory **historyOut,
                                                const WriterHistoryProperty *property,
                                                const WriterHistoryCallbacks *callbacks,
                                                const MIGGuid *writerGuid, const WriterHistoryAttributeSeq *,
                                                QAVClock *clock, void *) {
    // When this check fails *historyOut is left as it was. Past it the output is null, and it
    // receives the history only after the last step has succeeded, so a caller never sees a
    // half-built one.
    if (historyOut == nullptr || property == nullptr || callbacks == nullptr || clock == nullptr ||
        !WriterHistoryMemoryPlugin_propertyIsValid(property)) {
        return WriterHistoryMemoryPlugin_preconditionFailed(CREATE_HISTORY_METHOD);
    }
    *historyOut = nullptr;
    WriterHistoryMemoryHistory *history = nullptr;
    if (QAVOsapiHeap_allocateStructure(&history, WriterHistoryMemoryHistory) == nullptr) {
        WriterHistoryMemoryPlugin_logError(CREATE_HISTORY_METHOD, &QAVOSAPI_HEAP_STRUCTURE_FAILURE_d,
                                           (int)sizeof(WriterHistoryMemoryHistory));
        return WRITERHISTORY_RETCODE_ERROR;
    }
    // Copies the structure but not the arrays it points to: encapsulations, maxSampleSizes and
    // maxKeySizes still refer to the caller's memory. The non-cacheable session ids get a copy of
    // their own later.
    history->property = *property;
    if (QAVOsapiHeap_allocateStructure(&history->statistics, WriterHistoryStatistics) == nullptr) {
        WriterHistoryMemoryPlugin_logError(CREATE_HISTORY_METHOD, &QAVOSAPI_HEAP_STRUCTURE_FAILURE_d,
                                           (int)sizeof(WriterHistoryStatistics));
        WriterHistoryMemoryPlugin_freeHistoryRecord(history);
        return WRITERHISTORY_RETCODE_ERROR;
    }
    const int32_t maxSamples = property->samples.maximal;
    const int32_t maxInstances = property->instances.maximal;
    // True when the depth per instance alone keeps the history within its sample limit. With depth
    // 5 and at most 10 instances, 50 samples are enough and 49 are not. Unlimited samples always
    // qualify, while unlimited instances with a sample limit never do. The product is formed in 64
    // bits so that large limits cannot overflow.
    history->depthBounded =
        property->historyKind == WRITERHISTORY_HISTORY_KIND_KEEP_LAST &&
        (maxSamples == -1 ||
         (maxInstances != -1 && (int64_t)maxSamples >= (int64_t)maxInstances * property->historyDepth));
    // The session manager keeps the address of this copy, so the callbacks have to be in place
    // before its property is built.
    history->callbacks = *callbacks;
    history->clock = clock;
    if (writerGuid != nullptr) {
        history->writerGuid = *writerGuid;
    }
    history->singleInstance = nullptr;
    history->lastFoundInstance = nullptr;
    // Chosen once here for the life of the history, so code that drops samples or removes entries
    // goes through the pointer and need not test for keyless itself. Both pointers must be of the
    // same flavour.
    history->dropSamples = property->keyless ? WriterHistoryMemoryPlugin_dropSingleInstanceSamples
                                             : WriterHistoryMemoryPlugin_dropSamples;
    history->removeEntry = property->keyless ? WriterHistoryMemoryPlugin_removeSingleInstanceEntry
                                             : WriterHistoryMemoryPlugin_removeEntry;

    // The description has to exist before the index, which is created from it. Its level count
    // follows from the instance limit.
    if (!REDASkiplist_newDefaultAllocator(&history->instanceSkiplistDescription,
                                          WriterHistoryMemoryPlugin_skiplistLevels(maxInstances),
                                          property->instances.initial)) {
        WriterHistoryMemoryPlugin_logError(CREATE_HISTORY_METHOD, &QAVLOG_CREATION_FAILURE_s,
                                           "skiplistDescription");
        // freeHistoryRecord does not release statistics, so each failure handled by hand from here
        // on must do so first.
        QAVOsapiHeap_freeStructure(history->statistics);
        WriterHistoryMemoryPlugin_freeHistoryRecord(history);
        return WRITERHISTORY_RETCODE_ERROR;
    }
    // From now on freeHistoryRecord also deletes the description, which covers the failure of the
    // index creation below.
    history->instanceSkiplistDescriptionCreated = 1;

    // The lists are set up before the first step whose failure leads to destroyHistory, because
    // that function walks entries, heldEntries and removedInstances even when the history never
    // held anything.
    REDAInlineList_init(&history->entries);
    REDAInlineList_init(&history->disposedInstances);
    REDAInlineList_init(&history->aliveInstances);
    REDAInlineList_init(&history->unregisteredInstances);
    REDAInlineList_init(&history->emptyDisposedInstances);
    REDAInlineList_init(&history->emptyAliveInstances);
    REDAInlineList_init(&history->emptyUnregisteredInstances);
    REDAInlineList_init(&history->heldEntries);
    REDAInlineList_init(&history->removedInstances);
    // The hash picks the bucket and the comparison orders the keys inside it, so both have to work
    // on the same key hash type.
    const REDAHashedSkiplistHashDescription hash = {WriterHistoryMemoryPlugin_hashKeyHash,
                                                    property->instanceHashBuckets};
    history->instances = REDAHashedSkiplist_new(&history->instanceSkiplistDescription,
                                                WriterHistoryOdbcPlugin_compareKeyHash, &hash);
    if (history->instances == nullptr) {
        WriterHistoryMemoryPlugin_logError(CREATE_HISTORY_METHOD, &QAVLOG_INITIALIZATION_FAILURE_s,
                                           "keyedList");
        // The last failure undone by hand. With the index in place, later failures have enough
        // structure behind them for destroyHistory.
        QAVOsapiHeap_freeStructure(history->statistics);
        WriterHistoryMemoryPlugin_freeHistoryRecord(history);
        return WRITERHISTORY_RETCODE_ERROR;
    }

    bool built = true;
    // Entries and the two virtual sample pools follow the sample settings, including their
    // maximum, so these pools stop growing at the configured sample limit.
    const REDAFastBufferPoolProperty samples = WriterHistoryMemoryPlugin_growth(&property->samples);
    history->entryPool = WriterHistoryMemoryPlugin_newPool(
        sizeof(WriterHistoryMemoryEntry), alignof(WriterHistoryMemoryEntry), &samples, "entryPool");
    // From this point each step runs only while built is true. The first failure skips the
    // remaining steps, leaves their fields unset and ends in the single teardown below.
    built = history->entryPool != nullptr;
    // Only batches need virtual sample information, so both pools stay unset without batching. The
    // second pool is attempted only if the first one exists.
    if (built && property->batching) {
        history->virtualSampleInfoListPool = WriterHistoryMemoryPlugin_newPool(
            sizeof(REDAInlineList), alignof(REDAInlineList), &samples, "virtualSampleInfoListPool");
        built = history->virtualSampleInfoListPool != nullptr;
        if (built) {
            history->virtualSampleInfoPool = WriterHistoryMemoryPlugin_newPool(
                sizeof(WriterHistoryMemorySampleTime), alignof(WriterHistoryMemorySampleTime), &samples,
                "virtualSampleInfoPool");
            built = history->virtualSampleInfoPool != nullptr;
        }
    }
    if (built) {
        WriterHistorySessionManagerProperty managerProperty;
        WriterHistoryMemoryPlugin_buildSessionManagerProperty(history, &managerProperty);
        // A session's numbers can coincide with the history's only when there is exactly one
        // session and one sample per entry. With several sessions or with batching the two
        // sequences differ. propertyIsValid has already ruled out a count below 1.
        const int32_t shareNumbering = !property->batching && property->sessionCount <= 1;
        // The manager is given the address of nextSn, a second reason why the record may not move
        // or be freed while the manager exists.
        history->sessionManager =
            WriterHistorySessionManager_new(&managerProperty, &history->nextSn, shareNumbering);
        if (history->sessionManager == nullptr) {
            WriterHistoryMemoryPlugin_logError(CREATE_HISTORY_METHOD, &QAVLOG_CREATION_FAILURE_s,
                                               "sessionManager");
            built = false;
        }
    }
    // The short circuit keeps this step from running after an earlier failure; it logs its own
    // errors.
    built = built && WriterHistoryMemoryPlugin_createSessionAndInstancePools(history);
    if (!built) {
        // The plugin argument is not used by destroyHistory, so null will do. Its result is
        // dropped because creation reports an error in any case.
        WriterHistoryMemoryPlugin_destroyHistory(nullptr, history);
        return WRITERHISTORY_RETCODE_ERROR;
    }
    // The first sample gets number 1. An empty, new history therefore answers 1 as its next number
    // and 0 as its last available one.
    history->nextSn.high = 0;
    history->nextSn.low = 1;
    // No coherent set is open yet. beginCoherentChanges replaces this with the number at which a
    // set starts.
    history->coherentSetFirstSn = REDA_SEQUENCE_NUMBER_UNKNOWN;
    history->inCoherentSet = 0;
    history->instanceWalkCursor = nullptr;
    history->instanceWalkStart = nullptr;
    *historyOut = history;
    return WRITERHISTORY_RETCODE_OK;
}

// Works on a complete history as well as on one whose creation stopped half way, hence the null
// checks around the parts. A failing callback or entry is logged and turns the result into an
// error, but the teardown goes on to the end. Unless the handle was null, it is invalid after
// either result.
int32_t WriterHistoryMemoryPlugin_destroyHistory(WriterHistoryPlugin *, WriterHistoryPluginHistory *handle) {
    const char *const METHOD_NAME = "WriterHistoryMemoryPlugin_destroyHistory";
    WriterHistoryMemoryHistory *history = WriterHistoryMemoryPlugin_historyOf(handle);
    if (history == nullptr) {
        return WriterHistoryMemoryPlugin_preconditionFailed(METHOD_NAME);
    }
    int32_t result = WRITERHISTORY_RETCODE_OK;
    // The walk positions and the pinned and kept samples point at objects about to be freed. They
    // are cleared first so that the functions called below cannot follow them.
    history->instanceWalkCurrent = nullptr;
    history->instanceWalkCursor = nullptr;
    history->instanceWalkStart = nullptr;
    history->pinnedSample = nullptr;
    history->keptSample = nullptr;

    // Instances first, bucket by bucket, then those already out of the index.
    if (history->instances != nullptr) {
        // The index has no walk across buckets, so each bucket's skiplist is visited in turn. A
        // node is read again after its instance has been freed; nodes belong to the index, which
        // is deleted only after the loops.
        for (int32_t b = 0; b < history->instances->bucketCount; ++b) {
            REDASkiplistNode *node = REDASkiplist_getFirstNode(&history->instances->buckets[b]);
            for (; node != nullptr; node = REDASkiplistNode_getNext(node)) {
                WriterHistoryMemoryInstance *instance =
                    static_cast<WriterHistoryMemoryInstance *>(node->userData);
                // The callback is optional and returns 0 on success. It gets the instance while
                // that is still whole, so it must come before freeInstance, and a failure does not
                // keep the instance from being freed.
                if (history->callbacks.finalizeInstance != nullptr &&
                    history->callbacks.finalizeInstance(&history->callbacks, &instance->parent) != 0) {
                    WriterHistoryMemoryPlugin_logError(METHOD_NAME, &QAVLOG_ANY_FAILURE_s,
                                                       "finalize instance");
                    result = WRITERHISTORY_RETCODE_ERROR;
                }
                WriterHistoryMemoryPlugin_freeInstance(history, instance);
            }
        }
        REDAHashedSkiplist_delete(history->instances);
        history->instances = nullptr;
    }
    while (REDAInlineList_getFirst(&history->removedInstances) != nullptr) {
        WriterHistoryMemoryInstance *instance =
            WriterHistoryMemoryInstance_ofStateNode(REDAInlineList_getFirst(&history->removedInstances));
        // The node lies inside the instance, so it has to leave the list before the instance is
        // freed. It also lets the loop end, because each pass starts again from the list's first
        // element.
        REDAInlineList_removeNode(&history->removedInstances, &instance->stateNode);
        if (history->callbacks.finalizeInstance != nullptr &&
            history->callbacks.finalizeInstance(&history->callbacks, &instance->parent) != 0) {
            WriterHistoryMemoryPlugin_logError(METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "finalize instance");
            result = WRITERHISTORY_RETCODE_ERROR;
        }
        WriterHistoryMemoryPlugin_freeInstance(history, instance);
    }
    // Entries no longer reach their instances: forget the pointers so nothing follows them.
    for (REDAInlineListNode *node = REDAInlineList_getFirst(&history->entries); node != nullptr;
         node = REDAInlineListNode_getNext(node)) {
        WriterHistoryMemoryEntry *entry = WriterHistoryMemoryEntry_ofHistoryNode(node);
        entry->instance = nullptr;
        WriterHistoryMemoryPlugin_forgetLoans(entry);
    }
    for (REDAInlineListNode *node = REDAInlineList_getFirst(&history->heldEntries); node != nullptr;
         node = REDAInlineListNode_getNext(node)) {
        WriterHistoryMemoryEntry *entry = WriterHistoryMemoryEntry_ofHistoryNode(node);
        entry->instance = nullptr;
        WriterHistoryMemoryPlugin_forgetLoans(entry);
    }
    // The end-of-set entry may be in neither list at this moment, so its loans are dropped
    // separately.
    WriterHistoryMemoryPlugin_forgetLoans(&history->coherentEndEntry);
    history->singleInstance = nullptr;
    history->lastFoundInstance = nullptr;

    REDAInlineListNode *node = REDAInlineList_getFirst(&history->entries);
    while (node != nullptr) {
        // The next node is read first because the current one is embedded in an entry that is
        // unlinked and returned in this pass.
        REDAInlineListNode *next = REDAInlineListNode_getNext(node);
        WriterHistoryMemoryEntry *entry = WriterHistoryMemoryEntry_ofHistoryNode(node);
        // The end-of-set entry is part of the history record, not of entryPool, so it is left in
        // the list here and its session array is given back further down.
        if (entry->kind != WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET) {
            REDAInlineList_removeNode(&history->entries, node);
            if (WriterHistoryMemoryPlugin_returnEntry(history, entry) != WRITERHISTORY_RETCODE_OK) {
                WriterHistoryMemoryPlugin_logError(METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "return entry");
                result = WRITERHISTORY_RETCODE_ERROR;
            }
        }
        node = next;
    }
    // Removed entries held by loans go with the samples that held them.
    while (REDAInlineList_getFirst(&history->heldEntries) != nullptr) {
        WriterHistoryMemoryEntry *entry =
            WriterHistoryMemoryEntry_ofHistoryNode(REDAInlineList_getFirst(&history->heldEntries));
        // Finishing the last sample that held the entry can release the entry as well, which takes
        // it off heldEntries.
        WriterHistoryMemoryPlugin_finishLinkedSamples(history, entry);
        // Each pass has to remove the first entry from the list, or the loop would meet the same
        // one again without end. The link test tells whether finishing the samples has already
        // done so.
        if (REDAInlineListNode_isLinked(&entry->historyNode)) {
            // Nothing linked it any more, or a failure left it: free it directly.
            REDAInlineList_removeNode(&history->heldEntries, &entry->historyNode);
            WriterHistoryMemoryPlugin_freeEntry(history, entry);
        }
    }
    // Null when creation failed before the manager was made. In that case there are no samples to
    // release, only the pools.
    if (history->sessionManager != nullptr) {
        if (history->coherentEndEntry.sessionSamples != nullptr) {
            // An end of coherent set still in the history is carried by listed samples, which
            // the session manager releases; one held by a loan is finished here.
            WriterHistoryMemoryPlugin_finishLinkedSamples(history, &history->coherentEndEntry);
        }
        // Placed after the entries, which release their samples through the history, and before
        // the pools and the record, whose callbacks and numbering the manager still points to.
        WriterHistorySessionManager_delete(history->sessionManager);
        history->sessionManager = nullptr;
    }
    // Returned only now, after the manager has let go of the samples that carry this entry. The
    // size is rebuilt from the capacity and equals the one used when the array was taken.
    if (history->coherentEndEntry.sessionSamples != nullptr) {
        REDAFastBufferPoolSet_returnBuffer(history->sessionSampleInfoPoolSet,
                                           history->coherentEndEntry.sessionSamples,
                                           (int32_t)sizeof(WriterHistoryMemorySessionSample) *
                                               history->coherentEndEntry.sessionSampleCapacity);
        history->coherentEndEntry.sessionSamples = nullptr;
    }
    if (history->keyedDataPoolArray != nullptr) {
        // The pools go before the array that holds the only pointers to them. The count is the one
        // the array was allocated with.
        for (int32_t i = 0; i < history->property.encapsulationCount; ++i) {
            REDAFastBufferPool_delete(history->keyedDataPoolArray[i]);
        }
        QAVOsapiHeap_freeArray(history->keyedDataPoolArray);
    }
    REDAFastBufferPool_delete(history->keyDataArrayPool);
    // The arrays are taken from this pool, so without a pool there are none to return. Each is
    // tested by itself because creation may have stopped between two of them.
    if (history->sessionIdArrayPool != nullptr) {
        if (history->sessionIds != nullptr) {
            REDAFastBufferPool_returnBuffer(history->sessionIdArrayPool, history->sessionIds);
        }
        if (history->nonCacheableSessionIds != nullptr) {
            REDAFastBufferPool_returnBuffer(history->sessionIdArrayPool, history->nonCacheableSessionIds);
        }
        if (history->nonCacheableSessionIdsMap != nullptr) {
            REDAFastBufferPool_returnBuffer(history->sessionIdArrayPool, history->nonCacheableSessionIdsMap);
        }
    }
    // By now the instances, entries and session arrays have gone back to where they came from,
    // which is what allows the pools themselves to be deleted.
    REDAFastBufferPool_delete(history->sessionIdArrayPool);
    REDAFastBufferPoolSet_delete(history->sessionSampleInfoPoolSet);
    REDAFastBufferPool_delete(history->virtualSampleInfoPool);
    REDAFastBufferPool_delete(history->virtualSampleInfoListPool);
    // Must come before freeHistoryRecord, which clears the record together with this pointer.
    QAVOsapiHeap_freeStructure(history->statistics);
    REDAFastBufferPool_delete(history->keyedEntryPool);
    REDAFastBufferPool_delete(history->entryPool);
    WriterHistoryMemoryPlugin_freeHistoryRecord(history);
    return result;
}

// ---- simple operations ----

int32_t WriterHistoryMemoryPlugin_initialize(WriterHistoryPlugin *, const WriterHistoryAttributeSeq *) {
    // Histories get their configuration from createHistory, so there is nothing to prepare and the
    // attributes are ignored.
    return WRITERHISTORY_RETCODE_OK;
}

// Frees the function table only. The table keeps no list of the histories made with it, so each of
// those has to be destroyed on its own, before the caller loses this table.
int32_t WriterHistoryMemoryPlugin_destroy(WriterHistoryPlugin *plugin) {
    QAVOsapiHeap_freeStructure(plugin);
    return WRITERHISTORY_RETCODE_OK;
}

// Hands out a copy, so later changes in the history do not show in it. The sample count and its
// peak are as recent as the last call of updateStatistics.
int32_t WriterHistoryMemoryPlugin_getStatistics(WriterHistoryPlugin *, WriterHistoryStatistics *statisticsOut,
                                                WriterHistoryPluginHistory *handle) {
    if (statisticsOut == nullptr || handle == nullptr) {
        return WriterHistoryMemoryPlugin_preconditionFailed("WriterHistoryMemoryPlugin_getStatistics");
    }
    *statisticsOut = *WriterHistoryMemoryPlugin_historyOf(handle)->statistics;
    return WRITERHISTORY_RETCODE_OK;
}

// Replaces the whole structure, which lets a caller reset the peak. The sample count written here
// lasts only until the next updateStatistics: after a reset to zeros with 7 samples held, that
// call sets both count and peak to 7.
int32_t WriterHistoryMemoryPlugin_setStatistics(WriterHistoryPlugin *,
                                                const WriterHistoryStatistics *statistics,
                                                WriterHistoryPluginHistory *handle) {
    if (statistics == nullptr || handle == nullptr) {
        return WriterHistoryMemoryPlugin_preconditionFailed("WriterHistoryMemoryPlugin_setStatistics");
    }
    *WriterHistoryMemoryPlugin_historyOf(handle)->statistics = *statistics;
    return WRITERHISTORY_RETCODE_OK;
}

// Picks the history's counter or one session's. It does not check the session, so callers run
// sessionsAreValid first. The result points at the live counter and should be copied, not kept.
const REDASequenceNumber *WriterHistoryMemoryPlugin_nextSnOf(WriterHistoryMemoryHistory *history,
                                                             int32_t session) {
    return session == WRITERHISTORY_SESSION_ALL ? &history->nextSn
                                                : history->sessionManager->sessions[session].nextSn;
}

// Output i belongs to sessions[i], in the caller's order, and the array must have room for
// sessionCount numbers. A count of 0 succeeds and writes nothing.
int32_t WriterHistoryMemoryPlugin_getNextSn(WriterHistoryPlugin *, REDASequenceNumber *snsOut,
                                            WriterHistoryPluginHistory *handle, int32_t sessionCount,
                                            const int32_t *sessions) {
    WriterHistoryMemoryHistory *history = WriterHistoryMemoryPlugin_historyOf(handle);
    if (snsOut == nullptr || history == nullptr ||
        !WriterHistoryMemoryPlugin_sessionsAreValid(history, sessionCount, sessions, true)) {
        return WriterHistoryMemoryPlugin_preconditionFailed("WriterHistoryMemoryPlugin_getNextSn");
    }
    for (int32_t i = 0; i < sessionCount; ++i) {
        snsOut[i] = *WriterHistoryMemoryPlugin_nextSnOf(history, sessions[i]);
    }
    return WRITERHISTORY_RETCODE_OK;
}

// Either output array may be null when the caller does not want it. Validation covers the whole
// session list first, so a bad id leaves both arrays untouched.
int32_t WriterHistoryMemoryPlugin_getFirstAvailableSn(WriterHistoryPlugin *, REDASequenceNumber *snsOut,
                                                      REDASequenceNumber *virtualSnsOut,
                                                      WriterHistoryPluginHistory *handle,
                                                      int32_t sessionCount, const int32_t *sessions) {
    WriterHistoryMemoryHistory *history = WriterHistoryMemoryPlugin_historyOf(handle);
    if (history == nullptr ||
        !WriterHistoryMemoryPlugin_sessionsAreValid(history, sessionCount, sessions, true)) {
        return WriterHistoryMemoryPlugin_preconditionFailed("WriterHistoryMemoryPlugin_getFirstAvailableSn");
    }
    for (int32_t i = 0; i < sessionCount; ++i) {
        if (sessions[i] != WRITERHISTORY_SESSION_ALL) {
            // A single session may number its entries differently from its samples, so the manager
            // fills the two outputs separately. The null test matters here: adding an index to a
            // null array would produce a pointer that looks usable.
            WriterHistorySessionManager_getFirstAvailableSn(
                history->sessionManager, snsOut != nullptr ? &snsOut[i] : nullptr,
                virtualSnsOut != nullptr ? &virtualSnsOut[i] : nullptr, sessions[i]);
            continue;
        }
        // The whole history numbers in history numbers: both outputs are the oldest entry's.
        const WriterHistoryMemoryEntry *oldest =
            WriterHistoryMemoryEntry_ofHistoryNode(REDAInlineList_getFirst(&history->entries));
        // An empty history answers with the number the next sample will get. With nextSn at 8 and
        // no entries the first number is 8 and getLastAvailableSn gives 7, so a first above the
        // last tells the caller there is nothing to read.
        const REDASequenceNumber first = oldest != nullptr ? oldest->sn : history->nextSn;
        if (snsOut != nullptr) {
            snsOut[i] = first;
        }
        if (virtualSnsOut != nullptr) {
            virtualSnsOut[i] = first;
        }
    }
    return WRITERHISTORY_RETCODE_OK;
}

// Derives the answer from the counter alone: the last number is the next one minus 1. It is thus
// the last number assigned, whether or not that sample is still held.
int32_t WriterHistoryMemoryPlugin_getLastAvailableSn(WriterHistoryPlugin *, REDASequenceNumber *snsOut,
                                                     WriterHistoryPluginHistory *handle, int32_t sessionCount,
                                                     const int32_t *sessions) {
    WriterHistoryMemoryHistory *history = WriterHistoryMemoryPlugin_historyOf(handle);
    if (snsOut == nullptr || history == nullptr ||
        !WriterHistoryMemoryPlugin_sessionsAreValid(history, sessionCount, sessions, true)) {
        return WriterHistoryMemoryPlugin_preconditionFailed("WriterHistoryMemoryPlugin_getLastAvailableSn");
    }
    for (int32_t i = 0; i < sessionCount; ++i) {
        snsOut[i] = *WriterHistoryMemoryPlugin_nextSnOf(history, sessions[i]);
        // Decrements the copy in the caller's array; the history's own counter does not change.
        REDASequenceNumber_minusminus(&snsOut[i]);
    }
    return WRITERHISTORY_RETCODE_OK;
}

int32_t WriterHistoryMemoryPlugin_getNonReclaimableSamplesCount(WriterHistoryPlugin *, int32_t *countsOut,
                                                                WriterHistoryPluginHistory *handle,
                                                                int32_t sessionCount,
                                                                const int32_t *sessions) {
    WriterHistoryMemoryHistory *history = WriterHistoryMemoryPlugin_historyOf(handle);
    // The whole history's count: what a reliable writer reads before and after every write.
    if (sessionCount == 1 && sessions != nullptr && sessions[0] == WRITERHISTORY_SESSION_ALL &&
        countsOut != nullptr && history != nullptr) {
        // Returns straight from the history's running count without going through
        // sessionsAreValid. The conditions above already establish what that check would.
        countsOut[0] = history->nonReclaimableCount;
        return WRITERHISTORY_RETCODE_OK;
    }
    if (countsOut == nullptr || history == nullptr ||
        !WriterHistoryMemoryPlugin_sessionsAreValid(history, sessionCount, sessions, true)) {
        return WriterHistoryMemoryPlugin_preconditionFailed(
            "WriterHistoryMemoryPlugin_getNonReclaimableSamplesCount");
    }
    // Both counts are maintained as samples change state, so nothing is counted here and the cost
    // does not depend on how many samples are held.
    for (int32_t i = 0; i < sessionCount; ++i) {
        countsOut[i] = sessions[i] == WRITERHISTORY_SESSION_ALL
                           ? history->nonReclaimableCount
                           : history->sessionManager->sessions[sessions[i]].nonReclaimableCount;
    }
    return WRITERHISTORY_RETCODE_OK;
}

// Opens a coherent set by noting the number its first sample will take: with nextSn at 12 the set
// starts at 12. No entry is added at this point.
int32_t WriterHistoryMemoryPlugin_beginCoherentChanges(WriterHistoryPlugin *,
                                                       WriterHistoryPluginHistory *handle) {
    WriterHistoryMemoryHistory *history = WriterHistoryMemoryPlugin_historyOf(handle);
    if (history == nullptr) {
        return WriterHistoryMemoryPlugin_preconditionFailed("WriterHistoryMemoryPlugin_beginCoherentChanges");
    }
    history->inCoherentSet = 1;
    history->coherentSetFirstSn = history->nextSn;
    return WRITERHISTORY_RETCODE_OK;
}

// Stores the period only. Instances are not examined here, so a shorter period shows no effect
// until deadlines are next checked against it.
int32_t WriterHistoryMemoryPlugin_setDeadline(WriterHistoryPlugin *, WriterHistoryPluginHistory *handle,
                                              const QAVClockTime *period) {
    WriterHistoryMemoryHistory *history = WriterHistoryMemoryPlugin_historyOf(handle);
    if (history == nullptr || period == nullptr) {
        return WriterHistoryMemoryPlugin_preconditionFailed("WriterHistoryMemoryPlugin_setDeadline");
    }
    history->property.deadlinePeriod = *period;
    return WRITERHISTORY_RETCODE_OK;
}

// Stores the new limits in the history, where scaleSampleKeepDuration reads them, and then brings
// the duration in use by the first session inside them.
int32_t WriterHistoryMemoryPlugin_setSampleKeepDuration(WriterHistoryPlugin *,
                                                        WriterHistoryPluginHistory *handle,
                                                        const QAVClockTime *minimum,
                                                        const QAVClockTime *maximum) {
    WriterHistoryMemoryHistory *history = WriterHistoryMemoryPlugin_historyOf(handle);
    if (history == nullptr || minimum == nullptr || maximum == nullptr) {
        return WriterHistoryMemoryPlugin_preconditionFailed(
            "WriterHistoryMemoryPlugin_setSampleKeepDuration");
    }
    history->property.minSampleKeepDuration = *minimum;
    history->property.maxSampleKeepDuration = *maximum;
    QAVClockTime *current = &history->sessionManager->sessions[0].keepDuration;
    // With limits of 2 and 10 seconds, a current duration of 1 becomes 2, one of 12 becomes 10,
    // and one of 5 stays. Equal to a limit counts as inside.
    if (QAVClockTime_compare(current, minimum) < 0) {
        *current = *minimum;
    } else if (QAVClockTime_compare(current, maximum) > 0) {
        *current = *maximum;
    }
    return WRITERHISTORY_RETCODE_OK;
}

// Sets one session's keep duration within the limits held in the property. The whole-history id is
// not accepted, since a session has to be a valid index here.
int32_t WriterHistoryMemoryPlugin_scaleSampleKeepDuration(WriterHistoryPlugin *,
                                                          WriterHistoryPluginHistory *handle, int32_t session,
                                                          const QAVClockTime *duration) {
    WriterHistoryMemoryHistory *history = WriterHistoryMemoryPlugin_historyOf(handle);
    if (history == nullptr || duration == nullptr || session < 0 ||
        session >= history->property.sessionCount) {
        return WriterHistoryMemoryPlugin_preconditionFailed(
            "WriterHistoryMemoryPlugin_scaleSampleKeepDuration");
    }
    // A duration outside the limits is ignored, not clamped, and the call still succeeds. With
    // limits of 1 and 5 seconds a request for 6 leaves the old duration in place; 1 and 5
    // themselves are accepted.
    if (QAVClockTime_compare(&history->property.minSampleKeepDuration, duration) <= 0 &&
        QAVClockTime_compare(duration, &history->property.maxSampleKeepDuration) <= 0) {
        WriterHistorySessionManager_setSampleKeepDuration(history->sessionManager, session, duration);
    }
    return WRITERHISTORY_RETCODE_OK;
}

int32_t WriterHistoryMemoryPlugin_setSampleKeepDurationMode(WriterHistoryPlugin *,
                                                            WriterHistoryPluginHistory *handle,
                                                            int32_t sessionCount, const int32_t *sessions,
                                                            int32_t acknowledgementsRequired,
                                                            int32_t keepDurationMode) {
    WriterHistoryMemoryHistory *history = WriterHistoryMemoryPlugin_historyOf(handle);
    // Passes false for allowAll, so sessions must be named one by one. The entire list is checked
    // before the first session is changed, which avoids applying half of a request.
    if (history == nullptr ||
        !WriterHistoryMemoryPlugin_sessionsAreValid(history, sessionCount, sessions, false)) {
        return WriterHistoryMemoryPlugin_preconditionFailed(
            "WriterHistoryMemoryPlugin_setSampleKeepDurationMode");
    }
    for (int32_t i = 0; i < sessionCount; ++i) {
        WriterHistorySessionManager_setSampleKeepDurationMode(history->sessionManager, sessions[i],
                                                              acknowledgementsRequired, keepDurationMode);
    }
    return WRITERHISTORY_RETCODE_OK;
}

// Lends out a buffer to serialize into, through the callback and allocator recorded in the session
// manager's property. A buffer obtained here is meant to go back through
// returnSerializationBuffer, which uses the same allocator.
int32_t WriterHistoryMemoryPlugin_getSerializationBuffer(WriterHistoryPlugin *,
                                                         WriterHistoryBuffer *bufferOut,
                                                         WriterHistoryPluginHistory *handle,
                                                         uint16_t encapsulationId, const void *userSample) {
    WriterHistoryMemoryHistory *history = WriterHistoryMemoryPlugin_historyOf(handle);
    if (history == nullptr || bufferOut == nullptr) {
        return WriterHistoryMemoryPlugin_preconditionFailed(
            "WriterHistoryMemoryPlugin_getSerializationBuffer");
    }
    const WriterHistorySessionManagerProperty *manager = &history->sessionManager->property;
    // A missing callback is treated like one that fails: both are logged and give an error,
    // because the caller cannot go on without a buffer.
    if (manager->getBuffer == nullptr ||
        !manager->getBuffer(manager->allocator, bufferOut, encapsulationId, userSample)) {
        WriterHistoryMemoryPlugin_logError("WriterHistoryMemoryPlugin_getSerializationBuffer",
                                           &QAVLOG_ANY_FAILURE_s, "get serialization buffer");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    return WRITERHISTORY_RETCODE_OK;
}

int32_t WriterHistoryMemoryPlugin_returnSerializationBuffer(WriterHistoryPlugin *,
                                                            WriterHistoryBuffer *buffer,
                                                            WriterHistoryPluginHistory *handle,
                                                            uint16_t encapsulationId) {
    WriterHistoryMemoryHistory *history = WriterHistoryMemoryPlugin_historyOf(handle);
    if (history == nullptr || buffer == nullptr) {
        return WriterHistoryMemoryPlugin_preconditionFailed(
            "WriterHistoryMemoryPlugin_returnSerializationBuffer");
    }
    const WriterHistorySessionManagerProperty *manager = &history->sessionManager->property;
    // Unlike getting a buffer, returning one without a callback is no error; the call then does
    // nothing and succeeds.
    if (manager->returnBuffer != nullptr) {
        manager->returnBuffer(manager->allocator, buffer, encapsulationId);
    }
    return WRITERHISTORY_RETCODE_OK;
}

}  // namespace

// ---- shared helpers ----

int32_t WriterHistoryMemoryPlugin_preconditionFailed(const char *method) {
    // Logs under the caller's method name, runs the log module's hook and yields the return code,
    // so that a failed check can be written as a single return statement.
    WriterHistoryMemoryPlugin_logError(method, &QAVLOG_PRECONDITION_FAILURE);
    QAVLog_onPreconditionFailure();
    return WRITERHISTORY_RETCODE_PRECONDITION_NOT_MET;
}

// Lets a caller supply the time for an operation and falls back on the history's clock otherwise.
// The output is set on every path.
void WriterHistoryMemoryPlugin_now(WriterHistoryMemoryHistory *history, QAVClockTime *nowOut,
                                   const QAVClockTime *given) {
    if (given != nullptr) {
        *nowOut = *given;
        return;
    }
    // If the clock cannot be read the time is zero instead of an undefined value, and the caller
    // is not told.
    if (!history->clock->getTime(history->clock, nowOut)) {
        *nowOut = QAVClockTime_ZERO;
    }
}

// Keeps source timestamps from running backwards. With a last timestamp of 100 s and a tolerance
// of 5 s, 103 passes unchanged, 97 is raised to 100, 95 just passes and is raised too, and 94 is
// refused with a warning. The last timestamp is only read here; recording the new one is up to the
// caller.
bool WriterHistoryMemoryPlugin_orderTimestamp(const WriterHistoryMemoryHistory *history,
                                              QAVClockTime *timestamp, const char *method) {
    if (!history->property.bySourceTimestamp ||
        QAVClockTime_compare(timestamp, &history->lastSourceTimestamp) >= 0) {
        return true;
    }
    // An infinite tolerance cannot be subtracted in a useful way, so the limit then stays at zero
    // and only a timestamp below zero is refused.
    QAVClockTime limit = QAVClockTime_ZERO;
    if (history->property.sourceTimestampTolerance.sec != QAVClockTime_INFINITE_SEC) {
        QAVClockTime_subtract(&limit, &history->lastSourceTimestamp,
                              &history->property.sourceTimestampTolerance);
    }
    if (QAVClockTime_compare(timestamp, &limit) < 0) {
        WriterHistoryMemoryPlugin_logWarning(method, &WRITERHISTORY_OUT_OF_ORDER);
        return false;
    }
    *timestamp = history->lastSourceTimestamp;
    return true;
}

// A count of 0 is valid even with a null list, which makes an empty request succeed. The
// whole-history id is accepted only with allowAll; any other id must lie from 0 to sessionCount -
// 1. Duplicates are not rejected.
bool WriterHistoryMemoryPlugin_sessionsAreValid(const WriterHistoryMemoryHistory *history, int32_t count,
                                                const int32_t *sessions, bool allowAll) {
    if (count < 0 || (count > 0 && sessions == nullptr)) {
        return false;
    }
    for (int32_t i = 0; i < count; ++i) {
        const bool whole = allowAll && sessions[i] == WRITERHISTORY_SESSION_ALL;
        if (!whole && (sessions[i] < 0 || sessions[i] >= history->property.sessionCount)) {
            return false;
        }
    }
    return true;
}

// Steps back from the embedded node to the entry around it: a node at 0x1028 with an offset of
// 0x28 belongs to an entry at 0x1000. The node must be an instanceNode; an entry's historyNode has
// a different offset and would give a wrong address. Null is passed through, so the first node of
// an empty list can be handed in directly.
WriterHistoryMemoryEntry *WriterHistoryMemoryEntry_ofInstanceNode(REDAInlineListNode *node) {
    if (node == nullptr) {
        return nullptr;
    }
    return reinterpret_cast<WriterHistoryMemoryEntry *>(reinterpret_cast<char *>(node) -
                                                        offsetof(WriterHistoryMemoryEntry, instanceNode));
}

// For nodes of the instance state lists and of removedInstances, which links instances by the same
// stateNode. An instance can therefore be in only one of those lists at a time.
WriterHistoryMemoryInstance *WriterHistoryMemoryInstance_ofStateNode(REDAInlineListNode *node) {
    if (node == nullptr) {
        return nullptr;
    }
    return reinterpret_cast<WriterHistoryMemoryInstance *>(reinterpret_cast<char *>(node) -
                                                           offsetof(WriterHistoryMemoryInstance, stateNode));
}

// For nodes of the three lists of empty instances. These use a node of their own, so an instance
// can be in a state list and in an empty list at once.
WriterHistoryMemoryInstance *WriterHistoryMemoryInstance_ofEmptyNode(REDAInlineListNode *node) {
    if (node == nullptr) {
        return nullptr;
    }
    return reinterpret_cast<WriterHistoryMemoryInstance *>(reinterpret_cast<char *>(node) -
                                                           offsetof(WriterHistoryMemoryInstance, emptyNode));
}

// Tells whether removing this entry would leave its instance without samples. A batch with 10 of
// an instance's 10 samples gives true, one with 4 of 10 gives false. An entry without an instance
// counts as holding all.
bool WriterHistoryMemoryEntry_holdsAll(const WriterHistoryMemoryEntry *entry) {
    return entry->instance == nullptr || entry->sampleCount >= entry->instance->sampleCount;
}

// Keyed instances keep their own entry list, whose first element is the oldest. A keyless history
// searches its main list instead and does not read the instance argument. Null means there is no
// sample.
WriterHistoryMemoryEntry *WriterHistoryMemoryPlugin_getOldestInstanceEntry(
    WriterHistoryMemoryHistory *history, WriterHistoryMemoryInstance *instance) {
    if (!history->property.keyless) {
        return WriterHistoryMemoryEntry_ofInstanceNode(REDAInlineList_getFirst(&instance->entries));
    }
    // Keyless: the history's oldest sample; an end of coherent set is no sample of the instance.
    for (REDAInlineListNode *node = REDAInlineList_getFirst(&history->entries); node != nullptr;
         node = REDAInlineListNode_getNext(node)) {
        WriterHistoryMemoryEntry *entry = WriterHistoryMemoryEntry_ofHistoryNode(node);
        if (entry->kind != WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET) {
            return entry;
        }
    }
    return nullptr;
}

// The node records which list it is in, so the caller need not know the instance's old state. A
// null list only unlinks. New arrivals go to the back, which keeps the instance that has been in a
// state longest at the front; moving to the current list again sends the instance to the back.
void WriterHistoryMemoryPlugin_moveToStateList(WriterHistoryMemoryHistory *,
                                               WriterHistoryMemoryInstance *instance, REDAInlineList *list) {
    if (instance->stateNode.list != nullptr) {
        REDAInlineList_removeNode(instance->stateNode.list, &instance->stateNode);
    }
    if (list != nullptr) {
        REDAInlineList_addNodeToBack(list, &instance->stateNode);
    }
}

// Recomputes the list from the instance's present state, so it is to be called after a change to
// its sample count or its disposed or registered flag. It does nothing unless empty instances may
// be replaced, and it leaves a removed instance's node alone.
void WriterHistoryMemoryPlugin_updateEmptyList(WriterHistoryMemoryHistory *history,
                                               WriterHistoryMemoryInstance *instance) {
    if (!history->property.replaceEmptyInstances || instance->removed) {
        return;
    }
    // Unlinks before deciding, which covers both an instance that gained samples and one that
    // changes list. An instance that stays empty goes to the back and so counts as the most
    // recent.
    if (instance->emptyNode.list != nullptr) {
        REDAInlineList_removeNode(instance->emptyNode.list, &instance->emptyNode);
    }
    if (instance->sampleCount > 0) {
        return;
    }
    // Disposed takes precedence: an instance that is both disposed and registered goes to the
    // disposed list. Only one that is neither ends up among the unregistered.
    REDAInlineList *list = instance->parent.disposed     ? &history->emptyDisposedInstances
                           : instance->parent.registered ? &history->emptyAliveInstances
                                                         : &history->emptyUnregisteredInstances;
    REDAInlineList_addNodeToBack(list, &instance->emptyNode);
}

// To be called after sampleCount changes. The peak only rises: counts of 3, 8 and 5 in turn leave
// the count at 5 and the peak at 8.
void WriterHistoryMemoryPlugin_updateStatistics(WriterHistoryMemoryHistory *history) {
    history->statistics->sampleCount = history->sampleCount;
    if (history->sampleCount > history->statistics->sampleCountPeak) {
        history->statistics->sampleCountPeak = history->sampleCount;
    }
}

int32_t WriterHistoryMemoryPlugin_hashKeyHash(const void *keyHash, int32_t bucketCount) {
    const MIGKeyHash *key = static_cast<const MIGKeyHash *>(keyHash);
    // Bounds the length by the size of the value array, so a key hash that claims more bytes than
    // it can hold is not read past its end. A length of 0 hashes to 0.
    const uint32_t length = key->length < sizeof(key->value) ? key->length : (uint32_t)sizeof(key->value);
    uint32_t h = 0;
    for (uint32_t i = 0; i < length; ++i) {
        // A polynomial over the bytes, with unsigned arithmetic that wraps by definition. Bytes 1
        // and 2 give 1 * 65599 + 2 = 65601, which falls into bucket 1 of 10.
        h = h * 65599u + key->value[i];
    }
    // The remainder is taken unsigned, so the result is never negative and stays below
    // bucketCount. Without buckets it is 0, which avoids a division by zero.
    return bucketCount > 0 ? (int32_t)(h % (uint32_t)bucketCount) : 0;
}

// Allocates the table and hands it to the caller, who gives it back through its destroy function.
// If the allocation fails *pluginOut is null, so the caller can test either the pointer or the
// return code.
int32_t VORN_WriterHistory_MemoryPlugin_create(WriterHistoryPlugin **pluginOut) {
    WriterHistoryPlugin *plugin = nullptr;
    if (pluginOut == nullptr) {
        return WriterHistoryMemoryPlugin_preconditionFailed("VORN_WriterHistory_MemoryPlugin_create");
    }
    if (QAVOsapiHeap_allocateStructure(&plugin, WriterHistoryPlugin) == nullptr) {
        WriterHistoryMemoryPlugin_logError("VORN_WriterHistory_MemoryPlugin_create",
                                           &QAVOSAPI_HEAP_STRUCTURE_FAILURE_d,
                                           (int)sizeof(WriterHistoryPlugin));
        *pluginOut = nullptr;
        return WRITERHISTORY_RETCODE_ERROR;
    }
    plugin->version = WRITERHISTORY_PLUGIN_VERSION;
    // Many of these functions have internal linkage and can be reached from other modules only
    // through this table. A new operation therefore needs an entry here besides its definition.
    plugin->createHistory = WriterHistoryMemoryPlugin_createHistory;
    plugin->destroyHistory = WriterHistoryMemoryPlugin_destroyHistory;
    plugin->addSample = WriterHistoryMemoryPlugin_addSample;
    plugin->addBatchSampleGroup = WriterHistoryMemoryPlugin_addBatchSampleGroup;
    plugin->returnSampleLoan = WriterHistoryMemoryPlugin_returnSampleLoan;
    plugin->findSample = WriterHistoryMemoryPlugin_findSample;
    plugin->getFirstAvailableSn = WriterHistoryMemoryPlugin_getFirstAvailableSn;
    plugin->getLastAvailableSn = WriterHistoryMemoryPlugin_getLastAvailableSn;
    plugin->getFirstNonReclaimableSn = WriterHistoryMemoryPlugin_getFirstNonReclaimableSn;
    // More than a check: the function behind this slot prunes the samples whose keep duration has
    // expired.
    plugin->checkSampleKeepDuration = WriterHistoryMemoryPlugin_pruneSampleKeepDurationExpiredSamples;
    plugin->changeFirstNonReclaimableSn = WriterHistoryMemoryPlugin_changeFirstReclaimableSn;
    plugin->makeSampleReclaimable = WriterHistoryMemoryPlugin_makeReclaimable;
    plugin->getNonReclaimableSamplesCount = WriterHistoryMemoryPlugin_getNonReclaimableSamplesCount;
    plugin->setLifespan = WriterHistoryMemoryPlugin_setLifespan;
    plugin->pruneLifespanExpiredSamples = WriterHistoryMemoryPlugin_pruneLifespanExpiredSamples;
    plugin->beginCoherentChanges = WriterHistoryMemoryPlugin_beginCoherentChanges;
    plugin->beginSampleIteration = WriterHistoryMemoryPlugin_beginSampleIteration;
    plugin->nextSample = WriterHistoryMemoryPlugin_nextSample;
    plugin->endSampleIteration = WriterHistoryMemoryPlugin_endSampleIteration;
    plugin->registerInstance = WriterHistoryMemoryPlugin_registerInstance;
    plugin->unregisterInstance = WriterHistoryMemoryPlugin_unregisterInstance;
    plugin->findInstance = WriterHistoryMemoryPlugin_findInstance;
    plugin->returnInstanceLoan = WriterHistoryPlugin_returnInstanceLoan;
    plugin->setDeadline = WriterHistoryMemoryPlugin_setDeadline;
    plugin->setSampleKeepDuration = WriterHistoryMemoryPlugin_setSampleKeepDuration;
    plugin->scaleSampleKeepDuration = WriterHistoryMemoryPlugin_scaleSampleKeepDuration;
    plugin->checkDeadline = WriterHistoryMemoryPlugin_checkDeadline;
    plugin->beginInstanceIteration = WriterHistoryMemoryPlugin_beginInstanceIteration;
    plugin->nextInstance = WriterHistoryMemoryPlugin_nextInstance;
    plugin->endInstanceIteration = WriterHistoryMemoryPlugin_endInstanceIteration;
    plugin->flushBatch = WriterHistoryMemoryPlugin_flushBatch;
    plugin->initialize = WriterHistoryMemoryPlugin_initialize;
    // Frees the very table it is called through, so nothing may be read from the plugin
    // afterwards.
    plugin->destroy = WriterHistoryMemoryPlugin_destroy;
    plugin->getStatistics = WriterHistoryMemoryPlugin_getStatistics;
    plugin->setStatistics = WriterHistoryMemoryPlugin_setStatistics;
    plugin->getBatchInProgress = WriterHistoryMemoryPlugin_getBatchInProgressFcn;
    plugin->getNextSn = WriterHistoryMemoryPlugin_getNextSn;
    plugin->setSampleKeepDurationMode = WriterHistoryMemoryPlugin_setSampleKeepDurationMode;
    plugin->getSerializationBuffer = WriterHistoryMemoryPlugin_getSerializationBuffer;
    plugin->returnSerializationBuffer = WriterHistoryMemoryPlugin_returnSerializationBuffer;
    plugin->purgeInstance = WriterHistoryMemoryPlugin_purgeInstance;
    *pluginOut = plugin;
    return WRITERHISTORY_RETCODE_OK;
}
