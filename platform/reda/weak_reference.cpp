#include "platform/reda/weak_reference.h"

#include <climits>
#include <new>

#include "platform/log/common_messages.h"
#include "platform/osapi/heap.h"
#include "platform/reda/skiplist.h"
#include "platform/reda/string.h"
#include "platform/reda/table.h"
#include "platform/reda/worker.h"

const QAVLogMessageTemplate REDA_WEAK_REFERENCE_OUT_OF_REFERENCES = {0x0204b00d, "out of references\n"};

namespace {

// The base block size is at least the maximum divided by this, so that 16 blocks of
// doubling sizes can reach the maximum.
constexpr uint32_t REDAWeakReferenceManager_BASE_DIVISOR = 0x1FFFF;

REDARecordAdminArea *REDAWeakReferenceManager_getAdminArea(const REDATable *table,
                                                           REDASkiplistNode *recordNode) {
    return reinterpret_cast<REDARecordAdminArea *>(static_cast<char *>(recordNode->userData) +
                                                   table->adminAreaOffset);
}

// NULL when the index names no existing slot.
REDAWeakReferenceSlot *REDAWeakReferenceManager_getSlot(const REDAWeakReferenceManager *manager,
                                                        int32_t index) {
    if (index < 0) {
        return nullptr;
    }
    const int32_t block = index >> REDA_WEAK_REFERENCE_SLOT_BITS;
    const int32_t slot = index & REDA_WEAK_REFERENCE_SLOT_MASK;
    REDAWeakReferenceSlot *slots = manager->blocks[block].load(std::memory_order_acquire);
    if (slots == nullptr || slot >= manager->blockSizes[block]) {
        return nullptr;
    }
    return &slots[slot];
}

// The free-list link of the slot at index; stored relative to index + 1, so that zero bytes
// link to the next slot. Requires: the manager's area.
int32_t REDAWeakReferenceSlot_getNextFree(const REDAWeakReferenceSlot *slot, int32_t index) {
    return (int32_t)((int64_t)index + 1 + slot->nextFree);
}

void REDAWeakReferenceSlot_setNextFree(REDAWeakReferenceSlot *slot, int32_t index, int32_t next) {
    slot->nextFree = (int32_t)((int64_t)next - index - 1);
}

// Links the chain starting at index after the free list's tail; the list always keeps one
// slot, so the tail exists. Requires: the manager's area.
void REDAWeakReferenceManager_appendToFreeListEA(REDAWeakReferenceManager *manager, int32_t index) {
    REDAWeakReferenceSlot *tail = REDAWeakReferenceManager_getSlot(manager, manager->freeListTail);
    if (tail != nullptr) {
        REDAWeakReferenceSlot_setNextFree(tail, manager->freeListTail, index);
    }
}

bool REDAWeakReferenceManager_enter(REDAWeakReferenceManager *manager, REDAWorker *worker,
                                    const char *method) {
    if (!REDAWorker_enterExclusiveArea(worker, nullptr, manager->exclusiveArea)) {
        QAVLog_logIf(QAVLog_g_maskReda, REDA_SUBMODULE_TABLE, QAVLog_LEVEL_ERROR, method,
                     &QAVLOG_MUTEX_TAKE_FAILURE);
        QAVLog_logIf(QAVLog_g_maskReda, REDA_SUBMODULE_TABLE, QAVLog_LEVEL_ERROR, method,
                     &QAVLOG_FATAL_EXCEPTION);
        return false;
    }
    return true;
}

bool REDAWeakReferenceManager_leave(REDAWeakReferenceManager *manager, REDAWorker *worker,
                                    const char *method) {
    if (!REDAWorker_leaveExclusiveArea(worker, nullptr, manager->exclusiveArea)) {
        QAVLog_logIf(QAVLog_g_maskReda, REDA_SUBMODULE_TABLE, QAVLog_LEVEL_ERROR, method,
                     &QAVLOG_MUTEX_GIVE_FAILURE);
        QAVLog_logIf(QAVLog_g_maskReda, REDA_SUBMODULE_TABLE, QAVLog_LEVEL_ERROR, method,
                     &QAVLOG_FATAL_EXCEPTION);
        return false;
    }
    return true;
}

// Adds one block when every allocated slot is in use. Requires: the manager's area.
bool REDAWeakReferenceManager_growEA(REDAWeakReferenceManager *manager) {
    if (manager->inUse < manager->allocated) {
        return true;
    }
    if (manager->blockCount >= REDA_WEAK_REFERENCE_BLOCK_COUNT_MAX || manager->inUse >= manager->maximum) {
        return false;
    }
    const int32_t block = manager->blockCount;
    int32_t size;
    if (block == 0) {
        size = manager->baseBlockSize + 1;
    } else {
        const int64_t wanted = (int64_t)manager->baseBlockSize << block;
        const int64_t room = (int64_t)manager->maximum - manager->inUse;
        size = (int32_t)(wanted < room ? wanted : room);
    }
    // The heap takes 32-bit sizes.
    if ((int64_t)size * (int64_t)sizeof(REDAWeakReferenceSlot) > INT32_MAX) {
        return false;
    }
    // Zero bytes are free slots each linked to the next, so only the last slot is written: the
    // pages of slots never taken are never touched (each first touch of a page costs a fault).
    REDAWeakReferenceSlot *slots = nullptr;
    std::size_t mappedLength = 0;
    if (QAVOsapiHeap_allocateUntouchedBlock(
            reinterpret_cast<void **>(&slots), size * (int32_t)sizeof(REDAWeakReferenceSlot),
            (int32_t)alignof(REDAWeakReferenceSlot), &mappedLength) == nullptr) {
        return false;
    }
    const int32_t firstIndex = block << REDA_WEAK_REFERENCE_SLOT_BITS;
    REDAWeakReferenceSlot_setNextFree(&slots[size - 1], firstIndex + size - 1, -1);
    if (block == 0) {
        // One slot fewer than the block holds, so the free list always keeps one slot and a
        // released slot is not taken again at once.
        manager->allocated = manager->baseBlockSize;
        manager->freeListHead = firstIndex;
    } else {
        manager->allocated += size;
        REDAWeakReferenceManager_appendToFreeListEA(manager, firstIndex);
    }
    manager->blockSizes[block] = size;
    manager->blockMappedLengths[block] = mappedLength;
    manager->blocks[block].store(slots, std::memory_order_release);
    manager->freeListTail = firstIndex + size - 1;
    manager->blockCount = block + 1;
    return true;
}

// Requires: the manager's area.
bool REDAWeakReferenceManager_takeSlotEA(REDAWeakReferenceManager *manager, REDAWeakReference *reference,
                                         REDASkiplistNode *recordNode, REDATable *table) {
    if (!REDAWeakReferenceManager_growEA(manager)) {
        return false;
    }
    const int32_t index = manager->freeListHead;
    REDAWeakReferenceSlot *slot = REDAWeakReferenceManager_getSlot(manager, index);
    if (slot == nullptr) {
        return false;  // growth always leaves a free slot; a corrupt free list gives none
    }
    // Record and table before the epoch: a reader that sees the new epoch sees them.
    slot->recordNode.store(recordNode);
    slot->table.store(table);
    const uint32_t epoch = slot->epoch.load() + 1;
    slot->epoch.store(epoch);
    REDAWeakReferenceManager_getAdminArea(table, recordNode)->weakReferenceIndex.store(index);
    reference->manager = manager;
    reference->index = index;
    reference->epoch = epoch;
    manager->freeListHead = REDAWeakReferenceSlot_getNextFree(slot, index);
    REDAWeakReferenceSlot_setNextFree(slot, index, -1);
    ++manager->inUse;
    if (manager->inUse > manager->highestInUse) {
        manager->highestInUse = manager->inUse;
    }
    return true;
}

// The reference of the record's current slot, checked against the slot itself: the slot
// is read between two reads of its epoch, so a slot released and taken again meanwhile
// (for another record) is not mistaken for the record's.
bool REDAWeakReferenceManager_readReference(REDAWeakReferenceManager *manager, REDAWeakReference *reference,
                                            REDASkiplistNode *recordNode, REDATable *table) {
    const int32_t index = REDAWeakReferenceManager_getAdminArea(table, recordNode)->weakReferenceIndex.load();
    REDAWeakReferenceSlot *slot = REDAWeakReferenceManager_getSlot(manager, index);
    if (slot == nullptr) {
        return false;
    }
    const uint32_t epoch = slot->epoch.load();
    // A taken slot's epoch is odd: taking and releasing each add one, from 0.
    if ((epoch & 1U) == 0 || slot->recordNode.load() != recordNode || slot->epoch.load() != epoch) {
        return false;
    }
    reference->manager = manager;
    reference->index = index;
    reference->epoch = epoch;
    return true;
}

}  // namespace

REDAWeakReferenceManager *REDAWeakReferenceManager_new(int32_t initialCount, int32_t maximum,
                                                       REDAExclusiveArea *exclusiveArea) {
    REDAWeakReferenceManager *manager = nullptr;
    if (QAVOsapiHeap_allocateStructure(&manager, REDAWeakReferenceManager) == nullptr) {
        return nullptr;
    }
    new (manager) REDAWeakReferenceManager();
    const uint32_t cap = (uint32_t)maximum < (uint32_t)REDA_WEAK_REFERENCE_MAXIMUM_LIMIT
                             ? (uint32_t)maximum
                             : (uint32_t)REDA_WEAK_REFERENCE_MAXIMUM_LIMIT;
    const uint32_t fromMaximum =
        (cap + REDAWeakReferenceManager_BASE_DIVISOR - 1) / REDAWeakReferenceManager_BASE_DIVISOR;
    manager->exclusiveArea = exclusiveArea;
    manager->maximum = (int32_t)cap;
    manager->baseBlockSize = initialCount > (int32_t)fromMaximum ? initialCount : (int32_t)fromMaximum;
    manager->freeListHead = -1;
    manager->freeListTail = -1;
    if (manager->baseBlockSize < 1 || !REDAWeakReferenceManager_growEA(manager)) {
        QAVOsapiHeap_freeStructure(manager);
        return nullptr;
    }
    return manager;
}

void REDAWeakReferenceManager_delete(REDAWeakReferenceManager *manager) {
    if (manager == nullptr) {
        return;
    }
    for (int32_t i = 0; i < manager->blockCount; ++i) {
        QAVOsapiHeap_freeUntouchedBlock(manager->blocks[i].load(), manager->blockMappedLengths[i]);
    }
    QAVOsapiHeap_freeStructure(manager);
}

int REDAWeakReferenceManager_addWeakReferenceTableEA(REDATable *table, REDAWeakReferenceManager *manager,
                                                     REDAWeakReference *reference,
                                                     REDASkiplistNode *recordNode, REDAWorker *worker) {
    const char *const METHOD_NAME = "REDAWeakReferenceManager_addWeakReferenceTableEA";
    *reference = REDA_WEAK_REFERENCE_INVALID;
    if (!REDAWeakReferenceManager_enter(manager, worker, METHOD_NAME)) {
        return 0;
    }
    const bool taken = REDAWeakReferenceManager_takeSlotEA(manager, reference, recordNode, table);
    if (!REDAWeakReferenceManager_leave(manager, worker, METHOD_NAME)) {
        return 0;
    }
    if (!taken) {
        QAVLog_logIf(QAVLog_g_maskReda, REDA_SUBMODULE_TABLE, QAVLog_LEVEL_WARNING, METHOD_NAME,
                     &REDA_WEAK_REFERENCE_OUT_OF_REFERENCES);
        return 0;
    }
    return 1;
}

int REDAWeakReferenceManager_getWeakReference(REDAWeakReferenceManager *manager, void *,
                                              REDAWeakReference *reference, REDASkiplistNode *recordNode,
                                              REDATable *table, REDAWorker *worker) {
    const char *const METHOD_NAME = "REDAWeakReferenceManager_getWeakReference";
    if (REDAWeakReferenceManager_readReference(manager, reference, recordNode, table)) {
        return 1;
    }
    *reference = REDA_WEAK_REFERENCE_INVALID;
    // Under the area, so that two workers asking at once share one slot, and so that a
    // record whose removal has begun gets no slot that nobody would release: the removal
    // releases the slot under this area after marking the record.
    if (!REDAWeakReferenceManager_enter(manager, worker, METHOD_NAME)) {
        return 0;
    }
    REDARecordAdminArea *admin = REDAWeakReferenceManager_getAdminArea(table, recordNode);
    bool ok;
    if (admin->removalEpoch.load() != 0) {
        ok = false;
    } else if (admin->weakReferenceIndex.load() != -1) {
        ok = REDAWeakReferenceManager_readReference(manager, reference, recordNode, table);
    } else {
        ok = REDAWeakReferenceManager_takeSlotEA(manager, reference, recordNode, table);
        if (!ok) {
            QAVLog_logIf(QAVLog_g_maskReda, REDA_SUBMODULE_TABLE, QAVLog_LEVEL_WARNING, METHOD_NAME,
                         &REDA_WEAK_REFERENCE_OUT_OF_REFERENCES);
        }
    }
    if (!REDAWeakReferenceManager_leave(manager, worker, METHOD_NAME)) {
        return 0;
    }
    return ok ? 1 : 0;
}

int REDAWeakReferenceManager_lookupWeakReference(REDAWeakReferenceManager *manager, void *,
                                                 REDAWeakReference *reference, REDASkiplistNode *recordNode,
                                                 REDATable *table, REDAWorker *) {
    if (REDAWeakReferenceManager_readReference(manager, reference, recordNode, table)) {
        return 1;
    }
    *reference = REDA_WEAK_REFERENCE_INVALID;
    return 0;
}

int REDAWeakReferenceManager_removeWeakReferent(REDAWeakReferenceManager *manager, int32_t index,
                                                REDAWorker *worker) {
    const char *const METHOD_NAME = "REDAWeakReferenceManager_removeWeakReferent";
    if (!REDAWeakReferenceManager_enter(manager, worker, METHOD_NAME)) {
        return 0;
    }
    REDAWeakReferenceSlot *slot = REDAWeakReferenceManager_getSlot(manager, index);
    REDASkiplistNode *recordNode = (slot != nullptr) ? slot->recordNode.load() : nullptr;
    if (recordNode != nullptr) {
        REDAWeakReferenceManager_getAdminArea(slot->table.load(), recordNode)->weakReferenceIndex.store(-1);
        // The epoch first: a reader that still sees the record sees the new epoch after it.
        slot->epoch.store(slot->epoch.load() + 1);
        slot->recordNode.store(nullptr);
        slot->table.store(nullptr);
        REDAWeakReferenceSlot_setNextFree(slot, index, -1);
        REDAWeakReferenceManager_appendToFreeListEA(manager, index);
        manager->freeListTail = index;
        --manager->inUse;
    }
    return REDAWeakReferenceManager_leave(manager, worker, METHOD_NAME) ? 1 : 0;
}

int32_t REDAWeakReference_compare(const void *left, const void *right) {
    const REDAWeakReference *l = static_cast<const REDAWeakReference *>(left);
    const REDAWeakReference *r = static_cast<const REDAWeakReference *>(right);
    if (l->index != r->index) {
        return l->index < r->index ? -1 : 1;
    }
    if (l->epoch != r->epoch) {
        return l->epoch < r->epoch ? -1 : 1;
    }
    const uintptr_t lm = reinterpret_cast<uintptr_t>(l->manager);
    const uintptr_t rm = reinterpret_cast<uintptr_t>(r->manager);
    if (lm != rm) {
        return lm < rm ? -1 : 1;
    }
    return 0;
}

void REDAWeakReference_print(const REDAWeakReference *reference, const char *label, int indent) {
    REDAString_printIndent(indent);
    if (label != nullptr) {
        QAVLog_print("%s: ", label);
    }
    QAVLog_print("(%p,%X,%X)\n", (void *)reference->manager, (unsigned)reference->index, reference->epoch);
}

REDAWeakReferenceManagerInfo *REDAWeakReferenceManager_getInfo(const REDAWeakReferenceManager *manager) {
    REDAWeakReferenceManagerInfo *info = nullptr;
    if (QAVOsapiHeap_allocateStructure(&info, REDAWeakReferenceManagerInfo) == nullptr) {
        return nullptr;
    }
    info->manager = manager;
    info->maximum = manager->maximum;
    info->inUse = manager->inUse;
    info->highestInUse = manager->highestInUse;
    info->allocated = manager->allocated;
    return info;
}

void REDAWeakReferenceManager_printInfo(const REDAWeakReferenceManagerInfo *info, int indent, void *) {
    REDAString_printSpaces(indent);
    QAVLog_print("WEAKREFERENCEMANAGERINFO FOR WEAKREFERENCEMANAGER 0x%p\n", (const void *)info->manager);
    REDAString_printSpaces(indent);
    QAVLog_print("  weak references in use: %d\n", info->inUse);
    REDAString_printSpaces(indent);
    QAVLog_print("  higuest use of weak references: %d\n", info->highestInUse);
    REDAString_printSpaces(indent);
    QAVLog_print("  currently allocated weak references: %d\n", info->allocated);
    REDAString_printSpaces(indent);
    QAVLog_print("  maximum number of weak references permitted: %d\n", info->maximum);
}
