// The queue memory is shared with other processes, possibly crashed or hostile, so nothing
// read from it is trusted: D, messageSizeMax and messageCountMax are read once at attach and
// checked against the layout and the memory size; every index read later is checked against
// n, every descriptor size against messageSizeMax, and every data address is derived from
// the placement rule (a message that would reach messageSizeMax + D starts at 0), which keeps
// it inside the data area for any position word. Loops walk at most n + 1 descriptors.
//
// Every word is accessed atomically (acquire loads, release stores): the writer publishes a
// descriptor before the write index that makes it visible, and commits a message by storing
// its positive size after the copy; the reader gives space back by storing bytes freed and
// the free index after it is done with the octets.
//
// Roll-back: each side saves the words it is about to change and raises its busy flag; an
// operation that finds its side's flag raised puts the saved words back first. The reader
// saves all of its fields in both of its changing operations, so that a roll-back always
// returns to the state at the start of the interrupted operation. A writer that died after
// publishing its write index has completed its reservation: the reader may already have
// resolved that message, so the next writer keeps it (the reader resolves it as abandoned)
// instead of taking the index back.
#include "platform/reda/concurrent_queue.h"

#include <bit>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "platform/log/common_messages.h"

// Processes built separately share this layout, so a changed field order or size must fail to
// compile here instead of making one process misread the words of another.
static_assert(sizeof(REDAConcurrentQueueState) == 56, "state area is fourteen words");
static_assert(offsetof(REDAConcurrentQueueState, writeIndex) == 36);
static_assert(offsetof(REDAConcurrentQueueState, lastFreedProcessId) == 52);
static_assert(REDAConcurrentQueue_CONSTANTS_OFFSET == 32);
static_assert(REDAConcurrentQueue_STATE_OFFSET == REDAConcurrentQueue_CONSTANTS_OFFSET + 24);
static_assert(REDAConcurrentQueue_STATE_OFFSET == 56);
static_assert(REDAConcurrentQueue_SAVED_STATE_OFFSET ==
              REDAConcurrentQueue_STATE_OFFSET + (int32_t)sizeof(REDAConcurrentQueueState));
static_assert(REDAConcurrentQueue_SAVED_STATE_OFFSET == 112);
static_assert(REDAConcurrentQueue_DESCRIPTORS_OFFSET ==
              REDAConcurrentQueue_SAVED_STATE_OFFSET + (int32_t)sizeof(REDAConcurrentQueueState));
static_assert(REDAConcurrentQueue_DESCRIPTORS_OFFSET == 168);
// There is one descriptor more than there are messages, each of 8 octets: for 0 messages the data
// starts at 168 + 8 = 176, for 32 messages at 168 + 33 * 8 = 432.
static_assert(REDAConcurrentQueue_getDataOffset(0) == 176 &&
              REDAConcurrentQueue_getDataOffset(32) == 176 + 8 * 32);

namespace {

const QAVLogMessageTemplate REDA_CONCURRENT_QUEUE_INTEGER_SIZE_dd = {
    0x02045000,
    "attach. Incompatible integer represetation. Queue uses %d bytes attaching program uses %d bytes\n"};
const QAVLogMessageTemplate REDA_CONCURRENT_QUEUE_CORRUPT_s = {0x02045001, "!corrupt queue: %s\n"};

const char *const REDAConcurrentQueue_CREATE_METHOD = "REDAConcurrentQueue_create";
const char *const REDAConcurrentQueue_ATTACH_METHOD = "REDAConcurrentQueue_attach";
const char *const REDAConcurrentQueue_START_WRITE_METHOD = "REDAConcurrentQueue_startWrite";
const char *const REDAConcurrentQueue_FINISH_WRITE_METHOD = "REDAConcurrentQueue_finishWrite";
const char *const REDAConcurrentQueue_COMMIT_ABANDONED_METHOD = "REDAConcurrentQueue_commitAbandonedWrite";
const char *const REDAConcurrentQueue_START_READ_METHOD = "REDAConcurrentQueue_startRead";
const char *const REDAConcurrentQueue_FINISH_READ_METHOD = "REDAConcurrentQueue_finishRead";
const char *const REDAConcurrentQueue_GET_STATE_METHOD = "REDAConcurrentQueue_getState";
const char *const REDAConcurrentQueue_DISCARD_ALL_METHOD = "REDAConcurrentQueue_discardAll";

constexpr int32_t REDAConcurrentQueue_INTEGER_SIZE = 4;
constexpr uint8_t REDAConcurrentQueue_SIGNATURE_0 = 0x43;
constexpr uint8_t REDAConcurrentQueue_SIGNATURE_1 = 0x51;
// Takes the place of the first signature octet in an unlinked queue while the second stays the
// same, so attach can tell such a queue from memory that holds no queue.
constexpr uint8_t REDAConcurrentQueue_UNLINKED_SIGNATURE_0 = 0x44;
// Attach refuses any other major version; a different minor version does not stop it.
constexpr uint8_t REDAConcurrentQueue_MAJOR_VERSION = 1;
constexpr uint8_t REDAConcurrentQueue_MINOR_VERSION = 0;
// Worst padding after one message.
constexpr int64_t REDAConcurrentQueue_PADDING_MAX = REDAConcurrentQueue_DATA_ALIGNMENT - 1;

#define REDAConcurrentQueue_logError(methodName, ...)                                              \
    QAVLog_logIf(QAVLog_g_maskReda, REDAConcurrentQueue_SUBMODULE, QAVLog_LEVEL_ERROR, methodName, \
                 __VA_ARGS__)

// Logs the failed condition and calls the hook; returns 0 so that checks read as one line each.
int REDAConcurrentQueue_preconditionFailed(const char *methodName, const char *condition) {
    REDAConcurrentQueue_logError(methodName, &QAVLOG_PRECONDITION_FAILURE_s, condition);
    QAVLog_onPreconditionFailure();
    return 0;
}

// Unlike a failed precondition this does not call the hook: the bad value came from the queue
// memory, not from the caller's arguments. It returns 0 so that a caller can log and fail in one
// statement.
int REDAConcurrentQueue_corrupt(const char *methodName, const char *what) {
    REDAConcurrentQueue_logError(methodName, &REDA_CONCURRENT_QUEUE_CORRUPT_s, what);
    return 0;
}

// Everything but the message octets. Even after rounding down to 8 it covers the 176 + 8n octets
// before the data, one messageSizeMax, and 7 octets for each of the n + 1 descriptors. With n = 32
// and messages of 1000: 480 + 1000 + 190 = 1670, rounded down to 1664, of which 432 lie before the
// data. The 64-bit arithmetic keeps large 32-bit maxima from overflowing.
int64_t REDAConcurrentQueue_getOverhead(int64_t messageSizeMax, int64_t messageCountMax) {
    return (15 * messageCountMax + messageSizeMax + 190) & ~(int64_t)7;
}

// Rounds up with a mask, which needs an alignment that is a power of two. A size that is already
// aligned stays as it is.
int64_t REDAConcurrentQueue_padded(int64_t size) {
    return (size + REDAConcurrentQueue_DATA_ALIGNMENT - 1) &
           ~(int64_t)(REDAConcurrentQueue_DATA_ALIGNMENT - 1);
}

// Swapping twice gives the value back, so loads and stores can share this one conversion.
uint32_t REDAConcurrentQueue_toQueueOrder(const REDAConcurrentQueue *q, uint32_t value) {
    return q->swapBytes ? __builtin_bswap32(value) : value;
}

// Words of the queue memory, 4-aligned because the memory is.
uint32_t REDAConcurrentQueue_load(const REDAConcurrentQueue *q, const uint8_t *address) {
    const uint32_t value = __atomic_load_n(reinterpret_cast<const uint32_t *>(address), __ATOMIC_ACQUIRE);
    return REDAConcurrentQueue_toQueueOrder(q, value);
}

void REDAConcurrentQueue_store(const REDAConcurrentQueue *q, uint8_t *address, uint32_t value) {
    __atomic_store_n(reinterpret_cast<uint32_t *>(address), REDAConcurrentQueue_toQueueOrder(q, value),
                     __ATOMIC_RELEASE);
}

// Field offsets of a state area.
constexpr size_t WRITER_BUSY = offsetof(REDAConcurrentQueueState, writerBusy);
constexpr size_t READER_BUSY = offsetof(REDAConcurrentQueueState, readerBusy);
constexpr size_t BYTES_WRITTEN = offsetof(REDAConcurrentQueueState, bytesWritten);
constexpr size_t BYTES_FREED = offsetof(REDAConcurrentQueueState, bytesFreed);
constexpr size_t FREE_POSITION = offsetof(REDAConcurrentQueueState, freePosition);
constexpr size_t READ_POSITION = offsetof(REDAConcurrentQueueState, readPosition);
constexpr size_t WRITE_POSITION = offsetof(REDAConcurrentQueueState, writePosition);
constexpr size_t FREE_INDEX = offsetof(REDAConcurrentQueueState, freeIndex);
constexpr size_t READ_INDEX = offsetof(REDAConcurrentQueueState, readIndex);
constexpr size_t WRITE_INDEX = offsetof(REDAConcurrentQueueState, writeIndex);
constexpr size_t RESERVED = offsetof(REDAConcurrentQueueState, reserved);
constexpr size_t LAST_FREED_INDEX = offsetof(REDAConcurrentQueueState, lastFreedIndex);
constexpr size_t LAST_FREED_SIZE = offsetof(REDAConcurrentQueueState, lastFreedSize);
constexpr size_t LAST_FREED_PROCESS_ID = offsetof(REDAConcurrentQueueState, lastFreedProcessId);

// The reader's fields, all saved by each changing read-side operation and all restored.
constexpr size_t REDAConcurrentQueue_READER_FIELDS[] = {READ_POSITION, READ_INDEX, RESERVED,
                                                        FREE_POSITION, FREE_INDEX, BYTES_FREED};
// finishRead alone writes these, and only into the saved area. The live copies change only in a
// roll-back, which copies the record of the latest free over them, also when the interrupted
// operation was a startRead.
constexpr size_t REDAConcurrentQueue_LAST_FREED_FIELDS[] = {LAST_FREED_INDEX, LAST_FREED_SIZE,
                                                            LAST_FREED_PROCESS_ID};

// field is an octet offset inside the state area. The saved area has the same layout, so the same
// offset finds a word and its saved copy.
uint32_t REDAConcurrentQueue_loadStateWord(const REDAConcurrentQueue *q, size_t field) {
    return REDAConcurrentQueue_load(q, q->state + field);
}

void REDAConcurrentQueue_storeStateWord(const REDAConcurrentQueue *q, size_t field, uint32_t value) {
    REDAConcurrentQueue_store(q, q->state + field, value);
}

uint32_t REDAConcurrentQueue_loadSavedWord(const REDAConcurrentQueue *q, size_t field) {
    return REDAConcurrentQueue_load(q, q->savedState + field);
}

void REDAConcurrentQueue_storeSavedWord(const REDAConcurrentQueue *q, size_t field, uint32_t value) {
    REDAConcurrentQueue_store(q, q->savedState + field, value);
}

// Must run before the side's busy flag is raised: once the flag is up, a roll-back copies whatever
// the saved word holds into the live state.
void REDAConcurrentQueue_saveField(const REDAConcurrentQueue *q, size_t field) {
    REDAConcurrentQueue_storeSavedWord(q, field, REDAConcurrentQueue_loadStateWord(q, field));
}

void REDAConcurrentQueue_restoreField(const REDAConcurrentQueue *q, size_t field) {
    REDAConcurrentQueue_storeStateWord(q, field, REDAConcurrentQueue_loadSavedWord(q, field));
}

// A descriptor is the signed size followed, 4 octets on, by a process id. The index is not checked
// here, so callers must pass one in 0..messageCountMax, as getIndex, next and the range checks of
// the finish calls ensure.
uint8_t *REDAConcurrentQueue_getDescriptor(const REDAConcurrentQueue *q, int32_t index) {
    return q->descriptors + (size_t)index * REDAConcurrentQueue_DESCRIPTOR_SIZE;
}

// The sign has to be read together with the place in the ring. From the read index up to the write
// index, negative means reserved and positive means committed. From the free index up to the read
// index, positive means still held by the reader and negative means done with and waiting for its
// space to be given back.
int32_t REDAConcurrentQueue_getDescriptorSize(const REDAConcurrentQueue *q, int32_t index) {
    return (int32_t)REDAConcurrentQueue_load(q, REDAConcurrentQueue_getDescriptor(q, index));
}

int32_t REDAConcurrentQueue_getDescriptorProcessId(const REDAConcurrentQueue *q, int32_t index) {
    return (int32_t)REDAConcurrentQueue_load(q, REDAConcurrentQueue_getDescriptor(q, index) + 4);
}

void REDAConcurrentQueue_setDescriptorSize(const REDAConcurrentQueue *q, int32_t index, int32_t size) {
    REDAConcurrentQueue_store(q, REDAConcurrentQueue_getDescriptor(q, index), (uint32_t)size);
}

void REDAConcurrentQueue_setDescriptorProcessId(const REDAConcurrentQueue *q, int32_t index,
                                                int32_t processId) {
    REDAConcurrentQueue_store(q, REDAConcurrentQueue_getDescriptor(q, index) + 4, (uint32_t)processId);
}

// The ring has messageCountMax + 1 descriptors, so messageCountMax itself is a valid number and
// the one after it is 0.
int32_t REDAConcurrentQueue_next(const REDAConcurrentQueue *q, int32_t index) {
    return index == q->messageCountMax ? 0 : index + 1;
}

// Descriptors from 'from' up to (not including) 'to', going round.
int32_t REDAConcurrentQueue_distance(const REDAConcurrentQueue *q, int32_t from, int32_t to) {
    // Adding slots keeps the dividend from going negative. With 33 slots, from 30 to 2 is (2 - 30
    // + 33) % 33 = 5: descriptors 30, 31, 32, 0 and 1.
    const int32_t slots = q->messageCountMax + 1;
    return (to - from + slots) % slots;
}

// Reads an index word of the state area; 0 (with a log) when it is not a descriptor number.
int REDAConcurrentQueue_getIndex(const REDAConcurrentQueue *q, size_t field, int32_t *index,
                                 const char *methodName) {
    // Kept unsigned for the comparison, so a word that would read as negative is refused by the
    // same test as one that is too large.
    const uint32_t value = REDAConcurrentQueue_loadStateWord(q, field);
    if (value > (uint32_t)q->messageCountMax) {
        return REDAConcurrentQueue_corrupt(methodName, "index out of range");
    }
    *index = (int32_t)value;
    return 1;
}

// A message's size from a descriptor holding {size} or {-size}: 1..messageSizeMax, else 0.
int32_t REDAConcurrentQueue_checkedMagnitude(const REDAConcurrentQueue *q, int32_t descriptorSize) {
    // Widened before the negation, because the negative of INT32_MIN does not fit in 32 bits.
    const int64_t magnitude = descriptorSize < 0 ? -(int64_t)descriptorSize : descriptorSize;
    return (magnitude >= 1 && magnitude <= q->messageSizeMax) ? (int32_t)magnitude : 0;
}

// The data offset of a message of size octets whose predecessor ended at position: a message
// that would reach messageSizeMax + D starts at 0. With 1 <= size <= messageSizeMax the
// message lies inside the data area, which holds at least messageSizeMax + D octets, whatever
// position holds.
uint32_t REDAConcurrentQueue_place(const REDAConcurrentQueue *q, uint32_t position, int32_t size) {
    // No offset is stored with a message, so the write, read and free positions agree only because
    // each goes through this rule with the same sizes in the same order. With messageSizeMax 1000
    // and D 4000 the limit is 5000: at position 4200 a message of 792 stays there, while one of
    // 800 reaches 5000 and starts at 0.
    const int64_t limit = (int64_t)q->messageSizeMax + q->dataBytes;
    return (int64_t)position + size >= limit ? 0 : position;
}

// The offset after a message placed at position: padded to the alignment of message starts.
uint32_t REDAConcurrentQueue_advance(uint32_t position, int32_t size) {
    // position must already be the placed one. With an alignment of 8, a message of 13 octets at
    // 16 ends at 29 and the next position is 32.
    return (uint32_t)REDAConcurrentQueue_padded((int64_t)position + size);
}

// Padding after the messages from the free index up to the write index. A free index read
// while the reader moves it is at worst older, which only counts more. A size that no writer
// wrote counts the worst padding.
int64_t REDAConcurrentQueue_getUnfreedPadding(const REDAConcurrentQueue *q, int32_t freeIndex,
                                              int32_t writeIndex) {
    // The walk ends because both indexes were checked against messageCountMax and next visits
    // every descriptor number before it repeats one. Sizes are taken by magnitude, so reserved,
    // committed and finished messages count alike.
    int64_t padding = 0;
    for (int32_t index = freeIndex; index != writeIndex; index = REDAConcurrentQueue_next(q, index)) {
        const int32_t size =
            REDAConcurrentQueue_checkedMagnitude(q, REDAConcurrentQueue_getDescriptorSize(q, index));
        padding += size == 0 ? REDAConcurrentQueue_PADDING_MAX : REDAConcurrentQueue_padded(size) - size;
    }
    return padding;
}

// A raised flag is taken as the trace of a writer that stopped half way, so write-side calls must
// not overlap: a second one would undo the first while it still runs. The descriptor needs no
// undoing, because without the moved write index it lies outside the visible messages and the next
// reservation overwrites it.
void REDAConcurrentQueue_rollBackWriter(const REDAConcurrentQueue *q) {
    if (REDAConcurrentQueue_loadStateWord(q, WRITER_BUSY) == 0) {
        return;
    }
    // Once the write index moved, the reservation is complete and visible to the reader,
    // which may have resolved it already: keep it.
    if (REDAConcurrentQueue_loadStateWord(q, WRITE_INDEX) ==
        REDAConcurrentQueue_loadSavedWord(q, WRITE_INDEX)) {
        REDAConcurrentQueue_restoreField(q, BYTES_WRITTEN);
        REDAConcurrentQueue_restoreField(q, WRITE_POSITION);
    }
    // The flag falls last. If this process stops during the roll-back, the flag is still up and
    // the next call repeats the same copies, which gives the same result.
    REDAConcurrentQueue_storeStateWord(q, WRITER_BUSY, 0);
}

// The read-side calls reach this through getReaderIndexes, even those that only want to look, so
// they must not overlap: one would take another's raised flag for an interrupted operation and put
// its words back. As for the writer, the flag falls last so that a roll-back cut short can be
// repeated.
void REDAConcurrentQueue_rollBackReader(const REDAConcurrentQueue *q) {
    if (REDAConcurrentQueue_loadStateWord(q, READER_BUSY) == 0) {
        return;
    }
    for (size_t field : REDAConcurrentQueue_READER_FIELDS) {
        REDAConcurrentQueue_restoreField(q, field);
    }
    for (size_t field : REDAConcurrentQueue_LAST_FREED_FIELDS) {
        REDAConcurrentQueue_restoreField(q, field);
    }
    REDAConcurrentQueue_storeStateWord(q, READER_BUSY, 0);
}

void REDAConcurrentQueue_saveReader(const REDAConcurrentQueue *q) {
    for (size_t field : REDAConcurrentQueue_READER_FIELDS) {
        REDAConcurrentQueue_saveField(q, field);
    }
}

// The read and write indexes after the reader's roll-back; 0 (logged) when corrupt.
int REDAConcurrentQueue_getReaderIndexes(const REDAConcurrentQueue *q, int32_t *freeIndex, int32_t *readIndex,
                                         int32_t *writeIndex, const char *methodName) {
    // The roll-back has to come before the loads, or the indexes could be those of a half-finished
    // operation. Of the three, the write index belongs to the other side and may move on right
    // after it is read; an old value only hides newer messages.
    REDAConcurrentQueue_rollBackReader(q);
    return REDAConcurrentQueue_getIndex(q, FREE_INDEX, freeIndex, methodName) &&
           REDAConcurrentQueue_getIndex(q, READ_INDEX, readIndex, methodName) &&
           REDAConcurrentQueue_getIndex(q, WRITE_INDEX, writeIndex, methodName);
}

bool REDAConcurrentQueue_isNativeBigEndian() {
    return std::endian::native == std::endian::big;
}

}  // namespace

// The counterpart of the subtraction in create. For messages of 1000, a count of 32 and 4000 data
// octets, with an alignment of 8, this gives 1664 + 4000 = 5664, from which create gets its 4000
// back. Returns -1 for a negative argument or a total above INT32_MAX. Maxima of 0 get a size
// here, although create refuses them.
int32_t REDAConcurrentQueue_getMemorySize(int32_t messageSizeMax, int32_t messageCountMax,
                                          int32_t dataBytes) {
    if (messageSizeMax < 0 || messageCountMax < 0 || dataBytes < 0) {
        return -1;
    }
    const int64_t size = REDAConcurrentQueue_getOverhead(messageSizeMax, messageCountMax) +
                         REDAConcurrentQueue_padded(dataBytes);
    return size > INT32_MAX ? -1 : (int32_t)size;
}

// Checks the arguments, clears the header, writes the constants and then attaches to the result.
// What the memory held before is lost, so no other process may be using it until this returns.
int REDAConcurrentQueue_create(REDAConcurrentQueue *q, int32_t messageCountMax, int32_t messageSizeMax,
                               void *memAddress, int32_t memAddressNumBytes) {
    const char *const METHOD_NAME = REDAConcurrentQueue_CREATE_METHOD;
    if (q == NULL) {
        return REDAConcurrentQueue_preconditionFailed(METHOD_NAME, "q == ((void *)0)");
    }
    if (memAddress == NULL) {
        return REDAConcurrentQueue_preconditionFailed(METHOD_NAME, "memAddress == ((void *)0)");
    }
    if (messageSizeMax <= 0) {
        return REDAConcurrentQueue_preconditionFailed(METHOD_NAME, "messageSizeMax <= 0");
    }
    if (messageCountMax <= 0) {
        return REDAConcurrentQueue_preconditionFailed(METHOD_NAME, "messageCountMax <= 0");
    }
    const int64_t overhead = REDAConcurrentQueue_getOverhead(messageSizeMax, messageCountMax);
    // Memory of exactly the overhead passes and gives a data size of 0, a queue in which
    // startWrite finds no room for any message.
    if (memAddressNumBytes < overhead) {
        return REDAConcurrentQueue_preconditionFailed(METHOD_NAME,
                                                      "memAddressNumBytes < concurrentQueueOverhead");
    }
    // The words are read and written with 32-bit atomic operations, which need this alignment.
    if (((uintptr_t)memAddress % REDAConcurrentQueue_INTEGER_SIZE) != 0) {
        return REDAConcurrentQueue_preconditionFailed(METHOD_NAME, "memAddress not aligned to 4");
    }

    uint8_t *memory = static_cast<uint8_t *>(memAddress);
    // All-zero state words are an empty queue: equal indexes, positions and counters, and neither
    // side busy. The descriptors are not cleared, since the walks between the indexes reach only
    // those that a reservation has filled.
    memset(memory, 0, REDAConcurrentQueue_DESCRIPTORS_OFFSET);
    // Written in our own order; the flag tells attaching processes which one that is.
    REDAConcurrentQueue creator = {};
    memory[0] = REDAConcurrentQueue_SIGNATURE_0;
    memory[1] = REDAConcurrentQueue_SIGNATURE_1;
    memory[2] = REDAConcurrentQueue_MAJOR_VERSION;
    memory[3] = REDAConcurrentQueue_MINOR_VERSION;
    // Stored one after another, so their order is the layout itself: the byte order flag, the five
    // area offsets, the integer size, then data size, message size and message count as the
    // constants that attach reads. A word added or moved here must be matched there.
    const uint32_t words[] = {
        REDAConcurrentQueue_isNativeBigEndian() ? 1u : 0u,
        (uint32_t)REDAConcurrentQueue_CONSTANTS_OFFSET,
        (uint32_t)REDAConcurrentQueue_STATE_OFFSET,
        (uint32_t)REDAConcurrentQueue_SAVED_STATE_OFFSET,
        (uint32_t)REDAConcurrentQueue_DESCRIPTORS_OFFSET,
        (uint32_t)REDAConcurrentQueue_getDataOffset(messageCountMax),
        (uint32_t)REDAConcurrentQueue_INTEGER_SIZE,
        (uint32_t)(memAddressNumBytes - overhead),
        (uint32_t)messageSizeMax,
        (uint32_t)messageCountMax,
    };
    uint8_t *word = memory + REDAConcurrentQueue_BYTE_ORDER_OFFSET;
    for (uint32_t value : words) {
        REDAConcurrentQueue_store(&creator, word, value);
        word += sizeof(uint32_t);
    }
    // Going through attach puts the new queue under the same checks another process will apply,
    // and fills *q only when they pass.
    return REDAConcurrentQueue_attach(q, memAddress, memAddressNumBytes);
}

// Compares single octets, so it works before the byte order of the queue is known. It reads the
// first three octets without a size check; the caller makes sure that they exist. An unlinked
// queue is tested for first, since the general signature test would refuse it with a less exact
// message.
int REDAConcurrentQueue_checkSignature(const void *memAddress, const char *methodName) {
    const uint8_t *memory = static_cast<const uint8_t *>(memAddress);
    if (memory[0] == REDAConcurrentQueue_UNLINKED_SIGNATURE_0 &&
        memory[1] == REDAConcurrentQueue_SIGNATURE_1) {
        REDAConcurrentQueue_logError(methodName, &QAVLOG_ANY_FAILURE_s, "attach. Queue has been unlinked.\n");
        return 0;
    }
    if (memory[0] != REDAConcurrentQueue_SIGNATURE_0 || memory[1] != REDAConcurrentQueue_SIGNATURE_1) {
        REDAConcurrentQueue_logError(methodName, &QAVLOG_ANY_FAILURE_s,
                                     "attach. Invalid signature detected.\n");
        return 0;
    }
    if (memory[2] != REDAConcurrentQueue_MAJOR_VERSION) {
        // The text is formatted here because the template takes one ready string, and only when
        // the error level is enabled, to spare the work otherwise.
        if (QAVLog_isEnabled(QAVLog_g_maskReda, REDAConcurrentQueue_SUBMODULE, QAVLog_LEVEL_ERROR)) {
            char text[96];
            snprintf(text, sizeof(text), "attach. Incompatible major version. Expected %d, found %d.\n",
                     REDAConcurrentQueue_MAJOR_VERSION, memory[2]);
            QAVLog_printMessage(methodName, &QAVLOG_ANY_FAILURE_s, text);
        }
        return 0;
    }
    return 1;
}

// Reads and checks the header into a local object and copies it to *q at the very end, so a failed
// attach leaves *q untouched. Later calls take the sizes and area addresses from that private
// copy, so a change to the shared constants after attach has no effect on them.
int REDAConcurrentQueue_attach(REDAConcurrentQueue *q, void *memAddress, int32_t memAddressNumBytes) {
    const char *const METHOD_NAME = REDAConcurrentQueue_ATTACH_METHOD;
    if (q == NULL) {
        return REDAConcurrentQueue_preconditionFailed(METHOD_NAME, "q == ((void *)0)");
    }
    if (memAddress == NULL) {
        return REDAConcurrentQueue_preconditionFailed(METHOD_NAME, "memAddress == ((void *)0)");
    }
    if (((uintptr_t)memAddress % REDAConcurrentQueue_INTEGER_SIZE) != 0) {
        return REDAConcurrentQueue_preconditionFailed(METHOD_NAME, "memAddress not aligned to 4");
    }
    // The loads below stay within the header and the two state areas, so this one test covers them
    // all. The descriptors and the data are checked further down, once their sizes are known.
    if (memAddressNumBytes < REDAConcurrentQueue_DESCRIPTORS_OFFSET) {
        return REDAConcurrentQueue_corrupt(METHOD_NAME, "memory smaller than a queue header");
    }
    if (!REDAConcurrentQueue_checkSignature(memAddress, METHOD_NAME)) {
        return 0;
    }

    uint8_t *memory = static_cast<uint8_t *>(memAddress);
    REDAConcurrentQueue attached = {};
    // Loaded without the swapping helper, which depends on the answer. A little-endian process
    // that finds a word other than 0 computes true != false and swaps; one that finds 0 does not.
    // On a big-endian process it is the other way round.
    const uint32_t byteOrderFlag = __atomic_load_n(
        reinterpret_cast<const uint32_t *>(memory + REDAConcurrentQueue_BYTE_ORDER_OFFSET), __ATOMIC_ACQUIRE);
    // The flag is 0 for a little-endian creator whichever order it is read in.
    attached.swapBytes = (byteOrderFlag != 0) != REDAConcurrentQueue_isNativeBigEndian();

    const int32_t integerSize =
        (int32_t)REDAConcurrentQueue_load(&attached, memory + REDAConcurrentQueue_INTEGER_SIZE_OFFSET);
    if (integerSize != REDAConcurrentQueue_INTEGER_SIZE) {
        REDAConcurrentQueue_logError(METHOD_NAME, &REDA_CONCURRENT_QUEUE_INTEGER_SIZE_dd, integerSize,
                                     REDAConcurrentQueue_INTEGER_SIZE);
        return 0;
    }

    const uint8_t *constants = memory + REDAConcurrentQueue_CONSTANTS_OFFSET;
    const int32_t dataBytes = (int32_t)REDAConcurrentQueue_load(&attached, constants);
    const int32_t messageSizeMax = (int32_t)REDAConcurrentQueue_load(&attached, constants + 4);
    const int32_t messageCountMax = (int32_t)REDAConcurrentQueue_load(&attached, constants + 8);
    // Words above INT32_MAX have become negative through the casts and are refused here too, so
    // the size arithmetic below starts from non-negative values.
    if (dataBytes < 0 || messageSizeMax <= 0 || messageCountMax <= 0) {
        return REDAConcurrentQueue_corrupt(METHOD_NAME, "queue constants out of range");
    }

    // The stored offsets are only compared and never used as addresses: the area pointers are
    // computed from the layout constants and the checked message count, so a wrong offset word
    // cannot lead an access elsewhere.
    const int64_t expectedOffsets[] = {REDAConcurrentQueue_CONSTANTS_OFFSET, REDAConcurrentQueue_STATE_OFFSET,
                                       REDAConcurrentQueue_SAVED_STATE_OFFSET,
                                       REDAConcurrentQueue_DESCRIPTORS_OFFSET,
                                       REDAConcurrentQueue_getDataOffset(messageCountMax)};
    const uint8_t *offsetWord = memory + REDAConcurrentQueue_OFFSETS_OFFSET;
    for (int64_t expected : expectedOffsets) {
        if ((int64_t)REDAConcurrentQueue_load(&attached, offsetWord) != expected) {
            return REDAConcurrentQueue_corrupt(METHOD_NAME, "area offsets differ from the layout");
        }
        offsetWord += sizeof(uint32_t);
    }
    // Summed in 64 bits, since three large 32-bit constants could pass the 32-bit range. Memory
    // larger than the queue needs is accepted.
    if (REDAConcurrentQueue_getOverhead(messageSizeMax, messageCountMax) + dataBytes > memAddressNumBytes) {
        return REDAConcurrentQueue_corrupt(METHOD_NAME, "queue larger than its memory");
    }

    attached.dataBytes = dataBytes;
    attached.messageSizeMax = messageSizeMax;
    attached.messageCountMax = messageCountMax;
    attached.memory = memory;
    attached.state = memory + REDAConcurrentQueue_STATE_OFFSET;
    attached.savedState = memory + REDAConcurrentQueue_SAVED_STATE_OFFSET;
    attached.descriptors = memory + REDAConcurrentQueue_DESCRIPTORS_OFFSET;
    attached.data = memory + REDAConcurrentQueue_getDataOffset(messageCountMax);
    attached.memorySize = memAddressNumBytes;
    *q = attached;
    return 1;
}

// Reserves the next descriptor and room for size octets. The caller copies the message to *data
// and then calls finishWrite with the same index and size; until then the reader sees a message in
// progress. Returns 0 for a full queue as well as for bad arguments or a corrupt index, and in
// these cases leaves *index and *data unset. The indexes are moved by plain loads and stores, so
// one writer at a time is a condition.
int REDAConcurrentQueue_startWrite(REDAConcurrentQueue *q, int32_t *index, void **data, int32_t size,
                                   int32_t processId) {
    const char *const METHOD_NAME = REDAConcurrentQueue_START_WRITE_METHOD;
    if (q == NULL || index == NULL || data == NULL) {
        return REDAConcurrentQueue_preconditionFailed(METHOD_NAME, "q, index or data NULL");
    }
    if (size <= 0) {
        return REDAConcurrentQueue_preconditionFailed(METHOD_NAME, "size <= 0");
    }
    if (size > q->messageSizeMax) {
        return 0;  // never fits, like a full queue
    }
    REDAConcurrentQueue_rollBackWriter(q);

    int32_t writeIndex = 0;
    int32_t freeIndex = 0;
    if (!REDAConcurrentQueue_getIndex(q, WRITE_INDEX, &writeIndex, METHOD_NAME) ||
        !REDAConcurrentQueue_getIndex(q, FREE_INDEX, &freeIndex, METHOD_NAME)) {
        return 0;
    }
    const int32_t nextWriteIndex = REDAConcurrentQueue_next(q, writeIndex);
    // One descriptor stays unused, so equal indexes can only mean empty. With a count of 32, write
    // index 32 and free index 0, the next index is 0 and the queue is full with 32 messages.
    if (nextWriteIndex == freeIndex) {
        return 0;
    }

    const uint32_t bytesWritten = REDAConcurrentQueue_loadStateWord(q, BYTES_WRITTEN);
    // The counters run on and wrap at 2^32, and the unsigned difference survives that: 5 written
    // and 0xfffffffb freed gives 10.
    uint32_t used = bytesWritten - REDAConcurrentQueue_loadStateWord(q, BYTES_FREED);
    if (used > (uint32_t)q->dataBytes) {
        used = ~used;
    }
    // The counters hold message sizes without their padding; the padding of the messages not
    // yet freed occupies the data area too, and without it a message wrapped to offset 0
    // could land on the oldest one.
    const int64_t padding = REDAConcurrentQueue_getUnfreedPadding(q, freeIndex, writeIndex);
    // With D 4000, 3000 used and 40 of padding, 960 octets are left: a message of 960 still fits
    // and one of 961 does not.
    if ((int64_t)q->dataBytes - used - padding < size) {
        return 0;
    }

    const uint32_t writePosition = REDAConcurrentQueue_loadStateWord(q, WRITE_POSITION);
    const uint32_t position = REDAConcurrentQueue_place(q, writePosition, size);

    // The saved words are complete before the flag goes up, so a raised flag vouches for them. The
    // position saved is the one loaded, not the placed one, because that is what a roll-back has
    // to put back. A writer that stops before the flag has changed no live word.
    REDAConcurrentQueue_storeSavedWord(q, BYTES_WRITTEN, bytesWritten);
    REDAConcurrentQueue_storeSavedWord(q, WRITE_POSITION, writePosition);
    REDAConcurrentQueue_storeSavedWord(q, WRITE_INDEX, (uint32_t)writeIndex);
    REDAConcurrentQueue_storeStateWord(q, WRITER_BUSY, 1);

    REDAConcurrentQueue_storeStateWord(q, BYTES_WRITTEN, bytesWritten + (uint32_t)size);
    // The minus sign marks the reservation as not yet committed. It has to be there when the write
    // index moves, or the reader would judge this message by a size left from an earlier round of
    // the ring.
    REDAConcurrentQueue_setDescriptorSize(q, writeIndex, -size);
    // Shows up in a snapshot as the next message's process id, which tells the reader whose write
    // is unfinished.
    REDAConcurrentQueue_setDescriptorProcessId(q, writeIndex, processId);
    REDAConcurrentQueue_storeStateWord(q, WRITE_POSITION, REDAConcurrentQueue_advance(position, size));
    REDAConcurrentQueue_storeStateWord(q, WRITE_INDEX, (uint32_t)nextWriteIndex);

    REDAConcurrentQueue_storeStateWord(q, WRITER_BUSY, 0);
    *index = writeIndex;
    *data = q->data + position;
    return 1;
}

// Commits what startWrite reserved by turning the descriptor's size positive. The size must be the
// reserved one: the byte counter and the write position have already moved by it, and the reader
// derives its own positions from it. The state area is not touched, so no busy flag is needed.
int REDAConcurrentQueue_finishWrite(REDAConcurrentQueue *q, int32_t index, int32_t size) {
    const char *const METHOD_NAME = REDAConcurrentQueue_FINISH_WRITE_METHOD;
    if (q == NULL || index < 0 || index > q->messageCountMax) {
        return REDAConcurrentQueue_preconditionFailed(METHOD_NAME, "index out of range");
    }
    if (size <= 0 || size > q->messageSizeMax) {
        return REDAConcurrentQueue_preconditionFailed(METHOD_NAME, "size out of range");
    }
    const int32_t current = REDAConcurrentQueue_getDescriptorSize(q, index);
    if (current == size) {
        return 1;  // the reader committed it for us after we stalled
    }
    // Reached for a size other than the reserved one and for a descriptor that has been reused for
    // a message of another size.
    if (current != -size) {
        return REDAConcurrentQueue_corrupt(METHOD_NAME, "message no longer in progress");
    }
    // The reader takes a positive size as a complete message: the size goes last but one.
    REDAConcurrentQueue_setDescriptorSize(q, index, size);
    REDAConcurrentQueue_setDescriptorProcessId(q, index, 0);
    return 1;
}

// A read-side call for a message whose writer gave up, found with getState and isStuck. It makes
// the size positive so that startRead can hand the message out and finishRead can free it; without
// that the message would block the ones behind it. The octets are whatever the writer had copied
// by then, so the reader must not take them as a whole message.
int REDAConcurrentQueue_commitAbandonedWrite(REDAConcurrentQueue *q, int32_t index) {
    const char *const METHOD_NAME = REDAConcurrentQueue_COMMIT_ABANDONED_METHOD;
    if (q == NULL) {
        return REDAConcurrentQueue_preconditionFailed(METHOD_NAME, "q == ((void *)0)");
    }
    int32_t freeIndex = 0;
    int32_t readIndex = 0;
    int32_t writeIndex = 0;
    if (!REDAConcurrentQueue_getReaderIndexes(q, &freeIndex, &readIndex, &writeIndex, METHOD_NAME)) {
        return 0;
    }
    // Messages are resolved in reading order, so only the one at the read index qualifies. With an
    // empty queue there is none, and the descriptor at the read index holds nothing to commit.
    if (readIndex == writeIndex || index != readIndex) {
        return REDAConcurrentQueue_preconditionFailed(METHOD_NAME, "index is not the next message");
    }
    const int32_t current = REDAConcurrentQueue_getDescriptorSize(q, index);
    const int32_t size = REDAConcurrentQueue_checkedMagnitude(q, current);
    if (size == 0) {
        return REDAConcurrentQueue_corrupt(METHOD_NAME, "descriptor size out of range");
    }
    // The writer may have finished after the caller's snapshot. A size that is already positive is
    // left alone and counts as success.
    if (current < 0) {
        REDAConcurrentQueue_setDescriptorSize(q, index, size);
        REDAConcurrentQueue_setDescriptorProcessId(q, index, 0);
    }
    return 1;
}

// Hands out the message at the read index without copying it: *data points into the queue and
// stays usable until finishRead gives the message back. Returns its size, 0 when nothing can be
// read yet, and -1 on an error. Several messages may be held at once, because this moves the read
// index and leaves the free index where it was.
int32_t REDAConcurrentQueue_startRead(REDAConcurrentQueue *q, int32_t *index, void **data,
                                      int32_t processId) {
    const char *const METHOD_NAME = REDAConcurrentQueue_START_READ_METHOD;
    if (q == NULL || index == NULL || data == NULL) {
        REDAConcurrentQueue_preconditionFailed(METHOD_NAME, "q, index or data NULL");
        return -1;
    }
    int32_t freeIndex = 0;
    int32_t readIndex = 0;
    int32_t writeIndex = 0;
    if (!REDAConcurrentQueue_getReaderIndexes(q, &freeIndex, &readIndex, &writeIndex, METHOD_NAME)) {
        return -1;
    }
    if (readIndex == writeIndex) {
        return 0;
    }
    const int32_t descriptorSize = REDAConcurrentQueue_getDescriptorSize(q, readIndex);
    if (REDAConcurrentQueue_checkedMagnitude(q, descriptorSize) == 0) {
        REDAConcurrentQueue_corrupt(METHOD_NAME, "descriptor size out of range");
        return -1;
    }
    // Messages come out in the order they were reserved. An unfinished one holds back even
    // committed ones behind it, since their data offsets follow from the sizes before them.
    if (descriptorSize < 0) {
        return 0;  // still being written
    }
    const int32_t size = descriptorSize;
    // Repeats the writer's placement from the reader's own position. Both started at 0 and saw the
    // same sizes, so both arrive at the same offset without it being stored.
    const uint32_t position =
        REDAConcurrentQueue_place(q, REDAConcurrentQueue_loadStateWord(q, READ_POSITION), size);

    REDAConcurrentQueue_saveReader(q);
    REDAConcurrentQueue_storeStateWord(q, READER_BUSY, 1);

    // Names the process that holds the message. It replaces the 0 left by the commit, and getState
    // reports it for the oldest message held.
    REDAConcurrentQueue_setDescriptorProcessId(q, readIndex, processId);
    REDAConcurrentQueue_storeStateWord(q, READ_POSITION, REDAConcurrentQueue_advance(position, size));
    REDAConcurrentQueue_storeStateWord(q, READ_INDEX, (uint32_t)REDAConcurrentQueue_next(q, readIndex));

    REDAConcurrentQueue_storeStateWord(q, READER_BUSY, 0);
    *index = readIndex;
    *data = q->data + position;
    return size;
}

// Gives back one message, in any order among those being read. The space returns to the writer
// only from the oldest one on: with 0, 1 and 2 held, finishing 1 merely marks it, since 0 is still
// held; finishing 0 then frees both, and the free index stops at 2.
int REDAConcurrentQueue_finishRead(REDAConcurrentQueue *q, int32_t index) {
    const char *const METHOD_NAME = REDAConcurrentQueue_FINISH_READ_METHOD;
    if (q == NULL || index < 0 || index > q->messageCountMax) {
        return REDAConcurrentQueue_preconditionFailed(METHOD_NAME, "index out of range");
    }
    int32_t freeIndex = 0;
    int32_t readIndex = 0;
    int32_t writeIndex = 0;
    if (!REDAConcurrentQueue_getReaderIndexes(q, &freeIndex, &readIndex, &writeIndex, METHOD_NAME)) {
        return 0;
    }
    // Only messages read and not yet given back lie from the free index up to the read index.
    if (REDAConcurrentQueue_distance(q, freeIndex, index) >=
        REDAConcurrentQueue_distance(q, freeIndex, readIndex)) {
        // With 33 descriptors, free index 31 and read index 2, four messages are held. Index 0 is
        // at distance 2 and passes; index 5 is at distance 7 and ends here. When nothing is held
        // the limit is 0 and no index passes.
        return REDAConcurrentQueue_preconditionFailed(METHOD_NAME, "index is not a message being read");
    }

    const int32_t size = REDAConcurrentQueue_getDescriptorSize(q, index);
    REDAConcurrentQueue_saveReader(q);
    REDAConcurrentQueue_storeSavedWord(q, LAST_FREED_INDEX, (uint32_t)index);
    REDAConcurrentQueue_storeSavedWord(q, LAST_FREED_SIZE, (uint32_t)size);
    REDAConcurrentQueue_storeSavedWord(q, LAST_FREED_PROCESS_ID,
                                       (uint32_t)REDAConcurrentQueue_getDescriptorProcessId(q, index));
    REDAConcurrentQueue_storeStateWord(q, READER_BUSY, 1);

    // Negative whatever it held, so that freeing twice cannot make it look committed.
    REDAConcurrentQueue_setDescriptorSize(q, index, size > 0 ? -size : size);
    // A roll-back does not put the descriptor back. If this process stops after here, the message
    // lies before the read index with a negative size, and a later finishRead passes over it as
    // already done.
    REDAConcurrentQueue_setDescriptorProcessId(q, index, 0);

    uint32_t freePosition = REDAConcurrentQueue_loadStateWord(q, FREE_POSITION);
    uint32_t bytesFreed = REDAConcurrentQueue_loadStateWord(q, BYTES_FREED);
    int ok = 1;
    // Bounded by the descriptors between the free and the read index.
    while (freeIndex != readIndex) {
        // The sign decides: the message just finished and those finished earlier out of order are
        // negative and are passed, and the first positive one stops the walk.
        const int32_t descriptorSize = REDAConcurrentQueue_getDescriptorSize(q, freeIndex);
        if (descriptorSize > 0) {
            break;  // the oldest message still held
        }
        const int32_t freedSize = REDAConcurrentQueue_checkedMagnitude(q, descriptorSize);
        // The messages freed before the bad descriptor stay freed: the stores below still run with
        // what was counted so far, and ok carries the failure to the caller.
        if (freedSize == 0) {
            ok = REDAConcurrentQueue_corrupt(METHOD_NAME, "descriptor size out of range");
            break;
        }
        // Replays the placement rule for each freed message, including the jumps to 0, so that the
        // free position catches up with the read position when everything has been given back.
        freePosition =
            REDAConcurrentQueue_advance(REDAConcurrentQueue_place(q, freePosition, freedSize), freedSize);
        bytesFreed += (uint32_t)freedSize;
        freeIndex = REDAConcurrentQueue_next(q, freeIndex);
    }
    // The free index follows the byte count because startWrite loads them the other way round: a
    // writer that sees the new index also sees the count that belongs to it. One that still sees
    // the old index counts at most too much padding and may find the queue full a little longer.
    REDAConcurrentQueue_storeStateWord(q, BYTES_FREED, bytesFreed);
    REDAConcurrentQueue_storeStateWord(q, FREE_POSITION, freePosition);
    REDAConcurrentQueue_storeStateWord(q, FREE_INDEX, (uint32_t)freeIndex);
    REDAConcurrentQueue_storeStateWord(q, READER_BUSY, 0);
    return ok;
}

// Describes the message to be read next and the oldest one still held. It is a read-side call
// although it hands out nothing, because it first rolls back an interrupted read operation and so
// may write to the queue.
int REDAConcurrentQueue_getState(REDAConcurrentQueue *q, REDAConcurrentQueueSnapshot *snapshot) {
    const char *const METHOD_NAME = REDAConcurrentQueue_GET_STATE_METHOD;
    if (q == NULL || snapshot == NULL) {
        return REDAConcurrentQueue_preconditionFailed(METHOD_NAME, "q or snapshot NULL");
    }
    REDAConcurrentQueueSnapshot result = {};
    result.nextIndex = -1;
    // An index of -1 stands for no such message, since 0 is a valid descriptor. The empty result
    // is stored before the first check that can fail, so after a corrupt queue the caller finds
    // this and not a half-filled snapshot.
    result.heldIndex = -1;
    *snapshot = result;

    int32_t freeIndex = 0;
    int32_t readIndex = 0;
    int32_t writeIndex = 0;
    if (!REDAConcurrentQueue_getReaderIndexes(q, &freeIndex, &readIndex, &writeIndex, METHOD_NAME)) {
        return 0;
    }
    result.bytesWritten = REDAConcurrentQueue_loadStateWord(q, BYTES_WRITTEN);
    result.bytesFreed = REDAConcurrentQueue_loadStateWord(q, BYTES_FREED);
    // Its process id is the writer's while the write is in progress. After a commit the writer
    // sets it to 0.
    if (readIndex != writeIndex) {
        const int32_t size = REDAConcurrentQueue_getDescriptorSize(q, readIndex);
        result.nextSize = REDAConcurrentQueue_checkedMagnitude(q, size);
        if (result.nextSize == 0) {
            return REDAConcurrentQueue_corrupt(METHOD_NAME, "descriptor size out of range");
        }
        result.nextCommitted = size > 0;
        result.nextInProgress = size < 0;
        result.nextIndex = readIndex;
        result.nextProcessId = REDAConcurrentQueue_getDescriptorProcessId(q, readIndex);
    }
    // The sign is ignored here: an interrupted finishRead can leave the oldest held message
    // negative, and it must still be reported so that it can be finished.
    if (freeIndex != readIndex) {
        result.heldSize =
            REDAConcurrentQueue_checkedMagnitude(q, REDAConcurrentQueue_getDescriptorSize(q, freeIndex));
        if (result.heldSize == 0) {
            return REDAConcurrentQueue_corrupt(METHOD_NAME, "descriptor size out of range");
        }
        result.held = 1;
        result.heldIndex = freeIndex;
        result.heldProcessId = REDAConcurrentQueue_getDescriptorProcessId(q, freeIndex);
    }
    *snapshot = result;
    return 1;
}

// Compares two snapshots; the time between them is the caller's choice and decides how long a
// write may take before it counts as stuck. The index alone would not do: after a full round of
// the ring another message can sit in the same descriptor, but then the bytes freed have moved on.
// An earlier snapshot of an empty queue has index -1 and matches nothing.
int REDAConcurrentQueue_isStuck(REDAConcurrentQueue *, const REDAConcurrentQueueSnapshot *earlier,
                                const REDAConcurrentQueueSnapshot *later) {
    if (earlier == NULL || later == NULL) {
        return 0;
    }
    return later->nextInProgress && later->nextIndex == earlier->nextIndex &&
           later->bytesFreed == earlier->bytesFreed;
}

// Rolls back both sides before it looks, so neither a writer nor a reader may be at work
// meanwhile. Returns 0 for a corrupt index just as for a queue that still holds messages.
int REDAConcurrentQueue_isEmptyAndConsistent(REDAConcurrentQueue *q) {
    const char *const METHOD_NAME = REDAConcurrentQueue_GET_STATE_METHOD;
    if (q == NULL) {
        return REDAConcurrentQueue_preconditionFailed(METHOD_NAME, "q == ((void *)0)");
    }
    REDAConcurrentQueue_rollBackWriter(q);
    int32_t freeIndex = 0;
    int32_t readIndex = 0;
    int32_t writeIndex = 0;
    if (!REDAConcurrentQueue_getReaderIndexes(q, &freeIndex, &readIndex, &writeIndex, METHOD_NAME)) {
        return 0;
    }
    // In an empty queue all three positions have passed through the same sizes and must have met,
    // as must the two byte counters. A difference means that some word was changed outside these
    // operations, even if the indexes agree.
    const uint32_t position = REDAConcurrentQueue_loadStateWord(q, READ_POSITION);
    return freeIndex == readIndex && readIndex == writeIndex &&
           REDAConcurrentQueue_loadStateWord(q, FREE_POSITION) == position &&
           REDAConcurrentQueue_loadStateWord(q, WRITE_POSITION) == position &&
           REDAConcurrentQueue_loadStateWord(q, BYTES_WRITTEN) ==
               REDAConcurrentQueue_loadStateWord(q, BYTES_FREED);
}

// Empties the queue from the reader's side: first the messages that are held, perhaps by a reader
// that is gone, then the committed ones, each read under processId and given back. It stops with 1
// at an empty queue or at a message still being written, which it leaves in place.
int REDAConcurrentQueue_discardAll(REDAConcurrentQueue *q, int32_t processId) {
    const char *const METHOD_NAME = REDAConcurrentQueue_DISCARD_ALL_METHOD;
    if (q == NULL) {
        return REDAConcurrentQueue_preconditionFailed(METHOD_NAME, "q == ((void *)0)");
    }
    // Each round frees at least one message; writers adding messages meanwhile cannot keep
    // the caller here longer than two rounds per descriptor.
    const int64_t roundsMax = 2 * ((int64_t)q->messageCountMax + 1);
    for (int64_t round = 0; round < roundsMax; ++round) {
        REDAConcurrentQueueSnapshot snapshot;
        if (!REDAConcurrentQueue_getState(q, &snapshot)) {
            return 0;
        }
        // The held index is the free index, so finishing it moves the free index by at least one,
        // and also over messages behind it that were finished out of order.
        int32_t index = snapshot.heldIndex;
        if (!snapshot.held) {
            if (!snapshot.nextCommitted) {
                return 1;
            }
            void *data = NULL;
            // The snapshot has just shown a committed message, so 0, normally nothing to read, is
            // a failure here as much as -1.
            if (REDAConcurrentQueue_startRead(q, &index, &data, processId) <= 0) {
                return 0;
            }
        }
        if (!REDAConcurrentQueue_finishRead(q, index)) {
            return 0;
        }
    }
    // Reached when the rounds ran out while writers kept adding messages, so 1 does not prove that
    // the queue is empty.
    return 1;
}
