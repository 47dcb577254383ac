#pragma once
// The facade: the one object through which the reliability services reach what they share
// (worker factory, exclusive area, database, clock, event generator, job dispatcher, network
// sender and receiver, message interpreter and generator). A service holds a COMMENDFacade
// pointer and never needs to know which of the two facades it has:
// - COMMENDActiveFacade owns its threads: the event thread, the job dispatcher's threads and
//   one receive thread per receive resource of the receiver ("rR%02d%03dp%d" or
//   "rR%02d%03d%x"), created as entry ports are added and never removed before shutdown;
// - COMMENDPassiveFacade owns none and leaves firing events and receiving to its owner.
//
// Active facade states (the receive threads test bit 0, read without a lock):
//   0 building -new-> 1 running -preShutdownWakeup-> 2 woken (every facade thread told to stop,
//   unblocked, and gone when it returns) -shutdown-> 4 shutting down (tables removed; waits
//   until every part that finishes asynchronously has finalized) -> 8 shut down -delete->.
// Entry ports can be added only in state 1.
//
// Counters: the thread count (facade threads running) and the active object count (parts
// whose teardown finishes asynchronously: the thread table "RCV", the event generator, the
// sender, the receiver and the interpreter) change under the facade's exclusive area. The end's
// two waits are woken each time a count falls; the shutdown poll period only bounds each wait,
// after which the shutdown wakes the database cleanup again.
//
// Levels: the facade's area guards the sender's, receiver's and interpreter's tables and
// "RCV". Services change those tables (destinations, entry ports, listeners) while they hold
// their own table and record areas, so the facade's area must lie above every service area
// and below the database area.

#include <atomic>
#include <cstdint>

#include "platform/event/database_cleanup_thread.h"
#include "platform/event/event_generator.h"
#include "platform/event/job_dispatcher.h"
#include "platform/event/timer.h"
#include "platform/log/log.h"
#include "platform/osapi/clock.h"
#include "platform/osapi/semaphore.h"
#include "platform/osapi/thread.h"
#include "platform/reda/fast_buffer_pool.h"
#include "platform/reda/inline_list.h"
#include "platform/reda/weak_reference.h"
#include "wire/cdr/rtps_primitives.h"
#include "wire/cdr/sequence_number_set.h"
#include "wire/mig/generator.h"
#include "wire/mig/interpreter.h"
#include "wire/netio/configurator.h"
#include "wire/netio/receiver.h"
#include "wire/netio/sender.h"

struct REDACursorPerWorker;
struct REDADatabase;
struct REDAExclusiveArea;
struct REDAWorker;
struct REDAWorkerFactory;

struct COMMENDFacade;

// true when the entry port exists afterwards; *entryportWR is its handle.
typedef bool (*COMMENDFacadeAddEntryportFunction)(COMMENDFacade *facade, REDAWeakReference *entryportWR,
                                                  const QAVNetioLocatorInfo *descriptor, REDAWorker *worker);
typedef void (*COMMENDFacadeRemoveEntryportFunction)(COMMENDFacade *facade,
                                                     const REDAWeakReference *entryportWR,
                                                     REDAWorker *worker);
// The arguments of QAVNetioSender_removeDestination.
typedef void (*COMMENDFacadeRemoveDestinationFunction)(COMMENDFacade *facade, QAVNetioDestinationGroup *group,
                                                       const REDAWeakReference *destinationWR,
                                                       REDAWorker *worker);

// The head of both facades; every field is written at creation and read without a lock.
struct COMMENDFacade {
    COMMENDFacadeAddEntryportFunction addEntryport;
    COMMENDFacadeRemoveEntryportFunction removeEntryport;
    COMMENDFacadeRemoveDestinationFunction removeDestination;
    REDAWorkerFactory *workerFactory;
    REDAExclusiveArea *exclusiveArea;  // the counters, entry-port changes, the netio tables
    REDADatabase *database;
    QAVClock *clock;          // the time base of every timed event and job of the services
    QAVClock *externalClock;  // the creator's time-stamp clock, kept for the layers above; not read here
    QAVEventGenerator *eventGenerator;
    QAVEventJobDispatcher *jobDispatcher;
    QAVNetioSender *sender;
    QAVNetioReceiver *receiver;
    QAVNetioConfigurator *configurator;
    MIGInterpreter *interpreter;
    MIGGenerator *generator;
};

struct COMMENDFacadeProperty {
    int32_t reserved;  // not read
    uint32_t hostId;   // the participant's GUID prefix; host and app id must not be 0
    uint32_t appId;
    uint32_t instanceId;
    // Receive threads are named "rR%02d%03dp%d" with (index, A, B) when the kind is 1, else
    // "rR%02d%03d%x".
    int32_t threadNameNumberA;
    int32_t threadNameNumberB;
    int32_t threadNameKind;
    REDAFastBufferPoolGrowthProperty passiveEventGeneratorGrowth;
    QAVEventJobDispatcherProperty jobDispatcher;
    MIGGeneratorProperty messageGenerator;
    MIGInterpreterProperty messageInterpreter;
    QAVNetioReceiverProperty receiver;  // its first word is a flags word
    QAVNetioSenderProperty sender;
    // The passive facade reads nothing after the sender's property.
    QAVEventActiveGeneratorProperty activeEventGenerator;
    QAVEventThreadSettings receiveThread;          // priority, stack size, options, CPU bitmap
    int32_t receiveBufferSize;                     // octets; more when a transport receives more
    int32_t receiveBufferAlignment;                // octets, a power of two
    REDAFastBufferPoolGrowthProperty threadTable;  // records of "RCV"
    QAVClockTime shutdownPollPeriod;               // the longest the end sleeps before it looks again
};

// The defaults the creator starts from; host and app id are 0 and must be filled.
extern const COMMENDFacadeProperty COMMEND_FACADE_PROPERTY_DEFAULT;

// Either function may be NULL. Every facade thread calls onThreadStarted on its own thread
// right after it starts and onThreadStopped on its own thread just before it ends.
typedef void (*COMMENDFacadeThreadListenerFunction)(COMMENDFacade *facade, void *param, REDAWorker *worker);
struct COMMENDFacadeThreadListener {
    COMMENDFacadeThreadListenerFunction onThreadStarted;
    void *onThreadStartedParam;
    COMMENDFacadeThreadListenerFunction onThreadStopped;
    void *onThreadStoppedParam;
};

constexpr int32_t COMMENDActiveFacade_STATE_BUILDING = 0;
constexpr int32_t COMMENDActiveFacade_STATE_RUNNING = 1;
constexpr int32_t COMMENDActiveFacade_STATE_WOKEN = 2;
constexpr int32_t COMMENDActiveFacade_STATE_SHUTTING_DOWN = 4;
constexpr int32_t COMMENDActiveFacade_STATE_SHUT_DOWN = 8;

// The thread table's name.
extern const char *const COMMEND_ACTIVE_FACADE_THREAD_TABLE_NAME;  // "RCV"
// Room of a receive thread's name, terminator included: at most 23 characters.
constexpr int32_t COMMEND_ACTIVE_FACADE_THREAD_NAME_SIZE = 24;

// Read-only area of an "RCV" record.
struct COMMENDActiveFacadeReceiveBuffer {
    int32_t size;  // octets
    char *buffer;  // aligned as the property says; freed when the record is finalized
};

// One receive thread the facade made: the thread object and its worker stay until delete,
// which joins the thread first (the thread still runs a few steps after its record is gone).
struct COMMENDActiveFacadeReceiveThread {
    REDAInlineListNode node;  // in receiveThreads; must stay first
    QAVOsapiThread *thread;
    REDAWorker *worker;
};

struct COMMENDActiveFacade {
    COMMENDFacade parent;  // first: handed out as its COMMENDFacade
    std::atomic<int32_t> state;
    QAVEventActiveDatabase *activeDatabase;  // its timer's wake-up drives the cleanup at shutdown
    // On "RCV": one for the threads that add receive threads and shut down, one for the receive
    // threads themselves, so that no worker needs the same cursor twice.
    REDACursorPerWorker *threadTableCursorPerWorker;
    REDACursorPerWorker *receiveThreadCursorPerWorker;
    int32_t activeObjectCount;  // under the facade's area
    int32_t threadCount;        // under the facade's area
    // Binary; given (under the facade's area) whenever a count falls, so that the end's waits
    // wake as the parts they wait for go, not at the next poll.
    QAVOsapiSemaphore *countFell;
    // Waits of the end that ran out a whole shutdown poll period without a count falling; only
    // the deleting thread writes it.
    int32_t endWaitsRunOut;
    QAVEventTimer *timer;  // the event generator's
    QAVEventGeneratorThreadListener eventThreadListener;
    QAVEventJobDispatcherThreadListener dispatcherThreadListener;
    QAVNetioStopListener stopListener;  // given to the sender, the receiver and the interpreter
    COMMENDFacadeProperty property;     // a copy
    const COMMENDFacadeThreadListener *threadListener;  // the creator's, or NULL
    QAVOsapiThreadFactory *receiveThreadFactory;
    int32_t receiveThreadFactoryCreated;  // 1 when made here (and deleted with the facade)
    REDAInlineList receiveThreads;        // COMMENDActiveFacadeReceiveThread; under the facade's area
    REDAWeakReference threadTableWR;      // of "RCV"; invalid until it exists
};

// Allocated per receive thread and freed by the thread when it ends.
struct COMMENDActiveFacadeReceiverContext {
    COMMENDActiveFacade *facade;
    REDAWeakReference threadRecordWR;  // of the thread's "RCV" record
    REDAWorker *worker;
    // What the loop keeps from one message to the next, which a waiter that the thread lends its
    // loop to (receive_lend.h) uses as its own while the thread is parked. The resource stays
    // claimed from one message to the next (claiming and giving it back around every message
    // cost two cursor starts and three area entries); it is given back when the loop ends, or
    // by the receive when the resource loses its last entry port. The interpreter context is
    // the worker's for the life of the loop (the facade deletes the interpreter only after
    // joining the thread).
    VORN_Transport_Buffer buffer;  // the record's receive buffer
    QAVNetioReceiveClaim claim;
    MIGInterpreterContext *interpreterContext;
};

struct COMMENDPassiveFacade {
    COMMENDFacade parent;            // first: handed out as its COMMENDFacade
    COMMENDFacadeProperty property;  // only the fields up to the sender's property are copied
};

// Active facade ------------------------------------------------------------------------------

// The running facade, its receive threads started for the receiver's resources, or NULL.
// property and configurator are required and the property's host and app id must not be 0
// ("!precondition\n"). receiveThreadFactory NULL: a default factory the facade owns; the
// event and dispatcher thread factories are passed on (NULL: those parts make their own).
COMMENDFacade *COMMENDActiveFacade_new(
    REDAWorkerFactory *workerFactory, QAVEventActiveDatabase *activeDatabase,
    REDAExclusiveArea *exclusiveArea, QAVClock *clock, QAVClock *externalClock,
    const COMMENDFacadeThreadListener *threadListener, const COMMENDFacadeProperty *property,
    QAVNetioConfigurator *configurator, QAVOsapiThreadFactory *receiveThreadFactory,
    QAVOsapiThreadFactory *eventThreadFactory, QAVOsapiThreadFactory *dispatcherThreadFactory,
    REDAWorker *worker);

bool COMMENDActiveFacade_addEntryport(COMMENDFacade *facade, REDAWeakReference *entryportWR,
                                      const QAVNetioLocatorInfo *descriptor, REDAWorker *worker);
void COMMENDActiveFacade_removeEntryport(COMMENDFacade *facade, const REDAWeakReference *entryportWR,
                                         REDAWorker *worker);
void COMMENDActiveFacade_removeDestination(COMMENDFacade *facade, QAVNetioDestinationGroup *group,
                                           const REDAWeakReference *destinationWR, REDAWorker *worker);

// Starts receive threads until `wanted` exist; the number that exist afterwards. A failure
// stops the loop; the threads made so far keep running.
int32_t COMMENDActiveFacade_addReceiverThread(COMMENDFacade *facade, int32_t wanted, REDAWorker *worker);
// The number of "RCV" records; -1 when the cursor cannot be started.
int32_t COMMENDActiveFacade_getReceiverThreadCount(COMMENDFacade *facade, REDAWorker *worker);

// In the participant's order: preShutdownWakeup from its pre-shutdown wake-up, shutdown from
// its shutdown, delete from its deletion. Neither wait has a time limit.
bool COMMENDActiveFacade_preShutdownWakeup(COMMENDFacade *facade, REDAWorker *worker);
bool COMMENDActiveFacade_shutdown(COMMENDFacade *facade, REDAWorker *worker);
// Only in state 8 with no active object left ("!precondition\n", nothing freed, otherwise).
void COMMENDActiveFacade_delete(COMMENDFacade *facade, REDAWorker *worker);

// The thread and stop callbacks; the first argument is the caller's and ignored.
void COMMENDActiveFacade_onThreadStarted(void *ignored, void *facade, REDAWorker *worker);
void COMMENDActiveFacade_onEventThreadStopped(void *ignored, void *facade, REDAWorker *worker);
void COMMENDActiveFacade_onDispatcherThreadStopped(void *ignored, void *facade, REDAWorker *worker);
void COMMENDActiveFacade_onStopped(void *ignored, void *facade, REDAWorker *worker);
// "RCV"'s table and record finalizers (facade as parameter).
void COMMENDActiveFacade_onThreadTableFinalized(void *facade, void *recordFinalizeParameter,
                                                void *finalizeArgument, REDAWorker *worker);
void COMMENDActiveFacade_onReceiverThreadFinalized(void *facade, void *key, void *readOnlyArea,
                                                   void *readWriteArea, REDAWorker *worker);

// A receive thread's function; its argument is its COMMENDActiveFacadeReceiverContext.
void *COMMENDActiveFacadeReceiver_loop(void *context);
// One pass of a receive loop: receives one message (blocking), parses it and gives back what
// the transport lent. The receive's result: 1 for a message (empty or not), 0 or less when the
// receive returned without one (see QAVNetioReceiver_receiveKeepingClaim).
int32_t COMMENDActiveFacadeReceiver_receiveOnce(COMMENDActiveFacadeReceiverContext *context);

// Passive facade ---------------------------------------------------------------------------

// The facade without threads, or NULL; the same precondition on the property.
COMMENDFacade *COMMENDPassiveFacade_new(REDAWorkerFactory *workerFactory, REDADatabase *database,
                                        REDAExclusiveArea *exclusiveArea, QAVClock *clock,
                                        QAVClock *externalClock, const COMMENDFacadeProperty *property,
                                        QAVNetioConfigurator *configurator, REDAWorker *worker);
bool COMMENDPassiveFacade_addEntryport(COMMENDFacade *facade, REDAWeakReference *entryportWR,
                                       const QAVNetioLocatorInfo *descriptor, REDAWorker *worker);
void COMMENDPassiveFacade_removeEntryport(COMMENDFacade *facade, const REDAWeakReference *entryportWR,
                                          REDAWorker *worker);
void COMMENDPassiveFacade_removeDestination(COMMENDFacade *facade, QAVNetioDestinationGroup *group,
                                            const REDAWeakReference *destinationWR, REDAWorker *worker);
// Shuts down and deletes in one call.
void COMMENDPassiveFacade_delete(COMMENDFacade *facade, REDAWorker *worker);

// Acknowledgements ---------------------------------------------------------------------------

// One ACKNACK (or its batch or session kind) to the destinations, in one message of the
// facade's generator (little-endian). Fewer than 1 destination: a warning, nothing sent, true.
// *bytesAdded (may be NULL) gets the octets the ACKNACK added, on success only.
bool COMMENDFacade_sendAck(COMMENDFacade *facade, int32_t *bytesAdded, const REDAWeakReference *destinations,
                           int32_t destinationCount, int32_t transportPriority, uint8_t flags,
                           MIGEntityId readerId, const MIGGuid *writerGuid,
                           const MIGSequenceNumberSet *readerSnState, int32_t count, int32_t kind,
                           REDAWorker *worker);
