// Read and take on the keyed reader queue: which samples a call returns, in which order, with
// which sample information, and how the sample, view and instance states and the read-condition
// and query-slot counters move; the wrappers built on it; the key of an instance.
//
// A call walks entries in one of a few orders (arrival order over the whole queue, instance by
// instance, one instance, or a query slot's member list) and looks at their samples in turn.
// The walk never keeps a pointer into something the current step may free: before an entry is
// looked at, the walk has already found the entry (or member node, or instance) that follows
// it, since taking samples or removing an expired entry may unlink the current one and, with
// its last sample, its instance and that instance's member record.
//
// Nothing lent is ever freed here: a taken sample leaves its entry and the visible list at once
// and is freed by finish (cst_reader_collator_finish.cpp) when its last loan ends.
//
// Requires (every function here): the reader's exclusive area, held by the caller.

#include <bit>
#include <cstring>

#include "platform/log/common_messages.h"

#include "platform/reda/fast_buffer_pool.h"
#include "platform/reda/hashed_skiplist.h"
#include "pres/reader/cst_reader_collator_log.h"
#include "pres/reader/cst_reader_collator_read.h"
#include "pres/reader/cst_reader_collator_records.h"
#include "pres/reader/dds_conversions.h"
#include "pres/reader/reader_queue_loan.h"
#include "wire/cdr/type_plugin.h"

namespace {

const char *const READ_OR_TAKE_METHOD = "PRESCstReaderCollator_readOrTake";

constexpr int32_t ACCESS_SCOPE_INSTANCE = 0;
constexpr int32_t ACCESS_SCOPE_TOPIC = 1;

enum class ReadWalkKind {
    NONE,            // nothing to return
    TOPIC,           // the visible list, in arrival order
    ONE_INSTANCE,    // the entries of one instance
    INSTANCE_LIST,   // instance by instance, in the order they last got their first entry
    INSTANCE_INDEX,  // instance by instance, in instance-index order
    MEMBERS,         // a query slot's flat member list (optionally of one instance only)
    MEMBER_RECORDS,  // a query slot's per-instance member records (optionally one record only)
};

// Where the walk stands. Every pointer names something the current entry's processing cannot
// free (see the note at the top).
struct ReadWalk {
    ReadWalkKind kind;
    PRESCstReaderCollatorEntry *nextEntry;              // entry walks: the next entry to look at
    PRESCstReaderCollatorInstance *pendingInstance;     // INSTANCE_LIST: the instance after the current one
    REDASkiplistNode *pendingIndexNode;                 // INSTANCE_INDEX: the node of the instance after it
    bool firstInstance;                                 // INSTANCE_LIST: no instance entered yet
    REDAInlineListNode *member;                         // member walks: the next member node
    REDAInlineListNode *nextRecord;                     // MEMBER_RECORDS: the record after the current one
    bool oneRecord;                                     // MEMBER_RECORDS: stop after the first record
    const PRESCstReaderCollatorInstance *onlyInstance;  // MEMBERS: skip other instances' samples
};

// What one read or take carries from step to step.
struct ReadOrTake {
    PRESCstReaderCollator *collator;
    int32_t *detailedFailure;  // may be NULL
    int32_t *failReason;       // may be NULL
    int32_t maxSamples;        // negative: no limit
    const PRESInstanceHandle *instanceHandle;
    int32_t sampleStateMask;
    int32_t viewStateMask;
    int32_t instanceStateMask;
    int32_t querySlot;  // negative: none
    PRESQuerySlotChanges *report;
    PRESInstanceHandle *nextInstance;
    bool next;
    bool take;
    bool unreadOnly;  // the sample mask is exactly NOT_READ
    int32_t accessMode;
    int32_t limit;
    void **samples;
    PRESSampleInfo **infos;
    int32_t count;
    bool infosExhausted;
    bool nowKnown;  // the queue's clock is read once, when the first entry with an expiration needs it
    bool clockFailed;
    QAVClockTime now;
    ReadWalk walk;
};

// What choosing the first entry decided.
enum class ReadStart { FAIL, NOTHING, WALK };

bool stateInMask(PRESInstanceState state, int32_t mask) {
    return mask == PRES_ANY_STATE || (state & mask) != 0;
}

void setCode(int32_t *code, int32_t value) {
    if (code != nullptr) {
        *code = value;
    }
}

bool entryHasUnread(const PRESCstReaderCollatorEntry *entry) {
    return REDAInlineList_getSize(&entry->samples) > entry->readSampleCount;
}

PRESCstReaderCollatorEntry *entryOfNode(REDAInlineListNode *node) {
    return node != nullptr ? REDAInlineListNode_getRecord<PRESCstReaderCollatorEntry>(node) : nullptr;
}

PRESCstReaderCollatorEntry *firstEntryOf(const PRESCstReaderCollatorInstance *instance) {
    return entryOfNode(REDAInlineList_getFirst(&instance->entries));
}

PRESCstReaderCollatorEntry *nextEntryOfInstance(const PRESCstReaderCollatorEntry *entry) {
    return entryOfNode(REDAInlineListNode_getNext(&entry->node));
}

// The instance's first entry with a NOT_READ sample. The cursor is trusted only while it can be:
// when it was lost although the instance still counts unread entries, the instance's entries
// are searched from the first.
PRESCstReaderCollatorEntry *firstUnreadEntryOf(const PRESCstReaderCollatorInstance *instance) {
    PRESCstReaderCollatorEntry *entry = instance->firstUnreadEntry;
    if (entry == nullptr && instance->unreadEntryCount > 0) {
        entry = firstEntryOf(instance);
    }
    while (entry != nullptr && !entryHasUnread(entry)) {
        entry = nextEntryOfInstance(entry);
    }
    return entry;
}

// ---- the instance index in its order ----

// The node after this one: by key within its bucket, then bucket by bucket. A bucket's head
// stands before the bucket's first node. NULL after the last.
REDASkiplistNode *indexNodeAfter(const REDAHashedSkiplist *index, REDASkiplistNode *node) {
    REDASkiplistNode *next = REDASkiplistNode_getNext(node);
    if (next != nullptr) {
        return next;
    }
    return REDAHashedSkiplist_nextBucketNode(index, &node) ? node : nullptr;
}

PRESCstReaderCollatorInstance *instanceOfIndexNode(const REDASkiplistNode *node) {
    PRESCstReaderCollatorInstanceEntry *instanceEntry =
        PRESCstReaderCollator_instanceEntryOfKey(node->userData);
    return instanceEntry->instance;
}

bool instanceHasEntries(const PRESCstReaderCollatorInstance *instance) {
    return instance != nullptr && REDAInlineList_getSize(&instance->entries) > 0;
}

// From node on (itself included), the first node whose instance holds entries; NULL when none.
REDASkiplistNode *indexNodeWithEntriesFrom(const REDAHashedSkiplist *index, REDASkiplistNode *node) {
    while (node != nullptr && !instanceHasEntries(instanceOfIndexNode(node))) {
        node = indexNodeAfter(index, node);
    }
    return node;
}

REDASkiplistNode *firstIndexNodeWithEntries(const REDAHashedSkiplist *index) {
    return indexNodeWithEntriesFrom(index, indexNodeAfter(index, index->buckets[0].head));
}

// The first node of an instance with entries after the handle's place in the index: an exact
// match is stepped past, except for the nil handle, which stands before every instance.
REDASkiplistNode *indexNodeWithEntriesAfter(const REDAHashedSkiplist *index,
                                            const PRESInstanceHandle *handle) {
    const int32_t bucket = REDAHashedSkiplist_getBucketIndex(index, &handle->keyHash);
    REDASkiplistNode *below = REDASkiplist_findGreatestNodeBelowEA(&index->buckets[bucket], &handle->keyHash);
    REDASkiplistNode *node = indexNodeAfter(index, below);
    if (node != nullptr && !PRESReaderQueue_isNilHandle(handle) &&
        PRESCstReaderCollator_compareKeyHash(node->userData, &handle->keyHash) == 0) {
        node = indexNodeAfter(index, node);
    }
    return indexNodeWithEntriesFrom(index, node);
}

// ---- the walk ----

// Enters the next instance that has something to look at; false at the end of the instances.
bool ReadOrTake_enterNextInstance(ReadOrTake *r) {
    ReadWalk *walk = &r->walk;
    for (;;) {
        PRESCstReaderCollatorInstance *instance = nullptr;
        if (walk->kind == ReadWalkKind::INSTANCE_LIST) {
            instance = walk->pendingInstance;
            if (instance == nullptr) {
                return false;
            }
            walk->pendingInstance = REDAInlineListNode_getRecord<PRESCstReaderCollatorInstance>(
                REDAInlineListNode_getNext(&instance->node));
            const bool first = walk->firstInstance;
            walk->firstInstance = false;
            if (REDAInlineList_getSize(&instance->entries) == 0) {
                PRESCstReaderCollator_logIf(QAVLog_LEVEL_ERROR, READ_OR_TAKE_METHOD, &QAVLOG_ANY_s,
                                            "unexpected empty instance");
                REDAInlineList_removeNode(&r->collator->instancesWithEntries, &instance->node);
                if (first) {
                    return false;
                }
                continue;
            }
        } else {
            REDASkiplistNode *node = walk->pendingIndexNode;
            if (node == nullptr) {
                return false;
            }
            walk->pendingIndexNode = indexNodeWithEntriesFrom(
                r->collator->instanceIndex, indexNodeAfter(r->collator->instanceIndex, node));
            instance = instanceOfIndexNode(node);
        }
        walk->nextEntry = r->unreadOnly ? firstUnreadEntryOf(instance) : firstEntryOf(instance);
        if (walk->nextEntry != nullptr) {
            return true;
        }
    }
}

// The entry after this one in the walk's order, found before this one is looked at.
PRESCstReaderCollatorEntry *ReadOrTake_entryAfter(ReadOrTake *r, PRESCstReaderCollatorEntry *entry) {
    switch (r->walk.kind) {
        case ReadWalkKind::TOPIC:
            return entry->visibleNext;
        case ReadWalkKind::ONE_INSTANCE:
            return nextEntryOfInstance(entry);
        case ReadWalkKind::INSTANCE_LIST:
        case ReadWalkKind::INSTANCE_INDEX: {
            PRESCstReaderCollatorEntry *next = nextEntryOfInstance(entry);
            if (next != nullptr) {
                return next;
            }
            return ReadOrTake_enterNextInstance(r) ? r->walk.nextEntry : nullptr;
        }
        default:
            return nullptr;
    }
}

PRESCstReaderCollatorSampleFilterNode *memberOfNode(REDAInlineListNode *node) {
    return REDAInlineListNode_getRecord<PRESCstReaderCollatorSampleFilterNode>(node);
}

void ReadWalk_enterRecord(ReadWalk *walk, REDAInlineListNode *recordNode) {
    auto *record = REDAInlineListNode_getRecord<PRESCstReaderCollatorInstanceFilterNode>(recordNode);
    walk->member = REDAInlineList_getFirst(&record->samples);
    walk->nextRecord = walk->oneRecord ? nullptr : REDAInlineListNode_getNext(recordNode);
}

// The next member node of a member walk, without moving past it; NULL at the end.
PRESCstReaderCollatorSampleFilterNode *ReadWalk_peekMember(ReadWalk *walk) {
    for (;;) {
        if (walk->member == nullptr) {
            if (walk->kind != ReadWalkKind::MEMBER_RECORDS || walk->nextRecord == nullptr) {
                return nullptr;
            }
            ReadWalk_enterRecord(walk, walk->nextRecord);
            continue;
        }
        PRESCstReaderCollatorSampleFilterNode *member = memberOfNode(walk->member);
        if (walk->onlyInstance == nullptr || member->sample->entry->instance == walk->onlyInstance) {
            return member;
        }
        walk->member = REDAInlineListNode_getNext(walk->member);
    }
}

void ReadWalk_skipMember(ReadWalk *walk) {
    walk->member = REDAInlineListNode_getNext(walk->member);
}

// Moves past every remaining member node of the entry: they all go when it is removed.
void ReadWalk_skipMembersOf(ReadWalk *walk, const PRESCstReaderCollatorEntry *entry) {
    PRESCstReaderCollatorSampleFilterNode *member;
    while ((member = ReadWalk_peekMember(walk)) != nullptr && member->sample->entry == entry) {
        ReadWalk_skipMember(walk);
    }
}

// ---- choosing the first entry ----

ReadStart ReadOrTake_fail(ReadOrTake *r, uint32_t level, const char *text, int32_t code) {
    PRESCstReaderCollator_logIf(level, READ_OR_TAKE_METHOD, &QAVLOG_ANY_s, text);
    setCode(r->detailedFailure, code);
    return ReadStart::FAIL;
}

PRESCstReaderCollatorQueryFilterInfo *ReadOrTake_slot(const ReadOrTake *r) {
    return &r->collator->querySlots[r->querySlot];
}

bool flatMemberLists(const PRESCstReaderCollator *collator) {
    return collator->instanceFilterNodePool == nullptr;
}

// Instance given: its entries, or its members in the slot.
ReadStart ReadOrTake_startAtInstance(ReadOrTake *r) {
    PRESCstReaderCollatorInstanceEntry *instanceEntry =
        PRESCstReaderCollator_findInstanceEntry(r->collator, &r->instanceHandle->keyHash);
    if (instanceEntry == nullptr || instanceEntry->instance == nullptr) {
        return ReadOrTake_fail(r, QAVLog_LEVEL_WARNING, "no such instance",
                               PRES_CST_READER_COLLATOR_RETCODE_NO_INSTANCE);
    }
    PRESCstReaderCollatorInstance *instance = instanceEntry->instance;
    ReadWalk *walk = &r->walk;
    if (r->querySlot < 0) {
        walk->kind = ReadWalkKind::ONE_INSTANCE;
        walk->nextEntry = r->unreadOnly ? firstUnreadEntryOf(instance) : firstEntryOf(instance);
        return ReadStart::WALK;
    }
    if (flatMemberLists(r->collator)) {
        walk->kind = ReadWalkKind::MEMBERS;
        walk->member = REDAInlineList_getFirst(&ReadOrTake_slot(r)->members);
        walk->onlyInstance = instance;
        return ReadStart::WALK;
    }
    auto *record = instance->filteredSampleCounters != nullptr
                       ? static_cast<PRESCstReaderCollatorInstanceFilterNode *>(
                             instance->filteredSampleCounters[r->querySlot].member)
                       : nullptr;
    if (record == nullptr) {
        return ReadStart::NOTHING;
    }
    if (REDAInlineList_getSize(&record->samples) == 0) {
        return ReadOrTake_fail(r, QAVLog_LEVEL_ERROR, "filter instance has non-zero size but no samples",
                               PRES_CST_READER_COLLATOR_RETCODE_NOT_FOUND);
    }
    walk->kind = ReadWalkKind::MEMBER_RECORDS;
    walk->oneRecord = true;
    ReadWalk_enterRecord(walk, &record->node);
    return ReadStart::WALK;
}

// Next flag: the first instance with entries after the given handle, all of its entries.
ReadStart ReadOrTake_startAtNextInstance(ReadOrTake *r) {
    if (r->querySlot >= 0) {
        return ReadOrTake_fail(r, QAVLog_LEVEL_ERROR, "next filtered instance !supported",
                               PRES_CST_READER_COLLATOR_RETCODE_UNSUPPORTED);
    }
    if (r->nextInstance != nullptr) {
        *r->nextInstance = PRES_INSTANCE_HANDLE_NIL;
    }
    const PRESInstanceHandle *after =
        r->instanceHandle != nullptr ? r->instanceHandle : &PRES_INSTANCE_HANDLE_NIL;
    REDASkiplistNode *node = indexNodeWithEntriesAfter(r->collator->instanceIndex, after);
    if (node == nullptr) {
        return ReadStart::NOTHING;
    }
    PRESCstReaderCollatorInstance *instance = instanceOfIndexNode(node);
    if (r->nextInstance != nullptr) {
        r->nextInstance->keyHash = instance->instanceEntry->keyHash;
        r->nextInstance->isValid = 1;
    }
    r->walk.kind = ReadWalkKind::ONE_INSTANCE;
    r->walk.nextEntry = firstEntryOf(instance);
    return ReadStart::WALK;
}

// The queue's first entry with a NOT_READ sample; like the instances' cursors, searched for when
// it was lost while some instance still counts unread entries.
PRESCstReaderCollatorEntry *firstUnreadVisibleEntry(const PRESCstReaderCollator *collator) {
    constexpr PRESReaderStateMask NOT_READ_BITS = 0x0AAA;
    PRESCstReaderCollatorEntry *entry = collator->firstUnreadEntry;
    if (entry == nullptr && (collator->counters.mask & NOT_READ_BITS) != 0) {
        entry = collator->visibleHead;
    }
    while (entry != nullptr && !entryHasUnread(entry)) {
        entry = entry->visibleNext;
    }
    return entry;
}

ReadStart ReadOrTake_startInTopicOrder(ReadOrTake *r) {
    ReadWalk *walk = &r->walk;
    if (r->querySlot < 0) {
        walk->kind = ReadWalkKind::TOPIC;
        walk->nextEntry = r->unreadOnly ? firstUnreadVisibleEntry(r->collator) : r->collator->visibleHead;
        return ReadStart::WALK;
    }
    REDAInlineListNode *first = REDAInlineList_getFirst(&ReadOrTake_slot(r)->members);
    if (first == nullptr) {
        return ReadOrTake_fail(r, QAVLog_LEVEL_ERROR, "filter has non-zero size but no samples",
                               PRES_CST_READER_COLLATOR_RETCODE_NOT_FOUND);
    }
    if (flatMemberLists(r->collator)) {
        walk->kind = ReadWalkKind::MEMBERS;
        walk->member = first;
    } else {
        walk->kind = ReadWalkKind::MEMBER_RECORDS;
        ReadWalk_enterRecord(walk, first);
    }
    return ReadStart::WALK;
}

ReadStart ReadOrTake_startInInstanceOrder(ReadOrTake *r) {
    PRESCstReaderCollator *collator = r->collator;
    ReadWalk *walk = &r->walk;
    if (r->querySlot >= 0) {
        REDAInlineListNode *first = REDAInlineList_getFirst(&ReadOrTake_slot(r)->members);
        if (first == nullptr) {
            return ReadOrTake_fail(r, QAVLog_LEVEL_ERROR, "filter has non-zero size but no instances",
                                   PRES_CST_READER_COLLATOR_RETCODE_NOT_FOUND);
        }
        if (flatMemberLists(collator)) {
            walk->kind = ReadWalkKind::MEMBERS;
            walk->member = first;
        } else {
            walk->kind = ReadWalkKind::MEMBER_RECORDS;
            ReadWalk_enterRecord(walk, first);
        }
        return ReadStart::WALK;
    }
    if (collator->property.instanceOrderByKeyHash) {
        walk->kind = ReadWalkKind::INSTANCE_INDEX;
        walk->pendingIndexNode = firstIndexNodeWithEntries(collator->instanceIndex);
    } else {
        walk->kind = ReadWalkKind::INSTANCE_LIST;
        walk->pendingInstance = REDAInlineListNode_getRecord<PRESCstReaderCollatorInstance>(
            REDAInlineList_getFirst(&collator->instancesWithEntries));
        walk->firstInstance = true;
    }
    return ReadOrTake_enterNextInstance(r) ? ReadStart::WALK : ReadStart::NOTHING;
}

// Ordered access walks in the order of its access scope, unless the call names an instance
// without a query slot; everything else goes instance by instance. A queue of one sample has
// one order only, and the topic walk is the cheaper.
void ReadOrTake_chooseAccessMode(ReadOrTake *r) {
    const PRESPresentationQosPolicy *presentation = &r->collator->property.qos.presentation;
    const bool namedInstanceWithoutSlot = r->instanceHandle != nullptr && !r->next && r->querySlot < 0;
    r->accessMode = presentation->ordered_access && !namedInstanceWithoutSlot ? presentation->access_scope
                                                                              : ACCESS_SCOPE_INSTANCE;
    if (r->accessMode == ACCESS_SCOPE_INSTANCE && r->collator->visibleSampleCount == 1 && r->querySlot < 0) {
        r->accessMode = ACCESS_SCOPE_TOPIC;
    }
}

ReadStart ReadOrTake_chooseFirstEntry(ReadOrTake *r) {
    if (r->next) {
        return ReadOrTake_startAtNextInstance(r);
    }
    if (r->instanceHandle != nullptr) {
        return ReadOrTake_startAtInstance(r);
    }
    switch (r->accessMode) {
        case ACCESS_SCOPE_INSTANCE:
            return ReadOrTake_startInInstanceOrder(r);
        case ACCESS_SCOPE_TOPIC:
            return ReadOrTake_startInTopicOrder(r);
        default:
            return ReadOrTake_fail(r, QAVLog_LEVEL_ERROR, "presentation access scope qos !supported",
                                   PRES_CST_READER_COLLATOR_RETCODE_UNSUPPORTED);
    }
}

// ---- the arrays and infos lent ----

bool ReadOrTake_takeArrays(ReadOrTake *r) {
    return PRESReaderQueueLoan_takeArrays(r->collator->pointerArrayPool, &r->samples, &r->infos,
                                          READ_OR_TAKE_METHOD, QAVLog_LEVEL_ERROR);
}

void ReadOrTake_returnArrays(ReadOrTake *r) {
    PRESReaderQueueLoan_returnArrays(r->collator->pointerArrayPool, &r->samples, &r->infos);
}

// An info for a sample of the kind, within its budget; NULL (logged) when the budget or the pool
// ran out.
PRESSampleInfo *ReadOrTake_takeInfo(ReadOrTake *r, bool validData) {
    PRESCstReaderCollator *collator = r->collator;
    int32_t *budget = validData ? &collator->validInfoBudget : &collator->invalidInfoBudget;
    PRESSampleInfo *info = nullptr;
    if (*budget != 0) {
        info = static_cast<PRESSampleInfo *>(REDAFastBufferPool_getBuffer(collator->infoPool));
    }
    if (info == nullptr) {
        PRESCstReaderCollator_logIf(QAVLog_LEVEL_ERROR, READ_OR_TAKE_METHOD, &QAVLOG_CREATION_FAILURE_s,
                                    "info");
        return nullptr;
    }
    if (*budget > 0) {
        --*budget;
    }
    return info;
}

bool guidIsZero(const MIGGuid *guid) {
    return guid->prefix.hostId == 0 && guid->prefix.appId == 0 && guid->prefix.instanceId == 0 &&
           guid->objectId == 0;
}

// The writer identities of the info; all zero (and the nil publication handle) for a sample
// that came through no remote writer.
void fillWriterIdentity(PRESSampleInfo *info, const PRESCstReaderCollatorSample *sample) {
    const PRESCstReaderCollatorEntry *entry = sample->entry;
    PRESReaderQueue_setPublicationHandle(&info->publication_handle, &entry->writerGuid,
                                         entry->writerInfoValid != 0);
    if (!entry->writerInfoValid) {
        std::memset(&info->virtual_writer_guid, 0, sizeof(info->virtual_writer_guid));
        std::memset(&info->original_writer_guid, 0, sizeof(info->original_writer_guid));
        return;
    }
    PRESReaderQueue_guidToOctets(&info->virtual_writer_guid, &entry->virtualWriterGuid);
    const MIGGuid *original = !guidIsZero(&sample->originalWriterGuid)  ? &sample->originalWriterGuid
                              : !guidIsZero(&entry->originalWriterGuid) ? &entry->originalWriterGuid
                                                                        : &entry->virtualWriterGuid;
    PRESReaderQueue_guidToOctets(&info->original_writer_guid, original);
}

// Everything but the ranks, which the end of the call sets once the whole collection is known.
void fillInfo(PRESSampleInfo *info, PRESCstReaderCollatorSample *sample) {
    const PRESCstReaderCollatorEntry *entry = sample->entry;
    const PRESCstReaderCollatorInstance *instance = entry->instance;
    info->sample_state = sample->sampleState;
    info->view_state = instance->viewState;
    info->instance_state = instance->instanceState;
    if (sample->hasSourceTime) {
        DDS_Time_from_queue_timeI(&info->source_timestamp, &sample->sourceTime);
    } else {
        info->source_timestamp = DDS_Time_t{-1, 0};
    }
    info->instance_handle =
        DDS_InstanceHandle_from_presentationI(PRESInstanceHandle{instance->instanceEntry->keyHash, 1});
    fillWriterIdentity(info, sample);
    info->disposed_generation_count = entry->disposedGenerationCount;
    info->no_writers_generation_count = entry->noWritersGenerationCount;
    info->sample_rank = 0;
    info->generation_rank = 0;
    info->absolute_generation_rank = 0;
    info->valid_data = sample->hasSerializedData ? 1 : 0;
    DDS_Time_from_queue_timeI(&info->reception_time, &entry->receptionTime);
    info->writer_sn = DDS_SequenceNumber_from_presentationI(entry->sn);
    info->reception_sn = DDS_SequenceNumber_from_presentationI(entry->arrivalStamp);
    info->virtual_sn = DDS_SequenceNumber_from_presentationI(sample->sn);
    info->original_writer_sn = DDS_SequenceNumber_from_presentationI(sample->originalWriterSn);
    info->sample_record = sample;
}

// ---- the states a returned sample moves ----

// NOT_READ -> READ on the entry's and the instance's sides.
void markSampleRead(PRESCstReaderCollator *collator, PRESCstReaderCollatorSample *sample) {
    PRESCstReaderCollatorEntry *entry = sample->entry;
    PRESCstReaderCollatorInstance *instance = entry->instance;
    if (++entry->readSampleCount == 1) {
        PRESCstReaderCollator_instanceGainsEntryOnSide(collator, instance, PRES_READ_SAMPLE_STATE);
    }
    if (entry->readSampleCount == REDAInlineList_getSize(&entry->samples)) {
        PRESCstReaderCollator_instanceLosesEntryOnSide(collator, instance, PRES_NOT_READ_SAMPLE_STATE);
    }
}

// A read moves the slots the NOT_READ sample passes from their NOT_READ to their READ side.
void moveQueryCountsToRead(ReadOrTake *r, PRESCstReaderCollatorSample *sample) {
    PRESCstReaderCollatorInstance *instance = sample->entry->instance;
    for (uint32_t left = sample->queryMask; left != 0; left &= left - 1) {
        const int32_t slot = std::countr_zero(left);
        PRESCstReaderCollator_instanceLosesQuerySample(r->collator, instance, slot,
                                                       PRES_NOT_READ_SAMPLE_STATE, r->report);
        PRESCstReaderCollator_instanceGainsQuerySample(r->collator, instance, slot, PRES_READ_SAMPLE_STATE,
                                                       r->report);
    }
}

// The instance's stored key (key kind 2: little-endian CDR without encapsulation, as the type
// serializes the key alone) into keyHolder's key fields.
bool deserializeStoredKey(const PRESCstReaderCollator *collator,
                          const PRESCstReaderCollatorInstance *instance, void *keyHolder) {
    QAVCdrStream stream{};
    QAVCdrStream_setBuffer(&stream, static_cast<char *>(instance->key), collator->serializedKeySize);
    QAVCdrStream_setByteOrder(&stream, QAVCdr_LITTLE_ENDIAN);
    const PRESTypePlugin *plugin = collator->typePlugin;
    void *qos = collator->property.qos.typeSupportData;
    if (plugin->serializedSampleToKey != nullptr) {
        return plugin->serializedSampleToKey(collator->endpointData, keyHolder, &stream, 0, 1, qos) != 0;
    }
    if (plugin->deserializeKey != nullptr) {
        void *auxiliary = nullptr;
        return plugin->deserializeKey(collator->endpointData, &keyHolder, &auxiliary, &stream, 0, 1, qos) !=
               0;
    }
    return false;
}

// A dispose or unregister that came as a key hash alone (or a no-writers sample the queue made)
// has no user sample of its own: its data is the shared scratch sample. An application reads the
// key of such an instance from the invalid sample, so when the instance's key is known the sample
// gets a user sample of its own holding it, the first time it is lent, and keeps it (as a sample
// that came with a serialized key does) until the sample is freed. Without a user sample to be
// had, or without a stored key, the sample goes out as it is.
void giveInstanceKey(PRESCstReaderCollator *collator, PRESCstReaderCollatorSample *sample) {
    // The sample's own marks first: a sample with data of its own (nearly every one) is done
    // without asking the type plugin.
    if (sample->userSample != collator->scratchSample || sample->hasSerializedData ||
        sample->hasSerializedKey) {
        return;
    }
    const PRESCstReaderCollatorInstance *instance = sample->entry->instance;
    const PRESTypePlugin *plugin = collator->typePlugin;
    const int32_t keyKind = plugin->getKeyKind != nullptr ? plugin->getKeyKind() : PRES_TYPEPLUGIN_NO_KEY;
    if (keyKind != PRES_TYPEPLUGIN_USER_KEY || instance == nullptr || instance->key == nullptr) {
        return;
    }
    void *handle = nullptr;
    void *keyed = plugin->getSample != nullptr ? plugin->getSample(collator->endpointData, &handle) : nullptr;
    if (keyed == nullptr) {
        PRESCstReaderCollator_logIf(QAVLog_LEVEL_WARNING, READ_OR_TAKE_METHOD, &QAVLOG_GET_FAILURE_s,
                                    "key sample");
        return;
    }
    if (!deserializeStoredKey(collator, instance, keyed)) {
        PRESCstReaderCollator_logIf(QAVLog_LEVEL_WARNING, READ_OR_TAKE_METHOD, &QAVLOG_ANY_FAILURE_s,
                                    "deserializeKey");
        plugin->returnSample(collator->endpointData, keyed, handle);
        return;
    }
    sample->userSample = keyed;
    sample->userSampleHandle = handle;
    sample->hasSerializedKey = 1;
}

// Lends one sample: its info, its place in both arrays, a loan on it and its entry, and the
// state changes of a read or a take. A take withdraws the sample in the state it had, which
// leaves every count as a read followed by the withdrawal of a READ sample would, without
// passing through the READ side.
void ReadOrTake_returnSample(ReadOrTake *r, PRESCstReaderCollatorSample *sample, PRESSampleInfo *info) {
    PRESCstReaderCollatorEntry *entry = sample->entry;
    PRESCstReaderCollatorInstance *instance = entry->instance;
    fillInfo(info, sample);
    giveInstanceKey(r->collator, sample);
    r->samples[r->count] = sample->userSample;
    r->infos[r->count] = info;
    ++r->count;
    ++sample->loanCount;
    ++entry->loanCount;
    if (r->take) {
        PRESCstReaderCollator_withdrawSample(r->collator, sample, r->report);
    } else if (sample->sampleState == PRES_NOT_READ_SAMPLE_STATE) {
        markSampleRead(r->collator, sample);
        moveQueryCountsToRead(r, sample);
    }
    sample->sampleState = PRES_READ_SAMPLE_STATE;
    ++instance->returnedCount;
    instance->lastReturnedDisposedGenerationCount = entry->disposedGenerationCount;
    instance->lastReturnedNoWritersGenerationCount = entry->noWritersGenerationCount;
}

bool ReadOrTake_isFull(const ReadOrTake *r) {
    return r->count >= r->limit || r->infosExhausted;
}

bool ReadOrTake_selects(const ReadOrTake *r, const PRESCstReaderCollatorSample *sample) {
    const PRESCstReaderCollatorInstance *instance = sample->entry->instance;
    return stateInMask(sample->sampleState, r->sampleStateMask) &&
           stateInMask(instance->viewState, r->viewStateMask) &&
           stateInMask(instance->instanceState, r->instanceStateMask);
}

void ReadOrTake_consider(ReadOrTake *r, PRESCstReaderCollatorSample *sample) {
    if (!ReadOrTake_selects(r, sample)) {
        return;
    }
    PRESSampleInfo *info = ReadOrTake_takeInfo(r, sample->hasSerializedData != 0);
    if (info == nullptr) {
        r->infosExhausted = true;
        setCode(r->failReason, PRES_CST_READER_COLLATOR_RETCODE_OUT_OF_RESOURCES);
        return;
    }
    ReadOrTake_returnSample(r, sample, info);
}

// ---- entries leaving the queue ----

bool ReadOrTake_isExpired(ReadOrTake *r, const PRESCstReaderCollatorEntry *entry) {
    if (PRESCstReaderCollator_isInfiniteTime(entry->expirationTime)) {
        return false;
    }
    if (!r->nowKnown) {
        r->nowKnown = true;
        r->clockFailed = !r->collator->clock->getTime(r->collator->clock, &r->now);
    }
    return !r->clockFailed && QAVClockTime_compare(&r->now, &entry->expirationTime) >= 0;
}

// An entry that became all READ no longer holds the unread cursors: each moves on to the next
// entry of its list that still has a NOT_READ sample.
void passUnreadCursors(PRESCstReaderCollator *collator, PRESCstReaderCollatorEntry *entry) {
    if (collator->firstUnreadEntry == entry) {
        PRESCstReaderCollatorEntry *next = entry->visibleNext;
        while (next != nullptr && !entryHasUnread(next)) {
            next = next->visibleNext;
        }
        collator->firstUnreadEntry = next;
    }
    PRESCstReaderCollatorInstance *instance = entry->instance;
    if (instance->firstUnreadEntry == entry) {
        PRESCstReaderCollatorEntry *next = nextEntryOfInstance(entry);
        while (next != nullptr && !entryHasUnread(next)) {
            next = nextEntryOfInstance(next);
        }
        instance->firstUnreadEntry = next;
    }
}

// After the walk of an entry: one left without samples, or expired, leaves the queue; one whose
// samples are all READ passes the unread cursors on.
void ReadOrTake_finishEntry(ReadOrTake *r, PRESCstReaderCollatorEntry *entry, bool expired) {
    if (expired || REDAInlineList_getSize(&entry->samples) == 0) {
        PRESCstReaderCollator_removeVisibleEntry(r->collator, entry, r->report);
    } else if (!entryHasUnread(entry)) {
        passUnreadCursors(r->collator, entry);
    }
}

// ---- the walks ----

void ReadOrTake_walkEntries(ReadOrTake *r) {
    PRESCstReaderCollatorEntry *entry = r->walk.nextEntry;
    while (entry != nullptr && !ReadOrTake_isFull(r)) {
        PRESCstReaderCollatorEntry *after = ReadOrTake_entryAfter(r, entry);
        const bool expired = ReadOrTake_isExpired(r, entry);
        REDAInlineListNode *node = expired ? nullptr : REDAInlineList_getFirst(&entry->samples);
        while (node != nullptr && !ReadOrTake_isFull(r)) {
            REDAInlineListNode *nextNode = REDAInlineListNode_getNext(node);
            ReadOrTake_consider(r, REDAInlineListNode_getRecord<PRESCstReaderCollatorSample>(node));
            node = nextNode;
        }
        ReadOrTake_finishEntry(r, entry, expired);
        entry = after;
    }
}

// A slot's members of one entry follow each other in its member list; the walk looks at them
// and then finishes their entry.
void ReadOrTake_walkMembers(ReadOrTake *r) {
    PRESCstReaderCollatorSampleFilterNode *member;
    while (!ReadOrTake_isFull(r) && (member = ReadWalk_peekMember(&r->walk)) != nullptr) {
        PRESCstReaderCollatorEntry *entry = member->sample->entry;
        const bool expired = ReadOrTake_isExpired(r, entry);
        if (expired) {
            ReadWalk_skipMembersOf(&r->walk, entry);
        }
        while (!expired && !ReadOrTake_isFull(r) && (member = ReadWalk_peekMember(&r->walk)) != nullptr &&
               member->sample->entry == entry) {
            ReadWalk_skipMember(&r->walk);
            ReadOrTake_consider(r, member->sample);
        }
        ReadOrTake_finishEntry(r, entry, expired);
    }
}

void ReadOrTake_gather(ReadOrTake *r) {
    if (r->walk.kind == ReadWalkKind::MEMBERS || r->walk.kind == ReadWalkKind::MEMBER_RECORDS) {
        ReadOrTake_walkMembers(r);
    } else if (r->walk.kind != ReadWalkKind::NONE) {
        ReadOrTake_walkEntries(r);
    }
}

// ---- the steps of a call ----

// Max 0, or a slot that nothing passes: success with nothing, before any array is taken.
bool ReadOrTake_asksForNothing(const ReadOrTake *r) {
    return r->maxSamples == 0 || (r->querySlot >= 0 && ReadOrTake_slot(r)->passingSampleCount == 0);
}

bool ReadOrTake_slotIsValid(const ReadOrTake *r) {
    const PRESCstReaderCollator *collator = r->collator;
    return r->querySlot < 0 || (collator->querySlots != nullptr && r->querySlot < PRES_QUERY_SLOT_MAX &&
                                r->querySlot < collator->property.qos.maxQueryConditionFilters);
}

void ReadOrTake_computeLimit(ReadOrTake *r) {
    r->limit = r->collator->visibleSampleCount;
    if (r->maxSamples >= 0 && r->maxSamples < r->limit) {
        r->limit = r->maxSamples;
    }
    if (r->collator->property.maxSamplesPerRead < r->limit) {
        r->limit = r->collator->property.maxSamplesPerRead;
    }
}

// The ranks need the whole collection; an instance whose current generation was returned is
// no longer NEW once the call ends (its infos keep the view it had during the call).
void ReadOrTake_rankAndAge(ReadOrTake *r) {
    for (int32_t i = 0; i < r->count; ++i) {
        PRESSampleInfo *info = r->infos[i];
        auto *sample = static_cast<PRESCstReaderCollatorSample *>(info->sample_record);
        PRESCstReaderCollatorInstance *instance = sample->entry->instance;
        const int32_t generation = info->disposed_generation_count + info->no_writers_generation_count;
        info->sample_rank = --instance->returnedCount;
        info->generation_rank = instance->lastReturnedDisposedGenerationCount +
                                instance->lastReturnedNoWritersGenerationCount - generation;
        info->absolute_generation_rank =
            instance->disposedGenerationCount + instance->noWritersGenerationCount - generation;
        if (info->absolute_generation_rank == 0 && instance->viewState != PRES_NOT_NEW_VIEW_STATE) {
            PRESCstReaderCollator_changeInstanceState(r->collator, instance, instance->instanceState,
                                                      PRES_NOT_NEW_VIEW_STATE, r->report,
                                                      "readOrTake exit ->NOT_NEW");
        }
    }
}

}  // namespace

int PRESCstReaderCollator_readOrTake(PRESCstReaderCollator *collator, int32_t *count,
                                     int32_t *detailedFailure, int32_t *failReason, void ***samples,
                                     PRESSampleInfo ***infos, PRESPsReaderLoanToken *token,
                                     int32_t maxSamples, const PRESInstanceHandle *instance,
                                     int32_t sampleStateMask, int32_t viewStateMask,
                                     int32_t instanceStateMask, int32_t querySlot,
                                     PRESReaderStateMask *stateMask, PRESQuerySlotChanges *report,
                                     PRESInstanceHandle *nextInstance, int next, int take) {
    ReadOrTake r{};
    r.collator = collator;
    r.detailedFailure = detailedFailure;
    r.failReason = failReason;
    r.maxSamples = maxSamples;
    r.instanceHandle = instance;
    r.sampleStateMask = sampleStateMask;
    r.viewStateMask = viewStateMask;
    r.instanceStateMask = instanceStateMask;
    r.querySlot = querySlot < 0 ? -1 : querySlot;
    r.report = report;
    r.nextInstance = nextInstance;
    r.next = next != 0;
    r.take = take != 0;
    r.unreadOnly = sampleStateMask == PRES_NOT_READ_SAMPLE_STATE;
    *count = 0;
    *token = 0;
    *samples = nullptr;
    *infos = nullptr;
    setCode(detailedFailure, PRES_CST_READER_COLLATOR_RETCODE_ERROR);
    setCode(failReason, PRES_CST_READER_COLLATOR_RETCODE_ERROR);
    if (!ReadOrTake_slotIsValid(&r)) {
        PRESCstReaderCollator_logIf(QAVLog_LEVEL_ERROR, READ_OR_TAKE_METHOD, &QAVLOG_PRECONDITION_FAILURE_s,
                                    "query slot");
        return 0;
    }
    if (!ReadOrTake_asksForNothing(&r)) {
        ReadOrTake_computeLimit(&r);
        if (r.limit > 0 && !ReadOrTake_takeArrays(&r)) {
            return 0;
        }
        ReadOrTake_chooseAccessMode(&r);
        const ReadStart start = ReadOrTake_chooseFirstEntry(&r);
        if (start == ReadStart::FAIL) {
            ReadOrTake_returnArrays(&r);
            return 0;
        }
        if (start == ReadStart::WALK) {
            ReadOrTake_gather(&r);
        }
    }
    if (!r.infosExhausted) {
        setCode(failReason, PRES_CST_READER_COLLATOR_RETCODE_OK);
    }
    if (r.count == 0) {
        ReadOrTake_returnArrays(&r);
    }
    ReadOrTake_rankAndAge(&r);
    *count = r.count;
    *token = r.count;
    *samples = r.samples;
    *infos = r.infos;
    collator->loanedSamples += r.count;
    if (stateMask != nullptr) {
        *stateMask = collator->counters.mask;
    }
    return 1;
}

// ---- the wrappers ----

int PRESCstReaderCollator_take(PRESCstReaderCollator *collator, int32_t *count, int32_t *failReason,
                               void ***samples, PRESSampleInfo ***infos, PRESPsReaderLoanToken *token,
                               int32_t maxSamples, int32_t sampleStateMask, int32_t viewStateMask,
                               int32_t instanceStateMask, int32_t querySlot, PRESReaderStateMask *stateMask,
                               PRESQuerySlotChanges *report) {
    return PRESCstReaderCollator_readOrTake(collator, count, nullptr, failReason, samples, infos, token,
                                            maxSamples, nullptr, sampleStateMask, viewStateMask,
                                            instanceStateMask, querySlot, stateMask, report, nullptr, 0, 1);
}

int PRESCstReaderCollator_read(PRESCstReaderCollator *collator, int32_t *count, int32_t *failReason,
                               void ***samples, PRESSampleInfo ***infos, PRESPsReaderLoanToken *token,
                               int32_t maxSamples, int32_t sampleStateMask, int32_t viewStateMask,
                               int32_t instanceStateMask, int32_t querySlot, PRESReaderStateMask *stateMask,
                               PRESQuerySlotChanges *report) {
    return PRESCstReaderCollator_readOrTake(collator, count, nullptr, failReason, samples, infos, token,
                                            maxSamples, nullptr, sampleStateMask, viewStateMask,
                                            instanceStateMask, querySlot, stateMask, report, nullptr, 0, 0);
}

int PRESCstReaderCollator_takeInstance(PRESCstReaderCollator *collator, int32_t *count,
                                       int32_t *detailedFailure, int32_t *failReason, void ***samples,
                                       PRESSampleInfo ***infos, PRESPsReaderLoanToken *token,
                                       int32_t maxSamples, const PRESInstanceHandle *instance,
                                       int32_t sampleStateMask, int32_t viewStateMask,
                                       int32_t instanceStateMask, PRESReaderStateMask *stateMask,
                                       PRESQuerySlotChanges *report) {
    return PRESCstReaderCollator_readOrTake(collator, count, detailedFailure, failReason, samples, infos,
                                            token, maxSamples, instance, sampleStateMask, viewStateMask,
                                            instanceStateMask, -1, stateMask, report, nullptr, 0, 1);
}

int PRESCstReaderCollator_readInstance(PRESCstReaderCollator *collator, int32_t *count,
                                       int32_t *detailedFailure, int32_t *failReason, void ***samples,
                                       PRESSampleInfo ***infos, PRESPsReaderLoanToken *token,
                                       int32_t maxSamples, const PRESInstanceHandle *instance,
                                       int32_t sampleStateMask, int32_t viewStateMask,
                                       int32_t instanceStateMask, PRESReaderStateMask *stateMask,
                                       PRESQuerySlotChanges *report) {
    return PRESCstReaderCollator_readOrTake(collator, count, detailedFailure, failReason, samples, infos,
                                            token, maxSamples, instance, sampleStateMask, viewStateMask,
                                            instanceStateMask, -1, stateMask, report, nullptr, 0, 0);
}

namespace {

// Instance after instance from the caller's handle, until one gives samples, the infos run out
// or the index has no instance further on. Every round starts past the last, so it ends.
int readOrTakeNextInstance(PRESCstReaderCollator *collator, int32_t *count, int32_t *failReason,
                           void ***samples, PRESSampleInfo ***infos, PRESPsReaderLoanToken *token,
                           int32_t maxSamples, const PRESInstanceHandle *previousInstance,
                           int32_t sampleStateMask, int32_t viewStateMask, int32_t instanceStateMask,
                           int32_t querySlot, PRESReaderStateMask *stateMask, PRESQuerySlotChanges *report,
                           int take) {
    PRESInstanceHandle from = previousInstance != nullptr ? *previousInstance : PRES_INSTANCE_HANDLE_NIL;
    int32_t reason = PRES_CST_READER_COLLATOR_RETCODE_ERROR;
    for (;;) {
        PRESInstanceHandle next = PRES_INSTANCE_HANDLE_NIL;
        if (!PRESCstReaderCollator_readOrTake(
                collator, count, nullptr, &reason, samples, infos, token, maxSamples, &from, sampleStateMask,
                viewStateMask, instanceStateMask, querySlot, stateMask, report, &next, 1, take)) {
            setCode(failReason, reason);
            return 0;
        }
        if (*count > 0 || reason == PRES_CST_READER_COLLATOR_RETCODE_OUT_OF_RESOURCES || !next.isValid) {
            setCode(failReason, reason);
            return 1;
        }
        from = next;
    }
}

}  // namespace

int PRESCstReaderCollator_takeNextInstance(PRESCstReaderCollator *collator, int32_t *count,
                                           int32_t *failReason, void ***samples, PRESSampleInfo ***infos,
                                           PRESPsReaderLoanToken *token, int32_t maxSamples,
                                           const PRESInstanceHandle *previousInstance,
                                           int32_t sampleStateMask, int32_t viewStateMask,
                                           int32_t instanceStateMask, int32_t querySlot,
                                           PRESReaderStateMask *stateMask, PRESQuerySlotChanges *report) {
    return readOrTakeNextInstance(collator, count, failReason, samples, infos, token, maxSamples,
                                  previousInstance, sampleStateMask, viewStateMask, instanceStateMask,
                                  querySlot, stateMask, report, 1);
}

int PRESCstReaderCollator_readNextInstance(PRESCstReaderCollator *collator, int32_t *count,
                                           int32_t *failReason, void ***samples, PRESSampleInfo ***infos,
                                           PRESPsReaderLoanToken *token, int32_t maxSamples,
                                           const PRESInstanceHandle *previousInstance,
                                           int32_t sampleStateMask, int32_t viewStateMask,
                                           int32_t instanceStateMask, int32_t querySlot,
                                           PRESReaderStateMask *stateMask, PRESQuerySlotChanges *report) {
    return readOrTakeNextInstance(collator, count, failReason, samples, infos, token, maxSamples,
                                  previousInstance, sampleStateMask, viewStateMask, instanceStateMask,
                                  querySlot, stateMask, report, 0);
}

// ---- the key of an instance ----

namespace {

const char *const GET_KEY_METHOD = "PRESCstReaderCollator_getKey";
const char *const GET_KEY_X_METHOD = "PRESCstReaderCollator_getKeyX";

int32_t keyKindOf(const PRESCstReaderCollator *collator) {
    const PRESTypePlugin *plugin = collator->typePlugin;
    return plugin->getKeyKind != nullptr ? plugin->getKeyKind() : PRES_TYPEPLUGIN_NO_KEY;
}

// The instance of the handle with a stored key; NULL (logged, fail code set) otherwise.
PRESCstReaderCollatorInstance *instanceWithKey(PRESCstReaderCollator *collator,
                                               const PRESInstanceHandle *handle, const char *methodName,
                                               int32_t *failCode) {
    PRESCstReaderCollatorInstanceEntry *instanceEntry =
        PRESCstReaderCollator_findInstanceEntry(collator, &handle->keyHash);
    if (instanceEntry == nullptr) {
        PRESCstReaderCollator_logIf(QAVLog_LEVEL_WARNING, methodName, &QAVLOG_ANY_s, "instance not found");
        setCode(failCode, PRES_CST_READER_COLLATOR_KEY_NO_INSTANCE);
        return nullptr;
    }
    if (instanceEntry->instance == nullptr || instanceEntry->instance->key == nullptr) {
        PRESCstReaderCollator_logIf(QAVLog_LEVEL_WARNING, methodName, &QAVLOG_ANY_s, "instance has no key");
        setCode(failCode, PRES_CST_READER_COLLATOR_KEY_FAILED);
        return nullptr;
    }
    return instanceEntry->instance;
}

int keyPrecondition(const char *methodName, int32_t *failCode) {
    PRESCstReaderCollator_logIf(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_PRECONDITION_FAILURE);
    QAVLog_onPreconditionFailure();
    setCode(failCode, PRES_CST_READER_COLLATOR_KEY_FAILED);
    return 0;
}

uint32_t loadBigEndian32(const unsigned char *octets) {
    return (uint32_t)octets[0] << 24 | (uint32_t)octets[1] << 16 | (uint32_t)octets[2] << 8 |
           (uint32_t)octets[3];
}

void storeLittleEndian32(unsigned char *octets, uint32_t word) {
    for (int i = 0; i < 4; ++i) {
        octets[i] = (unsigned char)(word >> (8 * i));
    }
}

}  // namespace

int PRESCstReaderCollator_getKey(PRESCstReaderCollator *collator, int32_t *failCode, void *keyHolder,
                                 const PRESInstanceHandle *instance, REDAWorker *worker) {
    (void)worker;
    if (keyKindOf(collator) < PRES_TYPEPLUGIN_USER_KEY) {
        return keyPrecondition(GET_KEY_METHOD, failCode);
    }
    PRESCstReaderCollatorInstance *keyed = instanceWithKey(collator, instance, GET_KEY_METHOD, failCode);
    if (keyed == nullptr) {
        return 0;
    }
    if (!deserializeStoredKey(collator, keyed, keyHolder)) {
        PRESCstReaderCollator_logIf(QAVLog_LEVEL_ERROR, GET_KEY_METHOD, &QAVLOG_ANY_FAILURE_s,
                                    "deserializeKey");
        setCode(failCode, PRES_CST_READER_COLLATOR_KEY_FAILED);
        return 0;
    }
    return 1;
}

// The key of a kind-1 type is a GUID whose words the key hash holds most significant octet
// first; the caller's key holds each word least significant octet first. Both sides are
// written octet by octet so that the result is the same on every host. The key hash is the
// whole key, so an instance known only by it (a dispose of an instance never seen with data)
// has its key too.
int PRESCstReaderCollator_getKeyX(PRESCstReaderCollator *collator, int32_t *failCode, unsigned char key[16],
                                  const PRESInstanceHandle *instance, REDAWorker *worker) {
    (void)worker;
    if (keyKindOf(collator) != PRES_TYPEPLUGIN_GUID_KEY) {
        return keyPrecondition(GET_KEY_X_METHOD, failCode);
    }
    const PRESCstReaderCollatorInstanceEntry *instanceEntry =
        PRESCstReaderCollator_findInstanceEntry(collator, &instance->keyHash);
    if (instanceEntry == nullptr || instanceEntry->instance == nullptr) {
        PRESCstReaderCollator_logIf(QAVLog_LEVEL_WARNING, GET_KEY_X_METHOD, &QAVLOG_ANY_s,
                                    "instance not found");
        setCode(failCode, PRES_CST_READER_COLLATOR_KEY_NO_INSTANCE);
        return 0;
    }
    const unsigned char *keyHash = instanceEntry->keyHash.value;
    for (int word = 0; word < 4; ++word) {
        storeLittleEndian32(key + 4 * word, loadBigEndian32(keyHash + 4 * word));
    }
    return 1;
}
