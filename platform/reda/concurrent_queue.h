#pragma once
// A queue of variable-size messages in one block of memory that several processes map:
// many writers, one reader. Writers reserve space (serialised by the caller, e.g. a named
// mutex), copy their message in place and commit it; the reader reads messages in place and
// frees them in any order. The queue takes no lock itself.
//
// The memory layout is a format that unrelated processes read, so it is fixed octet for
// octet below; every 32-bit word is in the byte order of the process that created the queue.
// To survive a process that dies in the middle of an operation, each side saves the state
// words it is about to change and raises a busy flag; the next operation of the same side
// finds the flag raised and restores the saved words first.
//
// The memory is written by other processes that may have crashed or be hostile: every word
// read from it is checked before use, and a word that would lead outside the queue memory
// makes the operation fail with an error log instead.

#include <cstdint>

#include "platform/log/log.h"

// Submodule bit of QAVLog_g_maskReda for the concurrent queue.
constexpr uint32_t REDAConcurrentQueue_SUBMODULE = 0x20;

// Offsets of the queue memory.
constexpr int32_t REDAConcurrentQueue_SIGNATURE_OFFSET = 0;      // 0x43 0x51
constexpr int32_t REDAConcurrentQueue_VERSION_OFFSET = 2;        // major 1, minor 0
constexpr int32_t REDAConcurrentQueue_BYTE_ORDER_OFFSET = 4;     // 0: creator little-endian
constexpr int32_t REDAConcurrentQueue_OFFSETS_OFFSET = 8;        // five offsets, below
constexpr int32_t REDAConcurrentQueue_INTEGER_SIZE_OFFSET = 28;  // 4
constexpr int32_t REDAConcurrentQueue_CONSTANTS_OFFSET = 32;     // D, messageSizeMax, messageCountMax
constexpr int32_t REDAConcurrentQueue_STATE_OFFSET = 56;         // REDAConcurrentQueueState
constexpr int32_t REDAConcurrentQueue_SAVED_STATE_OFFSET = 112;  // the same layout
constexpr int32_t REDAConcurrentQueue_DESCRIPTORS_OFFSET = 168;  // n + 1 descriptors
constexpr int32_t REDAConcurrentQueue_DESCRIPTOR_SIZE = 8;       // {size, process id}
constexpr int32_t REDAConcurrentQueue_DATA_ALIGNMENT = 8;        // message starts

// Data area offset for messageCountMax n: 176 + 8n.
constexpr int64_t REDAConcurrentQueue_getDataOffset(int64_t messageCountMax) {
    return REDAConcurrentQueue_DESCRIPTORS_OFFSET +
           REDAConcurrentQueue_DESCRIPTOR_SIZE * (messageCountMax + 1);
}

// Process-local copy of a state area (fourteen 32-bit words in the queue memory). Flags are
// 0 or 1, positions are offsets into the data area, indexes are descriptor numbers 0 to n.
// The queue memory is never read through this record; it only names the words.
struct REDAConcurrentQueueState {
    uint32_t writerBusy;
    uint32_t readerBusy;
    uint32_t bytesWritten;        // sizes of all messages started, modulo 2^32; writer's
    uint32_t bytesFreed;          // sizes of all messages freed, modulo 2^32; reader's
    uint32_t freePosition;        // data offset of the oldest message not yet freed
    uint32_t readPosition;        // data offset of the next message to read
    uint32_t writePosition;       // data offset for the next message; writer's
    uint32_t freeIndex;           // descriptor of the oldest message not yet freed
    uint32_t readIndex;           // descriptor of the next message to read
    uint32_t writeIndex;          // descriptor for the next message; writer's
    uint32_t reserved;            // saved and restored with the read index
    uint32_t lastFreedIndex;      // descriptor being freed by the last free
    uint32_t lastFreedSize;       // its size before that free
    uint32_t lastFreedProcessId;  // its process id before that free
};

// Process-local handle on a queue memory; filled by create or attach.
struct REDAConcurrentQueue {
    int32_t dataBytes;  // D: data bytes available to messages
    int32_t messageSizeMax;
    int32_t messageCountMax;  // n
    uint8_t *memory;          // the queue memory
    int swapBytes;            // the creator's byte order differs from ours
    uint8_t *state;
    uint8_t *savedState;
    uint8_t *descriptors;
    uint8_t *data;
    int32_t memorySize;  // octets of the queue memory this process may touch
};

// What the reader sees at the head of the queue. "Next" is the descriptor at the read
// index; "held" the descriptor at the free index when it differs from the read index (a
// message read and not yet freed).
struct REDAConcurrentQueueSnapshot {
    uint32_t bytesWritten;
    uint32_t bytesFreed;
    int nextCommitted;
    int nextInProgress;
    int32_t nextSize;       // magnitude
    int32_t nextIndex;      // -1 when the queue is empty
    int32_t nextProcessId;  // writer's while in progress, reader's once read
    int held;
    int32_t heldSize;
    int32_t heldIndex;  // -1 when none
    int32_t heldProcessId;
};

// Octets a queue needs: (15n + s + 190) truncated to a multiple of 8, plus the data bytes
// padded up to a multiple of 8. -1 for negative arguments or a size beyond 32 bits.
int32_t REDAConcurrentQueue_getMemorySize(int32_t messageSizeMax, int32_t messageCountMax, int32_t dataBytes);

// Lays a new queue out in memAddress (memAddressNumBytes octets, the whole block that is
// to hold it) and attaches q to it. Each failed precondition logs "!precondition: %s\n",
// calls QAVLog_onPreconditionFailure and returns 0.
int REDAConcurrentQueue_create(REDAConcurrentQueue *q, int32_t messageCountMax, int32_t messageSizeMax,
                               void *memAddress, int32_t memAddressNumBytes);

// Attaches q to a queue that another process laid out in memAddress, of which this process
// maps memAddressNumBytes octets. 1 when the memory holds a usable queue that fits in them.
int REDAConcurrentQueue_attach(REDAConcurrentQueue *q, void *memAddress, int32_t memAddressNumBytes);

// Reserves a descriptor and size data octets for writer processId; the caller copies the
// message to *data and commits it with REDAConcurrentQueue_finishWrite. 0 when the queue is
// full, when size is not within 1..messageSizeMax, or when the state is corrupt.
// Requires: writers serialised by the caller.
int REDAConcurrentQueue_startWrite(REDAConcurrentQueue *q, int32_t *index, void **data, int32_t size,
                                   int32_t processId);

// Commits the message reserved at index: the descriptor becomes {size, 0}. 0 when the
// descriptor no longer holds that reservation (the reader discarded it after the writer
// stalled, and it may have been reserved again).
int REDAConcurrentQueue_finishWrite(REDAConcurrentQueue *q, int32_t index, int32_t size);

// Commits, on behalf of a writer that died or stalled, the in-progress message at index,
// which must be the next message to read: its descriptor {-size, writer} becomes {size, 0}
// (in the queue's byte order) so that the reader can read and free it. 1 as well when the
// writer committed it meanwhile; 0 when index is not the next message or the state is
// corrupt. Reader side only.
int REDAConcurrentQueue_commitAbandonedWrite(REDAConcurrentQueue *q, int32_t index);

// Reads the next committed message in place for reader processId: returns its size with its
// index and a pointer into the data area, valid until REDAConcurrentQueue_finishRead(index).
// 0 when the queue is empty or the next message is still being written; -1 (with an error
// log) when the state is corrupt.
int32_t REDAConcurrentQueue_startRead(REDAConcurrentQueue *q, int32_t *index, void **data, int32_t processId);

// Frees a message obtained from REDAConcurrentQueue_startRead; messages may be freed in any
// order, space comes back up to the oldest message still held.
int REDAConcurrentQueue_finishRead(REDAConcurrentQueue *q, int32_t index);

// Fills snapshot with the head of the queue. 0 when the state is corrupt.
int REDAConcurrentQueue_getState(REDAConcurrentQueue *q, REDAConcurrentQueueSnapshot *snapshot);

// 1 when later shows the next message in progress with the same next index and the same
// bytes freed as earlier: no progress between the two snapshots.
int REDAConcurrentQueue_isStuck(REDAConcurrentQueue *q, const REDAConcurrentQueueSnapshot *earlier,
                                const REDAConcurrentQueueSnapshot *later);

// 1 when the queue holds nothing (no message held, committed or in progress) and its state
// words agree as they do once every message was freed: the free, read and write positions one,
// the bytes written and freed equal. Otherwise 0: the positions of a queue left so by another
// process send every message written to one place and read it from another, and its counters
// would leave it full or make it overflow. A side that died in the middle of an operation is
// rolled back first. Requires: writers serialised by the caller.
int REDAConcurrentQueue_isEmptyAndConsistent(REDAConcurrentQueue *q);

// Frees every held message and reads and frees every committed one, for reader processId.
// Stops at a message in progress. 0 when the state is corrupt.
int REDAConcurrentQueue_discardAll(REDAConcurrentQueue *q, int32_t processId);

// 1 for the signature octets 0x43 0x51 with major version 1; otherwise logs why under
// methodName. Requires: memAddress holds at least 4 octets.
int REDAConcurrentQueue_checkSignature(const void *memAddress, const char *methodName);
