#pragma once
// Cursors: the only way to find, read, lock and change the records of a table.
//
// Every worker has its own cursor per table (made on first use through a
// REDACursorPerWorker, database.h), so a cursor is never shared between threads; only the
// table's cleanup, on another thread, reads its start epoch and marks it unusable or
// unlinked, under the database area.
//
// A use is bracketed by start and finish. Start records the table epoch, which keeps every
// record removed afterwards in memory while the cursor may stand on it; finish leaves the
// areas the use entered (record area, then table area) and clears the epoch. A function
// that uses several tables starts their cursors in increasing level of the tables' areas
// and finishes them in reverse order.
//
// Reading the read-write area without a lock (REDACursor_copyReadWriteArea) is a seqlock on
// the record's modification epoch: writers hold the record area, set the epoch to 0 before
// writing and publish a new non-zero value after; a reader trusts a copy made between two
// equal non-zero reads of the epoch.

#include <atomic>
#include <cstdint>

#include "platform/port/sanitizers.h"
#include "platform/reda/inline_list.h"
#include "platform/reda/skiplist.h"
#include "platform/reda/table.h"
#include "platform/reda/weak_reference.h"
#include "platform/reda/worker.h"

struct REDAExclusiveArea;
struct REDASkiplistNode;
struct REDATable;
struct REDAWorker;

// The values stored through the fail-reason out parameters of table and cursor operations.
typedef int32_t REDACursorFailReason;
constexpr REDACursorFailReason REDA_CURSOR_FAIL_REASON_KEY_NOT_FOUND = 0x0204B003;
constexpr REDACursorFailReason REDA_CURSOR_FAIL_REASON_TABLE_REMOVED = 0x0204B006;  // or cursor unusable
constexpr REDACursorFailReason REDA_CURSOR_FAIL_REASON_STALE_WEAK_REFERENCE = 0x0204B007;
constexpr REDACursorFailReason REDA_CURSOR_FAIL_REASON_RECORD_CONFLICT = 0x0204B009;
constexpr REDACursorFailReason REDA_CURSOR_FAIL_REASON_OUT_OF_RESOURCES = 0x0204B00A;  // or nothing to remove

// Bits of REDACursor::state.
constexpr int32_t REDA_CURSOR_STATE_BOUND = 0x1;
constexpr int32_t REDA_CURSOR_STATE_STARTED = 0x2;
constexpr int32_t REDA_CURSOR_STATE_ON_RECORD = 0x4;
constexpr int32_t REDA_CURSOR_STATE_TABLE_LOCKED = 0x8;  // one entry of the table area
constexpr int32_t REDA_CURSOR_STATE_MODIFYING = 0x10;    // one entry of the record area

// Start epochs that are not table epochs.
constexpr int32_t REDA_CURSOR_EPOCH_NOT_STARTED = 0;
constexpr int32_t REDA_CURSOR_EPOCH_STARTING = 1;

// Made zeroed (value-initialised) by its creator, then bound with REDATable_bindCursor.
struct REDACursor {
    REDAInlineListNode node;  // in table->cursors; must stay first
    REDATable *table;
    std::atomic<int> unusable;  // set (database area) when the table is removed
    std::atomic<int> unlinked;  // set (database area) when the table dropped its cursor list
    // The table epoch at start, 0 when not started, 1 while starting or unbinding. Written by
    // the cursor's thread, read by cleanups on other threads.
    std::atomic<int32_t> startEpoch;
    int32_t state;  // REDA_CURSOR_STATE_* bits
    REDAWorker *worker;
    REDASkiplistNode *currentNode;   // the current record's node, or a bucket head
    int32_t savedModificationEpoch;  // published when the current modification ends
    REDAExclusiveArea *databaseExclusiveArea;
};

// Starting and finishing -------------------------------------------------------------------

// The start check: 1 when the cursor may be used (start epoch = the table epoch), else
// 0x0204B006 (unusable cursor or removed table) and 0. The state is left to the caller.
int REDACursor_prepareStart(REDACursor *cursor, int32_t *failReason);
// REDACursor_prepareStart, then state bound and started, no current record.
int REDACursor_start(REDACursor *cursor, int32_t *failReason);
// The two above inline, for the starts every write or received sample makes: without a call, a
// start on the fast path of its caller lets that caller save no register.
[[gnu::always_inline]] inline int REDACursor_prepareStartInline(REDACursor *cursor, int32_t *failReason) {
    // "Starting" first, sequentially consistent: it and the loads below are one side of a
    // store-then-load handshake whose other side is a removal's table-epoch store and the
    // cleanup's load of this start epoch. A cleanup that reads 0 comes before this store in
    // that order, so the table epoch read below already counts its removals, whose unlinks
    // the walk then sees. A cleanup that reads "starting" keeps every removed record and the
    // table (REDATable_isRecordVisibleEA, REDATable_hasStartedCursorEA).
    cursor->startEpoch.store(REDA_CURSOR_EPOCH_STARTING);
    if (!cursor->unusable.load()) {
        const int32_t epoch = cursor->table->tableEpoch.load();
        if (epoch != REDA_TABLE_EPOCH_REMOVED) [[likely]] {
            // Release is enough: no load of the walk has to wait for this store. Until a
            // cleanup sees it, it sees "starting" and keeps everything; once it sees it, it
            // deletes only records removed at this epoch or before, which left the list (and
            // gave up their weak references) before the epoch read above was stored.
            cursor->startEpoch.store(epoch, std::memory_order_release);
            return 1;
        }
    }
    cursor->startEpoch.store(REDA_CURSOR_EPOCH_NOT_STARTED);
    if (failReason != nullptr) {
        *failReason = REDA_CURSOR_FAIL_REASON_TABLE_REMOVED;
    }
    return 0;
}
[[gnu::always_inline]] inline int REDACursor_startInline(REDACursor *cursor, int32_t *failReason) {
    if (!REDACursor_prepareStartInline(cursor, failReason)) [[unlikely]] {
        return 0;
    }
    cursor->state = REDA_CURSOR_STATE_BOUND | REDA_CURSOR_STATE_STARTED;
    cursor->currentNode = nullptr;
    return 1;
}
// The part of REDACursor_finish that leaves areas (a modification in progress, the table
// lock); call REDACursor_finish.
void REDACursor_finishEntered(REDACursor *cursor);
// Ends a modification in progress, unlocks the table, clears the start epoch. Whatever the
// cursor did since its start. Inline when the use entered no area (most uses only read).
inline void REDACursor_finish(REDACursor *cursor) {
    if ((cursor->state & (REDA_CURSOR_STATE_MODIFYING | REDA_CURSOR_STATE_TABLE_LOCKED)) != 0) {
        REDACursor_finishEntered(cursor);
        return;
    }
    cursor->state = REDA_CURSOR_STATE_BOUND;
    // Release is enough here (unlike the stores of a start, which must not let the walk's loads
    // pass them): everything the cursor read happens before a cleanup that sees it finished.
    cursor->startEpoch.store(REDA_CURSOR_EPOCH_NOT_STARTED, std::memory_order_release);
}
// Unlinks the cursor from its table (database area) and clears it.
void REDACursor_unbind(REDACursor *cursor);

// Positioning --------------------------------------------------------------------------------

// Before the first record.
void REDACursor_gotoTop(REDACursor *cursor);
// The next record in walk order (key order within a bucket, bucket order between buckets):
// 1, or 0 at the end. After REDACursor_start or REDACursor_gotoTop: the first record.
int REDACursor_gotoNext(REDACursor *cursor);
// The record with an equal key: 1; else 0x0204B003 and 0.
int REDACursor_gotoKeyEqual(REDACursor *cursor, int32_t *failReason, const void *key);
// The first record of the key's bucket whose key is not below key: 1; else 0x0204B003, 0.
int REDACursor_gotoKeyLargerOrEqual(REDACursor *cursor, int32_t *failReason, const void *key);
// The record the reference names while it is valid, else NULL. The slot is read between two
// reads of its epoch; a started cursor then keeps the record in memory. Inline: every hand-over
// between the layers goes through it (about eight a round trip).
inline REDASkiplistNode *REDACursor_findWeakReferent(const REDAWeakReference *reference) {
    const REDAWeakReferenceManager *manager = reference->manager;
    if (manager == nullptr || reference->index < 0) {
        return nullptr;
    }
    const int32_t block = reference->index >> REDA_WEAK_REFERENCE_SLOT_BITS;
    const int32_t slotIndex = reference->index & REDA_WEAK_REFERENCE_SLOT_MASK;
    const REDAWeakReferenceSlot *slots = manager->blocks[block].load(std::memory_order_acquire);
    if (slots == nullptr || slotIndex >= manager->blockSizes[block]) {
        return nullptr;
    }
    const REDAWeakReferenceSlot *slot = &slots[slotIndex];
    if (slot->epoch.load() != reference->epoch) {
        return nullptr;
    }
    REDASkiplistNode *recordNode = slot->recordNode.load();
    if (slot->epoch.load() != reference->epoch) {
        return nullptr;
    }
    return recordNode;
}
// A claim of a record's read-write area made without a cursor, for a worker that holds the
// record's area since before it looked the record up, and until the claim ends: its caller must
// know that the record cannot be removed meanwhile (its tables' users claim a record before they
// remove it), so that it stays in memory without a started cursor. The claim keeps the seqlock of
// REDACursor_modifyReadWriteArea for lock-free readers (the modification epoch is 0 until it
// ends), and sets no owner cursor: a cursor of the same worker may claim the record meanwhile, as
// after REDACursor_clearReadWriteAreaOwner.
struct REDARecordClaim {
    REDARecordAdminArea *admin;  // NULL when nothing is claimed
    int32_t savedModificationEpoch;
};
// The record the reference names, claimed: its key, read-only and read-write areas. 0, nothing
// claimed, when the reference is stale, the record has no area, the worker does not hold it or a
// cursor owns the record: then go through a cursor. Forced inline: a write and a received sample
// each claim one record here, and out of line the call and the out parameters through memory cost
// about as much as the claim.
[[gnu::always_inline]] inline int REDARecordClaim_begin(REDARecordClaim *claim,
                                                        const REDAWeakReference *reference,
                                                        const REDAWorker *worker, const void **key,
                                                        const void **readOnlyArea, void **readWriteArea) {
    claim->admin = nullptr;
    const REDAWeakReferenceManager *manager = reference->manager;
    if (manager == nullptr || reference->index < 0) {
        return 0;
    }
    const int32_t block = reference->index >> REDA_WEAK_REFERENCE_SLOT_BITS;
    const int32_t slotIndex = reference->index & REDA_WEAK_REFERENCE_SLOT_MASK;
    const REDAWeakReferenceSlot *slots = manager->blocks[block].load(std::memory_order_acquire);
    if (slots == nullptr || slotIndex >= manager->blockSizes[block]) {
        return 0;
    }
    const REDAWeakReferenceSlot *slot = &slots[slotIndex];
    if (slot->epoch.load() != reference->epoch) {
        return 0;
    }
    REDASkiplistNode *node = slot->recordNode.load();
    const REDATable *table = slot->table.load();
    if (slot->epoch.load() != reference->epoch || node == nullptr || table == nullptr) {
        return 0;
    }
    char *record = static_cast<char *>(node->userData);
    auto *admin = reinterpret_cast<REDARecordAdminArea *>(record + table->adminAreaOffset);
    if (admin->recordExclusiveArea == nullptr ||
        admin->recordExclusiveArea->owner.load(std::memory_order_relaxed) != worker ||
        admin->ownerCursor.load(std::memory_order_relaxed) != nullptr) {
        return 0;
    }
    int32_t next = (int32_t)((uint32_t)admin->modificationEpoch.load(std::memory_order_relaxed) + 1U);
    claim->savedModificationEpoch = next == 0 ? 1 : next;
    claim->admin = admin;
    admin->modificationEpoch.store(0, std::memory_order_relaxed);
    // Orders the 0 before every write the caller makes through the area, as a cursor's claim
    // (the builtin, which the thread sanitizer of GCC accepts silenced; see cursor.cpp).
#if defined(VORN_THREAD_SANITIZER) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wtsan"
#endif
    __atomic_thread_fence(__ATOMIC_RELEASE);
#if defined(VORN_THREAD_SANITIZER) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    *key = record + table->keyOffset;
    *readOnlyArea = table->readOnlyType->size != 0 ? record + table->readOnlyAreaOffset : nullptr;
    *readWriteArea = record + table->readWriteAreaOffset;
    return 1;
}
// Ends a claim (nothing when none was made): the new modification epoch is published unless a
// cursor of the worker owns the record now (it publishes its own).
inline void REDARecordClaim_end(REDARecordClaim *claim) {
    if (claim->admin == nullptr) {
        return;
    }
    if (claim->admin->ownerCursor.load(std::memory_order_relaxed) == nullptr) {
        claim->admin->modificationEpoch.store(claim->savedModificationEpoch, std::memory_order_release);
    }
    claim->admin = nullptr;
}
// REDACursor_gotoWeakReference when the cursor modifies a record or the reference is stale.
int REDACursor_gotoWeakReferenceSlow(REDACursor *cursor, int32_t *failReason,
                                     const REDAWeakReference *reference);
// The record the reference names while it is valid: 1; else 0x0204B007 and 0. The
// reference must name a record of the cursor's table (not checked). Inline when the cursor
// modifies nothing (moving ends a modification in progress) and the reference is valid.
inline int REDACursor_gotoWeakReference(REDACursor *cursor, int32_t *failReason,
                                        const REDAWeakReference *reference) {
    if ((cursor->state & REDA_CURSOR_STATE_MODIFYING) == 0) {
        REDASkiplistNode *node = REDACursor_findWeakReferent(reference);
        if (node != nullptr) {
            cursor->currentNode = node;
            cursor->state |= REDA_CURSOR_STATE_ON_RECORD;
            return 1;
        }
    }
    return REDACursor_gotoWeakReferenceSlow(cursor, failReason, reference);
}

// Reading the current record -------------------------------------------------------------

// Pointers into the current record (NULL when not on a record); key and read-only area never
// change while the record lives.
inline const void *REDACursor_getKey(REDACursor *cursor) {
    if ((cursor->state & REDA_CURSOR_STATE_ON_RECORD) == 0 || cursor->currentNode == nullptr) {
        return nullptr;
    }
    return static_cast<const char *>(cursor->currentNode->userData) + cursor->table->keyOffset;
}
inline const void *REDACursor_getReadOnlyArea(REDACursor *cursor) {
    if ((cursor->state & REDA_CURSOR_STATE_ON_RECORD) == 0 || cursor->currentNode == nullptr ||
        cursor->table->readOnlyType->size == 0) {
        return nullptr;
    }
    return static_cast<const char *>(cursor->currentNode->userData) + cursor->table->readOnlyAreaOffset;
}
REDAExclusiveArea *REDACursor_getRecordExclusiveArea(REDACursor *cursor);
REDAExclusiveArea *REDACursor_getTableExclusiveArea(REDACursor *cursor);
int32_t REDACursor_getTableRecordCount(REDACursor *cursor);

// The record's weak reference, created when it has none. 0 (0x0204B00A) when not on a record,
// when the record was removed or when no slot is left.
int REDACursor_getWeakReference(REDACursor *cursor, int32_t *failReason, REDAWeakReference *reference);
// The existing reference (1), else the invalid reference (0).
int REDACursor_lookupWeakReference(REDACursor *cursor, int32_t *ignored, REDAWeakReference *reference);

// Copies length bytes at offset of the read-write area: lock-free when no modification is
// in progress, else (unless noLock) under the record area. 0 when the copy cannot be made.
int REDACursor_copyReadWriteArea(REDACursor *cursor, int32_t *ignored, void *destination, int32_t length,
                                 int32_t offset, int noLock);

// Changing -----------------------------------------------------------------------------------

// Enters the table area (once per use: a second lock while locked changes nothing). 0 when
// refused.
int REDACursor_lockTable(REDACursor *cursor);
// Leaves it when locked.
int REDACursor_unlockTable(REDACursor *cursor);

// Claims the current record: enters its area, makes the cursor the owner and sets the
// modification epoch to 0; returns the read-write area to write. NULL when another cursor
// owns the record (the area is left again) or the area cannot be entered. The area stays
// entered until REDACursor_finishReadWriteArea or REDACursor_finish.
void *REDACursor_modifyReadWriteArea(REDACursor *cursor);
// Ends the modification: clears the claim, publishes the new modification epoch, leaves the
// record area. Returns the published epoch; 0 when leaving the area failed (the epoch is
// published all the same) or no modification was in progress.
int32_t REDACursor_finishReadWriteArea(REDACursor *cursor);
// Clears the claim (when it is this cursor's or nobody's); the area stays entered.
void REDACursor_clearReadWriteAreaOwner(REDACursor *cursor);

// Requires: the table locked by this cursor. Enters the record area, asserts the record,
// claims it, fills a new record's read-write area with zeros; returns the read-write area.
// NULL on failure (no record, owned by another cursor, no weak reference when one is asked
// for); the table stays locked either way. weakReference may be NULL.
void *REDACursor_assertAndModifyReadWriteArea(REDACursor *cursor, int32_t *failReason, int *alreadyExisted,
                                              REDAWeakReference *weakReference, const void *key,
                                              const void *readOnlyArea,
                                              REDAExclusiveArea *recordExclusiveArea);
// Requires: the table locked. Asserts the record and, unless another cursor owns it, writes
// readWriteArea (the read-write type's size) as one modification. Stands on the record.
int REDACursor_assertRecordWithReadWriteArea(REDACursor *cursor, int32_t *failReason, int *alreadyExisted,
                                             REDAWeakReference *weakReference, const void *key,
                                             const void *readOnlyArea, const void *readWriteArea,
                                             REDAExclusiveArea *recordExclusiveArea);
// Requires: the table locked. Asserts a record without record area and stands on it.
int REDACursor_assertRecord(REDACursor *cursor, int32_t *failReason, int *alreadyExisted,
                            REDAWeakReference *weakReference, const void *key, const void *readOnlyArea);
// Requires: the table locked. Removes the current record; a record removed already (through
// another cursor) gives *alreadyRemoved = 1 and 1.
int REDACursor_removeRecord(REDACursor *cursor, int32_t *failReason, int *alreadyRemoved);
// Requires: the table locked. Removes the table (every record; the cursors become unusable);
// a removed table gives *alreadyRemoved = 1 and 1.
int REDACursor_removeTable(REDACursor *cursor, int32_t *ignored, int *alreadyRemoved);

// Debug output through QAVLog_print; indent in steps of three blanks ------------------------

// The type's print function (no label), else the indentation, the bytes in hex and "\n".
void REDACursor_printKey(REDACursor *cursor, int indent);
void REDACursor_printReadOnlyArea(REDACursor *cursor, int indent);
// As above, of a consistent copy; nothing when no consistent copy can be made without lock.
void REDACursor_printReadWriteArea(REDACursor *cursor, int indent);
// The indentation and "tableEpoch = %d modificationEpoch = %d" (removal and modification
// epochs of the current record), without line end.
void REDACursor_printEpochs(REDACursor *cursor, int indent);
// The TABLEINFO report of the cursor's table; indent in blanks.
void REDACursor_printTableInfo(REDACursor *cursor, int indent, void *ignored);
