#pragma once
// A presentation-layer participant for tests: a worker factory and worker, a database (passive,
// or active with its cleanup thread), a configurator (without transports unless a test installs
// one before it creates the participant), the participant's
// two areas, a clock the test sets (or, as a real participant has them, the monotonic clock for
// its timers and the wall clock for the source timestamps it sends), and a fake service that
// records what the participant asks of it.
//
// Area levels: participant 45 (its tables and the facade), records 48, configurator 30,
// database 50. Destruction deletes the participant when the test has not, then proves the
// database empty: no table of the participant outlives it.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/event/database_cleanup_thread.h"
#include "platform/event/timer.h"
#include "platform/osapi/clock.h"
#include "pres/participant/participant.h"
#include "pres/participant/service.h"

struct VORN_Transport_Plugin;

namespace prestest {

// A clock whose time the test sets.
struct TestClock {
    QAVClock parent;  // first: handed out as the QAVClock
    std::atomic<int32_t> sec{1000};
    std::atomic<uint32_t> frac{0};
    void set(int32_t s, uint32_t f = 0) {
        sec = s;
        frac = f;
    }
    QAVClockTime now() const { return {sec.load(), frac.load()}; }
};

// Records every call and answers as told.
struct FakeService {
    PRESService table;  // first: the participant calls the table with the record
    std::vector<std::string> calls;
    bool hasGroupAnswer = false;
    bool answer = true;          // the boolean slots' result
    int32_t removedPerCall = 0;  // removeRemoteEndpointsByTopic's count
    int32_t removalFailReason = PRES_RETCODE_OK;
    void *entity = nullptr;  // lookupEntity's answer
    PRESGroup group = {};
    std::vector<PRESRemoteEndpointMatcher> matchers;
    FakeService();
    static FakeService *of(PRESService *service) { return reinterpret_cast<FakeService *>(service); }
};

struct ParticipantOptions {
    bool passive = true;
    bool monotonicClock = false;
    const PRESParticipantProperty *property = nullptr;  // NULL: the defaults
};

class ParticipantFixture {
public:
    explicit ParticipantFixture(bool passive = true, bool monotonicClock = false);
    ParticipantFixture(const ParticipantFixture &) = delete;
    ParticipantFixture &operator=(const ParticipantFixture &) = delete;
    ~ParticipantFixture();

    // A participant with the property (NULL: defaults) and this fixture's guid; NULL on failure.
    PRESParticipant *create(const PRESParticipantProperty *property = nullptr);
    void destroy();
    // True when the database holds no table and no area after cleanup passes (with the active
    // database, repeated within a bound until its own cleanup thread's pass is over).
    bool databaseEmpty();
    // Installs the transport (owned by the caller, who deletes it after this fixture) in the
    // configurator with routes for every address of its class; uninstalled by the destructor.
    bool installTransport(VORN_Transport_Plugin *transport);

    MIGGuid guid = {{0x0A0B0C0D, 0x01020304, 0x00000001}, 0x000001C1};
    REDAWorkerFactory *workerFactory = nullptr;
    REDAWorker *worker = nullptr;
    REDAExclusiveArea *databaseArea = nullptr;
    QAVEventTimer *cleanupTimer = nullptr;
    QAVEventActiveDatabaseThreadListener cleanupListener = {};
    QAVEventActiveDatabase *activeDatabase = nullptr;
    REDADatabase *database = nullptr;
    REDAExclusiveArea *participantArea = nullptr;
    REDAExclusiveArea *recordArea = nullptr;
    REDAExclusiveArea *configuratorArea = nullptr;
    QAVNetioConfigurator *configurator = nullptr;
    REDAWeakReference transportHandle = REDA_WEAK_REFERENCE_INVALID;
    TestClock testClock;
    QAVClock *clock = nullptr;
    QAVClock *externalClock = nullptr;  // stamps source times; the test's clock unless monotonic
    bool passive = true;
    PRESParticipant *participant = nullptr;

private:
    QAVClock *monotonic_ = nullptr;
    QAVClock *wall_ = nullptr;
    bool databaseDeleted_ = false;
};

// A property with every locator list empty but for a unicast locator 127.0.0.1:port.
PRESParticipantProperty Pres_propertyWithLocators();
QAVNetioLocator Pres_locator(uint8_t lastOctet, uint32_t port);

}  // namespace prestest
