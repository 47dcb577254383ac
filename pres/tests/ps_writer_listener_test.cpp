// The writer callbacks of the reliability engine on writers enabled through the service, whose
// real histories hold the samples written here: samples lent to the engine and their
// serialized forms, acknowledgements advancing the history and waking waiting requests,
// asynchronous publication, keep durations and send windows; the activity of reliable remote
// readers reaching the match statuses, the timing of repairs, acknowledgement modes,
// writer-locator pairs, unreachable destinations and replaced instances.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "commend/srw/srw_service.h"
#include "platform/event/event_generator.h"
#include "platform/reda/cursor.h"
#include "platform/reda/fast_buffer_pool.h"
#include "platform/tests/log_capture.h"
#include "platform/tests/scoped_value.h"
#include "pres/participant/status_condition.h"
#include "pres/service/ps_enable_writer.h"
#include "pres/service/ps_neighbours.h"
#include "pres/service/ps_reliable_queue.h"
#include "pres/service/ps_remote_endpoint.h"
#include "pres/service/ps_service_internal.h"
#include "pres/service/ps_writer_listener.h"
#include "pres/service/ps_writer_sample.h"
#include "pres/tests/ps_endpoint_fixture.h"
#include "pres/tests/ps_pair_type.h"
#include "pres/tests/ps_wlisten_fakes.h"
#include "writer_history/driver/driver.h"

namespace prestest {
namespace {

// ---- what the application's writer listener saw ----

struct AppListener {
    // Reliability-engine callbacks get only this base record, so the test's recording state hangs
    // behind it in the same object.
    PRESPsWriterListener listener = {};  // first: the slots convert back to the record
    bool supply = true;                  // onDataRequest hands data
    Pair data = {9, 90};
    std::vector<std::string> requestedCookies;
    std::vector<std::string> returnedCookies;
    std::vector<void *> returnedData;
    std::vector<PRESInstanceHandle> unreachable;
    std::vector<QAVNetioLocator> unreachableLocators;
    std::vector<PRESInstanceHandle> replaced;

    // The listener's slots are untyped pointers, so the compiler does not compare these functions
    // with the signatures the service calls them by. A parameter added to a callback has to be
    // added here by hand.
    AppListener() {
        listener.onDataRequest = reinterpret_cast<void *>(&AppListener::onDataRequest);
        listener.onDataReturn = reinterpret_cast<void *>(&AppListener::onDataReturn);
        listener.onDestinationUnreachable = reinterpret_cast<void *>(&AppListener::onDestinationUnreachable);
        listener.onInstanceReplaced = reinterpret_cast<void *>(&AppListener::onInstanceReplaced);
    }
    // The cast holds only while the listener record sits at offset zero of AppListener. A member
    // placed ahead of it, or a virtual method, would shift the address and make the callbacks
    // write into the wrong memory.
    static AppListener *of(PRESPsWriterListener *listener) {
        return reinterpret_cast<AppListener *>(listener);
    }
    // Hands out a pointer to the listener's own data member, or null when supply is off, which
    // plays an application that has nothing for the cookie. The cookie is recorded in both cases.
    static void *onDataRequest(PRESPsWriterListener *listener, PRESPsWriter *,
                               const PRESPsWriterCookie *cookie, REDAWorker *) {
        AppListener *app = of(listener);
        // The cookie is taken by its length and not as a terminated string, and copied, so the
        // record stays readable after the call.
        app->requestedCookies.emplace_back(cookie->buffer, static_cast<size_t>(cookie->length));
        return app->supply ? &app->data : nullptr;
    }
    // Keeps the returned pointer itself and not the Pair behind it, so a test can tell that the
    // very object lent by onDataRequest came back.
    static void onDataReturn(PRESPsWriterListener *listener, PRESPsWriter *, void *data,
                             const PRESPsWriterCookie *cookie, REDAWorker *) {
        AppListener *app = of(listener);
        app->returnedData.push_back(data);
        app->returnedCookies.emplace_back(cookie->buffer, static_cast<size_t>(cookie->length));
    }
    // Both vectors grow by one per call, so the same index in them describes the same report.
    static void onDestinationUnreachable(PRESPsWriterListener *listener, PRESPsWriter *,
                                         const PRESInstanceHandle *instance, const QAVNetioLocator *locator,
                                         REDAWorker *) {
        of(listener)->unreachable.push_back(*instance);
        of(listener)->unreachableLocators.push_back(*locator);
    }
    static void onInstanceReplaced(PRESPsWriterListener *listener, PRESPsWriter *,
                                   const PRESInstanceHandle *instance, REDAWorker *) {
        of(listener)->replaced.push_back(*instance);
    }
};

// ---- what the engine gets back from a data request ----

struct Loan {
    // The callback's return value and the found flag are kept apart because they answer different
    // questions: a number the history does not hold gives result 1 with found 0, while a failed
    // request gives result 0.
    int result = 0;
    int32_t found = 0;
    MIGGeneratorSample *sample = nullptr;
    REDASequenceNumber firstAvailable = {}, number = {}, firstVirtual = {}, virtualNumber = {};
    // Starts at zero so that a bit seen afterwards was set by the request. For filter index 3 the
    // bit is 1 << 3 in the second word.
    uint32_t masks[2] = {0, 0};

    // Goes from the engine's view of the sample to the history's record of it. It needs a found
    // sample, and finish() clears the pointer, so a test that looks at the history sample
    // afterwards has to fetch it first.
    WriterHistorySample *history() const { return PRESPsServiceWriterSample_of(sample)->historySample; }
    // A payload that is not serialized has a null pointer and reads as an empty string. The bytes
    // are taken by length, so zero bytes inside the serialized form stay in the comparison.
    std::string payload(int32_t index = 0) const {
        const MIGGeneratorSamplePayload &p = sample->payloads[index];
        return p.pointer != nullptr ? std::string(p.pointer, p.length) : std::string();
    }
};

// The knobs of writer(). A test changes only what it is about; with the defaults it gets a
// reliable writer without channels, filters, properties or listener.
struct WriterOptions {
    int32_t reliability = PRES_RELIABILITY_RELIABLE;
    int32_t channels = 0;
    int32_t maxSamples = 64;
    int32_t refilter = 1;
    int32_t lowWatermark = 0;
    int32_t highWatermark = 1;
    int32_t heartbeatsPerMaxSamples = 1;
    std::vector<PRESProperty> properties;
    AppListener *listener = nullptr;
    uint32_t listenerMask = 0;
};

// The tests play the engine: they take the listener tables out of the service and call the
// callbacks themselves, so acknowledgements, send completions and timer events come exactly in the
// order a test writes them. The results are read from the writer's record, its history and the
// recording fakes.
class PsWriterListenerTest : public PsEndpointTest {
protected:
    void configure() override { plugin = Pair_plugin(); }
    void SetUp() override {
        PsEndpointTest::SetUp();
        // A fatal assertion inside the base SetUp only returns from that function, so it is
        // checked here before the topic and the service are used.
        ASSERT_FALSE(HasFatalFailure());
        // The fakes are reached through a function and not owned by the fixture, so calls recorded
        // by an earlier test would otherwise count in this one.
        psWlistenFakes().reset();
        // Topic first, then publisher: both are enabled here because writer() enables its endpoint
        // straight after creating it.
        ASSERT_TRUE(PRESTopic_enable(topic, nullptr, worker()));
        publisher = writerGroup("", 0);
        ASSERT_NE(publisher, nullptr);
        ASSERT_TRUE(table()->enableGroup(table(), nullptr, publisher, worker()));
        QAVClock *clock = service()->facade->clock;
        // Reads the service's own clock once. The tests express their times as offsets from this
        // reading through at(), so they lie close to the times the service itself reads.
        ASSERT_EQ(clock->getTime(clock, &base), 1);
    }

    // A keyed writer of the publisher, enabled through the service: keep all, volatile.
    PRESPsServiceWriterRW *writer(const WriterOptions &o = WriterOptions()) {
        // Starts from the default property and overrides only what the options name, then creates
        // and enables the endpoint and returns its record, which the tests read and change
        // directly.
        PRESPsWriterProperty property = PRES_PS_WRITER_PROPERTY_DEFAULT;
        property.reliability.kind = o.reliability;
        property.history = {PRES_HISTORY_KEEP_ALL, o.refilter, 1};
        property.resourceLimits = {4, o.maxSamples, -1, 2, 8, -1, -1, 1};
        property.protocol.lowWatermark = o.lowWatermark;
        property.protocol.highWatermark = o.highWatermark;
        property.protocol.heartbeatsPerMaxSamples = o.heartbeatsPerMaxSamples;
        // The property is given pointers to these texts and to the two vectors below, so they are
        // declared at method level: they have to outlive the creating and enabling calls, not just
        // the block that fills the property.
        char filterName[] = "DDSSQL";
        char expression[] = "id > 1";
        std::vector<PRESLocatorFilter> filters(static_cast<size_t>(o.channels));
        std::vector<PRESLocatorFilterPolicy> policies(static_cast<size_t>(o.channels));
        for (PRESLocatorFilter &filter : filters) {
            filter = {};
            // The maximum counts the terminating zero and the length does not: for this expression
            // 7 and 6.
            filter.expression = {(int32_t)sizeof(expression), (int32_t)strlen(expression), expression};
        }
        // Without channels the filter fields keep their defaults, so no pointer of an empty vector
        // is handed over.
        if (o.channels > 0) {
            property.locatorFilter = {o.channels, o.channels, filters.data(), filterName, 0, 0, nullptr};
            // Channel 0 passes every sample; no filter passes the others any.
            policies[0].passAll = 1;
            property.locatorFilterPolicy = {nullptr,    nullptr,    nullptr,
                                            o.channels, o.channels, policies.data()};
        }
        // A copy, because the property list wants a pointer to changeable entries and the options
        // are const.
        std::vector<PRESProperty> entries = o.properties;
        property.propertyList.maximum = (int32_t)entries.size();
        property.propertyList.length = (int32_t)entries.size();
        property.propertyList.entries = entries.data();
        PRESLocalEndpoint *endpoint = create(publisher, PRES_ENTITY_KIND_WRITER_WITH_KEY, &property, nullptr,
                                             nullptr, o.listener, o.listenerMask);
        // The method returns a value, so ASSERT cannot be used here. A failure is recorded and
        // null returned, which is why the callers assert the result before using it.
        EXPECT_NE(endpoint, nullptr);
        if (endpoint == nullptr || !table()->enableLocalEndpoint(table(), nullptr, endpoint, worker())) {
            ADD_FAILURE() << "the writer is not enabled";
            return nullptr;
        }
        return writerRecord(endpoint);
    }

    // A writer whose listener is the application's, asking for the statuses of the mask.
    PRESPsServiceWriterRW *writerListenedBy(AppListener &app, uint32_t listenerMask) {
        // Shortcut for the tests that need just a listener and its mask; the remaining options
        // keep their defaults.
        WriterOptions options;
        options.listener = &app;
        options.listenerMask = listenerMask;
        return writer(options);
    }

    // Only the whole seconds of the base are used, so sums and comparisons come out exact. The
    // fraction counts in units of 1/2^32 s: 0x40000000 is a quarter of a second.
    QAVClockTime at(int32_t seconds, uint32_t fraction = 0) const {
        QAVClockTime time = {base.sec + seconds, fraction};
        return time;
    }

    // Writes {id, value} into the writer's history at the time, by cookie when one is given.
    int write(PRESPsServiceWriterRW *w, int32_t id, int32_t value, const char *cookie = nullptr,
              QAVClockTime time = {0, 0}) {
        // Zero seconds stands for "no time given" and becomes the base time, so a sample cannot be
        // written at second zero through this helper.
        if (time.sec == 0) {
            time = at(0);
        }
        // Held by unique_ptr so that the address passed to the history stays the same when the
        // vector grows, and kept until the fixture goes.
        pairs.push_back(std::make_unique<Pair>(Pair{id, value}));
        // The buffer needs a pointer to changeable characters, hence the local string. Whether a
        // cookie is passed depends on the argument being null and not on the text being empty.
        std::string cookieText = cookie != nullptr ? cookie : "";
        const WriterHistoryBuffer cookieBuffer = {(int32_t)cookieText.size(), cookieText.data()};
        return Pair_addWrite(w->historyDriver, pairs.back().get(), time,
                             cookie != nullptr ? &cookieBuffer : nullptr, nullptr, worker());
    }

    // Builds what the engine hands back to the service to name a writer: the reference of its
    // record and a channel. No check is made that the channel exists, which lets a test name one
    // beyond the writer's.
    static COMMENDPresHandle handle(const PRESPsServiceWriterRW *w, int32_t channel = 0) {
        return {w->handleStorage.recordWR, channel};
    }
    // These return the service's own tables and not copies, so the tests go through the same
    // callbacks that the service offers the engine.
    COMMENDWriterSampleListener *sampleListener() { return &service()->writerSampleListener; }
    COMMENDWriterActivityListener *activityListener() { return &service()->writerActivityListener; }
    COMMENDWriterStatusListener *statusListener() { return &service()->writerStatusListener; }

    // Asks as the engine does when it wants to send sample sn. Nothing is asserted here, since
    // several tests expect the request to fail or to find nothing; a found loan has to be given
    // back with finish().
    Loan request(PRESPsServiceWriterRW *w, int64_t sn, int32_t filterIndex = COMMEND_FILTER_INDEX_NONE) {
        Loan loan;
        REDASequenceNumber requested;
        REDASequenceNumber_fromInt64(&requested, sn);
        const COMMENDPresHandle h = handle(w);
        const QAVClockTime now = at(1);
        COMMENDWriterSampleListener *l = sampleListener();
        loan.result = l->onDataRequest(l, &loan.sample, &loan.found, &loan.firstAvailable, &loan.number,
                                       &loan.firstVirtual, &loan.virtualNumber, nullptr, &h, &requested,
                                       filterIndex, loan.masks, &now, worker());
        return loan;
    }
    // Ends the loan, which lowers the history sample's loan count again. The pointer is cleared
    // afterwards so that a later use of the ended loan fails at once instead of reading a sample
    // the test no longer holds.
    void finish(PRESPsServiceWriterRW *w, Loan &loan) {
        const COMMENDPresHandle h = handle(w);
        sampleListener()->onDataLoanFinish(sampleListener(), loan.sample, &h, worker());
        loan.sample = nullptr;
    }

    // The history's count of samples not yet reclaimable, and of samples held.
    int32_t unacknowledged(PRESPsServiceWriterRW *w) {
        const int32_t all = WRITERHISTORY_SESSION_ALL;
        // Starts at -1, which is no possible count, so a call that leaves it untouched shows up in
        // the comparison.
        int32_t count = -1;
        // Success is 0 for this call, while getStatistics in the next helper reports success with
        // 1.
        EXPECT_EQ(PRESWriterHistoryDriver_getNonReclaimableCount(w->historyDriver, &count, 1, &all), 0);
        return count;
    }
    // Counts samples present in the history, acknowledged or not, which is a different number from
    // unacknowledged().
    int32_t held(PRESPsServiceWriterRW *w) {
        WriterHistoryStatistics statistics = {};
        EXPECT_EQ(PRESWriterHistoryDriver_getStatistics(w->historyDriver, &statistics), 1);
        return statistics.sampleCount;
    }

    // The number given is the first one not acknowledged: 3 means that samples 1 and 2 are. The
    // optional state receives the number as the history leaves it, and the result is returned
    // unchecked.
    int changeFirstUnacked(PRESPsServiceWriterRW *w, int64_t sn, REDASequenceNumber *state = nullptr) {
        REDASequenceNumber first;
        REDASequenceNumber_fromInt64(&first, sn);
        const COMMENDPresHandle h = handle(w);
        return sampleListener()->onFirstUnackedSnChange(sampleListener(), state, &h, &first, worker());
    }

    // A wait-for-acknowledgement request of the writer with the given targets per channel.
    PRESPsServiceWaitForAckRequest *waitFor(PRESPsServiceWriterRW *w, std::vector<int64_t> targets) {
        // The registering call takes no targets, so they are laid down in the fakes before it is
        // made. Clearing first keeps the targets of an earlier request out.
        std::vector<REDASequenceNumber> &next = psWlistenFakes().nextTargets;
        next.clear();
        for (int64_t target : targets) {
            REDASequenceNumber sn;
            REDASequenceNumber_fromInt64(&sn, target);
            // A negative target becomes the maximum sequence number, which marks a channel that
            // the request does not wait for.
            next.push_back(target < 0 ? REDA_SEQUENCE_NUMBER_MAX : sn);
        }
        // The address of waiterStorage serves as a tag: the unblock call has to come back with the
        // same address, and its contents are not looked at.
        PRESPsServiceWaitForAckRequest *request = psWlistenRegisterRequest(w, &waiterStorage);
        EXPECT_NE(request, nullptr);
        return request;
    }
    // Counts since SetUp reset the fakes, so the tests compare running totals and not the calls of
    // the last step.
    size_t unblocked() const { return psWlistenFakes().unblockCalls.size(); }

    // Runs a timer event by hand, as the event generator would. The result tells whether the event
    // wants to run again: with 1 the next time is in newTime and newSnooze, with 0 it has ended.
    template <typename Record>
    int runEvent(QAVEventGeneratorListener *listener, const Record &storage, QAVClockTime now) {
        static_assert(sizeof(Record) <= QAVEventGenerator_STORAGE_SIZE, "fits an event");
        // The listener gets raw storage of the generator's full size, so the record is copied into
        // a zeroed buffer of that size instead of being passed directly. Each run works on a fresh
        // copy, so one record can be used for several runs.
        unsigned char bytes[QAVEventGenerator_STORAGE_SIZE] = {};
        memcpy(bytes, &storage, sizeof(storage));
        // Cleared before each run so that a time left by an earlier run cannot pass for the answer
        // of this one.
        newTime = {};
        newSnooze = {};
        const QAVClockTime zero = QAVClockTime_ZERO;
        return listener->onEvent(listener, &newTime, &newSnooze, &now, &now, &zero, bytes, worker());
    }

    PRESGroup *publisher = nullptr;
    QAVClockTime base = {};
    std::vector<std::unique_ptr<Pair>> pairs;
    int waiterStorage = 0;
    QAVClockTime newTime = {};
    QAVClockTime newSnooze = {};
};

// The epoch counts as much as the index: a reference with the right index and another epoch does
// not name the same record, which the test of a gone match relies on.
bool sameReference(const REDAWeakReference &a, const REDAWeakReference &b) {
    return a.manager == b.manager && a.index == b.index && a.epoch == b.epoch;
}

// ---- lending samples ----

TEST_F(PsWriterListenerTest, ADataRequestLendsTheHistorysSampleWithTheWritersInlineQos) {
    // Asks for the second of two samples, so the requested number and the first available number
    // differ and cannot be mixed up unnoticed.
    PRESPsServiceWriterRW *w = writer();
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(write(w, 1, 10), 1);
    ASSERT_EQ(write(w, 2, 20), 1);

    Loan loan = request(w, 2);
    ASSERT_EQ(loan.result, 1);
    ASSERT_EQ(loan.found, 1);
    ASSERT_NE(loan.sample, nullptr);
    EXPECT_EQ(REDASequenceNumber_toInt64(&loan.sample->sequenceNumber), 2);
    // Nothing was acknowledged, so sample 1 is still the first one available although sample 2 was
    // asked for.
    EXPECT_EQ(REDASequenceNumber_toInt64(&loan.firstAvailable), 1);
    EXPECT_EQ(loan.payload(), Pair_serialized(2, 20));
    // The key is the Pair's id in four bytes, highest first, so id 2 shows up in the byte at index
    // 3.
    EXPECT_EQ(loan.sample->keyHash.value[3], 2);
    EXPECT_EQ(loan.history()->loanCount, 1);
    // The writer's immutable inline QoS goes with every sample it lends.
    ASSERT_NE(loan.sample->inlinePieceA, nullptr);
    // The writer keeps its inline QoS in two pointer slots: slot 1 is the buffer and slot 0
    // carries the length as a number stored in a pointer. The lent sample has to point at that
    // very buffer.
    EXPECT_EQ(loan.sample->inlinePieceA->pointer, static_cast<char *>(w->inlineQos[1]));
    EXPECT_EQ(loan.sample->inlinePieceA->length, (uint32_t) reinterpret_cast<intptr_t>(w->inlineQos[0]));
    EXPECT_GT(loan.sample->inlinePieceA->length, 0u);
    // Fetched before finish() clears the loan. It stays readable afterwards because the
    // unacknowledged sample is still in the history.
    WriterHistorySample *lent = loan.history();
    finish(w, loan);
    EXPECT_EQ(lent->loanCount, 0);

    // A number the history does not hold is answered without a sample.
    Loan none = request(w, 7);
    // Success without a sample: the engine can tell a number that is not there from a request that
    // failed, which returns 0 as it does below.
    EXPECT_EQ(none.result, 1);
    EXPECT_EQ(none.found, 0);
    EXPECT_EQ(none.sample, nullptr);

    // A writer being destroyed lends nothing.
    w->handleStorage.head.state = PRES_ENTITY_STATE_BEING_DESTROYED;
    LogCapture capture(&QAVLog_g_maskPres, QAVLog_LEVEL_ERROR);
    // Sample 1 is still held, so the refusal comes from the writer's state alone.
    EXPECT_EQ(request(w, 1).result, 0);
    EXPECT_TRUE(
        capture.contains("PRESPsService_writerSampleListenerOnDataRequest:pres psWriter already destroyed\n"))
        << capture.text();
    // Put back because the writer is still to be destroyed in the regular way when the fixture
    // goes.
    w->handleStorage.head.state = PRES_ENTITY_STATE_ENABLED;
}

// The filtered table of the service holds {writer, remote reader} with filter index 3.
TEST_F(PsWriterListenerTest, ADataRequestForAFilteredReaderNeedsThatReaderWhenFilteringOnDemand) {
    // With filtering on demand the request has to reach the remote reader behind the filter index.
    // The test therefore fills the tables by hand with one index that leads to a reader and one
    // that leads nowhere.
    WriterOptions options;
    options.refilter = PRES_WRITER_HISTORY_DRIVER_REFILTER_ON_DEMAND;
    PRESPsServiceWriterRW *w = writer(options);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(write(w, 1, 10), 1);

    // A remote reader record and the filtered record naming it.
    REDAWeakReference readerWR = REDA_WEAK_REFERENCE_INVALID;
    {
        // The block limits the life of the cursor stack, so no cursor of this step is still in use
        // when the request below looks into the tables.
        PRESPsServiceCursorStack cursors;
        REDACursor *cursor = cursors.push(PRESPsService_startCursor(
            &service()->remoteReaderTable, 0, PRES_PS_SERVICE_REMOTE_READER_TABLE, true, "test", worker()));
        ASSERT_NE(cursor, nullptr);
        const PRESPsServiceRemoteEndpointKey key = {1, 2, 3, 0x107};
        const PRESPsServiceRemoteReaderRO ro = {};
        // Creates the record and hands back its weak reference in readerWR, which the filtered
        // record needs as part of its key.
        ASSERT_NE(REDACursor_assertAndModifyReadWriteArea(cursor, nullptr, nullptr, &readerWR, &key, &ro,
                                                          f.remoteEndpointArea),
                  nullptr);
    }
    PRESPsServiceEndpointKey writerKey = {};
    {
        PRESPsServiceCursorStack cursors;
        REDACursor *cursor = cursors.push(PRESPsService_startCursor(
            &service()->writerTable, 0, PRES_PS_SERVICE_WRITER_TABLE, false, "test", worker()));
        ASSERT_NE(cursor, nullptr);
        ASSERT_TRUE(REDACursor_gotoWeakReference(cursor, nullptr, &w->handleStorage.recordWR));
        // Copied by value, because the key pointer belongs to the cursor and the key is used after
        // the block.
        writerKey = *static_cast<const PRESPsServiceEndpointKey *>(REDACursor_getKey(cursor));
    }
    // Ties a filter index to a pair of writer and remote reader: the pair is the key, the index
    // the read-only part. An ASSERT in here leaves only the lambda, not the test.
    auto addFiltered = [&](const REDAWeakReference &remoteReader, int32_t index) {
        PRESPsServiceCursorStack cursors;
        REDACursor *cursor = cursors.push(PRESPsService_startCursor(
            &service()->filteredWriterRemoteReaderTable, 0,
            PRES_PS_SERVICE_FILTERED_WRITER_REMOTE_READER_TABLE, true, "test", worker()));
        ASSERT_NE(cursor, nullptr);
        const PRESPsServiceFilteredWriterKey key = {writerKey.groupObjectId, writerKey.objectId,
                                                    remoteReader};
        const PRESPsServiceFilteredWriterRO ro = {index};
        ASSERT_TRUE(REDACursor_assertRecord(cursor, nullptr, nullptr, nullptr, &key, &ro));
    };
    addFiltered(readerWR, 2);
    // Index 3 names a remote reader that is gone.
    addFiltered(REDAWeakReference{readerWR.manager, readerWR.index + 1000, 77}, 3);

    // Index 2 leads to the existing record, so the sample is lent and no bit is raised in the
    // masks.
    Loan reached = request(w, 1, 2);
    EXPECT_EQ(reached.result, 1);
    EXPECT_EQ(reached.found, 1);
    EXPECT_EQ(reached.masks[1], 0u);
    finish(w, reached);

    LogCapture capture(&QAVLog_g_maskPres, QAVLog_LEVEL_ERROR);
    Loan gone = request(w, 1, 3);
    EXPECT_EQ(gone.result, 0);
    EXPECT_EQ(gone.found, 0);
    // The lost reader is reported by its own bit: index 3 gives 1 << 3, that is 8. The sample is
    // not lent, and the history still holds it, as checked below.
    EXPECT_EQ(gone.masks[1], 1u << 3);
    EXPECT_TRUE(
        capture.contains("PRESPsService_writerSampleListenerOnDataRequest:!goto WR pres psRemoteReader\n"))
        << capture.text();
    EXPECT_EQ(held(w), 1);

    // A request for no filtered reader, or by a writer that filters otherwise, never looks.
    capture.clear();
    // The log was cleared just before, so the empty capture at the end proves that neither of the
    // two requests below tried to reach the reader.
    Loan unfiltered = request(w, 1, COMMEND_FILTER_INDEX_NONE);
    EXPECT_EQ(unfiltered.found, 1);
    finish(w, unfiltered);
    // Changed on the living writer, so the same index 3 that failed above now finds the sample:
    // what differs is the filtering kind and not the tables.
    w->history.refilterKind = PRES_WRITER_HISTORY_DRIVER_REFILTER_ALL;
    Loan otherwise = request(w, 1, 3);
    EXPECT_EQ(otherwise.found, 1);
    EXPECT_EQ(otherwise.masks[1], 0u);
    finish(w, otherwise);
    EXPECT_TRUE(capture.lines().empty()) << capture.text();
}

// ---- serialized forms ----

TEST_F(PsWriterListenerTest, ASampleHeldByCookieIsSerializedWithTheApplicationsDataAndGivenBack) {
    // Follows one loan through the late serialization: the engine asks for the bytes, the service
    // asks the application for the data by cookie, serializes it, gives the data back, and later
    // takes the buffer back from the engine.
    AppListener app;
    char getMode[] = "dds.data_writer.history.memory_manager.fast_pool.buffer_get_mode";
    char lazy[] = "LAZY";
    WriterOptions options;
    // With this mode the sample enters the history without a serialized form, which leaves the
    // work to onSerializeSample. The two texts are arrays because the property takes pointers to
    // changeable characters.
    options.properties = {{getMode, lazy, 0}};
    options.listener = &app;
    PRESPsServiceWriterRW *w = writer(options);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(write(w, 1, 10, "cookie-1"), 1);

    Loan loan = request(w, 1);
    ASSERT_EQ(loan.found, 1);
    EXPECT_EQ(loan.sample->payloads[0].pointer, nullptr);  // not serialized yet
    // Read from the history instead of being written down here, so the test does not depend on
    // which encapsulation the writer chose.
    const uint16_t id = loan.history()->serializedData[0].encapsulationId;
    const COMMENDPresHandle h = handle(w);
    COMMENDWriterSampleListener *l = sampleListener();

    ASSERT_EQ(l->onSerializeSample(l, &h, loan.sample, id, worker()), 1);
    // The sample was written as {1, 10}. Getting {9, 90} proves that the bytes were made from what
    // the listener supplied.
    EXPECT_EQ(loan.payload(), Pair_serialized(9, 90));  // the application's data
    ASSERT_EQ(app.requestedCookies, std::vector<std::string>{"cookie-1"});
    ASSERT_EQ(app.returnedData.size(), 1u);
    EXPECT_EQ(app.returnedData[0], &app.data);
    EXPECT_EQ(app.returnedCookies, std::vector<std::string>{"cookie-1"});
    // The application has its data back, so the history sample must not go on pointing at it.
    EXPECT_EQ(loan.history()->userSample, nullptr);

    // The buffer is referred to from two places, the engine's payload and the history's serialized
    // data. Both have to be cleared, or one would point at a buffer that was returned.
    ASSERT_EQ(l->onReturnSerializationBuffer(l, &h, loan.sample, id, worker()), 1);
    EXPECT_EQ(loan.sample->payloads[0].pointer, nullptr);
    EXPECT_EQ(loan.history()->serializedData[0].buffer.pointer, nullptr);
    EXPECT_EQ(loan.history()->serializedData[0].buffer.length, 0);

    // An id the writer does not serialize with fails once the data was obtained, which still
    // goes back to the application; returning such a buffer fails too, and leaves no data.
    LogCapture capture(&QAVLog_g_maskPres, QAVLog_LEVEL_ERROR | QAVLog_LEVEL_WARNING);
    // The data is obtained before the id is looked up, so this failure comes after a loan from the
    // application. The second entry in returnedData shows that the loan is ended on the failing
    // path too.
    EXPECT_EQ(l->onSerializeSample(l, &h, loan.sample, 0x7777, worker()), 0);
    EXPECT_TRUE(
        capture.contains("PRESPsService_writerSampleListenerOnSerializeSample:!matching encapsulation id\n"))
        << capture.text();
    EXPECT_EQ(app.returnedData.size(), 2u);
    // Set by hand, as serializing has already cleared it, to show that returning a buffer drops
    // the pointer even when the id does not match.
    loan.history()->userSample = &app.data;
    EXPECT_EQ(l->onReturnSerializationBuffer(l, &h, loan.sample, 0x7777, worker()), 0);
    EXPECT_EQ(loan.history()->userSample, nullptr);

    // An application without data for the cookie: nothing is serialized or returned.
    capture.clear();
    // Nothing was obtained this time, so nothing may be returned: the count stays at the two
    // earlier returns.
    app.supply = false;
    EXPECT_EQ(l->onSerializeSample(l, &h, loan.sample, id, worker()), 0);
    EXPECT_TRUE(
        capture.contains("PRESPsService_writerSampleListenerOnSerializeSample:data to serialize is NULL\n"))
        << capture.text();
    EXPECT_EQ(app.returnedData.size(), 2u);
    EXPECT_EQ(loan.sample->payloads[0].pointer, nullptr);
    finish(w, loan);

    // A sample without data and without cookie cannot be asked for.
    ASSERT_EQ(write(w, 2, 20), 1);
    // Sample 2 was written without a cookie, so the service has nothing to name the data by and
    // fails before it reaches the listener.
    Loan bare = request(w, 2);
    ASSERT_EQ(bare.found, 1);
    capture.clear();
    EXPECT_EQ(l->onSerializeSample(l, &h, bare.sample, id, worker()), 0);
    EXPECT_TRUE(capture.contains("PRESPsService_writerSampleListenerOnSerializeSample:zero length cookie\n"))
        << capture.text();
    finish(w, bare);
}

// ---- acknowledgements and the threads waiting for them ----

TEST_F(PsWriterListenerTest, AcknowledgementsAdvanceTheHistoryAndCompleteAWaitingRequestOncePassed) {
    // A request waits for a target to be passed and not just reached: with target 3 it stays while
    // the first unacknowledged number is 3 and completes at 4.
    PRESPsServiceWriterRW *w = writer();
    ASSERT_NE(w, nullptr);
    for (int32_t i = 1; i <= 3; ++i) {
        ASSERT_EQ(write(w, i, 10 * i), 1);
    }
    EXPECT_EQ(unacknowledged(w), 3);
    PRESPsServiceWaitForAckRequest *waiting = waitFor(w, {3});
    ASSERT_NE(waiting, nullptr);

    // Up to sample 2: the history lets two go, the request still waits for sample 3.
    REDASequenceNumber virtualFirst = {};
    // Samples 1 and 2 are acknowledged, so of three one is left, both in the history's count and
    // in the writer's status.
    EXPECT_EQ(changeFirstUnacked(w, 3, &virtualFirst), 1);
    EXPECT_EQ(unacknowledged(w), 1);
    EXPECT_EQ(REDASequenceNumber_toInt64(&virtualFirst), 3);  // the engine's number, updated by the history
    EXPECT_EQ(w->status.reliableWriterCache.unacknowledgedSampleCount, 1);
    EXPECT_EQ(unblocked(), 0u);

    // Past sample 3: the request is complete, with the service in its data word.
    EXPECT_EQ(changeFirstUnacked(w, 4), 1);
    EXPECT_EQ(unacknowledged(w), 0);
    // Asserted and not merely expected, because the next lines index the recorded call.
    ASSERT_EQ(unblocked(), 1u);
    EXPECT_EQ(psWlistenFakes().unblockCalls[0].request, waiting);
    EXPECT_EQ(psWlistenFakes().unblockCalls[0].storage, &waiterStorage);
    EXPECT_EQ(psWlistenFakes().unblockCalls[0].service, service());
    // The queue ran empty once, when the last sample was acknowledged. The step before it left one
    // sample and so did not count.
    EXPECT_EQ(w->status.reliableWriterCache.events[PRES_RELIABLE_QUEUE_EMPTY].totalCount, 1);

    // A target fires once only.
    EXPECT_EQ(changeFirstUnacked(w, 5), 1);
    // A further acknowledgement moves the number past the target again, but the count of unblocks
    // stays at one.
    EXPECT_EQ(unblocked(), 1u);
}

// Each request counts the channels it still waits for and completes when the count gets to zero.
// The first starts at 2 with targets 10 and 7; the second starts at 1, since its channel 0 has no
// target.
TEST_F(PsWriterListenerTest, ARequestOnTwoChannelsCompletesWhenBothPassedTheirTargets) {
    WriterOptions options;
    options.channels = 2;
    PRESPsServiceWriterRW *w = writer(options);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(w->channels.count, 2);
    PRESPsServiceWaitForAckRequest *first = waitFor(w, {10, 7});
    PRESPsServiceWaitForAckRequest *second = waitFor(w, {-1, 7});  // channel 0 not waited for
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // Calls the notification directly and not through an acknowledgement, so sequence numbers can
    // be given that no sample in the history has.
    auto notify = [&](int64_t sn, int32_t channel) {
        REDASequenceNumber number;
        REDASequenceNumber_fromInt64(&number, sn);
        EXPECT_EQ(PRESPsService_writerNotifyWaitForAck(w, service(), &number, channel, worker()),
                  PRES_RETCODE_OK);
    };
    // The awaited counts and the unblocks are the state after the step. The steps build on one
    // another, so a new one has to carry the totals on.
    struct Step {
        int64_t sn;
        int32_t channel;
        int32_t firstAwaited;
        int32_t secondAwaited;
        size_t unblocks;
    };
    const Step steps[] = {
        {10, 0, 2, 1, 0},                   // not past 10
        {11, 0, 1, 1, 0},                   // channel 0 passed
        {50, 0, 1, 1, 0},                   // passed already: nothing more
        {7, 1, 1, 1, 0},                    // not past 7
        {8, 1, 0, 0, 2},                    // both complete, in list order
        {9, 1, 0, 0, 2},  {9, 5, 0, 0, 2},  // a channel the requests do not have
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.sn);
        notify(step.sn, step.channel);
        EXPECT_EQ(first->channelsAwaited, step.firstAwaited);
        EXPECT_EQ(second->channelsAwaited, step.secondAwaited);
        EXPECT_EQ(unblocked(), step.unblocks);
    }
    // The requests complete within the same step, so their order in the record shows that the list
    // is walked from the oldest registration.
    ASSERT_EQ(unblocked(), 2u);
    EXPECT_EQ(psWlistenFakes().unblockCalls[0].request, first);
    EXPECT_EQ(psWlistenFakes().unblockCalls[1].request, second);
    // A passed target is replaced by the maximum number. That is why 50 on channel 0 did not lower
    // the count a second time.
    EXPECT_TRUE(REDASequenceNumber_compare(&first->targets[0], &REDA_SEQUENCE_NUMBER_MAX) == 0);
}

// Being acknowledged is not enough here. After both acknowledgements the count is still 2, and it
// falls to 1 and then 0 as the sends complete; the request for sample 2 goes with the second one.
TEST_F(PsWriterListenerTest, AnAsynchronousWriterWaitsForTheAcknowledgementAndTheSendOfASample) {
    PRESPsServiceWriterRW *w = writer();
    ASSERT_NE(w, nullptr);
    // As enabling makes a writer with a flow controller: its history counts a sample released
    // only when it was both acknowledged and sent.
    // Taken off again whatever the outcome: destroying the writer must not reach this stand-in.
    ScopedValue someController(w->flowController, reinterpret_cast<PRESFlowController *>(&waiterStorage));
    // The history has a setting of its own beside the writer's flow controller, and both have to
    // say the same. They are set before the first write so that the samples of this test are
    // tracked for sending as well.
    w->historyDriver->property.asynchronousPublication = 1;
    ASSERT_EQ(write(w, 1, 10), 1);
    ASSERT_EQ(write(w, 2, 20), 1);
    waitFor(w, {2});

    EXPECT_EQ(changeFirstUnacked(w, 3), 1);  // both acknowledged, none sent
    EXPECT_EQ(unacknowledged(w), 2);
    EXPECT_EQ(unblocked(), 0u);

    const COMMENDPresHandle h = handle(w);
    REDASequenceNumber one = {0, 1};
    EXPECT_EQ(sampleListener()->onBeAsynchPubCompleted(sampleListener(), &h, &one, 0, worker()), 1);
    EXPECT_EQ(unacknowledged(w), 1);
    EXPECT_EQ(unblocked(), 0u);
    REDASequenceNumber two = {0, 2};
    EXPECT_EQ(sampleListener()->onBeAsynchPubCompleted(sampleListener(), &h, &two, 1, worker()), 1);
    EXPECT_EQ(unacknowledged(w), 0);
    EXPECT_EQ(unblocked(), 1u);

    // The write path completes a sample it holds: acknowledged and sent, it is released.
    ASSERT_EQ(write(w, 3, 30), 1);
    waitFor(w, {3});
    EXPECT_EQ(changeFirstUnacked(w, 4), 1);
    EXPECT_EQ(unblocked(), 1u);
    // The loan is taken to get at the history's record of sample 3, since this function takes the
    // sample itself and not its number. It is given back before the samples are counted.
    Loan third = request(w, 3);
    ASSERT_EQ(third.found, 1);
    EXPECT_EQ(PRESPsService_writerCompleteBeAsynchPub(service(), w, third.history(), 0, worker()), 1);
    finish(w, third);
    EXPECT_EQ(unacknowledged(w), 0);
    EXPECT_EQ(unblocked(), 2u);
}

// Compares the two ways a best-effort writer's samples get done: an acknowledgement leaves the
// waiting request alone, a completed asynchronous send wakes it.
TEST_F(PsWriterListenerTest, ABestEffortWritersAcknowledgementNeitherWatchesTheQueueNorWakesWaiters) {
    WriterOptions options;
    options.reliability = PRES_RELIABILITY_BEST_EFFORT;
    PRESPsServiceWriterRW *w = writer(options);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(write(w, 1, 10), 1);
    // The write path registers requests of reliable writers only; one linked here all the same.
    w->reliable = 1;
    waitFor(w, {1});
    // Switched back before the acknowledgement arrives, because the callback decides by this flag
    // and has to see a best-effort writer.
    w->reliable = 0;
    const int32_t peak = w->status.reliableWriterCache.unacknowledgedSampleCountPeak;
    // The number 5 is past the only sample and past the target, so a reliable writer would have
    // completed the request here.
    EXPECT_EQ(changeFirstUnacked(w, 5), 1);
    EXPECT_EQ(unblocked(), 0u);
    EXPECT_EQ(w->status.reliableWriterCache.unacknowledgedSampleCountPeak, peak);

    // Its completed asynchronous sends do wake them.
    const COMMENDPresHandle h = handle(w);
    REDASequenceNumber one = {0, 1};
    EXPECT_EQ(sampleListener()->onBeAsynchPubCompleted(sampleListener(), &h, &one, 1, worker()), 1);
    EXPECT_EQ(unblocked(), 1u);
}

// ---- keep durations ----

TEST_F(PsWriterListenerTest, KeptForADurationSamplesAreReleasedAsTheirDurationEndsAndWakeWaiters) {
    // Time takes the place of acknowledgements: a sample is released once its keep duration is
    // over, and requests waiting for it complete just as they do after an acknowledgement.
    WriterOptions options;
    PRESPsServiceWriterRW *w = writer(options);
    ASSERT_NE(w, nullptr);
    const COMMENDPresHandle h = handle(w);
    // The matched readers do not acknowledge: samples are kept for the minimum keep duration.
    COMMENDWriterActivityListener *a = activityListener();
    ASSERT_EQ(a->onRemoteReaderAckModeChanged(a, &h, 0, 1, worker()), 1);
    EXPECT_EQ(w->acknowledgementMode, 1);
    // Two samples at the base time and one ten seconds later. Looked at five seconds after the
    // base with a duration of one second, the first two have run out and the third has not.
    ASSERT_EQ(write(w, 1, 10, nullptr, at(0)), 1);
    ASSERT_EQ(write(w, 2, 20, nullptr, at(0)), 1);
    ASSERT_EQ(write(w, 3, 30, nullptr, at(10)), 1);
    waitFor(w, {2});
    EXPECT_EQ(unacknowledged(w), 3);

    // An adapted keep duration of 1 s over 64 samples: a quantum of 1/64 s, a threshold of 48.
    REDASequenceNumber firstNonElapsed = REDA_SEQUENCE_NUMBER_ZERO;
    const QAVClockTime keep = {1, 0};
    const QAVClockTime now = at(5);
    COMMENDWriterSampleListener *l = sampleListener();
    ASSERT_EQ(l->onFirstNonElapsedSnUpdate(l, &h, &firstNonElapsed, &keep, &now, worker()), 1);
    EXPECT_EQ(w->keepDurationQuantum.sec, 0);
    // One second is 2^32 fraction units, and divided by 64 samples that gives 0x4000000.
    EXPECT_EQ(w->keepDurationQuantum.frac, 0x4000000u);
    EXPECT_EQ(w->keepDurationThreshold.sec, 48);
    EXPECT_EQ(unacknowledged(w), 1);
    // Went in as zero and comes back as the first sample still kept. Being past the target 2, it
    // also completes the waiting request.
    EXPECT_EQ(REDASequenceNumber_toInt64(&firstNonElapsed), 3);
    EXPECT_EQ(unblocked(), 1u);
}

// The duration is set once through onKeepDurationChange, and the checks pass none of their own, so
// what they apply is the stored half second.
TEST_F(PsWriterListenerTest, AChangedKeepDurationHoldsTheSamplesForIt) {
    PRESPsServiceWriterRW *w = writer();
    ASSERT_NE(w, nullptr);
    const COMMENDPresHandle h = handle(w);
    COMMENDWriterActivityListener *a = activityListener();
    ASSERT_EQ(a->onRemoteReaderAckModeChanged(a, &h, 0, 1, worker()), 1);
    ASSERT_EQ(write(w, 1, 10, nullptr, at(0)), 1);
    COMMENDWriterSampleListener *l = sampleListener();
    const QAVClockTime half = {0, 0x80000000};
    ASSERT_EQ(l->onKeepDurationChange(l, &h, &half, nullptr, worker()), 1);
    // Passes null for the duration and varies only the time: a quarter of a second after the write
    // is too early, three quarters are enough.
    auto check = [&](QAVClockTime now) {
        REDASequenceNumber firstNonElapsed = REDA_SEQUENCE_NUMBER_ZERO;
        EXPECT_EQ(l->onFirstNonElapsedSnUpdate(l, &h, &firstNonElapsed, nullptr, &now, worker()), 1);
    };
    check(at(0, 0x40000000));  // a quarter of a second: kept
    EXPECT_EQ(unacknowledged(w), 1);
    check(at(0, 0xC0000000));
    EXPECT_EQ(unacknowledged(w), 0);
}

// The event re-arms itself only while samples are kept by time. It is run by hand here in the
// states it has to tell apart: positive acknowledgements, an endless duration, a finite one, and a
// writer on its way out.
TEST_F(PsWriterListenerTest, TheAutoAcknowledgementDelayEventChecksEveryMinimumKeepDurationWhileKeeping) {
    PRESPsServiceWriterRW *w = writer();
    ASSERT_NE(w, nullptr);
    const COMMENDPresHandle h = handle(w);
    const PRESPsServiceAutoAckDelayEventStorage bytes = {w->handleStorage.recordWR, 0};
    QAVEventGeneratorListener *event = &service()->eventListeners.writerAutoAckDelayUpdate;

    // Positively acknowledged: the event stops.
    EXPECT_EQ(runEvent(event, bytes, at(5)), 0);

    COMMENDWriterActivityListener *a = activityListener();
    ASSERT_EQ(a->onRemoteReaderAckModeChanged(a, &h, 0, 1, worker()), 1);
    ASSERT_EQ(write(w, 1, 10, nullptr, at(0)), 1);
    // An infinite keep duration comes back never, without checking.
    w->minSampleKeepDuration = QAVClockTime_INFINITE;
    EXPECT_EQ(runEvent(event, bytes, at(5)), 1);
    // The event stays alive but is set for a time that does not come, and the sample written at
    // the base time is still counted.
    EXPECT_TRUE(QAVClockTime_isInfinite(&newTime));
    EXPECT_EQ(unacknowledged(w), 1);

    w->minSampleKeepDuration = {1, 0};
    // At five seconds the sample is older than the duration of one second, so it is released, and
    // the next check is due one duration later, at six.
    EXPECT_EQ(runEvent(event, bytes, at(5)), 1);
    EXPECT_EQ(unacknowledged(w), 0);
    EXPECT_EQ(newTime.sec, at(6).sec);
    EXPECT_EQ(newSnooze.sec, 0);

    // A writer no longer enabled ends it quietly.
    w->handleStorage.head.state = PRES_ENTITY_STATE_BEING_DESTROYED;
    LogCapture capture(&QAVLog_g_maskPres, QAVLog_LEVEL_ERROR);
    EXPECT_EQ(runEvent(event, bytes, at(6)), 0);
    // The capture takes errors, so the empty log shows that a timer outliving its writer counts as
    // normal, unlike a data request to such a writer.
    EXPECT_TRUE(capture.lines().empty()) << capture.text();
    w->handleStorage.head.state = PRES_ENTITY_STATE_ENABLED;
}

// ---- send windows ----

TEST_F(PsWriterListenerTest, ASmallerSendWindowRescalesTheWatermarksAndReportsTheCrossing) {
    // The watermarks are given for the full window of 100 and shrink in proportion. With a window
    // of 50, 20 and 80 become 10 and 40, and 45 unacknowledged samples, harmless before, are
    // suddenly above the high one.
    WriterOptions options;
    options.maxSamples = 100;
    options.lowWatermark = 20;
    options.highWatermark = 80;
    options.heartbeatsPerMaxSamples = 4;
    PRESPsServiceWriterRW *w = writer(options);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(w->effectiveSendWindows[2], 100);
    for (int32_t i = 1; i <= 45; ++i) {
        // The ids run from 0 to 7 only, so 45 samples are spread over eight instances.
        ASSERT_EQ(write(w, i % 8, i), 1);
    }
    // Drains what the writes may have posted, so the events taken later come from the window
    // changes.
    takeEvents(&service()->eventListeners.writerCallReliableQueueStatus);
    const COMMENDPresHandle h = handle(w);
    COMMENDWriterSampleListener *l = sampleListener();

    // The same window: only the heartbeat spacing is given.
    int32_t perHeartbeat = -1;
    ASSERT_EQ(l->onSendWindowChange(l, &h, &perHeartbeat, 100, worker()), 1);
    // Four heartbeats over 100 samples make one every 25.
    EXPECT_EQ(perHeartbeat, 25);
    EXPECT_EQ(w->effectiveHighWatermark, 80);
    EXPECT_TRUE(takeEvents(&service()->eventListeners.writerCallReliableQueueStatus).empty());

    ASSERT_EQ(l->onSendWindowChange(l, &h, &perHeartbeat, 50, worker()), 1);
    EXPECT_EQ(w->effectiveSendWindows[2], 50);
    EXPECT_EQ(w->effectiveLowWatermark, 10);
    EXPECT_EQ(w->effectiveHighWatermark, 40);
    const PRESReliableQueueEventCount &high =
        w->status.reliableWriterCache.events[PRES_RELIABLE_QUEUE_HIGH_WATERMARK];
    EXPECT_EQ(high.totalCount, 1);
    // The crossing is counted although no sample was added: the mark moved below the count, not
    // the count above the mark.
    EXPECT_EQ(high.totalCountChange, 1);
    EXPECT_EQ(w->status.reliableWriterCache.lastKind, PRES_RELIABLE_QUEUE_HIGH_WATERMARK);
    EXPECT_EQ(w->queueLevel, PRES_PS_SERVICE_QUEUE_LEVEL_HIGH);
    std::vector<EventStorage> events = takeEvents(&service()->eventListeners.writerCallReliableQueueStatus);
    ASSERT_EQ(events.size(), 1u);
    PRESPsServiceQueueEventStorage posted = {};
    // The event arrives as plain bytes, so it is copied into a typed record before its fields are
    // read.
    memcpy(&posted, events[0].data(), sizeof(posted));
    EXPECT_TRUE(sameReference(posted.writerWR, w->handleStorage.recordWR));
    EXPECT_EQ(posted.queueLevel, PRES_PS_SERVICE_QUEUE_LEVEL_HIGH);

    // Growing back to 100 with 45 unacknowledged crosses no watermark.
    ASSERT_EQ(l->onSendWindowChange(l, &h, &perHeartbeat, 100, worker()), 1);
    // The marks are back at 20 and 80 with 45 samples in between, so no further event is posted.
    EXPECT_EQ(w->effectiveHighWatermark, 80);
    EXPECT_TRUE(takeEvents(&service()->eventListeners.writerCallReliableQueueStatus).empty());
}

TEST_F(PsWriterListenerTest, HeartbeatSpacingFollowsTheSendWindow) {
    PRESPsServiceWriterRW *w = writer();
    ASSERT_NE(w, nullptr);
    const COMMENDPresHandle h = handle(w);
    COMMENDWriterSampleListener *l = sampleListener();
    struct Case {
        int32_t heartbeatsPerMaxSamples;
        int32_t maxSamples;
        int32_t window;
        int32_t expected;
    };
    // The spacing is the sample limit divided by the heartbeats, but at most the window: 100 / 4 =
    // 25 is cut to 20 by a window of 20 and stands with 30. Without a limit the window is divided,
    // 40 / 4 = 10, and zero heartbeats give zero instead of a division.
    const Case cases[] = {
        {4, -1, 40, 10},   // unlimited: the window's share
        {4, 100, 20, 20},  // capped at the window
        {4, 100, 30, 25},
        {0, 100, 30, 0},
    };
    const ScopedValue keptMaxSamples(w->maxSamples, w->maxSamples);  // as created, for destruction
    for (const Case &c : cases) {
        SCOPED_TRACE(c.window);
        w->heartbeatsPerMaxSamples = c.heartbeatsPerMaxSamples;
        w->maxSamples = c.maxSamples;
        int32_t perHeartbeat = -1;
        ASSERT_EQ(l->onSendWindowChange(l, &h, &perHeartbeat, c.window, worker()), 1);
        EXPECT_EQ(perHeartbeat, c.expected);
    }
}

// ---- the activity of reliable remote readers ----

class PsWriterActivityTest : public PsWriterListenerTest {
protected:
    // A writer whose listener records the liveliness changes of its reliable remote readers.
    PRESPsServiceWriterRW *recordingWriter() {
        // Borrows the recording fake's function for this one slot; the slots set by AppListener's
        // constructor stay as they are.
        recorder.listener.onLivelinessChanged = psWlistenRecordingListener()->onLivelinessChanged;
        WriterOptions o;
        o.listener = &recorder;
        // A writer hears of its reliable readers' activity under its own status bit.
        o.listenerMask = PRES_STATUS_RELIABLE_READER_ACTIVITY_CHANGED;
        return writer(o);
    }
    // Shared by the writers a test creates, so recorded calls are told apart by the writer's
    // handle and not by the listener.
    AppListener recorder;

    // A match of the writer with the remote reader in the given state, in its writer's area.
    REDAWeakReference match(PRESPsServiceWriterRW *w, const PRESPsServiceRemoteEndpointKey &reader,
                            uint32_t state) {
        // Puts a match into the service's table without going through discovery. The cursor on the
        // writer is needed for its exclusive area, because the match record is to be guarded by
        // the same area as the writer it belongs to.
        PRESPsServiceCursorStack cursors;
        REDACursor *writerCursor = cursors.push(PRESPsService_startCursor(
            &service()->writerTable, 0, PRES_PS_SERVICE_WRITER_TABLE, false, "test", worker()));
        EXPECT_NE(writerCursor, nullptr);
        EXPECT_TRUE(REDACursor_gotoWeakReference(writerCursor, nullptr, &w->handleStorage.recordWR));
        REDAExclusiveArea *area = REDACursor_getRecordExclusiveArea(writerCursor);
        REDACursor *cursor = cursors.push(PRESPsService_startCursor(
            &service()->writerMatchingRemoteReaderTable, 0,
            PRES_PS_SERVICE_WRITER_MATCHING_REMOTE_READER_TABLE, true, "test", worker()));
        EXPECT_NE(cursor, nullptr);
        // The writer's object id is part of the key, so one remote reader can have a match with
        // each of two writers.
        const PRESPsServiceWriterMatchKey key = {reader, w->handleStorage.head.guid.objectId};
        const PRESPsServiceWriterMatchRO ro = {w->handleStorage.recordWR, REDA_WEAK_REFERENCE_INVALID};
        REDAWeakReference wr = REDA_WEAK_REFERENCE_INVALID;
        auto *rw = static_cast<PRESPsServiceWriterMatchRW *>(
            REDACursor_assertAndModifyReadWriteArea(cursor, nullptr, nullptr, &wr, &key, &ro, area));
        EXPECT_NE(rw, nullptr);
        // A null area has already been reported by the EXPECT above; the check only keeps the test
        // from crashing on it.
        if (rw != nullptr) {
            rw->state = state;
        }
        return wr;
    }
    uint32_t stateOf(const REDAWeakReference &matchWR) {
        // Opens a cursor of its own and copies the state out, so nothing of the record is held
        // when the test calls the next callback.
        PRESPsServiceCursorStack cursors;
        REDACursor *cursor = cursors.push(PRESPsService_startCursor(
            &service()->writerMatchingRemoteReaderTable, 0,
            PRES_PS_SERVICE_WRITER_MATCHING_REMOTE_READER_TABLE, false, "test", worker()));
        PRESPsServiceWriterMatchRW rw = {};
        EXPECT_TRUE(REDACursor_gotoWeakReference(cursor, nullptr, &matchWR));
        EXPECT_TRUE(REDACursor_copyReadWriteArea(cursor, nullptr, &rw, (int32_t)sizeof(rw), 0, 0));
        return rw.state;
    }
    // What the reliable engine writer hands: its remote reader record begins with the handle.
    int inactive(const REDAWeakReference &matchWR) {
        // The reference names the match and not the writer, unlike the one handle() builds. The
        // service gets from the match to the writer.
        const COMMENDPresHandle ro = {matchWR, 0};
        return activityListener()->onRemoteReaderInactive(activityListener(), &ro, worker());
    }
    int active(const REDAWeakReference &matchWR) {
        const COMMENDPresHandle ro = {matchWR, 0};
        return activityListener()->onRemoteReaderActive(activityListener(), &ro, worker());
    }
};

TEST_F(PsWriterActivityTest, ActivityChangesOfOneMatchReachOnlyItsWritersMatchStatuses) {
    PRESPsServiceWriterRW *first = recordingWriter();
    PRESPsServiceWriterRW *second = recordingWriter();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    const PRESPsServiceRemoteEndpointKey reader = {0x0a, 0x0b, 0x0c, 0x107};
    // Both matches are with the same remote reader, so a change applied by reader instead of by
    // match would show up in the second one.
    const REDAWeakReference firstMatch = match(first, reader, PRES_MATCH_STATE_ACTIVE);
    const REDAWeakReference secondMatch = match(second, reader, PRES_MATCH_STATE_ACTIVE);
    // A reference and not a copy, so calls recorded later are seen through it.
    std::vector<PsWlistenFakes::MatchStatusCall> &calls = psWlistenFakes().matchStatusCalls;

    LogCapture capture(&QAVLog_g_maskPres, QAVLog_LEVEL_CONTENT);
    EXPECT_EQ(inactive(firstMatch), 1);
    EXPECT_EQ(stateOf(firstMatch), PRES_MATCH_STATE_INACTIVE);
    EXPECT_EQ(stateOf(secondMatch), PRES_MATCH_STATE_ACTIVE);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].writer, first->handle);
    EXPECT_EQ(calls[0].changeKind, PRES_MATCH_CHANGE_BECAME_INACTIVE);
    EXPECT_EQ(calls[0].remoteReader.prefix.hostId, 0x0au);
    EXPECT_EQ(calls[0].remoteReader.objectId, 0x107u);
    EXPECT_TRUE(
        capture.contains("PRESPsService_writerActivityListenerOnRemoteReaderInactive:writer liveliness "
                         "change to BECAME_INACTIVE\n"))
        << capture.text();

    // Reported again: nothing changes, the pair was found.
    EXPECT_EQ(inactive(firstMatch), 1);
    // Only a change of state is passed on; the repeated report still returns 1 because the match
    // was found.
    EXPECT_EQ(calls.size(), 1u);
    // Active again; an active match reported active changes nothing.
    EXPECT_EQ(active(firstMatch), 1);
    EXPECT_EQ(active(secondMatch), 1);
    EXPECT_EQ(stateOf(firstMatch), PRES_MATCH_STATE_ACTIVE);
    // Of the two reports only the first was a change, so one call was added to the one from
    // before.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].writer, first->handle);
    EXPECT_EQ(calls[1].changeKind, PRES_MATCH_CHANGE_BECAME_ACTIVE);
}

TEST_F(PsWriterActivityTest, AMatchNotLinkedOrGoneIsNotChanged) {
    PRESPsServiceWriterRW *w = recordingWriter();
    ASSERT_NE(w, nullptr);
    // A match that is only created does not take part yet: both reports return 0, its state stays,
    // and nothing is logged. A reference that leads nowhere also returns 0, but with an error.
    const REDAWeakReference created = match(w, {1, 2, 3, 0x107}, PRES_MATCH_STATE_CREATED);
    LogCapture capture(&QAVLog_g_maskPres, QAVLog_LEVEL_ERROR | QAVLog_LEVEL_CONTENT);
    EXPECT_EQ(active(created), 0);
    EXPECT_EQ(inactive(created), 0);
    EXPECT_EQ(stateOf(created), PRES_MATCH_STATE_CREATED);
    EXPECT_TRUE(capture.lines().empty()) << capture.text();

    // Same table and index with another epoch, which is how a reference looks once its record has
    // gone.
    const REDAWeakReference gone = {created.manager, created.index, created.epoch + 2};
    EXPECT_EQ(inactive(gone), 0);
    EXPECT_TRUE(
        capture.contains("PRESPsService_writerActivityListenerOnRemoteReaderInactive:!goto WR pres writer "
                         "matching remote reader\n"))
        << capture.text();

    // The writer of an active match being destroyed.
    const REDAWeakReference linked = match(w, {1, 2, 3, 0x207}, PRES_MATCH_STATE_ACTIVE);
    w->handleStorage.head.state = PRES_ENTITY_STATE_BEING_DESTROYED;
    capture.clear();
    EXPECT_EQ(inactive(linked), 0);
    EXPECT_TRUE(capture.contains(
        "PRESPsService_writerActivityListenerOnRemoteReaderInactive:pres psWriter already destroyed\n"))
        << capture.text();
    // The writer is checked before the match is touched, so the state stays active when the report
    // is refused.
    EXPECT_EQ(stateOf(linked), PRES_MATCH_STATE_ACTIVE);
    w->handleStorage.head.state = PRES_ENTITY_STATE_ENABLED;
    EXPECT_TRUE(psWlistenFakes().matchStatusCalls.empty());
}

TEST_F(PsWriterActivityTest, AStateRequestIsAnsweredAfterTheNackResponseDelays) {
    PRESPsServiceWriterRW *w = writer();
    ASSERT_NE(w, nullptr);
    const REDAWeakReference m = match(w, {1, 2, 3, 0x107}, PRES_MATCH_STATE_ACTIVE);
    const COMMENDPresHandle ro = {m, 0};
    // Half a second past 100, so that the third case, which adds 1.5 s, lands exactly on 102 with
    // no fraction left.
    const QAVClockTime now = {100, 0x80000000};
    struct Case {
        QAVClockTime minimum;
        QAVClockTime maximum;
        int result;
        QAVClockTime time;
        QAVClockTime spreadBound;  // the spread is a random time up to this: at most 10 ms
    };
    const QAVClockTime fifth = {0, 0x33333333};  // 0.2 s
    const QAVClockTime tenMs = {0, 10 * QAVClockTime_FRACTION_PER_MILLISECOND};
    const Case cases[] = {
        {{0, 0}, {0, 0}, 0, {}, {}},
        {{0, 0}, fifth, 1, now, tenMs},
        {{1, 0x80000000}, {3, 0}, 1, {102, 0}, tenMs},
        {QAVClockTime_INFINITE, QAVClockTime_INFINITE, 1, QAVClockTime_INFINITE, {0, 0}},
    };
    // The minimum delay sets the time and the room up to the maximum allows a random spread. With
    // both at zero there is nothing to schedule, so the result is 0 and the times are not looked
    // at.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.maximum.frac);
        w->minNackResponseDelay = c.minimum;
        w->maxNackResponseDelay = c.maximum;
        // Negative seconds are no valid answer, so a callback that returns 1 without filling in
        // both values fails the comparisons.
        QAVClockTime time = {-5, 5};
        QAVClockTime spread = {-5, 5};
        EXPECT_EQ(activityListener()->onStateRequest(activityListener(), &time, &spread, &now, &ro, worker()),
                  c.result);
        if (c.result == 1) {
            EXPECT_EQ(QAVClockTime_compare(&time, &c.time), 0) << time.sec << " " << time.frac;
            EXPECT_GE(spread.sec, 0) << spread.frac;
            EXPECT_LE(QAVClockTime_compare(&spread, &c.spreadBound), 0) << spread.sec << " " << spread.frac;
        }
    }
}

TEST_F(PsWriterActivityTest, AnAcknowledgementModeTheHistoryRefusesIsKeptAndReported) {
    PRESPsServiceWriterRW *w = writer();
    ASSERT_NE(w, nullptr);
    const COMMENDPresHandle beyond = handle(w, 5);  // a channel the history does not have
    LogCapture capture(&QAVLog_g_maskPres, QAVLog_LEVEL_ERROR);
    COMMENDWriterActivityListener *a = activityListener();
    EXPECT_EQ(a->onRemoteReaderAckModeChanged(a, &beyond, 1, 1, worker()), 0);
    // The writer has taken on the new mode although the history refused it and the call returned
    // 0.
    EXPECT_EQ(w->acknowledgementMode, 1);
    EXPECT_TRUE(
        capture.contains("PRESPsService_writerActivityListenerOnRemoteReaderAckModeChanged:!setAckMode\n"))
        << capture.text();
    const COMMENDPresHandle h = handle(w);
    // Of the two numbers the second is the new mode: 1 and 0 leave the writer at 0.
    EXPECT_EQ(a->onRemoteReaderAckModeChanged(a, &h, 1, 0, worker()), 1);
    EXPECT_EQ(w->acknowledgementMode, 0);
}

// ---- writer-locator pairs, unreachable destinations, replaced instances ----

struct MonitoringListener {
    // Unlike the writer listener, this record carries a data pointer, so the callbacks find their
    // object through it and the record may lie anywhere in the struct.
    PRESPsServiceStatusListener record = {};
    struct Pair {
        bool added;
        const PRESLocalEndpoint *writer;
        MIGGuid guid;
        QAVNetioLocator locator;
    };
    std::vector<Pair> pairs;
    static void onNew(void *data, const PRESLocalEndpoint *writer, const QAVNetioLocator *locator,
                      REDAWorker *) {
        // The guid and the locator are copied while the call lasts; the writer is kept as a bare
        // pointer and only compared later.
        static_cast<MonitoringListener *>(data)->pairs.push_back({true, writer, writer->guid, *locator});
    }
    static void onDeleted(void *data, const PRESLocalEndpoint *writer, const QAVNetioLocator *locator,
                          REDAWorker *) {
        static_cast<MonitoringListener *>(data)->pairs.push_back({false, writer, writer->guid, *locator});
    }
};

TEST_F(PsWriterListenerTest, WriterLocatorPairsOfUserWritersReachTheStatusListener) {
    PRESPsServiceWriterRW *w = writer();
    ASSERT_NE(w, nullptr);
    MonitoringListener monitoring;
    monitoring.record = {&monitoring, MonitoringListener::onNew, MonitoringListener::onDeleted, nullptr,
                         nullptr};
    QAVNetioLocator locator = {};
    locator.port = 7411;
    const COMMENDPresHandle h = handle(w);
    const uint32_t id = w->handleStorage.head.guid.objectId;
    COMMENDWriterStatusListener *s = statusListener();

    // Without a status listener the pair is accepted.
    EXPECT_EQ(s->onNewWriterLocatorPair(s, &h, id, &locator, worker()), 1);
    ASSERT_TRUE(PRESPsService_setStatusListener(service(), &monitoring.record, worker()));
    EXPECT_EQ(s->onNewWriterLocatorPair(s, &h, id, &locator, worker()), 1);
    EXPECT_EQ(s->onDeletedWriterLocatorPair(s, &h, id, &locator, worker()), 1);
    ASSERT_EQ(monitoring.pairs.size(), 2u);
    EXPECT_TRUE(monitoring.pairs[0].added);
    EXPECT_FALSE(monitoring.pairs[1].added);
    // The writer's own handle, which names it to the layer above without a look-up.
    EXPECT_EQ(monitoring.pairs[0].writer, &w->handleStorage.head);
    EXPECT_EQ(monitoring.pairs[1].writer, &w->handleStorage.head);
    EXPECT_EQ(monitoring.pairs[0].guid.objectId, id);
    EXPECT_EQ(monitoring.pairs[1].locator.port, 7411u);

    // A built-in writer's pair goes nowhere: not even its record is looked at.
    const COMMENDPresHandle stale = {{w->handleStorage.recordWR.manager, 12345, 3}, 0};
    LogCapture capture(&QAVLog_g_maskPres, QAVLog_LEVEL_ERROR);
    // The object id alone settles it. The handle is stale, and the call still succeeds without an
    // error.
    EXPECT_EQ(s->onNewWriterLocatorPair(s, &stale, 0x000100C2, &locator, worker()), 1);
    EXPECT_EQ(monitoring.pairs.size(), 2u);
    EXPECT_TRUE(capture.lines().empty()) << capture.text();
    // A user writer's pair with a stale reference fails.
    EXPECT_EQ(s->onDeletedWriterLocatorPair(s, &stale, id, &locator, worker()), 0);
    // The listener is a local of this test and has to be taken out of the service before it goes.
    ASSERT_TRUE(PRESPsService_setStatusListener(service(), nullptr, worker()));
}

TEST_F(PsWriterListenerTest, AnUnreachableDestinationReachesTheListenerChainOnly) {
    AppListener app;
    PRESPsServiceWriterRW *w = writerListenedBy(app, PRES_STATUS_DESTINATION_UNREACHABLE);
    ASSERT_NE(w, nullptr);
    const COMMENDPresHandle h = handle(w);
    const MIGGuid reader = {{1, 0x02030405, 0xa0b0c0d0}, 0x107};
    QAVNetioLocator locator = {};
    locator.port = 9;
    // Remembered in order to show that this report goes to the listener alone and leaves no mark
    // in the status condition, unlike a replaced instance.
    const uint32_t changed = w->handleStorage.statusCondition.changedStatuses;
    COMMENDWriterSampleListener *l = sampleListener();
    ASSERT_EQ(l->onDestinationUnreachable(l, &h, &reader, &locator, worker()), 1);
    ASSERT_EQ(app.unreachable.size(), 1u);
    // The remote reader's guid as a key hash: the four numbers one after the other, each in four
    // bytes with the highest first, so 0x107 ends up as 0, 0, 1, 7.
    const unsigned char expected[16] = {0, 0, 0, 1, 2, 3, 4, 5, 0xa0, 0xb0, 0xc0, 0xd0, 0, 0, 1, 7};
    EXPECT_EQ(memcmp(app.unreachable[0].keyHash.value, expected, 16), 0);
    EXPECT_EQ(app.unreachable[0].keyHash.length, 16u);
    EXPECT_EQ(app.unreachable[0].isValid, 1);
    EXPECT_EQ(app.unreachableLocators[0].port, 9u);
    EXPECT_EQ(w->handleStorage.statusCondition.changedStatuses, changed);

    // A listener that does not ask for it is not called; the report still succeeds.
    w->listenerMask = 0;
    // The answer to the engine does not depend on whether somebody listened.
    ASSERT_EQ(l->onDestinationUnreachable(l, &h, &reader, &locator, worker()), 1);
    EXPECT_EQ(app.unreachable.size(), 1u);
}

TEST_F(PsWriterListenerTest, TheInstanceReplacedEventRaisesTheStatusOfAnEnabledWriter) {
    // The event is a one-shot, so each run returns 0 whether it was delivered or not. What differs
    // is where the news goes: to a listener that asked for it, or else into the status condition.
    AppListener app;
    PRESPsServiceWriterRW *w = writerListenedBy(app, PRES_STATUS_INSTANCE_REPLACED);
    ASSERT_NE(w, nullptr);
    // Only the reference's index and epoch travel: the manager is the tables'.
    ASSERT_EQ(w->handleStorage.recordWR.manager, service()->writerTable.table.manager);
    MIGKeyHash keyHash = {};
    keyHash.value[3] = 4;
    keyHash.length = 16;
    const PRESPsServiceInstanceReplacedEventStorage storage =
        PRESPsService_makeInstanceReplacedEventStorage(&w->handleStorage.recordWR, &keyHash);
    QAVEventGeneratorListener *event = &service()->eventListeners.instanceReplaced;

    EXPECT_EQ(runEvent(event, storage, at(1)), 0);
    ASSERT_EQ(app.replaced.size(), 1u);
    EXPECT_EQ(app.replaced[0].keyHash.value[3], 4);
    EXPECT_EQ(app.replaced[0].keyHash.length, 16u);
    EXPECT_EQ(app.replaced[0].isValid, 1);
    // The listener took the status, so it is not left behind as changed.
    EXPECT_EQ(w->handleStorage.statusCondition.changedStatuses & PRES_STATUS_INSTANCE_REPLACED, 0u);

    // Nobody listening: the status condition keeps it.
    w->listenerMask = 0;
    EXPECT_EQ(runEvent(event, storage, at(1)), 0);
    EXPECT_EQ(app.replaced.size(), 1u);
    EXPECT_NE(w->handleStorage.statusCondition.changedStatuses & PRES_STATUS_INSTANCE_REPLACED, 0u);

    // A writer being deleted ends the event quietly.
    w->listenerMask = PRES_STATUS_INSTANCE_REPLACED;
    // The mask was restored just above, so only the writer's state can be what keeps the listener
    // from being called.
    w->handleStorage.head.state = PRES_ENTITY_STATE_BEING_DESTROYED;
    LogCapture capture(&QAVLog_g_maskPres, QAVLog_LEVEL_ERROR);
    EXPECT_EQ(runEvent(event, storage, at(1)), 0);
    EXPECT_EQ(app.replaced.size(), 1u);
    EXPECT_TRUE(capture.lines().empty()) << capture.text();
    w->handleStorage.head.state = PRES_ENTITY_STATE_ENABLED;
}

// The reliable engine writer of an enabled writer calls the service's listeners as it matches a
// remote reader that does not acknowledge positively and whose locator no transport reaches.
TEST_F(PsWriterActivityTest, TheReliableEngineWriterReportsThroughTheServicesListeners) {
    // Here no callback is called by hand: one call to the real engine has to set off both the
    // change of the acknowledgement mode and the report of the unreachable locator.
    AppListener app;
    PRESPsServiceWriterRW *w = writerListenedBy(app, PRES_STATUS_DESTINATION_UNREACHABLE);
    ASSERT_NE(w, nullptr);
    const PRESPsServiceRemoteEndpointKey reader = {7, 8, 9, 0x107};
    // The match has to exist first, because its handle is given to the engine together with the
    // remote reader.
    const COMMENDPresHandle matchHandle = {match(w, reader, PRES_MATCH_STATE_ACTIVE), 0};
    QAVNetioLocator nowhere = {};
    nowhere.transport = 0x7777;  // no such transport
    nowhere.port = 7411;
    QAVNetioLocatorList unicast = {1, 1, &nowhere};
    COMMENDRemoteReaderProperty property = {};
    property.unicastLocators = &unicast;
    property.filterIndex = COMMEND_FILTER_INDEX_NONE;
    property.disablePositiveAcks = 1;
    const MIGGuid guid = {{7, 8, 9}, 0x107};
    COMMENDWriterService *srw = service()->srWriterService;
    LogCapture capture;  // the engine reports the unreachable locator too
    ASSERT_TRUE(srw->assertRemoteReader(srw, &w->channels.engineWriters[0].reliable, nullptr, &guid,
                                        &matchHandle, &property, worker()));
    // Read straight after the call returns, so the reports are expected to come from within it and
    // not from a later event.
    EXPECT_EQ(w->acknowledgementMode, 1);
    ASSERT_EQ(app.unreachable.size(), 1u);
    EXPECT_EQ(app.unreachable[0].keyHash.value[3], 7);
    // The last byte of the object id 0x107, while the byte at index 3 above is the low end of the
    // guid's first number.
    EXPECT_EQ(app.unreachable[0].keyHash.value[15], 0x07);
    EXPECT_EQ(app.unreachableLocators[0].port, 7411u);
    // Undoes the assertion, so the engine writer is not left with the made-up remote reader when
    // the fixture destroys the writer.
    srw->removeRemoteReader(srw, w->handleStorage.head.guid.objectId, &guid, worker());
}

}  // namespace
}  // namespace prestest
