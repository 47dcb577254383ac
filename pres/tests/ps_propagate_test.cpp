// A topic's topic data and a group's group data and partition reaching the enabled endpoints
// concerned: announced to discovery again, asserted again among the service's own remote
// endpoints, and re-matched after a partition change.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "commend/facade/facade.h"
#include "platform/event/event_generator.h"
#include "platform/reda/cursor.h"
#include "platform/tests/log_capture.h"
#include "pres/participant/participant.h"
#include "pres/participant/ps_endpoint.h"
#include "pres/participant/topic.h"
#include "pres/service/ps_enable.h"
#include "pres/service/ps_propagate.h"
#include "pres/service/ps_remote_endpoint.h"
#include "pres/service/ps_service_internal.h"
#include "pres/service/ps_writer_filter.h"
#include "pres/tests/ps_endpoint_fixture.h"
#include "pres/tests/ps_match_support.h"

namespace prestest {
namespace {

// Builds the string from the length, not from a terminator, so data holding zero bytes is kept
// whole. A null buffer gives an empty string, which makes unset data and zero-length data look
// alike to the tests.
std::string Propagate_text(const PRESSequenceOctet &s) {
    return s.buffer != nullptr ? std::string(reinterpret_cast<const char *>(s.buffer), (size_t)s.length) : "";
}

// What discovery was told of one endpoint.
struct Announced {
    // Holds copies rather than the pointers discovery was handed, so a test can inspect a call
    // after the callback has returned, whatever has become of the property's buffers.
    MIGGuid guid;
    std::string topicName;
    std::string topicData;
    std::string groupData;
    std::string partition;
    std::vector<std::string> propertyNames;
};

// The listener must stay the first member: AnnounceSpy_onChanged gets only a pointer to it and
// casts that back to the whole spy.
struct AnnounceSpy {
    PRESLocalEndpointConfigListener listener;
    std::vector<Announced> calls;
};

// A template because the writer and reader properties are separate types that share the field
// names read here.
template <typename Property>
Announced Propagate_read(const MIGGuid &guid, const Property &p) {
    // A null topic name becomes "(none)", since building a std::string from null is undefined. A
    // test that expects "Topic" then fails with a readable difference instead of crashing.
    Announced a = {guid,
                   p.topicName != nullptr ? p.topicName : "(none)",
                   Propagate_text(p.topicData),
                   Propagate_text(p.groupData),
                   p.partition.buffer != nullptr ? std::string(p.partition.buffer, (size_t)p.partition.length) : "",
                   {}};
    // Only the names are kept. That is enough to show whether the password entry was filtered out,
    // and it gives a plain list to compare.
    for (int32_t i = 0; i < p.propertyList.length; ++i) {
        a.propertyNames.emplace_back(p.propertyList.entries[i].name);
    }
    return a;
}

// The property arrives untyped, so the kind encoded in the guid's object id decides which type it
// is cast to. The calls are appended in the order they arrive, and the tests check that order.
int AnnounceSpy_onChanged(PRESLocalEndpointConfigListener *listener, const MIGGuid *guid, const void *property,
                          REDAWorker *) {
    auto *spy = reinterpret_cast<AnnounceSpy *>(listener);
    if (PRESPsService_getEndpointKind(guid->objectId) == PRES_ENDPOINT_KIND_WRITER) {
        spy->calls.push_back(Propagate_read(*guid, *static_cast<const PRESPsWriterProperty *>(property)));
    } else {
        spy->calls.push_back(Propagate_read(*guid, *static_cast<const PRESPsReaderProperty *>(property)));
    }
    return 0;
}

// Each test changes a topic's or group's property through setTopicData or setGroup, then compares
// three views of the result: the calls recorded in spy, the records read by remote, and the queue
// read by modifyEvents.
class PsPropagateTest : public PsEndpointTest {
protected:
    void SetUp() override {
        PsEndpointTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function. Without this check
        // the lines below would go on to use a topic or service that may not have been set up.
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(PRESTopic_enable(topic, nullptr, worker()));
        // The callback is filled in before the listener is registered, so the service is not
        // handed a listener with an empty function pointer.
        spy.listener.onEndpointChanged = AnnounceSpy_onChanged;
        ASSERT_TRUE(table()->setLocalEndpointConfigListener(table(), &spy.listener, worker()));
    }

    // An endpoint of the group, enabled unless told otherwise, with a credential and one
    // ordinary entry in its property list.
    PRESLocalEndpoint *endpoint(PRESGroup *group, MIGEntityId kind, bool matched, bool assertedAsRemote,
                                bool enable = true) {
        // The property list points into this vector's storage, so the vector is kept in the
        // fixture for the whole test. When propertyLists grows, the inner vectors are moved and
        // their buffers stay where they are. The reference itself is good only until the next
        // emplace_back, which is why it is not used beyond this call.
        std::vector<PRESProperty> &entries = propertyLists.emplace_back(std::vector<PRESProperty>{
            {const_cast<char *>("dds.data_reader.state.odbc.password"), const_cast<char *>("secret"), 0},
            {const_cast<char *>("app.tag"), const_cast<char *>("1"), 0}});
        const PRESSequenceProperty list = {(int32_t)entries.size(), (int32_t)entries.size(), entries.data(), 0, 0,
                                           nullptr};
        PRESLocalEndpoint *e = nullptr;
        // The kind picks the property type, and both branches set the same three things on top of
        // the defaults: the matched flag, assertedAsRemote and the property list.
        if (PRESPsService_getEndpointKind(kind) == PRES_ENDPOINT_KIND_WRITER) {
            PRESPsWriterProperty property = PRES_PS_WRITER_PROPERTY_DEFAULT;
            property.writerFlags = matched ? PRES_ENDPOINT_FLAG_MATCHED : 0;
            property.assertedAsRemote = assertedAsRemote ? 1 : 0;
            property.propertyList = list;
            e = create(group, kind, &property);
        } else {
            PRESPsReaderProperty property = PRES_PS_READER_PROPERTY_DEFAULT;
            property.readerFlags = matched ? PRES_ENDPOINT_FLAG_MATCHED : 0;
            property.assertedAsRemote = assertedAsRemote ? 1 : 0;
            property.propertyList = list;
            e = create(group, kind, &property);
        }
        // A failed creation is recorded but not fatal, because ASSERT_NE cannot be used in a
        // function that returns a value. The null is returned, and enabling is skipped for it.
        EXPECT_NE(e, nullptr);
        if (e != nullptr && enable) {
            EXPECT_TRUE(table()->enableLocalEndpoint(table(), nullptr, e, worker()));
        }
        return e;
    }

    // What the service keeps of an endpoint among its own remote endpoints; found false when it
    // has no such record.
    struct Remote {
        bool found;
        std::string topicData;
        std::string groupData;
        std::string partition;
    };
    // Looks the guid up in the service's remote writer or remote reader table, copies the texts
    // while the record is held, and resolves the partition only after the cursor is finished.
    Remote remote(const MIGGuid &guid) {
        const bool writer = PRESPsService_getEndpointKind(guid.objectId) == PRES_ENDPOINT_KIND_WRITER;
        const PRESPsServiceTable &t = writer ? service()->remoteWriterTable : service()->remoteReaderTable;
        REDACursor *cursor = PRESPsService_startCursor(&t, 1, "remote", false, "test", worker());
        Remote out = {false, "", "", ""};
        if (cursor == nullptr) {
            return out;
        }
        const PRESPsServiceRemoteEndpointKey key = PRESPsServiceRemoteEndpointKey_fromGuid(guid);
        // Stays invalid when no record is found. partitionText is still called with it below and
        // expects the copy to succeed, so looking up an absent endpoint also relies on an invalid
        // reference being accepted.
        REDAWeakReference partitionWR = REDA_WEAK_REFERENCE_INVALID;
        if (REDACursor_gotoKeyEqual(cursor, nullptr, &key)) {
            void *area = REDACursor_modifyReadWriteArea(cursor);
            if (area != nullptr) {
                out.found = true;
                if (writer) {
                    auto *rw = static_cast<PRESPsServiceRemoteWriterRW *>(area);
                    out.topicData = Propagate_text(rw->topicData);
                    out.groupData = Propagate_text(rw->groupData);
                    partitionWR = rw->partitionWR;
                } else {
                    auto *rw = static_cast<PRESPsServiceRemoteReaderRW *>(area);
                    out.topicData = Propagate_text(rw->topicData);
                    out.groupData = Propagate_text(rw->groupData);
                    partitionWR = rw->partitionWR;
                }
                // Ends the access opened by REDACursor_modifyReadWriteArea, so it runs only when
                // an area was obtained and comes before the cursor is finished. Nothing reads
                // through rw afterwards; the values wanted are already in out and partitionWR.
                REDACursor_finishReadWriteArea(cursor);
            }
        }
        REDACursor_finish(cursor);
        out.partition = partitionText(partitionWR);
        return out;
    }
    // Resolves a partition reference to its text. The policy starts with length 0 and the whole
    // array as its room, and the string is then cut to the length that the copy has set.
    std::string partitionText(const REDAWeakReference &reference) {
        char text[258] = {};
        PRESPartitionQosPolicy partition = {(int32_t)sizeof(text), 0, text};
        EXPECT_TRUE(PRESPsService_copyPartitionToProperty(service(), &partition, &reference, worker()));
        return std::string(text, (size_t)partition.length);
    }
    // Returns a reference into the endpoint's live record, not a snapshot. A test that needs the
    // value from before a change has to copy it first.
    static const REDAWeakReference &partitionOf(PRESLocalEndpoint *e) {
        return PRESPsService_getEndpointKind(e->guid.objectId) == PRES_ENDPOINT_KIND_WRITER
                   ? writerRecord(e)->groupPartitionWR
                   : readerRecord(e)->groupPartitionWR;
    }

    // The queued re-match events, each {object id, time}.
    std::vector<std::pair<uint32_t, QAVClockTime>> modifyEvents() {
        std::vector<std::pair<QAVClockTime, QAVClockTime>> times;
        std::vector<EventStorage> storages =
            takeEvents(&service()->eventListeners.modifyLocalEndpointInMatchingTable, &times);
        std::vector<std::pair<uint32_t, QAVClockTime>> out;
        for (size_t i = 0; i < storages.size(); ++i) {
            PRESPsServiceLocalEndpointEventStorage storage;
            // The stored event is copied into a typed object rather than cast in place, which
            // avoids relying on the alignment of the raw storage.
            memcpy(&storage, storages[i].data(), sizeof(storage));
            out.emplace_back(storage.objectId, times[i].first);
        }
        return out;
    }

    // Reads the present property first and replaces only the topic data, so the topic data is the
    // one thing that differs when the property is set.
    bool setTopicData(const std::string &data) {
        PRESTopicProperty property = {};
        EXPECT_TRUE(PRESTopic_getProperty(topic, &property, worker()));
        property.topicData = {(int32_t)data.size(), (int32_t)data.size(),
                              reinterpret_cast<unsigned char *>(const_cast<char *>(data.data()))};
        return PRESTopic_setTopicProperty(topic, nullptr, &property, worker());
    }

    // Starts from the group's present property and replaces both the group data and the partition.
    // To change just one of them, a test passes the present value of the other. The strings are
    // not const because the property points straight at their buffers, and they must outlive the
    // call.
    bool setGroup(PRESGroup *group, bool writers, std::string &data, std::string &partition) {
        if (writers) {
            PRESPsWriterGroupProperty property = {};
            EXPECT_TRUE(table()->getGroupProperty(table(), &property, group, worker()));
            property.groupData = {(int32_t)data.size(), (int32_t)data.size(),
                                  reinterpret_cast<unsigned char *>(data.data())};
            // The maximum counts the terminator and the length does not: "New" gives 4 and 3.
            // Group data is plain octets, so its two counts are equal.
            property.partition = {(int32_t)partition.size() + 1, (int32_t)partition.size(), partition.data()};
            return table()->setGroupProperty(table(), nullptr, group, &property, worker());
        }
        PRESPsReaderGroupProperty property = {};
        EXPECT_TRUE(table()->getGroupProperty(table(), &property, group, worker()));
        property.groupData = {(int32_t)data.size(), (int32_t)data.size(),
                              reinterpret_cast<unsigned char *>(data.data())};
        property.partition = {(int32_t)partition.size() + 1, (int32_t)partition.size(), partition.data()};
        return table()->setGroupProperty(table(), nullptr, group, &property, worker());
    }

    // Keeps the order of the calls, so comparing with a list checks the order of the walk and also
    // that no endpoint was told twice.
    std::vector<uint32_t> announcedIds() {
        std::vector<uint32_t> ids;
        for (const Announced &a : spy.calls) {
            ids.push_back(a.guid.objectId);
        }
        return ids;
    }

    // Collects calls for the whole test. Enabling endpoints adds none that the tests allow for:
    // they compare against exact lists without clearing it first, except where a loop repeats the
    // scenario.
    AnnounceSpy spy = {};
    std::vector<std::vector<PRESProperty>> propertyLists;
};

TEST_F(PsPropagateTest, ATopicDataChangeReachesEveryEnabledEndpointOfTheTopicAndPostsNoEvent) {
    PRESGroup *publisher = writerGroup("P1", 0);
    PRESGroup *subscriber = readerGroup("S1", 0);
    ASSERT_TRUE(table()->enableGroup(table(), nullptr, publisher, worker()));
    ASSERT_TRUE(table()->enableGroup(table(), nullptr, subscriber, worker()));
    PRESLocalEndpoint *asserted = endpoint(publisher, PRES_ENTITY_KIND_WRITER_WITH_KEY, true, true);
    PRESLocalEndpoint *unmatched = endpoint(publisher, PRES_ENTITY_KIND_WRITER_WITH_KEY, false, true);
    PRESLocalEndpoint *disabled = endpoint(publisher, PRES_ENTITY_KIND_WRITER_WITH_KEY, true, true, false);
    PRESLocalEndpoint *reader = endpoint(subscriber, PRES_ENTITY_KIND_READER_WITH_KEY, true, true);
    ASSERT_NE(disabled, nullptr);
    modifyEvents();  // whatever the enabling queued
    // Fixes the starting point. The matched writer already has a remote record, while the
    // unmatched one has none although assertedAsRemote is set for it too, so that flag alone is
    // not enough.
    ASSERT_TRUE(remote(asserted->guid).found);
    EXPECT_FALSE(remote(unmatched->guid).found);

    ASSERT_TRUE(setTopicData("new topic data"));

    // Writers come first, in the order they were created, then the reader. The unmatched writer is
    // included, because announcing depends on being enabled and not on matching; the disabled
    // writer is absent.
    EXPECT_EQ(announcedIds(),
              (std::vector<uint32_t>{asserted->guid.objectId, unmatched->guid.objectId, reader->guid.objectId}));
    for (const Announced &a : spy.calls) {
        SCOPED_TRACE(a.guid.objectId);
        EXPECT_EQ(a.topicName, "Topic");
        EXPECT_EQ(a.topicData, "new topic data");
        // The durable state's password never reaches discovery.
        EXPECT_EQ(a.propertyNames, std::vector<std::string>{"app.tag"});
    }
    // Fatal, because the next lines index the calls: a shorter vector would be read out of bounds.
    ASSERT_EQ(spy.calls.size(), 3u);
    // One topic change reaches endpoints of two groups, and each announcement carries the
    // partition of its own group: P1 for the writer, S1 for the reader.
    EXPECT_EQ(spy.calls[0].partition, "P1");
    EXPECT_EQ(spy.calls[2].partition, "S1");
    // Asserted again among the service's own remote endpoints, with the new topic data.
    EXPECT_EQ(remote(asserted->guid).topicData, "new topic data");
    EXPECT_EQ(remote(asserted->guid).partition, "P1");
    EXPECT_EQ(remote(reader->guid).topicData, "new topic data");
    EXPECT_FALSE(remote(unmatched->guid).found);
    EXPECT_TRUE(modifyEvents().empty());  // topic data takes no part in matching
}

TEST_F(PsPropagateTest, ATopicDataChangeWithEveryEndpointDisabledCallsNothing) {
    PRESGroup *publisher = writerGroup("P1", 0);
    ASSERT_TRUE(table()->enableGroup(table(), nullptr, publisher, worker()));
    endpoint(publisher, PRES_ENTITY_KIND_WRITER_WITH_KEY, true, true, false);
    ASSERT_TRUE(setTopicData("x"));
    EXPECT_TRUE(spy.calls.empty());

    // A topic-type reference that no endpoint has is a topic of its own: nothing is told either.
    PRESLocalEndpoint *enabled = endpoint(publisher, PRES_ENTITY_KIND_WRITER_WITH_KEY, true, true);
    ASSERT_NE(enabled, nullptr);
    // A copy, so raising the epoch leaves the endpoint's own reference intact. The index is
    // unchanged and the epoch alone differs, which must be enough to make it a different topic. An
    // enabled endpoint now exists, so the silence comes from the mismatch, and finding no endpoint
    // still returns true.
    REDAWeakReference other = writerRecord(enabled)->handle->topicTypeWR;
    ++other.epoch;
    EXPECT_TRUE(PRESPsService_notifyOfTopicDataChangeWithStrings(service(), &other, nullptr, "Topic", "Type",
                                                                 worker()));
    EXPECT_TRUE(spy.calls.empty());
}

TEST_F(PsPropagateTest, AGroupDataChangeReAnnouncesTheGroupsEnabledEndpointsWithoutReMatching) {
    std::string data = "g1";
    std::string partition = "P1";
    PRESGroup *publisher = writerGroup("P1", 0);
    // Has the same partition text as the first publisher and an enabled writer of its own. That
    // writer must not show up among the calls, which shows that endpoints are chosen by group and
    // not by partition name.
    PRESGroup *otherPublisher = writerGroup("P1", 0);
    ASSERT_TRUE(table()->enableGroup(table(), nullptr, publisher, worker()));
    ASSERT_TRUE(table()->enableGroup(table(), nullptr, otherPublisher, worker()));
    PRESLocalEndpoint *asserted = endpoint(publisher, PRES_ENTITY_KIND_WRITER_WITH_KEY, true, true);
    // Enabled and matched but not asserted as remote: it is announced like the other writer, yet
    // must have no remote record afterwards.
    PRESLocalEndpoint *matchedOnly = endpoint(publisher, PRES_ENTITY_KIND_WRITER_WITH_KEY, true, false);
    endpoint(publisher, PRES_ENTITY_KIND_WRITER_WITH_KEY, true, true, false);  // disabled
    endpoint(otherPublisher, PRES_ENTITY_KIND_WRITER_WITH_KEY, true, true);
    modifyEvents();

    data = "new group data";
    // The partition passed is still "P1", the one the group was created with, so only the group
    // data changes. That is why no re-match event may be queued.
    ASSERT_TRUE(setGroup(publisher, true, data, partition));

    EXPECT_EQ(announcedIds(), (std::vector<uint32_t>{asserted->guid.objectId, matchedOnly->guid.objectId}));
    for (const Announced &a : spy.calls) {
        EXPECT_EQ(a.groupData, "new group data");
        EXPECT_EQ(a.partition, "P1");
        EXPECT_EQ(a.topicName, "Topic");
        EXPECT_EQ(a.propertyNames, std::vector<std::string>{"app.tag"});
    }
    EXPECT_EQ(remote(asserted->guid).groupData, "new group data");
    EXPECT_FALSE(remote(matchedOnly->guid).found);
    EXPECT_TRUE(modifyEvents().empty());
}

TEST_F(PsPropagateTest, APartitionChangeMovesTheEnabledEndpointsAndReMatchesTheMatchedOnes) {
    for (const bool writers : {true, false}) {
        SCOPED_TRACE(writers ? "publisher" : "subscriber");
        // The spy outlives one pass of the loop. Without this, the subscriber pass would still
        // hold the publisher's two announcements and the comparison of ids would fail.
        spy.calls.clear();
        std::string data = "";
        std::string partition = "Old";
        PRESGroup *group = writers ? writerGroup("Old", 0) : readerGroup("Old", 0);
        ASSERT_TRUE(table()->enableGroup(table(), nullptr, group, worker()));
        const MIGEntityId kind = writers ? PRES_ENTITY_KIND_WRITER_WITH_KEY : PRES_ENTITY_KIND_READER_WITH_KEY;
        PRESLocalEndpoint *asserted = endpoint(group, kind, true, true);
        PRESLocalEndpoint *unmatched = endpoint(group, kind, false, false);
        PRESLocalEndpoint *disabled = endpoint(group, kind, true, true, false);
        // Exists in the subscriber pass only, so that pass has four endpoints and the publisher
        // pass three. It is enabled, matched and asserted as remote, so its kind is what sets it
        // apart.
        PRESLocalEndpoint *unlinked =
            writers ? nullptr : endpoint(group, PRES_ENTITY_KIND_VENDOR_READER_WITH_KEY, true, true);
        modifyEvents();
        // Taken by value because partitionOf returns a reference to the live record; a reference
        // here would compare the record with itself after the change.
        const REDAWeakReference disabledPartition = partitionOf(disabled);
        QAVClockTime before = {};
        QAVClock *clock = service()->facade->clock;
        // Read before the change, so it is a lower bound for the time of the reader events posted
        // by it.
        ASSERT_TRUE(clock->getTime(clock, &before));

        partition = "New";
        ASSERT_TRUE(setGroup(group, writers, data, partition));

        // Announced with the new partition; an unlinked reader is never told to discovery.
        EXPECT_EQ(announcedIds(), (std::vector<uint32_t>{asserted->guid.objectId, unmatched->guid.objectId}));
        for (const Announced &a : spy.calls) {
            EXPECT_EQ(a.partition, "New");
        }
        // The endpoint's own reference must lead to the new text, for the unmatched endpoint as
        // well: moving to the new partition depends on being enabled, not on matching.
        EXPECT_EQ(partitionText(partitionOf(asserted)), "New");
        EXPECT_EQ(partitionText(partitionOf(unmatched)), "New");
        if (unlinked != nullptr) {
            EXPECT_EQ(partitionText(partitionOf(unlinked)), "New");
        }
        // The disabled endpoint keeps the reference it had.
        EXPECT_EQ(partitionOf(disabled).index, disabledPartition.index);
        EXPECT_EQ(partitionOf(disabled).epoch, disabledPartition.epoch);
        EXPECT_EQ(remote(asserted->guid).partition, "New");

        // One new event for every enabled matched endpoint, unlinked readers too; a writer's at
        // time zero, a reader's at the clock's present.
        std::vector<uint32_t> ids;
        for (const auto &[id, time] : modifyEvents()) {
            ids.push_back(id);
            if (writers) {
                EXPECT_EQ(time.sec, 0);
                EXPECT_EQ(time.frac, 0u);
            } else {
                // Seconds decide first and the fraction only breaks a tie. With before at 5 s and
                // fraction 900, an event at 6 s and 100 passes, while one at 5 s and 899 fails.
                EXPECT_TRUE(time.sec > before.sec || (time.sec == before.sec && time.frac >= before.frac));
            }
        }
        // The publisher pass expects one id and the subscriber pass two, the unlinked reader
        // second. The unmatched endpoint was announced above but is absent here, since only
        // matched endpoints are re-matched.
        std::vector<uint32_t> expected = {asserted->guid.objectId};
        if (unlinked != nullptr) {
            expected.push_back(unlinked->guid.objectId);
        }
        EXPECT_EQ(ids, expected);
    }
}

TEST_F(PsPropagateTest, AGroupWithoutEndpointsAndAnEndpointWithoutNamesLeaveTheResultTrue) {
    std::string data = "d";
    std::string partition = "";
    PRESGroup *empty = writerGroup("", 0);
    ASSERT_TRUE(table()->enableGroup(table(), nullptr, empty, worker()));
    // Calls the notification directly on a group that has no endpoints: having nothing to tell
    // counts as success.
    EXPECT_TRUE(PRESPsService_notifyOfGroupDataOrPartitionChange(service(), empty, nullptr, nullptr, true,
                                                                 worker()));

    // An endpoint whose topic-type record is gone is skipped with a message; its group's other
    // endpoints are still told.
    PRESGroup *subscriber = readerGroup("", 0);
    ASSERT_TRUE(table()->enableGroup(table(), nullptr, subscriber, worker()));
    PRESLocalEndpoint *broken = endpoint(subscriber, PRES_ENTITY_KIND_READER_WITH_KEY, true, true);
    PRESLocalEndpoint *fine = endpoint(subscriber, PRES_ENTITY_KIND_READER_WITH_KEY, false, false);
    // Makes the reference stale while the endpoint stays in the group. It has to follow
    // endpoint(), which needs the intact reference to create and enable the reader.
    ++readerRecord(broken)->handle->topicTypeWR.epoch;
    LogCapture capture(&QAVLog_g_maskPres);
    // Setting the property succeeds even though one endpoint's names could not be read: that
    // failure is logged and does not turn the result false.
    ASSERT_TRUE(setGroup(subscriber, false, data, partition));
    // Undone before the test ends, so teardown finds the reference as the service left it.
    readerRecord(broken)->handle->topicTypeWR.epoch--;
    EXPECT_EQ(announcedIds(), std::vector<uint32_t>{fine->guid.objectId});
    EXPECT_TRUE(capture.contains("PRESPsService_notifyOfGroupDataOrPartitionChange:!getType/TopicName\n"))
        << capture.text();
}

TEST_F(PsPropagateTest, AWritersPartitionTextThatCannotBeReadEndsTheTopicDataWalk) {
    PRESGroup *publisher = writerGroup("P1", 0);
    PRESGroup *subscriber = readerGroup("", 0);
    ASSERT_TRUE(table()->enableGroup(table(), nullptr, publisher, worker()));
    ASSERT_TRUE(table()->enableGroup(table(), nullptr, subscriber, worker()));
    PRESLocalEndpoint *writer = endpoint(publisher, PRES_ENTITY_KIND_WRITER_WITH_KEY, false, false);
    endpoint(subscriber, PRES_ENTITY_KIND_READER_WITH_KEY, false, false);
    // Bound as a reference, so the increment below changes the writer's live record and the
    // decrement puts it back.
    REDAWeakReference &partitionWR = writerRecord(writer)->groupPartitionWR;
    ++partitionWR.epoch;  // the record it names is gone
    LogCapture capture(&QAVLog_g_maskPres);
    // Returns true although the walk broke off. The failure is visible only in the log, where each
    // level adds its own message: the partition read, then the topic data notification, then
    // PRESTopic_setTopicProperty.
    EXPECT_TRUE(setTopicData("changed"));  // the topic keeps its new data
    --partitionWR.epoch;
    // The readers, walked after the writers, keep their old announcement.
    EXPECT_TRUE(spy.calls.empty());
    // The missing reader announcement alone could have other causes. This message ties it to the
    // writer's partition text, the step that was broken on purpose.
    EXPECT_TRUE(capture.contains("PRESPsService_notifyOfTopicDataChangeWithStrings:!get partition\n"))
        << capture.text();
    EXPECT_TRUE(capture.contains(
        "PRESPsService_notifyOfTopicDataChange:!PRESPsService_notifyOfTopicDataChangeWithStrings\n"));
    EXPECT_TRUE(capture.contains("PRESTopic_setTopicProperty:!notify topic property change\n"));
}

TEST_F(PsPropagateTest, AnIgnoredEndpointIsStillAnnouncedButItsRefusedAssertionLogsNothing) {
    PRESGroup *publisher = writerGroup("P1", 0);
    ASSERT_TRUE(table()->enableGroup(table(), nullptr, publisher, worker()));
    PRESLocalEndpoint *writer = endpoint(publisher, PRES_ENTITY_KIND_WRITER_WITH_KEY, true, true);
    // Done after the writer is enabled, so the topic data change below is what meets the ignored
    // state. The check that follows makes sure the ignore took effect, as the test would otherwise
    // prove nothing.
    ASSERT_TRUE(PRESParticipant_ignoreRemoteEndpoint(f.participant, PS_SERVICE_ID, &writer->guid, worker()));
    ASSERT_TRUE(PRESParticipant_isEndpointIgnored(f.participant, &writer->guid, worker()));
    LogCapture capture(&QAVLog_g_maskPres);
    ASSERT_TRUE(setTopicData("changed"));
    EXPECT_EQ(announcedIds(), std::vector<uint32_t>{writer->guid.objectId});
    // Searches for the fragment "!assert" rather than one full message, so a complaint about the
    // assertion from whichever function logs it is caught.
    EXPECT_EQ(capture.text().find("!assert"), std::string::npos) << capture.text();
    // The first test finds a remote record for a writer created with the same settings. Once
    // ignored, this one has none, even after the topic data change.
    EXPECT_FALSE(remote(writer->guid).found);
}

}  // namespace
}  // namespace prestest
