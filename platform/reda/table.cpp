// Tables: record layout and allocation, assertion and removal under the table area, and the
// deferred deletion that REDATable_cleanup performs.
//
// A removed record is out of the ordered list, and its weak reference released, before the
// table epoch moves on, so a cursor that reads the new epoch at its start can no longer
// reach it; cursors that started earlier may still stand on it, and the cleanup keeps it until none of them
// is started at an epoch before its removal. The check reads the cursors' start epochs under the database
// area, which is where cursors are bound and unbound.

#include "platform/reda/table.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "platform/log/common_messages.h"
#include "platform/osapi/heap.h"
#include "platform/reda/cursor.h"
#include "platform/reda/string.h"
#include "platform/reda/weak_reference.h"
#include "platform/reda/worker.h"

const QAVLogMessageTemplate REDA_TABLE_COPY_FAILURE_s = {0x0204b000, "!copy in table %s\n"};
const QAVLogMessageTemplate REDA_TABLE_CREATE_WR_FAILURE_s = {0x0204b001, "!create WR %s\n"};
const QAVLogMessageTemplate REDA_TABLE_GOTO_KEY_FAILURE_s = {0x0204b002, "!goto key %s\n"};
const QAVLogMessageTemplate REDA_TABLE_GOTO_WR_FAILURE_s = {0x0204b003, "!goto WR %s\n"};
const QAVLogMessageTemplate REDA_TABLE_LOCK_FAILURE_s = {0x0204b004, "!lock %s\n"};
const QAVLogMessageTemplate REDA_TABLE_MODIFY_FAILURE_s = {0x0204b005, "!modify %s\n"};
const QAVLogMessageTemplate REDA_TABLE_REMOVE_RECORD_FAILURE_s = {0x0204b006, "!remove record %s\n"};
const QAVLogMessageTemplate REDA_TABLE_REMOVE_TABLE_FAILURE_s = {0x0204b007, "!remove table %s\n"};
const QAVLogMessageTemplate REDA_TABLE_START_FAILURE_s = {0x0204b008, "!start %s\n"};

namespace {

char *REDATable_getRecord(const REDASkiplistNode *recordNode) {
    return static_cast<char *>(recordNode->userData);
}

REDARecordAdminArea *REDATable_getAdminArea(const REDATable *table, const REDASkiplistNode *recordNode) {
    return reinterpret_cast<REDARecordAdminArea *>(REDATable_getRecord(recordNode) + table->adminAreaOffset);
}

void *REDATable_getArea(const REDASkiplistNode *recordNode, int32_t offset, int32_t size) {
    return size > 0 ? REDATable_getRecord(recordNode) + offset : nullptr;
}

int32_t REDATable_alignUp(int32_t value, int32_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

void REDATable_logCreationFailure(const char *method, const char *what) {
    QAVLog_logIf(QAVLog_g_maskReda, REDA_SUBMODULE_TABLE, QAVLog_LEVEL_ERROR, method,
                 &QAVLOG_CREATION_FAILURE_s, what);
}

bool REDATable_enter(REDAWorker *worker, REDAExclusiveArea *area, const char *method) {
    if (!REDAWorker_enterExclusiveArea(worker, nullptr, area)) {
        QAVLog_logIf(QAVLog_g_maskReda, REDA_SUBMODULE_TABLE, QAVLog_LEVEL_ERROR, method,
                     &REDA_WORKER_EA_FAILURE_s, worker->name != nullptr ? worker->name : "");
        return false;
    }
    return true;
}

bool REDATable_leave(REDAWorker *worker, REDAExclusiveArea *area, const char *method) {
    if (!REDAWorker_leaveExclusiveArea(worker, nullptr, area)) {
        QAVLog_logIf(QAVLog_g_maskReda, REDA_SUBMODULE_TABLE, QAVLog_LEVEL_ERROR, method,
                     &REDA_WORKER_EA_FAILURE_s, worker->name != nullptr ? worker->name : "");
        return false;
    }
    return true;
}

// A heap copy of type, or of an absent area (size 0, alignment 1) when type is NULL.
REDAOrderedDataType *REDATable_copyType(const REDAOrderedDataType *type) {
    REDAOrderedDataType *copy = nullptr;
    if (QAVOsapiHeap_allocateStructure(&copy, REDAOrderedDataType) == nullptr) {
        return nullptr;
    }
    if (type != nullptr) {
        *copy = *type;
    } else {
        copy->size = 0;
        copy->alignment = 1;
    }
    if (copy->size <= 0 || copy->alignment < 1) {
        copy->alignment = 1;
    }
    return copy;
}

// Whether a cursor started before the removal that gave removalEpoch may still stand on
// the record. Requires: the database area (the cursor list).
bool REDATable_isRecordVisibleEA(const REDATable *table, int32_t removalEpoch) {
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&table->cursors); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        const int32_t startEpoch = REDAInlineListNode_getRecord<REDACursor>(n)->startEpoch.load();
        if (startEpoch == REDA_CURSOR_EPOCH_NOT_STARTED) {
            // Not reading: a start after this load reads the table epoch after the removal
            // and cannot reach the record, which left the ordered list before that epoch
            // was stored.
            continue;
        }
        if (startEpoch == REDA_CURSOR_EPOCH_STARTING) {
            // It may have read the table epoch before the removal and be walking already: its
            // own epoch is stored without a full fence, so it may not be visible here yet.
            return true;
        }
        // Serial-number order modulo 2^32: started before the removal.
        if ((uint32_t)startEpoch - (uint32_t)removalEpoch >= 0x80000000U) {
            return true;
        }
    }
    return false;
}

// Requires: the database area.
bool REDATable_hasStartedCursorEA(const REDATable *table) {
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&table->cursors); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        // A cursor that is still starting counts as started: it may yet read the table.
        if (REDAInlineListNode_getRecord<REDACursor>(n)->startEpoch.load() != REDA_CURSOR_EPOCH_NOT_STARTED) {
            return true;
        }
    }
    return false;
}

// The first record of the first non-empty bucket, NULL when the table is empty.
REDASkiplistNode *REDATable_getFirstRecordNode(const REDATable *table) {
    for (int32_t b = 0; b < table->records->bucketCount; ++b) {
        REDASkiplistNode *first = REDASkiplist_getFirstNode(&table->records->buckets[b]);
        if (first != nullptr) {
            return first;
        }
    }
    return nullptr;
}

// The finalization of a removed table that no cursor uses any more. Requires: the table
// area; the database area has been left.
void REDATable_finalizeTableEA(REDATable *table, REDAWorker *worker) {
    while (table->removedRecords != nullptr) {
        REDASkiplistNode *recordNode = table->removedRecords;
        table->removedRecords = REDATable_getAdminArea(table, recordNode)->nextRemovedRecord;
        REDATable_deleteRecord(table, recordNode, worker);
    }
    REDAHashedSkiplist_delete(table->records);
    table->records = nullptr;
    if (table->tableFinalizeFunction != nullptr) {
        table->tableFinalizeFunction(table->tableFinalizeParameter, table->recordFinalizeParameter,
                                     table->finalizeArgument, worker);
    }
    table->finalized = 1;
}

// Deletes the removed records that no cursor may still see. Requires: the table area.
bool REDATable_deleteInvisibleRecordsEA(REDATable *table, REDAWorker *worker, const char *method) {
    if (!REDATable_enter(worker, table->databaseExclusiveArea, method)) {
        return false;
    }
    REDASkiplistNode **link = &table->removedRecords;
    while (*link != nullptr) {
        REDASkiplistNode *recordNode = *link;
        REDARecordAdminArea *admin = REDATable_getAdminArea(table, recordNode);
        if (REDATable_isRecordVisibleEA(table, admin->removalEpoch.load())) {
            link = &admin->nextRemovedRecord;
            continue;
        }
        *link = admin->nextRemovedRecord;
        // The record area is below the database area: delete outside it.
        if (!REDATable_leave(worker, table->databaseExclusiveArea, method)) {
            return false;
        }
        REDATable_deleteRecord(table, recordNode, worker);
        if (!REDATable_enter(worker, table->databaseExclusiveArea, method)) {
            return false;
        }
    }
    return REDATable_leave(worker, table->databaseExclusiveArea, method);
}

}  // namespace

// Record allocation ---------------------------------------------------------------------------

void REDARecordAdminArea_init(REDARecordAdminArea *adminArea, REDAExclusiveArea *recordExclusiveArea) {
    new (adminArea) REDARecordAdminArea();
    adminArea->weakReferenceIndex.store(-1, std::memory_order_relaxed);
    adminArea->recordExclusiveArea = recordExclusiveArea;
    adminArea->nextRemovedRecord = nullptr;
}

void REDARecordAllocatorDefault_initMethods(REDARecordAllocatorMethods *methods) {
    methods->initPool = REDARecordAllocatorDefault_initPool;
    methods->finalizePool = REDARecordAllocatorDefault_finalizePool;
    methods->getRecord = REDARecordAllocatorDefault_getRecord;
    methods->returnRecord = REDARecordAllocatorDefault_returnRecord;
}

int REDARecordAllocatorDefault_initPool(REDATable *table, const REDAFastBufferPoolGrowthProperty *growth,
                                        int32_t keySize, int32_t keyAlignment, int32_t adminAreaSize,
                                        int32_t adminAreaAlignment, int32_t readOnlySize,
                                        int32_t readOnlyAlignment, int32_t readWriteSize,
                                        int32_t readWriteAlignment) {
    table->keyOffset = 0;
    table->adminAreaOffset = REDATable_alignUp(keySize, adminAreaAlignment);
    table->readOnlyAreaOffset = REDATable_alignUp(table->adminAreaOffset + adminAreaSize, readOnlyAlignment);
    table->readWriteAreaOffset =
        REDATable_alignUp(table->readOnlyAreaOffset + readOnlySize, readWriteAlignment);
    const int32_t recordSize = table->readWriteAreaOffset + readWriteSize;
    int32_t alignment = keyAlignment;
    for (int32_t a : {adminAreaAlignment, readOnlyAlignment, readWriteAlignment}) {
        if (a > alignment) {
            alignment = a;
        }
    }
    REDAFastBufferPoolProperty property = REDAFastBufferPoolProperty_DEFAULT;
    property.growth = *growth;
    property.growthLimitsIgnored = 1;
    table->recordPool = REDAFastBufferPool_new(recordSize, alignment, &property);
    if (table->recordPool == nullptr) {
        REDATable_logCreationFailure("REDARecordAllocatorDefault_initPool", "fast buffer pool");
        return 0;
    }
    return 1;
}

void REDARecordAllocatorDefault_finalizePool(REDAFastBufferPool *pool) {
    REDAFastBufferPool_delete(pool);
}

void *REDARecordAllocatorDefault_getRecord(REDAFastBufferPool *pool, int *failed) {
    void *record = REDAFastBufferPool_getBuffer(pool);
    *failed = (record == nullptr) ? 1 : 0;
    return record;
}

void REDARecordAllocatorDefault_returnRecord(REDAFastBufferPool *pool, void *record) {
    REDAFastBufferPool_returnBuffer(pool, record);
}

// Creation and deletion -----------------------------------------------------------------------

REDATable *REDATable_new(const char *name, const REDAOrderedDataType *keyType,
                         const REDAOrderedDataType *readOnlyType, const REDAOrderedDataType *readWriteType,
                         const REDAHashedSkiplistHashDescription *hashDescription,
                         REDASkiplistDescription *nodeAllocator,
                         const REDAFastBufferPoolGrowthProperty *recordGrowth,
                         REDAWeakReferenceManager *weakReferenceManager,
                         REDAExclusiveArea *tableExclusiveArea, REDAExclusiveArea *databaseExclusiveArea,
                         REDATableFinalizeFunction tableFinalizeFunction, void *tableFinalizeParameter,
                         REDATableRecordFinalizeFunction recordFinalizeFunction,
                         void *recordFinalizeParameter, void *finalizeArgument, REDAWorker *worker) {
    const char *const METHOD_NAME = "REDATable_new";
    if (keyType == nullptr || keyType->size <= 0 || tableExclusiveArea == nullptr ||
        databaseExclusiveArea == nullptr) {
        QAVLog_logIf(QAVLog_g_maskReda, REDA_SUBMODULE_TABLE, QAVLog_LEVEL_ERROR, METHOD_NAME,
                     &QAVLOG_PRECONDITION_FAILURE);
        QAVLog_onPreconditionFailure();
        return nullptr;
    }
    REDATable *table = nullptr;
    if (QAVOsapiHeap_allocateStructure(&table, REDATable) == nullptr) {
        REDATable_logCreationFailure(METHOD_NAME, "table");
        return nullptr;
    }
    new (table) REDATable();
    snprintf(table->name, sizeof(table->name), "%s", name != nullptr ? name : "");
    table->keyType = REDATable_copyType(keyType);
    table->readOnlyType = REDATable_copyType(readOnlyType);
    table->readWriteType = REDATable_copyType(readWriteType);
    if (table->keyType == nullptr || table->readOnlyType == nullptr || table->readWriteType == nullptr) {
        REDATable_logCreationFailure(METHOD_NAME, "dataTypes");
        REDATable_delete(table);
        return nullptr;
    }
    REDARecordAllocatorDefault_initMethods(&table->recordAllocatorMethods);
    const REDAFastBufferPoolGrowthProperty defaultGrowth = REDAFastBufferPoolProperty_DEFAULT.growth;
    if (!table->recordAllocatorMethods.initPool(
            table, recordGrowth != nullptr ? recordGrowth : &defaultGrowth, table->keyType->size,
            table->keyType->alignment, (int32_t)sizeof(REDARecordAdminArea),
            (int32_t)alignof(REDARecordAdminArea), table->readOnlyType->size, table->readOnlyType->alignment,
            table->readWriteType->size, table->readWriteType->alignment)) {
        REDATable_logCreationFailure(METHOD_NAME, "initAllocators");
        REDATable_delete(table);
        return nullptr;
    }
    table->records = REDAHashedSkiplist_new(nodeAllocator, table->keyType->compareFunction, hashDescription);
    if (table->records == nullptr) {
        REDATable_logCreationFailure(METHOD_NAME, "init hashed skiplist inside table");
        REDATable_delete(table);
        return nullptr;
    }
    table->databaseExclusiveArea = databaseExclusiveArea;
    table->tableExclusiveArea = tableExclusiveArea;
    table->weakReferenceManager = weakReferenceManager;
    table->tableFinalizeFunction = tableFinalizeFunction;
    table->tableFinalizeParameter = tableFinalizeParameter;
    table->recordFinalizeFunction = recordFinalizeFunction;
    table->recordFinalizeParameter = recordFinalizeParameter;
    table->finalizeArgument = finalizeArgument;
    REDAInlineList_init(&table->cursors);

    // The reference counts are kept under the areas themselves.
    if (!REDATable_enter(worker, tableExclusiveArea, METHOD_NAME)) {
        REDATable_delete(table);
        return nullptr;
    }
    if (!REDATable_enter(worker, databaseExclusiveArea, METHOD_NAME)) {
        REDATable_leave(worker, tableExclusiveArea, METHOD_NAME);
        REDATable_delete(table);
        return nullptr;
    }
    REDAExclusiveArea_addReference(tableExclusiveArea);
    REDAExclusiveArea_addReference(databaseExclusiveArea);
    REDATable_leave(worker, databaseExclusiveArea, METHOD_NAME);
    REDATable_leave(worker, tableExclusiveArea, METHOD_NAME);
    table->tableEpoch.store(REDA_TABLE_EPOCH_FIRST);
    return table;
}

void REDATable_delete(REDATable *table) {
    if (table == nullptr) {
        return;
    }
    REDAHashedSkiplist_delete(table->records);
    if (table->recordPool != nullptr) {
        table->recordAllocatorMethods.finalizePool(table->recordPool);
    }
    QAVOsapiHeap_freeStructure(table->keyType);
    QAVOsapiHeap_freeStructure(table->readOnlyType);
    QAVOsapiHeap_freeStructure(table->readWriteType);
    QAVOsapiHeap_freeStructure(table);
}

// Records -----------------------------------------------------------------------------------------

REDASkiplistNode *REDATable_assertRecordTableEA(REDATable *table, int32_t *failReason, int *alreadyExisted,
                                                const void *key, const void *readOnlyArea,
                                                REDAExclusiveArea *recordExclusiveArea) {
    const char *const METHOD_NAME = "REDATable_assertRecordTableEA";
    if (table->tableEpoch.load() == REDA_TABLE_EPOCH_REMOVED) {
        if (failReason != nullptr) {
            *failReason = REDA_CURSOR_FAIL_REASON_TABLE_REMOVED;
        }
        return nullptr;
    }
    REDASkiplistNode *recordNode = REDAHashedSkiplist_findNodeEA(table->records, key);
    if (recordNode != nullptr) {
        const REDARecordAdminArea *admin = REDATable_getAdminArea(table, recordNode);
        const bool otherArea = admin->recordExclusiveArea != recordExclusiveArea;
        const bool otherReadOnly =
            readOnlyArea != nullptr && table->readOnlyType->size > 0 &&
            table->readOnlyType->compareFunction != nullptr &&
            table->readOnlyType->compareFunction(REDATable_getRecord(recordNode) + table->readOnlyAreaOffset,
                                                 readOnlyArea) != 0;
        if (otherArea || otherReadOnly) {
            if (failReason != nullptr) {
                *failReason = REDA_CURSOR_FAIL_REASON_RECORD_CONFLICT;
            }
            return nullptr;
        }
        if (alreadyExisted != nullptr) {
            *alreadyExisted = 1;
        }
        return recordNode;
    }

    int failed = 0;
    char *record = static_cast<char *>(table->recordAllocatorMethods.getRecord(table->recordPool, &failed));
    if (record == nullptr || failed) {
        REDATable_logCreationFailure(METHOD_NAME, "record");
        if (failReason != nullptr) {
            *failReason = REDA_CURSOR_FAIL_REASON_OUT_OF_RESOURCES;
        }
        return nullptr;
    }
    REDARecordAdminArea_init(reinterpret_cast<REDARecordAdminArea *>(record + table->adminAreaOffset),
                             recordExclusiveArea);
    memcpy(record + table->keyOffset, key, (size_t)table->keyType->size);
    if (readOnlyArea != nullptr && table->readOnlyType->size > 0) {
        memcpy(record + table->readOnlyAreaOffset, readOnlyArea, (size_t)table->readOnlyType->size);
    }
    // The skiplist publishes the node only once it is built, so readers see the key and
    // the admin area written above.
    recordNode = REDAHashedSkiplist_assertNodeEA(table->records, nullptr, record, 0);
    if (recordNode == nullptr) {
        REDATable_logCreationFailure(METHOD_NAME, "assertNodeEA");
        table->recordAllocatorMethods.returnRecord(table->recordPool, record);
        if (failReason != nullptr) {
            *failReason = REDA_CURSOR_FAIL_REASON_OUT_OF_RESOURCES;
        }
        return nullptr;
    }
    if (recordExclusiveArea != nullptr) {
        REDAExclusiveArea_addReference(recordExclusiveArea);
    }
    if (alreadyExisted != nullptr) {
        *alreadyExisted = 0;
    }
    return recordNode;
}

int REDATable_removeRecordTableEA(REDATable *table, int32_t *failReason, const void *key,
                                  REDAWorker *worker) {
    const char *const METHOD_NAME = "REDATable_removeRecordTableEA";
    REDASkiplistNode *recordNode = REDAHashedSkiplist_removeNodeEA(table->records, key);
    if (recordNode == nullptr) {
        if (failReason != nullptr) {
            *failReason = REDA_CURSOR_FAIL_REASON_OUT_OF_RESOURCES;
        }
        return 0;
    }
    int32_t epoch = table->tableEpoch.load();
    if (epoch != REDA_TABLE_EPOCH_REMOVED) {
        epoch = (int32_t)((uint32_t)epoch + 1U);
        if ((uint32_t)epoch < (uint32_t)REDA_TABLE_EPOCH_FIRST) {
            epoch = REDA_TABLE_EPOCH_FIRST;
        }
    }
    // The record is marked first, so that no worker gives it a new weak reference once the
    // slot is released below (they check the mark under the manager's area).
    REDARecordAdminArea *admin = REDATable_getAdminArea(table, recordNode);
    admin->removalEpoch.store(epoch);
    int ok = 1;
    if (REDATable_enter(worker, table->databaseExclusiveArea, METHOD_NAME)) {
        const int32_t index = admin->weakReferenceIndex.load();
        if (index != -1 &&
            !REDAWeakReferenceManager_removeWeakReferent(table->weakReferenceManager, index, worker)) {
            ok = 0;
        }
        if (!REDATable_leave(worker, table->databaseExclusiveArea, METHOD_NAME)) {
            ok = 0;
        }
    } else {
        ok = 0;
    }
    // The table epoch moves on last: a cursor that starts at the new epoch can reach the
    // record neither through the list nor through its weak reference, so the cleanup may
    // ignore such a cursor.
    if (epoch != REDA_TABLE_EPOCH_REMOVED) {
        table->tableEpoch.store(epoch);
    }
    admin->nextRemovedRecord = table->removedRecords;
    table->removedRecords = recordNode;
    return ok;
}

int REDATable_removeTableTableEA(REDATable *table, REDAWorker *worker) {
    const char *const METHOD_NAME = "REDATable_removeTableTableEA";
    for (REDASkiplistNode *recordNode = REDATable_getFirstRecordNode(table); recordNode != nullptr;
         recordNode = REDATable_getFirstRecordNode(table)) {
        if (!REDATable_removeRecordTableEA(table, nullptr, REDATable_getRecord(recordNode) + table->keyOffset,
                                           worker)) {
            QAVLog_logIf(QAVLog_g_maskReda, REDA_SUBMODULE_TABLE, QAVLog_LEVEL_WARNING, METHOD_NAME,
                         &QAVLOG_ALREADY_DESTROYED_s, "node");
            return 0;
        }
    }
    if (!REDATable_enter(worker, table->databaseExclusiveArea, METHOD_NAME)) {
        return 0;
    }
    table->tableEpoch.store(REDA_TABLE_EPOCH_REMOVED);
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&table->cursors); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        REDAInlineListNode_getRecord<REDACursor>(n)->unusable.store(1);
    }
    return REDATable_leave(worker, table->databaseExclusiveArea, METHOD_NAME) ? 1 : 0;
}

int REDATable_deleteRecord(REDATable *table, REDASkiplistNode *recordNode, REDAWorker *worker) {
    const char *const METHOD_NAME = "REDATable_deleteRecord";
    REDAExclusiveArea *recordArea = REDATable_getAdminArea(table, recordNode)->recordExclusiveArea;
    if (recordArea != nullptr) {
        if (!REDATable_enter(worker, recordArea, METHOD_NAME)) {
            return 0;
        }
        REDAExclusiveArea_removeReference(recordArea);
        REDATable_leave(worker, recordArea, METHOD_NAME);
    }
    if (table->recordFinalizeFunction != nullptr) {
        table->recordFinalizeFunction(
            table->recordFinalizeParameter, REDATable_getRecord(recordNode) + table->keyOffset,
            REDATable_getArea(recordNode, table->readOnlyAreaOffset, table->readOnlyType->size),
            REDATable_getArea(recordNode, table->readWriteAreaOffset, table->readWriteType->size), worker);
    }
    void *record = recordNode->userData;
    REDAHashedSkiplist_deleteNode(table->records, recordNode);
    table->recordAllocatorMethods.returnRecord(table->recordPool, record);
    return 1;
}

int REDATable_cleanup(REDATable *table, int *deleted, REDAWorker *worker) {
    const char *const METHOD_NAME = "REDATable_cleanup";
    if (deleted != nullptr) {
        *deleted = 0;
    }
    if (!REDATable_enter(worker, table->tableExclusiveArea, METHOD_NAME)) {
        return 0;
    }
    bool ok = true;
    if (table->finalized) {
        if (deleted != nullptr) {
            *deleted = 1;
        }
    } else if (!REDATable_enter(worker, table->databaseExclusiveArea, METHOD_NAME)) {
        ok = false;
    } else if (table->tableEpoch.load() == REDA_TABLE_EPOCH_REMOVED && !REDATable_hasStartedCursorEA(table)) {
        // From here on no cursor can start or stand on anything of the table: unusable
        // cursors refuse to start before reading the table. The mark comes after the
        // cursor's node is out of the list: an unbind that sees it touches the cursor
        // without the database area.
        while (REDAInlineList_getFirst(&table->cursors) != nullptr) {
            REDAInlineListNode *n = REDAInlineList_getFirst(&table->cursors);
            REDAInlineList_removeNode(&table->cursors, n);
            REDAInlineListNode_getRecord<REDACursor>(n)->unlinked.store(1);
        }
        // The table keeps its references on the two areas: a cleanup pass that walked
        // the table of tables before this one removes the table's record may still enter
        // the table area, so they go only with the table object.
        ok = REDATable_leave(worker, table->databaseExclusiveArea, METHOD_NAME);
        if (ok) {
            REDATable_finalizeTableEA(table, worker);
            if (deleted != nullptr) {
                *deleted = 1;
            }
        }
    } else {
        ok = REDATable_leave(worker, table->databaseExclusiveArea, METHOD_NAME) &&
             REDATable_deleteInvisibleRecordsEA(table, worker, METHOD_NAME);
    }
    if (!REDATable_leave(worker, table->tableExclusiveArea, METHOD_NAME)) {
        ok = false;
    }
    return ok ? 1 : 0;
}

// Cursors -----------------------------------------------------------------------------------------

int REDATable_bindCursor(REDATable *table, REDACursor *cursor, REDAWorker *worker) {
    const char *const METHOD_NAME = "REDATable_bindCursor";
    if (!REDATable_enter(worker, table->databaseExclusiveArea, METHOD_NAME)) {
        return 0;
    }
    const bool removed = table->tableEpoch.load() == REDA_TABLE_EPOCH_REMOVED;
    if (!removed) {
        REDAInlineListNode_init(&cursor->node);
        cursor->table = table;
        cursor->unusable.store(0);
        cursor->unlinked.store(0);
        cursor->startEpoch.store(REDA_CURSOR_EPOCH_NOT_STARTED);
        cursor->state = REDA_CURSOR_STATE_BOUND;
        cursor->worker = worker;
        cursor->currentNode = nullptr;
        cursor->savedModificationEpoch = 0;
        cursor->databaseExclusiveArea = table->databaseExclusiveArea;
        REDAInlineList_addNodeToFront(&table->cursors, &cursor->node);
    }
    if (!REDATable_leave(worker, table->databaseExclusiveArea, METHOD_NAME)) {
        return 0;
    }
    return removed ? 0 : 1;
}

int REDATable_unbindCursor(REDATable *table, REDACursor *cursor, REDAWorker * /*worker*/) {
    // The table may be gone once it dropped its cursor list, and the cursor is then out of
    // every list: nothing of the table, nor the database area, is touched.
    if (cursor->unlinked.load()) {
        return 1;
    }
    // A cursor is unbound by whoever destroys its worker's per-worker objects, usually not its
    // worker's thread, which may still run: the area is taken for this thread, never entered
    // as the cursor's worker (that would race with the worker's own entries and leaves).
    if (!REDAExclusiveArea_take(cursor->databaseExclusiveArea)) {
        return 0;
    }
    if (!cursor->unlinked.load() && REDAInlineListNode_isLinked(&cursor->node)) {
        REDAInlineList_removeNode(&table->cursors, &cursor->node);
    }
    return REDAExclusiveArea_give(cursor->databaseExclusiveArea);
}

// Report ------------------------------------------------------------------------------------------

REDATableInfo *REDATable_getInfo(const REDATable *table) {
    REDATableInfo *info = nullptr;
    if (QAVOsapiHeap_allocateStructure(&info, REDATableInfo) == nullptr) {
        return nullptr;
    }
    info->table = table;
    snprintf(info->name, sizeof(info->name), "%s", table->name);
    if (table->records == nullptr) {
        info->state = REDA_TABLE_STATE_READY_TO_BE_DELETED;
        return info;
    }
    info->tableEpoch = table->tableEpoch.load();
    info->state =
        info->tableEpoch == REDA_TABLE_EPOCH_REMOVED ? REDA_TABLE_STATE_REMOVED : REDA_TABLE_STATE_ALIVE;
    info->recordListInfo = REDAHashedSkiplist_getInfo(table->records);
    info->recordCount = table->records->nodeCount;
    for (REDASkiplistNode *n = table->removedRecords; n != nullptr;
         n = REDATable_getAdminArea(table, n)->nextRemovedRecord) {
        ++info->removedRecordCount;
    }
    info->cursorCount = REDAInlineList_getSize(&table->cursors);
    info->keySize = table->keyType->size;
    info->readOnlySize = table->readOnlyType->size;
    info->readWriteSize = table->readWriteType->size;
    info->recordSize =
        info->keySize + info->readOnlySize + info->readWriteSize + (int32_t)sizeof(REDARecordAdminArea);
    info->weakReferenceManagerInfo = REDAWeakReferenceManager_getInfo(table->weakReferenceManager);
    info->databaseExclusiveAreaInfo = REDAExclusiveArea_getInfo(table->databaseExclusiveArea);
    info->tableExclusiveAreaInfo = REDAExclusiveArea_getInfo(table->tableExclusiveArea);
    if (info->recordListInfo == nullptr || info->weakReferenceManagerInfo == nullptr ||
        info->databaseExclusiveAreaInfo == nullptr || info->tableExclusiveAreaInfo == nullptr) {
        REDATable_deleteInfo(info);
        return nullptr;
    }
    info->memory = (info->recordCount + info->removedRecordCount) * info->recordSize +
                   info->recordListInfo->memory + (int32_t)sizeof(REDATable);
    return info;
}

void REDATable_printInfo(const REDATableInfo *info, int indent, void *) {
    static const char *const STATE_NAMES[] = {"alive", "removed", "ready to be deleted"};
    REDAString_printSpaces(indent);
    QAVLog_print("TABLEINFO FOR TABLE 0x%p %s\n", (const void *)info->table, info->name);
    REDAString_printSpaces(indent);
    QAVLog_print("  state: %s\n", STATE_NAMES[info->state]);
    if (info->state == REDA_TABLE_STATE_READY_TO_BE_DELETED) {
        return;
    }
    REDAHashedSkiplist_printInfo(info->recordListInfo, indent + 2, nullptr);
    REDAString_printSpaces(indent);
    QAVLog_print("  there are %d records in the table\n", info->recordCount);
    REDAString_printSpaces(indent);
    QAVLog_print("  there are %d removed records pending deletion\n", info->removedRecordCount);
    REDAString_printSpaces(indent);
    QAVLog_print("  total memory usage is %d bytes (approx)\n", info->memory);
    REDAString_printSpaces(indent);
    QAVLog_print("    key is %d bytes per record\n", info->keySize);
    REDAString_printSpaces(indent);
    QAVLog_print("    readOnlyArea is %d bytes per record\n", info->readOnlySize);
    REDAString_printSpaces(indent);
    QAVLog_print("    readWriteArea is %d bytes per record\n", info->readWriteSize);
    REDAString_printSpaces(indent);
    QAVLog_print("    each record requires %d bytes\n", info->recordSize);
    REDAString_printSpaces(indent);
    QAVLog_print("  there are %d cursors bound to the table\n", info->cursorCount);
    REDAWeakReferenceManager_printInfo(info->weakReferenceManagerInfo, indent + 2, nullptr);
    REDAExclusiveArea_printInfo(info->databaseExclusiveAreaInfo, indent + 2, nullptr);
    REDAExclusiveArea_printInfo(info->tableExclusiveAreaInfo, indent + 2, nullptr);
    REDAString_printSpaces(indent);
    QAVLog_print("  table epoch is %d\n", info->tableEpoch);
}

void REDATable_deleteInfo(REDATableInfo *info) {
    if (info == nullptr) {
        return;
    }
    REDAHashedSkiplist_deleteInfo(info->recordListInfo);
    QAVOsapiHeap_freeStructure(info->weakReferenceManagerInfo);
    REDAExclusiveArea_deleteInfo(info->databaseExclusiveAreaInfo);
    REDAExclusiveArea_deleteInfo(info->tableExclusiveAreaInfo);
    QAVOsapiHeap_freeStructure(info);
}
