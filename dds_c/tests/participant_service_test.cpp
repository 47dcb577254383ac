// The publish/subscribe service and liveliness parts of a participant over a real presentation
// participant: creation from the QoS, registration under service id 1, the shutdown
// precondition, the QoS they hold, the status and remote endpoint listeners.

#include "dds_c/participant/participant_service.h"

#include <gtest/gtest.h>

#include <cstring>

#include "dds_c/participant/participant_liveliness.h"
#include "dds_c/tests/participant_layers_fixture.h"
#include "dds_c/tests/qos_check_log.h"
#include "platform/reda/database.h"
#include "pres/service/ps_group.h"

namespace {

using ddstest::PARTICIPANT_LAYERS_RECORD_SIZES;
using ddstest::PresentationSide;

// The service part over a created presentation part; tear-down stops the facade's threads, then
// shuts the service down and deletes it as participant deletion does, the tables it removed
// finalized before the record goes.
struct ServiceSide {
    // Holds a reference, so the presentation side has to be declared before this object. Locals
    // are destroyed in reverse order, which makes the service go first.
    explicit ServiceSide(PresentationSide &presentation) : side(presentation) {}
    ~ServiceSide() {
        // Without a successful `create` there is no service to shut down, and the tear-down is
        // left to the presentation side.
        if (!made) {
            return;
        }
        REDAWorker *w = side.layers.worker;
        side.wakeup();
        // The checks in this destructor are `EXPECT` because the fatal `ASSERT` forms can't be
        // used in a destructor. A failing step therefore doesn't prevent the later ones.
        EXPECT_EQ(DDS_DomainParticipantService_prefinalize(&part, side.presentation.participant, w),
                  DDS_RETCODE_OK);
        REDADatabase_cleanup(side.layers.activeDatabase->database, nullptr, w);
        EXPECT_EQ(DDS_DomainParticipantService_finalize(&part, side.presentation.participant, w),
                  DDS_RETCODE_OK);
    }
    // A copy would run the tear-down a second time on the same service.
    ServiceSide(const ServiceSide &) = delete;
    ServiceSide &operator=(const ServiceSide &) = delete;

    // Returns the result of the initialization, where 0 is success, and records success in `made`
    // so that the destructor knows whether it has work. The listener is optional and is handed on
    // as it is.
    int create(PRESRemoteEndpointConfigListener *remoteEndpointListener = nullptr) {
        const ddstest::ParticipantLayersFixture &l = side.layers;
        const int result = DDS_DomainParticipantService_initialize(
            &part, nullptr, &side.qos, side.presentation.participant, nullptr, l.configurator, nullptr, 0,
            remoteEndpointListener, l.activeDatabase, l.tableArea, l.remoteEndpointArea, l.blockingArea,
            l.internalClock, l.workerFactory, &PARTICIPANT_LAYERS_RECORD_SIZES, l.worker);
        made = result == 0;
        return result;
    }

    // Usable only after a successful `create`, which fills `part.service`.
    PRESService *table() { return &part.service->base; }

    // Creates the group through the service's own function table, with the reader group kind that
    // makes it a subscriber. The caller has to destroy it through `destroyGroup` before the
    // service is shut down, since an outstanding group fails the shutdown precondition.
    PRESGroup *makeSubscriber() {
        PRESPsReaderGroupProperty property{};
        char noPartition[] = "";
        property.partition = {1, 0, noPartition};
        int32_t failReason = 0;
        return table()->createGroup(table(), &failReason, nullptr, (int32_t)PRES_ENTITY_KIND_READER_GROUP,
                                    &property, nullptr, 0, nullptr, side.layers.worker);
    }

    PresentationSide &side;
    DDS_DomainParticipantService part = {};
    bool made = false;
};

class ParticipantService : public ::testing::Test {
protected:
    // The same guard as in the other participant tests: the body isn't run unless the process is
    // in a private network namespace.
    void SetUp() override {
        if (!ddstest::ParticipantLayers_inPrivateNetns()) {
            GTEST_SKIP() << "builds a participant with its transport: run inside scripts/netns";
        }
    }
};

TEST_F(ParticipantService, TheServiceIsRegisteredUnderIdOneAndEnabled) {
    PresentationSide side;
    ASSERT_TRUE(side.create());
    ServiceSide service(side);
    ASSERT_EQ(service.create(), 0);
    EXPECT_EQ(service.part.service_id, 1);
    // The participant's registry and the part refer to the same object, so the lookup has to
    // return the very address of the service's base.
    EXPECT_EQ(PRESParticipant_lookupService(side.presentation.participant, 1), service.table());
    EXPECT_EQ(DDS_DomainParticipantService_enable(&service.part, side.layers.worker), DDS_RETCODE_OK);
    // Checked after enabling and not after creation, as enabling is the step this expectation is
    // about.
    EXPECT_NE(service.part.service->beWriterService, nullptr);
}

TEST_F(ParticipantService, AnOutstandingSubscriberStopsTheShutdown) {
    PresentationSide side;
    ASSERT_TRUE(side.create());
    ServiceSide service(side);
    ASSERT_EQ(service.create(), 0);
    REDAWorker *w = side.layers.worker;
    // The passing check before the subscriber exists shows that the later refusal comes from the
    // subscriber and not from something left by creation.
    EXPECT_EQ(DDS_DomainParticipantService_checkShutdownPrecondition(&service.part,
                                                                     side.presentation.participant, w),
              DDS_RETCODE_OK);
    PRESGroup *subscriber = service.makeSubscriber();
    ASSERT_NE(subscriber, nullptr);
    {
        DdsLog log;
        EXPECT_EQ(DDS_DomainParticipantService_checkShutdownPrecondition(&service.part,
                                                                         side.presentation.participant, w),
                  DDS_RETCODE_PRECONDITION_NOT_MET);
        EXPECT_TRUE(
            log.contains("DDS_DomainParticipantService_checkShutdownPrecondition:!service has outstanding "
                         "publisher/subscriber\n"))
            << log.text();
    }
    // Needed for more than the next check: the tear-down of `service` expects its shutdown to
    // succeed.
    EXPECT_TRUE(service.table()->destroyGroup(service.table(), nullptr, subscriber, w));
    // The same call succeeds again, so a refused check leaves nothing behind and can be repeated
    // once the subscriber is gone.
    EXPECT_EQ(DDS_DomainParticipantService_checkShutdownPrecondition(&service.part,
                                                                     side.presentation.participant, w),
              DDS_RETCODE_OK);
}

TEST_F(ParticipantService, ItsResourceLimitsAreReadBackAndCannotChange) {
    PresentationSide side;
    // Set before `create` because the layers are built from `side.qos`. The value 17 then has to
    // come back from the service part.
    side.qos.resource_limits.local_writer_allocation.initial_count = 17;
    ASSERT_TRUE(side.create());
    ServiceSide service(side);
    ASSERT_EQ(service.create(), 0);
    REDAWorker *w = side.layers.worker;
    DDS_DomainParticipantQos read = DDS_DomainParticipantQos_INITIALIZER;
    // Starts from the defaults so that the fields the service part doesn't write have defined
    // values when `read` is passed to `set_qos` below.
    ASSERT_EQ(DDS_DomainParticipantQos_get_defaultI(&read), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_DomainParticipantService_get_qos(&service.part, &read, w), DDS_RETCODE_OK);
    EXPECT_EQ(read.resource_limits.local_writer_allocation.initial_count, 17);
    // Setting the QoS that the part was built from is accepted: immutability forbids a change, not
    // the call itself.
    EXPECT_EQ(
        DDS_DomainParticipantService_set_qos(&service.part, &side.qos, &PARTICIPANT_LAYERS_RECORD_SIZES, w),
        DDS_RETCODE_OK);
    // One step from 17 to 18 is the difference that has to turn the accepted call into
    // `IMMUTABLE_POLICY`.
    read.resource_limits.local_writer_allocation.initial_count = 18;
    DdsLog log;
    EXPECT_EQ(DDS_DomainParticipantService_set_qos(&service.part, &read, &PARTICIPANT_LAYERS_RECORD_SIZES, w),
              DDS_RETCODE_IMMUTABLE_POLICY);
    EXPECT_TRUE(log.contains("DDS_DomainParticipantService_set_qos:ERROR: Failed to set QoS\n"))
        << log.text();
    DDS_DomainParticipantQos_finalize(&read);
}

TEST_F(ParticipantService, OnlyACompleteRemoteEndpointListenerIsInstalled) {
    PRESRemoteEndpointConfigListener complete = {};
    // Makes sure that the record is three pointers and nothing more, so that the fill below gives
    // a non-null value to all of its slots. The test has to be revisited if a slot is added.
    ASSERT_TRUE(sizeof(complete) == 3 * sizeof(void *));
    // Any non-null slots do: the service only keeps the record until a remote endpoint appears.
    memset(&complete, 0x11, sizeof(complete));
    PRESRemoteEndpointConfigListener partial = complete;
    // A single empty slot is enough to make the listener incomplete.
    partial.onRemoteEndpointRemoved = nullptr;
    struct Case {
        PRESRemoteEndpointConfigListener *listener;
        bool installed;
    };
    // The service keeps the pointer and not a copy, as the comparison below shows, so both records
    // are declared outside the loop and outlive the service of each pass.
    for (const Case &c : {Case{&complete, true}, Case{&partial, false}}) {
        SCOPED_TRACE(c.installed ? "complete" : "partial");
        PresentationSide side;
        ASSERT_TRUE(side.create());
        ServiceSide service(side);
        // An incomplete listener isn't an error: creation succeeds, and the service simply ends up
        // with none installed.
        ASSERT_EQ(service.create(c.listener), 0);
        EXPECT_EQ(PRESPsService_getRemoteEndpointConfigListener(service.table()),
                  c.installed ? c.listener : nullptr);
    }
}

TEST_F(ParticipantService, TheStatusListenerCarriesItsContextUntilUnset) {
    PresentationSide side;
    ASSERT_TRUE(side.create());
    ServiceSide service(side);
    ASSERT_EQ(service.create(), 0);
    int context = 0;
    DDS_DomainParticipantServiceStatusListener callbacks = {};
    // The lambda captures nothing, so it converts to a plain function pointer that can be compared
    // with the installed one below.
    callbacks.onNewMatchingPair = [](void *, const PRESLocalEndpoint *, const MIGGuid *, REDAWorker *) {};
    REDAWorker *w = side.layers.worker;
    ASSERT_EQ(DDS_DomainParticipantService_set_status_listener(&service.part, &context, &callbacks, w), 0);
    ASSERT_NE(service.part.status_listener, nullptr);
    // The part and the service point to one listener object. Unsetting has to clear both pointers,
    // or the one left would still lead to a listener that was taken away.
    EXPECT_EQ(service.part.service->statusListener, service.part.status_listener);
    EXPECT_EQ(service.part.status_listener->listenerData, &context);
    EXPECT_EQ(service.part.status_listener->onNewMatchingPair, callbacks.onNewMatchingPair);
    DDS_DomainParticipantService_unset_status_listener(&service.part, side.presentation.participant, w);
    EXPECT_EQ(service.part.status_listener, nullptr);
    EXPECT_EQ(service.part.service->statusListener, nullptr);
}

// The liveliness part's channel needs the service: its writer and reader live in service 1.
TEST_F(ParticipantService, TheLivelinessPartKeepsTheParticipantMessageLengthAndRunsItsChannel) {
    PresentationSide side;
    side.qos.resource_limits.participant_message_data_max_length = 300;
    ASSERT_TRUE(side.create());
    ServiceSide service(side);
    ASSERT_EQ(service.create(), 0);
    REDAWorker *w = side.layers.worker;
    // Comes before the liveliness part is initialized, so that the service is already enabled when
    // the channel's endpoints are created in it.
    ASSERT_EQ(DDS_DomainParticipantService_enable(&service.part, w), DDS_RETCODE_OK);
    DDS_DomainParticipantLiveliness liveliness = {};
    // The `service_id` ties the part to the service created above. The fixture's table area is
    // used for both area arguments.
    ASSERT_EQ(DDS_DomainParticipantLiveliness_initialize(
                  &liveliness, &side.qos, service.part.service_id, side.presentation.participant,
                  PRESParticipant_getFacade(side.presentation.participant), side.layers.tableArea,
                  side.layers.tableArea, w),
              0);
    ASSERT_NE(liveliness.inter_participant, nullptr);
    EXPECT_EQ(liveliness.inter_participant->property.maxDataLength, 300);
    DDS_DomainParticipantQos read = DDS_DomainParticipantQos_INITIALIZER;
    DDS_DomainParticipantLiveliness_get_qos(&liveliness, &read);
    EXPECT_EQ(read.resource_limits.participant_message_data_max_length, 300);

    // The order from here matters: shut down, stop the threads, then finalize. This is done before
    // the test returns, as the service that holds the channel's endpoints is torn down at that
    // point. `wakeup` runs once more in that tear-down, so it has to bear a repeated call.
    EXPECT_EQ(DDS_DomainParticipantLiveliness_enableI(&liveliness, side.presentation.participant, w), 0);
    EXPECT_EQ(DDS_DomainParticipantLiveliness_shutdownI(&liveliness, w), 0);
    side.wakeup();  // its endpoints' events may still run until the facade's threads stop
    DDS_DomainParticipantLiveliness_finalize(&liveliness, w);
    EXPECT_EQ(liveliness.inter_participant, nullptr);
    EXPECT_EQ(DDS_DomainParticipantLiveliness_shutdownI(&liveliness, w), 0);  // nothing left to shut down
}

}  // namespace
