/*
 * Builds the surroundings in which a participant can run in a test, and takes them down again
 * while checking that nothing is left behind. The fake service fills a service table with
 * functions that record their name and return answers the test has set. The fixture makes the
 * worker, database, areas, configurator and clocks in order of dependence, and create() then joins
 * them into one participant. A passive fixture uses a plain database that the test cleans itself;
 * otherwise an active database with its own cleanup thread is used. Destruction runs in nearly the
 * reverse order, with cleanup passes between the steps because removed records leave the database
 * only then.
 */
#include "pres/tests/participant_fixture.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "platform/reda/database.h"
#include "platform/reda/worker.h"
#include "wire/netio/configurator.h"

namespace prestest {
namespace {

// The participant sees just a QAVClock pointer, so the cast back to TestClock needs parent to lie
// at the very start of that structure.
int testClockGetTime(QAVClock *clock, QAVClockTime *out) {
    const TestClock *c = reinterpret_cast<const TestClock *>(clock);
    *out = c->now();
    return 1;
}

// The table's functions are lambdas without captures, as plain function pointers require, so the
// service pointer they receive is their only way to the fake's state.
FakeService *self(PRESService *service) {
    return FakeService::of(service);
}

}  // namespace

FakeService::FakeService() {
    // Cleared before the assignments so that an entry not set below is null rather than
    // indeterminate.
    memset(&table, 0, sizeof(table));
    table.createGroup = [](PRESService *s, int32_t *, int32_t *autoenableOut, int32_t, const void *,
                           const void *, uint32_t, REDAExclusiveArea *, REDAWorker *) -> PRESGroup * {
        self(s)->calls.push_back("createGroup");
        if (autoenableOut != nullptr) {
            *autoenableOut = 7;  // the participant's own setting replaces it
        }
        // The link back to the service is set before the answer is looked at, so the group carries
        // it even when the caller is given null.
        self(s)->group.service = s;
        return self(s)->answer ? &self(s)->group : nullptr;
    };
    table.destroyGroup = [](PRESService *s, int32_t *, PRESGroup *, REDAWorker *) {
        self(s)->calls.push_back("destroyGroup");
        return self(s)->answer;
    };
    // Has an answer of its own, so a test can report remaining groups without making the other
    // calls fail.
    table.hasGroup = [](PRESService *s, REDAWorker *) {
        self(s)->calls.push_back("hasGroup");
        return self(s)->hasGroupAnswer;
    };
    table.destroyLocalEndpoint = [](PRESService *s, int32_t *, PRESGroup *, PRESLocalEndpoint *,
                                    REDAWorker *) {
        self(s)->calls.push_back("destroyLocalEndpoint");
        return self(s)->answer;
    };
    table.assertRemoteEndpoint = [](PRESService *s, int32_t *, const void *, const void *, REDAWorker *) {
        self(s)->calls.push_back("assertRemoteEndpoint");
        return self(s)->answer;
    };
    // The reason is written whatever the answer is, so a test that wants a certain failure sets
    // both removalFailReason and answer.
    table.removeRemoteEndpoint = [](PRESService *s, int32_t *failReason, const MIGGuid *, REDAWorker *) {
        self(s)->calls.push_back("removeRemoteEndpoint");
        if (failReason != nullptr) {
            *failReason = self(s)->removalFailReason;
        }
        return self(s)->answer;
    };
    // The number removed is written on every call, also when the answer is false. Unlike
    // failReason above, removedOut has to point at a variable.
    table.removeRemoteEndpointsByTopic = [](PRESService *s, int32_t *, int32_t *removedOut,
                                            const REDAWeakReference *, REDAWorker *) {
        self(s)->calls.push_back("removeRemoteEndpointsByTopic");
        *removedOut = self(s)->removedPerCall;
        return self(s)->answer;
    };
    table.removeMatchingRemoteEndpoints = [](PRESService *s, const PRESRemoteEndpointMatcher *matcher,
                                             REDAWorker *) {
        self(s)->calls.push_back("removeMatchingRemoteEndpoints");
        // Stored by value, so a test can inspect the matcher after the call that passed it has
        // returned.
        self(s)->matchers.push_back(*matcher);
        return self(s)->answer;
    };
    // Does not look at answer: unregistering succeeds even while a test makes the other calls
    // fail.
    table.unregisterRemoteEndpoint = [](PRESService *s, int32_t *failReason, void *, void *, REDAWorker *) {
        self(s)->calls.push_back("unregisterRemoteEndpoint");
        if (failReason != nullptr) {
            *failReason = PRES_RETCODE_OK;
        }
        return true;
    };
    table.notifyOfTopicDataChange = [](PRESService *s, const void *, const PRESSequenceOctet *,
                                       REDAWorker *) {
        self(s)->calls.push_back("notifyOfTopicDataChange");
        return self(s)->answer;
    };
    // Returns the entity the test has set, whatever GUID is asked for.
    table.lookupEntity = [](PRESService *s, void *, const MIGGuid *, REDAWorker *) {
        self(s)->calls.push_back("lookupEntity");
        return self(s)->entity;
    };
    table.finalizeFilteredRemoteReader = [](PRESService *s, const REDAWeakReference *, REDAWorker *) {
        self(s)->calls.push_back("finalizeFilteredRemoteReader");
        return self(s)->answer;
    };
}

QAVNetioLocator Pres_locator(uint8_t lastOctet, uint32_t port) {
    QAVNetioLocator locator;
    QAVNetioLocator_initialize(&locator);
    locator.transport = 1;
    locator.address.octets[12] = 127;
    locator.address.octets[15] = lastOctet;
    locator.port = port;
    return locator;
}

// Works on a copy, so the shared default stays unchanged. The count has to agree with the number
// of locators filled in.
PRESParticipantProperty Pres_propertyWithLocators() {
    PRESParticipantProperty property = PRES_PARTICIPANT_PROPERTY_DEFAULT;
    property.defaultUnicastLocators.count = 1;
    property.defaultUnicastLocators.locators[0] = Pres_locator(1, 7410);
    return property;
}

// Failures are reported with ADD_FAILURE because a fatal assertion cannot be used in a
// constructor. Construction may thus stop halfway, which is why the destructor tests pointers
// before using them.
ParticipantFixture::ParticipantFixture(bool passiveFacade, bool monotonicClock) : passive(passiveFacade) {
    // Room for the per-worker objects of the participant, a publish-subscribe service (a
    // cursor per table slot) and its six reliability-engine services.
    workerFactory = REDAWorkerFactory_new(256);
    worker = REDAWorkerFactory_createWorker(workerFactory, "main");
    databaseArea = REDAWorkerFactory_createExclusiveArea(workerFactory, 50);
    if (passive) {
        database = REDADatabase_new(workerFactory, databaseArea, nullptr, worker);
    } else {
        // The timer comes first because the active database is given it. The period of one second
        // means that cleanup also runs on its own, beside the passes made by the fixture.
        cleanupTimer = QAVEventSmartTimer_new();
        QAVEventActiveDatabaseProperty databaseProperty = QAVEventActiveDatabaseProperty_DEFAULT;
        databaseProperty.cleanupPeriod = {1, 0};
        activeDatabase = QAVEventActiveDatabase_new(workerFactory, databaseArea, cleanupTimer,
                                                    &cleanupListener, &databaseProperty, nullptr, worker);
        // In this mode the pointer is only a view of the active database's inner database. The
        // destructor deletes the active one and must not delete this one as well.
        database = activeDatabase != nullptr ? activeDatabase->database : nullptr;
    }
    if (database == nullptr) {
        ADD_FAILURE() << "no database";
        return;
    }
    participantArea = REDADatabase_createExclusiveArea(database, 45, worker);
    recordArea = REDADatabase_createExclusiveArea(database, 48, worker);
    configuratorArea = REDADatabase_createExclusiveArea(database, 30, worker);
    configurator = QAVNetioConfigurator_new(nullptr, database, configuratorArea, nullptr, worker);
    testClock.parent = {};
    // Set after parent has been cleared, which would otherwise wipe it out again.
    testClock.parent.getTime = testClockGetTime;
    if (monotonicClock) {
        monotonic_ = QAVMonotonicClock_new();
        clock = monotonic_;
        // Peers read source timestamps as wall-clock times (ordering by source time, lifespan).
        wall_ = QAVSystemClock_init();
        externalClock = wall_;
    } else {
        // One test clock serves as both internal and external clock, so the two cannot drift apart
        // and time is what the test sets.
        clock = &testClock.parent;
        externalClock = clock;
    }
    if (configurator == nullptr || participantArea == nullptr || recordArea == nullptr ||
        (monotonicClock && (monotonic_ == nullptr || wall_ == nullptr))) {
        ADD_FAILURE() << "no configurator, area or clock";
    }
}

// The caller's property is copied, and two fields are overwritten whatever it held. The fixture
// keeps a single participant pointer, so call destroy() before creating another. The result may be
// null, and the caller has to check it.
PRESParticipant *ParticipantFixture::create(const PRESParticipantProperty *property) {
    PRESParticipantProperty own = property != nullptr ? *property : PRES_PARTICIPANT_PROPERTY_DEFAULT;
    // The database is passed as an untyped pointer, so this flag is what tells the participant
    // which kind it gets. Flag and pointer are both chosen by passive and must stay in step.
    own.passiveFacade = passive ? 1 : 0;
    // Ten milliseconds, so that a deletion that has to wait for shutdown polls often and tests
    // stay quick.
    own.activeFacadeProperty.shutdownPollPeriod = {0, 10 * QAVClockTime_FRACTION_PER_MILLISECOND};
    void *db = passive ? static_cast<void *>(database) : static_cast<void *>(activeDatabase);
    participant = PRESParticipant_new(&guid, configurator, workerFactory, db, clock, externalClock,
                                      participantArea, recordArea, nullptr, nullptr, &own, nullptr, 0,
                                      nullptr, nullptr, nullptr, worker);
    return participant;
}

// A test may call this itself to check deletion. The pointer is then cleared, so the call from the
// destructor does nothing.
void ParticipantFixture::destroy() {
    if (participant != nullptr) {
        int32_t failReason = PRES_RETCODE_ERROR;
        EXPECT_TRUE(PRESParticipant_delete(participant, &failReason, worker));
        EXPECT_EQ(failReason, PRES_RETCODE_OK);
        participant = nullptr;
    }
}

// Makes up to 20 passes at once and stops at the first that reports everything gone. A passive
// database has only these passes; for an active one it goes on, a millisecond apart, for up to ten
// seconds.
bool ParticipantFixture::databaseEmpty() {
    int allGone = 0;
    for (int pass = 0; pass < 20 && !allGone; ++pass) {
        REDADatabase_cleanup(database, &allGone, worker);
    }
    // The active database's cleanup thread may be inside a pass of its own: what was removed
    // after that pass began stays until the pass ends, however many passes run here meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!passive && !allGone && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        REDADatabase_cleanup(database, &allGone, worker);
    }
    return allGone != 0;
}

bool ParticipantFixture::installTransport(VORN_Transport_Plugin *transport) {
    QAVNetioAliasList aliases{};
    const QAVNetioAddress networkAddress{};
    // The steps are chained, so routes are added only once the plugin is installed, and a missing
    // configurator gives false. The handle filled in here is what the destructor uses to
    // uninstall.
    return configurator != nullptr &&
           QAVNetioConfigurator_installTransportPlugin(configurator, &transportHandle, transport, &aliases,
                                                       &networkAddress, worker) &&
           QAVNetioConfigurator_addDefaultRoutes(configurator, worker);
}

// The participant goes first because it uses everything else. The configurator follows, then the
// areas and the database, and the worker and its factory stay to the end since the steps before
// them need a worker.
ParticipantFixture::~ParticipantFixture() {
    destroy();
    if (configurator != nullptr) {
        // A non-null manager is the sign that a transport was installed through this handle.
        if (transportHandle.manager != nullptr) {
            QAVNetioConfigurator_uninstallTransportPlugin(configurator, &transportHandle, worker);
        }
        QAVNetioConfigurator_disableTables(configurator, worker);
        // Disabling the tables does not finish them: cleanup passes have to run until the
        // configurator reports itself finalized, and only then is it deleted. The limit of 50
        // keeps a stuck table from hanging the test.
        for (int pass = 0; pass < 50 && !QAVNetioConfigurator_isFinalized(configurator);
             ++pass) {
            REDADatabase_cleanup(database, nullptr, worker);
        }
        QAVNetioConfigurator_delete(configurator);
    }
    if (database != nullptr) {
        // The areas are released before the check below, which counts them too. Some may be null
        // if the constructor stopped early.
        for (REDAExclusiveArea *area : {participantArea, recordArea, configuratorArea}) {
            if (area != nullptr) {
                REDADatabase_releaseExclusiveArea(database, area, worker);
            }
        }
        // Nothing of the participant may be left: every table and area goes.
        EXPECT_TRUE(databaseEmpty()) << "a table or area outlived the participant";
    }
    if (passive && database != nullptr) {
        EXPECT_EQ(REDADatabase_delete(database, worker), 1);
    }
    if (activeDatabase != nullptr) {
        // Gives the database up to about a second, 1000 waits of one millisecond, to leave its
        // initial state before it is told to shut down.
        for (int i = 0; i < 1000 && QAVEventActiveDatabase_getState(activeDatabase) ==
                                        QAVEventActiveDatabase_STATE_CREATED;
             ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(QAVEventActiveDatabase_shutdown(activeDatabase, worker), 1);
        for (int i = 0; i < 1000 && QAVEventActiveDatabase_getState(activeDatabase) !=
                                        QAVEventActiveDatabase_STATE_STOPPED;
             ++i) {
            // The cleanup thread may be asleep for the rest of its period; waking it on each round
            // lets it notice the shutdown sooner. The wait is limited to about ten seconds, 1000
            // rounds of 10 milliseconds.
            cleanupTimer->wakeup(cleanupTimer);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(QAVEventActiveDatabase_delete(activeDatabase, worker), 1);
    }
    QAVMonotonicClock_delete(monotonic_);
    QAVSystemClock_delete(wall_);
    // The timer goes only after the active database, which was created with it.
    QAVEventSmartTimer_delete(cleanupTimer);
    // The worker before the database area: destroying it unbinds the cursors it still has,
    // which enters that area.
    REDAWorkerFactory_destroyWorker(workerFactory, worker);
    REDAWorkerFactory_destroyExclusiveArea(workerFactory, databaseArea);
    // Last of all, because the worker and the database area were both made by this factory and are
    // handed back to it.
    REDAWorkerFactory_delete(workerFactory);
}

}  // namespace prestest
