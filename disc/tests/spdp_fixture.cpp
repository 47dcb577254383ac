/*
 * Sets up one participant with discovery inside the test process and takes it down again.
 * Construction makes the transport, the identity and the service fixture; start adds the manager
 * and then the plug-in, and has to succeed before the calls that raise events or add peers. Those
 * calls enter the service's area for their duration through a scope holder. The destructor raises
 * the before-deleted event if the test has not, then removes plug-in, manager and service in that
 * order.
 */
#include "disc/tests/spdp_fixture.h"

#include <cstring>
#include <thread>

#include "platform/log/advlog.h"
#include "platform/reda/cursor.h"
#include "platform/reda/database.h"
#include "platform/reda/worker.h"
#include "pres/participant/lifecycle.h"
#include "pres/service/ps_service_internal.h"
#include "pres/tests/participant_fixture.h"
#include "wire/transports/udpv4.h"

namespace spdptest {

QAVNetioLocator Spdp_locator(uint32_t port) {
    return prestest::Pres_locator(1, port);
}

DISCSimpleParticipantDiscoveryPluginProperty Spdp_property(const MIGGuidPrefix &prefix,
                                                           bool acceptUnknownPeers) {
    DISCSimpleParticipantDiscoveryPluginProperty property =
        DISCSimpleParticipantDiscoveryPluginProperty_default();
    property.guidPrefix = prefix;
    property.serviceId = prestest::PS_SERVICE_ID;
    property.acceptUnknownPeers = acceptUnknownPeers ? 1 : 0;
    property.assertPeriod = {3600, 0};
    // The second number counts units of 2^-32 s: 0x028F5C28 is 42949672, and 42949672 / 4294967296
    // is about 0.01.
    property.minInitialAnnouncementPeriod = {0, 0x028F5C28};  // 10 ms
    property.maxInitialAnnouncementPeriod = {0, 0x051EB851};  // 20 ms
    // Three announcements at most 20 ms apart are over after about 60 ms, well within the 200 ms
    // that tests sleep to let them pass.
    property.initialAnnouncements = 3;
    property.initialAnnouncementsOnEnable = 3;
    return property;
}

// The condition is tried before the clock is read, so it is checked at least once even with a
// bound of zero, and once more after the last sleep.
bool Spdp_waitFor(const std::function<bool()> &done, std::chrono::milliseconds bound) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

namespace {

PRESParticipantProperty Spdp_participantProperty(uint32_t port) {
    PRESParticipantProperty property = PRES_PARTICIPANT_PROPERTY_DEFAULT;
    property.defaultUnicastLocators.count = 1;
    property.defaultUnicastLocators.locators[0] = Spdp_locator(port);
    property.metatrafficUnicastLocators = property.defaultUnicastLocators;
    return property;
}

// Only addresses are stored here, so the identity, the property and the transport have to stay in
// place while the options are in use.
prestest::PsServiceFixtureOptions Spdp_options(const MIGGuid *guid, const PRESParticipantProperty *property,
                                               VORN_Transport_Plugin *transport) {
    prestest::PsServiceFixtureOptions options;
    options.passive = false;
    options.monotonicClock = true;
    options.guid = guid;
    options.participantProperty = property;
    options.transport = transport;
    return options;
}

// Holds an area for a scope.
class ServiceArea {
public:
    ServiceArea(REDAExclusiveArea *area, REDAWorker *worker) : area_(area), worker_(worker) {
        EXPECT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, area));
    }
    ~ServiceArea() { REDAWorker_leaveExclusiveArea(worker_, nullptr, area_); }
    ServiceArea(const ServiceArea &) = delete;
    ServiceArea &operator=(const ServiceArea &) = delete;

private:
    REDAExclusiveArea *area_;
    REDAWorker *worker_;
};

}  // namespace

SpdpSide::Udpv4::Udpv4() {
    VORN_Transport_UDPv4_Property property = VORN_TRANSPORT_UDPv4_PROPERTY_DEFAULT;
    plugin = VORN_Transport_UDPv4_newI(&property, nullptr, nullptr, nullptr);
}

// Runs after the service fixture is gone, because udpv4_ is declared before f_ and members are
// destroyed in reverse order. The participant can thus use the transport up to its own end.
SpdpSide::Udpv4::~Udpv4() {
    if (plugin != nullptr) {
        plugin->delete_cEA(plugin, nullptr);
    }
}

// Host and application are the same for all sides, so two sides in one test need different
// instance numbers as well as different ports.
SpdpSide::SpdpSide(uint32_t instanceId, uint32_t port)
    : port_(port),
      guid_{{0x0A0B0C0D, 0x01020304, instanceId}, 0x000001C1},
      property_(Spdp_participantProperty(port)),
      f_(Spdp_options(&guid_, &property_, udpv4_.plugin)) {}

// A test thread works with several sides in turn, each with its own worker, so every call points
// the logger at this side's worker again.
REDAWorker *SpdpSide::worker() {
    ADVLOGLogger_setCurrentWorker(f_.worker);
    return f_.worker;
}

bool SpdpSide::start(const DISCSimpleParticipantDiscoveryPluginProperty &property,
                     const std::vector<QAVNetioLocator> &peers, int32_t kdxClient) {
    if (udpv4_.plugin == nullptr || f_.participant == nullptr || f_.create() == nullptr) {
        ADD_FAILURE() << "no participant or service";
        return false;
    }
    REDAWorker *w = worker();
    if (!PRESPsService_enable(f_.table(), nullptr, w)) {
        ADD_FAILURE() << "no engine services";
        return false;
    }
    managerArea_ = REDADatabase_createExclusiveArea(f_.database, SPDP_MANAGER_AREA_LEVEL, w);
    if (managerArea_ == nullptr) {
        ADD_FAILURE() << "no areas";
        return false;
    }
    DISCPluginManagerProperty managerProperty = DISC_PLUGIN_MANAGER_PROPERTY_DEFAULT;
    managerProperty.hostId = guid_.prefix.hostId;
    managerProperty.appId = guid_.prefix.appId;
    managerProperty.instanceId = guid_.prefix.instanceId;
    manager = DISCPluginManager_new(f_.participant, f_.database, managerArea_, nullptr, &managerProperty, w);
    if (manager == nullptr) {
        ADD_FAILURE() << "no manager";
        return false;
    }
    // Held from here to the return, so the plug-in is created inside the service's area, and the
    // area is left on success and failure alike.
    ServiceArea held(f_.serviceArea, w);
    plugin = DISCSimpleParticipantDiscoveryPlugin_new(f_.participant, peers.data(), (int32_t)peers.size(),
                                                      f_.serviceArea, f_.serviceArea, &property, kdxClient,
                                                      manager, w);
    return plugin != nullptr;
}

void SpdpSide::enable() {
    ServiceArea held(f_.serviceArea, worker());
    DISCPluginManager_onAfterLocalParticipantEnabled(&manager->participantListener.base, &guid_,
                                                     &f_.participant->property, worker());
}

void SpdpSide::beforeDeleted() {
    // The flag lets the event through once: the destructor calls this again after a test that did
    // so itself. The manager is null when start failed before making it.
    if (manager != nullptr && !deleted_) {
        deleted_ = true;
        ServiceArea held(f_.serviceArea, worker());
        DISCPluginManager_onBeforeLocalParticipantDeleted(&manager->participantListener.base, &guid_,
                                                          worker());
    }
}

bool SpdpSide::assertDestinations(const std::vector<QAVNetioLocator> &peers) {
    ServiceArea held(f_.serviceArea, worker());
    return DISCSimpleParticipantDiscoveryPlugin_assertDestinations(plugin, peers.data(),
                                                                   (int32_t)peers.size(), worker());
}

bool SpdpSide::remoteParticipant(const MIGGuidPrefix &prefix, PRESRemoteParticipantProperty *out) {
    PRESRemoteParticipantProperty property = {};
    const bool found =
        PRESParticipant_getRemoteParticipantProperty(f_.participant, &property, &prefix, worker());
    // A null out asks just whether the participant is there; out stays untouched when it is not.
    if (found && out != nullptr) {
        *out = property;
    }
    return found;
}

int64_t SpdpSide::lastWrittenSn(PRESPsWriter *writer) {
    if (writer == nullptr) {
        return -1;
    }
    REDAWorker *w = worker();
    REDACursor *cursor = PRESPsService_startCursor(&f_.service->writerTable, 0, PRES_PS_SERVICE_WRITER_TABLE,
                                                   false, "SpdpSide", w);
    if (cursor == nullptr) {
        return -1;
    }
    int64_t sn = -1;
    if (REDACursor_gotoWeakReference(cursor, nullptr, &writer->recordWR)) {
        // The record is only read, but opening its read-write area has to be matched by the finish
        // below. The number is taken before that because last refers into the record.
        const auto *record =
            static_cast<const PRESPsServiceWriterRW *>(REDACursor_modifyReadWriteArea(cursor));
        if (record != nullptr) {
            const REDASequenceNumber &last = record->lastWrittenSn;
            // high 0 and low 2 give 2; high 1 and low 0 give 4294967296.
            sn = ((int64_t)last.high << 32) | last.low;
            REDACursor_finishReadWriteArea(cursor);
        }
    }
    REDACursor_finish(cursor);
    return sn;
}

SpdpServiceArea::SpdpServiceArea(SpdpSide &side) : area_(side.serviceArea()), worker_(side.worker()) {
    EXPECT_TRUE(REDAWorker_enterExclusiveArea(worker_, nullptr, area_));
}

SpdpServiceArea::~SpdpServiceArea() {
    REDAWorker_leaveExclusiveArea(worker_, nullptr, area_);
}

SpdpSide::~SpdpSide() {
    if (f_.service == nullptr) {
        return;
    }
    REDAWorker *w = worker();
    // Comes first because the event goes through the manager to the plug-in, and both have to be
    // alive still.
    beforeDeleted();
    if (manager != nullptr) {
        EXPECT_TRUE(DISCPluginManager_shutdown(manager, w));
    }
    DISCSimpleParticipantDiscoveryPlugin_delete(plugin);
    DISCPluginManager_delete(manager, w);
    EXPECT_TRUE(PRESPsService_destroyAllEntities(f_.table(), nullptr, w));
    EXPECT_TRUE(PRESParticipant_preShutdownWakeup(f_.participant, nullptr, w));
    EXPECT_TRUE(PRESPsService_shutdown(f_.table(), nullptr, w));
    EXPECT_TRUE(REDADatabase_cleanup(f_.database, nullptr, w));
    PRESPsService_delete(f_.table(), w);
    // The fixture's own destructor runs after this body and must not find a pointer to the deleted
    // service.
    f_.service = nullptr;
    PRESParticipant_unregisterAllTypes(f_.participant, nullptr, w);
    // Null when start failed before creating the area. It is released last, after the manager that
    // was given it.
    if (managerArea_ != nullptr) {
        REDADatabase_releaseExclusiveArea(f_.database, managerArea_, w);
    }
}

}  // namespace spdptest
