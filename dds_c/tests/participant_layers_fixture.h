#pragma once
// What a participant's presentation, service, discovery and liveliness layers receive from the
// layers built before them, made directly from the lower layers: a worker factory with the
// creating thread's worker, the participant's exclusive areas at their levels (table 10; record,
// remote endpoint and blocking 40; database 50), the active database with its cleanup thread
// and timer, a network configurator over it (guarded by the table area) with the real UDPv4
// transport installed as "builtin.udpv4" and its default routes, and the two clocks.
//
// Inside the private network namespace the loopback interface is the only one, so every
// locator the layers compute is 127.0.0.1 (or the discovery multicast group). Each fixture has
// its own transport, so two fixtures in one process stand for two participants on one host.
//
// Tear-down waits for what the layers above left to the database (call it only after they are
// finalized): the configurator's tables, then the cleanup thread, then the areas and the worker.
//
// A fixture may instead borrow the worker factory, the worker, the areas and the active
// database from a participant's own concurrency and database parts (ParticipantLayersBorrowed):
// it then makes only the network configurator and the clocks, and its tear-down leaves the
// borrowed pieces to their owner.
//
// PresentationSide adds the participant's presentation part over such a fixture, for the tests
// of the parts built after it (service, discovery, liveliness).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "dds_c/dds_participant_qos.h"
#include "dds_c/participant/participant_globals.h"
#include "dds_c/participant/participant_presentation.h"
#include "platform/event/database_cleanup_thread.h"
#include "platform/event/timer.h"
#include "platform/osapi/clock.h"
#include "platform/reda/database.h"
#include "platform/reda/worker.h"
#include "wire/netio/alias_list.h"
#include "wire/netio/configurator.h"
#include "wire/netio/transport_plugin.h"
#include "wire/transports/udpv4.h"

namespace ddstest {

// True inside scripts/netns, where sockets may be opened.
inline bool ParticipantLayers_inPrivateNetns() {
    const char *flag = getenv("VORN_IN_PRIVATE_NETNS");
    return flag != nullptr && strcmp(flag, "1") == 0;
}

constexpr int32_t PARTICIPANT_LAYERS_TABLE_AREA_LEVEL = 10;
constexpr int32_t PARTICIPANT_LAYERS_RECORD_AREA_LEVEL = 40;
constexpr int32_t PARTICIPANT_LAYERS_DATABASE_AREA_LEVEL = 50;

// What a participant's concurrency and database parts made, lent to a ParticipantLayersFixture.
struct ParticipantLayersBorrowed {
    REDAWorkerFactory *workerFactory;
    REDAWorker *worker;
    REDAExclusiveArea *tableArea;
    REDAExclusiveArea *recordArea;
    REDAExclusiveArea *remoteEndpointArea;
    REDAExclusiveArea *blockingArea;
    REDAExclusiveArea *databaseArea;
    QAVEventActiveDatabase *activeDatabase;
};

class ParticipantLayersFixture {
public:
    ParticipantLayersFixture(uint32_t instanceId, const ParticipantLayersBorrowed &borrowed)
        : instanceId(instanceId),
          workerFactory(borrowed.workerFactory),
          worker(borrowed.worker),
          tableArea(borrowed.tableArea),
          recordArea(borrowed.recordArea),
          remoteEndpointArea(borrowed.remoteEndpointArea),
          blockingArea(borrowed.blockingArea),
          databaseArea(borrowed.databaseArea),
          activeDatabase(borrowed.activeDatabase),
          borrowed_(true) {
        makeConfigurator();
        makeClocks();
    }

    // instanceId tells the participants of one process apart (the third word of their GUID prefix).
    explicit ParticipantLayersFixture(uint32_t instanceId = nextInstanceId()) : instanceId(instanceId) {
        // Room for the per-worker objects of a presentation participant, its service and the
        // reliability engine's services.
        workerFactory = REDAWorkerFactory_new(256);
        if (workerFactory == nullptr) {
            ADD_FAILURE() << "no worker factory";
            return;
        }
        worker = REDAWorkerFactory_createWorker(workerFactory, "main");
        tableArea = REDAWorkerFactory_createExclusiveArea(workerFactory, PARTICIPANT_LAYERS_TABLE_AREA_LEVEL);
        recordArea =
            REDAWorkerFactory_createExclusiveArea(workerFactory, PARTICIPANT_LAYERS_RECORD_AREA_LEVEL);
        remoteEndpointArea =
            REDAWorkerFactory_createExclusiveArea(workerFactory, PARTICIPANT_LAYERS_RECORD_AREA_LEVEL);
        blockingArea =
            REDAWorkerFactory_createExclusiveArea(workerFactory, PARTICIPANT_LAYERS_RECORD_AREA_LEVEL);
        databaseArea =
            REDAWorkerFactory_createExclusiveArea(workerFactory, PARTICIPANT_LAYERS_DATABASE_AREA_LEVEL);
        if (worker == nullptr || tableArea == nullptr || recordArea == nullptr ||
            remoteEndpointArea == nullptr || blockingArea == nullptr || databaseArea == nullptr) {
            ADD_FAILURE() << "no worker or areas";
            return;
        }
        makeDatabase();
        makeConfigurator();
        makeClocks();
    }

    ParticipantLayersFixture(const ParticipantLayersFixture &) = delete;
    ParticipantLayersFixture &operator=(const ParticipantLayersFixture &) = delete;

    ~ParticipantLayersFixture() {
        deleteConfigurator();
        QAVSystemClock_delete(externalClock);
        QAVMonotonicClock_delete(internalClock);
        if (borrowed_) {
            return;
        }
        deleteDatabase();
        if (workerFactory == nullptr) {
            return;
        }
        // The worker before the areas: destroying it unbinds the cursors it still has.
        if (worker != nullptr) {
            REDAWorkerFactory_destroyWorker(workerFactory, worker);
        }
        for (REDAExclusiveArea *area :
             {databaseArea, blockingArea, remoteEndpointArea, recordArea, tableArea}) {
            if (area != nullptr) {
                REDAWorkerFactory_destroyExclusiveArea(workerFactory, area);
            }
        }
        REDAWorkerFactory_delete(workerFactory);
    }

    // Everything was made.
    bool ready() const {
        return activeDatabase != nullptr && configurator != nullptr && udpv4 != nullptr &&
               transportHandle.manager != nullptr && internalClock != nullptr && externalClock != nullptr;
    }

    static uint32_t nextInstanceId() {
        static std::atomic<uint32_t> next{1};
        return next++;
    }

    uint32_t hostId = 0x7F000001;
    uint32_t appId = 0x0DD5A000;
    uint32_t instanceId;
    REDAWorkerFactory *workerFactory = nullptr;
    REDAWorker *worker = nullptr;
    REDAExclusiveArea *tableArea = nullptr;
    REDAExclusiveArea *recordArea = nullptr;
    REDAExclusiveArea *remoteEndpointArea = nullptr;
    REDAExclusiveArea *blockingArea = nullptr;
    REDAExclusiveArea *databaseArea = nullptr;
    QAVEventTimer *timer = nullptr;
    QAVEventActiveDatabaseThreadListener cleanupListener = {};
    QAVEventActiveDatabase *activeDatabase = nullptr;
    QAVNetioConfigurator *configurator = nullptr;
    VORN_Transport_Plugin *udpv4 = nullptr;
    REDAWeakReference transportHandle = REDA_WEAK_REFERENCE_INVALID;
    QAVClock *internalClock = nullptr;
    QAVClock *externalClock = nullptr;

private:
    bool borrowed_ = false;

    void makeClocks() {
        internalClock = QAVMonotonicClock_new();
        externalClock = QAVSystemClock_init();
        if (internalClock == nullptr || externalClock == nullptr) {
            ADD_FAILURE() << "no clocks";
        }
    }

    void makeDatabase() {
        timer = QAVEventSmartTimer_new();
        QAVEventActiveDatabaseProperty property = QAVEventActiveDatabaseProperty_DEFAULT;
        property.cleanupPeriod = {0, 100 * QAVClockTime_FRACTION_PER_MILLISECOND};
        activeDatabase = timer != nullptr
                             ? QAVEventActiveDatabase_new(workerFactory, databaseArea, timer,
                                                          &cleanupListener, &property, nullptr, worker)
                             : nullptr;
        if (activeDatabase == nullptr) {
            ADD_FAILURE() << "no active database";
        }
    }

    void makeConfigurator() {
        if (activeDatabase == nullptr) {
            return;
        }
        configurator =
            QAVNetioConfigurator_new(nullptr, activeDatabase->database, tableArea, nullptr, worker);
        VORN_Transport_UDPv4_Property property = VORN_TRANSPORT_UDPv4_PROPERTY_DEFAULT;
        udpv4 = VORN_Transport_UDPv4_newI(&property, nullptr, nullptr, nullptr);
        if (configurator == nullptr || udpv4 == nullptr) {
            ADD_FAILURE() << "no configurator or UDPv4 transport";
            return;
        }
        QAVNetioAliasList aliases{};
        QAVNetioAliasList_append(&aliases, "builtin.udpv4");
        const QAVNetioAddress networkAddress{};
        if (!QAVNetioConfigurator_installTransportPlugin(configurator, &transportHandle, udpv4, &aliases,
                                                         &networkAddress, worker) ||
            !QAVNetioConfigurator_addDefaultRoutes(configurator, worker)) {
            ADD_FAILURE() << "the UDPv4 transport is not installed";
        }
    }

    // The configurator's tables are finalized by database cleanup passes; only then may it go.
    void deleteConfigurator() {
        if (configurator != nullptr) {
            if (transportHandle.manager != nullptr) {
                QAVNetioConfigurator_uninstallTransportPlugin(configurator, &transportHandle, worker);
            }
            QAVNetioConfigurator_disableTables(configurator, worker);
            for (int pass = 0; pass < 200 && !QAVNetioConfigurator_isFinalized(configurator); ++pass) {
                REDADatabase_cleanup(activeDatabase->database, nullptr, worker);
                if (!QAVNetioConfigurator_isFinalized(configurator)) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
            }
            EXPECT_TRUE(QAVNetioConfigurator_isFinalized(configurator));
            QAVNetioConfigurator_delete(configurator);
            configurator = nullptr;
        }
        if (udpv4 != nullptr) {
            udpv4->delete_cEA(udpv4, worker);
            udpv4 = nullptr;
        }
    }

    void deleteDatabase() {
        if (activeDatabase != nullptr) {
            for (int i = 0; i < 1000 && QAVEventActiveDatabase_getState(activeDatabase) ==
                                            QAVEventActiveDatabase_STATE_CREATED;
                 ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            EXPECT_EQ(QAVEventActiveDatabase_shutdown(activeDatabase, worker), 1);
            for (int i = 0; i < 1000 && QAVEventActiveDatabase_getState(activeDatabase) !=
                                            QAVEventActiveDatabase_STATE_STOPPED;
                 ++i) {
                timer->wakeup(timer);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            EXPECT_EQ(QAVEventActiveDatabase_delete(activeDatabase, worker), 1);
            activeDatabase = nullptr;
        }
        if (timer != nullptr) {
            QAVEventSmartTimer_delete(timer);
            timer = nullptr;
        }
    }
};

// The sizes of the API's entity records the participant's parts are given in these tests.
constexpr DDSEntityRecordSizes PARTICIPANT_LAYERS_RECORD_SIZES = {400, 120, 80, 96, 200, 96, 200, 40};

// The port base every PresentationSide starts from. A test that checks which ports are held gives
// itself a base no other test uses: the suite's test processes run at the same time in one
// network namespace and would otherwise take each other's well-known ports.
inline int32_t g_presentationSidePortBase = 7400;

// One participant's presentation part over its own lower layers (its own UDPv4 transport), built
// from a participant QoS the test may change first. Tear-down releases the reservations and
// takes the part down as participant deletion does.
struct PresentationSide {
    explicit PresentationSide(DDS_Long domain = 0) : domainId(domain) {
        EXPECT_EQ(DDS_DomainParticipantQos_get_defaultI(&qos), DDS_RETCODE_OK);
        qos.wire_protocol.rtps_well_known_ports.port_base = portBase;
        // Shutdown polls for the facade's threads and tables at this period (a second by default):
        // a short one keeps each tear-down short.
        qos.database.shutdown_cleanup_period = {0, 10000000};
    }
    ~PresentationSide() {
        if (made) {
            REDAWorker *w = layers.worker;
            DDS_DomainParticipantPresentation_release_ports(&presentation, w);
            wakeup();
            EXPECT_EQ(DDS_DomainParticipantPresentation_prefinalize(&presentation, w), DDS_RETCODE_OK);
            EXPECT_EQ(DDS_DomainParticipantPresentation_finalize(&presentation, w), DDS_RETCODE_OK);
        }
        DDS_DomainParticipantQos_finalize(&qos);
    }
    PresentationSide(const PresentationSide &) = delete;
    PresentationSide &operator=(const PresentationSide &) = delete;

    // Stops the facade's threads, once: the parts built after this one are deleted only then, as
    // participant deletion does, so that no event or receive thread still reaches them.
    void wakeup() {
        if (made && !woken) {
            EXPECT_EQ(DDS_DomainParticipantPresentation_wakeup(&presentation, layers.worker), DDS_RETCODE_OK);
            woken = true;
        }
    }

    // The thread-naming identity participant creation gives.
    int32_t identity() const {
        return qos.wire_protocol.participant_id >= 0
                   ? qos.wire_protocol.participant_id
                   : DDS_RtpsAppIdGenerator_get_thread_identityI(layers.appId, layers.instanceId);
    }

    bool create() {
        if (!layers.ready()) {
            return false;
        }
        const int result = DDS_DomainParticipantPresentation_initialize(
            &presentation, nullptr, domainId, &qos, layers.hostId, layers.appId, layers.instanceId,
            identity(), qos.wire_protocol.participant_id >= 0 ? 1 : 0, nullptr, 0, layers.activeDatabase,
            layers.tableArea, layers.recordArea, layers.internalClock, layers.externalClock,
            layers.configurator, layers.workerFactory, nullptr, nullptr, nullptr, recordSizes, layers.worker);
        made = result == 0;
        return made;
    }

    // Reserves the index the QoS gives (or searches); the index, or -2 when the reservation failed.
    DDS_Long reserve() {
        index = qos.wire_protocol.participant_id;
        if (DDS_DomainParticipantPresentation_reserve_participant_indexI(&presentation, &index,
                                                                         layers.worker) != 0) {
            return -2;
        }
        return index;
    }

    DDS_ReturnCode_t enable() {
        DDS_Boolean autoenable = DDS_BOOLEAN_FALSE;
        return DDS_DomainParticipantPresentation_enable(&presentation, index, &autoenable, layers.worker);
    }

    ParticipantLayersFixture layers;
    const int32_t portBase = g_presentationSidePortBase;
    DDS_Long domainId;
    DDS_DomainParticipantQos qos = DDS_DomainParticipantQos_INITIALIZER;
    DDS_DomainParticipantPresentation presentation = {};
    DDS_Long index = -1;
    bool made = false;
    bool woken = false;
    const DDSEntityRecordSizes *recordSizes = &PARTICIPANT_LAYERS_RECORD_SIZES;
};

}  // namespace ddstest
