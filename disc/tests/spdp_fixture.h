#pragma once
// One participant with simple participant discovery for the tests: a real UDPv4 transport on
// 127.0.0.1:port, an active participant (receive and event threads) with its publish-subscribe
// service, the plug-in manager and the plug-in. The participant listens for, and announces as
// its metatraffic locator, 127.0.0.1:port.
//
// Areas: both built-in groups take the service's area (40), which the detector's listener holds
// when it runs; the manager's area (41) is entered from that listener and calls into the
// participant (45 and up) and into the service again. A test thread that raises a participant
// event or adds peers holds the service's area first, as the listener's thread does, so that
// the discovery tables are always entered after the service and never the other way round.
//
// Opens sockets: use it only inside scripts/netns.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <vector>

#include "disc/manager/plugin_manager.h"
#include "disc/spdp/simple_participant_plugin.h"
#include "pres/tests/ps_end_to_end_fixture.h"
#include "pres/tests/ps_service_fixture.h"

struct VORN_Transport_Plugin;

namespace spdptest {

constexpr int32_t SPDP_MANAGER_AREA_LEVEL = 41;

// The participant's locator for a port: 127.0.0.1:port.
QAVNetioLocator Spdp_locator(uint32_t port);

// The plug-in property of a test: short initial periods (10 to 20 ms), an assert period of
// one hour (so that only the initial announcements go out unless a test asks), no KDX.
DISCSimpleParticipantDiscoveryPluginProperty Spdp_property(const MIGGuidPrefix &prefix,
                                                           bool acceptUnknownPeers);

// Waits for done to hold, polling, within the bound; whether it held.
bool Spdp_waitFor(const std::function<bool()> &done,
                  std::chrono::milliseconds bound = std::chrono::milliseconds(10000));

class SpdpSide {
public:
    SpdpSide(uint32_t instanceId, uint32_t port);
    ~SpdpSide();
    SpdpSide(const SpdpSide &) = delete;
    SpdpSide &operator=(const SpdpSide &) = delete;

    // The service, the manager and the plug-in with the peers as configured destinations; false
    // (with a failure recorded) when a step fails.
    bool start(const DISCSimpleParticipantDiscoveryPluginProperty &property,
               const std::vector<QAVNetioLocator> &peers, int32_t kdxClient = 0);
    // The participant's enabled event, as the participant hands it to the manager.
    void enable();
    // The participant's before-deleted event through the manager (the plug-in disposes its
    // instance and destroys its entities). Run by the destructor when the test has not.
    void beforeDeleted();
    // Configured peers, as the participant's add-peer operation gives them.
    bool assertDestinations(const std::vector<QAVNetioLocator> &peers);

    // The remote participant's property as the presentation layer holds it; false when it has none.
    bool remoteParticipant(const MIGGuidPrefix &prefix, PRESRemoteParticipantProperty *out = nullptr);
    // The sequence number of the writer's last write (the announcer's by default); -1 when it
    // cannot be read.
    int64_t announcerLastSn() { return lastWrittenSn(plugin != nullptr ? plugin->announcer : nullptr); }
    int64_t lastWrittenSn(PRESPsWriter *writer);

    REDAWorker *worker();
    REDAExclusiveArea *serviceArea() { return f_.serviceArea; }
    PRESParticipant *participant() { return f_.participant; }
    PRESPsService *service() { return f_.service; }
    const MIGGuid &guid() const { return guid_; }
    QAVNetioLocator locator() const { return Spdp_locator(port_); }

    DISCPluginManager *manager = nullptr;
    DISCSimpleParticipantDiscoveryPlugin *plugin = nullptr;

private:
    struct Udpv4 {
        Udpv4();
        ~Udpv4();
        VORN_Transport_Plugin *plugin = nullptr;
    } udpv4_;
    uint32_t port_;
    MIGGuid guid_;
    PRESParticipantProperty property_;
    prestest::PsServiceFixture f_;
    REDAExclusiveArea *managerArea_ = nullptr;
    bool deleted_ = false;
};

// Holds the side's service area for a scope, as a thread that raises participant events does.
class SpdpServiceArea {
public:
    explicit SpdpServiceArea(SpdpSide &side);
    ~SpdpServiceArea();
    SpdpServiceArea(const SpdpServiceArea &) = delete;
    SpdpServiceArea &operator=(const SpdpServiceArea &) = delete;

private:
    REDAExclusiveArea *area_;
    REDAWorker *worker_;
};

}  // namespace spdptest
