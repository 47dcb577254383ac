// The event, receiver pool and database policies: their values, copies and bounds.
//
// Each policy owns the cpu_list of its thread settings, so each copy goes through
// DDS_ThreadSettings_t_copy and each finalize through DDS_ThreadSettings_t_finalize; every
// other field is plain data. The bounds checks walk their rules in a fixed order and stop at
// the first one broken, naming its field (or its pair of fields) as a warning.

#include "dds_c/dds_status.h"
#include "dds_c/dds_thread_qos.h"
#include "dds_c/types/dds_log.h"

namespace {

// Upper bound for both the initial and the maximum count of events. DDS_LENGTH_UNLIMITED is let
// through separately, for the maximum only.
constexpr DDS_Long DDS_EVENT_COUNT_MAX = 1000000;
constexpr DDS_Long DDS_RECEIVE_THREADS_MAX = 10000;
// 1073741824 bytes, which is 1 GiB.
constexpr DDS_Long DDS_RECEIVE_BUFFER_SIZE_MAX = 0x40000000;
constexpr DDS_Long DDS_RECEIVE_BUFFER_ALIGNMENT_MAX = 1024;
constexpr DDS_Long DDS_DATABASE_RECORDS_MAX = 10000000;
constexpr DDS_Long DDS_DATABASE_SKIPLIST_LEVEL_MAX = 31;
constexpr DDS_Long DDS_DATABASE_BLOCK_SIZE_MAX = 10000000;
constexpr DDS_Long DDS_DATABASE_WEAK_REFERENCES_MAX = 100000000;
constexpr DDS_Duration_t DDS_DATABASE_ZERO = {0, 0};
// 365 days of 86400 seconds. The bound is inclusive, so a period of exactly one year passes.
constexpr DDS_Duration_t DDS_DATABASE_ONE_YEAR = {31536000, 0};

// For misuse and failures, logged as errors. Broken bounds go through the two functions below,
// which log warnings.
#define DDSThreadQos_error(METHOD, TEMPLATE, ARG) \
    DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_ERROR, METHOD, &TEMPLATE, ARG)

// Returns false in each case, so that a check can log and leave in a single return statement.
bool DDSThreadQos_inconsistent(const char *methodName, const char *field) {
    DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_WARNING, methodName, &DDS_LOG_INCONSISTENT_POLICY_s, field);
    return false;
}

// For two fields that are each acceptable alone but contradict each other. The order of the names
// affects the message only.
bool DDSThreadQos_inconsistentPair(const char *methodName, const char *first, const char *second) {
    DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_WARNING, methodName, &DDS_LOG_INCONSISTENT_POLICIES_ss,
                 first, second);
    return false;
}

// Both ends are included. DDS_LENGTH_UNLIMITED is negative and fails with the minimum of 1 used
// here, so fields that allow it test for it first.
bool DDSThreadQos_within(DDS_Long value, DDS_Long minimum, DDS_Long maximum) {
    return value >= minimum && value <= maximum;
}

// Infinite compares above one year, so it is refused with every finite bound.
bool DDSThreadQos_spanWithinYear(const DDS_Duration_t *span) {
    return DDS_Duration_compare(span, &DDS_DATABASE_ZERO) >= 0 &&
           DDS_Duration_compare(span, &DDS_DATABASE_ONE_YEAR) <= 0;
}

// The policies share the shape "thread settings, then plain fields": the plain part is copied
// only once the thread settings are.
template <class Policy>
Policy *DDSThreadQos_copy(Policy *self, const Policy *src, const char *methodName) {
    // The message names self first when both pointers are NULL.
    if (self == nullptr || src == nullptr) {
        DDSThreadQos_error(methodName, DDS_LOG_BAD_PARAMETER_s, self == nullptr ? "self" : "src");
        return nullptr;
    }
    // Nothing to do, and it spares the sequence a copy onto itself.
    if (self == src) {
        return self;
    }
    // A shallow copy: the local record takes over self's list buffer, so the copy below can reuse
    // or replace it while self's other fields stay untouched. Until thread is stored back,
    // self->thread may hold an outdated handle, which is why both ways out of this point write it
    // back.
    DDS_ThreadSettings_t thread = self->thread;
    if (DDS_ThreadSettings_t_copy(&thread, &src->thread) == nullptr) {
        self->thread = thread;  // the list may have been reallocated: keep what it holds now
        DDSThreadQos_error(methodName, DDS_LOG_COPY_FAILURE_s, "thread");
        return nullptr;
    }
    *self = *src;
    // The assignment above also put src's list handle into self. Putting the local record back
    // makes self own its own buffer again; without it both policies would finalize the same
    // memory, and self's own would be lost.
    self->thread = thread;
    return self;
}

// Only the thread settings own memory, so nothing else needs releasing. The fields keep their
// values, and the policy has to be initialized again before it is reused.
template <class Policy>
void DDSThreadQos_finalize(Policy *self, const char *methodName) {
    if (self == nullptr) {
        DDSThreadQos_error(methodName, DDS_LOG_BAD_PARAMETER_s, "self");
        return;
    }
    DDS_ThreadSettings_t_finalize(&self->thread);
}

// Starts from the initialized settings, so stack size, CPU list and rotation have their defaults
// and only mask and priority differ by policy. It must not be used on settings that hold a list,
// which would be dropped without being freed.
void DDSThreadQos_setThread(DDS_ThreadSettings_t *thread, DDS_ThreadSettingsKindMask mask, DDS_Long priority) {
    DDS_ThreadSettings_t_initialize(thread);
    thread->mask = mask;
    thread->priority = priority;
}

}  // namespace

// ---- event ----

extern "C" void DDS_EventQosPolicy_initialize(DDS_EventQosPolicy *self) {
    if (self == nullptr) {
        DDSThreadQos_error("DDS_EventQosPolicy_initialize", DDS_LOG_BAD_PARAMETER_s, "self");
        return;
    }
    *self = DDS_EventQosPolicy_INITIALIZER;
}

// Differs from initialize in the thread settings: the initializer supplies the plain fields, then
// the event thread gets its own mask and a priority below normal. Like initialize, it does not
// release an earlier CPU list.
extern "C" void DDS_EventQosPolicy_get_default(DDS_EventQosPolicy *self) {
    if (self == nullptr) {
        DDSThreadQos_error("DDS_EventQosPolicy_get_default", DDS_LOG_BAD_PARAMETER_s, "self");
        return;
    }
    *self = DDS_EventQosPolicy_INITIALIZER;
    DDSThreadQos_setThread(&self->thread, DDS_THREAD_SETTINGS_FLOATING_POINT | DDS_THREAD_SETTINGS_STDIO,
                           DDS_THREAD_PRIORITY_BELOW_NORMAL);
}

extern "C" void DDS_EventQosPolicy_finalize(DDS_EventQosPolicy *self) {
    DDSThreadQos_finalize(self, "DDS_EventQosPolicy_finalize");
}

// Both policies must be initialized. On failure it returns NULL with the counts of self unchanged,
// though its thread settings may be partly replaced.
extern "C" DDS_EventQosPolicy *DDS_EventQosPolicy_copy(DDS_EventQosPolicy *self, const DDS_EventQosPolicy *src) {
    return DDSThreadQos_copy(self, src, "DDS_EventQosPolicy_copy");
}

// Expects a valid pointer. The range of each count is settled before the two are compared, so a
// max_count of 0 is reported by itself and not as a pair with initial_count.
extern "C" DDS_Boolean DDS_EventQosPolicy_is_consistentI(const DDS_EventQosPolicy *self) {
    const char *const METHOD_NAME = "DDS_EventQosPolicy_is_consistentI";
    if (!DDSThreadQos_within(self->initial_count, 1, DDS_EVENT_COUNT_MAX)) {
        return DDSThreadQos_inconsistent(METHOD_NAME, "initial_count");
    }
    if (self->max_count != DDS_LENGTH_UNLIMITED && !DDSThreadQos_within(self->max_count, 1, DDS_EVENT_COUNT_MAX)) {
        return DDSThreadQos_inconsistent(METHOD_NAME, "max_count");
    }
    // An initial_count of 256 with a max_count of 100 fails here, while equal counts pass and give
    // a pool that does not grow.
    if (self->max_count != DDS_LENGTH_UNLIMITED && self->max_count < self->initial_count) {
        return DDSThreadQos_inconsistentPair(METHOD_NAME, "max_count", "initial_count");
    }
    return DDS_BOOLEAN_TRUE;
}

// ---- receiver pool ----

extern "C" void DDS_ReceiverPoolQosPolicy_initialize(DDS_ReceiverPoolQosPolicy *self) {
    if (self == nullptr) {
        DDSThreadQos_error("DDS_ReceiverPoolQosPolicy_initialize", DDS_LOG_BAD_PARAMETER_s, "self");
        return;
    }
    *self = DDS_ReceiverPoolQosPolicy_INITIALIZER;
}

// As for events, but with a priority above normal for the receive threads.
extern "C" void DDS_ReceiverPoolQosPolicy_get_default(DDS_ReceiverPoolQosPolicy *self) {
    if (self == nullptr) {
        DDSThreadQos_error("DDS_ReceiverPoolQosPolicy_get_default", DDS_LOG_BAD_PARAMETER_s, "self");
        return;
    }
    *self = DDS_ReceiverPoolQosPolicy_INITIALIZER;
    DDSThreadQos_setThread(&self->thread, DDS_THREAD_SETTINGS_FLOATING_POINT | DDS_THREAD_SETTINGS_STDIO,
                           DDS_THREAD_PRIORITY_ABOVE_NORMAL);
}

extern "C" void DDS_ReceiverPoolQosPolicy_finalize(DDS_ReceiverPoolQosPolicy *self) {
    DDSThreadQos_finalize(self, "DDS_ReceiverPoolQosPolicy_finalize");
}

extern "C" DDS_ReceiverPoolQosPolicy *DDS_ReceiverPoolQosPolicy_copy(DDS_ReceiverPoolQosPolicy *self,
                                                                     const DDS_ReceiverPoolQosPolicy *src) {
    return DDSThreadQos_copy(self, src, "DDS_ReceiverPoolQosPolicy_copy");
}

// Here the pair is compared before the range of the maximum, the other way round from the event
// policy. A max_receive_threads of 0 is therefore reported together with initial_receive_threads.
extern "C" DDS_Boolean DDS_ReceiverPoolQosPolicy_is_consistentI(const DDS_ReceiverPoolQosPolicy *self) {
    const char *const METHOD_NAME = "DDS_ReceiverPoolQosPolicy_is_consistentI";
    if (!DDSThreadQos_within(self->initial_receive_threads, 1, DDS_RECEIVE_THREADS_MAX)) {
        return DDSThreadQos_inconsistent(METHOD_NAME, "initial_receive_threads");
    }
    if (self->max_receive_threads != DDS_LENGTH_UNLIMITED &&
        self->max_receive_threads < self->initial_receive_threads) {
        return DDSThreadQos_inconsistentPair(METHOD_NAME, "initial_receive_threads", "max_receive_threads");
    }
    // At this point the maximum is at least the initial count, which is at least 1, so what can
    // still fail is the upper bound of 10000.
    if (self->max_receive_threads != DDS_LENGTH_UNLIMITED &&
        !DDSThreadQos_within(self->max_receive_threads, 1, DDS_RECEIVE_THREADS_MAX)) {
        return DDSThreadQos_inconsistent(METHOD_NAME, "max_receive_threads");
    }
    // There is no unlimited buffer size: negative values are refused along with 0.
    if (!DDSThreadQos_within(self->buffer_size, 1, DDS_RECEIVE_BUFFER_SIZE_MAX)) {
        return DDSThreadQos_inconsistent(METHOD_NAME, "buffer_size");
    }
    const DDS_Long alignment = self->buffer_alignment;
    // The second test accepts powers of two only: 16 & 15 is 0 and passes, 24 & 23 is 16 and
    // fails. The range test has to come first, because 0 would pass the bit test as well.
    if (!DDSThreadQos_within(alignment, 1, DDS_RECEIVE_BUFFER_ALIGNMENT_MAX) || (alignment & (alignment - 1)) != 0) {
        return DDSThreadQos_inconsistent(METHOD_NAME, "alignment");
    }
    return DDS_BOOLEAN_TRUE;
}

// ---- database ----

extern "C" void DDS_DatabaseQosPolicy_initialize(DDS_DatabaseQosPolicy *self) {
    if (self == nullptr) {
        DDSThreadQos_error("DDS_DatabaseQosPolicy_initialize", DDS_LOG_BAD_PARAMETER_s, "self");
        return;
    }
    *self = DDS_DatabaseQosPolicy_INITIALIZER;
}

// The database thread gets the low priority and, unlike the other two policies, no floating point
// flag in its mask.
extern "C" void DDS_DatabaseQosPolicy_get_default(DDS_DatabaseQosPolicy *self) {
    if (self == nullptr) {
        DDSThreadQos_error("DDS_DatabaseQosPolicy_get_default", DDS_LOG_BAD_PARAMETER_s, "self");
        return;
    }
    *self = DDS_DatabaseQosPolicy_INITIALIZER;
    DDSThreadQos_setThread(&self->thread, DDS_THREAD_SETTINGS_STDIO, DDS_THREAD_PRIORITY_LOW);
}

extern "C" void DDS_DatabaseQosPolicy_finalize(DDS_DatabaseQosPolicy *self) {
    DDSThreadQos_finalize(self, "DDS_DatabaseQosPolicy_finalize");
}

extern "C" DDS_DatabaseQosPolicy *DDS_DatabaseQosPolicy_copy(DDS_DatabaseQosPolicy *self,
                                                             const DDS_DatabaseQosPolicy *src) {
    return DDSThreadQos_copy(self, src, "DDS_DatabaseQosPolicy_copy");
}

// Durations are checked first, then the counts in table order, then the weak reference limit
// against its initial value. With several broken rules only the first is logged, so correcting one
// may bring up the next.
extern "C" DDS_Boolean DDS_DatabaseQosPolicy_is_consistentI(const DDS_DatabaseQosPolicy *self) {
    const char *const METHOD_NAME = "DDS_DatabaseQosPolicy_is_consistentI";
    // Only a negative timeout is refused. It has no upper bound, so an infinite wait is allowed
    // here, unlike for the two cleanup periods.
    if (DDS_Duration_compare(&self->shutdown_timeout, &DDS_DATABASE_ZERO) < 0) {
        return DDSThreadQos_inconsistent(METHOD_NAME, "shutdown_timeout");
    }
    if (!DDSThreadQos_spanWithinYear(&self->cleanup_period)) {
        return DDSThreadQos_inconsistent(METHOD_NAME, "cleanup_period");
    }
    if (!DDSThreadQos_spanWithinYear(&self->shutdown_cleanup_period)) {
        return DDSThreadQos_inconsistent(METHOD_NAME, "shutdown_cleanup_period");
    }
    // One range check with 1 as the common minimum. The field name travels with the value so that
    // the warning can name the one that failed.
    struct CountRule {
        DDS_Long value;
        DDS_Long maximum;
        const char *field;
    };
    const CountRule counts[] = {
        {self->initial_records, DDS_DATABASE_RECORDS_MAX, "initial_records"},
        {self->max_skiplist_level, DDS_DATABASE_SKIPLIST_LEVEL_MAX, "max_skiplist_level"},
        {self->table_allocation_block_size, DDS_DATABASE_BLOCK_SIZE_MAX, "table_allocation_block_size"},
        {self->initial_weak_references, DDS_DATABASE_WEAK_REFERENCES_MAX, "initial_weak_references"},
    };
    // None of these counts may be unlimited. Once the loop is through, initial_weak_references is
    // known to be at least 1, which the checks below build on.
    for (const CountRule &rule : counts) {
        if (!DDSThreadQos_within(rule.value, 1, rule.maximum)) {
            return DDSThreadQos_inconsistent(METHOD_NAME, rule.field);
        }
    }
    // The test for >= 0 keeps DDS_LENGTH_UNLIMITED out of the comparison. A maximum of 0 is caught
    // here as a pair, since the initial count is at least 1.
    if (self->max_weak_references >= 0 && self->max_weak_references < self->initial_weak_references) {
        return DDSThreadQos_inconsistentPair(METHOD_NAME, "initial_weak_references", "max_weak_references");
    }
    // Catches what the pair test let through: negative values other than DDS_LENGTH_UNLIMITED, and
    // maxima above 100000000.
    if (self->max_weak_references != DDS_LENGTH_UNLIMITED &&
        !DDSThreadQos_within(self->max_weak_references, 1, DDS_DATABASE_WEAK_REFERENCES_MAX)) {
        return DDSThreadQos_inconsistent(METHOD_NAME, "max_weak_references");
    }
    return DDS_BOOLEAN_TRUE;
}

// Compares field by field, so a field added to the policy needs a line here too. The thread
// settings go through their own test, under which the same CPUs in another order are equal. Both
// pointers must be valid.
extern "C" DDS_Boolean DDS_DatabaseQosPolicy_is_equalI(const DDS_DatabaseQosPolicy *left,
                                                       const DDS_DatabaseQosPolicy *right) {
    const bool equal =
        DDS_ThreadSettings_is_equalI(&left->thread, &right->thread) &&
        DDS_Duration_compare(&left->shutdown_timeout, &right->shutdown_timeout) == 0 &&
        DDS_Duration_compare(&left->cleanup_period, &right->cleanup_period) == 0 &&
        DDS_Duration_compare(&left->shutdown_cleanup_period, &right->shutdown_cleanup_period) == 0 &&
        left->initial_records == right->initial_records && left->max_skiplist_level == right->max_skiplist_level &&
        left->table_allocation_block_size == right->table_allocation_block_size &&
        left->max_weak_references == right->max_weak_references &&
        left->initial_weak_references == right->initial_weak_references;
    return equal ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}
