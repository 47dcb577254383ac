// The reader state mask and the per-state counters behind it, shared by both reader queues and
// the conditions that select with the mask.
#include "pres/reader/reader_state.h"

#include <cstring>

namespace {

// A counter's mask bit follows it: set exactly while the counter is not 0. 1 when it changed.
int PRESReaderStateCounters_updateBit(PRESReaderStateCounters *counters, int32_t index) {
    const PRESReaderStateMask bit = (PRESReaderStateMask)(1u << index);
    const PRESReaderStateMask before = counters->mask;
    // Tests for non-zero, not for positive, so a counter that fell below 0 would keep its bit set.
    if (counters->counters[index] != 0) {
        counters->mask = (PRESReaderStateMask)(counters->mask | bit);
    } else {
        counters->mask = (PRESReaderStateMask)(counters->mask & ~bit);
    }
    // Going from 0 to 1 or from 1 to 0 reports a change; from 1 to 2 or back it does not, because
    // the mask stays the same.
    return counters->mask != before;
}

bool PRESReaderState_isIndex(int32_t index) {
    return index >= 0 && index < PRES_READER_STATE_COUNTER_COUNT;
}

}  // namespace

PRESReaderStateMask PRESReaderStateMask_fromStateMasks(int32_t sampleStateMask, int32_t viewStateMask,
                                                       int32_t instanceStateMask) {
    const PRESInstanceState instanceStates[] = {PRES_ALIVE_INSTANCE_STATE,
                                                PRES_NOT_ALIVE_DISPOSED_INSTANCE_STATE,
                                                PRES_NOT_ALIVE_NO_WRITERS_INSTANCE_STATE};
    const PRESInstanceState viewStates[] = {PRES_NEW_VIEW_STATE, PRES_NOT_NEW_VIEW_STATE};
    const PRESInstanceState sampleStates[] = {PRES_READ_SAMPLE_STATE, PRES_NOT_READ_SAMPLE_STATE};
    PRESReaderStateMask mask = 0;
    for (PRESInstanceState instance : instanceStates) {
        for (PRESInstanceState view : viewStates) {
            for (PRESInstanceState sample : sampleStates) {
                // A combination is selected when all three masks contain its state, so a 0 in one
                // of them selects nothing, while -1 has every bit set. Unread samples (2) in any
                // view (-1) of alive instances (1) give bits 1 and 3, a mask of 0x00A.
                if ((instanceStateMask & instance) && (viewStateMask & view) && (sampleStateMask & sample)) {
                    mask = (PRESReaderStateMask)(mask |
                                                 (1u << PRESReaderStateMask_index(instance, view, sample)));
                }
            }
        }
    }
    return mask;
}

int PRESReaderStateCounters_increment(PRESReaderStateCounters *counters, int32_t index) {
    // An index outside 0 to 11 is ignored and looks to the caller like an unchanged mask.
    if (!PRESReaderState_isIndex(index)) {
        return 0;
    }
    ++counters->counters[index];
    return PRESReaderStateCounters_updateBit(counters, index);
}

int PRESReaderStateCounters_decrement(PRESReaderStateCounters *counters, int32_t index) {
    if (!PRESReaderState_isIndex(index)) {
        return 0;
    }
    // There is no floor at 0, so each decrement must match an earlier increment of the same index.
    --counters->counters[index];
    return PRESReaderStateCounters_updateBit(counters, index);
}

void PRESQuerySlotChanges_record(PRESQuerySlotChanges *changes, int32_t slot, PRESReaderStateMask mask) {
    if (changes == nullptr || slot < 0 || slot >= PRES_QUERY_SLOT_MAX) {
        return;
    }
    // Bits add up over several calls, while a slot recorded twice keeps its latest mask. An entry
    // in states has meaning only where its bit is set, so changes->mask must start at 0.
    changes->mask |= 1u << slot;
    changes->states[slot] = mask;
}

PRESReaderStateMask PRESReaderStateMask_fromQueueState(int32_t entriesWithReadSamples,
                                                       int32_t entriesWithUnreadSamples,
                                                       PRESInstanceState viewState,
                                                       PRESInstanceState instanceState) {
    uint32_t mask = 0;
    if (entriesWithReadSamples >= 1) {
        // Sample state is the lowest part of the bit number: even bits (0x555) stand for READ, odd
        // bits (0xAAA) for NOT_READ.
        mask |= 0x555;
    }
    if (entriesWithUnreadSamples > 0) {
        mask |= 0xAAA;
    }
    // View state picks pairs within each group of four bits: 0x333 keeps the lower pair, 0xCCC the
    // upper.
    switch (viewState) {
    case PRES_NEW_VIEW_STATE: mask &= 0x333; break;
    case PRES_NOT_NEW_VIEW_STATE: mask &= 0xCCC; break;
    default: mask = 0; break;
    }
    // Instance state picks one group of four. With read and unread entries, a new view and an
    // alive instance, the mask goes from 0xFFF to 0x333 to 0x003.
    switch (instanceState) {
    case PRES_ALIVE_INSTANCE_STATE: mask &= 0x00F; break;
    case PRES_NOT_ALIVE_DISPOSED_INSTANCE_STATE: mask &= 0x0F0; break;
    case PRES_NOT_ALIVE_NO_WRITERS_INSTANCE_STATE: mask &= 0xF00; break;
    default: mask = 0; break;
    }
    return (PRESReaderStateMask)mask;
}

void PRESPsReaderQueue_initializeInfo(void *info, void *callbacks) {
    const auto *hooks = static_cast<const PRESPsReaderQueueInfoCallbacks *>(callbacks);
    auto *sampleInfo = static_cast<PRESSampleInfo *>(info);
    // Must come before the hook: clearing afterwards would wipe what initialize stored in
    // user_object.
    std::memset(sampleInfo, 0, sizeof(*sampleInfo));
    if (hooks->initialize != nullptr) {
        hooks->initialize(&sampleInfo->user_object, hooks->initializeParameter);
    }
}

// Only the user object is handed to the hook; the rest of the record, sample_record included, is
// left as it is. The callbacks record itself must exist, as it is read without a null check.
void PRESPsReaderQueue_finalizeInfo(void *info, void *callbacks) {
    const auto *hooks = static_cast<const PRESPsReaderQueueInfoCallbacks *>(callbacks);
    if (hooks->finalize != nullptr) {
        hooks->finalize(&static_cast<PRESSampleInfo *>(info)->user_object, hooks->finalizeParameter);
    }
}
