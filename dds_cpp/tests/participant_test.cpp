// The participant factory singleton and the participants it makes, over the real C layer.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "dds_c/dds_participant_default_qos.h"
#include "dds_c/dds_property.h"
#include "dds_c/dds_string.h"
#include "dds_c/tests/participant_layers_fixture.h"
#include "dds_cpp/dds_builtin_types.h"
#include "dds_cpp/dds_cpp.h"
#include "dds_cpp/dds_qos.h"
#include "dds_cpp/participant/participant_impl.h"
#include "platform/tests/log_capture.h"
#include "wire/netio/transport_plugin.h"

namespace {

// The creation helpers and lookups below share this one domain. A lookup by domain can name a
// particular participant only while the test holds a single one there, and the null lookup after a
// deletion relies on that too.
constexpr DDS_DomainId_t DOMAIN = 12;

// The process's C++ factory; each test leaves it with no participant of its own.
class CppParticipantTest : public ::testing::Test {
protected:
    // GoogleTest builds a fresh fixture object for each test, so `qos` and `participants` start
    // new while the factory persists for the process. After a skip here the test body is not run,
    // but TearDown still is. It then finds an empty list and does not touch the null factory
    // pointer.
    void SetUp() override {
        if (!ddstest::ParticipantLayers_inPrivateNetns()) {
            GTEST_SKIP() << "needs scripts/netns";
        }
        factory = DDSDomainParticipantFactory::get_instance();
        ASSERT_NE(factory, nullptr);
        // The test edits its own copy of the default QoS. The factory's default stays as it was,
        // so these timings and properties reach only participants created with this copy.
        ASSERT_EQ(factory->get_default_participant_qos(qos), DDS_RETCODE_OK);
        // Deletion waits for the cleanup thread's next pass; loopback is the namespace's only
        // interface.
        qos.database.cleanup_period = {0, 125000000};
        // The values are seconds and nanoseconds: 125000000 ns is 125 ms between ordinary cleanup
        // passes, and 10000000 ns is 10 ms between passes during shutdown. Longer periods would
        // slow the deletions that each test performs.
        qos.database.shutdown_cleanup_period = {0, 10000000};
        addProperty("dds.transport.UDPv4.builtin.ignore_loopback_interface", "0");
    }
    void TearDown() override {
        // The loop deletes through the factory directly and not through remove(), which erases
        // from the vector being walked. The checks are EXPECT, so one participant that fails to go
        // does not keep the next from being tried.
        for (DDSDomainParticipant *participant : participants) {
            // A test that stopped half-way leaves entities behind: they go with their participant.
            EXPECT_EQ(participant->delete_contained_entities(), DDS_RETCODE_OK);
            // This has to follow delete_contained_entities, because a participant that still holds
            // entities is refused with PRECONDITION_NOT_MET. It also needs `factory` to point to
            // the current instance, so a test that finalizes the factory must reassign the member.
            EXPECT_EQ(factory->delete_participant(participant), DDS_RETCODE_OK);
        }
    }

    // A fatal assertion in a helper returns from the helper alone. A failed add marks the test as
    // failed, but a caller in a test body carries on with its next statement.
    void addProperty(const char *name, const char *value) {
        ASSERT_EQ(DDS_PropertyQosPolicyHelper_add_property(&qos.property, name, value, DDS_BOOLEAN_FALSE),
                  DDS_RETCODE_OK);
    }
    // Creates through the public factory call with the fixture's current `qos`, so a test changes
    // that member before it calls. Only a non-null result is recorded for TearDown. The null is
    // passed back for the test to assert on.
    DDSDomainParticipant *create(DDSDomainParticipantListener *listener = nullptr, DDS_StatusMask mask = 0) {
        DDSDomainParticipant *participant = factory->create_participant(DOMAIN, qos, listener, mask);
        if (participant != nullptr) {
            participants.push_back(participant);
        }
        return participant;
    }
    // Creates through the implementation object behind the factory, which leaves enabling to the
    // caller: `needEnable` is not read afterwards and enable() is not called here. Tests that only
    // need local entities use this form. The cast is unchecked, so get_implI() must return a
    // DDSDomainParticipantFactory_impl.
    DDSDomainParticipant *createDisabled() {
        DDS_Boolean needEnable = DDS_BOOLEAN_FALSE;
        DDSDomainParticipant *participant =
            static_cast<DDSDomainParticipantFactory_impl *>(factory->get_implI())
                ->create_participant_disabled(DOMAIN, needEnable, DDS_BOOLEAN_TRUE, qos, nullptr, 0);
        if (participant != nullptr) {
            participants.push_back(participant);
        }
        return participant;
    }
    // Takes the participant off the list before deleting it, so that TearDown does not use a
    // pointer to a deleted object. The entry is gone even when the deletion is refused. A caller
    // that expects a refusal has to push the participant back, or TearDown will not clean it up.
    DDS_ReturnCode_t remove(DDSDomainParticipant *participant) {
        participants.erase(std::remove(participants.begin(), participants.end(), participant),
                           participants.end());
        return factory->delete_participant(participant);
    }

    DDSDomainParticipantFactory *factory = nullptr;
    // Both creation helpers read this at the time of the call. Participants that already exist are
    // not affected by later edits.
    DDS::DomainParticipantQos qos;
    // Holds the participants that TearDown still has to delete. Each entry must be live and listed
    // once, since TearDown calls through the pointer and then deletes it.
    std::vector<DDSDomainParticipant *> participants;
};

// The expected text is built from the C API's own answer plus the C++ suffix, then checked a
// second time against a literal ending. The second check also pins the C part, which the first
// would accept whatever it said.
TEST_F(CppParticipantTest, TheVersionStringIsTheCApisFollowedByTheCppApis) {
    const std::string expected = std::string(VORN_Config_Version_to_string()) + "-vorncpp1.5d.rev00";
    EXPECT_EQ(VORNConfigVersion::get_instance()->get_version_string(), expected);
    const std::string tail = "-vornc1.5d.rev00-vorncpp1.5d.rev00";
    // Keeps the subtraction below from wrapping: the sizes are unsigned, and a start position past
    // the end makes substr throw. The strict comparison also demands some text ahead of the two
    // API parts.
    ASSERT_GT(expected.size(), tail.size());
    EXPECT_EQ(expected.substr(expected.size() - tail.size()), tail);
    const VORN_Config_LibraryVersion_t &cpp = VORNConfigVersion::get_instance()->get_cpp_api_version();
    // The four numbers are the same version that the string spells: 1, 5, 'd' and 0 read as
    // "1.5d.rev00".
    EXPECT_EQ(cpp.major, 1);
    EXPECT_EQ(cpp.minor, 5);
    EXPECT_EQ(cpp.release, 'd');
    EXPECT_EQ(cpp.revision, 0);
}

// Walks one participant through its life: made disabled, enabled, given topics, refused deletion
// while it still has one, then deleted. The topic is referenced twice, by create_topic and
// find_topic, so it takes two delete_topic calls before the participant is empty.
TEST_F(CppParticipantTest, AParticipantIsCreatedEnabledHoldsATopicAndIsDeleted) {
    EXPECT_EQ(DDSDomainParticipantFactory::get_instance(), factory);
    DDSDomainParticipant *participant = createDisabled();
    ASSERT_NE(participant, nullptr);
    EXPECT_EQ(participant->get_participant_factoryI(), factory);
    EXPECT_EQ(participant->get_domain_id(), DOMAIN);
    EXPECT_EQ(participant->enable(), DDS_RETCODE_OK);
    // The lookup must give back the very pointer that creation returned, not a second wrapper
    // around the same C participant.
    EXPECT_EQ(factory->lookup_participant(DOMAIN), participant);
    // Its status condition stays the same object and names the participant.
    DDSStatusCondition *condition = participant->get_statuscondition();
    ASSERT_NE(condition, nullptr);
    EXPECT_EQ(participant->get_statuscondition(), condition);

    // The predefined types came with it: a topic needs no registration.
    DDSTopic *topic =
        participant->create_topic("Greetings", "DDS::String", DDS_TOPIC_QOS_DEFAULT_RECORD, nullptr, 0);
    ASSERT_NE(topic, nullptr);
    EXPECT_STREQ(topic->get_name(), "Greetings");
    EXPECT_EQ(topic->get_participant(), participant);
    EXPECT_EQ(participant->lookup_topicdescription("Greetings"), static_cast<DDSTopicDescription *>(topic));
    // A found topic is one more reference to the same topic, given back with delete_topic.
    EXPECT_EQ(participant->find_topic("Greetings", DDS_Duration_t{0, 0}), topic);
    // Gives back the reference from find_topic. The one from create_topic remains, so the topic
    // still exists and blocks the deletion tried next.
    EXPECT_EQ(participant->delete_topic(topic), DDS_RETCODE_OK);

    // A participant with entities cannot go, and keeps what it has; without them it can.
    {
        // The refusal is expected to log. The capture keeps those lines out of the test output,
        // and its block ends before the checks that should be quiet by themselves.
        LogCapture quiet;
        EXPECT_EQ(remove(participant), DDS_RETCODE_PRECONDITION_NOT_MET);
    }
    EXPECT_EQ(participant->lookup_topicdescription("Greetings"), static_cast<DDSTopicDescription *>(topic));
    DDSTopic *second =
        participant->create_topic("Greetings2", "DDS::String", DDS_TOPIC_QOS_DEFAULT_RECORD, nullptr, 0);
    ASSERT_NE(second, nullptr);
    // Creating and deleting a second topic shows that the refused deletion left the participant
    // working, beyond merely still knowing its first topic.
    EXPECT_EQ(participant->delete_topic(second), DDS_RETCODE_OK);
    // The refused remove() had already dropped the participant from the list. It goes back so that
    // TearDown covers it again, and the next remove() takes it out for good.
    participants.push_back(participant);
    // This is the second delete_topic for the same topic and gives back the reference from
    // create_topic. With it the participant is empty and the deletion that failed above succeeds.
    EXPECT_EQ(participant->delete_topic(topic), DDS_RETCODE_OK);
    EXPECT_EQ(remove(participant), DDS_RETCODE_OK);
    EXPECT_EQ(factory->lookup_participant(DOMAIN), nullptr);
}

// Null is accepted as "nothing to delete" and answers OK, so cleanup code can pass on the result
// of a failed creation unchecked. The calls at the end show the contrast: null where an object is
// required is a BAD_PARAMETER.
TEST_F(CppParticipantTest, DeletingNullEntitiesChangesNothing) {
    DDSDomainParticipant *participant = createDisabled();
    ASSERT_NE(participant, nullptr);
    EXPECT_EQ(factory->delete_participant(nullptr), DDS_RETCODE_OK);
    EXPECT_EQ(participant->delete_publisher(nullptr), DDS_RETCODE_OK);
    EXPECT_EQ(participant->delete_subscriber(nullptr), DDS_RETCODE_OK);
    EXPECT_EQ(participant->delete_topic(nullptr), DDS_RETCODE_OK);
    EXPECT_EQ(participant->delete_contentfilteredtopic(nullptr), DDS_RETCODE_OK);
    EXPECT_EQ(participant->delete_multitopic(nullptr), DDS_RETCODE_OK);
    EXPECT_EQ(participant->delete_flowcontroller(nullptr), DDS_RETCODE_OK);
    // The implicit publisher is made on demand, so a null writer is OK too.
    EXPECT_EQ(participant->delete_datawriter(nullptr), DDS_RETCODE_OK);
    // A filter record without a filter would call through null.
    EXPECT_EQ(participant->register_contentfilter("Nothing", nullptr), DDS_RETCODE_BAD_PARAMETER);
    // A refused registration must leave no entry under the name, so the lookup finds nothing.
    EXPECT_EQ(participant->lookup_contentfilter("Nothing"), nullptr);
    VORN_Transport_Property property = {};
    EXPECT_EQ(
        VORNTransportSupport::get_builtin_transport_property(nullptr, DDS_TRANSPORTBUILTIN_UDPv4, property),
        DDS_RETCODE_BAD_PARAMETER);
}

// The property keeps the predefined types out only for "0", "false" and "no", in any case.
TEST_F(CppParticipantTest, AutoRegisterOfThePredefinedTypesFollowsTheProperty) {
    struct Case {
        const char *value;  // nullptr: no property
        bool registered;
    };
    // Each row gives a property value and whether the topic type should then be known. For {"No",
    // false} the property is set to "No", create_topic returns null, and `topic != nullptr` equals
    // the expected false. "other" shows that an unrecognised value counts as yes, and the null row
    // that absence does too.
    const Case cases[] = {{"FALSE", false}, {"0", false}, {"no", false},   {"No", false},
                          {"yes", true},    {"1", true},  {"other", true}, {nullptr, true}};
    // Kept as the starting point for each row. Without the reset in the loop, the property added
    // for one row would still be present in the next, and the last row could not test its absence.
    DDS::DomainParticipantQos base(qos);
    for (const Case &c : cases) {
        // Names the row in any failure message, since the same assertions run for each value. The
        // null value is replaced because it cannot be printed as a string.
        SCOPED_TRACE(c.value != nullptr ? c.value : "(absent)");
        qos = base;
        if (c.value != nullptr) {
            addProperty("dds.builtin_type.auto_register", c.value);
        }
        DDSDomainParticipant *participant = createDisabled();
        ASSERT_NE(participant, nullptr);
        // In the rows that expect no registration, create_topic fails and logs. The capture lasts
        // to the end of the loop body, so it covers the deletions as well.
        LogCapture quiet;
        DDSTopic *topic =
            participant->create_topic("Probe", "DDS::KeyedString", DDS_TOPIC_QOS_DEFAULT_RECORD, nullptr, 0);
        // Creating a topic is the probe for registration: it needs its type name to be registered
        // with the participant, and nothing in this test registers "DDS::KeyedString".
        EXPECT_EQ(topic != nullptr, c.registered);
        // Serves both kinds of row: a real topic must be gone before the participant can be
        // removed, and a null one is accepted with OK.
        EXPECT_EQ(participant->delete_topic(topic), DDS_RETCODE_OK);
        EXPECT_EQ(remove(participant), DDS_RETCODE_OK);
    }
}

// Finalizing is refused while a participant is alive and must leave the same factory in place.
// Once the participant is removed it succeeds, and the next get_instance() builds a new factory.
// The order matters, because the pointer taken in SetUp is not usable after the successful
// finalize.
TEST_F(CppParticipantTest, FinalizeIsRefusedWhileAParticipantExists) {
    DDSDomainParticipant *participant = createDisabled();
    ASSERT_NE(participant, nullptr);
    {
        LogCapture quiet;
        EXPECT_EQ(DDSDomainParticipantFactory::finalize_instance(), DDS_RETCODE_PRECONDITION_NOT_MET);
    }
    // The factory stays, usable.
    EXPECT_EQ(DDSDomainParticipantFactory::get_instance(), factory);
    EXPECT_EQ(remove(participant), DDS_RETCODE_OK);

    EXPECT_EQ(DDSDomainParticipantFactory::finalize_instance(), DDS_RETCODE_OK);
    // With no instance left, a second finalize has nothing to do and still answers OK.
    EXPECT_EQ(DDSDomainParticipantFactory::finalize_instance(), DDS_RETCODE_OK);
    // A new one is made on demand and works.
    factory = DDSDomainParticipantFactory::get_instance();
    // The new factory was stored in the fixture's member, not in a local, because the creation
    // helper below and TearDown both go through that member.
    ASSERT_NE(factory, nullptr);
    ASSERT_NE(createDisabled(), nullptr);
}

// A null profile name selects the default profile, and the default's own library comes with it,
// replacing the library passed in the call. The test passes "Other", which has no "Chosen", so a
// mix of the given library and the default profile could not supply the partition that is checked.
TEST_F(CppParticipantTest, ANullProfileTakesTheDefaultProfileWithItsOwnLibrary) {
    const char *document =
        "str://\"<dds><qos_library name=\"Cpp\">"
        "<qos_profile name=\"Chosen\"><publisher_qos><partition><name><element>chosen</element></name>"
        "</partition></publisher_qos></qos_profile>"
        "</qos_library><qos_library name=\"Other\"><qos_profile name=\"Unrelated\"/></qos_library></dds>\"";
    DDS_DomainParticipantFactoryQos factoryQos = DDS_DomainParticipantFactoryQos_INITIALIZER;
    ASSERT_EQ(factory->get_qos(factoryQos), DDS_RETCODE_OK);
    DDS_StringSeq *urls = &factoryQos.profile.url_profile;
    // The old length is both the index of the added document and the length to go back to at the
    // end. If it is 2, the sequence grows to 3, the document goes to index 2, and cutting back to
    // 2 removes just that entry.
    const DDS_Long length = DDS_StringSeq_get_length(urls);
    ASSERT_TRUE(DDS_StringSeq_ensure_length(urls, length + 1, length + 1));
    // Replaces the string held in the new slot through the slot's address, so the element stays a
    // string the sequence can release by itself.
    DDS_String_replace(DDS_StringSeq_get_reference(urls, length), document);
    ASSERT_EQ(factory->set_qos(factoryQos), DDS_RETCODE_OK);
    // Setting the QoS comes first, since it hands the factory the list of documents that loading
    // then reads.
    ASSERT_EQ(factory->load_profiles(), DDS_RETCODE_OK);

    DDSDomainParticipant *participant = createDisabled();
    ASSERT_NE(participant, nullptr);
    ASSERT_EQ(participant->set_default_profile("Cpp", "Chosen"), DDS_RETCODE_OK);
    // "Other" has no profile "Chosen": only the default profile's own library can give it.
    DDSPublisher *publisher = participant->create_publisher_with_profile("Other", nullptr, nullptr, 0);
    ASSERT_NE(publisher, nullptr);
    DDS::PublisherQos publisherQos;
    ASSERT_EQ(publisher->get_qos(publisherQos), DDS_RETCODE_OK);
    // One partition named "chosen" can only have come from the "Chosen" profile in "Cpp", because
    // "Unrelated" sets nothing.
    ASSERT_EQ(DDS_StringSeq_get_length(&publisherQos.partition.name), 1);
    EXPECT_STREQ(*DDS_StringSeq_get_reference(&publisherQos.partition.name, 0), "chosen");
    EXPECT_EQ(participant->delete_publisher(publisher), DDS_RETCODE_OK);

    // The factory's own profile creation follows the same rule.
    ASSERT_EQ(factory->set_default_profile("Cpp", "Chosen"), DDS_RETCODE_OK);
    // This participant does not go through the fixture's helpers, so it has neither the fixture's
    // QoS nor an entry in `participants`. The test must delete it itself.
    DDSDomainParticipant *fromProfile =
        factory->create_participant_with_profile(DOMAIN, "Other", nullptr, nullptr, 0);
    EXPECT_NE(fromProfile, nullptr);
    EXPECT_EQ(factory->delete_participant(fromProfile), DDS_RETCODE_OK);

    // The factory outlives the test: take the document away again.
    DDS_StringSeq_set_length(urls, length);
    // Writes back the shortened list of documents before unloading, so that a later load does not
    // bring the test's document back.
    EXPECT_EQ(factory->set_qos(factoryQos), DDS_RETCODE_OK);
    EXPECT_EQ(factory->unload_profiles(), DDS_RETCODE_OK);
    DDS_DomainParticipantFactoryQos_finalize(&factoryQos);
}

// Loads one more profile document into the process's factory and takes it away again, whatever
// the test's outcome: the factory outlives every test.
class ProfileDocument {
public:
    // Appends the document after the ones the factory already has, then loads the profiles. A
    // constructor cannot return a failure, so each early exit leaves `loaded_` false and the test
    // must check loaded() before relying on the profiles.
    ProfileDocument(DDSDomainParticipantFactory *factory, const char *document) : factory_(factory) {
        if (factory_->get_qos(qos_) != DDS_RETCODE_OK) {
            return;
        }
        DDS_StringSeq *urls = &qos_.profile.url_profile;
        length_ = DDS_StringSeq_get_length(urls);
        if (!DDS_StringSeq_ensure_length(urls, length_ + 1, length_ + 1)) {
            return;
        }
        DDS_String_replace(DDS_StringSeq_get_reference(urls, length_), document);
        // The && stops at the first failure, so profiles are loaded only after the factory has
        // accepted the new list.
        loaded_ = factory_->set_qos(qos_) == DDS_RETCODE_OK && factory_->load_profiles() == DDS_RETCODE_OK;
    }
    // Runs when the test body ends, including when a fatal assertion returns early, and before the
    // fixture's TearDown. It writes back the whole QoS read at construction, so changes made to
    // the factory's QoS during this object's life are overwritten.
    ~ProfileDocument() {
        DDS_StringSeq_set_length(&qos_.profile.url_profile, length_);
        EXPECT_EQ(factory_->set_qos(qos_), DDS_RETCODE_OK);
        EXPECT_EQ(factory_->unload_profiles(), DDS_RETCODE_OK);
        DDS_DomainParticipantFactoryQos_finalize(&qos_);
    }
    // A copy would restore the factory and finalize the same QoS a second time.
    ProfileDocument(const ProfileDocument &) = delete;
    ProfileDocument &operator=(const ProfileDocument &) = delete;
    bool loaded() const { return loaded_; }

private:
    DDSDomainParticipantFactory *factory_;
    // Kept for the object's whole life, because the destructor cuts its document list back and
    // hands it to the factory again.
    DDS_DomainParticipantFactoryQos qos_ = DDS_DomainParticipantFactoryQos_INITIALIZER;
    // The number of documents before the added one, which is also the index the added one gets.
    DDS_Long length_ = 0;
    bool loaded_ = false;
};

// A subscriber's default library and profile, its own QoS and its default reader QoS from a
// profile, a reader made from a profile named without its library and a reader's QoS set from a
// profile: all through the C subscriber, with the subscriber's defaults filling the missing names.
TEST_F(CppParticipantTest, ASubscriberAndItsReadersTakeTheirQosFromProfiles) {
    // "Readers" and "Tight" share a history depth of 7 and differ in the deadline, so a reader can
    // move from one to the other by changing only the deadline. "Loose" sets no history, so moving
    // to it would change the depth.
    ProfileDocument document(
        factory,
        "str://\"<dds><qos_library name=\"Subs\">"
        "<qos_profile name=\"Readers\">"
        "<subscriber_qos><partition><name><element>subs</element></name></partition></subscriber_qos>"
        "<datareader_qos><history><kind>KEEP_LAST_HISTORY_QOS</kind><depth>7</depth></history>"
        "</datareader_qos></qos_profile>"
        "<qos_profile name=\"Tight\"><datareader_qos>"
        "<history><kind>KEEP_LAST_HISTORY_QOS</kind><depth>7</depth></history><deadline><period><sec>3</"
        "sec><nanosec>0</nanosec>"
        "</period></deadline></datareader_qos></qos_profile>"
        "<qos_profile name=\"Loose\"/></qos_library></dds>\"");
    ASSERT_TRUE(document.loaded());
    // Uses the ordinary creation. In DDS the fixed policies are held to once an entity is enabled,
    // and the refusal of "Loose" below depends on that.
    DDSDomainParticipant *participant = create();
    ASSERT_NE(participant, nullptr);
    DDSSubscriber *subscriber = participant->create_subscriber(DDS_SUBSCRIBER_QOS_DEFAULT_RECORD, nullptr, 0);
    ASSERT_NE(subscriber, nullptr);
    DDSTopic *topic =
        participant->create_topic("Profiled", "DDS::String", DDS_TOPIC_QOS_DEFAULT_RECORD, nullptr, 0);
    ASSERT_NE(topic, nullptr);

    // An unknown library is refused when it is set, not later when a profile is looked up in it.
    EXPECT_EQ(subscriber->set_default_library("Missing"), DDS_RETCODE_ERROR);
    ASSERT_EQ(subscriber->set_default_library("Subs"), DDS_RETCODE_OK);
    EXPECT_STREQ(subscriber->get_default_library(), "Subs");
    // The null library is filled from the default library set just above. The profile has to be
    // named here, since no default profile has been set yet.
    DDSDataReader *reader = subscriber->create_datareader_with_profile(topic, nullptr, "Readers", nullptr, 0);
    ASSERT_NE(reader, nullptr);
    DDS::DataReaderQos readerQos;
    ASSERT_EQ(reader->get_qos(readerQos), DDS_RETCODE_OK);
    EXPECT_EQ(readerQos.history.depth, 7);

    // With both names null the default library is known but no default profile is, so there is
    // nothing to apply. The same call succeeds further down, once the default profile is set.
    EXPECT_EQ(subscriber->set_qos_with_profile(nullptr, nullptr), DDS_RETCODE_ERROR);
    // Here too the null library is taken from the default library, and it is stored with the
    // profile: get_default_profile_library() answers "Subs".
    ASSERT_EQ(subscriber->set_default_profile(nullptr, "Readers"), DDS_RETCODE_OK);
    EXPECT_STREQ(subscriber->get_default_profile(), "Readers");
    EXPECT_STREQ(subscriber->get_default_profile_library(), "Subs");
    ASSERT_EQ(subscriber->set_qos_with_profile(nullptr, nullptr), DDS_RETCODE_OK);
    DDS::SubscriberQos subscriberQos;
    ASSERT_EQ(subscriber->get_qos(subscriberQos), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_StringSeq_get_length(&subscriberQos.partition.name), 1);
    EXPECT_STREQ(*DDS_StringSeq_get_reference(&subscriberQos.partition.name, 0), "subs");
    // Changes what later readers of this subscriber start from. It is read back through the
    // subscriber, not through the existing reader.
    ASSERT_EQ(subscriber->set_default_datareader_qos_with_profile(nullptr, nullptr), DDS_RETCODE_OK);
    ASSERT_EQ(subscriber->get_default_datareader_qos(readerQos), DDS_RETCODE_OK);
    EXPECT_EQ(readerQos.history.depth, 7);

    // Accepted on a live reader because the depth stays 7 and only the deadline, which DDS lets an
    // application change after creation, becomes 3 seconds.
    ASSERT_EQ(reader->set_qos_with_profile(nullptr, "Tight"), DDS_RETCODE_OK);
    ASSERT_EQ(reader->get_qos(readerQos), DDS_RETCODE_OK);
    EXPECT_EQ(readerQos.deadline.period.sec, 3);
    EXPECT_EQ(reader->set_qos_with_profile("Subs", "Missing"), DDS_RETCODE_ERROR);
    // A profile whose QoS changes a policy fixed at creation is refused, and changes nothing.
    EXPECT_EQ(reader->set_qos_with_profile("Subs", "Loose"), DDS_RETCODE_IMMUTABLE_POLICY);
    ASSERT_EQ(reader->get_qos(readerQos), DDS_RETCODE_OK);
    EXPECT_EQ(readerQos.history.depth, 7);

    // The reader's statistics answer now that the C reader keeps them.
    DDS_DataReaderCacheStatus cache;
    EXPECT_EQ(reader->get_datareader_cache_status(cache), DDS_RETCODE_OK);
    // Nothing in this test writes to the topic, so the reader's cache is empty.
    EXPECT_EQ(cache.sample_count, 0);
    DDS_DataReaderProtocolStatus protocol;
    EXPECT_EQ(reader->get_datareader_protocol_status(protocol), DDS_RETCODE_OK);
    // The nil handle names no matched publication, so this per-writer query is refused while the
    // reader-wide one above succeeds.
    EXPECT_EQ(reader->get_matched_publication_datareader_protocol_status(protocol, DDS_HANDLE_NIL),
              DDS_RETCODE_BAD_PARAMETER);

    EXPECT_EQ(participant->delete_contained_entities(), DDS_RETCODE_OK);
}

// Checks what a caller gets when its sequence is too small and cannot grow. With three publishers
// and room for two, the call reports OUT_OF_RESOURCES but still fills both places with valid,
// distinct publishers. A caller may use the partial list, but must not take it as complete.
TEST_F(CppParticipantTest, ListingPublishersIntoAShortSequenceItDoesNotOwn) {
    DDSDomainParticipant *participant = createDisabled();
    ASSERT_NE(participant, nullptr);
    DDSPublisher *made[3] = {};
    for (DDSPublisher *&publisher : made) {
        publisher = participant->create_publisher(DDS_PUBLISHER_QOS_DEFAULT_RECORD, nullptr, 0);
        ASSERT_NE(publisher, nullptr);
    }
    {
        DDSPublisher *lent[2] = {};
        DDSPublisherSeq seq;
        // Setting the fields by hand makes a sequence over the test's array. Because it does not
        // own that memory, it may not reallocate it, and its maximum of 2 is a hard limit.
        seq.owned_ = DDS_BOOLEAN_FALSE;
        seq.contiguous_buffer_ = lent;
        seq.maximum_ = 2;
        EXPECT_EQ(participant->get_publishers(seq), DDS_RETCODE_OUT_OF_RESOURCES);
        ASSERT_EQ(seq.length(), 2);
        for (DDSPublisher *listed : lent) {
            // The order of the list is not part of what is tested, so each entry is searched for
            // among the three. The check that the two differ then rules out one publisher listed
            // twice.
            EXPECT_NE(std::find(std::begin(made), std::end(made), listed), std::end(made));
        }
        EXPECT_NE(lent[0], lent[1]);
        seq.owned_ = DDS_BOOLEAN_TRUE;  // the array is the test's: the sequence must not free it
        seq.contiguous_buffer_ = nullptr;
        seq.maximum_ = 0;
        seq.length_ = 0;
    }
    // An owned sequence grows to hold them all.
    DDSPublisherSeq all;
    EXPECT_EQ(participant->get_publishers(all), DDS_RETCODE_OK);
    ASSERT_EQ(all.length(), 3);
    for (DDS_Long i = 0; i < all.length(); ++i) {
        EXPECT_NE(std::find(std::begin(made), std::end(made), all[i]), std::end(made));
    }
    for (DDSPublisher *publisher : made) {
        EXPECT_EQ(participant->delete_publisher(publisher), DDS_RETCODE_OK);
    }
}

// Looking up a name twice must give the same C++ object, so an application can compare pointers.
// An unknown name gives null and creates nothing.
TEST_F(CppParticipantTest, AFlowControllerLookedUpTwiceIsTheSameObject) {
    DDSDomainParticipant *participant = createDisabled();
    ASSERT_NE(participant, nullptr);
    DDSFlowController *first = participant->lookup_flowcontroller(DDS_DEFAULT_FLOW_CONTROLLER_NAME);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(participant->lookup_flowcontroller(DDS_DEFAULT_FLOW_CONTROLLER_NAME), first);
    EXPECT_STREQ(first->get_name(), DDS_DEFAULT_FLOW_CONTROLLER_NAME);
    EXPECT_EQ(participant->lookup_flowcontroller("no such controller"), nullptr);
}

// A participant's writers share its one implicit publisher, and its listener is what was installed.
// (That a participant listener's callbacks receive the typed reader creation returned is shown
// over the whole API in application_pointer_test.cpp.)
TEST_F(CppParticipantTest, ImplicitPublisherAndInstalledListener) {
    DDSDomainParticipantListener listener;
    // The mask passed with the listener says which statuses it is to be called for. Here that is
    // arriving data alone.
    DDSDomainParticipant *participant = create(&listener, DDS_DATA_AVAILABLE_STATUS);
    ASSERT_NE(participant, nullptr);
    EXPECT_EQ(participant->get_listener(), &listener);
    EXPECT_EQ(participant->set_listener(nullptr, 0), DDS_RETCODE_OK);
    EXPECT_EQ(participant->get_listener(), nullptr);
    EXPECT_EQ(participant->set_listener(&listener, DDS_DATA_AVAILABLE_STATUS), DDS_RETCODE_OK);
    EXPECT_EQ(participant->get_listener(), &listener);

    DDSTopic *topic =
        participant->create_topic("Shared", "DDS::String", DDS_TOPIC_QOS_DEFAULT_RECORD, nullptr, 0);
    ASSERT_NE(topic, nullptr);
    DDSDataWriter *first =
        participant->create_datawriter(topic, DDS_DATAWRITER_QOS_DEFAULT_RECORD, nullptr, 0);
    ASSERT_NE(first, nullptr);
    // The topic's type decides the class of the writer: for "DDS::String" the generic pointer can
    // be narrowed to the string writer.
    EXPECT_NE(DDSStringDataWriter::narrow(first), nullptr);
    DDSDataWriter *second =
        participant->create_datawriter(topic, DDS_DATAWRITER_QOS_DEFAULT_RECORD, nullptr, 0);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->get_publisher(), first->get_publisher());
    EXPECT_EQ(first->get_publisher(), participant->get_implicit_publisher());
    DDSPublisherSeq publishers;
    ASSERT_EQ(participant->get_publishers(publishers), DDS_RETCODE_OK);
    // The implicit publisher is listed like any other, and one entry for two writers shows that
    // the second did not make another.
    EXPECT_EQ(publishers.length(), 1);

    // The participant goes with its implicit publisher once the writers are gone.
    EXPECT_EQ(participant->delete_datawriter(second), DDS_RETCODE_OK);
    EXPECT_EQ(participant->delete_datawriter(first), DDS_RETCODE_OK);
    // The topic goes after its writers, since a topic still in use by an endpoint cannot be
    // deleted.
    EXPECT_EQ(participant->delete_topic(topic), DDS_RETCODE_OK);
}

// A publisher or subscriber that still holds a writer or reader is not deleted, and one line says
// so (not the lines of each layer the deletion would have gone through).
TEST_F(CppParticipantTest, DeletingAGroupThatStillHoldsAnEndpointIsOneLineThatSaysSo) {
    DDSDomainParticipant *participant = create();
    ASSERT_NE(participant, nullptr);
    DDSTopic *topic =
        participant->create_topic("Held", "DDS::String", DDS_TOPIC_QOS_DEFAULT_RECORD, nullptr, 0);
    ASSERT_NE(topic, nullptr);
    DDSPublisher *publisher = participant->create_publisher(DDS_PUBLISHER_QOS_DEFAULT_RECORD, nullptr, 0);
    DDSSubscriber *subscriber = participant->create_subscriber(DDS_SUBSCRIBER_QOS_DEFAULT_RECORD, nullptr, 0);
    ASSERT_TRUE(publisher != nullptr && subscriber != nullptr);
    DDSDataWriter *writer =
        publisher->create_datawriter(topic, DDS_DATAWRITER_QOS_DEFAULT_RECORD, nullptr, 0);
    DDSDataReader *reader =
        subscriber->create_datareader(topic, DDS_DATAREADER_QOS_DEFAULT_RECORD, nullptr, 0);
    ASSERT_TRUE(writer != nullptr && reader != nullptr);
    {
        // Each refusal gets its own capture, so the comparison starts from empty text. The whole
        // text is compared, so an extra line from a deeper layer fails the test just as a changed
        // message would.
        LogCapture capture;
        EXPECT_EQ(participant->delete_publisher(publisher), DDS_RETCODE_PRECONDITION_NOT_MET);
        EXPECT_EQ(capture.text(),
                  "DDS_DomainParticipant_delete_publisher:!delete publisher: it still has a "
                  "writer (1); delete it first, or use delete_contained_entities\n");
    }
    {
        LogCapture capture;
        EXPECT_EQ(participant->delete_subscriber(subscriber), DDS_RETCODE_PRECONDITION_NOT_MET);
        EXPECT_EQ(capture.text(),
                  "DDS_DomainParticipant_delete_subscriber:!delete subscriber: it still has a "
                  "reader (1); delete it first, or use delete_contained_entities\n");
    }
    // Both stay whole: their endpoints go, then they do.
    EXPECT_EQ(publisher->delete_datawriter(writer), DDS_RETCODE_OK);
    EXPECT_EQ(subscriber->delete_datareader(reader), DDS_RETCODE_OK);
    // The same calls that were refused above now succeed, because the writer and the reader were
    // deleted in between. The topic follows last.
    EXPECT_EQ(participant->delete_publisher(publisher), DDS_RETCODE_OK);
    EXPECT_EQ(participant->delete_subscriber(subscriber), DDS_RETCODE_OK);
    EXPECT_EQ(participant->delete_topic(topic), DDS_RETCODE_OK);
}

}  // namespace

namespace {

// Conditions answer what they were made with and name the pointers the application holds.
TEST_F(CppParticipantTest, ConditionsNameTheEntitiesTheApplicationHolds) {
    DDSDomainParticipant *participant = createDisabled();
    ASSERT_NE(participant, nullptr);
    DDSTopic *topic =
        participant->create_topic("Waited", "DDS::String", DDS_TOPIC_QOS_DEFAULT_RECORD, nullptr, 0);
    ASSERT_NE(topic, nullptr);
    DDSDataReader *reader =
        participant->create_datareader(topic, DDS_DATAREADER_QOS_DEFAULT_RECORD, nullptr, 0);
    ASSERT_NE(reader, nullptr);
    DDSDataWriter *writer =
        participant->create_datawriter(topic, DDS_DATAWRITER_QOS_DEFAULT_RECORD, nullptr, 0);
    ASSERT_NE(writer, nullptr);

    EXPECT_EQ(writer->get_statuscondition()->get_entity(), writer);
    EXPECT_EQ(reader->get_statuscondition()->get_entity(), reader);
    // The participant differs from its endpoints here: its condition answers with the object
    // behind get_implI(), while a writer's or reader's condition answers with the pointer the
    // application holds.
    EXPECT_EQ(participant->get_statuscondition()->get_entity(), participant->get_implI());
    DDSStatusCondition *status = writer->get_statuscondition();
    EXPECT_EQ(status->set_enabled_statuses(DDS_PUBLICATION_MATCHED_STATUS), DDS_RETCODE_OK);
    EXPECT_EQ(status->get_enabled_statuses(), DDS_PUBLICATION_MATCHED_STATUS);

    DDSReadCondition *read =
        reader->create_readcondition(DDS_NOT_READ_SAMPLE_STATE, DDS_ANY_VIEW_STATE, DDS_ALIVE_INSTANCE_STATE);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->get_sample_state_mask(), DDS_NOT_READ_SAMPLE_STATE);
    EXPECT_EQ(read->get_instance_state_mask(), DDS_ALIVE_INSTANCE_STATE);
    EXPECT_EQ(read->get_datareader(), reader);
    // No sample has been written, so no unread data matches the masks and the condition is not
    // triggered.
    EXPECT_FALSE(read->get_trigger_value());

    DDS::StringSeq parameters;
    ASSERT_TRUE(DDS_StringSeq_ensure_length(&parameters, 1, 1));
    // The inner quotes belong to the value: in the filter language a string literal is quoted, and
    // %0 in the expression stands for the first parameter as written.
    DDS_String_replace(DDS_StringSeq_get_reference(&parameters, 0), "'x'");
    DDSQueryCondition *query = reader->create_querycondition(
        DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE, "value = %0", parameters);
    ASSERT_NE(query, nullptr);
    EXPECT_STREQ(query->get_query_expression(), "value = %0");
    EXPECT_EQ(query->get_datareader(), reader);
    DDS_String_replace(DDS_StringSeq_get_reference(&parameters, 0), "'y'");
    // Editing the sequence is followed by handing it over explicitly. Reading the parameters back
    // into a separate sequence then shows what the query itself holds, not what the test wrote.
    EXPECT_EQ(query->set_query_parameters(parameters), DDS_RETCODE_OK);
    DDS::StringSeq back;
    ASSERT_EQ(query->get_query_parameters(back), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_StringSeq_get_length(&back), 1);
    EXPECT_STREQ(*DDS_StringSeq_get_reference(&back, 0), "'y'");

    EXPECT_EQ(reader->delete_readcondition(nullptr), DDS_RETCODE_OK);
    // A query condition is a kind of read condition, so both go through delete_readcondition. They
    // are deleted before the reader that made them, and the endpoints before their topic.
    EXPECT_EQ(reader->delete_readcondition(query), DDS_RETCODE_OK);
    EXPECT_EQ(reader->delete_readcondition(read), DDS_RETCODE_OK);
    EXPECT_EQ(participant->delete_datawriter(writer), DDS_RETCODE_OK);
    EXPECT_EQ(participant->delete_datareader(reader), DDS_RETCODE_OK);
    EXPECT_EQ(participant->delete_topic(topic), DDS_RETCODE_OK);
}

}  // namespace

namespace {

// The built-in subscriber is wrapped once; a participant whose built-in readers exist still goes.
TEST_F(CppParticipantTest, TheBuiltinSubscriberAndItsReadersGoWithTheParticipant) {
    // The built-in entities are not created by the test but asked for, and repeated lookups must
    // give the same wrappers. The test leaves them undeleted on purpose, so the deletion in
    // TearDown has to cope with built-in readers that have been handed out.
    DDSDomainParticipant *participant = create();
    ASSERT_NE(participant, nullptr);
    DDSSubscriber *builtin = participant->get_builtin_subscriber();
    ASSERT_NE(builtin, nullptr);
    EXPECT_EQ(participant->get_builtin_subscriber(), builtin);
    // "DCPSParticipant" is the DDS name for the built-in topic that reports discovered
    // participants. Its reader is found by topic name, with nothing registered or created
    // beforehand.
    DDSDataReader *reader = builtin->lookup_datareader("DCPSParticipant");
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(builtin->lookup_datareader("DCPSParticipant"), reader);
    DDSTopicDescription *description = participant->lookup_topicdescription("DCPSParticipant");
    ASSERT_NE(description, nullptr);
    EXPECT_EQ(participant->lookup_topicdescription("DCPSParticipant"), description);
    // The reader and the participant reach the topic by different routes and must end at one and
    // the same description object.
    EXPECT_EQ(reader->get_topicdescription(), description);
    // TearDown deletes the participant: its built-in reader, subscriber and topic go first.
}

}  // namespace
