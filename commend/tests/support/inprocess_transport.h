#pragma once
// Test-only transports for the reliability engine and the layers above it.
//
// InProcessNetwork carries datagrams between InProcessTransport plug-ins of one process, with
// no socket and no sleep: each transport has its own IPv4-form address (10.0.0.n), a unicast
// datagram reaches the receive resources of the addressed transport bound to its port, a
// multicast one every receive resource that joined the group on that port (the sender's own
// included, as loopback multicast does). Its fault knobs drop, duplicate and reorder datagrams,
// each decided from the seed and the datagram's identity (its direction and its number in that
// direction: see SeededFaults), so a failing run replays the same faults with the same seed
// whatever the order in which the sending threads reach the network.
// The knobs live here, in the test's network, never in a production record.
//
// DroppingTransport wraps a real transport (UDPv4) and drops a share of its sends, decided the
// same way, or the sends a rule of the test picks from their octets: the loss the kernel cannot
// be asked for here.
//
// Both are VORN_Transport_Plugin tables at the start of a standard-layout record, so the plug-in
// pointer converts back to the record.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "commend/tests/support/sample_traffic.h"
#include "wire/netio/transport_plugin.h"

class InProcessNetwork;
class InProcessTransport;

// Fault decisions as a function of the seed and of a datagram's identity: the direction it goes
// (from, to, port) and its number among the datagrams of that direction. Threads that send in
// other directions cannot change what happens to a datagram, so a seed replays its faults.
// Not synchronized: its owner calls it under its own lock.
class SeededFaults {
public:
    explicit SeededFaults(uint32_t seed) : seed_(seed) {}
    // The identity of the next datagram of this direction.
    uint64_t next(const QAVNetioAddress &from, const QAVNetioAddress &to, uint32_t port);
    // Whether the decision (1 drop, 2 reorder, 3 duplicate ...) falls within percent for it.
    bool chance(uint64_t datagram, uint32_t decision, int percent) const;

private:
    uint32_t seed_;
    std::map<uint64_t, uint64_t> counts_;  // datagrams so far, by direction
};

struct InProcessTransportPlugin {
    VORN_Transport_Plugin plugin;  // first: the plug-in pointer is the record's
    InProcessTransport *self;
};

// One datagram as it went through the network.
struct InProcessDatagram {
    QAVNetioAddress from;  // the sending transport's address
    QAVNetioAddress to;
    uint32_t port;
    std::string octets;  // the gather list joined
};

struct InProcessFaults {
    int dropPercent = 0;       // of datagrams not delivered at all
    int duplicatePercent = 0;  // of delivered datagrams delivered twice
    int reorderPercent = 0;    // of datagrams held back and delivered after the next one to that port
    // How long a transport's send takes before it looks at its send resource: a slow socket,
    // during which other threads act on the resource.
    int sendDelayMicroseconds = 0;
};

class InProcessNetwork {
public:
    explicit InProcessNetwork(uint32_t seed = 1);
    InProcessNetwork(const InProcessNetwork &) = delete;
    InProcessNetwork &operator=(const InProcessNetwork &) = delete;
    ~InProcessNetwork();

    uint32_t seed() const { return seed_; }
    void setFaults(const InProcessFaults &faults);
    int sendDelayMicroseconds();
    // Delivers the datagrams that reordering still holds back.
    void flushHeld();

    // Every datagram sent, before faults, in sending order.
    std::vector<InProcessDatagram> sent();
    void clearSent();
    // Datagrams delivered to receive resources, duplicates counted, and dropped ones.
    int deliveredCount();
    int droppedCount();
    // The dropped datagrams, in the order they were dropped.
    std::vector<InProcessDatagram> dropped();
    // The samples that crossed the network: sent, resent and lost (sample_traffic.h).
    SampleTraffic sampleTraffic();
    // True when, within the bound, at least count datagrams have been sent.
    bool waitForSent(size_t count, int boundMilliseconds = 10000);
    // Called on the sending thread as each datagram is sent (under the network's lock: it may not
    // send); an empty function for none.
    void setSendObserver(std::function<void()> observer);

    // Internals of the transports -------------------------------------------------------------
    struct Resource;
    void attach(const std::shared_ptr<Resource> &resource);
    void detach(const Resource *resource);
    void send(const QAVNetioAddress &from, const QAVNetioAddress &to, uint32_t port, std::string octets);
    uint32_t nextPort();

private:
    void deliverLocked(const QAVNetioAddress &to, uint32_t port, const std::string &octets);

    uint32_t seed_;
    SeededFaults decisions_;
    std::mutex mutex_;
    std::condition_variable changed_;
    InProcessFaults faults_;
    std::vector<std::shared_ptr<Resource>> resources_;
    struct Held {
        QAVNetioAddress to;
        uint32_t port;
        std::string octets;
    };
    std::vector<Held> held_;
    std::vector<InProcessDatagram> sent_;
    std::vector<InProcessDatagram> droppedDatagrams_;
    SampleTrafficCounter traffic_;
    std::function<void()> sendObserver_;
    int delivered_ = 0;
    int dropped_ = 0;
    uint32_t nextPort_ = 40000;
};

// A receive resource of one transport; shared between the network and the transport.
struct InProcessNetwork::Resource {
    QAVNetioAddress owner;      // the transport's address
    QAVNetioAddress multicast;  // the joined group; all zero for unicast
    bool isMulticast = false;
    uint32_t port = 0;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::string> queue;
    int pendingUnblocks = 0;
    bool destroyed = false;
    int shares = 1;
};

class InProcessTransport {
public:
    // address: the last octet n of 10.0.0.n. classid: the class it stands in for.
    InProcessTransport(InProcessNetwork *network, uint8_t hostOctet,
                       int32_t classid = VORN_TRANSPORT_CLASSID_UDPv4, int32_t messageSizeMax = 9216,
                       int32_t gatherMax = 16);
    InProcessTransport(const InProcessTransport &) = delete;
    InProcessTransport &operator=(const InProcessTransport &) = delete;
    ~InProcessTransport();

    VORN_Transport_Plugin *plugin() { return &wrapper_.plugin; }
    const QAVNetioAddress &address() const { return address_; }
    // Receive resources and send resources alive now.
    int receiveResourceCount();
    int sendResourceCount();

private:
    static InProcessTransport *of(VORN_Transport_Plugin *plugin);
    static bool send(VORN_Transport_Plugin *plugin, VORN_Transport_SendResource resource,
                     const QAVNetioAddress *address, uint32_t port, int32_t priority,
                     const VORN_Transport_Buffer *buffers, int32_t bufferCount, REDAWorker *worker);
    static int32_t receive(VORN_Transport_Plugin *plugin, VORN_Transport_Message *message,
                           const VORN_Transport_Buffer *buffer, VORN_Transport_RecvResource resource,
                           REDAWorker *worker);
    static bool unblock(VORN_Transport_Plugin *plugin, VORN_Transport_RecvResource resource,
                        REDAWorker *worker);
    static bool createRecv(VORN_Transport_Plugin *plugin, VORN_Transport_RecvResource *out, uint32_t *port,
                           const QAVNetioAddress *multicast, int32_t priority);
    static void destroyRecv(VORN_Transport_Plugin *plugin, VORN_Transport_RecvResource resource);
    static bool shareRecv(VORN_Transport_Plugin *plugin, VORN_Transport_RecvResource resource, uint32_t port,
                          const QAVNetioAddress *multicast, int32_t priority);
    static bool unshareRecv(VORN_Transport_Plugin *plugin, VORN_Transport_RecvResource resource,
                            uint32_t port, const QAVNetioAddress *multicast, int32_t priority);
    static bool createSend(VORN_Transport_Plugin *plugin, VORN_Transport_SendResource *out,
                           const QAVNetioAddress *address, uint32_t port, int32_t priority);
    static void destroySend(VORN_Transport_Plugin *plugin, VORN_Transport_SendResource resource);
    static bool shareSend(VORN_Transport_Plugin *plugin, VORN_Transport_SendResource resource,
                          const QAVNetioAddress *address, uint32_t port, int32_t priority);
    static const char *getClassName(VORN_Transport_Plugin *plugin);
    static bool stringToAddress(VORN_Transport_Plugin *plugin, QAVNetioAddress *out, const char *text);
    static bool getReceiveInterfaces(VORN_Transport_Plugin *plugin, bool *overflow, int32_t *count,
                                     VORN_Transport_Interface *interfaces, int32_t capacity);
    static void deletePlugin(VORN_Transport_Plugin *plugin, REDAWorker *worker);

    InProcessNetwork *network_;
    QAVNetioAddress address_;
    VORN_Transport_Property property_;
    InProcessTransportPlugin wrapper_;
    std::mutex mutex_;
    std::vector<std::shared_ptr<InProcessNetwork::Resource>> receiveResources_;
    int sendResources_ = 0;
};

class DroppingTransport;

struct DroppingTransportPlugin {
    VORN_Transport_Plugin plugin;  // first: the plug-in pointer is the record's
    DroppingTransport *self;
};

// Forwards every operation to the inner transport; a send is dropped (reported as sent) with
// the chance set, decided from the given seed and the datagram's destination and number.
class DroppingTransport {
public:
    DroppingTransport(VORN_Transport_Plugin *inner, uint32_t seed);
    DroppingTransport(const DroppingTransport &) = delete;
    DroppingTransport &operator=(const DroppingTransport &) = delete;

    VORN_Transport_Plugin *plugin() { return &wrapper_.plugin; }
    VORN_Transport_Plugin *innerPlugin() { return inner_; }
    void setDropPercent(int percent);
    // Decides from the whole datagram instead of the seed: true drops it. Called under the
    // wrapper's lock, from the sending threads. An empty rule gives the decision back to the seed.
    using DropRule = std::function<bool(const char *octets, int32_t length)>;
    void setDropRule(DropRule rule);
    int sentCount();
    int droppedCount();
    // The samples this side sent: sent, resent and lost (sample_traffic.h).
    SampleTraffic sampleTraffic();

private:
    static DroppingTransport *of(VORN_Transport_Plugin *plugin);
    static bool send(VORN_Transport_Plugin *plugin, VORN_Transport_SendResource resource,
                     const QAVNetioAddress *address, uint32_t port, int32_t priority,
                     const VORN_Transport_Buffer *buffers, int32_t bufferCount, REDAWorker *worker);

    VORN_Transport_Plugin *inner_;
    DroppingTransportPlugin wrapper_;
    std::mutex mutex_;
    SeededFaults decisions_;
    int dropPercent_ = 0;
    DropRule rule_;
    int sent_ = 0;
    int dropped_ = 0;
    SampleTrafficCounter traffic_;
    std::string joined_;  // the datagram being counted, its gather list joined
};
