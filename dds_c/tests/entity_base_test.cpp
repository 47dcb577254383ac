#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dds_c/entity/entity_impl.h"
#include "dds_c/entity/participant_factory_services.h"
#include "dds_c/participant/participant_accessors.h"
#include "dds_c/participant/participant_globals.h"
#include "dds_c/participant/participant_impl.h"
#include "dds_c/qos/resource_limits_qos_presentation.h"
#include "dds_c/types/dds_log.h"
#include "dds_c/types/presentation_conversions.h"
#include "platform/log/advlog.h"
#include "platform/reda/worker.h"
#include "platform/tests/log_capture.h"
#include "platform/tests/scoped_value.h"
#include "pres/participant/status_condition.h"
#include "pres/service/ps_group.h"
#include "pres/service/ps_group_access.h"
#include "pres/service/ps_local_endpoint.h"
#include "pres/service/ps_status.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Kind from an object id: the whole rule as a table.

uint32_t guidOf(uint32_t objectId, uint32_t words[4]) {
    // The prefix is the same in every case, so only the object id in the fourth word can make the
    // results differ.
    words[0] = 0x01020304;
    words[1] = 0x05060708;
    words[2] = 0x090A0B0C;
    words[3] = objectId;
    return objectId;
}

// Gives each object id to the kind lookup as a full GUID and then names the kind found, so one row
// covers both steps.
TEST(EntityKind, ObjectIdsGiveKindsAndNames) {
    struct Case {
        uint32_t objectId;
        DDS_EntityKind kind;
        const char *name;
    };
    // The lowest octet decides the kind: 0x80000003 ends in 03 and 0x00000102 in 02, and both are
    // writers. In the topic rows its top two bits make no difference, as 0A, 4A, 8A and CA show.
    // The participant is the exception, since its whole id has to match: 0x000001C1 is one and
    // 0x000002C1 is not.
    const Case cases[] = {
        {0x000001C1, DDS_PARTICIPANT_ENTITY_KIND, "Participant"},
        {0x000002C1, DDS_UNKNOWN_ENTITY_KIND, "<UNKNOWN>"},  // the participant's kind octet, another key
        {0x0000010A, DDS_TOPIC_ENTITY_KIND, "Topic"},
        {0x0000014A, DDS_TOPIC_ENTITY_KIND, "Topic"},
        {0x0000018A, DDS_TOPIC_ENTITY_KIND, "Topic"},
        {0x000001CA, DDS_TOPIC_ENTITY_KIND, "Topic"},
        {0x0000003F, DDS_TOPIC_ENTITY_KIND, "Topic"},  // built-in topic of no participant listener
        {0x80000003, DDS_DATAWRITER_ENTITY_KIND, "Writer"},
        {0x00000102, DDS_DATAWRITER_ENTITY_KIND, "Writer"},
        {0x000100C2, DDS_DATAWRITER_ENTITY_KIND, "Writer"},  // built-in writer
        {0x00000142, DDS_DATAWRITER_ENTITY_KIND, "Writer"},
        {0x00000104, DDS_DATAREADER_ENTITY_KIND, "Reader"},
        {0x00000107, DDS_DATAREADER_ENTITY_KIND, "Reader"},
        {0x000100C7, DDS_DATAREADER_ENTITY_KIND, "Reader"},
        {0x0000003C, DDS_DATAREADER_ENTITY_KIND, "Reader"},
        {0x0000003D, DDS_DATAREADER_ENTITY_KIND, "Reader"},
        {0x00000108, DDS_PUBLISHER_ENTITY_KIND, "Pub"},
        {0x000000C8, DDS_PUBLISHER_ENTITY_KIND, "Pub"},
        {0x00000109, DDS_SUBSCRIBER_ENTITY_KIND, "Sub"},
        {0x000000C9, DDS_SUBSCRIBER_ENTITY_KIND, "Sub"},
        {0x0000003E, DDS_SUBSCRIBER_ENTITY_KIND, "Sub"},
        {0x00000100, DDS_UNKNOWN_ENTITY_KIND, "<UNKNOWN>"},
        {0x00000101, DDS_UNKNOWN_ENTITY_KIND, "<UNKNOWN>"},
        {0x0000010B, DDS_UNKNOWN_ENTITY_KIND, "<UNKNOWN>"},
        {0x0000000F, DDS_UNKNOWN_ENTITY_KIND, "<UNKNOWN>"},
    };
    for (const Case &c : cases) {
        uint32_t words[4];
        guidOf(c.objectId, words);
        const DDS_EntityKind kind = DDS_Entity_get_kind_from_guidI(words);
        EXPECT_EQ(kind, c.kind) << std::hex << c.objectId;
        EXPECT_STREQ(DDS_Entity_kind_to_stringI(kind), c.name) << std::hex << c.objectId;
    }
    // A kind value without a name of its own gets the same text as the unknown kind, never a null
    // string.
    EXPECT_STREQ(DDS_Entity_kind_to_stringI(static_cast<DDS_EntityKind>(7)), "<UNKNOWN>");
}

// ---------------------------------------------------------------------------------------------
// The user-object area behind a record

TEST(EntityUserObject, AreaFollowsTheRecordAtItsAlignment) {
    struct Case {
        const char *name;
        // Size of the area first, then its alignment.
        DDS_UserObjectSettings_t settings;
        DDS_Long recordSize;
        DDS_Long blockSize;
        ptrdiff_t areaOffset;  // -1: no area
        // What the whole block must be aligned to so that the area inside it is too. It does not
        // drop below 4, even when the settings ask for 1 or for no area.
        int32_t blockAlignment;
    };
    // The area starts at the record size rounded up to the alignment, and the block ends where the
    // area does. For {24, 8} behind 100 bytes that is 104, then 104 + 24 = 128; for {16, 64} it is
    // 128, then 144. An alignment of 1 is raised to 4, so a record of 99 bytes puts the area at
    // 100 and ends the block at 101. Without an area the record size stays as it is, unrounded.
    const Case cases[] = {
        {"no area", {0, 8}, 100, 100, -1, 4},
        {"negative size: no area", {-5, 64}, 100, 100, -1, 4},
        {"area at 8", {24, 8}, 100, 128, 104, 8},
        {"record already aligned", {24, 8}, 96, 120, 96, 8},
        {"small alignment: block at 4", {1, 1}, 99, 101, 100, 4},
        {"large alignment", {16, 64}, 100, 144, 128, 64},
    };
    // Aligned to the largest alignment in the table, so that rounding an address and rounding an
    // offset agree, and longer than the largest block of 144 bytes.
    alignas(64) char block[256] = {};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DDS_UserObjectSettings_get_record_sizeI(&c.settings, c.recordSize), c.blockSize);
        void *area = DDS_Entity_get_user_object_pointerI(block, c.recordSize, &c.settings);
        // Compares offsets instead of addresses, with -1 standing for a null pointer, so the table
        // can hold plain numbers.
        EXPECT_EQ(area == nullptr ? -1 : static_cast<char *>(area) - block, c.areaOffset);
        EXPECT_EQ(DDS_Entity_get_user_object_alignmentI(&c.settings), c.blockAlignment);
    }
}

// ---------------------------------------------------------------------------------------------
// The mask permutation: every status the API names maps to exactly one presentation bit, no two
// to the same, and back.

TEST(EntityStatusMask, EveryStatusRoundTripsThroughThePresentationNumbering) {
    const DDS_StatusMask rows[] = {
        DDS_INCONSISTENT_TOPIC_STATUS,
        DDS_OFFERED_DEADLINE_MISSED_STATUS,
        DDS_REQUESTED_DEADLINE_MISSED_STATUS,
        DDS_OFFERED_INCOMPATIBLE_QOS_STATUS,
        DDS_REQUESTED_INCOMPATIBLE_QOS_STATUS,
        DDS_SAMPLE_LOST_STATUS,
        DDS_SAMPLE_REJECTED_STATUS,
        DDS_DATA_ON_READERS_STATUS,
        DDS_DATA_AVAILABLE_STATUS,
        DDS_LIVELINESS_LOST_STATUS,
        DDS_LIVELINESS_CHANGED_STATUS,
        DDS_PUBLICATION_MATCHED_STATUS,
        DDS_SUBSCRIPTION_MATCHED_STATUS,
        DDS_DATA_WRITER_INSTANCE_REPLACED_STATUS,
        DDS_RELIABLE_WRITER_CACHE_CHANGED_STATUS,
        DDS_RELIABLE_READER_ACTIVITY_CHANGED_STATUS,
        0x40000000u,
        0x80000000u,
    };
    // Collects the presentation bits met so far. Each row is checked against it before its own bit
    // is added, since otherwise every row would collide with itself.
    uint32_t seen = 0;
    DDS_StatusMask all = 0;
    for (DDS_StatusMask row : rows) {
        const uint32_t presentation = DDS_StatusMask_to_presentation_maskI(row);
        // Exactly one bit per status, together with the check for shared bits below, makes the
        // mapping one to one, which is what allows a way back.
        EXPECT_EQ(__builtin_popcount(presentation), 1) << std::hex << row;
        EXPECT_EQ(presentation & seen, 0u) << std::hex << row << " shares a presentation bit";
        seen |= presentation;
        all |= row;
        EXPECT_EQ(DDS_StatusMask_from_presentation_maskI(presentation), row) << std::hex << row;
    }
    // The same round trip with all the rows at once shows that bits are converted independently
    // and do not disturb each other in a combined mask.
    EXPECT_EQ(DDS_StatusMask_from_presentation_maskI(DDS_StatusMask_to_presentation_maskI(all)), all);
    // A bit neither side knows is dropped, not moved.
    EXPECT_EQ(DDS_StatusMask_to_presentation_maskI(~all), 0u);
}

// ---------------------------------------------------------------------------------------------
// Fixture: participant globals of the test's own with their worker factory (which starts the
// advanced logger), a factory and a least participant record over them, and a data writer
// stand-in whose entity record lives over a presentation writer with a real status condition.

struct TestWriter {
    DDS_Entity as_entity;  // first, as in every entity record
    // Not owned: points at the fixture's presentation writer, which holds the GUID, the state and
    // the status condition the callbacks read.
    PRESPsWriter *presentation;
    int enableCalls = 0;
    // What the next enabling answers; a test sets it to an error to play a refusal.
    DDS_ReturnCode_t enableResult = DDS_RETCODE_OK;
    // Optional. When it points at the list the hooks write to, the enabling lands between their
    // entries and the order of all three can be compared.
    std::vector<std::string> *journal = nullptr;
};

// Every call is counted and journalled, but the state changes only on success, so a refused
// enabling leaves the writer in the state it had.
DDS_ReturnCode_t testWriterEnable(DDS_Entity *entity) {
    TestWriter *writer = reinterpret_cast<TestWriter *>(entity);
    ++writer->enableCalls;
    if (writer->journal != nullptr) {
        writer->journal->push_back("enable");
    }
    if (writer->enableResult == DDS_RETCODE_OK) {
        writer->presentation->head.state = PRES_ENTITY_STATE_ENABLED;
    }
    return writer->enableResult;
}

// Reads the state that testWriterEnable sets, so enabling through the entity is visible here
// without a flag of its own.
DDS_Boolean testWriterIsEnabled(DDS_Entity *entity) {
    return reinterpret_cast<TestWriter *>(entity)->presentation->head.state == PRES_ENTITY_STATE_ENABLED
               ? DDS_BOOLEAN_TRUE
               : DDS_BOOLEAN_FALSE;
}

// The condition keeps its changes in the presentation numbering, so they have to be converted
// before they are compared with an API mask.
DDS_StatusMask testWriterStatusChanges(DDS_Entity *entity) {
    return DDS_StatusMask_from_presentation_maskI(
        reinterpret_cast<TestWriter *>(entity)->presentation->statusCondition.changedStatuses);
}

// Builds the handle from the GUID on each call and stores nothing, which is why a test can change
// the object id and see the new kind at once.
DDS_InstanceHandle_t *testWriterHandle(DDS_InstanceHandle_t *handleOut, DDS_Entity *entity) {
    PRESPsService_guidToInstanceHandle(&reinterpret_cast<TestWriter *>(entity)->presentation->head.guid,
                                       reinterpret_cast<PRESInstanceHandle *>(handleOut));
    return handleOut;
}

// The object id ends in 03, which makes this a writer according to the table of kinds above.
constexpr MIGGuid WRITER_GUID = {{0x01020304, 0x05060708, 0x090A0B0C}, 0x80000003};

class EntityFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(DDS_DomainParticipantGlobals_initializeI(&globals_), 0);
        // Handed to the worker factory's initialization below, so it must exist first and is
        // deleted last in TearDown.
        factoryMutex_ = QAVOsapiSemaphore_new(QAVOsapiSemaphore_KIND_MUTEX, NULL);
        ASSERT_NE(factoryMutex_, nullptr);
        DDS_DomainParticipantFactoryQos qos = DDS_DomainParticipantFactoryQos_INITIALIZER;
        qos.resource_limits.max_objects_per_thread = 64;
        DDS_Boolean already = DDS_BOOLEAN_TRUE;
        ASSERT_NE(
            DDS_DomainParticipantGlobals_initializeWorkerFactoryI(&globals_, &qos, factoryMutex_, &already),
            nullptr);
        // Both records need the globals because workers are looked up along two paths: the status
        // condition goes through the factory, the entity lock through the participant. Some tests
        // cut just one of the two.
        factory_.globals = &globals_;
        participant_.globals = &globals_;
        participant_.factory = &factory_;
        // Domain 7 and index 3 come back as "D0307" in the log labels: the index first, then the
        // domain, two digits each.
        participant_.domain_id = 7;
        participant_.participant_index = 3;
        // Stops here if this thread gets no worker, since initializing the status condition below
        // and most tests depend on one.
        ASSERT_NE(worker(), nullptr);
        presentationWriter_.head.guid = WRITER_GUID;
        ASSERT_EQ(PRESStatusCondition_initialize(&presentationWriter_.statusCondition, nullptr, worker()),
                  PRES_RETCODE_OK);
    }

    void TearDown() override {
        // Goes first because it still needs a worker, and workers come from the globals that are
        // taken down below.
        PRESStatusCondition_finalize(&presentationWriter_.statusCondition, worker());
        // The areas belong to the worker factory, so they are given back while it still exists. No
        // test may leave one entered at this point.
        for (REDAExclusiveArea *area : areas_) {
            REDAWorkerFactory_destroyExclusiveArea(globals_.worker_factory, area);
        }
        // Takes this thread's worker out of the globals while they are still alive.
        DDS_DomainParticipantGlobals_set_worker_per_threadI(&globals_, NULL);
        // Each call gives up one reference and setting up may have taken more than one, so the
        // loop runs until none is left.
        while (globals_.reference_count > 0) {
            DDS_DomainParticipantGlobals_finalizeI(&globals_);
        }
        QAVOsapiSemaphore_delete(factoryMutex_);
    }

    // Looks the worker up through the participant on every call, so it finds none while a test has
    // the participant's globals replaced.
    REDAWorker *worker() { return DDS_DomainParticipant_get_workerI(&participant_); }

    // The fixture keeps each area it makes and destroys it in TearDown; the caller only borrows
    // it. A failed creation returns null and is not recorded. The level matters for locking, since
    // a worker may only go from lower to higher levels.
    REDAExclusiveArea *area(int32_t level) {
        REDAExclusiveArea *made = REDAWorkerFactory_createExclusiveArea(globals_.worker_factory, level);
        if (made != nullptr) {
            areas_.push_back(made);
        }
        return made;
    }

    // The writer stand-in made as the data writer's creation makes its record.
    void initializeWriter(REDAExclusiveArea *exclusiveArea = nullptr, bool withHandle = true) {
        // Set before the entity is initialized, because the callbacks passed below all read
        // through this pointer.
        writer_.presentation = &presentationWriter_;
        // A null handle callback makes an entity that cannot tell its handle, and a null area one
        // whose lock has nothing to enter.
        DDS_DomainEntity_initializeI(
            &writer_.as_entity, &participant_, testWriterEnable, testWriterStatusChanges, testWriterIsEnabled,
            withHandle ? testWriterHandle : nullptr, &presentationWriter_, nullptr, exclusiveArea);
    }

    DDS_Entity *writer() { return &writer_.as_entity; }

    DDS_DomainParticipantGlobals globals_ = {};
    QAVOsapiSemaphore *factoryMutex_ = nullptr;
    DDS_DomainParticipantFactory factory_ = {};
    // Zeroed apart from the few fields SetUp fills in, so it has no handle callback and no entity
    // lock of its own.
    DDS_DomainParticipantImpl participant_{};
    PRESPsWriter presentationWriter_{};
    TestWriter writer_{};
    std::vector<REDAExclusiveArea *> areas_;
};

// ---------------------------------------------------------------------------------------------
// Record, kind and handle of an initialized entity

TEST_F(EntityFixture, InitializedEntityIsItsStatusConditionAndGivesKindAndHandleFromItsGuid) {
    initializeWriter();
    EXPECT_EQ(writer_.as_entity.participant, &participant_);
    EXPECT_EQ(writer_.as_entity.participant_factory, &factory_);
    // The status condition sits at the start of the entity record, so both have the same address
    // and one pointer can be taken for the other.
    EXPECT_EQ(reinterpret_cast<void *>(DDS_Entity_get_statuscondition(writer())),
              reinterpret_cast<void *>(writer()));
    EXPECT_EQ(writer_.as_entity.status_condition.entity, writer());
    // The presentation condition leads back to the API's.
    EXPECT_EQ(PRESCondition_getUserObject(&presentationWriter_.statusCondition.base),
              DDS_Entity_get_statuscondition(writer()));

    const DDS_InstanceHandle_t handle = DDS_Entity_get_instance_handle(writer());
    // The four GUID words with their most significant byte first, whatever the byte order of the
    // host: 0x80000003 becomes 80 00 00 03.
    const unsigned char expected[16] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                                        0x09, 0x0A, 0x0B, 0x0C, 0x80, 0x00, 0x00, 0x03};
    EXPECT_EQ(std::vector<unsigned char>(handle.value, handle.value + 16),
              std::vector<unsigned char>(expected, expected + 16));
    EXPECT_EQ(handle.length, 16u);
    EXPECT_EQ(handle.is_valid, 1);
    EXPECT_EQ(DDS_Entity_get_entity_kind(writer()), DDS_DATAWRITER_ENTITY_KIND);
    EXPECT_FALSE(DDS_Entity_is_vendor_specific(writer()));

    // Changed without initializing the entity again: kind and vendor flag are worked out from the
    // current GUID on each call. Both ids are writers, yet only the one ending in C2 counts as
    // vendor specific.
    presentationWriter_.head.guid.objectId = 0x000100C2;  // a built-in writer
    EXPECT_EQ(DDS_Entity_get_entity_kind(writer()), DDS_DATAWRITER_ENTITY_KIND);
    EXPECT_TRUE(DDS_Entity_is_vendor_specific(writer()));
}

TEST_F(EntityFixture, EntityWithoutHandleIsNilAndOfNoKind) {
    // Leaves out the handle callback, while the presentation writer still has its valid GUID. The
    // answers below therefore show that the entity reaches the GUID through the callback only.
    initializeWriter(nullptr, false);
    LogCapture capture(&QAVLog_g_maskDds);
    const DDS_InstanceHandle_t handle = DDS_Entity_get_instance_handle(writer());
    EXPECT_TRUE(DDS_InstanceHandle_equals(&handle, &DDS_HANDLE_NIL));
    EXPECT_EQ(DDS_Entity_get_entity_kind(writer()), DDS_UNKNOWN_ENTITY_KIND);
    EXPECT_TRUE(capture.contains("DDS_Entity_get_entity_kind:ERROR: Failed to get instance_handle\n"))
        << capture.text();
    EXPECT_FALSE(DDS_Entity_is_vendor_specific(writer()));
}

// The record has no handle callback, so the answer cannot come from a GUID: it changes as soon as
// the flag does.
TEST_F(EntityFixture, TheParticipantAnswersVendorSpecificWithItsOwnFlag) {
    // The participant's record starts with its entity and has no participant of its own.
    DDS_Entity *asEntity = &participant_.as_entity;
    EXPECT_FALSE(DDS_Entity_is_vendor_specific(asEntity));
    participant_.vendor_specific_entity = DDS_BOOLEAN_TRUE;
    EXPECT_TRUE(DDS_Entity_is_vendor_specific(asEntity));
}

// Each operation has its own way to say no: a return code, a null pointer, an empty mask, the nil
// handle, false or the unknown kind. Callers cannot rely on one common value.
TEST(EntityPublic, NullSelfIsRefusedWithTheValueOfItsOperation) {
    LogCapture capture(&QAVLog_g_maskDds);
    EXPECT_EQ(DDS_Entity_enable(nullptr), DDS_RETCODE_BAD_PARAMETER);
    EXPECT_EQ(DDS_Entity_get_statuscondition(nullptr), nullptr);
    EXPECT_EQ(DDS_Entity_get_status_changes(nullptr), 0u);
    const DDS_InstanceHandle_t handle = DDS_Entity_get_instance_handle(nullptr);
    EXPECT_TRUE(DDS_InstanceHandle_equals(&handle, &DDS_HANDLE_NIL));
    EXPECT_FALSE(DDS_Entity_is_vendor_specific(nullptr));
    EXPECT_EQ(DDS_Entity_get_entity_kind(nullptr), DDS_UNKNOWN_ENTITY_KIND);
    EXPECT_FALSE(DDS_Condition_get_trigger_value(nullptr));
    EXPECT_EQ(DDS_StatusCondition_get_enabled_statuses(nullptr), 0u);
    EXPECT_EQ(DDS_StatusCondition_set_enabled_statuses(nullptr, 1), DDS_RETCODE_BAD_PARAMETER);
    EXPECT_EQ(DDS_TopicDescription_get_name(nullptr), nullptr);
    EXPECT_EQ(DDS_TopicDescription_get_type_name(nullptr), nullptr);
    EXPECT_EQ(DDS_TopicDescription_get_endpoint_type_name(nullptr), nullptr);
    DDS_Long keyKind = 5;
    // Differs from the other operations that return a code: the answer is the general error,
    // although the logged line is the same.
    EXPECT_EQ(DDS_TopicDescription_get_key_kind(nullptr, &keyKind), DDS_RETCODE_ERROR);
    EXPECT_EQ(DDS_TopicDescription_get_participant(nullptr), nullptr);
    const std::vector<std::string> lines = capture.lines();
    // One line for each of the 14 calls. It also shows that the kind lookup stops at its own null
    // check, as asking for the handle first would log a second line.
    ASSERT_EQ(lines.size(), 14u) << capture.text();
    EXPECT_EQ(lines[0], "DDS_Entity_enable:ERROR: Bad parameter: self\n");
    for (const std::string &line : lines) {
        EXPECT_NE(line.find(":ERROR: Bad parameter: self\n"), std::string::npos) << line;
    }
}

// ---------------------------------------------------------------------------------------------
// Enabling between the factory's hooks

struct HookJournal {
    std::vector<std::string> calls;
    DDS_Entity *entity = nullptr;
    // Starts at a value that is not DDS_RETCODE_OK, so a hook that never ran cannot pass for a
    // successful one.
    DDS_ReturnCode_t afterResult = -1;
    void *afterValue = nullptr;
};

// Only its address counts: the before hook returns it, and the after hook must receive the same
// pointer.
int g_beforeToken;

// The return value is a token the entity code carries, unread, from this hook to the after hook of
// the same enabling.
void *journalBefore(DDS_Entity *entity, void *hookData) {
    HookJournal *journal = static_cast<HookJournal *>(hookData);
    journal->calls.push_back("before");
    journal->entity = entity;
    return &g_beforeToken;
}

void journalAfter(DDS_Entity *entity, DDS_ReturnCode_t result, void *value, void *hookData) {
    HookJournal *journal = static_cast<HookJournal *>(hookData);
    journal->calls.push_back("after");
    journal->entity = entity;
    journal->afterResult = result;
    journal->afterValue = value;
}

TEST_F(EntityFixture, EnablingRunsBeforeEnableAfterOnceEachAndPassesTheResult) {
    initializeWriter();
    HookJournal journal;
    writer_.journal = &journal.calls;
    // Puts the old hooks back at the end of the test. Declared after the journal, it is destroyed
    // before it, so the factory never keeps a pointer to a dead journal.
    ScopedValue<DDS_EntityHookRecord> hooks(factory_.hooks, DDS_EntityHookRecord{});
    factory_.hooks.before_enable = journalBefore;
    factory_.hooks.after_enable = journalAfter;
    factory_.hooks.hook_data = &journal;

    EXPECT_EQ(DDS_Entity_enable(writer()), DDS_RETCODE_OK);
    EXPECT_EQ(journal.calls, (std::vector<std::string>{"before", "enable", "after"}));
    EXPECT_EQ(journal.entity, writer());
    EXPECT_EQ(journal.afterResult, DDS_RETCODE_OK);
    EXPECT_EQ(journal.afterValue, &g_beforeToken);
    EXPECT_TRUE(DDS_Entity_is_enabledI(writer()));

    // A refusal of the kind reaches the after hook and the caller alike.
    journal.calls.clear();
    // The writer is already enabled here. The entity does not short-cut a repeated enabling but
    // asks the kind again, so the count reaches 2 and the refusal comes through.
    writer_.enableResult = DDS_RETCODE_PRECONDITION_NOT_MET;
    EXPECT_EQ(DDS_Entity_enable(writer()), DDS_RETCODE_PRECONDITION_NOT_MET);
    EXPECT_EQ(journal.calls, (std::vector<std::string>{"before", "enable", "after"}));
    EXPECT_EQ(journal.afterResult, DDS_RETCODE_PRECONDITION_NOT_MET);
    EXPECT_EQ(writer_.enableCalls, 2);

    // Nothing to enable: OK at once, and only the before hook has run.
    journal.calls.clear();
    // Without an enable callback the after hook is left out as well, so a before hook cannot count
    // on being paired with one.
    writer_.as_entity.enable = nullptr;
    EXPECT_EQ(DDS_Entity_enable(writer()), DDS_RETCODE_OK);
    EXPECT_EQ(journal.calls, std::vector<std::string>{"before"});

    // A refused call reaches no hook.
    journal.calls.clear();
    {
        LogCapture capture(&QAVLog_g_maskDds);
        EXPECT_EQ(DDS_Entity_enable(nullptr), DDS_RETCODE_BAD_PARAMETER);
    }
    EXPECT_TRUE(journal.calls.empty());
}

TEST_F(EntityFixture, EnablingWithoutHooksCallsTheKindOnly) {
    initializeWriter();
    EXPECT_EQ(DDS_Entity_enable(writer()), DDS_RETCODE_OK);
    EXPECT_EQ(writer_.enableCalls, 1);
    EXPECT_TRUE(DDS_Entity_is_enabledI(writer()));
    // A null entity counts as not enabled.
    EXPECT_FALSE(DDS_Entity_is_enabledI(nullptr));
}

// ---------------------------------------------------------------------------------------------
// Status condition

TEST_F(EntityFixture, StatusConditionStartsWithEveryStatusButDestinationUnreachable) {
    initializeWriter();
    DDS_StatusCondition *condition = DDS_Entity_get_statuscondition(writer());
    const DDS_StatusMask enabled = DDS_StatusCondition_get_enabled_statuses(condition);
    EXPECT_EQ(enabled & 0x40000000u, 0u);
    // Starting from all bits but 0x40000000, the way there and back drops those neither side
    // knows, which leaves the 0x83807FE7 expected below.
    EXPECT_EQ(enabled,
              DDS_StatusMask_from_presentation_maskI(DDS_StatusMask_to_presentation_maskI(0xBFFFFFFFu)));
    // Every status the API names, the unreachable one aside.
    EXPECT_EQ(enabled, 0x83807FE7u);
    EXPECT_EQ(presentationWriter_.statusCondition.enabledStatuses,
              DDS_StatusMask_to_presentation_maskI(0xBFFFFFFFu));
    EXPECT_EQ(presentationWriter_.statusCondition.enabledStatuses & PRES_STATUS_DESTINATION_UNREACHABLE, 0u);
    // No status has changed yet, so even a nearly full mask triggers nothing.
    EXPECT_FALSE(DDS_Condition_get_trigger_value(&condition->as_condition));
}

TEST_F(EntityFixture, EnabledStatusesRoundTripThroughThePresentationConditionForEveryStatus) {
    initializeWriter();
    DDS_StatusCondition *condition = DDS_Entity_get_statuscondition(writer());
    // Ends when the shift pushes the last bit out and leaves 0, so all 32 positions are tried.
    for (uint32_t bit = 1; bit != 0; bit <<= 1) {
        const DDS_StatusMask known =
            DDS_StatusMask_from_presentation_maskI(DDS_StatusMask_to_presentation_maskI(bit));
        // Bits without a presentation counterpart, such as 0x8, would read back as 0 and are
        // passed over.
        if (known == 0) {
            continue;
        }
        ASSERT_EQ(DDS_StatusCondition_set_enabled_statuses(condition, bit), DDS_RETCODE_OK)
            << std::hex << bit;
        // Equality with the single bit also shows that setting replaces the mask: the bit of the
        // round before is gone.
        EXPECT_EQ(DDS_StatusCondition_get_enabled_statuses(condition), bit) << std::hex << bit;
        EXPECT_EQ(presentationWriter_.statusCondition.enabledStatuses,
                  DDS_StatusMask_to_presentation_maskI(bit));
    }
}

TEST_F(EntityFixture, EnablingAChangedStatusOfAnEnabledEntityTriggersTheCondition) {
    // Given an area here, so that changing the mask has a real lock to take and release.
    initializeWriter(area(30));
    ASSERT_EQ(DDS_Entity_enable(writer()), DDS_RETCODE_OK);
    DDS_StatusCondition *condition = DDS_Entity_get_statuscondition(writer());
    ASSERT_EQ(DDS_StatusCondition_set_enabled_statuses(condition, DDS_LIVELINESS_LOST_STATUS),
              DDS_RETCODE_OK);
    // The match happens while only liveliness is of interest: recorded, not triggering.
    presentationWriter_.statusCondition.changedStatuses |= PRES_STATUS_PUBLICATION_MATCHED;
    // The trigger needs a status that is both changed and enabled; the match is only changed so
    // far.
    EXPECT_FALSE(DDS_Condition_get_trigger_value(&condition->as_condition));

    // The entity's present changes are read (under its lock) when the mask changes.
    ASSERT_EQ(DDS_StatusCondition_set_enabled_statuses(condition, DDS_PUBLICATION_MATCHED_STATUS),
              DDS_RETCODE_OK);
    EXPECT_TRUE(DDS_Condition_get_trigger_value(&condition->as_condition));
    // The lock taken to read the changes must not stay with the worker after the call returns.
    EXPECT_FALSE(REDAWorker_holdsExclusiveArea(worker(), writer_.as_entity.exclusive_area));

    // Narrowing the mask again takes the trigger back, so it follows the current mask and does not
    // stick once set.
    ASSERT_EQ(DDS_StatusCondition_set_enabled_statuses(condition, DDS_LIVELINESS_LOST_STATUS),
              DDS_RETCODE_OK);
    EXPECT_FALSE(DDS_Condition_get_trigger_value(&condition->as_condition));
}

TEST_F(EntityFixture, StatusConditionWithoutWorkerAnswersNothing) {
    initializeWriter();
    DDS_StatusCondition *condition = DDS_Entity_get_statuscondition(writer());
    // The factory's globals have no worker factory: no thread has a worker.
    DDS_DomainParticipantGlobals bare = {};
    // Replaces the factory's globals and not the participant's, because the status condition finds
    // its worker through the factory. The old pointer is back before TearDown runs.
    ScopedValue<DDS_DomainParticipantGlobals *> noWorkers(factory_.globals, &bare);
    LogCapture capture(&QAVLog_g_maskDds);
    EXPECT_EQ(DDS_StatusCondition_get_enabled_statuses(condition), 0u);
    EXPECT_EQ(DDS_StatusCondition_set_enabled_statuses(condition, DDS_DATA_AVAILABLE_STATUS),
              DDS_RETCODE_ERROR);
    EXPECT_FALSE(DDS_Condition_get_trigger_value(&condition->as_condition));
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{
                                   "DDS_StatusCondition_get_enabled_statuses:ERROR: Failed to get worker\n",
                                   "DDS_StatusCondition_set_enabled_statusesI:ERROR: Failed to get worker\n",
                                   "DDS_Condition_get_trigger_value:ERROR: Failed to get worker\n"}));
    // The mask stayed as it was.
    EXPECT_EQ(presentationWriter_.statusCondition.enabledStatuses,
              DDS_StatusMask_to_presentation_maskI(0xBFFFFFFFu));
}

// The second check shows that the factory found is also stored in the condition, so later calls
// need not look it up.
TEST(EntityCondition, AConditionWithoutFactoryTakesTheProcesssOnFirstUse) {
    DDS_Condition condition = {};
    EXPECT_EQ(DDS_Condition_get_factoryI(&condition), DDS_DomainParticipantFactory_get_instance());
    EXPECT_EQ(condition.participant_factory, DDS_DomainParticipantFactory_get_instance());
}

TEST_F(EntityFixture, StatusConditionOverNoPresentationStatusConditionIsLeftAlone) {
    // Opened before the entity is initialized, as the error is logged during that call.
    LogCapture capture(&QAVLog_g_maskDds);
    // Has to come before initializeWriter, which decides from the kind whether there is a
    // presentation status condition to connect to. The one SetUp initialized does exist, but an id
    // of unknown kind does not lead to it.
    presentationWriter_.head.guid.objectId = 0x00000000;  // no entity kind: no status condition
    initializeWriter();
    EXPECT_EQ(writer_.as_entity.status_condition.as_condition.presentation_condition, nullptr);
    EXPECT_TRUE(capture.contains("DDS_StatusCondition_initialize:ERROR: Bad parameter: self\n"))
        << capture.text();
}

// ---------------------------------------------------------------------------------------------
// Entity lock

TEST_F(EntityFixture, LockEntersTheEntitysAreaReentrantlyAndUnlockLeavesIt) {
    initializeWriter(area(30));
    REDAExclusiveArea *ea = writer_.as_entity.exclusive_area;
    ASSERT_EQ(DDS_Entity_lockI(writer()), DDS_RETCODE_OK);
    EXPECT_TRUE(REDAWorker_holdsExclusiveArea(worker(), ea));
    // Entering twice needs two leaves: after the first unlock the worker still holds the area, and
    // only the second gives it up.
    ASSERT_EQ(DDS_Entity_lockI(writer()), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_Entity_unlockI(writer()), DDS_RETCODE_OK);
    EXPECT_TRUE(REDAWorker_holdsExclusiveArea(worker(), ea));
    ASSERT_EQ(DDS_Entity_unlockI(writer()), DDS_RETCODE_OK);
    EXPECT_FALSE(REDAWorker_holdsExclusiveArea(worker(), ea));
}

TEST_F(EntityFixture, LockIsRefusedInsideACallbackThatForbidsItAndBelowAHeldLevel) {
    initializeWriter(area(30));
    LogCapture capture(&QAVLog_g_maskDds);
    // Inside a listener callback of another entity that holds an area of a higher level.
    int otherEntity = 0;
    ASSERT_TRUE(DDS_DomainParticipant_set_callback_infoI(&participant_, &otherEntity, area(40), 1,
                                                         DDS_BOOLEAN_FALSE, worker()));
    // Two refusals are kept apart in this test: a callback that forbids the lock gives the illegal
    // operation, while an area that cannot be entered because of the level order gives the plain
    // error further down.
    EXPECT_EQ(DDS_Entity_lockI(writer()), DDS_RETCODE_ILLEGAL_OPERATION);
    EXPECT_TRUE(capture.contains("DDS_Entity_lockI:INTERNAL ERROR: illegal operation\n")) << capture.text();
    EXPECT_FALSE(REDAWorker_holdsExclusiveArea(worker(), writer_.as_entity.exclusive_area));
    // Each callback setting is cleared before the next is made, as the worker would otherwise
    // still count as inside the old one and the next result would prove nothing.
    ASSERT_TRUE(DDS_DomainParticipant_clear_callback_infoI(&participant_, worker()));

    // The entity's own callback forbidding recursion refuses the lock too.
    ASSERT_TRUE(DDS_Entity_set_callback_infoI(writer(), 1, DDS_BOOLEAN_FALSE, worker()));
    EXPECT_EQ(DDS_Entity_lockI(writer()), DDS_RETCODE_ILLEGAL_OPERATION);
    ASSERT_TRUE(DDS_Entity_clear_callback_infoI(writer(), worker()));
    // A callback that allows recursion, in the entity's own area: the lock is taken.
    ASSERT_TRUE(DDS_Entity_set_callback_infoI(writer(), 1, DDS_BOOLEAN_TRUE, worker()));
    EXPECT_EQ(DDS_Entity_lockI(writer()), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_Entity_unlockI(writer()), DDS_RETCODE_OK);
    ASSERT_TRUE(DDS_Entity_clear_callback_infoI(writer(), worker()));

    // Holding an area of a higher level, the worker cannot go down to the entity's.
    REDAExclusiveArea *higher = area(50);
    ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker(), nullptr, higher));
    // Drops the lines of the earlier refusals, so the text found below belongs to this lock.
    capture.clear();
    EXPECT_EQ(DDS_Entity_lockI(writer()), DDS_RETCODE_ERROR);
    EXPECT_TRUE(capture.contains("DDS_Entity_lockI:!lock\n")) << capture.text();
    // Given back before TearDown destroys the area.
    EXPECT_TRUE(REDAWorker_leaveExclusiveArea(worker(), nullptr, higher));
}

TEST_F(EntityFixture, WithoutAreaLockNeedsNoWorkerAndWithoutWorkerTheAreaCannotBeHad) {
    // Globals without worker factory: no thread has a worker.
    DDS_DomainParticipantGlobals bare = {};
    // This time the participant's globals are replaced, since the entity lock finds its worker
    // there.
    ScopedValue<DDS_DomainParticipantGlobals *> noWorkers(participant_.globals, &bare);
    initializeWriter();
    // Without an area there is nothing to enter or leave, so both calls succeed before any worker
    // is looked for.
    EXPECT_EQ(DDS_Entity_lockI(writer()), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_Entity_unlockI(writer()), DDS_RETCODE_OK);

    // Still works with the globals replaced, because area() goes to the fixture's own globals and
    // not through the participant.
    writer_.as_entity.exclusive_area = area(30);
    LogCapture capture(&QAVLog_g_maskDds);
    EXPECT_EQ(DDS_Entity_lockI(writer()), DDS_RETCODE_ERROR);
    EXPECT_EQ(DDS_Entity_unlockI(writer()), DDS_RETCODE_ERROR);
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{"DDS_Entity_lockI:!get NULL worker\n",
                                                         "DDS_Entity_unlockI:!get NULL worker\n"}));
}

// ---------------------------------------------------------------------------------------------
// Activity-context labels of log lines, through the advanced logger the globals started

struct RecordingDevice {
    ADVLOGLoggerDevice device;  // first: the logger hands this back to the write function
    // Guards the lines: both the write function and lastLine take it.
    std::mutex mutex;
    std::vector<std::string> lines;
};

// Copies the text into a string of its own, so nothing depends on the logger's buffer after the
// call.
void recordingWrite(ADVLOGLoggerDevice *device, REDAWorker *, const char *line) {
    RecordingDevice *recording = reinterpret_cast<RecordingDevice *>(device);
    std::lock_guard<std::mutex> lock(recording->mutex);
    recording->lines.emplace_back(line);
}

// Sends this thread's log lines to a recording device, so that tests can compare whole lines,
// context labels included. The global log mask is changed as well and has to be put back
// afterwards.
class EntityActivityFixture : public EntityFixture {
protected:
    void SetUp() override {
        EntityFixture::SetUp();
        // A failed ASSERT in the base SetUp returns from that function only; going on could use a
        // worker that was never made.
        if (HasFatalFailure()) {
            return;
        }
        recording_.device.kind = 100;
        recording_.device.write = recordingWrite;
        // The test thread's worker gets a device and a print mask of its own: its lines carry
        // the context only and go nowhere else.
        ASSERT_EQ(ADVLOGLogger_setDevice(0, &recording_.device, worker(), ADVLOG_SCOPE_WORKER), 1);
        // With the context as the only prefix, a line is just the bracketed labels and the
        // message, and can be compared as a whole.
        ASSERT_EQ(ADVLOGLogger_setPrintMask(ADVLOG_PRINT_MASK_CONTEXT, worker(), ADVLOG_SCOPE_WORKER), 1);
        // Saved before the mask is opened to all submodules and levels, which keeps the mask from
        // filtering out the lines the tests wait for.
        savedMask_ = QAVLog_g_maskDds;
        QAVLog_g_maskDds.submoduleMask = 0xffffffff;
        QAVLog_g_maskDds.levelMask = 0xff;
    }

    // Undoes SetUp before the base does: the device must be taken off the worker while the globals
    // and the worker still exist, and before recording_ is destroyed with the fixture.
    void TearDown() override {
        QAVLog_g_maskDds = savedMask_;
        ADVLOGLogger_setDevice(0, nullptr, worker(), ADVLOG_SCOPE_WORKER_EXISTING);
        EntityFixture::TearDown();
    }

    // The latest line, empty when there is none, so that a test expecting one fails cleanly.
    std::string lastLine() {
        std::lock_guard<std::mutex> lock(recording_.mutex);
        return recording_.lines.empty() ? std::string() : recording_.lines.back();
    }

    // An operation on the entity that logs an error while its labels are on.
    DDS_ReturnCode_t lockInForbiddingCallback(const QAVLogMessageTemplate *operation) {
        // The callback allows recursion but belongs to another entity and names no area, and the
        // lock is refused all the same. That refusal is what produces the log line.
        int otherEntity = 0;
        if (!DDS_DomainParticipant_set_callback_infoI(&participant_, &otherEntity, nullptr, 1,
                                                      DDS_BOOLEAN_TRUE, worker())) {
            // Not the code the tests expect, so a failed preparation shows up as a test failure.
            return -1;
        }
        DDS_ReturnCode_t result;
        {
            // The inner block sets the life of the labels: they are on while the lock logs its
            // error and off before the function returns. No worker is passed, yet the labels reach
            // this thread's worker, as the expected lines show.
            DDS_EntityActivityGuard labels(writer(), nullptr, operation);
            result = DDS_Entity_lockI(writer());
        }
        DDS_DomainParticipant_clear_callback_infoI(&participant_, worker());
        return result;
    }

    RecordingDevice recording_{};
    QAVLogModuleMask savedMask_{};
};

// Compares the whole line three times: before enabling, after it, and once the labels are gone.
TEST_F(EntityActivityFixture, WriterLinesCarryParticipantWriterAndOperationLabelsUntilTheOperationReturns) {
    initializeWriter(area(30));
    EXPECT_EQ(lockInForbiddingCallback(&DDS_ACTIVITY_SET_QOS), DDS_RETCODE_ILLEGAL_OPERATION);
    // The labels run from participant to entity to operation. Until it is enabled, the writer is
    // shown as FFFF and not by its id, although its GUID is already set.
    EXPECT_EQ(lastLine(), "[D0307|Writer(FFFF)|SET_QOS]DDS_Entity_lockI:INTERNAL ERROR: illegal operation\n");

    // Once enabled, the label carries the entity id: key octets, then the kind octet.
    ASSERT_EQ(DDS_Entity_enable(writer()), DDS_RETCODE_OK);
    EXPECT_EQ(lockInForbiddingCallback(&DDS_ACTIVITY_GET_QOS), DDS_RETCODE_ILLEGAL_OPERATION);
    EXPECT_EQ(lastLine(),
              "[D0307|Writer(80000003)|GET_QOS]DDS_Entity_lockI:INTERNAL ERROR: illegal operation\n");

    // Every label is gone after the operation: a later line has no context.
    QAVLog_printMessage("Method", &DDS_LOG_FAILURE_s, "after");
    EXPECT_EQ(lastLine(), "Method:!after\n");
}

TEST_F(EntityActivityFixture, ParticipantIndexOutsideItsRangeLeavesTheDomainIdAlone) {
    // Index 120 cannot be shown, so its two digits become 00 while the domain keeps its 07:
    // "D0007" and not a wrong index.
    participant_.participant_index = 120;
    initializeWriter(area(30));
    {
        // With no operation given, the third label is left out altogether and leaves no empty
        // field behind.
        DDS_EntityActivityGuard labels(writer(), worker(), nullptr);
        // The guard reports the worker its labels were put on; without one the line below would
        // have no labels to check.
        ASSERT_EQ(labels.context(), worker());
        QAVLog_printMessage("Method", &DDS_LOG_FAILURE_s, "inside");
    }
    EXPECT_EQ(lastLine(), "[D0007|Writer(FFFF)]Method:!inside\n");
}

}  // namespace
