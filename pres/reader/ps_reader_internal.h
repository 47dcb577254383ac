#pragma once
// What the reader's operations (read and take, conditions) share: their log call and the frame
// in which each reaches the reader's record.

#include <cstdint>

#include "platform/log/common_messages.h"
#include "platform/log/log.h"
#include "platform/reda/cursor.h"
#include "pres/service/ps_service_internal.h"

struct PRESPsReader;
struct PRESPsServiceReaderRW;
struct REDACursor;
struct REDAWorker;

// The submodule bit of the local endpoints (writers and readers) in the presentation module.
constexpr uint32_t PRES_SUBMODULE_MASK_PS_READER = 0x8;
#define PRESPsReader_log(level, methodName, ...) \
    QAVLog_logIf(QAVLog_g_maskPres, PRES_SUBMODULE_MASK_PS_READER, level, methodName, __VA_ARGS__)

// Which reader states an operation accepts: enabled only, or any not being destroyed (a reader
// created and not enabled yet may have conditions).
enum class PRESPsReaderStateCheck { ENABLED, NOT_DESTROYED };

// The reader's record claimed through the worker's first "pres psReader" cursor, which the frame
// finishes when it goes (ending the claim and leaving the record's exclusive area).
// A frame starts that one cursor only, so it keeps it alone rather than on a cursor stack:
// every read, take and loan return builds and clears a frame.
struct PRESPsReaderFrame {
    PRESPsReaderFrame() = default;
    PRESPsReaderFrame(const PRESPsReaderFrame &) = delete;
    PRESPsReaderFrame &operator=(const PRESPsReaderFrame &) = delete;
    ~PRESPsReaderFrame() {
        if (cursor != nullptr) {
            REDACursor_finish(cursor);
        }
    }
    REDACursor *cursor = nullptr;
    PRESPsServiceReaderRW *record = nullptr;
    bool keyless = false;  // the reader keeps its samples in the keyless queue
    bool gone = false;     // the handle's record was not found ("!goto WR %s")
};

// Starts the cursor (locking the table when asked: "!start %s", "!lock %s"), reaches the record
// ("!goto WR %s"), claims it ("!modify %s") and checks the reader's state. A reader refused by
// the check is logged with refused and refusedWord ("%s already destroyed" "pres psReader" unless
// the caller says otherwise). False, logged, when any step fails.
bool PRESPsReader_enterFrame(PRESPsReaderFrame *frame, PRESPsReader *reader, bool lock,
                             PRESPsReaderStateCheck check, const char *methodName, REDAWorker *worker,
                             const QAVLogMessageTemplate *refused = &QAVLOG_ALREADY_DESTROYED_s,
                             const char *refusedWord = PRES_PS_SERVICE_READER_TABLE);

// PRESPsReader_enterFrame without a table lock for operations that use only the record: on the
// thread running the reader's data-available listener for received data, which holds the
// record's exclusive area throughout, the frame takes that record with no cursor.
bool PRESPsReader_enterSampleFrame(PRESPsReaderFrame *frame, PRESPsReader *reader, const char *methodName,
                                   REDAWorker *worker,
                                   const QAVLogMessageTemplate *refused = &QAVLOG_ALREADY_DESTROYED_s,
                                   const char *refusedWord = PRES_PS_SERVICE_READER_TABLE);

// Kinds 3, 4 and 0x3C keep their samples in the keyless queue, every other kind in the collator.
// Inline: every frame asks.
inline bool PRESPsReader_isKeylessKind(uint32_t objectId) {
    const uint32_t kind = objectId & 0x3fu;
    return kind == 0x03 || kind == 0x04 || kind == 0x3c;
}
// Only kinds 2, 7 and 0x3D have instances of their own: keys and instance handles.
inline bool PRESPsReader_isKeyedKind(uint32_t objectId) {
    const uint32_t kind = objectId & 0x3fu;
    return kind == 0x02 || kind == 0x07 || kind == 0x3d;
}
