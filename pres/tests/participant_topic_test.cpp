// Local topics: creation with its counts and refusals, waiting for a topic, enabling and
// destruction; inconsistent topics counted once and delivered to the listener in charge; flow
// controllers; the shutdown that refuses while entities remain.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "platform/osapi/semaphore.h"
#include "platform/reda/cursor.h"
#include "platform/reda/worker.h"
#include "platform/tests/log_capture.h"
#include "pres/participant/flow_controller.h"
#include "pres/participant/lifecycle.h"
#include "pres/participant/participant_internal.h"
#include "pres/participant/topic.h"
#include "pres/tests/participant_fixture.h"

namespace prestest {
namespace {

// Follows topics and flow controllers from creation to destruction on a participant with small
// tables, checking that each refusal leaves counts and registrations as they were.
// InconsistentListener receives callbacks through two embedded listeners that write the same
// fields, so a test can see whether the topic's or the participant's listener was called. The
// fixture plays the event thread through runInvokeEvent, so listener calls can be counted right
// after it. Use counts run through all of it: a topic holds its type, endpoints and found handles
// hold a topic, and writers hold a flow controller.
struct InconsistentListener {
    // Must stay the first member: the topic callback casts its listener pointer straight to the
    // whole struct, which holds only at offset 0.
    PRESTopicListener topicListener;
    PRESParticipantListener participantListener;
    int calls = 0;
    PRESTopic *topic = nullptr;
    PRESInconsistentTopicStatus status = {0, 0};
    InconsistentListener() {
        // The lambda captures nothing so that it converts to a plain function pointer; the object
        // therefore has to be recovered from the listener's address.
        topicListener.onInconsistentTopic = [](PRESTopicListener *l, PRESTopic *t,
                                               const PRESInconsistentTopicStatus *s, REDAWorker *) {
            auto *self = reinterpret_cast<InconsistentListener *>(l);
            ++self->calls;
            self->topic = t;
            // Copied by value, so the test can still read the status after the callback has
            // returned.
            self->status = *s;
        };
        participantListener.onInconsistentTopic = [](PRESParticipantListener *l, PRESTopic *t,
                                                     const PRESInconsistentTopicStatus *s, REDAWorker *) {
            // This listener lies behind topicListener, so its offset is taken off in bytes to
            // reach the start of the struct; a plain cast would point into the middle of it.
            auto *self = reinterpret_cast<InconsistentListener *>(
                reinterpret_cast<char *>(l) - offsetof(InconsistentListener, participantListener));
            ++self->calls;
            self->topic = t;
            self->status = *s;
        };
    }
};

class ParticipantTopicTest : public ::testing::Test {
protected:
    void SetUp() override {
        PRESParticipantProperty property = PRES_PARTICIPANT_PROPERTY_DEFAULT;
        // Small limits let a test fill the tables quickly: the fourth topic and the third flow
        // controller are refused.
        property.localTopicTable.maximal = 3;
        property.flowControllerTable.maximal = 2;
        property.remoteParticipantLivelinessCheck = 0;
        ASSERT_NE(f.create(&property), nullptr);
        // The member has no initialiser, so it is cleared before the registrations read it. Both
        // types share this plugin, with no attach or detach callback set.
        memset(&plugin, 0, sizeof(plugin));
        ASSERT_TRUE(PRESParticipant_registerType(p(), nullptr, &plugin, "A", nullptr, f.worker));
        ASSERT_TRUE(PRESParticipant_registerType(p(), nullptr, &plugin, "B", nullptr, f.worker));
    }
    PRESParticipant *p() { return f.participant; }
    // Returns null when the topic is refused. The defaults suit tests that need just a topic of
    // type "A", without a listener or a fail reason.
    PRESTopic *create(const char *name, const char *type = "A", PRESTopicListener *listener = nullptr,
                      uint32_t mask = 0, int32_t *failReason = nullptr) {
        return PRESParticipant_createTopic(p(), failReason, nullptr, name, type, PRES_TOPIC_KIND_USER,
                                           nullptr, listener, mask, f.worker);
    }
    void enableParticipant() {
        // The participant's own default locators serve for all three locator arguments.
        const PRESLocatorQosPolicy none = p()->property.defaultUnicastLocators;
        ASSERT_TRUE(PRESParticipant_enable(p(), nullptr, &none, &none, &none, f.worker));
    }
    // Runs the invoke event the participant posted for the topic, as the event thread would.
    void runInvokeEvent(PRESTopic *topic) {
        // One zero time stands in for all five time arguments of the callback.
        QAVClockTime t = QAVClockTime_ZERO;
        unsigned char storage[QAVEventGenerator_STORAGE_SIZE] = {};
        // The event carries its topic as a record reference at the start of the raw storage, not
        // as a pointer to the topic.
        memcpy(storage, &topic->recordWR, sizeof(topic->recordWR));
        // Runs on the calling thread, so the effects on the listener are complete when this
        // returns.
        PRESParticipant_onInvokeInconsistentTopicListenerEvent(&p()->inconsistentTopicEvents.invokeListener,
                                                               &t, &t, &t, &t, &t, storage, f.worker);
    }

    ParticipantFixture f;
    PRESTypePlugin plugin;
};

TEST_F(ParticipantTopicTest, TopicsAreCreatedOnceWithTheirCountsAndRefusedBeyondTheMaximum) {
    LogCapture capture(&QAVLog_g_maskPres);
    int32_t failReason = 0;
    // No type of this name is registered, so the topic is refused, and the next check shows that
    // it was not counted.
    EXPECT_EQ(create("T", "Unknown", nullptr, 0, &failReason), nullptr);
    EXPECT_EQ(failReason, PRES_RETCODE_ERROR);
    EXPECT_EQ(PRESParticipant_getUserTopicCount(p(), f.worker), 0);

    PRESTopic *topic = create("T", "A", nullptr, 0, &failReason);
    ASSERT_NE(topic, nullptr);
    EXPECT_EQ(failReason, PRES_RETCODE_OK);
    // 0x10A splits into 0x1 as the entity key and 0x0A in the low byte as the kind.
    EXPECT_EQ(topic->guid.objectId, 0x10Au);  // the first entity key, user topic kind
    EXPECT_STREQ(PRESTopic_getTopicName(topic, f.worker), "T");
    EXPECT_STREQ(PRESTopic_getTypeName(topic, f.worker), "A");
    EXPECT_EQ(PRESParticipant_lookupEntity(p(), nullptr, &topic->guid, f.worker), topic);

    // A second topic of the name, with the same type or another, is refused and changes no count.
    for (const char *type : {"A", "B"}) {
        EXPECT_EQ(create("T", type, nullptr, 0, &failReason), nullptr) << type;
        EXPECT_TRUE(capture.contains("PRESParticipant_createTopic:name 'T' is not unique\n"));
    }
    // Each topic holds a count on its type. "B" was named only by a refused creation, so being
    // able to unregister it shows that the refusal left no count behind.
    EXPECT_FALSE(PRESParticipant_unregisterType(p(), nullptr, "A", f.worker));  // still used by "T"
    EXPECT_TRUE(PRESParticipant_unregisterType(p(), nullptr, "B", f.worker));   // the failures gave it back

    // "T" already takes one of the three places, so "U" and "V" fill the table and "W" is one too
    // many.
    ASSERT_NE(create("U"), nullptr);
    ASSERT_NE(create("V"), nullptr);
    EXPECT_EQ(create("W"), nullptr);
    EXPECT_TRUE(capture.contains("PRESParticipant_createTopic:localTopic exceed maximum count 3\n"));
}

TEST_F(ParticipantTopicTest, FoundHandlesAndEndpointsKeepATopic) {
    PRESTopic *topic = create("T");
    ASSERT_NE(topic, nullptr);
    const QAVClockTime zero = QAVClockTime_ZERO;
    EXPECT_EQ(PRESParticipant_findTopic(p(), "T", &zero, f.worker), nullptr);  // not enabled yet
    ASSERT_TRUE(PRESTopic_enable(topic, nullptr, f.worker));
    EXPECT_EQ(PRESParticipant_findTopic(p(), "T", &zero, f.worker), topic);
    // Each successful find hands out a handle of its own, so two are now open and each needs its
    // own destroy.
    EXPECT_EQ(PRESParticipant_findTopic(p(), "T", &zero, f.worker), topic);

    int32_t failReason = 0;
    // Stands in for a reader or writer on the topic.
    ASSERT_TRUE(PRESParticipant_changeLocalEndpointCountInLocalTopic(p(), &topic->recordWR, 1, f.worker));
    // The first two destroys only give back the two found handles, which works even with an
    // endpoint present. The third is meant for the topic itself and is refused because of the 1
    // endpoint; once that count is back to 0, the fourth removes the topic.
    EXPECT_TRUE(PRESParticipant_destroyTopic(p(), &failReason, topic, f.worker));  // found handles
    EXPECT_TRUE(PRESParticipant_destroyTopic(p(), &failReason, topic, f.worker));
    LogCapture capture(&QAVLog_g_maskPres);
    EXPECT_FALSE(PRESParticipant_destroyTopic(p(), &failReason, topic, f.worker));
    EXPECT_EQ(failReason, PRES_RETCODE_PRECONDITION_NOT_MET);
    EXPECT_TRUE(capture.contains("PRESParticipant_destroyOneTopicWithCursor:has 1 endpoints on topic\n"));
    ASSERT_TRUE(PRESParticipant_changeLocalEndpointCountInLocalTopic(p(), &topic->recordWR, -1, f.worker));
    ASSERT_TRUE(PRESParticipant_destroyTopic(p(), &failReason, topic, f.worker));
    EXPECT_EQ(PRESParticipant_lookupTopic(p(), "T", f.worker), nullptr);
    EXPECT_FALSE(PRESParticipant_hasTopic(p(), f.worker));
    // Succeeds only because the destroyed topic gave its count on type "A" back.
    EXPECT_TRUE(PRESParticipant_unregisterType(p(), nullptr, "A", f.worker));
}

TEST_F(ParticipantTopicTest, AFinderWaitsForTheEnableAndAStaleWakeUpDoesNotEndItsWait) {
    PRESTopic *topic = create("T");
    ASSERT_NE(topic, nullptr);
    // A give left over on this worker's semaphore, as an enable after a timed-out wait leaves it.
    auto *semaphore =
        static_cast<QAVOsapiSemaphore *>(REDAWorker_assertObject(f.worker, p()->workerSemaphore));
    // The finder's first wait can now end at once with the topic still not enabled. It has to
    // check the topic again and go on waiting, not take the wake-up as its answer.
    ASSERT_EQ(QAVOsapiSemaphore_give(semaphore), QAVOsapiSemaphore_STATUS_OK);

    std::atomic<bool> enabled{false};
    std::thread enabler([&] {
        // The finder is using f.worker on the main thread, so this thread gets a worker of its own
        // and destroys it when done.
        REDAWorker *worker = REDAWorkerFactory_createWorker(f.workerFactory, "enabler");
        // The finder is parked once its record is in "topicSemaphore"; wait for that, bounded.
        for (int i = 0; i < 2000 && !enabled; ++i) {
            // A new guard for each round, finished before the sleep, so the table is not held
            // while the finder tries to add its record.
            PRESParticipantCursorGuard guard;
            REDACursor *c = PRESParticipant_startCursor(p(), guard, PRES_PARTICIPANT_TABLE_TOPIC_SEMAPHORE,
                                                        false, "test", worker);
            if (c != nullptr && REDACursor_getTableRecordCount(c) > 0) {
                // The cursor is let go first, so that the enable does not run while this thread
                // still holds the table.
                guard.finishAll();
                enabled = PRESTopic_enable(topic, nullptr, worker);
                break;
            }
            guard.finishAll();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        REDAWorkerFactory_destroyWorker(f.workerFactory, worker);
    });
    // Longer than the enabler's polling, whose 2000 rounds of 5 ms add up to about 10 seconds of
    // sleep. If the record never appears, the enabler gives up first and the find still ends by
    // its timeout.
    const QAVClockTime timeout = {20, 0};
    PRESTopic *found = PRESParticipant_findTopic(p(), "T", &timeout, f.worker);
    // Joined before the checks, since the thread writes enabled and uses this function's locals by
    // reference.
    enabler.join();
    EXPECT_TRUE(enabled);
    EXPECT_EQ(found, topic);
}

TEST_F(ParticipantTopicTest, AnInconsistentTopicIsCountedOnceAndReachesTheListenerInCharge) {
    enableParticipant();
    InconsistentListener listener;
    PRESTopic *topic = create("T", "A", &listener.topicListener, PRES_STATUS_INCONSISTENT_TOPIC);
    ASSERT_NE(topic, nullptr);
    REDAWeakReference pair;
    // Seen before the topic is enabled: counted by the enable.
    ASSERT_TRUE(PRESParticipant_addRemoteTopicType(p(), nullptr, &pair, "T", "B", f.worker));
    ASSERT_TRUE(PRESTopic_enable(topic, nullptr, f.worker));
    ASSERT_TRUE(PRESParticipant_addRemoteTopicType(p(), nullptr, &pair, "T", "B", f.worker));  // same pair
    ASSERT_TRUE(PRESParticipant_addRemoteTopicType(p(), nullptr, &pair, "T", "C", f.worker));
    EXPECT_EQ(listener.calls, 0);  // never on the detecting thread
    EXPECT_EQ(PRESTopic_getStatusChanges(topic, f.worker), PRES_STATUS_INCONSISTENT_TOPIC);
    runInvokeEvent(topic);
    EXPECT_EQ(listener.calls, 1);
    EXPECT_EQ(listener.topic, topic);
    // "B", seen before the enable, counts 1, its repeat adds nothing and "C" adds 1. Neither had
    // been reported yet, so the total and the change are both 2.
    EXPECT_EQ(listener.status.totalCount, 2);
    EXPECT_EQ(listener.status.totalCountChange, 2);
    runInvokeEvent(topic);  // a later event of the same change finds nothing to report
    EXPECT_EQ(listener.calls, 1);
    PRESInconsistentTopicStatus status;
    ASSERT_TRUE(PRESTopic_getInconsistentTopicStatus(topic, &status, true, f.worker));
    EXPECT_EQ(status.totalCount, 2);
    // The listener call already consumed the change, so only the total remains.
    EXPECT_EQ(status.totalCountChange, 0);

    // Without the status in the topic's mask the participant's listener hears of it.
    InconsistentListener participantListener;
    ASSERT_TRUE(PRESTopic_setListener(topic, nullptr, nullptr, 0, f.worker));
    ASSERT_TRUE(PRESParticipant_setListener(p(), &participantListener.participantListener,
                                            PRES_STATUS_INCONSISTENT_TOPIC));
    ASSERT_TRUE(PRESParticipant_addRemoteTopicType(p(), nullptr, &pair, "T", "D", f.worker));
    runInvokeEvent(topic);
    EXPECT_EQ(participantListener.calls, 1);
    // "D" brings the total to 3: changing the listener does not restart the count.
    EXPECT_EQ(participantListener.status.totalCount, 3);
    EXPECT_EQ(listener.calls, 1);

    // With the status in the mask and no listener, only the condition is raised.
    ASSERT_TRUE(PRESTopic_setListener(topic, nullptr, nullptr, PRES_STATUS_INCONSISTENT_TOPIC, f.worker));
    ASSERT_TRUE(PRESParticipant_addRemoteTopicType(p(), nullptr, &pair, "T", "E", f.worker));
    runInvokeEvent(topic);
    // The status in the topic's mask keeps the event from passing on to the participant's
    // listener, even though the topic has no listener to take it.
    EXPECT_EQ(participantListener.calls, 1);
    EXPECT_EQ(topic->statusCondition.base.triggerValue, 1);
    // participantListener is a local of this test, so the participant must drop its pointer before
    // the function returns.
    ASSERT_TRUE(PRESParticipant_setListener(p(), nullptr, 0));
    ASSERT_TRUE(PRESParticipant_destroyTopic(p(), nullptr, topic, f.worker));
}

TEST_F(ParticipantTopicTest, FlowControllersHaveTheirDefaultsAndRefuseWhatTheyMust) {
    LogCapture capture(&QAVLog_g_maskPres);
    int32_t failReason = 0;
    // Null for the property asks for the defaults, which the checks below read back.
    PRESFlowController *fc =
        PRESParticipant_createFlowController(p(), &failReason, "fc", 0, nullptr, f.worker);
    ASSERT_NE(fc, nullptr);
    PRESFlowControllerProperty property;
    ASSERT_TRUE(PRESFlowController_getProperty(fc, &property, f.worker));
    // Compares raw bytes, so every field has to match, padding included.
    EXPECT_EQ(memcmp(&property, &PRES_FLOW_CONTROLLER_PROPERTY_DEFAULT, sizeof(property)), 0);
    EXPECT_EQ(property.bytesPerToken, 2);
    EXPECT_EQ(property.tokensAddedPerPeriod, 5);
    EXPECT_STREQ(PRESFlowController_getName(fc, f.worker), "fc");
    EXPECT_EQ(PRESParticipant_lookupFlowController(p(), &failReason, "fc", f.worker), fc);
    EXPECT_EQ(PRESParticipant_lookupFlowController(p(), &failReason, "never", f.worker), nullptr);
    EXPECT_EQ(failReason, PRES_RETCODE_NOT_FOUND);

    EXPECT_EQ(PRESParticipant_createFlowController(p(), &failReason, "fc", 0, nullptr, f.worker), nullptr);
    EXPECT_EQ(failReason, PRES_RETCODE_ALREADY_EXISTS);
    EXPECT_TRUE(capture.contains("PRESParticipant_createFlowController:name 'fc' is not unique\n"));
    // The 1 in place of 0 marks this controller as the middleware's own, which matters for the
    // sweep at the end. It also takes the second and last place in the table.
    PRESFlowController *builtin =
        PRESParticipant_createFlowController(p(), nullptr, "builtin", 1, nullptr, f.worker);
    ASSERT_NE(builtin, nullptr);
    EXPECT_EQ(PRESParticipant_createFlowController(p(), &failReason, "third", 0, nullptr, f.worker), nullptr);
    EXPECT_TRUE(
        capture.contains("PRESParticipant_createFlowController:flowController exceed maximum count 2\n"));

    property.tokensAddedPerPeriod = 9;
    ASSERT_TRUE(PRESFlowController_setProperty(fc, &property, f.worker));
    // The scheduling policy of an existing controller cannot be changed from 0 to 1, so this set
    // is refused as a whole.
    property.schedulingPolicy = 1;
    EXPECT_FALSE(PRESFlowController_setProperty(fc, &property, f.worker));
    // Reads the stored values over the local copy. The 9 comes from the accepted set, and the 0
    // shows that the refused one left nothing behind.
    ASSERT_TRUE(PRESFlowController_getProperty(fc, &property, f.worker));
    EXPECT_EQ(property.tokensAddedPerPeriod, 9);
    EXPECT_EQ(property.schedulingPolicy, 0);
    EXPECT_TRUE(PRESFlowController_trigger(fc, f.worker));

    // Stands in for a writer using the controller, which blocks its destruction until the count is
    // back to 0.
    ASSERT_TRUE(PRESFlowController_changeWriterCount(fc, 1, f.worker));
    EXPECT_FALSE(PRESParticipant_destroyFlowController(p(), &failReason, fc, f.worker));
    EXPECT_EQ(failReason, PRES_RETCODE_PRECONDITION_NOT_MET);
    EXPECT_TRUE(capture.contains(
        "PRESParticipant_destroyOneFlowControllerWithCursor:has 1 writers on flowcontroller\n"));
    ASSERT_TRUE(PRESFlowController_changeWriterCount(fc, -1, f.worker));

    // The sweep leaves the middleware's own flow controller; shutdown then reports it.
    ASSERT_TRUE(PRESParticipant_destroyAllEntities(p(), &failReason, f.worker));
    EXPECT_EQ(PRESParticipant_lookupFlowController(p(), nullptr, "fc", f.worker), nullptr);
    EXPECT_FALSE(PRESParticipant_shutdown(p(), &failReason, f.worker));
    EXPECT_EQ(failReason, PRES_RETCODE_PRECONDITION_NOT_MET);
    EXPECT_TRUE(capture.contains("PRESParticipant_shutdown:has 1 flow controllers on participant\n"));
    // The sweep does not take this one, so it has to be destroyed by its pointer before the
    // fixture takes the participant down.
    ASSERT_TRUE(PRESParticipant_destroyFlowController(p(), &failReason, builtin, f.worker));
}

TEST_F(ParticipantTopicTest, ShutdownRefusesWhileEntitiesRemainAndChangesNothing) {
    LogCapture capture(&QAVLog_g_maskPres);
    PRESTopic *topic = create("T");
    ASSERT_NE(topic, nullptr);
    int32_t failReason = 0;
    EXPECT_FALSE(PRESParticipant_shutdown(p(), &failReason, f.worker));
    EXPECT_EQ(failReason, PRES_RETCODE_PRECONDITION_NOT_MET);
    EXPECT_TRUE(capture.contains("PRESParticipant_shutdown:has 1 topics on participant\n"));
    // The refused shutdown kept the types: the topic's type is still registered.
    EXPECT_NE(PRESParticipant_lookupTypePlugin(p(), "A", f.worker), nullptr);
    // With the topic gone, the next refusal can only be due to the service.
    ASSERT_TRUE(PRESParticipant_destroyTopic(p(), nullptr, topic, f.worker));

    FakeService service;
    ASSERT_TRUE(PRESParticipant_assertService(p(), 1, &service.table, f.worker));
    EXPECT_FALSE(PRESParticipant_shutdown(p(), &failReason, f.worker));
    EXPECT_EQ(failReason, PRES_RETCODE_PRECONDITION_NOT_MET);
    EXPECT_TRUE(capture.contains("PRESParticipant_shutdown:has 1 services on participant\n"));
    EXPECT_NE(PRESParticipant_lookupTypePlugin(p(), "A", f.worker), nullptr);
    // The service is a local of this test, so it must leave the participant before it goes out of
    // scope.
    ASSERT_TRUE(PRESParticipant_removeService(p(), nullptr, 1, f.worker));
    // Types "A" and "B" are still registered here, so registered types, unlike topics and
    // services, do not make a shutdown refuse.
    ASSERT_TRUE(PRESParticipant_shutdown(p(), &failReason, f.worker));
    EXPECT_EQ(failReason, PRES_RETCODE_OK);
    EXPECT_EQ(p()->state, PRES_PARTICIPANT_STATE_SHUT_DOWN);
}

}  // namespace
}  // namespace prestest
