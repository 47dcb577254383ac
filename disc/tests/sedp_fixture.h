#pragma once
// Simple endpoint discovery on real participants: each side is a participant of the
// presentation layer's end-to-end fixture (active facade, UDPv4 on 127.0.0.1) with an endpoint
// discovery plug-in on its service. Participant discovery is played by the test: each side is
// told of the other in the presentation layer, and the other's plug-in is handed the remote
// participant with the built-in endpoint set the test chooses.
//
// A side can stand in for the plug-in manager's endpoint events: it then installs a local
// endpoint listener in its service that forwards the enabled, changed and deleted events of the
// service's own writers and readers to the plug-in's listener slots.
//
// Opens sockets: use it only inside scripts/netns.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "disc/sedp/simple_endpoint_discovery.h"
#include "pres/service/ps_enable.h"
#include "pres/tests/ps_end_to_end_fixture.h"

struct DISCPluginManager;
struct PRESPsReaderGroup;

namespace disctest {

// What a detector received, one entry per taken sample.
struct SedpReceived {
    MIGGuid key;
    int32_t instanceState;
    bool validData;
    std::string topicName;
    std::string typeName;
    int32_t reliabilityKind;
    int32_t durabilityKind;
    int32_t ownershipStrength;  // publications only
};

// Takes the place of a detector's data-available slot and keeps what the detector received.
// The detectors' receive threads call the slot inside the plug-in's reader group area: the spy
// swaps it in and out only there (on worker, the plug-in side's own), so no call reads the slot
// while it changes and none is still in the spy once it is gone.
class SedpDetectorSpy {
public:
    // Installs itself in the plug-in's publication (subscription) detector listener.
    SedpDetectorSpy(DISCSimpleEndpointDiscoveryPlugin *plugin, bool subscription, REDAWorker *worker);
    ~SedpDetectorSpy();
    SedpDetectorSpy(const SedpDetectorSpy &) = delete;
    SedpDetectorSpy &operator=(const SedpDetectorSpy &) = delete;

    // Whether done held over what was received within the bound.
    bool waitFor(const std::function<bool(const std::vector<SedpReceived> &)> &done);
    std::vector<SedpReceived> received();

private:
    static void onDataAvailable(PRESPsReaderListener *listener, PRESPsReader *reader, REDAWorker *worker);
    void setSlot(PRESPsReaderListenerDataAvailableFunction slot);
    PRESPsReaderGroup *group_;
    REDAWorker *worker_;
    PRESPsReaderListener *listener_;
    PRESPsReaderListenerDataAvailableFunction saved_;
    bool subscription_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<SedpReceived> received_;
};

class SedpSide {
public:
    // manager NULL: the plug-in is not registered.
    SedpSide(uint32_t instanceId, uint32_t port);
    ~SedpSide();
    SedpSide(const SedpSide &) = delete;
    SedpSide &operator=(const SedpSide &) = delete;

    // The participant's set-up, then the plug-in from property (the defaults for this participant,
    // adjusted by adjustDefaults, when NULL) and its enabling; false (a failure recorded) when a
    // step fails.
    bool start(const DISCSimpleEndpointDiscoveryPluginProperty *property = nullptr,
               DISCPluginManager *manager = nullptr, bool enable = true);
    // Forwards the service's local endpoint events to the plug-in from now on.
    bool forwardEndpointEvents();

    // Tells other of this participant in the presentation layer and hands other's plug-in this
    // participant with builtinEndpoints as its built-in endpoint set; the plug-in's answer.
    int32_t discoverBy(SedpSide &other, uint32_t builtinEndpoints = DISC_SEDP_BUILTIN_ENDPOINT_MASK,
                       const DISCParticipantAssertFlags *flags = nullptr);

    // Called on the plug-in's default property before start creates the plug-in from it.
    std::function<void(DISCSimpleEndpointDiscoveryPluginProperty *)> adjustDefaults;

    prestest::PsEndToEndParticipant pres;
    PRESParticipant *participant();
    MIGGuid guid();
    REDAWorker *worker() { return pres.worker(); }
    DISCSimpleEndpointDiscoveryPlugin *plugin = nullptr;

private:
    struct Forwarder {
        PRESLocalEndpointConfigListener listener;  // first: the service hands it back
        SedpSide *side;
    } forwarder_ = {};
    bool forwarding_ = false;
};

// The participant sample participant discovery would hand over for side.
struct SedpParticipantSample {
    DISCParticipantParameter parameter = {};
    DISCBuiltinTopicParticipantData sample = {};
    SedpParticipantSample(SedpSide &side, uint32_t builtinEndpoints);
};

}  // namespace disctest
