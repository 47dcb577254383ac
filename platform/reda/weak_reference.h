#pragma once
// Weak references: a name for a table record that neither holds its key nor keeps it
// alive. The database's one manager hands out slots; a slot's epoch changes when it is
// taken and again when it is released, and a reference is valid exactly while its epoch
// equals its slot's. A removed record's reference is therefore stale at once, although
// the record itself stays in memory until no started cursor can stand on it.
//
// Slots live in at most 16 blocks that grow geometrically; a slot index is
// block × 2^28 + slot in the block. Blocks are never moved or freed before the manager
// is deleted, so a cursor may read a slot without the manager's area: the slot's epoch is
// read before and after its record (a seqlock), and the three slot words are atomic.
//
// Locks: everything that takes or releases a slot runs under the manager's exclusive
// area (the database area).

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/log/log.h"

struct REDAExclusiveArea;
struct REDASkiplistNode;
struct REDATable;
struct REDAWorker;
struct REDAWeakReferenceManager;

// Copied by value. On this platform 16 bytes: the manager is a real pointer, followed by
// the two 32-bit words.
struct REDAWeakReference {
    REDAWeakReferenceManager *manager;  // the issuer; NULL in the invalid reference
    int32_t index;                      // top 4 bits the block, low 28 bits the slot; -1 none
    uint32_t epoch;                     // the slot's epoch when the reference was made
};

// {NULL, -1, 0}
constexpr REDAWeakReference REDA_WEAK_REFERENCE_INVALID = {nullptr, -1, 0};

constexpr int32_t REDA_WEAK_REFERENCE_BLOCK_COUNT_MAX = 16;
constexpr int32_t REDA_WEAK_REFERENCE_MAXIMUM_LIMIT = 0x0FFFFFFF;
constexpr int32_t REDA_WEAK_REFERENCE_SLOT_BITS = 28;
constexpr int32_t REDA_WEAK_REFERENCE_SLOT_MASK = 0x0FFFFFFF;

// One slot of a block (32 bytes here). The first three words are read by cursors without
// the area; nextFree only under it. All-zero bytes are a free slot followed on the free list by
// the next index, so a new block is a free list without a byte written to it.
struct REDAWeakReferenceSlot {
    std::atomic<REDASkiplistNode *> recordNode;  // the record's node, NULL when free
    std::atomic<uint32_t> epoch;                 // odd while taken (blocks start zeroed)
    std::atomic<REDATable *> table;              // the record's table, NULL when free
    // The next index on the free list (-1 at its end) less this slot's index + 1.
    int32_t nextFree;
};

// All fields but blocks are under exclusiveArea.
struct REDAWeakReferenceManager {
    REDAExclusiveArea *exclusiveArea;  // the database area
    int32_t maximum;                   // the most slots in use, at most 0x0FFFFFFF
    int32_t baseBlockSize;
    // Written once per block under the area (release) and read by cursors (acquire).
    std::atomic<REDAWeakReferenceSlot *> blocks[REDA_WEAK_REFERENCE_BLOCK_COUNT_MAX];
    int32_t blockCount;
    int32_t blockSizes[REDA_WEAK_REFERENCE_BLOCK_COUNT_MAX];  // slots; set before blocks[b]
    // What QAVOsapiHeap_freeUntouchedBlock takes with each block.
    std::size_t blockMappedLengths[REDA_WEAK_REFERENCE_BLOCK_COUNT_MAX];
    int32_t freeListHead;
    int32_t freeListTail;
    int32_t inUse;
    int32_t highestInUse;
    int32_t allocated;  // slots that may be in use before the next growth
};

// The manager's own message, table submodule.
extern const QAVLogMessageTemplate REDA_WEAK_REFERENCE_OUT_OF_REFERENCES;  // 0x0204b00d

// maximum is read as unsigned and capped at 0x0FFFFFFF (so -1 means no limit of its own);
// the base block size is the larger of initialCount and maximum / 0x1FFFF rounded up.
// Creates block 0. NULL on failure.
REDAWeakReferenceManager *REDAWeakReferenceManager_new(int32_t initialCount, int32_t maximum,
                                                       REDAExclusiveArea *exclusiveArea);
// Frees every block and the manager; NULL is ignored.
void REDAWeakReferenceManager_delete(REDAWeakReferenceManager *manager);

// Takes a slot for the record (growing the blocks when needed) and writes the reference.
// No slot left: warning "out of references\n", the invalid reference, 0. The name's "TableEA"
// is the callers' requirement; the function itself enters the manager's area.
int REDAWeakReferenceManager_addWeakReferenceTableEA(REDATable *table, REDAWeakReferenceManager *manager,
                                                     REDAWeakReference *reference,
                                                     REDASkiplistNode *recordNode, REDAWorker *worker);
// The record's reference: from its slot when it has one, else a new one (as above). A
// record that has been removed gets no new reference: the invalid reference and 0.
int REDAWeakReferenceManager_getWeakReference(REDAWeakReferenceManager *manager, void *ignored,
                                              REDAWeakReference *reference, REDASkiplistNode *recordNode,
                                              REDATable *table, REDAWorker *worker);
// The record's existing reference (1), else the invalid reference (0). No area needed.
int REDAWeakReferenceManager_lookupWeakReference(REDAWeakReferenceManager *manager, void *ignored,
                                                 REDAWeakReference *reference, REDASkiplistNode *recordNode,
                                                 REDATable *table, REDAWorker *worker);
// Releases slot index: its record's admin area gets -1, the slot's epoch moves on, the slot
// goes to the tail of the free list. 0 when the area cannot be entered or left.
int REDAWeakReferenceManager_removeWeakReferent(REDAWeakReferenceManager *manager, int32_t index,
                                                REDAWorker *worker);

// Index as signed, then epoch as unsigned, then manager address as unsigned: -1, 0 or 1.
// Takes two REDAWeakReference pointers, so it can order a table keyed by weak references.
int32_t REDAWeakReference_compare(const void *left, const void *right);

// indent steps of three blanks, "%s: " with the label when given, "(%p,%X,%X)\n".
void REDAWeakReference_print(const REDAWeakReference *reference, const char *label, int indent);

// Report (see the database reports); freed as one record with QAVOsapiHeap_freeStructure.
struct REDAWeakReferenceManagerInfo {
    const REDAWeakReferenceManager *manager;
    int32_t maximum;
    int32_t inUse;
    int32_t highestInUse;
    int32_t allocated;
};

REDAWeakReferenceManagerInfo *REDAWeakReferenceManager_getInfo(const REDAWeakReferenceManager *manager);
void REDAWeakReferenceManager_printInfo(const REDAWeakReferenceManagerInfo *info, int indent, void *ignored);
