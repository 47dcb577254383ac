// Writing, disposing, registering and unregistering through the plug-in, and the callbacks in
// which the plug-in has the driver serialize what it stores: a sample's data or key and its
// inline QoS (initializeSample), an instance's key (initializeInstance) and one writer-side
// filter (evaluateSample).
//
// Inline QoS of a sample, in this order and each only when present: original writer
// information (0x61), the coherent set's first sequence number (0x56), the key hash (0x70) and
// the status info (0x71), then the sentinel. Its byte order is the sample's.

#include <cstring>

#include "platform/osapi/heap.h"
#include "platform/reda/fast_buffer_pool.h"
#include "wire/cdr/disc_builtin.h"
#include "wire/cdr/parameter_list.h"
#include "writer_history/driver/driver_internal.h"

// ---- checks shared by the writing operations ----

bool PRESWriterHistoryDriver_checkSendWindow(PRESWriterHistoryDriver *driver, int32_t *failReason,
                                             const char *methodName, int skipSendWindowCheck) {
    // A minimum of 0 or less means the writer has no send window, and a writer without sessions
    // has nothing to count, so both pass without asking the history. A caller that sets
    // skipSendWindowCheck passes even when a session is full.
    if (driver->sendWindowMinimum <= 0 || skipSendWindowCheck || driver->sessionCount < 1) {
        return true;
    }
    // Each session is asked for by itself, so its own count is held against the minimum. The first
    // full session refuses the whole operation, even when the others still have room, and later
    // sessions are then not asked.
    for (int32_t i = 0; i < driver->sessionCount; ++i) {
        int32_t count = 0;
        const int32_t index = driver->sessionIndices[i];
        const int32_t code =
            driver->plugin->getNonReclaimableSamplesCount(driver->plugin, &count, driver->_whHnd, 1, &index);
        // When the count can't be had, the operation is refused with the translated reason rather
        // than let through on an unknown fill level.
        if (code != WRITERHISTORY_RETCODE_OK) {
            PRESWriterHistoryDriver_setFailReason(
                failReason, PRESWriterHistoryDriver_translateReturnCode(methodName, code,
                                                                        "get_non_reclaimable_samples_count"));
            return false;
        }
        // The count is taken before the new sample is added, hence >= and not >. With a minimum of
        // 32, a session holding 31 samples lets one more in and a session holding 32 refuses.
        if (count >= driver->sendWindowMinimum) {
            PRESWriterHistoryDriver_setFailReason(failReason,
                                                  PRES_WRITER_HISTORY_DRIVER_FAIL_SEND_WINDOW_FULL);
            return false;
        }
    }
    return true;
}

// The check reads lastSourceTimestamp but does not advance it. A raised time is written through t,
// so a caller has to hand that same variable on to the history. Registering and unregistering pass
// a local copy, which keeps the application's own timestamp unchanged.
bool PRESWriterHistoryDriver_checkSourceTimestamp(PRESWriterHistoryDriver *driver, int32_t *failReason,
                                                  const char *methodName, QAVClockTime *t) {
    if (!driver->property.batchEnable ||
        driver->property.destinationOrderKind != PRES_WHD_DESTINATION_ORDER_BY_SOURCE_TIMESTAMP ||
        t == nullptr) {
        return true;
    }
    // A time equal to or later than the last accepted one is in order and passes unchanged. Only a
    // step backwards goes on to the tolerance.
    if (QAVClockTime_compare(t, &driver->lastSourceTimestamp) >= 0) {
        return true;
    }
    // With an infinite tolerance the limit stays at zero instead of being computed, so a step back
    // of any size down to time zero is accepted and raised.
    QAVClockTime limit = QAVClockTime_ZERO;
    if (driver->property.sourceTimestampTolerance.sec != QAVClockTime_INFINITE_SEC) {
        // The limit is the last accepted time less the tolerance, subtracted in two fields with a
        // borrow. It relies on frac being an unsigned fraction that wraps at a full second. Taking
        // 2.5 s from 10.25 s gives sec 8 and a fraction that wraps to 0.75; the borrow then makes
        // sec 7, so the limit is 7.75 s.
        limit.sec = driver->lastSourceTimestamp.sec - driver->property.sourceTimestampTolerance.sec;
        limit.frac = driver->lastSourceTimestamp.frac - driver->property.sourceTimestampTolerance.frac;
        if (driver->lastSourceTimestamp.frac < driver->property.sourceTimestampTolerance.frac) {
            --limit.sec;
        }
    }
    // A time exactly on the limit is still accepted. With the last time at 10 s and a tolerance of
    // 2 s, 7 s is refused, while 8 s and 9 s are both raised to 10 s. Times handed on therefore do
    // not run backwards, which ordering by source timestamp depends on.
    if (QAVClockTime_compare(t, &limit) < 0) {
        PRESWriterHistoryDriver_log(QAVLog_LEVEL_WARNING, methodName, &QAVLOG_ANY_FAILURE_s,
                                    "timestamp order");
        PRESWriterHistoryDriver_setFailReason(failReason, PRES_WRITER_HISTORY_DRIVER_FAIL_TIMESTAMP_ORDER);
        return false;
    }
    *t = driver->lastSourceTimestamp;
    return true;
}

// ---- adding samples ----

// add_sample's result: 1 on success or when no session took the sample, else 0 with the reason.
static int PRESWriterHistoryDriver_finishAdd(int32_t code, int32_t *failReason, const char *methodName) {
    if (code == WRITERHISTORY_RETCODE_OK) {
        return 1;
    }
    // A discarded sample counts as success: the writer did nothing wrong, so no failure reason is
    // set and only a warning is logged. The sample and count outputs were cleared before the
    // history was called.
    if (code == WRITERHISTORY_RETCODE_SAMPLE_DISCARDED) {
        PRESWriterHistoryDriver_log(QAVLog_LEVEL_WARNING, methodName, &WRITERHISTORY_SAMPLE_DISCARDED);
        return 1;
    }
    PRESWriterHistoryDriver_setFailReason(
        failReason, PRESWriterHistoryDriver_translateReturnCode(methodName, code, "add_sample"));
    return 0;
}

// Write and dispose: the key hash given, or computed from the sample when the caller left it
// for the driver; the flag says whether the history may create the instance.
static bool PRESWriterHistoryDriver_resolveKeyHash(PRESWriterHistoryDriver *driver, int32_t *failReason,
                                                   const char *methodName, PRESInstanceHandle *given,
                                                   const void *sample, MIGKeyHash *keyHashOut,
                                                   int32_t *mayCreateOut) {
    // Without a handle from the caller the scratch one takes its place, so the code below has one
    // handle to test and fill. The computed hash then stays inside this call.
    PRESInstanceHandle scratch = PRES_INSTANCE_HANDLE_NIL;
    PRESInstanceHandle *handle = given != nullptr ? given : &scratch;
    // The hash is computed into the handle itself, so a caller that passed one gets the hash back
    // in it. A hash computed from the sample here lets the history create the instance. A hash the
    // caller supplied leaves that to the writer's autoregister setting. If the computation fails,
    // neither output is written.
    if (PRESWriterHistoryDriver_isUncomputedHandle(handle)) {
        if (!PRESWriterHistoryDriver_computeKeyHash(driver, failReason, methodName, &handle->keyHash,
                                                    sample)) {
            return false;
        }
        *mayCreateOut = 1;
    } else {
        *mayCreateOut = driver->property.autoregisterInstances;
    }
    *keyHashOut = handle->keyHash;
    return true;
}

// Runs before any check in the operations that use it, so a refused or failed call leaves the
// caller with no sample and a count of 0 instead of leftovers from an earlier call. Both pointers
// are optional.
static void PRESWriterHistoryDriver_resetOutputs(WriterHistorySample **samplesOut, int32_t *countOut) {
    if (samplesOut != nullptr) {
        *samplesOut = nullptr;
    }
    if (countOut != nullptr) {
        *countOut = 0;
    }
}

// Checks come first and the history is called last: send window, then key hash, then addSample. A
// refusal at either check returns 0 before the history is touched for this sample, with the reason
// already set by the check that failed.
int PRESWriterHistoryDriver_addWrite(
    PRESWriterHistoryDriver *driver, int32_t *failReason, REDASequenceNumber *firstAvailableSnsOut,
    REDASequenceNumber *firstAvailableHistorySnsOut, WriterHistorySample **samplesOut, int32_t *countOut,
    int32_t *sessionIndicesOut, int32_t byteOrder, const unsigned char *relatedIdentity,
    const MIGOriginalWriterInfo *originalWriterInfo, const void *userSample, PRESInstanceHandle *keyHash,
    const QAVClockTime *sourceTimestamp, const QAVClockTime *receptionTime, const uint32_t *filterMasks,
    const WriterHistoryBuffer *cookie, int skipSendWindowCheck, REDAWorker *) {
    const char *const METHOD_NAME = "PRESWriterHistoryDriver_addWrite";
    PRESWriterHistoryDriver_resetOutputs(samplesOut, countOut);
    // A writer without a send window (most) has nothing to check: no call on every write.
    if (driver->sendWindowMinimum > 0 &&
        !PRESWriterHistoryDriver_checkSendWindow(driver, failReason, METHOD_NAME, skipSendWindowCheck)) {
        return 0;
    }
    // For an unkeyed type these starting values are what the history receives: the nil key hash
    // and no permission to create an instance. The type plug-in is then not asked for a hash.
    MIGKeyHash resolved = PRES_INSTANCE_HANDLE_NIL.keyHash;
    int32_t mayCreate = 0;
    if (driver->keyKind != PRES_TYPEPLUGIN_NO_KEY &&
        !PRESWriterHistoryDriver_resolveKeyHash(driver, failReason, METHOD_NAME, keyHash, userSample,
                                                &resolved, &mayCreate)) {
        return 0;
    }
    // The plug-in receives a pointer to this local copy, so the caller's const structure can't be
    // changed through it. The copy lives only until this function returns, so the pointer is good
    // only for the duration of the call.
    MIGOriginalWriterInfo writerInfo;
    if (originalWriterInfo != nullptr) {
        writerInfo = *originalWriterInfo;
    }
    const int32_t code = driver->plugin->addSample(
        driver->plugin, countOut, samplesOut, sessionIndicesOut, firstAvailableSnsOut,
        firstAvailableHistorySnsOut, driver->_whHnd, WRITERHISTORY_SAMPLE_KIND_WRITE, &resolved,
        sourceTimestamp, byteOrder, userSample, cookie, filterMasks, relatedIdentity,
        originalWriterInfo != nullptr ? &writerInfo : nullptr, receptionTime, mayCreate);
    return PRESWriterHistoryDriver_finishAdd(code, failReason, METHOD_NAME);
}

// Follows the same steps as a write, but resolves the key hash without looking at the key kind,
// because a dispose is about an instance. The sample passed only has to supply the key.
int PRESWriterHistoryDriver_addDispose(PRESWriterHistoryDriver *driver, int32_t *failReason,
                                       REDASequenceNumber *firstAvailableSnsOut,
                                       REDASequenceNumber *firstAvailableHistorySnsOut,
                                       WriterHistorySample **samplesOut, int32_t *countOut,
                                       int32_t *sessionIndicesOut, const unsigned char *relatedIdentity,
                                       const MIGOriginalWriterInfo *originalWriterInfo, const void *keySample,
                                       PRESInstanceHandle *keyHash, const QAVClockTime *sourceTimestamp,
                                       const QAVClockTime *receptionTime, int skipSendWindowCheck,
                                       REDAWorker *) {
    const char *const METHOD_NAME = "PRESWriterHistoryDriver_addDispose";
    PRESWriterHistoryDriver_resetOutputs(samplesOut, countOut);
    // No filter on sendWindowMinimum is needed in front of this call; the check itself returns at
    // once when there is no window.
    if (!PRESWriterHistoryDriver_checkSendWindow(driver, failReason, METHOD_NAME, skipSendWindowCheck)) {
        return 0;
    }
    MIGKeyHash resolved;
    int32_t mayCreate = 0;
    if (!PRESWriterHistoryDriver_resolveKeyHash(driver, failReason, METHOD_NAME, keyHash, keySample,
                                                &resolved, &mayCreate)) {
        return 0;
    }
    MIGOriginalWriterInfo writerInfo;
    if (originalWriterInfo != nullptr) {
        writerInfo = *originalWriterInfo;
    }
    // Both mask words are zero: a dispose goes in with no filter bit set.
    const uint32_t noMasks[2] = {0, 0};
    // With disposeAlsoUnregisters one sample does both jobs. initializeSample gives that kind both
    // the disposed and the unregistered status bit, so no second sample is needed to unregister.
    const int32_t kind = driver->property.disposeAlsoUnregisters
                             ? WRITERHISTORY_SAMPLE_KIND_DISPOSE_UNREGISTER
                             : WRITERHISTORY_SAMPLE_KIND_DISPOSE;
    // The byte order is passed as -1, which initializeSample treats as little endian, the same as
    // 1. There is no cookie, since this sample carries at most a key and no user data.
    const int32_t code = driver->plugin->addSample(
        driver->plugin, countOut, samplesOut, sessionIndicesOut, firstAvailableSnsOut,
        firstAvailableHistorySnsOut, driver->_whHnd, kind, &resolved, sourceTimestamp, -1, keySample, nullptr,
        noMasks, relatedIdentity, originalWriterInfo != nullptr ? &writerInfo : nullptr, receptionTime,
        mayCreate);
    return PRESWriterHistoryDriver_finishAdd(code, failReason, METHOD_NAME);
}

// Unlike write and dispose, this also checks the source timestamp, after the send window and
// before the key hash. A key hash that had to be computed is handed back to the caller in its own
// handle.
int PRESWriterHistoryDriver_unregisterInstance(
    PRESWriterHistoryDriver *driver, int32_t *failReason, REDASequenceNumber *firstAvailableSnsOut,
    REDASequenceNumber *firstAvailableHistorySnsOut, WriterHistorySample **samplesOut, int32_t *countOut,
    int32_t *sessionIndicesOut, const unsigned char *relatedIdentity, const void *keySample,
    PRESInstanceHandle *keyHash, const QAVClockTime *sourceTimestamp, const QAVClockTime *receptionTime,
    int skipSendWindowCheck, REDAWorker *) {
    const char *const METHOD_NAME = "PRESWriterHistoryDriver_unregisterInstance";
    PRESWriterHistoryDriver_resetOutputs(samplesOut, countOut);
    if (!PRESWriterHistoryDriver_checkSendWindow(driver, failReason, METHOD_NAME, skipSendWindowCheck)) {
        return 0;
    }
    // The check may raise the time, so it works on a copy. The zero value is only a filler for a
    // missing timestamp: in that case the check is skipped and the history is given NULL, not
    // zero.
    QAVClockTime checked = sourceTimestamp != nullptr ? *sourceTimestamp : QAVClockTime_ZERO;
    if (sourceTimestamp != nullptr &&
        !PRESWriterHistoryDriver_checkSourceTimestamp(driver, failReason, METHOD_NAME, &checked)) {
        return 0;
    }
    PRESInstanceHandle scratch = PRES_INSTANCE_HANDLE_NIL;
    PRESInstanceHandle *handle = keyHash != nullptr ? keyHash : &scratch;
    // A handle that already carries a key hash is used as it is, without calling the type plug-in.
    // Otherwise the hash is computed into the handle, which is then marked valid so that the
    // caller can use it for later calls.
    if (PRESWriterHistoryDriver_isUncomputedHandle(handle)) {
        if (!PRESWriterHistoryDriver_computeKeyHash(driver, failReason, METHOD_NAME, &handle->keyHash,
                                                    keySample)) {
            return 0;
        }
        handle->isValid = 1;
    }
    const uint32_t noMasks[2] = {0, 0};
    // The final argument is 0, so the history may not create an instance just to unregister it. No
    // original writer information is passed for this kind.
    const int32_t code = driver->plugin->addSample(
        driver->plugin, countOut, samplesOut, sessionIndicesOut, firstAvailableSnsOut,
        firstAvailableHistorySnsOut, driver->_whHnd, WRITERHISTORY_SAMPLE_KIND_UNREGISTER, &handle->keyHash,
        sourceTimestamp != nullptr ? &checked : nullptr, -1, keySample, nullptr, noMasks, relatedIdentity,
        nullptr, receptionTime, 0);
    return PRESWriterHistoryDriver_finishAdd(code, failReason, METHOD_NAME);
}

// ---- instances ----

int PRESWriterHistoryDriver_registerInstance(PRESWriterHistoryDriver *driver, int32_t *failReason,
                                             PRESInstanceHandle *handleOut, const void *sample,
                                             const QAVClockTime *sourceTimestamp,
                                             const QAVClockTime *receptionTime, REDAWorker *) {
    // Nothing is written to the outside until the history has accepted the instance. The timestamp
    // is checked on a copy, the key hash is computed into a local, and handleOut is filled at the
    // end, so a failed registration leaves the caller's handle as it was.
    const char *const METHOD_NAME = "PRESWriterHistoryDriver_registerInstance";
    QAVClockTime checked = sourceTimestamp != nullptr ? *sourceTimestamp : QAVClockTime_ZERO;
    if (sourceTimestamp != nullptr &&
        !PRESWriterHistoryDriver_checkSourceTimestamp(driver, failReason, METHOD_NAME, &checked)) {
        return 0;
    }
    MIGKeyHash keyHash = PRES_INSTANCE_HANDLE_NIL.keyHash;
    if (!PRESWriterHistoryDriver_computeKeyHash(driver, failReason, METHOD_NAME, &keyHash, sample)) {
        return 0;
    }
    // The history gets the checked copy of the time, which may have been raised to the last
    // accepted one, and not the caller's original. The sample goes along so that the instance's
    // key can be serialized from it.
    const int32_t code =
        driver->plugin->registerInstance(driver->plugin, driver->_whHnd, &keyHash, sample,
                                         sourceTimestamp != nullptr ? &checked : nullptr, receptionTime);
    if (code != WRITERHISTORY_RETCODE_OK) {
        PRESWriterHistoryDriver_setFailReason(
            failReason, PRESWriterHistoryDriver_translateReturnCode(METHOD_NAME, code, "register_instance"));
        return 0;
    }
    // The length is set to 16 whatever the type plug-in left there. Handles are tested against
    // that length, as in the check for an uncomputed handle.
    handleOut->keyHash = keyHash;
    handleOut->keyHash.length = 16;
    handleOut->isValid = 1;
    return 1;
}

// Registers by a 16-octet handle instead of a sample. Reversing each group of four turns the
// handle into the key hash layout: a group 01 02 03 04 becomes 04 03 02 01. getKeyX applies the
// same reversal on the way back.
int PRESWriterHistoryDriver_registerInstanceX(PRESWriterHistoryDriver *driver, int32_t *failReason,
                                              PRESInstanceHandle *handleOut, const unsigned char *handle16,
                                              const QAVClockTime *sourceTimestamp,
                                              const QAVClockTime *receptionTime, REDAWorker *) {
    MIGKeyHash keyHash = {};
    PRESWriterHistoryDriver_reverseGroups(keyHash.value, handle16);
    keyHash.length = 16;
    // The handle is no sample of the type: the instance is registered without a serialized key
    // rather than have the type plug-in read a sample out of 16 octets.
    const int32_t code = driver->plugin->registerInstance(driver->plugin, driver->_whHnd, &keyHash, nullptr,
                                                          sourceTimestamp, receptionTime);
    if (code != WRITERHISTORY_RETCODE_OK) {
        PRESWriterHistoryDriver_setFailReason(
            failReason, PRESWriterHistoryDriver_translateReturnCode(
                            "PRESWriterHistoryDriver_registerInstanceX", code, "register_instance"));
        return 0;
    }
    // As with registration from a sample, the handle is filled only once the history has accepted
    // the instance.
    handleOut->keyHash = keyHash;
    handleOut->isValid = 1;
    return 1;
}

// handleOut holds the key hash to look for; it becomes the nil handle unless a registered
// instance has it.
static void PRESWriterHistoryDriver_findRegistered(PRESWriterHistoryDriver *driver, const char *methodName,
                                                   PRESInstanceHandle *handleOut) {
    // Marked valid up front because the hash is already in place. Each way of not finding a
    // registered instance below replaces the whole handle with nil, which clears the flag and the
    // hash together.
    handleOut->isValid = 1;
    WriterHistoryInstance *instance = nullptr;
    const int32_t code =
        driver->plugin->findInstance(driver->plugin, &instance, driver->_whHnd, &handleOut->keyHash, 1);
    if (code != WRITERHISTORY_RETCODE_OK) {
        *handleOut = PRES_INSTANCE_HANDLE_NIL;
        // An unreachable store the history reports itself, at most once a second.
        if (code != WRITERHISTORY_RETCODE_INSTANCE_NOT_FOUND && code != WRITERHISTORY_RETCODE_UNAVAILABLE) {
            PRESWriterHistoryDriver_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_FAILURE_s,
                                        "find_instance");
        }
        return;
    }
    // The history can still hold an instance that has been unregistered. For a lookup that is the
    // same as not finding it, and it is not logged, since asking for an unknown instance is a
    // normal question.
    if (instance == nullptr || !instance->registered) {
        *handleOut = PRES_INSTANCE_HANDLE_NIL;
    }
}

void PRESWriterHistoryDriver_lookupInstance(PRESWriterHistoryDriver *driver, const void *sample,
                                            PRESInstanceHandle *handleOut) {
    const char *const METHOD_NAME = "PRESWriterHistoryDriver_lookupInstance";
    if (driver->typePlugin->instanceToKeyHash == nullptr ||
        !driver->typePlugin->instanceToKeyHash(driver->typePluginEndpointData, &handleOut->keyHash, sample)) {
        PRESWriterHistoryDriver_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s,
                                    "instanceToKeyHash");
        return;
    }
    // The hash was computed straight into handleOut, which now serves as the search key as well as
    // the result.
    PRESWriterHistoryDriver_findRegistered(driver, METHOD_NAME, handleOut);
}

// The same lookup for a caller that holds a 16-octet handle. The hash comes from reversing its
// groups, so the type plug-in is not involved and there is no step that can fail before the
// search.
void PRESWriterHistoryDriver_lookupInstanceX(PRESWriterHistoryDriver *driver, const unsigned char *handle16,
                                             PRESInstanceHandle *handleOut) {
    PRESWriterHistoryDriver_reverseGroups(handleOut->keyHash.value, handle16);
    handleOut->keyHash.length = 16;
    PRESWriterHistoryDriver_findRegistered(driver, "PRESWriterHistoryDriver_lookupInstanceX", handleOut);
}

// The registered instance of a key hash, or NULL with the failure reason set.
static WriterHistoryInstance *PRESWriterHistoryDriver_findForKey(PRESWriterHistoryDriver *driver,
                                                                 int32_t *failReason, const char *methodName,
                                                                 const PRESInstanceHandle *keyHash) {
    WriterHistoryInstance *instance = nullptr;
    const int32_t code =
        driver->plugin->findInstance(driver->plugin, &instance, driver->_whHnd, &keyHash->keyHash, 1);
    if (code != WRITERHISTORY_RETCODE_OK) {
        PRESWriterHistoryDriver_setFailReason(
            failReason, PRESWriterHistoryDriver_translateReturnCode(methodName, code, "find_instance"));
        return nullptr;
    }
    // The history may answer OK and still have nothing usable: no instance, or one that is no
    // longer registered. Both get the not-found reason, so callers need to test only for NULL.
    // Unlike findRegistered, this path logs a warning, as the caller claimed to know the instance.
    if (instance == nullptr || !instance->registered) {
        PRESWriterHistoryDriver_log(QAVLog_LEVEL_WARNING, methodName, &QAVLOG_ANY_FAILURE_s,
                                    "instance not found");
        PRESWriterHistoryDriver_setFailReason(failReason, PRES_WRITER_HISTORY_DRIVER_FAIL_INSTANCE_NOT_FOUND);
        return nullptr;
    }
    // The instance remains the history's. The callers here only read its key and neither change
    // nor release it.
    return instance;
}

// The key is rebuilt from the serialized copy kept with the instance, not from a stored sample, so
// it does not depend on samples still being in the history.
int PRESWriterHistoryDriver_getKey(PRESWriterHistoryDriver *driver, int32_t *failReason, void *keySampleOut,
                                   const PRESInstanceHandle *keyHash) {
    const char *const METHOD_NAME = "PRESWriterHistoryDriver_getKey";
    WriterHistoryInstance *instance =
        PRESWriterHistoryDriver_findForKey(driver, failReason, METHOD_NAME, keyHash);
    if (instance == nullptr) {
        return 0;
    }
    // A local stream is used, so the driver's shared stream is not disturbed. Little endian
    // matches initializeInstance, which serializes instance keys in that order whatever byte order
    // the samples have.
    QAVCdrStream stream{};
    QAVCdrStream_setByteOrder(&stream, QAVCdr_LITTLE_ENDIAN);
    // The first encapsulation's copy is the one read. An instance without it can't give back its
    // key and ends in the deserialize failure below; an instance registered by handle alone, for
    // example, had no sample to serialize a key from.
    bool ok = instance->keyData != nullptr && instance->keyData[0].pointer != nullptr;
    if (ok) {
        QAVCdrStream_setBuffer(&stream, instance->keyData[0].pointer, instance->keyData[0].length);
        const PRESTypePlugin *type = driver->typePlugin;
        // The type's direct conversion from a serialized sample to a key is preferred.
        // deserializeKey is the fallback, and a type with neither function fails the call.
        if (type->serializedSampleToKey != nullptr) {
            ok = type->serializedSampleToKey(driver->typePluginEndpointData, keySampleOut, &stream, 1, 1,
                                             driver->property.typePluginQos) != 0;
        } else if (type->deserializeKey != nullptr) {
            // deserializeKey takes the address of a sample pointer. Passing the address of a local
            // keeps the caller's own pointer out of reach, while the octets still land in the
            // caller's sample.
            void *sample = keySampleOut;
            void *auxiliary = nullptr;
            ok = type->deserializeKey(driver->typePluginEndpointData, &sample, &auxiliary, &stream, 1, 1,
                                      driver->property.typePluginQos) != 0;
        } else {
            ok = false;
        }
    }
    if (!ok) {
        PRESWriterHistoryDriver_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "deserializeKey");
        PRESWriterHistoryDriver_setFailReason(failReason, PRES_WRITER_HISTORY_DRIVER_FAIL_DESERIALIZE_KEY);
        return 0;
    }
    return 1;
}

// Reversing groups of four twice gives the original back, so an instance registered through
// registerInstanceX returns the same 16 octets here. No deserialization takes place, so this also
// works for instances that have no serialized key.
int PRESWriterHistoryDriver_getKeyX(PRESWriterHistoryDriver *driver, int32_t *failReason,
                                    unsigned char *handle16Out, const PRESInstanceHandle *keyHash) {
    WriterHistoryInstance *instance =
        PRESWriterHistoryDriver_findForKey(driver, failReason, "PRESWriterHistoryDriver_getKeyX", keyHash);
    if (instance == nullptr) {
        return 0;
    }
    PRESWriterHistoryDriver_reverseGroups(handle16Out, instance->keyHash.value);
    return 1;
}

// Gives a loaned sample back to the history. There is no result to return, so a failure is only
// passed through the code translation and its reason dropped.
void PRESWriterHistoryDriver_finish(PRESWriterHistoryDriver *driver, WriterHistorySample *sample,
                                    const QAVClockTime *now, REDAWorker *worker) {
    int32_t unblockNeeded = 0;
    const int32_t code =
        driver->plugin->returnSampleLoan(driver->plugin, &unblockNeeded, driver->_whHnd, sample, now);
    if (code != WRITERHISTORY_RETCODE_OK) {
        PRESWriterHistoryDriver_translateReturnCode("PRESWriterHistoryDriver_finish", code,
                                                    "return_sample_loan");
        return;
    }
    // Returning a loan can free what a blocked request is waiting for, and the history says so
    // through unblockNeeded. The requests are serviced after the loan is back, and not at all when
    // the return failed.
    if (unblockNeeded) {
        PRESWriterHistoryDriver_serviceUnblockRequests(driver, worker);
    }
}

// ---- coherent sets ----

void PRESWriterHistoryDriver_beginCoherentChanges(PRESWriterHistoryDriver *driver) {
    const int32_t code = driver->plugin->beginCoherentChanges(driver->plugin, driver->_whHnd);
    if (code != WRITERHISTORY_RETCODE_OK) {
        PRESWriterHistoryDriver_translateReturnCode("PRESWriterHistoryDriver_beginCoherentChanges", code,
                                                    "begin_coherent_changes");
    }
    driver->inCoherentSet = 1;
}

// Ends the set by adding a marker sample of its own kind. With batching the marker goes into the
// open batch and the batch is flushed; without it the marker is added to the history directly.
int PRESWriterHistoryDriver_endCoherentChanges(PRESWriterHistoryDriver *driver, int32_t *failReason,
                                               WriterHistorySample **samplesOut, int32_t *countOut,
                                               int32_t *sessionIndicesOut) {
    const char *const METHOD_NAME = "PRESWriterHistoryDriver_endCoherentChanges";
    PRESWriterHistoryDriver_resetOutputs(samplesOut, countOut);
    // The marker has to be in the batch before the flush, or the batch would go out without the
    // end of the set. If it can't be serialized, nothing is flushed and the call fails.
    if (driver->property.batchEnable) {
        int32_t flushNeeded = 0;
        if (!PRESWriterHistoryDriver_serializeSampleInBatch(
                driver, failReason, &flushNeeded, WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET, -1, nullptr,
                nullptr, nullptr, nullptr, nullptr, nullptr)) {
            PRESWriterHistoryDriver_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s,
                                        "error serializing end coherent change");
            return 0;
        }
        return PRESWriterHistoryDriver_flush(driver, failReason, nullptr, nullptr, samplesOut, countOut,
                                             sessionIndicesOut, nullptr, 1, nullptr);
    }
    const uint32_t noMasks[2] = {0, 0};
    // The marker belongs to no instance, hence the NULL key hash and no permission to create one.
    // It also has no sample, timestamps, cookie or writer information.
    const int32_t code =
        driver->plugin->addSample(driver->plugin, countOut, samplesOut, sessionIndicesOut, nullptr, nullptr,
                                  driver->_whHnd, WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET, nullptr,
                                  nullptr, -1, nullptr, nullptr, noMasks, nullptr, nullptr, nullptr, 0);
    // Ending a set in which nothing was written is not an error: the history reports it with a
    // code of its own, which is treated like OK.
    if (code != WRITERHISTORY_RETCODE_OK && code != WRITERHISTORY_RETCODE_EMPTY_COHERENT_SET) {
        PRESWriterHistoryDriver_setFailReason(
            failReason, PRESWriterHistoryDriver_translateReturnCode(METHOD_NAME, code, "add_sample"));
        return 0;
    }
    // Cleared only after the history has accepted the end. The failure return above leaves the
    // flag set, so the writer still counts as being inside the set.
    driver->inCoherentSet = 0;
    return 1;
}

// masks must hold two words: the first is the filtered-out mask, the second the pending mask. Both
// replace what the sample had instead of being merged into it.
void PRESWriterHistoryDriver_setSampleFilterMasks(PRESWriterHistoryDriver *, WriterHistorySample *sample,
                                                  const uint32_t *masks) {
    PRESWriterHistoryDriver_filteredOutMask(sample) = masks[0];
    PRESWriterHistoryDriver_pendingMask(sample) = masks[1];
}

// ---- serialization callbacks ----

bool PRESWriterHistoryDriver_copyInstanceKey(QAVCdrStream *stream, const WriterHistoryInstance *instance,
                                             int32_t encapsulationIndex) {
    // A negative index is expected input: encapsulationIndex returns -1 for an id the writer
    // doesn't have, and that lookup is passed in directly. The index has no upper check here, so
    // it must be below the writer's encapsulation count.
    if (instance == nullptr || instance->keyData == nullptr || encapsulationIndex < 0 ||
        instance->keyData[encapsulationIndex].pointer == nullptr ||
        instance->keyData[encapsulationIndex].length < 0) {
        return false;
    }
    const WriterHistoryBuffer &key = instance->keyData[encapsulationIndex];
    // Copying as octets means no swapping and no alignment, so the key keeps the exact layout it
    // was serialized in, whatever byte order the target stream is set to.
    return QAVCdrStream_serializePrimitiveArray(stream, key.pointer, key.length, QAVCdr_OCTET_KIND) != 0;
}

// Re-initialization of a sample already filled: only its inline QoS is cut back to the trim
// position, with a new sentinel there.
static int32_t PRESWriterHistoryDriver_reinitializeSample(PRESWriterHistoryDriver *driver,
                                                          WriterHistorySample *sample) {
    // A sample that never got inline QoS has nothing to cut back, and that is success.
    if (sample->inlineQos == nullptr || sample->inlineQosPool == nullptr) {
        return 0;
    }
    // The parameter stream is shared by the samples of a session and may point at another sample's
    // buffer by now. It is aimed at this sample again, with the byte order taken from the flags
    // stored when the sample was first filled.
    QAVCdrStream *stream = &driver->parameterStream[sample->sessionIndex];
    QAVCdrStream_setBuffer(stream, sample->inlineQos,
                           REDAFastBufferPool_getBufferSize(sample->inlineQosPool));
    QAVCdrStream_setByteOrder(stream, (sample->flags & 0x1) ? QAVCdr_LITTLE_ENDIAN : QAVCdr_BIG_ENDIAN);
    sample->inlineQosStream = stream;
    // A trim position of -1 means that no cut was asked for. The inline QoS then stays at its
    // present length and only the stream has been set up again.
    const int32_t trim = sample->trimPosition;
    if (trim == -1) {
        return 0;
    }
    // The new sentinel starts 16 octets before the trim position and is 4 octets long. With a trim
    // position of 40 it stands at offset 24, and the inline QoS length becomes 28, which is 40
    // less 12.
    sample->sentinelOffset = trim - 16;
    if (!QAVCdrStream_setCurrentPositionOffset(stream, sample->sentinelOffset) ||
        !QAVCdrStream_serializeUnsignedShort(stream, QAVCdr_PID_SENTINEL) ||
        !QAVCdrStream_serializeUnsignedShort(stream, 1)) {
        PRESWriterHistoryDriver_log(QAVLog_LEVEL_ERROR, "PRESWriterHistoryDriver_initializeSample",
                                    &QAVLOG_ANY_FAILURE_s, "serialize sentinel");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    sample->inlineQosLength = trim - 12;
    // Resetting the position makes the cut happen once. Another re-initialization finds -1 and
    // leaves the list alone.
    sample->trimPosition = -1;
    return 0;
}

// The payload padded with cleared octets to a multiple of 4 from the stream's alignment origin.
// A payload that already ends aligned (most do) needs no call: the padding would be none.
static bool PRESWriterHistoryDriver_padPayload(QAVCdrStream *stream) {
    // The distance is measured from the alignment origin and not from the start of the buffer.
    // After 13 octets the low two bits are 01, so three cleared octets follow and the payload ends
    // at 16; after 16 octets no call is made.
    return ((stream->currentPosition - stream->alignmentOrigin) & 3) == 0 ||
           QAVCdrStream_alignClearing(stream, 4) != 0;
}

// Fills one buffer for each encapsulation the writer offers, in one of three ways: only the
// encapsulation header for a batch, the instance's stored key when flag 0x8 is set, otherwise the
// user's sample. The first failure ends the loop, and encapsulations already done keep their
// contents.
static int32_t PRESWriterHistoryDriver_serializePayload(PRESWriterHistoryDriver *driver,
                                                        WriterHistorySample *sample,
                                                        WriterHistoryInstance *instance,
                                                        const void *userSample, uint32_t flags) {
    const char *const METHOD_NAME = "PRESWriterHistoryDriver_initializeSample";
    QAVCdrStream *stream = driver->stream;
    void *qos = driver->property.typePluginQos;
    for (int32_t i = 0; i < driver->encapsulationCount; ++i) {
        // A sample need not have storage for each encapsulation. One without a buffer is skipped
        // and is no failure.
        WriterHistorySampleData *data =
            sample->serializedData != nullptr ? &sample->serializedData[i] : nullptr;
        if (data == nullptr || data->buffer.pointer == nullptr) {
            continue;
        }
        const uint16_t id = driver->encapsulations[i].encapsulationId;
        // buffer.length has two meanings here: on entry it is the room available, and after
        // serialization it is overwritten with the octets used. It must hold the full room again
        // before the buffer is filled anew.
        QAVCdrStream_setBuffer(stream, data->buffer.pointer, data->buffer.length);
        QAVCdrStream_setByteOrder(stream, (flags & 0x1) ? QAVCdr_LITTLE_ENDIAN : QAVCdr_BIG_ENDIAN);
        // A batch starts with just the encapsulation header: the plug-in is called with no sample,
        // with the header switched on and the body switched off. The samples themselves are added
        // later, behind the length recorded here.
        if (sample->kind == WRITERHISTORY_SAMPLE_KIND_BATCH) {
            if (driver->typePlugin->serialize == nullptr ||
                !driver->typePlugin->serialize(driver->typePluginEndpointData, nullptr, stream, 1, id, 0,
                                               qos)) {
                PRESWriterHistoryDriver_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s,
                                            "serialize encapsulation header");
                return WRITERHISTORY_RETCODE_ERROR;
            }
            // The id is also noted per encapsulation in the batch status, where that array exists.
            if (sample->batchStatus != nullptr && sample->batchStatus->encapsulationKinds != nullptr) {
                sample->batchStatus->encapsulationKinds[i] = id;
            }
            data->buffer.length = QAVCdrStream_getCurrentPositionOffset(stream);
            if (sample->batchSampleInfo != nullptr) {
                sample->batchSampleInfo[i].length = 4;  // the length word written when the batch closes
            }
            continue;
        }
        // The key comes ready-made from the instance, already serialized for this encapsulation,
        // so the type plug-in isn't called and the user's sample isn't read.
        if (flags & 0x8) {
            if (!PRESWriterHistoryDriver_copyInstanceKey(stream, instance, i)) {
                PRESWriterHistoryDriver_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s,
                                            "serialize key");
                return WRITERHISTORY_RETCODE_ERROR;
            }
            if (!PRESWriterHistoryDriver_padPayload(stream)) {
                PRESWriterHistoryDriver_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "align");
                return WRITERHISTORY_RETCODE_ERROR;
            }
            // Only the key is sent: octets past it are none of the sample's.
            data->buffer.length = QAVCdrStream_getCurrentPositionOffset(stream);
            continue;
        }
        if (driver->encapsulations[i].getMode != 0) {
            continue;  // serialized on demand
        }
        // A plug-in that refuses a sample mostly says why (a length above its limit): then that
        // line is the only one, here and in every layer above.
        const uint32_t linesBefore = QAVLog_getThreadMessageCount();
        if (driver->typePlugin->serialize == nullptr ||
            !driver->typePlugin->serialize(driver->typePluginEndpointData, userSample, stream, 1, id, 1,
                                           qos)) {
            if (QAVLog_getThreadMessageCount() == linesBefore) {
                PRESWriterHistoryDriver_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s,
                                            "serialize");
            }
            // This code differs from the general error returned elsewhere in this function, so the
            // layers above can tell a sample the type refused from a fault in the driver.
            return WRITERHISTORY_RETCODE_SAMPLE_NOT_SERIALIZED;
        }
        // Only the pointer is kept, not a copy of the sample. The const is cast away because the
        // field is a plain pointer; nothing in this function writes through it.
        sample->userSample = const_cast<void *>(userSample);
        if (!PRESWriterHistoryDriver_padPayload(stream)) {
            PRESWriterHistoryDriver_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "align");
            return WRITERHISTORY_RETCODE_ERROR;
        }
        data->buffer.length = QAVCdrStream_getCurrentPositionOffset(stream);
    }
    return 0;
}

// A parameter header (id and length field in the list's byte order) with valueLength octets
// reserved behind it; NULL when the header and the value do not fit. For the parameters whose
// value has a fixed size and needs no padding: the key hash every write of a keyed type
// carries, the status info and the sentinel. Written in place, they skip the general frame's
// window, padding and length patch, the same octets at a fraction of the cost.
static inline void PRESWriterHistoryDriver_storeParameterHeader(unsigned char *header, uint16_t id,
                                                                uint16_t lengthField, bool bigEndian) {
    // The two halves swap places with the byte order. For id 0x70 and length 16, big endian gives
    // 00 70 00 10 and little endian gives 70 00 10 00. Setting single octets also spares any need
    // for an aligned address.
    header[bigEndian ? 0 : 1] = (unsigned char)(id >> 8);
    header[bigEndian ? 1 : 0] = (unsigned char)id;
    header[bigEndian ? 2 : 3] = (unsigned char)(lengthField >> 8);
    header[bigEndian ? 3 : 2] = (unsigned char)lengthField;
}

static char *PRESWriterHistoryDriver_putParameterHeader(QAVCdrStream *stream, uint16_t id,
                                                        uint16_t lengthField, int32_t valueLength) {
    // The check covers header and value together, so nothing is written when either would not fit.
    // A parameter with a 16-octet value needs 20 octets left. lengthField is separate from
    // valueLength because the sentinel announces 1 but has no value.
    const int64_t left = (stream->buffer + stream->bufferLength) - stream->currentPosition;
    if (left < 4 + (int64_t)valueLength) {
        return nullptr;
    }
    PRESWriterHistoryDriver_storeParameterHeader(reinterpret_cast<unsigned char *>(stream->currentPosition),
                                                 id, lengthField, stream->byteOrder == QAVCdr_BIG_ENDIAN);
    // The position moves past the value before the value exists. The caller must therefore fill
    // all valueLength octets at the returned address, or the buffer's old contents would be sent.
    stream->currentPosition += 4 + valueLength;
    return stream->currentPosition - valueLength;
}

static bool PRESWriterHistoryDriver_putKeyHash(QAVCdrStream *stream, const MIGKeyHash *keyHash) {
    char *value = PRESWriterHistoryDriver_putParameterHeader(stream, MIG_PID_KEY_HASH, QAVCdr_KEY_HASH_SIZE,
                                                             QAVCdr_KEY_HASH_SIZE);
    if (value == nullptr) {
        return false;
    }
    memcpy(value, keyHash->value, QAVCdr_KEY_HASH_SIZE);
    return true;
}

// The inline QoS of nearly every write of a keyed type: the key hash parameter and the sentinel,
// written in one pass where the framed steps below would check room and move the stream three
// times. The caller has checked the room. The stream and the sample end as those steps leave them.
constexpr int32_t PRES_WRITER_HISTORY_DRIVER_KEY_HASH_QOS_LENGTH = 4 + QAVCdr_KEY_HASH_SIZE + 4;

static void PRESWriterHistoryDriver_putKeyHashAndSentinel(QAVCdrStream *stream, WriterHistorySample *sample) {
    // Counts on the stream standing at the very start of the buffer, because the offsets stored at
    // the end are constants and not read from the stream. With a 16-octet hash the sentinel stands
    // at offset 20 and the list is 24 octets long.
    unsigned char *octets = reinterpret_cast<unsigned char *>(stream->currentPosition);
    const bool bigEndian = stream->byteOrder == QAVCdr_BIG_ENDIAN;
    PRESWriterHistoryDriver_storeParameterHeader(octets, MIG_PID_KEY_HASH, QAVCdr_KEY_HASH_SIZE, bigEndian);
    memcpy(octets + 4, sample->keyHash.value, QAVCdr_KEY_HASH_SIZE);
    // The sentinel's length field is 1; readers skip the sentinel without reading it.
    PRESWriterHistoryDriver_storeParameterHeader(octets + 4 + QAVCdr_KEY_HASH_SIZE, QAVCdr_PID_SENTINEL, 1,
                                                 bigEndian);
    stream->currentPosition += PRES_WRITER_HISTORY_DRIVER_KEY_HASH_QOS_LENGTH;
    sample->sentinelOffset = 4 + QAVCdr_KEY_HASH_SIZE;
    sample->inlineQosLength = PRES_WRITER_HISTORY_DRIVER_KEY_HASH_QOS_LENGTH;
}

// Most significant octet first in either byte order, so the flag bits stand in the last octet.
static bool PRESWriterHistoryDriver_putStatusInfo(QAVCdrStream *stream, uint32_t statusInfo) {
    unsigned char *value = reinterpret_cast<unsigned char *>(
        PRESWriterHistoryDriver_putParameterHeader(stream, MIG_PID_STATUS_INFO, 4, 4));
    if (value == nullptr) {
        return false;
    }
    // The value is shifted out by hand instead of going through the stream, which would follow the
    // stream's byte order. A status of 3, for instance, is written as 00 00 00 03 in both orders.
    value[0] = (unsigned char)(statusInfo >> 24);
    value[1] = (unsigned char)(statusInfo >> 16);
    value[2] = (unsigned char)(statusInfo >> 8);
    value[3] = (unsigned char)statusInfo;
    return true;
}

// A parameter whose value needs the general frame. false (logged) on failure.
static bool PRESWriterHistoryDriver_putFramedParameter(PRESWriterHistoryDriver *driver, QAVCdrStream *stream,
                                                       const void *value,
                                                       QAVCdrStreamParameterValueWriter writer, uint16_t id,
                                                       const char *step) {
    // Serves the original writer information and the coherent set's number, whose values are
    // written by a function. The step text is only for the log line, which names the parameter
    // that failed.
    if (!QAVCdrStream_serializeParameter(stream, value, writer, id, 0, 1, 1, driver->typePluginEndpointData,
                                         driver->property.typePluginQos)) {
        PRESWriterHistoryDriver_log(QAVLog_LEVEL_ERROR, "PRESWriterHistoryDriver_initializeSample",
                                    &QAVLOG_ANY_FAILURE_s, step);
        return false;
    }
    return true;
}

// Decides which parameters the sample needs, gets a buffer if there is at least one, and writes
// the list and its sentinel. It reads statusInfo, keyHash and coherentSetSn from the sample, so
// these must be set before the call.
static int32_t PRESWriterHistoryDriver_serializeInlineQos(PRESWriterHistoryDriver *driver,
                                                          WriterHistorySample *sample,
                                                          const MIGOriginalWriterInfo *originalWriterInfo,
                                                          uint32_t *flags) {
    const char *const METHOD_NAME = "PRESWriterHistoryDriver_initializeSample";
    const int32_t kind = sample->kind;
    // A sample belongs to a coherent set exactly when its set number is something other than the
    // unknown one.
    const bool coherent =
        REDASequenceNumber_compare(&sample->coherentSetSn, &REDA_SEQUENCE_NUMBER_UNKNOWN) != 0;
    const bool dispose =
        kind == WRITERHISTORY_SAMPLE_KIND_DISPOSE || kind == WRITERHISTORY_SAMPLE_KIND_DISPOSE_UNREGISTER;
    // Writes and disposes each have their own switch for leaving the key hash out. An unregister
    // of a keyed type carries it regardless of both, and an unkeyed type does not carry it at all.
    const bool keyHash =
        driver->keyKind != PRES_TYPEPLUGIN_NO_KEY &&
        ((kind == WRITERHISTORY_SAMPLE_KIND_WRITE && !driver->property.disableInlineKeyHash) ||
         (dispose && !driver->property.disableInlineKeyHashInDispose) ||
         kind == WRITERHISTORY_SAMPLE_KIND_UNREGISTER);
    // With nothing to say, no buffer is taken from the pool and flag 0x2 stays clear, so the
    // sample goes without inline QoS and without even a sentinel.
    if (originalWriterInfo == nullptr && !coherent && !keyHash && sample->statusInfo == 0) {
        return 0;
    }
    // A sample that already has a buffer keeps it; the pool is asked only for the first one. This
    // way a sample filled again doesn't lose track of the buffer it holds.
    if (sample->inlineQos == nullptr) {
        if (sample->inlineQosPool != nullptr) {
            sample->inlineQos = static_cast<char *>(REDAFastBufferPool_getBuffer(sample->inlineQosPool));
        }
        if (sample->inlineQos == nullptr) {
            PRESWriterHistoryDriver_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_GET_FAILURE_s,
                                        "inline QoS buffer");
            return WRITERHISTORY_RETCODE_ERROR;
        }
    }
    // There is one parameter stream per session, and the sample only keeps a pointer to it.
    // Initializing the next sample of the same session with inline QoS aims that stream elsewhere,
    // so the stream describes this sample only until then.
    QAVCdrStream *stream = &driver->parameterStream[sample->sessionIndex];
    const int32_t bufferLength = REDAFastBufferPool_getBufferSize(sample->inlineQosPool);
    QAVCdrStream_setBuffer(stream, sample->inlineQos, bufferLength);
    // The session's stream gets its byte order only here (and at creation, and in a
    // re-initialization), always through the setter: an equal one leaves its fields as they are.
    const uint8_t byteOrder = (*flags & 0x1) ? QAVCdr_LITTLE_ENDIAN : QAVCdr_BIG_ENDIAN;
    if (stream->byteOrder != byteOrder) {
        QAVCdrStream_setByteOrder(stream, byteOrder);
    }
    sample->inlineQosStream = stream;
    *flags |= 0x2;
    // The short path applies only when the key hash is the sole parameter. A writer information, a
    // coherent set or a status would have to stand in the list too, and too small a buffer goes
    // through the steps below, which check the room and report the failure.
    if (originalWriterInfo == nullptr && !coherent && keyHash && sample->statusInfo == 0 &&
        bufferLength >= PRES_WRITER_HISTORY_DRIVER_KEY_HASH_QOS_LENGTH) {
        PRESWriterHistoryDriver_putKeyHashAndSentinel(stream, sample);
        return 0;
    }
    // Kept at 0 while the parameters are being written, so a step that fails leaves a length of 0
    // and not that of a half-written list.
    sample->inlineQosLength = 0;

    // In this order; every parameter ends on a multiple of 4 octets.
    if (originalWriterInfo != nullptr &&
        !PRESWriterHistoryDriver_putFramedParameter(
            driver, stream, originalWriterInfo, MIGOriginalWriterInfo_serialize, MIG_PID_ORIGINAL_WRITER_INFO,
            "serialize original writer info")) {
        return WRITERHISTORY_RETCODE_ERROR;
    }
    if (coherent && !PRESWriterHistoryDriver_putFramedParameter(driver, stream, &sample->coherentSetSn,
                                                                DISCBuiltin_serializeDuration, 0x56,
                                                                "serialize coherent set")) {
        return WRITERHISTORY_RETCODE_ERROR;
    }
    if (keyHash && !PRESWriterHistoryDriver_putKeyHash(stream, &sample->keyHash)) {
        PRESWriterHistoryDriver_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s,
                                    "serialize key hash");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    if (sample->statusInfo != 0 && !PRESWriterHistoryDriver_putStatusInfo(stream, sample->statusInfo)) {
        PRESWriterHistoryDriver_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s,
                                    "serialize status info");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    // The sentinel's length field is 1; readers skip the sentinel without reading it.
    sample->sentinelOffset = QAVCdrStream_getCurrentPositionOffset(stream);
    sample->inlineQosLength = sample->sentinelOffset;
    if (PRESWriterHistoryDriver_putParameterHeader(stream, QAVCdr_PID_SENTINEL, 1, 0) == nullptr) {
        PRESWriterHistoryDriver_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s,
                                    "serialize sentinel");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    sample->inlineQosLength += 4;
    return 0;
}

// Called by the history to fill a sample. The kind decides flags and status, the payload is
// serialized next, and the inline QoS comes last since it depends on the status set here. With
// complete at 0 the payload is left alone and only the inline QoS is cut back.
int32_t PRESWriterHistoryDriver_initializeSample(WriterHistoryCallbacks *callbacks,
                                                 WriterHistorySample *sample, WriterHistoryInstance *instance,
                                                 int32_t complete, int32_t byteOrder,
                                                 const void *originalWriterInfo, const void *userSample) {
    PRESWriterHistoryDriver *driver = PRESWriterHistoryDriver_of(callbacks);
    // A reader that cannot turn the key hash back into the key learns the instance only from the
    // serialized key: then disposes and unregisters carry it, whatever the writer's switch says.
    const bool keyInDispose = !driver->property.disableSerializeKeyInDispose || driver->keyHashIsDigest;
    // The bits as this code uses them: 0x1 little endian, 0x2 inline QoS present, 0x4 data
    // payload, 0x8 key-only payload. A sample has at most one of 0x4 and 0x8.
    uint32_t flags = 0;
    uint32_t status = 0;
    switch (sample->kind) {
        case WRITERHISTORY_SAMPLE_KIND_WRITE:
            flags = 0x4;
            break;
        case WRITERHISTORY_SAMPLE_KIND_UNREGISTER:
            status = MIG_STATUS_INFO_UNREGISTERED;
            // The writer's switch for keys in disposes has no say here: an unregister carries the
            // serialized key only when the key hash is a digest. Otherwise the key hash in the
            // inline QoS identifies the instance.
            flags = driver->keyHashIsDigest ? 0x8 : 0;
            break;
        case WRITERHISTORY_SAMPLE_KIND_DISPOSE:
            status = MIG_STATUS_INFO_DISPOSED;
            flags = keyInDispose ? 0x8 : 0;
            break;
        case WRITERHISTORY_SAMPLE_KIND_DISPOSE_UNREGISTER:
            status = MIG_STATUS_INFO_DISPOSED | MIG_STATUS_INFO_UNREGISTERED;
            flags = keyInDispose ? 0x8 : 0;
            break;
        // The end marker has neither payload nor status. Its only possible inline QoS is the
        // coherent set's number, plus original writer information if some was given.
        case WRITERHISTORY_SAMPLE_KIND_END_COHERENT_SET:
            break;
        case WRITERHISTORY_SAMPLE_KIND_BATCH:
            // The batch's virtual sequence number is copied into its status, where a status
            // exists. A batch sets neither the data flag nor the key flag here.
            if (sample->batchStatus != nullptr) {
                sample->batchStatus->virtualSn = sample->virtualSn;
            }
            break;
        default:
            // An unknown kind is turned away before any field of the sample has been changed.
            PRESWriterHistoryDriver_log(QAVLog_LEVEL_ERROR, "PRESWriterHistoryDriver_initializeSample",
                                        &QAVLOG_PRECONDITION_FAILURE);
            return WRITERHISTORY_RETCODE_PRECONDITION_NOT_MET;
    }
    // These fields are set on a first fill and on a re-initialization alike. The status has to be
    // in the sample before the inline QoS is serialized, which reads it from there.
    sample->instance = instance;
    sample->statusInfo = status;
    sample->driverWords[0] = 0;
    sample->driverWords[1] = 0;
    if (!complete) {
        return PRESWriterHistoryDriver_reinitializeSample(driver, sample);
    }

    // Both -1, meaning that the caller left the choice open, and 1 select little endian; other
    // values select big endian. The bit must be set before serialization, because the payload and
    // the inline QoS both take their byte order from it.
    if (byteOrder == -1 || byteOrder == 1) {
        flags |= 0x1;
    }
    sample->trimPosition = -1;
    sample->inlineQosStream = nullptr;
    sample->driverWords2[0] = 0;
    sample->driverWords2[1] = 0;
    // A payload is written for a write that has a sample, for a kind that sends its key, and for a
    // batch, which needs its encapsulation header.
    if ((sample->kind == WRITERHISTORY_SAMPLE_KIND_WRITE && userSample != nullptr) || (flags & 0x8) ||
        sample->kind == WRITERHISTORY_SAMPLE_KIND_BATCH) {
        const int32_t code =
            PRESWriterHistoryDriver_serializePayload(driver, sample, instance, userSample, flags);
        if (code != 0) {
            return code;
        }
    } else if (sample->serializedData != nullptr) {
        // Nothing is serialized for this sample, so the lengths are set to 0. Otherwise the room
        // or an earlier sample's length would still stand there and pass for payload.
        for (int32_t i = 0; i < driver->encapsulationCount; ++i) {
            sample->serializedData[i].buffer.length = 0;
        }
    }
    // The flags go in by address, since the inline QoS step adds 0x2 when it writes a list. They
    // are therefore stored in the sample only afterwards. A payload failure has returned before
    // this point and leaves the sample's earlier flags in place.
    const int32_t code = PRESWriterHistoryDriver_serializeInlineQos(
        driver, sample, static_cast<const MIGOriginalWriterInfo *>(originalWriterInfo), &flags);
    sample->flags = flags;
    return code;
}

// Serializes the key once per encapsulation into the instance's own buffers. Disposes and
// unregisters that carry a key copy it from there, and getKey reads it back, so neither needs the
// sample the instance was registered with.
int32_t PRESWriterHistoryDriver_initializeInstance(WriterHistoryCallbacks *callbacks,
                                                   WriterHistoryInstance *instance, int32_t serializeKey,
                                                   const void *sample) {
    PRESWriterHistoryDriver *driver = PRESWriterHistoryDriver_of(callbacks);
    // For a user key the copy is kept whatever the writer's switch says, because a digest key hash
    // forces disposes to carry the key even with the switch off. For a GUID key the switch
    // decides.
    const bool keyed =
        driver->keyKind == PRES_TYPEPLUGIN_USER_KEY ||
        (driver->keyKind == PRES_TYPEPLUGIN_GUID_KEY && !driver->property.disableSerializeKeyInDispose);
    // These are reasons to store no key, not failures. A registration by handle arrives here
    // without a sample and ends this way.
    if (!serializeKey || sample == nullptr || !keyed || instance->keyData == nullptr) {
        return 0;
    }
    for (int32_t i = 0; i < driver->encapsulationCount; ++i) {
        WriterHistoryBuffer *key = &instance->keyData[i];
        if (key->pointer == nullptr) {
            continue;
        }
        QAVCdrStream stream{};
        QAVCdrStream_setByteOrder(&stream, QAVCdr_LITTLE_ENDIAN);
        // The room comes from the writer's maximum key size for this encapsulation, not from
        // key->length, which holds the used length of an earlier key.
        QAVCdrStream_setBuffer(&stream, key->pointer, driver->maxKeySizes[i].size);
        if (driver->typePlugin->serializeKey == nullptr ||
            !driver->typePlugin->serializeKey(driver->typePluginEndpointData, sample, &stream, 1,
                                              driver->encapsulations[i].encapsulationId, 1,
                                              driver->property.typePluginQos)) {
            PRESWriterHistoryDriver_log(QAVLog_LEVEL_ERROR, "PRESWriterHistoryDriver_initializeInstance",
                                        &QAVLOG_ANY_FAILURE_s, "serializeKey");
            return WRITERHISTORY_RETCODE_ERROR;
        }
        // Set only after success, and from here on it is the number of octets that copyInstanceKey
        // copies into a payload.
        key->length = QAVCdrStream_getCurrentPositionOffset(&stream);
    }
    return 0;
}

// Evaluates one writer-side filter on a sample that is not stored yet. Depending on the type
// plug-in's tag, the filter sees the user's sample itself or a temporary serialized copy, which is
// released again before returning.
int32_t PRESWriterHistoryDriver_evaluateSample(WriterHistoryCallbacks *callbacks, const void *userSample,
                                               int32_t filterIndex, int32_t *passOut, int32_t *cacheableOut) {
    const char *const METHOD_NAME = "PRESWriterHistoryDriver_evaluateSample";
    PRESWriterHistoryDriver *driver = PRESWriterHistoryDriver_of(callbacks);
    const PRESWriterHistoryDriverFilterPolicy *policy = driver->property.filterPolicy;
    // filterIndex counts positions in the policy's entries. An index outside them is a broken
    // precondition, and the outputs are then not written.
    if (policy == nullptr || filterIndex < 0 || filterIndex >= policy->length) {
        return WRITERHISTORY_RETCODE_PRECONDITION_NOT_MET;
    }
    const PRESWriterHistoryDriverFilterEntry &entry = policy->entries[filterIndex];
    if (entry.passAll) {
        *passOut = 1;
        return 0;
    }
    // The default kind of type can be filtered on the sample in memory, which saves serializing
    // it. A policy without that evaluation function lets nothing pass.
    if (driver->typePlugin->tag == PRES_TYPEPLUGIN_TAG_DEFAULT) {
        *passOut = (policy->evaluateSample != nullptr &&
                    policy->evaluateSample(nullptr, entry.filter, userSample) != 0);
        *cacheableOut = entry.cacheable;
        return 0;
    }
    if (!driver->hasCdrEncapsulation) {
        PRESWriterHistoryDriver_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_s,
                                    "CDR encapsulation support is required to filter on serialized data");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    const int32_t cdr = driver->cdrEncapsulationIndex;
    // The size is worked out only when pool buffers have a size limit, as asking for it costs a
    // pass over the sample. Otherwise -1 stays, which the test below reads as fitting the pool.
    int64_t needed = -1;
    if (driver->property.poolBufferMaxSize >= 0 && driver->typePlugin->getSerializedSampleSize != nullptr) {
        needed =
            driver->typePlugin->getSerializedSampleSize(driver->typePluginEndpointData, 1, 1, 0, userSample);
    }
    char *buffer = nullptr;
    int32_t capacity = 0;
    // With a limit of 1000, a sample needing 800 octets takes a pool buffer and one needing 1500
    // gets its own from the heap. A negative limit means that the pool serves all sizes.
    const bool fromPool =
        driver->property.poolBufferMaxSize < 0 || driver->property.poolBufferMaxSize >= needed;
    if (fromPool) {
        if (driver->serializedSamplePool != nullptr) {
            buffer = static_cast<char *>(REDAFastBufferPool_getBuffer(driver->serializedSamplePool));
            capacity = REDAFastBufferPool_getBufferSize(driver->serializedSamplePool);
        }
        if (buffer == nullptr) {
            PRESWriterHistoryDriver_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_GET_FAILURE_s,
                                        "serialized buffer");
            return WRITERHISTORY_RETCODE_ERROR;
        }
    } else {
        // Rounded up to a multiple of 4, so 1501 octets become 1504. The buffer is also aligned to
        // 4, as the serializer places values by alignment.
        capacity = PRESWriterHistoryDriver_roundUp4(needed);
        if (QAVOsapiHeap_allocateBufferAligned(&buffer, capacity, 4) == nullptr) {
            PRESWriterHistoryDriver_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_CREATION_FAILURE_s,
                                        "serialized buffer");
            return WRITERHISTORY_RETCODE_ERROR;
        }
    }
    // The buffer must go back where it came from: pool buffers to the pool, heap buffers to the
    // heap. Both exits after this point call it, and a new exit would have to do the same.
    auto release = [&]() {
        if (fromPool) {
            REDAFastBufferPool_returnBuffer(driver->serializedSamplePool, buffer);
        } else {
            QAVOsapiHeap_freeBufferAligned(buffer);
        }
    };
    const uint16_t id = driver->encapsulations[cdr].encapsulationId;
    QAVCdrStream stream{};
    QAVCdrStream_setByteOrder(
        &stream, id == QAVCdr_ENCAPSULATION_ID_CDR_BE ? QAVCdr_BIG_ENDIAN : QAVCdr_LITTLE_ENDIAN);
    // The buffer's own size bounds the stream, whichever of the two it came from.
    QAVCdrStream_setBuffer(&stream, buffer, capacity);
    // The encapsulation header is left out here, so the filter's data begins at offset 0. For
    // stored samples the same effect is reached by reading past the header.
    if (driver->typePlugin->serialize == nullptr ||
        !driver->typePlugin->serialize(driver->typePluginEndpointData, userSample, &stream, 0, id, 1,
                                       driver->property.typePluginQos)) {
        PRESWriterHistoryDriver_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "serialize");
        release();
        return WRITERHISTORY_RETCODE_ERROR;
    }
    // The stream is cut to the octets really written and rewound, so the filter reads from the
    // start and can't run into unused room behind the sample. Its result is taken before the
    // buffer is released.
    stream.bufferLength = QAVCdrStream_getCurrentPositionOffset(&stream);
    QAVCdrStream_resetPosition(&stream);
    *passOut = (policy->evaluateSerialized != nullptr &&
                policy->evaluateSerialized(nullptr, entry.filter, &stream) != 0);
    release();
    *cacheableOut = entry.cacheable;
    return 0;
}

// ---- on-demand serialization and re-filtering ----

int PRESWriterHistoryDriver_serializeSample(PRESWriterHistoryDriver *driver, void *,
                                            WriterHistoryBuffer *buffer, WriterHistorySample *sample,
                                            uint16_t encapsulationId, void *) {
    const char *const METHOD_NAME = "PRESWriterHistoryDriver_serializeSample";
    // The buffer is lent by the history for this sample and encapsulation. On success it stays
    // lent, and the caller gives it back through returnSerializationBuffer.
    int32_t code = driver->plugin->getSerializationBuffer(driver->plugin, buffer, driver->_whHnd,
                                                          encapsulationId, sample->userSample);
    if (code != WRITERHISTORY_RETCODE_OK) {
        PRESWriterHistoryDriver_translateReturnCode(METHOD_NAME, code, "get_serialization_buffer");
        return 0;
    }
    QAVCdrStream *stream = driver->stream;
    QAVCdrStream_setBuffer(stream, buffer->pointer, buffer->length);
    const char *failedStep = nullptr;
    // A sample without a user sample is one that sends only its key, which is copied from the
    // instance. If the writer doesn't have the encapsulation, the index is -1 and the copy fails.
    if (sample->userSample == nullptr) {
        if (!PRESWriterHistoryDriver_copyInstanceKey(
                stream, sample->instance,
                PRESWriterHistoryDriver_encapsulationIndex(driver, encapsulationId))) {
            failedStep = "serialize key";
        }
    } else if (driver->typePlugin->serialize == nullptr ||
               !driver->typePlugin->serialize(driver->typePluginEndpointData, sample->userSample, stream, 1,
                                              encapsulationId, 1, driver->property.typePluginQos)) {
        failedStep = "serialize sample";
    }
    if (failedStep == nullptr && !QAVCdrStream_alignClearing(stream, 4)) {
        failedStep = "align";
    }
    if (failedStep != nullptr) {
        PRESWriterHistoryDriver_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, failedStep);
        // The buffer goes back rather than stay lent to a failed serialization.
        driver->plugin->returnSerializationBuffer(driver->plugin, buffer, driver->_whHnd, encapsulationId);
        return 0;
    }
    // Until here length was the room in the buffer; from now on it is the payload's length
    // including the padding.
    buffer->length = QAVCdrStream_getCurrentPositionOffset(stream);
    return 1;
}

// The counterpart of serializeSample, called once the octets are no longer needed. A failure is
// translated and reported as 0.
int PRESWriterHistoryDriver_returnSerializationBuffer(PRESWriterHistoryDriver *driver, void *,
                                                      WriterHistoryBuffer *buffer, uint16_t encapsulationId,
                                                      void *) {
    const int32_t code =
        driver->plugin->returnSerializationBuffer(driver->plugin, buffer, driver->_whHnd, encapsulationId);
    if (code != WRITERHISTORY_RETCODE_OK) {
        PRESWriterHistoryDriver_translateReturnCode("PRESWriterHistoryDriver_returnSerializationBuffer", code,
                                                    "return_serialization_buffer");
        return 0;
    }
    return 1;
}

// Besides 1, 0 and -1 this returns -2 for faults such as an unreadable encapsulation header. For
// refilter the difference matters: -1 skips one sample, while -2 ends the whole pass.
int PRESWriterHistoryDriver_evaluateStoredSample(PRESWriterHistoryDriver *driver, const char *methodName,
                                                 WriterHistorySample *sample, void *filter) {
    const PRESWriterHistoryDriverFilterPolicy *policy = driver->property.filterPolicy;
    const bool serializedForm = driver->typePlugin->tag == PRES_TYPEPLUGIN_TAG_SERIALIZED_FILTER;
    // Only a type that filters on serialized data treats the absence of a CDR encapsulation as a
    // fault. For other types the sample is just not evaluated.
    if (!driver->hasCdrEncapsulation) {
        if (serializedForm) {
            PRESWriterHistoryDriver_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_s,
                                        "CDR encapsulation support is required to filter on serialized data");
            return -2;
        }
        return -1;
    }
    if (policy == nullptr || sample->serializedData == nullptr) {
        return -1;
    }
    const WriterHistoryBuffer &data = sample->serializedData[driver->cdrEncapsulationIndex].buffer;
    if (data.pointer == nullptr) {
        return -1;
    }
    // This is the driver's shared stream, also used to serialize payloads. Its buffer and byte
    // order are set for each use, so nothing may rely on what an earlier use left in it.
    QAVCdrStream *stream = driver->stream;
    QAVCdrStream_setBuffer(stream, data.pointer, data.length);
    QAVCdrStream_setByteOrder(stream, (sample->flags & 0x1) ? QAVCdr_LITTLE_ENDIAN : QAVCdr_BIG_ENDIAN);
    if (serializedForm) {
        uint8_t header[4];
        // The filter expects the data without its encapsulation header, so the four octets are
        // read off first. A payload shorter than that can't be a serialized sample.
        if (data.length < 4 ||
            !QAVCdrStream_deserializePrimitiveArray(stream, header, 4, QAVCdr_OCTET_KIND)) {
            PRESWriterHistoryDriver_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_FAILURE_s, "deserialize");
            return -2;
        }
        // The id is stored most significant octet first whatever the data's byte order, so 00 01
        // gives 1. It then sets the stream's byte order, overriding the one from the sample's
        // flags, and other ids are refused.
        const uint16_t id = static_cast<uint16_t>((header[0] << 8) | header[1]);
        if (id == QAVCdr_ENCAPSULATION_ID_CDR_BE) {
            QAVCdrStream_setByteOrder(stream, QAVCdr_BIG_ENDIAN);
        } else if (id == QAVCdr_ENCAPSULATION_ID_CDR_LE) {
            QAVCdrStream_setByteOrder(stream, QAVCdr_LITTLE_ENDIAN);
        } else {
            PRESWriterHistoryDriver_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_FAILURE_s, "deserialize");
            return -2;
        }
        // Alignment in the body counts from behind the header. Moving the origin here makes the
        // first body octet offset 0, as it is in evaluateSample.
        if (!driver->alignmentIndependent) {
            stream->alignmentOrigin = stream->currentPosition;
        }
        return policy->evaluateSerialized != nullptr &&
                       policy->evaluateSerialized(nullptr, filter, stream) != 0
                   ? 1
                   : 0;
    }
    // One sample is created on first need and kept in the driver for later evaluations. Each
    // deserialization overwrites it, so its contents are good only until the next use, which may
    // also be a check of stored data.
    if (driver->filterSample == nullptr && driver->typePlugin->createSample != nullptr) {
        driver->filterSample = driver->typePlugin->createSample(driver->typePluginEndpointData);
    }
    void *auxiliary = nullptr;
    // Here the type reads the encapsulation header itself, so the stream is passed from its very
    // start. If the type can't read the sample, it counts as not evaluated.
    if (driver->filterSample == nullptr || driver->typePlugin->deserialize == nullptr ||
        !driver->typePlugin->deserialize(driver->typePluginEndpointData, &driver->filterSample, &auxiliary,
                                         stream, 1, 1, driver->property.typePluginQos)) {
        return -1;
    }
    return policy->evaluateSample != nullptr &&
                   policy->evaluateSample(nullptr, filter, driver->filterSample) != 0
               ? 1
               : 0;
}

// Stored data is sent as it was read back. Data that the type reads short of its length (a string
// cut to a prefix of itself, the cut made up by padding) would reach readers with a wrong value,
// and data it cannot read at all would be dropped by them with nothing said here. A payload is
// whole when the type reads it (a key-only payload as a key, into a sample as readers do) to its
// end, or to its end less the padding to a multiple of 4 that the write added. 1 read, 0 refused
// by the type, -1 not checked (a type that cannot read samples back).
static int PRESWriterHistoryDriver_readStoredData(PRESWriterHistoryDriver *driver, uint32_t flags,
                                                  QAVCdrStream *stream) {
    const PRESTypePlugin *type = driver->typePlugin;
    // Flag 0x8 marks a payload that holds only a key, which the type's full deserializer could not
    // read as a sample.
    const PRESTypePluginDeserializeFunction deserialize =
        (flags & 0x8) ? type->deserializeKey : type->deserialize;
    // Shares the driver's filter sample with evaluateStoredSample, so a check of stored data
    // overwrites what the last filter evaluation left there.
    if (driver->filterSample == nullptr && type->createSample != nullptr) {
        driver->filterSample = type->createSample(driver->typePluginEndpointData);
    }
    if (driver->filterSample == nullptr || deserialize == nullptr) {
        return -1;
    }
    void *auxiliary = nullptr;
    return deserialize(driver->typePluginEndpointData, &driver->filterSample, &auxiliary, stream, 1, 1,
                       driver->property.typePluginQos)
               ? 1
               : 0;
}

// Returns NULL when the data may be used and otherwise a constant text saying what is wrong. Data
// that the type has no means of reading back is let through, since nothing can be said against it.
const char *PRESWriterHistoryDriver_checkStoredData(WriterHistoryCallbacks *callbacks, uint32_t flags,
                                                    int32_t encapsulationIndex,
                                                    const WriterHistoryBuffer *data) {
    PRESWriterHistoryDriver *driver = PRESWriterHistoryDriver_of(callbacks);
    // Without a payload (neither data nor key flag) nothing is sent; an encapsulation serialized
    // on demand stores none.
    if ((flags & 0xC) == 0 || data == nullptr || data->pointer == nullptr || encapsulationIndex < 0 ||
        encapsulationIndex >= driver->encapsulationCount ||
        driver->encapsulations[encapsulationIndex].getMode != 0) {
        return nullptr;
    }
    // A local stream keeps the driver's shared one untouched. The byte order comes from the stored
    // flags, because there is no sample to take it from.
    QAVCdrStream stream = {};
    QAVCdrStream_setBuffer(&stream, data->pointer, data->length);
    QAVCdrStream_setByteOrder(&stream, (flags & 0x1) ? QAVCdr_LITTLE_ENDIAN : QAVCdr_BIG_ENDIAN);
    const int read = PRESWriterHistoryDriver_readStoredData(driver, flags, &stream);
    if (read != 1) {
        return read == 0 ? "stored sample data does not deserialize" : nullptr;
    }
    const int32_t end = QAVCdrStream_getCurrentPositionOffset(&stream);
    // The type must have read up to the end, give or take the padding. If it stops at 13, stored
    // lengths of 13 and 16 are accepted, while 20 means that octets were left unread.
    if (data->length != end && data->length != ((end + 3) & ~3)) {
        return "stored sample data does not deserialize to its stored length";
    }
    return nullptr;
}

// Re-evaluates the stored writes of the given sessions after a filter has changed, one bit per
// filter in each sample's two masks. With a NULL filter nothing is evaluated and the samples are
// only marked as pending.
void PRESWriterHistoryDriver_refilter(PRESWriterHistoryDriver *driver, int32_t filterIndex, void *filter,
                                      int32_t sessionCount, const int32_t *sessionIndices) {
    const char *const METHOD_NAME = "PRESWriterHistoryDriver_refilter";
    // The masks have 32 bits, so the index is taken modulo 32. Index 33 uses bit 1, which it
    // shares with index 1.
    const uint32_t bit = 1u << (static_cast<uint32_t>(filterIndex) % 32);
    for (int32_t s = 0; s < sessionCount; ++s) {
        const int32_t session = sessionIndices[s];
        int32_t code = driver->plugin->beginSampleIteration(driver->plugin, driver->_whHnd, session, nullptr);
        if (code != WRITERHISTORY_RETCODE_OK) {
            PRESWriterHistoryDriver_translateReturnCode(METHOD_NAME, code, "begin_sample_iteration");
        }
        bool stop = false;
        while (!stop) {
            WriterHistorySample *sample = nullptr;
            code = driver->plugin->nextSample(driver->plugin, &sample, driver->_whHnd, session);
            // The iteration is closed before leaving, as it was opened for this session. The
            // remaining sessions are not visited, and masks already changed stay changed.
            if (code != WRITERHISTORY_RETCODE_OK) {
                PRESWriterHistoryDriver_translateReturnCode(METHOD_NAME, code, "next_sample");
                driver->plugin->endSampleIteration(driver->plugin, driver->_whHnd, session);
                return;
            }
            if (sample == nullptr) {
                break;
            }
            // Only writes carry data a filter can judge. Disposes, unregisters, batches and
            // markers keep their masks.
            if (sample->kind != WRITERHISTORY_SAMPLE_KIND_WRITE) {
                continue;
            }
            if (filter == nullptr) {
                PRESWriterHistoryDriver_pendingMask(sample) |= bit;
                continue;
            }
            // The pending bit goes before the evaluation, so a sample that turns out not to be
            // evaluable loses it too, while its filtered-out bit stays as it was.
            PRESWriterHistoryDriver_pendingMask(sample) &= ~bit;
            const int result =
                PRESWriterHistoryDriver_evaluateStoredSample(driver, METHOD_NAME, sample, filter);
            // A fault of this kind would recur for the other samples as well, so the pass stops
            // instead of logging the same line for each. The bit is cleared on a pass and set on a
            // miss, since the mask names the filters that reject the sample.
            if (result == -2) {
                stop = true;
            } else if (result == 1) {
                PRESWriterHistoryDriver_filteredOutMask(sample) &= ~bit;
            } else if (result == 0) {
                PRESWriterHistoryDriver_filteredOutMask(sample) |= bit;
            }
        }
        code = driver->plugin->endSampleIteration(driver->plugin, driver->_whHnd, session);
        if (code != WRITERHISTORY_RETCODE_OK) {
            PRESWriterHistoryDriver_translateReturnCode(METHOD_NAME, code, "end_sample_iteration");
        }
        // Tested only after the iteration has been closed, so a stopped pass doesn't leave it
        // open.
        if (stop) {
            return;
        }
    }
}
