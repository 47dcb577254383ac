// The shared-memory transport. Processes are made with fork and ended with SIGKILL where a
// test needs a writer or a creator that dies; every wait is bounded (a blocked receive is
// released by the transport's own unblock). The keys of every port derive from this
// process's id, so test processes running side by side never meet each other's segments.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/osapi/host.h"
#include "platform/osapi/socket.h"
#include "platform/tests/log_capture.h"
#include "wire/transports/shmem.h"

namespace {

// Drives the shared-memory transport through its plug-in table and checks what arrives, what is
// refused, what is logged and which octets lie in the mapped segment. Transport owns one plug-in
// with its receive and send resources: a test creates the receiver of a port, attaches a sender to
// the same port, then sends and receives through these wrappers. Child runs a second process and
// trades one-octet words with the test, so that each side knows when the other's resources exist.
// A child must use a property computed before the fork, since the key base comes from the calling
// process's id. The later tests reach past the wrappers into the segment to leave half-written
// messages, stale generations or damaged words there, then check how the next reader or writer
// copes.
constexpr auto BOUND = std::chrono::seconds(10);
constexpr int BOUND_MS = 10000;

// Keys of this test process: a region of 2^16 keys per process id.
VORN_Transport_Shmem_Property testProperty() {
    VORN_Transport_Shmem_Property property = VORN_TRANSPORT_SHMEM_PROPERTY_DEFAULT;
    // The remainder is at most 0x7ffd, so the base is at most 0x10000 * 0x7ffe = 0x7ffe0000, and
    // adding a 16-bit port still fits an int32_t. Process id 5 gives base 0x60000, and port 7410
    // (0x1cf2) then gets key 0x61cf2. The added 1 keeps every test key at 0x10000 or above.
    const int32_t base = (int32_t)(0x10000 * (1 + getpid() % 0x7ffe));
    property.segmentKeyOffset = base;
    property.semaphoreKeyOffset = base;
    property.mutexKeyOffset = base;
    return property;
}

// The queue sizes the layout tests below were written against (32 messages, 73728 octets).
VORN_Transport_Shmem_Property layoutProperty() {
    VORN_Transport_Shmem_Property property = testProperty();
    // Pinned here and not taken from the defaults, because tests compare literal sizes and log
    // texts with these two numbers; a change to the defaults must not disturb them.
    property.received_message_count_max = 32;
    property.receive_buffer_size = 73728;
    return property;
}

VORN_Transport_Shmem *shmem(VORN_Transport_Plugin *plugin) {
    return (VORN_Transport_Shmem *)plugin;
}

QAVNetioAddress shmemAddress() {
    // Value-initialised, so all the other octets are zero. The tests use this as the unicast
    // destination of every send resource.
    QAVNetioAddress address{};
    address.octets[2] = 6;  // what a host's shared-memory network address looks like
    return address;
}

// Octet i is seed + 7 * i modulo 256: seed 1 gives 1, 8, 15 and so on. Two different seeds differ
// at every position, so a message mistaken for another, or shifted by a few octets, does not
// compare equal. The sequence repeats after 256 octets, so a shift by exactly that much would go
// unnoticed.
std::string pattern(size_t size, uint8_t seed) {
    std::string octets(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        octets[i] = (char)(uint8_t)(seed + i * 7);
    }
    return octets;
}

// Owns a transport and the resources made through it; destroys them in reverse.
class Transport {
public:
    // A refused property leaves plugin_ null. The constructor reports nothing itself, so a test
    // whose property might be refused checks plugin() or the first resource it creates.
    explicit Transport(const VORN_Transport_Shmem_Property &property = testProperty())
        : plugin_(VORN_Transport_Shmem_newI(&property, nullptr)) {}
    // Receive resources go first, then send resources, each list in the order of creation. The
    // plug-in goes last because each destroy call still needs it.
    ~Transport() {
        if (plugin_ == nullptr) {
            return;
        }
        for (VORN_Transport_RecvResource resource : recvResources_) {
            plugin_->destroy_recvresource_rrEA(plugin_, resource);
        }
        for (VORN_Transport_SendResource resource : sendResources_) {
            plugin_->destroy_sendresource_srEA(plugin_, resource);
        }
        plugin_->delete_cEA(plugin_, nullptr);
    }
    Transport(const Transport &) = delete;
    Transport &operator=(const Transport &) = delete;

    VORN_Transport_Plugin *plugin() const { return plugin_; }
    VORN_Transport_Shmem *me() const { return shmem(plugin_); }

    // The port is read and written: 0 asks the transport to choose one, and the chosen number is
    // stored back through the pointer. A refused resource gives nullptr and is not recorded, so
    // the destructor has nothing to destroy for it.
    VORN_Transport_Shmem_RecvResource *createRecv(uint32_t *port) {
        VORN_Transport_RecvResource resource = nullptr;
        if (!plugin_->create_recvresource_rrEA(plugin_, &resource, port, nullptr, 0)) {
            return nullptr;
        }
        recvResources_.push_back(resource);
        return (VORN_Transport_Shmem_RecvResource *)resource;
    }
    // For a fixed port. The parameter is a copy, so a port chosen by the transport would be lost
    // here; automatic ports need the pointer form.
    VORN_Transport_Shmem_RecvResource *createRecv(uint32_t port) { return createRecv(&port); }
    void destroyRecv(VORN_Transport_Shmem_RecvResource *resource) {
        // Taken off the list before it is destroyed, otherwise the destructor would destroy the
        // same resource a second time.
        std::erase(recvResources_, (VORN_Transport_RecvResource)resource);
        plugin_->destroy_recvresource_rrEA(plugin_, resource);
    }
    // A non-null result does not mean that a receiver exists. When the port has no usable segment
    // yet the resource is still made, with _attached false, and a later send tries to attach
    // again.
    VORN_Transport_Shmem_SendResource *createSend(uint32_t port) {
        VORN_Transport_SendResource resource = nullptr;
        const QAVNetioAddress destination = shmemAddress();
        if (!plugin_->create_sendresource_srEA(plugin_, &resource, &destination, port, 0)) {
            return nullptr;
        }
        sendResources_.push_back(resource);
        return (VORN_Transport_Shmem_SendResource *)resource;
    }

    // Sends the parts as one gathered message: the receiver gets them joined, without boundaries.
    // The buffers only point into the strings of parts, which therefore have to outlive the call.
    // The port comes from the resource, so a caller cannot aim it at another one.
    bool send(VORN_Transport_Shmem_SendResource *resource, const std::vector<std::string> &parts) {
        std::vector<VORN_Transport_Buffer> buffers;
        for (const std::string &part : parts) {
            buffers.push_back({(uint32_t)part.size(), const_cast<char *>(part.data())});
        }
        const QAVNetioAddress destination = shmemAddress();
        return plugin_->send(plugin_, resource, &destination, (uint32_t)resource->_port, 0, buffers.data(),
                             (int32_t)buffers.size(), nullptr);
    }
    bool send(VORN_Transport_Shmem_SendResource *resource, const std::string &octets) {
        return send(resource, std::vector<std::string>{octets});
    }

    struct Received {
        int32_t result = -2;  // -2: nothing came within the bound
        std::string octets;
        int32_t loanHandle = 0;
        // True when the whole message lay within the receiver's own mapping, that is, when it was
        // lent in place.
        bool insideMapping = false;
    };

    // One receive_rEA, returning the loan at once. It runs on a helper thread when it may
    // block; a receive that outlasts the bound is released by unblock.
    Received receive(VORN_Transport_Shmem_RecvResource *resource) {
        // The async policy forces a real thread. Without it the call could be deferred until
        // get(), which would then block this thread with no bound.
        auto future = std::async(std::launch::async, [this, resource] { return receiveNow(resource); });
        if (future.wait_for(BOUND) == std::future_status::ready) {
            return future.get();
        }
        // Unblocking is permanent for a resource, so after a timeout its later receives return at
        // once and empty. The get() that follows waits for the helper to leave the transport
        // before the caller may destroy the resource; its result is dropped in favour of the -2 of
        // a fresh Received.
        plugin_->unblock_receive_rrEA(plugin_, resource, nullptr);
        future.get();
        return Received{};
    }
    // Receives on the calling thread and may block for as long as the queue is empty. Meant for
    // callers that bring their own thread, their own watchdog or a message known to be waiting.
    Received receiveNow(VORN_Transport_Shmem_RecvResource *resource) {
        VORN_Transport_Message message = {{0, nullptr}, 0};
        Received out;
        out.result = plugin_->receive_rEA(plugin_, &message, nullptr, resource, nullptr);
        // The octets have to be copied before the loan goes back, since returning it lets writers
        // reuse that part of the queue.
        out.octets.assign(message.buffer.pointer != nullptr ? message.buffer.pointer : "",
                          message.buffer.length);
        out.loanHandle = message.loan_handle;
        const char *mapping = (const char *)QAVOsapiSharedMemorySegment_getUserData(&resource->_segment);
        const uint32_t mapped = QAVOsapiSharedMemorySegment_getUserSize(&resource->_segment);
        // The end may equal the end of the mapping, because it points one past the last octet. A
        // message that starts inside and runs over the end gives false.
        out.insideMapping = message.buffer.pointer >= mapping &&
                            message.buffer.pointer + message.buffer.length <= mapping + mapped;
        plugin_->return_receive_loan_rEA(plugin_, resource, &message, nullptr);
        return out;
    }

private:
    VORN_Transport_Plugin *plugin_;
    std::vector<VORN_Transport_RecvResource> recvResources_;
    std::vector<VORN_Transport_SendResource> sendResources_;
};

// A forked process running body, with a pipe each way for one-octet words. The body's
// result is the child's exit code; a child still running when the object goes is killed.
class Child {
public:
    // If a pipe cannot be made, no process is forked and pid_ stays -1; listen() then yields 0 and
    // the test's check of the first word fails.
    explicit Child(const std::function<int(Child &)> &body) {
        if (pipe(toParent_) != 0 || pipe(toChild_) != 0) {
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            // Each side closes the ends it does not use. If the child kept its copy of the
            // parent's write end, hear() would never see end of file after the parent died and
            // would wait out the whole bound.
            close(toParent_[0]);
            close(toChild_[1]);
            const int code = body(*this);
            // Ends the process here, so the child never runs the rest of the test, nor the
            // destructors of objects copied from the parent by the fork. Transports made inside
            // body are already destroyed, since body has returned.
            _exit(code);
        }
        // With the parent's copy of the child's write end closed, a child that dies before
        // speaking makes listen() return 0 at once and not after ten seconds.
        close(toParent_[1]);
        close(toChild_[0]);
    }
    ~Child() {
        // Positive only while the child has not been reaped. After join() or kill9() it is -1, so
        // a process id that the system may have given to another process is never signalled.
        if (pid_ > 0) {
            kill9();
        }
        close(toParent_[0]);
        close(toChild_[1]);
    }
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    pid_t pid() const { return pid_; }
    // In the child.
    void tell(char word) { (void)!write(toParent_[1], &word, 1); }
    // In the child: the parent's next word, or 0 after the bound or when the parent is gone.
    char hear() { return readWord(toChild_[0]); }
    // In the parent.
    void say(char word) { (void)!write(toChild_[1], &word, 1); }
    char listen() { return readWord(toParent_[0]); }
    // Returns only once the child is dead and reaped. The wait matters to the recovery tests: an
    // unreaped process still occupies its id and may look alive to whoever asks about it. SIGKILL
    // lets no cleanup run, so whatever the child made or half wrote stays as it was.
    void kill9() {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    // The exit code, or -1 when it did not end within the bound (it is then killed).
    int join() {
        // Polls every 5 ms, at most 2000 times, because waitpid has no timeout of its own. A child
        // ended by a signal also gives -1, so a crash cannot pass for a result of 0.
        for (int waited = 0; waited < BOUND_MS; waited += 5) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        kill9();
        return -1;
    }

private:
    // Returns 0 for a timeout, an error or a closed pipe, so real words must not be 0. When the
    // other side has gone, poll reports the hang-up as ready and read then returns no octet, which
    // ends the wait early.
    static char readWord(int fd) {
        struct pollfd ready = {fd, POLLIN, 0};
        char word = 0;
        if (poll(&ready, 1, BOUND_MS) != 1 || read(fd, &word, 1) != 1) {
            return 0;
        }
        return word;
    }

    pid_t pid_ = -1;
    int toParent_[2] = {-1, -1};
    int toChild_[2] = {-1, -1};
};

// Leaves a message of size octets reserved and never committed at the tail of the resource's
// destination queue, as a writer does between reserving and committing.
bool reserveWithoutCommit(VORN_Transport_Shmem_SendResource *resource, int32_t size) {
    QAVOsapiSharedMemoryStatus status;
    // The reservation is made under the port's mutex, as the queue is shared by all its writers.
    // False means that the mutex could not be taken or that the queue had no room for the message.
    if (!QAVOsapiSharedMemoryMutex_lock(&resource->_mutex, &status)) {
        return false;
    }
    int32_t index = -1;
    void *data = nullptr;
    const int reserved =
        REDAConcurrentQueue_startWrite(&resource->_queue, &index, &data, size, QAVOsapiProcess_getId());
    // Released even when the reservation failed. The tests want only the message left unfinished;
    // a mutex still held would stop the other senders, and the reader's recovery would never be
    // reached.
    QAVOsapiSharedMemoryMutex_unlock(&resource->_mutex, &status);
    if (reserved) {
        memset(data, 'x', (size_t)size);  // half-written: never to be delivered
    }
    return reserved != 0;
}

// Receives on a helper thread while send() is called every few milliseconds, until the
// receive returns (or the bound passes): for recoveries that happen at the reader's wake-ups.
Transport::Received receiveWhileSending(Transport &receiver, VORN_Transport_Shmem_RecvResource *resource,
                                        const std::function<void()> &send) {
    // The lambda refers to the arguments by reference. That holds because each way out of this
    // function calls get() first, so the helper has finished before they go out of scope.
    auto future = std::async(std::launch::async, [&] { return receiver.receiveNow(resource); });
    const auto deadline = std::chrono::steady_clock::now() + BOUND;
    // One send about every 2 ms on the calling thread. Each successful send gives the reader
    // another occasion to look at the stuck message at the head. Several sends may succeed before
    // the receive returns, so the queue can hold further copies afterwards.
    while (future.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready) {
        if (std::chrono::steady_clock::now() > deadline) {
            receiver.plugin()->unblock_receive_rrEA(receiver.plugin(), resource, nullptr);
            future.get();
            return Transport::Received{};
        }
        send();
    }
    return future.get();
}

// Goes through memcpy, so the offset needs no alignment and the octets may belong to an object of
// another type.
uint32_t readWord(const void *base, size_t offset) {
    uint32_t word;
    memcpy(&word, (const uint8_t *)base + offset, sizeof(word));
    return word;
}

// Property, keys and the plug-in's fixed answers -------------------------------------------------

TEST(TransportShmemPropertyTest, DefaultsAndKeys) {
    const VORN_Transport_Shmem_Property &p = VORN_TRANSPORT_SHMEM_PROPERTY_DEFAULT;
    EXPECT_EQ(p.parent.classid, VORN_TRANSPORT_CLASSID_SHMEM);
    EXPECT_EQ(p.parent.address_bit_count, 0);
    EXPECT_EQ(p.parent.properties_bitmap, 2u);
    EXPECT_EQ(p.parent.gather_send_buffer_count_max, 1024);
    EXPECT_EQ(p.parent.message_size_max, 9216);
    EXPECT_EQ(p.received_message_count_max, 128);
    EXPECT_EQ(p.receive_buffer_size, 1048576);
    EXPECT_EQ(p.snifferPort, 7399);
    EXPECT_EQ(p.maxAllowedWriterDurationMillisec, 1000);
    EXPECT_EQ(p.snifferEnabled, 0);
    const uint8_t sniffer[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 239, 255, 1, 2};
    EXPECT_EQ(memcmp(p.snifferAddress.octets, sniffer, 16), 0);
    EXPECT_TRUE(VORN_Transport_Shmem_Property_verify(&p));

    // A key is the offset plus the factor times the port, with a default factor of 1. Segment,
    // semaphore and mutex have separate offsets by default, so port 7410 gets three different
    // keys.
    EXPECT_EQ(VORN_Transport_Shmem_getSegmentKey(&p, 7410), 0x400000 + 7410);
    EXPECT_EQ(VORN_Transport_Shmem_getSemaphoreKey(&p, 7410), 0x800000 + 7410);
    EXPECT_EQ(VORN_Transport_Shmem_getMutexKey(&p, 7410), 0xb00000 + 7410);
    EXPECT_EQ(VORN_Transport_Shmem_getSegmentKey(&p, 7411), 0x400000 + 7411);
    EXPECT_EQ(VORN_Transport_Shmem_getSemaphoreKey(&p, 7411), 0x800000 + 7411);
    EXPECT_EQ(VORN_Transport_Shmem_getMutexKey(&p, 7411), 0xb00000 + 7411);
    VORN_Transport_Shmem_Property scaled = p;
    // With factor 4, port 3 lands 12 above the offset.
    scaled.segmentKeyFactor = 4;
    EXPECT_EQ(VORN_Transport_Shmem_getSegmentKey(&scaled, 3), 0x400000 + 12);
    // The queue of the defaults: 11320 octets of overhead and 1 MiB of data, behind the header.
    EXPECT_EQ(VORN_Transport_Shmem_getSegmentSize(&p), 11320 + 1048576 + 20);
}

TEST(TransportShmemPropertyTest, VerifyReportsEveryProblem) {
    // One bad property each: change damages a valid property, and errors lists the texts that a
    // single verification must log.
    struct Case {
        const char *name;
        void (*change)(VORN_Transport_Shmem_Property *);
        std::vector<std::string> errors;
    };
    const Case cases[] = {
        {"class", [](VORN_Transport_Shmem_Property *p) { p->parent.classid = 1; }, {"classid is incorrect"}},
        {"address bits",
         [](VORN_Transport_Shmem_Property *p) { p->parent.address_bit_count = 32; },
         {"address_bit_count is incorrect"}},
        {"count",
         [](VORN_Transport_Shmem_Property *p) { p->received_message_count_max = 0; },
         {"received_message_count_max < 1"}},
        {"buffer",
         [](VORN_Transport_Shmem_Property *p) { p->receive_buffer_size = 9215; },
         {"receive_buffer_size < message_size_max"}},
        {"sniffer off the host",
         [](VORN_Transport_Shmem_Property *p) {
             p->snifferEnabled = 1;
             p->snifferAddress = QAVNetioAddress{};
             p->snifferAddress.octets[12] = 10;
             p->snifferAddress.octets[15] = 1;
         },
         {"snifferAddress is neither a loopback nor a multicast address"}},
        {"all at once",
         [](VORN_Transport_Shmem_Property *p) {
             // Four faults in one property and four texts expected from one call: verification
             // goes on after the first problem it finds.
             p->parent.classid = 5;
             p->parent.address_bit_count = 1;
             p->received_message_count_max = -1;
             p->receive_buffer_size = 0;
         },
         {"classid is incorrect", "address_bit_count is incorrect", "received_message_count_max < 1",
          "receive_buffer_size < message_size_max"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        VORN_Transport_Shmem_Property property = testProperty();
        c.change(&property);
        LogCapture capture(&QAVLog_g_maskTransport);
        EXPECT_FALSE(VORN_Transport_Shmem_Property_verify(&property));
        for (const std::string &error : c.errors) {
            EXPECT_TRUE(capture.contains("VORN_Transport_Shmem_Property_verify:" + error + "\n"))
                << capture.text();
        }
        // Cleared so that the next check sees only what creating the transport logs, not the
        // output of the direct verification above.
        capture.clear();
        EXPECT_EQ(VORN_Transport_Shmem_newI(&property, nullptr), nullptr);
        EXPECT_TRUE(capture.contains("VORN_Transport_Shmem_newI:Invalid transport properties.\n"))
            << capture.text();
    }
    // A sniffer on loopback is fine.
    VORN_Transport_Shmem_Property property = testProperty();
    property.snifferEnabled = 1;
    property.snifferAddress = QAVNetioAddress{};
    property.snifferAddress.octets[12] = 127;
    property.snifferAddress.octets[15] = 1;
    EXPECT_TRUE(VORN_Transport_Shmem_Property_verify(&property));
}

TEST(TransportShmemTest, PluginTableAndFixedAnswers) {
    Transport transport;
    VORN_Transport_Plugin *plugin = transport.plugin();
    ASSERT_NE(plugin, nullptr);
    // The generic property pointer leads to the parent part of the transport's own copy, not to
    // the property the test passed in.
    EXPECT_EQ(plugin->property, &transport.me()->_property.parent);
    EXPECT_STREQ(plugin->get_class_name_cEA(plugin), "shmem");
    QAVNetioAddress address{};
    EXPECT_FALSE(plugin->string_to_address_cEA(plugin, &address, "127.0.0.1"));
    EXPECT_TRUE(plugin->reserved(plugin));
    EXPECT_NE(plugin->return_receive_loan_rEA, nullptr);  // the one built-in transport that lends
    EXPECT_NE(transport.me()->_clock, nullptr);
    EXPECT_EQ(transport.me()->_snifferTransport, nullptr);

    VORN_Transport_Interface interfaces[2];
    // A recognisable filler shows which fields the call writes. The two variables below likewise
    // start with values the call must change, so an output left untouched makes the test fail.
    memset(interfaces, 0x5a, sizeof(interfaces));
    bool overflow = true;
    int32_t count = -1;
    EXPECT_TRUE(plugin->get_receive_interfaces_cEA(plugin, &overflow, &count, interfaces, 2));
    EXPECT_FALSE(overflow);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(interfaces[0].transport_classid, VORN_TRANSPORT_CLASSID_SHMEM);
    EXPECT_EQ(interfaces[0].address.octets[0], 0x5a);  // left as the caller's array held it
    // With no room in the array the call still succeeds: it reports the overflow and a count of 0,
    // and leaves it to the caller to come back with a larger array.
    EXPECT_TRUE(plugin->get_receive_interfaces_cEA(plugin, &overflow, &count, interfaces, 0));
    EXPECT_TRUE(overflow);
    EXPECT_EQ(count, 0);
}

// Resources ------------------------------------------------------------------------------------

TEST(TransportShmemTest, MulticastResourcesAreRefused) {
    Transport transport;
    VORN_Transport_Plugin *plugin = transport.plugin();
    ASSERT_NE(plugin, nullptr);
    QAVNetioAddress group{};
    group.octets[12] = 239;
    group.octets[13] = 255;
    group.octets[15] = 1;
    QAVNetioAddress ipv6Multicast{};
    ipv6Multicast.octets[0] = 0xff;
    VORN_Transport_RecvResource recv = nullptr;
    uint32_t port = 7410;
    EXPECT_FALSE(plugin->create_recvresource_rrEA(plugin, &recv, &port, &group, 0));
    // A receive resource refuses even the transport's own unicast address: of the destinations
    // tried here only a null one is accepted. A send resource, in contrast, is created with that
    // address.
    const QAVNetioAddress unicast = shmemAddress();
    EXPECT_FALSE(plugin->create_recvresource_rrEA(plugin, &recv, &port, &unicast, 0));
    VORN_Transport_SendResource send = nullptr;
    EXPECT_FALSE(plugin->create_sendresource_srEA(plugin, &send, &group, 7410, 0));
    EXPECT_FALSE(plugin->create_sendresource_srEA(plugin, &send, &ipv6Multicast, 7410, 0));

    VORN_Transport_Shmem_RecvResource *resource = transport.createRecv(7410);
    ASSERT_NE(resource, nullptr);
    // A resource may be shared only for the same port and a destination it could have been created
    // with. Another port or a group is refused, and the caller then needs a resource of its own.
    EXPECT_TRUE(plugin->share_recvresource_rrEA(plugin, resource, 7410, nullptr, 0));
    EXPECT_FALSE(plugin->share_recvresource_rrEA(plugin, resource, 7411, nullptr, 0));
    EXPECT_FALSE(plugin->share_recvresource_rrEA(plugin, resource, 7410, &group, 0));
    EXPECT_TRUE(plugin->unshare_recvresource_rrEA(plugin, resource, 7410, nullptr, 0));
    VORN_Transport_Shmem_SendResource *sender = transport.createSend(7410);
    ASSERT_NE(sender, nullptr);
    EXPECT_TRUE(plugin->share_sendresource_srEA(plugin, sender, &unicast, 7410, 0));
    EXPECT_FALSE(plugin->share_sendresource_srEA(plugin, sender, &unicast, 7411, 0));
    EXPECT_FALSE(plugin->share_sendresource_srEA(plugin, sender, &group, 7410, 0));
    EXPECT_TRUE(plugin->unshare_sendresource_srEA(plugin, sender, &unicast, 7410, 0));
}

TEST(TransportShmemTest, AutomaticPortsAndAPortInUse) {
    Transport first;
    Transport second;
    // Port 0 asks for the lowest free one: 1 first, then 2, because the first port is still held.
    // The exact numbers can be expected because this process has its own range of keys.
    uint32_t port = 0;
    ASSERT_NE(first.createRecv(&port), nullptr);
    EXPECT_EQ(port, 1u);
    port = 0;
    ASSERT_NE(first.createRecv(&port), nullptr);
    EXPECT_EQ(port, 2u);
    // The same port again while its creator lives: refused, with the warning.
    LogCapture capture(&QAVLog_g_maskTransport);
    uint32_t taken = 1;
    EXPECT_EQ(second.createRecv(&taken), nullptr);
    EXPECT_TRUE(capture.contains("VORN_Transport_Shmem_create_recvresource_rrEA:0X1 in use\n"))
        << capture.text();
}

// Exchanging messages --------------------------------------------------------------------------

TEST(TransportShmemTest, TwoProcessesExchangeMessagesInBothDirections) {
    // Computed before the fork and captured by the child. Had the child computed its own, its
    // process id would give another key base and the two would never find each other's ports.
    const VORN_Transport_Shmem_Property property = layoutProperty();
    // 21 is the smallest size the child can split, since substr(21) throws for anything shorter;
    // at exactly 21 the third part is empty, which also tests a gather with an empty buffer. 9216
    // is the largest message allowed.
    const std::vector<size_t> sizes = {21, 64, 1472, 8192, 9216};
    Transport parent(property);
    VORN_Transport_Shmem_RecvResource *recv = parent.createRecv(7410);
    ASSERT_NE(recv, nullptr);

    // The layout as another process reads it: the OS header, our header, then the queue.
    const uint8_t *user = (const uint8_t *)QAVOsapiSharedMemorySegment_getUserData(&recv->_segment);
    const uint32_t userSize = VORN_Transport_Shmem_getSegmentSize(&property);
    EXPECT_EQ(userSize, (uint32_t)REDAConcurrentQueue_getMemorySize(9216, 32, 73728) + 20);
    EXPECT_EQ(QAVOsapiSharedMemorySegment_getUserSize(&recv->_segment), userSize);
    // The OS header is the 16 octets just before the user data: the user size in word 0, the key
    // at octet 8 and the total size, header included, at octet 12.
    EXPECT_EQ(readWord(user - 16, 0), userSize);
    EXPECT_EQ(readWord(user - 16, 8), (uint32_t)VORN_Transport_Shmem_getSegmentKey(&property, 7410));
    EXPECT_EQ(readWord(user - 16, 12), userSize + 16);
    EXPECT_EQ(readWord(user, 0), 0xce444453u);
    // Put together from single octets, so the check fixes the byte order in memory, whatever order
    // this host uses.
    EXPECT_EQ(user[4] | (user[5] << 8), 1);  // major, little-endian creator
    EXPECT_EQ(user[6] | (user[7] << 8), 0);  // minor
    EXPECT_EQ(readWord(user, 8), 20u);
    EXPECT_EQ(readWord(user, 12), 0u);  // generation
    EXPECT_EQ(readWord(user, 16), userSize);
    EXPECT_EQ(user[20], 0x43);  // the queue's signature and version
    EXPECT_EQ(user[21], 0x51);
    EXPECT_EQ(user[22], 1);
    EXPECT_EQ(user[23], 0);
    // The queue starts 20 octets into the user data, right after the transport's header, so its
    // field at 36 is found at 56.
    EXPECT_EQ(readWord(user, 20 + 36), 9216u);  // messageSizeMax
    EXPECT_EQ(readWord(user, 20 + 40), 32u);    // messageCountMax

    // The child receives on 7411 and sends each message back to 7410, gathered in three parts.
    Child child([&](Child &self) {
        Transport transport(property);
        VORN_Transport_Shmem_RecvResource *own = transport.createRecv(7411);
        VORN_Transport_Shmem_SendResource *back = transport.createSend(7410);
        // The parent made its receiver before the fork, so this sender must attach at once. The
        // child reports by exit code, 2, 3 or 4 for the step that failed, because a failed test
        // assertion in this process would never reach the parent.
        if (own == nullptr || back == nullptr || !back->_attached) {
            return 2;
        }
        // Said only after port 7411 exists. The parent waits for it before it creates its sender,
        // and can therefore demand that the sender is attached from the start.
        self.tell('r');
        for (size_t i = 0; i < sizes.size(); ++i) {
            Transport::Received got = transport.receive(own);
            if (got.result != 1 || got.octets != pattern(sizes[i], (uint8_t)i) || !got.insideMapping) {
                return 3;
            }
            const std::string &m = got.octets;
            if (!transport.send(back, {m.substr(0, 20), m.substr(20, 1), m.substr(21)})) {
                return 4;
            }
        }
        return 0;
    });
    ASSERT_EQ(child.listen(), 'r');
    VORN_Transport_Shmem_SendResource *out = parent.createSend(7411);
    ASSERT_NE(out, nullptr);
    ASSERT_TRUE(out->_attached);
    for (size_t i = 0; i < sizes.size(); ++i) {
        SCOPED_TRACE(sizes[i]);
        ASSERT_TRUE(parent.send(out, pattern(sizes[i], (uint8_t)i)));
        // One message is under way at a time: the echo has to arrive before the next size is sent,
        // so a wrong result points to the size named in the trace.
        Transport::Received got = parent.receive(recv);
        ASSERT_EQ(got.result, 1);
        EXPECT_EQ(got.octets, pattern(sizes[i], (uint8_t)i));
        EXPECT_TRUE(got.insideMapping);  // lent in place, not copied out
        EXPECT_GE(got.loanHandle, 0);
        EXPECT_LE(got.loanHandle, 32);
    }
    EXPECT_EQ(child.join(), 0);
}

TEST(TransportShmemTest, SendToAPortWithoutReceiverFailsQuietlyUntilItExists) {
    Transport sender;
    Transport receiver;
    // Catches errors and warnings only. A missing receiver is a normal state for a sender, so
    // neither creating the resource nor a failed send may log at these levels.
    LogCapture capture(&QAVLog_g_maskTransport, QAVLog_LEVEL_ERROR | QAVLog_LEVEL_WARNING);
    VORN_Transport_Shmem_SendResource *out = sender.createSend(7412);
    ASSERT_NE(out, nullptr);
    EXPECT_FALSE(out->_attached);
    EXPECT_FALSE(sender.send(out, pattern(100, 1)));
    EXPECT_FALSE(sender.send(out, pattern(100, 2)));
    EXPECT_TRUE(capture.lines().empty()) << capture.text();

    VORN_Transport_Shmem_RecvResource *recv = receiver.createRecv(7412);
    ASSERT_NE(recv, nullptr);
    // The same resource that failed twice now attaches during the send, so a sender may be created
    // long before its receiver.
    EXPECT_TRUE(sender.send(out, pattern(100, 3)));
    EXPECT_TRUE(out->_attached);
    Transport::Received got = receiver.receive(recv);
    EXPECT_EQ(got.result, 1);
    EXPECT_EQ(got.octets, pattern(100, 3));
    EXPECT_TRUE(capture.lines().empty()) << capture.text();
}

TEST(TransportShmemTest, AMessageLargerThanTheFreeSpaceIsRefused) {
    VORN_Transport_Shmem_Property property = testProperty();
    property.parent.message_size_max = 1024;
    property.receive_buffer_size = 2048;
    Transport transport(property);
    VORN_Transport_Shmem_RecvResource *recv = transport.createRecv(7413);
    VORN_Transport_Shmem_SendResource *out = transport.createSend(7413);
    ASSERT_NE(recv, nullptr);
    ASSERT_NE(out, nullptr);
    // The two messages take 2000 of the 2048 octets. The third is refused whole, while one of 40
    // octets still fits in the remaining 48. The sizes after that are refused for other reasons:
    // 1025 is above the largest message of 1024, and an empty message is not sent at all.
    EXPECT_TRUE(transport.send(out, pattern(1000, 1)));
    EXPECT_TRUE(transport.send(out, pattern(1000, 2)));
    EXPECT_FALSE(transport.send(out, pattern(1000, 3)));  // 48 octets left
    EXPECT_TRUE(transport.send(out, pattern(40, 4)));
    EXPECT_FALSE(transport.send(out, pattern(1025, 5)));  // beyond any message this port takes
    EXPECT_FALSE(transport.send(out, std::string()));

    // What did fit arrives intact, and freeing it makes room again.
    for (int i : {1, 2}) {
        Transport::Received got = transport.receive(recv);
        ASSERT_EQ(got.result, 1);
        EXPECT_EQ(got.octets, pattern(1000, (uint8_t)i));
    }
    EXPECT_TRUE(transport.send(out, pattern(1000, 6)));
    // The messages come out in the order they were accepted, 1, 2, 4, 6: the refused ones left
    // nothing in the queue.
    EXPECT_EQ(transport.receive(recv).octets, pattern(40, 4));
    EXPECT_EQ(transport.receive(recv).octets, pattern(1000, 6));
}

// A flow-controlled writer sends a whole period's tokens at once: at 4 MB/s in 100-ms periods,
// 400 kB in messages of the largest size. A receive queue of the default property keeps such a
// burst until its thread takes it.
TEST(TransportShmemTest, APeriodsBurstOfFullMessagesWaitsWholeInTheDefaultReceiveQueue) {
    Transport transport;
    VORN_Transport_Shmem_RecvResource *recv = transport.createRecv(7427);
    VORN_Transport_Shmem_SendResource *out = transport.createSend(7427);
    ASSERT_NE(recv, nullptr);
    ASSERT_NE(out, nullptr);
    // All sends finish before the first receive, so the queue has to hold the whole burst. It fits
    // both limits of the default property: 48 of 128 messages and 432,000 of 1,048,576 octets.
    constexpr int BURST = 48;  // 48 x 9000 octets: 432,000
    for (int i = 0; i < BURST; ++i) {
        ASSERT_TRUE(transport.send(out, pattern(9000, (uint8_t)i))) << "message " << i;
    }
    for (int i = 0; i < BURST; ++i) {
        Transport::Received got = transport.receive(recv);
        ASSERT_EQ(got.result, 1) << "message " << i;
        EXPECT_EQ(got.octets, pattern(9000, (uint8_t)i)) << "message " << i;
    }
}

TEST(TransportShmemTest, LoansAreHeldUntilReturnedInAnyOrder) {
    VORN_Transport_Shmem_Property property = testProperty();
    property.parent.message_size_max = 1024;
    property.receive_buffer_size = 2048;
    Transport transport(property);
    VORN_Transport_Plugin *plugin = transport.plugin();
    VORN_Transport_Shmem_RecvResource *recv = transport.createRecv(7414);
    VORN_Transport_Shmem_SendResource *out = transport.createSend(7414);
    ASSERT_NE(recv, nullptr);
    ASSERT_NE(out, nullptr);
    ASSERT_TRUE(transport.send(out, pattern(1000, 1)));
    ASSERT_TRUE(transport.send(out, pattern(1000, 2)));
    // Calls the plug-in directly, because the receive wrapper would give each loan back before the
    // test could hold two of them at once.
    VORN_Transport_Message first = {{0, nullptr}, 0};
    VORN_Transport_Message second = {{0, nullptr}, 0};
    ASSERT_EQ(plugin->receive_rEA(plugin, &first, nullptr, recv, nullptr), 1);
    ASSERT_EQ(plugin->receive_rEA(plugin, &second, nullptr, recv, nullptr), 1);
    EXPECT_NE(first.loan_handle, second.loan_handle);
    // While both are lent their octets stay put and no space comes back.
    EXPECT_FALSE(transport.send(out, pattern(1000, 3)));
    // Space is given back from the oldest message on. Returning the second one first frees nothing
    // yet; returning the first then releases both, and a message of 1000 octets fits again.
    plugin->return_receive_loan_rEA(plugin, recv, &second, nullptr);
    EXPECT_FALSE(transport.send(out, pattern(1000, 3)));  // the oldest is still held
    EXPECT_EQ(std::string(first.buffer.pointer, first.buffer.length), pattern(1000, 1));
    plugin->return_receive_loan_rEA(plugin, recv, &first, nullptr);
    EXPECT_TRUE(transport.send(out, pattern(1000, 3)));
    // A message that was never lent is ignored.
    VORN_Transport_Message notLent = {{0, nullptr}, VORN_TRANSPORT_MESSAGE_NOT_LOANED};
    plugin->return_receive_loan_rEA(plugin, recv, &notLent, nullptr);
    EXPECT_EQ(transport.receive(recv).octets, pattern(1000, 3));
}

TEST(TransportShmemTest, UnblockReleasesTheReceiverForGood) {
    Transport transport;
    VORN_Transport_Plugin *plugin = transport.plugin();
    VORN_Transport_Shmem_RecvResource *recv = transport.createRecv(7415);
    ASSERT_NE(recv, nullptr);
    std::atomic<bool> started{false};
    auto blocked = std::async(std::launch::async, [&] {
        // Set just before the receive, so the unblock below may come before the thread really
        // waits. The test holds either way, because an unblock also applies to receives that start
        // later.
        started = true;
        return transport.receiveNow(recv);
    });
    while (!started) {
        std::this_thread::yield();
    }
    LogCapture capture(&QAVLog_g_maskTransport, QAVLog_LEVEL_LOCAL);
    EXPECT_TRUE(plugin->unblock_receive_rrEA(plugin, recv, nullptr));
    ASSERT_EQ(blocked.wait_for(BOUND), std::future_status::ready);
    Transport::Received got = blocked.get();
    // A released receive reports success with an empty message, not an error. Since empty messages
    // cannot be sent, a reader can take a length of 0 as the sign that it was unblocked.
    EXPECT_EQ(got.result, 1);
    EXPECT_TRUE(got.octets.empty());
    // 0X1CF7 is port 7415 in hexadecimal.
    EXPECT_TRUE(capture.contains("VORN_Transport_Shmem_unblock_receive_rrEA: signalling 0X1CF7\n"))
        << capture.text();
    // Once unblocked it never blocks again.
    got = transport.receive(recv);
    EXPECT_EQ(got.result, 1);
    EXPECT_TRUE(got.octets.empty());
}

// Recovery -------------------------------------------------------------------------------------

TEST(TransportShmemTest, AWriterKilledInTheMiddleOfAMessageIsSkipped) {
    VORN_Transport_Shmem_Property property = testProperty();
    // Only the writer's death may lift the stuck message here, never its age.
    property.maxAllowedWriterDurationMillisec = 0x7fffffff;
    Transport receiver(property);
    VORN_Transport_Shmem_RecvResource *recv = receiver.createRecv(7416);
    ASSERT_NE(recv, nullptr);
    Child writer([&](Child &self) {
        Transport transport(property);
        VORN_Transport_Shmem_SendResource *out = transport.createSend(7416);
        // The child leaves 300 octets reserved under its own process id. It needs the receiver
        // above to exist already, otherwise it could not attach and would have no queue to reserve
        // in.
        if (out == nullptr || !out->_attached || !reserveWithoutCommit(out, 300)) {
            return 2;
        }
        self.tell('w');
        self.hear();  // killed while waiting here
        return 0;
    });
    ASSERT_EQ(writer.listen(), 'w');
    writer.kill9();

    Transport sender(property);
    VORN_Transport_Shmem_SendResource *out = sender.createSend(7416);
    ASSERT_NE(out, nullptr);
    int sent = 0;
    // The dead writer's reservation is at the head, in front of all that is sent here. The first
    // message delivered must therefore be one of the new ones, and sent counts those the queue
    // accepted.
    Transport::Received got =
        receiveWhileSending(receiver, recv, [&] { sent += sender.send(out, pattern(64, 9)); });
    ASSERT_EQ(got.result, 1);
    EXPECT_EQ(got.octets, pattern(64, 9));  // the dead writer's octets never surface
    EXPECT_GE(sent, 1);
    // The delivered octets alone do not show that the queue is in order again; this checks that
    // its head no longer stands at an unfinished message.
    REDAConcurrentQueueSnapshot head;
    ASSERT_TRUE(REDAConcurrentQueue_getState(&recv->_queue, &head));
    EXPECT_FALSE(head.nextInProgress);
}

TEST(TransportShmemTest, ALiveWriterStuckLongerThanAllowedIsSkipped) {
    VORN_Transport_Shmem_Property property = testProperty();
    // Short enough to pass while the helper sends every few milliseconds, which gives the reader
    // several wake-ups before and after the limit.
    property.maxAllowedWriterDurationMillisec = 20;
    Transport receiver(property);
    VORN_Transport_Shmem_RecvResource *recv = receiver.createRecv(7417);
    Transport stalled(property);
    Transport sender(property);
    VORN_Transport_Shmem_SendResource *stuck = stalled.createSend(7417);
    VORN_Transport_Shmem_SendResource *out = sender.createSend(7417);
    ASSERT_NE(recv, nullptr);
    ASSERT_NE(stuck, nullptr);
    ASSERT_NE(out, nullptr);
    // This process is the stalled writer: alive, so only the duration can lift it.
    ASSERT_TRUE(reserveWithoutCommit(stuck, 500));
    Transport::Received got = receiveWhileSending(receiver, recv, [&] { sender.send(out, pattern(64, 5)); });
    ASSERT_EQ(got.result, 1);
    EXPECT_EQ(got.octets, pattern(64, 5));
}

TEST(TransportShmemTest, ASegmentWhoseCreatorWasKilledIsTakenOver) {
    const VORN_Transport_Shmem_Property property = testProperty();
    // The child is the creator and the parent the writer. The word 'c' comes after the receiver
    // exists, so the writer attaches to the child's segment and still maps it once the child is
    // dead.
    Child creator([&](Child &self) {
        Transport transport(property);
        if (transport.createRecv(7418) == nullptr) {
            return 2;
        }
        self.tell('c');
        self.hear();
        return 0;
    });
    ASSERT_EQ(creator.listen(), 'c');
    Transport writer(property);
    VORN_Transport_Shmem_SendResource *out = writer.createSend(7418);
    ASSERT_NE(out, nullptr);
    ASSERT_TRUE(out->_attached);
    ASSERT_TRUE(writer.send(out, pattern(80, 1)));  // never read by the creator
    creator.kill9();

    Transport receiver(property);
    VORN_Transport_Shmem_RecvResource *recv = receiver.createRecv(7418);
    ASSERT_NE(recv, nullptr);
    // Same segment: the writer keeps its attachment, and what the dead creator left unread
    // was drained with the take-over.
    EXPECT_EQ(__atomic_load_n(&recv->_header->generation, __ATOMIC_RELAXED), out->_generation);
    // No new attachment is needed for this send. The receive below must return message 2: if the
    // first message had survived the take-over it would come out before it.
    EXPECT_TRUE(writer.send(out, pattern(90, 2)));
    Transport::Received got = receiver.receive(recv);
    EXPECT_EQ(got.result, 1);
    EXPECT_EQ(got.octets, pattern(90, 2));
}

TEST(TransportShmemTest, ATakenOverSegmentIsReusedOnlyWhenAllItsSizesSuffice) {
    const VORN_Transport_Shmem_Property property = layoutProperty();
    Child creator([&](Child &self) {
        Transport transport(property);
        if (transport.createRecv(7419) == nullptr) {
            return 2;
        }
        self.tell('c');
        self.hear();
        return 0;
    });
    ASSERT_EQ(creator.listen(), 'c');
    Transport writer(property);  // keeps the segment alive after its creator
    VORN_Transport_Shmem_SendResource *out = writer.createSend(7419);
    ASSERT_NE(out, nullptr);
    ASSERT_TRUE(out->_attached);
    creator.kill9();

    // Both fit in the segment's octets, but each needs more of one size than the queue has.
    struct Case {
        const char *name;
        int32_t count;
        int32_t bufferSize;
    };
    // The first case asks for more messages but less data, the second for 8 octets more data but
    // fewer messages. A check of the total size alone would accept both, which the ASSERT_LE below
    // makes sure of.
    const Case refused[] = {
        {"more messages", 64, 65536},
        {"more data", 16, 73736},
    };
    // Points into the writer's own mapping, so it can be read while no receiver exists. It stays
    // valid only as long as the writer keeps this attachment; a send in between could make it
    // attach again.
    const uint32_t *generation =
        &((VORN_Transport_Shmem_SegmentHeader *)QAVOsapiSharedMemorySegment_getUserData(&out->_segment))
             ->generation;
    for (const Case &c : refused) {
        SCOPED_TRACE(c.name);
        VORN_Transport_Shmem_Property wanting = property;
        wanting.received_message_count_max = c.count;
        wanting.receive_buffer_size = c.bufferSize;
        ASSERT_LE(VORN_Transport_Shmem_getSegmentSize(&wanting),
                  VORN_Transport_Shmem_getSegmentSize(&property));
        // Read anew for each case, as each refusal raises the generation by one. The atomic load
        // matches a word that several processes share.
        const uint32_t before = __atomic_load_n(generation, __ATOMIC_RELAXED);
        Transport receiver(wanting);
        LogCapture capture(&QAVLog_g_maskTransport, QAVLog_LEVEL_ERROR | QAVLog_LEVEL_WARNING);
        EXPECT_EQ(receiver.createRecv(7419), nullptr);
        EXPECT_TRUE(
            capture.contains("VORN_Transport_Shmem_adoptSegmentI:incompatible shared memory segment found.\n"
                             "   Found queue with max message size 9216, max message count 32 and 73728 "
                             "data bytes.  Needed 9216, " +
                             std::to_string(c.count) + " and " + std::to_string(c.bufferSize) + ".\n"))
            << capture.text();
        EXPECT_EQ(__atomic_load_n(generation, __ATOMIC_RELAXED), before + 1);  // writers must let it go
    }
    // With the original sizes the port can be had again: the refusals above did not spoil it for a
    // receiver that asks for what the queue has.
    Transport receiver(property);
    EXPECT_NE(receiver.createRecv(7419), nullptr);
}

// A dead creator's queue, drained empty, whose state words disagree (as a hostile or broken
// process may leave them): writers would write where the reader does not read, and every message
// would come back as other octets of the queue, or never find room. It is not taken over.
TEST(TransportShmemTest, ATakenOverQueueWhoseEmptyStateDisagreesIsRefused) {
    // The take-over must not rest on the queue merely being empty. Each case moves one position or
    // counter by 8 and leaves the rest, so the values no longer describe the same empty queue.
    const VORN_Transport_Shmem_Property property = testProperty();
    struct Case {
        const char *name;
        size_t word;  // of the queue's state
    };
    const Case cases[] = {
        {"read position", offsetof(REDAConcurrentQueueState, readPosition)},
        {"write position", offsetof(REDAConcurrentQueueState, writePosition)},
        {"free position", offsetof(REDAConcurrentQueueState, freePosition)},
        {"bytes freed", offsetof(REDAConcurrentQueueState, bytesFreed)},
    };
    // Raised before use, so the cases run on ports 7437 to 7440. Each has its own segment and
    // cannot meet what an earlier case left behind.
    uint32_t port = 7436;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ++port;
        Child creator([&](Child &self) {
            Transport transport(property);
            if (transport.createRecv(port) == nullptr) {
                return 2;
            }
            self.tell('c');
            self.hear();
            return 0;
        });
        ASSERT_EQ(creator.listen(), 'c');
        Transport writer(property);  // keeps the segment after its creator
        VORN_Transport_Shmem_SendResource *out = writer.createSend(port);
        ASSERT_NE(out, nullptr);
        ASSERT_TRUE(out->_attached);
        ASSERT_TRUE(writer.send(out, pattern(40, 1)));  // read by nobody: drained at the take-over
        creator.kill9();
        auto *user = static_cast<uint8_t *>(QAVOsapiSharedMemorySegment_getUserData(&out->_segment));
        // The address is built from the start of the user data: the queue's offset, the state's
        // offset within the queue, then the word under test. Nobody else uses the queue at this
        // moment, as the creator is dead and the writer idle, so a plain write is enough.
        uint32_t *word = reinterpret_cast<uint32_t *>(user + VORN_TRANSPORT_SHMEM_QUEUE_OFFSET +
                                                      REDAConcurrentQueue_STATE_OFFSET + c.word);
        *word += 8;
        const uint32_t *generation =
            &reinterpret_cast<VORN_Transport_Shmem_SegmentHeader *>(user)->generation;
        const uint32_t before = __atomic_load_n(generation, __ATOMIC_RELAXED);

        Transport receiver(property);
        EXPECT_EQ(receiver.createRecv(port), nullptr);
        EXPECT_EQ(__atomic_load_n(generation, __ATOMIC_RELAXED), before + 1);  // writers must let it go
        // Once the writer let it go, the port is made anew and carries messages whole.
        writer.send(out, pattern(40, 2));
        VORN_Transport_Shmem_RecvResource *recv = receiver.createRecv(port);
        ASSERT_NE(recv, nullptr);
        ASSERT_TRUE(writer.send(out, pattern(48, 3)));
        Transport::Received got = receiver.receive(recv);
        EXPECT_EQ(got.result, 1);
        EXPECT_EQ(got.octets, pattern(48, 3));
    }
}

TEST(TransportShmemTest, ANewGenerationMakesWritersAttachAgain) {
    Transport receiver;
    Transport sender;
    VORN_Transport_Shmem_RecvResource *recv = receiver.createRecv(7420);
    VORN_Transport_Shmem_SendResource *out = sender.createSend(7420);
    ASSERT_NE(recv, nullptr);
    ASSERT_NE(out, nullptr);
    ASSERT_TRUE(sender.send(out, pattern(50, 1)));
    EXPECT_EQ(receiver.receive(recv).octets, pattern(50, 1));
    // A newly made segment starts at generation 0, and a send resource remembers the generation it
    // attached to.
    EXPECT_EQ(out->_generation, 0u);

    // The receiver gives the port up and makes it again; the writer still maps the old
    // segment, so the new receiver takes it over with the raised generation.
    receiver.destroyRecv(recv);
    recv = receiver.createRecv(7420);
    ASSERT_NE(recv, nullptr);
    EXPECT_EQ(__atomic_load_n(&recv->_header->generation, __ATOMIC_RELAXED), 1u);
    EXPECT_TRUE(sender.send(out, pattern(60, 2)));
    // The send itself compared the generations, attached again and stored the new number, without
    // a failed call in between.
    EXPECT_EQ(out->_generation, 1u);
    Transport::Received got = receiver.receive(recv);
    EXPECT_EQ(got.result, 1);
    EXPECT_EQ(got.octets, pattern(60, 2));
}

// Corrupt segments -----------------------------------------------------------------------------

TEST(TransportShmemTest, ACorruptSegmentGivesAnErrorNotAnAccessOutsideIt) {
    // One damaged word of a segment: where it lies, what is put there, and the text the attaching
    // writer must log.
    struct Case {
        const char *name;
        size_t offset;  // in the user data
        uint32_t word;
        const char *writerError;
    };
    // The layout test above shows the proper values: the queue offset at 8 is 20, and the message
    // count is at 20 + 40. 0x7ffffff0 is almost 2 GiB, far outside a mapping of about 1 MiB, so a
    // writer that believed it would access memory it does not own.
    const Case cases[] = {
        {"magic", 0, 0x12345678,
         "incompatible shared memory segment found.\n  All applications using VORN must use compatible "
         "shared "
         "memory protocols.\n"},
        {"queue offset beyond the mapping", 8, 0x7ffffff0, "failed to initialize unable to attach\n"},
        {"queue's data offset", 20 + 24, 0x7ffffff0, "failed to initialize unable to attach\n"},
        {"queue's data bytes", 20 + 32, 0x7ffffff0, "failed to initialize unable to attach\n"},
        {"queue's message count", 20 + 40, 0x10000000, "failed to initialize unable to attach\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case and destroyed at its end, together with the sender, so the
        // damage does not carry over to the next case on the same port.
        Transport receiver;
        VORN_Transport_Shmem_RecvResource *recv = receiver.createRecv(7421);
        ASSERT_NE(recv, nullptr);
        uint8_t *user = (uint8_t *)QAVOsapiSharedMemorySegment_getUserData(&recv->_segment);
        // Written after the receiver was set up, so it is the writer's attachment that meets the
        // damaged word.
        memcpy(user + c.offset, &c.word, sizeof(c.word));
        Transport sender;
        LogCapture capture(&QAVLog_g_maskTransport, QAVLog_LEVEL_ERROR);
        VORN_Transport_Shmem_SendResource *out = sender.createSend(7421);
        // The resource is created all the same and stays unattached, just as when the port has no
        // receiver. The difference shows in the log, and the send at the end must fail as well.
        ASSERT_NE(out, nullptr);
        EXPECT_FALSE(out->_attached);
        EXPECT_TRUE(capture.contains(std::string("VORN_Transport_Shmem_attach_writer:") + c.writerError))
            << capture.text();
        EXPECT_FALSE(sender.send(out, pattern(10, 1)));
    }

    // A corrupt head descriptor, met by the reader: an error, never octets from elsewhere.
    Transport receiver;
    VORN_Transport_Shmem_RecvResource *recv = receiver.createRecv(7422);
    VORN_Transport_Shmem_SendResource *out = receiver.createSend(7422);
    ASSERT_NE(recv, nullptr);
    ASSERT_NE(out, nullptr);
    ASSERT_TRUE(receiver.send(out, pattern(10, 1)));
    // Skips the transport's header of 20 octets, so the offset below counts from the start of the
    // queue.
    uint8_t *queue = (uint8_t *)QAVOsapiSharedMemorySegment_getUserData(&recv->_segment) + 20;
    const uint32_t huge = 0x7ffffff0;
    // Done after the send, so a complete message is waiting and only its recorded size is wrong.
    // The reader has to test that size against the queue before it lends anything out.
    memcpy(queue + 168, &huge, sizeof(huge));  // descriptor 0's size
    LogCapture capture(&QAVLog_g_maskReda, QAVLog_LEVEL_ERROR);
    Transport::Received got = receiver.receive(recv);
    // 0 is the transport's error result, distinct from the 1 of a delivered or released receive
    // and from the -2 of one that timed out.
    EXPECT_EQ(got.result, 0);
    EXPECT_TRUE(got.octets.empty());
    EXPECT_FALSE(capture.lines().empty());
}

// Sniffer --------------------------------------------------------------------------------------

#define REQUIRE_PRIVATE_NETNS()                                                               \
    do {                                                                                      \
        const char *inNamespace = getenv("VORN_IN_PRIVATE_NETNS");                            \
        if (inNamespace == nullptr || strcmp(inNamespace, "1") != 0) {                        \
            GTEST_SKIP() << "opens sockets: run inside scripts/netns (scripts/test does so)"; \
        }                                                                                     \
    } while (0)

TEST(TransportShmemSnifferTest, CopiesGoToTheLoopbackOnlyWhenAskedFor) {
    // Comes first, before any socket is opened. It is a macro because GTEST_SKIP returns from the
    // function it stands in; inside a helper it would leave only the helper and the test would go
    // on.
    REQUIRE_PRIVATE_NETNS();
    // Between 20000 and 39999, depending on the process id: 41234 gives 21234. The watcher must
    // get exactly this port, as the transport is told to send its copies there.
    const uint32_t snifferPort = 20000 + (uint32_t)getpid() % 20000;
    const uint32_t group = 0xefff0102;  // 239.255.1.2
    QAVOsapiSocket watcher = QAVOsapiSocket_create(QAVOsapiSocket_KIND_UDP_V4);
    ASSERT_NE(watcher, QAVOsapiSocket_INVALID);
    struct sockaddr_in bound;
    ASSERT_EQ(QAVOsapiSocket_bindWithIP(watcher, &bound, 0, (int32_t)snifferPort), (int32_t)snifferPort);
    struct ip_mreq membership {};
    membership.imr_multiaddr.s_addr = htonl(group);
    membership.imr_interface.s_addr = htonl(0x7f000001);
    ASSERT_EQ(setsockopt(watcher, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof(membership)), 0);

    VORN_Transport_Shmem_Property property = testProperty();
    property.snifferPort = (int32_t)snifferPort;
    LogCapture capture;
    capture.preserveMask(&QAVLog_g_maskTransport);
    // Turns on the logging level and submodule that belong to the sniffer. The block below shows
    // that this creates no sniffer as long as the property does not enable it.
    QAVLog_g_maskTransport.levelMask |= VORN_TRANSPORT_SHMEM_SNIFFER_LEVEL;
    QAVLog_g_maskTransport.submoduleMask |= VORN_TRANSPORT_SHMEM_SUBMODULE;
    {
        // The masks alone do not turn it on.
        Transport quiet(property);
        ASSERT_NE(quiet.plugin(), nullptr);
        EXPECT_EQ(quiet.me()->_snifferTransport, nullptr);
    }
    property.snifferEnabled = 1;
    Transport transport(property);
    ASSERT_NE(transport.plugin(), nullptr);
    VORN_Transport_UDPv4 *sniffer = (VORN_Transport_UDPv4 *)transport.me()->_snifferTransport;
    ASSERT_NE(sniffer, nullptr);
    // A multicast datagram with a TTL of 0 does not leave the host. The loop below asks the
    // sockets themselves, since a property that never reached them would protect nothing;
    // interfaces without a socket are passed over.
    EXPECT_EQ(sniffer->_property.multicast_ttl, 0);
    for (int32_t i = 0; i < sniffer->_interfacesCount; ++i) {
        if (sniffer->_multicastSockets[i] == QAVOsapiSocket_INVALID) {
            continue;
        }
        int ttl = -1;
        socklen_t length = sizeof(ttl);
        ASSERT_EQ(getsockopt(sniffer->_multicastSockets[i], IPPROTO_IP, IP_MULTICAST_TTL, &ttl, &length), 0);
        EXPECT_EQ(ttl, 0);
    }
    VORN_Transport_Shmem_RecvResource *recv = transport.createRecv(7423);
    VORN_Transport_Shmem_SendResource *out = transport.createSend(7423);
    ASSERT_NE(recv, nullptr);
    ASSERT_NE(out, nullptr);
    // Sent in two parts of 20 and 44 octets. The copy must arrive as a single datagram of 64
    // octets, and the real receiver must still get its message unchanged.
    ASSERT_TRUE(transport.send(out, {pattern(20, 1), pattern(44, 2)}));
    ASSERT_EQ(QAVOsapiSocket_waitForData(watcher, BOUND_MS), 1);
    char copy[256];
    const int32_t length = QAVOsapiSocket_recvFrom(watcher, copy, (int32_t)sizeof(copy), nullptr, nullptr);
    EXPECT_EQ(std::string(copy, (size_t)(length > 0 ? length : 0)), pattern(20, 1) + pattern(44, 2));
    EXPECT_EQ(transport.receive(recv).octets, pattern(20, 1) + pattern(44, 2));
    QAVOsapiSocket_close(watcher);
}

// Concurrency ----------------------------------------------------------------------------------

TEST(TransportShmemTest, ConcurrencySimultaneousSendersLoseAndMixNothing) {
    constexpr int SENDERS = 4;
    constexpr int MESSAGES = 300;
    Transport receiver;
    VORN_Transport_Shmem_RecvResource *recv = receiver.createRecv(7424);
    ASSERT_NE(recv, nullptr);
    // One transport with a send resource per thread, so the threads share the plug-in but not a
    // resource. All resources exist before the first thread starts, and outs is not changed
    // afterwards.
    Transport sender;
    std::vector<VORN_Transport_Shmem_SendResource *> outs;
    for (int s = 0; s < SENDERS; ++s) {
        outs.push_back(sender.createSend(7424));
        ASSERT_NE(outs.back(), nullptr);
    }
    // Each message: the sender's number, its sequence number, then a body whose length and
    // octets follow from both.
    auto message = [](int s, int i) {
        std::string m(8, '\0');
        memcpy(&m[0], &s, 4);
        memcpy(&m[4], &i, 4);
        // The body has 16 to 2015 octets. Sender 1 with message 2 gives 16 + (131 + 34) = 181
        // octets with seed 3, so 189 in all. The reader rebuilds the message from the two numbers
        // and compares it whole, which shows up mixed or truncated octets.
        return m + pattern(16 + (size_t)((s * 131 + i * 17) % 2000), (uint8_t)(s + i));
    };
    // The common stop signal: set by a sender out of time, by the watchdog or by the reader when
    // it ends early, and read by each sender before its next message.
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    for (int s = 0; s < SENDERS; ++s) {
        threads.emplace_back([&, s] {
            const auto deadline = std::chrono::steady_clock::now() + BOUND;
            for (int i = 0; i < MESSAGES && !failed; ++i) {
                // A full queue refuses: try again until the reader has made room.
                while (!sender.send(outs[s], message(s, i))) {
                    if (std::chrono::steady_clock::now() > deadline) {
                        failed = true;
                        return;
                    }
                    std::this_thread::yield();
                }
            }
        });
    }
    // Should anything hang, the watchdog releases the reader and the senders give up.
    std::promise<void> done;
    // Sleeps until the reader is done or the bound has passed. The flag is set before the reader
    // is released, so the senders stop as well and the joins below can finish.
    std::thread watchdog([&, finished = done.get_future()] {
        if (finished.wait_for(BOUND) != std::future_status::ready) {
            failed = true;
            receiver.plugin()->unblock_receive_rrEA(receiver.plugin(), recv, nullptr);
        }
    });
    // The next sequence number expected from each sender. Messages of different senders may
    // interleave in any way, but those of one sender have to arrive complete and in order; a lost
    // or repeated one makes i differ from next[s].
    int next[SENDERS] = {};
    int total = 0;
    bool mixed = false;
    while (total < SENDERS * MESSAGES) {
        Transport::Received got = receiver.receiveNow(recv);
        if (got.result != 1 || got.octets.empty()) {
            break;  // released by the watchdog
        }
        int s = -1;
        int i = -1;
        if (got.octets.size() >= 8) {
            memcpy(&s, &got.octets[0], 4);
            memcpy(&i, &got.octets[4], 4);
        }
        // The range of s is tested first, because it is used as an index into next right after and
        // comes from the received octets.
        if (s < 0 || s >= SENDERS || i != next[s] || got.octets != message(s, i)) {
            mixed = true;
            break;
        }
        ++next[s];
        ++total;
    }
    if (total < SENDERS * MESSAGES) {
        // With nobody reading, the queue stays full and the senders would keep trying until their
        // own deadline.
        failed = true;  // stop the senders
    }
    // Wakes the watchdog, which then ends without touching the receiver. The threads are joined
    // before the results are checked: destroying a std::thread that is still joinable ends the
    // whole process.
    done.set_value();
    watchdog.join();
    for (std::thread &thread : threads) {
        thread.join();
    }
    EXPECT_FALSE(mixed);
    EXPECT_EQ(total, SENDERS * MESSAGES);
}

TEST(TransportShmemTest, ConcurrencyPingPongNeverLosesAWakeUp) {
    // A reader that consumes an earlier, still pending signal must see the message whose
    // signal found the semaphore already given; otherwise both sides end up waiting.
    constexpr int ROUNDS = 20000;
    Transport client;
    Transport echo;
    VORN_Transport_Shmem_RecvResource *clientRecv = client.createRecv(7425);
    VORN_Transport_Shmem_RecvResource *echoRecv = echo.createRecv(7426);
    VORN_Transport_Shmem_SendResource *toEcho = client.createSend(7426);
    VORN_Transport_Shmem_SendResource *toClient = echo.createSend(7425);
    ASSERT_NE(clientRecv, nullptr);
    ASSERT_NE(echoRecv, nullptr);
    ASSERT_NE(toEcho, nullptr);
    ASSERT_NE(toClient, nullptr);
    std::atomic<bool> stop{false};
    std::thread echoThread([&] {
        VORN_Transport_Plugin *plugin = echo.plugin();
        while (!stop) {
            VORN_Transport_Message message = {{0, nullptr}, 0};
            // After an unblock the receive returns 1 with an empty message. The length test keeps
            // the thread from echoing it, and the loop then looks at stop.
            if (plugin->receive_rEA(plugin, &message, nullptr, echoRecv, nullptr) == 1 &&
                message.buffer.length > 0) {
                const QAVNetioAddress destination = shmemAddress();
                // The echo is sent straight from the lent memory, so the loan may go back only
                // after the send has taken the octets.
                plugin->send(plugin, toClient, &destination, 7425, 0, &message.buffer, 1, nullptr);
                plugin->return_receive_loan_rEA(plugin, echoRecv, &message, nullptr);
            }
        }
    });
    // A lost wake-up stalls the exchange for good, while a loaded machine only slows it: the
    // watchdog gives up only when no round ended within the bound.
    std::promise<void> done;
    // Atomic because the main thread raises it while the watchdog reads it to see whether the
    // exchange still moves.
    std::atomic<int> rounds{0};
    std::thread watchdog([&, finished = done.get_future()] {
        // No round count equals -1, so the first look never gives up. If round 500 hangs, one look
        // stores 500 and the next, ten seconds later, finds it again and releases the client.
        int seen = -1;
        while (finished.wait_for(BOUND) != std::future_status::ready) {
            const int now = rounds.load();
            if (now == seen) {
                client.plugin()->unblock_receive_rrEA(client.plugin(), clientRecv, nullptr);
                return;
            }
            seen = now;
        }
    });
    for (; rounds < ROUNDS; ++rounds) {
        const std::string octets = pattern(64, (uint8_t)rounds.load());
        // A released receive yields empty octets, which differ from the 64 sent, so the loop ends
        // with rounds below ROUNDS and the last check fails.
        if (!client.send(toEcho, octets) || client.receiveNow(clientRecv).octets != octets) {
            break;
        }
    }
    done.set_value();
    watchdog.join();
    // Set before the unblock. In the other order the echo thread could wake, still find stop false
    // and go round again.
    stop = true;
    echo.plugin()->unblock_receive_rrEA(echo.plugin(), echoRecv, nullptr);
    echoThread.join();
    EXPECT_EQ(rounds.load(), ROUNDS);
}

}  // namespace
