// The strict reliable writer's sequence-number bookkeeping and the timed events that adapt it:
// the history's new range, the keep duration of samples for readers that do not acknowledge
// positively (ack-delay update event), the dynamic send window, and liveliness.
//
// The events run on the event thread and reach the writer through the second writer cursor;
// each ends (returns 0) when it finds its writer gone or destroyed. Listener callbacks are made
// while the writer's read-write area is held.

#include <cstring>

#include "commend/facade/facade.h"
#include "commend/srw/srw_internal.h"
#include "platform/reda/cursor.h"
#include "platform/reda/table.h"

namespace {

// Positions the event's cursor (the second writer cursor) on the writer of the storage and
// claims its read-write area.
COMMENDSrwWriterRW *COMMENDSrw_eventWriter(COMMENDSrWriterService *service, COMMENDCursorGuard &guard,
                                           REDACursor **cursorOut, const REDAWeakReference *writerWR,
                                           bool quietWhenStale, const char *methodName, REDAWorker *worker) {
    // The guard belongs to the caller, because the caller goes on using the returned area, and
    // reads the key and the read-only area through cursorOut, after this function has returned. A
    // null result covers both a cursor that did not start and a writer that could not be reached,
    // and cursorOut is set only in the second case.
    REDACursor *cursor = COMMENDSrw_startCursor(guard, service->writerCursorPerWorker[1],
                                                COMMEND_SRW_WRITER_TABLE_NAME, false, methodName, worker);
    if (cursor == nullptr) {
        return nullptr;
    }
    *cursorOut = cursor;
    return COMMENDSrw_modifyWriterByReference(cursor, writerWR, true, quietWhenStale, methodName);
}

// Stores the new size before the listener runs and copies it to the statistics afterwards. The
// listener object must exist; only its callback may be null. The callback is handed the address of
// samplesPerHeartbeat, so a caller that needs that number has to read it after this call.
void COMMENDSrw_changeSendWindow(COMMENDSrwWriterRW *rw, const COMMENDSrwWriterRO *ro, int32_t window,
                                 REDAWorker *worker) {
    rw->sendWindowSize = window;
    COMMENDWriterSampleListener *listener = rw->sampleListener;
    if (listener->onSendWindowChange != nullptr) {
        listener->onSendWindowChange(listener, &ro->writerHandle, &rw->samplesPerHeartbeat, window, worker);
    }
    rw->stats->sendWindowSize = window;
}

}  // namespace

// Replaces the writer's range as a whole, with real and virtual numbers together. The numbers are
// stored as given, so their order is the caller's duty. The ack-delay event compares against the
// last number set here, and the heartbeat events announce this range and judge by it which readers
// are caught up.
bool COMMENDSrWriterService_firstLastSequenceNumberChanged(
    COMMENDWriterService *serviceIn, const REDAWeakReference *writerWR, const REDASequenceNumber *firstSn,
    const REDASequenceNumber *lastSn, const REDASequenceNumber *firstVirtualSn,
    const REDASequenceNumber *lastVirtualSn, REDAWorker *worker) {
    const char *const METHOD_NAME = "COMMENDSrWriterService_firstLastSequenceNumberChanged";
    COMMENDSrWriterService *service = COMMENDSrWriterService_of(serviceIn);
    if (service == nullptr || firstSn == nullptr || lastSn == nullptr || firstVirtualSn == nullptr ||
        lastVirtualSn == nullptr) {
        COMMENDSrw_preconditionFailed(METHOD_NAME);
        return false;
    }
    COMMENDCursorGuard guard;
    REDACursor *cursor = COMMENDSrw_startCursor(guard, service->writerCursorPerWorker[0],
                                                COMMEND_SRW_WRITER_TABLE_NAME, false, METHOD_NAME, worker);
    COMMENDSrwWriterRW *rw =
        cursor != nullptr ? COMMENDSrw_modifyWriterByReference(cursor, writerWR, false, false, METHOD_NAME)
                          : nullptr;
    // False stands alike for a cursor that did not start, a writer not reached and a writer
    // destroyed; in each case the old range is left whole.
    if (rw == nullptr || COMMENDSrw_isDestroyed(rw)) {
        return false;
    }
    rw->firstAvailableSn = *firstSn;
    rw->lastAvailableSn = *lastSn;
    rw->firstVirtualSn = *firstVirtualSn;
    rw->lastVirtualSn = *lastVirtualSn;
    rw->stats->firstAvailableSn = *firstSn;
    rw->stats->lastAvailableSn = *lastSn;
    rw->stats->firstVirtualSn = *firstVirtualSn;
    rw->stats->lastVirtualSn = *lastVirtualSn;
    return true;
}

// Runs while the writer has readers that do not acknowledge positively. Each run first shortens
// the keep duration if that is allowed, then has the sample listener work out which samples have
// elapsed, in that order so that the listener gets the new duration in the same run. Returning 1
// asks for another run at newTime.
int COMMENDSrWriterService_onAckDelayUpdateEvent(QAVEventGeneratorListener *listener, QAVClockTime *newTime,
                                                 QAVClockTime *newSnooze, const QAVClockTime *now,
                                                 const QAVClockTime *, const QAVClockTime *,
                                                 const void *storage, REDAWorker *worker) {
    const char *const METHOD_NAME = "COMMENDSrWriterService_onAckDelayUpdateEvent";
    COMMENDSrWriterService *service = static_cast<COMMENDSrWriterService *>(listener->listenerData);
    const COMMENDSrwEventStorage event = COMMENDSrw_storageOf(storage);
    COMMENDCursorGuard guard;
    REDACursor *cursor = nullptr;
    COMMENDSrwWriterRW *rw =
        COMMENDSrw_eventWriter(service, guard, &cursor, &event.writerWR, false, METHOD_NAME, worker);
    if (rw == nullptr) {
        return 0;
    }
    // The flag is cleared on the way out so that it does not claim an event that no longer runs.
    if (rw->nonPositiveAckReaderCount == 0 || COMMENDSrw_isDestroyed(rw)) {
        rw->ackDelayUpdateEventScheduled = 0;
        return 0;
    }
    const COMMENDSrwWriterRO *ro =
        static_cast<const COMMENDSrwWriterRO *>(REDACursor_getReadOnlyArea(cursor));
    bool changed = false;
    // Two separate times hold a decrease back, and now must be strictly later than both: the
    // hold-off, and the spacing between attempts.
    if (rw->adaptiveKeepDuration && QAVClockTime_compare(now, &rw->keepDurationHoldOffEndTime) > 0 &&
        QAVClockTime_compare(now, &rw->nextKeepDurationDecreaseTime) > 0) {
        // Moved on even when the duration is already at its minimum. With a minimum of 2 s and a
        // run at 10 s, the next attempt comes after 12 s, and a run at exactly 12 s does not
        // qualify.
        QAVClockTime_add(&rw->nextKeepDurationDecreaseTime, now, &rw->minSampleKeepDuration);
        if (QAVClockTime_compare(&rw->sampleKeepDuration, &rw->minSampleKeepDuration) > 0) {
            QAVClockTime decreased =
                COMMENDSrw_scaleByPercent(&rw->sampleKeepDuration, rw->keepDurationDecreaseFactor);
            // The minimum is a floor for the result: 18 ms against a minimum of 20 ms is stored as
            // 20 ms.
            if (QAVClockTime_compare(&decreased, &rw->minSampleKeepDuration) < 0) {
                decreased = rw->minSampleKeepDuration;
            }
            rw->sampleKeepDuration = decreased;
            changed = true;
            QAVClockTime_add(&rw->keepDurationHoldOffEndTime, now, &rw->keepDurationHoldOff);
        }
    }
    // Once the first non-elapsed number is past the last available one, nothing is left to elapse:
    // with 21 against a last number of 20 the listener is not called.
    if (REDASequenceNumber_compare(&rw->firstNonElapsedSn, &rw->lastAvailableSn) <= 0) {
        COMMENDWriterSampleListener *sampleListener = rw->sampleListener;
        // The callback gets the address of firstNonElapsedSn, and the code below reads that field
        // again after the call. A null duration tells it that this run did not change the keep
        // duration.
        if (sampleListener->onFirstNonElapsedSnUpdate == nullptr ||
            !sampleListener->onFirstNonElapsedSnUpdate(
                sampleListener, &ro->writerHandle, &rw->firstNonElapsedSn,
                changed ? &rw->sampleKeepDuration : nullptr, now, worker)) {
            // A missing callback is treated like a failed one: the acknowledgement state stays as
            // it was, and the event is still scheduled again.
            COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s,
                           "onFirstNonElapsedSnUpdate");
        } else {
            rw->stats->firstNonElapsedSn = rw->firstNonElapsedSn;
            // A single active reader that acknowledges positively makes the counts differ, and
            // then the acknowledgements decide alone. The comparison lets the number only move
            // forward: with 5 unacknowledged and 9 the first not elapsed, 5 to 8 now count as
            // acknowledged.
            if (rw->activeReaderCount == rw->nonPositiveAckReaderCount &&
                REDASequenceNumber_compare(&rw->lowestUnackedSn, &rw->firstNonElapsedSn) < 0) {
                // Nobody acknowledges: what has elapsed counts as acknowledged.
                rw->lowestUnackedSn = rw->firstNonElapsedSn;
                rw->stats->lowestUnackedSn = rw->lowestUnackedSn;
                rw->stats->lowestUnackedReaderGuid = COMMEND_SRW_NO_READER;
            }
        }
    }
    // Counted from the scheduled time and not from now, so a late run does not shift the rhythm:
    // due at 10.0 s with a period of 1 s but run at 10.3 s, the next is still due at 11.0 s.
    QAVClockTime_add(&rw->ackDelayUpdateTime, &rw->ackDelayUpdateTime, &rw->ackDelayUpdatePeriod);
    *newTime = rw->ackDelayUpdateTime;
    *newSnooze = QAVClockTime_ZERO;
    return 1;
}

// Judges one period of traffic per run. Without readers the window goes straight to its maximum;
// otherwise repeated bad periods shrink it and a good one lets it grow, always within the minimum
// and maximum.
int COMMENDSrWriterService_onSendWindowEvent(QAVEventGeneratorListener *listener, QAVClockTime *newTime,
                                             QAVClockTime *newSnooze, const QAVClockTime *now,
                                             const QAVClockTime *, const QAVClockTime *, const void *storage,
                                             REDAWorker *worker) {
    const char *const METHOD_NAME = "COMMENDSrWriterService_onSendWindowEvent";
    COMMENDSrWriterService *service = static_cast<COMMENDSrWriterService *>(listener->listenerData);
    const COMMENDSrwEventStorage event = COMMENDSrw_storageOf(storage);
    COMMENDCursorGuard guard;
    REDACursor *cursor = nullptr;
    COMMENDSrwWriterRW *rw =
        COMMENDSrw_eventWriter(service, guard, &cursor, &event.writerWR, true, METHOD_NAME, worker);
    if (rw == nullptr) {
        return 0;
    }
    if (COMMENDSrw_isDestroyed(rw)) {
        rw->sendWindowEventScheduled = 0;
        return 0;
    }
    const COMMENDSrwWriterRO *ro =
        static_cast<const COMMENDSrwWriterRO *>(REDACursor_getReadOnlyArea(cursor));
    rw->previousSendWindowSize = rw->sendWindowSize;
    if (rw->activeReaderCount + rw->inactiveReaderCount == 0) {
        // The test spares the listener a call in every period in which the window already stands
        // at its maximum.
        if (rw->sendWindowSize != rw->maxSendWindowSize) {
            COMMENDSrw_changeSendWindow(rw, ro, rw->maxSendWindowSize, worker);
        }
    } else if (QAVClockTime_compare(now, &rw->nextSendWindowDecreaseTime) > 0) {
        // A period is bad when repairs came at a higher rate than the threshold allows.
        bool increaseAllowed = false;
        // The zero test must come first, as it guards the division. With a threshold of 10, 90
        // samples and 10 repairs give 9, a bad period; 100 samples and 10 repairs give 10, a good
        // one. Repairs with no samples sent give 0.
        if (rw->repairsInPeriod != 0 &&
            rw->samplesSentInPeriod / rw->repairsInPeriod < rw->sendWindowRatioThreshold) {
            ++rw->badPeriodCount;
        } else {
            rw->badPeriodCount = 0;
            increaseAllowed = true;
        }
        // Three bad periods must follow one another, since a good one resets the count. After the
        // first or second the window neither shrinks nor grows.
        if (rw->badPeriodCount >= 3) {
            rw->badPeriodCount = 0;
            if (rw->sendWindowSize > rw->minSendWindowSize) {
                // The product is formed in 64 bits because it can exceed 32: a window of
                // 50,000,000 at 50 percent gives 2,500,000,000 before the division.
                int32_t window = (int32_t)((int64_t)rw->sendWindowSize * rw->sendWindowDecreaseFactor / 100);
                if (window < rw->minSendWindowSize) {
                    window = rw->minSendWindowSize;
                }
                COMMENDSrw_changeSendWindow(rw, ro, window, worker);
                // Read after the listener has run, so that a value it stored in
                // samplesPerHeartbeat is the one that counts.
                rw->heartbeatSampleCount = rw->samplesPerHeartbeat;
                // No further decrease for two periods: the smaller window needs time to show.
                QAVClockTime twoPeriods;
                QAVClockTime_add(&twoPeriods, &rw->sendWindowUpdatePeriod, &rw->sendWindowUpdatePeriod);
                // Until this time has passed the whole judging branch is skipped, so the window
                // does not grow and bad periods are not counted either.
                QAVClockTime_add(&rw->nextSendWindowDecreaseTime, now, &twoPeriods);
            }
        } else if (increaseAllowed && rw->sendWindowSize < rw->maxSendWindowSize) {
            int64_t window = (int64_t)rw->sendWindowSize * rw->sendWindowIncreaseFactor / 100;
            // Growth is at least one, or a small window would never grow: 5 at 110 percent is 5
            // again after the division, and becomes 6.
            if (window < (int64_t)rw->sendWindowSize + 1) {
                window = (int64_t)rw->sendWindowSize + 1;
            }
            // Capped while still in 64 bits, which keeps the narrowing below lossless.
            if (window > rw->maxSendWindowSize) {
                window = rw->maxSendWindowSize;
            }
            COMMENDSrw_changeSendWindow(rw, ro, (int32_t)window, worker);
        }
    }
    // Cleared on every run, also when nothing was judged, so that traffic from a held-back period
    // does not weigh on a later verdict.
    rw->samplesSentInPeriod = 0;
    rw->repairsInPeriod = 0;
    // Counted from now, so that the next run judges a full period of traffic even when this one
    // came late.
    QAVClockTime_add(newTime, now, &rw->sendWindowUpdatePeriod);
    *newSnooze = QAVClockTime_ZERO;
    return 1;
}

// Sends a liveliness heartbeat once per period. A failed send ends the event.
int COMMENDSrWriterService_onKeepLivelinessEvent(QAVEventGeneratorListener *listener, QAVClockTime *newTime,
                                                 QAVClockTime *newSnooze, const QAVClockTime *now,
                                                 const QAVClockTime *, const QAVClockTime *,
                                                 const void *storage, REDAWorker *worker) {
    const char *const METHOD_NAME = "COMMENDSrWriterService_onKeepLivelinessEvent";
    COMMENDSrWriterService *service = static_cast<COMMENDSrWriterService *>(listener->listenerData);
    const COMMENDSrwEventStorage event = COMMENDSrw_storageOf(storage);
    COMMENDCursorGuard guard;
    REDACursor *cursor = nullptr;
    COMMENDSrwWriterRW *rw =
        COMMENDSrw_eventWriter(service, guard, &cursor, &event.writerWR, true, METHOD_NAME, worker);
    if (rw == nullptr || COMMENDSrw_isDestroyed(rw)) {
        return 0;
    }
    const uint32_t writerKey = *static_cast<const uint32_t *>(REDACursor_getKey(cursor));
    const COMMENDSrwWriterRO *ro =
        static_cast<const COMMENDSrwWriterRO *>(REDACursor_getReadOnlyArea(cursor));
    // Without readers nothing is sent, but the event keeps running and so serves readers that are
    // matched later.
    if (rw->activeReaderCount + rw->inactiveReaderCount != 0 &&
        !COMMENDSrw_sendLivelinessHeartbeat(service, rw, ro, writerKey, false,
                                            &COMMEND_SRW_LIVELINESS_PIGGYBACK_HEARTBEAT_sxXXXX, METHOD_NAME,
                                            worker)) {
        return 0;
    }
    // An event posted under an earlier epoch ends here instead of being scheduled again, although
    // its heartbeat has gone out by now.
    if (event.epoch != rw->livelinessEpoch) {
        return 0;
    }
    QAVClockTime_add(newTime, now, &rw->livelinessPeriod);
    *newSnooze = QAVClockTime_ZERO;
    return 1;
}

// The on-demand counterpart of the periodic event. It leaves the epoch and the event's schedule
// alone, so the next periodic heartbeat comes when it would have come anyway.
bool COMMENDSrWriterService_assertLiveliness(COMMENDWriterService *serviceIn,
                                             const REDAWeakReference *writerWR, REDAWorker *worker) {
    const char *const METHOD_NAME = "COMMENDSrWriterService_assertLiveliness";
    COMMENDSrWriterService *service = COMMENDSrWriterService_of(serviceIn);
    if (service == nullptr) {
        COMMENDSrw_preconditionFailed(METHOD_NAME);
        return false;
    }
    COMMENDCursorGuard guard;
    REDACursor *cursor = COMMENDSrw_startCursor(guard, service->writerCursorPerWorker[0],
                                                COMMEND_SRW_WRITER_TABLE_NAME, false, METHOD_NAME, worker);
    COMMENDSrwWriterRW *rw =
        cursor != nullptr ? COMMENDSrw_modifyWriterByReference(cursor, writerWR, false, false, METHOD_NAME)
                          : nullptr;
    if (rw == nullptr || COMMENDSrw_isDestroyed(rw)) {
        return false;
    }
    // Inactive readers count too, so a writer whose readers have all been given up still sends.
    // With none at all there is nobody to tell, which is a success.
    if (rw->activeReaderCount + rw->inactiveReaderCount == 0) {
        return true;
    }
    const uint32_t writerKey = *static_cast<const uint32_t *>(REDACursor_getKey(cursor));
    const COMMENDSrwWriterRO *ro =
        static_cast<const COMMENDSrwWriterRO *>(REDACursor_getReadOnlyArea(cursor));
    return COMMENDSrw_sendLivelinessHeartbeat(service, rw, ro, writerKey, true,
                                              &COMMEND_SRW_LIVELINESS_HEARTBEAT_sxXXXX, METHOD_NAME, worker);
}
