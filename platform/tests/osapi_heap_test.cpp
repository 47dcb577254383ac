#include "platform/osapi/heap.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "platform/osapi/heap_test_support.h"
#include "platform/tests/log_capture.h"

namespace {

// A system allocator whose every call follows a script: a step is the offset (from a
// 16-aligned block) of the address it returns, or FAIL for an out-of-memory answer.
// With the script exhausted it returns 16-aligned blocks. Reallocation always moves.
struct FakeSystem {
    static constexpr int FAIL = -1;
    struct Block {
        void *real;
        size_t size;
    };
    std::deque<int> script;
    std::vector<size_t> requestedSizes;
    std::map<void *, Block> blocks;  // by the address handed out
    std::vector<void *> released;
    // Tag word of this caller address at the moment its raw block is released.
    void *watchedUserBlock = nullptr;
    uint32_t watchedTagAtRelease = 0;
};

FakeSystem *g_fake = nullptr;

int nextStep() {
    if (g_fake->script.empty()) {
        return 0;
    }
    int step = g_fake->script.front();
    g_fake->script.pop_front();
    return step;
}

void *fakeAllocate(size_t size, int offset) {
    void *real = calloc(1, size + (size_t)offset);
    void *block = (char *)real + offset;
    g_fake->blocks[block] = {real, size};
    return block;
}

void *fakeAllocateZeroed(size_t size) {
    g_fake->requestedSizes.push_back(size);
    int step = nextStep();
    if (step == FakeSystem::FAIL) {
        errno = ENOMEM;
        return nullptr;
    }
    return fakeAllocate(size, step);
}

void *fakeReallocate(void *block, size_t size) {
    g_fake->requestedSizes.push_back(size);
    int step = nextStep();
    if (step == FakeSystem::FAIL) {
        errno = ENOMEM;
        return nullptr;
    }
    FakeSystem::Block old = g_fake->blocks.at(block);
    void *moved = fakeAllocate(size, step);
    memcpy(moved, block, old.size < size ? old.size : size);
    g_fake->blocks.erase(block);
    free(old.real);
    return moved;
}

void fakeRelease(void *block) {
    if (g_fake->watchedUserBlock != nullptr) {
        memcpy(&g_fake->watchedTagAtRelease,
               (char *)g_fake->watchedUserBlock - sizeof(QAVOsapiHeapBlockHeader), sizeof(uint32_t));
    }
    g_fake->released.push_back(block);
    free(g_fake->blocks.at(block).real);
    g_fake->blocks.erase(block);
}

const QAVOsapiHeapSystemAllocator FAKE_SYSTEM = {fakeAllocateZeroed, fakeReallocate, fakeRelease};

// Copied out: with an alignment such as 12 the header is not 8-aligned.
QAVOsapiHeapBlockHeader headerOf(const void *block) {
    QAVOsapiHeapBlockHeader header;
    memcpy(&header, (const char *)block - sizeof(header), sizeof(header));
    return header;
}

std::string blockId(const void *raw) {
    char text[16];
    snprintf(text, sizeof(text), "%#X", (unsigned int)(uintptr_t)raw);
    return text;
}

class HeapTest : public ::testing::Test {
protected:
    void SetUp() override {
        capture_.preserveMask(&QAVLog_g_maskOsapi);
        QAVLog_g_maskOsapi = {0xffff, QAVLog_LEVEL_ERROR | QAVLog_LEVEL_WARNING};
    }
    void TearDown() override {
        if (g_fake != nullptr) {
            EXPECT_TRUE(g_fake->blocks.empty()) << "test leaked blocks of the fake system allocator";
            QAVOsapiHeap_setSystemAllocator(nullptr);
            g_fake = nullptr;
        }
    }
    void useFakeSystem() {
        g_fake = &fake_;
        QAVOsapiHeap_setSystemAllocator(&FAKE_SYSTEM);
    }
    // The raw block the fake handed out most recently and still holds.
    FakeSystem fake_;
    LogCapture capture_;
};

constexpr size_t HEADER = sizeof(QAVOsapiHeapBlockHeader);

TEST_F(HeapTest, AlignedBufferHasHeaderAndIsMarkedReleased) {
    useFakeSystem();
    void *p = nullptr;
    void *result = QAVOsapiHeap_allocateBufferAligned(&p, 10, 64);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result, p);
    EXPECT_EQ((uintptr_t)p % 64, 0u);
    ASSERT_EQ(fake_.blocks.size(), 1u);
    void *raw = fake_.blocks.begin()->first;
    const QAVOsapiHeapBlockHeader header = headerOf(p);
    EXPECT_EQ(header.tag, 0x564F5245u);  // "VORE"
    EXPECT_EQ(header.reserved, 0u);
    EXPECT_EQ(header.rawBlock, raw);
    // 10 + room for the header rounded to 64 + (64 - 8) for rounding the address.
    ASSERT_EQ(fake_.requestedSizes, std::vector<size_t>{10 + 64 + 56});
    EXPECT_LE((char *)p + 10, (char *)raw + fake_.requestedSizes[0]);
    memset(p, 0xab, 10);

    fake_.watchedUserBlock = p;
    QAVOsapiHeap_freeBufferAligned(p);
    EXPECT_EQ(fake_.released, std::vector<void *>{raw});
    EXPECT_EQ(fake_.watchedTagAtRelease, 0x7b9b9b9bu);
    EXPECT_TRUE(capture_.lines().empty());
}

TEST_F(HeapTest, AlignmentRoundingAndRequestSize) {
    struct Case {
        int32_t alignment;
        size_t expectedRequest;  // for 10 bytes, system blocks 16-aligned, expectation 8
        size_t expectedAlignment;
    };
    const Case cases[] = {
        {-1, 10 + 16, 8},       {0, 10 + 16, 8},        {1, 10 + 16, 8},
        {4, 10 + 16, 8},        {8, 10 + 16, 8},        {16, 10 + 16 + 8, 16},
        {24, 10 + 24 + 16, 24}, {12, 10 + 24 + 11, 12}, {4096, 10 + 4096 + 4088, 4096},
    };
    useFakeSystem();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.alignment);
        fake_.requestedSizes.clear();
        void *p = nullptr;
        ASSERT_NE(QAVOsapiHeap_allocateBufferAligned(&p, 10, c.alignment), nullptr);
        void *raw = headerOf(p).rawBlock;
        EXPECT_EQ(fake_.requestedSizes, std::vector<size_t>{c.expectedRequest});
        EXPECT_EQ((uintptr_t)p % c.expectedAlignment, 0u);
        EXPECT_GE((char *)p - (char *)raw, (ptrdiff_t)HEADER);
        EXPECT_LE((char *)p + 10, (char *)raw + c.expectedRequest);
        QAVOsapiHeap_freeBufferAligned(p);
    }
    EXPECT_TRUE(capture_.lines().empty());
}

TEST_F(HeapTest, RejectedRequests) {
    int sentinel = 0;
    for (int32_t alignment : {8, 64, 0}) {
        capture_.clear();
        void *p = &sentinel;
        EXPECT_EQ(QAVOsapiHeap_reallocateBlock(&p, 10, alignment, 0, 0, "QAVOsapiHeap_allocateStructure",
                                               QAVOsapiHeap_TAG_STRUCTURE),
                  nullptr);
        EXPECT_EQ(p, &sentinel);
        EXPECT_EQ(capture_.lines(),
                  std::vector<std::string>{"QAVOsapiHeap_allocateStructure:Invalid memory request: "
                                           "aligned allocation also requires a header.\n"});
    }
    capture_.clear();
    EXPECT_EQ(QAVOsapiHeap_reallocateBlock(nullptr, 10, -1, 0, 0, "QAVOsapiHeap_allocateArray",
                                           QAVOsapiHeap_TAG_ARRAY),
              nullptr);
    EXPECT_EQ(capture_.lines(), std::vector<std::string>{
                                    "QAVOsapiHeap_allocateArray:NULL pointer passed as output parameter.\n"});
}

TEST_F(HeapTest, NamedOperationsZeroFillAndReallocateKeepsContents) {
    struct Record {
        int64_t a;
        char b[40];
    };
    Record *record = nullptr;
    ASSERT_NE(QAVOsapiHeap_allocateStructure(&record, Record), nullptr);
    const Record zero{};
    EXPECT_EQ(memcmp(record, &zero, sizeof(Record)), 0);
    QAVOsapiHeap_freeStructure(record);

    int32_t *array = nullptr;
    ASSERT_NE(QAVOsapiHeap_reallocateArray(&array, 100, int32_t), nullptr);
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(array[i], 0) << i;
        array[i] = i;
    }
    ASSERT_NE(QAVOsapiHeap_reallocateArray(&array, 100000, int32_t), nullptr);
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(array[i], i);
    }
    // A reallocation to nothing still leaves a block the caller owns and releases.
    ASSERT_NE(QAVOsapiHeap_reallocateArray(&array, 0, int32_t), nullptr);
    QAVOsapiHeap_freeArray(array);

    char *text = nullptr;
    ASSERT_NE(QAVOsapiHeap_allocateString(&text, 6), nullptr);
    EXPECT_EQ(text[5], '\0');
    memcpy(text, "hello", 6);
    ASSERT_NE(QAVOsapiHeap_reallocateString(&text, 12), nullptr);
    EXPECT_STREQ(text, "hello");
    QAVOsapiHeap_freeString(text);

    QAVOsapiHeap_freeStructure(nullptr);
    QAVOsapiHeap_freeBufferAligned(nullptr);
    EXPECT_TRUE(capture_.lines().empty());
}

TEST_F(HeapTest, ReleaseThroughWrongFamilyIsLoggedAndReleasesNothing) {
    useFakeSystem();
    void *p = nullptr;
    ASSERT_NE(QAVOsapiHeap_allocateBufferAligned(&p, 32, 16), nullptr);
    void *raw = headerOf(p).rawBlock;

    QAVOsapiHeap_freeBlock(p, 1, "QAVOsapiHeap_freeArray", QAVOsapiHeap_TAG_ARRAY);
    EXPECT_EQ(
        capture_.lines(),
        std::vector<std::string>{"QAVOsapiHeap_freeArray:inconsistent free/alloc: block id " + blockId(raw) +
                                 " being freed with \"QAVOsapiHeap_freeArray\" and was "
                                 "allocated with \"QAVOsapiHeap_allocateBufferAligned\"\n"});
    EXPECT_TRUE(fake_.released.empty());
    EXPECT_EQ(headerOf(p).tag, QAVOsapiHeap_TAG_BUFFER_ALIGNED);

    QAVOsapiHeap_freeBufferAligned(p);
    EXPECT_EQ(fake_.released, std::vector<void *>{raw});
}

TEST_F(HeapTest, ReallocationWithHeaderChecksTagAndMovesContents) {
    useFakeSystem();
    void *p = nullptr;
    ASSERT_NE(QAVOsapiHeap_allocateBufferAligned(&p, 32, 64), nullptr);
    for (int i = 0; i < 32; ++i) {
        ((unsigned char *)p)[i] = (unsigned char)(i + 1);
    }
    void *const before = p;
    EXPECT_EQ(QAVOsapiHeap_reallocateBlock(&p, 64, 64, 1, 1, "QAVOsapiHeap_reallocateArray",
                                           QAVOsapiHeap_TAG_ARRAY),
              nullptr);
    EXPECT_EQ(p, before);
    EXPECT_EQ(capture_.lines(),
              std::vector<std::string>{"QAVOsapiHeap_reallocateArray:inconsistent realloc/alloc: block "
                                       "id " +
                                       blockId(headerOf(p).rawBlock) +
                                       " being realloced with \"QAVOsapiHeap_reallocateArray\" and was "
                                       "allocated with \"QAVOsapiHeap_allocateBufferAligned\"\n"});

    // The moved raw block is 8 bytes further from a 64-byte boundary, so the header moves.
    fake_.script = {8};
    ASSERT_NE(QAVOsapiHeap_reallocateBlock(&p, 64, 64, 1, 1, "resize", QAVOsapiHeap_TAG_BUFFER_ALIGNED),
              nullptr);
    EXPECT_EQ((uintptr_t)p % 64, 0u);
    ASSERT_EQ(fake_.blocks.size(), 1u);
    void *raw = fake_.blocks.begin()->first;
    EXPECT_EQ(headerOf(p).rawBlock, raw);
    EXPECT_EQ(headerOf(p).tag, QAVOsapiHeap_TAG_BUFFER_ALIGNED);
    ASSERT_FALSE(fake_.requestedSizes.empty());
    EXPECT_LE((char *)p + 64, (char *)raw + fake_.requestedSizes.back());
    for (int i = 0; i < 32; ++i) {
        ASSERT_EQ(((unsigned char *)p)[i], i + 1) << i;
    }
    QAVOsapiHeap_freeBufferAligned(p);
    EXPECT_EQ(capture_.lines().size(), 1u);
}

TEST_F(HeapTest, OutOfMemoryLeavesBlockAsItWas) {
    useFakeSystem();
    char *text = nullptr;
    fake_.script = {FakeSystem::FAIL};
    EXPECT_EQ(QAVOsapiHeap_allocateString(&text, 300), nullptr);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(capture_.lines(), (std::vector<std::string>{"QAVOsapiHeap_allocateString:!malloc 300 bytes\n",
                                                          "QAVOsapiHeap_allocateString:errno = 12\n"}));

    ASSERT_NE(QAVOsapiHeap_allocateString(&text, 4), nullptr);
    memcpy(text, "abc", 4);
    char *const before = text;
    capture_.clear();
    fake_.script = {FakeSystem::FAIL};
    EXPECT_EQ(QAVOsapiHeap_reallocateString(&text, 1000), nullptr);
    EXPECT_EQ(text, before);
    EXPECT_STREQ(text, "abc");
    EXPECT_EQ(capture_.lines().size(), 2u);

    // Warnings are off by default: the failure is then silent.
    capture_.clear();
    QAVLog_g_maskOsapi.levelMask = QAVLog_LEVEL_ERROR;
    fake_.script = {FakeSystem::FAIL};
    EXPECT_EQ(QAVOsapiHeap_reallocateString(&text, 1000), nullptr);
    EXPECT_TRUE(capture_.lines().empty());
    QAVOsapiHeap_freeString(text);
}

TEST_F(HeapTest, MisalignedSystemBlocksLowerTheExpectationAndAreRetried) {
    useFakeSystem();
    void *p = nullptr;
    fake_.script = {4, 2};  // not a multiple of 8, then not of 4
    ASSERT_NE(QAVOsapiHeap_allocateBufferAligned(&p, 10, 64), nullptr);
    EXPECT_EQ(capture_.lines(),
              (std::vector<std::string>{
                  "QAVOsapiHeap_allocateBufferAligned:system alignment does not match expected value "
                  "of 8, changing expected alignment to 4\n",
                  "QAVOsapiHeap_allocateBufferAligned:system alignment does not match expected value "
                  "of 4, changing expected alignment to 2\n"}));
    // The room for rounding accumulates: + (64 - 8), + (64 - 4), + (64 - 2).
    EXPECT_EQ(fake_.requestedSizes, (std::vector<size_t>{130, 190, 252}));
    EXPECT_EQ(fake_.released.size(), 2u);  // both rejected blocks went back
    ASSERT_EQ(fake_.blocks.size(), 1u);
    void *raw = fake_.blocks.begin()->first;
    EXPECT_EQ((uintptr_t)p % 64, 0u);
    EXPECT_EQ(headerOf(p).rawBlock, raw);
    EXPECT_LE((char *)p + 10, (char *)raw + 252);

    // The expectation stays at 2 (a block at an offset of 2 would pass): only odd ones fail now.
    capture_.clear();
    fake_.requestedSizes.clear();
    void *q = nullptr;
    fake_.script = {1};
    ASSERT_NE(QAVOsapiHeap_allocateBufferAligned(&q, 10, 64), nullptr);
    EXPECT_EQ(capture_.lines(),
              std::vector<std::string>{"QAVOsapiHeap_allocateBufferAligned:system alignment does not "
                                       "match expected value of 2, changing expected alignment to 1\n"});
    EXPECT_EQ(fake_.requestedSizes, (std::vector<size_t>{10 + 64 + 62, 10 + 64 + 62 + 63}));
    EXPECT_EQ((uintptr_t)q % 64, 0u);
    QAVOsapiHeap_freeBufferAligned(q);
    QAVOsapiHeap_freeBufferAligned(p);
}

TEST_F(HeapTest, MisalignedReallocationKeepsTheBlockForTheRetry) {
    useFakeSystem();
    int32_t *array = nullptr;
    ASSERT_NE(QAVOsapiHeap_allocateArray(&array, 4, int32_t), nullptr);
    array[3] = 77;
    fake_.requestedSizes.clear();
    fake_.script = {4};
    ASSERT_NE(QAVOsapiHeap_reallocateArray(&array, 8, int32_t), nullptr);
    EXPECT_EQ(array[3], 77);
    EXPECT_EQ(capture_.lines().size(), 1u);
    // The retry reallocates the misaligned block, with room for the default alignment.
    EXPECT_EQ(fake_.requestedSizes, (std::vector<size_t>{32, 32 + 4}));
    EXPECT_TRUE(fake_.released.empty());

    // When the retry fails, the caller holds the moved block.
    capture_.clear();
    fake_.script = {2, FakeSystem::FAIL};  // the expectation is 4 by now
    EXPECT_EQ(QAVOsapiHeap_reallocateArray(&array, 16, int32_t), nullptr);
    EXPECT_EQ(capture_.lines().size(), 3u);  // alignment, !malloc, errno
    ASSERT_EQ(fake_.blocks.size(), 1u);
    EXPECT_EQ((void *)array, fake_.blocks.begin()->first);
    int32_t kept;  // the block is only 2-aligned now
    memcpy(&kept, &array[3], sizeof(kept));
    EXPECT_EQ(kept, 77);
    QAVOsapiHeap_freeArray(array);

    // With header: when the retry fails, the caller still holds a valid block.
    void *p = nullptr;
    ASSERT_NE(QAVOsapiHeap_allocateBufferAligned(&p, 16, 16), nullptr);
    memcpy(p, "0123456789abcde", 16);
    capture_.clear();
    fake_.script = {1, FakeSystem::FAIL};
    EXPECT_EQ(QAVOsapiHeap_reallocateBlock(&p, 32, 16, 1, 1, "resize", QAVOsapiHeap_TAG_BUFFER_ALIGNED),
              nullptr);
    EXPECT_EQ(capture_.lines().size(), 3u);  // alignment, !malloc, errno
    ASSERT_EQ(fake_.blocks.size(), 1u);
    EXPECT_EQ(headerOf(p).rawBlock, fake_.blocks.begin()->first);
    EXPECT_EQ(headerOf(p).tag, QAVOsapiHeap_TAG_BUFFER_ALIGNED);
    EXPECT_STREQ((const char *)p, "0123456789abcde");
    QAVOsapiHeap_freeBufferAligned(p);
}

// Pages of [begin, end) that are resident, the partial pages at either end left out.
size_t residentPagesWithin(const void *begin, const void *end) {
    const uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
    const uintptr_t first = ((uintptr_t)begin + page - 1) / page * page;
    const uintptr_t last = (uintptr_t)end / page * page;
    if (last <= first) {
        return 0;
    }
    std::vector<unsigned char> residency((last - first) / page);
    EXPECT_EQ(mincore((void *)first, last - first, residency.data()), 0) << strerror(errno);
    size_t resident = 0;
    for (unsigned char r : residency) {
        resident += r & 1;
    }
    return resident;
}

// Large buffers are what the pools take up front; most of their pages are never used, so
// they must not be made resident by the allocation itself.
TEST_F(HeapTest, ALargeBufferKeepsItsUntouchedPagesOutOfMemoryAndBehavesAsAnyOther) {
    // Sanitizer builds keep large blocks on the ordinary path unless asked.
    const size_t previous = QAVOsapiHeap_setMapThreshold(QAVOsapiHeap_MAP_THRESHOLD);
    struct Restore {
        size_t threshold;
        ~Restore() { QAVOsapiHeap_setMapThreshold(threshold); }
    } restore{previous};
    // A pool of a few small buffers takes a block of two pages: its second page too stays out
    // until a buffer there is used.
    for (const int32_t size : {2 * 4096, 64 * 1024}) {
        void *block = nullptr;
        ASSERT_NE(QAVOsapiHeap_allocateBufferAligned(&block, size, 8), nullptr);
        EXPECT_EQ(headerOf(block).reserved, QAVOsapiHeap_RESERVED_MAPPED) << size;
        EXPECT_EQ(residentPagesWithin(block, (char *)block + size), 0u) << size;
        QAVOsapiHeap_freeBufferAligned(block);
    }
    constexpr int32_t SIZE = 64 * 1024;
    void *p = nullptr;
    ASSERT_NE(QAVOsapiHeap_allocateBufferAligned(&p, SIZE, 64), nullptr);
    EXPECT_EQ((uintptr_t)p % 64, 0u);
    EXPECT_EQ(headerOf(p).tag, QAVOsapiHeap_TAG_BUFFER_ALIGNED);
    EXPECT_EQ(residentPagesWithin(p, (char *)p + SIZE), 0u);

    const std::vector<char> zeros(SIZE, 0);
    EXPECT_EQ(memcmp(p, zeros.data(), SIZE), 0);
    memset(p, 0x5a, SIZE);
    // Moving the block, larger and then below the threshold, keeps what it held.
    ASSERT_NE(QAVOsapiHeap_reallocateBlock(&p, 2 * SIZE, 64, 1, 1, "resize", QAVOsapiHeap_TAG_BUFFER_ALIGNED),
              nullptr);
    EXPECT_EQ(((unsigned char *)p)[0], 0x5a);
    EXPECT_EQ(((unsigned char *)p)[SIZE - 1], 0x5a);
    ASSERT_NE(QAVOsapiHeap_reallocateBlock(&p, 100, 64, 1, 1, "resize", QAVOsapiHeap_TAG_BUFFER_ALIGNED),
              nullptr);
    EXPECT_EQ(headerOf(p).reserved, 0u);
    EXPECT_EQ(((unsigned char *)p)[99], 0x5a);
    QAVOsapiHeap_freeBufferAligned(p);

    // A release through the wrong family is still refused for a mapped block.
    ASSERT_NE(QAVOsapiHeap_allocateBufferAligned(&p, SIZE, 8), nullptr);
    QAVOsapiHeap_freeBlock(p, 1, "QAVOsapiHeap_freeXXX", QAVOsapiHeap_TAG_STRUCTURE);
    EXPECT_EQ(capture_.lines().size(), 1u);
    ((char *)p)[SIZE - 1] = 1;
    QAVOsapiHeap_freeBufferAligned(p);
}

TEST(HeapTagNames, NameOfEachTag) {
    const struct {
        QAVOsapiHeapBlockTag tag;
        const char *name;
    } cases[] = {
        {0x564F5241, "QAVOsapiHeap_allocateStructure"},
        {0x564F5242, "QAVOsapiHeap_allocateString"},
        {0x564F5243, "QAVOsapiHeap_allocateArray"},
        {0x564F5244, "QAVOsapiHeap_allocateBuffer"},
        {0x564F5245, "QAVOsapiHeap_allocateBufferAligned"},
        {0x564F5246, "QAVOsapiHeap_malloc"},
        {0x7b9b9b9b, "QAVOsapiHeap_freeXXX"},
        {0x564F5247, "QAVOsapiHeap_unknownFunction"},
        {0x41524F56, "QAVOsapiHeap_unknownFunction"},  // "VORA" with the bytes reversed
        {0, "QAVOsapiHeap_unknownFunction"},
    };
    for (const auto &c : cases) {
        EXPECT_STREQ(QAVOsapiHeap_getMacroNameOfTag(c.tag), c.name) << std::hex << c.tag;
    }
}

// A pool's buffers, whose size the pool keeps: above the threshold not even the first page is
// written (a header would make it resident); below it, or through a test's system allocator, an
// ordinary aligned buffer with its header.
TEST_F(HeapTest, AnUntouchedBlockLeavesEveryPageOutOfMemoryUntilUsed) {
    const size_t previous = QAVOsapiHeap_setMapThreshold(QAVOsapiHeap_MAP_THRESHOLD);
    struct Restore {
        size_t threshold;
        ~Restore() { QAVOsapiHeap_setMapThreshold(threshold); }
    } restore{previous};
    const uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
    constexpr int32_t SIZE = 3 * 4096 + 100;
    void *block = nullptr;
    size_t mapped = 0;
    ASSERT_NE(QAVOsapiHeap_allocateUntouchedBlock(&block, SIZE, 64, &mapped), nullptr);
    EXPECT_EQ((uintptr_t)block % page, 0u);
    EXPECT_EQ(mapped, 4 * page);
    EXPECT_EQ(residentPagesWithin(block, (char *)block + mapped), 0u);
    const std::vector<char> zeros(SIZE, 0);
    EXPECT_EQ(memcmp(block, zeros.data(), SIZE), 0);
    ((char *)block)[SIZE - 1] = 1;
    QAVOsapiHeap_freeUntouchedBlock(block, mapped);

    // Below the threshold: an aligned buffer, released as one.
    ASSERT_NE(QAVOsapiHeap_allocateUntouchedBlock(&block, 100, 64, &mapped), nullptr);
    EXPECT_EQ(mapped, 0u);
    EXPECT_EQ((uintptr_t)block % 64, 0u);
    EXPECT_EQ(headerOf(block).tag, QAVOsapiHeap_TAG_BUFFER_ALIGNED);
    QAVOsapiHeap_freeUntouchedBlock(block, mapped);
    QAVOsapiHeap_freeUntouchedBlock(nullptr, 0);

    // A test's system allocator sees large blocks too.
    useFakeSystem();
    ASSERT_NE(QAVOsapiHeap_allocateUntouchedBlock(&block, SIZE, 8, &mapped), nullptr);
    EXPECT_EQ(mapped, 0u);
    EXPECT_EQ(fake_.blocks.size(), 1u);
    QAVOsapiHeap_freeUntouchedBlock(block, mapped);
    EXPECT_TRUE(capture_.lines().empty());
}

}  // namespace
