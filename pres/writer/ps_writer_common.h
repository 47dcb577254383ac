#pragma once
// What the write, the instance operations (register, unregister, dispose) and the batch flush of
// a local writer share: the frame every writer operation runs in, waiting for room in a full
// history, handing what the history produced to the reliability engine's writer services, the
// keep-duration spin throttle and the clean-up.
//
// An operation runs as:
//   PRESPsWriterOperation op;
//   if (!PRESPsWriterOperation_begin(&op, writer, failReason, METHOD_NAME, worker)) -> fail
//   loop: PRESPsWriterOperation_attemptTime(&op, ...); add to the history into op's produced arrays;
//         on a "wait" reason: PRESPsWriterOperation_waitForRoom(&op, reason) and loop again, or fail
//   PRESPsWriterOperation_handOff(&op, kind, ...)
//   PRESPsWriterOperation_end(&op, succeeded)   (also the destructor's work, so every path ends)
//
// Locking: begin claims the writer's "pres psWriter" record, which enters its exclusive area,
// and drops the claim's ownership mark at once: the history's and the engine's callbacks on this
// same thread claim the record again through their own cursors (and would fail "!modify pres
// psWriter" otherwise), while other threads still wait on the area. The area is left only while
// the operation waits on its semaphore or spins, and every re-claim drops the mark again.
// The messages the engine makes while the operation has the record are held (sender.h), and
// go out each time it lets the record go: the threads taking the writer's acknowledgements do
// not wait for the socket sends. The next operation to claim the record waits until they are
// out, so the writer's messages still leave in the order of its operations. The
// calling thread's worker must be the one the logger's worker accessor reports (the history's
// callbacks find it there).

#include <cstdint>
#include <cstring>

#include "platform/osapi/clock.h"
#include "platform/reda/sequence_number.h"
#include "platform/reda/weak_reference.h"
#include "pres/service/ps_service_internal.h"

struct PRESPsService;
struct PRESPsServiceWriterRW;
struct PRESPsWriter;
struct QAVOsapiSemaphore;
struct REDACursor;
struct REDAWorker;
struct WriterHistorySample;

// PRES failure reasons the writer operations report.
constexpr int32_t PRES_RETCODE_WRITER_ERROR = 0x020D1001;
constexpr int32_t PRES_RETCODE_WRITER_OUT_OF_RESOURCES = 0x020D1003;
constexpr int32_t PRES_RETCODE_WRITER_NOT_FOUND = 0x020D1008;
constexpr int32_t PRES_RETCODE_WRITER_NO_INSTANCE = 0x020D1009;
constexpr int32_t PRES_RETCODE_WRITER_TIMEOUT = 0x020D100A;
constexpr int32_t PRES_RETCODE_WRITER_TIMESTAMP_ORDER = 0x020D100C;         // the time of the write
constexpr int32_t PRES_RETCODE_WRITER_SOURCE_TIMESTAMP_ORDER = 0x020D100D;  // a given source timestamp
// The history failed a dispose or unregister it had room for (a durable history whose database
// fails); an error like PRES_RETCODE_WRITER_ERROR to the layers above.
constexpr int32_t PRES_RETCODE_WRITER_HISTORY_FAILURE = 0x020D1016;

// The log switch of the writer operations (submodule bit of the presentation layer).
constexpr uint32_t PRES_SUBMODULE_MASK_PS_WRITER = 0x8;
#define PRESPsWriter_log(level, methodName, ...) \
    QAVLog_logIf(QAVLog_g_maskPres, PRES_SUBMODULE_MASK_PS_WRITER, level, methodName, __VA_ARGS__)

// The most samples one history operation produces: one per session (channel) of the writer.
// A writer with more channels is refused by PRESPsWriterOperation_begin ("!precondition").
constexpr int32_t PRES_PS_WRITER_PRODUCED_MAX = 32;

// What a hand-off sends: a write and a batch flush give an asynchronous writer's samples a send
// deadline (now + latency budget); a dispose or an unregister is sent without one (infinite).
enum PRESPsWriterHandOffKind {
    PRES_PS_WRITER_HAND_OFF_WRITE = 0,
    PRES_PS_WRITER_HAND_OFF_DISPOSE,
    PRES_PS_WRITER_HAND_OFF_UNREGISTER,
    PRES_PS_WRITER_HAND_OFF_FLUSH,
};

// The state of one writer operation. Fill nothing by hand: begin sets it up; the produced arrays
// are what the history driver's add/dispose/unregister/flush calls write into.
struct PRESPsWriterOperation {
    // set by begin
    PRESPsService *service = nullptr;
    PRESPsWriter *writer = nullptr;
    PRESPsServiceWriterRW *record = nullptr;  // claimed (ownership mark dropped) while non-NULL
    REDACursor *writerCursor = nullptr;
    int32_t *failReason = nullptr;  // never NULL after begin (a slot of the frame when the caller gave none)
    const char *methodName = nullptr;
    REDAWorker *worker = nullptr;
    QAVClockTime startTime = {};  // the internal clock when the call began: every wait counts from it
    // The internal clock's last reading: begin's, once the record is claimed, serves the first
    // attempt (one reading per write that does not wait); a wait makes it stale, and the next
    // attempt reads the clock again. The clean-up gives the loans back at the last reading.
    QAVClockTime lastTime = {};
    bool lastTimeFresh = false;
    // The history's count of samples not yet reclaimable as the pacing read it, for the first
    // attempt's reliable-queue check; -1 once the record was left (the count may have moved).
    int32_t nonReclaimableCount = -1;
    // The reliable-queue check of an add that goes to the hand-off waits until the sample is
    // sent: nothing can read the status while the writer's area is held. The count before the
    // add is read before it; the count after it (queueCheckAfter -1) is read by the check itself.
    // Nothing between the add and the check changes what is reclaimable: a synchronous engine
    // write leaves the history alone, and the check runs before any change the hand-off makes
    // (the engine's new acknowledgement state, an asynchronous completion) and at the latest
    // when the hand-off returns.
    bool queueCheckPending = false;
    int32_t queueCheckBefore = 0;
    int32_t queueCheckAfter = -1;

    // what the history produced in the last attempt, handed off and then returned in the clean-up;
    // producedCount alone tells what is lent (a refused history call sets it to 0 and may leave
    // stale pointers in the slots). The slots start uninitialized: the history fills the first
    // producedCount of them and nothing reads past that, and zeroing the four arrays (900 octets)
    // cost every write more than a tenth of its own frame.
    REDASequenceNumber firstAvailableSns[PRES_PS_WRITER_PRODUCED_MAX];         // array A
    REDASequenceNumber firstAvailableHistorySns[PRES_PS_WRITER_PRODUCED_MAX];  // array B
    WriterHistorySample *produced[PRES_PS_WRITER_PRODUCED_MAX];
    int32_t producedSessions[PRES_PS_WRITER_PRODUCED_MAX];
    int32_t producedCount = 0;

    // the add's skip-send-window flag: set for a keep-last writer that may not block, and for the
    // retry of a keep-last writer whose last wait was for a full send window
    int32_t skipSendWindow = 0;

    // waiting for room: the "pres semaphore" record asserted at the first wait, removed by end
    REDACursor *semaphoreCursor = nullptr;
    QAVOsapiSemaphore *semaphore = nullptr;
    REDAWeakReference semaphoreWR = {};
    bool semaphoreAsserted = false;

    // cursors finished by end
    PRESPsServiceCursorStack cursors;
    bool ownsWriterCursor = false;  // false when the caller's cursor holds the record (end leaves it claimed)
    int32_t ownFailReason = 0;
    bool ended = false;
    bool sendsHeld = false;  // this thread's sends, since the record was claimed (sender.h)

    PRESPsWriterOperation() {
#ifndef NDEBUG
        // A debug build fills the slots with a pattern no history writes, so that a read of a
        // slot the history did not fill shows in the tests instead of finding zeros by chance.
        memset(firstAvailableSns, 0x5A, sizeof(firstAvailableSns));
        memset(firstAvailableHistorySns, 0x5A, sizeof(firstAvailableHistorySns));
        memset(produced, 0x5A, sizeof(produced));
        memset(producedSessions, 0x5A, sizeof(producedSessions));
#endif
    }
    PRESPsWriterOperation(const PRESPsWriterOperation &) = delete;
    PRESPsWriterOperation &operator=(const PRESPsWriterOperation &) = delete;
    ~PRESPsWriterOperation();  // PRESPsWriterOperation_end(this, false) when end was not called
};

// The frame: sets *failReason to 0x020D1001, reads the start time, starts the worker's "pres
// psWriter" cursor ("!start %s"), goes to the writer's record through the handle's weak
// reference ("!goto WR %s"), claims it ("!modify %s"), checks the state is alive ("%s already
// destroyed") and drops the claim's ownership mark. failReason may be NULL. False, logged, when
// any step fails; the frame still ends cleanly.
bool PRESPsWriterOperation_begin(PRESPsWriterOperation *op, PRESPsWriter *writer, int32_t *failReason,
                                 const char *methodName, REDAWorker *worker);

// The frame of an operation whose caller holds the writer's record already, claimed through
// writerCursor with its ownership mark dropped (the service's own dispose): nothing is claimed
// here, and end leaves the record and the cursor to the caller (unless the spin throttle left
// the record: op->record is then NULL).
bool PRESPsWriterOperation_beginWithCursor(PRESPsWriterOperation *op, PRESPsWriter *writer,
                                           PRESPsServiceWriterRW *record, REDACursor *writerCursor,
                                           int32_t *failReason, const char *methodName, REDAWorker *worker);

// The internal clock's current time, and, when sourceTimestampIn is NULL, the source timestamp
// of an attempt: the external clock's time, or the internal reading when both are one clock.
// Inline: every write's first attempt takes begin's reading, with no call.
QAVClockTime PRESPsWriterOperation_now(const PRESPsWriterOperation *op);
inline void PRESPsWriterOperation_attemptTime(PRESPsWriterOperation *op, QAVClockTime *now,
                                              QAVClockTime *sourceTimestamp,
                                              const QAVClockTime *sourceTimestampIn) {
    if (!op->lastTimeFresh) {
        op->lastTime = PRESPsWriterOperation_now(op);
    }
    op->lastTimeFresh = false;
    *now = op->lastTime;
    *sourceTimestamp =
        sourceTimestampIn != nullptr ? *sourceTimestampIn : PRESPsService_getTimestampTime(op->service, *now);
}

// The blocking time left of maxBlockingTime since startTime at now when now is not the start.
QAVClockTime PRESPsWriter_getRemainingBlockingTimeSince(const QAVClockTime &maxBlockingTime,
                                                        const QAVClockTime &startTime,
                                                        const QAVClockTime &now);

// The blocking time left of maxBlockingTime since startTime at now: zero once it has passed,
// infinite (seconds 0x7fffffff) when maxBlockingTime is. Inline for every write's case: a write
// that never waited hands off at the very reading it started with, when nothing has elapsed and
// the whole maximum is left (none when the maximum is not positive), with no clock arithmetic.
inline QAVClockTime PRESPsWriter_getRemainingBlockingTime(const QAVClockTime &maxBlockingTime,
                                                          const QAVClockTime &startTime,
                                                          const QAVClockTime &now) {
    if (maxBlockingTime.sec == QAVClockTime_INFINITE_SEC) {
        return QAVClockTime_INFINITE;
    }
    if (now.sec == startTime.sec && now.frac == startTime.frac) {
        return maxBlockingTime.sec < 0 ? QAVClockTime_ZERO : maxBlockingTime;
    }
    return PRESPsWriter_getRemainingBlockingTimeSince(maxBlockingTime, startTime, now);
}

// Whether a failure reason of the history driver means "wait for room and try again": 2
// (outstanding loans), 3 (history full), 13 (instance history full), 15 (send window full).
bool PRESPsWriter_isWaitReason(int32_t historyReason);

// Waits for room after the history refused an add for historyReason (one of the wait reasons;
// 2 first logs "unexpected outstanding loans"). True when the caller is to attempt again (room
// appeared, or the wait timed out: the next wait then ends the call); false when the call ends:
// 0x020D100A with the warning "max blocking time expired" when the maximum blocking time is zero
// or has passed since the start, or a logged table, semaphore or record failure (the reason
// left at 0x020D1001), or the writer was destroyed meanwhile ("%s already destroyed"). The
// first wait asserts the worker's "pres semaphore" record; end removes it. The record is left
// while waiting (or spinning in keep-duration mode) and claimed again, its ownership mark
// dropped, before this returns true.
bool PRESPsWriterOperation_waitForRoom(PRESPsWriterOperation *op, int32_t historyReason);

// Requires: the record claimed. Paces a reliable user writer on its data not yet acknowledged
// (COMMENDWriterPacing_*): at the mark the call waits, within what is left of the maximum
// blocking time since the start, for acknowledgements to bring the estimate to the low mark.
// When the time runs out the write goes on (pacing never fails a write) and the next wait comes
// only another high mark's worth later; the reliability engine keeps what is written past the
// window in the history and sends it as acknowledgements open the window. A best-effort writer, a built-in
// one, an asynchronous one and a writer without a reader that acknowledges are never held. False, with the
// record released, only when the wait failed (a logged semaphore or record failure, or the writer destroyed
// meanwhile).
bool PRESPsWriterOperation_pace(PRESPsWriterOperation *op);

// Hands every produced sample, in order, to the writer services of its session: the anonymous
// writer service alone for an anonymous writer (with a zero filter result), else the best-effort
// writer service and, for a reliable writer, the strict reliable one; moves the session's last
// written and the record's highest numbers on. filterResult: the two bitmaps of the write (NULL:
// none). remainingBlockingTime: what the engine may still block for an asynchronous send. False,
// logged ("!%s" with the service's step), at the first failure: the rest stay in the history
// and go back to it in end.
bool PRESPsWriterOperation_handOff(PRESPsWriterOperation *op, PRESPsWriterHandOffKind kind,
                                   const QAVClockTime *now, const uint32_t *filterResult,
                                   const QAVClockTime *remainingBlockingTime);

// The reliable-queue check an add left pending (queueCheckPending), if any: run once.
void PRESPsWriterOperation_runQueueCheck(PRESPsWriterOperation *op);

// After a successful operation in keep-duration mode with spin-wait on and the non-reclaimable
// count at the spin threshold: leaves the record and spins for the spin duration. The record is
// not claimed again (op->record becomes NULL): the batch flush claims it again itself.
void PRESPsWriterOperation_spinThrottle(PRESPsWriterOperation *op);

// Leaves the record claimed again after a spin (the batch flush); false, logged, when it cannot
// be had or the writer is no longer alive.
bool PRESPsWriterOperation_reclaim(PRESPsWriterOperation *op);

// The clean-up, whatever the outcome: gives the loans of the produced samples back to the
// history, runs the spin throttle when succeeded, removes the "pres semaphore" record if one
// was asserted, and finishes every cursor. Returns whether the clean-up itself went well; a
// failure (the semaphore record could not be removed, logged "!remove record %s" or "!modify
// %s") does not undo what was handed off: an operation whose samples went out still reports
// success, or a retry would send the sample twice.
bool PRESPsWriterOperation_end(PRESPsWriterOperation *op, bool succeeded);

// Inline: every write ends its frame itself, and its destructor then only reads the mark.
inline PRESPsWriterOperation::~PRESPsWriterOperation() {
    if (!ended) {
        PRESPsWriterOperation_end(this, false);
    }
}
