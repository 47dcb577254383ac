// Expiration of the keyless reader queue's committed entries (lifespan and the autopurge of a
// NOT_ALIVE_NO_WRITERS instance) and its requested-deadline check.
//
// Every committed entry carries its expiration; a walk from the head removes those due and, when
// asked, re-derives the others' expiration after a change (a writer's lifespan, the instance's
// state, the autopurge delay). The placeholder expires with the entries.
#include "pres/reader/ps_reader_queue.h"
#include "pres/reader/ps_reader_queue_records.h"

namespace {

const char *const PRUNE_METHOD = "PRESPsReaderQueue_pruneAndUpdate";

bool PRESPsReaderQueue_isAfter(const QAVClockTime *time, const QAVClockTime *now) {
    return QAVClockTime_compare(time, now) > 0;
}

// base + duration; an infinite duration gives infinite.
QAVClockTime PRESPsReaderQueue_addTime(const QAVClockTime *base, const QAVClockTime *duration) {
    if (QAVClockTime_isInfinite(duration)) {
        return QAVClockTime_INFINITE;
    }
    QAVClockTime sum;
    QAVClockTime_add(&sum, base, duration);
    return sum;
}

struct PRESPsReaderQueueExpirationUpdate {
    int update;
    const MIGGuid *writerGuid;
    int32_t kind;
    const QAVClockTime *duration;
};

// A new expiration for an entry that is not yet due. false when the update leaves it alone.
bool PRESPsReaderQueue_rederiveExpiration(const PRESPsReaderQueue *queue, PRESPsReaderQueueEntry *entry,
                                          const PRESPsReaderQueueExpirationUpdate *u) {
    if (!u->update || (u->writerGuid != NULL && MIGGuid_compare(u->writerGuid, &entry->writerGuid) != 0)) {
        return false;
    }
    switch (u->kind) {
        case PRES_PS_READER_QUEUE_EXPIRE_LIFESPAN:
            if (u->duration == NULL) {
                return false;
            }
            entry->lifespan = *u->duration;
            entry->expiration = PRESPsReaderQueue_addTime(&entry->arrivalTime, &entry->lifespan);
            return true;
        case PRES_PS_READER_QUEUE_EXPIRE_ALIVE:
            entry->expiration = PRESPsReaderQueue_addTime(&entry->arrivalTime, &entry->lifespan);
            return true;
        case PRES_PS_READER_QUEUE_EXPIRE_DISPOSED:
        case PRES_PS_READER_QUEUE_EXPIRE_NO_WRITERS: {
            if (u->kind != queue->instanceState || u->duration == NULL) {
                return false;
            }
            const QAVClockTime byLifespan = PRESPsReaderQueue_addTime(&entry->arrivalTime, &entry->lifespan);
            const QAVClockTime byPurge = PRESPsReaderQueue_addTime(&queue->noWritersTime, u->duration);
            entry->expiration = QAVClockTime_compare(&byLifespan, &byPurge) <= 0 ? byLifespan : byPurge;
            return true;
        }
        default:
            return false;
    }
}

// The placeholder expires or gets its expiration from the update.
void PRESPsReaderQueue_updatePlaceholder(PRESPsReaderQueue *queue, const QAVClockTime *now,
                                         const PRESPsReaderQueueExpirationUpdate *u,
                                         PRESQuerySlotChanges *changes) {
    if (!queue->placeholderPending) {
        return;
    }
    if (!PRESPsReaderQueue_isAfter(&queue->placeholderExpiration, now)) {
        PRESPsReaderQueue_consumePlaceholder(queue, changes);
        return;
    }
    if (!u->update) {
        return;
    }
    switch (u->kind) {
        case PRES_PS_READER_QUEUE_EXPIRE_ALIVE:
            queue->placeholderExpiration = QAVClockTime_INFINITE;
            break;
        case PRES_PS_READER_QUEUE_EXPIRE_NO_WRITERS:
            queue->placeholderExpiration =
                u->duration != NULL ? PRESPsReaderQueue_addTime(now, u->duration) : QAVClockTime_INFINITE;
            break;
        case PRES_PS_READER_QUEUE_EXPIRE_DISPOSED:
            // The implicit instance is never disposed: a placeholder cannot stand for that.
            PRESPsReaderQueue_logIf(QAVLog_LEVEL_ERROR, PRUNE_METHOD, &QAVLOG_PRECONDITION_FAILURE);
            break;
        default:
            break;
    }
}

}  // namespace

int PRESPsReaderQueue_pruneAndUpdate(PRESPsReaderQueue *queue, const QAVClockTime *now, int32_t count,
                                     int update, const MIGGuid *writerGuid, int32_t kind,
                                     const QAVClockTime *duration, int force, PRESReaderStateMask *stateMask,
                                     PRESQuerySlotChanges *changes) {
    int32_t removed = 0;
    if (queue->expirationInUse || force) {
        const PRESPsReaderQueueExpirationUpdate u = {update, writerGuid, kind, duration};
        PRESPsReaderQueueEntry *entry = queue->committedHead;
        while (entry != NULL && !(count != 0 && removed >= count)) {
            PRESPsReaderQueueEntry *next = entry->committedNext;
            if (PRESPsReaderQueue_isAfter(&entry->expiration, now) &&
                (!PRESPsReaderQueue_rederiveExpiration(queue, entry, &u) ||
                 PRESPsReaderQueue_isAfter(&entry->expiration, now))) {
                entry = next;
                continue;
            }
            removed += PRESPsReaderQueue_removeCommittedEntry(queue, entry, changes);
            entry = next;
        }
        PRESPsReaderQueue_updatePlaceholder(queue, now, &u, changes);
    }
    if (stateMask != NULL) {
        *stateMask = PRESPsReaderQueue_getStateMask(queue);
    }
    return count >= 1 && removed >= count ? 1 : 0;
}

// The service's periodic clean-up: what is due as of now goes, nothing is re-derived.
bool PRESPsReaderQueue_pruneAndUpdate(PRESPsReaderQueue *queue, const QAVClockTime *now,
                                      uint16_t *stateMaskOut, PRESQuerySlotChanges *changesOut,
                                      REDAWorker * /*worker*/) {
    PRESPsReaderQueue_pruneAndUpdate(queue, now, 0, 0, NULL, PRES_PS_READER_QUEUE_EXPIRE_LIFESPAN, NULL, 0,
                                     stateMaskOut, changesOut);
    return true;
}

int PRESPsReaderQueue_checkDeadline(PRESPsReaderQueue *queue, QAVClockTime *next, const QAVClockTime *now) {
    const QAVClockTime *period = &queue->property.qos.deadlinePeriod;
    if (QAVClockTime_isInfinite(period)) {
        *next = QAVClockTime_INFINITE;
        return 0;
    }
    *next = QAVClockTime_isInfinite(&queue->deadlineBase)
                ? QAVClockTime_INFINITE
                : PRESPsReaderQueue_addTime(&queue->deadlineBase, period);
    if (!queue->deadlineStarted || PRESPsReaderQueue_isAfter(next, now)) {
        return 0;
    }
    queue->deadlineBase = *now;
    *next = PRESPsReaderQueue_addTime(now, period);
    if (queue->property.qos.ownershipKind == 1) {
        if (queue->deadlineEnabled) {
            PRESPsReaderQueue_selectOwner(queue, 1);
        } else {
            queue->ownerGuid = MIGGuid{};
            queue->ownerStrength = PRES_PS_READER_QUEUE_NO_OWNER_STRENGTH;
        }
    }
    return 1;
}
