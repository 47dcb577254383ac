#pragma once
// A table of the in-memory database: fixed-size records {key, admin area, read-only area,
// read-write area} in one fast buffer pool, ordered by key in a hashed skiplist, reached
// only through cursors and weak references.
//
// Deferred deletion. A removed record leaves the ordered list at once and goes on the
// table's removed-records list with the table epoch that its removal produced. A cursor
// records the table epoch when it starts; the record is deleted by a later cleanup once
// every cursor bound to the table is either not started, starting (1), or started at an
// epoch not before the removal in serial-number order (modulo 2^32). Live epochs run
// 3, 4, ... through the negative values and skip 0, 1 and 2 on the wrap: 0 and 1 are the
// cursors' "not started" and "starting" values and 2 marks a removed table.
//
// Locks, in level order: the table area (the table's ordered list and removed-records
// list), the record areas (their read-write areas), the database area (the cursor list,
// the table epoch value 2, the weak-reference slots). A table's area must therefore have
// a lower level than the database area, and record areas a level between them.
//
// Table states: alive (epoch >= 3 or negative) -> removed (epoch 2, records drained,
// cursors unusable; REDATable_removeTableTableEA) -> finalized (its removed records deleted,
// the record list freed; REDATable_cleanup) -> deleted (REDATable_delete, by the database
// when it deletes the table's record in the table of tables).
//
// A table holds a reference on its table area and on the database area from REDATable_new
// until its object is freed: a finalized table is still reached by cleanup passes that
// walked the table of tables before its record went, and they enter its area. Whoever
// frees the table object drops the two references (the database does, see database.cpp).

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/log/log.h"
#include "platform/reda/fast_buffer_pool.h"
#include "platform/reda/hashed_skiplist.h"
#include "platform/reda/inline_list.h"
#include "platform/reda/ordered_data_type.h"

struct REDAExclusiveArea;
struct REDAExclusiveAreaInfo;
struct REDAWeakReferenceManager;
struct REDAWeakReferenceManagerInfo;
struct REDAWorker;
struct REDACursor;
struct REDATable;

// Submodule bit of QAVLog_g_maskReda for tables, cursors and weak references.
constexpr uint32_t REDA_SUBMODULE_TABLE = 0x800;

// The most characters of a table name.
constexpr int32_t REDA_TABLE_NAME_LENGTH_MAX = 80;

// Table epoch values that are not live epochs.
constexpr int32_t REDA_TABLE_EPOCH_REMOVED = 2;
constexpr int32_t REDA_TABLE_EPOCH_FIRST = 3;

// The table module's messages. The numbers are also used, independently, as fail reasons
// (see cursor.h): callers choose a message separately from the reason they got.
extern const QAVLogMessageTemplate REDA_TABLE_COPY_FAILURE_s;           // 0x0204b000 "!copy in table %s\n"
extern const QAVLogMessageTemplate REDA_TABLE_CREATE_WR_FAILURE_s;      // 0x0204b001 "!create WR %s\n"
extern const QAVLogMessageTemplate REDA_TABLE_GOTO_KEY_FAILURE_s;       // 0x0204b002 "!goto key %s\n"
extern const QAVLogMessageTemplate REDA_TABLE_GOTO_WR_FAILURE_s;        // 0x0204b003 "!goto WR %s\n"
extern const QAVLogMessageTemplate REDA_TABLE_LOCK_FAILURE_s;           // 0x0204b004 "!lock %s\n"
extern const QAVLogMessageTemplate REDA_TABLE_MODIFY_FAILURE_s;         // 0x0204b005 "!modify %s\n"
extern const QAVLogMessageTemplate REDA_TABLE_REMOVE_RECORD_FAILURE_s;  // 0x0204b006 "!remove record %s\n"
extern const QAVLogMessageTemplate REDA_TABLE_REMOVE_TABLE_FAILURE_s;   // 0x0204b007 "!remove table %s\n"
extern const QAVLogMessageTemplate REDA_TABLE_START_FAILURE_s;          // 0x0204b008 "!start %s\n"
// REDA_WEAK_REFERENCE_OUT_OF_REFERENCES (0x0204b00d) is declared in weak_reference.h.

// The administration area of every record. In the record's buffer it follows the key at
// the next multiple of its alignment. On this platform it takes 40 bytes (the pointers
// are real pointers). Fields read by other threads without a lock are atomic.
struct REDARecordAdminArea {
    // The record's weak-reference slot, -1 when none; written under the database area,
    // read by lookups without it.
    std::atomic<int32_t> weakReferenceIndex;
    REDAExclusiveArea *recordExclusiveArea;  // guards the read-write area; may be NULL
    REDASkiplistNode *nextRemovedRecord;     // link of the removed-records list (table area)
    std::atomic<REDACursor *> ownerCursor;   // the cursor modifying the read-write area
    // 0 while alive; the table epoch the removal produced (written under the table area).
    std::atomic<int32_t> removalEpoch;
    // Changes at every completed modification of the read-write area, never to 0; 0 while a
    // modification is in progress. Lock-free readers copy between two reads of it.
    std::atomic<int32_t> modificationEpoch;
};

// Weak-reference index -1, the given area, everything else 0.
void REDARecordAdminArea_init(REDARecordAdminArea *adminArea, REDAExclusiveArea *recordExclusiveArea);

// How a table gets and gives back record buffers.
struct REDARecordAllocatorMethods {
    // Computes the table's area offsets from the sizes and alignments (an absent area has
    // size 0, alignment 1) and creates its record pool. 1 on success.
    int (*initPool)(REDATable *table, const REDAFastBufferPoolGrowthProperty *growth, int32_t keySize,
                    int32_t keyAlignment, int32_t adminAreaSize, int32_t adminAreaAlignment,
                    int32_t readOnlySize, int32_t readOnlyAlignment, int32_t readWriteSize,
                    int32_t readWriteAlignment);
    void (*finalizePool)(REDAFastBufferPool *pool);
    // NULL with *failed = 1 when there is no buffer.
    void *(*getRecord)(REDAFastBufferPool *pool, int *failed);
    void (*returnRecord)(REDAFastBufferPool *pool, void *record);
};

void REDARecordAllocatorDefault_initMethods(REDARecordAllocatorMethods *methods);
int REDARecordAllocatorDefault_initPool(REDATable *table, const REDAFastBufferPoolGrowthProperty *growth,
                                        int32_t keySize, int32_t keyAlignment, int32_t adminAreaSize,
                                        int32_t adminAreaAlignment, int32_t readOnlySize,
                                        int32_t readOnlyAlignment, int32_t readWriteSize,
                                        int32_t readWriteAlignment);
void REDARecordAllocatorDefault_finalizePool(REDAFastBufferPool *pool);
void *REDARecordAllocatorDefault_getRecord(REDAFastBufferPool *pool, int *failed);
void REDARecordAllocatorDefault_returnRecord(REDAFastBufferPool *pool, void *record);

// Called once when the table is finalized.
typedef void (*REDATableFinalizeFunction)(void *tableFinalizeParameter, void *recordFinalizeParameter,
                                          void *finalizeArgument, REDAWorker *worker);
// Called once for every record when it is deleted, after its removal.
typedef void (*REDATableRecordFinalizeFunction)(void *recordFinalizeParameter, void *key, void *readOnlyArea,
                                                void *readWriteArea, REDAWorker *worker);

struct REDATable {
    REDAFastBufferPool *recordPool;
    int32_t keyOffset;  // always 0; bytes from the record's start, as the three below
    int32_t adminAreaOffset;
    int32_t readOnlyAreaOffset;
    int32_t readWriteAreaOffset;
    // Ordered by the key type's compare function; nodes' user data are the records. Changed
    // under the table area; walked by started cursors without it. NULL once finalized.
    REDAHashedSkiplist *records;
    REDAExclusiveArea *databaseExclusiveArea;
    REDAExclusiveArea *tableExclusiveArea;
    REDAWeakReferenceManager *weakReferenceManager;
    // Heap copies; an absent area has a copy of size 0, alignment 1 and no functions.
    REDAOrderedDataType *keyType;
    REDAOrderedDataType *readOnlyType;
    REDAOrderedDataType *readWriteType;
    REDATableFinalizeFunction tableFinalizeFunction;  // may be NULL
    void *tableFinalizeParameter;
    int finalized;                                           // under the table area
    REDATableRecordFinalizeFunction recordFinalizeFunction;  // may be NULL
    void *recordFinalizeParameter;
    REDARecordAllocatorMethods recordAllocatorMethods;
    // Written under the table area (and the database area for the value 2); read by cursors
    // as they start, without a lock.
    std::atomic<int32_t> tableEpoch;
    REDAInlineList cursors;            // REDACursor records; under the database area
    REDASkiplistNode *removedRecords;  // removed, not yet deleted; under the table area
    void *finalizeArgument;
    char name[REDA_TABLE_NAME_LENGTH_MAX + 1];
};

// Copies the types, lays out the record and creates the pool and the record list, then adds
// a reference to the table area and to the database area (entering both, in that order).
// The name is cut to 80 characters. NULL on failure, everything made freed.
REDATable *REDATable_new(const char *name, const REDAOrderedDataType *keyType,
                         const REDAOrderedDataType *readOnlyType, const REDAOrderedDataType *readWriteType,
                         const REDAHashedSkiplistHashDescription *hashDescription,
                         REDASkiplistDescription *nodeAllocator,
                         const REDAFastBufferPoolGrowthProperty *recordGrowth,
                         REDAWeakReferenceManager *weakReferenceManager,
                         REDAExclusiveArea *tableExclusiveArea, REDAExclusiveArea *databaseExclusiveArea,
                         REDATableFinalizeFunction tableFinalizeFunction, void *tableFinalizeParameter,
                         REDATableRecordFinalizeFunction recordFinalizeFunction,
                         void *recordFinalizeParameter, void *finalizeArgument, REDAWorker *worker);

// Frees the record list (if still there), the pool, the type copies and the table. The
// records must all be deleted already (REDATable_cleanup); NULL is ignored. The references
// that REDATable_new added are the caller's to drop.
void REDATable_delete(REDATable *table);

// Requires: the caller holds the table area.
// The record with an equal key (*alreadyExisted = 1; the record area and, when given, the
// read-only area must match, else 0x0204B009), or a new record with the key, the read-only
// area when given and an admin area for recordExclusiveArea (*alreadyExisted = 0; the
// read-write area is left to the caller). NULL with 0x0204B006 when the table is removed,
// 0x0204B00A when out of records or nodes. failReason and alreadyExisted may be NULL.
REDASkiplistNode *REDATable_assertRecordTableEA(REDATable *table, int32_t *failReason, int *alreadyExisted,
                                                const void *key, const void *readOnlyArea,
                                                REDAExclusiveArea *recordExclusiveArea);

// Requires: the caller holds the table area. Takes the record with the key out of the
// ordered list, gives it the next table epoch as removal epoch, invalidates its weak
// reference and keeps it on the removed-records list. 0 with 0x0204B00A when no record has
// the key. For a table keyed by address, key must be the record's own key.
int REDATable_removeRecordTableEA(REDATable *table, int32_t *failReason, const void *key, REDAWorker *worker);

// Requires: the caller holds the table area. Removes every record, then (database area) sets
// the epoch to 2 and marks every bound cursor unusable.
int REDATable_removeTableTableEA(REDATable *table, REDAWorker *worker);

// Gives a removed record back: drops the reference it held on its record area, calls the
// record finalize callback, gives the node and the buffer back. Requires: the table area;
// no cursor can stand on the record any more.
int REDATable_deleteRecord(REDATable *table, REDASkiplistNode *recordNode, REDAWorker *worker);

// One garbage-collection pass over the table: finalizes a removed table once no bound
// cursor is started (*deleted = 1; the references on the two areas stay with the table
// object), else deletes the removed records that no cursor can still see. Enters the
// table area and, inside it, the database area. 0 when an area cannot be entered or left.
// deleted may be NULL.
int REDATable_cleanup(REDATable *table, int *deleted, REDAWorker *worker);

// Under the database area: links the cursor at the front of the table's cursor list,
// bound to the worker. 0 when the table is removed.
int REDATable_bindCursor(REDATable *table, REDACursor *cursor, REDAWorker *worker);
// Under the database area, taken for the calling thread (REDAExclusiveArea_take), not entered
// as worker: the caller is usually destroying another worker's objects while that worker's
// thread may still run. Unlinks the cursor. A cursor that the table dropped already
// (finalized, perhaps freed) is left as it is without touching the table or the area.
int REDATable_unbindCursor(REDATable *table, REDACursor *cursor, REDAWorker *worker);

// Report. state: 0 alive, 1 removed, 2 ready to be deleted (then only table, state and name
// are filled). recordSize = key + read-only + read-write + sizeof(REDARecordAdminArea);
// memory = (records + removed records) × recordSize + the list's memory + sizeof(REDATable).
struct REDATableInfo {
    const REDATable *table;
    int32_t state;
    REDAHashedSkiplistInfo *recordListInfo;
    int32_t recordCount;
    int32_t removedRecordCount;
    int32_t cursorCount;
    int32_t keySize;
    int32_t readOnlySize;
    int32_t readWriteSize;
    int32_t recordSize;
    int32_t memory;
    char name[REDA_TABLE_NAME_LENGTH_MAX + 1];
    REDAWeakReferenceManagerInfo *weakReferenceManagerInfo;
    REDAExclusiveAreaInfo *databaseExclusiveAreaInfo;
    REDAExclusiveAreaInfo *tableExclusiveAreaInfo;
    int32_t tableEpoch;
};

constexpr int32_t REDA_TABLE_STATE_ALIVE = 0;
constexpr int32_t REDA_TABLE_STATE_REMOVED = 1;
constexpr int32_t REDA_TABLE_STATE_READY_TO_BE_DELETED = 2;

REDATableInfo *REDATable_getInfo(const REDATable *table);
void REDATable_printInfo(const REDATableInfo *info, int indent, void *ignored);
// Frees the nested snapshots too; NULL is ignored.
void REDATable_deleteInfo(REDATableInfo *info);
