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

bool COMMENDSrWriterService_removeRemoteReader(COMMENDWriterService *serviceIn, uint32_t writerKey,
                                               const MIGGuid *remoteReaderGuid, REDAWorker *worker) {
    const char *const METHOD_NAME = "COMMENDSrWriterService_removeRemoteReader";
    COMMENDSrWriterService *service = COMMENDSrWriterService_of(serviceIn);
    if (service == nullptr || remoteReaderGuid == nullptr || worker == nullptr) {
        COMMENDSrw_preconditionFailed(METHOD_NAME);
        return false;
    }
    COMMENDFacade *facade = service->facade;
    COMMENDCursorGuard guard;
    REDACursor *readerCursor =
        COMMENDSrw_startCursor(guard, service->remoteReaderCursorPerWorker[3],
                               COMMEND_SRW_REMOTE_READER_TABLE_NAME, true, METHOD_NAME, worker);
    REDACursor *locatorCursor =
        readerCursor == nullptr
            ? nullptr
            : COMMENDSrw_startCursor(guard, service->writerLocatorCursorPerWorker[2],
                                     COMMEND_SRW_WRITER_LOCATOR_TABLE_NAME, true, METHOD_NAME, worker);
    REDACursor *pairCursor =
        locatorCursor == nullptr
            ? nullptr
            : COMMENDSrw_startCursor(guard, service->writerReaderLocatorCursorPerWorker,
                                     COMMEND_SRW_WRITER_READER_LOCATOR_TABLE_NAME, true, METHOD_NAME, worker);
    REDACursor *writerCursor =
        pairCursor == nullptr
            ? nullptr
            : COMMENDSrw_startCursor(guard, service->writerCursorPerWorker[2], COMMEND_SRW_WRITER_TABLE_NAME,
                                     false, METHOD_NAME, worker);
    if (writerCursor == nullptr) {
        return false;
    }
    COMMENDSrwKeyText text;
    if (!REDACursor_gotoKeyEqual(writerCursor, nullptr, &writerKey)) {
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_GOTO_KEY_FAILURE_s,
                       text.of(&writerKey, false));
        return false;
    }
    const COMMENDSrwWriterRO *writerRO =
        static_cast<const COMMENDSrwWriterRO *>(REDACursor_getReadOnlyArea(writerCursor));
    COMMENDSrwWriterRW *writer =
        static_cast<COMMENDSrwWriterRW *>(REDACursor_modifyReadWriteArea(writerCursor));
    if (writer == nullptr) {
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s,
                       COMMEND_SRW_WRITER_TABLE_NAME);
        return false;
    }
    COMMENDSrwRemoteReaderKey key;
    memset(&key, 0, sizeof(key));
    key.writerKey = writerKey;
    key.remoteReaderGuid = *remoteReaderGuid;
    if (!REDACursor_gotoKeyEqual(readerCursor, nullptr, &key)) {
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_GOTO_KEY_FAILURE_s, text.of(&key, true));
        return false;
    }
    const COMMENDSrwRemoteReaderRO ro =
        *static_cast<const COMMENDSrwRemoteReaderRO *>(REDACursor_getReadOnlyArea(readerCursor));
    COMMENDSrwRemoteReaderRW *reader =
        static_cast<COMMENDSrwRemoteReaderRW *>(REDACursor_modifyReadWriteArea(readerCursor));
    if (reader == nullptr) {
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s,
                       COMMEND_SRW_REMOTE_READER_TABLE_NAME);
        return false;
    }
    const bool asynchronous = writerRO->tokenBucket != nullptr;
    QAVEventJobDispatcher *dispatcher = facade->jobDispatcher;

    // Multicast destinations: the reader's place in each shared record.
    for (int32_t i = 0; i < ro.multicastDestinationCount; ++i) {
        QAVNetioLocator locator;
        if (!QAVNetioSender_getLocatorFromWR(facade->sender, &locator, &ro.multicastDestination[i], worker)) {
            COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "getLocatorFromWR 1");
            return false;
        }
        COMMENDKeyUIntWeakReference locatorKey;
        memset(&locatorKey, 0, sizeof(locatorKey));
        locatorKey.first = writerKey;
        locatorKey.reference = ro.multicastDestination[i];
        // The reader leaves the record's list as it does a unicast record's, so that no stale
        // reader stays listed behind a destination that remains.
        COMMENDSrWriterService_freeFilterIndex(&locatorKey, &ro, reader, readerCursor, locatorCursor, worker);
        if (!REDACursor_gotoKeyEqual(locatorCursor, nullptr, &locatorKey)) {
            continue;
        }
        COMMENDSrwWriterLocatorRW *record =
            static_cast<COMMENDSrwWriterLocatorRW *>(REDACursor_modifyReadWriteArea(locatorCursor));
        if (record == nullptr) {
            COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s,
                           COMMEND_SRW_WRITER_LOCATOR_TABLE_NAME);
            return false;
        }
        ++record->readerCount;  // negative for a multicast locator
        if (ro.expectsInlineQos) {
            --record->inlineQosReaderCount;
        }
        if (asynchronous) {
            --record->jobReaderCount;
            if (record->readerCount == 0 && record->jobAgent != nullptr) {
                if (!QAVEventJobDispatcher_removeAgent(dispatcher, record->jobAgent, worker)) {
                    COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s,
                                   "remove job agent");
                }
                record->jobAgent = nullptr;
            }
        }
        if (record->readerCount == 0) {
            COMMENDSrw_removeLocatorRecord(locatorCursor, writerRO, writer, writerKey, &locator, METHOD_NAME,
                                           worker);
        } else {
            COMMENDSrw_releaseDesignatedEncapsulation(record);
            REDACursor_finishReadWriteArea(locatorCursor);
        }
    }

    // Unicast destinations have records when the reader has no multicast destination or the
    // writer is asynchronous.
    if (ro.multicastDestinationCount == 0 || asynchronous) {
        for (int32_t i = 0; i < ro.unicastDestinationCount; ++i) {
            COMMENDKeyUIntWeakReference locatorKey;
            memset(&locatorKey, 0, sizeof(locatorKey));
            locatorKey.first = writerKey;
            locatorKey.reference = ro.unicastDestination[i];
            COMMENDSrWriterService_freeFilterIndex(&locatorKey, &ro, reader, readerCursor, locatorCursor,
                                                   worker);
            reader->filterIndex = COMMEND_FILTER_INDEX_NONE;
            if (!REDACursor_gotoKeyEqual(locatorCursor, nullptr, &locatorKey)) {
                continue;
            }
            COMMENDSrwWriterLocatorRW *record =
                static_cast<COMMENDSrwWriterLocatorRW *>(REDACursor_modifyReadWriteArea(locatorCursor));
            if (record == nullptr) {
                COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s,
                               COMMEND_SRW_WRITER_LOCATOR_TABLE_NAME);
                return false;
            }
            --record->readerCount;
            if (asynchronous) {
                if (ro.multicastDestinationCount == 0) {
                    --record->jobReaderCount;
                }
                if (record->readerCount == 0 && record->jobAgent != nullptr) {
                    if (!QAVEventJobDispatcher_removeAgent(dispatcher, record->jobAgent, worker)) {
                        COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s,
                                       "remove job agent");
                    }
                    record->jobAgent = nullptr;
                }
            }
            if (record->readerCount == 0) {
                QAVNetioLocator locator;
                if (!QAVNetioSender_getLocatorFromWR(facade->sender, &locator, &ro.unicastDestination[i],
                                                     worker)) {
                    COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s,
                                   "getLocatorFromWR 2");
                    return false;
                }
                COMMENDSrw_removeLocatorRecord(locatorCursor, writerRO, writer, writerKey, &locator,
                                               METHOD_NAME, worker);
            } else {
                COMMENDSrw_releaseDesignatedEncapsulation(record);
                REDACursor_finishReadWriteArea(locatorCursor);
            }
        }
    }

    // The writer's reader counts.
    const bool positive = !ro.disablePositiveAcks && !writerRO->disablePositiveAcks;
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
    bool ackModeChanged = false;
    if (ro.disablePositiveAcks) {
        ackModeChanged = writer->nonPositiveAckReaderCount == 1;
        --writer->nonPositiveAckReaderCount;
    } else {
        ackModeChanged = writer->activeReaderCount == writer->nonPositiveAckReaderCount;
    }
    REDACursor_finishReadWriteArea(readerCursor);

    // Destinations, pair records, the record and the interpreter listener.
    if (!COMMENDSrw_removeReaderRecordTableEA(service, writerRO, readerCursor, pairCursor, METHOD_NAME,
                                              worker)) {
        return false;
    }

    if (writer->readersAtLowestUnackedCount == 0 && writer->readersBehindLowestUnackedCount == 0) {
        // Nobody holds the lowest number back any more: the heartbeat event recomputes it now.
        if (!COMMENDSrw_postEvent(service, &service->sendHeartbeatEventListener, &QAVClockTime_ZERO,
                                  &ro.writerRecord, writer->heartbeatEpoch, true, "event", METHOD_NAME)) {
            return false;
        }
        writer->lowestUnackedSnDirty = 1;
        writer->currentLateJoinerHeartbeatPeriod =
            COMMENDSrw_minTime(writer->currentLateJoinerHeartbeatPeriod, writer->currentHeartbeatPeriod);
    }
    COMMENDWriterActivityListener *activity = writer->activityListener;
    if (ackModeChanged && activity != nullptr && activity->onRemoteReaderAckModeChanged != nullptr &&
        !activity->onRemoteReaderAckModeChanged(
            activity, &writerRO->writerHandle, writer->nonPositiveAckReaderCount != writer->activeReaderCount,
            writer->nonPositiveAckReaderCount != 0, worker)) {
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s,
                       "onRemoteReaderAckModeChanged");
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
