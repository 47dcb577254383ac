// What the presentation-layer fuzz targets link in place of the parts of the layer not built yet
// (reader queues and collators, the reader's conditions, durable state): reader queues that hold
// nothing and deliver nothing. The writers are the real ones.
// They are enough for the service to create, enable, match and destroy endpoints, which is all the
// targets drive; no sample ever reaches them.
//
// Each remote writer queue handed out is a heap object counted until it is given back, so that a
// target can check that a service which forgot a match's queue is caught at once, not only when
// the leak checker happens to run.

#include "fuzz/pres_support.h"

#include <cstring>
#include <new>

#include "platform/reda/fast_buffer_pool.h"
#include "pres/service/ps_neighbours.h"

struct PRESOdbcDatabaseConnectionGroup {
    int32_t unused;
};

struct PRESCstReaderCollator {
    int32_t unused;
};

struct PRESPsReaderQueue {
    int32_t unused;
};

struct PRESPsReaderQueueRemoteWriterQueue {
    const PRESPsReaderQueue *owner;
};

struct PRESCstReaderCollatorRemoteWriterQueue {
    const PRESCstReaderCollator *owner;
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

PRESCstReaderCollator *PRESCstReaderCollator_new(const PRESCstReaderCollatorProperty *,
                                                 const PRESTypePlugin *, void *, QAVClock *,
                                                 const PRESContentFilterPolicy *,
                                                 const PRESPsReaderQueueInfoCallbacks *,
                                                 PRESOdbcDatabaseConnection *) {
    return new (std::nothrow) PRESCstReaderCollator{0};
}
PRESPsReaderQueue *PRESPsReaderQueue_new(const PRESPsReaderQueueProperty *, const PRESTypePlugin *, void *,
                                         QAVClock *, const PRESContentFilterPolicy *,
                                         const PRESPsReaderQueueInfoCallbacks *,
                                         PRESOdbcDatabaseConnection *) {
    return new (std::nothrow) PRESPsReaderQueue{0};
}
void PRESPsReaderQueue_delete(PRESPsReaderQueue *queue) {
    delete queue;
}
void PRESCstReaderCollator_delete(PRESCstReaderCollator *collator) {
    delete collator;
}
void PRESPsReaderQueue_startDeadline(PRESPsReaderQueue *, const QAVClockTime *) {}
void PRESPsReaderQueue_setContentFilter(PRESPsReaderQueue *, const PRESContentFilterPolicy *) {}
void PRESCstReaderCollator_setContentFilter(PRESCstReaderCollator *, const PRESContentFilterPolicy *) {}
void PRESPsReaderQueue_setDeadline(PRESPsReaderQueue *, const QAVClockTime *) {}
int PRESPsReaderQueue_checkDeadline(PRESPsReaderQueue *, QAVClockTime *, const QAVClockTime *) {
    return 0;
}
void PRESCstReaderCollator_setDeadline(PRESCstReaderCollator *, const QAVClockTime *) {}
void PRESCstReaderCollator_beginInstanceIteration(PRESCstReaderCollator *) {}
PRESCstReaderCollatorInstance *PRESCstReaderCollator_nextInstance(PRESCstReaderCollator *) {
    return nullptr;
}
void PRESCstReaderCollator_endInstanceIteration(PRESCstReaderCollator *) {}
int PRESCstReaderCollator_checkInstanceDeadline(PRESCstReaderCollator *, QAVClockTime *, const QAVClockTime *,
                                                PRESCstReaderCollatorInstance *) {
    return 0;
}
void PRESCstReaderCollator_getInstanceHandle(PRESCstReaderCollator *, PRESInstanceHandle *handleOut,
                                             const PRESCstReaderCollatorInstance *) {
    *handleOut = PRES_INSTANCE_HANDLE_NIL;
}
bool PRESPsReaderQueue_pruneAndUpdate(PRESPsReaderQueue *, const QAVClockTime *, uint16_t *stateMaskOut,
                                      PRESQuerySlotChanges *changesOut, REDAWorker *) {
    FuzzPres_noChange(stateMaskOut, changesOut);
    return true;
}
int PRESCstReaderCollator_pruneAndUpdate(PRESCstReaderCollator *, const QAVClockTime *, int32_t, int,
                                         const void *, int32_t, const QAVClockTime *, int,
                                         PRESReaderStateMask *stateMaskOut,
                                         PRESQuerySlotChanges *changesOut) {
    FuzzPres_noChange(stateMaskOut, changesOut);
    return 0;
}
void PRESPsReaderQueue_setTimeBasedFilter(PRESPsReaderQueue *, const QAVClockTime *) {}
void PRESCstReaderCollator_setTimeBasedFilter(PRESCstReaderCollator *, const QAVClockTime *) {}
void PRESPsReaderQueue_setRemoteWriterLifespan(PRESPsReaderQueue *, const MIGGuid *, const QAVClockTime *,
                                               const QAVClockTime *, uint16_t *stateMaskOut,
                                               PRESQuerySlotChanges *changesOut) {
    FuzzPres_noChange(stateMaskOut, changesOut);
}
void PRESCstReaderCollator_setRemoteWriterLifespan(PRESCstReaderCollator *, const MIGGuid *,
                                                   const QAVClockTime *, const QAVClockTime *,
                                                   uint16_t *stateMaskOut, PRESQuerySlotChanges *changesOut) {
    FuzzPres_noChange(stateMaskOut, changesOut);
}
void PRESPsReaderQueue_setReaderDataLifecycle(PRESPsReaderQueue *, const PRESReaderDataLifecycleQosPolicy *,
                                              const QAVClockTime *, uint16_t *stateMaskOut,
                                              PRESQuerySlotChanges *changesOut) {
    FuzzPres_noChange(stateMaskOut, changesOut);
}
void PRESCstReaderCollator_setReaderDataLifecycle(PRESCstReaderCollator *, REDAWorker *,
                                                  const PRESReaderDataLifecycleQosPolicy *,
                                                  PRESReaderStateMask *stateMaskOut,
                                                  PRESQuerySlotChanges *changesOut) {
    FuzzPres_noChange(stateMaskOut, changesOut);
}

// ---- traffic: nothing is ever taken in ----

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
int PRESCstReaderCollator_newData(PRESCstReaderCollator *, int *dataAvailable, int32_t *lostCount,
                                  int32_t *rejectedCount, int32_t *, MIGKeyHash *, int32_t *,
                                  PRESCstReaderCollatorRemoteWriterQueue *, const MIGSequenceNumberSet *,
                                  const REDASequenceNumber *, int32_t, COMMENDReceivedSample *, int32_t,
                                  int32_t, const QAVClockTime *, const QAVClockTime *, uint16_t *stateMask,
                                  PRESQuerySlotChanges *changes, REDAWorker *) {
    *dataAvailable = 0;
    *lostCount = 0;
    *rejectedCount = 0;
    FuzzPres_noChange(stateMask, changes);
    return 0;
}
int PRESCstReaderCollator_newAnonData(PRESCstReaderCollator *, int *dataAvailable, int32_t *lostCount,
                                      int32_t *rejectedCount, int32_t *, MIGKeyHash *,
                                      COMMENDReceivedSample *, const QAVClockTime *, const QAVClockTime *,
                                      uint16_t *stateMask, PRESQuerySlotChanges *changes, REDAWorker *) {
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
int PRESCstReaderCollator_lostData(PRESCstReaderCollator *, int32_t *lostCount, int32_t *rejectedCount,
                                   int32_t *, MIGKeyHash *, PRESCstReaderCollatorRemoteWriterQueue *,
                                   const REDASequenceNumber *, int32_t, const QAVClockTime *,
                                   const QAVClockTime *, uint16_t *stateMask, PRESQuerySlotChanges *changes,
                                   REDAWorker *) {
    *lostCount = 0;
    *rejectedCount = 0;
    FuzzPres_noChange(stateMask, changes);
    return 0;
}
int PRESCstReaderCollator_commitData(PRESCstReaderCollator *, int32_t *lostCount, int32_t *rejectedCount,
                                     int32_t *, MIGKeyHash *, PRESCstReaderCollatorRemoteWriterQueue *,
                                     const REDASequenceNumber *, int32_t, const QAVClockTime *,
                                     const QAVClockTime *, uint16_t *stateMask, PRESQuerySlotChanges *changes,
                                     REDAWorker *) {
    *lostCount = 0;
    *rejectedCount = 0;
    FuzzPres_noChange(stateMask, changes);
    return 0;
}
int PRESCstReaderCollator_commitPendingRemoteWriterQueues(PRESCstReaderCollator *, int32_t *lostCount,
                                                          int32_t *rejectedCount, int32_t *, MIGKeyHash *,
                                                          const QAVClockTime *, const QAVClockTime *,
                                                          uint16_t *stateMask, PRESQuerySlotChanges *changes,
                                                          REDAWorker *) {
    *lostCount = 0;
    *rejectedCount = 0;
    FuzzPres_noChange(stateMask, changes);
    return 0;
}
int32_t PRESPsReaderQueue_getFreeCount(PRESPsReaderQueue *, PRESPsReaderQueueRemoteWriterQueue *) {
    return 0;
}
int32_t PRESCstReaderCollator_getFreeCount(PRESCstReaderCollator *,
                                           PRESCstReaderCollatorRemoteWriterQueue *) {
    return 0;
}

// ---- remote writer queues ----

void PRESPsReaderQueue_activateRemoteWriterQueue(PRESPsReaderQueue *, PRESPsReaderQueueRemoteWriterQueue *) {}
void PRESCstReaderCollator_activateRemoteWriterQueue(PRESCstReaderCollator *,
                                                     PRESCstReaderCollatorRemoteWriterQueue *) {}
int PRESPsReaderQueue_inactivateRemoteWriterQueue(PRESPsReaderQueue *, PRESPsReaderQueueRemoteWriterQueue *,
                                                  uint16_t *stateMaskOut, PRESQuerySlotChanges *changesOut,
                                                  const QAVClockTime *, const QAVClockTime *) {
    FuzzPres_noChange(stateMaskOut, changesOut);
    return 0;
}
int PRESCstReaderCollator_inactivateRemoteWriterQueue(PRESCstReaderCollator *,
                                                      PRESCstReaderCollatorRemoteWriterQueue *,
                                                      uint16_t *stateMaskOut,
                                                      PRESQuerySlotChanges *changesOut, const QAVClockTime *,
                                                      const QAVClockTime *) {
    FuzzPres_noChange(stateMaskOut, changesOut);
    return 0;
}
void PRESPsReaderQueue_getRemoteWriterQueueCommittedSn(PRESPsReaderQueue *, REDASequenceNumber *snOut,
                                                       PRESPsReaderQueueRemoteWriterQueue *) {
    *snOut = {0, 0};
}
void PRESCstReaderCollator_getRemoteWriterQueueCommittedSn(PRESCstReaderCollator *, REDASequenceNumber *snOut,
                                                           PRESCstReaderCollatorRemoteWriterQueue *) {
    *snOut = {0, 0};
}
PRESPsReaderQueueRemoteWriterQueue *PRESPsReaderQueue_getRemoteWriterQueue(
    PRESPsReaderQueue *queue, int32_t *, REDASequenceNumber *firstSnOut, const MIGGuid *, const MIGGuid *,
    const QAVClockTime *, const PRESDurabilityQosPolicy *, int32_t, int32_t) {
    return FuzzPres_takeWriterQueue<PRESPsReaderQueueRemoteWriterQueue>(queue, firstSnOut);
}
PRESCstReaderCollatorRemoteWriterQueue *PRESCstReaderCollator_getRemoteWriterQueue(
    PRESCstReaderCollator *collator, int32_t *, REDASequenceNumber *firstSnOut, const MIGGuid *,
    const MIGGuid *, const QAVClockTime *, const PRESDurabilityQosPolicy *, int32_t, int32_t) {
    return FuzzPres_takeWriterQueue<PRESCstReaderCollatorRemoteWriterQueue>(collator, firstSnOut);
}
bool PRESPsReaderQueue_returnRemoteWriterQueue(PRESPsReaderQueue *,
                                               PRESPsReaderQueueRemoteWriterQueue *writerQueue,
                                               uint16_t *stateMaskOut, PRESQuerySlotChanges *changes,
                                               const QAVClockTime *, const QAVClockTime *) {
    FuzzPres_giveWriterQueue(writerQueue);
    FuzzPres_noChange(stateMaskOut, changes);
    return false;
}
bool PRESCstReaderCollator_returnRemoteWriterQueue(PRESCstReaderCollator *,
                                                   PRESCstReaderCollatorRemoteWriterQueue *writerQueue,
                                                   uint16_t *stateMaskOut, PRESQuerySlotChanges *changes,
                                                   const QAVClockTime *, const QAVClockTime *, int32_t) {
    FuzzPres_giveWriterQueue(writerQueue);
    FuzzPres_noChange(stateMaskOut, changes);
    return false;
}

// ---- conditions: none ----

bool PRESPsReader_destroyAllConditionsWithCursor(PRESPsService *, int32_t *, REDACursor *, REDAWorker *) {
    return true;
}
bool PRESPsReader_updateReadConditionTriggers(PRESPsServiceReaderRW *, REDAWorker *) {
    return true;
}
bool PRESPsReader_updateQueryConditionTriggers(PRESPsServiceReaderRW *, int32_t, REDAWorker *) {
    return true;
}
bool PRESPsReader_markReadConditionTriggers(PRESPsServiceReaderRW *, REDAWorker *) {
    return false;
}
bool PRESPsReader_firePendingConditionTriggers(PRESPsServiceReaderRW *, REDAWorker *) {
    return true;
}
void PRESPsReader_configureQuerySlots(PRESPsServiceReaderRW *, REDAWorker *) {}

bool PRESPsReaderQueue_hasOutstandingLoans(PRESPsReaderQueue *, REDAWorker *) {
    return false;
}
int PRESCstReaderCollator_hasOutstandingLoans(PRESCstReaderCollator *) {
    return 0;
}
void PRESPsReaderQueue_shutdownVirtualWriterList(PRESPsReaderQueue *) {}
void PRESCstReaderCollator_shutdownVirtualWriterList(PRESCstReaderCollator *) {}
