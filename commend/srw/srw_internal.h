#pragma once
// What the strict reliable writer's files share; nothing outside commend/srw/ includes it.

#include <cstdint>

#include "commend/common/cursor.h"
#include "commend/common/log.h"
#include "commend/srw/srw_service.h"
#include "platform/log/common_messages.h"

struct REDACursor;

#define COMMENDSrw_log(level, ...) \
    QAVLog_logIf(QAVLog_g_maskCommend, COMMEND_SUBMODULE_SR_WRITER, level, __VA_ARGS__)
#define COMMENDSrw_isLogging(level) QAVLog_isEnabled(QAVLog_g_maskCommend, COMMEND_SUBMODULE_SR_WRITER, level)
#define COMMENDSrw_preconditionFailed(methodName)                                     \
    do {                                                                              \
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_PRECONDITION_FAILURE); \
        QAVLog_onPreconditionFailure();                                               \
    } while (0)

// The GUID of a submessage meant for no particular reader.
extern const MIGGuid COMMEND_SRW_NO_READER;
// 100 microseconds: the shortest ack-delay update period.
constexpr QAVClockTime COMMEND_SRW_ACK_DELAY_UPDATE_PERIOD_MIN = {0, 0x68DB8};
// About 0.75 ms: no keep-duration decrease follows another sooner.
constexpr QAVClockTime COMMEND_SRW_KEEP_DURATION_HOLD_OFF = {0, 3221225};

COMMENDSrWriterService *COMMENDSrWriterService_of(COMMENDWriterService *service);

// The cursor of the handle, started (and locked when asked); NULL, logged, when it cannot be.
REDACursor *COMMENDSrw_startCursor(COMMENDCursorGuard &guard, REDACursorPerWorker *cursorPerWorker,
                                   const char *tableName, bool lock, const char *methodName,
                                   REDAWorker *worker);

// Positions the cursor on the writer of the reference and claims its read-write area; NULL,
// logged, otherwise. A stale reference logs "!goto WR" at warning level when gotoAsWarning,
// and not at all when it is only stale and quietWhenStale.
COMMENDSrwWriterRW *COMMENDSrw_modifyWriterByReference(REDACursor *cursor, const REDAWeakReference *writerWR,
                                                       bool gotoAsWarning, bool quietWhenStale,
                                                       const char *methodName);

// A writer whose sample or activity listener is NULL is destroyed.
inline bool COMMENDSrw_isDestroyed(const COMMENDSrwWriterRW *rw) {
    return rw->sampleListener == nullptr || rw->activityListener == nullptr;
}

// The HEARTBEAT kind of the writer: batch, else session, else plain.
int32_t COMMENDSrw_heartbeatKind(const COMMENDSrwWriterRW *rw);

// Posts one of the writer's events at time with the snooze (0 unless given), its storage {writer, epoch} (or
// the writer alone when withEpoch is false); "!add %s\n" with what on failure.
bool COMMENDSrw_postEvent(COMMENDSrWriterService *service, QAVEventGeneratorListener *listener,
                          const QAVClockTime *time, const REDAWeakReference *writerWR, int32_t epoch,
                          bool withEpoch, const char *what, const char *methodName,
                          const QAVClockTime *snooze = &QAVClockTime_ZERO);
// The writer reference and epoch of an event's storage.
COMMENDSrwEventStorage COMMENDSrw_storageOf(const void *storage);

// now - since, where an unset time (0x7FFFFFFF seconds) counts as 0.
QAVClockTime COMMENDSrw_elapsedSince(const QAVClockTime *now, const QAVClockTime *since);
// The smaller of the two, seconds first.
QAVClockTime COMMENDSrw_minTime(const QAVClockTime &a, const QAVClockTime &b);
// The time as one 64-bit value (seconds high, fraction low) and back.
uint64_t COMMENDSrw_timeToUInt64(const QAVClockTime *time);
QAVClockTime COMMENDSrw_timeFromUInt64(uint64_t value);

// The first key of a writer's records in the remote reader table.
COMMENDSrwRemoteReaderKey COMMENDSrw_firstReaderKey(uint32_t writerKey);
// The first keys of a writer's records in the three other tables.
COMMENDKeyUIntIntWeakReference COMMENDSrw_firstGroupKey(uint32_t writerKey);
COMMENDKeyUIntWeakReference COMMENDSrw_firstWriterLocatorKey(uint32_t writerKey);
COMMENDKeyUIntTwoWeakReferences COMMENDSrw_firstWriterReaderLocatorKey(uint32_t writerKey);

// An IPv4 multicast address (octets 0 to 11 zero, octet 12 in 0xE0..0xEF) or an IPv6 one
// (octet 0 is 0xFF).
bool COMMENDSrw_isMulticastLocator(const QAVNetioLocator *locator);

// The interpreter's key of a remote reader.
MIGInterpreterListenerKey COMMENDSrw_listenerKeyOf(const COMMENDSrwRemoteReaderKey *key);

// The key as "!goto key" and "!delete" print it.
struct COMMENDSrwKeyText {
    char characters[REDAOrderedDataType_TO_STRING_UINT5_ROOM];
    const char *of(const void *key, bool fiveWords);
};

// Counting.
void COMMENDSrwCounter_add(COMMENDSrwCounter *counter, int64_t value);
void COMMENDSrwSendCounters_clearChanges(COMMENDSrwSendCounters *counters);
void COMMENDSrwLocatorStats_clearChanges(COMMENDSrwLocatorStats *stats);
// Requires: both areas held. One HEARTBEAT (or GAP of octets) in the writer's and the
// reader's statistics.
void COMMENDSrw_countHeartbeat(COMMENDSrwWriterRW *writer, COMMENDSrwRemoteReaderRW *reader);
void COMMENDSrw_countGap(COMMENDSrwWriterRW *writer, COMMENDSrwRemoteReaderRW *reader, int32_t octets);

// The reader's first unacknowledged number into its record and its statistics.
void COMMENDSrw_setFirstUnackedSn(COMMENDSrwRemoteReaderRW *reader, const REDASequenceNumber *sn);

// Requires: the writer's area held. Commits a new lowest unacknowledged number: the counts,
// lowestUnackedSn, the sample listener (with the virtual number when withVirtual) and the
// statistics.
void COMMENDSrw_commitLowestUnackedSn(COMMENDSrwWriterRW *rw, const COMMENDSrwWriterRO *ro,
                                      const REDASequenceNumber *sn, int32_t behind, int32_t at,
                                      bool withVirtual, REDAWorker *worker);

// The search for the lowest unacknowledged number over a writer's active positive-ack
// readers, fed one reader at a time.
struct COMMENDSrwLowestUnackedSearch {
    REDASequenceNumber lowest;     // W: the writer's current number
    REDASequenceNumber candidate;  // M: starts at lastAvailableSn + 1
    int32_t behind;
    int32_t at;
    int32_t atCandidate;
    bool anyPastJoin;
    REDASequenceNumber smallestPastJoin;  // A
    bool anyJoin;
    REDASequenceNumber smallestJoin;  // H

    void start(const COMMENDSrwWriterRW *rw);
    // A reader that takes part (active, positive acknowledgements); its GUID becomes the
    // statistics' slowest reader when it sets the candidate, or when it is at the lowest
    // number and guidAtLowest.
    void add(COMMENDSrwWriterRW *rw, const COMMENDSrwRemoteReaderRW *reader, const MIGGuid *guid,
             bool guidAtLowest);
};

// Requires: the writer's area held and the search fed with every reader. Stores the counts
// and commits what the search found (the pastJoin rule, else the candidate), walking the
// writer's active readers again on the cursor when the pastJoin rule applies. FALSE when the
// cursor fails.
bool COMMENDSrw_finishLowestUnackedSearch(COMMENDSrwLowestUnackedSearch *search, COMMENDSrwWriterRW *rw,
                                          const COMMENDSrwWriterRO *ro, uint32_t writerKey,
                                          REDACursor *readerCursor, bool withVirtual, const char *methodName,
                                          REDAWorker *worker);

// Requires: the writer's area held. Sends a HEARTBEAT with flags for every reader (zero GUID)
// to the writer's destination group: a liveliness HEARTBEAT. trace: the line to log before
// (true) or after (false) adding it.
bool COMMENDSrw_sendLivelinessHeartbeat(COMMENDSrWriterService *service, COMMENDSrwWriterRW *rw,
                                        const COMMENDSrwWriterRO *ro, uint32_t writerKey, bool traceBefore,
                                        const QAVLogMessageTemplate *trace, const char *methodName,
                                        REDAWorker *worker);

// Requires: the tables locked, the writer's area held, the cursor on the reader. Gives back
// what the reader holds (its destinations, its writer-reader-locator records and their
// transport buffers), removes the record and its interpreter listener. The writer-locator
// records are left to the caller. FALSE, logged, when the record cannot be removed.
bool COMMENDSrw_removeReaderRecordTableEA(COMMENDSrWriterService *service, const COMMENDSrwWriterRO *writerRO,
                                          REDACursor *readerCursor, REDACursor *writerReaderLocatorCursor,
                                          const char *methodName, REDAWorker *worker);
