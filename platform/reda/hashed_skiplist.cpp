// A hashed skiplist is an array of skiplists on one description and compare function; the
// node count is the sum of the buckets' counts. Every node (and every bucket head) carries
// its bucket's index, which is what lets a node be given back, and a walk go on, without
// hashing again.
#include "platform/reda/hashed_skiplist.h"

#include <cstring>

#include "platform/log/common_messages.h"
#include "platform/osapi/heap.h"
#include "platform/reda/bucket_hash.h"
#include "platform/reda/string.h"

namespace {

#define REDAHashedSkiplist_logError(methodName, ...) \
    QAVLog_logIf(QAVLog_g_maskReda, REDAHashedSkiplist_SUBMODULE, QAVLog_LEVEL_ERROR, methodName, __VA_ARGS__)

// Fewer buckets than this are not worth a hash.
constexpr int32_t REDAHashedSkiplist_MIN_HASHED_BUCKET_COUNT = 4;

}  // namespace

// Each bucket is initialized with the same description and compare function. On failure everything
// made so far is undone in reverse and NULL is returned.
REDAHashedSkiplist *REDAHashedSkiplist_new(REDASkiplistDescription *description,
                                           REDAOrderedDataTypeCompareFunction compareFunction,
                                           const REDAHashedSkiplistHashDescription *hashDescription) {
    const char *const METHOD_NAME = "REDAHashedSkiplist_new";
    REDAHashedSkiplist *list = NULL;
    if (QAVOsapiHeap_allocateStructure(&list, REDAHashedSkiplist) == NULL) {
        REDAHashedSkiplist_logError(METHOD_NAME, &QAVOSAPI_HEAP_STRUCTURE_FAILURE_d,
                                    (int)sizeof(REDAHashedSkiplist));
        return NULL;
    }
    // One unhashed bucket is the fallback, also when a hash function comes with a bucket count
    // below the minimum: a request for 3 buckets gives 1, a request for 4 gives 4.
    list->bucketCount = 1;
    list->hashFunction = NULL;
    // Without a hash function there is nothing to spread the nodes with: one bucket.
    if (hashDescription != NULL && hashDescription->hashFunction != NULL &&
        hashDescription->bucketCount >= REDAHashedSkiplist_MIN_HASHED_BUCKET_COUNT) {
        list->bucketCount = hashDescription->bucketCount;
        list->hashFunction = hashDescription->hashFunction;
    }
    list->nodeCount = 0;
    // The buckets are skiplist records stored in place, not pointers, so they must be finalized
    // one by one before the array is freed.
    if (QAVOsapiHeap_allocateArray(&list->buckets, list->bucketCount, REDASkiplist) == NULL) {
        REDAHashedSkiplist_logError(METHOD_NAME, &QAVLOG_CREATION_FAILURE_s, "hashBucket");
        QAVOsapiHeap_freeStructure(list);
        return NULL;
    }
    for (int32_t i = 0; i < list->bucketCount; ++i) {
        // The index passed here is the one the bucket's head carries, which lets a walk that
        // stands on a head move to the next bucket.
        if (!REDASkiplist_init(&list->buckets[i], description, compareFunction, NULL, i, 0)) {
            REDAHashedSkiplist_logError(METHOD_NAME, &QAVLOG_CREATION_FAILURE_s, "hashBucket");
            // Only the buckets before i were initialized, so only those are finalized.
            for (int32_t j = 0; j < i; ++j) {
                REDASkiplist_finalize(&list->buckets[j]);
            }
            QAVOsapiHeap_freeArray(list->buckets);
            QAVOsapiHeap_freeStructure(list);
            return NULL;
        }
    }
    return list;
}

void REDAHashedSkiplist_delete(REDAHashedSkiplist *list) {
    if (list == NULL) {
        return;
    }
    for (int32_t i = 0; i < list->bucketCount; ++i) {
        REDASkiplist_finalize(&list->buckets[i]);
    }
    QAVOsapiHeap_freeArray(list->buckets);
    QAVOsapiHeap_freeStructure(list);
}

// Empties the buckets but keeps them and the hash settings, so the list can be filled again at
// once.
void REDAHashedSkiplist_clear(REDAHashedSkiplist *list) {
    for (int32_t i = 0; i < list->bucketCount; ++i) {
        REDASkiplist_clear(&list->buckets[i]);
    }
    list->nodeCount = 0;
}

int32_t REDAHashedSkiplist_getBucketIndex(const REDAHashedSkiplist *list, const void *userData) {
    // Must precede any use of hashFunction, which is NULL in a list that fell back to one bucket.
    if (list->bucketCount == 1) {
        return 0;
    }
    // The one-word hash inline; the same arithmetic as REDAHashedSkiplist_hashUInt.
    if (list->hashFunction == REDAHashedSkiplist_hashUInt) {
        uint32_t word;
        // Copied instead of read through a cast pointer, so userData needs no particular
        // alignment. It must have at least four readable bytes.
        memcpy(&word, userData, sizeof(word));
        // The signed remainder takes the sign of the word, so it lies between -(bucketCount - 1)
        // and bucketCount - 1. The word 0xFFFFFFFB is -5, which with 16 buckets gives -5 and then
        // bucket 5. Dropping the sign after the remainder, not before, avoids negating the most
        // negative number.
        const int32_t bucket = (int32_t)word % list->bucketCount;
        return bucket < 0 ? -bucket : bucket;
    }
    // The result is used as an array index without a check, so a hash function must return 0 to
    // bucketCount - 1, and the same bucket for keys that compare equal.
    return list->hashFunction(userData, list->bucketCount);
}

// Finds or adds the node in the one bucket its key hashes to, and passes that index down to be
// kept in the node. NULL leaves the node count as it was.
REDASkiplistNode *REDAHashedSkiplist_assertNodeEA(REDAHashedSkiplist *list, int *alreadyExisted,
                                                  void *userData, int reserved) {
    const int32_t bucketIndex = REDAHashedSkiplist_getBucketIndex(list, userData);
    int existed = 0;
    REDASkiplistNode *node =
        REDASkiplist_assertNodeEA(&list->buckets[bucketIndex], &existed, userData, bucketIndex, reserved);
    if (node != NULL && !existed) {
        // Changed only inside the table's area, but read without it (a table's record count):
        // the store is atomic so that such a read never races it.
        __atomic_store_n(&list->nodeCount, list->nodeCount + 1, __ATOMIC_RELAXED);
    }
    if (alreadyExisted != NULL) {
        *alreadyExisted = existed;
    }
    return node;
}

// The key must hash as it did at insertion; if the hashed part of a node's data changed while it
// was in the list, the wrong bucket would be searched. The node is handed back to the caller, who
// passes it to deleteNode when done with it.
REDASkiplistNode *REDAHashedSkiplist_removeNodeEA(REDAHashedSkiplist *list, const void *userData) {
    const int32_t bucketIndex = REDAHashedSkiplist_getBucketIndex(list, userData);
    REDASkiplistNode *node = REDASkiplist_removeNodeEA(&list->buckets[bucketIndex], userData);
    if (node != NULL) {
        __atomic_store_n(&list->nodeCount, list->nodeCount - 1, __ATOMIC_RELAXED);  // as above
    }
    return node;
}

// Does not touch the node count, which removeNodeEA has already lowered, so the node must have
// been removed first. The bucket comes from the node itself, and its user data is not needed for
// the choice.
void REDAHashedSkiplist_deleteNode(REDAHashedSkiplist *list, REDASkiplistNode *node) {
    if (node == NULL) {
        return;
    }
    REDASkiplist_deleteNode(&list->buckets[node->bucketIndex], node);
}

// Searches a single bucket, so the cost depends on that bucket's nodes and not on the whole list.
REDASkiplistNode *REDAHashedSkiplist_findNodeEA(const REDAHashedSkiplist *list, const void *userData) {
    return REDASkiplist_findNodeEA(&list->buckets[REDAHashedSkiplist_getBucketIndex(list, userData)],
                                   userData);
}

// Moves a walk to the first node of the next bucket that has any, passing over empty ones. With
// nodes only in buckets 0 and 3, a node of bucket 0 leads to the first of bucket 3, and that one
// to NULL and 0. Order holds within a bucket, not across the whole walk. *node must not be NULL on
// entry.
int REDAHashedSkiplist_nextBucketNode(const REDAHashedSkiplist *list, REDASkiplistNode **node) {
    for (int32_t i = (*node)->bucketIndex + 1; i < list->bucketCount; ++i) {
        REDASkiplistNode *first = REDASkiplist_getFirstNode(&list->buckets[i]);
        if (first != NULL) {
            *node = first;
            return 1;
        }
    }
    *node = NULL;
    return 0;
}

// ---------------------------------------------------------------------------------------
// Snapshots. Memory is counted at this process's real sizes: the list records and every
// node at REDASkiplistNode_getSize of its level.

void REDAHashedSkiplist_snapshotList(REDAHashedSkiplistBucketInfo *info, const REDASkiplist *list) {
    // Zeroes the per-level counters too, which the walk below only increments.
    memset(info, 0, sizeof(*info));
    info->list = list;
    info->nodeCount = list->nodeCount;
    info->topLevel = list->topLevel;
    info->maximumLevel = list->description->maximumLevel;
    // Starts from the bucket's fixed cost, its record and one node of the highest level, so even
    // an empty bucket reports some memory.
    int64_t memory = (int64_t)sizeof(REDASkiplist) + (int64_t)REDASkiplistNode_getSize(info->maximumLevel);
    // Follows the live links, so the list must not change during the walk; the caller has to hold
    // whatever protects it.
    for (const REDASkiplistNode *node = REDASkiplist_getFirstNode(list); node != NULL;
         node = REDASkiplistNode_getNext(node)) {
        ++info->nodeCountByLevel[node->level];
        memory += (int64_t)REDASkiplistNode_getSize(node->level);
    }
    // Summed in 64 bits and clipped, so a huge list reports INT32_MAX rather than a negative
    // number.
    info->memory = memory > INT32_MAX ? INT32_MAX : (int32_t)memory;
}

// The result holds copied figures, and printing it uses the list pointers only as addresses, so it
// can be printed after the list has changed. The caller frees it with deleteInfo.
REDAHashedSkiplistInfo *REDAHashedSkiplist_getInfo(const REDAHashedSkiplist *list) {
    const char *const METHOD_NAME = "REDAHashedSkiplist_getInfo";
    REDAHashedSkiplistInfo *info = NULL;
    if (QAVOsapiHeap_allocateStructure(&info, REDAHashedSkiplistInfo) == NULL) {
        REDAHashedSkiplist_logError(METHOD_NAME, &QAVOSAPI_HEAP_STRUCTURE_FAILURE_d,
                                    (int)sizeof(REDAHashedSkiplistInfo));
        return NULL;
    }
    if (QAVOsapiHeap_allocateArray(&info->buckets, list->bucketCount, REDAHashedSkiplistBucketInfo) == NULL) {
        REDAHashedSkiplist_logError(METHOD_NAME, &QAVOSAPI_HEAP_ARRAY_FAILURE_dd, (int)list->bucketCount,
                                    (int)sizeof(REDAHashedSkiplistBucketInfo));
        QAVOsapiHeap_freeStructure(info);
        return NULL;
    }
    info->list = list;
    info->nodeCount = list->nodeCount;
    info->bucketCount = list->bucketCount;
    // Only the outer record is counted here; the bucket records are already part of each bucket's
    // own figure.
    int64_t memory = (int64_t)sizeof(REDAHashedSkiplist);
    for (int32_t i = 0; i < list->bucketCount; ++i) {
        REDAHashedSkiplist_snapshotList(&info->buckets[i], &list->buckets[i]);
        memory += info->buckets[i].memory;
    }
    info->memory = memory > INT32_MAX ? INT32_MAX : (int32_t)memory;
    return info;
}

void REDAHashedSkiplist_printInfo(const REDAHashedSkiplistInfo *info, int indent, void * /*ignored*/) {
    REDAString_printSpaces(indent);
    QAVLog_print("HASHEDSKIPLISTINFO FOR LIST 0x%p\n", (const void *)info->list);
    REDAString_printSpaces(indent);
    QAVLog_print("  number of nodes        : %d\n", info->nodeCount);
    REDAString_printSpaces(indent);
    QAVLog_print("  number of buckets      : %d\n", info->bucketCount);
    REDAString_printSpaces(indent);
    QAVLog_print("    (nodes@bucket :");
    // Empty buckets are left out to keep the line short: counts of 3, 0 and 2 print as " 3@0 2@2".
    for (int32_t i = 0; i < info->bucketCount; ++i) {
        if (info->buckets[i].nodeCount > 0) {
            QAVLog_print(" %d@%d", info->buckets[i].nodeCount, i);
        }
    }
    QAVLog_print(")\n");
    REDAString_printSpaces(indent);
    QAVLog_print("  memory consumption     : %d bytes (list overhead and current nodes)\n", info->memory);
}

void REDAHashedSkiplist_deleteInfo(REDAHashedSkiplistInfo *info) {
    if (info == NULL) {
        return;
    }
    // Freed first, as the pointer to the array lives in the info record.
    QAVOsapiHeap_freeArray(info->buckets);
    QAVOsapiHeap_freeStructure(info);
}
