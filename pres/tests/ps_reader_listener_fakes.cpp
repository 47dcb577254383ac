// Stand-ins of the reader queues' and collators' traffic operations and the condition triggers
// (see ps_reader_listener_fakes.h).

#include "pres/tests/ps_reader_listener_fakes.h"

#include <condition_variable>
#include <mutex>

#include <cstring>

#include "commend/reader/reader_service.h"
#include "pres/tests/ps_live_fakes.h"
#include "wire/cdr/stream.h"

namespace prestest {

namespace {

// The stand-ins' lock (recursive: a stand-in may record through another) and the signal of a
// new call.
std::recursive_mutex &PsReaderListenerFakes_mutex() {
    static std::recursive_mutex mutex;
    return mutex;
}
std::condition_variable_any &PsReaderListenerFakes_recorded() {
    static std::condition_variable_any recorded;
    return recorded;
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

std::vector<PsReaderQueueCall> PsReaderListenerFakes::snapshot() const {
    std::lock_guard<std::recursive_mutex> lock(PsReaderListenerFakes_mutex());
    return calls;
}

bool PsReaderListenerFakes::waitFor(const std::function<bool(const std::vector<PsReaderQueueCall> &)> &done,
                                    std::chrono::milliseconds bound) const {
    std::unique_lock<std::recursive_mutex> lock(PsReaderListenerFakes_mutex());
    return PsReaderListenerFakes_recorded().wait_for(lock, bound, [&] { return done(calls); });
}

void PsReaderListenerFakes::setRefusing(bool refuse) {
    std::lock_guard<std::recursive_mutex> lock(PsReaderListenerFakes_mutex());
    refusing = refuse;
}

void PsReaderListenerFakes::setFreeCount(int32_t count) {
    std::lock_guard<std::recursive_mutex> lock(PsReaderListenerFakes_mutex());
    freeCount = count;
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
    if (fakes.observer) {
        fakes.observer(call);
    }
    if (fakes.keepCalls) {
        fakes.trace.push_back(call.operation);
        fakes.calls.push_back(std::move(call));
    }
    prestest::PsReaderListenerFakes_recorded().notify_all();
}

PsReaderQueueAnswer nextAnswer(bool intake) {
    auto &answers = psReaderListenerFakes().answers;
    if (intake && psReaderListenerFakes().refusing) {
        return PsReaderQueueAnswer();  // taken: 0
    }
    if (answers.empty()) {
        PsReaderQueueAnswer answer;
        answer.result = intake ? 1 : 0;
        return answer;
    }
    PsReaderQueueAnswer answer = answers.front();
    answers.pop_front();
    return answer;
}

bool isPreset(const MIGKeyHash *keyHash) {
    if (keyHash == nullptr || keyHash->length != 16) {
        return false;
    }
    for (unsigned char octet : keyHash->value) {
        if (octet != 0) {
            return false;
        }
    }
    return true;
}

// Writes the answer's outputs; returns its result.
int answer(bool intake, int *dataAvailable, int32_t *lostCount, int32_t *rejectedCount,
           int32_t *rejectedReason, MIGKeyHash *keyHash, uint16_t *stateMask,
           PRESQuerySlotChanges *changedSlots) {
    const PsReaderQueueAnswer a = nextAnswer(intake);
    if (dataAvailable != nullptr) {
        *dataAvailable = a.dataAvailable;
    }
    *lostCount = a.lostCount;
    if (rejectedCount != nullptr) {
        *rejectedCount = a.rejectedCount;
        *rejectedReason = a.rejectedReason;
    }
    if (keyHash != nullptr && a.keyHash.length != 0) {
        *keyHash = a.keyHash;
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

constexpr uint16_t PS_READER_FAKES_PID_STATUS_INFO = 0x0071;

// The key hash and the status info flags of a received inline QoS list; length 0 and flags 0
// when it carries none.
void inlineKeyHashAndStatus(const QAVCdrStream &stream, MIGKeyHash *keyHashOut, uint32_t *statusOut) {
    MIGKeyHash &keyHash = *keyHashOut;
    keyHash = MIGKeyHash{};
    *statusOut = 0;
    const bool bigEndian = stream.byteOrder == QAVCdr_BIG_ENDIAN;
    const auto *octets = reinterpret_cast<const uint8_t *>(stream.buffer);
    const auto word = [&](int32_t at) {
        return bigEndian ? (uint16_t)(octets[at] << 8 | octets[at + 1])
                         : (uint16_t)(octets[at + 1] << 8 | octets[at]);
    };
    for (int32_t at = 0; at + 4 <= stream.bufferLength;) {
        const uint16_t id = word(at);
        const uint16_t size = word(at + 2);
        at += 4;
        if (id == QAVCdr_PID_SENTINEL || at + size > stream.bufferLength) {
            break;
        }
        if (id == MIG_PID_KEY_HASH && size >= sizeof(keyHash.value)) {
            memcpy(keyHash.value, octets + at, sizeof(keyHash.value));
            keyHash.length = sizeof(keyHash.value);
        }
        if (id == PS_READER_FAKES_PID_STATUS_INFO && size >= 4) {
            *statusOut = octets[at + 3];  // the flags are the last of its four octets
        }
        at += size;
    }
}

PsReaderQueueCall queueCall(const char *operation, bool keyed, const void *queue, const void *writerQueue) {
    PsReaderQueueCall call;
    call.operation = operation;
    call.keyed = keyed;
    call.queue = queue;
    call.writerQueue = writerQueue;
    return call;
}

PsReaderQueueCall traffic(const char *operation, bool keyed, const void *queue, const void *writerQueue,
                          const REDASequenceNumber *sn, int32_t missingCount,
                          const QAVClockTime *timestampTime, const QAVClockTime *time,
                          const MIGKeyHash *keyHash) {
    PsReaderQueueCall call = queueCall(operation, keyed, queue, writerQueue);
    call.sn = sn != nullptr ? *sn : REDASequenceNumber{};
    call.missingCount = missingCount;
    call.timestampTime = *timestampTime;
    call.time = *time;
    call.keyHashPreset = isPreset(keyHash);
    return call;
}

PsReaderQueueCall newData(const char *operation, bool keyed, const void *queue, const void *writerQueue,
                          const MIGSequenceNumberSet *receivedSet, const REDASequenceNumber *firstMissingSn,
                          int32_t one, COMMENDReceivedSample *sample, int32_t strength, int32_t missingCount,
                          const QAVClockTime *timestampTime, const QAVClockTime *receptionTime,
                          const MIGKeyHash *keyHash) {
    PsReaderQueueCall call = traffic(operation, keyed, queue, writerQueue, &sample->sample.sequenceNumber,
                                     missingCount, timestampTime, receptionTime, keyHash);
    call.receivedSet = receivedSet;
    call.firstMissingSn = firstMissingSn;
    if (firstMissingSn != nullptr) {
        call.firstMissingSnValue = *firstMissingSn;
    }
    call.one = one;
    call.sample = sample;
    const VORN_Transport_Buffer &payload = sample->sample.receivedPayload;
    if (payload.pointer != nullptr && payload.length > 0) {
        call.payload.assign(payload.pointer, static_cast<size_t>(payload.length));
    }
    call.writerGuid = sample->writerGuid;
    if (sample->inlineQosStream != nullptr) {
        inlineKeyHashAndStatus(*sample->inlineQosStream, &call.inlineKeyHash, &call.inlineStatusInfo);
    }
    call.strength = strength;
    return call;
}

}  // namespace

int PRESPsReaderQueue_newData(PRESPsReaderQueue *queue, int *dataAvailable, int32_t *lostCount,
                              int32_t *rejectedCount, int32_t *rejectedReason, int32_t *outWord,
                              PRESPsReaderQueueRemoteWriterQueue *writerQueue,
                              const MIGSequenceNumberSet *receivedSet,
                              const REDASequenceNumber *firstMissingSn, int32_t one,
                              COMMENDReceivedSample *sample, int32_t ownershipStrength, int32_t missingCount,
                              const QAVClockTime *timestampTime, const QAVClockTime *receptionTime,
                              uint16_t *stateMask, PRESQuerySlotChanges *changedSlots, REDAWorker *) {
    const FakesLock lock;
    PsReaderQueueCall call =
        newData("newData", false, queue, writerQueue, receivedSet, firstMissingSn, one, sample,
                ownershipStrength, missingCount, timestampTime, receptionTime, nullptr);
    *outWord = 0;
    call.result = answer(true, dataAvailable, lostCount, rejectedCount, rejectedReason, nullptr, stateMask,
                         changedSlots);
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
    record(traffic("lostData", false, queue, writerQueue, sn, missingCount, timestampTime, time, nullptr));
    return answer(false, nullptr, lostCount, nullptr, nullptr, nullptr, stateMask, changedSlots);
}

int PRESPsReaderQueue_commitData(PRESPsReaderQueue *queue, int32_t *lostCount,
                                 PRESPsReaderQueueRemoteWriterQueue *writerQueue,
                                 const REDASequenceNumber *sn, int32_t missingCount,
                                 const QAVClockTime *timestampTime, const QAVClockTime *time,
                                 uint16_t *stateMask, PRESQuerySlotChanges *changedSlots, REDAWorker *) {
    const FakesLock lock;
    record(traffic("commitData", false, queue, writerQueue, sn, missingCount, timestampTime, time, nullptr));
    return answer(false, nullptr, lostCount, nullptr, nullptr, nullptr, stateMask, changedSlots);
}

int32_t PRESPsReaderQueue_getFreeCount(PRESPsReaderQueue *queue,
                                       PRESPsReaderQueueRemoteWriterQueue *writerQueue) {
    const FakesLock lock;
    record(queueCall("getFreeCount", false, queue, writerQueue));
    return psReaderListenerFakes().freeCount;
}

void PRESPsReaderQueue_activateRemoteWriterQueue(PRESPsReaderQueue *queue,
                                                 PRESPsReaderQueueRemoteWriterQueue *writerQueue) {
    const FakesLock lock;
    record(queueCall("activate", false, queue, writerQueue));
    prestest::psLiveFakes().queueCalls.push_back({true, true, queue, writerQueue});
}

void PRESPsReaderQueue_getRemoteWriterQueueCommittedSn(PRESPsReaderQueue *queue, REDASequenceNumber *sn,
                                                       PRESPsReaderQueueRemoteWriterQueue *writerQueue) {
    const FakesLock lock;
    record(queueCall("committedSn", false, queue, writerQueue));
    *sn = psReaderListenerFakes().committedSn;
}
