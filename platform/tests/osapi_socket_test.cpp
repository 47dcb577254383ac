/*
 * Exercises the QAVOsapiSocket functions against real kernel sockets and checks return values,
 * received bytes, last error codes and captured log lines. A datagram test typically opens sockets
 * through SocketHolder, binds to port 0 so that the kernel picks a free port, feeds the returned
 * port to loopbackV4 as the destination, and reads the result with receiveText. Tests that look at
 * logging create a LogCapture on QAVLog_g_maskOsapi before the calls they examine. Error codes are
 * read directly after the failing call, since a later socket call could replace them. Sockets
 * belong to their holders, so a test that stops at a failed ASSERT still closes them.
 */
#include "platform/osapi/socket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/tcp.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/tests/log_capture.h"

// Every datagram of these tests goes to a loopback address. Tests that depend on the
// private namespace of scripts/netns (loopback as the only interface, multicast routed
// through it) skip themselves elsewhere.

namespace {

// Long enough for a loaded machine; every wait ends as soon as the datagram is there.
constexpr int32_t WAIT_MILLISECONDS = 5000;

// Only the exact text "1" counts; an unset variable, an empty one or "true" all mean outside. The
// null check has to come first because getenv returns null for an unset variable and strcmp must
// not receive it.
bool inPrivateNamespace() {
    const char *flag = getenv("VORN_IN_PRIVATE_NETNS");
    return flag != nullptr && strcmp(flag, "1") == 0;
}

// Has to be a macro: GTEST_SKIP returns from the function it stands in, so inside a helper
// function it would leave only the helper and the test would run on. The do/while(0) makes it one
// statement that takes a semicolon. Use it as the first statement of a test, before any socket is
// opened.
#define SKIP_OUTSIDE_PRIVATE_NAMESPACE()                                    \
    do {                                                                    \
        if (!inPrivateNamespace()) {                                        \
            GTEST_SKIP() << "needs the private namespace of scripts/netns"; \
        }                                                                   \
    } while (0)

// A socket closed at the end of the test.
class SocketHolder {
public:
    // The handle is stored unchecked, as ASSERT macros cannot be used in a constructor. A failed
    // create therefore shows up in the assertions of the test itself, such as the one on the bound
    // port.
    explicit SocketHolder(QAVOsapiSocketKind kind) : socket_(QAVOsapiSocket_create(kind)) {}
    ~SocketHolder() { QAVOsapiSocket_close(socket_); }
    // A copy would close the same descriptor twice, and the second close could hit an unrelated
    // socket that had been given the same number in between.
    SocketHolder(const SocketHolder &) = delete;
    SocketHolder &operator=(const SocketHolder &) = delete;
    // Lends the handle without giving up ownership: callers must not close it or use it after the
    // holder is gone.
    QAVOsapiSocket get() const { return socket_; }

private:
    QAVOsapiSocket socket_;
};

sockaddr_in loopbackV4(int32_t port, uint32_t address = INADDR_LOOPBACK) {
    sockaddr_in result{};
    result.sin_family = AF_INET;
    result.sin_addr.s_addr = htonl(address);
    result.sin_port = htons(static_cast<uint16_t>(port));
    return result;
}

// The next datagram of the socket as text, or "<none>" when none came in time.
std::string receiveText(QAVOsapiSocket socket, sockaddr *from = nullptr, int32_t *fromLength = nullptr) {
    if (QAVOsapiSocket_waitForData(socket, WAIT_MILLISECONDS) != 1) {
        return "<none>";
    }
    // Larger than the longest text read through this helper, which is 100 bytes; a datagram of
    // more than 256 bytes would be cut.
    char buffer[256];
    // fromLength is read and written: the caller sets it to the size of the address storage, and
    // it comes back as the length of the sender's address.
    const int32_t length = QAVOsapiSocket_recvFrom(socket, buffer, sizeof(buffer), from, fromLength);
    // The string is built from the length because the datagrams carry no terminating zero; an
    // empty datagram gives an empty string, distinct from both markers.
    return (length < 0) ? "<error>" : std::string(buffer, static_cast<size_t>(length));
}

TEST(SocketTest, CreateRefusesUnknownKind) {
    LogCapture capture(&QAVLog_g_maskOsapi);
    for (QAVOsapiSocketKind kind : {2, 15, 18, -1}) {
        EXPECT_EQ(QAVOsapiSocket_create(kind), QAVOsapiSocket_INVALID) << kind;
    }
    // Checked once after the loop, so one matching line among the refusals is enough.
    EXPECT_TRUE(capture.contains("QAVOsapiSocket_create:!precondition\n"));
    // Initialising the module a second time has to succeed like the first.
    EXPECT_EQ(QAVOsapiSocketModule_init(), 1);
    EXPECT_EQ(QAVOsapiSocketModule_init(), 1);
}

TEST(SocketTest, BindToPortZeroReportsTheBoundPortAndAPortInUseFailsSilently) {
    LogCapture capture(&QAVLog_g_maskOsapi);
    SocketHolder first(QAVOsapiSocket_KIND_UDP_V4);
    SocketHolder second(QAVOsapiSocket_KIND_UDP_V4);
    SocketHolder sameFamilyV6(QAVOsapiSocket_KIND_UDP_V6);
    SocketHolder otherV6(QAVOsapiSocket_KIND_UDP_V6);
    ASSERT_NE(first.get(), QAVOsapiSocket_INVALID);

    sockaddr_in bound{};
    // The chosen port comes back in two ways that must agree: as the return value in host order,
    // and inside the address structure in network order.
    const int32_t port = QAVOsapiSocket_bindWithIP(first.get(), &bound, INADDR_LOOPBACK, 0);
    ASSERT_GT(port, 0);
    EXPECT_EQ(ntohs(bound.sin_port), port);
    EXPECT_EQ(ntohl(bound.sin_addr.s_addr), INADDR_LOOPBACK);

    sockaddr_in again{};
    // Neither IPv4 socket has address reuse switched on by the test, so the port still held by the
    // first one is refused. The failure shows as port 0, the last error and an empty log.
    EXPECT_EQ(QAVOsapiSocket_bindV4(second.get(), &again, port), 0);
    EXPECT_EQ(QAVOsapiSocket_getLastError(), QAVOsapiSocket_ERROR_ADDRESS_IN_USE);
    EXPECT_TRUE(capture.lines().empty()) << capture.text();

    // IPv6 sockets are IPv6-only: the IPv4 port is free for them.
    sockaddr_in6 boundV6{};
    EXPECT_EQ(QAVOsapiSocket_bind(sameFamilyV6.get(), &boundV6, port), port);
    EXPECT_EQ(boundV6.sin6_family, AF_INET6);
    sockaddr_in6 anyV6{};
    const int32_t portV6 = QAVOsapiSocket_bind(otherV6.get(), &anyV6, 0);
    EXPECT_GT(portV6, 0);
    EXPECT_EQ(ntohs(anyV6.sin6_port), portV6);
}

TEST(SocketTest, BindRefusesBadArguments) {
    LogCapture capture(&QAVLog_g_maskOsapi);
    SocketHolder socket(QAVOsapiSocket_KIND_UDP_V4);
    sockaddr_in address{};
    EXPECT_EQ(QAVOsapiSocket_bindV4(socket.get(), nullptr, 0), 0);
    // Narrowed to 16 bits, -1 would become the valid port 65535, so the range has to be checked on
    // the full integer.
    EXPECT_EQ(QAVOsapiSocket_bindV4(socket.get(), &address, -1), 0);
    // 0x10000 is one past the largest port. Without a range check it would narrow to 0, which
    // means "any free port", and the bind would succeed on a port nobody asked for.
    EXPECT_EQ(QAVOsapiSocket_bindV4(socket.get(), &address, 0x10000), 0);
    // A bad descriptor is a real failure and is reported.
    EXPECT_EQ(QAVOsapiSocket_bindV4(-5, &address, 0), 0);
    // Error 9 is EBADF on Linux. The line names bindWithIP although bindV4 was called, so the bind
    // failure is reported from the shared function.
    EXPECT_TRUE(capture.contains("QAVOsapiSocket_bindWithIP:OS bind() failure, error 0X9\n"))
        << capture.text();
}

// A receiving and a sending socket, each bound to a port of its own on loopback (0: not bound).
struct LoopbackPair {
    SocketHolder receiver{QAVOsapiSocket_KIND_UDP_V4};
    SocketHolder sender{QAVOsapiSocket_KIND_UDP_V4};
    // Members are initialised in the order of their declaration, so the sockets must stay above
    // the ports: bind would otherwise use a holder that is not constructed yet.
    int32_t receiverPort = bind(receiver);
    int32_t senderPort = bind(sender);

    static int32_t bind(SocketHolder &socket) {
        // The filled address is dropped because it is known to be loopback; the returned port is
        // all the tests need.
        sockaddr_in address{};
        return QAVOsapiSocket_bindWithIP(socket.get(), &address, INADDR_LOOPBACK, 0);
    }
};

TEST(SocketTest, SendToAndReceiveFromCarryTheSender) {
    LoopbackPair pair;
    ASSERT_GT(pair.receiverPort, 0);
    ASSERT_GT(pair.senderPort, 0);

    const sockaddr_in to = loopbackV4(pair.receiverPort);
    EXPECT_EQ(QAVOsapiSocket_sendTo(pair.sender.get(), "hello", 5, reinterpret_cast<const sockaddr *>(&to),
                                    sizeof(to)),
              5);
    sockaddr_in from{};
    // Must hold the capacity of the address before the call; the check below expects the size of
    // an IPv4 address to be written back.
    int32_t fromLength = sizeof(from);
    EXPECT_EQ(receiveText(pair.receiver.get(), reinterpret_cast<sockaddr *>(&from), &fromLength), "hello");
    EXPECT_EQ(fromLength, static_cast<int32_t>(sizeof(sockaddr_in)));
    // The sender was bound explicitly, so its port is known beforehand and can be compared with
    // the source of the datagram.
    EXPECT_EQ(ntohs(from.sin_port), pair.senderPort);
    EXPECT_EQ(ntohl(from.sin_addr.s_addr), INADDR_LOOPBACK);

    // A datagram longer than the buffer is cut to it.
    EXPECT_EQ(QAVOsapiSocket_sendTo(pair.sender.get(), "0123456789", 10,
                                    reinterpret_cast<const sockaddr *>(&to), sizeof(to)),
              10);
    // Waits by hand instead of using receiveText, whose 256-byte buffer would take the whole
    // datagram and hide the cut.
    ASSERT_EQ(QAVOsapiSocket_waitForData(pair.receiver.get(), WAIT_MILLISECONDS), 1);
    char small[4];
    // The send reported 10 bytes, but the receive returns the 4 that fit and not the full length;
    // the other 6 are discarded with the datagram. Null for both address arguments means the
    // sender is not wanted.
    EXPECT_EQ(QAVOsapiSocket_recvFrom(pair.receiver.get(), small, sizeof(small), nullptr, nullptr), 4);
    EXPECT_EQ(std::string(small, 4), "0123");
}

// A receive now never waits, though the socket blocks: nothing there is a would-block failure at
// once; a datagram there is taken whole, with its sender.
TEST(SocketTest, ReceiveNowTakesWhatIsThereAndNeverWaits) {
    LoopbackPair pair;
    ASSERT_GT(pair.receiverPort, 0);
    ASSERT_GT(pair.senderPort, 0);
    char buffer[16];
    sockaddr_in from{};
    int32_t fromLength = sizeof(from);
    // Called before anything is sent, so the queue is certainly empty. If the call waited, the
    // test would hang here rather than fail.
    EXPECT_EQ(QAVOsapiSocket_recvFromNow(pair.receiver.get(), buffer, sizeof(buffer),
                                         reinterpret_cast<sockaddr *>(&from), &fromLength),
              -1);
    EXPECT_EQ(QAVOsapiSocket_getLastError(), QAVOsapiSocket_ERROR_WOULD_BLOCK);

    const sockaddr_in to = loopbackV4(pair.receiverPort);
    ASSERT_EQ(QAVOsapiSocket_sendTo(pair.sender.get(), "hello", 5, reinterpret_cast<const sockaddr *>(&to),
                                    sizeof(to)),
              5);
    // Needed because the receive that follows does not wait itself: without it, a datagram not yet
    // queued would look like a would-block failure.
    ASSERT_EQ(QAVOsapiSocket_waitForData(pair.receiver.get(), WAIT_MILLISECONDS), 1);
    // Set again because the argument is also an output and the failed receive may have changed it.
    fromLength = sizeof(from);
    EXPECT_EQ(QAVOsapiSocket_recvFromNow(pair.receiver.get(), buffer, sizeof(buffer),
                                         reinterpret_cast<sockaddr *>(&from), &fromLength),
              5);
    EXPECT_EQ(std::string(buffer, 5), "hello");
    EXPECT_EQ(ntohs(from.sin_port), pair.senderPort);
}

// Shows the level of the message by doing the same failing send twice: it is logged under the
// first mask and missing once only errors are let through.
TEST(SocketTest, SendToFailureIsAWarning) {
    LogCapture capture(&QAVLog_g_maskOsapi);
    // The port does not matter, since the send fails on the descriptor before any datagram leaves.
    const sockaddr_in to = loopbackV4(9);
    EXPECT_EQ(QAVOsapiSocket_sendTo(-5, "x", 1, reinterpret_cast<const sockaddr *>(&to), sizeof(to)), -1);
    EXPECT_TRUE(capture.contains("QAVOsapiSocket_sendTo:OS WSASendTo() failure, error 0X9\n"))
        << capture.text();
    // Drops the line of the first send; otherwise the check for an empty log could not tell the
    // two sends apart.
    capture.clear();
    QAVLog_g_maskOsapi.levelMask = QAVLog_LEVEL_ERROR;
    EXPECT_EQ(QAVOsapiSocket_sendTo(-5, "x", 1, reinterpret_cast<const sockaddr *>(&to), sizeof(to)), -1);
    EXPECT_TRUE(capture.lines().empty());
}

TEST(SocketTest, GatheredSendArrivesAsOneDatagramThroughEverySocketOfTheList) {
    LogCapture capture(&QAVLog_g_maskOsapi);
    SocketHolder receiver(QAVOsapiSocket_KIND_UDP_V4);
    SocketHolder senderA(QAVOsapiSocket_KIND_UDP_V4);
    SocketHolder senderB(QAVOsapiSocket_KIND_UDP_V4);
    sockaddr_in receiverAddress{};
    const int32_t port = QAVOsapiSocket_bindWithIP(receiver.get(), &receiverAddress, INADDR_LOOPBACK, 0);
    ASSERT_GT(port, 0);
    sockaddr_in addressA{};
    sockaddr_in addressB{};
    const int32_t portA = QAVOsapiSocket_bindWithIP(senderA.get(), &addressA, INADDR_LOOPBACK, 0);
    // Each sender has its own bound port, which is how the receiver's side tells the two identical
    // datagrams apart.
    const int32_t portB = QAVOsapiSocket_bindWithIP(senderB.get(), &addressB, INADDR_LOOPBACK, 0);

    char header[] = "RTPS";
    char empty[] = "";
    char body[] = "-submessage-";
    char tail[] = "end";
    // The lengths are explicit, so no terminating zero is sent: 4 + 0 + 12 + 3 = 19 bytes. The
    // empty buffer in the middle must neither end the gathering nor add a byte.
    const QAVOsapiSocketBuffer buffers[] = {{4, header}, {0, empty}, {12, body}, {3, tail}};
    // The invalid entry between the two good ones must be passed over without a log line and
    // without stopping the loop.
    const QAVOsapiSocket sockets[] = {senderA.get(), QAVOsapiSocket_INVALID, senderB.get()};
    const sockaddr_in to = loopbackV4(port);
    // The result is the size of one datagram, 19, and not the sum of 38 over both sockets.
    EXPECT_EQ(QAVOsapiSocket_sendMessageN(sockets, 3, buffers, 4, reinterpret_cast<const sockaddr *>(&to),
                                          sizeof(to)),
              19);

    std::vector<int> senders;
    for (int i = 0; i < 2; ++i) {
        sockaddr_in from{};
        int32_t fromLength = sizeof(from);
        EXPECT_EQ(receiveText(receiver.get(), reinterpret_cast<sockaddr *>(&from), &fromLength),
                  "RTPS-submessage-end");
        senders.push_back(ntohs(from.sin_port));
    }
    // Compared in order: the sockets are used in list order, so the datagram of the first sender
    // is queued first.
    EXPECT_EQ(senders, (std::vector<int>{portA, portB}));
    // A wait of 0 only polls. Nothing being left proves that each socket sent one datagram and not
    // one for each buffer.
    EXPECT_EQ(QAVOsapiSocket_waitForData(receiver.get(), 0), 0);
    EXPECT_TRUE(capture.lines().empty()) << capture.text();

    // No socket to send on: nothing tried.
    EXPECT_EQ(QAVOsapiSocket_sendMessageN(sockets, 0, buffers, 4, reinterpret_cast<const sockaddr *>(&to),
                                          sizeof(to)),
              0);
}

TEST(SocketTest, GatheredSendOfManyBuffers) {
    SocketHolder receiver(QAVOsapiSocket_KIND_UDP_V4);
    SocketHolder sender(QAVOsapiSocket_KIND_UDP_V4);
    sockaddr_in receiverAddress{};
    const int32_t port = QAVOsapiSocket_bindWithIP(receiver.get(), &receiverAddress, INADDR_LOOPBACK, 0);
    ASSERT_GT(port, 0);
    // More buffers than the send keeps on its stack.
    std::string letters(100, ' ');
    std::vector<QAVOsapiSocketBuffer> buffers;
    for (size_t i = 0; i < letters.size(); ++i) {
        // The letters repeat after 26 (index 26 is 'a' again, index 99 is 'v'), so buffers
        // gathered in the wrong order or left out change the received text.
        letters[i] = static_cast<char>('a' + i % 26);
        // Points into the string itself, which got its full size beforehand; growing it after this
        // would leave the pointers dangling.
        buffers.push_back({1, &letters[i]});
    }
    const QAVOsapiSocket sockets[] = {sender.get()};
    const sockaddr_in to = loopbackV4(port);
    EXPECT_EQ(QAVOsapiSocket_sendMessageN(sockets, 1, buffers.data(), static_cast<int32_t>(buffers.size()),
                                          reinterpret_cast<const sockaddr *>(&to), sizeof(to)),
              100);
    EXPECT_EQ(receiveText(receiver.get()), letters);
}

TEST(SocketTest, GatheredSendFailureIsLoggedAndTheLoopGoesOn) {
    LogCapture capture(&QAVLog_g_maskOsapi);
    SocketHolder receiver(QAVOsapiSocket_KIND_UDP_V4);
    SocketHolder sender(QAVOsapiSocket_KIND_UDP_V4);
    sockaddr_in receiverAddress{};
    const int32_t port = QAVOsapiSocket_bindWithIP(receiver.get(), &receiverAddress, INADDR_LOOPBACK, 0);
    char text[] = "after";
    const QAVOsapiSocketBuffer buffers[] = {{5, text}};
    // -5 is a bad descriptor but not the invalid marker, which is skipped in silence. It reaches
    // the system call, fails there with error 9 and is logged, and the next socket is still used.
    const QAVOsapiSocket sockets[] = {-5, sender.get()};
    const sockaddr_in to = loopbackV4(port);
    EXPECT_EQ(QAVOsapiSocket_sendMessageN(sockets, 2, buffers, 1, reinterpret_cast<const sockaddr *>(&to),
                                          sizeof(to)),
              5);
    EXPECT_EQ(receiveText(receiver.get()), "after");
    EXPECT_TRUE(capture.contains("QAVOsapiSocket_sendMessageN:OS WSASendTo() failure, error 0X9\n"))
        << capture.text();
    // The last send decides the result.
    const QAVOsapiSocket failingLast[] = {sender.get(), -5};
    EXPECT_EQ(QAVOsapiSocket_sendMessageN(failingLast, 2, buffers, 1, reinterpret_cast<const sockaddr *>(&to),
                                          sizeof(to)),
              -1);
    // The datagram of the first socket went out although the call returned -1, so a failure result
    // does not mean that nothing was sent.
    EXPECT_EQ(receiveText(receiver.get()), "after");
}

// One row of the mapping table: the expected system level and name of an option for each address
// family. For a rejected option the name is not compared.
struct OptionCase {
    // Written as a plain number in the table, which pins the numeric values themselves and not
    // just the constants.
    int32_t option;
    int v4Level;  // -1: rejected
    int v4Name;
    int v6Level;  // -1: rejected
    int v6Name;
};

TEST(SocketTest, OptionsMapToTheSystemLevelsAndNames) {
    // The options are single bits and are not combined: 3 is rejected although 1 and 2 are both
    // valid, and so is 0. 4096 is accepted for IPv4 only.
    const OptionCase cases[] = {
        {1, SOL_SOCKET, SO_REUSEADDR, SOL_SOCKET, SO_REUSEADDR},
        {2, SOL_SOCKET, SO_SNDBUF, SOL_SOCKET, SO_SNDBUF},
        {4, SOL_SOCKET, SO_RCVBUF, SOL_SOCKET, SO_RCVBUF},
        {8, IPPROTO_IP, IP_DROP_MEMBERSHIP, IPPROTO_IPV6, IPV6_DROP_MEMBERSHIP},
        {16, IPPROTO_IP, IP_ADD_MEMBERSHIP, IPPROTO_IPV6, IPV6_ADD_MEMBERSHIP},
        {32, IPPROTO_IP, IP_MULTICAST_TTL, IPPROTO_IPV6, IPV6_MULTICAST_HOPS},
        {64, IPPROTO_IP, IP_MULTICAST_IF, IPPROTO_IPV6, IPV6_MULTICAST_IF},
        {128, IPPROTO_IP, IP_MULTICAST_LOOP, IPPROTO_IPV6, IPV6_MULTICAST_LOOP},
        {256, -1, 0, -1, 0},  // blocking mode is not a socket option
        {512, IPPROTO_TCP, TCP_NODELAY, IPPROTO_TCP, TCP_NODELAY},
        {1024, SOL_SOCKET, SO_BROADCAST, SOL_SOCKET, SO_BROADCAST},
        {2048, SOL_SOCKET, SO_LINGER, SOL_SOCKET, SO_LINGER},
        {4096, IPPROTO_IP, IP_TOS, -1, 0},
        {8192, -1, 0, -1, 0},
        {0, -1, 0, -1, 0},
        {3, -1, 0, -1, 0},
    };
    for (const OptionCase &c : cases) {
        // Starts at a value that no row expects, so a mapping that reports success without writing
        // its outputs is caught.
        int level = 12345;
        int name = 12345;
        EXPECT_EQ(QAVOsapiSocket_mapOptionV4(c.option, &level, &name), c.v4Level == -1 ? 0 : 1) << c.option;
        if (c.v4Level != -1) {
            EXPECT_EQ(level, c.v4Level) << c.option;
            EXPECT_EQ(name, c.v4Name) << c.option;
        }
        EXPECT_EQ(QAVOsapiSocket_mapOptionV6(c.option, &level, &name), c.v6Level == -1 ? 0 : 1) << c.option;
        if (c.v6Level != -1) {
            EXPECT_EQ(level, c.v6Level) << c.option;
            EXPECT_EQ(name, c.v6Name) << c.option;
        }
    }
}

// Asks the kernel directly instead of going through the module, so a set option is checked against
// the real state of the socket. If the call fails, the test is marked as failed and -1 is
// returned; EXPECT is used because ASSERT needs a void function.
int getIntOption(QAVOsapiSocket socket, int level, int name) {
    int value = -1;
    socklen_t length = sizeof(value);
    EXPECT_EQ(getsockopt(socket, level, name, &value, &length), 0);
    return value;
}

TEST(SocketTest, SetOptionReachesTheSocket) {
    LogCapture capture(&QAVLog_g_maskOsapi);
    SocketHolder v4(QAVOsapiSocket_KIND_UDP_V4);
    SocketHolder v6(QAVOsapiSocket_KIND_UDP_V6);

    const int32_t tos = 0x20;
    EXPECT_EQ(QAVOsapiSocket_setOption(v4.get(), QAVOsapiSocket_OPTION_TYPE_OF_SERVICE, &tos, sizeof(tos)),
              0);
    EXPECT_EQ(getIntOption(v4.get(), IPPROTO_IP, IP_TOS), tos);
    EXPECT_TRUE(capture.lines().empty()) << capture.text();

    // Type of service has no IPv6 mapping, so this is refused before any system call, as is the
    // unknown option 16384 on either family.
    EXPECT_EQ(QAVOsapiSocket_setOptionV6(v6.get(), QAVOsapiSocket_OPTION_TYPE_OF_SERVICE, &tos, sizeof(tos)),
              -1);
    EXPECT_EQ(QAVOsapiSocket_setOption(v4.get(), 16384, &tos, sizeof(tos)), -1);
    EXPECT_EQ(QAVOsapiSocket_setOptionV6(v6.get(), 16384, &tos, sizeof(tos)), -1);
    // The whole log is compared, so each of the three refusals must write exactly one line. The
    // IPv6 variant reports under the name of the IPv4 one.
    EXPECT_EQ(capture.lines(), std::vector<std::string>(3, "QAVOsapiSocket_setOption:!precondition\n"));

    // The receive timeout in milliseconds, on both families; a negative one is refused.
    const int32_t milliseconds = 1500;
    for (QAVOsapiSocket s : {v4.get(), v6.get()}) {
        EXPECT_EQ(QAVOsapiSocket_setOption(s, QAVOsapiSocket_OPTION_RECEIVE_TIMEOUT, &milliseconds,
                                           sizeof(milliseconds)),
                  0);
        // The system keeps this timeout as seconds and microseconds: 1500 ms is split into 1 s and
        // the remaining 500 ms, which is 500000 microseconds.
        struct timeval timeout = {};
        socklen_t length = sizeof(timeout);
        ASSERT_EQ(getsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &timeout, &length), 0);
        EXPECT_EQ(timeout.tv_sec, 1);
        EXPECT_EQ(timeout.tv_usec, 500000);
    }
    const int32_t negative = -1;
    EXPECT_EQ(QAVOsapiSocket_setOption(v4.get(), QAVOsapiSocket_OPTION_RECEIVE_TIMEOUT, &negative,
                                       sizeof(negative)),
              -1);
    capture.clear();

    const int32_t size = 65536;
    EXPECT_EQ(
        QAVOsapiSocket_setOption(v4.get(), QAVOsapiSocket_OPTION_RECEIVE_BUFFER_SIZE, &size, sizeof(size)),
        0);
    // Linux doubles the requested size to cover its own bookkeeping, so 65536 usually reads back
    // as 131072; an exact comparison would fail.
    EXPECT_GE(getIntOption(v4.get(), SOL_SOCKET, SO_RCVBUF), size);
    const int32_t hops = 7;
    EXPECT_EQ(QAVOsapiSocket_setOptionV6(v6.get(), QAVOsapiSocket_OPTION_MULTICAST_TTL, &hops, sizeof(hops)),
              0);
    EXPECT_EQ(getIntOption(v6.get(), IPPROTO_IPV6, IPV6_MULTICAST_HOPS), hops);
    const int32_t on = 1;
    EXPECT_EQ(QAVOsapiSocket_setOptionV6(v6.get(), QAVOsapiSocket_OPTION_REUSE_ADDRESS, &on, sizeof(on)), 0);
    EXPECT_EQ(getIntOption(v6.get(), SOL_SOCKET, SO_REUSEADDR), 1);
    // IPv6 sockets are made IPv6-only.
    EXPECT_EQ(getIntOption(v6.get(), IPPROTO_IPV6, IPV6_V6ONLY), 1);

    // A value the system refuses is the system call's failure.
    EXPECT_EQ(QAVOsapiSocket_setOption(v4.get(), QAVOsapiSocket_OPTION_LINGER, &on, 1), -1);
    // The length of 1 is shorter than a struct linger, which setsockopt answers with EINVAL. The
    // option itself was accepted, so the error has to come through unchanged from the system.
    EXPECT_EQ(QAVOsapiSocket_getLastError(), EINVAL);
}

TEST(SocketTest, BlockingOptionAndMode) {
    LogCapture capture(&QAVLog_g_maskOsapi);
    SocketHolder socket(QAVOsapiSocket_KIND_UDP_V4);
    sockaddr_in address{};
    ASSERT_GT(QAVOsapiSocket_bindWithIP(socket.get(), &address, INADDR_LOOPBACK, 0), 0);

    // 0 turns blocking off. The option has no entry in the system mapping, so setOption has to
    // handle it apart from the options it passes on.
    const int32_t nonBlocking = 0;
    EXPECT_EQ(QAVOsapiSocket_setOption(socket.get(), QAVOsapiSocket_OPTION_BLOCKING, &nonBlocking,
                                       sizeof(nonBlocking)),
              0);
    char buffer[8];
    // Nothing was sent to this socket; had the mode not changed, this receive would block and the
    // test would hang.
    EXPECT_EQ(QAVOsapiSocket_recvFrom(socket.get(), buffer, sizeof(buffer), nullptr, nullptr), -1);
    EXPECT_EQ(QAVOsapiSocket_getLastError(), QAVOsapiSocket_ERROR_WOULD_BLOCK);

    // Only 0 and 1 are used as modes here; 2 is refused, and below so is 7 when it comes through
    // the option.
    EXPECT_EQ(QAVOsapiSocket_setBlocking(socket.get(), 2), -1);
    EXPECT_TRUE(capture.contains("QAVOsapiSocket_setBlocking:!precondition\n"));
    const int32_t badMode = 7;
    EXPECT_EQ(
        QAVOsapiSocket_setOptionV6(socket.get(), QAVOsapiSocket_OPTION_BLOCKING, &badMode, sizeof(badMode)),
        -1);
    EXPECT_EQ(QAVOsapiSocket_setBlocking(socket.get(), 1), 0);
    // Blocking again: a bounded wait sees nothing, and the socket reads what comes.
    EXPECT_EQ(QAVOsapiSocket_waitForData(socket.get(), 1), 0);
}

// By default Linux also hands a socket bound to all addresses the datagrams of groups that other
// sockets on the host joined (IP_MULTICAST_ALL). The silence expected from the other receiver
// therefore depends on more than the two joins, and this test would show a change there.
TEST(SocketTest, MulticastMembershipOnLoopbackDeliversOnlyJoinedGroups) {
    SKIP_OUTSIDE_PRIVATE_NAMESPACE();
    // Two receivers on one port, each in its own group: each sees only its group.
    SocketHolder receiverA(QAVOsapiSocket_KIND_UDP_V4);
    SocketHolder receiverB(QAVOsapiSocket_KIND_UDP_V4);
    SocketHolder sender(QAVOsapiSocket_KIND_UDP_V4);
    const int32_t on = 1;
    for (QAVOsapiSocket socket : {receiverA.get(), receiverB.get()}) {
        // Must be set on both sockets before either is bound; the second bind to the same port
        // would otherwise fail with the address in use.
        ASSERT_EQ(QAVOsapiSocket_setOption(socket, QAVOsapiSocket_OPTION_REUSE_ADDRESS, &on, sizeof(on)), 0);
    }
    sockaddr_in address{};
    const int32_t port = QAVOsapiSocket_bindV4(receiverA.get(), &address, 0);
    ASSERT_GT(port, 0);
    ASSERT_EQ(QAVOsapiSocket_bindV4(receiverB.get(), &address, port), port);

    const uint32_t groupA = 0xeffffe01;  // 239.255.254.1
    const uint32_t groupB = 0xeffffe02;
    ip_mreq joinA{};
    joinA.imr_multiaddr.s_addr = htonl(groupA);
    joinA.imr_interface.s_addr = htonl(INADDR_LOOPBACK);
    // Copied to keep the same interface; only the group differs.
    ip_mreq joinB = joinA;
    joinB.imr_multiaddr.s_addr = htonl(groupB);
    ASSERT_EQ(QAVOsapiSocket_setOption(receiverA.get(), QAVOsapiSocket_OPTION_ADD_MEMBERSHIP, &joinA,
                                       sizeof(joinA)),
              0);
    ASSERT_EQ(QAVOsapiSocket_setOption(receiverB.get(), QAVOsapiSocket_OPTION_ADD_MEMBERSHIP, &joinB,
                                       sizeof(joinB)),
              0);

    // Sets the outgoing interface for multicast, which is separate from the interface the
    // receivers joined on; both have to be the loopback for the datagrams to meet the members.
    const in_addr loopback{htonl(INADDR_LOOPBACK)};
    ASSERT_EQ(QAVOsapiSocket_setOption(sender.get(), QAVOsapiSocket_OPTION_MULTICAST_INTERFACE, &loopback,
                                       sizeof(loopback)),
              0);
    // A TTL of 0 keeps multicast datagrams on this host while local members still receive them.
    const int32_t ttl = 0;
    ASSERT_EQ(QAVOsapiSocket_setOption(sender.get(), QAVOsapiSocket_OPTION_MULTICAST_TTL, &ttl, sizeof(ttl)),
              0);

    const sockaddr_in toA = loopbackV4(port, groupA);
    ASSERT_EQ(
        QAVOsapiSocket_sendTo(sender.get(), "to A", 4, reinterpret_cast<const sockaddr *>(&toA), sizeof(toA)),
        4);
    EXPECT_EQ(receiveText(receiverA.get()), "to A");
    // Delivery to every member happens within the send on loopback: B would have it by now.
    EXPECT_EQ(QAVOsapiSocket_waitForData(receiverB.get(), 0), 0);

    const sockaddr_in toB = loopbackV4(port, groupB);
    ASSERT_EQ(
        QAVOsapiSocket_sendTo(sender.get(), "to B", 4, reinterpret_cast<const sockaddr *>(&toB), sizeof(toB)),
        4);
    EXPECT_EQ(receiveText(receiverB.get()), "to B");
    // A is still a member of its own group here, so its silence shows filtering by group and not a
    // lost membership.
    EXPECT_EQ(QAVOsapiSocket_waitForData(receiverA.get(), 0), 0);

    // After leaving, A gets nothing more of its group.
    ASSERT_EQ(QAVOsapiSocket_setOption(receiverA.get(), QAVOsapiSocket_OPTION_DROP_MEMBERSHIP, &joinA,
                                       sizeof(joinA)),
              0);
    ASSERT_EQ(
        QAVOsapiSocket_sendTo(sender.get(), "gone", 4, reinterpret_cast<const sockaddr *>(&toA), sizeof(toA)),
        4);
    EXPECT_EQ(QAVOsapiSocket_waitForData(receiverA.get(), 0), 0);
}

// Whether /proc/net/igmp6 lists the group (32 hexadecimal digits) on the device.
bool ipv6MembershipListed(const std::string &device, const std::string &group) {
    // Opened anew on each call because the kernel produces the content when it is read. If the
    // file cannot be opened, the loop ends at once and the group counts as not listed.
    std::ifstream table("/proc/net/igmp6");
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string index;
        std::string name;
        std::string address;
        // Reading by fields skips the padding between the columns; the columns after the address
        // are not needed.
        fields >> index >> name >> address;
        // A plain text comparison, so the group must be written as the kernel prints it:
        // lower-case digits, no colons and all zeros kept.
        if (name == device && address == group) {
            return true;
        }
    }
    return false;
}

TEST(SocketTest, MulticastAddJoinsAnIpv6GroupAndRefusesOtherFamilies) {
    SKIP_OUTSIDE_PRIVATE_NAMESPACE();
    LogCapture capture(&QAVLog_g_maskOsapi);
    SocketHolder receiver(QAVOsapiSocket_KIND_UDP_V6);
    sockaddr_in6 bound{};
    const int32_t port = QAVOsapiSocket_bind(receiver.get(), &bound, 0);
    ASSERT_GT(port, 0);
    const uint32_t loopbackIndex = if_nametoindex("lo");
    // if_nametoindex returns 0 on failure, and a join with index 0 lets the kernel choose the
    // interface, so the later lookup under "lo" could then fail for a misleading reason.
    ASSERT_NE(loopbackIndex, 0u);

    sockaddr_in6 group{};
    group.sin6_family = AF_INET6;
    // Written out in full this is ff15, five groups of 0000, then 007a and 0001, which gives the
    // 32 digits looked up in the membership table below.
    ASSERT_EQ(inet_pton(AF_INET6, "ff15::7a:1", &group.sin6_addr), 1);
    group.sin6_port = htons(static_cast<uint16_t>(port));
    ASSERT_EQ(QAVOsapiSocket_multicastAdd(receiver.get(), reinterpret_cast<const sockaddr *>(&group),
                                          loopbackIndex),
              0)
        << QAVOsapiSocket_getErrorText(QAVOsapiSocket_getLastError());

    // IPv6 multicast is not looped back on the loopback device, so the join is checked
    // in the kernel's membership table instead of by a datagram.
    EXPECT_TRUE(ipv6MembershipListed("lo", "ff1500000000000000000000007a0001"));
    EXPECT_TRUE(capture.lines().empty()) << capture.text();

    // A valid IPv4 multicast group, so the family is the only thing wrong with it.
    const sockaddr_in v4 = loopbackV4(port, 0xeffffe01);
    EXPECT_EQ(
        QAVOsapiSocket_multicastAdd(receiver.get(), reinterpret_cast<const sockaddr *>(&v4), loopbackIndex),
        -1);
    EXPECT_TRUE(capture.contains("QAVOsapiSocket_multicastAdd:!bad address family\n")) << capture.text();
}

TEST(SocketTest, HostNamesResolve) {
    in_addr address{};
    ASSERT_EQ(QAVOsapiSocket_getHostByName(&address, "localhost"), 0);
    EXPECT_EQ(ntohl(address.s_addr), INADDR_LOOPBACK);
    // A numeric address goes through the same function as a name. The last byte differs from the
    // result before, so an output left unchanged would be noticed.
    ASSERT_EQ(QAVOsapiSocket_getHostByName(&address, "127.0.0.9"), 0);
    EXPECT_EQ(ntohl(address.s_addr), 0x7f000009u);

    in6_addr address6{};
    ASSERT_EQ(QAVOsapiSocket_getHostByNameV6(&address6, "::1"), 0);
    EXPECT_TRUE(IN6_IS_ADDR_LOOPBACK(&address6));

    char name[64];
    ASSERT_EQ(QAVOsapiSocket_getHostName(name, sizeof(name)), 0);
    EXPECT_GT(strlen(name), 0u);
    // The same function has to give text for resolver codes (EAI_) and for errno values, which are
    // two separate number ranges.
    EXPECT_STRNE(QAVOsapiSocket_getErrorText(EAI_NONAME), "");
    EXPECT_STRNE(QAVOsapiSocket_getErrorText(EADDRINUSE), "");
}

TEST(SocketTest, InterfaceListHasTheLoopbackWithItsFlags) {
    SKIP_OUTSIDE_PRIVATE_NAMESPACE();
    LogCapture capture(&QAVLog_g_maskOsapi);
    // Neither start value can pass the checks below, so outputs that were not written are noticed
    // before the list is used.
    int32_t count = -1;
    QAVOsapiInterface *list = nullptr;
    ASSERT_EQ(QAVOsapiSocket_getInterfaces(AF_INET, &count, &list), 1);
    ASSERT_EQ(count, 1);
    EXPECT_STREQ(list[0].name, "lo");
    EXPECT_EQ(list[0].interfaceIndex, static_cast<int32_t>(if_nametoindex("lo")));
    // Compared for equality, so no other bit may be set. Multicast, which the IPv4 list reports
    // for this interface, does not appear in these flags.
    EXPECT_EQ(list[0].flags,
              QAVOsapiInterface_FLAG_UP | QAVOsapiInterface_FLAG_RUNNING | QAVOsapiInterface_FLAG_LOOPBACK);
    ASSERT_NE(list[0].address, nullptr);
    ASSERT_EQ(list[0].address->sa_family, AF_INET);
    EXPECT_EQ(ntohl(reinterpret_cast<const sockaddr_in *>(list[0].address)->sin_addr.s_addr),
              INADDR_LOOPBACK);
    // The terminator carries the adapter buffer.
    EXPECT_NE(list[1].name, nullptr);
    // The entry at index count is not included in the count; index -1 and a null address mark the
    // end for code that walks the list without it.
    EXPECT_EQ(list[1].interfaceIndex, -1);
    EXPECT_EQ(list[1].address, nullptr);
    EXPECT_EQ(list[1].flags, 0u);
    EXPECT_TRUE(capture.contains("QAVOsapiSocket_getInterfaces:interface lo: addr=127.0.0.1, flag 0X25\n"))
        << capture.text();
    // Has to happen before the next query overwrites the pointer, or the first list would be lost.
    // Names and addresses from the list must not be used after this.
    QAVOsapiSocket_freeInterfaces(count, list);

    ASSERT_EQ(QAVOsapiSocket_getInterfaces(AF_INET6, &count, &list), 1);
    ASSERT_EQ(count, 1);
    // An interface can be listed without an address, so the pointer has to be checked before its
    // family is read.
    if (list[0].address == nullptr) {
        // A kernel without IPv6 on the loopback still lists it.
        EXPECT_TRUE(capture.contains("QAVOsapiSocket_getInterfaces:MISSING ADDRESS\n"));
    } else {
        ASSERT_EQ(list[0].address->sa_family, AF_INET6);
        EXPECT_TRUE(
            IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6 *>(list[0].address)->sin6_addr));
    }
    QAVOsapiSocket_freeInterfaces(count, list);

    capture.clear();
    // A family other than the two IP ones is refused with 0, where a successful query returns 1.
    EXPECT_EQ(QAVOsapiSocket_getInterfaces(AF_UNIX, &count, &list), 0);
    EXPECT_TRUE(capture.contains("QAVOsapiSocket_getInterfaces:!precondition\n"));
}

TEST(SocketTest, Ipv4InterfaceListHasOneEntryPerAddress) {
    SKIP_OUTSIDE_PRIVATE_NAMESPACE();
    // With no array and no room the call still returns the number of entries, so a caller can ask
    // for the size first.
    EXPECT_EQ(QAVOsapiSocket_getInterfaceListV4(nullptr, 0), 1);
    QAVOsapiInterfaceInfoV4 entries[4];
    // Fills the array with a recognisable pattern, which tells written fields from untouched ones:
    // a zero found later must have been stored by the call.
    memset(entries, 0xab, sizeof(entries));
    ASSERT_EQ(QAVOsapiSocket_getInterfaceListV4(entries, 4), 1);
    // Addresses in this list are in host byte order, unlike those in a sockaddr, so they are
    // compared without ntohl.
    EXPECT_EQ(entries[0].address, INADDR_LOOPBACK);
    EXPECT_EQ(entries[0].netmask, 0xff000000u);
    // The loopback has no broadcast address, which is reported as 0 and not left unset.
    EXPECT_EQ(entries[0].broadcastAddress, 0u);
    // scripts/netns turns multicast on for the loopback.
    EXPECT_EQ(entries[0].flags, QAVOsapiInterfaceInfoV4_FLAG_UP | QAVOsapiInterfaceInfoV4_FLAG_LOOPBACK |
                                    QAVOsapiInterfaceInfoV4_FLAG_MULTICAST);
    EXPECT_STREQ(entries[0].name, "lo");
    EXPECT_EQ(entries[0].interfaceIndex, static_cast<int32_t>(if_nametoindex("lo")));
    // Entries past the count are not written.
    EXPECT_EQ(entries[1].address, 0xababababu);
}

}  // namespace
