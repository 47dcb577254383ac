// Remote writers and readers on a real service and participant: the assertion that makes a
// record once and updates it after, refusing whatever exceeds the service's limits (one case per
// bound), a failed new record going with what it counted, the removals and the events and
// listener calls they make, and reading records back and walking them.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/event/event_generator.h"
#include "platform/reda/cursor.h"
#include "platform/reda/fast_buffer_pool.h"
#include "platform/reda/inline_list.h"
#include "platform/tests/cursor_finish_guard.h"
#include "platform/tests/log_capture.h"
#include "pres/participant/participant_internal.h"
#include "pres/participant/ps_endpoint.h"
#include "pres/participant/topic.h"
#include "pres/service/ps_enable.h"
#include "pres/service/ps_remote_endpoint.h"
#include "pres/service/ps_service_internal.h"
#include "pres/tests/ps_remote_fakes.h"
#include "pres/tests/ps_service_fixture.h"

namespace prestest {
namespace {

// ---- the content filter class "F" ----

struct FilterLog {
    // Doubles as the source of the handles: compile raises it first and returns the new value as a
    // pointer, so the first compilation hands out 1, the second 2, and a handle tells which
    // compilation made it.
    int compiles = 0;
    int finalizes = 0;
    std::string expression;
    std::vector<std::string> parameters;
    // Comparing this with a handle taken from a record shows whether the service passed its
    // compiled filter on. It keeps the value of the last "F" compilation, so it says nothing about
    // a step in which "F" compiled nothing.
    void *previous = nullptr;  // the previous handle the last compilation was given
    int32_t nextError = 0;     // the next compilation fails with it
};
// A global, because the filter callbacks below are plain functions that ignore the context they
// are given. It outlives a single test, so SetUp resets it before the service is made.
FilterLog g_filter;

// Records its arguments and reports the error the test asked for. A handle comes back even with an
// error, so the service has to go by errorOut and not by a null result.
void *PsRemoteTest_compile(void *, void *, const char *expression, const char **parameters, int32_t count,
                           void *, void *previous, int32_t *errorOut) {
    ++g_filter.compiles;
    g_filter.previous = previous;
    *errorOut = g_filter.nextError;
    // The error is used up by one compilation. A test can set it, see one assertion go unfiltered,
    // and have the next assertion of the same announcement compile again without touching it.
    g_filter.nextError = 0;
    g_filter.expression = expression;
    // Copies the strings, since the pointers lead into the service's or the announcement's memory,
    // which may be gone or rewritten when the test looks.
    g_filter.parameters.assign(parameters, parameters + count);
    // The number is cast to a pointer and must not be dereferenced. Since the counter has been
    // raised already, it is at least 1 and so differs from the null that means no previous filter.
    return reinterpret_cast<void *>(static_cast<intptr_t>(g_filter.compiles));
}

bool PsRemoteTest_evaluate(void *, void *, void *, const void *) {
    return true;
}

// Nothing to free, since the handles are mere numbers. The count is what shows that a compiled
// filter was given back and not dropped.
void PsRemoteTest_finalize(void *, void *, void *) {
    ++g_filter.finalizes;
}

// ---- what discovery announces ----

QAVNetioLocator PsRemoteTest_locator(uint8_t lastOctet, uint32_t port, int32_t encapsulations = 0) {
    QAVNetioLocator locator = {};
    locator.transport = 1;
    // The other octets stay zero, so a test recognises a locator by this octet or by its port.
    locator.address.octets[15] = lastOctet;
    locator.port = port;
    // Sets the count without filling in encapsulation values. That is enough to tell 0, for which
    // the record gets one standard encapsulation, from 2, which is kept, and from 9, which exceeds
    // the bound.
    locator.encapsulationCount = encapsulations;
    return locator;
}

// Owns the strings and arrays that the property p points into, so it must stay alive and unmoved
// while p is in use. A change to a member reaches p through the next build(); a test that wants a
// malformed announcement edits p, or the storage behind it, after build().
struct WriterAnnouncement {
    std::string topic = "Square";
    std::string type = "ShapeType";
    std::string userData = "user";
    std::string groupData = "group";
    std::string topicData = "topic";
    std::string partition;              // "": none
    std::vector<std::string> channels;  // one filter expression per channel
    // Holds one number per channel, or a single one for a writer without channels. build() passes
    // the bare pointer, so a list shorter than channelCount would be read past its end; an empty
    // one is passed as null.
    std::vector<REDASequenceNumber> lastAvailable;
    int32_t ownershipStrength = 5;
    QAVClockTime lifespan = {10, 0};
    int32_t sendQueueSize = 32;
    PRESLocatorQosPolicy unicast = {};  // count 0: the participant's

    PRESPsRemoteWriterProperty p = {};
    std::vector<PRESLocatorFilter> entries;
    std::vector<char> partitionText;
    // An array of the full permitted size instead of a std::string, so that a test can overwrite
    // it to the last octet and leave no terminator.
    char filterName[PRES_LOCATOR_FILTER_NAME_MAX_LENGTH] = "multichannel";

    PRESPsRemoteWriterProperty &build() {
        // Starts from zeroes, so edits made to p after an earlier build() do not carry over into
        // the next announcement.
        p = PRESPsRemoteWriterProperty{};
        p.unicastLocators.locators = unicast;
        p.topicName = topic.data();
        p.typeName = type.data();
        p.groupObjectId = 0x108;
        p.reliability = {PRES_RELIABILITY_RELIABLE, {1, 0}};
        p.sendQueueSize = sendQueueSize;
        p.maxSerializedSampleSize = 100;
        p.ownershipStrength = ownershipStrength;
        p.legacyDuration = {3, 0};
        p.liveliness = {PRES_LIVELINESS_MANUAL_BY_TOPIC, {4, 0}};
        p.durability = {PRES_DURABILITY_TRANSIENT_LOCAL, 1};
        p.durabilityService.historyDepth = 7;
        p.ownershipKind = PRES_OWNERSHIP_EXCLUSIVE;
        p.destinationOrder = {PRES_DESTINATION_ORDER_BY_SOURCE, 1, {0, 5}};
        p.deadline = {6, 0};
        p.latencyBudget = {0, 9};
        p.lifespan = lifespan;
        p.userData = {(int32_t)userData.size(), (int32_t)userData.size(),
                      reinterpret_cast<unsigned char *>(userData.data())};
        p.groupData = {(int32_t)groupData.size(), (int32_t)groupData.size(),
                       reinterpret_cast<unsigned char *>(groupData.data())};
        p.topicData = {(int32_t)topicData.size(), (int32_t)topicData.size(),
                       reinterpret_cast<unsigned char *>(topicData.data())};
        // The terminator counts in the maximum but not in the length: "A,B" gives maximum 4 and
        // length 3, and an empty partition gives 1 and 0. A maximum equal to the length is refused
        // as an invalid partition.
        partitionText.assign(partition.begin(), partition.end());
        partitionText.push_back('\0');
        p.partition = {(int32_t)partitionText.size(), (int32_t)partition.size(), partitionText.data()};
        // Has to come before the entries pointer is stored below, because assigning may move the
        // array. Fresh entries also wipe what a test changed in them since the last build().
        entries.assign(channels.size(), PRESLocatorFilter{});
        for (size_t i = 0; i < channels.size(); ++i) {
            // The last octet identifies the channel: channel 0 gets 30, channel 1 gets 31, and so
            // on.
            entries[i].locators = {1, {PsRemoteTest_locator((uint8_t)(30 + i), 7400)}};
            entries[i].expression = {(int32_t)channels[i].size(), (int32_t)channels[i].size(),
                                     channels[i].data()};
        }
        p.channels.length = (int32_t)entries.size();
        p.channels.maximum = (int32_t)entries.size();
        // Without channels the pointer is set to null explicitly, as data() of an empty vector
        // need not be null.
        p.channels.entries = entries.empty() ? nullptr : entries.data();
        p.channels.filterName = filterName;
        p.virtualGuid = {{1, 2, 3}, 4};
        p.protocolVersion = 0x0201;
        p.vendorId = 0x0101;
        p.productVersion = {4, 5, 0, 1};
        p.disablePositiveAcks = 1;
        p.channelLastAvailableSn = lastAvailable.empty() ? nullptr : lastAvailable.data();
        // A writer without channels still counts as one channel. The service refuses any other
        // pairing, such as a count of 1 with three channels or of 1000000 with none.
        p.channelCount = channels.empty() ? 1 : (int32_t)channels.size();
        return p;
    }
};

// The reader's counterpart of WriterAnnouncement, with the same ownership: p points into the
// strings and vectors here, and build() has to run again after one of them changes. Group data and
// topic data are left zero, so a reader announces neither.
struct ReaderAnnouncement {
    std::string topic = "Square";
    std::string type = "ShapeType";
    std::string userData = "reader";
    std::string partition;
    std::string filterExpression;  // "": not filtered
    std::string filterClass = "F";
    std::vector<std::string> parameters;
    PRESLocatorQosPolicy unicast = {};
    PRESLocatorQosPolicy multicast = {};

    PRESPsRemoteReaderProperty p = {};
    std::vector<char> partitionText;
    // One block holding the names, the expression and the parameters of the filter. The pointers
    // in p.contentFilter lead into it, and the service refuses an expression that lies outside it.
    std::vector<char> filterText;

    PRESPsRemoteReaderProperty &build() {
        p = PRESPsRemoteReaderProperty{};
        p.unicastLocators.locators = unicast;
        p.multicastLocators = multicast;
        p.topicName = topic.data();
        p.typeName = type.data();
        p.groupObjectId = 0x109;
        p.expectsInlineQos = 1;
        p.durability = {PRES_DURABILITY_VOLATILE, 0};
        p.reliability = {PRES_RELIABILITY_BEST_EFFORT, {0, 0}};
        p.receiveQueueSize = 16;
        p.timeBasedFilterMinimumSeparation = {0, 100};
        p.liveliness = {PRES_LIVELINESS_AUTOMATIC, {20, 0}};
        p.deadline = {8, 0};
        p.userData = {(int32_t)userData.size(), (int32_t)userData.size(),
                      reinterpret_cast<unsigned char *>(userData.data())};
        partitionText.assign(partition.begin(), partition.end());
        partitionText.push_back('\0');
        p.partition = {(int32_t)partitionText.size(), (int32_t)partition.size(), partitionText.data()};
        p.protocolVersion = 0x0201;
        p.vendorId = 0x0101;
        // With no expression the content filter stays zeroed, which is how a reader announces that
        // it is not filtered, or is filtered no more.
        if (!filterExpression.empty()) {
            // Packed as discovery hands it over: the names, the parameters, a final NUL.
            std::string bytes =
                std::string("C") + '\0' + topic + '\0' + filterClass + '\0' + filterExpression + '\0';
            // The 3 covers "C", its NUL and the NUL after the topic. For "Square" the class starts
            // at 3 + 6 = 9, the expression of class "F" at 9 + 1 + 1 = 11, and with "x > 1" the
            // parameters start at 11 + 5 + 1 = 17.
            const size_t filterClassAt = 3 + topic.size();
            const size_t expression = filterClassAt + filterClass.size() + 1;
            const size_t first = bytes.size();
            for (const std::string &parameter : parameters) {
                bytes += parameter + '\0';
            }
            // Without parameters one more NUL is packed, so that the pointer to the first
            // parameter still names an empty string inside the text.
            if (parameters.empty()) {
                bytes += '\0';
            }
            filterText.assign(bytes.begin(), bytes.end());
            filterText.push_back('\0');
            // Taken after the last push_back, which may move the storage. The pointers set below
            // are offsets from it, so an earlier one could dangle.
            char *b = filterText.data();
            // The maximum is one more than the length, because the final NUL lies in the buffer
            // but is not counted in the text. The buffer and the first name share the address b,
            // as the name opens the block.
            p.contentFilter = {(int32_t)filterText.size(),
                               (int32_t)bytes.size(),
                               b,
                               b,
                               b + 2,
                               b + filterClassAt,
                               b + expression,
                               b + first,
                               (int32_t)parameters.size()};
        }
        return p;
    }
};

// Flattens a GUID into the four words that key the remote endpoint tables: the three of the
// prefix, then the object id.
PRESPsServiceRemoteEndpointKey PsRemoteTest_key(const MIGGuid &guid) {
    return {guid.prefix.hostId, guid.prefix.appId, guid.prefix.instanceId, guid.objectId};
}

bool PsRemoteTest_sameGuid(const MIGGuid &a, const MIGGuid &b) {
    return MIGGuid_compare(&a, &b) == 0;
}

// ---- the configuration listener ----

struct ConfigSpy {
    // Has to stay the first member: the callbacks receive a pointer to it and cast that back to
    // the ConfigSpy around it.
    PRESRemoteEndpointConfigListener listener = {};
    std::vector<std::string> calls;  // "added", "changed", "removed" and the object id
    std::vector<int32_t> strengths;  // of the writer properties handed over
    // An added or changed endpoint with the property handed over.
    static int note(PRESRemoteEndpointConfigListener *l, const char *what, const MIGGuid *guid,
                    const void *property) {
        ConfigSpy *spy = reinterpret_cast<ConfigSpy *>(l);
        // The object id is written in decimal, so expected entries are built with std::to_string
        // as well, not from the hexadecimal form used elsewhere in the tests.
        spy->calls.push_back(what + std::to_string(guid->objectId));
        // The property arrives untyped. The kind in the object id tells whether it is a writer's;
        // reading a reader's property as a writer's would yield a meaningless strength.
        if (PRESEntityKind_isWriter(MIGEntityId_getKind(guid->objectId))) {
            spy->strengths.push_back(
                static_cast<const PRESPsRemoteWriterProperty *>(property)->ownershipStrength);
        }
        return 0;
    }
    // The lambdas capture nothing, as they must to convert to the listener's function pointers.
    // The spy is therefore found through the listener argument and not through this.
    ConfigSpy() {
        listener.onRemoteEndpointAdded = [](PRESRemoteEndpointConfigListener *l, const MIGGuid *guid,
                                            const void *property,
                                            REDAWorker *) { return note(l, "added ", guid, property); };
        listener.onRemoteEndpointChanged = [](PRESRemoteEndpointConfigListener *l, const MIGGuid *guid,
                                              int32_t *, const void *property,
                                              REDAWorker *) { return note(l, "changed ", guid, property); };
        // A removal brings no property, so it adds a call but no strength. The two lists can
        // therefore differ in length.
        listener.onRemoteEndpointRemoved = [](PRESRemoteEndpointConfigListener *l, const MIGGuid *guid,
                                              REDAWorker *) {
            reinterpret_cast<ConfigSpy *>(l)->calls.push_back("removed " + std::to_string(guid->objectId));
            return 0;
        };
    }
};

// Runs the tests on a real service with two remote participants already known. The tests go
// through the service's function table, then look at copies of its records, at its counts and at
// the events it left pending, which they collect by hand. The listener is the spy, and the filter
// class "F" is the one above.
class PsRemoteEndpointTest : public ::testing::Test {
protected:
    // Tests change f.property here before the service is made.
    virtual void configure() {}

    void SetUp() override {
        // Both recorders are global, so what an earlier test in the same process left in them
        // would spoil the counts. They are cleared before the service exists and can add to them.
        g_filter = FilterLog();
        psRemoteFakes().reset();
        // Comes before create(), which is when the property's limits take effect, for instance the
        // size of the pools.
        configure();
        ASSERT_NE(f.create(), nullptr);
        // Registered before any endpoint is asserted, because a reader that names an unregistered
        // class is recorded without a filter, as the "G" case shows.
        ASSERT_TRUE(PRESParticipant_registerContentFilterType(
            f.participant, nullptr, "F", PsRemoteTest_compile, PsRemoteTest_evaluate, nullptr, nullptr,
            PsRemoteTest_finalize, nullptr, worker()));
        PRESRemoteParticipantProperty remote = {};
        remote.protocolVersion = 0x0201;
        remote.vendorId = 0x0101;
        remote.leaseDuration = {100, 0};
        // The locator that a remote endpoint gets when it announces none of its own. The reader
        // test recognises it by port 7410.
        remote.defaultUnicastLocators = {1, {PsRemoteTest_locator(22, 7410)}};
        remote.lastSn = {-1, 0xFFFFFFFF};
        // Two participants with the same property, so that a removal by prefix can be seen to
        // spare the endpoints of the other one.
        for (const MIGGuidPrefix &prefix : {remotePrefix, otherPrefix}) {
            ASSERT_TRUE(
                PRESParticipant_assertRemoteParticipant(f.participant, nullptr, &prefix, &remote, worker()));
        }
        ASSERT_TRUE(table()->setRemoteEndpointConfigListener(table(), &spy.listener, worker()));
    }
    // Takes the spy out of the service. Members are destroyed in reverse order, spy before f, so
    // without this the service would be left holding a pointer to a dead listener. When create()
    // failed there is no service to ask.
    void TearDown() override {
        if (f.service != nullptr) {
            table()->setRemoteEndpointConfigListener(table(), nullptr, worker());
        }
    }

    PRESService *table() { return f.table(); }
    PRESPsService *service() { return f.service; }
    REDAWorker *worker() { return f.worker; }

    MIGGuid guid(uint32_t objectId, const MIGGuidPrefix &prefix) { return {prefix, objectId}; }
    // The suffix fills the octets above the kind, so suffix 2 gives 0x200 plus the kind octet. The
    // service reads the kind from that low octet to choose between the writer and the reader
    // table.
    MIGGuid writerGuid(uint32_t suffix = 1) {
        return guid((suffix << 8) | PRES_ENTITY_KIND_WRITER_WITH_KEY, remotePrefix);
    }
    MIGGuid readerGuid(uint32_t suffix = 1) {
        return guid((suffix << 8) | PRES_ENTITY_KIND_READER_WITH_KEY, remotePrefix);
    }

    // The property is untyped here and in the service, so the caller has to pass a writer's
    // property with a writer's GUID and a reader's with a reader's. Nothing on the way can notice
    // a mix-up.
    bool assertEndpoint(const MIGGuid &g, const void *property, int32_t *failReason = nullptr) {
        const PRESPsServiceRemoteEndpointKey key = PsRemoteTest_key(g);
        return table()->assertRemoteEndpoint(table(), failReason, &key, property, worker());
    }
    bool remove(const MIGGuid &g, int32_t *failReason = nullptr) {
        return table()->removeRemoteEndpoint(table(), failReason, &g, worker());
    }

    // A record's areas, copied; false when the GUID has none.
    template <typename RO, typename RW>
    bool record(const MIGGuid &g, RO *ro, RW *rw) {
        // The kind in the GUID chooses the table, while the caller chooses RO and RW, and the two
        // have to agree. The named wrappers below fix the types so that tests need not spell them
        // out.
        const bool writer = PRESEntityKind_isWriter(MIGEntityId_getKind(g.objectId)) != 0;
        REDACursor *cursor =
            PRESPsService_startCursor(writer ? &service()->remoteWriterTable : &service()->remoteReaderTable,
                                      1, "remote endpoints", false, "test", worker());
        if (cursor == nullptr) {
            return false;
        }
        const PRESPsServiceRemoteEndpointKey key = PsRemoteTest_key(g);
        bool found = REDACursor_gotoKeyEqual(cursor, nullptr, &key) &&
                     REDACursor_copyReadWriteArea(cursor, nullptr, rw, (int32_t)sizeof(RW), 0, 0);
        if (found) {
            // Copies the structure but not what it points to: buffers such as userData or the
            // channel entries still belong to the service, so they are to be read before the
            // record is changed or removed. When nothing is found, ro is left untouched.
            memcpy(static_cast<void *>(ro), REDACursor_getReadOnlyArea(cursor), sizeof(RO));
        }
        // Reached whether or not the record was found, so a failed lookup does not leave the
        // cursor started.
        REDACursor_finish(cursor);
        return found;
    }
    bool writerRecord(const MIGGuid &g, PRESPsServiceRemoteWriterRO *ro, PRESPsServiceRemoteWriterRW *rw) {
        return record(g, ro, rw);
    }
    bool readerRecord(const MIGGuid &g, PRESPsServiceRemoteReaderRO *ro, PRESPsServiceRemoteReaderRW *rw) {
        return record(g, ro, rw);
    }
    // The areas are read just to be thrown away; being able to copy them is the proof that the
    // record is there.
    bool exists(const MIGGuid &g) {
        PRESPsServiceRemoteWriterRO wro;
        PRESPsServiceRemoteWriterRW wrw;
        PRESPsServiceRemoteReaderRO rro;
        PRESPsServiceRemoteReaderRW rrw;
        return PRESEntityKind_isWriter(MIGEntityId_getKind(g.objectId)) ? writerRecord(g, &wro, &wrw)
                                                                        : readerRecord(g, &rro, &rrw);
    }
    // The GUID of the record a weak reference names; zero when it names none.
    MIGGuid guidOf(const REDAWeakReference &reference, bool writers) {
        MIGGuid g = {{0, 0, 0}, 0};
        REDACursor *cursor =
            PRESPsService_startCursor(writers ? &service()->remoteWriterTable : &service()->remoteReaderTable,
                                      1, "remote endpoints", false, "test", worker());
        if (cursor == nullptr) {
            return g;
        }
        // Going by the reference and not by a key shows that the reference in an event really
        // names the record. A stale one leaves g zero, which matches none of the GUIDs used here.
        if (REDACursor_gotoWeakReference(cursor, nullptr, &reference)) {
            const auto *key = static_cast<const PRESPsServiceRemoteEndpointKey *>(REDACursor_getKey(cursor));
            g = {{key->hostId, key->appId, key->instanceId}, key->objectId};
        }
        REDACursor_finish(cursor);
        return g;
    }
    // Reads the service's own counter and not the size of the table. The two differ when built-in
    // endpoints are recorded, because those are left out of the count.
    int32_t count(bool writers) {
        return service()->count[writers ? PRES_PS_SERVICE_REMOTE_WRITER : PRES_PS_SERVICE_REMOTE_READER];
    }

    // The partition table: records, and the reference count of a record.
    int32_t partitionRecords() {
        REDACursor *cursor = static_cast<REDACursor *>(
            REDAWorker_assertObject(worker(), service()->partitionCursorPerWorker->objectPerWorker));
        // Returns -1 on failure so that a test expecting 0 records cannot pass because the table
        // could not be read.
        if (!REDACursor_start(cursor, nullptr)) {
            return -1;
        }
        const int32_t records = REDACursor_getTableRecordCount(cursor);
        REDACursor_finish(cursor);
        return records;
    }
    std::string partitionText(const REDAWeakReference &reference) {
        char text[256] = {};
        // 256 octets hold the longest permitted partition, 255 characters, with its terminator.
        // The call sets the length, from which the returned string is cut.
        PRESPartitionQosPolicy partition = {(int32_t)sizeof(text), 0, text};
        EXPECT_TRUE(PRESPsService_copyPartitionToProperty(service(), &partition, &reference, worker()));
        return std::string(text, (size_t)partition.length);
    }
    bool topicTypeExists(const char *topic, const char *type) {
        REDAWeakReference reference;
        // The reference found is dropped; the result says whether the pair of names still has a
        // record.
        return PRESParticipant_lookupRemoteTopicType(f.participant, &reference, topic, type, worker());
    }

    // Fires the passive generator's pending events of one listener, keeping the storage of each
    // removal event; the number fired.
    int fire(QAVEventGeneratorListener *listener) {
        auto *generator = reinterpret_cast<QAVEventPassiveGenerator *>(service()->facade->eventGenerator);
        int fired = 0;
        REDAInlineListNode *node = REDAInlineList_getFirst(&generator->pendingList);
        while (node != nullptr) {
            // Read before the event is handed back, because returning it takes the node out of
            // this list and frees it for reuse.
            REDAInlineListNode *next = REDAInlineListNode_getNext(node);
            auto *event = REDAInlineListNode_getRecord<QAVEventGeneratorEvent>(node);
            // Events of other listeners stay pending, so a test can ask for modifications first
            // and still find the link events afterwards.
            if (event->listener == listener) {
                // Zero time and zero snooze mean that the event was posted to be run at once,
                // which is why firing it by hand needs no clock.
                EXPECT_EQ(event->time.sec, 0);
                EXPECT_EQ(event->snooze.sec, 0);
                QAVClockTime newTime = {0, 0};
                QAVClockTime newSnooze = {0, 0};
                const QAVClockTime now = {0, 0};
                // The copy is made first: the storage belongs to the event and goes back to the
                // pool with it a few lines on.
                keepRemoval(listener, event->storage);
                listener->onEvent(listener, &newTime, &newSnooze, &now, &event->time, &event->snooze,
                                  event->storage, worker());
                // Nobody else gives the event back, since no thread runs this generator.
                // Afterwards it is no longer pending, so a second call does not count it again.
                QAVEventGenerator_returnEvent(generator->eventPool, event);
                ++fired;
            }
            node = next;
        }
        return fired;
    }
    void keepRemoval(const QAVEventGeneratorListener *listener, const void *storage) {
        // The listener decides which structure lies in the storage, so the copy has to follow it.
        // For any other listener nothing is kept.
        if (listener == &service()->eventListeners.removeRemoteEndpointInMatchingTable) {
            PRESPsServiceRemoveRemoteEndpointEventStorage removal;
            memcpy(static_cast<void *>(&removal), storage, sizeof(removal));
            psRemoteFakes().removeEvents.push_back(removal);
        } else if (listener == &service()->eventListeners.removeMatchingRemoteEndpoints) {
            PRESRemoteEndpointMatcher pattern;
            memcpy(static_cast<void *>(&pattern), storage, sizeof(pattern));
            psRemoteFakes().removeMatchingEvents.push_back(pattern);
        }
    }
    // The link events are taken, not run: linking is not what these tests look at.
    // Takes the pending events of the listener without running them, keeping their storages.
    int take(QAVEventGeneratorListener *listener, std::vector<PRESPsServiceLinkEventStorage> &kept) {
        auto *generator = reinterpret_cast<QAVEventPassiveGenerator *>(service()->facade->eventGenerator);
        int taken = 0;
        REDAInlineListNode *node = REDAInlineList_getFirst(&generator->pendingList);
        while (node != nullptr) {
            REDAInlineListNode *next = REDAInlineListNode_getNext(node);
            auto *event = REDAInlineListNode_getRecord<QAVEventGeneratorEvent>(node);
            // Works like fire() but leaves out onEvent, so the handler has no chance to act on the
            // record while its storage is still kept for the checks.
            if (event->listener == listener) {
                PRESPsServiceLinkEventStorage link;
                memcpy(static_cast<void *>(&link), event->storage, sizeof(link));
                kept.push_back(link);
                QAVEventGenerator_returnEvent(generator->eventPool, event);
                ++taken;
            }
            node = next;
        }
        return taken;
    }
    // The result is the number taken by this call, whereas linkEvents goes on growing until the
    // fakes are reset. The same holds for the three functions below, so a later event sits at a
    // later index.
    int fireLinks() {
        return take(&service()->eventListeners.linkToLocalEndpoint, psRemoteFakes().linkEvents);
    }
    int fireModifies() {
        return take(&service()->eventListeners.modifyRemoteEndpointInMatchingTable,
                    psRemoteFakes().modifyEvents);
    }
    // Unlike the link and modify events, the removal events are run through the service's own
    // handlers after their storage has been copied.
    int fireRemoves() { return fire(&service()->eventListeners.removeRemoteEndpointInMatchingTable); }
    int fireRemoveMatching() { return fire(&service()->eventListeners.removeMatchingRemoteEndpoints); }

    // Declared before spy and therefore destroyed after it, which is why TearDown has to detach
    // the listener.
    PsServiceFixture f;
    ConfigSpy spy;
    const MIGGuidPrefix remotePrefix = {0x11, 0x22, 0x33};
    const MIGGuidPrefix otherPrefix = {0x44, 0x55, 0x66};
};

// ---- assertion ----

TEST_F(PsRemoteEndpointTest, AWriterIsRecordedOnceAndEveryLaterAssertionUpdatesOnlyWhatMayChange) {
    // A recognisable time: the record should carry 1234 seconds and fraction 5 as its last
    // liveliness assertion.
    f.base.testClock.set(1234, 5);
    WriterAnnouncement a;
    a.partition = "A,B";
    // An own locator keeps the participant's default out of the record, so isParticipantDefault is
    // 0 and port 7411 is found instead of 7410.
    a.unicast = {1, {PsRemoteTest_locator(40, 7411)}};
    const MIGGuid w = writerGuid();
    ASSERT_TRUE(assertEndpoint(w, &a.build()));

    PRESPsServiceRemoteWriterRO ro;
    PRESPsServiceRemoteWriterRW rw;
    ASSERT_TRUE(writerRecord(w, &ro, &rw));
    EXPECT_EQ(count(true), 1);
    EXPECT_TRUE(topicTypeExists("Square", "ShapeType"));
    EXPECT_EQ(ro.reliable, 1);
    EXPECT_EQ(ro.maxBlockingTime.sec, 1);
    EXPECT_EQ(ro.unicast.isParticipantDefault, 0);
    ASSERT_EQ(ro.unicast.locators.count, 1);
    EXPECT_EQ(ro.unicast.locators.locators[0].port, 7411u);
    EXPECT_EQ(ro.sendQueueSize, 32);
    EXPECT_EQ(ro.typeMaxSerializedSize, 100);
    EXPECT_EQ(ro.liveliness.kind, PRES_LIVELINESS_MANUAL_BY_TOPIC);
    EXPECT_EQ(ro.durabilityService.historyDepth, 7);
    EXPECT_EQ(ro.ownership.kind, PRES_OWNERSHIP_EXCLUSIVE);
    EXPECT_EQ(ro.destinationOrderAccessScope, 1);
    EXPECT_EQ(ro.groupObjectId, 0x108u);
    EXPECT_EQ(ro.vendorId, 0x0101);
    EXPECT_EQ(rw.valid, 1);
    EXPECT_EQ(rw.ownershipStrength, 5);
    // A new record has no earlier strength, so the previous one is 0. Each later assertion moves
    // the current strength there: 5 then 7 gives previous 5, and 7 again gives previous 7.
    EXPECT_EQ(rw.previousOwnershipStrength, 0);
    // A first lifespan counts as a change. The second assertion repeats {10, 0} and clears the
    // flag, and the third announces {1, 0} and sets it again.
    EXPECT_EQ(rw.lifespanChanged, 1);
    EXPECT_EQ(rw.lastLivelinessAssertion.sec, 1234);
    EXPECT_EQ(rw.lastLivelinessAssertion.frac, 5u);
    EXPECT_EQ(rw.channelCount, 1);
    EXPECT_EQ(rw.aliveMatchCount, 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(rw.userData.buffer), (size_t)rw.userData.length), "user");
    EXPECT_EQ(std::string(reinterpret_cast<char *>(rw.topicData.buffer), (size_t)rw.topicData.length),
              "topic");
    EXPECT_EQ(partitionText(rw.partitionWR), "A,B");
    EXPECT_EQ(partitionRecords(), 1);

    // A new record is handed to linking, with its reference and kind.
    EXPECT_EQ(fireModifies(), 0);
    // Takes the event off the pending list as well, so that the 0 expected after the second
    // assertion means no new link was posted.
    ASSERT_EQ(fireLinks(), 1);
    ASSERT_EQ(psRemoteFakes().linkEvents.size(), 1u);
    EXPECT_TRUE(PsRemoteTest_sameGuid(guidOf(psRemoteFakes().linkEvents[0].endpointWR, true), w));
    EXPECT_EQ(psRemoteFakes().linkEvents[0].entityKind, (uint32_t)PRES_ENTITY_KIND_WRITER_WITH_KEY);

    // Again with a higher strength, the same lifespan, other data and partition, and read-only
    // values the record does not take any more.
    f.base.testClock.set(2000);
    a.ownershipStrength = 7;
    a.userData = "xy";
    a.partition = "C";
    a.sendQueueSize = 99;
    a.unicast = {1, {PsRemoteTest_locator(41, 9999)}};
    ASSERT_TRUE(assertEndpoint(w, &a.build()));
    ASSERT_TRUE(writerRecord(w, &ro, &rw));
    EXPECT_EQ(count(true), 1);
    EXPECT_EQ(rw.ownershipStrength, 7);
    EXPECT_EQ(rw.previousOwnershipStrength, 5);
    EXPECT_EQ(rw.lifespanChanged, 0);
    // Still the time of the first assertion although the clock has moved on to 2000: announcing
    // the endpoint again is not taken as a sign of liveliness.
    EXPECT_EQ(rw.lastLivelinessAssertion.sec, 1234);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(rw.userData.buffer), (size_t)rw.userData.length), "xy");
    EXPECT_EQ(partitionText(rw.partitionWR), "C");
    EXPECT_EQ(partitionRecords(), 1);  // "A,B" went with its last reference
    EXPECT_EQ(ro.sendQueueSize, 32);
    EXPECT_EQ(ro.unicast.locators.locators[0].port, 7411u);
    EXPECT_EQ(fireLinks(), 0);
    ASSERT_EQ(fireModifies(), 1);
    // The modify event names the record in the same way as the link event did, by a weak reference
    // and the entity kind.
    EXPECT_EQ(psRemoteFakes().modifyEvents[0].entityKind, (uint32_t)PRES_ENTITY_KIND_WRITER_WITH_KEY);
    EXPECT_TRUE(PsRemoteTest_sameGuid(guidOf(psRemoteFakes().modifyEvents[0].endpointWR, true), w));

    // A third time with the same strength and a shorter lifespan; no data, no partition.
    a.lifespan = {1, 0};
    a.userData.clear();
    a.partition.clear();
    ASSERT_TRUE(assertEndpoint(w, &a.build()));
    ASSERT_TRUE(writerRecord(w, &ro, &rw));
    EXPECT_EQ(rw.ownershipStrength, 7);
    EXPECT_EQ(rw.previousOwnershipStrength, 7);
    EXPECT_EQ(rw.lifespanChanged, 1);
    EXPECT_EQ(rw.userData.buffer, nullptr);
    // An empty partition gets no record of its own but a special reference, so the partition table
    // ends up empty once "C" has lost its last holder.
    EXPECT_TRUE(PRESPsService_isNoPartition(&rw.partitionWR));
    EXPECT_EQ(partitionRecords(), 0);
    EXPECT_EQ(count(true), 1);
    EXPECT_EQ(fireModifies(), 1);

    const std::string id = std::to_string(w.objectId);
    EXPECT_EQ(spy.calls, (std::vector<std::string>{"added " + id, "changed " + id, "changed " + id}));
    // The strengths handed to the listener are those just announced, so it sees the new value with
    // the change and not the one before.
    EXPECT_EQ(spy.strengths, (std::vector<int32_t>{5, 7, 7}));
}

TEST_F(PsRemoteEndpointTest,
       AReaderGetsItsParticipantsLocatorsAndItsCompiledFilterWhichFollowsItsAnnouncements) {
    ReaderAnnouncement a;
    // Announces two encapsulations, so the standard one must not replace them, in contrast to the
    // participant's locator, which has none.
    a.multicast = {1, {PsRemoteTest_locator(239, 7401, 2)}};
    a.filterExpression = "x > %0 and y < %1";
    a.parameters = {"3", "4"};
    const MIGGuid r = readerGuid();
    ASSERT_TRUE(assertEndpoint(r, &a.build()));

    PRESPsServiceRemoteReaderRO ro;
    PRESPsServiceRemoteReaderRW rw;
    ASSERT_TRUE(readerRecord(r, &ro, &rw));
    EXPECT_EQ(count(false), 1);
    // No unicast locators announced: the remote participant's, with the standard encapsulation.
    EXPECT_EQ(ro.unicast.isParticipantDefault, 1);
    ASSERT_EQ(ro.unicast.locators.count, 1);
    // Port 7410 was given to the remote participant in SetUp, and the reader itself never named
    // it.
    EXPECT_EQ(ro.unicast.locators.locators[0].port, 7410u);
    EXPECT_EQ(ro.unicast.locators.locators[0].encapsulationCount, 1);
    EXPECT_EQ(ro.unicast.locators.locators[0].encapsulations[0], 1);
    EXPECT_EQ(ro.multicast.isParticipantDefault, 0);
    EXPECT_EQ(ro.multicast.locators.locators[0].encapsulationCount, 2);  // its own are kept
    EXPECT_EQ(ro.reliable, 0);
    EXPECT_EQ(ro.expectsInlineQos, 1);
    EXPECT_EQ(ro.receiveQueueSize, 16);
    EXPECT_EQ(rw.timeBasedFilterMinimumSeparation.frac, 100u);
    EXPECT_EQ(rw.valid, 1);
    ASSERT_NE(rw.contentFilterPolicy, nullptr);
    EXPECT_EQ(rw.contentFilterPolicy->doFilter, 1);
    EXPECT_EQ(g_filter.compiles, 1);
    EXPECT_EQ(g_filter.expression, "x > %0 and y < %1");
    EXPECT_EQ(g_filter.parameters, (std::vector<std::string>{"3", "4"}));
    ASSERT_NE(rw.contentFilter.buffer, nullptr);
    EXPECT_STREQ(rw.contentFilter.filterExpression, "x > %0 and y < %1");
    EXPECT_EQ(rw.contentFilter.parameterCount, 2);
    EXPECT_EQ(fireLinks(), 1);
    EXPECT_EQ(psRemoteFakes().linkEvents[0].entityKind, (uint32_t)PRES_ENTITY_KIND_READER_WITH_KEY);

    // A filter that does not compile leaves the reader unfiltered and the assertion good.
    g_filter.nextError = 2;
    {
        // The reader already has a compiled filter here, so this also covers the step from
        // filtered to unfiltered: the policy has to be gone afterwards while the announced text
        // stays.
        LogCapture capture(&QAVLog_g_maskPres);
        ASSERT_TRUE(assertEndpoint(r, &a.build()));
        EXPECT_TRUE(
            capture.contains("PRESPsService_assertRemoteEndpoint:failed to create a content filter "
                             "policy: filter F,compile error = 2\n"))
            << capture.text();
    }
    ASSERT_TRUE(readerRecord(r, &ro, &rw));
    EXPECT_EQ(rw.contentFilterPolicy, nullptr);
    EXPECT_STREQ(rw.contentFilter.filterExpression, "x > %0 and y < %1");  // what it announced

    // Filtered again, then no filter at all: the compiled filter is finalized and given back.
    ASSERT_TRUE(assertEndpoint(r, &a.build()));
    ASSERT_TRUE(readerRecord(r, &ro, &rw));
    ASSERT_NE(rw.contentFilterPolicy, nullptr);
    // Counted from here, since the failed compilation before may already have led to a
    // finalization. Just the one caused by dropping the filter is of interest.
    const int finalizesBefore = g_filter.finalizes;
    a.filterExpression.clear();
    ASSERT_TRUE(assertEndpoint(r, &a.build()));
    ASSERT_TRUE(readerRecord(r, &ro, &rw));
    EXPECT_EQ(rw.contentFilterPolicy, nullptr);
    EXPECT_EQ(rw.contentFilter.buffer, nullptr);
    EXPECT_EQ(g_filter.finalizes, finalizesBefore + 1);
    EXPECT_EQ(count(false), 1);
    // Three updates have been made since the link event: the failed compilation, the repeated one
    // and the one without a filter. Each posted its own event.
    EXPECT_EQ(fireModifies(), 3);
}

// A compiled filter is handed to the next compilation only when the same class compiles it;
// any other class (or none that can be found) would leave it unfinalized or misread it.
TEST_F(PsRemoteEndpointTest, AReaderWhoseFilterChangesClassFinalizesTheFilterItHad) {
    // Each row is a first and a second announcement of the same reader, with what "F" must have
    // seen of the second one. The last row covers a handle of another class, which must not reach
    // "F" as its previous one.
    const struct {
        const char *first;
        const char *second;
        int finalized;  // of "F"'s compiled filters by the second announcement
        int compiled;   // by "F" for the second announcement
        bool handedOn;  // that compilation got the first compiled filter
        bool filteredAfter;
    } cases[] = {
        {"F", "F", 0, 1, true, true},
        {"F", "G", 1, 0, false, false},  // no class "G": the reader is left unfiltered
        {"F", "QAVSQLFILTER", 1, 0, false, true},
        {"QAVSQLFILTER", "F", 0, 1, false, true},
    };
    // A new reader for each row, so that no row depends on what an earlier one left in a record.
    uint32_t suffix = 1;
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.first) + " then " + c.second);
        ReaderAnnouncement a;
        a.filterExpression = "x > 1";
        a.filterClass = c.first;
        const MIGGuid r = readerGuid(suffix++);
        ASSERT_TRUE(assertEndpoint(r, &a.build()));
        PRESPsServiceRemoteReaderRO ro;
        PRESPsServiceRemoteReaderRW rw;
        ASSERT_TRUE(readerRecord(r, &ro, &rw));
        ASSERT_NE(rw.contentFilterPolicy, nullptr);
        // Kept as a bare pointer, because the second announcement replaces the policy it is read
        // from. It is compared and not dereferenced.
        void *const first = rw.contentFilterPolicy->handle;

        // The counters run on through the rows, so the checks look at the difference from this
        // copy.
        const FilterLog before = g_filter;
        a.filterClass = c.second;
        ASSERT_TRUE(assertEndpoint(r, &a.build()));
        ASSERT_TRUE(readerRecord(r, &ro, &rw));
        EXPECT_EQ(g_filter.finalizes - before.finalizes, c.finalized);
        EXPECT_EQ(g_filter.compiles - before.compiles, c.compiled);
        // When "F" did not compile the second filter, its previous handle is still that of an
        // earlier row and proves nothing.
        if (c.compiled > 0) {
            EXPECT_EQ(g_filter.previous, c.handedOn ? first : nullptr);
        }
        EXPECT_EQ(rw.contentFilterPolicy != nullptr, c.filteredAfter);
        ASSERT_TRUE(remove(r));
    }
}

// The number of channels is fixed when the record is made. Later announcements may name fewer, and
// then the numbers are merged for those named; more than the record has room for is refused as a
// whole.
TEST_F(PsRemoteEndpointTest, AWriterKeepsTheChannelsItWasMadeWithAndMergesTheirNumbersWithinThem) {
    WriterAnnouncement a;
    a.channels = {"a = 1", "b = 2", "c = 3"};
    // The third number has 1 in its high word and 0 in its low one, so it exceeds the other two
    // although its low word is smaller.
    a.lastAvailable = {{0, 5}, {0, 7}, {1, 0}};
    const MIGGuid w = writerGuid();
    ASSERT_TRUE(assertEndpoint(w, &a.build()));
    PRESPsServiceRemoteWriterRO ro;
    PRESPsServiceRemoteWriterRW rw;
    ASSERT_TRUE(writerRecord(w, &ro, &rw));
    EXPECT_EQ(rw.channelCount, 3);
    EXPECT_EQ(rw.channelCapacity, 3);
    ASSERT_EQ(rw.channels.length, 3);
    EXPECT_STREQ(rw.channels.filterName, "multichannel");
    EXPECT_EQ(std::string(rw.channels.entries[2].expression.buffer,
                          (size_t)rw.channels.entries[2].expression.length),
              "c = 3");
    // Channel 1 was built with the last octet 30 + 1 = 31, so its locators have stayed with its
    // expression.
    EXPECT_EQ(rw.channels.entries[1].locators.locators[0].address.octets[15], 31);
    EXPECT_EQ(rw.channelLastAvailableSn[2].high, 1);
    EXPECT_EQ(rw.channelSnCopy[1].low, 7u);

    // Two channels announced: their numbers are merged (only upwards), the third keeps its own.
    a.channels = {"a = 1", "b = 2"};
    // Merging keeps the greater number: 5 and 6 give 6, 7 and 3 give 7, and the third channel, not
    // named here, stays at {1, 0}.
    a.lastAvailable = {{0, 6}, {0, 3}};
    ASSERT_TRUE(assertEndpoint(w, &a.build()));
    ASSERT_TRUE(writerRecord(w, &ro, &rw));
    EXPECT_EQ(rw.channelCount, 3);
    EXPECT_EQ(rw.channels.length, 3);
    EXPECT_EQ(rw.channelLastAvailableSn[0].low, 6u);
    EXPECT_EQ(rw.channelLastAvailableSn[1].low, 7u);
    EXPECT_EQ(rw.channelLastAvailableSn[2].high, 1);
    EXPECT_EQ(rw.channelSnCopy[0].low, 6u);
    EXPECT_EQ(rw.channelSnCopy[1].low, 7u);

    // More channels than the record was made for: refused, the record as it was.
    a.channels = {"a", "b", "c", "d"};
    a.lastAvailable = {{0, 9}, {0, 9}, {0, 9}, {0, 9}};
    // The strength and the numbers of 9 would show up in the record if the update had begun before
    // the channel count was checked. Both are found unchanged below.
    a.ownershipStrength = 99;
    {
        LogCapture capture(&QAVLog_g_maskPres);
        EXPECT_FALSE(assertEndpoint(w, &a.build()));
        EXPECT_TRUE(
            capture.contains("PRESPsService_assertRemoteEndpoint:channel count of 4 exceeds the maximum 3\n"))
            << capture.text();
    }
    ASSERT_TRUE(writerRecord(w, &ro, &rw));
    EXPECT_EQ(rw.ownershipStrength, 5);
    EXPECT_EQ(rw.channelLastAvailableSn[0].low, 6u);

    // No channels announced any more: the record keeps its three (its matches are made per
    // channel), the first channel's number merged.
    a.channels.clear();
    a.lastAvailable = {{0, 8}};
    ASSERT_TRUE(assertEndpoint(w, &a.build()));
    ASSERT_TRUE(writerRecord(w, &ro, &rw));
    EXPECT_EQ(rw.channelCount, 3);
    EXPECT_EQ(rw.channels.length, 3);
    EXPECT_EQ(rw.channelLastAvailableSn[0].low, 8u);
    EXPECT_EQ(rw.channelLastAvailableSn[1].low, 7u);

    // A writer made without channels cannot take several later.
    const MIGGuid single = writerGuid(2);
    // The announcement has no channels now, so this record is made with a capacity of 1, and the
    // two channels of the next one exceed it.
    ASSERT_TRUE(assertEndpoint(single, &a.build()));
    a.channels = {"a", "b"};
    a.lastAvailable = {{0, 1}, {0, 1}};
    EXPECT_FALSE(assertEndpoint(single, &a.build()));
    ASSERT_TRUE(writerRecord(single, &ro, &rw));
    EXPECT_EQ(rw.channelCapacity, 1);
    EXPECT_EQ(rw.channelCount, 1);
}

// Every length and count a remote endpoint announces is bounded before it is copied: each case
// exceeds one bound (data lengths 64, 4 channels of 64-character expressions, partitions of 255
// characters, filter texts of 255 octets) and is refused with its line, nothing recorded.
TEST_F(PsRemoteEndpointTest, AnAnnouncementExceedingAnyBoundIsRefusedWithALineAndNothingRecorded) {
    // One of the two functions is set in each case and also decides which kind of endpoint is
    // asserted. It gets an announcement already built; a function that changes a string or a list
    // has to build again, while one that edits p or its storage must not build afterwards.
    struct Case {
        const char *name;
        std::function<void(WriterAnnouncement &)> writer;  // either this
        std::function<void(ReaderAnnouncement &)> reader;  // or this
        // The text without the name of the method and the line end, which the check adds.
        std::string line;
    };
    // The lambdas capture copies of it. In the case of the expression outside the text the
    // property points into such a copy, which lives as long as the array of cases does.
    const std::string big(300, 'n');
    const Case cases[] = {
        {"writer user data",
         [](WriterAnnouncement &a) {
             a.userData.assign(65, 'u');
             a.build();
         },
         nullptr, "user data of 65 exceeds the maximum 64"},
        {"writer group data of a negative length", [](WriterAnnouncement &a) { a.p.groupData.length = -1; },
         nullptr, "invalid group data"},
        {"writer topic data without octets", [](WriterAnnouncement &a) { a.p.topicData.buffer = nullptr; },
         nullptr, "invalid topic data"},
        {"reader user data", nullptr,
         [](ReaderAnnouncement &a) {
             a.userData.assign(100, 'r');
             a.build();
         },
         "user data of 100 exceeds the maximum 64"},
        {"five unicast locators", [](WriterAnnouncement &a) { a.p.unicastLocators.locators.count = 5; },
         nullptr, "unicast locators of 5 exceeds the maximum 4"},
        {"a negative locator count", nullptr,
         [](ReaderAnnouncement &a) { a.p.unicastLocators.locators.count = -2; }, "invalid unicast locators"},
        {"nine multicast locators", nullptr, [](ReaderAnnouncement &a) { a.p.multicastLocators.count = 9; },
         "multicast locators of 9 exceeds the maximum 4"},
        {"nine encapsulations of a locator", nullptr,
         [](ReaderAnnouncement &a) {
             a.p.multicastLocators = {1, {PsRemoteTest_locator(239, 7401, 9)}};
         },
         "locator encapsulations of 9 exceeds the maximum 8"},
        {"a partition longer than a key",
         [big](WriterAnnouncement &a) {
             a.partition = big;
             a.build();
         },
         nullptr, "partition of 300 exceeds the maximum 255"},
        {"a partition without its terminator", nullptr,
         [](ReaderAnnouncement &a) {
             a.partition = "P";
             a.build();
             // build() had set 2 for "P", one character and its terminator. With 1 the length
             // fills the buffer and there is no room for the terminator.
             a.p.partition.maximum = 1;
         },
         "invalid partition"},
        {"a partition cut by a NUL", nullptr,
         [](ReaderAnnouncement &a) {
             a.partition = "P,Q";
             a.build();
             // p.partition points at this vector, so the edit reaches the property without another
             // build(). The length still says 3, but the text now ends after "P".
             a.partitionText[1] = '\0';
         },
         "invalid partition"},
        {"five channels",
         [](WriterAnnouncement &a) {
             a.channels.assign(5, "x");
             a.build();
         },
         nullptr, "channels of 5 exceeds the maximum 4"},
        {"a channel expression of 65 characters",
         [](WriterAnnouncement &a) {
             // The first expression is valid, so the check has to go beyond the first channel to
             // find the one that is a character too long.
             a.channels = {"x", std::string(65, 'e')};
             a.build();
         },
         nullptr, "channel filter expression of 65 exceeds the maximum 64"},
        {"five locators of a channel",
         [](WriterAnnouncement &a) {
             a.channels = {"x", "y"};
             a.build();
             a.entries[1].locators.count = 5;
         },
         nullptr, "channel locators of 5 exceeds the maximum 4"},
        {"a channel filter name of 256 characters",
         [](WriterAnnouncement &a) {
             a.channels = {"x"};
             a.build();
             // The name has no end within the array. The line reports 256, the size of the array,
             // so the search for the terminator does not run past it.
             memset(a.filterName, 'f', sizeof(a.filterName));  // no terminator
         },
         nullptr, "channel filter name of 256 exceeds the maximum 255"},
        {"a channel count below the channels",
         [](WriterAnnouncement &a) {
             a.channels = {"x", "y", "z"};
             a.build();
             a.p.channelCount = 1;
         },
         nullptr, "channel count 1 does not match 3 channels"},
        {"a channel count without channels", [](WriterAnnouncement &a) { a.p.channelCount = 1000000; },
         nullptr, "channel count 1000000 does not match 0 channels"},
        {"a topic name of 300 characters",
         [big](WriterAnnouncement &a) {
             // The name has 300 characters, yet the line speaks of 256: the length is counted up
             // to one past the limit and no further.
             a.topic = big;
             a.build();
         },
         nullptr, "topic name of 256 exceeds the maximum 255"},
        {"no type name", nullptr, [](ReaderAnnouncement &a) { a.p.typeName = nullptr; }, "invalid type name"},
        {"a filter text of 300 octets", nullptr,
         [big](ReaderAnnouncement &a) {
             // The text comes to 11 octets before the expression, 300 for it, its NUL and the NUL
             // that stands for no parameters: 11 + 300 + 1 + 1 = 313.
             a.filterExpression = big;
             a.build();
         },
         "content filter of 313 exceeds the maximum 255"},
        {"101 filter parameters", nullptr,
         [](ReaderAnnouncement &a) {
             a.filterExpression = "x";
             // Short parameters keep the text within its own limit: 13 octets up to the parameters
             // and 101 times 2 make 215, below 255. So it is the number of parameters that causes
             // the refusal.
             a.parameters.assign(101, "1");
             a.build();
         },
         "content filter parameters of 101 exceeds the maximum 100"},
        {"a filter expression outside the text", nullptr,
         [big](ReaderAnnouncement &a) {
             a.filterExpression = "x";
             a.build();
             a.p.contentFilter.filterExpression = const_cast<char *>(big.data());
         },
         "invalid content filter"},
        {"more filter parameters than packed", nullptr,
         [](ReaderAnnouncement &a) {
             a.filterExpression = "x";
             a.parameters = {"1", "2"};
             a.build();
             // Two strings are packed, so looking for a third would lead past the end of the text.
             // The count is checked against the octets and not simply believed.
             a.p.contentFilter.parameterCount = 3;
         },
         "invalid content filter parameters"},
        {"a filter text longer than its buffer", nullptr,
         [](ReaderAnnouncement &a) {
             a.filterExpression = "x";
             a.build();
             a.p.contentFilter.length = a.p.contentFilter.maximumLength + 1;
         },
         "invalid content filter"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The events and calls pile up, so they are cleared for each case; otherwise one case that
        // recorded something would make those after it fail too.
        psRemoteFakes().reset();
        spy.calls.clear();
        WriterAnnouncement writer;
        ReaderAnnouncement reader;
        const void *property = nullptr;
        MIGGuid g;
        if (c.writer) {
            // Built before the case function runs, so that functions which edit p directly find
            // valid pointers and lengths everywhere else and break a single thing.
            writer.build();
            c.writer(writer);
            property = &writer.p;
            g = writerGuid();
        } else {
            reader.build();
            c.reader(reader);
            property = &reader.p;
            g = readerGuid();
        }
        LogCapture capture(&QAVLog_g_maskPres);
        int32_t failReason = 0;
        EXPECT_FALSE(assertEndpoint(g, property, &failReason));
        EXPECT_EQ(failReason, PRES_RETCODE_ERROR);
        EXPECT_TRUE(capture.contains("PRESPsService_assertRemoteEndpoint:" + c.line + "\n"))
            << capture.text();
        // Besides the endpoint itself, the things it would have referred to must be missing: the
        // topic and type pair, the partition, the count, the link event and the call to the
        // listener.
        EXPECT_FALSE(exists(g));
        EXPECT_EQ(count(true), 0);
        EXPECT_EQ(count(false), 0);
        EXPECT_FALSE(topicTypeExists("Square", "ShapeType"));
        EXPECT_EQ(partitionRecords(), 0);
        EXPECT_EQ(fireLinks(), 0);
        EXPECT_TRUE(spy.calls.empty());
    }
    // Holds for the filter cases too: a text that fails its checks does not get as far as the
    // compiler.
    EXPECT_EQ(g_filter.compiles, 0);
}

TEST_F(PsRemoteEndpointTest, TheRemoteWriterLimitCountsUserEndpointsOnlyAndIgnoredOnesAreRefused) {
    // Lowered on the finished service, so just the check made when a remote writer is asserted is
    // affected, and the pools keep their size.
    service()->allocation[PRES_PS_SERVICE_REMOTE_WRITER].allocation.maximal = 1;
    WriterAnnouncement a;
    ASSERT_TRUE(assertEndpoint(writerGuid(1), &a.build()));
    {
        LogCapture capture(&QAVLog_g_maskPres);
        EXPECT_FALSE(assertEndpoint(writerGuid(2), &a.build()));
        EXPECT_TRUE(capture.contains(
            "PRESPsService_assertRemoteEndpoint:pres psRemoteWriter exceed maximum count 1\n"))
            << capture.text();
    }
    // The low octet 0xC2 marks a built-in writer, so it is accepted although the limit of 1 has
    // been reached, and the count stays at 1.
    const MIGGuid builtin = guid(0x200C2, remotePrefix);
    ASSERT_TRUE(assertEndpoint(builtin, &a.build()));
    EXPECT_TRUE(assertEndpoint(writerGuid(1), &a.build()));  // known ones are still updated
    EXPECT_EQ(count(true), 1);
    EXPECT_TRUE(exists(builtin));
    // Built-in endpoints are never reported to the listener.
    const std::string id = std::to_string(writerGuid(1).objectId);
    EXPECT_EQ(spy.calls, (std::vector<std::string>{"added " + id, "changed " + id}));

    // An ignored GUID, or a known GUID whose topic is ignored, or a new one on that topic.
    const MIGGuid ignored = readerGuid(3);
    // The GUID is ignored before it was ever announced, so the refusal cannot depend on there
    // being a record.
    ASSERT_TRUE(PRESParticipant_ignoreRemoteEndpoint(f.participant, PS_SERVICE_ID, &ignored, worker()));
    ReaderAnnouncement r;
    int32_t failReason = 0;
    EXPECT_FALSE(assertEndpoint(ignored, &r.build(), &failReason));
    EXPECT_EQ(failReason, PRES_RETCODE_IGNORED);
    EXPECT_FALSE(exists(ignored));

    r.topic = "Circle";
    ASSERT_TRUE(assertEndpoint(readerGuid(4), &r.build()));
    REDAWeakReference circle;
    ASSERT_TRUE(
        PRESParticipant_lookupRemoteTopicType(f.participant, &circle, "Circle", "ShapeType", worker()));
    PRESInstanceHandle pair = {};  // a remote pair's handle: {0, index, all ones, epoch}
    const uint32_t words[4] = {0, (uint32_t)circle.index, 0xFFFFFFFFu, circle.epoch};
    for (int i = 0; i < 16; ++i) {
        // Writes the words with the most significant octet first: i = 4 takes the index shifted by
        // 24, i = 7 takes it shifted by 0.
        pair.keyHash.value[i] = (unsigned char)(words[i / 4] >> (24 - 8 * (i % 4)));
    }
    pair.keyHash.length = 16;
    pair.isValid = 1;
    ASSERT_TRUE(PRESParticipant_ignoreTopicByHandle(f.participant, nullptr, &pair, worker()));
    EXPECT_FALSE(exists(readerGuid(4)));  // taken out by the ignore
    // Cleared because the earlier refusal left the same code in it, and the check below would pass
    // without being tested.
    failReason = 0;
    EXPECT_FALSE(assertEndpoint(readerGuid(4), &r.build(), &failReason));
    EXPECT_EQ(failReason, PRES_RETCODE_IGNORED);
    EXPECT_FALSE(exists(readerGuid(4)));
    EXPECT_EQ(count(false), 0);

    // Neither writer nor reader.
    LogCapture capture(&QAVLog_g_maskPres);
    // 0x108 is the id the writer announcements use for their group. Its kind octet is neither a
    // writer's nor a reader's, so no table can be chosen for it.
    EXPECT_FALSE(assertEndpoint(guid(0x108, remotePrefix), &r.build()));
    EXPECT_TRUE(capture.contains("PRESPsService_assertRemoteEndpoint:!precondition\n"));
}

class PsRemoteEndpointPoolTest : public PsRemoteEndpointTest {
protected:
    // Room for three channel buffers in all: the test can take them all.
    void configure() override {
        f.property.localWriter = {{1, 1, 1}, 4};
        f.property.remoteWriter = {{2, 2, 1}, 4};
    }
};

// A new record whose assertion fails half-way (here after its partition, for want of a channel
// buffer) goes again with its count and its references, so that the GUID can be asserted anew.
TEST_F(PsRemoteEndpointPoolTest, ANewRecordThatFailsHalfWayGoesWithWhatItCounted) {
    // The pool from which a writer with channels takes the buffer for their filters. Emptying it
    // makes the assertion fail after the topic, the count and the partition have been dealt with.
    REDAFastBufferPool *pool = service()->writerLocatorFilterPropertyPool;
    std::vector<void *> taken;
    // Stops at the first null, which means the pool has reached its limit and does not grow.
    for (void *buffer; (buffer = REDAFastBufferPool_getBuffer(pool)) != nullptr;) {
        taken.push_back(buffer);
    }
    // Makes sure that the limits set above took effect, so that the failure below comes from an
    // empty pool and not from something else.
    ASSERT_EQ(taken.size(), 3u);

    WriterAnnouncement a;
    a.partition = "P";
    a.channels = {"a", "b", "c"};
    a.lastAvailable = {{0, 1}, {0, 2}, {0, 3}};
    const MIGGuid w = writerGuid();
    {
        LogCapture capture(&QAVLog_g_maskPres);
        EXPECT_FALSE(assertEndpoint(w, &a.build()));
        EXPECT_TRUE(
            capture.contains("PRESPsService_assertRemoteEndpoint:!get buffer for pres psRemoteWriter\n"))
            << capture.text();
    }
    EXPECT_FALSE(exists(w));
    EXPECT_EQ(count(true), 0);
    EXPECT_EQ(partitionRecords(), 0);
    EXPECT_FALSE(topicTypeExists("Square", "ShapeType"));
    EXPECT_EQ(fireLinks(), 0);
    EXPECT_TRUE(spy.calls.empty());

    // Returned before the second attempt, which needs one of them, and so that the service gets
    // its pool back complete.
    for (void *buffer : taken) {
        REDAFastBufferPool_returnBuffer(pool, buffer);
    }
    // The same announcement succeeds, which it could not do as a new endpoint had the failed
    // attempt left its record behind.
    ASSERT_TRUE(assertEndpoint(w, &a.build()));
    PRESPsServiceRemoteWriterRO ro;
    PRESPsServiceRemoteWriterRW rw;
    ASSERT_TRUE(writerRecord(w, &ro, &rw));
    EXPECT_EQ(rw.channelCount, 3);
    EXPECT_EQ(partitionText(rw.partitionWR), "P");
    EXPECT_EQ(count(true), 1);
    EXPECT_EQ(fireLinks(), 1);  // made anew, so linked
    EXPECT_EQ(spy.calls, (std::vector<std::string>{"added " + std::to_string(w.objectId)}));
}

// ---- removal ----

TEST_F(PsRemoteEndpointTest, RemovingAnEndpointGivesBackWhatItCountedAndPostsItsRemoval) {
    WriterAnnouncement w;
    w.partition = "P";
    w.channels = {"a", "b"};
    w.lastAvailable = {{0, 1}, {0, 2}};
    ReaderAnnouncement r;
    r.filterExpression = "x > 1";
    const MIGGuid writer = writerGuid();
    const MIGGuid reader = readerGuid();
    const MIGGuid builtin = guid(0x200C7, remotePrefix);
    ASSERT_TRUE(assertEndpoint(writer, &w.build()));
    ASSERT_TRUE(assertEndpoint(reader, &r.build()));
    ASSERT_TRUE(assertEndpoint(builtin, &r.build()));
    // The built-in reader is linked like the others; it is the count and the listener that leave
    // it out. This also clears the link events, so the one counted near the end belongs to the
    // writer's return.
    EXPECT_EQ(fireLinks(), 3);
    spy.calls.clear();

    // Spans the whole sequence of removals, since none of them may log anything, not even the one
    // that finds no endpoint.
    LogCapture capture(&QAVLog_g_maskPres);
    ASSERT_TRUE(remove(writer));
    EXPECT_FALSE(exists(writer));
    EXPECT_EQ(count(true), 0);
    EXPECT_EQ(partitionRecords(), 0);
    ASSERT_EQ(fireRemoves(), 1);
    // Refers into the vector of kept events, which may move when the next removals are added, so
    // it is used just up to the next fireRemoves().
    const PRESPsServiceRemoveRemoteEndpointEventStorage &removal = psRemoteFakes().removeEvents[0];
    EXPECT_EQ(removal.guid.objectId, writer.objectId);
    EXPECT_EQ(removal.guid.hostId, 0x11u);
    EXPECT_EQ(removal.entityKind, (uint32_t)PRES_ENTITY_KIND_WRITER_WITH_KEY);
    // The event carries the GUID, the kind and the number of channels by value, because the record
    // they came from no longer exists when the event runs.
    EXPECT_EQ(removal.channelCount, 2);
    EXPECT_TRUE(topicTypeExists("Square", "ShapeType"));  // the readers still hold it

    ASSERT_TRUE(remove(reader));
    // Checked before the built-in reader is removed, as that one was announced with the same
    // filter and could add to the number.
    EXPECT_EQ(g_filter.finalizes, 1);
    EXPECT_EQ(count(false), 0);
    ASSERT_TRUE(remove(builtin));
    // The last of the three endpoints has gone, and the pair goes with its last reference.
    EXPECT_FALSE(topicTypeExists("Square", "ShapeType"));
    ASSERT_EQ(fireRemoves(), 2);
    // Index 2 is the third event since the start, that of the built-in reader. Readers have no
    // channels, so the count is 0.
    EXPECT_EQ(psRemoteFakes().removeEvents[2].channelCount, 0);
    // Built-in endpoints are not reported.
    EXPECT_EQ(spy.calls, (std::vector<std::string>{"removed " + std::to_string(writer.objectId),
                                                   "removed " + std::to_string(reader.objectId)}));
    EXPECT_TRUE(capture.lines().empty()) << capture.text();

    // Nothing to remove: NOT_FOUND, nothing logged; neither writer nor reader: refused.
    int32_t failReason = 0;
    // Returns false without a log line: that an endpoint is already gone is reported through the
    // reason and not treated as an error worth logging.
    EXPECT_FALSE(remove(writer, &failReason));
    EXPECT_EQ(failReason, PRES_RETCODE_NOT_FOUND);
    EXPECT_TRUE(capture.lines().empty()) << capture.text();
    EXPECT_FALSE(remove(guid(0x109, remotePrefix)));
    EXPECT_TRUE(capture.contains("PRESPsService_removeRemoteEndpoint:!precondition\n"));
    EXPECT_EQ(fireRemoves(), 0);

    // The GUID comes back as a new endpoint.
    ASSERT_TRUE(assertEndpoint(writer, &w.build()));
    // A link event and not a modify event, so nothing of the removed record was taken up again.
    EXPECT_EQ(fireLinks(), 1);
    EXPECT_EQ(count(true), 1);

    failReason = 0;
    // Succeeds even with null for the arguments that would name an endpoint, and still sets the
    // reason to OK.
    EXPECT_TRUE(table()->unregisterRemoteEndpoint(table(), &failReason, nullptr, nullptr, worker()));
    EXPECT_EQ(failReason, PRES_RETCODE_OK);
}

TEST_F(PsRemoteEndpointTest, RemovingByTopicTakesEveryEndpointOfThePairAndLeavesTheOthers) {
    WriterAnnouncement square;
    WriterAnnouncement circle;
    circle.topic = "Circle";
    ReaderAnnouncement squareReader;
    ASSERT_TRUE(assertEndpoint(writerGuid(1), &square.build()));
    // A writer of the other participant on the same pair, to show that a removal by topic is not
    // limited to one prefix.
    ASSERT_TRUE(assertEndpoint(guid(0x102, otherPrefix), &square.build()));
    ASSERT_TRUE(assertEndpoint(readerGuid(1), &squareReader.build()));
    ASSERT_TRUE(assertEndpoint(writerGuid(2), &circle.build()));
    spy.calls.clear();

    REDAWeakReference pair;
    // Looked up while the endpoints are there. The removal goes by this reference and not by the
    // names.
    ASSERT_TRUE(PRESParticipant_lookupRemoteTopicType(f.participant, &pair, "Square", "ShapeType", worker()));
    int32_t removed = 0;
    ASSERT_TRUE(table()->removeRemoteEndpointsByTopic(table(), nullptr, &removed, &pair, worker()));
    // Two writers and a reader: one call covers both tables, and the number is the sum of the two.
    EXPECT_EQ(removed, 3);
    EXPECT_FALSE(exists(writerGuid(1)));
    EXPECT_FALSE(exists(guid(0x102, otherPrefix)));
    EXPECT_FALSE(exists(readerGuid(1)));
    EXPECT_TRUE(exists(writerGuid(2)));
    EXPECT_EQ(count(true), 1);
    EXPECT_EQ(count(false), 0);
    // One event per endpoint here, unlike the removal by pattern, which posts a single one for the
    // whole pattern.
    EXPECT_EQ(fireRemoves(), 3);
    EXPECT_EQ(spy.calls.size(), 3u);
    // The pair keeps the references of its endpoints: the participant drops it when it ignores it.
    EXPECT_TRUE(topicTypeExists("Square", "ShapeType"));
}

TEST_F(PsRemoteEndpointTest, RemovingAParticipantsEndpointsTakesItsPrefixOnlyAndPostsThePattern) {
    WriterAnnouncement w;
    ReaderAnnouncement r;
    ASSERT_TRUE(assertEndpoint(writerGuid(1), &w.build()));
    ASSERT_TRUE(assertEndpoint(writerGuid(2), &w.build()));
    ASSERT_TRUE(assertEndpoint(readerGuid(1), &r.build()));
    ASSERT_TRUE(assertEndpoint(guid(0x102, otherPrefix), &w.build()));
    ASSERT_TRUE(assertEndpoint(guid(0x107, otherPrefix), &r.build()));
    spy.calls.clear();

    // An object id of 0 stands for any endpoint under the prefix, so writers and readers are both
    // taken.
    const PRESRemoteEndpointMatcher participant = {remotePrefix, 0};
    ASSERT_TRUE(table()->removeMatchingRemoteEndpoints(table(), &participant, worker()));
    EXPECT_FALSE(exists(writerGuid(1)));
    EXPECT_FALSE(exists(writerGuid(2)));
    EXPECT_FALSE(exists(readerGuid(1)));
    EXPECT_TRUE(exists(guid(0x102, otherPrefix)));
    EXPECT_TRUE(exists(guid(0x107, otherPrefix)));
    EXPECT_EQ(count(true), 1);
    EXPECT_EQ(count(false), 1);
    // The listener is still told about each of the three endpoints, although the matching table
    // gets just the one event.
    EXPECT_EQ(spy.calls.size(), 3u);
    // No event per endpoint: one for the pattern.
    EXPECT_EQ(fireRemoves(), 0);
    ASSERT_EQ(fireRemoveMatching(), 1);
    EXPECT_EQ(psRemoteFakes().removeMatchingEvents[0].prefix.hostId, 0x11u);
    EXPECT_EQ(psRemoteFakes().removeMatchingEvents[0].objectId, 0u);

    // A pattern of the all-zero prefix removes no record here, and is still posted.
    const PRESRemoteEndpointMatcher byObjectId = {{0, 0, 0}, 0x102};
    ASSERT_TRUE(table()->removeMatchingRemoteEndpoints(table(), &byObjectId, worker()));
    EXPECT_TRUE(exists(guid(0x102, otherPrefix)));
    ASSERT_EQ(fireRemoveMatching(), 1);
    // Index 1, as the pattern of the first call is still kept at index 0.
    EXPECT_EQ(psRemoteFakes().removeMatchingEvents[1].objectId, 0x102u);
}

// ---- reading back and walking ----

TEST_F(PsRemoteEndpointTest, ARecordReadsBackWithItsQosLocatorsPartitionAndChannels) {
    WriterAnnouncement w;
    w.partition = "A,B";
    w.channels = {"a = 1", "b = 2"};
    w.lastAvailable = {{0, 4}, {0, 5}};
    ReaderAnnouncement r;
    r.partition = "Q";
    r.multicast = {1, {PsRemoteTest_locator(239, 7401)}};
    r.filterExpression = "x > 1";
    const MIGGuid writer = writerGuid();
    const MIGGuid reader = readerGuid();
    ASSERT_TRUE(assertEndpoint(writer, &w.build()));
    ASSERT_TRUE(assertEndpoint(reader, &r.build()));

    char topic[256];
    char type[256];
    unsigned char userData[64];
    unsigned char groupData[64];
    unsigned char topicData[64];
    char partition[256];
    // Gives the property its output buffers with their capacities and a length of 0, for the call
    // to fill in. Generic, so that it serves both kinds of property, which then share the same
    // arrays: the reader's values have to be checked before the writer is read.
    auto prepare = [&](auto &property) {
        property.topicName = topic;
        property.typeName = type;
        property.userData = {64, 0, userData};
        property.groupData = {64, 0, groupData};
        property.topicData = {64, 0, topicData};
        property.partition = {256, 0, partition};
    };

    PRESPsRemoteReaderProperty readerOut = {};
    prepare(readerOut);
    int32_t failReason = 0;
    // The null after the property means that no local endpoint is named, so the record is read
    // whether or not it has a match.
    ASSERT_TRUE(PRESPsService_getRemoteReaderProperty(service(), &failReason, &readerOut, nullptr, &reader,
                                                      worker()));
    EXPECT_EQ(failReason, PRES_RETCODE_OK);
    EXPECT_STREQ(topic, "Square");
    EXPECT_STREQ(type, "ShapeType");
    EXPECT_EQ(readerOut.reliability.kind, PRES_RELIABILITY_BEST_EFFORT);
    // Its record holds its participant's locators, but it announced none.
    EXPECT_EQ(readerOut.unicastLocators.useParticipantDefault, 1);
    EXPECT_EQ(readerOut.unicastLocators.locators.count, 0);
    ASSERT_EQ(readerOut.multicastLocators.count, 1);
    EXPECT_EQ(readerOut.multicastLocators.locators[0].port, 7401u);
    EXPECT_EQ(readerOut.receiveQueueSize, 16);
    EXPECT_EQ(readerOut.expectsInlineQos, 1);
    EXPECT_EQ(readerOut.timeBasedFilterMinimumSeparation.frac, 100u);
    EXPECT_EQ(readerOut.deadline.sec, 8);
    EXPECT_EQ(readerOut.liveliness.leaseDuration.sec, 20);
    EXPECT_EQ(readerOut.groupObjectId, 0x109u);
    EXPECT_EQ(std::string(partition, (size_t)readerOut.partition.length), "Q");
    EXPECT_EQ(std::string(reinterpret_cast<char *>(userData), (size_t)readerOut.userData.length), "reader");

    PRESPsRemoteWriterProperty writerOut = {};
    prepare(writerOut);
    ASSERT_TRUE(PRESPsService_getRemoteWriterProperty(service(), &failReason, &writerOut, nullptr, &writer,
                                                      worker()));
    EXPECT_EQ(writerOut.channels.length, 0);  // no channel buffer given: untouched
    EXPECT_EQ(writerOut.reliability.kind, PRES_RELIABILITY_RELIABLE);
    EXPECT_EQ(writerOut.reliability.maxBlockingTime.sec, 1);
    EXPECT_EQ(writerOut.ownershipStrength, 5);
    EXPECT_EQ(writerOut.legacyDuration.sec, 3);
    EXPECT_EQ(writerOut.lifespan.sec, 10);
    EXPECT_EQ(writerOut.sendQueueSize, 32);
    EXPECT_EQ(writerOut.maxSerializedSampleSize, 100);
    EXPECT_EQ(writerOut.durabilityService.historyDepth, 7);
    EXPECT_EQ(writerOut.destinationOrder.sourceTimestampTolerance.frac, 5u);
    EXPECT_EQ(writerOut.ownershipKind, PRES_OWNERSHIP_EXCLUSIVE);
    EXPECT_EQ(writerOut.disablePositiveAcks, 1);
    EXPECT_TRUE(PsRemoteTest_sameGuid(writerOut.virtualGuid, {{1, 2, 3}, 4}));
    EXPECT_EQ(writerOut.productVersion.major, 4);
    EXPECT_EQ(std::string(partition, (size_t)writerOut.partition.length), "A,B");
    // The pointer is set by the call: writerOut began zeroed and prepare() does not touch it. The
    // numbers therefore come even without a buffer for the channels.
    ASSERT_NE(writerOut.channelLastAvailableSn, nullptr);
    EXPECT_EQ(writerOut.channelLastAvailableSn[1].low, 5u);

    // With a channel buffer, the channels come too.
    REDAFastBufferPool *channelPool = service()->writerLocatorFilterPropertyPool;
    // Provides room for 4 channels with expressions of 64 characters, the limits of the service.
    // The buffers are borrowed from the service's own pool, so they have to go back there below.
    ASSERT_TRUE(PRESLocatorFilterQosProperty_initializeFromPool(&writerOut.channels, channelPool, 4, 64));
    ASSERT_TRUE(PRESPsService_getRemoteWriterProperty(service(), &failReason, &writerOut, nullptr, &writer,
                                                      worker()));
    ASSERT_EQ(writerOut.channels.length, 2);
    EXPECT_STREQ(writerOut.channels.filterName, "multichannel");
    EXPECT_EQ(std::string(writerOut.channels.entries[1].expression.buffer,
                          (size_t)writerOut.channels.entries[1].expression.length),
              "b = 2");
    EXPECT_TRUE(PRESLocatorFilterQosProperty_finalizeToPool(&writerOut.channels, channelPool));

    // Only a match of the named local endpoint, when one is named.
    const MIGGuid localWriter = {f.participant->guid.prefix, 0x80000102};
    LogCapture capture(&QAVLog_g_maskPres);
    // The reader exists but has no match with this writer, which gives NOT_FOUND and a line of its
    // own, distinct from that of an unknown endpoint.
    EXPECT_FALSE(PRESPsService_getRemoteReaderProperty(service(), &failReason, &readerOut, &localWriter,
                                                       &reader, worker()));
    EXPECT_EQ(failReason, PRES_RETCODE_NOT_FOUND);
    EXPECT_TRUE(capture.contains("PRESPsService_getRemoteReaderProperty:!goto key no match\n"))
        << capture.text();
    {
        REDACursor *cursor = PRESPsService_startCursor(&service()->writerMatchingRemoteReaderTable, 0,
                                                       "matches", true, "test", worker());
        ASSERT_NE(cursor, nullptr);
        // A match is keyed by the remote endpoint's key and the local endpoint's object id; the
        // local prefix is not needed, being that of the participant.
        const PRESPsServiceWriterMatchKey key = {PsRemoteTest_key(reader), localWriter.objectId};
        // Written straight into the table with references that name nothing, since reading the
        // property asks just whether the match is there.
        const PRESPsServiceWriterMatchRO ro = {REDA_WEAK_REFERENCE_INVALID, REDA_WEAK_REFERENCE_INVALID};
        const PRESPsServiceWriterMatchRW rw = {};
        EXPECT_TRUE(REDACursor_assertRecordWithReadWriteArea(cursor, nullptr, nullptr, nullptr, &key, &ro,
                                                             &rw, service()->remoteEndpointExclusiveArea));
        // Finished before the next read, which starts its own cursors on the service's tables.
        REDACursor_finish(cursor);
    }
    EXPECT_TRUE(PRESPsService_getRemoteReaderProperty(service(), &failReason, &readerOut, &localWriter,
                                                      &reader, worker()));

    // An unknown endpoint: the table's own reason.
    const MIGGuid unknown = readerGuid(9);
    EXPECT_FALSE(PRESPsService_getRemoteReaderProperty(service(), &failReason, &readerOut, nullptr, &unknown,
                                                       worker()));
    // This reason comes from the cursor and not from the PRES_RETCODE values, so a caller has to
    // expect both kinds in failReason.
    EXPECT_EQ(failReason, REDA_CURSOR_FAIL_REASON_KEY_NOT_FOUND);
    EXPECT_TRUE(capture.contains("PRESPsService_getRemoteReaderProperty:!goto key look up remote reader\n"));

    // Data larger than the caller's buffer is refused, not written past it.
    readerOut.userData = {3, 0, userData};
    // The announced data is "reader", 6 octets, and the buffer now claims room for 3, so the call
    // fails as a whole and does not cut the data short.
    EXPECT_FALSE(PRESPsService_getRemoteReaderProperty(service(), &failReason, &readerOut, nullptr, &reader,
                                                       worker()));
    EXPECT_TRUE(capture.contains("PRESPsService_getRemoteReaderProperty:!copy user data\n"));
}

// A walk consists of a begin that hands out the cursor and the count, calls for the next endpoint
// until one returns false, and an end with the same cursor. False with the reason OK means the end
// was reached, not a failure.
TEST_F(PsRemoteEndpointTest, AWalkReportsValidUserEndpointsAndTheOwnOnlyWhenAsked) {
    REDACursor *cursor = nullptr;
    int32_t failReason = 0;
    PRESInstanceHandle handle = {};

    // Only built-in endpoints: nothing to report.
    ReaderAnnouncement r;
    ASSERT_TRUE(assertEndpoint(guid(0x200C7, remotePrefix), &r.build()));
    // Starts at -1, so that a 0 afterwards must have been written by the call.
    int32_t walkCount = -1;
    ASSERT_TRUE(PRESPsService_beginGetRemoteReaders(service(), &cursor, &walkCount, worker()));
    EXPECT_EQ(walkCount, 0);
    EXPECT_FALSE(PRESPsService_getNextRemoteReader(service(), &failReason, false, cursor, &handle, worker()));
    EXPECT_EQ(failReason, PRES_RETCODE_OK);
    EXPECT_TRUE(PRESPsService_endGetRemoteReaders(service(), cursor, worker()));

    // Four different octets in the object id, so that a wrong byte order in the handle would be
    // noticed.
    const MIGGuid remote = {remotePrefix, 0x0A0B0C07};
    // Has the prefix of the participant under test, which makes it one of its own endpoints, and
    // these are left out of a walk unless asked for.
    const MIGGuid own = {f.participant->guid.prefix, 0x80000307};
    const MIGGuid other = {otherPrefix, 0x107};
    ASSERT_TRUE(assertEndpoint(remote, &r.build()));
    ASSERT_TRUE(assertEndpoint(own, &r.build()));
    ASSERT_TRUE(assertEndpoint(other, &r.build()));
    {
        // A record left invalid (as while it is removed) is not reported.
        REDACursor *c =
            PRESPsService_startCursor(&service()->remoteReaderTable, 1, "readers", false, "test", worker());
        ASSERT_NE(c, nullptr);
        // A failing ASSERT returns from the test at once; the guard then finishes the cursor that
        // would otherwise stay started.
        const CursorFinishGuard finishOnReturn(c);
        const PRESPsServiceRemoteEndpointKey key = PsRemoteTest_key(other);
        ASSERT_TRUE(REDACursor_gotoKeyEqual(c, nullptr, &key));
        auto *rw = static_cast<PRESPsServiceRemoteReaderRW *>(REDACursor_modifyReadWriteArea(c));
        ASSERT_NE(rw, nullptr);
        rw->valid = 0;
        // Finished here so that the change is made and the table released before the walks begin.
        REDACursor_finish(c);
    }

    // Runs one complete walk and returns the handles as octets. The reason is checked after the
    // last call too, to tell a walk that ended from one that broke off.
    auto walk = [&](bool includeOwn) {
        std::vector<std::vector<unsigned char>> handles;
        int32_t walked = -1;
        EXPECT_TRUE(PRESPsService_beginGetRemoteReaders(service(), &cursor, &walked, worker()));
        EXPECT_EQ(walked, 3);  // the user endpoints counted, whatever is reported
        while (PRESPsService_getNextRemoteReader(service(), &failReason, includeOwn, cursor, &handle,
                                                 worker())) {
            EXPECT_EQ(failReason, PRES_RETCODE_OK);
            EXPECT_EQ(handle.keyHash.length, 16u);
            EXPECT_EQ(handle.isValid, 1);
            // Copied out, because the same handle is filled again by the next call.
            handles.emplace_back(handle.keyHash.value, handle.keyHash.value + 16);
        }
        EXPECT_EQ(failReason, PRES_RETCODE_OK);
        EXPECT_TRUE(PRESPsService_endGetRemoteReaders(service(), cursor, worker()));
        return handles;
    };
    // A handle is the GUID in 16 octets with the most significant first: the prefix words 0x11,
    // 0x22 and 0x33 in four octets each, then the object id 0x0A0B0C07.
    const std::vector<unsigned char> remoteHandle = {0, 0, 0, 0x11, 0,    0,    0,    0x22,
                                                     0, 0, 0, 0x33, 0x0A, 0x0B, 0x0C, 0x07};
    EXPECT_EQ(walk(false), (std::vector<std::vector<unsigned char>>{remoteHandle}));
    const std::vector<std::vector<unsigned char>> withOwn = walk(true);
    // Two of the three: the remote one and the own one. The record marked invalid is missing in
    // this walk as well.
    ASSERT_EQ(withOwn.size(), 2u);
    EXPECT_TRUE(withOwn[0] == remoteHandle || withOwn[1] == remoteHandle);
    // The order of a walk is not fixed, so the own endpoint is whichever of the two is not the
    // remote one. Its object id 0x80000307 begins with 0x80 and ends with 0x07.
    const std::vector<unsigned char> &ownHandle = withOwn[0] == remoteHandle ? withOwn[1] : withOwn[0];
    EXPECT_EQ(ownHandle[15], 0x07);
    EXPECT_EQ(ownHandle[12], 0x80);

    // The writer walk over the other table.
    WriterAnnouncement w;
    ASSERT_TRUE(assertEndpoint(writerGuid(), &w.build()));
    ASSERT_TRUE(PRESPsService_beginGetRemoteWriters(service(), &cursor, &walkCount, worker()));
    // Counts writers alone: the three user readers recorded above do not enter into it.
    EXPECT_EQ(walkCount, 1);
    EXPECT_TRUE(PRESPsService_getNextRemoteWriter(service(), &failReason, false, cursor, &handle, worker()));
    EXPECT_EQ(handle.keyHash.value[15], PRES_ENTITY_KIND_WRITER_WITH_KEY);
    EXPECT_FALSE(PRESPsService_getNextRemoteWriter(service(), &failReason, false, cursor, &handle, worker()));
    EXPECT_TRUE(PRESPsService_endGetRemoteWriters(service(), cursor, worker()));
}

}  // namespace
}  // namespace prestest
