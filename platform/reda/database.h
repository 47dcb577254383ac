#pragma once
// The in-memory database of a participant: its tables are records of one "tableOfTables"
// (keyed by the table's address, so reached only by weak reference or by walking it); a
// table's identity is the weak reference of its record there. Every table's skiplists
// share one node allocator (with a mutex, since tables are guarded by different areas) and
// every record's weak reference comes from one manager.
//
// Nothing is freed at once: removed records and tables are reclaimed by REDADatabase_cleanup,
// which the database cleanup thread runs periodically. The exclusive areas made through
// the database live until a cleanup finds that no table uses them any more. Cleanup passes
// may run beside each other (the thread's, and an owner's that wants to know whether
// everything is gone).
//
// Locks: the database area (given by the creator, the highest level of all areas of the
// database's tables) guards the exclusive-area list, the cursor lists, the table removal
// states and the weak-reference slots. It is also both areas of the table of tables.

#include <cstdint>
#include <cstdio>

#include "platform/log/log.h"
#include "platform/reda/cursor.h"
#include "platform/reda/fast_buffer_pool.h"
#include "platform/reda/hashed_skiplist.h"
#include "platform/reda/inline_list.h"
#include "platform/reda/skiplist.h"
#include "platform/reda/table.h"
#include "platform/reda/weak_reference.h"
#include "platform/reda/worker.h"

// Submodule bit of QAVLog_g_maskReda for the database.
constexpr uint32_t REDA_SUBMODULE_DATABASE = 0x1000;

// The database's messages.
extern const QAVLogMessageTemplate REDA_DATABASE_CREATE_TABLE_FAILURE_s;  // 0x0204c000 "!create table %s\n"
extern const QAVLogMessageTemplate
    REDA_DATABASE_CLEANUP_TABLE_FAILURE_s;  // 0x0204c004 "!clean up %s table\n"

struct REDADatabaseProperty {
    REDAFastBufferPoolGrowthProperty recordGrowth;  // of the table of tables' record pool
    int32_t skiplistMaximumLevel;
    int32_t expectedNodes;  // sizes the node pools shared by all tables
    int32_t initialWeakReferences;
    int32_t maximumWeakReferences;  // -1: only the manager's own cap
};

constexpr REDADatabaseProperty REDA_DATABASE_PROPERTY_DEFAULT = {{2, -1, -1}, 7, 128, 1, -1};

// An exclusive area made through the database. A cleanup pass checks the area outside
// the database area; while it does, the entry stays in exclusiveAreas, marked, so that a
// pass beside it neither checks it too nor takes the list for empty.
struct REDADatabaseExclusiveAreaEntry {
    REDAInlineListNode node;  // in exclusiveAreas; must stay first
    REDAExclusiveArea *exclusiveArea;
    REDAInlineListNode candidateNode;  // in the checking pass's own list while checking
    int checking;                      // 1 while a pass checks the area; database area
};

struct REDADatabase {
    REDAWorkerFactory *workerFactory;
    REDAExclusiveArea *databaseExclusiveArea;
    REDASkiplistDescription nodeAllocator;  // REDASkiplist_newDefaultAllocatorSafe
    REDAWeakReferenceManager *weakReferenceManager;
    REDATable *tableOfTables;  // key: the REDATable pointer
    REDAObjectPerWorker *tableOfTablesCursorPerWorker;
    REDAInlineList exclusiveAreas;  // REDADatabaseExclusiveAreaEntry, under the database area
    int32_t expectedNodes;
};

// Gives each worker, on first use, its own cursor bound to one table:
//   REDACursor *c = (REDACursor *)REDAWorker_assertObject(worker, cpw->objectPerWorker);
struct REDACursorPerWorker {
    REDAObjectPerWorker *objectPerWorker;
    REDADatabase *database;
    REDAWeakReference tableWeakReference;
};

// The worker's cursor (made on its first use) started in line, for a path that starts one per
// sample or per message; NULL when it cannot be made, is in use or does not start. The caller then
// goes its whole way (REDACursor_start and friends), which starts it again and logs the failure.
inline REDACursor *REDACursorPerWorker_startInline(const REDACursorPerWorker *cursorPerWorker,
                                                   REDAWorker *worker) {
    auto *cursor =
        static_cast<REDACursor *>(REDAWorker_assertObject(worker, cursorPerWorker->objectPerWorker));
    if (cursor == nullptr || (cursor->state & REDA_CURSOR_STATE_STARTED) != 0 ||
        !REDACursor_startInline(cursor, nullptr)) [[unlikely]] {
        return nullptr;
    }
    return cursor;
}

// property NULL: REDA_DATABASE_PROPERTY_DEFAULT. NULL on failure, everything made freed.
REDADatabase *REDADatabase_new(REDAWorkerFactory *workerFactory, REDAExclusiveArea *databaseExclusiveArea,
                               const REDADatabaseProperty *property, REDAWorker *worker);

// Creates a table and its record in the table of tables; *tableWeakReference names the table
// from then on. readOnlyType, readWriteType and hashDescription may be NULL. The table's
// area must have a level below the database area's. 1 on success.
int REDADatabase_createTable(REDADatabase *database, REDAWeakReference *tableWeakReference, const char *name,
                             const REDAOrderedDataType *keyType, const REDAOrderedDataType *readOnlyType,
                             const REDAOrderedDataType *readWriteType,
                             const REDAHashedSkiplistHashDescription *hashDescription,
                             REDAExclusiveArea *tableExclusiveArea,
                             REDATableFinalizeFunction tableFinalizeFunction, void *tableFinalizeParameter,
                             REDATableRecordFinalizeFunction recordFinalizeFunction,
                             void *recordFinalizeParameter,
                             const REDAFastBufferPoolGrowthProperty *recordGrowth, void *finalizeArgument,
                             REDAWorker *worker);

// Binds a caller-made (zeroed) cursor to the table the reference names. 0 when the reference
// is stale ("!goto WR %s\n" warning), the table of tables cannot be read ("!start %s\n") or
// the table is removed.
int REDADatabase_bindCursor(REDADatabase *database, REDACursor *cursor,
                            const REDAWeakReference *tableWeakReference, REDAWorker *worker);

REDACursorPerWorker *REDADatabase_createCursorPerWorker(REDADatabase *database,
                                                        const REDAWeakReference *tableWeakReference);
// Unbinds and frees every worker's cursor, then the record. Requires: no worker uses them.
void REDADatabase_destroyCursorPerWorker(REDADatabase *database, REDACursorPerWorker *cursorPerWorker);

// The per-worker object functions of the cursors (parameter: the REDACursorPerWorker, or the
// database for the table of tables).
void *REDADatabase_createCursorForWorker(void *cursorPerWorker, REDAWorker *worker);
void *REDADatabase_createTableOfTablesCursor(void *database, REDAWorker *worker);
void REDADatabase_destroyCursor(void *cursor, void *parameter, REDAWorker *worker);

// The record finalize callback of the table of tables: deletes the table object.
void REDADatabase_onTableRecordFinalize(void *parameter, void *key, void *readOnlyArea, void *readWriteArea,
                                        REDAWorker *worker);

// 1 when a table of the database has the name (with its reference when asked for), else 0.
// A removed table keeps its name until a cleanup deletes it.
int REDADatabase_findTable(REDADatabase *database, REDAWeakReference *tableWeakReference, const char *name,
                           REDAWorker *worker);

// An area of the level with one reference of the database; NULL on failure.
REDAExclusiveArea *REDADatabase_createExclusiveArea(REDADatabase *database, int32_t level,
                                                    REDAWorker *worker);
// Drops the database's reference; a later cleanup destroys the area once no table uses it.
int REDADatabase_releaseExclusiveArea(REDADatabase *database, REDAExclusiveArea *area, REDAWorker *worker);

void REDADatabase_getProperty(const REDADatabase *database, REDADatabaseProperty *property);

// One garbage-collection pass: every table's cleanup, the removal of deleted tables' records,
// the deletion of those records (and so of the table objects), the destruction of unused
// areas. *allGone = 1 when no table and no area is left. 0 when a step failed; the state stays
// consistent for the next pass. allGone may be NULL.
int REDADatabase_cleanup(REDADatabase *database, int *allGone, REDAWorker *worker);

// Runs a cleanup; 0 (nothing deleted) when it fails or a table or area is left, else deletes
// the database: 1.
int REDADatabase_delete(REDADatabase *database, REDAWorker *worker);

// The debug console on the standard input; its text and the reports go through QAVLog_print.
void REDADatabase_interactive(REDADatabase *database, REDAWorker *worker);
// The same console reading its commands from input.
void REDADatabase_interactiveFromStream(REDADatabase *database, REDAWorker *worker, FILE *input);

// Report.
struct REDADatabaseInfo {
    const REDADatabase *database;
    int32_t tableCount;
    int32_t maximumLevel;
    REDAWorkerFactoryInfo *workerFactoryInfo;
    REDAWeakReferenceManagerInfo *weakReferenceManagerInfo;
    REDATableInfo *tableOfTablesInfo;
    REDAExclusiveAreaInfo *databaseExclusiveAreaInfo;
};

REDADatabaseInfo *REDADatabase_getInfo(const REDADatabase *database);
void REDADatabase_printInfo(const REDADatabaseInfo *info, int indent, void *ignored);
// Frees the nested snapshots too; NULL is ignored.
void REDADatabase_deleteInfo(REDADatabaseInfo *info);
