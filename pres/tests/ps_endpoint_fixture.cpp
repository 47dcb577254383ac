/*
 * Builds a participant whose service has one registered type and one user topic, and takes them
 * down again: endpoints first, then the service, the topic and the type. SetUp leaves what it made
 * in f, plugin, typeRegistered and topic, and the helpers depend on those members. A test makes a
 * group and passes it to create(), which goes through the service's function table. The counting
 * helpers read the database tables and answer -1 when they cannot. TearDown looks at the same
 * members to decide what is left to undo.
 */
#include "pres/tests/ps_endpoint_fixture.h"

#include <cstring>
#include <string>

#include "commend/facade/facade.h"
#include "platform/reda/cursor.h"
#include "platform/reda/database.h"
#include "platform/reda/worker.h"
#include "pres/participant/participant_internal.h"
#include "pres/service/ps_service_internal.h"
#include "pres/tests/participant_fixture_util.h"
#include "pres/tests/ps_enable_fakes.h"
#include "pres/tests/ps_enable_reader_fakes.h"

namespace prestest {

namespace {

uint32_t PsEndpointTest_serializedSampleMaxSize(PRESTypePluginEndpointData, int, uint16_t, uint32_t) {
    return PS_ENDPOINT_TEST_SAMPLE_MAX_SIZE;
}

}  // namespace

void PsEndpointTest::SetUp() {
    // The fakes are reset before configure() runs, so what a test sets on them there still holds
    // during the set-up.
    psGroupFakes().reset();
    psEnableFakes().reset();
    psEnableReaderFakes().reset();
    configure();
    // A fatal assertion only returns from this function. An overriding SetUp has to test
    // HasFatalFailure() itself, and TearDown still runs with whatever was made so far.
    ASSERT_NE(f.create(), nullptr);
    // What an enabled endpoint asks of its type.
    if (plugin.getKeyKind == nullptr) {
        plugin.getKeyKind = [] { return PRES_TYPEPLUGIN_USER_KEY; };
    }
    if (plugin.getSerializedSampleMaxSize == nullptr) {
        plugin.getSerializedSampleMaxSize = PsEndpointTest_serializedSampleMaxSize;
    }
    // Unlike the two functions above, this one replaces whatever configure() put there.
    plugin.getSerializedKeyMaxSize = [](PRESTypePluginEndpointData, int, uint16_t, uint32_t) { return 16u; };
    // The type goes in before the topic, which names it "T". The plug-in is passed by address and
    // is a member, so it lives as long as the test does.
    ASSERT_TRUE(PRESParticipant_registerType(f.participant, nullptr, &plugin, "T", nullptr, worker()));
    typeRegistered = true;
    if (enableService && f.service->enabled == 0) {
        ASSERT_TRUE(PRESPsService_enable(f.table(), nullptr, worker()));  // the engine services
    }
    topic = PRESParticipant_createTopic(f.participant, nullptr, nullptr, "Topic", "T", PRES_TOPIC_KIND_USER,
                                        nullptr, nullptr, 0, worker());
    ASSERT_NE(topic, nullptr);
}

void PsEndpointTest::TearDown() {
    if (f.service == nullptr) {
        return;
    }
    // The steps from here on use EXPECT, so that one failure does not keep the later ones from
    // running.
    EXPECT_TRUE(PRESPsService_destroyAllEntities(table(), nullptr, worker()));
    // The removed records are finalized by the database's cleanup; their finalizers read the
    // service, so the cleanup runs between shutdown and deletion.
    EXPECT_TRUE(PRESPsService_shutdown(table(), nullptr, worker()));
    EXPECT_TRUE(REDADatabase_cleanup(f.database, nullptr, worker()));
    PRESPsService_delete(table(), worker());
    // From here service() is null; what follows goes through the participant and the worker only.
    f.service = nullptr;
    // A set-up that failed part-way made no topic, or not even the type.
    if (topic != nullptr) {
        // Destroying the endpoints gave their uses of the topic back.
        EXPECT_EQ(topicEndpointCount(), 0);
        EXPECT_TRUE(PRESParticipant_destroyTopic(f.participant, nullptr, topic, worker()));
    }
    if (typeRegistered) {
        EXPECT_TRUE(PRESParticipant_unregisterType(f.participant, nullptr, "T", worker()));
    }
}

namespace {

// The property is taken by value because the partition and the enabling flag are written into it;
// both property types have these fields.
template <typename Property>
PRESGroup *PsEndpointTest_createGroup(PRESService *table, uint32_t kind, Property property,
                                      const char *partition, int32_t autoenable, REDAWorker *worker) {
    std::string text(partition);
    // The first number counts the terminator and the second does not: "ab" gives {3, 2, ...}. The
    // property points into the local text, which ends with this function.
    property.partition = {(int32_t)text.size() + 1, (int32_t)text.size(), text.data()};
    property.autoenableCreatedEntities = autoenable;
    int32_t failReason = 0;
    PRESGroup *group = table->createGroup(table, &failReason, nullptr, (int32_t)kind, &property, nullptr, 0,
                                          nullptr, worker);
    // The failure is recorded but the null still goes back, so a caller must check before using
    // the group.
    EXPECT_NE(group, nullptr);
    return group;
}

}  // namespace

PRESGroup *PsEndpointTest::writerGroup(const char *partition, int32_t autoenable) {
    return PsEndpointTest_createGroup(table(), PRES_ENTITY_KIND_WRITER_GROUP, PRESPsWriterGroupProperty{},
                                      partition, autoenable, worker());
}

PRESGroup *PsEndpointTest::readerGroup(const char *partition, int32_t autoenable) {
    return PsEndpointTest_createGroup(table(), PRES_ENTITY_KIND_READER_GROUP, PRESPsReaderGroupProperty{},
                                      partition, autoenable, worker());
}

PRESGroup *PsEndpointTest::enabledGroup(bool writers) {
    PRESGroup *group = writers ? writerGroup("", 0) : readerGroup("", 0);
    // A null group must not reach enableGroup, hence the order of the two tests.
    if (group == nullptr || !table()->enableGroup(table(), nullptr, group, worker())) {
        ADD_FAILURE() << "the group is not enabled";
        return nullptr;
    }
    return group;
}

PRESLocalEndpoint *PsEndpointTest::create(PRESGroup *group, MIGEntityId kindOrObjectId, const void *property,
                                          int32_t *failReason, int32_t *autoenable, const void *listener,
                                          uint32_t listenerMask) {
    // The result is not checked here, so tests can also provoke a refusal and look at failReason.
    return table()->createLocalEndpoint(table(), failReason, autoenable, group, &topic->recordWR, &plugin,
                                        kindOrObjectId, property, listener, listenerMask, worker());
}

std::vector<PsEndpointTest::EventStorage> PsEndpointTest::takeEvents(
    QAVEventGeneratorListener *listener, std::vector<std::pair<QAVClockTime, QAVClockTime>> *timesOut) {
    auto *generator = reinterpret_cast<QAVEventPassiveGenerator *>(service()->facade->eventGenerator);
    std::vector<EventStorage> storages;
    // Walking from the tail to the head is what puts the first posted event first in the result.
    REDAInlineListNode *node = REDAInlineList_getLast(&generator->pendingList);
    while (node != nullptr) {
        // The neighbour is read before the event can go back to the pool, after which the node no
        // longer belongs to this walk.
        REDAInlineListNode *previous = REDAInlineListNode_getPrevious(node);
        auto *event = reinterpret_cast<QAVEventGeneratorEvent *>(node);
        if (event->listener == listener) {
            // The storage is copied out before the event is returned. Events of other listeners
            // stay queued.
            storages.emplace_back(event->storage, event->storage + QAVEventGenerator_STORAGE_SIZE);
            if (timesOut != nullptr) {
                timesOut->emplace_back(event->time, event->snooze);
            }
            QAVEventGenerator_returnEvent(generator->eventPool, event);
        }
        // The sentinel is part of the list but not an event, so reaching it ends the walk.
        node = previous == &generator->pendingList.sentinel ? nullptr : previous;
    }
    return storages;
}

REDAWeakReference PsEndpointTest::assertSemaphoreRecord(QAVOsapiSemaphore *semaphore,
                                                        REDAWorker *waitingWorker) {
    REDAWeakReference semaphoreWR = REDA_WEAK_REFERENCE_INVALID;
    PRESPsServiceCursorStack cursors;
    REDACursor *cursor = cursors.push(PRESPsService_startCursor(
        &service()->semaphoreTable, 0, PRES_PS_SERVICE_SEMAPHORE_TABLE, true, "test", waitingWorker));
    // The semaphore's address is passed twice, first as the key and then as the read-write area.
    // The cursor belongs to the waiting worker, not to the fixture's own.
    if (cursor == nullptr ||
        !REDACursor_assertRecordWithReadWriteArea(cursor, nullptr, nullptr, &semaphoreWR, &semaphore, nullptr,
                                                  &semaphore, nullptr)) {
        return REDA_WEAK_REFERENCE_INVALID;
    }
    return semaphoreWR;
}

int32_t PsEndpointTest::topicEndpointCount() {
    PRESLocalTopicRW area;
    if (!Pres_readArea(f.participant, PRES_PARTICIPANT_TABLE_LOCAL_TOPIC, &topic->recordWR, &area,
                       worker())) {
        // TearDown expects 0, so an unreadable topic record fails there instead of passing for an
        // unused topic.
        return -1;
    }
    return area.localEndpointCount;
}

int32_t PsEndpointTest::partitionCount(const REDAWeakReference &reference) {
    REDACursor *cursor = static_cast<REDACursor *>(
        REDAWorker_assertObject(worker(), service()->partitionCursorPerWorker->objectPerWorker));
    if (!REDACursor_start(cursor, nullptr)) {
        return -1;
    }
    uint32_t count = 0;
    // The cursor must stand on the record before anything is copied. Only the first four octets of
    // the read-write area are taken, which hold the count.
    const bool found = REDACursor_gotoWeakReference(cursor, nullptr, &reference) &&
                       REDACursor_copyReadWriteArea(cursor, nullptr, &count, (int32_t)sizeof(count), 0, 0);
    // The cursor is finished whether or not the record was found.
    REDACursor_finish(cursor);
    return found ? (int32_t)count : -1;
}

int32_t PsEndpointTest::partitionRecords() {
    REDACursor *cursor = static_cast<REDACursor *>(
        REDAWorker_assertObject(worker(), service()->partitionCursorPerWorker->objectPerWorker));
    if (!REDACursor_start(cursor, nullptr)) {
        return -1;
    }
    const int32_t count = REDACursor_getTableRecordCount(cursor);
    REDACursor_finish(cursor);
    return count;
}

int32_t PsEndpointTest::endpointRecords(bool writers) {
    REDACursor *cursor =
        PRESPsService_startCursor(writers ? &service()->writerTable : &service()->readerTable, 0,
                                  writers ? PRES_PS_SERVICE_WRITER_TABLE : PRES_PS_SERVICE_READER_TABLE,
                                  false, "PsEndpointTest", worker());
    if (cursor == nullptr) {
        return -1;
    }
    int32_t count = 0;
    // The walk starts before the first record, so an empty table gives 0 and -1 is left for a
    // cursor that did not start.
    REDACursor_gotoTop(cursor);
    while (REDACursor_gotoNext(cursor)) {
        ++count;
    }
    REDACursor_finish(cursor);
    return count;
}

}  // namespace prestest
