/*
 * Checks topic descriptions, topic entities and the labels of logged topic operations over a live
 * presentation participant. The fixture registers two plug-ins, creates a topic for each, then
 * fills in just enough of the DDS factory and participant records for calls to reach that
 * participant and its worker. Tests build a local description or entity over one of the topics and
 * read the outcome back through getters, the presentation condition or captured log text. The
 * topics outlive the test body, so a test that ties a local entity to a topic's status condition
 * unties it before returning.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "dds_c/entity/entity_impl.h"
#include "dds_c/entity/participant_factory_services.h"
#include "dds_c/participant/participant_globals.h"
#include "dds_c/participant/participant_impl.h"
#include "dds_c/types/dds_log.h"
#include "dds_c/types/presentation_conversions.h"
#include "platform/log/advlog.h"
#include "platform/osapi/thread.h"
#include "platform/tests/log_capture.h"
#include "pres/participant/status_condition.h"
#include "pres/participant/topic.h"
#include "pres/tests/participant_fixture.h"

namespace {

// Key kind callback for the "Keyed" plug-in alone. The "Plain" plug-in leaves the pointer null,
// which is how the tests get a type without a key.
int32_t keyedKeyKind() {
    return PRES_TYPEPLUGIN_USER_KEY;
}

// A real presentation participant with two registered types: "Keyed" (user key, endpoint type
// name "KeyedEndpoint") and "Plain" (no key operation, no type name), and a topic of each. The
// DDS participant record over it finds the fixture's worker as the calling thread's.
class TopicDescriptionFixture : public ::testing::Test {
protected:
    // The order matters: topics name their type, so both types are registered first, and the DDS
    // records are linked last because they point at the finished participant and globals.
    void SetUp() override {
        PRESParticipantProperty property = PRES_PARTICIPANT_PROPERTY_DEFAULT;
        property.remoteParticipantLivelinessCheck = 0;
        ASSERT_NE(f_.create(&property), nullptr);
        // Zeroing first leaves the callbacks and names that are not set below null, so the two
        // plug-ins differ in exactly the key kind and the endpoint type name.
        memset(&keyed_, 0, sizeof(keyed_));
        keyed_.getKeyKind = keyedKeyKind;
        keyed_.typeName = "KeyedEndpoint";
        memset(&plain_, 0, sizeof(plain_));
        ASSERT_TRUE(
            PRESParticipant_registerType(f_.participant, nullptr, &keyed_, "Keyed", nullptr, f_.worker));
        ASSERT_TRUE(
            PRESParticipant_registerType(f_.participant, nullptr, &plain_, "Plain", nullptr, f_.worker));
        // Topic name and type name differ on purpose ("Squares" of "Keyed", "Notes" of "Plain"),
        // so a getter that mixed up the two would be noticed.
        keyedTopic_ = PRESParticipant_createTopic(f_.participant, nullptr, nullptr, "Squares", "Keyed",
                                                  PRES_TOPIC_KIND_USER, nullptr, nullptr, 0, f_.worker);
        ASSERT_NE(keyedTopic_, nullptr);
        plainTopic_ = PRESParticipant_createTopic(f_.participant, nullptr, nullptr, "Notes", "Plain",
                                                  PRES_TOPIC_KIND_USER, nullptr, nullptr, 0, f_.worker);
        ASSERT_NE(plainTopic_, nullptr);

        ASSERT_EQ(DDS_DomainParticipantGlobals_initializeI(&globals_), 0);
        // Stores the worker under the globals' thread key, so code that looks up the calling
        // thread's worker there gets the fixture's one. It needs the key made by the
        // initialization just above.
        ASSERT_TRUE(QAVOsapiThread_setTssValue(globals_.tss_key, f_.worker));
        factory_.globals = &globals_;
        // The factory and the participant share one globals record, so both routes lead to the
        // same thread key.
        participant_.globals = &globals_;
        participant_.factory = &factory_;
        participant_.presentation.participant = f_.participant;
    }

    // Runs even when SetUp stopped at a failed ASSERT. The globals start zeroed, so a stop before
    // their initialization leaves the count at 0 and there is nothing to undo.
    void TearDown() override {
        // The worker is the fixture's: the globals must not destroy it.
        if (globals_.reference_count > 0) {
            QAVOsapiThread_setTssValue(globals_.tss_key, nullptr);
            DDS_DomainParticipantGlobals_finalizeI(&globals_);
        }
    }

    prestest::ParticipantFixture f_;
    PRESTypePlugin keyed_;
    PRESTypePlugin plain_;
    PRESTopic *keyedTopic_ = nullptr;
    PRESTopic *plainTopic_ = nullptr;
    DDS_DomainParticipantGlobals globals_ = {};
    DDS_DomainParticipantFactory factory_ = {};
    DDS_DomainParticipantImpl participant_{};
};

TEST_F(TopicDescriptionFixture, NamesComeFromThePresentationTopicAndKeyKindFromThePlugin) {
    int wrapper = 0;
    DDS_TopicDescription description = {};
    // The name passed here is "ignored" while the topic is called "Squares", so the getter can
    // return "Squares" only by asking the presentation topic.
    DDS_TopicDescription_initializeI(&description, &participant_, DDS_TOPIC_DESCRIPTION_KIND_TOPIC, "ignored",
                                     "Keyed", keyedTopic_, &wrapper);
    EXPECT_STREQ(DDS_TopicDescription_get_name(&description), "Squares");
    EXPECT_STREQ(DDS_TopicDescription_get_type_name(&description), "Keyed");
    EXPECT_STREQ(DDS_TopicDescription_get_endpoint_type_name(&description), "KeyedEndpoint");
    // Starts at -1 so that the check below also proves the getter wrote the value.
    DDS_Long keyKind = -1;
    EXPECT_EQ(DDS_TopicDescription_get_key_kind(&description, &keyKind), DDS_RETCODE_OK);
    EXPECT_EQ(keyKind, PRES_TYPEPLUGIN_USER_KEY);
    EXPECT_EQ(DDS_TopicDescription_get_participant(&description), &participant_);
    EXPECT_EQ(description.user_object, &wrapper);
    EXPECT_FALSE(DDS_TopicDescription_is_content_filteredI(&description));
}

TEST_F(TopicDescriptionFixture, ATypeWithoutNameOrKeyLeavesNullAndNoKeyWithADebugLine) {
    // Must exist before the initialization, because the expected line is logged there and not by
    // the getters.
    LogCapture capture;
    DDS_TopicDescription description = {};
    DDS_TopicDescription_initializeI(&description, &participant_, DDS_TOPIC_DESCRIPTION_KIND_TOPIC, "Notes",
                                     "Plain", plainTopic_, nullptr);
    EXPECT_TRUE(capture.contains("DDS_TopicDescription_initializeI: !get endpoint name for type Plain\n"))
        << capture.text();
    EXPECT_EQ(DDS_TopicDescription_get_endpoint_type_name(&description), nullptr);
    DDS_Long keyKind = -1;
    // A missing key operation is no error: the call succeeds and reports the no-key kind.
    EXPECT_EQ(DDS_TopicDescription_get_key_kind(&description, &keyKind), DDS_RETCODE_OK);
    EXPECT_EQ(keyKind, PRES_TYPEPLUGIN_NO_KEY);
    EXPECT_STREQ(DDS_TopicDescription_get_name(&description), "Notes");
}

TEST_F(TopicDescriptionFixture, AnUnknownTypeOrKindIsRefused) {
    LogCapture capture(&QAVLog_g_maskDds);
    DDS_TopicDescription unknownType = {};
    DDS_TopicDescription_initializeI(&unknownType, &participant_, DDS_TOPIC_DESCRIPTION_KIND_TOPIC, "Squares",
                                     "Missing", keyedTopic_, nullptr);
    EXPECT_TRUE(capture.contains("DDS_TopicDescription_initializeI:!get type plug-in\n")) << capture.text();
    // A failed plug-in lookup leaves the description partly filled: the presentation topic is
    // already stored while the participant is still null.
    EXPECT_EQ(unknownType.presentation_topic, keyedTopic_);
    EXPECT_EQ(unknownType.participant, nullptr);

    DDS_TopicDescription description = {};
    // Kind 1 is let through by the initialization. The name getters are what refuse it, each
    // returning null and logging the kind as a bad parameter.
    DDS_TopicDescription_initializeI(&description, &participant_, 1, "Squares", "Keyed", keyedTopic_,
                                     nullptr);
    // Drops what was logged so far, since the comparison below wants exactly the two getter lines
    // in call order.
    capture.clear();
    EXPECT_EQ(DDS_TopicDescription_get_name(&description), nullptr);
    EXPECT_EQ(DDS_TopicDescription_get_type_name(&description), nullptr);
    EXPECT_EQ(capture.lines(),
              (std::vector<std::string>{"DDS_TopicDescription_get_name:ERROR: Bad parameter: self->_kind\n",
                                        "DDS_TopicDescription_get_type_name:ERROR: Bad parameter: "
                                        "self->_kind\n"}));
    DDS_Long keyKind = 0;
    // The key kind does not depend on the description's kind, so only the null output pointer
    // fails here and the next call succeeds.
    EXPECT_EQ(DDS_TopicDescription_get_key_kind(&description, nullptr), DDS_RETCODE_ERROR);
    EXPECT_EQ(DDS_TopicDescription_get_key_kind(&description, &keyKind), DDS_RETCODE_OK);
}

// A topic's entity over the real presentation topic: kind found from the topic's object id, its
// status condition wired both ways, and the topic's statuses reaching the trigger value.
struct TestTopic {
    DDS_Entity as_entity;  // first, as in every entity record
    PRESTopic *presentation;
};

DDS_Boolean topicIsEnabled(DDS_Entity *) {
    return DDS_BOOLEAN_TRUE;
}

// Finds the topic by casting the entity pointer back, which works only while as_entity is the
// first member. Returns the presentation condition's changed statuses translated to the DDS mask.
DDS_StatusMask topicStatusChanges(DDS_Entity *entity) {
    return DDS_StatusMask_from_presentation_maskI(
        reinterpret_cast<TestTopic *>(entity)->presentation->statusCondition.changedStatuses);
}

TEST_F(TopicDescriptionFixture, TopicEntityTakesThePresentationTopicsStatusCondition) {
    TestTopic topic = {{}, keyedTopic_};
    DDS_Entity &entity = topic.as_entity;
    DDS_DomainEntity_initializeI(&entity, &participant_, nullptr, topicStatusChanges, topicIsEnabled, nullptr,
                                 keyedTopic_, nullptr, nullptr);
    EXPECT_EQ(entity.status_condition.as_condition.presentation_condition,
              &keyedTopic_->statusCondition.base);
    EXPECT_EQ(PRESCondition_getUserObject(&keyedTopic_->statusCondition.base), &entity.status_condition);
    // 0xBFFFFFFF has every bit set except bit 30. The expected value goes through the same
    // conversion, since the condition holds the presentation form of the mask.
    EXPECT_EQ(keyedTopic_->statusCondition.enabledStatuses,
              DDS_StatusMask_to_presentation_maskI(0xBFFFFFFFu));
    EXPECT_FALSE(DDS_Condition_get_trigger_value(&entity.status_condition.as_condition));
    PRESStatusCondition_setStatusChanges(&keyedTopic_->statusCondition, 0x1 /* inconsistent topic */, false,
                                         f_.worker);
    EXPECT_TRUE(DDS_Condition_get_trigger_value(&entity.status_condition.as_condition));
    // Leaving the changed status out of the mask clears its change.
    ASSERT_EQ(DDS_StatusCondition_set_enabled_statuses(&entity.status_condition, DDS_DATA_AVAILABLE_STATUS),
              DDS_RETCODE_OK);
    // This goes through topicStatusChanges to the changed statuses themselves, so 0 shows that the
    // change was cleared and not merely hidden by the mask.
    EXPECT_EQ(DDS_Entity_get_status_changes(&entity), 0u);
    EXPECT_FALSE(DDS_Condition_get_trigger_value(&entity.status_condition.as_condition));
    // The entity is a local, but the topic lives on until the fixture is destroyed. Without this
    // the topic's condition would keep a pointer into a dead stack frame.
    PRESCondition_setUserObject(&keyedTopic_->statusCondition.base, nullptr);
}

// ---------------------------------------------------------------------------------------------
// The topic's label in a captured line, through the advanced logger over the fixture's workers

thread_local REDAWorker *t_loggerWorker = nullptr;

// Gives the logger the worker of the calling thread, or null on a thread that never set one, as
// the variable is thread-local.
REDAWorker *loggerGetWorker(ADVLOGLoggerWorkerAccessor *) {
    return t_loggerWorker;
}

struct RecordingDevice {
    ADVLOGLoggerDevice device;  // first: the logger hands this back to the write function
    // Guards lines, both while the write function appends and while the test compares.
    std::mutex mutex;
    std::vector<std::string> lines;
};

void recordingWrite(ADVLOGLoggerDevice *device, REDAWorker *, const char *line) {
    RecordingDevice *recording = reinterpret_cast<RecordingDevice *>(device);
    std::lock_guard<std::mutex> lock(recording->mutex);
    recording->lines.emplace_back(line);
}

DDS_Boolean topicIsNotEnabled(DDS_Entity *) {
    return DDS_BOOLEAN_FALSE;
}

DDS_InstanceHandle_t *topicHandle(DDS_InstanceHandle_t *handleOut, DDS_Entity *entity) {
    const MIGGuid &guid = reinterpret_cast<TestTopic *>(entity)->presentation->guid;
    const uint32_t words[4] = {guid.prefix.hostId, guid.prefix.appId, guid.prefix.instanceId, guid.objectId};
    *handleOut = DDS_HANDLE_NIL;
    for (int i = 0; i < 16; ++i) {
        // Lays out the GUID most significant byte first. For i = 5 this takes words[1], the appId,
        // shifted right by 24 - 8 = 16, so an appId of 0x01020304 puts 0x02 in octet 5.
        handleOut->value[i] = static_cast<unsigned char>(words[i / 4] >> (24 - 8 * (i % 4)));
    }
    handleOut->is_valid = 1;
    return handleOut;
}

TEST_F(TopicDescriptionFixture, LinesOfATopicOperationNameTheTopicAfterTheEntity) {
    const ADVLOGLoggerWorkerAccessor accessor = {loggerGetWorker, nullptr, nullptr};
    ASSERT_EQ(ADVLOGLogger_init(f_.workerFactory, &accessor, nullptr, nullptr), 1);
    RecordingDevice recording{};
    // Undoes the logger setup even when an ASSERT leaves the test early. Declared after the
    // recording device, it is destroyed before it, so the logger has let go of the device by the
    // time that memory is gone.
    struct LoggerGuard {
        REDAWorker *worker;
        ~LoggerGuard() {
            ADVLOGLogger_setDevice(0, nullptr, worker, ADVLOG_SCOPE_WORKER_EXISTING);
            ADVLOGLogger_detachFromLog();
            ADVLOGLogger_finalize();
            t_loggerWorker = nullptr;
        }
    } loggerGuard{f_.worker};
    // Set before the worker-scoped calls below, so that the accessor already answers with the same
    // worker they are given.
    t_loggerWorker = f_.worker;
    recording.device.kind = 100;
    recording.device.write = recordingWrite;
    ASSERT_EQ(ADVLOGLogger_setDevice(0, &recording.device, f_.worker, ADVLOG_SCOPE_WORKER), 1);
    ASSERT_EQ(ADVLOGLogger_setPrintMask(ADVLOG_PRINT_MASK_CONTEXT, f_.worker, ADVLOG_SCOPE_WORKER), 1);
    ADVLOGLogger_attachToLog();

    TestTopic topic = {{}, keyedTopic_};
    DDS_DomainEntity_initializeI(&topic.as_entity, &participant_, nullptr, nullptr, topicIsNotEnabled,
                                 topicHandle, keyedTopic_, nullptr, nullptr);
    DDS_TopicDescription description = {};
    DDS_TopicDescription_initializeI(&description, &participant_, DDS_TOPIC_DESCRIPTION_KIND_TOPIC, "Squares",
                                     "Keyed", keyedTopic_, nullptr);
    {
        // The labels last as long as this object. The inner block ends them before the second
        // message, which must therefore come out bare.
        DDS_EntityActivityGuard labels(&topic.as_entity, f_.worker, &DDS_ACTIVITY_SET_QOS, 0, nullptr,
                                       &description);
        QAVLog_printMessage("Method", &DDS_LOG_FAILURE_s, "inside");
    }
    QAVLog_printMessage("Method", &DDS_LOG_FAILURE_s, "after");
    std::lock_guard<std::mutex> lock(recording.mutex);
    // Compares whole lines, which fixes the order inside the brackets as domain, entity, topic
    // name, operation, and shows that no label is left over on the second line.
    EXPECT_EQ(recording.lines,
              (std::vector<std::string>{"[D0000|Topic(FFFF)|T=Squares|SET_QOS]Method:!inside\n",
                                        "Method:!after\n"}));
    PRESCondition_setUserObject(&keyedTopic_->statusCondition.base, nullptr);
}

}  // namespace
