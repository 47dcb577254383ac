#pragma once
// The per-session side of the in-memory writer history.
//
// A writer feeds one or more sessions; every sample a session carries is a WriterHistorySample
// made, numbered, listed and released here. The history's entries point at these samples and
// the samples point back at the entries; the manager takes no decision about room, reclaiming
// or removal, which stay with the history.
//
// Each session keeps its samples in a skiplist ordered by sequence number: appending takes no
// search, and finding, starting a walk at a number and removing take logarithmic time. Every
// record a sample needs comes from a pool made at creation, so making a sample allocates from
// the heap only for a cookie when there is no cookie pool.
//
// The samples of one write in several sessions share one serialized-data array, its buffers and
// the cookie; the first sample takes a counter (kept in the array's own buffer) that every sharer
// raises, and the last release gives them back. With a single session nothing is shared: the
// array sits in the sample's own record.
//
// Lifecycle of a sample: getNewSample (detached) -> addSessionSample (listed) ->
// removeSessionSample (detached) -> returnSample. A sample may be released without ever being
// listed (a failed add, an empty batch).
//
// A sample comes with its inline QoS buffer (inlineQos set, inlineQosLength 0), in the sample
// record's own pool buffer.
//
// No lock: the history's caller serializes every call on one history.

#include <cstdint>

#include "platform/osapi/clock.h"
#include "platform/reda/sequence_number.h"
#include "platform/reda/skiplist.h"
#include "writer_history/plugin/plugin.h"

struct REDAFastBufferPool;

struct WriterHistorySessionManagerBatchSettings {
    int32_t initial;
    int32_t maximal;  // -1 unlimited
    int32_t reserved;
};

// Built by the history from its property and callbacks.
struct WriterHistorySessionManagerProperty {
    int32_t sessionCount;
    int32_t sampleSize;
    int32_t sampleAlignment;
    int32_t dataBufferSize;  // one encapsulation's serialized data
    int32_t dataBufferAlignment;
    int32_t serializedDataArraySize;  // one WriterHistorySampleData per encapsulation
    int32_t serializedDataArrayAlignment;
    int32_t batchMetaDataBytes;  // one batch sample-information buffer; 0 without batching
    int32_t batchMetaDataAlignment;
    int32_t inlineQosMaxSize;
    int32_t inlineQosAlignment;
    WriterHistoryAllocationSettings samplesPerSession;
    WriterHistorySessionManagerBatchSettings batches;
    int32_t batching;
    int32_t batchMaxSamples;
    QAVClockTime minSampleKeepDuration;  // also builds every session's expiry base
    QAVClockTime maxSampleKeepDuration;
    int32_t adaptiveSampleKeepDuration;
    QAVClockTime sampleMinSeparation;  // carried, not read
    int32_t maxSamples;                // the history's sample limit; -1 unlimited
    WriterHistoryCreateBufferPoolFunction createBufferPool;
    WriterHistoryDestroyBufferPoolFunction destroyBufferPool;
    WriterHistoryGetBufferFunction getBuffer;
    WriterHistoryReturnBufferFunction returnBuffer;
    int32_t interchangeableBuffers;           // the callbacks' flag
    void *allocator;                          // filled by the manager: what createBufferPool returned
    WriterHistoryCallbacks *callbacksRecord;  // first argument of createBufferPool
    int32_t encapsulationCount;
    const PRESPsServiceEncapsulationInfo *encapsulations;
    const WriterHistorySizeAndAlignment *maxKeySizes;
    int32_t cookieMaxLength;       // below 1: cookies come from the heap
    int32_t unregisterCarriesKey;  // 1: an unregister takes a key buffer as a dispose does
};

struct WriterHistorySession {
    REDASequenceNumber ownNextSn;      // counts listed samples, from 1
    const REDASequenceNumber *nextSn;  // &ownNextSn, or the history's nextSn when the numbering is shared
    int32_t samplesInitialized;
    REDASkiplist samples;  // by sn
    // The sample walk: the node after which the next step goes on (the list head: before the
    // first; NULL: nothing to walk), and a node to return next instead of advancing.
    REDASkiplistNode *walkPosition;
    REDASkiplistNode *walkPreset;
    WriterHistorySample *batchInProgress;
    int32_t nonReclaimableCount;  // listed samples of kind other than 4 not yet reclaimable
    WriterHistorySample *keepDurationCursor;
    WriterHistorySample *firstNonReclaimable;
    int32_t keepDurationMode;
    int32_t acknowledgementsRequired;
    REDASequenceNumber highestAcknowledgedSn;
    QAVClockTime expiryBase;
    QAVClockTime keepDuration;
    // The sample whose loan the walk holds. Kept apart from walkPosition so that a sample
    // leaving the list under the walk still gets its loan back at the walk's next step.
    WriterHistorySample *walkSample;
};

struct WriterHistorySessionManager {
    WriterHistorySessionManagerProperty property;
    REDASkiplistDescription sampleListDescription;
    int32_t sampleListDescriptionCreated;
    REDAFastBufferPool *samplePool;
    REDAFastBufferPool *sampleSerializedDataPool;
    REDAFastBufferPool *sampleInfoPool;
    REDAFastBufferPool *sampleInfoArrayPool;
    REDAFastBufferPool *sampleInlineQosPool;
    REDAFastBufferPool *virtualSamplePtrArrayPool;
    REDAFastBufferPool *batchStatusPool;
    REDAFastBufferPool *batchEncapsulationKindPool;
    REDAFastBufferPool *cookiePool;
    int32_t sessionCount;
    WriterHistorySession *sessions;
    const REDASequenceNumber *historyNextSn;  // read, never written here
    QAVClockTime sampleSeparation;            // least spacing of keep-duration expiries in a session
    int32_t encapsulationCount;
    PRESPsServiceEncapsulationInfo *encapsulations;  // the manager's own copy
    int32_t batchEntryCapacity;                      // entries a batch sample can carry
    // With interchangeable buffers, the length getBuffer gives every buffer (0 until one was
    // taken): a kept buffer gets it back after the driver shortened it to its data.
    int32_t fixedBufferLength;
    int32_t refCountOffset;   // of a sample's shared counter in its serialized-data array's buffer
    int32_t inlineQosOffset;  // of a sample's inline QoS space in its record's buffer; 0: none
    // Of a sample's serialized-data array (and behind it its counter) in its record's buffer, with
    // a single session; 0: the arrays come from sampleSerializedDataPool.
    int32_t embeddedDataOffset;
};

// Share-numbering 1: every session numbers its samples with the history's numbers (the history
// passes it exactly when it does not batch and has at most one session). NULL on failure, with
// nothing left allocated.
WriterHistorySessionManager *WriterHistorySessionManager_new(
    const WriterHistorySessionManagerProperty *property, const REDASequenceNumber *historyNextSn,
    int32_t shareNumbering);
// NULL is ignored. Releases every listed sample and every batch in progress first.
void WriterHistorySessionManager_delete(WriterHistorySessionManager *manager);

// A detached sample of the session, or NULL with *codeOut 2 (logged) or 5 (the allocator has
// no buffer left; not logged). With sharedData the sample shares that array and its counter.
// The cookie's bytes are the caller's to copy; a cookie longer than the cookie buffers is
// refused.
WriterHistorySample *WriterHistorySessionManager_getNewSample(
    WriterHistorySessionManager *manager, int32_t *codeOut, int32_t sessionIndex,
    const REDASequenceNumber *virtualSn, int32_t kind, const MIGKeyHash *keyHash,
    const REDASequenceNumber *coherentSetSn, const QAVClockTime *sourceTimestamp,
    const QAVClockTime *receptionTime, const unsigned char *relatedIdentity, const uint32_t *filterMasks,
    int32_t hasUserSample, WriterHistorySampleData *sharedData, int32_t *sharedRefCount,
    const void *userSample, const WriterHistoryBuffer *cookie);
// A listed sample the caller is done with, used again for the session's next sample: it leaves
// the session's counts, what it holds goes back, and its record is filled and numbered as
// getNewSample would make a new one, keeping its list node. It comes back detached and not lent:
// relistSample then counts it listed (addSessionSample's part), or unlistRefilledSample takes
// its node away before returnSample. Saves the record's and the node's round trip through their
// pools and the list's unlink and append for a keep-last write that replaces the session's last
// sample. The sample must be refillable (see below); NULL with *codeOut as getNewSample when the
// new data cannot be had (the sample has then left the list and gone back to its pool). Never
// shares another sample's data.
WriterHistorySample *WriterHistorySessionManager_refillSample(
    WriterHistorySessionManager *manager, int32_t *codeOut, WriterHistorySample *sample,
    const REDASequenceNumber *virtualSn, int32_t kind, const MIGKeyHash *keyHash,
    const REDASequenceNumber *coherentSetSn, const QAVClockTime *sourceTimestamp,
    const QAVClockTime *receptionTime, const unsigned char *relatedIdentity, const uint32_t *filterMasks,
    int32_t hasUserSample, const void *userSample, const WriterHistoryBuffer *cookie);
// Its new number is the last one listed: the node keeps the list in order.
void WriterHistorySessionManager_relistSample(WriterHistorySessionManager *manager,
                                              WriterHistorySample *sample);
void WriterHistorySessionManager_unlistRefilledSample(WriterHistorySessionManager *manager,
                                                      WriterHistorySample *sample);
// Listed last in its session (any number the session gives next orders after it, so it can take
// that number in place), lent to nobody, and no batch in progress: refillSample may take it.
inline bool WriterHistorySessionManager_isRefillable(const WriterHistorySessionManager *manager,
                                                     const WriterHistorySample *sample) {
    const WriterHistorySession *session = &manager->sessions[sample->historySessionIndex];
    const REDASkiplistNode *last = session->samples.lastNodes[0];
    return !manager->property.batching && !sample->detached && sample->loanCount == 0 &&
           session->batchInProgress == nullptr && last != session->samples.head && last->userData == sample;
}
// Gives the sample and what it holds back; 1.
int32_t WriterHistorySessionManager_returnSample(WriterHistorySessionManager *manager,
                                                 WriterHistorySample *sample);
// Appends the sample to its session's list; 1, or 0 (logged) when its sn does not follow the
// last listed one or no node can be made.
int32_t WriterHistorySessionManager_addSessionSample(WriterHistorySessionManager *manager,
                                                     WriterHistorySample *sample);
// Takes the sample out of its session's list; nothing when it is not listed.
void WriterHistorySessionManager_removeSessionSample(WriterHistorySessionManager *manager,
                                                     WriterHistorySample *sample);

// removeSessionSample for a reclaimable sample that leads its session's list (the caller saw it
// at the front): no search, and no count to lower.
void WriterHistorySessionManager_removeLeadingSample(WriterHistorySessionManager *manager,
                                                     WriterHistorySample *sample);
// The oldest sample's numbers, or the session's next number and the history's nextSn; 1.
// Inline: every add reads it for what it hands to the send.
inline int32_t WriterHistorySessionManager_getFirstAvailableSn(WriterHistorySessionManager *manager,
                                                               REDASequenceNumber *snOut,
                                                               REDASequenceNumber *virtualSnOut,
                                                               int32_t sessionIndex) {
    const WriterHistorySession *session = &manager->sessions[sessionIndex];
    const REDASkiplistNode *node = REDASkiplist_getFirstNode(&session->samples);
    const auto *first = node != nullptr ? static_cast<const WriterHistorySample *>(node->userData) : nullptr;
    if (snOut != nullptr) {
        *snOut = first != nullptr ? first->sn : *session->nextSn;
    }
    if (virtualSnOut != nullptr) {
        *virtualSnOut = first != nullptr ? first->virtualSn : *manager->historyNextSn;
    }
    return 1;
}
// The first sample not reclaimable and when its keep duration ends; the next number and an
// infinite time when all are reclaimable; 1.
int32_t WriterHistorySessionManager_getFirstNonReclaimableSn(WriterHistorySessionManager *manager,
                                                             REDASequenceNumber *snOut, QAVClockTime *timeOut,
                                                             int32_t sessionIndex);

// The sample walk, one per session at a time. begin: 0, or 7 (logged) when sn is given and
// not listed (the walk then goes on from the first sample after it).
int32_t WriterHistorySessionManager_beginSampleIteration(WriterHistorySessionManager *manager,
                                                         int32_t sessionIndex, const REDASequenceNumber *sn);
// The next sample, lent until the next step or the end; NULL at the end (also after the end
// and without a begin); 0.
int32_t WriterHistorySessionManager_nextSample(WriterHistorySessionManager *manager,
                                               WriterHistorySample **sampleOut, int32_t sessionIndex);
int32_t WriterHistorySessionManager_endSampleIteration(WriterHistorySessionManager *manager,
                                                       int32_t sessionIndex);
// The sample whose loan the session's walk holds, NULL when none; its loan goes back at the
// walk's next step, so the history can finish a sample that has nothing else left.
WriterHistorySample *WriterHistorySessionManager_getWalkSample(const WriterHistorySessionManager *manager,
                                                               int32_t sessionIndex);

// The sample of that exact sn: 0, else 7. With the four bounds (all given or none): the
// session's first numbers and the numbers of the sample after sn (or the last ones).
int32_t WriterHistorySessionManager_findSample(WriterHistorySessionManager *manager,
                                               WriterHistorySample **sampleOut,
                                               REDASequenceNumber *firstSnOut, REDASequenceNumber *lastSnOut,
                                               REDASequenceNumber *firstVirtualSnOut,
                                               REDASequenceNumber *lastVirtualSnOut, int32_t sessionIndex,
                                               const REDASequenceNumber *sn);
int32_t WriterHistorySessionManager_setSampleKeepDurationMode(WriterHistorySessionManager *manager,
                                                              int32_t sessionIndex,
                                                              int32_t acknowledgementsRequired,
                                                              int32_t keepDurationMode);
void WriterHistorySessionManager_setSampleKeepDuration(WriterHistorySessionManager *manager,
                                                       int32_t sessionIndex, const QAVClockTime *duration);

// Walk helpers for the history, robust against removals while walking: the oldest listed
// sample, and the first listed sample whose sn is above sn (NULL when none).
WriterHistorySample *WriterHistorySessionManager_getFirstSample(const WriterHistorySessionManager *manager,
                                                                int32_t sessionIndex);
WriterHistorySample *WriterHistorySessionManager_getSampleAfter(const WriterHistorySessionManager *manager,
                                                                int32_t sessionIndex,
                                                                const REDASequenceNumber *sn);
// How many entries the sample can carry.
int32_t WriterHistorySessionManager_getEntryCapacity(const WriterHistorySessionManager *manager,
                                                     const WriterHistorySample *sample);

// The keep-duration arithmetic in 16.16 fixed point (exposed for the history and the tests).
uint32_t WriterHistorySessionManager_toFixed16(const QAVClockTime *duration);
void WriterHistorySessionManager_fromFixed16(QAVClockTime *durationOut, uint32_t fixed);
