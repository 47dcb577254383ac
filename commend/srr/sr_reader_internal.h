#pragma once
// What the strict reliable reader's own files share; nothing outside commend/srr/ includes it.

#include <cstdint>

#include "commend/common/log.h"
#include "commend/srr/sr_reader_service.h"
#include "platform/log/common_messages.h"
#include "platform/reda/cursor.h"

#define COMMENDSrReader_log(level, ...) \
    QAVLog_logIf(QAVLog_g_maskCommend, COMMEND_SUBMODULE_SR_READER, level, __VA_ARGS__)
#define COMMENDSrReader_traceEnabled() \
    QAVLog_isEnabled(QAVLog_g_maskCommend, COMMEND_SUBMODULE_SR_READER, QAVLog_LEVEL_PERIODIC)

struct REDACursorPerWorker;
struct REDAWorker;

// The records of one {reader, remote writer} pair as the receive path and the events hold
// them. readerRO and readerRW are NULL where a path has not reached the reader.
struct COMMENDSrReaderPair {
    COMMENDSrReaderService *service;
    REDACursor *writerCursor;
    REDACursor *readerCursor;
    const COMMENDSrRemoteWriterKey *key;
    const COMMENDSrRemoteWriterRO *writerRO;
    COMMENDSrRemoteWriterRW *writerRW;
    const COMMENDSrReaderRO *readerRO;
    COMMENDSrReaderRW *readerRW;
    QAVClockTime time;           // the reception time, or the event's now
    REDAWeakReference writerWR;  // of the remote-writer record
    // An event's ACKNACK, built in the reader's area and left open, goes out once the event has
    // left it (COMMENDSrReader_sendOpenMessageI): its destinations are copied here, as the
    // remote writer's record may change once the area is left.
    REDAWeakReference openDestinations[COMMEND_SRR_DESTINATION_COUNT_MAX];
    bool messageOpen;
};

// The worker's cursor of the per-worker object, started; NULL ("!start %s\n" with the table's
// name) when it cannot be.
REDACursor *COMMENDSrReaderService_startCursorI(REDACursorPerWorker *cursorPerWorker, const char *tableName,
                                                const char *methodName, REDAWorker *worker);

// Drops the claims on the pair's records while staying in their area, so that the presentation
// layer may read them through its own cursors.
void COMMENDSrReaderPair_releaseClaims(COMMENDSrReaderPair *pair);

// Adds the remote writer's reader-wide counts to the reader's statistics and zeroes them.
// Requires: the reader's area held (both records are under it).
void COMMENDSrReaderService_takeReaderCountsI(COMMENDLocalReaderStatistics *reader,
                                              COMMENDSrRemoteWriterRW *rw);

// The acknowledgement kind of the remote writer (MIG_GENERATOR_ACK_KIND_*).
int32_t COMMENDSrReaderService_ackKindI(const COMMENDSrRemoteWriterRW *rw);
// The mode-independent count of clear bits of the window up to lastDeliveredSn.
uint32_t COMMENDSrReaderService_missingInWindowI(const COMMENDSrRemoteWriterRW *rw);
// Moves the window's base to its first clear bit (past the window when all are set); in batch
// mode also drops the committed batches. True when the base moved.
bool COMMENDSrReaderService_commitWindowI(COMMENDSrRemoteWriterRW *rw);
// The same with the first clear number already known (as MIGSequenceNumberSet_findFirst gives
// it for clear bits: base + numBits when every bit is set); nothing moves when it is not past
// the base.
bool COMMENDSrReaderService_commitWindowToI(COMMENDSrRemoteWriterRW *rw,
                                            const REDASequenceNumber *firstClear);
// Whether the window's storage holds no bit but the one given (bit 0 is the base's), none at all
// for 0: the in-order case a DATA meets, marked and committed without the set's general walks.
// In line and unrolled: it runs twice for every DATA.
inline bool COMMENDSrReaderService_windowHoldsOnlyI(const MIGSequenceNumberSet *window, uint32_t firstWord) {
    static_assert(MIG_SEQUENCE_NUMBER_SET_WORDS_MAX == 8, "the words below are the whole storage");
    const uint32_t *w = window->bitmap;
    return ((w[0] ^ firstWord) | w[1] | w[2] | w[3] | w[4] | w[5] | w[6] | w[7]) == 0;
}
// Drops the batches whose batch sequence number is not above the window's base.
void COMMENDSrReaderService_removeCommittedBatches(COMMENDSrRemoteWriterRW *rw);

// The HEARTBEAT answer (immediately or through the once event), after the receive path has
// updated the pair; reads the reader's read-only and read-write area from the pair.
void COMMENDSrReaderService_answerHeartbeatI(COMMENDSrReaderPair *pair,
                                             const REDASequenceNumber *heartbeatFirstSn, REDAWorker *worker);
// The writer answered the pair's NACKs at now (a number the reader missed arrived, or a GAP):
// the repeats of what is still missing wait no longer than after a first NACK. Cheap when no
// repeat is pending or its wait is still the first.
void COMMENDSrReaderService_onWriterAnsweredI(COMMENDSrReaderPair *pair, const QAVClockTime *now,
                                              const char *methodName);
// A NACK_FRAG for sn with the missing set in fragment indices (HEARTBEAT_FRAG answer).
void COMMENDSrReaderService_sendNackFragI(COMMENDSrReaderPair *pair, const REDASequenceNumber *sn,
                                          MIGSequenceNumberSet *fragmentSet, REDAWorker *worker);
// The preemptive acknowledgement of a remote writer being asserted; true when it counts as
// sent (also when its send failed).
bool COMMENDSrReaderService_sendPreemptiveAckI(COMMENDSrReaderService *service,
                                               const COMMENDSrRemoteWriterKey *key,
                                               const COMMENDSrRemoteWriterRO *ro, COMMENDSrRemoteWriterRW *rw,
                                               const COMMENDSrReaderRO *readerRO, COMMENDSrReaderRW *readerRW,
                                               bool newRecord, REDAWorker *worker);

// Releases what a remote-writer record owns (fragment table, batch list, destinations, session
// entry ports) and clears its listeners.
void COMMENDSrReaderService_releaseRemoteWriterI(COMMENDSrReaderService *service,
                                                 const COMMENDSrRemoteWriterRO *ro,
                                                 COMMENDSrRemoteWriterRW *rw, REDAWorker *worker);
// The batch list of a new record; NULL on failure (logged).
COMMENDSrBatchList *COMMENDSrReaderService_newBatchListI(const char *methodName);
void COMMENDSrReaderService_deleteBatchListI(COMMENDSrBatchList *list);

// The interpreter key of a pair, and its text for messages.
MIGInterpreterListenerKey COMMENDSrReaderService_listenerKeyI(const COMMENDSrRemoteWriterKey *key);
struct COMMENDSrKeyText {
    char text[64];
};
const char *COMMENDSrReaderService_keyTextI(const COMMENDSrRemoteWriterKey *key, COMMENDSrKeyText *text);
