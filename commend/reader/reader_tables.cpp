/*
 * Runs the two tables behind a reader service: one record per local reader, and one per pair of
 * local reader and remote writer. Creation makes both tables and four per-worker cursor objects
 * and hands them out through the slots. Later operations start the calling worker's cursor, reach
 * the reader by weak reference, take its object id from the record key, and use that id to walk
 * the reader's remote writers. The claiming functions return with their cursors still started, on
 * failure as well, so whoever called them has to pass both to the finishing function on each way
 * out. Teardown locks and removes the tables through cursors, while the per-worker cursor objects
 * are destroyed by a separate call.
 */
#include "commend/reader/reader_tables.h"

#include <cstdio>
#include <cstring>

#include "commend/common/cursor.h"
#include "commend/common/log.h"
#include "commend/reader/reader_statistics.h"
#include "platform/log/common_messages.h"
#include "platform/reda/bucket_hash.h"
#include "platform/reda/cursor.h"
#include "platform/reda/database.h"
#include "platform/reda/fast_buffer_pool.h"
#include "platform/reda/hashed_skiplist.h"
#include "platform/reda/table.h"
#include "platform/reda/worker.h"

namespace {

// The first word of a remote-writer key: the reader's object id.
bool COMMENDReaderTables_isReadersI(REDACursor *writers, uint32_t readerObjectId) {
    // A cursor without a key counts as being past the reader's writers, so a walk ends there
    // instead of reading through NULL.
    const void *key = REDACursor_getKey(writers);
    if (key == NULL) {
        return false;
    }
    // Copied out rather than read through a cast pointer, so the code assumes nothing about the
    // alignment of the key.
    uint32_t keyReader;
    memcpy(&keyReader, key, sizeof(keyReader));
    return keyReader == readerObjectId;
}

}  // namespace

namespace {

// Kept out of line so that the slow path and its logging do not swell the callers of the inline
// start. The result is either a started cursor, which the caller owes a finish, or NULL after a
// logged error.
[[gnu::noinline]] REDACursor *COMMENDReaderTables_makeAndStartCursor(uint32_t submodule,
                                                                     REDACursorPerWorker *cursorPerWorker,
                                                                     const char *tableName,
                                                                     const char *methodName,
                                                                     REDAWorker *worker) {
    REDACursor *cursor =
        static_cast<REDACursor *>(REDAWorker_assertObject(worker, cursorPerWorker->objectPerWorker));
    // The order of the two tests matters: the start is not attempted on a cursor the worker could
    // not supply. Both failures give the same message, naming the table.
    if (cursor == NULL || !REDACursor_start(cursor, NULL)) {
        QAVLog_logIf(QAVLog_g_maskCommend, submodule, QAVLog_LEVEL_ERROR, methodName,
                     &REDA_TABLE_START_FAILURE_s, tableName);
        return NULL;
    }
    return cursor;
}

}  // namespace

REDACursor *COMMENDReaderTables_startCursor(uint32_t submodule, REDACursorPerWorker *cursorPerWorker,
                                            const char *tableName, const char *methodName,
                                            REDAWorker *worker) {
    // Every received sample starts one here: the worker's cursor (made on its first use), started
    // without a call. Anything else, a failed start too, goes the whole way (which starts the
    // cursor again and logs its failure).
    if (REDACursor *cursor = REDACursorPerWorker_startInline(cursorPerWorker, worker)) {
        return cursor;
    }
    return COMMENDReaderTables_makeAndStartCursor(submodule, cursorPerWorker, tableName, methodName, worker);
}

// Either argument may be NULL, so an exit path can pass whatever it managed to start without
// tracking how far it got. The writers' cursor goes first, the reverse of the order in which the
// matched claim starts them.
void COMMENDReaderTables_finishBoth(REDACursor *readers, REDACursor *writers) {
    if (writers != NULL) {
        REDACursor_finish(writers);
    }
    if (readers != NULL) {
        REDACursor_finish(readers);
    }
}

// Compares the four words one by one, the cheapest way to tell a GUID in a remote-writer key from
// the one asked for. Two GUIDs with the same prefix but different object ids are different
// writers.
bool COMMENDReaderTables_sameGuid(const MIGGuid *a, const MIGGuid *b) {
    return a->prefix.hostId == b->prefix.hostId && a->prefix.appId == b->prefix.appId &&
           a->prefix.instanceId == b->prefix.instanceId && a->objectId == b->objectId;
}

// Zeros in the four GUID words make the smallest key the reader can have, so the search cannot
// skip one of its writers. For reader 7 it looks for {7, 0, 0, 0, 0}; if the nearest record is {9,
// ...}, the check of the first word turns that hit into false, meaning that reader 7 has no remote
// writer.
bool COMMENDReaderTables_gotoFirstWriter(REDACursor *writers, uint32_t readerObjectId) {
    const uint32_t first[5] = {readerObjectId, 0, 0, 0, 0};
    return REDACursor_gotoKeyLargerOrEqual(writers, NULL, first) &&
           COMMENDReaderTables_isReadersI(writers, readerObjectId);
}

// The records of one reader lie next to each other in key order, so the first key with another
// reader's id ends the walk. The key is looked at only once the move has succeeded. The cursor
// must already stand on one of the reader's writers.
bool COMMENDReaderTables_nextWriter(REDACursor *writers, uint32_t readerObjectId) {
    return REDACursor_gotoNext(writers) && COMMENDReaderTables_isReadersI(writers, readerObjectId);
}

// The order differs from the table key: there the reader's object id comes first, here the
// writer's prefix and object id lead and the reader closes. The two keys cannot be exchanged by
// copying their octets.
MIGInterpreterListenerKey COMMENDReaderTables_listenerKey(uint32_t readerObjectId,
                                                          const MIGGuid *writerGuid) {
    return MIGInterpreterListenerKey{writerGuid->prefix, writerGuid->objectId, readerObjectId};
}

// The longest text is 48 characters (10 for the first word, 27 for the next three with their dots,
// a space and 10 for the reader), so a buffer of 49 octets holds any key. A smaller one gets a cut
// but terminated text. Returning the buffer lets the call stand directly among the arguments of a
// log call.
const char *COMMENDReaderTables_keyText(uint32_t readerObjectId, const MIGGuid *writerGuid, char *text,
                                        size_t size) {
    snprintf(text, size, "0x%x.%x.%x.%x 0x%x", writerGuid->prefix.hostId, writerGuid->prefix.appId,
             writerGuid->prefix.instanceId, writerGuid->objectId, readerObjectId);
    return text;
}

bool COMMENDReaderTables_removeCurrentWriter(const COMMENDReaderTables *tables, REDACursor *writers,
                                             MIGInterpreter *interpreter, uint32_t readerObjectId,
                                             const MIGGuid *writerGuid, const char *methodName,
                                             REDAWorker *worker) {
    // The record goes before the listener. If this step fails, the listener is left in place and
    // the pair stays whole.
    if (!REDACursor_removeRecord(writers, NULL, NULL)) {
        QAVLog_logIf(QAVLog_g_maskCommend, tables->submodule, QAVLog_LEVEL_ERROR, methodName,
                     &REDA_TABLE_REMOVE_RECORD_FAILURE_s, tables->remoteWriterTableName);
        return false;
    }
    const MIGInterpreterListenerKey listenerKey = COMMENDReaderTables_listenerKey(readerObjectId, writerGuid);
    // By now the record is gone and is not put back when this fails, so false can also mean that
    // only the listener remains. The GUID is read after the record's removal, so a caller should
    // pass its own copy and not a pointer into the record's key.
    if (!MIGInterpreter_remove(interpreter, &listenerKey, worker)) {
        char text[64];
        QAVLog_logIf(QAVLog_g_maskCommend, tables->submodule, QAVLog_LEVEL_ERROR, methodName,
                     &QAVLOG_DELETION_FAILURE_s,
                     COMMENDReaderTables_keyText(readerObjectId, writerGuid, text, sizeof(text)));
        return false;
    }
    return true;
}

void *COMMENDReaderTables_claimReader(const COMMENDReaderTables *tables, REDACursor **cursor,
                                      const REDAWeakReference *readerWR, bool logFailures,
                                      const char *methodName, REDAWorker *worker) {
    *cursor = COMMENDReaderTables_startCursor(tables->submodule, tables->readerCursorPerWorker,
                                              tables->readerTableName, methodName, worker);
    // A failed start was already logged by the starting function, whatever logFailures says; that
    // argument governs only the two failures below.
    if (*cursor == NULL) {
        return NULL;
    }
    // From here on the cursor is started, so a NULL result still leaves the caller a cursor to
    // finish. A caller that expects readers to vanish can pass logFailures as false to keep a
    // stale reference quiet.
    if (!REDACursor_gotoWeakReference(*cursor, NULL, readerWR)) {
        if (logFailures) {
            QAVLog_logIf(QAVLog_g_maskCommend, tables->submodule, QAVLog_LEVEL_ERROR, methodName,
                         &REDA_TABLE_GOTO_WR_FAILURE_s, tables->readerTableName);
        }
        return NULL;
    }
    // The area belongs to the cursor's current record, so the pointer is to be used before the
    // cursor is finished or moved.
    void *rw = REDACursor_modifyReadWriteArea(*cursor);
    if (rw == NULL && logFailures) {
        QAVLog_logIf(QAVLog_g_maskCommend, tables->submodule, QAVLog_LEVEL_ERROR, methodName,
                     &QAVLOG_ANY_FAILURE_s, tables->readerClaimFailureText);
    }
    return rw;
}

int COMMENDReaderTables_claimMatched(const COMMENDReaderTables *tables, REDACursor **readers,
                                     REDACursor **writers, void **rw, const MIGGuid *writerGuid,
                                     const REDAWeakReference *readerWR, const char *methodName,
                                     REDAWorker *worker) {
    *writers = NULL;
    *readers = COMMENDReaderTables_startCursor(tables->submodule, tables->readerCursorPerWorker,
                                               tables->readerTableName, methodName, worker);
    // The writers' slot was set to NULL beforehand, so after this early return the caller can hand
    // both cursors to the finishing function. A weak reference that no longer leads to a record
    // gives -1 without a message from here.
    if (*readers == NULL || !REDACursor_gotoWeakReference(*readers, NULL, readerWR)) {
        return -1;
    }
    // Only the key of the reader's record is read; its read-write area is not claimed. The key is
    // the single object id word, the same word that begins the remote-writer keys.
    const uint32_t readerObjectId = *static_cast<const uint32_t *>(REDACursor_getKey(*readers));
    *writers = COMMENDReaderTables_startCursor(tables->submodule, tables->remoteWriterCursorPerWorker,
                                               tables->remoteWriterTableName, methodName, worker);
    if (*writers == NULL) {
        return -1;
    }
    // Looks at the reader's writers one after another, so the cost grows with the number of
    // writers matched to this reader and not with the size of the whole table.
    for (bool more = COMMENDReaderTables_gotoFirstWriter(*writers, readerObjectId); more;
         more = COMMENDReaderTables_nextWriter(*writers, readerObjectId)) {
        MIGGuid keyGuid;
        // Skips the reader's object id, the first 4 octets of the 20-octet key; the GUID takes the
        // remaining 16. The copy again avoids relying on the alignment of the key.
        memcpy(&keyGuid, static_cast<const char *>(REDACursor_getKey(*writers)) + sizeof(uint32_t),
               sizeof(keyGuid));
        // The read-write area is claimed only for the record that matches; the others are passed
        // over by key alone. The cursor then stays on the match, as *rw points into its record.
        if (COMMENDReaderTables_sameGuid(&keyGuid, writerGuid)) {
            *rw = REDACursor_modifyReadWriteArea(*writers);
            if (*rw == NULL) {
                QAVLog_logIf(QAVLog_g_maskCommend, tables->submodule, QAVLog_LEVEL_ERROR, methodName,
                             &REDA_TABLE_MODIFY_FAILURE_s, tables->remoteWriterTableName);
                return -1;
            }
            return 1;
        }
    }
    // The walk ended without a match, which is an answer and not an error. *rw is left as the
    // caller had it, so it may be used only after a result of 1.
    return 0;
}

bool COMMENDReaderTables_localStatistics(const COMMENDReaderTables *tables, COMMENDLocalReaderStatistics *out,
                                         const COMMENDLocalReaderStatistics *in, int clearChanges,
                                         const REDAWeakReference *readerWR, const char *methodName,
                                         REDAWorker *worker) {
    REDACursor *cursor = NULL;
    // The cursor starts as NULL and is filled by the claim, so the finishing call below is right
    // whether the start, the lookup or the claim failed.
    void *rw = COMMENDReaderTables_claimReader(tables, &cursor, readerWR, true, methodName, worker);
    if (rw != NULL) {
        COMMENDLocalReaderStatistics *statistics = reinterpret_cast<COMMENDLocalReaderStatistics *>(
            static_cast<char *>(rw) + tables->readerStatisticsOffset);
        // Copying out comes before replacing, so a call given both pointers returns the old values
        // and stores the new ones. Clearing is tied to the copy: with out NULL, clearChanges has
        // no effect, and no change is zeroed that nobody has seen. For example, {total 10, change
        // 3} is copied as it is and leaves {10, 0} in the record.
        if (out != NULL) {
            *out = *statistics;
            if (clearChanges) {
                COMMENDLocalReaderStatistics_clearChanges(statistics);
            }
        }
        if (in != NULL) {
            *statistics = *in;
        }
    }
    // Comes after the last use of the statistics, which lie inside the claimed record. After this
    // only the NULL test of rw is made; the area is not read again.
    COMMENDReaderTables_finishBoth(cursor, NULL);
    return rw != NULL;
}

bool COMMENDReaderTables_matchedStatistics(const COMMENDReaderTables *tables,
                                           COMMENDMatchedPublicationStatistics *out,
                                           const COMMENDMatchedPublicationStatistics *in, int clearChanges,
                                           const MIGGuid *writerGuid, const REDAWeakReference *readerWR,
                                           const char *methodName, REDAWorker *worker) {
    REDACursor *readers = NULL;
    REDACursor *writers = NULL;
    void *rw = NULL;
    const int found = COMMENDReaderTables_claimMatched(tables, &readers, &writers, &rw, writerGuid, readerWR,
                                                       methodName, worker);
    // With 0, no such writer, out is not written, yet the function returns true. A caller that
    // needs to tell this case apart has to preset *out.
    if (found == 1) {
        COMMENDMatchedPublicationStatistics *statistics =
            reinterpret_cast<COMMENDMatchedPublicationStatistics *>(static_cast<char *>(rw) +
                                                                    tables->remoteWriterStatisticsOffset);
        // The same order as for the local reader: copy, clear the changes, then replace. Clearing
        // leaves the sequence numbers and the missing count as they were, while a given in
        // replaces them too.
        if (out != NULL) {
            *out = *statistics;
            if (clearChanges) {
                COMMENDMatchedPublicationStatistics_clearChanges(statistics);
            }
        }
        if (in != NULL) {
            *statistics = *in;
        }
    }
    COMMENDReaderTables_finishBoth(readers, writers);
    // Both 1 and 0 count as success; only -1, a failed start, lookup or claim, gives false.
    return found >= 0;
}

namespace {

// Gives back what a failed creation made: the cursors it got (the slots cleared) and the tables
// (through cursors bound for the purpose, since the worker's own may be among those refused),
// so that nothing of the service stays in the database.
void COMMENDReaderTables_undoCreateI(const COMMENDReaderTableSlots *slots, REDADatabase *database,
                                     const REDAWeakReference *readerTable,
                                     const REDAWeakReference *writerTable, REDAWorker *worker) {
    // The cursors go before the tables they were made for. When the second table could not be
    // made, this reads the slots before the creation has written to them, so the service record
    // must arrive with these fields cleared.
    REDACursorPerWorker **cursors[] = {slots->readerCursorPerWorker, slots->remoteWriterCursorPerWorker,
                                       slots->readerCursorPerWorker2, slots->remoteWriterCursorPerWorker2};
    for (REDACursorPerWorker **cursor : cursors) {
        REDADatabase_destroyCursorPerWorker(database, *cursor);
        *cursor = NULL;
    }
    // NULL says that the remote-writer table was not made, which leaves only the reader table to
    // remove. When both exist, the writers' table goes first, as in the ordinary removal.
    if (writerTable != NULL) {
        COMMENDTable_removeByReference(database, writerTable, worker);
    }
    COMMENDTable_removeByReference(database, readerTable, worker);
}

}  // namespace

bool COMMENDReaderTables_create(const COMMENDReaderTableLayout *layout, const COMMENDReaderTableSlots *slots,
                                REDADatabase *database, const int32_t *settings,
                                REDAExclusiveArea *tableExclusiveArea, uint32_t submodule,
                                const char *methodName, REDAWorker *worker) {
    const REDAOrderedDataType readerKey = {(int32_t)sizeof(uint32_t), (int32_t)alignof(uint32_t),
                                           REDAOrderedDataType_compareUInt, REDAOrderedDataType_printUInt};
    // The key is the reader's object id followed by the four GUID words, 20 octets in all. The
    // walks depend on its being ordered from the first word on, so the comparison function and the
    // key layout have to change together.
    const REDAOrderedDataType writerKey = {(int32_t)(5 * sizeof(uint32_t)), (int32_t)alignof(uint32_t),
                                           REDAOrderedDataType_compareUInt5, REDAOrderedDataType_printUInt5};
    // Keeps the bucket count at 1 or more: a setting of 0 or -5 gives one bucket, 16 gives 16.
    const REDAHashedSkiplistHashDescription readerHash = {REDAHashedSkiplist_hashUInt,
                                                          settings[3] > 1 ? settings[3] : 1};
    // The hash takes a single word, the reader's object id, although the key has five. That keeps
    // a reader's writers in one bucket, where the ordered walk can find them. More buckets
    // therefore spread readers apart but do not shorten the walk over one reader's writers.
    const REDAHashedSkiplistHashDescription writerHash = {REDAHashedSkiplist_hashUInt,
                                                          settings[7] > 1 ? settings[7] : 1};
    const REDAFastBufferPoolGrowthProperty readerGrowth = {settings[0], settings[1], settings[2]};
    const REDAFastBufferPoolGrowthProperty writerGrowth = {settings[4], settings[5], settings[6]};
    REDAWeakReference readerTable = REDA_WEAK_REFERENCE_INVALID;
    REDAWeakReference writerTable = REDA_WEAK_REFERENCE_INVALID;
    // Nothing has been made yet if this fails, so it returns without undoing anything, unlike the
    // later failures.
    if (!REDADatabase_createTable(database, &readerTable, layout->readerTableName, &readerKey,
                                  &layout->readerRO, &layout->readerRW, &readerHash, tableExclusiveArea, NULL,
                                  NULL, NULL, NULL, &readerGrowth, NULL, worker)) {
        QAVLog_logIf(QAVLog_g_maskCommend, submodule, QAVLog_LEVEL_ERROR, methodName,
                     &REDA_DATABASE_CREATE_TABLE_FAILURE_s, layout->readerTableName);
        return false;
    }
    if (!REDADatabase_createTable(database, &writerTable, layout->remoteWriterTableName, &writerKey,
                                  &layout->remoteWriterRO, &layout->remoteWriterRW, &writerHash,
                                  tableExclusiveArea, NULL, NULL, NULL, NULL, &writerGrowth, NULL, worker)) {
        QAVLog_logIf(QAVLog_g_maskCommend, submodule, QAVLog_LEVEL_ERROR, methodName,
                     &REDA_DATABASE_CREATE_TABLE_FAILURE_s, layout->remoteWriterTableName);
        COMMENDReaderTables_undoCreateI(slots, database, &readerTable, NULL, worker);
        return false;
    }
    *slots->readerCursorPerWorker = REDADatabase_createCursorPerWorker(database, &readerTable);
    *slots->remoteWriterCursorPerWorker = REDADatabase_createCursorPerWorker(database, &writerTable);
    *slots->readerCursorPerWorker2 = REDADatabase_createCursorPerWorker(database, &readerTable);
    *slots->remoteWriterCursorPerWorker2 = REDADatabase_createCursorPerWorker(database, &writerTable);
    // All four are requested before any is checked, so one test and one undo cover every mixture
    // of made and refused cursors. The database slot is still unwritten at this point; it is set
    // only after this check has passed.
    if (*slots->readerCursorPerWorker == NULL || *slots->remoteWriterCursorPerWorker == NULL ||
        *slots->readerCursorPerWorker2 == NULL || *slots->remoteWriterCursorPerWorker2 == NULL) {
        QAVLog_logIf(QAVLog_g_maskCommend, submodule, QAVLog_LEVEL_ERROR, methodName,
                     &REDA_WORKER_CREATE_OBJECT_FAILURE);
        COMMENDReaderTables_undoCreateI(slots, database, &readerTable, &writerTable, worker);
        return false;
    }
    *slots->database = database;
    return true;
}

void COMMENDReaderTables_remove(const COMMENDReaderTables *tables, const char *methodName,
                                REDAWorker *worker) {
    // Index 0 is the remote writers and index 1 the readers in all three arrays, which gives the
    // order of locking and of removal. The names and the finishing call at the end rely on the
    // same indices.
    REDACursorPerWorker *cursorsPerWorker[] = {tables->remoteWriterCursorPerWorker,
                                               tables->readerCursorPerWorker};
    const char *names[] = {tables->remoteWriterTableName, tables->readerTableName};
    REDACursor *cursors[] = {NULL, NULL};
    // Both tables are dealt with here before either is removed below. A missing per-worker object
    // or a failed start leaves NULL in its place, and the later steps pass over that table without
    // giving up the other.
    for (int i = 0; i < 2; ++i) {
        if (cursorsPerWorker[i] != NULL) {
            cursors[i] = COMMENDReaderTables_startCursor(tables->submodule, cursorsPerWorker[i], names[i],
                                                         methodName, worker);
        }
        // A failed lock is only logged; the removal below depends on the cursor alone.
        if (cursors[i] != NULL && !REDACursor_lockTable(cursors[i])) {
            QAVLog_logIf(QAVLog_g_maskCommend, tables->submodule, QAVLog_LEVEL_ERROR, methodName,
                         &REDA_TABLE_LOCK_FAILURE_s, names[i]);
        }
    }
    for (int i = 0; i < 2; ++i) {
        if (cursors[i] != NULL && !REDACursor_removeTable(cursors[i], NULL, NULL)) {
            QAVLog_logIf(QAVLog_g_maskCommend, tables->submodule, QAVLog_LEVEL_ERROR, methodName,
                         &REDA_TABLE_REMOVE_TABLE_FAILURE_s, names[i]);
        }
    }
    // The cursors change places in the call, since the function takes the readers' cursor first
    // and the array holds it second. The writers' cursor is still finished first.
    COMMENDReaderTables_finishBoth(cursors[1], cursors[0]);
}

void COMMENDReaderTables_destroyCursors(const COMMENDReaderTableSlots *slots) {
    // The database slot is filled as the last step of a successful creation, so an empty one means
    // there is nothing to destroy.
    if (*slots->database == NULL) {
        return;
    }
    REDACursorPerWorker **cursors[] = {slots->readerCursorPerWorker, slots->remoteWriterCursorPerWorker,
                                       slots->readerCursorPerWorker2, slots->remoteWriterCursorPerWorker2};
    for (REDACursorPerWorker **cursor : cursors) {
        // Neither the cursor slots nor the database slot are cleared here, so this is meant to run
        // once for each creation, before the record holding them is freed. Any table removal must
        // come earlier, since it works through the same cursors.
        if (*cursor != NULL) {
            REDADatabase_destroyCursorPerWorker(*slots->database, *cursor);
        }
    }
}

bool COMMENDReaderTables_refuseLastReceivedSn(uint32_t submodule, const char *methodName,
                                              int32_t *failReason) {
    QAVLog_logIf(QAVLog_g_maskCommend, submodule, QAVLog_LEVEL_ERROR, methodName, &QAVLOG_INVALID_s,
                 "operation");
    // The reason is optional. The result is false on each path, so a service can return this
    // call's value directly.
    if (failReason != NULL) {
        *failReason = 4;
    }
    return false;
}
