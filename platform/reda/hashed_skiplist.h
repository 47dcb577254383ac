#pragma once
// One logical ordered list spread over an array of skiplists, the buckets, chosen by a bucket
// hash of the data. The order is key order within a bucket and bucket order between buckets.
// Each bucket's head carries the bucket's index, so a walk can go from any node (the head
// included) to the next non-empty bucket.
//
// Like the skiplists, the hashed skiplist has no lock: "EA" operations require the caller to
// hold the exclusive area that guards it.

#include <cstdint>

#include "platform/reda/skiplist.h"

// Submodule bit of QAVLog_g_maskReda for the hashed skiplists.
constexpr uint32_t REDAHashedSkiplist_SUBMODULE = 0x400;

// A bucket hash (key, bucket count) returning an index in 0..bucketCount - 1, such as
// REDAHashedSkiplist_hashUInt.
typedef int32_t (*REDAHashedSkiplistHashFunction)(const void *key, int32_t bucketCount);

// What a creator asks for; a bucket count below 4 (or no hash function) gives one bucket.
struct REDAHashedSkiplistHashDescription {
    REDAHashedSkiplistHashFunction hashFunction;
    int32_t bucketCount;
};

struct REDAHashedSkiplist {
    REDASkiplist *buckets;  // bucketCount lists on the same description and compare function
    REDAHashedSkiplistHashFunction hashFunction;  // NULL with one bucket
    int32_t bucketCount;                          // at least 1
    int32_t nodeCount;  // nodes of all buckets; stored atomically, may be read without the area
};

// hashDescription may be NULL. NULL on failure.
REDAHashedSkiplist *REDAHashedSkiplist_new(REDASkiplistDescription *description,
                                           REDAOrderedDataTypeCompareFunction compareFunction,
                                           const REDAHashedSkiplistHashDescription *hashDescription);
// Deletes every bucket, the array and the list; NULL is ignored.
void REDAHashedSkiplist_delete(REDAHashedSkiplist *list);
// Gives back every node of every bucket.
void REDAHashedSkiplist_clear(REDAHashedSkiplist *list);

// The bucket that holds (or would hold) data equal to userData: 0 with one bucket.
int32_t REDAHashedSkiplist_getBucketIndex(const REDAHashedSkiplist *list, const void *userData);

// As REDASkiplist_assertNodeEA in the data's bucket; counts the node when it is new.
REDASkiplistNode *REDAHashedSkiplist_assertNodeEA(REDAHashedSkiplist *list, int *alreadyExisted,
                                                  void *userData, int reserved);
// As REDASkiplist_removeNodeEA in the data's bucket; uncounts the node when found.
REDASkiplistNode *REDAHashedSkiplist_removeNodeEA(REDAHashedSkiplist *list, const void *userData);
// Gives the node back through the bucket its bucket index names; NULL is ignored.
void REDAHashedSkiplist_deleteNode(REDAHashedSkiplist *list, REDASkiplistNode *node);
// The node whose data compares equal to userData; NULL when none.
REDASkiplistNode *REDAHashedSkiplist_findNodeEA(const REDAHashedSkiplist *list, const void *userData);

// *node becomes the first node of the next non-empty bucket after (*node)->bucketIndex: 1;
// NULL and 0 when there is none. A whole walk: REDASkiplist_getFirstNode of bucket 0 (or, when
// bucket 0 is empty, its head passed here), the level-0 successors, then this.
int REDAHashedSkiplist_nextBucketNode(const REDAHashedSkiplist *list, REDASkiplistNode **node);

// Diagnosis snapshots: counters read without locking, as they stand.
// Snapshot of one bucket (REDAHashedSkiplist_snapshotList). Memory in bytes of this process:
// the list record, the head and every node at their real sizes.
struct REDAHashedSkiplistBucketInfo {
    const REDASkiplist *list;
    int32_t nodeCount;
    int32_t nodeCountByLevel[32];  // nodeCountByLevel[L]: nodes of level L
    int32_t topLevel;
    int32_t maximumLevel;
    int32_t memory;
};

struct REDAHashedSkiplistInfo {
    const REDAHashedSkiplist *list;
    int32_t nodeCount;
    int32_t bucketCount;
    REDAHashedSkiplistBucketInfo *buckets;  // bucketCount snapshots
    int32_t memory;                         // the list record plus every bucket's memory
};

// Fills info from a walk of the list's level-0 chain.
void REDAHashedSkiplist_snapshotList(REDAHashedSkiplistBucketInfo *info, const REDASkiplist *list);
// A heap snapshot; NULL when the heap has no room.
REDAHashedSkiplistInfo *REDAHashedSkiplist_getInfo(const REDAHashedSkiplist *list);
// Prints "HASHEDSKIPLISTINFO FOR LIST ..." through QAVLog_print, every line preceded by indent
// blanks. ignored: not read.
void REDAHashedSkiplist_printInfo(const REDAHashedSkiplistInfo *info, int indent, void *ignored);
// Frees the snapshot and its bucket snapshots; NULL is ignored.
void REDAHashedSkiplist_deleteInfo(REDAHashedSkiplistInfo *info);
