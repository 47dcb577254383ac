// Storing a received DATA or batch of the keyed reader queue: the message becomes a list of
// entries (one per DATA; one per run of a batch's samples that share key hash, status and
// original writer) that the arrival path orders, commits and delivers.
//
// Every length and offset here comes from the network. They are read as unsigned values and
// compared with what is left of the received octets in 32-bit arithmetic before any use: a
// sample info whose offset to its inline QoS is past the list, or whose serialized length is
// past the batch's data, refuses the message rather than moving a stream outside its buffer.
// (Read as a signed 16-bit value the offset would wrap to a negative one and move the stream
// backwards.)
#include <cstdio>
#include <cstring>

#include "commend/reader/reader_service.h"
#include "platform/log/rate_limit.h"
#include "platform/reda/fast_buffer_pool.h"
#include "pres/participant/content_filtered_topic.h"
#include "pres/reader/cst_reader_collator_log.h"
#include "pres/reader/cst_reader_collator_records.h"
#include "pres/reader/reader_queue_steps.h"
#include "pres/reader/virtual_writer_list.h"
#include "pres/writer/ps_inline_qos.h"
#include "wire/cdr/stream.h"
#include "wire/cdr/type_plugin.h"

namespace {

const QAVLogMessageTemplate PRES_LOG_UNDESERIALIZABLE_SAMPLE_xxxxd = {
    0x020D3031, "dropped a sample the type cannot deserialize: writer %08x.%08x.%08x.%08x, sn %d\n"};

const char *const STORE_METHOD = "PRESCstReaderCollator_storeSampleToEntry";
const char *const INFO_METHOD = "PRESCstReaderCollator_storeBatchSampleInfo";
const char *const DATA_METHOD = "PRESCstReaderCollator_storeSampleData";
const char *const KEY_HASH_METHOD = "PRESCstReaderCollator_getKeyHash";
const char *const LAST_KEY_HASH_METHOD = "PRESCstReaderCollator_getLastInstanceKeyHash";
const char *const KEY_METHOD = "PRESCstReaderCollator_serializedKeyToKeyHash";
const char *const SKIP_METHOD = "PRESCstReaderCollator_skipInlineParameters";

// Submessage flags of a DATA.
constexpr uint8_t FLAG_LITTLE_ENDIAN = 0x01;
constexpr uint8_t FLAG_INLINE_QOS = 0x02;
constexpr uint8_t FLAG_DATA = 0x04;
constexpr uint8_t FLAG_KEY = 0x08;

// Flags of a batch sample info.
constexpr uint8_t INFO_TIME = 0x01;
constexpr uint8_t INFO_DATA = 0x08;
constexpr uint8_t INFO_NO_PAYLOAD = 0x10;
constexpr uint8_t INFO_KEY = 0x20;

// Status info bits on the wire.
constexpr uint32_t STATUS_INFO_DISPOSED = 0x1;
constexpr uint32_t STATUS_INFO_UNREGISTERED = 0x2;

constexpr int32_t INSTANCE_ACCESS_SCOPE = 0;

void logError(const char *method, const QAVLogMessageTemplate *message, const char *what) {
    PRESCstReaderCollator_logIf(QAVLog_LEVEL_ERROR, method, message, what);
}

// One line per refused DATA that names the sender, the writer and what was wrong; at most one a
// second (a hostile or broken peer sends many), the next one telling how many were not logged.
void logRefused(PRESCstReaderCollator *collator, const MIGGuid &writer, const char *what) {
    static QAVLogRateLimit limit;
    collator->refusalLogged = 1;
    int32_t unlogged = 0;
    // A line not printed takes no turn.
    if (!QAVLog_isEnabled(QAVLog_g_maskPres, PRES_SUBMODULE_MASK_CST_READER_COLLATOR, QAVLog_LEVEL_ERROR) ||
        !QAVLogRateLimit_admit(&limit, &unlogged)) {
        return;
    }
    char text[256];
    snprintf(text, sizeof(text),
             "refused DATA from %08X.%08X.%08X writer 0x%X: %s (%d more refused unlogged)",
             (unsigned)writer.prefix.hostId, (unsigned)writer.prefix.appId,
             (unsigned)writer.prefix.instanceId, (unsigned)writer.objectId, what, (int)unlogged);
    logError(STORE_METHOD, &QAVLOG_ANY_s, text);
}

// What a DATA whose key cannot be read from its data lacks, in the words of the built-in
// announcements (whose key is their GUID) where the writer is one of their announcers.
const char *missingKeyText(uint32_t writerObjectId) {
    switch (writerObjectId) {
        case 0x000100C2:
            return "participant announcement without participant GUID";
        case 0x000003C2:
        case 0x000004C2:
            return "endpoint announcement without endpoint GUID";
        default:
            return "no key hash in its inline QoS and no key readable from its data";
    }
}

int32_t statusOf(uint32_t statusInfo) {
    return ((statusInfo & STATUS_INFO_DISPOSED) != 0 ? PRES_CST_READER_COLLATOR_STATUS_DISPOSED : 0) |
           ((statusInfo & STATUS_INFO_UNREGISTERED) != 0 ? PRES_CST_READER_COLLATOR_STATUS_UNREGISTERED : 0);
}

MIGKeyHash zeroKeyHash() {
    MIGKeyHash keyHash{};
    keyHash.length = 16;
    return keyHash;
}

bool keyHashEquals(const MIGKeyHash &left, const MIGKeyHash &right) {
    return left.length == right.length && std::memcmp(left.value, right.value, sizeof(left.value)) == 0;
}

bool guidEquals(const MIGGuid &left, const MIGGuid &right) {
    return PRESCstReaderCollator_sameGuid(left, right);
}

PRESReaderQueueSampleReading sampleReading(const PRESCstReaderCollator *collator) {
    return {collator->typePlugin, collator->endpointData, collator->property.qos.typeSupportData,
            collator->encapsulationSizeFlag != 0};
}

void *endpointQos(const PRESCstReaderCollator *collator) {
    return collator->property.qos.typeSupportData;
}

// ---- batch sample infos ----

typedef PRESReaderQueueBatchSampleInfo BatchSampleInfo;

bool readBatchSampleInfo(BatchSampleInfo *info, QAVCdrStream *stream) {
    return PRESReaderQueue_readBatchSampleInfo(info, stream, true);
}

bool infoHasData(const BatchSampleInfo &info) {
    return (info.flags & INFO_DATA) != 0;
}
bool infoHasKey(const BatchSampleInfo &info) {
    return (info.flags & (INFO_DATA | INFO_KEY)) == INFO_KEY;
}

// The key hash of a batch sample over exactly its serialized octets (no encapsulation header),
// which the data stream stands at.
bool batchSampleKeyHash(PRESCstReaderCollator *collator, MIGKeyHash *keyHash, const BatchSampleInfo &info) {
    QAVCdrStream *data = collator->dataStream;
    if (info.serializedLength > QAVCdrStream_getRemainder(data)) {
        logError(KEY_HASH_METHOD, &QAVLOG_ANY_FAILURE_s, "serialized sample to keyhash");
        return false;
    }
    QAVCdrStream sub = PRESReaderQueue_subStream(data, info.serializedLength);
    if (infoHasData(info)) {
        const PRESTypePlugin *plugin = collator->typePlugin;
        if (plugin->serializedSampleToKeyHash == NULL ||
            !plugin->serializedSampleToKeyHash(collator->endpointData, &sub, keyHash, 0,
                                               endpointQos(collator))) {
            logError(KEY_HASH_METHOD, &QAVLOG_ANY_FAILURE_s, "serialized sample to keyhash");
            return false;
        }
        return true;
    }
    if (!PRESCstReaderCollator_serializedKeyToKeyHash(collator, keyHash, &sub, 0)) {
        logError(KEY_HASH_METHOD, &QAVLOG_ANY_FAILURE_s, "serialized key to keyhash");
        return false;
    }
    return true;
}

// Reads the batch's encapsulation header at the start of its data: the data stream then reads
// in the encapsulation's byte order.
bool readBatchEncapsulation(PRESCstReaderCollator *collator) {
    return PRESReaderQueue_readBatchEncapsulation(collator->dataStream);
}

// ---- samples in hand ----

PRESCstReaderCollatorSample *takePoolSample(PRESCstReaderCollator *collator,
                                            const PRESCstReaderCollatorEntry *entry) {
    auto *sample =
        static_cast<PRESCstReaderCollatorSample *>(REDAFastBufferPool_getBuffer(collator->samplePool));
    if (sample == NULL) {
        logError(STORE_METHOD, &QAVLOG_GET_FAILURE_s, "sample");
        return NULL;
    }
    std::memset(sample, 0, sizeof(*sample));
    REDAInlineList_init(&sample->queryMembers);
    sample->sampleState = PRES_NOT_READ_SAMPLE_STATE;
    sample->filterResult = entry->filterResult;
    sample->keyHash = zeroKeyHash();
    return sample;
}

bool takeUserSample(PRESCstReaderCollator *collator, PRESCstReaderCollatorSample *sample) {
    if (sample->userSample != NULL) {
        return true;
    }
    const PRESTypePlugin *plugin = collator->typePlugin;
    sample->userSample = plugin->getSample != NULL
                             ? plugin->getSample(collator->endpointData, &sample->userSampleHandle)
                             : NULL;
    return sample->userSample != NULL;
}

void returnUserSample(PRESCstReaderCollator *collator, PRESCstReaderCollatorSample *sample) {
    if (sample->userSample != NULL && sample->userSample != collator->scratchSample) {
        collator->typePlugin->returnSample(collator->endpointData, sample->userSample,
                                           sample->userSampleHandle);
    }
    sample->userSample = NULL;
}

// Gives back a sample that joined no entry: its user sample, then the record unless embedded.
void returnLooseSample(PRESCstReaderCollator *collator, PRESCstReaderCollatorSample *sample) {
    if (sample == NULL) {
        return;
    }
    returnUserSample(collator, sample);
    if (sample->entry == NULL || sample != &sample->entry->firstSample) {
        REDAFastBufferPool_returnBuffer(collator->samplePool, sample);
    }
}

void countSample(PRESCstReaderCollator *collator, int32_t *newSampleCount) {
    ++*newSampleCount;
    PRESCstReaderCollator_countSampleIn(collator);
}

// ---- the durable check ----

// Under instance access scope what was received from the virtual writer is what the sample's
// instance showed of it. An instance entry made only to look it up goes again at once: delivery
// makes it for good when the sample gets that far. No instance entry to be had (the instance
// limits) reads as nothing received, so that delivery refuses the sample with the instances limit
// rather than the whole message failing here. An instance entry (and its record of the virtual
// writer) that stays is remembered on remember, when given, for the step that shows the entry.
// false on failure.
// The instance entry of the key and its record of the virtual writer when the previous check found
// both and no instance entry left the index since; NULL otherwise.
PRESCstReaderCollatorInstanceEntry *lastCheckedInstance(const PRESCstReaderCollator *collator,
                                                        const MIGKeyHash *key,
                                                        const PRESReaderQueueVirtualWriter *virtualWriter,
                                                        PRESCstReaderCollatorInstanceVirtualWriter **node) {
    PRESCstReaderCollatorInstanceEntry *instanceEntry = collator->lastCheckedInstanceEntry;
    if (instanceEntry == NULL || collator->lastCheckedRemovals != collator->instanceEntryRemovals ||
        collator->lastCheckedVirtualWriter != virtualWriter || !keyHashEquals(instanceEntry->keyHash, *key)) {
        return NULL;
    }
    *node = collator->lastCheckedInstanceVirtualWriter;
    return instanceEntry;
}

bool instanceShown(PRESCstReaderCollator *collator, PRESReaderQueueVirtualWriter *virtualWriter,
                   const PRESCstReaderCollatorSample *sample, bool *shown,
                   PRESCstReaderCollatorEntry *remember) {
    *shown = false;
    PRESCstReaderCollatorInstanceVirtualWriter *node = NULL;
    PRESCstReaderCollatorInstanceEntry *instanceEntry =
        lastCheckedInstance(collator, &sample->keyHash, virtualWriter, &node);
    const bool known = instanceEntry != NULL;
    if (!known) {
        instanceEntry = PRESCstReaderCollator_findInstanceEntry(collator, &sample->keyHash);
    }
    const bool madeForCheck = instanceEntry == NULL;
    if (madeForCheck) {
        instanceEntry =
            PRESCstReaderCollator_addInstanceEntry(collator, &sample->keyHash, 0, NULL, &QAVClockTime_ZERO);
        if (instanceEntry == NULL) {
            PRESCstReaderCollator_logIf(QAVLog_LEVEL_WARNING, STORE_METHOD, &QAVLOG_ASSERT_FAILURE_s,
                                        "instance");
            return true;
        }
    }
    int32_t reason = 0;
    if (!known) {
        node = PRESCstReaderCollator_getInstanceVirtualWriterEntry(collator, &reason, instanceEntry,
                                                                   virtualWriter);
    }
    const bool failed = node == NULL && reason == PRES_CST_READER_COLLATOR_VIRTUAL_WRITER_FAILED;
    if (failed) {
        logError(STORE_METHOD, &QAVLOG_ASSERT_FAILURE_s, "instance virtual writer entry");
    } else if (node != NULL) {
        *shown = PRESReaderQueueShownNumbers_wasShown(&node->lastSn, node->holes, &sample->originalWriterSn);
    }
    if (madeForCheck && !PRESCstReaderCollator_removeInstanceEntry(collator, &sample->keyHash)) {
        logError(STORE_METHOD, &QAVLOG_REMOVE_FAILURE_s, "instance");
    }
    if (!madeForCheck && node != NULL) {
        collator->lastCheckedInstanceEntry = instanceEntry;
        collator->lastCheckedVirtualWriter = virtualWriter;
        collator->lastCheckedInstanceVirtualWriter = node;
        collator->lastCheckedRemovals = collator->instanceEntryRemovals;
    }
    if (remember != NULL && !madeForCheck) {
        remember->checkedInstanceEntry = instanceEntry;
        remember->checkedVirtualWriter = virtualWriter;
        remember->checkedInstanceVirtualWriter = node;
        remember->checkedRemovals = collator->instanceEntryRemovals;
    }
    return !failed;
}

// 1 when the durable state shows the sample as already received from its original writer: at
// topic (or group) scope by the virtual writer's record, at instance scope by the record of the
// sample's instance (remembered on remember, when given: see instanceShown).
bool alreadyReceived(PRESCstReaderCollator *collator, PRESCstReaderCollatorRemoteWriterQueue *writerQueue,
                     const PRESCstReaderCollatorSample *sample, bool *failed,
                     PRESCstReaderCollatorEntry *remember) {
    *failed = false;
    if (collator->durableState == NULL) {
        return false;
    }
    const bool instanceScope = collator->property.qos.presentation.access_scope == INSTANCE_ACCESS_SCOPE;
    PRESReaderQueueVirtualWriter *virtualWriter = NULL;
    if (writerQueue != NULL && writerQueue->virtualWriter != NULL &&
        guidEquals(sample->originalWriterGuid, writerQueue->virtualWriterGuid)) {
        virtualWriter = writerQueue->virtualWriter;
    } else if (writerQueue != NULL) {
        collator->relayedDataMet = 1;  // a queue's sample of another original writer
        virtualWriter = PRESReaderQueueVirtualWriterList_assertEntry(
            collator->durableState, &sample->originalWriterGuid, !instanceScope);
        if (virtualWriter == NULL) {
            logError(STORE_METHOD, &QAVLOG_ANY_FAILURE_s, "find virtual writer entry");
            *failed = true;
            return false;
        }
    } else {
        // Data without a writer queue marks nothing shown: a writer the state has no record of has
        // shown nothing, and a record made for the check would outlive everything that could
        // forget it (the sample may well be dropped before an entry or an instance holds it).
        virtualWriter = PRESReaderQueueVirtualWriterList_findEntryToCheck(
            collator->durableState, &sample->originalWriterGuid, !instanceScope, failed);
        if (*failed) {
            logError(STORE_METHOD, &QAVLOG_ANY_FAILURE_s, "find virtual writer entry");
            return false;
        }
        if (virtualWriter == NULL) {
            return false;
        }
    }
    if (!instanceScope) {
        return PRESReaderQueueVirtualWriter_wasShown(virtualWriter, &sample->originalWriterSn);
    }
    bool shown = false;
    if (!instanceShown(collator, virtualWriter, sample, &shown, remember)) {
        *failed = true;
        return false;
    }
    return shown;
}

// ---- one call ----

struct Store {
    PRESCstReaderCollator *collator;
    int32_t *newSampleCount;
    REDAInlineList *entries;
    PRESCstReaderCollatorRemoteWriterQueue *writerQueue;
    COMMENDReceivedSample *received;
    int32_t ownershipStrength;
    int durableCheck;
    int build;
    int deserialize;
    PRESCstReaderCollatorEntry *first;
    PRESCstReaderCollatorSample *inHand;  // given back on failure
    // The message's own original writer (inline QoS), which overrides every sample's; the first
    // entry's fields follow its samples afterwards.
    bool messageHasOriginalWriter;
    MIGGuid messageOriginalWriterGuid;
    REDASequenceNumber messageOriginalWriterSn;
};

int failStore(Store *store) {
    returnLooseSample(store->collator, store->inHand);
    store->inHand = NULL;
    PRESCstReaderCollator_returnCollatorEntries(store->collator, store->entries, NULL, NULL);
    return 0;
}

// Step 1: the first entry, with the inline QoS read into it.
bool buildFirstEntry(Store *store, int batch) {
    PRESCstReaderCollator *collator = store->collator;
    const MIGGeneratorSample &message = store->received->sample;
    int32_t failReason = 0;
    PRESCstReaderCollatorEntry *entry = PRESCstReaderCollator_getCollatorEntry(
        collator, &failReason, !batch, (message.flags & FLAG_DATA) != 0,
        (message.flags & (FLAG_DATA | FLAG_KEY)) == FLAG_KEY, 0, 0);
    if (entry == NULL) {
        logError(STORE_METHOD, &QAVLOG_GET_FAILURE_s, "entry");
        return false;
    }
    REDAInlineList_addNodeToBack(store->entries, &entry->node);
    store->first = entry;
    if (!PRESCstReaderCollator_storeInlineQos(collator, entry, store->writerQueue, store->received)) {
        if (collator->refusalLogged == 0) {
            logError(STORE_METHOD, &QAVLOG_ANY_FAILURE_s, "store inline qos in entry");
        }
        return false;
    }
    const REDASequenceNumber zero = REDA_SEQUENCE_NUMBER_ZERO;
    store->messageHasOriginalWriter = REDASequenceNumber_compare(&entry->originalWriterSn, &zero) != 0;
    store->messageOriginalWriterGuid = entry->originalWriterGuid;
    store->messageOriginalWriterSn = entry->originalWriterSn;
    entry->indexInMessage = 0;
    entry->sn = message.sequenceNumber;
    entry->ownershipStrength = store->ownershipStrength;
    return true;
}

void fillEmbeddedSample(Store *store) {
    PRESCstReaderCollatorEntry *entry = store->first;
    PRESCstReaderCollatorSample *sample = &entry->firstSample;
    const MIGGeneratorSample &message = store->received->sample;
    sample->filterResult = entry->filterResult;
    sample->sn = store->received->firstSampleSequenceNumber;
    sample->keyHash = entry->keyHash;
    sample->originalWriterGuid = entry->originalWriterGuid;
    const REDASequenceNumber zero = REDA_SEQUENCE_NUMBER_ZERO;
    sample->originalWriterSn = REDASequenceNumber_compare(&entry->originalWriterSn, &zero) != 0
                                   ? entry->originalWriterSn
                                   : sample->sn;
    sample->hasSourceTime = message.timestampValid != 0;
    sample->sourceTime = message.sourceTimestamp;
}

int storeData(Store *store) {
    PRESCstReaderCollator *collator = store->collator;
    if (store->build && !buildFirstEntry(store, 0)) {
        return failStore(store);
    }
    if (!store->build) {
        REDAInlineListNode *node = REDAInlineList_getFirst(store->entries);
        if (node == NULL) {
            logError(STORE_METHOD, &QAVLOG_GET_FAILURE_s, "entry");
            return failStore(store);
        }
        store->first = REDAInlineListNode_getRecord<PRESCstReaderCollatorEntry>(node);
    } else {
        fillEmbeddedSample(store);
    }
    PRESCstReaderCollatorEntry *entry = store->first;
    PRESCstReaderCollatorSample *sample = &entry->firstSample;
    if (store->deserialize && (entry->hasData || entry->hasKey)) {
        if (!takeUserSample(collator, sample)) {
            logError(STORE_METHOD, &QAVLOG_GET_FAILURE_s, "sample");
            return failStore(store);
        }
        sample->serializedLength = collator->dataStream->bufferLength;
        if (!PRESCstReaderCollator_storeSampleData(collator, entry, sample, sample->serializedLength)) {
            logError(STORE_METHOD, &QAVLOG_ANY_FAILURE_s, "store sample data");
            return failStore(store);
        }
        if (sample->dropped) {
            PRESCstReaderCollator_returnCollatorEntries(collator, store->entries, NULL, NULL);
            return 1;
        }
    }
    if (store->durableCheck) {
        bool failed = false;
        const bool old = alreadyReceived(collator, store->writerQueue, sample, &failed, entry);
        if (failed) {
            return failStore(store);
        }
        if (old) {
            PRESCstReaderCollator_returnCollatorEntries(collator, store->entries, NULL, NULL);
            return 1;
        }
    }
    if (store->build) {
        entry->counted = 1;
        countSample(collator, store->newSampleCount);
    }
    return 1;
}

// A batch's entries carry data (or only keys) as their samples do: the batch submessage's flags
// say nothing of it, and an entry without data is only a dispose or an unregister to the visible
// side.
void notePayloadOf(PRESCstReaderCollatorEntry *entry, const PRESCstReaderCollatorSample *sample) {
    if (sample->hasSerializedData) {
        entry->hasData = 1;
        entry->hasKey = 0;
    } else if (sample->hasSerializedKey && !entry->hasData) {
        entry->hasKey = 1;
    }
}

// Step 6.4: the entry a batch sample with payload joins (the current one, or a new one copied
// from the first); NULL (logged) when no entry is left.
PRESCstReaderCollatorEntry *entryFor(Store *store, PRESCstReaderCollatorEntry *current,
                                     const PRESCstReaderCollatorSample *sample, int32_t status,
                                     int32_t *nextIndex) {
    if (REDAInlineList_getSize(&current->samples) == 0) {
        current->keyHash = sample->keyHash;
        current->status = status;
        current->originalWriterGuid = sample->originalWriterGuid;
        current->counted = 1;
        current->hasData = current->hasKey = 0;
        notePayloadOf(current, sample);
        return current;
    }
    if (keyHashEquals(sample->keyHash, current->keyHash) && status == current->status &&
        guidEquals(sample->originalWriterGuid, current->originalWriterGuid)) {
        notePayloadOf(current, sample);
        return current;
    }
    int32_t failReason = 0;
    PRESCstReaderCollatorEntry *entry = PRESCstReaderCollator_getCollatorEntry(
        store->collator, &failReason, 0, current->hasData, current->hasKey, 0, 1);
    if (entry == NULL) {
        logError(STORE_METHOD, &QAVLOG_GET_FAILURE_s, "batch entry");
        return NULL;
    }
    const PRESCstReaderCollatorEntry *first = store->first;
    entry->sn = first->sn;
    entry->ownershipStrength = first->ownershipStrength;
    entry->parameterPresence = first->parameterPresence;
    entry->strengthParameter = first->strengthParameter;
    entry->latencyBudget = first->latencyBudget;
    entry->deadline = first->deadline;
    entry->lifespan = first->lifespan;
    entry->filterResult = first->filterResult;
    entry->coherentSetSn = first->coherentSetSn;
    entry->directedToThisReader = first->directedToThisReader;
    entry->writerGuid = first->writerGuid;
    entry->virtualWriterGuid = first->virtualWriterGuid;
    entry->writerInfoValid = first->writerInfoValid;
    entry->keyHash = sample->keyHash;
    entry->status = status;
    entry->originalWriterGuid = sample->originalWriterGuid;
    entry->indexInMessage = (*nextIndex)++;
    entry->hasData = entry->hasKey = 0;
    notePayloadOf(entry, sample);
    REDAInlineList_addNodeToBack(store->entries, &entry->node);
    return entry;
}

// The next sample of a list built earlier: the next of the current entry, else the first of the
// next entry; NULL when none is left.
PRESCstReaderCollatorSample *nextBuiltSample(PRESCstReaderCollatorEntry **current,
                                             PRESCstReaderCollatorSample *previous) {
    REDAInlineListNode *node = previous != NULL ? REDAInlineListNode_getNext(&previous->node)
                                                : REDAInlineList_getFirst(&(*current)->samples);
    while (node == NULL) {
        REDAInlineListNode *entryNode = REDAInlineListNode_getNext(&(*current)->node);
        if (entryNode == NULL) {
            return NULL;
        }
        *current = REDAInlineListNode_getRecord<PRESCstReaderCollatorEntry>(entryNode);
        node = REDAInlineList_getFirst(&(*current)->samples);
    }
    return REDAInlineListNode_getRecord<PRESCstReaderCollatorSample>(node);
}

// Step 6.2: the sample's data, deserialized now or remembered for a later call.
bool storeBatchSampleData(Store *store, PRESCstReaderCollatorEntry *entry,
                          PRESCstReaderCollatorSample *sample) {
    PRESCstReaderCollator *collator = store->collator;
    QAVCdrStream *data = collator->dataStream;
    if (!store->deserialize) {
        sample->serializedPosition = QAVCdrStream_getCurrentPositionOffset(data);
        return QAVCdrStream_incrementCurrentPosition(data, sample->serializedLength) != 0;
    }
    if ((sample->hasSerializedData || sample->hasSerializedKey) && !takeUserSample(collator, sample)) {
        logError(STORE_METHOD, &QAVLOG_GET_FAILURE_s, "sample");
        return false;
    }
    if (sample->serializedLength == 0) {
        return true;
    }
    if (!store->build && !QAVCdrStream_setCurrentPositionOffset(data, sample->serializedPosition)) {
        return false;
    }
    if (!PRESCstReaderCollator_storeSampleData(collator, entry, sample, sample->serializedLength)) {
        logError(STORE_METHOD, &QAVLOG_ANY_FAILURE_s, "store sample data");
        return false;
    }
    return true;
}

// Steps 6.3 and 6.4 for a sample of a batch being built. false on failure.
bool placeBatchSample(Store *store, PRESCstReaderCollatorEntry **current, PRESCstReaderCollatorSample *sample,
                      int32_t status, bool hasPayload, int32_t *nextIndex) {
    PRESCstReaderCollator *collator = store->collator;
    bool keep = hasPayload && !sample->dropped;
    if (keep && store->durableCheck) {
        bool failed = false;
        keep = !alreadyReceived(collator, store->writerQueue, sample, &failed, NULL);
        if (failed) {
            return false;
        }
    }
    if (!keep) {
        returnLooseSample(collator, sample);
        store->inHand = NULL;
        return true;
    }
    PRESCstReaderCollatorEntry *entry = entryFor(store, *current, sample, status, nextIndex);
    if (entry == NULL) {
        return false;
    }
    *current = entry;
    sample->entry = entry;
    REDAInlineList_addNodeToBack(&entry->samples, &sample->node);
    store->inHand = NULL;
    entry->originalWriterGuid = sample->originalWriterGuid;
    entry->originalWriterSn = sample->originalWriterSn;
    countSample(collator, store->newSampleCount);
    return true;
}

// The sequence number and time of the batch sample read last, which the next one follows; kept
// apart because that sample may already be given back.
struct BatchCursor {
    bool started;
    REDASequenceNumber sn;
    QAVClockTime sourceTime;
    int32_t hasSourceTime;
};

// Steps 6.1 to 6.4 for one sample info of a batch being built.
bool buildBatchSample(Store *store, PRESCstReaderCollatorEntry **current, BatchCursor *cursor,
                      int32_t *nextIndex) {
    PRESCstReaderCollator *collator = store->collator;
    PRESCstReaderCollatorSample *sample = takePoolSample(collator, store->first);
    if (sample == NULL) {
        return false;
    }
    store->inHand = sample;
    // The info's sequence number and time follow the previous sample's (a zero number tells
    // storeBatchSampleInfo that this is the first).
    if (cursor->started) {
        sample->sn = cursor->sn;
        sample->sourceTime = cursor->sourceTime;
        sample->hasSourceTime = cursor->hasSourceTime;
    }
    int32_t serializedLength = 0;
    int32_t status = 0;
    MIGKeyHash keyHash = zeroKeyHash();
    if (!PRESCstReaderCollator_storeBatchSampleInfo(collator, &serializedLength, &keyHash, &status,
                                                    store->first, sample, store->received,
                                                    store->deserialize)) {
        logError(STORE_METHOD, &QAVLOG_ANY_FAILURE_s, "store batch sample info");
        return false;
    }
    if (store->messageHasOriginalWriter) {
        sample->originalWriterSn = store->messageOriginalWriterSn;
        sample->originalWriterGuid = store->messageOriginalWriterGuid;
    }
    *cursor = BatchCursor{true, sample->sn, sample->sourceTime, sample->hasSourceTime};
    const bool hasPayload = serializedLength >= 0;
    if (!storeBatchSampleData(store, store->first, sample)) {
        return false;
    }
    return placeBatchSample(store, current, sample, status, hasPayload, nextIndex);
}

// After deserializing a list built earlier: the samples the type plug-in dropped leave their
// entries (uncounted), and entries left empty leave the list.
void returnDroppedSamples(PRESCstReaderCollator *collator, REDAInlineList *entries) {
    REDAInlineListNode *entryNode = REDAInlineList_getFirst(entries);
    while (entryNode != NULL) {
        REDAInlineListNode *nextEntry = REDAInlineListNode_getNext(entryNode);
        auto *entry = REDAInlineListNode_getRecord<PRESCstReaderCollatorEntry>(entryNode);
        REDAInlineListNode *node = REDAInlineList_getFirst(&entry->samples);
        while (node != NULL) {
            REDAInlineListNode *next = REDAInlineListNode_getNext(node);
            auto *sample = REDAInlineListNode_getRecord<PRESCstReaderCollatorSample>(node);
            if (sample->dropped) {
                REDAInlineList_removeNode(&entry->samples, node);
                if (entry->counted) {
                    PRESCstReaderCollator_countSampleOut(collator);
                }
                returnLooseSample(collator, sample);
            }
            node = next;
        }
        if (REDAInlineList_getSize(&entry->samples) == 0) {
            PRESCstReaderCollator_returnCollatorEntry(entry, collator);
        }
        entryNode = nextEntry;
    }
}

int storeBatch(Store *store) {
    PRESCstReaderCollator *collator = store->collator;
    if (store->build && !buildFirstEntry(store, 1)) {
        return failStore(store);
    }
    if (!readBatchEncapsulation(collator)) {
        logError(STORE_METHOD, &QAVLOG_ANY_FAILURE_s, "deserialize batch encapsulation header");
        return failStore(store);
    }
    if (!store->build) {
        REDAInlineListNode *node = REDAInlineList_getFirst(store->entries);
        if (node == NULL) {
            logError(STORE_METHOD, &QAVLOG_ANY_FAILURE_s, "get first batch entry");
            return failStore(store);
        }
        store->first = REDAInlineListNode_getRecord<PRESCstReaderCollatorEntry>(node);
    }
    PRESCstReaderCollatorEntry *current = store->first;
    PRESCstReaderCollatorSample *previous = NULL;
    BatchCursor cursor{};
    int32_t nextIndex = 1;
    QAVCdrStream *infos = collator->batchInfoStream;
    while (true) {
        PRESCstReaderCollatorSample *sample = NULL;
        if (store->build) {
            if (QAVCdrStream_getCurrentPositionOffset(infos) >= infos->bufferLength) {
                break;
            }
            if (!buildBatchSample(store, &current, &cursor, &nextIndex)) {
                return failStore(store);
            }
        } else {
            sample = nextBuiltSample(&current, previous);
            if (sample == NULL) {
                break;
            }
            if (!storeBatchSampleData(store, current, sample)) {
                return failStore(store);
            }
        }
        previous = sample;
    }
    if (store->build && REDAInlineList_getSize(&store->first->samples) == 0) {
        PRESCstReaderCollator_returnCollatorEntry(store->first, collator);
    } else if (!store->build) {
        returnDroppedSamples(collator, store->entries);
    }
    return 1;
}

// A stream over the sample's serialized octets (the data stream stands at them), positioned
// where the filters start reading.
bool openSerializedSample(const PRESCstReaderCollator *collator, const PRESCstReaderCollatorEntry *entry,
                          const PRESCstReaderCollatorSample *sample, int32_t serializedLength,
                          QAVCdrStream *sub) {
    const PRESReaderQueueSampleReading reading = sampleReading(collator);
    if (!PRESReaderQueue_openSerializedSample(&reading, collator->dataStream, serializedLength,
                                              sample == &entry->firstSample, sub)) {
        logError(DATA_METHOD, &QAVLOG_ANY_FAILURE_s, "deserialize");
        return false;
    }
    return true;
}

bool readerFilterActive(const PRESCstReaderCollator *collator) {
    const PRESContentFilterPolicy *filter = collator->contentFilter;
    return filter != NULL && filter->doFilter && filter->evaluateOnSerialized != NULL;
}

// Step 1.1: the instance entry whose cached answers the sample may reuse, looked up once per
// entry; a cached reader-filter result of the current generation is taken as it is.
void findFilterInstanceEntry(PRESCstReaderCollator *collator, PRESCstReaderCollatorEntry *entry,
                             PRESCstReaderCollatorSample *sample) {
    if ((!collator->contentFilterPerInstanceCacheable && collator->keyOnlyQuerySlotCount == 0) ||
        entry->filterInstanceEntry != NULL) {
        return;
    }
    PRESCstReaderCollatorInstanceEntry *instanceEntry =
        PRESCstReaderCollator_findInstanceEntry(collator, &sample->keyHash);
    entry->filterInstanceEntry = instanceEntry;
    if (collator->contentFilterPerInstanceCacheable && instanceEntry != NULL &&
        instanceEntry->filterGeneration == collator->contentFilterGeneration &&
        instanceEntry->filterResult != PRES_CST_READER_COLLATOR_FILTER_NOT_EVALUATED) {
        sample->filterResult = entry->filterResult = instanceEntry->filterResult;
    }
}

void evaluateReaderFilter(PRESCstReaderCollator *collator, PRESCstReaderCollatorEntry *entry,
                          PRESCstReaderCollatorSample *sample, const QAVCdrStream &start) {
    const PRESContentFilterPolicy *filter = collator->contentFilter;
    QAVCdrStream stream = start;
    const bool passes =
        filter->evaluateOnSerialized(filter->owner, filter->filterData, filter->handle, &stream);
    sample->filterResult =
        passes ? PRES_CST_READER_COLLATOR_FILTER_PASSED : PRES_CST_READER_COLLATOR_FILTER_FAILED;
    PRESCstReaderCollatorInstanceEntry *instanceEntry = entry->filterInstanceEntry;
    if (collator->contentFilterPerInstanceCacheable && instanceEntry != NULL) {
        instanceEntry->filterResult = sample->filterResult;
        instanceEntry->filterGeneration = collator->contentFilterGeneration;
        entry->filterResult = sample->filterResult;
    }
}

// The sample's query mask, lowest slot first: a slot is evaluated on the serialized octets
// (from their start each time), except a key-only slot of a known instance, which takes the
// instance's cached bit.
void rebuildQueryMask(PRESCstReaderCollator *collator, const PRESCstReaderCollatorEntry *entry,
                      PRESCstReaderCollatorSample *sample, const QAVCdrStream &start) {
    sample->queryMask = 0;
    const PRESCstReaderCollatorInstanceEntry *instanceEntry = entry->filterInstanceEntry;
    for (int32_t slot = 0;
         slot < collator->property.qos.maxQueryConditionFilters && slot < PRES_QUERY_SLOT_MAX; ++slot) {
        const uint32_t bit = 1u << slot;
        const PRESCstReaderCollatorQueryFilterInfo *info = &collator->querySlots[slot];
        if ((collator->activeQuerySlots & bit) == 0) {
            continue;
        }
        if (info->keyOnly && instanceEntry != NULL) {
            sample->queryMask |= instanceEntry->keyOnlyQueryMask & bit;
            continue;
        }
        QAVCdrStream stream = start;
        if (info->evaluateOnSerialized != NULL &&
            info->evaluateOnSerialized(info->parameters, info->filterData, info->filterHandle, &stream)) {
            sample->queryMask |= bit;
        }
    }
}

// Step 1 of storing a sample's data: the reader filter and the query slots on the serialized
// form, for types whose filters run on it. false (logged) when the octets cannot be read.
bool filterSerializedSample(PRESCstReaderCollator *collator, PRESCstReaderCollatorEntry *entry,
                            PRESCstReaderCollatorSample *sample, int32_t serializedLength) {
    if (!sample->hasSerializedData ||
        collator->typePlugin->tag != PRES_CST_READER_COLLATOR_SERIALIZED_FILTER_TAG) {
        return true;
    }
    const bool slots = collator->activeQuerySlots != 0;
    const bool filter = readerFilterActive(collator);
    if (!slots && !(filter && entry->filterResult == PRES_CST_READER_COLLATOR_FILTER_NOT_EVALUATED)) {
        return true;
    }
    findFilterInstanceEntry(collator, entry, sample);
    if (!slots && sample->filterResult != PRES_CST_READER_COLLATOR_FILTER_NOT_EVALUATED) {
        return true;
    }
    QAVCdrStream start{};
    if (!openSerializedSample(collator, entry, sample, serializedLength, &start)) {
        return false;
    }
    if (filter && sample->filterResult == PRES_CST_READER_COLLATOR_FILTER_NOT_EVALUATED) {
        evaluateReaderFilter(collator, entry, sample, start);
    }
    if (slots && entry->filterResult != PRES_CST_READER_COLLATOR_FILTER_FAILED) {
        rebuildQueryMask(collator, entry, sample, start);
    }
    return true;
}

}  // namespace

// ---- operations ----

int PRESCstReaderCollator_skipInlineParameters(QAVCdrStream *stream) {
    while (true) {
        uint16_t id = 0;
        uint16_t length = 0;
        if (!QAVCdrStream_deserializeUnsignedShort(stream, &id) ||
            !QAVCdrStream_deserializeUnsignedShort(stream, &length)) {
            break;
        }
        if ((id & (uint16_t)~PRES_INLINE_QOS_PID_MUST_UNDERSTAND) == QAVCdr_PID_SENTINEL) {
            return 1;
        }
        if ((int32_t)length > QAVCdrStream_getRemainder(stream) ||
            !QAVCdrStream_incrementCurrentPosition(stream, length)) {
            break;
        }
    }
    logError(SKIP_METHOD, &QAVLOG_ANY_FAILURE_s, "deserialize inline parameter");
    return 0;
}

int PRESCstReaderCollator_serializedKeyToKeyHash(PRESCstReaderCollator *collator, MIGKeyHash *keyHash,
                                                 QAVCdrStream *stream, int encapsulation) {
    const PRESTypePlugin *plugin = collator->typePlugin;
    void *keySample = collator->scratchKeySample;
    void *given = NULL;
    if (plugin->deserializeKey == NULL || keySample == NULL ||
        !plugin->deserializeKey(collator->endpointData, &keySample, &given, stream, encapsulation, 1,
                                endpointQos(collator))) {
        logError(KEY_METHOD, &QAVLOG_ANY_FAILURE_s, "deserialize key");
        return 0;
    }
    // A plug-in that knows the key hash of the key it read hands back its 16 octets.
    if (given != NULL) {
        std::memcpy(keyHash->value, given, sizeof(keyHash->value));
        keyHash->length = 16;
        return 1;
    }
    if (plugin->instanceToKeyHash == NULL ||
        !plugin->instanceToKeyHash(collator->endpointData, keyHash, keySample)) {
        logError(KEY_METHOD, &QAVLOG_ANY_FAILURE_s, "instance to keyhash");
        return 0;
    }
    return 1;
}

namespace {

// The key hash of a DATA's serialized sample or key (with its encapsulation), which the data
// stream stands at, over length octets; false, without a line, when it cannot be read.
bool keyHashOfData(PRESCstReaderCollator *collator, MIGKeyHash *keyHash, uint8_t flags, int32_t length) {
    QAVCdrStream *data = collator->dataStream;
    if (length < 0 || length > QAVCdrStream_getRemainder(data)) {
        return false;
    }
    QAVCdrStream sub = PRESReaderQueue_subStream(data, length);
    if ((flags & FLAG_DATA) != 0) {
        const PRESTypePlugin *plugin = collator->typePlugin;
        return plugin->serializedSampleToKeyHash != NULL &&
               plugin->serializedSampleToKeyHash(collator->endpointData, &sub, keyHash, 1,
                                                 endpointQos(collator));
    }
    return PRESCstReaderCollator_serializedKeyToKeyHash(collator, keyHash, &sub, 1) != 0;
}

}  // namespace

int PRESCstReaderCollator_storeInlineQos(PRESCstReaderCollator *collator, PRESCstReaderCollatorEntry *entry,
                                         PRESCstReaderCollatorRemoteWriterQueue *writerQueue,
                                         COMMENDReceivedSample *received) {
    const MIGGeneratorSample &message = received->sample;
    const bool batch = message.sampleInfo.pointer != NULL;
    PRESInlineQosValues values{};
    values.coherentSetSn = REDA_SEQUENCE_NUMBER_UNKNOWN;
    if ((message.flags & FLAG_INLINE_QOS) != 0 && message.inlineQos.pointer != NULL &&
        message.inlineQos.length <= 0x7fffffffu) {
        const PRESContentFilterPolicy *filter = collator->contentFilter;
        const PRESInlineQosReader reader = {true,
                                            filter != NULL && filter->doFilter ? filter->signature : NULL};
        if (PRESInlineQos_read(&values, reader,
                               reinterpret_cast<const unsigned char *>(message.inlineQos.pointer),
                               (int32_t)message.inlineQos.length,
                               (message.flags & FLAG_LITTLE_ENDIAN) == 0) != PRES_INLINE_QOS_READ_OK) {
            return 0;
        }
    }
    entry->parameterPresence = values.presence;
    entry->strengthParameter = values.ownershipStrength;
    entry->deadline = values.deadline;
    entry->latencyBudget = values.latencyBudget;
    const PRESReaderQueueInlineQosEntry target = {&entry->lifespan, &entry->filterResult,
                                                  &entry->originalWriterGuid, &entry->originalWriterSn};
    if (PRESReaderQueue_applyInlineQos(&values, received, &target,
                                       writerQueue != NULL ? &writerQueue->lifespan : NULL)) {
        collator->expirationChecksEnabled = 1;
    }
    if (values.statusInfoPresent) {
        entry->status = statusOf(values.statusInfo);
    }
    if (values.keyHashPresent) {
        entry->keyHash = values.keyHash;
    } else if (!batch && (message.flags & (FLAG_DATA | FLAG_KEY)) != 0) {
        QAVCdrStream *data = collator->dataStream;
        const int32_t position = QAVCdrStream_getCurrentPositionOffset(data);
        const bool ok =
            keyHashOfData(collator, &entry->keyHash, message.flags, data->bufferLength - position);
        QAVCdrStream_setCurrentPositionOffset(data, position);
        if (!ok) {
            logRefused(collator, received->writerGuid, missingKeyText(received->writerGuid.objectId));
            return 0;
        }
    }
    entry->coherentSetSn = received->coherentSetSequenceNumber;
    if (writerQueue != NULL) {
        entry->writerGuid = writerQueue->writerGuid;
        entry->virtualWriterGuid = writerQueue->virtualWriterGuid;
        if (!values.originalWriterInfoPresent) {
            entry->originalWriterGuid = writerQueue->virtualWriterGuid;
        }
        entry->writerInfoValid = 1;
    } else {
        // Anonymous data: the writer is known only by the message's source.
        entry->writerGuid = received->writerGuid;
    }
    // Data for one reader names it; data for every reader names nobody (all zero).
    const MIGGuid &directedTo = received->directedWriteGuid;
    entry->directedToThisReader =
        guidEquals(directedTo, MIGGuid{}) || guidEquals(directedTo, collator->property.guid) ? 1 : 0;
    return 1;
}

int PRESCstReaderCollator_storeBatchSampleInfo(PRESCstReaderCollator *collator, int32_t *serializedLength,
                                               MIGKeyHash *keyHash, int32_t *status,
                                               PRESCstReaderCollatorEntry *entry,
                                               PRESCstReaderCollatorSample *sample,
                                               const COMMENDReceivedSample *received, int takeUserSampleNow) {
    BatchSampleInfo info;
    if (!readBatchSampleInfo(&info, collator->batchInfoStream)) {
        logError(INFO_METHOD, &QAVLOG_ANY_FAILURE_s, "deserialize batch sample info");
        return 0;
    }
    // The first sample starts at the message's first-sample number and time.
    if (sample->sn.high == 0 && sample->sn.low == 0) {
        sample->sn = received->firstSampleSequenceNumber;
        sample->hasSourceTime = received->sample.timestampValid != 0;
        sample->sourceTime = received->sample.sourceTimestamp;
    } else {
        REDASequenceNumber offset{};
        REDASequenceNumber_fromInt64(&offset, (int64_t)info.snOffset);
        REDASequenceNumber_add(&sample->sn, &sample->sn, &offset);
    }
    if ((info.flags & INFO_TIME) != 0) {
        sample->sourceTime = info.sourceTime;
        sample->hasSourceTime = 1;
    }
    sample->hasSerializedData = infoHasData(info) ? 1 : 0;
    sample->hasSerializedKey = infoHasKey(info) ? 1 : 0;
    sample->serializedLength = (info.flags & (INFO_DATA | INFO_KEY)) != 0 ? info.serializedLength : 0;
    if (sample->serializedLength > QAVCdrStream_getRemainder(collator->dataStream)) {
        logError(INFO_METHOD, &QAVLOG_ANY_FAILURE_s, "deserialize batch sample info");
        return 0;
    }
    if (!sample->hasSerializedData && !sample->hasSerializedKey) {
        sample->userSample = collator->scratchSample;
    } else if (takeUserSampleNow && !takeUserSample(collator, sample)) {
        logError(INFO_METHOD, &QAVLOG_CREATION_FAILURE_s, "sample");
        return 0;
    }
    // The writer's virtual GUID, never the entry's original writer: that follows its samples.
    sample->originalWriterSn = sample->sn;
    sample->originalWriterGuid = entry->writerInfoValid ? entry->virtualWriterGuid : MIGGuid{};
    if (info.values.originalWriterInfoPresent) {
        sample->originalWriterGuid = info.values.originalWriterGuid;
        sample->originalWriterSn = info.values.originalWriterSn;
    }
    *status = info.values.statusInfoPresent ? statusOf(info.values.statusInfo) : 0;
    if (info.values.keyHashPresent) {
        *keyHash = info.values.keyHash;
    } else if (sample->serializedLength > 0 && !batchSampleKeyHash(collator, keyHash, info)) {
        returnUserSample(collator, sample);
        logError(INFO_METHOD, &QAVLOG_ANY_FAILURE_s, "deserialize batch sample info");
        return 0;
    }
    sample->keyHash = *keyHash;
    // -1 tells the caller that the sample carries no payload and joins no entry.
    *serializedLength = (info.flags & INFO_NO_PAYLOAD) != 0 ? -1 : sample->serializedLength;
    return 1;
}

int PRESCstReaderCollator_storeSampleData(PRESCstReaderCollator *collator, PRESCstReaderCollatorEntry *entry,
                                          PRESCstReaderCollatorSample *sample, int32_t serializedLength) {
    QAVCdrStream *data = collator->dataStream;
    if (serializedLength < 0 || serializedLength > QAVCdrStream_getRemainder(data)) {
        logError(DATA_METHOD, &QAVLOG_ANY_FAILURE_s, "deserialize");
        return 0;
    }
    if (!filterSerializedSample(collator, entry, sample, serializedLength)) {
        return 0;
    }
    const PRESTypePlugin *plugin = collator->typePlugin;
    const PRESReaderQueueSampleReading reading = sampleReading(collator);
    bool dropped = false;
    if (!PRESReaderQueue_deserializeSample(
            &reading, sample->hasSerializedData ? plugin->deserialize : plugin->deserializeKey, data,
            serializedLength, sample == &entry->firstSample, &sample->userSample, &dropped)) {
        // The writer's data does not fit this reader's type: the sample is never delivered, but it
        // is dropped as the plug-in's own drops are, so that a reliable writer's later samples are
        // not held back behind it (nor is it asked for again and logged once per repair).
        PRESCstReaderCollator_logIf(QAVLog_LEVEL_ERROR, DATA_METHOD, &PRES_LOG_UNDESERIALIZABLE_SAMPLE_xxxxd,
                                    entry->writerGuid.prefix.hostId, entry->writerGuid.prefix.appId,
                                    entry->writerGuid.prefix.instanceId, entry->writerGuid.objectId,
                                    static_cast<int>(entry->sn.low));
        dropped = true;
    }
    sample->dropped = dropped ? 1 : 0;
    QAVCdrStream_incrementCurrentPosition(data, serializedLength);
    return 1;
}

int PRESCstReaderCollator_getKeyHash(PRESCstReaderCollator *collator, MIGKeyHash *keyHash, uint8_t flags,
                                     int batch, int32_t serializedLength, const char *inlineQos,
                                     int32_t inlineQosLength, int bigEndian) {
    if ((flags & FLAG_INLINE_QOS) != 0 && inlineQos != NULL && inlineQosLength > 0) {
        PRESInlineQosValues values{};
        const PRESInlineQosReader reader = {true, NULL};
        if (PRESInlineQos_read(&values, reader, reinterpret_cast<const unsigned char *>(inlineQos),
                               inlineQosLength, bigEndian != 0) != PRES_INLINE_QOS_READ_OK) {
            logError(KEY_HASH_METHOD, &QAVLOG_ANY_FAILURE_s, "deserilize inline parameters: keyhash");
            return 0;
        }
        if (values.keyHashPresent) {
            *keyHash = values.keyHash;
            return 1;
        }
    }
    if ((flags & (FLAG_DATA | FLAG_KEY)) == 0) {
        return 1;
    }
    QAVCdrStream *data = collator->dataStream;
    if (serializedLength < 0 || serializedLength > QAVCdrStream_getRemainder(data)) {
        logError(KEY_HASH_METHOD, &QAVLOG_ANY_FAILURE_s, "serialized sample to keyhash");
        return 0;
    }
    QAVCdrStream sub = PRESReaderQueue_subStream(data, serializedLength);
    const int encapsulation = batch ? 0 : 1;
    if ((flags & FLAG_DATA) != 0) {
        const PRESTypePlugin *plugin = collator->typePlugin;
        if (plugin->serializedSampleToKeyHash == NULL ||
            !plugin->serializedSampleToKeyHash(collator->endpointData, &sub, keyHash, encapsulation,
                                               endpointQos(collator))) {
            logError(KEY_HASH_METHOD, &QAVLOG_ANY_FAILURE_s, "serialized sample to keyhash");
            return 0;
        }
        return 1;
    }
    if (!PRESCstReaderCollator_serializedKeyToKeyHash(collator, keyHash, &sub, encapsulation)) {
        logError(KEY_HASH_METHOD, &QAVLOG_ANY_FAILURE_s, "serialized key to keyhash");
        return 0;
    }
    return 1;
}

int PRESCstReaderCollator_getLastInstanceKeyHash(PRESCstReaderCollator *collator, MIGKeyHash *keyHash,
                                                 const COMMENDReceivedSample *received) {
    *keyHash = zeroKeyHash();
    const MIGGeneratorSample &message = received->sample;
    QAVCdrStream *data = collator->dataStream;
    PRESReaderQueue_pointStream(data, message.receivedPayload, message.flags);
    if (message.sampleInfo.pointer == NULL) {
        const int ok = PRESCstReaderCollator_getKeyHash(
            collator, keyHash, message.flags, 0, data->bufferLength, message.inlineQos.pointer,
            message.inlineQos.length <= 0x7fffffffu ? (int32_t)message.inlineQos.length : 0,
            (message.flags & FLAG_LITTLE_ENDIAN) == 0);
        if (!ok) {
            logError(LAST_KEY_HASH_METHOD, &QAVLOG_ANY_FAILURE_s, "get key hash");
            *keyHash = zeroKeyHash();
        }
        return ok;
    }
    // A batch: the key hash of its last sample that has one, so that a batch refused as a whole
    // is reported with an instance that exists.
    if (!readBatchEncapsulation(collator)) {
        logError(LAST_KEY_HASH_METHOD, &QAVLOG_ANY_FAILURE_s, "deserialize encapsulation header");
        return 0;
    }
    QAVCdrStream *infos = collator->batchInfoStream;
    PRESReaderQueue_pointStream(infos, message.sampleInfo, message.flags);
    MIGKeyHash last = zeroKeyHash();
    while (QAVCdrStream_getCurrentPositionOffset(infos) < infos->bufferLength) {
        BatchSampleInfo info;
        if (!readBatchSampleInfo(&info, infos)) {
            logError(LAST_KEY_HASH_METHOD, &QAVLOG_ANY_FAILURE_s, "deserialize batch sample info");
            return 0;
        }
        const int32_t length = (info.flags & (INFO_DATA | INFO_KEY)) != 0 ? info.serializedLength : 0;
        if (info.values.keyHashPresent) {
            last = info.values.keyHash;
        } else if (length > 0 && !batchSampleKeyHash(collator, &last, info)) {
            logError(LAST_KEY_HASH_METHOD, &QAVLOG_ANY_FAILURE_s, "get key hash");
            return 0;
        }
        if (length > QAVCdrStream_getRemainder(data) ||
            !QAVCdrStream_incrementCurrentPosition(data, length)) {
            logError(LAST_KEY_HASH_METHOD, &QAVLOG_ANY_FAILURE_s, "deserialize batch sample data");
            return 0;
        }
    }
    *keyHash = last;
    return 1;
}

int PRESCstReaderCollator_storeSampleToEntry(PRESCstReaderCollator *collator, int32_t *newSampleCount,
                                             REDAInlineList *entries,
                                             PRESCstReaderCollatorRemoteWriterQueue *writerQueue,
                                             COMMENDReceivedSample *received, int32_t ownershipStrength,
                                             int batch, int durableCheck, int build, int deserialize) {
    Store store{collator,     newSampleCount,
                entries,      writerQueue,
                received,     ownershipStrength,
                durableCheck, build,
                deserialize,  NULL,
                NULL,         false,
                MIGGuid{},    REDA_SEQUENCE_NUMBER_ZERO};
    *newSampleCount = 0;
    collator->refusalLogged = 0;
    const MIGGeneratorSample &message = received->sample;
    PRESReaderQueue_pointStream(collator->dataStream, message.receivedPayload, message.flags);
    if (batch && message.sampleInfo.pointer == NULL) {
        logError(STORE_METHOD, &QAVLOG_ANY_FAILURE_s, "store batch sample info");
        return failStore(&store);
    }
    if (batch) {
        PRESReaderQueue_pointStream(collator->batchInfoStream, message.sampleInfo, message.flags);
        return storeBatch(&store);
    }
    return storeData(&store);
}
