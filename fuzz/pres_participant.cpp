// The participant the presentation-layer fuzz targets run on, made once per process: building it
// costs far more than one input, and what an input leaves in it is taken away by the target.

#include <cstdio>
#include <cstdlib>

#include "fuzz/pres_support.h"
#include "platform/osapi/clock.h"
#include "platform/reda/database.h"
#include "platform/reda/worker.h"
#include "pres/service/ps_service.h"
#include "wire/netio/configurator.h"

namespace {

// Every reading is a millisecond after the one before: time moves, and runs replay alike.
struct FuzzPresClock {
    QAVClock parent;  // first: handed out as the QAVClock
    // Counts readings, not real time; it starts at zero through the empty initializer in
    // FuzzPres_make.
    int64_t milliseconds;
};

// Steps the counter before using it, so the first reading is 1000 s plus 1 ms. The 1500th reading
// has milliseconds 1500, which gives sec 1001 and a frac worth 500 ms. The cast back from QAVClock
// relies on parent being the first field.
int FuzzPres_getTime(QAVClock *clock, QAVClockTime *out) {
    auto *self = reinterpret_cast<FuzzPresClock *>(clock);
    self->milliseconds += 1;
    out->sec = (int32_t)(1000 + self->milliseconds / 1000);
    out->frac = (uint32_t)(self->milliseconds % 1000) * QAVClockTime_FRACTION_PER_MILLISECOND;
    return 1;
}

// Builds from the bottom up: worker factory, worker, database, exclusive areas, configurator,
// participant, since each later call takes results of the earlier ones. The clock is not kept in
// the returned struct and is not deleted here, because the participant is given its address.
FuzzPresParticipant *FuzzPres_make() {
    auto *clock = new FuzzPresClock{};
    clock->parent.getTime = FuzzPres_getTime;
    auto *made = new FuzzPresParticipant{};
    // Room for the per-worker objects of the participant, a publish-subscribe service (a cursor
    // per table slot) and its reliability-engine services.
    made->workerFactory = REDAWorkerFactory_new(256);
    made->worker = REDAWorkerFactory_createWorker(made->workerFactory, "fuzz");
    REDAExclusiveArea *databaseArea = REDAWorkerFactory_createExclusiveArea(made->workerFactory, 50);
    made->database = REDADatabase_new(made->workerFactory, databaseArea, nullptr, made->worker);
    if (made->database == nullptr) {
        fputs("fuzz participant: no database\n", stderr);
        abort();
    }
    REDAExclusiveArea *participantArea = REDADatabase_createExclusiveArea(made->database, 45, made->worker);
    REDAExclusiveArea *recordArea = REDADatabase_createExclusiveArea(made->database, 48, made->worker);
    REDAExclusiveArea *configuratorArea = REDADatabase_createExclusiveArea(made->database, 30, made->worker);
    // No transport: whatever the participant would send finds no destination.
    QAVNetioConfigurator *configurator =
        QAVNetioConfigurator_new(nullptr, made->database, configuratorArea, nullptr, made->worker);
    PRESParticipantProperty property = PRES_PARTICIPANT_PROPERTY_DEFAULT;
    property.passiveFacade = 1;
    // A fixed GUID gives the participant the same identity in each process, so a replayed input
    // meets the same one.
    const MIGGuid guid = {{0x0A0B0C0D, 0x01020304, 0x00000001}, 0x000001C1};
    // Both clock arguments are the same object, so a reading through either one moves the other
    // forward too.
    made->participant =
        PRESParticipant_new(&guid, configurator, made->workerFactory, made->database, &clock->parent,
                            &clock->parent, participantArea, recordArea, nullptr, nullptr, &property, nullptr,
                            0, nullptr, nullptr, nullptr, made->worker);
    if (made->participant == nullptr) {
        fputs("fuzz participant: no participant\n", stderr);
        abort();
    }
    return made;
}

}  // namespace

// The function-local static runs FuzzPres_make on the first call; later calls return the same
// pointer, so whatever one input leaves in the participant is there for the next.
FuzzPresParticipant *FuzzPres_participant() {
    static FuzzPresParticipant *made = FuzzPres_make();
    return made;
}

PRESPsServiceProperty FuzzPres_serviceProperty() {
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
    // Iterates by reference; a copy would leave the array's own elements unchanged.
    for (PRESPsServiceUserObjectSettings &userObject : property.userObject) {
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

// The default property is built once and kept static, so its address stays valid after this call,
// for the service made from it as well.
PRESPsService *FuzzPres_enabledService(int32_t serviceId) {
    static const PRESPsServiceProperty property = FuzzPres_serviceProperty();
    return FuzzPres_enabledService(serviceId, property);
}

// Makes a new service with three new exclusive areas on each call, so two calls do not share a
// service. The condition runs left to right: the null test guards service->base, and enable is
// reached once the participant has accepted the service under serviceId.
PRESPsService *FuzzPres_enabledService(int32_t serviceId, const PRESPsServiceProperty &property) {
    FuzzPresParticipant *p = FuzzPres_participant();
    REDAExclusiveArea *serviceArea = REDADatabase_createExclusiveArea(p->database, 40, p->worker);
    REDAExclusiveArea *semaphoreArea = REDADatabase_createExclusiveArea(p->database, 42, p->worker);
    REDAExclusiveArea *remoteArea = REDADatabase_createExclusiveArea(p->database, 44, p->worker);
    // Static because its address is handed to the service; the services made here share this one
    // empty set of callbacks.
    static const PRESPsServiceFinalizeCallbacks callbacks = {};
    PRESPsService *service = PRESPsService_new(p->participant, nullptr, &property, p->workerFactory,
                                               p->database, nullptr, serviceArea, remoteArea, semaphoreArea,
                                               nullptr, &callbacks, nullptr, nullptr, 0, p->worker);
    if (service == nullptr ||
        !PRESParticipant_assertService(p->participant, serviceId, &service->base, p->worker) ||
        !service->base.enable(&service->base, nullptr, p->worker)) {
        fprintf(stderr, "fuzz: no enabled publish-subscribe service\n");
        abort();
    }
    return service;
}
