#pragma once
// The process's participant globals: the worker factory every thread's REDAWorker comes from,
// the thread-specific storage that keeps each thread's worker, the per-worker record of the
// listener callback a thread is running (the re-entry guard), the two clocks and the RTPS id
// generator. C++ only, inside the API's sources.
//
// Locks: the globals mutex is taken only after the factory mutex. The reference count changes
// only under the process-wide lock of the C API (factory construction and destruction). The
// callback-info records belong to one worker each, so to one thread, and need no lock.

#include <cstdint>

#include "dds_c/dds_basic.h"
#include "dds_c/dds_participant_qos.h"
#include "platform/log/log.h"
#include "platform/osapi/semaphore.h"
#include "platform/osapi/thread.h"
#include "platform/reda/worker.h"

struct QAVClock;

// The re-entry guard's messages (DDS module, participant submodule).
extern const QAVLogMessageTemplate
    DDS_GLOBALS_LOG_RECURSIVE_CALLBACK_dd;  // "INTERNAL ERROR: recursive callback detected, ..."
extern const QAVLogMessageTemplate
    DDS_GLOBALS_LOG_NO_RECURSION;  // "ERROR: Callback does not allow recursive operation\n"
extern const QAVLogMessageTemplate
    DDS_GLOBALS_LOG_ILLEGAL_IN_CALLBACK;  // "ERROR: This operation is illegal in callback\n"
extern const QAVLogMessageTemplate
    DDS_GLOBALS_LOG_DELETE_IN_OWN_CALLBACK;  // "ERROR: Cannot delete entity within the entity's callback\n"
extern const QAVLogMessageTemplate
    DDS_GLOBALS_LOG_EA_LEVELS_dd;  // "INTERNAL ERROR: illegal operation due to exclusive area problem. ..."

// The source of RTPS host, application and instance ids of the process.
struct DDS_RtpsAppIdGenerator {
    uint8_t hardware_address[8];  // of the first suitable adapter; zeros when none
    uint32_t host_id;             // first IPv4 address that is not 127.0.0.1, host order
    uint32_t process_id;
    uint32_t instance_counter;  // last instance number handed out; under mutex
    QAVOsapiSemaphore *mutex;   // mutex kind
};

// The listener callback a worker (its thread) is running; zero when none.
struct DDS_DomainParticipantGlobalsCallbackInfo {
    void *entity;                       // whose listener runs; NULL when no callback is in progress
    REDAExclusiveArea *exclusive_area;  // held while the callback runs, or NULL
    int32_t status_kind;
    int32_t no_recursion;  // the running callback forbids any further operation
    int32_t depth;         // nested callbacks inside the outer one
};

struct DDS_DomainParticipantGlobals {
    uint32_t reference_count;  // factories holding the globals
    // Made on first need, under the factory mutex then the globals mutex.
    REDAWorkerFactory *worker_factory;
    REDAObjectPerWorker *callback_info;  // DDS_DomainParticipantGlobalsCallbackInfo per worker
    QAVClock *monotonic_clock;
    QAVClock *system_clock;
    DDS_RtpsAppIdGenerator *app_id_generator;
    QAVOsapiSemaphore *mutex;      // mutex kind; guards the creation of the worker factory
    QAVOsapiThreadTssKey tss_key;  // each thread's REDAWorker; valid while tss_factory is set
    QAVOsapiThreadTssFactory *tss_factory;
};

// The process's one record (zero until the first factory initializes it).
DDS_DomainParticipantGlobals *DDS_DomainParticipantGlobals_get_instanceI(void);

// 0 (made, or only counted when already alive), 1 when the mutex or the thread-specific
// storage cannot be had, DDS_RETCODE_OUT_OF_RESOURCES when a clock or the id generator cannot.
// A failure leaves the globals unreferenced.
int DDS_DomainParticipantGlobals_initializeI(DDS_DomainParticipantGlobals *globals);
// Drops one reference; the last one deletes everything. 0.
int DDS_DomainParticipantGlobals_finalizeI(DDS_DomainParticipantGlobals *globals);

// The worker factory, made on the first call with the factory QoS's per-thread object limit
// (then the advanced logger is started with it). *already is 1 when it existed before the
// call, 0 when this call made it. NULL on failure. factoryMutex is taken before the globals
// mutex.
REDAWorkerFactory *DDS_DomainParticipantGlobals_initializeWorkerFactoryI(
    DDS_DomainParticipantGlobals *globals, const DDS_DomainParticipantFactoryQos *factoryQos,
    QAVOsapiSemaphore *factoryMutex, DDS_Boolean *already);

// The calling thread's worker, made on first use and named "U" with the thread id in eight
// lowercase hexadecimal digits. NULL on failure (or before the worker factory exists).
REDAWorker *DDS_DomainParticipantGlobals_get_worker_per_threadI(DDS_DomainParticipantGlobals *globals);
// Makes worker (NULL allowed) the calling thread's and destroys the one it replaces. 0, or 1
// when it cannot be stored.
int DDS_DomainParticipantGlobals_set_worker_per_threadI(DDS_DomainParticipantGlobals *globals,
                                                        REDAWorker *worker);

// Lends the calling thread's worker slot to worker, a receive thread's whose loop the thread
// runs while it waits (commend/facade/receive_lend.h): TRUE with the slot's value before in
// *previous, which restore_worker_per_threadI puts back; neither destroys a worker. FALSE,
// nothing changed, when the thread runs a listener or its own worker holds an area: the loop
// would enter areas under another worker than the one that holds them.
DDS_Boolean DDS_DomainParticipantGlobals_lend_worker_per_threadI(DDS_DomainParticipantGlobals *globals,
                                                                 REDAWorker *worker, REDAWorker **previous);
void DDS_DomainParticipantGlobals_restore_worker_per_threadI(DDS_DomainParticipantGlobals *globals,
                                                             REDAWorker *previous);

// The listener forwarders call set before the application's listener runs and clear after it.
// set is FALSE when the listener must not be called (the running callback forbids recursion,
// or the record cannot be made).
DDS_Boolean DDS_DomainParticipantGlobals_set_callback_infoI(DDS_DomainParticipantGlobals *globals,
                                                            void *entity, REDAExclusiveArea *exclusiveArea,
                                                            int32_t statusKind, int32_t noRecursion,
                                                            REDAWorker *worker);
DDS_Boolean DDS_DomainParticipantGlobals_clear_callback_infoI(DDS_DomainParticipantGlobals *globals,
                                                              REDAWorker *worker);
// Whether the worker may run an operation that enters exclusiveArea (NULL: an operation that
// never runs inside a callback) on entity (NULL: none) from within the callback it is running.
// Refusals are logged; the callers answer DDS_RETCODE_ILLEGAL_OPERATION.
DDS_Boolean DDS_DomainParticipantGlobals_is_operation_legalI(DDS_DomainParticipantGlobals *globals,
                                                             REDAExclusiveArea *exclusiveArea, void *entity,
                                                             REDAWorker *worker);
// The calling thread's worker into *worker (as get_worker_per_threadI) and whether it may run an
// operation that enters exclusiveArea (as is_operation_legalI, no entity): the data-path calls'
// check with one thread-local read. A thread without a worker gets NULL and is not refused.
DDS_Boolean DDS_DomainParticipantGlobals_get_worker_if_legalI(DDS_DomainParticipantGlobals *globals,
                                                              REDAExclusiveArea *exclusiveArea,
                                                              REDAWorker **worker);

// As set_callback_infoI, but the worker's record itself on success (NULL on refusal).
const DDS_DomainParticipantGlobalsCallbackInfo *DDS_DomainParticipantGlobals_enter_callbackI(
    DDS_DomainParticipantGlobals *globals, void *entity, REDAExclusiveArea *exclusiveArea, int32_t statusKind,
    int32_t noRecursion, REDAWorker *worker);

// The listener callback a thread runs, kept for the thread by enter_listenerI: its worker (the
// thread's worker while the frame stands) and that worker's callback record.
struct DDS_DomainParticipantGlobalsListenerFrame {
    const DDS_DomainParticipantGlobals *globals;  // NULL: none
    REDAWorker *worker;
    const DDS_DomainParticipantGlobalsCallbackInfo *info;
};

// Enters a listener callback of entity (which holds exclusiveArea) on the calling thread with the
// worker the presentation layer called it with: the worker made the thread's (as
// set_worker_per_threadI), the callback recorded with recursion allowed (as set_callback_infoI),
// and both kept for the thread, so that the operations the callback makes find the worker and
// its record in get_worker_if_legalI without a thread-specific read. *outer: what
// leave_listenerI restores. False (logged) when the record refuses; there is nothing to leave.
DDS_Boolean DDS_DomainParticipantGlobals_enter_listenerI(DDS_DomainParticipantGlobals *globals, void *entity,
                                                         REDAExclusiveArea *exclusiveArea, int32_t statusKind,
                                                         REDAWorker *worker,
                                                         DDS_DomainParticipantGlobalsListenerFrame *outer);
// Ends what enter_listenerI began (as clear_callback_infoI) and gives the thread back the outer
// listener's frame.
void DDS_DomainParticipantGlobals_leave_listenerI(DDS_DomainParticipantGlobals *globals, REDAWorker *worker,
                                                  const DDS_DomainParticipantGlobalsListenerFrame *outer);

// The id generator -------------------------------------------------------------------------

DDS_RtpsAppIdGenerator *DDS_RtpsAppIdGenerator_newI(void);
void DDS_RtpsAppIdGenerator_deleteI(DDS_RtpsAppIdGenerator *generator);
// The next instance number (the first is 1); 0 when the mutex cannot be taken.
uint32_t DDS_RtpsAppIdGenerator_generate_rtps_instance_id(DDS_RtpsAppIdGenerator *generator);
// (process id << 8) OR the low octet of the next instance number.
uint32_t DDS_RtpsAppIdGenerator_generate_mac_instance_id(DDS_RtpsAppIdGenerator *generator);
uint32_t DDS_RtpsAppIdGenerator_get_host_idI(const DDS_RtpsAppIdGenerator *generator);
uint32_t DDS_RtpsAppIdGenerator_get_process_idI(const DDS_RtpsAppIdGenerator *generator);
// Octets 0 to 3 and 4 to 7 of the hardware address as big-endian words.
uint32_t DDS_RtpsAppIdGenerator_get_hardware_address_highI(const DDS_RtpsAppIdGenerator *generator);
uint32_t DDS_RtpsAppIdGenerator_get_hardware_address_lowI(const DDS_RtpsAppIdGenerator *generator);
// The identity that names a participant's threads when it has no participant index:
// (application id << 8) OR instance id, in 32 bits.
int32_t DDS_RtpsAppIdGenerator_get_thread_identityI(uint32_t applicationId, uint32_t instanceId);
