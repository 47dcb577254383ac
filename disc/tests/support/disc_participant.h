#pragma once
// A participant of this system with its discovery, for the end-to-end discovery tests and the
// discovery benchmark: a presentation-layer participant with its publish-subscribe service, an
// active facade (receive and event threads) and a real UDPv4 transport, the discovery plug-in
// manager, simple participant discovery and simple endpoint discovery, made, enabled and deleted
// in the order the participant's discovery set-up keeps. The participant uses the RTPS port
// mapping of its domain and participant index on 127.0.0.1 and the default multicast group, so
// that another vendor's participant finds it as it finds any other.
//
// The application side has a type (by default ShapeType, the presentation tests' shapes plug-in)
// on its topics (by default "Square"), a publisher and a subscriber in the default partition; its writers and
// readers are made, written and taken through the presentation layer's own operations. No remote participant
// or endpoint is ever asserted by the test: discovery does that.
//
// Opens sockets and joins multicast groups: use it only inside scripts/netns.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "pres/participant/inter_participant_channel.h"
#include "pres/reader/dds_sample_info.h"
#include "pres/service/ps_endpoint_property.h"
#include "pres/service/ps_local_endpoint.h"
#include "pres/tests/ps_end_to_end_fixture.h"
#include "pres/tests/ps_service_fixture.h"
#include "pres/tests/ps_shape_type.h"
#include "wire/cdr/key_hash.h"

struct DISCPluginManager;
struct DISCSimpleParticipantDiscoveryPlugin;
struct DISCSimpleEndpointDiscoveryPlugin;
struct VORN_Transport_Plugin;
class DroppingTransport;

namespace disctest {

// The longest any discovery wait may take: the initial announcements come within a second.
constexpr auto DISC_TEST_BOUND = std::chrono::seconds(20);
constexpr const char *DISC_TEST_TOPIC = "Square";

// Polls the condition every 10 ms until it holds or the bound passes; whether it held.
template <typename Condition>
bool Disc_eventually(Condition condition, std::chrono::steady_clock::duration bound = DISC_TEST_BOUND) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Whether the process runs inside the private namespace of scripts/netns.
bool Disc_inPrivateNetns();

struct DiscParticipantOptions {
    uint32_t domainId = 0;
    uint32_t participantIndex = 0;  // chooses the unicast ports; unique per participant of a host
    uint32_t instanceId = 1;        // the GUID prefix's last word; host and app id are the test's
    // The lease this participant announces and the period at which it re-announces itself.
    std::chrono::milliseconds leaseDuration{std::chrono::seconds(10)};
    std::chrono::milliseconds assertPeriod{std::chrono::seconds(3)};
    // The longest pause between the initial announcements of a series; zero: the default.
    std::chrono::milliseconds maxInitialAnnouncementPeriod{0};
    // How often the participant looks for remote participants whose lease ran out.
    std::chrono::milliseconds livelinessCheckPeriod{std::chrono::milliseconds(200)};
    // The inter-participant liveliness channel (made before enabling, deleted before discovery).
    bool interParticipantChannel = false;
    // The application side's type plug-in (NULL: ShapeType), registered under typeName (NULL: the
    // plug-in's own), and the topics of that type its writers and readers use (the first is the
    // default). The plug-in and the names must outlive the participant's start.
    const PRESTypePlugin *typePlugin = nullptr;
    const char *typeName = nullptr;
    std::vector<std::string> topicNames{DISC_TEST_TOPIC};
    // With a seed, every datagram the participant sends goes through a DroppingTransport of that
    // seed, which drops this share of them from the start (loss() changes it later).
    std::optional<uint32_t> lossSeed;
    int dropPercent = 0;
};

// What a keyed reader's queue holds: the keys it indexes (an instance's record stays there while
// it has state or samples), the instances with state, the samples, the remote writers it queues
// for and the writers its durable state (redundant-sample filter) remembers.
struct DiscQueueCounts {
    int32_t keys = 0;
    int32_t instances = 0;
    int32_t samples = 0;
    int32_t remoteWriters = 0;
    int32_t virtualWriters = 0;
    bool operator==(const DiscQueueCounts &) const = default;
};
std::ostream &operator<<(std::ostream &out, const DiscQueueCounts &counts);

// What one table of the participant's database holds: its records, the removed records that no
// cleanup has deleted yet, and the buffers its record pool grew to (out or free).
struct DiscTableCounts {
    int32_t records = 0;
    int32_t removedRecords = 0;
    int32_t poolBuffers = 0;
    bool operator==(const DiscTableCounts &) const = default;
};
std::ostream &operator<<(std::ostream &out, const DiscTableCounts &counts);

// One sample a reader gave up through take.
struct DiscTaken {
    bool validData;
    prestest::ShapeType shape;   // when validData
    int32_t instanceState;       // PRES_*_INSTANCE_STATE
    MIGKeyHash instance;         // the instance's key hash, with or without data
    DDS_Time_t sourceTimestamp;  // {-1, 0} when the sample carried none
};

class DiscParticipant {
public:
    explicit DiscParticipant(const DiscParticipantOptions &options = DiscParticipantOptions());
    ~DiscParticipant();
    DiscParticipant(const DiscParticipant &) = delete;
    DiscParticipant &operator=(const DiscParticipant &) = delete;

    // Everything up to an enabled participant that announces itself; false, with the failure
    // recorded, when a step fails.
    bool start();

    // An enabled writer (reader) of the application's type on the named topic (NULL: the first of
    // the options' topics) of the property, its listener the spy's; NULL (a failure recorded) when
    // it cannot be made. Enabling announces it. A reader whose spy has onDataAvailable set gets
    // its data-available calls too.
    PRESLocalEndpoint *writer(const PRESPsWriterProperty &property, prestest::PsEndToEndWriterSpy *spy,
                              const char *topicName = nullptr);
    PRESLocalEndpoint *reader(const PRESPsReaderProperty &property, prestest::PsEndToEndReaderSpy *spy,
                              const char *topicName = nullptr);
    // Destroys the endpoint through the service (its deletion is announced).
    bool destroy(PRESLocalEndpoint *endpoint);

    bool write(PRESLocalEndpoint *writer, const prestest::ShapeType &shape);
    // Disposes (unregisters) the instance of the shape's key through the writer.
    bool dispose(PRESLocalEndpoint *writer, const prestest::ShapeType &shape);
    bool unregister(PRESLocalEndpoint *writer, const prestest::ShapeType &shape);
    // Writes a sample of the application's type (whichever it is) through the writer.
    bool writeSample(PRESLocalEndpoint *writer, const void *sample);
    // Takes what the reader holds now, appended to taken; false when the take failed (ShapeType
    // readers only).
    bool take(PRESLocalEndpoint *reader, std::vector<DiscTaken> *taken);
    // Takes until done holds over everything taken so far, or the bound passes; whether it held.
    bool takeUntil(PRESLocalEndpoint *reader, std::vector<DiscTaken> *taken,
                   const std::function<bool(const std::vector<DiscTaken> &)> &done,
                   std::chrono::milliseconds bound = DISC_TEST_BOUND);

    // Whether the participant knows the remote participant of this prefix now (in the
    // presentation layer's remote participant table).
    bool knowsRemoteParticipant(const MIGGuidPrefix &prefix);
    // The liveliness times this participant holds for the remote participant (its clock); false
    // when it does not know it.
    bool remoteLiveliness(const MIGGuidPrefix &prefix, QAVClockTime *manual, QAVClockTime *automatic);
    // Waits until knowsRemoteParticipant(prefix) is known, or not, within the bound.
    bool waitForRemoteParticipant(const MIGGuidPrefix &prefix, bool known,
                                  std::chrono::milliseconds bound = DISC_TEST_BOUND);
    // The number of remote endpoints of the remote participant in the service.
    int32_t remoteEndpointCount(const MIGGuidPrefix &prefix);
    // Whether the service has the remote endpoint {prefix, objectId}.
    bool hasRemoteEndpoint(const MIGGuidPrefix &prefix, MIGEntityId objectId);

    // The queues of the participant detector and of the publication and subscription detectors,
    // in that order, read under the discovery readers' area.
    std::vector<DiscQueueCounts> discoveryQueueCounts();
    // The same of one of the application's readers.
    DiscQueueCounts queueCounts(PRESLocalEndpoint *reader);
    // Every table of the participant's database by name (tables of one name added up), each read
    // under its table area.
    std::map<std::string, DiscTableCounts> tableCounts();
    // The loss wrapper of the participant's transport (NULL without options.lossSeed).
    DroppingTransport *loss() { return loss_.get(); }

    // The remote participants whose removal the participant reported to its liveliness channel
    // (through the channel's remote-participant-deletion slot), in order.
    std::vector<MIGGuidPrefix> channelRemovals();

    const MIGGuidPrefix &prefix() const { return guid_.prefix; }
    PRESParticipant *participant() { return f_.participant; }
    PRESPsService *service() { return f_.service; }
    PRESService *table() { return f_.table(); }
    REDAWorker *worker();
    DISCPluginManager *manager() { return manager_; }
    DISCSimpleParticipantDiscoveryPlugin *spdp() { return spdp_; }
    DISCSimpleEndpointDiscoveryPlugin *sedp() { return sedp_; }
    PRESInterParticipant *channel() { return channel_; }

    // The RTPS port mapping (domain gain 250, participant gain 2, offsets 0, 10, 1 and 11).
    static uint32_t metatrafficMulticastPort(uint32_t domainId);
    static uint32_t metatrafficUnicastPort(uint32_t domainId, uint32_t participantIndex);
    static uint32_t userUnicastPort(uint32_t domainId, uint32_t participantIndex);

private:
    prestest::PsEndToEndUdpv4 udpv4_;  // made before the fixture (which installs it), deleted after
    DiscParticipantOptions options_;
    std::unique_ptr<DroppingTransport> loss_;  // made after the transport, deleted before it
    MIGGuid guid_;
    PRESParticipantProperty property_;
    prestest::PsServiceFixture f_;
    PRESTypePlugin plugin_ = {};
    std::vector<PRESTopic *> topics_;  // one per options_.topicNames, in that order
    PRESGroup *publisher_ = nullptr;
    PRESGroup *subscriber_ = nullptr;
    DISCPluginManager *manager_ = nullptr;
    DISCSimpleParticipantDiscoveryPlugin *spdp_ = nullptr;
    DISCSimpleEndpointDiscoveryPlugin *sedp_ = nullptr;
    PRESInterParticipant *channel_ = nullptr;
    std::vector<PRESLocalEndpoint *> endpoints_;                // the application's, until destroyed
    REDAWeakReference userPort_ = REDA_WEAK_REFERENCE_INVALID;  // held from start to deletion
    // Installed in the participant in place of the channel's own listener record, whose layout it
    // starts with: it forwards every slot to the channel and notes the removals.
    struct ChannelSpy {
        PRESInterParticipantConfigListener channelListener;  // first
        DiscParticipant *owner;
    } channelSpy_ = {};
    std::mutex removalsMutex_;
    std::vector<MIGGuidPrefix> channelRemovals_;
    bool installChannelSpy();
    bool enabled_ = false;

    bool reserveUserPort();
    bool makeApplicationSide();
    bool makeDiscovery();
    bool makeChannel();
    bool enable();
    bool postEnable();
    bool preShutdown();
    void deleteDiscovery();
    PRESGroup *group(uint32_t kind);
    PRESLocalEndpoint *enableEndpoint(PRESLocalEndpoint *endpoint);
    PRESTopic *topic(const char *topicName);
};

// The writer and reader properties the tests use: keep-last depth history of ShapeType, reliable
// or best effort, volatile or transient local.
PRESPsWriterProperty Disc_writerProperty(bool reliable, bool transientLocal = false, int32_t depth = 16);
PRESPsReaderProperty Disc_readerProperty(bool reliable, bool transientLocal = false, int32_t depth = 16);

// The remote writers and readers of the service with the participant prefix (and the object id
// when not NULL); -1 when the tables cannot be walked.
int32_t Disc_countRemoteEndpoints(PRESPsService *service, REDAWorker *worker, const MIGGuidPrefix &prefix,
                                  const MIGEntityId *objectId);

}  // namespace disctest
