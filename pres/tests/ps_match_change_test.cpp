// Removing matches on a real service and reliability engine: remote endpoints are asserted
// through the service's slot and linked by the events that assertion and enabling post; their
// removal (one endpoint, or a GUID pattern) then runs the removal events as the event thread
// would. What is looked at: the matching records, the engine's knowledge of the remote endpoint,
// the remote writer queues given back, the counts and the local endpoints' statuses.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commend/reader/reader_service.h"
#include "commend/reader/reader_statistics.h"
#include "commend/writer/writer_service.h"
#include "platform/reda/cursor.h"
#include "platform/tests/log_capture.h"
#include "pres/participant/participant_internal.h"
#include "pres/participant/ps_endpoint.h"
#include "pres/service/ps_link.h"
#include "pres/service/ps_match_change.h"
#include "pres/service/ps_remote_endpoint.h"
#include "pres/service/ps_service_internal.h"
#include "pres/tests/ps_endpoint_fixture.h"
#include "pres/tests/ps_match_support.h"
#include "pres/tests/ps_reader_fixture.h"
#include "pres/tests/ps_remote_sample.h"

namespace prestest {
namespace {

// Two remote participants, both made known in SetUp. In the pattern tests the first is the one
// removed and the second the one expected to survive. The words 0x11, 0x22 and 0x33 are also
// spelled out in the expected log lines further down, so a change here must be made there too.
constexpr MIGGuidPrefix PS_RMMATCH_REMOTE_PREFIX = {0x11, 0x22, 0x33};
constexpr MIGGuidPrefix PS_RMMATCH_OTHER_PREFIX = {0x44, 0x55, 0x66};

// Writes lastOctet at index 15 of the address and leaves the other octets zero. Callers vary the
// octet and the port so that participants, writers, readers and channels get different locators.
QAVNetioLocator PsRmMatch_locator(uint8_t lastOctet, uint32_t port) {
    QAVNetioLocator locator = {};
    locator.transport = 1;
    locator.address.octets[15] = lastOctet;
    locator.port = port;
    return locator;
}

// A content filter class whose compiled filters pass every sample.
void *PsRmMatch_compile(void *, void *, const char *, const char **, int32_t, void *, void *,
                        int32_t *errorOut) {
    *errorOut = 0;
    // A non-null token stands for the compiled filter. It may never be dereferenced: evaluate and
    // finalize of this class ignore their arguments, so no object behind it is needed.
    return reinterpret_cast<void *>(static_cast<intptr_t>(1));
}
bool PsRmMatch_evaluate(void *, void *, void *, const void *) {
    return true;
}
void PsRmMatch_finalize(void *, void *, void *) {}

// Matched and liveliness-changed statuses handed to a local endpoint's listener.
struct ReaderSpy {
    PRESPsReaderListener listener = {};  // first: the listener's address is the spy's
    std::vector<PRESMatchedStatus> matched;
    std::vector<PRESLivelinessChangedStatus> liveliness;
    ReaderSpy() {
        // A lambda without captures converts to the plain function pointer the listener holds. It
        // therefore has no way to carry the spy and gets it back by casting the listener's
        // address. Statuses are stored by value in the order they arrive, so matched.back() is the
        // latest one and the vector's size tells how often the listener was called.
        listener.onSubscriptionMatched = [](PRESPsReaderListener *l, PRESPsReader *,
                                            const PRESMatchedStatus *s, REDAWorker *) {
            reinterpret_cast<ReaderSpy *>(l)->matched.push_back(*s);
        };
        listener.onLivelinessChanged = [](PRESPsReaderListener *l, PRESPsReader *,
                                          const PRESLivelinessChangedStatus *s, REDAWorker *) {
            reinterpret_cast<ReaderSpy *>(l)->liveliness.push_back(*s);
        };
    }
    // Passed to create() together with the listener. It names the two statuses the spy has
    // callbacks for.
    static constexpr uint32_t MASK = PRES_STATUS_SUBSCRIPTION_MATCHED | PRES_STATUS_LIVELINESS_CHANGED;
};
struct WriterSpy {
    // Has to stay the first member, as in ReaderSpy: the callback casts the listener's address to
    // the spy.
    PRESPsWriterListener listener = {};
    std::vector<PRESMatchedStatus> matched;
    WriterSpy() {
        listener.onPublicationMatched = [](PRESPsWriterListener *l, PRESPsWriter *,
                                           const PRESMatchedStatus *s, REDAWorker *) {
            reinterpret_cast<WriterSpy *>(l)->matched.push_back(*s);
        };
    }
    static constexpr uint32_t MASK = PRES_STATUS_PUBLICATION_MATCHED;
};

// The service's match hook, recording each pair that goes.
struct DeletedPairHook {
    PRESPsServiceStatusListener listener = {};
    std::vector<std::pair<MIGGuid, MIGGuid>> pairs;
    DeletedPairHook() {
        // This listener has a data pointer of its own, so the hook need not be laid out with the
        // listener first. The pointer is to this very object, so a copied or moved hook would
        // still record into the old one; the fixture keeps it in place as a member.
        listener.listenerData = this;
        // Pairs are (local GUID, remote GUID), both copied. A remote writer with several channels
        // is expected here once per local reader, under its base GUID, and not once per channel.
        listener.onDeletedMatchingPair = [](void *data, const PRESLocalEndpoint *local, const MIGGuid *remote,
                                            REDAWorker *) {
            static_cast<DeletedPairHook *>(data)->pairs.emplace_back(local->guid, *remote);
        };
    }
};

// Each test follows the same order: create and enable local endpoints, assert remote ones,
// runLinks(), take baselines, start a log capture, remove, runRemovals(), then compare. The event
// steps are explicit because nothing runs the queued events by itself; a check placed before the
// matching run sees the tables as they were.
class PsMatchChangeTest : public PsEndpointTest {
protected:
    // Keyed readers' collators take real samples of Pair.
    void configure() override { PsReader_usePairPlugin(&plugin); }
    // Builds from the outside in: topic, then groups, then remote participants. Endpoints are left
    // to the tests, which create them in the enabled groups and assert remote ones under the two
    // participants' prefixes.
    void SetUp() override {
        PsEndpointTest::SetUp();
        // A fatal assertion inside the base SetUp returns from that function alone. Without this
        // check the rest would go on with a fixture that is half built.
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(PRESTopic_enable(topic, nullptr, worker()));
        publisher = writerGroup("", 0);
        subscriber = readerGroup("", 0);
        ASSERT_TRUE(table()->enableGroup(table(), nullptr, publisher, worker()));
        ASSERT_TRUE(table()->enableGroup(table(), nullptr, subscriber, worker()));
        PRESRemoteParticipantProperty remote = {};
        remote.protocolVersion = 0x0201;
        remote.vendorId = 0x0101;
        remote.leaseDuration = {100, 0};
        remote.defaultUnicastLocators = {1, {PsRmMatch_locator(22, 7410)}};
        remote.lastSn = {-1, 0xFFFFFFFF};
        for (const MIGGuidPrefix &prefix : {PS_RMMATCH_REMOTE_PREFIX, PS_RMMATCH_OTHER_PREFIX}) {
            ASSERT_TRUE(
                PRESParticipant_assertRemoteParticipant(f.participant, nullptr, &prefix, &remote, worker()));
        }
        // The participant has no transports: the writer services go on without the destination.
        COMMENDWriterSampleListener &samples = service()->writerSampleListener;
        // Fills the callback in when it is empty and notes that in unreachableStandIn, so a
        // handler that is already there is neither replaced here nor cleared in TearDown.
        if (samples.onDestinationUnreachable == nullptr) {
            samples.onDestinationUnreachable = [](COMMENDWriterSampleListener *, const COMMENDPresHandle *,
                                                  const MIGGuid *, const QAVNetioLocator *,
                                                  REDAWorker *) { return 1; };
            unreachableStandIn = true;
        }
        service()->statusListener = &hook.listener;
        // The name "F" is the one assertRemoteReader packs as the class of its filter. The two
        // must agree for a remote reader's filter to find this class.
        ASSERT_TRUE(PRESParticipant_registerContentFilterType(f.participant, nullptr, "F", PsRmMatch_compile,
                                                              PsRmMatch_evaluate, nullptr, nullptr,
                                                              PsRmMatch_finalize, nullptr, worker()));
    }
    // Takes the fixture's hook and callback out of the service before the base class tears it
    // down, so that matches ending during teardown are not recorded. The null test covers a SetUp
    // that failed before there was a service.
    void TearDown() override {
        if (service() != nullptr) {
            service()->statusListener = nullptr;
            if (unreachableStandIn) {
                service()->writerSampleListener.onDestinationUnreachable = nullptr;
            }
        }
        PsEndpointTest::TearDown();
    }

    // Returns an enabled reader, or null after a recorded failure. EXPECT is used because ASSERT
    // macros need a function returning void, so callers check the result with ASSERT_NE. The
    // default is best effort, which readerServiceKnows depends on.
    PRESLocalEndpoint *reader(ReaderSpy *spy, int32_t reliability = PRES_RELIABILITY_BEST_EFFORT) {
        PRESPsReaderProperty property = PRES_PS_READER_PROPERTY_DEFAULT;
        property.reliability.kind = reliability;
        PRESLocalEndpoint *r = create(subscriber, PRES_ENTITY_KIND_READER_WITH_KEY, &property, nullptr,
                                      nullptr, &spy->listener, ReaderSpy::MASK);
        EXPECT_NE(r, nullptr);
        if (r != nullptr) {
            EXPECT_TRUE(table()->enableLocalEndpoint(table(), nullptr, r, worker()));
        }
        return r;
    }
    // The writer is made reliable because writerServiceKnows asks through the reliable engine
    // writer. With the default of 0 for maxRemoteReaderFilters the writer is given no room for
    // filters; the test of filter indexes passes 1.
    PRESLocalEndpoint *writer(WriterSpy *spy, int32_t maxRemoteReaderFilters = 0) {
        PRESPsWriterProperty property = PRES_PS_WRITER_PROPERTY_DEFAULT;
        property.reliability.kind = PRES_RELIABILITY_RELIABLE;
        property.writerResourceLimits.maxRemoteReaderFilters = maxRemoteReaderFilters;
        PRESLocalEndpoint *w = create(publisher, PRES_ENTITY_KIND_WRITER_WITH_KEY, &property, nullptr,
                                      nullptr, &spy->listener, WriterSpy::MASK);
        EXPECT_NE(w, nullptr);
        if (w != nullptr) {
            EXPECT_TRUE(table()->enableLocalEndpoint(table(), nullptr, w, worker()));
        }
        return w;
    }

    // Announces a remote writer of the fixture's topic with the given number of channels, each
    // with a filter expression every sample passes.
    bool assertRemoteWriter(const MIGGuid &guid, int32_t channels = 1, const char *partition = "") {
        // A writable copy that includes the final NUL. For "elsewhere" the vector holds 10
        // characters, and the property below gets 10 as the size and 9 as the length.
        std::vector<char> partitionText(partition, partition + strlen(partition) + 1);
        std::vector<std::string> expressions((size_t)channels, "1 = 1");
        std::vector<PRESLocatorFilter> entries;
        std::vector<REDASequenceNumber> lastAvailable;
        char filterName[PRES_LOCATOR_FILTER_NAME_MAX_LENGTH] = "multichannel";
        PRESPsRemoteWriterProperty p = {};
        p.unicastLocators.locators = {1, {PsRmMatch_locator(3, 7700)}};
        p.topicName = topicName;
        p.typeName = typeName;
        p.reliability = {PRES_RELIABILITY_RELIABLE, {1, 0}};
        p.sendQueueSize = 32;
        p.maxSerializedSampleSize = 100;
        p.liveliness = {PRES_LIVELINESS_AUTOMATIC, QAVClockTime_INFINITE};
        p.durability = {PRES_DURABILITY_VOLATILE, 1};
        p.deadline = QAVClockTime_INFINITE;
        p.lifespan = QAVClockTime_INFINITE;
        p.partition = {(int32_t)partitionText.size(), (int32_t)strlen(partition), partitionText.data()};
        p.protocolVersion = 0x0201;
        p.vendorId = 0x0101;
        // With one channel the channel list stays zeroed and just channelCount is set. With more,
        // each channel gets an entry with its own locator, the last octets being 30, 31, 32 and so
        // on.
        if (channels > 1) {
            entries.assign((size_t)channels, PRESLocatorFilter{});
            lastAvailable.assign((size_t)channels, REDASequenceNumber{0, 1});
            for (size_t i = 0; i < entries.size(); ++i) {
                entries[i].locators = {1, {PsRmMatch_locator((uint8_t)(30 + i), 7400)}};
                // Unlike the partition, the expression is counted without its NUL: "1 = 1" gives 5
                // for both numbers.
                entries[i].expression = {(int32_t)expressions[i].size(), (int32_t)expressions[i].size(),
                                         expressions[i].data()};
            }
            // The property points into the local vectors and filterName, which live until this
            // function returns. They are declared outside the block so that they are still there
            // for the assertRemoteEndpoint call.
            p.channels = {channels, channels, entries.data(), filterName, 0, 0, nullptr};
            p.channelLastAvailableSn = lastAvailable.data();
        }
        p.channelCount = channels;
        // The key comes from the GUID alone, so a second call with the same GUID announces the
        // same writer again, possibly with another number of channels, rather than adding a second
        // one.
        const PRESPsServiceRemoteEndpointKey key = PRESPsServiceRemoteEndpointKey_fromGuid(guid);
        return table()->assertRemoteEndpoint(table(), nullptr, &key, &p, worker());
    }
    // filterExpression "": not filtered; else a filter of the class "F" on the fixture's topic.
    bool assertRemoteReader(const MIGGuid &guid, const std::string &filterExpression = "") {
        PRESPsRemoteReaderProperty p = {};
        std::vector<char> filterText;
        if (!filterExpression.empty()) {
            // Packed as discovery hands it over: the names, no parameter, a final NUL.
            const std::string topic = topicName;
            const std::string bytes =
                std::string("C") + '\0' + topic + '\0' + "F" + '\0' + filterExpression + '\0' + '\0';
            filterText.assign(bytes.begin(), bytes.end());
            filterText.push_back('\0');
            char *b = filterText.data();
            // For topic "Topic" and expression "x > 5" the text is C, NUL, Topic, NUL, F, NUL, x >
            // 5, NUL, NUL: 17 bytes, 18 with the NUL pushed last. The pointers then fall on offset
            // 0 for the filter's name, 2 for the topic, 8 for the class, 10 for the expression and
            // 16 for the empty parameters, whose count is the final 0.
            p.contentFilter = {(int32_t)filterText.size(),
                               (int32_t)bytes.size(),
                               b,
                               b,
                               b + 2,
                               b + 3 + topic.size(),
                               b + 5 + topic.size(),
                               b + 6 + topic.size() + filterExpression.size(),
                               0};
        }
        p.unicastLocators.locators = {1, {PsRmMatch_locator(2, 7600)}};
        p.topicName = topicName;
        p.typeName = typeName;
        p.reliability = {PRES_RELIABILITY_RELIABLE, {0, 0}};
        p.durability = {PRES_DURABILITY_VOLATILE, 0};
        p.receiveQueueSize = 16;
        p.liveliness = {PRES_LIVELINESS_AUTOMATIC, QAVClockTime_INFINITE};
        p.deadline = QAVClockTime_INFINITE;
        p.partition = {1, 0, emptyText};
        p.protocolVersion = 0x0201;
        p.vendorId = 0x0101;
        const PRESPsServiceRemoteEndpointKey key = PRESPsServiceRemoteEndpointKey_fromGuid(guid);
        return table()->assertRemoteEndpoint(table(), nullptr, &key, &p, worker());
    }
    // Asks for the removal and leaves the matches standing: they go when runRemovals() runs the
    // event this posts. The test of the disabled service relies on that gap.
    bool removeRemote(const MIGGuid &guid) {
        return table()->removeRemoteEndpoint(table(), nullptr, &guid, worker());
    }

    // Runs the queued events of the listener as the event thread would; the number run.
    int run(QAVEventGeneratorListener *listener) {
        const std::vector<EventStorage> storages = takeEvents(listener);
        for (const EventStorage &storage : storages) {
            QAVClockTime newTime = {};
            QAVClockTime newSnooze = {};
            const QAVClockTime zero = {};
            EXPECT_EQ(listener->onEvent(listener, &newTime, &newSnooze, &zero, &zero, &zero, storage.data(),
                                        worker()),
                      0);
        }
        return (int)storages.size();
    }
    // Both link queues are run because either side may come first: enabling a local endpoint and
    // asserting a remote one each post link events. Until this has run, a newly asserted endpoint
    // has no match to remove.
    void runLinks() {
        run(&service()->eventListeners.linkToRemoteEndpoint);
        run(&service()->eventListeners.linkToLocalEndpoint);
    }
    // A removal by GUID and a removal by pattern wait in different queues. Adding both results
    // lets a test expect 1 for one request, whichever way it was made, and also shows that no
    // second event was posted.
    int runRemovals() {
        return run(&service()->eventListeners.removeRemoteEndpointInMatchingTable) +
               run(&service()->eventListeners.removeMatchingRemoteEndpoints);
    }

    // Answers -1 when no cursor can be had, so that a failure is not taken for an empty table in a
    // comparison with 0.
    int32_t records(const PRESPsServiceTable &t) {
        REDACursor *cursor = PRESPsService_startCursor(&t, 1, "count", false, "Test", worker());
        const int32_t count = cursor != nullptr ? REDACursor_getTableRecordCount(cursor) : -1;
        if (cursor != nullptr) {
            REDACursor_finish(cursor);
        }
        return count;
    }
    // A pair has one record per channel of the remote writer, so two readers matched with a
    // three-channel writer make six.
    int32_t rrwRecords() { return records(service()->readerMatchingRemoteWriterTable); }
    int32_t wrrRecords() { return records(service()->writerMatchingRemoteReaderTable); }
    // The service's own counter, kept beside the table and checked separately from the records. It
    // is returned by reference, so a test has to copy it into a plain int32_t before the removal
    // to have a baseline.
    int32_t &rrwCount() { return service()->count[PRES_PS_SERVICE_READER_WRITER_MATCH]; }
    int32_t &wrrCount() { return service()->count[PRES_PS_SERVICE_WRITER_READER_MATCH]; }

    // The query is expected to succeed whether or not the writer is known, so its return value
    // cannot tell. The statistics are filled with 0xAB beforehand; if the first four bytes are
    // still 0xAB afterwards, the engine wrote nothing and does not know the writer. The lookup
    // goes through the best-effort engine reader, so r must be a best-effort reader.
    bool readerServiceKnows(PRESLocalEndpoint *r, const MIGGuid &channelWriter) {
        COMMENDReaderService *engine = service()->beReaderService;
        COMMENDMatchedPublicationStatistics statistics;
        memset(&statistics, 0xAB, sizeof(statistics));
        EXPECT_TRUE(engine->getMatchedPublicationStatistics(
            engine, &statistics, &channelWriter, &readerRecord(r)->bestEffortReaderWR, 0, worker()));
        const auto *octets = reinterpret_cast<const unsigned char *>(&statistics);
        return octets[0] != 0xAB || octets[1] != 0xAB || octets[2] != 0xAB || octets[3] != 0xAB;
    }
    // The same probe as readerServiceKnows, on a raw buffer aligned to 8 so that it can be
    // addressed as the statistics record. It asks about the writer's first engine writer, the
    // reliable one, which is why the writer helper creates reliable writers.
    bool writerServiceKnows(PRESLocalEndpoint *w, const MIGGuid &remoteReader) {
        COMMENDWriterService *engine = service()->srWriterService;
        alignas(8) unsigned char record[4096];
        memset(record, 0xAB, sizeof(record));
        auto *statistics = reinterpret_cast<COMMENDMatchedSubscriptionStatistics *>(record);
        EXPECT_TRUE(engine->getMatchedSubscriptionStatistics(
            engine, statistics, &remoteReader, &writerRecord(w)->channels.engineWriters[0].reliable, 0,
            worker()));
        return record[0] != 0xAB || record[1] != 0xAB || record[2] != 0xAB || record[3] != 0xAB;
    }

    // The queue the pair of the channel writer and the reader holds in the reader's collator;
    // NULL when there is no such pair or it has none.
    PRESCstReaderCollatorRemoteWriterQueue *writerQueue(PRESLocalEndpoint *r, const MIGGuid &channelWriter) {
        // The key joins the GUID of one channel with the local reader's object id, so a writer
        // with several channels needs one lookup per channel.
        const PRESPsServiceReaderMatchKey key = {PRESPsServiceRemoteEndpointKey_fromGuid(channelWriter),
                                                 r->guid.objectId};
        // Holds the cursor for the whole function, so neither return has to finish it by hand.
        PRESPsServiceCursorStack cursors;
        REDACursor *cursor = cursors.push(PRESPsService_startCursor(
            &service()->readerMatchingRemoteWriterTable, 1, "test", false, "Test", worker()));
        PRESPsServiceReaderMatchRW match = {};
        if (cursor == nullptr || !REDACursor_gotoKeyEqual(cursor, nullptr, &key) ||
            !REDACursor_copyReadWriteArea(cursor, nullptr, &match, (int32_t)sizeof(match), 0, 0)) {
            return nullptr;
        }
        // The match record was copied, but the queue it points to is the collator's own. The
        // pointer is good until the pair is removed, so callers fetch it again for each delivery.
        return match.keyedWriterQueue;
    }
    // Instance id gets a sample from the channel writer through its queue in the reader.
    ::testing::AssertionResult deliver(PRESLocalEndpoint *r, const MIGGuid &channelWriter, int32_t id) {
        PRESCstReaderCollatorRemoteWriterQueue *queue = writerQueue(r, channelWriter);
        if (queue == nullptr) {
            return ::testing::AssertionFailure() << "the pair has no writer queue";
        }
        const PsRemoteSampleOutcome o =
            PsRemoteSample_deliver(readerRecord(r)->collator, queue, 1, id, id, QAVClockTime{1000, 0});
        if (o.taken != 1) {
            return ::testing::AssertionFailure() << "the sample was not taken";
        }
        return ::testing::AssertionSuccess();
    }
    static PRESInstanceState instanceState(PRESLocalEndpoint *r, int32_t id) {
        return PsRemoteSample_instanceState(readerRecord(r)->collator, id);
    }
    // Counts the collator's queues, one per linked channel and not one per remote writer: a
    // single-channel writer and a two-channel writer together give 3.
    static int32_t queues(PRESLocalEndpoint *r) { return readerRecord(r)->collator->remoteWriterCount; }

    // The suffix goes above the low byte, which holds the entity kind. Suffix 7 thus gives object
    // id 0x700 combined with the kind, under whichever prefix is passed.
    static MIGGuid remoteWriterGuid(uint32_t suffix, const MIGGuidPrefix &prefix = PS_RMMATCH_REMOTE_PREFIX) {
        return {prefix, (suffix << 8) | PRES_ENTITY_KIND_WRITER_WITH_KEY};
    }
    static MIGGuid remoteReaderGuid(uint32_t suffix, const MIGGuidPrefix &prefix = PS_RMMATCH_REMOTE_PREFIX) {
        return {prefix, (suffix << 8) | PRES_ENTITY_KIND_READER_WITH_KEY};
    }
    // Channel i has the object id of the writer plus i in the suffix, so channel 0 is the writer's
    // GUID itself and channel 1 of suffix 2 is the same GUID as suffix 3. Suffixes used in one
    // test must therefore lie at least as far apart as the writers have channels.
    static MIGGuid channel(MIGGuid guid, uint32_t index) {
        guid.objectId += index << 8;
        return guid;
    }

    // Kept as writable arrays because the properties point at them. They belong to the fixture and
    // so outlast every helper call that hands them out.
    char topicName[6] = "Topic";
    char typeName[2] = "T";
    char emptyText[1] = "";
    DeletedPairHook hook;
    // True when SetUp installed the unreachable-destination callback, which TearDown then has to
    // clear.
    bool unreachableStandIn = false;
    PRESGroup *publisher = nullptr;
    PRESGroup *subscriber = nullptr;
};

TEST_F(PsMatchChangeTest, AReaderLosesBothRemoteWritersOneOfThemWithTwoChannels) {
    ReaderSpy spy;
    PRESLocalEndpoint *r = reader(&spy);
    ASSERT_NE(r, nullptr);
    const MIGGuid single = remoteWriterGuid(1);
    const MIGGuid twoChannels = remoteWriterGuid(2);
    ASSERT_TRUE(assertRemoteWriter(single));
    ASSERT_TRUE(assertRemoteWriter(twoChannels, 2));
    runLinks();
    ASSERT_FALSE(spy.matched.empty());
    ASSERT_EQ(spy.matched.back().currentCount, 2);
    // One record for the single writer and one for each of the two channels, while the matched
    // count above is 2: statuses count remote writers, records count channels.
    ASSERT_EQ(rrwRecords(), 3);
    const int32_t countBefore = rrwCount();
    ASSERT_TRUE(readerServiceKnows(r, single));
    ASSERT_TRUE(readerServiceKnows(r, channel(twoChannels, 1)));
    ASSERT_EQ(queues(r), 3);
    // Instance 1 written by the single writer, instance 2 on both channels of the other.
    ASSERT_TRUE(deliver(r, single, 1));
    ASSERT_TRUE(deliver(r, twoChannels, 2));
    // The second channel writes instance 2 as well, so giving back one channel's queue is not
    // enough to leave that instance without writers.
    ASSERT_TRUE(deliver(r, channel(twoChannels, 1), 2));

    // Started after linking, so the lines checked below come from the removals alone.
    LogCapture capture(&QAVLog_g_maskPres);
    ASSERT_TRUE(removeRemote(single));
    EXPECT_EQ(runRemovals(), 1);
    EXPECT_EQ(spy.matched.back().currentCount, 1);
    EXPECT_EQ(rrwRecords(), 2);
    EXPECT_FALSE(readerServiceKnows(r, single));
    EXPECT_TRUE(readerServiceKnows(r, twoChannels));
    // Its queue went back as the writer's last: its instance has no writer left.
    EXPECT_EQ(queues(r), 2);
    EXPECT_EQ(instanceState(r, 1), PRES_NOT_ALIVE_NO_WRITERS_INSTANCE_STATE);
    // Instance 2 belongs to the writer that stays, so the first removal may not touch its state.
    EXPECT_EQ(instanceState(r, 2), PRES_ALIVE_INSTANCE_STATE);

    // The number of statuses is compared as well as the last count: two statuses for the two
    // channels could end on the same count and would go unseen otherwise.
    const size_t statusesBefore = spy.matched.size();
    ASSERT_TRUE(removeRemote(twoChannels));
    EXPECT_EQ(runRemovals(), 1);
    // The two channels end as one match: the count drops by exactly one, once.
    EXPECT_EQ(spy.matched.size(), statusesBefore + 1);
    EXPECT_EQ(spy.matched.back().currentCount, 0);
    EXPECT_EQ(spy.matched.back().currentCountChange, -1);
    ASSERT_FALSE(spy.liveliness.empty());
    EXPECT_EQ(spy.liveliness.back().aliveCount, 0);
    EXPECT_EQ(rrwRecords(), 0);
    // All three matches have left the service's counter by now, one in the first removal and two
    // in the second.
    EXPECT_EQ(rrwCount(), countBefore - 3);
    EXPECT_FALSE(readerServiceKnows(r, twoChannels));
    EXPECT_FALSE(readerServiceKnows(r, channel(twoChannels, 1)));
    // Every channel's queue goes back, and the instance written on both has no writer left.
    EXPECT_EQ(queues(r), 0);
    EXPECT_EQ(instanceState(r, 2), PRES_NOT_ALIVE_NO_WRITERS_INSTANCE_STATE);
    // Two pairs for three channel matches: the hook hears of each remote writer once, and the
    // second pair names the writer's base GUID.
    ASSERT_EQ(hook.pairs.size(), 2u);
    EXPECT_EQ(MIGGuid_compare(&hook.pairs[1].second, &twoChannels), 0);
    EXPECT_TRUE(
        capture.contains("PRESPsService_removeRemoteWriterInRrwTable:reader liveliness change to "
                         "ACTIVE_DELETED\n"))
        << capture.text();
    EXPECT_FALSE(capture.contains("!")) << capture.text();
}

// A writer's matches are made per channel when it links: announcing it again without its channels
// may not hide any of them from its removal.
TEST_F(PsMatchChangeTest, AWriterAnnouncedAgainWithoutItsChannelsStillLosesEveryChannelsMatch) {
    ReaderSpy spy;
    PRESLocalEndpoint *r = reader(&spy);
    ASSERT_NE(r, nullptr);
    const MIGGuid w = remoteWriterGuid(1);
    ASSERT_TRUE(assertRemoteWriter(w, 2));
    runLinks();
    ASSERT_EQ(rrwRecords(), 2);
    const int32_t countBefore = rrwCount();

    ASSERT_TRUE(assertRemoteWriter(w, 1));
    // Runs the modification before the removal is asked for, so that the writer is already on
    // record with one channel when its two matches have to be found.
    run(&service()->eventListeners.modifyRemoteEndpointInMatchingTable);
    ASSERT_TRUE(removeRemote(w));
    EXPECT_EQ(runRemovals(), 1);
    EXPECT_EQ(rrwRecords(), 0);
    EXPECT_EQ(rrwCount(), countBefore - 2);
    // Channel 1 is the one at stake: a walk over the newly announced single channel would stop
    // after channel 0 and leave this match in the engine, in the table and in the collator.
    EXPECT_FALSE(readerServiceKnows(r, channel(w, 1)));
    EXPECT_EQ(queues(r), 0) << "both channels' queues went back";
}

// Covers the reliable path with the status, the records and the log. The engine is not asked,
// since readerServiceKnows looks through the best-effort engine reader.
TEST_F(PsMatchChangeTest, AReliableReaderLosesItsRemoteWriterQuietly) {
    ReaderSpy spy;
    PRESLocalEndpoint *r = reader(&spy, PRES_RELIABILITY_RELIABLE);
    ASSERT_NE(r, nullptr);
    const MIGGuid remote = remoteWriterGuid(1);
    ASSERT_TRUE(assertRemoteWriter(remote));
    runLinks();
    ASSERT_FALSE(spy.matched.empty());
    ASSERT_EQ(spy.matched.back().currentCount, 1);

    // Limited to errors and warnings: losing a remote writer in the ordinary way may not produce
    // either.
    LogCapture capture(&QAVLog_g_maskPres, QAVLog_LEVEL_ERROR | QAVLog_LEVEL_WARNING);
    ASSERT_TRUE(removeRemote(remote));
    EXPECT_EQ(runRemovals(), 1);
    EXPECT_EQ(spy.matched.back().currentCount, 0);
    EXPECT_EQ(rrwRecords(), 0);
    EXPECT_TRUE(capture.lines().empty()) << capture.text();
}

TEST_F(PsMatchChangeTest, TwoWritersLoseTheirRemoteReaderAndTheEngineStopsServingIt) {
    WriterSpy spy;
    WriterSpy secondSpy;
    PRESLocalEndpoint *w = writer(&spy);
    PRESLocalEndpoint *second = writer(&secondSpy);
    ASSERT_NE(w, nullptr);
    ASSERT_NE(second, nullptr);
    const MIGGuid remote = remoteReaderGuid(1);
    const MIGGuid other = remoteReaderGuid(2);
    ASSERT_TRUE(assertRemoteReader(remote));
    ASSERT_TRUE(assertRemoteReader(other));
    runLinks();
    ASSERT_FALSE(secondSpy.matched.empty());
    ASSERT_FALSE(spy.matched.empty());
    ASSERT_EQ(spy.matched.back().currentCount, 2);
    ASSERT_EQ(secondSpy.matched.back().currentCount, 2);
    ASSERT_TRUE(writerServiceKnows(w, remote));
    // Two local writers times two remote readers. Removing one remote reader takes one record from
    // each writer and leaves 2.
    ASSERT_EQ(wrrRecords(), 4);
    const int32_t countBefore = wrrCount();

    LogCapture capture(&QAVLog_g_maskPres);
    ASSERT_TRUE(removeRemote(remote));
    EXPECT_EQ(runRemovals(), 1);
    EXPECT_EQ(spy.matched.back().currentCount, 1);
    EXPECT_EQ(secondSpy.matched.back().currentCount, 1);
    EXPECT_FALSE(writerServiceKnows(w, remote));
    EXPECT_FALSE(writerServiceKnows(second, remote));
    EXPECT_TRUE(writerServiceKnows(w, other));
    EXPECT_EQ(wrrRecords(), 2);
    EXPECT_EQ(wrrCount(), countBefore - 2);
    // One pair for each local writer. The checks below also fix the order: the writer created
    // first is reported first.
    ASSERT_EQ(hook.pairs.size(), 2u);
    EXPECT_EQ(MIGGuid_compare(&hook.pairs[0].first, &w->guid), 0);
    EXPECT_EQ(MIGGuid_compare(&hook.pairs[0].second, &remote), 0);
    EXPECT_EQ(MIGGuid_compare(&hook.pairs[1].first, &second->guid), 0);
    char line[200];
    // The # flag with an upper-case X prints 0X before the digits, while the local id is written
    // with a lower-case 0x and padded to eight digits. The expected text has to agree to the
    // character, including the newline.
    snprintf(line, sizeof(line),
             "PRESPsService_removeRemoteReaderInWrrTable:remove remote 0X11,0X22,0X33,%#X, local 0x%08X in "
             "reliable writer service\n",
             remote.objectId, w->guid.objectId);
    EXPECT_TRUE(capture.contains(line)) << capture.text();
    EXPECT_TRUE(
        capture.contains("PRESPsService_removeRemoteReaderInWrrTable:writer liveliness change to "
                         "ACTIVE_DELETED\n"));
    // Reuses the buffer, which is fine because the first line has already been compared. This line
    // gives the reason as discovery; the removal by pattern gives another reason for the same
    // loss.
    snprintf(line, sizeof(line),
             "PRESPsService_removeRemoteReaderInWrrTable:writer %#X,%#X,%#X,%#X no longer matches remote "
             "reader 0X11,0X22,0X33,%#X: discovery removed it\n",
             w->guid.prefix.hostId, w->guid.prefix.appId, w->guid.prefix.instanceId, w->guid.objectId,
             remote.objectId);
    EXPECT_TRUE(capture.contains(line)) << capture.text();
    EXPECT_FALSE(capture.contains("!")) << capture.text();
}

TEST_F(PsMatchChangeTest, AFilteredReaderThatGoesGivesItsFilterIndexBack) {
    WriterSpy spy;
    // Room for exactly one filtered reader, so the reader below must get index 0, seen as mask
    // 0x1.
    PRESLocalEndpoint *w = writer(&spy, 1);
    ASSERT_NE(w, nullptr);
    const MIGGuid filtered = remoteReaderGuid(1);
    ASSERT_TRUE(assertRemoteReader(filtered, "x > 5"));
    runLinks();
    ASSERT_EQ(writerRecord(w)->filterIndexMask, 0x1u);
    ASSERT_EQ(PsMatch_filteredPairs(service(), worker()).size(), 1u);

    // Also shows the level of the line about the lost reader: when discovery removes it, the
    // message stays below a warning. When a participant's pattern takes it, a warning is expected
    // instead.
    LogCapture capture(&QAVLog_g_maskPres, QAVLog_LEVEL_ERROR | QAVLog_LEVEL_WARNING);
    ASSERT_TRUE(removeRemote(filtered));
    EXPECT_EQ(runRemovals(), 1);
    // The engine reports the reader's going to the writer, whose record is free to reach.
    EXPECT_TRUE(capture.lines().empty()) << capture.text();
    // Bit 0 is clear again, so the writer's one index can be given to another filtered reader.
    EXPECT_EQ(writerRecord(w)->filterIndexMask, 0u);
    EXPECT_TRUE(PsMatch_filteredPairs(service(), worker()).empty());
    ASSERT_FALSE(spy.matched.empty());
    EXPECT_EQ(spy.matched.back().currentCount, 0);
}

TEST_F(PsMatchChangeTest, AParticipantsPatternTakesItsMatchesAndLeavesTheOthers) {
    ReaderSpy readerSpy;
    WriterSpy writerSpy;
    PRESLocalEndpoint *r = reader(&readerSpy);
    PRESLocalEndpoint *w = writer(&writerSpy);
    ASSERT_NE(r, nullptr);
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(assertRemoteWriter(remoteWriterGuid(1)));
    ASSERT_TRUE(assertRemoteReader(remoteReaderGuid(1)));
    const MIGGuid otherWriter = remoteWriterGuid(1, PS_RMMATCH_OTHER_PREFIX);
    const MIGGuid otherReader = remoteReaderGuid(1, PS_RMMATCH_OTHER_PREFIX);
    ASSERT_TRUE(assertRemoteWriter(otherWriter));
    ASSERT_TRUE(assertRemoteReader(otherReader));
    runLinks();
    // The local writer and reader are also each other's remote endpoints.
    ASSERT_FALSE(readerSpy.matched.empty());
    ASSERT_FALSE(writerSpy.matched.empty());
    // Baselines are read from the statuses rather than written as numbers because of the local
    // match. The checks after the removal are relative: exactly one match fewer on either side.
    const int32_t readerMatches = readerSpy.matched.back().currentCount;
    const int32_t writerMatches = writerSpy.matched.back().currentCount;
    ASSERT_GE(readerMatches, 2);
    ASSERT_GE(writerMatches, 2);
    const int32_t rrwBefore = rrwRecords();
    const int32_t wrrBefore = wrrRecords();

    // Object id 0 leaves the entity open, so the pattern takes the writer and the reader of this
    // participant in one event.
    const PRESRemoteEndpointMatcher participant = {PS_RMMATCH_REMOTE_PREFIX, 0};
    LogCapture capture(&QAVLog_g_maskPres, QAVLog_LEVEL_ERROR | QAVLog_LEVEL_WARNING);
    ASSERT_TRUE(table()->removeMatchingRemoteEndpoints(table(), &participant, worker()));
    EXPECT_EQ(runRemovals(), 1);
    // One warning names the writer, the reader it lost and why.
    char line[200];
    snprintf(line, sizeof(line),
             "PRESPsService_internalRemoveMatchingRemoteEndpoints:writer %#X,%#X,%#X,%#X no longer matches "
             "remote reader 0X11,0X22,0X33,%#X: its participant was removed\n",
             w->guid.prefix.hostId, w->guid.prefix.appId, w->guid.prefix.instanceId, w->guid.objectId,
             remoteReaderGuid(1).objectId);
    // Compares the whole list, so it also states that losing the remote writer gives the local
    // reader no warning of its own.
    EXPECT_EQ(capture.lines(), std::vector<std::string>({line}));
    EXPECT_EQ(readerSpy.matched.back().currentCount, readerMatches - 1);
    EXPECT_EQ(writerSpy.matched.back().currentCount, writerMatches - 1);
    EXPECT_EQ(rrwRecords(), rrwBefore - 1);
    EXPECT_EQ(wrrRecords(), wrrBefore - 1);
    EXPECT_TRUE(readerServiceKnows(r, otherWriter));
    EXPECT_FALSE(readerServiceKnows(r, remoteWriterGuid(1)));
    EXPECT_TRUE(writerServiceKnows(w, otherReader));
    EXPECT_FALSE(writerServiceKnows(w, remoteReaderGuid(1)));
    // One pair from the reader's side and one from the writer's side.
    EXPECT_EQ(hook.pairs.size(), 2u);
}

// Only the all-zero prefix stands for every participant. Another vendor's prefix may hold a zero
// word (some end in one): a participant removed with its endpoints takes its remote writer and
// reader records and their matches with it, whichever word is zero.
TEST_F(PsMatchChangeTest, AParticipantWhosePrefixHoldsAZeroWordIsRemovedWithItsEndpoints) {
    // The zero word stands last, first and in the middle in turn.
    const MIGGuidPrefix prefixes[] = {{0x010f2c3d, 0x4e5f6071, 0}, {0, 0x22, 0x33}, {0x11, 0, 0x33}};
    ReaderSpy readerSpy;
    WriterSpy writerSpy;
    PRESLocalEndpoint *r = reader(&readerSpy);
    PRESLocalEndpoint *w = writer(&writerSpy);
    ASSERT_NE(r, nullptr);
    ASSERT_NE(w, nullptr);
    const MIGGuid otherWriter = remoteWriterGuid(1, PS_RMMATCH_OTHER_PREFIX);
    ASSERT_TRUE(assertRemoteWriter(otherWriter));
    PRESRemoteParticipantProperty remote = {};
    remote.protocolVersion = 0x0201;
    remote.vendorId = 0x010f;
    remote.leaseDuration = {100, 0};
    remote.defaultUnicastLocators = {1, {PsRmMatch_locator(23, 7410)}};
    remote.lastSn = {-1, 0xFFFFFFFF};
    for (const MIGGuidPrefix &prefix : prefixes) {
        SCOPED_TRACE(::testing::Message()
                     << std::hex << prefix.hostId << "." << prefix.appId << "." << prefix.instanceId);
        ASSERT_TRUE(
            PRESParticipant_assertRemoteParticipant(f.participant, nullptr, &prefix, &remote, worker()));
        // Counted before this round's endpoints are asserted, since the tables already hold
        // records of others. Returning to these numbers shows that exactly this participant's
        // records went.
        const int32_t writersBefore = records(service()->remoteWriterTable);
        const int32_t readersBefore = records(service()->remoteReaderTable);
        const MIGGuid remoteWriter = remoteWriterGuid(1, prefix);
        const MIGGuid remoteReader = remoteReaderGuid(1, prefix);
        ASSERT_TRUE(assertRemoteWriter(remoteWriter));
        ASSERT_TRUE(assertRemoteReader(remoteReader));
        runLinks();
        ASSERT_TRUE(readerServiceKnows(r, remoteWriter));
        ASSERT_TRUE(writerServiceKnows(w, remoteReader));

        ASSERT_TRUE(
            PRESParticipant_removeRemoteParticipantWithEndpoints(f.participant, nullptr, &prefix, worker()));
        // The number of events is not checked here; what counts is that the matches are gone once
        // the queues have been run.
        runRemovals();
        EXPECT_EQ(records(service()->remoteWriterTable), writersBefore);
        EXPECT_EQ(records(service()->remoteReaderTable), readersBefore);
        EXPECT_FALSE(readerServiceKnows(r, remoteWriter));
        EXPECT_FALSE(writerServiceKnows(w, remoteReader));
        // If a prefix holding a zero word were taken for the pattern of every participant, this
        // writer would be lost as well.
        EXPECT_TRUE(readerServiceKnows(r, otherWriter));
    }
}

TEST_F(PsMatchChangeTest, AnEntityIdPatternTakesThatEndpointOfEveryParticipantWithItsRecord) {
    ReaderSpy spy;
    PRESLocalEndpoint *r = reader(&spy);
    ASSERT_NE(r, nullptr);
    const MIGGuid first = remoteWriterGuid(7);
    const MIGGuid second = remoteWriterGuid(7, PS_RMMATCH_OTHER_PREFIX);
    const MIGGuid kept = remoteWriterGuid(8);
    ASSERT_TRUE(assertRemoteWriter(first));
    ASSERT_TRUE(assertRemoteWriter(second));
    ASSERT_TRUE(assertRemoteWriter(kept));
    runLinks();
    ASSERT_FALSE(spy.matched.empty());
    ASSERT_EQ(spy.matched.back().currentCount, 3);
    const int32_t remoteWriters = service()->count[PRES_PS_SERVICE_REMOTE_WRITER];

    // The all-zero prefix leaves the participant open and the object id picks the endpoint. The
    // writers first and second share suffix 7 and so the object id; the writer kept has suffix 8.
    const PRESRemoteEndpointMatcher entity = {{0, 0, 0}, first.objectId};
    ASSERT_TRUE(table()->removeMatchingRemoteEndpoints(table(), &entity, worker()));
    EXPECT_EQ(runRemovals(), 1);
    EXPECT_EQ(spy.matched.back().currentCount, 1);
    // The remote writers' own records go here along with the matches: three were asserted, two fit
    // the pattern and one is left.
    EXPECT_EQ(records(service()->remoteWriterTable), 1);
    EXPECT_EQ(service()->count[PRES_PS_SERVICE_REMOTE_WRITER], remoteWriters - 2);
    EXPECT_TRUE(readerServiceKnows(r, kept));
    EXPECT_FALSE(readerServiceKnows(r, second));
}

TEST_F(PsMatchChangeTest, RemovingWhatNoMatchNamesIsQuiet) {
    ReaderSpy readerSpy;
    WriterSpy writerSpy;
    PRESLocalEndpoint *r = reader(&readerSpy);
    ASSERT_NE(r, nullptr);
    ASSERT_NE(writer(&writerSpy), nullptr);
    ASSERT_TRUE(assertRemoteWriter(remoteWriterGuid(1)));
    runLinks();
    const int32_t rrwBefore = rrwRecords();
    const int32_t queuesBefore = queues(r);
    const size_t readerStatuses = readerSpy.matched.size();
    const size_t writerStatuses = writerSpy.matched.size();

    LogCapture capture(&QAVLog_g_maskPres);
    // The handler is called directly with storages made by hand, because the cases below, such as
    // a group's kind or a channel count of 0, are not ones removeRemote is used to produce.
    QAVEventGeneratorListener *listener = &service()->eventListeners.removeRemoteEndpointInMatchingTable;
    const MIGGuid unknownWriter = remoteWriterGuid(9);
    const MIGGuid unknownReader = remoteReaderGuid(9);
    const MIGGuid group = {PS_RMMATCH_REMOTE_PREFIX, 0x108};
    // Each entry is the remote endpoint's key, its kind taken from the low byte of the object id,
    // and its number of channels. The unknown writer claims two channels, so both lookups have to
    // come back empty without a complaint.
    const PRESPsServiceRemoveRemoteEndpointEventStorage removals[] = {
        {PRESPsServiceRemoteEndpointKey_fromGuid(unknownWriter), unknownWriter.objectId & 0xffu, 2},
        {PRESPsServiceRemoteEndpointKey_fromGuid(unknownReader), unknownReader.objectId & 0xffu, 0},
        // A group's kind is neither writer nor reader.
        {PRESPsServiceRemoteEndpointKey_fromGuid(group), 0x08, 0},
        // Of a known writer, with no channel: nothing to walk.
        {PRESPsServiceRemoteEndpointKey_fromGuid(remoteWriterGuid(1)), PRES_ENTITY_KIND_WRITER_WITH_KEY, 0},
    };
    for (const PRESPsServiceRemoveRemoteEndpointEventStorage &removal : removals) {
        // The event is copied into a zeroed buffer of the generator's storage size, the form in
        // which a handler receives it, so the bytes after the event are defined.
        unsigned char storage[QAVEventGenerator_STORAGE_SIZE] = {};
        memcpy(storage, &removal, sizeof(removal));
        QAVClockTime newTime = {};
        QAVClockTime newSnooze = {};
        const QAVClockTime zero = {};
        EXPECT_EQ(listener->onEvent(listener, &newTime, &newSnooze, &zero, &zero, &zero, storage, worker()),
                  0);
    }
    // A pattern that fits no endpoint still posts its event and that event still runs, hence the 1
    // below. It may simply find nothing.
    const PRESRemoteEndpointMatcher nobody = {{0x99, 0x98, 0x97}, 0};
    ASSERT_TRUE(table()->removeMatchingRemoteEndpoints(table(), &nobody, worker()));
    EXPECT_EQ(runRemovals(), 1);

    EXPECT_EQ(readerSpy.matched.size(), readerStatuses);
    EXPECT_EQ(writerSpy.matched.size(), writerStatuses);
    EXPECT_EQ(rrwRecords(), rrwBefore);
    EXPECT_EQ(queues(r), queuesBefore);
    EXPECT_TRUE(hook.pairs.empty());
    // Captured without a restriction to errors and warnings, so even an informational line about a
    // removal that did not happen would fail here.
    EXPECT_TRUE(capture.lines().empty()) << capture.text();
}

TEST_F(PsMatchChangeTest, ADisabledServiceLeavesTheTablesAlone) {
    ReaderSpy spy;
    ASSERT_NE(reader(&spy), nullptr);
    const MIGGuid remote = remoteWriterGuid(1);
    ASSERT_TRUE(assertRemoteWriter(remote));
    runLinks();
    ASSERT_EQ(rrwRecords(), 1);
    ASSERT_TRUE(removeRemote(remote));
    // Switched off after the removal was posted and before it runs. The event is still consumed
    // and its handler still returns 0, but the match record and the reader's count stay as they
    // were.
    service()->enabled = 0;
    EXPECT_EQ(runRemovals(), 1);
    // Back on before the tables are read and before the fixture is torn down.
    service()->enabled = 1;
    EXPECT_EQ(rrwRecords(), 1);
    ASSERT_FALSE(spy.matched.empty());
    EXPECT_EQ(spy.matched.back().currentCount, 1);
}

TEST_F(PsMatchChangeTest, APairThatNeverLinkedGoesWithoutTheEngineOrAStatus) {
    ReaderSpy spy;
    PRESLocalEndpoint *r = reader(&spy);
    ASSERT_NE(r, nullptr);
    const MIGGuid remote = remoteWriterGuid(1);
    // The partition "elsewhere" differs from the one the subscriber was created with. The pair is
    // still recorded, but not linked.
    ASSERT_TRUE(assertRemoteWriter(remote, 1, "elsewhere"));
    runLinks();
    ASSERT_EQ(rrwRecords(), 1);  // recorded, partitions apart: not linked
    // The size is compared rather than the last status, since this reader may never have had one.
    const size_t statuses = spy.matched.size();

    LogCapture capture(&QAVLog_g_maskPres);
    ASSERT_TRUE(removeRemote(remote));
    EXPECT_EQ(runRemovals(), 1);
    EXPECT_EQ(rrwRecords(), 0);
    EXPECT_EQ(spy.matched.size(), statuses);
    EXPECT_EQ(queues(r), 0);
    EXPECT_TRUE(hook.pairs.empty());
    // The removal of a linked pair logs a line with these words when the engine is told to drop
    // the endpoint. Their absence shows that the engine was left out.
    EXPECT_FALSE(capture.contains("remove remote")) << capture.text();
}

TEST_F(PsMatchChangeTest, AReturnedQueueWithNewDataNotifiesTheReader) {
    // A listener of its own, because this test counts data notifications and ReaderSpy has no
    // callback for them. The listener must again be the first member for the cast in the callback.
    struct DataSpy {
        PRESPsReaderListener listener = {};
        int calls = 0;
    };
    DataSpy spy;
    spy.listener.onDataAvailable = [](PRESPsReaderListener *l, PRESPsReader *, REDAWorker *) {
        ++reinterpret_cast<DataSpy *>(l)->calls;
    };
    PRESPsReaderProperty property = PRES_PS_READER_PROPERTY_DEFAULT;
    PRESLocalEndpoint *r = create(subscriber, PRES_ENTITY_KIND_READER_WITH_KEY, &property, nullptr, nullptr,
                                  &spy.listener, PRES_STATUS_DATA_AVAILABLE);
    ASSERT_NE(r, nullptr);
    ASSERT_TRUE(table()->enableLocalEndpoint(table(), nullptr, r, worker()));
    const MIGGuid remote = remoteWriterGuid(1);
    ASSERT_TRUE(assertRemoteWriter(remote));
    runLinks();
    ASSERT_TRUE(deliver(r, remote, 1));
    // The delivery went straight into the collator and notified nobody, so the one call counted at
    // the end can come only from the removal.
    ASSERT_EQ(spy.calls, 0);
    // The instance loses its last writer: a change to read.
    ASSERT_TRUE(removeRemote(remote));
    EXPECT_EQ(runRemovals(), 1);
    EXPECT_EQ(queues(r), 0);
    EXPECT_EQ(instanceState(r, 1), PRES_NOT_ALIVE_NO_WRITERS_INSTANCE_STATE);
    EXPECT_EQ(spy.calls, 1);
}

TEST_F(PsMatchChangeTest, APatternSparesTheMatchesOfAReaderBeingDestroyedAndCountsAliveMatchesOut) {
    ReaderSpy kept;
    ReaderSpy lost;
    // The names follow what happens to the readers: the one being destroyed reports to kept, as
    // its match is spared, and the enabled one reports to lost.
    PRESLocalEndpoint *destroyed = reader(&kept);
    PRESLocalEndpoint *enabled = reader(&lost);
    ASSERT_NE(destroyed, nullptr);
    ASSERT_NE(enabled, nullptr);
    const MIGGuid remote = remoteWriterGuid(1);
    ASSERT_TRUE(assertRemoteWriter(remote));
    runLinks();
    ASSERT_EQ(rrwRecords(), 2);
    // Reads the alive count from the remote writer's own record. It needs that record to exist,
    // which is why the test calls the removal function directly further down.
    auto aliveMatches = [&]() {
        PRESPsServiceRemoteWriterRW rw = {};
        const PRESPsServiceRemoteEndpointKey key = PRESPsServiceRemoteEndpointKey_fromGuid(remote);
        REDACursor *cursor =
            PRESPsService_startCursor(&service()->remoteWriterTable, 1, "read", false, "Test", worker());
        EXPECT_NE(cursor, nullptr);
        const bool found = cursor != nullptr && REDACursor_gotoKeyEqual(cursor, nullptr, &key) &&
                           REDACursor_copyReadWriteArea(cursor, nullptr, &rw, (int32_t)sizeof(rw), 0, 0);
        if (cursor != nullptr) {
            REDACursor_finish(cursor);
        }
        EXPECT_TRUE(found);
        return rw.aliveMatchCount;
    };
    // One alive match for each of the two local readers.
    ASSERT_EQ(aliveMatches(), 2);

    // The pattern's event runs before discovery took the remote writer's record away: the
    // match that goes leaves the record's alive count.
    readerRecord(destroyed)->handle->head.state = PRES_ENTITY_STATE_BEING_DESTROYED;
    const PRESRemoteEndpointMatcher participant = {PS_RMMATCH_REMOTE_PREFIX, 0};
    const QAVClockTime zero = {};
    // Called directly and not through the table's request and the event queue, so that the remote
    // writer's record is still there and its count can be read afterwards.
    EXPECT_TRUE(
        PRESPsService_internalRemoveMatchingRemoteEndpoints(service(), &participant, &zero, worker()));
    // Restored before anything else, so that the reader can be torn down as an ordinary enabled
    // one.
    readerRecord(destroyed)->handle->head.state = PRES_ENTITY_STATE_ENABLED;
    EXPECT_EQ(rrwRecords(), 1);
    // From 2 to 1: the match that was removed is taken off, the spared one still counts.
    EXPECT_EQ(aliveMatches(), 1);
    ASSERT_FALSE(kept.matched.empty());
    ASSERT_FALSE(lost.matched.empty());
    EXPECT_EQ(lost.matched.back().currentCount, 0);
    EXPECT_EQ(kept.matched.back().currentCount, 1);
}

TEST_F(PsMatchChangeTest, NotifyingAGroupDeliversOnlyThePendingDataOfItsReaders) {
    struct DataSpy {
        PRESPsReaderListener listener = {};
        int calls = 0;
    };
    // Shared by the first two readers, so a total of 1 shows both that the pending one was told
    // and that the quiet one was not.
    DataSpy spy;
    spy.listener.onDataAvailable = [](PRESPsReaderListener *l, PRESPsReader *, REDAWorker *) {
        ++reinterpret_cast<DataSpy *>(l)->calls;
    };
    PRESPsReaderProperty property = PRES_PS_READER_PROPERTY_DEFAULT;
    PRESLocalEndpoint *pending = create(subscriber, PRES_ENTITY_KIND_READER_WITH_KEY, &property, nullptr,
                                        nullptr, &spy.listener, PRES_STATUS_DATA_AVAILABLE);
    PRESLocalEndpoint *quiet = create(subscriber, PRES_ENTITY_KIND_READER_WITH_KEY, &property, nullptr,
                                      nullptr, &spy.listener, PRES_STATUS_DATA_AVAILABLE);
    // Created without a listener and with an empty mask: the case in which there is data but no
    // one to tell.
    PRESLocalEndpoint *unheard =
        create(subscriber, PRES_ENTITY_KIND_READER_WITH_KEY, &property, nullptr, nullptr, nullptr, 0);
    ASSERT_NE(pending, nullptr);
    ASSERT_NE(quiet, nullptr);
    ASSERT_NE(unheard, nullptr);
    for (PRESLocalEndpoint *r : {pending, quiet, unheard}) {
        ASSERT_TRUE(table()->enableLocalEndpoint(table(), nullptr, r, worker()));
    }
    // The flags are set by hand, which keeps the test to the notification itself and needs no
    // samples. The reader called quiet has a listener but is left without the flag.
    readerRecord(pending)->handle->dataAvailablePending = 1;
    readerRecord(unheard)->handle->dataAvailablePending = 1;

    QAVEventGeneratorListener *listener = &service()->eventListeners.notifyPsReaders;
    ASSERT_NE(listener->onEvent, nullptr);
    unsigned char storage[QAVEventGenerator_STORAGE_SIZE] = {};
    // The event carries no more than a weak reference to the group's record, copied to the start
    // of the storage.
    const REDAWeakReference groupWR = readerGroupRecord(subscriber)->handleStorage.recordWR;
    memcpy(storage, &groupWR, sizeof(groupWR));
    QAVClockTime newTime = {};
    QAVClockTime newSnooze = {};
    const QAVClockTime zero = {};
    EXPECT_EQ(listener->onEvent(listener, &newTime, &newSnooze, &zero, &zero, &zero, storage, worker()), 0);
    EXPECT_EQ(spy.calls, 1);
    // Cleared by the notification, so the same data is not announced a second time.
    EXPECT_EQ(readerRecord(pending)->handle->dataAvailablePending, 0);
    // Nobody to hand it to: it stays pending.
    EXPECT_EQ(readerRecord(unheard)->handle->dataAvailablePending, 1);
}

TEST_F(PsMatchChangeTest, AReaderHearsOnceOfAThreeChannelWriterActiveOnlyOnItsMiddleChannel) {
    ReaderSpy first;
    ReaderSpy second;
    PRESLocalEndpoint *r1 = reader(&first);
    PRESLocalEndpoint *r2 = reader(&second);
    ASSERT_NE(r1, nullptr);
    ASSERT_NE(r2, nullptr);
    struct Case {
        const char *name;
        bool byPattern;  // the remote participant's pattern, else the remote writer's own removal
        PRESInstanceState firstChannelInstance;  // after the removal
    };
    // The pattern hands every queue back as its collator's last writer; the writer's own removal
    // only the last channel's, so an instance the first channel alone wrote keeps its state.
    const Case cases[] = {{"the writer removed", false, PRES_ALIVE_INSTANCE_STATE},
                          {"its participant removed", true, PRES_NOT_ALIVE_NO_WRITERS_INSTANCE_STATE}};
    // Both counters run on across the cases. The instances are 1 and 2 in the first case and 3 and
    // 4 in the second, so a state left by the first cannot be read as a result of the second.
    // Suffixes advance by 0x10, well clear of the three channels each writer takes up.
    int32_t firstId = 1;
    uint32_t suffix = 0x10;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const MIGGuid remote = remoteWriterGuid(suffix);
        suffix += 0x10;
        ASSERT_TRUE(assertRemoteWriter(remote, 3));
        runLinks();
        ASSERT_EQ(first.matched.back().currentCount, 1);
        ASSERT_EQ(second.matched.back().currentCount, 1);
        // Two readers times three channels, while each reader's matched count is 1.
        ASSERT_EQ(rrwRecords(), 6);
        // Only the middle channel's records are alive: neither the first record met of a pair nor
        // the last one decides alone.
        for (PRESLocalEndpoint *r : {r1, r2}) {
            // Channels 0 and 2, the first and the last, are the ones made inactive.
            for (uint32_t i : {0u, 2u}) {
                const PRESPsServiceReaderMatchKey key = {
                    PRESPsServiceRemoteEndpointKey_fromGuid(channel(remote, i)), r->guid.objectId};
                PRESPsServiceCursorStack cursors;
                REDACursor *cursor = cursors.push(PRESPsService_startCursor(
                    &service()->readerMatchingRemoteWriterTable, 1, "test", false, "Test", worker()));
                ASSERT_NE(cursor, nullptr);
                ASSERT_TRUE(REDACursor_gotoKeyEqual(cursor, nullptr, &key));
                auto *match =
                    static_cast<PRESPsServiceReaderMatchRW *>(REDACursor_modifyReadWriteArea(cursor));
                // The record is changed in place through the cursor, so the change has to be
                // closed with finishReadWriteArea before the cursor goes at the end of the loop
                // body.
                ASSERT_NE(match, nullptr);
                match->state = PRES_MATCH_STATE_INACTIVE;
                REDACursor_finishReadWriteArea(cursor);
            }
        }
        // In each reader, one instance written on the first channel alone, one on the last alone.
        const int32_t onFirst = firstId++;
        const int32_t onLast = firstId++;
        for (PRESLocalEndpoint *r : {r1, r2}) {
            ASSERT_TRUE(deliver(r, channel(remote, 0), onFirst));
            ASSERT_TRUE(deliver(r, channel(remote, 2), onLast));
        }
        const size_t firstStatuses = first.matched.size();
        const size_t secondStatuses = second.matched.size();
        // Drops the pairs of the earlier case, so that the 2 expected below belongs to this
        // removal alone.
        hook.pairs.clear();

        LogCapture capture(&QAVLog_g_maskPres);
        if (c.byPattern) {
            // Calls the removal function itself, without the event queue, so there is no number of
            // events to check in this branch.
            const PRESRemoteEndpointMatcher participant = {remote.prefix, 0};
            const QAVClockTime zero = {};
            EXPECT_TRUE(PRESPsService_internalRemoveMatchingRemoteEndpoints(service(), &participant, &zero,
                                                                            worker()));
        } else {
            ASSERT_TRUE(removeRemote(remote));
            EXPECT_EQ(runRemovals(), 1);
        }
        // One status for each reader although three records went: a status per channel would give
        // three more, and judging the pair by an inactive record alone would give none.
        ASSERT_EQ(first.matched.size(), firstStatuses + 1);
        ASSERT_EQ(second.matched.size(), secondStatuses + 1);
        for (ReaderSpy *spy : {&first, &second}) {
            EXPECT_EQ(spy->matched.back().currentCount, 0);
            EXPECT_EQ(spy->matched.back().currentCountChange, -1);
        }
        EXPECT_EQ(rrwRecords(), 0);
        for (PRESLocalEndpoint *r : {r1, r2}) {
            EXPECT_EQ(queues(r), 0) << "every channel's queue went back";
            EXPECT_EQ(instanceState(r, onFirst), c.firstChannelInstance);
            EXPECT_EQ(instanceState(r, onLast), PRES_NOT_ALIVE_NO_WRITERS_INSTANCE_STATE);
        }
        // Again one per reader and not one per channel.
        EXPECT_EQ(hook.pairs.size(), 2u);
        // The two removals log the same message, each under its own function's name.
        const std::string methodName = c.byPattern ? "PRESPsService_internalRemoveMatchingRemoteEndpoints"
                                                   : "PRESPsService_removeRemoteWriterInRrwTable";
        const std::vector<std::string> lines = capture.lines();
        // Counts whole lines, so two means one for each reader. The inactive first and last
        // channels may neither suppress the message nor repeat it.
        EXPECT_EQ(std::count(lines.begin(), lines.end(),
                             methodName + ":reader liveliness change to ACTIVE_DELETED\n"),
                  2)
            << capture.text();
        EXPECT_FALSE(capture.contains("!")) << capture.text();
    }
}

}  // namespace
}  // namespace prestest
