// Skiplist with per-level node pools.
//
// Invariants (the caller's exclusive area held):
// - the head has maximumLevel + 1 forward pointers; those above topLevel are NULL;
// - a node of level L is linked on levels 0..L, so every node reachable on level l is
//   reachable on every level below it, and the level-0 chain holds every node in order;
// - node levels never exceed min(maximumLevel, REDASkiplist_LEVEL_LIMIT), so topLevel does not either.
// Insertion links bottom-up and removal unlinks top-down, each link a release store, so a
// reader without the area always sees a node either absent or linked on a prefix of its
// levels, and a removed node keeps pointing into the list.
#include "platform/reda/skiplist.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/log/common_messages.h"
#include "platform/osapi/heap.h"
#include "platform/osapi/semaphore.h"
#include "platform/reda/fast_buffer_pool.h"

namespace {

#define REDASkiplist_logError(methodName, ...) \
    QAVLog_logIf(QAVLog_g_maskReda, REDASkiplist_SUBMODULE, QAVLog_LEVEL_ERROR, methodName, __VA_ARGS__)

bool REDASkiplist_isBuiltinCompare(REDAOrderedDataTypeCompareFunction compareFunction) {
    return compareFunction == REDAOrderedDataType_compareUInt ||
           compareFunction == REDAOrderedDataType_compareUInt2 ||
           compareFunction == REDAOrderedDataType_compareUInt3 ||
           compareFunction == REDAOrderedDataType_compareUInt4 ||
           compareFunction == REDAOrderedDataType_compareUInt5 ||
           compareFunction == REDAOrderedDataType_compareUInt6 ||
           compareFunction == REDAOrderedDataType_compareInt ||
           compareFunction == REDAOrderedDataType_compareIntPair ||
           compareFunction == REDAOrderedDataType_comparePointer;
}

// The most common comparators evaluated inline; the results equal the functions' (-1, 0, 1).
inline int32_t REDASkiplist_compare(const REDASkiplist *list, const void *left, const void *right) {
    if (list->builtinCompare) {
        if (list->compareFunction == REDAOrderedDataType_compareUInt) {
            uint32_t l;
            uint32_t r;
            memcpy(&l, left, sizeof(l));
            memcpy(&r, right, sizeof(r));
            return l < r ? -1 : (l > r ? 1 : 0);
        }
        if (list->compareFunction == REDAOrderedDataType_comparePointer) {
            const uintptr_t l = (uintptr_t)left;
            const uintptr_t r = (uintptr_t)right;
            return l < r ? -1 : (l > r ? 1 : 0);
        }
    }
    return list->compareFunction(left, right);
}

inline uint8_t REDASkiplist_getTopLevel(const REDASkiplist *list) {
    return __atomic_load_n(&list->topLevel, __ATOMIC_ACQUIRE);
}

inline void REDASkiplist_setTopLevel(REDASkiplist *list, uint8_t level) {
    __atomic_store_n(&list->topLevel, level, __ATOMIC_RELEASE);
}

// A node from the description whose forward pointers are left as the pool gave them: for
// insertions, which set every one of them before the node is published. No log.
REDASkiplistNode *REDASkiplist_allocateNode(REDASkiplist *list, int32_t level, void *userData,
                                            int32_t bucketIndex) {
    const REDASkiplistDescription *description = list->description;
    if (level < 0 || level > description->maximumLevel) {
        return NULL;
    }
    REDASkiplistNode *node = description->createNodeFnc(level, description->createNodeParameter);
    if (node == NULL) {
        return NULL;
    }
    node->userData = userData;
    node->level = (uint8_t)level;
    node->bucketIndex = bucketIndex;
    return node;
}

// A node from the description with every forward pointer cleared; no log.
REDASkiplistNode *REDASkiplist_createNode(REDASkiplist *list, int32_t level, void *userData,
                                          int32_t bucketIndex) {
    REDASkiplistNode *node = REDASkiplist_allocateNode(list, level, userData, bucketIndex);
    if (node != NULL) {
        memset(REDASkiplistNode_getForwardArray(node), 0, (size_t)(level + 1) * sizeof(REDASkiplistNode *));
    }
    return node;
}

// The level of a node about to be added to a list of list->nodeCount nodes.
namespace {

// The levels need cheap random bits, not the C library's rand(), which takes a lock shared by
// every thread on each call (a few percent of a write's time): a xorshift generator per thread,
// each started from its own point of one sequence.
uint32_t REDASkiplist_randomBits() {
    static std::atomic<uint32_t> nextSeed{0x9E3779B9u};
    thread_local uint32_t state = 0;
    if (state == 0) {
        state = nextSeed.fetch_add(0x9E3779B9u, std::memory_order_relaxed) | 1u;
    }
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

}  // namespace

int32_t REDASkiplist_chooseLevel(const REDASkiplist *list) {
    const REDASkiplistDescription *description = list->description;
    const int32_t maximumLevel = description->maximumLevel;
    int32_t level = 0;
    if (description->levelFnc != NULL) {
        level = description->levelFnc(description->levelParameter, maximumLevel, list->nodeCount);
    } else {
        // As many random bits as the maximum level; each 1-bit from bit 0 up raises the level
        // while the list holds more than 2^level nodes, so n nodes give at most floor(log2 n):
        // the run of 1-bits from bit 0 (counted as the trailing zeros of its complement, which
        // has bit bitCount set), capped at floor(log2 n).
        const int32_t bitCount =
            maximumLevel < REDASkiplist_LEVEL_LIMIT ? maximumLevel : REDASkiplist_LEVEL_LIMIT;
        const uint32_t bits = REDASkiplist_randomBits() & ((1u << bitCount) - 1u);
        const uint32_t nodeCount = (uint32_t)list->nodeCount;
        const int32_t countCap = nodeCount < 2 ? 0 : 31 - __builtin_clz(nodeCount);
        const int32_t run = __builtin_ctz(~bits);
        // Within the head's levels and the limit: the run is at most bitCount long.
        return run < countCap ? run : countCap;
    }
    if (level >= REDASkiplist_LEVEL_LIMIT) {
        level = REDASkiplist_LEVEL_LIMIT;
    }
    // A level function may answer outside the head's levels; the head has no pointer there.
    if (level > maximumLevel) {
        level = maximumLevel;
    }
    return level < 0 ? 0 : level;
}

// Walks from the top level down; predecessors[l] (when given) becomes the last node on
// level l that orders below userData. Returns the level-0 successor of the last
// predecessor when it compares equal, else NULL.
REDASkiplistNode *REDASkiplist_searchEA(const REDASkiplist *list, const void *userData,
                                        REDASkiplistNode **predecessors) {
    REDASkiplistNode *node = list->head;
    REDASkiplistNode *next = NULL;
    int32_t comparison = 1;
    for (int32_t level = REDASkiplist_getTopLevel(list); level >= 0; --level) {
        comparison = 1;
        while ((next = REDASkiplistNode_getForward(node, level)) != NULL &&
               (comparison = REDASkiplist_compare(list, next->userData, userData)) < 0) {
            node = next;
        }
        if (predecessors != NULL) {
            predecessors[level] = node;
        }
    }
    return (next != NULL && comparison == 0) ? next : NULL;
}

// Links a node after the given predecessors on each of its levels.
// The node's own pointers are set before it is published on any level.
void REDASkiplist_linkNodeEA(REDASkiplistNode *node, REDASkiplistNode **predecessors) {
    const int32_t level = node->level;
    for (int32_t l = 0; l <= level; ++l) {
        REDASkiplistNode_setForward(node, l, REDASkiplistNode_getForward(predecessors[l], l));
    }
    for (int32_t l = 0; l <= level; ++l) {
        REDASkiplistNode_setForward(predecessors[l], l, node);
    }
}

// The head becomes the predecessor on the levels above the top level up to level.
void REDASkiplist_raiseTopLevelEA(REDASkiplist *list, int32_t level, REDASkiplistNode **predecessors) {
    const int32_t topLevel = list->topLevel;
    if (level > topLevel) {
        for (int32_t l = topLevel + 1; l <= level; ++l) {
            predecessors[l] = list->head;
        }
        REDASkiplist_setTopLevel(list, (uint8_t)level);
    }
}

inline int32_t REDASkiplist_lastTailLevel(int32_t level) {
    return level < REDASkiplist_TAIL_LEVEL_COUNT ? level : REDASkiplist_TAIL_LEVEL_COUNT - 1;
}

void REDASkiplist_resetTailsEA(REDASkiplist *list) {
    for (REDASkiplistNode *&last : list->lastNodes) {
        last = list->head;
    }
}

// An append of a node whose level is above the kept tails: predecessors[l] becomes the last
// node on level l, the kept one below REDASkiplist_TAIL_LEVEL_COUNT, the end of a walk from
// the head along each level above (raiseTopLevelEA then gives the levels above the top level).
void REDASkiplist_findTailEA(const REDASkiplist *list, REDASkiplistNode **predecessors) {
    REDASkiplistNode *node = list->head;
    for (int32_t l = list->topLevel; l >= REDASkiplist_TAIL_LEVEL_COUNT; --l) {
        for (REDASkiplistNode *next; (next = REDASkiplistNode_getForward(node, l)) != NULL;) {
            node = next;
        }
        predecessors[l] = node;
    }
    for (int32_t l = 0; l < REDASkiplist_TAIL_LEVEL_COUNT; ++l) {
        predecessors[l] = list->lastNodes[l];
    }
}

// An append of a node whose level is above the kept tails (one in 2^8), apart so that the
// common append keeps no predecessor array. NULL when no node can be made.
__attribute__((noinline)) REDASkiplistNode *REDASkiplist_appendAboveTailsEA(REDASkiplist *list, int32_t level,
                                                                            void *userData,
                                                                            int32_t bucketIndex,
                                                                            const char *methodName) {
    REDASkiplistNode *predecessors[REDASkiplist_LEVEL_LIMIT + 1];
    REDASkiplist_findTailEA(list, predecessors);
    REDASkiplist_raiseTopLevelEA(list, level, predecessors);
    REDASkiplistNode *node = REDASkiplist_allocateNode(list, level, userData, bucketIndex);
    if (node == NULL) {
        REDASkiplist_logError(methodName, &QAVLOG_CREATION_FAILURE_s, "node");
        return NULL;
    }
    REDASkiplist_linkNodeEA(node, predecessors);
    for (REDASkiplistNode *&last : list->lastNodes) {
        last = node;
    }
    ++list->nodeCount;
    return node;
}

// Links a new node for userData after every node of the list. NULL when no node can be made.
REDASkiplistNode *REDASkiplist_appendEA(REDASkiplist *list, void *userData, int32_t bucketIndex,
                                        const char *methodName) {
    const int32_t level = REDASkiplist_chooseLevel(list);
    if (level >= REDASkiplist_TAIL_LEVEL_COUNT) {
        return REDASkiplist_appendAboveTailsEA(list, level, userData, bucketIndex, methodName);
    }
    // The kept tails are the predecessors, the head on the levels above the top level.
    if (level > list->topLevel) {
        REDASkiplist_setTopLevel(list, (uint8_t)level);
    }
    REDASkiplistNode *node = REDASkiplist_allocateNode(list, level, userData, bucketIndex);
    if (node == NULL) {
        REDASkiplist_logError(methodName, &QAVLOG_CREATION_FAILURE_s, "node");
        return NULL;
    }
    // As linkNodeEA: the node's own pointers (NULL: nothing follows a tail) before it is
    // published on any level, bottom-up.
    for (int32_t l = 0; l <= level; ++l) {
        REDASkiplistNode_setForward(node, l, NULL);
    }
    for (int32_t l = 0; l <= level; ++l) {
        REDASkiplistNode_setForward(list->lastNodes[l], l, node);
        list->lastNodes[l] = node;
    }
    ++list->nodeCount;
    return node;
}

// Links a new node for userData after the predecessors searchEA found. NULL when no node can be made.
REDASkiplistNode *REDASkiplist_insertEA(REDASkiplist *list, void *userData, int32_t bucketIndex,
                                        REDASkiplistNode **predecessors) {
    const int32_t level = REDASkiplist_chooseLevel(list);
    REDASkiplist_raiseTopLevelEA(list, level, predecessors);
    REDASkiplistNode *node = REDASkiplist_allocateNode(list, level, userData, bucketIndex);
    if (node == NULL) {
        REDASkiplist_logError("REDASkiplist_assertNodeEA", &QAVLOG_CREATION_FAILURE_s, "node");
        return NULL;
    }
    REDASkiplist_linkNodeEA(node, predecessors);
    const int32_t lastTailLevel = REDASkiplist_lastTailLevel(level);
    for (int32_t l = 0; l <= lastTailLevel; ++l) {
        if (list->lastNodes[l] == predecessors[l]) {
            list->lastNodes[l] = node;
        }
    }
    ++list->nodeCount;
    return node;
}

// The node equal to userData (*alreadyExisted = 1) or a new one linked where a search puts
// it; apart from assertNodeEA so that its appends keep no predecessor array.
__attribute__((noinline)) REDASkiplistNode *REDASkiplist_searchOrInsertEA(REDASkiplist *list,
                                                                          int *alreadyExisted, void *userData,
                                                                          int32_t bucketIndex) {
    REDASkiplistNode *predecessors[REDASkiplist_LEVEL_LIMIT + 1];
    REDASkiplistNode *node = REDASkiplist_searchEA(list, userData, predecessors);
    if (node != NULL) {
        if (alreadyExisted != NULL) {
            *alreadyExisted = 1;
        }
        return node;
    }
    node = REDASkiplist_insertEA(list, userData, bucketIndex, predecessors);
    if (node != NULL && alreadyExisted != NULL) {
        *alreadyExisted = 0;
    }
    return node;
}

}  // namespace

void REDASkiplist_initDescription(REDASkiplistDescription *description,
                                  REDASkiplistCreateNodeFunction createNodeFnc, void *createNodeParameter,
                                  REDASkiplistDestroyNodeFunction destroyNodeFnc, void *destroyNodeParameter,
                                  REDASkiplistLevelFunction levelFnc, void *levelParameter,
                                  uint8_t maximumLevel) {
    description->createNodeFnc = createNodeFnc;
    description->createNodeParameter = createNodeParameter;
    description->destroyNodeFnc = destroyNodeFnc;
    description->destroyNodeParameter = destroyNodeParameter;
    description->levelFnc = levelFnc;
    description->levelParameter = levelParameter;
    description->maximumLevel = maximumLevel;
}

// ---------------------------------------------------------------------------------------
// Default allocators

namespace {

void REDASkiplistDefaultAllocator_free(REDASkiplistDefaultAllocator *allocator, int32_t maximumLevel) {
    if (allocator == NULL) {
        return;
    }
    if (allocator->pools != NULL) {
        for (int32_t level = 0; level <= maximumLevel; ++level) {
            REDAFastBufferPool_delete(allocator->pools[level]);
        }
    }
    QAVOsapiHeap_freeArray(allocator->pools);
    QAVOsapiSemaphore_delete(allocator->mutex);
    QAVOsapiHeap_freeStructure(allocator);
}

// A level's pool. Level L starts with expectedNodeCount / 2^L buffers (at least one): the
// share of nodes the random choice gives that level.
REDAFastBufferPool *REDASkiplistDefaultAllocator_newLevelPool(int32_t level, int32_t expectedNodeCount) {
    const int32_t share = (expectedNodeCount > 0 && level < 31) ? (expectedNodeCount >> level) : 0;
    REDAFastBufferPoolProperty property = REDAFastBufferPoolProperty_DEFAULT;
    property.growth.initial = share < 1 ? 1 : share;
    return REDAFastBufferPool_new((int32_t)REDASkiplistNode_getSize(level),
                                  (int32_t)alignof(REDASkiplistNode), &property);
}

// The pool of a level, made on first use; NULL when it cannot be made (as a pool that cannot
// grow). Called under whatever serializes the allocator's gets.
REDAFastBufferPool *REDASkiplistDefaultAllocator_levelPool(REDASkiplistDefaultAllocator *allocator,
                                                           int32_t level) {
    REDAFastBufferPool *pool = allocator->pools[level];
    if (pool == NULL) {
        pool = REDASkiplistDefaultAllocator_newLevelPool(level, allocator->expectedNodeCount);
        allocator->pools[level] = pool;
    }
    return pool;
}

// Only the top level's pool is made at once: every list's head is a node of it. The others
// are made when a node of their level is first asked for: most of a participant's lists stay
// empty or hold a few nodes, and their levels' pools made up front were most of the heap a
// participant took at creation without ever holding a node.
REDASkiplistDefaultAllocator *REDASkiplistDefaultAllocator_new(const char *methodName, uint8_t maximumLevel,
                                                               int32_t expectedNodeCount, bool withMutex) {
    REDASkiplistDefaultAllocator *allocator = NULL;
    if (QAVOsapiHeap_allocateStructure(&allocator, REDASkiplistDefaultAllocator) == NULL) {
        REDASkiplist_logError(methodName, &QAVLOG_CREATION_FAILURE_s, "allocatorParameter");
        return NULL;
    }
    if (withMutex) {
        allocator->mutex = QAVOsapiSemaphore_new(QAVOsapiSemaphore_KIND_MUTEX, NULL);
        if (allocator->mutex == NULL) {
            REDASkiplist_logError(methodName, &QAVLOG_CREATION_FAILURE_s, "mutex");
            REDASkiplistDefaultAllocator_free(allocator, -1);
            return NULL;
        }
    }
    if (QAVOsapiHeap_allocateArray(&allocator->pools, maximumLevel + 1, REDAFastBufferPool *) == NULL) {
        REDASkiplist_logError(methodName, &QAVLOG_CREATION_FAILURE_s, "poolArray");
        REDASkiplistDefaultAllocator_free(allocator, -1);
        return NULL;
    }
    allocator->expectedNodeCount = expectedNodeCount;
    allocator->pools[maximumLevel] =
        REDASkiplistDefaultAllocator_newLevelPool(maximumLevel, expectedNodeCount);
    if (allocator->pools[maximumLevel] == NULL) {
        REDASkiplist_logError(methodName, &QAVLOG_CREATION_FAILURE_s, "fast buffer pool");
        REDASkiplistDefaultAllocator_free(allocator, maximumLevel);
        return NULL;
    }
    return allocator;
}

}  // namespace

REDASkiplistNode *REDASkiplistDefaultAllocator_createSkiplistNode(int32_t level, void *allocatorParameter) {
    REDASkiplistDefaultAllocator *allocator = static_cast<REDASkiplistDefaultAllocator *>(allocatorParameter);
    REDAFastBufferPool *pool = REDASkiplistDefaultAllocator_levelPool(allocator, level);
    return pool != NULL ? static_cast<REDASkiplistNode *>(REDAFastBufferPool_getBuffer(pool)) : NULL;
}

void REDASkiplistDefaultAllocator_destroySkiplistNode(void *allocatorParameter, REDASkiplistNode *node) {
    REDASkiplistDefaultAllocator *allocator = static_cast<REDASkiplistDefaultAllocator *>(allocatorParameter);
    REDAFastBufferPool_returnBuffer(allocator->pools[node->level], node);
}

REDASkiplistNode *REDASkiplistDefaultAllocator_createSkiplistNodeSafe(int32_t level,
                                                                      void *allocatorParameter) {
    const char *const METHOD_NAME = "REDASkiplistDefaultAllocator_createSkiplistNodeSafe";
    REDASkiplistDefaultAllocator *allocator = static_cast<REDASkiplistDefaultAllocator *>(allocatorParameter);
    if (QAVOsapiSemaphore_take(allocator->mutex, NULL) != QAVOsapiSemaphore_STATUS_OK) {
        REDASkiplist_logError(METHOD_NAME, &QAVLOG_MUTEX_TAKE_FAILURE);
        return NULL;
    }
    REDAFastBufferPool *pool = REDASkiplistDefaultAllocator_levelPool(allocator, level);
    REDASkiplistNode *node =
        pool != NULL ? static_cast<REDASkiplistNode *>(REDAFastBufferPool_getBuffer(pool)) : NULL;
    if (QAVOsapiSemaphore_give(allocator->mutex) != QAVOsapiSemaphore_STATUS_OK) {
        REDASkiplist_logError(METHOD_NAME, &QAVLOG_MUTEX_GIVE_FAILURE);
    }
    return node;
}

void REDASkiplistDefaultAllocator_destroySkiplistNodeSafe(void *allocatorParameter, REDASkiplistNode *node) {
    const char *const METHOD_NAME = "REDASkiplistDefaultAllocator_destroySkiplistNodeSafe";
    REDASkiplistDefaultAllocator *allocator = static_cast<REDASkiplistDefaultAllocator *>(allocatorParameter);
    if (QAVOsapiSemaphore_take(allocator->mutex, NULL) != QAVOsapiSemaphore_STATUS_OK) {
        REDASkiplist_logError(METHOD_NAME, &QAVLOG_MUTEX_TAKE_FAILURE);
        return;
    }
    REDAFastBufferPool_returnBuffer(allocator->pools[node->level], node);
    if (QAVOsapiSemaphore_give(allocator->mutex) != QAVOsapiSemaphore_STATUS_OK) {
        REDASkiplist_logError(METHOD_NAME, &QAVLOG_MUTEX_GIVE_FAILURE);
    }
}

int REDASkiplist_newDefaultAllocator(REDASkiplistDescription *description, uint8_t maximumLevel,
                                     int32_t expectedNodeCount) {
    REDASkiplistDefaultAllocator *allocator = REDASkiplistDefaultAllocator_new(
        "REDASkiplist_newDefaultAllocator", maximumLevel, expectedNodeCount, false);
    if (allocator == NULL) {
        return 0;
    }
    REDASkiplist_initDescription(description, REDASkiplistDefaultAllocator_createSkiplistNode, allocator,
                                 REDASkiplistDefaultAllocator_destroySkiplistNode, allocator, NULL, NULL,
                                 maximumLevel);
    return 1;
}

int REDASkiplist_newDefaultAllocatorSafe(REDASkiplistDescription *description, uint8_t maximumLevel,
                                         int32_t expectedNodeCount) {
    REDASkiplistDefaultAllocator *allocator = REDASkiplistDefaultAllocator_new(
        "REDASkiplist_newDefaultAllocatorSafe", maximumLevel, expectedNodeCount, true);
    if (allocator == NULL) {
        return 0;
    }
    REDASkiplist_initDescription(description, REDASkiplistDefaultAllocator_createSkiplistNodeSafe, allocator,
                                 REDASkiplistDefaultAllocator_destroySkiplistNodeSafe, allocator, NULL, NULL,
                                 maximumLevel);
    return 1;
}

void REDASkiplist_deleteDefaultAllocator(REDASkiplistDescription *description) {
    REDASkiplistDefaultAllocator_free(
        static_cast<REDASkiplistDefaultAllocator *>(description->createNodeParameter),
        description->maximumLevel);
    REDASkiplist_initDescription(description, NULL, NULL, NULL, NULL, NULL, NULL, 0);
}

void REDASkiplist_deleteDefaultAllocatorSafe(REDASkiplistDescription *description) {
    // The same record; its mutex is deleted with it.
    REDASkiplist_deleteDefaultAllocator(description);
}

// ---------------------------------------------------------------------------------------
// Lists

int REDASkiplist_init(REDASkiplist *list, REDASkiplistDescription *description,
                      REDAOrderedDataTypeCompareFunction compareFunction, void *headUserData,
                      int32_t headBucketIndex, int /*reserved*/) {
    list->nodeCount = 0;
    list->head = NULL;
    list->description = description;
    list->compareFunction = compareFunction;
    list->topLevel = 0;
    list->appendedCount = 0;
    list->builtinCompare = REDASkiplist_isBuiltinCompare(compareFunction) ? 1 : 0;
    list->head = REDASkiplist_createNode(list, description->maximumLevel, headUserData, headBucketIndex);
    REDASkiplist_resetTailsEA(list);
    if (list->head == NULL) {
        REDASkiplist_logError("REDASkiplist_init", &QAVLOG_CREATION_FAILURE_s, "head");
        return 0;
    }
    return 1;
}

REDASkiplist *REDASkiplist_new(REDASkiplistDescription *description,
                               REDAOrderedDataTypeCompareFunction compareFunction, void *headUserData,
                               int32_t headBucketIndex, int reserved) {
    const char *const METHOD_NAME = "REDASkiplist_new";
    REDASkiplist *list = NULL;
    if (QAVOsapiHeap_allocateStructure(&list, REDASkiplist) == NULL) {
        REDASkiplist_logError(METHOD_NAME, &QAVOSAPI_HEAP_STRUCTURE_FAILURE_d, (int)sizeof(REDASkiplist));
        return NULL;
    }
    if (!REDASkiplist_init(list, description, compareFunction, headUserData, headBucketIndex, reserved)) {
        REDASkiplist_logError(METHOD_NAME, &QAVLOG_INITIALIZATION_FAILURE_s, "list");
        QAVOsapiHeap_freeStructure(list);
        return NULL;
    }
    return list;
}

void REDASkiplist_clear(REDASkiplist *list) {
    if (list->head == NULL) {
        return;
    }
    for (REDASkiplistNode *node = REDASkiplistNode_getNext(list->head); node != NULL;) {
        REDASkiplistNode *next = REDASkiplistNode_getNext(node);
        REDASkiplist_deleteNode(list, node);
        node = next;
    }
    for (int32_t level = 0; level <= list->head->level; ++level) {
        REDASkiplistNode_setForward(list->head, level, NULL);
    }
    list->nodeCount = 0;
    REDASkiplist_setTopLevel(list, 0);
    REDASkiplist_resetTailsEA(list);
}

void REDASkiplist_finalize(REDASkiplist *list) {
    REDASkiplist_clear(list);
    REDASkiplist_deleteNode(list, list->head);
    memset(list, 0, sizeof(*list));
}

void REDASkiplist_delete(REDASkiplist *list) {
    if (list == NULL) {
        return;
    }
    REDASkiplist_finalize(list);
    QAVOsapiHeap_freeStructure(list);
}

REDASkiplistNode *REDASkiplistNode_new(REDASkiplist *list, int32_t level, void *userData, int32_t bucketIndex,
                                       int /*reserved*/) {
    REDASkiplistNode *node = REDASkiplist_createNode(list, level, userData, bucketIndex);
    if (node == NULL) {
        REDASkiplist_logError("REDASkiplistNode_new", &QAVLOG_CREATION_FAILURE_s, "node");
    }
    return node;
}

REDASkiplistNode *REDASkiplist_assertNodeEA(REDASkiplist *list, int *alreadyExisted, void *userData,
                                            int32_t bucketIndex, int /*reserved*/) {
    // An empty list, or data ordering after the last node: an append, no search. Data equal
    // to the last node still searches, which finds the first of equal nodes.
    const REDASkiplistNode *last = list->lastNodes[0];
    if (last != list->head && REDASkiplist_compare(list, last->userData, userData) >= 0) {
        return REDASkiplist_searchOrInsertEA(list, alreadyExisted, userData, bucketIndex);
    }
    REDASkiplistNode *node = REDASkiplist_appendEA(list, userData, bucketIndex, "REDASkiplist_assertNodeEA");
    if (node != NULL && alreadyExisted != NULL) {
        *alreadyExisted = 0;
    }
    return node;
}

REDASkiplistNode *REDASkiplist_addNonExistingNodeAtEndEA(REDASkiplist *list, void *userData,
                                                         int32_t bucketIndex, int /*reserved*/) {
    REDASkiplistNode *node =
        REDASkiplist_appendEA(list, userData, bucketIndex, "REDASkiplist_addNonExistingNodeAtEndEA");
    if (node != NULL) {
        ++list->appendedCount;
    }
    return node;
}

// A node was unlinked: one node fewer, and the top level drops to the highest level still in use.
static inline void REDASkiplist_countRemovalEA(REDASkiplist *list) {
    --list->nodeCount;
    uint8_t topLevel = list->topLevel;
    while (topLevel > 0 && REDASkiplistNode_getForward(list->head, topLevel) == NULL) {
        --topLevel;
    }
    REDASkiplist_setTopLevel(list, topLevel);
}

// The node, unlinked on level after predecessor, was the last on that level when next is NULL.
static inline void REDASkiplist_unlinkTailEA(REDASkiplist *list, int32_t level, REDASkiplistNode *predecessor,
                                             const REDASkiplistNode *next) {
    if (next == NULL && level < REDASkiplist_TAIL_LEVEL_COUNT) {
        list->lastNodes[level] = predecessor;
    }
}

REDASkiplistNode *REDASkiplist_removeNodeEA(REDASkiplist *list, const void *userData) {
    REDASkiplistNode *predecessors[REDASkiplist_LEVEL_LIMIT + 1];
    REDASkiplistNode *node = REDASkiplist_searchEA(list, userData, predecessors);
    if (node == NULL) {
        return NULL;
    }
    for (int32_t level = node->level; level >= 0; --level) {
        if (REDASkiplistNode_getForward(predecessors[level], level) == node) {
            REDASkiplistNode *next = REDASkiplistNode_getForward(node, level);
            REDASkiplistNode_setForward(predecessors[level], level, next);
            REDASkiplist_unlinkTailEA(list, level, predecessors[level], next);
        }
    }
    REDASkiplist_countRemovalEA(list);
    return node;
}

REDASkiplistNode *REDASkiplist_removeFirstNodeEA(REDASkiplist *list) {
    REDASkiplistNode *node = REDASkiplist_getFirstNode(list);
    if (node == NULL) {
        return NULL;
    }
    // The head is the first node's predecessor on every level the node is linked on.
    for (int32_t level = node->level; level >= 0; --level) {
        REDASkiplistNode *next = REDASkiplistNode_getForward(node, level);
        REDASkiplistNode_setForward(list->head, level, next);
        REDASkiplist_unlinkTailEA(list, level, list->head, next);
    }
    REDASkiplist_countRemovalEA(list);
    return node;
}

void REDASkiplist_deleteNode(REDASkiplist *list, REDASkiplistNode *node) {
    if (node == NULL) {
        return;
    }
    list->description->destroyNodeFnc(list->description->destroyNodeParameter, node);
}

REDASkiplistNode *REDASkiplist_findNodeEA(const REDASkiplist *list, const void *userData) {
    // Stops at the first equal node on any level: the node is the same on every level.
    REDASkiplistNode *node = list->head;
    for (int32_t level = REDASkiplist_getTopLevel(list); level >= 0; --level) {
        for (REDASkiplistNode *next; (next = REDASkiplistNode_getForward(node, level)) != NULL; node = next) {
            const int32_t comparison = REDASkiplist_compare(list, next->userData, userData);
            if (comparison == 0) {
                return next;
            }
            if (comparison > 0) {
                break;
            }
        }
    }
    return NULL;
}

REDASkiplistNode *REDASkiplist_findGreatestNodeBelowEA(const REDASkiplist *list, const void *userData) {
    REDASkiplistNode *predecessors[REDASkiplist_LEVEL_LIMIT + 1];
    REDASkiplist_searchEA(list, userData, predecessors);
    return predecessors[0];
}
