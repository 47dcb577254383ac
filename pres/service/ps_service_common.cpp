// The cursor handling and entity classes every part of the service shares.

#include "platform/reda/cursor.h"
#include "platform/reda/database.h"
#include "platform/reda/worker.h"
#include "pres/service/ps_group.h"
#include "pres/service/ps_local_endpoint.h"
#include "pres/service/ps_service_internal.h"

REDACursor *PRESPsService_startCursor(const PRESPsServiceTable *table, int32_t slot, const char *tableName,
                                      bool lock, const char *methodName, REDAWorker *worker) {
    REDACursorPerWorker *cursorPerWorker =
        slot >= 0 && slot < PRES_PS_SERVICE_CURSOR_SLOTS_MAX ? table->cursors[slot] : nullptr;
    REDACursor *cursor =
        cursorPerWorker != nullptr
            ? static_cast<REDACursor *>(REDAWorker_assertObject(worker, cursorPerWorker->objectPerWorker))
            : nullptr;
    if (cursor == nullptr || !REDACursor_start(cursor, nullptr)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_START_FAILURE_s, tableName);
        return nullptr;
    }
    if (lock && !REDACursor_lockTable(cursor)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_LOCK_FAILURE_s, tableName);
        REDACursor_finish(cursor);
        return nullptr;
    }
    return cursor;
}

void *PRESPsService_claimRecordArea(const PRESPsServiceTable *table, int32_t slot, const char *tableName,
                                    const REDAWeakReference &recordWR, PRESPsServiceCursorStack &cursors,
                                    REDACursor **cursorOut, const char *methodName, REDAWorker *worker) {
    REDACursor *cursor =
        cursors.push(PRESPsService_startCursor(table, slot, tableName, false, methodName, worker));
    if (cursor == nullptr) {
        return nullptr;
    }
    if (!REDACursor_gotoWeakReference(cursor, nullptr, &recordWR)) {
        PRESPsService_log(QAVLog_LEVEL_LOCAL, methodName, &REDA_TABLE_GOTO_WR_FAILURE_s, tableName);
        return nullptr;
    }
    void *area = REDACursor_modifyReadWriteArea(cursor);
    if (area == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_MODIFY_FAILURE_s, tableName);
        return nullptr;
    }
    *cursorOut = cursor;
    return area;
}

REDACursor *PRESPsServiceCursorStack::push(REDACursor *cursor) {
    if (cursor != nullptr && count_ < CAPACITY) {
        cursors_[count_++] = cursor;
    }
    return cursor;
}

void PRESPsServiceCursorStack::finishAll() {
    while (count_ > 0) {
        REDACursor_finish(cursors_[--count_]);
    }
}

int32_t PRESPsService_getEndpointKind(uint32_t objectId) {
    switch (objectId & 0x3f) {
        case PRES_ENTITY_KIND_WRITER_WITH_KEY:
        case PRES_ENTITY_KIND_WRITER_NO_KEY:
            return PRES_ENDPOINT_KIND_WRITER;
        case PRES_ENTITY_KIND_READER_NO_KEY:
        case PRES_ENTITY_KIND_READER_WITH_KEY:
        case PRES_ENTITY_KIND_VENDOR_READER_NO_KEY:
        case PRES_ENTITY_KIND_VENDOR_READER_WITH_KEY:
            return PRES_ENDPOINT_KIND_READER;
        default:
            return PRES_ENDPOINT_KIND_NONE;
    }
}

int32_t PRESPsService_getGroupKindFromObjectId(uint32_t objectId) {
    const uint32_t kind = objectId & 0xff;
    if ((kind & 0x0f) == PRES_ENTITY_KIND_WRITER_GROUP) {
        return PRES_GROUP_KIND_WRITER;
    }
    if ((kind & 0x0f) == PRES_ENTITY_KIND_READER_GROUP || kind == PRES_ENTITY_KIND_BUILTIN_SUBSCRIBER) {
        return PRES_GROUP_KIND_READER;
    }
    return PRES_GROUP_KIND_NONE;
}
