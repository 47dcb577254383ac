// Making a stored entry of the keyed reader queue visible: the entry that a remote writer's
// queue commits (or that anonymous data or a best-effort reader hands over at once) passes
// through ownership, destination order, the filters and the history depth, joins its instance,
// moves the instance's state and becomes readable. With it the state changes that leave an
// instance without writers or disposed, the coherent-set check and the durable-state look-ups.
//
// One call is one pass over its steps, as in the local add: each step either lets the entry go
// on or ends the pass with the outcome already decided. Until the entry is linked to its
// instance it belongs to the caller, who gives it back when the pass says it was not kept; the
// samples a step removes from it leave the counts at once, so the caller undoes only the counts
// of the samples the entry still holds.
//
// Any step that runs removeRemoteWriterInstance may remove the instance (a not-ALIVE instance
// left without samples and writers); the pass then finds it again by its key before going on.
//
// Requires (every function here): the reader's exclusive area, held by the caller.

#include <cstring>

#include "platform/reda/fast_buffer_pool.h"
#include "platform/reda/skiplist.h"
#include "pres/participant/content_filtered_topic.h"
#include "pres/reader/cst_reader_collator_log.h"
#include "pres/reader/cst_reader_collator_read.h"
#include "pres/reader/cst_reader_collator_records.h"
#include "pres/reader/virtual_writer_list.h"
#include "wire/cdr/type_plugin.h"

namespace {

const char *const POLLED_METHOD = "PRESCstReaderCollator_addCollatorEntryToPolled";
const char *const VIRTUAL_WRITER_METHOD = "PRESCstReaderCollator_getInstanceVirtualWriterEntry";

constexpr int32_t kOwnershipExclusive = 1;
constexpr int32_t kDestinationOrderScopeInstance = 0;
constexpr int32_t kDestinationOrderScopeTopic = 1;
constexpr int32_t kHistoryKeepLast = 0;
constexpr int32_t kServiceKindDurable = 1;
constexpr int32_t kAccessScopeInstance = 0;
constexpr int32_t kAccessScopeTopic = 1;
constexpr MIGGuid kNoOwner = {{0, 0, 0}, 0};

// What one pass carries from step to step.
struct Polled {
    PRESCstReaderCollator *collator;
    PRESCstReaderCollatorEntry *entry;
    PRESCstReaderCollatorRemoteWriterQueue *writerQueue;  // NULL: anonymous data
    const QAVClockTime *receptionTime;
    const QAVClockTime *arrivalTimestamp;
    PRESQuerySlotChanges *report;
    MIGKeyHash key;                               // of the entry's instance, to find it again
    PRESReaderQueueVirtualWriter *virtualWriter;  // the entry's original writer in the durable state
    PRESCstReaderCollatorInstanceVirtualWriter *instanceVirtualWriter;
    // The entry came through a writer that relays another (virtual) writer's samples; the
    // instance's record of the relaying writer's own virtual writer (instance scope).
    int relayed;
    PRESCstReaderCollatorInstanceVirtualWriter *ownInstanceVirtualWriter;
    PRESCstReaderCollatorInstanceEntry *instanceEntry;
    PRESCstReaderCollatorInstance *instance;
    int instanceCreated;                    // the index entry of the key was created by this pass
    int linked;                             // the entry joined its instance
    PRESInstanceState stateReached;         // 0: the instance's state did not change
    PRESCstReaderCollatorShowOutcome *out;  // the caller's, filled as the pass goes
    int result;
};

bool isDisposeWithoutData(const PRESCstReaderCollatorEntry *entry) {
    return !entry->hasData && (entry->status & PRES_CST_READER_COLLATOR_STATUS_DISPOSED) != 0;
}

bool hasUnregister(const PRESCstReaderCollatorEntry *entry) {
    return (entry->status & PRES_CST_READER_COLLATOR_STATUS_UNREGISTERED) != 0;
}

PRESCstReaderCollatorSample *firstSampleOf(const PRESCstReaderCollatorEntry *entry) {
    REDAInlineListNode *node = REDAInlineList_getFirst(&entry->samples);
    return node != nullptr ? REDAInlineListNode_getRecord<PRESCstReaderCollatorSample>(node) : nullptr;
}

// The source time of the entry's current sample, or NULL when it has none.
const QAVClockTime *sourceTimeOf(const PRESCstReaderCollatorEntry *entry) {
    const PRESCstReaderCollatorSample *sample = firstSampleOf(entry);
    return sample != nullptr && sample->hasSourceTime ? &sample->sourceTime : nullptr;
}

bool deadlineIsFinite(const PRESCstReaderCollator *collator) {
    return !QAVClockTime_isInfinite(&collator->property.qos.deadlinePeriod);
}

bool isExclusive(const PRESCstReaderCollator *collator) {
    return collator->property.qos.ownershipKind == kOwnershipExclusive;
}

bool hasOwner(const PRESCstReaderCollatorInstance *instance) {
    return MIGGuid_compare(&instance->ownerGuid, &kNoOwner) != 0;
}

bool isNewInstance(const PRESCstReaderCollatorInstance *instance) {
    return instance->instanceState == 0 && instance->viewState == 0;
}

int32_t serializedBytesOf(const PRESCstReaderCollatorSample *sample) {
    return sample->serializedLength > 0 ? sample->serializedLength : 0;
}

void countFiltered(int64_t *total, int64_t *sinceReset, int64_t amount) {
    *total += amount;
    *sinceReset += amount;
}

void countTimeFiltered(PRESCstReaderCollator *collator, const PRESCstReaderCollatorSample *sample) {
    PRESCstReaderCollatorStatistics *statistics = collator->statistics;
    if (statistics == nullptr) {
        return;
    }
    countFiltered(&statistics->timeFilteredSamples, &statistics->timeFilteredSamplesSinceReset, 1);
    countFiltered(&statistics->timeFilteredBytes, &statistics->timeFilteredBytesSinceReset,
                  serializedBytesOf(sample));
}

void countContentFiltered(PRESCstReaderCollator *collator, const PRESCstReaderCollatorSample *sample) {
    PRESCstReaderCollatorStatistics *statistics = collator->statistics;
    if (statistics == nullptr) {
        return;
    }
    countFiltered(&statistics->contentFilteredSamples, &statistics->contentFilteredSamplesSinceReset, 1);
    countFiltered(&statistics->contentFilteredBytes, &statistics->contentFilteredBytesSinceReset,
                  serializedBytesOf(sample));
}

// A sample of an entry that is not visible yet leaves it and the counts.
void discardSample(PRESCstReaderCollator *collator, PRESCstReaderCollatorSample *sample) {
    PRESCstReaderCollator_freeSample(collator, sample);
}

typedef bool (*SampleTest)(Polled *pass, PRESCstReaderCollatorSample *sample);

// Removes the entry's samples that fail the test; the samples it keeps.
int32_t keepSamplesPassing(Polled *pass, SampleTest test) {
    int32_t kept = 0;
    REDAInlineListNode *node = REDAInlineList_getFirst(&pass->entry->samples);
    while (node != nullptr) {
        REDAInlineListNode *next = REDAInlineListNode_getNext(node);
        PRESCstReaderCollatorSample *sample = REDAInlineListNode_getRecord<PRESCstReaderCollatorSample>(node);
        if (test(pass, sample)) {
            ++kept;
        } else {
            discardSample(pass->collator, sample);
        }
        node = next;
    }
    return kept;
}

}  // namespace

// ---- the pass: helpers that find the instance again after a writer left it ----

static void PRESCstReaderCollator_refindInstance(Polled *pass) {
    pass->instanceEntry = PRESCstReaderCollator_findInstanceEntry(pass->collator, &pass->key);
    pass->instance = pass->instanceEntry != nullptr ? pass->instanceEntry->instance : nullptr;
}

static void PRESCstReaderCollator_leaveInstance(Polled *pass) {
    if (pass->writerQueue == nullptr || pass->instance == nullptr) {
        return;
    }
    PRESReaderStateMask ignored = 0;
    if (PRESCstReaderCollator_removeRemoteWriterInstance(pass->instance, pass->collator, pass->writerQueue,
                                                         sourceTimeOf(pass->entry), pass->receptionTime,
                                                         pass->arrivalTimestamp, &ignored, pass->report)) {
        pass->out->dataAvailable = 1;
    }
    PRESCstReaderCollator_refindInstance(pass);
}

// Not kept; an unregister bit still takes the writer off the instance.
static int PRESCstReaderCollator_notKeptLeaving(Polled *pass) {
    pass->out->notKept = 1;
    if (hasUnregister(pass->entry)) {
        PRESCstReaderCollator_leaveInstance(pass);
    }
    return 0;
}

// Not kept; its dispose and unregister bits still act on the instance.
static int PRESCstReaderCollator_notKeptActing(Polled *pass) {
    pass->out->notKept = 1;
    if (pass->entry->status != 0 && pass->instance != nullptr) {
        PRESReaderStateMask ignored = 0;
        const int32_t before = pass->instance->instanceState;
        PRESCstReaderCollator_handleDisposeUnregisterActions(pass->collator, pass->instance, pass->entry,
                                                             pass->receptionTime, pass->arrivalTimestamp,
                                                             pass->writerQueue, &ignored, pass->report);
        PRESCstReaderCollator_refindInstance(pass);
        if (pass->instance == nullptr || pass->instance->instanceState != before) {
            pass->out->dataAvailable = 1;
        }
    }
    return 0;
}

static void PRESCstReaderCollator_rejectPolled(Polled *pass, int32_t reason, const MIGKeyHash *key) {
    pass->out->notKept = 1;
    pass->out->rejected = 1;
    pass->out->rejectReason = reason;
    pass->out->rejectedKey.keyHash = *key;
    pass->out->rejectedKey.isValid = 1;
}

// ---- the pass: steps ----

static void PRESCstReaderCollator_persistAcceptedTime(Polled *pass);
static void PRESCstReaderCollator_persistQueueAcceptedTime(Polled *pass);

// A writer's strength follows its samples; with a finite deadline the owners of its instances
// are chosen again.
static void PRESCstReaderCollator_trackStrength(Polled *pass) {
    PRESCstReaderCollatorRemoteWriterQueue *writerQueue = pass->writerQueue;
    if (!isExclusive(pass->collator) || writerQueue == nullptr ||
        writerQueue->ownershipStrength == pass->entry->ownershipStrength) {
        return;
    }
    const bool rose = pass->entry->ownershipStrength > writerQueue->ownershipStrength;
    writerQueue->ownershipStrength = pass->entry->ownershipStrength;
    if (deadlineIsFinite(pass->collator)) {
        PRESCstReaderCollator_updateOwner(pass->collator, writerQueue, rose ? 0 : 1);
    }
}

// An entry without data is kept only as a dispose; an unregister alone only takes its writer
// off the instance.
static int PRESCstReaderCollator_admitStatusOnly(Polled *pass) {
    const PRESCstReaderCollatorEntry *entry = pass->entry;
    if (entry->hasData) {
        return 1;
    }
    if (!entry->directedToThisReader || entry->status == 0) {
        pass->out->notKept = 1;
        return 0;
    }
    if (entry->status == PRES_CST_READER_COLLATOR_STATUS_UNREGISTERED) {
        pass->out->notKept = 1;
        PRESCstReaderCollator_refindInstance(pass);
        PRESCstReaderCollator_leaveInstance(pass);
        return 0;
    }
    return 1;
}

static int PRESCstReaderCollator_findPolledInstance(Polled *pass) {
    int found = 0;
    int existed = 0;
    const MIGGuid *anonymousWriter = pass->writerQueue == nullptr ? &pass->entry->writerGuid : nullptr;
    pass->instanceEntry = PRESCstReaderCollator_assertInstance(pass->arrivalTimestamp, &found, pass->collator,
                                                               &existed, pass->entry, anonymousWriter, 1);
    if (pass->instanceEntry == nullptr || pass->instanceEntry->instance == nullptr) {
        PRESCstReaderCollator_logIf(QAVLog_LEVEL_WARNING, POLLED_METHOD, &QAVLOG_ASSERT_FAILURE_s,
                                    "instance");
        PRESCstReaderCollator_rejectPolled(pass, PRES_CST_READER_COLLATOR_REJECTED_INSTANCES_LIMIT,
                                           &pass->entry->keyHash);
        return 0;
    }
    pass->instance = pass->instanceEntry->instance;
    pass->instanceCreated = !found;
    return 1;
}

// The writer joins the instance; a durable reader without direct communication takes only what
// the durable service delivers.
static int PRESCstReaderCollator_attachWriter(Polled *pass) {
    PRESCstReaderCollator *collator = pass->collator;
    if (pass->writerQueue == nullptr) {
        return 1;
    }
    if (!PRESCstReaderCollator_assertRemoteWriterInstance(collator, pass->instance, pass->writerQueue)) {
        PRESCstReaderCollator_logIf(QAVLog_LEVEL_WARNING, POLLED_METHOD, &QAVLOG_ASSERT_FAILURE_s,
                                    "remote writer instance");
        PRESCstReaderCollator_rejectPolled(
            pass, PRES_CST_READER_COLLATOR_REJECTED_REMOTE_WRITERS_PER_INSTANCE_LIMIT,
            &pass->instanceEntry->keyHash);
        return 0;
    }
    const int32_t *durability = collator->property.qos.durability;
    if ((durability[0] == 2 || durability[0] == 3) && durability[1] == 0 &&
        pass->writerQueue->creatorFlag != kServiceKindDurable) {
        pass->out->notKept = 1;
        return 0;
    }
    return 1;
}

// The instance's record of a virtual writer looked up in the instance entry (or made): see
// PRESCstReaderCollator_instanceVirtualWriterOf.
static bool PRESCstReaderCollator_lookUpInstanceVirtualWriter(
    Polled *pass, PRESReaderQueueVirtualWriter *virtualWriter,
    PRESCstReaderCollatorInstanceVirtualWriter **record) {
    int32_t reason = 0;
    *record = PRESCstReaderCollator_getInstanceVirtualWriterEntry(pass->collator, &reason,
                                                                  pass->instanceEntry, virtualWriter);
    if (*record == nullptr && reason == PRES_CST_READER_COLLATOR_VIRTUAL_WRITER_FAILED) {
        PRESCstReaderCollator_logIf(QAVLog_LEVEL_ERROR, POLLED_METHOD, &QAVLOG_ASSERT_FAILURE_s,
                                    "instance virtual writer entry");
        pass->out->notKept = 1;
        return false;
    }
    return true;
}

// The instance's record of a virtual writer (instance scope); false (logged, not kept) when it
// could not be made for want of resources. At the per-instance limit there is none. The record the
// durable check remembered, the usual case, is taken inline.
static inline bool PRESCstReaderCollator_instanceVirtualWriterOf(
    Polled *pass, PRESReaderQueueVirtualWriter *virtualWriter,
    PRESCstReaderCollatorInstanceVirtualWriter **record) {
    const PRESCstReaderCollatorEntry *entry = pass->entry;
    // The pass found its instance entry by the entry's key: when it is the one the durable check
    // found, only a removal since (its records gone with it, the place maybe reused) can make the
    // remembered record stale.
    if (entry->checkedInstanceVirtualWriter != nullptr && entry->checkedVirtualWriter == virtualWriter &&
        entry->checkedInstanceEntry == pass->instanceEntry &&
        entry->checkedRemovals == pass->collator->instanceEntryRemovals) {
        *record =
            static_cast<PRESCstReaderCollatorInstanceVirtualWriter *>(entry->checkedInstanceVirtualWriter);
        return true;
    }
    return PRESCstReaderCollator_lookUpInstanceVirtualWriter(pass, virtualWriter, record);
}

static void PRESCstReaderCollator_addExtraVirtualWriter(
    PRESCstReaderCollatorSample *sample, PRESReaderQueueVirtualWriter *virtualWriter,
    PRESCstReaderCollatorInstanceVirtualWriter *instanceRecord, const REDASequenceNumber &sn) {
    if (sample->extraVirtualWriterCount >= PRES_CST_READER_COLLATOR_EXTRA_VIRTUAL_WRITERS) {
        return;
    }
    sample->extraVirtualWriters[sample->extraVirtualWriterCount++] = {virtualWriter, instanceRecord, sn};
}

// A relayed sample received before from its original writer still counts as consumed in the
// relaying writer's own stream, so that a restarted reader does not take it from that stream
// again: the copy already shown carries the relaying writer along until it is consumed; when it
// was consumed already (or carries all the writers it can), the relaying writer's stream is
// consumed up to the sample now.
static void PRESCstReaderCollator_accountToOwnWriter(Polled *pass,
                                                     const PRESCstReaderCollatorSample *sample) {
    PRESCstReaderCollator *collator = pass->collator;
    PRESReaderQueueVirtualWriter *own = pass->writerQueue->virtualWriter;
    if (!pass->relayed || own == nullptr ||
        !PRESReaderQueueVirtualWriterList_isPersistent(collator->durableState)) {
        return;
    }
    PRESCstReaderCollatorSample *shown = PRESCstReaderCollator_findSampleByOriginalWriter(
        collator, &sample->originalWriterSn, &sample->originalWriterGuid);
    if (shown != nullptr && !shown->persisted &&
        shown->extraVirtualWriterCount < PRES_CST_READER_COLLATOR_EXTRA_VIRTUAL_WRITERS) {
        PRESCstReaderCollator_addExtraVirtualWriter(shown, own, pass->ownInstanceVirtualWriter, sample->sn);
        return;
    }
    if (REDASequenceNumber_compare(&sample->sn, &own->lastSn) > 0) {
        PRESReaderQueueVirtualWriter_setLastSn(own, &sample->sn);
    }
    PRESCstReaderCollatorInstanceVirtualWriter *ownInstance = pass->ownInstanceVirtualWriter;
    if (ownInstance != nullptr && REDASequenceNumber_compare(&sample->sn, &ownInstance->lastSn) > 0) {
        PRESReaderQueueShownNumbers_setLastSn(&ownInstance->lastSn, ownInstance->holes, &sample->sn);
    }
    PRESCstReaderCollator_persistConsumption(collator, own, pass->ownInstanceVirtualWriter, pass->instance,
                                             &sample->sn);
}

// The durable reader state: samples of the original writer up to what the reader already
// received are dropped, in order, up to the first one beyond it.
static int PRESCstReaderCollator_dropReceivedBefore(Polled *pass) {
    PRESCstReaderCollator *collator = pass->collator;
    PRESCstReaderCollatorEntry *entry = pass->entry;
    if (collator->durableState == nullptr || pass->writerQueue == nullptr) {
        return 1;
    }
    const bool instanceScope = collator->property.qos.presentation.access_scope == kAccessScopeInstance;
    PRESReaderQueueVirtualWriter *own = pass->writerQueue->virtualWriter;
    pass->relayed =
        !PRESCstReaderCollator_sameGuid(entry->originalWriterGuid, pass->writerQueue->virtualWriterGuid);
    PRESReaderQueueVirtualWriter *virtualWriter = own;
    if (virtualWriter == nullptr || pass->relayed) {
        collator->relayedDataMet = pass->relayed ? 1 : collator->relayedDataMet;
        virtualWriter = PRESReaderQueueVirtualWriterList_assertEntry(
            collator->durableState, &entry->originalWriterGuid, !instanceScope);
    }
    if (virtualWriter == nullptr) {
        PRESCstReaderCollator_logIf(QAVLog_LEVEL_ERROR, POLLED_METHOD, &QAVLOG_ANY_FAILURE_s,
                                    "find virtual writer entry");
        pass->out->notKept = 1;
        return 0;
    }
    if (instanceScope &&
        (!PRESCstReaderCollator_instanceVirtualWriterOf(pass, virtualWriter, &pass->instanceVirtualWriter) ||
         (pass->relayed && own != nullptr &&
          !PRESCstReaderCollator_instanceVirtualWriterOf(pass, own, &pass->ownInstanceVirtualWriter)))) {
        return 0;
    }
    pass->virtualWriter = virtualWriter;
    // The record (the virtual writer's at topic scope, the instance's at instance scope) knows each
    // number shown, not only the last; an instance without one has shown nothing of the writer.
    const PRESCstReaderCollatorInstanceVirtualWriter *instanceRecord = pass->instanceVirtualWriter;
    auto received = [&](const PRESCstReaderCollatorSample *s) {
        if (!instanceScope) {
            return PRESReaderQueueVirtualWriter_wasShown(virtualWriter, &s->originalWriterSn);
        }
        return instanceRecord != nullptr &&
               PRESReaderQueueShownNumbers_wasShown(&instanceRecord->lastSn, instanceRecord->holes,
                                                    &s->originalWriterSn);
    };
    PRESCstReaderCollatorSample *sample;
    while ((sample = firstSampleOf(entry)) != nullptr && received(sample)) {
        PRESCstReaderCollator_accountToOwnWriter(pass, sample);
        discardSample(collator, sample);
    }
    if (REDAInlineList_getSize(&entry->samples) > 0) {
        entry->virtualWriter = virtualWriter;
        entry->instanceVirtualWriter = pass->instanceVirtualWriter;
        return 1;
    }
    pass->out->notKept = 1;
    return 0;
}

// The durable state remembers each sample received from the entry's original writer (at topic
// scope in the writer's record, at instance scope in the instance's); the samples of a relayed
// entry carry the relaying writer's own stream along to their consumption.
static void PRESCstReaderCollator_rememberReceived(Polled *pass) {
    if (pass->virtualWriter == nullptr || firstSampleOf(pass->entry) == nullptr) {
        return;
    }
    const bool topicScope = pass->collator->property.qos.presentation.access_scope != kAccessScopeInstance;
    PRESCstReaderCollatorInstanceVirtualWriter *instanceRecord = pass->instanceVirtualWriter;
    for (REDAInlineListNode *node = REDAInlineList_getFirst(&pass->entry->samples); node != nullptr;
         node = REDAInlineListNode_getNext(node)) {
        PRESCstReaderCollatorSample *sample = REDAInlineListNode_getRecord<PRESCstReaderCollatorSample>(node);
        if (topicScope) {
            PRESReaderQueueVirtualWriter_markShown(pass->virtualWriter, &sample->originalWriterSn);
        } else if (instanceRecord != nullptr) {
            PRESReaderQueueShownNumbers_markShown(&instanceRecord->lastSn, instanceRecord->holes,
                                                  &sample->originalWriterSn);
        }
        if (pass->relayed && pass->writerQueue->virtualWriter != nullptr) {
            PRESCstReaderCollator_addExtraVirtualWriter(sample, pass->writerQueue->virtualWriter,
                                                        pass->ownInstanceVirtualWriter, sample->sn);
        }
    }
    if (!topicScope && instanceRecord == nullptr) {
        PRESReaderQueueVirtualWriter_setLastSn(pass->virtualWriter, &REDA_SEQUENCE_NUMBER_ZERO);
    }
}

static const QAVClockTime *PRESCstReaderCollator_lastAcceptedTime(const Polled *pass) {
    switch (pass->collator->property.qos.destinationOrder[1]) {
        case kDestinationOrderScopeTopic:
            return &pass->collator->lastSourceTime;
        case kDestinationOrderScopeInstance:
            return &pass->instanceEntry->lastSourceTime;
        default:
            return nullptr;
    }
}

static bool PRESCstReaderCollator_isNewerThanAccepted(Polled *pass, PRESCstReaderCollatorSample *sample) {
    const QAVClockTime *last = PRESCstReaderCollator_lastAcceptedTime(pass);
    return !sample->hasSourceTime || last == nullptr || QAVClockTime_compare(&sample->sourceTime, last) > 0;
}

// Samples not newer than what the reader already accepted are old news when it filters them.
static int PRESCstReaderCollator_filterOldSamples(Polled *pass) {
    if (!pass->collator->property.durableState.filterOldSamples || sourceTimeOf(pass->entry) == nullptr) {
        return 1;
    }
    if (keepSamplesPassing(pass, PRESCstReaderCollator_isNewerThanAccepted) > 0) {
        return 1;
    }
    return PRESCstReaderCollator_notKeptLeaving(pass);
}

// Exclusive ownership: only the owner's samples are kept; a stronger writer takes the instance.
static int PRESCstReaderCollator_checkOwnership(Polled *pass) {
    if (!isExclusive(pass->collator)) {
        return 1;
    }
    PRESCstReaderCollatorInstance *instance = pass->instance;
    PRESCstReaderCollatorRemoteWriterQueue *writerQueue = pass->writerQueue;
    if (writerQueue == nullptr) {
        if (!hasOwner(instance)) {
            return 1;
        }
        pass->out->notKept = 1;
        return 0;
    }
    if (PRESCstReaderCollator_sameGuid(instance->ownerGuid, writerQueue->writerGuid)) {
        if (!deadlineIsFinite(pass->collator)) {
            instance->ownerStrength = writerQueue->ownershipStrength;
        }
        return 1;
    }
    if (PRESCstReaderCollator_isStrongerWriter(instance, writerQueue)) {
        instance->ownerGuid = writerQueue->writerGuid;
        instance->ownerStrength = writerQueue->ownershipStrength;
        return 1;
    }
    return PRESCstReaderCollator_notKeptLeaving(pass);
}

// A dispose changes nothing on an instance already disposed, nor on one without writers unless
// the reader is set to show disposes of such instances; its time still counts as accepted. An
// instance never seen takes it: a reader that matched after the dispose (a late joiner served from
// a transient-local history, where the dispose replaced the data) learns the instance is disposed.
static int PRESCstReaderCollator_admitDispose(Polled *pass) {
    if (!isDisposeWithoutData(pass->entry)) {
        return 1;
    }
    const PRESCstReaderCollatorInstance *instance = pass->instance;
    const bool showsUnregistered = pass->collator->property.propagateDisposeOfUnregisteredInstances != 0;
    const bool applies =
        instance->instanceState == PRES_ALIVE_INSTANCE_STATE || isNewInstance(instance) ||
        (showsUnregistered && instance->instanceState == PRES_NOT_ALIVE_NO_WRITERS_INSTANCE_STATE);
    if (applies) {
        return 1;
    }
    const QAVClockTime *sourceTime = sourceTimeOf(pass->entry);
    if (sourceTime != nullptr) {
        pass->instanceEntry->lastSourceTime = *sourceTime;
        PRESCstReaderCollator_persistAcceptedTime(pass);
    }
    pass->out->notKept = 1;
    if (hasUnregister(pass->entry)) {
        PRESCstReaderCollator_leaveInstance(pass);
    }
    return 0;
}

static bool PRESCstReaderCollator_isInOrder(Polled *pass, PRESCstReaderCollatorSample *sample) {
    return !sample->hasSourceTime || PRESCstReaderCollator_isInOrderForScope(
                                         pass->collator, sample, pass->instance, pass->receptionTime);
}

static int PRESCstReaderCollator_checkDestinationOrder(Polled *pass) {
    if (!PRESCstReaderCollator_ordersBySourceTime(pass->collator) || sourceTimeOf(pass->entry) == nullptr) {
        return 1;
    }
    if (keepSamplesPassing(pass, PRESCstReaderCollator_isInOrder) > 0) {
        return 1;
    }
    return PRESCstReaderCollator_notKeptLeaving(pass);
}

// 1 passes, 2 fails; a filter cacheable per instance is evaluated once per filter generation.
static int32_t PRESCstReaderCollator_filterResultOf(Polled *pass, PRESCstReaderCollatorSample *sample,
                                                    bool first) {
    PRESCstReaderCollator *collator = pass->collator;
    const PRESContentFilterPolicy *filter = collator->contentFilter;
    PRESCstReaderCollatorInstanceEntry *instanceEntry = pass->instanceEntry;
    const bool cached = collator->contentFilterPerInstanceCacheable &&
                        instanceEntry->filterGeneration == collator->contentFilterGeneration &&
                        instanceEntry->filterResult != PRES_CST_READER_COLLATOR_FILTER_NOT_EVALUATED;
    if (cached) {
        return instanceEntry->filterResult;
    }
    const int32_t result =
        filter->evaluate(filter->owner, filter->filterData, filter->handle, sample->userSample)
            ? PRES_CST_READER_COLLATOR_FILTER_PASSED
            : PRES_CST_READER_COLLATOR_FILTER_FAILED;
    if (collator->contentFilterPerInstanceCacheable && first) {
        instanceEntry->filterResult = result;
        instanceEntry->filterGeneration = collator->contentFilterGeneration;
    }
    return result;
}

static bool PRESCstReaderCollator_passesContentFilter(Polled *pass, PRESCstReaderCollatorSample *sample) {
    if (sample->filterResult == PRES_CST_READER_COLLATOR_FILTER_NOT_EVALUATED) {
        sample->filterResult =
            PRESCstReaderCollator_filterResultOf(pass, sample, sample == firstSampleOf(pass->entry));
    }
    if (sample->filterResult != PRES_CST_READER_COLLATOR_FILTER_FAILED) {
        return true;
    }
    countContentFiltered(pass->collator, sample);
    return false;
}

static bool PRESCstReaderCollator_canFilterContent(const PRESCstReaderCollator *collator) {
    const PRESContentFilterPolicy *filter = collator->contentFilter;
    // A filter that cannot read serialized samples was not evaluated when the sample was stored,
    // whatever the type: it is evaluated here.
    return filter != nullptr && filter->evaluate != nullptr &&
           (collator->typePlugin == nullptr ||
            collator->typePlugin->tag != PRES_CST_READER_COLLATOR_SERIALIZED_FILTER_TAG ||
            filter->evaluateOnSerialized == nullptr);
}

// Data for another reader, or that the reader's content filter refuses, is not shown; its
// status bits still act.
static int PRESCstReaderCollator_filterContent(Polled *pass) {
    if (!pass->entry->hasData) {
        return 1;
    }
    if (!pass->entry->directedToThisReader) {
        return PRESCstReaderCollator_notKeptActing(pass);
    }
    if (!PRESCstReaderCollator_canFilterContent(pass->collator) ||
        keepSamplesPassing(pass, PRESCstReaderCollator_passesContentFilter) > 0) {
        return 1;
    }
    return PRESCstReaderCollator_notKeptActing(pass);
}

static bool PRESCstReaderCollator_isFirstOfEntry(Polled *pass, PRESCstReaderCollatorSample *sample) {
    if (sample == firstSampleOf(pass->entry)) {
        return true;
    }
    countTimeFiltered(pass->collator, sample);
    return false;
}

// Within minimum_separation of the instance's last sample the whole entry is filtered;
// otherwise only its first sample is shown.
static int PRESCstReaderCollator_filterTime(Polled *pass) {
    PRESCstReaderCollator *collator = pass->collator;
    const QAVClockTime *separation = &collator->property.qos.minimumSeparation;
    if (!pass->entry->hasData || PRESCstReaderCollator_isZeroTime(*separation)) {
        return 1;
    }
    const PRESCstReaderCollatorInstance *instance = pass->instance;
    if (QAVClockTime_compare(&instance->lastSampleTime, &QAVClockTime_ZERO) != 0) {
        QAVClockTime allowed;
        QAVClockTime_add(&allowed, &instance->lastSampleTime, separation);
        if (QAVClockTime_compare(pass->arrivalTimestamp, &allowed) < 0) {
            for (REDAInlineListNode *node = REDAInlineList_getFirst(&pass->entry->samples); node != nullptr;
                 node = REDAInlineListNode_getNext(node)) {
                countTimeFiltered(collator, REDAInlineListNode_getRecord<PRESCstReaderCollatorSample>(node));
            }
            return PRESCstReaderCollator_notKeptActing(pass);
        }
    }
    keepSamplesPassing(pass, PRESCstReaderCollator_isFirstOfEntry);
    return 1;
}

// Drops the oldest visible sample with data of the instance; false when it has none. One on
// loan is only marked taken and freed at finish.
static bool PRESCstReaderCollator_dropOldestOfInstance(Polled *pass) {
    PRESCstReaderCollatorInstance *instance = pass->instance;
    for (REDAInlineListNode *node = REDAInlineList_getFirst(&instance->entries); node != nullptr;
         node = REDAInlineListNode_getNext(node)) {
        PRESCstReaderCollatorEntry *entry = REDAInlineListNode_getRecord<PRESCstReaderCollatorEntry>(node);
        PRESCstReaderCollatorSample *sample = firstSampleOf(entry);
        if (!entry->counted || !entry->hasData || sample == nullptr) {
            continue;
        }
        PRESCstReaderCollator_withdrawSample(pass->collator, sample, pass->report);
        if (sample->loanCount == 0) {
            PRESCstReaderCollator_freeSample(pass->collator, sample);
        }
        if (REDAInlineList_getSize(&entry->samples) == 0) {
            PRESCstReaderCollator_withdrawEntry(pass->collator, entry, pass->report);
            if (entry->loanCount == 0) {
                PRESCstReaderCollator_freeWithdrawnEntry(pass->collator, entry);
            }
        }
        return true;
    }
    return false;
}

// Keep-last history: the instance's oldest samples make room, then the entry's own first ones.
static void PRESCstReaderCollator_keepHistoryDepth(Polled *pass) {
    const int32_t *history = pass->collator->property.qos.history;
    PRESCstReaderCollatorEntry *entry = pass->entry;
    if (!entry->hasData || !entry->counted || history[0] != kHistoryKeepLast || history[2] <= 0) {
        return;
    }
    const int32_t depth = history[2];
    while (pass->instance->historyCount + REDAInlineList_getSize(&entry->samples) > depth &&
           PRESCstReaderCollator_dropOldestOfInstance(pass)) {
    }
    while (pass->instance->historyCount + REDAInlineList_getSize(&entry->samples) > depth &&
           REDAInlineList_getSize(&entry->samples) > 0) {
        discardSample(pass->collator, firstSampleOf(entry));
    }
}

// A dispose of an instance without writers under the dispose-of-unregistered setting first
// brings the instance back, as the application saw it go.
static void PRESCstReaderCollator_reviveForDispose(Polled *pass) {
    PRESCstReaderCollatorInstance *instance = pass->instance;
    if (!isDisposeWithoutData(pass->entry) ||
        instance->instanceState != PRES_NOT_ALIVE_NO_WRITERS_INSTANCE_STATE ||
        !pass->collator->property.propagateDisposeOfUnregisteredInstances) {
        return;
    }
    PRESCstReaderCollator_removeNotAliveEntry(pass->collator, instance, pass->report);
    ++instance->noWritersGenerationCount;
    PRESCstReaderCollator_changeInstanceState(pass->collator, instance, PRES_ALIVE_INSTANCE_STATE,
                                              PRES_NEW_VIEW_STATE, pass->report,
                                              "addCollatorEntryToPolled NO_WRITERS->NEW,ALIVE");
}

static int PRESCstReaderCollator_tryAddToInstance(Polled *pass, int32_t *failReason) {
    return PRESCstReaderCollator_addEntryToInstance(pass->entry, pass->collator, pass->instance, failReason,
                                                    !isDisposeWithoutData(pass->entry)) != nullptr;
}

// The instance takes the entry within max_samples_per_instance, making room from its expired
// entries for a remote writer's.
static int PRESCstReaderCollator_linkPolledEntry(Polled *pass) {
    int32_t failReason = 0;
    bool added = PRESCstReaderCollator_tryAddToInstance(pass, &failReason);
    if (!added && failReason == PRES_CST_READER_COLLATOR_ENTRY_LIMIT && pass->writerQueue != nullptr &&
        PRESCstReaderCollator_removeExpiredInstanceEntries(pass->collator, pass->instance,
                                                           pass->arrivalTimestamp, 1, pass->report)) {
        added = PRESCstReaderCollator_tryAddToInstance(pass, &failReason);
    }
    if (!added) {
        const bool limit = failReason == PRES_CST_READER_COLLATOR_ENTRY_LIMIT;
        PRESCstReaderCollator_logIf(limit ? QAVLog_LEVEL_WARNING : QAVLog_LEVEL_ERROR, POLLED_METHOD,
                                    &QAVLOG_ADD_FAILURE_s, "keyed entry");
        if (limit) {
            PRESCstReaderCollator_rejectPolled(pass,
                                               PRES_CST_READER_COLLATOR_REJECTED_SAMPLES_PER_INSTANCE_LIMIT,
                                               &pass->instanceEntry->keyHash);
        }
        pass->out->notKept = 1;
        pass->out->failureKind =
            limit ? PRES_CST_READER_COLLATOR_FAILURE_REJECTED : PRES_CST_READER_COLLATOR_FAILURE_ERROR;
        pass->result = 0;
        return 0;
    }
    PRESCstReaderCollatorInstance *instance = pass->instance;
    const int32_t samples = REDAInlineList_getSize(&pass->entry->samples);
    pass->linked = 1;
    pass->entry->instance = instance;
    instance->entryCount += samples;
    if (pass->entry->counted && pass->entry->hasData) {
        instance->countedSampleCount += samples;
        instance->historyCount += samples;
    }
    return 1;
}

// An instance that was not ALIVE comes back NEW and ALIVE, its generation count of the state
// it left raised; the not-alive sample that announced that state is superseded.
static void PRESCstReaderCollator_reviveInstance(Polled *pass) {
    PRESCstReaderCollatorInstance *instance = pass->instance;
    if (instance->instanceState == PRES_ALIVE_INSTANCE_STATE) {
        return;
    }
    if (isNewInstance(instance)) {
        PRESCstReaderCollator_changeInstanceState(pass->collator, instance, PRES_ALIVE_INSTANCE_STATE,
                                                  PRES_NEW_VIEW_STATE, pass->report,
                                                  "addCollatorEntryToPolled !ALIVE->NEW,ALIVE");
        return;
    }
    PRESCstReaderCollator_removeNotAliveEntry(pass->collator, instance, pass->report);
    if (instance->instanceState == PRES_NOT_ALIVE_NO_WRITERS_INSTANCE_STATE) {
        ++instance->noWritersGenerationCount;
    } else if (instance->instanceState == PRES_NOT_ALIVE_DISPOSED_INSTANCE_STATE) {
        ++instance->disposedGenerationCount;
    }
    PRESCstReaderCollator_changeInstanceState(pass->collator, instance, PRES_ALIVE_INSTANCE_STATE,
                                              PRES_NEW_VIEW_STATE, pass->report,
                                              "addCollatorEntryToPolled !ALIVE->NEW,ALIVE");
    pass->stateReached = PRES_ALIVE_INSTANCE_STATE;
}

// A dispose becomes the instance's pending not-alive sample: it leaves the sample counts but keeps
// its room under max_samples (the not-alive count) until it is given back. Data restarts the
// time-based filter and the deadline and gets its lifespan.
static void PRESCstReaderCollator_stampPolledEntry(Polled *pass) {
    PRESCstReaderCollator *collator = pass->collator;
    PRESCstReaderCollatorInstance *instance = pass->instance;
    PRESCstReaderCollatorEntry *entry = pass->entry;
    entry->disposedGenerationCount = instance->disposedGenerationCount;
    entry->noWritersGenerationCount = instance->noWritersGenerationCount;
    entry->arrivalTimestamp = *pass->arrivalTimestamp;
    entry->receptionTime = *pass->receptionTime;
    if (!isDisposeWithoutData(entry)) {
        instance->lastSampleTime = *pass->arrivalTimestamp;
        instance->deadlineBase = *pass->arrivalTimestamp;
        const PRESCstReaderCollatorRemoteWriterQueue *writerQueue = pass->writerQueue;
        if (writerQueue != nullptr && !PRESCstReaderCollator_isInfiniteTime(writerQueue->lifespan)) {
            entry->lifespan = writerQueue->lifespan;
            QAVClockTime_add(&entry->expirationTime, pass->arrivalTimestamp, &entry->lifespan);
        }
        return;
    }
    PRESCstReaderCollator_changeInstanceState(collator, instance, PRES_NOT_ALIVE_DISPOSED_INSTANCE_STATE,
                                              instance->viewState, pass->report,
                                              "addCollatorEntryToPolled ->DISPOSED");
    pass->stateReached = PRES_NOT_ALIVE_DISPOSED_INSTANCE_STATE;
    instance->stateChangeTime = *pass->arrivalTimestamp;
    instance->pendingNotAliveEntry = entry;
    PRESCstReaderCollator_holdAsNotAlive(collator, entry);
    instance->lastSampleTime = QAVClockTime_ZERO;
}

// Under destination order by source time a persistent durable state keeps the instance's last
// accepted source time, so that a restarted reader still refuses what is older.
static void PRESCstReaderCollator_persistAcceptedTime(Polled *pass) {
    PRESCstReaderCollator *collator = pass->collator;
    if (!PRESCstReaderCollator_ordersBySourceTime(collator) || sourceTimeOf(pass->entry) == nullptr ||
        collator->durableState == nullptr ||
        !PRESReaderQueueVirtualWriterList_isPersistent(collator->durableState)) {
        return;
    }
    const PRESCstReaderCollatorInstanceEntry *instanceEntry = pass->instanceEntry;
    PRESReaderQueueVirtualWriterInstance stored{};
    std::memcpy(stored.keyHash, instanceEntry->keyHash.value, sizeof(stored.keyHash));
    stored.length = (int32_t)instanceEntry->keyHash.length;
    stored.lastSourceTime = instanceEntry->lastSourceTime;
    if (!PRESReaderQueueVirtualWriterList_persistInstanceEntry(collator->durableState, &stored, 0)) {
        PRESCstReaderCollator_logIf(QAVLog_LEVEL_ERROR, POLLED_METHOD, &QAVLOG_ANY_FAILURE_s,
                                    "persist instance state");
    }
}

// At topic scope the queue's last accepted source time goes with it too, under the all-zero key
// that creation restores it from: a restarted reader then refuses what is older from any writer
// and of any instance, not only of the instances it meets again.
static void PRESCstReaderCollator_persistQueueAcceptedTime(Polled *pass) {
    PRESCstReaderCollator *collator = pass->collator;
    if (!PRESCstReaderCollator_ordersBySourceTime(collator) || sourceTimeOf(pass->entry) == nullptr ||
        collator->property.qos.presentation.access_scope != kAccessScopeTopic ||
        collator->durableState == nullptr ||
        !PRESReaderQueueVirtualWriterList_isPersistent(collator->durableState)) {
        return;
    }
    PRESReaderQueueVirtualWriterInstance stored{};
    stored.length = 16;
    stored.lastSourceTime = collator->lastSourceTime;
    if (!PRESReaderQueueVirtualWriterList_persistInstanceEntry(collator->durableState, &stored, 0)) {
        PRESCstReaderCollator_logIf(QAVLog_LEVEL_ERROR, POLLED_METHOD, &QAVLOG_ANY_FAILURE_s,
                                    "persist instance state");
    }
}

// Every sample of the entry joins the query slots it passes. A type whose filters run on the
// serialized data decided the membership of a received sample when it was stored: that mask
// joins as it is.
static int PRESCstReaderCollator_joinPolledQuerySlots(Polled *pass) {
    PRESCstReaderCollator *collator = pass->collator;
    const bool filtersOnSerialized =
        collator->typePlugin != nullptr &&
        collator->typePlugin->tag == PRES_CST_READER_COLLATOR_SERIALIZED_FILTER_TAG;
    for (REDAInlineListNode *node = REDAInlineList_getFirst(&pass->entry->samples); node != nullptr;
         node = REDAInlineListNode_getNext(node)) {
        PRESCstReaderCollatorSample *sample = REDAInlineListNode_getRecord<PRESCstReaderCollatorSample>(node);
        if (!filtersOnSerialized || !sample->hasSerializedData) {
            if (!PRESCstReaderCollator_joinQuerySlots(collator, pass->instance, sample, pass->instanceCreated,
                                                      pass->report)) {
                return 0;
            }
            continue;
        }
        sample->queryMask &= collator->activeQuerySlots;
        for (int32_t slot = 0; slot < PRES_QUERY_SLOT_MAX; ++slot) {
            if ((sample->queryMask & (1u << slot)) == 0) {
                continue;
            }
            PRESCstReaderCollator_instanceGainsQuerySample(collator, pass->instance, slot,
                                                           PRES_NOT_READ_SAMPLE_STATE, pass->report);
            if (!PRESCstReaderCollator_addSampleToQueryFilterQueueFnc(collator, pass->instance, sample,
                                                                      slot)) {
                return 0;
            }
        }
    }
    return 1;
}

// After the entry is shown: the instance's expirations follow its new state, its status bits
// act and a writer that disposed and unregistered leaves.
static void PRESCstReaderCollator_finishPolled(Polled *pass) {
    PRESCstReaderCollator *collator = pass->collator;
    PRESCstReaderCollatorEntry *entry = pass->entry;
    if (pass->stateReached != 0) {
        PRESReaderStateMask ignored = 0;
        const bool disposed = pass->stateReached == PRES_NOT_ALIVE_DISPOSED_INSTANCE_STATE;
        const QAVClockTime *delay =
            disposed ? &collator->property.qos.autopurgeDisposedSamplesDelay : &QAVClockTime_INFINITE;
        PRESCstReaderCollator_pruneAndUpdate(
            collator, pass->arrivalTimestamp, 0, 1, pass->key.value,
            disposed ? PRES_CST_READER_COLLATOR_PRUNE_DISPOSED : PRES_CST_READER_COLLATOR_PRUNE_ALIVE, delay,
            0, &ignored, pass->report);
        PRESCstReaderCollator_refindInstance(pass);
    }
    if (entry->hasData && entry->status != 0 && pass->instance != nullptr) {
        PRESReaderStateMask ignored = 0;
        PRESCstReaderCollator_handleDisposeUnregisterActions(collator, pass->instance, entry,
                                                             pass->receptionTime, pass->arrivalTimestamp,
                                                             pass->writerQueue, &ignored, pass->report);
        PRESCstReaderCollator_refindInstance(pass);
    } else if (isDisposeWithoutData(entry) && hasUnregister(entry)) {
        PRESCstReaderCollator_leaveInstance(pass);
    }
}

// Runs the steps up to the entry's instance; 0 when the pass ended there.
static int PRESCstReaderCollator_admitPolledEntry(Polled *pass) {
    PRESCstReaderCollator_trackStrength(pass);
    return PRESCstReaderCollator_admitStatusOnly(pass) && PRESCstReaderCollator_findPolledInstance(pass) &&
           PRESCstReaderCollator_attachWriter(pass) && PRESCstReaderCollator_dropReceivedBefore(pass) &&
           PRESCstReaderCollator_filterOldSamples(pass) && PRESCstReaderCollator_checkOwnership(pass) &&
           PRESCstReaderCollator_admitDispose(pass) && PRESCstReaderCollator_checkDestinationOrder(pass) &&
           PRESCstReaderCollator_filterContent(pass) && PRESCstReaderCollator_filterTime(pass);
}

// Shows an admitted entry; 0 when it could not join its instance or a query slot.
static int PRESCstReaderCollator_showPolledEntry(Polled *pass) {
    PRESCstReaderCollator_keepHistoryDepth(pass);
    PRESCstReaderCollator_reviveForDispose(pass);
    if (!PRESCstReaderCollator_linkPolledEntry(pass)) {
        return 0;
    }
    PRESCstReaderCollator_reviveInstance(pass);
    PRESCstReaderCollator_stampPolledEntry(pass);
    PRESCstReaderCollator_showNewEntry(pass->collator, pass->instance, pass->entry);
    PRESCstReaderCollator_persistAcceptedTime(pass);
    PRESCstReaderCollator_persistQueueAcceptedTime(pass);
    pass->out->dataAvailable = 1;
    if (!PRESCstReaderCollator_joinPolledQuerySlots(pass)) {
        PRESCstReaderCollator_logIf(QAVLog_LEVEL_ERROR, POLLED_METHOD, &QAVLOG_ADD_FAILURE_s, "query member");
        pass->out->failureKind = PRES_CST_READER_COLLATOR_FAILURE_ERROR;
        pass->result = 0;
        return 0;
    }
    PRESCstReaderCollator_rememberReceived(pass);
    return 1;
}

// An anonymous entry that showed nothing leaves no instance behind, nor its key: the pass made
// the key, so the durable state has nothing of it to keep, and a peer that keeps sending about
// instances the reader never shows (a gone participant's last unregister) would grow the index.
static void PRESCstReaderCollator_endPolled(Polled *pass) {
    if (pass->writerQueue != nullptr || pass->out->dataAvailable || !pass->instanceCreated || pass->linked) {
        return;
    }
    PRESCstReaderCollator_refindInstance(pass);
    if (pass->instanceEntry == nullptr) {
        return;
    }
    if (!PRESCstReaderCollator_removeInstance(pass->instanceEntry, pass->collator, 0)) {
        PRESCstReaderCollator_logIf(QAVLog_LEVEL_ERROR, POLLED_METHOD, &QAVLOG_REMOVE_FAILURE_s, "instance");
        pass->out->failureKind = PRES_CST_READER_COLLATOR_FAILURE_ERROR;
        pass->result = 0;
    }
}

int PRESCstReaderCollator_showStoredEntry(PRESCstReaderCollatorShowOutcome *outcome,
                                          PRESCstReaderCollator *collator, PRESCstReaderCollatorEntry *entry,
                                          const QAVClockTime *receptionTime,
                                          const QAVClockTime *arrivalTimestamp,
                                          PRESCstReaderCollatorRemoteWriterQueue *writerQueue,
                                          PRESQuerySlotChanges *report) {
    *outcome = PRESCstReaderCollatorShowOutcome{};
    outcome->rejectedKey = PRES_INSTANCE_HANDLE_NIL;
    Polled pass = {};
    pass.collator = collator;
    pass.entry = entry;
    pass.writerQueue = writerQueue;
    pass.receptionTime = receptionTime;
    pass.arrivalTimestamp = arrivalTimestamp;
    pass.report = report;
    pass.key = entry->keyHash;
    pass.out = outcome;
    pass.result = 1;

    if (PRESCstReaderCollator_admitPolledEntry(&pass) && PRESCstReaderCollator_showPolledEntry(&pass)) {
        PRESCstReaderCollator_finishPolled(&pass);
    }
    PRESCstReaderCollator_endPolled(&pass);
    return pass.result;
}

int PRESCstReaderCollator_addCollatorEntryToPolled(
    int *notKept, int *dataAvailable, PRESCstReaderCollator *collator, int32_t *failureKind, int *dropped,
    int *rejected, int32_t *rejectReason, PRESInstanceHandle *rejectedKey, PRESCstReaderCollatorEntry *entry,
    const QAVClockTime *receptionTime, const QAVClockTime *arrivalTimestamp,
    PRESCstReaderCollatorRemoteWriterQueue *writerQueue, PRESReaderStateMask *stateMask,
    PRESQuerySlotChanges *report) {
    PRESCstReaderCollatorShowOutcome outcome;
    const int result = PRESCstReaderCollator_showStoredEntry(&outcome, collator, entry, receptionTime,
                                                             arrivalTimestamp, writerQueue, report);
    *notKept = outcome.notKept;
    *dataAvailable = outcome.dataAvailable;
    *failureKind = outcome.failureKind;
    *dropped = outcome.dropped;
    *rejected = outcome.rejected;
    *rejectReason = outcome.rejectReason;
    *rejectedKey = outcome.rejectedKey;
    if (stateMask != nullptr) {
        *stateMask = collator->counters.mask;
    }
    return result;
}

// ---- a writer leaving an instance ----

static PRESCstReaderCollatorRemoteWriterInstance *PRESCstReaderCollator_unlinkWriter(
    PRESCstReaderCollator *collator, PRESCstReaderCollatorInstance *instance,
    const PRESCstReaderCollatorRemoteWriterQueue *writerQueue) {
    (void)collator;
    for (REDAInlineListNode *node = REDAInlineList_getFirst(&instance->writers); node != nullptr;
         node = REDAInlineListNode_getNext(node)) {
        auto *writer = REDAInlineListNode_getRecord<PRESCstReaderCollatorRemoteWriterInstance>(node);
        if (writer->writerQueue == writerQueue) {
            REDAInlineList_removeNode(&instance->writers, node);
            return writer;
        }
    }
    return nullptr;
}

// The last alive writer gone: the instance has no writers, which a not-alive sample tells, and
// its entries expire with the no-writers autopurge delay. The instance may be gone afterwards.
void PRESCstReaderCollator_loseLastAliveWriter(PRESCstReaderCollator *collator,
                                               PRESCstReaderCollatorInstance *instance,
                                               const PRESCstReaderCollatorRemoteWriterQueue *writerQueue,
                                               const QAVClockTime *sourceTime,
                                               const QAVClockTime *receptionTime,
                                               const QAVClockTime *arrivalTimestamp,
                                               PRESQuerySlotChanges *report, const char *transition) {
    PRESCstReaderCollator_changeInstanceState(collator, instance, PRES_NOT_ALIVE_NO_WRITERS_INSTANCE_STATE,
                                              instance->viewState, report, transition);
    instance->stateChangeTime = *arrivalTimestamp;
    instance->lastSampleTime = QAVClockTime_ZERO;
    PRESCstReaderCollator_addNotAliveSample(instance, collator, sourceTime, receptionTime, arrivalTimestamp,
                                            &writerQueue->writerGuid, &writerQueue->virtualWriterGuid,
                                            nullptr, nullptr, report);
    const MIGKeyHash key = instance->instanceEntry->keyHash;
    PRESReaderStateMask ignored = 0;
    PRESCstReaderCollator_pruneAndUpdate(
        collator, arrivalTimestamp, 0, 1, key.value, PRES_CST_READER_COLLATOR_PRUNE_NO_WRITERS,
        &collator->property.qos.autopurgeNoWriterSamplesDelay, 0, &ignored, report);
}

void PRESCstReaderCollator_releaseOwnership(PRESCstReaderCollator *collator,
                                            PRESCstReaderCollatorInstance *instance,
                                            const PRESCstReaderCollatorRemoteWriterQueue *writerQueue) {
    if (!isExclusive(collator) || MIGGuid_compare(&instance->ownerGuid, &writerQueue->writerGuid) != 0) {
        return;
    }
    if (deadlineIsFinite(collator)) {
        PRESCstReaderCollator_selectOwner(instance, 1);
    } else {
        instance->ownerGuid = kNoOwner;
        instance->ownerStrength = PRES_CST_READER_COLLATOR_NO_OWNER_STRENGTH;
    }
}

int PRESCstReaderCollator_detachRemoteWriterInstance(
    PRESCstReaderCollatorInstance *instance, PRESCstReaderCollator *collator,
    PRESCstReaderCollatorRemoteWriterQueue *writerQueue, const QAVClockTime *sourceTime,
    const QAVClockTime *receptionTime, const QAVClockTime *arrivalTimestamp, PRESQuerySlotChanges *report,
    int stateChange, const char *transition) {
    PRESCstReaderCollatorRemoteWriterInstance *writer =
        PRESCstReaderCollator_unlinkWriter(collator, instance, writerQueue);
    if (writer == nullptr) {
        return 0;
    }
    REDAFastBufferPool_returnBuffer(collator->remoteWriterPerInstancePool, writer);
    const MIGKeyHash key = instance->instanceEntry->keyHash;
    int changed = 0;
    if (writerQueue->active && instance->aliveWriterCount > 0 && --instance->aliveWriterCount == 0 &&
        stateChange && instance->instanceState == PRES_ALIVE_INSTANCE_STATE) {
        PRESCstReaderCollator_loseLastAliveWriter(collator, instance, writerQueue, sourceTime, receptionTime,
                                                  arrivalTimestamp, report, transition);
        changed = 1;
    }
    // The prune may have removed the instance.
    PRESCstReaderCollatorInstanceEntry *instanceEntry =
        PRESCstReaderCollator_findInstanceEntry(collator, &key);
    instance = instanceEntry != nullptr ? instanceEntry->instance : nullptr;
    if (instance != nullptr) {
        PRESCstReaderCollator_releaseOwnership(collator, instance, writerQueue);
        PRESCstReaderCollator_removeInstanceIfEmpty(collator, instance);
    }
    return changed;
}

int PRESCstReaderCollator_removeRemoteWriterInstance(
    PRESCstReaderCollatorInstance *instance, PRESCstReaderCollator *collator,
    PRESCstReaderCollatorRemoteWriterQueue *writerQueue, const QAVClockTime *sourceTime,
    const QAVClockTime *receptionTime, const QAVClockTime *arrivalTimestamp, PRESReaderStateMask *stateMask,
    PRESQuerySlotChanges *report) {
    const int changed = PRESCstReaderCollator_detachRemoteWriterInstance(
        instance, collator, writerQueue, sourceTime, receptionTime, arrivalTimestamp, report, 1,
        "removeRemoteWriterInstance ALIVE->NO_WRITERS");
    if (stateMask != nullptr) {
        *stateMask = collator->counters.mask;
    }
    return changed;
}

// ---- dispose and unregister ----

void PRESCstReaderCollator_handleDisposeUnregisterActions(
    PRESCstReaderCollator *collator, PRESCstReaderCollatorInstance *instance,
    PRESCstReaderCollatorEntry *entry, const QAVClockTime *receptionTime,
    const QAVClockTime *arrivalTimestamp, PRESCstReaderCollatorRemoteWriterQueue *writerQueue,
    PRESReaderStateMask *stateMask, PRESQuerySlotChanges *report) {
    const bool dispose = (entry->status & PRES_CST_READER_COLLATOR_STATUS_DISPOSED) != 0;
    const bool unregister = hasUnregister(entry);
    const bool revives = instance->instanceState == PRES_NOT_ALIVE_NO_WRITERS_INSTANCE_STATE &&
                         collator->property.propagateDisposeOfUnregisteredInstances;
    const bool applies = dispose && (instance->instanceState == PRES_ALIVE_INSTANCE_STATE || revives);
    if (!applies) {
        if (writerQueue != nullptr && unregister) {
            PRESCstReaderCollator_removeRemoteWriterInstance(instance, collator, writerQueue,
                                                             sourceTimeOf(entry), receptionTime,
                                                             arrivalTimestamp, stateMask, report);
        }
        if (stateMask != nullptr) {
            *stateMask = collator->counters.mask;
        }
        return;
    }
    if (revives) {
        PRESCstReaderCollator_removeNotAliveEntry(collator, instance, report);
        ++instance->noWritersGenerationCount;
        PRESCstReaderCollator_changeInstanceState(collator, instance, instance->instanceState,
                                                  PRES_NEW_VIEW_STATE, report,
                                                  "handleDisposeUnregisterActions NO_WRITERS->NEW");
    }
    PRESCstReaderCollator_changeInstanceState(collator, instance, PRES_NOT_ALIVE_DISPOSED_INSTANCE_STATE,
                                              instance->viewState, report,
                                              "handleDisposeUnregisterActions ->DISPOSED");
    instance->stateChangeTime = *arrivalTimestamp;
    instance->lastSampleTime = QAVClockTime_ZERO;
    const MIGGuid *writerGuid =
        entry->writerInfoValid || writerQueue != nullptr ? &entry->writerGuid : nullptr;
    PRESCstReaderCollator_addNotAliveSample(instance, collator, sourceTimeOf(entry), receptionTime,
                                            arrivalTimestamp, writerGuid, &entry->virtualWriterGuid,
                                            &entry->sn, &entry->originalWriterSn, report);
    const MIGKeyHash key = instance->instanceEntry->keyHash;
    if (writerQueue != nullptr && unregister) {
        PRESCstReaderCollator_removeRemoteWriterInstance(instance, collator, writerQueue, sourceTimeOf(entry),
                                                         receptionTime, arrivalTimestamp, stateMask, report);
    }
    PRESReaderStateMask ignored = 0;
    PRESCstReaderCollator_pruneAndUpdate(
        collator, arrivalTimestamp, 0, 1, key.value, PRES_CST_READER_COLLATOR_PRUNE_DISPOSED,
        &collator->property.qos.autopurgeDisposedSamplesDelay, 0, &ignored, report);
    if (stateMask != nullptr) {
        *stateMask = collator->counters.mask;
    }
}

// ---- durable state ----

PRESCstReaderCollatorSample *PRESCstReaderCollator_findSampleByOriginalWriter(PRESCstReaderCollator *collator,
                                                                              const REDASequenceNumber *sn,
                                                                              const MIGGuid *writerGuid) {
    for (PRESCstReaderCollatorEntry *entry = collator->visibleHead; entry != nullptr;
         entry = entry->visibleNext) {
        if (MIGGuid_compare(&entry->originalWriterGuid, writerGuid) != 0) {
            continue;
        }
        for (REDAInlineListNode *node = REDAInlineList_getFirst(&entry->samples); node != nullptr;
             node = REDAInlineListNode_getNext(node)) {
            auto *sample = REDAInlineListNode_getRecord<PRESCstReaderCollatorSample>(node);
            if (REDASequenceNumber_compare(&sample->originalWriterSn, sn) == 0) {
                return sample;
            }
        }
    }
    return nullptr;
}

PRESCstReaderCollatorInstanceVirtualWriter *PRESCstReaderCollator_getInstanceVirtualWriterEntry(
    PRESCstReaderCollator *collator, int32_t *reason, PRESCstReaderCollatorInstanceEntry *instanceEntry,
    PRESReaderQueueVirtualWriter *virtualWriter) {
    PRESCstReaderCollatorInstanceVirtualWriter probe = {};
    probe.virtualWriter = virtualWriter;
    REDASkiplistNode *node = REDASkiplist_findNodeEA(&instanceEntry->virtualWriters, &probe);
    if (node != nullptr) {
        return static_cast<PRESCstReaderCollatorInstanceVirtualWriter *>(node->userData);
    }
    const int32_t limit = collator->property.virtualWritersPerInstance.max;
    if (limit >= 0 && instanceEntry->virtualWriters.nodeCount >= limit) {
        PRESCstReaderCollator_logIf(QAVLog_LEVEL_WARNING, VIRTUAL_WRITER_METHOD, &PRES_LOG_EXCEEDED_MAX_s,
                                    "virtual writers per instance");
        *reason = PRES_CST_READER_COLLATOR_VIRTUAL_WRITER_LIMIT;
        return nullptr;
    }
    auto *record = static_cast<PRESCstReaderCollatorInstanceVirtualWriter *>(
        REDAFastBufferPool_getBuffer(collator->virtualWriterPerInstancePool));
    if (record == nullptr) {
        PRESCstReaderCollator_logIf(QAVLog_LEVEL_ERROR, VIRTUAL_WRITER_METHOD, &QAVLOG_GET_FAILURE_s,
                                    "instance virtual writer entry");
        *reason = PRES_CST_READER_COLLATOR_VIRTUAL_WRITER_FAILED;
        return nullptr;
    }
    std::memset(record, 0, sizeof(*record));
    record->virtualWriter = virtualWriter;
    int existed = 0;
    if (REDASkiplist_assertNodeEA(&instanceEntry->virtualWriters, &existed, record, 0, 0) == nullptr) {
        REDAFastBufferPool_returnBuffer(collator->virtualWriterPerInstancePool, record);
        PRESCstReaderCollator_logIf(QAVLog_LEVEL_ERROR, VIRTUAL_WRITER_METHOD, &QAVLOG_ASSERT_FAILURE_s,
                                    "node");
        *reason = PRES_CST_READER_COLLATOR_VIRTUAL_WRITER_FAILED;
        return nullptr;
    }
    if (collator->durableState == nullptr ||
        !PRESReaderQueueVirtualWriterList_isPersistent(collator->durableState)) {
        return record;
    }
    // The stored pair of this virtual writer and instance, written through a copy so that the
    // virtual writer's own record keeps its topic-wide numbers.
    PRESReaderQueueVirtualWriter stored = *virtualWriter;
    stored.instanceKey = instanceEntry->keyHash;
    stored.lastSn = REDASequenceNumber{0, 0};
    stored.lastPersistedSn = REDASequenceNumber{0, 0};
    int found = 0;
    if (!PRESReaderQueueVirtualWriterList_restoreVirtualWriterEntry(collator->durableState, &stored,
                                                                    &found)) {
        PRESCstReaderCollator_logIf(QAVLog_LEVEL_ERROR, VIRTUAL_WRITER_METHOD, &QAVLOG_ANY_s,
                                    "restore virtual writer state");
    } else if (found) {
        PRESReaderQueueShownNumbers_setLastSn(&record->lastSn, record->holes, &stored.lastSn);
        record->lastPersistedSn = stored.lastSn;
    } else if (!PRESReaderQueueVirtualWriterList_persistVirtualWriterEntry(collator->durableState, &stored,
                                                                           0)) {
        PRESCstReaderCollator_logIf(QAVLog_LEVEL_ERROR, VIRTUAL_WRITER_METHOD, &QAVLOG_ANY_s,
                                    "error persisting virtual wirter state");
    }
    return record;
}

// ---- coherent sets ----

namespace {

// Whether two entries were stored from the same coherent set of their writer.
bool isSameSet(const PRESCstReaderCollatorEntry *left, const PRESCstReaderCollatorEntry *right) {
    return REDASequenceNumber_compare(&left->coherentSetSn, &right->coherentSetSn) == 0;
}

bool hasSameKey(const PRESCstReaderCollatorEntry *left, const PRESCstReaderCollatorEntry *right) {
    return std::memcmp(left->keyHash.value, right->keyHash.value, sizeof(left->keyHash.value)) == 0;
}

PRESCstReaderCollatorEntry *entryOfNode(const REDASkiplistNode *node) {
    return node != nullptr ? static_cast<PRESCstReaderCollatorEntry *>(node->userData) : nullptr;
}

// A sample the content filter lets through; the answer is kept on the sample for its commit.
bool passesFilterForSet(PRESCstReaderCollator *collator, PRESCstReaderCollatorSample *sample) {
    const PRESContentFilterPolicy *filter = collator->contentFilter;
    if (filter == nullptr || filter->evaluate == nullptr ||
        (collator->typePlugin != nullptr &&
         collator->typePlugin->tag == PRES_CST_READER_COLLATOR_SERIALIZED_FILTER_TAG &&
         filter->evaluateOnSerialized != nullptr)) {
        return true;
    }
    if (sample->filterResult == PRES_CST_READER_COLLATOR_FILTER_NOT_EVALUATED) {
        sample->filterResult =
            filter->evaluate(filter->owner, filter->filterData, filter->handle, sample->userSample)
                ? PRES_CST_READER_COLLATOR_FILTER_PASSED
                : PRES_CST_READER_COLLATOR_FILTER_FAILED;
    }
    return sample->filterResult != PRES_CST_READER_COLLATOR_FILTER_FAILED;
}

// The samples one entry of the set would add to its instance (NULL: an instance not known yet,
// which is not ALIVE, has no owner, no last sample and nothing counted).
int32_t samplesAddedBy(PRESCstReaderCollator *collator, PRESCstReaderCollatorRemoteWriterQueue *writerQueue,
                       const PRESCstReaderCollatorInstance *instance, PRESCstReaderCollatorEntry *entry,
                       const QAVClockTime *arrivalTimestamp) {
    if (isExclusive(collator) && instance != nullptr &&
        MIGGuid_compare(&instance->ownerGuid, &writerQueue->writerGuid) != 0 &&
        !PRESCstReaderCollator_isStrongerWriter(instance, writerQueue)) {
        return 0;
    }
    if (!entry->hasData) {
        return 0;  // a dispose adds its not-alive sample only, which does not count
    }
    if (!entry->directedToThisReader) {
        return 0;
    }
    const QAVClockTime *separation = &collator->property.qos.minimumSeparation;
    const bool separates = QAVClockTime_compare(separation, &QAVClockTime_ZERO) != 0;
    if (separates && instance != nullptr &&
        QAVClockTime_compare(&instance->lastSampleTime, &QAVClockTime_ZERO) != 0) {
        QAVClockTime allowed;
        QAVClockTime_add(&allowed, &instance->lastSampleTime, separation);
        if (QAVClockTime_compare(arrivalTimestamp, &allowed) < 0) {
            return 0;
        }
    }
    int32_t count = 0;
    for (REDAInlineListNode *node = REDAInlineList_getFirst(&entry->samples); node != nullptr;
         node = REDAInlineListNode_getNext(node)) {
        if (passesFilterForSet(collator, REDAInlineListNode_getRecord<PRESCstReaderCollatorSample>(node))) {
            ++count;
            if (separates) {
                break;  // the time-based filter keeps only an entry's first sample
            }
        }
    }
    return count;
}

}  // namespace

// Whether the set's samples of the instance of `first` fit max_samples_per_instance.
static int PRESCstReaderCollator_instanceTakesSet(PRESCstReaderCollator *collator, int32_t *reason,
                                                  PRESCstReaderCollatorRemoteWriterQueue *writerQueue,
                                                  REDASkiplistNode *setNode,
                                                  PRESCstReaderCollatorEntry *first,
                                                  const QAVClockTime *arrivalTimestamp,
                                                  PRESQuerySlotChanges *report) {
    PRESCstReaderCollatorInstanceEntry *instanceEntry =
        PRESCstReaderCollator_findInstanceEntry(collator, &first->keyHash);
    PRESCstReaderCollatorInstance *instance = instanceEntry != nullptr ? instanceEntry->instance : nullptr;
    int32_t count = 0;
    for (REDASkiplistNode *node = setNode; node != nullptr; node = REDASkiplistNode_getNext(node)) {
        PRESCstReaderCollatorEntry *entry = entryOfNode(node);
        if (entry == nullptr || !isSameSet(entry, first)) {
            break;
        }
        if (hasSameKey(entry, first)) {
            count += samplesAddedBy(collator, writerQueue, instance, entry, arrivalTimestamp);
        }
    }
    const int32_t limit = collator->property.maxSamplesPerInstance;
    if (limit < 0) {
        return 1;
    }
    if (count > limit) {
        *reason = PRES_CST_READER_COLLATOR_SET_NEVER;
        return 0;
    }
    const int32_t held = instance != nullptr ? instance->countedSampleCount : 0;
    if (count + held <= limit) {
        return 1;
    }
    if (instance != nullptr && PRESCstReaderCollator_removeExpiredInstanceEntries(
                                   collator, instance, arrivalTimestamp, count + held - limit, report)) {
        return 1;
    }
    *reason = PRES_CST_READER_COLLATOR_SET_NOT_YET;
    return 0;
}

// The set's instances are counted in place, each from its first entry in the set, so the check
// neither creates instances nor keeps counts on them.
int PRESCstReaderCollator_isSetCommittable(PRESCstReaderCollator *collator, int32_t *reason,
                                           PRESCstReaderCollatorRemoteWriterQueue *writerQueue,
                                           PRESCstReaderCollatorEntry *firstEntry,
                                           REDASkiplistNode *firstNode, const QAVClockTime *arrivalTimestamp,
                                           PRESQuerySlotChanges *report) {
    *reason = 0;
    if (collator->property.qos.history[0] != kHistoryKeepLast || firstEntry == nullptr) {
        return 1;
    }
    for (REDASkiplistNode *node = firstNode; node != nullptr; node = REDASkiplistNode_getNext(node)) {
        PRESCstReaderCollatorEntry *entry = entryOfNode(node);
        if (entry == nullptr || !isSameSet(entry, firstEntry)) {
            break;
        }
        bool counted = false;
        for (REDASkiplistNode *earlier = firstNode; earlier != node;
             earlier = REDASkiplistNode_getNext(earlier)) {
            counted = counted || hasSameKey(entryOfNode(earlier), entry);
        }
        if (!counted && !PRESCstReaderCollator_instanceTakesSet(collator, reason, writerQueue, node, entry,
                                                                arrivalTimestamp, report)) {
            return 0;
        }
    }
    return 1;
}
