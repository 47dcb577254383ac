#include "pres/service/ps_destroy.h"

#include <cstdio>
#include <cstring>

#include "commend/reader/reader_service.h"
#include "commend/writer/writer_service.h"
#include "platform/event/event_generator.h"
#include "platform/event/job_dispatcher.h"
#include "platform/event/timer.h"
#include "platform/osapi/heap.h"
#include "platform/osapi/semaphore.h"
#include "platform/reda/cursor.h"
#include "platform/reda/fast_buffer_pool.h"
#include "platform/reda/table.h"
#include "platform/reda/worker.h"
#include "pres/participant/content_filtered_topic.h"
#include "pres/participant/participant_internal.h"
#include "pres/participant/topic.h"
#include "pres/service/ps_enable.h"
#include "pres/service/ps_event.h"
#include "pres/service/ps_link.h"
#include "pres/service/ps_liveliness.h"
#include "pres/service/ps_local_endpoint.h"
#include "pres/service/ps_neighbours.h"
#include "pres/service/ps_remote_endpoint.h"
#include "pres/service/ps_service_internal.h"
#include "pres/service/ps_writer_filter.h"
#include "pres/writer/ps_writer_batch.h"
#include "pres/writer/ps_writer_common.h"
#include "writer_history/driver/driver.h"

namespace {

const char *const WITH_CURSOR = "PRESPsService_destroyLocalEndpointWithCursor";

// The fail reason of a reader refused because conditions are still attached to it.
constexpr int32_t PRES_RETCODE_CONDITIONS_ATTACHED = 0x020D1014;

// The listener mask an endpoint without listener gets.
constexpr uint32_t PRES_PS_DESTROY_NO_LISTENER_MASK = PRES_LISTENER_MASK_ALL;

// How long destruction waits for a publisher's batch thread to stop.
constexpr QAVClockTime PRES_PS_DESTROY_BATCH_STOP_TIMEOUT = {10, 0};

}  // namespace

// A publisher's batch thread asked to stop, and what goes with it once it has.
struct PRESPsRetiredBatchThread {
    QAVEventGenerator *generator;
    QAVEventTimer *timer;
    QAVOsapiSemaphore *semaphore;  // given by the thread as it stops
    PRESPsRetiredBatchThread *next;
};

namespace {

void PRESPsDestroy_setFailReason(int32_t *failReason, int32_t value) {
    if (failReason != nullptr) {
        *failReason = value;
    }
}

bool PRESPsDestroy_isBuiltin(uint32_t objectId) {
    return (objectId & PRES_ENTITY_KIND_BUILTIN_BIT) != 0;
}

// Kinds 0x3c and 0x3d: readers never linked to remote writers, without engine reader.
bool PRESPsDestroy_isUnlinkedReader(uint32_t objectId) {
    const uint32_t kind = objectId & 0xffu;
    return kind == 0x3c || kind == 0x3d;
}

bool PRESPsDestroy_isKeyedWriter(uint32_t objectId) {
    const uint32_t kind = objectId & 0x3fu;
    return kind == 0x02 || kind == 0x07 || kind == 0x3d;
}

// Whether a match record's channel match state passes over channel i: a state is there and its
// flag word for the channel is 0. Channels outside the state are not passed over.
bool PRESPsDestroy_channelCleared(const PRESSequenceOctet &state, int32_t channel) {
    const int64_t offset = (int64_t)PRES_PS_SERVICE_CHANNEL_MATCH_STATE_SIZE * channel;
    if (state.buffer == nullptr || offset + (int64_t)sizeof(uint32_t) > state.maximum) {
        return false;
    }
    uint32_t flag = 0;
    memcpy(&flag, state.buffer + offset, sizeof(flag));
    return flag == 0;
}

void PRESPsDestroy_callDeletedMatchingPair(PRESPsService *service, const PRESLocalEndpoint *local,
                                           const MIGGuid &remoteGuid, REDAWorker *worker) {
    auto *hook = static_cast<PRESPsServiceStatusListener *>(service->statusListener);
    if (hook != nullptr && hook->onDeletedMatchingPair != nullptr) {
        hook->onDeletedMatchingPair(hook->listenerData, local, &remoteGuid, worker);
    }
}

// The partition reference of a destroyed endpoint: dropped, and cleared whatever the answer.
void PRESPsDestroy_dropPartition(PRESPsService *service, REDAWeakReference *partitionWR, REDAWorker *worker) {
    if (!PRESPsService_isNoPartition(partitionWR) &&
        !PRESPsQosTable_removePartition(service, partitionWR, worker)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, WITH_CURSOR, &QAVLOG_ANY_FAILURE_s, "removePartition");
    }
    *partitionWR = REDA_WEAK_REFERENCE_INVALID;
}

void PRESPsDestroy_detachTypePlugin(const PRESTypePlugin **typePlugin, void **endpointData,
                                    int32_t *attached) {
    if (*attached != 0 && *typePlugin != nullptr && (*typePlugin)->onEndpointDetached != nullptr) {
        (*typePlugin)->onEndpointDetached(*endpointData);
    }
    *attached = 0;
    *endpointData = nullptr;
    *typePlugin = nullptr;
}

// ---- ending a writer's matches ----

// Removes every "pres writer matching remote reader" record of the writer, with the engine
// writers' registrations of the remote readers. The writer record's claim is dropped around the
// engine calls and after each record; its area stays entered. False after a failure; the records
// already handled stay removed.
bool PRESPsDestroy_endWriterMatches(PRESPsService *service, const PRESPsServiceWriterRW *writer,
                                    uint32_t writerObjectId, REDACursor *writerCursor, REDAWorker *worker) {
    const char *tableName = PRES_PS_SERVICE_WRITER_MATCHING_REMOTE_READER_TABLE;
    PRESPsServiceCursorStack cursors;
    REDACursor *cursor = cursors.push(PRESPsService_startCursor(&service->writerMatchingRemoteReaderTable, 0,
                                                                tableName, true, WITH_CURSOR, worker));
    if (cursor == nullptr) {
        return false;
    }
    const bool userWriter = !PRESPsDestroy_isBuiltin(writerObjectId);
    const int32_t channelCount = writer->channels.count > 0 ? writer->channels.count : 1;
    bool failed = false;
    REDACursor_gotoTop(cursor);
    while (REDACursor_gotoNext(cursor)) {
        const auto *key = static_cast<const PRESPsServiceWriterMatchKey *>(REDACursor_getKey(cursor));
        if (key == nullptr) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, WITH_CURSOR, &QAVLOG_GET_FAILURE_s, tableName);
            failed = true;
            continue;
        }
        if (key->writerObjectId != writerObjectId) {
            continue;
        }
        auto *match = static_cast<PRESPsServiceWriterMatchRW *>(REDACursor_modifyReadWriteArea(cursor));
        if (match == nullptr) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, WITH_CURSOR, &REDA_TABLE_MODIFY_FAILURE_s, tableName);
            failed = true;
            continue;
        }
        const MIGGuid remoteGuid = PRESPsServiceRemoteEndpointKey_toGuid(key->remoteReaderGuid);
        const bool matched = match->matched != 0;
        if (matched) {
            for (int32_t i = 0; i < channelCount; ++i) {
                if (PRESPsDestroy_channelCleared(match->channelMatchState, i)) {
                    continue;
                }
                const uint32_t engineKey = writerObjectId + 0x100u * static_cast<uint32_t>(i);
                if ((match->assertedServices & PRES_MATCH_SERVICE_BEST_EFFORT) != 0 &&
                    service->beWriterService != nullptr) {
                    REDACursor_clearReadWriteAreaOwner(writerCursor);
                    service->beWriterService->removeRemoteReader(service->beWriterService, engineKey,
                                                                 &remoteGuid, worker);
                }
                if ((match->assertedServices & PRES_MATCH_SERVICE_RELIABLE) != 0 &&
                    service->srWriterService != nullptr) {
                    REDACursor_clearReadWriteAreaOwner(writerCursor);
                    service->srWriterService->removeRemoteReader(service->srWriterService, engineKey,
                                                                 &remoteGuid, worker);
                }
            }
        }
        if (match->channelMatchState.buffer != nullptr &&
            (service->locatorFilterMatchStatusPool == nullptr ||
             !PRESSequenceOctet_finalizeToPool(&match->channelMatchState,
                                               service->locatorFilterMatchStatusPool))) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, WITH_CURSOR, &PRES_PARTICIPANT_RETURN_BUFFER_FAILURE_s,
                              "pres match locator filter");
            REDACursor_finishReadWriteArea(cursor);
            return false;
        }
        bool report = false;
        if (!REDACursor_removeRecord(cursor, nullptr, nullptr)) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, WITH_CURSOR, &REDA_TABLE_REMOVE_RECORD_FAILURE_s,
                              tableName);
            failed = true;
        } else if (userWriter) {
            --service->count[PRES_PS_SERVICE_WRITER_READER_MATCH];
            report = matched;
        }
        REDACursor_finishReadWriteArea(cursor);
        REDACursor_clearReadWriteAreaOwner(writerCursor);
        if (report) {
            PRESPsDestroy_callDeletedMatchingPair(service, &writer->handle->head, remoteGuid, worker);
        }
    }
    return !failed;
}

// ---- ending a reader's matches ----

// The remote writer of a reader-writer match that goes keeps what the match's samples noted and
// loses the match from its alive count.
void PRESPsDestroy_leaveRemoteWriter(PRESPsService *service, const PRESPsServiceReaderMatchKey &key,
                                     const PRESPsServiceReaderMatchRO &ro,
                                     const PRESPsServiceReaderMatchRW &match, REDAWorker *worker) {
    PRESPsServiceCursorStack cursors;
    REDACursor *cursor = nullptr;
    auto *remoteWriter = static_cast<PRESPsServiceRemoteWriterRW *>(
        PRESPsService_claimRecordArea(&service->remoteWriterTable, 1, PRES_PS_SERVICE_REMOTE_WRITER_TABLE,
                                      ro.remoteWriterWR, cursors, &cursor, WITH_CURSOR, worker));
    if (remoteWriter == nullptr) {
        return;
    }
    PRESPsService_keepMatchNotes(remoteWriter, key, ro, match.remoteWriterGuid);
    PRESPsService_removeAliveMatch(remoteWriter, match.state);
    REDACursor_finishReadWriteArea(cursor);
}

bool PRESPsDestroy_endReaderMatches(PRESPsService *service, PRESPsServiceReaderRW *reader,
                                    uint32_t readerObjectId, REDACursor *readerCursor,
                                    const QAVClockTime &timestamp, const QAVClockTime &now,
                                    REDAWorker *worker) {
    const char *tableName = PRES_PS_SERVICE_READER_MATCHING_REMOTE_WRITER_TABLE;
    PRESPsServiceCursorStack cursors;
    REDACursor *cursor = cursors.push(PRESPsService_startCursor(&service->readerMatchingRemoteWriterTable, 0,
                                                                tableName, true, WITH_CURSOR, worker));
    if (cursor == nullptr) {
        return false;
    }
    const bool userReader = !PRESPsDestroy_isBuiltin(readerObjectId);
    bool failed = false;
    REDACursor_gotoTop(cursor);
    while (REDACursor_gotoNext(cursor)) {
        const auto *key = static_cast<const PRESPsServiceReaderMatchKey *>(REDACursor_getKey(cursor));
        if (key == nullptr) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, WITH_CURSOR, &QAVLOG_GET_FAILURE_s, tableName);
            failed = true;
            continue;
        }
        if (key->readerObjectId != readerObjectId) {
            continue;
        }
        auto *match = static_cast<PRESPsServiceReaderMatchRW *>(REDACursor_modifyReadWriteArea(cursor));
        if (match == nullptr) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, WITH_CURSOR, &REDA_TABLE_MODIFY_FAILURE_s, tableName);
            failed = true;
            continue;
        }
        const auto *ro = static_cast<const PRESPsServiceReaderMatchRO *>(REDACursor_getReadOnlyArea(cursor));
        const MIGGuid channelWriterGuid = PRESPsServiceRemoteEndpointKey_toGuid(key->channelWriterGuid);
        const bool matched = match->matched != 0;
        if (matched) {
            if ((match->assertedServices & PRES_MATCH_SERVICE_BEST_EFFORT) != 0 &&
                service->beReaderService != nullptr) {
                service->beReaderService->removeRemoteWriter(service->beReaderService, readerObjectId,
                                                             &channelWriterGuid, worker);
            }
            if ((match->assertedServices & PRES_MATCH_SERVICE_RELIABLE) != 0 &&
                service->srReaderService != nullptr) {
                service->srReaderService->removeRemoteWriter(service->srReaderService, readerObjectId,
                                                             &channelWriterGuid, worker);
            }
        }
        // The remote writer's alive count keeps only matches that exist.
        if (ro != nullptr) {
            PRESPsDestroy_leaveRemoteWriter(service, *key, *ro, *match, worker);
        }
        bool report = false;
        bool removed = false;
        if (!REDACursor_removeRecord(cursor, nullptr, nullptr)) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, WITH_CURSOR, &REDA_TABLE_REMOVE_RECORD_FAILURE_s,
                              tableName);
            failed = true;
        } else {
            removed = true;
            if (userReader) {
                --service->count[PRES_PS_SERVICE_READER_WRITER_MATCH];
                report = matched;
            }
        }
        if (removed) {
            uint16_t stateMask = 0;
            if (match->keylessWriterQueue != nullptr) {
                PRESPsReaderQueue_returnRemoteWriterQueue(reader->queue, match->keylessWriterQueue,
                                                          &stateMask, nullptr, &timestamp, &now);
                match->keylessWriterQueue = nullptr;
            }
            if (match->keyedWriterQueue != nullptr) {
                PRESCstReaderCollator_returnRemoteWriterQueue(reader->collator, match->keyedWriterQueue,
                                                              &stateMask, nullptr, &timestamp, &now, 0);
                match->keyedWriterQueue = nullptr;
            }
        }
        REDACursor_finishReadWriteArea(cursor);
        REDACursor_clearReadWriteAreaOwner(readerCursor);
        if (report) {
            PRESPsDestroy_callDeletedMatchingPair(service, &reader->handle->head, channelWriterGuid, worker);
        }
    }
    return !failed;
}

// ---- engine writers ----

// Every engine writer the record holds goes, whatever the writer's flags and state: the
// anonymous one and, per channel, the strict reliable and best-effort ones. Holding a reference
// is what counts, so that what a failed enabling left is destroyed too. The services' answers
// are not looked at.
void PRESPsDestroy_destroyEngineWriters(PRESPsService *service, PRESPsServiceWriterRW *writer,
                                        uint32_t objectId, REDAWorker *worker) {
    if (writer->anonymousEngineWriter.manager != nullptr && service->anonWriterService != nullptr) {
        service->anonWriterService->destroyWriter(service->anonWriterService, objectId, worker);
    }
    writer->anonymousEngineWriter = REDA_WEAK_REFERENCE_INVALID;
    if (writer->channels.engineWriters == nullptr) {
        return;
    }
    for (int32_t i = 0; i < writer->channels.count; ++i) {
        PRESPsServiceChannelEngineWriters &engine = writer->channels.engineWriters[i];
        const uint32_t key = objectId + 0x100u * static_cast<uint32_t>(i);
        if (engine.reliable.manager != nullptr && service->srWriterService != nullptr) {
            service->srWriterService->destroyWriter(service->srWriterService, key, worker);
        }
        if (engine.bestEffort.manager != nullptr && service->beWriterService != nullptr) {
            service->beWriterService->destroyWriter(service->beWriterService, key, worker);
        }
        engine.reliable = REDA_WEAK_REFERENCE_INVALID;
        engine.bestEffort = REDA_WEAK_REFERENCE_INVALID;
    }
}

// ---- the publisher's batch flushing ----

// A writer counted among its publisher's batch-flushing writers leaves the count; the last one
// asks the publisher's batch thread to stop and hands it, with its timer and semaphore, to the
// service's retired list: the thread may be firing this writer's flush event and waiting for
// the area this deletion holds, so it is waited for only once the areas are left. False when
// something was logged.
bool PRESPsDestroy_leaveBatchFlushing(PRESPsService *service, PRESPsServiceWriterRW *writer,
                                      PRESPsWriterGroup *publisher) {
    if (writer->batchFlushingCounted == 0 || publisher == nullptr) {
        return true;
    }
    writer->batchFlushingCounted = 0;
    if (publisher->batchFlushingWriterCount < 1) {
        return true;
    }
    if (--publisher->batchFlushingWriterCount > 0) {
        return true;
    }
    PRESPsRetiredBatchThread *retired = nullptr;
    if (QAVOsapiHeap_allocateStructure(&retired, PRESPsRetiredBatchThread) == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, WITH_CURSOR, &QAVOSAPI_HEAP_STRUCTURE_FAILURE_d,
                          (int)sizeof(PRESPsRetiredBatchThread));
        return false;
    }
    auto *generator = static_cast<QAVEventGenerator *>(publisher->batchEventGenerator);
    retired->generator = generator;
    retired->timer = static_cast<QAVEventTimer *>(publisher->batchEventTimer);
    retired->semaphore = static_cast<QAVOsapiSemaphore *>(publisher->batchSemaphore);
    publisher->batchEventGenerator = nullptr;
    publisher->batchEventTimer = nullptr;
    publisher->batchSemaphore = nullptr;
    bool ok = true;
    if (generator != nullptr && !QAVEventActiveGenerator_shutdown(generator, nullptr)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, WITH_CURSOR, &QAVLOG_DELETION_FAILURE_s, "event generator");
        ok = false;
    }
    retired->next = static_cast<PRESPsRetiredBatchThread *>(service->retiredBatchThreads);
    service->retiredBatchThreads = retired;
    return ok;
}

// ---- what both classes keep for the closing steps ----

struct PRESPsDestroyClosing {
    MIGGuid guid;
    REDAWeakReference topicWR;
    PRESFlowController *flowController;
    bool enabled;
    bool assertedAsRemote;
    bool unlinked;
};

// The fail reasons of a disposal refused for its source time (its own, or the one given).
constexpr int32_t PRES_PS_DESTROY_TIMESTAMP_ORDER = 0x020D100C;
constexpr int32_t PRES_PS_DESTROY_SOURCE_TIMESTAMP_ORDER = 0x020D100D;

// Disposal of a keyed writer's instances before it goes (autodispose unregistered instances).
// An instance the application disposed already is unregistered instead: a second dispose would
// tell its readers nothing new, while the unregister tells them this writer has let it go.
// False with the disposal's or flush's fail reason when one fails other than by a timeout.
bool PRESPsDestroy_disposeInstances(PRESPsService *service, int32_t *failReason,
                                    PRESPsServiceWriterRW *writer, REDACursor *cursor,
                                    const QAVClockTime &now, REDAWorker *worker) {
    PRESWriterHistoryDriver *history = writer->historyDriver;
    // A batch in progress may hold the application's dispose of an instance, which the instance's
    // state shows only once the batch is in the history. A flush without room leaves it where it
    // is, and such an instance is disposed again.
    if (writer->batch.enable != 0) {
        int32_t reason = PRES_RETCODE_ERROR;
        PRESPsWriter_flushBatchWithCursor(&reason, service, writer, cursor, 0, 1, &now, worker);
    }
    int32_t unrecorded = 0;  // disposals the history failed to record
    PRESWriterHistoryDriver_beginInstanceIteration(history);
    for (WriterHistoryInstance *instance = PRESWriterHistoryDriver_getInstanceIteration(history);
         instance != nullptr; instance = PRESWriterHistoryDriver_getInstanceIteration(history)) {
        PRESInstanceHandle entry = PRES_INSTANCE_HANDLE_NIL;
        PRESWriterHistoryDriver_copyInstanceIterationEntry(history, &entry, instance);
        int32_t reason = PRES_RETCODE_ERROR;
        const bool unregisterOnly = instance->disposed != 0;
        bool disposed = false;
        if (writer->batch.enable != 0) {
            disposed = PRESPsWriter_writeBatchWithCursor(
                &reason, service,
                unregisterOnly ? PRES_PS_WRITER_BATCH_KIND_UNREGISTER : PRES_PS_WRITER_BATCH_KIND_DISPOSE, -1,
                0, 0, 0, &entry, 0, cursor, writer, &now, worker);
        } else {
            disposed = unregisterOnly
                           ? PRESPsWriter_unregisterWithCursor(&reason, writer, cursor, &entry, &now, worker)
                           : PRESPsWriter_disposeWithCursor(&reason, service, writer, cursor, 0, 0, &entry, 0,
                                                            &now, 0, 1, worker);
        }
        if (disposed) {
            continue;
        }
        // A history that cannot record the disposal (a durable one whose database fails) must not
        // keep the writer: the application could never delete it, nor its participant. The
        // disposals go on (another instance's may be recorded, and a restored writer would
        // otherwise lose all of them), said once with their count; the writer goes.
        if (reason == PRES_RETCODE_WRITER_HISTORY_FAILURE) {
            ++unrecorded;
            continue;
        }
        PRESPsService_log(QAVLog_LEVEL_WARNING, WITH_CURSOR, &QAVLOG_ADD_FAILURE_s, "dispose");
        // No room in time ends the disposals, and so does a disposal older by source time than
        // the writer's newest sample: every later one would be refused alike, and a writer that
        // once wrote ahead of the clock must still go.
        if (reason == PRES_RETCODE_TIMEOUT || reason == PRES_PS_DESTROY_TIMESTAMP_ORDER ||
            reason == PRES_PS_DESTROY_SOURCE_TIMESTAMP_ORDER) {
            break;
        }
        PRESPsDestroy_setFailReason(failReason, reason);
        PRESWriterHistoryDriver_endInstanceIteration(history);
        return false;
    }
    PRESWriterHistoryDriver_endInstanceIteration(history);
    if (unrecorded != 0) {
        char text[160];
        snprintf(text, sizeof(text),
                 "record the final dispose of %d of the writer's instances; the writer is deleted without",
                 static_cast<int>(unrecorded));
        PRESPsService_log(QAVLog_LEVEL_ERROR, WITH_CURSOR, &QAVLOG_ANY_FAILURE_s, text);
    }
    if (writer->batch.enable != 0) {
        int32_t reason = PRES_RETCODE_ERROR;
        if (!PRESPsWriter_flushBatchWithCursor(&reason, service, writer, cursor, 0, 1, &now, worker) &&
            reason != PRES_RETCODE_TIMEOUT) {
            PRESPsDestroy_setFailReason(failReason, reason);
            return false;
        }
    }
    return true;
}

// Writer steps. Everything that can refuse the destruction (the state, the disposal, the key)
// is done before anything is given back; once the matches start to go the writer is torn down
// to the end, failures logged, so that no writer is left half-destroyed.
bool PRESPsDestroy_writer(PRESPsService *service, int32_t *failReason, PRESPsWriterGroupRW *group,
                          REDACursor *cursor, const QAVClockTime &now, PRESPsDestroyClosing *closing,
                          REDAWorker *worker) {
    const char *tableName = PRES_PS_SERVICE_WRITER_TABLE;
    auto *writer = static_cast<PRESPsServiceWriterRW *>(REDACursor_modifyReadWriteArea(cursor));
    if (writer == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, WITH_CURSOR, &REDA_TABLE_MODIFY_FAILURE_s, tableName);
        return false;
    }
    PRESPsWriter *handle = writer->handle;
    PRESPsWriter_waitForSends(handle);
    if (handle->head.state == PRES_ENTITY_STATE_BEING_DESTROYED ||
        handle->head.state == PRES_ENTITY_STATE_DESTROYED) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, WITH_CURSOR, &QAVLOG_DELETION_FAILURE_s,
                          "local writer (already destroyed)");
        REDACursor_finishReadWriteArea(cursor);
        return false;
    }
    const auto *key = static_cast<const PRESPsServiceEndpointKey *>(REDACursor_getKey(cursor));
    if (key == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, WITH_CURSOR, &REDA_TABLE_MODIFY_FAILURE_s, tableName);
        REDACursor_finishReadWriteArea(cursor);
        return false;
    }
    const PRESPsServiceEndpointKey writerKey = *key;
    const uint32_t objectId = handle->head.guid.objectId;
    closing->guid = handle->head.guid;
    closing->flowController = writer->flowController;
    if (writer->autodisposeUnregisteredInstances != 0 && PRESPsDestroy_isKeyedWriter(objectId) &&
        writer->historyDriver != nullptr &&
        !PRESPsDestroy_disposeInstances(service, failReason, writer, cursor, now, worker)) {
        REDACursor_finishReadWriteArea(cursor);
        return false;
    }
    if (writer->inlineQos[1] != nullptr) {
        if (service->writerInlineQosPool != nullptr) {
            REDAFastBufferPool_returnBuffer(service->writerInlineQosPool, writer->inlineQos[1]);
        }
        writer->inlineQos[0] = nullptr;
        writer->inlineQos[1] = nullptr;
    }
    PRESStatusCondition_finalize(&handle->statusCondition, worker);
    closing->assertedAsRemote = writer->assertedAsRemote != 0;
    closing->topicWR = handle->topicWR;
    closing->enabled = handle->head.state != PRES_ENTITY_STATE_CREATED;
    // From here on the writer goes whatever fails: failures are logged and remembered.
    bool ok = true;
    if (closing->enabled) {
        if (!PRESPsDestroy_endWriterMatches(service, writer, objectId, cursor, worker)) {
            ok = false;
        }
    }
    REDACursor_clearReadWriteAreaOwner(cursor);
    PRESPsDestroy_destroyEngineWriters(service, writer, objectId, worker);
    if (closing->enabled && !PRESPsService_remoteAllFilteredwrrRecord(service, &writerKey, worker)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, WITH_CURSOR, &QAVLOG_ANY_FAILURE_s,
                          "remote filtered WRR record");
        ok = false;
    }
    // Pending deadline and resend events find the new epochs and end.
    ++writer->resendEpoch;
    ++writer->status.deadlineEpoch;
    writer->deadline = QAVClockTime_INFINITE;
    writer->resendMinimumDelay = QAVClockTime_ZERO;
    writer->resendMaximumDelay = QAVClockTime_INFINITE;
    writer->resendCount = 0;
    writer->listener = nullptr;
    writer->listenerMask = PRES_PS_DESTROY_NO_LISTENER_MASK;
    if (!REDACursor_removeRecord(cursor, nullptr, nullptr)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, WITH_CURSOR, &REDA_TABLE_REMOVE_RECORD_FAILURE_s, tableName);
        ok = false;
    }
    PRESPsDestroy_dropPartition(service, &writer->groupPartitionWR, worker);
    if (!PRESPsDestroy_isBuiltin(objectId)) {
        --service->count[PRES_PS_SERVICE_LOCAL_WRITER];
    }
    if (writer->asynchronousPublishingAgent != nullptr) {
        if (!QAVEventJobDispatcher_removeThread(
                service->facade->jobDispatcher,
                static_cast<QAVEventJobDispatcherThread *>(writer->asynchronousPublishingAgent), worker)) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, WITH_CURSOR, &QAVLOG_ANY_FAILURE_s, "removeThread");
        }
        writer->asynchronousPublishingAgent = nullptr;
    }
    if (!PRESPsDestroy_leaveBatchFlushing(service, writer, handle->group)) {
        ok = false;
    }
    handle->head.state = PRES_ENTITY_STATE_DESTROYED;
    writer->listener = nullptr;
    writer->listenerMask = PRES_PS_DESTROY_NO_LISTENER_MASK;
    PRESWriterHistoryDriver_delete(writer->historyDriver);
    writer->historyDriver = nullptr;
    PRESPsDestroy_detachTypePlugin(&writer->typePlugin, &writer->endpointData, &writer->attached);
    --group->localEndpointCount;
    const QAVClockTime lease = writer->livelinessLeaseDuration;
    const int32_t livelinessKind = writer->livelinessKind;
    REDACursor_finishReadWriteArea(cursor);
    if (closing->enabled && !PRESPsService_updateMinLeaseDuration(service, &lease, &QAVClockTime_INFINITE,
                                                                  PRES_PS_SERVICE_ENDPOINT_CLASS_WRITER,
                                                                  livelinessKind, worker)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, WITH_CURSOR, &QAVLOG_ANY_FAILURE_s, "updateMinLeaseDuration");
    }
    // Failures on the way were logged where they happened; the writer is gone all the same, so
    // that a caller never holds a writer half torn down.
    (void)ok;
    return true;
}

// Reader steps. The refusals (state, conditions, loans) come before anything changes, the
// status condition included, so that a refused reader keeps its wait sets.
bool PRESPsDestroy_reader(PRESPsService *service, int32_t *failReason, PRESPsReaderGroupRW *group,
                          REDACursor *cursor, const QAVClockTime &now, PRESPsDestroyClosing *closing,
                          REDAWorker *worker) {
    const char *tableName = PRES_PS_SERVICE_READER_TABLE;
    auto *reader = static_cast<PRESPsServiceReaderRW *>(REDACursor_modifyReadWriteArea(cursor));
    if (reader == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, WITH_CURSOR, &REDA_TABLE_MODIFY_FAILURE_s, tableName);
        return false;
    }
    PRESPsReader *handle = reader->handle;
    const char *refusal = nullptr;
    int32_t refusalReason = PRES_RETCODE_ERROR;
    const bool enabled = handle->head.state != PRES_ENTITY_STATE_CREATED;
    if (handle->head.state == PRES_ENTITY_STATE_BEING_DESTROYED ||
        handle->head.state == PRES_ENTITY_STATE_DESTROYED) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, WITH_CURSOR, &QAVLOG_DELETION_FAILURE_s,
                          "local reader (already destroyed)");
        refusal = "";
    } else if (reader->readConditionCount > 0) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, WITH_CURSOR, &QAVLOG_DELETION_FAILURE_s,
                          "read conditions attached");
        refusal = "";
        refusalReason = PRES_RETCODE_CONDITIONS_ATTACHED;
    } else if (reader->queryConditionCount > 0) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, WITH_CURSOR, &QAVLOG_DELETION_FAILURE_s,
                          "query conditions attached");
        refusal = "";
        refusalReason = PRES_RETCODE_CONDITIONS_ATTACHED;
    } else if (REDACursor_getKey(cursor) == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, WITH_CURSOR, &REDA_TABLE_MODIFY_FAILURE_s, tableName);
        refusal = "";
    } else if (enabled &&
               ((reader->queue != nullptr && PRESPsReaderQueue_hasOutstandingLoans(reader->queue, worker)) ||
                (reader->collator != nullptr &&
                 PRESCstReaderCollator_hasOutstandingLoans(reader->collator) != 0))) {
        PRESPsService_log(QAVLog_LEVEL_WARNING, WITH_CURSOR, &QAVLOG_ANY_s, "outstanding loans");
        refusal = "";
        refusalReason = PRES_RETCODE_PRECONDITION_NOT_MET;
    }
    if (refusal != nullptr) {
        PRESPsDestroy_setFailReason(failReason, refusalReason);
        REDACursor_finishReadWriteArea(cursor);
        return false;
    }
    const uint32_t objectId = handle->head.guid.objectId;
    closing->guid = handle->head.guid;
    closing->unlinked = PRESPsDestroy_isUnlinkedReader(objectId);
    closing->assertedAsRemote = reader->assertedAsRemote != 0;
    closing->topicWR = handle->topicWR;
    closing->enabled = enabled;
    if (enabled && !closing->unlinked) {
        const QAVClockTime timestamp = PRESPsService_getTimestampTime(service, now);
        if (!PRESPsDestroy_endReaderMatches(service, reader, objectId, cursor, timestamp, now, worker)) {
            REDACursor_finishReadWriteArea(cursor);
            return false;
        }
    }
    // Engine readers a failed enabling left go too: what the record holds is what goes.
    PRESPsService_destroyEngineReaders(service, reader, objectId, worker);
    ++reader->status.deadlineEpoch;
    reader->listener = nullptr;
    reader->listenerMask = PRES_PS_DESTROY_NO_LISTENER_MASK;
    reader->deadline = QAVClockTime_INFINITE;
    if (!PRESContentFilteredTopic_disassociateReader(service->participant, &handle->head, nullptr, worker)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, WITH_CURSOR, &QAVLOG_ANY_s,
                          "failed to disassociate contentfilter from local endpoint");
        REDACursor_finishReadWriteArea(cursor);
        return false;
    }
    PRESStatusCondition_finalize(&handle->statusCondition, worker);
    if (reader->queue != nullptr) {
        PRESPsReaderQueue_shutdownVirtualWriterList(reader->queue);
    } else if (reader->collator != nullptr) {
        PRESCstReaderCollator_shutdownVirtualWriterList(reader->collator);
    }
    if (!REDACursor_removeRecord(cursor, nullptr, nullptr)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, WITH_CURSOR, &REDA_TABLE_REMOVE_RECORD_FAILURE_s, tableName);
        REDACursor_finishReadWriteArea(cursor);
        return false;
    }
    PRESPsDestroy_dropPartition(service, &reader->groupPartitionWR, worker);
    if (!PRESPsDestroy_isBuiltin(objectId)) {
        --service->count[PRES_PS_SERVICE_LOCAL_READER];
    }
    reader->listener = nullptr;
    reader->listenerMask = PRES_PS_DESTROY_NO_LISTENER_MASK;
    handle->head.state = PRES_ENTITY_STATE_DESTROYED;
    if (reader->queue != nullptr) {
        PRESPsReaderQueue_delete(reader->queue);
        reader->queue = nullptr;
    }
    if (reader->collator != nullptr) {
        PRESCstReaderCollator_delete(reader->collator);
        reader->collator = nullptr;
    }
    PRESPsDestroy_detachTypePlugin(&reader->typePlugin, &reader->endpointData, &reader->attached);
    --group->localEndpointCount;
    bool ok = true;
    if (reader->historicalDataSemaphore != nullptr &&
        QAVOsapiSemaphore_give(reader->historicalDataSemaphore) == QAVOsapiSemaphore_STATUS_ERROR) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, WITH_CURSOR, &QAVLOG_SEMAPHORE_GIVE_FAILURE);
        ok = false;
    }
    const QAVClockTime lease = reader->liveliness.leaseDuration;
    const int32_t livelinessKind = reader->liveliness.kind;
    REDACursor_finishReadWriteArea(cursor);
    if (!ok) {
        return false;
    }
    if (enabled && !PRESPsService_updateMinLeaseDuration(service, &lease, &QAVClockTime_INFINITE,
                                                         PRES_PS_SERVICE_ENDPOINT_CLASS_READER,
                                                         livelinessKind, worker)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, WITH_CURSOR, &QAVLOG_ANY_FAILURE_s, "updateMinLeaseDuration");
    }
    return true;
}

}  // namespace

bool PRESPsService_destroyLocalEndpointWithCursor(PRESPsService *service, int32_t *failReason,
                                                  int32_t endpointClass, void *groupRecord,
                                                  REDACursor *endpointCursor, REDAWorker *worker) {
    PRESPsDestroy_setFailReason(failReason, PRES_RETCODE_ERROR);
    QAVClock *clock = service->facade->clock;
    QAVClockTime now = QAVClockTime_ZERO;
    clock->getTime(clock, &now);
    PRESPsDestroyClosing closing = {};
    const bool ok =
        endpointClass == PRES_PS_SERVICE_ENDPOINT_CLASS_WRITER
            ? PRESPsDestroy_writer(service, failReason, static_cast<PRESPsWriterGroupRW *>(groupRecord),
                                   endpointCursor, now, &closing, worker)
            : PRESPsDestroy_reader(service, failReason, static_cast<PRESPsReaderGroupRW *>(groupRecord),
                                   endpointCursor, now, &closing, worker);
    if (!ok) {
        return false;
    }
    PRESParticipant_changeLocalEndpointCountInLocalTopic(service->participant, &closing.topicWR, -1, worker);
    if (closing.flowController != nullptr) {
        PRESFlowController_changeWriterCount(closing.flowController, -1, worker);
    }
    if (closing.unlinked || !closing.enabled) {
        return true;
    }
    // The own entry among the remote endpoints goes whenever enabling made it, whatever the
    // flags say now, so that it never outlives the endpoint.
    if (closing.assertedAsRemote &&
        !PRESPsService_removeRemoteEndpoint(&service->base, nullptr, &closing.guid, worker)) {
        PRESPsService_log(QAVLog_LEVEL_WARNING, WITH_CURSOR, &QAVLOG_REMOVE_FAILURE_s, "remote endpoint");
    }
    auto *listener = static_cast<PRESLocalEndpointConfigListener *>(service->localEndpointConfigListener);
    if (listener != nullptr && listener->onEndpointDestroyed != nullptr) {
        listener->onEndpointDestroyed(listener, &closing.guid, nullptr, worker);
    }
    return true;
}

bool PRESPsService_destroyLocalEndpoint(PRESService *serviceTable, int32_t *failReason, PRESGroup *ignored,
                                        PRESLocalEndpoint *endpoint, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsService_destroyLocalEndpoint";
    (void)ignored;
    auto *service = reinterpret_cast<PRESPsService *>(serviceTable);
    PRESPsDestroy_setFailReason(failReason, PRES_RETCODE_ERROR);
    if (!REDAWorker_enterExclusiveArea(worker, nullptr, service->serviceExclusiveArea)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_SEMAPHORE_TAKE_FAILURE);
        return false;
    }
    bool ok = false;
    const int32_t kind = endpoint != nullptr ? PRESPsService_getEndpointKind(endpoint->guid.objectId)
                                             : PRES_ENDPOINT_KIND_NONE;
    if (kind == PRES_ENDPOINT_KIND_NONE) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_PRECONDITION_FAILURE);
        QAVLog_onPreconditionFailure();
    } else {
        const bool isWriter = kind == PRES_ENDPOINT_KIND_WRITER;
        const int32_t endpointClass =
            isWriter ? PRES_PS_SERVICE_ENDPOINT_CLASS_WRITER : PRES_PS_SERVICE_ENDPOINT_CLASS_READER;
        const char *groupTableName =
            isWriter ? PRES_PS_SERVICE_WRITER_GROUP_TABLE : PRES_PS_SERVICE_READER_GROUP_TABLE;
        const char *tableName = isWriter ? PRES_PS_SERVICE_WRITER_TABLE : PRES_PS_SERVICE_READER_TABLE;
        PRESPsServiceCursorStack cursors;
        REDACursor *groupCursor = cursors.push(
            PRESPsService_startCursor(isWriter ? &service->writerGroupTable : &service->readerGroupTable, 0,
                                      groupTableName, false, METHOD_NAME, worker));
        REDACursor *cursor = groupCursor == nullptr
                                 ? nullptr
                                 : cursors.push(PRESPsService_startCursor(
                                       isWriter ? &service->writerTable : &service->readerTable, 0, tableName,
                                       true, METHOD_NAME, worker));
        const REDAWeakReference *groupWR = isWriter
                                               ? &reinterpret_cast<PRESPsWriter *>(endpoint)->group->recordWR
                                               : &reinterpret_cast<PRESPsReader *>(endpoint)->group->recordWR;
        const REDAWeakReference *recordWR = isWriter ? &reinterpret_cast<PRESPsWriter *>(endpoint)->recordWR
                                                     : &reinterpret_cast<PRESPsReader *>(endpoint)->recordWR;
        void *groupRecord = nullptr;
        if (cursor == nullptr) {
            // logged by the start
        } else if (!REDACursor_gotoWeakReference(groupCursor, nullptr, groupWR)) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_GOTO_WR_FAILURE_s, groupTableName);
        } else if ((groupRecord = REDACursor_modifyReadWriteArea(groupCursor)) == nullptr) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_GET_FAILURE_s, groupTableName);
        } else if ((isWriter ? static_cast<PRESPsWriterGroupRW *>(groupRecord)->handle->head.state
                             : static_cast<PRESPsReaderGroupRW *>(groupRecord)->handle->head.state) ==
                   PRES_ENTITY_STATE_DESTROYED) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ALREADY_DESTROYED_s, groupTableName);
        } else if (!REDACursor_gotoWeakReference(cursor, nullptr, recordWR)) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_GOTO_WR_FAILURE_s, tableName);
        } else {
            // The group's area stays entered (the endpoint's record shares it); its claim goes so
            // that the destruction can count the group's endpoints down.
            REDACursor_clearReadWriteAreaOwner(groupCursor);
            ok = PRESPsService_destroyLocalEndpointWithCursor(service, failReason, endpointClass, groupRecord,
                                                              cursor, worker);
            if (!ok) {
                PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_DELETION_FAILURE_s,
                                  isWriter ? "local writer" : "local reader");
            }
        }
        cursors.finishAll();
    }
    if (!REDAWorker_leaveExclusiveArea(worker, nullptr, service->serviceExclusiveArea)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_SEMAPHORE_GIVE_FAILURE);
    }
    PRESPsService_stopRetiredBatchThreads(service, worker);
    return ok;
}

namespace {

// Waits for one retired batch thread to stop and deletes it with its timer and semaphore; a
// thread that does not stop in time is logged and kept, with what it may still use.
void PRESPsDestroy_stopBatchThread(PRESPsRetiredBatchThread *retired) {
    const char *const METHOD_NAME = "PRESPsService_stopRetiredBatchThreads";
    if (retired->generator != nullptr) {
        if (retired->semaphore == nullptr ||
            QAVOsapiSemaphore_take(retired->semaphore, &PRES_PS_DESTROY_BATCH_STOP_TIMEOUT) !=
                QAVOsapiSemaphore_STATUS_OK) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_SEMAPHORE_TAKE_FAILURE);
            return;
        }
        QAVEventActiveGenerator_delete(retired->generator, nullptr);
    }
    if (retired->timer != nullptr) {
        QAVEventSmartTimer_delete(retired->timer);
    }
    if (retired->semaphore != nullptr) {
        QAVOsapiSemaphore_delete(retired->semaphore);
    }
    QAVOsapiHeap_freeStructure(retired);
}

}  // namespace

void PRESPsService_stopRetiredBatchThreads(PRESPsService *service, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsService_stopRetiredBatchThreads";
    if (service == nullptr || worker == nullptr || worker->currentLevel != 0) {
        return;
    }
    if (!REDAWorker_enterExclusiveArea(worker, nullptr, service->serviceExclusiveArea)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_SEMAPHORE_TAKE_FAILURE);
        return;
    }
    auto *retired = static_cast<PRESPsRetiredBatchThread *>(service->retiredBatchThreads);
    service->retiredBatchThreads = nullptr;
    if (!REDAWorker_leaveExclusiveArea(worker, nullptr, service->serviceExclusiveArea)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_SEMAPHORE_GIVE_FAILURE);
    }
    while (retired != nullptr) {
        PRESPsRetiredBatchThread *next = retired->next;
        PRESPsDestroy_stopBatchThread(retired);
        retired = next;
    }
}
