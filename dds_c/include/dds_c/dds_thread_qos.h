#pragma once
/* The settings of the middleware's own threads and the three participant policies that carry
 * them: the event thread (timed events), the receive threads with their buffers, and the
 * participant database with its cleanup thread.
 *
 * A thread settings record owns its cpu_list: it is initialized, copied and finalized through
 * the operations below, never by assignment. An empty cpu_list means no affinity; a CPU is a
 * number from 0 to DDS_THREAD_SETTINGS_CPU_MAX - 1 (the lower layers keep the list as a bitmap
 * of that many bits).
 *
 * The consistency checks log the offending field's name as a warning ("inconsistent QoS
 * policy: %s", or "inconsistent QoS policies: %s and %s" for a pair) and return
 * DDS_BOOLEAN_FALSE. The conversions to and from the lower layers' forms are internal to the
 * library. */

#include "dds_c/dds_basic.h"
#include "dds_c/dds_sequence.h"

#ifdef __cplusplus
/* The option bits are the thread factory's own: C++ takes them from there, so that one
 * definition serves both layers. */
#include "platform/osapi/thread.h"
#else
#define DDS_THREAD_SETTINGS_FLOATING_POINT 0x1u
#define DDS_THREAD_SETTINGS_STDIO 0x2u
#define DDS_THREAD_SETTINGS_REALTIME_PRIORITY 0x8u
#define DDS_THREAD_SETTINGS_PRIORITY_ENFORCE 0x10u
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Thread options: a set of the DDS_THREAD_SETTINGS_* bits above. */
typedef DDS_UnsignedLong DDS_ThreadSettingsKindMask;
#define DDS_THREAD_SETTINGS_KIND_MASK_DEFAULT 0u

/* Priorities in the API's scale. */
#define DDS_THREAD_PRIORITY_LOW (-3)
#define DDS_THREAD_PRIORITY_BELOW_NORMAL (-2)
#define DDS_THREAD_PRIORITY_NORMAL 0
#define DDS_THREAD_PRIORITY_DEFAULT 0
#define DDS_THREAD_PRIORITY_ABOVE_NORMAL 2
#define DDS_THREAD_PRIORITY_HIGH 3

/* Octets; 0 lets the platform choose. */
#define DDS_THREAD_STACK_SIZE_DEFAULT 0

typedef DDS_Long DDS_ThreadSettingsCpuRotationKind;
enum { DDS_THREAD_SETTINGS_CPU_NO_ROTATION = 0, DDS_THREAD_SETTINGS_CPU_RR_ROTATION = 1 };

/* CPUs the lower layers can name: 0 to 1023. */
#define DDS_THREAD_SETTINGS_CPU_MAX 1024

typedef struct DDS_ThreadSettings_t {
    DDS_ThreadSettingsKindMask mask;
    DDS_Long priority;
    DDS_Long stack_size;
    DDS_LongSeq cpu_list; /* owned; empty: no affinity */
    DDS_ThreadSettingsCpuRotationKind cpu_rotation;
} DDS_ThreadSettings_t;

#define DDS_ThreadSettings_t_INITIALIZER                                                        \
    {                                                                                            \
        DDS_THREAD_SETTINGS_KIND_MASK_DEFAULT, DDS_THREAD_PRIORITY_DEFAULT,                     \
            DDS_THREAD_STACK_SIZE_DEFAULT, DDS_SEQUENCE_INITIALIZER, DDS_THREAD_SETTINGS_CPU_NO_ROTATION \
    }

typedef struct DDS_EventQosPolicy {
    DDS_ThreadSettings_t thread;
    DDS_Long initial_count; /* event slots made at once */
    DDS_Long max_count;     /* -1: unlimited */
} DDS_EventQosPolicy;

#define DDS_EventQosPolicy_INITIALIZER \
    { DDS_ThreadSettings_t_INITIALIZER, 256, DDS_LENGTH_UNLIMITED }

typedef struct DDS_ReceiverPoolQosPolicy {
    DDS_ThreadSettings_t thread;
    DDS_Long initial_receive_threads;
    DDS_Long max_receive_threads; /* -1: unlimited */
    DDS_Long buffer_size;         /* octets of one receive buffer */
    DDS_Long buffer_alignment;    /* octets, a power of two */
    /* TRUE: each receive thread serves its own port and is woken when the port goes away;
     * FALSE: threads pick the least-serviced port and are not woken. */
    DDS_Long use_receive_threads;
} DDS_ReceiverPoolQosPolicy;

#define DDS_ReceiverPoolQosPolicy_INITIALIZER \
    { DDS_ThreadSettings_t_INITIALIZER, 4, DDS_LENGTH_UNLIMITED, 9216, 16, DDS_BOOLEAN_TRUE }

typedef struct DDS_DatabaseQosPolicy {
    DDS_ThreadSettings_t thread; /* the cleanup thread */
    DDS_Duration_t shutdown_timeout;
    DDS_Duration_t cleanup_period;
    DDS_Duration_t shutdown_cleanup_period;
    DDS_Long initial_records;
    DDS_Long max_skiplist_level;
    DDS_Long table_allocation_block_size;
    DDS_Long max_weak_references; /* -1: unlimited */
    DDS_Long initial_weak_references;
} DDS_DatabaseQosPolicy;

#define DDS_DatabaseQosPolicy_INITIALIZER                                                 \
    {                                                                                      \
        DDS_ThreadSettings_t_INITIALIZER, {15, 0}, {61, 0}, {1, 0}, 1024, 7, 48, DDS_LENGTH_UNLIMITED, \
            2049                                                                           \
    }

/* ---- thread settings ---- */

/* Mask, priority and stack size 0, an empty owned cpu_list, no rotation. */
void DDS_ThreadSettings_t_initialize(DDS_ThreadSettings_t *self);
/* Frees cpu_list; a cpu_list on loan is left to its lender (logged). */
void DDS_ThreadSettings_t_finalize(DDS_ThreadSettings_t *self);
/* self keeps its own cpu_list buffer, grown as needed. self, or NULL (logged). */
DDS_ThreadSettings_t *DDS_ThreadSettings_t_copy(DDS_ThreadSettings_t *self, const DDS_ThreadSettings_t *from);
/* TRUE when mask, priority, stack size and the cpu_list lengths are equal and both lists name
 * the same CPUs (in any order). */
DDS_Boolean DDS_ThreadSettings_is_equalI(const DDS_ThreadSettings_t *left, const DDS_ThreadSettings_t *right);

/* ---- the policies: _initialize gives the initial values, _get_default the defaults (which
 * differ in the thread settings only); both start from an empty cpu_list ---- */

void DDS_EventQosPolicy_initialize(DDS_EventQosPolicy *self);
void DDS_EventQosPolicy_get_default(DDS_EventQosPolicy *self);
void DDS_EventQosPolicy_finalize(DDS_EventQosPolicy *self);
DDS_EventQosPolicy *DDS_EventQosPolicy_copy(DDS_EventQosPolicy *self, const DDS_EventQosPolicy *src);
DDS_Boolean DDS_EventQosPolicy_is_consistentI(const DDS_EventQosPolicy *self);

void DDS_ReceiverPoolQosPolicy_initialize(DDS_ReceiverPoolQosPolicy *self);
void DDS_ReceiverPoolQosPolicy_get_default(DDS_ReceiverPoolQosPolicy *self);
void DDS_ReceiverPoolQosPolicy_finalize(DDS_ReceiverPoolQosPolicy *self);
DDS_ReceiverPoolQosPolicy *DDS_ReceiverPoolQosPolicy_copy(DDS_ReceiverPoolQosPolicy *self,
                                                          const DDS_ReceiverPoolQosPolicy *src);
DDS_Boolean DDS_ReceiverPoolQosPolicy_is_consistentI(const DDS_ReceiverPoolQosPolicy *self);

void DDS_DatabaseQosPolicy_initialize(DDS_DatabaseQosPolicy *self);
void DDS_DatabaseQosPolicy_get_default(DDS_DatabaseQosPolicy *self);
void DDS_DatabaseQosPolicy_finalize(DDS_DatabaseQosPolicy *self);
DDS_DatabaseQosPolicy *DDS_DatabaseQosPolicy_copy(DDS_DatabaseQosPolicy *self, const DDS_DatabaseQosPolicy *src);
DDS_Boolean DDS_DatabaseQosPolicy_is_consistentI(const DDS_DatabaseQosPolicy *self);
DDS_Boolean DDS_DatabaseQosPolicy_is_equalI(const DDS_DatabaseQosPolicy *left, const DDS_DatabaseQosPolicy *right);

#ifdef __cplusplus
}
#endif
