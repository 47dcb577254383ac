// Instance operations of a local writer.
//
// Dispose and unregister run as the write does (ps_writer_common.h): claim the record, attempt
// the history operation, wait for room and attempt again while the history is full, hand the
// produced samples to the engine's writer services, clean up. They differ from a write in what
// they send (no send deadline, no filter result, no blocking time left to the engine) and in
// the words of their messages. The dispose also runs inside a claim its caller holds (the
// unregister of an autodisposing writer, the service destroying a writer): it then works on the
// caller's cursor and leaves the claim as it found it.

#include "pres/writer/ps_writer_instance.h"

#include <cstring>

#include "commend/facade/facade.h"
#include "platform/reda/cursor.h"
#include "pres/participant/participant.h"
#include "pres/service/ps_local_endpoint.h"
#include "pres/service/ps_reliable_queue.h"
#include "pres/writer/ps_writer.h"
#include "pres/writer/ps_writer_common.h"
#include "writer_history/driver/driver.h"

namespace {

// The three classes of writer entity kinds (the kind octet without its two top bits).
bool PRESPsWriter_isKeylessKind(uint32_t objectId) {
    const uint32_t kind = objectId & 0x3f;
    return kind == 0x03 || kind == 0x04 || kind == 0x3c;
}
bool PRESPsWriter_isKeyedKind(uint32_t objectId) {
    const uint32_t kind = objectId & 0x3f;
    return kind == 0x02 || kind == 0x07 || kind == 0x3d;
}

// The type's key kinds.
constexpr int32_t PRES_PS_WRITER_KEY_KIND_NONE = 0;
constexpr int32_t PRES_PS_WRITER_KEY_KIND_KEY_HASH = 1;
constexpr int32_t PRES_PS_WRITER_KEY_KIND_SAMPLE = 2;

// Identities travel as four network-order words.
struct PRESPsWriterIdentity {
    unsigned char octets[16];
    const unsigned char *pointer = nullptr;  // NULL when none was given
};

PRESPsWriterIdentity PRESPsWriter_toNetworkIdentity(const uint32_t *identity) {
    PRESPsWriterIdentity result{};
    if (identity == nullptr) {
        return result;
    }
    for (int32_t word = 0; word < 4; ++word) {
        for (int32_t octet = 0; octet < 4; ++octet) {
            result.octets[4 * word + octet] = (unsigned char)(identity[word] >> (24 - 8 * octet));
        }
    }
    result.pointer = result.octets;
    return result;
}

// The writer's last write time moves to now, and a user writer (kind octet bit 0x80 clear)
// refreshes its participant's liveliness.
void PRESPsWriter_touchWriteTime(PRESPsWriterOperation *op, const QAVClockTime &now) {
    op->record->lastLivelinessAssertionTime = now;
    if ((op->record->handle->head.guid.objectId & 0x80) == 0) {
        PRESParticipant_updateLiveliness(op->service->participant, &now, op->worker);
    }
}

// A dispose or unregister that the history took: the times, then the produced samples to the
// engine's writer services, sent at once, with nothing left to block for and no filter result.
bool PRESPsWriter_handOffInstanceSample(PRESPsWriterOperation *op, PRESPsWriterHandOffKind kind,
                                        const QAVClockTime &now) {
    PRESPsWriter_touchWriteTime(op, now);
    const QAVClockTime noBlocking = QAVClockTime_ZERO;
    const uint32_t noFilter[2] = {0, 0};
    if (!PRESPsWriterOperation_handOff(op, kind, &now, noFilter, &noBlocking)) {
        return false;  // what was not handed off goes back to the history at the operation's end
    }
    // Handed off: the loans go back at once, so that the unregister after an autodispose starts
    // with nothing lent.
    const int32_t lent =
        op->producedCount < PRES_PS_WRITER_PRODUCED_MAX ? op->producedCount : PRES_PS_WRITER_PRODUCED_MAX;
    for (int32_t i = 0; i < lent; ++i) {
        if (op->produced[i] != nullptr) {
            PRESWriterHistoryDriver_finish(op->record->historyDriver, op->produced[i], &now, op->worker);
        }
    }
    op->producedCount = 0;
    return true;
}

// The words a failed history operation is reported with.
struct PRESPsWriterInstanceWords {
    const char *noInstance;  // warning "!%s" for a missing instance
    const char *other;       // error for any other failure
    const QAVLogMessageTemplate *otherTemplate;
    const char *loans;  // warning "%s" for outstanding loans
};

const PRESPsWriterInstanceWords PRES_PS_WRITER_DISPOSE_WORDS = {"collator dispose no instance", "dispose",
                                                                &QAVLOG_ADD_FAILURE_s, "outstanding loans"};
const PRESPsWriterInstanceWords PRES_PS_WRITER_UNREGISTER_WORDS = {
    "collator unregisterInstance no instance", "collator unregisterInstance", &QAVLOG_ANY_FAILURE_s, nullptr};

// What a failed attempt leads to.
enum class PRESPsWriterNext { RETRY, FAIL };

// Acts on the history's reason of a refused dispose or unregister: waits for room (or, not
// allowed to block, fails with a timeout) for the reasons that room cures; sets the code of the
// others.
PRESPsWriterNext PRESPsWriter_onInstanceFailure(PRESPsWriterOperation *op, int32_t historyReason,
                                                const PRESPsWriterInstanceWords &words, bool nonBlocking,
                                                bool sourceTimestampGiven) {
    switch (historyReason) {
        case PRES_WRITER_HISTORY_DRIVER_FAIL_RESOURCE_CONTENTION:
        case PRES_WRITER_HISTORY_DRIVER_FAIL_HISTORY_FULL:
        case PRES_WRITER_HISTORY_DRIVER_FAIL_INSTANCE_HISTORY_FULL:
        case PRES_WRITER_HISTORY_DRIVER_FAIL_SEND_WINDOW_FULL: {
            int32_t waitReason = historyReason;
            if (historyReason == PRES_WRITER_HISTORY_DRIVER_FAIL_RESOURCE_CONTENTION &&
                words.loans != nullptr) {
                // Reported here in the dispose's words; the wait is then one for a full history.
                PRESPsWriter_log(QAVLog_LEVEL_WARNING, op->methodName, &QAVLOG_ANY_s, words.loans);
                waitReason = PRES_WRITER_HISTORY_DRIVER_FAIL_HISTORY_FULL;
            }
            if (nonBlocking) {
                PRESPsWriter_log(QAVLog_LEVEL_WARNING, op->methodName, &QAVLOG_ANY_s, "would have blocked");
                *op->failReason = PRES_RETCODE_WRITER_TIMEOUT;
                return PRESPsWriterNext::FAIL;
            }
            return PRESPsWriterOperation_waitForRoom(op, waitReason) ? PRESPsWriterNext::RETRY
                                                                     : PRESPsWriterNext::FAIL;
        }
        case PRES_WRITER_HISTORY_DRIVER_FAIL_OUT_OF_RESOURCES:
            PRESPsWriter_log(QAVLog_LEVEL_WARNING, op->methodName, &QAVLOG_ANY_s,
                             "collator out of resources");
            *op->failReason = PRES_RETCODE_WRITER_OUT_OF_RESOURCES;
            return PRESPsWriterNext::FAIL;
        case PRES_WRITER_HISTORY_DRIVER_FAIL_INSTANCE_NOT_FOUND:
            PRESPsWriter_log(QAVLog_LEVEL_WARNING, op->methodName, &QAVLOG_ANY_FAILURE_s, words.noInstance);
            *op->failReason = PRES_RETCODE_WRITER_NO_INSTANCE;
            return PRESPsWriterNext::FAIL;
        case PRES_WRITER_HISTORY_DRIVER_FAIL_TIMESTAMP_ORDER:
            PRESPsWriter_log(QAVLog_LEVEL_WARNING, op->methodName, &QAVLOG_ANY_FAILURE_s, "timestamp order");
            *op->failReason = sourceTimestampGiven ? PRES_RETCODE_WRITER_SOURCE_TIMESTAMP_ORDER
                                                   : PRES_RETCODE_WRITER_TIMESTAMP_ORDER;
            return PRESPsWriterNext::FAIL;
        case PRES_WRITER_HISTORY_DRIVER_FAIL_UNAVAILABLE:
        case PRES_WRITER_HISTORY_DRIVER_FAIL_SAID:
            *op->failReason = PRES_RETCODE_WRITER_HISTORY_FAILURE;  // the history said it already
            return PRESPsWriterNext::FAIL;
        default:
            // A dispose whose lifespan already expired lands here too: unlike a write's sample, a
            // dispose that is never sent leaves the readers' instances alive.
            PRESPsWriter_log(QAVLog_LEVEL_ERROR, op->methodName, words.otherTemplate, words.other);
            *op->failReason = PRES_RETCODE_WRITER_HISTORY_FAILURE;
            return PRESPsWriterNext::FAIL;
    }
}

// The history operation one attempt of a dispose or unregister makes.
struct PRESPsWriterInstanceRequest {
    bool dispose;  // else unregister
    const unsigned char *identity;
    const MIGOriginalWriterInfo *originalWriterInfo;
    const void *sample;
    PRESInstanceHandle handle;  // the history may fill in the key hash
    const QAVClockTime *sourceTimestamp;
    bool nonBlocking;
};

// One attempt: the history operation, framed for a reliable writer by the two non-reclaimable
// counts whose change the reliable queue watch hears of, whatever the outcome. historyReason is
// 0 on success.
bool PRESPsWriter_attemptInstanceOperation(PRESPsWriterOperation *op, PRESPsWriterInstanceRequest *request,
                                           const QAVClockTime &now, const QAVClockTime &sourceTimestamp,
                                           int32_t *historyReason) {
    PRESPsServiceWriterRW *record = op->record;
    PRESWriterHistoryDriver *driver = record->historyDriver;
    const int32_t before = record->reliable ? PRESPsService_getNonReclaimableCount(driver) : 0;
    *historyReason = 0;
    op->producedCount = 0;
    const int added =
        request->dispose
            ? PRESWriterHistoryDriver_addDispose(
                  driver, historyReason, op->firstAvailableSns, op->firstAvailableHistorySns, op->produced,
                  &op->producedCount, op->producedSessions, request->identity, request->originalWriterInfo,
                  request->sample, &request->handle, &sourceTimestamp, &now, op->skipSendWindow, op->worker)
            : PRESWriterHistoryDriver_unregisterInstance(
                  driver, historyReason, op->firstAvailableSns, op->firstAvailableHistorySns, op->produced,
                  &op->producedCount, op->producedSessions, request->identity, request->sample,
                  &request->handle, &sourceTimestamp, &now, op->skipSendWindow, op->worker);
    if (record->reliable) {
        const int32_t after = PRESPsService_getNonReclaimableCount(driver);
        PRESPsService_checkReliableQueueStatus(op->service, record, before, after, op->worker);
    }
    return added != 0;
}

// The attempts of a dispose or unregister until the history takes it or the call ends, then the
// hand-off of what it produced.
bool PRESPsWriter_runInstanceOperation(PRESPsWriterOperation *op, PRESPsWriterInstanceRequest *request) {
    const PRESPsWriterInstanceWords &words =
        request->dispose ? PRES_PS_WRITER_DISPOSE_WORDS : PRES_PS_WRITER_UNREGISTER_WORDS;
    const PRESPsServiceWriterRW *record = op->record;
    op->skipSendWindow = record->history.kind == PRES_HISTORY_KEEP_LAST && record->maxBlockingTime.sec == 0 &&
                         record->maxBlockingTime.frac == 0;
    for (;;) {
        QAVClockTime now = {};
        QAVClockTime sourceTimestamp = {};
        PRESPsWriterOperation_attemptTime(op, &now, &sourceTimestamp, request->sourceTimestamp);
        int32_t historyReason = 0;
        if (PRESPsWriter_attemptInstanceOperation(op, request, now, sourceTimestamp, &historyReason)) {
            return PRESPsWriter_handOffInstanceSample(
                op, request->dispose ? PRES_PS_WRITER_HAND_OFF_DISPOSE : PRES_PS_WRITER_HAND_OFF_UNREGISTER,
                now);
        }
        if (PRESPsWriter_onInstanceFailure(op, historyReason, words, request->nonBlocking,
                                           request->sourceTimestamp != nullptr) != PRESPsWriterNext::RETRY) {
            return false;
        }
    }
}

// What a dispose is given besides the operation it runs in.
struct PRESPsWriterDispose {
    const uint32_t *identity;  // four host-order words, or NULL
    const MIGOriginalWriterInfo *originalWriterInfo;
    const PRESInstanceHandle *instance;
    const void *sample;
    const QAVClockTime *sourceTimestamp;
    bool nonBlocking;
};

// The dispose within an operation that holds the record (its own, an unregister's, or the
// service's claim): the writer must still be alive; a keyless writer has nothing to dispose.
bool PRESPsWriter_disposeInOperation(PRESPsWriterOperation *op, const PRESPsWriterDispose &dispose) {
    const PRESPsServiceWriterRW *record = op->record;
    if (record == nullptr || record->handle->head.state != PRES_ENTITY_STATE_ENABLED) {
        PRESPsWriter_log(QAVLog_LEVEL_ERROR, op->methodName, &QAVLOG_ALREADY_DESTROYED_s,
                         PRES_PS_SERVICE_WRITER_TABLE);
        return false;
    }
    const PRESPsWriterIdentity networkIdentity = PRESPsWriter_toNetworkIdentity(dispose.identity);
    if (PRESPsWriter_isKeylessKind(record->handle->head.guid.objectId)) {
        PRESPsWriter_log(QAVLog_LEVEL_WARNING, op->methodName, &QAVLOG_ADD_FAILURE_s, "dispose");
        return true;
    }
    PRESPsWriterInstanceRequest request = {
        true,
        networkIdentity.pointer,
        dispose.originalWriterInfo,
        dispose.sample,
        dispose.instance != nullptr ? *dispose.instance : PRES_INSTANCE_HANDLE_NIL,
        dispose.sourceTimestamp,
        dispose.nonBlocking};
    return PRESPsWriter_runInstanceOperation(op, &request);
}

}  // namespace

bool PRESPsWriter_registerInstance(PRESPsWriter *writer, PRESInstanceHandle *handle, const void *keySample,
                                   const QAVClockTime *sourceTimestampIn, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsWriter_registerInstance";
    PRESPsWriterOperation op;
    if (!PRESPsWriterOperation_begin(&op, writer, nullptr, METHOD_NAME, worker)) {
        return false;
    }
    QAVClockTime now = {};
    QAVClockTime sourceTimestamp = {};
    PRESPsWriterOperation_attemptTime(&op, &now, &sourceTimestamp, sourceTimestampIn);
    if (PRESPsWriter_isKeylessKind(writer->head.guid.objectId)) {
        PRESPsWriter_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &QAVLOG_ANY_s, "no registerInstance");
        *handle = PRES_INSTANCE_HANDLE_NIL;
        return PRESPsWriterOperation_end(&op, true);
    }
    PRESWriterHistoryDriver *driver = op.record->historyDriver;
    bool ok = true;
    switch (PRESWriterHistoryDriver_getKeyKind(driver)) {
        case PRES_PS_WRITER_KEY_KIND_NONE:
            *handle = PRES_INSTANCE_HANDLE_NIL;
            break;
        case PRES_PS_WRITER_KEY_KIND_KEY_HASH:
            ok = PRESWriterHistoryDriver_registerInstanceX(driver, nullptr, handle,
                                                           static_cast<const unsigned char *>(keySample),
                                                           &sourceTimestamp, &now, worker) != 0;
            if (!ok) {
                PRESPsWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "registerInstanceX");
            }
            break;
        case PRES_PS_WRITER_KEY_KIND_SAMPLE:
            ok = PRESWriterHistoryDriver_registerInstance(driver, nullptr, handle, keySample,
                                                          &sourceTimestamp, &now, worker) != 0;
            if (!ok) {
                PRESPsWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "registerInstance");
            }
            break;
        default:
            break;
    }
    // Registration adds no sample: nothing was produced, so there is nothing to spin for.
    PRESPsWriterOperation_end(&op, false);
    return ok;
}

bool PRESPsWriter_disposeWithCursor(int32_t *failReason, PRESPsService *service,
                                    PRESPsServiceWriterRW *writer, REDACursor *cursor,
                                    const uint32_t *identity, const MIGOriginalWriterInfo *originalWriterInfo,
                                    const PRESInstanceHandle *instance, const void *sample,
                                    const QAVClockTime *startTime, const QAVClockTime *sourceTimestamp,
                                    int32_t nonBlocking, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsWriter_disposeWithCursor";
    (void)service;  // the writer's handle names it
    PRESPsWriterOperation op;
    // The caller's claim and cursor: the operation neither claims nor finishes them, and its end
    // does not spin.
    if (!PRESPsWriterOperation_beginWithCursor(&op, writer->handle, writer, cursor, failReason, METHOD_NAME,
                                               worker)) {
        return false;
    }
    if (startTime != nullptr) {
        op.startTime = *startTime;
    }
    // The engine's and the history's callbacks on this thread claim the record again.
    REDACursor_clearReadWriteAreaOwner(cursor);
    const PRESPsWriterDispose dispose = {identity, originalWriterInfo, instance,
                                         sample,   sourceTimestamp,    nonBlocking != 0};
    const bool disposed = PRESPsWriter_disposeInOperation(&op, dispose);
    PRESPsWriterOperation_end(&op, false);
    return disposed;
}

bool PRESPsWriter_unregisterWithCursor(int32_t *failReason, PRESPsServiceWriterRW *writer, REDACursor *cursor,
                                       const PRESInstanceHandle *instance, const QAVClockTime *startTime,
                                       REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsWriter_unregisterWithCursor";
    PRESPsWriterOperation op;
    if (!PRESPsWriterOperation_beginWithCursor(&op, writer->handle, writer, cursor, failReason, METHOD_NAME,
                                               worker)) {
        return false;
    }
    if (startTime != nullptr) {
        op.startTime = *startTime;
    }
    REDACursor_clearReadWriteAreaOwner(cursor);
    PRESPsWriterInstanceRequest request = {
        false,   nullptr, nullptr, nullptr, instance != nullptr ? *instance : PRES_INSTANCE_HANDLE_NIL,
        nullptr, false};
    const bool unregistered = PRESPsWriter_isKeylessKind(writer->handle->head.guid.objectId) ||
                              PRESPsWriter_runInstanceOperation(&op, &request);
    PRESPsWriterOperation_end(&op, false);
    return unregistered;
}

bool PRESPsWriter_disposeInternal(PRESPsWriter *writer, int32_t *failReason, const uint32_t *identity,
                                  const MIGOriginalWriterInfo *originalWriterInfo, const void *sample,
                                  const PRESPsWriterWriteParams *params, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsWriter_disposeInternal";
    PRESPsWriterOperation op;
    if (!PRESPsWriterOperation_begin(&op, writer, failReason, METHOD_NAME, worker)) {
        return false;
    }
    const PRESPsWriterDispose dispose = {identity,
                                         originalWriterInfo,
                                         params != nullptr ? params->instanceHandle : nullptr,
                                         sample,
                                         params != nullptr ? params->sourceTimestamp : nullptr,
                                         false};
    const bool disposed = PRESPsWriter_disposeInOperation(&op, dispose);
    const bool cleanedUp = PRESPsWriterOperation_end(&op, disposed);
    return disposed && cleanedUp;
}

bool PRESPsWriter_unregisterInstance(PRESPsWriter *writer, int32_t *failReason, const uint32_t *identity,
                                     const void *sample, const PRESInstanceHandle *instance,
                                     const QAVClockTime *sourceTimestamp, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsWriter_unregisterInstance";
    const PRESPsWriterIdentity networkIdentity = PRESPsWriter_toNetworkIdentity(identity);
    PRESPsWriterOperation op;
    if (!PRESPsWriterOperation_begin(&op, writer, failReason, METHOD_NAME, worker)) {
        return false;
    }
    // An autodisposing writer's unregister is preceded by its dispose, in the same claim and
    // counting its waits from the same start.
    const PRESPsWriterDispose dispose = {identity, nullptr, instance, sample, sourceTimestamp, false};
    if (op.record->autodisposeUnregisteredInstances && !PRESPsWriter_disposeInOperation(&op, dispose)) {
        PRESPsWriterOperation_end(&op, false);
        return false;
    }
    if (PRESPsWriter_isKeylessKind(writer->head.guid.objectId)) {
        PRESPsWriter_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &QAVLOG_ANY_s, "unregisterInstance unnecessary");
        return PRESPsWriterOperation_end(&op, true);
    }
    PRESPsWriterInstanceRequest request = {false,
                                           networkIdentity.pointer,
                                           nullptr,
                                           sample,
                                           instance != nullptr ? *instance : PRES_INSTANCE_HANDLE_NIL,
                                           sourceTimestamp,
                                           false};
    const bool unregistered = PRESPsWriter_runInstanceOperation(&op, &request);
    const bool cleanedUp = PRESPsWriterOperation_end(&op, unregistered);
    return unregistered && cleanedUp;
}

bool PRESPsWriter_getWriterKey(PRESPsWriter *writer, int32_t *failReason, void *keySample,
                               const PRESInstanceHandle *instance, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsWriter_getWriterKey";
    PRESPsWriterOperation op;
    if (!PRESPsWriterOperation_begin(&op, writer, failReason, METHOD_NAME, worker)) {
        return false;
    }
    bool ok = true;
    if (PRESPsWriter_isKeyedKind(writer->head.guid.objectId)) {
        PRESWriterHistoryDriver *driver = op.record->historyDriver;
        int32_t historyReason = 0;
        switch (PRESWriterHistoryDriver_getKeyKind(driver)) {
            case PRES_PS_WRITER_KEY_KIND_NONE:
                ok = false;
                break;
            case PRES_PS_WRITER_KEY_KIND_KEY_HASH:
                ok = PRESWriterHistoryDriver_getKeyX(driver, &historyReason,
                                                     static_cast<unsigned char *>(keySample), instance) != 0;
                break;
            case PRES_PS_WRITER_KEY_KIND_SAMPLE:
                ok = PRESWriterHistoryDriver_getKey(driver, &historyReason, keySample, instance) != 0;
                break;
            default:
                break;
        }
        if (!ok && historyReason == PRES_WRITER_HISTORY_DRIVER_FAIL_INSTANCE_NOT_FOUND) {
            PRESPsWriter_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &QAVLOG_ANY_FAILURE_s,
                             "collator getKey no instance");
            *op.failReason = PRES_RETCODE_WRITER_NO_INSTANCE;
        }
    }
    PRESPsWriterOperation_end(&op, false);
    return ok;
}

void PRESPsWriter_lookupInstance(PRESPsWriter *writer, const void *keySample, PRESInstanceHandle *handle,
                                 REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsWriter_lookupInstance";
    *handle = PRES_INSTANCE_HANDLE_NIL;
    PRESPsWriterOperation op;
    if (!PRESPsWriterOperation_begin(&op, writer, nullptr, METHOD_NAME, worker)) {
        return;
    }
    if (PRESPsWriter_isKeyedKind(writer->head.guid.objectId)) {
        PRESWriterHistoryDriver *driver = op.record->historyDriver;
        switch (PRESWriterHistoryDriver_getKeyKind(driver)) {
            case PRES_PS_WRITER_KEY_KIND_KEY_HASH:
                PRESWriterHistoryDriver_lookupInstanceX(driver, static_cast<const unsigned char *>(keySample),
                                                        handle);
                break;
            case PRES_PS_WRITER_KEY_KIND_SAMPLE:
                PRESWriterHistoryDriver_lookupInstance(driver, keySample, handle);
                break;
            default:
                break;
        }
    }
    PRESPsWriterOperation_end(&op, false);
}
