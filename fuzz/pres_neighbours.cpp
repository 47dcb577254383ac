// What the presentation-layer fuzz targets link in place of the parts of the layer not built yet
// (keyless reader queues, durable state): keyless queues that hold nothing and deliver nothing.
// The writers, the keyed queues (remote writers' traffic included) and the readers' read, take and
// conditions are the real ones. They are enough for the service to create, enable, match and
// destroy endpoints.
//
// Each keyless remote writer queue handed out is a heap object counted until it is given back, so
// that a target can check that a service which forgot a match's queue is caught at once, not only
// when the leak checker happens to run; a keyed reader's collator counts its own.

#include "fuzz/pres_support.h"

#include <cstring>
#include <new>

#include "platform/reda/fast_buffer_pool.h"
#include "pres/reader/cst_reader_collator_records.h"
#include "pres/service/ps_neighbours.h"

struct PRESOdbcDatabaseConnectionGroup {
    int32_t unused;
};

struct PRESPsReaderQueue {
    int32_t unused;
};

struct PRESPsReaderQueueRemoteWriterQueue {
    const PRESPsReaderQueue *owner;
};

namespace {

int32_t g_writerQueuesHeld = 0;

// No change of the reader's state: an empty mask and no changed query slot.
void FuzzPres_noChange(uint16_t *stateMask, PRESQuerySlotChanges *changes) {
    if (stateMask != nullptr) {
        *stateMask = 0;
    }
    if (changes != nullptr) {
        changes->mask = 0;
    }
}

template <typename Queue, typename Owner>
Queue *FuzzPres_takeWriterQueue(const Owner *owner, REDASequenceNumber *firstSnOut) {
    Queue *queue = new (std::nothrow) Queue{owner};
    if (queue != nullptr) {
        ++g_writerQueuesHeld;
        if (firstSnOut != nullptr) {
            *firstSnOut = {-1, 0xFFFFFFFF};  // any number is accepted
        }
    }
    return queue;
}

template <typename Queue>
void FuzzPres_giveWriterQueue(Queue *queue) {
    if (queue != nullptr) {
        --g_writerQueuesHeld;
        delete queue;
    }
}

}  // namespace

int32_t FuzzPres_writerQueuesHeld() {
    return g_writerQueuesHeld;
}

// ---- durable state: none ----

PRESOdbcDatabaseConnectionGroup *PRESOdbcDatabaseConnectionGroup_new(void) {
    return new (std::nothrow) PRESOdbcDatabaseConnectionGroup{0};
}
void PRESOdbcDatabaseConnectionGroup_delete(PRESOdbcDatabaseConnectionGroup *group) {
    delete group;
}
PRESOdbcDatabaseConnection *PRESOdbcDatabaseConnectionGroup_assertDatabaseConnection(
    PRESOdbcDatabaseConnectionGroup *, const char *, const char *, const char *, void *, const char *) {
    return nullptr;
}

// ---- reader queues and collators ----

PRESPsReaderQueue *PRESPsReaderQueue_new(const PRESPsReaderQueueProperty *, const PRESTypePlugin *, void *,
                                         QAVClock *, const PRESContentFilterPolicy *,
                                         const PRESPsReaderQueueInfoCallbacks *,
                                         PRESOdbcDatabaseConnection *) {
    return new (std::nothrow) PRESPsReaderQueue{0};
}
void PRESPsReaderQueue_delete(PRESPsReaderQueue *queue) {
    delete queue;
}
void PRESPsReaderQueue_startDeadline(PRESPsReaderQueue *, const QAVClockTime *) {}
void PRESPsReaderQueue_setContentFilter(PRESPsReaderQueue *, const PRESContentFilterPolicy *) {}
void PRESPsReaderQueue_setDeadline(PRESPsReaderQueue *, const QAVClockTime *) {}
int PRESPsReaderQueue_checkDeadline(PRESPsReaderQueue *, QAVClockTime *, const QAVClockTime *) {
    return 0;
}
bool PRESPsReaderQueue_pruneAndUpdate(PRESPsReaderQueue *, const QAVClockTime *, uint16_t *stateMaskOut,
                                      PRESQuerySlotChanges *changesOut, REDAWorker *) {
    FuzzPres_noChange(stateMaskOut, changesOut);
    return true;
}
void PRESPsReaderQueue_setTimeBasedFilter(PRESPsReaderQueue *, const QAVClockTime *) {}
void PRESPsReaderQueue_setRemoteWriterLifespan(PRESPsReaderQueue *, const MIGGuid *, const QAVClockTime *,
                                               const QAVClockTime *, uint16_t *stateMaskOut,
                                               PRESQuerySlotChanges *changesOut) {
    FuzzPres_noChange(stateMaskOut, changesOut);
}
void PRESPsReaderQueue_setReaderDataLifecycle(PRESPsReaderQueue *, const PRESReaderDataLifecycleQosPolicy *,
                                              const QAVClockTime *, uint16_t *stateMaskOut,
                                              PRESQuerySlotChanges *changesOut) {
    FuzzPres_noChange(stateMaskOut, changesOut);
}

// ---- keyless traffic: nothing is ever taken in (the keyed queue takes its own) ----

int PRESPsReaderQueue_newData(PRESPsReaderQueue *, int *dataAvailable, int32_t *lostCount,
                              int32_t *rejectedCount, int32_t *, int32_t *,
                              PRESPsReaderQueueRemoteWriterQueue *, const MIGSequenceNumberSet *,
                              const REDASequenceNumber *, int32_t, COMMENDReceivedSample *, int32_t, int32_t,
                              const QAVClockTime *, const QAVClockTime *, uint16_t *stateMask,
                              PRESQuerySlotChanges *changes, REDAWorker *) {
    *dataAvailable = 0;
    *lostCount = 0;
    *rejectedCount = 0;
    FuzzPres_noChange(stateMask, changes);
    return 0;
}
int PRESPsReaderQueue_lostData(PRESPsReaderQueue *, int32_t *lostCount, PRESPsReaderQueueRemoteWriterQueue *,
                               const REDASequenceNumber *, int32_t, const QAVClockTime *,
                               const QAVClockTime *, uint16_t *stateMask, PRESQuerySlotChanges *changes,
                               REDAWorker *) {
    *lostCount = 0;
    FuzzPres_noChange(stateMask, changes);
    return 0;
}
int PRESPsReaderQueue_commitData(PRESPsReaderQueue *, int32_t *lostCount,
                                 PRESPsReaderQueueRemoteWriterQueue *, const REDASequenceNumber *, int32_t,
                                 const QAVClockTime *, const QAVClockTime *, uint16_t *stateMask,
                                 PRESQuerySlotChanges *changes, REDAWorker *) {
    *lostCount = 0;
    FuzzPres_noChange(stateMask, changes);
    return 0;
}
int32_t PRESPsReaderQueue_getFreeCount(PRESPsReaderQueue *, PRESPsReaderQueueRemoteWriterQueue *) {
    return 0;
}

// ---- remote writer queues ----

void PRESPsReaderQueue_activateRemoteWriterQueue(PRESPsReaderQueue *, PRESPsReaderQueueRemoteWriterQueue *) {}
int PRESPsReaderQueue_inactivateRemoteWriterQueue(PRESPsReaderQueue *, PRESPsReaderQueueRemoteWriterQueue *,
                                                  uint16_t *stateMaskOut, PRESQuerySlotChanges *changesOut,
                                                  const QAVClockTime *, const QAVClockTime *) {
    FuzzPres_noChange(stateMaskOut, changesOut);
    return 0;
}
void PRESPsReaderQueue_getRemoteWriterQueueCommittedSn(PRESPsReaderQueue *, REDASequenceNumber *snOut,
                                                       PRESPsReaderQueueRemoteWriterQueue *) {
    *snOut = {0, 0};
}
PRESPsReaderQueueRemoteWriterQueue *PRESPsReaderQueue_getRemoteWriterQueue(
    PRESPsReaderQueue *queue, int32_t *, REDASequenceNumber *firstSnOut, const MIGGuid *, const MIGGuid *,
    const QAVClockTime *, const PRESDurabilityQosPolicy *, int32_t, int32_t) {
    return FuzzPres_takeWriterQueue<PRESPsReaderQueueRemoteWriterQueue>(queue, firstSnOut);
}
bool PRESPsReaderQueue_returnRemoteWriterQueue(PRESPsReaderQueue *,
                                               PRESPsReaderQueueRemoteWriterQueue *writerQueue,
                                               uint16_t *stateMaskOut, PRESQuerySlotChanges *changes,
                                               const QAVClockTime *, const QAVClockTime *) {
    FuzzPres_giveWriterQueue(writerQueue);
    FuzzPres_noChange(stateMaskOut, changes);
    return false;
}

// ---- reading from keyless queues: nothing is held ----

int PRESPsReaderQueue_readOrTake(int32_t *count, const PRESInstanceHandle *, PRESPsReaderQueue *,
                                 int32_t *failReason, void ***samples, PRESSampleInfo ***infos,
                                 PRESPsReaderLoanToken *token, int32_t, int32_t, int32_t, int32_t, int32_t,
                                 PRESReaderStateMask *, PRESQuerySlotChanges *, int) {
    *count = 0;
    *samples = nullptr;
    *infos = nullptr;
    *token = 0;
    if (failReason != nullptr) {
        *failReason = PRES_RETCODE_OK;
    }
    return 1;
}
int PRESPsReaderQueue_take(PRESPsReaderQueue *queue, int32_t *count, int32_t *failReason, void ***samples,
                           PRESSampleInfo ***infos, PRESPsReaderLoanToken *token, int32_t, int32_t, int32_t,
                           int32_t, int32_t, PRESReaderStateMask *stateMask, PRESQuerySlotChanges *report) {
    return PRESPsReaderQueue_readOrTake(count, nullptr, queue, failReason, samples, infos, token, 0, 0, 0, 0,
                                        -1, stateMask, report, 1);
}
int PRESPsReaderQueue_read(PRESPsReaderQueue *queue, int32_t *count, int32_t *failReason, void ***samples,
                           PRESSampleInfo ***infos, PRESPsReaderLoanToken *token, int32_t, int32_t, int32_t,
                           int32_t, int32_t, PRESReaderStateMask *stateMask, PRESQuerySlotChanges *report) {
    return PRESPsReaderQueue_readOrTake(count, nullptr, queue, failReason, samples, infos, token, 0, 0, 0, 0,
                                        -1, stateMask, report, 0);
}
int PRESPsReaderQueue_takeInstance(PRESPsReaderQueue *queue, int32_t *count, int32_t *failReason,
                                   void ***samples, PRESSampleInfo ***infos, PRESPsReaderLoanToken *token,
                                   int32_t, const PRESInstanceHandle *, int32_t, int32_t, int32_t,
                                   PRESReaderStateMask *stateMask, PRESQuerySlotChanges *report) {
    return PRESPsReaderQueue_readOrTake(count, nullptr, queue, failReason, samples, infos, token, 0, 0, 0, 0,
                                        -1, stateMask, report, 1);
}
int PRESPsReaderQueue_readInstance(PRESPsReaderQueue *queue, int32_t *count, int32_t *failReason,
                                   void ***samples, PRESSampleInfo ***infos, PRESPsReaderLoanToken *token,
                                   int32_t, const PRESInstanceHandle *, int32_t, int32_t, int32_t,
                                   PRESReaderStateMask *stateMask, PRESQuerySlotChanges *report) {
    return PRESPsReaderQueue_readOrTake(count, nullptr, queue, failReason, samples, infos, token, 0, 0, 0, 0,
                                        -1, stateMask, report, 0);
}
int PRESPsReaderQueue_takeNextInstance(PRESPsReaderQueue *queue, int32_t *count, int32_t *failReason,
                                       void ***samples, PRESSampleInfo ***infos, PRESPsReaderLoanToken *token,
                                       int32_t, const PRESInstanceHandle *, int32_t, int32_t, int32_t,
                                       int32_t, PRESReaderStateMask *stateMask,
                                       PRESQuerySlotChanges *report) {
    return PRESPsReaderQueue_readOrTake(count, nullptr, queue, failReason, samples, infos, token, 0, 0, 0, 0,
                                        -1, stateMask, report, 1);
}
int PRESPsReaderQueue_readNextInstance(PRESPsReaderQueue *queue, int32_t *count, int32_t *failReason,
                                       void ***samples, PRESSampleInfo ***infos, PRESPsReaderLoanToken *token,
                                       int32_t, const PRESInstanceHandle *, int32_t, int32_t, int32_t,
                                       int32_t, PRESReaderStateMask *stateMask,
                                       PRESQuerySlotChanges *report) {
    return PRESPsReaderQueue_readOrTake(count, nullptr, queue, failReason, samples, infos, token, 0, 0, 0, 0,
                                        -1, stateMask, report, 0);
}
PRESReaderStateMask PRESPsReaderQueue_finish(PRESPsReaderQueue *, void **, int32_t, PRESSampleInfo **,
                                             int32_t, PRESReaderStateMask *stateMask,
                                             PRESQuerySlotChanges *) {
    return *stateMask;
}
int PRESPsReaderQueue_readOrTakeNextSample(int, PRESPsReaderQueue *, int *found, void *, DDS_SampleInfo *,
                                           PRESReaderStateMask *, PRESQuerySlotChanges *) {
    *found = 0;
    return 1;
}
int PRESPsReaderQueue_takeNextSample(PRESPsReaderQueue *queue, int *found, void *sample, DDS_SampleInfo *info,
                                     PRESReaderStateMask *stateMask, PRESQuerySlotChanges *report) {
    return PRESPsReaderQueue_readOrTakeNextSample(1, queue, found, sample, info, stateMask, report);
}
int PRESPsReaderQueue_readNextSample(PRESPsReaderQueue *queue, int *found, void *sample, DDS_SampleInfo *info,
                                     PRESReaderStateMask *stateMask, PRESQuerySlotChanges *report) {
    return PRESPsReaderQueue_readOrTakeNextSample(0, queue, found, sample, info, stateMask, report);
}
void PRESPsReaderQueue_setQueryCondition(PRESPsReaderQueue *, int32_t, void *, void *,
                                         PRESCstReaderCollatorQueryFunction,
                                         PRESCstReaderCollatorQueryFunction, void *, int32_t,
                                         PRESQuerySlotChanges *) {}
void PRESPsReaderQueue_clearQueryCondition(PRESPsReaderQueue *, int32_t) {}

bool PRESPsReaderQueue_hasOutstandingLoans(PRESPsReaderQueue *, REDAWorker *) {
    return false;
}
void PRESPsReaderQueue_shutdownVirtualWriterList(PRESPsReaderQueue *) {}
