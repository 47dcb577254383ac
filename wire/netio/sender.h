#pragma once
// The network sender: the destinations the participant sends to (remote locators) and the
// transport send resources that reach them, in two tables of the participant's database:
// - "NetioSender_Destination", keyed by QAVNetioLocatorResourceKey (netio_tables.h): per
//   destination a head record {info, invalid reference} counting its unremoved additions,
//   followed in key order by one member record {info, send resource reference} per resource
//   that reaches it. The head's weak reference is the destination's handle.
// - "NetioSender_SendResource", keyed by a running number: {transport, transport's handle}
//   and the number of member records that use the resource.
// Destinations are shared by count between every writer that sends to them; a writer keeps
// its own in a destination group.
//
// send remembers, per worker, where its last send went until the configuration epoch moves.
// send and queryLeastCommonCapability run in any thread without the tables' lock: they read
// keys and read-only areas, which never change while a record lives, and a removed record
// is never reached through a weak reference. addDestination, removeDestination and shutdown
// lock both tables; both share the sender's exclusive area, so that is one re-entrant lock.
// A group is changed only by its owner, under the owner's own exclusion; the node pool that
// all groups share has a lock of its own (groups are deleted from record finalizers too).

#include <atomic>
#include <cstdint>

#include "platform/log/log.h"
#include "platform/osapi/clock.h"
#include "platform/reda/fast_buffer_pool.h"
#include "platform/reda/inline_list.h"
#include "platform/reda/weak_reference.h"
#include "wire/netio/configurator.h"
#include "wire/netio/locator.h"
#include "wire/netio/netio_tables.h"  // stop listener, destination key, transport resource
#include "wire/netio/transport_plugin.h"

struct REDACursorPerWorker;
struct REDADatabase;
struct REDAExclusiveArea;
struct REDAObjectPerWorker;
struct REDAWorker;

// Submodule bit of QAVLog_g_maskNetio for the sender's statements (codes 0x02093nnn).
constexpr uint32_t QAVNetioSender_SUBMODULE = 0x4;

// The sender's own messages.
// "\"%s\" ignoring excess plugins > capacity %d\n"
extern const QAVLogMessageTemplate QAV_NETIO_SENDER_EXCESS_PLUGINS_sd;
extern const QAVLogMessageTemplate QAV_NETIO_SENDER_NO_TRANSPORT;  // "no transport for request\n"
extern const QAVLogMessageTemplate QAV_NETIO_SENDER_REUSED_s;      // "%s reused\n"

extern const char *const QAV_NETIO_SENDER_DESTINATION_TABLE_NAME;    // "NetioSender_Destination"
extern const char *const QAV_NETIO_SENDER_SEND_RESOURCE_TABLE_NAME;  // "NetioSender_SendResource"

// Both outputs of queryLeastCommonCapability when no destination limits them.
constexpr int32_t QAV_NETIO_SENDER_CAPABILITY_UNLIMITED = 0x7fffffff;

struct QAVNetioSenderProperty {
    REDAFastBufferPoolGrowthProperty destinationGrowth;
    REDAFastBufferPoolGrowthProperty sendResourceGrowth;
    REDAFastBufferPoolGrowthProperty destinationGroupNodeGrowth;
};

constexpr QAVNetioSenderProperty QAV_NETIO_SENDER_PROPERTY_DEFAULT = {
    {32, -1, -1}, {64, -1, -1}, {256, -1, -1}};

struct QAVNetioSender {
    QAVNetioConfigurator *configurator;
    QAVClock *clock;               // kept from creation; not read by the sender
    uint32_t nextSendResourceKey;  // under the tables' lock
    REDADatabase *database;
    QAVNetioStopListener stopListener;
    int32_t liveTableCount;  // tables created and not yet finalized
    REDACursorPerWorker *sendResourceCursorPerWorker;
    REDACursorPerWorker *destinationCursorPerWorker;
    REDAFastBufferPool *destinationGroupNodePool;  // QAVNetioDestinationGroupNode; multi-threaded
    QAVNetioSenderProperty property;
    // Per worker, the send targets of its last send (QAVNetioSenderTargets, sender.cpp).
    REDAObjectPerWorker *targetsPerWorker;
    // Odd while destinations, their resources or groups are being changed; raised before and after
    // every change, so that an answer computed between two equal even readings still holds.
    std::atomic<uint32_t> configurationEpoch;
};

// One destination of a group; from the sender's node pool.
struct QAVNetioDestinationGroupNode {
    REDAInlineListNode node;          // owning list, next, previous; must stay first
    REDAWeakReference destinationWR;  // the destination's head record
    int32_t refCount;                 // additions of this destination to the group
};

// The destinations one writer sends to; new nodes go to the front.
struct QAVNetioDestinationGroup {
    QAVNetioSender *sender;
    REDAInlineList nodes;  // QAVNetioDestinationGroupNode: first, last, count
};

// property NULL: QAV_NETIO_SENDER_PROPERTY_DEFAULT; stopListener may be NULL. NULL on failure
// ("!precondition\n" without database or worker).
QAVNetioSender *QAVNetioSender_new(QAVClock *clock, REDAExclusiveArea *exclusiveArea, REDADatabase *database,
                                   const QAVNetioStopListener *stopListener,
                                   QAVNetioConfigurator *configurator, const QAVNetioSenderProperty *property,
                                   REDAWorker *worker);

// An empty group, or NULL (heap).
QAVNetioDestinationGroup *QAVNetioSender_createDestinationGroup(QAVNetioSender *sender);
// Returns every node to the pool and frees the group; the destinations stay (their owner
// removes them first).
void QAVNetioSender_deleteDestinationGroup(QAVNetioSender *sender, QAVNetioDestinationGroup *group);

// TRUE when the destination exists afterwards (and is in the group when one is given);
// *destinationWR is its handle. The transports of the routes that cover the locator are
// stored from transportArray[*transportCount] on, raising *transportCount, up to capacity;
// more set *overflow (when given). overflow, transportCount and transportArray may be NULL.
// A failure leaves nothing behind: the member records and send resources made are undone.
bool QAVNetioSender_addDestination(QAVNetioSender *sender, bool *overflow, int32_t *transportCount,
                                   VORN_Transport_Plugin **transportArray, int32_t capacity,
                                   REDAWeakReference *destinationWR, QAVNetioDestinationGroup *group,
                                   const QAVNetioLocatorInfo *locatorInfo, REDAWorker *worker);
// Drops one addition (and one from the group's node when a group is given); the last one
// removes the destination and releases its send resources. Nothing for an invalid reference.
void QAVNetioSender_removeDestination(QAVNetioSender *sender, QAVNetioDestinationGroup *group,
                                      const REDAWeakReference *destinationWR, REDAWorker *worker);

// Destinations of one call: with a group and no reference array, the group's nodes in list
// order; otherwise the destinationCount references of the array (the group is then ignored).

// Calls the transport's send once per send resource of every destination, with the gather
// list and transportPriority. TRUE when at least one transport send succeeded or every lookup
// succeeded: a send to no destination, or one whose transports all failed, is TRUE; transports
// are best effort.
bool QAVNetioSender_send(QAVNetioSender *sender, QAVNetioDestinationGroup *group,
                         const REDAWeakReference *destinationWRs, int32_t destinationCount,
                         const VORN_Transport_Buffer *buffers, int32_t bufferCount, int32_t transportPriority,
                         REDAWorker *worker);
// The same, made at once even while this thread holds its sends.
bool QAVNetioSender_sendNow(QAVNetioSender *sender, QAVNetioDestinationGroup *group,
                            const REDAWeakReference *destinationWRs, int32_t destinationCount,
                            const VORN_Transport_Buffer *buffers, int32_t bufferCount,
                            int32_t transportPriority, REDAWorker *worker);
// The smallest message_size_max and gather_send_buffer_count_max over the transports of the
// destinations (QAV_NETIO_SENDER_CAPABILITY_UNLIMITED when none). TRUE when every destination
// was visited; a missing destination is skipped with a warning.
// The configuration epoch (acquire): equal even readings before and after a look at the
// destinations mean nothing of them changed in between.
uint32_t QAVNetioSender_getConfigurationEpoch(const QAVNetioSender *sender);

bool QAVNetioSender_queryLeastCommonCapability(QAVNetioSender *sender, int32_t *messageSizeMax,
                                               int32_t *gatherSendBufferCountMax,
                                               QAVNetioDestinationGroup *group,
                                               const REDAWeakReference *destinationWRs,
                                               int32_t destinationCount, REDAWorker *worker);
// TRUE with the destination's locator copied.
bool QAVNetioSender_getLocatorFromWR(QAVNetioSender *sender, QAVNetioLocator *locator,
                                     const REDAWeakReference *destinationWR, REDAWorker *worker);

// Whether one of the sender's installed transports sends to locators of this kind (the
// locator's transport class id).
bool QAVNetioSender_sendsToKind(QAVNetioSender *sender, int32_t kind, REDAWorker *worker);
// Says that the locator could not be added as a destination. A locator of a kind none of the
// sender's transports sends to (another vendor's own transport, which its participants announce
// beside their standard ones) is no fault: it is skipped, and said once per kind in the process
// at the remote-entity level of the sender's log. Any other is printed as the "can't reach"
// block (indented by indent) when printErrors is set: the caller's error level is on.
void QAVNetioSender_reportUnreachable(QAVNetioSender *sender, const QAVNetioLocator *locator,
                                      bool printErrors, int indent, REDAWorker *worker);

// Removes both tables; the send resources are destroyed as the database deletes their records.
bool QAVNetioSender_shutdown(QAVNetioSender *sender, REDAWorker *worker);
// The send resource table's record finalizer: destroys the record's send resource. The
// database calls it once no cursor can stand on the removed record, so no send is inside the
// transport on the resource any more.
void QAVNetioSender_onSendResourceFinalized(void *sender, void *key, void *readOnlyArea, void *readWriteArea,
                                            REDAWorker *worker);
// The tables' finalize callback (sender as table parameter). At the second: "stopped sender"
// and the stop listener.
void QAVNetioSender_onFinalized(void *sender, void *recordFinalizeParameter, void *finalizeArgument,
                                REDAWorker *worker);
// Deletes the node pool and both cursor-per-worker handles and frees the sender.
void QAVNetioSender_delete(QAVNetioSender *sender);

// Holding a thread's sends. A thread that claims a record other threads wait on (a local
// writer's) holds its sends while it has it, and makes them once it has let it go: a send on
// loopback costs microseconds, the threads that take the writer's acknowledgements would wait
// on the record all that time, and the writing thread would then pay to wake them.
//
// While this thread holds, QAVNetioSender_send copies the message into the thread's store, with
// its sender, references and priority, and returns TRUE; the caller's octets and references are
// free again on return, as after a send. What is not held is sent at once, after everything held
// before it: a message larger than the store or with more destinations than a held send keeps,
// and every send to a group (the group's owner changes it under its own exclusion, which the
// holding thread will have left). Sends leave in the order they were made, each held one as one
// buffer; a reference whose destination is gone by then is skipped, as in any send.
//
// Starts holding; FALSE, and nothing changes, when this thread holds already (for a caller that
// this one runs inside of, which releases).
bool QAVNetioSender_holdSends(void);
// Makes what is held and goes on holding: FALSE when one of those sends returned FALSE (see
// QAVNetioSender_send).
bool QAVNetioSender_sendHeld(REDAWorker *worker);
// Makes what is held and stops holding: FALSE when a send held since the hold began returned
// FALSE; TRUE when the thread was not holding.
bool QAVNetioSender_releaseSends(REDAWorker *worker);
bool QAVNetioSender_isHoldingSends(void);
// Whether this thread holds sends not yet made.
bool QAVNetioSender_hasHeldSends(void);

// What one thread's store keeps: messages and their octets. A message over the octets is never
// held; the store is allocated at the thread's first held send.
constexpr int32_t QAV_NETIO_SENDER_HELD_SENDS_MAX = 16;
constexpr int32_t QAV_NETIO_SENDER_HELD_OCTETS_MAX = 65536;
constexpr int32_t QAV_NETIO_SENDER_HELD_DESTINATIONS_MAX = 8;
