// Destroying local writers and readers through the service's slot: what goes with them (matches,
// engine endpoints, queues, counts, the discovery announcement), what refuses the destruction
// and leaves the endpoint as it was, the publisher's batch-flushing writers, and a long run of
// endpoints after which every table and pool of the service is back where it started.

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "commend/facade/facade.h"
#include "platform/event/event_generator.h"
#include "platform/reda/cursor.h"
#include "platform/reda/database.h"
#include "platform/reda/inline_list.h"
#include "platform/reda/table.h"
#include "platform/reda/worker.h"
#include "platform/tests/log_capture.h"
#include "pres/participant/participant.h"
#include "pres/participant/participant_internal.h"
#include "pres/participant/ps_endpoint.h"
#include "pres/participant/topic.h"
#include "pres/reader/cst_reader_collator_records.h"
#include "pres/reader/ps_reader_queue_records.h"
#include "pres/service/ps_destroy.h"
#include "pres/service/ps_enable.h"
#include "pres/service/ps_link.h"
#include "pres/service/ps_remote_endpoint.h"
#include "pres/tests/participant_fixture.h"
#include "pres/tests/participant_fixture_util.h"
#include "pres/tests/ps_enable_reader_fakes.h"
#include "pres/tests/ps_endpoint_fixture.h"
#include "pres/tests/ps_pair_type.h"
#include "pres/tests/ps_writer_ops_fixture.h"
#include "pres/writer/ps_writer.h"
#include "pres/writer/ps_writer_batch.h"
#include "pres/writer/ps_writer_instance.h"
#include "writer_history/driver/driver.h"
#include "writer_history/memory/memory_plugin.h"

namespace prestest {
namespace {

const MIGGuidPrefix REMOTE_PREFIX = {0x11, 0x22, 0x33};

// The service's match hook and discovery's local endpoint listener, counting what destruction
// tells them.
struct DestroySpies {
    PRESPsServiceStatusListener hook = {};
    PRESLocalEndpointConfigListener config = {};
    std::vector<std::pair<MIGGuid, MIGGuid>> deletedPairs;
    std::vector<MIGGuid> destroyed;

    DestroySpies() {
        hook.listenerData = this;
        hook.onDeletedMatchingPair = [](void *data, const PRESLocalEndpoint *local, const MIGGuid *remote,
                                        REDAWorker *) {
            static_cast<DestroySpies *>(data)->deletedPairs.emplace_back(local->guid, *remote);
        };
        config.onEndpointDestroyed = [](PRESLocalEndpointConfigListener *l, const MIGGuid *guid, const void *,
                                        REDAWorker *) {
            // The listener is the first field.
            reinterpret_cast<DestroySpies *>(reinterpret_cast<char *>(l) - offsetof(DestroySpies, config))
                ->destroyed.push_back(*guid);
            return 0;
        };
    }
};

// What a service holds: the records of every table of the database, the buffers out of each of
// the service's pools and its usage counts. (A reader queue that outlives its reader shows as a
// leak when the executable ends.)
struct ServiceState {
    std::map<std::string, int32_t> records;
    std::map<std::string, int32_t> buffersOut;
    std::vector<int32_t> counts;
    bool operator==(const ServiceState &) const = default;
};

// The entries of two states that differ, for the failure message.
std::string PsDestroy_difference(const ServiceState &a, const ServiceState &b) {
    std::string text;
    auto maps = [&text](const std::map<std::string, int32_t> &x, const std::map<std::string, int32_t> &y) {
        for (const auto &[name, count] : x) {
            auto found = y.find(name);
            const int32_t other = found != y.end() ? found->second : -1;
            if (other != count) {
                text += name + ": " + std::to_string(count) + " -> " + std::to_string(other) + "\n";
            }
        }
    };
    maps(a.records, b.records);
    maps(a.buffersOut, b.buffersOut);
    for (size_t i = 0; i < a.counts.size() && i < b.counts.size(); ++i) {
        if (a.counts[i] != b.counts[i]) {
            text += "count " + std::to_string(i) + ": " + std::to_string(a.counts[i]) + " -> " +
                    std::to_string(b.counts[i]) + "\n";
        }
    }
    return text;
}

class PsDestroyTest : public PsEndpointTest {
protected:
    void SetUp() override {
        PsEndpointTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(PRESTopic_enable(topic, nullptr, worker()));
        publisher = enabledGroup(true);
        subscriber = enabledGroup(false);
        ASSERT_NE(publisher, nullptr);
        ASSERT_NE(subscriber, nullptr);
        // The participant has no transports, so no remote locator is reachable; the writer
        // services ask the service whether to go on without it, and the answer is yes.
        COMMENDWriterSampleListener &samples = service()->writerSampleListener;
        if (samples.onDestinationUnreachable == nullptr) {
            samples.onDestinationUnreachable = [](COMMENDWriterSampleListener *, const COMMENDPresHandle *,
                                                  const MIGGuid *, const QAVNetioLocator *,
                                                  REDAWorker *) { return 1; };
            unreachableStandIn = true;
        }
        service()->statusListener = &spies.hook;
        ASSERT_TRUE(table()->setLocalEndpointConfigListener(table(), &spies.config, worker()));
    }
    void TearDown() override {
        if (service() != nullptr) {
            service()->statusListener = nullptr;
            table()->setLocalEndpointConfigListener(table(), nullptr, worker());
            if (unreachableStandIn) {
                service()->writerSampleListener.onDestinationUnreachable = nullptr;
            }
        }
        // A history plug-in a test made outlives the writers whose histories it holds.
        PsEndpointTest::TearDown();
        if (historyPlugin != nullptr) {
            historyPlugin->destroy(historyPlugin);
        }
    }

    bool destroy(PRESLocalEndpoint *endpoint, int32_t *failReason = nullptr) {
        return table()->destroyLocalEndpoint(table(), failReason, nullptr, endpoint, worker());
    }
    PRESLocalEndpoint *writer(bool enable = true,
                              const PRESPsWriterProperty &property = PRES_PS_WRITER_PROPERTY_DEFAULT) {
        PRESLocalEndpoint *w = create(publisher, PRES_ENTITY_KIND_WRITER_WITH_KEY, &property);
        EXPECT_NE(w, nullptr);
        if (w != nullptr && enable) {
            EXPECT_TRUE(table()->enableLocalEndpoint(table(), nullptr, w, worker()));
        }
        return w;
    }
    PRESLocalEndpoint *reader(bool enable = true, MIGEntityId kind = PRES_ENTITY_KIND_READER_WITH_KEY) {
        PRESPsReaderProperty property = PRES_PS_READER_PROPERTY_DEFAULT;
        PRESLocalEndpoint *r = create(subscriber, kind, &property);
        EXPECT_NE(r, nullptr);
        if (r != nullptr && enable) {
            EXPECT_TRUE(table()->enableLocalEndpoint(table(), nullptr, r, worker()));
        }
        return r;
    }

    // The remote participant and one remote writer and one remote reader on the topic, asserted
    // through the service as discovery does.
    void assertRemotes() {
        PRESRemoteParticipantProperty participant = {};
        participant.protocolVersion = 0x0201;
        participant.vendorId = 0x0101;
        participant.leaseDuration = {100, 0};
        participant.defaultUnicastLocators.count = 1;
        participant.defaultUnicastLocators.locators[0] = Pres_locator(22, 7410);
        participant.lastSn = {-1, 0xFFFFFFFF};
        ASSERT_TRUE(PRESParticipant_assertRemoteParticipant(f.participant, nullptr, &REMOTE_PREFIX,
                                                            &participant, worker()));
        assertRemoteWriter(remoteWriter);
        char topicName[] = "Topic";
        char typeName[] = "T";
        char empty[] = "";
        PRESPsRemoteReaderProperty r = {};
        r.topicName = topicName;
        r.typeName = typeName;
        r.groupObjectId = 0x109;
        r.durability = {PRES_DURABILITY_VOLATILE, 0};
        r.reliability = {PRES_RELIABILITY_BEST_EFFORT, {0, 0}};
        r.receiveQueueSize = 16;
        r.liveliness = {PRES_LIVELINESS_AUTOMATIC, QAVClockTime_INFINITE};
        r.deadline = QAVClockTime_INFINITE;
        r.partition = {1, 0, empty};
        r.protocolVersion = 0x0201;
        r.vendorId = 0x0101;
        const PRESPsServiceRemoteEndpointKey readerKey = {REMOTE_PREFIX.hostId, REMOTE_PREFIX.appId,
                                                          REMOTE_PREFIX.instanceId, remoteReader.objectId};
        ASSERT_TRUE(table()->assertRemoteEndpoint(table(), nullptr, &readerKey, &r, worker()));
        runEvents();
    }

    // A remote writer of the remote participant on the topic; its kind (keyed or keyless) is its
    // object id's.
    void assertRemoteWriter(const MIGGuid &guid) {
        char topicName[] = "Topic";
        char typeName[] = "T";
        char empty[] = "";
        PRESPsRemoteWriterProperty w = {};
        w.topicName = topicName;
        w.typeName = typeName;
        w.groupObjectId = 0x108;
        w.reliability = {PRES_RELIABILITY_RELIABLE, {1, 0}};
        w.sendQueueSize = 32;
        w.maxSerializedSampleSize = 100;
        w.liveliness = {PRES_LIVELINESS_AUTOMATIC, QAVClockTime_INFINITE};
        w.durability = {PRES_DURABILITY_VOLATILE, 1};
        w.deadline = QAVClockTime_INFINITE;
        w.lifespan = QAVClockTime_INFINITE;
        w.partition = {1, 0, empty};
        w.protocolVersion = 0x0201;
        w.vendorId = 0x0101;
        w.channelCount = 1;
        const PRESPsServiceRemoteEndpointKey writerKey = {REMOTE_PREFIX.hostId, REMOTE_PREFIX.appId,
                                                          REMOTE_PREFIX.instanceId, guid.objectId};
        ASSERT_TRUE(table()->assertRemoteEndpoint(table(), nullptr, &writerKey, &w, worker()));
    }

    // Runs the pending link events as the event thread would and drops every other event, until
    // none is left: linking is what matches, the rest is not looked at here.
    void runEvents() {
        auto *generator = reinterpret_cast<QAVEventPassiveGenerator *>(service()->facade->eventGenerator);
        for (int round = 0; round < 8; ++round) {
            std::vector<std::pair<QAVEventGeneratorListener *, EventStorage>> events;
            REDAInlineListNode *node = REDAInlineList_getFirst(&generator->pendingList);
            while (node != nullptr) {
                REDAInlineListNode *next = REDAInlineListNode_getNext(node);
                auto *event = reinterpret_cast<QAVEventGeneratorEvent *>(node);
                events.emplace_back(
                    event->listener,
                    EventStorage(event->storage, event->storage + QAVEventGenerator_STORAGE_SIZE));
                QAVEventGenerator_returnEvent(generator->eventPool, event);
                node = next;
            }
            if (events.empty()) {
                return;
            }
            for (auto &[listener, storage] : events) {
                if (listener == &service()->eventListeners.linkToRemoteEndpoint ||
                    listener == &service()->eventListeners.linkToLocalEndpoint) {
                    QAVClockTime newTime = {};
                    QAVClockTime newSnooze = {};
                    const QAVClockTime zero = {};
                    listener->onEvent(listener, &newTime, &newSnooze, &zero, &zero, &zero, storage.data(),
                                      worker());
                }
            }
        }
    }

    ServiceState state() {
        EXPECT_TRUE(REDADatabase_cleanup(f.database, nullptr, worker()));
        ServiceState s;
        auto *cursor = static_cast<REDACursor *>(
            REDAWorker_assertObject(worker(), f.database->tableOfTablesCursorPerWorker));
        EXPECT_NE(cursor, nullptr);
        if (cursor != nullptr && REDACursor_start(cursor, nullptr)) {
            REDACursor_gotoTop(cursor);
            while (REDACursor_gotoNext(cursor)) {
                const void *key = REDACursor_getKey(cursor);
                if (key == nullptr) {
                    continue;
                }
                const REDATable *t = *static_cast<REDATable *const *>(key);
                REDATableInfo *info = REDATable_getInfo(t);
                if (info != nullptr) {
                    s.records[info->name] = info->recordCount;
                    REDATable_deleteInfo(info);
                }
            }
            REDACursor_finish(cursor);
        }
        const std::pair<const char *, REDAFastBufferPool *> pools[] = {
            {"writerUserData", service()->writerUserDataPool},
            {"writerProperty", service()->writerPropertyPool},
            {"readerUserData", service()->readerUserDataPool},
            {"readerProperty", service()->readerPropertyPool},
            {"readerContentFilterPolicy", service()->readerContentFilterPolicyPool},
            {"readerFilterProperty", service()->readerFilterPropertyPool},
            {"remoteWriterGroupData", service()->remoteWriterGroupDataPool},
            {"remoteWriterTopicData", service()->remoteWriterTopicDataPool},
            {"remoteWriterUserData", service()->remoteWriterUserDataPool},
            {"remoteReaderGroupData", service()->remoteReaderGroupDataPool},
            {"remoteReaderTopicData", service()->remoteReaderTopicDataPool},
            {"remoteReaderUserData", service()->remoteReaderUserDataPool},
            {"readCondition", service()->readConditionPool},
            {"queryCondition", service()->queryConditionPool},
            {"writerGroupWaitFor", service()->writerGroupWaitForPool},
            {"writerInlineQos", service()->writerInlineQosPool},
            {"writerLocatorFilterPolicy", service()->writerLocatorFilterPolicyPool},
            {"writerLocatorFilterProperty", service()->writerLocatorFilterPropertyPool},
            {"locatorFilterMatchStatus", service()->locatorFilterMatchStatusPool},
        };
        for (const auto &[name, pool] : pools) {
            s.buffersOut[name] = pool != nullptr ? Pres_buffersOut(pool) : -1;
        }
        s.counts.assign(service()->count, service()->count + PRES_PS_SERVICE_ENTITY_CLASS_COUNT);
        return s;
    }

    int32_t &writerMatches() { return service()->count[PRES_PS_SERVICE_WRITER_READER_MATCH]; }
    int32_t &readerMatches() { return service()->count[PRES_PS_SERVICE_READER_WRITER_MATCH]; }

    const MIGGuid remoteWriter = {REMOTE_PREFIX, 0x102};
    const MIGGuid keylessRemoteWriter = {REMOTE_PREFIX, 0x303};
    const MIGGuid remoteReader = {REMOTE_PREFIX, 0x207};
    PRESGroup *publisher = nullptr;
    PRESGroup *subscriber = nullptr;
    DestroySpies spies;
    bool unreachableStandIn = false;
    WriterHistoryPlugin *historyPlugin = nullptr;  // made by a test that builds histories itself
};

bool PsDestroy_sameGuid(const MIGGuid &a, const MIGGuid &b) {
    return MIGGuid_compare(&a, &b) == 0;
}

// A created writer that was never enabled gives back what creation took and touches nothing
// of enabling: no match table, no discovery listener.
TEST_F(PsDestroyTest, ANeverEnabledWriterGivesBackItsCountsOnly) {
    const ServiceState before = state();
    const int32_t topicUses = topicEndpointCount();
    PRESLocalEndpoint *w = writer(false);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(topicEndpointCount(), topicUses + 1);
    EXPECT_EQ(writerGroupRecord(publisher)->localEndpointCount, 1);
    int32_t failReason = 0;
    EXPECT_TRUE(destroy(w, &failReason));
    EXPECT_EQ(failReason, PRES_RETCODE_ERROR) << "preset, and a success does not replace it";
    EXPECT_EQ(w->state, PRES_ENTITY_STATE_DESTROYED);
    EXPECT_EQ(topicEndpointCount(), topicUses);
    EXPECT_EQ(writerGroupRecord(publisher)->localEndpointCount, 0);
    EXPECT_TRUE(spies.destroyed.empty());
    const ServiceState after = state();
    EXPECT_TRUE(after == before) << PsDestroy_difference(before, after);
}

// An endpoint takes a reference on its group's partition at creation (and an enabled one that is
// asserted among the remote endpoints one more through that entry); destroying it gives them
// back, and once everything is destroyed the partition's record is gone.
TEST_F(PsDestroyTest, DestroyedEndpointsGiveBackTheirGroupsPartitionReference) {
    PRESGroup *partitioned[2] = {writerGroup("P", 0), readerGroup("P", 0)};
    for (PRESGroup *group : partitioned) {
        ASSERT_NE(group, nullptr);
        ASSERT_TRUE(table()->enableGroup(table(), nullptr, group, worker()));
    }
    const REDAWeakReference partition = writerGroupRecord(partitioned[0])->partitionWR;
    ASSERT_EQ(readerGroupRecord(partitioned[1])->partitionWR.index, partition.index);
    ASSERT_EQ(partitionCount(partition), 2) << "one reference per group";
    const PRESPsWriterProperty writerProperty = PRES_PS_WRITER_PROPERTY_DEFAULT;
    const PRESPsReaderProperty readerProperty = PRES_PS_READER_PROPERTY_DEFAULT;
    auto make = [&](bool isWriter, bool enable) {
        PRESLocalEndpoint *e =
            isWriter ? create(partitioned[0], PRES_ENTITY_KIND_WRITER_WITH_KEY, &writerProperty)
                     : create(partitioned[1], PRES_ENTITY_KIND_READER_WITH_KEY, &readerProperty);
        if (e != nullptr && enable) {
            EXPECT_TRUE(table()->enableLocalEndpoint(table(), nullptr, e, worker()));
        }
        return e;
    };
    struct Case {
        const char *name;
        bool isWriter;
        bool enable;
    } cases[] = {
        {"never enabled writer", true, false},
        {"enabled writer", true, true},
        {"never enabled reader", false, false},
        {"enabled reader", false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t before = partitionCount(partition);
        PRESLocalEndpoint *e = make(c.isWriter, c.enable);
        ASSERT_NE(e, nullptr);
        runEvents();
        EXPECT_EQ(partitionCount(partition), before + (c.enable ? 2 : 1));
        ASSERT_TRUE(destroy(e));
        runEvents();
        EXPECT_EQ(partitionCount(partition), before);
    }

    // Matched with each other, then everything at once.
    ASSERT_NE(make(true, true), nullptr);
    ASSERT_NE(make(false, true), nullptr);
    runEvents();
    ASSERT_TRUE(PRESPsService_destroyAllEntities(table(), nullptr, worker()));
    EXPECT_EQ(partitionCount(partition), -1);
    EXPECT_EQ(partitionRecords(), 0);
}

// An endpoint being destroyed already, or a handle of no endpoint kind, is refused and left alone.
TEST_F(PsDestroyTest, AnEndpointBeingDestroyedIsRefusedAndLeftAsItWas) {
    PRESLocalEndpoint *w = writer();
    PRESLocalEndpoint *r = reader();
    ASSERT_NE(w, nullptr);
    ASSERT_NE(r, nullptr);
    struct Case {
        PRESLocalEndpoint *endpoint;
        const char *line;
    } cases[] = {
        {w, "PRESPsService_destroyLocalEndpointWithCursor:!delete local writer (already destroyed)\n"},
        {r, "PRESPsService_destroyLocalEndpointWithCursor:!delete local reader (already destroyed)\n"},
    };
    for (const Case &c : cases) {
        c.endpoint->state = PRES_ENTITY_STATE_BEING_DESTROYED;
        LogCapture capture(&QAVLog_g_maskPres);
        int32_t failReason = 0;
        EXPECT_FALSE(destroy(c.endpoint, &failReason));
        EXPECT_EQ(failReason, PRES_RETCODE_ERROR);
        EXPECT_TRUE(capture.contains(c.line)) << capture.text();
        EXPECT_TRUE(capture.contains(c.endpoint == w
                                         ? "PRESPsService_destroyLocalEndpoint:!delete local writer\n"
                                         : "PRESPsService_destroyLocalEndpoint:!delete local reader\n"));
        EXPECT_EQ(c.endpoint->state, PRES_ENTITY_STATE_BEING_DESTROYED);
        c.endpoint->state = PRES_ENTITY_STATE_ENABLED;
    }
    EXPECT_EQ(endpointRecords(true), 1);
    EXPECT_EQ(endpointRecords(false), 1);

    LogCapture capture(&QAVLog_g_maskPres);
    EXPECT_FALSE(destroy(reinterpret_cast<PRESLocalEndpoint *>(publisher)));
    EXPECT_TRUE(capture.contains("PRESPsService_destroyLocalEndpoint:!precondition\n"));
}

// A reader with conditions or loans is refused before anything changes: it stays enabled and
// matched, and its status condition keeps its changes and trigger, so that the wait sets
// attached to it still work. Once the reason is gone, it is destroyed, its queue (keyed or
// keyless) after the remote writer's queue went back to it.
TEST_F(PsDestroyTest, ARefusedReaderKeepsItsMatchesAndItsStatusCondition) {
    assertRemotes();
    for (MIGEntityId kind : {PRES_ENTITY_KIND_READER_WITH_KEY, PRES_ENTITY_KIND_READER_NO_KEY}) {
        const bool keyless = kind == PRES_ENTITY_KIND_READER_NO_KEY;
        SCOPED_TRACE(keyless ? "keyless" : "keyed");
        if (keyless) {
            assertRemoteWriter(keylessRemoteWriter);
            runEvents();
        }
        spies.deletedPairs.clear();
        spies.destroyed.clear();
        PRESLocalEndpoint *r = reader(true, kind);
        ASSERT_NE(r, nullptr);
        runEvents();
        PRESPsServiceReaderRW *rw = readerRecord(r);
        ASSERT_TRUE(rw->collator != nullptr || rw->queue != nullptr);
        const int32_t matches = readerMatches();
        ASSERT_GE(matches, 1) << "the reader is matched with the remote writer";
        PRESPsReader *handle = reinterpret_cast<PRESPsReader *>(r);
        PRESStatusCondition_setStatusChanges(&handle->statusCondition, 0x4, false, worker());
        const PRESStatusCondition condition = handle->statusCondition;
        ASSERT_NE(condition.changedStatuses, 0u);

        struct Case {
            const char *name;
            void (*set)(PRESPsServiceReaderRW *, int32_t);
            int32_t failReason;
            const char *line;
        } cases[] = {
            {"a read condition",
             [](PRESPsServiceReaderRW *x, int32_t n) { x->readConditionCount = (uint16_t)n; }, 0x020D1014,
             "PRESPsService_destroyLocalEndpointWithCursor:!delete read conditions attached\n"},
            {"a query condition",
             [](PRESPsServiceReaderRW *x, int32_t n) { x->queryConditionCount = (uint16_t)n; }, 0x020D1014,
             "PRESPsService_destroyLocalEndpointWithCursor:!delete query conditions attached\n"},
            {"a loan",
             [](PRESPsServiceReaderRW *x, int32_t n) {
                 if (x->collator != nullptr) {
                     x->collator->loanedSamples = n;
                 } else {
                     x->queue->loanedSampleCount = n;
                 }
             },
             PRES_RETCODE_PRECONDITION_NOT_MET,
             "PRESPsService_destroyLocalEndpointWithCursor:outstanding loans\n"},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            c.set(rw, 1);
            LogCapture capture(&QAVLog_g_maskPres);
            int32_t failReason = 0;
            EXPECT_FALSE(destroy(r, &failReason));
            EXPECT_EQ(failReason, c.failReason);
            EXPECT_TRUE(capture.contains(c.line)) << capture.text();
            EXPECT_EQ(r->state, PRES_ENTITY_STATE_ENABLED);
            EXPECT_EQ(readerMatches(), matches);
            EXPECT_EQ(handle->statusCondition.changedStatuses, condition.changedStatuses);
            EXPECT_EQ(handle->statusCondition.base.triggerValue, condition.base.triggerValue);
            EXPECT_TRUE(rw->collator != nullptr || rw->queue != nullptr);
            EXPECT_TRUE(spies.deletedPairs.empty());
            c.set(rw, 0);
        }

        // The remote writer's queue goes back before the reader's queue goes: a pool deleted
        // with a buffer still out says so.
        ASSERT_EQ(rw->collator != nullptr ? rw->collator->remoteWriterCount : rw->queue->remoteWriterCount,
                  1);
        {
            LogCapture pools(&QAVLog_g_maskReda);
            EXPECT_TRUE(destroy(r));
            EXPECT_FALSE(pools.contains("REDAFastBufferPool_delete:!all buffers returned\n")) << pools.text();
        }
        EXPECT_EQ(r->state, PRES_ENTITY_STATE_DESTROYED);
        EXPECT_EQ(readerMatches(), matches - 1);
        ASSERT_EQ(spies.deletedPairs.size(), 1u);
        EXPECT_TRUE(PsDestroy_sameGuid(spies.deletedPairs[0].first, r->guid));
        EXPECT_TRUE(
            PsDestroy_sameGuid(spies.deletedPairs[0].second, keyless ? keylessRemoteWriter : remoteWriter));
        ASSERT_EQ(spies.destroyed.size(), 1u);
        EXPECT_TRUE(PsDestroy_sameGuid(spies.destroyed[0], r->guid));
    }
}

// A matched writer's match goes with the engine's registration of the remote reader; its engine
// writers go; the pair is reported and discovery hears of the writer's end.
TEST_F(PsDestroyTest, AMatchedWriterEndsItsMatchesAndItsEngineWriters) {
    assertRemotes();
    PRESLocalEndpoint *w = writer();
    ASSERT_NE(w, nullptr);
    runEvents();
    const int32_t matches = writerMatches();
    ASSERT_GE(matches, 1) << "the writer is matched with the remote reader";
    const ServiceState enabled = state();
    const MIGGuid guid = w->guid;  // the handle goes with the record
    EXPECT_TRUE(destroy(w));
    const ServiceState after = state();
    EXPECT_EQ(writerMatches(), matches - 1);
    EXPECT_EQ(after.records.at("pres writer matching remote reader"),
              enabled.records.at("pres writer matching remote reader") - 1);
    EXPECT_EQ(after.records.at("pres psWriter"), enabled.records.at("pres psWriter") - 1);
    // Some engine table lost the writer's records.
    int32_t engineRecordsGone = 0;
    for (const auto &[name, count] : enabled.records) {
        if (name.rfind("pres ", 0) != 0) {
            engineRecordsGone += count - after.records.at(name);
        }
    }
    EXPECT_GT(engineRecordsGone, 0);
    ASSERT_EQ(spies.deletedPairs.size(), 1u);
    EXPECT_TRUE(PsDestroy_sameGuid(spies.deletedPairs[0].first, guid));
    EXPECT_TRUE(PsDestroy_sameGuid(spies.deletedPairs[0].second, remoteReader));
    ASSERT_EQ(spies.destroyed.size(), 1u);
    EXPECT_TRUE(PsDestroy_sameGuid(spies.destroyed[0], guid));
}

// Every engine writer the record holds goes with it, whatever its flags say: a writer neither
// matched nor anonymous still had its best-effort and strict reliable engine writers made.
TEST_F(PsDestroyTest, TheEngineWritersARecordHoldsGoWhateverItsFlags) {
    const ServiceState before = state();
    PRESPsWriterProperty property = PRES_PS_WRITER_PROPERTY_DEFAULT;
    property.reliability.kind = PRES_RELIABILITY_RELIABLE;
    PRESLocalEndpoint *w = writer(true, property);
    ASSERT_NE(w, nullptr);
    PRESPsServiceWriterRW *rw = writerRecord(w);
    ASSERT_NE(rw->channels.engineWriters, nullptr);
    ASSERT_NE(rw->channels.engineWriters[0].reliable.manager, nullptr);
    ASSERT_NE(rw->channels.engineWriters[0].bestEffort.manager, nullptr);
    rw->writerFlags = 0;
    EXPECT_TRUE(destroy(w));
    const ServiceState after = state();
    EXPECT_TRUE(after == before) << PsDestroy_difference(before, after);
}

// The publisher's count of batch-flushing writers moves only with the writers that enabling
// counted: a writer whose enabling was refused before it was counted takes nothing away when it
// goes, and the publisher's batch thread stays for the writers that still flush through it
// until the last of them goes.
TEST_F(PsDestroyTest, OnlyCountedWritersLeaveThePublishersBatchFlushing) {
    auto batching = [&](PRESLocalEndpoint *w, int32_t threadSafe) {
        PRESPsServiceWriterRW *rw = writerRecord(w);
        rw->batch.enable = 1;
        rw->batch.maxFlushDelay = {1, 0};
        rw->batch.threadSafeWrite = threadSafe;
    };
    PRESLocalEndpoint *first = writer(false);
    PRESLocalEndpoint *refused = writer(false);
    PRESLocalEndpoint *last = writer(false);
    ASSERT_NE(last, nullptr);
    batching(first, 1);
    batching(refused, 0);
    batching(last, 1);
    EXPECT_TRUE(table()->enableLocalEndpoint(table(), nullptr, first, worker()));
    EXPECT_FALSE(table()->enableLocalEndpoint(table(), nullptr, refused, worker()));
    EXPECT_TRUE(table()->enableLocalEndpoint(table(), nullptr, last, worker()));
    auto *group = reinterpret_cast<PRESPsWriterGroup *>(publisher);
    ASSERT_EQ(group->batchFlushingWriterCount, 2);
    ASSERT_NE(group->batchEventGenerator, nullptr);

    EXPECT_TRUE(destroy(refused));
    EXPECT_EQ(group->batchFlushingWriterCount, 2);
    EXPECT_TRUE(destroy(first));
    EXPECT_EQ(group->batchFlushingWriterCount, 1);
    EXPECT_NE(group->batchEventGenerator, nullptr);
    EXPECT_NE(group->batchEventTimer, nullptr);
    EXPECT_NE(group->batchSemaphore, nullptr);
    EXPECT_TRUE(destroy(last));
    EXPECT_EQ(group->batchFlushingWriterCount, 0);
    EXPECT_EQ(group->batchEventGenerator, nullptr);
    EXPECT_EQ(group->batchEventTimer, nullptr);
    EXPECT_EQ(group->batchSemaphore, nullptr);
}

// Writers of the pair type, whose history holds real samples to dispose.
class PsDestroyPairTest : public PsDestroyTest {
protected:
    void configure() override { plugin = Pair_plugin(); }
};

// A keyed writer that disposes its unregistered instances disposes each instance of its history
// before anything goes, without waiting for room: a disposal that finds the history full ends the
// disposals ("would have blocked" once, however many instances are left) and the destruction goes
// on; any other failure (the engine refusing the dispose sample) refuses the destruction with its
// fail reason and leaves the writer as it was. A writer that does not autodispose disposes nothing
// (its full history would have said so).
// An instance the application disposed already is unregistered when its autodisposing writer
// goes, not disposed a second time; the others are disposed. The engines are handed the status
// bits of what the deletion writes (1 dispose, 2 unregister).
TEST_F(PsDestroyPairTest, TheDeletionUnregistersAnInstanceDisposedAlready) {
    PRESPsWriterProperty property = PRES_PS_WRITER_PROPERTY_DEFAULT;
    property.reliability.kind = PRES_RELIABILITY_BEST_EFFORT;
    property.history = {PRES_HISTORY_KEEP_LAST, 1, 4};
    property.resourceLimits = {16, 16, -1, 8, 8, -1, -1, 1};
    PRESLocalEndpoint *w = writer(true, property);
    ASSERT_NE(w, nullptr);
    PRESPsServiceWriterRW *rw = writerRecord(w);
    ASSERT_NE(rw->historyDriver, nullptr);
    rw->autodisposeUnregisteredInstances = 1;
    const Pair alive = {1, 10};
    const Pair disposed = {2, 20};
    for (const Pair &pair : {alive, disposed}) {
        ASSERT_EQ(Pair_addWrite(rw->historyDriver, &pair, QAVClockTime{10, 0}, nullptr, nullptr, worker()),
                  1);
    }
    EngineSwap swap(service());
    RecordingEngine recording;
    recording.real = service()->beWriterService;
    recording.table.destroyWriter = [](COMMENDWriterService *table, uint32_t key, REDAWorker *w) {
        COMMENDWriterService *real = reinterpret_cast<RecordingEngine *>(table)->real;
        return real->destroyWriter(real, key, w);
    };
    service()->beWriterService = &recording.table;
    int32_t failReason = 0;
    PRESPsWriterWriteParams params = {nullptr, nullptr, nullptr};
    ASSERT_TRUE(PRESPsWriter_disposeInternal(reinterpret_cast<PRESPsWriter *>(w), &failReason, nullptr,
                                             nullptr, &disposed, &params, worker()))
        << std::hex << failReason;
    ASSERT_EQ(recording.writtenStatus.size(), 1u);
    EXPECT_EQ(recording.writtenStatus[0], 1u);
    recording.writtenStatus.clear();
    recording.writtenKeyHashes.clear();
    EXPECT_TRUE(destroy(w, &failReason)) << std::hex << failReason;
    std::map<int, uint32_t> statusOf;  // by the instance's id
    for (size_t i = 0; i < recording.writtenStatus.size(); ++i) {
        statusOf[recording.writtenKeyHashes[i].value[3]] |= recording.writtenStatus[i];
    }
    EXPECT_EQ(recording.writtenStatus.size(), 2u);
    EXPECT_EQ(statusOf[alive.id], 1u) << "an alive instance is disposed";
    EXPECT_EQ(statusOf[disposed.id], 2u) << "a disposed instance is unregistered, not disposed again";
}

// The history plug-in of one writer, its batch groups recorded by kind and instance id (the
// last word of the key hash) as the driver adds them; every other slot is the real plug-in's.
struct BatchGroupRecorder {
    WriterHistoryPlugin table = {};  // first: the slot converts back to the record
    WriterHistoryPlugin *real = nullptr;
    std::vector<std::pair<int32_t, int32_t>> groups;

    explicit BatchGroupRecorder(WriterHistoryPlugin *plugin) : table(*plugin), real(plugin) {
        table.addBatchSampleGroup = [](WriterHistoryPlugin *self, WriterHistoryBatchSampleGroup *group,
                                       WriterHistoryPluginHistory *history, const QAVClockTime *times,
                                       const QAVClockTime *now) {
            auto *recorder = reinterpret_cast<BatchGroupRecorder *>(self);
            recorder->groups.emplace_back(group->kind, static_cast<int32_t>(group->keyHash.value[3]));
            return recorder->real->addBatchSampleGroup(recorder->real, group, history, times, now);
        };
    }
};

// The same through a batching writer: what its deletion writes joins the batch, and an instance
// disposed already, in a batch handed over or in the batch still in progress, is unregistered.
TEST_F(PsDestroyPairTest, ABatchingWritersDeletionUnregistersAnInstanceDisposedAlready) {
    for (const bool flushedFirst : {true, false}) {
        SCOPED_TRACE(flushedFirst ? "the dispose was handed over"
                                  : "the dispose is in the batch in progress");
        PRESPsWriterProperty property = PRES_PS_WRITER_PROPERTY_DEFAULT;
        property.reliability.kind = PRES_RELIABILITY_BEST_EFFORT;
        property.history = {PRES_HISTORY_KEEP_LAST, 1, 4};
        property.resourceLimits = {16, 16, -1, 8, 8, -1, -1, 1};
        property.batch.enable = 1;
        property.batch.maxSamples = 8;
        property.batch.maxDataBytes = 1024;
        property.batch.maxFlushDelay = QAVClockTime_INFINITE;
        PRESLocalEndpoint *w = writer(true, property);
        ASSERT_NE(w, nullptr);
        PRESPsServiceWriterRW *rw = writerRecord(w);
        ASSERT_NE(rw->historyDriver, nullptr);
        rw->autodisposeUnregisteredInstances = 1;
        BatchGroupRecorder recorder(rw->historyDriver->plugin);
        rw->historyDriver->plugin = &recorder.table;
        auto *handle = reinterpret_cast<PRESPsWriter *>(w);
        const Pair alive = {1, 10};
        const Pair disposed = {2, 20};
        int32_t failReason = 0;
        auto batchWrite = [&](int32_t kind, const Pair &pair) {
            PRESInstanceHandle instance = PRES_INSTANCE_HANDLE_NIL;
            const PRESPsWriterWriteParams params = {nullptr, nullptr, &instance};
            return PRESPsWriter_writeBatchInternal(handle, &failReason, kind, -1, nullptr, nullptr, &pair,
                                                   rw->historyDriver, &params, worker());
        };
        ASSERT_TRUE(batchWrite(PRES_PS_WRITER_BATCH_KIND_WRITE, alive)) << std::hex << failReason;
        ASSERT_TRUE(batchWrite(PRES_PS_WRITER_BATCH_KIND_WRITE, disposed)) << std::hex << failReason;
        ASSERT_TRUE(batchWrite(PRES_PS_WRITER_BATCH_KIND_DISPOSE, disposed)) << std::hex << failReason;
        if (flushedFirst) {
            ASSERT_TRUE(PRESPsWriter_flushBatchInternal(handle, &failReason, 0, worker()))
                << std::hex << failReason;
        }
        EXPECT_TRUE(destroy(w, &failReason)) << std::hex << failReason;
        std::map<int32_t, std::vector<int32_t>> kindsOf;  // by the instance's id, the application's first
        for (const auto &[kind, id] : recorder.groups) {
            kindsOf[id].push_back(kind);
        }
        constexpr int32_t WRITE = WRITERHISTORY_SAMPLE_KIND_WRITE;
        constexpr int32_t DISPOSE = WRITERHISTORY_SAMPLE_KIND_DISPOSE;
        EXPECT_EQ(kindsOf[alive.id], (std::vector<int32_t>{WRITE, DISPOSE}))
            << "an alive instance is disposed";
        EXPECT_EQ(kindsOf[disposed.id],
                  (std::vector<int32_t>{WRITE, DISPOSE, WRITERHISTORY_SAMPLE_KIND_UNREGISTER}))
            << "a disposed instance is unregistered, not disposed again";
    }
}

// The history plug-in of one writer whose add_sample fails (as a durable history's does when its
// database fails) for the first disposal it is given; every other call is the real plug-in's.
struct FirstDisposalFails {
    WriterHistoryPlugin table = {};  // first: the slot converts back to the record
    WriterHistoryPlugin *real = nullptr;
    int32_t failed = 0;

    explicit FirstDisposalFails(WriterHistoryPlugin *plugin) : table(*plugin), real(plugin) {
        table.addSample = [](WriterHistoryPlugin *self, int32_t *countOut, WriterHistorySample **samplesOut,
                             int32_t *sessionsOut, REDASequenceNumber *firstOut,
                             REDASequenceNumber *firstVirtualOut, WriterHistoryPluginHistory *history,
                             int32_t kind, const MIGKeyHash *keyHash, const QAVClockTime *sourceTimestamp,
                             int32_t byteOrder, const void *userSample, const WriterHistoryBuffer *cookie,
                             const uint32_t *masks, const unsigned char *related, const void *original,
                             const QAVClockTime *receptionTime, int32_t mayCreate) {
            auto *plugin = reinterpret_cast<FirstDisposalFails *>(self);
            if (kind == WRITERHISTORY_SAMPLE_KIND_DISPOSE && plugin->failed++ == 0) {
                return WRITERHISTORY_RETCODE_ERROR;
            }
            return plugin->real->addSample(plugin->real, countOut, samplesOut, sessionsOut, firstOut,
                                           firstVirtualOut, history, kind, keyHash, sourceTimestamp,
                                           byteOrder, userSample, cookie, masks, related, original,
                                           receptionTime, mayCreate);
        };
    }
};

// A disposal its history fails to record does not end the others: the writer goes with every
// other instance disposed, and the one it could not record is said once, with the count.
TEST_F(PsDestroyPairTest, ADisposalTheHistoryFailsToRecordLeavesTheOthersToBeDisposed) {
    PRESPsWriterProperty property = PRES_PS_WRITER_PROPERTY_DEFAULT;
    property.reliability.kind = PRES_RELIABILITY_BEST_EFFORT;
    property.history = {PRES_HISTORY_KEEP_LAST, 1, 4};
    property.resourceLimits = {16, 16, -1, 8, 8, -1, -1, 1};
    PRESLocalEndpoint *w = writer(true, property);
    ASSERT_NE(w, nullptr);
    PRESPsServiceWriterRW *rw = writerRecord(w);
    ASSERT_NE(rw->historyDriver, nullptr);
    rw->autodisposeUnregisteredInstances = 1;
    for (const Pair &pair : {Pair{1, 10}, Pair{2, 20}, Pair{3, 30}}) {
        ASSERT_EQ(Pair_addWrite(rw->historyDriver, &pair, QAVClockTime{10, 0}, nullptr, nullptr, worker()),
                  1);
    }
    FirstDisposalFails failing(rw->historyDriver->plugin);
    rw->historyDriver->plugin = &failing.table;
    EngineSwap swap(service());
    RecordingEngine recording;
    recording.real = service()->beWriterService;
    recording.table.destroyWriter = [](COMMENDWriterService *table, uint32_t key, REDAWorker *w) {
        COMMENDWriterService *real = reinterpret_cast<RecordingEngine *>(table)->real;
        return real->destroyWriter(real, key, w);
    };
    service()->beWriterService = &recording.table;
    LogCapture capture(&QAVLog_g_maskPres);
    int32_t failReason = 0;
    EXPECT_TRUE(destroy(w, &failReason)) << std::hex << failReason;
    EXPECT_EQ(failing.failed, 3) << "every instance's disposal was tried";
    EXPECT_EQ(recording.writtenStatus, (std::vector<uint32_t>{1, 1})) << "the other two were disposed";
    EXPECT_NE(capture.text().find("record the final dispose of 1 of the writer's instances"),
              std::string::npos)
        << capture.text();
}

TEST_F(PsDestroyPairTest, AutodisposalRunsBeforeTheWriterGoes) {
    struct Case {
        const char *name;
        int32_t autodispose;
        // Three hold the written samples. A dispose handed to the reliable engine writer with no
        // reader is acknowledged at once, which makes every sample before it reclaimable: only a
        // history full before the first disposal has no room for it.
        int32_t maxSamples;
        bool engineRefuses;
        bool destroyed;
        int32_t failReason;
        size_t timeouts;
        bool aheadOfTheClock;  // the samples were written by source time far ahead of the clock
    } cases[] = {
        {"every instance", 1, 6, false, true, 0, 0, false},
        {"a timeout ends the disposals", 1, 3, false, true, 0, 1, false},
        {"a disposal older than the newest sample ends them", 1, 6, false, true, 0, 0, true},
        {"another failure refuses", 1, 6, true, false, 0x020D1001, 0, false},
        {"no autodisposal", 0, 3, false, true, 0, 0, false},
    };
    std::vector<Pair> pairs = {{1, 10}, {2, 20}, {3, 30}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PRESPsWriterProperty property = PRES_PS_WRITER_PROPERTY_DEFAULT;
        property.reliability.kind = PRES_RELIABILITY_RELIABLE;
        property.history = {PRES_HISTORY_KEEP_ALL, 1, 1};
        property.resourceLimits = {c.maxSamples, c.maxSamples, -1, 8, 8, -1, -1, 1};
        property.destinationOrder.kind = PRES_DESTINATION_ORDER_BY_SOURCE;
        PRESLocalEndpoint *w = writer(true, property);
        ASSERT_NE(w, nullptr);
        PRESPsServiceWriterRW *rw = writerRecord(w);
        ASSERT_NE(rw->historyDriver, nullptr);
        for (const Pair &pair : pairs) {
            const QAVClockTime written =
                c.aheadOfTheClock ? QAVClockTime{2000000000, 0} : QAVClockTime{10, 0};
            ASSERT_EQ(Pair_addWrite(rw->historyDriver, &pair, written, nullptr, nullptr, worker()), 1);
        }
        rw->autodisposeUnregisteredInstances = c.autodispose;
        int32_t failReason = 0;
        LogCapture capture(&QAVLog_g_maskPres);
        {
            EngineSwap swap(service());
            RecordingEngine refusing;
            refusing.refuse = true;
            if (c.engineRefuses) {
                service()->beWriterService = &refusing.table;
            }
            EXPECT_EQ(destroy(w, &failReason), c.destroyed);
        }
        size_t timeouts = 0;
        for (const std::string &line : capture.lines()) {
            timeouts += line.find("would have blocked") != std::string::npos ? 1 : 0;
        }
        EXPECT_EQ(timeouts, c.timeouts) << capture.text();
        if (!c.destroyed) {
            EXPECT_EQ(failReason, c.failReason);
            EXPECT_EQ(w->state, PRES_ENTITY_STATE_ENABLED);
            EXPECT_NE(rw->historyDriver, nullptr);
            rw->autodisposeUnregisteredInstances = 0;
            EXPECT_TRUE(destroy(w));
        }
    }
}

// A writer and a reader made, enabled, matched with the remote endpoints discovery asserted (and
// with each other) and destroyed, a thousand times: every table of the database, every pool and
// count of the service is back where it was.
TEST_F(PsDestroyTest, AThousandWritersAndReadersLeaveEveryTableAndPoolAsTheyFoundThem) {
    assertRemotes();
    // One round first, so that whatever is made once on first use (engine groups, per-worker
    // objects) is there before the count starts. An enabled endpoint is also asserted among the
    // remote endpoints, so the local writer and reader match each other too.
    const int32_t writerMatchesBefore = writerMatches();
    const int32_t readerMatchesBefore = readerMatches();
    int32_t writerMatchesEnabled = 0;
    int32_t readerMatchesEnabled = 0;
    {
        PRESLocalEndpoint *w = writer();
        PRESLocalEndpoint *r = reader();
        ASSERT_NE(r, nullptr);
        runEvents();
        writerMatchesEnabled = writerMatches();
        readerMatchesEnabled = readerMatches();
        ASSERT_GT(writerMatchesEnabled, writerMatchesBefore);
        ASSERT_GT(readerMatchesEnabled, readerMatchesBefore);
        ASSERT_TRUE(destroy(w));
        ASSERT_TRUE(destroy(r));
        runEvents();
    }
    const ServiceState before = state();
    const size_t pairsBefore = spies.deletedPairs.size();
    // Every match of a round ends with a reported pair: the writer's and the reader's with the
    // remote ones and with each other.
    EXPECT_EQ(pairsBefore, 4u);
    constexpr int ROUNDS = 1000;
    for (int i = 0; i < ROUNDS; ++i) {
        PRESLocalEndpoint *w = writer();
        PRESLocalEndpoint *r = reader();
        ASSERT_NE(w, nullptr);
        ASSERT_NE(r, nullptr);
        runEvents();
        ASSERT_EQ(writerMatches(), writerMatchesEnabled) << "round " << i;
        ASSERT_EQ(readerMatches(), readerMatchesEnabled) << "round " << i;
        ASSERT_TRUE(destroy(w)) << "round " << i;
        ASSERT_TRUE(destroy(r)) << "round " << i;
        runEvents();
        ASSERT_EQ(writerMatches(), writerMatchesBefore) << "round " << i;
        ASSERT_EQ(readerMatches(), readerMatchesBefore) << "round " << i;
    }
    EXPECT_EQ(spies.deletedPairs.size() - pairsBefore, pairsBefore * ROUNDS);
    const ServiceState after = state();
    EXPECT_TRUE(after == before) << PsDestroy_difference(before, after);
    EXPECT_FALSE(before.records.empty());
}

}  // namespace
}  // namespace prestest
