#pragma once
// A publish-subscribe service on a real participant for tests: the participant fixture (worker
// factory, worker, database, participant with the passive facade), the service's three
// exclusive areas, and the service made from a property the test may change before create().
// The service registers with the participant under id 1.
//
// Area levels: service 40 (its tables and the group records), semaphore table 42, remote
// endpoint records 44; the participant's are 45 (tables and facade) and 48 (records), the
// database's 50. Destruction shuts the service down and deletes it when the test has not, then
// the participant fixture proves that no table of either outlives them.

#include <gtest/gtest.h>

#include "pres/service/ps_service.h"
#include "pres/tests/participant_fixture.h"

namespace prestest {

constexpr int32_t PS_SERVICE_ID = 1;
constexpr int32_t PS_SERVICE_AREA_LEVEL = 40;
constexpr int32_t PS_SEMAPHORE_AREA_LEVEL = 42;
constexpr int32_t PS_REMOTE_ENDPOINT_AREA_LEVEL = 44;

// Small allocations ({4, unlimited, doubling}, 4 hash buckets), every optional pool on (data
// lengths 64, property lists of 8 entries in 256 characters, 4 channels of 64-character
// expressions), partitions of up to 256 characters with the terminator, no user objects.
PRESPsServiceProperty PsService_defaultProperty();

// How the participant under the service is made: the participant fixture's facade and clock,
// the participant's GUID and property (NULL: defaults), and a transport installed in its
// configurator before the participant is made (NULL: none; owned by the caller, deleted after
// the fixture).
struct PsServiceFixtureOptions {
    bool passive = true;
    bool monotonicClock = false;
    const MIGGuid *guid = nullptr;  // NULL: the participant fixture's
    const PRESParticipantProperty *participantProperty = nullptr;
    VORN_Transport_Plugin *transport = nullptr;
};

class PsServiceFixture {
public:
    explicit PsServiceFixture(const PsServiceFixtureOptions &options = PsServiceFixtureOptions());
    PsServiceFixture(const PsServiceFixture &) = delete;
    PsServiceFixture &operator=(const PsServiceFixture &) = delete;
    ~PsServiceFixture();

    // The service from property, finalizeCallbacks and the listeners below, registered with
    // the participant; NULL when PRESPsService_new fails.
    PRESPsService *create();
    // Shuts the service down (expecting success) and deletes it.
    void destroy();

    PRESService *table() { return &service->base; }

    ParticipantFixture base;
    REDAWorker *worker = nullptr;
    REDADatabase *database = nullptr;
    PRESParticipant *participant = nullptr;
    REDAExclusiveArea *serviceArea = nullptr;
    REDAExclusiveArea *semaphoreArea = nullptr;
    REDAExclusiveArea *remoteEndpointArea = nullptr;

    PRESPsServiceProperty property = PsService_defaultProperty();
    PRESPsServiceFinalizeCallbacks finalizeCallbacks = {};
    PRESPsServiceListener *serviceListener = nullptr;
    uint32_t serviceListenerMask = 0;
    void *statusListener = nullptr;
    const PRESPsReaderQueueInfoCallbacks *readerQueueValue = nullptr;

    PRESPsService *service = nullptr;
};

}  // namespace prestest
