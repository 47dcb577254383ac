/*
 * Simulates a datagram network in memory and offers it through the transport plugin's function
 * table. A send joins its buffers into one datagram and hands it to the shared InProcessNetwork,
 * which logs it, draws seeded drop, reorder and duplicate decisions, and queues it on the matching
 * receive resources, where receive picks it up. DroppingTransport instead wraps another plugin,
 * loses some sends and forwards the other calls. The network has to outlive its transports, and a
 * wrapped plugin has to outlive its wrapper, because both are held as plain pointers.
 */
#include "commend/tests/support/inprocess_transport.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include "commend/tests/support/fault_hash.h"
#include "wire/netio/address.h"

namespace {

bool sameAddress(const QAVNetioAddress &a, const QAVNetioAddress &b) {
    return memcmp(a.octets, b.octets, sizeof(a.octets)) == 0;
}

// A receive waits this long at most, then reports an empty message: receive threads look at
// their stop flag between receives.
constexpr std::chrono::milliseconds RECEIVE_SLICE(100);

// What a send resource handle points to: the one destination it was created for. createSend
// allocates it, destroySend deletes it, and send and shareSend compare against it.
struct InProcessSendResource {
    QAVNetioAddress address;
    uint32_t port;
};

}  // namespace

// Faults ----------------------------------------------------------------------------------

uint64_t SeededFaults::next(const QAVNetioAddress &from, const QAVNetioAddress &to, uint32_t port) {
    // Each direction has its own running number, so the value depends on the direction and the
    // datagram's place in it, not on how threads interleave. The third datagram from one host to
    // another gets the same value however many went elsewhere in between.
    const uint64_t direction = FaultHash_direction(from, to, port);
    const uint64_t number = counts_[direction]++;
    return FaultHash_mix(direction + FaultHash_mix(number));
}

// True for about percent of the datagrams, and the same answer for the same seed, datagram and
// decision. The draw modulo 100 lies in 0 to 99, so 30 accepts 0 to 29 and 100 accepts everything.
bool SeededFaults::chance(uint64_t datagram, uint32_t decision, int percent) const {
    if (percent <= 0) {
        return false;
    }
    // The decision number sits in the low eight bits below the seed, so it must stay under 256 to
    // keep clear of the seed's bits: seed 5 with decision 2 gives 5 * 256 + 2 = 1282. Distinct
    // numbers give one datagram separate draws for drop, reorder and duplicate.
    const uint64_t draw = FaultHash_mix(datagram ^ FaultHash_mix(((uint64_t)seed_ << 8) | decision));
    return (int)(draw % 100) < percent;
}

// Network -------------------------------------------------------------------------------------

InProcessNetwork::InProcessNetwork(uint32_t seed) : seed_(seed), decisions_(seed) {}

InProcessNetwork::~InProcessNetwork() = default;

// Takes effect from the next send that gets the lock. Datagrams already held back stay held, even
// if reordering is now off.
void InProcessNetwork::setFaults(const InProcessFaults &faults) {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_ = faults;
}

// Hands out a copy so that the sending thread can sleep without holding the network's lock.
int InProcessNetwork::sendDelayMicroseconds() {
    std::lock_guard<std::mutex> lock(mutex_);
    return faults_.sendDelayMicroseconds;
}

// Delivers what reordering still holds back, in the order it was held. A held datagram otherwise
// waits for a later one to the same address and port that is not dropped, so the last one of a
// test would never arrive without this call.
void InProcessNetwork::flushHeld() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Held> held;
    held.swap(held_);
    for (const Held &h : held) {
        deliverLocked(h.to, h.port, h.octets);
    }
}

// A copy of the log of everything sent since the last clearSent, including datagrams that were
// then dropped or held back.
std::vector<InProcessDatagram> InProcessNetwork::sent() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
}

// Empties the log only. The delivered and dropped counts and the per-direction numbering behind
// the fault decisions run on.
void InProcessNetwork::clearSent() {
    std::lock_guard<std::mutex> lock(mutex_);
    sent_.clear();
}

// Counts placements in receive queues, not datagrams: a multicast reaching three resources adds 3,
// a duplicated unicast to one resource adds 2, and one that matches no resource adds 0.
int InProcessNetwork::deliveredCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return delivered_;
}

int InProcessNetwork::droppedCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return dropped_;
}

SampleTraffic InProcessNetwork::sampleTraffic() {
    std::lock_guard<std::mutex> lock(mutex_);
    return traffic_.totals();
}

std::vector<InProcessDatagram> InProcessNetwork::dropped() {
    std::lock_guard<std::mutex> lock(mutex_);
    return droppedDatagrams_;
}

// Waits until the log holds at least count entries, so the count starts again after clearSent.
// Returns false if the bound passes first. Being logged does not mean being delivered.
bool InProcessNetwork::waitForSent(size_t count, int boundMilliseconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(boundMilliseconds),
                             [&] { return sent_.size() >= count; });
}

void InProcessNetwork::attach(const std::shared_ptr<Resource> &resource) {
    std::lock_guard<std::mutex> lock(mutex_);
    resources_.push_back(resource);
}

// Delivery runs under this same mutex, so once this returns no further datagram is queued on the
// resource. The network's reference to it is gone as well.
void InProcessNetwork::detach(const Resource *resource) {
    std::lock_guard<std::mutex> lock(mutex_);
    resources_.erase(std::remove_if(resources_.begin(), resources_.end(),
                                    [&](const std::shared_ptr<Resource> &r) { return r.get() == resource; }),
                     resources_.end());
}

// Shared by the transports on this network, so two resources that ask for any port get different
// ones.
uint32_t InProcessNetwork::nextPort() {
    std::lock_guard<std::mutex> lock(mutex_);
    return nextPort_++;
}

void InProcessNetwork::setSendObserver(std::function<void()> observer) {
    std::lock_guard<std::mutex> lock(mutex_);
    sendObserver_ = std::move(observer);
}

// The whole passage through the network happens under one lock, so concurrent senders are put in a
// single order and each datagram's log entry, decisions and deliveries stay together.
void InProcessNetwork::send(const QAVNetioAddress &from, const QAVNetioAddress &to, uint32_t port,
                            std::string octets) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The observer runs before the datagram is logged and with mutex_ held, so it must not call a
    // network method that takes the lock: the mutex is not recursive and the thread would block on
    // itself.
    if (sendObserver_) {
        sendObserver_();
    }
    // Logged before any fault is drawn, so waitForSent also wakes for a datagram that is lost.
    sent_.push_back({from, to, port, octets});
    changed_.notify_all();
    const uint64_t datagram = decisions_.next(from, to, port);
    const bool drop = decisions_.chance(datagram, 1, faults_.dropPercent);
    // Told of each datagram once, with its fate; a duplicate made further down is not counted
    // again.
    traffic_.count(from, to, port, octets.data(), (int32_t)octets.size(), drop);
    if (drop) {
        ++dropped_;
        droppedDatagrams_.push_back({from, to, port, octets});
        // Leaves before the held datagrams are looked at, so a dropped datagram does not release
        // one waiting for the same destination.
        return;
    }
    // A datagram held back for this destination goes after this one.
    std::vector<Held> release;
    for (auto it = held_.begin(); it != held_.end();) {
        if (sameAddress(it->to, to) && it->port == port) {
            release.push_back(*it);
            it = held_.erase(it);
        } else {
            ++it;
        }
    }
    // Holds a datagram back only if none was waiting for this destination, so at most one per
    // address and port is held. With A held and B sent next, B is delivered and then A. A held
    // datagram skips the duplicate draw.
    if (release.empty() && decisions_.chance(datagram, 2, faults_.reorderPercent)) {
        held_.push_back({to, port, octets});
        return;
    }
    deliverLocked(to, port, octets);
    // The copy follows directly, ahead of a released datagram: with A held and B duplicated, the
    // receiver sees B, B, A.
    if (decisions_.chance(datagram, 3, faults_.duplicatePercent)) {
        deliverLocked(to, port, octets);
    }
    for (const Held &h : release) {
        deliverLocked(h.to, h.port, h.octets);
    }
}

// The caller must hold mutex_. A unicast goes to resources whose owner has the address, a
// multicast to those created for that group, the sender's own among them. Each match gets its own
// copy, and a datagram without a match vanishes silently, as on a real network.
void InProcessNetwork::deliverLocked(const QAVNetioAddress &to, uint32_t port, const std::string &octets) {
    const bool multicast = QAVNetioAddress_isMulticast(&to);
    for (const std::shared_ptr<Resource> &r : resources_) {
        if (r->port != port || r->isMulticast != multicast) {
            continue;
        }
        if (!sameAddress(multicast ? r->multicast : r->owner, to)) {
            continue;
        }
        // Taken inside the network's lock. Receive and unblock take only the resource's mutex, and
        // new code must not reach for the network's lock while holding this one, or the two could
        // deadlock.
        std::lock_guard<std::mutex> resourceLock(r->mutex);
        r->queue.push_back(octets);
        r->changed.notify_all();
        ++delivered_;
    }
}

// Transport -----------------------------------------------------------------------------------

InProcessTransport::InProcessTransport(InProcessNetwork *network, uint8_t hostOctet, int32_t classid,
                                       int32_t messageSizeMax, int32_t gatherMax)
    : network_(network) {
    // Only octets 12 and 15 are set, so a hostOctet of 7 makes the last four octets 10, 0, 0, 7,
    // an IPv4 address to match the 32 address bits below.
    memset(&address_, 0, sizeof(address_));
    address_.octets[12] = 10;
    address_.octets[15] = hostOctet;
    memset(&property_, 0, sizeof(property_));
    property_.classid = classid;
    property_.address_bit_count = 32;
    property_.gather_send_buffer_count_max = gatherMax;
    property_.message_size_max = messageSizeMax;
    memset(&wrapper_, 0, sizeof(wrapper_));
    // The callbacks get nothing but the plugin pointer; of() finds the transport again through
    // this field.
    wrapper_.self = this;
    VORN_Transport_Plugin &p = wrapper_.plugin;
    p.property = &property_;
    p.send = send;
    p.receive_rEA = receive;
    // Receive copies into the caller's buffer and marks the message as not loaned, so there is no
    // loan to return.
    p.return_receive_loan_rEA = NULL;
    p.unblock_receive_rrEA = unblock;
    p.create_recvresource_rrEA = createRecv;
    p.destroy_recvresource_rrEA = destroyRecv;
    p.share_recvresource_rrEA = shareRecv;
    p.unshare_recvresource_rrEA = unshareRecv;
    p.create_sendresource_srEA = createSend;
    p.destroy_sendresource_srEA = destroySend;
    p.share_sendresource_srEA = shareSend;
    // shareSend keeps no count, so there is nothing to undo when a share ends.
    p.unshare_sendresource_srEA = VORN_Transport_Plugin_unshareSendResourceTrue;
    p.get_class_name_cEA = getClassName;
    p.string_to_address_cEA = stringToAddress;
    p.get_receive_interfaces_cEA = getReceiveInterfaces;
    p.reserved = VORN_Transport_Plugin_reservedTrue;
    p.delete_cEA = deletePlugin;
}

// The network holds its own references to the receive resources, so any not yet destroyed must be
// detached here, or it would go on queueing datagrams for a transport that is gone.
InProcessTransport::~InProcessTransport() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto &r : receiveResources_) {
        network_->detach(r.get());
    }
}

// Resources created and not yet destroyed, so a test can check that its teardown gave them all
// back.
int InProcessTransport::receiveResourceCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return (int)receiveResources_.size();
}

int InProcessTransport::sendResourceCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sendResources_;
}

// The cast holds only for the plugin embedded in an InProcessTransportPlugin, and only while that
// member sits at the very start of the struct.
InProcessTransport *InProcessTransport::of(VORN_Transport_Plugin *plugin) {
    return reinterpret_cast<InProcessTransportPlugin *>(plugin)->self;
}

// Returns false, with nothing reaching the network, if the resource was made for another
// destination or the joined datagram is larger than message_size_max. One of exactly that size
// still goes.
bool InProcessTransport::send(VORN_Transport_Plugin *plugin, VORN_Transport_SendResource resource,
                              const QAVNetioAddress *address, uint32_t port, int32_t,
                              const VORN_Transport_Buffer *buffers, int32_t bufferCount, REDAWorker *) {
    InProcessTransport *self = of(plugin);
    // The sleep comes before the resource is first read and holds no lock, so other threads can
    // send, receive or destroy resources meanwhile.
    const int delay = self->network_->sendDelayMicroseconds();
    if (delay > 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(delay));
    }
    // The resource is read as a socket would be: one destroyed under a send shows up under the
    // sanitizers.
    const InProcessSendResource *s = static_cast<const InProcessSendResource *>(resource);
    if (s->port != port || !sameAddress(s->address, *address)) {
        return false;
    }
    std::string octets;
    for (int32_t i = 0; i < bufferCount; ++i) {
        octets.append(buffers[i].pointer, buffers[i].length);
    }
    if ((int32_t)octets.size() > self->property_.message_size_max) {
        return false;
    }
    self->network_->send(self->address_, *address, port, std::move(octets));
    return true;
}

// Takes at most one datagram off the resource's queue. An unblock, a datagram or the end of the
// slice ends the wait, and only the unblock gives a different return code.
int32_t InProcessTransport::receive(VORN_Transport_Plugin *, VORN_Transport_Message *message,
                                    const VORN_Transport_Buffer *buffer,
                                    VORN_Transport_RecvResource resourceIn, REDAWorker *) {
    InProcessNetwork::Resource *r = static_cast<InProcessNetwork::Resource *>(resourceIn);
    std::unique_lock<std::mutex> lock(r->mutex);
    message->loan_handle = VORN_TRANSPORT_MESSAGE_NOT_LOANED;
    // Set to length 0 up front, so that both early returns below hand back an empty message.
    message->buffer = {0, buffer->pointer};
    r->changed.wait_for(lock, RECEIVE_SLICE, [&] { return !r->queue.empty() || r->pendingUnblocks > 0; });
    // An unblock goes ahead of queued datagrams, which stay for the next receive. Each one ends a
    // single receive: two unblock calls make two receives return this code.
    if (r->pendingUnblocks > 0) {
        --r->pendingUnblocks;
        return VORN_TRANSPORT_RECEIVE_UNBLOCKED;
    }
    if (r->queue.empty()) {
        return VORN_TRANSPORT_RECEIVE_OK;  // an empty message: nothing arrived in this slice
    }
    std::string octets = std::move(r->queue.front());
    r->queue.pop_front();
    // With 1500 octets queued and a buffer of 1000, the caller gets the first 1000 and the rest is
    // lost, because the datagram has already left the queue.
    const size_t length =
        std::min<size_t>(octets.size(), buffer->length);  // a longer one is cut, as UDP does
    memcpy(buffer->pointer, octets.data(), length);
    message->buffer = {(uint32_t)length, buffer->pointer};
    return VORN_TRANSPORT_RECEIVE_OK;
}

bool InProcessTransport::unblock(VORN_Transport_Plugin *, VORN_Transport_RecvResource resourceIn,
                                 REDAWorker *) {
    InProcessNetwork::Resource *r = static_cast<InProcessNetwork::Resource *>(resourceIn);
    std::lock_guard<std::mutex> lock(r->mutex);
    ++r->pendingUnblocks;  // kept for a thread about to receive, as an unblock datagram is
    r->changed.notify_all();
    return true;
}

// Makes a resource for the transport's own address or, if multicast is given, for that group. The
// handle is a plain pointer; the shared pointers in receiveResources_ and in the network keep it
// alive.
bool InProcessTransport::createRecv(VORN_Transport_Plugin *plugin, VORN_Transport_RecvResource *out,
                                    uint32_t *port, const QAVNetioAddress *multicast, int32_t) {
    InProcessTransport *self = of(plugin);
    auto r = std::make_shared<InProcessNetwork::Resource>();
    r->owner = self->address_;
    r->isMulticast = multicast != NULL;
    if (multicast != NULL) {
        r->multicast = *multicast;
    } else {
        memset(&r->multicast, 0, sizeof(r->multicast));
    }
    // A port of 0 asks for a free one, and the choice is written back through port.
    r->port = *port != 0 ? *port : self->network_->nextPort();
    *port = r->port;
    {
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->receiveResources_.push_back(r);
    }
    // Attached last: from here another thread's send may read the address and port fields, and it
    // does so without the resource's mutex, so they must be complete and must not change
    // afterwards.
    self->network_->attach(r);
    *out = r.get();
    return true;
}

// Detaching first stops deliveries; erasing the list entry then gives up the transport's reference
// and frees the resource. A receive on this handle must have returned before, since it uses the
// plain pointer and holds no reference.
void InProcessTransport::destroyRecv(VORN_Transport_Plugin *plugin, VORN_Transport_RecvResource resourceIn) {
    InProcessTransport *self = of(plugin);
    InProcessNetwork::Resource *r = static_cast<InProcessNetwork::Resource *>(resourceIn);
    self->network_->detach(r);
    std::lock_guard<std::mutex> lock(self->mutex_);
    auto &list = self->receiveResources_;
    list.erase(
        std::remove_if(list.begin(), list.end(),
                       [&](const std::shared_ptr<InProcessNetwork::Resource> &x) { return x.get() == r; }),
        list.end());
}

// Agrees to share only for the same port and the same kind, and for multicast the same group.
bool InProcessTransport::shareRecv(VORN_Transport_Plugin *, VORN_Transport_RecvResource resourceIn,
                                   uint32_t port, const QAVNetioAddress *multicast, int32_t) {
    InProcessNetwork::Resource *r = static_cast<InProcessNetwork::Resource *>(resourceIn);
    if (r->port != port || r->isMulticast != (multicast != NULL) ||
        (multicast != NULL && !sameAddress(*multicast, r->multicast))) {
        return false;
    }
    std::lock_guard<std::mutex> lock(r->mutex);
    ++r->shares;
    return true;
}

// Only lowers the count. The resource lives on until destroyRecv, even at zero.
bool InProcessTransport::unshareRecv(VORN_Transport_Plugin *, VORN_Transport_RecvResource resourceIn,
                                     uint32_t, const QAVNetioAddress *, int32_t) {
    InProcessNetwork::Resource *r = static_cast<InProcessNetwork::Resource *>(resourceIn);
    std::lock_guard<std::mutex> lock(r->mutex);
    --r->shares;
    return true;
}

// The allocation belongs to the caller through the handle until it is passed to destroySend, which
// must happen exactly once.
bool InProcessTransport::createSend(VORN_Transport_Plugin *plugin, VORN_Transport_SendResource *out,
                                    const QAVNetioAddress *address, uint32_t port, int32_t) {
    InProcessTransport *self = of(plugin);
    InProcessSendResource *resource = new InProcessSendResource{*address, port};
    std::lock_guard<std::mutex> lock(self->mutex_);
    ++self->sendResources_;
    *out = resource;
    return true;
}

void InProcessTransport::destroySend(VORN_Transport_Plugin *plugin, VORN_Transport_SendResource resource) {
    InProcessTransport *self = of(plugin);
    delete static_cast<InProcessSendResource *>(resource);
    std::lock_guard<std::mutex> lock(self->mutex_);
    --self->sendResources_;
}

bool InProcessTransport::shareSend(VORN_Transport_Plugin *, VORN_Transport_SendResource resource,
                                   const QAVNetioAddress *address, uint32_t port, int32_t) {
    const InProcessSendResource *s = static_cast<const InProcessSendResource *>(resource);
    return s->port == port && sameAddress(s->address, *address);
}

const char *InProcessTransport::getClassName(VORN_Transport_Plugin *) {
    return "inprocess";
}

bool InProcessTransport::stringToAddress(VORN_Transport_Plugin *, QAVNetioAddress *out, const char *text) {
    return QAVNetioAddress_fromString(out, text);
}

// Reports a single interface, the transport's own address. With a capacity of 0 it sets overflow
// and a count of 0, writes no entry and still returns true.
bool InProcessTransport::getReceiveInterfaces(VORN_Transport_Plugin *plugin, bool *overflow, int32_t *count,
                                              VORN_Transport_Interface *interfaces, int32_t capacity) {
    InProcessTransport *self = of(plugin);
    *overflow = capacity < 1;
    *count = 0;
    if (capacity >= 1) {
        interfaces[0] = {self->property_.classid, self->address_, 0};
        *count = 1;
    }
    return true;
}

void InProcessTransport::deletePlugin(VORN_Transport_Plugin *, REDAWorker *) {
    // The test owns the transport object; nothing to free here.
}

// Dropping wrapper ----------------------------------------------------------------------------

namespace {

// Declared ahead because the forwarders call it; the body follows at the end, in the same unnamed
// namespace.
VORN_Transport_Plugin *innerOf(VORN_Transport_Plugin *plugin);

// Like the forwarders below, passes inner rather than the wrapper as the plugin argument, since an
// inner callback may cast that pointer to find its own object, as InProcessTransport::of does.
// Receiving adds no faults: datagrams are lost on the sending side only.
int32_t forwardReceive(VORN_Transport_Plugin *plugin, VORN_Transport_Message *message,
                       const VORN_Transport_Buffer *buffer, VORN_Transport_RecvResource resource,
                       REDAWorker *worker) {
    VORN_Transport_Plugin *inner = innerOf(plugin);
    return inner->receive_rEA(inner, message, buffer, resource, worker);
}
void forwardReturnLoan(VORN_Transport_Plugin *plugin, VORN_Transport_RecvResource resource,
                       VORN_Transport_Message *message, REDAWorker *worker) {
    VORN_Transport_Plugin *inner = innerOf(plugin);
    // A plugin that never loans may leave this entry NULL, as InProcessTransport does, so it is
    // checked before the call.
    if (inner->return_receive_loan_rEA != NULL) {
        inner->return_receive_loan_rEA(inner, resource, message, worker);
    }
}
bool forwardUnblock(VORN_Transport_Plugin *plugin, VORN_Transport_RecvResource resource, REDAWorker *worker) {
    VORN_Transport_Plugin *inner = innerOf(plugin);
    return inner->unblock_receive_rrEA(inner, resource, worker);
}
// The handle written to out is the inner plugin's own, which is why the other forwarders can pass
// handles on unchanged.
bool forwardCreateRecv(VORN_Transport_Plugin *plugin, VORN_Transport_RecvResource *out, uint32_t *port,
                       const QAVNetioAddress *multicast, int32_t priority) {
    VORN_Transport_Plugin *inner = innerOf(plugin);
    return inner->create_recvresource_rrEA(inner, out, port, multicast, priority);
}
void forwardDestroyRecv(VORN_Transport_Plugin *plugin, VORN_Transport_RecvResource resource) {
    VORN_Transport_Plugin *inner = innerOf(plugin);
    inner->destroy_recvresource_rrEA(inner, resource);
}
bool forwardShareRecv(VORN_Transport_Plugin *plugin, VORN_Transport_RecvResource resource, uint32_t port,
                      const QAVNetioAddress *multicast, int32_t priority) {
    VORN_Transport_Plugin *inner = innerOf(plugin);
    return inner->share_recvresource_rrEA(inner, resource, port, multicast, priority);
}
bool forwardUnshareRecv(VORN_Transport_Plugin *plugin, VORN_Transport_RecvResource resource, uint32_t port,
                        const QAVNetioAddress *multicast, int32_t priority) {
    VORN_Transport_Plugin *inner = innerOf(plugin);
    return inner->unshare_recvresource_rrEA(inner, resource, port, multicast, priority);
}
bool forwardCreateSend(VORN_Transport_Plugin *plugin, VORN_Transport_SendResource *out,
                       const QAVNetioAddress *address, uint32_t port, int32_t priority) {
    VORN_Transport_Plugin *inner = innerOf(plugin);
    return inner->create_sendresource_srEA(inner, out, address, port, priority);
}
void forwardDestroySend(VORN_Transport_Plugin *plugin, VORN_Transport_SendResource resource) {
    VORN_Transport_Plugin *inner = innerOf(plugin);
    inner->destroy_sendresource_srEA(inner, resource);
}
bool forwardShareSend(VORN_Transport_Plugin *plugin, VORN_Transport_SendResource resource,
                      const QAVNetioAddress *address, uint32_t port, int32_t priority) {
    VORN_Transport_Plugin *inner = innerOf(plugin);
    return inner->share_sendresource_srEA(inner, resource, address, port, priority);
}
bool forwardUnshareSend(VORN_Transport_Plugin *plugin, VORN_Transport_SendResource resource,
                        const QAVNetioAddress *address, uint32_t port, int32_t priority) {
    VORN_Transport_Plugin *inner = innerOf(plugin);
    return inner->unshare_sendresource_srEA(inner, resource, address, port, priority);
}
const char *forwardGetClassName(VORN_Transport_Plugin *plugin) {
    VORN_Transport_Plugin *inner = innerOf(plugin);
    return inner->get_class_name_cEA(inner);
}
bool forwardStringToAddress(VORN_Transport_Plugin *plugin, QAVNetioAddress *out, const char *text) {
    VORN_Transport_Plugin *inner = innerOf(plugin);
    return inner->string_to_address_cEA(inner, out, text);
}
bool forwardGetReceiveInterfaces(VORN_Transport_Plugin *plugin, bool *overflow, int32_t *count,
                                 VORN_Transport_Interface *interfaces, int32_t capacity) {
    VORN_Transport_Plugin *inner = innerOf(plugin);
    return inner->get_receive_interfaces_cEA(inner, overflow, count, interfaces, capacity);
}
void forwardDelete(VORN_Transport_Plugin *, REDAWorker *) {
    // The test deletes the inner transport itself.
}

}  // namespace

DroppingTransport::DroppingTransport(VORN_Transport_Plugin *inner, uint32_t seed)
    : inner_(inner), decisions_(seed) {
    memset(&wrapper_, 0, sizeof(wrapper_));
    wrapper_.self = this;
    VORN_Transport_Plugin &p = wrapper_.plugin;
    // Shared with the inner plugin, not copied, so size limits and class id are the same through
    // the wrapper.
    p.property = inner->property;
    p.send = send;
    p.receive_rEA = forwardReceive;
    p.return_receive_loan_rEA = forwardReturnLoan;
    p.unblock_receive_rrEA = forwardUnblock;
    p.create_recvresource_rrEA = forwardCreateRecv;
    p.destroy_recvresource_rrEA = forwardDestroyRecv;
    p.share_recvresource_rrEA = forwardShareRecv;
    p.unshare_recvresource_rrEA = forwardUnshareRecv;
    p.create_sendresource_srEA = forwardCreateSend;
    p.destroy_sendresource_srEA = forwardDestroySend;
    p.share_sendresource_srEA = forwardShareSend;
    p.unshare_sendresource_srEA = forwardUnshareSend;
    p.get_class_name_cEA = forwardGetClassName;
    p.string_to_address_cEA = forwardStringToAddress;
    p.get_receive_interfaces_cEA = forwardGetReceiveInterfaces;
    p.reserved = VORN_Transport_Plugin_reservedTrue;
    p.delete_cEA = forwardDelete;
}

// Has an effect only while no drop rule is set.
void DroppingTransport::setDropPercent(int percent) {
    std::lock_guard<std::mutex> lock(mutex_);
    dropPercent_ = percent;
}

// A rule replaces the percentage entirely; setting an empty one brings the percentage back.
void DroppingTransport::setDropRule(DropRule rule) {
    std::lock_guard<std::mutex> lock(mutex_);
    rule_ = std::move(rule);
}

// Counts datagrams handed to the inner plugin, whatever it then answers. Dropped ones are counted
// apart, so the two counts add up to all sends.
int DroppingTransport::sentCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
}

int DroppingTransport::droppedCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return dropped_;
}

SampleTraffic DroppingTransport::sampleTraffic() {
    std::lock_guard<std::mutex> lock(mutex_);
    return traffic_.totals();
}

DroppingTransport *DroppingTransport::of(VORN_Transport_Plugin *plugin) {
    return reinterpret_cast<DroppingTransportPlugin *>(plugin)->self;
}

bool DroppingTransport::send(VORN_Transport_Plugin *plugin, VORN_Transport_SendResource resource,
                             const QAVNetioAddress *address, uint32_t port, int32_t priority,
                             const VORN_Transport_Buffer *buffers, int32_t bufferCount, REDAWorker *worker) {
    DroppingTransport *self = of(plugin);
    {
        // Covers the decision, the counters and joined_, which all sending threads share, and ends
        // before the inner send, so a slow inner plugin does not hold up other senders.
        std::lock_guard<std::mutex> lock(self->mutex_);
        // The wrapper sees only where its own sends go: the sender is always itself.
        const uint64_t datagram = self->decisions_.next(QAVNetioAddress{}, *address, port);
        // A member rather than a local, so its storage is reused from send to send.
        self->joined_.clear();
        for (int32_t i = 0; i < bufferCount; ++i) {
            self->joined_.append(buffers[i].pointer, buffers[i].length);
        }
        // The rule sees the whole datagram in one piece. It runs with mutex_ held, so it must not
        // call the wrapper's locking methods. The direction's number has advanced above even when
        // a rule decides, so later percentage draws do not depend on who decided earlier ones.
        const bool drop = self->rule_ ? self->rule_(self->joined_.data(), (int32_t)self->joined_.size())
                                      : self->decisions_.chance(datagram, 1, self->dropPercent_);
        self->traffic_.count(QAVNetioAddress{}, *address, port, self->joined_.data(),
                             (int32_t)self->joined_.size(), drop);
        if (drop) {
            ++self->dropped_;
            return true;  // gone on the way, as a lost datagram is
        }
        ++self->sent_;
    }
    // Passes on the caller's own buffers; the joined copy served only the rule and the traffic
    // count.
    return self->inner_->send(self->inner_, resource, address, port, priority, buffers, bufferCount, worker);
}

namespace {

// Relies on the plugin being the first member of DroppingTransportPlugin, as DroppingTransport::of
// does.
VORN_Transport_Plugin *innerOf(VORN_Transport_Plugin *plugin) {
    return reinterpret_cast<DroppingTransportPlugin *>(plugin)->self->innerPlugin();
}

}  // namespace
