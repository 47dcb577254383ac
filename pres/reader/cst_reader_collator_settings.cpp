// The keyed reader queue's settings and the questions the service asks of it while the reader
// lives: QoS changes (deadline, time-based filter, reader data lifecycle, content filter), the
// deadline event's walk over the instances, the free count the reliability engine sizes its
// deliveries by, statistics, loans and the durable state's shutdown.
//
// Like every operation of the queue these run under the reader record's exclusive area, held by
// the caller. The instance iterator lives in the queue itself: the deadline event is its only
// user, and it walks the instances in one go under that same area.

#include "pres/participant/content_filtered_topic.h"
#include "pres/reader/cst_reader_collator.h"
#include "pres/reader/cst_reader_collator_records.h"
#include "pres/reader/virtual_writer_list.h"

namespace {

// What the free count answers when nothing limits the writer.
constexpr int32_t FREE_COUNT_UNLIMITED = 2147483647;

constexpr int32_t HISTORY_KEEP_LAST = 0;
constexpr int32_t OWNERSHIP_EXCLUSIVE = 1;

}  // namespace

void PRESCstReaderCollator_setDeadline(PRESCstReaderCollator *collator, const QAVClockTime *period) {
    collator->property.qos.deadlinePeriod = *period;
    collator->deadlineEnabled = QAVClockTime_isInfinite(period) ? 0 : 1;
}

void PRESCstReaderCollator_setTimeBasedFilter(PRESCstReaderCollator *collator,
                                              const QAVClockTime *minimumSeparation) {
    collator->property.qos.minimumSeparation = *minimumSeparation;
}

// A changed delay applies at once to the instances already in its state: their entries'
// expiration times are recomputed and what expired under the new delay goes now, rather than
// at the next periodic purge.
void PRESCstReaderCollator_setReaderDataLifecycle(PRESCstReaderCollator *collator, REDAWorker * /*worker*/,
                                                  const PRESReaderDataLifecycleQosPolicy *lifecycle,
                                                  PRESReaderStateMask *stateMaskOut,
                                                  PRESQuerySlotChanges *report) {
    PRESReaderQueueQos *qos = &collator->property.qos;
    const QAVClockTime *noWritersDelay = &lifecycle->autopurgeNoWriterSamplesDelay;
    const QAVClockTime *disposedDelay = &lifecycle->autopurgeDisposedSamplesDelay;
    if (!QAVClockTime_isInfinite(noWritersDelay) || !QAVClockTime_isInfinite(disposedDelay)) {
        collator->expirationChecksEnabled = 1;
    }
    const bool disposedChanged =
        QAVClockTime_compare(disposedDelay, &qos->autopurgeDisposedSamplesDelay) != 0;
    const bool noWritersChanged =
        QAVClockTime_compare(noWritersDelay, &qos->autopurgeNoWriterSamplesDelay) != 0;
    if (disposedChanged || noWritersChanged) {
        QAVClockTime now = QAVClockTime_ZERO;
        collator->clock->getTime(collator->clock, &now);
        PRESReaderStateMask ignored = 0;
        if (disposedChanged) {
            PRESCstReaderCollator_pruneAndUpdate(collator, &now, 0, 1, nullptr,
                                                 PRES_CST_READER_COLLATOR_PRUNE_DISPOSED, disposedDelay, 0,
                                                 &ignored, report);
        }
        if (noWritersChanged) {
            PRESCstReaderCollator_pruneAndUpdate(collator, &now, 0, 1, nullptr,
                                                 PRES_CST_READER_COLLATOR_PRUNE_NO_WRITERS, noWritersDelay, 0,
                                                 &ignored, report);
        }
    }
    qos->autopurgeNoWriterSamplesDelay = *noWritersDelay;
    qos->autopurgeDisposedSamplesDelay = *disposedDelay;
    if (stateMaskOut != nullptr) {
        *stateMaskOut = collator->counters.mask;
    }
}

// The key-only test tells whether the filter reads key fields alone; only then may a result
// be kept per instance. The new generation makes every result cached under the old filter
// stale.
void PRESCstReaderCollator_setContentFilter(PRESCstReaderCollator *collator,
                                            const PRESContentFilterPolicy *filter) {
    collator->contentFilter = filter;
    collator->contentFilterPerInstanceCacheable = 0;
    if (filter != nullptr && filter->fourthFunction != nullptr) {
        collator->contentFilterPerInstanceCacheable =
            filter->fourthFunction(filter->owner, filter->filterData, filter->handle);
    }
    ++collator->contentFilterGeneration;
}

// ---- instance iteration ----

// The iterator stands on the index node last handed out (a bucket head before the first).
void PRESCstReaderCollator_beginInstanceIteration(PRESCstReaderCollator *collator) {
    collator->instanceIterator = collator->instanceIndex->buckets[0].head;
}

PRESCstReaderCollatorInstance *PRESCstReaderCollator_nextInstance(PRESCstReaderCollator *collator) {
    REDASkiplistNode *node = collator->instanceIterator;
    while (node != nullptr) {
        node = PRESCstReaderCollator_nextIndexNode(collator, node);
        if (node == nullptr) {
            break;
        }
        // Instance entries whose state was removed stay in the index for their key alone.
        PRESCstReaderCollatorInstanceEntry *instanceEntry =
            PRESCstReaderCollator_instanceEntryOfKey(node->userData);
        if (instanceEntry->instance != nullptr) {
            collator->instanceIterator = node;
            return instanceEntry->instance;
        }
    }
    collator->instanceIterator = nullptr;
    return nullptr;
}

void PRESCstReaderCollator_endInstanceIteration(PRESCstReaderCollator *collator) {
    collator->instanceIterator = nullptr;
}

void PRESCstReaderCollator_getInstanceHandle(PRESCstReaderCollator * /*collator*/,
                                             PRESInstanceHandle *handleOut,
                                             const PRESCstReaderCollatorInstance *instance) {
    handleOut->keyHash = instance->instanceEntry->keyHash;
    handleOut->isValid = 1;
}

// A missed deadline restarts the period from now, and under exclusive ownership hands the
// instance to the strongest other writer: the owner that went quiet is passed over.
int PRESCstReaderCollator_checkInstanceDeadline(PRESCstReaderCollator *collator, QAVClockTime *next,
                                                const QAVClockTime *now,
                                                PRESCstReaderCollatorInstance *instance) {
    const QAVClockTime *period = &collator->property.qos.deadlinePeriod;
    if (!collator->deadlineEnabled || instance->instanceState != PRES_ALIVE_INSTANCE_STATE) {
        *next = QAVClockTime_INFINITE;
        return 0;
    }
    QAVClockTime_add(next, &instance->deadlineBase, period);
    if (QAVClockTime_compare(now, next) < 0) {
        return 0;
    }
    instance->deadlineBase = *now;
    QAVClockTime_add(next, now, period);
    if (collator->property.qos.ownershipKind == OWNERSHIP_EXCLUSIVE) {
        PRESCstReaderCollator_selectOwner(instance, 1);
    }
    return 1;
}

// ---- what the engine and the service ask ----

// In messages, not samples: a batch brings several samples at once, so each room is divided by
// the most samples a message was seen to carry. Under keep-last history the visible entries
// count as room, since a new sample pushes the oldest out instead of being refused.
int32_t PRESCstReaderCollator_getFreeCount(PRESCstReaderCollator *collator,
                                           PRESCstReaderCollatorRemoteWriterQueue *writerQueue) {
    int32_t perWriter = FREE_COUNT_UNLIMITED;
    if (writerQueue != nullptr) {
        if (collator->property.maxSamplesPerRemoteWriter >= 0) {
            perWriter = collator->property.maxSamplesPerRemoteWriter - writerQueue->samplesHeld;
        }
        if (writerQueue->samplesPerMessage > 0) {
            perWriter /= writerQueue->samplesPerMessage;
        }
    }
    int32_t total = FREE_COUNT_UNLIMITED;
    if (collator->maxSamples >= 0) {
        total = collator->maxSamples - collator->countedSamples - collator->notAliveSampleCount;
        if (collator->property.qos.history[0] == HISTORY_KEEP_LAST) {
            total += collator->visibleEntryCount;
        }
        // The not-alive entries of writers that left are never refused, so they may hold more
        // than max_samples leaves: no room then, which the engine reads only as 0.
        total = total < 0 ? 0 : total;
    }
    if (collator->samplesPerMessage > 0) {
        total /= collator->samplesPerMessage;
    }
    return perWriter < total ? perWriter : total;
}

int PRESCstReaderCollator_hasOutstandingLoans(PRESCstReaderCollator *collator) {
    return collator->loanedSamples > 0 ? 1 : 0;
}

void PRESCstReaderCollator_getRemoteWriterQueueCommittedSn(
    PRESCstReaderCollator * /*collator*/, REDASequenceNumber *snOut,
    PRESCstReaderCollatorRemoteWriterQueue *writerQueue) {
    *snOut = writerQueue->committedSn;
}

// The caller gets the counts since the last reset before they are zeroed.
void PRESReaderQueueStatistics_copy(PRESCstReaderCollatorStatistics *statistics,
                                    PRESCstReaderCollatorStatistics *destination, int keep, int reset) {
    if (destination != nullptr) {
        *destination = *statistics;
    }
    if (reset && !keep) {
        statistics->contentFilteredSamplesSinceReset = 0;
        statistics->contentFilteredBytesSinceReset = 0;
        statistics->timeFilteredSamplesSinceReset = 0;
        statistics->timeFilteredBytesSinceReset = 0;
    }
}

void PRESCstReaderCollator_getStatistics(PRESCstReaderCollator *collator,
                                         PRESCstReaderCollatorStatistics *destination, int cacheOnly,
                                         int reset) {
    PRESReaderQueueStatistics_copy(collator->statistics, destination, cacheOnly, reset);
}

void PRESCstReaderCollator_shutdownVirtualWriterList(PRESCstReaderCollator *collator) {
    if (collator->durableState != nullptr) {
        PRESReaderQueueVirtualWriterList_shutdownOdbc(collator->durableState);
    }
}
