/*
 * Drives a message queue that lives in a flat memory block, both through its calls and by editing
 * the block directly. A message passes through startWrite, finishWrite, startRead and finishRead,
 * and its descriptor, a size and a process id, tells how far it got. Writer and reader each have a
 * busy flag and a saved copy of the state words; the tests imitate a process that died by raising
 * a flag, then check that the next operation repairs the state. Other tests plant wrong header and
 * state words and expect refusals that stay inside the block. The last test runs a writer thread
 * against a reader.
 */
#include "platform/reda/concurrent_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/tests/log_capture.h"
#include "platform/tests/thread_join_guard.h"

namespace {

// The two ids differ so that a descriptor shows which side left its id there.
constexpr int32_t WRITER_PID = 4242;
constexpr int32_t READER_PID = 5;

// Turns an offset within REDAConcurrentQueueState into one within the queue memory. The state
// starts at 56, so the bytes written, at 8 in the struct, are found at 64.
size_t stateField(size_t field) {
    return REDAConcurrentQueue_STATE_OFFSET + field;
}

// The saved state has the same struct layout as the live one, so the same field offsets serve
// both.
size_t savedField(size_t field) {
    return REDAConcurrentQueue_SAVED_STATE_OFFSET + field;
}

// Descriptors are 8 octets each and start at 168, so descriptor 1 is at 176. The size is its first
// word and the process id its second.
size_t descriptorOffset(int32_t index) {
    return REDAConcurrentQueue_DESCRIPTORS_OFFSET + (size_t)index * REDAConcurrentQueue_DESCRIPTOR_SIZE;
}

// A queue in a heap block of exactly the queue's size, so that the address sanitizer sees
// any access past it. Words are read and written in this (little-endian) process's order.
class ConcurrentQueueTest : public ::testing::Test {
public:
    // Takes the largest size before the count, as getMemorySize does, while
    // REDAConcurrentQueue_create wants the count first. Swapping the two would compile unnoticed.
    // An ASSERT in here only leaves this method, so callers wrap it in ASSERT_NO_FATAL_FAILURE. It
    // may be called again within a test and then starts over with a fresh block.
    void make(int32_t messageSizeMax, int32_t messageCountMax, int32_t dataBytes) {
        size_ = REDAConcurrentQueue_getMemorySize(messageSizeMax, messageCountMax, dataBytes);
        // getMemorySize reports a refusal as -1, which would become a huge allocation once cast to
        // size_t.
        ASSERT_GT(size_, 0);
        memory_.reset(new uint8_t[(size_t)size_]);
        memset(memory_.get(), 0xA5, (size_t)size_);  // descriptors and data start as garbage
        ASSERT_TRUE(REDAConcurrentQueue_create(&q_, messageCountMax, messageSizeMax, memory_.get(), size_));
    }

    uint8_t *mem() { return memory_.get(); }
    // Copies through memcpy because the block is an array of octets and may not be read through a
    // uint32_t pointer.
    uint32_t word(size_t offset) {
        uint32_t value;
        memcpy(&value, mem() + offset, 4);
        return value;
    }
    void setWord(size_t offset, uint32_t value) { memcpy(mem() + offset, &value, 4); }
    // Offset from the start of the data area, not from the start of the queue memory.
    int64_t dataOffsetOf(const void *data) { return static_cast<const uint8_t *>(data) - q_.data; }

    // Reserves, copies and commits; the descriptor index, or -1 when refused.
    int32_t write(const std::string &message, int32_t processId = WRITER_PID) {
        int32_t index = -1;
        void *data = NULL;
        if (!REDAConcurrentQueue_startWrite(&q_, &index, &data, (int32_t)message.size(), processId)) {
            return -1;
        }
        memcpy(data, message.data(), message.size());
        // Commits with the reserved size. Tests that need a message left in progress call
        // startWrite themselves.
        EXPECT_TRUE(REDAConcurrentQueue_finishWrite(&q_, index, (int32_t)message.size()));
        return index;
    }

    // The next message's octets ("" when none) and its index.
    std::string read(int32_t *index) {
        void *data = NULL;
        // A positive result is a message's size, 0 means nothing can be read yet and -1 a corrupt
        // queue. This helper turns both of the latter into an empty string.
        const int32_t size = REDAConcurrentQueue_startRead(&q_, index, &data, READER_PID);
        return size > 0 ? std::string(static_cast<const char *>(data), (size_t)size) : std::string();
    }

    std::string readAndFree() {
        int32_t index = -1;
        const std::string message = read(&index);
        // A message has at least one octet, so an empty string can only mean that nothing was read
        // and there is no index to free.
        if (!message.empty()) {
            EXPECT_TRUE(REDAConcurrentQueue_finishRead(&q_, index));
        }
        return message;
    }

    // This is more than a look: getState first repairs the state a dead reader left behind and
    // lowers its flag, which the tests of dead readers rely on.
    REDAConcurrentQueueSnapshot snapshot() {
        REDAConcurrentQueueSnapshot result;
        EXPECT_TRUE(REDAConcurrentQueue_getState(&q_, &result));
        return result;
    }

    LogCapture log_{&QAVLog_g_maskReda};
    // Holds pointers into memory_, so it is valid only until the next make() replaces the block.
    REDAConcurrentQueue q_ = {};
    std::unique_ptr<uint8_t[]> memory_;
    int32_t size_ = 0;
};

TEST(ConcurrentQueueSize, MemorySizeIsOverheadPlusPaddedData) {
    struct Case {
        int32_t messageSizeMax, messageCountMax, dataBytes, expected;
    };
    // The rows agree with an overhead of 15 x messageCountMax + messageSizeMax + 190, truncated to
    // a multiple of 8. For the first row that is 480 + 9216 + 190 = 9886, hence 9880. The data
    // bytes are rounded up instead, so 65 takes 72.
    const Case cases[] = {
        {9216, 32, 73728, 83608},               // the transport's defaults: 9880 + 73728
        {16, 2, 64, 232 + 64},                  // (30 + 16 + 190) truncated to 232
        {16, 2, 65, 232 + 72},                  // data padded up to a multiple of 8
        {1, 1, 0, 200},                         // 206 truncated
        {-1, 1, 0, -1},                         // no such queue
        {INT32_MAX, INT32_MAX, INT32_MAX, -1},  // beyond 32 bits
    };
    for (const Case &c : cases) {
        EXPECT_EQ(REDAConcurrentQueue_getMemorySize(c.messageSizeMax, c.messageCountMax, c.dataBytes),
                  c.expected)
            << c.messageSizeMax << " " << c.messageCountMax << " " << c.dataBytes;
    }
}

// Other processes attach to this memory, so the layout is a format to be kept. Comparing octets
// and not words checks the byte order as well.
TEST_F(ConcurrentQueueTest, CreateLaysOutTheHeaderOctetByOctet) {
    ASSERT_NO_FATAL_FAILURE(make(16, 2, 64));
    // The data offset shows that there is one descriptor more than messageCountMax: 168 + 8 x 3 =
    // 192 for a count of 2.
    const uint8_t expected[] = {
        0x43, 0x51, 1, 0,  // signature, version 1.0
        0,    0,    0, 0,  // little-endian creator
        32,   0,    0, 0,  // constants
        56,   0,    0, 0,  // state
        112,  0,    0, 0,  // saved state
        168,  0,    0, 0,  // descriptors
        192,  0,    0, 0,  // data: 176 + 8 x 2
        4,    0,    0, 0,  // integer size
        64,   0,    0, 0,  // D
        16,   0,    0, 0,  // messageSizeMax
        2,    0,    0, 0,  // messageCountMax
    };
    EXPECT_EQ(memcmp(mem(), expected, sizeof(expected)), 0);
    // Covers 44 to 167. make() filled the block with 0xA5, so a zero here was really written by
    // create.
    for (size_t offset = sizeof(expected); offset < REDAConcurrentQueue_DESCRIPTORS_OFFSET; ++offset) {
        ASSERT_EQ(mem()[offset], 0) << "offset " << offset;  // reserved and both state areas
    }
    EXPECT_EQ(q_.dataBytes, 64);
    EXPECT_EQ(q_.data, mem() + 192);
    EXPECT_EQ(q_.swapBytes, 0);
}

TEST_F(ConcurrentQueueTest, CreateRefusesEachPrecondition) {
    // 64 words of 8 octets give the 512 octets named in the table, aligned for 8-octet access.
    uint64_t block[64] = {};
    struct Case {
        REDAConcurrentQueue *q;
        void *memory;
        int32_t messageSizeMax, messageCountMax, size;
        const char *condition;
    };
    // Each row breaks one precondition and keeps the others. 231 is one octet less than the
    // overhead of 232 for this size and count.
    const Case cases[] = {
        {NULL, block, 16, 2, 512, "q == ((void *)0)"},
        {&q_, NULL, 16, 2, 512, "memAddress == ((void *)0)"},
        {&q_, block, 0, 2, 512, "messageSizeMax <= 0"},
        {&q_, block, 16, 0, 512, "messageCountMax <= 0"},
        {&q_, block, 16, 2, 231, "memAddressNumBytes < concurrentQueueOverhead"},
    };
    for (const Case &c : cases) {
        // Without this, a line logged for an earlier row could satisfy the check of a later one.
        log_.clear();
        EXPECT_FALSE(REDAConcurrentQueue_create(c.q, c.messageCountMax, c.messageSizeMax, c.memory, c.size));
        EXPECT_TRUE(
            log_.contains(std::string("REDAConcurrentQueue_create:!precondition: ") + c.condition + "\n"))
            << log_.text();
    }
    // The overhead alone makes a queue with no data bytes.
    EXPECT_TRUE(REDAConcurrentQueue_create(&q_, 2, 16, block, 232));
    EXPECT_EQ(q_.dataBytes, 0);
}

// With a count of one there are two descriptors, so the second message gets index 1 and not 0
// again. The spare descriptor lets a full ring be told from an empty one.
TEST_F(ConcurrentQueueTest, CountMaxOneHoldsOneMessageUntilFreed) {
    ASSERT_NO_FATAL_FAILURE(make(16, 1, 64));
    EXPECT_EQ(write("first"), 0);
    EXPECT_EQ(write("second"), -1);
    int32_t index = -1;
    EXPECT_EQ(read(&index), "first");
    EXPECT_EQ(write("second"), -1);  // read but not yet freed
    EXPECT_TRUE(REDAConcurrentQueue_finishRead(&q_, index));
    EXPECT_EQ(write("second"), 1);
    EXPECT_EQ(readAndFree(), "second");
}

// The allowed sizes run from 1 to messageSizeMax, both included: 17 and 0 are refused and 16 is
// accepted. The refused calls reserve nothing that would get in the way of the last one.
TEST_F(ConcurrentQueueTest, StartWriteRefusesSizesOutsideOneToMessageSizeMax) {
    ASSERT_NO_FATAL_FAILURE(make(16, 4, 128));
    int32_t index;
    void *data;
    EXPECT_FALSE(REDAConcurrentQueue_startWrite(&q_, &index, &data, 17, WRITER_PID));
    EXPECT_FALSE(REDAConcurrentQueue_startWrite(&q_, &index, &data, 0, WRITER_PID));
    EXPECT_TRUE(log_.contains("REDAConcurrentQueue_startWrite:!precondition: size <= 0\n")) << log_.text();
    EXPECT_TRUE(REDAConcurrentQueue_startWrite(&q_, &index, &data, 16, WRITER_PID));
}

TEST_F(ConcurrentQueueTest, WriterBusyFlagLeftRaisedIsRolledBackByTheNextWrite) {
    ASSERT_NO_FATAL_FAILURE(make(16, 4, 128));
    ASSERT_EQ(write("abc"), 0);  // bytes written 3, write position 8, write index 1
    // A writer died after saving and raising the flag, half-way through its changes,
    // before it published the write index.
    setWord(savedField(offsetof(REDAConcurrentQueueState, bytesWritten)), 3);
    // The saved values are those after "abc": 3 octets counted, but a write position of 8 because
    // positions advance in multiples of 8.
    setWord(savedField(offsetof(REDAConcurrentQueueState, writePosition)), 8);
    setWord(savedField(offsetof(REDAConcurrentQueueState, writeIndex)), 1);
    setWord(stateField(offsetof(REDAConcurrentQueueState, writerBusy)), 1);
    // What a 10-octet message would have left: 3 + 10 = 13 octets counted and 8 + 16 = 24 as
    // position. The live write index stays at 1, equal to the saved one, which marks the
    // reservation as unpublished.
    setWord(stateField(offsetof(REDAConcurrentQueueState, bytesWritten)), 13);
    setWord(stateField(offsetof(REDAConcurrentQueueState, writePosition)), 24);

    int32_t index = -1;
    void *data = NULL;
    ASSERT_TRUE(REDAConcurrentQueue_startWrite(&q_, &index, &data, 5, WRITER_PID));
    // Index 1 and offset 8 are the saved values, so the half-made changes are gone. The count
    // below is 3 + 5 = 8 and not 13 + 5.
    EXPECT_EQ(index, 1);
    EXPECT_EQ(dataOffsetOf(data), 8);
    memcpy(data, "hello", 5);
    ASSERT_TRUE(REDAConcurrentQueue_finishWrite(&q_, index, 5));
    EXPECT_EQ(word(stateField(offsetof(REDAConcurrentQueueState, writerBusy))), 0u);
    EXPECT_EQ(word(stateField(offsetof(REDAConcurrentQueueState, bytesWritten))), 8u);
    EXPECT_EQ(readAndFree(), "abc");
    EXPECT_EQ(readAndFree(), "hello");
}

// A queue that holds nothing is consistent only while its positions are one and its counters
// equal: what a sound queue is after any run of writes, reads and frees, and after the roll-back
// of a writer that died half-way. Any one word moved makes it inconsistent; so does a message.
TEST_F(ConcurrentQueueTest, AnEmptyQueueIsConsistentOnlyWhileItsWordsAgree) {
    ASSERT_NO_FATAL_FAILURE(make(16, 4, 128));
    EXPECT_TRUE(REDAConcurrentQueue_isEmptyAndConsistent(&q_));
    ASSERT_EQ(write("abc"), 0);
    EXPECT_FALSE(REDAConcurrentQueue_isEmptyAndConsistent(&q_));  // a message
    ASSERT_EQ(readAndFree(), "abc");
    // A 16-octet message after a 3-octet one makes positions and counters differ: the position is
    // 8 + 16 = 24, the count 3 + 16 = 19. Both pairs still have to agree.
    ASSERT_EQ(write("0123456789abcdef"), 1);
    ASSERT_EQ(readAndFree(), "0123456789abcdef");
    EXPECT_TRUE(REDAConcurrentQueue_isEmptyAndConsistent(&q_));

    // A writer died after saving and raising its flag, before it published the write index.
    setWord(savedField(offsetof(REDAConcurrentQueueState, bytesWritten)),
            word(stateField(offsetof(REDAConcurrentQueueState, bytesWritten))));
    setWord(savedField(offsetof(REDAConcurrentQueueState, writePosition)),
            word(stateField(offsetof(REDAConcurrentQueueState, writePosition))));
    setWord(savedField(offsetof(REDAConcurrentQueueState, writeIndex)),
            word(stateField(offsetof(REDAConcurrentQueueState, writeIndex))));
    setWord(stateField(offsetof(REDAConcurrentQueueState, writerBusy)), 1);
    // 99 and 64 stand for a half-made change. The check must restore the saved words before it
    // compares, or it would call this queue inconsistent.
    setWord(stateField(offsetof(REDAConcurrentQueueState, bytesWritten)), 99);
    setWord(stateField(offsetof(REDAConcurrentQueueState, writePosition)), 64);
    EXPECT_TRUE(REDAConcurrentQueue_isEmptyAndConsistent(&q_));

    // The check above lowered the writer flag, so a word moved here is not rolled back and has to
    // be noticed. Each word is put back before the next is tried, so every failure comes from one
    // word alone.
    for (size_t field :
         {offsetof(REDAConcurrentQueueState, readPosition), offsetof(REDAConcurrentQueueState, writePosition),
          offsetof(REDAConcurrentQueueState, freePosition), offsetof(REDAConcurrentQueueState, bytesWritten),
          offsetof(REDAConcurrentQueueState, bytesFreed)}) {
        SCOPED_TRACE(field);
        const uint32_t was = word(stateField(field));
        setWord(stateField(field), was + 8);
        EXPECT_FALSE(REDAConcurrentQueue_isEmptyAndConsistent(&q_));
        setWord(stateField(field), was);
        EXPECT_TRUE(REDAConcurrentQueue_isEmptyAndConsistent(&q_));
    }
}

// A writer that died after publishing its write index left a reservation the reader can
// see and resolve; taking the index back would then put it behind the read index.
TEST_F(ConcurrentQueueTest, WriterDeadAfterPublishingKeepsItsReservation) {
    ASSERT_NO_FATAL_FAILURE(make(16, 4, 128));
    ASSERT_EQ(write("abc"), 0);
    int32_t index = -1;
    void *data = NULL;
    // startWrite has returned, so the live write index is 2 while the saved one is still 1. That
    // difference tells this death from one before publishing.
    ASSERT_TRUE(REDAConcurrentQueue_startWrite(&q_, &index, &data, 5, WRITER_PID));
    setWord(stateField(offsetof(REDAConcurrentQueueState, writerBusy)), 1);  // died before lowering it

    EXPECT_EQ(readAndFree(), "abc");
    const REDAConcurrentQueueSnapshot head = snapshot();
    ASSERT_TRUE(head.nextInProgress);
    EXPECT_EQ(head.nextIndex, 1);
    EXPECT_EQ(head.nextProcessId, WRITER_PID);
    // Stands in for the dead writer's finishWrite. The octets were never filled in, so only the
    // size of the message is checked afterwards.
    ASSERT_TRUE(REDAConcurrentQueue_commitAbandonedWrite(&q_, head.nextIndex));
    EXPECT_EQ(readAndFree().size(), 5u);

    EXPECT_EQ(write("xyz"), 2);
    EXPECT_EQ(readAndFree(), "xyz");
    const REDAConcurrentQueueSnapshot after = snapshot();
    EXPECT_EQ(after.nextIndex, -1);
    // The abandoned message counts like any other: 3 + 5 + 3 = 11 octets, all freed in the end.
    EXPECT_EQ(after.bytesWritten, 11u);
    EXPECT_EQ(after.bytesFreed, 11u);
}

// Messages are delivered in the order they were reserved, not the order they were committed. The
// reader gets 0 while index 0 is in progress, although index 1 is ready.
TEST_F(ConcurrentQueueTest, StartReadWaitsForTheHeadEvenWithLaterMessagesCommitted) {
    ASSERT_NO_FATAL_FAILURE(make(16, 4, 128));
    int32_t head = -1;
    void *headData = NULL;
    ASSERT_TRUE(REDAConcurrentQueue_startWrite(&q_, &head, &headData, 5, 99));
    ASSERT_EQ(write("later"), 1);

    int32_t index = -1;
    void *data = NULL;
    EXPECT_EQ(REDAConcurrentQueue_startRead(&q_, &index, &data, READER_PID), 0);
    const REDAConcurrentQueueSnapshot state = snapshot();
    EXPECT_TRUE(state.nextInProgress);
    EXPECT_FALSE(state.nextCommitted);
    EXPECT_EQ(state.nextIndex, 0);
    EXPECT_EQ(state.nextSize, 5);
    EXPECT_EQ(state.nextProcessId, 99);

    memcpy(headData, "first", 5);
    ASSERT_TRUE(REDAConcurrentQueue_finishWrite(&q_, head, 5));
    // Committing makes the size positive and clears the writer's process id.
    EXPECT_EQ(word(descriptorOffset(0)), 5u);
    EXPECT_EQ(word(descriptorOffset(0) + 4), 0u);
    EXPECT_EQ(readAndFree(), "first");
    EXPECT_EQ(readAndFree(), "later");
}

TEST_F(ConcurrentQueueTest, FreeingOutOfOrderGivesSpaceBackUpToTheOldestHeld) {
    ASSERT_NO_FATAL_FAILURE(make(16, 4, 128));
    ASSERT_EQ(write("first"), 0);
    ASSERT_EQ(write("second"), 1);
    int32_t first = -1;
    int32_t second = -1;
    ASSERT_EQ(read(&first), "first");
    ASSERT_EQ(read(&second), "second");
    EXPECT_EQ(word(descriptorOffset(second) + 4), (uint32_t)READER_PID);

    // Freeing the newer message only marks its descriptor. The free index waits at the older one,
    // because space comes back as one run from the oldest message on.
    ASSERT_TRUE(REDAConcurrentQueue_finishRead(&q_, second));
    EXPECT_EQ(word(stateField(offsetof(REDAConcurrentQueueState, freeIndex))), 0u);
    REDAConcurrentQueueSnapshot state = snapshot();
    EXPECT_TRUE(state.held);
    EXPECT_EQ(state.heldIndex, first);
    EXPECT_EQ(state.heldSize, 5);
    EXPECT_EQ(state.heldProcessId, READER_PID);
    EXPECT_EQ(state.bytesFreed, 0u);

    ASSERT_TRUE(REDAConcurrentQueue_finishRead(&q_, first));
    // Freeing the oldest message also takes in the newer one already marked. The position moves by
    // padded sizes, 8 + 8 = 16, while the byte count uses the real ones, 5 + 6 = 11.
    EXPECT_EQ(word(stateField(offsetof(REDAConcurrentQueueState, freeIndex))), 2u);
    EXPECT_EQ(word(stateField(offsetof(REDAConcurrentQueueState, freePosition))), 16u);
    state = snapshot();
    EXPECT_FALSE(state.held);
    EXPECT_EQ(state.heldIndex, -1);
    EXPECT_EQ(state.bytesFreed, 11u);

    // Only messages read and not yet freed can be freed.
    EXPECT_FALSE(REDAConcurrentQueue_finishRead(&q_, first));
    // Index 3 is a valid descriptor number, but no message was read from it.
    EXPECT_FALSE(REDAConcurrentQueue_finishRead(&q_, 3));
}

TEST_F(ConcurrentQueueTest, MessageReachingTheLimitIsPlacedAtZeroAndFoundThere) {
    // messageSizeMax + D = 80: a message may not reach offset 80.
    struct Case {
        int32_t size;
        int64_t expectedOffset;
    };
    // The write position is 64 when the fifth message comes. 15 octets end at 79 and stay there;
    // 16 would end at 80 and go to offset 0.
    const Case cases[] = {{15, 64}, {16, 0}};
    for (const Case &c : cases) {
        ASSERT_NO_FATAL_FAILURE(make(16, 8, 64));
        for (int i = 0; i < 4; ++i) {
            ASSERT_EQ(write(std::string(16, (char)('A' + i))), i);  // offsets 0, 16, 32, 48
        }
        // Freeing two messages gives back offsets 0 to 31, so the wrapped 16-octet message does
        // not land on unread data.
        ASSERT_EQ(readAndFree(), std::string(16, 'A'));
        ASSERT_EQ(readAndFree(), std::string(16, 'B'));

        const std::string message(c.size, 'E');
        int32_t index = -1;
        void *data = NULL;
        ASSERT_TRUE(REDAConcurrentQueue_startWrite(&q_, &index, &data, c.size, WRITER_PID));
        EXPECT_EQ(dataOffsetOf(data), c.expectedOffset) << c.size;
        memcpy(data, message.data(), message.size());
        ASSERT_TRUE(REDAConcurrentQueue_finishWrite(&q_, index, c.size));

        EXPECT_EQ(readAndFree(), std::string(16, 'C'));
        EXPECT_EQ(readAndFree(), std::string(16, 'D'));
        void *readData = NULL;
        ASSERT_EQ(REDAConcurrentQueue_startRead(&q_, &index, &readData, READER_PID), c.size);
        // The reader is not told where the message went. It has to apply the same placement rule
        // to the size and arrive at the same address.
        EXPECT_EQ(readData, data);
        EXPECT_EQ(std::string(static_cast<const char *>(readData), (size_t)c.size), message);
    }
}

// The counters hold sizes without padding: four 9-octet messages fill 64 octets of a
// 64-octet D while counting 36. A 16-octet message would then wrap onto the unread first;
// a 1-octet one still fits after them.
TEST_F(ConcurrentQueueTest, PaddingOfUnfreedMessagesCountsAgainstTheSpace) {
    ASSERT_NO_FATAL_FAILURE(make(16, 8, 64));
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(write(std::string(9, (char)('a' + i))), i);
    }
    // The counters alone would allow this: 36 + 16 = 52 is less than 64. The message would go to
    // offset 0, over the first one, which is still unread.
    EXPECT_EQ(write(std::string(16, 'X')), -1);
    EXPECT_EQ(write(std::string(8, 'X')), -1);
    EXPECT_EQ(readAndFree(), std::string(9, 'a'));
    int32_t index = -1;
    void *data = NULL;
    // Freeing the first message returns its padded 16 octets, not just 9, which is exactly what
    // this one needs.
    ASSERT_TRUE(REDAConcurrentQueue_startWrite(&q_, &index, &data, 16, WRITER_PID));
    EXPECT_EQ(dataOffsetOf(data), 0);  // exactly where the freed first one was
    memcpy(data, std::string(16, 'X').data(), 16);
    ASSERT_TRUE(REDAConcurrentQueue_finishWrite(&q_, index, 16));
    EXPECT_EQ(readAndFree(), std::string(9, 'b'));
    EXPECT_EQ(readAndFree(), std::string(9, 'c'));
    EXPECT_EQ(readAndFree(), std::string(9, 'd'));
    EXPECT_EQ(readAndFree(), std::string(16, 'X'));
}

TEST_F(ConcurrentQueueTest, AttachRefusesSignatureVersionAndIntegerSize) {
    struct Case {
        size_t offset;
        uint8_t octet;
        const char *line;
    };
    // The offsets are those of the two signature octets, the major version and the integer size. A
    // first octet of 0x44 has a log line of its own, for a queue that was unlinked.
    const Case cases[] = {
        {0, 0x44, "REDAConcurrentQueue_attach:!attach. Queue has been unlinked.\n\n"},
        {1, 0x52, "REDAConcurrentQueue_attach:!attach. Invalid signature detected.\n\n"},
        {2, 2, "REDAConcurrentQueue_attach:!attach. Incompatible major version. Expected 1, found 2.\n\n"},
        {28, 8,
         "REDAConcurrentQueue_attach:attach. Incompatible integer represetation. Queue uses 8 bytes "
         "attaching "
         "program uses 4 bytes\n"},
    };
    for (const Case &c : cases) {
        // Each row starts from a new queue, so the octet spoiled by the row before cannot cause
        // the refusal.
        ASSERT_NO_FATAL_FAILURE(make(16, 2, 64));
        mem()[c.offset] = c.octet;
        log_.clear();
        REDAConcurrentQueue other = {};
        EXPECT_FALSE(REDAConcurrentQueue_attach(&other, mem(), size_));
        EXPECT_TRUE(log_.contains(c.line)) << log_.text();
    }
    ASSERT_NO_FATAL_FAILURE(make(16, 2, 64));
    mem()[3] = 7;  // the minor version is not checked
    REDAConcurrentQueue other = {};
    EXPECT_TRUE(REDAConcurrentQueue_attach(&other, mem(), size_));
    mem()[0] = 0x44;
    log_.clear();
    // The second argument becomes the prefix of the log line, so a caller can report under its own
    // name.
    EXPECT_FALSE(REDAConcurrentQueue_checkSignature(mem(), "caller"));
    EXPECT_TRUE(log_.contains("caller:!attach. Queue has been unlinked.\n\n")) << log_.text();
}

// A queue written by a big-endian creator, octet by octet: one committed message "hello".
TEST_F(ConcurrentQueueTest, BigEndianQueueIsReadAndWrittenInItsOwnOrder) {
    // 232 octets of overhead and 64 of data make 296.
    const int32_t size = REDAConcurrentQueue_getMemorySize(16, 2, 64);
    ASSERT_EQ(size, 296);
    memory_.reset(new uint8_t[(size_t)size]);
    uint8_t *m = mem();
    memset(m, 0, (size_t)size);
    // Writes the most significant octet first whatever this process's own order is, so the test
    // does not depend on the swapping it checks.
    auto be32 = [m](size_t offset, uint32_t value) {
        m[offset] = (uint8_t)(value >> 24);
        m[offset + 1] = (uint8_t)(value >> 16);
        m[offset + 2] = (uint8_t)(value >> 8);
        m[offset + 3] = (uint8_t)value;
    };
    m[0] = 0x43;
    m[1] = 0x51;
    m[2] = 1;
    m[3] = 0;
    be32(4, 1);        // big-endian creator
    be32(8, 32);       // constants
    be32(12, 56);      // state
    be32(16, 112);     // saved state
    be32(20, 168);     // descriptors
    be32(24, 192);     // data
    be32(28, 4);       // integer size
    be32(32, 64);      // D
    be32(36, 16);      // messageSizeMax
    be32(40, 2);       // messageCountMax
    be32(56 + 8, 5);   // bytes written
    be32(56 + 24, 8);  // write position
    be32(56 + 36, 1);  // write index
    be32(168, 5);      // descriptor 0: {5, 0}
    memcpy(m + 192, "hello", 5);

    ASSERT_TRUE(REDAConcurrentQueue_attach(&q_, m, size));
    // The creator's byte order differs from this little-endian process's, so attach must note that
    // every word has to be swapped.
    EXPECT_EQ(q_.swapBytes, 1);
    EXPECT_EQ(q_.dataBytes, 64);
    EXPECT_EQ(q_.messageSizeMax, 16);
    EXPECT_EQ(q_.messageCountMax, 2);

    int32_t index = -1;
    EXPECT_EQ(read(&index), "hello");
    EXPECT_EQ(index, 0);
    // The descriptor's two words show a message's stage. Committed is {size, 0}, read but not
    // freed {size, reader id}, freed {-size, 0} and in progress {-size, writer id}. 0xFFFFFFFB
    // below is -5.
    const uint8_t readDescriptor[] = {0, 0, 0, 5, 0, 0, 0, READER_PID};
    EXPECT_EQ(memcmp(m + 168, readDescriptor, 8), 0);
    ASSERT_TRUE(REDAConcurrentQueue_finishRead(&q_, index));
    const uint8_t freedDescriptor[] = {0xFF, 0xFF, 0xFF, 0xFB, 0, 0, 0, 0};
    EXPECT_EQ(memcmp(m + 168, freedDescriptor, 8), 0);
    const uint8_t freeWords[] = {0, 0, 0, 5, 0, 0, 0, 8};  // bytes freed, free position
    EXPECT_EQ(memcmp(m + 56 + 12, freeWords, 8), 0);

    void *data = NULL;
    // The id has four different octets, so any wrong order shows in the descriptor. Message octets
    // are not swapped: "abc" is copied as it is.
    ASSERT_TRUE(REDAConcurrentQueue_startWrite(&q_, &index, &data, 3, 0x01020304));
    EXPECT_EQ(index, 1);
    EXPECT_EQ(data, m + 192 + 8);
    const uint8_t inProgress[] = {0xFF, 0xFF, 0xFF, 0xFD, 1, 2, 3, 4};
    EXPECT_EQ(memcmp(m + 176, inProgress, 8), 0);
    const uint8_t writeIndex[] = {0, 0, 0, 2};
    EXPECT_EQ(memcmp(m + 56 + 36, writeIndex, 4), 0);
    memcpy(data, "abc", 3);
    ASSERT_TRUE(REDAConcurrentQueue_finishWrite(&q_, index, 3));
    const uint8_t committed[] = {0, 0, 0, 3, 0, 0, 0, 0};
    EXPECT_EQ(memcmp(m + 176, committed, 8), 0);
    EXPECT_EQ(readAndFree(), "abc");
}

TEST_F(ConcurrentQueueTest, ReaderDeadInStartReadReadsTheMessageAgain) {
    ASSERT_NO_FATAL_FAILURE(make(16, 4, 128));
    ASSERT_EQ(write("one"), 0);
    int32_t index = -1;
    ASSERT_EQ(read(&index), "one");
    setWord(stateField(offsetof(REDAConcurrentQueueState, readerBusy)), 1);  // died before lowering it

    // Taking the snapshot triggers the repair. The read index goes back to its saved value, so the
    // message is next again and no longer held.
    const REDAConcurrentQueueSnapshot state = snapshot();
    EXPECT_TRUE(state.nextCommitted);
    EXPECT_EQ(state.nextIndex, 0);
    EXPECT_FALSE(state.held);
    EXPECT_EQ(word(stateField(offsetof(REDAConcurrentQueueState, readerBusy))), 0u);
    EXPECT_EQ(readAndFree(), "one");
    EXPECT_EQ(snapshot().nextIndex, -1);
}

// The roll-back after a free puts back the state from the start of that free, read index
// included, so the messages read before it are neither lost nor delivered twice.
TEST_F(ConcurrentQueueTest, ReaderDeadInFinishReadRollsBackToTheStartOfTheFree) {
    ASSERT_NO_FATAL_FAILURE(make(16, 4, 128));
    ASSERT_EQ(write("one"), 0);
    ASSERT_EQ(write("two"), 1);
    int32_t first = -1;
    int32_t second = -1;
    ASSERT_EQ(read(&first), "one");
    ASSERT_EQ(read(&second), "two");
    ASSERT_TRUE(REDAConcurrentQueue_finishRead(&q_, first));
    setWord(stateField(offsetof(REDAConcurrentQueueState, readerBusy)), 1);  // died before lowering it

    const REDAConcurrentQueueSnapshot state = snapshot();
    EXPECT_EQ(state.nextIndex, -1);  // nothing to read again
    EXPECT_TRUE(state.held);
    EXPECT_EQ(state.heldIndex, first);
    EXPECT_EQ(state.bytesFreed, 0u);
    // Index, size and process id of the message being freed are kept in the state. The descriptor
    // has lost the id by then, so these words are where the roll-back can still find it.
    const uint32_t lastFreed[] = {(uint32_t)first, 3, (uint32_t)READER_PID};
    EXPECT_EQ(memcmp(mem() + stateField(offsetof(REDAConcurrentQueueState, lastFreedIndex)), lastFreed, 12),
              0);

    int32_t index = -1;
    void *data = NULL;
    EXPECT_EQ(REDAConcurrentQueue_startRead(&q_, &index, &data, READER_PID), 0);
    // Freeing `second` releases both messages: `first` was already marked as freed before the
    // roll-back and is not freed again. The count becomes 3 + 3 = 6.
    ASSERT_TRUE(REDAConcurrentQueue_finishRead(&q_, second));
    EXPECT_FALSE(snapshot().held);
    EXPECT_EQ(snapshot().bytesFreed, 6u);
    EXPECT_EQ(write("three"), 2);
    EXPECT_EQ(readAndFree(), "three");
}

TEST_F(ConcurrentQueueTest, DiscardAllStopsAtAMessageInProgressUntilItIsCommittedForItsWriter) {
    ASSERT_NO_FATAL_FAILURE(make(16, 4, 128));
    ASSERT_EQ(write("a"), 0);
    int32_t held = -1;
    ASSERT_EQ(read(&held), "a");
    ASSERT_EQ(write("bb"), 1);
    int32_t stalled = -1;
    void *data = NULL;
    // Reserves index 2 for process 555 and leaves it uncommitted, with a committed message behind
    // it.
    ASSERT_TRUE(REDAConcurrentQueue_startWrite(&q_, &stalled, &data, 3, 555));
    ASSERT_EQ(write("dddd"), 3);
    const REDAConcurrentQueueSnapshot before = snapshot();

    ASSERT_TRUE(REDAConcurrentQueue_discardAll(&q_, READER_PID));
    const REDAConcurrentQueueSnapshot first = snapshot();
    EXPECT_FALSE(first.held);
    EXPECT_TRUE(first.nextInProgress);
    EXPECT_EQ(first.nextIndex, stalled);
    EXPECT_EQ(first.nextProcessId, 555);
    // The held "a" and the unread "bb" were freed, 1 + 2 = 3 octets. "dddd" stays, although it is
    // committed, because it lies behind the stalled message.
    EXPECT_EQ(first.bytesFreed, 3u);
    EXPECT_FALSE(REDAConcurrentQueue_isStuck(&q_, &before, &first));  // bytes were freed

    const REDAConcurrentQueueSnapshot second = snapshot();
    // Two snapshots in a row show the same message in progress and no octet freed between them,
    // which is what counts as stuck.
    EXPECT_TRUE(REDAConcurrentQueue_isStuck(&q_, &first, &second));
    EXPECT_FALSE(REDAConcurrentQueue_commitAbandonedWrite(&q_, 3));  // not the head
    ASSERT_TRUE(REDAConcurrentQueue_commitAbandonedWrite(&q_, stalled));
    EXPECT_EQ(word(descriptorOffset(stalled)), 3u);
    EXPECT_EQ(word(descriptorOffset(stalled) + 4), 0u);
    const REDAConcurrentQueueSnapshot third = snapshot();
    EXPECT_TRUE(third.nextCommitted);
    EXPECT_FALSE(REDAConcurrentQueue_isStuck(&q_, &second, &third));

    ASSERT_TRUE(REDAConcurrentQueue_discardAll(&q_, READER_PID));
    const REDAConcurrentQueueSnapshot empty = snapshot();
    EXPECT_EQ(empty.nextIndex, -1);
    EXPECT_FALSE(empty.held);
    EXPECT_EQ(empty.bytesFreed, empty.bytesWritten);
    // The stalled writer's late commit finds its message gone and changes nothing visible.
    EXPECT_FALSE(REDAConcurrentQueue_finishWrite(&q_, stalled, 4));
    EXPECT_EQ(write("e"), 4);
    EXPECT_EQ(readAndFree(), "e");
}

TEST_F(ConcurrentQueueTest, AttachRefusesHeaderWordsThatDoNotFitTheMemory) {
    // Marks rows that leave the header alone and only change the size passed to attach. No real
    // offset can have this value.
    constexpr size_t NO_CHANGE = SIZE_MAX;
    struct Case {
        const char *name;
        size_t offset;
        uint32_t value;
        int32_t sizeDelta;  // added to the memory size given to attach
    };
    // The queue takes 296 octets. A D of 65 is padded to 72 and would need 304, and a count of 3
    // would move the data from 192 to 200, so neither matches the memory or the offsets in the
    // header.
    const Case cases[] = {
        {"state offset", 12, 60, 0},
        {"data offset", 24, 0xFFFFFFF0u, 0},
        {"descriptor offset", 20, 0, 0},
        {"D", 32, 0x7FFFFFFF, 0},
        {"D one too many", 32, 65, 0},
        {"negative D", 32, 0x80000000u, 0},
        {"messageSizeMax", 36, 0, 0},
        {"huge messageSizeMax", 36, 0x7FFFFFF0, 0},
        {"messageCountMax", 40, 0, 0},
        {"huge messageCountMax", 40, 0x10000000, 0},
        {"larger messageCountMax", 40, 3, 0},
        {"memory shorter than the queue", NO_CHANGE, 0, -8},
        {"memory shorter than a header", NO_CHANGE, 0, -200},
    };
    for (const Case &c : cases) {
        ASSERT_NO_FATAL_FAILURE(make(16, 2, 64));
        if (c.offset != NO_CHANGE) {
            setWord(c.offset, c.value);
        }
        log_.clear();
        REDAConcurrentQueue other = {};
        // Only the claimed size changes. The heap block keeps its full length, so a shortened size
        // has to be refused by comparison and not by a failed access.
        EXPECT_FALSE(REDAConcurrentQueue_attach(&other, mem(), size_ + c.sizeDelta)) << c.name;
        EXPECT_NE(log_.text().find("REDAConcurrentQueue_attach:!corrupt queue: "), std::string::npos)
            << c.name << ": " << log_.text();
    }
}

// State words written by a crashed or hostile process: each operation either fails with a
// log or stays inside the queue memory (the sanitizer watches the heap block's edges).
TEST_F(ConcurrentQueueTest, CorruptStateWordsFailWithoutLeavingTheMemory) {
    struct Case {
        const char *name;
        std::function<void(ConcurrentQueueTest *)> corrupt;
        int writeResult;
        int32_t readResult;
        bool readsTheMessage;  // the next message's octets are where the reader looks
        bool logged;           // "!corrupt queue: " appears
        int stateResult;
    };
    // The inner lambda copies the field and value because it runs long after this call has
    // returned; references to them would dangle.
    auto state = [](size_t field, uint32_t value) {
        return [=](ConcurrentQueueTest *t) { t->setWord(stateField(field), value); };
    };
    // Descriptor 1 belongs to the next unread message, so this spoils the size the reader is about
    // to use.
    auto head = [](uint32_t value) {
        return [=](ConcurrentQueueTest *t) { t->setWord(descriptorOffset(1), value); };
    };
    // With a count of 4, indexes run from 0 to 4, so 5 is the first one out of range. Writer and
    // reader check only the words they use: a bad read index stops the read but not the write,
    // whereas a bad free index stops both.
    const Case cases[] = {
        {"read index past n", state(offsetof(REDAConcurrentQueueState, readIndex), 5), 1, -1, false, true, 0},
        {"write index past n", state(offsetof(REDAConcurrentQueueState, writeIndex), 0xFFFFFFFFu), 0, -1,
         false, true, 0},
        {"free index past n", state(offsetof(REDAConcurrentQueueState, freeIndex), 1000), 0, -1, false, true,
         0},
        {"head size past messageSizeMax", head(0x7FFFFFFF), 1, -1, false, true, 0},
        {"head size most negative", head(0x80000000u), 1, -1, false, true, 0},
        {"head size zero", head(0), 1, -1, false, true, 0},
        {"saved read index past n, reader flag raised",
         [](ConcurrentQueueTest *t) {
             t->setWord(savedField(offsetof(REDAConcurrentQueueState, readIndex)), 77);
             t->setWord(stateField(offsetof(REDAConcurrentQueueState, readerBusy)), 1);
         },
         1, -1, false, true, 0},
        {"saved write index past n, writer flag raised",
         [](ConcurrentQueueTest *t) {
             t->setWord(savedField(offsetof(REDAConcurrentQueueState, writeIndex)), 9);
             // The live index is set equal to the saved one so that the reservation looks
             // unpublished and the writer tries the roll-back.
             t->setWord(stateField(offsetof(REDAConcurrentQueueState, writeIndex)), 9);
             t->setWord(stateField(offsetof(REDAConcurrentQueueState, writerBusy)), 1);
         },
         0, -1, false, true, 0},
        {"read position far out", state(offsetof(REDAConcurrentQueueState, readPosition), 0xFFFFFFF8u), 1, 4,
         false, false, 1},
        {"write position far out", state(offsetof(REDAConcurrentQueueState, writePosition), 0xFFFFFFF8u), 1,
         4, false, false, 1},
        {"free position far out", state(offsetof(REDAConcurrentQueueState, freePosition), 0x7FFFFFFF), 1, 4,
         true, false, 1},
        {"bytes freed ahead of bytes written", state(offsetof(REDAConcurrentQueueState, bytesFreed), 1000), 0,
         4, true, false, 1},
        {"unfreed descriptor size garbage",
         [](ConcurrentQueueTest *t) { t->setWord(descriptorOffset(0), 0x7FFFFFFF); }, 1, 4, true, true, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(make(16, 4, 64));
        ASSERT_EQ(write("aa"), 0);
        int32_t held = -1;
        ASSERT_EQ(read(&held), "aa");
        ASSERT_EQ(write("bbbb"), 1);  // held 0 at offset 0, next 1 at offset 8, write index 2
        c.corrupt(this);
        log_.clear();

        int32_t index = -1;
        void *data = NULL;
        // Asks for 16 octets, the largest message allowed, as the one most likely to pass the end
        // of the memory.
        const int written = REDAConcurrentQueue_startWrite(&q_, &index, &data, 16, WRITER_PID);
        EXPECT_EQ(written, c.writeResult);
        if (written) {
            EXPECT_GE(dataOffsetOf(data), 0);
            // The bound is the end of the block and not D, because a message may start below
            // messageSizeMax + D and run on past D.
            EXPECT_LE(dataOffsetOf(data) + 16, size_ - (q_.data - mem()));
            // Touches every octet of the reservation, so the sanitizer would report one outside
            // the block.
            memset(data, 'w', 16);
        }
        const int32_t size = REDAConcurrentQueue_startRead(&q_, &index, &data, READER_PID);
        EXPECT_EQ(size, c.readResult);
        if (size > 0 && c.readsTheMessage) {
            EXPECT_EQ(std::string(static_cast<const char *>(data), (size_t)size), "bbbb");
        }
        REDAConcurrentQueueSnapshot snapshot;
        EXPECT_EQ(REDAConcurrentQueue_getState(&q_, &snapshot), c.stateResult);
        // The results do not matter here: with corrupt words these calls may fail or succeed, but
        // must stay inside the block. What they log counts in the check below.
        REDAConcurrentQueue_finishRead(&q_, held);
        REDAConcurrentQueue_commitAbandonedWrite(&q_, 1);
        REDAConcurrentQueue_discardAll(&q_, READER_PID);
        EXPECT_EQ(log_.text().find("!corrupt queue: ") != std::string::npos, c.logged) << log_.text();
    }
}

}  // namespace

// A writer thread and the reader exchange messages of every size through a small queue; the
// reader holds a few messages at a time and frees them newest first.
TEST(ConcurrentQueueConcurrency, WriterThreadAndReaderExchangeMessagesOfVariedSizes) {
    constexpr int32_t MESSAGE_SIZE_MAX = 64;
    constexpr int32_t MESSAGE_COUNT = 20000;
    // 8 messages and 512 octets are few enough for the ring to wrap many times in 20000 messages.
    const int32_t size = REDAConcurrentQueue_getMemorySize(MESSAGE_SIZE_MAX, 8, 512);
    std::unique_ptr<uint8_t[]> memory(new uint8_t[(size_t)size]);
    REDAConcurrentQueue reader = {};
    ASSERT_TRUE(REDAConcurrentQueue_create(&reader, 8, MESSAGE_SIZE_MAX, memory.get(), size));

    // 7919 is odd, so 64 consecutive messages take each size from 1 to 64 once. Message 0 has 1
    // octet; for message 1, 7919 mod 64 = 47 gives 48.
    auto sizeOf = [](int32_t n) { return 1 + (int32_t)(((uint32_t)n * 7919u) % MESSAGE_SIZE_MAX); };
    // Depends on both the message and the place in it, so stale octets from an earlier message and
    // shifted ones are likely to show.
    auto octetOf = [](int32_t n, int32_t i) { return (uint8_t)(n * 13 + i * 31); };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    std::atomic<bool> timedOut{false};

    std::thread writerThread([&] {
        // The writer attaches a handle of its own to the same memory, as a second process would.
        // The two sides then share only the queue's words.
        REDAConcurrentQueue writer = {};
        if (!REDAConcurrentQueue_attach(&writer, memory.get(), size)) {
            timedOut = true;
            return;
        }
        for (int32_t n = 0; n < MESSAGE_COUNT && !timedOut; ++n) {
            int32_t index = -1;
            void *data = NULL;
            // A refusal normally means the queue is full, so the writer yields and tries again
            // until the reader frees something or the deadline passes.
            while (!REDAConcurrentQueue_startWrite(&writer, &index, &data, sizeOf(n), 1000)) {
                if (timedOut || std::chrono::steady_clock::now() > deadline) {
                    timedOut = true;
                    return;
                }
                std::this_thread::yield();
            }
            uint8_t *octets = static_cast<uint8_t *>(data);
            for (int32_t i = 0; i < sizeOf(n); ++i) {
                octets[i] = octetOf(n, i);
            }
            REDAConcurrentQueue_finishWrite(&writer, index, sizeOf(n));
        }
    });
    // Its loop ends once told the run timed out.
    const ThreadJoinGuard joinWriter(writerThread, [&] { timedOut = true; });

    std::vector<int32_t> held;
    int32_t received = 0;
    int32_t mismatches = 0;
    while (received < MESSAGE_COUNT && !timedOut) {
        int32_t index = -1;
        void *data = NULL;
        const int32_t got = REDAConcurrentQueue_startRead(&reader, &index, &data, READER_PID);
        if (got > 0) {
            const uint8_t *octets = static_cast<const uint8_t *>(data);
            // Writer and reader count messages separately, so a lost, repeated or reordered
            // message shows up as a wrong size or content. Octets are compared only when the size
            // is right.
            bool same = got == sizeOf(received);
            for (int32_t i = 0; same && i < got; ++i) {
                same = octets[i] == octetOf(received, i);
            }
            mismatches += same ? 0 : 1;
            ++received;
            held.push_back(index);
        }
        // Frees in batches of three, or whatever is held once nothing can be read. Newest first
        // means that the space returns only with the last call of each batch.
        if (held.size() == 3 || (got <= 0 && !held.empty())) {
            for (auto it = held.rbegin(); it != held.rend(); ++it) {
                ASSERT_TRUE(REDAConcurrentQueue_finishRead(&reader, *it));
            }
            held.clear();
        }
        if (got <= 0) {
            // Nothing to read is normal, but a negative result means a corrupt queue and ends the
            // test at once.
            ASSERT_EQ(got, 0);
            if (std::chrono::steady_clock::now() > deadline) {
                timedOut = true;
            }
            std::this_thread::yield();
        }
    }
    // The join comes before the checks, so the writer can no longer change timedOut while it is
    // examined.
    writerThread.join();
    EXPECT_FALSE(timedOut);
    EXPECT_EQ(received, MESSAGE_COUNT);
    EXPECT_EQ(mismatches, 0);
}
