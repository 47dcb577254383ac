#pragma once
// The network receiver: the participant's entry ports (local locators it receives on) and the
// transport receive resources that serve them, in two tables of the participant's database:
// - "NetioReceiver_Entryport", keyed by {locator info, resource reference}: per entry port a
//   head record {info, invalid reference} counting its unremoved additions, followed in key
//   order by one member record {info, resource reference} per resource that serves it. The
//   invalid reference sorts before every valid one, so the members follow their head.
// - "NetioReceiver_ReceiveResource", keyed by a running number: {transport, transport's
//   handle} and the resource's state (which worker services it, how many member records use
//   it, the buffer the transport lent and has not got back).
// Entry ports that one transport can serve with one socket or queue share one resource.
//
// Receive threads (QAVNetioReceiver_receiveFast) walk the resource table without its lock and
// claim a resource under the record's area, so two threads never service one resource. Entry
// port changes, loan returns and disowning lock the tables; both tables share the receiver's
// exclusive area, so locking both is one re-entrant lock. A resource is destroyed only once
// no member record uses it, no worker services it and no loan is outstanding, by whichever
// of removeEntryport, disownResource and returnLoan comes last.
//
// States: 1 running -preShutdownWakeup-> 2 woken (every entry port removed, receive threads
// get -1) -shutdown-> 4 (tables removed) -second table finalized-> 8 -> delete.

#include <atomic>
#include <cstdint>

#include "platform/log/log.h"
#include "platform/osapi/clock.h"
#include "platform/reda/fast_buffer_pool.h"
#include "platform/reda/weak_reference.h"
#include "wire/netio/configurator.h"
#include "wire/netio/netio_tables.h"  // stop listener, entry-port key, transport resource
#include "wire/netio/transport_plugin.h"

struct QAVOsapiSemaphore;
struct REDACursorPerWorker;
struct REDADatabase;
struct REDAExclusiveArea;
struct REDAWorker;

// Submodule bit of QAVLog_g_maskNetio for the receiver's statements (codes 0x02092nnn).
constexpr uint32_t QAVNetioReceiver_SUBMODULE = 0x2;

// The receiver's own messages.
extern const QAVLogMessageTemplate QAV_NETIO_RECEIVER_NO_ENTRYPORT_TO_SERVICE;  // "no entryport to service\n"
extern const QAVLogMessageTemplate QAV_NETIO_RECEIVER_RECEIVED_sd;              // "%s received %d bytes\n"
extern const QAVLogMessageTemplate QAV_NETIO_RECEIVER_REUSED_s;                 // "%s reused\n"
extern const QAVLogMessageTemplate QAV_NETIO_RECEIVER_GET_TIME_FAILURE;         // "!getTime\n"

extern const char *const QAV_NETIO_RECEIVER_ENTRYPORT_TABLE_NAME;         // "NetioReceiver_Entryport"
extern const char *const QAV_NETIO_RECEIVER_RECEIVE_RESOURCE_TABLE_NAME;  // "NetioReceiver_ReceiveResource"

// Results of QAVNetioReceiver_removeEntryport besides the cursor fail reasons.
constexpr int32_t QAV_NETIO_RECEIVER_FAIL_REASON_OK = 0x0204B000;
constexpr int32_t QAV_NETIO_RECEIVER_FAIL_REASON_BAD_PARAMETER = 0x0204B001;

constexpr int32_t QAV_NETIO_RECEIVER_STATE_RUNNING = 1;
constexpr int32_t QAV_NETIO_RECEIVER_STATE_WOKEN = 2;
constexpr int32_t QAV_NETIO_RECEIVER_STATE_SHUT_DOWN = 4;
constexpr int32_t QAV_NETIO_RECEIVER_STATE_FINALIZED = 8;

// Least-serviced selection in receiveFast; no unblock when a resource loses its last entry
// port (the mode without receive threads).
constexpr uint32_t QAV_NETIO_RECEIVER_FLAG_LEAST_SERVICED = 0x1;

// Read-write area of a receive resource; changed under the record's area (the receiver's).
struct QAVNetioReceiveResourceState {
    uint32_t serviced;   // service stamp of the last claim (least-serviced selection)
    REDAWorker *worker;  // the worker servicing the resource, or NULL
    int32_t refCount;    // member records of the entry-port table that use it
    // A buffer the transport lent and has not got back; buffer.pointer NULL when none.
    VORN_Transport_Message loanedMessage;
};

void QAVNetioReceiveResourceState_print(const void *state, const char *label, int indent);

struct QAVNetioReceiverProperty {
    uint32_t flags;
    REDAFastBufferPoolGrowthProperty receiveResourceGrowth;
    REDAFastBufferPoolGrowthProperty entryportGrowth;
};

constexpr QAVNetioReceiverProperty QAV_NETIO_RECEIVER_PROPERTY_DEFAULT = {2, {16, -1, -1}, {8, -1, -1}};

struct QAVNetioReceiver {
    QAVNetioConfigurator *configurator;
    std::atomic<int32_t> state;       // QAV_NETIO_RECEIVER_STATE_*; receive threads read it unlocked
    int32_t liveTableCount;           // tables created and not yet finalized
    QAVClock *clock;                  // source of reception times
    uint32_t serviceStampCounter;     // under the exclusive area (every record's area)
    uint32_t nextReceiveResourceKey;  // under the tables' lock
    // Raised (release) whenever a receive resource loses its last entry port, before the
    // resource is unblocked; a thread that kept its claim reads it (acquire) to skip looking at
    // its resource again while nothing has been let go since its last look.
    std::atomic<uint32_t> releaseEpoch;
    REDADatabase *database;
    REDAExclusiveArea *exclusiveArea;  // of both tables and of their records
    QAVNetioStopListener stopListener;
    REDACursorPerWorker *receiveResourceCursorPerWorker;
    REDACursorPerWorker *entryportCursorPerWorker;
    QAVNetioReceiverProperty property;
    // Pended-thread kind: the wake-up for a shutdown ends the pause of every receive thread that
    // found no free resource. NULL when it could not be made: the pause is then slept through.
    QAVOsapiSemaphore *noResourceWake;
};

// What receiveFast fills for a receive thread: the transport's message descriptor and, right
// after it, the reception time the receiver stamps on a delivered message.
struct QAVNetioReceivedMessage {
    VORN_Transport_Message descriptor;
    QAVClockTime receptionTime;  // of the receiver's clock
};

// property NULL: QAV_NETIO_RECEIVER_PROPERTY_DEFAULT; stopListener may be NULL. NULL on failure
// ("!precondition\n" without database, exclusive area or worker).
QAVNetioReceiver *QAVNetioReceiver_new(QAVClock *clock, REDAExclusiveArea *exclusiveArea,
                                       REDADatabase *database, const QAVNetioStopListener *stopListener,
                                       QAVNetioConfigurator *configurator,
                                       const QAVNetioReceiverProperty *property, REDAWorker *worker);

// TRUE when the entry port exists afterwards; *entryportWR is its handle (the head record's
// reference). Adding the same locator info again counts one more addition. An entry port that
// no route covers is recorded all the same, without resources.
bool QAVNetioReceiver_addEntryport(QAVNetioReceiver *receiver, REDAWeakReference *entryportWR,
                                   const QAVNetioLocatorInfo *locatorInfo, REDAWorker *worker);
// Drops one addition; the last one removes the entry port and releases its resources.
// QAV_NETIO_RECEIVER_FAIL_REASON_OK also for an invalid reference, ..._BAD_PARAMETER for a
// missing argument, else the cursor's fail reason.
int32_t QAVNetioReceiver_removeEntryport(QAVNetioReceiver *receiver, const REDAWeakReference *entryportWR,
                                         REDAWorker *worker);
// The number of receive resources; -1 when the cursor cannot start.
int32_t QAVNetioReceiver_getEntryportCount(QAVNetioReceiver *receiver, REDAWorker *worker);

// Claims a free receive resource and blocks in the transport's receive on it.
// 1: a message (length above 0) with its reception time in *message, the resource still
//    claimed (*resourceWR).
// 0: no resource could be taken (with least-serviced selection off, after a pause of 93.75 ms
//    that the shutdown's wake-up ends early).
// -1: the receiver is not running.
// Otherwise the transport's own result (0 or less: failed or unblocked; 1: an empty message),
// with the message length 0, *resourceWR invalid and the resource already released.
int32_t QAVNetioReceiver_receiveFast(QAVNetioReceiver *receiver, QAVNetioReceivedMessage *message,
                                     REDAWeakReference *resourceWR, const VORN_Transport_Buffer *buffer,
                                     REDAWorker *worker);
// What a receive thread keeps from one pass of its loop to the next: the resource it has
// claimed (resourceWR invalid when none), the transport's handle of it, and the receiver's
// release epoch read before the resource was last found still in use.
struct QAVNetioReceiveClaim {
    REDAWeakReference resourceWR;
    QAVNetioTransportResource resource;
    uint32_t checkedEpoch;
};
// As receiveFast, but the claim outlives the message: while the claim's resource is still
// used by an entry port it is received on again without claiming (least-serviced selection
// still claims anew for every message); else the claim is given back and a free resource
// claimed. Results as receiveFast; after any result but 1 no resource is claimed. A resource
// is not destroyed while claimed: the thread gives the claim back with
// QAVNetioReceiver_releaseClaim when it leaves its loop (the removal of the last entry port
// unblocks it, and the next pass gives it back).
int32_t QAVNetioReceiver_receiveKeepingClaim(QAVNetioReceiver *receiver, QAVNetioReceivedMessage *message,
                                             QAVNetioReceiveClaim *claim, const VORN_Transport_Buffer *buffer,
                                             REDAWorker *worker);
// Gives the claim's resource back (nothing when none is claimed); the claim is left invalid.
void QAVNetioReceiver_releaseClaim(QAVNetioReceiver *receiver, QAVNetioReceiveClaim *claim,
                                   REDAWorker *worker);
// Gives a lent buffer back to the transport (nothing when the handle is not a loan).
void QAVNetioReceiver_returnLoan(QAVNetioReceiver *receiver, const REDAWeakReference *resourceWR,
                                 VORN_Transport_Message *message, REDAWorker *worker);
// Releases the resource the worker serviced; a stale reference is ignored.
void QAVNetioReceiver_disownResource(QAVNetioReceiver *receiver, const REDAWeakReference *resourceWR,
                                     REDAWorker *worker);

// State 2, then removes every entry port (which unblocks the receive threads). TRUE when
// none is left.
bool QAVNetioReceiver_preShutdownWakeup(QAVNetioReceiver *receiver, REDAWorker *worker);
// Only after the wake-up: state 4 and both tables removed. FALSE without log before it.
bool QAVNetioReceiver_shutdown(QAVNetioReceiver *receiver, REDAWorker *worker);
// The tables' finalize callback (receiver as table parameter). At the second: state 8,
// "stopped receiver", the stop listener.
void QAVNetioReceiver_onFinalized(void *receiver, void *recordFinalizeParameter, void *finalizeArgument,
                                  REDAWorker *worker);
// Frees the receiver; "!precondition\n" (and nothing freed) in states 1, 2 and 4.
void QAVNetioReceiver_delete(QAVNetioReceiver *receiver);
