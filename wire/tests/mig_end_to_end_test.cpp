// The whole RTPS message path in one process, over real sockets: a generator builds messages
// for the sender's UDPv4 destinations (127.0.0.1 and a multicast group), the receiver's entry
// ports take them in, and receive loops like the facade's hand each message to the interpreter,
// whose listeners record what they were given. The sending participant and the receiving one
// have different GUID prefixes; the receiver stamps a fixed reception time.
//
// Opens sockets: runs only inside scripts/netns, where loopback is the only interface.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/tests/reda_database_fixture.h"
#include "wire/mig/entity_submessage.h"
#include "wire/mig/generator.h"
#include "wire/mig/interpreter.h"
#include "wire/mig/submessage_format.h"
#include "wire/netio/configurator.h"
#include "wire/netio/receiver.h"
#include "wire/netio/sender.h"
#include "wire/transports/udpv4.h"

namespace {

// The three prefixes differ only in their last word, so a check that ignored instanceId could not
// tell sender, receiver and third participant apart. The generator is made with SENDING and the
// interpreter with RECEIVING; listener keys name SENDING as the remote side.
const MIGGuidPrefix SENDING = {0x0A0B0C0D, 0x01020304, 0x00000001};
const MIGGuidPrefix RECEIVING = {0x0A0B0C0D, 0x01020304, 0x00000002};
const MIGGuidPrefix ELSEWHERE = {0x0A0B0C0D, 0x01020304, 0x00000003};  // a third participant

// Endpoints of the sending participant...
constexpr MIGEntityId SENDING_WRITER = 0x00000102;
constexpr MIGEntityId SENDING_READER = 0x00000107;
// ...and of the receiving one.
constexpr MIGEntityId RECEIVING_READER = 0x00000207;
// Registered for the same remote writer as RECEIVING_READER. A submessage that names reader 0x207
// reaches only that one, while reader id 0 reaches both, 0x207 before 0x307 because deliveries
// follow key order.
constexpr MIGEntityId RECEIVING_READER_B = 0x00000307;
constexpr MIGEntityId RECEIVING_WRITER = 0x00000202;

// Ports of no other test, below the system's ephemeral range, and groups of no other test.
// ctest runs test cases in parallel processes inside one namespace: each suite has its own.
struct EndToEndAddresses {
    uint32_t unicastPort;
    uint32_t multicastPort;
    // In the order the address is written, 239 first; locatorInfo copies the four octets as they
    // stand.
    uint8_t group[4];
};
constexpr EndToEndAddresses ADDRESSES = {21310, 21311, {239, 255, 0, 5}};
constexpr EndToEndAddresses LARGE_MESSAGE_ADDRESSES = {21320, 21321, {239, 255, 0, 6}};

const QAVClockTime T1 = {5, 0x00418900};
const QAVClockTime T2 = {6, 0};
// Unlike both source timestamps, so a delivery that mixed up the time of sending and the time of
// reception would fail the checks.
const QAVClockTime RECEPTION_TIME = {1234, 0x80000000};

// Bounds every wait for the other threads; nothing here takes nearly as long.
constexpr std::chrono::seconds WAIT_BOUND(10);

typedef std::vector<uint8_t> Octets;

// Key hash parameter and sentinel; with status info "disposed" for the dispose.
const Octets KEY_HASH_QOS = {
    0x70, 0x00, 0x10, 0x00,  // PID_KEY_HASH
    0x00, 0x00, 0x00, 0x2a, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // key 42
    0x01, 0x00, 0x00, 0x00,  // sentinel
};
const Octets DISPOSE_QOS = {
    0x70, 0x00, 0x10, 0x00,  // PID_KEY_HASH
    0x00, 0x00, 0x00, 0x2a, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // key 42
    0x71, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x01,  // PID_STATUS_INFO: disposed
    0x01, 0x00, 0x00, 0x00,                          // sentinel
};

// The attribute makes the compiler check the arguments against the pattern, which is parameter 1,
// with the values starting at parameter 2. It sits on a declaration of its own because GCC does
// not accept it in this place on a definition.
std::string format(const char *pattern, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *pattern, ...) {
    // vsnprintf cuts the text at 255 characters and still terminates it. Text of open length, such
    // as payload hex, is therefore joined by string concatenation and never passed through here as
    // one piece.
    char text[256];
    va_list arguments;
    va_start(arguments, pattern);
    vsnprintf(text, sizeof(text), pattern, arguments);
    va_end(arguments);
    return text;
}

// Reading the octets as uint8_t matters: a plain char holding 0xff may be signed, would widen to
// -1 and print as ffffffff instead of ff. A length of 0 gives an empty string.
std::string hexOf(const void *octets, size_t length) {
    std::string text;
    for (size_t i = 0; i < length; ++i) {
        text += format("%02x", static_cast<const uint8_t *>(octets)[i]);
    }
    return text;
}
std::string hexOf(const Octets &octets) {
    return hexOf(octets.data(), octets.size());
}

std::string snText(const REDASequenceNumber &sn) {
    return format("%d.%u", sn.high, sn.low);
}

bool samePrefix(const MIGGuidPrefix &a, const MIGGuidPrefix &b) {
    return a.hostId == b.hostId && a.appId == b.appId && a.instanceId == b.instanceId;
}

QAVNetioLocatorInfo locatorInfo(const uint8_t (&address)[4], uint32_t port) {
    QAVNetioLocatorInfo info;
    memset(&info, 0, sizeof(info));
    QAVNetioLocator_initialize(&info.locator);
    info.locator.transport = VORN_TRANSPORT_CLASSID_UDPv4;
    memcpy(&info.locator.address.octets[12], address, 4);
    info.locator.port = port;
    return info;
}

// One sample, its record pointing into itself: it stays where it is made.
struct Sample {
    // Copies the octets into the object first, then points payload at that copy and sample at
    // payload. Without qos a null pointer is passed rather than an empty buffer. The result is
    // checked with EXPECT because gtest's ASSERT macros return from the function, which a
    // constructor does not allow.
    Sample(uint32_t sn, uint8_t flags, const Octets &payloadOctets, const QAVClockTime *timestamp,
           const Octets &qos = {})
        : octets(payloadOctets.begin(), payloadOctets.end()), qosOctets(qos.begin(), qos.end()) {
        const REDASequenceNumber number = {0, sn};
        payload = {1, (uint32_t)octets.size(), octets.data()};
        const VORN_Transport_Buffer inlineQos = {(uint32_t)qosOctets.size(), qosOctets.data()};
        EXPECT_TRUE(MIGGeneratorSample_set(&sample, &number, nullptr, nullptr, 0, nullptr, timestamp, nullptr,
                                           flags, 0, nullptr, nullptr, qos.empty() ? nullptr : &inlineQos,
                                           nullptr, nullptr, nullptr, &payload));
    }
    Sample(const Sample &) = delete;
    Sample &operator=(const Sample &) = delete;

    std::vector<char> octets;
    std::vector<char> qosOctets;
    MIGGeneratorSamplePayload payload = {};
    MIGGeneratorSample sample = {};
};

// What a listener was handed, copied during its call.
struct Delivery {
    std::string listener;  // the name it was registered with
    // A copy of the struct only: its bodyPosition still points into the message that was being
    // parsed, which the receive loop has since given back. Read the octets from body instead.
    MIGInterpreterContext context;
    std::vector<char> body;  // the window [bodyPosition, bodyPosition + remainingLength)
    QAVClockTime receptionTime;
    int message;  // the number of the received message it came in (in receiving order)
};

// The number of the message the calling receive loop is parsing.
thread_local int t_messageNumber = -1;

// Fixture holding both ends of the path. The test thread builds messages with the generator, two
// receive loops parse what arrives, and record stores each delivery for awaitDeliveries to
// collect. The threads meet at deliveries and stoppedLoops, both under mutex, with changed
// signalled after each update.
class MIGEndToEndConcurrencyTest : public REDADatabaseFixture {
protected:
    explicit MIGEndToEndConcurrencyTest(const EndToEndAddresses &addresses = ADDRESSES)
        : addresses(addresses) {}

    // Builds things in order of dependency: configurator and transport, then receiver and sender,
    // then interpreter and generator, and the receive threads last, once listeners and entry ports
    // exist. A failed ASSERT leaves this method early, but gtest still runs TearDown, which must
    // cope with whatever was made so far.
    void SetUp() override {
        // Checked before the base SetUp so that a skipped test has a null database, which is how
        // TearDown knows there is nothing to undo.
        const char *flag = getenv("VORN_IN_PRIVATE_NETNS");
        if (flag == nullptr || strcmp(flag, "1") != 0) {
            GTEST_SKIP() << "opens sockets: run inside scripts/netns (scripts/test does so)";
        }
        REDADatabaseFixture::SetUp();
        // A fatal failure in the base SetUp returns only from that function. Without this check
        // the set-up would go on with a database that may not exist.
        ASSERT_FALSE(HasFatalFailure());
        // The lambda captures nothing, since RECEPTION_TIME is at namespace scope. The receiver is
        // handed this clock below, so each message it stamps carries the same known time.
        clock.getTime = [](QAVClock *, QAVClockTime *now) {
            *now = RECEPTION_TIME;
            return 1;
        };

        configuratorArea = REDADatabase_createExclusiveArea(database, 30, worker);
        ASSERT_NE(configuratorArea, nullptr);
        configurator = QAVNetioConfigurator_new(nullptr, database, configuratorArea, nullptr, worker);
        ASSERT_NE(configurator, nullptr);
        // Room in the receive sockets for every datagram of a burst, should the receive loops
        // fall behind: loopback drops what does not fit.
        VORN_Transport_UDPv4_Property property = VORN_TRANSPORT_UDPv4_PROPERTY_DEFAULT;
        // 1048576 octets. The largest burst here is 30 samples of 1028 octets each and a
        // heartbeat, about 31 KB.
        property.recv_socket_buffer_size = 1 << 20;
        // The test keeps this pointer for the whole run and deletes the plugin itself in TearDown,
        // after uninstalling it from the configurator.
        udpv4 = VORN_Transport_UDPv4_newI(&property, nullptr, nullptr, nullptr);
        ASSERT_NE(udpv4, nullptr);
        QAVNetioAliasList aliases{};
        QAVNetioAliasList_append(&aliases, "builtin.udpv4");
        const QAVNetioAddress networkAddress{};
        ASSERT_TRUE(QAVNetioConfigurator_installTransportPlugin(configurator, &udpv4Handle, udpv4, &aliases,
                                                                &networkAddress, worker));
        ASSERT_TRUE(QAVNetioConfigurator_addDefaultRoutes(configurator, worker));

        // Once stopped, the receiver sets receiverStopped through onStopped, and TearDown waits
        // for that flag before deleting it. Sender and interpreter follow the same pattern with
        // flags of their own.
        const QAVNetioStopListener receiverStop = {onStopped, &receiverStopped};
        receiver =
            QAVNetioReceiver_new(&clock, tableArea, database, &receiverStop, configurator, nullptr, worker);
        ASSERT_NE(receiver, nullptr);
        const QAVNetioStopListener senderStop = {onStopped, &senderStopped};
        sender = QAVNetioSender_new(nullptr, tableArea, database, &senderStop, configurator, nullptr, worker);
        ASSERT_NE(sender, nullptr);
        const QAVNetioStopListener interpreterStop = {onStopped, &interpreterStopped};
        interpreter = MIGInterpreter_new(database, tableArea, RECEIVING.hostId, RECEIVING.appId,
                                         RECEIVING.instanceId, &interpreterStop, nullptr, nullptr, worker);
        ASSERT_NE(interpreter, nullptr);
        // The generator writes through the sender made above, so it has to be deleted before the
        // sender is.
        generator = MIGGenerator_new(SENDING.hostId, SENDING.appId, SENDING.instanceId, sender, nullptr,
                                     nullptr, factory);
        ASSERT_NE(generator, nullptr);

        // The receiving participant's reader and reader B hear the sending writer; its writer
        // hears the sending reader.
        ASSERT_TRUE(listen("reader", SENDING_WRITER, RECEIVING_READER));
        ASSERT_TRUE(listen("reader B", SENDING_WRITER, RECEIVING_READER_B));
        ASSERT_TRUE(listen("writer", SENDING_READER, RECEIVING_WRITER));

        const uint8_t loopback[4] = {127, 0, 0, 1};
        const QAVNetioLocatorInfo unicast = locatorInfo(loopback, addresses.unicastPort);
        const QAVNetioLocatorInfo multicast = locatorInfo(addresses.group, addresses.multicastPort);
        ASSERT_TRUE(QAVNetioReceiver_addEntryport(receiver, &unicastEntryport, &unicast, worker));
        ASSERT_TRUE(QAVNetioReceiver_addEntryport(receiver, &multicastEntryport, &multicast, worker));
        ASSERT_TRUE(QAVNetioSender_addDestination(sender, nullptr, nullptr, nullptr, 0, &unicastDestination,
                                                  nullptr, &unicast, worker));
        // Only the multicast destination goes into a group; the unicast one is addressed by its
        // reference. The tests thus use both ways of naming a destination to beginMessage.
        group = QAVNetioSender_createDestinationGroup(sender);
        ASSERT_NE(group, nullptr);
        ASSERT_TRUE(QAVNetioSender_addDestination(sender, nullptr, nullptr, nullptr, 0, &multicastDestination,
                                                  group, &multicast, worker));

        // As the facade does: one receive thread per receive resource.
        const int32_t resources = QAVNetioReceiver_getEntryportCount(receiver, worker);
        // One resource for the unicast port and one for the multicast port. With any other count
        // the loops would not match the two entry ports that stopReceiveLoops removes.
        ASSERT_EQ(resources, 2);
        for (int32_t i = 0; i < resources; ++i) {
            // Each loop gets a worker of its own, made on the test thread before the loop starts.
            // The pointer is captured by value because the variable ends with this iteration. The
            // names come out as rR00000p1 and rR01000p1.
            REDAWorker *loopWorker = newWorker(format("rR%02d000p1", i).c_str());
            receiveLoops.emplace_back([this, loopWorker] { receiveLoop(loopWorker); });
        }
    }

    // Undoes SetUp from the users down to what they use: loops before receiver, generator before
    // sender, and the transport only when receiver, sender and interpreter are gone. The null
    // checks are needed because SetUp may have stopped at any point.
    void TearDown() override {
        if (database == nullptr) {
            return;  // skipped before anything was made
        }
        if (receiver != nullptr) {
            stopReceiveLoops();
            EXPECT_TRUE(QAVNetioReceiver_shutdown(receiver, worker));
            // Shutdown is only the request. The cleanup passes run until the stop listener has set
            // the flag, and only then is the receiver deleted.
            cleanupUntil(receiverStopped);
            QAVNetioReceiver_delete(receiver);
        }
        MIGGenerator_delete(generator);
        if (sender != nullptr) {
            if (group != nullptr) {
                // The destination is taken out of its group before the group itself is deleted,
                // and both happen while the sender is still running.
                QAVNetioSender_removeDestination(sender, group, &multicastDestination, worker);
                QAVNetioSender_deleteDestinationGroup(sender, group);
            }
            QAVNetioSender_removeDestination(sender, nullptr, &unicastDestination, worker);
            EXPECT_TRUE(QAVNetioSender_shutdown(sender, worker));
            cleanupUntil(senderStopped);
            QAVNetioSender_delete(sender);
        }
        if (interpreter != nullptr) {
            EXPECT_TRUE(MIGInterpreter_shutdown(interpreter, worker));
            cleanupUntil(interpreterStopped);
            MIGInterpreter_delete(interpreter, worker);
        }
        if (configurator != nullptr) {
            if (udpv4 != nullptr) {
                QAVNetioConfigurator_uninstallTransportPlugin(configurator, &udpv4Handle, worker);
            }
            QAVNetioConfigurator_disableTables(configurator, worker);
            // The configurator has no stopped flag here, so its own state is polled instead, for
            // at most ten passes so that a failed shutdown cannot hang the test.
            for (int pass = 0; pass < 10 && configurator->state != QAV_NETIO_CONFIGURATOR_STATE_FINALIZED;
                 ++pass) {
                cleanup();
            }
            QAVNetioConfigurator_delete(configurator);
            // The area was made for the configurator, so it is released only after the
            // configurator has been deleted.
            REDADatabase_releaseExclusiveArea(database, configuratorArea, worker);
        }
        if (udpv4 != nullptr) {
            udpv4->delete_cEA(udpv4, worker);
        }
        REDADatabaseFixture::TearDown();
    }

    // The facade's receive loop, until the receiver stops running.
    void receiveLoop(REDAWorker *loopWorker) {
        std::vector<uint32_t> storage(65536 / sizeof(uint32_t));  // 4-aligned, any UDP datagram
        // The buffer length is in octets while the vector counts 32-bit words: 16384 words times 4
        // give 65536.
        const VORN_Transport_Buffer buffer = {(uint32_t)(storage.size() * sizeof(uint32_t)),
                                              reinterpret_cast<char *>(storage.data())};
        for (;;) {
            // Fetched anew for each message with the loop's own worker, as both loops share the
            // one interpreter.
            MIGInterpreterContext *context = MIGInterpreter_getContext(interpreter, loopWorker);
            if (context == nullptr) {
                ADD_FAILURE() << "no interpreter context";
                break;
            }
            QAVNetioReceivedMessage message;
            REDAWeakReference resource = REDA_WEAK_REFERENCE_INVALID;
            // Three outcomes matter: -1 ends the loop, 1 means a message to look at, and with any
            // other value nothing is parsed but the loan and the resource are still given back
            // below.
            const int32_t result =
                QAVNetioReceiver_receiveFast(receiver, &message, &resource, &buffer, loopWorker);
            if (result == -1) {
                break;  // shut down
            }
            // A datagram no longer than the RTPS header holds no submessage. It is neither parsed
            // nor numbered, so receivedMessages counts only messages given to the interpreter.
            if (result == 1 && message.descriptor.buffer.length > MIG_RTPS_MESSAGE_HEADER_SIZE) {
                // fetch_add returns the value before the increment, so the first message is number
                // 0. The counter is atomic because both loops use it. The number is kept per
                // thread since the interpreter calls record from within parse, on this same
                // thread.
                t_messageNumber = receivedMessages.fetch_add(1);
                MIGInterpreter_parse(interpreter, context, &message, loopWorker);
            }
            // Comes after parse has returned: the listeners read the message in place, and record
            // has copied what it keeps. The loan goes back before the resource is given up for the
            // next receive.
            QAVNetioReceiver_returnLoan(receiver, &resource, &message.descriptor, loopWorker);
            QAVNetioReceiver_disownResource(receiver, &resource, loopWorker);
        }
        // The count changes under the mutex so that stopReceiveLoops cannot check it, miss the
        // notification and then sleep until the bound. This also runs when the loop ends for lack
        // of a context, so that loop is still counted.
        std::lock_guard<std::mutex> lock(mutex);
        ++stoppedLoops;
        changed.notify_all();
    }

    // Removing the entry ports unblocks the loops' receives; the wake-up then stops the loops,
    // which are joined once they have left.
    void stopReceiveLoops() {
        for (const REDAWeakReference *entryport : {&unicastEntryport, &multicastEntryport}) {
            EXPECT_EQ(QAVNetioReceiver_removeEntryport(receiver, entryport, worker),
                      QAV_NETIO_RECEIVER_FAIL_REASON_OK);
        }
        if (receiver->state == QAV_NETIO_RECEIVER_STATE_RUNNING) {
            EXPECT_TRUE(QAVNetioReceiver_preShutdownWakeup(receiver, worker));
        }
        // If SetUp failed before any thread was started, both sides are 0 and the wait ends at
        // once. receiveLoops is only changed by the test thread, so reading its size here needs no
        // further lock.
        if (!waitFor([&] { return stoppedLoops == (int)receiveLoops.size(); })) {
            // A loop that cannot be joined would outlive what it uses.
            fprintf(stderr, "receive loops did not stop within %lld s\n", (long long)WAIT_BOUND.count());
            abort();
        }
        for (std::thread &loop : receiveLoops) {
            loop.join();
        }
        receiveLoops.clear();
    }

    // Registers the shared recorder for one {remote, local} pair. The name travels as the listener
    // parameter, which has a fixed size: the buffer is zeroed and snprintf cuts a name that is too
    // long, so record can read it back as a terminated string.
    bool listen(const char *name, MIGEntityId remote, MIGEntityId local) {
        char parameter[MIG_INTERPRETER_LISTENER_PARAMETER_SIZE] = {};
        snprintf(parameter, sizeof(parameter), "%s", name);
        const MIGInterpreterListenerKey key = {SENDING, remote, local};
        return MIGInterpreter_assertListener(interpreter, &key, &recorder, parameter, worker);
    }

    // Runs on a receive loop's thread. It is static to serve as a plain callback and finds the
    // fixture through listenerData. The octets are copied before the lock is taken, so that the
    // other loop and the waiting test are held up only for the push.
    static int record(MIGInterpreterListener *listener, MIGInterpreterContext *context,
                      const QAVClockTime *receptionTime, const void *listenerParameter, REDAWorker *) {
        MIGEndToEndConcurrencyTest *self = static_cast<MIGEndToEndConcurrencyTest *>(listener->listenerData);
        Delivery delivery;
        delivery.listener = static_cast<const char *>(listenerParameter);
        delivery.context = *context;
        delivery.body.assign(context->bodyPosition, context->bodyPosition + context->remainingLength);
        delivery.receptionTime = *receptionTime;
        delivery.message = t_messageNumber;
        std::lock_guard<std::mutex> lock(self->mutex);
        self->deliveries.push_back(std::move(delivery));
        self->changed.notify_all();
        return 1;
    }

    // Requires: the mutex is not held.
    template <typename Condition>
    bool waitFor(Condition condition) {
        // The condition is called with the mutex held, so it may read deliveries and stoppedLoops
        // but must not lock again. It is tested before the first wait, so an event that has
        // already happened is not missed, and again after each wake-up. The result is false if it
        // still does not hold at the bound.
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, WAIT_BOUND, condition);
    }

    // The deliveries once there are at least count of them (or the bound has passed).
    std::vector<Delivery> awaitDeliveries(size_t count) {
        EXPECT_TRUE(waitFor([&] { return deliveries.size() >= count; }))
            << "only " << deliveries.size() << " of " << count << " submessages arrived";
        // Takes all that has arrived, which may be more than count, so an unexpected extra
        // delivery shows up when the caller compares lists or sizes. Clearing lets the next case
        // in the same test start from nothing.
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<Delivery> result = deliveries;
        deliveries.clear();
        return result;
    }

    // One line per delivery: the listener, the submessage and its fields read with the
    // services' readers.
    static std::string describe(const Delivery &d) {
        const MIGInterpreterContext &c = d.context;
        // Rebuilds the input the deserializers expect, with the copied octets in place of the
        // context's own pointer, so this works long after the message was received.
        const MIGSubmessageBody body = {(uint8_t)c.submessageId,
                                        c.submessageFlags,
                                        c.extraFlags,
                                        c.inlineQosOffset,
                                        c.readerId,
                                        c.writerId,
                                        d.body.data(),
                                        (int32_t)d.body.size()};
        // Each line starts alike, for example "reader DATA f=07 r=00000207 w=00000102", and each
        // kind adds its own fields. Expected lines can then be compared as plain strings, and a
        // mismatch can be read directly.
        std::string line = d.listener + " " + MIGSubmessageId_getName(c.submessageId) +
                           format(" f=%02x r=%08x w=%08x", c.submessageFlags, c.readerId, c.writerId);
        switch (c.submessageId) {
            case MIG_SUBMESSAGE_ID_GAP: {
                MIGGapSubmessage gap;
                if (!MIGGapSubmessage_deserialize(&gap, &body)) {
                    return line + " BAD";
                }
                // Only the first bitmap word is printed, enough for sets of up to 32 numbers; the
                // tests use one or two bits.
                return line + " start=" + snText(gap.gapStart) + " base=" + snText(gap.gapList.base) +
                       format(" bits=%d %08x", gap.gapList.numBits, gap.gapList.bitmap[0]);
            }
            case MIG_SUBMESSAGE_ID_HEARTBEAT: {
                MIGHeartbeatSubmessage heartbeat = {};
                if (!MIGHeartbeatSubmessage_deserialize(&heartbeat, &body)) {
                    return line + " BAD";
                }
                return line + " " + snText(heartbeat.firstSn) + "-" + snText(heartbeat.lastSn) +
                       format(" count=%d", heartbeat.count);
            }
            case MIG_SUBMESSAGE_ID_ACK: {
                MIGAckSubmessage ack;
                if (!MIGAckSubmessage_deserialize(&ack, &body)) {
                    return line + " BAD";
                }
                return line + " base=" + snText(ack.readerSnState.base) +
                       format(" bits=%d %08x count=%d", ack.readerSnState.numBits,
                              ack.readerSnState.bitmap[0], ack.count);
            }
            case MIG_SUBMESSAGE_ID_NACK_FRAG: {
                MIGNackFragSubmessage nackFrag;
                if (!MIGNackFragSubmessage_deserialize(&nackFrag, &body)) {
                    return line + " BAD";
                }
                return line + " sn=" + snText(nackFrag.writerSn) +
                       format(" base=%u bits=%d %08x count=%d", nackFrag.fragmentNumberState.base.low,
                              nackFrag.fragmentNumberState.numBits, nackFrag.fragmentNumberState.bitmap[0],
                              nackFrag.count);
            }
            default:
                break;
        }
        MIGDataSubmessage data = {};
        // The id is tested first, so a kind that is not handled above never reaches the data
        // reader. It ends as BAD, just like data that does not parse.
        if (!MIGSubmessageId_isData(c.submessageId) || !MIGDataSubmessage_deserialize(&data, &body)) {
            return line + " BAD";
        }
        line += " sn=" + snText(data.writerSn) +
                (c.timestampValid ? format(" ts=%d.%08x", c.sourceTimestamp.sec, c.sourceTimestamp.frac)
                                  : " ts=-");
        // Reads as first fragment + number of fragments * fragment size / sample size:
        // "frag=1+2*4/10" means fragments 1 and 2, of 4 octets each, from a sample of 10.
        if (c.submessageId == MIG_SUBMESSAGE_ID_DATA_FRAG_X) {
            line += format(" frag=%u+%u*%u/%u", data.fragmentStartingNumber, data.fragmentsInSubmessage,
                           data.fragmentSize, data.sampleSize);
        }
        if (data.inlineQos != nullptr) {
            line += " qos=" + hexOf(data.inlineQos, (size_t)data.inlineQosLength);
        }
        // The data is shown as received, with the zeros that fill it up to a multiple of 4: a
        // payload of 5 octets ending in 2a appears as 000100002a000000.
        return line + " data=" + hexOf(data.serializedData, (size_t)data.serializedDataLength);
    }

    // Every delivery came from the sending participant to this one, in a message the receiver
    // stamped.
    static void expectReceiverState(const std::vector<Delivery> &delivered) {
        // An empty list passes without a single check, so callers also compare the number of
        // deliveries.
        for (const Delivery &d : delivered) {
            EXPECT_TRUE(samePrefix(d.context.sourceGuidPrefix, SENDING)) << describe(d);
            EXPECT_TRUE(samePrefix(d.context.destinationGuidPrefix, RECEIVING)) << describe(d);
            EXPECT_EQ(d.context.sourceProtocolVersion, 0x0201);
            EXPECT_EQ(d.context.sourceVendorId, 0x0101);
            EXPECT_EQ(d.receptionTime.sec, RECEPTION_TIME.sec);
            EXPECT_EQ(d.receptionTime.frac, RECEPTION_TIME.frac);
        }
    }

    // Callers give either a group or a single destination and null for the other. The destination
    // count follows from that: 1 with a reference, 0 with a group.
    void begin(QAVNetioDestinationGroup *destinationGroup, const REDAWeakReference *destination) {
        ASSERT_TRUE(MIGGenerator_beginMessage(generator, MIG_GENERATOR_BYTE_ORDER_DEFAULT, destinationGroup,
                                              destination, destination != nullptr ? 1 : 0, 0, worker));
    }

    // Takes the flag by reference because the stop listener changes it while this runs; a copy
    // would stay false for all ten passes. A flag that is still unset fails the test instead of
    // blocking it.
    void cleanupUntil(const bool &stopped) {
        for (int pass = 0; pass < 10 && !stopped; ++pass) {
            cleanup();
        }
        EXPECT_TRUE(stopped);
    }

    static void onStopped(void *, void *parameter, REDAWorker *) { *static_cast<bool *>(parameter) = true; }

    const EndToEndAddresses addresses;
    QAVClock clock{};
    REDAExclusiveArea *configuratorArea = nullptr;
    QAVNetioConfigurator *configurator = nullptr;
    VORN_Transport_Plugin *udpv4 = nullptr;
    REDAWeakReference udpv4Handle = REDA_WEAK_REFERENCE_INVALID;
    QAVNetioReceiver *receiver = nullptr;
    QAVNetioSender *sender = nullptr;
    MIGInterpreter *interpreter = nullptr;
    MIGGenerator *generator = nullptr;
    bool receiverStopped = false;
    bool senderStopped = false;
    bool interpreterStopped = false;
    REDAWeakReference unicastEntryport = REDA_WEAK_REFERENCE_INVALID;
    REDAWeakReference multicastEntryport = REDA_WEAK_REFERENCE_INVALID;
    REDAWeakReference unicastDestination = REDA_WEAK_REFERENCE_INVALID;
    REDAWeakReference multicastDestination = REDA_WEAK_REFERENCE_INVALID;
    QAVNetioDestinationGroup *group = nullptr;  // holds the multicast destination
    // One recorder serves all three registrations. The deliveries are told apart by the name given
    // as listener parameter, not by this object.
    MIGInterpreterListener recorder = {record, this};

    std::vector<std::thread> receiveLoops;
    std::atomic<int> receivedMessages{0};
    std::mutex mutex;  // guards what follows
    std::condition_variable changed;
    std::vector<Delivery> deliveries;
    int stoppedLoops = 0;
};

// Every kind the generator offers, in one message, reaches the listener registered for its
// {remote endpoint, local endpoint} with its fields, in order: to 127.0.0.1 through a
// destination reference, and to the multicast group through a destination group.
TEST_F(MIGEndToEndConcurrencyTest, EverySubmessageReachesItsListenerWithItsFields) {
    struct Case {
        const char *name;
        bool multicast;
    };
    for (const Case &c : {Case{"unicast", false}, Case{"multicast", true}}) {
        SCOPED_TRACE(c.name);
        // Taken anew for each case, because the count runs on from unicast to multicast within the
        // same fixture.
        const int messagesBefore = receivedMessages.load();
        const MIGGuid reader = {RECEIVING, RECEIVING_READER};
        const MIGGuid everyReader = {RECEIVING, 0};
        const MIGGuid readerElsewhere = {ELSEWHERE, RECEIVING_READER};
        const MIGGuid writer = {RECEIVING, RECEIVING_WRITER};
        // Payloads of 5, 8 and 7 octets: the odd ones end off a multiple of 4.
        Sample write(1, 0x07, {0x00, 0x01, 0x00, 0x00, 0x2a}, &T1, KEY_HASH_QOS);
        Sample toEveryReader(2, 0x05, {0x00, 0x01, 0x00, 0x00, 0x2b, 0x00, 0x00, 0x00}, &T1);
        Sample dispose(3, 0x0b, {0x00, 0x01, 0x00, 0x00, 0x2a, 0x2b, 0x2c}, &T2, DISPOSE_QOS);
        // Ten octets in fragments of 4 make three fragments, of 4, 4 and 2 octets. The first
        // submessage below carries fragments 1 and 2, the second carries fragment 3 with just 05
        // 06.
        Sample fragmented(4, 0x05, {0x00, 0x01, 0x00, 0x00, 1, 2, 3, 4, 5, 6}, &T2);

        begin(c.multicast ? group : nullptr, c.multicast ? nullptr : &unicastDestination);
        EXPECT_TRUE(
            MIGGenerator_addData(generator, nullptr, &reader, SENDING_WRITER, &write.sample, 0, worker));
        EXPECT_TRUE(MIGGenerator_addData(generator, nullptr, &everyReader, SENDING_WRITER,
                                         &toEveryReader.sample, 0, worker));
        EXPECT_TRUE(
            MIGGenerator_addData(generator, nullptr, &reader, SENDING_WRITER, &dispose.sample, 0, worker));
        // The three numbers in each call are fragment count, first fragment and fragment size: 2,
        // 1, 4 and then 1, 3, 4. written reports how many fragments the generator put into the
        // message.
        int32_t written = 0;
        EXPECT_TRUE(MIGGenerator_addDataFrag_new(generator, nullptr, &reader, SENDING_WRITER,
                                                 &fragmented.sample, 2, 1, 4, &written, 0, 0, worker));
        EXPECT_EQ(written, 2);
        EXPECT_TRUE(MIGGenerator_addDataFrag_new(generator, nullptr, &reader, SENDING_WRITER,
                                                 &fragmented.sample, 1, 3, 4, &written, 0, 0, worker));
        const REDASequenceNumber gapStart = {0, 5};
        // The gap runs from gapStart up to the number before the base, plus the numbers whose bits
        // are set. The highest bit stands for the base itself, so start 5, base 6 and 0x80000000
        // declare 5 and 6 irrelevant.
        MIGSequenceNumberSet gapList = {};
        gapList.base = {0, 6};
        gapList.numBits = 1;
        gapList.bitmap[0] = 0x80000000;
        EXPECT_TRUE(
            MIGGenerator_addGap(generator, nullptr, 0, &reader, SENDING_WRITER, &gapStart, &gapList, worker));
        const REDASequenceNumber first = {0, 1};
        const REDASequenceNumber last = {0, 6};
        // Meant for another participant: INFO_DST names it, and nothing here hears it.
        EXPECT_TRUE(MIGGenerator_addHeartbeat(generator, 0, &readerElsewhere, SENDING_WRITER, &first, &last,
                                              nullptr, nullptr, 1, MIG_GENERATOR_HEARTBEAT_KIND_HEARTBEAT,
                                              worker));
        // Count 2 tells this heartbeat from the one before, which had count 1: only this one may
        // show up. The final flag adds 02 to the flags, hence f=03 below against f=01 without it.
        EXPECT_TRUE(MIGGenerator_addHeartbeat(generator, MIG_HEARTBEAT_FLAG_FINAL, &reader, SENDING_WRITER,
                                              &first, &last, nullptr, nullptr, 2,
                                              MIG_GENERATOR_HEARTBEAT_KIND_HEARTBEAT, worker));
        // Two bits from base 3, both set in 0xC0000000: the reader asks for 3 and 4. From here on
        // the sending participant acts as a reader, so the messages go to the listener named
        // "writer".
        MIGSequenceNumberSet missing = {};
        missing.base = {0, 3};
        missing.numBits = 2;
        missing.bitmap[0] = 0xC0000000;
        EXPECT_TRUE(MIGGenerator_addAck(generator, nullptr, MIG_ACK_FLAG_FINAL, SENDING_READER, &writer,
                                        &missing, 7, MIG_GENERATOR_ACK_KIND_ACK, worker));
        const REDASequenceNumber fragmentedSn = {0, 9};
        // One bit at base 2: only fragment 2 of sample 9 is asked for.
        MIGFragmentNumberSet fragments = {};
        fragments.base = {0, 2};
        fragments.numBits = 1;
        fragments.bitmap[0] = 0x80000000;
        EXPECT_TRUE(MIGGenerator_addNackFrag(generator, 0, SENDING_READER, &writer, &fragmentedSn, &fragments,
                                             3, worker));
        EXPECT_TRUE(MIGGenerator_finishMessage(generator, worker));

        // Ten submessages go in and ten deliveries come out, though not one for one: the heartbeat
        // for the third participant is dropped, and the sample for reader id 0 is delivered twice.
        // The comparison is exact, so order counts as well.
        const std::vector<std::string> expected = {
            "reader DATA f=07 r=00000207 w=00000102 sn=0.1 ts=5.00418900 qos=" + hexOf(KEY_HASH_QOS) +
                " data=000100002a000000",
            // Reader id 0 reaches every reader registered for the writer, in key order.
            "reader DATA f=05 r=00000000 w=00000102 sn=0.2 ts=5.00418900 data=000100002b000000",
            "reader B DATA f=05 r=00000000 w=00000102 sn=0.2 ts=5.00418900 data=000100002b000000",
            "reader DATA f=0b r=00000207 w=00000102 sn=0.3 ts=6.00000000 qos=" + hexOf(DISPOSE_QOS) +
                " data=000100002a2b2c00",
            "reader DATA_FRAG_X f=01 r=00000207 w=00000102 sn=0.4 ts=6.00000000 frag=1+2*4/10 "
            "data=0001000001020304",
            "reader DATA_FRAG_X f=01 r=00000207 w=00000102 sn=0.4 ts=6.00000000 frag=3+1*4/10 data=0506",
            "reader GAP f=01 r=00000207 w=00000102 start=0.5 base=0.6 bits=1 80000000",
            "reader HEARTBEAT f=03 r=00000207 w=00000102 0.1-0.6 count=2",
            "writer ACK f=03 r=00000107 w=00000202 base=0.3 bits=2 c0000000 count=7",
            "writer NACK_FRAG f=01 r=00000107 w=00000202 sn=0.9 base=2 bits=1 80000000 count=3",
        };
        const std::vector<Delivery> delivered = awaitDeliveries(expected.size());
        std::vector<std::string> lines;
        for (const Delivery &d : delivered) {
            lines.push_back(describe(d));
            // delivered[0] is read only inside the loop, so an empty result does not index past
            // the end; the comparison of lines reports it instead.
            EXPECT_EQ(d.message, delivered[0].message) << "one datagram carried them all";
        }
        EXPECT_EQ(lines, expected);
        expectReceiverState(delivered);
        // The loop raises the counter before it parses, so it is already up to date once the
        // deliveries have been seen. More than one would mean that the message was split or
        // received twice.
        EXPECT_EQ(receivedMessages.load(), messagesBefore + 1);
    }
    // Checked after both cases: the heartbeat for another participant is passed over without being
    // counted as bad.
    EXPECT_EQ(interpreter->statistics.badSubmessageCount.load(), 0);
}

class MIGEndToEndLargeMessageConcurrencyTest : public MIGEndToEndConcurrencyTest {
protected:
    // Everything but the ports and the group is inherited.
    MIGEndToEndLargeMessageConcurrencyTest() : MIGEndToEndConcurrencyTest(LARGE_MESSAGE_ADDRESSES) {}
};

// More than one datagram holds: the generator sends full messages as it goes, each in its own
// datagram, and every sample arrives once, whole and in order, then the heartbeat after them.
TEST_F(MIGEndToEndLargeMessageConcurrencyTest, AMessageSplitIntoSeveralDatagramsArrivesWhole) {
    constexpr uint32_t SAMPLES = 30;
    // Held by pointer because a Sample can be neither copied nor moved, which a growing vector
    // would need. They are kept until the end, as the received octets are compared with them.
    std::vector<std::unique_ptr<Sample>> samples;
    const MIGGuid reader = {RECEIVING, RECEIVING_READER};
    begin(nullptr, &unicastDestination);
    for (uint32_t sn = 1; sn <= SAMPLES; ++sn) {
        Octets payload = {0x00, 0x01, 0x00, 0x00};
        // Sizes cycle through 1002, 1003, 1004 and 1001. Each new octet holds the sample's own
        // number, so octets that ended up in the wrong sample would be noticed.
        payload.resize(1001 + sn % 4, (uint8_t)sn);  // every remainder modulo 4
        samples.push_back(std::make_unique<Sample>(sn, 0x05, payload, &T1));
        int32_t size = -1;
        EXPECT_TRUE(MIGGenerator_addData(generator, &size, &reader, SENDING_WRITER, &samples.back()->sample,
                                         0, worker));
        // 24 octets of submessage header and DATA fields come before the payload, and the payload
        // is rounded up to a multiple of 4. All four sizes round to 1004, so each call should
        // report 1028.
        EXPECT_EQ(size, 24 + (int32_t)((payload.size() + 3) / 4 * 4)) << sn;
    }
    const REDASequenceNumber first = {0, 1};
    const REDASequenceNumber last = {0, SAMPLES};
    EXPECT_TRUE(MIGGenerator_addHeartbeat(generator, 0, &reader, SENDING_WRITER, &first, &last, nullptr,
                                          nullptr, 1, MIG_GENERATOR_HEARTBEAT_KIND_HEARTBEAT, worker));
    EXPECT_TRUE(MIGGenerator_finishMessage(generator, worker));

    const std::vector<Delivery> delivered = awaitDeliveries(SAMPLES + 1);
    // Fatal on a mismatch, since the loop and the heartbeat check below index the list up to
    // SAMPLES.
    ASSERT_EQ(delivered.size(), SAMPLES + 1);
    expectReceiverState(delivered);
    for (uint32_t i = 0; i < SAMPLES; ++i) {
        const Delivery &d = delivered[i];
        // Cut to 80 characters, as the full line would hold about 2000 hex digits of payload.
        SCOPED_TRACE(describe(d).substr(0, 80));
        const MIGSubmessageBody body = {(uint8_t)d.context.submessageId,
                                        d.context.submessageFlags,
                                        d.context.extraFlags,
                                        d.context.inlineQosOffset,
                                        d.context.readerId,
                                        d.context.writerId,
                                        d.body.data(),
                                        (int32_t)d.body.size()};
        MIGDataSubmessage data = {};
        ASSERT_EQ(d.context.submessageId, MIG_SUBMESSAGE_ID_DATA);
        ASSERT_TRUE(MIGDataSubmessage_deserialize(&data, &body));
        // The loop counts from 0, the sequence numbers from 1.
        EXPECT_EQ(data.writerSn.low, i + 1);
        // The payload, then only the zeros that pad it to a multiple of 4.
        const std::vector<char> &sent = samples[i]->octets;
        ASSERT_EQ((size_t)data.serializedDataLength, (sent.size() + 3) / 4 * 4);
        // Compared as strings of explicit length because the payload starts with a zero octet,
        // where a comparison of C strings would stop at once.
        EXPECT_EQ(std::string(data.serializedData, sent.size()), std::string(sent.begin(), sent.end()));
        // For a payload of 1001 octets this expects three zeros; for one of 1004 both strings are
        // empty.
        EXPECT_EQ(std::string(data.serializedData + sent.size(), data.serializedDataLength - sent.size()),
                  std::string(data.serializedDataLength - sent.size(), '\0'));
        EXPECT_TRUE(d.context.timestampValid);
        if (i > 0) {
            // Neighbouring samples may share a datagram, so the number may stay the same from one
            // to the next, but it must not go down.
            EXPECT_GE(d.message, delivered[i - 1].message);
        }
    }
    EXPECT_EQ(describe(delivered[SAMPLES]), "reader HEARTBEAT f=01 r=00000207 w=00000102 0.1-0.30 count=1");
    // Without this the test would also pass if everything fitted into a single datagram, and the
    // splitting would go untested.
    EXPECT_GT(delivered[SAMPLES].message, delivered[0].message) << "all in one datagram";
}

}  // namespace
