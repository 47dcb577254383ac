// The database: the table of tables, the cursors per worker, the garbage-collection pass,
// the reports and the debug console.
//
// A table's record in the table of tables is its identity: binding a cursor goes through
// the worker's own table-of-tables cursor, whose start keeps the table object alive while
// it is read. A table object is freed only when its record there is deleted, and that
// record is removed only after the table was finalized (no cursor of it can start).
//
// Exclusive areas made through the database are destroyed by the cleanup, which checks
// each unused-looking area under the area itself: a worker that has just dropped the last
// reference may still be leaving it. A table's references on its areas last as long as the
// table object, not only until its finalization: a pass that walked the table of tables
// before the table's record was removed still enters the table area.

#include "platform/reda/database.h"

#include <cstddef>
#include <cstring>
#include <new>

#include "platform/log/common_messages.h"
#include "platform/osapi/heap.h"
#include "platform/reda/string.h"

// Keeps every table made through the database as a record of one more table, whose key is the
// address of the table object. Creating a table stores that address and hands out the record's
// weak reference; binding a cursor turns the reference back into the address while the worker's
// own table-of-tables cursor is started. The cleanup runs the other way: it finalizes removed
// tables, removes their records, lets the record finalizer free the objects, and only then looks
// for exclusive areas left without references. Deletion needs a cleanup that finds nothing left,
// and then applies the same removal steps to the table of tables itself.
const QAVLogMessageTemplate REDA_DATABASE_CREATE_TABLE_FAILURE_s = {0x0204c000, "!create table %s\n"};
const QAVLogMessageTemplate REDA_DATABASE_CLEANUP_TABLE_FAILURE_s = {0x0204c004, "!clean up %s table\n"};

namespace {

// Used for logging and for the table's own name. The table of tables has no record of itself, so
// neither a name search nor the console's list comes across it.
const char *const REDADatabase_TABLE_OF_TABLES_NAME = "tableOfTables";

// Gives the log calls a printable string for a worker without a name.
const char *REDADatabase_getWorkerName(const REDAWorker *worker) {
    return worker->name != nullptr ? worker->name : "";
}

// The level is a parameter because a failure while building the database is logged as an error,
// and one while building a cursor per worker as a warning.
void REDADatabase_logCreationFailure(const char *method, const char *what, uint32_t level) {
    QAVLog_logIf(QAVLog_g_maskReda, REDA_SUBMODULE_DATABASE, level, method, &QAVLOG_CREATION_FAILURE_s, what);
}

// False means that the area was not entered, so the caller must not leave it. The failure is
// logged here under the caller's method name.
bool REDADatabase_enter(REDAWorker *worker, REDAExclusiveArea *area, const char *method) {
    if (!REDAWorker_enterExclusiveArea(worker, nullptr, area)) {
        QAVLog_logIf(QAVLog_g_maskReda, REDA_SUBMODULE_DATABASE, QAVLog_LEVEL_ERROR, method,
                     &REDA_WORKER_EA_FAILURE_s, REDADatabase_getWorkerName(worker));
        return false;
    }
    return true;
}

// Logs the same message as a failed enter. Callers that still have work to do combine the result
// with their own and go on.
bool REDADatabase_leave(REDAWorker *worker, REDAExclusiveArea *area, const char *method) {
    if (!REDAWorker_leaveExclusiveArea(worker, nullptr, area)) {
        QAVLog_logIf(QAVLog_g_maskReda, REDA_SUBMODULE_DATABASE, QAVLog_LEVEL_ERROR, method,
                     &REDA_WORKER_EA_FAILURE_s, REDADatabase_getWorkerName(worker));
        return false;
    }
    return true;
}

// The worker's started cursor on the table of tables, or NULL (logged).
REDACursor *REDADatabase_startTableOfTablesCursor(const REDADatabase *database, REDAWorker *worker,
                                                  const char *method) {
    // Makes the cursor on the worker's first use, through REDADatabase_createTableOfTablesCursor,
    // and finds the same one afterwards. Since there is one per worker, a function must finish it
    // before it calls another one here that starts it: a second start clears the current record
    // and with it the first user's place in a walk.
    REDACursor *cursor =
        static_cast<REDACursor *>(REDAWorker_assertObject(worker, database->tableOfTablesCursorPerWorker));
    if (cursor == nullptr) {
        QAVLog_logIf(QAVLog_g_maskReda, REDA_SUBMODULE_DATABASE, QAVLog_LEVEL_ERROR, method,
                     &REDA_WORKER_CREATE_OBJECT_FAILURE);
        return nullptr;
    }
    // Refused once the table of tables was removed by REDADatabase_delete. After a successful
    // start the caller owes a REDACursor_finish on every path.
    if (!REDACursor_start(cursor, nullptr)) {
        QAVLog_logIf(QAVLog_g_maskReda, REDA_SUBMODULE_DATABASE, QAVLog_LEVEL_ERROR, method,
                     &REDA_TABLE_START_FAILURE_s, "table");
        return nullptr;
    }
    return cursor;
}

// The key is not the table but the bytes of a pointer to it, hence the copy into a local pointer.
// NULL when the cursor stands on no record; the walks need no check, as they call this only after
// REDACursor_gotoNext returned 1.
REDATable *REDADatabase_getCurrentTable(REDACursor *tableOfTablesCursor) {
    const void *key = REDACursor_getKey(tableOfTablesCursor);
    if (key == nullptr) {
        return nullptr;
    }
    REDATable *table = nullptr;
    memcpy(&table, key, sizeof(table));
    return table;
}

// Frees a table object with the references that REDATable_new added on its two areas.
// They are dropped without entering the areas (the counts are atomic): the object is freed
// while the database area is held, above the table area, and nothing of the table can reach
// the areas any more.
void REDADatabase_deleteTable(REDATable *table) {
    // Both references go before the table object, since the area pointers are read from it.
    // Dropping the last one destroys nothing here: an area made through the database stays listed
    // until a cleanup finds its count at 0. For the table of tables both pointers are the database
    // area, which thus loses two references.
    REDAExclusiveArea_removeReference(table->databaseExclusiveArea);
    REDAExclusiveArea_removeReference(table->tableExclusiveArea);
    REDATable_delete(table);
}

// An entry sits in two lists at once, through node in the database's list and through
// candidateNode in a pass's local lists. This gets from the second back to the entry by
// subtracting the member's offset: with candidateNode 32 bytes in, a node at address 1032 belongs
// to the entry at 1000.
REDADatabaseExclusiveAreaEntry *REDADatabase_getCandidateEntry(REDAInlineListNode *candidateNode) {
    return reinterpret_cast<REDADatabaseExclusiveAreaEntry *>(
        reinterpret_cast<char *>(candidateNode) - offsetof(REDADatabaseExclusiveAreaEntry, candidateNode));
}

// Destroys the areas of the list that nothing references any more. Each candidate is checked
// under its own area, outside the database area (which is above it): a worker that has just
// dropped the last reference may still be leaving the area, and the check waits for it.
// The candidates stay listed and marked meanwhile; a pass beside this one skips them, and
// only this pass takes an unused one out of the list and destroys it. 0 when an area could
// not be entered or left; what could not be decided stays listed for the next pass.
bool REDADatabase_destroyUnusedExclusiveAreas(REDADatabase *database, REDAWorker *worker,
                                              const char *method) {
    REDAInlineList candidates;
    REDAInlineList_init(&candidates);
    if (!REDADatabase_enter(worker, database->databaseExclusiveArea, method)) {
        return false;
    }
    // The list and the checking marks change only under the database area. An entry marked already
    // is linked into another pass's local list through its candidateNode, which can be in one list
    // at a time, so it is passed over.
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&database->exclusiveAreas); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        REDADatabaseExclusiveAreaEntry *entry =
            REDAInlineListNode_getRecord<REDADatabaseExclusiveAreaEntry>(n);
        if (!entry->checking) {
            // Set before the database area is left, so that from then on this pass alone uses the
            // entry's candidateNode.
            entry->checking = 1;
            REDAInlineList_addNodeToBack(&candidates, &entry->candidateNode);
        }
    }
    // A failed leave still lets the checks run; the pass reports it at the end.
    bool ok = REDADatabase_leave(worker, database->databaseExclusiveArea, method);

    REDAInlineList unused;
    REDAInlineList_init(&unused);
    REDAInlineList kept;
    REDAInlineList_init(&kept);
    while (REDAInlineList_getFirst(&candidates) != nullptr) {
        REDAInlineListNode *n = REDAInlineList_getFirst(&candidates);
        // The node must leave this list first, because the same candidateNode goes into unused or
        // kept below.
        REDAInlineList_removeNode(&candidates, n);
        REDAExclusiveArea *area = REDADatabase_getCandidateEntry(n)->exclusiveArea;
        bool isUnused = false;
        if (REDAWorker_enterExclusiveArea(worker, nullptr, area)) {
            // A count of 0 is taken as final: the area is destroyed later without a second look.
            // Whoever hands an area to a new table must therefore hold a reference of its own
            // until the table has added the ones it keeps.
            isUnused = area->referenceCount.load() == 0;
            if (!REDAWorker_leaveExclusiveArea(worker, nullptr, area)) {
                // After a failed leave this worker may still be inside the area, so it is kept
                // whatever its count was.
                isUnused = false;
                ok = false;
            }
        } else {
            ok = false;
        }
        REDAInlineList_addNodeToBack(isUnused ? &unused : &kept, n);
    }

    if (!REDADatabase_enter(worker, database->databaseExclusiveArea, method)) {
        // The entries cannot be unmarked without the database area: they stay listed and
        // marked, so that no pass destroys them or reports them gone.
        return false;
    }
    while (REDAInlineList_getFirst(&kept) != nullptr) {
        REDAInlineListNode *n = REDAInlineList_getFirst(&kept);
        // The kept list lives on this stack frame, so each node is unlinked from it before the
        // mark is cleared and another pass may link the node again.
        REDAInlineList_removeNode(&kept, n);
        REDADatabase_getCandidateEntry(n)->checking = 0;
    }
    // The loop follows the candidateNode links and takes out the other node, so removing an entry
    // from the database's list does not disturb the walk.
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&unused); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        REDAInlineList_removeNode(&database->exclusiveAreas, &REDADatabase_getCandidateEntry(n)->node);
    }
    // The leave stands first in the expression so that it is made even when an earlier step
    // failed.
    ok = REDADatabase_leave(worker, database->databaseExclusiveArea, method) && ok;

    // Out of the list, and unused: nobody else can reach these any more.
    while (REDAInlineList_getFirst(&unused) != nullptr) {
        REDAInlineListNode *n = REDAInlineList_getFirst(&unused);
        // The node is part of the entry freed below, so the list has to let go of it first.
        REDAInlineList_removeNode(&unused, n);
        REDADatabaseExclusiveAreaEntry *entry = REDADatabase_getCandidateEntry(n);
        // Before the entry is freed, as the area's pointer is read from it.
        REDAWorkerFactory_destroyExclusiveArea(database->workerFactory, entry->exclusiveArea);
        QAVOsapiHeap_freeStructure(entry);
    }
    return ok;
}

}  // namespace

// Creation and deletion -----------------------------------------------------------------------------

REDADatabase *REDADatabase_new(REDAWorkerFactory *workerFactory, REDAExclusiveArea *databaseExclusiveArea,
                               const REDADatabaseProperty *property, REDAWorker *worker) {
    // Builds the parts in the order in which they depend on each other; a failure undoes the
    // earlier ones in reverse and gives NULL. The worker factory and the database area belong to
    // the caller: neither these failure paths nor REDADatabase_delete destroy them.
    const char *const METHOD_NAME = "REDADatabase_new";
    // A missing property means the defaults. The working copy also gives REDATable_new a growth
    // property to point at in both cases.
    const REDADatabaseProperty p = property != nullptr ? *property : REDA_DATABASE_PROPERTY_DEFAULT;
    REDADatabase *database = nullptr;
    if (QAVOsapiHeap_allocateStructure(&database, REDADatabase) == nullptr) {
        REDADatabase_logCreationFailure(METHOD_NAME, "database", QAVLog_LEVEL_ERROR);
        return nullptr;
    }
    new (database) REDADatabase();
    database->workerFactory = workerFactory;
    database->databaseExclusiveArea = databaseExclusiveArea;
    database->expectedNodes = p.expectedNodes;
    REDAInlineList_init(&database->exclusiveAreas);
    // The range is checked before the cast to eight bits, which would otherwise turn an excessive
    // level into a valid-looking one: 300 would become 44.
    if (p.skiplistMaximumLevel < 0 || p.skiplistMaximumLevel > REDASkiplist_LEVEL_LIMIT ||
        !REDASkiplist_newDefaultAllocatorSafe(&database->nodeAllocator, (uint8_t)p.skiplistMaximumLevel,
                                              p.expectedNodes)) {
        REDADatabase_logCreationFailure(METHOD_NAME, "allocator", QAVLog_LEVEL_ERROR);
        QAVOsapiHeap_freeStructure(database);
        return nullptr;
    }
    // Shared by the table of tables and every table made later, so one maximum covers the weak
    // references of the whole database.
    database->weakReferenceManager =
        REDAWeakReferenceManager_new(p.initialWeakReferences, p.maximumWeakReferences, databaseExclusiveArea);
    if (database->weakReferenceManager == nullptr) {
        REDADatabase_logCreationFailure(METHOD_NAME, "weakReferenceManager", QAVLog_LEVEL_ERROR);
        REDASkiplist_deleteDefaultAllocatorSafe(&database->nodeAllocator);
        QAVOsapiHeap_freeStructure(database);
        return nullptr;
    }
    // Keyed by the table's address: 8 bytes here, compared as an address.
    REDAOrderedDataType keyType = {(int32_t)sizeof(REDATable *), (int32_t)alignof(REDATable *),
                                   REDAOrderedDataType_comparePointer, nullptr};
    // The database area is passed both as the table's own area and as the database area, so
    // locking a table-of-tables cursor enters the database area. The finalizer given here is what
    // frees a table object once its record is deleted. There are no read-only or read-write types:
    // the key is all that a record holds.
    database->tableOfTables = REDATable_new(
        REDADatabase_TABLE_OF_TABLES_NAME, &keyType, nullptr, nullptr, nullptr, &database->nodeAllocator,
        &p.recordGrowth, database->weakReferenceManager, databaseExclusiveArea, databaseExclusiveArea,
        nullptr, nullptr, REDADatabase_onTableRecordFinalize, database, nullptr, worker);
    if (database->tableOfTables == nullptr) {
        REDADatabase_logCreationFailure(METHOD_NAME, "tableOfTables", QAVLog_LEVEL_ERROR);
        REDAWeakReferenceManager_delete(database->weakReferenceManager);
        REDASkiplist_deleteDefaultAllocatorSafe(&database->nodeAllocator);
        QAVOsapiHeap_freeStructure(database);
        return nullptr;
    }
    // Made last because its callback binds cursors to tableOfTables. Nothing is bound yet: a
    // worker gets its cursor when it first asks for it.
    database->tableOfTablesCursorPerWorker = REDAWorkerFactory_createObjectPerWorker(
        workerFactory, "tableOfTablesCursorPerWorker", REDADatabase_createTableOfTablesCursor, database,
        REDADatabase_destroyCursor, database);
    if (database->tableOfTablesCursorPerWorker == nullptr) {
        REDADatabase_logCreationFailure(METHOD_NAME, "tableOfTablesCursorPerWorker", QAVLog_LEVEL_ERROR);
        // No cursor was ever bound and no record made, so the table can be freed directly, without
        // the removal and cleanup that REDADatabase_delete goes through.
        REDADatabase_deleteTable(database->tableOfTables);
        REDAWeakReferenceManager_delete(database->weakReferenceManager);
        REDASkiplist_deleteDefaultAllocatorSafe(&database->nodeAllocator);
        QAVOsapiHeap_freeStructure(database);
        return nullptr;
    }
    return database;
}

// Gives 1 when everything was freed. It gives 0 without touching the database's own parts while a
// table, a removed record or an area made through the database is left; the caller can release
// what remains and call again.
int REDADatabase_delete(REDADatabase *database, REDAWorker *worker) {
    const char *const METHOD_NAME = "REDADatabase_delete";
    int allGone = 0;
    if (!REDADatabase_cleanup(database, &allGone, worker) || !allGone) {
        return 0;
    }
    REDATable *tableOfTables = database->tableOfTables;
    // For the table of tables this is the database area; the removal below requires it to be held.
    if (!REDADatabase_enter(worker, tableOfTables->tableExclusiveArea, METHOD_NAME)) {
        return 0;
    }
    const int removed = REDATable_removeTableTableEA(tableOfTables, worker);
    // The leave is evaluated first, so that the area is left even when the removal was refused.
    if (!REDADatabase_leave(worker, tableOfTables->tableExclusiveArea, METHOD_NAME) || !removed) {
        return 0;
    }
    // The cleanup above could only collect records, as the table of tables was still in use. Now
    // that it is removed, this one can finalize it; it must report the table deleted before the
    // object is freed, since a cursor still started would keep it.
    int deleted = 0;
    if (!REDATable_cleanup(tableOfTables, &deleted, worker) || !deleted) {
        return 0;
    }
    REDADatabase_deleteTable(tableOfTables);
    database->tableOfTables = nullptr;
    // Every worker's table-of-tables cursor is unlinked by now: unbinding it touches
    // neither the freed table nor the database area.
    REDAWorkerFactory_destroyObjectPerWorker(database->workerFactory, database->tableOfTablesCursorPerWorker);
    // The table of tables took its nodes from this allocator and its weak references from the
    // manager, so both outlive it and go only here.
    REDASkiplist_deleteDefaultAllocatorSafe(&database->nodeAllocator);
    REDAWeakReferenceManager_delete(database->weakReferenceManager);
    QAVOsapiHeap_freeStructure(database);
    return 1;
}

// Tables and cursors -----------------------------------------------------------------------------------

int REDADatabase_createTable(REDADatabase *database, REDAWeakReference *tableWeakReference, const char *name,
                             const REDAOrderedDataType *keyType, const REDAOrderedDataType *readOnlyType,
                             const REDAOrderedDataType *readWriteType,
                             const REDAHashedSkiplistHashDescription *hashDescription,
                             REDAExclusiveArea *tableExclusiveArea,
                             REDATableFinalizeFunction tableFinalizeFunction, void *tableFinalizeParameter,
                             REDATableRecordFinalizeFunction recordFinalizeFunction,
                             void *recordFinalizeParameter,
                             const REDAFastBufferPoolGrowthProperty *recordGrowth, void *finalizeArgument,
                             REDAWorker *worker) {
    // Gives 1 and a valid weak reference, or 0 and the invalid one. From a successful return on
    // the table belongs to the database: it is freed through its record by a later cleanup, not by
    // the caller.
    const char *const METHOD_NAME = "REDADatabase_createTable";
    *tableWeakReference = REDA_WEAK_REFERENCE_INVALID;
    REDACursor *cursor = REDADatabase_startTableOfTablesCursor(database, worker, METHOD_NAME);
    if (cursor == nullptr) {
        return 0;
    }
    // The table shares the node allocator and the weak-reference manager with all others, and adds
    // its own references on both areas, which REDADatabase_deleteTable gives back.
    REDATable *table =
        REDATable_new(name, keyType, readOnlyType, readWriteType, hashDescription, &database->nodeAllocator,
                      recordGrowth, database->weakReferenceManager, tableExclusiveArea,
                      database->databaseExclusiveArea, tableFinalizeFunction, tableFinalizeParameter,
                      recordFinalizeFunction, recordFinalizeParameter, finalizeArgument, worker);
    if (table == nullptr) {
        QAVLog_logIf(QAVLog_g_maskReda, REDA_SUBMODULE_DATABASE, QAVLog_LEVEL_ERROR, METHOD_NAME,
                     &REDA_DATABASE_CREATE_TABLE_FAILURE_s, name != nullptr ? name : "");
        REDACursor_finish(cursor);
        return 0;
    }
    // With the table-of-tables key compared by address every assertion makes a new record.
    int ok = REDACursor_lockTable(cursor);
    // Tells who frees the table after a failure. When the lock is refused, or the assertion fails
    // with the cursor on no record, nothing else knows the table and it is freed below. When the
    // record exists, its finalizer will free the table, and doing it here as well would free it
    // twice.
    bool recordMade = false;
    if (ok) {
        int alreadyExisted = 0;
        ok = REDACursor_assertRecord(cursor, nullptr, &alreadyExisted, tableWeakReference, &table, nullptr);
        if (!ok && REDACursor_getKey(cursor) != nullptr) {
            // Made without its reference: take it out again; its deletion deletes the table.
            recordMade = true;
            REDACursor_removeRecord(cursor, nullptr, nullptr);
        }
    }
    // Also leaves the database area entered by REDACursor_lockTable, so no separate unlock is
    // needed.
    REDACursor_finish(cursor);
    if (!ok) {
        QAVLog_logIf(QAVLog_g_maskReda, REDA_SUBMODULE_DATABASE, QAVLog_LEVEL_ERROR, METHOD_NAME,
                     &REDA_DATABASE_CREATE_TABLE_FAILURE_s, table->name);
        *tableWeakReference = REDA_WEAK_REFERENCE_INVALID;
        // A record made already deletes the table, with its references, when it goes.
        if (!recordMade) {
            REDADatabase_deleteTable(table);
        }
        return 0;
    }
    return 1;
}

int REDADatabase_bindCursor(REDADatabase *database, REDACursor *cursor,
                            const REDAWeakReference *tableWeakReference, REDAWorker *worker) {
    // Resolves the weak reference to the table's address and binds the caller's zeroed cursor to
    // that table. The worker's table-of-tables cursor stays started until the binding is done, and
    // is finished on both outcomes.
    const char *const METHOD_NAME = "REDADatabase_bindCursor";
    REDACursor *tableOfTablesCursor = REDADatabase_startTableOfTablesCursor(database, worker, METHOD_NAME);
    if (tableOfTablesCursor == nullptr) {
        return 0;
    }
    int ok = 0;
    // Fails when the table's record was removed, which a cleanup does after finalizing the table.
    // The caller then gets 0 and its cursor is not bound.
    if (!REDACursor_gotoWeakReference(tableOfTablesCursor, nullptr, tableWeakReference)) {
        QAVLog_logIf(QAVLog_g_maskReda, REDA_SUBMODULE_DATABASE, QAVLog_LEVEL_WARNING, METHOD_NAME,
                     &REDA_TABLE_GOTO_WR_FAILURE_s, "table");
    } else {
        ok = REDATable_bindCursor(REDADatabase_getCurrentTable(tableOfTablesCursor), cursor, worker);
    }
    REDACursor_finish(tableOfTablesCursor);
    return ok;
}

// Called by the worker factory when a worker first asks for the object. It binds to the table
// directly, because REDADatabase_bindCursor would itself ask for the cursor that is being made
// here.
void *REDADatabase_createTableOfTablesCursor(void *database, REDAWorker *worker) {
    REDACursor *cursor = nullptr;
    if (QAVOsapiHeap_allocateStructure(&cursor, REDACursor) == nullptr) {
        return nullptr;
    }
    // Value-initialisation gives the zeroed cursor that binding expects; the allocation alone is
    // not relied on for it.
    new (cursor) REDACursor();
    if (!REDATable_bindCursor(static_cast<REDADatabase *>(database)->tableOfTables, cursor, worker)) {
        QAVOsapiHeap_freeStructure(cursor);
        return nullptr;
    }
    return cursor;
}

// The counterpart for ordinary tables, run on a worker's first use of a REDACursorPerWorker. It
// goes through the weak reference, so a table that is gone by then gives NULL instead of a cursor.
void *REDADatabase_createCursorForWorker(void *cursorPerWorker, REDAWorker *worker) {
    REDACursorPerWorker *perWorker = static_cast<REDACursorPerWorker *>(cursorPerWorker);
    REDACursor *cursor = nullptr;
    if (QAVOsapiHeap_allocateStructure(&cursor, REDACursor) == nullptr) {
        return nullptr;
    }
    new (cursor) REDACursor();
    if (!REDADatabase_bindCursor(perWorker->database, cursor, &perWorker->tableWeakReference, worker)) {
        // Freed without REDACursor_unbind, since the cursor never got bound.
        QAVOsapiHeap_freeStructure(cursor);
        return nullptr;
    }
    return cursor;
}

// Serves both kinds of cursor per worker. The cursor is a node in its table's list, which cleanups
// on other threads read, so it is unlinked before its memory is freed.
void REDADatabase_destroyCursor(void *cursor, void *, REDAWorker *) {
    REDACursor_unbind(static_cast<REDACursor *>(cursor));
    QAVOsapiHeap_freeStructure(cursor);
}

REDACursorPerWorker *REDADatabase_createCursorPerWorker(REDADatabase *database,
                                                        const REDAWeakReference *tableWeakReference) {
    // Only registers the object: no table is looked up here, so a stale reference shows when a
    // worker first asks for its cursor and not as a failure of this function.
    const char *const METHOD_NAME = "REDADatabase_createCursorPerWorker";
    REDACursorPerWorker *perWorker = nullptr;
    if (QAVOsapiHeap_allocateStructure(&perWorker, REDACursorPerWorker) == nullptr) {
        REDADatabase_logCreationFailure(METHOD_NAME, "cursor per worker", QAVLog_LEVEL_WARNING);
        return nullptr;
    }
    // Both fields are filled in before the registration below, because the creation callback reads
    // them. The reference is copied, so the caller's own need not live on; the database must.
    perWorker->database = database;
    perWorker->tableWeakReference = *tableWeakReference;
    perWorker->objectPerWorker = REDAWorkerFactory_createObjectPerWorker(
        database->workerFactory, "cursorPerWorker", REDADatabase_createCursorForWorker, perWorker,
        REDADatabase_destroyCursor, perWorker);
    if (perWorker->objectPerWorker == nullptr) {
        QAVLog_logIf(QAVLog_g_maskReda, REDA_SUBMODULE_DATABASE, QAVLog_LEVEL_WARNING, METHOD_NAME,
                     &REDA_WORKER_CREATE_OBJECT_FAILURE);
        QAVOsapiHeap_freeStructure(perWorker);
        return nullptr;
    }
    return perWorker;
}

void REDADatabase_destroyCursorPerWorker(REDADatabase *database, REDACursorPerWorker *cursorPerWorker) {
    if (cursorPerWorker == nullptr) {
        return;
    }
    // This comes before the free because the cursor callbacks were registered with cursorPerWorker
    // as their parameter. It needs the database's worker factory, so it has to be called before
    // REDADatabase_delete.
    REDAWorkerFactory_destroyObjectPerWorker(database->workerFactory, cursorPerWorker->objectPerWorker);
    QAVOsapiHeap_freeStructure(cursorPerWorker);
}

// Run when a cleanup of the table of tables deletes a record. The key is the table's address, and
// deleting the object here also drops its area references, which is what lets the area check later
// in the same pass find them unused.
void REDADatabase_onTableRecordFinalize(void *, void *key, void *, void *, REDAWorker *) {
    REDATable *table = nullptr;
    memcpy(&table, key, sizeof(table));
    REDADatabase_deleteTable(table);
}

int REDADatabase_findTable(REDADatabase *database, REDAWeakReference *tableWeakReference, const char *name,
                           REDAWorker *worker) {
    // A walk over all tables, as the records are keyed by address and not by name.
    // REDADatabase_createTable does not compare names, so of two tables with the same name the
    // first one in walk order is found.
    REDACursor *cursor = REDADatabase_startTableOfTablesCursor(database, worker, "REDADatabase_findTable");
    if (cursor == nullptr) {
        return 0;
    }
    int found = 0;
    REDACursor_gotoTop(cursor);
    while (!found && REDACursor_gotoNext(cursor)) {
        if (strcmp(REDADatabase_getCurrentTable(cursor)->name, name) == 0) {
            // A caller that passes no reference only asks whether the name exists. If the
            // reference cannot be had, because the record was removed or no slot is left, the
            // search stops with 0 and does not try a later table of the same name.
            found = (tableWeakReference == nullptr ||
                     REDACursor_getWeakReference(cursor, nullptr, tableWeakReference))
                        ? 1
                        : 0;
            if (!found) {
                break;
            }
        }
    }
    REDACursor_finish(cursor);
    return found;
}

// Exclusive areas ------------------------------------------------------------------------------------

REDAExclusiveArea *REDADatabase_createExclusiveArea(REDADatabase *database, int32_t level,
                                                    REDAWorker *worker) {
    // The caller gets the area with one reference, to be given back through
    // REDADatabase_releaseExclusiveArea. The entry put into the database's list is what lets a
    // cleanup find and destroy the area afterwards.
    const char *const METHOD_NAME = "REDADatabase_createExclusiveArea";
    REDAExclusiveArea *area = REDAWorkerFactory_createExclusiveArea(database->workerFactory, level);
    if (area == nullptr) {
        return nullptr;
    }
    // Has to come before the entry is listed: a cleanup that found the area with a count of 0
    // would destroy it under the caller.
    REDAExclusiveArea_addReference(area);  // nobody else knows the area yet
    REDADatabaseExclusiveAreaEntry *entry = nullptr;
    if (QAVOsapiHeap_allocateStructure(&entry, REDADatabaseExclusiveAreaEntry) == nullptr) {
        QAVLog_logIf(QAVLog_g_maskReda, REDA_SUBMODULE_DATABASE, QAVLog_LEVEL_ERROR, METHOD_NAME,
                     &QAVOSAPI_HEAP_STRUCTURE_FAILURE_d, (int)sizeof(REDADatabaseExclusiveAreaEntry));
        REDAWorkerFactory_destroyExclusiveArea(database->workerFactory, area);
        return nullptr;
    }
    REDAInlineListNode_init(&entry->node);
    entry->exclusiveArea = area;
    REDAInlineListNode_init(&entry->candidateNode);
    entry->checking = 0;
    // Until the entry is listed no cleanup knows the area, so a failure here destroys it directly.
    if (!REDADatabase_enter(worker, database->databaseExclusiveArea, METHOD_NAME)) {
        QAVOsapiHeap_freeStructure(entry);
        REDAWorkerFactory_destroyExclusiveArea(database->workerFactory, area);
        return nullptr;
    }
    REDAInlineList_addNodeToFront(&database->exclusiveAreas, &entry->node);
    // A failed leave is logged but does not undo the creation, as the area is listed already and a
    // cleanup would see it.
    REDADatabase_leave(worker, database->databaseExclusiveArea, METHOD_NAME);
    return area;
}

int REDADatabase_releaseExclusiveArea(REDADatabase *, REDAExclusiveArea *area, REDAWorker *worker) {
    // Drops the caller's reference while inside the area, so that a cleanup checking the area has
    // to wait until this worker has left it. The area itself is not destroyed here.
    const char *const METHOD_NAME = "REDADatabase_releaseExclusiveArea";
    if (!REDADatabase_enter(worker, area, METHOD_NAME)) {
        return 0;
    }
    REDAExclusiveArea_removeReference(area);
    // A 0 from this point means that the leave failed; the reference is gone all the same and must
    // not be released a second time.
    return REDADatabase_leave(worker, area, METHOD_NAME) ? 1 : 0;
}

// Reads the values back from the live parts; only expectedNodes comes from a copy kept in the
// database. The record growth is that of the table of tables, not the one given for any other
// table.
void REDADatabase_getProperty(const REDADatabase *database, REDADatabaseProperty *property) {
    property->recordGrowth = database->tableOfTables->recordPool->property.growth;
    property->skiplistMaximumLevel = database->nodeAllocator.maximumLevel;
    property->expectedNodes = database->expectedNodes;
    property->initialWeakReferences = database->weakReferenceManager->baseBlockSize;
    property->maximumWeakReferences = database->weakReferenceManager->maximum;
}

// Cleanup ------------------------------------------------------------------------------------------------

int REDADatabase_cleanup(REDADatabase *database, int *allGone, REDAWorker *worker) {
    // One garbage-collection pass in three stages: the tables, the table of tables, the areas. The
    // order lets one pass go all the way, since freeing a table object in the second stage drops
    // the references that the third looks at. A result of 1 means that no step failed; whether
    // anything is left is told by *allGone alone.
    const char *const METHOD_NAME = "REDADatabase_cleanup";
    if (allGone != nullptr) {
        *allGone = 0;
    }
    REDACursor *cursor = REDADatabase_startTableOfTablesCursor(database, worker, METHOD_NAME);
    if (cursor == nullptr) {
        return 0;
    }
    REDACursor_gotoTop(cursor);
    while (REDACursor_gotoNext(cursor)) {
        REDATable *table = REDADatabase_getCurrentTable(cursor);
        // Set when the table was removed and can go for good. Only then is its record taken out,
        // so a table still in use stays reachable for the next pass.
        int deleted = 0;
        if (!REDATable_cleanup(table, &deleted, worker)) {
            QAVLog_logIf(QAVLog_g_maskReda, REDA_SUBMODULE_DATABASE, QAVLog_LEVEL_ERROR, METHOD_NAME,
                         &REDA_DATABASE_CLEANUP_TABLE_FAILURE_s, table->name);
            // The pass ends at the first table that fails; the tables after it and the later
            // stages wait for the next call.
            REDACursor_finish(cursor);
            return 0;
        }
        if (deleted) {
            // The record stays readable for this walk: our cursor started before its removal.
            int ok = REDACursor_lockTable(cursor) && REDACursor_removeRecord(cursor, nullptr, nullptr);
            // Called whether or not the removal worked. The lock must not last into the next round
            // of the walk: it holds the database area, while cleaning up the next table enters
            // that table's area, which lies below it.
            ok = REDACursor_unlockTable(cursor) && ok;
            if (!ok) {
                QAVLog_logIf(QAVLog_g_maskReda, REDA_SUBMODULE_DATABASE, QAVLog_LEVEL_ERROR, METHOD_NAME,
                             &REDA_TABLE_REMOVE_RECORD_FAILURE_s, REDADatabase_TABLE_OF_TABLES_NAME);
                REDACursor_finish(cursor);
                return 0;
            }
        }
    }
    // Finished before the table of tables is cleaned up: while it is started, its epoch keeps in
    // memory the very records that this walk removed.
    REDACursor_finish(cursor);
    // No deleted flag is asked for, since the table of tables is not removed here; this call only
    // deletes its removed records, which frees their tables.
    if (!REDATable_cleanup(database->tableOfTables, nullptr, worker)) {
        QAVLog_logIf(QAVLog_g_maskReda, REDA_SUBMODULE_DATABASE, QAVLog_LEVEL_ERROR, METHOD_NAME,
                     &REDA_DATABASE_CLEANUP_TABLE_FAILURE_s, REDADatabase_TABLE_OF_TABLES_NAME);
        return 0;
    }
    if (!REDADatabase_destroyUnusedExclusiveAreas(database, worker, METHOD_NAME)) {
        return 0;
    }
    if (allGone != nullptr) {
        if (!REDADatabase_enter(worker, database->databaseExclusiveArea, METHOD_NAME)) {
            return 0;
        }
        // Nothing is left when there is no live record, no removed record waiting for deletion and
        // no listed area. For example, if the last table's record was removed while another
        // worker's cursor was started, nodeCount may be 0 but removedRecords is not NULL, so
        // *allGone stays 0 and another pass is needed.
        const REDATable *tableOfTables = database->tableOfTables;
        *allGone = (tableOfTables->records->nodeCount == 0 && tableOfTables->removedRecords == nullptr &&
                    REDAInlineList_getSize(&database->exclusiveAreas) == 0)
                       ? 1
                       : 0;
        REDADatabase_leave(worker, database->databaseExclusiveArea, METHOD_NAME);
    }
    return 1;
}

// Reports ---------------------------------------------------------------------------------------------

REDADatabaseInfo *REDADatabase_getInfo(const REDADatabase *database) {
    // Collects a report that the caller frees with REDADatabase_deleteInfo. NULL only when the
    // outer structure cannot be allocated; the four nested reports are stored as they come, and
    // printing leaves out those that are NULL.
    REDADatabaseInfo *info = nullptr;
    if (QAVOsapiHeap_allocateStructure(&info, REDADatabaseInfo) == nullptr) {
        return nullptr;
    }
    info->database = database;
    info->tableCount = database->tableOfTables->records->nodeCount;
    info->maximumLevel = database->nodeAllocator.maximumLevel;
    info->workerFactoryInfo = REDAWorkerFactory_getInfo(database->workerFactory);
    info->weakReferenceManagerInfo = REDAWeakReferenceManager_getInfo(database->weakReferenceManager);
    info->tableOfTablesInfo = REDATable_getInfo(database->tableOfTables);
    info->databaseExclusiveAreaInfo = REDAExclusiveArea_getInfo(database->databaseExclusiveArea);
    return info;
}

// Works from the collected report alone: the database pointer is printed as an address and not
// followed. Nested reports are indented two blanks further.
void REDADatabase_printInfo(const REDADatabaseInfo *info, int indent, void *) {
    REDAString_printSpaces(indent);
    QAVLog_print("DATABASEINFO FOR DATABASE 0x%p\n", (const void *)info->database);
    REDAString_printSpaces(indent);
    QAVLog_print("  there are %d tables in the database\n", info->tableCount);
    REDAString_printSpaces(indent);
    QAVLog_print("  maximum list level for all tables is %d\n", info->maximumLevel);
    if (info->workerFactoryInfo != nullptr) {
        REDAWorkerFactory_printInfo(info->workerFactoryInfo, indent + 2, nullptr);
    }
    if (info->weakReferenceManagerInfo != nullptr) {
        REDAWeakReferenceManager_printInfo(info->weakReferenceManagerInfo, indent + 2, nullptr);
    }
    if (info->tableOfTablesInfo != nullptr) {
        REDATable_printInfo(info->tableOfTablesInfo, indent + 2, nullptr);
    }
    if (info->databaseExclusiveAreaInfo != nullptr) {
        REDAExclusiveArea_printInfo(info->databaseExclusiveAreaInfo, indent + 2, nullptr);
    }
}

// Accepts NULL. The worker factory and weak-reference reports are single blocks, while the table
// and area reports have delete functions of their own; all go before the structure that points to
// them.
void REDADatabase_deleteInfo(REDADatabaseInfo *info) {
    if (info == nullptr) {
        return;
    }
    QAVOsapiHeap_freeStructure(info->workerFactoryInfo);
    QAVOsapiHeap_freeStructure(info->weakReferenceManagerInfo);
    REDATable_deleteInfo(info->tableOfTablesInfo);
    REDAExclusiveArea_deleteInfo(info->databaseExclusiveAreaInfo);
    QAVOsapiHeap_freeStructure(info);
}

// The interactive console ---------------------------------------------------------------------------

namespace {

// One command character; an empty line is 'h', end of input 'e'. The rest of the line is
// skipped.
char REDADatabase_readCommand(FILE *input) {
    // Kept as an int so that EOF stays distinct from every character, including one of value 0xFF.
    const int c = fgetc(input);
    if (c == EOF) {
        return 'e';
    }
    if (c == '\n') {
        return 'h';
    }
    // Reading to the line end keeps extra characters from counting as commands: "Lx" gives 'L' and
    // consumes the line, while " S" gives a blank, which the console ignores.
    int rest = c;
    while (rest != '\n' && rest != EOF) {
        rest = fgetc(input);
    }
    return (char)c;
}

// Up to 80 printable characters (blank to tilde) until the end of the line.
void REDADatabase_readTableName(FILE *input, char *name) {
    // The caller's buffer needs REDA_TABLE_NAME_LENGTH_MAX + 1 bytes, one for the terminator.
    // Characters that do not fit or are not printable are still read, so they cannot turn into the
    // next command: "ab", a tab and "c" give "abc".
    int length = 0;
    for (int c = fgetc(input); c != '\n' && c != EOF; c = fgetc(input)) {
        if (c >= ' ' && c <= '~' && length < REDA_TABLE_NAME_LENGTH_MAX) {
            name[length++] = (char)c;
        }
    }
    name[length] = '\0';
}

void REDADatabase_printHelp() {
    QAVLog_print("REDADatabase_interactive\n");
    QAVLog_print(" S -> print status of the database\n");
    QAVLog_print(" s -> print status of the current table\n");
    QAVLog_print(" L -> list all tables in the database\n");
    QAVLog_print(" l -> list all records in the current table\n");
    QAVLog_print(" g -> go to a table\n");
    QAVLog_print(" e -> exit\n");
}

// Prints nothing when the report cannot be allocated.
void REDADatabase_printDatabaseStatus(REDADatabase *database) {
    REDADatabaseInfo *info = REDADatabase_getInfo(database);
    if (info != nullptr) {
        REDADatabase_printInfo(info, 0, nullptr);
        REDADatabase_deleteInfo(info);
    }
}

// False when the cursor cannot be started, the reference is stale or no report could be made; the
// caller prints the message.
bool REDADatabase_printTableStatus(REDADatabase *database, const REDAWeakReference *table,
                                   REDAWorker *worker) {
    REDACursor *cursor = REDADatabase_startTableOfTablesCursor(database, worker, "REDADatabase_interactive");
    if (cursor == nullptr) {
        return false;
    }
    REDATableInfo *info = nullptr;
    // The report is taken while the table-of-tables cursor is started, which keeps the table
    // object in memory even if another thread's cleanup removes its record meanwhile.
    if (REDACursor_gotoWeakReference(cursor, nullptr, table)) {
        info = REDATable_getInfo(REDADatabase_getCurrentTable(cursor));
    }
    if (info != nullptr) {
        REDATable_printInfo(info, 0, nullptr);
        REDATable_deleteInfo(info);
    }
    REDACursor_finish(cursor);
    return info != nullptr;
}

// The numbers only count the output lines; a table is selected by its name, not by its number.
void REDADatabase_listTables(REDADatabase *database, REDAWorker *worker) {
    QAVLog_print("List of Tables in Database\n");
    QAVLog_print("--------------------------\n");
    REDACursor *cursor = REDADatabase_startTableOfTablesCursor(database, worker, "REDADatabase_interactive");
    if (cursor == nullptr) {
        return;
    }
    int number = 1;
    REDACursor_gotoTop(cursor);
    while (REDACursor_gotoNext(cursor)) {
        QAVLog_print("%d: %s\n", number++, REDADatabase_getCurrentTable(cursor)->name);
    }
    REDACursor_finish(cursor);
}

bool REDADatabase_listRecords(REDADatabase *database, const char *name, const REDAWeakReference *table,
                              REDAWorker *worker) {
    // A cursor of its own for this one listing, made and dropped here instead of kept per worker.
    // Once bound it is linked into the table's cursor list, so every path out of the function has
    // to unbind it before the stack frame goes.
    REDACursor cursor{};
    if (!REDADatabase_bindCursor(database, &cursor, table, worker)) {
        return false;
    }
    // Refused when the table was removed after its reference was resolved; the cursor is bound
    // even so and must be unbound.
    if (!REDACursor_start(&cursor, nullptr)) {
        REDACursor_unbind(&cursor);
        return false;
    }
    // A size of 0 means that the table's records have no such area, and its heading is left out
    // for every record.
    const bool hasReadOnly = cursor.table->readOnlyType->size > 0;
    const bool hasReadWrite = cursor.table->readWriteType->size > 0;
    QAVLog_print("List of Records in Table %s\n", name);
    QAVLog_print("--------------------------------------\n");
    int number = 1;
    REDACursor_gotoTop(&cursor);
    while (REDACursor_gotoNext(&cursor)) {
        QAVLog_print("record %d:\n", number++);
        REDAString_printIndent(1);
        QAVLog_print("key:\n");
        REDACursor_printKey(&cursor, 2);
        if (hasReadOnly) {
            REDAString_printIndent(1);
            QAVLog_print("readOnlyArea:\n");
            REDACursor_printReadOnlyArea(&cursor, 2);
        }
        if (hasReadWrite) {
            REDAString_printIndent(1);
            QAVLog_print("readWriteArea:\n");
            // Prints nothing when a writer keeps it from making a consistent copy, so the heading
            // can stand alone.
            REDACursor_printReadWriteArea(&cursor, 2);
        }
        REDAString_printIndent(1);
        QAVLog_print("adminArea:\n");
        REDACursor_printEpochs(&cursor, 2);
        // REDACursor_printEpochs ends without a line end, so it is added here.
        QAVLog_print("\n");
    }
    REDACursor_finish(&cursor);
    REDACursor_unbind(&cursor);
    return true;
}

}  // namespace

// The console on standard input; the loop itself takes any stream, so it can also be fed from a
// file.
void REDADatabase_interactive(REDADatabase *database, REDAWorker *worker) {
    REDADatabase_interactiveFromStream(database, worker, stdin);
}

// Reads one command per round until 'e' or the end of the input, which REDADatabase_readCommand
// reports as 'e', so an exhausted stream ends the loop. The selected table is held only by weak
// reference: if it goes away between two commands, 's' and 'l' report a failure, and the selection
// stays until another 'g' succeeds.
void REDADatabase_interactiveFromStream(REDADatabase *database, REDAWorker *worker, FILE *input) {
    char currentName[REDA_TABLE_NAME_LENGTH_MAX + 1] = "";
    REDAWeakReference current = REDA_WEAK_REFERENCE_INVALID;
    bool hasCurrent = false;
    QAVLog_print("Enter interactive\n");
    for (;;) {
        if (hasCurrent) {
            QAVLog_print("\nCurrent Table Name = %s\n", currentName);
        } else {
            QAVLog_print("\nNo current table\n");
        }
        // The letter in brackets is what an empty line stands for.
        QAVLog_print("command =? [%c] ", 'h');
        const char command = REDADatabase_readCommand(input);
        switch (command) {
            case 'S':
                REDADatabase_printDatabaseStatus(database);
                break;
            case 's':
                if (!hasCurrent) {
                    QAVLog_print("No current table. Use \"g\" to select a table\n");
                } else if (!REDADatabase_printTableStatus(database, &current, worker)) {
                    QAVLog_print("failed to print status for table %s\n", currentName);
                }
                break;
            case 'L':
                REDADatabase_listTables(database, worker);
                break;
            case 'l':
                if (!hasCurrent) {
                    QAVLog_print("No current table. Use \"g\" to select a table\n");
                } else if (!REDADatabase_listRecords(database, currentName, &current, worker)) {
                    QAVLog_print("Failed to list records in table %s\n", currentName);
                }
                break;
            case 'g': {
                char name[REDA_TABLE_NAME_LENGTH_MAX + 1];
                QAVLog_print("table name to goto = ");
                REDADatabase_readTableName(input, name);
                // Looked up into a local reference first, so a name that is not found leaves the
                // current selection as it was.
                REDAWeakReference found = REDA_WEAK_REFERENCE_INVALID;
                if (REDADatabase_findTable(database, &found, name, worker)) {
                    memcpy(currentName, name, sizeof(currentName));
                    current = found;
                    hasCurrent = true;
                } else {
                    QAVLog_print("Failed to goto table %s\n", name);
                }
                break;
            }
            case 'h':
                REDADatabase_printHelp();
                break;
            case 'e':
                return;
            // An unknown character is ignored and the prompt appears again.
            default:
                break;
        }
    }
}
