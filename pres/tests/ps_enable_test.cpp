// Enabling local writers and readers on a real service: the slot's refusals, enabling once, the
// announcement of an enabled endpoint (lease, link event, config listener, assertion as remote
// endpoint) by its flags, the type plug-in attach and the walk over a group's endpoints. The
// writer and reader steps, the readers' queues and the lease bookkeeping are real.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "platform/event/event_generator.h"
#include "platform/reda/cursor.h"
#include "platform/tests/cursor_finish_guard.h"
#include "platform/tests/log_capture.h"
#include "pres/service/ps_enable.h"
#include "pres/service/ps_liveliness.h"
#include "pres/service/ps_neighbours.h"
#include "pres/service/ps_remote_endpoint.h"
#include "pres/service/ps_service_internal.h"
#include "pres/tests/ps_enable_fakes.h"
#include "pres/tests/ps_endpoint_fixture.h"
#include "writer_history/driver/driver.h"

namespace prestest {
namespace {

struct ConfigListenerSpy {
    PRESLocalEndpointConfigListener listener;
    std::vector<MIGGuid> guids;
    std::vector<uint32_t> groupObjectIds;  // of the properties, read during the call
};

int ConfigListenerSpy_onEnabled(PRESLocalEndpointConfigListener *listener, const MIGGuid *guid,
                                const void *property, REDAWorker *) {
    auto *spy = reinterpret_cast<ConfigListenerSpy *>(listener);
    spy->guids.push_back(*guid);
    const bool isWriter = PRESPsService_getEndpointKind(guid->objectId) == PRES_ENDPOINT_KIND_WRITER;
    spy->groupObjectIds.push_back(isWriter
                                      ? static_cast<const PRESPsWriterProperty *>(property)->groupObjectId
                                      : static_cast<const PRESPsReaderProperty *>(property)->groupObjectId);
    return 0;
}

PRESTypePluginEndpointInfo g_attachedInfo;
int g_attachCount = 0;
int g_endpointData = 0;

PRESTypePluginEndpointData PsEnableTest_onEndpointAttached(PRESTypePluginParticipantData,
                                                           const PRESTypePluginEndpointInfo *info, int,
                                                           void *) {
    g_attachedInfo = *info;
    ++g_attachCount;
    return &g_endpointData;
}

class PsEnableTest : public PsEndpointTest {
protected:
    void SetUp() override {
        PsEndpointTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        g_attachCount = 0;
        // What a writer's history asks of its type.
        plugin.getKeyKind = [] { return PRES_TYPEPLUGIN_USER_KEY; };
        plugin.getSerializedSampleMaxSize = [](PRESTypePluginEndpointData, int, uint16_t, uint32_t) {
            return 64u;
        };
        plugin.getSerializedKeyMaxSize = [](PRESTypePluginEndpointData, int, uint16_t, uint32_t) {
            return 16u;
        };
        spy.listener.onEndpointEnabled = ConfigListenerSpy_onEnabled;
        ASSERT_TRUE(PRESTopic_enable(topic, nullptr, worker()));
    }
    // An enabled group whose endpoints are enabled one by one.
    // Writers assert their liveliness by hand with a lease of 5 s, so that enabling one changes
    // the service's leases; readers ask for 3 s.
    PRESLocalEndpoint *writer(PRESGroup *g, uint32_t flags = 1, int32_t assertedAsRemote = 1) {
        PRESPsWriterProperty property = PRES_PS_WRITER_PROPERTY_DEFAULT;
        property.writerFlags = flags;
        property.assertedAsRemote = assertedAsRemote;
        property.liveliness = {PRES_LIVELINESS_MANUAL_BY_TOPIC, {5, 0}};
        return create(g, PRES_ENTITY_KIND_WRITER_WITH_KEY, &property);
    }
    PRESLocalEndpoint *reader(PRESGroup *g, MIGEntityId kind = PRES_ENTITY_KIND_READER_WITH_KEY) {
        PRESPsReaderProperty property = PRES_PS_READER_PROPERTY_DEFAULT;
        property.liveliness = {PRES_LIVELINESS_AUTOMATIC, {3, 0}};
        return create(g, kind, &property);
    }
    bool enable(PRESLocalEndpoint *endpoint, int32_t *failReason = nullptr) {
        return table()->enableLocalEndpoint(table(), failReason, endpoint, worker());
    }
    const REDAWeakReference &recordWR(PRESLocalEndpoint *endpoint) {
        const bool isWriter =
            PRESPsService_getEndpointKind(endpoint->guid.objectId) == PRES_ENDPOINT_KIND_WRITER;
        return isWriter ? writerRecord(endpoint)->handleStorage.recordWR
                        : readerRecord(endpoint)->handleStorage.recordWR;
    }
    // The endpoint's pending link event, taken out of the passive generator; NULL when none.
    bool takeLinkEvent(PRESLocalEndpoint *endpoint, uint32_t *kindOut = nullptr) {
        auto *generator = reinterpret_cast<QAVEventPassiveGenerator *>(service()->facade->eventGenerator);
        const REDAWeakReference &reference = recordWR(endpoint);
        QAVEventGeneratorEvent *event = QAVEventGenerator_findEvent(
            &generator->pendingList, &service()->eventListeners.linkToRemoteEndpoint, &reference,
            (int32_t)sizeof(reference));
        if (event == nullptr) {
            return false;
        }
        PRESPsServiceLinkEventStorage storage;
        memcpy(&storage, event->storage, sizeof(storage));
        if (kindOut != nullptr) {
            *kindOut = storage.entityKind;
        }
        EXPECT_EQ(event->time.sec, 0);
        EXPECT_EQ(event->snooze.sec, 0);
        QAVEventGenerator_returnEvent(generator->eventPool, event);
        return true;
    }
    // The pending events of the listener, the first posted first, taken out of the generator.
    std::vector<std::vector<unsigned char>> takeEvents(QAVEventGeneratorListener *listener) {
        auto *generator = reinterpret_cast<QAVEventPassiveGenerator *>(service()->facade->eventGenerator);
        std::vector<std::vector<unsigned char>> storages;
        const unsigned char anyStorage[1] = {};
        QAVEventGeneratorEvent *event = nullptr;
        while ((event = QAVEventGenerator_findEvent(&generator->pendingList, listener, anyStorage, 0)) !=
               nullptr) {
            storages.emplace(storages.begin(), event->storage,
                             event->storage + QAVEventGenerator_STORAGE_SIZE);
            QAVEventGenerator_returnEvent(generator->eventPool, event);
        }
        return storages;
    }
    // The lease changes enabling reported: one find event per changed writer lease.
    std::vector<PRESPsServiceFindMinLeaseEventStorage> takeFinds() {
        std::vector<PRESPsServiceFindMinLeaseEventStorage> finds;
        for (const auto &storage : takeEvents(&service()->eventListeners.findMinLeaseDuration)) {
            PRESPsServiceFindMinLeaseEventStorage find;
            memcpy(&find, storage.data(), sizeof(find));
            finds.push_back(find);
        }
        return finds;
    }

    // Whether the endpoint is kept, complete, among the service's own remote endpoints.
    bool keptAsRemote(PRESLocalEndpoint *endpoint) {
        const bool isWriter =
            PRESPsService_getEndpointKind(endpoint->guid.objectId) == PRES_ENDPOINT_KIND_WRITER;
        const PRESPsServiceTable &table =
            isWriter ? service()->remoteWriterTable : service()->remoteReaderTable;
        REDACursor *cursor =
            PRESPsService_startCursor(&table, 1, "remote endpoints", false, "test", worker());
        if (cursor == nullptr) {
            return false;
        }
        const MIGGuid &guid = endpoint->guid;
        const PRESPsServiceRemoteEndpointKey key = {guid.prefix.hostId, guid.prefix.appId,
                                                    guid.prefix.instanceId, guid.objectId};
        int32_t valid = 0;
        const int32_t offset = isWriter ? (int32_t)offsetof(PRESPsServiceRemoteWriterRW, valid)
                                        : (int32_t)offsetof(PRESPsServiceRemoteReaderRW, valid);
        const bool found =
            REDACursor_gotoKeyEqual(cursor, nullptr, &key) &&
            REDACursor_copyReadWriteArea(cursor, nullptr, &valid, (int32_t)sizeof(valid), offset, 0);
        REDACursor_finish(cursor);
        return found && valid == 1;
    }
    int32_t remoteCount(bool writers) {
        return service()->count[writers ? PRES_PS_SERVICE_REMOTE_WRITER : PRES_PS_SERVICE_REMOTE_READER];
    }

    ConfigListenerSpy spy = {};
};

// Refuses to post the reader liveliness check and posts everything else.
QAVEventGeneratorPostEventFunction g_postEvent = nullptr;
int PsEnableTest_postAllButReaderChecks(QAVEventGenerator *generator, const QAVClockTime *time,
                                        const QAVClockTime *snooze, QAVEventGeneratorListener *listener,
                                        const void *storage, int32_t storageSize) {
    auto *service = static_cast<PRESPsService *>(listener->listenerData);
    if (listener == &service->eventListeners.readerLiveliness) {
        return 0;
    }
    return g_postEvent(generator, time, snooze, listener, storage, storageSize);
}

bool PsEnable_sameGuid(const MIGGuid &a, const MIGGuid &b) {
    return a.prefix.hostId == b.prefix.hostId && a.prefix.appId == b.prefix.appId &&
           a.prefix.instanceId == b.prefix.instanceId && a.objectId == b.objectId;
}

TEST_F(PsEnableTest, AnEnabledWriterIsAnnouncedOnceAndASecondEnablingChangesNothing) {
    ASSERT_TRUE(table()->setLocalEndpointConfigListener(table(), &spy.listener, worker()));
    PRESLocalEndpoint *w = writer(enabledGroup(true));
    ASSERT_NE(w, nullptr);
    writerRecord(w)->livelinessLeaseDuration = {7, 0};
    writerRecord(w)->livelinessKind = 2;

    int32_t failReason = 0;
    ASSERT_TRUE(enable(w, &failReason));
    EXPECT_EQ(failReason, PRES_RETCODE_ERROR);  // callers go by the result
    EXPECT_EQ(w->state, PRES_ENTITY_STATE_ENABLED);
    EXPECT_EQ(writerRecord(w)->attached, 1);
    EXPECT_EQ(writerRecord(w)->endpointData, nullptr);  // a user type may go without
    PRESWriterHistoryDriver *history = writerRecord(w)->historyDriver;
    ASSERT_NE(history, nullptr);

    // Its lease, new to the service, has the manual-by-topic minimum recomputed.
    std::vector<PRESPsServiceFindMinLeaseEventStorage> finds = takeFinds();
    ASSERT_EQ(finds.size(), 1u);
    EXPECT_EQ(finds[0].endpointClass, PRES_PS_SERVICE_ENDPOINT_CLASS_WRITER);
    EXPECT_EQ(finds[0].livelinessKind, 2);

    uint32_t kind = 0;
    EXPECT_TRUE(takeLinkEvent(w, &kind));
    EXPECT_EQ(kind, w->guid.objectId & 0xffu);

    ASSERT_EQ(spy.guids.size(), 1u);
    EXPECT_TRUE(PsEnable_sameGuid(spy.guids[0], w->guid));
    EXPECT_EQ(spy.groupObjectIds[0], writerRecord(w)->handleStorage.group->head.guid.objectId);

    EXPECT_TRUE(keptAsRemote(w));
    EXPECT_EQ(remoteCount(true), 1);

    EXPECT_TRUE(enable(w));
    EXPECT_EQ(writerRecord(w)->historyDriver, history);
    EXPECT_TRUE(takeFinds().empty());
    EXPECT_FALSE(takeLinkEvent(w));
    EXPECT_EQ(spy.guids.size(), 1u);
    EXPECT_EQ(remoteCount(true), 1);
    ASSERT_TRUE(table()->setLocalEndpointConfigListener(table(), nullptr, worker()));
}

TEST_F(PsEnableTest, RefusedEnablingsLeaveTheEndpointDisabledAndAnnounceNothing) {
    PRESGroup *disabledGroup = writerGroup("", 0);
    PRESLocalEndpoint *inDisabledGroup = writer(disabledGroup);
    PRESLocalEndpoint *destroyed = writer(enabledGroup(true));
    PRESLocalEndpoint *disabledTopic = nullptr;
    PRESGroup *otherGroup = enabledGroup(true);
    PRESTopic *other = nullptr;
    {
        other = PRESParticipant_createTopic(f.participant, nullptr, nullptr, "Other", "T",
                                            PRES_TOPIC_KIND_USER, nullptr, nullptr, 0, worker());
        ASSERT_NE(other, nullptr);
        PRESPsWriterProperty property = PRES_PS_WRITER_PROPERTY_DEFAULT;
        disabledTopic = table()->createLocalEndpoint(
            table(), nullptr, nullptr, enabledGroup(true), &other->recordWR, &plugin,
            PRES_ENTITY_KIND_WRITER_WITH_KEY, &property, nullptr, 0, worker());
        ASSERT_NE(disabledTopic, nullptr);
    }
    ASSERT_NE(inDisabledGroup, nullptr);
    ASSERT_NE(destroyed, nullptr);
    struct Case {
        const char *name;
        PRESLocalEndpoint *endpoint;
        int32_t state;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"group not enabled",
         inDisabledGroup,
         PRES_ENTITY_STATE_CREATED,
         {"PRESPsService_enableLocalEndpoint:!group enabled\n"}},
        {"destroyed",
         destroyed,
         PRES_ENTITY_STATE_DESTROYED,
         {"PRESPsService_enableLocalEndpoint:pres psWriter already destroyed\n"}},
        {"topic not enabled",
         disabledTopic,
         PRES_ENTITY_STATE_CREATED,
         {"PRESPsService_enableLocalEndpointWithCursor:!topic enabled\n",
          "PRESPsService_enableLocalEndpoint:!enable local endpoint\n"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.endpoint->state = c.state;
        LogCapture capture(&QAVLog_g_maskPres);
        int32_t failReason = 0;
        EXPECT_FALSE(enable(c.endpoint, &failReason));
        EXPECT_EQ(failReason, PRES_RETCODE_ERROR);
        for (const std::string &line : c.lines) {
            EXPECT_TRUE(capture.contains(line)) << capture.text();
        }
        EXPECT_EQ(c.endpoint->state, c.state);
        EXPECT_FALSE(takeLinkEvent(c.endpoint));
    }
    EXPECT_TRUE(takeFinds().empty());
    EXPECT_EQ(remoteCount(true), 0);
    destroyed->state = PRES_ENTITY_STATE_CREATED;  // so that tear-down destroys it
    // The other topic goes once its endpoint, destroyed, gave it back.
    ASSERT_TRUE(table()->destroyLocalEndpoint(table(), nullptr, nullptr, disabledTopic, worker()));
    ASSERT_TRUE(table()->destroyGroup(table(), nullptr, otherGroup, worker()));
    ASSERT_TRUE(PRESParticipant_destroyTopic(f.participant, nullptr, other, worker()));

    // A group handle is no local endpoint.
    LogCapture capture(&QAVLog_g_maskPres);
    EXPECT_FALSE(table()->enableLocalEndpoint(
        table(), nullptr, reinterpret_cast<PRESLocalEndpoint *>(disabledGroup), worker()));
    EXPECT_TRUE(capture.contains("PRESPsService_enableLocalEndpoint:!precondition\n"));
}

TEST_F(PsEnableTest, TheFlagsDecideTheLinkEventAndTheAssertionAsRemoteEndpoint) {
    enum Refusal { NONE, IGNORED, LIMIT };
    struct Case {
        const char *name;
        uint32_t flags;
        int32_t assertedAsRemote;
        Refusal refusal;
        bool linked;
        bool kept;
        bool assertLogged;
    };
    const Case cases[] = {
        {"matched, asserted", 1, 1, NONE, true, true, false},
        {"not matched", 0, 1, NONE, false, false, false},
        {"anonymous only", 2, 1, NONE, false, false, false},
        {"matched, not asserted", 1, 0, NONE, true, false, false},
        {"assertion of an ignored GUID", 1, 1, IGNORED, true, false, false},
        {"assertion refused", 1, 1, LIMIT, true, false, true},
    };
    PRESGroup *g = enabledGroup(true);
    int32_t &maximal = service()->allocation[PRES_PS_SERVICE_REMOTE_WRITER].allocation.maximal;
    const int32_t unlimited = maximal;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        psEnableFakes().reset();
        PRESLocalEndpoint *w = writer(g, c.flags, c.assertedAsRemote);
        ASSERT_NE(w, nullptr);
        if (c.refusal == IGNORED) {
            ASSERT_TRUE(
                PRESParticipant_ignoreRemoteEndpoint(f.participant, PS_SERVICE_ID, &w->guid, worker()));
        }
        maximal = c.refusal == LIMIT ? remoteCount(true) : unlimited;
        LogCapture capture(&QAVLog_g_maskPres);
        EXPECT_TRUE(enable(w));
        maximal = unlimited;
        EXPECT_EQ(w->state, PRES_ENTITY_STATE_ENABLED);
        EXPECT_EQ(takeFinds().size(), 1u);
        EXPECT_EQ(takeLinkEvent(w), c.linked);
        EXPECT_EQ(keptAsRemote(w), c.kept);
        EXPECT_EQ(capture.contains("PRESPsService_enableLocalEndpointWithCursor:!assert remote endpoint\n"),
                  c.assertLogged)
            << capture.text();
    }

    // A failed lease update (a reader whose check cannot be posted) is only logged.
    PRESLocalEndpoint *r = reader(enabledGroup(false));
    ASSERT_NE(r, nullptr);
    QAVEventGenerator *generator = service()->facade->eventGenerator;
    g_postEvent = generator->postEvent;
    generator->postEvent = PsEnableTest_postAllButReaderChecks;
    LogCapture capture(&QAVLog_g_maskPres);
    EXPECT_TRUE(enable(r));
    generator->postEvent = g_postEvent;
    EXPECT_TRUE(capture.contains("PRESPsService_updateMinLeaseDuration:!add event\n")) << capture.text();
    EXPECT_TRUE(capture.contains("PRESPsService_enableLocalEndpointWithCursor:!updateMinLeaseDuration\n"));
    EXPECT_EQ(r->state, PRES_ENTITY_STATE_ENABLED);
    EXPECT_TRUE(takeLinkEvent(r));
}

TEST_F(PsEnableTest, AnUnlinkedReaderIsEnabledWithoutAnyAnnouncement) {
    ASSERT_TRUE(table()->setLocalEndpointConfigListener(table(), &spy.listener, worker()));
    PRESGroup *g = enabledGroup(false);
    PRESLocalEndpoint *keyed = reader(g);
    PRESLocalEndpoint *unlinked = reader(g, PRES_ENTITY_KIND_VENDOR_READER_WITH_KEY);
    ASSERT_NE(unlinked, nullptr);
    ASSERT_EQ(unlinked->guid.objectId & 0x3fu, 0x3du);

    EXPECT_TRUE(enable(unlinked));
    EXPECT_EQ(unlinked->state, PRES_ENTITY_STATE_ENABLED);
    EXPECT_EQ(service()->minReaderLease.sec, QAVClockTime_INFINITE_SEC);  // its lease is not counted
    EXPECT_TRUE(takeEvents(&service()->eventListeners.readerLiveliness).empty());
    EXPECT_FALSE(takeLinkEvent(unlinked));
    EXPECT_TRUE(spy.guids.empty());
    EXPECT_EQ(remoteCount(false), 0);

    EXPECT_TRUE(enable(keyed));
    EXPECT_TRUE(keptAsRemote(keyed));
    EXPECT_FALSE(keptAsRemote(unlinked));
    EXPECT_EQ(service()->minReaderLease.sec, 3);
    EXPECT_EQ(takeEvents(&service()->eventListeners.readerLiveliness).size(), 1u);  // checks every 3 s
    EXPECT_TRUE(takeLinkEvent(keyed));
    ASSERT_EQ(spy.guids.size(), 1u);
    EXPECT_TRUE(PsEnable_sameGuid(spy.guids[0], keyed->guid));
    EXPECT_EQ(spy.groupObjectIds[0], g->guid.objectId);
    ASSERT_TRUE(table()->setLocalEndpointConfigListener(table(), nullptr, worker()));
}

TEST_F(PsEnableTest, TheTypePlugInGetsTheEndpointsInfoAndAFailedAttachFailsTheEndpoint) {
    plugin.onEndpointAttached = PsEnableTest_onEndpointAttached;
    PRESLocalEndpoint *w = writer(enabledGroup(true));
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(enable(w));
    ASSERT_EQ(g_attachCount, 1);
    EXPECT_EQ(writerRecord(w)->endpointData, &g_endpointData);
    EXPECT_EQ(g_attachedInfo.endpointKind, PRES_TYPEPLUGIN_ENDPOINT_WRITER);
    EXPECT_EQ(g_attachedInfo.endpointHandle.keyHash.length, 16u);
    EXPECT_EQ(g_attachedInfo.endpointHandle.isValid, 1);
    const uint32_t objectId = w->guid.objectId;
    const unsigned char lastOctets[4] = {(unsigned char)(objectId >> 24), (unsigned char)(objectId >> 16),
                                         (unsigned char)(objectId >> 8), (unsigned char)objectId};
    EXPECT_EQ(memcmp(g_attachedInfo.endpointHandle.keyHash.value + 12, lastOctets, 4), 0);
    const uint32_t host = w->guid.prefix.hostId;
    EXPECT_EQ(g_attachedInfo.endpointHandle.keyHash.value[0], (unsigned char)(host >> 24));
    EXPECT_EQ(g_attachedInfo.userObject, writerRecord(w)->handleStorage.userObject);

    // Without endpoint data a built-in type cannot be attached; a user type can.
    PRESTypePlugin builtin = plugin;
    builtin.onEndpointAttached = nullptr;
    builtin.typeName = "dds::string";
    PRESTypePluginEndpointInfo info = {};
    void *endpointData = &info;
    EXPECT_TRUE(PRESPsService_attachEndpointToTypePlugin(service(), &builtin, &topic->recordWR, &info,
                                                         &endpointData, "M", worker()));
    EXPECT_EQ(endpointData, nullptr);
    builtin.typeCode = reinterpret_cast<DDS_TypeCode *>(&info);  // only its presence is looked at
    LogCapture capture(&QAVLog_g_maskPres);
    EXPECT_FALSE(PRESPsService_attachEndpointToTypePlugin(service(), &builtin, &topic->recordWR, &info,
                                                          &endpointData, "M", worker()));
    EXPECT_TRUE(capture.contains("M:failed to attach endpoint to typePlugin\n")) << capture.text();
    builtin.typeName = "T";
    EXPECT_TRUE(PRESPsService_attachEndpointToTypePlugin(service(), &builtin, &topic->recordWR, &info,
                                                         &endpointData, "M", worker()));
    // An attach that returns nothing has failed, whatever the type: its other slots need it.
    builtin.typeCode = nullptr;
    builtin.onEndpointAttached = [](PRESTypePluginParticipantData, const PRESTypePluginEndpointInfo *, int,
                                    void *) -> PRESTypePluginEndpointData { return nullptr; };
    LogCapture refused(&QAVLog_g_maskPres);
    EXPECT_FALSE(PRESPsService_attachEndpointToTypePlugin(service(), &builtin, &topic->recordWR, &info,
                                                          &endpointData, "M", worker()));
    EXPECT_TRUE(refused.contains("M:failed to attach endpoint to typePlugin\n")) << refused.text();
}

TEST_F(PsEnableTest, AGroupWalkEnablesItsOwnEndpointsAndGoesOnPastAFailure) {
    PRESGroup *g = writerGroup("", 0);
    PRESGroup *neighbour = writerGroup("", 0);
    PRESLocalEndpoint *writers[3] = {writer(g), writer(g), writer(g)};
    PRESLocalEndpoint *other = writer(neighbour);
    ASSERT_NE(writers[2], nullptr);
    ASSERT_NE(other, nullptr);
    ASSERT_TRUE(table()->enableGroup(table(), nullptr, g, worker()));  // without autoenable
    // Asynchronous flushing without protected writes is refused after the history exists.
    writerRecord(writers[1])->batch.enable = 1;
    writerRecord(writers[1])->batch.maxFlushDelay = {1, 0};
    writerRecord(writers[1])->batch.threadSafeWrite = 0;

    const PRESSequenceOctet groupData = {};
    const PRESPresentationQosPolicy presentation = {};
    const PRESAsynchronousPublisherQosPolicy asynchronousPublisher = {};
    ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker(), nullptr, service()->serviceExclusiveArea));
    {
        LogCapture capture(&QAVLog_g_maskPres);
        EXPECT_FALSE(PRESPsService_enableAllLocalEndpointsInGroupWithCursor(
            service(), PRES_GROUP_KIND_WRITER, g->guid.objectId, &groupData, &REDA_WEAK_REFERENCE_INVALID,
            &presentation, &asynchronousPublisher, worker()));
        EXPECT_TRUE(
            capture.contains("PRESPsService_enableAllLocalEndpointsInGroupWithCursor:!enable endpoint\n"));
    }
    EXPECT_EQ(writers[0]->state, PRES_ENTITY_STATE_ENABLED);
    EXPECT_EQ(writers[1]->state, PRES_ENTITY_STATE_CREATED);
    EXPECT_EQ(writers[2]->state, PRES_ENTITY_STATE_ENABLED);
    EXPECT_EQ(other->state, PRES_ENTITY_STATE_CREATED);
    EXPECT_EQ(writerRecord(writers[1])->historyDriver, nullptr);
    EXPECT_EQ(takeFinds().size(), 2u);

    // Again: the enabled ones are left alone, the failed one is enabled now.
    writerRecord(writers[1])->batch.enable = 0;
    EXPECT_TRUE(PRESPsService_enableAllLocalEndpointsInGroupWithCursor(
        service(), PRES_GROUP_KIND_WRITER, g->guid.objectId, &groupData, &REDA_WEAK_REFERENCE_INVALID,
        &presentation, &asynchronousPublisher, worker()));
    EXPECT_EQ(writers[1]->state, PRES_ENTITY_STATE_ENABLED);
    EXPECT_NE(writerRecord(writers[1])->historyDriver, nullptr);
    EXPECT_EQ(other->state, PRES_ENTITY_STATE_CREATED);

    // A group without endpoints, and a class that is no endpoint class.
    PRESGroup *empty = readerGroup("", 0);
    EXPECT_TRUE(PRESPsService_enableAllLocalEndpointsInGroupWithCursor(
        service(), PRES_GROUP_KIND_READER, empty->guid.objectId, &groupData, &REDA_WEAK_REFERENCE_INVALID,
        &presentation, nullptr, worker()));
    EXPECT_TRUE(PRESPsService_enableAllLocalEndpointsInGroupWithCursor(
        service(), 3, g->guid.objectId, &groupData, &REDA_WEAK_REFERENCE_INVALID, &presentation, nullptr,
        worker()));
    ASSERT_TRUE(REDAWorker_leaveExclusiveArea(worker(), nullptr, service()->serviceExclusiveArea));
}

// A call made while its caller still walks with the worker's cursor of a table (the local endpoint
// listener writing through a discovery writer) gets a cursor of its own: finishing it leaves the
// caller's position and table lock alone, and once both are finished the worker holds no area. The
// same without the table's lock, the start every write makes, which takes the slot's cursor
// without looking further while it is free.
TEST_F(PsEnableTest, ACursorStartedWhileTheCallersIsInUseIsAnotherOne) {
    const PRESPsServiceTable *table = &service()->writerTable;
    for (const bool lock : {true, false}) {
        SCOPED_TRACE(lock ? "locking" : "not locking");
        REDACursor *outer = PRESPsService_startCursor(table, 0, "writers", lock, "test", worker());
        ASSERT_NE(outer, nullptr);
        const CursorFinishGuard finishOuter(outer);
        REDACursor *inner = PRESPsService_startCursor(table, 0, "writers", lock, "test", worker());
        ASSERT_NE(inner, nullptr);
        EXPECT_NE(inner, outer);
        REDACursor_finish(inner);
        EXPECT_NE(outer->state & REDA_CURSOR_STATE_STARTED, 0);
        EXPECT_EQ((outer->state & REDA_CURSOR_STATE_TABLE_LOCKED) != 0, lock);
        REDACursor_finish(outer);
        EXPECT_EQ(REDAInlineList_getSize(&worker()->exclusiveAreas), 0);

        // Every slot in use: the next start is refused, logged, and takes nothing.
        std::vector<REDACursor *> all;
        for (int32_t i = 0; i < PRES_PS_SERVICE_CURSOR_SLOTS_MAX; ++i) {
            REDACursor *cursor = PRESPsService_startCursor(table, 0, "writers", lock, "test", worker());
            if (cursor == nullptr) {
                break;
            }
            all.push_back(cursor);
        }
        {
            LogCapture capture(&QAVLog_g_maskPres);
            EXPECT_EQ(PRESPsService_startCursor(table, 0, "writers", lock, "test", worker()), nullptr);
            EXPECT_TRUE(capture.contains("test:!start writers\n")) << capture.text();
        }
        for (auto it = all.rbegin(); it != all.rend(); ++it) {
            REDACursor_finish(*it);
        }
        EXPECT_EQ(REDAInlineList_getSize(&worker()->exclusiveAreas), 0);
    }
}

// A free cursor that cannot start (marked unusable, as when its table is removed) is refused and
// logged with or without the lock, and left unstarted: the start without the lock does not hand
// it out for its being free.
TEST_F(PsEnableTest, ACursorThatCannotStartIsRefusedAndLogged) {
    const PRESPsServiceTable *table = &service()->writerTable;
    REDACursor *first = PRESPsService_startCursor(table, 0, "writers", false, "test", worker());
    ASSERT_NE(first, nullptr);
    REDACursor_finish(first);
    first->unusable.store(1);
    for (const bool lock : {false, true}) {
        SCOPED_TRACE(lock ? "locking" : "not locking");
        LogCapture capture(&QAVLog_g_maskPres);
        REDACursor *cursor = PRESPsService_startCursor(table, 0, "writers", lock, "test", worker());
        if (cursor != nullptr) {
            REDACursor_finish(cursor);
        }
        EXPECT_EQ(cursor, nullptr);
        EXPECT_TRUE(capture.contains("test:!start writers\n")) << capture.text();
        EXPECT_EQ(first->state & REDA_CURSOR_STATE_STARTED, 0);
    }
    first->unusable.store(0);
    REDACursor *again = PRESPsService_startCursor(table, 0, "writers", false, "test", worker());
    EXPECT_EQ(again, first);
    if (again != nullptr) {
        REDACursor_finish(again);
    }
    EXPECT_EQ(REDAInlineList_getSize(&worker()->exclusiveAreas), 0);
}

}  // namespace
}  // namespace prestest
