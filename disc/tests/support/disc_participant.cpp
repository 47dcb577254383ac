/*
 * Builds one full participant in a test process, with its type, topics, groups, discovery and
 * optional inter-participant channel, and gives tests short calls to write, take and inspect it.
 * The constructor prepares options, transport and fixture; start() then makes everything in a
 * fixed order and enables it last, and the destructor takes it down in roughly the reverse order.
 * The calls share the fixture's single worker, and the entity calls check that no exclusive area
 * stays held. What remote participants do is observed by polling with a time bound, or through
 * counts read from the service and database tables.
 */
#include "disc/tests/support/disc_participant.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "commend/tests/support/inprocess_transport.h"
#include "disc/manager/plugin_manager.h"
#include "disc/sedp/simple_endpoint_discovery.h"
#include "disc/spdp/simple_participant_plugin.h"
#include "platform/log/advlog.h"
#include "platform/log/log.h"
#include "platform/reda/cursor.h"
#include "platform/reda/database.h"
#include "pres/participant/inter_participant_channel.h"
#include "pres/participant/lifecycle.h"
#include "pres/participant/participant_internal.h"
#include "pres/participant/ps_endpoint.h"
#include "pres/participant/topic.h"
#include "pres/reader/cst_reader_collator_records.h"
#include "pres/reader/ps_reader.h"
#include "pres/reader/virtual_writer_list.h"
#include "pres/service/ps_remote_endpoint.h"
#include "pres/service/ps_service_internal.h"
#include "pres/service/ps_writer_sample.h"
#include "pres/tests/participant_fixture_util.h"
#include "pres/writer/ps_writer_instance.h"
#include "wire/transports/udpv4.h"

namespace disctest {

namespace {

using prestest::ShapeType;

// The test's host and app id: the instance id tells the participants of one process apart.
constexpr uint32_t DISC_TEST_HOST_ID = 0x0A0B0C0D;
constexpr uint32_t DISC_TEST_APP_ID = 0x0D15C000;

// Splits milliseconds into whole seconds and a binary fraction in units of 1/2^32 second. For 1500
// ms the seconds are 1 and the fraction is (500 << 32) / 1000 = 2147483648, which is half of 2^32.
// The remainder is widened to 64 bits before the shift, since 999 << 32 does not fit in 32 bits.
QAVClockTime Disc_clockTime(std::chrono::milliseconds duration) {
    const int64_t ms = duration.count();
    return {(int32_t)(ms / 1000), (uint32_t)(((uint64_t)(ms % 1000) << 32) / 1000)};
}

QAVNetioLocator Disc_udpv4Locator(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint32_t port) {
    QAVNetioLocator locator;
    QAVNetioLocator_initialize(&locator);
    locator.transport = VORN_TRANSPORT_CLASSID_UDPv4;
    locator.address.octets[12] = a;
    locator.address.octets[13] = b;
    locator.address.octets[14] = c;
    locator.address.octets[15] = d;
    locator.port = port;
    return locator;
}

// Starts from the default unicast policy so that fields other than the count and the first entry
// keep valid defaults. The same base serves for the multicast locators too.
PRESLocatorQosPolicy Disc_oneLocator(const QAVNetioLocator &locator) {
    PRESLocatorQosPolicy policy = PRES_PARTICIPANT_PROPERTY_DEFAULT.defaultUnicastLocators;
    policy.count = 1;
    policy.locators[0] = locator;
    return policy;
}

// Metatraffic is received on the domain's multicast group and on loopback, user data on loopback
// only. Each unicast port depends on the participant index, so two participants of one domain on
// the same host need different indexes. The lease and the liveliness check period come from the
// options, which lets a test shorten both and see a lost participant soon.
PRESParticipantProperty Disc_participantProperty(const DiscParticipantOptions &options) {
    PRESParticipantProperty property = PRES_PARTICIPANT_PROPERTY_DEFAULT;
    const uint32_t domain = options.domainId;
    const uint32_t index = options.participantIndex;
    property.metatrafficMulticastLocators =
        Disc_oneLocator(Disc_udpv4Locator(239, 255, 0, 1, DiscParticipant::metatrafficMulticastPort(domain)));
    property.metatrafficUnicastLocators = Disc_oneLocator(
        Disc_udpv4Locator(127, 0, 0, 1, DiscParticipant::metatrafficUnicastPort(domain, index)));
    property.defaultUnicastLocators =
        Disc_oneLocator(Disc_udpv4Locator(127, 0, 0, 1, DiscParticipant::userUnicastPort(domain, index)));
    property.leaseDuration = Disc_clockTime(options.leaseDuration);
    property.remoteParticipantLivelinessCheck = 1;
    property.remoteParticipantLivelinessCheckPeriod = Disc_clockTime(options.livelinessCheckPeriod);
    return property;
}

// The three pointers are passed on as they are, not copied here, so what they point to must
// outlive the fixture's use of it; the constructor passes addresses of the participant's own
// members.
prestest::PsServiceFixtureOptions Disc_fixtureOptions(const MIGGuid *guid,
                                                      const PRESParticipantProperty *property,
                                                      VORN_Transport_Plugin *transport) {
    prestest::PsServiceFixtureOptions options;
    options.passive = false;
    options.monotonicClock = true;
    options.guid = guid;
    options.participantProperty = property;
    options.transport = transport;
    return options;
}

// The areas the worker holds; an entity call that returns leaves none (another thread that needs
// one would wait for good).
int32_t Disc_heldAreas(REDAWorker *worker) {
    return REDAInlineList_getSize(&worker->exclusiveAreas);
}

}  // namespace

bool Disc_inPrivateNetns() {
    return prestest::PsEndToEnd_inPrivateNetns();
}

// Every domain has a block of 250 ports starting at 7400, and the multicast port is the first of
// its block: 7400 for domain 0, 7650 for domain 1. All participants of a domain share it.
uint32_t DiscParticipant::metatrafficMulticastPort(uint32_t domainId) {
    return 7400 + 250 * domainId;
}

// The unicast ports begin 10 above the multicast port and step by 2 per participant: in domain 0,
// index 0 gets 7410 and index 1 gets 7412. The index must stay below 120, because 7400 + 10 + 2 *
// 120 = 7650 is already the multicast port of domain 1.
uint32_t DiscParticipant::metatrafficUnicastPort(uint32_t domainId, uint32_t participantIndex) {
    return 7400 + 250 * domainId + 10 + 2 * participantIndex;
}

// One above the same participant's metatraffic port, so the two kinds interleave without meeting:
// in domain 0, index 0 has 7410 and 7411, index 1 has 7412 and 7413.
uint32_t DiscParticipant::userUnicastPort(uint32_t domainId, uint32_t participantIndex) {
    return 7400 + 250 * domainId + 11 + 2 * participantIndex;
}

// The flags have the same meaning as in Disc_readerProperty(). By the DDS matching rules a reader
// may not request more than the writer offers, so a reliable or transient-local reader needs a
// writer made with the same flag set.
PRESPsWriterProperty Disc_writerProperty(bool reliable, bool transientLocal, int32_t depth) {
    PRESPsWriterProperty property = PRES_PS_WRITER_PROPERTY_DEFAULT;
    property.reliability.kind = reliable ? PRES_RELIABILITY_RELIABLE : PRES_RELIABILITY_BEST_EFFORT;
    property.durability.kind = transientLocal ? PRES_DURABILITY_TRANSIENT_LOCAL : PRES_DURABILITY_VOLATILE;
    property.history.kind = PRES_HISTORY_KEEP_LAST;
    property.history.depth = depth;
    // Room for a test's samples while the readers acknowledge them (the default holds none).
    property.resourceLimits = {64, 64, -1, 8, 8, -1, -1, 1};
    return property;
}

// Unlike the writer's property, the resource limits stay at the reader defaults; only reliability,
// durability and history depth are chosen by the test.
PRESPsReaderProperty Disc_readerProperty(bool reliable, bool transientLocal, int32_t depth) {
    PRESPsReaderProperty property = PRES_PS_READER_PROPERTY_DEFAULT;
    property.reliability.kind = reliable ? PRES_RELIABILITY_RELIABLE : PRES_RELIABILITY_BEST_EFFORT;
    property.durability.kind = transientLocal ? PRES_DURABILITY_TRANSIENT_LOCAL : PRES_DURABILITY_VOLATILE;
    property.history.kind = PRES_HISTORY_KEEP_LAST;
    property.history.depth = depth;
    return property;
}

// ---- the participant ----

// The transport the participant installs: the UDPv4 plug-in, or the loss wrapper around it.
static VORN_Transport_Plugin *Disc_transportOf(VORN_Transport_Plugin *udpv4, DroppingTransport *loss) {
    return loss != nullptr ? loss->plugin() : udpv4;
}

// Members are initialised in the order the class declares them, not in the order of this list.
// udpv4_ has to come before loss_, which wraps its plug-in, and loss_, guid_ and property_ before
// f_, which receives pointers to them. Destruction runs the other way, so the transport outlives
// the fixture that uses it. The loss wrapper exists only when a seed is given and the UDPv4
// plug-in was made; without it f_ gets the plain plug-in.
DiscParticipant::DiscParticipant(const DiscParticipantOptions &options)
    : options_(options),
      loss_(options.lossSeed && udpv4_.plugin != nullptr
                ? std::make_unique<DroppingTransport>(udpv4_.plugin, *options.lossSeed)
                : nullptr),
      guid_{{DISC_TEST_HOST_ID, DISC_TEST_APP_ID, options.instanceId}, 0x000001C1},
      property_(Disc_participantProperty(options)),
      f_(Disc_fixtureOptions(&guid_, &property_, Disc_transportOf(udpv4_.plugin, (loss_.get())))) {
    if (loss_ != nullptr) {
        loss_->setDropPercent(options.dropPercent);
    }
}

// Fetching the worker also makes it the logger's current one, so calls that take their worker from
// here log under it. It is the same worker each time, and its list of held areas is what
// Disc_heldAreas() reads.
REDAWorker *DiscParticipant::worker() {
    ADVLOGLogger_setCurrentWorker(f_.worker);
    return f_.worker;
}

bool DiscParticipant::start() {
    // Tracing is switched on by the environment for the discovery, presentation and commend
    // modules. The value goes through atoi, so text that is not a number counts as verbosity 0.
    if (getenv("VORN_TEST_TRACE") != nullptr) {
        const uint32_t levels = QAVLog_levelMaskOfVerbosity(atoi(getenv("VORN_TEST_TRACE")));
        QAVLog_setVerbosityDisc(0xffffffff, levels);
        QAVLog_setVerbosityPres(0xffffffff, levels);
        QAVLog_setVerbosityCommend(0xffffffff, levels);
    }
    // Remote writers' liveliness is checked at least this often: a remote participant's announcer
    // that stops is found not alive, which unregisters the participant.
    f_.property.maxLivelinessLossDetectionPeriod = Disc_clockTime(options_.livelinessCheckPeriod);
    // Room for the discovery endpoints' property lists (their data limits).
    f_.property.writerPropertyListMaxLength = f_.property.readerPropertyListMaxLength = 32;
    f_.property.writerPropertyStringMaxLength = f_.property.readerPropertyStringMaxLength = 4096;
    // The checks run from left to right, so the service is created only when both the transport
    // and the participant exist.
    if (udpv4_.plugin == nullptr || f_.participant == nullptr || f_.create() == nullptr) {
        ADD_FAILURE() << "no participant or service";
        return false;
    }
    if (!PRESPsService_enable(table(), nullptr, worker())) {
        ADD_FAILURE() << "the service is not enabled";
        return false;
    }
    // The chain stops at the first step that fails. The order matters: the port is taken before
    // any endpoint could want it, the application's topics and groups and the discovery plug-ins
    // are made while the participant is still disabled, and enable() comes last so that it covers
    // them all.
    return reserveUserPort() && makeApplicationSide() && makeDiscovery() &&
           (!options_.interParticipantChannel || makeChannel()) && enable();
}

// The user unicast port is bound now, as a participant holds its index's ports from its start,
// and not only with its first endpoint: a peer process started in between may take it (a Fast
// DDS peer finds index 0's metatraffic port held and moves that one on, not its user port), and
// our first writer or reader then fails to open its entryport.
bool DiscParticipant::reserveUserPort() {
    // On success userPort_ holds the entryport until the destructor gives it back; the destructor
    // recognises a reserved port by a non-null userPort_.manager.
    COMMENDFacade *facade = PRESParticipant_getFacade(f_.participant);
    QAVNetioLocatorInfo info;
    memset(&info, 0, sizeof(info));
    info.locator = property_.defaultUnicastLocators.locators[0];
    if (facade == nullptr || !facade->addEntryport(facade, &userPort_, &info, worker())) {
        ADD_FAILURE() << "the user unicast port " << info.locator.port << " is taken";
        return false;
    }
    return true;
}

// Registers the type, then makes and enables the topics, then the two groups. plugin_ is a member
// and not a local because its address is used again for each endpoint made by writer() and
// reader(). A type name in the options replaces the plug-in's own name both in the registration
// and in the topics, which must agree.
bool DiscParticipant::makeApplicationSide() {
    REDAWorker *w = worker();
    plugin_ = options_.typePlugin != nullptr ? *options_.typePlugin : prestest::Shape_plugin();
    const char *typeName = options_.typeName != nullptr ? options_.typeName : plugin_.typeName;
    if (!PRESParticipant_registerType(f_.participant, nullptr, &plugin_, typeName, nullptr, w)) {
        ADD_FAILURE() << "no type";
        return false;
    }
    for (const std::string &name : options_.topicNames) {
        PRESTopic *made = PRESParticipant_createTopic(f_.participant, nullptr, nullptr, name.c_str(),
                                                      typeName, PRES_TOPIC_KIND_USER, nullptr, nullptr, 0, w);
        // The topic is kept before it is enabled, so that the destructor also destroys one whose
        // enabling failed. Since the loop returns at the first failure, topics_[i] always belongs
        // to options_.topicNames[i], which topic() relies on.
        if (made != nullptr) {
            topics_.push_back(made);
        }
        if (made == nullptr || !PRESTopic_enable(made, nullptr, w)) {
            ADD_FAILURE() << "no topic " << name;
            return false;
        }
    }
    publisher_ = group(PRES_ENTITY_KIND_WRITER_GROUP);
    subscriber_ = group(PRES_ENTITY_KIND_READER_GROUP);
    return publisher_ != nullptr && subscriber_ != nullptr;
}

// A null name means the first topic. With topicNames {"A", "B"}, topic(nullptr) returns topics_[0]
// and topic("B") returns topics_[1]. The index is bounded by both lists because topics_ is the
// shorter one when start() stopped part way. An unknown name records a test failure and gives
// null.
PRESTopic *DiscParticipant::topic(const char *topicName) {
    for (size_t i = 0; i < topics_.size() && i < options_.topicNames.size(); ++i) {
        if (topicName == nullptr || options_.topicNames[i] == topicName) {
            return topics_[i];
        }
    }
    ADD_FAILURE() << "no topic " << (topicName != nullptr ? topicName : "(default)");
    return nullptr;
}

// As the participant's discovery set-up makes it: the manager first, then participant discovery
// (with the default peers), then endpoint discovery, which registers after it.
bool DiscParticipant::makeDiscovery() {
    REDAWorker *w = worker();
    // One area for the discovery groups, the manager's tables and the service: a group is made
    // with the service's area held, a detector's listener enters the tables and, through the
    // presentation participant, the service, and a local endpoint's event, with the service's area
    // held, writes an announcement; with one area there is no order among them to keep.
    REDAExclusiveArea *area = f_.serviceArea;
    // The manager identifies the participant by the same three prefix parts as guid_, and the
    // discovery plug-ins below get the same prefix; a difference would make the participant
    // announce itself under another identity.
    DISCPluginManagerProperty managerProperty = DISC_PLUGIN_MANAGER_PROPERTY_DEFAULT;
    managerProperty.hostId = guid_.prefix.hostId;
    managerProperty.appId = guid_.prefix.appId;
    managerProperty.instanceId = guid_.prefix.instanceId;
    manager_ = DISCPluginManager_new(f_.participant, f_.database, area, nullptr, &managerProperty, w);
    if (manager_ == nullptr) {
        ADD_FAILURE() << "no discovery plug-in manager";
        return false;
    }
    DISCSimpleParticipantDiscoveryPluginProperty spdpProperty =
        DISCSimpleParticipantDiscoveryPluginProperty_default();
    spdpProperty.guidPrefix = guid_.prefix;
    spdpProperty.serviceId = prestest::PS_SERVICE_ID;
    // The announced lease equals the one in the participant's own property. The assert period has
    // to be shorter than the lease, otherwise a peer would let the lease run out between two
    // announcements.
    spdpProperty.leaseDuration = Disc_clockTime(options_.leaseDuration);
    spdpProperty.assertPeriod = Disc_clockTime(options_.assertPeriod);
    // A zero period keeps the plug-in's default range. A positive one sets the range from 0 to
    // that value, so a test can bound how long the initial announcements are spread out.
    if (options_.maxInitialAnnouncementPeriod.count() > 0) {
        spdpProperty.minInitialAnnouncementPeriod = {0, 0};
        spdpProperty.maxInitialAnnouncementPeriod = Disc_clockTime(options_.maxInitialAnnouncementPeriod);
    }
    spdp_ = DISCSimpleParticipantDiscoveryPlugin_new(f_.participant, nullptr, 0, area, area, &spdpProperty, 0,
                                                     manager_, w);
    if (spdp_ == nullptr) {
        ADD_FAILURE() << "no simple participant discovery";
        return false;
    }
    // The default peer: the domain's multicast group, which reaches every participant of the
    // namespace (the destination list is bounded; discovered participants' unicast locators
    // take the remaining places).
    const std::vector<QAVNetioLocator> peers = {
        Disc_udpv4Locator(239, 255, 0, 1, metatrafficMulticastPort(options_.domainId))};
    if (!DISCSimpleParticipantDiscoveryPlugin_assertDestinations(spdp_, peers.data(), (int32_t)peers.size(),
                                                                 w)) {
        ADD_FAILURE() << "the peers are not in the destination list";
        return false;
    }
    // Endpoint discovery is built on the same prefix, service id and manager as participant
    // discovery.
    const DISCSimpleEndpointDiscoveryPluginProperty sedpProperty =
        DISCSimpleEndpointDiscoveryPluginProperty_default(guid_.prefix, prestest::PS_SERVICE_ID);
    sedp_ = DISCSimpleEndpointDiscoveryPlugin_new(f_.participant, area, area, &sedpProperty, manager_, w);
    if (sedp_ == nullptr) {
        ADD_FAILURE() << "no simple endpoint discovery";
        return false;
    }
    return true;
}

// After the participant's pre-deletion (which destroyed the plug-ins' entities) and once its
// threads stopped: the manager's tables, the plug-ins, the manager.
void DiscParticipant::deleteDiscovery() {
    // Each pointer is null when makeDiscovery() did not get that far. The plug-ins go in the
    // reverse of their creation order, and the manager is freed last because both plug-ins were
    // created with a pointer to it.
    REDAWorker *w = worker();
    if (manager_ != nullptr) {
        EXPECT_EQ(DISCPluginManager_shutdown(manager_, w), 1);
    }
    DISCSimpleEndpointDiscoveryPlugin_delete(sedp_);
    sedp_ = nullptr;
    if (spdp_ != nullptr) {
        DISCSimpleParticipantDiscoveryPlugin_delete(spdp_);
        spdp_ = nullptr;
    }
    if (manager_ != nullptr) {
        DISCPluginManager_delete(manager_, w);
        manager_ = nullptr;
    }
}

// Only creates the channel, with keep-room limits on both templates in place of the defaults;
// enable() enables it later and then installs the spy. On failure channel_ stays null, and the
// destructor skips the channel's teardown.
bool DiscParticipant::makeChannel() {
    PRESInterParticipantProperty config = {};
    config.writerTemplate = PRES_PS_WRITER_PROPERTY_DEFAULT;
    config.writerTemplate.resourceLimits = {64, 64, -1, 8, 8, -1, 1, 1};
    config.readerTemplate = PRES_PS_READER_PROPERTY_DEFAULT;
    config.readerTemplate.resourceLimits = {64, 64, -1, 8, 8, -1, 1, 1};
    config.serviceId = prestest::PS_SERVICE_ID;
    config.maxDataLength = 256;
    channel_ = PRESInterParticipant_new(f_.participant, PRESParticipant_getFacade(f_.participant), nullptr,
                                        nullptr, &config, worker());
    if (channel_ == nullptr) {
        ADD_FAILURE() << "no inter-participant channel";
        return false;
    }
    return true;
}

// Records which remote participants are removed without taking the channel's own reaction away.
// The channel's listener is copied whole, one slot is replaced by a recording function, and the
// copy is registered with the participant. channel_ must exist, and enable() calls this after the
// channel is enabled, so the copy shows the listener as it is then.
bool DiscParticipant::installChannelSpy() {
    channelSpy_.channelListener = channel_->configListener;
    channelSpy_.owner = this;
    channelSpy_.channelListener.slots.onAfterRemoteParticipantRemoval =
        [](PRESParticipantConfigListener *listener, const MIGGuidPrefix *prefix, REDAWorker *worker) {
            // The callback gets only the listener pointer, and a lambda without captures is needed
            // for a plain function pointer. The cast back to ChannelSpy works only while
            // channelListener, and slots within it, are the first members, so that all three share
            // one address.
            DiscParticipant *owner = reinterpret_cast<ChannelSpy *>(listener)->owner;
            {
                // The lock covers the append alone and is released before the channel's handler is
                // called, so that handler never runs with removalsMutex_ held.
                std::lock_guard<std::mutex> lock(owner->removalsMutex_);
                owner->channelRemovals_.push_back(*prefix);
            }
            (void)PRESInterParticipantConfigListener_onAfterRemoteParticipantDeletion(listener, prefix,
                                                                                      worker);
        };
    return PRESParticipant_setParticipantConfigListener(f_.participant, &channelSpy_.channelListener.slots,
                                                        worker());
}

// GoogleTest finds this operator when an assertion on the counts fails and prints readable numbers
// instead of raw bytes.
std::ostream &operator<<(std::ostream &out, const DiscQueueCounts &counts) {
    return out << "{keys " << counts.keys << ", instances " << counts.instances << ", samples "
               << counts.samples << ", remote writers " << counts.remoteWriters << ", virtual writers "
               << counts.virtualWriters << "}";
}

// Requires: the service area (the groups' area, inside which the queues change).
static DiscQueueCounts Disc_queueCountsSA(PRESLocalEndpoint *endpoint) {
    // The endpoint handle is a field inside the reader's record, so subtracting the field's offset
    // gives the start of the record, where the collator is found. A null endpoint, or a reader
    // without a collator, leaves the counts at their defaults.
    DiscQueueCounts c;
    const PRESCstReaderCollator *collator =
        endpoint == nullptr
            ? nullptr
            : reinterpret_cast<PRESPsServiceReaderRW *>(reinterpret_cast<char *>(endpoint) -
                                                        offsetof(PRESPsServiceReaderRW, handleStorage))
                  ->collator;
    if (collator != nullptr) {
        // The keys are counted by walking the index node by node, while instances, samples and
        // remote writers are the collator's own counters. A test can thus notice an index entry
        // that remains after its instance was dropped.
        for (REDASkiplistNode *node = PRESCstReaderCollator_nextIndexNode(collator, nullptr); node != nullptr;
             node = PRESCstReaderCollator_nextIndexNode(collator, node)) {
            ++c.keys;
        }
        c.instances = collator->instanceCount;
        c.samples = collator->sampleCount;
        c.remoteWriters = collator->remoteWriterCount;
        // Virtual writers are tracked only by a reader that has durable state; for others the
        // number is 0.
        c.virtualWriters = collator->durableState != nullptr
                               ? PRESReaderQueueVirtualWriterList_getEntryCount(collator->durableState)
                               : 0;
    }
    return c;
}

// The result has a fixed order: participant detector, publication detector, subscription detector.
// A detector that does not exist still gets an entry with default counts, so the positions hold.
// Only when the area cannot be entered is the vector empty. All three are read within one stay in
// the area, which makes them a consistent picture.
std::vector<DiscQueueCounts> DiscParticipant::discoveryQueueCounts() {
    std::vector<DiscQueueCounts> counts;
    REDAWorker *w = worker();
    if (!REDAWorker_enterExclusiveArea(w, nullptr, f_.serviceArea)) {
        ADD_FAILURE() << "the service area is not entered";
        return counts;
    }
    for (PRESPsReader *reader : {spdp_ != nullptr ? spdp_->detector : nullptr,
                                 sedp_ != nullptr ? sedp_->publicationDetector : nullptr,
                                 sedp_ != nullptr ? sedp_->subscriptionDetector : nullptr}) {
        counts.push_back(Disc_queueCountsSA(reinterpret_cast<PRESLocalEndpoint *>(reader)));
    }
    REDAWorker_leaveExclusiveArea(w, nullptr, f_.serviceArea);
    return counts;
}

// Enters the service area itself and leaves it before returning. If it cannot be entered, a test
// failure is recorded, so the default counts returned then are not mistaken for an empty queue.
DiscQueueCounts DiscParticipant::queueCounts(PRESLocalEndpoint *reader) {
    REDAWorker *w = worker();
    if (!REDAWorker_enterExclusiveArea(w, nullptr, f_.serviceArea)) {
        ADD_FAILURE() << "the service area is not entered";
        return {};
    }
    const DiscQueueCounts counts = Disc_queueCountsSA(reader);
    REDAWorker_leaveExclusiveArea(w, nullptr, f_.serviceArea);
    return counts;
}

// Walks the database's table of tables and measures each table inside that table's own area.
// Comparing two results shows whether records, removed records or pool buffers have grown between
// two moments. The areas are entered one at a time, so the map is not a single snapshot of the
// whole database.
std::map<std::string, DiscTableCounts> DiscParticipant::tableCounts() {
    std::map<std::string, DiscTableCounts> counts;
    REDAWorker *w = worker();
    REDADatabase *database = f_.database;
    auto *cursor =
        static_cast<REDACursor *>(REDAWorker_assertObject(w, database->tableOfTablesCursorPerWorker));
    if (cursor == nullptr || !REDACursor_start(cursor, nullptr)) {
        ADD_FAILURE() << "the table of tables is not read";
        return counts;
    }
    REDACursor_gotoTop(cursor);
    while (REDACursor_gotoNext(cursor)) {
        REDATable *table = nullptr;
        // The record's key is the address of the table object; its bytes are copied into a
        // pointer, which needs no alignment of the key storage.
        memcpy(&table, REDACursor_getKey(cursor), sizeof(table));
        // The record keeps the table object while the cursor stands on it; its area guards the
        // record list, the removed records and the pool's growth.
        if (!REDAWorker_enterExclusiveArea(w, nullptr, table->tableExclusiveArea)) {
            ADD_FAILURE() << "the area of table " << table->name << " is not entered";
            continue;
        }
        // A table without a record list gets no entry in the map. The counts are added up, so
        // tables that share a name are reported as one sum.
        if (table->records != nullptr) {
            DiscTableCounts &c = counts[table->name];
            c.records += table->records->nodeCount;
            // Removed records form a linked list through their administrative areas: from a node,
            // userData leads to the record, adminAreaOffset to its administrative part, and
            // nextRemovedRecord to the next node.
            for (REDASkiplistNode *n = table->removedRecords; n != nullptr;
                 n = reinterpret_cast<const REDARecordAdminArea *>(static_cast<const char *>(n->userData) +
                                                                   table->adminAreaOffset)
                         ->nextRemovedRecord) {
                ++c.removedRecords;
            }
            c.poolBuffers += table->recordPool->bufferCount;
        }
        REDAWorker_leaveExclusiveArea(w, nullptr, table->tableExclusiveArea);
    }
    REDACursor_finish(cursor);
    return counts;
}

std::ostream &operator<<(std::ostream &out, const DiscTableCounts &counts) {
    return out << "{records " << counts.records << ", removed " << counts.removedRecords << ", pool "
               << counts.poolBuffers << "}";
}

// Returns a copy made under the lock, so the caller can go through it while the spy's callback
// appends further removals.
std::vector<MIGGuidPrefix> DiscParticipant::channelRemovals() {
    std::lock_guard<std::mutex> lock(removalsMutex_);
    return channelRemovals_;
}

// As the participant factory enables a participant: the participant with its locators, the
// entities made while it was disabled, then the event that lets discovery announce it.
bool DiscParticipant::enable() {
    // The channel is enabled and its spy installed before postEnable(), so the spy is in place by
    // the time discovery is told to announce the participant.
    REDAWorker *w = worker();
    if (!PRESParticipant_enable(f_.participant, nullptr, &property_.defaultUnicastLocators,
                                &property_.metatrafficUnicastLocators,
                                &property_.metatrafficMulticastLocators, w) ||
        !PRESParticipant_enableAllEntities(f_.participant, nullptr, w) ||
        (channel_ != nullptr && (!PRESInterParticipant_enable(channel_, w) || !installChannelSpy())) ||
        !postEnable()) {
        ADD_FAILURE() << "the participant is not enabled";
        return false;
    }
    enabled_ = true;
    return true;
}

// The participant hands its enabled and before-deleted events to the manager from inside its own
// area, above every discovery area; the tests hand them over as the participant would, from
// outside any area, so that the plug-ins can enter theirs.
bool DiscParticipant::postEnable() {
    DISCPluginManager_onAfterLocalParticipantEnabled(&manager_->participantListener.base, &guid_,
                                                     &f_.participant->property, worker());
    return true;
}

// Counterpart of postEnable() for the deletion event. It uses manager_ without a test, so the
// caller makes sure the manager exists, and it must run before deleteDiscovery().
bool DiscParticipant::preShutdown() {
    DISCPluginManager_onBeforeLocalParticipantDeleted(&manager_->participantListener.base, &guid_, worker());
    return true;
}

// Undoes start() from the outside in. Each part is tested first, because start() may have stopped
// at any step. Without a service there are no endpoints, groups or channel to destroy, and only
// the discovery objects are looked at.
DiscParticipant::~DiscParticipant() {
    if (f_.service == nullptr) {
        deleteDiscovery();
        return;
    }
    REDAWorker *w = worker();
    // The application's entities go first, announced as gone while discovery still runs; the
    // discovery plug-ins destroy their own in the participant's pre-deletion.
    for (PRESLocalEndpoint *endpoint : std::vector<PRESLocalEndpoint *>(endpoints_)) {
        // The loop goes over a copy of the list, because destroy() erases the endpoint from
        // endpoints_ and would invalidate an iteration over the original.
        EXPECT_TRUE(destroy(endpoint));
    }
    // Groups go after the endpoints they contain; either may be null when its creation failed.
    for (PRESGroup *made : {publisher_, subscriber_}) {
        if (made != nullptr) {
            EXPECT_TRUE(table()->destroyGroup(table(), nullptr, made, w));
        }
    }
    // The channel goes in two steps: it is shut down here, before the participant's pre-deletion,
    // and its memory is released only after it.
    if (channel_ != nullptr) {
        EXPECT_TRUE(PRESInterParticipant_shutdown(channel_, w));
    }
    if (userPort_.manager != nullptr) {
        COMMENDFacade *facade = PRESParticipant_getFacade(f_.participant);
        facade->removeEntryport(facade, &userPort_, w);
    }
    // Discovery disposes the participant and destroys its built-in entities before the threads
    // stop; the manager's tables go once no receive or event thread can reach them.
    if (manager_ != nullptr) {
        EXPECT_TRUE(preShutdown());
    }
    EXPECT_TRUE(PRESParticipant_preShutdownWakeup(f_.participant, nullptr, w));
    if (channel_ != nullptr) {
        PRESInterParticipant_delete(channel_, w);
        channel_ = nullptr;
    }
    deleteDiscovery();
    // The service is shut down, the database cleaned up, and only then the service object deleted.
    // f_ is destroyed after this body ends, so the service pointer is cleared to leave no dangling
    // one there.
    EXPECT_TRUE(PRESPsService_shutdown(table(), nullptr, w));
    EXPECT_TRUE(REDADatabase_cleanup(f_.database, nullptr, w));
    PRESPsService_delete(table(), w);
    f_.service = nullptr;
    // Topics can go only now, when no endpoint refers to them any more, and before their types are
    // unregistered below.
    for (PRESTopic *made : topics_) {
        EXPECT_TRUE(PRESParticipant_destroyTopic(f_.participant, nullptr, made, w));
    }
    // Ours, the channel's and the discovery plug-ins' types.
    EXPECT_TRUE(PRESParticipant_unregisterAllTypes(f_.participant, nullptr, w));
}

// The kind selects which of the two properties is passed, as an untyped pointer, so kind and
// property type must agree. Automatic enabling is off: endpoints come out of creation disabled,
// and enableEndpoint() enables them as a separate step.
PRESGroup *DiscParticipant::group(uint32_t kind) {
    PRESPsWriterGroupProperty writerGroup{};
    PRESPsReaderGroupProperty readerGroup{};
    const bool writers = kind == PRES_ENTITY_KIND_WRITER_GROUP;
    char noPartition[] = "";
    writerGroup.partition = readerGroup.partition = {1, 0, noPartition};
    writerGroup.autoenableCreatedEntities = readerGroup.autoenableCreatedEntities = 0;
    int32_t failReason = 0;
    PRESGroup *made = table()->createGroup(
        table(), &failReason, nullptr, (int32_t)kind,
        writers ? static_cast<const void *>(&writerGroup) : static_cast<const void *>(&readerGroup), nullptr,
        0, nullptr, worker());
    if (made == nullptr || !table()->enableGroup(table(), nullptr, made, worker())) {
        ADD_FAILURE() << "no enabled group of kind " << kind;
        return nullptr;
    }
    return made;
}

// Takes the result of a creation directly, null included, so writer() and reader() need no check
// of their own. The endpoint is listed before it is enabled, which means the destructor also
// destroys one whose enabling failed. The area count is checked after each of the two steps to
// tell which of them left an area held.
PRESLocalEndpoint *DiscParticipant::enableEndpoint(PRESLocalEndpoint *endpoint) {
    if (endpoint == nullptr) {
        ADD_FAILURE() << "no endpoint";
        return nullptr;
    }
    endpoints_.push_back(endpoint);
    EXPECT_EQ(Disc_heldAreas(worker()), 0) << "the creation left an area held";
    if (!table()->enableLocalEndpoint(table(), nullptr, endpoint, worker())) {
        ADD_FAILURE() << "the endpoint is not enabled";
        return nullptr;
    }
    EXPECT_EQ(Disc_heldAreas(worker()), 0) << "the enabling left an area held";
    return endpoint;
}

// Endpoints of a type without key are made as such: their writer keeps one implicit instance.
static bool Disc_typeHasKey(const PRESTypePlugin &plugin) {
    // A plug-in that has no getKeyKind function counts as keyed.
    return plugin.getKeyKind == nullptr || plugin.getKeyKind() != PRES_TYPEPLUGIN_NO_KEY;
}

// The spy must not be null, since the address of its listener is taken. Publication matches are
// the only status the listener is registered for. A null topic name selects the first topic, and
// an unknown one gives null with the failure already recorded by topic().
PRESLocalEndpoint *DiscParticipant::writer(const PRESPsWriterProperty &property,
                                           prestest::PsEndToEndWriterSpy *spy, const char *topicName) {
    PRESTopic *on = topic(topicName);
    if (on == nullptr) {
        return nullptr;
    }
    return enableEndpoint(table()->createLocalEndpoint(
        table(), nullptr, nullptr, publisher_, &on->recordWR, &plugin_,
        Disc_typeHasKey(plugin_) ? PRES_ENTITY_KIND_WRITER_WITH_KEY : PRES_ENTITY_KIND_WRITER_NO_KEY,
        &property, &spy->listener, PRES_STATUS_PUBLICATION_MATCHED, worker()));
}

PRESLocalEndpoint *DiscParticipant::reader(const PRESPsReaderProperty &property,
                                           prestest::PsEndToEndReaderSpy *spy, const char *topicName) {
    PRESTopic *on = topic(topicName);
    if (on == nullptr) {
        return nullptr;
    }
    // Data-available events are requested only if the spy has a callback for them at this moment,
    // so a test that wants them must set onDataAvailable before it calls reader().
    const uint32_t mask = PRES_STATUS_SUBSCRIPTION_MATCHED |
                          (spy->listener.onDataAvailable != nullptr ? PRES_STATUS_DATA_AVAILABLE : 0);
    return enableEndpoint(table()->createLocalEndpoint(
        table(), nullptr, nullptr, subscriber_, &on->recordWR, &plugin_,
        Disc_typeHasKey(plugin_) ? PRES_ENTITY_KIND_READER_WITH_KEY : PRES_ENTITY_KIND_READER_NO_KEY,
        &property, &spy->listener, mask, worker()));
}

bool DiscParticipant::destroy(PRESLocalEndpoint *endpoint) {
    // The writer or reader kind is read from the object id before the deletion, while the endpoint
    // can still be accessed; it decides which group the endpoint is removed from.
    const bool isWriter = PRESPsService_getEndpointKind(endpoint->guid.objectId) == PRES_ENDPOINT_KIND_WRITER;
    // The endpoint leaves the list before the deletion is tried, so the destructor does not
    // destroy it a second time, even if this attempt fails.
    endpoints_.erase(std::remove(endpoints_.begin(), endpoints_.end(), endpoint), endpoints_.end());
    const bool ok = table()->destroyLocalEndpoint(table(), nullptr, isWriter ? publisher_ : subscriber_,
                                                  endpoint, worker());
    EXPECT_EQ(Disc_heldAreas(worker()), 0) << "the deletion left an area held";
    return ok;
}

bool DiscParticipant::write(PRESLocalEndpoint *writer, const ShapeType &shape) {
    return writeSample(writer, &shape);
}

// The sample must be of the type that plugin_ describes, as the untyped pointer is not checked
// here. A refused write is only reported by the return value, unlike in dispose() and
// unregister(), so a test may expect one.
bool DiscParticipant::writeSample(PRESLocalEndpoint *writer, const void *sample) {
    PRESInstanceHandle instance = PRES_INSTANCE_HANDLE_NIL;
    const PRESPsWriterWriteParams params = {nullptr, nullptr, &instance};
    const bool ok = PRESPsWriter_write(reinterpret_cast<PRESPsWriter *>(writer), nullptr, -1, nullptr,
                                       nullptr, sample, &params, worker());
    EXPECT_EQ(Disc_heldAreas(worker()), 0) << "the write left an area held";
    return ok;
}

// A failure is recorded here with its reason code in hexadecimal, and also returned. The shape is
// passed with a nil handle, so the instance is given by the sample and not by a handle.
bool DiscParticipant::dispose(PRESLocalEndpoint *writer, const ShapeType &shape) {
    PRESInstanceHandle instance = PRES_INSTANCE_HANDLE_NIL;
    const PRESPsWriterWriteParams params = {nullptr, nullptr, &instance};
    int32_t failReason = 0;
    const bool ok = PRESPsWriter_disposeInternal(reinterpret_cast<PRESPsWriter *>(writer), &failReason,
                                                 nullptr, nullptr, &shape, &params, worker());
    EXPECT_TRUE(ok) << "dispose failed: 0x" << std::hex << failReason;
    EXPECT_EQ(Disc_heldAreas(worker()), 0) << "the dispose left an area held";
    return ok;
}

bool DiscParticipant::unregister(PRESLocalEndpoint *writer, const ShapeType &shape) {
    const PRESInstanceHandle instance = PRES_INSTANCE_HANDLE_NIL;
    int32_t failReason = 0;
    const bool ok = PRESPsWriter_unregisterInstance(reinterpret_cast<PRESPsWriter *>(writer), &failReason,
                                                    nullptr, &shape, &instance, nullptr, worker());
    EXPECT_TRUE(ok) << "unregister failed: 0x" << std::hex << failReason;
    EXPECT_EQ(Disc_heldAreas(worker()), 0) << "the unregister left an area held";
    return ok;
}

// Appends to the vector and does not clear it. The samples and infos are on loan from the reader,
// so everything a test needs is copied before the loan is returned. False means that the take
// failed, which takeUntil() treats as the end. The samples are read as ShapeType, so it suits only
// readers of that type.
bool DiscParticipant::take(PRESLocalEndpoint *reader, std::vector<DiscTaken> *taken) {
    REDAWorker *w = worker();
    auto *handle = reinterpret_cast<PRESPsReader *>(reader);
    void **samples = nullptr;
    PRESSampleInfo **infos = nullptr;
    int32_t count = 0;
    PRESPsReaderLoanToken token = 0;
    int32_t failReason = 0;
    if (!PRESPsReader_take(handle, &failReason, &samples, &count, &infos, &token, -1, PRES_ANY_STATE,
                           PRES_ANY_STATE, PRES_ANY_STATE, w)) {
        return false;
    }
    for (int32_t i = 0; i < count; ++i) {
        DiscTaken one = {};
        // A sample without valid data, such as a dispose notice, carries only its info: its shape
        // stays zeroed and samples[i] is not read.
        one.validData = infos[i]->valid_data != 0;
        if (one.validData) {
            one.shape = *static_cast<const ShapeType *>(samples[i]);
        }
        one.instanceState = infos[i]->instance_state;
        one.instance.length = infos[i]->instance_handle.length;
        memcpy(one.instance.value, infos[i]->instance_handle.value, sizeof(one.instance.value));
        one.sourceTimestamp = infos[i]->source_timestamp;
        taken->push_back(one);
    }
    // The loan is returned only when there were samples. After that neither samples nor infos may
    // be used.
    if (count > 0) {
        PRESPsReader_finish(handle, samples, count, infos, token, w);
    }
    EXPECT_EQ(Disc_heldAreas(w), 0) << "the take left an area held";
    return true;
}

// Polls until done() accepts everything collected so far, not just the newest samples. The
// condition is tested before the deadline, so even a bound of 0 gives one take and one test. With
// a bound of 12 ms the takes come at about 0, 5, 10 and 15 ms, so it can overrun by about one
// sleep. A timeout returns false without a test failure, and the samples stay in the vector.
bool DiscParticipant::takeUntil(PRESLocalEndpoint *reader, std::vector<DiscTaken> *taken,
                                const std::function<bool(const std::vector<DiscTaken> &)> &done,
                                std::chrono::milliseconds bound) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (true) {
        if (!take(reader, taken)) {
            ADD_FAILURE() << "the reader's take failed";
            return false;
        }
        if (done(*taken)) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Only the success of the lookup matters; the property it fills in is discarded.
bool DiscParticipant::knowsRemoteParticipant(const MIGGuidPrefix &prefix) {
    PRESRemoteParticipantProperty property{};
    return PRESParticipant_getRemoteParticipantProperty(f_.participant, &property, &prefix, worker());
}

// The lookup of the times accepts the local participant as well as remote ones, so the prefix is
// first checked to be a known remote participant. If it is not, the result is false and the
// outputs are left untouched.
bool DiscParticipant::remoteLiveliness(const MIGGuidPrefix &prefix, QAVClockTime *manual,
                                       QAVClockTime *automatic) {
    return knowsRemoteParticipant(prefix) && PRESParticipant_getLocalOrRemoteParticipantLivelinessTs(
                                                 f_.participant, manual, automatic, &prefix, worker());
}

// Waits for either change: with known true until the participant appears, with known false until
// it is gone. If the wanted state already holds, it returns true at once, whatever the bound.
bool DiscParticipant::waitForRemoteParticipant(const MIGGuidPrefix &prefix, bool known,
                                               std::chrono::milliseconds bound) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (knowsRemoteParticipant(prefix) != known) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Counts remote writers and readers together; -1 means that a table could not be read, so a test
// should not take it for none.
int32_t DiscParticipant::remoteEndpointCount(const MIGGuidPrefix &prefix) {
    return Disc_countRemoteEndpoints(service(), worker(), prefix, nullptr);
}

// Compares with > 0, so a failed read (-1) gives false just like an absent endpoint.
bool DiscParticipant::hasRemoteEndpoint(const MIGGuidPrefix &prefix, MIGEntityId objectId) {
    return Disc_countRemoteEndpoints(service(), worker(), prefix, &objectId) > 0;
}

// Scans both remote tables and matches each key on the three prefix parts, and on the object id if
// one is given. For a participant with two writers and one reader in the tables, a null objectId
// gives 3, and the id of one of them gives 1.
int32_t Disc_countRemoteEndpoints(PRESPsService *service, REDAWorker *worker, const MIGGuidPrefix &prefix,
                                  const MIGEntityId *objectId) {
    int32_t count = 0;
    for (const PRESPsServiceTable *remoteTable : {&service->remoteWriterTable, &service->remoteReaderTable}) {
        REDACursor *cursor =
            PRESPsService_startCursor(remoteTable, 0, "remote endpoints", false, "DiscParticipant", worker);
        if (cursor == nullptr) {
            // If the second table fails, the count from the first is dropped too, since a partial
            // sum would look like a real one.
            return -1;
        }
        while (REDACursor_gotoNext(cursor)) {
            const auto *key = static_cast<const PRESPsServiceRemoteEndpointKey *>(REDACursor_getKey(cursor));
            if (key != nullptr && key->hostId == prefix.hostId && key->appId == prefix.appId &&
                key->instanceId == prefix.instanceId && (objectId == nullptr || key->objectId == *objectId)) {
                ++count;
            }
        }
        REDACursor_finish(cursor);
    }
    return count;
}

}  // namespace disctest
