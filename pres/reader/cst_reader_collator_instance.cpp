// Instances of the keyed reader queue: the instance index, instance entries and instances.
#include <cstddef>

#include "platform/reda/hashed_skiplist.h"
#include "pres/reader/cst_reader_collator_log.h"
#include "pres/reader/cst_reader_collator_records.h"
#include "pres/reader/virtual_writer_list.h"

static_assert(offsetof(PRESCstReaderCollatorInstanceEntry, node) == 0, "free-list node first");
static_assert(offsetof(PRESCstReaderCollatorInstance, node) == 0, "instances-with-entries node first");

REDASkiplistNode *PRESCstReaderCollator_nextIndexNode(const PRESCstReaderCollator *collator,
                                                      const REDASkiplistNode *node) {
    const REDAHashedSkiplist *index = collator->instanceIndex;
    REDASkiplistNode *next = REDASkiplistNode_getNext(node != NULL ? node : index->buckets[0].head);
    if (next != NULL) {
        return next;
    }
    next = const_cast<REDASkiplistNode *>(node != NULL ? node : index->buckets[0].head);
    REDAHashedSkiplist_nextBucketNode(index, &next);
    return next;
}

PRESCstReaderCollatorInstanceEntry *PRESCstReaderCollator_findInstanceEntry(PRESCstReaderCollator *collator,
                                                                            const MIGKeyHash *key) {
    REDASkiplistNode *node = REDAHashedSkiplist_findNodeEA(collator->instanceIndex, key);
    return node != NULL ? PRESCstReaderCollator_instanceEntryOfKey(node->userData) : NULL;
}

int32_t PRESCstReaderCollator_compareInstanceVirtualWriter(const void *left, const void *right) {
    const PRESCstReaderCollatorInstanceVirtualWriter *l =
        static_cast<const PRESCstReaderCollatorInstanceVirtualWriter *>(left);
    const PRESCstReaderCollatorInstanceVirtualWriter *r =
        static_cast<const PRESCstReaderCollatorInstanceVirtualWriter *>(right);
    return MIGGuid_compare(&l->virtualWriter->virtualWriterGuid, &r->virtualWriter->virtualWriterGuid);
}
