/*
 * Pairs every cursor start with a finish. COMMENDCursor_start fetches the calling worker's own
 * cursor, starts it and hands it to the caller's guard, which finishes what it holds when the
 * scope ends, so the caller must not finish that cursor itself. COMMENDTable_removeByReference
 * works without a guard or a per-worker cursor: it binds a local one and undoes each step by hand.
 */
#include "commend/common/cursor.h"

#include "platform/log/log.h"
#include "platform/reda/cursor.h"
#include "platform/reda/database.h"
#include "platform/reda/table.h"
#include "platform/reda/worker.h"

void COMMENDCursorGuard::push(REDACursor *cursor) {
    // The array has eight slots and the index is not tested here, so one guard may hold at most
    // eight unfinished cursors.
    cursors_[count_++] = cursor;
}

void COMMENDCursorGuard::finishAll() {
    while (count_ > 0) {
        // The count drops before the call, so a later run, such as the destructor's after an
        // explicit finishAll, finds nothing left to finish.
        REDACursor_finish(cursors_[--count_]);
    }
}

REDACursor *COMMENDCursor_start(COMMENDCursorGuard &guard, REDACursorPerWorker *cursorPerWorker,
                                const char *tableName, bool lock, uint32_t submodule, const char *methodName,
                                REDAWorker *worker) {
    REDACursor *cursor =
        cursorPerWorker != nullptr
            ? static_cast<REDACursor *>(REDAWorker_assertObject(worker, cursorPerWorker->objectPerWorker))
            : nullptr;
    if (cursor == nullptr || !REDACursor_start(cursor, nullptr)) {
        QAVLog_logIf(QAVLog_g_maskCommend, submodule, QAVLog_LEVEL_ERROR, methodName,
                     &REDA_TABLE_START_FAILURE_s, tableName);
        return nullptr;
    }
    // Pushed before the lock is tried: if locking fails the caller gets null, yet the guard still
    // finishes the started cursor.
    guard.push(cursor);
    if (lock && !REDACursor_lockTable(cursor)) {
        QAVLog_logIf(QAVLog_g_maskCommend, submodule, QAVLog_LEVEL_ERROR, methodName,
                     &REDA_TABLE_LOCK_FAILURE_s, tableName);
        return nullptr;
    }
    return cursor;
}

void COMMENDTable_removeByReference(REDADatabase *database, const REDAWeakReference *tableWR,
                                    REDAWorker *worker) {
    REDACursor cursor{};
    if (!REDADatabase_bindCursor(database, &cursor, tableWR, worker)) {
        return;
    }
    if (REDACursor_start(&cursor, nullptr)) {
        if (REDACursor_lockTable(&cursor)) {
            REDACursor_removeTable(&cursor, nullptr, nullptr);
        }
        // Reached whether or not the lock was obtained, because the start alone obliges a finish.
        REDACursor_finish(&cursor);
    }
    REDACursor_unbind(&cursor);
}
