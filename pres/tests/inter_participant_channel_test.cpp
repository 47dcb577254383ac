// The inter-participant liveliness channel against a fake publish-subscribe service: the
// service table records the groups, endpoints and remote endpoints the channel makes (the
// channel's writes and what its reader takes are tested over a real service, in
// inter_participant_write_test.cpp); the facade is a test clock and an event generator that keeps
// what is posted.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/log/log.h"
#include "platform/tests/log_capture.h"
#include "pres/participant/inter_participant_channel.h"
#include "pres/participant/topic.h"
#include "pres/tests/participant_fixture.h"
#include "pres/tests/participant_fixture_util.h"

namespace prestest {
namespace {

// Drives creation, enabling, shutdown and remote-participant handling of the channel, and compares
// the exact sequence of service calls each one makes. The fixture registers this record's table
// with a real participant under id 1; the channel then calls the slots, which append a name to one
// shared call list and keep copies of what they were given. Tests set the failure switches before
// creating a channel and clear the call list between stages, so each comparison covers one stage.
// A channel has to be shut down before it is deleted, and its type is unregistered separately.
struct ChannelService {
    FakeService base;  // first: the participant calls its table with this record
    PRESGroup publisher = {};
    PRESGroup subscriber = {};
    PRESPsWriter writer = {};
    PRESPsReader reader = {};
    // Kinds in the order asked for, including a request that was then refused.
    std::vector<int32_t> groupKinds;
    PRESPsWriterProperty writerProperty = {};
    PRESPsReaderProperty readerProperty = {};
    // Name and value are copied out as strings because the recorded reader property is a shallow
    // copy, whose entries pointer no longer serves once the channel has released its list.
    std::string readerPropertyName;
    std::string readerPropertyValue;
    const PRESPsReaderListener *readerListener = nullptr;
    uint32_t readerMask = 0;
    bool failWriterCreation = false;
    bool failReaderCreation = false;
    // The group kind whose creation is refused; -1 equals neither of the kinds the channel asks
    // for, so nothing is refused.
    int32_t failGroupKind = -1;
    // Every asserted GUID in call order, writers and readers together; the two property lists
    // below are split by kind and so lose the order between them.
    std::vector<MIGGuid> assertedKeys;
    std::vector<PRESPsRemoteWriterProperty> assertedWriters;
    std::vector<PRESPsRemoteReaderProperty> assertedReaders;
    std::vector<int32_t> assertAnswers;  // fail reasons, taken in order; OK: accepted
    std::vector<MIGGuid> removedGuids;

    // The table's address is taken as the address of the whole record, which holds only while base
    // is the first member here and table sits at the very start of FakeService.
    static ChannelService *of(PRESService *service) { return reinterpret_cast<ChannelService *>(service); }
    std::vector<std::string> &calls() { return base.calls; }

    // Replaces only the slots the channel's tests need to watch; the rest, such as
    // removeMatchingRemoteEndpoints, stay as FakeService set them. The lambdas capture nothing, as
    // a plain function pointer requires, and find their state through of().
    ChannelService() {
        PRESService &t = base.table;
        // The endpoints are handed out by the address of their head, so they must name their
        // service before any call; a group gets its service in createGroup instead.
        writer.head.service = &t;
        reader.head.service = &t;
        t.createGroup = [](PRESService *s, int32_t *, int32_t *, int32_t kind, const void *, const void *,
                           uint32_t, REDAExclusiveArea *, REDAWorker *) -> PRESGroup * {
            ChannelService *self = of(s);
            // Recorded before the failure check, so a refused creation still shows in the list as
            // the last create call before the undoing starts.
            self->calls().push_back("createGroup");
            self->groupKinds.push_back(kind);
            if (kind == self->failGroupKind) {
                return nullptr;
            }
            // There is one record for each side, so a second group of the same kind would get the
            // same address; the enable and destroy slots rely on these addresses to name the side.
            PRESGroup *group =
                kind == PRES_INTER_PARTICIPANT_PUBLISHER_GROUP_KIND ? &self->publisher : &self->subscriber;
            group->service = s;
            return group;
        };
        t.createLocalEndpoint = [](PRESService *s, int32_t *, int32_t *, PRESGroup *,
                                   const REDAWeakReference *, const PRESTypePlugin *, MIGEntityId objectId,
                                   const void *property, const void *listener, uint32_t mask,
                                   REDAWorker *) -> PRESLocalEndpoint * {
            ChannelService *self = of(s);
            // The object id is the only thing that tells what the untyped property and listener
            // point to, so it must be tested before either cast.
            if (objectId == PRES_INTER_PARTICIPANT_WRITER_OBJECT_ID) {
                self->calls().push_back("createWriter");
                if (self->failWriterCreation) {
                    return nullptr;
                }
                // The structure is copied since the caller's property need not outlive the call;
                // pointers inside it are still the caller's.
                self->writerProperty = *static_cast<const PRESPsWriterProperty *>(property);
                return &self->writer.head;
            }
            self->calls().push_back("createReader");
            if (self->failReaderCreation) {
                return nullptr;
            }
            self->readerProperty = *static_cast<const PRESPsReaderProperty *>(property);
            const PRESSequenceProperty &list = self->readerProperty.propertyList;
            // With any other number of entries the two strings keep their earlier value, empty for
            // a fresh record, and the name and value checks in the test fail.
            if (list.length == 1) {
                self->readerPropertyName = list.entries[0].name;
                self->readerPropertyValue = list.entries[0].value;
            }
            self->readerListener = static_cast<const PRESPsReaderListener *>(listener);
            self->readerMask = mask;
            return &self->reader.head;
        };
        t.enableGroup = [](PRESService *s, int32_t *, PRESGroup *group, REDAWorker *) {
            // Anything that is not the publisher's record is reported as the subscriber; the
            // endpoint slots below treat the writer and reader the same way.
            of(s)->calls().push_back(group == &of(s)->publisher ? "enablePublisher" : "enableSubscriber");
            return true;
        };
        t.enableLocalEndpoint = [](PRESService *s, int32_t *, PRESLocalEndpoint *endpoint, REDAWorker *) {
            of(s)->calls().push_back(endpoint == &of(s)->writer.head ? "enableWriter" : "enableReader");
            return true;
        };
        t.setLocalEndpointListener = [](PRESService *s, int32_t *, PRESLocalEndpoint *, const void *listener,
                                        uint32_t mask, REDAWorker *) {
            // Counts as clearing only if the listener is null and the mask is zero as well.
            // Dropping just one of them is recorded as setListener and breaks the expected
            // shutdown order.
            of(s)->calls().push_back(listener == nullptr && mask == 0 ? "clearReaderListener"
                                                                      : "setListener");
            return true;
        };
        t.destroyLocalEndpoint = [](PRESService *s, int32_t *, PRESGroup *, PRESLocalEndpoint *endpoint,
                                    REDAWorker *) {
            of(s)->calls().push_back(endpoint == &of(s)->writer.head ? "destroyWriter" : "destroyReader");
            return true;
        };
        t.destroyGroup = [](PRESService *s, int32_t *, PRESGroup *group, REDAWorker *) {
            of(s)->calls().push_back(group == &of(s)->publisher ? "destroyPublisher" : "destroySubscriber");
            return true;
        };
        t.assertRemoteEndpoint = [](PRESService *s, int32_t *failReason, const void *key,
                                    const void *property, REDAWorker *) {
            ChannelService *self = of(s);
            const MIGGuid guid = *static_cast<const MIGGuid *>(key);
            self->assertedKeys.push_back(guid);
            // The key's entity kind decides which property type is behind the pointer; a writer's
            // GUID comes with a writer property, and any other is read as a reader's.
            if (PRESEntityKind_isWriter(MIGEntityId_getKind(guid.objectId))) {
                self->assertedWriters.push_back(*static_cast<const PRESPsRemoteWriterProperty *>(property));
            } else {
                self->assertedReaders.push_back(*static_cast<const PRESPsRemoteReaderProperty *>(property));
            }
            int32_t answer = PRES_RETCODE_OK;
            // Answers are used up one per call, so {IGNORED, OK} refuses the first assertion and
            // accepts the second; once the list is empty every assertion is accepted.
            if (!self->assertAnswers.empty()) {
                answer = self->assertAnswers.front();
                self->assertAnswers.erase(self->assertAnswers.begin());
            }
            // The reason is written on success too, as OK, so a caller never reads a leftover
            // value; the pointer may be null.
            if (failReason != nullptr) {
                *failReason = answer;
            }
            return answer == PRES_RETCODE_OK;
        };
        t.removeRemoteEndpoint = [](PRESService *s, int32_t *, const MIGGuid *guid, REDAWorker *) {
            // Kept in call order, which lets a test check that the writer goes before the reader.
            of(s)->removedGuids.push_back(*guid);
            return true;
        };
    }
};

// Keeps every posted event.
struct RecordingGenerator {
    // postEvent gets only this member's address and casts it back to the whole record, so it
    // cannot be moved down.
    QAVEventGenerator parent;  // first: handed out as the generator
    struct Post {
        QAVClockTime time;
        QAVClockTime snooze;
        QAVEventGeneratorListener *listener;
        // A copy of the poster's bytes, so that a post can still be examined after the poster's
        // own storage is gone.
        unsigned char storage[QAVEventGenerator_STORAGE_SIZE];
        int32_t storageSize;
    };
    std::vector<Post> posts;
    RecordingGenerator() {
        parent.postEvent = [](QAVEventGenerator *g, const QAVClockTime *time, const QAVClockTime *snooze,
                              QAVEventGeneratorListener *listener, const void *storage, int32_t storageSize) {
            Post post{*time, *snooze, listener, {}, storageSize};
            // Copies the full fixed size whatever storageSize says, so the poster has to supply a
            // buffer of at least QAVEventGenerator_STORAGE_SIZE bytes.
            memcpy(post.storage, storage, sizeof(post.storage));
            reinterpret_cast<RecordingGenerator *>(g)->posts.push_back(post);
            return 1;
        };
    }
};

}  // namespace
}  // namespace prestest

namespace prestest {
namespace {

// Gives each test a participant with the fake service already in it and a configuration, but no
// channel; a test makes one with makeChannel() or enabledChannel(), or calls
// PRESInterParticipant_new itself to see it fail.
class InterParticipantTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here skips the test body but not TearDown, which is why TearDown checks
        // both the channel and the participant for null.
        ASSERT_NE(f.create(), nullptr);
        // The id must agree with config.serviceId below and with the removal in TearDown.
        ASSERT_TRUE(PRESParticipant_assertService(p(), 1, &service.base.table, f.worker));
        facade.clock = &f.testClock.parent;
        facade.eventGenerator = &generator.parent;
        config.serviceId = 1;
        config.maxDataLength = 256;
        config.transportPriority = 7;
        strcpy(config.transportAliases, "udpv4");
        // Chosen to differ from the 1 the channel is expected to impose, so the test can tell an
        // overridden limit from a copied one.
        config.writerTemplate.writerResourceLimits.initialConcurrentBlockingThreads = 9;
        config.writerTemplate.protocol.heartbeatPeriod = {3, 0};
        // Serves two checks: the local reader keeps 64 unchanged, while the remote writer's send
        // queue size derived from it is held to 32.
        config.readerTemplate.protocol.protocolWord = 64;
        config.guidPrefix = {1, 2, 3};  // the channel writes the participant's own over it
    }
    void TearDown() override {
        // Also runs for a channel the test has shut down already, which is harmless because a
        // second shutdown finds nothing to destroy. Deleting without clearing the pointer in a
        // test would make this a second delete.
        if (channel != nullptr) {
            PRESInterParticipant_shutdown(channel, f.worker);
            PRESInterParticipant_delete(channel, f.worker);
        }
        if (p() != nullptr) {
            // The results are ignored because a test may have left no type registered. The service
            // is removed last, and before the members are destroyed: service is declared after f
            // and therefore goes first, so the participant must not still refer to it.
            PRESParticipant_unregisterType(p(), nullptr, PRES_INTER_PARTICIPANT_TYPE_NAME, f.worker);
            PRESParticipant_removeService(p(), nullptr, 1, f.worker);
        }
    }
    PRESParticipant *p() { return f.participant; }
    // The assertion leaves only this helper, not the test that called it, so a test that goes on
    // to use the channel after a failure has to check the pointer itself.
    void makeChannel() {
        channel =
            PRESInterParticipant_new(p(), &facade, &readerUserObject, &writerUserObject, &config, f.worker);
        ASSERT_NE(channel, nullptr);
    }
    // Clears the creation and enabling calls, so whatever the test finds in the list afterwards
    // was caused by its own steps.
    void enabledChannel() {
        makeChannel();
        ASSERT_TRUE(PRESInterParticipant_enable(channel, f.worker));
        service.calls().clear();
    }
    void setRate(int32_t seconds) {
        const QAVClockTime rate = {seconds, seconds == QAVClockTime_INFINITE_SEC ? 0xFFFFFFFFu : 0u};
        ASSERT_TRUE(PRESParticipant_setLivelinessUpdateRate(p(), &service.base.table, &rate, f.worker));
    }
    // Fires the post as the generator would, at now.
    int fire(const RecordingGenerator::Post &post, QAVClockTime now, QAVClockTime *next) {
        QAVClockTime snooze = {9, 9};
        const int again = post.listener->onEvent(post.listener, next, &snooze, &now, &post.time, &post.snooze,
                                                 post.storage, f.worker);
        if (again) {
            EXPECT_EQ(snooze.sec, 0);
            EXPECT_EQ(snooze.frac, 0u);
        }
        return again;
    }
    // Two unicast locators and one multicast locator, with different counts and last octets (22,
    // 23, 24), so that a swapped or dropped locator shows in the asserted reader property.
    static PRESRemoteParticipantProperty announcement() {
        PRESRemoteParticipantProperty remote{};
        remote.protocolVersion = 0x0201;
        remote.vendorId = 0x0101;
        remote.leaseDuration = {10, 0};
        remote.metatrafficUnicastLocators = {2, {Pres_locator(22, 7410), Pres_locator(23, 7410)}};
        remote.metatrafficMulticastLocators = {1, {Pres_locator(24, 7400)}};
        remote.lastSn = {-1, 0xFFFFFFFF};
        return remote;
    }
    uint32_t ownHost() const { return f.guid.prefix.hostId; }

    ParticipantFixture f;
    ChannelService service;
    RecordingGenerator generator;
    COMMENDFacade facade = {};
    PRESInterParticipantProperty config = {};
    PRESInterParticipant *channel = nullptr;
    int readerUserObject = 0;
    int writerUserObject = 0;
};

TEST_F(InterParticipantTest, CreationEnableAndShutdownBuildAndUndoTheEndpointsInOrder) {
    makeChannel();
    // The subscribing side is made first, and on each side the group comes before the endpoint
    // that lives in it.
    EXPECT_EQ(service.calls(),
              (std::vector<std::string>{"createGroup", "createReader", "createGroup", "createWriter"}));
    EXPECT_EQ(service.groupKinds, (std::vector<int32_t>{0xC9, 0xC8}));
    // The configuration started with the prefix {1, 2, 3}; the channel must hold the participant's
    // instead, or its endpoints would carry someone else's GUID.
    EXPECT_EQ(channel->property.guidPrefix.hostId, ownHost());
    PRESTopic *topic = PRESParticipant_lookupTopic(p(), "PRESInterParticipantTopic", f.worker);
    ASSERT_EQ(topic, channel->topic);
    EXPECT_EQ(topic->guid.objectId & 0xFF, 0xCAu);
    EXPECT_NE(PRESParticipant_lookupTypePlugin(p(), "PRESInterParticipantParameter", f.worker), nullptr);

    // The writer: fixed QoS, the template's limits with one blocking thread, the fixed protocol words.
    const PRESPsWriterProperty &w = service.writerProperty;
    EXPECT_EQ(w.reliability.kind, PRES_RELIABILITY_RELIABLE);
    EXPECT_EQ(w.durability.kind, PRES_DURABILITY_TRANSIENT_LOCAL);
    EXPECT_EQ(w.history.depth, 1);
    EXPECT_EQ(w.liveliness.leaseDuration.sec, QAVClockTime_INFINITE_SEC);
    EXPECT_EQ(w.autodisposeUnregisteredInstances, 1);
    // The template asked for 9.
    EXPECT_EQ(w.writerResourceLimits.initialConcurrentBlockingThreads, 1);
    // Comes from the template's {3, 0}, showing that template values survive where the channel
    // does not fix its own.
    EXPECT_EQ(w.protocol.heartbeatPeriod.sec, 3);
    EXPECT_EQ(w.protocol.pushOnWrite, 1);
    EXPECT_EQ(w.protocol.keepDurationIncreaseFactor, 150);
    EXPECT_EQ(w.protocol.furtherWords[4], 1);
    EXPECT_EQ(w.protocol.furtherTime.sec, 3);
    EXPECT_EQ(w.transportPriority, 7);
    EXPECT_STREQ(w.transportAliasList, "udpv4");
    EXPECT_EQ(w.propertyList.length, 0);
    // The reader: its bound on the data as a property, and its data-available listener.
    EXPECT_EQ(service.readerPropertyName, "PRESInterParticipantDataMaxLength");
    // The configured maxDataLength of 256 in decimal text, since property values are strings.
    EXPECT_EQ(service.readerPropertyValue, "256");
    EXPECT_EQ(service.readerProperty.protocol.protocolWord, 64);
    ASSERT_NE(service.readerListener, nullptr);
    EXPECT_EQ(service.readerMask, 0x80u);
    EXPECT_EQ(channel->property.readerTemplate.propertyList.entries,
              nullptr);  // freed once the reader exists

    service.calls().clear();
    ASSERT_TRUE(PRESInterParticipant_enable(channel, f.worker));
    // A group is enabled before its endpoint, the reverse of shutdown, where the endpoint is
    // destroyed before its group.
    EXPECT_EQ(service.calls(), (std::vector<std::string>{"enableSubscriber", "enableReader",
                                                         "enablePublisher", "enableWriter"}));
    EXPECT_TRUE(PRESEntity_isEnabled(channel->topic));
    // The participant holds a pointer into the channel's own memory from here on. Shutdown has to
    // take it back, as checked below, before the channel may be deleted.
    EXPECT_EQ(p()->participantConfigListener, &channel->configListener.slots);
    EXPECT_TRUE(generator.posts.empty());  // enabling starts no automatic message

    service.calls().clear();
    ASSERT_TRUE(PRESInterParticipant_shutdown(channel, f.worker));
    // The participant is not enabled: no remote endpoint is removed.
    EXPECT_EQ(service.calls(),
              (std::vector<std::string>{"clearReaderListener", "destroyReader", "destroySubscriber",
                                        "destroyWriter", "destroyPublisher"}));
    EXPECT_EQ(p()->participantConfigListener, nullptr);
    EXPECT_EQ(PRESParticipant_lookupTopic(p(), "PRESInterParticipantTopic", f.worker), nullptr);
    // A second shutdown finds nothing left to destroy.
    service.calls().clear();
    // Success with no calls at all is what lets TearDown shut the channel down again.
    EXPECT_TRUE(PRESInterParticipant_shutdown(channel, f.worker));
    EXPECT_TRUE(service.calls().empty());
}

TEST_F(InterParticipantTest, AFailedCreationUndoesWhatItMade) {
    service.failWriterCreation = true;
    // The capture has to be in place before the call that logs.
    LogCapture capture(&QAVLog_g_maskPres);
    EXPECT_EQ(PRESInterParticipant_new(p(), &facade, &readerUserObject, &writerUserObject, &config, f.worker),
              nullptr);
    EXPECT_TRUE(capture.contains("PRESInterParticipantWriter_new:Could not create local endpoint\n"));
    EXPECT_TRUE(capture.contains("PRESInterParticipant_new:!create writer"));
    // The writer never came to exist, so there is no destroyWriter, but its group did and is
    // destroyed last. The reader's listener is cleared before the reader goes, as in an ordinary
    // shutdown.
    EXPECT_EQ(service.calls(),
              (std::vector<std::string>{"createGroup", "createReader", "createGroup", "createWriter",
                                        "clearReaderListener", "destroyReader", "destroySubscriber",
                                        "destroyPublisher"}));
    EXPECT_EQ(PRESParticipant_lookupTopic(p(), "PRESInterParticipantTopic", f.worker), nullptr);
    EXPECT_EQ(PRESParticipant_lookupTypePlugin(p(), "PRESInterParticipantParameter", f.worker), nullptr);
    // Nothing is left in the way of a second channel.
    service.failWriterCreation = false;
    // Would fail if the first attempt had left its topic or type behind; TearDown then takes this
    // channel down.
    makeChannel();
}

// Makes one creation step fail per round, all on the same participant, so anything a round leaves
// behind also disturbs the next one. The writer's own failure has its test above.
TEST_F(InterParticipantTest, EveryCreationStepThatFailsLeavesNothingBehind) {
    enum Step { TYPE, SUBSCRIBER_GROUP, READER, PUBLISHER_GROUP };
    struct Case {
        Step step;
        const char *message;
        std::vector<std::string> undo;  // the calls after the failing one
    };
    // The further the creation gets, the more there is to undo: a refused type needs no service
    // call, while a refused publisher group means the reader and its group must go.
    const Case cases[] = {
        {TYPE, "PRESInterParticipant_new:Could not register type\n", {}},
        {SUBSCRIBER_GROUP, "PRESInterParticipantReader_new:Could not create group\n", {}},
        {READER, "PRESInterParticipant_new:!create reader", {"destroySubscriber"}},
        {PUBLISHER_GROUP,
         "PRESInterParticipantWriter_new:Could not create group\n",
         {"clearReaderListener", "destroyReader", "destroySubscriber"}},
    };
    // Declared outside the loop so that it outlives its registration with the participant.
    PRESTypePlugin plugin{};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        // Both switches are set anew in every round, which also turns off the failure of the round
        // before.
        service.failGroupKind = c.step == SUBSCRIBER_GROUP ? 0xC9 : c.step == PUBLISHER_GROUP ? 0xC8 : -1;
        service.failReaderCreation = c.step == READER;
        // With the name taken by another plugin, the channel's own registration is refused before
        // any group is made.
        if (c.step == TYPE) {  // someone else's type of the name
            ASSERT_TRUE(PRESParticipant_registerType(p(), nullptr, &plugin, PRES_INTER_PARTICIPANT_TYPE_NAME,
                                                     nullptr, f.worker));
        }
        service.calls().clear();
        LogCapture capture(&QAVLog_g_maskPres);
        EXPECT_EQ(
            PRESInterParticipant_new(p(), &facade, &readerUserObject, &writerUserObject, &config, f.worker),
            nullptr);
        EXPECT_TRUE(capture.contains(c.message));
        const std::vector<std::string> &calls = service.calls();
        // The failing call is itself a create call, so the undoing starts at the first call whose
        // name does not begin with create. For PUBLISHER_GROUP that skips createGroup,
        // createReader and createGroup and leaves the three undo calls; for TYPE the list is empty
        // and so is the remainder.
        auto failing = std::find_if(calls.begin(), calls.end(),
                                    [](const std::string &call) { return call.rfind("create", 0) != 0; });
        EXPECT_EQ(std::vector<std::string>(failing, calls.end()), c.undo);
        EXPECT_EQ(PRESParticipant_lookupTopic(p(), "PRESInterParticipantTopic", f.worker), nullptr);
        // A failed channel leaves no type of its own; someone else's stays.
        EXPECT_EQ(PRESParticipant_unregisterType(p(), nullptr, PRES_INTER_PARTICIPANT_TYPE_NAME, f.worker),
                  c.step == TYPE);
    }
}

TEST_F(InterParticipantTest, ShuttingDownFromAnEnabledParticipantRemovesTheRemoteChannelEndpoints) {
    enabledChannel();
    // Set by hand because shutdown removes remote endpoints only from an enabled participant; the
    // same shutdown in the first test, with the state left alone, makes no such removal.
    p()->state = PRES_PARTICIPANT_STATE_ENABLED;  // what the participant's enabling would leave
    ASSERT_TRUE(PRESInterParticipant_shutdown(channel, f.worker));
    // Put back at once so that the second channel and TearDown meet the participant in the state
    // it was created in.
    p()->state = PRES_PARTICIPANT_STATE_CREATED;
    // Recorded by FakeService's own slot, one matcher for each of the channel's two object ids.
    // They go through a different slot from removedGuids, which is filled when a single remote
    // participant is deleted.
    ASSERT_EQ(service.base.matchers.size(), 2u);
    EXPECT_EQ(service.base.matchers[0].objectId, PRES_INTER_PARTICIPANT_WRITER_OBJECT_ID);
    EXPECT_EQ(service.base.matchers[0].prefix.hostId, 0u);
    EXPECT_EQ(service.base.matchers[1].objectId, PRES_INTER_PARTICIPANT_READER_OBJECT_ID);

    // A service that refuses the removal fails the shutdown.
    PRESInterParticipant_delete(channel, f.worker);
    // Keeps TearDown from deleting the same channel again if the test stops before the next one is
    // made.
    channel = nullptr;
    // Shutdown and deletion leave the type registered, unlike a failed creation, so it must be
    // taken out before another channel can register the name.
    ASSERT_TRUE(PRESParticipant_unregisterType(p(), nullptr, PRES_INTER_PARTICIPANT_TYPE_NAME, f.worker));
    enabledChannel();
    // Needed because a failed assertion inside enabledChannel() does not end this test.
    ASSERT_NE(channel, nullptr);
    // Replaced only now, since the first shutdown above depended on the removal succeeding.
    service.base.table.removeMatchingRemoteEndpoints = [](PRESService *, const PRESRemoteEndpointMatcher *,
                                                          REDAWorker *) { return false; };
    p()->state = PRES_PARTICIPANT_STATE_ENABLED;
    LogCapture capture(&QAVLog_g_maskPres);
    EXPECT_FALSE(PRESInterParticipant_shutdown(channel, f.worker));
    // The channel is still set, so TearDown shuts it down once more; with the state back to
    // created that call does not reach the refusing slot.
    p()->state = PRES_PARTICIPANT_STATE_CREATED;
    EXPECT_TRUE(capture.contains("PRESInterParticipant_shutdown:Could not remove remote endpoints\n"));
}

TEST_F(InterParticipantTest, RemoteParticipantsGetTheirChannelEndpointsAssertedAndRemoved) {
    // The participant reaches the channel through the listener that enabling installs, so without
    // it no endpoint would be asserted.
    enabledChannel();
    const MIGGuidPrefix remote = {0x11, 0x22, 0x33};
    const PRESRemoteParticipantProperty announced = announcement();
    // Asserting the remote participant is all the test does; the two endpoint assertions follow
    // from the creation callback, writer first.
    ASSERT_TRUE(PRESParticipant_assertRemoteParticipant(p(), nullptr, &remote, &announced, f.worker));
    ASSERT_EQ(service.assertedKeys.size(), 2u);
    EXPECT_EQ(service.assertedKeys[0].prefix.hostId, 0x11u);
    EXPECT_EQ(service.assertedKeys[0].objectId, PRES_INTER_PARTICIPANT_WRITER_OBJECT_ID);
    EXPECT_EQ(service.assertedKeys[1].objectId, PRES_INTER_PARTICIPANT_READER_OBJECT_ID);
    ASSERT_EQ(service.assertedWriters.size(), 1u);
    ASSERT_EQ(service.assertedReaders.size(), 1u);
    const PRESPsRemoteWriterProperty &writer = service.assertedWriters[0];
    const PRESPsRemoteReaderProperty &reader = service.assertedReaders[0];
    EXPECT_STREQ(writer.topicName, "PRESInterParticipantTopic");
    EXPECT_STREQ(reader.typeName, "PRESInterParticipantParameter");
    // The announced locators are passed on for the remote reader only, to which the local writer
    // sends; the remote writer is asserted with none.
    EXPECT_EQ(writer.unicastLocators.locators.count, 0);
    EXPECT_EQ(writer.channelCount, 1);
    EXPECT_EQ(writer.sendQueueSize, 32);  // the reader template's 64 is above the bound
    // A fraction counts in units of 2^-32 s: 0x19999999 is 429496729, and divided by 4294967296
    // that is just under 0.1 s. The reader below gets 30 whole seconds instead.
    EXPECT_EQ(writer.destinationOrder.sourceTimestampTolerance.frac, 0x19999999u);
    EXPECT_EQ(writer.ownershipStrength, 1);
    EXPECT_EQ(writer.durabilityService.historyDepth, 1);
    EXPECT_EQ(writer.durability.directCommunication, 1);
    EXPECT_EQ(reader.unicastLocators.locators.count, 2);
    // The last address octet of the second announced locator, so the order of the list is checked
    // along with its length.
    EXPECT_EQ(reader.unicastLocators.locators.locators[1].address.octets[15], 23);
    EXPECT_EQ(reader.multicastLocators.count, 1);
    EXPECT_EQ(reader.receiveQueueSize, 1);
    EXPECT_EQ(reader.destinationOrder.sourceTimestampTolerance.sec, 30);
    EXPECT_EQ(reader.protocolVersion, 0x0201);

    // Refusals: an ignored entity is expected, anything else is logged; the reader is asserted anyway.
    struct Case {
        int32_t writerAnswer;
        int32_t readerAnswer;
        bool logged;
        bool result;
    };
    // In these rows the result follows the reader's answer: a writer refused with ERROR is logged
    // yet still gives true, while a refused reader gives false, logged or not.
    const Case cases[] = {{PRES_RETCODE_IGNORED, PRES_RETCODE_IGNORED, false, false},
                          {PRES_RETCODE_ERROR, PRES_RETCODE_OK, true, true},
                          {PRES_RETCODE_OK, PRES_RETCODE_OUT_OF_RESOURCES, true, false}};
    for (const Case &c : cases) {
        service.assertedKeys.clear();
        // The first answer goes to the writer and the second to the reader; both are used up by
        // the call, so nothing carries over to the next row.
        service.assertAnswers = {c.writerAnswer, c.readerAnswer};
        LogCapture capture(&QAVLog_g_maskPres);
        // Called directly rather than through the participant, so that the callback's own return
        // value can be compared.
        EXPECT_EQ(PRESInterParticipantConfigListener_onAfterRemoteParticipantCreation(
                      &channel->configListener.slots, &remote, &announced, f.worker),
                  c.result);
        // Refused assertions are recorded too, so two keys prove that the reader was attempted
        // after the writer failed.
        EXPECT_EQ(service.assertedKeys.size(), 2u);
        EXPECT_EQ(
            capture.contains(
                "PRESInterParticipantConfigListener_onAfterRemoteParticipantCreation:Could not assert remote "
                "endpoint\n"),
            c.logged);
    }

    // Deletion needs only the prefix: the two GUIDs are built from it and the channel's fixed
    // object ids, in the same writer-then-reader order.
    EXPECT_TRUE(PRESInterParticipantConfigListener_onAfterRemoteParticipantDeletion(
        &channel->configListener.slots, &remote, f.worker));
    ASSERT_EQ(service.removedGuids.size(), 2u);
    EXPECT_EQ(service.removedGuids[0].objectId, PRES_INTER_PARTICIPANT_WRITER_OBJECT_ID);
    EXPECT_EQ(service.removedGuids[1].objectId, PRES_INTER_PARTICIPANT_READER_OBJECT_ID);
    // The last word of the remote prefix {0x11, 0x22, 0x33}, showing that the remote participant's
    // prefix was used and not the local one.
    EXPECT_EQ(service.removedGuids[1].prefix.instanceId, 0x33u);
}

}  // namespace
}  // namespace prestest
