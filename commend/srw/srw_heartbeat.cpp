// The strict reliable writer's two heartbeat events.
//
// The periodic event (one per writer, reposted every current heartbeat period, or sooner when a
// reader it passed over becomes due before then) walks the writer's readers: a reader still
// missing what was sent gets a HEARTBEAT once per period (and, for a pushing synchronous writer,
// a preemptive GAP over the numbers written for others), more often while it is being repaired or,
// once a period went without an answer (past half its retries if it never answered), chased; a
// period without an answer counts as a retry, and a reader past its retries becomes inactive,
// reported once and logged. Alongside, the lowest unacknowledged number is recomputed. Late
// joiners are left to the late-joiner event, which serves them every late-joiner period, without
// the due test, until they catch up.
//
// All HEARTBEATs of one event carry the same count, raised once. A multicast locator gets at
// most one periodic HEARTBEAT per event however many readers share it (its writer-locator
// record remembers the count it got). Both events hold the writer's read-write area for the
// whole walk and claim one reader at a time.

#include <cstring>

#include "commend/facade/facade.h"
#include "commend/srw/srw_internal.h"
#include "platform/reda/cursor.h"
#include "platform/reda/table.h"
#include "platform/reda/worker.h"
#include "wire/mig/generator.h"

namespace {

// One second: how soon an event that could not start tries again.
constexpr QAVClockTime COMMEND_SRW_RETRY_DELAY = {1, 0};

// A warning: a reader given up no longer holds the writer's samples back.
const QAVLogMessageTemplate COMMEND_SRW_READER_GIVEN_UP_xsxxxxdXXu = {
    0x020B7040,
    "writer oid 0x%x of topic \"%s\" gives up reader (0x%x,0x%x,0x%x,0x%x): no answer to %d HEARTBEATs, "
    "first unacknowledged sn (%#010X,%08X), silent for %u ms\n"};

struct COMMENDSrwHeartbeatWalk {
    COMMENDSrWriterService *service;
    COMMENDSrwWriterRW *rw;
    const COMMENDSrwWriterRO *ro;
    uint32_t writerKey;
    REDACursor *groupCursor;
    REDACursor *locatorCursor;  // NULL unless asynchronous or with multicast periodic HEARTBEATs
    REDAWeakReference *destinations;
    int32_t capacity;
    const QAVClockTime *now;
    bool periodic;
    bool countRaised;
    const char *methodName;
    REDAWorker *worker;
    const MIGGuid *readerGuid = nullptr;  // of the reader the walk stands on
    // How soon the first reader passed over for want of a whole period becomes due; the event
    // comes back then rather than a whole period later, which would leave that reader without a
    // HEARTBEAT for up to two periods.
    QAVClockTime soonestDue = QAVClockTime_INFINITE;

    void raiseCount() {
        if (!countRaised) {
            ++rw->heartbeatCount;
            countRaised = true;
        }
    }
};

// What one reader gets in one message.
struct COMMENDSrwReaderMessage {
    REDASequenceNumber first;  // what the HEARTBEAT announces from: the history's first
    REDASequenceNumber firstVirtual;
    REDASequenceNumber last;         // L: the last number sent to the reader
    REDASequenceNumber lastVirtual;  // V
    bool gapDue;
    REDASequenceNumber gapStart;
    REDASequenceNumber gapEnd;
    int32_t destinationCount;
    bool multicast;  // the HEARTBEAT names no reader
};

bool COMMENDSrw_copyLocator(COMMENDSrwHeartbeatWalk *walk, const REDAWeakReference *locatorWR,
                            COMMENDSrwWriterLocatorRW *out) {
    return walk->locatorCursor != nullptr &&
           REDACursor_gotoWeakReference(walk->locatorCursor, nullptr, locatorWR) &&
           REDACursor_copyReadWriteArea(walk->locatorCursor, nullptr, out, (int32_t)sizeof(*out), 0, 0);
}

// L and V, and E: the time since a HEARTBEAT last went to the reader piggy-backed on data
// (an asynchronous writer's paced sending; infinite otherwise).
void COMMENDSrw_sentRange(COMMENDSrwHeartbeatWalk *walk, const COMMENDSrwRemoteReaderRO *readerRO,
                          COMMENDSrwReaderMessage *message, QAVClockTime *elapsed) {
    const COMMENDSrwWriterRW *rw = walk->rw;
    *elapsed = QAVClockTime_INFINITE;
    message->first = rw->firstAvailableSn;
    message->firstVirtual = rw->firstVirtualSn;
    if (walk->ro->tokenBucket == nullptr) {
        message->last = rw->lastAvailableSn;
        message->lastVirtual = rw->lastVirtualSn;
        return;
    }
    message->last = {0, 0};
    message->lastVirtual = {0, 0};
    const auto consider = [&](const COMMENDSrwWriterLocatorRW &locator) {
        const QAVClockTime since = COMMENDSrw_elapsedSince(walk->now, &locator.lastSendTime);
        if (QAVClockTime_compare(&since, elapsed) < 0) {
            *elapsed = since;
        }
    };
    COMMENDSrwWriterLocatorRW locator;
    if (readerRO->multicastDestinationCount > 0) {
        if (COMMENDSrw_copyLocator(walk, &readerRO->multicastLocatorRecord[0], &locator)) {
            message->last = locator.lastSentSn;
            message->lastVirtual = locator.lastSentVirtualSn;
            consider(locator);
        }
    }
    for (int32_t i = 0; i < readerRO->unicastDestinationCount; ++i) {
        if (!COMMENDSrw_copyLocator(walk, &readerRO->unicastLocatorRecord[i], &locator)) {
            continue;
        }
        if (readerRO->multicastDestinationCount == 0) {
            if (REDASequenceNumber_compare(&locator.lastSentSn, &message->last) > 0) {
                message->last = locator.lastSentSn;
            }
            if (REDASequenceNumber_compare(&locator.lastSentVirtualSn, &message->lastVirtual) > 0) {
                message->lastVirtual = locator.lastSentVirtualSn;
            }
        }
        consider(locator);
    }
}

// The preemptive GAP decision and the destinations of the reader's HEARTBEAT.
void COMMENDSrw_collect(COMMENDSrwHeartbeatWalk *walk, const COMMENDSrwRemoteReaderRO *readerRO,
                        const COMMENDSrwRemoteReaderRW *reader, COMMENDSrwReaderMessage *message) {
    COMMENDSrwWriterRW *rw = walk->rw;
    message->gapDue = false;
    message->multicast = false;
    message->destinationCount = 0;
    if (walk->ro->pushOnWrite && walk->ro->tokenBucket == nullptr) {
        REDASequenceNumber start = rw->lastUndirectedSn;
        if (REDASequenceNumber_compare(&reader->preemptiveGapFloorSn, &start) > 0) {
            start = reader->preemptiveGapFloorSn;
        }
        REDASequenceNumber_plusplus(&start);
        const REDASequenceNumber *floor =
            readerRO->disablePositiveAcks ? &rw->firstNonElapsedSn : &reader->firstUnackedSn;
        if (REDASequenceNumber_compare(floor, &start) > 0) {
            start = *floor;
        }
        REDASequenceNumber end = message->last;
        REDASequenceNumber_plusplus(&end);
        if (REDASequenceNumber_compare(&start, &end) < 0) {
            message->gapDue = true;
            message->gapStart = start;
            message->gapEnd = end;
        }
    }
    if (message->gapDue || !rw->multicastPeriodicHeartbeats || readerRO->multicastDestinationCount == 0) {
        for (int32_t i = 0; i < readerRO->unicastDestinationCount && i < walk->capacity; ++i) {
            walk->destinations[message->destinationCount++] = readerRO->unicastDestination[i];
        }
        return;
    }
    walk->raiseCount();
    message->multicast = true;
    for (int32_t i = 0; i < readerRO->multicastDestinationCount && message->destinationCount < walk->capacity;
         ++i) {
        REDACursor *cursor = walk->locatorCursor;
        if (cursor == nullptr ||
            !REDACursor_gotoWeakReference(cursor, nullptr, &readerRO->multicastLocatorRecord[i])) {
            continue;
        }
        COMMENDSrwWriterLocatorRW *locator =
            static_cast<COMMENDSrwWriterLocatorRW *>(REDACursor_modifyReadWriteArea(cursor));
        if (locator == nullptr) {
            continue;
        }
        if (locator->lastHeartbeatCount < rw->heartbeatCount) {
            locator->lastHeartbeatCount = rw->heartbeatCount;
            walk->destinations[message->destinationCount++] = readerRO->multicastDestination[i];
        }
        REDACursor_finishReadWriteArea(cursor);
    }
}

// Sends the reader its GAP (when due) and HEARTBEAT in one message to the collected
// destinations, and counts them.
bool COMMENDSrw_sendToReader(COMMENDSrwHeartbeatWalk *walk, const MIGGuid *guid,
                             const COMMENDSrwRemoteReaderRO *readerRO, COMMENDSrwRemoteReaderRW *reader,
                             const COMMENDSrwReaderMessage *message) {
    if (message->destinationCount == 0) {
        return true;
    }
    COMMENDSrwWriterRW *rw = walk->rw;
    const char *methodName = walk->methodName;
    MIGGenerator *generator = walk->service->facade->generator;
    if (!MIGGenerator_beginMessage(generator, MIG_GENERATOR_BYTE_ORDER_DEFAULT, nullptr, walk->destinations,
                                   message->destinationCount, rw->transportPriority, walk->worker)) {
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_FAILURE_s, "beginMessage");
        return false;
    }
    bool ok = true;
    if (message->gapDue) {
        COMMENDSrw_log(QAVLog_LEVEL_PERIODIC, methodName,
                       walk->periodic ? &COMMEND_SRW_PERIODIC_PREEMPTIVE_GAP_sxxxxxXXXX
                                      : &COMMEND_SRW_LATE_JOINER_PREEMPTIVE_GAP_sxxxxxXXXX,
                       methodName, walk->writerKey, guid->prefix.hostId, guid->prefix.appId,
                       guid->prefix.instanceId, guid->objectId, (unsigned)message->gapStart.high,
                       message->gapStart.low, (unsigned)message->gapEnd.high, message->gapEnd.low);
        MIGSequenceNumberSet gapList;
        memset(&gapList, 0, sizeof(gapList));
        gapList.base = message->gapEnd;
        int32_t octets = 0;
        if (!MIGGenerator_addGap(generator, &octets, 0, guid, walk->writerKey, &message->gapStart, &gapList,
                                 walk->worker)) {
            COMMENDSrw_log(QAVLog_LEVEL_ERROR, methodName, &COMMEND_ADD_TO_MIG_FAILURE_s, "GAP");
            ok = false;
        } else {
            COMMENDSrw_countGap(rw, reader, octets);
            COMMENDSrWriterServiceMatchedStats_updateLocatorFromRemoteReader(
                walk->service, readerRO, octets, COMMEND_SRW_STATS_GAP, walk->worker);
        }
    }
    if (ok) {
        if (walk->periodic) {
            COMMENDSrw_log(QAVLog_LEVEL_PERIODIC, methodName, &COMMEND_SRW_PERIODIC_HEARTBEAT_sxsXXXX,
                           methodName, walk->writerKey, message->multicast ? "multicast" : "unicast",
                           (unsigned)message->first.high, message->first.low,
                           (unsigned)message->last.high, message->last.low);
        }
        walk->raiseCount();
        if (!MIGGenerator_addHeartbeat(generator, 0, message->multicast ? &COMMEND_SRW_NO_READER : guid,
                                       walk->writerKey, &message->first, &message->last,
                                       &message->firstVirtual, &message->lastVirtual, rw->heartbeatCount,
                                       COMMENDSrw_heartbeatKind(rw), walk->worker)) {
            COMMENDSrw_log(QAVLog_LEVEL_ERROR, methodName, &COMMEND_ADD_TO_MIG_FAILURE_s, "HEARTBEAT");
            ok = false;
        }
    }
    if (!MIGGenerator_finishMessage(generator, walk->worker)) {
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_FAILURE_s, "finishMessage");
        return false;
    }
    if (ok) {
        COMMENDSrw_countHeartbeat(rw, reader);
        COMMENDSrWriterServiceMatchedStats_updateLocatorFromRemoteReader(
            walk->service, readerRO, COMMEND_SRW_HEARTBEAT_OCTETS, COMMEND_SRW_STATS_HEARTBEAT, walk->worker);
    }
    return ok;
}

// A reader behind whose HEARTBEAT is not due yet: how long until it is (the longer of what is
// left of the period since the last send and since its last HEARTBEAT).
void COMMENDSrw_noteNotDue(COMMENDSrwHeartbeatWalk *walk, const QAVClockTime &period,
                           const QAVClockTime &elapsed, const QAVClockTime &sinceHeartbeat) {
    const QAVClockTime &since =
        QAVClockTime_compare(&elapsed, &sinceHeartbeat) < 0 ? elapsed : sinceHeartbeat;
    if (QAVClockTime_compare(&since, &period) >= 0) {
        return;  // held back by a multicast group's HEARTBEAT: the period stands
    }
    QAVClockTime left;
    QAVClockTime_subtract(&left, &period, &since);
    walk->soonestDue = COMMENDSrw_minTime(walk->soonestDue, left);
}

// Whether the reader has been silent as long as its retries take at the periodic rate
// ((maxHeartbeatRetries + 1) periods): the events that count retries run also at the fast rate
// and for other readers' sake, so their count alone gives up a reader that answers every
// HEARTBEAT it gets.
bool COMMENDSrw_silentForItsRetries(const COMMENDSrwWriterRW *rw, const COMMENDSrwRemoteReaderRW *reader,
                                    const QAVClockTime *now) {
    if (QAVClockTime_compare(now, &reader->lastHeardTime) <= 0) {
        return false;
    }
    QAVClockTime silence;
    QAVClockTime_subtract(&silence, now, &reader->lastHeardTime);
    const uint64_t period = QAVClockTime_toMilliseconds(&rw->heartbeatPeriod);
    const uint64_t needed = period * (uint64_t)((int64_t)rw->maxHeartbeatRetries + 1);
    return QAVClockTime_toMilliseconds(&silence) >= needed;
}

// The line counts the HEARTBEATs the reader was sent since it was last heard from, whatever sent them.
void COMMENDSrw_logGivenUp(const COMMENDSrwHeartbeatWalk *walk, const COMMENDSrwRemoteReaderRW *reader) {
    const MIGGuid none = {};
    const MIGGuid &g = walk->readerGuid != nullptr ? *walk->readerGuid : none;
    QAVClockTime silence = QAVClockTime_ZERO;
    if (QAVClockTime_compare(walk->now, &reader->lastHeardTime) > 0) {
        QAVClockTime_subtract(&silence, walk->now, &reader->lastHeardTime);
    }
    COMMENDSrw_log(QAVLog_LEVEL_WARNING, walk->methodName, &COMMEND_SRW_READER_GIVEN_UP_xsxxxxdXXu,
                   walk->writerKey, walk->ro->topicName, g.prefix.hostId, g.prefix.appId, g.prefix.instanceId,
                   g.objectId, (int)(reader->stats->counters.sentHeartbeatCount.total - reader->heartbeatsWhenHeard),
                   (unsigned)reader->firstUnackedSn.high,
                   reader->firstUnackedSn.low, (unsigned)QAVClockTime_toMilliseconds(&silence));
}

// A reader that does not answer: one more retry, and inactive once past the retries and silent
// for as long as they take.
void COMMENDSrw_countRetry(COMMENDSrwHeartbeatWalk *walk, const COMMENDSrwRemoteReaderRO *readerRO,
                           COMMENDSrwRemoteReaderRW *reader) {
    COMMENDSrwWriterRW *rw = walk->rw;
    ++reader->heartbeatRetries;
    if (reader->heartbeatRetries > rw->maxHeartbeatRetries && rw->maxHeartbeatRetries >= 0 &&
        (reader->state & COMMEND_SRW_READER_STATE_ACTIVE) != 0 &&
        COMMENDSrw_silentForItsRetries(rw, reader, walk->now)) {
        COMMENDWriterActivityListener *activity = rw->activityListener;
        if (activity->onRemoteReaderInactive != nullptr) {
            activity->onRemoteReaderInactive(activity, readerRO, walk->worker);
        }
        reader->state &= ~COMMEND_SRW_READER_STATE_ACTIVE;
        --rw->activeReaderCount;
        ++rw->inactiveReaderCount;
        reader->followUpDelay = QAVClockTime_ZERO;  // given up: the periodic HEARTBEAT alone
        COMMENDSrw_setPhase(rw, reader, COMMEND_SRW_READER_PHASE_GIVEN_UP);
        COMMENDSrw_logGivenUp(walk, reader);
    }
}

// An active reader that answered before and has not answered for a whole period since is asked
// again within the period: follow-ups from twice its quickest answer on, doubling up to the fast
// period, started again at each retry. Under loss the answers to a whole run of periodic
// HEARTBEATs may be lost, one per period. Its participant's lease is renewed by what arrives from
// it, and is often shorter than a few periods (a 10 s lease against a 3 s period): many more
// HEARTBEATs from its first silent period on make a reader that answers heard before its
// participant is dropped for silence, or it is given up. A reader never heard from is chased
// past half its retries; a silent one is given up no later.
void COMMENDSrw_chaseSilentReader(const COMMENDSrwWriterRW *rw, COMMENDSrwRemoteReaderRW *reader) {
    if ((reader->state & COMMEND_SRW_READER_STATE_ACTIVE) == 0 || reader->heartbeatRetries < 1) {
        return;
    }
    const COMMENDSrwSendCounters &counters = reader->stats->counters;
    const bool answeredBefore = counters.receivedAckCount.total + counters.receivedNackCount.total > 0;
    if (!answeredBefore && (rw->maxHeartbeatRetries < 0 ||
                            2 * (int64_t)reader->heartbeatRetries <= (int64_t)rw->maxHeartbeatRetries)) {
        return;
    }
    reader->followUpDelay = COMMENDSrw_followUpStart(rw, reader);
    reader->followUpsUnanswered = 0;
}

// No group the reader receives through carried a multicast HEARTBEAT less than a period ago
// (an unset time counts as just now).
bool COMMENDSrw_groupsQuiet(COMMENDSrwHeartbeatWalk *walk, const COMMENDSrwRemoteReaderRO *readerRO) {
    for (int32_t i = 0; i < readerRO->multicastGroupCount; ++i) {
        COMMENDSrwGroupRW group;
        if (!REDACursor_gotoWeakReference(walk->groupCursor, nullptr, &readerRO->multicastGroup[i]) ||
            !REDACursor_copyReadWriteArea(walk->groupCursor, nullptr, &group, (int32_t)sizeof(group), 0, 0)) {
            continue;
        }
        if (group.groupHeartbeatTime.sec == QAVClockTime_INFINITE_SEC) {
            return false;
        }
        QAVClockTime since;
        QAVClockTime_subtract(&since, walk->now, &group.groupHeartbeatTime);
        if (QAVClockTime_compare(&since, &walk->rw->currentHeartbeatPeriod) < 0) {
            return false;
        }
    }
    return true;
}

bool COMMENDSrw_startWalkCursors(COMMENDSrWriterService *service, COMMENDCursorGuard &guard,
                                 COMMENDSrwHeartbeatWalk *walk, REDACursor **readerCursor,
                                 const char *methodName, REDAWorker *worker) {
    *readerCursor = COMMENDSrw_startCursor(guard, service->remoteReaderCursorPerWorker[1],
                                           COMMEND_SRW_REMOTE_READER_TABLE_NAME, false, methodName, worker);
    walk->groupCursor = *readerCursor == nullptr
                            ? nullptr
                            : COMMENDSrw_startCursor(guard, service->groupCursorPerWorker,
                                                     COMMEND_SRW_GROUP_TABLE_NAME, false, methodName, worker);
    if (walk->groupCursor == nullptr) {
        return false;
    }
    walk->locatorCursor = nullptr;
    if (walk->ro->tokenBucket != nullptr || walk->rw->multicastPeriodicHeartbeats) {
        walk->locatorCursor =
            COMMENDSrw_startCursor(guard, service->writerLocatorCursorPerWorker[0],
                                   COMMEND_SRW_WRITER_LOCATOR_TABLE_NAME, false, methodName, worker);
        if (walk->locatorCursor == nullptr) {
            return false;
        }
    }
    return true;
}

// Nobody active holds the data back: everything written counts as acknowledged.
void COMMENDSrw_acknowledgeForNobody(COMMENDSrwWriterRW *rw, const COMMENDSrwWriterRO *ro,
                                     REDAWorker *worker) {
    rw->lowestUnackedSn = rw->lastAvailableSn;
    REDASequenceNumber_plusplus(&rw->lowestUnackedSn);
    rw->lowestUnackedVirtualSn = rw->lastVirtualSn;
    REDASequenceNumber_plusplus(&rw->lowestUnackedVirtualSn);
    COMMENDWriterSampleListener *sampleListener = rw->sampleListener;
    if (sampleListener->onFirstUnackedSnChange != nullptr) {
        sampleListener->onFirstUnackedSnChange(sampleListener, nullptr, &ro->writerHandle,
                                               &rw->lowestUnackedSn, worker);
    }
    rw->stats->lowestUnackedSn = rw->lowestUnackedSn;
    rw->stats->lowestUnackedVirtualSn = rw->lowestUnackedVirtualSn;
}

// A reader that misses samples sent to it: heartbeated at the fast period, or sooner while it
// is being repaired or chased (its follow-ups); a repair still on its way to it carries its own
// HEARTBEAT. Every HEARTBEAT to it starts its follow-ups unless they run already: if it, its
// answer or the reader's requests are lost, the reader is asked again within tens of
// milliseconds, and never waits longer than COMMENDSrw_followUpMax. A reader given up is asked
// once a heartbeat period, no sooner, and counts no more retries. Its HEARTBEAT when
// due (else when it will be), what is collected for it in *message. With retries (a positive, not
// late-joining reader), the first HEARTBEAT a fast period after its last retry or answer counts the next
// retry: retries keep to the period whatever follow-ups went between, and such a HEARTBEAT is due whenever
// one is.
void COMMENDSrw_heartbeatMissingReader(COMMENDSrwHeartbeatWalk *walk,
                                       const COMMENDSrwRemoteReaderRO *readerRO,
                                       COMMENDSrwRemoteReaderRW *reader, COMMENDSrwReaderMessage *message,
                                       const QAVClockTime &elapsed, bool retries) {
    COMMENDSrwWriterRW *rw = walk->rw;
    const QAVClockTime *now = walk->now;
    QAVClockTime period = COMMENDSrw_readerHeartbeatPeriod(rw, reader);
    const bool responsePending = (reader->state & COMMEND_SRW_READER_STATE_HEARTBEAT_REQUESTED) != 0;
    QAVClockTime sinceHeartbeat =
        responsePending ? QAVClockTime_ZERO : COMMENDSrw_elapsedSince(now, &reader->lastHeartbeatTime);
    const bool givenUp = reader->phase == COMMEND_SRW_READER_PHASE_GIVEN_UP;
    if (!givenUp && !responsePending &&
        QAVClockTime_compare(&reader->lastHeartbeatTime, &rw->lastUnannouncedSendTime) < 0) {
        // Samples went to it after its last HEARTBEAT, none after them: one is due soon after.
        const QAVClockTime sinceSend = COMMENDSrw_elapsedSince(now, &rw->lastUnannouncedSendTime);
        const QAVClockTime soon = COMMENDSrw_followUpMin();
        if (QAVClockTime_compare(&soon, &period) < 0) {
            period = soon;
            sinceHeartbeat = sinceSend;
        }
    }
    const QAVClockTime fast = COMMENDSrw_fastPeriod(rw);
    const QAVClockTime sinceRetry = COMMENDSrw_elapsedSince(now, &reader->lastRetryTime);
    const bool retryDue = retries && QAVClockTime_compare(&sinceRetry, &fast) >= 0;
    const bool due =
        QAVClockTime_compare(&elapsed, &period) >= 0 &&
        (QAVClockTime_compare(&sinceHeartbeat, &period) >= 0 || (retryDue && !responsePending)) &&
        COMMENDSrw_groupsQuiet(walk, readerRO);
    if (retries && !retryDue) {
        // The event comes back for the next retry, wherever the follow-ups stand.
        QAVClockTime left;
        QAVClockTime_subtract(&left, &fast, &sinceRetry);
        walk->soonestDue = COMMENDSrw_minTime(walk->soonestDue, left);
    }
    if (!due) {
        COMMENDSrw_noteNotDue(walk, period, elapsed, sinceHeartbeat);
        return;
    }
    COMMENDSrw_collect(walk, readerRO, reader, message);
    reader->lastHeartbeatTime = *now;
    // Whatever brought this HEARTBEAT, the reader has not acknowledged all that was sent to it:
    // if it does not answer, it is asked again soon (its NACKs, or the HEARTBEAT, may be lost).
    COMMENDSrw_lengthenFollowUp(rw, reader);
    if (retries) {
        COMMENDSrw_awaitAnswer(rw, reader);
    }
    if (retryDue) {
        reader->lastRetryTime = *now;
        COMMENDSrw_countRetry(walk, readerRO, reader);
        COMMENDSrw_chaseSilentReader(rw, reader);
    }
    walk->soonestDue = COMMENDSrw_minTime(walk->soonestDue, COMMENDSrw_readerHeartbeatPeriod(rw, reader));
}

// What a new reader is told: nothing past what was available at its match, and a volatile one
// nothing before what it is owed (the HEARTBEAT's first number is where such a reader starts).
void COMMENDSrw_announceToNewReader(const COMMENDSrwRemoteReaderRW *reader,
                                    COMMENDSrwReaderMessage *message) {
    if (REDASequenceNumber_compare(&message->last, &reader->matchedLastSn) > 0) {
        message->last = reader->matchedLastSn;
        message->lastVirtual = reader->matchedLastVirtualSn;
    }
    if ((reader->state & COMMEND_SRW_READER_STATE_DURABLE) == 0 &&
        REDASequenceNumber_compare(&reader->firstUnackedSn, &message->first) > 0) {
        message->first = reader->firstUnackedSn;
        message->firstVirtual = reader->matchedLastVirtualSn;
        REDASequenceNumber_plusplus(&message->firstVirtual);
    }
    REDASequenceNumber beforeFirst = message->first;
    REDASequenceNumber_minusminus(&beforeFirst);
    if (REDASequenceNumber_compare(&message->last, &beforeFirst) < 0) {
        message->last = beforeFirst;  // the history gave up what it had then: an empty range
        message->lastVirtual = message->firstVirtual;
        REDASequenceNumber_minusminus(&message->lastVirtual);
    }
}

// A reader in a NEW phase: a HEARTBEAT every new-reader period since the last one it got, at once
// when its first ACKNACK came (NEW_HEARD: the HEARTBEAT it is to answer, after which it is
// NEW_ASKED), announcing what COMMENDSrw_announceToNewReader lets it hear, with the retries counted
// as for any reader so that one that never answers is given up all the same. True when its
// HEARTBEAT is due (collected in *message).
bool COMMENDSrw_askNewReader(COMMENDSrwHeartbeatWalk *walk, const COMMENDSrwRemoteReaderRO *readerRO,
                             COMMENDSrwRemoteReaderRW *reader, COMMENDSrwReaderMessage *message) {
    COMMENDSrwWriterRW *rw = walk->rw;
    const QAVClockTime *now = walk->now;
    const QAVClockTime period = COMMENDSrw_newReaderPeriod(rw);
    const QAVClockTime since = COMMENDSrw_elapsedSince(now, &reader->lastHeartbeatTime);
    const bool heard = reader->phase == COMMEND_SRW_READER_PHASE_NEW_HEARD;
    if (!heard && QAVClockTime_compare(&since, &period) < 0) {
        QAVClockTime left;
        QAVClockTime_subtract(&left, &period, &since);
        walk->soonestDue = COMMENDSrw_minTime(walk->soonestDue, left);
        return false;
    }
    COMMENDSrw_announceToNewReader(reader, message);
    COMMENDSrw_collect(walk, readerRO, reader, message);
    reader->lastHeartbeatTime = *now;
    if (heard) {
        COMMENDSrw_setPhase(rw, reader, COMMEND_SRW_READER_PHASE_NEW_ASKED);
    }
    const QAVClockTime fast = COMMENDSrw_fastPeriod(rw);
    const QAVClockTime sinceRetry = COMMENDSrw_elapsedSince(now, &reader->lastRetryTime);
    if (QAVClockTime_compare(&sinceRetry, &fast) >= 0) {
        reader->lastRetryTime = *now;
        COMMENDSrw_countRetry(walk, readerRO, reader);
    }
    walk->soonestDue = COMMENDSrw_minTime(walk->soonestDue, period);
    return true;
}

// One reader that takes part: a reader still asked for its first answer is asked; else nothing when it is
// caught up; else its HEARTBEAT when due (else when it will be), its retry count, its place in the
// lowest-unacknowledged search; a late joiner is left to the late-joiner event. The reader's area is finished
// on every path. False when the walk is to stop.
bool COMMENDSrw_heartbeatReader(COMMENDSrwHeartbeatWalk *walk, COMMENDSrwLowestUnackedSearch *search,
                                const COMMENDSrwEventStorage *event, const COMMENDSrwRemoteReaderKey &key,
                                const COMMENDSrwRemoteReaderRO *readerRO, COMMENDSrwRemoteReaderRW *reader,
                                REDACursor *readerCursor) {
    COMMENDSrwWriterRW *rw = walk->rw;
    const QAVClockTime *now = walk->now;
    const bool positive = !readerRO->disablePositiveAcks;
    if (COMMENDSrw_awaitsFirstAnswer(readerRO, reader)) {
        COMMENDSrwReaderMessage message;
        memset(&message, 0, sizeof(message));
        QAVClockTime elapsed;
        COMMENDSrw_sentRange(walk, readerRO, &message, &elapsed);
        const bool due = COMMENDSrw_askNewReader(walk, readerRO, reader, &message);
        if ((reader->state & COMMEND_SRW_READER_STATE_ACTIVE) != 0) {
            search->add(rw, reader, &key.remoteReaderGuid,
                        REDASequenceNumber_compare(&reader->firstUnackedSn, &rw->lastAvailableSn) > 0);
        }
        const bool sent =
            !due || COMMENDSrw_sendToReader(walk, &key.remoteReaderGuid, readerRO, reader, &message);
        REDACursor_finishReadWriteArea(readerCursor);
        return sent;
    }
    if (positive && !reader->repairPending &&
        REDASequenceNumber_compare(&reader->firstUnackedSn, &rw->lastAvailableSn) > 0) {
        // Caught up: nothing to announce, nothing unanswered, nothing being repaired.
        reader->heartbeatRetries = 0;
        reader->followUpDelay = QAVClockTime_ZERO;
        if ((reader->state & COMMEND_SRW_READER_STATE_ACTIVE) != 0) {
            search->add(rw, reader, &key.remoteReaderGuid, true);
        }
        REDACursor_finishReadWriteArea(readerCursor);
        return true;
    }
    COMMENDSrwReaderMessage message;
    memset(&message, 0, sizeof(message));
    QAVClockTime elapsed;
    COMMENDSrw_sentRange(walk, readerRO, &message, &elapsed);
    if (REDASequenceNumber_compare(&reader->firstUnackedSn, &message.last) <= 0) {
        COMMENDSrw_heartbeatMissingReader(walk, readerRO, reader, &message, elapsed,
                                          positive && !reader->lateJoiner &&
                                              reader->phase != COMMEND_SRW_READER_PHASE_GIVEN_UP);
    }
    if (positive && (reader->state & COMMEND_SRW_READER_STATE_ACTIVE) != 0) {
        search->add(rw, reader, &key.remoteReaderGuid, false);
    }
    if (reader->lateJoiner) {
        // Late joiners are the late-joiner event's; what was collected is dropped.
        REDACursor_finishReadWriteArea(readerCursor);
        if (!rw->lateJoinerEventScheduled) {
            COMMENDSrWriterService *service = walk->service;
            if (!COMMENDSrw_postEvent(service, &service->sendLateJoinerHeartbeatEventListener, now,
                                      &event->writerWR, rw->heartbeatEpoch, true,
                                      "event late joiner heartbeat", walk->methodName,
                                      &rw->currentLateJoinerHeartbeatPeriod)) {
                return false;
            }
            rw->lateJoinerEventScheduled = 1;
        }
        return true;
    }
    const bool sent = COMMENDSrw_sendToReader(walk, &key.remoteReaderGuid, readerRO, reader, &message);
    REDACursor_finishReadWriteArea(readerCursor);
    return sent;
}

}  // namespace

int COMMENDSrWriterService_onSendHeartbeatEvent(QAVEventGeneratorListener *listener, QAVClockTime *newTime,
                                                QAVClockTime *newSnooze, const QAVClockTime *now,
                                                const QAVClockTime *, const QAVClockTime *,
                                                const void *storage, REDAWorker *worker) {
    const char *const METHOD_NAME = "COMMENDSrWriterService_onSendHeartbeatEvent";
    COMMENDSrWriterService *service = static_cast<COMMENDSrWriterService *>(listener->listenerData);
    const COMMENDSrwEventStorage event = COMMENDSrw_storageOf(storage);
    REDAWeakReference *destinations = static_cast<REDAWeakReference *>(
        REDAWorker_assertObject(worker, service->destinationArrayPerWorker[0]));
    if (destinations == nullptr) {
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_WORKER_GET_OBJECT_FAILURE);
        return 0;
    }
    COMMENDCursorGuard guard;
    REDACursor *writerCursor = COMMENDSrw_startCursor(
        guard, service->writerCursorPerWorker[1], COMMEND_SRW_WRITER_TABLE_NAME, false, METHOD_NAME, worker);
    COMMENDSrwWriterRW *rw =
        writerCursor != nullptr
            ? COMMENDSrw_modifyWriterByReference(writerCursor, &event.writerWR, true, true, METHOD_NAME)
            : nullptr;
    if (rw == nullptr || COMMENDSrw_isDestroyed(rw)) {
        return 0;
    }
    const COMMENDSrwWriterRO *ro =
        static_cast<const COMMENDSrwWriterRO *>(REDACursor_getReadOnlyArea(writerCursor));
    const uint32_t writerKey = *static_cast<const uint32_t *>(REDACursor_getKey(writerCursor));

    const bool allAcknowledged = REDASequenceNumber_compare(&rw->lowestUnackedSn, &rw->lastAvailableSn) > 0;
    bool walkReaders = !(allAcknowledged && rw->readersBehindLowestUnackedCount == 0 &&
                         rw->inactiveReaderCount == 0 && rw->newReaderCount == 0);
    if (walkReaders && rw->activeReaderCount == 0 && !allAcknowledged) {
        COMMENDSrw_acknowledgeForNobody(rw, ro, worker);
        walkReaders = rw->inactiveReaderCount != 0;
    }

    QAVClockTime soonestDue = QAVClockTime_INFINITE;
    if (walkReaders) {
        COMMENDSrwHeartbeatWalk walk = {
            service, rw,   ro,    writerKey,   nullptr, nullptr, destinations, service->maxDestinations,
            now,     true, false, METHOD_NAME, worker};
        REDACursor *readerCursor = nullptr;
        if (!COMMENDSrw_startWalkCursors(service, guard, &walk, &readerCursor, METHOD_NAME, worker)) {
            return 0;
        }
        COMMENDSrwLowestUnackedSearch search;
        search.start(rw);
        const COMMENDSrwRemoteReaderKey first = COMMENDSrw_firstReaderKey(writerKey);
        for (int more = REDACursor_gotoKeyLargerOrEqual(readerCursor, nullptr, &first); more;
             more = REDACursor_gotoNext(readerCursor)) {
            const COMMENDSrwRemoteReaderKey *key =
                static_cast<const COMMENDSrwRemoteReaderKey *>(REDACursor_getKey(readerCursor));
            if (key->writerKey != writerKey) {
                break;
            }
            const COMMENDSrwRemoteReaderRO *readerRO =
                static_cast<const COMMENDSrwRemoteReaderRO *>(REDACursor_getReadOnlyArea(readerCursor));
            COMMENDSrwRemoteReaderRW *reader =
                static_cast<COMMENDSrwRemoteReaderRW *>(REDACursor_modifyReadWriteArea(readerCursor));
            if (reader == nullptr) {
                COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s,
                               COMMEND_SRW_REMOTE_READER_TABLE_NAME);
                return 0;
            }
            if ((reader->state & COMMEND_SRW_READER_STATE_TAKES_PART) == 0) {
                REDACursor_finishReadWriteArea(readerCursor);
                continue;
            }
            walk.readerGuid = &key->remoteReaderGuid;
            if (!COMMENDSrw_heartbeatReader(&walk, &search, &event, *key, readerRO, reader, readerCursor)) {
                return 0;
            }
        }
        rw->lowestUnackedSnDirty = 0;
        if (!COMMENDSrw_finishLowestUnackedSearch(&search, rw, ro, writerKey, readerCursor, true, METHOD_NAME,
                                                  worker)) {
            return 0;
        }
        rw->currentHeartbeatPeriod = rw->useFastHeartbeat ? rw->fastHeartbeatPeriod : rw->heartbeatPeriod;
        rw->currentLateJoinerHeartbeatPeriod =
            COMMENDSrw_minTime(rw->currentLateJoinerHeartbeatPeriod, rw->currentHeartbeatPeriod);
        soonestDue = walk.soonestDue;
    }

    if (event.epoch != rw->heartbeatEpoch) {
        return 0;
    }
    const QAVClockTime wait = COMMENDSrw_minTime(rw->currentHeartbeatPeriod, soonestDue);
    QAVClockTime_add(newTime, now, &wait);
    *newSnooze = QAVClockTime_ZERO;
    rw->heartbeatEventTime = *newTime;
    return 1;
}

int COMMENDSrWriterService_onSendLateJoinerHeartbeatEvent(QAVEventGeneratorListener *listener,
                                                          QAVClockTime *newTime, QAVClockTime *newSnooze,
                                                          const QAVClockTime *now, const QAVClockTime *,
                                                          const QAVClockTime *, const void *storage,
                                                          REDAWorker *worker) {
    const char *const METHOD_NAME = "COMMENDSrWriterService_onSendLateJoinerHeartbeatEvent";
    COMMENDSrWriterService *service = static_cast<COMMENDSrWriterService *>(listener->listenerData);
    const COMMENDSrwEventStorage event = COMMENDSrw_storageOf(storage);
    *newSnooze = QAVClockTime_ZERO;
    REDAWeakReference *destinations = static_cast<REDAWeakReference *>(
        REDAWorker_assertObject(worker, service->destinationArrayPerWorker[0]));
    if (destinations == nullptr) {
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_WORKER_GET_OBJECT_FAILURE);
        QAVClockTime_add(newTime, now, &COMMEND_SRW_RETRY_DELAY);
        return 1;
    }
    COMMENDCursorGuard guard;
    REDACursor *writerCursor = COMMENDSrw_startCursor(
        guard, service->writerCursorPerWorker[1], COMMEND_SRW_WRITER_TABLE_NAME, false, METHOD_NAME, worker);
    if (writerCursor == nullptr) {
        QAVClockTime_add(newTime, now, &COMMEND_SRW_RETRY_DELAY);
        return 1;
    }
    int32_t failReason = 0;
    if (!REDACursor_gotoWeakReference(writerCursor, &failReason, &event.writerWR)) {
        if (failReason != REDA_CURSOR_FAIL_REASON_STALE_WEAK_REFERENCE) {
            COMMENDSrw_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &REDA_TABLE_GOTO_WR_FAILURE_s,
                           COMMEND_SRW_WRITER_TABLE_NAME);
        }
        return 0;
    }
    COMMENDSrwWriterRW *rw = static_cast<COMMENDSrwWriterRW *>(REDACursor_modifyReadWriteArea(writerCursor));
    if (rw == nullptr) {
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s,
                       COMMEND_SRW_WRITER_TABLE_NAME);
        QAVClockTime_add(newTime, now, &COMMEND_SRW_RETRY_DELAY);
        return 1;
    }
    const auto result = [&](int again) {
        rw->lateJoinerEventScheduled = again;
        if (again) {
            QAVClockTime_add(newTime, now, &rw->currentLateJoinerHeartbeatPeriod);
        }
        return again;
    };
    if (COMMENDSrw_isDestroyed(rw)) {
        COMMENDSrw_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "writer already destroyed");
        return result(1);
    }
    const COMMENDSrwWriterRO *ro =
        static_cast<const COMMENDSrwWriterRO *>(REDACursor_getReadOnlyArea(writerCursor));
    const uint32_t writerKey = *static_cast<const uint32_t *>(REDACursor_getKey(writerCursor));
    COMMENDSrwHeartbeatWalk walk = {
        service, rw,    ro,    writerKey,   nullptr, nullptr, destinations, service->maxDestinations,
        now,     false, false, METHOD_NAME, worker};
    REDACursor *readerCursor = nullptr;
    if (!COMMENDSrw_startWalkCursors(service, guard, &walk, &readerCursor, METHOD_NAME, worker)) {
        return result(1);
    }
    const COMMENDSrwRemoteReaderKey first = COMMENDSrw_firstReaderKey(writerKey);
    if (!REDACursor_gotoKeyLargerOrEqual(readerCursor, nullptr, &first)) {
        COMMENDSrw_log(QAVLog_LEVEL_LOCAL, METHOD_NAME, &QAVLOG_ANY_s, "no readers");
        return result(0);
    }
    if (static_cast<const COMMENDSrwRemoteReaderKey *>(REDACursor_getKey(readerCursor))->writerKey !=
        writerKey) {
        COMMENDSrw_log(QAVLog_LEVEL_LOCAL, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "no matching reader");
        return result(0);
    }
    bool servedAny = false;
    for (int more = 1; more; more = REDACursor_gotoNext(readerCursor)) {
        const COMMENDSrwRemoteReaderKey *key =
            static_cast<const COMMENDSrwRemoteReaderKey *>(REDACursor_getKey(readerCursor));
        if (key->writerKey != writerKey) {
            break;
        }
        const COMMENDSrwRemoteReaderRO *readerRO =
            static_cast<const COMMENDSrwRemoteReaderRO *>(REDACursor_getReadOnlyArea(readerCursor));
        COMMENDSrwRemoteReaderRW *reader =
            static_cast<COMMENDSrwRemoteReaderRW *>(REDACursor_modifyReadWriteArea(readerCursor));
        if (reader == nullptr) {
            COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s,
                           COMMEND_SRW_REMOTE_READER_TABLE_NAME);
            return result(1);
        }
        if ((reader->state & COMMEND_SRW_READER_STATE_TAKES_PART) == 0 || !reader->lateJoiner) {
            REDACursor_finishReadWriteArea(readerCursor);
            continue;
        }
        const bool positive = !readerRO->disablePositiveAcks;
        if (positive && REDASequenceNumber_compare(&reader->firstUnackedSn, &rw->lowestUnackedSn) >= 0) {
            reader->lateJoiner = 0;
            if (REDASequenceNumber_compare(&reader->firstUnackedSn, &reader->joinSn) > 0) {
                reader->joinSn = COMMEND_SRW_SN_UNSET;
                reader->pastJoinSn = 1;
            }
        } else if (!positive && reader->pastJoinSn &&
                   QAVClockTime_compare(now, &reader->lateJoinerEndTime) >= 0) {
            reader->lateJoiner = 0;
        } else {
            COMMENDSrwReaderMessage message;
            memset(&message, 0, sizeof(message));
            QAVClockTime elapsed;
            COMMENDSrw_sentRange(&walk, readerRO, &message, &elapsed);
            COMMENDSrw_collect(&walk, readerRO, reader, &message);
            if (!COMMENDSrw_sendToReader(&walk, &key->remoteReaderGuid, readerRO, reader, &message)) {
                return result(1);
            }
            if (positive) {
                walk.readerGuid = &key->remoteReaderGuid;
                COMMENDSrw_countRetry(&walk, readerRO, reader);
            }
            servedAny = true;
        }
        REDACursor_finishReadWriteArea(readerCursor);
    }
    return result(event.epoch == rw->heartbeatEpoch && servedAny ? 1 : 0);
}
