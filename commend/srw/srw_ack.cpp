// What the strict reliable writer's matched readers send back: ACKNACKs (ACK, ACK_BATCH,
// ACK_SESSION) and NACK_FRAGs, handed over by the message interpreter on a receive thread.
//
// A positive part moves the reader's first unacknowledged number and, through the writer's
// counts of active readers at and behind it, the writer's lowest unacknowledged number, which
// the sample listener hears of. A negative part is collected in the reader's record (or in its
// multicast groups', merged with the other readers' there) and answered: at once by a
// synchronous writer that may answer without delay, else by the repair event. An ACKNACK that
// moves the reader on also sends, in the same answer, the samples a synchronous writer held back
// that the reader's pacing window now takes (COMMENDSrw_releaseHeld). A NACK_FRAG
// schedules fragment repair jobs. Reception time is "now" throughout.
//
// The writer's and the reader's records are held for the whole submessage. The lowest
// unacknowledged number is recomputed over all readers with the reader's own claim released,
// which the writer's exclusive area, still held, keeps safe.

#include <algorithm>
#include <cstring>

#include "commend/facade/facade.h"
#include "commend/srw/srw_internal.h"
#include "platform/reda/cursor.h"
#include "platform/reda/table.h"
#include "wire/mig/entity_submessage.h"
#include "wire/mig/submessage_format.h"

namespace {

const char *const METHOD_NAME = "COMMENDSrWriterService_onSubmessage";

const COMMENDSrwRepairTraces COMMEND_SRW_IMMEDIATE_TRACES = {
    &COMMEND_SRW_UNAVAILABLE_GAP_sxxxxxXXXX, true,
    &COMMEND_SRW_NACK_FILTERED_GAP_sxxxxxXX, &COMMEND_SRW_NACK_UNDIRECTED_GAP_sxxxxxxxxxXX,
    &COMMEND_SRW_RESPONSE_HEARTBEAT_sxXXXX,
};

int COMMENDSrw_sign(const REDASequenceNumber &a, const REDASequenceNumber &b) {
    return REDASequenceNumber_compare(&a, &b);
}

// What the handling of one submessage holds.
struct COMMENDSrwAckContext {
    COMMENDSrWriterService *service;
    REDAWorker *worker;
    MIGInterpreterContext *context;
    QAVClockTime now;
    REDAWeakReference readerWR;
    REDACursor *readerCursor;
    REDACursor *groupCursor;  // NULL when the reader has no group
    COMMENDSrwRemoteReaderKey key;
    const COMMENDSrwRemoteReaderRO *readerRO;
    COMMENDSrwRemoteReaderRW *reader;
    uint32_t writerKey;
    const COMMENDSrwWriterRO *ro;
    COMMENDSrwWriterRW *rw;
    // An ACKNACK as read before the writer's area was entered; ackRead false: it could not be.
    MIGAckSubmessage ack;
    bool ackRead;

    // Releases the reader's claim for fn (which walks every reader) and claims it again.
    template <typename Fn>
    bool withReaderReleased(Fn fn) {
        REDACursor_finishReadWriteArea(readerCursor);
        const bool result = fn();
        reader = static_cast<COMMENDSrwRemoteReaderRW *>(REDACursor_modifyReadWriteArea(readerCursor));
        if (reader == nullptr) {
            COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s,
                           COMMEND_SRW_REMOTE_READER_TABLE_NAME);
            return false;
        }
        return result;
    }
};

// A count is taken when it is newer than the last, modulo 2^32.
bool COMMENDSrw_isNewerCount(int32_t last, int32_t count) {
    return (uint32_t)last - (uint32_t)count >= 0x80000000u;
}

// now + span, infinite when either is.
QAVClockTime COMMENDSrw_later(const QAVClockTime &now, const QAVClockTime &span) {
    QAVClockTime result;
    QAVClockTime_add(&result, &now, &span);
    return result;
}

// The keep duration grows while readers that do not acknowledge positively keep asking.
bool COMMENDSrw_growKeepDuration(COMMENDSrwAckContext *a) {
    COMMENDSrwWriterRW *rw = a->rw;
    if (rw->nonPositiveAckReaderCount <= 0 || !rw->adaptiveKeepDuration || a->reader->lateJoiner ||
        QAVClockTime_compare(&a->now, &rw->keepDurationHoldOffEndTime) <= 0) {
        return true;
    }
    rw->nextKeepDurationDecreaseTime = COMMENDSrw_later(a->now, rw->minSampleKeepDuration);
    rw->keepDurationHoldOffEndTime = COMMENDSrw_later(a->now, rw->keepDurationHoldOff);
    if (QAVClockTime_compare(&rw->sampleKeepDuration, &rw->maxSampleKeepDuration) >= 0) {
        return true;
    }
    QAVClockTime grown = COMMENDSrw_scaleByPercent(&rw->sampleKeepDuration, rw->keepDurationIncreaseFactor);
    if (QAVClockTime_compare(&grown, &rw->maxSampleKeepDuration) > 0) {
        grown = rw->maxSampleKeepDuration;
    }
    rw->sampleKeepDuration = grown;
    COMMENDWriterSampleListener *listener = rw->sampleListener;
    if (listener->onKeepDurationChange == nullptr ||
        !listener->onKeepDurationChange(listener, &a->ro->writerHandle, &rw->sampleKeepDuration, &a->now,
                                        a->worker)) {
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "onKeepDurationChange");
        return false;
    }
    return true;
}

// An inactive reader that is heard from becomes active again.
void COMMENDSrw_activate(COMMENDSrwAckContext *a, int p) {
    COMMENDSrwWriterRW *rw = a->rw;
    if ((a->reader->state & COMMEND_SRW_READER_STATE_ACTIVE) != 0) {
        return;
    }
    a->reader->state |= COMMEND_SRW_READER_STATE_ACTIVE;
    --rw->inactiveReaderCount;
    ++rw->activeReaderCount;
    if (!a->readerRO->disablePositiveAcks) {
        if (p < 0) {
            ++rw->readersBehindLowestUnackedCount;
        } else if (p == 0) {
            ++rw->readersAtLowestUnackedCount;
        }
    }
    COMMENDWriterActivityListener *activity = rw->activityListener;
    if (activity->onRemoteReaderActive != nullptr) {
        activity->onRemoteReaderActive(activity, a->readerRO, a->worker);
    }
}

// Sets dst from the received set: merged into it, or replacing it when it lies elsewhere.
void COMMENDSrw_collectNack(MIGSequenceNumberSet *dst, const MIGSequenceNumberSet *received) {
    if (REDASequenceNumber_compare(&received->base, &dst->base) < 0) {
        MIGSequenceNumberSet merged;
        MIGSequenceNumberSet_copy(&merged, received, MIG_SEQUENCE_NUMBER_SET_BITS_MAX);
        MIGSequenceNumberSet_merge(&merged, dst);
        *dst = merged;
    } else if (REDASequenceNumber_distance(&dst->base, &received->base) > (uint32_t)dst->numBits) {
        MIGSequenceNumberSet_copy(dst, received, MIG_SEQUENCE_NUMBER_SET_BITS_MAX);
    } else {
        MIGSequenceNumberSet_merge(dst, received);
    }
}

// The negative part collected in the reader's groups.
bool COMMENDSrw_collectInGroups(COMMENDSrwAckContext *a, const MIGSequenceNumberSet *received) {
    const int32_t threshold = a->rw->multicastRepairThreshold;
    for (int32_t i = 0; i < a->readerRO->multicastGroupCount; ++i) {
        if (!REDACursor_gotoWeakReference(a->groupCursor, nullptr, &a->readerRO->multicastGroup[i])) {
            COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_GOTO_WR_FAILURE_s,
                           COMMEND_SRW_GROUP_TABLE_NAME);
            return false;
        }
        COMMENDSrwGroupRW *group =
            static_cast<COMMENDSrwGroupRW *>(REDACursor_modifyReadWriteArea(a->groupCursor));
        if (group == nullptr) {
            COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s,
                           COMMEND_SRW_GROUP_TABLE_NAME);
            return false;
        }
        group->flags |= COMMEND_SRW_GROUP_FLAG_HEARTBEAT_REQUESTED;
        if (group->firstNackReader.manager == nullptr) {
            MIGSequenceNumberSet_copy(&group->nackSet, received, MIG_SEQUENCE_NUMBER_SET_BITS_MAX);
            group->firstNackReader = a->readerWR;
            if (threshold == 1) {
                group->flags |= COMMEND_SRW_GROUP_FLAG_MULTICAST_REPAIR;
            } else if (threshold > 2 && group->repairRequestBuffer != nullptr) {
                group->repairRequestBuffer[0] = a->readerWR;
                group->repairRequestCount = 1;
            }
        } else {
            COMMENDSrw_collectNack(&group->nackSet, received);
            if ((group->flags & COMMEND_SRW_GROUP_FLAG_MULTICAST_REPAIR) == 0) {
                if (threshold < 3) {
                    if (REDAWeakReference_compare(&group->firstNackReader, &a->readerWR) != 0) {
                        group->flags |= COMMEND_SRW_GROUP_FLAG_MULTICAST_REPAIR;
                    }
                } else {
                    bool listed = false;
                    for (int32_t k = 0; k < group->repairRequestCount && !listed; ++k) {
                        listed = REDAWeakReference_compare(&group->repairRequestBuffer[k], &a->readerWR) == 0;
                    }
                    if (!listed) {
                        if (group->repairRequestCount >= threshold - 1) {
                            group->flags |= COMMEND_SRW_GROUP_FLAG_MULTICAST_REPAIR;
                        } else if (group->repairRequestBuffer != nullptr) {
                            group->repairRequestBuffer[group->repairRequestCount++] = a->readerWR;
                        }
                    }
                }
            }
        }
        REDACursor_finishReadWriteArea(a->groupCursor);
    }
    return true;
}

// No other reader of the writer receives through the reader's multicast locators (each locator's
// record counts one reader); false when a record cannot be read.
bool COMMENDSrw_aloneBehindItsMulticast(COMMENDSrwAckContext *a) {
    COMMENDCursorGuard guard;
    REDACursor *locatorCursor =
        COMMENDSrw_startCursor(guard, a->service->writerLocatorCursorPerWorker[0],
                               COMMEND_SRW_WRITER_LOCATOR_TABLE_NAME, false, METHOD_NAME, a->worker);
    if (locatorCursor == nullptr) {
        return false;
    }
    for (int32_t i = 0; i < a->readerRO->multicastDestinationCount; ++i) {
        COMMENDSrwWriterLocatorRW locator;
        if (!REDACursor_gotoWeakReference(locatorCursor, nullptr, &a->readerRO->multicastLocatorRecord[i]) ||
            !REDACursor_copyReadWriteArea(locatorCursor, nullptr, &locator, (int32_t)sizeof(locator), 0, 0) ||
            locator.readerCount != -1) {
            return false;
        }
    }
    return true;
}

// The answer to a negative acknowledgement, and the heartbeat period that follows the reader's
// need. responseHeartbeatSent: this submessage already got a response HEARTBEAT.
void COMMENDSrw_respondToNack(COMMENDSrwAckContext *a, bool responseHeartbeatSent) {
    COMMENDSrWriterService *service = a->service;
    COMMENDSrwWriterRW *rw = a->rw;
    COMMENDWriterActivityListener *activity = rw->activityListener;
    QAVClockTime responseTime = QAVClockTime_ZERO;
    QAVClockTime responseSnooze = QAVClockTime_ZERO;
    bool delayed =
        activity->onStateRequest != nullptr &&
        activity->onStateRequest(activity, &responseTime, &responseSnooze, &a->now, a->readerRO, a->worker);
    if (delayed && (a->readerRO->multicastGroupCount == 0 || COMMENDSrw_aloneBehindItsMulticast(a))) {
        // The spread of the response delay lets the requests of readers behind one multicast
        // locator meet in one repair; a reader without one, or the only reader behind its, has no
        // request to wait for, and each round of repairs would take the spread (under loss, many
        // rounds): it is answered after the shortest delay.
        responseSnooze = QAVClockTime_ZERO;
        delayed = QAVClockTime_compare(&responseTime, &a->now) > 0;
    }
    const bool asynchronous = a->ro->tokenBucket != nullptr;
    if (delayed || asynchronous) {
        unsigned char storage[QAVEventGenerator_STORAGE_SIZE];
        memset(storage, 0, sizeof(storage));
        memcpy(storage, &a->readerWR, sizeof(a->readerWR));
        const QAVClockTime *time = delayed ? &responseTime : &a->now;
        const QAVClockTime *snooze = delayed ? &responseSnooze : &QAVClockTime_ZERO;
        QAVEventGenerator *generator = service->facade->eventGenerator;
        // Identity 0: every request gets a posting of its own.
        if (!generator->postEvent(generator, time, snooze, &service->sendDataEventListener, storage, 0)) {
            COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ADD_FAILURE_s, "event");
        }
    } else {
        COMMENDSrwRequest request;
        if (COMMENDSrw_takeRequest(rw, a->readerRO, a->reader, &a->key.remoteReaderGuid, a->groupCursor,
                                   &a->now, true, &request, METHOD_NAME)) {
            REDASequenceNumber first;
            MIGSequenceNumberSet_findFirst(&request.set, &first, 1);
            if (REDASequenceNumber_compare(&first, &rw->lastAvailableSn) <= 0 || request.heartbeatRequested) {
                COMMENDSrw_repairNow(service, rw, a->ro, a->writerKey, a->readerRO, a->reader, &request,
                                     !responseHeartbeatSent, &a->now, &COMMEND_SRW_IMMEDIATE_TRACES,
                                     METHOD_NAME, a->worker);
            }
        }
    }
    const QAVClockTime period = rw->useFastHeartbeat ? rw->fastHeartbeatPeriod : rw->heartbeatPeriod;
    if (QAVClockTime_compare(&period, &rw->currentHeartbeatPeriod) != 0 &&
        COMMENDSrw_postEvent(service, &service->sendHeartbeatEventListener, &a->now, &rw->writerWR,
                             rw->heartbeatEpoch, true, "event", METHOD_NAME)) {
        rw->currentHeartbeatPeriod = period;
        rw->currentLateJoinerHeartbeatPeriod =
            COMMENDSrw_minTime(rw->currentLateJoinerHeartbeatPeriod, period);
    }
}

// A reader behind what it had acknowledged: a volatile one is told by a GAP that it will not get
// what it never had; one served from the history becomes a late joiner again. True when a
// response HEARTBEAT went out (the set then starts at the lowest unacknowledged number, empty).
bool COMMENDSrw_readerFellBack(COMMENDSrwAckContext *a, MIGSequenceNumberSet *set) {
    COMMENDSrwWriterRW *rw = a->rw;
    COMMENDSrwRemoteReaderRW *reader = a->reader;
    reader->repairPending = 1;
    // A volatile reader is owed nothing before the writer's lowest unacknowledged number, nor
    // before its own start: what was written before it matched is not its.
    REDASequenceNumber owedFrom = rw->lowestUnackedSn;
    if (REDASequenceNumber_compare(&reader->firstUnackedSn, &owedFrom) > 0) {
        owedFrom = reader->firstUnackedSn;
    }
    if (reader->durabilityKind != COMMEND_SRW_DURABILITY_HISTORY) {
        reader->lateJoiner = 0;
        const MIGGuid &g = a->key.remoteReaderGuid;
        MIGGenerator *generator = a->service->facade->generator;
        if (a->readerRO->unicastDestinationCount > 0) {
            if (!MIGGenerator_beginMessage(
                    generator, MIG_GENERATOR_BYTE_ORDER_DEFAULT, nullptr, a->readerRO->unicastDestination,
                    a->readerRO->unicastDestinationCount, rw->transportPriority, a->worker)) {
                COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "beginMessage");
            } else {
                bool ok = true;
                // Sequence numbers start at 1: a GAP from 0 (answering a peer's ACKNACK of base 0)
                // is invalid, and a strict receiver drops the rest of the message with it.
                REDASequenceNumber gapStart = set->base;
                const REDASequenceNumber one = {0, 1};
                if (REDASequenceNumber_compare(&gapStart, &one) < 0) {
                    gapStart = one;
                }
                if (REDASequenceNumber_compare(&gapStart, &owedFrom) < 0) {
                    COMMENDSrw_log(QAVLog_LEVEL_PERIODIC, METHOD_NAME,
                                   &COMMEND_SRW_VOLATILE_PREEMPTIVE_GAP_sxxxxx, METHOD_NAME, a->writerKey,
                                   g.prefix.hostId, g.prefix.appId, g.prefix.instanceId, g.objectId);
                    int32_t size = 0;
                    ok = COMMENDSrw_addGap(generator, &size, &g, a->writerKey, &gapStart, &owedFrom,
                                           METHOD_NAME, a->worker);
                    if (ok) {
                        COMMENDSrw_countGap(rw, reader, size);
                        COMMENDSrWriterServiceMatchedStats_updateLocatorFromRemoteReader(
                            a->service, a->readerRO, size, COMMEND_SRW_STATS_GAP, a->worker);
                    }
                }
                if (ok) {
                    ++rw->heartbeatCount;
                    COMMENDSrw_log(QAVLog_LEVEL_PERIODIC, METHOD_NAME, &COMMEND_SRW_RESPONSE_HEARTBEAT_sxXXXX,
                                   METHOD_NAME, a->writerKey, (unsigned)rw->firstAvailableSn.high,
                                   rw->firstAvailableSn.low, (unsigned)rw->lastAvailableSn.high,
                                   rw->lastAvailableSn.low);
                    COMMENDSrw_addHeartbeat(generator, rw, MIG_HEARTBEAT_FLAG_FINAL, &g, a->writerKey,
                                            &rw->firstAvailableSn, &rw->lastAvailableSn, &rw->firstVirtualSn,
                                            &rw->lastVirtualSn, METHOD_NAME, a->worker);
                }
                if (!MIGGenerator_finishMessage(generator, a->worker)) {
                    COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "finishMessage");
                }
            }
        }
        memset(set, 0, sizeof(*set));
        set->base = owedFrom;
        return true;
    }
    const REDASequenceNumber nothing = {0, 0};
    const bool positive = !a->readerRO->disablePositiveAcks;
    if (!positive && REDASequenceNumber_compare(&rw->lastAvailableSn, &nothing) == 0) {
        return false;
    }
    if (positive) {
        reader->pastJoinSn = 0;
    } else {
        reader->pastJoinSn = 1;
        reader->lateJoinerEndTime = COMMENDSrw_later(a->now, rw->sampleKeepDuration);
    }
    reader->lateJoiner = 1;
    if (!rw->lateJoinerEventScheduled) {
        const QAVClockTime time = COMMENDSrw_later(a->now, rw->currentLateJoinerHeartbeatPeriod);
        if (COMMENDSrw_postEvent(a->service, &a->service->sendLateJoinerHeartbeatEventListener, &time,
                                 &rw->writerWR, rw->heartbeatEpoch, true, "event late joiner heartbeat",
                                 METHOD_NAME)) {
            rw->lateJoinerEventScheduled = 1;
        }
    }
    return false;
}

// ---- an ACKNACK: the steps of COMMENDSrw_onAck ----

// The body of the submessage the interpreter is on.
MIGSubmessageBody COMMENDSrw_bodyOf(const MIGInterpreterContext *context) {
    return MIGSubmessageBody{(uint8_t)context->submessageId, context->submessageFlags, context->extraFlags,
                             context->inlineQosOffset,       context->readerId,        context->writerId,
                             context->bodyPosition,          context->remainingLength};
}

// Reads the ACKNACK into *set (the reader's state as sent). False when it cannot be read or
// repeats a count already taken (from a peer that counts).
bool COMMENDSrw_readAck(COMMENDSrwAckContext *a, MIGSequenceNumberSet *set) {
    MIGInterpreterContext *context = a->context;
    if (!a->ackRead) {
        COMMENDSrw_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "deserialize ACK");
        return false;
    }
    const MIGAckSubmessage &ack = a->ack;
    if (context->sourceProtocolVersion > 0x0100) {
        if (!COMMENDSrw_isNewerCount(a->reader->lastAckNackCount, ack.count)) {
            return false;
        }
        a->reader->lastAckNackCount = ack.count;
    }
    *set = ack.readerSnState;
    const MIGGuid &g = a->key.remoteReaderGuid;
    COMMENDSrw_log(QAVLog_LEVEL_PERIODIC, METHOD_NAME, &COMMEND_SRW_ACK_RECEIVED_sxxxxxXXd, METHOD_NAME,
                   a->writerKey, g.prefix.hostId, g.prefix.appId, g.prefix.instanceId, g.objectId,
                   (unsigned)set->base.high, set->base.low, (int)set->numBits);
    return true;
}

// The reader was heard from: its retries start again, and the HEARTBEATs it has not answered are
// counted from here.
void COMMENDSrw_noteHeard(COMMENDSrwAckContext *a) {
    COMMENDSrwRemoteReaderRW *reader = a->reader;
    reader->heartbeatRetries = 0;
    reader->lastHeardTime = a->now;
    reader->lastRetryTime = a->now;
    reader->heartbeatsWhenHeard = reader->stats->counters.sentHeartbeatCount.total;
}

// A reader in a NEW phase, or given up, heard from (COMMEND_SRW_READER_PHASE_*): what it sent
// counts as its state only as the answer to a HEARTBEAT sent after it first showed it knows the
// writer. Before that, the reader is NEW_HEARD (a given-up one active again), and the heartbeat
// event is brought forward to ask it now. True when the submessage is to be taken as the reader's
// state; false when it only showed that the reader knows the writer.
bool COMMENDSrw_takeAsAnswer(COMMENDSrwAckContext *a) {
    COMMENDSrwRemoteReaderRW *reader = a->reader;
    COMMENDSrwWriterRW *rw = a->rw;
    if (a->readerRO->disablePositiveAcks ||
        (reader->phase != COMMEND_SRW_READER_PHASE_GIVEN_UP && !COMMENDSrw_isNew(reader))) {
        return true;
    }
    COMMENDSrw_noteHeard(a);
    if (reader->phase == COMMEND_SRW_READER_PHASE_NEW_ASKED) {
        COMMENDSrw_setPhase(rw, reader, COMMEND_SRW_READER_PHASE_IN_STEP);
        return true;
    }
    if (reader->phase == COMMEND_SRW_READER_PHASE_GIVEN_UP) {
        COMMENDSrw_activate(a, COMMENDSrw_sign(reader->firstUnackedSn, rw->lowestUnackedSn));
    }
    if (reader->phase != COMMEND_SRW_READER_PHASE_NEW_HEARD) {
        COMMENDSrw_setPhase(rw, reader, COMMEND_SRW_READER_PHASE_NEW_HEARD);
        // An event that cannot be posted (logged) leaves the new-reader period to ask.
        COMMENDSrw_bringHeartbeatEventForward(a->service, rw, &a->now, a->now, METHOD_NAME);
    }
    return false;
}

// A reader is heard from unless the writer skips an ACK that repeats its state; one that fell
// behind what it had acknowledged is dealt with (COMMENDSrw_readerFellBack). *heard as told;
// returns whether a response HEARTBEAT went out.
bool COMMENDSrw_hearReader(COMMENDSrwAckContext *a, MIGSequenceNumberSet *set, bool *heard) {
    const bool unchanged =
        a->ro->skipUnchangedAck && COMMENDSrw_sign(set->base, a->reader->firstUnackedSn) == 0 &&
        REDASequenceNumber_compare(&a->reader->firstUnackedSn, &a->rw->lastAvailableSn) <= 0;
    *heard = false;
    // Any ACKNACK shows the reader answers, also one that repeats its state.
    COMMENDSrw_noteHeard(a);
    if (unchanged) {
        return false;
    }
    *heard = true;
    if (COMMENDSrw_sign(set->base, a->reader->firstUnackedSn) < 0) {
        return COMMENDSrw_readerFellBack(a, set);
    }
    return false;
}

// The writer's lowest unacknowledged number recomputed over all readers, the reader's own
// claim released meanwhile. False (logged) on failure.
bool COMMENDSrw_updateLowestByAll(COMMENDSrwAckContext *a) {
    COMMENDSrWriterService *service = a->service;
    COMMENDSrwWriterRW *rw = a->rw;
    if (!a->withReaderReleased([&] {
            return COMMENDSrWriterService_updateLowestUnackedSnByAll(service, rw, a->ro, a->writerKey,
                                                                     a->worker);
        })) {
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "updateLowestUnackedSnByAll");
        return false;
    }
    return true;
}

// Counts that went wrong, or a lowest number marked stale, are recomputed before the ACK moves
// them.
bool COMMENDSrw_refreshLowestUnacked(COMMENDSrwAckContext *a) {
    COMMENDSrwWriterRW *rw = a->rw;
    if (!rw->lowestUnackedSnDirty && rw->readersAtLowestUnackedCount >= 0 &&
        rw->readersBehindLowestUnackedCount >= 0) {
        return true;
    }
    if (!COMMENDSrw_updateLowestByAll(a)) {
        return false;
    }
    rw->lowestUnackedSnDirty = 0;
    return true;
}

// The reader's first unacknowledged number moves to the acknowledged base, at most one past the
// writer's last; past its join number, the reader no longer waits for it.
void COMMENDSrw_moveFirstUnacked(COMMENDSrwAckContext *a, const REDASequenceNumber *base) {
    COMMENDSrwRemoteReaderRW *reader = a->reader;
    REDASequenceNumber first = *base;
    REDASequenceNumber end = a->rw->lastAvailableSn;
    REDASequenceNumber_plusplus(&end);
    if (REDASequenceNumber_compare(&first, &end) > 0) {
        first = end;
    }
    COMMENDSrw_setFirstUnackedSn(reader, &first);
    if (!reader->pastJoinSn && REDASequenceNumber_compare(&reader->joinSn, &reader->firstUnackedSn) < 0) {
        reader->joinSn = COMMEND_SRW_SN_UNSET;
        reader->pastJoinSn = 1;
    }
}

// The sole active reader: it alone is behind or at the lowest number, and the lowest follows it.
bool COMMENDSrw_recountSoleReader(COMMENDSrwAckContext *a, int q, int32_t *behind, int32_t *at) {
    COMMENDSrwWriterRW *rw = a->rw;
    if (rw->nonPositiveAckReaderCount != 1 && *behind + *at != 1) {
        COMMENDSrw_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &QAVLOG_ANY_FAILURE_s,
                       "ACK ignored: number of active RR is 1, but sum of RR at-or-behind is not 1");
        return false;
    }
    if (q >= 0) {
        if (q > 0) {
            const REDASequenceNumber lowest = a->reader->firstUnackedSn;
            rw->stats->lowestUnackedReaderGuid = a->key.remoteReaderGuid;
            COMMENDSrw_commitLowestUnackedSn(rw, a->ro, &lowest, 0, 1, true, a->worker);
        }
        *behind = 0;
        *at = 1;
    } else {
        *behind = 1;
        *at = 0;
    }
    return true;
}

// One of several active readers moved from p to q (signs against the lowest number): it leaves
// the count it was in and joins the one it is in now.
bool COMMENDSrw_recountOneOfMany(COMMENDSrwAckContext *a, int p, int q, int32_t *behind, int32_t *at) {
    const int32_t all = a->rw->activeReaderCount;
    const int32_t np = a->rw->nonPositiveAckReaderCount;
    if (p < 0) {
        if (np != all && *behind == 0) {
            COMMENDSrw_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &QAVLOG_ANY_FAILURE_s,
                           "ACK ignored: number of active RR is > 1, but sum of RR behind is 0");
            return false;
        }
        if (q > 0) {
            --*behind;
        } else if (q == 0) {
            --*behind;
            ++*at;
        }
    } else if (p == 0) {
        if (np != all && *at == 0) {
            COMMENDSrw_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &QAVLOG_ANY_FAILURE_s,
                           "ACK ignored: number of active RR is > 1, but sum of RR at is 0");
            return false;
        }
        if (q > 0) {
            --*at;
        } else if (q < 0) {
            --*at;
            ++*behind;
        }
    } else if (q < 0) {
        ++*behind;
    } else if (q == 0) {
        ++*at;
    }
    return true;
}

// The writer's counts of active readers behind and at its lowest unacknowledged number follow
// the reader's move; with none left at or behind it, the lowest number is searched again.
// False: the ACK is ignored.
bool COMMENDSrw_recountReaders(COMMENDSrwAckContext *a, int p, int q) {
    COMMENDSrwWriterRW *rw = a->rw;
    int32_t behind = rw->readersBehindLowestUnackedCount;
    int32_t at = rw->readersAtLowestUnackedCount;
    const bool counted = rw->activeReaderCount == 1 ? COMMENDSrw_recountSoleReader(a, q, &behind, &at)
                                                    : COMMENDSrw_recountOneOfMany(a, p, q, &behind, &at);
    if (!counted) {
        return false;
    }
    rw->readersBehindLowestUnackedCount = behind;
    rw->readersAtLowestUnackedCount = at;
    if (behind == 0 && at == 0) {
        return COMMENDSrw_updateLowestByAll(a);
    }
    return true;
}

// The positive part: the reader's first unacknowledged number, and through it the writer's
// lowest. False: the ACK ends here.
bool COMMENDSrw_applyPositivePart(COMMENDSrwAckContext *a, const MIGSequenceNumberSet *set, bool heard) {
    COMMENDSrwWriterRW *rw = a->rw;
    if (a->readerRO->disablePositiveAcks) {
        COMMENDSrw_setFirstUnackedSn(a->reader, &set->base);
        return true;
    }
    const int p = COMMENDSrw_sign(a->reader->firstUnackedSn, rw->lowestUnackedSn);
    COMMENDSrw_moveFirstUnacked(a, &set->base);
    if (REDASequenceNumber_compare(&a->reader->firstUnackedSn, &rw->lastAvailableSn) > 0) {
        a->reader->followUpDelay = QAVClockTime_ZERO;  // caught up: no longer being repaired
    }
    const int q = COMMENDSrw_sign(a->reader->firstUnackedSn, rw->lowestUnackedSn);
    if (heard) {
        COMMENDSrw_activate(a, p);
    }
    if (rw->activeReaderCount == 0) {
        return false;
    }
    if (q >= 0) {
        a->reader->repairPending = 0;
    }
    return COMMENDSrw_recountReaders(a, p, q);
}

// The last number sent to the readers: the one before the first held, else the last written.
REDASequenceNumber COMMENDSrw_lastSent(const COMMENDSrwWriterRW *rw) {
    if (!COMMENDSrw_holding(rw)) {
        return rw->lastAvailableSn;
    }
    REDASequenceNumber last = rw->heldFromSn;
    REDASequenceNumber_minusminus(&last);
    return last;
}

// What the reader's request tells of its gaps: lacked (NULL: none) is the highest number sent to
// it that it asked for; asking for a held sample, which it learned of from a HEARTBEAT, shows no
// loss. The reader lacks a sample sent to it until it acknowledges the last it asked for: a reader
// that lost a sample keeps only so many of those after it, and the writer holds back what lies
// past its pacing window (COMMENDSrw_holdsBack) only while some reader is in that state.
void COMMENDSrw_weighLacking(COMMENDSrwAckContext *a, const REDASequenceNumber *lacked) {
    COMMENDSrwRemoteReaderRW *reader = a->reader;
    if (lacked != nullptr && COMMENDSrw_sign(*lacked, reader->lackedSn) > 0) {
        reader->lackedSn = *lacked;
    }
    if (reader->phase != COMMEND_SRW_READER_PHASE_IN_STEP && reader->phase != COMMEND_SRW_READER_PHASE_LACKING) {
        return;  // a new reader's requests are weighed once it answered; a given-up one holds nothing
    }
    const REDASequenceNumber none = {0, 0};
    const bool lacking = !a->readerRO->disablePositiveAcks &&
                         (reader->state & COMMEND_SRW_READER_STATE_ACTIVE) != 0 &&
                         COMMENDSrw_sign(reader->lackedSn, none) != 0 &&
                         COMMENDSrw_sign(reader->firstUnackedSn, reader->lackedSn) <= 0;
    COMMENDSrw_setPhase(a->rw, reader,
                        lacking ? COMMEND_SRW_READER_PHASE_LACKING : COMMEND_SRW_READER_PHASE_IN_STEP);
}

// An ACKNACK's part in COMMENDSrw_weighLacking: the highest number sent that its set asks for.
void COMMENDSrw_weighAckLacking(COMMENDSrwAckContext *a, const MIGSequenceNumberSet *set) {
    MIGSequenceNumberSet sent;
    MIGSequenceNumberSet_copy(&sent, set, set->numBits);
    const REDASequenceNumber lastSent = COMMENDSrw_lastSent(a->rw);
    MIGSequenceNumberSet_truncateAt(&sent, &lastSent);
    REDASequenceNumber lacked;
    const bool asks = MIGSequenceNumberSet_findLast(&sent, &lacked, 1) != 0;
    COMMENDSrw_weighLacking(a, asks ? &lacked : nullptr);
}

void COMMENDSrw_countAck(COMMENDSrwAckContext *a, int32_t octets) {
    COMMENDSrwCounter_add(&a->rw->stats->counters.receivedAckCount, 1);
    COMMENDSrwCounter_add(&a->rw->stats->counters.receivedAckBytes, octets);
    COMMENDSrwCounter_add(&a->reader->stats->counters.receivedAckCount, 1);
    COMMENDSrwCounter_add(&a->reader->stats->counters.receivedAckBytes, octets);
}

// The numbers of the set (bits set) are collected in the reader's record or its groups' and
// answered.
void COMMENDSrw_requestRepair(COMMENDSrwAckContext *a, MIGSequenceNumberSet *set,
                              bool responseHeartbeatSent) {
    REDASequenceNumber f;
    MIGSequenceNumberSet_findFirst(set, &f, 1);
    a->reader->lastRepairFirstSn = f;
    MIGSequenceNumberSet_truncateAt(set, &a->rw->lastAvailableSn);
    if (a->readerRO->multicastGroupCount == 0) {
        a->reader->state |= COMMEND_SRW_READER_STATE_HEARTBEAT_REQUESTED;
        COMMENDSrw_collectNack(&a->reader->nackedSnSet, set);
    } else if (!COMMENDSrw_collectInGroups(a, set)) {
        return;
    }
    COMMENDSrw_respondToNack(a, responseHeartbeatSent);
}

// Samples a synchronous writer held back (srw_write.cpp) that the reader's pacing window now
// takes, counted from its first unacknowledged number: added to the set as asked for (the set
// grows to hold them, within its 256 numbers), and the writer holds what is left. The reader has
// none of them, so each goes out once, in order, in the answer to this acknowledgement, which
// closes with a HEARTBEAT asking for the next. True when any was added.
bool COMMENDSrw_releaseHeld(COMMENDSrwAckContext *a, MIGSequenceNumberSet *set) {
    COMMENDSrwWriterRW *rw = a->rw;
    if (a->ro->tokenBucket != nullptr || a->readerRO->disablePositiveAcks || !COMMENDSrw_holding(rw)) {
        return false;
    }
    const COMMENDWriterPacingMarks marks = COMMENDWriterPacing_marks(rw->maxBytesPerNackResponse);
    const int64_t window = COMMENDWriterPacing_window(marks, rw->pacingMean16);
    const int64_t base = REDASequenceNumber_toInt64(&set->base);
    int64_t from = REDASequenceNumber_toInt64(&rw->heldFromSn);
    if (from < base) {
        // Acknowledged without being sent: that reader had them from elsewhere (a multicast
        // repair to another), and nothing below its base is sent to it again.
        from = base;
    }
    int64_t last = REDASequenceNumber_toInt64(&rw->lastAvailableSn);
    const int64_t firstUnacked = REDASequenceNumber_toInt64(&a->reader->firstUnackedSn);
    if (window < INT64_MAX - firstUnacked) {
        last = std::min(last, firstUnacked + window - 1);
    }
    last = std::min(last, base + MIG_SEQUENCE_NUMBER_SET_BITS_MAX - 1);
    if (from > last) {
        return false;
    }
    const int32_t numBits = (int32_t)(last - base + 1);
    if (set->numBits < numBits) {
        MIGSequenceNumberSet_copy(set, set, numBits);  // the new bits clear
    }
    REDASequenceNumber first;
    REDASequenceNumber end;
    REDASequenceNumber_fromInt64(&first, from);
    REDASequenceNumber_fromInt64(&end, last);
    MIGSequenceNumberSet_setRange(set, &first, &end, 1);
    return true;
}

// The negative part: counted, what the last response resent taken out, collected in the reader's
// record or its groups', and answered.
void COMMENDSrw_applyNegativePart(COMMENDSrwAckContext *a, MIGSequenceNumberSet *set, int32_t n,
                                  int32_t octets, bool responseHeartbeatSent) {
    COMMENDSrwWriterRW *rw = a->rw;
    if (n > 0 && !COMMENDSrw_growKeepDuration(a)) {
        return;
    }
    COMMENDSrwCounter_add(&rw->stats->counters.receivedNackCount, 1);
    COMMENDSrwCounter_add(&rw->stats->counters.receivedNackBytes, octets);
    COMMENDSrwCounter_add(&a->reader->stats->counters.receivedNackCount, 1);
    COMMENDSrwCounter_add(&a->reader->stats->counters.receivedNackBytes, octets);
    if (REDASequenceNumber_compare(&a->reader->firstUnackedSn, &rw->lastAvailableSn) <= 0) {
        // A follow-up that cannot be posted (logged) leaves the periodic HEARTBEAT: the request
        // is answered all the same.
        COMMENDSrw_startFollowUp(a->service, rw, a->reader, &a->now, METHOD_NAME);
    }
    if (COMMENDSrw_suppressResent(rw, a->reader, set, &a->now)) {
        COMMENDSrw_log(QAVLog_LEVEL_PERIODIC, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "nack suppressed");
        return;
    }
    COMMENDSrw_requestRepair(a, set, responseHeartbeatSent);
}

void COMMENDSrw_lastSentToReader(COMMENDSrwAckContext *a, REDASequenceNumber *m, REDASequenceNumber *v);

// A pure acknowledgement that leaves samples open which were sent to the reader: it asks for
// nothing because it does not know of them (they, and the HEARTBEAT that announced them, were lost
// on the way, often together at the end of a burst). It is asked again soon, as a reader being
// repaired, not a heartbeat period later. Samples an asynchronous writer has not sent yet bring
// their own HEARTBEAT.
void COMMENDSrw_followUpOpenSamples(COMMENDSrwAckContext *a) {
    COMMENDSrwWriterRW *rw = a->rw;
    if (a->reader == nullptr || a->readerRO->disablePositiveAcks ||
        REDASequenceNumber_compare(&a->reader->firstUnackedSn, &rw->lastAvailableSn) > 0) {
        return;
    }
    if (a->ro->tokenBucket != nullptr) {
        REDASequenceNumber sent = {0, 0};
        REDASequenceNumber sentVirtual = {0, 0};
        COMMENDSrw_lastSentToReader(a, &sent, &sentVirtual);
        if (REDASequenceNumber_compare(&a->reader->firstUnackedSn, &sent) > 0) {
            return;
        }
    }
    // A follow-up that cannot be posted (logged) leaves the periodic HEARTBEAT.
    COMMENDSrw_startFollowUp(a->service, rw, a->reader, &a->now, METHOD_NAME);
}

void COMMENDSrw_onAck(COMMENDSrwAckContext *a) {
    MIGSequenceNumberSet set;
    if (!COMMENDSrw_readAck(a, &set)) {
        return;
    }
    if (!COMMENDSrw_takeAsAnswer(a)) {
        COMMENDSrw_countAck(a, a->context->remainingLength + 12);
        return;
    }
    // How soon the reader answered: taken now, as a response may send a HEARTBEAT, and noted
    // once the request was weighed against the resends before it.
    const QAVClockTime &lastHeartbeat = a->reader->lastHeartbeatTime;
    const QAVClockTime answer = (lastHeartbeat.sec == 0 && lastHeartbeat.frac == 0) ||
                                        QAVClockTime_compare(&a->now, &lastHeartbeat) < 0
                                    ? QAVClockTime_ZERO
                                    : COMMENDSrw_elapsedSince(&a->now, &lastHeartbeat);
    bool heard = false;
    const bool responseHeartbeatSent = COMMENDSrw_hearReader(a, &set, &heard);
    if (!COMMENDSrw_refreshLowestUnacked(a)) {
        return;
    }
    const int32_t n = set.numBits;
    if (!COMMENDSrw_applyPositivePart(a, &set, heard)) {
        return;
    }
    COMMENDSrw_weighAckLacking(a, &set);
    const int32_t octets = a->context->remainingLength + 12;
    const bool pure = (a->context->submessageFlags & MIG_ACK_FLAG_FINAL) != 0 && n == 0;
    const bool released = COMMENDSrw_releaseHeld(a, &set);
    if (pure) {
        COMMENDSrw_countAck(a, octets);  // a pure acknowledgement
        if (released) {
            COMMENDSrw_requestRepair(a, &set, responseHeartbeatSent);
        }
        COMMENDSrw_followUpOpenSamples(a);
    } else {
        COMMENDSrw_applyNegativePart(a, &set, n, octets, responseHeartbeatSent);
    }
    if (a->reader != nullptr) {
        COMMENDSrw_noteAnswerTime(a->reader, answer);
    }
}

// Reads an ACKNACK before any record is claimed: it reads the received message alone, into the
// context, so the writer's area (which the writing thread waits for) is not held meanwhile. Its
// failure is logged where the ACKNACK is handled, as before, not for one that is not.
void COMMENDSrw_readAckAhead(COMMENDSrwAckContext *a) {
    const int32_t id = a->context->submessageId;
    if (id != MIG_SUBMESSAGE_ID_ACK && id != MIG_SUBMESSAGE_ID_ACK_BATCH &&
        id != MIG_SUBMESSAGE_ID_ACK_SESSION) {
        return;
    }
    const MIGSubmessageBody body = COMMENDSrw_bodyOf(a->context);
    a->ackRead = MIGAckSubmessage_deserialize(&a->ack, &body) != 0;
}

// ---- a NACK_FRAG: the steps of COMMENDSrw_onNackFrag ----

// What the steps of one NACK_FRAG share.
struct COMMENDSrwNackFrag {
    REDASequenceNumber sn;     // the sample whose fragments are asked for
    MIGFragmentNumberSet set;  // set bits: the fragment indexes (from 0) asked for
    int32_t index;             // the writer's descriptor of the reader's encapsulation
    MIGGeneratorSample *sample;
    int32_t found;
    REDASequenceNumber reported;  // what the history reports after sn
    uint32_t serializedMask;
};

bool COMMENDSrw_canRepairFragments(const COMMENDSrwAckContext *a) {
    if (!a->ro->fragmenting || a->rw->fragmentRepairJobGroup == nullptr || a->ro->fragmentSize <= 0) {
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s,
                       "send repair fragments. Not supported by this writer.");
        return false;
    }
    return true;
}

// Reads the NACK_FRAG into the number and the fragment indexes asked for. False when it cannot
// be read, repeats a count already taken or names fragment number 0.
bool COMMENDSrw_readNackFrag(COMMENDSrwAckContext *a, COMMENDSrwNackFrag *f) {
    const MIGSubmessageBody body = COMMENDSrw_bodyOf(a->context);
    MIGNackFragSubmessage nackFrag;
    memset(&nackFrag, 0, sizeof(nackFrag));
    if (!MIGNackFragSubmessage_deserialize(&nackFrag, &body)) {
        COMMENDSrw_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "deserialize NACK_FRAG");
        return false;
    }
    if (!COMMENDSrw_isNewerCount(a->reader->lastNackFragCount, nackFrag.count)) {
        return false;
    }
    a->reader->lastNackFragCount = nackFrag.count;
    f->sn = nackFrag.writerSn;
    f->set = nackFrag.fragmentNumberState;
    if (!a->readerRO->legacyFragmentNumbering) {
        if (f->set.base.low == 0) {
            COMMENDSrw_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "fragment number 0");
            return false;
        }
        --f->set.base.low;  // fragment numbers count from 1, indexes from 0
    }
    return true;
}

// Asks the history for the sample. False (logged) when the request fails.
bool COMMENDSrw_requestFragmentedSample(COMMENDSrwAckContext *a, COMMENDSrwNackFrag *f) {
    COMMENDSrwWriterRW *rw = a->rw;
    COMMENDWriterSampleListener *listener = rw->sampleListener;
    REDASequenceNumber reportedVirtual = {0, 0};
    if (!listener->onDataRequest(listener, &f->sample, &f->found, &rw->firstAvailableSn, &f->reported,
                                 &rw->firstVirtualSn, &reportedVirtual, nullptr, &a->ro->writerHandle, &f->sn,
                                 COMMEND_FILTER_INDEX_NONE, nullptr, &a->now, a->worker)) {
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "request data");
        return false;
    }
    return true;
}

// The next run of fragment indexes asked for, from the set's *i-th bit on: [*first, *last].
// False when no set bit is left.
bool COMMENDSrw_nextFragmentRun(const MIGFragmentNumberSet *set, int32_t *i, uint32_t *first,
                                uint32_t *last) {
    while (*i < set->numBits) {
        const REDASequenceNumber at = {0, set->base.low + (uint32_t)*i};
        int bit = 0;
        if (!MIGSequenceNumberSet_getBit(set, &bit, &at) || bit == 0) {
            ++*i;
            continue;
        }
        int32_t j = *i;
        for (;;) {
            const REDASequenceNumber following = {0, set->base.low + (uint32_t)(j + 1)};
            int next = 0;
            if (j + 1 >= set->numBits || !MIGSequenceNumberSet_getBit(set, &next, &following) || next == 0) {
                break;
            }
            ++j;
        }
        *first = set->base.low + (uint32_t)*i;
        *last = set->base.low + (uint32_t)j;
        *i = j + 1;
        return true;
    }
    return false;
}

// Schedules the repair job on the agent of the reader's d-th unicast destination. A destination
// without an agent or an encapsulation is passed over; false when the job cannot be scheduled.
bool COMMENDSrw_scheduleFragmentRepairOn(COMMENDSrwAckContext *a, const COMMENDSrwNackFrag *f,
                                         QAVEventJobDispatcherDefinedJob *job, int32_t d) {
    const COMMENDSrwWriterRO *ro = a->ro;
    REDACursor *locatorCursor = nullptr;
    COMMENDCursorGuard guard;
    locatorCursor =
        COMMENDSrw_startCursor(guard, a->service->writerLocatorCursorPerWorker[0],
                               COMMEND_SRW_WRITER_LOCATOR_TABLE_NAME, false, METHOD_NAME, a->worker);
    if (locatorCursor == nullptr ||
        !REDACursor_gotoWeakReference(locatorCursor, nullptr, &a->readerRO->unicastLocatorRecord[d])) {
        return true;
    }
    COMMENDSrwWriterLocatorRW *locator =
        static_cast<COMMENDSrwWriterLocatorRW *>(REDACursor_modifyReadWriteArea(locatorCursor));
    if (locator == nullptr) {
        return true;
    }
    const int32_t locatorIndex = locator->designatedEncapsulationId == COMMEND_SRW_ENCAPSULATION_NONE
                                     ? f->index
                                     : COMMENDSrw_descriptorIndex(ro, locator->designatedEncapsulationId,
                                                                  &locator->encapsulationIndexCache);
    QAVEventJobDispatcherAgent *agent = locator->jobAgent;
    REDACursor_finishReadWriteArea(locatorCursor);
    if (agent == nullptr || locatorIndex < 0) {
        return true;
    }
    COMMENDSrwJobParameter parameter;
    memset(&parameter, 0, sizeof(parameter));
    parameter.readerWR = a->readerWR;
    parameter.nextFragment = 1;
    parameter.encapsulationIndex = locatorIndex;
    unsigned char storage[QAVEventJobDispatcher_KEY_SIZE];
    memset(storage, 0, sizeof(storage));
    memcpy(storage, &parameter, sizeof(parameter));
    int32_t scheduled = 0;
    if (!QAVEventJobDispatcher_scheduleJob(a->service->facade->jobDispatcher, &scheduled, agent, job, 0,
                                           nullptr, storage, a->worker) &&
        scheduled != QAVEventJobDispatcher_RESULT_EXISTS) {
        COMMENDSrw_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &QAVLOG_ANY_FAILURE_s,
                       "schedule job. Increase outstanding_asynchronous_sample_allocation.");
        return false;
    }
    return true;
}

// One repair job for the fragments [firstIndex, lastIndex] (cut at the sample's last), keyed by
// number and run, on every destination's agent. False: no further run is scheduled.
bool COMMENDSrw_scheduleFragmentRun(COMMENDSrwAckContext *a, const COMMENDSrwNackFrag *f, uint32_t fragments,
                                    const QAVEventJobDispatcherPriority *priority, uint32_t firstIndex,
                                    uint32_t lastIndex) {
    COMMENDFacade *facade = a->service->facade;
    COMMENDSrwFragmentJobKey jobKey;
    memset(&jobKey, 0, sizeof(jobKey));
    jobKey.high = f->sn.high;
    jobKey.low = f->sn.low;
    jobKey.firstFragment = firstIndex;
    jobKey.lastFragment = lastIndex < fragments ? lastIndex : fragments - 1;
    jobKey.readerWR = a->readerWR;
    unsigned char key[QAVEventJobDispatcher_KEY_SIZE];
    memset(key, 0, sizeof(key));
    memcpy(key, &jobKey, sizeof(jobKey));
    const int32_t size = (int32_t)(jobKey.lastFragment - jobKey.firstFragment + 1) * a->ro->fragmentSize;
    int32_t status = 0;
    QAVEventJobDispatcherDefinedJob *job =
        QAVEventJobDispatcher_defineJob(facade->jobDispatcher, &status, a->rw->fragmentRepairJobGroup,
                                        priority, size, nullptr, key, a->worker);
    if (job == nullptr) {
        COMMENDSrw_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &QAVLOG_ANY_FAILURE_s,
                       "define repair job. Increase outstanding_asynchronous_sample_allocation.");
        return false;
    }
    if (status == QAVEventJobDispatcher_RESULT_EXISTS) {
        // An equal repair is pending already.
        if (!QAVEventJobDispatcher_finalizeJob(facade->jobDispatcher, job, a->worker)) {
            COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "finalize job");
        }
        return false;
    }
    COMMENDSrw_log(QAVLog_LEVEL_PERIODIC, METHOD_NAME, &COMMEND_SRW_FRAGMENT_REPAIR_JOB_sxXXdd, METHOD_NAME,
                   a->writerKey, (unsigned)f->sn.high, f->sn.low, (int)jobKey.firstFragment,
                   (int)jobKey.lastFragment);
    bool goOn = true;
    for (int32_t d = 0; d < a->readerRO->unicastDestinationCount; ++d) {
        if (!COMMENDSrw_scheduleFragmentRepairOn(a, f, job, d)) {
            goOn = false;  // the other destinations still get the job
        }
    }
    if (!QAVEventJobDispatcher_finalizeJob(facade->jobDispatcher, job, a->worker)) {
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "finalize job");
        goOn = false;
    }
    return goOn;
}

// A held sample: one repair job per run of fragments asked for, up to its last fragment.
void COMMENDSrw_scheduleFragmentRepairs(COMMENDSrwAckContext *a, const COMMENDSrwNackFrag *f) {
    const COMMENDSrwWriterRO *ro = a->ro;
    const uint32_t fragments =
        ((uint32_t)COMMENDSrw_payloadLength(ro, f->sample, f->index) + (uint32_t)ro->fragmentSize - 1) /
        (uint32_t)ro->fragmentSize;
    const QAVEventJobDispatcherPriority priority = {f->sample->expiryTime.sec, f->sample->expiryTime.frac};
    int32_t i = 0;
    uint32_t firstIndex = 0;
    uint32_t lastIndex = 0;
    while (COMMENDSrw_nextFragmentRun(&f->set, &i, &firstIndex, &lastIndex)) {
        if (firstIndex >= fragments) {
            break;  // past the sample's last fragment
        }
        if (!COMMENDSrw_scheduleFragmentRun(a, f, fragments, &priority, firstIndex, lastIndex)) {
            break;
        }
    }
}

// The highest numbers sent to the reader's locators (its multicast one when it has one):
// *m plain, *v virtual.
void COMMENDSrw_lastSentToReader(COMMENDSrwAckContext *a, REDASequenceNumber *m, REDASequenceNumber *v) {
    COMMENDCursorGuard guard;
    REDACursor *locatorCursor =
        COMMENDSrw_startCursor(guard, a->service->writerLocatorCursorPerWorker[0],
                               COMMEND_SRW_WRITER_LOCATOR_TABLE_NAME, false, METHOD_NAME, a->worker);
    const bool multicast = a->readerRO->multicastDestinationCount > 0;
    const REDAWeakReference *records =
        multicast ? a->readerRO->multicastLocatorRecord : a->readerRO->unicastLocatorRecord;
    const int32_t count = multicast ? 1 : a->readerRO->unicastDestinationCount;
    for (int32_t i = 0; locatorCursor != nullptr && i < count; ++i) {
        COMMENDSrwWriterLocatorRW locator;
        if (REDACursor_gotoWeakReference(locatorCursor, nullptr, &records[i]) &&
            REDACursor_copyReadWriteArea(locatorCursor, nullptr, &locator, (int32_t)sizeof(locator), 0, 0)) {
            if (REDASequenceNumber_compare(&locator.lastSentSn, m) > 0) {
                *m = locator.lastSentSn;
            }
            if (REDASequenceNumber_compare(&locator.lastSentVirtualSn, v) > 0) {
                *v = locator.lastSentVirtualSn;
            }
        }
    }
}

// A sample the history does not hold: a GAP over it and what follows up to the next sample
// held, and a HEARTBEAT up to what was sent, to the reader's unicast destinations.
void COMMENDSrw_gapUnheldSample(COMMENDSrwAckContext *a, const COMMENDSrwNackFrag *f) {
    COMMENDSrwWriterRW *rw = a->rw;
    REDASequenceNumber m = {0, 0};
    REDASequenceNumber v = {0, 0};
    COMMENDSrw_lastSentToReader(a, &m, &v);
    const REDASequenceNumber &s = f->sn;
    REDASequenceNumber end = f->reported;
    REDASequenceNumber afterS = s;
    REDASequenceNumber_plusplus(&afterS);
    if (REDASequenceNumber_compare(&end, &afterS) < 0) {
        end = afterS;  // at least the number asked for
    }
    if (a->readerRO->unicastDestinationCount == 0) {
        return;
    }
    MIGGenerator *generator = a->service->facade->generator;
    const MIGGuid &g = a->key.remoteReaderGuid;
    if (!MIGGenerator_beginMessage(generator, MIG_GENERATOR_BYTE_ORDER_DEFAULT, nullptr,
                                   a->readerRO->unicastDestination, a->readerRO->unicastDestinationCount,
                                   rw->transportPriority, a->worker)) {
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "beginMessage");
        return;
    }
    COMMENDSrw_log(QAVLog_LEVEL_PERIODIC, METHOD_NAME, &COMMEND_SRW_FRAGMENT_GAP_sxXXXX, METHOD_NAME,
                   a->writerKey, (unsigned)s.high, s.low, (unsigned)end.high, end.low);
    int32_t size = 0;
    if (COMMENDSrw_addGap(generator, &size, &g, a->writerKey, &s, &end, METHOD_NAME, a->worker)) {
        COMMENDSrw_countGap(rw, a->reader, size);
        ++rw->heartbeatCount;
        COMMENDSrw_log(QAVLog_LEVEL_PERIODIC, METHOD_NAME, &COMMEND_SRW_FRAGMENT_RESPONSE_HEARTBEAT_sxXXXX,
                       METHOD_NAME, a->writerKey, (unsigned)rw->firstAvailableSn.high,
                       rw->firstAvailableSn.low, (unsigned)m.high, m.low);
        if (COMMENDSrw_addHeartbeat(generator, rw, 0, &g, a->writerKey, &rw->firstAvailableSn, &m,
                                    &rw->firstVirtualSn, &v, METHOD_NAME, a->worker)) {
            a->reader->lastHeartbeatTime = a->now;
            COMMENDSrw_countHeartbeat(rw, a->reader);
        }
    }
    if (!MIGGenerator_finishMessage(generator, a->worker)) {
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "finishMessage");
    }
}

void COMMENDSrw_onNackFrag(COMMENDSrwAckContext *a) {
    if (!COMMENDSrw_canRepairFragments(a)) {
        return;
    }
    if (!COMMENDSrw_takeAsAnswer(a)) {
        return;  // asked for fragments before it answered: asked first
    }
    COMMENDSrw_noteHeard(a);
    COMMENDSrwNackFrag f;
    memset(&f, 0, sizeof(f));
    if (!COMMENDSrw_readNackFrag(a, &f) || !COMMENDSrw_growKeepDuration(a)) {
        return;
    }
    COMMENDSrw_activate(a, COMMENDSrw_sign(a->reader->firstUnackedSn, a->rw->lowestUnackedSn));
    const REDASequenceNumber lastSent = COMMENDSrw_lastSent(a->rw);
    COMMENDSrw_weighLacking(a, COMMENDSrw_sign(f.sn, lastSent) <= 0 ? &f.sn : nullptr);
    f.index = COMMENDSrw_descriptorIndex(a->ro, 1, &a->reader->unicastEncapsulationIndex[0]);
    if (f.index < 0) {
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_s,
                       "write with unsupported encapsulation id");
        return;
    }
    if (!COMMENDSrw_requestFragmentedSample(a, &f)) {
        return;
    }
    const bool held =
        f.found != 0 && f.sample != nullptr &&
        COMMENDSrw_serializeFor(a->rw, a->ro, f.sample, f.index, &f.serializedMask, METHOD_NAME, a->worker);
    if (held) {
        COMMENDSrw_scheduleFragmentRepairs(a, &f);
        COMMENDSrw_returnSample(a->rw, a->ro, f.sample, f.serializedMask, true, METHOD_NAME, a->worker);
        // The repaired fragments may be lost too: the reader is asked again soon, not a
        // heartbeat period later.
        COMMENDSrw_startFollowUp(a->service, a->rw, a->reader, &a->now, METHOD_NAME);
        return;
    }
    if (f.found != 0 && f.sample != nullptr) {
        COMMENDSrw_returnSample(a->rw, a->ro, f.sample, f.serializedMask, true, METHOD_NAME, a->worker);
    }
    COMMENDSrw_gapUnheldSample(a, &f);
}

}  // namespace

int COMMENDSrWriterService_onSubmessage(MIGInterpreterListener *listener, MIGInterpreterContext *context,
                                        const QAVClockTime *receptionTime, const void *listenerParameter,
                                        REDAWorker *worker) {
    COMMENDSrWriterService *service = static_cast<COMMENDSrWriterService *>(listener->listenerData);
    if (context == nullptr || listenerParameter == nullptr) {
        return 0;
    }
    COMMENDSrwAckContext a;
    memset(static_cast<void *>(&a), 0, sizeof(a));
    a.service = service;
    a.worker = worker;
    a.context = context;
    if (receptionTime != nullptr) {
        a.now = *receptionTime;
    } else {
        service->facade->clock->getTime(service->facade->clock, &a.now);
    }
    memcpy(&a.readerWR, listenerParameter, sizeof(a.readerWR));
    COMMENDSrw_readAckAhead(&a);
    COMMENDCursorGuard guard;
    a.readerCursor = COMMENDSrw_startCursor(guard, service->remoteReaderCursorPerWorker[1],
                                            COMMEND_SRW_REMOTE_READER_TABLE_NAME, false, METHOD_NAME, worker);
    REDACursor *writerCursor =
        a.readerCursor == nullptr
            ? nullptr
            : COMMENDSrw_startCursor(guard, service->writerCursorPerWorker[1], COMMEND_SRW_WRITER_TABLE_NAME,
                                     false, METHOD_NAME, worker);
    if (writerCursor == nullptr) {
        return 0;
    }
    if (!REDACursor_gotoWeakReference(a.readerCursor, nullptr, &a.readerWR)) {
        COMMENDSrw_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &REDA_TABLE_GOTO_WR_FAILURE_s,
                       COMMEND_SRW_REMOTE_READER_TABLE_NAME);
        return 0;
    }
    a.key = *static_cast<const COMMENDSrwRemoteReaderKey *>(REDACursor_getKey(a.readerCursor));
    a.readerRO = static_cast<const COMMENDSrwRemoteReaderRO *>(REDACursor_getReadOnlyArea(a.readerCursor));
    a.writerKey = a.key.writerKey;
    // The reader's record names its writer's: the reference lands on it without the key search
    // of the writer table. A reader whose writer's record is gone (its removal cut short, the
    // key perhaps taken by a new writer) is looked up by the key, as before.
    if (!REDACursor_gotoWeakReference(writerCursor, nullptr, &a.readerRO->writerRecord) &&
        !REDACursor_gotoKeyEqual(writerCursor, nullptr, &a.writerKey)) {
        COMMENDSrwKeyText text;
        COMMENDSrw_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &REDA_TABLE_GOTO_KEY_FAILURE_s,
                       text.of(&a.writerKey, false));
        return 0;
    }
    a.ro = static_cast<const COMMENDSrwWriterRO *>(REDACursor_getReadOnlyArea(writerCursor));
    if (a.ro == nullptr) {
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_COPY_FAILURE_s,
                       COMMEND_SRW_WRITER_TABLE_NAME);
        return 0;
    }
    a.rw = static_cast<COMMENDSrwWriterRW *>(REDACursor_modifyReadWriteArea(writerCursor));
    if (a.rw == nullptr) {
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s,
                       COMMEND_SRW_WRITER_TABLE_NAME);
        return 0;
    }
    a.reader = static_cast<COMMENDSrwRemoteReaderRW *>(REDACursor_modifyReadWriteArea(a.readerCursor));
    if (a.reader == nullptr) {
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s,
                       COMMEND_SRW_REMOTE_READER_TABLE_NAME);
        return 0;
    }
    if ((a.reader->state & COMMEND_SRW_READER_STATE_TAKES_PART) == 0 || COMMENDSrw_isDestroyed(a.rw)) {
        return 0;
    }
    if (a.readerRO->multicastGroupCount > 0) {
        a.groupCursor = COMMENDSrw_startCursor(guard, service->groupCursorPerWorker,
                                               COMMEND_SRW_GROUP_TABLE_NAME, false, METHOD_NAME, worker);
        if (a.groupCursor == nullptr) {
            return 0;
        }
    }
    switch (context->submessageId) {
        case MIG_SUBMESSAGE_ID_ACK:
            COMMENDSrw_onAck(&a);
            break;
        case MIG_SUBMESSAGE_ID_ACK_BATCH:
            if (a.rw->heartbeatBatchMode) {
                COMMENDSrw_onAck(&a);
            }
            break;
        case MIG_SUBMESSAGE_ID_ACK_SESSION:
            if (a.rw->heartbeatSessionMode) {
                COMMENDSrw_onAck(&a);
            }
            break;
        case MIG_SUBMESSAGE_ID_NACK_FRAG:
            COMMENDSrw_onNackFrag(&a);
            break;
        default:
            break;
    }
    return 0;
}
