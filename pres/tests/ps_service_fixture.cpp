/*
 * Sets up a participant with three exclusive areas, makes a service on them, and takes everything
 * down in the opposite order. When a constructor step fails it records a test failure, and an
 * early return leaves the later members null. create() reads the property, callbacks and listeners
 * as they stand at that moment, so a test changes them beforehand. destroy() clears the service
 * pointer, so a second call, such as the destructor's, does nothing; a test that deletes the
 * service itself must clear the pointer too.
 */
#include "pres/tests/ps_service_fixture.h"

#include "platform/reda/database.h"
#include "pres/participant/participant.h"

namespace prestest {

PRESPsServiceProperty PsService_defaultProperty() {
    const PRESPsServiceAllocation small = {{4, -1, -1}, 4};
    PRESPsServiceProperty property = {};
    property.localWriter = small;
    property.localReader = small;
    property.remoteWriter = small;
    property.remoteReader = small;
    property.matchingReaderWriterPair = small;
    property.matchingWriterReaderPair = small;
    property.localPublisher = small;
    property.localSubscriber = small;
    property.readConditionAllocation = {4, -1, -1};
    property.queryConditionAllocation = {4, -1, -1};
    property.maxGatherDestinations = 8;
    property.subscriberGroupDataMaxLength = 64;
    property.publisherGroupDataMaxLength = 64;
    property.readerUserDataMaxLength = 64;
    property.writerUserDataMaxLength = 64;
    property.topicDataMaxLength = 64;
    property.partitionMaxCumulativeCharacters = 256;
    property.contentfilterPropertyMaxLength = 256;
    for (PRESPsServiceUserObjectSettings &userObject : property.userObject) {
        // Size 0 means no user object, and the alignment of 4 then has no effect.
        userObject = {0, 4};
    }
    property.maxLivelinessLossDetectionPeriod = QAVClockTime_INFINITE;
    property.writerPropertyListMaxLength = 8;
    property.writerPropertyStringMaxLength = 256;
    property.readerPropertyListMaxLength = 8;
    property.readerPropertyStringMaxLength = 256;
    property.channelSeqMaxLength = 4;
    property.channelFilterExpressionMaxLength = 64;
    return property;
}

PsServiceFixture::PsServiceFixture(const PsServiceFixtureOptions &options)
    : base(options.passive, options.monotonicClock) {
    worker = base.worker;
    database = base.database;
    if (options.guid != nullptr) {
        base.guid = *options.guid;
    }
    if (options.transport != nullptr && !base.installTransport(options.transport)) {
        ADD_FAILURE() << "the transport is not installed";
        return;
    }
    participant = base.create(options.participantProperty);
    if (participant == nullptr) {
        ADD_FAILURE() << "no participant";
        return;
    }
    // The service's levels lie below the participant's, so a worker already inside a participant
    // area cannot enter these.
    serviceArea = REDADatabase_createExclusiveArea(database, PS_SERVICE_AREA_LEVEL, worker);
    semaphoreArea = REDADatabase_createExclusiveArea(database, PS_SEMAPHORE_AREA_LEVEL, worker);
    remoteEndpointArea = REDADatabase_createExclusiveArea(database, PS_REMOTE_ENDPOINT_AREA_LEVEL, worker);
    if (serviceArea == nullptr || semaphoreArea == nullptr || remoteEndpointArea == nullptr) {
        ADD_FAILURE() << "no service areas";
    }
}

PRESPsService *PsServiceFixture::create() {
    service =
        PRESPsService_new(participant, nullptr, &property, base.workerFactory, database, nullptr, serviceArea,
                          remoteEndpointArea, semaphoreArea, statusListener, &finalizeCallbacks,
                          readerQueueValue, serviceListener, serviceListenerMask, worker);
    if (service != nullptr) {
        // A refused registration fails the test but the service is still returned, so destroy()
        // can take it down.
        EXPECT_TRUE(PRESParticipant_assertService(participant, PS_SERVICE_ID, &service->base, worker));
    }
    return service;
}

void PsServiceFixture::destroy() {
    if (service == nullptr) {
        return;
    }
    // EXPECT_TRUE does not stop here: the service is deleted even when its shutdown is refused.
    EXPECT_TRUE(PRESPsService_shutdown(&service->base, nullptr, worker));
    PRESPsService_delete(&service->base, worker);
    service = nullptr;
}

PsServiceFixture::~PsServiceFixture() {
    destroy();
    // The participant forgets its services when it goes; the areas go with the last table.
    base.destroy();
    // An early return in the constructor leaves areas null, hence the check. Releasing uses the
    // database and the worker, so base.destroy() must leave both standing.
    for (REDAExclusiveArea *area : {serviceArea, semaphoreArea, remoteEndpointArea}) {
        if (area != nullptr) {
            REDADatabase_releaseExclusiveArea(database, area, worker);
        }
    }
}

}  // namespace prestest
