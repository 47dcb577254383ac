// The strict reliable reader's receive path: the interpreter listener that keeps a pair's
// receive window, hands samples, commit points and losses to the presentation layer,
// reassembles fragmented samples and decides when a HEARTBEAT is answered.
//
// Commit points: the commitSn handed with a sample, like onCommitData's sn, is the first
// sequence number still expected (everything below it is committed), for DATA and for
// reassembled DATA_FRAG alike; a window whose every bit is set commits up to base + numBits.
// Whatever moves the base (a sample completing a run, a GAP, a HEARTBEAT) tells the queue the
// new commit point, so that no sample it holds waits for one that will not come.

#include <cstdio>
#include <cstring>

#include "commend/facade/facade.h"
#include "commend/reader/received_sample.h"
#include "commend/srr/sr_reader_internal.h"
#include "wire/cdr/stream.h"
#include "wire/mig/entity_submessage.h"

namespace {

// The letters at the end of each template's name spell its format's conversions in order: s for a
// string, x for a %x, XX for the high and low words of one sequence number, d for a decimal. The
// QAVLog_printMessage calls below pass their arguments by position, so a changed format needs its
// name and its calls changed with it.
const QAVLogMessageTemplate COMMEND_SRR_RECEIVED_HB_sxsXXXXxxxx = {
    0x020B8010,
    "%s: reader oid 0x%x received %s for sn (%#010X,%08X)-(%#010X,%08X) from writer 0x%x.%x.%x.%x\n"};
const QAVLogMessageTemplate COMMEND_SRR_RECEIVED_GAP_sxXXXXdxxxx = {
    0x020B8011,
    "%s: reader oid 0x%x received GAP for sn (%#010X,%08X) to lead (%#010X,%08X) bit count %d from "
    "writer 0x%x.%x.%x.%x\n"};
const QAVLogMessageTemplate COMMEND_SRR_OLD_OUT_OF_RANGE_sxXXxxxx = {
    0x020B8012,
    "%s: reader oid 0x%x received old out-of-range DATA of sn (%#010X,%08X) from writer 0x%x.%x.%x.%x\n"};
const QAVLogMessageTemplate COMMEND_SRR_NEW_OUT_OF_RANGE_sxXXxxxx = {
    0x020B8013,
    "%s: reader oid 0x%x received new out-of-range DATA of sn (%#010X,%08X) from writer 0x%x.%x.%x.%x\n"};
const QAVLogMessageTemplate COMMEND_SRR_OLD_DATA_sxXXxxxx = {
    0x020B8014, "%s: reader oid 0x%x received old DATA of sn (%#010X,%08X) from writer 0x%x.%x.%x.%x\n"};
const QAVLogMessageTemplate COMMEND_SRR_RECEIVED_DATA_sxsXXXXxxxx = {
    0x020B8015,
    "%s: reader oid 0x%x received %s of sn(%#010X,%08X), vSn(%#010X,%08X) from writer 0x%x.%x.%x.%x\n"};
const QAVLogMessageTemplate COMMEND_SRR_RECEIVED_FRAGMENTS_sxddXX = {
    0x020B8016, "%s: reader oid 0x%x received fragments %d-%d for sn (%#010X,%08X)\n"};
const QAVLogMessageTemplate COMMEND_SRR_FULLY_RECEIVED_sxXX = {
    0x020B8017, "%s: reader oid 0x%x fully received sn (%#010X,%08X)\n"};

const char *const METHOD_NAME = "COMMENDSrReaderService_onSubmessage";

// The one rate-limited line for a submessage refused for what its sender got wrong.
void COMMENDSrReader_logRefusedI(const MIGInterpreterContext *context, MIGEntityId writerId,
                                 const char *what) {
    COMMENDReceivedSample_logRefused(COMMEND_SUBMODULE_SR_READER, METHOD_NAME, context, writerId, what);
}

// The distance from one number to the other as 32 bits: (0,5) to (0,9) gives 4. Once the
// difference needs its high word, the count stays at 0xFFFFFFFF rather than wrapping to a small
// number.
uint32_t COMMENDSrReader_saturatedCountI(const REDASequenceNumber *from, const REDASequenceNumber *to) {
    REDASequenceNumber difference;
    REDASequenceNumber_subtract(&difference, to, from);
    return difference.high == 0 ? difference.low : 0xFFFFFFFFu;
}

// The numbers from the window's base up to before sn that were neither received nor declared
// irrelevant: what a HEARTBEAT past them gives up. The samples received beyond a hole were
// handed on already, and the queue tells what becomes of them.
uint32_t COMMENDSrReader_unreceivedBeforeI(const MIGSequenceNumberSet *window, const REDASequenceNumber *sn) {
    // The whole stretch is counted first, then the set bits below sn are taken off it. With base
    // 10, bits 11 and 12 set and sn 14, all is 4 (10 to 13) and 2 of them are set, so the result
    // is 2. Numbers past the window's end have no bit and so count as unreceived. The cutting is
    // done on a copy, because the pair's own window must keep its bits.
    const uint32_t all = COMMENDSrReader_saturatedCountI(&window->base, sn);
    MIGSequenceNumberSet received;
    MIGSequenceNumberSet_copy(&received, window, window->numBits);
    REDASequenceNumber last = *sn;
    REDASequenceNumber_minusminus(&last);
    MIGSequenceNumberSet_truncateAt(&received, &last);
    return all - (uint32_t)MIGSequenceNumberSet_count(&received, 1);
}

// Adds one submessage to the pair's record and to the reader's together. A NULL pairBytes turns
// off both byte counters, so the two byte pointers have to be passed or left out as a pair.
void COMMENDSrReader_countI(COMMENDStatisticsCounter *pairCount, COMMENDStatisticsCounter *pairBytes,
                            COMMENDStatisticsCounter *readerCount, COMMENDStatisticsCounter *readerBytes,
                            int32_t bytes) {
    COMMENDStatisticsCounter_add(pairCount, 1);
    COMMENDStatisticsCounter_add(readerCount, 1);
    if (pairBytes != NULL) {
        COMMENDStatisticsCounter_add(pairBytes, (uint64_t)bytes);
        COMMENDStatisticsCounter_add(readerBytes, (uint64_t)bytes);
    }
}

// Expands to the addresses of counters of the same name in both records. It goes through readerRW,
// so it can be used only for the submessage kinds COMMENDSrReader_needsReaderI answers true for;
// for a DATA that pointer stays NULL.
#define COMMENDSrReader_count(pair, field, bytesField, bytes)                                             \
    COMMENDSrReader_countI(&(pair)->writerRW->statistics.field, &(pair)->writerRW->statistics.bytesField, \
                           &(pair)->readerRW->statistics.field, &(pair)->readerRW->statistics.bytesField, \
                           bytes)

// A DATA's counts: the pair's own, and the reader-wide ones kept with the pair (see
// COMMENDSrReaderDataCounts), so that a DATA needs no claim of the reader's record.
void COMMENDSrReader_countSampleI(COMMENDSrRemoteWriterRW *rw, bool duplicate, int32_t bytes) {
    if (duplicate) {
        COMMENDStatisticsCounter_add(&rw->statistics.duplicateSampleCount, 1);
        COMMENDStatisticsCounter_add(&rw->statistics.duplicateSampleBytes, (uint64_t)bytes);
        // The reader-wide figures are plain additions because they live in the remote writer's
        // record, which this pair has claimed, and not in the reader's own.
        rw->readerCounts.duplicateSampleCount += 1;
        rw->readerCounts.duplicateSampleBytes += (uint64_t)bytes;
    } else {
        COMMENDStatisticsCounter_add(&rw->statistics.receivedSampleCount, 1);
        COMMENDStatisticsCounter_add(&rw->statistics.receivedSampleBytes, (uint64_t)bytes);
        rw->readerCounts.receivedSampleCount += 1;
        rw->readerCounts.receivedSampleBytes += (uint64_t)bytes;
    }
}

// Called once the listener has refused a sample. A DATA was by then counted as received as well,
// so a refused DATA shows in both counts; a reassembled sample shows only here, as the fragment
// path does not call COMMENDSrReader_countSampleI.
void COMMENDSrReader_countRejectedI(COMMENDSrRemoteWriterRW *rw) {
    COMMENDStatisticsCounter_add(&rw->statistics.rejectedSampleCount, 1);
    rw->readerCounts.rejectedSampleCount += 1;
}

// Moves the base over the set bits at its front and keeps lastCommittedSn one below the base. With
// base 5, bits 5 and 6 set and 7 clear, the base becomes 7 and lastCommittedSn 6. It tells the
// queue nothing: callers compare the base before and after and call COMMENDSrReader_callOnCommitI
// themselves.
void COMMENDSrReader_commitI(COMMENDSrRemoteWriterRW *rw) {
    if (COMMENDSrReaderService_commitWindowI(rw)) {
        rw->statistics.lastCommittedSn = rw->receiveWindow.base;
        REDASequenceNumber_minusminus(&rw->statistics.lastCommittedSn);
    }
}

// sn's bit of the window; false when sn lies outside it. The base's own bit, the in-order case, is
// read in place.
bool COMMENDSrReader_windowBitI(const MIGSequenceNumberSet *window, const REDASequenceNumber *sn, int *bit) {
    // The base's bit is the top bit of the first bitmap word, hence the mask. A window of zero
    // bits has no such bit, so it must not take this short way and goes to getBit, which reports
    // that sn lies outside.
    if (window->numBits > 0 && REDASequenceNumber_compare(sn, &window->base) == 0) {
        *bit = (window->bitmap[0] & 0x80000000u) != 0 ? 1 : 0;
        return true;
    }
    return MIGSequenceNumberSet_getBit(window, bit, sn) != 0;
}

// The window's clear numbers from its base up to sn, sn's own (found clear, not yet marked)
// included. In order, sn is the base itself.
int32_t COMMENDSrReader_clearUpToI(const COMMENDSrRemoteWriterRW *rw, const REDASequenceNumber *sn) {
    // The answer 1 for the base relies on the caller having found sn's bit clear. It would be
    // wrong after sn is marked, so both receive paths call this before
    // COMMENDSrReader_offerSampleI.
    return REDASequenceNumber_compare(sn, &rw->receiveWindow.base) == 0
               ? 1
               : MIGSequenceNumberSet_countClearBefore(&rw->receiveWindow, sn);
}

// Commits after the listener took sn, with what the steps before already know: commitSn is the
// window's first clear number once sn was marked (nothing changes the window while the listener
// runs); clearUpToSn is the count of clear numbers up to sn taken before sn was marked, when sn
// became the last delivered number (else -1). The base moves only over set bits, so the numbers
// still missing up to the last delivered one are those counted but sn, and none once the base is
// past sn; only a sample below the last delivered one has them counted again.
void COMMENDSrReader_commitOfferedI(COMMENDSrRemoteWriterRW *rw, const REDASequenceNumber *sn,
                                    const REDASequenceNumber *commitSn, int32_t clearUpToSn) {
    // The commit point was worked out before the listener ran, so the base goes straight to it
    // without a second search for the first clear bit.
    if (COMMENDSrReaderService_commitWindowToI(rw, commitSn)) {
        rw->statistics.lastCommittedSn = rw->receiveWindow.base;
        REDASequenceNumber_minusminus(&rw->statistics.lastCommittedSn);
    }
    // Only a real count is at least 1, since it includes sn itself. The -1 of a late sample, or of
    // batch mode, falls to a fresh count over the window.
    if (clearUpToSn < 1) {
        rw->statistics.missingSampleCount = COMMENDSrReaderService_missingInWindowI(rw);
    } else {
        // With a count of 3 and the base still at or below sn, two numbers remain missing once sn
        // has come. If the base went past sn, the last delivered number, then nothing up to it is
        // missing and the figure is 0.
        rw->statistics.missingSampleCount =
            REDASequenceNumber_compare(sn, &rw->receiveWindow.base) < 0 ? 0u : (uint32_t)(clearUpToSn - 1);
    }
}

// Batch mode: the samples of the batches not yet received, counted from nextSampleSn;
// current: the batch being received, or NULL.
uint32_t COMMENDSrReader_countMissingSamplesI(const COMMENDSrRemoteWriterRW *rw,
                                              const COMMENDSrBatchInfo *current) {
    // total gathers the sample numbers that are accounted for, so that the missing ones come out
    // as the span covered less total. The sums are 64-bit because they add and subtract distances
    // that may pass through negative values on the way to the result.
    int64_t total = 0;
    const COMMENDSrBatchInfo *previous = NULL;
    if (rw->batchList != NULL) {
        for (REDASkiplistNode *node = REDASkiplist_getFirstNode(&rw->batchList->list); node != NULL;
             node = REDASkiplistNode_getNext(node)) {
            const COMMENDSrBatchInfo *batch = static_cast<const COMMENDSrBatchInfo *>(node->userData);
            total += (int64_t)batch->lastSampleOffset + 1;
            // Between two batches with neighbouring batch numbers no batch can be missing, so
            // sample numbers skipped between them are not losses and are added to total. If batch
            // 4 ends at sample 20 and batch 5 starts at 24, the distance is 4 and 3 is added, for
            // 21 to 23. This relies on the list being walked in the order of the batch numbers.
            if (previous != NULL && REDASequenceNumber_distance(&batch->batchSn, &previous->batchSn) == 1) {
                REDASequenceNumber previousLast = previous->firstSampleSn;
                const REDASequenceNumber offset = {0, previous->lastSampleOffset};
                REDASequenceNumber_add(&previousLast, &previousLast, &offset);
                total += (int64_t)REDASequenceNumber_distance(&batch->firstSampleSn, &previousLast) - 1;
            }
            previous = batch;
        }
    }
    int64_t result = 0;
    if (current != NULL) {
        int64_t q = REDASequenceNumber_distance(&current->firstSampleSn, &rw->nextSampleSn);
        if (previous != NULL && REDASequenceNumber_distance(&current->batchSn, &previous->batchSn) == 1) {
            REDASequenceNumber previousLast = previous->firstSampleSn;
            const REDASequenceNumber offset = {0, previous->lastSampleOffset};
            REDASequenceNumber_add(&previousLast, &previousLast, &offset);
            result = q - REDASequenceNumber_distance(&current->firstSampleSn, &previousLast) +
                     current->sampleCount - total;
        } else {
            if (REDASequenceNumber_distance(&rw->lastDeliveredSn, &current->batchSn) == 1) {
                q = 0;
            }
            result = q + current->sampleCount - total;
        }
    } else if (previous != NULL) {
        // The span from nextSampleSn to the last sample of the last batch, less what is accounted
        // for. With nextSampleSn 1, batch 1 holding samples 1 to 10 and batch 3 holding 21 to 30,
        // total is 20 and the result is 20 + 1 + 9 - 20 = 10, the samples of batch 2.
        result = (int64_t)REDASequenceNumber_distance(&previous->firstSampleSn, &rw->nextSampleSn) + 1 +
                 previous->lastSampleOffset - total;
    } else {
        // Without a current batch and with an empty list total is still 0, so nothing is reported
        // missing.
        result = -total;
    }
    return (uint32_t)result;
}

// The unit depends on the mode: samples when the writer sends batches, window numbers otherwise. A
// figure from one mode must not be compared with one from the other.
uint32_t COMMENDSrReader_missingI(const COMMENDSrRemoteWriterRW *rw) {
    return rw->batchMode ? COMMENDSrReader_countMissingSamplesI(rw, NULL)
                         : COMMENDSrReaderService_missingInWindowI(rw);
}

// Runs its body once for a pair, at the first batch DATA or batch HEARTBEAT. The window then holds
// batch numbers and starts at 1, with nothing delivered and any start offset dropped. The flag
// matters: a second run would throw away the marks of batches already received.
void COMMENDSrReader_initBatchWindowI(COMMENDSrRemoteWriterRW *rw) {
    if (rw->batchWindowInitialized) {
        return;
    }
    memset(&rw->receiveWindow, 0, sizeof(rw->receiveWindow));
    rw->receiveWindow.base = {0, 1};
    rw->receiveWindow.numBits = rw->windowSize;
    rw->lastDeliveredSn = {0, 0};
    rw->startOffsetMode = 0;
    rw->startOffset = {0, 0};
    rw->batchWindowInitialized = 1;
}

// Remembers a received batch so that COMMENDSrReader_countMissingSamplesI can account for its
// samples. The buffer comes from the list's pool and belongs to the list once the node is in; in
// each other outcome it goes back to the pool. A missing list and an exhausted pool both end as
// the same logged failure.
bool COMMENDSrReader_assertBatchInfoI(COMMENDSrRemoteWriterRW *rw, const COMMENDSrBatchInfo *info) {
    COMMENDSrBatchInfo *batch =
        rw->batchList != NULL
            ? static_cast<COMMENDSrBatchInfo *>(REDAFastBufferPool_getBuffer(rw->batchList->pool))
            : NULL;
    if (batch == NULL) {
        COMMENDSrReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_GET_FAILURE_s, "batch info buffer");
        return false;
    }
    *batch = *info;
    // The stored count is the width of the batch's number range and not the number of samples the
    // submessage carried: a last offset of 9 gives 10.
    batch->sampleCount = (int32_t)info->lastSampleOffset + 1;
    int existed = 0;
    // A batch that is already listed is not an error: the new buffer is returned, the old entry
    // stays as it was and the caller goes on to commit.
    if (REDASkiplist_assertNodeEA(&rw->batchList->list, &existed, batch, 0, 0) == NULL || existed) {
        REDAFastBufferPool_returnBuffer(rw->batchList->pool, batch);
        if (existed) {
            return true;
        }
        COMMENDSrReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_GET_FAILURE_s, "batch info buffer");
        return false;
    }
    return true;
}

// Tells the queue of a new commit point when no sample carries it. The missing count is taken
// while the claims are still held; they are released before the listener is called, as they are
// before onNewData. Callers move the window first, since the base passed here is the commit point
// itself.
void COMMENDSrReader_callOnCommitI(COMMENDSrReaderPair *pair, REDAWorker *worker) {
    COMMENDSrRemoteWriterRW *rw = pair->writerRW;
    const uint32_t missing = COMMENDSrReaderService_missingInWindowI(rw);
    COMMENDSrReaderPair_releaseClaims(pair);
    rw->sampleListener->onCommitData(rw->sampleListener, &rw->receiveWindow.base, (int32_t)missing,
                                     &pair->time, &pair->writerRO->writerReference, worker);
    rw->statistics.missingSampleCount = missing;
}

// A HEARTBEAT kind as MIGHeartbeatSubmessage_deserialize reads it into a cleared record (the
// virtual numbers of a plain HEARTBEAT stay zero); false when it is too short. The plain
// HEARTBEAT, the kind nearly every writer sends, is read in place: its first and last number and
// its count (20 octets) in the submessage's byte order.
bool COMMENDSrReader_readHeartbeatI(MIGHeartbeatSubmessage *heartbeat, const MIGInterpreterContext *context) {
    constexpr int32_t PLAIN_SIZE = 20;
    if (context->submessageId != MIG_SUBMESSAGE_ID_HEARTBEAT) {
        memset(heartbeat, 0, sizeof(*heartbeat));
        const MIGSubmessageBody body = COMMENDReceivedSample_bodyOf(context);
        return MIGHeartbeatSubmessage_deserialize(heartbeat, &body) != 0;
    }
    // The length is tested before the five 32-bit words are read in place, so a short submessage
    // is refused and the record is left unfilled.
    if (context->remainingLength < PLAIN_SIZE) {
        return false;
    }
    const char *p = context->bodyPosition;
    // The E flag marks a little-endian submessage, so a clear flag means big-endian. Each sequence
    // number is sent as a signed high word followed by an unsigned low word, whatever the byte
    // order inside the words.
    const int bigEndian = (context->submessageFlags & MIG_SUBMESSAGE_FLAG_E) == 0;
    heartbeat->readerId = context->readerId;
    heartbeat->writerId = context->writerId;
    heartbeat->firstSn = {(int32_t)MIGOctets_loadUInt32(p, bigEndian),
                          MIGOctets_loadUInt32(p + 4, bigEndian)};
    heartbeat->lastSn = {(int32_t)MIGOctets_loadUInt32(p + 8, bigEndian),
                         MIGOctets_loadUInt32(p + 12, bigEndian)};
    heartbeat->firstVirtualSn = {0, 0};
    heartbeat->lastVirtualSn = {0, 0};
    heartbeat->count = (int32_t)MIGOctets_loadUInt32(p + 16, bigEndian);
    return true;
}

// HEARTBEAT, HEARTBEAT_BATCH, HEARTBEAT_SESSION.
void COMMENDSrReader_onHeartbeatI(COMMENDSrReaderPair *pair, const MIGInterpreterContext *context,
                                  REDAWorker *worker) {
    // The order of the steps matters here: repeated HEARTBEATs are dropped, a waiting start offset
    // positions the window, the base goes to the writer's first available number, the queue hears
    // of it, samples already held are committed, and only then is an answer decided, so that it
    // reflects the final window.
    COMMENDSrRemoteWriterRW *rw = pair->writerRW;
    // With this flag the HEARTBEAT only shows that the writer is alive. Its numbers are not read,
    // it is not counted and it is never answered.
    if (context->submessageFlags & MIG_HEARTBEAT_FLAG_LIVELINESS) {
        COMMENDSrReaderPair_releaseClaims(pair);
        rw->activityListener->onRemoteWriterActive(rw->activityListener, &pair->writerRO->activityReference,
                                                   worker);
        return;
    }
    MIGHeartbeatSubmessage heartbeat;
    if (!COMMENDSrReader_readHeartbeatI(&heartbeat, context)) {
        COMMENDSrReader_logRefusedI(context, pair->key->writerGuid.objectId,
                                    "its fields run past the submessage");
        return;
    }
    COMMENDSrReader_count(pair, receivedHeartbeatCount, receivedHeartbeatBytes,
                          COMMENDReceivedSample_submessageSize(context));
    const REDASequenceNumber firstSn = heartbeat.firstSn;
    const REDASequenceNumber lastSn = heartbeat.lastSn;
    const REDASequenceNumber firstSampleSn = heartbeat.firstVirtualSn;
    const char *kind = "HB";
    if (context->submessageId == MIG_SUBMESSAGE_ID_HEARTBEAT_BATCH) {
        kind = "HB_BATCH";
        rw->batchMode = 1;
        COMMENDSrReader_initBatchWindowI(rw);
    } else if (context->submessageId == MIG_SUBMESSAGE_ID_HEARTBEAT_SESSION) {
        kind = "HB_SESSION";
        rw->batchMode = 0;
    }
    // The count is compared by wrapping subtraction. With 5 taken last, another 5 gives 0 and is
    // dropped, while 6 gives 0xFFFFFFFF and is taken; 0 after 0xFFFFFFFF also gives 0xFFFFFFFF, so
    // the counter may wrap. Senders with protocol version 0x0100 or lower skip the test. A dropped
    // HEARTBEAT has been counted in the statistics by now.
    if (context->sourceProtocolVersion > 0x0100) {
        if ((uint32_t)(rw->lastHeartbeatCount - (uint32_t)heartbeat.count) < 0x80000000u) {
            return;  // not newer than the last one taken
        }
        rw->lastHeartbeatCount = (uint32_t)heartbeat.count;
    }
    // A last number of zero means the writer has published nothing, so there is no earlier data to
    // wait for.
    if (lastSn.high == 0 && lastSn.low == 0) {
        rw->historicalDataPending = 0;
    }
    if (COMMENDSrReader_traceEnabled()) {
        QAVLog_printMessage(METHOD_NAME, &COMMEND_SRR_RECEIVED_HB_sxsXXXXxxxx, METHOD_NAME,
                            pair->key->readerObjectId, kind, (unsigned)firstSn.high, firstSn.low,
                            (unsigned)lastSn.high, lastSn.low, pair->key->writerGuid.prefix.hostId,
                            pair->key->writerGuid.prefix.appId, pair->key->writerGuid.prefix.instanceId,
                            pair->key->writerGuid.objectId);
    }
    rw->statistics.firstAvailableSn = firstSn;
    rw->statistics.lastAvailableSn = lastSn;
    // Only the first HEARTBEAT taken sets this mark. It stays as the end of the data that existed
    // then, and the GAP and DATA paths clear historicalDataPending once they get past it.
    if (rw->firstHeartbeatLastSn.high == REDA_SEQUENCE_NUMBER_UNKNOWN.high &&
        rw->firstHeartbeatLastSn.low == REDA_SEQUENCE_NUMBER_UNKNOWN.low) {
        rw->firstHeartbeatLastSn = lastSn;
    }
    if (rw->startOffsetMode != 0) {
        REDASequenceNumber target = {0, 0};
        // A negative mode counts back from the writer's last number: with lastSn 100 and offset 10
        // the target is 90 and the window starts at 91, so the last ten samples are wanted. An
        // offset of 100 or more leaves the target at 0 and the window starts at 1. A positive mode
        // counts forward: the target is 110 and the window starts at 111.
        if (rw->startOffsetMode < 0) {
            if (REDASequenceNumber_compare(&lastSn, &rw->startOffset) > 0) {
                REDASequenceNumber_subtract(&target, &lastSn, &rw->startOffset);
            }
        } else {
            REDASequenceNumber_add(&target, &lastSn, &rw->startOffset);
        }
        REDASequenceNumber next = target;
        REDASequenceNumber_plusplus(&next);
        // The window is only ever moved forward here, since numbers below its base are committed
        // already. The fresh window loses its marks, which is in order as DATA that arrives while
        // the offset is waiting is neither marked nor delivered.
        if (REDASequenceNumber_compare(&next, &rw->receiveWindow.base) > 0) {
            rw->lastDeliveredSn = target;
            memset(&rw->receiveWindow, 0, sizeof(rw->receiveWindow));
            rw->receiveWindow.base = next;
            rw->receiveWindow.numBits = rw->windowSize;
        }
        // Cleared even when the window stayed where it was; until then both DATA paths turn
        // samples away.
        rw->startOffsetMode = 0;
    }
    if (REDASequenceNumber_compare(&lastSn, &rw->highestKnownSn) >= 0) {
        rw->highestKnownSn = lastSn;
    }
    // The writer no longer has anything below firstSn, so waiting for those numbers would hold the
    // window for good.
    if (REDASequenceNumber_compare(&firstSn, &rw->receiveWindow.base) > 0) {
        // This has to be counted before the shift, which drops the bits it is counted from. In
        // batch mode the figure is in samples, from nextSampleSn to the first sample still
        // available: 21 and 31 give 10. Otherwise it is the number of holes in the window.
        const uint32_t skipped = rw->batchMode
                                     ? COMMENDSrReader_saturatedCountI(&rw->nextSampleSn, &firstSampleSn)
                                     : COMMENDSrReader_unreceivedBeforeI(&rw->receiveWindow, &firstSn);
        MIGSequenceNumberSet_shiftBase(&rw->receiveWindow, &firstSn);
        rw->statistics.lastCommittedSn = rw->receiveWindow.base;
        REDASequenceNumber_minusminus(&rw->statistics.lastCommittedSn);
        if (rw->batchMode) {
            COMMENDSrReaderService_removeCommittedBatches(rw);
            rw->nextSampleSn = firstSampleSn;
        }
        // What was gone before the first HEARTBEAT was never due to this reader, so it is reported
        // as a commit with -1 for the missing count and not as a loss.
        if (!rw->firstHeartbeatReceived) {
            rw->sampleListener->onCommitData(rw->sampleListener, &firstSn, -1, &pair->time,
                                             &pair->writerRO->writerReference, worker);
        } else {
            const uint32_t missing = COMMENDSrReader_missingI(rw);
            COMMENDSrReaderPair_releaseClaims(pair);
            // What a writer that filters for this reader no longer has is committed, as a GAP
            // would: it sends no GAP for the numbers a filter turned away.
            if (rw->writerFilters) {
                rw->sampleListener->onCommitData(rw->sampleListener, &rw->receiveWindow.base,
                                                 (int32_t)missing, &pair->time,
                                                 &pair->writerRO->writerReference, worker);
            } else {
                rw->sampleListener->onLostData(rw->sampleListener, &rw->receiveWindow.base, (int32_t)missing,
                                               &pair->time, skipped, &pair->writerRO->writerReference,
                                               worker);
            }
        }
    } else if (rw->batchMode && REDASequenceNumber_compare(&firstSampleSn, &rw->nextSampleSn) > 0) {
        rw->nextSampleSn = firstSampleSn;
    }
    // Runs once for a pair and comes after highestKnownSn was raised, so the listener gets a
    // number that includes this HEARTBEAT's last. The callback is optional, unlike
    // onRemoteWriterActive, which is called without a test.
    if (!rw->firstHeartbeatReceived) {
        if (rw->activityListener->onFirstHeartbeat != NULL) {
            rw->activityListener->onFirstHeartbeat(rw->activityListener, &pair->writerRO->activityReference,
                                                   &rw->highestKnownSn, worker);
        }
        rw->firstHeartbeatReceived = 1;
    }
    // A base moved onto samples received ahead of it (before the first HEARTBEAT, or beyond
    // numbers the writer gave up) commits them here. The queue heard only firstSn, and their
    // own commit points were below it: it must hear the new one, as after a GAP, or they stay
    // invisible while the ACKNACK below tells the writer they arrived, and no later sample may
    // ever bring a commit point past them.
    const REDASequenceNumber heardBase = rw->receiveWindow.base;
    // For example, with base 5 and samples 8 and 9 held, a firstSn of 8 moves the base to 8, which
    // is what the queue heard; this commit takes it on to 10, and the call below passes 10 on.
    COMMENDSrReader_commitI(rw);
    if (REDASequenceNumber_compare(&rw->receiveWindow.base, &heardBase) > 0) {
        COMMENDSrReader_callOnCommitI(pair, worker);
    }
    rw->statistics.missingSampleCount = COMMENDSrReaderService_missingInWindowI(rw);
    // A HEARTBEAT without the FINAL flag asks for an answer even when nothing is missing. With the
    // flag set, or with positive acknowledgements disabled, an answer is made only if something is
    // missing: with base 10 and highestKnownSn 9 all known numbers are in, and the function
    // returns.
    if (!pair->writerRO->positiveAcksDisabled && !(context->submessageFlags & MIG_HEARTBEAT_FLAG_FINAL)) {
        rw->flags |= COMMEND_SRR_FLAG_ACK_REQUIRED;
    } else if (REDASequenceNumber_compare(&rw->highestKnownSn, &rw->receiveWindow.base) < 0) {
        return;
    }
    // While this flag is set no second answer is started from here. ACK_REQUIRED, if it was set
    // above, stays in the flags.
    if (rw->flags & COMMEND_SRR_FLAG_ONCE_EVENT_PENDING) {
        return;
    }
    COMMENDSrReaderService_answerHeartbeatI(pair, &firstSn, worker);
}

// A GAP declares two sets irrelevant: the run from gapStart up to before the list's base, and the
// numbers whose bits the list sets. With gapStart 5, list base 8 and the bit of 9 set, these are
// 5, 6, 7 and 9. They are marked as if received, so the base can pass them, and a later DATA with
// such a number is treated as a duplicate.
void COMMENDSrReader_onGapI(COMMENDSrReaderPair *pair, const MIGInterpreterContext *context,
                            REDAWorker *worker) {
    COMMENDSrRemoteWriterRW *rw = pair->writerRW;
    const REDASequenceNumber base0 = rw->receiveWindow.base;
    const MIGSubmessageBody body = COMMENDReceivedSample_bodyOf(context);
    MIGGapSubmessage gap;
    if (!MIGGapSubmessage_deserialize(&gap, &body)) {
        COMMENDSrReader_logRefusedI(context, pair->key->writerGuid.objectId,
                                    "its number set runs past the submessage or is wider than 256");
        return;
    }
    if (COMMENDSrReader_traceEnabled()) {
        QAVLog_printMessage(METHOD_NAME, &COMMEND_SRR_RECEIVED_GAP_sxXXXXdxxxx, METHOD_NAME,
                            pair->key->readerObjectId, (unsigned)gap.gapStart.high, gap.gapStart.low,
                            (unsigned)gap.gapList.base.high, gap.gapList.base.low, gap.gapList.numBits,
                            pair->key->writerGuid.prefix.hostId, pair->key->writerGuid.prefix.appId,
                            pair->key->writerGuid.prefix.instanceId, pair->key->writerGuid.objectId);
    }
    COMMENDSrReader_count(pair, receivedGapCount, receivedGapBytes,
                          COMMENDReceivedSample_submessageSize(context));
    COMMENDSrReader_commitI(rw);
    // When the run covers the base, the base jumps straight to the list's base. This is what lets
    // a GAP run longer than the window take effect as a whole: with base 5, gapStart 3 and list
    // base 5000 the base becomes 5000, which bits in the window could not express.
    if (REDASequenceNumber_compare(&gap.gapStart, &rw->receiveWindow.base) <= 0 &&
        REDASequenceNumber_compare(&gap.gapList.base, &rw->receiveWindow.base) > 0) {
        MIGSequenceNumberSet_shiftBase(&rw->receiveWindow, &gap.gapList.base);
        if (rw->batchMode) {
            COMMENDSrReaderService_removeCommittedBatches(rw);
        }
    }
    // The scratch set gets the base and width the window has now, after the possible shift, so
    // that it lines up with the window when the two are merged.
    MIGSequenceNumberSet scratch;
    memset(&scratch, 0, sizeof(scratch));
    scratch.base = rw->receiveWindow.base;
    scratch.numBits = rw->windowSize;
    REDASequenceNumber beforeList = gap.gapList.base;
    REDASequenceNumber_minusminus(&beforeList);
    // The run is empty when gapStart equals the list's base; then only the list's bits count and
    // no range is set.
    if (REDASequenceNumber_compare(&gap.gapStart, &beforeList) <= 0) {
        MIGSequenceNumberSet_setRange(&scratch, &gap.gapStart, &beforeList, 1);
    }
    MIGSequenceNumberSet_merge(&scratch, &gap.gapList);
    MIGSequenceNumberSet_merge(&rw->receiveWindow, &scratch);
    // A second commit is needed because the merge may have filled the numbers right at the base,
    // joining them to samples received beyond.
    COMMENDSrReader_commitI(rw);
    const REDASequenceNumber base = rw->receiveWindow.base;
    REDASequenceNumber lastCommitted = base;
    REDASequenceNumber_minusminus(&lastCommitted);
    if (rw->historicalDataPending &&
        REDASequenceNumber_compare(&rw->firstHeartbeatLastSn, &lastCommitted) < 0) {
        rw->historicalDataPending = 0;
    }
    COMMENDSrReaderService_onWriterAnsweredI(pair, &pair->time, METHOD_NAME);
    // The comparison is with the base as it was on entry, before the first commit, so that a move
    // made by any of the steps above reaches the queue, and a GAP that moved nothing stays silent.
    if (REDASequenceNumber_compare(&base, &base0) > 0) {
        COMMENDSrReader_callOnCommitI(pair, worker);
        rw->statistics.lastCommittedSn = lastCommitted;
    }
}

void COMMENDSrReader_onHeartbeatFragI(COMMENDSrReaderPair *pair, const MIGInterpreterContext *context,
                                      REDAWorker *worker) {
    COMMENDSrRemoteWriterRW *rw = pair->writerRW;
    // writerSn (8) and lastFragmentNum (4); the count after them is not read.
    if (context->remainingLength < 12) {
        COMMENDSrReader_logRefusedI(context, pair->key->writerGuid.objectId,
                                    "its fields run past the submessage");
        return;
    }
    const int bigEndian = (context->submessageFlags & MIG_SUBMESSAGE_FLAG_E) ? 0 : 1;
    const REDASequenceNumber sn = {(int32_t)MIGOctets_loadUInt32(context->bodyPosition, bigEndian),
                                   MIGOctets_loadUInt32(context->bodyPosition + 4, bigEndian)};
    // Without a fragment table the sample can never be put together. It is marked as received and
    // committed past, and the queue is told; otherwise the base would stay at this number and hold
    // back the samples after it.
    if (pair->writerRO->fragmentTable == NULL) {
        COMMENDSrReader_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &QAVLOG_ANY_FAILURE_s,
                            "support fragments. HB_FRAG dropped.");
        MIGSequenceNumberSet_setBit(&rw->receiveWindow, &sn, 1);
        const REDASequenceNumber before = rw->receiveWindow.base;
        COMMENDSrReader_commitI(rw);
        if (REDASequenceNumber_compare(&rw->receiveWindow.base, &before) != 0) {
            COMMENDSrReader_callOnCommitI(pair, worker);
        }
        return;
    }
    const uint32_t lastFragmentNum = MIGOctets_loadUInt32(context->bodyPosition + 8, bigEndian);
    MIGSequenceNumberSet missing;
    // False means that the table has no missing fragments to report for this number, and then
    // nothing is requested.
    if (!COMMENDFragmentedSampleTable_getMissingFragments(pair->writerRO->fragmentTable, &sn, &missing)) {
        return;
    }
    // The missing fragments come as a sequence number set, so the last fragment number is put in a
    // low word to cut it. With 3, 6 and 9 missing and a last fragment of 7, only 3 and 6 are asked
    // for, as the writer has not yet announced 9.
    const REDASequenceNumber end = {0, lastFragmentNum};
    MIGSequenceNumberSet_truncateAt(&missing, &end);
    if (MIGSequenceNumberSet_count(&missing, 1) > 0) {
        COMMENDSrReaderService_sendNackFragI(pair, &sn, &missing, worker);
    }
}

// Marks sn received and hands the sample to the listener with the window's commit point
// (*commitSn), the claims released; a refused sample's mark is taken back and the refusal counted.
// True when the listener took it.
bool COMMENDSrReader_offerSampleI(COMMENDSrReaderPair *pair, const REDASequenceNumber *sn,
                                  COMMENDReceivedSample *sample, int32_t missing,
                                  REDASequenceNumber *commitSn, REDAWorker *worker) {
    COMMENDSrRemoteWriterRW *rw = pair->writerRW;
    MIGSequenceNumberSet *window = &rw->receiveWindow;
    // This way may be taken only if no other bit is set, because it overwrites the whole first
    // word of the bitmap and would wipe marks of samples received ahead.
    if (window->numBits > 0 && REDASequenceNumber_compare(sn, &window->base) == 0 &&
        COMMENDSrReaderService_windowHoldsOnlyI(window, 0)) {
        // In order with nothing ahead: the base is marked and the next number is the first clear
        // one (also for a one-bit window, where findFirst gives base + numBits).
        window->bitmap[0] = 0x80000000u;
        *commitSn = window->base;
        REDASequenceNumber_plusplus(commitSn);
    } else {
        // The general way: mark sn, then look for the first clear number. With base 10 and 11
        // already set, sn 10 gives a commit point of 12; with base 10 still missing, sn 12 gives
        // 10, and the queue holds the sample.
        MIGSequenceNumberSet_setBit(window, sn, 1);
        MIGSequenceNumberSet_findFirst(window, commitSn, 0);
    }
    COMMENDSrReaderPair_releaseClaims(pair);
    // The listener gets the window with sn marked, so the mark has to come before the call. The
    // base is not moved until the listener has accepted, which is why the bit can still be found
    // and cleared below.
    if (!rw->sampleListener->onNewData(rw->sampleListener, &rw->receiveWindow, commitSn, sample, missing,
                                       &pair->time, &pair->writerRO->writerReference, worker)) {
        // With the mark cleared the number counts as missing again, so that a later copy of the
        // sample is not taken for a duplicate.
        MIGSequenceNumberSet_setBit(&rw->receiveWindow, sn, 0);
        COMMENDSrReader_countRejectedI(rw);
        return false;
    }
    return true;
}

// A sample passes its tests in order: readable, not below the base, inside the window, not marked
// yet. Only then is it counted as received, offered to the listener and, if accepted, committed.
// The steps after the offer need values taken before it, so missing and the batch record are
// prepared first.
void COMMENDSrReader_onDataI(COMMENDSrReaderPair *pair, const MIGInterpreterContext *context,
                             REDAWorker *worker) {
    COMMENDSrRemoteWriterRW *rw = pair->writerRW;
    COMMENDReceivedData received;
    const char *invalid = COMMENDReceivedData_read(&received, context);
    if (invalid != NULL) {
        COMMENDSrReader_logRefusedI(context, pair->key->writerGuid.objectId,
                                    COMMENDReceivedData_problem(invalid));
        return;
    }
    const int32_t size = COMMENDReceivedSample_submessageSize(context);
    const REDASequenceNumber sn = received.submessage.writerSn;
    const REDASequenceNumber &virtualSn = received.virtualSn;
    // This comes before sn is compared with the window, because the first batch restarts the
    // window at 1.
    if (context->submessageId == MIG_SUBMESSAGE_ID_DATA_BATCH) {
        rw->batchMode = 1;
        COMMENDSrReader_initBatchWindowI(rw);
    }
    // Below a number already known, a new sample fills a hole: the writer's repair.
    const bool repair = REDASequenceNumber_compare(&sn, &rw->highestKnownSn) < 0;
    if (!repair) {
        rw->highestKnownSn = sn;
    }
    rw->statistics.lastAvailableSn = rw->highestKnownSn;
    // A number beyond what the first HEARTBEAT announced shows that the writer has moved on to
    // newer data.
    if (rw->historicalDataPending && REDASequenceNumber_compare(&rw->firstHeartbeatLastSn, &sn) < 0) {
        rw->historicalDataPending = 0;
    }
    const MIGGuid &writer = pair->key->writerGuid;
    const uint32_t readerId = pair->key->readerObjectId;
    const bool trace = COMMENDSrReader_traceEnabled();
    // Below the base means committed, given up by the writer or declared irrelevant, so the sample
    // counts as a duplicate and goes no further.
    if (REDASequenceNumber_compare(&sn, &rw->receiveWindow.base) < 0) {
        if (trace) {
            QAVLog_printMessage(METHOD_NAME, &COMMEND_SRR_OLD_OUT_OF_RANGE_sxXXxxxx, METHOD_NAME, readerId,
                                (unsigned)sn.high, sn.low, writer.prefix.hostId, writer.prefix.appId,
                                writer.prefix.instanceId, writer.objectId);
        }
        COMMENDSrReader_countSampleI(rw, true, size);
        return;
    }
    int bit = 0;
    // Below the base was dealt with above, so this sample lies past the window's end. It is
    // dropped unmarked and uncounted, but highestKnownSn has already taken its number, so a later
    // HEARTBEAT still finds it missing.
    if (!COMMENDSrReader_windowBitI(&rw->receiveWindow, &sn, &bit)) {
        if (trace) {
            QAVLog_printMessage(METHOD_NAME, &COMMEND_SRR_NEW_OUT_OF_RANGE_sxXXxxxx, METHOD_NAME, readerId,
                                (unsigned)sn.high, sn.low, writer.prefix.hostId, writer.prefix.appId,
                                writer.prefix.instanceId, writer.objectId);
        }
        return;
    }
    // The bit may have been set by an earlier copy or by a GAP; in both cases this copy counts as
    // a duplicate.
    if (bit) {
        if (trace) {
            QAVLog_printMessage(METHOD_NAME, &COMMEND_SRR_OLD_DATA_sxXXxxxx, METHOD_NAME, readerId,
                                (unsigned)sn.high, sn.low, writer.prefix.hostId, writer.prefix.appId,
                                writer.prefix.instanceId, writer.objectId);
        }
        COMMENDSrReader_countSampleI(rw, true, size);
        return;
    }
    if (trace) {
        QAVLog_printMessage(METHOD_NAME, &COMMEND_SRR_RECEIVED_DATA_sxsXXXXxxxx, METHOD_NAME, readerId,
                            received.kind, (unsigned)sn.high, sn.low, (unsigned)virtualSn.high, virtualSn.low,
                            writer.prefix.hostId, writer.prefix.appId, writer.prefix.instanceId,
                            writer.objectId);
    }
    // Counted before the listener has decided, so a sample that is refused and sent again is
    // counted each time it arrives.
    COMMENDSrReader_countSampleI(rw, false, size);
    // Follows the latest new sample. COMMENDSrReader_onHeartbeatI uses it to choose between
    // reporting numbers the writer dropped as committed and reporting them as lost.
    rw->writerFilters = COMMENDReceivedData_carriesContentFilterInfo(&received, context) ? 1 : 0;
    if (repair) {
        COMMENDSrReaderService_onWriterAnsweredI(pair, &pair->time, METHOD_NAME);
    }
    if (rw->startOffsetMode != 0) {
        return;  // the window is repositioned at the next HEARTBEAT
    }
    const MIGKeyHash virtualGuid =
        COMMENDReceivedSample_guidOctets(&context->sourceGuidPrefix, context->writerId);
    const COMMENDReceivedSampleContent content =
        COMMENDReceivedData_content(&received, context, &virtualGuid);
    COMMENDReceivedSample sample;
    QAVCdrStream inlineQosStream;
    // The stream is a local of this function, so a sample that refers to it is good only until the
    // function returns, which covers the listener's call. It is built only for a listener that
    // reads it.
    if (!COMMENDReceivedSample_fill(
            &sample, rw->sampleListener->readsInlineQosStream ? &inlineQosStream : NULL, context, &content)) {
        return;
    }
    const COMMENDSrBatchInfo batch = {sn, virtualSn, received.batchLastSampleOffset, received.sampleCount};
    int32_t missing = -1;
    // Taken while sn is still unmarked, as COMMENDSrReader_clearUpToI requires. The -1 marks a
    // sample below the last delivered one: it fills a hole and must not move lastDeliveredSn back.
    if (REDASequenceNumber_compare(&sn, &rw->lastDeliveredSn) > 0) {
        missing = rw->batchMode ? (int32_t)COMMENDSrReader_countMissingSamplesI(rw, &batch)
                                : COMMENDSrReader_clearUpToI(rw, &sn);
    }
    REDASequenceNumber commitSn;
    if (!COMMENDSrReader_offerSampleI(pair, &sn, &sample, missing, &commitSn, worker)) {
        return;
    }
    // Moved only after the listener took the sample. A refused one leaves it alone, so that when
    // it comes again it still counts as new.
    if (missing != -1) {
        rw->lastDeliveredSn = sn;
    }
    if (rw->batchMode && !COMMENDSrReader_assertBatchInfoI(rw, &batch)) {
        return;
    }
    // A batch's missing count is in samples, not window numbers.
    COMMENDSrReader_commitOfferedI(rw, &sn, &commitSn, rw->batchMode ? -1 : missing);
}

// Fragments gather in the pair's table, and nothing is marked in the window until the sample is
// whole. Then it takes the same steps as a DATA: missing count, offer, lastDeliveredSn, commit. A
// fragment that does not complete its sample is reported to the activity listener only.
void COMMENDSrReader_onDataFragI(COMMENDSrReaderPair *pair, const MIGInterpreterContext *context,
                                 const COMMENDSrReaderRO *readerRO, REDAWorker *worker) {
    COMMENDSrRemoteWriterRW *rw = pair->writerRW;
    if (context->remainingLength < 8) {
        return;
    }
    const int bigEndian = (context->submessageFlags & MIG_SUBMESSAGE_FLAG_E) ? 0 : 1;
    const REDASequenceNumber sn = {(int32_t)MIGOctets_loadUInt32(context->bodyPosition, bigEndian),
                                   MIGOctets_loadUInt32(context->bodyPosition + 4, bigEndian)};
    const bool repair = REDASequenceNumber_compare(&sn, &rw->highestKnownSn) < 0;
    if (!repair) {
        rw->highestKnownSn = sn;
    }
    int bit = 0;
    // Turned away here are fragments of numbers outside the window or already marked, fragments in
    // batch mode before the first HEARTBEAT, and those that arrive while a start offset waits to
    // position the window.
    if (!COMMENDSrReader_windowBitI(&rw->receiveWindow, &sn, &bit) || bit ||
        (rw->batchMode && !rw->firstHeartbeatReceived) || rw->startOffsetMode != 0) {
        return;
    }
    if (repair) {
        COMMENDSrReaderService_onWriterAnsweredI(pair, &pair->time, METHOD_NAME);
    }
    COMMENDFragmentedSampleTable *table = pair->writerRO->fragmentTable;
    // As for a HEARTBEAT_FRAG, a reader that cannot reassemble marks the number and moves on, so
    // that the samples after it are not held back.
    if (table == NULL) {
        COMMENDSrReader_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &QAVLOG_ANY_FAILURE_s,
                            "support fragments. Message dropped.");
        MIGSequenceNumberSet_setBit(&rw->receiveWindow, &sn, 1);
        const REDASequenceNumber before = rw->receiveWindow.base;
        COMMENDSrReader_commitI(rw);
        if (REDASequenceNumber_compare(&rw->receiveWindow.base, &before) != 0) {
            COMMENDSrReader_callOnCommitI(pair, worker);
        }
        return;
    }
    MIGDataSubmessage data;
    // The reader of the fragment may write its explanation here, so the buffer has to live until
    // the text is logged.
    char problemText[160];
    const char *problem =
        COMMENDReceivedSample_readFragment(&data, context, problemText, sizeof(problemText));
    if (problem != nullptr) {
        COMMENDSrReader_logRefusedI(context, pair->key->writerGuid.objectId, problem);
        return;
    }
    const COMMENDFragmentedSampleTableBuffer inlineQos = {data.inlineQosLength, data.inlineQos};
    // The outcome is not needed: a sample that could not be made pending fails the next step.
    COMMENDFragmentedSampleTable_assertSample(table, &sn, (int32_t)data.sampleSize, data.fragmentSize,
                                              data.inlineQos != NULL ? &inlineQos : NULL, NULL);
    const COMMENDFragmentedSampleTableBuffer fragments = {data.serializedDataLength, data.serializedData};
    // Fails also when the step before could not make the sample pending. The writer has still
    // shown that it is alive, so the activity listener is told before the fragment is given up.
    if (!COMMENDFragmentedSampleTable_addFragments(table, &sn, data.fragmentStartingNumber,
                                                   data.fragmentsInSubmessage, &fragments)) {
        COMMENDSrReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "add fragments");
        COMMENDSrReaderPair_releaseClaims(pair);
        rw->activityListener->onRemoteWriterActive(rw->activityListener, &pair->writerRO->activityReference,
                                                   worker);
        return;
    }
    if (COMMENDSrReader_traceEnabled()) {
        QAVLog_printMessage(METHOD_NAME, &COMMEND_SRR_RECEIVED_FRAGMENTS_sxddXX, METHOD_NAME,
                            pair->key->readerObjectId, (int)data.fragmentStartingNumber,
                            (int)(data.fragmentStartingNumber + data.fragmentsInSubmessage - 1),
                            (unsigned)sn.high, sn.low);
    }
    // Filled from the table's entry for sn. The sample is built on these buffers, so the entry is
    // removed only at the very end, after the listener has returned.
    COMMENDFragmentedSampleTableBuffer whole = {0, NULL};
    COMMENDFragmentedSampleTableBuffer storedQos = {0, NULL};
    int hasInlineQos = 0;
    if (!COMMENDFragmentedSampleTable_getCompleteSample(table, &sn, &whole, &hasInlineQos, &storedQos)) {
        COMMENDSrReaderPair_releaseClaims(pair);
        rw->activityListener->onRemoteWriterActive(rw->activityListener, &pair->writerRO->activityReference,
                                                   worker);
        return;
    }
    rw->writerFilters = hasInlineQos && COMMENDReceivedSample_carriesContentFilterInfo(
                                            storedQos.pointer, storedQos.length, context)
                            ? 1
                            : 0;
    const uint8_t flags = COMMENDReceivedSample_fragmentedSampleFlags(
        context->submessageFlags, readerRO->local.use43LargeDataFormat, hasInlineQos);
    const MIGKeyHash virtualGuid = COMMENDReceivedSample_guidOctets(&context->sourceGuidPrefix, 0);
    const COMMENDReceivedSampleContent content = {sn,
                                                  sn,
                                                  0,
                                                  1,
                                                  &virtualGuid,
                                                  flags,
                                                  whole.pointer,
                                                  whole.length,
                                                  hasInlineQos ? storedQos.pointer : NULL,
                                                  hasInlineQos ? storedQos.length : 0,
                                                  NULL,
                                                  0};
    COMMENDReceivedSample sample;
    QAVCdrStream inlineQosStream;
    if (COMMENDReceivedSample_fill(
            &sample, rw->sampleListener->readsInlineQosStream ? &inlineQosStream : NULL, context, &content)) {
        const int32_t missing = REDASequenceNumber_compare(&sn, &rw->lastDeliveredSn) > 0
                                    ? COMMENDSrReader_clearUpToI(rw, &sn)
                                    : -1;
        // The same commit point as a DATA's: the first sequence number still expected.
        REDASequenceNumber commitSn;
        if (COMMENDSrReader_offerSampleI(pair, &sn, &sample, missing, &commitSn, worker)) {
            if (COMMENDSrReader_traceEnabled()) {
                QAVLog_printMessage(METHOD_NAME, &COMMEND_SRR_FULLY_RECEIVED_sxXX, METHOD_NAME,
                                    pair->key->readerObjectId, (unsigned)sn.high, sn.low);
            }
            if (missing != -1) {
                rw->lastDeliveredSn = sn;
            }
            COMMENDSrReader_commitOfferedI(rw, &sn, &commitSn, missing);
        }
    }
    // Reached whether or not the listener took the sample. After a refusal the fragments are gone
    // and the number is unmarked, so the writer has to send all of them again.
    COMMENDFragmentedSampleTable_removeSample(table, &sn);
}

// Whether a submessage's handling reads or writes the local reader's own record (its
// acknowledgement counts and periods, its fragment format, its HEARTBEAT and GAP counts). A DATA
// needs only the remote writer's record: its counts wait there for the reader's.
bool COMMENDSrReader_needsReaderI(int submessageId) {
    // For the DATA kinds the pair's reader cursor, readerRO and readerRW stay NULL, so
    // COMMENDSrReader_onDataI and what it calls must not use them. A handler that starts to need
    // the reader's record needs its submessage kind answered true here.
    return submessageId != MIG_SUBMESSAGE_ID_DATA && submessageId != MIG_SUBMESSAGE_ID_DATA_SESSION &&
           submessageId != MIG_SUBMESSAGE_ID_DATA_BATCH;
}

// Claims the remote writer's record the pair's weak reference names; false (logged) when it is gone
// or being removed.
bool COMMENDSrReader_reachWriterI(COMMENDSrReaderPair *pair) {
    // The weak reference was handed over when the listener was registered with this pair, and the
    // record may have been removed since, so this can fail in normal running and is only a
    // warning.
    if (!REDACursor_gotoWeakReference(pair->writerCursor, NULL, &pair->writerWR)) {
        COMMENDSrReader_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &REDA_TABLE_GOTO_WR_FAILURE_s,
                            COMMEND_SRR_REMOTE_WRITER_TABLE_NAME);
        return false;
    }
    pair->key = static_cast<const COMMENDSrRemoteWriterKey *>(REDACursor_getKey(pair->writerCursor));
    pair->writerRO =
        static_cast<const COMMENDSrRemoteWriterRO *>(REDACursor_getReadOnlyArea(pair->writerCursor));
    pair->writerRW =
        static_cast<COMMENDSrRemoteWriterRW *>(REDACursor_modifyReadWriteArea(pair->writerCursor));
    if (pair->key == NULL || pair->writerRO == NULL || pair->writerRW == NULL) {
        COMMENDSrReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_GET_FAILURE_s,
                            COMMEND_SRR_REMOTE_WRITER_TABLE_NAME);
        return false;
    }
    // A record that lacks either listener is passed over without a log line. The handlers rely on
    // this test and call both listeners without checking the pointers.
    return pair->writerRW->sampleListener != NULL && pair->writerRW->activityListener != NULL;
}

// Claims the local reader's record (already under its area through the writer's claim); false
// (logged) when it cannot.
bool COMMENDSrReader_reachReaderI(COMMENDSrReaderPair *pair, REDAWorker *worker) {
    // Runs after COMMENDSrReader_reachWriterI, since it needs the writer's key and read-only area
    // to find the reader. On a later failure the cursor stays in the pair, and
    // COMMENDSrReaderService_onSubmessage finishes it.
    pair->readerCursor = COMMENDSrReaderService_startCursorI(
        pair->service->readerCursorPerWorker2, COMMEND_SRR_READER_TABLE_NAME, METHOD_NAME, worker);
    if (pair->readerCursor == NULL) {
        return false;
    }
    // The stored weak reference is tried first; the lookup by object id runs only if that fails,
    // and the step fails only when both do.
    if (!REDACursor_gotoWeakReference(pair->readerCursor, NULL, &pair->writerRO->readerWR) &&
        !REDACursor_gotoKeyEqual(pair->readerCursor, NULL, &pair->key->readerObjectId)) {
        COMMENDSrReader_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &REDA_TABLE_GOTO_KEY_FAILURE_s,
                            COMMEND_SRR_READER_TABLE_NAME);
        return false;
    }
    pair->readerRO = static_cast<const COMMENDSrReaderRO *>(REDACursor_getReadOnlyArea(pair->readerCursor));
    pair->readerRW = static_cast<COMMENDSrReaderRW *>(REDACursor_modifyReadWriteArea(pair->readerCursor));
    if (pair->readerRO == NULL || pair->readerRW == NULL) {
        COMMENDSrReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_GET_FAILURE_s,
                            COMMEND_SRR_READER_TABLE_NAME);
        return false;
    }
    return true;
}

// The claims are in place and pair->time is set when this is called. Kinds that are not listed are
// ignored without a message.
void COMMENDSrReader_dispatchI(COMMENDSrReaderPair *pair, MIGInterpreterContext *context,
                               REDAWorker *worker) {
    switch (context->submessageId) {
        case MIG_SUBMESSAGE_ID_HEARTBEAT:
        case MIG_SUBMESSAGE_ID_HEARTBEAT_BATCH:
        case MIG_SUBMESSAGE_ID_HEARTBEAT_SESSION:
            COMMENDSrReader_onHeartbeatI(pair, context, worker);
            break;
        case MIG_SUBMESSAGE_ID_GAP:
            COMMENDSrReader_onGapI(pair, context, worker);
            break;
        case MIG_SUBMESSAGE_ID_HEARTBEAT_FRAG:
            COMMENDSrReader_onHeartbeatFragI(pair, context, worker);
            break;
        case MIG_SUBMESSAGE_ID_DATA:
        case MIG_SUBMESSAGE_ID_DATA_SESSION:
        case MIG_SUBMESSAGE_ID_DATA_BATCH:
            COMMENDSrReader_onDataI(pair, context, worker);
            break;
        case MIG_SUBMESSAGE_ID_DATA_FRAG_X:
            // readerRO is set here because COMMENDSrReader_needsReaderI answers true for
            // fragments.
            COMMENDSrReader_onDataFragI(pair, context, pair->readerRO, worker);
            break;
        default:
            break;
    }
}

}  // namespace

// Entry point for each submessage. It claims the remote writer's record, then the reader's if the
// kind needs it, stamps the time, dispatches, and finishes the cursors on the way out. The result
// is 0 on each path, so failures show only in the log and the counters.
int COMMENDSrReaderService_onSubmessage(MIGInterpreterListener *listener, MIGInterpreterContext *context,
                                        const QAVClockTime *receptionTime, const void *listenerParameter,
                                        REDAWorker *worker) {
    COMMENDSrReaderService *service = static_cast<COMMENDSrReaderService *>(listener->listenerData);
    COMMENDSrReaderPair pair;
    // The zeroes matter: a NULL readerCursor later tells that no reader cursor was started, and
    // the handlers' pointers are NULL until they are claimed.
    memset(&pair, 0, sizeof(pair));
    pair.service = service;
    // The listener parameter is the weak reference to the remote writer's record; its bytes are
    // copied into the pair.
    memcpy(&pair.writerWR, listenerParameter, sizeof(pair.writerWR));
    pair.writerCursor = COMMENDSrReaderService_startCursorI(
        service->remoteWriterCursorPerWorker2, COMMEND_SRR_REMOTE_WRITER_TABLE_NAME, METHOD_NAME, worker);
    if (pair.writerCursor == NULL) {
        return 0;
    }
    const bool reached =
        COMMENDSrReader_reachWriterI(&pair) &&
        (!COMMENDSrReader_needsReaderI(context->submessageId) || COMMENDSrReader_reachReaderI(&pair, worker));
    if (reached) {
        // The receiver stamped the message as it arrived; only a caller without a stamp has the
        // clock read here.
        if (receptionTime != NULL) {
            pair.time = *receptionTime;
        } else {
            service->facade->clock->getTime(service->facade->clock, &pair.time);
        }
        COMMENDSrReader_dispatchI(&pair, context, worker);
        // The handlers may have moved the base past samples that are only partly assembled, by a
        // GAP or a HEARTBEAT for instance. Their fragments can no longer be used, so they are
        // dropped after each submessage.
        if (pair.writerRO->fragmentTable != NULL) {
            COMMENDFragmentedSampleTable_removeSamplesBefore(pair.writerRO->fragmentTable,
                                                             &pair.writerRW->receiveWindow.base);
        }
    }
    // Finished in the reverse of the order they were started, as the reader's claim was taken
    // under the writer's. This runs also when a record could not be reached, so that no started
    // cursor is left open.
    if (pair.readerCursor != NULL) {
        REDACursor_finish(pair.readerCursor);
    }
    REDACursor_finish(pair.writerCursor);
    return 0;
}
