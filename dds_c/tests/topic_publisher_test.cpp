// Topics and publishers of a participant the factory made and enabled, as the application
// changes them: QoS changes with their checks in order, listeners, the default data writer QoS,
// profiles of the factory's loaded documents, and the publisher's operations on its group.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "dds_c/dds_builtin_types.h"
#include "dds_c/dds_data_writer.h"
#include "dds_c/dds_domain_participant.h"
#include "dds_c/dds_participant_default_qos.h"
#include "dds_c/dds_property.h"
#include "dds_c/dds_publisher.h"
#include "dds_c/dds_string.h"
#include "dds_c/dds_topic.h"
#include "dds_c/entity/topic_impl.h"
#include "dds_c/participant/participant_entities.h"
#include "dds_c/participant/participant_factory.h"
#include "dds_c/participant/participant_factory_internal.h"
#include "dds_c/participant/participant_factory_profiles.h"
#include "dds_c/participant/participant_globals.h"
#include "dds_c/participant/participant_impl.h"
#include "dds_c/publication/publisher_impl.h"
#include "dds_c/tests/own_factory_fixture.h"
#include "dds_c/tests/participant_layers_fixture.h"
#include "dds_c/tests/participant_record_fixture.h"
#include "dds_c/tests/qos_check_log.h"
#include "dds_c/types/builtin_topics.h"
#include "pres/participant/participant.h"
#include "pres/participant/topic.h"
#include "pres/service/ps_endpoint_property.h"

namespace {

// Two fixtures drive a participant through the C API and check results by return code, by the text
// a DdsLog captures and by reading the QoS back. The first builds a factory, a participant and two
// registered types, and its tests create topics, publishers, writers and readers through its
// helpers. The second hangs bare presentation writers on a publisher's group, so that the writer
// list can be checked without real data writers. QoS structs sit in small holders that release
// them when an ASSERT leaves a test early. Entities belong to the participant, which TearDown
// empties before it is deleted.
const char KEYED_TYPE[] = "Keyed";
const char KEYLESS_TYPE[] = "Keyless";

// An enabled participant of a factory of the test's own, with a keyed and a keyless type.
class TopicPublisherTest : public ddstest::OwnFactoryTest {
protected:
    // The order is fixed: the factory must exist before its settings are changed, and the settings
    // before the participant is made from qos. Both types are registered last, because
    // registration needs the participant and topic creation needs the type names.
    void SetUp() override {
        // GTEST_SKIP returns from SetUp and the test body does not run, but TearDown still does,
        // with p left null.
        if (!ddstest::ParticipantLayers_inPrivateNetns()) {
            GTEST_SKIP() << "needs scripts/netns";
        }
        // A failed ASSERT inside a helper leaves just that helper. The wrapper makes SetUp stop as
        // well, so that no participant is made from a factory that did not start.
        ASSERT_NO_FATAL_FAILURE(startFactory());
        ASSERT_NO_FATAL_FAILURE(useLoopback());
        p = DDS_DomainParticipantFactory_create_participant(factory, 0, &qos, nullptr, 0);
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(DDS_KeyedStringTypeSupport_register_type(p, KEYED_TYPE), DDS_RETCODE_OK);
        ASSERT_EQ(DDS_StringTypeSupport_register_type(p, KEYLESS_TYPE), DDS_RETCODE_OK);
    }
    // The participant is emptied first and then deleted, and the factory goes last because the
    // participant came from it. The null check covers a skipped or failed SetUp. EXPECT rather
    // than ASSERT lets the later steps run when an earlier one fails.
    void TearDown() override {
        if (p != nullptr) {
            EXPECT_EQ(DDS_DomainParticipant_delete_contained_entities(p), DDS_RETCODE_OK);
            EXPECT_EQ(DDS_DomainParticipantFactory_delete_participant(factory, p), DDS_RETCODE_OK);
        }
        finishFactory();
    }

    // Makes the topic through the public call, without a listener. By default the QoS is the
    // sentinel pointer DDS_TOPIC_QOS_DEFAULT, which stands for the participant's default topic QoS
    // and is not a struct to read.
    DDS_Topic *topic(const char *name, const char *type, const DDS_TopicQos *with = DDS_TOPIC_QOS_DEFAULT) {
        return DDS_DomainParticipant_create_topic(p, name, type, with, nullptr, 0);
    }
    // An enabled topic holds its resource limits fixed; a disabled one takes them.
    DDS_Topic *disabledTopic(const char *name, const char *type,
                             const DDS_TopicQos *with = DDS_TOPIC_QOS_DEFAULT) {
        // Tests that change max_samples need this variant. On an enabled topic the same change
        // comes back as DDS_RETCODE_IMMUTABLE_POLICY, as the TopicLimits case below shows.
        return DDS_DomainParticipant_create_topic_disabledI(p, nullptr, name, type, with, nullptr, 0);
    }
    DDS_Publisher *publisher(const DDS_PublisherQos *with = DDS_PUBLISHER_QOS_DEFAULT) {
        return DDS_DomainParticipant_create_publisher(p, with, nullptr, 0);
    }
    // The documents join the factory's tree as its string_profile would bring them.
    void loadProfiles(const char *document) {
        // The loader takes a sequence of strings, so the whole document becomes the single element
        // of a sequence of length 1. The element is a duplicate, because finalizing the sequence
        // releases its strings and a literal must not be freed.
        DDS_StringSeq strings = DDS_SEQUENCE_INITIALIZER;
        ASSERT_TRUE(DDS_StringSeq_ensure_length(&strings, 1, 1));
        *DDS_StringSeq_get_reference(&strings, 0) = DDS_String_dup(document);
        // The load runs with the factory locked by the caller. Failing to get the lock ends the
        // helper before anything touches the profiles.
        ASSERT_EQ(DDS_DomainParticipantFactory_lockI(factory), 0);
        // EXPECT, not ASSERT: a return at this point would leave the factory locked and the
        // sequence unreleased.
        EXPECT_EQ(DDS_DomainParticipantFactory_load_profiles_from_string_sequenceI(factory, &strings),
                  DDS_RETCODE_OK);
        EXPECT_EQ(DDS_DomainParticipantFactory_unlockI(factory), 0);
        DDS_StringSeq_finalize(&strings);
    }

    DDS_DomainParticipant *p = nullptr;
};

// Ties initialize and finalize to the scope, since an ASSERT can return from the middle of a test.
// Use the holder in place and don't copy it: the implicit copy is member by member, and both
// destructors would then finalize the same contents.
struct TopicQosHolder {
    TopicQosHolder() { DDS_TopicQos_initialize(&qos); }
    ~TopicQosHolder() { DDS_TopicQos_finalize(&qos); }
    DDS_TopicQos qos;
};
// The partition names make this one own memory: a string put into the sequence by a test is
// released by the destructor, on the early return of a failed ASSERT too.
struct PublisherQosHolder {
    PublisherQosHolder() { DDS_PublisherQos_initialize(&qos); }
    ~PublisherQosHolder() { DDS_PublisherQos_finalize(&qos); }
    DDS_PublisherQos qos;
};
// A holder may be filled again and again by the get calls; each read replaces the values of the
// one before, and the single finalize at the end of the scope covers the last.
struct WriterQosHolder {
    WriterQosHolder() { DDS_DataWriterQos_initialize(&qos); }
    ~WriterQosHolder() { DDS_DataWriterQos_finalize(&qos); }
    DDS_DataWriterQos qos;
};

// ---- topics ----

TEST_F(TopicPublisherTest, TopicSetQosChecksTheVendorFlagThenTheKeylessSampleLimits) {
    // Data without a key forms a single instance, so a limit per instance below the total
    // contradicts it: 100 and 50 are refused for the keyless type, while 100 with 100, or with no
    // limit per instance, passes. The keyed type accepts 100 and 50. The last row breaks both
    // rules at once, and its code and log line show which check runs first.
    const struct {
        const char *name;
        const char *type;
        bool vendorSpecific;
        DDS_Long maxSamples;
        DDS_Long maxSamplesPerInstance;
        DDS_ReturnCode_t expected;
        const char *logLine;  // in the errors and warnings, or NULL for none
    } cases[] = {
        {"KeylessHalf", KEYLESS_TYPE, false, 100, 50, DDS_RETCODE_INCONSISTENT_POLICY,
         "inconsistent QoS policies: max_samples and max_samples_per_instance"},
        {"KeylessEqual", KEYLESS_TYPE, false, 100, 100, DDS_RETCODE_OK, nullptr},
        {"KeylessUnlimited", KEYLESS_TYPE, false, 100, DDS_LENGTH_UNLIMITED, DDS_RETCODE_OK, nullptr},
        {"KeyedHalf", KEYED_TYPE, false, 100, 50, DDS_RETCODE_OK, nullptr},
        // The vendor flag is checked before the sample limits.
        {"VendorFlag", KEYLESS_TYPE, true, 100, 50, DDS_RETCODE_IMMUTABLE_POLICY,
         "Trying to change immutable policy vendor_specific_entity"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Every row gets a topic of its own, named after the row, so an accepted change cannot
        // leak into the next one. The topic starts from the default QoS, where max_samples is
        // unlimited.
        DDS_Topic *t = disabledTopic(c.name, c.type);
        ASSERT_NE(t, nullptr);
        TopicQosHolder changed;
        // The change starts from the topic's current QoS, so that the two limits and the vendor
        // flag are the only fields that can differ.
        ASSERT_EQ(DDS_Topic_get_qos(t, &changed.qos), DDS_RETCODE_OK);
        changed.qos.resource_limits.max_samples = c.maxSamples;
        changed.qos.resource_limits.max_samples_per_instance = c.maxSamplesPerInstance;
        changed.qos.protocol.vendor_specific_entity = c.vendorSpecific ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
        // Made right before the call under test, so that creating the topic and reading its QoS
        // don't add to the text that must be empty for accepted rows.
        DdsLog log;
        EXPECT_EQ(DDS_Topic_set_qos(t, &changed.qos), c.expected);
        if (c.logLine != nullptr) {
            EXPECT_NE(log.text().find(c.logLine), std::string::npos) << log.text();
        } else {
            EXPECT_EQ(log.text(), "");
        }
        TopicQosHolder after;
        ASSERT_EQ(DDS_Topic_get_qos(t, &after.qos), DDS_RETCODE_OK);
        // The accepted rows all ask for 100. A refused row must leave the topic as it was created,
        // with no limit, which shows that a failed call does not apply part of the change.
        EXPECT_EQ(after.qos.resource_limits.max_samples,
                  c.expected == DDS_RETCODE_OK ? 100 : DDS_LENGTH_UNLIMITED);
        // Holds for the VendorFlag row too: it asked for true, was refused, and the topic still
        // reads false.
        EXPECT_FALSE(after.qos.protocol.vendor_specific_entity);
    }
}

// The sentinel is resolved to a full QoS and then goes through the same checks as an explicit one.
// It therefore fails on a topic whose fixed settings differ from the default, and restores a topic
// that differs in changeable settings only.
TEST_F(TopicPublisherTest, TopicDefaultQosStandsForTheParticipantsDefaultAndKeepsTheVendorFlag) {
    TopicQosHolder vendor;
    ASSERT_EQ(DDS_TopicQos_get_defaultI(&vendor.qos), DDS_RETCODE_OK);
    vendor.qos.protocol.vendor_specific_entity = DDS_BOOLEAN_TRUE;
    DDS_Topic *own = topic("Own", KEYED_TYPE, &vendor.qos);
    ASSERT_NE(own, nullptr);
    // The topic was created with the flag set and the default has it clear, so asking for the
    // default means changing the flag, which is refused.
    EXPECT_EQ(DDS_Topic_set_qos(own, DDS_TOPIC_QOS_DEFAULT), DDS_RETCODE_IMMUTABLE_POLICY);
    // The middleware's own topics outlive delete_contained_entities.
    EXPECT_EQ(DDS_DomainParticipant_delete_topic(p, own), DDS_RETCODE_OK);

    // A user topic changed away from the default comes back to it.
    DDS_Topic *user = disabledTopic("User", KEYED_TYPE);
    ASSERT_NE(user, nullptr);
    TopicQosHolder changed;
    ASSERT_EQ(DDS_Topic_get_qos(user, &changed.qos), DDS_RETCODE_OK);
    changed.qos.resource_limits.max_samples = 100;
    ASSERT_EQ(DDS_Topic_set_qos(user, &changed.qos), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_Topic_set_qos(user, DDS_TOPIC_QOS_DEFAULT), DDS_RETCODE_OK);
    // Reads into the same holder, so the 100 written above is overwritten and the next check sees
    // the topic's value, not the test's.
    ASSERT_EQ(DDS_Topic_get_qos(user, &changed.qos), DDS_RETCODE_OK);
    EXPECT_EQ(changed.qos.resource_limits.max_samples, DDS_LENGTH_UNLIMITED);
}

// Does nothing when called; the tests need its address, to see whether a callback was stored.
void onInconsistentTopic(void *, DDS_Topic *, const DDS_InconsistentTopicStatus *) {}

// A mask bit promises a callback for that status. Setting a listener with the bit but without the
// callback is refused and leaves the stored listener alone, while a null listener clears it
// whatever the mask says.
TEST_F(TopicPublisherTest, TopicListenerIsCheckedAgainstItsMaskAndCopied) {
    DDS_Topic *t = topic("Listened", KEYED_TYPE);
    ASSERT_NE(t, nullptr);
    // A topic seen as its description and narrowed back must give the same pointer.
    EXPECT_EQ(DDS_Topic_narrow(DDS_Topic_as_topicdescription(t)), t);

    int data = 0;
    // Has listener data but no callback, so it is valid or not depending on the mask passed with
    // it.
    const DDS_TopicListener lacking = {&data, nullptr};
    EXPECT_EQ(DDS_Topic_set_listener(t, &lacking, DDS_INCONSISTENT_TOPIC_STATUS), DDS_RETCODE_BAD_PARAMETER);
    // Starts with a callback set, so that finding null afterwards shows that the getter wrote the
    // field.
    DDS_TopicListener got = {nullptr, onInconsistentTopic};
    ASSERT_EQ(DDS_Topic_get_listenerX(t, &got), DDS_RETCODE_OK);
    EXPECT_EQ(got.listener_data, nullptr);
    EXPECT_EQ(got.on_inconsistent_topic, nullptr);

    // The same listener that was refused above is accepted with an empty mask, since no status
    // then asks for a callback. Its data pointer is stored even so.
    EXPECT_EQ(DDS_Topic_set_listener(t, &lacking, 0), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_Topic_get_listenerX(t, &got), DDS_RETCODE_OK);
    EXPECT_EQ(got.listener_data, &data);
    const DDS_TopicListener full = {&data, onInconsistentTopic};
    EXPECT_EQ(DDS_Topic_set_listener(t, &full, DDS_INCONSISTENT_TOPIC_STATUS), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_Topic_get_listenerX(t, &got), DDS_RETCODE_OK);
    EXPECT_EQ(got.on_inconsistent_topic, onInconsistentTopic);
    EXPECT_EQ(DDS_Topic_set_listener(t, nullptr, DDS_INCONSISTENT_TOPIC_STATUS), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_Topic_get_listenerX(t, &got), DDS_RETCODE_OK);
    EXPECT_EQ(got.listener_data, nullptr);

    // The values -1 cannot be real counts, so reading 0 shows that the call filled in both fields.
    DDS_InconsistentTopicStatus status = {-1, -1};
    ASSERT_EQ(DDS_Topic_get_inconsistent_topic_status(t, &status), DDS_RETCODE_OK);
    EXPECT_EQ(status.total_count, 0);
    EXPECT_EQ(status.total_count_change, 0);
    EXPECT_EQ(DDS_Topic_get_inconsistent_topic_status(t, nullptr), DDS_RETCODE_BAD_PARAMETER);
}

// What the topic listener heard, for a test thread to wait on.
struct InconsistentTopicHeard {
    // Guards the fields below. The callback may run on another thread than the test's, so both
    // sides take it before they touch calls, last or topic.
    std::mutex mutex;
    std::condition_variable changed;
    // Also the condition of the wait: a count above 0 tells a real call from a spurious wakeup,
    // and it stays set when the callback came before the test began to wait.
    int calls = 0;
    DDS_InconsistentTopicStatus last = {};
    DDS_Topic *topic = nullptr;
};

// Stores the status by value, so that the test does not depend on the pointer after the callback
// has returned. Notifying with the mutex held means the waiter sees all three fields updated
// together.
void recordInconsistentTopic(void *data, DDS_Topic *topic, const DDS_InconsistentTopicStatus *status) {
    auto *heard = static_cast<InconsistentTopicHeard *>(data);
    std::lock_guard<std::mutex> lock(heard->mutex);
    ++heard->calls;
    heard->last = *status;
    heard->topic = topic;
    heard->changed.notify_all();
}

// The local topic Square has the type Keyed. Announcing a remote Square of the type Other creates
// the mismatch directly in the presentation layer, so the test needs no second participant.
TEST_F(TopicPublisherTest, ARemoteTopicOfAnotherTypeReachesTheTopicListenerAndItsStatus) {
    DDS_Topic *t = topic("Square", KEYED_TYPE);
    ASSERT_NE(t, nullptr);
    InconsistentTopicHeard heard;
    const DDS_TopicListener listener = {&heard, recordInconsistentTopic};
    // The listener must be in place before the remote type is added, or the change would have no
    // callback to go to.
    ASSERT_EQ(DDS_Topic_set_listener(t, &listener, DDS_INCONSISTENT_TOPIC_STATUS), DDS_RETCODE_OK);

    // Filled in by the add call and handed to the remove call at the end, which uses it to find
    // the record again.
    REDAWeakReference remote = {};
    ASSERT_TRUE(PRESParticipant_addRemoteTopicType(p->presentation.participant, nullptr, &remote, "Square",
                                                   "Other", DDS_DomainParticipant_get_workerI(p)));
    {
        std::unique_lock<std::mutex> lock(heard.mutex);
        // The condition is checked before sleeping, so a callback that has already run ends the
        // wait at once. The 10 seconds are an upper bound that turns a missing callback into a
        // failure instead of a hang.
        ASSERT_TRUE(heard.changed.wait_for(lock, std::chrono::seconds(10), [&] { return heard.calls > 0; }));
        EXPECT_EQ(heard.topic, t);
        EXPECT_EQ(heard.last.total_count, 1);
        EXPECT_EQ(heard.last.total_count_change, 1);
    }
    // The listener took the change.
    DDS_InconsistentTopicStatus status = {};
    // Read after the inner block has released the mutex. The total stays 1, but the change is now
    // 0, because handing the status to the listener reset it; in the callback both were 1.
    ASSERT_EQ(DDS_Topic_get_inconsistent_topic_status(t, &status), DDS_RETCODE_OK);
    EXPECT_EQ(status.total_count, 1);
    EXPECT_EQ(status.total_count_change, 0);
    EXPECT_TRUE(PRESParticipant_removeRemoteTopicType(p->presentation.participant, &remote,
                                                      DDS_DomainParticipant_get_workerI(p)));
}

// ---- the factory's hooks around QoS changes ----

std::vector<std::string> g_hookEvents;
// Its address serves as a token and its content is not read. A before hook returns the address,
// and the after hook adds \" value\" to its event if the same pointer came back.
char HOOK_VALUE;
// The returned pointer is what the matching after hook receives as value, which is how the two
// calls of one change are tied together.
void *beforeTopicSetQos(DDS_Topic *, const void *, void *) {
    g_hookEvents.push_back("before topic");
    return &HOOK_VALUE;
}
// Writes the result as a number, so the expected events below hold 0 for DDS_RETCODE_OK and 7 for
// DDS_RETCODE_IMMUTABLE_POLICY.
void afterTopicSetQos(DDS_Topic *, DDS_ReturnCode_t result, void *value, void *) {
    g_hookEvents.push_back("after topic " + std::to_string(result) + (value == &HOOK_VALUE ? " value" : ""));
}
void *beforePublisherSetQos(DDS_Publisher *, const void *, void *) {
    g_hookEvents.push_back("before publisher");
    return &HOOK_VALUE;
}
void afterPublisherSetQos(DDS_Publisher *, DDS_ReturnCode_t result, void *value, void *) {
    g_hookEvents.push_back("after publisher " + std::to_string(result) +
                           (value == &HOOK_VALUE ? " value" : ""));
}
// This pair surrounds the deletion of a publisher's contents instead of a QoS change, but passes
// its token in the same way.
void *beforeDeleteContained(DDS_Publisher *, void *) {
    g_hookEvents.push_back("before contained");
    return &HOOK_VALUE;
}
void afterDeleteContained(DDS_Publisher *, DDS_ReturnCode_t result, void *value, void *) {
    g_hookEvents.push_back("after contained " + std::to_string(result) +
                           (value == &HOOK_VALUE ? " value" : ""));
}

// A change refused before it reaches the presentation layer is not reported as done; a topic
// change the presentation layer refuses is, with its result.
TEST_F(TopicPublisherTest, HooksHearTheQosChangesThatReachThePresentationLayer) {
    DDS_Topic *t = topic("Hooked", KEYED_TYPE);
    ASSERT_NE(t, nullptr);
    DDS_Publisher *pub = publisher();
    ASSERT_NE(pub, nullptr);
    // A reference, so the assignments go straight into the factory's own record. They come after
    // the topic and the publisher are made, and the record is emptied again at the end of the
    // test.
    DDS_EntityHookRecord &hooks = factory->hooks;
    hooks.before_topic_set_qos = beforeTopicSetQos;
    hooks.after_topic_set_qos = afterTopicSetQos;
    hooks.before_publisher_set_qos = beforePublisherSetQos;
    hooks.after_publisher_set_qos = afterPublisherSetQos;
    hooks.before_publisher_delete_contained_entities = beforeDeleteContained;
    hooks.after_publisher_delete_contained_entities = afterDeleteContained;

    // The rows share one topic and one publisher and run in order, so what an accepted row changes
    // is still there for the next. An event list without an \"after\" entry is part of the check:
    // the vectors are compared whole.
    const struct {
        const char *name;
        // A plain function pointer: the lambdas capture nothing and get the topic and the
        // publisher as arguments.
        DDS_ReturnCode_t (*change)(DDS_Topic *, DDS_Publisher *);
        DDS_ReturnCode_t expected;
        std::vector<std::string> events;
    } cases[] = {
        {"TopicVendorFlag",
         [](DDS_Topic *topic, DDS_Publisher *) {
             // Reads the current QoS first, so that the flag is the single difference. It is
             // refused before the presentation layer is reached, hence no after event.
             TopicQosHolder q;
             DDS_Topic_get_qos(topic, &q.qos);
             q.qos.protocol.vendor_specific_entity = DDS_BOOLEAN_TRUE;
             return DDS_Topic_set_qos(topic, &q.qos);
         },
         DDS_RETCODE_IMMUTABLE_POLICY,
         {"before topic"}},
        {"TopicDeadline",
         [](DDS_Topic *topic, DDS_Publisher *) {
             TopicQosHolder q;
             DDS_Topic_get_qos(topic, &q.qos);
             // A deadline may change on an enabled topic, so this is the row in which a topic
             // change goes all the way through.
             q.qos.deadline.period = {3, 0};
             return DDS_Topic_set_qos(topic, &q.qos);
         },
         DDS_RETCODE_OK,
         {"before topic", "after topic 0 value"}},
        // An enabled topic holds its resource limits.
        {"TopicLimits",
         [](DDS_Topic *topic, DDS_Publisher *) {
             TopicQosHolder q;
             DDS_Topic_get_qos(topic, &q.qos);
             // Gives the same return code as the vendor flag row but a different trace: this
             // refusal comes from the presentation layer, so the after hook runs and reports 7.
             q.qos.resource_limits.max_samples = 100;
             return DDS_Topic_set_qos(topic, &q.qos);
         },
         DDS_RETCODE_IMMUTABLE_POLICY,
         {"before topic", "after topic 7 value"}},
        {"PublisherArea",
         [](DDS_Topic *, DDS_Publisher *publisher) {
             PublisherQosHolder q;
             DDS_Publisher_get_qos(publisher, &q.qos);
             // Whether the publisher shares its exclusive area is fixed at creation. The refusal
             // comes early, so the before hook is the last to run.
             q.qos.exclusive_area.use_shared_exclusive_area = DDS_BOOLEAN_TRUE;
             return DDS_Publisher_set_qos(publisher, &q.qos);
         },
         DDS_RETCODE_IMMUTABLE_POLICY,
         {"before publisher"}},
        {"PublisherDefault",
         [](DDS_Topic *, DDS_Publisher *publisher) {
             // Accepted because the publisher was created with this default, so none of its fixed
             // settings would change.
             return DDS_Publisher_set_qos(publisher, DDS_PUBLISHER_QOS_DEFAULT);
         },
         DDS_RETCODE_OK,
         {"before publisher", "after publisher 0 value"}},
        {"PublisherContained",
         [](DDS_Topic *, DDS_Publisher *publisher) {
             return DDS_Publisher_delete_contained_entities(publisher);
         },
         DDS_RETCODE_OK,
         {"before contained", "after contained 0 value"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied for each row, as the hooks append to one global list.
        g_hookEvents.clear();
        EXPECT_EQ(c.change(t, pub), c.expected);
        EXPECT_EQ(g_hookEvents, c.events);
    }
    TopicQosHolder read;
    ASSERT_EQ(DDS_Topic_get_qos(t, &read.qos), DDS_RETCODE_OK);
    // The 3 seconds come from the TopicDeadline row and outlast the refused change of the limits
    // after it.
    EXPECT_EQ(read.qos.deadline.period.sec, 3);
    // Takes the hooks out before TearDown deletes the entities, so that the cleanup does not call
    // them.
    hooks = DDS_EntityHookRecord{};
}

// ---- publishers ----

TEST_F(TopicPublisherTest, PublisherSetQosRefusesTheFixedSettingsInOrderAndTheBatchBlockingKind) {
    DDS_Publisher *pub = publisher();
    ASSERT_NE(pub, nullptr);
    // Each function edits a QoS just read from the publisher. The flags are flipped with ^= 1
    // instead of set, so a row makes a change whatever the flag was.
    const struct {
        const char *name;
        void (*change)(DDS_PublisherQos *);
        DDS_ReturnCode_t expected;
        const char *logLine;
    } cases[] = {
        {"Level", [](DDS_PublisherQos *q) { q->exclusive_area.level += 1; }, DDS_RETCODE_IMMUTABLE_POLICY,
         "immutable policy exclusive_area"},
        {"Shared", [](DDS_PublisherQos *q) { q->exclusive_area.use_shared_exclusive_area ^= 1; },
         DDS_RETCODE_IMMUTABLE_POLICY, "immutable policy exclusive_area"},
        {"AsynchronousWrite",
         [](DDS_PublisherQos *q) { q->asynchronous_publisher.disable_asynchronous_write ^= 1; },
         DDS_RETCODE_IMMUTABLE_POLICY, "immutable policy disable_asynchronous_write"},
        {"VendorFlag", [](DDS_PublisherQos *q) { q->protocol.vendor_specific_entity ^= 1; },
         DDS_RETCODE_IMMUTABLE_POLICY, "immutable policy vendor_specific_entity"},
        {"AreaBeforeVendorFlag",
         [](DDS_PublisherQos *q) {
             // The flag is edited first and the area second, yet the log must name exclusive_area.
             // The order found is thus that of the checks, not that of the edits.
             q->protocol.vendor_specific_entity ^= 1;
             q->exclusive_area.level += 1;
         },
         DDS_RETCODE_IMMUTABLE_POLICY, "immutable policy exclusive_area"},
        {"BlockingBatch",
         [](DDS_PublisherQos *q) {
             // Both settings are needed: asynchronous batching is turned on and then given the
             // blocking kind that is refused. The code is UNSUPPORTED rather than
             // IMMUTABLE_POLICY, as the value is the problem, not the change.
             q->asynchronous_publisher.disable_asynchronous_batch = DDS_BOOLEAN_FALSE;
             q->asynchronous_publisher.asynchronous_batch_blocking_kind = 1;
         },
         DDS_RETCODE_UNSUPPORTED, "unsupported batching blockind kind"},
        {"Partition",
         [](DDS_PublisherQos *q) {
             // The sequence must have its one element before there is a slot to put the string
             // into.
             DDS_StringSeq_ensure_length(&q->partition.name, 1, 1);
             DDS_String_replace(DDS_StringSeq_get_reference(&q->partition.name, 0), "Room");
         },
         DDS_RETCODE_OK, nullptr},
    };
    // All rows work on the same publisher. Since refused rows expect it to have no partition, the
    // one accepted row has to stay last.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PublisherQosHolder changed;
        ASSERT_EQ(DDS_Publisher_get_qos(pub, &changed.qos), DDS_RETCODE_OK);
        c.change(&changed.qos);
        DdsLog log;
        EXPECT_EQ(DDS_Publisher_set_qos(pub, &changed.qos), c.expected);
        if (c.logLine != nullptr) {
            // The text is searched for as part of the log, so it has to match what is logged
            // letter for letter.
            EXPECT_NE(log.text().find(c.logLine), std::string::npos) << log.text();
        }
        PublisherQosHolder after;
        ASSERT_EQ(DDS_Publisher_get_qos(pub, &after.qos), DDS_RETCODE_OK);
        // The length of the partition tells whether the change was applied: 1 after the accepted
        // row, 0 after each refused one.
        EXPECT_EQ(DDS_StringSeq_get_length(&after.qos.partition.name), c.expected == DDS_RETCODE_OK ? 1 : 0);
    }
    PublisherQosHolder read;
    ASSERT_EQ(DDS_Publisher_get_qos(pub, &read.qos), DDS_RETCODE_OK);
    EXPECT_STREQ(DDS_StringSeq_get(&read.qos.partition.name, 0), "Room");
    // The participant's default has no partition.
    EXPECT_EQ(DDS_Publisher_set_qos(pub, DDS_PUBLISHER_QOS_DEFAULT), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_Publisher_get_qos(pub, &read.qos), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_StringSeq_get_length(&read.qos.partition.name), 0);

    // The same sentinel that was just accepted is refused here. This publisher was created with a
    // shared exclusive area, which the default does not have, so going to the default would change
    // a fixed setting.
    PublisherQosHolder ownArea;
    ASSERT_EQ(DDS_PublisherQos_get_defaultI(&ownArea.qos), DDS_RETCODE_OK);
    ownArea.qos.exclusive_area.use_shared_exclusive_area = DDS_BOOLEAN_TRUE;
    DDS_Publisher *leveled = publisher(&ownArea.qos);
    ASSERT_NE(leveled, nullptr);
    EXPECT_EQ(DDS_Publisher_set_qos(leveled, DDS_PUBLISHER_QOS_DEFAULT), DDS_RETCODE_IMMUTABLE_POLICY);
}

// Three sources of a default are told apart by the history depth: 7 is the participant's, 3 the
// publisher's own, and the sentinel brings back the built-in QoS, not the participant's 7.
TEST_F(TopicPublisherTest, PublisherDefaultWriterQosStartsAsTheParticipantsAndItsSentinelIsTheBuiltinOne) {
    WriterQosHolder participantDefault;
    ASSERT_EQ(DDS_DomainParticipant_get_default_datawriter_qos(p, &participantDefault.qos), DDS_RETCODE_OK);
    participantDefault.qos.history.depth = 7;
    // Has to come before the publisher is created, because the publisher starts from the default
    // its participant has at that moment.
    ASSERT_EQ(DDS_DomainParticipant_set_default_datawriter_qos(p, &participantDefault.qos), DDS_RETCODE_OK);
    DDS_Publisher *pub = publisher();
    ASSERT_NE(pub, nullptr);
    WriterQosHolder got;
    ASSERT_EQ(DDS_Publisher_get_default_datawriter_qos(pub, &got.qos), DDS_RETCODE_OK);
    EXPECT_EQ(got.qos.history.depth, 7);

    got.qos.history.depth = 3;
    ASSERT_EQ(DDS_Publisher_set_default_datawriter_qos(pub, &got.qos), DDS_RETCODE_OK);
    WriterQosHolder inconsistent;
    // Copied from the QoS just accepted, so the two limits below are the only reason for a
    // refusal.
    ASSERT_EQ(DDS_DataWriterQos_copy(&inconsistent.qos, &got.qos), DDS_RETCODE_OK);
    // A limit of 10 samples for one instance cannot fit under a total of 5, so the pair is
    // inconsistent.
    inconsistent.qos.resource_limits.max_samples = 5;
    inconsistent.qos.resource_limits.max_samples_per_instance = 10;
    EXPECT_EQ(DDS_Publisher_set_default_datawriter_qos(pub, &inconsistent.qos),
              DDS_RETCODE_INCONSISTENT_POLICY);
    // A depth of 3 and no sample limit show that the refused QoS replaced nothing in the stored
    // default.
    ASSERT_EQ(DDS_Publisher_get_default_datawriter_qos(pub, &got.qos), DDS_RETCODE_OK);
    EXPECT_EQ(got.qos.history.depth, 3);
    EXPECT_EQ(got.qos.resource_limits.max_samples, DDS_LENGTH_UNLIMITED);

    ASSERT_EQ(DDS_Publisher_set_default_datawriter_qos(pub, DDS_DATAWRITER_QOS_DEFAULT), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_Publisher_get_default_datawriter_qos(pub, &got.qos), DDS_RETCODE_OK);
    WriterQosHolder builtin;
    ASSERT_EQ(DDS_DataWriterQos_get_defaultI(&builtin.qos), DDS_RETCODE_OK);
    // Compares the whole QoS, since a matching depth alone would not rule out other settings left
    // over from the earlier default.
    EXPECT_TRUE(DDS_DataWriterQos_equals(&got.qos, &builtin.qos));

    TopicQosHolder topicQos;
    ASSERT_EQ(DDS_TopicQos_get_defaultI(&topicQos.qos), DDS_RETCODE_OK);
    // The writer QoS in got comes from the built-in default, so a depth of 4 after the copy can
    // come from this topic QoS alone.
    topicQos.qos.history.depth = 4;
    ASSERT_EQ(DDS_Publisher_copy_from_topic_qos(pub, &got.qos, &topicQos.qos), DDS_RETCODE_OK);
    EXPECT_EQ(got.qos.history.depth, 4);
}

// The adjacent literals join into one document. Prof has two writer entries: the one filtered to
// Square gives depth 5, and the one without a filter gives 2 to other topics. It also holds the
// partition Room and, for Square, a limit of 40 samples. Writer stands beside the profile and
// holds writer QoS alone, so it is a name that exists but has nothing for publishers or topics.
const char PROFILES[] =
    "<dds><qos_library name=\"Lib\">"
    "<qos_profile name=\"Prof\">"
    "<datawriter_qos topic_filter=\"Square\"><history><depth>5</depth></history></datawriter_qos>"
    "<datawriter_qos><history><depth>2</depth></history></datawriter_qos>"
    "<publisher_qos><partition><name><element>Room</element></name></partition></publisher_qos>"
    "<topic_qos topic_filter=\"Square\"><resource_limits><max_samples>40</max_samples></resource_limits>"
    "</topic_qos>"
    "</qos_profile>"
    "<datawriter_qos name=\"Writer\"/>"
    "</qos_library></dds>";

// Binding the default writer QoS to a profile keeps the choice open until a topic name is given,
// which is why one publisher can answer 5 for Square and 2 for Circle.
TEST_F(TopicPublisherTest, ProfilesGiveTheDefaultWriterQosPerTopicAndTheQosOfTopicsAndPublishers) {
    loadProfiles(PROFILES);
    DDS_Publisher *pub = publisher();
    ASSERT_NE(pub, nullptr);
    ASSERT_EQ(DDS_Publisher_set_default_datawriter_qos_with_profile(pub, "Lib", "Prof"), DDS_RETCODE_OK);
    WriterQosHolder got;
    ASSERT_EQ(DDS_Publisher_get_default_datawriter_qos_w_topic_name(pub, &got.qos, "Square"), DDS_RETCODE_OK);
    EXPECT_EQ(got.qos.history.depth, 5);
    ASSERT_EQ(DDS_Publisher_get_default_datawriter_qos_w_topic_name(pub, &got.qos, "Circle"), DDS_RETCODE_OK);
    EXPECT_EQ(got.qos.history.depth, 2);
    // A stored default ends the binding.
    ASSERT_EQ(DDS_Publisher_set_default_datawriter_qos(pub, DDS_DATAWRITER_QOS_DEFAULT), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_Publisher_get_default_datawriter_qos_w_topic_name(pub, &got.qos, "Square"), DDS_RETCODE_OK);
    // The built-in depth of 1 and not the 5 of the profile, although the topic name still matches
    // the filter.
    EXPECT_EQ(got.qos.history.depth, 1);
    // Naming a profile that is not in the loaded library is an error at this call, not later when
    // a writer is made.
    EXPECT_EQ(DDS_Publisher_set_default_datawriter_qos_with_profile(pub, "Lib", "Missing"),
              DDS_RETCODE_ERROR);
    // A publisher made while the participant's default is bound to the profile starts bound.
    ASSERT_EQ(DDS_DomainParticipant_set_default_datawriter_qos_with_profile(p, "Lib", "Prof"),
              DDS_RETCODE_OK);
    // The publisher pub above was unbound and stays so; the binding is taken over when a publisher
    // is created.
    DDS_Publisher *bound = publisher();
    ASSERT_NE(bound, nullptr);
    ASSERT_EQ(DDS_Publisher_get_default_datawriter_qos_w_topic_name(bound, &got.qos, "Square"),
              DDS_RETCODE_OK);
    EXPECT_EQ(got.qos.history.depth, 5);

    // The publisher's own default names, the participant's (none here) when it has none.
    EXPECT_EQ(DDS_Publisher_get_default_library(pub), nullptr);
    // A library has to be loaded before it can be the default.
    EXPECT_EQ(DDS_Publisher_set_default_library(pub, "Nowhere"), DDS_RETCODE_ERROR);
    // Comes before the profile on purpose: the next call passes no library, so Prof is looked up
    // in this default.
    ASSERT_EQ(DDS_Publisher_set_default_library(pub, "Lib"), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_Publisher_set_default_profile(pub, nullptr, "Prof"), DDS_RETCODE_OK);
    EXPECT_STREQ(DDS_Publisher_get_default_profile(pub), "Prof");
    EXPECT_STREQ(DDS_Publisher_get_default_profile_library(pub), "Lib");
    // With both names null the publisher's defaults apply, here Lib and Prof, which bring the
    // partition Room.
    ASSERT_EQ(DDS_Publisher_set_qos_with_profile(pub, nullptr, nullptr), DDS_RETCODE_OK);
    PublisherQosHolder read;
    ASSERT_EQ(DDS_Publisher_get_qos(pub, &read.qos), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_StringSeq_get_length(&read.qos.partition.name), 1);
    EXPECT_STREQ(DDS_StringSeq_get(&read.qos.partition.name, 0), "Room");
    // An element of another kind stands for the built-in default.
    ASSERT_EQ(DDS_Publisher_set_qos_with_profile(pub, "Lib", "Writer"), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_Publisher_get_qos(pub, &read.qos), DDS_RETCODE_OK);
    // The partition from Prof is gone, so the call replaced the QoS rather than leaving it as it
    // was.
    EXPECT_EQ(DDS_StringSeq_get_length(&read.qos.partition.name), 0);
    ASSERT_EQ(DDS_Publisher_set_default_profile(pub, nullptr, nullptr), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_Publisher_get_default_profile(pub), nullptr);
    // The default library is still Lib, but without a default profile there is nothing to look up,
    // so the call fails.
    EXPECT_EQ(DDS_Publisher_set_qos_with_profile(pub, nullptr, nullptr), DDS_RETCODE_ERROR);

    // Created disabled because the profile changes max_samples. Its name matters too: the topic
    // entry in Prof is filtered to Square.
    DDS_Topic *square = disabledTopic("Square", KEYED_TYPE);
    ASSERT_NE(square, nullptr);
    ASSERT_EQ(DDS_Topic_set_qos_with_profile(square, "Lib", "Prof"), DDS_RETCODE_OK);
    TopicQosHolder topicQos;
    ASSERT_EQ(DDS_Topic_get_qos(square, &topicQos.qos), DDS_RETCODE_OK);
    EXPECT_EQ(topicQos.qos.resource_limits.max_samples, 40);
    ASSERT_EQ(DDS_Topic_set_qos_with_profile(square, "Lib", "Writer"), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_Topic_get_qos(square, &topicQos.qos), DDS_RETCODE_OK);
    EXPECT_EQ(topicQos.qos.resource_limits.max_samples, DDS_LENGTH_UNLIMITED);
}

// A writer made with the default QoS takes its publisher's profile binding for its topic's name;
// one made with the topic's QoS takes the topic's policies over the publisher's default.
TEST_F(TopicPublisherTest, NewWritersTakeTheBoundProfileForTheirTopicOrTheTopicsQos) {
    loadProfiles(PROFILES);
    DDS_Publisher *pub = publisher();
    ASSERT_NE(pub, nullptr);
    ASSERT_EQ(DDS_Publisher_set_default_datawriter_qos_with_profile(pub, "Lib", "Prof"), DDS_RETCODE_OK);
    DDS_Topic *square = topic("Square", KEYED_TYPE);
    ASSERT_NE(square, nullptr);
    // The writer names no profile and gets the default sentinel. The publisher's binding is
    // resolved with the topic name Square, hence depth 5.
    DDS_DataWriter *bound =
        DDS_Publisher_create_datawriter(pub, square, DDS_DATAWRITER_QOS_DEFAULT, nullptr, 0);
    ASSERT_NE(bound, nullptr);
    WriterQosHolder got;
    ASSERT_EQ(DDS_DataWriter_get_qos(bound, &got.qos), DDS_RETCODE_OK);
    EXPECT_EQ(got.qos.history.depth, 5);

    // A stored default replaces the profile binding, so the second writer starts from these
    // values. The deadline conflicts with the topic's on purpose, 3 seconds against 7, while the
    // strength of 4 has no counterpart in a topic QoS.
    WriterQosHolder defaults;
    ASSERT_EQ(DDS_DataWriterQos_get_defaultI(&defaults.qos), DDS_RETCODE_OK);
    defaults.qos.deadline.period = {3, 0};
    defaults.qos.ownership_strength.value = 4;
    ASSERT_EQ(DDS_Publisher_set_default_datawriter_qos(pub, &defaults.qos), DDS_RETCODE_OK);
    TopicQosHolder circleQos;
    ASSERT_EQ(DDS_TopicQos_get_defaultI(&circleQos.qos), DDS_RETCODE_OK);
    circleQos.qos.deadline.period = {7, 0};
    circleQos.qos.history.depth = 3;
    circleQos.qos.transport_priority.value = 9;
    DDS_Topic *circle = topic("Circle", KEYED_TYPE, &circleQos.qos);
    ASSERT_NE(circle, nullptr);
    DDS_DataWriter *overlaid =
        DDS_Publisher_create_datawriter(pub, circle, DDS_DATAWRITER_QOS_USE_TOPIC_QOS, nullptr, 0);
    ASSERT_NE(overlaid, nullptr);
    ASSERT_EQ(DDS_DataWriter_get_qos(overlaid, &got.qos), DDS_RETCODE_OK);
    // The deadline, depth and priority come from the topic, with 7 winning over the publisher's 3.
    // The strength of 4 is left from the publisher's default, because the topic has nothing to put
    // over it.
    EXPECT_EQ(got.qos.deadline.period.sec, 7);
    EXPECT_EQ(got.qos.history.depth, 3);
    EXPECT_EQ(got.qos.transport_priority.value, 9);
    EXPECT_EQ(got.qos.ownership_strength.value, 4);
}

// Uses a publisher made disabled, then enables it and repeats the calls, so that the enabled state
// is the one thing that changes between the two groups of checks.
TEST_F(TopicPublisherTest, GroupOperationsNeedAnEnabledPublisher) {
    DDS_Publisher *pub =
        DDS_DomainParticipant_create_publisher_disabledI(p, nullptr, DDS_PUBLISHER_QOS_DEFAULT, nullptr, 0);
    ASSERT_NE(pub, nullptr);
    const DDS_Duration_t second = {1, 0};
    EXPECT_EQ(DDS_Publisher_suspend_publications(pub), DDS_RETCODE_NOT_ENABLED);
    EXPECT_EQ(DDS_Publisher_begin_coherent_changes(pub), DDS_RETCODE_NOT_ENABLED);
    EXPECT_EQ(DDS_Publisher_wait_for_acknowledgments(pub, &second), DDS_RETCODE_NOT_ENABLED);
    // The publisher is still disabled, but a null duration gives BAD_PARAMETER: the argument is
    // checked before the state.
    EXPECT_EQ(DDS_Publisher_wait_for_acknowledgments(pub, nullptr), DDS_RETCODE_BAD_PARAMETER);

    // The group operations work from here on. Enabling is done on the publisher seen as an entity.
    ASSERT_EQ(DDS_Entity_enable(DDS_Publisher_as_entity(pub)), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_Publisher_suspend_publications(pub), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_Publisher_resume_publications(pub), DDS_RETCODE_OK);
    // Suspend and resume go in pairs, and this resume has no suspend left to match. The test asks
    // for a failure without fixing which code it is; the unmatched end of coherent changes below
    // is treated likewise.
    EXPECT_NE(DDS_Publisher_resume_publications(pub), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_Publisher_begin_coherent_changes(pub), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_Publisher_end_coherent_changes(pub), DDS_RETCODE_OK);
    EXPECT_NE(DDS_Publisher_end_coherent_changes(pub), DDS_RETCODE_OK);
    // Nothing to wait for without writers.
    EXPECT_EQ(DDS_Publisher_wait_for_acknowledgments(pub, &second), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_Publisher_wait_for_asynchronous_publishing(pub, &second), DDS_RETCODE_OK);

    DDS_DataWriter *buffer[2] = {};
    DDS_DataWriterSeq loaned = DDS_SEQUENCE_INITIALIZER;
    // Lends the array to the sequence with length 0 and room for 2. The sequence does not own this
    // memory, so it has to be unloaned before it goes out of scope.
    ASSERT_TRUE(DDS_DataWriterSeq_loan_contiguous(&loaned, buffer, 0, 2));
    EXPECT_EQ(DDS_Publisher_get_all_datawriters(pub, &loaned), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_DataWriterSeq_get_length(&loaned), 0);
    DDS_DataWriterSeq_unloan(&loaned);
    EXPECT_EQ(DDS_Publisher_delete_contained_entities(pub), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_Publisher_get_participant(pub), p);
}

// Needed for its address, which the test compares with the one read back.
void onPublicationMatched(void *, DDS_DataWriter *, const DDS_PublicationMatchedStatus *) {}

// Follows the rule of the topic listener: a mask bit without its callback is refused. The
// initializer leaves the callbacks null, so setting the data alone is not enough for
// DDS_PUBLICATION_MATCHED_STATUS.
TEST_F(TopicPublisherTest, PublisherListenerIsCheckedAgainstItsMaskAndCopied) {
    DDS_Publisher *pub = publisher();
    ASSERT_NE(pub, nullptr);
    int data = 0;
    DDS_PublisherListener listener = DDS_PublisherListener_INITIALIZER;
    listener.listener_data = &data;
    EXPECT_EQ(DDS_Publisher_set_listener(pub, &listener, DDS_PUBLICATION_MATCHED_STATUS),
              DDS_RETCODE_BAD_PARAMETER);
    DDS_PublisherListener got = DDS_PublisherListener_INITIALIZER;
    ASSERT_EQ(DDS_Publisher_get_listenerX(pub, &got), DDS_RETCODE_OK);
    // The refused listener carried &data, so null here shows that none of it was stored.
    EXPECT_EQ(got.listener_data, nullptr);
    // The one field that was missing. The same call with the same mask now succeeds.
    listener.on_publication_matched = onPublicationMatched;
    EXPECT_EQ(DDS_Publisher_set_listener(pub, &listener, DDS_PUBLICATION_MATCHED_STATUS), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_Publisher_get_listenerX(pub, &got), DDS_RETCODE_OK);
    EXPECT_EQ(got.listener_data, &data);
    EXPECT_EQ(got.on_publication_matched, onPublicationMatched);
    EXPECT_EQ(DDS_Publisher_set_listener(pub, nullptr, 0), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_Publisher_get_listenerX(pub, &got), DDS_RETCODE_OK);
    EXPECT_EQ(got.on_publication_matched, nullptr);
}

// The writer list of a publisher whose group holds three presentation writers, each with a
// record area as a data writer has (the records themselves are the writers' side).
class PublisherWriterListTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!ddstest::ParticipantLayers_inPrivateNetns()) {
            GTEST_SKIP() << "needs scripts/netns";
        }
        // The settings of the record fixture have to be made before create, which builds the
        // participant from them.
        f.withDiscoveryAndLiveliness = false;
        // Gives every presentation writer 64 bytes of record area. The loop below takes the
        // addresses of these areas as the writers' identities.
        f.recordSizes.dataWriter = 64;
        ASSERT_TRUE(f.create());
        p = f.participant;
        // The topics below use a built-in type by its name, so the built-in types have to be
        // registered first.
        ASSERT_EQ(DDS_Builtin_register_typesI(p), DDS_RETCODE_OK);
        pub = DDS_DomainParticipant_create_publisher_disabledI(p, nullptr, DDS_PUBLISHER_QOS_DEFAULT, nullptr,
                                                               0);
        ASSERT_NE(pub, nullptr);
        const char *names[] = {"A", "B", "C"};
        for (DDS_Long i = 0; i < 3; ++i) {
            DDS_Topic *t = DDS_DomainParticipant_create_topic_disabledI(
                p, nullptr, names[i], DDS_Builtin_get_type_nameI("DCPSTopic"), DDS_TOPIC_QOS_DEFAULT, nullptr,
                0);
            ASSERT_NE(t, nullptr);
            // Attaches the writer to the publisher's group directly in the presentation layer, on
            // the presentation topic behind the DDS topic. No data writer is created, yet the
            // group's writer list now has an entry.
            PRESLocalEndpoint *writer = PRESParticipant_createLocalEndpoint(
                p->presentation.participant, nullptr, nullptr, &pub->presentation_group->head,
                static_cast<PRESTopic *>(t->description.presentation_topic), USER_KEYED_WRITER_KIND,
                &PRES_PS_WRITER_PROPERTY_DEFAULT, nullptr, 0, f.worker);
            ASSERT_NE(writer, nullptr);
            // The user object is the writer's record area, seen as the type the writer list
            // returns. The tests compare these pointers and do not look inside.
            records[i] = static_cast<DDS_DataWriter *>(PRESEntity_getUserObject(writer));
            ASSERT_NE(records[i], nullptr);
        }
    }
    // Empties the participant but does not delete it, as it was made by the record fixture f. When
    // SetUp stopped before p was assigned there is nothing to empty.
    void TearDown() override {
        if (p != nullptr) {
            EXPECT_EQ(DDS_DomainParticipant_delete_contained_entities(p), DDS_RETCODE_OK);
        }
    }
    // Searches the whole sequence, so that the tests don't depend on the order in which the group
    // lists its writers.
    bool holds(DDS_DataWriterSeq *writers, DDS_DataWriter *writer) {
        for (DDS_Long i = 0; i < DDS_DataWriterSeq_get_length(writers); ++i) {
            if (DDS_DataWriterSeq_get(writers, i) == writer) {
                return true;
            }
        }
        return false;
    }

    static constexpr MIGEntityId USER_KEYED_WRITER_KIND = 0x02;
    ddstest::ParticipantRecordFixture f;
    DDS_DomainParticipant *p = nullptr;
    DDS_Publisher *pub = nullptr;
    DDS_DataWriter *records[3] = {};
};

// What happens when there are more writers than room depends on who owns the buffer. With three
// writers and a maximum of 2, an owned sequence is enlarged to 3, while a loaned one cannot grow
// and ends full, with an error.
TEST_F(PublisherWriterListTest, AnOwnedSequenceGrowsAndALoanedOneFillsUpToItsMaximum) {
    DDS_DataWriterSeq owned = DDS_SEQUENCE_INITIALIZER;
    // A maximum of 2 is one too few for the three writers, so the call has to enlarge the
    // sequence.
    ASSERT_TRUE(DDS_DataWriterSeq_set_maximum(&owned, 2));
    ASSERT_EQ(DDS_Publisher_get_all_datawriters(pub, &owned), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_DataWriterSeq_get_length(&owned), 3);
    for (DDS_DataWriter *record : records) {
        EXPECT_TRUE(holds(&owned, record));
    }
    DDS_DataWriterSeq_finalize(&owned);

    DDS_DataWriter *buffer[2] = {};
    DDS_DataWriterSeq loaned = DDS_SEQUENCE_INITIALIZER;
    // The same room of 2 as above, but in memory that belongs to the test, which the sequence must
    // not reallocate.
    ASSERT_TRUE(DDS_DataWriterSeq_loan_contiguous(&loaned, buffer, 0, 2));
    {
        DdsLog log;
        EXPECT_EQ(DDS_Publisher_get_all_datawriters(pub, &loaned), DDS_RETCODE_OUT_OF_RESOURCES);
        EXPECT_NE(log.text().find("!sequence out of space"), std::string::npos) << log.text();
    }
    // The error does not undo the result: the two entries that fit are kept and counted, and the
    // third is left out.
    EXPECT_EQ(DDS_DataWriterSeq_get_length(&loaned), 2);
    EXPECT_NE(buffer[0], nullptr);
    EXPECT_NE(buffer[1], nullptr);

    // The iteration leaves the group unlocked: its writers can all go.
    ASSERT_EQ(DDS_Publisher_delete_contained_entities(pub), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_Publisher_get_all_datawriters(pub, &loaned), DDS_RETCODE_OK);
    // The call sets the length anew, from the 2 left by the failed call to 0, so old entries are
    // not taken for writers.
    EXPECT_EQ(DDS_DataWriterSeq_get_length(&loaned), 0);
    DDS_DataWriterSeq_unloan(&loaned);
}

}  // namespace

namespace {

// Shaped like the writer document, with the deadline as the mark: 7 seconds for Square and 3 for
// topics no filter matches. NotReader is a topic QoS, a name that can be found but holds nothing
// for a reader.
const char READER_PROFILES[] =
    "<dds><qos_library name=\"Lib\">"
    "<qos_profile name=\"Prof\">"
    "<datareader_qos topic_filter=\"Square\"><deadline><period><sec>7</sec><nanosec>0</nanosec></period>"
    "</deadline></datareader_qos>"
    "<datareader_qos><deadline><period><sec>3</sec><nanosec>0</nanosec></period></deadline></datareader_qos>"
    "</qos_profile>"
    "<topic_qos name=\"NotReader\"/>"
    "</qos_library></dds>";

// A reader takes the profile's reader QoS for its topic (or the one without topic filter), by
// names given or by its subscriber's defaults, which fall back to the participant's.
TEST_F(TopicPublisherTest, ReaderQosFromProfileAndTheSubscribersDefaultNames) {
    loadProfiles(READER_PROFILES);
    // The subscriber is made without default names of its own, and neither it nor the participant
    // has any until they are set below.
    DDS_Subscriber *sub = DDS_DomainParticipant_create_subscriber(p, DDS_SUBSCRIBER_QOS_DEFAULT, nullptr, 0);
    ASSERT_NE(sub, nullptr);
    DDS_Topic *square = topic("Square", KEYED_TYPE);
    DDS_Topic *circle = topic("Circle", KEYED_TYPE);
    ASSERT_TRUE(square != nullptr && circle != nullptr);
    DDS_DataReader *onSquare = DDS_Subscriber_create_datareader(sub, DDS_Topic_as_topicdescription(square),
                                                                DDS_DATAREADER_QOS_DEFAULT, nullptr, 0);
    DDS_DataReader *onCircle = DDS_Subscriber_create_datareader(sub, DDS_Topic_as_topicdescription(circle),
                                                                DDS_DATAREADER_QOS_DEFAULT, nullptr, 0);
    ASSERT_TRUE(onSquare != nullptr && onCircle != nullptr);
    // Returns the deadline's seconds, copied out before the QoS is finalized. The deadline suits
    // this test because it may still change on a reader that is already enabled.
    const auto deadlineOf = [](DDS_DataReader *reader) {
        DDS_DataReaderQos got = DDS_DataReaderQos_INITIALIZER;
        EXPECT_EQ(DDS_DataReader_get_qos(reader, &got), DDS_RETCODE_OK);
        const DDS_Long seconds = got.deadline.period.sec;
        DDS_DataReaderQos_finalize(&got);
        return seconds;
    };

    // No names are given and there are no defaults yet, so no profile can be found.
    EXPECT_EQ(DDS_DataReader_set_qos_with_profile(onSquare, nullptr, nullptr), DDS_RETCODE_ERROR);
    EXPECT_EQ(DDS_DataReader_set_qos_with_profile(onSquare, "Lib", "Missing"), DDS_RETCODE_ERROR);
    // Works with full names while the subscriber has no defaults. The reader's topic is Square, so
    // the filtered entry applies and gives 7.
    ASSERT_EQ(DDS_DataReader_set_qos_with_profile(onSquare, "Lib", "Prof"), DDS_RETCODE_OK);
    EXPECT_EQ(deadlineOf(onSquare), 7);

    EXPECT_EQ(DDS_Subscriber_get_default_library(sub), nullptr);
    EXPECT_EQ(DDS_Subscriber_set_default_library(sub, "Nowhere"), DDS_RETCODE_ERROR);
    EXPECT_EQ(DDS_Subscriber_set_default_profile(sub, nullptr, "Prof"), DDS_RETCODE_ERROR);  // no library yet
    ASSERT_EQ(DDS_Subscriber_set_default_library(sub, "Lib"), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_Subscriber_set_default_profile(sub, nullptr, "Prof"), DDS_RETCODE_OK);
    EXPECT_STREQ(DDS_Subscriber_get_default_profile(sub), "Prof");
    EXPECT_STREQ(DDS_Subscriber_get_default_profile_library(sub), "Lib");
    // Both names come from the subscriber. Circle matches no filter, so the entry without one
    // gives 3 seconds.
    ASSERT_EQ(DDS_DataReader_set_qos_with_profile(onCircle, nullptr, nullptr), DDS_RETCODE_OK);
    EXPECT_EQ(deadlineOf(onCircle), 3);
    // An element of another kind stands for the built-in default.
    ASSERT_EQ(DDS_DataReader_set_qos_with_profile(onCircle, nullptr, "NotReader"), DDS_RETCODE_OK);
    // The 3 seconds are replaced by the infinite default, which shows that the call did change the
    // QoS. The library, passed as null, was still found through the subscriber's default.
    EXPECT_EQ(deadlineOf(onCircle), DDS_DURATION_INFINITE_SEC);

    // Forgotten, the subscriber answers with the participant's names.
    ASSERT_EQ(DDS_DomainParticipant_set_default_library(p, "Lib"), DDS_RETCODE_OK);
    // Passing null clears a default name, where an unknown name such as Nowhere is refused.
    ASSERT_EQ(DDS_Subscriber_set_default_library(sub, nullptr), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_Subscriber_set_default_profile(sub, nullptr, nullptr), DDS_RETCODE_OK);
    EXPECT_STREQ(DDS_Subscriber_get_default_library(sub), "Lib");
    // The participant was given a default library but no default profile, so the fallback finds
    // Lib for the one and null for the other.
    EXPECT_EQ(DDS_Subscriber_get_default_profile(sub), nullptr);
}

}  // namespace
