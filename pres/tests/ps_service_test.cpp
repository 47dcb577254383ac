// The publish-subscribe service on a real participant: creation with its pools and tables,
// failures that undo what was made, enabling, the walks over the groups, shutdown and deletion,
// the object-id suffixes and the listeners.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/event/event_generator.h"
#include "platform/osapi/heap.h"
#include "platform/reda/cursor.h"
#include "platform/reda/database.h"
#include "platform/reda/hashed_skiplist.h"
#include "platform/reda/table.h"
#include "platform/reda/worker.h"
#include "platform/tests/cursor_finish_guard.h"
#include "platform/tests/log_capture.h"
#include "pres/participant/topic.h"
#include "pres/service/ps_group.h"
#include "pres/service/ps_local_endpoint.h"
#include "pres/service/ps_notify.h"
#include "pres/service/ps_remote_endpoint.h"
#include "pres/service/ps_service_internal.h"
#include "pres/tests/participant_fixture_util.h"
#include "pres/tests/ps_group_fakes.h"
#include "pres/tests/ps_service_fixture.h"

namespace {

using prestest::PsServiceFixture;

// The tables expected after a creation with the default property. Tests walk the list both ways:
// the names must be found while the service lives and must be gone after deletion or a failed
// creation. The partition table is the one that depends on a limit: it is not made when
// partitionMaxCumulativeCharacters is 0.
const char *const ALL_TABLES[] = {PRES_PS_SERVICE_WRITER_TABLE,
                                  PRES_PS_SERVICE_READER_TABLE,
                                  PRES_PS_SERVICE_REMOTE_READER_TABLE,
                                  PRES_PS_SERVICE_REMOTE_WRITER_TABLE,
                                  PRES_PS_SERVICE_WRITER_MATCHING_REMOTE_READER_TABLE,
                                  PRES_PS_SERVICE_READER_MATCHING_REMOTE_WRITER_TABLE,
                                  PRES_PS_SERVICE_READER_GROUP_TABLE,
                                  PRES_PS_SERVICE_WRITER_GROUP_TABLE,
                                  PRES_PS_SERVICE_SEMAPHORE_TABLE,
                                  PRES_PS_SERVICE_FILTERED_WRITER_REMOTE_READER_TABLE,
                                  PRES_PS_SERVICE_PARTITION_TABLE};

// Asks the database by name instead of going through the service, so it still works after the
// service was deleted or never came to be. The reference found is thrown away.
bool tableExists(PsServiceFixture &fixture, const char *name) {
    REDAWeakReference found = REDA_WEAK_REFERENCE_INVALID;
    return REDADatabase_findTable(fixture.database, &found, name, fixture.worker) != 0;
}

// The worker's cursor of a table slot, not started.
REDACursor *cursorOf(PsServiceFixture &fixture, const PRESPsServiceTable &table, int32_t slot = 0) {
    // The cursor belongs to the fixture's worker, and two calls for one slot concern the same
    // cursor. Callers therefore finish it before a helper such as addReaderGroup or groupRecords
    // starts it again.
    return static_cast<REDACursor *>(
        REDAWorker_assertObject(fixture.worker, table.cursors[slot]->objectPerWorker));
}

// The pool is named by a pointer to member, so one constant table serves the service of any
// fixture: service->*pool.pool reads the field, and name labels it in sets and messages.
struct NamedPool {
    REDAFastBufferPool *PRESPsService::*pool;
    const char *name;
};
// Two tests depend on this list being complete: one compares which pools are null with what the
// limits ask for, the other checks that no buffer is still out after finalizing. A pool left out
// here escapes both.
const NamedPool ALL_POOLS[] = {
    {&PRESPsService::writerGroupGroupDataPool, "writerGroupGroupData"},
    {&PRESPsService::readerGroupGroupDataPool, "readerGroupGroupData"},
    {&PRESPsService::writerUserDataPool, "writerUserData"},
    {&PRESPsService::writerPropertyPool, "writerProperty"},
    {&PRESPsService::readerUserDataPool, "readerUserData"},
    {&PRESPsService::readerPropertyPool, "readerProperty"},
    {&PRESPsService::readerContentFilterPolicyPool, "readerContentFilterPolicy"},
    {&PRESPsService::readerFilterPropertyPool, "readerFilterProperty"},
    {&PRESPsService::remoteWriterGroupDataPool, "remoteWriterGroupData"},
    {&PRESPsService::remoteWriterTopicDataPool, "remoteWriterTopicData"},
    {&PRESPsService::remoteWriterUserDataPool, "remoteWriterUserData"},
    {&PRESPsService::remoteReaderGroupDataPool, "remoteReaderGroupData"},
    {&PRESPsService::remoteReaderTopicDataPool, "remoteReaderTopicData"},
    {&PRESPsService::remoteReaderUserDataPool, "remoteReaderUserData"},
    {&PRESPsService::readConditionPool, "readCondition"},
    {&PRESPsService::queryConditionPool, "queryCondition"},
    {&PRESPsService::writerGroupWaitForPool, "writerGroupWaitFor"},
    {&PRESPsService::writerInlineQosPool, "writerInlineQos"},
    {&PRESPsService::writerLocatorFilterPolicyPool, "writerLocatorFilterPolicy"},
    {&PRESPsService::writerLocatorFilterPropertyPool, "writerLocatorFilterProperty"},
    {&PRESPsService::locatorFilterMatchStatusPool, "locatorFilterMatchStatus"},
};

TEST(PsServiceTest, CreatedDisabledAndRegisteredThenShutDownAndDeletedWithoutATableLeft) {
    PsServiceFixture fixture;
    ASSERT_NE(fixture.create(), nullptr);
    PRESPsService *service = fixture.service;
    EXPECT_EQ(service->enabled, 0);
    EXPECT_EQ(PRESParticipant_lookupService(fixture.participant, prestest::PS_SERVICE_ID), &service->base);
    EXPECT_EQ(service->facade, PRESParticipant_getFacade(fixture.participant));
    // The same value is the first suffix that PRESPsService_getUniqueId hands out, as the suffix
    // test below checks.
    EXPECT_EQ(service->objectIdCounter[0], 0x800000u);
    // Infinite is the neutral start of a minimum: with no reader yet, the first finite lease is
    // shorter and replaces it.
    EXPECT_EQ(service->minReaderLease.sec, QAVClockTime_INFINITE_SEC);
    // The listeners carry the service as their data, which is how a callback given just the
    // listener gets back to it.
    EXPECT_EQ(service->eventListeners.unblockWriter.listenerData, service);
    EXPECT_EQ(service->writerSampleListener.listenerData, service);
    EXPECT_NE(PRESPsWriterHistoryPluginList_findPlugin(&service->writerHistoryPluginList,
                                                       "dds.data_writer.history.memory_plugin.builtin"),
              nullptr);
    for (const char *name : ALL_TABLES) {
        EXPECT_TRUE(tableExists(fixture, name)) << name;
    }
    EXPECT_TRUE(service->base.noOperation(&service->base));
    // Destroyed here and not at the end of the scope, because the database must still be there to
    // be asked for the tables. The fixture's destructor then finds no service left and goes on
    // with the participant.
    fixture.destroy();
    for (const char *name : ALL_TABLES) {
        EXPECT_FALSE(tableExists(fixture, name)) << name;
    }
    // The fixture proves the database empty when it goes.
}

// Each optional pool exists only when its limit asks for it, and the data lengths read back
// are the sizes of the pools that hold the data.
TEST(PsServiceTest, OptionalPoolsFollowTheirLimitsAndThePropertyReadsThemBack) {
    // change edits the default property before creation, and absent is the exact set of pools that
    // must then be null.
    struct Case {
        const char *what;
        std::function<void(PRESPsServiceProperty &)> change;
        std::set<std::string> absent;
    };
    // These six stay even when the last case sets the limits to 0. Taking them out of the 21 in
    // ALL_POOLS leaves 15 optional pools, the same 15 that the single-limit cases above the last
    // one name between them.
    const std::set<std::string> always = {
        "readerContentFilterPolicy", "readerFilterProperty", "readCondition", "queryCondition",
        "writerGroupWaitFor",        "writerInlineQos"};
    std::set<std::string> allOptional;
    for (const NamedPool &pool : ALL_POOLS) {
        if (always.count(pool.name) == 0) {
            allOptional.insert(pool.name);
        }
    }
    const Case cases[] = {
        {"defaults", [](PRESPsServiceProperty &) {}, {}},
        {"publisher group data",
         [](PRESPsServiceProperty &p) { p.publisherGroupDataMaxLength = 0; },
         {"writerGroupGroupData", "remoteWriterGroupData"}},
        {"subscriber group data",
         [](PRESPsServiceProperty &p) { p.subscriberGroupDataMaxLength = 0; },
         {"readerGroupGroupData", "remoteReaderGroupData"}},
        {"writer user data",
         [](PRESPsServiceProperty &p) { p.writerUserDataMaxLength = 0; },
         {"writerUserData", "remoteWriterUserData"}},
        {"reader user data",
         [](PRESPsServiceProperty &p) { p.readerUserDataMaxLength = 0; },
         {"readerUserData", "remoteReaderUserData"}},
        {"topic data",
         [](PRESPsServiceProperty &p) { p.topicDataMaxLength = 0; },
         {"remoteWriterTopicData", "remoteReaderTopicData"}},
        {"writer property list",
         [](PRESPsServiceProperty &p) { p.writerPropertyListMaxLength = 0; },
         {"writerProperty"}},
        {"reader property list",
         [](PRESPsServiceProperty &p) { p.readerPropertyListMaxLength = 0; },
         {"readerProperty"}},
        {"channels",
         [](PRESPsServiceProperty &p) { p.channelSeqMaxLength = 0; },
         {"writerLocatorFilterPolicy", "writerLocatorFilterProperty", "locatorFilterMatchStatus"}},
        {"every limit 0",
         [](PRESPsServiceProperty &p) {
             // contentfilterPropertyMaxLength goes to 0 here as well, yet readerFilterProperty is
             // not among the absent pools. The partition limit of 0 removes a table and no pool,
             // which the last check of the loop covers.
             p.publisherGroupDataMaxLength = p.subscriberGroupDataMaxLength = 0;
             p.writerUserDataMaxLength = p.readerUserDataMaxLength = p.topicDataMaxLength = 0;
             p.writerPropertyListMaxLength = p.readerPropertyListMaxLength = 0;
             p.contentfilterPropertyMaxLength = p.partitionMaxCumulativeCharacters = 0;
             p.channelSeqMaxLength = 0;
         },
         allOptional},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Pools are made during creation, so each case needs a service of its own, with the
        // property changed before create().
        PsServiceFixture fixture;
        c.change(fixture.property);
        ASSERT_NE(fixture.create(), nullptr);
        std::set<std::string> absent;
        for (const NamedPool &pool : ALL_POOLS) {
            if (fixture.service->*pool.pool == nullptr) {
                absent.insert(pool.name);
            }
        }
        // Comparing whole sets catches both mistakes: a pool missing that should be there, and a
        // pool made although its limit is 0.
        EXPECT_EQ(absent, c.absent);
        // Starts zeroed, so a length that getProperty does not fill in shows up as 0 against the
        // default 64. In the case that sets publisherGroupDataMaxLength to 0 there is no pool to
        // take a size from, and 0 must be read back.
        PRESPsServiceProperty readBack = {};
        PRESPsService_getProperty(fixture.service, &readBack);
        const PRESPsServiceProperty &given = fixture.property;
        EXPECT_EQ(readBack.publisherGroupDataMaxLength, given.publisherGroupDataMaxLength);
        EXPECT_EQ(readBack.subscriberGroupDataMaxLength, given.subscriberGroupDataMaxLength);
        EXPECT_EQ(readBack.writerUserDataMaxLength, given.writerUserDataMaxLength);
        EXPECT_EQ(readBack.readerUserDataMaxLength, given.readerUserDataMaxLength);
        EXPECT_EQ(readBack.topicDataMaxLength, given.topicDataMaxLength);
        EXPECT_EQ(readBack.localReader.allocation.initial, given.localReader.allocation.initial);
        EXPECT_EQ(readBack.localSubscriber.hashBucketCount, given.localSubscriber.hashBucketCount);
        EXPECT_EQ(readBack.channelSeqMaxLength, given.channelSeqMaxLength);
        // With the default of 256 characters the table must exist; with 0, in the last case, it
        // must not.
        EXPECT_EQ(tableExists(fixture, PRES_PS_SERVICE_PARTITION_TABLE),
                  given.partitionMaxCumulativeCharacters > 0);
    }
}

TEST(PsServiceTest, SharedPoolsGrowByTheCombinedRule) {
    struct Case {
        REDAFastBufferPoolGrowthProperty a;
        REDAFastBufferPoolGrowthProperty b;
        REDAFastBufferPoolGrowthProperty combined;
    };
    // Initial counts add up, and so do the maximal counts unless one is negative, which makes the
    // sum unlimited (-1). In the second row 2 + 1 gives 3, 10 + 5 gives 15, and the smaller of the
    // increments 3 and 2 is 2. In the last row -2 is unlimited like -1, and the increment is -1
    // because the other one is 0.
    const Case cases[] = {
        {{2, 10, 1}, {4, -1, 0}, {6, -1, 1}},     // one positive increment: that one; one unlimited
        {{2, 10, 3}, {1, 5, 2}, {3, 15, 2}},      // both positive: the smaller
        {{1, 1, 0}, {1, 1, -1}, {2, 2, -1}},      // none positive: the non-zero one
        {{1, 1, 0}, {1, 1, 0}, {2, 2, 0}},        // both zero
        {{1, -1, -1}, {1, -1, -2}, {2, -1, -1}},  // both negative: the larger
        {{1, -2, -1}, {3, 4, 0}, {4, -1, -1}},    // any negative maximal is unlimited
    };
    for (const Case &c : cases) {
        const REDAFastBufferPoolGrowthProperty result = PRESPsService_combineGrowth(&c.a, &c.b);
        // The increments label the case because their signs decide which rule applies.
        SCOPED_TRACE(std::to_string(c.a.increment) + " " + std::to_string(c.b.increment));
        EXPECT_EQ(result.initial, c.combined.initial);
        EXPECT_EQ(result.maximal, c.combined.maximal);
        EXPECT_EQ(result.increment, c.combined.increment);
    }
    // The content filter pools are shared by local and remote readers.
    PsServiceFixture fixture;
    // Combined by the same rule: initial 2 + 4 = 6, maximal unlimited because the remote side is,
    // and increment 1 because it is the one positive increment. The two sides differ in all three
    // fields, so a pool that followed just one of them would fail.
    fixture.property.localReader.allocation = {2, 10, 1};
    fixture.property.remoteReader.allocation = {4, -1, -1};
    ASSERT_NE(fixture.create(), nullptr);
    for (const REDAFastBufferPool *pool :
         {fixture.service->readerContentFilterPolicyPool, fixture.service->readerFilterPropertyPool}) {
        EXPECT_EQ(pool->property.growth.initial, 6);
        EXPECT_EQ(pool->property.growth.maximal, -1);
        EXPECT_EQ(pool->property.growth.increment, 1);
    }
}

TEST(PsServiceTest, UserObjectsFollowTheRecordAtTheirAlignment) {
    struct Case {
        int32_t ownSize;
        PRESPsServiceUserObjectSettings userObject;
        int32_t offset;
        int32_t size;
        int32_t alignment;  // of an area whose own fields are 8-aligned
    };
    // In the third row 10 is rounded up to 16, the next multiple of 16, and the 8 octets of the
    // user object end at 24. In the last row 17 goes up to 20 and one octet more gives 21: the
    // size is not padded to the alignment afterwards.
    const Case cases[] = {
        {10, {0, 4}, 10, 10, 8},    // no user object: the own fields alone
        {10, {0, 64}, 10, 10, 8},   // its alignment does not count then
        {10, {8, 16}, 16, 24, 16},  // placed at the next multiple of its alignment
        {16, {4, 4}, 16, 20, 8},    // a smaller alignment keeps the record's
        {17, {1, 4}, 20, 21, 8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.ownSize) + " " + std::to_string(c.userObject.size));
        EXPECT_EQ(PRESPsService_getUserObjectOffset(c.ownSize, &c.userObject), c.offset);
        EXPECT_EQ(PRESPsService_getUserObjectAreaSize(c.ownSize, &c.userObject), c.size);
        // The 8 stands for the alignment of the own fields. The result is the larger of the two
        // alignments when there is a user object, so 16 wins over 8 and 4 does not.
        EXPECT_EQ(PRESPsService_getUserObjectAreaAlignment(8, &c.userObject), c.alignment);
    }
    // The group and endpoint tables' read-write areas carry them.
    PsServiceFixture fixture;
    // The publisher's object has size and a larger alignment than usual; the subscriber's has size
    // 0 and an alignment of 64, which must leave the reader group's area exactly as the plain
    // record has it.
    fixture.property.userObject[PRES_PS_SERVICE_USER_OBJECT_PUBLISHER] = {24, 16};
    fixture.property.userObject[PRES_PS_SERVICE_USER_OBJECT_SUBSCRIBER] = {0, 64};
    ASSERT_NE(fixture.create(), nullptr);
    const REDATable *writerGroups = cursorOf(fixture, fixture.service->writerGroupTable)->table;
    const REDATable *readerGroups = cursorOf(fixture, fixture.service->readerGroupTable)->table;
    const int32_t writerGroupSize = (int32_t)sizeof(PRESPsWriterGroupRW);
    // Rounds the record up to a multiple of 16 and adds the 24 octets of the user object. A record
    // of 100 octets would give 112 + 24 = 136.
    EXPECT_EQ(writerGroups->readWriteType->size, (writerGroupSize + 15) / 16 * 16 + 24);
    EXPECT_EQ(writerGroups->readWriteType->alignment, 16);
    EXPECT_EQ(readerGroups->readWriteType->size, (int32_t)sizeof(PRESPsReaderGroupRW));
    EXPECT_EQ(readerGroups->readWriteType->alignment, (int32_t)alignof(PRESPsReaderGroupRW));
}

TEST(PsServiceTest, RemoteEndpointsOfOneParticipantShareABucketAndFilteredRecordsOfOneWriterAreAdjacent) {
    PsServiceFixture fixture;
    // Twice the default bucket count, which gives keys more room to fall apart. Different keys may
    // still share a bucket, so the check that otherHost lands elsewhere holds for these keys and
    // this count; changing either can break it without the hash being wrong.
    fixture.property.remoteWriter.hashBucketCount = 8;
    ASSERT_NE(fixture.create(), nullptr);
    const REDATable *remoteWriters = cursorOf(fixture, fixture.service->remoteWriterTable)->table;
    // The second key differs from the first in its last word alone, the third in its first word
    // alone. Equal buckets for the first two show that the last word, the object id, stays out of
    // the hash.
    const PRESPsServiceRemoteEndpointKey first = {0x80000001, 2, 3, 0x102};
    const PRESPsServiceRemoteEndpointKey sameParticipant = {0x80000001, 2, 3, 0x203};
    const PRESPsServiceRemoteEndpointKey otherHost = {0x80000002, 2, 3, 0x102};
    EXPECT_EQ(REDAHashedSkiplist_getBucketIndex(remoteWriters->records, &first),
              REDAHashedSkiplist_getBucketIndex(remoteWriters->records, &sameParticipant));
    EXPECT_NE(REDAHashedSkiplist_getBucketIndex(remoteWriters->records, &first),
              REDAHashedSkiplist_getBucketIndex(remoteWriters->records, &otherHost));

    // Writer key first, then the remote reader's record by index, epoch and manager.
    const REDATable *filtered = cursorOf(fixture, fixture.service->filteredWriterRemoteReaderTable)->table;
    // Calls the comparison function from the table's key type, so the order tested is the one the
    // table was made with.
    auto compare = [&](const PRESPsServiceFilteredWriterKey &a, const PRESPsServiceFilteredWriterKey &b) {
        return filtered->keyType->compareFunction(&a, &b);
    };
    // Made-up addresses that are compared and not followed; what counts is that managerA is lower
    // than managerB.
    auto *managerA = reinterpret_cast<REDAWeakReferenceManager *>(0x1000);
    auto *managerB = reinterpret_cast<REDAWeakReferenceManager *>(0x2000);
    const PRESPsServiceFilteredWriterKey base = {9, 0x80000102, {managerB, 5, 7}};
    EXPECT_EQ(compare(base, base), 0);
    // In these checks the deciding field points one way and a later field the other, so comparing
    // in the wrong order fails. Here writer 0x80000101 is below 0x80000102 although index 9 is
    // above 5; further down, index 4 beats epoch 9, and epoch 8 beats the lower manager. The last
    // key ties on all but the manager.
    EXPECT_LT(compare({9, 0x80000101, {managerB, 9, 9}}, base), 0);  // the writer first
    EXPECT_GT(compare({10, 0, {managerA, 0, 0}}, base), 0);
    EXPECT_LT(compare({9, 0x80000102, {managerB, 4, 9}}, base), 0);  // then the index
    EXPECT_GT(compare({9, 0x80000102, {managerA, 5, 8}}, base), 0);  // then the epoch
    EXPECT_LT(compare({9, 0x80000102, {managerA, 5, 7}}, base), 0);  // then the manager
}

TEST(PsServiceTest, ObjectSuffixesStartAtTheirFirstValueAndWritersStepOverTheirChannels) {
    // The kinds that have a counter of their own; 0x08, tried at the end, is not one of them.
    const uint32_t kinds[] = {0x02, 0x03, 0x04, 0x07, 0x3c, 0x3d, 0x42, 0x43, 0x44,
                              0x47, 0x82, 0x83, 0x84, 0x87, 0xc2, 0xc3, 0xc4, 0xc7};
    struct Case {
        int32_t channels;
        uint32_t writerStep;
    };
    // The channel limit is the step for writers, but never less than 1: with a limit of 0 the step
    // must still be 1, or two writers would get the same suffix.
    for (const Case c : {Case{4, 4}, Case{1, 1}, Case{0, 1}}) {
        SCOPED_TRACE(c.channels);
        PsServiceFixture fixture;
        fixture.property.channelSeqMaxLength = c.channels;
        ASSERT_NE(fixture.create(), nullptr);
        // All kinds are asked once before any is asked again. If two kinds shared a counter, the
        // second of them would not get 0x800000 here.
        for (uint32_t kind : kinds) {
            EXPECT_EQ(PRESPsService_getUniqueId(fixture.service, kind), 0x800000u) << kind;
        }
        for (uint32_t kind : kinds) {
            // Just the kinds 0x02 and 0x03 skip ahead by the channel limit. With 4 channels their
            // second suffix is 0x800004, leaving 0x800001 to 0x800003 for the channels, while the
            // other kinds get 0x800001.
            const uint32_t step = (kind == 0x02 || kind == 0x03) ? c.writerStep : 1;
            EXPECT_EQ(PRESPsService_getUniqueId(fixture.service, kind), 0x800000u + step) << kind;
        }
        LogCapture capture(&QAVLog_g_maskPres);
        // An unknown kind gives 0, which no counter hands out since they start at 0x800000, and
        // logs the reason.
        EXPECT_EQ(PRESPsService_getUniqueId(fixture.service, 0x08), 0u);
        EXPECT_TRUE(capture.contains("PRESPsService_getUniqueId:!objectSuffix\n")) << capture.text();
    }
}

TEST(PsServiceTest, EnablingCreatesTheSixEngineServicesOnce) {
    PsServiceFixture fixture;
    ASSERT_NE(fixture.create(), nullptr);
    PRESPsService *service = fixture.service;
    int32_t failReason = 0;
    EXPECT_TRUE(service->base.enable(&service->base, &failReason, fixture.worker));
    EXPECT_EQ(service->enabled, 1);
    // A copy of the six pointers, compared below with the ones after a second enable.
    void *const engine[] = {service->beReaderService, service->beWriterService,   service->srReaderService,
                            service->srWriterService, service->anonReaderService, service->anonWriterService};
    for (void *created : engine) {
        EXPECT_NE(created, nullptr);
    }
    // Enabling twice succeeds and must change nothing: new engine services in place of the old
    // ones would show as different pointers. The null fail reason is accepted here.
    EXPECT_TRUE(service->base.enable(&service->base, nullptr, fixture.worker));
    const void *const again[] = {service->beReaderService,   service->beWriterService,
                                 service->srReaderService,   service->srWriterService,
                                 service->anonReaderService, service->anonWriterService};
    EXPECT_EQ(memcmp(engine, again, sizeof(engine)), 0);
    // With no group, walking all groups enables and destroys nothing.
    EXPECT_TRUE(service->base.enableAllEntities(&service->base, nullptr, fixture.worker));
    EXPECT_TRUE(service->base.destroyAllEntities(&service->base, nullptr, fixture.worker));
    EXPECT_TRUE(service->base.shutdown(&service->base, nullptr, fixture.worker));
    EXPECT_EQ(service->enabled, 0);
    // A successful shutdown moves the epoch from 0 to 1; the next test shows that a refused one
    // leaves it at 0.
    EXPECT_EQ(service->readerLivelinessEpoch, 1u);
    // Deleted through the service's own function pointer instead of the fixture, so the pointer is
    // cleared below to keep the fixture from shutting down and deleting it a second time.
    service->base.deleteService(&service->base, fixture.worker);
    fixture.service = nullptr;
}

// Collects the user objects a finalize callback hands over, in order, so a test sees both whether
// and how often finalizing ran. The callback is static and gets its collector back through the
// parameter registered with it.
struct FinalizedObjects {
    std::vector<void *> objects;
    static void record(void *parameter, void *userObject, REDAWorker *) {
        static_cast<FinalizedObjects *>(parameter)->objects.push_back(userObject);
    }
};

// A subscriber record put in its table as the group operations do, exempt from destroying all
// entities, holding group data and a user object.
REDAWeakReference addReaderGroup(PsServiceFixture &fixture, uint32_t objectId, void *userObject) {
    REDACursor *cursor = cursorOf(fixture, fixture.service->readerGroupTable);
    REDAWeakReference reference = REDA_WEAK_REFERENCE_INVALID;
    // The helper returns a value, which rules out ASSERT macros; failures are recorded with EXPECT
    // and the function runs on, so the cursor is finished in the end.
    EXPECT_TRUE(REDACursor_start(cursor, nullptr));
    EXPECT_TRUE(REDACursor_lockTable(cursor));
    int existed = 0;
    auto *group = static_cast<PRESPsReaderGroupRW *>(REDACursor_assertAndModifyReadWriteArea(
        cursor, nullptr, &existed, &reference, &objectId, nullptr, fixture.serviceArea));
    EXPECT_NE(group, nullptr);
    if (group != nullptr) {
        // The handle points into the same record, so the group needs no memory of its own besides
        // the group data buffer taken below.
        group->handle = &group->handleStorage;
        group->handleStorage.head.guid.objectId = objectId;
        group->handleStorage.userObject = userObject;
        // The exemption makes destroyAllEntities pass over this group, so a test can have a record
        // left behind on purpose.
        group->property.isExempt = 1;
        // No partition is given; the reference is set to the invalid one so that finalizing the
        // record does not take stray bits for a partition record.
        group->partitionWR = REDA_WEAK_REFERENCE_INVALID;
        // Takes one buffer from the pool. The shutdown test counts it as out here and as returned
        // after the record is finalized.
        EXPECT_TRUE(PRESSequenceOctet_initializeFromPool(&group->property.groupData,
                                                         fixture.service->readerGroupGroupDataPool));
    }
    REDACursor_finish(cursor);
    // The weak reference outlives the cursor: the caller uses it later to find the record again
    // with a cursor of its own.
    return reference;
}

TEST(PsServiceTest, ShutdownIsRefusedWhileAGroupIsLeftAndTheGroupRecordIsFinalizedAfterwards) {
    PsServiceFixture fixture;
    FinalizedObjects finalized;
    // The callback and its parameter must be in place before create(), which hands the fixture's
    // finalizeCallbacks to the service.
    fixture.finalizeCallbacks.readerGroup = {FinalizedObjects::record, &finalized};
    ASSERT_NE(fixture.create(), nullptr);
    PRESPsService *service = fixture.service;
    ASSERT_TRUE(service->base.enable(&service->base, nullptr, fixture.worker));
    int userObject = 0;
    const REDAWeakReference group = addReaderGroup(fixture, 0x00000109, &userObject);
    EXPECT_EQ(prestest::Pres_buffersOut(service->readerGroupGroupDataPool), 1);

    {
        LogCapture capture(&QAVLog_g_maskPres);
        int32_t failReason = 0;
        // One group record is enough for a refusal, even an exempt one that no application call
        // created.
        EXPECT_FALSE(service->base.shutdown(&service->base, &failReason, fixture.worker));
        EXPECT_EQ(failReason, PRES_RETCODE_PRECONDITION_NOT_MET);
        EXPECT_TRUE(capture.contains("PRESPsService_shutdown:!group tables empty\n")) << capture.text();
    }
    // A refused shutdown must leave the service usable: still enabled, its epoch unmoved and its
    // tables in place, so that it can be tried again once the group is gone.
    EXPECT_EQ(service->enabled, 1);
    EXPECT_EQ(service->readerLivelinessEpoch, 0u);
    for (const char *name : ALL_TABLES) {
        EXPECT_TRUE(tableExists(fixture, name)) << name;
    }
    // An exempt group stays when every entity is destroyed.
    EXPECT_TRUE(service->base.destroyAllEntities(&service->base, nullptr, fixture.worker));
    {
        // Slot 1 is a second cursor of the same table, apart from the one in slot 0 that
        // addReaderGroup used.
        REDACursor *cursor = cursorOf(fixture, service->readerGroupTable, 1);
        ASSERT_TRUE(REDACursor_start(cursor, nullptr));
        // The inner block ends the guard's life, and so finishes the cursor, before the shutdown
        // that follows. It also covers the ASSERT macros below, which leave the test at once.
        const CursorFinishGuard finishOnReturn(cursor);  // before the service goes
        EXPECT_EQ(REDACursor_getTableRecordCount(cursor), 1);
        ASSERT_TRUE(REDACursor_lockTable(cursor));
        ASSERT_TRUE(REDACursor_gotoWeakReference(cursor, nullptr, &group));
        EXPECT_TRUE(REDACursor_removeRecord(cursor, nullptr, nullptr));
    }

    // Removing the record is enough for shutdown to succeed, though the record is not yet
    // finalized: the list of finalized objects is still empty afterwards.
    EXPECT_TRUE(service->base.shutdown(&service->base, nullptr, fixture.worker));
    EXPECT_TRUE(finalized.objects.empty());
    // The removed record is finalized before the service goes: its user object handed to the
    // layer above, its group data back in the pool.
    REDADatabase_cleanup(fixture.database, nullptr, fixture.worker);
    // Exactly one entry: the callback ran, and ran once, for the record removed above.
    ASSERT_EQ(finalized.objects.size(), 1u);
    EXPECT_EQ(finalized.objects[0], &userObject);
    EXPECT_EQ(prestest::Pres_buffersOut(service->readerGroupGroupDataPool), 0);
    PRESPsService_delete(&service->base, fixture.worker);
    fixture.service = nullptr;
}

// Returns -1 when the cursor cannot be started, a value no record count can have, so a comparison
// with 0 fails instead of passing by accident.
int32_t groupRecords(PsServiceFixture &fixture, const PRESPsServiceTable &table) {
    REDACursor *cursor = cursorOf(fixture, table);
    if (!REDACursor_start(cursor, nullptr)) {
        return -1;
    }
    const int32_t count = REDACursor_getTableRecordCount(cursor);
    REDACursor_finish(cursor);
    return count;
}

TEST(PsServiceTest, GroupsAreEnabledAndDestroyedTogetherAndShutdownWaitsForThem) {
    // The fakes are shared by the tests of one process, so what an earlier test recorded is
    // cleared first.
    prestest::psGroupFakes().reset();
    PsServiceFixture fixture;
    ASSERT_NE(fixture.create(), nullptr);
    PRESPsService *service = fixture.service;
    PRESService *table = &service->base;
    ASSERT_TRUE(table->enable(table, nullptr, fixture.worker));
    // Made through the service's function pointers, unlike the hand-made record of addReaderGroup,
    // so these groups are counted as user groups and are not exempt from destroying all entities.
    PRESGroup *subscriber =
        table->createGroup(table, nullptr, nullptr, (int32_t)PRES_ENTITY_KIND_READER_GROUP, nullptr, nullptr,
                           0, nullptr, fixture.worker);
    PRESGroup *publisher = table->createGroup(table, nullptr, nullptr, (int32_t)PRES_ENTITY_KIND_WRITER_GROUP,
                                              nullptr, nullptr, 0, nullptr, fixture.worker);
    ASSERT_NE(subscriber, nullptr);
    ASSERT_NE(publisher, nullptr);
    EXPECT_EQ(PRESPsService_getUserGroupCount(service, PRES_GROUP_KIND_READER), 1);
    EXPECT_EQ(PRESPsService_getUserGroupCount(service, PRES_GROUP_KIND_WRITER), 1);

    {
        LogCapture capture(&QAVLog_g_maskPres);
        int32_t failReason = 0;
        // Refused for the same reason as with the hand-made group, and again without side effects:
        // enabled stays 1 and the tables stay.
        EXPECT_FALSE(table->shutdown(table, &failReason, fixture.worker));
        EXPECT_EQ(failReason, PRES_RETCODE_PRECONDITION_NOT_MET);
        EXPECT_TRUE(capture.contains("PRESPsService_shutdown:!group tables empty\n")) << capture.text();
    }
    EXPECT_EQ(service->enabled, 1);
    for (const char *name : ALL_TABLES) {
        EXPECT_TRUE(tableExists(fixture, name)) << name;
    }

    // One call reaches the groups of both kinds, so the subscriber and the publisher are both
    // checked for the enabled state.
    EXPECT_TRUE(table->enableAllEntities(table, nullptr, fixture.worker));
    EXPECT_EQ(subscriber->state, PRES_ENTITY_STATE_ENABLED);
    EXPECT_EQ(publisher->state, PRES_ENTITY_STATE_ENABLED);

    EXPECT_TRUE(table->destroyAllEntities(table, nullptr, fixture.worker));
    // The records must be gone from both tables, since those are what shutdown looks at; the user
    // group count is kept apart from them and has to fall back to 0 as well.
    EXPECT_EQ(groupRecords(fixture, service->readerGroupTable), 0);
    EXPECT_EQ(groupRecords(fixture, service->writerGroupTable), 0);
    EXPECT_EQ(PRESPsService_getUserGroupCount(service, PRES_GROUP_KIND_READER), 0);
    EXPECT_TRUE(table->shutdown(table, nullptr, fixture.worker));
    table->deleteService(table, fixture.worker);
    fixture.service = nullptr;
}

TEST(PsServiceTest, DeletingAfterShutdownFinalizesTheRemovedRecordsFirst) {
    PsServiceFixture fixture;
    FinalizedObjects finalized;
    fixture.finalizeCallbacks.readerGroup = {FinalizedObjects::record, &finalized};
    ASSERT_NE(fixture.create(), nullptr);
    int userObject = 0;
    const REDAWeakReference group = addReaderGroup(fixture, 0x00000209, &userObject);
    REDACursor *cursor = cursorOf(fixture, fixture.service->readerGroupTable);
    ASSERT_TRUE(REDACursor_start(cursor, nullptr));
    PRESPsServiceCursorStack started;  // finished on every path: the fixture's deletion needs it
    started.push(cursor);
    ASSERT_TRUE(REDACursor_lockTable(cursor));
    ASSERT_TRUE(REDACursor_gotoWeakReference(cursor, nullptr, &group));
    EXPECT_TRUE(REDACursor_removeRecord(cursor, nullptr, nullptr));
    // Finished by hand, because destroy() below must not meet a started cursor and the stack's own
    // end comes only when the test returns.
    started.finishAll();
    // No cleanup ran in between: deleting runs the finalizer while the service still exists.
    fixture.destroy();
    // The record was removed but not cleaned up when destroy() began, so this one entry shows that
    // deletion finalized it, and did so while the callback could still be reached.
    ASSERT_EQ(finalized.objects.size(), 1u);
    EXPECT_EQ(finalized.objects[0], &userObject);
}

// A record of a remote endpoint table with a zero read-only area; its read-write area claimed.
template <typename RW, typename RO>
RW *addRemoteEndpoint(PsServiceFixture &fixture, const PRESPsServiceTable &table, REDACursor **cursorOut,
                      const PRESPsServiceRemoteEndpointKey &key) {
    // The cursor is handed back started and with its table locked: the caller fills the record in,
    // removes it and finishes the cursor. A caller that leaves out the finish blocks the next use
    // of this slot.
    REDACursor *cursor = cursorOf(fixture, table);
    *cursorOut = cursor;
    EXPECT_TRUE(REDACursor_start(cursor, nullptr));
    EXPECT_TRUE(REDACursor_lockTable(cursor));
    const RO readOnly = {};
    int existed = 0;
    return static_cast<RW *>(REDACursor_assertAndModifyReadWriteArea(cursor, nullptr, &existed, nullptr, &key,
                                                                     &readOnly, fixture.remoteEndpointArea));
}

// Stands for a compiled content filter. The policy's owner leads back to this object, the count
// would show a filter finalized twice or not at all, and the handle shows that the right one was
// passed.
struct FinalizedFilter {
    int calls = 0;
    void *handle = nullptr;
    static void finalize(void *owner, void *, void *handle) {
        auto *self = static_cast<FinalizedFilter *>(owner);
        ++self->calls;
        self->handle = handle;
    }
};

TEST(PsServiceTest, RemoteEndpointRecordsGiveBackWhatTheyHoldWhenFinalized) {
    PsServiceFixture fixture;
    ASSERT_NE(fixture.create(), nullptr);
    PRESPsService *service = fixture.service;
    REDACursor *cursor = nullptr;

    // A writer of two channels: its sequence number arrays are on the heap.
    auto *writer = addRemoteEndpoint<PRESPsServiceRemoteWriterRW, PRESPsServiceRemoteWriterRO>(
        fixture, service->remoteWriterTable, &cursor, {1, 2, 3, 0x102});
    ASSERT_NE(writer, nullptr);
    // Two of the writer's data sequences get pool buffers, each from its own pool; the check of
    // all pools at the end tells whether both went back where they came from.
    EXPECT_TRUE(PRESSequenceOctet_initializeFromPool(&writer->userData, service->remoteWriterUserDataPool));
    EXPECT_TRUE(PRESSequenceOctet_initializeFromPool(&writer->topicData, service->remoteWriterTopicDataPool));
    writer->channels.buffer =
        static_cast<char *>(REDAFastBufferPool_getBuffer(service->writerLocatorFilterPropertyPool));
    // The count must agree with where the two arrays live: with 2 channels both are on the heap,
    // with room for two numbers each, and finalizing the record has to free them.
    writer->channelCount = 2;
    writer->channelLastAvailableSn =
        QAVOsapiHeap_allocateArray(&writer->channelLastAvailableSn, 2, REDASequenceNumber);
    writer->channelSnCopy = QAVOsapiHeap_allocateArray(&writer->channelSnCopy, 2, REDASequenceNumber);
    // Removal ends the record's place in the table, but its buffers and arrays are given back
    // later, by the cleanup near the end of the test.
    EXPECT_TRUE(REDACursor_removeRecord(cursor, nullptr, nullptr));
    REDACursor_finish(cursor);
    // A writer without channels uses the pair inside its record.
    writer = addRemoteEndpoint<PRESPsServiceRemoteWriterRW, PRESPsServiceRemoteWriterRO>(
        fixture, service->remoteWriterTable, &cursor, {1, 2, 3, 0x202});
    ASSERT_NE(writer, nullptr);
    // With one channel the two pointers lead into the record itself, inlineSn[0] for the last
    // available number and inlineSn[1] for the copy. Finalizing must leave them alone: freeing
    // them would hand the heap an address inside the record.
    writer->channelCount = 1;
    writer->channelLastAvailableSn = &writer->inlineSn[0];
    writer->channelSnCopy = &writer->inlineSn[1];
    EXPECT_TRUE(REDACursor_removeRecord(cursor, nullptr, nullptr));
    REDACursor_finish(cursor);

    // A filtered reader.
    FinalizedFilter filter;
    int compiled = 0;
    auto *reader = addRemoteEndpoint<PRESPsServiceRemoteReaderRW, PRESPsServiceRemoteReaderRO>(
        fixture, service->remoteReaderTable, &cursor, {1, 2, 3, 0x107});
    ASSERT_NE(reader, nullptr);
    EXPECT_TRUE(PRESSequenceOctet_initializeFromPool(&reader->groupData, service->remoteReaderGroupDataPool));
    reader->contentFilterPolicy = static_cast<PRESContentFilterPolicy *>(
        REDAFastBufferPool_getBuffer(service->readerContentFilterPolicyPool));
    ASSERT_NE(reader->contentFilterPolicy, nullptr);
    *reader->contentFilterPolicy = PRESContentFilterPolicy{};
    // The buffer came from a pool and was reset just above, so these three fields are what
    // finalizing has to go on: it calls finalize with this owner and handle before the policy's
    // buffer goes back.
    reader->contentFilterPolicy->owner = &filter;
    reader->contentFilterPolicy->handle = &compiled;
    reader->contentFilterPolicy->finalize = FinalizedFilter::finalize;
    // A second buffer, from another pool, holds the filter's text; returning the policy alone
    // would leave this one out and fail the check below.
    reader->contentFilter.buffer =
        static_cast<char *>(REDAFastBufferPool_getBuffer(service->readerFilterPropertyPool));
    EXPECT_TRUE(REDACursor_removeRecord(cursor, nullptr, nullptr));
    REDACursor_finish(cursor);

    REDADatabase_cleanup(fixture.database, nullptr, fixture.worker);
    // Exactly one call: none would leak the compiled filter, and two would release it twice.
    EXPECT_EQ(filter.calls, 1);
    EXPECT_EQ(filter.handle, &compiled);
    // All pools are looked at, including those this test did not use, so a buffer returned to the
    // wrong pool shows too. The null check is for pools that a limit may leave out.
    for (const NamedPool &pool : ALL_POOLS) {
        if (service->*pool.pool != nullptr) {
            EXPECT_EQ(prestest::Pres_buffersOut(service->*pool.pool), 0) << pool.name;
        }
    }
    // The sanitizer tells whether the heap arrays went.
}

TEST(PsServiceTest, AFailedCreationLogsWhatFailedAndLeavesNothingBehind) {
    // change spoils one setting of the default property, and line is the log message that names
    // the step that fails on it.
    struct Case {
        const char *line;
        std::function<void(PRESPsServiceProperty &)> change;
    };
    const Case cases[] = {
        {"PRESPsService_new:!create writerGroupGroupDataBufferPool\n",
         [](PRESPsServiceProperty &p) {
             // An initial count of 2 above a maximal count of 1 cannot be met, which makes the
             // creation of the pool fail. The same growth is used in the next two cases to stop
             // creation at other points.
             p.localPublisher.allocation = {2, 1, -1};
         }},
        {"PRESPsService_new:!create writerUserDataBufferPool\n",
         [](PRESPsServiceProperty &p) {
             p.localWriter.allocation = {2, 1, -1};
         }},
        // The tables made before it have no cursors yet: shutdown still removes them.
        {"PRESPsService_new:!create table pres writer matching remote reader\n",
         [](PRESPsServiceProperty &p) {
             // Here the impossible growth belongs to a table and not to a pool, so creation fails
             // with other tables already in the database, and undoing it has to remove those as
             // well.
             p.matchingWriterReaderPair.allocation = {2, 1, -1};
         }},
        {"PRESPsQosTable_createPartitionTable:!precondition: partition key of 1 to 256 octets\n",
         [](PRESPsServiceProperty &p) { p.partitionMaxCumulativeCharacters = 300; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        // A new fixture for each case: its destructor at the end of the round is what checks the
        // database, before the next failure is tried.
        PsServiceFixture fixture;
        c.change(fixture.property);
        LogCapture capture(&QAVLog_g_maskPres);
        // create() leaves the fixture's service null in this case, so the destructor skips the
        // shutdown and nothing but the failed creation itself can have tidied up.
        EXPECT_EQ(fixture.create(), nullptr);
        EXPECT_TRUE(capture.contains(c.line)) << capture.text();
        for (const char *name : ALL_TABLES) {
            EXPECT_FALSE(tableExists(fixture, name)) << name;
        }
        // The fixture proves the database empty, and the sanitizer that nothing leaked.
    }
}

TEST(PsServiceTest, TheServiceListenerIsToldOfPendingStatusesOnlyWhenEnabledAndAskedFor) {
    PsServiceFixture fixture;
    ASSERT_NE(fixture.create(), nullptr);
    PRESPsService *service = fixture.service;
    // The cast relies on the passive facade, the fixture's default. Events posted to this
    // generator stay in its pending list, where the test can look at them instead of waiting for a
    // thread to deliver them.
    auto *generator = reinterpret_cast<QAVEventPassiveGenerator *>(service->facade->eventGenerator);
    QAVEventGeneratorListener *notify = &service->eventListeners.notifyPsParticipant;
    ASSERT_EQ(notify->onEvent, PRESPsService_onNotifyPsParticipantListener);
    PRESPsServiceListener listener = {};
    const uint32_t anyStorage = 0;
    // Looks up the participant notification by its listener. The storage does not take part: the
    // event found at the end carries 0x6000 while anyStorage is 0.
    auto pending = [&]() {
        return QAVEventGenerator_findEvent(&generator->pendingList, notify, &anyStorage, 0);
    };

    // The listener and the mask are stored even though the service is not enabled; it is just the
    // notification that is held back.
    EXPECT_TRUE(service->base.setServiceListener(&service->base, &listener, 0x4000));
    EXPECT_EQ(service->base.getServiceListener(&service->base), &listener);
    EXPECT_EQ(service->serviceListenerMask, 0x4000u);
    EXPECT_EQ(pending(), nullptr) << "not enabled";

    // Enabling does not make up for the notification held back before: nothing is pending after
    // it, nor after the two calls that lack a mask or a listener. Both are needed at once.
    ASSERT_TRUE(service->base.enable(&service->base, nullptr, fixture.worker));
    EXPECT_TRUE(service->base.setServiceListener(&service->base, &listener, 0));
    EXPECT_TRUE(service->base.setServiceListener(&service->base, nullptr, 0x4000));
    EXPECT_EQ(pending(), nullptr) << "no listener or no mask";

    // Enabled, with a listener and a non-zero mask, the call finally posts an event. The mask
    // differs from the 0x4000 used before, so the check below cannot pass on an old value.
    EXPECT_TRUE(service->base.setServiceListener(&service->base, &listener, 0x6000));
    QAVEventGeneratorEvent *event = pending();
    ASSERT_NE(event, nullptr);
    uint32_t words[4] = {};
    // Copied out instead of read through a cast pointer, so neither the alignment nor the type of
    // the storage matters. The fourth word holds the mask that was set.
    memcpy(words, event->storage, sizeof(words));
    EXPECT_EQ(words[3], 0x6000u);
    EXPECT_EQ(event->time.sec, 0);
    EXPECT_EQ(event->snooze.sec, 0);
}

TEST(PsServiceTest, ListenerSettersTakeTheServiceAreaAndFailWhenItCannotBeEntered) {
    PsServiceFixture fixture;
    ASSERT_NE(fixture.create(), nullptr);
    PRESPsService *service = fixture.service;
    PRESService *table = &service->base;
    // The three integers serve as distinct addresses to store and read back; their values are not
    // used. Different ones for local, remote and status show up a setter that writes to the wrong
    // field.
    int local = 0;
    int remote = 0;
    int status = 0;
    EXPECT_TRUE(table->setLocalEndpointConfigListener(table, &local, fixture.worker));
    EXPECT_TRUE(table->setRemoteEndpointConfigListener(table, &remote, fixture.worker));
    EXPECT_TRUE(PRESPsService_setStatusListener(service, &status, fixture.worker));
    EXPECT_EQ(table->getLocalEndpointConfigListener(table), &local);
    EXPECT_EQ(table->getRemoteEndpointConfigListener(table), &remote);
    EXPECT_EQ(service->statusListener, &status);

    // A worker inside an area of a higher level may not enter the service's.
    ASSERT_TRUE(REDAWorker_enterExclusiveArea(fixture.worker, nullptr, fixture.base.participantArea));
    {
        // The worker is now in the participant's area, level 45, and the service's area is at
        // level 40, so every attempt to enter it below is refused.
        LogCapture capture(&QAVLog_g_maskPres);
        // Null is passed so that a setter which stored its value in spite of the failure would be
        // caught: the old addresses are checked again once the area has been left.
        EXPECT_FALSE(table->setLocalEndpointConfigListener(table, nullptr, fixture.worker));
        EXPECT_FALSE(PRESPsService_setStatusListener(service, nullptr, fixture.worker));
        EXPECT_FALSE(PRESPsService_lock(service, nullptr, nullptr, fixture.worker));
        EXPECT_TRUE(capture.contains("PRESPsService_setLocalEndpointConfigListener:!take semaphore\n"))
            << capture.text();
        EXPECT_TRUE(capture.contains("PRESPsService_setStatusListener:!take semaphore\n"));
    }
    EXPECT_TRUE(REDAWorker_leaveExclusiveArea(fixture.worker, nullptr, fixture.base.participantArea));
    EXPECT_EQ(table->getLocalEndpointConfigListener(table), &local);
    EXPECT_EQ(service->statusListener, &status);

    // Locking all groups at once.
    EXPECT_TRUE(PRESPsService_lock(service, nullptr, nullptr, fixture.worker));
    // The worker already holds the service area through the lock, and the setter enters it once
    // more. It must succeed, and the unlock that follows must still match the lock.
    EXPECT_TRUE(table->setLocalEndpointConfigListener(table, nullptr, fixture.worker));  // re-entered
    EXPECT_TRUE(PRESPsService_unlock(service, nullptr, nullptr, fixture.worker));
    EXPECT_EQ(table->getLocalEndpointConfigListener(table), nullptr);

    // The counters are set by hand, without any group being made. Distinct values show that each
    // kind reads its own counter. The fixture still expects its shutdown to succeed afterwards, so
    // that cannot depend on these numbers.
    service->count[PRES_PS_SERVICE_READER_GROUP] = 2;
    service->count[PRES_PS_SERVICE_WRITER_GROUP] = 3;
    EXPECT_EQ(PRESPsService_getUserGroupCount(service, PRES_GROUP_KIND_READER), 2);
    EXPECT_EQ(PRESPsService_getUserGroupCount(service, PRES_GROUP_KIND_WRITER), 3);
    // A kind that is neither reader nor writer gives 0, not the sum of 5.
    EXPECT_EQ(PRESPsService_getUserGroupCount(service, 0), 0);
}

}  // namespace

// Groups and endpoints keep their user object and status condition further in than topics do
// (their head carries the service): each record is found by the kind of its GUID's object id.
TEST(PsServiceTest, UserObjectAndStatusConditionAreFoundByTheEntitysKind) {
    // Five addresses in one array, so an answer taken from the wrong record is seen at once; the
    // values are not used.
    int objects[5] = {};
    // The records are zeroed locals with no service or participant behind them. The object id and
    // the user object are the only fields set, so the functions have nothing but the id to tell
    // the kinds apart.
    PRESTopic topic{};
    topic.guid.objectId = 0x0000010A;
    topic.userObject = &objects[0];
    PRESPsWriterGroup writerGroup{};
    writerGroup.head.guid.objectId = 0x00000108;
    writerGroup.userObject = &objects[1];
    PRESPsReaderGroup readerGroup{};
    readerGroup.head.guid.objectId = 0x00000109;
    readerGroup.userObject = &objects[2];
    PRESPsWriter writer{};
    // The low octet decides: 0x03 is a writer and 0x07 a reader here, while 0x0A, 0x08 and 0x09
    // above are the topic and the two groups. The high bits differ between the records and must
    // not matter.
    writer.head.guid.objectId = 0x80000003;
    writer.userObject = &objects[3];
    PRESPsReader reader{};
    reader.head.guid.objectId = 0x80000107;
    reader.userObject = &objects[4];

    EXPECT_EQ(PRESEntity_getUserObject(&topic), &objects[0]);
    EXPECT_EQ(PRESEntity_getUserObject(&writerGroup), &objects[1]);
    EXPECT_EQ(PRESEntity_getUserObject(&readerGroup), &objects[2]);
    EXPECT_EQ(PRESEntity_getUserObject(&writer), &objects[3]);
    EXPECT_EQ(PRESEntity_getUserObject(&reader), &objects[4]);
    // The condition lies inside the record, so the expected result is an address. Treating a group
    // or an endpoint like a topic would give an address at the wrong offset, which the comparison
    // catches.
    EXPECT_EQ(PRESEntity_getStatusCondition(&topic), &topic.statusCondition);
    EXPECT_EQ(PRESEntity_getStatusCondition(&writerGroup), &writerGroup.statusCondition);
    EXPECT_EQ(PRESEntity_getStatusCondition(&readerGroup), &readerGroup.statusCondition);
    EXPECT_EQ(PRESEntity_getStatusCondition(&writer), &writer.statusCondition);
    EXPECT_EQ(PRESEntity_getStatusCondition(&reader), &reader.statusCondition);
}
