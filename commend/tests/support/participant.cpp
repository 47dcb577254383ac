/*
 * Builds the surroundings a facade needs from the bottom up and dismantles them again, so that a
 * test only picks a transport and options. The constructor makes the worker factory, the worker
 * and the database area, then the active database, and from that the exclusive areas, the
 * configurator, the clock and at last the facade. A step that fails records a gtest failure and
 * returns early, which leaves the later pointers null. Ending the facade is layered: endFacade
 * runs shutDown, which runs stopThreads, and flags keep a repeated call from doing a step twice.
 */
#include "commend/tests/support/participant.h"

#include <gtest/gtest.h>
#include <atomic>

#include <chrono>
#include <cstring>
#include <thread>

#include "platform/osapi/clock.h"
#include "platform/reda/database.h"
#include "platform/reda/worker.h"

namespace {

// The database cleanup thread finalizes the configurator's last table and sets its state.
bool isFinalized(QAVNetioConfigurator *configurator) {
    return QAVNetioConfigurator_isFinalized(configurator);
}

}  // namespace

QAVNetioLocator CommendTest_locator(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint32_t port,
                                    int32_t classid) {
    QAVNetioLocator locator;
    QAVNetioLocator_initialize(&locator);
    locator.transport = classid;
    // The four bytes fill the tail of the address: a goes to octet 12 and d to octet 15, while
    // octets 0 to 11 keep what initialize gave them.
    locator.address.octets[12] = a;
    locator.address.octets[13] = b;
    locator.address.octets[14] = c;
    locator.address.octets[15] = d;
    locator.port = port;
    return locator;
}

QAVNetioLocatorInfo CommendTest_locatorInfo(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint32_t port,
                                            int32_t classid) {
    QAVNetioLocatorInfo info;
    // Must come before the locator is assigned, which it would otherwise wipe; the other fields
    // stay zero.
    memset(&info, 0, sizeof(info));
    info.locator = CommendTest_locator(a, b, c, d, port, classid);
    return info;
}

CommendTestParticipant::CommendTestParticipant(VORN_Transport_Plugin *transport,
                                               const CommendTestParticipantOptions &options)
    : prefix(options.prefix), transport(transport), passive(options.passive) {
    workerFactory = REDAWorkerFactory_new(64);
    worker = REDAWorkerFactory_createWorker(workerFactory, "main");
    databaseArea = REDAWorkerFactory_createExclusiveArea(workerFactory, 50);
    cleanupTimer = QAVEventSmartTimer_new();
    QAVEventActiveDatabaseProperty databaseProperty = QAVEventActiveDatabaseProperty_DEFAULT;
    // The destructor does not wait for this period: it runs cleanups on its own worker and wakes
    // the timer.
    databaseProperty.cleanupPeriod = {1, 0};
    activeDatabase = QAVEventActiveDatabase_new(workerFactory, databaseArea, cleanupTimer, &cleanupListener,
                                                &databaseProperty, nullptr, worker);
    if (activeDatabase == nullptr) {
        ADD_FAILURE() << "no active database";
        return;
    }
    database = activeDatabase->database;
    // These four areas come from the database and the database's own area from the worker factory,
    // so the destructor gives them back through different calls.
    serviceArea = REDADatabase_createExclusiveArea(database, 10, worker);
    configuratorArea = REDADatabase_createExclusiveArea(database, 30, worker);
    recordArea = REDADatabase_createExclusiveArea(database, 40, worker);
    facadeArea = REDADatabase_createExclusiveArea(database, 45, worker);
    clock = QAVMonotonicClock_new();
    configurator = QAVNetioConfigurator_new(nullptr, database, configuratorArea, nullptr, worker);
    if (configurator == nullptr || clock == nullptr || facadeArea == nullptr) {
        ADD_FAILURE() << "no configurator";
        return;
    }
    // Without a transport the handle stays invalid, and the destructor then skips the uninstall.
    if (transport != nullptr) {
        QAVNetioAliasList aliases{};
        const QAVNetioAddress networkAddress{};
        EXPECT_TRUE(QAVNetioConfigurator_installTransportPlugin(configurator, &transportHandle, transport,
                                                                &aliases, &networkAddress, worker));
        EXPECT_TRUE(QAVNetioConfigurator_addDefaultRoutes(configurator, worker));
    }
    facadeProperty = COMMEND_FACADE_PROPERTY_DEFAULT;
    facadeProperty.hostId = prefix.hostId;
    facadeProperty.appId = prefix.appId;
    facadeProperty.instanceId = prefix.instanceId;
    facadeProperty.threadNameNumberA = options.threadNameNumberA;
    facadeProperty.threadNameNumberB = options.threadNameNumberB;
    facadeProperty.threadNameKind = options.threadNameKind;
    facadeProperty.shutdownPollPeriod = options.shutdownPollPeriod;
    facadeProperty.receiveBufferSize = options.receiveBufferSize;
    if (options.failEventGenerator) {
        facadeProperty.activeEventGenerator.eventPoolGrowth = {0, 0, 0};
    }
    // A facade that comes back null is not reported here; the test sees it through ok(). The
    // passive kind takes the plain database, the active one the active database.
    if (passive) {
        facade = COMMENDPassiveFacade_new(workerFactory, database, facadeArea, clock, clock, &facadeProperty,
                                          configurator, worker);
    } else {
        facade = COMMENDActiveFacade_new(workerFactory, activeDatabase, facadeArea, clock, clock,
                                         options.threadListener, &facadeProperty, configurator, nullptr,
                                         nullptr, nullptr, worker);
    }
}

// With no facade, a passive one or a wake-up already made there is nothing to do and the answer is
// true. The flag is set before the call, so a failed wake-up is not tried again and only the first
// call reports it.
bool CommendTestParticipant::stopThreads() {
    if (facade == nullptr || passive || preShutdownDone_) {
        return true;
    }
    preShutdownDone_ = true;
    return COMMENDActiveFacade_preShutdownWakeup(facade, worker);
}

bool CommendTestParticipant::shutDown() {
    if (facade == nullptr || passive) {
        return true;
    }
    bool ok = stopThreads();
    if (!shutdownDone_) {
        shutdownDone_ = true;
        // The shutdown stands to the left of && so that it runs even when the wake-up failed; the
        // failure still shows in the result.
        ok = COMMENDActiveFacade_shutdown(facade, worker) && ok;
    }
    return ok;
}

bool CommendTestParticipant::endFacade() {
    if (facade == nullptr) {
        return true;
    }
    bool ok = true;
    // A passive facade skips the wake-up, the shutdown and the cleanup passes.
    if (passive) {
        COMMENDPassiveFacade_delete(facade, worker);
        facade = nullptr;
        return true;
    }
    ok = shutDown() && ok;
    // Services deleted before the facade leave records whose finalizers give buffers back to the
    // facade's sender, and the cleanup thread may be finalizing them right now. Passes of our own
    // enter every table after it, so the sender goes only once those finalizers are done.
    for (int pass = 0; pass < 2; ++pass) {
        REDADatabase_cleanup(database, nullptr, worker);
    }
    COMMENDActiveFacade_delete(facade, worker);
    // Null marks the facade as ended, so a later call, the destructor's included, returns true at
    // once.
    facade = nullptr;
    return ok;
}

REDAWorker *CommendTestParticipant::newWorker(const std::string &name) {
    REDAWorker *w = REDAWorkerFactory_createWorker(workerFactory, name.c_str());
    // Noted so that the destructor can destroy it; a test must not do so itself.
    workers_.push_back(w);
    return w;
}

CommendTestParticipant::~CommendTestParticipant() {
    EXPECT_TRUE(endFacade());
    if (configurator != nullptr) {
        if (QAVNetioTables_isValidWR(&transportHandle)) {
            QAVNetioConfigurator_uninstallTransportPlugin(configurator, &transportHandle, worker);
        }
        QAVNetioConfigurator_disableTables(configurator, worker);
        // Disabled tables are finalized by cleanup passes, not by the disabling call, so the
        // configurator is deleted only after the wait for that, at most 50 passes.
        EXPECT_TRUE(cleanupUntil([&] { return isFinalized(configurator); }));
        QAVNetioConfigurator_delete(configurator);
    }
    if (database != nullptr) {
        // The areas go back before the shutdown, since a remaining one would keep the cleanup
        // thread alive. Some are null when the constructor returned early.
        for (REDAExclusiveArea *area : {serviceArea, configuratorArea, recordArea, facadeArea}) {
            if (area != nullptr) {
                REDADatabase_releaseExclusiveArea(database, area, worker);
            }
        }
    }
    if (activeDatabase != nullptr) {
        // The cleanup thread may not have marked itself running yet, and shutdown wants it so.
        for (int i = 0; i < 1000 && QAVEventActiveDatabase_getState(activeDatabase) ==
                                        QAVEventActiveDatabase_STATE_CREATED;
             ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(QAVEventActiveDatabase_shutdown(activeDatabase, worker), 1);
        // The cleanup thread ends once no table and no area is left; waking it hurries it.
        for (int i = 0; i < 1000 && QAVEventActiveDatabase_getState(activeDatabase) !=
                                        QAVEventActiveDatabase_STATE_STOPPED;
             ++i) {
            cleanupTimer->wakeup(cleanupTimer);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(QAVEventActiveDatabase_delete(activeDatabase, worker), 1);
    }
    // The facade used the clock and the cleanup thread the timer, so both go after their users.
    QAVMonotonicClock_delete(clock);
    QAVEventSmartTimer_delete(cleanupTimer);
    // The workers before the database area: destroying a worker unbinds the cursors it
    // still has, which enters that area.
    for (REDAWorker *w : workers_) {
        REDAWorkerFactory_destroyWorker(workerFactory, w);
    }
    REDAWorkerFactory_destroyWorker(workerFactory, worker);
    REDAWorkerFactory_destroyExclusiveArea(workerFactory, databaseArea);
    REDAWorkerFactory_delete(workerFactory);
}
