// Stand-ins of the keyless reader queues' traffic operations (see ps_reader_listener_fakes.h).

#include "pres/tests/ps_reader_listener_fakes.h"

#include <mutex>

#include "commend/reader/reader_service.h"
#include "pres/tests/ps_live_fakes.h"

namespace prestest {

namespace {

// The stand-ins' lock (recursive: a stand-in may record through another).
std::recursive_mutex &PsReaderListenerFakes_mutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

}  // namespace

PsReaderListenerFakes &psReaderListenerFakes() {
    static PsReaderListenerFakes fakes;
    return fakes;
}

void PsReaderListenerFakes::reset() {
    std::lock_guard<std::recursive_mutex> lock(PsReaderListenerFakes_mutex());
    *this = PsReaderListenerFakes();
}

std::vector<PsReaderQueueCall> PsReaderListenerFakes::callsOf(const std::string &operation) const {
    std::lock_guard<std::recursive_mutex> lock(PsReaderListenerFakes_mutex());
    std::vector<PsReaderQueueCall> found;
    for (const PsReaderQueueCall &call : calls) {
        if (call.operation == operation) {
            found.push_back(call);
        }
    }
    return found;
}

}  // namespace prestest

using prestest::psReaderListenerFakes;
using prestest::PsReaderQueueAnswer;
using prestest::PsReaderQueueCall;

namespace {

// Held by every stand-in for its whole call.
struct FakesLock {
    std::lock_guard<std::recursive_mutex> lock{prestest::PsReaderListenerFakes_mutex()};
};

void record(PsReaderQueueCall call) {
    prestest::PsReaderListenerFakes &fakes = psReaderListenerFakes();
    fakes.trace.push_back(call.operation);
    fakes.calls.push_back(std::move(call));
}

PsReaderQueueAnswer nextAnswer(bool intake) {
    auto &answers = psReaderListenerFakes().answers;
    if (answers.empty()) {
        PsReaderQueueAnswer answer;
        answer.result = intake ? 1 : 0;
        return answer;
    }
    PsReaderQueueAnswer answer = answers.front();
    answers.pop_front();
    return answer;
}

// Writes the answer's outputs; returns its result.
int answer(bool intake, int *dataAvailable, int32_t *lostCount, int32_t *rejectedCount,
           int32_t *rejectedReason, uint16_t *stateMask, PRESQuerySlotChanges *changedSlots) {
    const PsReaderQueueAnswer a = nextAnswer(intake);
    if (dataAvailable != nullptr) {
        *dataAvailable = a.dataAvailable;
    }
    *lostCount = a.lostCount;
    if (rejectedCount != nullptr) {
        *rejectedCount = a.rejectedCount;
        *rejectedReason = a.rejectedReason;
    }
    *stateMask = a.stateMask;
    changedSlots->mask |= a.changedSlots;
    for (int32_t slot = 0; slot < 32; ++slot) {
        if ((a.changedSlots & (1u << slot)) != 0) {
            changedSlots->states[slot] = a.slotState;
        }
    }
    return a.result;
}

PsReaderQueueCall queueCall(const char *operation, const void *queue, const void *writerQueue) {
    PsReaderQueueCall call;
    call.operation = operation;
    call.queue = queue;
    call.writerQueue = writerQueue;
    return call;
}

PsReaderQueueCall traffic(const char *operation, const void *queue, const void *writerQueue,
                          const REDASequenceNumber *sn, int32_t missingCount,
                          const QAVClockTime *timestampTime, const QAVClockTime *time) {
    PsReaderQueueCall call = queueCall(operation, queue, writerQueue);
    call.sn = sn != nullptr ? *sn : REDASequenceNumber{};
    call.missingCount = missingCount;
    call.timestampTime = *timestampTime;
    call.time = *time;
    return call;
}

}  // namespace

int PRESPsReaderQueue_newData(PRESPsReaderQueue *queue, int *dataAvailable, int32_t *lostCount,
                              int32_t *rejectedCount, int32_t *rejectedReason, int32_t *outWord,
                              PRESPsReaderQueueRemoteWriterQueue *writerQueue,
                              const MIGSequenceNumberSet *receivedSet,
                              const REDASequenceNumber *firstMissingSn, int32_t one,
                              COMMENDReceivedSample *sample, int32_t, int32_t missingCount,
                              const QAVClockTime *timestampTime, const QAVClockTime *receptionTime,
                              uint16_t *stateMask, PRESQuerySlotChanges *changedSlots, REDAWorker *) {
    const FakesLock lock;
    PsReaderQueueCall call = traffic("newData", queue, writerQueue, &sample->sample.sequenceNumber,
                                     missingCount, timestampTime, receptionTime);
    call.receivedSet = receivedSet;
    call.firstMissingSn = firstMissingSn;
    call.one = one;
    call.sample = sample;
    *outWord = 0;
    call.result =
        answer(true, dataAvailable, lostCount, rejectedCount, rejectedReason, stateMask, changedSlots);
    const int result = call.result;
    record(std::move(call));
    return result;
}

int PRESPsReaderQueue_lostData(PRESPsReaderQueue *queue, int32_t *lostCount,
                               PRESPsReaderQueueRemoteWriterQueue *writerQueue, const REDASequenceNumber *sn,
                               int32_t missingCount, const QAVClockTime *timestampTime,
                               const QAVClockTime *time, uint16_t *stateMask,
                               PRESQuerySlotChanges *changedSlots, REDAWorker *) {
    const FakesLock lock;
    record(traffic("lostData", queue, writerQueue, sn, missingCount, timestampTime, time));
    return answer(false, nullptr, lostCount, nullptr, nullptr, stateMask, changedSlots);
}

int PRESPsReaderQueue_commitData(PRESPsReaderQueue *queue, int32_t *lostCount,
                                 PRESPsReaderQueueRemoteWriterQueue *writerQueue,
                                 const REDASequenceNumber *sn, int32_t missingCount,
                                 const QAVClockTime *timestampTime, const QAVClockTime *time,
                                 uint16_t *stateMask, PRESQuerySlotChanges *changedSlots, REDAWorker *) {
    const FakesLock lock;
    record(traffic("commitData", queue, writerQueue, sn, missingCount, timestampTime, time));
    return answer(false, nullptr, lostCount, nullptr, nullptr, stateMask, changedSlots);
}

int32_t PRESPsReaderQueue_getFreeCount(PRESPsReaderQueue *queue,
                                       PRESPsReaderQueueRemoteWriterQueue *writerQueue) {
    const FakesLock lock;
    record(queueCall("getFreeCount", queue, writerQueue));
    return psReaderListenerFakes().freeCount;
}

void PRESPsReaderQueue_activateRemoteWriterQueue(PRESPsReaderQueue *queue,
                                                 PRESPsReaderQueueRemoteWriterQueue *writerQueue) {
    const FakesLock lock;
    record(queueCall("activate", queue, writerQueue));
    prestest::psLiveFakes().queueCalls.push_back({true, queue, writerQueue});
}

void PRESPsReaderQueue_getRemoteWriterQueueCommittedSn(PRESPsReaderQueue *queue, REDASequenceNumber *sn,
                                                       PRESPsReaderQueueRemoteWriterQueue *writerQueue) {
    const FakesLock lock;
    record(queueCall("committedSn", queue, writerQueue));
    *sn = psReaderListenerFakes().committedSn;
}
