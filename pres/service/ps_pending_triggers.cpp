/*
 * Remembers readers whose condition triggers are still to be fired and fires them later in one go.
 * Readers are noted by weak reference, so one that disappears in the meantime is skipped. The list
 * has a fixed capacity: noting fails once it is full, so a caller adding many readers calls the
 * fire-when-full function between notes. Firing needs a started cursor on the reader table.
 */
#include "pres/service/ps_pending_triggers.h"

#include "platform/reda/cursor.h"
#include "pres/service/ps_local_endpoint.h"
#include "pres/service/ps_neighbours.h"
#include "pres/service/ps_service_internal.h"

bool PRESPsServicePendingTriggers_note(PRESPsServicePendingTriggers *pending,
                                       const REDAWeakReference &readerWR, const char *methodName) {
    // A reader noted twice takes one entry, and succeeds even when the list is full.
    for (int32_t i = 0; i < pending->count; ++i) {
        if (REDAWeakReference_compare(&pending->readers[i], &readerWR) == 0) {
            return true;
        }
    }
    if (PRESPsServicePendingTriggers_isFull(pending)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_PRECONDITION_FAILURE_s,
                          "room for pending condition triggers");
        return false;
    }
    pending->readers[pending->count++] = readerWR;
    return true;
}

bool PRESPsServicePendingTriggers_isFull(const PRESPsServicePendingTriggers *pending) {
    return pending->count >= PRESPsServicePendingTriggers::CAPACITY;
}

void PRESPsServicePendingTriggers_fire(PRESPsServicePendingTriggers *pending, REDACursor *readerCursor,
                                       const char *methodName, REDAWorker *worker) {
    const int32_t count = pending->count;
    // Emptied before any trigger runs; the loop works from the saved count.
    pending->count = 0;
    for (int32_t i = 0; i < count; ++i) {
        if (!REDACursor_gotoWeakReference(readerCursor, nullptr, &pending->readers[i])) {
            continue;  // gone since
        }
        auto *reader = static_cast<PRESPsServiceReaderRW *>(REDACursor_modifyReadWriteArea(readerCursor));
        if (reader == nullptr) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_GET_FAILURE_s,
                              PRES_PS_SERVICE_READER_TABLE);
            continue;
        }
        // The cursor's claim on the record is dropped before the triggers fire, so that code they
        // call may reach the same reader through another cursor.
        REDACursor_clearReadWriteAreaOwner(readerCursor);
        PRESPsReader_firePendingConditionTriggers(reader, worker);
        REDACursor_finishReadWriteArea(readerCursor);
    }
}

void PRESPsServicePendingTriggers_fireWhenFull(PRESPsServicePendingTriggers *pending,
                                               REDACursor *readerCursor, const char *methodName,
                                               REDAWorker *worker) {
    if (PRESPsServicePendingTriggers_isFull(pending)) {
        PRESPsServicePendingTriggers_fire(pending, readerCursor, methodName, worker);
    }
}
