// PRESPsWriter_write and writer-side content filtering.
//
// The write is a short driver over named steps sharing one PRESPsWriterWrite record: prepare
// the caller's parameters, open the frame (cursors, claim), filter a user sample once, then
// attempt the add until it succeeds, fails for good or the blocking time runs out, and hand off
// what the history produced. Whatever happens, the frame's end gives the history its loans back.

#include <cstdio>
#include <cstring>

#include "platform/log/common_messages.h"
#include "platform/reda/cursor.h"
#include "pres/participant/content_filtered_topic.h"
#include "pres/participant/participant.h"
#include "pres/service/ps_local_endpoint.h"
#include "pres/service/ps_reliable_queue.h"
#include "pres/service/ps_remote_endpoint.h"
#include "pres/writer/ps_writer.h"
#include "pres/writer/ps_writer_common.h"
#include "wire/cdr/stream.h"
#include "writer_history/driver/driver.h"

namespace {

constexpr const char *PRES_PS_WRITER_WRITE_METHOD = "PRESPsWriter_write";

// The two cursors of writer-side filtering, finished as soon as filtering is done.
struct PRESPsWriterFilterCursors {
    REDACursor *remoteReader = nullptr;
    REDACursor *filtered = nullptr;
    void finish() {
        if (filtered != nullptr) {
            REDACursor_finish(filtered);
            filtered = nullptr;
        }
        if (remoteReader != nullptr) {
            REDACursor_finish(remoteReader);
            remoteReader = nullptr;
        }
    }
    ~PRESPsWriterFilterCursors() { finish(); }
};

struct PRESPsWriterWrite {
    PRESPsWriter *writer;
    int32_t cookieValue;
    const unsigned char *identity;  // 16 network-order octets, or NULL
    unsigned char identityOctets[16];
    const MIGOriginalWriterInfo *originalWriterInfo;
    const void *sample;
    const QAVClockTime *sourceTimestampIn;
    WriterHistoryBuffer cookie;
    PRESInstanceHandle *instanceHandle;
    REDAWorker *worker;
    PRESPsWriterFilterCursors filter;
    uint32_t filterResult[2];
    QAVClockTime now;
    QAVClockTime sourceTimestamp;
    int32_t historyReason;
    bool lifespanExpired;
};

// Step 1: the caller's parameters.
void PRESPsWriterWrite_prepare(PRESPsWriterWrite *w, const uint32_t *identity,
                               const PRESPsWriterWriteParams *params) {
    if (params != nullptr) {
        w->sourceTimestampIn = params->sourceTimestamp;
        if (params->cookie != nullptr) {
            w->cookie = {params->cookie->length, reinterpret_cast<char *>(params->cookie->buffer)};
        }
        w->instanceHandle = params->instanceHandle;
    }
    if (identity != nullptr) {
        for (int i = 0; i < 4; ++i) {
            w->identityOctets[4 * i] = (unsigned char)(identity[i] >> 24);
            w->identityOctets[4 * i + 1] = (unsigned char)(identity[i] >> 16);
            w->identityOctets[4 * i + 2] = (unsigned char)(identity[i] >> 8);
            w->identityOctets[4 * i + 3] = (unsigned char)identity[i];
        }
        w->identity = w->identityOctets;
    }
}

// The two cursors of writer-side filtering, started only for a write that filters: a writer
// without filtered readers (nearly every one) starts neither. They enter no area when started,
// so starting them while the writer's record is claimed keeps the areas' order.
bool PRESPsWriterWrite_startFilterCursors(PRESPsWriterWrite *w, PRESPsWriterOperation *op) {
    if (w->filter.remoteReader == nullptr) {
        w->filter.remoteReader =
            PRESPsService_startCursor(&op->service->remoteReaderTable, 0, PRES_PS_SERVICE_REMOTE_READER_TABLE,
                                      false, PRES_PS_WRITER_WRITE_METHOD, w->worker);
    }
    if (w->filter.remoteReader != nullptr && w->filter.filtered == nullptr) {
        w->filter.filtered = PRESPsService_startCursor(&op->service->filteredWriterRemoteReaderTable, 0,
                                                       PRES_PS_SERVICE_FILTERED_WRITER_REMOTE_READER_TABLE,
                                                       false, PRES_PS_WRITER_WRITE_METHOD, w->worker);
    }
    return w->filter.filtered != nullptr;
}

PRESPsServiceEndpointKey PRESPsWriterWrite_writerKey(const PRESPsWriterOperation *op) {
    const auto *key = static_cast<const PRESPsServiceEndpointKey *>(REDACursor_getKey(op->writerCursor));
    return key != nullptr ? *key : PRESPsServiceEndpointKey{0, 0};
}

// Step 6: a user sample is filtered once, before any attempt; a serialized-filter type filters
// after the add, on what the history serialized.
bool PRESPsWriterWrite_filterUserSample(PRESPsWriterWrite *w, PRESPsWriterOperation *op) {
    // A type plug-in tagged for serialized filtering has its samples filtered after the add. The
    // tag is read only for a writer with filtered readers: nearly every writer has none.
    bool ok = true;
    if (op->record->filterIndexMask != 0 &&
        PRESWriterHistoryDriver_isTypePluginTagged(op->record->historyDriver) == 0) {
        if (!PRESPsWriterWrite_startFilterCursors(w, op)) {
            return false;
        }
        const PRESPsServiceEndpointKey key = PRESPsWriterWrite_writerKey(op);
        ok = PRESPsService_filterRemoteReaders(w->filter.filtered, &key, w->filter.remoteReader, false,
                                               w->sample, w->filterResult);
        if (!ok) {
            PRESPsWriter_log(QAVLog_LEVEL_ERROR, PRES_PS_WRITER_WRITE_METHOD, &QAVLOG_ANY_FAILURE_s,
                             "filter remote readers");
        }
        w->filter.finish();
    }
    return ok;
}

// Step 8.4: the serialized-filter path reads the first produced sample's plain CDR data back.
bool PRESPsWriterWrite_filterSerialized(PRESPsWriterWrite *w, PRESPsWriterOperation *op, bool added) {
    PRESPsServiceWriterRW *record = op->record;
    if (record->filterIndexMask == 0 || !record->hasCdrEncapsulation ||
        PRESWriterHistoryDriver_isTypePluginTagged(record->historyDriver) == 0) {
        return true;
    }
    if (!added || op->producedCount < 1 || op->produced[0] == nullptr) {
        return false;
    }
    WriterHistorySample *first = op->produced[0];
    const int32_t index = record->cdrEncapsulationIndex;
    if (index < 0 || index >= record->historyDriver->encapsulationCount || first->serializedData == nullptr) {
        return false;
    }
    const WriterHistorySampleData &data = first->serializedData[index];
    const auto *octets = reinterpret_cast<const unsigned char *>(data.buffer.pointer);
    if (octets == nullptr || data.buffer.length < 4 || (octets[0] != 0 || octets[1] > 1)) {
        PRESPsWriter_log(QAVLog_LEVEL_ERROR, PRES_PS_WRITER_WRITE_METHOD, &QAVLOG_ANY_FAILURE_s,
                         "deserialize");
        return false;
    }
    if (!PRESPsWriterWrite_startFilterCursors(w, op)) {
        return false;
    }
    QAVCdrStream stream{};
    QAVCdrStream_setBuffer(&stream, data.buffer.pointer, data.buffer.length);
    QAVCdrStream_setByteOrder(&stream, octets[1] == 0 ? QAVCdr_BIG_ENDIAN : QAVCdr_LITTLE_ENDIAN);
    QAVCdrStream_setCurrentPositionOffset(&stream, 4);
    if (!PRESWriterHistoryDriver_isAlignmentIndependent(record->historyDriver)) {
        stream.alignmentOrigin = stream.currentPosition;
    }
    const PRESPsServiceEndpointKey key = PRESPsWriterWrite_writerKey(op);
    const bool ok = PRESPsService_filterRemoteReaders(w->filter.filtered, &key, w->filter.remoteReader, true,
                                                      &stream, w->filterResult);
    w->filter.finish();
    if (!ok) {
        PRESPsWriter_log(QAVLog_LEVEL_ERROR, PRES_PS_WRITER_WRITE_METHOD, &QAVLOG_ANY_FAILURE_s,
                         "filter remote readers (unkeyed)");
        return false;
    }
    PRESWriterHistoryDriver_setSampleFilterMasks(record->historyDriver, first, w->filterResult);
    return true;
}

// Step 8: one add to the history. True when the sample was added (or its lifespan had expired).
bool PRESPsWriterWrite_attempt(PRESPsWriterWrite *w, PRESPsWriterOperation *op, bool *filterFailed) {
    PRESPsServiceWriterRW *record = op->record;
    PRESPsWriterOperation_attemptTime(op, &w->now, &w->sourceTimestamp, w->sourceTimestampIn);
    // The pacing's count still holds while the record was not left since.
    int32_t before = 0;
    if (record->reliable) {
        before = op->nonReclaimableCount >= 0
                     ? op->nonReclaimableCount
                     : PRESWriterHistoryDriver_nonReclaimableTotal(record->historyDriver);
    }
    w->historyReason = 0;
    const bool added =
        PRESWriterHistoryDriver_addWrite(
            record->historyDriver, &w->historyReason, op->firstAvailableSns, op->firstAvailableHistorySns,
            op->produced, &op->producedCount, op->producedSessions, w->cookieValue, w->identity,
            w->originalWriterInfo, w->sample, w->instanceHandle, &w->sourceTimestamp, &w->now,
            w->filterResult, w->cookie.pointer != nullptr || w->cookie.length != 0 ? &w->cookie : nullptr,
            op->skipSendWindow, w->worker) != 0;
    *filterFailed = !PRESPsWriterWrite_filterSerialized(w, op, added);
    op->nonReclaimableCount = -1;
    if (record->reliable) {
        // Checked after the send when the sample goes to the hand-off, which is also when the
        // count after the add is read; at once when it does not (a refused add may wait next,
        // and waiting leaves the writer's area).
        op->queueCheckBefore = before;
        op->queueCheckAfter = -1;
        op->queueCheckPending = true;
        if (!added || *filterFailed) {
            PRESPsWriterOperation_runQueueCheck(op);
        }
    }
    w->lifespanExpired = !added && w->historyReason == PRES_WRITER_HISTORY_DRIVER_FAIL_LIFESPAN_EXPIRED;
    return added || w->lifespanExpired;
}

// Step 9: the write is in the history; the services get it. What the send does not need, the
// reliable-queue check and the liveliness assertion, follows it: the writer's area is held until
// the frame ends, so no other thread sees the order change.
bool PRESPsWriterWrite_succeed(PRESPsWriterWrite *w, PRESPsWriterOperation *op) {
    PRESPsServiceWriterRW *record = op->record;
    const QAVClockTime remaining =
        PRESPsWriter_getRemainingBlockingTime(record->maxBlockingTime, op->startTime, w->now);
    const bool handedOff = PRESPsWriterOperation_handOff(op, PRES_PS_WRITER_HAND_OFF_WRITE, &w->now,
                                                         w->filterResult, &remaining);
    PRESPsWriterOperation_runQueueCheck(op);
    record->lastLivelinessAssertionTime = w->now;
    // The entity-kind octet's bit 0x80 marks a built-in writer, whose writes assert nothing.
    if ((record->handle->head.guid.objectId & 0x80) == 0) {
        auto *participant = op->service->participant;
        PRESParticipant_updateLiveliness(participant, &w->now, w->worker);
    }
    return handedOff;
}

// Step 5: a sample that a synchronous reliable writer could send only in fragments is refused
// before the history takes it, so the refusal takes no sequence number: the engine writer never
// announces a sample it cannot send.
bool PRESPsWriterWrite_fitsOneMessage(PRESPsWriterWrite *w, PRESPsWriterOperation *op) {
    const PRESPsServiceWriterRW *record = op->record;
    const int32_t room = record->synchronousSampleRoom;
    if (room <= 0 || w->sample == nullptr || record->typePlugin == nullptr ||
        record->typePlugin->getSerializedSampleSize == nullptr ||
        (record->maxSerializedSampleSize > 0 && record->maxSerializedSampleSize <= room)) {
        return true;
    }
    const uint32_t size = record->typePlugin->getSerializedSampleSize(
        record->endpointData, 1, QAVCdr_ENCAPSULATION_ID_CDR_LE, 0, w->sample);
    if (size <= (uint32_t)room) {
        return true;
    }
    char text[256];
    snprintf(text, sizeof(text),
             "write. A sample of %u octets does not fit one message (%d octets); a reliable writer sends "
             "it in fragments only in asynchronous publish mode (publish_mode.kind "
             "ASYNCHRONOUS_PUBLISH_MODE_QOS)",
             size, (int)room);
    PRESPsWriter_log(QAVLog_LEVEL_ERROR, PRES_PS_WRITER_WRITE_METHOD, &QAVLOG_ANY_FAILURE_s, text);
    return false;
}

// Steps 5 to 9 within the frame.
bool PRESPsWriterWrite_run(PRESPsWriterWrite *w, PRESPsWriterOperation *op) {
    if (!PRESPsWriterWrite_fitsOneMessage(w, op) || !PRESPsWriterWrite_filterUserSample(w, op)) {
        return false;
    }
    PRESPsServiceWriterRW *record = op->record;
    op->skipSendWindow = record->history.kind == PRES_HISTORY_KEEP_LAST && record->maxBlockingTime.sec == 0 &&
                                 record->maxBlockingTime.frac == 0
                             ? 1
                             : 0;
    if (!PRESPsWriterOperation_pace(op)) {
        return false;
    }
    for (;;) {
        bool filterFailed = false;
        const bool added = PRESPsWriterWrite_attempt(w, op, &filterFailed);
        if (filterFailed) {
            return false;
        }
        if (w->lifespanExpired) {
            return true;  // nothing to send: the sample would be dropped on arrival anyway
        }
        if (added) {
            return PRESPsWriterWrite_succeed(w, op);
        }
        if (!PRESPsWriter_isWaitReason(w->historyReason)) {
            *op->failReason =
                PRESPsWriter_getWriteFailReason(w->historyReason, w->sourceTimestampIn != nullptr);
            return false;
        }
        if (!PRESPsWriterOperation_waitForRoom(op, w->historyReason)) {
            return false;
        }
    }
}

}  // namespace

int32_t PRESPsWriter_getWriteFailReason(int32_t historyReason, bool sourceTimestampGiven) {
    switch (historyReason) {
        case PRES_WRITER_HISTORY_DRIVER_FAIL_OUT_OF_RESOURCES:
            PRESPsWriter_log(QAVLog_LEVEL_WARNING, PRES_PS_WRITER_WRITE_METHOD, &QAVLOG_ANY_s,
                             "collator out of resources");
            return PRES_RETCODE_WRITER_OUT_OF_RESOURCES;
        case PRES_WRITER_HISTORY_DRIVER_FAIL_INSTANCE_NOT_FOUND:
            PRESPsWriter_log(QAVLog_LEVEL_WARNING, PRES_PS_WRITER_WRITE_METHOD, &QAVLOG_ANY_FAILURE_s,
                             "collator write no instance");
            return PRES_RETCODE_WRITER_NO_INSTANCE;
        case PRES_WRITER_HISTORY_DRIVER_FAIL_TIMESTAMP_ORDER:
            PRESPsWriter_log(QAVLog_LEVEL_WARNING, PRES_PS_WRITER_WRITE_METHOD, &QAVLOG_ANY_FAILURE_s,
                             "timestamp order");
            return sourceTimestampGiven ? PRES_RETCODE_WRITER_SOURCE_TIMESTAMP_ORDER
                                        : PRES_RETCODE_WRITER_TIMESTAMP_ORDER;
        case PRES_WRITER_HISTORY_DRIVER_FAIL_UNAVAILABLE:
            // The history said it (at most once a second): a line for each refused write would
            // bury the log while its database is away.
            return PRES_RETCODE_WRITER_ERROR;
        case PRES_WRITER_HISTORY_DRIVER_FAIL_NOT_SERIALIZED:
            return PRES_RETCODE_WRITER_ERROR;  // the type plug-in's refusal has been said once
        case PRES_WRITER_HISTORY_DRIVER_FAIL_SAID:
            // Said by the history and its driver at most once a second: a full disk fails
            // thousands of writes a second.
            return PRES_RETCODE_WRITER_ERROR;
        default:
            PRESPsWriter_log(QAVLog_LEVEL_ERROR, PRES_PS_WRITER_WRITE_METHOD, &QAVLOG_ANY_FAILURE_s,
                             "collator addWrite");
            return PRES_RETCODE_WRITER_ERROR;
    }
}

bool PRESPsWriter_write(PRESPsWriter *writer, int32_t *failReason, int32_t cookieValue,
                        const uint32_t *identity, const MIGOriginalWriterInfo *originalWriterInfo,
                        const void *sample, const PRESPsWriterWriteParams *params, REDAWorker *worker) {
    if (failReason != nullptr) {
        *failReason = PRES_RETCODE_WRITER_ERROR;
    }
    PRESPsWriterWrite w{};
    w.writer = writer;
    w.cookieValue = cookieValue;
    w.originalWriterInfo = originalWriterInfo;
    w.sample = sample;
    w.worker = worker;
    PRESPsWriterWrite_prepare(&w, identity, params);
    PRESPsWriterOperation op;
    if (writer == nullptr || worker == nullptr) {
        PRESPsWriter_log(QAVLog_LEVEL_ERROR, PRES_PS_WRITER_WRITE_METHOD, &QAVLOG_PRECONDITION_FAILURE);
        return false;
    }
    const bool ok =
        PRESPsWriterOperation_begin(&op, writer, failReason, PRES_PS_WRITER_WRITE_METHOD, worker) &&
        PRESPsWriterWrite_run(&w, &op);
    w.filter.finish();
    // The sample is out once it was handed off: a clean-up that fails afterwards is logged by the
    // frame and does not turn the write into a failure, or the caller's retry would send it twice.
    PRESPsWriterOperation_end(&op, ok);
    return ok;
}

bool PRESPsService_filterRemoteReaders(REDACursor *filteredCursor, const PRESPsServiceEndpointKey *writerKey,
                                       REDACursor *remoteReaderCursor, bool serialized, const void *sample,
                                       uint32_t filterResult[2]) {
    const char *const METHOD_NAME = "PRESPsService_filterRemoteReaders";
    filterResult[0] = 0;
    filterResult[1] = 0;
    PRESPsServiceFilteredWriterKey first{};
    first.writerGroupObjectId = writerKey->groupObjectId;
    first.writerObjectId = writerKey->objectId;
    if (!REDACursor_gotoKeyLargerOrEqual(filteredCursor, nullptr, &first)) {
        return true;
    }
    do {
        const auto *key =
            static_cast<const PRESPsServiceFilteredWriterKey *>(REDACursor_getKey(filteredCursor));
        const auto *ro =
            static_cast<const PRESPsServiceFilteredWriterRO *>(REDACursor_getReadOnlyArea(filteredCursor));
        if (key == nullptr || ro == nullptr ||
            (int32_t)key->writerGroupObjectId != (int32_t)writerKey->groupObjectId ||
            (int32_t)key->writerObjectId != (int32_t)writerKey->objectId) {
            continue;
        }
        const int32_t n = ro->filterIndex;
        const uint32_t bit = 1u << ((uint32_t)n % 32u);
        if (!REDACursor_gotoWeakReference(remoteReaderCursor, nullptr, &key->remoteReaderWR)) {
            filterResult[1] |= bit;
            continue;
        }
        auto *rw =
            static_cast<PRESPsServiceRemoteReaderRW *>(REDACursor_modifyReadWriteArea(remoteReaderCursor));
        if (rw == nullptr) {
            PRESPsWriter_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s,
                             PRES_PS_SERVICE_REMOTE_READER_TABLE);
            filterResult[1] |= bit;
            return false;
        }
        const PRESContentFilterPolicy *policy = rw->contentFilterPolicy;
        if (policy != nullptr && policy->doFilter && n >= 0 && n < 32) {
            if (!serialized) {
                if (policy->evaluate != nullptr &&
                    !policy->evaluate(policy->owner, policy->filterData, policy->handle, sample)) {
                    filterResult[0] |= bit;
                }
            } else if (policy->evaluateOnSerialized != nullptr) {
                if (policy->evaluateOnSerialized(policy->owner, policy->filterData, policy->handle, sample)) {
                    filterResult[0] &= ~bit;
                } else {
                    filterResult[0] |= bit;
                }
            }
        }
        REDACursor_finishReadWriteArea(remoteReaderCursor);
    } while (REDACursor_gotoNext(filteredCursor));
    return true;
}
