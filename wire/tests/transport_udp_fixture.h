#pragma once
// Test support for the UDP transports: a transport owner that frees the resources made
// through it, bounded receives on a helper thread, and a plain loopback socket (127.0.0.1 or
// ::1) to watch and to inject traffic. Only for tests that run inside scripts/netns.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/osapi/socket.h"
#include "platform/tests/log_capture.h"
#include "wire/netio/transport_plugin.h"

// Owns a transport (deleted with delete_cEA) and the resources made through it.
class UdpTestTransport {
public:
    explicit UdpTestTransport(VORN_Transport_Plugin *plugin) : plugin_(plugin) {}
    ~UdpTestTransport();
    UdpTestTransport(const UdpTestTransport &) = delete;
    UdpTestTransport &operator=(const UdpTestTransport &) = delete;

    VORN_Transport_Plugin *plugin() const { return plugin_; }

    // NULL when creation failed; *port in/out.
    VORN_Transport_RecvResource createRecvResource(uint32_t *port, const QAVNetioAddress *group = nullptr);
    VORN_Transport_SendResource createSendResource(const QAVNetioAddress &destination, uint32_t port,
                                                   int32_t priority = 0);

    bool send(VORN_Transport_SendResource resource, const QAVNetioAddress &destination, uint32_t port,
              const std::vector<std::string> &parts);

    struct Received {
        int32_t result = -2;  // -2: nothing came within the bound
        std::string octets;
        int32_t loanHandle = 0;
        bool inCallerBuffer = false;
    };
    // One receive_rEA on a helper thread, bounded; on timeout the transport's own unblock
    // releases it.
    Received receive(VORN_Transport_RecvResource resource);
    // A receive_rEA that blocks (seen by its "blocking on" trace, *sawBlocking), then
    // unblock_receive_rrEA from this thread: what the receive returned.
    Received receiveUnblocked(VORN_Transport_RecvResource resource, bool *sawBlocking);
    // One receive_rEA on the calling thread, unbounded.
    Received receiveOnce(VORN_Transport_RecvResource resource);

private:
    VORN_Transport_Plugin *plugin_;
    std::vector<VORN_Transport_RecvResource> recvResources_;
    std::vector<VORN_Transport_SendResource> sendResources_;
};

// The same with typed access to the transport's record and resources.
template <typename Record, typename RecvResource, typename SendResource>
class UdpTestTypedTransport : public UdpTestTransport {
public:
    explicit UdpTestTypedTransport(VORN_Transport_Plugin *plugin) : UdpTestTransport(plugin) {}

    Record *me() const { return (Record *)plugin(); }
    RecvResource *createRecv(uint32_t *port, const QAVNetioAddress *group = nullptr) {
        return (RecvResource *)createRecvResource(port, group);
    }
    SendResource *createSend(const QAVNetioAddress &destination, uint32_t port, int32_t priority = 0) {
        return (SendResource *)createSendResource(destination, port, priority);
    }
};

// A group's unblock (which comes when its last entry port has gone) stops the socket's reading for
// good: every receive then returns unblocked at once, even after the group was sent to, and the
// resource is shared no more; a new entry port of the group gets a socket of its own on the same
// port, which receives.
void UdpTest_expectGroupUnblockStopsItsSocket(UdpTestTransport &transport, const QAVNetioAddress &group);

// A plain datagram socket bound to the loopback address of its family, any port.
class UdpTestSocket {
public:
    explicit UdpTestSocket(bool ipv6 = false);
    ~UdpTestSocket();
    UdpTestSocket(const UdpTestSocket &) = delete;
    UdpTestSocket &operator=(const UdpTestSocket &) = delete;

    uint32_t port() const { return (uint32_t)port_; }

    // To the loopback address of the socket's family.
    void sendTo(const std::string &octets, uint32_t port) const;
    // The next datagram within the bound, with the sender's port; false when none came.
    bool receive(std::string *octets, uint32_t *fromPort = nullptr) const;

private:
    bool ipv6_;
    QAVOsapiSocket socket_;
    int32_t port_;
};

std::string UdpTest_pingOctets();
// What keeps octets from being one well-formed RTPS message, "" when nothing does: our own
// parser (a 20-octet header, at least one submessage, the last ending at the message's end)
// and tshark's dissector (no malformed packet, no expert warning or error).
std::string UdpTest_rtpsMessageFaults(const std::string &octets);
// The 12-octet unblock message of a transport record.
std::string UdpTest_unblockOctets(const uint8_t *message);
uint32_t UdpTest_littleEndianWord(const uint8_t *octets);
int UdpTest_countLinesContaining(const LogCapture &capture, const std::string &part);
