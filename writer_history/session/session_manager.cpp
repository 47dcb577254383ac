// Sessions of the in-memory writer history: numbering, per-session sample lists, sample
// records and what hangs off them, keep-duration expiries.
//
// Keep-duration expiries within a session are spaced by at least sampleSeparation: a sample's
// expiry is the previous sample's reception time plus the minimum keep duration, plus that
// spacing, so that a burst of samples does not expire all at once. The spacing is the keep
// duration divided by the number of samples (or batches) the history may hold.
//
// The sample walk keeps its position as a list node and the lent sample apart: when the node
// under the walk leaves the list, the walk steps back to the node before it and still gives
// the loan back at its next step.

#include "writer_history/session/session_manager.h"

#include <cstring>

#include "platform/log/common_messages.h"
#include "platform/osapi/heap.h"
#include "platform/reda/fast_buffer_pool.h"
#include "writer_history/common/comparators.h"

// Hands out sample records for writer sessions, keeps each session's records in a skip list
// ordered by sequence number, and takes them back into their pools. A sample starts detached in
// getNewSample, is listed and counted by addSessionSample, leaves the list through
// removeSessionSample or removeLeadingSample, and goes back with returnSample; refillSample
// followed by relistSample reuses a listed record without that round trip. Sessions share the
// pools, the allocator and one sampleSeparation, while numbering, acknowledgement state, walk
// position and cached sample pointers belong to the session. Serialized data can be shared by
// samples of several sessions through a counter, and the last one returned releases it.
#define WriterHistorySessionManager_log(level, ...) \
    QAVLog_logIf(QAVLog_g_maskWriterHistory, WRITERHISTORY_SUBMODULE_MASK_SESSION, level, __VA_ARGS__)

namespace {

const char *const NEW_METHOD = "WriterHistorySessionManager_new";
const char *const GET_NEW_SAMPLE_METHOD = "WriterHistorySessionManager_getNewSample";

// Spacing used when no sample or batch limit divides the keep duration: 10 us at creation,
// 100 us once the keep duration was set again.
constexpr uint32_t WRITERHISTORY_SESSION_DEFAULT_SEPARATION_FRACTION = 0xA7C5;
constexpr uint32_t WRITERHISTORY_SESSION_RESET_SEPARATION_FRACTION = 0x68DB8;

// Bounds the upper end and nothing else. poolProperty has already replaced negative values before
// it calls this, and the 64-bit parameter lets callers multiply counts without overflow before the
// result is narrowed.
int32_t WriterHistorySessionManager_clampToInt32(int64_t value) {
    return value > INT32_MAX ? INT32_MAX : (int32_t)value;
}

// Pools want at least one buffer at start and never fewer at most than at start.
REDAFastBufferPoolProperty WriterHistorySessionManager_poolProperty(int64_t initial, int64_t maximal,
                                                                    int zeroBufferContent) {
    // For example, initial 0 and maximal 0 give 1 and 1, while initial 32 and maximal 10 give 32
    // and 32. A negative maximal is normalised to -1 and is exempt from being raised to the
    // initial count.
    REDAFastBufferPoolProperty property = REDAFastBufferPoolProperty_DEFAULT;
    property.growth.initial = WriterHistorySessionManager_clampToInt32(initial < 1 ? 1 : initial);
    property.growth.maximal = maximal < 0 ? -1 : WriterHistorySessionManager_clampToInt32(maximal);
    if (property.growth.maximal >= 0 && property.growth.maximal < property.growth.initial) {
        property.growth.maximal = property.growth.initial;
    }
    property.growth.increment = -1;
    property.zeroBufferContent = zeroBufferContent;
    return property;
}

// A size or alignment below 1 is raised to 1, so a property left at zero still yields a pool: an
// inlineQosMaxSize of 0 makes a pool of one-byte buffers. The failure is logged here under the
// pool's name, which is why createPools just returns false.
REDAFastBufferPool *WriterHistorySessionManager_newPool(int32_t bufferSize, int32_t alignment,
                                                        const REDAFastBufferPoolProperty *property,
                                                        const char *name) {
    REDAFastBufferPool *pool =
        REDAFastBufferPool_new(bufferSize < 1 ? 1 : bufferSize, alignment < 1 ? 1 : alignment, property);
    if (pool == nullptr) {
        WriterHistorySessionManager_log(QAVLog_LEVEL_ERROR, NEW_METHOD, &QAVLOG_CREATION_FAILURE_s, name);
    }
    return pool;
}

// The seconds alone decide: the fraction is not looked at, so a time with the infinite seconds
// value counts as infinite whatever its fraction.
int WriterHistorySessionManager_isInfinite(const QAVClockTime *time) {
    return time->sec == QAVClockTime_INFINITE_SEC;
}

// left - right with a borrow from the seconds, whatever the values.
QAVClockTime WriterHistorySessionManager_difference(const QAVClockTime *left, const QAVClockTime *right) {
    // Unsigned arithmetic wraps where signed subtraction would be undefined on overflow. For left
    // 5 s with fraction 0x10 and right 3 s with fraction 0x20, the borrow gives 5 - 3 - 1 = 1 s,
    // and the fraction wraps to 0xFFFFFFF0.
    QAVClockTime difference;
    difference.sec =
        (int32_t)((uint32_t)left->sec - (uint32_t)right->sec - (left->frac < right->frac ? 1u : 0u));
    difference.frac = left->frac - right->frac;
    return difference;
}

// Picks the keep duration a session starts with. Without adaptation it is the minimum, an infinite
// minimum stays infinite, and otherwise it is the midpoint of minimum and maximum: for 1 s and 3 s
// the range is 0x20000 in 16.16 form, half of it is 0x10000, and the result is 2 s.
void WriterHistorySessionManager_initialKeepDuration(QAVClockTime *out,
                                                     const WriterHistorySessionManagerProperty *property) {
    const QAVClockTime *minimum = &property->minSampleKeepDuration;
    if (!property->adaptiveSampleKeepDuration) {
        *out = *minimum;
        return;
    }
    // An infinite minimum is handled before any arithmetic, because its seconds are a marker and
    // not a quantity that can be subtracted or halved.
    if (WriterHistorySessionManager_isInfinite(minimum)) {
        *out = QAVClockTime_INFINITE;
        return;
    }
    const QAVClockTime range =
        WriterHistorySessionManager_difference(&property->maxSampleKeepDuration, minimum);
    QAVClockTime half;
    WriterHistorySessionManager_fromFixed16(&half, WriterHistorySessionManager_toFixed16(&range) >> 1);
    // The sum of two 32-bit fractions can wrap, which shows as a result smaller than either
    // operand. With 0xC0000000 and 0x80000000 the sum is 0x40000000, below the minimum's fraction,
    // so the next line adds one second.
    const uint32_t fraction = minimum->frac + half.frac;
    out->sec = minimum->sec + half.sec + (fraction < minimum->frac ? 1 : 0);
    out->frac = fraction;
}

// Sets the one spacing that all sessions of the manager use. Without batching the divisor is
// maxSamples; with batching it is the batch limit, or, when that is unbounded, the number of full
// batches that maxSamples allows. A keep duration of 1 s (65536 in 16.16) over 100 samples gives
// 655, just under 10 ms.
void WriterHistorySessionManager_computeSampleSeparation(WriterHistorySessionManager *manager,
                                                         const QAVClockTime *keepDuration, int atCreation) {
    const WriterHistorySessionManagerProperty *property = &manager->property;
    const uint32_t k = WriterHistorySessionManager_toFixed16(keepDuration);
    // -1 means that no limit applied. It has to differ from 0, which is a real result when the
    // divisor exceeds k or when a negative batchMaxSamples is taken as 0; a 0 is stored as a zero
    // spacing and does not select the default.
    int64_t fixed = -1;
    if (!property->batching && property->maxSamples >= 1) {
        fixed = k / (uint32_t)property->maxSamples;
    } else if (property->batching && property->batches.maximal >= 1) {
        fixed = k / (uint32_t)property->batches.maximal;
    } else if (property->batching && property->maxSamples >= 1) {
        const uint64_t batchMaxSamples =
            property->batchMaxSamples < 0 ? 0 : (uint64_t)property->batchMaxSamples;
        // The product is formed in 64 bits, since k times the batch size can exceed 32. For k
        // 65536, 10 samples a batch and 1000 samples in total, 655360 / 1000 gives 655, the same
        // spacing as 100 batches would.
        fixed = (int64_t)(uint32_t)((uint64_t)k * batchMaxSamples / (uint64_t)property->maxSamples);
    }
    if (fixed < 0) {
        manager->sampleSeparation.sec = 0;
        manager->sampleSeparation.frac = atCreation ? WRITERHISTORY_SESSION_DEFAULT_SEPARATION_FRACTION
                                                    : WRITERHISTORY_SESSION_RESET_SEPARATION_FRACTION;
        return;
    }
    WriterHistorySessionManager_fromFixed16(&manager->sampleSeparation, (uint32_t)fixed);
}

// Both conditions must hold before a sample may be dropped: acknowledged, and past its keep
// duration. removeSessionSample and refillSample also use this to tell whether a leaving sample
// still counts in nonReclaimableCount.
int WriterHistorySessionManager_isReclaimable(const WriterHistorySample *sample) {
    return sample->acknowledged && sample->keepDurationElapsed;
}

// A null node maps to a null sample, so callers can pass the result of a search or of a step past
// the end of the list without testing it first.
WriterHistorySample *WriterHistorySessionManager_sampleOf(const REDASkiplistNode *node) {
    return node != nullptr ? static_cast<WriterHistorySample *>(node->userData) : nullptr;
}

// Entries of such encapsulations take no buffer from the allocator. takeBuffers leaves them empty,
// and detachReusableData and retakeSerializedData must skip the same ones, or they would look for
// a buffer that was not taken.
int WriterHistorySessionManager_isExcluded(const PRESPsServiceEncapsulationInfo *encapsulation) {
    return encapsulation->getMode != 0 || encapsulation->zeroCopy != 0;
}

// A cookie buffer of the cookie pool, or of the heap when there is no cookie pool.
void WriterHistorySessionManager_returnCookie(WriterHistorySessionManager *manager,
                                              WriterHistorySample *sample) {
    if (sample->cookie != nullptr) {
        if (manager->cookiePool != nullptr) {
            REDAFastBufferPool_returnBuffer(manager->cookiePool, sample->cookie);
        } else {
            QAVOsapiHeap_freeBlock(sample->cookie, 0, "WriterHistorySessionManager_returnCookie",
                                   QAVOsapiHeap_TAG_BUFFER);
        }
    }
    // Clearing the pointer makes a second call find nothing to give back, which matters because a
    // failed get runs both releaseOwnData and returnSample on the same sample.
    sample->cookie = nullptr;
    sample->cookieLength = 0;
}

// The serialized-data array kept in the sample's own record, NULL when arrays come from their pool.
WriterHistorySampleData *WriterHistorySessionManager_embeddedData(const WriterHistorySessionManager *manager,
                                                                  WriterHistorySample *sample) {
    // An offset above 0 doubles as the flag for the single-session layout. newSamplePool sets it
    // in that case alone, and an offset of 0 could not be a real one because the sample itself
    // occupies the start of the record.
    return manager->embeddedDataOffset > 0
               ? reinterpret_cast<WriterHistorySampleData *>(reinterpret_cast<char *>(sample) +
                                                             manager->embeddedDataOffset)
               : nullptr;
}

// Gives back what the sample owns of its serialized data: buffers, cookie, counter, array. The
// array's entries are not cleared: the array goes back with the record or to its pool, and
// whoever takes it next sets every entry.
void WriterHistorySessionManager_releaseOwnData(WriterHistorySessionManager *manager,
                                                WriterHistorySample *sample) {
    // Runs when the last sharer leaves, or directly after a failed take, when there may be no
    // counter yet. It relies on every entry being either valid or null, which is why takeBuffers
    // and clearEntries overwrite whatever a pooled array still held from its previous user.
    WriterHistorySampleData *data = sample->serializedData;
    if (data != nullptr) {
        for (int32_t i = 0; i < manager->encapsulationCount; ++i) {
            // A zero-copy entry points at the user's memory: it never goes back to the allocator.
            if (data[i].buffer.pointer != nullptr && manager->encapsulations[i].zeroCopy == 0 &&
                manager->property.returnBuffer != nullptr) {
                manager->property.returnBuffer(manager->property.allocator, &data[i].buffer,
                                               data[i].encapsulationId);
            }
        }
        // The counter, when taken, lives in the same buffer and goes back with it.
        if (data != WriterHistorySessionManager_embeddedData(manager, sample)) {
            // The array goes back after its entries have been read, since the buffer pointers live
            // inside it. An array embedded in the record is left alone here and travels with the
            // record.
            REDAFastBufferPool_returnBuffer(manager->sampleSerializedDataPool, data);
        }
    }
    WriterHistorySessionManager_returnCookie(manager, sample);
    // With both pointers null, the releaseHeld call that follows on the failure paths neither
    // decrements a counter nor returns the array a second time.
    sample->serializedData = nullptr;
    sample->refCount = nullptr;
}

// Copes with a sample that takeBatchParts left half built: each part is tested for null before it
// is returned, so it can undo a failure at any step. It also leaves the pointers null, so running
// it again gives nothing back twice.
void WriterHistorySessionManager_releaseBatchParts(WriterHistorySessionManager *manager,
                                                   WriterHistorySample *sample) {
    if (sample->batchSampleInfo != nullptr) {
        for (int32_t i = 0; i < manager->encapsulationCount; ++i) {
            if (sample->batchSampleInfo[i].pointer != nullptr) {
                REDAFastBufferPool_returnBuffer(manager->sampleInfoPool, sample->batchSampleInfo[i].pointer);
            }
            // The entry is emptied before the array returns to its pool, so the next sample to
            // take the array does not find an old pointer in it. After a partly failed
            // takeBatchParts, this loop would otherwise return that buffer again.
            sample->batchSampleInfo[i].pointer = nullptr;
        }
        // A single encapsulation uses the slot inside the record, which belongs to no pool;
        // createPools makes sampleInfoArrayPool just for more than one.
        if (sample->batchSampleInfo != &sample->inlineBatchSampleInfo) {
            REDAFastBufferPool_returnBuffer(manager->sampleInfoArrayPool, sample->batchSampleInfo);
        }
        sample->batchSampleInfo = nullptr;
    }
    if (sample->entries != nullptr && sample->entries != &sample->inlineEntry) {
        REDAFastBufferPool_returnBuffer(manager->virtualSamplePtrArrayPool, sample->entries);
    }
    sample->entries = nullptr;
    if (sample->batchStatus != nullptr) {
        // The kinds buffer goes first because the pointer to it is stored in the status buffer,
        // which is handed back right after.
        if (sample->batchStatus->encapsulationKinds != nullptr) {
            REDAFastBufferPool_returnBuffer(manager->batchEncapsulationKindPool,
                                            sample->batchStatus->encapsulationKinds);
        }
        REDAFastBufferPool_returnBuffer(manager->batchStatusPool, sample->batchStatus);
        sample->batchStatus = nullptr;
    }
}

// Steps a walk off a node that is leaving the list: the walk goes on after the node before it.
void WriterHistorySessionManager_moveWalkOffNode(WriterHistorySession *session, REDASkiplistNode *node,
                                                 const REDASequenceNumber *sn) {
    // walkPosition is the node last given out and walkPreset the node to give out next; either may
    // be the one leaving. The walk is otherwise untouched, and walkSample stays set so that
    // nextSample can still give the loan back.
    if (session->walkPosition != node && session->walkPreset != node) {
        return;
    }
    // Must happen while the node pointer is still valid for the comparison above. In a list of 3,
    // 4, 5 with the walk on 4, the position becomes 3, and once 4 is gone the next step gives 5. A
    // preset needs the same treatment, since stepping from the node before it reaches its
    // successor.
    session->walkPosition = REDASkiplist_findGreatestNodeBelowEA(&session->samples, sn);
    session->walkPreset = nullptr;
}

// Batch samples: the sample information buffers, the entries array and the batch status.
bool WriterHistorySessionManager_takeBatchParts(WriterHistorySessionManager *manager,
                                                WriterHistorySample *sample) {
    // On failure this returns at once and leaves what was taken hanging on the sample;
    // getNewSample then calls returnSample, which finds the parts through the same pointers. Each
    // part must therefore be stored in the sample as soon as it is obtained.
    if (manager->encapsulationCount == 1) {
        sample->batchSampleInfo = &sample->inlineBatchSampleInfo;
    } else {
        sample->batchSampleInfo =
            static_cast<WriterHistoryBuffer *>(REDAFastBufferPool_getBuffer(manager->sampleInfoArrayPool));
        if (sample->batchSampleInfo == nullptr) {
            WriterHistorySessionManager_log(QAVLog_LEVEL_ERROR, GET_NEW_SAMPLE_METHOD, &QAVLOG_GET_FAILURE_s,
                                            "batchSampleInfoData");
            return false;
        }
    }
    for (int32_t i = 0; i < manager->encapsulationCount; ++i) {
        char *buffer = static_cast<char *>(REDAFastBufferPool_getBuffer(manager->sampleInfoPool));
        if (buffer == nullptr) {
            WriterHistorySessionManager_log(QAVLog_LEVEL_ERROR, GET_NEW_SAMPLE_METHOD, &QAVLOG_GET_FAILURE_s,
                                            "batchSampleInfoData");
            return false;
        }
        // Stored before the next get is tried, so that a failure on a later encapsulation still
        // lets releaseBatchParts return this buffer.
        sample->batchSampleInfo[i].pointer = buffer;
        sample->batchSampleInfo[i].length = REDAFastBufferPool_getBufferSize(manager->sampleInfoPool);
    }
    sample->entries = static_cast<void **>(REDAFastBufferPool_getBuffer(manager->virtualSamplePtrArrayPool));
    if (sample->entries == nullptr) {
        WriterHistorySessionManager_log(QAVLog_LEVEL_ERROR, GET_NEW_SAMPLE_METHOD, &QAVLOG_GET_FAILURE_s,
                                        "virtualSamples");
        return false;
    }
    // Pool buffers keep the content of their last use, so the slots are cleared over the full
    // capacity, including the extra one reserved for an end of coherent set.
    memset(sample->entries, 0, sizeof(void *) * (size_t)manager->batchEntryCapacity);
    sample->batchStatus =
        static_cast<WriterHistoryBatchStatus *>(REDAFastBufferPool_getBuffer(manager->batchStatusPool));
    if (sample->batchStatus == nullptr) {
        WriterHistorySessionManager_log(QAVLog_LEVEL_ERROR, GET_NEW_SAMPLE_METHOD, &QAVLOG_GET_FAILURE_s,
                                        "batchStatus");
        return false;
    }
    // Clears the encapsulationKinds pointer before the next get can fail. An old pointer left
    // there would be returned to the pool by releaseBatchParts as if this sample owned it.
    memset(sample->batchStatus, 0, sizeof(WriterHistoryBatchStatus));
    sample->batchStatus->encapsulationKinds =
        static_cast<uint16_t *>(REDAFastBufferPool_getBuffer(manager->batchEncapsulationKindPool));
    if (sample->batchStatus->encapsulationKinds == nullptr) {
        WriterHistorySessionManager_log(QAVLog_LEVEL_ERROR, GET_NEW_SAMPLE_METHOD, &QAVLOG_GET_FAILURE_s,
                                        "batchEncapsulationKind");
        return false;
    }
    return true;
}

// Reserves space for the cookie without copying its bytes. A null or empty cookie succeeds without
// a buffer, which leaves sample->cookie null. The source is the pool when there is one, else the
// heap, and returnCookie makes the same choice, so cookiePool must not change while samples hold
// cookies.
bool WriterHistorySessionManager_takeCookie(WriterHistorySessionManager *manager, WriterHistorySample *sample,
                                            const WriterHistoryBuffer *cookie) {
    if (cookie == nullptr || cookie->length <= 0) {
        return true;
    }
    // The caller copies the cookie's whole length: a cookie longer than a pool buffer is refused
    // rather than written past it.
    if (manager->cookiePool != nullptr &&
        cookie->length > REDAFastBufferPool_getBufferSize(manager->cookiePool)) {
        WriterHistorySessionManager_log(QAVLog_LEVEL_ERROR, GET_NEW_SAMPLE_METHOD, &QAVLOG_GET_FAILURE_s,
                                        "sample.cookie");
        return false;
    }
    if (manager->cookiePool != nullptr) {
        sample->cookie = static_cast<char *>(REDAFastBufferPool_getBuffer(manager->cookiePool));
    } else {
        QAVOsapiHeap_reallocateBlock((void **)&sample->cookie, cookie->length, -1, 0, 0,
                                     "WriterHistorySessionManager_takeCookie", QAVOsapiHeap_TAG_BUFFER);
    }
    if (sample->cookie == nullptr) {
        WriterHistorySessionManager_log(QAVLog_LEVEL_ERROR, GET_NEW_SAMPLE_METHOD, &QAVLOG_GET_FAILURE_s,
                                        "sample.cookie");
        return false;
    }
    // Records the cookie's own length and not the size of the pool buffer, which may be larger.
    sample->cookieLength = cookie->length;
    return true;
}

// The sharers' counter sits behind the serialized-data array, in the array's own buffer: one
// pool buffer per write rather than two.
int32_t WriterHistorySessionManager_refCountOffset(int32_t serializedDataArraySize) {
    // Rounds the array size up to the alignment of the counter. An array of 50 bytes puts the
    // counter at (50 + 3) / 4 * 4 = 52, and an array size below 1 is taken as 1, giving 4.
    const int32_t size = serializedDataArraySize < 1 ? 1 : serializedDataArraySize;
    return (size + (int32_t)alignof(int32_t) - 1) / (int32_t)alignof(int32_t) * (int32_t)alignof(int32_t);
}

void WriterHistorySessionManager_takeRefCount(WriterHistorySessionManager *manager,
                                              WriterHistorySample *sample) {
    // Called as the last step of a successful take. A non-null refCount tells releaseHeld that the
    // data is counted and is to be released when the count reaches 0; until then a failing caller
    // has to call releaseOwnData itself.
    sample->refCount = reinterpret_cast<int32_t *>(reinterpret_cast<char *>(sample->serializedData) +
                                                   manager->refCountOffset);
    *sample->refCount = 1;
}

// Empties the entries of a serialized-data array from the given one on.
void WriterHistorySessionManager_clearEntries(const WriterHistorySessionManager *manager,
                                              WriterHistorySampleData *data, int32_t from) {
    // The encapsulation id is set even on an empty entry, while the null pointer is what keeps
    // releaseOwnData from handing the allocator a buffer that this sample did not take.
    for (int32_t i = from; i < manager->encapsulationCount; ++i) {
        data[i].encapsulationId = manager->encapsulations[i].encapsulationId;
        data[i].buffer.length = 0;
        data[i].buffer.pointer = nullptr;
    }
}

// The sample's serialized-data array: in its own record with a single session (no other
// session's sample can share it, so it lives exactly as long as the sample), else from its pool.
WriterHistorySampleData *WriterHistorySessionManager_takeDataArray(WriterHistorySessionManager *manager,
                                                                   WriterHistorySample *sample) {
    // With the embedded layout this cannot fail, because the space came with the record. The
    // pooled case returns an array whose entries still hold old values, so the caller has to set
    // or clear every entry before anything can release it.
    WriterHistorySampleData *data = WriterHistorySessionManager_embeddedData(manager, sample);
    if (data == nullptr) {
        data = static_cast<WriterHistorySampleData *>(
            REDAFastBufferPool_getBuffer(manager->sampleSerializedDataPool));
    }
    if (data == nullptr) {
        WriterHistorySessionManager_log(QAVLog_LEVEL_ERROR, GET_NEW_SAMPLE_METHOD, &QAVLOG_GET_FAILURE_s,
                                        "sample.serializedData");
    }
    return data;
}

// Asks the allocator for the buffer of every encapsulation that takes one, setting each entry in
// the same pass; on a failure the entries not reached yet are emptied. 0, 2 (logged) or 5.
int32_t WriterHistorySessionManager_takeBuffers(WriterHistorySessionManager *manager,
                                                WriterHistorySampleData *data, int32_t keyOnly,
                                                const void *userSample) {
    for (int32_t i = 0; i < manager->encapsulationCount; ++i) {
        data[i].encapsulationId = manager->encapsulations[i].encapsulationId;
        WriterHistoryBuffer *buffer = &data[i].buffer;
        buffer->pointer = nullptr;
        buffer->length = 0;
        // The entry has already been emptied above, so skipping it leaves a null buffer with a
        // valid id.
        if (WriterHistorySessionManager_isExcluded(&manager->encapsulations[i])) {
            continue;
        }
        // The allocator is told the wanted size through the length field: a sample that carries
        // just a key asks for that encapsulation's maximum key size. For other samples the length
        // goes in as 0.
        if (keyOnly) {
            buffer->length = manager->property.maxKeySizes[i].size;
        }
        if (manager->property.getBuffer == nullptr ||
            !manager->property.getBuffer(manager->property.allocator, buffer,
                                         manager->encapsulations[i].encapsulationId, userSample)) {
            buffer->length = 0;
            buffer->pointer = nullptr;
            // Entries before i keep the buffers they already received, so that the caller's
            // releaseOwnData can return them. Entry i and those after it must be null, since the
            // array may still hold pointers from an earlier sample.
            WriterHistorySessionManager_clearEntries(manager, data, i + 1);
            WriterHistorySessionManager_log(QAVLog_LEVEL_ERROR, GET_NEW_SAMPLE_METHOD, &QAVLOG_GET_FAILURE_s,
                                            "allocator.getBuffer");
            return WRITERHISTORY_RETCODE_ERROR;
        }
        // A successful call that yields no pointer means the allocator is exhausted. It gets its
        // own code and is not logged here, so the caller can tell this case from an error.
        if (buffer->pointer == nullptr) {
            buffer->length = 0;
            WriterHistorySessionManager_clearEntries(manager, data, i + 1);
            return WRITERHISTORY_RETCODE_OUT_OF_RESOURCES;
        }
        // Remembers the full buffer length for retakeSerializedData, which reuses buffers without
        // asking the allocator. Key requests are left out because their length comes from
        // maxKeySizes and may differ from that of a data buffer.
        if (manager->property.interchangeableBuffers && !keyOnly) {
            manager->fixedBufferLength = buffer->length;
        }
    }
    return WRITERHISTORY_RETCODE_OK;
}

// The sample's serialized-data array and, when it carries data, its buffers, cookie and
// counter. 0, 2 (logged) or 5 (the allocator has no buffer left).
int32_t WriterHistorySessionManager_takeSerializedData(WriterHistorySessionManager *manager,
                                                       WriterHistorySample *sample, int32_t kind,
                                                       int32_t hasUserSample,
                                                       WriterHistorySampleData *sharedData,
                                                       int32_t *sharedRefCount, const void *userSample,
                                                       const WriterHistoryBuffer *cookie) {
    if (sharedData != nullptr) {
        // A record's own array goes with its sample: with a single session nothing may share it.
        if (manager->embeddedDataOffset > 0) {
            WriterHistorySessionManager_log(QAVLog_LEVEL_ERROR, GET_NEW_SAMPLE_METHOD, &QAVLOG_GET_FAILURE_s,
                                            "sample.serializedData");
            return WRITERHISTORY_RETCODE_ERROR;
        }
        // Sharing costs one increment: no array, buffer or counter is taken. With data created for
        // one session and shared with two more, the counter reaches 3, and the release happens
        // when the third sample is returned.
        sample->serializedData = sharedData;
        sample->refCount = sharedRefCount;
        if (sharedRefCount != nullptr) {
            ++*sharedRefCount;
        }
        return WRITERHISTORY_RETCODE_OK;
    }
    WriterHistorySampleData *data = WriterHistorySessionManager_takeDataArray(manager, sample);
    if (data == nullptr) {
        return WRITERHISTORY_RETCODE_ERROR;
    }
    // Attached before anything below can fail, so that the failure path in getNewSample finds the
    // array and gives it back.
    sample->serializedData = data;
    // A dispose, and an unregister when the driver says so, carries the instance's serialized key.
    const bool carriesKey =
        kind == WRITERHISTORY_SAMPLE_KIND_DISPOSE || kind == WRITERHISTORY_SAMPLE_KIND_DISPOSE_UNREGISTER ||
        (kind == WRITERHISTORY_SAMPLE_KIND_UNREGISTER && manager->property.unregisterCarriesKey);
    // A batch or a history that batches takes buffers in any case, since its data arrives later.
    // The remaining samples without user data or key keep an array of empty entries.
    if (!hasUserSample && !manager->property.batching && !carriesKey) {
        WriterHistorySessionManager_clearEntries(manager, data, 0);
        // No data of its own; a cookie still needs a buffer of its own, shared like data.
        if (cookie == nullptr || cookie->length <= 0) {
            // No counter is set here, so releaseHeld takes its second branch and returns just the
            // array, which holds no buffers.
            return WRITERHISTORY_RETCODE_OK;
        }
        // The entries were emptied above, so if the cookie cannot be had, releaseOwnData finds
        // nothing but the array to return.
        if (!WriterHistorySessionManager_takeCookie(manager, sample, cookie)) {
            return WRITERHISTORY_RETCODE_ERROR;
        }
        WriterHistorySessionManager_takeRefCount(manager, sample);
        return WRITERHISTORY_RETCODE_OK;
    }
    if (!WriterHistorySessionManager_takeCookie(manager, sample, cookie)) {
        // The buffers have not been asked for yet and the array may still contain an earlier
        // sample's pointers. Without this, releaseOwnData on the failure path would return buffers
        // that belong elsewhere.
        WriterHistorySessionManager_clearEntries(manager, data, 0);
        return WRITERHISTORY_RETCODE_ERROR;
    }
    // Includes the maxKeySizes pointer itself, so takeBuffers can index that table without a check
    // whenever keyOnly is set. A dispose without the table asks for a buffer with length 0, like
    // ordinary data.
    const int32_t keyOnly =
        carriesKey && !hasUserSample && !manager->property.batching && manager->property.maxKeySizes;
    const int32_t code = WriterHistorySessionManager_takeBuffers(manager, data, keyOnly, userSample);
    if (code != WRITERHISTORY_RETCODE_OK) {
        return code;
    }
    WriterHistorySessionManager_takeRefCount(manager, sample);
    return WRITERHISTORY_RETCODE_OK;
}

// Runs after the sample's data has been obtained, so a failed get does not move the session's
// expiryBase. Outside keep-duration mode the expiry is simply the reception time and the base is
// left as it was.
void WriterHistorySessionManager_setKeepDurationExpiry(WriterHistorySessionManager *manager,
                                                       WriterHistorySession *session,
                                                       WriterHistorySample *sample) {
    if (!session->keepDurationMode) {
        sample->keepDurationExpiry = sample->receptionTime;
        return;
    }
    const QAVClockTime *minimum = &manager->property.minSampleKeepDuration;
    // An infinite base means no sample has set it yet. With a minimum of 1 s, a first sample
    // received at 100 s sets the base to 101 s and expires exactly then, without the spacing.
    if (WriterHistorySessionManager_isInfinite(&session->expiryBase)) {
        QAVClockTime_add(&session->expiryBase, &sample->receptionTime, minimum);
        sample->keepDurationExpiry = session->expiryBase;
        return;
    }
    // The expiry must be taken from the base before the next line replaces it. Continuing with a
    // spacing of 10 ms: a second sample received at 100.5 s expires at 101.01 s and moves the base
    // to 101.5 s, so a third expires at 101.51 s or later by its predecessor's time, not its own.
    QAVClockTime_add(&sample->keepDurationExpiry, &session->expiryBase, &manager->sampleSeparation);
    QAVClockTime_add(&session->expiryBase, &sample->receptionTime, minimum);
}

// Works for any alignment of at least 1, not just powers of two: 305 aligned to 8 is 312 / 8 * 8 =
// 312. The callers pass an alignment already raised to 1 or more, since a zero would divide by
// zero.
int32_t WriterHistorySessionManager_alignUp(int32_t offset, int32_t alignment) {
    return (offset + alignment - 1) / alignment * alignment;
}

// At least the alignment of the counter, because array and counter share a buffer and
// refCountOffset is aligned relative to its start alone.
int32_t WriterHistorySessionManager_dataArrayAlignment(const WriterHistorySessionManagerProperty *property) {
    return property->serializedDataArrayAlignment > (int32_t)alignof(int32_t)
               ? property->serializedDataArrayAlignment
               : (int32_t)alignof(int32_t);
}

// The sample records. A record carries its inline QoS space: one pool get per sample rather than
// two, since nearly every sample (every write of a keyed type) carries an inline QoS list. With
// a single session the record also carries the serialized-data array and its counter, which no
// other session's sample can share: one pool get and one return less per sample.
REDAFastBufferPool *WriterHistorySessionManager_newSamplePool(WriterHistorySessionManager *manager,
                                                              const REDAFastBufferPoolProperty *general) {
    // Lays out one record as sample, inline QoS space, then data array and counter. With a sample
    // of 304 bytes, 100 bytes of QoS at alignment 4 and a 24-byte array at alignment 8, the
    // offsets are 304 and 408 and the record is 408 + 24 + 4 = 436 bytes. refCountOffset must be
    // computed beforehand.
    const WriterHistorySessionManagerProperty *property = &manager->property;
    const int32_t qosAlignment = property->inlineQosAlignment > 1 ? property->inlineQosAlignment : 1;
    const int32_t sampleSize = property->sampleSize > 1 ? property->sampleSize : 1;
    manager->inlineQosOffset =
        property->inlineQosMaxSize > 0 ? WriterHistorySessionManager_alignUp(sampleSize, qosAlignment) : 0;
    int32_t recordSize =
        manager->inlineQosOffset > 0 ? manager->inlineQosOffset + property->inlineQosMaxSize : sampleSize;
    // The record takes the strictest alignment of its parts. The offsets are aligned relative to
    // the record's start, so a weaker alignment of the whole would misplace the parts inside it.
    int32_t recordAlignment =
        property->sampleAlignment > qosAlignment ? property->sampleAlignment : qosAlignment;
    if (manager->sessionCount == 1) {
        const int32_t arrayAlignment = WriterHistorySessionManager_dataArrayAlignment(property);
        manager->embeddedDataOffset = WriterHistorySessionManager_alignUp(recordSize, arrayAlignment);
        recordSize = manager->embeddedDataOffset + manager->refCountOffset + (int32_t)sizeof(int32_t);
        recordAlignment = recordAlignment > arrayAlignment ? recordAlignment : arrayAlignment;
    }
    return WriterHistorySessionManager_newPool(recordSize, recordAlignment, general, "samplePool");
}

// Builds the pools from the property and stops at the first failure without undoing anything; new
// then calls delete, which clears up what exists. refCountOffset has to come before both the data
// array pool and the sample pool, as both sizes depend on it.
bool WriterHistorySessionManager_createPools(WriterHistorySessionManager *manager) {
    const WriterHistorySessionManagerProperty *property = &manager->property;
    const int64_t sessions = manager->sessionCount;
    const int64_t initial = sessions * property->samplesPerSession.initial;
    int64_t maximal = -1;
    if (property->samplesPerSession.maximal >= 0) {
        // Batching adds one record per session for the batch in progress, which is held outside
        // the list. With 4 sessions of at most 100 samples the limit is 404. The arithmetic is
        // 64-bit and is narrowed in poolProperty.
        maximal = sessions * property->samplesPerSession.maximal + (property->batching ? sessions : 0);
    }
    const REDAFastBufferPoolProperty general = WriterHistorySessionManager_poolProperty(initial, maximal, 0);

    manager->refCountOffset = WriterHistorySessionManager_refCountOffset(property->serializedDataArraySize);
    // With a single session the array lies in the sample record, so this pool does not exist and
    // embeddedData steers every take and return away from it.
    if (manager->sessionCount > 1) {
        manager->sampleSerializedDataPool = WriterHistorySessionManager_newPool(
            manager->refCountOffset + (int32_t)sizeof(int32_t),
            WriterHistorySessionManager_dataArrayAlignment(property), &general, "sampleSerializedDataPool");
        if (manager->sampleSerializedDataPool == nullptr) {
            return false;
        }
    }
    // Without a creation callback the allocator stays null, and getBuffer and returnBuffer are
    // then called with that null. A created allocator belongs to the manager and is destroyed in
    // delete.
    if (property->createBufferPool != nullptr) {
        const int32_t alignment = property->dataBufferAlignment > 4 ? property->dataBufferAlignment : 4;
        manager->property.allocator =
            property->createBufferPool(property->callbacksRecord, property->dataBufferSize, alignment,
                                       WriterHistorySessionManager_clampToInt32(initial));
        if (manager->property.allocator == nullptr) {
            WriterHistorySessionManager_log(QAVLog_LEVEL_ERROR, NEW_METHOD, &QAVLOG_CREATION_FAILURE_s,
                                            "newAllocator");
            return false;
        }
    }
    // Every sample record carries its inline QoS space (see samplePool): this pool only tells the
    // space's size to whoever writes the list, so it holds a single buffer.
    const REDAFastBufferPoolProperty single = WriterHistorySessionManager_poolProperty(1, -1, 0);
    manager->sampleInlineQosPool = WriterHistorySessionManager_newPool(
        property->inlineQosMaxSize, property->inlineQosAlignment, &single, "sampleInlineQosPool");
    if (manager->sampleInlineQosPool == nullptr) {
        return false;
    }
    if (property->batching) {
        manager->virtualSamplePtrArrayPool = WriterHistorySessionManager_newPool(
            WriterHistorySessionManager_clampToInt32((int64_t)sizeof(void *) * manager->batchEntryCapacity),
            alignof(void *), &general, "virtualSamplePtrArrayPool");
        if (manager->virtualSamplePtrArrayPool == nullptr) {
            return false;
        }
        manager->batchEncapsulationKindPool = WriterHistorySessionManager_newPool(
            WriterHistorySessionManager_clampToInt32((int64_t)sizeof(uint16_t) * manager->encapsulationCount),
            alignof(uint16_t), &general, "batchEncapsulationKindPool");
        if (manager->batchEncapsulationKindPool == nullptr) {
            return false;
        }
        // Every batch takes one information buffer per encapsulation, so the limit is multiplied
        // by their count: 404 batches with 2 encapsulations allow 808 buffers. An unbounded limit
        // stays -1 and is not multiplied.
        const REDAFastBufferPoolProperty perEncapsulation = WriterHistorySessionManager_poolProperty(
            initial, maximal < 0 ? -1 : maximal * manager->encapsulationCount, 0);
        manager->sampleInfoPool = WriterHistorySessionManager_newPool(property->batchMetaDataBytes,
                                                                      property->batchMetaDataAlignment,
                                                                      &perEncapsulation, "sampleInfoPool");
        if (manager->sampleInfoPool == nullptr) {
            return false;
        }
        // Created under the same condition on the count that takeBatchParts tests. The zeroed
        // content gives the arrays null pointers to begin with, which releaseBatchParts depends on
        // when a take stops halfway.
        if (manager->encapsulationCount > 1) {
            const REDAFastBufferPoolProperty zeroed =
                WriterHistorySessionManager_poolProperty(initial, maximal, 1);
            manager->sampleInfoArrayPool = WriterHistorySessionManager_newPool(
                WriterHistorySessionManager_clampToInt32((int64_t)sizeof(WriterHistoryBuffer) *
                                                         manager->encapsulationCount),
                alignof(WriterHistoryBuffer), &zeroed, "sampleInfoArrayPool");
            if (manager->sampleInfoArrayPool == nullptr) {
                return false;
            }
        }
        manager->batchStatusPool = WriterHistorySessionManager_newPool(
            sizeof(WriterHistoryBatchStatus), alignof(WriterHistoryBatchStatus), &general, "batchStatusPool");
        if (manager->batchStatusPool == nullptr) {
            return false;
        }
    }
    manager->samplePool = WriterHistorySessionManager_newSamplePool(manager, &general);
    if (manager->samplePool == nullptr) {
        return false;
    }
    // Without a maximum cookie length there is no pool, and takeCookie and returnCookie use the
    // heap instead. With one, a cookie longer than the pool's buffers is refused.
    if (property->cookieMaxLength >= 1) {
        int64_t cookieMaximal = property->samplesPerSession.maximal;
        if (cookieMaximal >= 0 && property->batching) {
            cookieMaximal += 1;
        }
        const REDAFastBufferPoolProperty cookies =
            WriterHistorySessionManager_poolProperty(property->samplesPerSession.initial, cookieMaximal, 0);
        manager->cookiePool =
            WriterHistorySessionManager_newPool(property->cookieMaxLength, 4, &cookies, "cookiePool");
        if (manager->cookiePool == nullptr) {
            return false;
        }
    }
    return true;
}

// A sample record as getNewSample hands it out before its data and keep-duration expiry: every
// field written once. The record comes back from its pool as its last sample left it, and
// clearing the whole record first and then writing most of it again cost every write a fifth of
// getNewSample. A field added to WriterHistorySample must be set here: the size check below
// fails until it is.
void WriterHistorySessionManager_fillRecord(
    const WriterHistorySessionManager *manager, WriterHistorySample *sample, int32_t sessionIndex,
    const REDASequenceNumber &sn, const REDASequenceNumber *virtualSn, int32_t kind,
    const MIGKeyHash *keyHash, const REDASequenceNumber *coherentSetSn, const QAVClockTime *sourceTimestamp,
    const QAVClockTime *receptionTime, const unsigned char *relatedIdentity, const uint32_t *filterMasks) {
    static_assert(sizeof(WriterHistorySample) == 304 && sizeof(void *) == 8,
                  "every field of WriterHistorySample is set in fillRecord");
    // The number in sn is the session's, while virtualSn is the one passed in by the caller. They
    // coincide when the numbering is shared and can drift apart when the session counts for
    // itself.
    sample->sn = sn;
    sample->virtualSn = *virtualSn;
    sample->coherentSetSn = coherentSetSn != nullptr ? *coherentSetSn : REDA_SEQUENCE_NUMBER_UNKNOWN;
    if (keyHash != nullptr) {
        sample->keyHash = *keyHash;
    } else {
        // Without a key hash the bytes are zero but the length is still 16, matching what the
        // batch branch of getNewSample sets.
        sample->keyHash = MIGKeyHash{{}, 16};
    }
    sample->sourceTimestamp = *sourceTimestamp;
    if (relatedIdentity != nullptr) {
        memcpy(sample->relatedIdentity, relatedIdentity, sizeof(sample->relatedIdentity));
    } else {
        memset(sample->relatedIdentity, 0, sizeof(sample->relatedIdentity));
    }
    sample->driverWords[0] = 0;
    sample->driverWords[1] = 0;
    sample->flags = 0;
    sample->statusInfo = 0;
    sample->cookieLength = 0;
    sample->cookie = nullptr;
    sample->serializedData = nullptr;
    sample->userSample = nullptr;
    sample->driverStreamWords[0] = 0;
    sample->driverStreamWords[1] = 0;
    sample->inlineQosLength = 0;
    // Points just behind the sample within the same record. releaseHeld compares against this same
    // address to recognise space that does not go back to the inline QoS pool.
    sample->inlineQos =
        manager->inlineQosOffset > 0 ? reinterpret_cast<char *>(sample) + manager->inlineQosOffset : nullptr;
    sample->inlineQosStream = nullptr;
    sample->inlineQosPool = manager->sampleInlineQosPool;
    sample->trimPosition = 0;
    sample->sentinelOffset = 0;
    sample->driverWords2[0] = 0;
    sample->driverWords2[1] = 0;
    sample->receptionTime = *receptionTime;
    sample->batchSampleCount = 0;
    sample->offsetToLastSn = 0;
    sample->inlineBatchSampleInfo = WriterHistoryBuffer{0, nullptr};
    sample->batchSampleInfo = nullptr;
    sample->sessionIndex = sessionIndex;
    sample->kind = kind;
    sample->filterMasks[0] = filterMasks != nullptr ? filterMasks[0] : 0;
    sample->filterMasks[1] = filterMasks != nullptr ? filterMasks[1] : 0;
    sample->batchStatus = nullptr;
    sample->instance = nullptr;
    sample->historySessionIndex = sessionIndex;
    sample->loanCount = 0;
    // Both reclaim flags start at 0 and get their real values in countListed, which looks at the
    // session's mode at the moment of listing and not at the moment of the get.
    sample->acknowledged = 0;
    sample->keepDurationElapsed = 0;
    // Marks the record as not in the list. removeSessionSample returns at once for such a sample,
    // so cleaning up a sample that was not added leaves the counts alone.
    sample->detached = 1;
    sample->keepDurationExpiry = QAVClockTime{};
    sample->entrySlots = 0;
    sample->liveEntries = 0;
    sample->inlineEntry = nullptr;
    // Pointing at the record's own slot is what identifies a sample that is not a batch:
    // releaseHeld skips the batch parts because of it, and getEntryCapacity answers 1.
    sample->entries = &sample->inlineEntry;
    sample->refCount = nullptr;
}

// What returnSample gives back before the record goes to its pool: one pass over what the
// sample holds, and the session's pointers to it. The record's own fields are left as they are,
// since getNewSample (or refillSample) sets every one of them before the record is used again.
void WriterHistorySessionManager_releaseHeld(WriterHistorySessionManager *manager,
                                             WriterHistorySample *sample) {
    // With a counter, each sharer takes off one and the last one releases buffers, cookie and
    // array. Two samples sharing data go from 2 to 1 to 0, and the first return touches nothing
    // but the count.
    if (sample->refCount != nullptr) {
        if (--*sample->refCount <= 0) {
            WriterHistorySessionManager_releaseOwnData(manager, sample);
        }
    } else if (sample->serializedData != nullptr &&
               sample->serializedData != WriterHistorySessionManager_embeddedData(manager, sample)) {
        REDAFastBufferPool_returnBuffer(manager->sampleSerializedDataPool, sample->serializedData);
    }
    // The usual inline QoS space is part of the record. A pointer to anywhere else means that the
    // list was given a separate pool buffer, which has to be returned.
    if (sample->inlineQos != nullptr &&
        sample->inlineQos != reinterpret_cast<char *>(sample) + manager->inlineQosOffset) {
        REDAFastBufferPool_returnBuffer(manager->sampleInlineQosPool, sample->inlineQos);
    }
    // One test keeps ordinary samples off the batch path. A batch whose parts could not be taken
    // has null entries, which also differs from the inline slot, so it is cleaned up here as well.
    if (sample->entries != &sample->inlineEntry || sample->batchSampleInfo != nullptr ||
        sample->batchStatus != nullptr) {
        WriterHistorySessionManager_releaseBatchParts(manager, sample);
    }
    // The record can be handed out again straight after the return. A session pointer left on it
    // would then silently refer to a different sample, so each one that matches is dropped.
    WriterHistorySession *session = &manager->sessions[sample->historySessionIndex];
    if (session->batchInProgress == sample) {
        session->batchInProgress = nullptr;
    }
    if (session->walkSample == sample) {
        session->walkSample = nullptr;
    }
    if (session->keepDurationCursor == sample) {
        session->keepDurationCursor = nullptr;
    }
    if (session->firstNonReclaimable == sample) {
        session->firstNonReclaimable = nullptr;
    }
}

// addSessionSample's counts and flags for a sample now listed.
void WriterHistorySessionManager_countListed(WriterHistorySession *session, WriterHistorySample *sample) {
    // The session's own number advances on listing and not in getNewSample, so a sample that is
    // obtained and then returned leaves no gap. It also means that a sample must be listed before
    // the next one is taken, or both receive the same number.
    REDASequenceNumber_plusplus(&session->ownNextSn);
    // Once listed, the batch is reached through the list. Leaving this pointer set would make
    // delete meet it twice.
    if (session->batchInProgress == sample) {
        session->batchInProgress = nullptr;
    }
    sample->detached = 0;
    // Outside keep-duration mode there is nothing to wait for, so the duration counts as elapsed
    // from the start and the acknowledgement alone decides.
    sample->keepDurationElapsed = session->keepDurationMode ? 0 : 1;
    if (session->acknowledgementsRequired) {
        sample->acknowledged = 0;
    } else {
        sample->acknowledged = 1;
        // The mark moves forward and not back. A sample that needs no acknowledgement raises it at
        // once, as if every reader had answered.
        if (REDASequenceNumber_compare(&sample->sn, &session->highestAcknowledgedSn) > 0) {
            session->highestAcknowledgedSn = sample->sn;
        }
    }
    // An end of coherent set is left out of the count, and removeSessionSample and refillSample
    // make the same exception. The condition has to match in all three places or the count drifts.
    if (sample->kind != WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET) {
        ++session->nonReclaimableCount;
    }
}

}  // namespace

// Converts to 16.16 fixed point: the low 16 bits of the seconds and the high 16 of the fraction,
// covering 0 up to just under 65536 s in steps of 1/65536 s. A duration of 1.5 s, with fraction
// 0x80000000, becomes 0x18000.
uint32_t WriterHistorySessionManager_toFixed16(const QAVClockTime *duration) {
    return (((uint32_t)duration->sec & 0xFFFFu) << 16) | (duration->frac >> 16);
}

// The inverse of toFixed16. For 0x18000 the upper half gives 1 s, and the shift pushes that half
// out and leaves the fraction 0x80000000. Fraction bits that toFixed16 dropped come back as zeros.
void WriterHistorySessionManager_fromFixed16(QAVClockTime *durationOut, uint32_t fixed) {
    durationOut->sec = (int32_t)(fixed >> 16);
    durationOut->frac = fixed << 16;
}

WriterHistorySessionManager *WriterHistorySessionManager_new(
    const WriterHistorySessionManagerProperty *property, const REDASequenceNumber *historyNextSn,
    int32_t shareNumbering) {
    // Checked before anything is allocated, so a bad argument has nothing to undo. At least one
    // session is needed because the separation is computed from session 0 further down.
    if (property == nullptr || historyNextSn == nullptr || property->sessionCount < 1 ||
        property->encapsulationCount < 1 || property->encapsulations == nullptr) {
        WriterHistorySessionManager_log(QAVLog_LEVEL_ERROR, NEW_METHOD, &QAVLOG_PRECONDITION_FAILURE);
        QAVLog_onPreconditionFailure();
        return nullptr;
    }
    WriterHistorySessionManager *manager = nullptr;
    if (QAVOsapiHeap_allocateStructure(&manager, WriterHistorySessionManager) == nullptr) {
        WriterHistorySessionManager_log(QAVLog_LEVEL_ERROR, NEW_METHOD, &QAVOSAPI_HEAP_STRUCTURE_FAILURE_d,
                                        (int)sizeof(WriterHistorySessionManager));
        return nullptr;
    }
    // A shallow copy. The encapsulations are duplicated below, but maxKeySizes is still read
    // through the copied pointer in takeBuffers, so that table must stay valid for as long as
    // samples are taken.
    manager->property = *property;
    // The caller's value is dropped because delete destroys whatever allocator is set here. If
    // creation fails before createPools makes its own, there must be nothing to destroy.
    manager->property.allocator = nullptr;
    manager->sessionCount = property->sessionCount;
    manager->encapsulationCount = property->encapsulationCount;
    // One slot more than a batch's samples: an end of coherent set joins the batch as an entry.
    int32_t batchSlots =
        property->batchMaxSamples > 0 ? property->batchMaxSamples : property->batchMetaDataBytes / 8;
    // With batchMaxSamples 10 the capacity is 11; without that limit, 256 bytes of metadata give
    // 256 / 8 + 1 = 33. If neither gives a slot, one is assumed and the capacity is 2.
    manager->batchEntryCapacity = (batchSlots < 1 ? 1 : batchSlots) + 1;

    if (!REDASkiplist_newDefaultAllocator(&manager->sampleListDescription, REDASkiplist_LEVEL_LIMIT,
                                          property->samplesPerSession.initial)) {
        WriterHistorySessionManager_log(QAVLog_LEVEL_ERROR, NEW_METHOD, &QAVLOG_CREATION_FAILURE_s,
                                        "skiplistDescription");
        WriterHistorySessionManager_delete(manager);
        return nullptr;
    }
    // Tells delete that the list description exists and has to be deleted. Until this is set, a
    // failure leaves it untouched.
    manager->sampleListDescriptionCreated = 1;
    if (!WriterHistorySessionManager_createPools(manager)) {
        WriterHistorySessionManager_delete(manager);
        return nullptr;
    }
    if (QAVOsapiHeap_allocateArray(&manager->sessions, manager->sessionCount, WriterHistorySession) ==
        nullptr) {
        WriterHistorySessionManager_log(QAVLog_LEVEL_ERROR, NEW_METHOD, &QAVLOG_CREATION_FAILURE_s,
                                        "sessions");
        WriterHistorySessionManager_delete(manager);
        return nullptr;
    }
    // The pointer is kept, not the value: with shared numbering the sessions read the history's
    // counter through it, and findSample uses it for virtual numbers. The counter must outlive the
    // manager.
    manager->historyNextSn = historyNextSn;
    QAVClockTime initialKeepDuration;
    WriterHistorySessionManager_initialKeepDuration(&initialKeepDuration, &manager->property);
    for (int32_t i = 0; i < manager->sessionCount; ++i) {
        WriterHistorySession *session = &manager->sessions[i];
        session->ownNextSn.high = 0;
        session->ownNextSn.low = 1;
        // The pointer selects the numbering scheme. Later code compares it with the address of
        // ownNextSn to tell whether the session counts for itself or takes over the virtual
        // number.
        session->nextSn = shareNumbering ? historyNextSn : &session->ownNextSn;
        session->keepDurationMode = 0;
        session->acknowledgementsRequired = 1;
        session->highestAcknowledgedSn = REDA_SEQUENCE_NUMBER_ZERO;
        // Infinity marks the base as unset, so that setKeepDurationExpiry recognises the session's
        // first sample.
        session->expiryBase = QAVClockTime_INFINITE;
        session->keepDuration = initialKeepDuration;
    }
    // Any session would do, since all of them have just been given the same keep duration.
    WriterHistorySessionManager_computeSampleSeparation(manager, &manager->sessions[0].keepDuration, 1);
    for (int32_t i = 0; i < manager->sessionCount; ++i) {
        WriterHistorySession *session = &manager->sessions[i];
        if (!REDASkiplist_init(&session->samples, &manager->sampleListDescription,
                               WriterHistoryOdbcPlugin_compareSequenceNumber, nullptr, 0, 0)) {
            WriterHistorySessionManager_log(QAVLog_LEVEL_ERROR, NEW_METHOD, &QAVLOG_INITIALIZATION_FAILURE_s,
                                            "sampleList");
            WriterHistorySessionManager_delete(manager);
            return nullptr;
        }
        // Set after a successful init, so that after a failure partway through the loop, delete
        // finalizes just the lists that were really set up.
        session->samplesInitialized = 1;
    }
    if (QAVOsapiHeap_allocateArray(&manager->encapsulations, manager->encapsulationCount,
                                   PRESPsServiceEncapsulationInfo) == nullptr) {
        WriterHistorySessionManager_log(QAVLog_LEVEL_ERROR, NEW_METHOD, &QAVOSAPI_HEAP_ARRAY_FAILURE_dd,
                                        manager->encapsulationCount,
                                        (int)sizeof(PRESPsServiceEncapsulationInfo));
        WriterHistorySessionManager_delete(manager);
        return nullptr;
    }
    // The manager keeps its own copy, so the caller's array need not live beyond this call.
    memcpy(manager->encapsulations, property->encapsulations,
           sizeof(PRESPsServiceEncapsulationInfo) * (size_t)manager->encapsulationCount);
    return manager;
}

// Also serves as the failure path of new, so it has to accept a manager built up to any point. The
// order matters: samples go back while pools, encapsulations and allocator still exist, the lists
// are finalized before their description is deleted, and the manager itself is freed last.
void WriterHistorySessionManager_delete(WriterHistorySessionManager *manager) {
    if (manager == nullptr) {
        return;
    }
    if (manager->sessions != nullptr) {
        for (int32_t i = 0; i < manager->sessionCount; ++i) {
            WriterHistorySession *session = &manager->sessions[i];
            session->walkSample = nullptr;
            if (session->samplesInitialized) {
                REDASkiplistNode *node = REDASkiplist_getFirstNode(&session->samples);
                while (node != nullptr) {
                    // The samples are returned while their nodes are still linked, which works
                    // because returnSample does not touch the list. The nodes themselves are
                    // disposed of by the finalize that follows the loop.
                    REDASkiplistNode *next = REDASkiplistNode_getNext(node);
                    WriterHistorySessionManager_returnSample(manager,
                                                             WriterHistorySessionManager_sampleOf(node));
                    node = next;
                }
                REDASkiplist_finalize(&session->samples);
                session->samplesInitialized = 0;
            }
            // A batch still being filled is not in the list, so the loop above did not see it.
            // countListed clears this pointer on listing, so no sample is returned twice.
            if (session->batchInProgress != nullptr) {
                WriterHistorySessionManager_returnSample(manager, session->batchInProgress);
            }
        }
        QAVOsapiHeap_freeArray(manager->sessions);
        manager->sessions = nullptr;
    }
    REDAFastBufferPool_delete(manager->samplePool);
    REDAFastBufferPool_delete(manager->sampleSerializedDataPool);
    REDAFastBufferPool_delete(manager->sampleInfoPool);
    REDAFastBufferPool_delete(manager->sampleInfoArrayPool);
    REDAFastBufferPool_delete(manager->sampleInlineQosPool);
    REDAFastBufferPool_delete(manager->virtualSamplePtrArrayPool);
    REDAFastBufferPool_delete(manager->batchStatusPool);
    REDAFastBufferPool_delete(manager->batchEncapsulationKindPool);
    REDAFastBufferPool_delete(manager->cookiePool);
    QAVOsapiHeap_freeArray(manager->encapsulations);
    // Comes after the samples have handed their buffers back through returnBuffer, which needs the
    // allocator alive.
    if (manager->property.allocator != nullptr && manager->property.destroyBufferPool != nullptr) {
        manager->property.destroyBufferPool(manager->property.allocator);
    }
    if (manager->sampleListDescriptionCreated) {
        REDASkiplist_deleteDefaultAllocator(&manager->sampleListDescription);
    }
    QAVOsapiHeap_freeStructure(manager);
}

// Returns a sample that is filled in but not listed, with its space reserved and no user data
// copied. The caller then passes it to addSessionSample or gives it back with returnSample. On
// failure the result is null, everything taken has been returned, and codeOut holds 2, or 5 when
// the allocator has run out.
WriterHistorySample *WriterHistorySessionManager_getNewSample(
    WriterHistorySessionManager *manager, int32_t *codeOut, int32_t sessionIndex,
    const REDASequenceNumber *virtualSn, int32_t kind, const MIGKeyHash *keyHash,
    const REDASequenceNumber *coherentSetSn, const QAVClockTime *sourceTimestamp,
    const QAVClockTime *receptionTime, const unsigned char *relatedIdentity, const uint32_t *filterMasks,
    int32_t hasUserSample, WriterHistorySampleData *sharedData, int32_t *sharedRefCount,
    const void *userSample, const WriterHistoryBuffer *cookie) {
    *codeOut = WRITERHISTORY_RETCODE_ERROR;
    WriterHistorySession *session = &manager->sessions[sessionIndex];
    WriterHistorySample *sample =
        static_cast<WriterHistorySample *>(REDAFastBufferPool_getBuffer(manager->samplePool));
    if (sample == nullptr) {
        WriterHistorySessionManager_log(QAVLog_LEVEL_ERROR, GET_NEW_SAMPLE_METHOD, &QAVLOG_GET_FAILURE_s,
                                        "sample");
        return nullptr;
    }
    // A batching history also keeps samples added one by one: those stay samples of their own,
    // numbered like the batches, carrying their virtual number.
    if (manager->property.batching && kind == WRITERHISTORY_SAMPLE_KIND_BATCH) {
        // Clears the sample part of the record and not the QoS space or embedded array behind it.
        // The zeros also give releaseHeld null pointers to work with if takeBatchParts fails.
        memset(sample, 0, sizeof(WriterHistorySample));
        sample->sessionIndex = sessionIndex;
        sample->historySessionIndex = sessionIndex;
        sample->detached = 1;
        sample->virtualSn = *virtualSn;
        // Registers the batch before its parts are taken. If that fails, returnSample clears the
        // pointer again, so the session does not keep a dead batch.
        session->batchInProgress = sample;
        sample->keyHash.length = 16;
        sample->kind = WRITERHISTORY_SAMPLE_KIND_BATCH;
        // Reads whichever counter the session uses, the history's or its own, whereas a single
        // sample under shared numbering takes the virtual number it was given.
        sample->sn = *session->nextSn;
        if (!WriterHistorySessionManager_takeBatchParts(manager, sample)) {
            WriterHistorySessionManager_returnSample(manager, sample);
            return nullptr;
        }
        sample->coherentSetSn = coherentSetSn != nullptr ? *coherentSetSn : REDA_SEQUENCE_NUMBER_UNKNOWN;
        sample->inlineQosPool = manager->sampleInlineQosPool;
        if (manager->inlineQosOffset > 0) {
            sample->inlineQos = reinterpret_cast<char *>(sample) + manager->inlineQosOffset;
        }
        if (filterMasks != nullptr) {
            sample->filterMasks[0] = filterMasks[0];
            sample->filterMasks[1] = filterMasks[1];
        }
        sample->sourceTimestamp = *sourceTimestamp;
        sample->receptionTime = *receptionTime;
        if (relatedIdentity != nullptr) {
            memcpy(sample->relatedIdentity, relatedIdentity, sizeof(sample->relatedIdentity));
        }
    } else {
        // A session with its own numbering uses its counter; under shared numbering the sample
        // keeps its virtual number. With an own counter at 7 and virtual number 12, the sample
        // becomes 7, or 12 when shared.
        const REDASequenceNumber sn =
            session->nextSn == &session->ownNextSn ? session->ownNextSn : *virtualSn;
        WriterHistorySessionManager_fillRecord(manager, sample, sessionIndex, sn, virtualSn, kind, keyHash,
                                               coherentSetSn, sourceTimestamp, receptionTime, relatedIdentity,
                                               filterMasks);
    }

    const int32_t code = WriterHistorySessionManager_takeSerializedData(
        manager, sample, kind, hasUserSample, sharedData, sharedRefCount, userSample, cookie);
    if (code != WRITERHISTORY_RETCODE_OK) {
        // At this point the counter has not been set, so returnSample alone would return just the
        // array and lose the buffers and cookie already taken. Shared data is not at risk, because
        // that path cannot fail after attaching it.
        WriterHistorySessionManager_releaseOwnData(manager, sample);
        WriterHistorySessionManager_returnSample(manager, sample);
        *codeOut = code;
        return nullptr;
    }
    WriterHistorySessionManager_setKeepDurationExpiry(manager, session, sample);
    *codeOut = WRITERHISTORY_RETCODE_OK;
    return sample;
}

// The serialized-data array and buffers of a sample being refilled with user data, detached for
// the new data when the driver's buffers are interchangeable and the sample alone holds them (its
// own counter at 1: no other session's sample shares them; refillSample already refuses a lent
// sample) and every one it takes is there. NULL: the general path returns them and takes others.
static WriterHistorySampleData *WriterHistorySessionManager_detachReusableData(
    WriterHistorySessionManager *manager, WriterHistorySample *sample, int32_t hasUserSample) {
    // Decides whether a refill can skip the trip to the allocator. All checks come before the
    // first change, because a null result has to leave the sample intact for releaseHeld. A
    // fixedBufferLength of 0 means no full-size buffer has been seen yet, so there is no length to
    // restore.
    WriterHistorySampleData *data = sample->serializedData;
    if (!manager->property.interchangeableBuffers || manager->fixedBufferLength <= 0 || !hasUserSample ||
        data == nullptr ||
        sample->refCount !=
            reinterpret_cast<int32_t *>(reinterpret_cast<char *>(data) + manager->refCountOffset) ||
        *sample->refCount != 1) {
        return nullptr;
    }
    // A sample that carried no data has an array of empty entries. Reusing it would leave the new
    // write without a buffer, so one missing pointer is enough to refuse.
    for (int32_t i = 0; i < manager->encapsulationCount; ++i) {
        if (!WriterHistorySessionManager_isExcluded(&manager->encapsulations[i]) &&
            data[i].buffer.pointer == nullptr) {
            return nullptr;
        }
    }
    WriterHistorySessionManager_returnCookie(manager, sample);
    // Both pointers are cleared so that the releaseHeld call in refillSample leaves the kept array
    // and its buffers alone. From here the caller holds the sole reference to them.
    sample->serializedData = nullptr;
    sample->refCount = nullptr;
    return data;
}

// takeSerializedData for a write whose buffers were kept: each back to its full length.
static int32_t WriterHistorySessionManager_retakeSerializedData(WriterHistorySessionManager *manager,
                                                                WriterHistorySample *sample,
                                                                WriterHistorySampleData *data,
                                                                const WriterHistoryBuffer *cookie) {
    // Reattached first, since fillRecord cleared the field. If the cookie cannot be had,
    // releaseOwnData then finds the kept buffers and returns them.
    sample->serializedData = data;
    if (!WriterHistorySessionManager_takeCookie(manager, sample, cookie)) {
        return WRITERHISTORY_RETCODE_ERROR;
    }
    for (int32_t i = 0; i < manager->encapsulationCount; ++i) {
        if (!WriterHistorySessionManager_isExcluded(&manager->encapsulations[i])) {
            // The length may have been changed for the previous sample's data, so the writer of
            // the new data has to see the full capacity again.
            data[i].buffer.length = manager->fixedBufferLength;
        }
    }
    WriterHistorySessionManager_takeRefCount(manager, sample);
    return WRITERHISTORY_RETCODE_OK;
}

// Turns a listed sample into a new one in place, keeping record and list node. The caller must
// finish with relistSample, which restores counts and flags, or unlistRefilledSample. On failure
// the sample is gone from the list and returned to its pool, so the pointer passed in must not be
// used again.
WriterHistorySample *WriterHistorySessionManager_refillSample(
    WriterHistorySessionManager *manager, int32_t *codeOut, WriterHistorySample *sample,
    const REDASequenceNumber *virtualSn, int32_t kind, const MIGKeyHash *keyHash,
    const REDASequenceNumber *coherentSetSn, const QAVClockTime *sourceTimestamp,
    const QAVClockTime *receptionTime, const unsigned char *relatedIdentity, const uint32_t *filterMasks,
    int32_t hasUserSample, const void *userSample, const WriterHistoryBuffer *cookie) {
    *codeOut = WRITERHISTORY_RETCODE_ERROR;
    const int32_t sessionIndex = sample->historySessionIndex;
    WriterHistorySession *session = &manager->sessions[sessionIndex];
    // The list's last node at the lowest level. Changing a number in place keeps the list sorted
    // just there, since the new number is higher than those before it.
    REDASkiplistNode *node = session->samples.lastNodes[0];
    if (!WriterHistorySessionManager_isRefillable(manager, sample)) {
        WriterHistorySessionManager_log(QAVLog_LEVEL_ERROR, "WriterHistorySessionManager_refillSample",
                                        &QAVLOG_PRECONDITION_FAILURE);
        return nullptr;
    }
    // Leaving, as removeSessionSample and returnSample would make it leave.
    WriterHistorySessionManager_moveWalkOffNode(session, node, &sample->sn);
    // Has to read the old flags and kind before fillRecord overwrites them. relistSample adds the
    // refilled sample to the count again.
    if (!WriterHistorySessionManager_isReclaimable(sample) &&
        sample->kind != WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET) {
        --session->nonReclaimableCount;
    }
    // Detached before releaseHeld runs, which would otherwise bring the counter to 0 and send the
    // buffers back.
    WriterHistorySampleData *kept =
        WriterHistorySessionManager_detachReusableData(manager, sample, hasUserSample);
    WriterHistorySessionManager_releaseHeld(manager, sample);
    // Coming back, as getNewSample would make it come.
    const REDASequenceNumber sn = session->nextSn == &session->ownNextSn ? session->ownNextSn : *virtualSn;
    WriterHistorySessionManager_fillRecord(manager, sample, sessionIndex, sn, virtualSn, kind, keyHash,
                                           coherentSetSn, sourceTimestamp, receptionTime, relatedIdentity,
                                           filterMasks);
    const int32_t code =
        kept != nullptr ? WriterHistorySessionManager_retakeSerializedData(manager, sample, kept, cookie)
                        : WriterHistorySessionManager_takeSerializedData(
                              manager, sample, kind, hasUserSample, nullptr, nullptr, userSample, cookie);
    if (code != WRITERHISTORY_RETCODE_OK) {
        // The node is still in the list although the record is about to return to the pool, so it
        // has to go first. The lookup uses the new number, which fillRecord has already written
        // into the record.
        WriterHistorySessionManager_unlistRefilledSample(manager, sample);
        WriterHistorySessionManager_releaseOwnData(manager, sample);
        WriterHistorySessionManager_returnSample(manager, sample);
        *codeOut = code;
        return nullptr;
    }
    WriterHistorySessionManager_setKeepDurationExpiry(manager, session, sample);
    *codeOut = WRITERHISTORY_RETCODE_OK;
    return sample;
}

// The counterpart of addSessionSample for a refilled sample: the same counting and flags, without
// adding a node, because the old one is still in place.
void WriterHistorySessionManager_relistSample(WriterHistorySessionManager *manager,
                                              WriterHistorySample *sample) {
    WriterHistorySessionManager_countListed(&manager->sessions[sample->historySessionIndex], sample);
}

void WriterHistorySessionManager_unlistRefilledSample(WriterHistorySessionManager *manager,
                                                      WriterHistorySample *sample) {
    REDASkiplist *samples = &manager->sessions[sample->historySessionIndex].samples;
    // Removing unlinks the node and hands it back; deleting it then frees the node itself. The
    // sample is not touched and still has to be returned.
    REDASkiplist_deleteNode(samples, REDASkiplist_removeNodeEA(samples, &sample->sn));
}

// Does not take the sample out of the list, so a listed sample has to be removed first, or its
// node would go on pointing at a record that may be reused. The result is 1 in every case.
int32_t WriterHistorySessionManager_returnSample(WriterHistorySessionManager *manager,
                                                 WriterHistorySample *sample) {
    WriterHistorySessionManager_releaseHeld(manager, sample);
    REDAFastBufferPool_returnBuffer(manager->samplePool, sample);
    return 1;
}

int32_t WriterHistorySessionManager_addSessionSample(WriterHistorySessionManager *manager,
                                                     WriterHistorySample *sample) {
    WriterHistorySession *session = &manager->sessions[sample->historySessionIndex];
    // Appends without searching for a place, so the sample's number must be higher than those
    // already listed. If this fails the sample stays detached and uncounted, and remains the
    // caller's to return.
    if (REDASkiplist_addNonExistingNodeAtEndEA(&session->samples, sample, 0, 0) == nullptr) {
        WriterHistorySessionManager_log(QAVLog_LEVEL_ERROR, "WriterHistorySessionManager_addSessionSample",
                                        &QAVLOG_ANY_FAILURE_s, "assert node");
        return 0;
    }
    WriterHistorySessionManager_countListed(session, sample);
    return 1;
}

// Takes the sample out of the list and the counts without returning it, so a lent sample can
// outlive its place in the list. A detached sample is ignored, which makes a second call harmless.
void WriterHistorySessionManager_removeSessionSample(WriterHistorySessionManager *manager,
                                                     WriterHistorySample *sample) {
    if (sample->detached) {
        return;
    }
    WriterHistorySession *session = &manager->sessions[sample->historySessionIndex];
    // Acknowledged samples leave from the front, in order: the first node is taken off without a
    // search; a sample from the middle (a repair loan, a removal by instance) is searched for.
    REDASkiplistNode *node = REDASkiplist_getFirstNode(&session->samples);
    const bool first = node != nullptr && node->userData == sample;
    if (!first) {
        node = REDASkiplist_findNodeEA(&session->samples, &sample->sn);
        // A node with the same number but another sample is not the one asked for, and neither the
        // list nor the counts are changed.
        if (node == nullptr || node->userData != sample) {
            return;
        }
    }
    // Needs the node alive for its pointer comparison, so it comes before the node is deleted on
    // the next line.
    WriterHistorySessionManager_moveWalkOffNode(session, node, &sample->sn);
    REDASkiplist_deleteNode(&session->samples,
                            first ? REDASkiplist_removeFirstNodeEA(&session->samples)
                                  : REDASkiplist_removeNodeEA(&session->samples, &sample->sn));
    // A sample that has become reclaimable is expected to be out of the count by now, so just
    // those still waiting are subtracted here.
    if (!WriterHistorySessionManager_isReclaimable(sample) &&
        sample->kind != WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET) {
        --session->nonReclaimableCount;
    }
    if (session->keepDurationCursor == sample) {
        session->keepDurationCursor = nullptr;
    }
    if (session->firstNonReclaimable == sample) {
        session->firstNonReclaimable = nullptr;
    }
    sample->detached = 1;
}

// A shorter removal for a caller that knows the sample is the first of its list. Unlike
// removeSessionSample, it does not check that position or the detached flag, and it leaves
// nonReclaimableCount as it is.
void WriterHistorySessionManager_removeLeadingSample(WriterHistorySessionManager *manager,
                                                     WriterHistorySample *sample) {
    WriterHistorySession *session = &manager->sessions[sample->historySessionIndex];
    REDASkiplistNode *node = REDASkiplist_removeFirstNodeEA(&session->samples);
    // The node before the first is the head: a walk on the node goes on from there, as
    // moveWalkOffNode's search would find.
    if (session->walkPosition == node || session->walkPreset == node) {
        session->walkPosition = session->samples.head;
        session->walkPreset = nullptr;
    }
    // Deleted once the walk has been compared with it and moved off, so the walk does not keep a
    // pointer to a freed node.
    REDASkiplist_deleteNode(&session->samples, node);
    if (session->keepDurationCursor == sample) {
        session->keepDurationCursor = nullptr;
    }
    if (session->firstNonReclaimable == sample) {
        session->firstNonReclaimable = nullptr;
    }
    sample->detached = 1;
}

// Finds the oldest sample that still has to be kept, and the time at which its keep duration ends.
// The sample found is remembered, so the next call starts there and does not pass over the
// reclaimable ones before it again.
int32_t WriterHistorySessionManager_getFirstNonReclaimableSn(WriterHistorySessionManager *manager,
                                                             REDASequenceNumber *snOut, QAVClockTime *timeOut,
                                                             int32_t sessionIndex) {
    WriterHistorySession *session = &manager->sessions[sessionIndex];
    REDASkiplistNode *node = nullptr;
    if (session->firstNonReclaimable != nullptr) {
        node = REDASkiplist_findNodeEA(&session->samples, &session->firstNonReclaimable->sn);
    }
    // With nothing remembered, or if the remembered sample is no longer found, the search starts
    // from the front. That costs more steps but gives the same answer.
    if (node == nullptr) {
        node = REDASkiplist_getFirstNode(&session->samples);
    }
    while (node != nullptr &&
           WriterHistorySessionManager_isReclaimable(WriterHistorySessionManager_sampleOf(node))) {
        node = REDASkiplistNode_getNext(node);
    }
    // Everything listed can go, or the list is empty: the answer is the next number to be given,
    // with no deadline.
    if (node == nullptr) {
        *snOut = *session->nextSn;
        *timeOut = QAVClockTime_INFINITE;
        return 1;
    }
    WriterHistorySample *sample = WriterHistorySessionManager_sampleOf(node);
    *snOut = sample->sn;
    // The later of two times applies: reception plus the session's current keep duration, and the
    // spaced expiry fixed when the sample was taken. Received at 100 s with 2 s to keep, an expiry
    // of 101.01 s gives way to 102 s.
    QAVClockTime_add(timeOut, &sample->receptionTime, &session->keepDuration);
    if (QAVClockTime_compare(&sample->keepDurationExpiry, timeOut) > 0) {
        *timeOut = sample->keepDurationExpiry;
    }
    session->firstNonReclaimable = sample;
    return 1;
}

int32_t WriterHistorySessionManager_beginSampleIteration(WriterHistorySessionManager *manager,
                                                         int32_t sessionIndex, const REDASequenceNumber *sn) {
    WriterHistorySession *session = &manager->sessions[sessionIndex];
    // A walk that was not ended may still hold a loan, which is given back before the new walk
    // begins. Otherwise that sample's loan count would stay raised.
    if (session->walkSample != nullptr && session->walkSample->loanCount > 0) {
        --session->walkSample->loanCount;
    }
    session->walkSample = nullptr;
    session->walkPosition = nullptr;
    session->walkPreset = nullptr;
    if (sn == nullptr) {
        // The head precedes the first sample, so the first nextSample steps onto that sample.
        // Samples added before that step are included too.
        session->walkPosition = session->samples.head;
        return 0;
    }
    REDASkiplistNode *node = REDASkiplist_findNodeEA(&session->samples, sn);
    if (node != nullptr) {
        // A preset is given out as it is at the next step, where a position would be stepped past.
        // In a list of 4, 5, 6, starting at 5 gives 5, then 6, then null.
        session->walkPreset = node;
        return 0;
    }
    // The walk is usable despite the returned code: it starts at the first sample above the
    // missing number. Asking for 5 in a list of 4, 6 presets 6, and with nothing above it the walk
    // is at its end.
    session->walkPreset =
        REDASkiplistNode_getNext(REDASkiplist_findGreatestNodeBelowEA(&session->samples, sn));
    WriterHistorySessionManager_log(QAVLog_LEVEL_ERROR, "WriterHistorySessionManager_beginSampleIteration",
                                    &WRITERHISTORY_SAMPLE_NOT_FOUND);
    return WRITERHISTORY_RETCODE_SAMPLE_NOT_FOUND;
}

// Lends one sample at a time: each step gives back the previous loan before it lends the next. The
// end of the walk is reported by a null sample with return value 0, and further calls go on giving
// null.
int32_t WriterHistorySessionManager_nextSample(WriterHistorySessionManager *manager,
                                               WriterHistorySample **sampleOut, int32_t sessionIndex) {
    WriterHistorySession *session = &manager->sessions[sessionIndex];
    *sampleOut = nullptr;
    if (session->walkSample != nullptr && session->walkSample->loanCount > 0) {
        --session->walkSample->loanCount;
    }
    session->walkSample = nullptr;
    if (session->walkPreset != nullptr) {
        session->walkPosition = session->walkPreset;
        session->walkPreset = nullptr;
    } else if (session->walkPosition != nullptr) {
        session->walkPosition = REDASkiplistNode_getNext(session->walkPosition);
    }
    if (session->walkPosition == nullptr) {
        return 0;
    }
    WriterHistorySample *sample = WriterHistorySessionManager_sampleOf(session->walkPosition);
    // The loan is counted on the sample and also remembered in walkSample, apart from the list
    // position, so that it can be given back even if the node has been removed in between.
    ++sample->loanCount;
    session->walkSample = sample;
    *sampleOut = sample;
    return 0;
}

// Gives back the outstanding loan and drops both positions. A nextSample after this yields null
// until a new walk begins.
int32_t WriterHistorySessionManager_endSampleIteration(WriterHistorySessionManager *manager,
                                                       int32_t sessionIndex) {
    WriterHistorySession *session = &manager->sessions[sessionIndex];
    if (session->walkSample != nullptr && session->walkSample->loanCount > 0) {
        --session->walkSample->loanCount;
    }
    session->walkSample = nullptr;
    session->walkPosition = nullptr;
    session->walkPreset = nullptr;
    return 0;
}

// Null before the first step and after the end of the walk, as well as when the lent sample has
// been returned to its pool in the meantime.
WriterHistorySample *WriterHistorySessionManager_getWalkSample(const WriterHistorySessionManager *manager,
                                                               int32_t sessionIndex) {
    return manager->sessions[sessionIndex].walkSample;
}

int32_t WriterHistorySessionManager_findSample(WriterHistorySessionManager *manager,
                                               WriterHistorySample **sampleOut,
                                               REDASequenceNumber *firstSnOut, REDASequenceNumber *lastSnOut,
                                               REDASequenceNumber *firstVirtualSnOut,
                                               REDASequenceNumber *lastVirtualSnOut, int32_t sessionIndex,
                                               const REDASequenceNumber *sn) {
    WriterHistorySession *session = &manager->sessions[sessionIndex];
    *sampleOut = nullptr;
    // The range is filled in when all four outputs are given; if one is missing, none of them is
    // written.
    const bool bounds = firstSnOut != nullptr && lastSnOut != nullptr && firstVirtualSnOut != nullptr &&
                        lastVirtualSnOut != nullptr;
    REDASkiplistNode *first = REDASkiplist_getFirstNode(&session->samples);
    if (bounds && first == nullptr) {
        *firstSnOut = *session->nextSn;
        *lastSnOut = *session->nextSn;
        REDASequenceNumber_minusminus(lastSnOut);
        *firstVirtualSnOut = *manager->historyNextSn;
        *lastVirtualSnOut = *manager->historyNextSn;
        REDASequenceNumber_minusminus(lastVirtualSnOut);
        return WRITERHISTORY_RETCODE_SAMPLE_NOT_FOUND;
    }
    // One search serves both the hit and its neighbours. In a list of 3, 5, 7, looking for 5 finds
    // 3 below and 5 next to it; looking for 4 finds the same two nodes, and the comparison tells
    // the cases apart.
    REDASkiplistNode *below = REDASkiplist_findGreatestNodeBelowEA(&session->samples, sn);
    REDASkiplistNode *atOrAbove = REDASkiplistNode_getNext(below);
    const bool found =
        atOrAbove != nullptr &&
        REDASequenceNumber_compare(&WriterHistorySessionManager_sampleOf(atOrAbove)->sn, sn) == 0;
    if (found) {
        *sampleOut = WriterHistorySessionManager_sampleOf(atOrAbove);
    }
    if (!bounds) {
        return found ? 0 : WRITERHISTORY_RETCODE_SAMPLE_NOT_FOUND;
    }
    *firstSnOut = WriterHistorySessionManager_sampleOf(first)->sn;
    *firstVirtualSnOut = WriterHistorySessionManager_sampleOf(first)->virtualSn;
    // The sample following the requested number, whether or not that number is listed. In 3, 5, 7
    // this is 7 for a request of 5, and 5 for a request of 4, and its numbers become the last ones
    // reported.
    const WriterHistorySample *after =
        WriterHistorySessionManager_sampleOf(found ? REDASkiplistNode_getNext(atOrAbove) : atOrAbove);
    if (after != nullptr) {
        *lastSnOut = after->sn;
        *lastVirtualSnOut = after->virtualSn;
    } else if (found) {
        const WriterHistorySample *newest = *sampleOut;
        *lastSnOut = newest->sn;
        // For the newest sample the last virtual number includes those a batch covers: a virtual
        // number of 20 with an offset of 4 gives 24. A single sample has offset 0 and reports its
        // own number.
        const REDASequenceNumber offset = {0, (uint32_t)newest->offsetToLastSn};
        REDASequenceNumber_add(lastVirtualSnOut, &newest->virtualSn, &offset);
    } else {
        *lastSnOut = *session->nextSn;
        // The requested number lies above everything listed, so the last number is the one before
        // the next to be given.
        REDASequenceNumber_minusminus(lastSnOut);
        *lastVirtualSnOut = *manager->historyNextSn;
        REDASequenceNumber_minusminus(lastVirtualSnOut);
    }
    return found ? 0 : WRITERHISTORY_RETCODE_SAMPLE_NOT_FOUND;
}

int32_t WriterHistorySessionManager_setSampleKeepDurationMode(WriterHistorySessionManager *manager,
                                                              int32_t sessionIndex,
                                                              int32_t acknowledgementsRequired,
                                                              int32_t keepDurationMode) {
    // Affects samples listed from now on; flags of samples already in the list stay as countListed
    // set them.
    WriterHistorySession *session = &manager->sessions[sessionIndex];
    session->keepDurationMode = keepDurationMode;
    // Without a keep duration nothing else could ever let a sample go.
    session->acknowledgementsRequired = keepDurationMode == 1 ? acknowledgementsRequired : 1;
    return 0;
}

// The duration is stored for one session, but the separation is recomputed for the whole manager,
// so the latest call decides the spacing for every session. Expiries already stored in samples do
// not change.
void WriterHistorySessionManager_setSampleKeepDuration(WriterHistorySessionManager *manager,
                                                       int32_t sessionIndex, const QAVClockTime *duration) {
    manager->sessions[sessionIndex].keepDuration = *duration;
    WriterHistorySessionManager_computeSampleSeparation(manager, duration, 0);
}

WriterHistorySample *WriterHistorySessionManager_getFirstSample(const WriterHistorySessionManager *manager,
                                                                int32_t sessionIndex) {
    return WriterHistorySessionManager_sampleOf(
        REDASkiplist_getFirstNode(&manager->sessions[sessionIndex].samples));
}

// Returns the first listed sample with a number above sn, whether or not sn itself is listed, or
// null when there is none.
WriterHistorySample *WriterHistorySessionManager_getSampleAfter(const WriterHistorySessionManager *manager,
                                                                int32_t sessionIndex,
                                                                const REDASequenceNumber *sn) {
    const REDASkiplist *samples = &manager->sessions[sessionIndex].samples;
    // When every listed sample is after sn (the samples up to sn have just left from the
    // front), the first one is the answer without a search.
    const REDASkiplistNode *firstNode = REDASkiplist_getFirstNode(samples);
    // A null first node also ends here and comes out as a null sample, so the search below works
    // on a list with at least one sample.
    if (firstNode == nullptr ||
        REDASequenceNumber_compare(&WriterHistorySessionManager_sampleOf(firstNode)->sn, sn) > 0) {
        return WriterHistorySessionManager_sampleOf(firstNode);
    }
    // The search is strictly below its argument, so asking for sn + 1 lands on the greatest number
    // up to and including sn. In 3, 5, 8 with sn 5, the search for 6 finds 5 and the next node is
    // 8.
    REDASequenceNumber next = *sn;
    REDASequenceNumber_plusplus(&next);
    return WriterHistorySessionManager_sampleOf(
        REDASkiplistNode_getNext(REDASkiplist_findGreatestNodeBelowEA(samples, &next)));
}

int32_t WriterHistorySessionManager_getEntryCapacity(const WriterHistorySessionManager *manager,
                                                     const WriterHistorySample *sample) {
    // Decided by where entries points and not by the sample's kind: the record's own slot holds
    // one entry, and an array from the pool holds the capacity computed in new.
    return sample->entries == &sample->inlineEntry ? 1 : manager->batchEntryCapacity;
}
