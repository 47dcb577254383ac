// Deleting topics, subscribers and readers, and the shutdown of a participant's built-in entities,
// over real presentation topics, reader groups and readers of a participant assembled from its
// layers. The DDS records are built by hand in the presentation objects' user areas, as creation
// will build them.

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "dds_c/dds_domain_participant.h"
#include "dds_c/dds_string.h"
#include "dds_c/dds_subscriber.h"
#include "dds_c/participant/participant_entities.h"
#include "dds_c/tests/participant_record_fixture.h"
#include "dds_c/types/builtin_topics.h"
#include "platform/event/database_cleanup_thread.h"
#include "platform/reda/database.h"
#include "platform/tests/log_capture.h"
#include "pres/participant/topic.h"
#include "pres/service/ps_endpoint_property.h"
#include "pres/service/ps_service.h"

namespace {

using ddstest::ParticipantRecordFixture;

// The kinds handed to the presentation layer when topics, groups and readers are created.
// makeTopic and makeSubscriber default to the built-in ones; the tests pass the user kinds for
// entities that stand beside the built-in record.
constexpr uint32_t BUILTIN_TOPIC_KIND = 0x3F;
constexpr uint32_t USER_TOPIC_KIND = 0x0A;
constexpr uint32_t BUILTIN_SUBSCRIBER_KIND = 0x3E;
constexpr uint32_t USER_SUBSCRIBER_KIND = 0x09;
constexpr uint32_t BUILTIN_READER_KIND = 0x3D;

// One list fills the topic slots and the reader slots, so a name's index ties a reader to its
// slot: index 0 goes to participantReader, index 3 to topicReader. The shutdown does not follow
// this order; it goes subscription, publication, topic, participant.
const char *const TOPIC_NAMES[] = {"DCPSParticipant", "DCPSPublication", "DCPSSubscription", "DCPSTopic"};

// What the hooks and the wrappers' on-delete functions saw, in order; the finalizers may run on
// the database cleanup thread.
struct Journal {
    // Guards both vectors, since a test may read them while a finalizer is still appending on
    // another thread.
    std::mutex mutex;
    std::vector<std::string> events;
    // Kept apart from events because the moment a finalizer runs is not fixed; mixed in, these
    // entries would upset the exact event lists the tests compare.
    std::vector<void *> wrappersDeleted;

    void add(std::string event) {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(std::move(event));
    }
    // Hands over the events and leaves the list empty under one lock, so each check sees just what
    // happened since the previous take.
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> lock(mutex);
        return std::exchange(events, {});
    }
    // Unlike take, this does not reset anything: the count grows over the whole test.
    size_t deletedCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return wrappersDeleted.size();
    }
};

// The hooks are plain functions and ignore their last argument, so they reach the running test's
// journal through this pointer. SetUp must set it before any entity is deleted.
Journal *g_journal = nullptr;
// Its address is what matters, not its content: afterText compares pointers to see that the value
// one hook returned is the value the other received.
char BEFORE_VALUE = 0;  // the before hooks' value, which must reach the after hooks

std::string topicName(DDS_TopicDescription *description) {
    const char *name = DDS_TopicDescription_get_name(description);
    return name != nullptr ? name : "?";
}

// For a result of 0 and the right pointer this gives " 0 value", so the journal line reads "after
// reader 0 value". Any other pointer, null included, ends in "no value" and fails the comparison.
std::string afterText(DDS_ReturnCode_t result, void *value) {
    return " " + std::to_string(result) + (value == &BEFORE_VALUE ? " value" : " no value");
}

// Follows reader->topic_description, so the reader must still be alive here. The after hooks use
// just the result and the value, because by then the entity may be gone.
void *beforeDeleteReader(DDS_Subscriber *, DDS_DataReader *reader, void *) {
    g_journal->add("before reader " + topicName(reader->topic_description));
    return &BEFORE_VALUE;
}
void afterDeleteReader(DDS_Subscriber *, DDS_DataReader *, DDS_ReturnCode_t result, void *value, void *) {
    g_journal->add("after reader" + afterText(result, value));
}
void *beforeDeleteSubscriber(DDS_DomainParticipant *, DDS_Subscriber *, void *) {
    g_journal->add("before subscriber");
    return &BEFORE_VALUE;
}
void afterDeleteSubscriber(DDS_DomainParticipant *, DDS_Subscriber *, DDS_ReturnCode_t result, void *value,
                           void *) {
    g_journal->add("after subscriber" + afterText(result, value));
}
void *beforeDeleteTopic(DDS_DomainParticipant *, DDS_Topic *topic, void *) {
    g_journal->add("before topic " + topicName(DDS_Topic_as_topicdescriptionI(topic)));
    return &BEFORE_VALUE;
}
void afterDeleteTopic(DDS_DomainParticipant *, DDS_Topic *, DDS_ReturnCode_t result, void *value, void *) {
    g_journal->add("after topic" + afterText(result, value));
}
// Takes the lock itself instead of calling Journal::add, because it writes to the other vector.
void wrapperDeleted(void *, void *userObject, REDAWorker *) {
    std::lock_guard<std::mutex> lock(g_journal->mutex);
    g_journal->wrappersDeleted.push_back(userObject);
}

// A participant with the built-in topic types registered, wrapper areas for topics, subscribers
// and readers, and the factory's deletion hooks writing to the journal.
class EntityDeletionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp and the test body is then not run, so p stays null without
        // being used.
        if (!ddstest::ParticipantLayers_inPrivateNetns()) {
            GTEST_SKIP() << "needs scripts/netns";
        }
        g_journal = &journal;
        // The wrapper settings and the on-delete functions are in place before create builds the
        // participant. The make methods later read the settings back from the participant's own
        // user_object_qos.
        for (DDS_UserObjectSettings_t *settings :
             {&f.qos.user_object.topic_user_object, &f.qos.user_object.subscriber_user_object,
              &f.qos.user_object.data_reader_user_object}) {
            *settings = {16, 8};
        }
        f.topicOnDelete.on_delete = wrapperDeleted;
        f.subscriberOnDelete.on_delete = wrapperDeleted;
        f.readerOnDelete.on_delete = wrapperDeleted;
        // A fatal failure in SetUp also keeps the test body from running, so the tests can use p
        // without checking it.
        ASSERT_TRUE(f.create());
        p = f.participant;
        // Has to come before the first makeTopic, which creates presentation topics under these
        // type names.
        ASSERT_EQ(DDS_Builtin_register_typesI(p), DDS_RETCODE_OK);
        // A reference, so the assignments below change the factory itself. All six hooks are set,
        // a before and an after for each kind of entity, which lets the tests tell an attempt from
        // a refusal.
        DDS_EntityHookRecord &hooks = f.factory.hooks;
        hooks.before_delete_datareader = beforeDeleteReader;
        hooks.after_delete_datareader = afterDeleteReader;
        hooks.before_delete_subscriber = beforeDeleteSubscriber;
        hooks.after_delete_subscriber = afterDeleteSubscriber;
        hooks.before_delete_topic = beforeDeleteTopic;
        hooks.after_delete_topic = afterDeleteTopic;
    }

    // A null owner means p, and a null typeName is looked up from the topic name. That lookup
    // serves the built-in names, so a topic called "Side" has to bring its type along. Failures
    // are recorded with EXPECT and reported as a null result, because ASSERT cannot be used in a
    // function that returns a value.
    DDS_Topic *makeTopic(const char *name, DDS_DomainParticipant *owner = nullptr,
                         uint32_t kind = BUILTIN_TOPIC_KIND, const char *typeName = nullptr) {
        owner = owner != nullptr ? owner : p;
        typeName = typeName != nullptr ? typeName : DDS_Builtin_get_type_nameI(name);
        PRESTopic *presentation =
            PRESParticipant_createTopic(owner->presentation.participant, nullptr, nullptr, name, typeName,
                                        kind, nullptr, nullptr, 0, DDS_DomainParticipant_get_workerI(owner));
        EXPECT_NE(presentation, nullptr) << name;
        // The record is not allocated here: it lies in the presentation topic's user area and
        // shares its lifetime. No constructor runs on it, so the fields that later calls read have
        // to be filled in by hand below.
        auto *topic = presentation != nullptr
                          ? static_cast<DDS_Topic *>(PRESEntity_getUserObject(presentation))
                          : nullptr;
        if (topic == nullptr) {
            return nullptr;
        }
        // The wrapper area is found from the record's address, the record's size and the settings
        // for this kind of entity, so each make method passes its own sizeof and its own settings.
        void *wrapper = DDS_Entity_get_user_object_pointerI(topic, (DDS_Long)sizeof(*topic),
                                                            &owner->user_object_qos.topic_user_object);
        // These three point back into the same record, so it must stay where it is: a copied
        // record would still refer to the original.
        topic->as_entity = &topic->entity;
        topic->as_topicdescription = &topic->description;
        topic->self = topic;
        DDS_TopicDescription_initializeI(&topic->description, owner, DDS_TOPIC_DESCRIPTION_KIND_TOPIC, name,
                                         typeName, presentation, wrapper);
        // A topic uses the participant's record_ea as its exclusive area. A subscriber brings its
        // own area instead, and a reader shares its subscriber's.
        DDS_DomainEntity_initializeI(&topic->entity, owner, nullptr, nullptr, DDS_Topic_is_enabledI,
                                     DDS_Topic_get_instance_handleI, presentation, wrapper,
                                     owner->concurrency.record_ea);
        topic->monitoring_listener = nullptr;
        topic->listener = {};
        topic->vendor_specific_entity = DDS_BOOLEAN_FALSE;
        return topic;
    }

    // Builds a subscriber on a new presentation group. As in makeTopic, a null owner means p and a
    // null result means a failure has already been recorded.
    DDS_Subscriber *makeSubscriber(uint32_t kind = BUILTIN_SUBSCRIBER_KIND,
                                   DDS_DomainParticipant *owner = nullptr) {
        owner = owner != nullptr ? owner : p;
        // The area is fetched before the group exists because both need it: the group is created
        // with it and the DDS entity records it. The arguments FALSE and -1 are stored again in
        // subscriber->exclusive_area below, so the two places have to agree.
        REDAExclusiveArea *area =
            DDS_DomainParticipant_get_subscriber_exclusive_areaI(owner, DDS_BOOLEAN_FALSE, -1);
        EXPECT_NE(area, nullptr);
        PRESGroup *group = PRESParticipant_createGroup(
            owner->presentation.participant, nullptr, nullptr, owner->service.service_id, (int32_t)kind,
            nullptr, nullptr, 0, area, DDS_DomainParticipant_get_workerI(owner));
        EXPECT_NE(group, nullptr);
        auto *subscriber =
            group != nullptr ? static_cast<DDS_Subscriber *>(PRESEntity_getUserObject(group)) : nullptr;
        if (subscriber == nullptr) {
            // There is no record to carry the area to a later deletion, so it is handed back here.
            DDS_DomainParticipant_release_exclusive_areaI(owner, area);
            return nullptr;
        }
        void *wrapper = DDS_Entity_get_user_object_pointerI(subscriber, (DDS_Long)sizeof(*subscriber),
                                                            &owner->user_object_qos.subscriber_user_object);
        DDS_DomainEntity_initializeI(&subscriber->as_entity, owner, nullptr, nullptr,
                                     DDS_Subscriber_is_enabledI, DDS_Subscriber_get_instance_handleI, group,
                                     wrapper, area);
        // The same object under its more specific type. makeReader goes the other way and passes
        // the head member where a plain group is wanted.
        subscriber->presentation_group = reinterpret_cast<PRESPsReaderGroup *>(group);
        // Owned parts with heap behind them, which the finalizer must give back.
        DDS_DataReaderQos_initialize(&subscriber->default_datareader_qos);
        // The structure has to be initialized before the defaults are written into it, because the
        // record's memory was never constructed.
        DDS_DataReaderQos_get_defaultI(&subscriber->default_datareader_qos);
        subscriber->exclusive_area = {DDS_BOOLEAN_FALSE, -1};
        subscriber->vendor_specific_entity = DDS_BOOLEAN_FALSE;
        // The strings are copied with DDS_String_dup because the subscriber owns and frees them; a
        // literal must not be stored here. Some of the string fields are set and others null, so
        // the finalizer meets both cases.
        subscriber->default_profile = DDS_String_dup("profile");
        subscriber->default_profile_library = DDS_String_dup("library");
        subscriber->default_library = nullptr;
        subscriber->default_datareader_qos_library = DDS_String_dup("library");
        subscriber->default_datareader_qos_profile = nullptr;
        subscriber->default_datareader_qos_from_profile = DDS_BOOLEAN_FALSE;
        subscriber->monitoring_listener = nullptr;
        return subscriber;
    }

    // Both arguments must be non-null, since they are followed at once. The participant is taken
    // from the subscriber, so the topic has to belong to that same participant.
    DDS_DataReader *makeReader(DDS_Subscriber *subscriber, DDS_Topic *topic) {
        DDS_DomainParticipant *owner = subscriber->as_entity.participant;
        PRESLocalEndpoint *endpoint = PRESParticipant_createLocalEndpoint(
            owner->presentation.participant, nullptr, nullptr, &subscriber->presentation_group->head,
            static_cast<PRESTopic *>(topic->description.presentation_topic), BUILTIN_READER_KIND,
            &PRES_PS_READER_PROPERTY_DEFAULT, nullptr, 0, DDS_DomainParticipant_get_workerI(owner));
        EXPECT_NE(endpoint, nullptr);
        auto *reader =
            endpoint != nullptr ? static_cast<DDS_DataReader *>(PRESEntity_getUserObject(endpoint)) : nullptr;
        if (reader == nullptr) {
            return nullptr;
        }
        void *wrapper = DDS_Entity_get_user_object_pointerI(reader, (DDS_Long)sizeof(*reader),
                                                            &owner->user_object_qos.data_reader_user_object);
        // The reader takes over the subscriber's exclusive area instead of fetching one, so it has
        // none of its own to release.
        DDS_DomainEntity_initializeI(&reader->as_entity, owner, nullptr, nullptr, DDS_DataReader_is_enabledI,
                                     DDS_DataReader_get_instance_handleI, endpoint, wrapper,
                                     subscriber->as_entity.exclusive_area);
        reader->presentation_reader = reinterpret_cast<PRESPsReader *>(endpoint);
        // The subscriber and the topic description are plain pointers to entities that must
        // outlive the reader. That is why the tests delete readers first, and why
        // beforeDeleteReader can still name the topic.
        reader->subscriber = subscriber;
        reader->topic_description = DDS_Topic_as_topicdescriptionI(topic);
        reader->monitoring_listener = nullptr;
        reader->transport_selection = DDS_TransportSelectionQosPolicy_INITIALIZER;
        reader->unicast = DDS_TransportUnicastQosPolicy_INITIALIZER;
        reader->multicast = DDS_TransportMulticastQosPolicy_INITIALIZER;
        reader->encapsulation = DDS_TransportEncapsulationQosPolicy_INITIALIZER;
        reader->vendor_specific_entity = DDS_BOOLEAN_FALSE;
        return reader;
    }

    // The built-in record filled: the four topics, the built-in subscriber and a reader of each
    // topic in it.
    void fillBuiltin() {
        DDS_Builtin &b = p->builtin;
        // Topics and subscriber come before the readers, because makeReader needs one of each.
        for (const char *name : TOPIC_NAMES) {
            DDS_Builtin_set_topicI(&b, makeTopic(name), name);
        }
        b.subscriber = makeSubscriber();
        // ASSERT leaves just this method, not the calling test, so callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_NE(b.subscriber, nullptr);
        for (const char *name : TOPIC_NAMES) {
            // The topic is looked up in the record under the same name, so each reader is placed
            // in the slot that matches the topic it reads.
            DDS_Builtin_set_datareaderI(&b, name,
                                        makeReader(b.subscriber, DDS_Builtin_lookup_topicI(&b, name)));
        }
    }

    // Lets the database finalize what was removed; the finalizers call the wrappers' on-delete.
    void collectRemoved() { REDADatabase_cleanup(p->database.active_database->database, nullptr, f.worker); }

    // First: the finalizers may write to it until the participant has gone.
    Journal journal;
    // Members are destroyed in reverse order of declaration, so this one goes before the journal
    // it writes to.
    ParticipantRecordFixture f;
    // Borrowed from f, which owns the participant.
    DDS_DomainParticipant *p = nullptr;
};

// ---------------------------------------------------------------------------------------------
// The built-in entities' shutdown

TEST_F(EntityDeletionTest, ShutdownDeletesReadersThenSubscriberThenTopicsEmptyingEverySlot) {
    ASSERT_NO_FATAL_FAILURE(fillBuiltin());
    // The order is forced by the delete operations: a subscriber that still has a reader is
    // refused, and so is a topic that a reader still uses. Readers therefore go first, and a topic
    // can go only after its reader.
    EXPECT_EQ(DDS_Builtin_shutdownI(&p->builtin, p), DDS_RETCODE_OK);
    const std::vector<std::string> expected = {"before reader DCPSSubscription",
                                               "after reader 0 value",
                                               "before reader DCPSPublication",
                                               "after reader 0 value",
                                               "before reader DCPSTopic",
                                               "after reader 0 value",
                                               "before reader DCPSParticipant",
                                               "after reader 0 value",
                                               "before subscriber",
                                               "after subscriber 0 value",
                                               "before topic DCPSSubscription",
                                               "after topic 0 value",
                                               "before topic DCPSPublication",
                                               "after topic 0 value",
                                               "before topic DCPSTopic",
                                               "after topic 0 value",
                                               "before topic DCPSParticipant",
                                               "after topic 0 value"};
    // Nine deletions with two hooks each make the 18 lines. Comparing the whole list also shows
    // that each after hook ran before the next deletion began.
    EXPECT_EQ(journal.take(), expected);
    const DDS_Builtin empty = {};
    // Comparing the whole record byte by byte also catches a slot that no line here names.
    EXPECT_EQ(memcmp(&p->builtin, &empty, sizeof(empty)), 0);
    // The presentation objects went: their records were finalized, each wrapper told once.
    collectRemoved();
    // Four readers, one subscriber and four topics make nine. The count is taken after
    // collectRemoved because deletion only removes the objects; their finalizers run when the
    // database is cleaned up.
    EXPECT_EQ(journal.deletedCount(), 9u);
    // A name is free again once its topic has gone.
    DDS_Topic *again = makeTopic("DCPSTopic");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(DDS_DomainParticipant_delete_topic(p, again), DDS_RETCODE_OK);
}

TEST_F(EntityDeletionTest, ShutdownWithReadersButNoSubscriberLeavesTheReadersAndDeletesTheTopics) {
    // The subscriber slot stays null throughout this test, which leaves the shutdown no subscriber
    // to delete the readers through.
    DDS_Builtin &b = p->builtin;
    for (const char *name : TOPIC_NAMES) {
        DDS_Builtin_set_topicI(&b, makeTopic(name), name);
    }
    // The readers belong to a subscriber of their own, on a topic outside the record.
    DDS_Topic *side = makeTopic("Side", nullptr, USER_TOPIC_KIND, "DDS_TopicBuiltinTopicData");
    DDS_Subscriber *sideSubscriber = makeSubscriber(USER_SUBSCRIBER_KIND);
    ASSERT_NE(sideSubscriber, nullptr);
    DDS_DataReader *readers[4];
    for (int i = 0; i < 4; ++i) {
        readers[i] = makeReader(sideSubscriber, side);
        DDS_Builtin_set_datareaderI(&b, TOPIC_NAMES[i], readers[i]);
    }

    EXPECT_EQ(DDS_Builtin_shutdownI(&b, p), DDS_RETCODE_OK);
    // Searching for the bare word "reader" catches the before and the after hook alike, so not
    // even an attempt goes unnoticed.
    for (const std::string &event : journal.take()) {
        EXPECT_EQ(event.find("reader"), std::string::npos) << event;
    }
    EXPECT_EQ(b.participantTopic, nullptr);
    EXPECT_EQ(b.topicTopic, nullptr);
    // The slots are not cleared either: they still hold the readers stored under index 0 and index
    // 3.
    EXPECT_EQ(b.participantReader, readers[0]);
    EXPECT_EQ(b.topicReader, readers[3]);

    // The shutdown left these readers alive, so they are deleted through the subscriber that owns
    // them, before that subscriber and their topic.
    for (DDS_DataReader *reader : readers) {
        EXPECT_EQ(DDS_Subscriber_delete_datareader(sideSubscriber, reader), DDS_RETCODE_OK);
    }
    EXPECT_EQ(DDS_DomainParticipant_delete_subscriber(p, sideSubscriber), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_DomainParticipant_delete_topic(p, side), DDS_RETCODE_OK);
}

TEST_F(EntityDeletionTest, AFailingReaderDeletionStopsTheShutdownAndLeavesTheRestInTheRecord) {
    ASSERT_NO_FATAL_FAILURE(fillBuiltin());
    DDS_Builtin &b = p->builtin;
    // The publication slot holds a reader of another subscriber: the built-in subscriber refuses it.
    DDS_Topic *side = makeTopic("Side", nullptr, USER_TOPIC_KIND, "DDS_PublicationBuiltinTopicData");
    DDS_Subscriber *sideSubscriber = makeSubscriber(USER_SUBSCRIBER_KIND);
    ASSERT_NE(sideSubscriber, nullptr);
    DDS_DataReader *stranger = makeReader(sideSubscriber, side);
    // Kept aside because the swap takes it out of the record, and the built-in subscriber cannot
    // be deleted while this reader exists.
    DDS_DataReader *publicationReader = b.publicationReader;
    b.publicationReader = stranger;
    // Taken after the swap, so it shows the record exactly as the shutdown finds it.
    const DDS_Builtin before = b;

    {
        LogCapture capture(&QAVLog_g_maskDds, QAVLog_LEVEL_ERROR);
        // The subscription reader comes first and is deleted; the publication slot is next and
        // fails. The shutdown stops there and passes on the code of the failed deletion.
        EXPECT_EQ(DDS_Builtin_shutdownI(&b, p), DDS_RETCODE_PRECONDITION_NOT_MET);
        EXPECT_TRUE(capture.contains("DDS_Builtin_shutdownI:!delete built-in publication data reader\n"))
            << capture.text();
    }
    // The one slot that was dealt with before the failure. The slots below must be unchanged, the
    // failing one included, or a second shutdown could not pick them up.
    EXPECT_EQ(b.subscriptionReader, nullptr);
    EXPECT_EQ(b.publicationReader, stranger);
    EXPECT_EQ(b.topicReader, before.topicReader);
    EXPECT_EQ(b.participantReader, before.participantReader);
    EXPECT_EQ(b.subscriber, before.subscriber);
    EXPECT_EQ(b.participantTopic, before.participantTopic);
    EXPECT_EQ(b.publicationTopic, before.publicationTopic);
    EXPECT_EQ(b.subscriptionTopic, before.subscriptionTopic);
    EXPECT_EQ(b.topicTopic, before.topicTopic);

    // With its own reader back the shutdown finishes what it left.
    b.publicationReader = publicationReader;
    // This run meets an already empty subscription slot and still succeeds, so a stopped shutdown
    // can simply be called again.
    EXPECT_EQ(DDS_Builtin_shutdownI(&b, p), DDS_RETCODE_OK);
    // The refused reader was left whole: its own subscriber can still delete it.
    EXPECT_EQ(DDS_Subscriber_delete_datareader(sideSubscriber, stranger), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_DomainParticipant_delete_subscriber(p, sideSubscriber), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_DomainParticipant_delete_topic(p, side), DDS_RETCODE_OK);
}

// ---------------------------------------------------------------------------------------------
// The delete operations' refusals

// Runs op while the calling thread is in the listener callback of entity: the re-entry guard
// refuses to delete it.
template <typename Op>
DDS_ReturnCode_t inCallbackOf(DDS_DomainParticipant *participant, void *entity, REDAWorker *worker, Op op) {
    // Returns -1 when the callback state cannot be set. Callers expect
    // DDS_RETCODE_ILLEGAL_OPERATION, so a failed setup shows up as a mismatch and is not mistaken
    // for a refusal.
    if (!DDS_DomainParticipant_set_callback_infoI(participant, entity, nullptr, 1, DDS_BOOLEAN_FALSE,
                                                  worker)) {
        return -1;
    }
    const DDS_ReturnCode_t result = op();
    // Cleared before returning, or the deletions that follow in the test would still count as made
    // from inside the callback.
    DDS_DomainParticipant_clear_callback_infoI(participant, worker);
    return result;
}

TEST_F(EntityDeletionTest, DeleteDatareaderRefusesWhatIsNotItsToDeleteAndHooksOnlyWhatItTries) {
    DDS_Topic *topic = makeTopic("DCPSTopic");
    DDS_Subscriber *subscriber = makeSubscriber();
    DDS_Subscriber *other = makeSubscriber(USER_SUBSCRIBER_KIND);
    ASSERT_TRUE(topic != nullptr && subscriber != nullptr && other != nullptr);
    DDS_DataReader *reader = makeReader(subscriber, topic);
    // Both readers use the same topic and participant and differ just in their subscriber, so the
    // refusal below can come only from that difference.
    DDS_DataReader *otherReader = makeReader(other, topic);
    ASSERT_TRUE(reader != nullptr && otherReader != nullptr);
    // No level is given here, unlike in the shutdown test, because the messages about successful
    // deletions are checked as well.
    LogCapture capture(&QAVLog_g_maskDds);

    EXPECT_EQ(DDS_Subscriber_delete_datareader(nullptr, reader), DDS_RETCODE_BAD_PARAMETER);
    EXPECT_EQ(capture.lines(),
              std::vector<std::string>{"DDS_Subscriber_delete_datareader:ERROR: Bad parameter: self\n"});
    // A null reader is accepted as nothing to do, while a null subscriber is an error. Neither
    // reaches a hook.
    EXPECT_EQ(DDS_Subscriber_delete_datareader(subscriber, nullptr), DDS_RETCODE_OK);
    EXPECT_TRUE(journal.take().empty());

    // Refusals: the before hook has run, the after hook does not.
    capture.clear();
    // The reader is alive and belongs to this participant, so the before hook may look at it; the
    // subscriber then turns out not to be its owner.
    EXPECT_EQ(DDS_Subscriber_delete_datareader(subscriber, otherReader), DDS_RETCODE_PRECONDITION_NOT_MET);
    EXPECT_EQ(capture.lines(), std::vector<std::string>{"DDS_Subscriber_delete_datareader:!delete reader\n"});
    EXPECT_EQ(journal.take(), std::vector<std::string>{"before reader DCPSTopic"});
    capture.clear();
    // The right subscriber this time, so what refuses is the callback guard alone. The reader
    // stays intact and is deleted a few lines below.
    EXPECT_EQ(inCallbackOf(p, reader, f.worker,
                           [&] { return DDS_Subscriber_delete_datareader(subscriber, reader); }),
              DDS_RETCODE_ILLEGAL_OPERATION);
    EXPECT_TRUE(capture.contains(
        "DDS_Subscriber_get_delete_datareader_permissionI:INTERNAL ERROR: illegal operation\n"))
        << capture.text();
    EXPECT_EQ(journal.take(), std::vector<std::string>{"before reader DCPSTopic"});

    capture.clear();
    EXPECT_EQ(DDS_Subscriber_delete_datareader(subscriber, reader), DDS_RETCODE_OK);
    EXPECT_TRUE(capture.contains("DDS_Subscriber_delete_datareader:deleted reader: topic=DCPSTopic\n"))
        << capture.text();
    EXPECT_EQ(journal.take(), (std::vector<std::string>{"before reader DCPSTopic", "after reader 0 value"}));

    // Deleted already: no reader of this participant any more, refused before anything of it is
    // read, and no hook hears of it.
    capture.clear();
    // The pointer is stale by now, so it may only be compared as an address. Calling the before
    // hook would already be wrong, because that hook follows the reader's topic description.
    EXPECT_EQ(DDS_Subscriber_delete_datareader(subscriber, reader), DDS_RETCODE_PRECONDITION_NOT_MET);
    EXPECT_EQ(capture.lines(), std::vector<std::string>{
                                   "DDS_Subscriber_delete_datareader:!delete reader: not a reader of this "
                                   "participant (deleted already?)\n"});
    EXPECT_TRUE(journal.take().empty());

    // Both readers have to go before the topic they share, and each before its own subscriber.
    EXPECT_EQ(DDS_Subscriber_delete_datareader(other, otherReader), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_DomainParticipant_delete_subscriber(p, other), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_DomainParticipant_delete_subscriber(p, subscriber), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_DomainParticipant_delete_topic(p, topic), DDS_RETCODE_OK);
}

TEST_F(EntityDeletionTest, DeleteSubscriberChecksOwnershipThenLegalityAndHooksAFailedDestruction) {
    DDS_Topic *topic = makeTopic("DCPSTopic");
    DDS_Subscriber *subscriber = makeSubscriber();
    ASSERT_TRUE(topic != nullptr && subscriber != nullptr);
    DDS_DataReader *reader = makeReader(subscriber, topic);
    ASSERT_NE(reader, nullptr);
    LogCapture capture(&QAVLog_g_maskDds);

    EXPECT_EQ(DDS_DomainParticipant_delete_subscriber(nullptr, subscriber), DDS_RETCODE_BAD_PARAMETER);
    EXPECT_EQ(capture.lines(), std::vector<std::string>{
                                   "DDS_DomainParticipant_delete_subscriber:ERROR: Bad parameter: self\n"});
    // As with a reader, a null subscriber counts as nothing to do and returns OK.
    EXPECT_EQ(DDS_DomainParticipant_delete_subscriber(p, nullptr), DDS_RETCODE_OK);
    EXPECT_TRUE(journal.take().empty());

    capture.clear();
    EXPECT_EQ(inCallbackOf(p, subscriber, f.worker,
                           [&] { return DDS_DomainParticipant_delete_subscriber(p, subscriber); }),
              DDS_RETCODE_ILLEGAL_OPERATION);
    EXPECT_TRUE(capture.contains(
        "DDS_DomainParticipant_get_delete_subscriber_permissionI:INTERNAL ERROR: illegal operation\n"));
    EXPECT_TRUE(capture.contains("DDS_DomainParticipant_delete_subscriber:!delete subscriber\n"));
    // The guard refuses before any destruction is tried, so there is no after event. The next case
    // does try, and its after hook runs with the error code.
    EXPECT_EQ(journal.take(), std::vector<std::string>{"before subscriber"});

    // A group that still has a reader is refused, on one line that says so: the after hook gets
    // the code, and the implicit subscriber is forgotten all the same.
    p->implicit_subscriber = subscriber;
    capture.clear();
    // The reader made above is still in the group; the (1) in the message is the number of readers
    // left.
    EXPECT_EQ(DDS_DomainParticipant_delete_subscriber(p, subscriber), DDS_RETCODE_PRECONDITION_NOT_MET);
    EXPECT_EQ(capture.text(),
              "DDS_DomainParticipant_delete_subscriber:!delete subscriber: it still has a reader "
              "(1); delete it first, or use delete_contained_entities\n");
    EXPECT_EQ(journal.take(),
              (std::vector<std::string>{
                  "before subscriber",
                  "after subscriber " + std::to_string(DDS_RETCODE_PRECONDITION_NOT_MET) + " value"}));
    EXPECT_EQ(p->implicit_subscriber, nullptr);

    EXPECT_EQ(DDS_Subscriber_delete_datareader(subscriber, reader), DDS_RETCODE_OK);
    // Set again because the failed attempt has cleared it; otherwise the check after the
    // successful deletion would prove nothing.
    p->implicit_subscriber = subscriber;
    capture.clear();
    EXPECT_EQ(DDS_DomainParticipant_delete_subscriber(p, subscriber), DDS_RETCODE_OK);
    EXPECT_TRUE(capture.contains("DDS_DomainParticipant_delete_subscriber:deleted subscriber\n"))
        << capture.text();
    EXPECT_EQ(p->implicit_subscriber, nullptr);
    EXPECT_EQ(DDS_DomainParticipant_delete_topic(p, topic), DDS_RETCODE_OK);
}

TEST_F(EntityDeletionTest, DeleteTopicRefusesNoArgumentsAndATopicInUseWithThePresentationCode) {
    DDS_Topic *topic = makeTopic("DCPSParticipant");
    DDS_Subscriber *subscriber = makeSubscriber();
    ASSERT_TRUE(topic != nullptr && subscriber != nullptr);
    DDS_DataReader *reader = makeReader(subscriber, topic);
    ASSERT_NE(reader, nullptr);
    LogCapture capture(&QAVLog_g_maskDds);

    struct NullRow {
        DDS_DomainParticipant *participant;
        DDS_Topic *topic;
        const char *line;
    };
    // Both arguments are required here: a null topic is a bad parameter, whereas a null reader or
    // subscriber returns OK from its own delete operation.
    for (const NullRow &row :
         {NullRow{nullptr, topic, "DDS_DomainParticipant_delete_topic:ERROR: Bad parameter: self\n"},
          NullRow{p, nullptr, "DDS_DomainParticipant_delete_topic:ERROR: Bad parameter: topic\n"}}) {
        capture.clear();
        EXPECT_EQ(DDS_DomainParticipant_delete_topic(row.participant, row.topic), DDS_RETCODE_BAD_PARAMETER);
        EXPECT_EQ(capture.lines(), std::vector<std::string>{row.line});
    }
    EXPECT_TRUE(journal.take().empty());

    capture.clear();
    // The guard is asked before the topic's use is looked at: the reader still holds the topic,
    // yet the code is the one for an illegal operation.
    EXPECT_EQ(inCallbackOf(p, topic, f.worker, [&] { return DDS_DomainParticipant_delete_topic(p, topic); }),
              DDS_RETCODE_ILLEGAL_OPERATION);
    EXPECT_TRUE(capture.contains("DDS_DomainParticipant_delete_topic:!delete topic\n")) << capture.text();
    EXPECT_EQ(journal.take(), std::vector<std::string>{"before topic DCPSParticipant"});

    capture.clear();
    // Now the attempt reaches the presentation layer, which refuses because of the reader. Both
    // levels log a line, and the same code reaches the caller and the after hook.
    EXPECT_EQ(DDS_DomainParticipant_delete_topic(p, topic), DDS_RETCODE_PRECONDITION_NOT_MET);
    EXPECT_TRUE(capture.contains("DDS_Topic_destroyI:!delete PRESTopic\n")) << capture.text();
    EXPECT_TRUE(capture.contains("DDS_DomainParticipant_delete_topic:!delete topic\n"));
    EXPECT_EQ(journal.take(),
              (std::vector<std::string>{
                  "before topic DCPSParticipant",
                  "after topic " + std::to_string(DDS_RETCODE_PRECONDITION_NOT_MET) + " value"}));

    EXPECT_EQ(DDS_Subscriber_delete_datareader(subscriber, reader), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_DomainParticipant_delete_subscriber(p, subscriber), DDS_RETCODE_OK);
    capture.clear();
    EXPECT_EQ(DDS_DomainParticipant_delete_topic(p, topic), DDS_RETCODE_OK);
    // makeTopic was given no type name, so the type in this message is the one it looked up for
    // DCPSParticipant.
    EXPECT_TRUE(
        capture.contains("DDS_DomainParticipant_delete_topic:deleted topic: topic=DCPSParticipant, "
                         "type=DDS_ParticipantBuiltinTopicData\n"))
        << capture.text();
}

// A second participant's topic and subscriber are not the first one's to delete.
TEST_F(EntityDeletionTest, EntitiesOfAnotherParticipantAreRefusedWithoutBeingTouched) {
    ParticipantRecordFixture second;
    // Both participants are alive at once, so the second gets a port base 500 higher to keep their
    // well-known ports apart.
    second.qos.wire_protocol.rtps_well_known_ports.port_base =
        f.qos.wire_protocol.rtps_well_known_ports.port_base + 500;
    ASSERT_TRUE(second.create());
    // Types are registered per participant; what SetUp registered for p does not serve this one.
    ASSERT_EQ(DDS_Builtin_register_typesI(second.participant), DDS_RETCODE_OK);
    DDS_Topic *topic = makeTopic("DCPSTopic", second.participant);
    DDS_Subscriber *subscriber = makeSubscriber(USER_SUBSCRIBER_KIND, second.participant);
    ASSERT_TRUE(topic != nullptr && subscriber != nullptr);

    // Known not to be the first one's by their addresses alone, before any hook is handed them: an
    // address the participant does not hold may be an entity deleted already.
    EXPECT_EQ(DDS_DomainParticipant_delete_topic(p, topic), DDS_RETCODE_PRECONDITION_NOT_MET);
    EXPECT_EQ(DDS_DomainParticipant_delete_subscriber(p, subscriber), DDS_RETCODE_PRECONDITION_NOT_MET);
    EXPECT_TRUE(journal.take().empty());

    // Their own participant deletes them.
    EXPECT_EQ(DDS_DomainParticipant_delete_subscriber(second.participant, subscriber), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_DomainParticipant_delete_topic(second.participant, topic), DDS_RETCODE_OK);
}

}  // namespace
