// The writer sample listener: samples and their serialized forms served from a local writer's
// history to the reliability engine's writers, and the acknowledgement bookkeeping that the
// engine's reports and the write path share (first unacknowledged numbers, completed
// asynchronous sends, keep durations, send windows, the threads waiting for acknowledgements).

#include "pres/service/ps_writer_listener.h"

#include <cstring>

#include "commend/facade/facade.h"
#include "platform/osapi/heap.h"
#include "platform/reda/cursor.h"
#include "platform/reda/ordered_data_type.h"
#include "pres/service/ps_enable_writer.h"
#include "pres/service/ps_local_endpoint.h"
#include "pres/service/ps_reliable_queue.h"
#include "pres/service/ps_remote_endpoint.h"
#include "pres/service/ps_service_internal.h"
#include "pres/service/ps_writer_sample.h"
#include "writer_history/driver/driver.h"

namespace {

// The most channels one keep-duration check compares before and after: the numbers live on the
// stack of the engine's thread. The engine asks for one channel at a time.
constexpr int32_t PRES_PS_SERVICE_KEEP_DURATION_CHANNEL_MAX = 32;

// Takes the requested channel count first and the limit second. The check that logs it gives up
// before it has touched the history.
const QAVLogMessageTemplate PRES_PS_SERVICE_KEEP_DURATION_CHANNELS_dd = {
    0x020D7121, "keep duration check of %d channels exceeds %d\n"};

// The submessage flag of a history sample that carries data; without the data itself the
// application supplies it by cookie.
constexpr uint32_t PRES_PS_SERVICE_SAMPLE_FLAG_DATA = 0x4;

// The first sequence number the waiting requests of an asynchronously publishing channel may
// see passed: one past the smaller of the channel's last acknowledged and last sent numbers.
REDASequenceNumber PRESPsService_nextAfterSessionMin(PRESWriterHistoryDriver *driver, int32_t channel) {
    REDASequenceNumber sn = REDA_SEQUENCE_NUMBER_ZERO;
    PRESWriterHistoryDriver_getSessionMinSns(driver, &sn, 1, &channel);
    // The notifier releases targets strictly below the number it is given, so the minimum itself
    // has to be stepped over. Acknowledged through 7 but sent through 5 gives 6, which releases a
    // waiter for 5 and keeps one for 6.
    REDASequenceNumber_plusplus(&sn);
    return sn;
}

// Wakes the waiting requests of a channel on which the sample numbered sn was published
// asynchronously: a reliable writer's waiters may see passed what is both acknowledged and sent,
// a best-effort writer's what is sent.
void PRESPsService_notifyAsynchPubWaiters(PRESPsService *service, PRESPsServiceWriterRW *writer,
                                          const REDASequenceNumber &sn, int32_t channel, REDAWorker *worker) {
    REDASequenceNumber target = sn;
    if (writer->reliable) {
        // For a reliable writer sn merely says that something was sent. The target is read afresh
        // from the history, so the completion has to be recorded there before this runs.
        target = PRESPsService_nextAfterSessionMin(writer->historyDriver, channel);
    } else {
        // No acknowledgement counts here, so publishing 9 gives the target 10 and a waiter for 9
        // is released by the strict comparison in the notifier.
        REDASequenceNumber_plusplus(&target);
    }
    PRESPsService_writerNotifyWaitForAck(writer, service, &target, channel, worker);
}

// The serialized form of the history sample with the encapsulation id; -1 when it has none.
int32_t PRESPsService_findForm(const PRESPsServiceWriterRW *writer, const WriterHistorySample *sample,
                               uint32_t encapsulationId) {
    if (sample->serializedData == nullptr) {
        return -1;
    }
    int32_t count = writer->encapsulationCount;
    // The scan stops at the smaller of the writer's and the driver's counts, so an index it
    // returns is in range for both: counts of 3 and 2 look at entries 0 and 1. Without a driver
    // the writer's count stands alone.
    if (writer->historyDriver != nullptr && writer->historyDriver->encapsulationCount < count) {
        count = writer->historyDriver->encapsulationCount;
    }
    for (int32_t i = 0; i < count; ++i) {
        if (sample->serializedData[i].encapsulationId == encapsulationId) {
            return i;
        }
    }
    return -1;
}

// Posts the reliable queue status event with the writer's queue level.
bool PRESPsService_postQueueStatusEvent(PRESPsService *service, PRESPsServiceWriterRW *writer) {
    unsigned char storage[QAVEventGenerator_STORAGE_SIZE] = {};
    // The level is copied into the event at this point, so a caller must set queueLevel before it
    // posts.
    const PRESPsServiceQueueEventStorage event = {writer->handle->recordWR, writer->queueLevel};
    // The event goes into a zeroed buffer of the generator's storage size by memcpy, which leaves
    // the bytes behind it zero and puts no alignment demand on the buffer.
    memcpy(storage, &event, sizeof(event));
    const QAVClockTime zero = QAVClockTime_ZERO;
    QAVEventGenerator *generator = service->facade->eventGenerator;
    return generator->postEvent(generator, &zero, &zero,
                                &service->eventListeners.writerCallReliableQueueStatus, storage,
                                PRES_PS_SERVICE_QUEUE_EVENT_COMPARE_SIZE) != 0;
}

// The compiled content filter of the remote reader that holds the filter index among the
// writer's filtered remote readers, through cursors pushed to cursors (the remote reader stays
// claimed while they last); NULL when no remote reader holds the index. False when a cursor
// cannot start or the remote reader cannot be reached or claimed.
bool PRESPsService_findFilterPolicy(PRESPsService *service, PRESPsServiceCursorStack &cursors,
                                    REDACursor *writerCursor, int32_t filterIndex, void **policyOut,
                                    const char *methodName, REDAWorker *worker) {
    *policyOut = nullptr;
    // Both cursors go onto the caller's stack instead of being finished here. The policy handed
    // back belongs to a remote reader record, and that record's claim has to outlast this
    // function.
    REDACursor *filtered = cursors.push(PRESPsService_startCursor(
        &service->filteredWriterRemoteReaderTable, PRES_PS_SERVICE_WRITER_CALLBACK_FILTERED_CURSOR,
        PRES_PS_SERVICE_FILTERED_WRITER_REMOTE_READER_TABLE, false, methodName, worker));
    if (filtered == nullptr) {
        return false;
    }
    REDACursor *remoteReader = cursors.push(PRESPsService_startCursor(
        &service->remoteReaderTable, PRES_PS_SERVICE_WRITER_CALLBACK_REMOTE_READER_CURSOR,
        PRES_PS_SERVICE_REMOTE_READER_TABLE, false, methodName, worker));
    if (remoteReader == nullptr) {
        return false;
    }
    const auto *writerKey = static_cast<const PRESPsServiceEndpointKey *>(REDACursor_getKey(writerCursor));
    if (writerKey == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_GET_FAILURE_s,
                          PRES_PS_SERVICE_WRITER_TABLE);
        return false;
    }
    PRESPsServiceFilteredWriterKey first = {writerKey->groupObjectId, writerKey->objectId, {}};
    // The seek looks for an equal or larger key, so leaving the remote reader part null starts it
    // at the front of this writer's entries, whichever remote readers they name.
    first.remoteReaderWR = {nullptr, 0, 0};
    if (!REDACursor_gotoKeyLargerOrEqual(filtered, nullptr, &first)) {
        // The table ends before the writer's place in it, so it has no filtered readers. That
        // counts as success with a NULL policy, and the request goes on without one.
        return true;
    }
    do {
        const auto *key = static_cast<const PRESPsServiceFilteredWriterKey *>(REDACursor_getKey(filtered));
        // The comparison covers just the two leading ids, group and object. Entries of one writer
        // lie next to each other in key order, so the first one that differs ends the search.
        if (key == nullptr || REDAOrderedDataType_compareIntPair(key, &first) != 0) {
            break;
        }
        const auto *ro =
            static_cast<const PRESPsServiceFilteredWriterRO *>(REDACursor_getReadOnlyArea(filtered));
        if (ro == nullptr || ro->filterIndex != filterIndex) {
            // In a do-while loop, continue jumps to the condition, so this still advances the
            // cursor to the next entry.
            continue;
        }
        // Once the index has matched, a remote reader that cannot be reached is a failure and not
        // a reason to look further: the caller must be able to tell "no policy" from "policy
        // unknown".
        if (!REDACursor_gotoWeakReference(remoteReader, nullptr, &key->remoteReaderWR)) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_GOTO_WR_FAILURE_s,
                              PRES_PS_SERVICE_REMOTE_READER_TABLE);
            return false;
        }
        // The area is claimed for modification although the policy is just read. The claim is what
        // holds the record while the caller evaluates a sample with the filter.
        auto *reader =
            static_cast<PRESPsServiceRemoteReaderRW *>(REDACursor_modifyReadWriteArea(remoteReader));
        if (reader == nullptr) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_MODIFY_FAILURE_s,
                              PRES_PS_SERVICE_REMOTE_READER_TABLE);
            return false;
        }
        *policyOut = reader->contentFilterPolicy;
        return true;
    } while (REDACursor_gotoNext(filtered));
    return true;
}

// What each kind of caller logs when the writer cannot be reached, by PRESPsServiceWriterReachKind.
struct PRESPsServiceWriterReachLog {
    // A stale reference is an error for a callback or a state request, but an event logs it at the
    // local level, since its writer may have gone between posting and firing.
    uint32_t staleLevel;                       // "!goto WR %s"
    const QAVLogMessageTemplate *missingArea;  // no read-write area
    bool destroyed;                            // "%s already destroyed" for a writer not enabled
};
// Indexed directly by the reach kind, so the rows must stand in the order of the enumeration, and
// a new kind needs its own row here.
const PRESPsServiceWriterReachLog PRES_PS_SERVICE_WRITER_REACH_LOG[] = {
    {QAVLog_LEVEL_ERROR, &QAVLOG_GET_FAILURE_s, true},          // the engine's callbacks
    {QAVLog_LEVEL_LOCAL, &REDA_TABLE_MODIFY_FAILURE_s, false},  // the events
    {QAVLog_LEVEL_ERROR, &REDA_TABLE_MODIFY_FAILURE_s, true},   // the state request
};

}  // namespace

// ---- reaching the writer ----

PRESPsServiceWriterRW *PRESPsService_reachWriterForCallback(PRESPsService *service,
                                                            PRESPsServiceCursorStack &cursors,
                                                            REDACursor **cursorOut,
                                                            const REDAWeakReference *writerWR,
                                                            PRESPsServiceWriterReachKind kind,
                                                            const char *methodName, REDAWorker *worker) {
    const PRESPsServiceWriterReachLog &log = PRES_PS_SERVICE_WRITER_REACH_LOG[kind];
    // The cursor is pushed before anything else can fail, so the early returns below need no
    // cleanup of their own: the caller's stack finishes it.
    REDACursor *cursor = cursors.push(
        PRESPsService_startCursor(&service->writerTable, PRES_PS_SERVICE_WRITER_CALLBACK_WRITER_CURSOR,
                                  PRES_PS_SERVICE_WRITER_TABLE, false, methodName, worker));
    if (cursor == nullptr) {
        return nullptr;
    }
    if (!REDACursor_gotoWeakReference(cursor, nullptr, writerWR)) {
        PRESPsService_log(log.staleLevel, methodName, &REDA_TABLE_GOTO_WR_FAILURE_s,
                          PRES_PS_SERVICE_WRITER_TABLE);
        return nullptr;
    }
    auto *writer = static_cast<PRESPsServiceWriterRW *>(REDACursor_modifyReadWriteArea(cursor));
    if (writer == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, log.missingArea, PRES_PS_SERVICE_WRITER_TABLE);
        return nullptr;
    }
    // The state is read after the record has been claimed. A record that is still in the table but
    // whose writer is not enabled is treated like a missing one, and for events without a log
    // line.
    if (writer->handle->head.state != PRES_ENTITY_STATE_ENABLED) {
        if (log.destroyed) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ALREADY_DESTROYED_s,
                              PRES_PS_SERVICE_WRITER_TABLE);
        }
        return nullptr;  // the cursor's finish releases the record
    }
    *cursorOut = cursor;
    // The cursor is handed out on success alone. After a failure the caller's pointer keeps the
    // value it had, so the returned writer is what must be tested.
    return writer;
}

// Reaches the writer as above, enabled check included, and then gives up the claim on its
// read-write area, so that history calls and application callbacks run without holding the record.
// The cursor stays on the caller's stack, which therefore has to live as long as the returned
// pointer is used.
PRESPsServiceWriterRW *PRESPsService_reachWriterUnclaimed(PRESPsService *service,
                                                          PRESPsServiceCursorStack &cursors,
                                                          const REDAWeakReference *writerWR,
                                                          PRESPsServiceWriterReachKind kind,
                                                          const char *methodName, REDAWorker *worker) {
    REDACursor *cursor = nullptr;
    PRESPsServiceWriterRW *writer =
        PRESPsService_reachWriterForCallback(service, cursors, &cursor, writerWR, kind, methodName, worker);
    if (writer != nullptr) {
        REDACursor_clearReadWriteAreaOwner(cursor);
    }
    return writer;
}

// ---- acknowledgement tracking ----

VORN_Transport_Buffer PRESPsService_getWriterInlineQos(const PRESPsServiceWriterRW *writer) {
    // The first slot holds a length stored in a pointer, not an address; the second holds the
    // buffer itself.
    const intptr_t length = reinterpret_cast<intptr_t>(writer->inlineQos[0]);
    char *buffer = static_cast<char *>(writer->inlineQos[1]);
    // Lengths from 1 up to the record size are accepted. A missing buffer or a length outside that
    // range gives an empty buffer, so callers need not test for inline QoS themselves.
    if (buffer == nullptr || length < 1 || length > PRES_PS_SERVICE_WRITER_INLINE_QOS_RECORD_SIZE) {
        return {0, nullptr};
    }
    return {static_cast<uint32_t>(length), buffer};
}

// Each request holds one target per channel and a count of channels still awaited; its callback
// runs when the count reaches zero. With targets 5 on channel 0 and 8 on channel 1, a call with 6
// for channel 0 lowers the count from 2 to 1, and a call with 9 for channel 1 brings it to 0 and
// completes the request. The return value is OK whether or not a waiter was released.
int32_t PRESPsService_writerNotifyWaitForAck(PRESPsServiceWriterRW *writer, PRESPsService *service,
                                             const REDASequenceNumber *sequenceNumber, int32_t channelIndex,
                                             REDAWorker *worker) {
    REDAInlineListNode *node = REDAInlineList_getFirst(&writer->waitForAckRequests);
    while (node != nullptr) {
        // The callback may take its request out of the list.
        REDAInlineListNode *next = REDAInlineListNode_getNext(node);
        auto *request = REDAInlineListNode_getRecord<PRESPsServiceWaitForAckRequest>(node);
        // A request may cover fewer channels than the writer has, so the index is checked against
        // the request's own count before its target is read.
        if (channelIndex >= 0 && channelIndex < request->channelCount && request->targets != nullptr &&
            REDASequenceNumber_compare(&request->targets[channelIndex], sequenceNumber) < 0) {
            // The maximum marks the channel as done. No sequence number compares above it, so
            // later notifications cannot lower channelsAwaited a second time for the same channel.
            request->targets[channelIndex] = REDA_SEQUENCE_NUMBER_MAX;
            if (--request->channelsAwaited == 0 && request->pair.callback != nullptr) {
                // The callback finds the service through its pair, so this has to be set before
                // the call. The request must not be touched after the call, because the callback
                // may have taken it away.
                request->pair.data = service;
                request->pair.callback(request, &request->pair, request->storage, 0, worker);
            }
        }
        node = next;
    }
    return PRES_RETCODE_OK;
}

// Lets the history move past samples whose keep duration has elapsed and finds out what changed by
// reading the first non-reclaimable numbers and the non-reclaimable count before and after. The
// result is the history's own; the waiters are woken as a side effect.
int PRESPsService_writerCheckSampleKeepDuration(PRESPsService *service, PRESPsServiceWriterRW *writer,
                                                REDASequenceNumber *firstNonElapsedSn,
                                                const QAVClockTime *now, int32_t channelCount,
                                                const int32_t *channelIndexes, REDAWorker *worker) {
    PRESWriterHistoryDriver *driver = writer->historyDriver;
    // Tested first because the three arrays below have room for exactly this many channels.
    // Exceeding it returns 0 with the history unchanged.
    if (channelCount > PRES_PS_SERVICE_KEEP_DURATION_CHANNEL_MAX) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, "PRESPsService_writerCheckSampleKeepDuration",
                          &PRES_PS_SERVICE_KEEP_DURATION_CHANNELS_dd, channelCount,
                          PRES_PS_SERVICE_KEEP_DURATION_CHANNEL_MAX);
        return 0;
    }
    // A count of zero or less skips both readings and wakes nobody, while the history is still
    // asked with the count as given.
    const size_t count = channelCount > 0 ? static_cast<size_t>(channelCount) : 0;
    REDASequenceNumber before[PRES_PS_SERVICE_KEEP_DURATION_CHANNEL_MAX];
    REDASequenceNumber after[PRES_PS_SERVICE_KEEP_DURATION_CHANNEL_MAX];
    QAVClockTime scratch[PRES_PS_SERVICE_KEEP_DURATION_CHANNEL_MAX];
    // Has to come before the history is asked to advance; afterwards the old numbers are gone and
    // there would be nothing to compare with.
    const bool knownBefore = count > 0 && PRESWriterHistoryDriver_getFirstNonReclaimableSn(
                                              driver, before, scratch, channelCount, channelIndexes);
    const int32_t previousCount = PRESPsService_getNonReclaimableCount(driver);
    const int result = PRESWriterHistoryDriver_assertAckDelayElapsed(driver, firstNonElapsedSn, now,
                                                                     channelCount, channelIndexes, worker);
    const bool knownAfter = count > 0 && PRESWriterHistoryDriver_getFirstNonReclaimableSn(
                                             driver, after, scratch, channelCount, channelIndexes);
    const int32_t newCount = PRESPsService_getNonReclaimableCount(driver);
    PRESPsService_checkReliableQueueStatus(service, writer, previousCount, newCount, worker);
    // Without both readings a movement cannot be told, so nobody is woken, and the result of the
    // check stays as it is.
    if (knownBefore && knownAfter) {
        for (size_t i = 0; i < count; ++i) {
            // Channels that did not move are left alone. If a channel goes from 4 to 7, samples 4
            // to 6 have become reclaimable, and passing 7 releases targets up to 6.
            if (REDASequenceNumber_compare(&after[i], &before[i]) > 0) {
                PRESPsService_writerNotifyWaitForAck(writer, service, &after[i], channelIndexes[i], worker);
            }
        }
    }
    return result;
}

// Records a new first unacknowledged number in the history, reports the change in queue level and
// then wakes the waiters. Which number the waiters are measured against depends on how the writer
// acknowledges and publishes, and it need not be the one reported.
int PRESPsService_writerChangeFirstUnackedSn(PRESPsService *service, REDASequenceNumber *acknowledgementState,
                                             PRESPsServiceWriterRW *writer,
                                             const REDASequenceNumber *firstUnackedSn, int32_t channelIndex,
                                             REDAWorker *worker) {
    PRESWriterHistoryDriver *driver = writer->historyDriver;
    // A best-effort writer has no reliable queue to report on, and its waiters are released by
    // completed asynchronous sends, so updating the history is enough.
    if (!writer->reliable) {
        return PRESWriterHistoryDriver_changeFirstUnackedSn(driver, acknowledgementState, firstUnackedSn,
                                                            channelIndex, nullptr, worker);
    }
    // The queue status check works on the change between two counts, so this one must be taken
    // before the history moves.
    const int32_t previousCount = PRESPsService_getNonReclaimableCount(driver);
    const int result = PRESWriterHistoryDriver_changeFirstUnackedSn(
        driver, acknowledgementState, firstUnackedSn, channelIndex, nullptr, worker);
    const int32_t newCount = PRESPsService_getNonReclaimableCount(driver);
    PRESPsService_checkReliableQueueStatus(service, writer, previousCount, newCount, worker);

    // What the waiters wait for: samples released from the history while their keep duration
    // rules, samples both acknowledged and sent while an asynchronous publisher sends them,
    // acknowledged samples otherwise.
    REDASequenceNumber target = *firstUnackedSn;
    if (writer->acknowledgementMode != 0) {
        QAVClockTime scratch = QAVClockTime_ZERO;
        // While keep durations rule, an acknowledged sample can still be held. If 9 is the first
        // unacknowledged sample but 6 is the first that cannot be reclaimed, the target is 6 and a
        // waiter for 7 stays.
        if (!PRESWriterHistoryDriver_getFirstNonReclaimableSn(driver, &target, &scratch, 1, &channelIndex)) {
            return result;  // no target known: nobody is woken early
        }
    } else if (writer->flowController != nullptr) {
        // An acknowledgement may run ahead of the flow-controlled sending on this channel, so the
        // smaller of the two decides, as it does when a send completes.
        target = PRESPsService_nextAfterSessionMin(driver, channelIndex);
    }
    // In the plain case the number is already one past the last acknowledged sample: a first
    // unacknowledged 6 releases targets up to 5.
    PRESPsService_writerNotifyWaitForAck(writer, service, &target, channelIndex, worker);
    return result;
}

int PRESPsService_writerCompleteBeAsynchPub(PRESPsService *service, PRESPsServiceWriterRW *writer,
                                            WriterHistorySample *sample, int32_t channelIndex,
                                            REDAWorker *worker) {
    PRESWriterHistoryDriver *driver = writer->historyDriver;
    // Copied first, so that nothing reads the sample once the history has completed it and may
    // have let go of it.
    const REDASequenceNumber sn = sample->sn;
    const int result =
        PRESWriterHistoryDriver_completeBeAsynchPubBySample(driver, sample, channelIndex, nullptr, worker);
    // Follows the completion because the reliable case reads the sent number back from the
    // history.
    PRESPsService_notifyAsynchPubWaiters(service, writer, sn, channelIndex, worker);
    return result;
}

// Completes one sequence number on a list of channels, or that number and the ones before it when
// andPrior is set. An empty list returns 1.
int PRESPsService_writerCompleteBeAsynchPubForChannels(PRESPsService *service, PRESPsServiceWriterRW *writer,
                                                       const REDASequenceNumber *sequenceNumber, int andPrior,
                                                       int32_t channelCount, const int32_t *channelIndexes,
                                                       REDAWorker *worker) {
    PRESWriterHistoryDriver *driver = writer->historyDriver;
    int result = 1;
    for (int32_t i = 0; i < channelCount; ++i) {
        const int32_t channel = channelIndexes[i];
        const int completed = andPrior ? PRESWriterHistoryDriver_completeBeAsynchPubAndPrior(
                                             driver, sequenceNumber, channel, nullptr, worker)
                                       : PRESWriterHistoryDriver_completeBeAsynchPub(
                                             driver, sequenceNumber, channel, nullptr, worker);
        if (!completed) {
            // One failure turns the result to 0 but does not end the loop. With channels 0, 1 and
            // 2 and a failure on 1, channel 2 is still completed.
            result = 0;
        }
        PRESPsService_notifyAsynchPubWaiters(service, writer, *sequenceNumber, channel, worker);
    }
    return result;
}

// ---- the writer sample listener ----

int PRESPsService_writerSampleListenerOnDataRequest(
    COMMENDWriterSampleListener *listener, MIGGeneratorSample **sampleLoan, int32_t *found,
    REDASequenceNumber *firstAvailableSn, REDASequenceNumber *sequenceNumber,
    REDASequenceNumber *firstVirtualSn, REDASequenceNumber *virtualSequenceNumber,
    const QAVClockTime *keepDurationScaling, const COMMENDPresHandle *writerHandle,
    const REDASequenceNumber *requestedSn, int32_t filterIndex, uint32_t *filterMasks,
    const QAVClockTime *now, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsService_writerSampleListenerOnDataRequest";
    // The service is recovered from the listener, so a listener must carry it in listenerData
    // before it is given to the engine.
    auto *service = static_cast<PRESPsService *>(listener->listenerData);
    *found = 0;
    PRESPsServiceCursorStack cursors;
    REDACursor *cursor = nullptr;
    PRESPsServiceWriterRW *writer =
        PRESPsService_reachWriterForCallback(service, cursors, &cursor, &writerHandle->record,
                                             PRES_PS_SERVICE_WRITER_REACH_CALLBACK, METHOD_NAME, worker);
    if (writer == nullptr) {
        return 0;
    }
    // A request for one filtered remote reader of a writer that filters on demand evaluates the
    // sample with that reader's filter.
    void *filterPolicy = nullptr;
    // The cast folds the lower bound into the same test: -1 becomes 4294967295 and fails, so
    // indexes 0 to 31 pass, the range that one 32-bit mask word can hold.
    if (static_cast<uint32_t>(filterIndex) <= 31 &&
        writer->history.refilterKind == PRES_WRITER_HISTORY_DRIVER_REFILTER_ON_DEMAND &&
        !PRESPsService_findFilterPolicy(service, cursors, cursor, filterIndex, &filterPolicy, METHOD_NAME,
                                        worker)) {
        if (filterMasks != nullptr) {
            // The failed lookup is recorded against the reader in the second mask word; index 5
            // sets 0x20. The caller may pass no masks at all, hence the test around it.
            filterMasks[1] |= 1u << (filterIndex & 31);
        }
        return 0;
    }
    // Held until now because the filter lookup reads the writer's key through this cursor. The
    // remote reader claimed by that lookup stays claimed until the stack goes out of scope, which
    // covers the evaluation below.
    REDACursor_clearReadWriteAreaOwner(cursor);
    PRESWriterHistoryDriver *driver = writer->historyDriver;
    // Scaling comes before the request, so the history answers it with the new keep durations
    // already in place.
    if (keepDurationScaling != nullptr) {
        PRESWriterHistoryDriver_scaleSampleKeepDuration(driver, keepDurationScaling);
    }
    // The request itself can change how many samples are reclaimable, so the count is taken on
    // both sides of it.
    const int32_t previousCount = PRESPsService_getNonReclaimableCount(driver);
    WriterHistorySample *sample = nullptr;
    const int result = PRESWriterHistoryDriver_requestData(
        driver, &sample, found, firstAvailableSn, sequenceNumber, firstVirtualSn, virtualSequenceNumber,
        requestedSn, now, filterIndex, filterMasks, filterPolicy, writerHandle->word, worker);
    const int32_t newCount = PRESPsService_getNonReclaimableCount(driver);
    if (writer->reliable) {
        PRESPsService_checkReliableQueueStatus(service, writer, previousCount, newCount, worker);
    }
    // Brings the outcomes to one rule for the engine: found is non-zero only together with a loan.
    // A successful request that has nothing to send returns its non-zero result with found at 0.
    if (!result || !*found || sample == nullptr) {
        *found = 0;
        return result;
    }
    // The engine sends generator samples: the loan is lent as one, which leads back to the
    // history's sample when the engine serializes it or gives it back.
    PRESPsServiceWriterSample *lent = nullptr;
    const VORN_Transport_Buffer inlineQos = PRESPsService_getWriterInlineQos(writer);
    if (QAVOsapiHeap_allocateStructure(&lent, PRESPsServiceWriterSample) == nullptr ||
        !PRESPsService_toGeneratorSample(lent, sample, driver->encapsulationCount, &writer->lifespan,
                                         &inlineQos)) {
        // The engine gets no loan here and so will not report its end. Both halves are undone on
        // the spot: the generator sample is freed, and the history's sample is given back with
        // finish.
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "lend sample");
        QAVOsapiHeap_freeStructure(lent);
        PRESWriterHistoryDriver_finish(driver, sample, now, worker);
        *found = 0;
        return 0;
    }
    *sampleLoan = &lent->generatorSample;
    // The cursors finish on return but the loan stays out. Its structure and the history's sample
    // are held until the engine calls the loan finish callback.
    return result;
}

// Ends a loan made by the data request callback: the history gets its sample back and the
// generator sample lent for it is freed. The sample has to come from that callback, since the
// enclosing structure is recovered from its address.
void PRESPsService_writerSampleListenerOnDataLoanFinish(COMMENDWriterSampleListener *listener,
                                                        MIGGeneratorSample *sample,
                                                        const COMMENDPresHandle *writerHandle,
                                                        REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsService_writerSampleListenerOnDataLoanFinish";
    auto *service = static_cast<PRESPsService *>(listener->listenerData);
    PRESPsServiceWriterSample *lent = PRESPsServiceWriterSample_of(sample);
    {
        // The inner scope finishes the cursors before the structure is freed.
        PRESPsServiceCursorStack cursors;
        PRESPsServiceWriterRW *writer =
            PRESPsService_reachWriterUnclaimed(service, cursors, &writerHandle->record,
                                               PRES_PS_SERVICE_WRITER_REACH_CALLBACK, METHOD_NAME, worker);
        // If the writer can no longer be reached there is no history to give the sample back to,
        // so this step is passed over and just the generator sample is freed below.
        if (writer != nullptr) {
            PRESWriterHistoryDriver *driver = writer->historyDriver;
            const int32_t previousCount = PRESPsService_getNonReclaimableCount(driver);
            // Giving back a sample can lower the non-reclaimable count, hence the counts around
            // it. No time is passed, as the engine supplies none with this callback.
            PRESWriterHistoryDriver_finish(driver, lent->historySample, nullptr, worker);
            const int32_t newCount = PRESPsService_getNonReclaimableCount(driver);
            if (writer->reliable) {
                PRESPsService_checkReliableQueueStatus(service, writer, previousCount, newCount, worker);
            }
        }
    }
    // The generator sample was made for this loan alone, whatever became of the writer.
    QAVOsapiHeap_freeStructure(lent);
}

// Entry point for the engine's acknowledgement reports. It reaches the writer and leaves the
// history update, the queue status and the waiters to the shared function; the handle's word is
// the channel.
int PRESPsService_writerSampleListenerOnFirstUnackedSnChange(COMMENDWriterSampleListener *listener,
                                                             const REDASequenceNumber *acknowledgementState,
                                                             const COMMENDPresHandle *writerHandle,
                                                             const REDASequenceNumber *firstUnackedSn,
                                                             REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsService_writerSampleListenerOnFirstUnackedSnChange";
    auto *service = static_cast<PRESPsService *>(listener->listenerData);
    PRESPsServiceCursorStack cursors;
    PRESPsServiceWriterRW *writer = PRESPsService_reachWriterUnclaimed(
        service, cursors, &writerHandle->record, PRES_PS_SERVICE_WRITER_REACH_CALLBACK, METHOD_NAME, worker);
    // Returning 0 tells the engine that nothing was recorded, which is also what happens for a
    // writer that exists but is not enabled.
    if (writer == nullptr) {
        return 0;
    }
    // The engine hands its own number for the history to update; the listener's signature keeps
    // it read-only for the engine's other listeners.
    return PRESPsService_writerChangeFirstUnackedSn(service,
                                                    const_cast<REDASequenceNumber *>(acknowledgementState),
                                                    writer, firstUnackedSn, writerHandle->word, worker);
}

int PRESPsService_writerSampleListenerOnBeAsynchPubCompleted(COMMENDWriterSampleListener *listener,
                                                             const COMMENDPresHandle *writerHandle,
                                                             const REDASequenceNumber *sequenceNumber,
                                                             int andPrior, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsService_writerSampleListenerOnBeAsynchPubCompleted";
    auto *service = static_cast<PRESPsService *>(listener->listenerData);
    PRESPsServiceCursorStack cursors;
    PRESPsServiceWriterRW *writer = PRESPsService_reachWriterUnclaimed(
        service, cursors, &writerHandle->record, PRES_PS_SERVICE_WRITER_REACH_CALLBACK, METHOD_NAME, worker);
    if (writer == nullptr) {
        return 0;
    }
    // The shared function takes a list of channels, so the handle's one channel is passed as a
    // list of length one.
    const int32_t channel = writerHandle->word;
    return PRESPsService_writerCompleteBeAsynchPubForChannels(service, writer, sequenceNumber, andPrior, 1,
                                                              &channel, worker);
}

// Optionally adapts the keep duration, then advances the first non-elapsed number of the handle's
// channel. That order matters: the check has to judge the samples by the new duration.
int PRESPsService_writerSampleListenerOnFirstNonElapsedSnUpdate(COMMENDWriterSampleListener *listener,
                                                                const COMMENDPresHandle *writerHandle,
                                                                REDASequenceNumber *firstNonElapsedSn,
                                                                const QAVClockTime *keepDuration,
                                                                const QAVClockTime *now, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsService_writerSampleListenerOnFirstNonElapsedSnUpdate";
    auto *service = static_cast<PRESPsService *>(listener->listenerData);
    PRESPsServiceCursorStack cursors;
    PRESPsServiceWriterRW *writer = PRESPsService_reachWriterUnclaimed(
        service, cursors, &writerHandle->record, PRES_PS_SERVICE_WRITER_REACH_CALLBACK, METHOD_NAME, worker);
    if (writer == nullptr) {
        return 0;
    }
    // NULL means that the duration has not changed; the quantum and threshold then keep their
    // values and just the check runs.
    if (keepDuration != nullptr) {
        PRESWriterHistoryDriver_scaleSampleKeepDuration(writer->historyDriver, keepDuration);
        // The quantum and threshold follow the adapted keep duration, as enabling set them.
        const int32_t maxBatches = writer->writerResourceLimits.maxBatches;
        // The limit is counted in batches when batching is on and has a positive batch limit, and
        // in samples otherwise.
        const int32_t n =
            writer->batch.enable != 0 && maxBatches > 0 ? maxBatches : writer->resourceLimits.maxSamples;
        // Guards the division and leaves out limits that are not positive numbers; the quantum and
        // threshold then stay as they were.
        if (n > 0) {
            // Packs the duration into 16 bits of whole seconds and 16 bits of fraction so that one
            // integer division can split it. 2.5 seconds becomes 0x00028000, which is 163840.
            const uint32_t packed =
                (static_cast<uint32_t>(keepDuration->sec) << 16) | (keepDuration->frac >> 16);
            const uint32_t quotient = packed / static_cast<uint32_t>(n);
            // Unpacks the quotient into seconds and fraction. With n at 10, 163840 / 10 is 16384
            // or 0x4000, giving 0 seconds and a fraction of 0x40000000, a quarter of a second.
            writer->keepDurationQuantum = {static_cast<int32_t>(quotient >> 16), quotient << 16};
            // Three quarters of the limit, rounded up because the subtracted quarter is rounded
            // down: 10 gives 8 and 3 gives 3.
            writer->keepDurationThreshold = {n - (n >> 2), 0};
        }
    }
    const int32_t channel = writerHandle->word;
    if (!PRESPsService_writerCheckSampleKeepDuration(service, writer, firstNonElapsedSn, now, 1, &channel,
                                                     worker)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "checkSampleKeepDuration");
        return 0;
    }
    return 1;
}

// Rescales the history's keep durations and does nothing else: elapsed samples are not looked for
// and no waiter is woken here. The time argument is unused and so left unnamed.
int PRESPsService_writerSampleListenerOnKeepDurationChange(COMMENDWriterSampleListener *listener,
                                                           const COMMENDPresHandle *writerHandle,
                                                           const QAVClockTime *keepDuration,
                                                           const QAVClockTime *, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsService_writerSampleListenerOnKeepDurationChange";
    auto *service = static_cast<PRESPsService *>(listener->listenerData);
    PRESPsServiceCursorStack cursors;
    PRESPsServiceWriterRW *writer = PRESPsService_reachWriterUnclaimed(
        service, cursors, &writerHandle->record, PRES_PS_SERVICE_WRITER_REACH_CALLBACK, METHOD_NAME, worker);
    if (writer == nullptr) {
        return 0;
    }
    PRESWriterHistoryDriver_scaleSampleKeepDuration(writer->historyDriver, keepDuration);
    return 1;
}

// Fills the history sample's serialized form for one encapsulation id and brings the engine's
// generator sample up to date with it. Data held by cookie is borrowed from the application around
// the serialization and handed back before returning, whether that succeeded or not.
int PRESPsService_writerSampleListenerOnSerializeSample(COMMENDWriterSampleListener *listener,
                                                        const COMMENDPresHandle *writerHandle,
                                                        MIGGeneratorSample *sample, uint32_t encapsulationId,
                                                        REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsService_writerSampleListenerOnSerializeSample";
    auto *service = static_cast<PRESPsService *>(listener->listenerData);
    PRESPsServiceCursorStack cursors;
    PRESPsServiceWriterRW *writer = PRESPsService_reachWriterUnclaimed(
        service, cursors, &writerHandle->record, PRES_PS_SERVICE_WRITER_REACH_CALLBACK, METHOD_NAME, worker);
    if (writer == nullptr) {
        return 0;
    }
    PRESPsServiceWriterSample *engineSample = PRESPsServiceWriterSample_of(sample);
    WriterHistorySample *historySample = engineSample->historySample;

    // A sample held by cookie only: the application supplies its data for this serialization.
    PRESPsWriterListener *writerListener = writer->listener;
    PRESPsWriterCookie cookie = {0, 0, nullptr};
    // Remembers that the data was borrowed in this call. Data that the sample already had must be
    // neither returned to the application nor cleared at the end.
    bool supplied = false;
    if (historySample->userSample == nullptr &&
        (historySample->flags & PRES_PS_SERVICE_SAMPLE_FLAG_DATA) != 0) {
        // Without a cookie the application could not tell which data is meant, so this fails
        // before the listener is asked.
        if (historySample->cookieLength <= 0) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_s, "zero length cookie");
            return 0;
        }
        // The cookie points at the history sample's own bytes and is not a copy. The same cookie
        // is passed again when the data is returned.
        cookie = {historySample->cookieLength, historySample->cookieLength, historySample->cookie};
        if (writerListener != nullptr && writerListener->onDataRequest != nullptr) {
            // Stored in the history sample because the serializer is handed that sample and no
            // separate data pointer.
            historySample->userSample = reinterpret_cast<PRESPsWriterListenerDataRequestFunction>(
                writerListener->onDataRequest)(writerListener, writer->handle, &cookie, worker);
        }
        // Covers three cases at once: no listener, a listener without the callback, and a callback
        // that returned NULL. Nothing was borrowed in any of them, so returning directly is fine.
        if (historySample->userSample == nullptr) {
            PRESPsService_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &QAVLOG_ANY_s, "data to serialize is NULL");
            return 0;
        }
        supplied = true;
    }

    // From here on failures must run through to the end instead of returning, or borrowed data
    // would not be given back.
    int result = 0;
    const int32_t form = PRESPsService_findForm(writer, historySample, encapsulationId);
    if (form < 0) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s,
                          "matching encapsulation id");
    } else if (PRESWriterHistoryDriver_serializeSample(
                   writer->historyDriver, nullptr, &historySample->serializedData[form].buffer, historySample,
                   static_cast<uint16_t>(encapsulationId), nullptr)) {
        // The generator sample has its own view of the payload, which has to follow the buffer
        // that was just filled.
        PRESPsServiceWriterSample_refreshPayload(engineSample, form);
        result = 1;
    } else {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "serialize sample");
    }

    if (supplied) {
        // No test of the listener itself is needed: supplied is set only after its data callback
        // has returned something.
        if (writerListener->onDataReturn != nullptr) {
            reinterpret_cast<PRESPsWriterListenerDataReturnFunction>(writerListener->onDataReturn)(
                writerListener, writer->handle, historySample->userSample, &cookie, worker);
        }
        // The data belongs to the application again, so the pointer must not stay behind. The next
        // serialization of this sample finds NULL and asks for the data anew.
        historySample->userSample = nullptr;
    }
    return result;
}

// Counterpart of the serialization callback: gives the buffer of one encapsulation form back to
// the history driver and removes the references to it.
int PRESPsService_writerSampleListenerOnReturnSerializationBuffer(COMMENDWriterSampleListener *listener,
                                                                  const COMMENDPresHandle *writerHandle,
                                                                  MIGGeneratorSample *sample,
                                                                  uint32_t encapsulationId,
                                                                  REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsService_writerSampleListenerOnReturnSerializationBuffer";
    auto *service = static_cast<PRESPsService *>(listener->listenerData);
    // Resolved before the writer is reached, because the user data pointer is cleared at the end
    // even when the writer is gone.
    PRESPsServiceWriterSample *engineSample = PRESPsServiceWriterSample_of(sample);
    WriterHistorySample *historySample = engineSample->historySample;
    int result = 0;
    {
        PRESPsServiceCursorStack cursors;
        PRESPsServiceWriterRW *writer =
            PRESPsService_reachWriterUnclaimed(service, cursors, &writerHandle->record,
                                               PRES_PS_SERVICE_WRITER_REACH_CALLBACK, METHOD_NAME, worker);
        if (writer != nullptr) {
            const int32_t form = PRESPsService_findForm(writer, historySample, encapsulationId);
            if (form < 0) {
                PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s,
                                  "matching encapsulation id");
            } else if (PRESWriterHistoryDriver_returnSerializationBuffer(
                           writer->historyDriver, nullptr, &historySample->serializedData[form].buffer,
                           static_cast<uint16_t>(encapsulationId), nullptr)) {
                // Cleared first and refreshed second, so that neither the history's form nor the
                // engine's payload still points at the returned buffer.
                historySample->serializedData[form].buffer = {0, nullptr};
                PRESPsServiceWriterSample_refreshPayload(engineSample, form);
                result = 1;
            } else {
                PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s,
                                  "return serialization buffer");
            }
        }
    }
    // The application's data is never kept past a serialization.
    historySample->userSample = nullptr;
    // Still 0 when the writer was not reached, when no form matched the id or when the driver
    // refused the buffer.
    return result;
}

// Applies a new send window to the history and derives from it the depth, the samples per
// heartbeat and the two watermarks. A changed depth can move a watermark past the current count
// without a sample being written or acknowledged, so that crossing is detected and posted here.
int PRESPsService_writerSampleListenerOnSendWindowChange(COMMENDWriterSampleListener *listener,
                                                         const COMMENDPresHandle *writerHandle,
                                                         int32_t *samplesPerHeartbeat, int32_t newWindowSize,
                                                         REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsService_writerSampleListenerOnSendWindowChange";
    auto *service = static_cast<PRESPsService *>(listener->listenerData);
    PRESPsServiceCursorStack cursors;
    PRESPsServiceWriterRW *writer = PRESPsService_reachWriterUnclaimed(
        service, cursors, &writerHandle->record, PRES_PS_SERVICE_WRITER_REACH_CALLBACK, METHOD_NAME, worker);
    if (writer == nullptr) {
        return 0;
    }
    PRESWriterHistoryDriver *driver = writer->historyDriver;
    // A reference, because the history writes the depth that results straight into the writer. The
    // old value has to be saved before that call.
    int32_t &depth = writer->effectiveSendWindows[2];  // the effective history depth
    const int32_t previousDepth = depth;
    PRESWriterHistoryDriver_updateSendWindow(driver, &depth, newWindowSize, writerHandle->word);
    // What counts from here on is the depth the history settled on, which need not equal the size
    // the engine asked for.
    const int32_t window = depth;
    // The reliable queue counts the writer full at its depth.
    writer->effectiveMaximum = window;

    const int32_t perMax = writer->heartbeatsPerMaxSamples;
    int32_t samples = 0;
    // Zero heartbeats per maximum leaves the answer at 0 and also keeps the divisions below from
    // dividing by zero.
    if (perMax != 0) {
        const int32_t n = writer->batch.enable != 0 && writer->locatorFilterPolicy.length == 0
                              ? writer->writerResourceLimits.maxBatches
                              : writer->maxSamples;
        // A limit of -1 is unlimited, so the window takes its place: a window of 40 with 8
        // heartbeats gives 5 samples per heartbeat. Without a positive window a fixed large count
        // is used.
        if (n == -1) {
            samples = (window > 0 ? window : PRES_PS_SERVICE_UNLIMITED_AS_COUNT) / perMax;
        } else {
            samples = n / perMax;
            // A heartbeat must not wait for more samples than the window lets out. A limit of 256
            // with 8 heartbeats gives 32, which a window of 20 cuts to 20.
            if (window > 0 && samples > window) {
                samples = window;
            }
        }
    }
    *samplesPerHeartbeat = samples;
    // Tested after samplesPerHeartbeat has been stored, since the engine needs that answer even
    // when the depth stays the same. The watermarks depend on the depth, so they can be left as
    // they are.
    if (window == previousDepth) {
        return 1;
    }

    // The watermarks scaled to the new depth, apart by at least one sample.
    const int64_t maximum = PRESPsService_getWatermarkScaleBase(writer->maxSamples);
    // The old watermarks are kept because the crossing test below needs both sides of the change.
    const int32_t previousLow = writer->effectiveLowWatermark;
    const int32_t previousHigh = writer->effectiveHighWatermark;
    // Multiplied in 64 bits, as the product of two 32-bit values can overflow. With a scale base
    // of 100, a window of 32 turns watermarks of 50 and 10 into 16 and 3.
    int32_t high = static_cast<int32_t>(int64_t{window} * writer->highWatermark / maximum);
    const int32_t low = static_cast<int32_t>(int64_t{window} * writer->lowWatermark / maximum);
    if (high == low) {
        // Small windows can round both marks to the same number. A window of 4 with marks of 20
        // and 10 on a base of 100 gives 0 and 0, which becomes 1 and 0.
        high = low + 1;
    }
    writer->effectiveHighWatermark = high;
    writer->effectiveLowWatermark = low;

    // A count the new watermarks put on the other side of one is a crossing of it.
    const int32_t unacknowledged = PRESPsService_getNonReclaimableCount(driver);
    PRESReliableQueueStatus &status = writer->status.reliableWriterCache;
    int32_t kind = -1;
    // The count stands still while the mark moves. With 20 unacknowledged samples, lowering the
    // high mark from 50 to 16 puts the count at or above it.
    if (unacknowledged < previousHigh && unacknowledged >= high) {
        kind = PRES_RELIABLE_QUEUE_HIGH_WATERMARK;
        writer->queueLevel = PRES_PS_SERVICE_QUEUE_LEVEL_HIGH;
    } else if (unacknowledged > previousLow && unacknowledged <= low) {
        // The mirror case: with 8 unacknowledged samples, raising the low mark from 5 to 10 puts
        // the count at or below it. The high mark is tested first, so one change reports at most
        // one crossing.
        kind = PRES_RELIABLE_QUEUE_LOW_WATERMARK;
        writer->queueLevel = PRES_PS_SERVICE_QUEUE_LEVEL_LOW;
    } else {
        return 1;
    }
    // The status is brought up to date before the event is posted, so whoever handles the event
    // finds this crossing already counted.
    ++status.events[kind].totalCount;
    ++status.events[kind].totalCountChange;
    status.lastKind = kind;
    if (!PRESPsService_postQueueStatusEvent(service, writer)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ADD_FAILURE_s, "event");
        return 0;
    }
    return 1;
}

// Timed check of one channel's keep durations. It returns 1 with its next time filled in, or 0
// with the output times untouched when the writer cannot be reached or does not use keep
// durations.
int PRESPsService_onWriterAutoAckDelayUpdateEvent(QAVEventGeneratorListener *listener,
                                                  QAVClockTime *outNewTime, QAVClockTime *outNewSnooze,
                                                  const QAVClockTime *now, const QAVClockTime *,
                                                  const QAVClockTime *, const void *storage,
                                                  REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsService_onWriterAutoAckDelayUpdateEvent";
    auto *service = static_cast<PRESPsService *>(listener->listenerData);
    PRESPsServiceAutoAckDelayEventStorage event{};
    // Copied out by memcpy because the storage arrives as untyped bytes. Whoever posts the event
    // must have written this same structure into it.
    memcpy(&event, storage, sizeof(event));
    PRESPsServiceCursorStack cursors;
    PRESPsServiceWriterRW *writer = PRESPsService_reachWriterUnclaimed(
        service, cursors, &event.writerWR, PRES_PS_SERVICE_WRITER_REACH_EVENT, METHOD_NAME, worker);
    if (writer == nullptr || writer->acknowledgementMode == 0) {
        return 0;
    }
    // The check is skipped while the clock itself reads less than the smallest keep duration: at 3
    // seconds with a minimum of 5 nothing is examined, but the next time is still set.
    if (QAVClockTime_compare(&writer->minSampleKeepDuration, now) <= 0) {
        // The check needs somewhere to put this number; here it is dropped, because the queue
        // status and the waiters are handled inside the check.
        REDASequenceNumber firstNonElapsed = REDA_SEQUENCE_NUMBER_ZERO;
        if (!PRESPsService_writerCheckSampleKeepDuration(service, writer, &firstNonElapsed, now, 1,
                                                         &event.channelIndex, worker)) {
            // A failed check is logged and does not end the timing, so the channel is looked at
            // again next time.
            PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s,
                              "checkSampleKeepDuration");
        }
    }
    // The next check comes one smallest keep duration from now: at 100 seconds with a minimum of
    // 5, at 105. The minimum is read afresh each time, so an adapted keep duration changes the
    // pace by itself.
    QAVClockTime_add(outNewTime, now, &writer->minSampleKeepDuration);
    *outNewSnooze = QAVClockTime_ZERO;
    return 1;
}
