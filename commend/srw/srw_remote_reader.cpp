// Unmatching a remote reader from a strict reliable writer, and taking back its writer-side
// filter.
//
// The reader gives back everything its matching took: its multicast destinations (from the
// writer's destination group) and its unicast destinations (from the group when it has no
// multicast destination, as matching added them), its places in the writer-locator records
// (a record whose reader count reaches 0 goes, and the status listener hears of it), its
// writer-reader-locator records, its record and its interpreter listener; and the writer's
// reader counts are brought back.

#include <cstring>

#include "commend/facade/facade.h"
#include "commend/srw/srw_internal.h"
#include "platform/reda/cursor.h"
#include "platform/reda/table.h"

namespace {

// Requires: the cursor on a writer-locator record whose reader count reached 0. Drops the
// record and tells the status listener; true also when the listener is missing.
void COMMENDSrw_removeLocatorRecord(REDACursor *locatorCursor, const COMMENDSrwWriterRO *writerRO,
                                    COMMENDSrwWriterRW *writer, uint32_t writerKey,
                                    const QAVNetioLocator *locator, const char *methodName,
                                    REDAWorker *worker) {
    REDACursor_finishReadWriteArea(locatorCursor);
    if (!REDACursor_removeRecord(locatorCursor, nullptr, nullptr)) {
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_REMOVE_RECORD_FAILURE_s,
                       COMMEND_SRW_WRITER_LOCATOR_TABLE_NAME);
        return;
    }
    COMMENDWriterStatusListener *status = writer->statusListener;
    if (status != nullptr && status->onDeletedWriterLocatorPair != nullptr) {
        status->onDeletedWriterLocatorPair(status, &writerRO->writerHandle, writerKey, locator, worker);
    }
}

// Lowers the designated encapsulation's reader count of a record that stays.
void COMMENDSrw_releaseDesignatedEncapsulation(COMMENDSrwWriterLocatorRW *locator) {
    if (locator->designatedEncapsulationId != COMMEND_SRW_ENCAPSULATION_NONE) {
        if (--locator->designatedEncapsulationReaderCount <= 0) {
            locator->designatedEncapsulationReaderCount = 0;
            locator->designatedEncapsulationId = COMMEND_SRW_ENCAPSULATION_NONE;
        }
    }
}

}  // namespace

bool COMMENDSrWriterService_freeFilterIndex(const COMMENDKeyUIntWeakReference *destinationKey,
                                            const COMMENDSrwRemoteReaderRO *readerRO,
                                            const COMMENDSrwRemoteReaderRW *readerRW,
                                            REDACursor *readerCursor, REDACursor *writerLocatorCursor,
                                            REDAWorker *) {
    const char *const METHOD_NAME = "COMMENDSrWriterService_freeFilterIndex";
    if (!REDACursor_gotoKeyEqual(writerLocatorCursor, nullptr, destinationKey)) {
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_GOTO_KEY_FAILURE_s,
                       COMMEND_SRW_WRITER_LOCATOR_TABLE_NAME);
        return false;
    }
    COMMENDSrwWriterLocatorRW *locator =
        static_cast<COMMENDSrwWriterLocatorRW *>(REDACursor_modifyReadWriteArea(writerLocatorCursor));
    if (locator == nullptr) {
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s,
                       COMMEND_SRW_WRITER_LOCATOR_TABLE_NAME);
        return false;
    }
    REDAWeakReference readerWR = REDA_WEAK_REFERENCE_INVALID;
    REDACursor_lookupWeakReference(readerCursor, nullptr, &readerWR);
    const auto isValid = [](const REDAWeakReference &r) { return r.manager != nullptr && r.index != -1; };
    for (int32_t i = 0; i < COMMEND_SRW_LOCATOR_COUNT_MAX; ++i) {
        if (!isValid(locator->reader[i]) || REDAWeakReference_compare(&locator->reader[i], &readerWR) != 0) {
            continue;
        }
        int32_t last = COMMEND_SRW_LOCATOR_COUNT_MAX - 1;
        while (last > i && !isValid(locator->reader[last])) {
            --last;
        }
        locator->reader[i] = locator->reader[last];
        locator->reader[last] = REDA_WEAK_REFERENCE_INVALID;
        --locator->listedReaderCount;
        if (readerRO->expectsInlineQos) {
            --locator->inlineQosReaderCount;
        }
        if (readerRW->filterIndex >= 0 && readerRW->filterIndex < 32) {
            --locator->filteredReaderCount;
        }
        break;
    }
    REDACursor_finishReadWriteArea(writerLocatorCursor);
    return true;
}

namespace {

// ---- removing a remote reader: the steps of COMMENDSrWriterService_removeRemoteReader ----

// What the steps of one removal share; lives on the caller's stack for the call.
struct COMMENDSrwRemoveReader {
    COMMENDSrWriterService *service;
    const char *methodName;
    REDAWorker *worker;
    uint32_t writerKey;
    // Every table is locked but the writer's, whose record is claimed instead.
    REDACursor *readerCursor = nullptr;
    REDACursor *locatorCursor = nullptr;
    REDACursor *pairCursor = nullptr;
    REDACursor *writerCursor = nullptr;
    const COMMENDSrwWriterRO *writerRO = nullptr;
    COMMENDSrwWriterRW *writer = nullptr;
    // The reader's read-only area (a copy) and its claimed read-write area.
    COMMENDSrwRemoteReaderRO ro;
    COMMENDSrwRemoteReaderRW *reader = nullptr;
    bool asynchronous = false;  // the writer sends through jobs
};

// Locks the reader, writer-locator and pair tables and starts the writer cursor.
bool COMMENDSrwRemoveReader_startCursors(COMMENDSrwRemoveReader &r, COMMENDCursorGuard &guard) {
    COMMENDSrWriterService *service = r.service;
    r.readerCursor =
        COMMENDSrw_startCursor(guard, service->remoteReaderCursorPerWorker[3],
                               COMMEND_SRW_REMOTE_READER_TABLE_NAME, true, r.methodName, r.worker);
    r.locatorCursor =
        r.readerCursor == nullptr
            ? nullptr
            : COMMENDSrw_startCursor(guard, service->writerLocatorCursorPerWorker[2],
                                     COMMEND_SRW_WRITER_LOCATOR_TABLE_NAME, true, r.methodName, r.worker);
    r.pairCursor = r.locatorCursor == nullptr
                       ? nullptr
                       : COMMENDSrw_startCursor(guard, service->writerReaderLocatorCursorPerWorker,
                                                COMMEND_SRW_WRITER_READER_LOCATOR_TABLE_NAME, true,
                                                r.methodName, r.worker);
    r.writerCursor =
        r.pairCursor == nullptr
            ? nullptr
            : COMMENDSrw_startCursor(guard, service->writerCursorPerWorker[2], COMMEND_SRW_WRITER_TABLE_NAME,
                                     false, r.methodName, r.worker);
    return r.writerCursor != nullptr;
}

// Goes to the writer and claims its record, held to the end of the call.
bool COMMENDSrwRemoveReader_claimWriter(COMMENDSrwRemoveReader &r) {
    if (!REDACursor_gotoKeyEqual(r.writerCursor, nullptr, &r.writerKey)) {
        COMMENDSrwKeyText text;
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, r.methodName, &REDA_TABLE_GOTO_KEY_FAILURE_s,
                       text.of(&r.writerKey, false));
        return false;
    }
    r.writerRO = static_cast<const COMMENDSrwWriterRO *>(REDACursor_getReadOnlyArea(r.writerCursor));
    r.writer = static_cast<COMMENDSrwWriterRW *>(REDACursor_modifyReadWriteArea(r.writerCursor));
    if (r.writer == nullptr) {
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, r.methodName, &REDA_TABLE_MODIFY_FAILURE_s,
                       COMMEND_SRW_WRITER_TABLE_NAME);
        return false;
    }
    r.asynchronous = r.writerRO->tokenBucket != nullptr;
    return true;
}

// Goes to the reader, copies its read-only area and claims its read-write area.
bool COMMENDSrwRemoveReader_claimReader(COMMENDSrwRemoveReader &r, const MIGGuid *remoteReaderGuid) {
    COMMENDSrwRemoteReaderKey key;
    memset(&key, 0, sizeof(key));
    key.writerKey = r.writerKey;
    key.remoteReaderGuid = *remoteReaderGuid;
    if (!REDACursor_gotoKeyEqual(r.readerCursor, nullptr, &key)) {
        COMMENDSrwKeyText text;
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, r.methodName, &REDA_TABLE_GOTO_KEY_FAILURE_s, text.of(&key, true));
        return false;
    }
    r.ro = *static_cast<const COMMENDSrwRemoteReaderRO *>(REDACursor_getReadOnlyArea(r.readerCursor));
    r.reader = static_cast<COMMENDSrwRemoteReaderRW *>(REDACursor_modifyReadWriteArea(r.readerCursor));
    if (r.reader == nullptr) {
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, r.methodName, &REDA_TABLE_MODIFY_FAILURE_s,
                       COMMEND_SRW_REMOTE_READER_TABLE_NAME);
        return false;
    }
    return true;
}

// The writer's key of the writer-locator record of the destination.
COMMENDKeyUIntWeakReference COMMENDSrwRemoveReader_locatorKey(const COMMENDSrwRemoveReader &r,
                                                              const REDAWeakReference &destination) {
    COMMENDKeyUIntWeakReference locatorKey;
    memset(&locatorKey, 0, sizeof(locatorKey));
    locatorKey.first = r.writerKey;
    locatorKey.reference = destination;
    return locatorKey;
}

// Claims the writer-locator record of the key; NULL when there is none (quietly) or it cannot be
// claimed (logged: *failed).
COMMENDSrwWriterLocatorRW *COMMENDSrwRemoveReader_claimLocatorRecord(
    COMMENDSrwRemoveReader &r, const COMMENDKeyUIntWeakReference *locatorKey, bool *failed) {
    if (!REDACursor_gotoKeyEqual(r.locatorCursor, nullptr, locatorKey)) {
        return nullptr;
    }
    COMMENDSrwWriterLocatorRW *record =
        static_cast<COMMENDSrwWriterLocatorRW *>(REDACursor_modifyReadWriteArea(r.locatorCursor));
    if (record == nullptr) {
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, r.methodName, &REDA_TABLE_MODIFY_FAILURE_s,
                       COMMEND_SRW_WRITER_LOCATOR_TABLE_NAME);
        *failed = true;
    }
    return record;
}

// A record that lost its last reader loses its job agent.
void COMMENDSrwRemoveReader_removeIdleAgent(const COMMENDSrwRemoveReader &r,
                                            COMMENDSrwWriterLocatorRW *record) {
    if (record->readerCount == 0 && record->jobAgent != nullptr) {
        if (!QAVEventJobDispatcher_removeAgent(r.service->facade->jobDispatcher, record->jobAgent,
                                               r.worker)) {
            COMMENDSrw_log(QAVLog_LEVEL_ERROR, r.methodName, &QAVLOG_ANY_FAILURE_s, "remove job agent");
        }
        record->jobAgent = nullptr;
    }
}

// The reader's place in the shared record of its multicast destination i.
bool COMMENDSrwRemoveReader_leaveMulticastRecord(COMMENDSrwRemoveReader &r, int32_t i) {
    QAVNetioLocator locator;
    if (!QAVNetioSender_getLocatorFromWR(r.service->facade->sender, &locator, &r.ro.multicastDestination[i],
                                         r.worker)) {
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, r.methodName, &QAVLOG_ANY_FAILURE_s, "getLocatorFromWR 1");
        return false;
    }
    const COMMENDKeyUIntWeakReference locatorKey =
        COMMENDSrwRemoveReader_locatorKey(r, r.ro.multicastDestination[i]);
    // The reader leaves the record's list as it does a unicast record's, so that no stale
    // reader stays listed behind a destination that remains.
    COMMENDSrWriterService_freeFilterIndex(&locatorKey, &r.ro, r.reader, r.readerCursor, r.locatorCursor,
                                           r.worker);
    bool failed = false;
    COMMENDSrwWriterLocatorRW *record = COMMENDSrwRemoveReader_claimLocatorRecord(r, &locatorKey, &failed);
    if (record == nullptr) {
        return !failed;
    }
    ++record->readerCount;  // negative for a multicast locator
    if (r.ro.expectsInlineQos) {
        --record->inlineQosReaderCount;
    }
    if (r.asynchronous) {
        --record->jobReaderCount;
        COMMENDSrwRemoveReader_removeIdleAgent(r, record);
    }
    if (record->readerCount == 0) {
        COMMENDSrw_removeLocatorRecord(r.locatorCursor, r.writerRO, r.writer, r.writerKey, &locator,
                                       r.methodName, r.worker);
    } else {
        COMMENDSrw_releaseDesignatedEncapsulation(record);
        REDACursor_finishReadWriteArea(r.locatorCursor);
    }
    return true;
}

// The reader's place in the record of its unicast destination i; its writer-side filter goes.
bool COMMENDSrwRemoveReader_leaveUnicastRecord(COMMENDSrwRemoveReader &r, int32_t i) {
    const COMMENDKeyUIntWeakReference locatorKey =
        COMMENDSrwRemoveReader_locatorKey(r, r.ro.unicastDestination[i]);
    COMMENDSrWriterService_freeFilterIndex(&locatorKey, &r.ro, r.reader, r.readerCursor, r.locatorCursor,
                                           r.worker);
    r.reader->filterIndex = COMMEND_FILTER_INDEX_NONE;
    bool failed = false;
    COMMENDSrwWriterLocatorRW *record = COMMENDSrwRemoveReader_claimLocatorRecord(r, &locatorKey, &failed);
    if (record == nullptr) {
        return !failed;
    }
    --record->readerCount;
    if (r.asynchronous) {
        if (r.ro.multicastDestinationCount == 0) {
            --record->jobReaderCount;
        }
        COMMENDSrwRemoveReader_removeIdleAgent(r, record);
    }
    if (record->readerCount == 0) {
        QAVNetioLocator locator;
        if (!QAVNetioSender_getLocatorFromWR(r.service->facade->sender, &locator, &r.ro.unicastDestination[i],
                                             r.worker)) {
            COMMENDSrw_log(QAVLog_LEVEL_ERROR, r.methodName, &QAVLOG_ANY_FAILURE_s, "getLocatorFromWR 2");
            return false;
        }
        COMMENDSrw_removeLocatorRecord(r.locatorCursor, r.writerRO, r.writer, r.writerKey, &locator,
                                       r.methodName, r.worker);
    } else {
        COMMENDSrw_releaseDesignatedEncapsulation(record);
        REDACursor_finishReadWriteArea(r.locatorCursor);
    }
    return true;
}

// The reader leaves the records of its multicast destinations, then those of its unicast
// destinations, which have records when the reader has no multicast destination or the writer
// is asynchronous.
bool COMMENDSrwRemoveReader_leaveLocatorRecords(COMMENDSrwRemoveReader &r) {
    for (int32_t i = 0; i < r.ro.multicastDestinationCount; ++i) {
        if (!COMMENDSrwRemoveReader_leaveMulticastRecord(r, i)) {
            return false;
        }
    }
    if (r.ro.multicastDestinationCount != 0 && !r.asynchronous) {
        return true;
    }
    for (int32_t i = 0; i < r.ro.unicastDestinationCount; ++i) {
        if (!COMMENDSrwRemoveReader_leaveUnicastRecord(r, i)) {
            return false;
        }
    }
    return true;
}

// The writer's reader counts lose the reader, which takes no part any more; true when the
// writer's ack mode changes with it.
bool COMMENDSrwRemoveReader_uncountReader(COMMENDSrwRemoveReader &r) {
    COMMENDSrwWriterRW *writer = r.writer;
    COMMENDSrwRemoteReaderRW *reader = r.reader;
    const bool positive = !r.ro.disablePositiveAcks && !r.writerRO->disablePositiveAcks;
    if ((reader->state & COMMEND_SRW_READER_STATE_ACTIVE) != 0) {
        --writer->activeReaderCount;
        if (positive) {
            const int c = REDASequenceNumber_compare(&reader->firstUnackedSn, &writer->lowestUnackedSn);
            if (c < 0) {
                --writer->readersBehindLowestUnackedCount;
                writer->lowestUnackedSnDirty = 1;
            } else if (c == 0) {
                --writer->readersAtLowestUnackedCount;
                writer->lowestUnackedSnDirty = 1;
            }
        }
        reader->state &= ~COMMEND_SRW_READER_STATE_ACTIVE;
    } else {
        --writer->inactiveReaderCount;
    }
    reader->state &= ~COMMEND_SRW_READER_STATE_TAKES_PART;
    COMMENDSrw_setPhase(writer, reader, COMMEND_SRW_READER_PHASE_GIVEN_UP);  // gone: holds nothing back
    bool ackModeChanged = false;
    if (r.ro.disablePositiveAcks) {
        ackModeChanged = writer->nonPositiveAckReaderCount == 1;
        --writer->nonPositiveAckReaderCount;
    } else {
        ackModeChanged = writer->activeReaderCount == writer->nonPositiveAckReaderCount;
    }
    return ackModeChanged;
}

// Nobody holds the lowest unacknowledged number back any more: the heartbeat event recomputes
// it now.
bool COMMENDSrwRemoveReader_recomputeLowestUnacked(COMMENDSrwRemoveReader &r) {
    COMMENDSrwWriterRW *writer = r.writer;
    if (writer->readersAtLowestUnackedCount != 0 || writer->readersBehindLowestUnackedCount != 0) {
        return true;
    }
    if (!COMMENDSrw_postEvent(r.service, &r.service->sendHeartbeatEventListener, &QAVClockTime_ZERO,
                              &r.ro.writerRecord, writer->heartbeatEpoch, true, "event", r.methodName)) {
        return false;
    }
    writer->lowestUnackedSnDirty = 1;
    writer->currentLateJoinerHeartbeatPeriod =
        COMMENDSrw_minTime(writer->currentLateJoinerHeartbeatPeriod, writer->currentHeartbeatPeriod);
    return true;
}

// The activity listener hears of the writer's new ack mode; its failure is only logged.
void COMMENDSrwRemoveReader_tellAckModeChanged(const COMMENDSrwRemoveReader &r) {
    const COMMENDSrwWriterRW *writer = r.writer;
    COMMENDWriterActivityListener *activity = writer->activityListener;
    if (activity != nullptr && activity->onRemoteReaderAckModeChanged != nullptr &&
        !activity->onRemoteReaderAckModeChanged(
            activity, &r.writerRO->writerHandle,
            writer->nonPositiveAckReaderCount != writer->activeReaderCount,
            writer->nonPositiveAckReaderCount != 0, r.worker)) {
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, r.methodName, &QAVLOG_ANY_FAILURE_s,
                       "onRemoteReaderAckModeChanged");
    }
}

}  // namespace

bool COMMENDSrWriterService_removeRemoteReader(COMMENDWriterService *serviceIn, uint32_t writerKey,
                                               const MIGGuid *remoteReaderGuid, REDAWorker *worker) {
    const char *const METHOD_NAME = "COMMENDSrWriterService_removeRemoteReader";
    COMMENDSrWriterService *service = COMMENDSrWriterService_of(serviceIn);
    if (service == nullptr || remoteReaderGuid == nullptr || worker == nullptr) {
        COMMENDSrw_preconditionFailed(METHOD_NAME);
        return false;
    }
    COMMENDSrwRemoveReader r;
    r.service = service;
    r.methodName = METHOD_NAME;
    r.worker = worker;
    r.writerKey = writerKey;
    COMMENDCursorGuard guard;
    if (!COMMENDSrwRemoveReader_startCursors(r, guard) || !COMMENDSrwRemoveReader_claimWriter(r) ||
        !COMMENDSrwRemoveReader_claimReader(r, remoteReaderGuid) ||
        !COMMENDSrwRemoveReader_leaveLocatorRecords(r)) {
        return false;
    }
    const bool ackModeChanged = COMMENDSrwRemoveReader_uncountReader(r);
    REDACursor_finishReadWriteArea(r.readerCursor);
    // Destinations, pair records, the record and the interpreter listener.
    if (!COMMENDSrw_removeReaderRecordTableEA(service, r.writerRO, r.readerCursor, r.pairCursor, METHOD_NAME,
                                              worker) ||
        !COMMENDSrwRemoveReader_recomputeLowestUnacked(r)) {
        return false;
    }
    if (ackModeChanged) {
        COMMENDSrwRemoveReader_tellAckModeChanged(r);
    }
    return true;
}

bool COMMENDSrWriterService_invalidateRemoteFilterPolicy(COMMENDWriterService *serviceIn, uint32_t writerKey,
                                                         const MIGGuid *remoteReaderGuid,
                                                         REDAWorker *worker) {
    const char *const METHOD_NAME = "COMMENDSrWriterService_invalidateRemoteFilterPolicy";
    COMMENDSrWriterService *service = COMMENDSrWriterService_of(serviceIn);
    if (service == nullptr || remoteReaderGuid == nullptr || worker == nullptr) {
        COMMENDSrw_preconditionFailed(METHOD_NAME);
        return false;
    }
    COMMENDCursorGuard guard;
    REDACursor *readerCursor =
        COMMENDSrw_startCursor(guard, service->remoteReaderCursorPerWorker[3],
                               COMMEND_SRW_REMOTE_READER_TABLE_NAME, false, METHOD_NAME, worker);
    REDACursor *locatorCursor =
        readerCursor == nullptr
            ? nullptr
            : COMMENDSrw_startCursor(guard, service->writerLocatorCursorPerWorker[2],
                                     COMMEND_SRW_WRITER_LOCATOR_TABLE_NAME, false, METHOD_NAME, worker);
    if (locatorCursor == nullptr) {
        return false;
    }
    COMMENDSrwRemoteReaderKey key;
    memset(&key, 0, sizeof(key));
    key.writerKey = writerKey;
    key.remoteReaderGuid = *remoteReaderGuid;
    if (!REDACursor_gotoKeyEqual(readerCursor, nullptr, &key)) {
        COMMENDSrwKeyText text;
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_GOTO_KEY_FAILURE_s, text.of(&key, true));
        return false;
    }
    const COMMENDSrwRemoteReaderRO *ro =
        static_cast<const COMMENDSrwRemoteReaderRO *>(REDACursor_getReadOnlyArea(readerCursor));
    COMMENDSrwRemoteReaderRW *reader =
        static_cast<COMMENDSrwRemoteReaderRW *>(REDACursor_modifyReadWriteArea(readerCursor));
    if (reader == nullptr) {
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s,
                       COMMEND_SRW_REMOTE_READER_TABLE_NAME);
        return false;
    }
    for (int32_t i = 0; i < ro->unicastDestinationCount; ++i) {
        COMMENDKeyUIntWeakReference locatorKey;
        memset(&locatorKey, 0, sizeof(locatorKey));
        locatorKey.first = writerKey;
        locatorKey.reference = ro->unicastDestination[i];
        if (!COMMENDSrWriterService_freeFilterIndex(&locatorKey, ro, reader, readerCursor, locatorCursor,
                                                    worker)) {
            break;
        }
    }
    reader->filterIndex = COMMEND_FILTER_INDEX_NONE;
    return true;
}
