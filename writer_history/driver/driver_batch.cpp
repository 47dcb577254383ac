// Batching: samples written straight into one batch sample per session.
//
// Each session's batch sample holds, per encapsulation, a data buffer that begins with the
// encapsulation header and a sample-information buffer that begins with a 32-bit length word
// (written when the batch closes). Consecutive samples of one key hash, kind and session list
// form a batch sample group, handed to the plug-in when the batch is flushed.
//
// A sample that fails to go in leaves every batch as it was: each builder saves its entries'
// lengths and its streams' positions before the sample and puts them back on failure.
//
// Sample information of one sample (batch byte order): flags {0, flags octet}, octetsToInlineQos
// (16 bits), serializedDataLength (32), then the timestamp (2 x 32) and the sequence-number
// offset (32) when flagged, then the inline QoS when flagged.

#include <cstring>

#include "platform/log/log.h"
#include "platform/osapi/heap.h"
#include "platform/reda/fast_buffer_pool.h"
#include "wire/cdr/parameter_list.h"
#include "writer_history/driver/driver_internal.h"

namespace {

// The step functions below log and translate return codes under this one name, that of the
// function that runs them, so a failure inside a helper is reported as a failure of the batched
// write itself.
const char *const SERIALIZE_IN_BATCH_METHOD = "PRESWriterHistoryDriver_serializeSampleInBatch";

// A size of zero or less is raised to 4 octets, so a pool is never asked for empty buffers. Zeroed
// content is requested for the groups and the key-buffer arrays, which hold pointers that
// returnBatchSampleGroup tests. Key octets, session ids and group sample information are written
// by getBatchSampleGroup after they are taken, and do without it.
REDAFastBufferPool *PRESWriterHistoryDriver_newBatchPool(int32_t size, int32_t maximal, bool zero) {
    REDAFastBufferPoolProperty property = REDAFastBufferPoolProperty_DEFAULT;
    property.growth = {1, maximal, -1};
    property.zeroBufferContent = zero ? 1 : 0;
    return REDAFastBufferPool_new(size > 0 ? size : 4, 8, &property);
}

// A missing clock or a failed reading gives time zero together with false. The callers in this
// file do not look at the result, so on failure the zero time is what they go on with; time must
// therefore always be a valid pointer.
bool PRESWriterHistoryDriver_readClock(QAVClock *clock, QAVClockTime *time) {
    if (clock == nullptr || !clock->getTime(clock, time)) {
        *time = QAVClockTime_ZERO;
        return false;
    }
    return true;
}

// Only the plain big-endian CDR id gives big endian; every other id falls to little endian. A new
// big-endian encapsulation id has to be added here, or its data streams would be set to the wrong
// order.
uint8_t PRESWriterHistoryDriver_byteOrderOfId(uint16_t id) {
    return id == QAVCdr_ENCAPSULATION_ID_CDR_BE ? QAVCdr_BIG_ENDIAN : QAVCdr_LITTLE_ENDIAN;
}

// The lists are compared place by place, so {0, 2} and {2, 0} count as different. That is needed
// because groupSampleInfo[k] of a group belongs to the session at place k of the selection: a
// sample with the same sessions in another order would otherwise update the wrong entries.
bool PRESWriterHistoryDriver_sameSessions(const WriterHistoryBatchSampleGroup *group, int32_t count,
                                          const int32_t *sessions) {
    // The counts are compared first because a group with a single session has room for just one
    // id, inline; reading further would leave that storage.
    if (group->sessionCount != count) {
        return false;
    }
    for (int32_t i = 0; i < count; ++i) {
        if (group->sessionId[i] != sessions[i]) {
            return false;
        }
    }
    return true;
}

// Appends at the tail, so that flush, which takes groups from the head, hands them over in the
// order in which their samples were written. The group must not be in the list already, since its
// links are overwritten; callers clear currentSampleGroup right after, which keeps a group from
// being both open and closed.
void PRESWriterHistoryDriver_appendClosedGroup(PRESWriterHistoryDriver *driver,
                                               WriterHistoryBatchSampleGroup *group) {
    group->listOwner = driver;
    group->next = nullptr;
    group->previous = driver->closedSampleGroupsLast;
    if (driver->closedSampleGroupsLast != nullptr) {
        driver->closedSampleGroupsLast->next = group;
    } else {
        driver->closedSampleGroupsFirst = group;
    }
    driver->closedSampleGroupsLast = group;
    ++driver->closedSampleGroupCount;
}

// Takes the group out wherever it stands, mending the head or tail when it is at an end. The group
// itself is not released: the caller still holds it and returns it to its pools. It must be in the
// list, or the count and the ends would be spoiled.
void PRESWriterHistoryDriver_unlinkClosedGroup(PRESWriterHistoryDriver *driver,
                                               WriterHistoryBatchSampleGroup *group) {
    if (group->previous != nullptr) {
        group->previous->next = group->next;
    } else {
        driver->closedSampleGroupsFirst = group->next;
    }
    if (group->next != nullptr) {
        group->next->previous = group->previous;
    } else {
        driver->closedSampleGroupsLast = group->previous;
    }
    group->listOwner = nullptr;
    group->next = group->previous = nullptr;
    --driver->closedSampleGroupCount;
}

// The key hash goes into the inline QoS of this kind of sample.
bool PRESWriterHistoryDriver_keyHashInInlineQos(const PRESWriterHistoryDriver *driver, int32_t kind) {
    // Without a key there is no hash worth sending, whatever the kind. For keyed types, writes and
    // disposes can each have it switched off by a property of their own, an unregister always
    // carries it, and an end of coherent set never does.
    if (driver->keyKind == PRES_TYPEPLUGIN_NO_KEY) {
        return false;
    }
    switch (kind) {
        case WRITERHISTORY_SAMPLE_KIND_WRITE:
            return !driver->property.disableInlineKeyHash;
        case WRITERHISTORY_SAMPLE_KIND_DISPOSE:
        case WRITERHISTORY_SAMPLE_KIND_DISPOSE_UNREGISTER:
            return !driver->property.disableInlineKeyHashInDispose;
        case WRITERHISTORY_SAMPLE_KIND_UNREGISTER:
            return true;
        default:
            return false;
    }
}

// What one builder saved before a sample, to put back when the sample does not fit.
void PRESWriterHistoryDriver_saveBuilder(PRESWriterHistoryDriver *driver,
                                         PRESWriterHistoryDriverBatchBuilder *builder,
                                         WriterHistorySample *batch) {
    // Buffers are saved by value, pointer and length, along with the stream positions. The octets
    // themselves are not copied: a refused sample lies beyond the saved lengths and is overwritten
    // by the next one that goes in.
    for (int32_t i = 0; i < driver->encapsulationCount; ++i) {
        builder->savedSampleInfo[i] = batch->batchSampleInfo[i];
        builder->savedData[i] = batch->serializedData[i].buffer;
        builder->savedDataPositions[i] = QAVCdrStream_getCurrentPositionOffset(&builder->dataStreams[i]);
    }
    // The position of the sample-information stream takes the extra last slot, at index
    // encapsulationCount; this is why savedDataPositions is allocated one entry longer than the
    // other arrays.
    builder->savedDataPositions[driver->encapsulationCount] =
        QAVCdrStream_getCurrentPositionOffset(&builder->sampleInfoStream);
}

void PRESWriterHistoryDriver_restoreBuilder(PRESWriterHistoryDriver *driver,
                                            PRESWriterHistoryDriverBatchBuilder *builder,
                                            WriterHistorySample *batch) {
    // Valid only after saveBuilder has run for the same sample and batch. Lengths and stream
    // positions must go back together: a length put back without its position would leave a gap
    // before the next sample, and the reverse would make the length cover octets that no sample
    // owns.
    for (int32_t i = 0; i < driver->encapsulationCount; ++i) {
        batch->batchSampleInfo[i] = builder->savedSampleInfo[i];
        batch->serializedData[i].buffer = builder->savedData[i];
        QAVCdrStream_setCurrentPositionOffset(&builder->dataStreams[i], builder->savedDataPositions[i]);
    }
    QAVCdrStream_setCurrentPositionOffset(&builder->sampleInfoStream,
                                          builder->savedDataPositions[driver->encapsulationCount]);
}

// The sample's source timestamp: the given one, else the reception time when both clocks are
// one, else the source clock's reading.
QAVClockTime PRESWriterHistoryDriver_takeSourceTimestamp(PRESWriterHistoryDriver *driver,
                                                         const QAVClockTime *sourceTimestamp,
                                                         const QAVClockTime &receptionTime) {
    if (sourceTimestamp != nullptr) {
        return *sourceTimestamp;
    }
    // With one clock for both purposes a second reading could differ slightly from the first, so
    // the reception time already taken serves as the source time too.
    if (driver->sourceClock == driver->receptionClock) {
        return receptionTime;
    }
    QAVClockTime time;
    PRESWriterHistoryDriver_readClock(driver->sourceClock, &time);
    return time;
}

}  // namespace

// ---- state ----

bool PRESWriterHistoryDriver_createBatchState(PRESWriterHistoryDriver *driver) {
    // Sets up everything the batched write needs so that writing a sample takes its storage from
    // pools and fixed arrays. It relies on sessionCount, encapsulationCount, maxKeySizes and the
    // properties being set already. On failure it returns false and leaves what it had built
    // attached to the driver, where deleteBatchState finds it.
    const char *const METHOD_NAME = "PRESWriterHistoryDriver_new";
    const int32_t sessions = driver->sessionCount;
    const int32_t encapsulations = driver->encapsulationCount;
    auto heapFailure = [&](int32_t count, size_t size) {
        PRESWriterHistoryDriver_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVOSAPI_HEAP_ARRAY_FAILURE_dd,
                                    static_cast<int>(count), static_cast<int>(size));
        return false;
    };
    if (QAVOsapiHeap_allocateArray(&driver->batchInProgress, sessions, WriterHistorySample *) == nullptr) {
        return heapFailure(sessions, sizeof(WriterHistorySample *));
    }
    if (QAVOsapiHeap_allocateArray(&driver->batchBuilders, sessions, PRESWriterHistoryDriverBatchBuilder) ==
        nullptr) {
        return heapFailure(sessions, sizeof(PRESWriterHistoryDriverBatchBuilder));
    }
    // Each session has its own builder, because sessions can hold different samples and so stand
    // at different positions. The little-endian order set here is just a start value:
    // startBatchBuilder sets the order again for each batch.
    for (int32_t s = 0; s < sessions; ++s) {
        PRESWriterHistoryDriverBatchBuilder *builder = &driver->batchBuilders[s];
        if (QAVOsapiHeap_allocateArray(&builder->savedSampleInfo, encapsulations, WriterHistoryBuffer) ==
                nullptr ||
            QAVOsapiHeap_allocateArray(&builder->savedData, encapsulations, WriterHistoryBuffer) == nullptr ||
            QAVOsapiHeap_allocateArray(&builder->savedDataPositions, encapsulations + 1, int32_t) ==
                nullptr ||
            QAVOsapiHeap_allocateArray(&builder->dataStreams, encapsulations, QAVCdrStream) == nullptr) {
            return heapFailure(encapsulations, sizeof(QAVCdrStream));
        }
        QAVCdrStream_setByteOrder(&builder->sampleInfoStream, QAVCdr_LITTLE_ENDIAN);
        for (int32_t i = 0; i < encapsulations; ++i) {
            QAVCdrStream_setByteOrder(&builder->dataStreams[i], QAVCdr_LITTLE_ENDIAN);
        }
    }
    driver->maxSamplesPerBatch = driver->historyProperty.batchMaxSamples;
    driver->timestampedSampleCount = 0;
    // A batch limit of zero or less counts as one sample here, so neither the timestamp array nor
    // the pool bounds below become empty or negative.
    const int32_t perBatch = driver->maxSamplesPerBatch > 0 ? driver->maxSamplesPerBatch : 1;
    // An infinite resolution means that samples carry no timestamps of their own. The array then
    // stays unallocated, and a null sampleTimestamps is what the other functions test to tell that
    // the feature is off.
    if (driver->property.batchSourceTimestampResolution.sec != QAVClockTime_INFINITE_SEC &&
        QAVOsapiHeap_allocateArray(&driver->sampleTimestamps, perBatch, QAVClockTime) == nullptr) {
        return heapFailure(perBatch, sizeof(QAVClockTime));
    }
    // In the worst case every sample forms a group of its own, hence sessions times samples per
    // batch: 2 sessions and 100 samples give 200. The product is taken in 64 bits, since 70000
    // times 40000 is 2800000000 and exceeds a 32-bit int; then -1 is passed instead of a truncated
    // number.
    const int64_t groups = static_cast<int64_t>(sessions) * perBatch;
    const int32_t maximal = groups > 0x7FFFFFFF ? -1 : static_cast<int32_t>(groups);
    driver->batchSampleGroupPool = PRESWriterHistoryDriver_newBatchPool(
        static_cast<int32_t>(sizeof(WriterHistoryBatchSampleGroup)), maximal, true);
    if (driver->batchSampleGroupPool == nullptr) {
        PRESWriterHistoryDriver_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_CREATION_FAILURE_s,
                                    "batchSampleGroupPool");
        return false;
    }
    // Encapsulation 0 decides whether keys are kept at all. When its size is zero the pool array
    // stays null, and getBatchSampleGroup then leaves serializedKeyArray null as well. A later
    // encapsulation with size zero just has a null entry, which the users of the array skip.
    if (driver->maxKeySizes[0].size != 0) {
        if (QAVOsapiHeap_allocateArray(&driver->batchSerializedKeyPool, encapsulations,
                                       REDAFastBufferPool *) == nullptr) {
            return heapFailure(encapsulations, sizeof(REDAFastBufferPool *));
        }
        for (int32_t i = 0; i < encapsulations; ++i) {
            if (driver->maxKeySizes[i].size == 0) {
                continue;
            }
            driver->batchSerializedKeyPool[i] =
                PRESWriterHistoryDriver_newBatchPool(driver->maxKeySizes[i].size, maximal, false);
            if (driver->batchSerializedKeyPool[i] == nullptr) {
                PRESWriterHistoryDriver_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_CREATION_FAILURE_s,
                                            "batchSerializedKeyPool");
                return false;
            }
        }
        // With one encapsulation the group's inlineSerializedKey is used, so an array pool is
        // needed only from two on.
        if (encapsulations > 1) {
            driver->batchSerializedKeyArrayPool = PRESWriterHistoryDriver_newBatchPool(
                static_cast<int32_t>(sizeof(WriterHistoryBuffer)) * encapsulations, maximal, true);
            if (driver->batchSerializedKeyArrayPool == nullptr) {
                PRESWriterHistoryDriver_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_CREATION_FAILURE_s,
                                            "batchSerializedKeyArrayPool");
                return false;
            }
        }
    }
    // A selection of more than one session is possible only when there are at least two, and
    // getBatchSampleGroup turns to these two pools only for such a selection. The condition there
    // and the one here have to stay in step.
    if (sessions >= 2) {
        driver->_batchSessionIdPool = PRESWriterHistoryDriver_newBatchPool(
            static_cast<int32_t>(sizeof(int32_t)) * sessions, maximal, false);
        driver->_batchGroupSampleInfoPool = PRESWriterHistoryDriver_newBatchPool(
            static_cast<int32_t>(sizeof(WriterHistoryBatchSampleInfo)) * sessions, maximal, false);
        if (driver->_batchSessionIdPool == nullptr || driver->_batchGroupSampleInfoPool == nullptr) {
            PRESWriterHistoryDriver_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_CREATION_FAILURE_s,
                                        "batch session pools");
            return false;
        }
    }
    // Sized for every session once. selectSessions keeps out duplicates and ids outside the range,
    // so its list can never run past this array.
    if (QAVOsapiHeap_allocateArray(&driver->selectedSessions, sessions, int32_t) == nullptr) {
        return heapFailure(sessions, sizeof(int32_t));
    }
    driver->closedSampleGroupsFirst = driver->closedSampleGroupsLast = nullptr;
    driver->closedSampleGroupCount = 0;
    return true;
}

// Order matters: groups go back to their pools first, then the pools are deleted, then the arrays
// are freed. Members are set to null afterwards, and functions such as flush and closeBatch read a
// null batchInProgress as a driver without batches.
void PRESWriterHistoryDriver_deleteBatchState(PRESWriterHistoryDriver *driver) {
    // Groups can exist only if their pool does, so a driver whose set-up stopped earlier skips
    // this part. Closed groups that were never flushed and the group still open are both returned
    // here; their samples are not handed to the plug-in.
    if (driver->batchSampleGroupPool != nullptr) {
        while (driver->closedSampleGroupsFirst != nullptr) {
            WriterHistoryBatchSampleGroup *group = driver->closedSampleGroupsFirst;
            PRESWriterHistoryDriver_unlinkClosedGroup(driver, group);
            PRESWriterHistoryDriver_returnBatchSampleGroup(driver, group);
        }
        if (driver->currentSampleGroup != nullptr) {
            PRESWriterHistoryDriver_returnBatchSampleGroup(driver, driver->currentSampleGroup);
            driver->currentSampleGroup = nullptr;
        }
    }
    if (driver->batchSerializedKeyPool != nullptr) {
        for (int32_t i = 0; i < driver->encapsulationCount; ++i) {
            REDAFastBufferPool_delete(driver->batchSerializedKeyPool[i]);
        }
        QAVOsapiHeap_freeArray(driver->batchSerializedKeyPool);
        driver->batchSerializedKeyPool = nullptr;
    }
    REDAFastBufferPool_delete(driver->batchSerializedKeyArrayPool);
    REDAFastBufferPool_delete(driver->_batchSessionIdPool);
    REDAFastBufferPool_delete(driver->_batchGroupSampleInfoPool);
    REDAFastBufferPool_delete(driver->batchSampleGroupPool);
    driver->batchSerializedKeyArrayPool = driver->_batchSessionIdPool = driver->_batchGroupSampleInfoPool =
        driver->batchSampleGroupPool = nullptr;
    QAVOsapiHeap_freeArray(driver->sampleTimestamps);
    QAVOsapiHeap_freeArray(driver->batchInProgress);
    // The per-session arrays hang from the builders and have to be freed before the array that
    // points to them.
    if (driver->batchBuilders != nullptr) {
        for (int32_t s = 0; s < driver->sessionCount; ++s) {
            PRESWriterHistoryDriverBatchBuilder *builder = &driver->batchBuilders[s];
            QAVOsapiHeap_freeArray(builder->savedSampleInfo);
            QAVOsapiHeap_freeArray(builder->savedData);
            QAVOsapiHeap_freeArray(builder->savedDataPositions);
            QAVOsapiHeap_freeArray(builder->dataStreams);
        }
        QAVOsapiHeap_freeArray(driver->batchBuilders);
    }
    QAVOsapiHeap_freeArray(driver->selectedSessions);
    driver->sampleTimestamps = nullptr;
    driver->batchInProgress = nullptr;
    driver->batchBuilders = nullptr;
    driver->selectedSessions = nullptr;
}

// ---- groups ----

WriterHistoryBatchSampleGroup *PRESWriterHistoryDriver_getBatchSampleGroup(PRESWriterHistoryDriver *driver,
                                                                           const MIGKeyHash *keyHash,
                                                                           const void *userSample,
                                                                           int hasOriginalWriterInfo,
                                                                           int32_t kind) {
    // Builds a group for the first sample of a run: its buffers, the sessions now in
    // driver->selectedSessions, and the flags and status that all samples of the group will share.
    // It must be called after the sessions are chosen and the batches are open, because it reads
    // both. It returns null on failure, with whatever it had taken already given back.
    const char *const METHOD_NAME = "PRESWriterHistoryDriver_getBatchSampleGroup";
    WriterHistoryBatchSampleGroup *group = static_cast<WriterHistoryBatchSampleGroup *>(
        REDAFastBufferPool_getBuffer(driver->batchSampleGroupPool));
    if (group == nullptr) {
        PRESWriterHistoryDriver_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_GET_FAILURE_s, "sampleGroup");
        return nullptr;
    }
    // Cleared before anything can fail, because returnBatchSampleGroup decides by null pointers
    // which buffers a half-built group owns.
    memset(group, 0, sizeof(*group));
    auto fail = [&](const char *what) -> WriterHistoryBatchSampleGroup * {
        PRESWriterHistoryDriver_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_GET_FAILURE_s, what);
        PRESWriterHistoryDriver_returnBatchSampleGroup(driver, group);
        return nullptr;
    };
    // kind keeps the value as given and is what later samples are compared with, while kindCode
    // folds every kind numbered above DISPOSE_UNREGISTER into END_COHERENT_SET. This depends on
    // the numeric order of the kinds.
    group->kindCode = kind > WRITERHISTORY_SAMPLE_KIND_DISPOSE_UNREGISTER
                          ? WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET
                          : kind;
    group->kind = kind;
    group->keyHash = *keyHash;
    const bool keyHashFlag = PRESWriterHistoryDriver_keyHashInInlineQos(driver, kind);

    if (driver->batchSerializedKeyPool != nullptr) {
        if (driver->encapsulationCount == 1) {
            group->serializedKeyArray = &group->inlineSerializedKey;
        } else {
            group->serializedKeyArray = static_cast<WriterHistoryBuffer *>(
                REDAFastBufferPool_getBuffer(driver->batchSerializedKeyArrayPool));
            if (group->serializedKeyArray == nullptr) {
                return fail("serializedKeyArray");
            }
            // The array comes from a pool and can be released before all entries are filled, so it
            // must start with null pointers just like the group.
            memset(group->serializedKeyArray, 0,
                   sizeof(WriterHistoryBuffer) * static_cast<size_t>(driver->encapsulationCount));
        }
        for (int32_t i = 0; i < driver->encapsulationCount; ++i) {
            REDAFastBufferPool *pool = driver->batchSerializedKeyPool[i];
            if (pool == nullptr) {
                continue;
            }
            group->serializedKeyArray[i].pointer = static_cast<char *>(REDAFastBufferPool_getBuffer(pool));
            if (group->serializedKeyArray[i].pointer == nullptr) {
                return fail("serializeKey");
            }
            // For now the length is the capacity of the buffer, which bounds the stream below;
            // once the key has been serialized it becomes the number of octets used.
            group->serializedKeyArray[i].length = REDAFastBufferPool_getBufferSize(pool);
        }
    }

    group->sessionCount = driver->selectedSessionCount;
    // For the common case of a single session the group's own inline fields are enough, and no
    // pool is touched. returnBatchSampleGroup recognises them by address.
    if (driver->selectedSessionCount <= 1) {
        group->sessionId = &group->inlineSessionId;
        group->groupSampleInfo = &group->inlineGroupSampleInfo;
    } else {
        group->sessionId = static_cast<int32_t *>(REDAFastBufferPool_getBuffer(driver->_batchSessionIdPool));
        if (group->sessionId == nullptr) {
            return fail("sessionId");
        }
        group->groupSampleInfo = static_cast<WriterHistoryBatchSampleInfo *>(
            REDAFastBufferPool_getBuffer(driver->_batchGroupSampleInfoPool));
        if (group->groupSampleInfo == nullptr) {
            return fail("groupSampleInfo");
        }
    }
    // The start of the group's span in each session is the present length of that batch's sample
    // information, for example 4 in a fresh batch, just past the length word. The span's length
    // begins at 0 and is set by countBatchSample when a sample has gone in.
    for (int32_t i = 0; i < driver->selectedSessionCount; ++i) {
        const int32_t session = driver->selectedSessions[i];
        group->sessionId[i] = session;
        const WriterHistorySample *batch = driver->batchInProgress[session];
        group->groupSampleInfo[i] = {0, batch != nullptr ? batch->batchSampleInfo[0].length : 0};
    }
    // Points at the slot that stampBatchSample is about to fill for this same sample, so the group
    // must be taken before the count moves on. Later samples of the group land in the slots that
    // follow, which makes sampleTimes an array of the group's times.
    if (driver->sampleTimestamps != nullptr) {
        group->sampleTimes = &driver->sampleTimestamps[driver->timestampedSampleCount];
    }

    // Key octets are serialized for user-defined keys only, and from the first sample alone: later
    // samples of the group have the same key hash. An end of coherent set belongs to no instance
    // and gets none.
    if (driver->keyKind == PRES_TYPEPLUGIN_USER_KEY && kind != WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET &&
        userSample != nullptr && group->serializedKeyArray != nullptr) {
        for (int32_t i = 0; i < driver->encapsulationCount; ++i) {
            WriterHistoryBuffer *key = &group->serializedKeyArray[i];
            if (key->pointer == nullptr) {
                continue;
            }
            QAVCdrStream stream{};
            QAVCdrStream_setByteOrder(&stream, QAVCdr_LITTLE_ENDIAN);
            QAVCdrStream_setBuffer(&stream, key->pointer, key->length);
            if (driver->typePlugin->serializeKey == nullptr ||
                !driver->typePlugin->serializeKey(driver->typePluginEndpointData, userSample, &stream, 1,
                                                  driver->encapsulations[i].encapsulationId, 1,
                                                  driver->property.typePluginQos)) {
                PRESWriterHistoryDriver_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s,
                                            "serializeKey");
                PRESWriterHistoryDriver_returnBatchSampleGroup(driver, group);
                return nullptr;
            }
            key->length = QAVCdrStream_getCurrentPositionOffset(&stream);
        }
    }

    // Inline QoS is needed as soon as there is something to put in it: the key hash, the original
    // writer's information or, in the cases below, a status. An end of coherent set reaches the
    // default case and keeps just what is decided here.
    uint8_t flags = (keyHashFlag || hasOriginalWriterInfo) ? PRES_BATCH_SAMPLE_INFO_INLINE_QOS : 0;
    uint32_t status = 0;
    switch (kind) {
        case WRITERHISTORY_SAMPLE_KIND_WRITE:
            flags |= PRES_BATCH_SAMPLE_INFO_DATA;
            break;
        case WRITERHISTORY_SAMPLE_KIND_UNREGISTER:
            flags |= PRES_BATCH_SAMPLE_INFO_INLINE_QOS;
            status = MIG_STATUS_INFO_UNREGISTERED;
            break;
        case WRITERHISTORY_SAMPLE_KIND_DISPOSE:
        case WRITERHISTORY_SAMPLE_KIND_DISPOSE_UNREGISTER:
            status = kind == WRITERHISTORY_SAMPLE_KIND_DISPOSE
                         ? MIG_STATUS_INFO_DISPOSED
                         : (MIG_STATUS_INFO_DISPOSED | MIG_STATUS_INFO_UNREGISTERED);
            flags |= PRES_BATCH_SAMPLE_INFO_INLINE_QOS;
            // A dispose has no user data, so its payload is at most the key. With the property set
            // it has no payload at all, and the instance is then told by the inline QoS alone.
            if (!driver->property.disableSerializeKeyInDispose) {
                flags |= PRES_BATCH_SAMPLE_INFO_KEY;
            }
            break;
        default:
            break;
    }
    group->sampleInfoFlags = flags;
    group->statusInfo = status;
    group->keyHashInInlineQos = keyHashFlag ? 1 : 0;
    return group;
}

// Undoes getBatchSampleGroup and accepts a group in any stage of being built, or null. It does not
// unlink: a group in the closed list has to be taken out first, and currentSampleGroup must be
// cleared by the caller.
void PRESWriterHistoryDriver_returnBatchSampleGroup(PRESWriterHistoryDriver *driver,
                                                    WriterHistoryBatchSampleGroup *group) {
    if (group == nullptr) {
        return;
    }
    if (group->serializedKeyArray != nullptr) {
        for (int32_t i = 0; i < driver->encapsulationCount; ++i) {
            if (group->serializedKeyArray[i].pointer != nullptr &&
                driver->batchSerializedKeyPool != nullptr && driver->batchSerializedKeyPool[i] != nullptr) {
                REDAFastBufferPool_returnBuffer(driver->batchSerializedKeyPool[i],
                                                group->serializedKeyArray[i].pointer);
            }
        }
        // Storage inside the group itself did not come from a pool and must not be returned to
        // one. The same test guards the session ids and the group sample information below.
        if (group->serializedKeyArray != &group->inlineSerializedKey) {
            REDAFastBufferPool_returnBuffer(driver->batchSerializedKeyArrayPool, group->serializedKeyArray);
        }
    }
    if (group->sessionId != nullptr && group->sessionId != &group->inlineSessionId) {
        REDAFastBufferPool_returnBuffer(driver->_batchSessionIdPool, group->sessionId);
    }
    if (group->groupSampleInfo != nullptr && group->groupSampleInfo != &group->inlineGroupSampleInfo) {
        REDAFastBufferPool_returnBuffer(driver->_batchGroupSampleInfoPool, group->groupSampleInfo);
    }
    // Last, because the inline storage and all the pointers read above live in this buffer.
    REDAFastBufferPool_returnBuffer(driver->batchSampleGroupPool, group);
}

// ---- one sample into one batch ----

int32_t PRESWriterHistoryDriver_initializeSampleInBatch(
    WriterHistoryCallbacks *callbacks, WriterHistorySample *batchSample, const REDASequenceNumber *previousSn,
    const REDASequenceNumber *sn, WriterHistoryInstance *instance, const MIGKeyHash *keyHash,
    const QAVClockTime *timestamp, const MIGOriginalWriterInfo *originalWriterInfo, const void *userSample,
    uint8_t flags, int32_t keyHashFlag, uint32_t status, int32_t maxDataBytes, int32_t sampleCount,
    QAVCdrStream *dataStreams, QAVCdrStream *sampleInfoStream) {
    // Writes one sample into one session's batch and returns 0, the batch-full code, or a refusal
    // code. It stops wherever a part does not fit and cleans up nothing: by then lengths and
    // stream positions may have moved, so the caller must have saved the builder and must put it
    // back on any non-zero answer.
    constexpr int32_t DOES_NOT_FIT = PRES_WRITER_HISTORY_DRIVER_CODE_BATCH_FULL;
    PRESWriterHistoryDriver *driver = PRESWriterHistoryDriver_of(callbacks);
    // The distance to the previous sample of this batch, in unsigned arithmetic so that a wrap of
    // the low word still gives the right result: from 0xFFFFFFFF to 0 is 1. It is 0 for the first
    // sample and 1 for a direct successor, and neither is written. After 7 comes 10 when the
    // samples between went to other sessions only, and then 3 is written.
    const uint32_t offset = sn->low - previousSn->low;
    const bool withOffset = offset != 0 && offset != 1;
    uint8_t infoFlags = flags;
    if (timestamp != nullptr) {
        infoFlags |= PRES_BATCH_SAMPLE_INFO_TIMESTAMP;
    }
    if (withOffset) {
        infoFlags |= PRES_BATCH_SAMPLE_INFO_SN_OFFSET;
    }
    int32_t infoStart = 0;  // of this sample's information in encapsulation 0's buffer
    int32_t infoSize = 0;
    for (int32_t i = 0; i < driver->encapsulationCount; ++i) {
        QAVCdrStream *data = &dataStreams[i];
        const int32_t dataStart = QAVCdrStream_getCurrentPositionOffset(data);
        if (flags & PRES_BATCH_SAMPLE_INFO_DATA) {
            // Serialized in a window of its own, so that the sample aligns as it would alone.
            QAVCdrStream window = *data;
            // The window covers the unused rest of the stream, with its alignment origin at its
            // own start. The batch stream's position is moved only after the plug-in has
            // succeeded; its byte order and encapsulation id come along with the copy.
            window.buffer = data->currentPosition;
            window.alignmentOrigin = data->currentPosition;
            window.bufferLength = QAVCdrStream_getRemainder(data);
            // A plug-in that says why it refuses the sample (a length above its limit) refuses it
            // whatever room a batch has: no flush and second try, and no line but its own.
            const uint32_t linesBefore = QAVLog_getThreadMessageCount();
            if (driver->typePlugin->serialize == nullptr ||
                !driver->typePlugin->serialize(driver->typePluginEndpointData, userSample, &window, 0,
                                               data->encapsulationId, 1, driver->property.typePluginQos)) {
                return QAVLog_getThreadMessageCount() == linesBefore
                           ? DOES_NOT_FIT
                           : WRITERHISTORY_RETCODE_SAMPLE_NOT_SERIALIZED;
            }
            data->currentPosition = window.currentPosition;
        } else if (flags & PRES_BATCH_SAMPLE_INFO_KEY) {
            // The payload of a dispose is the key kept with the instance, without its first four
            // octets, as the batch buffer already has a header of its own. This is why
            // resolveBatchInstance looks the instance up for disposes. A stored key of exactly
            // four octets adds nothing.
            if (instance == nullptr || instance->keyData == nullptr ||
                instance->keyData[i].pointer == nullptr || instance->keyData[i].length < 4 ||
                !QAVCdrStream_serializePrimitiveArray(data, instance->keyData[i].pointer + 4,
                                                      instance->keyData[i].length - 4, QAVCdr_OCTET_KIND)) {
                return DOES_NOT_FIT;
            }
        }
        int32_t added = 0;
        if (flags & (PRES_BATCH_SAMPLE_INFO_DATA | PRES_BATCH_SAMPLE_INFO_KEY)) {
            // Padding to four octets belongs to this sample, so its length counts it and the next
            // sample starts aligned: 13 octets from an aligned start are recorded as 16.
            if (!QAVCdrStream_alignClearing(data, 4)) {
                return DOES_NOT_FIT;
            }
            added = QAVCdrStream_getCurrentPositionOffset(data) - dataStart;
            batchSample->serializedData[i].buffer.length += added;
            // The buffer's length includes the 4-octet header, which the limit does not. With a
            // limit of 1000 and 904 octets in the buffer, adding 104 gives 1008 - 4 = 1004, and
            // the sample is put off to the next batch. The first sample of a batch is excused,
            // since a flush would gain it no room.
            if (maxDataBytes != -1 && batchSample->serializedData[i].buffer.length - 4 > maxDataBytes &&
                sampleCount > 0) {
                return DOES_NOT_FIT;
            }
        }

        if (i == 0) {
            QAVCdrStream *info = sampleInfoStream;
            // The stream begins after the length word, so its position 0 is octet 4 of the buffer.
            // infoStart counts from the buffer's start, which lets the same offset be used in the
            // other encapsulations' buffers.
            infoStart = 4 + QAVCdrStream_getCurrentPositionOffset(info);
            // Counted from the end of this 16-bit field itself: 4 for the data length, 8 more with
            // a timestamp and 4 more with an offset, so from 4 to 16. finalizeBatchSample skips by
            // this number, so a new optional field has to be added to it.
            const uint16_t toInlineQos =
                static_cast<uint16_t>(4 + (timestamp != nullptr ? 8 : 0) + (withOffset ? 4 : 0));
            if (!QAVCdrStream_checkSize(info, 8) || !QAVCdrStream_serializeOctet(info, 0) ||
                !QAVCdrStream_serializeOctet(info, infoFlags) ||
                !QAVCdrStream_serializeUnsignedShort(info, toInlineQos) ||
                !QAVCdrStream_serializeUnsignedLong(info, static_cast<uint32_t>(added))) {
                return DOES_NOT_FIT;
            }
            if (timestamp != nullptr &&
                (!QAVCdrStream_checkSize(info, 8) || !QAVCdrStream_serializeLong(info, timestamp->sec) ||
                 !QAVCdrStream_serializeUnsignedLong(info, timestamp->frac))) {
                return DOES_NOT_FIT;
            }
            if (withOffset &&
                (!QAVCdrStream_checkSize(info, 4) || !QAVCdrStream_serializeUnsignedLong(info, offset))) {
                return DOES_NOT_FIT;
            }
            // Every list ends with the sentinel, even if it should hold no parameter, because
            // finalizeBatchSample reads parameters until it meets one whenever this flag is set.
            if (flags & PRES_BATCH_SAMPLE_INFO_INLINE_QOS) {
                if (keyHashFlag &&
                    !QAVCdrStream_serializeParameter(info, keyHash, MIGKeyHash_serialize, MIG_PID_KEY_HASH, 0,
                                                     1, 1, nullptr, nullptr)) {
                    return DOES_NOT_FIT;
                }
                if (originalWriterInfo != nullptr &&
                    !QAVCdrStream_serializeParameter(
                        info, originalWriterInfo, MIGOriginalWriterInfo_serialize,
                        MIG_PID_ORIGINAL_WRITER_INFO, 0, 1, 1, nullptr, nullptr)) {
                    return DOES_NOT_FIT;
                }
                if (status != 0 &&
                    !QAVCdrStream_serializeParameter(info, &status, MIGStatusInfo_serialize,
                                                     MIG_PID_STATUS_INFO, 0, 1, 1, nullptr, nullptr)) {
                    return DOES_NOT_FIT;
                }
                if (!QAVCdrStream_checkSize(info, 4) || !QAVCdrStream_serializeParameterSentinel(info)) {
                    return DOES_NOT_FIT;
                }
            }
            // The position after writing minus the start, both counted from the start of the
            // buffer. A first sample without options has infoStart 4 and a final position of 8,
            // giving 4 + 8 - 4 = 8 octets. It must be known before the other encapsulations are
            // handled, which is why encapsulation 0 comes first.
            infoSize = 4 + QAVCdrStream_getCurrentPositionOffset(info) - infoStart;
        } else {
            // The same information at the same place of this encapsulation's buffer, with this
            // encapsulation's data length, in the batch's byte order.
            WriterHistoryBuffer &target = batchSample->batchSampleInfo[i];
            const WriterHistoryBuffer &source = batchSample->batchSampleInfo[0];
            if (target.pointer == nullptr || infoStart + infoSize > driver->maxMetaDataBytes) {
                return DOES_NOT_FIT;
            }
            memcpy(target.pointer + infoStart, source.pointer + infoStart, static_cast<size_t>(infoSize));
            QAVCdrStream patch{};
            QAVCdrStream_setByteOrder(&patch, sampleInfoStream->byteOrder);
            // The data length is the one word that can differ between encapsulations. It stands
            // four octets in, after the two flag octets and the 16-bit offset.
            QAVCdrStream_setBuffer(&patch, target.pointer + infoStart + 4, 4);
            QAVCdrStream_serializeUnsignedLong(&patch, static_cast<uint32_t>(added));
        }
        // Every encapsulation grows by the same amount, so a sample's information has the same
        // offset in all the buffers. finalizeBatchSample depends on this when it marks a sample in
        // each of them.
        batchSample->batchSampleInfo[i].length += infoSize;
    }
    // Keeps the number of the last sample in the batch; closeBatch takes the first sample's number
    // from it to get the batch's span.
    if (batchSample->batchStatus != nullptr) {
        batchSample->batchStatus->virtualSn = *sn;
    }
    return 0;
}

// ---- batched writing ----

// The sessions the sample goes to, into driver->selectedSessions. 1 with at least one, 0 when
// none takes it, -1 on an evaluation failure (failReason set).
static int PRESWriterHistoryDriver_selectSessions(PRESWriterHistoryDriver *driver, int32_t *failReason,
                                                  int32_t kind, const WriterHistoryInstance *instance,
                                                  const void *userSample) {
    driver->selectedSessionCount = 0;
    const bool filters =
        driver->property.filterPolicy != nullptr && driver->property.filterPolicy->length > 0;
    // Guards the list against duplicates and bad ids. A session can be both among the instance's
    // cached ones and among those evaluated each time, and listing it twice would write the sample
    // into its batch twice.
    auto add = [&](int32_t session) {
        for (int32_t i = 0; i < driver->selectedSessionCount; ++i) {
            if (driver->selectedSessions[i] == session) {
                return;
            }
        }
        if (session >= 0 && session < driver->sessionCount) {
            driver->selectedSessions[driver->selectedSessionCount++] = session;
        }
    };
    // The end of a coherent set goes to every session, since any of them may have received samples
    // of the set, and no filter is asked.
    if (kind == WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET) {
        for (int32_t s = 0; s < driver->sessionCount; ++s) {
            add(s);
        }
        return 1;
    }
    // Without filters all samples go through session 0, so the batches of the other sessions stay
    // empty.
    if (!filters) {
        add(0);
        return 1;
    }
    // For these sessions the answer was stored with the instance and no filter runs. A null
    // instance contributes nothing here, so with filters on the instance has to be looked up
    // before this call.
    if (instance != nullptr && instance->cachedSessions != nullptr) {
        for (int32_t i = 0; i < instance->cachedSessionCount; ++i) {
            add(instance->cachedSessions[i]);
        }
    }
    for (int32_t i = 0; i < driver->nonCacheableSessionCount; ++i) {
        const int32_t session = driver->nonCacheableSessionIds[i];
        // There is no sample content to filter in a dispose or an unregister, so it goes to every
        // session whose answer cannot be cached.
        if (kind != WRITERHISTORY_SAMPLE_KIND_WRITE) {
            add(session);
            continue;
        }
        int32_t pass = 0;
        int32_t cacheable = 0;
        const int32_t code = PRESWriterHistoryDriver_evaluateSample(&driver->callbacks, userSample, session,
                                                                    &pass, &cacheable);
        if (code != 0) {
            PRESWriterHistoryDriver_log(QAVLog_LEVEL_ERROR, SERIALIZE_IN_BATCH_METHOD, &QAVLOG_ANY_FAILURE_s,
                                        "evaluate_sample");
            PRESWriterHistoryDriver_setFailReason(
                failReason, PRESWriterHistoryDriver_translateReturnCode(SERIALIZE_IN_BATCH_METHOD, code,
                                                                        "evaluate_sample"));
            return -1;
        }
        if (pass) {
            add(session);
        }
    }
    return driver->selectedSessionCount > 0 ? 1 : 0;
}

namespace {

// What the steps of serializing one sample into the open batches share. It lives on the
// writer's stack for the one call: the batch path allocates nothing per sample.
struct PRESWriterHistoryDriverBatchWrite {
    PRESWriterHistoryDriver *driver;
    // The caller's own out-parameters. Steps report through setFailReason and askForFlush, and
    // flushNeededOut may be null.
    int32_t *failReason;
    int32_t *flushNeededOut;
    int32_t kind;
    const unsigned char *relatedIdentity;
    const void *userSample;
    const QAVClockTime *sourceTimestamp;
    int32_t savedCoherentState;  // put back when the sample fails after the sessions were chosen
    bool keyed;
    bool filters;
    // Stays nil for a keyless type and for an end of coherent set, because step 2 is skipped for
    // them; such samples of one kind therefore share a group.
    MIGKeyHash resolved = PRES_INSTANCE_HANDLE_NIL.keyHash;
    // Filled only by a lookup. It stays null when the caller brought a computed handle and neither
    // filters nor a dispose call for the instance.
    WriterHistoryInstance *instance = nullptr;
    // Both times are read once, by the first step that needs them.
    QAVClockTime receptionTime = QAVClockTime_ZERO;
    bool haveReceptionTime = false;
    QAVClockTime t = QAVClockTime_ZERO;
    bool haveT = false;
    MIGOriginalWriterInfo writerInfo;
    // It may point into this very object, so the struct must be handed on by reference and never
    // copied once step 5 has run.
    const MIGOriginalWriterInfo *writerInfoCopy;  // &writerInfo, or NULL when none was given
    WriterHistoryBatchSampleGroup *group;
    bool newGroup;  // taken for this sample, given back when the sample fails
    const QAVClockTime *sampleTimestamp;
    // The batch's timestamps before this sample, put back when it fails.
    int32_t savedTimestampedCount;
    QAVClockTime savedFirstSource;
    QAVClockTime savedFirstReception;
};

// What a step answers when the call goes on; otherwise the call returns the step's answer.
constexpr int PRES_WHD_BATCH_STEP_GO_ON = -1;

// The common way out for failures after step 4, the step that may have left the coherent set.
// Restoring the state lets the caller flush and offer the same sample again with the same outcome.
// The answer 0 ends the call as a failure.
int PRESWriterHistoryDriver_failBatchWrite(PRESWriterHistoryDriverBatchWrite &w, int32_t reason) {
    w.driver->inCoherentSet = w.savedCoherentState;
    PRESWriterHistoryDriver_setFailReason(w.failReason, reason);
    return 0;
}

// Tells both the current caller and the driver: flushPending outlasts the call, is reported by
// getBatchState, and is cleared by flush when it has succeeded.
void PRESWriterHistoryDriver_askForFlush(PRESWriterHistoryDriverBatchWrite &w) {
    if (w.flushNeededOut != nullptr) {
        *w.flushNeededOut = 1;
    }
    w.driver->flushPending = 1;
}

// The reception time and the source timestamp, each read when no step read it yet.
void PRESWriterHistoryDriver_readBatchTimes(PRESWriterHistoryDriverBatchWrite &w) {
    // The reception time has to come first, since the source timestamp may be taken from it.
    // Reading each once means that the registration of an instance, the opening of a batch and the
    // sample's own timestamp all agree.
    if (!w.haveReceptionTime) {
        PRESWriterHistoryDriver_readClock(w.driver->receptionClock, &w.receptionTime);
        w.haveReceptionTime = true;
    }
    if (!w.haveT) {
        w.t = PRESWriterHistoryDriver_takeSourceTimestamp(w.driver, w.sourceTimestamp, w.receptionTime);
        w.haveT = true;
    }
}

// With content filters, a new instance is registered only when some session's filter passes
// the sample. 1 when one does, 0 when none does, -1 on an evaluation failure.
int PRESWriterHistoryDriver_anySessionPasses(PRESWriterHistoryDriverBatchWrite &w) {
    PRESWriterHistoryDriver *driver = w.driver;
    bool passed = false;
    // Stops at the first session that passes, since one is enough to justify the instance. The
    // cacheable answer is not used here; selectSessions makes the actual choice later.
    for (int32_t s = 0; s < driver->sessionCount && !passed; ++s) {
        int32_t pass = 0;
        int32_t cacheable = 0;
        const int32_t evaluation =
            PRESWriterHistoryDriver_evaluateSample(&driver->callbacks, w.userSample, s, &pass, &cacheable);
        if (evaluation != 0) {
            PRESWriterHistoryDriver_log(QAVLog_LEVEL_ERROR, SERIALIZE_IN_BATCH_METHOD, &QAVLOG_ANY_FAILURE_s,
                                        "evaluate_sample");
            PRESWriterHistoryDriver_setFailReason(
                w.failReason, PRESWriterHistoryDriver_translateReturnCode(SERIALIZE_IN_BATCH_METHOD,
                                                                          evaluation, "evaluate_sample"));
            return -1;
        }
        passed = pass != 0;
    }
    return passed ? 1 : 0;
}

// Step 3, for an instance the history does not hold yet: registered with the sample's times.
int PRESWriterHistoryDriver_registerBatchInstance(PRESWriterHistoryDriverBatchWrite &w) {
    PRESWriterHistoryDriver *driver = w.driver;
    const char *const METHOD_NAME = SERIALIZE_IN_BATCH_METHOD;
    w.instance = nullptr;
    if (w.filters) {
        const int passes = PRESWriterHistoryDriver_anySessionPasses(w);
        if (passes < 0) {
            // The two early answers differ: 0 is a failure whose reason is already set, while 1
            // tells the writer that the call succeeded although no session wants the sample. In
            // both cases no instance is registered and no batch is touched.
            return 0;
        }
        if (passes == 0) {
            PRESWriterHistoryDriver_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &WRITERHISTORY_SAMPLE_DISCARDED);
            return 1;
        }
    }
    PRESWriterHistoryDriver_readClock(driver->receptionClock, &w.receptionTime);
    w.haveReceptionTime = true;
    w.t = PRESWriterHistoryDriver_takeSourceTimestamp(driver, w.sourceTimestamp, w.receptionTime);
    w.haveT = true;
    // Checked before the registration, so that a sample refused for its timestamp does not leave a
    // new instance behind.
    if (!PRESWriterHistoryDriver_checkSourceTimestamp(driver, w.failReason, METHOD_NAME, &w.t)) {
        return 0;
    }
    // Registration gives back no instance pointer, so w.instance stays null here; the second
    // lookup in resolveBatchInstance gets it when it is needed.
    const int32_t code = driver->plugin->registerInstance(driver->plugin, driver->_whHnd, &w.resolved,
                                                          w.userSample, &w.t, &w.receptionTime);
    if (code != WRITERHISTORY_RETCODE_OK) {
        PRESWriterHistoryDriver_setFailReason(w.failReason, PRESWriterHistoryDriver_translateReturnCode(
                                                                METHOD_NAME, code, "register_instance"));
        return 0;
    }
    return PRES_WHD_BATCH_STEP_GO_ON;
}

// Steps 2 and 3: the key hash (computed when the handle does not carry one) and the instance,
// registered when new; looked up again when filters or a dispose need it.
int PRESWriterHistoryDriver_resolveBatchInstance(PRESWriterHistoryDriverBatchWrite &w,
                                                 PRESInstanceHandle *keyHash) {
    PRESWriterHistoryDriver *driver = w.driver;
    WriterHistoryPlugin *plugin = driver->plugin;
    const char *const METHOD_NAME = SERIALIZE_IN_BATCH_METHOD;
    PRESInstanceHandle scratch = PRES_INSTANCE_HANDLE_NIL;
    PRESInstanceHandle *handle = keyHash != nullptr ? keyHash : &scratch;
    // A handle without a hash, or no handle at all, means the key has to be computed from the
    // sample. Only on this path can an unknown instance be registered. A hash that comes with the
    // handle is taken as it is.
    if (PRESWriterHistoryDriver_isUncomputedHandle(handle)) {
        if (!PRESWriterHistoryDriver_computeKeyHash(driver, w.failReason, METHOD_NAME, &w.resolved,
                                                    w.userSample)) {
            return 0;
        }
        const int32_t code = plugin->findInstance(plugin, &w.instance, driver->_whHnd, &w.resolved, 1);
        if (code == WRITERHISTORY_RETCODE_INSTANCE_NOT_FOUND) {
            const int registered = PRESWriterHistoryDriver_registerBatchInstance(w);
            if (registered != PRES_WHD_BATCH_STEP_GO_ON) {
                return registered;
            }
        } else if (code != WRITERHISTORY_RETCODE_OK) {
            PRESWriterHistoryDriver_setFailReason(w.failReason, PRESWriterHistoryDriver_translateReturnCode(
                                                                    METHOD_NAME, code, "find_instance"));
            return 0;
        }
    } else {
        w.resolved = handle->keyHash;
    }
    // Filters need the sessions cached with the instance, and a dispose needs its stored key. An
    // unknown instance is an error at this point: one seen for the first time above has already
    // been registered.
    if (w.filters || w.kind == WRITERHISTORY_SAMPLE_KIND_DISPOSE ||
        w.kind == WRITERHISTORY_SAMPLE_KIND_DISPOSE_UNREGISTER) {
        const int32_t code = plugin->findInstance(plugin, &w.instance, driver->_whHnd, &w.resolved, 1);
        if (code != WRITERHISTORY_RETCODE_OK) {
            PRESWriterHistoryDriver_setFailReason(w.failReason, PRESWriterHistoryDriver_translateReturnCode(
                                                                    METHOD_NAME, code, "find_instance"));
            return 0;
        }
    }
    return PRES_WHD_BATCH_STEP_GO_ON;
}

// Step 4: the sessions the sample goes to. An end of coherent set leaves the set before they
// are chosen.
int PRESWriterHistoryDriver_chooseBatchSessions(PRESWriterHistoryDriverBatchWrite &w) {
    PRESWriterHistoryDriver *driver = w.driver;
    // For example, inside a set the open batch has state 1. The end sets the driver's state to 0,
    // joinOpenBatch sees the mismatch, restores 1 and asks for a flush; on the second try the
    // state becomes 0 again and a new batch is opened with it.
    if (w.kind == WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET) {
        driver->inCoherentSet = 0;
    }
    const int selected =
        PRESWriterHistoryDriver_selectSessions(driver, w.failReason, w.kind, w.instance, w.userSample);
    if (selected < 0) {
        driver->inCoherentSet = w.savedCoherentState;
        return 0;
    }
    // No session takes the sample, which counts as success. This cannot happen for an end of
    // coherent set, so the coherent state needs no restoring here.
    if (selected == 0) {
        PRESWriterHistoryDriver_log(QAVLog_LEVEL_WARNING, SERIALIZE_IN_BATCH_METHOD,
                                    &WRITERHISTORY_SAMPLE_DISCARDED);
        return 1;
    }
    return PRES_WHD_BATCH_STEP_GO_ON;
}

// Step 6: the sample joins the open batch only with its coherent state and related identity and
// when no flush is asked for; otherwise the batch is to be flushed first.
int PRESWriterHistoryDriver_joinOpenBatch(PRESWriterHistoryDriverBatchWrite &w) {
    PRESWriterHistoryDriver *driver = w.driver;
    const unsigned char *relatedIdentity = w.relatedIdentity;
    // The identity is compared with that of the last sample that went in, 16 octets long. Having
    // none matches only having none.
    const bool sameIdentity = (relatedIdentity == nullptr && !driver->previousRelatedIdentitySet) ||
                              (relatedIdentity != nullptr && driver->previousRelatedIdentitySet &&
                               memcmp(relatedIdentity, driver->previousRelatedIdentity, 16) == 0);
    if (driver->inCoherentSet != driver->batchCoherentState || !sameIdentity ||
        (w.flushNeededOut != nullptr && *w.flushNeededOut != 0)) {
        // Nothing has gone into the batch yet, so the caller can flush and repeat the call with
        // the same arguments. A flush request still set in flushNeededOut by an earlier call is
        // refused here too, which keeps samples out of a batch that has reached its limit.
        PRESWriterHistoryDriver_askForFlush(w);
        return PRESWriterHistoryDriver_failBatchWrite(w, PRES_WRITER_HISTORY_DRIVER_FAIL_FLUSH_FIRST);
    }
    return PRES_WHD_BATCH_STEP_GO_ON;
}

// A session's builder set over its new batch: the sample information after the length word,
// each encapsulation's data after its header, in the encapsulation's byte order.
void PRESWriterHistoryDriver_startBatchBuilder(PRESWriterHistoryDriver *driver,
                                               PRESWriterHistoryDriverBatchBuilder *builder,
                                               WriterHistorySample *batch,
                                               const QAVClockTime &receptionTime) {
    // firstSn and lastSn are only start values: while sampleCount is 0, writeIntoSessions passes
    // nextBatchSn as the previous number, which gives the first sample an offset of 0.
    builder->receptionTime = receptionTime;
    builder->sampleCount = 0;
    builder->firstSn = driver->nextBatchSn;
    builder->lastSn = driver->nextBatchSn;
    QAVCdrStream_setByteOrder(&builder->sampleInfoStream,
                              (batch->flags & 0x1) ? QAVCdr_LITTLE_ENDIAN : QAVCdr_BIG_ENDIAN);
    // Both streams begin four octets into their buffers and are shortened by as much. Position 0
    // of a stream is therefore octet 4 of its buffer, and the code that turns positions into
    // buffer offsets adds the 4 back.
    QAVCdrStream_setBuffer(&builder->sampleInfoStream, batch->batchSampleInfo[0].pointer + 4,
                           driver->maxMetaDataBytes - 4);
    for (int32_t i = 0; i < driver->encapsulationCount; ++i) {
        QAVCdrStream *data = &builder->dataStreams[i];
        // The batch's own list of encapsulations takes precedence over the driver's configured
        // one, so data is written in the form the history recorded for this batch.
        const uint16_t id = batch->batchStatus != nullptr && batch->batchStatus->encapsulationKinds != nullptr
                                ? batch->batchStatus->encapsulationKinds[i]
                                : driver->encapsulations[i].encapsulationId;
        QAVCdrStream_setBuffer(data, batch->serializedData[i].buffer.pointer + 4,
                               driver->historyProperty.batchMaxDataBytes - 4);
        QAVCdrStream_setByteOrder(data, PRESWriterHistoryDriver_byteOrderOfId(id));
        data->encapsulationId = id;
        data->encapsulationOptions = 0;
        // The header and the length word count as present from the start. Appending then just adds
        // to the lengths, and the limit checks take the 4 off again.
        batch->serializedData[i].buffer.length = 4;
        batch->batchSampleInfo[i].length = 4;
    }
}

// Step 7: a new batch in every session, stamped with the sample's times and the next number.
int PRESWriterHistoryDriver_openBatches(PRESWriterHistoryDriverBatchWrite &w, int32_t byteOrder) {
    PRESWriterHistoryDriver *driver = w.driver;
    WriterHistoryPlugin *plugin = driver->plugin;
    const char *const METHOD_NAME = SERIALIZE_IN_BATCH_METHOD;
    PRESWriterHistoryDriver_readBatchTimes(w);
    if (!PRESWriterHistoryDriver_checkSourceTimestamp(driver, w.failReason, METHOD_NAME, &w.t)) {
        driver->inCoherentSet = w.savedCoherentState;
        return 0;
    }
    // These become the references for the batch: later samples are measured against its first
    // source timestamp and, while they stay within the resolution, share its reception time.
    driver->lastSourceTimestamp = w.t;
    driver->batchFirstSourceTimestamp = w.t;
    driver->batchFirstReceptionTime = w.receptionTime;
    const int32_t all = WRITERHISTORY_SESSION_ALL;
    // One number is asked for all sessions together, as a sample keeps its number in whichever
    // sessions it goes to. From here on the driver counts up by itself, in closeBatchSample.
    int32_t code = plugin->getNextSn(plugin, &driver->nextBatchSn, driver->_whHnd, 1, &all);
    if (code != WRITERHISTORY_RETCODE_OK) {
        return PRESWriterHistoryDriver_failBatchWrite(
            w, PRESWriterHistoryDriver_translateReturnCode(METHOD_NAME, code, "get_next_sn"));
    }
    // Every session gets a batch, even those this sample will not go to. The batches thus open and
    // close together, and batchInProgress[0] alone can tell whether one is open.
    for (int32_t s = 0; s < driver->sessionCount; ++s) {
        code =
            plugin->getBatchInProgress(plugin, &driver->batchInProgress[s], driver->_whHnd, 1, &s, byteOrder,
                                       w.relatedIdentity, driver->inCoherentSet, &w.t, &w.receptionTime);
        WriterHistorySample *batch = driver->batchInProgress[s];
        if (code != WRITERHISTORY_RETCODE_OK || batch == nullptr) {
            return PRESWriterHistoryDriver_failBatchWrite(
                w, PRESWriterHistoryDriver_translateReturnCode(
                       METHOD_NAME, code != WRITERHISTORY_RETCODE_OK ? code : WRITERHISTORY_RETCODE_ERROR,
                       "get_batch_in_progress"));
        }
        PRESWriterHistoryDriver_startBatchBuilder(driver, &driver->batchBuilders[s], batch, w.receptionTime);
    }
    // Kept for comparison by joinOpenBatch: every later sample must have this same coherent state.
    // The group and the time slots start afresh, as those of the previous batch were consumed by
    // its flush.
    driver->batchCoherentState = driver->inCoherentSet;
    driver->currentSampleGroup = nullptr;
    driver->timestampedSampleCount = 0;
    return PRES_WHD_BATCH_STEP_GO_ON;
}

// Step 8: with per-sample timestamps, or when samples are ordered by their source timestamps,
// every sample's source timestamp is checked and kept: a sample that joins an open batch is held
// to the same order as one that opens a batch, or one written without batching.
int PRESWriterHistoryDriver_checkSampleTimestamp(PRESWriterHistoryDriverBatchWrite &w) {
    PRESWriterHistoryDriver *driver = w.driver;
    // When neither per-sample times nor source ordering is in use, the clocks are not read for a
    // sample that joins an open batch. stampBatchSample relies on this step having set w.t
    // whenever sampleTimestamps exists.
    if (driver->sampleTimestamps == nullptr &&
        driver->property.destinationOrderKind != PRES_WHD_DESTINATION_ORDER_BY_SOURCE_TIMESTAMP) {
        return PRES_WHD_BATCH_STEP_GO_ON;
    }
    PRESWriterHistoryDriver_readBatchTimes(w);
    if (!PRESWriterHistoryDriver_checkSourceTimestamp(driver, w.failReason, SERIALIZE_IN_BATCH_METHOD,
                                                      &w.t)) {
        driver->inCoherentSet = w.savedCoherentState;
        return 0;
    }
    driver->lastSourceTimestamp = w.t;
    return PRES_WHD_BATCH_STEP_GO_ON;
}

// Steps 9 and 10: the open group when the sample shares its key hash, kind and sessions;
// otherwise that group is closed and a new one taken.
int PRESWriterHistoryDriver_chooseBatchGroup(PRESWriterHistoryDriverBatchWrite &w) {
    PRESWriterHistoryDriver *driver = w.driver;
    WriterHistoryBatchSampleGroup *group = driver->currentSampleGroup;
    // Key A, A, B, A gives three groups: only a run of consecutive samples shares one, so the
    // order of writing is kept. The hash is compared in its length and in its full 16 octets.
    if (group != nullptr &&
        (group->keyHash.length != w.resolved.length ||
         memcmp(group->keyHash.value, w.resolved.value, 16) != 0 || group->kind != w.kind ||
         !PRESWriterHistoryDriver_sameSessions(group, driver->selectedSessionCount,
                                               driver->selectedSessions))) {
        // A closed group waits in the list until the flush. It stays closed even if the present
        // sample fails afterwards; the next sample of its key then simply starts another group.
        PRESWriterHistoryDriver_appendClosedGroup(driver, group);
        driver->currentSampleGroup = nullptr;
        group = nullptr;
    }
    w.newGroup = false;
    if (group == nullptr) {
        group = PRESWriterHistoryDriver_getBatchSampleGroup(driver, &w.resolved, w.userSample,
                                                            w.writerInfoCopy != nullptr, w.kind);
        if (group == nullptr) {
            PRESWriterHistoryDriver_log(QAVLog_LEVEL_ERROR, SERIALIZE_IN_BATCH_METHOD, &QAVLOG_GET_FAILURE_s,
                                        "batch sample group");
            return PRESWriterHistoryDriver_failBatchWrite(
                w, PRES_WRITER_HISTORY_DRIVER_FAIL_RESOURCE_CONTENTION);
        }
        // Made current before the sample is written; newGroup records that undoBatchSample must
        // take it away again, as a group should not outlive the failure of its only sample.
        driver->currentSampleGroup = group;
        w.newGroup = true;
    }
    w.group = group;
    return PRES_WHD_BATCH_STEP_GO_ON;
}

// Step 11: the sample's time slot. A sample further than the resolution from the batch's first
// source timestamp carries its own timestamp and starts a new reference; the others share the
// reference's reception time.
void PRESWriterHistoryDriver_stampBatchSample(PRESWriterHistoryDriverBatchWrite &w) {
    PRESWriterHistoryDriver *driver = w.driver;
    // Saved before the early return below, because undoBatchSample puts all three back without
    // asking whether this step changed them.
    w.savedTimestampedCount = driver->timestampedSampleCount;
    w.savedFirstSource = driver->batchFirstSourceTimestamp;
    w.savedFirstReception = driver->batchFirstReceptionTime;
    w.sampleTimestamp = nullptr;
    if (driver->sampleTimestamps == nullptr || driver->timestampedSampleCount >= driver->maxSamplesPerBatch) {
        return;
    }
    QAVClockTime elapsed;
    // With a resolution of 10 ms and samples at 0, 4, 12 and 20 ms, the first two share the
    // opening reference. The third is 12 ms away, carries its own timestamp and becomes the
    // reference, so the fourth is only 8 ms away and shares it. A distance equal to the resolution
    // still shares.
    QAVClockTime_subtract(&elapsed, &w.t, &driver->batchFirstSourceTimestamp);
    QAVClockTime &slot = driver->sampleTimestamps[driver->timestampedSampleCount];
    if (QAVClockTime_compare(&elapsed, &driver->property.batchSourceTimestampResolution) > 0) {
        w.sampleTimestamp = &w.t;
        slot = w.receptionTime;
        driver->batchFirstSourceTimestamp = w.t;
        driver->batchFirstReceptionTime = w.receptionTime;
    } else {
        // A sample that shares the reference is given the reference's reception time rather than
        // its own, so that its two times stay a matching pair.
        slot = driver->batchFirstReceptionTime;
    }
    ++driver->timestampedSampleCount;
}

// Step 12, on a failure: every session written to, the failing one too, gets its builder back;
// the batch's timestamps and a group taken for the sample are given back as well.
int PRESWriterHistoryDriver_undoBatchSample(PRESWriterHistoryDriverBatchWrite &w, int32_t written,
                                            int32_t code) {
    PRESWriterHistoryDriver *driver = w.driver;
    // Goes by the places in selectedSessions, which must not have changed since the write. Each
    // builder listed was saved for this very sample, so the restoring takes it back exactly one
    // sample.
    for (int32_t k = 0; k < written; ++k) {
        const int32_t session = driver->selectedSessions[k];
        PRESWriterHistoryDriver_restoreBuilder(driver, &driver->batchBuilders[session],
                                               driver->batchInProgress[session]);
    }
    const int32_t reason = PRESWriterHistoryDriver_translateReturnCode(SERIALIZE_IN_BATCH_METHOD, code,
                                                                       "initializeSampleInBatch");
    // Only a full batch asks for a flush, since only then does a second try make sense. A sample
    // that the plug-in refused would be refused in an empty batch as well.
    if (reason == PRES_WRITER_HISTORY_DRIVER_FAIL_BATCH_FULL) {
        PRESWriterHistoryDriver_askForFlush(w);
    }
    driver->timestampedSampleCount = w.savedTimestampedCount;
    driver->batchFirstSourceTimestamp = w.savedFirstSource;
    driver->batchFirstReceptionTime = w.savedFirstReception;
    // A group that existed before the sample is kept as it is: its count and spans are updated
    // only in the later steps, after every session has accepted the sample.
    if (w.newGroup) {
        driver->currentSampleGroup = nullptr;
        PRESWriterHistoryDriver_returnBatchSampleGroup(driver, w.group);
    }
    return PRESWriterHistoryDriver_failBatchWrite(w, reason);
}

// Whether the batch's data and sample information, in some encapsulation, no longer fit in one
// message of the writer's transports.
bool PRESWriterHistoryDriver_outgrowsMessage(const PRESWriterHistoryDriver *driver,
                                             const WriterHistorySample *batch) {
    const int32_t room = driver->property.batchMaxMessageBytes;
    if (room < 0) {
        return false;
    }
    for (int32_t i = 0; i < driver->encapsulationCount; ++i) {
        // Data and sample information travel together, so their sum is what counts: with room for
        // 1400 octets, 1004 of data and 404 of information make 1408 and are too much. The sum is
        // formed in 64 bits so that it cannot overflow. A negative limit means none.
        if (static_cast<int64_t>(batch->serializedData[i].buffer.length) + batch->batchSampleInfo[i].length >
            room) {
            return true;
        }
    }
    return false;
}

// Step 12: into the batch of every selected session, each builder saved first. A sample that
// would take a batch past one message goes into the next batch; the first sample of a batch
// always goes in.
int PRESWriterHistoryDriver_writeIntoSessions(PRESWriterHistoryDriverBatchWrite &w) {
    PRESWriterHistoryDriver *driver = w.driver;
    const WriterHistoryBatchSampleGroup *group = w.group;
    int32_t written = 0;
    int32_t code = 0;
    for (; written < driver->selectedSessionCount; ++written) {
        const int32_t session = driver->selectedSessions[written];
        PRESWriterHistoryDriverBatchBuilder *builder = &driver->batchBuilders[session];
        WriterHistorySample *batch = driver->batchInProgress[session];
        PRESWriterHistoryDriver_saveBuilder(driver, builder, batch);
        // The previous sample is taken from this session's builder, not from the driver, because a
        // session may have been left out of recent samples. This is what produces sequence-number
        // offsets above 1.
        const REDASequenceNumber previous = builder->sampleCount > 0 ? builder->lastSn : driver->nextBatchSn;
        code = PRESWriterHistoryDriver_initializeSampleInBatch(
            &driver->callbacks, batch, &previous, &driver->nextBatchSn, w.instance, &w.resolved,
            w.sampleTimestamp, w.writerInfoCopy, w.userSample, group->sampleInfoFlags,
            group->keyHashInInlineQos, group->statusInfo, driver->property.batchMaxDataBytes,
            builder->sampleCount, builder->dataStreams, &builder->sampleInfoStream);
        // Checked after writing, as the serialized size is not known before. A batch that held no
        // sample keeps this one even if it is too large; otherwise it would be refused again after
        // every flush.
        if (code == 0 && builder->sampleCount > 0 && PRESWriterHistoryDriver_outgrowsMessage(driver, batch)) {
            if (batch->batchStatus != nullptr) {
                batch->batchStatus->virtualSn = builder->lastSn;  // the batch ends where it was
            }
            code = PRES_WRITER_HISTORY_DRIVER_CODE_BATCH_FULL;
        }
        if (code != 0) {
            ++written;  // this session was partly written too
            break;
        }
    }
    if (code != 0) {
        return PRESWriterHistoryDriver_undoBatchSample(w, written, code);
    }
    return PRES_WHD_BATCH_STEP_GO_ON;
}

// Step 13: the sample counted in every session's batch and in the group; a batch that reached a
// limit (samples, data octets, the history's depth) asks to be flushed.
void PRESWriterHistoryDriver_countBatchSample(PRESWriterHistoryDriverBatchWrite &w) {
    PRESWriterHistoryDriver *driver = w.driver;
    WriterHistoryBatchSampleGroup *group = w.group;
    int32_t largestCount = 0;
    for (int32_t k = 0; k < driver->selectedSessionCount; ++k) {
        const int32_t session = driver->selectedSessions[k];
        PRESWriterHistoryDriverBatchBuilder *builder = &driver->batchBuilders[session];
        WriterHistorySample *batch = driver->batchInProgress[session];
        // The first sample gives the batch its own number, which may be later than the number it
        // was opened with if earlier samples went to other sessions only.
        if (builder->sampleCount++ == 0) {
            batch->virtualSn = driver->nextBatchSn;
        }
        builder->lastSn = driver->nextBatchSn;
        // The span is measured anew from its fixed start each time: a group starting at 4 in a
        // buffer now 36 long covers 32 octets. Place k is the same session here as when the group
        // was taken, which sameSessions makes sure of.
        group->groupSampleInfo[k].length = batch->batchSampleInfo[0].length - group->groupSampleInfo[k].start;
        if (builder->sampleCount > largestCount) {
            largestCount = builder->sampleCount;
        }
    }
    int32_t largestData = 0;
    // Step 4 guarantees at least one selected session, so index 0 is valid.
    const WriterHistorySample *firstBatch = driver->batchInProgress[driver->selectedSessions[0]];
    for (int32_t i = 0; i < driver->encapsulationCount; ++i) {
        if (firstBatch->serializedData[i].buffer.length > largestData) {
            largestData = firstBatch->serializedData[i].buffer.length;
        }
    }
    const PRESWriterHistoryDriverProperty &p = driver->property;
    // Checked after the sample is in, so the sample that reaches a limit is still part of the
    // batch and the call succeeds with a flush request. For example, with a limit of 1000 data
    // octets, a buffer of 1004 including its header asks for the flush. Keyed writers are held to
    // the depth per instance, keyless ones to the total, and -1 switches either off.
    if (largestCount >= driver->maxSamplesPerBatch ||
        (p.batchMaxDataBytes != -1 && largestData - 4 >= p.batchMaxDataBytes) ||
        (w.keyed && p.maxSamplesPerInstance != -1 && largestCount >= p.maxSamplesPerInstance) ||
        (!w.keyed && p.maxSamples != -1 && largestCount >= p.maxSamples)) {
        PRESWriterHistoryDriver_askForFlush(w);
    }
}

// Step 14: the next number, the related identity the next sample compares with, and the group's
// count.
void PRESWriterHistoryDriver_closeBatchSample(PRESWriterHistoryDriverBatchWrite &w) {
    PRESWriterHistoryDriver *driver = w.driver;
    // Moves once per accepted sample, however many sessions took it, and not at all for refused or
    // discarded ones, so these use up no number.
    REDASequenceNumber_plusplus(&driver->nextBatchSn);
    driver->previousRelatedIdentitySet = w.relatedIdentity != nullptr ? 1 : 0;
    if (w.relatedIdentity != nullptr) {
        memcpy(driver->previousRelatedIdentity, w.relatedIdentity, 16);
    }
    ++w.group->sampleCount;
}

}  // namespace

// Runs the numbered steps in order, each depending on what earlier ones left in w. It returns 1
// when the sample is in its batches and also when it is discarded on purpose, and 0 on failure
// with the reason set. flushNeededOut is separate from the result: it can be set on success, for a
// batch that has just filled up, and on failure, when the same sample should be offered again
// after a flush.
int PRESWriterHistoryDriver_serializeSampleInBatch(PRESWriterHistoryDriver *driver, int32_t *failReason,
                                                   int32_t *flushNeededOut, int32_t kind, int32_t byteOrder,
                                                   const unsigned char *relatedIdentity,
                                                   const MIGOriginalWriterInfo *originalWriterInfo,
                                                   const void *userSample, PRESInstanceHandle *keyHash,
                                                   const QAVClockTime *sourceTimestamp, void *) {
    PRESWriterHistoryDriverBatchWrite w;
    w.driver = driver;
    w.failReason = failReason;
    w.flushNeededOut = flushNeededOut;
    w.kind = kind;
    w.relatedIdentity = relatedIdentity;
    w.userSample = userSample;
    w.sourceTimestamp = sourceTimestamp;
    // Taken before step 4 can change the state; every failure after that step puts this value
    // back.
    w.savedCoherentState = driver->inCoherentSet;
    w.keyed = driver->keyKind != PRES_TYPEPLUGIN_NO_KEY;
    w.filters = driver->property.filterPolicy != nullptr && driver->property.filterPolicy->length > 0;

    // 1. A keyless writer has no instance to dispose or unregister.
    if (!w.keyed && kind != WRITERHISTORY_SAMPLE_KIND_WRITE &&
        kind != WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET) {
        PRESWriterHistoryDriver_log(QAVLog_LEVEL_WARNING, SERIALIZE_IN_BATCH_METHOD, &QAVLOG_ADD_FAILURE_s,
                                    "dispose");
        return 1;
    }
    int step = PRES_WHD_BATCH_STEP_GO_ON;
    if (w.keyed && kind != WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET) {
        step = PRESWriterHistoryDriver_resolveBatchInstance(w, keyHash);  // 2, 3
    }
    if (step == PRES_WHD_BATCH_STEP_GO_ON) {
        step = PRESWriterHistoryDriver_chooseBatchSessions(w);  // 4
    }
    // Up to here no batch has been touched, so there is nothing to undo. The answer can be a
    // failure or the success of a discarded sample.
    if (step != PRES_WHD_BATCH_STEP_GO_ON) {
        return step;
    }
    // 5. The original writer's information, copied for the sample's information.
    if (originalWriterInfo != nullptr) {
        w.writerInfo = *originalWriterInfo;
    }
    w.writerInfoCopy = originalWriterInfo != nullptr ? &w.writerInfo : nullptr;
    // Session 0 stands for all of them, because openBatches opens a batch in every session and
    // flush clears them all.
    step = driver->batchInProgress[0] != nullptr ? PRESWriterHistoryDriver_joinOpenBatch(w)            // 6
                                                 : PRESWriterHistoryDriver_openBatches(w, byteOrder);  // 7
    if (step == PRES_WHD_BATCH_STEP_GO_ON) {
        step = PRESWriterHistoryDriver_checkSampleTimestamp(w);  // 8
    }
    if (step == PRES_WHD_BATCH_STEP_GO_ON) {
        step = PRESWriterHistoryDriver_chooseBatchGroup(w);  // 9, 10
    }
    if (step == PRES_WHD_BATCH_STEP_GO_ON) {
        PRESWriterHistoryDriver_stampBatchSample(w);          // 11
        step = PRESWriterHistoryDriver_writeIntoSessions(w);  // 12
    }
    if (step != PRES_WHD_BATCH_STEP_GO_ON) {
        return step;
    }
    // These two steps cannot fail, and they come only after every selected session has accepted
    // the sample. Counts, numbers and the related identity thus never speak of a sample that was
    // put back.
    PRESWriterHistoryDriver_countBatchSample(w);  // 13
    PRESWriterHistoryDriver_closeBatchSample(w);  // 14
    return 1;
}

// ---- flushing and the plug-in's callbacks ----

int PRESWriterHistoryDriver_flush(PRESWriterHistoryDriver *driver, int32_t *failReason,
                                  REDASequenceNumber *firstAvailableSnsOut,
                                  REDASequenceNumber *firstAvailableHistorySnsOut,
                                  WriterHistorySample **samplesOut, int32_t *countOut,
                                  int32_t *sessionIndicesOut, const QAVClockTime *now,
                                  int skipSendWindowCheck, void *) {
    // Hands the collected groups to the plug-in, then has it flush the batches of all sessions. It
    // returns 1 when it is done or when no batch is open, and 0 on failure with the reason set. On
    // failure the batches remain recorded as in progress, and flushPending is not cleared.
    const char *const METHOD_NAME = "PRESWriterHistoryDriver_flush";
    if (countOut != nullptr) {
        *countOut = 0;
    }
    if (driver->batchInProgress == nullptr || driver->batchInProgress[0] == nullptr) {
        return 1;
    }
    // Asked before any group is closed or handed over, so a full send window leaves the batch open
    // just as it was.
    if (!PRESWriterHistoryDriver_checkSendWindow(driver, failReason, METHOD_NAME, skipSendWindowCheck)) {
        return 0;
    }
    if (driver->currentSampleGroup != nullptr) {
        PRESWriterHistoryDriver_appendClosedGroup(driver, driver->currentSampleGroup);
        driver->currentSampleGroup = nullptr;
    }
    while (driver->closedSampleGroupsFirst != nullptr) {
        WriterHistoryBatchSampleGroup *group = driver->closedSampleGroupsFirst;
        if (group->sampleCount > 0) {
            // With per-sample times the group brings its own array of reception times. Otherwise a
            // single time is passed, the one at which the batches were opened, which is the same
            // in every builder.
            const QAVClockTime *times = driver->sampleTimestamps != nullptr
                                            ? group->sampleTimes
                                            : &driver->batchBuilders[0].receptionTime;
            const int32_t code =
                driver->plugin->addBatchSampleGroup(driver->plugin, group, driver->_whHnd, times, now);
            if (code != WRITERHISTORY_RETCODE_OK) {
                // The failing group stays at the head of the list, while those before it were
                // accepted and are already gone. A later flush goes on from this group and does
                // not hand the earlier ones over twice.
                PRESWriterHistoryDriver_setFailReason(
                    failReason,
                    PRESWriterHistoryDriver_translateReturnCode(METHOD_NAME, code, "add_batch_sample_group"));
                return 0;
            }
        }
        // Released only after the plug-in has taken the group, since its key and session arrays
        // are read during that call.
        PRESWriterHistoryDriver_unlinkClosedGroup(driver, group);
        PRESWriterHistoryDriver_returnBatchSampleGroup(driver, group);
    }
    int32_t count = 0;
    const int32_t code = driver->plugin->flushBatch(
        driver->plugin, &count, samplesOut, sessionIndicesOut, firstAvailableSnsOut,
        firstAvailableHistorySnsOut, driver->_whHnd, driver->sessionCount, driver->sessionIndices);
    if (countOut != nullptr) {
        *countOut = count;
    }
    if (code != WRITERHISTORY_RETCODE_OK) {
        PRESWriterHistoryDriver_setFailReason(
            failReason, PRESWriterHistoryDriver_translateReturnCode(METHOD_NAME, code, "flush_batch"));
        return 0;
    }
    // The flushed batches belong to the history, not to the driver, so they are merely forgotten.
    // The null in session 0 makes the next sample open new batches.
    for (int32_t s = 0; s < driver->sessionCount; ++s) {
        driver->batchInProgress[s] = nullptr;
    }
    driver->flushPending = 0;
    return 1;
}

// Gives the batch of session 0 as the sign of whether one is open, null if none is, together with
// the flush request still outstanding.
WriterHistorySample *PRESWriterHistoryDriver_getBatchState(PRESWriterHistoryDriver *driver,
                                                           int32_t *flushPendingOut) {
    if (flushPendingOut != nullptr) {
        *flushPendingOut = driver->flushPending;
    }
    return driver->batchInProgress != nullptr ? driver->batchInProgress[0] : nullptr;
}

// Completes the batches before they are sent: it stores the distance from the first to the last
// sample and writes the length word that the builders left free.
int32_t PRESWriterHistoryDriver_closeBatch(WriterHistoryCallbacks *callbacks) {
    const char *const METHOD_NAME = "PRESWriterHistoryDriver_closeBatch";
    PRESWriterHistoryDriver *driver = PRESWriterHistoryDriver_of(callbacks);
    if (driver->batchInProgress == nullptr) {
        return 0;
    }
    // The plug-in names no batch: every open one is closed, which is harmless to repeat.
    for (int32_t s = 0; s < driver->sessionCount; ++s) {
        WriterHistorySample *batch = driver->batchInProgress[s];
        if (batch == nullptr || batch->batchStatus == nullptr) {
            continue;
        }
        REDASequenceNumber offset;
        // With 20 as the first number and 27 as the last, the offset is 7. It has to fit the low
        // word, as offsetToLastSn is a 32-bit field; a larger distance is reported as an error.
        REDASequenceNumber_subtract(&offset, &batch->batchStatus->virtualSn, &batch->virtualSn);
        if (offset.high != 0) {
            PRESWriterHistoryDriver_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_s,
                                        "batch sn offset too big");
            return WRITERHISTORY_RETCODE_ERROR;
        }
        batch->offsetToLastSn = static_cast<int32_t>(offset.low);
        // The word does not count itself: 36 octets of buffer give 32. Encapsulation 0 speaks for
        // all, because initializeSampleInBatch lengthens every encapsulation's information
        // equally.
        const uint32_t infoLength = static_cast<uint32_t>(batch->batchSampleInfo[0].length - 4);
        for (int32_t i = 0; i < driver->encapsulationCount; ++i) {
            if (batch->batchSampleInfo[i].pointer == nullptr) {
                continue;
            }
            // In the batch's byte order, as every other word of its sample information.
            QAVCdrStream_setByteOrder(driver->batchSampleInfoStream,
                                      (batch->flags & 0x1) ? QAVCdr_LITTLE_ENDIAN : QAVCdr_BIG_ENDIAN);
            QAVCdrStream_setBuffer(driver->batchSampleInfoStream, batch->batchSampleInfo[i].pointer, 4);
            QAVCdrStream_serializeUnsignedLong(driver->batchSampleInfoStream, infoLength);
        }
    }
    return 0;
}

// Marks the next count samples of a batch as invalid, starting at position, and moves position
// past them so that the following call continues there. The data stays in place; only the flags
// change. The entries have no fixed size and must be walked one after another to find where the
// next begins.
int32_t PRESWriterHistoryDriver_finalizeBatchSample(WriterHistoryCallbacks *callbacks,
                                                    WriterHistorySample *batch,
                                                    WriterHistoryBatchSampleInfo *position, int32_t count) {
    const char *const METHOD_NAME = "PRESWriterHistoryDriver_finalizeBatchSample";
    PRESWriterHistoryDriver *driver = PRESWriterHistoryDriver_of(callbacks);
    // A batching history also holds plain samples (unregisters and disposes added one by one):
    // they have no sample information to mark.
    if (batch->kind != WRITERHISTORY_SAMPLE_KIND_BATCH) {
        return 0;
    }
    // Samples the history put into a batch by itself (add_sample on a batching history) have no
    // sample information of the driver's: nothing to mark.
    if (position->length == 0) {
        return 0;
    }
    // The span must lie within the information written so far, as the loop reads and changes the
    // buffer at offsets taken from it.
    if (batch->batchSampleInfo == nullptr || batch->batchSampleInfo[0].pointer == nullptr ||
        position->start < 0 || position->length < 0 ||
        position->start + position->length > batch->batchSampleInfo[0].length) {
        PRESWriterHistoryDriver_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_s,
                                    "error deserializing batch sample info");
        return WRITERHISTORY_RETCODE_PRECONDITION_NOT_MET;
    }
    QAVCdrStream *stream = driver->finalizeBatchSampleInfoStream;
    QAVCdrStream_setByteOrder(stream, (batch->flags & 0x1) ? QAVCdr_LITTLE_ENDIAN : QAVCdr_BIG_ENDIAN);
    QAVCdrStream_setBuffer(stream, batch->batchSampleInfo[0].pointer + position->start, position->length);
    auto broken = [&]() {
        PRESWriterHistoryDriver_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_s,
                                    "error deserializing batch sample info");
        return WRITERHISTORY_RETCODE_PRECONDITION_NOT_MET;
    };
    for (int32_t n = 0; n < count; ++n) {
        const int32_t at = QAVCdrStream_getCurrentPositionOffset(stream);
        uint8_t flags = 0;
        uint16_t toInlineQos = 0;
        // Skips the zero octet, reads flags and offset, then jumps to the inline QoS. A sample
        // with a timestamp and no sequence-number offset has 12 there, so 4 + 12 = 16 octets are
        // passed. All of this is read before the sample is marked.
        if (!QAVCdrStream_incrementCurrentPosition(stream, 1) ||
            !QAVCdrStream_deserializeOctet(stream, &flags) ||
            !QAVCdrStream_deserializeUnsignedShort(stream, &toInlineQos) ||
            !QAVCdrStream_incrementCurrentPosition(stream, toInlineQos)) {
            return broken();
        }
        for (int32_t i = 0; i < driver->encapsulationCount; ++i) {
            if (batch->batchSampleInfo[i].pointer != nullptr) {
                // The flags are the second octet of a sample's information. With a span starting
                // at 4 and a sample 8 octets into it, that is octet 13, and it is the same one in
                // every encapsulation. The other flags are kept, so the entry can still be walked
                // later.
                batch->batchSampleInfo[i].pointer[position->start + at + 1] =
                    static_cast<char>(flags | PRES_BATCH_SAMPLE_INFO_INVALID);
            }
        }
        if (batch->batchSampleCount > 0) {
            --batch->batchSampleCount;
        }
        if (flags & PRES_BATCH_SAMPLE_INFO_INLINE_QOS) {
            for (;;) {
                uint16_t id = 0;
                uint16_t length = 0;
                if (!QAVCdrStream_deserializeUnsignedShort(stream, &id) ||
                    !QAVCdrStream_deserializeUnsignedShort(stream, &length)) {
                    return broken();
                }
                // The length has been read before this test, so all four octets of the sentinel
                // are consumed and the stream stands at the next sample.
                if (id == QAVCdr_PID_SENTINEL) {
                    break;
                }
                if (!QAVCdrStream_incrementCurrentPosition(stream, length)) {
                    return broken();
                }
            }
        }
    }
    // Done only after all count samples were walked, so an error return leaves position as it was
    // given. A span of 64 octets from 4, with 32 walked, becomes 32 octets from 36; once its
    // length reaches 0, further calls return at the check above.
    const int32_t walked = QAVCdrStream_getCurrentPositionOffset(stream);
    position->start += walked;
    position->length -= walked;
    return 0;
}
