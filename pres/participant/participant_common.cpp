/*
 * Holds what the rest of the participant code shares: log message templates, table names, cursor
 * handling, clock arithmetic and entry to the participant's exclusive area. Work on a table goes
 * through a cursor that belongs to the calling worker; once started it is handed to a guard, which
 * finishes its cursors in reverse order. Failures are logged here under the caller's method name,
 * so a caller that gets null or false needs only to clean up and return. Times are seconds plus a
 * 32-bit binary fraction, with one seconds value reserved to mean infinite.
 */
#include <new>

#include "platform/log/common_messages.h"
#include "platform/reda/cursor.h"
#include "platform/reda/database.h"
#include "platform/reda/table.h"
#include "platform/reda/worker.h"
#include "pres/participant/participant_internal.h"

// In these templates the letters that end a name give the format's arguments in order: s for a
// string, d for a signed integer, x for hexadecimal, u for unsigned. A name without such an ending
// takes no arguments. The arguments pass through a variadic log call, so format, name and call
// sites have to change together.
const QAVLogMessageTemplate PRES_PARTICIPANT_NAME_NOT_UNIQUE_s = {0x020D3001, "name '%s' is not unique\n"};
const QAVLogMessageTemplate PRES_PARTICIPANT_ALREADY_EXISTS_ss = {0x020D3002, "%s %s already exists\n"};
const QAVLogMessageTemplate PRES_PARTICIPANT_FILTER_NOT_REGISTERED_s = {
    0x020D3003, "content filter type %s is not registered\n"};
const QAVLogMessageTemplate PRES_PARTICIPANT_FILTER_HAS_USERS_d = {0x020D3004,
                                                                   "content filter type has %d users\n"};
const QAVLogMessageTemplate PRES_PARTICIPANT_COPY_SEQUENCE_FAILURE_s = {0x020D3005,
                                                                        "!copy sequence for %s\n"};
const QAVLogMessageTemplate PRES_PARTICIPANT_RETURN_BUFFER_FAILURE_s = {0x020D3006,
                                                                        "!return buffer for %s\n"};
const QAVLogMessageTemplate PRES_PARTICIPANT_EQUAL_PROPERTY_FAILURE_s = {0x020D3007, "!equal property: %s\n"};
const QAVLogMessageTemplate PRES_PARTICIPANT_MODIFY_IMMUTABLE_s = {0x020D3008,
                                                                   "!modify immutable property of %s\n"};
const QAVLogMessageTemplate PRES_PARTICIPANT_NO_SERVICE_d = {0x020D3009, "no service with ID %d\n"};
const QAVLogMessageTemplate PRES_PARTICIPANT_SERVICE_EXISTS_d = {0x020D300A,
                                                                 "service with ID %d already exists\n"};
const QAVLogMessageTemplate PRES_PARTICIPANT_SERVICE_HAS_GROUP = {0x020D300B, "service has group\n"};
const QAVLogMessageTemplate PRES_PARTICIPANT_SERVICE_UPDATE_RATE = {0x020D300C,
                                                                    "service update rate error\n"};
const QAVLogMessageTemplate PRES_PARTICIPANT_INVALID_TOPIC = {0x020D300D, "invalid topic\n"};
const QAVLogMessageTemplate PRES_PARTICIPANT_TYPE_NOT_REGISTERED = {0x020D300E, "type is not registered\n"};
const QAVLogMessageTemplate PRES_PARTICIPANT_ATTACH_FAILURE = {
    0x020D300F, "failed to attach participant to typePlugin\n"};
const QAVLogMessageTemplate PRES_PARTICIPANT_EXCEED_MAXIMUM_sd = {0x020D3010, "%s exceed maximum count %d\n"};
const QAVLogMessageTemplate PRES_PARTICIPANT_DIFFERENT_RO_xxx = {
    0x020D3011, "!assert remote participant %x %x %x due to different ro area\n"};
const QAVLogMessageTemplate PRES_PARTICIPANT_UPDATE_RW_xxx = {
    0x020D3012, "!update remote participant %x %x %x rw area\n"};
const QAVLogMessageTemplate PRES_PARTICIPANT_REMOVE_ENDPOINTS_ddd = {
    0x020D3013, "!remove endpoints of remote participant %d,%d,%d"};
// The three id words print as eight hexadecimal digits each, so 0x1A appears as 0000001A; the two
// times are in milliseconds, first the silence and then the lease.
const QAVLogMessageTemplate PRES_PARTICIPANT_LEASE_LAPSED_xxxuu = {
    0x020D3040,
    "remote participant %08X,%08X,%08X removed with its endpoints: nothing heard from it for %u ms, "
    "its lease is %u ms\n"};
const QAVLogMessageTemplate PRES_PARTICIPANT_REMOVE_REMOTE_ddd = {0x020D3014,
                                                                  "!remove remote participant %d,%d,%d"};
const QAVLogMessageTemplate PRES_PARTICIPANT_GET_WEAK_REFERENCE_FAILURE_s = {0x020D3015,
                                                                             "!getWeakReference %s\n"};
const QAVLogMessageTemplate PRES_PARTICIPANT_GET_KEY_FAILURE_s = {0x020D3016, "!getKey %s\n"};
const QAVLogMessageTemplate PRES_PARTICIPANT_GET_READ_ONLY_AREA_FAILURE_s = {0x020D3017,
                                                                             "!getReadOnlyArea %s\n"};

const QAVLogMessageTemplate PRES_PARTICIPANT_TOPIC_HAS_ENDPOINTS_d = {0x020D3018,
                                                                      "has %d endpoints on topic\n"};
const QAVLogMessageTemplate PRES_PARTICIPANT_NOT_ENABLED_s = {0x020D3019, "%s not enabled\n"};
const QAVLogMessageTemplate PRES_PARTICIPANT_GET_BUFFER_FAILURE_s = {0x020D301A, "!get buffer for %s\n"};
const QAVLogMessageTemplate PRES_PARTICIPANT_NO_WORKER_OBJECT = {0x020D301B, "!get worker-specific object\n"};
const QAVLogMessageTemplate PRES_PARTICIPANT_NOTIFY_TOPIC_CHANGE = {0x020D301C,
                                                                    "!notify topic property change\n"};
const QAVLogMessageTemplate PRES_PARTICIPANT_HAS_TOPICS_d = {0x020D301D, "has %d topics on participant\n"};
const QAVLogMessageTemplate PRES_PARTICIPANT_HAS_FLOW_CONTROLLERS_d = {
    0x020D301E, "has %d flow controllers on participant\n"};
const QAVLogMessageTemplate PRES_PARTICIPANT_HAS_SERVICES_d = {0x020D301F,
                                                               "has %d services on participant\n"};
const QAVLogMessageTemplate PRES_PARTICIPANT_FLOW_CONTROLLER_HAS_WRITERS_d = {
    0x020D3020, "has %d writers on flowcontroller\n"};
const QAVLogMessageTemplate PRES_PARTICIPANT_GET_TYPE_PLUGIN_FAILURE = {0x020D3021, "!get type plug-in\n"};
const QAVLogMessageTemplate PRES_PARTICIPANT_INVALID_CONTENT_FILTERED_TOPIC = {
    0x020D3022, "invalid content filtered topic\n"};
const QAVLogMessageTemplate PRES_PARTICIPANT_CFT_HAS_ENDPOINTS_d = {
    0x020D3023, "has %d endpoints on contentfilteredtopic\n"};
const QAVLogMessageTemplate PRES_PARTICIPANT_FILTER_COMPILE_ERROR_d = {0x020D3024,
                                                                       "content filter compile error %d\n"};
const QAVLogMessageTemplate PRES_PARTICIPANT_FILTER_TOO_MANY_PARAMETERS_dd = {
    0x020D3025, "content filter has %d parameters, more than %d\n"};

// Indexed by the PRES_PARTICIPANT_TABLE_ constants, so the order here must follow theirs. A table
// added to the enumeration without a name here would leave a null entry at the end and shift the
// meaning of entries after the gap.
const char *const PRES_PARTICIPANT_TABLE_NAMES[PRES_PARTICIPANT_TABLE_COUNT] = {"string",
                                                                                "localType",
                                                                                "localTopic",
                                                                                "flowController",
                                                                                "contentFilteredTopic",
                                                                                "contentFilterType",
                                                                                "contentFilteredGroup",
                                                                                "topicType",
                                                                                "remoteParticipant",
                                                                                "ignoredEntity",
                                                                                "topicSemaphore"};

// Cursors are kept in the order they were started, and count_ is both the number held and the next
// free slot.
void PRESParticipantCursorGuard::push(REDACursor *cursor) {
    cursors_[count_++] = cursor;
}

// Last started is finished first: with three cursors held, slots 2, 1 and 0 are finished in that
// order. The count ends at zero, so a second call finishes nothing twice.
void PRESParticipantCursorGuard::finishAll() {
    while (count_ > 0) {
        REDACursor_finish(cursors_[--count_]);
    }
}

// Two tables have a second cursor with an index of its own, which has to be mapped back to the
// table. The default case relies on every other cursor index being equal to its table's index; a
// further extra cursor needs its own case here, or the lookup would use a wrong or out-of-range
// slot.
const char *PRESParticipant_cursorTableName(int32_t cursorIndex) {
    switch (cursorIndex) {
        case PRES_PARTICIPANT_CURSOR_LOCAL_TOPIC_2:
            return PRES_PARTICIPANT_TABLE_NAMES[PRES_PARTICIPANT_TABLE_LOCAL_TOPIC];
        case PRES_PARTICIPANT_CURSOR_REMOTE_PARTICIPANT_2:
            return PRES_PARTICIPANT_TABLE_NAMES[PRES_PARTICIPANT_TABLE_REMOTE_PARTICIPANT];
        default:
            return PRES_PARTICIPANT_TABLE_NAMES[cursorIndex];
    }
}

// Returns a started cursor, locked on its table if asked, or null after logging the failure. The
// cursor is the guard's to finish, so the caller must not finish it and must not use it after the
// guard has done so.
REDACursor *PRESParticipant_startCursor(PRESParticipant *participant, PRESParticipantCursorGuard &guard,
                                        int32_t cursorIndex, bool lock, const char *methodName,
                                        REDAWorker *worker) {
    REDACursorPerWorker *cursorPerWorker = participant->cursors[cursorIndex];
    // The participant stores only the per-worker slot; the cursor itself is looked up for this
    // worker, so workers do not share a cursor's position. An empty slot is treated like a failed
    // start.
    REDACursor *cursor =
        cursorPerWorker != nullptr
            ? static_cast<REDACursor *>(REDAWorker_assertObject(worker, cursorPerWorker->objectPerWorker))
            : nullptr;
    if (cursor == nullptr || !REDACursor_start(cursor, nullptr)) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_START_FAILURE_s,
                            PRESParticipant_cursorTableName(cursorIndex));
        return nullptr;
    }
    // The push comes before the lock, so that a cursor which started but could not lock its table
    // is still finished by the guard.
    guard.push(cursor);
    if (lock && !REDACursor_lockTable(cursor)) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_LOCK_FAILURE_s,
                            PRESParticipant_cursorTableName(cursorIndex));
        return nullptr;
    }
    return cursor;
}

// Adds a period to a time and saturates: if either operand is infinite, or the sum reaches the
// infinite mark, the result is infinite instead of a wrapped, early time.
QAVClockTime PRESParticipant_addTime(const QAVClockTime &now, const QAVClockTime &period) {
    if (now.sec == QAVClockTime_INFINITE_SEC || period.sec == QAVClockTime_INFINITE_SEC) {
        return QAVClockTime_INFINITE;
    }
    // The 64-bit sum keeps the carry out of the fractions. For 1.5 s plus 2.75 s, 0x80000000 +
    // 0xC0000000 gives 0x140000000: the carry of 1 makes the seconds 4, and the low 32 bits,
    // 0x40000000, are the remaining 0.25 s.
    const uint64_t fraction = (uint64_t)now.frac + period.frac;
    const int64_t seconds = (int64_t)now.sec + period.sec + (int64_t)(fraction >> 32);
    if (seconds >= QAVClockTime_INFINITE_SEC) {
        return QAVClockTime_INFINITE;
    }
    return {(int32_t)seconds, (uint32_t)fraction};
}

// Gives -1, 0 or 1. The fraction counts only when the seconds are equal, so {2, 0} is later than
// {1, 0xFFFFFFFF}.
int PRESParticipant_compareTime(const QAVClockTime &left, const QAVClockTime &right) {
    if (left.sec != right.sec) {
        return left.sec < right.sec ? -1 : 1;
    }
    if (left.frac != right.frac) {
        return left.frac < right.frac ? -1 : 1;
    }
    return 0;
}

QAVClockTime PRESParticipant_now(const PRESParticipant *participant) {
    QAVClockTime now = QAVClockTime_ZERO;
    QAVClock *clock = participant->clock;
    // Without a clock, or when reading it fails, the result is zero and not an error, and whatever
    // the failed read left in the local is dropped. Callers cannot tell this from a real time of
    // zero.
    if (clock == nullptr || !clock->getTime(clock, &now)) {
        return QAVClockTime_ZERO;
    }
    return now;
}

// Only reports the lapse. Heard last at 10 s, with the clock at 13 s and a lease of 2 s, it logs
// 3000 ms of silence against 2000 ms.
void PRESParticipant_logLeaseLapsed(const PRESParticipant *participant, const MIGGuidPrefix &prefix,
                                    const QAVClockTime &livelinessTime, const QAVClockTime &lease,
                                    const char *methodName) {
    const QAVClockTime now = PRESParticipant_now(participant);
    QAVClockTime silence = QAVClockTime_ZERO;
    // The subtraction is made only when the clock is past the last sign of life. A clock that
    // failed and reads zero, or one that went back, therefore reports a silence of 0 ms instead of
    // a negative span.
    if (QAVClockTime_compare(&now, &livelinessTime) > 0) {
        QAVClockTime_subtract(&silence, &now, &livelinessTime);
    }
    PRESParticipant_log(QAVLog_LEVEL_WARNING, methodName, &PRES_PARTICIPANT_LEASE_LAPSED_xxxuu, prefix.hostId,
                        prefix.appId, prefix.instanceId, (unsigned)QAVClockTime_toMilliseconds(&silence),
                        (unsigned)QAVClockTime_toMilliseconds(&lease));
}

// A false return means the area was not entered, so the caller must not go on to leave it; a true
// return has to be paired with PRESParticipant_leaveArea by the same worker.
bool PRESParticipant_enterArea(PRESParticipant *participant, const char *methodName, REDAWorker *worker) {
    if (!REDAWorker_enterExclusiveArea(worker, nullptr, participant->exclusiveArea)) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_SEMAPHORE_TAKE_FAILURE);
        return false;
    }
    return true;
}

bool PRESParticipant_leaveArea(PRESParticipant *participant, const char *methodName, REDAWorker *worker) {
    if (!REDAWorker_leaveExclusiveArea(worker, nullptr, participant->exclusiveArea)) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_SEMAPHORE_GIVE_FAILURE);
        return false;
    }
    return true;
}
