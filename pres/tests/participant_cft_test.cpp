// Content-filtered topics: creation through the filter type with its counts and refusals,
// readers associated and told of every filter change with the property's signature, parameter
// updates, remote readers' filter policies from announced (untrusted) properties, property
// copies, the destroy-all sweep; and a filter type whose services cannot let go of it staying
// registered whole.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/osapi/heap.h"
#include "platform/tests/log_capture.h"
#include "pres/participant/content_filtered_topic.h"
#include "pres/participant/lifecycle.h"
#include "pres/participant/participant_internal.h"
#include "pres/tests/participant_fixture.h"
#include "pres/tests/participant_fixture_util.h"
#include "wire/cdr/md5.h"

namespace prestest {
namespace {

// What the recording filter class saw.
struct FilterLog {
    // Tests compare this count before and after a call to prove that a refusal came before the
    // filter class was reached. The fields below keep just the latest call's arguments.
    int compiles = 0;
    int finalizes = 0;
    // Handed out as the error of every compile until it is changed, so a test that sets it must
    // put it back to 0 before it expects a compile to succeed.
    int32_t nextError = 0;
    void *owner = nullptr;
    std::string expression;
    std::vector<std::string> parameters;
    void *typeCode = nullptr;
    void *previous = nullptr;
    void *finalizedHandle = nullptr;
    // Handles are plain numbers, not addresses: the first compile after SetUp gives 0x100, the
    // second 0x101. Nothing may dereference them.
    uintptr_t nextHandle = 0x100;
};
// Global because the filter callbacks are plain functions without access to the fixture. SetUp
// assigns a fresh value, which also restarts the handle numbering.
FilterLog g_filter;

// Hands out a handle even when it reports an error, so a failed compile uses up a number too.
// Tests that expect a certain handle have to count the failures in.
void *recordingCompile(void *owner, void *, const char *expression, const char **parameters, int32_t count,
                       void *typeCode, void *previous, int32_t *error) {
    ++g_filter.compiles;
    g_filter.owner = owner;
    g_filter.expression = expression;
    // Copies the strings, so the log stays readable whatever becomes of the caller's block. A
    // count of 0 leaves the vector empty.
    g_filter.parameters.assign(parameters, parameters + count);
    g_filter.typeCode = typeCode;
    g_filter.previous = previous;
    *error = g_filter.nextError;
    return reinterpret_cast<void *>(g_filter.nextHandle++);
}
// Answers false where the placeholder class answers true, so the two cannot be confused by their
// result.
bool recordingEvaluate(void *, void *, void *, const void *) {
    return false;
}
void recordingFinalize(void *, void *, void *handle) {
    ++g_filter.finalizes;
    g_filter.finalizedHandle = handle;
}

// The filter changes the fake service was told of.
struct Notification {
    void *reader;
    // Held by value, so tests can examine the policy after the notifying call has returned. The
    // pointers inside it still refer to the same objects.
    PRESContentFilterPolicy policy;
    std::string propertyBytes;  // buffer over length
};
// Associating a reader adds an entry too, so tests clear the list before the step whose
// notifications they want to count.
std::vector<Notification> g_notifications;
bool g_notifyAnswer = true;

// Installed in the fake service's table in place of its own entry. Policy and property arrive as
// untyped pointers, and the casts here must match what the participant passes.
bool recordingNotify(PRESService *, void *reader, int32_t one, const void *policy, const void *property,
                     REDAWorker *) {
    EXPECT_EQ(one, 1);
    const auto *p = static_cast<const PRESContentFilterProperty *>(property);
    // The property is a run of NUL-terminated strings, so the copy goes by its length. Built as a
    // C string, "C\0T\0F\0..." would end after "C".
    g_notifications.push_back(
        {reader, *static_cast<const PRESContentFilterPolicy *>(policy), std::string(p->buffer, p->length)});
    return g_notifyAnswer;
}

// Builds the kind of parameter block that creation and update take. No test frees the result, not
// even after a refused creation or a failed update: the block is given away with the call.
char **block(std::initializer_list<const char *> parameters) {
    std::vector<const char *> list(parameters);
    return PRESContentFilteredTopic_newParameterBlock(list.data(), (int32_t)list.size());
}

// Sets the stage each test starts from: a participant with type "A", topic "T" of that type,
// filter class "F" made of the recording callbacks, and a fake service that records notifications.
// The small helpers read reference counts straight from the participant's tables, so tests can
// check that a failed step gave back what it took.
class ParticipantCftTest : public ::testing::Test {
protected:
    // The globals are reset first, since they outlive each test. The type is registered before the
    // topic that names it, and the service table gets its replacements before the participant is
    // given the table.
    void SetUp() override {
        g_filter = FilterLog();
        g_notifications.clear();
        g_notifyAnswer = true;
        PRESParticipantProperty property = PRES_PARTICIPANT_PROPERTY_DEFAULT;
        property.remoteParticipantLivelinessCheck = 0;
        ASSERT_NE(f.create(&property), nullptr);
        memset(&plugin, 0, sizeof(plugin));
        // The address of an int serves as the type code: tests need only recognise the pointer
        // when it reaches the compile callback.
        plugin.typeCode = reinterpret_cast<DDS_TypeCode *>(&typeCodeWord);
        ASSERT_TRUE(PRESParticipant_registerType(p(), nullptr, &plugin, "A", nullptr, f.worker));
        topic = PRESParticipant_createTopic(p(), nullptr, nullptr, "T", "A", PRES_TOPIC_KIND_USER, nullptr,
                                            nullptr, 0, f.worker);
        ASSERT_NE(topic, nullptr);
        // The address of filterData is the class's own data. Tests look for it in policies and in
        // what unregistering gives back.
        ASSERT_TRUE(PRESParticipant_registerContentFilterType(p(), nullptr, "F", recordingCompile,
                                                              recordingEvaluate, nullptr, nullptr,
                                                              recordingFinalize, &filterData, f.worker));
        service.table.notifyOfContentFilterPolicyChange = recordingNotify;
        // Always answers true, so a failing destroy-all in these tests comes from the
        // participant's own topics and not from the service.
        service.table.destroyAllEntities = [](PRESService *, int32_t *, REDAWorker *) { return true; };
        ASSERT_TRUE(PRESParticipant_assertService(p(), 1, &service.table, f.worker));
        // A reader here is a zeroed endpoint with nothing but its service pointer set, which is
        // the way by which notifications find recordingNotify.
        for (PRESLocalEndpoint &reader : readers) {
            reader = {};
            reader.service = &service.table;
        }
    }
    // The service has to leave the participant here: members are destroyed in reverse order, so
    // the service table would be gone before f, which is declared first. TearDown also runs when
    // SetUp stopped early, hence the null check.
    void TearDown() override {
        if (f.participant != nullptr) {
            PRESParticipant_removeService(p(), nullptr, 1, f.worker);
        }
    }
    PRESParticipant *p() { return f.participant; }
    // Creates on topic "T" with the expression "x > %0" and a new block for each call. A null
    // className selects the participant's placeholder class. Tests that need another expression
    // have to call the participant's function directly.
    PRESContentFilteredTopic *create(const char *name, std::initializer_list<const char *> parameters,
                                     int32_t *failReason = nullptr, const char *className = "F",
                                     const PRESContentFilterDescription *description = nullptr) {
        const int32_t count = (int32_t)parameters.size();
        return PRESParticipant_createContentFilteredTopic(p(), failReason, name, topic, "x > %0",
                                                          block(parameters), count, className, description,
                                                          f.worker);
    }
    // Reads the related topic's endpoint count from its record. Each content-filtered topic on "T"
    // counts as one endpoint, so 0 means none holds the topic.
    int32_t topicEndpoints() {
        PRESLocalTopicRW rw{};
        EXPECT_TRUE(Pres_readArea(p(), PRES_PARTICIPANT_TABLE_LOCAL_TOPIC, &topic->recordWR, &rw, f.worker));
        return rw.localEndpointCount;
    }
    // Looks up class "F" by name and reads the reference count in its record. It can be used only
    // while "F" is registered, otherwise the expectation inside fails.
    int32_t classUsers() {
        REDAWeakReference wr;
        EXPECT_TRUE(PRESParticipant_lookupContentFilterType(p(), "F", nullptr, nullptr, nullptr, nullptr,
                                                            nullptr, nullptr, &wr, false, f.worker));
        PRESContentFilterTypeRW rw{};
        EXPECT_TRUE(Pres_readArea(p(), PRES_PARTICIPANT_TABLE_CONTENT_FILTER_TYPE, &wr, &rw, f.worker));
        return rw._referenceCount;
    }
    // Gives the count kept with an interned string, or -1 when the string is not in the table. A
    // released name is thus told apart from one that is still there with some count.
    int32_t stringCount(const char *string) {
        REDAWeakReference wr;
        int32_t value = 0;
        return PRESParticipant_lookupStringWeakReference(p(), &wr, string, f.worker) &&
                       Pres_readArea(p(), PRES_PARTICIPANT_TABLE_STRING, &wr, &value, f.worker)
                   ? value
                   : -1;
    }

    // Declared first so that it is destroyed last: the plugin, service and readers that the
    // participant may refer to are members after it.
    ParticipantFixture f;
    PRESTypePlugin plugin;
    int typeCodeWord = 0;
    int filterData = 0;
    PRESTopic *topic = nullptr;
    FakeService service;
    PRESLocalEndpoint readers[2];
};

TEST_F(ParticipantCftTest, CreationCompilesThroughTheFilterTypeAndUndoesEveryStepOnFailure) {
    LogCapture capture(&QAVLog_g_maskPres);
    int32_t failReason = 0;
    // A class that is not registered is refused. The endpoint count checked afterwards has to be
    // 0, so a refused creation leaves no hold on the related topic.
    EXPECT_EQ(create("C", {"1"}, &failReason, "Unknown"), nullptr);
    EXPECT_TRUE(capture.contains(
        "PRESParticipant_lookupContentFilterType:content filter type Unknown is not registered\n"));
    EXPECT_EQ(topicEndpoints(), 0);

    PRESContentFilteredTopic *cft = create("C", {"1", "two"}, &failReason);
    ASSERT_NE(cft, nullptr);
    EXPECT_EQ(failReason, PRES_RETCODE_OK);
    // The owner passed to the class is the content-filtered topic itself. No compile ran before
    // this one, so its handle is 0x100, the value that destruction must finalize further down.
    EXPECT_EQ(g_filter.owner, cft);
    EXPECT_EQ(g_filter.expression, "x > %0");
    EXPECT_EQ(g_filter.parameters, (std::vector<std::string>{"1", "two"}));
    EXPECT_EQ(g_filter.typeCode, &typeCodeWord);  // the related topic's type's
    EXPECT_EQ(g_filter.previous, nullptr);
    EXPECT_EQ(cft->relatedTopic, topic);
    EXPECT_EQ(PRESParticipant_lookupContentFilteredTopic(p(), "C", f.worker), cft);
    EXPECT_STREQ(PRESContentFilteredTopic_getTopicName(cft, f.worker), "C");
    EXPECT_STREQ(PRESContentFilteredTopic_getTypeName(cft, f.worker), "A");
    EXPECT_STREQ(PRESContentFilteredTopic_getFilterExpression(cft, f.worker), "x > %0");
    int32_t count = 0;
    char **parameters = PRESContentFilteredTopic_getFilterParameters(cft, nullptr, &count, f.worker);
    ASSERT_EQ(count, 2);
    EXPECT_STREQ(parameters[1], "two");
    EXPECT_EQ(topicEndpoints(), 1);
    EXPECT_EQ(classUsers(), 1);
    EXPECT_EQ(stringCount("C"), 1);

    // The same name again, with the same or another expression: refused, every count as before.
    for (const char *expression : {"x > %0", "y < 1"}) {
        // Called directly because the create helper fixes the expression. The two rounds differ in
        // nothing else, and over both of them two different messages must show up in the log.
        EXPECT_EQ(PRESParticipant_createContentFilteredTopic(p(), &failReason, "C", topic, expression,
                                                             block({"1", "two"}), 2, "F", nullptr, f.worker),
                  nullptr);
        EXPECT_EQ(failReason, PRES_RETCODE_ALREADY_EXISTS) << expression;
    }
    EXPECT_TRUE(capture.contains(
        "PRESParticipant_createContentFilteredTopic:ContentFilteredTopic C already exists\n"));
    EXPECT_TRUE(capture.contains("PRESParticipant_createContentFilteredTopic:name 'C' is not unique\n"));
    EXPECT_EQ(topicEndpoints(), 1);
    EXPECT_EQ(classUsers(), 1);
    EXPECT_EQ(stringCount("C"), 1);

    // The content-filtered topic keeps its related topic and its class.
    EXPECT_FALSE(PRESParticipant_destroyTopic(p(), &failReason, topic, f.worker));
    EXPECT_EQ(failReason, PRES_RETCODE_PRECONDITION_NOT_MET);
    EXPECT_FALSE(PRESParticipant_unregisterContentFilterType(p(), &failReason, "F", nullptr, f.worker));
    EXPECT_EQ(failReason, PRES_RETCODE_PRECONDITION_NOT_MET);

    // A compile error is the fail reason; nothing of the new topic is left.
    g_filter.nextError = 2;
    EXPECT_EQ(create("D", {}, &failReason), nullptr);
    EXPECT_EQ(failReason, 2);
    EXPECT_TRUE(
        capture.contains("PRESParticipant_createContentFilteredTopic:content filter compile error 2\n"));
    EXPECT_EQ(PRESParticipant_lookupContentFilteredTopic(p(), "D", f.worker), nullptr);
    // The name's string must be released as well, not just the topic's record, or "D" would stay
    // in the string table with a count.
    EXPECT_EQ(stringCount("D"), -1);
    EXPECT_EQ(topicEndpoints(), 1);
    EXPECT_EQ(classUsers(), 1);

    // Destroying gives everything back and finalizes the compiled filter.
    void *handle = reinterpret_cast<void *>(0x100);
    ASSERT_TRUE(PRESParticipant_destroyContentFilteredTopic(p(), &failReason, cft, f.worker));
    // failReason still held 2 from the failed compile, so this also proves that success writes it.
    EXPECT_EQ(failReason, PRES_RETCODE_OK);
    EXPECT_EQ(g_filter.finalizedHandle, handle);
    EXPECT_EQ(PRESParticipant_lookupContentFilteredTopic(p(), "C", f.worker), nullptr);
    EXPECT_EQ(stringCount("C"), -1);
    EXPECT_EQ(topicEndpoints(), 0);
    EXPECT_EQ(classUsers(), 0);
    void *given = nullptr;
    // Works now that the class has no users. The same call was refused above while the count was
    // 1, and the topic's destruction below was refused for the same kind of reason.
    EXPECT_TRUE(PRESParticipant_unregisterContentFilterType(p(), nullptr, "F", &given, f.worker));
    EXPECT_EQ(given, &filterData);
    EXPECT_TRUE(PRESParticipant_destroyTopic(p(), nullptr, topic, f.worker));
}

TEST_F(ParticipantCftTest, TheParticipantsPlaceholderClassServesWithoutAClassName) {
    // The fourth argument is the class name. Null makes the creation use the class that the
    // participant registers for itself, so the recording callbacks take no part in this test.
    PRESContentFilteredTopic *cft = create("C", {}, nullptr, nullptr);
    ASSERT_NE(cft, nullptr);
    ASSERT_TRUE(PRESContentFilteredTopic_associateReader(cft, &readers[0], nullptr, f.worker));
    ASSERT_EQ(g_notifications.size(), 1u);
    const PRESContentFilterPolicy &policy = g_notifications[0].policy;
    EXPECT_EQ(policy.handle, reinterpret_cast<void *>(static_cast<uintptr_t>(0xDEADC0DE)));
    // The placeholder lets everything through, even with null arguments, and yet the policy has
    // doFilter set: filtering is formally on.
    EXPECT_TRUE(policy.evaluate(nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(policy.doFilter, 1);
    // No parameter: an empty parameter string ends the property; the signature leaves out the
    // final NUL.
    const std::string expected("C\0T\0QAVSQLFILTER\0x > %0\0\0", 25);
    EXPECT_EQ(g_notifications[0].propertyBytes, expected);
    unsigned char digest[16];
    QAVCdrMd5_compute(expected.data(), expected.size() - 1, digest);
    EXPECT_EQ(memcmp(policy.signature, digest, 16), 0);
    // A reader blocks the destruction of its content-filtered topic, so it has to be taken off
    // first.
    ASSERT_TRUE(PRESContentFilteredTopic_disassociateReader(p(), &readers[0], nullptr, f.worker));
    ASSERT_TRUE(PRESParticipant_destroyContentFilteredTopic(p(), nullptr, cft, f.worker));
}

TEST_F(ParticipantCftTest, ReadersAreToldOfTheFilterAndOfEveryParameterChange) {
    LogCapture capture(&QAVLog_g_maskPres);
    PRESContentFilteredTopic *cft = create("C", {"1", "two"});
    PRESContentFilteredTopic *other = create("D", {"9"});
    ASSERT_NE(cft, nullptr);
    ASSERT_NE(other, nullptr);

    // Updating a topic without readers compiles but tells nobody, even while others have readers.
    ASSERT_TRUE(PRESContentFilteredTopic_associateReader(other, &readers[1], nullptr, f.worker));
    // The association just made has told readers[1] of its filter; that entry must not count
    // against the update below.
    g_notifications.clear();
    // Creation gave "C" the handle 0x100 and "D" 0x101, so this compile returns 0x102. Being
    // passed 0x100 as the previous handle proves that "C" gets its own and not the latest.
    ASSERT_TRUE(PRESContentFilteredTopic_updateFilterParameters(cft, nullptr, block({"5"}), 1, f.worker));
    EXPECT_TRUE(g_notifications.empty());
    EXPECT_EQ(g_filter.previous, reinterpret_cast<void *>(0x100));  // the handle it had

    // Associating tells the reader at once, with the parameters now in force: "5", not the "1" and
    // "two" of the creation.
    ASSERT_TRUE(PRESContentFilteredTopic_associateReader(cft, &readers[0], nullptr, f.worker));
    ASSERT_EQ(g_notifications.size(), 1u);
    EXPECT_EQ(g_notifications[0].reader, &readers[0]);
    // The literal is split because "\05" would be read as one octal escape. The octets are 6 for
    // the three names, 7 for the expression and 2 for "5", 15 in all.
    EXPECT_EQ(g_notifications[0].propertyBytes, std::string("C\0T\0F\0x > %0\0"
                                                            "5\0",
                                                            15));
    EXPECT_EQ(g_notifications[0].policy.owner, cft);
    EXPECT_EQ(g_notifications[0].policy.filterData, &filterData);

    int32_t failReason = 0;
    EXPECT_FALSE(PRESParticipant_destroyContentFilteredTopic(p(), &failReason, cft, f.worker));
    EXPECT_EQ(failReason, PRES_RETCODE_PRECONDITION_NOT_MET);
    EXPECT_TRUE(
        capture.contains("PRESParticipant_destroyOneContentFilteredTopicWithCursor:has 1 endpoints on "
                         "contentfilteredtopic\n"));

    // A failed compile keeps the parameters and the handle in force.
    g_filter.nextError = 1;
    // The reader is still associated here. This compile returns 0x103 along with its error, and
    // that handle must not replace 0x102.
    EXPECT_FALSE(
        PRESContentFilteredTopic_updateFilterParameters(cft, &failReason, block({"6"}), 1, f.worker));
    EXPECT_EQ(failReason, 1);
    int32_t count = 0;
    EXPECT_STREQ(PRESContentFilteredTopic_getFilterParameters(cft, nullptr, &count, f.worker)[0], "5");
    g_filter.nextError = 0;
    g_notifications.clear();
    ASSERT_TRUE(
        PRESContentFilteredTopic_updateFilterParameters(cft, nullptr, block({"7", "8"}), 2, f.worker));
    ASSERT_EQ(g_notifications.size(), 1u);  // the reader of "C" only
    EXPECT_EQ(g_notifications[0].reader, &readers[0]);
    // The compile just made took 0x104 and moved the counter to 0x105, so one less than the
    // counter is the handle the reader has to be given.
    EXPECT_EQ(g_notifications[0].policy.handle, reinterpret_cast<void *>(g_filter.nextHandle - 1));
    // 13 octets up to the end of the expression and 2 for each parameter make 17. The signature is
    // taken over the first 16.
    const std::string bytes(
        "C\0T\0F\0x > %0\0"
        "7\0"
        "8\0",
        17);
    EXPECT_EQ(g_notifications[0].propertyBytes, bytes);
    unsigned char digest[16];
    QAVCdrMd5_compute(bytes.data(), bytes.size() - 1, digest);
    EXPECT_EQ(memcmp(g_notifications[0].policy.signature, digest, 16), 0);

    // Readers by the content-filtered topic's name, or through the related topic's.
    bool related = true;
    EXPECT_EQ(PRESContentFilteredTopic_lookupDataReader(p(), "D", &related, f.worker), &readers[1]);
    EXPECT_FALSE(related);
    // Both content-filtered topics have "T" as related topic, so either reader would be a correct
    // answer; the test asks only that one is found.
    EXPECT_NE(PRESContentFilteredTopic_lookupDataReader(p(), "T", &related, f.worker), nullptr);
    EXPECT_TRUE(related);
    EXPECT_EQ(PRESContentFilteredTopic_lookupDataReader(p(), "never", &related, f.worker), nullptr);

    EXPECT_TRUE(PRESContentFilteredTopic_disassociateReader(p(), &readers[0], nullptr, f.worker));
    // Taking off a reader that is no longer associated counts as success, so callers may repeat
    // the call.
    EXPECT_TRUE(PRESContentFilteredTopic_disassociateReader(p(), &readers[0], nullptr, f.worker));  // gone
    EXPECT_TRUE(PRESParticipant_destroyContentFilteredTopic(p(), nullptr, cft, f.worker));
    EXPECT_TRUE(PRESContentFilteredTopic_disassociateReader(p(), &readers[1], nullptr, f.worker));
    EXPECT_TRUE(PRESParticipant_destroyContentFilteredTopic(p(), nullptr, other, f.worker));
}

// A property as discovery hands it over, packed into storage.
struct AnnouncedProperty {
    // The property's pointers lead into this vector. A copied AnnouncedProperty would still point
    // to the original's octets, so the object is to be used in place.
    std::vector<char> storage;
    PRESContentFilterProperty property{};
    // Packs the topic name, related topic name, class name, expression and then the parameters
    // "0", "1" and so on, each with its NUL. Tests spoil the length or count afterwards to get
    // malformed properties.
    explicit AnnouncedProperty(int32_t parameterCount, const char *className = "F") {
        std::string bytes = std::string("C") + '\0' + "T" + '\0' + className + '\0' + "x > %0" + '\0';
        // Offsets of the four leading strings. "C" and "T" take 2 octets each, so the class starts
        // at 4 and the expression after the class and its NUL: with "F" at 5 + 1 = 6. Longer topic
        // names would need other offsets.
        const size_t names[] = {0, 2, 4, 5 + strlen(className)};
        const size_t first = bytes.size();
        for (int32_t i = 0; i < parameterCount; ++i) {
            bytes += std::to_string(i) + '\0';
        }
        // Without parameters one empty string is still packed, the form in which the placeholder
        // test sees a property without parameters.
        if (parameterCount == 0) {
            bytes += '\0';
        }
        storage.assign(bytes.begin(), bytes.end());
        // One more NUL goes behind the announced length, so maximumLength is length + 1. The data
        // pointer is taken only after this resize, which may move the storage.
        storage.resize(storage.size() + 1, '\0');
        char *b = storage.data();
        property = {(int32_t)storage.size(),
                    (int32_t)bytes.size(),
                    b,
                    b + names[0],
                    b + names[1],
                    b + names[2],
                    b + names[3],
                    b + first,
                    parameterCount};
    }
};

TEST_F(ParticipantCftTest, RemoteReadersGetPoliciesOnlyFromWellFormedProperties) {
    LogCapture capture(&QAVLog_g_maskPres);
    int owner = 0;
    PRESContentFilterPolicy policy{};
    int32_t failReason = 0;
    // Set beforehand, so that the call with a null property has to clear it. Having no property is
    // not an error: the call succeeds and the policy does not filter.
    policy.doFilter = 1;
    EXPECT_TRUE(PRESParticipant_createContentFilteredTopicPolicy(p(), &failReason, &owner, nullptr, &policy,
                                                                 nullptr, nullptr, f.worker));
    EXPECT_EQ(policy.doFilter, 0);
    AnnouncedProperty unnamed(1);
    // A property without a content-filtered topic name likewise means no filter, although its
    // other fields are filled in.
    unnamed.property.contentFilteredTopicName = nullptr;
    EXPECT_TRUE(PRESParticipant_createContentFilteredTopicPolicy(p(), &failReason, &owner, &unnamed.property,
                                                                 &policy, nullptr, nullptr, f.worker));
    EXPECT_EQ(policy.doFilter, 0);

    // 100 is the largest count accepted; the parameters run from "0" to "99", which is why the
    // last one is checked below.
    AnnouncedProperty announced(100);
    PRESContentFilterPolicy previous{};
    // A made-up handle that no compile here returns, so finding it in the filter log proves that
    // it came from the previous policy.
    previous.handle = reinterpret_cast<void *>(0x77);
    ASSERT_TRUE(PRESParticipant_createContentFilteredTopicPolicy(
        p(), &failReason, &owner, &announced.property, &policy, &previous, &typeCodeWord, f.worker));
    EXPECT_EQ(policy.doFilter, 1);
    EXPECT_EQ(policy.owner, &owner);
    EXPECT_EQ(policy.filterData, &filterData);
    EXPECT_TRUE(PRESParticipant_isValidWR(&policy.filterClassWR));
    ASSERT_EQ(g_filter.parameters.size(), 100u);
    EXPECT_EQ(g_filter.parameters[99], "99");
    EXPECT_EQ(g_filter.previous, previous.handle);
    EXPECT_EQ(g_filter.typeCode, &typeCodeWord);
    unsigned char digest[16];
    QAVCdrMd5_compute(announced.property.buffer, (size_t)announced.property.length - 1, digest);
    EXPECT_EQ(memcmp(policy.signature, digest, 16), 0);
    EXPECT_EQ(classUsers(), 0);  // a remote reader's filter does not count

    // Refused before compiling: more than 100 parameters, strings outside the property's length.
    struct Case {
        const char *what;
        int32_t parameters;
        int32_t lengthCut;  // octets taken off the announced length
        int32_t countLie;   // parameters claimed beyond those packed
    };
    // With 3 parameters, a claim of 4 or a cut of 1 octet runs past the announced length. Storage
    // still has a NUL just beyond it, so a check relying on finding a terminator would be fooled;
    // only the length tells. The cut leaves the last "2" without its NUL inside the length.
    for (const Case &c :
         {Case{"101 parameters", 101, 0, 0}, Case{"a count above the packed ones", 3, 0, 1},
          Case{"a length ending inside a parameter", 3, 1, 0}, Case{"a negative count", 0, 0, -1}}) {
        AnnouncedProperty bad(c.parameters);
        bad.property.length -= c.lengthCut;
        bad.property.parameterCount += c.countLie;
        const int before = g_filter.compiles;
        EXPECT_FALSE(PRESParticipant_createContentFilteredTopicPolicy(p(), &failReason, &owner, &bad.property,
                                                                      &policy, nullptr, nullptr, f.worker))
            << c.what;
        EXPECT_EQ(g_filter.compiles, before) << c.what;
        // The accepted property left doFilter at 1, so the first round shows that a refusal clears
        // it. A policy kept from before must not go on filtering.
        EXPECT_EQ(policy.doFilter, 0) << c.what;
    }
    EXPECT_TRUE(
        capture.contains("PRESParticipant_createContentFilteredTopicPolicy:content filter has 101 "
                         "parameters, more than 100\n"));

    // This property is well formed, so the class name alone causes the refusal.
    AnnouncedProperty unknownClass(1, "Nobody");
    EXPECT_FALSE(PRESParticipant_createContentFilteredTopicPolicy(
        p(), &failReason, &owner, &unknownClass.property, &policy, nullptr, nullptr, f.worker));
    g_filter.nextError = 2;
    // The same property was accepted above; only the class's error makes it fail now, and that
    // error is passed on as the fail reason.
    EXPECT_FALSE(PRESParticipant_createContentFilteredTopicPolicy(
        p(), &failReason, &owner, &announced.property, &policy, nullptr, nullptr, f.worker));
    EXPECT_EQ(failReason, 2);
    EXPECT_EQ(policy.doFilter, 0);
}

TEST_F(ParticipantCftTest, PropertyCopiesNeedRoomForTheFinalNul) {
    AnnouncedProperty source(2);
    // Two parameters give a length of 13 + 4 = 17. Room for 17 octets is refused and room for 18
    // accepted, because the copy also takes the NUL behind the length.
    std::vector<char> room((size_t)source.property.length);
    PRESContentFilterProperty destination{};
    destination.maximumLength = source.property.length;
    destination.buffer = room.data();
    EXPECT_FALSE(PRESContentFilterProperty_copy(&destination, &source.property));
    room.resize((size_t)source.property.length + 1);
    destination.maximumLength = (int32_t)room.size();
    // Resizing may move the vector's storage, so the buffer pointer has to be set again.
    destination.buffer = room.data();
    ASSERT_TRUE(PRESContentFilterProperty_copy(&destination, &source.property));
    EXPECT_STREQ(destination.filterClassName, "F");
    EXPECT_STREQ(destination.filterExpression, "x > %0");
    EXPECT_EQ(destination.parameterCount, 2);
    // Skips "0" and its NUL to reach the second parameter. The pointer must lead into the
    // destination's own buffer.
    EXPECT_STREQ(destination.parameters + 2, "1");
    EXPECT_EQ(destination.length, source.property.length);
    // Compares all 18 octets, including the NUL that the length leaves out.
    EXPECT_EQ(memcmp(room.data(), source.storage.data(), room.size()), 0);
}

TEST_F(ParticipantCftTest, DestroyAllLeavesVendorSpecificContentFilteredTopics) {
    PRESContentFilterDescription vendor{};
    vendor.imutable.vendorSpecific = 1;
    ASSERT_NE(create("Mine", {}, nullptr, "F", &vendor), nullptr);
    ASSERT_NE(create("User", {}), nullptr);
    // The kept one holds its related topic, whose destruction fails in turn.
    int32_t failReason = 0;
    // The sweep reports failure and still removes "User": one topic that stays does not keep the
    // others from being destroyed.
    EXPECT_FALSE(PRESParticipant_destroyAllEntities(p(), &failReason, f.worker));
    EXPECT_EQ(failReason, PRES_RETCODE_PRECONDITION_NOT_MET);
    EXPECT_EQ(PRESParticipant_lookupContentFilteredTopic(p(), "User", f.worker), nullptr);
    PRESContentFilteredTopic *kept = PRESParticipant_lookupContentFilteredTopic(p(), "Mine", f.worker);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(classUsers(), 1);
    EXPECT_EQ(topicEndpoints(), 1);
    // Destroying it by name of the object still works; the mark only exempts it from the sweep.
    // With it gone nothing holds "T", so the second sweep succeeds and no user topic remains.
    ASSERT_TRUE(PRESParticipant_destroyContentFilteredTopic(p(), nullptr, kept, f.worker));
    EXPECT_TRUE(PRESParticipant_destroyAllEntities(p(), nullptr, f.worker));
    EXPECT_EQ(PRESParticipant_getUserTopicCount(p(), f.worker), 0);
}

TEST_F(ParticipantCftTest, AFilterTypeWhoseRemoteReadersCannotLetGoStaysRegisteredWhole) {
    LogCapture capture(&QAVLog_g_maskPres);
    // Noted before the attempt, so the test compares against whatever count registration produced
    // and does not depend on a fixed number.
    const int32_t references = stringCount("F");
    service.answer = false;  // the service cannot finalize its remote readers' filters
    int32_t failReason = 0;
    EXPECT_FALSE(PRESParticipant_unregisterContentFilterType(p(), &failReason, "F", nullptr, f.worker));
    EXPECT_EQ(stringCount("F"), references);
    // Still registered: a content-filtered topic can use it, and a second attempt finds it.
    PRESContentFilteredTopic *cft = create("C", {});
    ASSERT_NE(cft, nullptr);
    ASSERT_TRUE(PRESParticipant_destroyContentFilteredTopic(p(), nullptr, cft, f.worker));
    service.answer = true;
    void *given = nullptr;
    ASSERT_TRUE(PRESParticipant_unregisterContentFilterType(p(), &failReason, "F", &given, f.worker));
    EXPECT_EQ(given, &filterData);
    // After the successful attempt the class's name is released too, so the string is gone from
    // the table and not merely back at a lower count.
    EXPECT_EQ(stringCount("F"), -1);
}

}  // namespace
}  // namespace prestest
