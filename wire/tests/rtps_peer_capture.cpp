// Test-only code: it calls the system directly (spawn, signals, a packet socket), which the
// middleware itself leaves to platform/port/.

#include "wire/tests/rtps_peer_capture.h"

#include "wire/tests/netns_veth.h"

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

bool RtpsTest_isInPrivateNetworkNamespace() {
    const char *flag = getenv("VORN_IN_PRIVATE_NETNS");
    return flag != nullptr && strcmp(flag, "1") == 0;
}

// Files are numbered from 0001 in vector order, so sorting by name restores the capture order. The
// directory must already exist; files written before a failure stay there.
bool RtpsTest_saveDatagrams(const std::vector<RtpsTestDatagram> &datagrams, const std::string &directory) {
    int index = 0;
    for (const RtpsTestDatagram &datagram : datagrams) {
        char name[64];
        const uint32_t a = datagram.destinationAddress;
        snprintf(name, sizeof(name), "/%04d_%u.%u.%u.%u_%u", ++index, a >> 24, (a >> 16) & 0xff,
                 (a >> 8) & 0xff, a & 0xff, datagram.destinationPort);
        FILE *file = fopen((directory + name).c_str(), "wb");
        if (file == nullptr) {
            return false;
        }
        const bool written =
            fwrite(datagram.octets.data(), 1, datagram.octets.size(), file) == datagram.octets.size();
        // fclose is evaluated first so that the file is closed even after a short write; its
        // result also matters, since buffered data may fail only when flushed.
        if (fclose(file) != 0 || !written) {
            return false;
        }
    }
    return true;
}

// ---- peer process ----

RtpsTestPeerProcess::RtpsTestPeerProcess(const std::vector<std::string> &arguments,
                                         const std::vector<std::string> &extraEnvironment)
    : pid_((pid_t)NetnsTest_spawn(arguments, extraEnvironment)) {}

RtpsTestPeerProcess::~RtpsTestPeerProcess() {
    stop();
}

// Gives true at once for a process that never started or was already reaped. The status is checked
// before the deadline, so 0 milliseconds still makes one check.
bool RtpsTestPeerProcess::waitForExit(int milliseconds) {
    if (pid_ <= 0 || reaped_) {
        return true;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        int status = 0;
        const pid_t result = waitpid(pid_, &status, WNOHANG);
        // With WNOHANG, 0 means still running. An error also counts as ended, since there is
        // nothing left to wait for.
        if (result == pid_ || result < 0) {
            // Once reaped, the process id may be reused by the system; this flag keeps stop() from
            // signalling a stranger.
            reaped_ = true;
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        // A child's end has no descriptor to wait on; poll its status every 20 ms.
        usleep(20 * 1000);
    }
}

void RtpsTestPeerProcess::stop() {
    if (pid_ <= 0 || reaped_) {
        return;
    }
    kill(pid_, SIGTERM);
    if (!waitForExit(2000)) {
        kill(pid_, SIGKILL);
        // SIGKILL cannot be caught, and this second wait collects the exit status so that no
        // zombie remains.
        waitForExit(2000);
    }
}

// ---- sniffer ----

namespace {

// The RTPS payload of an IPv4 UDP packet, every length checked against what was received.
bool RtpsTest_decodeUdp(const uint8_t *packet, size_t length, RtpsTestDatagram *datagram) {
    // The length test comes first because the others read octets 0 and 9.
    if (length < 20 || (packet[0] >> 4) != 4 || packet[9] != IPPROTO_UDP) {
        return false;
    }
    // The low four bits count 32-bit words: a first octet of 0x45 means 5 * 4 = 20 octets, and
    // larger values include options.
    const size_t headerLength = (size_t)(packet[0] & 0x0f) * 4;
    const size_t totalLength = ((size_t)packet[2] << 8) | packet[3];
    // Octets received beyond totalLength are ignored. The last test ensures that the 8-octet UDP
    // header is present before it is read.
    if (headerLength < 20 || totalLength > length || headerLength + 8 > totalLength) {
        return false;
    }
    const uint8_t *udp = packet + headerLength;
    // The UDP length includes its own header: a total of 60 with a 20-octet IP header and a UDP
    // length of 40 leaves 32 octets of payload.
    const size_t udpLength = ((size_t)udp[4] << 8) | udp[5];
    if (udpLength < 8 || headerLength + udpLength > totalLength) {
        return false;
    }
    const uint8_t *payload = udp + 8;
    const size_t payloadLength = udpLength - 8;
    if (payloadLength < 4 || memcmp(payload, "RTPS", 4) != 0) {
        return false;
    }
    // The output is written only after every check has passed, so a rejected packet leaves it
    // untouched.
    datagram->destinationAddress = ((uint32_t)packet[16] << 24) | ((uint32_t)packet[17] << 16) |
                                   ((uint32_t)packet[18] << 8) | packet[19];
    datagram->destinationPort = (uint16_t)((udp[2] << 8) | udp[3]);
    datagram->octets.assign(payload, payload + payloadLength);
    return true;
}

}  // namespace

RtpsTestLoopbackSniffer::RtpsTestLoopbackSniffer() {
    const unsigned int loopback = if_nametoindex("lo");
    if (loopback == 0) {
        return;
    }
    // Cooked packets: the IPv4 header comes first.
    const int s = socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_IP));
    if (s < 0) {
        return;
    }
    sockaddr_ll address = {};
    address.sll_family = AF_PACKET;
    address.sll_protocol = htons(ETH_P_IP);
    // Binding to the index limits the socket to loopback traffic.
    address.sll_ifindex = (int)loopback;
    if (bind(s, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) {
        close(s);
        return;
    }
    // Stored only after the bind succeeds; on each earlier return socket_ stays -1 and ok() is
    // false.
    socket_ = s;
}

RtpsTestLoopbackSniffer::~RtpsTestLoopbackSniffer() {
    // The thread polls socket_, so it must be joined before the descriptor is closed.
    stop();
    if (socket_ >= 0) {
        close(socket_);
    }
}

void RtpsTestLoopbackSniffer::start() {
    // Assigning to a thread that is still joinable would terminate the program, so a second
    // start() does nothing.
    if (ok() && !thread_.joinable()) {
        thread_ = std::thread([this] { run(); });
    }
}

void RtpsTestLoopbackSniffer::stop() {
    // The flag is set before the join, which then takes about one poll interval at most. Repeated
    // calls do no harm, and no datagram is added after the return.
    stopping_.store(true);
    if (thread_.joinable()) {
        thread_.join();
    }
}

std::vector<RtpsTestDatagram> RtpsTestLoopbackSniffer::datagrams() const {
    // Copies under the lock, so it can be called while the thread is still recording.
    std::lock_guard<std::mutex> lock(mutex_);
    return datagrams_;
}

void RtpsTestLoopbackSniffer::run() {
    // Larger than the 65535 octets an IPv4 packet can have, so nothing is cut off.
    std::vector<uint8_t> packet(70000);
    while (!stopping_.load()) {
        pollfd readable = {socket_, POLLIN, 0};
        // Wakes every 50 ms to see whether it is asked to stop.
        if (poll(&readable, 1, 50) <= 0) {
            continue;
        }
        sockaddr_ll from = {};
        socklen_t fromLength = sizeof(from);
        // Does not block if the packet reported by poll is gone, which keeps the stop flag checked
        // regularly.
        const ssize_t received = recvfrom(socket_, packet.data(), packet.size(), MSG_DONTWAIT,
                                          reinterpret_cast<sockaddr *>(&from), &fromLength);
        // Each packet crosses lo twice: keep the delivery, not the transmission.
        if (received <= 0 || from.sll_pkttype == PACKET_OUTGOING) {
            continue;
        }
        RtpsTestDatagram datagram;
        if (RtpsTest_decodeUdp(packet.data(), (size_t)received, &datagram)) {
            // Decoding happens outside the lock, which covers only the append.
            std::lock_guard<std::mutex> lock(mutex_);
            datagrams_.push_back(std::move(datagram));
        }
    }
}
