// The driver record, its creation and deletion, the conversion of the writer's property into
// the history property, the buffer functions lent to the plug-in and the translation of the
// plug-in's codes.
//
// Creation is all or nothing: every step that fails deletes the partial driver, which
// PRESWriterHistoryDriver_delete handles whatever step it reached, so that no history and no
// pool outlives a failed creation.

#include <cstdio>
#include <cstring>

#include "platform/log/repeated_lines.h"
#include "platform/osapi/heap.h"
#include "platform/reda/fast_buffer_pool.h"
#include "writer_history/driver/driver_internal.h"

// Filled by position. The second member of a time counts units of 2^-32 s: 0x19999999 is
// 429496729, a tenth of 2^32; 0x418937 is 4294967, a thousandth; 429496 is a ten-thousandth. In
// maxSerializedSampleSize, batchMaxDataBytes, batchMaxSamples and batchMaxMetaDataBytes, -1 makes
// propertyToWriterHistoryProperty derive the value. Switching on batchEnable alone is refused
// there, because one of batchMaxDataBytes and batchMaxSamples must then be given.
const PRESWriterHistoryDriverProperty PRES_WRITER_HISTORY_DRIVER_PROPERTY_DEFAULT = {
    32,                                      // initialSamples
    -1,                                      // maxSamples
    -1,                                      // samplesIncrement
    -1,                                      // maxSamplesPerInstance
    1,                                       // instanceHashBuckets
    8,                                       // initialInstances
    -1,                                      // maxInstances
    -1,                                      // instancesIncrement
    {1, 4, -1},                              // concurrentBlockingThreads
    0,                                       // disposeAlsoUnregisters
    0,                                       // asynchronousPublication
    PRES_WRITER_HISTORY_DRIVER_BEST_EFFORT,  // reliabilityKind
    0,                                       // reserved1
    0,                                       // reserved2
    QAVClockTime_INFINITE,                   // deadlinePeriod
    WRITERHISTORY_HISTORY_KIND_KEEP_LAST,    // historyKind
    PRES_WRITER_HISTORY_DRIVER_REFILTER_NONE,
    1,                      // historyDepth
    0,                      // durabilityKind
    0,                      // durabilityFlag
    0,                      // destinationOrderKind
    {0, 0x19999999},        // sourceTimestampTolerance: 100 ms
    0,                      // serviceKind
    QAVClockTime_INFINITE,  // lifespan
    nullptr,                // typePluginQos
    1,                      // keepLastReplacesUnacknowledged
    -1,                     // maxSerializedSampleSize
    -1,                     // reserved3
    0,                      // disableInlineKeyHash
    0,                      // disableInlineKeyHashInDispose
    0,                      // disableSerializeKeyInDispose
    0,                      // autoregisterInstances
    1,                      // sessionCount
    nullptr,                // filterPolicy
    -1,                     // poolBufferMaxSize
    0,                      // batchEnable
    0,                      // batchThreadSafeWrite
    0,                      // batchEnforceMaxDataBytes
    -1,                     // batchMaxDataBytes
    -1,                     // batchMaxMetaDataBytes
    -1,                     // batchMaxSamples
    1,                      // initialBatches
    -1,                     // maxBatches
    QAVClockTime_INFINITE,  // batchSourceTimestampResolution
    {0, 0x418937},          // minSampleKeepDuration: 1 ms
    {1, 0},                 // maxSampleKeepDuration
    0,                      // adaptiveSampleKeepDuration
    {0, 429496},            // sampleMinSeparation: 100 us
    128,                    // cookieMaxLength
    -1,                     // sendWindowLimit
    0,                      // instanceReplacement
    0,                      // replaceEmptyInstances
    -1,                     // batchMaxMessageBytes
};

// getTypePluginBuffer and returnTypePluginBuffer cast one structure to the other, so a field moved
// in either has to stop the build.
static_assert(sizeof(WriterHistoryBuffer) == sizeof(PRESTypePluginSerializationBuffer) &&
                  offsetof(WriterHistoryBuffer, length) ==
                      offsetof(PRESTypePluginSerializationBuffer, length) &&
                  offsetof(WriterHistoryBuffer, pointer) ==
                      offsetof(PRESTypePluginSerializationBuffer, pointer),
              "a history buffer is handed to the type plug-in's buffer functions as it stands");

// ---- shared helpers ----

void PRESWriterHistoryDriver_reverseGroups(unsigned char *out, const unsigned char *in) {
    // The copy lets out and in be the same array. Each group of four octets is reversed on its
    // own, so 00 01 02 03 04 05 06 07 becomes 03 02 01 00 07 06 05 04; applying it twice gives the
    // input back.
    unsigned char copy[16];
    memcpy(copy, in, 16);
    for (int group = 0; group < 16; group += 4) {
        for (int i = 0; i < 4; ++i) {
            out[group + i] = copy[group + 3 - i];
        }
    }
}

// Fills keyHash through the type plug-in. A type without the function, a null sample and a refusal
// by the plug-in all end alike: one logged line, the key hash reason in failReason and false,
// after which keyHash must not be used.
bool PRESWriterHistoryDriver_computeKeyHash(PRESWriterHistoryDriver *driver, int32_t *failReason,
                                            const char *methodName, MIGKeyHash *keyHash, const void *sample) {
    if (driver->typePlugin->instanceToKeyHash == nullptr || sample == nullptr ||
        !driver->typePlugin->instanceToKeyHash(driver->typePluginEndpointData, keyHash, sample)) {
        PRESWriterHistoryDriver_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_FAILURE_s,
                                    "instanceToKeyHash");
        PRESWriterHistoryDriver_setFailReason(failReason, PRES_WRITER_HISTORY_DRIVER_FAIL_KEY_HASH);
        return false;
    }
    return true;
}

// Searches in the order the encapsulations were given, so the first of two equal ids wins; -1 when
// the writer does not offer the id. The index also fits maxSampleSizes and maxKeySizes, which run
// parallel to encapsulations.
int32_t PRESWriterHistoryDriver_encapsulationIndex(const PRESWriterHistoryDriver *driver, uint16_t id) {
    for (int32_t i = 0; i < driver->encapsulationCount; ++i) {
        if (driver->encapsulations[i].encapsulationId == id) {
            return i;
        }
    }
    return -1;
}

// ---- return codes ----

int32_t PRESWriterHistoryDriver_translateReturnCode(const char *methodName, int32_t code,
                                                    const char *stepName) {
    struct Row {
        int32_t code;
        int32_t reason;
        const char *text;
        uint32_t level;
    };
    // The codes with a reason of their own. The function is meant for failures only: success is
    // not in the table and would be logged below as a failed step. A null text marks a refusal
    // reported elsewhere, for which the reason is returned without a line.
    static const Row ROWS[] = {
        {WRITERHISTORY_RETCODE_HISTORY_FULL, PRES_WRITER_HISTORY_DRIVER_FAIL_HISTORY_FULL, "history full",
         QAVLog_LEVEL_WARNING},
        {WRITERHISTORY_RETCODE_RESOURCE_CONTENTION, PRES_WRITER_HISTORY_DRIVER_FAIL_RESOURCE_CONTENTION,
         "resource contention", QAVLog_LEVEL_WARNING},
        {WRITERHISTORY_RETCODE_OUT_OF_RESOURCES, PRES_WRITER_HISTORY_DRIVER_FAIL_OUT_OF_RESOURCES,
         "out of resources", QAVLog_LEVEL_WARNING},
        {WRITERHISTORY_RETCODE_INSTANCE_NOT_FOUND, PRES_WRITER_HISTORY_DRIVER_FAIL_INSTANCE_NOT_FOUND,
         "instance not found", QAVLog_LEVEL_WARNING},
        {WRITERHISTORY_RETCODE_OUT_OF_ORDER, PRES_WRITER_HISTORY_DRIVER_FAIL_TIMESTAMP_ORDER,
         "timestamp order", QAVLog_LEVEL_WARNING},
        {WRITERHISTORY_RETCODE_LIFESPAN_EXPIRED, PRES_WRITER_HISTORY_DRIVER_FAIL_LIFESPAN_EXPIRED,
         "lifespan expired", QAVLog_LEVEL_WARNING},
        {PRES_WRITER_HISTORY_DRIVER_CODE_BATCH_FULL, PRES_WRITER_HISTORY_DRIVER_FAIL_BATCH_FULL, "batch full",
         QAVLog_LEVEL_LOCAL},
        {WRITERHISTORY_RETCODE_INSTANCE_HISTORY_FULL, PRES_WRITER_HISTORY_DRIVER_FAIL_INSTANCE_HISTORY_FULL,
         "instance history full", QAVLog_LEVEL_WARNING},
        {PRES_WRITER_HISTORY_DRIVER_CODE_SEND_WINDOW_FULL, PRES_WRITER_HISTORY_DRIVER_FAIL_SEND_WINDOW_FULL,
         "send window full", QAVLog_LEVEL_LOCAL},
        // Said by the history itself, at most once a second: no line for each refusal.
        {WRITERHISTORY_RETCODE_UNAVAILABLE, PRES_WRITER_HISTORY_DRIVER_FAIL_UNAVAILABLE, nullptr, 0},
        // Said once where the sample was refused.
        {WRITERHISTORY_RETCODE_SAMPLE_NOT_SERIALIZED, PRES_WRITER_HISTORY_DRIVER_FAIL_NOT_SERIALIZED, nullptr,
         0},
    };
    for (const Row &row : ROWS) {
        if (row.code == code) {
            if (row.text != nullptr) {
                PRESWriterHistoryDriver_log(row.level, methodName, &QAVLOG_ANY_FAILURE_s, row.text);
            }
            return row.reason;
        }
    }
    // A history that fails (a durable one whose database fails every write alike) is said at most
    // once a second for each step, with the count of the failures not said.
    if (code != WRITERHISTORY_RETCODE_ERROR) {
        // A code that is in no row and is not the general error is unexpected, so it is logged
        // each time, without the limit used below.
        PRESWriterHistoryDriver_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_FAILURE_s, stepName);
        return PRES_WRITER_HISTORY_DRIVER_FAIL_ERROR;
    }
    // Checked before QAVLog_sayRepeated, so that a failure whose level is switched off is not
    // taken for one that was said.
    if (QAVLog_isEnabled(QAVLog_g_maskPres, PRES_SUBMODULE_MASK_WRITER_HISTORY_DRIVER, QAVLog_LEVEL_ERROR)) {
        int64_t unsaid = 0;
        if (QAVLog_sayRepeated(methodName, stepName, &unsaid)) {
            QAVLog_printMessage(methodName, &QAVLOG_ANY_FAILURE_s, stepName);
            if (unsaid != 0) {
                QAVLog_printMessage(methodName, &QAVLOG_REPEATED_lld, static_cast<long long>(unsaid));
            }
        }
    }
    // Returned whether or not a line was printed this time, so the caller can tell this failure
    // from FAIL_ERROR and need not log it again.
    return PRES_WRITER_HISTORY_DRIVER_FAIL_SAID;
}

// ---- buffer functions lent to the plug-in ----

void *PRESWriterHistoryDriver_createBufferPool(WriterHistoryCallbacks *, int32_t bufferSize,
                                               int32_t alignment, int32_t initialCount) {
    REDAFastBufferPoolProperty property = REDAFastBufferPoolProperty_DEFAULT;
    // The pool starts with at least one buffer; the maximum and the increment are left at -1. An
    // alignment of 0 or less becomes 4.
    property.growth = {initialCount > 0 ? initialCount : 1, -1, -1};
    return REDAFastBufferPool_new(bufferSize, alignment > 0 ? alignment : 4, &property);
}

void PRESWriterHistoryDriver_destroyBufferPool(void *pool) {
    if (pool != nullptr) {
        REDAFastBufferPool_delete(static_cast<REDAFastBufferPool *>(pool));
    }
}

// 0 means only that there is no pool. When the pool yields no buffer the result is still 1, with a
// null pointer and length 0, so the history has to look at the pointer. The length given is the
// pool's buffer size, not what the sample needs.
int PRESWriterHistoryDriver_getBuffer(void *pool, WriterHistoryBuffer *buffer, uint16_t, const void *) {
    if (pool == nullptr) {
        return 0;
    }
    REDAFastBufferPool *fastPool = static_cast<REDAFastBufferPool *>(pool);
    buffer->pointer = static_cast<char *>(REDAFastBufferPool_getBuffer(fastPool));
    buffer->length = buffer->pointer != nullptr ? REDAFastBufferPool_getBufferSize(fastPool) : 0;
    return 1;
}

// A null pointer is accepted because getBuffer can hand one out.
void PRESWriterHistoryDriver_returnBuffer(void *pool, WriterHistoryBuffer *buffer, uint16_t) {
    if (pool != nullptr && buffer->pointer != nullptr) {
        REDAFastBufferPool_returnBuffer(static_cast<REDAFastBufferPool *>(pool), buffer->pointer);
    }
}

// With a type plug-in that keeps its own writer buffers, the "pool" handed to the history is
// the driver itself, through which the plug-in's buffer functions are reached.
static void *PRESWriterHistoryDriver_createTypePluginBufferPool(WriterHistoryCallbacks *callbacks, int32_t,
                                                                int32_t, int32_t) {
    // No pool is made: sizes and counts are ignored, as the type plug-in manages its own buffers.
    // The pointer returned comes back as allocator in the two functions below.
    return PRESWriterHistoryDriver_of(callbacks);
}

static int PRESWriterHistoryDriver_getTypePluginBuffer(void *allocator, WriterHistoryBuffer *buffer,
                                                       uint16_t encapsulationId, const void *userSample) {
    if (allocator == nullptr) {
        return 0;
    }
    PRESWriterHistoryDriver *driver = static_cast<PRESWriterHistoryDriver *>(allocator);
    return driver->typePlugin->getBuffer(driver->typePluginEndpointData,
                                         reinterpret_cast<PRESTypePluginSerializationBuffer *>(buffer),
                                         encapsulationId, userSample);
}

static void PRESWriterHistoryDriver_returnTypePluginBuffer(void *allocator, WriterHistoryBuffer *buffer,
                                                           uint16_t encapsulationId) {
    if (allocator == nullptr) {
        return;
    }
    PRESWriterHistoryDriver *driver = static_cast<PRESWriterHistoryDriver *>(allocator);
    driver->typePlugin->returnBuffer(driver->typePluginEndpointData,
                                     reinterpret_cast<PRESTypePluginSerializationBuffer *>(buffer),
                                     encapsulationId);
}

// Passes the history's notice on to the writer, with the sample's cookie. Having no listener
// counts as success; a listener that reports failure makes the history see
// WRITERHISTORY_RETCODE_ERROR.
int32_t PRESWriterHistoryDriver_onRemoveSample(WriterHistoryCallbacks *callbacks,
                                               const WriterHistoryBuffer *cookie) {
    PRESWriterHistoryDriver *driver = PRESWriterHistoryDriver_of(callbacks);
    if (driver->writerCallbacks.onSampleRemoved == nullptr) {
        return 0;
    }
    if (!driver->writerCallbacks.onSampleRemoved(&driver->writerCallbacks, cookie,
                                                 driver->writerListenerParam)) {
        PRESWriterHistoryDriver_log(QAVLog_LEVEL_ERROR, "PRESWriterHistoryDriver_onRemoveSample",
                                    &QAVLOG_ANY_FAILURE_s, "onSampleRemoved");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    return 0;
}

// Works as onRemoveSample does, with the key hash of the replaced instance in place of a cookie.
int32_t PRESWriterHistoryDriver_onReplaceInstance(WriterHistoryCallbacks *callbacks,
                                                  const MIGKeyHash *keyHash) {
    PRESWriterHistoryDriver *driver = PRESWriterHistoryDriver_of(callbacks);
    if (driver->writerCallbacks.onInstanceReplaced == nullptr) {
        return 0;
    }
    if (!driver->writerCallbacks.onInstanceReplaced(&driver->writerCallbacks, keyHash,
                                                    driver->writerListenerParam)) {
        PRESWriterHistoryDriver_log(QAVLog_LEVEL_ERROR, "PRESWriterHistoryDriver_onReplaceInstance",
                                    &QAVLOG_ANY_FAILURE_s, "onInstanceReplaced");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    return 0;
}

// ---- property conversion ----

static bool PRESWriterHistoryDriver_isInfinite(const QAVClockTime &time) {
    // Only the seconds are compared; whatever the fraction holds, the time counts as infinite.
    return time.sec == QAVClockTime_INFINITE_SEC;
}

// Whether the type's key hash is the digest of its key: the largest key it can serialize (as the
// key hash is computed, big-endian without encapsulation header) exceeds the hash's 16 octets. The
// largest size decides, not a key's own, so that every instance of the type is hashed alike.
static bool PRESWriterHistoryDriver_keyHashIsDigest(const PRESWriterHistoryDriver *driver) {
    const PRESTypePlugin *type = driver->typePlugin;
    // The comparison is strict: a largest key of 16 octets still fits and is used as it is, one of
    // 17 makes the type's key hashes digests. A type that cannot tell its largest key counts as
    // not hashed.
    return type->getSerializedKeyMaxSize != nullptr &&
           type->getSerializedKeyMaxSize(driver->typePluginEndpointData, 0, QAVCdr_ENCAPSULATION_ID_CDR_BE,
                                         0) > (uint32_t)QAVCdr_KEY_HASH_SIZE;
}

// Fills h from p and, on the way, the driver's size arrays, its non-cacheable sessions and
// keyHashIsDigest. h gets pointers to those arrays, not copies, so they must live as long as h is
// used. The driver's encapsulations, arrays, key kind and type plug-in have to be set before.
// Returns 0 when the type plug-in lacks a size function that is needed, or when batching has no
// limit at all; h is then only partly filled.
int PRESWriterHistoryDriver_propertyToWriterHistoryProperty(PRESWriterHistoryDriver *driver,
                                                            WriterHistoryProperty *h,
                                                            const PRESWriterHistoryDriverProperty *p,
                                                            int32_t metaDataSize) {
    const char *const METHOD_NAME = "PRESWriterHistoryDriver_propertyToWriterHistoryProperty";
    const PRESTypePlugin *type = driver->typePlugin;
    const bool keyless = driver->keyKind == PRES_TYPEPLUGIN_NO_KEY;

    h->keyless = keyless ? 1 : 0;
    h->samples = {p->initialSamples, p->maxSamples, p->samplesIncrement};
    // Without a key all samples belong to one instance, so exactly one is allocated and the limit
    // per instance becomes the limit of the whole history.
    h->instances = keyless ? WriterHistoryAllocationSettings{1, 1, 1}
                           : WriterHistoryAllocationSettings{p->initialInstances, p->maxInstances,
                                                             p->instancesIncrement};
    h->maxSamplesPerInstance = keyless ? p->maxSamples : p->maxSamplesPerInstance;
    h->instanceHashBuckets = p->instanceHashBuckets;
    // 1 only when both hold: a best-effort writer that publishes asynchronously gets 0.
    h->bestEffortSynchronous =
        (p->reliabilityKind == PRES_WRITER_HISTORY_DRIVER_BEST_EFFORT && p->asynchronousPublication == 0) ? 1
                                                                                                          : 0;
    h->keepLastReplacesUnacknowledged = p->keepLastReplacesUnacknowledged;
    h->deadlinePeriod = p->deadlinePeriod;
    h->historyKind = p->historyKind;
    h->historyDepth = p->historyDepth;
    h->durabilityKind = p->durabilityKind;
    h->lifespan = p->lifespan;
    h->inlineQosMaxSize = 124;
    h->inlineQosAlignment = 4;
    h->minSampleKeepDuration = p->minSampleKeepDuration;
    h->maxSampleKeepDuration = p->maxSampleKeepDuration;
    h->adaptiveSampleKeepDuration = p->adaptiveSampleKeepDuration;
    h->sampleMinSeparation = p->sampleMinSeparation;
    h->sessionCount = p->sessionCount;
    h->nonCacheableSessionCount = 0;
    h->nonCacheableSessionIds = driver->nonCacheableSessionIds;
    // Collects the indices of the filters that are not cacheable; a filter's index is used as its
    // session number. With cacheable values 1, 0, 0 the list is 1, 2 and the count 2. The array
    // has one place per filter, so it cannot overflow.
    if (p->filterPolicy != nullptr && driver->nonCacheableSessionIds != nullptr) {
        for (int32_t i = 0; i < p->filterPolicy->length; ++i) {
            if (p->filterPolicy->entries[i].cacheable == 0) {
                driver->nonCacheableSessionIds[h->nonCacheableSessionCount++] = i;
            }
        }
    }
    driver->nonCacheableSessionCount = h->nonCacheableSessionCount;
    h->encapsulationCount = driver->encapsulationCount;
    h->encapsulations = driver->encapsulations;
    h->maxSampleSizes = driver->maxSampleSizes;
    h->maxKeySizes = driver->maxKeySizes;
    h->cookieMaxLength = p->cookieMaxLength;
    h->instanceReplacement = p->instanceReplacement;
    h->replaceEmptyInstances = p->replaceEmptyInstances;

    // Largest serialized key, per encapsulation, when samples carry a serialized key.
    const bool keysNeeded =
        driver->keyKind == PRES_TYPEPLUGIN_USER_KEY ||
        (driver->keyKind == PRES_TYPEPLUGIN_GUID_KEY && p->disableSerializeKeyInDispose == 0);
    for (int32_t i = 0; i < driver->encapsulationCount; ++i) {
        // A size of 0 with alignment 4 stays where samples carry no serialized key.
        driver->maxKeySizes[i] = {0, 4};
        if (!keysNeeded) {
            continue;
        }
        // Tested inside the loop, after keysNeeded, so that a type without keys need not supply
        // the function.
        if (type->getSerializedKeyMaxSize == nullptr) {
            PRESWriterHistoryDriver_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_PRECONDITION_FAILURE);
            return 0;
        }
        driver->maxKeySizes[i].size = PRESWriterHistoryDriver_roundUp4(type->getSerializedKeyMaxSize(
            driver->typePluginEndpointData, 1, QAVCdr_ENCAPSULATION_ID_CDR_LE, 0));
    }
    // keysNeeded guards the call: for a keyless writer the flag is 0 whatever the type plug-in
    // says.
    driver->keyHashIsDigest = keysNeeded && PRESWriterHistoryDriver_keyHashIsDigest(driver) ? 1 : 0;
    // A digest cannot be turned back into the key, so a receiver that has only the hash needs the
    // key itself in the unregister sample.
    h->unregisterCarriesKey = driver->keyHashIsDigest;

    // Largest serialized sample: S is the largest of them.
    int32_t largest = 0;
    for (int32_t i = 0; i < driver->encapsulationCount; ++i) {
        driver->maxSampleSizes[i] = {0, 4};
    }
    // -1 asks the type plug-in for the largest size in each encapsulation, header included; any
    // other value is taken as given and the plug-in's function is not needed.
    if (p->maxSerializedSampleSize == -1) {
        if (type->getSerializedSampleMaxSize == nullptr) {
            PRESWriterHistoryDriver_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_PRECONDITION_FAILURE);
            return 0;
        }
        for (int32_t i = 0; i < driver->encapsulationCount; ++i) {
            driver->maxSampleSizes[i].size =
                PRESWriterHistoryDriver_roundUp4(type->getSerializedSampleMaxSize(
                    driver->typePluginEndpointData, 1, driver->encapsulations[i].encapsulationId, 0));
            if (driver->maxSampleSizes[i].size > largest) {
                largest = driver->maxSampleSizes[i].size;
            }
        }
    } else {
        driver->maxSampleSizes[0].size = p->maxSerializedSampleSize;
        largest = p->maxSerializedSampleSize;
    }

    // Ordering by source timestamp holds for every writer, batching or not.
    h->bySourceTimestamp = p->destinationOrderKind == 1 ? 1 : 0;
    h->sourceTimestampTolerance = p->sourceTimestampTolerance;
    h->batching = p->batchEnable ? 1 : 0;
    // For a writer that does not batch, the batch fields below keep what h held before.
    if (!h->batching) {
        return 1;
    }
    // Each limit can be derived from the other, but one must be given. Past this point at most one
    // of the two is -1, which both derivations below depend on.
    if (p->batchMaxDataBytes == -1 && p->batchMaxSamples == -1) {
        PRESWriterHistoryDriver_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_PRECONDITION_FAILURE);
        return 0;
    }
    h->batchMaxSamples = p->batchMaxSamples;
    if (p->batchMaxSamples == -1) {
        if (type->getSerializedSampleMinSize == nullptr) {
            PRESWriterHistoryDriver_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_PRECONDITION_FAILURE);
            return 0;
        }
        // -1 stands for no size seen yet. The type is 64 bits wide so that the sum in the division
        // below cannot overflow 32.
        int64_t smallest = -1;
        for (int32_t i = 0; i < driver->encapsulationCount; ++i) {
            const int64_t size = PRESWriterHistoryDriver_roundUp4(type->getSerializedSampleMinSize(
                driver->typePluginEndpointData, 0, driver->encapsulations[i].encapsulationId, 0));
            if (smallest < 0 || size < smallest) {
                smallest = size;
            }
        }
        // A type whose smallest sample is empty still takes one slot per sample.
        if (smallest < 1) {
            smallest = 1;
        }
        // The smallest sample gives the largest number that could fit, so the slots do not run out
        // before the data space. The division rounds up: 1000 octets with a smallest sample of 12
        // give (1000 + 11) / 12 = 84.
        h->batchMaxSamples = static_cast<int32_t>((p->batchMaxDataBytes + smallest - 1) / smallest);
    }
    // largest counts the 4 octets of encapsulation header, which a batch holds once: they are
    // taken off each sample and added once. With a largest sample of 104 and 10 samples the room
    // is 100 * 10 + 4 = 1004.
    if (p->batchMaxDataBytes == -1) {
        h->batchMaxDataBytes = (largest - 4) * h->batchMaxSamples + 4;
    } else if (p->batchEnforceMaxDataBytes || p->batchMaxDataBytes >= largest) {
        // The configured limit counts data alone, so the header is added. A limit of 50 with a
        // largest sample of 104 gives 54 when it is enforced and 104, by the branch below, when it
        // is not.
        h->batchMaxDataBytes = p->batchMaxDataBytes + 4;
    } else {
        h->batchMaxDataBytes = largest;  // one sample of the largest size always fits
    }
    h->batchDataAlignment = 4;
    // The sample information grows with the number of samples: 10 samples of at most 40 octets
    // need 404. A configured value is raised where needed, so that the information of one sample
    // fits: with 40 octets a sample, a value of 30 becomes 44 and one of 200 stays.
    if (p->batchMaxMetaDataBytes == -1) {
        h->batchMaxMetaDataBytes = h->batchMaxSamples * metaDataSize + 4;
    } else {
        h->batchMaxMetaDataBytes =
            p->batchMaxMetaDataBytes > metaDataSize + 4 ? p->batchMaxMetaDataBytes : metaDataSize + 4;
    }
    h->batchMetaDataAlignment = 4;
    h->initialBatches = p->initialBatches;
    h->maxBatches = p->maxBatches;
    h->reserved = -1;
    return 1;
}

// ---- creation ----

static bool PRESWriterHistoryDriver_allocateArrays(PRESWriterHistoryDriver *driver, const char *methodName) {
    const int32_t sessions = driver->sessionCount;
// On failure the macro returns from the function itself. Arrays made before stay in the driver,
// where PRESWriterHistoryDriver_delete finds them.
#define PRES_WHD_ALLOCATE(field, count, type)                                                        \
    if (QAVOsapiHeap_allocateArray(&driver->field, (count), type) == nullptr) {                      \
        PRESWriterHistoryDriver_log(QAVLog_LEVEL_ERROR, methodName, &QAVOSAPI_HEAP_ARRAY_FAILURE_dd, \
                                    static_cast<int>(count), static_cast<int>(sizeof(type)));        \
        return false;                                                                                \
    }
    PRES_WHD_ALLOCATE(sessionIndices, sessions, int32_t)
    PRES_WHD_ALLOCATE(lastAcknowledgedSn, sessions, REDASequenceNumber)
    PRES_WHD_ALLOCATE(lastAsyncPublishedSn, sessions, REDASequenceNumber)
    PRES_WHD_ALLOCATE(sendWindowPerSession, sessions, int32_t)
    const int32_t filters =
        driver->property.filterPolicy != nullptr && driver->property.filterPolicy->length > 0
            ? driver->property.filterPolicy->length
            : 1;
    // At least one place, so that a writer without filters still gets an array; one per filter is
    // enough, as propertyToWriterHistoryProperty stores at most one index for each.
    PRES_WHD_ALLOCATE(nonCacheableSessionIds, filters, int32_t)
#undef PRES_WHD_ALLOCATE
    return true;
}

namespace {

const char *const NEW_METHOD = "PRESWriterHistoryDriver_new";

// What a creation holds besides the driver: all of it is given back when the creation ends,
// and the partial driver with it when a step fails.
struct PRESWriterHistoryDriverCreation {
    // The pointers start null, so that failCreation may run after any step, even before the driver
    // exists.
    PRESWriterHistoryDriver *driver = nullptr;
    WriterHistoryAttributeSeq attributes{};
    REDASequenceNumber *temporarySns = nullptr;
    QAVClockTime *temporaryTimes = nullptr;
};

// A step that fails leaves its partial work in place, and this undoes it all. A null driver is
// accepted, as delete returns at once for it. The null result lets PRESWriterHistoryDriver_new
// undo and return in one statement.
PRESWriterHistoryDriver *PRESWriterHistoryDriver_failCreation(PRESWriterHistoryDriverCreation &c) {
    WriterHistoryAttributeSeq_finalize(&c.attributes);
    QAVOsapiHeap_freeArray(c.temporarySns);
    QAVOsapiHeap_freeArray(c.temporaryTimes);
    PRESWriterHistoryDriver_delete(c.driver);
    return nullptr;
}

// Step 2: the record, with the writer's callbacks and the property.
bool PRESWriterHistoryDriver_allocateRecord(PRESWriterHistoryDriverCreation &c,
                                            const PRESWriterHistoryDriverProperty *property,
                                            int32_t sessionCount,
                                            const PRESWriterHistoryDriverWriterCallbacks *writerCallbacks,
                                            const void *const *writerCallbackParam) {
    // delete looks at fields that later steps fill, so the new record has to start with them null.
    if (QAVOsapiHeap_allocateStructure(&c.driver, PRESWriterHistoryDriver) == nullptr) {
        PRESWriterHistoryDriver_log(QAVLog_LEVEL_ERROR, NEW_METHOD, &QAVOSAPI_HEAP_STRUCTURE_FAILURE_d,
                                    static_cast<int>(sizeof(PRESWriterHistoryDriver)));
        return false;
    }
    PRESWriterHistoryDriver *driver = c.driver;
    driver->sessionCount = sessionCount;
    if (writerCallbacks != nullptr) {
        driver->writerCallbacks = *writerCallbacks;
    }
    // Exactly four parameters are read, so a caller that passes the array must give it four
    // entries.
    if (writerCallbackParam != nullptr) {
        for (int i = 0; i < 4; ++i) {
            driver->writerListenerParam[i] = writerCallbackParam[i];
        }
    }
    // A copy of the structure only: filterPolicy and typePluginQos still point to the caller's
    // objects, which have to stay valid while the driver uses them.
    driver->property = *property;
    // The argument wins over the count in the property. Later steps that are given the caller's
    // property must take the session count from the driver.
    driver->property.sessionCount = sessionCount;
    return true;
}

// Step 3: encapsulations, at least one: CDR little-endian when none is given.
bool PRESWriterHistoryDriver_copyEncapsulations(PRESWriterHistoryDriver *driver, int32_t encapsulationCount,
                                                const PRESPsServiceEncapsulationInfo *encapsulations) {
    // At least one entry, because the size arrays and the default below need index 0.
    driver->encapsulationCount = encapsulationCount > 0 ? encapsulationCount : 1;
    // The three arrays run parallel: index i means the same encapsulation in each.
    if (QAVOsapiHeap_allocateArray(&driver->encapsulations, driver->encapsulationCount,
                                   PRESPsServiceEncapsulationInfo) == nullptr ||
        QAVOsapiHeap_allocateArray(&driver->maxSampleSizes, driver->encapsulationCount,
                                   WriterHistorySizeAndAlignment) == nullptr ||
        QAVOsapiHeap_allocateArray(&driver->maxKeySizes, driver->encapsulationCount,
                                   WriterHistorySizeAndAlignment) == nullptr) {
        PRESWriterHistoryDriver_log(QAVLog_LEVEL_ERROR, NEW_METHOD, &QAVOSAPI_HEAP_ARRAY_FAILURE_dd,
                                    static_cast<int>(driver->encapsulationCount),
                                    static_cast<int>(sizeof(PRESPsServiceEncapsulationInfo)));
        return false;
    }
    if (encapsulationCount == 0) {
        driver->encapsulations[0] = {QAVCdr_ENCAPSULATION_ID_CDR_LE, 0, 0, 0};
    } else {
        // Reached only with a positive count: PRESWriterHistoryDriver_new refuses a negative one,
        // and also a null array with a positive one.
        memcpy(driver->encapsulations, encapsulations,
               sizeof(PRESPsServiceEncapsulationInfo) * static_cast<size_t>(encapsulationCount));
    }
    // Finds the CDR encapsulation used later to size the pool of serialized samples. When both
    // byte orders are offered the later entry wins: with little-endian at 0 and big-endian at 1
    // the index is 1. Without either, hasCdrEncapsulation is not set and the index means nothing.
    for (int32_t i = 0; i < driver->encapsulationCount; ++i) {
        const uint16_t id = driver->encapsulations[i].encapsulationId;
        if (id == QAVCdr_ENCAPSULATION_ID_CDR_BE || id == QAVCdr_ENCAPSULATION_ID_CDR_LE) {
            driver->hasCdrEncapsulation = 1;
            driver->cdrEncapsulationIndex = i;
        }
    }
    return true;
}

// Steps 4 and 5: sessions, the unblock list and the per-session sequence numbers and windows.
bool PRESWriterHistoryDriver_initializeSessions(PRESWriterHistoryDriver *driver,
                                                const PRESWriterHistoryDriverProperty *property) {
    if (!PRESWriterHistoryDriver_allocateArrays(driver, NEW_METHOD)) {
        return false;
    }
    for (int32_t i = 0; i < driver->sessionCount; ++i) {
        // An identity list: the plug-in's calls take an array of session numbers, and this one
        // names them all.
        driver->sessionIndices[i] = i;
        // Placeholders until the history exists; readStartingSns overwrites both with the
        // history's own position.
        driver->lastAcknowledgedSn[i] = REDA_SEQUENCE_NUMBER_ZERO;
        driver->lastAsyncPublishedSn[i] = REDA_SEQUENCE_NUMBER_ZERO;
        // A best-effort writer gets 0 in each session, whatever limit is configured.
        driver->sendWindowPerSession[i] =
            property->reliabilityKind == PRES_WRITER_HISTORY_DRIVER_RELIABLE ? property->sendWindowLimit : 0;
    }
    // Initialised this early, long before the pool of requests exists, so that a creation that
    // fails in between leaves a valid empty list.
    REDAInlineList_init(&driver->unblockRequestList);
    driver->lastSourceTimestamp = QAVClockTime_ZERO;
    driver->keepDurationTime = {0x7FFFFFFF, 0xFFFFFFFF};
    driver->sendWindowMinimum = property->sendWindowLimit;
    return true;
}

// Step 7: the sample information one batched sample needs at most, then the history property.
bool PRESWriterHistoryDriver_makeHistoryProperty(PRESWriterHistoryDriver *driver,
                                                 const PRESWriterHistoryDriverProperty *property) {
    // An unkeyed writer and one that disables the inline key hash need the smaller sizes. A keyed
    // writer with serviceKind 1 and a finite batchSourceTimestampResolution gets 68 + 8 = 76; with
    // the default property it gets 40.
    const bool noKeyHash = driver->keyKind == PRES_TYPEPLUGIN_NO_KEY || property->disableInlineKeyHash;
    int32_t metaDataSize = noKeyHash ? 8 : 40;
    if (property->serviceKind == 1) {
        metaDataSize = noKeyHash ? 40 : 68;
    }
    if (!PRESWriterHistoryDriver_isInfinite(property->batchSourceTimestampResolution)) {
        metaDataSize += 8;
    }
    // Given the driver's copy of the property, not the caller's, because only the copy is sure to
    // hold the session count in force.
    if (!PRESWriterHistoryDriver_propertyToWriterHistoryProperty(driver, &driver->historyProperty,
                                                                 &driver->property, metaDataSize)) {
        PRESWriterHistoryDriver_log(QAVLog_LEVEL_ERROR, NEW_METHOD, &QAVLOG_ANY_FAILURE_s,
                                    "propertyToWriterHistoryProperty");
        return false;
    }
    return true;
}

// Step 9.
bool PRESWriterHistoryDriver_createStreams(PRESWriterHistoryDriver *driver) {
    driver->stream = QAVCdrStream_new();
    if (driver->stream == nullptr) {
        PRESWriterHistoryDriver_log(QAVLog_LEVEL_ERROR, NEW_METHOD, &QAVLOG_CREATION_FAILURE_s, "stream");
        return false;
    }
    driver->batchSampleInfoStream = QAVCdrStream_new();
    if (driver->batchSampleInfoStream == nullptr) {
        PRESWriterHistoryDriver_log(QAVLog_LEVEL_ERROR, NEW_METHOD, &QAVLOG_CREATION_FAILURE_s,
                                    "batchSampleInfoStream");
        return false;
    }
    // Copied from historyProperty, so this step has to come after makeHistoryProperty.
    driver->maxMetaDataBytes = driver->historyProperty.batchMaxMetaDataBytes;
    return true;
}

// Step 10: the callbacks lent to the plug-in; the buffer ones are the driver's own or the type
// plug-in's, never a mix.
bool PRESWriterHistoryDriver_lendCallbacks(PRESWriterHistoryDriver *driver, const PRESTypePlugin *typePlugin,
                                           const PRESWriterHistoryDriverProperty *property) {
    WriterHistoryCallbacks *callbacks = &driver->callbacks;
    callbacks->listenerData = driver;
    // A buffer has to go back to the owner it came from, so a type plug-in that supplies only one
    // of the two functions is refused.
    if (typePlugin->getBuffer == nullptr && typePlugin->returnBuffer == nullptr) {
        callbacks->createBufferPool = PRESWriterHistoryDriver_createBufferPool;
        callbacks->destroyBufferPool = PRESWriterHistoryDriver_destroyBufferPool;
        callbacks->getBuffer = PRESWriterHistoryDriver_getBuffer;
        callbacks->returnBuffer = PRESWriterHistoryDriver_returnBuffer;
        // One fixed-size pool for every encapsulation, whatever length is asked for.
        callbacks->interchangeableBuffers = 1;
    } else if (typePlugin->getBuffer != nullptr && typePlugin->returnBuffer != nullptr) {
        callbacks->createBufferPool = PRESWriterHistoryDriver_createTypePluginBufferPool;
        // The pool is the driver itself, which the history must not delete.
        callbacks->destroyBufferPool = nullptr;
        callbacks->getBuffer = PRESWriterHistoryDriver_getTypePluginBuffer;
        callbacks->returnBuffer = PRESWriterHistoryDriver_returnTypePluginBuffer;
        // The type plug-in is given the encapsulation and the sample when it makes a buffer, so
        // one buffer cannot be assumed to stand in for another.
        callbacks->interchangeableBuffers = 0;
    } else {
        PRESWriterHistoryDriver_log(
            QAVLog_LEVEL_ERROR, NEW_METHOD, &QAVLOG_CREATION_FAILURE_s,
            "typePlugin: getBuffer/returnBuffer can be either both NULL or both not NULL");
        return false;
    }
    callbacks->initializeSample = PRESWriterHistoryDriver_initializeSample;
    callbacks->finalizeSample = nullptr;
    callbacks->initializeInstance = PRESWriterHistoryDriver_initializeInstance;
    callbacks->finalizeInstance = nullptr;
    callbacks->closeBatch = PRESWriterHistoryDriver_closeBatch;
    callbacks->finalizeBatchSample = PRESWriterHistoryDriver_finalizeBatchSample;
    // Null without filters, so the history has nothing to call; an empty policy counts as none.
    callbacks->evaluateSample = (property->filterPolicy != nullptr && property->filterPolicy->length > 0)
                                    ? PRESWriterHistoryDriver_evaluateSample
                                    : nullptr;
    callbacks->onRemoveSample = PRESWriterHistoryDriver_onRemoveSample;
    callbacks->onReplaceInstance = PRESWriterHistoryDriver_onReplaceInstance;
    callbacks->checkStoredData = PRESWriterHistoryDriver_checkStoredData;
    return true;
}

// The parameter streams are used by initializeSample, which the history may call while it is
// created: they come before the history.
bool PRESWriterHistoryDriver_createParameterStreams(PRESWriterHistoryDriver *driver) {
    // One stream per session, held by value in one array, so delete frees the array and not the
    // single streams.
    if (QAVOsapiHeap_allocateArray(&driver->parameterStream, driver->sessionCount, QAVCdrStream) == nullptr) {
        PRESWriterHistoryDriver_log(QAVLog_LEVEL_ERROR, NEW_METHOD, &QAVLOG_CREATION_FAILURE_s,
                                    "parameterStream");
        return false;
    }
    for (int32_t i = 0; i < driver->sessionCount; ++i) {
        QAVCdrStream_setByteOrder(&driver->parameterStream[i], QAVCdr_LITTLE_ENDIAN);
    }
    return true;
}

// Step 11, first half: the history.
bool PRESWriterHistoryDriver_createHistory(PRESWriterHistoryDriverCreation &c, const MIGGuid *writerGuid,
                                           QAVClock *receptionClock, void *createHistoryParam) {
    PRESWriterHistoryDriver *driver = c.driver;
    WriterHistoryPlugin *plugin = driver->plugin;
    // Set before the call, because the history may call the driver back while it is being created.
    driver->writerGuid = *writerGuid;
    if (plugin->createHistory(plugin, &driver->_whHnd, &driver->historyProperty, &driver->callbacks,
                              writerGuid, &c.attributes, receptionClock,
                              createHistoryParam) != WRITERHISTORY_RETCODE_OK) {
        // Cleared so that delete does not ask the plug-in to destroy a history that was not
        // created.
        driver->_whHnd = nullptr;
        PRESWriterHistoryDriver_log(QAVLog_LEVEL_ERROR, NEW_METHOD, &QAVLOG_CREATION_FAILURE_s, "_whHnd");
        return false;
    }
    return true;
}

// Step 11, second half: where the history's sequence numbers start, per session.
bool PRESWriterHistoryDriver_readStartingSns(PRESWriterHistoryDriverCreation &c,
                                             REDASequenceNumber *firstAvailableSnOut,
                                             REDASequenceNumber *lastAvailableSnOut,
                                             REDASequenceNumber *firstNonReclaimableSnOut) {
    PRESWriterHistoryDriver *driver = c.driver;
    WriterHistoryPlugin *plugin = driver->plugin;
    const int32_t sessionCount = driver->sessionCount;
    // The plug-in's calls want room for times and for a second row of sequence numbers. Nothing
    // here reads them; the creation record owns them, so both ways out of
    // PRESWriterHistoryDriver_new free them.
    if (QAVOsapiHeap_allocateArray(&c.temporarySns, sessionCount, REDASequenceNumber) == nullptr ||
        QAVOsapiHeap_allocateArray(&c.temporaryTimes, sessionCount, QAVClockTime) == nullptr) {
        PRESWriterHistoryDriver_log(QAVLog_LEVEL_ERROR, NEW_METHOD, &QAVOSAPI_HEAP_ARRAY_FAILURE_dd,
                                    static_cast<int>(sessionCount),
                                    static_cast<int>(sizeof(REDASequenceNumber)));
        return false;
    }
    // The driver's own array takes the first non-reclaimable numbers as a starting point; the loop
    // at the end turns them into the last acknowledged ones. The same question is asked again
    // below for the caller, whose array must keep the unchanged values.
    if (plugin->getFirstNonReclaimableSn(plugin, driver->lastAcknowledgedSn, c.temporaryTimes, driver->_whHnd,
                                         sessionCount, driver->sessionIndices) != WRITERHISTORY_RETCODE_OK) {
        PRESWriterHistoryDriver_log(QAVLog_LEVEL_ERROR, NEW_METHOD, &QAVLOG_ANY_FAILURE_s,
                                    "get_first_non_reclaimable_sn");
        return false;
    }
    if (plugin->getFirstAvailableSn(plugin, firstAvailableSnOut, c.temporarySns, driver->_whHnd, sessionCount,
                                    driver->sessionIndices) != WRITERHISTORY_RETCODE_OK) {
        PRESWriterHistoryDriver_log(QAVLog_LEVEL_ERROR, NEW_METHOD, &QAVLOG_ANY_FAILURE_s,
                                    "get_first_available_sn");
        return false;
    }
    if (plugin->getLastAvailableSn(plugin, lastAvailableSnOut, driver->_whHnd, sessionCount,
                                   driver->sessionIndices) != WRITERHISTORY_RETCODE_OK) {
        PRESWriterHistoryDriver_log(QAVLog_LEVEL_ERROR, NEW_METHOD, &QAVLOG_ANY_FAILURE_s,
                                    "get_last_available_sn");
        return false;
    }
    if (plugin->getFirstNonReclaimableSn(plugin, firstNonReclaimableSnOut, c.temporaryTimes, driver->_whHnd,
                                         sessionCount, driver->sessionIndices) != WRITERHISTORY_RETCODE_OK) {
        PRESWriterHistoryDriver_log(QAVLog_LEVEL_ERROR, NEW_METHOD, &QAVLOG_ANY_FAILURE_s,
                                    "get_first_non_reclaimable_sn");
        return false;
    }
    for (int32_t i = 0; i < sessionCount; ++i) {
        // Whatever precedes the first non-reclaimable sample is taken as acknowledged and
        // published: if that sample is 8, both numbers start at 7.
        REDASequenceNumber_minusminus(&driver->lastAcknowledgedSn[i]);
        driver->lastAsyncPublishedSn[i] = driver->lastAcknowledgedSn[i];
    }
    return true;
}

// Step 12: unblock requests and the remaining stream.
bool PRESWriterHistoryDriver_createUnblockRequests(PRESWriterHistoryDriver *driver,
                                                   const PRESWriterHistoryDriverProperty *property) {
    REDAFastBufferPoolProperty poolProperty = REDAFastBufferPoolProperty_DEFAULT;
    // A configured initial count of 0 or less becomes 1; the maximum and the increment pass
    // unchanged.
    poolProperty.growth = {
        property->concurrentBlockingThreads.initial > 0 ? property->concurrentBlockingThreads.initial : 1,
        property->concurrentBlockingThreads.maximal, property->concurrentBlockingThreads.increment};
    driver->unblockRequestPool =
        REDAFastBufferPool_new(static_cast<int32_t>(sizeof(PRESWriterHistoryDriverUnblockRequest)),
                               alignof(PRESWriterHistoryDriverUnblockRequest), &poolProperty);
    if (driver->unblockRequestPool == nullptr) {
        PRESWriterHistoryDriver_log(QAVLog_LEVEL_ERROR, NEW_METHOD, &QAVLOG_CREATION_FAILURE_s,
                                    "unblockRequestPool");
        return false;
    }
    REDAInlineList_init(&driver->unblockRequestList);
    driver->finalizeBatchSampleInfoStream = QAVCdrStream_new();
    if (driver->finalizeBatchSampleInfoStream == nullptr) {
        PRESWriterHistoryDriver_log(QAVLog_LEVEL_ERROR, NEW_METHOD, &QAVLOG_CREATION_FAILURE_s,
                                    "finalizeBatchSampleInfoStream");
        return false;
    }
    return true;
}

// Step 13: whether the serialized form depends on where it starts.
void PRESWriterHistoryDriver_checkAlignmentIndependence(PRESWriterHistoryDriver *driver) {
    const PRESTypePlugin *typePlugin = driver->typePlugin;
    if (typePlugin->getSerializedSampleMaxSize == nullptr) {
        return;
    }
    // Both sizes describe the same data: one starts at offset 0 and includes the 4 octets of
    // header, the other starts at offset 4 without it. 24 and 20 give 1; 24 and 24 mean that the
    // size depends on the start, and the flag is 0.
    const uint32_t withHeader = typePlugin->getSerializedSampleMaxSize(driver->typePluginEndpointData, 1,
                                                                       QAVCdr_ENCAPSULATION_ID_CDR_LE, 0);
    const uint32_t withoutHeader = typePlugin->getSerializedSampleMaxSize(driver->typePluginEndpointData, 0,
                                                                          QAVCdr_ENCAPSULATION_ID_CDR_LE, 4);
    driver->alignmentIndependent = (withHeader - 4 == withoutHeader) ? 1 : 0;
}

// Step 14: buffers for filtering samples in serialized form.
bool PRESWriterHistoryDriver_createSerializedSamplePool(PRESWriterHistoryDriver *driver,
                                                        const PRESWriterHistoryDriverProperty *property) {
    // Having no pool is a normal outcome, not a failure: users of serializedSamplePool have to
    // allow for null. The pool is made only with a type plug-in tag other than the default, at
    // least one filter, a CDR encapsulation and a poolBufferMaxSize other than 0.
    if (driver->typePlugin->tag == PRES_TYPEPLUGIN_TAG_DEFAULT || property->filterPolicy == nullptr ||
        property->filterPolicy->length <= 0 || !driver->hasCdrEncapsulation ||
        property->poolBufferMaxSize == 0) {
        return true;
    }
    REDAFastBufferPoolProperty serializedProperty = REDAFastBufferPoolProperty_DEFAULT;
    serializedProperty.growth = {1, -1, -1};
    serializedProperty.multiThreadedAccess = property->batchEnable ? 1 : 0;
    // Buffers take the largest sample size recorded for the CDR encapsulation by
    // makeHistoryProperty; where that is 0 they are 4 octets, so that the pool is not asked for
    // empty buffers.
    driver->serializedSamplePool =
        REDAFastBufferPool_new(driver->maxSampleSizes[driver->cdrEncapsulationIndex].size > 0
                                   ? driver->maxSampleSizes[driver->cdrEncapsulationIndex].size
                                   : 4,
                               4, &serializedProperty);
    if (driver->serializedSamplePool == nullptr) {
        PRESWriterHistoryDriver_log(QAVLog_LEVEL_ERROR, NEW_METHOD, &QAVLOG_CREATION_FAILURE_s,
                                    "serializedSamplePool");
        return false;
    }
    return true;
}

// Step 0: every slot of the plug-in's table that a writer's driver calls. A plug-in that is
// registered before all of its operations exist (the durable history is built in stages) leaves
// some NULL: its writers are refused here rather than reaching a NULL call later.
bool PRESWriterHistoryDriver_checkPluginSlots(const WriterHistoryPlugin *plugin, const char *pluginName) {
    // A call to a further slot from the driver needs a row here, or a plug-in without it passes
    // this check and fails at the call. The name is the text that appears in the log.
    const struct {
        const char *name;
        bool present;
    } slots[] = {
        {"createHistory", plugin->createHistory != nullptr},
        {"destroyHistory", plugin->destroyHistory != nullptr},
        {"addSample", plugin->addSample != nullptr},
        {"addBatchSampleGroup", plugin->addBatchSampleGroup != nullptr},
        {"returnSampleLoan", plugin->returnSampleLoan != nullptr},
        {"findSample", plugin->findSample != nullptr},
        {"getFirstAvailableSn", plugin->getFirstAvailableSn != nullptr},
        {"getLastAvailableSn", plugin->getLastAvailableSn != nullptr},
        {"getFirstNonReclaimableSn", plugin->getFirstNonReclaimableSn != nullptr},
        {"checkSampleKeepDuration", plugin->checkSampleKeepDuration != nullptr},
        {"changeFirstNonReclaimableSn", plugin->changeFirstNonReclaimableSn != nullptr},
        {"makeSampleReclaimable", plugin->makeSampleReclaimable != nullptr},
        {"getNonReclaimableSamplesCount", plugin->getNonReclaimableSamplesCount != nullptr},
        {"setLifespan", plugin->setLifespan != nullptr},
        {"pruneLifespanExpiredSamples", plugin->pruneLifespanExpiredSamples != nullptr},
        {"beginCoherentChanges", plugin->beginCoherentChanges != nullptr},
        {"beginSampleIteration", plugin->beginSampleIteration != nullptr},
        {"nextSample", plugin->nextSample != nullptr},
        {"endSampleIteration", plugin->endSampleIteration != nullptr},
        {"registerInstance", plugin->registerInstance != nullptr},
        {"findInstance", plugin->findInstance != nullptr},
        {"setDeadline", plugin->setDeadline != nullptr},
        {"setSampleKeepDuration", plugin->setSampleKeepDuration != nullptr},
        {"scaleSampleKeepDuration", plugin->scaleSampleKeepDuration != nullptr},
        {"checkDeadline", plugin->checkDeadline != nullptr},
        {"beginInstanceIteration", plugin->beginInstanceIteration != nullptr},
        {"nextInstance", plugin->nextInstance != nullptr},
        {"endInstanceIteration", plugin->endInstanceIteration != nullptr},
        {"flushBatch", plugin->flushBatch != nullptr},
        {"getStatistics", plugin->getStatistics != nullptr},
        {"getBatchInProgress", plugin->getBatchInProgress != nullptr},
        {"getNextSn", plugin->getNextSn != nullptr},
        {"setSampleKeepDurationMode", plugin->setSampleKeepDurationMode != nullptr},
        {"getSerializationBuffer", plugin->getSerializationBuffer != nullptr},
        {"returnSerializationBuffer", plugin->returnSerializationBuffer != nullptr},
    };
    // The first missing slot ends the check, so the log names one at a time, in the order of the
    // table.
    for (const auto &slot : slots) {
        if (!slot.present) {
            char text[256];
            snprintf(text, sizeof(text), "writer history plugin %s not available: no %s",
                     pluginName != nullptr ? pluginName : "(unnamed)", slot.name);
            PRESWriterHistoryDriver_log(QAVLog_LEVEL_ERROR, NEW_METHOD, &QAVLOG_ANY_FAILURE_s, text);
            return false;
        }
    }
    return true;
}

}  // namespace

// Builds the driver in numbered steps and returns null when one fails. The driver stores only
// pointers to the type plug-in, its endpoint data, the plug-in table and the clocks, so they have
// to outlive it. The three output arrays need sessionCount entries each and are filled only once
// the history exists; after a failure they may hold some values.
PRESWriterHistoryDriver *PRESWriterHistoryDriver_new(
    REDASequenceNumber *firstAvailableSnOut, REDASequenceNumber *lastAvailableSnOut,
    REDASequenceNumber *firstNonReclaimableSnOut, const PRESWriterHistoryDriverProperty *property,
    const MIGGuid *writerGuid, const PRESSequenceProperty *participantPropertyList,
    const PRESSequenceProperty *writerPropertyList, const PRESTypePlugin *typePlugin,
    PRESTypePluginEndpointData typePluginEndpointData, const char *pluginName, WriterHistoryPlugin *plugin,
    int32_t sessionCount, const int32_t *, QAVClock *receptionClock, QAVClock *sourceClock,
    int32_t encapsulationCount, const PRESPsServiceEncapsulationInfo *encapsulations,
    const PRESWriterHistoryDriverWriterCallbacks *writerCallbacks, const void *const *writerCallbackParam,
    void *createHistoryParam) {
    // These are used below without a further check. A null encapsulations is allowed with a count
    // of 0, which means the CDR default.
    if (property == nullptr || typePlugin == nullptr || plugin == nullptr || writerGuid == nullptr ||
        sessionCount < 1 || encapsulationCount < 0 || (encapsulationCount > 0 && encapsulations == nullptr) ||
        typePlugin->getKeyKind == nullptr) {
        PRESWriterHistoryDriver_log(QAVLog_LEVEL_ERROR, NEW_METHOD, &QAVLOG_PRECONDITION_FAILURE);
        return nullptr;
    }
    // Still before anything is allocated, so a plain return is enough.
    if (!PRESWriterHistoryDriver_checkPluginSlots(plugin, pluginName)) {
        return nullptr;
    }
    PRESWriterHistoryDriverCreation c;
    // 1. The plug-in's attributes, from both property lists under the plug-in's name.
    PRESSequenceProperty_to_writerHistoryAttributeSeq(&c.attributes, participantPropertyList,
                                                      writerPropertyList, pluginName);
    // The chain stops at the first failure, so c.driver is dereferenced for the second and third
    // step only after the first has made it.
    if (!PRESWriterHistoryDriver_allocateRecord(c, property, sessionCount, writerCallbacks,
                                                writerCallbackParam) ||
        !PRESWriterHistoryDriver_copyEncapsulations(c.driver, encapsulationCount, encapsulations) ||
        !PRESWriterHistoryDriver_initializeSessions(c.driver, property)) {
        return PRESWriterHistoryDriver_failCreation(c);
    }
    PRESWriterHistoryDriver *driver = c.driver;
    // 6. Clocks, type plug-in, key kind, plug-in table.
    driver->receptionClock = receptionClock;
    driver->sourceClock = sourceClock;
    driver->typePlugin = typePlugin;
    driver->typePluginEndpointData = typePluginEndpointData;
    driver->keyKind = typePlugin->getKeyKind();
    driver->plugin = plugin;
    // The order matters. The history property comes first, as the stream step copies a limit from
    // it; callbacks and parameter streams are ready before createHistory, since the history may
    // call back at once; the sequence numbers can be read only from a history that exists. The
    // batch state is made only for a batching writer.
    if (!PRESWriterHistoryDriver_makeHistoryProperty(driver, property) ||
        (property->batchEnable && !PRESWriterHistoryDriver_createBatchState(driver)) ||  // 8
        !PRESWriterHistoryDriver_createStreams(driver) ||
        !PRESWriterHistoryDriver_lendCallbacks(driver, typePlugin, property) ||
        !PRESWriterHistoryDriver_createParameterStreams(driver) ||
        !PRESWriterHistoryDriver_createHistory(c, writerGuid, receptionClock, createHistoryParam) ||
        !PRESWriterHistoryDriver_readStartingSns(c, firstAvailableSnOut, lastAvailableSnOut,
                                                 firstNonReclaimableSnOut) ||
        !PRESWriterHistoryDriver_createUnblockRequests(driver, property)) {
        return PRESWriterHistoryDriver_failCreation(c);
    }
    WriterHistoryAttributeSeq_finalize(&c.attributes);
    PRESWriterHistoryDriver_checkAlignmentIndependence(driver);
    if (!PRESWriterHistoryDriver_createSerializedSamplePool(driver, property)) {
        return PRESWriterHistoryDriver_failCreation(c);
    }
    // 15. The temporaries go; the driver stays.
    QAVOsapiHeap_freeArray(c.temporarySns);
    QAVOsapiHeap_freeArray(c.temporaryTimes);
    return driver;
}

// Takes a driver in any state between a fresh record and a complete one, so each creation step has
// to leave its fields either null or valid. The type plug-in, its endpoint data and the history
// plug-in must still exist.
void PRESWriterHistoryDriver_delete(PRESWriterHistoryDriver *driver) {
    if (driver == nullptr) {
        return;
    }
    // First, while everything else still stands: the history holds the driver's callbacks and may
    // use them to return buffers or report samples while it is destroyed.
    if (driver->plugin != nullptr && driver->_whHnd != nullptr) {
        driver->plugin->destroyHistory(driver->plugin, driver->_whHnd);
        driver->_whHnd = nullptr;
    }
    QAVCdrStream_delete(driver->stream);
    QAVCdrStream_delete(driver->batchSampleInfoStream);
    QAVCdrStream_delete(driver->finalizeBatchSampleInfoStream);
    // Requests come from this pool, so without it the list has nothing to give back.
    if (driver->unblockRequestPool != nullptr) {
        // Requests still queued go back before the pool is deleted. The node is handed over as the
        // buffer itself, so it has to be the first member of the request.
        while (REDAInlineList_getSize(&driver->unblockRequestList) > 0) {
            REDAInlineListNode *node = REDAInlineList_getFirst(&driver->unblockRequestList);
            REDAInlineList_removeNode(&driver->unblockRequestList, node);
            REDAFastBufferPool_returnBuffer(driver->unblockRequestPool, node);
        }
        REDAFastBufferPool_delete(driver->unblockRequestPool);
    }
    QAVOsapiHeap_freeArray(driver->parameterStream);
    // The sample goes back through the type plug-in that knows its layout. The order of the tests
    // matters: after an early failure typePlugin may still be null, and then the null filterSample
    // keeps it from being read.
    if (driver->filterSample != nullptr && driver->typePlugin->destroySample != nullptr) {
        driver->typePlugin->destroySample(driver->typePluginEndpointData, driver->filterSample);
    }
    PRESWriterHistoryDriver_deleteBatchState(driver);
    QAVOsapiHeap_freeArray(driver->lastAcknowledgedSn);
    QAVOsapiHeap_freeArray(driver->lastAsyncPublishedSn);
    QAVOsapiHeap_freeArray(driver->nonCacheableSessionIds);
    QAVOsapiHeap_freeArray(driver->sessionIndices);
    QAVOsapiHeap_freeArray(driver->sendWindowPerSession);
    REDAFastBufferPool_delete(driver->serializedSamplePool);
    QAVOsapiHeap_freeArray(driver->encapsulations);
    QAVOsapiHeap_freeArray(driver->maxSampleSizes);
    QAVOsapiHeap_freeArray(driver->maxKeySizes);
    memset(driver, 0, sizeof(*driver));
    QAVOsapiHeap_freeStructure(driver);
}

// ---- small operations ----

int PRESWriterHistoryDriver_enable(PRESWriterHistoryDriver *driver, void *, void *,
                                   const QAVClockTime *time) {
    // Registers the instance whose key hash is 16 zero octets, whatever the key kind. The length
    // is set because key hashes are ordered by length first, so one of length 0 would be another
    // instance.
    MIGKeyHash zero = {};
    zero.length = 16;
    const int32_t code =
        driver->plugin->registerInstance(driver->plugin, driver->_whHnd, &zero, nullptr, nullptr, time);
    if (code != WRITERHISTORY_RETCODE_OK) {
        // Called for its log line only; the reason is dropped, as the caller learns just success
        // or failure.
        PRESWriterHistoryDriver_translateReturnCode("PRESWriterHistoryDriver_enable", code,
                                                    "register_instance");
        return 0;
    }
    return 1;
}

int PRESWriterHistoryDriver_getStatistics(PRESWriterHistoryDriver *driver,
                                          WriterHistoryStatistics *statisticsOut) {
    if (driver->plugin->getStatistics(driver->plugin, statisticsOut, driver->_whHnd) !=
        WRITERHISTORY_RETCODE_OK) {
        PRESWriterHistoryDriver_log(QAVLog_LEVEL_ERROR, "PRESWriterHistoryDriver_getStatistics",
                                    &QAVLOG_ANY_FAILURE_s, "get_statistics");
        return 0;
    }
    return 1;
}

int32_t PRESWriterHistoryDriver_getKeyKind(const PRESWriterHistoryDriver *driver) {
    return driver->keyKind;
}

// Narrower than the test in createSerializedSamplePool, which accepts any tag other than the
// default one.
int PRESWriterHistoryDriver_isTypePluginTagged(const PRESWriterHistoryDriver *driver) {
    return driver->typePlugin->tag == PRES_TYPEPLUGIN_TAG_SERIALIZED_FILTER ? 1 : 0;
}

// Set once, near the end of creation, by checkAlignmentIndependence, which leaves it alone for a
// type plug-in that cannot tell its largest sample.
int PRESWriterHistoryDriver_isAlignmentIndependent(const PRESWriterHistoryDriver *driver) {
    return driver->alignmentIndependent;
}
