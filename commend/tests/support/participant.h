#pragma once
// A participant as far as the reliability engine needs one, for tests: a worker factory and
// worker, an active database with its cleanup thread, a configurator with one transport
// installed (routes for every address of its class), the exclusive areas at the participant's
// levels, a monotonic clock and a facade (active unless asked otherwise). Destruction ends the
// facade (when the test has not), then everything else, in the participant's order.
//
// Area levels: service tables 10, configurator 30, records 40, facade 45, database 50. The
// facade's area lies above the services' record areas because services change the sender's,
// receiver's and interpreter's tables while they hold their records.

#include <cstdint>
#include <string>
#include <vector>

#include "commend/facade/facade.h"
#include "platform/event/database_cleanup_thread.h"
#include "platform/event/timer.h"
#include "wire/cdr/rtps_primitives.h"
#include "wire/netio/configurator.h"

struct CommendTestParticipantOptions {
    MIGGuidPrefix prefix = {0x0A0B0C0D, 0x01020304, 0x00000001};
    bool passive = false;
    const COMMENDFacadeThreadListener *threadListener = nullptr;
    // Changes to COMMEND_FACADE_PROPERTY_DEFAULT; the prefix is always set.
    int32_t threadNameNumberA = 0;
    int32_t threadNameNumberB = 0;
    int32_t threadNameKind = 0;
    QAVClockTime shutdownPollPeriod = {0, 10 * QAVClockTime_FRACTION_PER_MILLISECOND};
    bool failEventGenerator = false;    // an event generator property that cannot work
    int32_t receiveBufferSize = 65536;  // the receiver pool's setting: room for any datagram
};

class CommendTestParticipant {
public:
    // transport: installed under its class name, with routes for its class; NULL: none.
    explicit CommendTestParticipant(
        VORN_Transport_Plugin *transport,
        const CommendTestParticipantOptions &options = CommendTestParticipantOptions());
    CommendTestParticipant(const CommendTestParticipant &) = delete;
    CommendTestParticipant &operator=(const CommendTestParticipant &) = delete;
    ~CommendTestParticipant();

    // False when something could not be made (the gtest failure is recorded).
    bool ok() const { return facade != nullptr; }
    // The active facade's pre-shutdown wake-up (at most once): every facade thread has ended
    // when it returns, so the services may be shut down and deleted next, as the participant
    // does. True on success.
    bool stopThreads();
    // The active facade's first two steps (stopThreads, then shutdown), each at most once: what
    // is left is its deletion. True when both succeeded.
    bool shutDown();
    // The active facade's three steps, each at most once; true when all succeeded.
    bool endFacade();
    // A worker of the participant's factory, destroyed with it.
    REDAWorker *newWorker(const std::string &name);
    // Runs database cleanups on the calling test's worker until done() or a bound.
    template <typename Done>
    bool cleanupUntil(Done done) {
        for (int pass = 0; pass < 50 && !done(); ++pass) {
            REDADatabase_cleanup(database, nullptr, worker);
        }
        return done();
    }

    MIGGuidPrefix prefix;
    REDAWorkerFactory *workerFactory = nullptr;
    REDAWorker *worker = nullptr;
    REDAExclusiveArea *databaseArea = nullptr;
    QAVEventTimer *cleanupTimer = nullptr;
    QAVEventActiveDatabaseThreadListener cleanupListener = {};
    QAVEventActiveDatabase *activeDatabase = nullptr;
    REDADatabase *database = nullptr;
    REDAExclusiveArea *serviceArea = nullptr;       // 10: the services' tables
    REDAExclusiveArea *configuratorArea = nullptr;  // 30
    REDAExclusiveArea *recordArea = nullptr;        // 40: writer and reader records
    REDAExclusiveArea *facadeArea = nullptr;        // 45
    QAVClock *clock = nullptr;
    QAVNetioConfigurator *configurator = nullptr;
    VORN_Transport_Plugin *transport = nullptr;  // the one installed, as given
    REDAWeakReference transportHandle = REDA_WEAK_REFERENCE_INVALID;
    COMMENDFacadeProperty facadeProperty = {};
    COMMENDFacade *facade = nullptr;
    bool passive = false;

private:
    bool preShutdownDone_ = false;
    bool shutdownDone_ = false;
    std::vector<REDAWorker *> workers_;
};

// An entry-port or destination descriptor for an IPv4-form address a.b.c.d and port.
QAVNetioLocatorInfo CommendTest_locatorInfo(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint32_t port,
                                            int32_t classid = VORN_TRANSPORT_CLASSID_UDPv4);
QAVNetioLocator CommendTest_locator(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint32_t port,
                                    int32_t classid = VORN_TRANSPORT_CLASSID_UDPv4);
