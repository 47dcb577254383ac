#pragma once
// All dynamic memory of the middleware comes from QAVOsapiHeap_reallocateBlock and
// goes back through QAVOsapiHeap_freeBlock. Callers use the named operations below,
// which fix the arguments: each marks its blocks with a tag and passes its own name,
// so a failure names the operation and a block released through the wrong family is
// caught (for blocks with a header). Allocated blocks come zero-filled; the bytes
// that a reallocation adds are not.

#include <cstddef>
#include <cstdint>

#include "platform/log/log.h"

// Four ASCII characters, the first in the most significant byte.
typedef uint32_t QAVOsapiHeapBlockTag;

constexpr QAVOsapiHeapBlockTag QAVOsapiHeap_TAG_STRUCTURE = 0x564F5241;       // "VORA"
constexpr QAVOsapiHeapBlockTag QAVOsapiHeap_TAG_STRING = 0x564F5242;          // "VORB"
constexpr QAVOsapiHeapBlockTag QAVOsapiHeap_TAG_ARRAY = 0x564F5243;           // "VORC"
constexpr QAVOsapiHeapBlockTag QAVOsapiHeap_TAG_BUFFER = 0x564F5244;          // "VORD"
constexpr QAVOsapiHeapBlockTag QAVOsapiHeap_TAG_BUFFER_ALIGNED = 0x564F5245;  // "VORE"
constexpr QAVOsapiHeapBlockTag QAVOsapiHeap_TAG_MALLOC = 0x564F5246;          // "VORF"
// Written over the tag of a header block just before the block is released.
constexpr QAVOsapiHeapBlockTag QAVOsapiHeap_TAG_RELEASED = 0x7b9b9b9b;

// Sits immediately before the address handed to the caller of a header block.
// Holds the full 64-bit raw address, so the header takes 16 bytes here.
struct QAVOsapiHeapBlockHeader {
    QAVOsapiHeapBlockTag tag;
    uint32_t reserved;  // keeps rawBlock aligned; 0, or QAVOsapiHeap_RESERVED_MAPPED
    void *rawBlock;     // what the system allocator returned, or the block's own mapping
};

// Marks a header block mapped on its own (see heap.cpp); released by unmapping it.
constexpr uint32_t QAVOsapiHeap_RESERVED_MAPPED = 0x4d415050;  // "MAPP"
// Header blocks of this size or more are mapped on their own (outside sanitizer builds): one
// page, since a block of two pages already holds a page that its first buffers may never reach.
constexpr size_t QAVOsapiHeap_MAP_THRESHOLD = 4 * 1024;

// The heap's own messages, logged by callers under their own module's masks.
extern const QAVLogMessageTemplate QAVOSAPI_HEAP_STRUCTURE_FAILURE_d;           // 0x02022000
extern const QAVLogMessageTemplate QAVOSAPI_HEAP_ARRAY_FAILURE_dd;              // 0x02022001
extern const QAVLogMessageTemplate QAVOSAPI_HEAP_STRING_FAILURE_d;              // 0x02022002
extern const QAVLogMessageTemplate QAVOSAPI_HEAP_ALIGNED_STRUCTURE_FAILURE_dd;  // 0x02022003
// Logged by the heap itself. The block id is the low 32 bits of the raw address.
extern const QAVLogMessageTemplate QAVOSAPI_HEAP_INCONSISTENT_FREE_Xss;     // 0x02022004
extern const QAVLogMessageTemplate QAVOSAPI_HEAP_INCONSISTENT_REALLOC_Xss;  // 0x02022005
extern const QAVLogMessageTemplate QAVOSAPI_HEAP_ALIGNMENT_MISMATCH_dd;     // 0x02022006

// block: the caller's pointer variable (in/out). alignment -1 is the default (8);
// any other requires withHeader. Returns the new block, also stored in *block, or
// NULL with *block unchanged.
void *QAVOsapiHeap_reallocateBlock(void **block, int32_t size, int32_t alignment, int reallocate,
                                   int withHeader, const char *operationName, QAVOsapiHeapBlockTag tag);

// A NULL block is ignored. With header, a tag mismatch is logged and nothing is released.
void QAVOsapiHeap_freeBlock(void *block, int withHeader, const char *operationName, QAVOsapiHeapBlockTag tag);

// A zero-filled block of size bytes at alignment for a caller that keeps its size, such as a
// pool's buffers: where the heap maps blocks of that size, a mapping of its own that nothing is
// written to, so that not one of its pages is made resident before the caller uses it (a header
// would take its first page); else an aligned buffer. *mappedLength is the mapping's length, or
// 0 for an aligned buffer: QAVOsapiHeap_freeUntouchedBlock needs it. NULL on a failure.
void *QAVOsapiHeap_allocateUntouchedBlock(void **block, int32_t size, int32_t alignment,
                                          size_t *mappedLength);
// Releases a block of QAVOsapiHeap_allocateUntouchedBlock; a NULL block is ignored.
void QAVOsapiHeap_freeUntouchedBlock(void *block, size_t mappedLength);

const char *QAVOsapiHeap_getMacroNameOfTag(QAVOsapiHeapBlockTag tag);

#define QAVOsapiHeap_allocateStructure(p, type)                                          \
    ((type *)QAVOsapiHeap_reallocateBlock((void **)(p), (int32_t)sizeof(type), -1, 0, 0, \
                                          "QAVOsapiHeap_allocateStructure", QAVOsapiHeap_TAG_STRUCTURE))
#define QAVOsapiHeap_allocateArray(p, count, type)                                                   \
    ((type *)QAVOsapiHeap_reallocateBlock((void **)(p), (int32_t)((count) * sizeof(type)), -1, 0, 0, \
                                          "QAVOsapiHeap_allocateArray", QAVOsapiHeap_TAG_ARRAY))
#define QAVOsapiHeap_reallocateArray(p, count, type)                                                 \
    ((type *)QAVOsapiHeap_reallocateBlock((void **)(p), (int32_t)((count) * sizeof(type)), -1, 1, 0, \
                                          "QAVOsapiHeap_reallocateArray", QAVOsapiHeap_TAG_ARRAY))
// bytes counts the terminating zero.
#define QAVOsapiHeap_allocateString(p, bytes)                                       \
    ((char *)QAVOsapiHeap_reallocateBlock((void **)(p), (int32_t)(bytes), -1, 0, 0, \
                                          "QAVOsapiHeap_allocateString", QAVOsapiHeap_TAG_STRING))
#define QAVOsapiHeap_reallocateString(p, bytes)                                     \
    ((char *)QAVOsapiHeap_reallocateBlock((void **)(p), (int32_t)(bytes), -1, 1, 0, \
                                          "QAVOsapiHeap_reallocateString", QAVOsapiHeap_TAG_STRING))
#define QAVOsapiHeap_allocateBufferAligned(p, size, alignment)                               \
    (QAVOsapiHeap_reallocateBlock((void **)(p), (int32_t)(size), (int32_t)(alignment), 0, 1, \
                                  "QAVOsapiHeap_allocateBufferAligned", QAVOsapiHeap_TAG_BUFFER_ALIGNED))

#define QAVOsapiHeap_freeStructure(block) \
    QAVOsapiHeap_freeBlock((void *)(block), 0, "QAVOsapiHeap_freeStructure", QAVOsapiHeap_TAG_STRUCTURE)
#define QAVOsapiHeap_freeArray(block) \
    QAVOsapiHeap_freeBlock((void *)(block), 0, "QAVOsapiHeap_freeArray", QAVOsapiHeap_TAG_ARRAY)
#define QAVOsapiHeap_freeString(block) \
    QAVOsapiHeap_freeBlock((void *)(block), 0, "QAVOsapiHeap_freeString", QAVOsapiHeap_TAG_STRING)
#define QAVOsapiHeap_freeBufferAligned(block)                                    \
    QAVOsapiHeap_freeBlock((void *)(block), 1, "QAVOsapiHeap_freeBufferAligned", \
                           QAVOsapiHeap_TAG_BUFFER_ALIGNED)
