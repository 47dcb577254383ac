#pragma once
// The ordered container of the middleware. Nodes carry a pointer to the caller's data; the
// order is the list's compare function applied to two such pointers (compare(node data,
// searched data) < 0 means the node orders before). Node memory and the level of a new node
// come from a REDASkiplistDescription, normally the default allocator, one fast buffer pool
// per level.
//
// The lists have no lock: operations ending in "EA" require the caller to hold the exclusive
// area that guards the list. Readers that walk or search without it (cursors protected by
// their start epoch) are supported in one respect: a node is fully built before it is
// published, forward pointers and the top level are read and written atomically, and an
// unlinked node keeps its own forward pointers, so a reader standing on it can go on.
//
// Node layout: the forward pointers are a trailing array of level + 1 entries in the node's
// buffer, so a node of level L takes REDASkiplistNode_getSize(L) bytes. Always reach them
// through REDASkiplistNode_getForward / REDASkiplistNode_setForward, never forward[i].

#include <cstddef>
#include <cstdint>

#include "platform/reda/ordered_data_type.h"

struct REDAFastBufferPool;
struct QAVOsapiSemaphore;

// Submodule bit of QAVLog_g_maskReda for the skiplists.
constexpr uint32_t REDASkiplist_SUBMODULE = 0x200;

// The highest level any node gets.
constexpr int32_t REDASkiplist_LEVEL_LIMIT = 31;

struct REDASkiplistNode {
    void *userData;                // the record, sample or key that the node orders; NULL in a plain head
    uint8_t level;                 // highest level on which the node is linked; 0: bottom level only
    int32_t bucketIndex;           // in a hashed skiplist the bucket that holds the node, else 0
    REDASkiplistNode *forward[1];  // level + 1 entries; see REDASkiplistNode_getForwardArray
};

// Bytes of a node of the given level: the record up to the forward array plus level + 1
// pointers (24 + 8 × level on this platform).
constexpr size_t REDASkiplistNode_getSize(int32_t level) {
    return offsetof(REDASkiplistNode, forward) + (size_t)(level + 1) * sizeof(REDASkiplistNode *);
}

// The node's forward pointers, reached through the node's buffer rather than the declared
// one-element array.
inline REDASkiplistNode **REDASkiplistNode_getForwardArray(REDASkiplistNode *node) {
    return reinterpret_cast<REDASkiplistNode **>(reinterpret_cast<char *>(node) +
                                                 offsetof(REDASkiplistNode, forward));
}

// Requires: 0 <= level <= node->level. Acquire load: pairs with the publishing store below.
inline REDASkiplistNode *REDASkiplistNode_getForward(const REDASkiplistNode *node, int32_t level) {
    return __atomic_load_n(&REDASkiplistNode_getForwardArray(const_cast<REDASkiplistNode *>(node))[level],
                           __ATOMIC_ACQUIRE);
}

inline void REDASkiplistNode_setForward(REDASkiplistNode *node, int32_t level, REDASkiplistNode *next) {
    __atomic_store_n(&REDASkiplistNode_getForwardArray(node)[level], next, __ATOMIC_RELEASE);
}

// The level-0 successor; NULL after the last node.
inline REDASkiplistNode *REDASkiplistNode_getNext(const REDASkiplistNode *node) {
    return REDASkiplistNode_getForward(node, 0);
}

// Returns a buffer of at least REDASkiplistNode_getSize(level) bytes, aligned for a node, or NULL.
typedef REDASkiplistNode *(*REDASkiplistCreateNodeFunction)(int32_t level, void *parameter);
typedef void (*REDASkiplistDestroyNodeFunction)(void *parameter, REDASkiplistNode *node);
// The level of a new node in a list that holds nodeCount nodes before the insertion.
typedef int32_t (*REDASkiplistLevelFunction)(void *parameter, int32_t maximumLevel, int32_t nodeCount);

// Shared by every list created on it; not owned by the lists.
struct REDASkiplistDescription {
    REDASkiplistCreateNodeFunction createNodeFnc;
    void *createNodeParameter;
    REDASkiplistDestroyNodeFunction destroyNodeFnc;
    void *destroyNodeParameter;
    REDASkiplistLevelFunction levelFnc;  // NULL: the built-in random choice
    void *levelParameter;
    uint8_t maximumLevel;  // the head's level; no node gets a higher one
};

// The levels whose last node a list keeps. Most lists are queues appended at their tail (a
// writer's samples by sequence number, a reader's pending entries), and an append links after
// the last node of each of its levels; with these, it finds them without walking. A node
// reaches a level above them once in 2^8 insertions; those appends walk the levels above from
// the head. Eight, not all 32: a list lives in many records (one per instance, per remote
// writer, per table bucket) and the pointers are kept in the list record itself.
constexpr int32_t REDASkiplist_TAIL_LEVEL_COUNT = 8;

// Guarded by the caller's exclusive area (see the top of this file).
struct REDASkiplist {
    int32_t nodeCount;                     // nodes other than the head
    REDASkiplistNode *head;                // level maximumLevel; its forward pointers start each level
    REDASkiplistDescription *description;  // not owned
    REDAOrderedDataTypeCompareFunction compareFunction;
    uint8_t topLevel;       // highest level on which some node is linked; 0 when empty
    int32_t appendedCount;  // nodes added with REDASkiplist_addNonExistingNodeAtEndEA
    int builtinCompare;     // compareFunction is a built-in word comparator or comparePointer
    // lastNodes[l]: the last node linked on level l, the head while level l is empty. Kept by
    // every insertion (a node linked after it) and removal (it unlinked); read only under the
    // area, never by readers that walk without it.
    REDASkiplistNode *lastNodes[REDASkiplist_TAIL_LEVEL_COUNT];
};

// The pools of the default allocators: one per level 0..maximumLevel, and a mutex that the
// safe variant takes around every pool operation (NULL in the plain variant).
struct REDASkiplistDefaultAllocator {
    REDAFastBufferPool **pools;  // maximumLevel + 1 pools, indexed by node level; NULL until used
    QAVOsapiSemaphore *mutex;
    int32_t expectedNodeCount;  // sizes each level's pool when it is made
};

void REDASkiplist_initDescription(REDASkiplistDescription *description,
                                  REDASkiplistCreateNodeFunction createNodeFnc, void *createNodeParameter,
                                  REDASkiplistDestroyNodeFunction destroyNodeFnc, void *destroyNodeParameter,
                                  REDASkiplistLevelFunction levelFnc, void *levelParameter,
                                  uint8_t maximumLevel);

// Fills description with a REDASkiplistDefaultAllocator (pools of REDASkiplistNode_getSize(L)
// bytes, level L starting with max(1, expectedNodeCount / 2^L) buffers, unlimited doubling
// growth), no level function and the given maximum level. 1 on success, 0 on failure.
int REDASkiplist_newDefaultAllocator(REDASkiplistDescription *description, uint8_t maximumLevel,
                                     int32_t expectedNodeCount);
// The same, plus a mutex around every pool operation so that lists guarded by different
// exclusive areas may share the description.
int REDASkiplist_newDefaultAllocatorSafe(REDASkiplistDescription *description, uint8_t maximumLevel,
                                         int32_t expectedNodeCount);
void REDASkiplist_deleteDefaultAllocator(REDASkiplistDescription *description);
void REDASkiplist_deleteDefaultAllocatorSafe(REDASkiplistDescription *description);

// The allocator functions that the two variants put into the description.
REDASkiplistNode *REDASkiplistDefaultAllocator_createSkiplistNode(int32_t level, void *allocatorParameter);
void REDASkiplistDefaultAllocator_destroySkiplistNode(void *allocatorParameter, REDASkiplistNode *node);
REDASkiplistNode *REDASkiplistDefaultAllocator_createSkiplistNodeSafe(int32_t level,
                                                                      void *allocatorParameter);
void REDASkiplistDefaultAllocator_destroySkiplistNodeSafe(void *allocatorParameter, REDASkiplistNode *node);

// reserved: always 0. The head carries headUserData and headBucketIndex.
// NULL when the list or its head cannot be made.
REDASkiplist *REDASkiplist_new(REDASkiplistDescription *description,
                               REDAOrderedDataTypeCompareFunction compareFunction, void *headUserData,
                               int32_t headBucketIndex, int reserved);
// Initialises a list in caller memory; 0 when the head cannot be created.
int REDASkiplist_init(REDASkiplist *list, REDASkiplistDescription *description,
                      REDAOrderedDataTypeCompareFunction compareFunction, void *headUserData,
                      int32_t headBucketIndex, int reserved);
// Gives back every node, the head included, and clears the list record.
void REDASkiplist_finalize(REDASkiplist *list);
// Finalizes and frees a list made by REDASkiplist_new; NULL is ignored.
void REDASkiplist_delete(REDASkiplist *list);
// Gives back every node but the head; count and top level become 0.
void REDASkiplist_clear(REDASkiplist *list);

// A node from the description, forward pointers cleared, not linked; NULL when none is given.
REDASkiplistNode *REDASkiplistNode_new(REDASkiplist *list, int32_t level, void *userData, int32_t bucketIndex,
                                       int reserved);

// The node whose data compares equal to userData (*alreadyExisted = 1), or a new node for
// userData inserted in order (*alreadyExisted = 0). NULL when no node can be created.
// alreadyExisted may be NULL.
REDASkiplistNode *REDASkiplist_assertNodeEA(REDASkiplist *list, int *alreadyExisted, void *userData,
                                            int32_t bucketIndex, int reserved);
// Appends without comparing. Requires: userData orders after every node of the list.
REDASkiplistNode *REDASkiplist_addNonExistingNodeAtEndEA(REDASkiplist *list, void *userData,
                                                         int32_t bucketIndex, int reserved);
// Unlinks and returns the node whose data compares equal; NULL when none. Not freed: give it
// back with REDASkiplist_deleteNode once no reader can stand on it.
REDASkiplistNode *REDASkiplist_removeNodeEA(REDASkiplist *list, const void *userData);
// Unlinks and returns the first node without comparing (a queue drained from its front);
// NULL when the list is empty. Not freed, as for REDASkiplist_removeNodeEA.
REDASkiplistNode *REDASkiplist_removeFirstNodeEA(REDASkiplist *list);
// NULL is ignored.
void REDASkiplist_deleteNode(REDASkiplist *list, REDASkiplistNode *node);

// Searches without insertion, for cursors and modules that keep their own lists.
// The first node; NULL when the list is empty.
inline REDASkiplistNode *REDASkiplist_getFirstNode(const REDASkiplist *list) {
    return REDASkiplistNode_getNext(list->head);
}
// The node whose data compares equal to userData; NULL when none.
REDASkiplistNode *REDASkiplist_findNodeEA(const REDASkiplist *list, const void *userData);
// The last node whose data orders below userData, or the head when there is none; its
// level-0 successor is the first node whose data is not below userData.
REDASkiplistNode *REDASkiplist_findGreatestNodeBelowEA(const REDASkiplist *list, const void *userData);
