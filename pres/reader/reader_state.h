#pragma once
// What both reader queues share with the readers that read through them: the sample, view and
// instance states and the reader state mask built from them, the report of changed query
// slots, the loan token, and the sample information record lent with every sample.

#include <cstdint>
#include <cstring>

#include "platform/osapi/clock.h"
#include "platform/reda/sequence_number.h"
#include "pres/reader/dds_sample_info.h"
#include "writer_history/pres_common/pres_common.h"

// ---- states ----

// Sample, view and instance states; read and take select with bit masks of these values, -1
// selecting every state.
typedef int32_t PRESInstanceState;
constexpr PRESInstanceState PRES_READ_SAMPLE_STATE = 1;
constexpr PRESInstanceState PRES_NOT_READ_SAMPLE_STATE = 2;
constexpr PRESInstanceState PRES_NEW_VIEW_STATE = 1;
constexpr PRESInstanceState PRES_NOT_NEW_VIEW_STATE = 2;
constexpr PRESInstanceState PRES_ALIVE_INSTANCE_STATE = 1;
constexpr PRESInstanceState PRES_NOT_ALIVE_DISPOSED_INSTANCE_STATE = 2;
constexpr PRESInstanceState PRES_NOT_ALIVE_NO_WRITERS_INSTANCE_STATE = 4;
constexpr int32_t PRES_ANY_STATE = -1;

// Bit 4·i + 2·v + s for instance state i (0 ALIVE, 1 NOT_ALIVE_DISPOSED, 2 NOT_ALIVE_NO_WRITERS),
// view state v (0 NEW, 1 NOT_NEW) and sample state s (0 READ, 1 NOT_READ). The queues report one
// after every operation: a bit is set while some instance holds a sample in that combination.
typedef uint16_t PRESReaderStateMask;
constexpr int32_t PRES_READER_STATE_COUNTER_COUNT = 12;
constexpr PRESReaderStateMask PRES_READER_STATE_MASK_ALL = 0x0FFF;

// The counter (and mask bit) of a combination of PRESInstanceState values; the sample side is
// 0 for READ and 1 for NOT_READ.
inline int32_t PRESReaderStateMask_index(PRESInstanceState instanceState, PRESInstanceState viewState,
                                         PRESInstanceState sampleState) {
    return (instanceState & 6) * 2 + (viewState - 1) * 2 +
           (sampleState == PRES_NOT_READ_SAMPLE_STATE ? 1 : 0);
}

// The mask a condition selects with, from its three state masks (-1: any).
PRESReaderStateMask PRESReaderStateMask_fromStateMasks(int32_t sampleStateMask, int32_t viewStateMask,
                                                       int32_t instanceStateMask);

// The mask of a queue whose instances share one (instance, view) state, as the keyless queue's
// single instance does: the READ bits when some entry holds a READ sample, the NOT_READ bits when
// some holds a NOT_READ one, narrowed to the view state and then to the instance state. A state
// that is none of the known values (0 before the first sample) leaves nothing.
PRESReaderStateMask PRESReaderStateMask_fromQueueState(int32_t entriesWithReadSamples,
                                                       int32_t entriesWithUnreadSamples,
                                                       PRESInstanceState viewState,
                                                       PRESInstanceState instanceState);

// Twelve counters of instances per state combination and the mask of the non-zero ones. The
// reader queues keep one for the whole queue and one per query slot.
struct PRESReaderStateCounters {
    PRESReaderStateMask mask;
    int32_t counters[PRES_READER_STATE_COUNTER_COUNT];
};
// Each returns 1 when the counter's mask bit changed (the counter left or reached 0).
int PRESReaderStateCounters_increment(PRESReaderStateCounters *counters, int32_t index);
int PRESReaderStateCounters_decrement(PRESReaderStateCounters *counters, int32_t index);

// The query slots whose state changed: bit i of mask names slot i, states[i] its new mask.
constexpr int32_t PRES_QUERY_SLOT_MAX = 32;
struct PRESQuerySlotChanges {
    uint32_t mask;
    uint16_t states[PRES_QUERY_SLOT_MAX];
};
// Records slot's new mask in changes (NULL: nothing recorded).
void PRESQuerySlotChanges_record(PRESQuerySlotChanges *changes, int32_t slot, PRESReaderStateMask mask);

// The number of samples lent by one read or take, handed back with the loan.
typedef int32_t PRESPsReaderLoanToken;

// ---- the sample information lent with each sample ----

// The layout-twins of the API's records: a handle or sequence number of the presentation layer
// and the API's form of it are the same octets.
static_assert(sizeof(DDS_InstanceHandle_t) == sizeof(PRESInstanceHandle));
static_assert(sizeof(DDS_SequenceNumber_t) == sizeof(REDASequenceNumber));
inline DDS_InstanceHandle_t DDS_InstanceHandle_from_presentationI(const PRESInstanceHandle &handle) {
    DDS_InstanceHandle_t out;
    std::memcpy(out.value, handle.keyHash.value, sizeof(out.value));
    out.length = handle.keyHash.length;
    out.is_valid = handle.isValid;
    return out;
}
inline PRESInstanceHandle DDS_InstanceHandle_to_presentationI(const DDS_InstanceHandle_t &handle) {
    PRESInstanceHandle out;
    std::memcpy(out.keyHash.value, handle.value, sizeof(out.keyHash.value));
    out.keyHash.length = handle.length;
    out.isValid = handle.is_valid;
    return out;
}
inline DDS_SequenceNumber_t DDS_SequenceNumber_from_presentationI(const REDASequenceNumber &sn) {
    return DDS_SequenceNumber_t{sn.high, sn.low};
}
inline REDASequenceNumber DDS_SequenceNumber_to_presentationI(const DDS_SequenceNumber_t &sn) {
    return REDASequenceNumber{sn.high, sn.low};
}

// One per lent sample, from the queue's info pool.
struct PRESSampleInfo : DDS_SampleInfo {
    void *user_object;    // filled and cleared by the queue's info callbacks; read and take leave it
    void *sample_record;  // the queue's sample record this info describes
};

// Runs on the private tail of every info record when the info pool creates or destroys it.
typedef void (*PRESPsReaderQueueInfoFunction)(void *infoTail, void *parameter);
struct PRESPsReaderQueueInfoCallbacks {
    PRESPsReaderQueueInfoFunction initialize;
    void *initializeParameter;
    PRESPsReaderQueueInfoFunction finalize;
    void *finalizeParameter;
};

// The info pool's hooks of both reader queues (parameter: their PRESPsReaderQueueInfoCallbacks):
// a new info starts zeroed and gets initialize on its user object, a destroyed one finalize; a
// NULL function is skipped.
void PRESPsReaderQueue_initializeInfo(void *info, void *callbacks);
void PRESPsReaderQueue_finalizeInfo(void *info, void *callbacks);

// ---- the API's conversions that the queues use ----

// The GUID's four host-order words, each most significant octet first.
void DDS_GUID_to_octetsI(DDS_GUID_t *out, const uint32_t words[4]);
// Negative seconds give {-1, 0}; otherwise seconds copied and the fraction turned into
// nanoseconds by shifts alone (within 0.625 ns of f * 10^9 / 2^32).
void DDS_Time_from_presentation_timeI(DDS_Time_t *out, const QAVClockTime *time);
