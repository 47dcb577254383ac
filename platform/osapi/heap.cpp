// Every block comes from the system allocator (calloc, realloc, free; only tests replace
// them, through heap_test_support.h). A block with header carries its tag and the raw
// address the system allocator returned in the QAVOsapiHeapBlockHeader just before the
// address the caller sees; that address is rounded up to the requested alignment inside
// a raw block enlarged by the header and the room the rounding may take.
//
// The expected system alignment S starts at 8 and only ever halves, when the system
// allocator hands out a block that is not a multiple of it; the room for alignments
// above S is computed from it. It is the only shared state and a relaxed atomic: racing
// writers store 8 or a halved value, and every value a thread may read is safe to use.
// glibc returns 16-aligned blocks, so on Linux S stays 8 and blocks without header keep
// the 16-byte alignment of calloc.
//
// A header block of the map threshold or more (the pools' buffer blocks) is mapped on its
// own instead: calloc zero-fills a block taken from the allocator's arena, which makes
// every page of it resident although most pool buffers are never touched, while fresh
// anonymous pages are zero without being written and stay unmapped until used. The mapping
// starts with its length; the header's reserved word marks such a block. Under the address
// sanitizer the threshold is off by default: the sanitizer neither sees overflows inside
// the last page of a mapping nor scans it for pointers it holds.

#include "platform/osapi/heap.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <sys/mman.h>
#include <unistd.h>

#include "platform/log/common_messages.h"
#include "platform/osapi/heap_test_support.h"
#include "platform/port/sanitizers.h"

#ifdef VORN_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#endif

const QAVLogMessageTemplate QAVOSAPI_HEAP_STRUCTURE_FAILURE_d = {
    0x02022000, "no space on heap for structure of size %d bytes\n"};
const QAVLogMessageTemplate QAVOSAPI_HEAP_ARRAY_FAILURE_dd = {
    0x02022001, "no space on heap for array with %d elements of size %d bytes\n"};
const QAVLogMessageTemplate QAVOSAPI_HEAP_STRING_FAILURE_d = {
    0x02022002, "no space on heap for string of %d characters\n"};
const QAVLogMessageTemplate QAVOSAPI_HEAP_ALIGNED_STRUCTURE_FAILURE_dd = {
    0x02022003, "no space on heap for structure of size %d bytes aligned at %d bytes\n"};
const QAVLogMessageTemplate QAVOSAPI_HEAP_INCONSISTENT_FREE_Xss = {
    0x02022004,
    "inconsistent free/alloc: block id %#X being freed with \"%s\" and was allocated with \"%s\"\n"};
const QAVLogMessageTemplate QAVOSAPI_HEAP_INCONSISTENT_REALLOC_Xss = {
    0x02022005,
    "inconsistent realloc/alloc: block id %#X being realloced with \"%s\" and was allocated with \"%s\"\n"};
const QAVLogMessageTemplate QAVOSAPI_HEAP_ALIGNMENT_MISMATCH_dd = {
    0x02022006, "system alignment does not match expected value of %d, changing expected alignment to %d\n"};

namespace {

constexpr uint32_t QAVOsapiHeap_SUBMODULE_HEAP = 0x2;
constexpr int32_t QAVOsapiHeap_DEFAULT_ALIGNMENT = 8;
constexpr size_t QAVOsapiHeap_HEADER_SIZE = sizeof(QAVOsapiHeapBlockHeader);
// Room at the start of a mapped block for its length; keeps what follows 16-aligned.
constexpr size_t QAVOsapiHeap_MAP_PREFIX_SIZE = 16;

#ifdef VORN_ADDRESS_SANITIZER
constexpr size_t QAVOsapiHeap_DEFAULT_MAP_THRESHOLD = std::numeric_limits<size_t>::max();
#else
constexpr size_t QAVOsapiHeap_DEFAULT_MAP_THRESHOLD = QAVOsapiHeap_MAP_THRESHOLD;
#endif
std::atomic<size_t> QAVOsapiHeap_g_mapThreshold{QAVOsapiHeap_DEFAULT_MAP_THRESHOLD};

void *QAVOsapiHeap_systemAllocateZeroed(size_t size) {
    return calloc(1, size);
}
void *QAVOsapiHeap_systemReallocate(void *block, size_t size) {
    return realloc(block, size);
}
void QAVOsapiHeap_systemRelease(void *block) {
    free(block);
}

const QAVOsapiHeapSystemAllocator QAVOsapiHeap_g_systemAllocatorDefault = {
    QAVOsapiHeap_systemAllocateZeroed, QAVOsapiHeap_systemReallocate, QAVOsapiHeap_systemRelease};

std::atomic<const QAVOsapiHeapSystemAllocator *> QAVOsapiHeap_g_systemAllocator{
    &QAVOsapiHeap_g_systemAllocatorDefault};
// 0 until the first allocation; then 8, 4, 2 or 1.
std::atomic<int32_t> QAVOsapiHeap_g_expectedAlignment{0};

const QAVOsapiHeapSystemAllocator *QAVOsapiHeap_systemAllocator() {
    return QAVOsapiHeap_g_systemAllocator.load(std::memory_order_acquire);
}

size_t QAVOsapiHeap_roundUp(size_t value, size_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

// The header is copied in and out: an alignment that is not a multiple of 8 (12, say)
// leaves it at an address where its pointer field cannot be accessed in place.
QAVOsapiHeapBlockHeader QAVOsapiHeap_readHeader(const void *block) {
    QAVOsapiHeapBlockHeader header;
    memcpy(&header, (const char *)block - QAVOsapiHeap_HEADER_SIZE, sizeof(header));
    return header;
}

void QAVOsapiHeap_writeHeader(void *block, QAVOsapiHeapBlockTag tag, void *rawBlock) {
    QAVOsapiHeapBlockHeader header;
    header.tag = tag;
    header.reserved = 0;
    header.rawBlock = rawBlock;
    memcpy((char *)block - QAVOsapiHeap_HEADER_SIZE, &header, sizeof(header));
}

// The block id of the mismatch messages: their text has room for 32 bits only.
unsigned int QAVOsapiHeap_blockId(const void *rawBlock) {
    return (unsigned int)(uintptr_t)rawBlock;
}

// Requests never ask the system for 0 bytes: realloc(p, 0) releases p and returns NULL,
// which would look like a failure while the caller's block is already gone.
size_t QAVOsapiHeap_systemSize(int64_t requestSize) {
    return requestSize > 0 ? (size_t)requestSize : (size_t)1;
}

// A failed request: its size, then the system's error.
void QAVOsapiHeap_logFailure(const char *operationName, int32_t size, int systemError) {
    QAVLog_logIf(QAVLog_g_maskOsapi, QAVOsapiHeap_SUBMODULE_HEAP, QAVLog_LEVEL_WARNING, operationName,
                 &QAVLOG_MALLOC_FAILURE_lu, (unsigned long)(uint32_t)size);
    QAVLog_logIf(QAVLog_g_maskOsapi, QAVOsapiHeap_SUBMODULE_HEAP, QAVLog_LEVEL_WARNING, operationName,
                 &QAVLOG_ERRNO_d, systemError);
}

size_t QAVOsapiHeap_pageSize() {
    static const size_t pageSize = (size_t)sysconf(_SC_PAGESIZE);
    return pageSize;
}

// Only the system's own allocator is bypassed: a test's stand-in sees every block.
bool QAVOsapiHeap_shouldMap(int32_t size, size_t align, const QAVOsapiHeapSystemAllocator *system) {
    return size > 0 && (size_t)size >= QAVOsapiHeap_g_mapThreshold.load(std::memory_order_relaxed) &&
           align <= QAVOsapiHeap_pageSize() && system == &QAVOsapiHeap_g_systemAllocatorDefault;
}

size_t QAVOsapiHeap_mappedUserOffset(size_t align) {
    return QAVOsapiHeap_roundUp(QAVOsapiHeap_MAP_PREFIX_SIZE + QAVOsapiHeap_HEADER_SIZE, align);
}

// The room a mapped block offers its caller, from its user address to the mapping's end.
size_t QAVOsapiHeap_mappedCapacity(const void *block, const QAVOsapiHeapBlockHeader &header) {
    size_t length;
    memcpy(&length, header.rawBlock, sizeof(length));
    return length - (size_t)((const char *)block - (const char *)header.rawBlock);
}

void *QAVOsapiHeap_mapBlock(void **block, int32_t size, size_t align, const char *operationName,
                            QAVOsapiHeapBlockTag tag) {
    const size_t offset = QAVOsapiHeap_mappedUserOffset(align);
    const size_t length = QAVOsapiHeap_roundUp(offset + (size_t)size, QAVOsapiHeap_pageSize());
    void *raw = mmap(NULL, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) {
        const int systemError = errno;
        QAVOsapiHeap_logFailure(operationName, size, systemError);
        return NULL;
    }
    memcpy(raw, &length, sizeof(length));
    char *user = (char *)raw + offset;
    QAVOsapiHeapBlockHeader header;
    header.tag = tag;
    header.reserved = QAVOsapiHeap_RESERVED_MAPPED;
    header.rawBlock = raw;
    memcpy(user - QAVOsapiHeap_HEADER_SIZE, &header, sizeof(header));
#ifdef VORN_ADDRESS_SANITIZER
    // The slack after the caller's bytes is the mapping's, not the caller's.
    ASAN_POISON_MEMORY_REGION(user + size, length - offset - (size_t)size);
#endif
    *block = user;
    return user;
}

void QAVOsapiHeap_unmapBlock(const QAVOsapiHeapBlockHeader &header) {
    size_t length;
    memcpy(&length, header.rawBlock, sizeof(length));
#ifdef VORN_ADDRESS_SANITIZER
    ASAN_UNPOISON_MEMORY_REGION(header.rawBlock, length);
#endif
    munmap(header.rawBlock, length);
}

// A mapped block moves to a new block of the size asked (mapped or not, as a fresh one
// would be); the old one stays intact when that fails.
void *QAVOsapiHeap_reallocateMapped(void **block, int32_t size, int32_t alignment,
                                    const QAVOsapiHeapBlockHeader &header, const char *operationName,
                                    QAVOsapiHeapBlockTag tag) {
    void *moved = NULL;
    if (QAVOsapiHeap_reallocateBlock(&moved, size, alignment, 0, 1, operationName, tag) == NULL) {
        return NULL;
    }
    const size_t oldCapacity = QAVOsapiHeap_mappedCapacity(*block, header);
    const size_t keep = size > 0 && (size_t)size < oldCapacity ? (size_t)size : oldCapacity;
#ifdef VORN_ADDRESS_SANITIZER
    ASAN_UNPOISON_MEMORY_REGION(*block, oldCapacity);
#endif
    memcpy(moved, *block, size > 0 ? keep : 0);
    QAVOsapiHeap_unmapBlock(header);
    *block = moved;
    return moved;
}

}  // namespace

void QAVOsapiHeap_setSystemAllocator(const QAVOsapiHeapSystemAllocator *allocator) {
    QAVOsapiHeap_g_systemAllocator.store(
        allocator != NULL ? allocator : &QAVOsapiHeap_g_systemAllocatorDefault, std::memory_order_release);
    QAVOsapiHeap_g_expectedAlignment.store(0, std::memory_order_relaxed);
}

size_t QAVOsapiHeap_setMapThreshold(size_t threshold) {
    return QAVOsapiHeap_g_mapThreshold.exchange(threshold, std::memory_order_relaxed);
}

void *QAVOsapiHeap_reallocateBlock(void **block, int32_t size, int32_t alignment, int reallocate,
                                   int withHeader, const char *operationName, QAVOsapiHeapBlockTag tag) {
    int32_t expected = QAVOsapiHeap_g_expectedAlignment.load(std::memory_order_relaxed);
    if (expected == 0) {
        expected = QAVOsapiHeap_DEFAULT_ALIGNMENT;
        QAVOsapiHeap_g_expectedAlignment.store(expected, std::memory_order_relaxed);
    }
    if (block == NULL) {
        QAVLog_logIf(QAVLog_g_maskOsapi, QAVOsapiHeap_SUBMODULE_HEAP, QAVLog_LEVEL_ERROR, operationName,
                     &QAVLOG_ANY_s, "NULL pointer passed as output parameter.");
        return NULL;
    }
    const bool isReallocation = reallocate != 0 && *block != NULL;

    int32_t effectiveAlignment = QAVOsapiHeap_DEFAULT_ALIGNMENT;
    if (alignment != -1) {
        if (!withHeader) {
            QAVLog_logIf(QAVLog_g_maskOsapi, QAVOsapiHeap_SUBMODULE_HEAP, QAVLog_LEVEL_ERROR, operationName,
                         &QAVLOG_ANY_s, "Invalid memory request: aligned allocation also requires a header.");
            return NULL;
        }
        if (alignment > effectiveAlignment) {
            effectiveAlignment = alignment;
        }
    }
    const size_t align = (size_t)effectiveAlignment;

    // 64-bit so that a size near INT32_MAX plus the header room cannot wrap.
    int64_t requestSize = size;
    if (withHeader) {
        requestSize += (int64_t)QAVOsapiHeap_roundUp(QAVOsapiHeap_HEADER_SIZE, align);
    }

    void *rawToReallocate = NULL;
    // Where the header sits in the raw block being reallocated; realloc keeps it there.
    size_t oldHeaderOffset = 0;
    if (isReallocation) {
        if (withHeader) {
            const QAVOsapiHeapBlockHeader header = QAVOsapiHeap_readHeader(*block);
            if (header.tag != tag) {
                QAVLog_logIf(QAVLog_g_maskOsapi, QAVOsapiHeap_SUBMODULE_HEAP, QAVLog_LEVEL_ERROR,
                             operationName, &QAVOSAPI_HEAP_INCONSISTENT_REALLOC_Xss,
                             QAVOsapiHeap_blockId(header.rawBlock), operationName,
                             QAVOsapiHeap_getMacroNameOfTag(header.tag));
                return NULL;
            }
            if (header.reserved == QAVOsapiHeap_RESERVED_MAPPED) {
                return QAVOsapiHeap_reallocateMapped(block, size, alignment, header, operationName, tag);
            }
            rawToReallocate = header.rawBlock;
            oldHeaderOffset = (size_t)((char *)*block - QAVOsapiHeap_HEADER_SIZE - (char *)rawToReallocate);
        } else {
            rawToReallocate = *block;
        }
    }

    const QAVOsapiHeapSystemAllocator *system = QAVOsapiHeap_systemAllocator();
    if (!isReallocation && withHeader && QAVOsapiHeap_shouldMap(size, align, system)) {
        return QAVOsapiHeap_mapBlock(block, size, align, operationName, tag);
    }
    for (;;) {
        // Room for rounding a raw address that is only a multiple of expected up to align;
        // added again on every retry, so it accumulates.
        if (effectiveAlignment > expected) {
            requestSize +=
                (effectiveAlignment % expected == 0) ? effectiveAlignment - expected : effectiveAlignment - 1;
        }
        void *raw = isReallocation ? system->reallocate(rawToReallocate, QAVOsapiHeap_systemSize(requestSize))
                                   : system->allocateZeroed(QAVOsapiHeap_systemSize(requestSize));
        if (raw == NULL) {
            const int systemError = errno;
            QAVOsapiHeap_logFailure(operationName, size, systemError);
            return NULL;
        }
        if ((uintptr_t)raw % (uintptr_t)expected != 0) {
            QAVLog_logIf(QAVLog_g_maskOsapi, QAVOsapiHeap_SUBMODULE_HEAP, QAVLog_LEVEL_WARNING, operationName,
                         &QAVOSAPI_HEAP_ALIGNMENT_MISMATCH_dd, expected, expected / 2);
            if (!isReallocation) {
                system->release(raw);
            } else {
                // The old raw block is gone: keep *block valid in case the retry fails.
                rawToReallocate = raw;
                if (withHeader) {
                    *block = (char *)raw + oldHeaderOffset + QAVOsapiHeap_HEADER_SIZE;
                    QAVOsapiHeap_writeHeader(*block, tag, raw);
                } else {
                    *block = raw;
                }
            }
            expected /= 2;
            QAVOsapiHeap_g_expectedAlignment.store(expected, std::memory_order_relaxed);
            continue;
        }
        if (!withHeader) {
            *block = raw;
            return raw;
        }

        const uintptr_t userAddress = QAVOsapiHeap_roundUp((uintptr_t)raw + QAVOsapiHeap_HEADER_SIZE, align);
        const size_t headerOffset = (size_t)(userAddress - QAVOsapiHeap_HEADER_SIZE - (uintptr_t)raw);
        if (isReallocation && headerOffset != oldHeaderOffset) {
            size_t moveSize = QAVOsapiHeap_HEADER_SIZE + (size > 0 ? (size_t)size : 0);
            // Clamped to the raw block in case the caller changed the alignment.
            const size_t systemSize = QAVOsapiHeap_systemSize(requestSize);
            const size_t roomAtOldOffset = systemSize > oldHeaderOffset ? systemSize - oldHeaderOffset : 0;
            if (moveSize > roomAtOldOffset) {
                moveSize = roomAtOldOffset;
            }
            memmove((char *)raw + headerOffset, (char *)raw + oldHeaderOffset, moveSize);
        }
        QAVOsapiHeap_writeHeader((void *)userAddress, tag, raw);
        *block = (void *)userAddress;
        return *block;
    }
}

void QAVOsapiHeap_freeBlock(void *block, int withHeader, const char *operationName,
                            QAVOsapiHeapBlockTag tag) {
    if (block == NULL) {
        return;
    }
    const QAVOsapiHeapSystemAllocator *system = QAVOsapiHeap_systemAllocator();
    if (!withHeader) {
        system->release(block);
        return;
    }
    const QAVOsapiHeapBlockHeader header = QAVOsapiHeap_readHeader(block);
    if (header.tag != tag) {
        QAVLog_logIf(QAVLog_g_maskOsapi, QAVOsapiHeap_SUBMODULE_HEAP, QAVLog_LEVEL_ERROR, operationName,
                     &QAVOSAPI_HEAP_INCONSISTENT_FREE_Xss, QAVOsapiHeap_blockId(header.rawBlock),
                     operationName, QAVOsapiHeap_getMacroNameOfTag(header.tag));
        return;
    }
    if (header.reserved == QAVOsapiHeap_RESERVED_MAPPED) {
        QAVOsapiHeap_unmapBlock(header);
        return;
    }
    // The released mark makes a stale pointer to a header block recognisable in a memory
    // dump and names "QAVOsapiHeap_freeXXX" in the tag lookup.
    QAVOsapiHeap_writeHeader(block, QAVOsapiHeap_TAG_RELEASED, header.rawBlock);
    system->release(header.rawBlock);
}

void *QAVOsapiHeap_allocateUntouchedBlock(void **block, int32_t size, int32_t alignment,
                                          size_t *mappedLength) {
    *mappedLength = 0;
    const size_t align = alignment > QAVOsapiHeap_DEFAULT_ALIGNMENT ? (size_t)alignment
                                                                    : (size_t)QAVOsapiHeap_DEFAULT_ALIGNMENT;
    if (block == NULL || !QAVOsapiHeap_shouldMap(size, align, QAVOsapiHeap_systemAllocator())) {
        return QAVOsapiHeap_allocateBufferAligned(block, size, alignment);
    }
    // Page-aligned, so any alignment the heap maps for is met.
    const size_t length = QAVOsapiHeap_roundUp((size_t)size, QAVOsapiHeap_pageSize());
    void *raw = mmap(NULL, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) {
        const int systemError = errno;
        QAVOsapiHeap_logFailure("QAVOsapiHeap_allocateUntouchedBlock", size, systemError);
        return NULL;
    }
#ifdef VORN_ADDRESS_SANITIZER
    ASAN_POISON_MEMORY_REGION((char *)raw + size, length - (size_t)size);
#endif
    *mappedLength = length;
    *block = raw;
    return raw;
}

void QAVOsapiHeap_freeUntouchedBlock(void *block, size_t mappedLength) {
    if (block == NULL) {
        return;
    }
    if (mappedLength == 0) {
        QAVOsapiHeap_freeBufferAligned(block);
        return;
    }
#ifdef VORN_ADDRESS_SANITIZER
    ASAN_UNPOISON_MEMORY_REGION(block, mappedLength);
#endif
    munmap(block, mappedLength);
}

const char *QAVOsapiHeap_getMacroNameOfTag(QAVOsapiHeapBlockTag tag) {
    switch (tag) {
        case QAVOsapiHeap_TAG_STRUCTURE:
            return "QAVOsapiHeap_allocateStructure";
        case QAVOsapiHeap_TAG_STRING:
            return "QAVOsapiHeap_allocateString";
        case QAVOsapiHeap_TAG_ARRAY:
            return "QAVOsapiHeap_allocateArray";
        case QAVOsapiHeap_TAG_BUFFER:
            return "QAVOsapiHeap_allocateBuffer";
        case QAVOsapiHeap_TAG_BUFFER_ALIGNED:
            return "QAVOsapiHeap_allocateBufferAligned";
        case QAVOsapiHeap_TAG_MALLOC:
            return "QAVOsapiHeap_malloc";
        case QAVOsapiHeap_TAG_RELEASED:
            return "QAVOsapiHeap_freeXXX";
        default:
            return "QAVOsapiHeap_unknownFunction";
    }
}
