// A participant's publishers, subscribers, topics and content-filtered topics created and deleted
// through the participant's operations, over a participant assembled from its layers; and the
// participant's clocks, listener, monitoring listener, peers and types.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dds_c/dds_domain_participant.h"
#include "dds_c/dds_participant_default_qos.h"
#include "dds_c/dds_property.h"
#include "dds_c/dds_sequence.h"
#include "dds_c/dds_string.h"
#include "dds_c/participant/participant_entities.h"
#include "dds_c/participant/participant_time_listeners.h"
#include "dds_c/tests/participant_record_fixture.h"
#include "dds_c/types/builtin_topics.h"
#include "platform/osapi/clock.h"
#include "platform/tests/log_capture.h"
#include "pres/participant/content_filtered_topic.h"
#include "pres/participant/participant.h"
#include "pres/reader/dds_sample_info.h"

namespace {

using ddstest::ParticipantRecordFixture;

// SetUp registers the accepting class under this name, and filtered() asks for it by default. The
// two must agree, or creation would fail for want of a filter class instead of on the check under
// test.
const char *const TEST_FILTER = "TestFilter";

// A filter class that compiles anything: the creation's own checks are what the tests look at.
void *acceptingCompile(void *, void *, const char *, const char **, int32_t, void *, void *,
                       int32_t *errorOut) {
    *errorOut = 0;
    // The compiled handle has to be non-null and outlive the call. The address of a static serves
    // for that, and because evaluate and finalize ignore it, filters can share it.
    static int handle;
    return &handle;
}
bool acceptingEvaluate(void *, void *, void *, const void *) {
    return true;
}
// Nothing to release: the compile function hands out the address of a static.
void acceptingFinalize(void *, void *, void *) {}

// A string sequence holding the decimal numbers from 0 up to count - 1, so Sequence(3) holds "0",
// "1" and "2" and Sequence(101) ends with "100". It owns the strings and finalizes them when it
// goes out of scope. As a temporary argument it lives until the call's full expression ends.
struct Sequence {
    DDS_StringSeq seq = DDS_SEQUENCE_INITIALIZER;
    explicit Sequence(int count) {
        // Length and maximum are both set to count first, because the loop writes through
        // references to elements that must already exist. With a count of 0 the loop does nothing
        // and the sequence stays empty.
        DDS_StringSeq_ensure_length(&seq, count, count);
        // The number's std::string is a temporary that dies at the end of the statement, so the
        // element gets a duplicate of its own, which the destructor's finalize releases.
        for (int i = 0; i < count; ++i) {
            *DDS_StringSeq_get_reference(&seq, i) = DDS_String_dup(std::to_string(i).c_str());
        }
    }
    ~Sequence() { DDS_StringSeq_finalize(&seq); }
};

// Gives each test a fresh participant that is not enabled, with the built-in types and the
// accepting filter class registered on it. The helpers create through p and return null when the
// creation is refused, which is what many tests expect.
class ParticipantEntitiesTest : public ::testing::Test {
protected:
    // Every early exit, the skip as well as a failed create(), happens before p is assigned.
    // GoogleTest still calls TearDown after a skipped or failed SetUp, so a null p is how TearDown
    // knows there is nothing to delete.
    void SetUp() override {
        if (!ddstest::ParticipantLayers_inPrivateNetns()) {
            GTEST_SKIP() << "needs scripts/netns";
        }
        // Set ahead of create(), which is the call that assembles the participant.
        f.withDiscoveryAndLiveliness = false;
        ASSERT_TRUE(f.create());
        p = f.participant;
        ASSERT_EQ(DDS_Builtin_register_typesI(p), DDS_RETCODE_OK);
        // Topics here borrow the built-in type of "DCPSTopic", which saves defining a type for the
        // tests. Its registration just above has to come first, because a topic is refused when
        // its type is not registered.
        typeName = DDS_Builtin_get_type_nameI("DCPSTopic");
        // Goes straight to the presentation participant. Only the compile, evaluate and finalize
        // callbacks are supplied.
        ASSERT_TRUE(PRESParticipant_registerContentFilterType(
            p->presentation.participant, nullptr, TEST_FILTER, acceptingCompile, acceptingEvaluate, nullptr,
            nullptr, acceptingFinalize, nullptr, f.worker));
    }
    // Clears away what a test leaves behind, such as the "Square" topic of the string match test,
    // while f and its participant still exist. Expecting OK also turns a deletion that gets stuck
    // into a failure of the test that caused it.
    void TearDown() override {
        if (p != nullptr) {
            EXPECT_EQ(DDS_DomainParticipant_delete_contained_entities(p), DDS_RETCODE_OK);
        }
    }

    // Creates a topic of the registered built-in type with default QoS and no listener. The null
    // second argument means the caller does not ask whether the topic needs enabling.
    DDS_Topic *topic(const char *name) {
        return DDS_DomainParticipant_create_topic_disabledI(p, nullptr, name, typeName, DDS_TOPIC_QOS_DEFAULT,
                                                            nullptr, 0);
    }
    // Each content-filtered topic gets the same name, "Filtered". Tests that make more than one
    // delete the first before creating the next.
    DDS_ContentFilteredTopic *filtered(DDS_Topic *related, const char *expression, const Sequence &parameters,
                                       const char *filterName = TEST_FILTER) {
        return DDS_DomainParticipant_create_contentfilteredtopic_with_filter(
            p, "Filtered", related, expression, &parameters.seq, filterName);
    }

    ParticipantRecordFixture f;
    // Borrowed from f, and set only once create() has succeeded.
    DDS_DomainParticipant *p = nullptr;
    const char *typeName = nullptr;
};

// Runs op while the calling thread is in the listener callback of entity.
template <typename Op>
DDS_ReturnCode_t inCallbackOf(DDS_DomainParticipant *participant, void *entity, REDAWorker *worker, Op op) {
    if (!DDS_DomainParticipant_set_callback_infoI(participant, entity, nullptr, 1, DDS_BOOLEAN_FALSE,
                                                  worker)) {
        // Equals none of the return codes the tests compare with, so a failure to mark the
        // callback shows up as a mismatch instead of passing for the refusal under test.
        return -1;
    }
    // The result is kept so that the mark can be cleared before returning. If it stayed, the
    // worker would still count as being inside the callback and later deletions on it would be
    // refused too.
    const DDS_ReturnCode_t result = op();
    DDS_DomainParticipant_clear_callback_infoI(participant, worker);
    return result;
}

// The hooks are plain functions, so they log to a global. The order of the entries is part of what
// is checked, and the test must clear the log before it starts.
std::vector<std::string> g_hookEvents;
// Only its address matters: the before hooks return it, and the after hooks add " value" to their
// entry when the same pointer comes back to them.
char BEFORE_VALUE;
void *beforeCreatePublisher(DDS_DomainParticipant *, const void *, const void *, DDS_StatusMask, void *) {
    g_hookEvents.push_back("before create");
    return &BEFORE_VALUE;
}
// Records whether a publisher was made as well as whether the before hook's value arrived. A
// successful creation therefore logs "after create publisher value".
void afterCreatePublisher(DDS_Publisher *publisher, void *value, void *) {
    g_hookEvents.push_back(std::string("after create ") + (publisher != nullptr ? "publisher" : "NULL") +
                           (value == &BEFORE_VALUE ? " value" : ""));
}
void *beforeDeletePublisher(DDS_DomainParticipant *, DDS_Publisher *, void *) {
    g_hookEvents.push_back("before delete");
    return &BEFORE_VALUE;
}
// Logs the deletion's return code as a number, so DDS_RETCODE_OK appears as "after delete 0
// value".
void afterDeletePublisher(DDS_DomainParticipant *, DDS_Publisher *, DDS_ReturnCode_t result, void *value,
                          void *) {
    g_hookEvents.push_back("after delete " + std::to_string(result) +
                           (value == &BEFORE_VALUE ? " value" : ""));
}

TEST_F(ParticipantEntitiesTest, PublisherIsCreatedDisabledAndDeletedOnlyByItsParticipantOutsideItsCallback) {
    DDS_EntityHookRecord &hooks = f.factory.hooks;
    hooks.before_create_publisher = beforeCreatePublisher;
    hooks.after_create_publisher = afterCreatePublisher;
    hooks.before_delete_publisher = beforeDeletePublisher;
    hooks.after_delete_publisher = afterDeletePublisher;
    // Entries left by an earlier run in the same process would break the exact comparison at the
    // end.
    g_hookEvents.clear();

    // Starts as true so that finding it false afterwards proves that the creation wrote it.
    DDS_Boolean needEnable = DDS_BOOLEAN_TRUE;
    DDS_Publisher *publisher = DDS_DomainParticipant_create_publisher_disabledI(
        p, &needEnable, DDS_PUBLISHER_QOS_DEFAULT, nullptr, 0);
    ASSERT_NE(publisher, nullptr);
    EXPECT_FALSE(needEnable) << "the participant is not enabled";
    EXPECT_FALSE(DDS_Entity_is_enabledI(&publisher->as_entity));
    EXPECT_EQ(publisher->as_entity.participant, p);
    // The mask keeps the low byte alone, so the check does not depend on the rest of the id. The
    // subscriber's group is expected to end in 0x09 instead.
    EXPECT_EQ(publisher->presentation_group->head.guid.objectId & 0xFF, 0x08u);

    ParticipantRecordFixture other;
    ASSERT_TRUE(other.create());
    DDS_Publisher *foreign = DDS_DomainParticipant_create_publisher_disabledI(
        other.participant, nullptr, DDS_PUBLISHER_QOS_DEFAULT, nullptr, 0);
    ASSERT_NE(foreign, nullptr);
    // The refusal must leave the foreign publisher intact, which the deletion through its own
    // participant on the next line confirms.
    EXPECT_EQ(DDS_DomainParticipant_delete_publisher(p, foreign), DDS_RETCODE_PRECONDITION_NOT_MET);
    EXPECT_EQ(DDS_DomainParticipant_delete_publisher(other.participant, foreign), DDS_RETCODE_OK);

    // This refusal comes after the before hook has run, which explains the first of the two
    // "before delete" entries with no "after delete" behind it. The second belongs to the deletion
    // that succeeds below.
    EXPECT_EQ(inCallbackOf(p, publisher, f.worker,
                           [&] { return DDS_DomainParticipant_delete_publisher(p, publisher); }),
              DDS_RETCODE_ILLEGAL_OPERATION);
    // Deleting null succeeds and adds no entry to the hook log.
    EXPECT_EQ(DDS_DomainParticipant_delete_publisher(p, nullptr), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_DomainParticipant_delete_publisher(p, publisher), DDS_RETCODE_OK);
    // The refusals reach no after hook, and the foreign publisher, refused by its address before
    // anything of it is read, no hook at all; the foreign deletions ran on another factory.
    EXPECT_EQ(g_hookEvents,
              (std::vector<std::string>{"before create", "after create publisher value", "before delete",
                                        "before delete", "after delete 0 value"}));
    // Takes the hooks off so that the deletions in TearDown no longer log to the global.
    hooks = {};
}

TEST_F(ParticipantEntitiesTest, PublisherAndSubscriberRefuseWhatTheyCannotBe) {
    DDS_PublisherQos qos = DDS_PublisherQos_INITIALIZER;
    DDS_PublisherQos_get_defaultI(&qos);
    // Batching is left on together with the cast blocking kind. The rest of the QoS holds
    // defaults, so the refusal, confirmed by its message, comes from this pair.
    qos.asynchronous_publisher.disable_asynchronous_batch = DDS_BOOLEAN_FALSE;
    qos.asynchronous_publisher.asynchronous_batch_blocking_kind = (DDS_ThreadBlockingKind)1;
    LogCapture capture(&QAVLog_g_maskDds, QAVLog_LEVEL_ERROR);
    EXPECT_EQ(DDS_DomainParticipant_create_publisher_disabledI(p, nullptr, &qos, nullptr, 0), nullptr);
    EXPECT_TRUE(capture.contains(
        "DDS_DomainParticipant_create_publisher_disabledI:unsupported batch blocking kind\n"))
        << capture.text();
    DDS_PublisherQos_finalize(&qos);

    // The listener has no callbacks, yet the mask asks for a status. Creation refuses a mask
    // naming a status that the listener has no callback for.
    DDS_PublisherListener noMatched = DDS_PublisherListener_INITIALIZER;
    EXPECT_EQ(DDS_DomainParticipant_create_publisher_disabledI(p, nullptr, DDS_PUBLISHER_QOS_DEFAULT,
                                                               &noMatched, DDS_PUBLICATION_MATCHED_STATUS),
              nullptr);
    DDS_SubscriberListener noDataOnReaders = DDS_SubscriberListener_INITIALIZER;
    EXPECT_EQ(DDS_DomainParticipant_create_subscriber_disabledI(p, nullptr, DDS_SUBSCRIBER_QOS_DEFAULT,
                                                                &noDataOnReaders, DDS_DATA_ON_READERS_STATUS),
              nullptr);
    // The mask works out as 0, so no status is asked for and the same listener without callbacks
    // that was refused above is now accepted.
    DDS_Subscriber *subscriber = DDS_DomainParticipant_create_subscriber_disabledI(
        p, nullptr, DDS_SUBSCRIBER_QOS_DEFAULT, &noDataOnReaders, DDS_DATA_AVAILABLE_STATUS & 0);
    ASSERT_NE(subscriber, nullptr);
    EXPECT_EQ(subscriber->presentation_group->head.guid.objectId & 0xFF, 0x09u);
    EXPECT_EQ(DDS_DomainParticipant_delete_subscriber(p, subscriber), DDS_RETCODE_OK);
}

TEST_F(ParticipantEntitiesTest, TopicNamesAreBoundedAndTheBuiltinOnesReserved) {
    // Warnings are captured along with errors, unlike in the tests that take errors only.
    LogCapture capture(&QAVLog_g_maskDds, QAVLog_LEVEL_ERROR | QAVLog_LEVEL_WARNING);
    EXPECT_EQ(topic("DCPSTopic"), nullptr);
    EXPECT_TRUE(capture.contains("DDS_DomainParticipant_create_topic_disabledI:!reserved topic name\n"))
        << capture.text();

    // The longest name accepted: 255 characters pass, and the same name with one more, 256, is
    // refused below.
    const std::string longest(255, 'n');
    DDS_Topic *accepted = topic(longest.c_str());
    ASSERT_NE(accepted, nullptr);
    EXPECT_STREQ(DDS_TopicDescription_get_name(DDS_Topic_as_topicdescriptionI(accepted)), longest.c_str());
    EXPECT_EQ(DDS_Topic_as_entityI(accepted)->participant, p);
    // Drops the messages logged so far, so that the next checks look only at what the following
    // calls log.
    capture.clear();
    EXPECT_EQ(topic((longest + "n").c_str()), nullptr);
    EXPECT_TRUE(
        capture.contains("DDS_DomainParticipant_create_topic_disabledI:ERROR: Bad parameter: topic_name\n"))
        << capture.text();
    // The topic name is fine here and only the type is unknown. The refusal comes from
    // DDS_Topic_createI, one step further in than the name checks, as the prefix of the message
    // shows.
    EXPECT_EQ(DDS_DomainParticipant_create_topic_disabledI(p, nullptr, "Square", "NoSuchType",
                                                           DDS_TOPIC_QOS_DEFAULT, nullptr, 0),
              nullptr);
    EXPECT_TRUE(capture.contains("DDS_Topic_createI:!type registered\n")) << capture.text();
    EXPECT_EQ(DDS_DomainParticipant_delete_topic(p, accepted), DDS_RETCODE_OK);
}

TEST_F(ParticipantEntitiesTest, ContentFilteredTopicChecksItsExpressionAndParameterCount) {
    DDS_Topic *square = topic("Square");
    ASSERT_NE(square, nullptr);
    LogCapture capture(&QAVLog_g_maskDds, QAVLog_LEVEL_ERROR);
    const char *METHOD =
        "DDS_DomainParticipant_create_contentfilteredtopic_with_filter:ERROR: Bad parameter: ";

    // These two filter names refuse an empty expression. The accepting class takes the same empty
    // expression further down, so the rule depends on the filter name. The capture spans both
    // calls, and the message check needs only one of them to have logged.
    EXPECT_EQ(filtered(square, "", Sequence(0), "DDSSQL"), nullptr);
    EXPECT_EQ(filtered(square, "", Sequence(0), "DDSSTRINGMATCH"), nullptr);
    EXPECT_TRUE(capture.contains(std::string(METHOD) + "filter_expression empty\n")) << capture.text();
    // One parameter above the limit. The accepted end of the range, exactly 100, is tried at the
    // end of the test.
    EXPECT_EQ(filtered(square, "x > %0", Sequence(101)), nullptr);
    EXPECT_TRUE(capture.contains(std::string(METHOD) + "filter_parameters length not in range [0,100]\n"))
        << capture.text();

    ParticipantRecordFixture other;
    ASSERT_TRUE(other.create());
    // Types are registered per participant, so the second one needs its own registration before it
    // can have a topic of this type.
    ASSERT_EQ(DDS_Builtin_register_typesI(other.participant), DDS_RETCODE_OK);
    DDS_Topic *foreign = DDS_DomainParticipant_create_topic_disabledI(
        other.participant, nullptr, "Square", typeName, DDS_TOPIC_QOS_DEFAULT, nullptr, 0);
    ASSERT_NE(foreign, nullptr);
    // The foreign topic has the same name and type as the local one, so its participant is the
    // only thing wrong with it.
    EXPECT_EQ(filtered(foreign, "x > %0", Sequence(1)), nullptr);
    EXPECT_TRUE(capture.contains(std::string(METHOD) + "not in same participant\n")) << capture.text();
    // Succeeds because the refused creation left nothing that still uses the foreign topic.
    EXPECT_EQ(DDS_DomainParticipant_delete_topic(other.participant, foreign), DDS_RETCODE_OK);

    // A class of the application's may take an empty expression.
    DDS_ContentFilteredTopic *empty = filtered(square, "", Sequence(0));
    ASSERT_NE(empty, nullptr);
    // The wrong participant is answered with ILLEGAL_OPERATION here, while deleting a publisher
    // through the wrong participant gives PRECONDITION_NOT_MET. The topic survives the refusal and
    // is deleted properly on the next line.
    EXPECT_EQ(DDS_DomainParticipant_delete_contentfilteredtopic(other.participant, empty),
              DDS_RETCODE_ILLEGAL_OPERATION);
    EXPECT_EQ(DDS_DomainParticipant_delete_contentfilteredtopic(p, empty), DDS_RETCODE_OK);

    DDS_ContentFilteredTopic *hundred = filtered(square, "x > %0", Sequence(100));
    ASSERT_NE(hundred, nullptr);
    EXPECT_EQ(hundred->related_topic, square);
    EXPECT_STREQ(DDS_TopicDescription_get_name(hundred->as_topicdescription), "Filtered");
    EXPECT_STREQ(DDS_TopicDescription_get_type_name(hundred->as_topicdescription), typeName);
    // The related topic cannot go while the content-filtered topic uses it.
    EXPECT_EQ(DDS_DomainParticipant_delete_topic(p, square), DDS_RETCODE_PRECONDITION_NOT_MET);
    // This deletion has to come first: once the content-filtered topic is gone, the same call that
    // was just refused for its related topic succeeds.
    EXPECT_EQ(DDS_DomainParticipant_delete_contentfilteredtopic(p, hundred), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_DomainParticipant_delete_topic(p, square), DDS_RETCODE_OK);
}

TEST_F(ParticipantEntitiesTest, StringMatchTopicGetsTheRewrittenExpressionAndLeavesTheCallersParameters) {
    // The class registered under this name compiles anything. The refusal of an expression without
    // MATCH and the rewriting must therefore come from the creation itself, not from the filter.
    ASSERT_TRUE(PRESParticipant_registerContentFilterType(
        p->presentation.participant, nullptr, "DDSSTRINGMATCH", acceptingCompile, acceptingEvaluate, nullptr,
        nullptr, acceptingFinalize, nullptr, f.worker));
    DDS_Topic *square = topic("Square");
    ASSERT_NE(square, nullptr);
    // A named object instead of a temporary, because its length is checked again after the
    // creation.
    Sequence parameters(0);
    EXPECT_EQ(filtered(square, "color = 'RED'", parameters, "DDSSTRINGMATCH"), nullptr) << "no MATCH";
    DDS_ContentFilteredTopic *red = filtered(square, "color MATCH 'RED'", parameters, "DDSSTRINGMATCH");
    ASSERT_NE(red, nullptr);
    auto *presentation = static_cast<PRESContentFilteredTopic *>(red->description.presentation_topic);
    // The literal moves out of the expression into the parameters: "color MATCH 'RED'" is stored
    // as "color MATCH %0", with 'RED', quotes included, as parameter 0.
    EXPECT_STREQ(PRESContentFilteredTopic_getFilterExpression(presentation, f.worker), "color MATCH %0");
    // Starts at 0 so that the assertion on the count stops the test before stored[0] is read if
    // nothing was returned.
    int32_t count = 0;
    char **stored = PRESContentFilteredTopic_getFilterParameters(presentation, nullptr, &count, f.worker);
    ASSERT_EQ(count, 1);
    EXPECT_STREQ(stored[0], "'RED'");
    EXPECT_EQ(DDS_StringSeq_get_length(&parameters.seq), 0) << "the caller's parameters stay as they were";
    EXPECT_EQ(DDS_DomainParticipant_delete_contentfilteredtopic(p, red), DDS_RETCODE_OK);
}

TEST_F(ParticipantEntitiesTest, ImplicitPublisherIsMadeAgainAfterTheContainedEntitiesGo) {
    // With the last argument false the call only looks: it returns null when there is no implicit
    // publisher yet and does not make one.
    EXPECT_EQ(DDS_DomainParticipant_get_implicit_publisherI(p, nullptr, nullptr, DDS_BOOLEAN_FALSE), nullptr);
    DDS_Boolean created = DDS_BOOLEAN_FALSE;
    DDS_Publisher *first =
        DDS_DomainParticipant_get_implicit_publisherI(p, &created, nullptr, DDS_BOOLEAN_TRUE);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(created);
    // A second request returns the same publisher and sets the flag, still true from the first
    // call, back to false.
    EXPECT_EQ(DDS_DomainParticipant_get_implicit_publisherI(p, &created, nullptr, DDS_BOOLEAN_TRUE), first);
    EXPECT_FALSE(created);
    DDS_Subscriber *subscriber =
        DDS_DomainParticipant_get_implicit_subscriberI(p, nullptr, nullptr, DDS_BOOLEAN_TRUE);
    ASSERT_NE(subscriber, nullptr);
    // Adds a topic to what the participant contains. The unregistering further down can succeed
    // only if this topic has been deleted as well.
    ASSERT_NE(topic("Square"), nullptr);

    ASSERT_EQ(DDS_DomainParticipant_delete_contained_entities(p), DDS_RETCODE_OK);
    // Both pointers must be reset along with the deletion. Otherwise the next request would return
    // a publisher that no longer exists instead of making a new one.
    EXPECT_EQ(p->implicit_publisher, nullptr);
    EXPECT_EQ(p->implicit_subscriber, nullptr);
    EXPECT_EQ(DDS_DomainParticipant_unregister_type(p, typeName), DDS_RETCODE_OK) << "its topic is gone";
    DDS_Publisher *second =
        DDS_DomainParticipant_get_implicit_publisherI(p, &created, nullptr, DDS_BOOLEAN_TRUE);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(created);
    // Removes the implicit entities on their own, without touching other contained entities, and
    // resets the pointer in the same way.
    EXPECT_EQ(DDS_DomainParticipant_deleteImplicitEntities(f.worker, p), DDS_RETCODE_OK);
    EXPECT_EQ(p->implicit_publisher, nullptr);
}

TEST_F(ParticipantEntitiesTest, MultiTopicsAreNotSupported) {
    LogCapture capture(&QAVLog_g_maskDds, QAVLog_LEVEL_ERROR);
    EXPECT_EQ(DDS_DomainParticipant_create_multitopic(p, "M", typeName, "SELECT * FROM Square", nullptr),
              nullptr);
    EXPECT_TRUE(capture.contains("DDS_DomainParticipant_create_multitopic:not enabled\n")) << capture.text();
    // The participant is checked before the answer that multitopics are not enabled: a valid one
    // gives NOT_ENABLED even with a null multitopic, and a null one gives BAD_PARAMETER.
    EXPECT_EQ(DDS_DomainParticipant_delete_multitopic(p, nullptr), DDS_RETCODE_NOT_ENABLED);
    EXPECT_EQ(DDS_DomainParticipant_delete_multitopic(nullptr, nullptr), DDS_RETCODE_BAD_PARAMETER);
}

TEST_F(ParticipantEntitiesTest, TypeInUseByATopicStaysRegistered) {
    const PRESTypePlugin *plugin = DDS_DomainParticipant_lookup_type_pluginI(p, typeName);
    ASSERT_NE(plugin, nullptr);
    // A second registration under the same name keeps the first plug-in.
    const PRESTypePlugin *otherPlugin =
        DDS_DomainParticipant_lookup_type_pluginI(p, DDS_Builtin_get_type_nameI("DCPSParticipant"));
    // Reports success although nothing is replaced, so a caller cannot tell from the return code
    // which plug-in is in force. The lookup that follows shows it is still the first.
    EXPECT_EQ(DDS_DomainParticipant_register_type(p, typeName, otherPlugin, nullptr), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_DomainParticipant_lookup_type_pluginI(p, typeName), plugin);
    DDS_Topic *square = topic("Square");
    ASSERT_NE(square, nullptr);
    // Refused while the topic uses the type, and the registration is left as it was. Once the
    // topic is deleted, the same call succeeds.
    EXPECT_EQ(DDS_DomainParticipant_unregister_type(p, typeName), DDS_RETCODE_ERROR);
    EXPECT_TRUE(DDS_DomainParticipant_is_type_registeredI(p, typeName));
    EXPECT_EQ(DDS_DomainParticipant_delete_topic(p, square), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_DomainParticipant_unregister_type(p, typeName), DDS_RETCODE_OK);
    // Unregistering a name that was never registered counts as success.
    EXPECT_EQ(DDS_DomainParticipant_unregister_type(p, "NeverRegistered"), DDS_RETCODE_OK);
}

// ---- clocks, listener, monitoring, peers ----

int g_monitoringCalls;
// Serves as both the creation and the deletion callback, so one publisher created and then deleted
// brings the counter to 2.
void countMonitoringCall(void *, void *) {
    ++g_monitoringCalls;
}

TEST_F(ParticipantEntitiesTest, MonitoringListenerIsInstalledOnceAndHearsCreations) {
    DDS_DomainParticipantMonitoringListener listener = {};
    listener.publisher_create_after = countMonitoringCall;
    listener.publisher_delete_before = countMonitoringCall;
    g_monitoringCalls = 0;
    ASSERT_EQ(DDS_DomainParticipant_set_monitoring_listener(p, &listener), DDS_RETCODE_OK);
    // A second listener is refused while one is installed, even when it is the same one. It has to
    // be unset first, as the end of the test does.
    EXPECT_EQ(DDS_DomainParticipant_set_monitoring_listener(p, &listener), DDS_RETCODE_ERROR);
    DDS_Publisher *publisher =
        DDS_DomainParticipant_create_publisher_disabledI(p, nullptr, DDS_PUBLISHER_QOS_DEFAULT, nullptr, 0);
    ASSERT_NE(publisher, nullptr);
    // The publisher points at the record inside the participant, not at the local variable passed
    // to the setter.
    EXPECT_EQ(publisher->monitoring_listener, &p->monitoring_listener);
    EXPECT_EQ(DDS_DomainParticipant_delete_publisher(p, publisher), DDS_RETCODE_OK);
    EXPECT_EQ(g_monitoringCalls, 2);
    EXPECT_EQ(DDS_DomainParticipant_unset_monitoring_listener(p), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_DomainParticipant_set_monitoring_listener(p, &listener), DDS_RETCODE_OK);
    // Takes the listener off again so that TearDown deletes without it.
    EXPECT_EQ(DDS_DomainParticipant_unset_monitoring_listener(p), DDS_RETCODE_OK);
}

// Never expected to run. It provides a non-null address that can be recognised when the listener
// is read back.
void onInconsistentTopic(void *, DDS_Topic *, const DDS_InconsistentTopicStatus *) {}

TEST_F(ParticipantEntitiesTest, ListenerIsCheckedAgainstItsMaskAndStoredOrCleared) {
    DDS_DomainParticipantListener listener = DDS_DomainParticipantListener_INITIALIZER;
    // The mask asks for inconsistent topics while the callback is still unset, so the listener is
    // refused. The same call passes once the callback is filled in.
    EXPECT_EQ(DDS_DomainParticipant_set_listener(p, &listener, DDS_INCONSISTENT_TOPIC_STATUS),
              DDS_RETCODE_BAD_PARAMETER);
    listener.as_topiclistener.on_inconsistent_topic = onInconsistentTopic;
    listener.as_topiclistener.listener_data = &listener;
    ASSERT_EQ(DDS_DomainParticipant_set_listener(p, &listener, DDS_INCONSISTENT_TOPIC_STATUS),
              DDS_RETCODE_OK);
    DDS_DomainParticipantListener stored = {};
    ASSERT_EQ(DDS_DomainParticipant_get_listenerX(p, &stored), DDS_RETCODE_OK);
    EXPECT_EQ(stored.as_topiclistener.on_inconsistent_topic, onInconsistentTopic);
    EXPECT_EQ(stored.as_topiclistener.listener_data, &listener);
    // A null listener with an empty mask clears the stored one. The local copy still holds the old
    // callback and data at this point, so the null checks below also prove that the getter
    // overwrites them.
    ASSERT_EQ(DDS_DomainParticipant_set_listener(p, nullptr, 0), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_DomainParticipant_get_listenerX(p, &stored), DDS_RETCODE_OK);
    EXPECT_EQ(stored.as_topiclistener.on_inconsistent_topic, nullptr);
    EXPECT_EQ(stored.as_topiclistener.listener_data, nullptr);
}

TEST_F(ParticipantEntitiesTest, PeersNeedADescriptorAndLivelinessAnEnabledParticipant) {
    EXPECT_EQ(DDS_DomainParticipant_add_peer(p, ""), DDS_RETCODE_BAD_PARAMETER);
    EXPECT_EQ(DDS_DomainParticipant_add_peer(p, nullptr), DDS_RETCODE_BAD_PARAMETER);
    // Nothing in the fixture enables the participant, so asserting liveliness is refused.
    EXPECT_EQ(DDS_DomainParticipant_assert_liveliness(p), DDS_RETCODE_NOT_ENABLED);
}

TEST_F(ParticipantEntitiesTest, CurrentTimeComesFromTheClockThePropertyNames) {
    DDS_Time_t now = {};
    ASSERT_EQ(DDS_DomainParticipant_get_current_time(p, &now), DDS_RETCODE_OK);
    QAVClockTime system = {};
    // Read after the participant's time, so now cannot be ahead of it unless the clock is set back
    // in between. The margin allows for a slow run: if now is 1000, a system reading up to 1059
    // passes and 1060 fails.
    ASSERT_TRUE(f.globals.system_clock->getTime(f.globals.system_clock, &system));
    EXPECT_LE(now.sec, system.sec);
    EXPECT_GT(now.sec, system.sec - 60) << "the system clock, not the monotonic one";
}

}  // namespace

// Without the fixture: the clock lists against globals with and without a monotonic clock.
TEST(ParticipantClockTest, ClockListsPickTheFirstClockTheProcessHas) {
    // The clocks stay empty because only their addresses are compared; the test never reads a time
    // from them.
    QAVClock monotonic = {};
    QAVClock system = {};
    DDS_DomainParticipantGlobals both = {};
    both.monotonic_clock = &monotonic;
    both.system_clock = &system;
    DDS_DomainParticipantGlobals systemOnly = {};
    systemOnly.system_clock = &system;
    // Each row gives a list and the clock expected with both clocks and with the system clock
    // alone. Entries are tried from left to right, with surrounding spaces dropped and empty
    // entries skipped, and a clock the process lacks is passed over: "monotonic , system" falls
    // through to the system clock when there is no monotonic one, while ",,monotonic" then finds
    // nothing. Names must match whole and in lower case, so "Monotonic" and "monotonicity" select
    // nothing, and "realtime" is another name for the system clock.
    const struct {
        const char *list;
        QAVClock *withBoth;
        QAVClock *withSystemOnly;
    } cases[] = {
        {"monotonic , system", &monotonic, &system},
        {"  system,monotonic  ", &system, &system},
        {"realtime", &system, &system},
        {"Monotonic, System", nullptr, nullptr},
        {"bogus, monotonicity", nullptr, nullptr},
        {"", nullptr, nullptr},
        {",,monotonic", &monotonic, nullptr},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(DDS_DomainParticipant_select_clockI(&both, c.list), c.withBoth) << c.list;
        EXPECT_EQ(DDS_DomainParticipant_select_clockI(&systemOnly, c.list), c.withSystemOnly) << c.list;
    }
    // A null list selects nothing, even when both clocks exist.
    EXPECT_EQ(DDS_DomainParticipant_select_clockI(&both, nullptr), nullptr);

    DDS_DomainParticipantQos qos = DDS_DomainParticipantQos_INITIALIZER;
    EXPECT_EQ(DDS_DomainParticipant_get_external_clockI(&both, &qos), &system) << "no property: system";
    ASSERT_EQ(DDS_PropertyQosPolicyHelper_add_property(&qos.property, "dds.clock.external_clock", "monotonic",
                                                       DDS_BOOLEAN_FALSE),
              DDS_RETCODE_OK);
    // "none" is not a clock name, so the internal clock comes out as null. Giving the two
    // properties different values shows that each getter reads its own.
    ASSERT_EQ(DDS_PropertyQosPolicyHelper_add_property(&qos.property, "dds.clock.internal_clock", "none",
                                                       DDS_BOOLEAN_FALSE),
              DDS_RETCODE_OK);
    EXPECT_EQ(DDS_DomainParticipant_get_external_clockI(&both, &qos), &monotonic);
    EXPECT_EQ(DDS_DomainParticipant_get_internal_clockI(&both, &qos), nullptr);
    DDS_DomainParticipantQos_finalize(&qos);
}

TEST(ParticipantCurrentTimeTest, AListWithoutAKnownClockLeavesNoTime) {
    // This test does not use the fixture class, so it has to make the namespace check itself.
    if (!ddstest::ParticipantLayers_inPrivateNetns()) {
        GTEST_SKIP() << "needs scripts/netns";
    }
    ParticipantRecordFixture f;
    // Added to the QoS ahead of create(), so that the participant is made with it.
    ASSERT_EQ(DDS_PropertyQosPolicyHelper_add_property(&f.qos.property, "dds.clock.external_clock", "sundial",
                                                       DDS_BOOLEAN_FALSE),
              DDS_RETCODE_OK);
    // The unknown clock name does not stop the participant from being created. The failure appears
    // only when the current time is asked for.
    ASSERT_TRUE(f.create());
    LogCapture capture(&QAVLog_g_maskDds, QAVLog_LEVEL_ERROR);
    DDS_Time_t now = {};
    EXPECT_EQ(DDS_DomainParticipant_get_current_time(f.participant, &now), DDS_RETCODE_ERROR);
    EXPECT_TRUE(
        capture.contains("DDS_DomainParticipant_get_current_time:ERROR: Failed to get external clock\n"))
        << capture.text();
}
