#include "pres/tests/ps_enable_reader_fakes.h"

namespace prestest {

PsEnableReaderFakes &psEnableReaderFakes() {
    static PsEnableReaderFakes fakes;
    return fakes;
}

void PsEnableReaderFakes::reset() {
    queues.clear();
    failQueue = false;
    connectionCalls.clear();
    connections.clear();
    failConnection = false;
}

}  // namespace prestest

using prestest::psEnableReaderFakes;

PRESOdbcDatabaseConnection *PRESOdbcDatabaseConnectionGroup_assertDatabaseConnection(
    PRESOdbcDatabaseConnectionGroup *group, const char *dsn, const char *userName, const char *password,
    void *driverBinding, const char *driver) {
    psEnableReaderFakes().connectionCalls.push_back({group, dsn != nullptr ? dsn : "", userName != nullptr,
                                                     password != nullptr, driverBinding != nullptr,
                                                     driver != nullptr ? driver : ""});
    if (psEnableReaderFakes().failConnection || group == nullptr || dsn == nullptr) {
        return nullptr;
    }
    psEnableReaderFakes().connections.push_back({dsn});
    return &psEnableReaderFakes().connections.back();
}

PRESPsReaderQueue *PRESPsReaderQueue_new(const PRESPsReaderQueueProperty *property,
                                         const PRESTypePlugin *typePlugin, void *endpointData,
                                         QAVClock *clock, const PRESContentFilterPolicy *contentFilter,
                                         const PRESPsReaderQueueInfoCallbacks *readerQueueValue,
                                         PRESOdbcDatabaseConnection *connection) {
    if (psEnableReaderFakes().failQueue) {
        return nullptr;
    }
    PRESPsReaderQueue queue = {};
    queue.property = *property;
    queue.typePlugin = typePlugin;
    queue.endpointData = endpointData;
    queue.clock = clock;
    queue.contentFilter = contentFilter;
    queue.readerQueueValue = readerQueueValue;
    queue.connection = connection;
    psEnableReaderFakes().queues.push_back(queue);
    return &psEnableReaderFakes().queues.back();
}

void PRESPsReaderQueue_startDeadline(PRESPsReaderQueue *queue, const QAVClockTime *time) {
    queue->deadlineStarted = true;
    queue->deadlineStart = *time;
}

// ---- reading from a keyless queue: the stand-in holds nothing ----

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
                           PRESSampleInfo ***infos, PRESPsReaderLoanToken *token, int32_t maxSamples,
                           int32_t sampleStateMask, int32_t viewStateMask, int32_t instanceStateMask,
                           int32_t querySlot, PRESReaderStateMask *stateMask, PRESQuerySlotChanges *report) {
    return PRESPsReaderQueue_readOrTake(count, nullptr, queue, failReason, samples, infos, token, maxSamples,
                                        sampleStateMask, viewStateMask, instanceStateMask, querySlot,
                                        stateMask, report, 1);
}

int PRESPsReaderQueue_read(PRESPsReaderQueue *queue, int32_t *count, int32_t *failReason, void ***samples,
                           PRESSampleInfo ***infos, PRESPsReaderLoanToken *token, int32_t maxSamples,
                           int32_t sampleStateMask, int32_t viewStateMask, int32_t instanceStateMask,
                           int32_t querySlot, PRESReaderStateMask *stateMask, PRESQuerySlotChanges *report) {
    return PRESPsReaderQueue_readOrTake(count, nullptr, queue, failReason, samples, infos, token, maxSamples,
                                        sampleStateMask, viewStateMask, instanceStateMask, querySlot,
                                        stateMask, report, 0);
}

int PRESPsReaderQueue_takeInstance(PRESPsReaderQueue *queue, int32_t *count, int32_t *failReason,
                                   void ***samples, PRESSampleInfo ***infos, PRESPsReaderLoanToken *token,
                                   int32_t maxSamples, const PRESInstanceHandle *instance,
                                   int32_t sampleStateMask, int32_t viewStateMask, int32_t instanceStateMask,
                                   PRESReaderStateMask *stateMask, PRESQuerySlotChanges *report) {
    return PRESPsReaderQueue_readOrTake(count, instance, queue, failReason, samples, infos, token, maxSamples,
                                        sampleStateMask, viewStateMask, instanceStateMask, -1, stateMask,
                                        report, 1);
}

int PRESPsReaderQueue_readInstance(PRESPsReaderQueue *queue, int32_t *count, int32_t *failReason,
                                   void ***samples, PRESSampleInfo ***infos, PRESPsReaderLoanToken *token,
                                   int32_t maxSamples, const PRESInstanceHandle *instance,
                                   int32_t sampleStateMask, int32_t viewStateMask, int32_t instanceStateMask,
                                   PRESReaderStateMask *stateMask, PRESQuerySlotChanges *report) {
    return PRESPsReaderQueue_readOrTake(count, instance, queue, failReason, samples, infos, token, maxSamples,
                                        sampleStateMask, viewStateMask, instanceStateMask, -1, stateMask,
                                        report, 0);
}

int PRESPsReaderQueue_takeNextInstance(PRESPsReaderQueue *queue, int32_t *count, int32_t *failReason,
                                       void ***samples, PRESSampleInfo ***infos, PRESPsReaderLoanToken *token,
                                       int32_t maxSamples, const PRESInstanceHandle *previousInstance,
                                       int32_t sampleStateMask, int32_t viewStateMask,
                                       int32_t instanceStateMask, int32_t querySlot,
                                       PRESReaderStateMask *stateMask, PRESQuerySlotChanges *report) {
    return PRESPsReaderQueue_readOrTake(count, previousInstance, queue, failReason, samples, infos, token,
                                        maxSamples, sampleStateMask, viewStateMask, instanceStateMask,
                                        querySlot, stateMask, report, 1);
}

int PRESPsReaderQueue_readNextInstance(PRESPsReaderQueue *queue, int32_t *count, int32_t *failReason,
                                       void ***samples, PRESSampleInfo ***infos, PRESPsReaderLoanToken *token,
                                       int32_t maxSamples, const PRESInstanceHandle *previousInstance,
                                       int32_t sampleStateMask, int32_t viewStateMask,
                                       int32_t instanceStateMask, int32_t querySlot,
                                       PRESReaderStateMask *stateMask, PRESQuerySlotChanges *report) {
    return PRESPsReaderQueue_readOrTake(count, previousInstance, queue, failReason, samples, infos, token,
                                        maxSamples, sampleStateMask, viewStateMask, instanceStateMask,
                                        querySlot, stateMask, report, 0);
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

int PRESPsReaderQueue_takeNextSample(PRESPsReaderQueue *queue, int *found, void *destinationSample,
                                     DDS_SampleInfo *destinationInfo, PRESReaderStateMask *stateMask,
                                     PRESQuerySlotChanges *report) {
    return PRESPsReaderQueue_readOrTakeNextSample(1, queue, found, destinationSample, destinationInfo,
                                                  stateMask, report);
}

int PRESPsReaderQueue_readNextSample(PRESPsReaderQueue *queue, int *found, void *destinationSample,
                                     DDS_SampleInfo *destinationInfo, PRESReaderStateMask *stateMask,
                                     PRESQuerySlotChanges *report) {
    return PRESPsReaderQueue_readOrTakeNextSample(0, queue, found, destinationSample, destinationInfo,
                                                  stateMask, report);
}

void PRESPsReaderQueue_setQueryCondition(PRESPsReaderQueue *, int32_t, void *, void *,
                                         PRESCstReaderCollatorQueryFunction,
                                         PRESCstReaderCollatorQueryFunction, void *, int32_t,
                                         PRESQuerySlotChanges *) {}

void PRESPsReaderQueue_clearQueryCondition(PRESPsReaderQueue *, int32_t) {}
