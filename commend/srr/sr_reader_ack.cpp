// The strict reliable reader's acknowledgements: the ACKNACK set of a pair, the answer to a
// HEARTBEAT (at once or through the once event), NACK_FRAG, the preemptive acknowledgement of
// a new remote writer and the periodic acknowledgement while historical data is incomplete.

#include <cstddef>
#include <cstring>

#include "commend/facade/facade.h"
#include "commend/srr/sr_reader_internal.h"
#include "platform/reda/worker.h"
#include "wire/mig/generator.h"

namespace {

const QAVLogMessageTemplate COMMEND_SRR_NACKS_FRAGMENTS_sxXX = {
    0x020B8000, "%s: reader oid 0x%x Nacks fragments for sn (%#010X,%08X)\n"};
const QAVLogMessageTemplate COMMEND_SRR_NACKS_FRAGMENTS_ANSWER_sxXX = {
    0x020B8001, "%s: reader oid 0x%x NACKs fragments for sn (%#010X,%08X)\n"};

// now - lastAckTime, 0 when no acknowledgement time is kept.
QAVClockTime COMMENDSrReader_elapsedI(const QAVClockTime *now, const QAVClockTime *lastAckTime) {
    QAVClockTime elapsed = QAVClockTime_ZERO;
    if (lastAckTime->sec != QAVClockTime_INFINITE_SEC) {
        QAVClockTime_subtract(&elapsed, now, lastAckTime);
    }
    return elapsed;
}

// True when the answer is suppressed: it acknowledges nothing new and comes too soon after the
// last one.
bool COMMENDSrReader_suppressedI(const COMMENDSrRemoteWriterRW *rw, const MIGSequenceNumberSet *set,
                                 const QAVClockTime *now, const QAVClockTime *duration) {
    if (REDASequenceNumber_compare(&set->base, &rw->lastAckBase) > 0) {
        return false;
    }
    const QAVClockTime elapsed = COMMENDSrReader_elapsedI(now, &rw->lastAckTime);
    return QAVClockTime_compare(&elapsed, duration) < 0;
}

void COMMENDSrReader_countAckI(COMMENDSrRemoteWriterRW *rw, COMMENDSrReaderRW *readerRW, bool isFinal,
                               int32_t bytes) {
    COMMENDStatisticsCounter *count = isFinal ? &rw->statistics.sentAckCount : &rw->statistics.sentNackCount;
    COMMENDStatisticsCounter *size = isFinal ? &rw->statistics.sentAckBytes : &rw->statistics.sentNackBytes;
    COMMENDStatisticsCounter_add(count, 1);
    COMMENDStatisticsCounter_add(size, (uint64_t)(bytes > 0 ? bytes : 0));
    if (readerRW != NULL) {
        COMMENDStatisticsCounter *readerCount =
            isFinal ? &readerRW->statistics.sentAckCount : &readerRW->statistics.sentNackCount;
        COMMENDStatisticsCounter *readerSize =
            isFinal ? &readerRW->statistics.sentAckBytes : &readerRW->statistics.sentNackBytes;
        COMMENDStatisticsCounter_add(readerCount, 1);
        COMMENDStatisticsCounter_add(readerSize, (uint64_t)(bytes > 0 ? bytes : 0));
    }
}

// The window's first ackSetSize bits, cut at highestKnownSn.
void COMMENDSrReader_windowSetI(const COMMENDSrRemoteWriterRW *rw, MIGSequenceNumberSet *set) {
    MIGSequenceNumberSet_copy(set, &rw->receiveWindow, rw->ackSetSize);
    MIGSequenceNumberSet_truncateAt(set, &rw->highestKnownSn);
}

// The acknowledgement set of the pair; true when it is final. May release the claims.
bool COMMENDSrReader_computeAckSetI(COMMENDSrReaderPair *pair, MIGSequenceNumberSet *set,
                                    REDAWorker *worker) {
    COMMENDSrRemoteWriterRW *rw = pair->writerRW;
    memset(set, 0, sizeof(*set));
    if (REDASequenceNumber_compare(&rw->highestKnownSn, &rw->receiveWindow.base) < 0) {
        set->base = rw->receiveWindow.base;
        set->numBits = 0;
        return true;
    }
    COMMENDSrReaderPair_releaseClaims(pair);
    const int32_t freeCount =
        rw->sampleListener->onGetFreeCount(rw->sampleListener, &pair->writerRO->writerReference, worker);
    COMMENDSrReader_windowSetI(rw, set);
    // With no room the set stops at the last delivered number: what lies beyond is asked for
    // once the application makes room (COMMENDSrReaderService_onRoomFreed).
    if (freeCount == 0 && REDASequenceNumber_compare(&rw->highestKnownSn, &rw->lastDeliveredSn) > 0) {
        rw->flags |= COMMEND_SRR_FLAG_ROOM_WANTED;
    } else {
        rw->flags &= (uint8_t)~COMMEND_SRR_FLAG_ROOM_WANTED;
    }
    const bool isFinal =
        freeCount == 0 && MIGSequenceNumberSet_countClearBefore(set, &rw->lastDeliveredSn) == 0;
    MIGSequenceNumberSet_setLastSn(set, &rw->lastDeliveredSn, freeCount < 0 ? 0 : freeCount);
    return isFinal;
}

// Composes and sends an ACKNACK (unless ackSet is NULL) and a NACK_FRAG (when nackSn is given)
// in one message to the pair's destinations; true when the message went out. With leaveOpen the
// message is composed only, to the destinations copied into the pair, and sent by
// COMMENDSrReader_sendOpenMessageI: an event thread that sent it inside the reader's area would
// hold up, for the whole system call, the receive thread delivering the writer's next sample to
// the reader and the application taking it.
bool COMMENDSrReader_sendI(COMMENDSrReaderPair *pair, MIGSequenceNumberSet *ackSet, bool isFinal,
                           const REDASequenceNumber *nackSn, MIGSequenceNumberSet *fragmentSet,
                           const char *methodName, REDAWorker *worker, bool leaveOpen = false) {
    COMMENDFacade *facade = pair->service->facade;
    const COMMENDSrRemoteWriterRO *ro = pair->writerRO;
    COMMENDSrRemoteWriterRW *rw = pair->writerRW;
    const REDAWeakReference *destinations = ro->destinations;
    if (leaveOpen) {
        memcpy(pair->openDestinations, ro->destinations,
               sizeof(REDAWeakReference) * (size_t)ro->destinationCount);
        destinations = pair->openDestinations;
    }
    if (!MIGGenerator_beginMessage(facade->generator, MIG_GENERATOR_BYTE_ORDER_DEFAULT, NULL, destinations,
                                   ro->destinationCount, ro->transportPriority, worker)) {
        COMMENDSrReader_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_FAILURE_s, "beginMessage");
        return false;
    }
    if (ackSet != NULL) {
        MIGSequenceNumberSet_invert(ackSet);
        ++pair->readerRW->ackNackCount;
        int32_t bytes = 0;
        if (!MIGGenerator_addAck(facade->generator, &bytes, isFinal ? 0x02 : 0x00, pair->key->readerObjectId,
                                 &pair->key->writerGuid, ackSet, (int32_t)pair->readerRW->ackNackCount,
                                 COMMENDSrReaderService_ackKindI(rw), worker)) {
            COMMENDSrReader_log(QAVLog_LEVEL_ERROR, methodName, &COMMEND_ADD_TO_MIG_FAILURE_s, "ACK");
            MIGGenerator_finishMessage(facade->generator, worker);
            return false;
        }
        COMMENDSrReader_countAckI(rw, pair->readerRW, isFinal, bytes);
    }
    if (nackSn != NULL) {
        if (COMMENDSrReader_traceEnabled()) {
            QAVLog_printMessage(methodName, &COMMEND_SRR_NACKS_FRAGMENTS_sxXX, methodName,
                                pair->key->readerObjectId, (unsigned)nackSn->high, nackSn->low);
        }
        // Indices count from 0, fragment numbers from 1; an older writer of ours reads indices.
        if (!ro->legacyWriter) {
            REDASequenceNumber_plusplus(&fragmentSet->base);
        }
        ++pair->readerRW->nackFragCount;
        if (!MIGGenerator_addNackFrag(facade->generator, 0, pair->key->readerObjectId, &pair->key->writerGuid,
                                      nackSn, fragmentSet, (int32_t)pair->readerRW->nackFragCount, worker)) {
            COMMENDSrReader_log(QAVLog_LEVEL_ERROR, methodName, &COMMEND_ADD_TO_MIG_FAILURE_s, "NACK_FRAG");
            MIGGenerator_finishMessage(facade->generator, worker);
            return false;
        }
    }
    if (leaveOpen) {
        pair->messageOpen = true;
        return true;
    }
    if (!MIGGenerator_finishMessage(facade->generator, worker)) {
        COMMENDSrReader_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_FAILURE_s, "finishMessage");
        return false;
    }
    return true;
}

// Sends the message an event left open (COMMENDSrReader_sendI), once the event has left the
// reader's area. A failed send is as a lost ACKNACK: the writer's next HEARTBEAT asks again.
void COMMENDSrReader_sendOpenMessageI(COMMENDSrReaderPair *pair, const char *methodName, REDAWorker *worker) {
    if (!pair->messageOpen) {
        return;
    }
    pair->messageOpen = false;
    if (!MIGGenerator_finishMessage(pair->service->facade->generator, worker)) {
        COMMENDSrReader_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_FAILURE_s, "finishMessage");
    }
}

// Step 5 of the answer: a NACK_FRAG for the first incomplete sample inside the set. false on
// failure; *nackDue when one is to be sent (and then the set ends before it).
bool COMMENDSrReader_findFragmentNackI(COMMENDSrReaderPair *pair, MIGSequenceNumberSet *set, bool *nackDue,
                                       REDASequenceNumber *nackSn, MIGSequenceNumberSet *fragmentSet,
                                       const char *methodName) {
    *nackDue = false;
    if (pair->writerRO->fragmentTable == NULL) {
        return true;
    }
    int found = 0;
    if (!COMMENDFragmentedSampleTable_getFirstIncompleteSample(pair->writerRO->fragmentTable, &found, nackSn,
                                                               fragmentSet)) {
        COMMENDSrReader_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_FAILURE_s,
                            "getFirstIncompleteSample");
        return false;
    }
    int bit = 0;
    if (found && MIGSequenceNumberSet_getBit(set, &bit, nackSn)) {
        *nackDue = true;
    }
    return true;
}

bool COMMENDSrReader_isZeroI(const QAVClockTime *time) {
    return time->sec == 0 && time->frac == 0;
}

// The first wait before an unanswered NACK is repeated. The reader's heartbeat suppression
// duration is how soon it is willing to repeat an answer to the writer at all, so asking again
// after it adds no more traffic than a writer heartbeating that fast would draw; without one, a
// sixteenth of the NACK period. Zero: the reader does not repeat its NACKs.
QAVClockTime COMMENDSrReader_renackFirstDelayI(const QAVClockTime *suppression, const QAVClockTime *period) {
    if (!COMMENDSrReader_isZeroI(suppression) && !QAVClockTime_isInfinite(suppression)) {
        return *suppression;
    }
    if (COMMENDSrReader_isZeroI(period) || QAVClockTime_isInfinite(period)) {
        return QAVClockTime_ZERO;
    }
    const uint64_t sixteenth = (((uint64_t)(uint32_t)period->sec << 32) | period->frac) >> 4;
    return QAVClockTime{(int32_t)(sixteenth >> 32), (uint32_t)sixteenth};
}

// The next wait after a repeat: doubled, up to the NACK period (a writer that stays silent is
// asked no more often than the periodic acknowledgement would ask it).
QAVClockTime COMMENDSrReader_renackNextDelayI(const QAVClockTime *delay, const QAVClockTime *period) {
    QAVClockTime next;
    QAVClockTime_add(&next, delay, delay);
    if (!COMMENDSrReader_isZeroI(period) && !QAVClockTime_isInfinite(period) &&
        QAVClockTime_compare(&next, period) > 0) {
        next = QAVClockTime_compare(delay, period) > 0 ? *delay : *period;
    }
    return next;
}

// Posts (or moves) the pair's repeat-NACK event to time; delay is the wait its repeats start from.
bool COMMENDSrReader_postRenackI(COMMENDSrReaderService *service, const REDAWeakReference *writerWR,
                                 COMMENDSrRemoteWriterRW *rw, const QAVClockTime *time,
                                 const QAVClockTime *delay, const char *methodName) {
    char storage[QAVEventGenerator_STORAGE_SIZE];
    memset(storage, 0, sizeof(storage));
    memcpy(storage, writerWR, sizeof(*writerWR));
    COMMENDFacade *facade = service->facade;
    if (!facade->eventGenerator->postEvent(facade->eventGenerator, time, &QAVClockTime_ZERO,
                                           &service->renackListener, storage, (int32_t)sizeof(*writerWR))) {
        COMMENDSrReader_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ADD_FAILURE_s, "event");
        return false;
    }
    rw->renackDelay = *delay;
    rw->renackFirstDelay = *delay;
    rw->flags |= COMMEND_SRR_FLAG_RENACK_PENDING;
    return true;
}

// After an ACKNACK that asked for missing numbers: the repeat is posted unless it already is
// (a pending one measures its wait from the last ACKNACK when it fires).
void COMMENDSrReader_armRenackI(COMMENDSrReaderPair *pair, const COMMENDSrReaderRO *readerRO,
                                const QAVClockTime *now, const char *methodName) {
    COMMENDSrRemoteWriterRW *rw = pair->writerRW;
    if ((rw->flags & COMMEND_SRR_FLAG_RENACK_PENDING) || readerRO == NULL || pair->readerRW == NULL) {
        return;
    }
    const QAVClockTime delay = COMMENDSrReader_renackFirstDelayI(&readerRO->heartbeatSuppressionDuration,
                                                                 &pair->readerRW->periodicAckPeriod);
    if (COMMENDSrReader_isZeroI(&delay)) {
        return;
    }
    QAVClockTime time;
    QAVClockTime_add(&time, now, &delay);
    COMMENDSrReader_postRenackI(pair->service, &pair->writerWR, rw, &time, &delay, methodName);
}

// The ACKNACK an event sends for the set computed by COMMENDSrReader_computeAckSetI, with the
// NACK_FRAG of the first incomplete sample inside it; reaches the reader's record. True when
// it was composed, left open for the event to send once it has left the reader's area; *asked
// when it named something missing.
bool COMMENDSrReader_sendFromEventI(COMMENDSrReaderPair *pair, MIGSequenceNumberSet *set, bool isFinal,
                                    const QAVClockTime *now, bool *asked, const char *methodName,
                                    REDAWorker *worker) {
    COMMENDSrRemoteWriterRW *rw = pair->writerRW;
    *asked = false;
    bool nackDue = false;
    REDASequenceNumber nackSn = {0, 0};
    MIGSequenceNumberSet fragmentSet;
    if (!COMMENDSrReader_findFragmentNackI(pair, set, &nackDue, &nackSn, &fragmentSet, methodName)) {
        return false;
    }
    if (nackDue) {
        REDASequenceNumber before = nackSn;
        REDASequenceNumber_minusminus(&before);
        MIGSequenceNumberSet_truncateAt(set, &before);
    }
    pair->readerCursor = COMMENDSrReaderService_startCursorI(
        pair->service->readerCursorPerWorker2, COMMEND_SRR_READER_TABLE_NAME, methodName, worker);
    if (pair->readerCursor == NULL) {
        return false;
    }
    if (!REDACursor_gotoKeyEqual(pair->readerCursor, NULL, &pair->key->readerObjectId) ||
        (pair->readerRO = static_cast<const COMMENDSrReaderRO *>(
             REDACursor_getReadOnlyArea(pair->readerCursor))) == NULL ||
        (pair->readerRW =
             static_cast<COMMENDSrReaderRW *>(REDACursor_modifyReadWriteArea(pair->readerCursor))) == NULL) {
        COMMENDSrReader_log(QAVLog_LEVEL_WARNING, methodName, &REDA_TABLE_GOTO_KEY_FAILURE_s,
                            COMMEND_SRR_READER_TABLE_NAME);
        return false;
    }
    const REDASequenceNumber base = set->base;
    const int32_t bits = set->numBits;
    if (!COMMENDSrReader_sendI(pair, set, isFinal, nackDue ? &nackSn : NULL, &fragmentSet, methodName, worker,
                               true)) {
        return false;
    }
    if (bits > 0 || nackDue) {
        rw->lastAckTime = *now;
        rw->lastAckBase = base;
    }
    rw->flags &= (uint8_t)~COMMEND_SRR_FLAG_ACK_REQUIRED;
    // sendI inverted the set: its set bits are the numbers asked for.
    *asked = nackDue || MIGSequenceNumberSet_count(set, 1) > 0;
    return true;
}

// Moves the pair's started writer cursor to the record of pair->writerWR and fills the pair's
// key and writer areas; false when the record is gone (silently) or cannot be modified.
bool COMMENDSrReader_reachPairI(COMMENDSrReaderPair *pair, const char *methodName) {
    int32_t failReason = 0;
    if (!REDACursor_gotoWeakReference(pair->writerCursor, &failReason, &pair->writerWR)) {
        if (failReason != REDA_CURSOR_FAIL_REASON_STALE_WEAK_REFERENCE) {
            COMMENDSrReader_log(QAVLog_LEVEL_WARNING, methodName, &REDA_TABLE_GOTO_WR_FAILURE_s,
                                COMMEND_SRR_REMOTE_WRITER_TABLE_NAME);
        }
        return false;
    }
    pair->key = static_cast<const COMMENDSrRemoteWriterKey *>(REDACursor_getKey(pair->writerCursor));
    pair->writerRO =
        static_cast<const COMMENDSrRemoteWriterRO *>(REDACursor_getReadOnlyArea(pair->writerCursor));
    pair->writerRW =
        static_cast<COMMENDSrRemoteWriterRW *>(REDACursor_modifyReadWriteArea(pair->writerCursor));
    if (pair->key == NULL || pair->writerRO == NULL || pair->writerRW == NULL) {
        COMMENDSrReader_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_MODIFY_FAILURE_s,
                            COMMEND_SRR_REMOTE_WRITER_TABLE_NAME);
        return false;
    }
    return true;
}

// The pair an event of a writer/reader pair names (its storage is the remote writer's weak
// reference), with the remote-writer cursor started; false when the cursor cannot start.
bool COMMENDSrReader_pairOfEventI(COMMENDSrReaderService *service, const void *storage,
                                  const QAVClockTime *now, COMMENDSrReaderPair *pair, const char *methodName,
                                  REDAWorker *worker) {
    memset(pair, 0, sizeof(*pair));
    pair->service = service;
    pair->time = *now;
    memcpy(&pair->writerWR, storage, sizeof(pair->writerWR));
    pair->writerCursor = COMMENDSrReaderService_startCursorI(
        service->remoteWriterCursorPerWorker2, COMMEND_SRR_REMOTE_WRITER_TABLE_NAME, methodName, worker);
    return pair->writerCursor != NULL;
}

}  // namespace

void COMMENDSrReaderService_onWriterAnsweredI(COMMENDSrReaderPair *pair, const QAVClockTime *now,
                                              const char *methodName) {
    COMMENDSrRemoteWriterRW *rw = pair->writerRW;
    if (!(rw->flags & COMMEND_SRR_FLAG_RENACK_PENDING) || rw->lastAckTime.sec == QAVClockTime_INFINITE_SEC ||
        QAVClockTime_compare(&rw->renackDelay, &rw->renackFirstDelay) <= 0) {
        return;
    }
    // The pending repeat moves up to a first wait after the answer (or after the last ACKNACK,
    // when that is later): under steady loss the answer rarely brings everything (a repair is
    // lost again, new numbers go missing), and a writer that answers is asked again as soon as
    // after a new NACK. Measured from the answer, the rest of its repairs still on their way are
    // not asked for again.
    const QAVClockTime firstDelay = rw->renackFirstDelay;
    const QAVClockTime *from = QAVClockTime_compare(now, &rw->lastAckTime) > 0 ? now : &rw->lastAckTime;
    QAVClockTime time;
    QAVClockTime_add(&time, from, &firstDelay);
    COMMENDSrReader_postRenackI(pair->service, &pair->writerWR, rw, &time, &firstDelay, methodName);
}

int32_t COMMENDSrReaderService_ackKindI(const COMMENDSrRemoteWriterRW *rw) {
    if (rw->batchMode) {
        return MIG_GENERATOR_ACK_KIND_BATCH;
    }
    return rw->sessionEntryportCount > 0 ? MIG_GENERATOR_ACK_KIND_SESSION : MIG_GENERATOR_ACK_KIND_ACK;
}

uint32_t COMMENDSrReaderService_missingInWindowI(const COMMENDSrRemoteWriterRW *rw) {
    return (uint32_t)MIGSequenceNumberSet_countClearBefore(&rw->receiveWindow, &rw->lastDeliveredSn);
}

bool COMMENDSrReaderService_commitWindowI(COMMENDSrRemoteWriterRW *rw) {
    REDASequenceNumber firstClear;
    // Without a clear bit findFirst gives base + numBits: the base moves past the whole window.
    MIGSequenceNumberSet_findFirst(&rw->receiveWindow, &firstClear, 0);
    return COMMENDSrReaderService_commitWindowToI(rw, &firstClear);
}

bool COMMENDSrReaderService_commitWindowToI(COMMENDSrRemoteWriterRW *rw,
                                            const REDASequenceNumber *firstClear) {
    MIGSequenceNumberSet *window = &rw->receiveWindow;
    if (REDASequenceNumber_compare(firstClear, &window->base) <= 0) {
        return false;
    }
    REDASequenceNumber next = window->base;
    REDASequenceNumber_plusplus(&next);
    if (window->numBits > 0 && REDASequenceNumber_compare(firstClear, &next) == 0 &&
        COMMENDSrReaderService_windowHoldsOnlyI(window, 0x80000000u)) {
        // The base alone was set: one step on leaves every bit clear, as the shift would.
        window->base = next;
        window->bitmap[0] = 0;
    } else {
        MIGSequenceNumberSet_shiftBase(window, firstClear);
    }
    if (rw->batchMode) {
        COMMENDSrReaderService_removeCommittedBatches(rw);
    }
    return true;
}

void COMMENDSrReaderService_removeCommittedBatches(COMMENDSrRemoteWriterRW *rw) {
    if (rw->batchList == NULL) {
        return;
    }
    REDASkiplistNode *node;
    while ((node = REDASkiplist_getFirstNode(&rw->batchList->list)) != NULL) {
        COMMENDSrBatchInfo *batch = static_cast<COMMENDSrBatchInfo *>(node->userData);
        if (REDASequenceNumber_compare(&batch->batchSn, &rw->receiveWindow.base) > 0) {
            break;
        }
        rw->nextSampleSn = batch->firstSampleSn;
        const REDASequenceNumber offset = {0, batch->lastSampleOffset + 1};
        REDASequenceNumber_add(&rw->nextSampleSn, &rw->nextSampleSn, &offset);
        REDASkiplist_deleteNode(&rw->batchList->list, REDASkiplist_removeNodeEA(&rw->batchList->list, batch));
        REDAFastBufferPool_returnBuffer(rw->batchList->pool, batch);
    }
}

void COMMENDSrReaderService_answerHeartbeatI(COMMENDSrReaderPair *pair,
                                             const REDASequenceNumber *heartbeatFirstSn, REDAWorker *worker) {
    const char *const METHOD_NAME = "COMMENDSrReaderService_onSubmessage";
    COMMENDSrReaderService *service = pair->service;
    COMMENDSrRemoteWriterRW *rw = pair->writerRW;
    QAVClockTime eventTime = QAVClockTime_ZERO;
    QAVClockTime eventSnooze = QAVClockTime_ZERO;
    COMMENDReaderActivityListener *activity = rw->activityListener;
    if (activity->onStateRequest != NULL &&
        activity->onStateRequest(activity, &eventTime, &eventSnooze, &pair->time,
                                 &pair->writerRO->activityReference, worker)) {
        char storage[QAVEventGenerator_STORAGE_SIZE];
        memset(storage, 0, sizeof(storage));
        memcpy(storage, &pair->writerWR, sizeof(pair->writerWR));
        if (!service->facade->eventGenerator->postEvent(service->facade->eventGenerator, &eventTime,
                                                        &eventSnooze, &service->ackOnceListener, storage,
                                                        0)) {
            COMMENDSrReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ADD_FAILURE_s, "event");
        } else {
            rw->flags |= COMMEND_SRR_FLAG_ONCE_EVENT_PENDING;
        }
        return;
    }
    MIGSequenceNumberSet set;
    const bool isFinal = COMMENDSrReader_computeAckSetI(pair, &set, worker);
    if (!(rw->flags & COMMEND_SRR_FLAG_ACK_REQUIRED) && set.numBits == 0) {
        return;
    }
    if (pair->readerRO == NULL) {
        COMMENDSrReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_GET_FAILURE_s,
                            COMMEND_SRR_READER_TABLE_NAME);
        return;
    }
    if (COMMENDSrReader_suppressedI(rw, &set, &pair->time, &pair->readerRO->heartbeatSuppressionDuration)) {
        return;
    }
    bool nackDue = false;
    REDASequenceNumber nackSn = {0, 0};
    MIGSequenceNumberSet fragmentSet;
    if (!COMMENDSrReader_findFragmentNackI(pair, &set, &nackDue, &nackSn, &fragmentSet, METHOD_NAME)) {
        return;
    }
    bool ackDue = true;
    if (nackDue) {
        if (REDASequenceNumber_compare(&nackSn, heartbeatFirstSn) == 0) {
            ackDue = false;
        } else {
            REDASequenceNumber before = nackSn;
            REDASequenceNumber_minusminus(&before);
            MIGSequenceNumberSet_truncateAt(&set, &before);
        }
    }
    const REDASequenceNumber base = set.base;
    const int32_t bits = set.numBits;
    if (!COMMENDSrReader_sendI(pair, ackDue ? &set : NULL, isFinal, nackDue ? &nackSn : NULL, &fragmentSet,
                               METHOD_NAME, worker)) {
        return;
    }
    if ((ackDue && bits > 0) || nackDue) {
        rw->lastAckTime = pair->time;
        rw->lastAckBase = base;
    }
    rw->flags &= (uint8_t)~COMMEND_SRR_FLAG_ACK_REQUIRED;
    // sendI inverted the set: its set bits are the numbers asked for.
    if (nackDue || (ackDue && MIGSequenceNumberSet_count(&set, 1) > 0)) {
        COMMENDSrReader_armRenackI(pair, pair->readerRO, &pair->time, METHOD_NAME);
    }
}

void COMMENDSrReaderService_sendNackFragI(COMMENDSrReaderPair *pair, const REDASequenceNumber *sn,
                                          MIGSequenceNumberSet *fragmentSet, REDAWorker *worker) {
    const char *const METHOD_NAME = "COMMENDSrReaderService_onSubmessage";
    COMMENDFacade *facade = pair->service->facade;
    const COMMENDSrRemoteWriterRO *ro = pair->writerRO;
    if (COMMENDSrReader_traceEnabled()) {
        QAVLog_printMessage(METHOD_NAME, &COMMEND_SRR_NACKS_FRAGMENTS_ANSWER_sxXX, METHOD_NAME,
                            pair->key->readerObjectId, (unsigned)sn->high, sn->low);
    }
    if (!MIGGenerator_beginMessage(facade->generator, MIG_GENERATOR_BYTE_ORDER_DEFAULT, NULL,
                                   ro->destinations, ro->destinationCount, ro->transportPriority, worker)) {
        COMMENDSrReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "beginMessage");
        return;
    }
    if (!ro->legacyWriter) {
        REDASequenceNumber_plusplus(&fragmentSet->base);
    }
    ++pair->readerRW->nackFragCount;
    if (!MIGGenerator_addNackFrag(facade->generator, 0, pair->key->readerObjectId, &pair->key->writerGuid, sn,
                                  fragmentSet, (int32_t)pair->readerRW->nackFragCount, worker)) {
        COMMENDSrReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &COMMEND_ADD_TO_MIG_FAILURE_s, "NACK_FRAG");
    }
    if (!MIGGenerator_finishMessage(facade->generator, worker)) {
        COMMENDSrReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "finishMessage");
    }
}

bool COMMENDSrReaderService_sendPreemptiveAckI(COMMENDSrReaderService *service,
                                               const COMMENDSrRemoteWriterKey *key,
                                               const COMMENDSrRemoteWriterRO *ro, COMMENDSrRemoteWriterRW *rw,
                                               const COMMENDSrReaderRO *, COMMENDSrReaderRW *readerRW,
                                               bool newRecord, REDAWorker *worker) {
    const char *const METHOD_NAME = "COMMENDSrReaderService_assertRemoteWriter";
    MIGSequenceNumberSet set;
    memset(&set, 0, sizeof(set));
    uint8_t flags = 0;
    bool sent = false;
    if (REDASequenceNumber_compare(&rw->highestKnownSn, &rw->receiveWindow.base) < 0) {
        // A writer whose state is unknown is asked for it with base 0 and an empty set, which
        // acknowledges nothing and which a writer takes as a new reader's first word: a Fast DDS
        // writer answers that one (and no other empty one) with a HEARTBEAT at once. Its
        // HEARTBEATs sent before this reader knew it went unheard, and with base 1 its next one
        // came up to a second later: a match with its endpoints waited that long.
        if (newRecord && rw->highestKnownSn.high == 0 && rw->highestKnownSn.low == 0) {
            set.base = {0, 0};
            sent = true;
        }
    } else {
        COMMENDSrReader_windowSetI(rw, &set);
        int bit = 0;
        if (MIGSequenceNumberSet_getBit(&set, &bit, &set.base) && bit) {
            flags = 0x02;
        }
        MIGSequenceNumberSet_invert(&set);
        rw->flags &= (uint8_t)~COMMEND_SRR_FLAG_ACK_REQUIRED;
        sent = true;
    }
    if (sent) {
        ++readerRW->ackNackCount;
        int32_t bytes = 0;
        if (!COMMENDFacade_sendAck(service->facade, &bytes, ro->destinations, ro->destinationCount,
                                   ro->transportPriority, flags, key->readerObjectId, &key->writerGuid, &set,
                                   (int32_t)readerRW->ackNackCount, COMMENDSrReaderService_ackKindI(rw),
                                   worker)) {
            COMMENDSrReader_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "send ACK");
            bytes = 0;
        }
        COMMENDSrReader_countAckI(rw, readerRW, flags == 0x02, bytes);
    }
    rw->historicalDataPending = 1;
    return sent;
}

int COMMENDSrReaderService_onAckOnceEvent(QAVEventGeneratorListener *listener, QAVClockTime *, QAVClockTime *,
                                          const QAVClockTime *now, const QAVClockTime *, const QAVClockTime *,
                                          const void *storage, REDAWorker *worker) {
    const char *const METHOD_NAME = "COMMENDSrReaderService_onAckOnceEvent";
    COMMENDSrReaderService *service = static_cast<COMMENDSrReaderService *>(listener->listenerData);
    COMMENDSrReaderPair pair;
    if (!COMMENDSrReader_pairOfEventI(service, storage, now, &pair, METHOD_NAME, worker)) {
        return 0;
    }
    do {
        if (!COMMENDSrReader_reachPairI(&pair, METHOD_NAME)) {
            break;
        }
        COMMENDSrRemoteWriterRW *rw = pair.writerRW;
        if (rw->sampleListener == NULL || rw->activityListener == NULL) {
            break;
        }
        rw->flags &= (uint8_t)~COMMEND_SRR_FLAG_ONCE_EVENT_PENDING;
        if (REDASequenceNumber_compare(&rw->highestKnownSn, &rw->receiveWindow.base) < 0 &&
            !(rw->flags & COMMEND_SRR_FLAG_ACK_REQUIRED)) {
            break;
        }
        MIGSequenceNumberSet set;
        const bool isFinal = COMMENDSrReader_computeAckSetI(&pair, &set, worker);
        if (REDASequenceNumber_compare(&set.base, &rw->lastAckBase) <= 0) {
            pair.readerCursor = COMMENDSrReaderService_startCursorI(
                service->readerCursorPerWorker2, COMMEND_SRR_READER_TABLE_NAME, METHOD_NAME, worker);
            if (pair.readerCursor == NULL) {
                break;
            }
            if (!REDACursor_gotoKeyEqual(pair.readerCursor, NULL, &pair.key->readerObjectId)) {
                COMMENDSrReader_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &REDA_TABLE_GOTO_KEY_FAILURE_s,
                                    COMMEND_SRR_READER_TABLE_NAME);
                break;
            }
            const COMMENDSrReaderRO *readerRO =
                static_cast<const COMMENDSrReaderRO *>(REDACursor_getReadOnlyArea(pair.readerCursor));
            const QAVClockTime duration = readerRO->heartbeatSuppressionDuration;
            REDACursor_finish(pair.readerCursor);
            pair.readerCursor = NULL;
            if (COMMENDSrReader_suppressedI(rw, &set, now, &duration)) {
                break;
            }
        }
        bool asked = false;
        if (COMMENDSrReader_sendFromEventI(&pair, &set, isFinal, now, &asked, METHOD_NAME, worker) && asked) {
            COMMENDSrReader_armRenackI(&pair, pair.readerRO, now, METHOD_NAME);
        }
    } while (false);
    if (pair.readerCursor != NULL) {
        REDACursor_finish(pair.readerCursor);
    }
    REDACursor_finish(pair.writerCursor);
    COMMENDSrReader_sendOpenMessageI(&pair, METHOD_NAME, worker);
    return 0;
}

namespace {

// The repeat as the event fires: nothing while the pair misses nothing it can ask for (the
// event ends) or while the last ACKNACK is more recent than the pair's delay (the event waits
// for the rest of it); otherwise the ACKNACK again, and the delay doubles. *newTime when the
// event is to fire again.
bool COMMENDSrReader_renackI(COMMENDSrReaderPair *pair, const QAVClockTime *now, QAVClockTime *newTime,
                             const char *methodName, REDAWorker *worker) {
    COMMENDSrRemoteWriterRW *rw = pair->writerRW;
    if (rw->sampleListener == NULL || rw->activityListener == NULL ||
        REDASequenceNumber_compare(&rw->highestKnownSn, &rw->receiveWindow.base) < 0) {
        return false;
    }
    QAVClockTime due;
    QAVClockTime_add(&due, &rw->lastAckTime, &rw->renackDelay);
    if (rw->lastAckTime.sec != QAVClockTime_INFINITE_SEC && QAVClockTime_compare(now, &due) < 0) {
        *newTime = due;
        return true;
    }
    MIGSequenceNumberSet set;
    const bool isFinal = COMMENDSrReader_computeAckSetI(pair, &set, worker);
    bool asked = false;
    if (isFinal || MIGSequenceNumberSet_count(&set, 0) == 0 ||
        !COMMENDSrReader_sendFromEventI(pair, &set, isFinal, now, &asked, methodName, worker) || !asked) {
        return false;
    }
    if (COMMENDSrReader_isZeroI(&rw->renackDelay)) {
        return false;  // a reader that repeats nothing was asked once, for the room it made
    }
    rw->renackDelay = COMMENDSrReader_renackNextDelayI(&rw->renackDelay, &pair->readerRW->periodicAckPeriod);
    QAVClockTime_add(newTime, now, &rw->renackDelay);
    return true;
}

}  // namespace

int COMMENDSrReaderService_onRenackEvent(QAVEventGeneratorListener *listener, QAVClockTime *newTime,
                                         QAVClockTime *newSnooze, const QAVClockTime *now,
                                         const QAVClockTime *, const QAVClockTime *, const void *storage,
                                         REDAWorker *worker) {
    const char *const METHOD_NAME = "COMMENDSrReaderService_onRenackEvent";
    COMMENDSrReaderService *service = static_cast<COMMENDSrReaderService *>(listener->listenerData);
    COMMENDSrReaderPair pair;
    if (!COMMENDSrReader_pairOfEventI(service, storage, now, &pair, METHOD_NAME, worker)) {
        return 0;
    }
    int fireAgain = 0;
    if (COMMENDSrReader_reachPairI(&pair, METHOD_NAME)) {
        pair.writerRW->flags &= (uint8_t)~COMMEND_SRR_FLAG_RENACK_PENDING;
        if (COMMENDSrReader_renackI(&pair, now, newTime, METHOD_NAME, worker)) {
            *newSnooze = QAVClockTime_ZERO;
            pair.writerRW->flags |= COMMEND_SRR_FLAG_RENACK_PENDING;
            fireAgain = 1;
        }
    }
    if (pair.readerCursor != NULL) {
        REDACursor_finish(pair.readerCursor);
    }
    REDACursor_finish(pair.writerCursor);
    COMMENDSrReader_sendOpenMessageI(&pair, METHOD_NAME, worker);
    return fireAgain;
}

bool COMMENDSrReaderService_onRoomFreed(COMMENDReaderService *serviceIn, uint32_t readerObjectId,
                                        REDAWorker *worker) {
    const char *const METHOD_NAME = "COMMENDSrReaderService_onRoomFreed";
    COMMENDSrReaderService *service = reinterpret_cast<COMMENDSrReaderService *>(serviceIn);
    REDACursor *readers = COMMENDSrReaderService_startCursorI(
        service->readerCursorPerWorker2, COMMEND_SRR_READER_TABLE_NAME, METHOD_NAME, worker);
    if (readers == NULL) {
        return false;
    }
    if (!REDACursor_gotoKeyEqual(readers, NULL, &readerObjectId)) {
        REDACursor_finish(readers);
        return true;  // gone, or never reliable: nobody to ask
    }
    const COMMENDSrReaderRO *readerRO =
        static_cast<const COMMENDSrReaderRO *>(REDACursor_getReadOnlyArea(readers));
    const COMMENDSrReaderRW *readerRW =
        static_cast<COMMENDSrReaderRW *>(REDACursor_modifyReadWriteArea(readers));
    if (readerRO == NULL || readerRW == NULL) {
        REDACursor_finish(readers);
        return false;
    }
    const QAVClockTime delay = COMMENDSrReader_renackFirstDelayI(&readerRO->heartbeatSuppressionDuration,
                                                                 &readerRW->periodicAckPeriod);
    REDACursor_finish(readers);
    QAVClockTime now = QAVClockTime_ZERO;
    service->facade->clock->getTime(service->facade->clock, &now);
    REDACursor *writers = COMMENDSrReaderService_startCursorI(
        service->remoteWriterCursorPerWorker2, COMMEND_SRR_REMOTE_WRITER_TABLE_NAME, METHOD_NAME, worker);
    if (writers == NULL) {
        return false;
    }
    bool ok = true;
    const COMMENDSrRemoteWriterKey first = {readerObjectId, {{0, 0, 0}, 0}};
    bool more = REDACursor_gotoKeyLargerOrEqual(writers, NULL, &first) != 0;
    while (more) {
        const COMMENDSrRemoteWriterKey *key =
            static_cast<const COMMENDSrRemoteWriterKey *>(REDACursor_getKey(writers));
        if (key == NULL || key->readerObjectId != readerObjectId) {
            break;
        }
        COMMENDSrRemoteWriterRW *rw =
            static_cast<COMMENDSrRemoteWriterRW *>(REDACursor_modifyReadWriteArea(writers));
        REDAWeakReference writerWR = REDA_WEAK_REFERENCE_INVALID;
        if (rw != NULL && (rw->flags & COMMEND_SRR_FLAG_ROOM_WANTED)) {
            rw->flags &= (uint8_t)~COMMEND_SRR_FLAG_ROOM_WANTED;
            ok = REDACursor_lookupWeakReference(writers, NULL, &writerWR) &&
                 COMMENDSrReader_postRenackI(service, &writerWR, rw, &now, &delay, METHOD_NAME) && ok;
        }
        REDACursor_finishReadWriteArea(writers);
        more = REDACursor_gotoNext(writers) != 0;
    }
    REDACursor_finish(writers);
    return ok;
}

namespace {

// The set of a periodic acknowledgement to a pair whose historical data is pending; false when
// nothing is to be sent (and then the data is no longer pending). May release the claims on
// both records (the reader's once: *readerReleased).
bool COMMENDSrReader_periodicSetI(REDACursor *readers, bool *readerReleased, REDACursor *writers,
                                  const COMMENDSrRemoteWriterRO *ro, COMMENDSrRemoteWriterRW *rw,
                                  MIGSequenceNumberSet *set, REDAWorker *worker) {
    memset(set, 0, sizeof(*set));
    const bool heardNone = rw->firstHeartbeatLastSn.high == REDA_SEQUENCE_NUMBER_UNKNOWN.high &&
                           rw->firstHeartbeatLastSn.low == REDA_SEQUENCE_NUMBER_UNKNOWN.low;
    if (heardNone && REDASequenceNumber_compare(&rw->highestKnownSn, &rw->receiveWindow.base) < 0) {
        // No HEARTBEAT and no number known: the writer is asked for its state with an empty
        // set, as by the preemptive acknowledgement, which acknowledges only what lies below the
        // window. Its base is never 0, unlike the preemptive one's: base 0 names no sequence
        // number and a strict writer refuses it, so such a writer hears this one.
        set->base = rw->receiveWindow.base;
        if (set->base.high == 0 && set->base.low == 0) {
            set->base.low = 1;
        }
        return true;
    }
    if (!heardNone && REDASequenceNumber_compare(&rw->firstHeartbeatLastSn, &rw->receiveWindow.base) < 0) {
        rw->historicalDataPending = 0;
        return false;
    }
    if (!*readerReleased) {
        REDACursor_clearReadWriteAreaOwner(readers);
        *readerReleased = true;
    }
    REDACursor_clearReadWriteAreaOwner(writers);
    const int32_t freeCount =
        rw->sampleListener->onGetFreeCount(rw->sampleListener, &ro->writerReference, worker);
    // A number known before any HEARTBEAT (from the match) is asked for from the window, as the
    // preemptive acknowledgement does: a base at that number would acknowledge samples the
    // reader never had. Until a HEARTBEAT comes the reader keeps asking.
    COMMENDSrReader_windowSetI(rw, set);
    if (!heardNone && freeCount == 0 &&
        MIGSequenceNumberSet_countClearBefore(set, &rw->lastDeliveredSn) == 0) {
        rw->historicalDataPending = 0;
        return false;
    }
    MIGSequenceNumberSet_setLastSn(set, &rw->lastDeliveredSn, freeCount < 0 ? 0 : freeCount);
    return true;
}

}  // namespace

int COMMENDSrReaderService_onAckPeriodicEvent(QAVEventGeneratorListener *listener, QAVClockTime *newTime,
                                              QAVClockTime *newSnooze, const QAVClockTime *now,
                                              const QAVClockTime *, const QAVClockTime *snooze,
                                              const void *storageIn, REDAWorker *worker) {
    const char *const METHOD_NAME = "COMMENDSrReaderService_onAckPeriodicEvent";
    COMMENDSrReaderService *service = static_cast<COMMENDSrReaderService *>(listener->listenerData);
    COMMENDSrPeriodicAckStorage storage;
    memcpy(&storage, storageIn, sizeof(storage));
    REDACursor *readers = COMMENDSrReaderService_startCursorI(
        service->readerCursorPerWorker2, COMMEND_SRR_READER_TABLE_NAME, METHOD_NAME, worker);
    if (readers == NULL) {
        return 0;
    }
    int32_t failReason = 0;
    if (!REDACursor_gotoWeakReference(readers, &failReason, &storage.readerWR)) {
        if (failReason != REDA_CURSOR_FAIL_REASON_STALE_WEAK_REFERENCE) {
            COMMENDSrReader_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &REDA_TABLE_GOTO_WR_FAILURE_s,
                                COMMEND_SRR_READER_TABLE_NAME);
        }
        REDACursor_finish(readers);
        return 0;
    }
    const uint32_t readerObjectId = *static_cast<const uint32_t *>(REDACursor_getKey(readers));
    COMMENDSrReaderRW *readerRW = static_cast<COMMENDSrReaderRW *>(REDACursor_modifyReadWriteArea(readers));
    if (readerRW == NULL) {
        COMMENDSrReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_GET_FAILURE_s,
                            COMMEND_SRR_READER_TABLE_NAME);
        REDACursor_finish(readers);
        return 0;
    }
    const QAVClockTime period = readerRW->periodicAckPeriod;
    bool anySent = false;
    bool failed = false;
    REDACursor *writers = COMMENDSrReaderService_startCursorI(
        service->remoteWriterCursorPerWorker2, COMMEND_SRR_REMOTE_WRITER_TABLE_NAME, METHOD_NAME, worker);
    if (writers == NULL) {
        failed = true;
    } else {
        const COMMENDSrRemoteWriterKey first = {readerObjectId, {{0, 0, 0}, 0}};
        bool more = REDACursor_gotoKeyLargerOrEqual(writers, NULL, &first) != 0;
        bool readerReleased = false;
        while (more) {
            const COMMENDSrRemoteWriterKey *key =
                static_cast<const COMMENDSrRemoteWriterKey *>(REDACursor_getKey(writers));
            if (key == NULL || key->readerObjectId != readerObjectId) {
                break;
            }
            const COMMENDSrRemoteWriterRO *ro =
                static_cast<const COMMENDSrRemoteWriterRO *>(REDACursor_getReadOnlyArea(writers));
            COMMENDSrRemoteWriterRW *rw =
                static_cast<COMMENDSrRemoteWriterRW *>(REDACursor_modifyReadWriteArea(writers));
            if (ro == NULL || rw == NULL) {
                COMMENDSrReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s,
                                    COMMEND_SRR_REMOTE_WRITER_TABLE_NAME);
                failed = true;
                break;
            }
            const QAVClockTime elapsed = COMMENDSrReader_elapsedI(now, &rw->lastAckTime);
            if (rw->sampleListener != NULL && rw->activityListener != NULL && rw->historicalDataPending &&
                QAVClockTime_compare(&elapsed, &period) > 0) {
                MIGSequenceNumberSet set;
                const bool send =
                    COMMENDSrReader_periodicSetI(readers, &readerReleased, writers, ro, rw, &set, worker);
                if (send) {
                    MIGSequenceNumberSet_invert(&set);
                    ++readerRW->ackNackCount;
                    if (COMMENDFacade_sendAck(service->facade, NULL, ro->destinations, ro->destinationCount,
                                              ro->transportPriority, 0, readerObjectId, &key->writerGuid,
                                              &set, (int32_t)readerRW->ackNackCount,
                                              COMMENDSrReaderService_ackKindI(rw), worker)) {
                        anySent = true;
                    } else {
                        COMMENDSrReader_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &QAVLOG_ANY_FAILURE_s,
                                            "send ACK");
                    }
                }
            }
            REDACursor_finishReadWriteArea(writers);
            more = REDACursor_gotoNext(writers) != 0;
        }
        REDACursor_finish(writers);
    }
    int fireAgain = 0;
    if (!failed && anySent && storage.epoch == readerRW->periodicAckEpoch) {
        if (QAVClockTime_isInfinite(now) || QAVClockTime_isInfinite(&period)) {
            *newTime = QAVClockTime_INFINITE;
        } else {
            QAVClockTime_add(newTime, now, &period);
        }
        *newSnooze = *snooze;
        fireAgain = 1;
    } else {
        readerRW->periodicAckScheduled = 0;
    }
    REDACursor_finish(readers);
    return fireAgain;
}
