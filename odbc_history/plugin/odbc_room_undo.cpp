// The room a write makes for its sample goes in the sample's own transaction (keep-last depth,
// samples per instance, history-wide limits, unused or replaced instances). The removals change
// memory as they go, as the next decision depends on them; when the transaction is rolled back
// the rows deleted for the room are kept, so memory is put back as it was: the history's counts
// and bounds, every instance the removals changed (its counts, flags and place in its lists), the
// in-memory entries moved out (kept aside until the end), the instances removed (kept cached until
// the commit) and the state of samples that stay cached because they are on loan. Samples that
// left the sample cache are only out of the cache: a lookup reads their rows again.

#include <vector>

#include "odbc_history/plugin/odbc_history_internal.h"
#include "odbc_history/plugin/odbc_log.h"
#include "platform/reda/fast_buffer_pool.h"

struct WriterHistoryOdbcRoomInstance {
    WriterHistoryOdbcInstance *instance;
    int created;
    WriterHistoryOdbcInstance saved;
    WriterHistoryOdbcList *stateList;
    WriterHistoryOdbcListNode *statePrevious;
    WriterHistoryOdbcList *emptyList;
    WriterHistoryOdbcListNode *emptyPrevious;
};

struct WriterHistoryOdbcRoomSample {
    WriterHistoryOdbcSample *sample;
    uint8_t sampleState;
    int32_t inDatabase;
};

struct WriterHistoryOdbcRoomJournal {
    std::vector<WriterHistoryOdbcRoomInstance> instances;  // in the order they were first changed
    std::vector<WriterHistoryOdbcRoomSample> samples;
};

namespace {

WriterHistoryOdbcRoomJournal *WriterHistoryOdbc_journalOf(WriterHistoryOdbcHistory *h) {
    if (h->roomUndo.journal == nullptr) {
        h->roomUndo.journal = new WriterHistoryOdbcRoomJournal();
    }
    return h->roomUndo.journal;
}

// Links node into list right after `previous` (at the head without one, or when `previous` has
// left the list).
void WriterHistoryOdbc_insertAfter(WriterHistoryOdbcList *list, WriterHistoryOdbcListNode *previous,
                                   WriterHistoryOdbcListNode *node) {
    WriterHistoryOdbcList_remove(node);
    if (previous != nullptr && previous->list != list) {
        previous = nullptr;
    }
    WriterHistoryOdbcListNode *next = previous != nullptr ? previous->next : list->first;
    node->list = list;
    node->previous = previous;
    node->next = next;
    if (previous != nullptr) {
        previous->next = node;
    } else {
        list->first = node;
    }
    if (next != nullptr) {
        next->previous = node;
    } else {
        list->last = node;
    }
    ++list->count;
}

// Links an entry node into a list kept in sequence-number order.
void WriterHistoryOdbc_insertInOrder(WriterHistoryOdbcList *list, WriterHistoryOdbcListNode *node,
                                     const REDASequenceNumber &sn) {
    WriterHistoryOdbcListNode *previous = nullptr;
    for (WriterHistoryOdbcListNode *at = list->first; at != nullptr; at = at->next) {
        if (WriterHistoryOdbc_snCompare(static_cast<WriterHistoryOdbcSampleInfo *>(at->owner)->sn, sn) > 0) {
            break;
        }
        previous = at;
    }
    WriterHistoryOdbc_insertAfter(list, previous, node);
}

void WriterHistoryOdbc_restoreAsideInfos(WriterHistoryOdbcHistory *h) {
    while (h->roomUndo.asideInfos.first != nullptr) {
        auto *info = static_cast<WriterHistoryOdbcSampleInfo *>(h->roomUndo.asideInfos.first->owner);
        WriterHistoryOdbc_insertInOrder(&h->sampleInfos, &info->historyNode, info->sn);
        if (info->instance != nullptr) {
            WriterHistoryOdbc_insertInOrder(&info->instance->sampleInfos, &info->instanceNode, info->sn);
        }
    }
}

void WriterHistoryOdbc_releaseAsideInfos(WriterHistoryOdbcHistory *h) {
    while (h->roomUndo.asideInfos.first != nullptr) {
        auto *info = static_cast<WriterHistoryOdbcSampleInfo *>(h->roomUndo.asideInfos.first->owner);
        WriterHistoryOdbcList_remove(&info->historyNode);
        if (info != &h->endCoherentSampleInfo) {
            REDAFastBufferPool_returnBuffer(h->sampleInfoPool, info);
        }
    }
}

// An instance as it was when the room-making first changed it. A created one leaves the cache
// (its row was rolled back with it); the caller removed its sample first.
void WriterHistoryOdbc_restoreInstance(WriterHistoryOdbcHistory *h,
                                       const WriterHistoryOdbcRoomInstance &entry) {
    WriterHistoryOdbcInstance *instance = entry.instance;
    instance->leaving = 0;
    instance->roomNoted = 0;
    if (entry.created && !h->property.keyless) {
        instance->sampleCount = 0;  // nothing of it is stored: no row to bring up to date as it goes
        instance->inDatabase = 0;
        WriterHistoryOdbcList_remove(&instance->stateNode);
        WriterHistoryOdbcList_remove(&instance->emptyNode);
        if (!WriterHistoryOdbcCache_removeNode(&h->instanceCache, instance)) {
            WriterHistoryOdbc_logText("WriterHistoryOdbc_endRoomUndo", "remove instance from cache");
        }
        return;
    }
    const WriterHistoryOdbcInstance &saved = entry.saved;
    instance->base.registered = saved.base.registered;
    instance->base.disposed = saved.base.disposed;
    instance->disposed = saved.disposed;
    instance->nonReclaimableCount = saved.nonReclaimableCount;
    instance->loanCount = saved.loanCount;
    instance->sampleCount = saved.sampleCount;
    instance->removedSampleCount = saved.removedSampleCount;
    instance->sampleLoanCount = saved.sampleLoanCount;
    instance->inDatabase = saved.inDatabase;
    instance->nextDeadline = saved.nextDeadline;
    instance->disposeTime = saved.disposeTime;
    instance->aliveTime = saved.aliveTime;
    WriterHistoryOdbcList_remove(&instance->stateNode);
    WriterHistoryOdbcList_remove(&instance->emptyNode);
    if (entry.stateList != nullptr) {
        WriterHistoryOdbc_insertAfter(entry.stateList, entry.statePrevious, &instance->stateNode);
    }
    if (entry.emptyList != nullptr) {
        WriterHistoryOdbc_insertAfter(entry.emptyList, entry.emptyPrevious, &instance->emptyNode);
    }
}

void WriterHistoryOdbc_restoreScalars(WriterHistoryOdbcHistory *h) {
    const WriterHistoryOdbcRoomUndo &u = h->roomUndo;
    h->instanceCount = u.instanceCount;
    h->sampleCount = u.sampleCount;
    h->registeredInstanceCount = u.registeredInstanceCount;
    h->removedSampleCount = u.removedSampleCount;
    h->nonReclaimableCount = u.nonReclaimableCount;
    h->firstAvailableSn = u.firstAvailableSn;
    h->scanStartSn = u.scanStartSn;
    h->firstNonReclaimableSn = u.firstNonReclaimableSn;
    h->firstNonElapsedSn = u.firstNonElapsedSn;
    h->keepSamplesPresent = u.keepSamplesPresent;
    h->reclaimCursor = u.reclaimCursor;
    h->pendingEndCoherentSample = u.pendingEndCoherentSample;
    if (u.pendingLeftCache) {
        // Its row is back: read into the cache again, it is the end the next one replaces.
        WriterHistoryOdbcSample *pending = nullptr;
        if (WriterHistoryOdbc_readSample(&pending, h, u.pendingEndCoherentSn,
                                         "WriterHistoryOdbc_endRoomUndo") != WRITERHISTORY_RETCODE_OK) {
            WriterHistoryOdbc_logText("WriterHistoryOdbc_endRoomUndo",
                                      "read the pending end of coherent set");
        }
        h->pendingEndCoherentSample = pending;
    }
}

void WriterHistoryOdbc_undoRoom(WriterHistoryOdbcHistory *h, const REDASequenceNumber &failedSn) {
    WriterHistoryOdbc_restoreAsideInfos(h);
    WriterHistoryOdbcRoomJournal *journal = h->roomUndo.journal;
    if (journal != nullptr) {
        for (auto entry = journal->instances.rbegin(); entry != journal->instances.rend(); ++entry) {
            WriterHistoryOdbc_restoreInstance(h, *entry);
        }
        for (const WriterHistoryOdbcRoomSample &entry : journal->samples) {
            entry.sample->sampleState = entry.sampleState;
            entry.sample->inDatabase = entry.inDatabase;
        }
    }
    WriterHistoryOdbc_restoreScalars(h);
    if (WriterHistoryOdbc_snCompare(h->firstAvailableSn, failedSn) == 0) {
        h->firstAvailableSn = WriterHistoryOdbc_SN_UNDETERMINED;  // its number was given up
    }
}

void WriterHistoryOdbc_keepRoom(WriterHistoryOdbcHistory *h) {
    WriterHistoryOdbc_releaseAsideInfos(h);
    WriterHistoryOdbcRoomJournal *journal = h->roomUndo.journal;
    if (journal == nullptr) {
        return;
    }
    for (const WriterHistoryOdbcRoomInstance &entry : journal->instances) {
        entry.instance->roomNoted = 0;
        if (!entry.instance->leaving) {
            continue;
        }
        entry.instance->leaving = 0;
        if (!WriterHistoryOdbcCache_removeNode(&h->instanceCache, entry.instance)) {
            WriterHistoryOdbc_logText("WriterHistoryOdbc_endRoomUndo", "remove instance from cache");
        }
    }
}

}  // namespace

void WriterHistoryOdbc_beginRoomUndo(WriterHistoryOdbcHistory *h) {
    WriterHistoryOdbcRoomUndo &u = h->roomUndo;
    u.active = 1;
    u.instanceCount = h->instanceCount;
    u.sampleCount = h->sampleCount;
    u.registeredInstanceCount = h->registeredInstanceCount;
    u.removedSampleCount = h->removedSampleCount;
    u.nonReclaimableCount = h->nonReclaimableCount;
    u.firstAvailableSn = h->firstAvailableSn;
    u.scanStartSn = h->scanStartSn;
    u.firstNonReclaimableSn = h->firstNonReclaimableSn;
    u.firstNonElapsedSn = h->firstNonElapsedSn;
    u.keepSamplesPresent = h->keepSamplesPresent;
    u.reclaimCursor = h->reclaimCursor;
    u.pendingEndCoherentSample = h->pendingEndCoherentSample;
    if (u.pendingEndCoherentSample != nullptr) {
        u.pendingEndCoherentSn = u.pendingEndCoherentSample->base.sn;
    }
    u.pendingLeftCache = 0;
}

void WriterHistoryOdbc_endRoomUndo(WriterHistoryOdbcHistory *h, int rolledBack,
                                   const REDASequenceNumber &failedSn) {
    if (!h->roomUndo.active) {
        return;
    }
    h->roomUndo.active = 0;  // what follows changes memory for good
    if (rolledBack) {
        WriterHistoryOdbc_undoRoom(h, failedSn);
    } else {
        WriterHistoryOdbc_keepRoom(h);
    }
    if (h->roomUndo.journal != nullptr) {
        h->roomUndo.journal->instances.clear();
        h->roomUndo.journal->samples.clear();
    }
}

void WriterHistoryOdbc_noteInstance(WriterHistoryOdbcHistory *h, WriterHistoryOdbcInstance *instance) {
    if (!h->roomUndo.active || instance == nullptr) {
        return;
    }
    if (instance->roomNoted) {
        return;
    }
    instance->roomNoted = 1;  // kept cached until the end: the journal points at it
    WriterHistoryOdbc_journalOf(h)->instances.push_back(
        {instance, 0, *instance, instance->stateNode.list, instance->stateNode.previous,
         instance->emptyNode.list, instance->emptyNode.previous});
}

void WriterHistoryOdbc_noteCreatedInstance(WriterHistoryOdbcHistory *h, WriterHistoryOdbcInstance *instance) {
    if (!h->roomUndo.active) {
        return;
    }
    WriterHistoryOdbc_noteInstance(h, instance);
    for (WriterHistoryOdbcRoomInstance &entry : WriterHistoryOdbc_journalOf(h)->instances) {
        if (entry.instance == instance) {
            entry.created = 1;
        }
    }
}

void WriterHistoryOdbc_noteSample(WriterHistoryOdbcHistory *h, WriterHistoryOdbcSample *sample) {
    if (!h->roomUndo.active) {
        return;
    }
    WriterHistoryOdbcRoomJournal *journal = WriterHistoryOdbc_journalOf(h);
    for (const WriterHistoryOdbcRoomSample &entry : journal->samples) {
        if (entry.sample == sample) {
            return;
        }
    }
    journal->samples.push_back({sample, sample->sampleState, sample->inDatabase});
}

void WriterHistoryOdbc_forgetNotedSample(WriterHistoryOdbcHistory *h, WriterHistoryOdbcSample *sample) {
    WriterHistoryOdbcRoomJournal *journal = h->roomUndo.journal;
    if (journal == nullptr) {
        return;
    }
    for (auto entry = journal->samples.begin(); entry != journal->samples.end(); ++entry) {
        if (entry->sample == sample) {
            journal->samples.erase(entry);
            return;
        }
    }
}

int WriterHistoryOdbc_instanceLeavesCache(WriterHistoryOdbcHistory *h, WriterHistoryOdbcInstance *instance) {
    if (!h->roomUndo.active) {
        return WriterHistoryOdbcCache_removeNode(&h->instanceCache, instance);
    }
    WriterHistoryOdbc_noteInstance(h, instance);
    instance->leaving = 1;
    return 1;
}

void WriterHistoryOdbc_deleteRoomUndo(WriterHistoryOdbcHistory *h) {
    delete h->roomUndo.journal;
    h->roomUndo.journal = nullptr;
}
