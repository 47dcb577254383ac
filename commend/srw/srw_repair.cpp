// Repairs of the strict reliable writer: the answer to the numbers a reader asked for again.
//
// The request waits in the reader's record (or in its multicast groups' records) until it is
// answered: at once on the receive thread for a synchronous writer that answers without delay,
// else by the repair event. The numbers asked for are walked in order: a sample the history
// still holds is resent (or, for an asynchronous writer, handed to a repair job on the agents
// of the reader's destinations); numbers it no longer holds, numbers the reader's writer-side
// filter rejects and numbers directed to another reader are answered with GAPs. The response
// closes with a HEARTBEAT when the reader asked for one. A synchronous response carries at most
// maxBytesPerNackResponse octets of sample data and holds at most 32 samples on loan. Within
// nackSuppressionDuration of the last response, the numbers it resent are not resent again
// (COMMENDSrw_suppressResent): a reader that answers every heartbeat keeps asking for them until
// the repair reaches it, and each answer would otherwise bring them once more. An asynchronous
// writer's repair jobs are keyed by number, so a request that crosses a pending job adds none.
//
// Walk: after onDataRequest for N, the history reports V, the next number it holds after N
// (N itself when N is its last), or one below its next number when it holds nothing at or after
// N. A number below the history's first is passed over without a GAP; [N, V) is answered with
// one GAP; the walk ends when nothing is held after N. When the history reports N itself for a
// number it does not hold, neither rule moves the walk on: it ends there, where it would
// otherwise ask for N for ever.

#include <cstring>

#include "commend/facade/facade.h"
#include "commend/srw/srw_internal.h"
#include "platform/reda/cursor.h"
#include "platform/reda/table.h"
#include "wire/mig/submessage_format.h"

namespace {

const char *const EVENT_METHOD_NAME = "COMMENDSrWriterService_onSendDataEvent";

REDASequenceNumber COMMENDSrw_snOf(int64_t value) {
    REDASequenceNumber sn;
    REDASequenceNumber_fromInt64(&sn, value);
    return sn;
}

int64_t COMMENDSrw_int(const REDASequenceNumber &sn) {
    return REDASequenceNumber_toInt64(&sn);
}

// The request narrowed to the numbers to answer: clear bits of the set.
struct COMMENDSrwAnswerSet {
    MIGSequenceNumberSet set;

    // The first number to answer at or after from; false when none is left.
    bool next(int64_t from, int64_t *out) const {
        const int64_t base = COMMENDSrw_int(set.base);
        // The distance from the base is taken unsigned: a reader's set may start anywhere,
        // far enough below from that the signed difference would overflow. Within the set
        // (at most 256 numbers, below lastAvailableSn) base + i does not.
        const uint64_t count = set.numBits > 0 ? (uint64_t)set.numBits : 0;
        for (uint64_t i = from > base ? (uint64_t)from - (uint64_t)base : 0; i < count; ++i) {
            const int64_t n = base + (int64_t)i;
            const REDASequenceNumber sn = COMMENDSrw_snOf(n);
            int bit = 1;
            if (MIGSequenceNumberSet_getBit(&set, &bit, &sn) && bit == 0) {
                *out = n;
                return true;
            }
        }
        return false;
    }
};

// Narrows the request: base F (its first number), end lastAvailableSn, inverted, trailing set
// bits dropped. False when nothing is left to answer.
bool COMMENDSrw_narrow(const MIGSequenceNumberSet *request, const REDASequenceNumber *first,
                       const REDASequenceNumber *lastAvailable, COMMENDSrwAnswerSet *out) {
    out->set = *request;
    if (!MIGSequenceNumberSet_shiftBase(&out->set, first)) {
        return false;
    }
    MIGSequenceNumberSet_truncateAt(&out->set, lastAvailable);
    MIGSequenceNumberSet_invert(&out->set);
    MIGSequenceNumberSet_trimTrailingSetBits(&out->set);
    int64_t ignored = 0;
    return out->next(COMMENDSrw_int(*first), &ignored);
}

// What follows the request of N in the walk.
struct COMMENDSrwWalkStep {
    bool gap;
    int64_t gapStart;
    int64_t gapEnd;
    bool end;
    int64_t moveTo;
};

// held: the history holds N and its sample was dealt with; an unserializable sample counts as
// not held with at least [N, N + 1) to GAP (unserializable).
COMMENDSrwWalkStep COMMENDSrw_walkStep(int64_t n, bool held, bool unserializable, int64_t v,
                                       int64_t firstAvailable) {
    COMMENDSrwWalkStep step = {false, 0, 0, false, 0};
    if (unserializable) {
        step.gap = true;
        step.gapStart = n;
        step.gapEnd = v > n ? v : n + 1;
        step.moveTo = step.gapEnd;
        step.end = v <= n;
        return step;
    }
    if (!held) {
        if (n < firstAvailable) {
            step.moveTo = firstAvailable;
        } else if (n < v) {
            step.gap = true;
            step.gapStart = n;
            step.gapEnd = v;
            step.moveTo = v;
        } else {
            step.end = true;  // nothing held at or after N
        }
        return step;
    }
    if (n + 1 > v) {
        step.end = true;  // N was the last held
    } else {
        if (n + 1 < v && n + 1 >= firstAvailable) {
            step.gap = true;
            step.gapStart = n + 1;
            step.gapEnd = v;
        }
        step.moveTo = v;
    }
    return step;
}

// The first number asked for: the first set bit, else the end of the set.
REDASequenceNumber COMMENDSrw_firstRequested(const MIGSequenceNumberSet *set) {
    REDASequenceNumber first;
    MIGSequenceNumberSet_findFirst(set, &first, 1);
    return first;
}

// A response of a synchronous writer to one designated encapsulation's destinations.
struct COMMENDSrwResponse {
    COMMENDSrWriterService *service;
    MIGGenerator *generator;
    COMMENDSrwWriterRW *rw;
    const COMMENDSrwWriterRO *ro;
    uint32_t writerKey;
    const COMMENDSrwRemoteReaderRO *readerRO;
    COMMENDSrwRemoteReaderRW *reader;
    const COMMENDSrwRequest *request;
    const COMMENDSrwRepairTraces *traces;
    const QAVClockTime *now;
    const char *methodName;
    REDAWorker *worker;
    COMMENDSrwLoans loans;
};

bool COMMENDSrw_gapInResponse(COMMENDSrwResponse *r, int64_t start, int64_t end) {
    const QAVLogMessageTemplate *trace = r->traces->unavailableGap;
    const REDASequenceNumber s = COMMENDSrw_snOf(start);
    const REDASequenceNumber e = COMMENDSrw_snOf(end);
    const MIGGuid &g = r->request->responseGuid;
    if (r->traces->unavailableGapNamesReader) {
        COMMENDSrw_log(QAVLog_LEVEL_PERIODIC, r->methodName, trace, r->methodName, r->writerKey,
                       g.prefix.hostId, g.prefix.appId, g.prefix.instanceId, g.objectId, (unsigned)s.high,
                       s.low, (unsigned)e.high, e.low);
    } else {
        COMMENDSrw_log(QAVLog_LEVEL_PERIODIC, r->methodName, trace, r->methodName, r->writerKey,
                       (unsigned)s.high, s.low, (unsigned)e.high, e.low);
    }
    int32_t size = 0;
    if (!COMMENDSrw_addGap(r->generator, &size, &g, r->writerKey, &s, &e, r->methodName, r->worker)) {
        return false;
    }
    COMMENDSrw_countGap(r->rw, r->reader, size);
    COMMENDSrWriterServiceMatchedStats_updateLocatorFromRemoteReader(r->service, r->readerRO, size,
                                                                     COMMEND_SRW_STATS_GAP, r->worker);
    return true;
}

bool COMMENDSrw_beginResponse(COMMENDSrwResponse *r, const REDAWeakReference *destinations, int32_t count) {
    if (!MIGGenerator_beginMessage(r->generator, MIG_GENERATOR_BYTE_ORDER_DEFAULT, nullptr, destinations,
                                   count, r->rw->transportPriority, r->worker)) {
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, r->methodName, &QAVLOG_ANY_FAILURE_s, "beginMessage");
        return false;
    }
    return true;
}

bool COMMENDSrw_finishResponse(COMMENDSrwResponse *r) {
    bool ok = true;
    if (!MIGGenerator_finishMessage(r->generator, r->worker)) {
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, r->methodName, &QAVLOG_ANY_FAILURE_s, "finishMessage");
        ok = false;
    }
    return COMMENDSrw_returnLoans(r->rw, r->ro, &r->loans, r->methodName, r->worker) && ok;
}

// ---- one encapsulation's message: the steps of COMMENDSrw_respond ----

// What the walk of one encapsulation's message shares.
struct COMMENDSrwResponseWalk {
    int32_t index;           // the writer's descriptor of the encapsulation
    int32_t maxMessageSize;  // of the response's destinations (multicast or unicast)
    int32_t limit;           // maxBytesPerNackResponse
    int64_t total;           // sample octets the response carries so far
};

// What the history answered for one number of the walk.
struct COMMENDSrwRequested {
    int64_t n;
    REDASequenceNumber sn;  // n
    MIGGeneratorSample *sample;
    int32_t found;
    REDASequenceNumber reported;
    uint32_t masks[2];  // the reader's filter on the sample: [0] rejected, [1] not evaluated
};

// Asks the history for the number, through the reader's filter. False (logged) on failure.
bool COMMENDSrw_requestForResponse(COMMENDSrwResponse *r, int64_t n, COMMENDSrwRequested *q) {
    COMMENDSrwWriterRW *rw = r->rw;
    q->sample = nullptr;
    q->found = 0;
    q->reported = {0, 0};
    REDASequenceNumber reportedVirtual = {0, 0};
    q->n = n;
    q->sn = COMMENDSrw_snOf(n);
    q->masks[0] = 0;
    q->masks[1] = 0xFFFFFFFFu;
    COMMENDWriterSampleListener *listener = rw->sampleListener;
    if (!listener->onDataRequest(listener, &q->sample, &q->found, &rw->firstAvailableSn, &q->reported,
                                 &rw->firstVirtualSn, &reportedVirtual, nullptr, &r->ro->writerHandle, &q->sn,
                                 r->reader->filterIndex, q->masks, r->now, r->worker)) {
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, r->methodName, &QAVLOG_ANY_FAILURE_s, "request data");
        return false;
    }
    return true;
}

// A GAP over the number, in place of a sample the reader's filter rejected; the sample goes
// back at once.
bool COMMENDSrw_gapFilteredInResponse(COMMENDSrwResponse *r, const COMMENDSrwRequested *q,
                                      const COMMENDSrwLoans::Loan &loan, int32_t octets) {
    COMMENDSrwWriterRW *rw = r->rw;
    const MIGGuid &g = r->request->responseGuid;
    const REDASequenceNumber end = COMMENDSrw_snOf(q->n + 1);
    COMMENDSrw_log(QAVLog_LEVEL_PERIODIC, r->methodName, r->traces->filteredGap, r->methodName, r->writerKey,
                   g.prefix.hostId, g.prefix.appId, g.prefix.instanceId, g.objectId, (unsigned)q->sn.high,
                   q->sn.low);
    int32_t size = 0;
    const bool ok =
        COMMENDSrw_addGap(r->generator, &size, &g, r->writerKey, &q->sn, &end, r->methodName, r->worker);
    if (ok) {
        COMMENDSrw_countGap(rw, r->reader, size);
        COMMENDSrw_countFiltered(&rw->stats->counters, octets);
        COMMENDSrw_countFiltered(&r->reader->stats->counters, octets);
        COMMENDSrWriterServiceMatchedStats_updateLocatorFromRemoteReader(r->service, r->readerRO, size,
                                                                         COMMEND_SRW_STATS_GAP, r->worker);
        COMMENDSrWriterServiceMatchedStats_updateLocatorFromRemoteReader(
            r->service, r->readerRO, octets, COMMEND_SRW_STATS_FILTERED, r->worker);
    }
    --r->loans.count;
    COMMENDSrw_returnSample(rw, r->ro, q->sample, loan.serializedMask, true, r->methodName, r->worker);
    return ok;
}

// A sample directed to another reader than the one answered: a GAP over it, the sample back.
bool COMMENDSrw_gapUndirectedInResponse(COMMENDSrwResponse *r, const COMMENDSrwRequested *q,
                                        const COMMENDSrwLoans::Loan &loan) {
    COMMENDSrwWriterRW *rw = r->rw;
    const MIGGuid &g = r->request->responseGuid;
    const MIGGuid &d = q->sample->directedReaderGuid;
    const REDASequenceNumber end = COMMENDSrw_snOf(q->n + 1);
    COMMENDSrw_log(QAVLog_LEVEL_PERIODIC, r->methodName, r->traces->undirectedGap, r->methodName,
                   r->writerKey, g.prefix.hostId, g.prefix.appId, g.prefix.instanceId, g.objectId,
                   d.prefix.hostId, d.prefix.appId, d.prefix.instanceId, d.objectId, (unsigned)q->sn.high,
                   q->sn.low);
    int32_t size = 0;
    const bool ok =
        COMMENDSrw_addGap(r->generator, &size, &g, r->writerKey, &q->sn, &end, r->methodName, r->worker);
    if (ok) {
        COMMENDSrw_countGap(rw, r->reader, size);
        COMMENDSrWriterServiceMatchedStats_updateLocatorFromRemoteReader(r->service, r->readerRO, size,
                                                                         COMMEND_SRW_STATS_GAP, r->worker);
    }
    --r->loans.count;
    COMMENDSrw_returnSample(rw, r->ro, q->sample, loan.serializedMask, true, r->methodName, r->worker);
    return ok;
}

// The sample resent, with the reader's filter signature when its filter passed it; the loan
// stays with the message until it is finished.
bool COMMENDSrw_resendInResponse(COMMENDSrwResponse *r, const COMMENDSrwResponseWalk *walk,
                                 const COMMENDSrwRequested *q, bool unevaluated) {
    COMMENDSrwWriterRW *rw = r->rw;
    COMMENDSrwFilterInfo filter;
    filter.clear();
    if (!unevaluated) {
        filter.add(r->reader->filterSignature, true);
    }
    COMMENDSrwOutgoingSample &outgoing = r->loans.outgoing[r->loans.count - 1];
    outgoing.prepare(q->sample, &filter, r->readerRO->expectsInlineQos, r->methodName);
    int32_t size = 0;
    if (!COMMENDSrw_addData(r->generator, rw, &size, &r->request->responseGuid, r->writerKey,
                            &outgoing.sample, walk->index, r->methodName, r->worker)) {
        return false;
    }
    // Outside the set's 256 numbers a resend is not remembered: asked for again, it is
    // answered again.
    MIGSequenceNumberSet_setBit(&r->reader->lastRepairSet, &q->sn, 1);
    ++rw->repairsInPeriod;
    COMMENDSrw_countRepaired(&rw->stats->counters, size);
    COMMENDSrw_countRepaired(&r->reader->stats->counters, size);
    COMMENDSrWriterServiceMatchedStats_updateLocatorFromRemoteReader(r->service, r->readerRO, size,
                                                                     COMMEND_SRW_STATS_REPAIRED, r->worker);
    return true;
}

// What became of a sample the history holds.
enum class COMMENDSrwHeldAnswer {
    ANSWERED,        // resent, or a GAP in its place (*ok tells whether that went out)
    UNSERIALIZABLE,  // given back, or too large to send: the walk answers it with a GAP
    END_WALK,        // past the response's limit: it goes back with the others
};

// A held sample lent to the message: resent, or answered by a GAP when the reader's filter
// rejects it or it is directed to another reader.
COMMENDSrwHeldAnswer COMMENDSrw_answerHeld(COMMENDSrwResponse *r, COMMENDSrwResponseWalk *walk,
                                           const COMMENDSrwRequested *q, bool *ok) {
    COMMENDSrwWriterRW *rw = r->rw;
    const COMMENDSrwWriterRO *ro = r->ro;
    COMMENDSrwLoans::Loan &loan = r->loans.loan[r->loans.count];
    loan.sample = q->sample;
    loan.serializedMask = 0;
    if (!COMMENDSrw_serializeFor(rw, ro, q->sample, walk->index, &loan.serializedMask, r->methodName,
                                 r->worker)) {
        COMMENDSrw_returnSample(rw, ro, q->sample, loan.serializedMask, true, r->methodName, r->worker);
        return COMMENDSrwHeldAnswer::UNSERIALIZABLE;
    }
    const int32_t octets = COMMENDSrw_payloadLength(ro, q->sample, walk->index);
    if (octets + ro->rtpsOverhead > walk->maxMessageSize) {
        if (!ro->fragmenting) {
            COMMENDSrw_log(QAVLog_LEVEL_ERROR, r->methodName, &QAVLOG_ANY_FAILURE_s,
                           "fragment data. Not supported by this writer.");
        }
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, r->methodName, &QAVLOG_ANY_FAILURE_s,
                       "write resend. Reliable large data requires asynchronous writer "
                       "(asynchronous publish mode); the sample is answered with a GAP");
        // The reader would ask for it again at every HEARTBEAT: a GAP lets it move on.
        COMMENDSrw_returnSample(rw, ro, q->sample, loan.serializedMask, true, r->methodName, r->worker);
        return COMMENDSrwHeldAnswer::UNSERIALIZABLE;
    }
    ++r->loans.count;
    if (walk->total + octets > walk->limit) {
        return COMMENDSrwHeldAnswer::END_WALK;  // the limit: the sample goes back with the others
    }
    walk->total += octets;
    const int32_t f = r->reader->filterIndex;
    const bool indexed = (uint32_t)f < 32;
    const bool unevaluated = !indexed || (q->masks[1] & (1u << f)) != 0;
    const MIGGuid &responseGuid = r->request->responseGuid;
    if (!unevaluated && (q->masks[0] & (1u << f)) != 0) {
        *ok = COMMENDSrw_gapFilteredInResponse(r, q, loan, octets);
    } else if (COMMENDSrw_isDirected(q->sample) &&
               !COMMENDSrw_sameGuid(&responseGuid, &COMMEND_SRW_NO_READER) &&
               !COMMENDSrw_sameGuid(&q->sample->directedReaderGuid, &responseGuid)) {
        *ok = COMMENDSrw_gapUndirectedInResponse(r, q, loan);
    } else {
        *ok = COMMENDSrw_resendInResponse(r, walk, q, unevaluated);
    }
    return COMMENDSrwHeldAnswer::ANSWERED;
}

// The HEARTBEAT that closes the message; the response's count is raised once for all its
// messages.
bool COMMENDSrw_heartbeatInResponse(COMMENDSrwResponse *r, bool *heartbeatCounted) {
    COMMENDSrwWriterRW *rw = r->rw;
    if (!*heartbeatCounted) {
        ++rw->heartbeatCount;
        *heartbeatCounted = true;
    }
    if (!COMMENDSrw_addHeartbeat(r->generator, rw, 0, &r->request->responseGuid, r->writerKey,
                                 &rw->firstAvailableSn, &rw->lastAvailableSn, &rw->firstVirtualSn,
                                 &rw->lastVirtualSn, r->methodName, r->worker)) {
        return false;
    }
    COMMENDSrw_log(QAVLog_LEVEL_PERIODIC, r->methodName, r->traces->heartbeat, r->methodName, r->writerKey,
                   (unsigned)rw->firstAvailableSn.high, rw->firstAvailableSn.low,
                   (unsigned)rw->lastAvailableSn.high, rw->lastAvailableSn.low);
    r->reader->lastHeartbeatTime = *r->now;
    COMMENDSrw_countHeartbeat(rw, r->reader);
    COMMENDSrWriterServiceMatchedStats_updateLocatorFromRemoteReader(
        r->service, r->readerRO, COMMEND_SRW_HEARTBEAT_OCTETS, COMMEND_SRW_STATS_HEARTBEAT, r->worker);
    return true;
}

// The walk of one encapsulation's message. *heartbeatCounted: the response's HEARTBEAT count
// was raised already. False on a failure that ends the response.
bool COMMENDSrw_respond(COMMENDSrwResponse *r, const REDAWeakReference *destinations, int32_t count,
                        int32_t index, const COMMENDSrwAnswerSet *answer, int64_t first, bool heartbeat,
                        bool *heartbeatCounted) {
    COMMENDSrwResponseWalk walk;
    walk.index = index;
    walk.maxMessageSize =
        r->request->multicast ? r->readerRO->multicastMaxMessageSize : r->readerRO->unicastMaxMessageSize;
    walk.limit = r->rw->maxBytesPerNackResponse;
    walk.total = 0;
    const int64_t lastAvailable = COMMENDSrw_int(r->rw->lastAvailableSn);
    r->loans.count = 0;
    if (!COMMENDSrw_beginResponse(r, destinations, count)) {
        return false;
    }
    bool ok = true;
    int64_t n = 0;
    bool more = walk.limit > 0 && answer->next(first, &n);
    while (ok && more && n <= lastAvailable) {
        // A message holds at most so many samples on loan: it goes out, and the next begins.
        if (r->loans.count == COMMEND_SRW_LOANS_PER_MESSAGE_MAX &&
            !(COMMENDSrw_finishResponse(r) && COMMENDSrw_beginResponse(r, destinations, count))) {
            return false;
        }
        COMMENDSrwRequested q;
        if (!COMMENDSrw_requestForResponse(r, n, &q)) {
            ok = false;
            break;
        }
        bool held = q.found != 0 && q.sample != nullptr;
        bool unserializable = false;
        if (held) {
            const COMMENDSrwHeldAnswer answered = COMMENDSrw_answerHeld(r, &walk, &q, &ok);
            if (answered == COMMENDSrwHeldAnswer::END_WALK) {
                break;
            }
            unserializable = answered == COMMENDSrwHeldAnswer::UNSERIALIZABLE;
            held = !unserializable;
        }
        if (!ok) {
            break;
        }
        if (held) {
            COMMENDSrw_noteHeldSent(r->rw, q.sn, q.sn);
        }
        const COMMENDSrwWalkStep step = COMMENDSrw_walkStep(
            n, held, unserializable, COMMENDSrw_int(q.reported), COMMENDSrw_int(r->rw->firstAvailableSn));
        if (step.gap && !COMMENDSrw_gapInResponse(r, step.gapStart, step.gapEnd)) {
            ok = false;
            break;
        }
        if (step.gap) {
            COMMENDSrw_noteHeldSent(r->rw, COMMENDSrw_snOf(step.gapStart), COMMENDSrw_snOf(step.gapEnd - 1));
        }
        more = !(step.end || walk.total >= walk.limit) && answer->next(step.moveTo, &n);
    }
    if (ok && heartbeat) {
        ok = COMMENDSrw_heartbeatInResponse(r, heartbeatCounted);
    }
    return COMMENDSrw_finishResponse(r) && ok;
}

}  // namespace

void COMMENDSrw_noteHeldSent(COMMENDSrwWriterRW *rw, const REDASequenceNumber &first,
                             const REDASequenceNumber &last) {
    if (COMMENDSrw_holding(rw) && REDASequenceNumber_compare(&first, &rw->heldFromSn) <= 0 &&
        REDASequenceNumber_compare(&rw->heldFromSn, &last) <= 0) {
        rw->heldFromSn = last;
        REDASequenceNumber_plusplus(&rw->heldFromSn);
        if (REDASequenceNumber_compare(&rw->heldFromSn, &rw->lastAvailableSn) > 0) {
            rw->heldFromSn = {0, 0};  // nothing held: the next write is weighed afresh
        }
    }
}

QAVClockTime COMMENDSrw_resendHoldOff(const COMMENDSrwWriterRW *rw, const COMMENDSrwRemoteReaderRW *reader) {
    return QAVClockTime_compare(&rw->nackSuppressionDuration, &QAVClockTime_ZERO) > 0
               ? rw->nackSuppressionDuration
               : reader->repairRoundTrip;
}

void COMMENDSrw_noteAnswerTime(COMMENDSrwRemoteReaderRW *reader, const QAVClockTime &answer) {
    if (QAVClockTime_compare(&answer, &QAVClockTime_ZERO) <= 0 || answer.sec == QAVClockTime_INFINITE_SEC) {
        return;  // no HEARTBEAT went to the reader yet
    }
    const QAVClockTime &before = reader->repairRoundTrip;
    if ((before.sec == 0 && before.frac == 0) || QAVClockTime_compare(&answer, &before) < 0) {
        reader->repairRoundTrip = answer;
    }
}

bool COMMENDSrw_suppressResent(const COMMENDSrwWriterRW *rw, const COMMENDSrwRemoteReaderRW *reader,
                               MIGSequenceNumberSet *set, const QAVClockTime *now) {
    REDASequenceNumber first;
    if (!MIGSequenceNumberSet_findFirst(set, &first, 1)) {
        const QAVClockTime since = COMMENDSrw_elapsedSince(now, &reader->lastRepairTime);
        return QAVClockTime_compare(&since, &rw->nackSuppressionDuration) < 0 &&
               REDASequenceNumber_compare(&first, &reader->lastRepairFirstSn) <= 0;
    }
    const QAVClockTime since = COMMENDSrw_elapsedSince(now, &reader->lastRepairSetTime);
    const QAVClockTime holdOff = COMMENDSrw_resendHoldOff(rw, reader);
    if (QAVClockTime_compare(&since, &holdOff) >= 0) {
        return false;
    }
    const MIGSequenceNumberSet &resent = reader->lastRepairSet;
    const int64_t base = COMMENDSrw_int(resent.base);
    for (int32_t i = 0; i < resent.numBits; ++i) {
        const REDASequenceNumber sn = COMMENDSrw_snOf(base + i);
        int bit = 0;
        if (MIGSequenceNumberSet_getBit(&resent, &bit, &sn) && bit != 0) {
            MIGSequenceNumberSet_setBit(set, &sn, 0);  // a number outside the request stays outside
        }
    }
    return !MIGSequenceNumberSet_findFirst(set, &first, 1);
}

bool COMMENDSrw_takeRequest(COMMENDSrwWriterRW *rw, const COMMENDSrwRemoteReaderRO *readerRO,
                            COMMENDSrwRemoteReaderRW *reader, const MIGGuid *readerGuid,
                            REDACursor *groupCursor, const QAVClockTime *now, bool setGroupHeartbeatTime,
                            COMMENDSrwRequest *request, const char *methodName) {
    memset(request, 0, sizeof(*request));
    if (readerRO->multicastGroupCount == 0) {
        request->set = reader->nackedSnSet;
        memset(&reader->nackedSnSet, 0, sizeof(reader->nackedSnSet));
        reader->nackedSnSet.base = reader->firstUnackedSn;
        reader->nackedSnSet.numBits = 256;
        request->heartbeatRequested = (reader->state & COMMEND_SRW_READER_STATE_HEARTBEAT_REQUESTED) != 0;
        reader->state &= ~COMMEND_SRW_READER_STATE_HEARTBEAT_REQUESTED;
        request->responseGuid = *readerGuid;
        return true;
    }
    bool anyUnicast = false;
    for (int32_t i = 0; i < readerRO->multicastGroupCount; ++i) {
        if (!REDACursor_gotoWeakReference(groupCursor, nullptr, &readerRO->multicastGroup[i])) {
            COMMENDSrw_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_GOTO_WR_FAILURE_s,
                           COMMEND_SRW_GROUP_TABLE_NAME);
            return false;
        }
        const COMMENDKeyUIntIntWeakReference key =
            *static_cast<const COMMENDKeyUIntIntWeakReference *>(REDACursor_getKey(groupCursor));
        COMMENDSrwGroupRW *group =
            static_cast<COMMENDSrwGroupRW *>(REDACursor_modifyReadWriteArea(groupCursor));
        if (group == nullptr) {
            COMMENDSrw_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_MODIFY_FAILURE_s,
                           COMMEND_SRW_GROUP_TABLE_NAME);
            return false;
        }
        const bool multicastRepair = (group->flags & COMMEND_SRW_GROUP_FLAG_MULTICAST_REPAIR) != 0;
        if (i == 0) {
            request->set = group->nackSet;
        } else {
            MIGSequenceNumberSet_merge(&request->set, &group->nackSet);
        }
        request->heartbeatRequested =
            request->heartbeatRequested || (group->flags & COMMEND_SRW_GROUP_FLAG_HEARTBEAT_REQUESTED) != 0;
        if (multicastRepair) {
            request->multicast = true;
            request->multicastDestination[request->multicastDestinationCount++] = key.reference;
            if (setGroupHeartbeatTime) {
                group->groupHeartbeatTime = *now;
            }
        } else {
            anyUnicast = true;
        }
        memset(&group->nackSet, 0, sizeof(group->nackSet));
        group->nackSet.base = rw->lowestUnackedSn;
        group->nackSet.numBits = 256;
        group->flags &=
            ~(COMMEND_SRW_GROUP_FLAG_MULTICAST_REPAIR | COMMEND_SRW_GROUP_FLAG_HEARTBEAT_REQUESTED);
        group->firstNackReader = REDA_WEAK_REFERENCE_INVALID;
        group->repairRequestCount = 0;
        REDACursor_finishReadWriteArea(groupCursor);
    }
    request->responseGuid = (!request->multicast || anyUnicast) ? *readerGuid : COMMEND_SRW_NO_READER;
    return true;
}

bool COMMENDSrw_repairNow(COMMENDSrWriterService *service, COMMENDSrwWriterRW *rw,
                          const COMMENDSrwWriterRO *ro, uint32_t writerKey,
                          const COMMENDSrwRemoteReaderRO *readerRO, COMMENDSrwRemoteReaderRW *reader,
                          const COMMENDSrwRequest *request, bool heartbeatAllowed, const QAVClockTime *now,
                          const COMMENDSrwRepairTraces *traces, const char *methodName, REDAWorker *worker) {
    const REDASequenceNumber first = COMMENDSrw_firstRequested(&request->set);
    const bool heartbeat = request->heartbeatRequested && heartbeatAllowed;
    COMMENDSrwAnswerSet answer;
    memset(&answer, 0, sizeof(answer));
    const bool anything = REDASequenceNumber_compare(&first, &rw->lastAvailableSn) <= 0 &&
                          COMMENDSrw_narrow(&request->set, &first, &rw->lastAvailableSn, &answer);
    if (!anything && !heartbeat) {
        return true;
    }
    // The destinations and their encapsulation ids, served one id at a time.
    REDAWeakReference destinations[COMMEND_SRW_LOCATOR_COUNT_MAX];
    uint16_t ids[COMMEND_SRW_LOCATOR_COUNT_MAX];
    int32_t *indexCache[COMMEND_SRW_LOCATOR_COUNT_MAX];
    int32_t destinationCount = 0;
    if (request->multicast) {
        for (int32_t i = 0; i < request->multicastDestinationCount; ++i) {
            destinations[destinationCount] = request->multicastDestination[i];
            ids[destinationCount] = COMMEND_SRW_ENCAPSULATION_NONE;
            indexCache[destinationCount] = nullptr;
            for (int32_t j = 0; j < readerRO->multicastDestinationCount; ++j) {
                if (REDAWeakReference_compare(&readerRO->multicastDestination[j],
                                              &request->multicastDestination[i]) == 0) {
                    ids[destinationCount] = reader->multicastEncapsulationId[j];
                    indexCache[destinationCount] = &reader->multicastEncapsulationIndex[j];
                }
            }
            ++destinationCount;
        }
    } else {
        for (int32_t i = 0; i < readerRO->unicastDestinationCount; ++i) {
            destinations[destinationCount] = readerRO->unicastDestination[i];
            ids[destinationCount] = reader->unicastEncapsulationId[i];
            indexCache[destinationCount] = &reader->unicastEncapsulationIndex[i];
            ++destinationCount;
        }
    }
    // What this response resends joins what the responses resent since the suppression's
    // duration began; once it is over, the collection starts again from this response. No number
    // is held back for longer than the duration after the collection began.
    const QAVClockTime since = COMMENDSrw_elapsedSince(now, &reader->lastRepairSetTime);
    const QAVClockTime holdOff = COMMENDSrw_resendHoldOff(rw, reader);
    if (reader->lastRepairSet.numBits == 0 || QAVClockTime_compare(&since, &holdOff) >= 0) {
        memset(&reader->lastRepairSet, 0, sizeof(reader->lastRepairSet));
        reader->lastRepairSet.base = first;
        reader->lastRepairSet.numBits = MIG_SEQUENCE_NUMBER_SET_BITS_MAX;
        reader->lastRepairSetTime = *now;
    }
    COMMENDSrwResponse response;
    COMMENDSrwResponse *r = &response;
    r->service = service;
    r->generator = service->facade->generator;
    r->rw = rw;
    r->ro = ro;
    r->writerKey = writerKey;
    r->readerRO = readerRO;
    r->reader = reader;
    r->request = request;
    r->traces = traces;
    r->now = now;
    r->methodName = methodName;
    r->worker = worker;
    bool served[COMMEND_SRW_LOCATOR_COUNT_MAX] = {};
    bool heartbeatCounted = false;
    bool ok = true;
    for (int32_t i = 0; ok && i < destinationCount; ++i) {
        if (served[i]) {
            continue;
        }
        served[i] = true;
        if (ids[i] == COMMEND_SRW_ENCAPSULATION_NONE) {
            COMMENDSrw_log(QAVLog_LEVEL_LOCAL, methodName, &QAVLOG_ANY_s, "invalid designated encapsulation");
            continue;
        }
        REDAWeakReference group[COMMEND_SRW_LOCATOR_COUNT_MAX];
        int32_t groupCount = 0;
        group[groupCount++] = destinations[i];
        for (int32_t j = i + 1; j < destinationCount; ++j) {
            if (!served[j] && ids[j] == ids[i]) {
                served[j] = true;
                group[groupCount++] = destinations[j];
            }
        }
        const int32_t index = COMMENDSrw_descriptorIndex(ro, ids[i], indexCache[i]);
        if (index < 0) {
            COMMENDSrw_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_s,
                           "write with unsupported encapsulation id");
            continue;
        }
        COMMENDSrwAnswerSet none;
        memset(&none, 0, sizeof(none));
        ok = COMMENDSrw_respond(r, group, groupCount, index, anything ? &answer : &none,
                                COMMENDSrw_int(first), heartbeat, &heartbeatCounted);
    }
    reader->lastRepairTime = *now;
    return ok;
}

// Repair event ----------------------------------------------------------------------------------

namespace {

const COMMENDSrwRepairTraces COMMEND_SRW_EVENT_TRACES = {
    &COMMEND_SRW_REPAIR_INVALID_GAP_sxXXXX,         false,
    &COMMEND_SRW_REPAIR_FILTERED_GAP_sxxxxxXX,      &COMMEND_SRW_REPAIR_UNDIRECTED_GAP_sxxxxxxxxxXX,
    &COMMEND_SRW_REPAIR_PIGGYBACK_HEARTBEAT_sxXXXX,
};

// ---- the asynchronous answer: the steps of COMMENDSrw_repairThroughJobs ----

// What the steps of one asynchronous repair share.
struct COMMENDSrwJobRepair {
    COMMENDSrWriterService *service;
    COMMENDFacade *facade;
    MIGGenerator *generator;
    COMMENDSrwWriterRW *rw;
    const COMMENDSrwWriterRO *ro;
    uint32_t writerKey;
    const COMMENDSrwRemoteReaderRO *readerRO;
    COMMENDSrwRemoteReaderRW *reader;
    const REDAWeakReference *readerWR;
    const COMMENDSrwRequest *request;
    REDACursor *locatorCursor;
    const QAVClockTime *now;
    const char *methodName;
    REDAWorker *worker;
    // GAPs go where the reader listens by multicast when it does; the jobs where the response goes.
    const REDAWeakReference *gapDestinations;
    int32_t gapDestinationCount;
    const REDAWeakReference *gapRecords;
    const REDAWeakReference *jobRecords;
    int32_t jobRecordCount;
    REDASequenceNumber lastSent;         // the highest number sent through the GAPs' locators
    REDASequenceNumber lastSentVirtual;  // and its virtual number
    bool begun;                          // the GAP message was begun
    bool jobDefined;                     // a repair job was scheduled: it carries the HEARTBEAT
    bool serializationFailed;            // a sample could not be serialized
};

void COMMENDSrw_chooseRepairRoutes(COMMENDSrwJobRepair *j) {
    const COMMENDSrwRemoteReaderRO *readerRO = j->readerRO;
    const bool gapsByMulticast = readerRO->multicastDestinationCount > 0;
    j->gapDestinations = gapsByMulticast ? readerRO->multicastDestination : readerRO->unicastDestination;
    j->gapDestinationCount =
        gapsByMulticast ? readerRO->multicastDestinationCount : readerRO->unicastDestinationCount;
    j->gapRecords = gapsByMulticast ? readerRO->multicastLocatorRecord : readerRO->unicastLocatorRecord;
    j->jobRecords = j->request->multicast ? readerRO->multicastLocatorRecord : readerRO->unicastLocatorRecord;
    j->jobRecordCount =
        j->request->multicast ? readerRO->multicastDestinationCount : readerRO->unicastDestinationCount;
}

// The highest numbers the send jobs sent through the GAPs' locators: the walk goes no further.
void COMMENDSrw_findLastSent(COMMENDSrwJobRepair *j) {
    j->lastSent = {0, 0};
    j->lastSentVirtual = {0, 0};
    for (int32_t i = 0; i < j->gapDestinationCount; ++i) {
        COMMENDSrwWriterLocatorRW locator;
        if (REDACursor_gotoWeakReference(j->locatorCursor, nullptr, &j->gapRecords[i]) &&
            REDACursor_copyReadWriteArea(j->locatorCursor, nullptr, &locator, (int32_t)sizeof(locator), 0,
                                         0)) {
            if (REDASequenceNumber_compare(&locator.lastSentSn, &j->lastSent) > 0) {
                j->lastSent = locator.lastSentSn;
            }
            if (REDASequenceNumber_compare(&locator.lastSentVirtualSn, &j->lastSentVirtual) > 0) {
                j->lastSentVirtual = locator.lastSentVirtualSn;
            }
        }
    }
}

// A GAP over [start, end), in the message begun with the first of them.
bool COMMENDSrw_gapInRepair(COMMENDSrwJobRepair *j, int64_t start, int64_t end) {
    if (!j->begun) {
        if (!MIGGenerator_beginMessage(j->generator, MIG_GENERATOR_BYTE_ORDER_DEFAULT, nullptr,
                                       j->gapDestinations, j->gapDestinationCount, j->rw->transportPriority,
                                       j->worker)) {
            COMMENDSrw_log(QAVLog_LEVEL_ERROR, j->methodName, &QAVLOG_ANY_FAILURE_s, "beginMessage");
            return false;
        }
        j->begun = true;
    }
    const REDASequenceNumber s = COMMENDSrw_snOf(start);
    const REDASequenceNumber e = COMMENDSrw_snOf(end);
    COMMENDSrw_log(QAVLog_LEVEL_PERIODIC, j->methodName, &COMMEND_SRW_REPAIR_GAP_sxXXXX, j->methodName,
                   j->writerKey, (unsigned)s.high, s.low, (unsigned)e.high, e.low);
    int32_t size = 0;
    if (!COMMENDSrw_addGap(j->generator, &size, &j->request->responseGuid, j->writerKey, &s, &e,
                           j->methodName, j->worker)) {
        return false;
    }
    COMMENDSrw_countGap(j->rw, j->reader, size);
    COMMENDSrWriterServiceMatchedStats_updateLocatorFromRemoteReader(j->service, j->readerRO, size,
                                                                     COMMEND_SRW_STATS_GAP, j->worker);
    return true;
}

// What became of the repair job on one destination's agent.
enum class COMMENDSrwRepairOn {
    GO_ON,           // scheduled, or the destination passed over
    UNSERIALIZABLE,  // the sample cannot be serialized for the destination
    END,             // a failure (logged) that ends the repair
};

// Schedules the job on the agent of the i-th job destination, the sample serialized for its
// encapsulation; a sample larger than the destination's messages is sent in fragments.
COMMENDSrwRepairOn COMMENDSrw_scheduleRepairOn(COMMENDSrwJobRepair *j, QAVEventJobDispatcherDefinedJob *job,
                                               int32_t i, MIGGeneratorSample *sample,
                                               uint32_t *serializedMask) {
    const COMMENDSrwWriterRO *ro = j->ro;
    if (!REDACursor_gotoWeakReference(j->locatorCursor, nullptr, &j->jobRecords[i])) {
        return COMMENDSrwRepairOn::GO_ON;
    }
    COMMENDSrwWriterLocatorRW *locator =
        static_cast<COMMENDSrwWriterLocatorRW *>(REDACursor_modifyReadWriteArea(j->locatorCursor));
    if (locator == nullptr) {
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, j->methodName, &REDA_TABLE_MODIFY_FAILURE_s,
                       COMMEND_SRW_WRITER_LOCATOR_TABLE_NAME);
        return COMMENDSrwRepairOn::END;
    }
    const int32_t index = locator->designatedEncapsulationId == COMMEND_SRW_ENCAPSULATION_NONE
                              ? -1
                              : COMMENDSrw_descriptorIndex(ro, locator->designatedEncapsulationId,
                                                           &locator->encapsulationIndexCache);
    QAVEventJobDispatcherAgent *agent = locator->jobAgent;
    const int32_t maxMessageSize = locator->maxMessageSize;
    REDACursor_finishReadWriteArea(j->locatorCursor);
    if (index < 0 || agent == nullptr) {
        return COMMENDSrwRepairOn::GO_ON;
    }
    if (!COMMENDSrw_serializeFor(j->rw, ro, sample, index, serializedMask, j->methodName, j->worker)) {
        return COMMENDSrwRepairOn::UNSERIALIZABLE;
    }
    const int32_t octets = COMMENDSrw_payloadLength(ro, sample, index);
    COMMENDSrwJobParameter parameter;
    memset(&parameter, 0, sizeof(parameter));
    parameter.readerWR = *j->readerWR;
    parameter.nextFragment = octets + ro->rtpsOverhead > maxMessageSize ? 1 : 0;
    parameter.encapsulationIndex = index;
    if (parameter.nextFragment != 0 && !ro->fragmenting) {
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, j->methodName, &QAVLOG_ANY_FAILURE_s,
                       "fragment data. Not supported by this writer.");
        return COMMENDSrwRepairOn::END;
    }
    unsigned char storage[QAVEventJobDispatcher_KEY_SIZE];
    memset(storage, 0, sizeof(storage));
    memcpy(storage, &parameter, sizeof(parameter));
    const int32_t cost = octets > 0 ? octets : 1;
    int32_t scheduled = 0;
    if (!QAVEventJobDispatcher_scheduleJob(j->facade->jobDispatcher, &scheduled, agent, job, 0, &cost,
                                           storage, j->worker) &&
        scheduled != QAVEventJobDispatcher_RESULT_EXISTS) {
        COMMENDSrw_log(QAVLog_LEVEL_WARNING, j->methodName, &QAVLOG_ANY_FAILURE_s,
                       "schedule job. Increase outstanding_asynchronous_sample_allocation.");
        return COMMENDSrwRepairOn::END;
    }
    j->jobDefined = true;
    return COMMENDSrwRepairOn::GO_ON;
}

// A held sample: one repair job, keyed by its number, scheduled on every job destination's
// agent; the sample goes back afterwards. *unserializable: it could not be serialized for one
// of them. False when the repair ends.
bool COMMENDSrw_scheduleRepairJob(COMMENDSrwJobRepair *j, const REDASequenceNumber *requested,
                                  MIGGeneratorSample *sample, bool *unserializable) {
    COMMENDSrwWriterRW *rw = j->rw;
    const QAVEventJobDispatcherPriority priority = {sample->expiryTime.sec, sample->expiryTime.frac};
    unsigned char key[QAVEventJobDispatcher_KEY_SIZE];
    memset(key, 0, sizeof(key));
    memcpy(key, requested, sizeof(*requested));
    int32_t status = 0;
    QAVEventJobDispatcherDefinedJob *job = QAVEventJobDispatcher_defineJob(
        j->facade->jobDispatcher, &status, rw->sampleRepairJobGroup, &priority, 1, nullptr, key, j->worker);
    if (job == nullptr) {
        COMMENDSrw_log(QAVLog_LEVEL_WARNING, j->methodName, &QAVLOG_ANY_FAILURE_s,
                       "define repair job. Increase outstanding_asynchronous_sample_allocation.");
        COMMENDSrw_returnSample(rw, j->ro, sample, 0, true, j->methodName, j->worker);
        return false;
    }
    COMMENDSrw_log(QAVLog_LEVEL_PERIODIC, j->methodName, &COMMEND_SRW_REPAIR_SCHEDULES_JOB_sxXX,
                   j->methodName, j->writerKey, (unsigned)requested->high, requested->low);
    uint32_t serializedMask = 0;
    bool end = false;
    for (int32_t i = 0; i < j->jobRecordCount; ++i) {
        const COMMENDSrwRepairOn on = COMMENDSrw_scheduleRepairOn(j, job, i, sample, &serializedMask);
        if (on == COMMENDSrwRepairOn::UNSERIALIZABLE) {
            *unserializable = true;
            j->serializationFailed = true;
            break;
        }
        if (on == COMMENDSrwRepairOn::END) {
            end = true;
            break;
        }
    }
    COMMENDSrw_returnSample(rw, j->ro, sample, serializedMask, true, j->methodName, j->worker);
    if (!QAVEventJobDispatcher_finalizeJob(j->facade->jobDispatcher, job, j->worker)) {
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, j->methodName, &QAVLOG_ANY_FAILURE_s, "finalize job");
    }
    return !end;
}

// One number of the walk: the history asked, a held sample handed to a repair job, GAPs for
// what is not held. False when the walk ends in a failure; *more whether it goes on, from *n.
bool COMMENDSrw_repairNumber(COMMENDSrwJobRepair *j, const COMMENDSrwAnswerSet *answer, int64_t *n,
                             bool *more) {
    COMMENDSrwWriterRW *rw = j->rw;
    MIGGeneratorSample *sample = nullptr;
    int32_t found = 0;
    REDASequenceNumber reported = {0, 0};
    REDASequenceNumber reportedVirtual = {0, 0};
    const REDASequenceNumber requested = COMMENDSrw_snOf(*n);
    COMMENDWriterSampleListener *listener = rw->sampleListener;
    if (!listener->onDataRequest(listener, &sample, &found, &rw->firstAvailableSn, &reported,
                                 &rw->firstVirtualSn, &reportedVirtual, nullptr, &j->ro->writerHandle,
                                 &requested, COMMEND_FILTER_INDEX_NONE, nullptr, j->now, j->worker)) {
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, j->methodName, &QAVLOG_ANY_FAILURE_s, "request data");
        return false;
    }
    bool held = found != 0 && sample != nullptr;
    bool unserializable = false;
    if (held) {
        if (!COMMENDSrw_scheduleRepairJob(j, &requested, sample, &unserializable)) {
            return false;
        }
        held = !unserializable;
    }
    const COMMENDSrwWalkStep step = COMMENDSrw_walkStep(*n, held, unserializable, COMMENDSrw_int(reported),
                                                        COMMENDSrw_int(rw->firstAvailableSn));
    if (step.gap && !COMMENDSrw_gapInRepair(j, step.gapStart, step.gapEnd)) {
        return false;
    }
    *more = !step.end && answer->next(step.moveTo, n);
    return true;
}

// Closes the GAP message (when one was begun), with a HEARTBEAT up to what was sent when the
// reader asked for one and no job will carry it.
void COMMENDSrw_finishRepairMessage(COMMENDSrwJobRepair *j, bool ok) {
    if (!j->begun) {
        return;
    }
    COMMENDSrwWriterRW *rw = j->rw;
    const REDASequenceNumber &m = j->lastSent;
    if (ok && j->request->heartbeatRequested && (!j->jobDefined || j->serializationFailed)) {
        COMMENDSrw_log(QAVLog_LEVEL_PERIODIC, j->methodName, &COMMEND_SRW_REPAIR_HEARTBEAT_sxXXXX,
                       j->methodName, j->writerKey, (unsigned)rw->firstAvailableSn.high,
                       rw->firstAvailableSn.low, (unsigned)m.high, m.low);
        ++rw->heartbeatCount;
        if (COMMENDSrw_addHeartbeat(j->generator, rw, 0, &j->request->responseGuid, j->writerKey,
                                    &rw->firstAvailableSn, &m, &rw->firstVirtualSn, &j->lastSentVirtual,
                                    j->methodName, j->worker)) {
            j->reader->lastHeartbeatTime = *j->now;
            j->reader->lastRepairTime = *j->now;
            COMMENDSrw_countHeartbeat(rw, j->reader);
            COMMENDSrWriterServiceMatchedStats_updateLocatorFromRemoteReader(
                j->service, j->readerRO, COMMEND_SRW_HEARTBEAT_OCTETS, COMMEND_SRW_STATS_HEARTBEAT,
                j->worker);
        }
    }
    if (!MIGGenerator_finishMessage(j->generator, j->worker)) {
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, j->methodName, &QAVLOG_ANY_FAILURE_s, "finishMessage");
    }
}

// The asynchronous answer: repair jobs for the held samples up to what the send jobs sent,
// GAPs for the rest, and a HEARTBEAT when no job will carry one.
void COMMENDSrw_repairThroughJobs(COMMENDSrWriterService *service, COMMENDSrwWriterRW *rw,
                                  const COMMENDSrwWriterRO *ro, uint32_t writerKey,
                                  const COMMENDSrwRemoteReaderRO *readerRO, COMMENDSrwRemoteReaderRW *reader,
                                  const REDAWeakReference *readerWR, const COMMENDSrwRequest *request,
                                  const REDASequenceNumber *first, REDACursor *locatorCursor,
                                  const QAVClockTime *now, REDAWorker *worker) {
    COMMENDSrwJobRepair j;
    memset(static_cast<void *>(&j), 0, sizeof(j));
    j.service = service;
    j.facade = service->facade;
    j.generator = service->facade->generator;
    j.rw = rw;
    j.ro = ro;
    j.writerKey = writerKey;
    j.readerRO = readerRO;
    j.reader = reader;
    j.readerWR = readerWR;
    j.request = request;
    j.locatorCursor = locatorCursor;
    j.now = now;
    j.methodName = EVENT_METHOD_NAME;
    j.worker = worker;
    COMMENDSrw_chooseRepairRoutes(&j);
    COMMENDSrw_findLastSent(&j);
    COMMENDSrwAnswerSet answer;
    memset(&answer, 0, sizeof(answer));
    const bool anything = REDASequenceNumber_compare(first, &rw->lastAvailableSn) <= 0 &&
                          COMMENDSrw_narrow(&request->set, first, &rw->lastAvailableSn, &answer);
    bool ok = true;
    int64_t n = 0;
    bool more = anything && answer.next(COMMENDSrw_int(*first), &n);
    const int64_t lastSent = COMMENDSrw_int(j.lastSent);
    while (ok && more && n <= lastSent) {
        ok = COMMENDSrw_repairNumber(&j, &answer, &n, &more);
    }
    COMMENDSrw_finishRepairMessage(&j, ok);
}

}  // namespace

int COMMENDSrWriterService_onSendDataEvent(QAVEventGeneratorListener *listener, QAVClockTime *,
                                           QAVClockTime *, const QAVClockTime *now, const QAVClockTime *,
                                           const QAVClockTime *, const void *storage, REDAWorker *worker) {
    const char *const METHOD_NAME = EVENT_METHOD_NAME;
    COMMENDSrWriterService *service = static_cast<COMMENDSrWriterService *>(listener->listenerData);
    REDAWeakReference readerWR = REDA_WEAK_REFERENCE_INVALID;
    if (storage != nullptr) {
        memcpy(&readerWR, storage, sizeof(readerWR));
    }
    COMMENDCursorGuard guard;
    REDACursor *readerCursor =
        COMMENDSrw_startCursor(guard, service->remoteReaderCursorPerWorker[1],
                               COMMEND_SRW_REMOTE_READER_TABLE_NAME, false, METHOD_NAME, worker);
    REDACursor *writerCursor =
        readerCursor == nullptr
            ? nullptr
            : COMMENDSrw_startCursor(guard, service->writerCursorPerWorker[1], COMMEND_SRW_WRITER_TABLE_NAME,
                                     false, METHOD_NAME, worker);
    REDACursor *groupCursor =
        writerCursor == nullptr
            ? nullptr
            : COMMENDSrw_startCursor(guard, service->groupCursorPerWorker, COMMEND_SRW_GROUP_TABLE_NAME,
                                     false, METHOD_NAME, worker);
    REDACursor *locatorCursor =
        groupCursor == nullptr
            ? nullptr
            : COMMENDSrw_startCursor(guard, service->writerLocatorCursorPerWorker[0],
                                     COMMEND_SRW_WRITER_LOCATOR_TABLE_NAME, false, METHOD_NAME, worker);
    if (locatorCursor == nullptr) {
        return 0;
    }
    int32_t failReason = 0;
    if (!REDACursor_gotoWeakReference(readerCursor, &failReason, &readerWR)) {
        if (failReason != REDA_CURSOR_FAIL_REASON_STALE_WEAK_REFERENCE) {
            COMMENDSrw_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &REDA_TABLE_GOTO_WR_FAILURE_s,
                           COMMEND_SRW_REMOTE_READER_TABLE_NAME);
        }
        return 0;
    }
    const COMMENDSrwRemoteReaderKey key =
        *static_cast<const COMMENDSrwRemoteReaderKey *>(REDACursor_getKey(readerCursor));
    const COMMENDSrwRemoteReaderRO *readerRO =
        static_cast<const COMMENDSrwRemoteReaderRO *>(REDACursor_getReadOnlyArea(readerCursor));
    if (!REDACursor_gotoKeyEqual(writerCursor, nullptr, &key.writerKey)) {
        COMMENDSrwKeyText text;
        COMMENDSrw_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &REDA_TABLE_GOTO_KEY_FAILURE_s,
                       text.of(&key.writerKey, false));
        return 0;
    }
    COMMENDSrwWriterRW *rw = static_cast<COMMENDSrwWriterRW *>(REDACursor_modifyReadWriteArea(writerCursor));
    if (rw == nullptr) {
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s,
                       COMMEND_SRW_WRITER_TABLE_NAME);
        return 0;
    }
    COMMENDSrwRemoteReaderRW *reader =
        static_cast<COMMENDSrwRemoteReaderRW *>(REDACursor_modifyReadWriteArea(readerCursor));
    if (reader == nullptr) {
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s,
                       COMMEND_SRW_REMOTE_READER_TABLE_NAME);
        return 0;
    }
    if ((reader->state & COMMEND_SRW_READER_STATE_TAKES_PART) == 0 || COMMENDSrw_isDestroyed(rw)) {
        return 0;
    }
    const COMMENDSrwWriterRO *ro =
        static_cast<const COMMENDSrwWriterRO *>(REDACursor_getReadOnlyArea(writerCursor));
    const bool asynchronous = ro->tokenBucket != nullptr;

    // A group that collects another reader's request (no multicast repair) is answered there.
    for (int32_t i = 0; i < readerRO->multicastGroupCount; ++i) {
        COMMENDSrwGroupRW group;
        if (REDACursor_gotoWeakReference(groupCursor, nullptr, &readerRO->multicastGroup[i]) &&
            REDACursor_copyReadWriteArea(groupCursor, nullptr, &group, (int32_t)sizeof(group), 0, 0) &&
            (group.flags & COMMEND_SRW_GROUP_FLAG_MULTICAST_REPAIR) == 0 &&
            group.firstNackReader.manager != nullptr &&
            REDAWeakReference_compare(&group.firstNackReader, &readerWR) != 0) {
            return 0;
        }
    }
    COMMENDSrwRequest request;
    if (!COMMENDSrw_takeRequest(rw, readerRO, reader, &key.remoteReaderGuid, groupCursor, now, !asynchronous,
                                &request, METHOD_NAME)) {
        return 0;
    }
    REDASequenceNumber first = COMMENDSrw_firstRequested(&request.set);
    if (REDASequenceNumber_compare(&first, &rw->lastAvailableSn) > 0 && !request.heartbeatRequested) {
        return 0;
    }
    // The request's arrival already set lastRepairFirstSn to its first number: comparing that
    // number again would drop every request that arrived within the window of an earlier
    // response, though nothing of it was resent. What the last response resent is dropped.
    if (COMMENDSrw_suppressResent(rw, reader, &request.set, now)) {
        return 0;
    }
    first = COMMENDSrw_firstRequested(&request.set);
    reader->lastRepairFirstSn = first;
    if (asynchronous) {
        COMMENDSrw_repairThroughJobs(service, rw, ro, key.writerKey, readerRO, reader, &readerWR, &request,
                                     &first, locatorCursor, now, worker);
    } else {
        COMMENDSrw_repairNow(service, rw, ro, key.writerKey, readerRO, reader, &request, true, now,
                             &COMMEND_SRW_EVENT_TRACES, METHOD_NAME, worker);
    }
    return 0;
}
