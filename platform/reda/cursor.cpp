// Cursors. Why they are per worker: a cursor carries the worker whose areas it enters and
// the start epoch that protects what it stands on, so it must never be used by two threads.
// A worker enters areas in increasing level only (table area, record area, database area),
// so a cursor locks its table before it claims a record, and leaves the record area first.
//
// Two state bits stand for one entry each: TABLE_LOCKED for the table area and MODIFYING
// for the current record's area. Locking a locked table or claiming the record being
// modified again does not enter a second time, and moving the cursor ends the modification
// in progress, so REDACursor_finish always balances what the use entered.
//
// The lock-free read of a read-write area is a seqlock on the record's modification epoch:
//   writer (holds the record area): epoch = 0 (relaxed); release fence; write; epoch = e' (release)
//   reader: e = epoch (acquire); copy; acquire fence; e == epoch (relaxed) && e != 0
// The writer publishes before it leaves the record area, so that the next writer's 0 can
// never be overwritten by an older publication while it writes.

#include "platform/reda/cursor.h"

#include <cstring>

#include "platform/log/common_messages.h"
#include "platform/osapi/heap.h"
#include "platform/port/sanitizers.h"
#include "platform/reda/skiplist.h"
#include "platform/reda/string.h"
#include "platform/reda/table.h"
#include "platform/reda/worker.h"

namespace {

// The seqlock's two fences. GCC's thread sanitizer does not model fences and refuses them
// (-Wtsan). They order only the optimistic copy, which the sanitizer does not see (see
// REDACursor_copyRacing), so under it the same builtin is used with the warning silenced.
#if defined(VORN_THREAD_SANITIZER) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wtsan"
void REDACursor_fenceAcquire() {
    __atomic_thread_fence(__ATOMIC_ACQUIRE);
}
void REDACursor_fenceRelease() {
    __atomic_thread_fence(__ATOMIC_RELEASE);
}
#pragma GCC diagnostic pop
#else
void REDACursor_fenceAcquire() {
    std::atomic_thread_fence(std::memory_order_acquire);
}
void REDACursor_fenceRelease() {
    std::atomic_thread_fence(std::memory_order_release);
}
#endif

char *REDACursor_getRecord(const REDASkiplistNode *recordNode) {
    return static_cast<char *>(recordNode->userData);
}

REDARecordAdminArea *REDACursor_getAdminArea(const REDACursor *cursor) {
    return reinterpret_cast<REDARecordAdminArea *>(REDACursor_getRecord(cursor->currentNode) +
                                                   cursor->table->adminAreaOffset);
}

char *REDACursor_getReadWriteArea(const REDACursor *cursor) {
    return REDACursor_getRecord(cursor->currentNode) + cursor->table->readWriteAreaOffset;
}

bool REDACursor_isOnRecord(const REDACursor *cursor) {
    return (cursor->state & REDA_CURSOR_STATE_ON_RECORD) != 0 && cursor->currentNode != nullptr;
}

void REDACursor_setFailReason(int32_t *failReason, int32_t value) {
    if (failReason != nullptr) {
        *failReason = value;
    }
}

// The optimistic half of the seqlock read. It races, on purpose, with a writer that holds
// the record area and writes the same bytes with ordinary stores: whatever it reads is
// thrown away unless the modification epoch read before and after is the same non-zero
// value, which proves that no writer was at work meanwhile. The record is read through
// volatile, so that each byte or word is read once, and not through memcpy, which the thread
// sanitizer intercepts; the function is excluded from it because the race is the protocol.
__attribute__((no_sanitize("thread"))) void REDACursor_copyRacing(void *destination, const void *source,
                                                                  int32_t length) {
    unsigned char *to = static_cast<unsigned char *>(destination);
    const volatile unsigned char *from = static_cast<const volatile unsigned char *>(source);
    int32_t i = 0;
    if (((reinterpret_cast<uintptr_t>(to) | reinterpret_cast<uintptr_t>(source)) & (sizeof(uint64_t) - 1)) ==
        0) {
        const volatile uint64_t *words = reinterpret_cast<const volatile uint64_t *>(from);
        for (; i + (int32_t)sizeof(uint64_t) <= length; i += (int32_t)sizeof(uint64_t)) {
            const uint64_t word = words[i / (int32_t)sizeof(uint64_t)];
            memcpy(to + i, &word, sizeof(word));  // the caller's own buffer, of any type
        }
    }
    for (; i < length; ++i) {
        to[i] = from[i];
    }
}

// 1 when the copy is consistent.
bool REDACursor_copyWithoutLock(REDARecordAdminArea *admin, void *destination, const void *source,
                                int32_t length) {
    const int32_t before = admin->modificationEpoch.load(std::memory_order_acquire);
    if (before == 0) {
        return false;
    }
    REDACursor_copyRacing(destination, source, length);
    REDACursor_fenceAcquire();
    return admin->modificationEpoch.load(std::memory_order_relaxed) == before;
}

// The claim of the current record by this cursor. Requires: the record area.
[[gnu::always_inline]] inline void REDACursor_claimEA(REDACursor *cursor, REDARecordAdminArea *admin) {
    admin->ownerCursor.store(cursor, std::memory_order_relaxed);
    cursor->state |= REDA_CURSOR_STATE_MODIFYING;
    int32_t next = (int32_t)((uint32_t)admin->modificationEpoch.load(std::memory_order_relaxed) + 1U);
    if (next == 0) {
        next = 1;
    }
    cursor->savedModificationEpoch = next;
    admin->modificationEpoch.store(0, std::memory_order_relaxed);
    // Orders the 0 before every write the caller makes through the returned pointer.
    REDACursor_fenceRelease();
}

bool REDACursor_enterRecordArea(REDACursor *cursor, REDAExclusiveArea *area) {
    return area == nullptr || REDAWorker_enterExclusiveArea(cursor->worker, nullptr, area);
}

bool REDACursor_leaveRecordArea(REDACursor *cursor, REDAExclusiveArea *area) {
    return area == nullptr || REDAWorker_leaveExclusiveArea(cursor->worker, nullptr, area);
}

// REDACursor_finishReadWriteArea once a modification is known to be in progress, inline in the
// moves and the finish that end one: each of those would otherwise pay a second call.
[[gnu::always_inline]] inline int32_t REDACursor_endModificationInProgress(REDACursor *cursor) {
    if (cursor->currentNode == nullptr) {
        return 0;
    }
    REDARecordAdminArea *admin = REDACursor_getAdminArea(cursor);
    REDACursor *owner = admin->ownerCursor.load(std::memory_order_relaxed);
    if (owner == cursor || owner == nullptr) {
        admin->ownerCursor.store(nullptr, std::memory_order_relaxed);
        // Published while the area is still held; see the top of this file.
        admin->modificationEpoch.store(cursor->savedModificationEpoch, std::memory_order_release);
    }
    // Else another cursor of this worker claimed the record since and publishes its own epoch.
    cursor->state &= ~REDA_CURSOR_STATE_MODIFYING;
    if (!REDACursor_leaveRecordArea(cursor, admin->recordExclusiveArea)) {
        return 0;
    }
    return cursor->savedModificationEpoch;
}

// Moving the cursor ends the modification of the record it leaves.
[[gnu::always_inline]] inline void REDACursor_endModification(REDACursor *cursor) {
    if ((cursor->state & REDA_CURSOR_STATE_MODIFYING) != 0) {
        REDACursor_endModificationInProgress(cursor);
    }
}

void REDACursor_land(REDACursor *cursor, REDASkiplistNode *recordNode) {
    cursor->currentNode = recordNode;
    cursor->state |= REDA_CURSOR_STATE_ON_RECORD;
}

// Searches the key's bucket from its top level: the last node on level 0 whose record orders
// below the key, or (with stopAtEqual) the first node found with an equal key.
REDASkiplistNode *REDACursor_search(const REDACursor *cursor, const void *key, bool stopAtEqual,
                                    bool *equal) {
    const REDAHashedSkiplist *records = cursor->table->records;
    const REDASkiplist *list = &records->buckets[REDAHashedSkiplist_getBucketIndex(records, key)];
    const REDAOrderedDataTypeCompareFunction compare = list->compareFunction;
    REDASkiplistNode *node = list->head;
    *equal = false;
    for (int32_t level = __atomic_load_n(&list->topLevel, __ATOMIC_ACQUIRE); level >= 0; --level) {
        for (;;) {
            REDASkiplistNode *next = REDASkiplistNode_getForward(node, level);
            if (next == nullptr) {
                break;
            }
            const int32_t order = compare(next->userData, key);
            if (order < 0) {
                node = next;
                continue;
            }
            if (order == 0 && stopAtEqual) {
                *equal = true;
                return next;
            }
            break;
        }
    }
    return node;
}

// Prints an area: the type's printer, else the indentation, hex bytes and a line end.
void REDACursor_printArea(const REDAOrderedDataType *type, const void *area, int indent) {
    if (type->printFunction != nullptr) {
        type->printFunction(area, nullptr, indent);
        return;
    }
    REDAString_printIndent(indent);
    REDAString_printHex(area, type->size);
    QAVLog_print("\n");
}

}  // namespace

// Starting and finishing ------------------------------------------------------------------------

int REDACursor_prepareStart(REDACursor *cursor, int32_t *failReason) {
    return REDACursor_prepareStartInline(cursor, failReason);
}

int REDACursor_start(REDACursor *cursor, int32_t *failReason) {
    return REDACursor_startInline(cursor, failReason);
}

void REDACursor_finishEntered(REDACursor *cursor) {
    REDACursor_endModification(cursor);
    if ((cursor->state & REDA_CURSOR_STATE_TABLE_LOCKED) != 0) {
        REDAWorker_leaveExclusiveArea(cursor->worker, nullptr, cursor->table->tableExclusiveArea);
    }
    cursor->state = REDA_CURSOR_STATE_BOUND;
    // As in REDACursor_finish: release, after the leaves.
    cursor->startEpoch.store(REDA_CURSOR_EPOCH_NOT_STARTED, std::memory_order_release);
}

void REDACursor_unbind(REDACursor *cursor) {
    if (cursor->table == nullptr) {
        return;
    }
    cursor->startEpoch.store(REDA_CURSOR_EPOCH_STARTING);
    if (!REDATable_unbindCursor(cursor->table, cursor, cursor->worker)) {
        return;
    }
    REDAInlineListNode_init(&cursor->node);
    cursor->table = nullptr;
    cursor->unusable.store(0);
    cursor->unlinked.store(0);
    cursor->state = 0;
    cursor->worker = nullptr;
    cursor->currentNode = nullptr;
    cursor->savedModificationEpoch = 0;
    cursor->databaseExclusiveArea = nullptr;
    cursor->startEpoch.store(REDA_CURSOR_EPOCH_NOT_STARTED);
}

// Positioning ---------------------------------------------------------------------------------------

void REDACursor_gotoTop(REDACursor *cursor) {
    REDACursor_endModification(cursor);
    cursor->currentNode = cursor->table->records->buckets[0].head;
    cursor->state &= ~REDA_CURSOR_STATE_ON_RECORD;
}

int REDACursor_gotoNext(REDACursor *cursor) {
    REDACursor_endModification(cursor);
    REDASkiplistNode *node =
        cursor->currentNode != nullptr ? cursor->currentNode : cursor->table->records->buckets[0].head;
    REDASkiplistNode *next = REDASkiplistNode_getNext(node);
    if (next == nullptr) {
        next = node;
        if (!REDAHashedSkiplist_nextBucketNode(cursor->table->records, &next)) {
            next = nullptr;
        }
    }
    if (next == nullptr) {
        cursor->state &= ~REDA_CURSOR_STATE_ON_RECORD;
        return 0;
    }
    REDACursor_land(cursor, next);
    return 1;
}

int REDACursor_gotoKeyEqual(REDACursor *cursor, int32_t *failReason, const void *key) {
    REDACursor_endModification(cursor);
    bool equal = false;
    REDASkiplistNode *node = REDACursor_search(cursor, key, true, &equal);
    if (!equal) {
        cursor->state &= ~REDA_CURSOR_STATE_ON_RECORD;
        REDACursor_setFailReason(failReason, REDA_CURSOR_FAIL_REASON_KEY_NOT_FOUND);
        return 0;
    }
    REDACursor_land(cursor, node);
    return 1;
}

int REDACursor_gotoKeyLargerOrEqual(REDACursor *cursor, int32_t *failReason, const void *key) {
    REDACursor_endModification(cursor);
    bool equal = false;
    REDASkiplistNode *node = REDASkiplistNode_getNext(REDACursor_search(cursor, key, false, &equal));
    if (node == nullptr) {
        cursor->state &= ~REDA_CURSOR_STATE_ON_RECORD;
        REDACursor_setFailReason(failReason, REDA_CURSOR_FAIL_REASON_KEY_NOT_FOUND);
        return 0;
    }
    REDACursor_land(cursor, node);
    return 1;
}

int REDACursor_gotoWeakReferenceSlow(REDACursor *cursor, int32_t *failReason,
                                     const REDAWeakReference *reference) {
    REDACursor_endModification(cursor);
    REDASkiplistNode *node = REDACursor_findWeakReferent(reference);
    if (node == nullptr) {
        cursor->state &= ~REDA_CURSOR_STATE_ON_RECORD;
        REDACursor_setFailReason(failReason, REDA_CURSOR_FAIL_REASON_STALE_WEAK_REFERENCE);
        return 0;
    }
    REDACursor_land(cursor, node);
    return 1;
}

// Reading ------------------------------------------------------------------------------------------

REDAExclusiveArea *REDACursor_getRecordExclusiveArea(REDACursor *cursor) {
    if (!REDACursor_isOnRecord(cursor)) {
        return nullptr;
    }
    return REDACursor_getAdminArea(cursor)->recordExclusiveArea;
}

REDAExclusiveArea *REDACursor_getTableExclusiveArea(REDACursor *cursor) {
    return cursor->table->tableExclusiveArea;
}

int32_t REDACursor_getTableRecordCount(REDACursor *cursor) {
    const REDAHashedSkiplist *records = cursor->table->records;
    return records != nullptr ? __atomic_load_n(&records->nodeCount, __ATOMIC_RELAXED) : 0;
}

int REDACursor_getWeakReference(REDACursor *cursor, int32_t *failReason, REDAWeakReference *reference) {
    if (!REDACursor_isOnRecord(cursor) ||
        !REDAWeakReferenceManager_getWeakReference(cursor->table->weakReferenceManager, nullptr, reference,
                                                   cursor->currentNode, cursor->table, cursor->worker)) {
        *reference = REDA_WEAK_REFERENCE_INVALID;
        REDACursor_setFailReason(failReason, REDA_CURSOR_FAIL_REASON_OUT_OF_RESOURCES);
        return 0;
    }
    return 1;
}

int REDACursor_lookupWeakReference(REDACursor *cursor, int32_t *, REDAWeakReference *reference) {
    if (!REDACursor_isOnRecord(cursor)) {
        *reference = REDA_WEAK_REFERENCE_INVALID;
        return 0;
    }
    return REDAWeakReferenceManager_lookupWeakReference(cursor->table->weakReferenceManager, nullptr,
                                                        reference, cursor->currentNode, cursor->table,
                                                        cursor->worker);
}

int REDACursor_copyReadWriteArea(REDACursor *cursor, int32_t *, void *destination, int32_t length,
                                 int32_t offset, int noLock) {
    if (!REDACursor_isOnRecord(cursor) || offset < 0 || length < 0 ||
        (int64_t)offset + length > cursor->table->readWriteType->size) {
        return 0;
    }
    REDARecordAdminArea *admin = REDACursor_getAdminArea(cursor);
    const char *source = REDACursor_getReadWriteArea(cursor) + offset;
    if (REDACursor_copyWithoutLock(admin, destination, source, length)) {
        return 1;
    }
    if (noLock) {
        return 0;
    }
    if (!REDACursor_enterRecordArea(cursor, admin->recordExclusiveArea)) {
        return 0;
    }
    memcpy(destination, source, (size_t)length);
    return REDACursor_leaveRecordArea(cursor, admin->recordExclusiveArea) ? 1 : 0;
}

// Changing ------------------------------------------------------------------------------------------

int REDACursor_lockTable(REDACursor *cursor) {
    if ((cursor->state & REDA_CURSOR_STATE_TABLE_LOCKED) != 0) {
        return 1;
    }
    if (!REDAWorker_enterExclusiveArea(cursor->worker, nullptr, cursor->table->tableExclusiveArea)) {
        return 0;
    }
    cursor->state |= REDA_CURSOR_STATE_TABLE_LOCKED;
    return 1;
}

int REDACursor_unlockTable(REDACursor *cursor) {
    if ((cursor->state & REDA_CURSOR_STATE_TABLE_LOCKED) == 0) {
        return 1;
    }
    if (!REDAWorker_leaveExclusiveArea(cursor->worker, nullptr, cursor->table->tableExclusiveArea)) {
        return 0;
    }
    cursor->state &= ~REDA_CURSOR_STATE_TABLE_LOCKED;
    return 1;
}

void *REDACursor_modifyReadWriteArea(REDACursor *cursor) {
    if (!REDACursor_isOnRecord(cursor)) {
        return nullptr;
    }
    REDARecordAdminArea *admin = REDACursor_getAdminArea(cursor);
    REDACursor *owner = admin->ownerCursor.load(std::memory_order_relaxed);
    if ((cursor->state & REDA_CURSOR_STATE_MODIFYING) != 0) {
        // This record's area is held for the modification already: claim again, no entry.
        if (owner != nullptr && owner != cursor) {
            return nullptr;
        }
        admin->ownerCursor.store(cursor, std::memory_order_relaxed);
        return REDACursor_getReadWriteArea(cursor);
    }
    if (!REDACursor_enterRecordArea(cursor, admin->recordExclusiveArea)) {
        return nullptr;
    }
    owner = admin->ownerCursor.load(std::memory_order_relaxed);
    if (owner != nullptr && owner != cursor) {
        REDACursor_leaveRecordArea(cursor, admin->recordExclusiveArea);
        return nullptr;
    }
    REDACursor_claimEA(cursor, admin);
    return REDACursor_getReadWriteArea(cursor);
}

int32_t REDACursor_finishReadWriteArea(REDACursor *cursor) {
    if ((cursor->state & REDA_CURSOR_STATE_MODIFYING) == 0) {
        return 0;
    }
    return REDACursor_endModificationInProgress(cursor);
}

void REDACursor_clearReadWriteAreaOwner(REDACursor *cursor) {
    if (!REDACursor_isOnRecord(cursor)) {
        return;
    }
    REDARecordAdminArea *admin = REDACursor_getAdminArea(cursor);
    REDACursor *owner = admin->ownerCursor.load(std::memory_order_relaxed);
    if (owner == cursor || owner == nullptr) {
        admin->ownerCursor.store(nullptr, std::memory_order_relaxed);
    }
}

void *REDACursor_assertAndModifyReadWriteArea(REDACursor *cursor, int32_t *failReason, int *alreadyExisted,
                                              REDAWeakReference *weakReference, const void *key,
                                              const void *readOnlyArea,
                                              REDAExclusiveArea *recordExclusiveArea) {
    const char *const METHOD_NAME = "REDACursor_assertAndModifyReadWriteArea";
    REDACursor_endModification(cursor);
    // Keep the table-locked bit only when this cursor really holds the table area.
    const int32_t base = (cursor->state & REDA_CURSOR_STATE_TABLE_LOCKED) | REDA_CURSOR_STATE_BOUND |
                         REDA_CURSOR_STATE_STARTED;
    cursor->state = base;
    if (!REDACursor_enterRecordArea(cursor, recordExclusiveArea)) {
        QAVLog_logIf(QAVLog_g_maskReda, REDA_SUBMODULE_TABLE, QAVLog_LEVEL_ERROR, METHOD_NAME,
                     &REDA_WORKER_EA_FAILURE_s, cursor->worker->name != nullptr ? cursor->worker->name : "");
        return nullptr;
    }
    int existed = 0;
    REDASkiplistNode *node = REDATable_assertRecordTableEA(cursor->table, failReason, &existed, key,
                                                           readOnlyArea, recordExclusiveArea);
    REDARecordAdminArea *admin = nullptr;
    if (node != nullptr) {
        cursor->currentNode = node;
        admin = REDACursor_getAdminArea(cursor);
        REDACursor *owner = admin->ownerCursor.load(std::memory_order_relaxed);
        if (owner != nullptr && owner != cursor) {
            node = nullptr;
            admin = nullptr;
        }
    }
    if (node == nullptr) {
        REDACursor_leaveRecordArea(cursor, recordExclusiveArea);
        return nullptr;
    }
    REDACursor_claimEA(cursor, admin);
    char *readWriteArea = REDACursor_getReadWriteArea(cursor);
    if (!existed) {
        memset(readWriteArea, 0, (size_t)cursor->table->readWriteType->size);
    }
    cursor->state |= REDA_CURSOR_STATE_ON_RECORD;
    if (weakReference != nullptr && !REDACursor_getWeakReference(cursor, failReason, weakReference)) {
        // The record keeps what it held (or zeros): publish it and drop the claim.
        admin->ownerCursor.store(nullptr, std::memory_order_relaxed);
        admin->modificationEpoch.store(cursor->savedModificationEpoch, std::memory_order_release);
        REDACursor_leaveRecordArea(cursor, recordExclusiveArea);
        cursor->state = base;
        return nullptr;
    }
    if (alreadyExisted != nullptr) {
        *alreadyExisted = existed;
    }
    return readWriteArea;
}

int REDACursor_assertRecordWithReadWriteArea(REDACursor *cursor, int32_t *failReason, int *alreadyExisted,
                                             REDAWeakReference *weakReference, const void *key,
                                             const void *readOnlyArea, const void *readWriteArea,
                                             REDAExclusiveArea *recordExclusiveArea) {
    REDACursor_endModification(cursor);
    cursor->state &= ~REDA_CURSOR_STATE_ON_RECORD;
    if (!REDACursor_enterRecordArea(cursor, recordExclusiveArea)) {
        return 0;
    }
    int existed = 0;
    REDASkiplistNode *node = REDATable_assertRecordTableEA(cursor->table, failReason, &existed, key,
                                                           readOnlyArea, recordExclusiveArea);
    int ok = 0;
    if (node != nullptr) {
        REDARecordAdminArea *admin = reinterpret_cast<REDARecordAdminArea *>(REDACursor_getRecord(node) +
                                                                             cursor->table->adminAreaOffset);
        REDACursor *owner = admin->ownerCursor.load(std::memory_order_relaxed);
        if (owner == nullptr || owner == cursor) {
            REDACursor_land(cursor, node);
            REDACursor_claimEA(cursor, admin);
            if (readWriteArea != nullptr) {
                memcpy(REDACursor_getReadWriteArea(cursor), readWriteArea,
                       (size_t)cursor->table->readWriteType->size);
            }
            admin->modificationEpoch.store(cursor->savedModificationEpoch, std::memory_order_release);
            cursor->state &= ~REDA_CURSOR_STATE_MODIFYING;
            ok = (weakReference == nullptr || REDACursor_getWeakReference(cursor, failReason, weakReference))
                     ? 1
                     : 0;
            admin->ownerCursor.store(nullptr, std::memory_order_relaxed);
        }
    }
    if (!REDACursor_leaveRecordArea(cursor, recordExclusiveArea)) {
        ok = 0;
    }
    if (ok && alreadyExisted != nullptr) {
        *alreadyExisted = existed;
    }
    return ok;
}

int REDACursor_assertRecord(REDACursor *cursor, int32_t *failReason, int *alreadyExisted,
                            REDAWeakReference *weakReference, const void *key, const void *readOnlyArea) {
    REDACursor_endModification(cursor);
    cursor->state &= ~REDA_CURSOR_STATE_ON_RECORD;
    REDASkiplistNode *node =
        REDATable_assertRecordTableEA(cursor->table, failReason, alreadyExisted, key, readOnlyArea, nullptr);
    if (node == nullptr) {
        return 0;
    }
    REDACursor_land(cursor, node);
    if (weakReference != nullptr && !REDACursor_getWeakReference(cursor, failReason, weakReference)) {
        return 0;
    }
    return 1;
}

int REDACursor_removeRecord(REDACursor *cursor, int32_t *failReason, int *alreadyRemoved) {
    if (!REDACursor_isOnRecord(cursor)) {
        REDACursor_setFailReason(failReason, REDA_CURSOR_FAIL_REASON_OUT_OF_RESOURCES);
        return 0;
    }
    if (REDACursor_getAdminArea(cursor)->removalEpoch.load() != 0) {
        if (alreadyRemoved != nullptr) {
            *alreadyRemoved = 1;
        }
        return 1;
    }
    if (alreadyRemoved != nullptr) {
        *alreadyRemoved = 0;
    }
    // The record's own key: tables keyed by address find the record by it too.
    return REDATable_removeRecordTableEA(cursor->table, failReason, REDACursor_getKey(cursor),
                                         cursor->worker);
}

int REDACursor_removeTable(REDACursor *cursor, int32_t *, int *alreadyRemoved) {
    if (cursor->table->tableEpoch.load() == REDA_TABLE_EPOCH_REMOVED) {
        if (alreadyRemoved != nullptr) {
            *alreadyRemoved = 1;
        }
        return 1;
    }
    if (alreadyRemoved != nullptr) {
        *alreadyRemoved = 0;
    }
    cursor->state &= ~REDA_CURSOR_STATE_ON_RECORD;
    return REDATable_removeTableTableEA(cursor->table, cursor->worker);
}

// Debug output --------------------------------------------------------------------------------------

void REDACursor_printKey(REDACursor *cursor, int indent) {
    const void *key = REDACursor_getKey(cursor);
    if (key != nullptr) {
        REDACursor_printArea(cursor->table->keyType, key, indent);
    }
}

void REDACursor_printReadOnlyArea(REDACursor *cursor, int indent) {
    const void *area = REDACursor_getReadOnlyArea(cursor);
    if (area != nullptr) {
        REDACursor_printArea(cursor->table->readOnlyType, area, indent);
    }
}

void REDACursor_printReadWriteArea(REDACursor *cursor, int indent) {
    const REDAOrderedDataType *type = cursor->table->readWriteType;
    if (!REDACursor_isOnRecord(cursor) || type->size == 0) {
        return;
    }
    void *copy = nullptr;
    if (QAVOsapiHeap_allocateBufferAligned(&copy, type->size, type->alignment) == nullptr) {
        return;
    }
    if (REDACursor_copyWithoutLock(REDACursor_getAdminArea(cursor), copy, REDACursor_getReadWriteArea(cursor),
                                   type->size)) {
        REDACursor_printArea(type, copy, indent);
    }
    QAVOsapiHeap_freeBufferAligned(copy);
}

void REDACursor_printEpochs(REDACursor *cursor, int indent) {
    if (!REDACursor_isOnRecord(cursor)) {
        return;
    }
    const REDARecordAdminArea *admin = REDACursor_getAdminArea(cursor);
    REDAString_printIndent(indent);
    QAVLog_print("tableEpoch = %d modificationEpoch = %d", admin->removalEpoch.load(),
                 admin->modificationEpoch.load());
}

void REDACursor_printTableInfo(REDACursor *cursor, int indent, void *) {
    REDATableInfo *info = REDATable_getInfo(cursor->table);
    if (info != nullptr) {
        REDATable_printInfo(info, indent, nullptr);
        REDATable_deleteInfo(info);
    }
}
