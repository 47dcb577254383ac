#pragma once
// What the anonymous writer's two files share; nothing outside commend/anonymous/ includes it.

#include <cstdint>

#include "commend/anonymous/anon_writer_service.h"
#include "commend/common/log.h"
#include "platform/log/common_messages.h"

struct REDACursor;

#define COMMENDAnonWriter_log(level, ...) \
    QAVLog_logIf(QAVLog_g_maskCommend, COMMEND_SUBMODULE_ANON_WRITER, level, __VA_ARGS__)
#define COMMENDAnonWriter_preconditionFailed(methodName)                                     \
    do {                                                                                     \
        COMMENDAnonWriter_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_PRECONDITION_FAILURE); \
        QAVLog_onPreconditionFailure();                                                      \
    } while (0)

// The reader GUID of a submessage meant for every reader.
extern const MIGGuid COMMEND_ANON_WRITER_EVERY_READER;

COMMENDAnonWriterService *COMMENDAnonWriterService_of(COMMENDWriterService *service);

// The writer's weak reference from a listener parameter or an event's storage.
REDAWeakReference COMMENDAnonWriter_referenceOf(const void *storage);

// Requires: the writer's read-write area claimed. A HEARTBEAT for every reader with the
// writer's first and last sequence numbers, its count incremented first, into the open message.
bool COMMENDAnonWriter_addHeartbeatI(COMMENDAnonWriterService *service, uint32_t writerKey,
                                     COMMENDAnonWriterRW *rw, uint8_t flags, const char *methodName,
                                     REDAWorker *worker);

// Requires: the writer's read-write area claimed, a message open for the destination. Answers
// the requested numbers of set (its clear bits after the inversion the loop starts with) with
// DATA and GAP, up to the response byte limit and at most 32 lent samples per message (a full
// message is sent and another begun for the same destination). The samples still lent are in
// loans (room for COMMEND_ANON_WRITER_LOAN_COUNT_MAX), to be given back after the message is
// finished.
void COMMENDAnonWriter_answerI(COMMENDAnonWriterService *service, uint32_t writerKey,
                               const COMMENDAnonWriterRO *ro, COMMENDAnonWriterRW *rw,
                               MIGSequenceNumberSet *set, const REDAWeakReference *destination,
                               MIGGeneratorSample **loans, int32_t *loanCount, const char *methodName,
                               REDAWorker *worker);
// Gives the lent samples back through the writer's sample listener.
void COMMENDAnonWriter_returnLoansI(COMMENDAnonWriterRW *rw, const COMMENDAnonWriterRO *ro,
                                    MIGGeneratorSample **loans, int32_t *loanCount, REDAWorker *worker);
