#pragma once
// Test support for exchanges with an independent RTPS implementation (Eclipse Cyclone DDS's
// ddsperf, a Debian package): the peer run as a child process, and a sniffer that records the
// RTPS datagrams crossing the loopback interface. Both are only for tests that run inside the
// private network namespace of scripts/netns, where loopback is the only interface; nothing
// here sends a packet.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// One UDP datagram carrying an RTPS message.
struct RtpsTestDatagram {
    uint32_t destinationAddress;  // IPv4, host order
    uint16_t destinationPort;
    std::vector<char> octets;  // the UDP payload
};

// True inside scripts/netns (which exports VORN_IN_PRIVATE_NETNS=1).
bool RtpsTest_isInPrivateNetworkNamespace();

// Writes each datagram to directory/NNNN_<dotted destination>_<port>. false on the first
// file that cannot be written.
bool RtpsTest_saveDatagrams(const std::vector<RtpsTestDatagram> &datagrams, const std::string &directory);

// A child process with its output sent to /dev/null; stopped (SIGTERM, then SIGKILL after
// two seconds) and reaped at the latest by the destructor. It gets this process's environment
// with the "NAME=value" entries of extraEnvironment in place of (or beside) those names.
class RtpsTestPeerProcess {
public:
    explicit RtpsTestPeerProcess(const std::vector<std::string> &arguments,
                                 const std::vector<std::string> &extraEnvironment = {});
    ~RtpsTestPeerProcess();
    RtpsTestPeerProcess(const RtpsTestPeerProcess &) = delete;
    RtpsTestPeerProcess &operator=(const RtpsTestPeerProcess &) = delete;

    bool started() const { return pid_ > 0; }
    // True once the process has ended, waiting at most the given milliseconds.
    bool waitForExit(int milliseconds);
    void stop();

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
};

// Records the RTPS payload of every IPv4 UDP datagram delivered on the loopback interface
// (a packet socket: it needs CAP_NET_RAW, which the namespace of scripts/netns grants).
class RtpsTestLoopbackSniffer {
public:
    RtpsTestLoopbackSniffer();
    ~RtpsTestLoopbackSniffer();
    RtpsTestLoopbackSniffer(const RtpsTestLoopbackSniffer &) = delete;
    RtpsTestLoopbackSniffer &operator=(const RtpsTestLoopbackSniffer &) = delete;

    // False when the packet socket could not be opened; nothing is recorded then.
    bool ok() const { return socket_ >= 0; }
    void start();
    void stop();
    std::vector<RtpsTestDatagram> datagrams() const;

private:
    void run();

    int socket_ = -1;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<RtpsTestDatagram> datagrams_;
};
