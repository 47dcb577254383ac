#pragma once
// What the best-effort writer's files share; nothing outside commend/bew/ includes it.

#include <cstdint>

#include "commend/bew/be_writer_service.h"
#include "commend/common/cursor.h"
#include "commend/common/log.h"
#include "platform/log/common_messages.h"

struct REDACursor;

#define COMMENDBeWriter_log(level, ...) \
    QAVLog_logIf(QAVLog_g_maskCommend, COMMEND_SUBMODULE_BE_WRITER, level, __VA_ARGS__)
#define COMMENDBeWriter_preconditionFailed(methodName)                                     \
    do {                                                                                   \
        COMMENDBeWriter_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_PRECONDITION_FAILURE); \
        QAVLog_onPreconditionFailure();                                                    \
    } while (0)

// "fragment size not large enough for RTPS overhead" and the like: "%s\n".
extern const QAVLogMessageTemplate COMMEND_BE_WRITER_TEXT_s;
// Traces of the asynchronous path (level bit 0x10).
extern const QAVLogMessageTemplate COMMEND_BE_WRITER_SCHEDULES_JOB_sxXX;
extern const QAVLogMessageTemplate COMMEND_BE_WRITER_NO_LONGER_HAS_sxXX;
extern const QAVLogMessageTemplate COMMEND_BE_WRITER_SENDS_FRAGMENTS_sxXXdd;
extern const QAVLogMessageTemplate COMMEND_BE_WRITER_FILTERED_OUT_sxXX;
extern const QAVLogMessageTemplate COMMEND_BE_WRITER_SENDS_sxXX;
extern const QAVLogMessageTemplate COMMEND_BE_WRITER_GET_KEY_FAILURE_s;             // "!getKey %s\n"
extern const QAVLogMessageTemplate COMMEND_BE_WRITER_GET_READ_ONLY_AREA_FAILURE_s;  // "!getReadOnlyArea %s\n"

// The reader GUID of a submessage meant for every reader.
extern const MIGGuid COMMEND_BE_WRITER_EVERY_READER;

COMMENDBeWriterService *COMMENDBeWriterService_of(COMMENDWriterService *service);

// The key of the writer's head record in the group table.
COMMENDBeGroupKey COMMENDBeWriter_headGroupKey(uint32_t writerKey);

// The destinations a remote reader is reached through: its multicast ones when it has any (sign
// -1), else its unicast ones (sign +1).
const REDAWeakReference *COMMENDBeRemoteReaderRO_destinations(const COMMENDBeRemoteReaderRO *ro,
                                                              int32_t *count, int32_t *sign);

bool COMMENDBeWriter_isValidDestination(const REDAWeakReference *destination);

// The worker's cursor number `which` of a table, started (and locked when asked) and pushed on
// the guard; NULL, logged, when it cannot be.
REDACursor *COMMENDBeWriter_startCursor(COMMENDCursorGuard &guard, REDACursorPerWorker *cursorPerWorker,
                                        const char *tableName, bool lock, const char *methodName,
                                        REDAWorker *worker);
// Starts the writer cursor `which` and goes to the writer of the reference; NULL, logged.
REDACursor *COMMENDBeWriter_gotoWriterI(COMMENDBeWriterService *service, COMMENDCursorGuard &guard,
                                        const REDAWeakReference *writerWR, int which, bool lock,
                                        const char *methodName, REDAWorker *worker);

// Goes to the writer of the reference through the first writer cursor (*writerCursor), then
// starts the first cursor of another of the service's tables beside it (locked when asked);
// NULL, logged, when either step fails.
REDACursor *COMMENDBeWriter_startBesideWriterI(COMMENDBeWriterService *service, COMMENDCursorGuard &guard,
                                               const REDAWeakReference *writerWR, REDACursor **writerCursor,
                                               REDACursorPerWorker *cursorPerWorker, const char *tableName,
                                               bool lock, const char *methodName, REDAWorker *worker);

// The key of the writer's remote reader of the GUID, its padding zero (keys compare as octets).
COMMENDBeRemoteReaderKey COMMENDBeWriter_remoteReaderKey(uint32_t writerKey, const MIGGuid *remoteReaderGuid);
// Copies the writer's read-write area up to its statistics; false, logged, when it cannot.
bool COMMENDBeWriter_copyWriterI(REDACursor *writerCursor, COMMENDBeWriterRW *writer, const char *methodName);

// The position of id among the writer's encapsulations; -1 when absent.
int32_t COMMENDBeWriterRO_encapsulationIndex(const COMMENDBeWriterRO *ro, uint16_t id);

// Statistics: a DATA (sample and bytes), a GAP (GAP and bytes) or a filtered sample.
enum COMMENDBeWriterCount { COMMEND_BE_COUNT_DATA, COMMEND_BE_COUNT_GAP, COMMEND_BE_COUNT_FILTERED };
void COMMENDBeWriter_countWriter(COMMENDLocalWriterStatistics *statistics, COMMENDBeWriterCount kind,
                                 int64_t bytes);
void COMMENDBeWriter_countReader(COMMENDMatchedSubscriptionStatistics *statistics, COMMENDBeWriterCount kind,
                                 int64_t bytes);
void COMMENDBeWriter_countGroup(COMMENDMatchedSubscriptionStatistics *statistics, COMMENDBeWriterCount kind,
                                int64_t bytes);
