/*
 * Stands in for a real network so that the code under test can be driven and observed in one
 * process. The code under test calls the static functions in the plug-in table; each finds its
 * NetioFakeTransport again through of() and works on resources that tests name by id. A message
 * goes from deliver into a resource's queue and out through receive, while send only records what
 * it was given. The wait functions let a test line up with threads inside receive, since one
 * condition variable announces each arrival, departure, delivery and unblock. NetioFixture brings
 * up the database, then the configurator, and takes them down in reverse, with install joining a
 * fake to the configurator.
 */
#pragma once
// Test-only pieces of the receiver and sender tests: an in-memory VORN_Transport_Plugin with
// fault knobs and counters, a stop listener that counts, and a fixture with a database, a
// configurator and helpers.
//
// The fake keeps every resource it made until it is itself destroyed, only marking destroyed
// ones, so a use after destruction is counted instead of crashing. Everything it records is
// under its own mutex; receive blocks on a condition (bounded) until a message or an unblock
// arrives.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/reda/cursor.h"
#include "platform/reda/database.h"
#include "platform/tests/reda_database_fixture.h"
#include "wire/netio/configurator.h"
#include "wire/netio/transport_plugin.h"

class NetioFakeTransport;

// Standard layout, the plug-in table first: a plug-in pointer converts back to it.
struct NetioFakeTransportPlugin {
    VORN_Transport_Plugin plugin;
    NetioFakeTransport *self;
};

// The slot index is also the loan handle, so valid handles run from 0 to 7.
constexpr int NETIO_FAKE_LOAN_SLOTS = 8;
// A message delivered while lend is set must fit in these 256 octets, because receive copies it
// whole into one slot.
constexpr size_t NETIO_FAKE_LOAN_SIZE = 256;

struct NetioFakeRecvResource {
    // Index of the resource in recv_. The vector only grows, so the first resource made has id 0
    // and an id is not reused after a destroy.
    int id;
    std::vector<uint32_t> ports;  // the port it was made for, then every port shared
    std::vector<bool> multicast;  // per port: joined with a multicast address
    std::deque<std::string> queue;
    // A count rather than a flag: two unblocks release two receive calls, whether the threads are
    // waiting already or come later.
    int pendingUnblocks = 0;
    int receivers = 0;     // threads inside receive_rEA now
    int maxReceivers = 0;  // most at once
    bool destroyed = false;
    // True from the receive that lends the slot until returnLoan gives it back; counts() derives
    // loansOut from these flags.
    bool loanBusy[NETIO_FAKE_LOAN_SLOTS] = {};
    char loans[NETIO_FAKE_LOAN_SLOTS][NETIO_FAKE_LOAN_SIZE] = {};
};

struct NetioFakeSendResource {
    // Index in send_, given out in the same way as the receive ids but in a separate sequence.
    int id;
    // Address, port and priority together are the destination that shareSend compares.
    QAVNetioAddress address;
    uint32_t port;
    int32_t priority;
    bool destroyed = false;
};

// One call of send, held by value, so a test can inspect it after the caller's buffers are gone.
struct NetioFakeSend {
    int resourceId;
    QAVNetioAddress address;
    uint32_t port;
    int32_t priority;
    int32_t bufferCount;
    std::string octets;  // the gather list joined
};

class NetioFakeTransport {
public:
    // The class name is kept as a pointer, so the string must outlive the fake; a literal does.
    // The two limits are only published through the property, and the fake does not enforce them.
    NetioFakeTransport(const char *className, int32_t classid, int32_t messageSizeMax, int32_t gatherMax)
        : className_(className) {
        // Clearing first leaves every property field not set below at zero.
        memset(&property_, 0, sizeof(property_));
        property_.classid = classid;
        // 32 bits correspond to the four IPv4 octets that NetioTest_locatorInfo fills in.
        property_.address_bit_count = 32;
        property_.gather_send_buffer_count_max = gatherMax;
        property_.message_size_max = messageSizeMax;
        memset(&wrapper_, 0, sizeof(wrapper_));
        // The static functions receive only the plug-in pointer, so this back pointer is their
        // sole way to the object.
        wrapper_.self = this;
        VORN_Transport_Plugin &p = wrapper_.plugin;
        p.property = &property_;
        p.send = send;
        p.receive_rEA = receive;
        p.return_receive_loan_rEA = returnLoan;
        p.unblock_receive_rrEA = unblock;
        p.create_recvresource_rrEA = createRecv;
        p.destroy_recvresource_rrEA = destroyRecv;
        p.share_recvresource_rrEA = shareRecv;
        p.unshare_recvresource_rrEA = unshareRecv;
        p.create_sendresource_srEA = createSend;
        p.destroy_sendresource_srEA = destroySend;
        p.share_sendresource_srEA = shareSend;
        p.unshare_sendresource_srEA = unshareSend;
        p.get_class_name_cEA = getClassName;
        p.reserved = VORN_Transport_Plugin_reservedTrue;
    }
    // A copy would carry a property pointer and a self pointer that still lead into the source
    // object, hence neither copying nor assignment.
    NetioFakeTransport(const NetioFakeTransport &) = delete;
    NetioFakeTransport &operator=(const NetioFakeTransport &) = delete;

    VORN_Transport_Plugin *plugin() { return &wrapper_.plugin; }

    // Knobs ---------------------------------------------------------------------------------
    int failRecvCreateAt = 0;  // the Nth create_recvresource_rrEA fails (1-based; 0 none)
    // Compared with a counter that is incremented first, so 0 never matches. With 2, the first
    // create succeeds with id 0, the second fails, and the third succeeds with id 1, since a
    // failed call uses up no id.
    int failSendCreateAt = 0;  // the Nth create_sendresource_srEA fails
    // The knobs are plain members that tests set without the mutex, so set them before other
    // threads use the plug-in.
    bool lend = false;         // deliver into buffers of its own, on loan
    // A failed send is still recorded in sends(); only the return value changes.
    bool failSends = false;
    bool shareRecvByPort = true;  // share a receive resource made for the same port
    // When false, shareSend refuses every request, even one for an identical destination.
    bool shareSendByDestination = true;
    // Called before the mutex is taken and before the call is counted, so the hook may use the
    // observers without deadlock, and sendCreateCalls() does not yet include the create in
    // progress.
    std::function<void()> onCreateSend;  // runs inside create_sendresource_srEA
    // Runs inside send before the resource is looked at, outside the fake's mutex: a send that
    // takes time, during which other threads may act on the resource.
    std::function<void()> onSend;

    // Driving -------------------------------------------------------------------------------
    void deliver(int recvId, const std::string &message) {
        std::lock_guard<std::mutex> lock(mutex_);
        // An id that was never given out makes at() throw std::out_of_range instead of touching
        // stray memory.
        recv_.at((size_t)recvId)->queue.push_back(message);
        // Receivers of every resource and the test's own waits share this condition, so waking
        // just one thread could pick one whose predicate is still false.
        cv_.notify_all();
    }
    // True when, within the bound, `count` threads block in receive on the resource.
    bool waitForReceivers(int recvId, int count, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate is tested before any wait, so the call returns at once if enough threads
        // are already there. More than count also satisfies it.
        return cv_.wait_for(lock, bound, [&] { return recv_.at((size_t)recvId)->receivers >= count; });
    }
    // An empty queue means that receive has taken the messages, not that the receiver has finished
    // handling them. The queues of destroyed resources are looked at too.
    bool waitForQueueEmpty(std::chrono::milliseconds bound = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, bound, [&] {
            for (auto &r : recv_) {
                if (!r->queue.empty()) {
                    return false;
                }
            }
            return true;
        });
    }

    // Observations --------------------------------------------------------------------------
    struct Counts {
        int recvCreated, recvDestroyed, recvShared, recvUnshared, unblocks;
        int sendCreated, sendDestroyed, sendShared, sendUnshared;
        // loansOut is a present level, computed anew in counts(), whereas the other members are
        // running totals that do not go down.
        int loansOut, loansReturned, useAfterDestroy;
    };
    Counts counts() {
        std::lock_guard<std::mutex> lock(mutex_);
        Counts c = counts_;
        c.loansOut = 0;
        // Destroyed resources are included, so a loan still out when its resource was destroyed
        // remains visible.
        for (auto &r : recv_) {
            for (bool busy : r->loanBusy) {
                c.loansOut += busy ? 1 : 0;
            }
        }
        return c;
    }
    // Counts attempts, including one that failRecvCreateAt made fail, whereas Counts::recvCreated
    // counts successes only.
    int recvCreateCalls() {
        std::lock_guard<std::mutex> lock(mutex_);
        return recvCreateCalls_;
    }
    int sendCreateCalls() {
        std::lock_guard<std::mutex> lock(mutex_);
        return sendCreateCalls_;
    }
    // Works from the destroyed flags instead of created minus destroyed, so a resource destroyed
    // twice is not subtracted twice.
    int recvAlive() {
        std::lock_guard<std::mutex> lock(mutex_);
        int alive = 0;
        for (auto &r : recv_) {
            alive += r->destroyed ? 0 : 1;
        }
        return alive;
    }
    int sendAlive() {
        std::lock_guard<std::mutex> lock(mutex_);
        int alive = 0;
        for (auto &s : send_) {
            alive += s->destroyed ? 0 : 1;
        }
        return alive;
    }
    bool recvDestroyed(int recvId) {
        std::lock_guard<std::mutex> lock(mutex_);
        return recv_.at((size_t)recvId)->destroyed;
    }
    std::vector<uint32_t> recvPorts(int recvId) {
        std::lock_guard<std::mutex> lock(mutex_);
        return recv_.at((size_t)recvId)->ports;
    }
    std::vector<bool> recvMulticast(int recvId) {
        std::lock_guard<std::mutex> lock(mutex_);
        return recv_.at((size_t)recvId)->multicast;
    }
    int maxReceivers(int recvId) {
        std::lock_guard<std::mutex> lock(mutex_);
        return recv_.at((size_t)recvId)->maxReceivers;
    }
    std::vector<NetioFakeSend> sends() {
        std::lock_guard<std::mutex> lock(mutex_);
        return sends_;
    }
    void clearSends() {
        std::lock_guard<std::mutex> lock(mutex_);
        sends_.clear();
    }
    // The resource handle the transport gave out under this id.
    void *recvHandle(int recvId) {
        std::lock_guard<std::mutex> lock(mutex_);
        return recv_.at((size_t)recvId).get();
    }
    void *sendHandle(int sendId) {
        std::lock_guard<std::mutex> lock(mutex_);
        return send_.at((size_t)sendId).get();
    }

private:
    static NetioFakeTransport *of(VORN_Transport_Plugin *plugin) {
        return reinterpret_cast<NetioFakeTransportPlugin *>(plugin)->self;
    }

    static bool send(VORN_Transport_Plugin *plugin, VORN_Transport_SendResource resource,
                     const QAVNetioAddress *address, uint32_t port, int32_t priority,
                     const VORN_Transport_Buffer *buffers, int32_t bufferCount, REDAWorker *) {
        NetioFakeTransport *self = of(plugin);
        if (self->onSend) {
            self->onSend();
        }
        std::lock_guard<std::mutex> lock(self->mutex_);
        NetioFakeSendResource *r = static_cast<NetioFakeSendResource *>(resource);
        // Looked at after onSend has returned, so a destroy that another thread slips in during a
        // slow send is counted here.
        if (r->destroyed) {
            ++self->counts_.useAfterDestroy;
        }
        // The destination recorded is the one passed to this call, not the one the resource was
        // made for, so a test can compare the two through resourceId.
        NetioFakeSend s{r->id, *address, port, priority, bufferCount, {}};
        for (int32_t i = 0; i < bufferCount; ++i) {
            // Lengths are explicit, so zero octets survive. Buffers "ab" and "cde" are recorded as
            // "abcde" with a bufferCount of 2.
            s.octets.append(buffers[i].pointer, buffers[i].length);
        }
        self->sends_.push_back(s);
        return !self->failSends;
    }

    // Waits for a message or an unblock on one resource, then hands the message over either in the
    // caller's buffer or in a slot on loan. A wait that runs out after ten seconds is reported as
    // a failure, so a test with a lost wake-up ends rather than hangs.
    static int32_t receive(VORN_Transport_Plugin *plugin, VORN_Transport_Message *message,
                           const VORN_Transport_Buffer *buffer, VORN_Transport_RecvResource resource,
                           REDAWorker *) {
        NetioFakeTransport *self = of(plugin);
        NetioFakeRecvResource *r = static_cast<NetioFakeRecvResource *>(resource);
        std::unique_lock<std::mutex> lock(self->mutex_);
        if (r->destroyed) {
            ++self->counts_.useAfterDestroy;
            return VORN_TRANSPORT_RECEIVE_FAILURE;
        }
        // The mutex is held from here until wait_for releases it, so a thread that
        // waitForReceivers sees is really waiting. If a message or unblock is already there, the
        // count goes up and down again unseen, but maxReceivers still registers it.
        ++r->receivers;
        if (r->receivers > r->maxReceivers) {
            r->maxReceivers = r->receivers;
        }
        // Wakes waitForReceivers, which waits on the same condition for this count to rise.
        self->cv_.notify_all();
        const bool woken = self->cv_.wait_for(lock, std::chrono::seconds(10),
                                              [&] { return !r->queue.empty() || r->pendingUnblocks > 0; });
        --r->receivers;
        self->cv_.notify_all();
        if (!woken) {
            return VORN_TRANSPORT_RECEIVE_FAILURE;
        }
        // Unblocks come before messages: with one of each pending, the first receive returns
        // unblocked and the second returns the message. Taking one off the count makes each
        // unblock release one call.
        if (r->pendingUnblocks > 0) {
            --r->pendingUnblocks;
            return VORN_TRANSPORT_RECEIVE_UNBLOCKED;
        }
        // Copied out because pop_front destroys the queued string.
        const std::string octets = r->queue.front();
        r->queue.pop_front();
        // Lets waitForQueueEmpty look again now that the queue is shorter.
        self->cv_.notify_all();
        if (!self->lend) {
            // The caller's buffer must have room for the whole message; its length is not
            // consulted.
            memcpy(buffer->pointer, octets.data(), octets.size());
            message->buffer = {(uint32_t)octets.size(), buffer->pointer};
            message->loan_handle = VORN_TRANSPORT_MESSAGE_NOT_LOANED;
            return VORN_TRANSPORT_RECEIVE_OK;
        }
        // The lowest free slot is lent. With slots 0 and 2 busy, the message goes into slot 1 and
        // the handle is 1.
        for (int slot = 0; slot < NETIO_FAKE_LOAN_SLOTS; ++slot) {
            if (!r->loanBusy[slot]) {
                r->loanBusy[slot] = true;
                memcpy(r->loans[slot], octets.data(), octets.size());
                message->buffer = {(uint32_t)octets.size(), r->loans[slot]};
                message->loan_handle = slot;
                return VORN_TRANSPORT_RECEIVE_OK;
            }
        }
        // Reached when all eight slots are on loan; the message has already left the queue by
        // then.
        return VORN_TRANSPORT_RECEIVE_FAILURE;
    }

    static void returnLoan(VORN_Transport_Plugin *plugin, VORN_Transport_RecvResource resource,
                           VORN_Transport_Message *message, REDAWorker *) {
        NetioFakeTransport *self = of(plugin);
        std::lock_guard<std::mutex> lock(self->mutex_);
        NetioFakeRecvResource *r = static_cast<NetioFakeRecvResource *>(resource);
        if (r->destroyed) {
            ++self->counts_.useAfterDestroy;
        }
        // A handle out of range or a slot that is already free changes nothing, so loansReturned
        // counts real returns only and a second return of the same loan does not raise it.
        if (message->loan_handle >= 0 && message->loan_handle < NETIO_FAKE_LOAN_SLOTS &&
            r->loanBusy[message->loan_handle]) {
            r->loanBusy[message->loan_handle] = false;
            ++self->counts_.loansReturned;
        }
    }

    static bool unblock(VORN_Transport_Plugin *plugin, VORN_Transport_RecvResource resource, REDAWorker *) {
        NetioFakeTransport *self = of(plugin);
        std::lock_guard<std::mutex> lock(self->mutex_);
        NetioFakeRecvResource *r = static_cast<NetioFakeRecvResource *>(resource);
        ++self->counts_.unblocks;
        // Sticky, as an unblock datagram waits in its socket for a thread about to receive.
        ++r->pendingUnblocks;
        self->cv_.notify_all();
        return true;
    }

    // The port is read through the pointer and left as it is. On an induced failure the out handle
    // is not written.
    static bool createRecv(VORN_Transport_Plugin *plugin, VORN_Transport_RecvResource *out, uint32_t *port,
                           const QAVNetioAddress *multicast, int32_t) {
        NetioFakeTransport *self = of(plugin);
        std::lock_guard<std::mutex> lock(self->mutex_);
        if (++self->recvCreateCalls_ == self->failRecvCreateAt) {
            return false;
        }
        auto r = std::make_unique<NetioFakeRecvResource>();
        r->id = (int)self->recv_.size();
        r->ports.push_back(*port);
        r->multicast.push_back(multicast != nullptr);
        *out = r.get();
        // Moving the unique_ptr, or a later growth of the vector, leaves the resource where it is,
        // so the handle already given out remains good.
        self->recv_.push_back(std::move(r));
        ++self->counts_.recvCreated;
        return true;
    }

    static void destroyRecv(VORN_Transport_Plugin *plugin, VORN_Transport_RecvResource resource) {
        NetioFakeTransport *self = of(plugin);
        std::lock_guard<std::mutex> lock(self->mutex_);
        NetioFakeRecvResource *r = static_cast<NetioFakeRecvResource *>(resource);
        // A second destroy raises both useAfterDestroy and recvDestroyed, so either total gives it
        // away.
        if (r->destroyed) {
            ++self->counts_.useAfterDestroy;
        }
        r->destroyed = true;
        ++self->counts_.recvDestroyed;
    }

    static bool shareRecv(VORN_Transport_Plugin *plugin, VORN_Transport_RecvResource resource, uint32_t port,
                          const QAVNetioAddress *multicast, int32_t) {
        NetioFakeTransport *self = of(plugin);
        std::lock_guard<std::mutex> lock(self->mutex_);
        NetioFakeRecvResource *r = static_cast<NetioFakeRecvResource *>(resource);
        // Only the port the resource was made for can be shared; what differs is the multicast
        // flag. A resource made for port 7000 without multicast and then shared for 7000 with it
        // has ports {7000, 7000} and multicast {false, true}, while 7001 is refused.
        if (!self->shareRecvByPort || r->ports.front() != port) {
            return false;
        }
        r->ports.push_back(port);
        r->multicast.push_back(multicast != nullptr);
        ++self->counts_.recvShared;
        return true;
    }

    // Only counted: the entries that shareRecv added to ports and multicast remain as a history of
    // what was joined.
    static bool unshareRecv(VORN_Transport_Plugin *plugin, VORN_Transport_RecvResource, uint32_t,
                            const QAVNetioAddress *, int32_t) {
        NetioFakeTransport *self = of(plugin);
        std::lock_guard<std::mutex> lock(self->mutex_);
        ++self->counts_.recvUnshared;
        return true;
    }

    static bool createSend(VORN_Transport_Plugin *plugin, VORN_Transport_SendResource *out,
                           const QAVNetioAddress *address, uint32_t port, int32_t priority) {
        NetioFakeTransport *self = of(plugin);
        // The hook runs with no lock held, so other threads can use the fake while this create is
        // under way.
        if (self->onCreateSend) {
            self->onCreateSend();
        }
        std::lock_guard<std::mutex> lock(self->mutex_);
        if (++self->sendCreateCalls_ == self->failSendCreateAt) {
            return false;
        }
        auto s = std::make_unique<NetioFakeSendResource>();
        s->id = (int)self->send_.size();
        s->address = *address;
        s->port = port;
        s->priority = priority;
        *out = s.get();
        self->send_.push_back(std::move(s));
        ++self->counts_.sendCreated;
        return true;
    }

    static void destroySend(VORN_Transport_Plugin *plugin, VORN_Transport_SendResource resource) {
        NetioFakeTransport *self = of(plugin);
        std::lock_guard<std::mutex> lock(self->mutex_);
        NetioFakeSendResource *s = static_cast<NetioFakeSendResource *>(resource);
        if (s->destroyed) {
            ++self->counts_.useAfterDestroy;
        }
        s->destroyed = true;
        ++self->counts_.sendDestroyed;
    }

    static bool shareSend(VORN_Transport_Plugin *plugin, VORN_Transport_SendResource resource,
                          const QAVNetioAddress *address, uint32_t port, int32_t priority) {
        NetioFakeTransport *self = of(plugin);
        std::lock_guard<std::mutex> lock(self->mutex_);
        NetioFakeSendResource *s = static_cast<NetioFakeSendResource *>(resource);
        // The address is compared octet by octet, and port and priority must match as well, so the
        // same destination at another priority is refused.
        if (!self->shareSendByDestination || memcmp(&s->address, address, sizeof(*address)) != 0 ||
            s->port != port || s->priority != priority) {
            return false;
        }
        ++self->counts_.sendShared;
        return true;
    }

    static bool unshareSend(VORN_Transport_Plugin *plugin, VORN_Transport_SendResource,
                            const QAVNetioAddress *, uint32_t, int32_t) {
        NetioFakeTransport *self = of(plugin);
        std::lock_guard<std::mutex> lock(self->mutex_);
        ++self->counts_.sendUnshared;
        return true;
    }

    static const char *getClassName(VORN_Transport_Plugin *plugin) { return of(plugin)->className_; }

    const char *className_;
    VORN_Transport_Property property_;
    NetioFakeTransportPlugin wrapper_;
    // Guards the counters, the three vectors and the contents of the resources; the static
    // functions and the observers each take it. It is not recursive, so code that holds it must
    // not call an observer.
    std::mutex mutex_;
    std::condition_variable cv_;
    Counts counts_ = {};
    int recvCreateCalls_ = 0;
    int sendCreateCalls_ = 0;
    // Entries are never erased, which is what keeps ids equal to indexes and old handles pointing
    // at live memory.
    std::vector<std::unique_ptr<NetioFakeRecvResource>> recv_;
    std::vector<std::unique_ptr<NetioFakeSendResource>> send_;
    std::vector<NetioFakeSend> sends_;
};

// A stop listener that records its calls.
struct NetioStopLog {
    // Not locked, so read it once the stopping thread can no longer be calling the listener.
    int calls = 0;
    void *stopped = nullptr;
    // The parameter registered with this listener must be the address of a NetioStopLog, which has
    // to live until the last call.
    static void onStopped(void *stopped, void *parameter, REDAWorker *) {
        NetioStopLog *self = static_cast<NetioStopLog *>(parameter);
        ++self->calls;
        self->stopped = stopped;
    }
};

// A clock that always reads the same time.
struct NetioFixedClock {
    // Must remain the first member, because getTime casts the clock pointer back to the whole
    // struct.
    QAVClock clock;
    QAVClockTime now;
    static int getTime(QAVClock *clock, QAVClockTime *out) {
        *out = reinterpret_cast<NetioFixedClock *>(clock)->now;
        return 1;
    }
};

// Locator info of the IPv4 address a.b.c.d.
inline QAVNetioLocatorInfo NetioTest_locatorInfo(int32_t classid, uint8_t a, uint8_t b, uint8_t c, uint8_t d,
                                                 uint32_t port, const char *aliases = "",
                                                 int32_t priority = 0) {
    QAVNetioLocatorInfo info;
    memset(&info, 0, sizeof(info));
    QAVNetioLocator_initialize(&info.locator);
    info.locator.transport = classid;
    info.locator.address.octets[12] = a;
    info.locator.address.octets[13] = b;
    info.locator.address.octets[14] = c;
    info.locator.address.octets[15] = d;
    info.locator.port = port;
    info.transport_priority = priority;
    strncpy(info.aliasList.value, aliases, (size_t)QAVNetioAliasList_LENGTH_MAX);
    return info;
}

// A database (table areas of level 10), a configurator on its own area, and fakes to install.
class NetioFixture : public REDADatabaseFixture {
protected:
    void SetUp() override {
        REDADatabaseFixture::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so without this
        // check the set-up would go on with no usable database.
        ASSERT_FALSE(HasFatalFailure());
        configuratorArea = REDADatabase_createExclusiveArea(database, 30, worker);
        ASSERT_NE(configuratorArea, nullptr);
        configurator = QAVNetioConfigurator_new(NULL, database, configuratorArea, NULL, worker);
        ASSERT_NE(configurator, nullptr);
        clock.clock.getTime = NetioFixedClock::getTime;
        clock.now = {5, 0x418900};
    }

    // Subclasses shut their receiver or sender down first.
    void TearDown() override {
        if (configurator != nullptr) {  // a set-up that failed part-way made none
            // Order matters: the tables are disabled first, cleanup passes then let the
            // configurator reach its finalized state, and only after that is it deleted.
            QAVNetioConfigurator_disableTables(configurator, worker);
            for (int pass = 0; pass < 10 && configurator->state != QAV_NETIO_CONFIGURATOR_STATE_FINALIZED;
                 ++pass) {
                cleanup();
            }
            // The loop gives up after ten passes, so a configurator that never finalizes shows up
            // as a test failure rather than a hang.
            EXPECT_EQ(configurator->state, QAV_NETIO_CONFIGURATOR_STATE_FINALIZED);
            QAVNetioConfigurator_delete(configurator);
        }
        // Tested apart from the configurator, since set-up may have made the area and then failed
        // on the configurator.
        if (configuratorArea != nullptr) {
            REDADatabase_releaseExclusiveArea(database, configuratorArea, worker);
        }
        REDADatabaseFixture::TearDown();
    }

    // Installs the fake under its class name and the aliases, with an entry-port and a
    // destination route covering every IPv4 address of its class. Routes match in the order
    // the fakes were installed.
    REDAWeakReference install(NetioFakeTransport &fake, const char *aliases) {
        QAVNetioAliasList aliasList;
        memset(&aliasList, 0, sizeof(aliasList));
        strncpy(aliasList.value, aliases, (size_t)QAVNetioAliasList_LENGTH_MAX);
        const QAVNetioAddress networkAddress = {};
        REDAWeakReference handle = REDA_WEAK_REFERENCE_INVALID;
        // EXPECT is used because a fatal ASSERT can only stand in a function returning void, and
        // this one returns the handle.
        EXPECT_TRUE(QAVNetioConfigurator_installTransportPlugin(configurator, &handle, fake.plugin(),
                                                                &aliasList, &networkAddress, worker));
        EXPECT_TRUE(QAVNetioConfigurator_addEntryportRoute(configurator, NULL, &handle, worker));
        EXPECT_TRUE(QAVNetioConfigurator_addDestinationRoute(configurator, 0, NULL, &handle, false, worker));
        return handle;
    }

    // Records in the table the worker's cursor-per-worker reaches.
    int32_t recordCount(REDACursorPerWorker *cursorPerWorker) {
        // The cursor belongs to the worker and is shared by all users of that table on it, so each
        // start here is paired with a finish before returning.
        REDACursor *cursor =
            static_cast<REDACursor *>(REDAWorker_assertObject(worker, cursorPerWorker->objectPerWorker));
        EXPECT_TRUE(REDACursor_start(cursor, NULL));
        const int32_t count = REDACursor_getTableRecordCount(cursor);
        REDACursor_finish(cursor);
        return count;
    }

    // The read-write area of every record of that table, in key order.
    template <typename Area>
    std::vector<Area> readWriteAreas(REDACursorPerWorker *cursorPerWorker) {
        std::vector<Area> areas;
        REDACursor *cursor =
            static_cast<REDACursor *>(REDAWorker_assertObject(worker, cursorPerWorker->objectPerWorker));
        EXPECT_TRUE(REDACursor_start(cursor, NULL));
        while (REDACursor_gotoNext(cursor)) {
            Area area;
            memset(&area, 0xA5, sizeof(area));  // a failed copy shows, not a zero that looks right
            EXPECT_TRUE(REDACursor_copyReadWriteArea(cursor, NULL, &area, (int32_t)sizeof(area), 0, 0));
            areas.push_back(area);
        }
        REDACursor_finish(cursor);
        return areas;
    }

    // Runs cleanups until done() or a bound of passes.
    void cleanupUntil(const std::function<bool()> &done) {
        // done() is asked before each pass, so no cleanup runs if it already holds. Running out of
        // passes is not reported, so the caller must check the condition afterwards.
        for (int pass = 0; pass < 10 && !done(); ++pass) {
            cleanup();
        }
    }

    // Null until SetUp succeeds in making it, which is how TearDown knows what there is to undo.
    REDAExclusiveArea *configuratorArea = nullptr;
    QAVNetioConfigurator *configurator = nullptr;
    NetioFixedClock clock{};
};
