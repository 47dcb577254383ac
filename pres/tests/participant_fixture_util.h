#pragma once
// Small readers of the participant's state for tests: a table's record of a key or weak
// reference, a pool's buffers out, the table object behind a cursor slot.

#include <cstdint>

#include "platform/reda/cursor.h"
#include "platform/reda/database.h"
#include "platform/reda/fast_buffer_pool.h"
#include "platform/reda/table.h"
#include "platform/reda/worker.h"
#include "pres/participant/participant.h"

namespace prestest {

inline int32_t Pres_buffersOut(const REDAFastBufferPool *pool) {
    return pool->bufferCount - (int32_t)(pool->freeStackTop - pool->freeStack);
}

inline REDATable *Pres_table(PRESParticipant *participant, int32_t slot, REDAWorker *worker) {
    REDACursor *cursor = static_cast<REDACursor *>(
        REDAWorker_assertObject(worker, participant->cursors[slot]->objectPerWorker));
    return cursor != nullptr ? cursor->table : nullptr;
}

inline int32_t Pres_recordCount(PRESParticipant *participant, int32_t slot, REDAWorker *worker) {
    REDACursor *cursor = static_cast<REDACursor *>(
        REDAWorker_assertObject(worker, participant->cursors[slot]->objectPerWorker));
    if (!REDACursor_start(cursor, nullptr)) {
        return -1;
    }
    const int32_t count = REDACursor_getTableRecordCount(cursor);
    REDACursor_finish(cursor);
    return count;
}

// Copies the read-write area of the record the weak reference names; false when it names none.
template <typename Area>
bool Pres_readArea(PRESParticipant *participant, int32_t slot, const REDAWeakReference *reference, Area *out,
                   REDAWorker *worker) {
    REDACursor *cursor = static_cast<REDACursor *>(
        REDAWorker_assertObject(worker, participant->cursors[slot]->objectPerWorker));
    if (!REDACursor_start(cursor, nullptr)) {
        return false;
    }
    const bool ok = REDACursor_gotoWeakReference(cursor, nullptr, reference) &&
                    REDACursor_copyReadWriteArea(cursor, nullptr, out, (int32_t)sizeof(Area), 0, 0);
    REDACursor_finish(cursor);
    return ok;
}

// The same by key.
template <typename Area, typename Key>
bool Pres_readAreaByKey(PRESParticipant *participant, int32_t slot, const Key &key, Area *out,
                        REDAWorker *worker) {
    REDACursor *cursor = static_cast<REDACursor *>(
        REDAWorker_assertObject(worker, participant->cursors[slot]->objectPerWorker));
    if (!REDACursor_start(cursor, nullptr)) {
        return false;
    }
    const bool ok = REDACursor_gotoKeyEqual(cursor, nullptr, &key) &&
                    REDACursor_copyReadWriteArea(cursor, nullptr, out, (int32_t)sizeof(Area), 0, 0);
    REDACursor_finish(cursor);
    return ok;
}

}  // namespace prestest
