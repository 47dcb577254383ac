// The best-effort reader's receive path: samples in increasing order, losses for what it
// skips, commits for GAPs, reassembly of fragmented samples and writer liveliness.

#include <cstring>

#include "commend/ber/be_reader_service.h"
#include "commend/common/log.h"
#include "commend/facade/facade.h"
#include "commend/reader/received_sample.h"
#include "platform/log/common_messages.h"
#include "platform/reda/cursor.h"
#include "platform/reda/database.h"
#include "platform/reda/worker.h"
#include "wire/cdr/stream.h"
#include "wire/mig/entity_submessage.h"

// Handlers report failures through this macro, which passes the level and the submodule on to the
// logger along with the message arguments.
#define COMMENDBeReader_log(level, ...) \
    QAVLog_logIf(QAVLog_g_maskCommend, COMMEND_SUBMODULE_BE_READER, level, __VA_ARGS__)
// Tested before each per-message trace, so the trace arguments are only gathered when periodic
// logging is on for this submodule.
#define COMMENDBeReader_traceEnabled() \
    QAVLog_isEnabled(QAVLog_g_maskCommend, COMMEND_SUBMODULE_BE_READER, QAVLog_LEVEL_PERIODIC)

namespace {

// Shared by the helpers below, so their log lines name the public entry point rather than the
// helper that met the problem.
const char *const METHOD_NAME = "COMMENDBeReaderService_onSubmessage";

// The letters at the end of a template's name spell its arguments in order: s for a string, x and
// d for plain numbers, XX for the high and low halves of a sequence number. A changed format needs
// the same change in the name and in the printing call.
const QAVLogMessageTemplate COMMEND_BER_RECEIVED_DATA_sxsXXXXxxxx = {
    0x020B6000,
    "%s: reader oid 0x%x received %s of sn(%#010X,%08X), vSn(%#010X,%08X) from writer 0x%x.%x.%x.%x\n"};
const QAVLogMessageTemplate COMMEND_BER_RECEIVED_FRAGMENTS_sxddXX = {
    0x020B6001, "%s: reader oid 0x%x received fragments %d-%d for sn (%#010X,%08X)\n"};
const QAVLogMessageTemplate COMMEND_BER_OLD_SAMPLE_sxXX = {
    0x020B6002, "%s: reader oid 0x%x received old sample sn (%#010X,%08X)\n"};
const QAVLogMessageTemplate COMMEND_BER_REMOVED_FROM_FST_sxXX = {
    0x020B6003, "%s: reader oid 0x%x removed sn (%#010X,%08X) from FST\n"};
const QAVLogMessageTemplate COMMEND_BER_FULLY_RECEIVED_sxXX = {
    0x020B6004, "%s: reader oid 0x%x fully received sn (%#010X,%08X)\n"};
const QAVLogMessageTemplate COMMEND_BER_RECEIVED_GAP_sx = {0x020B6005, "%s: reader oid 0x%x received GAP\n"};

// Working state of one submessage, kept on the stack of COMMENDBeReaderService_onSubmessage. The
// pointers lead into the records the two cursors stand on, so they must not be kept after the
// cursors are finished.
struct COMMENDBeReaderPair {
    REDACursor *writerCursor;
    // NULL until the reader cursor has been started; the end of onSubmessage relies on this to
    // know whether there is a cursor to finish.
    REDACursor *readerCursor;
    const COMMENDBeRemoteWriterKey *key;
    const COMMENDBeRemoteWriterRO *writerRO;
    COMMENDBeRemoteWriterRW *writerRW;
    const COMMENDBeReaderRO *readerRO;
    COMMENDBeReaderRW *readerRW;
    // One time for the whole submessage, so a loss and the sample that revealed it are reported
    // with the same stamp.
    QAVClockTime time;
};

// The one rate-limited line for a submessage refused for what its sender got wrong.
void COMMENDBeReader_logRefusedI(const COMMENDBeReaderPair *pair, const MIGInterpreterContext *context,
                                 const char *what) {
    COMMENDReceivedSample_logRefused(COMMEND_SUBMODULE_BE_READER, METHOD_NAME, context,
                                     pair->key->writerGuid.objectId, what);
}

// Gives up the ownership of both read-write areas while the cursors stay started. It comes before
// each call of a sample or activity listener, so that foreign code does not run while this worker
// is marked as the owner. One submessage may pass here more than once, for example for a loss and
// then for the sample.
void COMMENDBeReader_releaseI(COMMENDBeReaderPair *pair) {
    REDACursor_clearReadWriteAreaOwner(pair->writerCursor);
    REDACursor_clearReadWriteAreaOwner(pair->readerCursor);
}

// The handlers read a last number of 0 as "nothing taken from this writer yet": there is then no
// previous number to measure a loss from.
bool COMMENDBeReader_isZeroI(const REDASequenceNumber *sn) {
    return sn->high == 0 && sn->low == 0;
}

// The low half of to - from when its high half is 0, else 0xFFFFFFFF.
uint32_t COMMENDBeReader_saturatedI(const REDASequenceNumber *to, const REDASequenceNumber *from) {
    // For example, 10 - 7 gives 3 and equal numbers give 0, which the callers read as no loss. A
    // distance of 2^32 or more has a non-zero high half and becomes 0xFFFFFFFF, since the listener
    // takes a 32-bit count. A negative difference has the high half -1 and ends there too.
    REDASequenceNumber difference;
    REDASequenceNumber_subtract(&difference, to, from);
    return difference.high == 0 ? difference.low : 0xFFFFFFFFu;
}

// The offset is taken from COMMENDMatchedPublicationStatistics but applied to both records. It
// must name a count that is directly followed by its byte counter: element 0 grows by one, element
// 1 by the submessage size. Reordering the leading counters in only one of the two structures
// would make this add to the wrong ones without any compile error.
void COMMENDBeReader_countBothI(COMMENDBeReaderPair *pair, size_t countOffset, int32_t bytes) {
    // Both statistics records start with the same counters in the same order up to the
    // duplicates; the others are named explicitly.
    COMMENDStatisticsCounter *pairCounters = reinterpret_cast<COMMENDStatisticsCounter *>(
        reinterpret_cast<char *>(&pair->writerRW->statistics) + countOffset);
    COMMENDStatisticsCounter *readerCounters = reinterpret_cast<COMMENDStatisticsCounter *>(
        reinterpret_cast<char *>(&pair->readerRW->statistics) + countOffset);
    COMMENDStatisticsCounter_add(&pairCounters[0], 1);
    COMMENDStatisticsCounter_add(&pairCounters[1], (uint64_t)bytes);
    COMMENDStatisticsCounter_add(&readerCounters[0], 1);
    COMMENDStatisticsCounter_add(&readerCounters[1], (uint64_t)bytes);
}

// A rejected sample has already been counted as received when it came as a DATA; this counter is
// added on top and does not take the earlier count back.
void COMMENDBeReader_countRejectedI(COMMENDBeReaderPair *pair) {
    COMMENDStatisticsCounter_add(&pair->writerRW->statistics.rejectedSampleCount, 1);
    COMMENDStatisticsCounter_add(&pair->readerRW->statistics.rejectedSampleCount, 1);
}

void COMMENDBeReader_countGapI(COMMENDBeReaderPair *pair, int32_t bytes) {
    COMMENDStatisticsCounter_add(&pair->writerRW->statistics.receivedGapCount, 1);
    COMMENDStatisticsCounter_add(&pair->writerRW->statistics.receivedGapBytes, (uint64_t)bytes);
    COMMENDStatisticsCounter_add(&pair->readerRW->statistics.receivedGapCount, 1);
    COMMENDStatisticsCounter_add(&pair->readerRW->statistics.receivedGapBytes, (uint64_t)bytes);
}

// The number handed over is the first one after the lost run, not the first lost one. With 4 taken
// last and 8 arriving, the listener gets 8 and a count of 3 for 5, 6 and 7. For a GAP the count
// may also include holes beyond that number.
void COMMENDBeReader_lostI(COMMENDBeReaderPair *pair, const REDASequenceNumber *sn, uint32_t count,
                           REDAWorker *worker) {
    COMMENDBeRemoteWriterRW *rw = pair->writerRW;
    COMMENDBeReader_releaseI(pair);
    rw->sampleListener->onLostData(rw->sampleListener, sn, -1, &pair->time, count,
                                   &pair->writerRO->writerReference, worker);
}

// Tells the activity listener that the writer is alive without delivering anything. It is used for
// a repeat of the latest sample and for liveliness HEARTBEATs; without a listener it does nothing
// and keeps the areas owned.
void COMMENDBeReader_activeI(COMMENDBeReaderPair *pair, REDAWorker *worker) {
    COMMENDBeRemoteWriterRW *rw = pair->writerRW;
    if (rw->activityListener != NULL) {
        COMMENDBeReader_releaseI(pair);
        rw->activityListener->onRemoteWriterActive(rw->activityListener, &pair->writerRO->activityReference,
                                                   worker);
    }
}

// Handles a DATA in a fixed order: parse, drop what is not newer, report the numbers jumped over,
// deliver, then move the last numbers forward. The loss has to be reported before the delivery so
// that the listener hears of both in sequence order.
void COMMENDBeReader_onDataI(COMMENDBeReaderPair *pair, const MIGInterpreterContext *context,
                             REDAWorker *worker) {
    COMMENDBeRemoteWriterRW *rw = pair->writerRW;
    COMMENDReceivedData received;
    const char *invalid = COMMENDReceivedData_read(&received, context);
    if (invalid != NULL) {
        // Leaving here changes neither the last numbers nor the counters, so a well-formed
        // submessage with the same number is still accepted afterwards.
        COMMENDBeReader_logRefusedI(pair, context, COMMENDReceivedData_problem(invalid));
        return;
    }
    const int32_t size = COMMENDReceivedSample_submessageSize(context);
    const REDASequenceNumber sn = received.submessage.writerSn;
    const REDASequenceNumber &virtualSn = received.virtualSn;
    if (context->submessageId == MIG_SUBMESSAGE_ID_DATA_BATCH) {
        // Stays set once a batch has been seen; nothing in these handlers clears it.
        // COMMENDBeReader_onGapI then stops deriving losses from a GAP.
        rw->batchMode = 1;
    }
    if (COMMENDBeReader_traceEnabled()) {
        QAVLog_printMessage(METHOD_NAME, &COMMEND_BER_RECEIVED_DATA_sxsXXXXxxxx, METHOD_NAME,
                            pair->key->readerObjectId, received.kind, (unsigned)sn.high, sn.low,
                            (unsigned)virtualSn.high, virtualSn.low, pair->key->writerGuid.prefix.hostId,
                            pair->key->writerGuid.prefix.appId, pair->key->writerGuid.prefix.instanceId,
                            pair->key->writerGuid.objectId);
    }
    // Only a number above the last one is delivered. With 5 taken last, another 5 and a late 4
    // both count as duplicates, but only the 5 signals activity: a writer that repeats its latest
    // sample is still alive, while an old number may merely have been delayed on the way.
    if (REDASequenceNumber_compare(&sn, &rw->lastWriterSn) <= 0) {
        COMMENDBeReader_countBothI(pair, offsetof(COMMENDMatchedPublicationStatistics, duplicateSampleCount),
                                   size);
        if (REDASequenceNumber_compare(&sn, &rw->lastWriterSn) == 0) {
            COMMENDBeReader_activeI(pair, worker);
        }
        return;
    }
    COMMENDBeReader_countBothI(pair, offsetof(COMMENDMatchedPublicationStatistics, receivedSampleCount),
                               size);
    COMMENDFragmentedSampleTable *table = pair->writerRO->fragmentTable;
    bool check = false;
    // The loss is measured in virtual numbers, starting after the last one taken: with 5 last and
    // 9 arriving, expected is 6 and 3 are lost. For a first sample it starts at the oldest sample
    // still being reassembled, if that is older: with fragments of 18 pending and 20 arriving, 2
    // are lost. With neither there is no check, so a reader that joins late at 20 reports no loss.
    REDASequenceNumber expected = rw->lastVirtualSn;
    if (!COMMENDBeReader_isZeroI(&rw->lastVirtualSn)) {
        REDASequenceNumber_plusplus(&expected);
        check = true;
    } else if (table != NULL && COMMENDFragmentedSampleTable_getOldestSn(table, &expected) &&
               REDASequenceNumber_compare(&expected, &sn) < 0) {
        check = true;
    }
    if (check) {
        const uint32_t lost = COMMENDBeReader_saturatedI(&virtualSn, &expected);
        if (lost != 0) {
            // A writer that filters for its readers passes over, without a GAP, the numbers a
            // filter turned away: they are not lost.
            if (!COMMENDReceivedData_carriesContentFilterInfo(&received, context)) {
                COMMENDBeReader_lostI(pair, &sn, lost, worker);
            }
            if (table != NULL) {
                // Half-assembled samples below this number can no longer be delivered once
                // lastWriterSn reaches it, because their further fragments fail the order check.
                // They are dropped even when the jump was not reported as a loss.
                COMMENDFragmentedSampleTable_removeSamplesBefore(table, &sn);
            }
        }
    }
    const MIGKeyHash virtualGuid = {{0}, 16};
    const COMMENDReceivedSampleContent content =
        COMMENDReceivedData_content(&received, context, &virtualGuid);
    COMMENDReceivedSample sample;
    QAVCdrStream inlineQosStream;
    // The sample and the optional stream are locals, so what the listener gets is only valid
    // during the onNewData call. If the sample cannot be filled it is not delivered, yet the
    // numbers below still advance and it will not show up as a later loss.
    if (COMMENDReceivedSample_fill(
            &sample, rw->sampleListener->readsInlineQosStream ? &inlineQosStream : NULL, context, &content)) {
        COMMENDBeReader_releaseI(pair);
        if (!rw->sampleListener->onNewData(rw->sampleListener, NULL, &REDA_SEQUENCE_NUMBER_UNKNOWN, &sample,
                                           -1, &pair->time, &pair->writerRO->writerReference, worker)) {
            COMMENDBeReader_countRejectedI(pair);
        }
    }
    // Advances even if the listener rejected the sample: a best-effort reader does not ask for it
    // again, and a repeat is treated as a duplicate.
    rw->lastWriterSn = sn;
    rw->statistics.lastCommittedSn = sn;
    if (context->submessageId == MIG_SUBMESSAGE_ID_DATA_BATCH) {
        // A batch uses one writer number but several virtual ones. If its first virtual number is
        // 100 and the last sample's offset is 9, lastVirtualSn becomes 109 and the next sample is
        // expected at 110.
        const REDASequenceNumber add = {0, received.batchLastSampleOffset};
        REDASequenceNumber_add(&rw->lastVirtualSn, &virtualSn, &add);
    } else {
        rw->lastVirtualSn = sn;
    }
}

// Collects fragments in the writer's table and delivers the sample once it is complete. Until then
// the last numbers stay where they are, unless older samples have to be evicted to make room, so a
// complete newer sample can still overtake this one.
void COMMENDBeReader_onDataFragI(COMMENDBeReaderPair *pair, const MIGInterpreterContext *context,
                                 REDAWorker *worker) {
    COMMENDBeRemoteWriterRW *rw = pair->writerRW;
    // The sequence number fills the first 8 octets of the body. It is read ahead of the full parse
    // so that fragments of samples already passed are dropped cheaply.
    if (context->remainingLength < 8) {
        return;
    }
    // A set E flag means little-endian, hence the inversion.
    const int bigEndian = (context->submessageFlags & MIG_SUBMESSAGE_FLAG_E) ? 0 : 1;
    const REDASequenceNumber sn = {(int32_t)MIGOctets_loadUInt32(context->bodyPosition, bigEndian),
                                   MIGOctets_loadUInt32(context->bodyPosition + 4, bigEndian)};
    const int order = REDASequenceNumber_compare(&sn, &rw->lastWriterSn);
    // Also catches late fragments of a sample already delivered or given up: those of the latest
    // number only signal activity, older ones have no effect.
    if (order <= 0) {
        if (order == 0) {
            COMMENDBeReader_activeI(pair, worker);
        }
        return;
    }
    COMMENDFragmentedSampleTable *table = pair->writerRO->fragmentTable;
    // Without a table the sample cannot be put together, so the reader steps over it. With 5 taken
    // last and a fragment of 8 arriving, 6 and 7 are reported lost. Since 8 then becomes the last
    // number, its remaining fragments end at the order check above and do not repeat this warning.
    if (table == NULL) {
        COMMENDBeReader_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &QAVLOG_ANY_FAILURE_s,
                            "support fragments. Message dropped.");
        if (!COMMENDBeReader_isZeroI(&rw->lastWriterSn)) {
            REDASequenceNumber next = rw->lastWriterSn;
            REDASequenceNumber_plusplus(&next);
            const uint32_t lost = COMMENDBeReader_saturatedI(&sn, &next);
            if (lost != 0) {
                COMMENDBeReader_lostI(pair, &sn, lost, worker);
            }
        }
        rw->lastWriterSn = sn;
        rw->lastVirtualSn = sn;
        return;
    }
    MIGDataSubmessage data;
    // The reader of the fragment may build its text in this buffer, so the buffer has to live
    // until the log call below.
    char problemText[160];
    const char *problem =
        COMMENDReceivedSample_readFragment(&data, context, problemText, sizeof(problemText));
    if (problem != NULL) {
        COMMENDBeReader_logRefusedI(pair, context, problem);
        return;
    }
    if (COMMENDBeReader_traceEnabled()) {
        QAVLog_printMessage(METHOD_NAME, &COMMEND_BER_RECEIVED_FRAGMENTS_sxddXX, METHOD_NAME,
                            pair->key->readerObjectId, (int)data.fragmentStartingNumber,
                            (int)(data.fragmentStartingNumber + data.fragmentsInSubmessage - 1),
                            (unsigned)sn.high, sn.low);
    }
    const COMMENDFragmentedSampleTableBuffer inlineQos = {data.inlineQosLength, data.inlineQos};
    int32_t reason = 0;
    // A table full of older samples gives up its oldest, each reported lost, until this one
    // fits; a sample older than every pending one is dropped instead.
    while (!COMMENDFragmentedSampleTable_assertSample(table, &sn, (int32_t)data.sampleSize, data.fragmentSize,
                                                      data.inlineQos != NULL ? &inlineQos : NULL, &reason)) {
        if (reason != COMMEND_FRAGMENTED_SAMPLE_TABLE_FAIL_REASON_EXHAUSTED) {
            COMMENDBeReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ASSERT_FAILURE_s, "data sample");
            return;
        }
        REDASequenceNumber oldest;
        if (!COMMENDFragmentedSampleTable_getOldestSn(table, &oldest)) {
            COMMENDBeReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ASSERT_FAILURE_s,
                                "data sample. Fragment table too small.");
            break;
        }
        if (REDASequenceNumber_compare(&sn, &oldest) < 0) {
            if (COMMENDBeReader_traceEnabled()) {
                QAVLog_printMessage(METHOD_NAME, &COMMEND_BER_OLD_SAMPLE_sxXX, METHOD_NAME,
                                    pair->key->readerObjectId, (unsigned)sn.high, sn.low);
            }
            return;
        }
        // Eviction goes from the oldest upwards, so the samples given up are all older than the
        // arriving one and lastWriterSn stays below it.
        COMMENDFragmentedSampleTable_removeSample(table, &oldest);
        if (COMMENDBeReader_traceEnabled()) {
            QAVLog_printMessage(METHOD_NAME, &COMMEND_BER_REMOVED_FROM_FST_sxXX, METHOD_NAME,
                                pair->key->readerObjectId, (unsigned)oldest.high, oldest.low);
        }
        REDASequenceNumber after = oldest;
        REDASequenceNumber_plusplus(&after);
        // Covers the evicted sample and everything between it and the last one taken: with 4 last
        // and 7 evicted, 5, 6 and 7 make 3, and the listener gets 8 as the number after them. With
        // nothing taken yet only the evicted sample itself is counted.
        const uint32_t lost = COMMENDBeReader_isZeroI(&rw->lastWriterSn)
                                  ? 1u
                                  : COMMENDBeReader_saturatedI(&oldest, &rw->lastWriterSn);
        COMMENDBeReader_lostI(pair, &after, lost, worker);
        // Must follow each eviction: it makes later fragments of the evicted sample fail the order
        // check and keeps the next loss count from including the same numbers again.
        rw->lastWriterSn = oldest;
        rw->lastVirtualSn = oldest;
    }
    const COMMENDFragmentedSampleTableBuffer fragments = {data.serializedDataLength, data.serializedData};
    if (!COMMENDFragmentedSampleTable_addFragments(table, &sn, data.fragmentStartingNumber,
                                                   data.fragmentsInSubmessage, &fragments)) {
        COMMENDBeReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "add fragments");
        return;
    }
    COMMENDFragmentedSampleTableBuffer whole = {0, NULL};
    COMMENDFragmentedSampleTableBuffer storedQos = {0, NULL};
    int hasInlineQos = 0;
    // The usual way out while fragments are missing: the sample stays in the table and nothing
    // advances.
    if (!COMMENDFragmentedSampleTable_getCompleteSample(table, &sn, &whole, &hasInlineQos, &storedQos)) {
        return;
    }
    // The complete sample is presented like a DATA, so its flags are derived anew. Whether there
    // is inline QoS comes from the table, because the fragment that completes the sample need not
    // be the one that carried it.
    const uint8_t flags = COMMENDReceivedSample_fragmentedSampleFlags(
        context->submessageFlags, pair->readerRO->local.use43LargeDataFormat, hasInlineQos);
    const MIGKeyHash virtualGuid = COMMENDReceivedSample_guidOctets(&context->sourceGuidPrefix, 0);
    // Payload and inline QoS point at storage obtained from the fragment table, not at the
    // arriving packet, so the table entry must outlive the delivery. The sample's number serves as
    // both writer and virtual number.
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
    // If nothing was taken before, counting starts at the oldest pending sample. With 3 and 5
    // pending and 5 complete, expected is 3 and 2 numbers are lost; if 5 is the only one, expected
    // is 5 and nothing is lost.
    REDASequenceNumber expected = rw->lastWriterSn;
    if (!COMMENDBeReader_isZeroI(&rw->lastWriterSn)) {
        REDASequenceNumber_plusplus(&expected);
    } else {
        COMMENDFragmentedSampleTable_getOldestSn(table, &expected);
    }
    const uint32_t lost = COMMENDBeReader_saturatedI(&sn, &expected);
    if (lost != 0) {
        // As for a DATA: a filtering writer's jump is not a loss.
        if (!hasInlineQos ||
            !COMMENDReceivedSample_carriesContentFilterInfo(storedQos.pointer, storedQos.length, context)) {
            COMMENDBeReader_lostI(pair, &sn, lost, worker);
        }
        // Removes strictly older samples only; the entry of this one has to stay because the
        // content above still points into it.
        COMMENDFragmentedSampleTable_removeSamplesBefore(table, &sn);
    }
    COMMENDReceivedSample sample;
    QAVCdrStream inlineQosStream;
    if (COMMENDReceivedSample_fill(
            &sample, rw->sampleListener->readsInlineQosStream ? &inlineQosStream : NULL, context, &content)) {
        COMMENDBeReader_releaseI(pair);
        if (!rw->sampleListener->onNewData(rw->sampleListener, NULL, &REDA_SEQUENCE_NUMBER_UNKNOWN, &sample,
                                           -1, &pair->time, &pair->writerRO->writerReference, worker)) {
            COMMENDBeReader_countRejectedI(pair);
        }
    }
    if (COMMENDBeReader_traceEnabled()) {
        QAVLog_printMessage(METHOD_NAME, &COMMEND_BER_FULLY_RECEIVED_sxXX, METHOD_NAME,
                            pair->key->readerObjectId, (unsigned)sn.high, sn.low);
    }
    // Only now, after the listener has returned, may the storage behind the delivered sample be
    // given back.
    COMMENDFragmentedSampleTable_removeSample(table, &sn);
    rw->lastWriterSn = sn;
    rw->lastVirtualSn = sn;
}

// A GAP names numbers that will not be sent: the run from gapStart up to the set's base, and the
// set bits from the base on. What lies between the last number taken and the end of the GAP
// without being named is lost.
void COMMENDBeReader_onGapI(COMMENDBeReaderPair *pair, const MIGInterpreterContext *context,
                            REDAWorker *worker) {
    COMMENDBeRemoteWriterRW *rw = pair->writerRW;
    const MIGSubmessageBody body = COMMENDReceivedSample_bodyOf(context);
    MIGGapSubmessage gap;
    if (!MIGGapSubmessage_deserialize(&gap, &body)) {
        COMMENDBeReader_logRefusedI(pair, context,
                                    "its number set runs past the submessage or is wider than 256");
        return;
    }
    REDASequenceNumber last;
    // The highest number the GAP settles. With gapStart 5, base 8 and bits for 8 and 10 it is 10;
    // without a set bit it is 7.
    MIGSequenceNumberSet_findLast(&gap.gapList, &last, 1);  // base - 1 without a set bit
    if (COMMENDBeReader_traceEnabled()) {
        QAVLog_printMessage(METHOD_NAME, &COMMEND_BER_RECEIVED_GAP_sx, METHOD_NAME,
                            pair->key->readerObjectId);
    }
    COMMENDBeReader_countGapI(pair, COMMENDReceivedSample_submessageSize(context));
    // A GAP that ends at or below the last number has nothing new to say; it has been counted, but
    // must not move the numbers back.
    if (REDASequenceNumber_compare(&last, &rw->lastWriterSn) <= 0) {
        return;
    }
    // No loss is derived before a first number is known. In batch mode one writer number may stand
    // for many samples, so counting numbers would not count samples.
    if (!rw->batchMode && !COMMENDBeReader_isZeroI(&rw->lastWriterSn)) {
        REDASequenceNumber expected = rw->lastWriterSn;
        REDASequenceNumber_plusplus(&expected);
        uint32_t lost = 0;
        if (gap.gapList.numBits > 0) {
            MIGSequenceNumberSet scratch;
            memset(&scratch, 0, sizeof(scratch));
            // Finds the holes in the set. The window starts at the later of the expected number
            // and the set's base, so numbers already passed do not count. It takes over the GAP's
            // bits, is cut at the last announced number, and its zero bits are the lost ones. With
            // base 8, bits 8 and 10 and 5 expected, only 9 is a hole; with 10 expected there is
            // none.
            scratch.base =
                REDASequenceNumber_compare(&expected, &gap.gapList.base) > 0 ? expected : gap.gapList.base;
            scratch.numBits = MIG_SEQUENCE_NUMBER_SET_BITS_MAX;
            MIGSequenceNumberSet_merge(&scratch, &gap.gapList);
            MIGSequenceNumberSet_truncateAt(&scratch, &last);
            lost += (uint32_t)MIGSequenceNumberSet_count(&scratch, 0);
        }
        REDASequenceNumber before;
        REDASequenceNumber_subtract(&before, &gap.gapStart, &expected);
        // Adds the numbers between the expected one and gapStart: 3 expected and gapStart 5 add 2.
        // If gapStart is already behind, the difference is negative, its high half is not 0 and
        // nothing is added.
        if (before.high == 0) {
            lost += before.low;
        }
        if (lost != 0) {
            COMMENDBeReader_lostI(pair, &gap.gapStart, lost, worker);
            if (pair->writerRO->fragmentTable != NULL) {
                COMMENDFragmentedSampleTable_removeSamplesBefore(pair->writerRO->fragmentTable,
                                                                 &gap.gapStart);
            }
        }
    }
    rw->lastWriterSn = last;
    rw->lastVirtualSn = last;
    // Commits are given as the first number not settled yet: after a GAP ending at 10 the listener
    // gets 11. A GAP delivers no sample, so this call is how the listener learns of the progress.
    REDASequenceNumber commit = last;
    REDASequenceNumber_plusplus(&commit);
    COMMENDBeReader_releaseI(pair);
    rw->sampleListener->onCommitData(rw->sampleListener, &commit, -1, &pair->time,
                                     &pair->writerRO->writerReference, worker);
}

// The announced sequence range is not used, since this reader requests nothing. What counts is the
// batch variant and the liveliness flag.
void COMMENDBeReader_onHeartbeatI(COMMENDBeReaderPair *pair, const MIGInterpreterContext *context,
                                  REDAWorker *worker) {
    COMMENDBeRemoteWriterRW *rw = pair->writerRW;
    // Noted before the flag check, so a HEARTBEAT without the liveliness flag also switches to
    // batch mode.
    if (context->submessageId == MIG_SUBMESSAGE_ID_HEARTBEAT_BATCH) {
        rw->batchMode = 1;
    }
    if (!(context->submessageFlags & MIG_HEARTBEAT_FLAG_LIVELINESS)) {
        return;
    }
    // Only for sources above this protocol version is the count read and compared; from others
    // each liveliness HEARTBEAT signals activity.
    if (context->sourceProtocolVersion > 0x0100) {
        const MIGSubmessageBody body = COMMENDReceivedSample_bodyOf(context);
        MIGHeartbeatSubmessage heartbeat;
        if (!MIGHeartbeatSubmessage_deserialize(&heartbeat, &body)) {
            COMMENDBeReader_logRefusedI(pair, context, "its fields run past the submessage");
            return;
        }
        // Compares counts modulo 2^32 and drops one that is not newer. With 5 last, a 5 gives 0
        // and a 3 gives 2, both dropped, while 6 gives 0xFFFFFFFF and passes. A wrap from
        // 0xFFFFFFFF to 0 passes as well. A HEARTBEAT that arrives twice thus signals activity
        // once.
        if ((uint32_t)(rw->lastHeartbeatCount - (uint32_t)heartbeat.count) < 0x80000000u) {
            return;
        }
        rw->lastHeartbeatCount = (uint32_t)heartbeat.count;
    }
    COMMENDBeReader_activeI(pair, worker);
}

}  // namespace

// Entry point for submessages from one remote writer. It finds the writer's record, then the
// reader's, takes both read-write areas and hands them to the handler for the submessage kind. The
// result is 0 in all cases, so failures show only in the log.
int COMMENDBeReaderService_onSubmessage(MIGInterpreterListener *listener, MIGInterpreterContext *context,
                                        const QAVClockTime *receptionTime, const void *listenerParameter,
                                        REDAWorker *worker) {
    COMMENDBeReaderService *service = static_cast<COMMENDBeReaderService *>(listener->listenerData);
    COMMENDBeReaderPair pair;
    memset(&pair, 0, sizeof(pair));
    REDAWeakReference writerWR;
    // Copied out instead of cast, so the parameter needs no particular alignment.
    memcpy(&writerWR, listenerParameter, sizeof(writerWR));
    pair.writerCursor = static_cast<REDACursor *>(
        REDAWorker_assertObject(worker, service->remoteWriterCursorPerWorker2->objectPerWorker));
    if (pair.writerCursor == NULL || !REDACursor_start(pair.writerCursor, NULL)) {
        COMMENDBeReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_START_FAILURE_s,
                            COMMEND_BER_REMOTE_WRITER_TABLE_NAME);
        return 0;
    }
    // Runs once; a break from any step leads to the shared end, where the started cursors are
    // finished.
    do {
        if (!REDACursor_gotoWeakReference(pair.writerCursor, NULL, &writerWR)) {
            // A message already on its way when its writer was removed (its participant left).
            COMMENDBeReader_log(QAVLog_LEVEL_REMOTE, METHOD_NAME, &REDA_TABLE_GOTO_WR_FAILURE_s,
                                COMMEND_BER_REMOTE_WRITER_TABLE_NAME);
            break;
        }
        pair.key = static_cast<const COMMENDBeRemoteWriterKey *>(REDACursor_getKey(pair.writerCursor));
        pair.writerRO =
            static_cast<const COMMENDBeRemoteWriterRO *>(REDACursor_getReadOnlyArea(pair.writerCursor));
        // Takes the ownership that COMMENDBeReader_releaseI gives up before listener calls.
        pair.writerRW =
            static_cast<COMMENDBeRemoteWriterRW *>(REDACursor_modifyReadWriteArea(pair.writerCursor));
        if (pair.key == NULL || pair.writerRO == NULL || pair.writerRW == NULL) {
            COMMENDBeReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_GET_FAILURE_s,
                                COMMEND_BER_REMOTE_WRITER_TABLE_NAME);
            break;
        }
        // Checked once here so that the handlers can call the sample listener without testing it.
        if (pair.writerRW->sampleListener == NULL) {  // being removed, as above
            COMMENDBeReader_log(QAVLog_LEVEL_REMOTE, METHOD_NAME, &QAVLOG_GET_FAILURE_s,
                                COMMEND_BER_REMOTE_WRITER_TABLE_NAME);
            break;
        }
        // The reader comes second because its key is stored in the remote writer's key.
        pair.readerCursor = static_cast<REDACursor *>(
            REDAWorker_assertObject(worker, service->readerCursorPerWorker2->objectPerWorker));
        if (pair.readerCursor == NULL || !REDACursor_start(pair.readerCursor, NULL)) {
            COMMENDBeReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_START_FAILURE_s,
                                COMMEND_BER_READER_TABLE_NAME);
            // The cursor was not started, so it must not be finished at the end.
            pair.readerCursor = NULL;
            break;
        }
        if (!REDACursor_gotoKeyEqual(pair.readerCursor, NULL, &pair.key->readerObjectId)) {
            COMMENDBeReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_GOTO_KEY_FAILURE_s,
                                COMMEND_BER_READER_TABLE_NAME);
            break;
        }
        pair.readerRO = static_cast<const COMMENDBeReaderRO *>(REDACursor_getReadOnlyArea(pair.readerCursor));
        pair.readerRW = static_cast<COMMENDBeReaderRW *>(REDACursor_modifyReadWriteArea(pair.readerCursor));
        if (pair.readerRO == NULL || pair.readerRW == NULL) {
            COMMENDBeReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_GET_FAILURE_s,
                                COMMEND_BER_READER_TABLE_NAME);
            break;
        }
        // The receiver stamped the message as it arrived; only a caller without a stamp has the
        // clock read here.
        if (receptionTime != NULL) {
            pair.time = *receptionTime;
        } else {
            service->facade->clock->getTime(service->facade->clock, &pair.time);
        }
        switch (context->submessageId) {
            case MIG_SUBMESSAGE_ID_DATA:
            case MIG_SUBMESSAGE_ID_DATA_SESSION:
            case MIG_SUBMESSAGE_ID_DATA_BATCH:
                COMMENDBeReader_onDataI(&pair, context, worker);
                break;
            case MIG_SUBMESSAGE_ID_DATA_FRAG_X:
                COMMENDBeReader_onDataFragI(&pair, context, worker);
                break;
            case MIG_SUBMESSAGE_ID_GAP:
                COMMENDBeReader_onGapI(&pair, context, worker);
                break;
            case MIG_SUBMESSAGE_ID_HEARTBEAT:
            case MIG_SUBMESSAGE_ID_HEARTBEAT_BATCH:
            case MIG_SUBMESSAGE_ID_HEARTBEAT_SESSION:
                COMMENDBeReader_onHeartbeatI(&pair, context, worker);
                break;
            // Other submessage kinds mean nothing to a best-effort reader and are ignored without
            // a log line.
            default:
                break;
        }
    } while (false);
    // Cursors are finished in the reverse order of their start; the reader's may never have been
    // started.
    if (pair.readerCursor != NULL) {
        REDACursor_finish(pair.readerCursor);
    }
    REDACursor_finish(pair.writerCursor);
    return 0;
}
