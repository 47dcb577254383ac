// Writer and reader groups in a real service: ids and counts by kind, the user-group limit, what a
// failed creation gives back, group data longer than the pool's buffers, enabling, destruction
// and its refusals, the destruction of a group's endpoints, immutable settings, the change
// notification, listeners, lookups and iteration.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/event/event_generator.h"
#include "platform/reda/cursor.h"
#include "platform/reda/database.h"
#include "platform/tests/cursor_finish_guard.h"
#include "platform/tests/log_capture.h"
#include "platform/tests/scoped_value.h"
#include "pres/participant/content_filtered_topic.h"
#include "pres/reader/cst_reader_collator_records.h"
#include "pres/reader/ps_reader_condition.h"
#include "pres/service/ps_enable.h"
#include "pres/service/ps_service_internal.h"
#include "pres/tests/participant_fixture_util.h"
#include "pres/tests/ps_enable_fakes.h"
#include "pres/tests/ps_enable_reader_fakes.h"
#include "pres/tests/ps_endpoint_fixture.h"
#include "pres/tests/ps_waitset_fixture.h"

namespace prestest {
namespace {

// Descriptors over strings the test keeps alive for the call.
PRESPartitionQosPolicy Ps_partition(std::string &text) {
    // The first number is one more than the text's length, which makes room for the terminator
    // that std::string keeps behind its characters: "P" gives {2, 1, data}. The descriptor borrows
    // the string's buffer, so the string must neither change nor go out of scope while the
    // descriptor is in use.
    return {(int32_t)text.size() + 1, (int32_t)text.size(), text.data()};
}
PRESSequenceOctet Ps_octets(std::string &octets) {
    // Octets need no terminator, so both numbers are the plain size: "gd" gives {2, 2, data}. The
    // parameter is a non-const reference, which a temporary cannot bind to; a descriptor can
    // therefore not be made over a string that dies at the end of the statement.
    return {(int32_t)octets.size(), (int32_t)octets.size(), reinterpret_cast<unsigned char *>(octets.data())};
}
// Goes by the sequence's length and not by a terminator, so octets of value zero inside the data
// are kept and compared too.
std::string Ps_string(const PRESSequenceOctet &sequence) {
    return std::string(reinterpret_cast<const char *>(sequence.buffer), (size_t)sequence.length);
}

// What the config listener is told of enabled writers, copied during the call.
struct WriterAnnouncements {
    // Must stay the first member: PsGroup_onWriterEnabled receives a pointer to this listener and
    // casts it back to the whole struct.
    PRESLocalEndpointConfigListener listener;
    std::vector<uint32_t> objectIds;
    std::vector<std::string> groupData;
    std::vector<std::string> partitions;
};

// Appends one entry to each of the three vectors per call, so the same index in each describes one
// writer, and their size tells how often the service announced one. The strings are copies because
// the property is read during the call and the test compares it later.
int PsGroup_onWriterEnabled(PRESLocalEndpointConfigListener *listener, const MIGGuid *guid,
                            const void *property, REDAWorker *) {
    auto *announced = reinterpret_cast<WriterAnnouncements *>(listener);
    const auto *writer = static_cast<const PRESPsWriterProperty *>(property);
    announced->objectIds.push_back(guid->objectId);
    announced->groupData.push_back(Ps_string(writer->groupData));
    // A writer without a partition is recorded as an empty string, which keeps the three vectors
    // the same length. Where there is a buffer, strnlen stops at the terminator or at the given
    // length, whichever comes first, so "P" is recorded as "P" whether or not the length includes
    // the terminator.
    announced->partitions.push_back(
        writer->partition.buffer == nullptr
            ? std::string()
            : std::string(writer->partition.buffer,
                          strnlen(writer->partition.buffer, (size_t)writer->partition.length)));
    return 0;
}

class PsGroupTest : public PsEndpointTest {
protected:
    // Creates a group through the service's function table. A null property asks for the defaults
    // and a null area for the service's own area, both of which the first test checks. The result
    // is null when creation is refused; failReason, if given, then tells why, so callers that
    // expect success assert on the pointer first.
    PRESGroup *group(uint32_t kind, const void *property = nullptr, int32_t *failReason = nullptr,
                     REDAExclusiveArea *area = nullptr) {
        return table()->createGroup(table(), failReason, nullptr, (int32_t)kind, property, nullptr, 0, area,
                                    worker());
    }
    // Creates a keyed reader with default settings in the group. The property is a local, so it
    // has to live just as long as the create call. A test that needs other settings calls create
    // itself, as the enabling test does for its unusable reader.
    PRESLocalEndpoint *reader(PRESGroup *g) {
        PRESPsReaderProperty property = PRES_PS_READER_PROPERTY_DEFAULT;
        return create(g, PRES_ENTITY_KIND_READER_WITH_KEY, &property);
    }
    // The writer counterpart of reader(): a keyed writer with default settings, left in the
    // created state until it or its group is enabled.
    PRESLocalEndpoint *writer(PRESGroup *g) {
        PRESPsWriterProperty property = PRES_PS_WRITER_PROPERTY_DEFAULT;
        return create(g, PRES_ENTITY_KIND_WRITER_WITH_KEY, &property);
    }
    // The reader group's property as the service reads it back, without buffers.
    PRESPsReaderGroupProperty readerProperty(PRESGroup *g) {
        PRESPsReaderGroupProperty out = {};
        // EXPECT is used because a fatal ASSERT can stand only in functions returning void. If the
        // read fails, the test is marked as failed and the caller goes on with the zeroed struct.
        EXPECT_TRUE(table()->getGroupProperty(table(), &out, g, worker()));
        return out;
    }
    PRESPsWriterGroupProperty writerProperty(PRESGroup *g) {
        PRESPsWriterGroupProperty out = {};
        EXPECT_TRUE(table()->getGroupProperty(table(), &out, g, worker()));
        return out;
    }
    // The notify event of the group's record pending in the passive facade's generator.
    QAVEventGeneratorEvent *pendingNotify(PRESGroup *g) {
        // The events are looked up where they wait, in the passive generator's pending list.
        // Nothing here runs them, so a posted notification can be examined after the call that
        // posted it.
        auto *generator = reinterpret_cast<QAVEventPassiveGenerator *>(service()->facade->eventGenerator);
        // The low four bits of an object id tell writer groups from reader groups, whatever the
        // counter above them and the vendor or built-in bits: 0x108, 0x248 and 0x3c8 give 8, while
        // 0x109 gives 9 and 0x13e gives 0xe.
        const bool writers = (g->guid.objectId & 0x0f) == PRES_ENTITY_KIND_WRITER_GROUP;
        const REDAWeakReference &record = writers ? writerGroupRecord(g)->handleStorage.recordWR
                                                  : readerGroupRecord(g)->handleStorage.recordWR;
        QAVEventGeneratorListener *listener = writers ? &service()->eventListeners.notifyPsWriterGroup
                                                      : &service()->eventListeners.notifyPsReaderGroup;
        // An event is identified by its listener together with the weak reference of the group's
        // record, which is the first thing in the event's storage. Events of other groups
        // therefore do not match, and the answer is null if this group has none pending.
        return QAVEventGenerator_findEvent(&generator->pendingList, listener, &record,
                                           (int32_t)sizeof(record));
    }
    int32_t userGroups(PRESPsServiceEntityClass entityClass) { return service()->count[entityClass]; }
};

// Publishers carry a user object of the layer above.
class PsGroupUserObjectTest : public PsGroupTest {
protected:
    // The 16 is the alignment to which the test below rounds the record's size when it works out
    // where the user object lies. The subscriber's entry is left as it is, which is why reader
    // groups are expected to have no user object.
    void configure() override { f.property.userObject[PRES_PS_SERVICE_USER_OBJECT_PUBLISHER] = {24, 16}; }
};

// An object id is the class counter shifted left by eight bits with the kind in the low byte. With
// one reader group made, the counter is 1 and kind 0x3e gives 0x13e. Vendor-specific and built-in
// groups draw from the same counter as user groups, although they do not raise the user count.
TEST_F(PsGroupUserObjectTest, IdsComeFromTheClassCounterAndOnlyUserGroupsAreCounted) {
    LogCapture capture(&QAVLog_g_maskPres);
    EXPECT_FALSE(table()->hasGroup(table(), worker()));
    // Kind 0x02 is neither a writer nor a reader group and is turned down by the precondition. It
    // uses up no id, since the first case below still gets 0x008.
    EXPECT_EQ(group(0x02), nullptr);
    EXPECT_TRUE(capture.contains("PRESPsService_createGroup:!precondition\n"));

    struct Case {
        uint32_t kind;
        uint32_t objectId;
        int32_t writerGroups;  // user counts afterwards
        int32_t readerGroups;
    };
    // The rows build on one another because the groups stay alive. The writer counter runs 0, 1,
    // 2, 3 through 0x008, 0x108, 0x248 and 0x3c8, and the reader counter 0, 1, 2 through 0x009,
    // 0x13e and 0x2c9. A row put in the middle shifts the ids and counts expected of later rows of
    // its class.
    const Case cases[] = {
        {0x08, 0x008, 1, 0},  // the first writer group
        {0x08, 0x108, 2, 0},  // the next one
        {0x09, 0x009, 2, 1},  // reader groups have their own counter
        {0x3e, 0x13e, 2, 2},  // the built-in subscriber takes the next reader-group id
        {0x48, 0x248, 2, 2},  // vendor-specific and built-in groups are not counted
        {0xc8, 0x3c8, 2, 2},  // built-in publisher
        {0xc9, 0x2c9, 2, 2},  // built-in subscriber group
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        int32_t failReason = 0;
        PRESGroup *g = group(c.kind, nullptr, &failReason);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(failReason, PRES_RETCODE_OK);
        EXPECT_EQ(g->guid.objectId, c.objectId);
        // The prefix is the participant's own; the group's identity within the participant rests
        // on the object id alone. The lookups rely on this when they turn away a guid with a
        // foreign prefix.
        EXPECT_EQ(g->guid.prefix.hostId, f.participant->guid.prefix.hostId);
        EXPECT_EQ(g->guid.prefix.appId, f.participant->guid.prefix.appId);
        EXPECT_EQ(g->guid.prefix.instanceId, f.participant->guid.prefix.instanceId);
        EXPECT_EQ(g->state, PRES_ENTITY_STATE_CREATED);
        EXPECT_EQ(g->service, table());
        EXPECT_EQ(userGroups(PRES_PS_SERVICE_WRITER_GROUP), c.writerGroups);
        EXPECT_EQ(userGroups(PRES_PS_SERVICE_READER_GROUP), c.readerGroups);
        if ((c.kind & 0x0f) == PRES_ENTITY_KIND_WRITER_GROUP) {
            PRESPsWriterGroupRW *rw = writerGroupRecord(g);
            EXPECT_EQ(rw->handle, &rw->handleStorage);
            // The helper passed no area, so the record falls back to the service's area. The end
            // of this test covers the other choice.
            EXPECT_EQ(rw->handleStorage.exclusiveArea, f.serviceArea);
            EXPECT_EQ(rw->handleStorage.statusCondition.enabledStatuses, PRES_STATUS_CONDITION_ALL_STATUSES);
            // Built-in publishers never get a user object.
            void *expected = (c.kind & 0x80) != 0 ? nullptr
                                                  : reinterpret_cast<char *>(rw) +
                                                        (sizeof(PRESPsWriterGroupRW) + 15) / 16 * 16;
            // The user object lies behind the record, at the record's size rounded up to a
            // multiple of 16: a record of 200 bytes would put it at offset (200 + 15) / 16 * 16 =
            // 208.
            EXPECT_EQ(rw->handleStorage.userObject, expected);
            // The default property: autoenable, and the asynchronous publisher's thread masks.
            EXPECT_EQ(rw->property.autoenableCreatedEntities, 1);
            EXPECT_EQ(rw->property.asynchronousPublisher.asynchronousPublisherThread.mask, 18);
            EXPECT_EQ(rw->property.asynchronousPublisher.disableAsynchronousBatch, 1);
            EXPECT_EQ(rw->property.asynchronousPublisher.asynchronousBatchThread.mask, 18);
        } else {
            PRESPsReaderGroupRW *rw = readerGroupRecord(g);
            EXPECT_EQ(rw->handle, &rw->handleStorage);
            EXPECT_EQ(rw->handleStorage.userObject, nullptr);  // no subscriber user object configured
            EXPECT_NE(rw->connectionGroup, nullptr);
            EXPECT_EQ(rw->property.autoenableCreatedEntities, 1);
        }
    }
    EXPECT_TRUE(table()->hasGroup(table(), worker()));
    // Three reader groups were made, 0x09, 0x3e and 0xc9, and each got a connection group, the
    // built-in one included. The four writer groups added nothing to the count.
    EXPECT_EQ(psGroupFakes().connectionGroupsCreated.load(), 3);

    // A publisher given its own area is asserted under it.
    REDAExclusiveArea *area =
        REDADatabase_createExclusiveArea(f.database, PS_SERVICE_AREA_LEVEL + 1, worker());
    // The area was made one level above the service's. It has to exist before the group is
    // created, since the record and its status condition both take it over at creation.
    ASSERT_NE(area, nullptr);
    PRESGroup *own = group(0x08, nullptr, nullptr, area);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(writerGroupRecord(own)->handleStorage.exclusiveArea, area);
    EXPECT_EQ(writerGroupRecord(own)->handleStorage.statusCondition.base.exclusiveArea, area);
    // The area goes with its last record, at a cleanup.
    EXPECT_TRUE(REDADatabase_releaseExclusiveArea(f.database, area, worker()));
}

// The limit is compared with the number of user groups, which vendor-specific groups do not raise.
// A vendor-specific group is thus refused once user groups have filled the limit, yet never fills
// it itself. Built-in kinds with the 0x80 bit, 0xc8 and 0xc9, get through even then.
TEST_F(PsGroupTest, TheLimitRefusesUserAndVendorGroupsButCountsOnlyUserOnes) {
    struct Step {
        uint32_t kind;
        bool created;
    };
    struct Case {
        const char *name;
        PRESPsServiceEntityClass entityClass;
        int32_t maximal;
        std::vector<Step> steps;
        int32_t counted;
    };
    // In the second case two vendor publishers pass while the user count is 0, the user publisher
    // raises it to 1, and the next vendor publisher is refused because 1 has reached the limit of
    // 1. In the third case a limit of 0 refuses the first request already, also for 0x3e, which
    // has no 0x80 bit.
    const Case cases[] = {
        {"publisher limit 1",
         PRES_PS_SERVICE_WRITER_GROUP,
         1,
         {{0x08, true}, {0x08, false}, {0x48, false}, {0xc8, true}},
         1},
        {"vendor publishers first",
         PRES_PS_SERVICE_WRITER_GROUP,
         1,
         {{0x48, true}, {0x48, true}, {0x08, true}, {0x48, false}},
         1},
        {"subscriber limit 0",
         PRES_PS_SERVICE_READER_GROUP,
         0,
         {{0x09, false}, {0x3e, false}, {0x49, false}, {0xc9, true}},
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Groups of the case before would still be counted against the new limit, so the service
        // is emptied first and the count checked to be 0.
        ASSERT_TRUE(PRESPsService_destroyAllEntities(table(), nullptr, worker()));
        ASSERT_EQ(userGroups(c.entityClass), 0);
        // The limit alone: the table itself keeps room for every group of the case.
        int32_t &maximal = service()->allocation[c.entityClass].allocation.maximal;
        // maximal is a reference into the live service, so the assignment changes the limit at
        // once for the creations that follow.
        maximal = c.maximal;
        const char *tableName =
            c.entityClass == PRES_PS_SERVICE_WRITER_GROUP ? "pres psWriterGroup" : "pres psReaderGroup";
        // The message names the table and the limit, for example "pres psReaderGroup exceed
        // maximum count 0". Comparing the whole line tells this refusal from others that also
        // return null and PRES_RETCODE_ERROR.
        const std::string refusal = "PRESPsService_createGroup:" + std::string(tableName) +
                                    " exceed maximum count " + std::to_string(c.maximal) + "\n";
        // The next id is read from the service instead of being assumed to be 0, because an
        // earlier case on the same class has already used some.
        uint32_t nextId = c.entityClass == PRES_PS_SERVICE_WRITER_GROUP ? service()->writerGroupIdCounter
                                                                        : service()->readerGroupIdCounter;
        for (const Step &step : c.steps) {
            SCOPED_TRACE(step.kind);
            LogCapture capture(&QAVLog_g_maskPres);
            int32_t failReason = 0;
            PRESGroup *g = group(step.kind, nullptr, &failReason);
            if (step.created) {
                ASSERT_NE(g, nullptr);
                // A refusal takes no id.
                EXPECT_EQ(g->guid.objectId, (nextId++ << 8) | step.kind);
            } else {
                EXPECT_EQ(g, nullptr);
                EXPECT_EQ(failReason, PRES_RETCODE_ERROR);
                EXPECT_TRUE(capture.contains(refusal)) << capture.text();
            }
        }
        EXPECT_EQ(userGroups(c.entityClass), c.counted);
        // Puts -1 in place of the case's limit, so that the next case does not start under it.
        maximal = -1;
    }
}

// One publisher at most, with one group-data buffer.
class PsGroupSinglePublisherTest : public PsGroupTest {
protected:
    // With one place in the table and one buffer in the pool, whatever a failed creation kept
    // would make the next creation fail, so the retry in the test shows that it was given back.
    void configure() override { f.property.localPublisher = {{1, 1, 0}, 4}; }
};

// Makes creation fail at three different steps, compares the shared resources with their values
// before the attempt, then takes the obstacle away and repeats the same request. The retry matters
// as much as the counts: it shows that neither the table's place nor the id was lost.
TEST_F(PsGroupSinglePublisherTest, AFailedCreationGivesBackItsCountPartitionReferenceAndGroupDataBuffer) {
    std::string shared = "P";
    std::string data = "gd";
    std::string tooLong(256, 'x');  // with its terminator one more than a partition key holds
    // Another group holds "P", so that its record stays and its count shows what is given back.
    PRESPsReaderGroupProperty holderProperty = PRES_PS_READER_GROUP_PROPERTY_DEFAULT;
    holderProperty.partition = Ps_partition(shared);
    // The holder is of built-in kind 0xc9, so the user count stays 0 for the checks below. It does
    // take reader id 0, which is why the first user reader group that succeeds is expected to be
    // 0x109.
    PRESGroup *holder = group(0xc9, &holderProperty);
    ASSERT_NE(holder, nullptr);
    const REDAWeakReference sharedWR = readerGroupRecord(holder)->partitionWR;
    ASSERT_EQ(partitionCount(sharedWR), 1);

    struct Case {
        const char *name;
        uint32_t kind;
        bool tooLongPartition;
        std::function<void()> arrange;
        std::function<void()> restore;
        std::string line;
    };
    // Declared outside the table because two lambdas of the same case share it: arrange stores the
    // buffer here and restore gives it back.
    void *heldBuffer = nullptr;
    const Case cases[] = {
        {"no ODBC connection group", 0x09, false, [] { psGroupFakes().failConnectionGroup = true; },
         [] { psGroupFakes().failConnectionGroup = false; },
         "PRESPsService_createGroup:!create ODBC connection group\n"},
        {"partition too long for its table", 0x09, true, [] {}, [] {},
         "PRESPsServiceReaderGroupRW_copyFromProperty:!copy partition from property to rw\n"},
        {"no group-data buffer left", 0x08, false,
         [&] {
             // The pool keeps one buffer: the test holds it.
             heldBuffer = REDAFastBufferPool_getBuffer(service()->writerGroupGroupDataPool);
             ASSERT_NE(heldBuffer, nullptr);
             // The null answer proves that the pool will not grow beyond the one buffer already
             // held, so the creation is certain to find none.
             ASSERT_EQ(REDAFastBufferPool_getBuffer(service()->writerGroupGroupDataPool), nullptr);
         },
         [&] { REDAFastBufferPool_returnBuffer(service()->writerGroupGroupDataPool, heldBuffer); },
         "PRESPsService_createGroup:!get buffer for pres psWriterGroup\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const bool writers = (c.kind & 0x0f) == PRES_ENTITY_KIND_WRITER_GROUP;
        PRESPsWriterGroupProperty writerGroupProperty = PRES_PS_WRITER_GROUP_PROPERTY_DEFAULT;
        PRESPsReaderGroupProperty readerGroupProperty = PRES_PS_READER_GROUP_PROPERTY_DEFAULT;
        // Both choices are named strings, so the conditional yields a reference to one of them and
        // not a temporary copy. The descriptor therefore points into a string that outlives both
        // creation attempts.
        const PRESPartitionQosPolicy partition = Ps_partition(c.tooLongPartition ? tooLong : shared);
        writerGroupProperty.partition = readerGroupProperty.partition = partition;
        writerGroupProperty.groupData = readerGroupProperty.groupData = Ps_octets(data);
        REDAFastBufferPool *pool =
            writers ? service()->writerGroupGroupDataPool : service()->readerGroupGroupDataPool;
        const PRESPsServiceEntityClass entityClass =
            writers ? PRES_PS_SERVICE_WRITER_GROUP : PRES_PS_SERVICE_READER_GROUP;
        c.arrange();
        // Measured after arrange, because the third case itself takes a buffer: there the value is
        // 1 before and after the failed creation, and in the other cases it does not include one
        // taken by the test.
        const int32_t buffersBefore = Pres_buffersOut(pool);
        const int32_t connectionGroupsBefore = psGroupFakes().connectionGroupsCreated.load();
        LogCapture capture(&QAVLog_g_maskPres);
        int32_t failReason = 0;
        EXPECT_EQ(
            group(c.kind, writers ? static_cast<const void *>(&writerGroupProperty) : &readerGroupProperty,
                  &failReason),
            nullptr);
        EXPECT_EQ(failReason, PRES_RETCODE_ERROR);
        EXPECT_TRUE(capture.contains(c.line)) << capture.text();
        EXPECT_EQ(userGroups(entityClass), 0);
        // Back at 1, the holder's own reference. A creation that failed after taking its reference
        // to "P" and did not release it would leave 2 here.
        EXPECT_EQ(partitionCount(sharedWR), 1);
        // The one record is that of "P". The partition that is too long has left none behind.
        EXPECT_EQ(partitionRecords(), 1);
        EXPECT_EQ(Pres_buffersOut(pool), buffersBefore);
        // This counter is a running total that deletions do not lower. An unchanged value
        // therefore means that no connection group was made at all, not that one was made and
        // deleted again.
        EXPECT_EQ(psGroupFakes().connectionGroupsCreated.load(), connectionGroupsBefore);
        c.restore();
        // The removed record leaves the table's only place.
        ASSERT_TRUE(REDADatabase_cleanup(f.database, nullptr, worker()));
        // The id was not used up, and the same creation now succeeds.
        PRESGroup *g =
            group(c.kind, writers ? static_cast<const void *>(&writerGroupProperty) : &readerGroupProperty);
        // Nothing in restore shortens this partition, so the retry must fail like the first
        // attempt. The remaining checks need a group and are skipped.
        if (c.tooLongPartition) {
            EXPECT_EQ(g, nullptr);
            continue;
        }
        ASSERT_NE(g, nullptr);
        // The failed attempts used up no id. The writer group is the first of its class and gets
        // 0x08; the reader group comes after the holder and gets (1 << 8) | 0x09 = 0x109.
        EXPECT_EQ(g->guid.objectId, writers ? 0x08u : 0x109u);
        EXPECT_EQ(userGroups(entityClass), 1);
        // The holder and the new group now share the one record of "P".
        EXPECT_EQ(partitionCount(sharedWR), 2);
        // The group has to go before the next case, which again expects a user count of 0 and a
        // single reference to "P".
        EXPECT_TRUE(table()->destroyGroup(table(), nullptr, g, worker()));
        EXPECT_EQ(partitionCount(sharedWR), 1);
    }
}

// Checks the length limit at the three places where group data comes in: creating a group, setting
// its property, and the copy into the record. The fixture allows 64 octets, so 64 is taken and 65
// refused.
TEST_F(PsGroupTest, GroupDataLongerThanThePoolsBuffersIsRefusedWithoutAnyChange) {
    std::string fits(64, 'a');  // the fixture's group-data maximum length
    std::string tooLong(65, 'b');
    PRESPsReaderGroupProperty property = PRES_PS_READER_GROUP_PROPERTY_DEFAULT;
    property.groupData = Ps_octets(tooLong);
    LogCapture capture(&QAVLog_g_maskPres);
    EXPECT_EQ(group(0x09, &property), nullptr);
    EXPECT_TRUE(capture.contains(
        "PRESPsService_createGroup:!precondition: group data longer than the group data maximum length\n"));
    EXPECT_EQ(userGroups(PRES_PS_SERVICE_READER_GROUP), 0);
    // The counter still stands at 0 and no buffer is out, so the refusal came before anything was
    // taken that would have had to be given back.
    EXPECT_EQ(service()->readerGroupIdCounter, 0u);
    EXPECT_EQ(Pres_buffersOut(service()->readerGroupGroupDataPool), 0);

    property.groupData = Ps_octets(fits);
    PRESGroup *g = group(0x09, &property);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(Ps_string(readerGroupRecord(g)->property.groupData), fits);

    // The log is cleared so that the line looked for next cannot come from the refused creation.
    capture.clear();
    property.groupData = Ps_octets(tooLong);
    int32_t failReason = 0;
    EXPECT_FALSE(table()->setGroupProperty(table(), &failReason, g, &property, worker()));
    EXPECT_EQ(failReason, PRES_RETCODE_ERROR);
    EXPECT_TRUE(
        capture.contains("PRESPsService_setGroupProperty:!precondition: group data longer than the group "
                         "data maximum length\n"));
    EXPECT_EQ(Ps_string(readerGroupRecord(g)->property.groupData), fits);

    // The copy itself refuses, before changing anything, what its record's buffer cannot hold.
    PRESPsReaderGroupRW *rw = readerGroupRecord(g);
    // Called directly, because setGroupProperty checks the length first and would answer before
    // the copy was reached.
    EXPECT_FALSE(
        PRESPsServiceReaderGroupRW_copyFromProperty(nullptr, rw, service(), &property, false, worker()));
    EXPECT_EQ(Ps_string(rw->property.groupData), fits);
}

// Enabling a group also enables its endpoints when autoenable is set. The publisher is enabled
// twice to show that the second call succeeds without doing the work again; then follow a
// subscriber, one without autoenable, and one whose reader cannot be enabled.
TEST_F(PsGroupTest, EnablingTwiceEnablesTheEndpointsOnceWithTheGroupsSettings) {
    ASSERT_TRUE(PRESTopic_enable(topic, nullptr, worker()));
    std::string partition = "P";
    std::string data = "ab";
    PRESPsWriterGroupProperty writerGroupProperty = PRES_PS_WRITER_GROUP_PROPERTY_DEFAULT;
    // The values are access scope 1, coherent access 1 and ordered access 0, the same three that
    // are looked for in each writer's record after enabling.
    writerGroupProperty.presentation = {1, 1, 0};
    writerGroupProperty.partition = Ps_partition(partition);
    writerGroupProperty.groupData = Ps_octets(data);
    writerGroupProperty.asynchronousPublisher.asynchronousPublisherThread = {5, 65536, 18, {{0x4}, 0, 1, 0}};
    writerGroupProperty.asynchronousPublisher.asynchronousBatchBlockingKind = 1;
    PRESGroup *publisher = group(0x08, &writerGroupProperty);
    ASSERT_NE(publisher, nullptr);
    PRESLocalEndpoint *writers[2] = {writer(publisher), writer(publisher)};
    ASSERT_NE(writers[1], nullptr);

    WriterAnnouncements announced = {};
    announced.listener.onEndpointEnabled = PsGroup_onWriterEnabled;
    // Set before the first enabling, since the listener is told at the moment a writer is enabled.
    ASSERT_TRUE(table()->setLocalEndpointConfigListener(table(), &announced.listener, worker()));
    // The second round must report success and leave the state as it is. If it announced the
    // writers again, objectIds would hold four entries instead of two.
    for (int round = 0; round < 2; ++round) {
        int32_t failReason = 0;
        EXPECT_TRUE(table()->enableGroup(table(), &failReason, publisher, worker()));
        EXPECT_EQ(failReason, PRES_RETCODE_OK);
        EXPECT_EQ(publisher->state, PRES_ENTITY_STATE_ENABLED);
    }
    // The struct is a local of this test while the service belongs to the fixture and outlives it,
    // so the service must not be left holding its address.
    ASSERT_TRUE(table()->setLocalEndpointConfigListener(table(), nullptr, worker()));
    // Each writer was enabled (its history made) and announced once, with the group's settings.
    ASSERT_EQ(announced.objectIds.size(), 2u);
    for (int32_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const PRESPsServiceWriterRW *rw = writerRecord(writers[i]);
        EXPECT_EQ(writers[i]->state, PRES_ENTITY_STATE_ENABLED);
        EXPECT_NE(rw->historyDriver, nullptr);
        // The writers are expected in the order in which they were created, as the index is used
        // for both lists.
        EXPECT_EQ(announced.objectIds[i], writers[i]->guid.objectId);
        EXPECT_EQ(announced.groupData[i], data);
        EXPECT_EQ(announced.partitions[i], partition);
        // A weak reference is compared by its index and manager. Equal values mean that the writer
        // points at the very partition record its group holds, not at another record with the same
        // text.
        EXPECT_EQ(rw->groupPartitionWR.index, writerGroupRecord(publisher)->partitionWR.index);
        EXPECT_EQ(rw->groupPartitionWR.manager, writerGroupRecord(publisher)->partitionWR.manager);
        EXPECT_EQ(rw->groupPresentation.access_scope, 1);
        EXPECT_EQ(rw->groupPresentation.coherent_access, 1);
        EXPECT_EQ(rw->groupPresentation.ordered_access, 0);
        // Without a flow controller the writer publishes synchronously: the publisher's thread
        // settings are not used.
        EXPECT_EQ(rw->asynchronousPublishingAgent, nullptr);
    }
    EXPECT_TRUE(psEnableFakes().classCalls.empty());  // writers take the real steps

    // A subscriber hands no asynchronous-publisher settings; one without autoenable enables nothing.
    PRESGroup *subscriber = group(0x09);
    PRESLocalEndpoint *subscribed = reader(subscriber);
    ASSERT_TRUE(table()->enableGroup(table(), nullptr, subscriber, worker()));
    // A reader gets its collator when it is enabled, so the pointer must be there before its
    // settings can be compared. The reader without autoenable further down still has none.
    ASSERT_NE(readerRecord(subscribed)->collator, nullptr);
    const PRESPresentationQosPolicy &presentation =
        readerRecord(subscribed)->collator->property.qos.presentation;
    const PRESPresentationQosPolicy &groupPresentation = readerGroupRecord(subscriber)->property.presentation;
    EXPECT_EQ(presentation.access_scope, groupPresentation.access_scope);
    EXPECT_EQ(presentation.coherent_access, groupPresentation.coherent_access);
    EXPECT_EQ(presentation.ordered_access, groupPresentation.ordered_access);
    EXPECT_EQ(subscribed->state, PRES_ENTITY_STATE_ENABLED);
    PRESPsReaderGroupProperty manual = PRES_PS_READER_GROUP_PROPERTY_DEFAULT;
    // With autoenable off the group itself changes to enabled, but its reader stays in the created
    // state and would have to be enabled by a call of its own.
    manual.autoenableCreatedEntities = 0;
    PRESGroup *manualSubscriber = group(0x09, &manual);
    PRESLocalEndpoint *manualReader = reader(manualSubscriber);
    EXPECT_TRUE(table()->enableGroup(table(), nullptr, manualSubscriber, worker()));
    EXPECT_EQ(manualSubscriber->state, PRES_ENTITY_STATE_ENABLED);
    EXPECT_EQ(manualReader->state, PRES_ENTITY_STATE_CREATED);
    EXPECT_EQ(readerRecord(manualReader)->collator, nullptr);

    // A failure to enable the endpoints fails the enabling; the group stays enabled. (A collator
    // cannot be made without room for one outstanding read.)
    PRESGroup *failing = group(0x09);
    PRESPsReaderProperty unusable = PRES_PS_READER_PROPERTY_DEFAULT;
    unusable.readerResourceLimits.initialOutstandingReads = 0;
    ASSERT_NE(create(failing, PRES_ENTITY_KIND_READER_WITH_KEY, &unusable), nullptr);
    LogCapture capture(&QAVLog_g_maskPres);
    int32_t failReason = 0;
    // The failure is logged at two levels, by the function that works with a cursor and by the
    // table entry that calls it. Both lines are checked below, which shows that the error is
    // passed up and not swallowed on the way.
    EXPECT_FALSE(table()->enableGroup(table(), &failReason, failing, worker()));
    EXPECT_EQ(failReason, PRES_RETCODE_ERROR);
    EXPECT_EQ(failing->state, PRES_ENTITY_STATE_ENABLED);
    EXPECT_TRUE(
        capture.contains("PRESPsService_enableGroupWithCursor:!enableAllLocalEndpointsInGroupWithCursor\n"));
    EXPECT_TRUE(capture.contains("PRESPsService_enableGroup:!enableGroupWithCursor\n"));
}

// Follows one subscriber through a refused destruction, the emptying of the group, the successful
// destruction, and two more attempts. Those two are turned down for different reasons: one reaches
// the record and sees its state, the other no longer finds the record.
TEST_F(PsGroupTest, DestructionIsRefusedWhileAReaderIsLeftAndOnlyOnce) {
    std::string partition = "P";
    PRESPsReaderGroupProperty property = PRES_PS_READER_GROUP_PROPERTY_DEFAULT;
    property.partition = Ps_partition(partition);
    PRESGroup *g = group(0x09, &property);
    ASSERT_NE(g, nullptr);
    ASSERT_NE(reader(g), nullptr);
    PRESPsReaderGroupRW *rw = readerGroupRecord(g);
    const REDAWeakReference partitionWR = rw->partitionWR;
    ASSERT_GE(partitionCount(partitionWR), 1);
    PRESStatusCondition &condition = rw->handleStorage.statusCondition;
    // Raising a status makes the condition's trigger value 1 before it is attached to a wait set.
    // The trueCount of 0 checked later then shows that detaching also took the condition out of
    // the wait set's count of true conditions.
    PRESStatusCondition_setStatusChanges(&condition, PRES_STATUS_DATA_ON_READERS, false, worker());
    ASSERT_EQ(condition.base.triggerValue, 1);
    prestest::PsWaitSetFixture waitSet;
    ASSERT_TRUE(waitSet.attach(&condition.base));

    LogCapture capture(&QAVLog_g_maskPres);
    int32_t failReason = 0;
    // The reader keeps localEndpointCount above 0, which makes this
    // PRES_RETCODE_PRECONDITION_NOT_MET and not a plain error: the caller can remove the endpoints
    // and try again, as happens below.
    EXPECT_FALSE(table()->destroyGroup(table(), &failReason, g, worker()));
    EXPECT_EQ(failReason, PRES_RETCODE_PRECONDITION_NOT_MET);
    EXPECT_TRUE(capture.contains("PRESPsService_destroyGroupWithCursor:!no local endpoint in group\n"));
    EXPECT_TRUE(capture.contains("PRESPsService_destroyGroup:!delete group\n"));
    // The condition left its wait sets all the same; the group is otherwise untouched.
    EXPECT_EQ(REDAInlineList_getSize(&condition.base.waitSets), 0);
    // The attachment is recorded on both sides, in the condition's list of wait sets and in the
    // wait set's list of conditions, so both lists have to be empty.
    EXPECT_EQ(REDAInlineList_getSize(&waitSet.waitSet.conditions), 0);
    EXPECT_EQ(waitSet.waitSet.trueCount, 0);
    EXPECT_EQ(g->state, PRES_ENTITY_STATE_CREATED);
    EXPECT_EQ(userGroups(PRES_PS_SERVICE_READER_GROUP), 1);

    ASSERT_TRUE(table()->destroyAllLocalEndpointsInGroup(table(), &failReason, g, worker()));
    EXPECT_EQ(failReason, PRES_RETCODE_OK);
    EXPECT_EQ(rw->localEndpointCount, 0);
    // A worker that stood on the record before it went finds it destroyed.
    REDACursor *held = PRESPsService_startCursor(&service()->readerGroupTable, 2, "pres psReaderGroup", false,
                                                 "PsGroupTest", worker());
    ASSERT_NE(held, nullptr);
    const CursorFinishGuard finishHeld(held);
    // The cursor must be placed on the record before the destruction, because the weak reference
    // no longer leads to it afterwards.
    ASSERT_TRUE(REDACursor_gotoWeakReference(held, nullptr, &rw->handleStorage.recordWR));

    EXPECT_TRUE(table()->destroyGroup(table(), &failReason, g, worker()));
    EXPECT_EQ(failReason, PRES_RETCODE_OK);
    EXPECT_EQ(g->state, PRES_ENTITY_STATE_DESTROYED);
    EXPECT_EQ(rw->listenerMask, PRES_LISTENER_MASK_ALL);
    // The cleared pointer and the single deletion belong together: a later pass over the same
    // record finds no connection group that it could delete a second time.
    EXPECT_EQ(rw->connectionGroup, nullptr);
    EXPECT_EQ(psGroupFakes().connectionGroupsDeleted.load(), 1);
    EXPECT_EQ(partitionRecords(), 0);
    EXPECT_EQ(userGroups(PRES_PS_SERVICE_READER_GROUP), 0);
    EXPECT_FALSE(table()->hasGroup(table(), worker()));

    capture.clear();
    // The cursor still yields the same record at the same address, so the next call is stopped by
    // the group's state and not by a failed lookup.
    void *record = REDACursor_modifyReadWriteArea(held);
    ASSERT_EQ(record, rw);
    // Enters below the table's destroyGroup with the cursor already in place. Going through the
    // handle would fail earlier, at the lookup, and the check of the state would not be reached.
    EXPECT_FALSE(PRESPsService_destroyGroupWithCursor(service(), nullptr, PRES_GROUP_KIND_READER, held,
                                                      record, worker()));
    EXPECT_TRUE(
        capture.contains("PRESPsService_destroyGroupWithCursor:pres psReaderGroup already destroyed\n"))
        << capture.text();
    REDACursor_finish(held);

    // Through its handle a destroyed group's record is gone.
    capture.clear();
    // This attempt starts from the handle and fails at the weak reference. The reason is therefore
    // PRES_RETCODE_ERROR, not the unmet precondition that a group with endpoints gives.
    EXPECT_FALSE(table()->destroyGroup(table(), &failReason, g, worker()));
    EXPECT_EQ(failReason, PRES_RETCODE_ERROR);
    EXPECT_TRUE(capture.contains("PRESPsService_destroyGroup:!goto WR pres psReaderGroup\n"));
    // Still 0 and not negative: the two refused attempts did not lower the count again.
    EXPECT_EQ(userGroups(PRES_PS_SERVICE_READER_GROUP), 0);
}

// The walk over a group's endpoints does not stop at the first failure. It removes what it can,
// returns false if anything was left, and can be repeated once the obstacles are gone. The readers
// of a second subscriber show that the walk stays within its group.
TEST_F(PsGroupTest, DestroyingAGroupsEndpointsGoesOnPastFailuresAndLeavesOtherGroupsAlone) {
    PRESGroup *subscriber = group(0x09);
    PRESGroup *other = group(0x09);
    PRESLocalEndpoint *readers[3] = {reader(subscriber), reader(subscriber), reader(subscriber)};
    PRESLocalEndpoint *otherReader = reader(other);
    ASSERT_NE(otherReader, nullptr);
    for (PRESLocalEndpoint *r : readers) {
        ASSERT_NE(r, nullptr);
    }
    ASSERT_EQ(readerGroupRecord(subscriber)->localEndpointCount, 3);
    // The second reader's condition cannot be deleted (its area, lower than those the walk holds,
    // cannot be entered) and the third still counts a read condition: both stay, with the third's
    // fail reason, and the first goes.
    PRESCondition *stuck =
        PRESPsReader_createReadCondition(reinterpret_cast<PRESPsReader *>(readers[1]), PRES_ANY_STATE,
                                         PRES_ANY_STATE, PRES_ANY_STATE, worker());
    ASSERT_NE(stuck, nullptr);
    REDAExclusiveArea *low = REDADatabase_createExclusiveArea(f.database, 1, worker());
    ASSERT_NE(low, nullptr);
    // Gives the read condition an area of level 1 for a while. The original area comes back with
    // restore() further down, before the walk is repeated.
    ScopedValue stuckArea(stuck->exclusiveArea, low);
    // The count is raised without making a condition. The walk finds nothing to delete that would
    // bring it back to 0, so this reader fails at its own deletion, one step later than the second
    // reader.
    ScopedValue countedCondition(readerRecord(readers[2])->readConditionCount, 1);
    LogCapture capture(&QAVLog_g_maskPres);
    int32_t failReason = 0;
    EXPECT_FALSE(table()->destroyAllLocalEndpointsInGroup(table(), &failReason, subscriber, worker()));
    EXPECT_EQ(failReason, 0x020D1014);
    EXPECT_TRUE(capture.contains(
        "PRESPsService_destroyAllLocalEndpointsInGroupWithCursor:!delete read conditions\n"));
    EXPECT_TRUE(capture.contains(
        "PRESPsService_destroyAllLocalEndpointsInGroup:!destroyAllLocalEndpointsInGroupWithCursor\n"));
    EXPECT_TRUE(capture.contains("PRESPsReader_destroyAllConditionsWithCursor:!delete read condition\n"));
    EXPECT_TRUE(
        capture.contains("PRESPsService_destroyAllLocalEndpointsInGroupWithCursor:!delete local reader\n"));
    EXPECT_EQ(readers[0]->state, PRES_ENTITY_STATE_DESTROYED);
    EXPECT_EQ(readers[1]->state, PRES_ENTITY_STATE_CREATED);
    EXPECT_EQ(readers[2]->state, PRES_ENTITY_STATE_CREATED);
    // Three readers less the first one, which was destroyed although the two after it failed.
    EXPECT_EQ(readerGroupRecord(subscriber)->localEndpointCount, 2);
    EXPECT_EQ(readerGroupRecord(other)->localEndpointCount, 1);
    EXPECT_EQ(otherReader->state, PRES_ENTITY_STATE_CREATED);
    // Two readers are left in this subscriber and one in the other.
    EXPECT_EQ(endpointRecords(false), 3);

    // A writer that cannot be destroyed (it is being destroyed already) fails the walk, which
    // goes on with the next.
    PRESGroup *publisher = group(0x08);
    PRESLocalEndpoint *writers[2] = {writer(publisher), writer(publisher)};
    ASSERT_NE(writers[0], nullptr);
    ASSERT_NE(writers[1], nullptr);
    // Set by hand to imitate a destruction already under way. It is put back below, or later
    // attempts to destroy this writer would be refused as well.
    writers[0]->state = PRES_ENTITY_STATE_BEING_DESTROYED;
    capture.clear();
    EXPECT_FALSE(table()->destroyAllLocalEndpointsInGroup(table(), &failReason, publisher, worker()));
    EXPECT_EQ(failReason, PRES_RETCODE_ERROR);
    EXPECT_TRUE(
        capture.contains("PRESPsService_destroyAllLocalEndpointsInGroupWithCursor:!delete local writer\n"));
    // The second writer comes after the failing one and is destroyed all the same; the count of 1
    // that remains is the first writer.
    EXPECT_EQ(writers[1]->state, PRES_ENTITY_STATE_DESTROYED);
    EXPECT_EQ(writerGroupRecord(publisher)->localEndpointCount, 1);
    writers[0]->state = PRES_ENTITY_STATE_CREATED;

    // Once nothing fails the group empties; an empty group succeeds at once.
    stuckArea.restore();
    EXPECT_TRUE(REDADatabase_releaseExclusiveArea(f.database, low, worker()));
    countedCondition.restore();
    EXPECT_TRUE(table()->destroyAllLocalEndpointsInGroup(table(), &failReason, subscriber, worker()));
    EXPECT_EQ(failReason, PRES_RETCODE_OK);
    EXPECT_EQ(readerGroupRecord(subscriber)->localEndpointCount, 0);
    // This second call meets a group with no endpoints left and still returns true, so callers
    // need not ask beforehand whether there is anything to destroy.
    EXPECT_TRUE(table()->destroyAllLocalEndpointsInGroup(table(), nullptr, subscriber, worker()));
    EXPECT_TRUE(table()->destroyGroup(table(), nullptr, subscriber, worker()));
    EXPECT_EQ(readerGroupRecord(other)->localEndpointCount, 1);
}

// Each case changes one setting twice. The first change comes before enabling and must be taken;
// the second, after enabling, goes back to the default and must be refused. Reading the property
// before and after the refusal shows that nothing was applied in part.
TEST_F(PsGroupTest, ImmutableSettingsChangeBeforeEnablingOnly) {
    struct Case {
        const char *name;
        bool writers;
        std::function<void(PRESPsWriterGroupProperty &)> changeWriter;
        std::function<void(PRESPsReaderGroupProperty &)> changeReader;
    };
    // The writers flag has to agree with the function that is filled in. The other one is empty,
    // and calling an empty std::function throws std::bad_function_call.
    const Case cases[] = {
        {"subscriber access scope", false, nullptr,
         [](PRESPsReaderGroupProperty &p) { p.presentation.access_scope = 1; }},
        {"subscriber coherent access", false, nullptr,
         [](PRESPsReaderGroupProperty &p) { p.presentation.coherent_access = 1; }},
        {"subscriber exemption", false, nullptr, [](PRESPsReaderGroupProperty &p) { p.isExempt = 1; }},
        {"publisher ordered access", true,
         [](PRESPsWriterGroupProperty &p) { p.presentation.ordered_access = 1; }, nullptr},
        {"publisher thread priority", true,
         [](PRESPsWriterGroupProperty &p) {
             p.asynchronousPublisher.asynchronousPublisherThread.priority = 9;
         },
         nullptr},
        {"publisher batch blocking", true,
         [](PRESPsWriterGroupProperty &p) { p.asynchronousPublisher.asynchronousBatchBlockingKind = 2; },
         nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PRESPsWriterGroupProperty writerGroupProperty = PRES_PS_WRITER_GROUP_PROPERTY_DEFAULT;
        PRESPsReaderGroupProperty readerGroupProperty = PRES_PS_READER_GROUP_PROPERTY_DEFAULT;
        // The pointer is taken once and stays good for the whole case, since the two properties
        // are changed in place. Both calls of setGroupProperty below therefore see the values
        // assigned just before them.
        const void *property =
            c.writers ? static_cast<const void *>(&writerGroupProperty) : &readerGroupProperty;
        PRESGroup *g = group(c.writers ? 0x08 : 0x09);
        ASSERT_NE(g, nullptr);
        // Before enabling the change is taken.
        if (c.writers) {
            c.changeWriter(writerGroupProperty);
        } else {
            c.changeReader(readerGroupProperty);
        }
        int32_t failReason = 0;
        ASSERT_TRUE(table()->setGroupProperty(table(), &failReason, g, property, worker()));
        EXPECT_EQ(failReason, PRES_RETCODE_OK);
        ASSERT_TRUE(table()->enableGroup(table(), nullptr, g, worker()));
        // Just the property of the case's own kind is read back; the other stays zeroed and is not
        // looked at.
        const PRESPsWriterGroupProperty writerBefore =
            c.writers ? writerProperty(g) : PRESPsWriterGroupProperty{};
        const PRESPsReaderGroupProperty readerBefore =
            c.writers ? PRESPsReaderGroupProperty{} : readerProperty(g);
        if (c.writers) {
            EXPECT_EQ(writerBefore.presentation.ordered_access,
                      writerGroupProperty.presentation.ordered_access);
            EXPECT_EQ(writerBefore.asynchronousPublisher.asynchronousPublisherThread.priority,
                      writerGroupProperty.asynchronousPublisher.asynchronousPublisherThread.priority);
            EXPECT_EQ(writerBefore.asynchronousPublisher.asynchronousBatchBlockingKind,
                      writerGroupProperty.asynchronousPublisher.asynchronousBatchBlockingKind);
        } else {
            EXPECT_EQ(readerBefore.presentation.access_scope, readerGroupProperty.presentation.access_scope);
            EXPECT_EQ(readerBefore.presentation.coherent_access,
                      readerGroupProperty.presentation.coherent_access);
            EXPECT_EQ(readerBefore.isExempt, readerGroupProperty.isExempt);
        }

        // Once enabled it is refused, and so is everything that came with it.
        writerGroupProperty = PRES_PS_WRITER_GROUP_PROPERTY_DEFAULT;
        readerGroupProperty = PRES_PS_READER_GROUP_PROPERTY_DEFAULT;
        // Autoenable may change on an enabled group, as the end of this test shows. Sent along
        // with a forbidden change it must be refused too, so the group is expected to keep 1 and
        // not take this 0.
        writerGroupProperty.autoenableCreatedEntities = readerGroupProperty.autoenableCreatedEntities = 0;
        LogCapture capture(&QAVLog_g_maskPres);
        EXPECT_FALSE(table()->setGroupProperty(table(), &failReason, g, property, worker()));
        EXPECT_EQ(failReason, PRES_RETCODE_IMMUTABLE_POLICY);
        const std::string line =
            c.writers ? "PRESPsServiceWriterGroupRW_copyFromProperty:!modify immutable property "
                        "of pres psWriterGroup\n"
                      : "PRESPsServiceReaderGroupRW_copyFromProperty:!modify immutable property "
                        "of pres psReaderGroup\n";
        EXPECT_TRUE(capture.contains(line)) << capture.text();
        if (c.writers) {
            const PRESPsWriterGroupProperty after = writerProperty(g);
            const PRESAsynchronousPublisherQosPolicy &a = after.asynchronousPublisher;
            const PRESAsynchronousPublisherQosPolicy &b = writerBefore.asynchronousPublisher;
            EXPECT_EQ(after.presentation.access_scope, writerBefore.presentation.access_scope);
            EXPECT_EQ(after.presentation.coherent_access, writerBefore.presentation.coherent_access);
            EXPECT_EQ(after.presentation.ordered_access, writerBefore.presentation.ordered_access);
            EXPECT_EQ(a.disableAsynchronousWrite, b.disableAsynchronousWrite);
            EXPECT_EQ(a.asynchronousPublisherThread.priority, b.asynchronousPublisherThread.priority);
            EXPECT_EQ(a.asynchronousPublisherThread.mask, b.asynchronousPublisherThread.mask);
            EXPECT_EQ(a.disableAsynchronousBatch, b.disableAsynchronousBatch);
            EXPECT_EQ(a.asynchronousBatchThread.mask, b.asynchronousBatchThread.mask);
            EXPECT_EQ(a.asynchronousBatchBlockingKind, b.asynchronousBatchBlockingKind);
            EXPECT_EQ(after.isExempt, writerBefore.isExempt);
            EXPECT_EQ(after.autoenableCreatedEntities, 1);
        } else {
            const PRESPsReaderGroupProperty after = readerProperty(g);
            EXPECT_EQ(after.presentation.access_scope, readerBefore.presentation.access_scope);
            EXPECT_EQ(after.presentation.coherent_access, readerBefore.presentation.coherent_access);
            EXPECT_EQ(after.presentation.ordered_access, readerBefore.presentation.ordered_access);
            EXPECT_EQ(after.isExempt, readerBefore.isExempt);
            EXPECT_EQ(after.autoenableCreatedEntities, 1);
        }
        // Exempt groups are left by the service-wide destruction: this one goes here.
        EXPECT_TRUE(table()->destroyGroup(table(), nullptr, g, worker()));
    }

    // A refused property keeps the group data it would have emptied.
    std::string data = "keep";
    PRESPsReaderGroupProperty property = PRES_PS_READER_GROUP_PROPERTY_DEFAULT;
    property.groupData = Ps_octets(data);
    PRESGroup *g = group(0x09, &property);
    ASSERT_TRUE(table()->enableGroup(table(), nullptr, g, worker()));
    // One buffer is out, the one that holds "keep". The count is compared again after the refusal
    // and after the accepted change.
    ASSERT_EQ(Pres_buffersOut(service()->readerGroupGroupDataPool), 1);
    property = PRES_PS_READER_GROUP_PROPERTY_DEFAULT;
    // The new property carries no group data and a forbidden change of ordered access. If the copy
    // released the group data before checking the immutable settings, the data would be lost
    // although the call failed.
    property.presentation.ordered_access = 1;
    EXPECT_FALSE(table()->setGroupProperty(table(), nullptr, g, &property, worker()));
    EXPECT_EQ(Ps_string(readerGroupRecord(g)->property.groupData), data);
    EXPECT_EQ(Pres_buffersOut(service()->readerGroupGroupDataPool), 1);
    // Mutable settings change on an enabled group.
    property.presentation.ordered_access = 0;
    property.autoenableCreatedEntities = 0;
    EXPECT_TRUE(table()->setGroupProperty(table(), nullptr, g, &property, worker()));
    EXPECT_EQ(readerProperty(g).autoenableCreatedEntities, 0);
    EXPECT_EQ(readerGroupRecord(g)->property.groupData.length, 0);
    // Group data that becomes empty returns its buffer to the pool, where the refused call had
    // left it in use.
    EXPECT_EQ(Pres_buffersOut(service()->readerGroupGroupDataPool), 0);
}

// What the group's endpoints are then told is shown with the propagation's own tests.
TEST_F(PsGroupTest, GroupDataAndPartitionChangesKeepTheGroupsBufferAndPartitionRecords) {
    std::string firstData = "a";
    std::string firstPartition = "P";
    PRESPsWriterGroupProperty property = PRES_PS_WRITER_GROUP_PROPERTY_DEFAULT;
    property.groupData = Ps_octets(firstData);
    property.partition = Ps_partition(firstPartition);
    PRESGroup *g = group(0x08, &property);
    ASSERT_NE(g, nullptr);
    ASSERT_TRUE(table()->enableGroup(table(), nullptr, g, worker()));
    // Fetched once and read after each step: changing the property keeps the group's record in its
    // place.
    PRESPsWriterGroupRW *rw = writerGroupRecord(g);
    REDAFastBufferPool *pool = service()->writerGroupGroupDataPool;

    struct Step {
        std::string groupData;
        std::string partition;
        int32_t buffersOut;  // the group's group-data buffer
    };
    // Each step starts from what the step before left. From "a" to "b" the number of buffers stays
    // 1, so the new data does not cost a second buffer. From "P" to "Q" the number of partition
    // records stays 1, because "P" goes when "Q" replaces it. The last step takes a buffer again
    // after the group had none.
    const Step steps[] = {
        {"a", "P", 1},                               // nothing changed
        {"b", "P", 1}, {"b", "Q", 1}, {"", "Q", 0},  // emptied group data gives its buffer back
        {"", "", 0},                                 // the partition dropped
        {"", "", 0},   {"c", "", 1},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.groupData + "/" + step.partition);
        // The steps are const while the descriptor helpers need strings they may point into, so
        // each round works on copies that live through the call.
        std::string data = step.groupData;
        std::string partition = step.partition;
        property.groupData = Ps_octets(data);
        property.partition = Ps_partition(partition);
        int32_t failReason = 0;
        ASSERT_TRUE(table()->setGroupProperty(table(), &failReason, g, &property, worker()));
        EXPECT_EQ(failReason, PRES_RETCODE_OK);
        EXPECT_EQ(Ps_string(rw->property.groupData), step.groupData);
        EXPECT_EQ(Pres_buffersOut(pool), step.buffersOut);
        EXPECT_EQ(partitionRecords(),
                  step.partition.empty() ? 0 : 1);  // the old one went with its last holder
    }
}

// The caller provides the buffers and their capacities, and the service copies into them. The test
// first gives enough room, then too little for one of the two at a time, so that each refusal can
// be tied to its own log line.
TEST_F(PsGroupTest, ThePropertyIsReadIntoTheCallersBuffers) {
    std::string partition = "A,B";
    std::string data = "octets";
    PRESPsReaderGroupProperty property = PRES_PS_READER_GROUP_PROPERTY_DEFAULT;
    property.presentation = {1, 0, 1};
    property.partition = Ps_partition(partition);
    property.groupData = Ps_octets(data);
    property.isExempt = 1;
    PRESGroup *g = group(0x09, &property);
    ASSERT_NE(g, nullptr);

    char partitionBuffer[16] = {};
    unsigned char dataBuffer[16] = {};
    PRESPsReaderGroupProperty out = {};
    // The descriptor starts with 16 bytes of room and a length of 0. The service is expected to
    // fill in the length and leave the pointer alone.
    out.partition = {(int32_t)sizeof(partitionBuffer), 0, partitionBuffer};
    out.groupData = {(int32_t)sizeof(dataBuffer), 0, dataBuffer};
    ASSERT_TRUE(table()->getGroupProperty(table(), &out, g, worker()));
    EXPECT_EQ(out.presentation.access_scope, 1);
    EXPECT_EQ(out.presentation.ordered_access, 1);
    EXPECT_EQ(out.isExempt, 1);
    EXPECT_EQ(out.autoenableCreatedEntities, 1);
    // Still the caller's own array: the property is copied into it, and the pointer is not
    // exchanged for one into the group's record.
    EXPECT_EQ(out.partition.buffer, partitionBuffer);
    EXPECT_EQ(std::string(out.partition.buffer, (size_t)out.partition.length), partition);
    EXPECT_EQ(out.groupData.buffer, dataBuffer);
    EXPECT_EQ(Ps_string(out.groupData), data);

    LogCapture capture(&QAVLog_g_maskPres);
    // Six octets do not fit into three, so the group data is refused while the partition buffer is
    // still large enough.
    out.groupData = {3, 0, dataBuffer};
    EXPECT_FALSE(table()->getGroupProperty(table(), &out, g, worker()));
    EXPECT_TRUE(capture.contains("PRESPsService_getGroupProperty:!copy group data\n"));
    // Room for the group data again, so that the next refusal can come from the partition alone.
    out.groupData = {(int32_t)sizeof(dataBuffer), 0, dataBuffer};
    // "A,B" has three characters but needs a fourth byte for its terminator, so a capacity of 3 is
    // one too few.
    out.partition = {3, 0, partitionBuffer};
    EXPECT_FALSE(table()->getGroupProperty(table(), &out, g, worker()));
    EXPECT_TRUE(capture.contains("PRESPsService_getGroupProperty:!copy partition to property\n"));
    EXPECT_TRUE(table()->destroyGroup(table(), nullptr, g, worker()));  // exempt
}

// Setting a group's listener has two effects: the endpoints' records get the listener and its
// mask, and a notify event may be posted for the group. The first happens in each of the cases,
// the second just when the group is enabled, a listener is given and the mask is not 0.
TEST_F(PsGroupTest, AGroupListenerReachesItsEndpointsAndIsToldOfPendingStatusesWhenEnabled) {
    ASSERT_TRUE(PRESTopic_enable(topic, nullptr, worker()));
    // The callbacks stay null because the test compares the addresses of the listeners. No
    // notification is delivered here; the event is merely looked up while pending.
    PRESPsReaderGroupListener readerGroupListener = {};
    PRESPsWriterGroupListener writerGroupListener = {};
    struct Case {
        const char *name;
        bool writers;
        bool enabled;
        bool withListener;
        uint32_t mask;
        bool posted;
    };
    // The first three cases each lack one of the three conditions for an event: an enabled group,
    // a listener, a mask other than 0. The last two meet them all, once for each kind of group.
    const Case cases[] = {
        {"not enabled", false, false, true, 0x4, false}, {"no listener", false, true, false, 0x4, false},
        {"no mask", false, true, true, 0, false},        {"subscriber", false, true, true, 0x4, true},
        {"publisher", true, true, true, 0x200, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PRESGroup *g = group(c.writers ? 0x08 : 0x09);
        ASSERT_NE(g, nullptr);
        PRESLocalEndpoint *endpoints[2] = {c.writers ? writer(g) : reader(g),
                                           c.writers ? writer(g) : reader(g)};
        ASSERT_NE(endpoints[1], nullptr);
        if (c.enabled) {
            ASSERT_TRUE(table()->enableGroup(table(), nullptr, g, worker()));
        }
        const void *listener = !c.withListener ? nullptr
                               : c.writers     ? static_cast<const void *>(&writerGroupListener)
                                               : &readerGroupListener;
        // An endpoint being destroyed keeps what it had.
        ScopedValue beingDestroyed(endpoints[1]->state, PRES_ENTITY_STATE_BEING_DESTROYED);
        int32_t failReason = 0;
        ASSERT_TRUE(table()->setGroupListener(table(), &failReason, g, listener, c.mask, worker()));
        // The state goes back before the checks, so that the endpoint can be destroyed normally
        // later on. What setGroupListener did or did not write to its record is settled by then.
        beingDestroyed.restore();
        EXPECT_EQ(failReason, PRES_RETCODE_OK);
        EXPECT_EQ(table()->getGroupListener(table(), g, worker()), listener);
        if (c.writers) {
            EXPECT_EQ(writerRecord(endpoints[0])->groupListener, listener);
            EXPECT_EQ(writerRecord(endpoints[0])->groupListenerMask, c.mask);
            // Null is what the record held from its creation, so the update passed over the
            // endpoint that was being destroyed.
            EXPECT_EQ(writerRecord(endpoints[1])->groupListener, nullptr);
        } else {
            EXPECT_EQ(readerRecord(endpoints[0])->groupListener, listener);
            EXPECT_EQ(readerRecord(endpoints[0])->groupListenerMask, c.mask);
            EXPECT_EQ(readerRecord(endpoints[1])->groupListener, nullptr);
        }
        // Groups of earlier cases still exist, but the search goes by this group's record, so an
        // event posted for one of them cannot be taken for this one.
        QAVEventGeneratorEvent *event = pendingNotify(g);
        if (!c.posted) {
            EXPECT_EQ(event, nullptr);
            continue;
        }
        ASSERT_NE(event, nullptr);
        uint32_t mask = 0;
        // The event's storage holds the weak reference first and the mask right behind it. memcpy
        // reads the mask from the byte storage without relying on its alignment or on a cast.
        memcpy(&mask, event->storage + sizeof(REDAWeakReference), sizeof(mask));
        EXPECT_EQ(mask, c.mask);
        EXPECT_EQ(event->time.sec, 0);
        EXPECT_EQ(event->snooze.sec, 0);
    }
}

// Looks up by guid in the whole service, by guid within one group, and by topic name within one
// group. An entity that is not found gives null in each of them, also when it exists but belongs
// to another group.
TEST_F(PsGroupTest, LookupsAnswerOnlyTheParticipantsOwnGuidsAndTheGroupsOwnEndpoints) {
    PRESGroup *publisher = group(0x08);
    PRESGroup *subscriber = group(0x09);
    PRESLocalEndpoint *w = writer(publisher);
    PRESLocalEndpoint *r = reader(subscriber);
    ASSERT_NE(w, nullptr);
    ASSERT_NE(r, nullptr);
    struct Entity {
        // An untyped pointer, because lookupEntity answers groups and endpoints alike and the test
        // compares addresses.
        const void *handle;
        MIGGuid guid;
    };
    const Entity entities[] = {
        {publisher, publisher->guid}, {subscriber, subscriber->guid}, {w, w->guid}, {r, r->guid}};
    for (const Entity &entity : entities) {
        const MIGGuid &guid = entity.guid;
        SCOPED_TRACE(guid.objectId);
        EXPECT_EQ(table()->lookupEntity(table(), nullptr, &guid, worker()), entity.handle);
        MIGGuid foreign = guid;
        // The object id stays that of an existing entity while the prefix differs from the
        // participant's. A lookup that went by the object id alone would wrongly find it.
        foreign.prefix.hostId += 1;
        EXPECT_EQ(table()->lookupEntity(table(), nullptr, &foreign, worker()), nullptr);
    }
    MIGGuid other = w->guid;
    // Here it is the other way round: the prefix is the participant's own, but no entity of this
    // test has the object id 0x01.
    other.objectId = 0x01;
    EXPECT_EQ(table()->lookupEntity(table(), nullptr, &other, worker()), nullptr);
    // An endpoint on its way out is not found.
    w->state = PRES_ENTITY_STATE_BEING_DESTROYED;
    EXPECT_EQ(table()->lookupEntity(table(), nullptr, &w->guid, worker()), nullptr);
    EXPECT_EQ(table()->lookupEndpointByGuidFromGroup(table(), publisher, &w->guid, worker()), nullptr);
    w->state = PRES_ENTITY_STATE_CREATED;

    EXPECT_EQ(table()->lookupEndpointByGuidFromGroup(table(), publisher, &w->guid, worker()), w);
    EXPECT_EQ(table()->lookupEndpointByGuidFromGroup(table(), subscriber, &r->guid, worker()), r);
    // The writer exists and its guid is right, but it belongs to the publisher, so the subscriber
    // does not answer it.
    EXPECT_EQ(table()->lookupEndpointByGuidFromGroup(table(), subscriber, &w->guid, worker()), nullptr);
    MIGGuid foreign = w->guid;
    foreign.prefix.appId += 1;
    EXPECT_EQ(table()->lookupEndpointByGuidFromGroup(table(), publisher, &foreign, worker()), nullptr);

    EXPECT_EQ(table()->lookupEndpointFromGroup(table(), publisher, "Topic", worker()), w);
    EXPECT_EQ(table()->lookupEndpointFromGroup(table(), subscriber, "Topic", worker()), r);
    EXPECT_EQ(table()->lookupEndpointFromGroup(table(), publisher, "None", worker()), nullptr);
    PRESGroup *empty = group(0x09);
    // A group without endpoints gives null for a topic name that other groups do have endpoints
    // for.
    EXPECT_EQ(table()->lookupEndpointFromGroup(table(), empty, "Topic", worker()), nullptr);
}

// The service's side of a reader joining a content-filtered topic, as far as the lookup needs it:
// the reader record gets a compiled filter.
bool Ps_takeFilter(PRESService *service, void *reader, int32_t, const void *, const void *, REDAWorker *) {
    auto *ps = reinterpret_cast<PRESPsService *>(service);
    // The service passes the address of the record's handleStorage member. Taking off that
    // member's offset leads back to the start of the record, where the filter policy can be
    // reached.
    auto *record = reinterpret_cast<PRESPsServiceReaderRW *>(static_cast<char *>(reader) -
                                                             offsetof(PRESPsServiceReaderRW, handleStorage));
    // A policy that is already there is kept, so a repeated call takes no second buffer from the
    // pool.
    if (record->contentFilterPolicy == nullptr) {
        record->contentFilterPolicy = static_cast<PRESContentFilterPolicy *>(
            REDAFastBufferPool_getBuffer(ps->readerContentFilterPolicyPool));
    }
    // False if the pool had no buffer to give, so the caller learns that the reader has no filter.
    return record->contentFilterPolicy != nullptr;
}

TEST_F(PsGroupTest, AReaderGroupAnswersItsOwnReadersOfAContentFilteredTopic) {
    // Must be in place before the reader is associated below, since the association reaches the
    // service through this function pointer.
    service()->base.notifyOfContentFilterPolicyChange = Ps_takeFilter;
    PRESGroup *first = group(0x09);
    PRESGroup *second = group(0x09);
    PRESLocalEndpoint *plain = reader(first);
    PRESLocalEndpoint *filtered = reader(second);
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(filtered, nullptr);
    PRESContentFilteredTopic *cft = PRESParticipant_createContentFilteredTopic(
        f.participant, nullptr, "Filtered", topic, "x > 1",
        PRESContentFilteredTopic_newParameterBlock(nullptr, 0), 0, nullptr, nullptr, worker());
    ASSERT_NE(cft, nullptr);
    ASSERT_TRUE(PRESContentFilteredTopic_associateReader(cft, filtered, nullptr, worker()));
    // Confirms that the association went through Ps_takeFilter. Without the policy in the record
    // the reader would still look like a plain one to the lookup, and the cases below would test
    // nothing.
    ASSERT_NE(readerRecord(filtered)->contentFilterPolicy, nullptr);

    struct Case {
        PRESGroup *group;
        const char *name;
        PRESLocalEndpoint *expected;
    };
    // The two subscribers differ in one point: the first has a plain reader of the topic, the
    // second has one reader, associated with the filtered topic. Asking both for both names covers
    // a match on the filtered name, the plain match, and the fallback from the related topic to
    // the filtered reader.
    const Case cases[] = {
        {second, "Filtered", filtered},  // by the filtered topic's own name
        {first, "Filtered", nullptr},    // another subscriber's reader is not this one's
        {first, "Topic", plain},         // its plain reader of the related topic
        {second, "Topic", filtered},     // no plain reader: the one through the related topic
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.group == first ? " of the first" : " of the second"));
        EXPECT_EQ(table()->lookupEndpointFromGroup(table(), c.group, c.name, worker()), c.expected);
    }

    // Undone in the reverse order of the set-up: the reader leaves the filtered topic first, then
    // the topic is destroyed.
    ASSERT_TRUE(PRESContentFilteredTopic_disassociateReader(f.participant, filtered, nullptr, worker()));
    ASSERT_TRUE(PRESParticipant_destroyContentFilteredTopic(f.participant, nullptr, cft, worker()));
}

TEST_F(PsGroupTest, IterationByKindSkipsVendorAndBuiltinGroups) {
    // The ids follow from the shared writer counter: 0x008, 0x148, 0x2c8 and 0x308. The second
    // user publisher is thus 0x308 and not 0x108, which is what the first case expects.
    const uint32_t kinds[] = {0x08, 0x48, 0xc8, 0x08};
    for (uint32_t kind : kinds) {
        ASSERT_NE(group(kind), nullptr);
    }
    ASSERT_NE(group(0x09), nullptr);
    struct Case {
        int32_t groupKind;
        uint32_t kind;
        std::vector<uint32_t> objectIds;
    };
    // The kind has to match as a whole, vendor and built-in bits included. Asking for 0x08 skips
    // 0x148 and 0x2c8, and asking for 0x3e finds nothing although a reader group of kind 0x09
    // exists.
    const Case cases[] = {
        {PRES_GROUP_KIND_WRITER, 0x08, {0x008, 0x308}},
        {PRES_GROUP_KIND_WRITER, 0x48, {0x148}},
        {PRES_GROUP_KIND_WRITER, 0xc8, {0x2c8}},
        {PRES_GROUP_KIND_READER, 0x09, {0x009}},
        {PRES_GROUP_KIND_READER, 0x3e, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        int32_t failReason = 0;
        REDACursor *iterator = PRESPsService_getIterator(service(), &failReason, c.groupKind, worker());
        ASSERT_NE(iterator, nullptr);
        EXPECT_EQ(failReason, PRES_RETCODE_OK);
        std::vector<uint32_t> seen;
        // Null ends the loop both at the end of the table and on an error; failReason tells the
        // two apart and is therefore checked once more after the loop.
        while (PRESGroup *g = PRESPsService_getNextGroup(nullptr, &failReason, iterator, c.kind, nullptr)) {
            EXPECT_EQ(failReason, PRES_RETCODE_OK);
            seen.push_back(g->guid.objectId);
        }
        EXPECT_EQ(failReason, PRES_RETCODE_OK);
        // The iterator is a cursor borrowed from the service, so it is given back before the
        // result is compared and before the next case asks for one.
        PRESPsService_returnIterator(nullptr, iterator);
        EXPECT_EQ(seen, c.objectIds);
    }
    LogCapture capture(&QAVLog_g_maskPres);
    int32_t failReason = 0;
    // Group kind 3 is neither the writer nor the reader kind, so there is no table to iterate
    // over. The result is null, and there is no iterator to return.
    EXPECT_EQ(PRESPsService_getIterator(service(), &failReason, 3, worker()), nullptr);
    EXPECT_EQ(failReason, PRES_RETCODE_ERROR);
    EXPECT_TRUE(capture.contains("PRESPsService_getIterator:!precondition\n"));
}

}  // namespace
}  // namespace prestest
