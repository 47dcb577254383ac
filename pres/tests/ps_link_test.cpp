// Linking local writers and readers with remote endpoints on a real service and reliability
// engine: the matching records and their states, the remote endpoint registered with the engine's
// writer and reader services (asked back through the engines' own operations), the remote
// writer's queue in the reader, the matched statuses and the match hook, and what the walks do at
// the matching-table maximum, on an incompatible pair and at a queue's remote-writer limit. The
// remote endpoints are written straight into their tables, as discovery's assertion would leave
// them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "commend/reader/reader_service.h"
#include "commend/reader/reader_statistics.h"
#include "commend/srr/sr_reader_service.h"
#include "commend/writer/writer_service.h"
#include "platform/osapi/heap.h"
#include "platform/reda/cursor.h"
#include "platform/reda/fast_buffer_pool.h"
#include "platform/tests/log_capture.h"
#include "pres/participant/content_filtered_topic.h"
#include "pres/participant/ps_endpoint.h"
#include "pres/reader/ps_reader_queue_records.h"
#include "pres/reader/reader_queue_steps.h"
#include "pres/reader/virtual_writer_list.h"
#include "pres/service/ps_enable.h"
#include "pres/service/ps_link.h"
#include "pres/service/ps_rematch.h"
#include "pres/service/ps_remote_endpoint.h"
#include "pres/service/ps_service_internal.h"
#include "pres/service/ps_writer_filter.h"
#include "pres/tests/participant_fixture.h"
#include "pres/tests/ps_enable_reader_fakes.h"
#include "pres/tests/ps_endpoint_fixture.h"
#include "pres/tests/ps_match_support.h"
#include "pres/tests/ps_reader_fixture.h"
#include "pres/tests/ps_remote_sample.h"
#include "writer_history/driver/driver.h"
#include "writer_history/plugin/plugin.h"

namespace prestest {
namespace {

// The remote endpoints of these tests share one GUID prefix and differ in the object id alone. Its
// low octet is the entity kind and the rest numbers the endpoint: 0x107 is number 1 of kind 0x07,
// a keyed reader. Further channels of one writer add 0x100 each, so ids in a test must leave room
// for them.
MIGGuid PsLink_remoteGuid(uint32_t objectId) {
    return {{0x11111111, 0x22222222, 0x33333333}, objectId};
}

// The line that tells of the remote reader of object id 0x107 registered with the reliable writer
// service for the engine writer of the given object id.
std::string PsLink_reliableReaderAssertedLine(uint32_t engineWriterId) {
    // The text comes to 131 characters and a terminator, so it fits. If the message grows past the
    // array, snprintf cuts it and the tests that search the log for the whole line fail.
    char line[160];
    snprintf(line, sizeof(line),
             "PRESPsService_linkToRemoteReader:assert remote 0X11111111,0X22222222,0X33333333,0X107, local "
             "0x%08X in reliable writer service\n",
             engineWriterId);
    return line;
}

// A local endpoint's listener that keeps every matched, liveliness-changed (for a writer: its
// reliable readers' activity) and incompatible-QoS status it is given.
template <typename Listener, typename Endpoint>
struct StatusSpy {
    Listener listener = {};  // first: the listener's address is the spy's
    std::vector<PRESMatchedStatus> matched;
    std::vector<PRESLivelinessChangedStatus> liveliness;
    std::vector<PRESIncompatibleQosStatus> incompatible;

    // One body serves the three status callbacks: the second template argument names the vector to
    // append to, so each instantiation is a plain function with the signature its listener slot
    // needs. The cast from the listener back to the spy holds as long as listener stays the first
    // member. The status is stored by value, so a test can still read it after the callback has
    // returned.
    template <typename Status, std::vector<Status> StatusSpy::*kept>
    static void keep(Listener *l, Endpoint *, const Status *status, REDAWorker *) {
        (reinterpret_cast<StatusSpy *>(l)->*kept).push_back(*status);
    }
};

// Spy for a local writer. The three vectors are declared in the base, so a pointer such as
// &WriterSpy::matched has the base's member type and fits the template parameter of keep.
struct WriterSpy : StatusSpy<PRESPsWriterListener, PRESPsWriter> {
    WriterSpy() {
        listener.onPublicationMatched = keep<PRESMatchedStatus, &WriterSpy::matched>;
        listener.onLivelinessChanged = keep<PRESLivelinessChangedStatus, &WriterSpy::liveliness>;
        listener.onOfferedIncompatibleQos = keep<PRESIncompatibleQosStatus, &WriterSpy::incompatible>;
    }
    // The status kinds the listener is registered for, one bit for each callback set in the
    // constructor. writer() passes this mask to create together with the listener, and 0 when
    // there is no spy.
    static constexpr uint32_t MASK = PRES_STATUS_PUBLICATION_MATCHED |
                                     PRES_STATUS_RELIABLE_READER_ACTIVITY_CHANGED |
                                     PRES_STATUS_OFFERED_INCOMPATIBLE_QOS;
};

// Spy for a local reader. Its liveliness status counts the matched remote writers whether they are
// reliable or not, unlike the writer's, which counts reliable readers.
struct ReaderSpy : StatusSpy<PRESPsReaderListener, PRESPsReader> {
    ReaderSpy() {
        listener.onSubscriptionMatched = keep<PRESMatchedStatus, &ReaderSpy::matched>;
        listener.onLivelinessChanged = keep<PRESLivelinessChangedStatus, &ReaderSpy::liveliness>;
        listener.onRequestedIncompatibleQos = keep<PRESIncompatibleQosStatus, &ReaderSpy::incompatible>;
    }
    // One bit for each of the three callbacks above; reader() passes it with the listener.
    static constexpr uint32_t MASK = PRES_STATUS_SUBSCRIPTION_MATCHED | PRES_STATUS_LIVELINESS_CHANGED |
                                     PRES_STATUS_REQUESTED_INCOMPATIBLE_QOS;
};

// The service's match hook, recording each new pair.
struct MatchHook {
    PRESPsServiceStatusListener listener = {};
    std::vector<std::pair<MIGGuid, MIGGuid>> pairs;
    MatchHook() {
        // The callbacks get this address back as their data argument, so a hook must not be copied
        // or moved once made, and must live as long as the service's statusListener points to its
        // listener. Tests with a local hook set that pointer back to null as their last step.
        listener.listenerData = this;
        // The slot takes a plain function pointer, which a lambda without captures converts to;
        // the hook is therefore reached through data and not through a capture.
        listener.onNewMatchingPair = [](void *data, const PRESLocalEndpoint *local, const MIGGuid *remote,
                                        REDAWorker *) {
            static_cast<MatchHook *>(data)->pairs.emplace_back(local->guid, *remote);
        };
    }
};

// What the strict reliable reader service was given with each remote writer; the service's own
// operation then registers it.
struct RemoteWriterSpy {
    // One registration as the service saw it: the engine reader's key, the writer's GUID (for a
    // further channel, that channel's GUID) and the property the link code built for it.
    struct Call {
        uint32_t readerKey;
        MIGGuid writerGuid;
        COMMENDRemoteWriterProperty property;
    };
    // These members are static because the service's slot holds a bare function pointer with no
    // place for an object of the test's. They outlive a test, so SetUp clears the calls and
    // TearDown puts the service's own function back.
    static std::vector<Call> calls;
    static COMMENDReaderServiceAssertRemoteWriterFunction original;
    static bool assertRemoteWriter(COMMENDReaderService *service, uint32_t readerKey, const MIGGuid *guid,
                                   const COMMENDPresHandle *writerHandle,
                                   const COMMENDPresHandle *activityHandle, const void *description,
                                   REDAWorker *worker) {
        // The property is copied before the service's operation runs, so the checks see what was
        // passed in, whatever becomes of the caller's object later.
        calls.push_back({readerKey, *guid, *static_cast<const COMMENDRemoteWriterProperty *>(description)});
        // The call goes on with unchanged arguments, so the engine's state is the real one and
        // engineHasRemoteWriter gives true answers while the spy is in place.
        return original(service, readerKey, guid, writerHandle, activityHandle, description, worker);
    }
};
std::vector<RemoteWriterSpy::Call> RemoteWriterSpy::calls;
// Null while the spy is not installed. TearDown takes a non-null value as the sign that the
// service's slot must be restored.
COMMENDReaderServiceAssertRemoteWriterFunction RemoteWriterSpy::original = nullptr;

// The same for remote readers on the strict reliable writer service.
struct RemoteReaderSpy {
    // The parts of a remote reader's property that the tests compare. They are picked out during
    // the call, since the channel list is reached through a pointer.
    struct Call {
        MIGGuid readerGuid;
        int32_t channelLocatorCount;  // -1: no channel list
        int32_t filterIndex;
        unsigned char filterSignature[16];
        int32_t durabilityKind;
        int32_t legacyFragmentNumbering;
    };
    // Static for the same reason as in RemoteWriterSpy: the replaced function has no object of the
    // test's to write to.
    static std::vector<Call> calls;
    static COMMENDWriterServiceAssertRemoteReaderFunction original;
    static bool assertRemoteReader(COMMENDWriterService *service, const REDAWeakReference *writerWR,
                                   void *slot, const MIGGuid *guid, const COMMENDPresHandle *handle,
                                   const void *description, REDAWorker *worker) {
        const auto *property = static_cast<const COMMENDRemoteReaderProperty *>(description);
        // A missing channel list is kept as -1, apart from a list of length 0. A writer without
        // channels passes no list, while a writer with channels passes the locators of the channel
        // being registered.
        Call call = {*guid,
                     property->channelLocators != nullptr ? (int32_t)property->channelLocators->length : -1,
                     property->filterIndex,
                     {},
                     property->durabilityKind,
                     property->legacyFragmentNumbering};
        // An array member cannot be initialised from another array in the braces above, so the
        // signature starts as zeros and is copied here, before the call is stored.
        memcpy(call.filterSignature, property->filterSignature, sizeof(call.filterSignature));
        calls.push_back(call);
        return original(service, writerWR, slot, guid, handle, description, worker);
    }
};
std::vector<RemoteReaderSpy::Call> RemoteReaderSpy::calls;
COMMENDWriterServiceAssertRemoteReaderFunction RemoteReaderSpy::original = nullptr;

// A test makes local endpoints with writer and reader, leaves remote ones in their tables with
// remoteWriter and remoteReader, and runs a link event with linkLocal or linkRemote. It then reads
// the outcome from three places: the matching record (writerMatch, readerMatch), the engine
// (engineHasRemoteReader, engineHasRemoteWriter) and the endpoint's statuses or spy.
class PsLinkTest : public PsEndpointTest {
protected:
    // Keyed readers' collators take real samples of Pair.
    void configure() override { PsReader_usePairPlugin(&plugin); }
    void SetUp() override {
        PsEndpointTest::SetUp();
        // A failed ASSERT in the base's SetUp returns from that function alone, so the failure has
        // to be asked for here before the participant, topic and service it should have made are
        // used.
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(PRESTopic_enable(topic, nullptr, worker()));
        // The reference that remoteReader and remoteWriter write into their records. A remote
        // endpoint counts as being on the local topic through this reference, so it must be
        // fetched before the first remote record is made.
        ASSERT_TRUE(PRESParticipant_getTopicTypeWR(f.participant, &topicTypeWR, &topic->recordWR, worker()));
        publisher = writerGroup("", 0);
        subscriber = readerGroup("", 0);
        // The two groups are made and enabled once here; writer and reader later create their
        // endpoints in them and enable each endpoint themselves.
        ASSERT_TRUE(table()->enableGroup(table(), nullptr, publisher, worker()));
        ASSERT_TRUE(table()->enableGroup(table(), nullptr, subscriber, worker()));
        // The call lists are static and still hold what the test before this one recorded.
        RemoteWriterSpy::calls.clear();
        RemoteReaderSpy::calls.clear();
        // The participant has no transports, so no remote locator is reachable; the writer
        // services ask the service whether to go on without it, and the answer is yes.
        COMMENDWriterSampleListener &samples = service()->writerSampleListener;
        // A callback that is already in place is left alone. The flag set below remembers that the
        // slot was filled here, so TearDown empties it in that case and no other.
        if (samples.onDestinationUnreachable == nullptr) {
            samples.onDestinationUnreachable = [](COMMENDWriterSampleListener *, const COMMENDPresHandle *,
                                                  const MIGGuid *, const QAVNetioLocator *,
                                                  REDAWorker *) { return 1; };
            unreachableStandIn = true;
        }
    }
    // Undoes what the test changed in the service before the base tears the service down. This
    // also covers a test that a failed ASSERT ended early, while a spy was still installed.
    void TearDown() override {
        if (RemoteWriterSpy::original != nullptr) {
            service()->srReaderService->assertRemoteWriter = RemoteWriterSpy::original;
            RemoteWriterSpy::original = nullptr;
        }
        // A test may have put the function back already; it then left original null and this block
        // is skipped.
        if (RemoteReaderSpy::original != nullptr) {
            service()->srWriterService->assertRemoteReader = RemoteReaderSpy::original;
            RemoteReaderSpy::original = nullptr;
        }
        // The service can be missing when SetUp failed early. The two blocks above need no such
        // test, because original is set just from a service that exists.
        if (service() != nullptr) {
            service()->statusListener = nullptr;
            if (unreachableStandIn) {
                service()->writerSampleListener.onDestinationUnreachable = nullptr;
            }
        }
        PsEndpointTest::TearDown();
    }
    // Call it while the spy is not installed: a second call in a row would save the spy's own
    // function as original, and the first registration would then call itself without end. The
    // tests that install it once per case restore the slot at the end of each case.
    void spyOnRemoteWriters() {
        RemoteWriterSpy::original = service()->srReaderService->assertRemoteWriter;
        service()->srReaderService->assertRemoteWriter = RemoteWriterSpy::assertRemoteWriter;
    }
    // The same precondition as spyOnRemoteWriters: the slot must hold the service's own function
    // when this is called.
    void spyOnRemoteReaders() {
        RemoteReaderSpy::original = service()->srWriterService->assertRemoteReader;
        service()->srWriterService->assertRemoteReader = RemoteReaderSpy::assertRemoteReader;
    }

    // An enabled keyed writer with one channel per expression given, each on a locator of its own
    // (none: no channels); adjust changes its property before it is created.
    PRESLocalEndpoint *writer(int32_t reliability, const std::vector<std::string> &channelExpressions = {},
                              WriterSpy *spy = nullptr,
                              const std::function<void(PRESPsWriterProperty *)> &adjust = {}) {
        PRESPsWriterProperty property = PRES_PS_WRITER_PROPERTY_DEFAULT;
        property.reliability.kind = reliability;
        char filterName[] = "DDSSQL";
        const int32_t channels = (int32_t)channelExpressions.size();
        // The locator filters below hold pointers into these strings, so they are a copy owned by
        // this function. The strings, filters, policies and filterName must all stay alive until
        // create has returned, since the property points to them.
        std::vector<std::string> expressions = channelExpressions;
        std::vector<PRESLocatorFilter> filters((size_t)channels);
        std::vector<PRESLocatorFilterPolicy> policies((size_t)channels);
        for (int32_t i = 0; i < channels; ++i) {
            std::string &expression = expressions[(size_t)i];
            filters[(size_t)i] = {};
            filters[(size_t)i].locators.count = 1;
            // Channel i takes the locator made from 10 + i, so three channels are on 10, 11 and
            // 12. Distinct locators let a test see that a reader is registered with its channel's
            // own.
            filters[(size_t)i].locators.locators[0] = Pres_locator((uint8_t)(10 + i), 7500);
            // The first number is the room with the terminator, the second the length without it:
            // for "x < 3" they are 6 and 5.
            filters[(size_t)i].expression = {(int32_t)expression.size() + 1, (int32_t)expression.size(),
                                             expression.data()};
        }
        // With no expressions the property keeps its defaults and the writer has no channels. It
        // then serves its readers through entry 0 of its engine writers, and filters for them
        // itself by filter index.
        if (channels > 0) {
            property.locatorFilter = {channels, channels, filters.data(), filterName, 0, 0, nullptr};
            // Channel 0 passes every sample; no filter passes the others any.
            policies[0].passAll = 1;
            property.locatorFilterPolicy = {nullptr, nullptr, nullptr, channels, channels, policies.data()};
        }
        // Runs after the settings above, so it can override them, and before create, which reads
        // the property.
        if (adjust) {
            adjust(&property);
        }
        PRESLocalEndpoint *w =
            create(publisher, PRES_ENTITY_KIND_WRITER_WITH_KEY, &property, nullptr, nullptr,
                   spy != nullptr ? &spy->listener : nullptr, spy != nullptr ? WriterSpy::MASK : 0);
        // The function returns a value, so it cannot use ASSERT. A failure is recorded here and
        // the null goes to the caller, which asserts on it before using the writer.
        EXPECT_NE(w, nullptr);
        if (w != nullptr) {
            EXPECT_TRUE(table()->enableLocalEndpoint(table(), nullptr, w, worker()));
        }
        return w;
    }
    // Creates and enables a local reader. The kind decides where its writers' queues live: a
    // reader with key has a collator, one without key a reader queue, and the tests look at one or
    // the other accordingly.
    PRESLocalEndpoint *reader(MIGEntityId kind, int32_t reliability, ReaderSpy *spy = nullptr,
                              int32_t durability = PRES_DURABILITY_VOLATILE, int32_t directCommunication = 1,
                              const std::function<void(PRESPsReaderProperty *)> &adjust = {}) {
        PRESPsReaderProperty property = PRES_PS_READER_PROPERTY_DEFAULT;
        property.reliability.kind = reliability;
        // directCommunication is the second member of the durability policy. With 0, a transient
        // reader is to get stored samples from a persistence service and not straight from an
        // ordinary writer.
        property.durability = {durability, directCommunication};
        if (adjust) {
            adjust(&property);
        }
        PRESLocalEndpoint *r =
            create(subscriber, kind, &property, nullptr, nullptr, spy != nullptr ? &spy->listener : nullptr,
                   spy != nullptr ? ReaderSpy::MASK : 0);
        // As in writer, the failure is recorded and the caller asserts on the null it gets.
        EXPECT_NE(r, nullptr);
        if (r != nullptr) {
            EXPECT_TRUE(table()->enableLocalEndpoint(table(), nullptr, r, worker()));
        }
        return r;
    }

    // Writes a remote endpoint record as a complete assertion leaves it (valid, no partition).
    template <typename RO, typename RW>
    REDAWeakReference addRemote(const PRESPsServiceTable &remoteTable, const MIGGuid &guid, const RO &ro,
                                const std::function<void(RW *)> &fill) {
        // The rematch tests call this again with a GUID that already has a record, which stands
        // for the endpoint being asserted anew. The key comes from the GUID, so the same record is
        // written again.
        return PsMatch_writeRemoteRecord(
            service(), remoteTable, PRESPsServiceRemoteEndpointKey_fromGuid(guid), &ro,
            [&fill](void *area) {
                auto *rw = static_cast<RW *>(area);
                // The defaults are set before fill runs, so a test can replace them, for instance
                // put the endpoint in partition "A". On a second assertion they also take the
                // record out of such a partition again.
                rw->partitionWR = REDA_WEAK_REFERENCE_INVALID;
                rw->valid = 1;
                if (fill) {
                    fill(rw);
                }
            },
            worker());
    }
    // adjust changes the read-only area, where topic, reliability, locators and liveliness are;
    // fill changes the read-write area, where partition, deadline and content filter are. A later
    // assertion that changes something, as in the rematch tests, does it through fill.
    REDAWeakReference remoteReader(const MIGGuid &guid, bool reliable,
                                   const std::function<void(PRESPsServiceRemoteReaderRO *)> &adjust = {},
                                   const std::function<void(PRESPsServiceRemoteReaderRW *)> &fill = {}) {
        PRESPsServiceRemoteReaderRO ro = {};
        ro.topicTypeWR = topicTypeWR;
        ro.reliable = reliable ? 1 : 0;
        ro.unicast.locators.count = 1;
        ro.unicast.locators.locators[0] = Pres_locator(2, 7600);
        // What a default reader asks for: no liveliness lease and no deadline.
        ro.liveliness.leaseDuration = QAVClockTime_INFINITE;
        // Last, so that a test can override what was set above, such as the topic reference or the
        // locator count.
        if (adjust) {
            adjust(&ro);
        }
        return addRemote<PRESPsServiceRemoteReaderRO, PRESPsServiceRemoteReaderRW>(
            service()->remoteReaderTable, guid, ro, [fill](PRESPsServiceRemoteReaderRW *rw) {
                // The deadline is in the read-write area, which starts from whatever the record
                // holds, so it is set on each assertion. A reader that once asked for one second
                // goes back to none when it is asserted again without fill.
                rw->deadline = QAVClockTime_INFINITE;
                if (fill) {
                    fill(rw);
                }
            });
    }
    // The content filter an assertion leaves in a remote reader of the SQL filter class: the
    // announced property packed into a buffer of the service's pool, and a compiled filter (its
    // signature first, first + 1, ...) in a buffer of the policy pool.
    void giveFilter(PRESPsServiceRemoteReaderRW *rw, const char *expression, unsigned char first = 0x51) {
        std::string text;
        const PRESContentFilterProperty announced = PsMatch_filterProperty(text, expression, {});
        REDAFastBufferPool *textPool = service()->readerFilterPropertyPool;
        REDAFastBufferPool *policyPool = service()->readerContentFilterPolicyPool;
        // These ASSERTs return from this helper alone. The test itself goes on after a failure
        // here, with the record as far as it was filled.
        ASSERT_NE(textPool, nullptr);
        ASSERT_NE(policyPool, nullptr);
        rw->contentFilter = {};
        rw->contentFilter.buffer = static_cast<char *>(REDAFastBufferPool_getBuffer(textPool));
        ASSERT_NE(rw->contentFilter.buffer, nullptr);
        // The copy below learns from maximumLength how much room it has, so the buffer and its
        // size have to be set first.
        rw->contentFilter.maximumLength = REDAFastBufferPool_getBufferSize(textPool);
        ASSERT_TRUE(PRESContentFilterProperty_copy(&rw->contentFilter, &announced));
        auto *policy = static_cast<PRESContentFilterPolicy *>(REDAFastBufferPool_getBuffer(policyPool));
        ASSERT_NE(policy, nullptr);
        *policy = PRESContentFilterPolicy{};
        policy->doFilter = 1;
        // With the default first value the signature runs from 0x51 to 0x60; with 0x61 it runs
        // from 0x61 to 0x70. Two filters given different first values therefore differ in their
        // signatures, by which the tests recognise them.
        for (int i = 0; i < 16; ++i) {
            policy->signature[i] = (unsigned char)(first + i);
        }
        // The record now holds the pool's buffer; it is not returned to the pool here.
        rw->contentFilterPolicy = policy;
    }
    // A remote writer of the given channels (their last-available numbers 7, 8, ...).
    REDAWeakReference remoteWriter(const MIGGuid &guid, bool reliable, int32_t channels = 1,
                                   const std::function<void(PRESPsServiceRemoteWriterRO *)> &adjust = {},
                                   const std::function<void(PRESPsServiceRemoteWriterRW *)> &fill = {}) {
        // adjust and fill work as in remoteReader: the first on the read-only area, the second on
        // the read-write area, each after the defaults.
        PRESPsServiceRemoteWriterRO ro = {};
        ro.topicTypeWR = topicTypeWR;
        ro.reliable = reliable ? 1 : 0;
        ro.unicast.locators.count = 1;
        ro.unicast.locators.locators[0] = Pres_locator(3, 7700);
        // A value well apart from the engine's whole window, so that the tests can tell that the
        // window given to the engine does not come from the queue the writer announces.
        ro.sendQueueSize = 32;
        if (adjust) {
            adjust(&ro);
        }
        return addRemote<PRESPsServiceRemoteWriterRO, PRESPsServiceRemoteWriterRW>(
            service()->remoteWriterTable, guid, ro, [channels, fill](PRESPsServiceRemoteWriterRW *rw) {
                // Stored as given, without a check, so a test can announce more channels than the
                // service takes and see the link walk refuse them.
                rw->channelCount = channels;
                if (channels > 1) {
                    // With more than one channel the two number arrays come from the heap; the
                    // record has room inside for a single channel.
                    QAVOsapiHeap_allocateArray(&rw->channelLastAvailableSn, channels, REDASequenceNumber);
                    QAVOsapiHeap_allocateArray(&rw->channelSnCopy, channels, REDASequenceNumber);
                } else {
                    // With one channel both pointers lead into the record itself: slot 0 is the
                    // last available number, slot 1 its copy. A copy of the record made by read
                    // still points to the slots of the original, not to its own.
                    rw->channelLastAvailableSn = &rw->inlineSn[0];
                    rw->channelSnCopy = &rw->inlineSn[1];
                }
                for (int32_t i = 0; i < channels; ++i) {
                    // Channel 0 gets number 7, channel 1 gets 8 and so on. The link passes the
                    // number on to the engine as the highest known one, where a test looks for it.
                    rw->channelLastAvailableSn[i] = {0, 7u + (uint32_t)i};
                    rw->channelSnCopy[i] = rw->channelLastAvailableSn[i];
                }
                if (fill) {
                    fill(rw);
                }
            });
    }

    // A record's read-write area, found by key or by reference; false when the table has no such
    // record.
    template <typename RW, typename Goto>
    bool readAt(const PRESPsServiceTable &t, Goto gotoRecord, RW *out) {
        // The three read helpers and the match lookups end here. gotoRecord places the cursor, by
        // key or by reference, and reports whether there was a record.
        REDACursor *cursor = PRESPsService_startCursor(&t, 1, "read", false, "Test", worker());
        // The order of the conditions matters: the area is copied only from a cursor that exists
        // and stands on a record. When false is returned, out may be untouched, so callers start
        // it at zero.
        bool found = cursor != nullptr && gotoRecord(cursor) &&
                     REDACursor_copyReadWriteArea(cursor, nullptr, out, (int32_t)sizeof(RW), 0, 0);
        // Finished whether or not the record was found; the cursor is released here once for both
        // outcomes.
        if (cursor != nullptr) {
            REDACursor_finish(cursor);
        }
        return found;
    }
    // Chosen when the second argument is a pointer, which is taken as the address of a key. Pass a
    // weak reference itself and not its address, or it ends up here and is read as a key.
    template <typename RW>
    bool read(const PRESPsServiceTable &t, const void *key, RW *out) {
        return readAt(
            t, [key](REDACursor *c) { return REDACursor_gotoKeyEqual(c, nullptr, key) != 0; }, out);
    }
    // Chosen for a weak reference. The lookup goes by the record's place in the table, so it finds
    // the record without knowing its key.
    template <typename RW>
    bool read(const PRESPsServiceTable &t, const REDAWeakReference &wr, RW *out) {
        return readAt(
            t, [&wr](REDACursor *c) { return REDACursor_gotoWeakReference(c, nullptr, &wr) != 0; }, out);
    }
    int32_t records(const PRESPsServiceTable &t) {
        REDACursor *cursor = PRESPsService_startCursor(&t, 1, "count", false, "Test", worker());
        // -1 stands for a cursor that could not be started, apart from the 0 of an empty table.
        const int32_t count = cursor != nullptr ? REDACursor_getTableRecordCount(cursor) : -1;
        if (cursor != nullptr) {
            REDACursor_finish(cursor);
        }
        return count;
    }
    bool writerMatch(const MIGGuid &remote, const PRESLocalEndpoint *local, PRESPsServiceWriterMatchRW *out) {
        // The key is the remote endpoint first and the local object id second. True means that the
        // pair has a record, not that it is linked: an incompatible pair keeps one in state
        // CREATED with matched 0, so callers check those fields too.
        const PRESPsServiceWriterMatchKey key = {PRESPsServiceRemoteEndpointKey_fromGuid(remote),
                                                 local->guid.objectId};
        return read(service()->writerMatchingRemoteReaderTable, &key, out);
    }
    bool readerMatch(const MIGGuid &channelWriter, const PRESLocalEndpoint *local,
                     PRESPsServiceReaderMatchRW *out) {
        // A remote writer has one record per channel with a reader, and each is found under the
        // channel's GUID. The first channel uses the writer's own GUID, the second that id plus
        // 0x100.
        const PRESPsServiceReaderMatchKey key = {PRESPsServiceRemoteEndpointKey_fromGuid(channelWriter),
                                                 local->guid.objectId};
        return read(service()->readerMatchingRemoteWriterTable, &key, out);
    }

    // Notes a sample of the channel writer on its record with reader r, as the sample path does.
    void noteSample(const PRESLocalEndpoint *r, const MIGGuid &channelWriter) {
        const PRESPsServiceReaderMatchKey key = {PRESPsServiceRemoteEndpointKey_fromGuid(channelWriter),
                                                 r->guid.objectId};
        REDACursor *cursor = PRESPsService_startCursor(&service()->readerMatchingRemoteWriterTable, 1, "note",
                                                       false, "Test", worker());
        ASSERT_NE(cursor, nullptr);
        ASSERT_TRUE(REDACursor_gotoKeyEqual(cursor, nullptr, &key));
        const auto *ro = static_cast<const PRESPsServiceReaderMatchRO *>(REDACursor_getReadOnlyArea(cursor));
        ASSERT_NE(ro, nullptr);
        // The noted values go into the record's read-only area, so that area no longer equals what
        // a link walk would write for a new pair. The walk must still take the record for its own
        // pair.
        PRESPsServiceReaderMatchRO_noteSample(ro, {0, 5}, {1, 0});
        REDACursor_finish(cursor);
    }
    // Leaves a record of reader r and the writer that names another remote writer record, under
    // the reader's area, as one of an earlier writer of the same GUID stands until it is removed.
    void staleReaderMatch(PRESLocalEndpoint *r, const MIGGuid &writer, const REDAWeakReference &otherWR) {
        // The reader's own reference is put in the stale record, which therefore differs from a
        // proper one just in the remote writer it names.
        PRESPsServiceReaderRW *rr = readerRecord(r);
        REDACursor *readers =
            PRESPsService_startCursor(&service()->readerTable, 1, "stale", false, "Test", worker());
        ASSERT_NE(readers, nullptr);
        ASSERT_TRUE(REDACursor_gotoWeakReference(readers, nullptr, &rr->handleStorage.recordWR));
        // A record of the matching table is asserted under the reader's exclusive area, so the
        // area is fetched from the reader's record first. The pointer is used after that cursor is
        // finished.
        REDAExclusiveArea *area = REDACursor_getRecordExclusiveArea(readers);
        REDACursor_finish(readers);
        REDACursor *matches = PRESPsService_startCursor(&service()->readerMatchingRemoteWriterTable, 1,
                                                        "stale", true, "Test", worker());
        ASSERT_NE(matches, nullptr);
        // The same key a link of this pair would use. The walk therefore runs into this record,
        // finds another remote writer's reference in it and cannot assert its own.
        const PRESPsServiceReaderMatchKey key = {PRESPsServiceRemoteEndpointKey_fromGuid(writer),
                                                 r->guid.objectId};
        const PRESPsServiceReaderMatchRO ro = {rr->handleStorage.recordWR, otherWR, 0, 0};
        PRESPsServiceReaderMatchRW rw = {};
        rw.state = PRES_MATCH_STATE_CREATED;
        // Starts at 1 so that the 0 checked below must have been written by the call. It proves
        // that the pair had no record before and that the stale one is really the record in the
        // table.
        int existed = 1;
        EXPECT_TRUE(REDACursor_assertRecordWithReadWriteArea(matches, nullptr, &existed, nullptr, &key, &ro,
                                                             &rw, area));
        EXPECT_EQ(existed, 0);
        REDACursor_finish(matches);
    }

    // The link events as the event thread runs them.
    void linkEvent(QAVEventGeneratorListener *listener, const REDAWeakReference &wr, uint32_t objectId) {
        // The event's storage is a fixed array of octets. The payload is copied in with memcpy, so
        // the array needs no particular alignment, and what the payload does not fill stays zero.
        unsigned char storage[QAVEventGenerator_STORAGE_SIZE] = {};
        // The payload is the endpoint's reference and its entity kind, the low octet of the object
        // id: 0x107 gives 0x07. The kind tells the listener whether the reference names a writer
        // or a reader.
        const PRESPsServiceLinkEventStorage event = {wr, objectId & 0xffu};
        memcpy(storage, &event, sizeof(event));
        QAVClockTime newTime = {};
        QAVClockTime newSnooze = {};
        const QAVClockTime zero = {};
        // The result is 0 also when the walk inside the event fails, as in the tests that look for
        // a !create line. A failed walk therefore shows in the log and in the records, not here.
        EXPECT_EQ(listener->onEvent(listener, &newTime, &newSnooze, &zero, &zero, &zero, storage, worker()),
                  0);
    }
    void linkLocal(PRESLocalEndpoint *endpoint) {
        // Local writers and readers have separate tables, so the kind decides which record the
        // reference is taken from. The event then walks the remote endpoints of the other kind and
        // links the local one with those that match.
        const REDAWeakReference &wr =
            PRESPsService_getEndpointKind(endpoint->guid.objectId) == PRES_ENDPOINT_KIND_WRITER
                ? writerRecord(endpoint)->handleStorage.recordWR
                : readerRecord(endpoint)->handleStorage.recordWR;
        linkEvent(&service()->eventListeners.linkToRemoteEndpoint, wr, endpoint->guid.objectId);
    }
    // The other direction: the event starts from the remote endpoint's record and walks the local
    // endpoints. Whichever event runs second finds the pair already recorded.
    void linkRemote(const REDAWeakReference &wr, const MIGGuid &guid) {
        linkEvent(&service()->eventListeners.linkToLocalEndpoint, wr, guid.objectId);
    }

    // Whether a writer service knows the remote reader on the engine writer: its matched
    // statistics are copied over the caller's record only for a matched reader.
    bool engineHasRemoteReader(COMMENDWriterService *engine, const REDAWeakReference &engineWriterWR,
                               const MIGGuid &guid) {
        // The buffer is larger than the header being asked for and aligned for it, and it starts
        // with a known pattern. The operation succeeds whether or not the reader is matched, so
        // its result alone does not answer the question.
        alignas(8) unsigned char record[4096];
        memset(record, 0xAB, sizeof(record));
        auto *statistics = reinterpret_cast<COMMENDMatchedSubscriptionStatistics *>(record);
        EXPECT_TRUE(engine->getMatchedSubscriptionStatistics(engine, statistics, &guid, &engineWriterWR, 0,
                                                             worker()));
        // A changed octet among the first four means that statistics were written and so that the
        // reader is matched. If all four still hold the pattern, the engine writer does not know
        // this reader.
        return record[0] != 0xAB || record[1] != 0xAB || record[2] != 0xAB || record[3] != 0xAB;
    }
    // The same for a reader service and one of its engine readers.
    bool engineHasRemoteWriter(COMMENDReaderService *engine, const REDAWeakReference &engineReaderWR,
                               const MIGGuid &guid) {
        // Here the record itself is filled with the pattern, and its first four octets are tested
        // in the same way as for the writer service.
        COMMENDMatchedPublicationStatistics statistics;
        memset(&statistics, 0xAB, sizeof(statistics));
        EXPECT_TRUE(engine->getMatchedPublicationStatistics(engine, &statistics, &guid, &engineReaderWR, 0,
                                                            worker()));
        const auto *octets = reinterpret_cast<const unsigned char *>(&statistics);
        return octets[0] != 0xAB || octets[1] != 0xAB || octets[2] != 0xAB || octets[3] != 0xAB;
    }

    // A reference into the service's counter, which moves as pairs are recorded. Tests that
    // compare before and after copy it into an int32_t first.
    int32_t &writerMatchCount() { return service()->count[PRES_PS_SERVICE_WRITER_READER_MATCH]; }
    int32_t &readerMatchCount() { return service()->count[PRES_PS_SERVICE_READER_WRITER_MATCH]; }

    // Set in SetUp and copied into each remote record, which puts the remote endpoints on the
    // topic of the local ones.
    REDAWeakReference topicTypeWR = REDA_WEAK_REFERENCE_INVALID;
    bool unreachableStandIn = false;
    // The groups in which writer and reader create their endpoints; both are made and enabled in
    // SetUp.
    PRESGroup *publisher = nullptr;
    PRESGroup *subscriber = nullptr;
};

// Links one pair from the writer's side and follows it through the record, the engine, the
// listener and the hook. The remote reader's own event then runs on the same pair and must leave
// all the counts as they are.
TEST_F(PsLinkTest, AReliableWriterAndARemoteReaderAreLinkedOnceAndTheEngineServesTheReader) {
    WriterSpy spy;
    MatchHook hook;
    service()->statusListener = &hook.listener;
    PRESLocalEndpoint *w = writer(PRES_RELIABILITY_RELIABLE, {}, &spy);
    ASSERT_NE(w, nullptr);
    PRESPsServiceWriterRW *rw = writerRecord(w);
    const MIGGuid remote = PsLink_remoteGuid(0x107);
    const REDAWeakReference remoteWR = remoteReader(remote, true);
    const int32_t countBefore = writerMatchCount();
    // A writer without channels has its engine writers in entry 0, one for each reliability. The
    // reference is taken now, to ask the engine before and after the link.
    const REDAWeakReference engineWriter = rw->channels.engineWriters[0].reliable;
    // Without this check a reader known from the start would make the later test of the engine
    // pass for nothing.
    ASSERT_FALSE(engineHasRemoteReader(service()->srWriterService, engineWriter, remote));

    // Started after the endpoints are made, so the text holds what linking logged and not what
    // creating them did.
    LogCapture capture(&QAVLog_g_maskPres);
    linkLocal(w);
    EXPECT_TRUE(capture.contains(PsLink_reliableReaderAssertedLine(w->guid.objectId))) << capture.text();
    EXPECT_TRUE(
        capture.contains("PRESPsService_linkToRemoteReader:writer liveliness change to NEW_ACTIVE\n"));

    PRESPsServiceWriterMatchRW match = {};
    ASSERT_TRUE(writerMatch(remote, w, &match));
    EXPECT_EQ(match.state, PRES_MATCH_STATE_ACTIVE);
    EXPECT_EQ(match.matched, 1);
    // Compared with the one flag as a whole, so a reader that had been given to the best-effort
    // service as well would fail here. The two engine checks below confirm it from the other side.
    EXPECT_EQ(match.assertedServices, PRES_MATCH_SERVICE_RELIABLE);
    EXPECT_EQ(writerMatchCount(), countBefore + 1);
    EXPECT_TRUE(engineHasRemoteReader(service()->srWriterService, engineWriter, remote));
    EXPECT_FALSE(
        engineHasRemoteReader(service()->beWriterService, rw->channels.engineWriters[0].bestEffort, remote));

    // The writer's listener got one new match and one more active reliable reader.
    ASSERT_EQ(spy.matched.size(), 1u);
    EXPECT_EQ(spy.matched[0].currentCount, 1);
    EXPECT_EQ(spy.matched[0].totalCount, 1);
    EXPECT_EQ(spy.matched[0].currentCountChange, 1);
    // The handle is the reader's GUID written as sixteen octets with the high octet of each word
    // first. Object id 0x107 ends in 07 at index 15, and the host word 0x11111111 starts with 11
    // at index 0.
    EXPECT_EQ(spy.matched[0].lastHandle.isValid, 1);
    EXPECT_EQ(spy.matched[0].lastHandle.keyHash.value[15], 0x07);  // big-endian words
    EXPECT_EQ(spy.matched[0].lastHandle.keyHash.value[0], 0x11);
    ASSERT_EQ(spy.liveliness.size(), 1u);
    EXPECT_EQ(spy.liveliness[0].aliveCount, 1);
    // Delivering the status to the listener resets the pending change while the counts stay. The
    // next test has writers without a listener, where the change remains at 1.
    EXPECT_EQ(rw->status.publicationMatched.currentCountChange, 0) << "taken by the listener";
    ASSERT_EQ(hook.pairs.size(), 1u);
    EXPECT_TRUE(PsMatch_sameGuid(hook.pairs[0].first, w->guid));
    EXPECT_TRUE(PsMatch_sameGuid(hook.pairs[0].second, remote));

    // The remote reader's own link event finds the pair recorded: nothing changes.
    linkRemote(remoteWR, remote);
    EXPECT_EQ(writerMatchCount(), countBefore + 1);
    EXPECT_EQ(spy.matched.size(), 1u);
    EXPECT_EQ(hook.pairs.size(), 1u);
    EXPECT_EQ(rw->status.publicationMatched.totalCount, 1);
    // The hook is a local object, so the service must stop pointing to it before the test returns.
    service()->statusListener = nullptr;
}

// Here the remote reader comes last, so a single event starting from it has to reach both writers.
// A best-effort reader asks for less than a reliable writer offers and so matches that one too.
TEST_F(PsLinkTest, ARemoteReaderAssertedAfterTheWritersIsLinkedWithEachMatchingWriter) {
    PRESLocalEndpoint *reliable = writer(PRES_RELIABILITY_RELIABLE);
    PRESLocalEndpoint *bestEffort = writer(PRES_RELIABILITY_BEST_EFFORT);
    ASSERT_NE(reliable, nullptr);
    ASSERT_NE(bestEffort, nullptr);
    const MIGGuid remote = PsLink_remoteGuid(0x207);
    // The record is written while the arguments are evaluated, so it is in the table by the time
    // the event for it runs.
    linkRemote(remoteReader(remote, false), remote);

    // A best-effort reader is served by the best-effort engine writers of both; only the
    // matched status changes (no reliable reader activity).
    for (PRESLocalEndpoint *w : {reliable, bestEffort}) {
        PRESPsServiceWriterRW *rw = writerRecord(w);
        PRESPsServiceWriterMatchRW match = {};
        ASSERT_TRUE(writerMatch(remote, w, &match));
        EXPECT_EQ(match.state, PRES_MATCH_STATE_ACTIVE);
        EXPECT_EQ(match.assertedServices, PRES_MATCH_SERVICE_BEST_EFFORT);
        // The service is chosen by what the reader asks for, not by what the writer could offer:
        // the reliable writer also serves this reader through its best-effort engine writer.
        EXPECT_TRUE(engineHasRemoteReader(service()->beWriterService,
                                          rw->channels.engineWriters[0].bestEffort, remote));
        EXPECT_EQ(rw->status.publicationMatched.currentCount, 1);
        EXPECT_EQ(rw->status.publicationMatched.currentCountChange, 1) << "no listener: still pending";
        EXPECT_EQ(rw->status.reliableReaderActivity.aliveCount, 0);
    }
    // Confirms for the reliable writer that its reliable engine writer was left out.
    EXPECT_FALSE(engineHasRemoteReader(service()->srWriterService,
                                       writerRecord(reliable)->channels.engineWriters[0].reliable, remote));
}

// A best-effort writer cannot satisfy a reliable reader. The pair still gets a record, because a
// later change of either side is judged again on that record and may link it.
TEST_F(PsLinkTest, AnIncompatiblePairKeepsAnUnlinkedRecordAndTellsTheWriter) {
    WriterSpy spy;
    PRESLocalEndpoint *w = writer(PRES_RELIABILITY_BEST_EFFORT, {}, &spy);
    ASSERT_NE(w, nullptr);
    const MIGGuid remote = PsLink_remoteGuid(0x307);
    remoteReader(remote, true);
    linkLocal(w);

    PRESPsServiceWriterMatchRW match = {};
    ASSERT_TRUE(writerMatch(remote, w, &match));
    EXPECT_EQ(match.state, PRES_MATCH_STATE_CREATED);
    EXPECT_EQ(match.matched, 0);
    EXPECT_EQ(match.assertedServices, 0u);
    ASSERT_EQ(spy.incompatible.size(), 1u);
    EXPECT_EQ(spy.incompatible[0].totalCount, 1);
    EXPECT_EQ(spy.incompatible[0].totalCountChange, 1);
    // Reliability is the one policy in which the two differ here, so it is the one the status must
    // name.
    EXPECT_EQ(spy.incompatible[0].lastPolicyId, 11);
    EXPECT_EQ(writerRecord(w)->status.offeredIncompatibleQos.totalCount, 1);
    // The listener took the status, so the total stays at 1 and the pending change is back at 0.
    EXPECT_EQ(writerRecord(w)->status.offeredIncompatibleQos.totalCountChange, 0);
    // An incompatible pair raises no matched status, not even one with a count of 0.
    EXPECT_TRUE(spy.matched.empty());
    EXPECT_FALSE(engineHasRemoteReader(service()->beWriterService,
                                       writerRecord(w)->channels.engineWriters[0].bestEffort, remote));
}

// The counterpart of the test before it: when the kinds or topics rule a match out for good, the
// walk leaves no record at all, so such pairs take no room in the matching table.
TEST_F(PsLinkTest, PairsThatCannotMeetGetNoRecord) {
    PRESLocalEndpoint *w = writer(PRES_RELIABILITY_RELIABLE);
    ASSERT_NE(w, nullptr);
    const int32_t recordsBefore = records(service()->writerMatchingRemoteReaderTable);
    struct Case {
        const char *what;
        uint32_t objectId;
        bool otherTopic;
    };
    // Each reader differs from a matching one in a single way: the first three in the object id,
    // the last in the topic its record names.
    const std::vector<Case> cases = {
        {"a keyless reader", 0x404, false},
        {"a built-in reader", 0x5c7, false},
        {"a reader never linked", 0x63d, false},
        {"a reader of another topic", 0x707, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        remoteReader(PsLink_remoteGuid(c.objectId), true, [&](PRESPsServiceRemoteReaderRO *ro) {
            if (c.otherTopic) {
                // The next index names another topic record than the writer's, while the rest of
                // the reader would match.
                ro->topicTypeWR.index += 1;
            }
        });
    }
    // One walk over the four readers. The record count is compared with its value before, so a
    // record for any of them would show.
    linkLocal(w);
    EXPECT_EQ(records(service()->writerMatchingRemoteReaderTable), recordsBefore);
    EXPECT_EQ(writerRecord(w)->status.publicationMatched.totalCount, 0);
}

class PsLinkMaximumTest : public PsLinkTest {
protected:
    // The base's settings are kept and the matching table is then held to one record, which makes
    // the second pair of the test the first one over the maximum.
    void configure() override {
        PsLinkTest::configure();
        f.property.matchingWriterReaderPair.allocation = {1, 1, 1};
    }
};

TEST_F(PsLinkMaximumTest, AtTheMaximumANewPairIsSkippedAndAnExistingOneSilently) {
    PRESLocalEndpoint *w = writer(PRES_RELIABILITY_RELIABLE);
    ASSERT_NE(w, nullptr);
    const MIGGuid first = PsLink_remoteGuid(0x107);
    const MIGGuid second = PsLink_remoteGuid(0x207);
    const REDAWeakReference firstWR = remoteReader(first, true);
    linkRemote(firstWR, first);
    // The table is now full. The test depends on it, so a wrong count ends it here.
    ASSERT_EQ(writerMatchCount(), 1);

    LogCapture capture(&QAVLog_g_maskPres);
    linkRemote(remoteReader(second, true), second);
    // The walk tells of the maximum and skips the pair: the reader gets no record and the writer's
    // count stays at 1.
    EXPECT_TRUE(capture.contains(
        "PRESPsService_linkToLocalWriter:pres writer matching remote reader exceed maximum count 1\n"))
        << capture.text();
    PRESPsServiceWriterMatchRW match = {};
    EXPECT_FALSE(writerMatch(second, w, &match));
    EXPECT_EQ(writerRecord(w)->status.publicationMatched.currentCount, 1);

    // Drops the line about the maximum that the second reader caused, so that the next check sees
    // what the first reader's event logs.
    capture.clear();
    // This pair has its record already and needs no new one, so a full table is no obstacle and
    // nothing may be logged about it.
    linkRemote(firstWR, first);
    EXPECT_FALSE(
        capture.contains("PRESPsService_linkToLocalWriter:pres writer matching remote reader exceed maximum "
                         "count 1\n"));
    EXPECT_EQ(writerMatchCount(), 1);
}

TEST_F(PsLinkTest, AFilteredReaderIsRegisteredOnlyOnTheChannelsItsFilterIntersects) {
    spyOnRemoteReaders();
    // The reader's filter will be "x > 5". Against "x < 3" and "x = 2" no value satisfies both,
    // while "x > 1" shares every value above 5, so the second channel alone can carry samples for
    // this reader.
    PRESLocalEndpoint *w = writer(PRES_RELIABILITY_RELIABLE, {"x < 3", "x > 1", "x = 2"});
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(writerRecord(w)->channels.count, 3);
    const MIGGuid remote = PsLink_remoteGuid(0x107);
    remoteReader(remote, true, {}, [this](PRESPsServiceRemoteReaderRW *rw) { giveFilter(rw, "x > 5"); });

    LogCapture capture(&QAVLog_g_maskPres);
    linkLocal(w);
    // The engine writer of channel n has the writer's object id plus n times 0x100, so the line
    // for the second channel names the id plus 0x100.
    EXPECT_TRUE(capture.contains(PsLink_reliableReaderAssertedLine(w->guid.objectId + 0x100)))
        << capture.text();
    // One call for three channels: the two that cannot deliver anything to the reader are not
    // registered at all.
    ASSERT_EQ(RemoteReaderSpy::calls.size(), 1u);
    EXPECT_EQ(RemoteReaderSpy::calls[0].channelLocatorCount, 1) << "the channel's own locator";
    EXPECT_EQ(RemoteReaderSpy::calls[0].filterIndex, COMMEND_FILTER_INDEX_NONE);
    // Asks each channel's engine writer in turn, since the spy's call does not tell which of them
    // it was made for.
    const PRESPsServiceChannelEngineWriters *engines = writerRecord(w)->channels.engineWriters;
    EXPECT_FALSE(engineHasRemoteReader(service()->srWriterService, engines[0].reliable, remote));
    EXPECT_TRUE(engineHasRemoteReader(service()->srWriterService, engines[1].reliable, remote));
    EXPECT_FALSE(engineHasRemoteReader(service()->srWriterService, engines[2].reliable, remote));
    PRESPsServiceWriterMatchRW match = {};
    ASSERT_TRUE(writerMatch(remote, w, &match));
    EXPECT_EQ(match.state, PRES_MATCH_STATE_ACTIVE);
    EXPECT_EQ(match.channelMatchState.length, 3) << "one flag per channel kept for a re-evaluation";
    // The reader's compiled filter is not the writer's business: its channels filter.
    EXPECT_EQ(writerRecord(w)->filterIndexMask, 0u);
    EXPECT_TRUE(PsMatch_filteredPairs(service(), worker()).empty());
    // The writer counts the reader as one match, however many of its channels serve it.
    EXPECT_EQ(writerRecord(w)->status.publicationMatched.currentCount, 1);
}

// Three reliable readers, one with a filter that gets the writer's sole filter index, one without
// a filter, and one whose filter finds no index left. All three are linked; they differ in what
// the engine is told about them.
TEST_F(PsLinkTest, AWriterWithoutChannelsTakesAFilterIndexForAFilteredUnicastReader) {
    spyOnRemoteReaders();
    // Room for one filtered reader; durable, so that a transient-local reader matches too.
    PRESLocalEndpoint *w = writer(PRES_RELIABILITY_RELIABLE, {}, nullptr, [](PRESPsWriterProperty *p) {
        p->writerResourceLimits.maxRemoteReaderFilters = 1;
        p->durability.kind = PRES_DURABILITY_TRANSIENT_LOCAL;
    });
    ASSERT_NE(w, nullptr);
    const MIGGuid filtered = PsLink_remoteGuid(0x107);
    const MIGGuid plain = PsLink_remoteGuid(0x207);
    const MIGGuid noIndexLeft = PsLink_remoteGuid(0x307);
    // The walk is expected to meet this reader before the one with id 0x307, which is why this one
    // gets the index.
    const REDAWeakReference filteredWR = remoteReader(
        filtered, true, {}, [this](PRESPsServiceRemoteReaderRW *rw) { giveFilter(rw, "x > 5"); });
    // Asks for history and announces an early product version. The other two readers leave both at
    // zero and so show what the engine is told by default.
    remoteReader(plain, true, [](PRESPsServiceRemoteReaderRO *ro) {
        ro->durability.kind = PRES_DURABILITY_TRANSIENT_LOCAL;
        ro->vendorId = 0x0101;
        ro->productVersion = {4, 2, 0, 0};
    });
    remoteReader(noIndexLeft, true, {}, [this](PRESPsServiceRemoteReaderRW *rw) { giveFilter(rw, "x < 5"); });
    // Limited to errors and warnings, since the check below is that linking itself reports
    // neither.
    LogCapture capture(&QAVLog_g_maskPres, QAVLog_LEVEL_ERROR | QAVLog_LEVEL_WARNING);
    linkLocal(w);
    for (const std::string &line : capture.lines()) {
        // rfind with position 0 succeeds just for a line that starts with the text, so lines from
        // other parts, such as the engine's on unreachable locators, are let through.
        EXPECT_NE(line.rfind("PRES", 0), 0u) << "no index left is no fault: " << line;
    }

    // A reader without an index is registered like the others; it is simply not filtered for at
    // the writer.
    ASSERT_EQ(RemoteReaderSpy::calls.size(), 3u);
    const unsigned char noSignature[16] = {};
    unsigned char signature[16];
    for (int i = 0; i < 16; ++i) {
        signature[i] = (unsigned char)(0x51 + i);
    }
    for (const RemoteReaderSpy::Call &call : RemoteReaderSpy::calls) {
        const bool isFiltered = PsMatch_sameGuid(call.readerGuid, filtered);
        const bool isPlain = PsMatch_sameGuid(call.readerGuid, plain);
        SCOPED_TRACE(isFiltered ? "filtered" : isPlain ? "plain" : "no index left");
        // The lone index the writer has is 0. The readers without one carry the value for no
        // filter, and with it a signature of zeros.
        EXPECT_EQ(call.filterIndex, isFiltered ? 0 : COMMEND_FILTER_INDEX_NONE);
        EXPECT_EQ(memcmp(call.filterSignature, isFiltered ? signature : noSignature, sizeof(signature)), 0);
        EXPECT_EQ(call.channelLocatorCount, -1);
        // The reader that asked for transient-local is served from the writer's history; the
        // volatile ones get new samples.
        EXPECT_EQ(call.durabilityKind,
                  isPlain ? COMMEND_SRW_DURABILITY_HISTORY : COMMEND_SRW_DURABILITY_VOLATILE);
        EXPECT_EQ(call.legacyFragmentNumbering, isPlain ? 1 : 0) << "an old peer of the same vendor";
    }
    // Index i is bit i of the mask, so index 0 in use reads as 0x1.
    EXPECT_EQ(writerRecord(w)->filterIndexMask, 0x1u);
    // The table of filtered pairs holds one entry, for the reader that owns the index. The reader
    // that found none left is not in it.
    const std::vector<PsMatchFilteredPair> pairs = PsMatch_filteredPairs(service(), worker());
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].writer, w->guid.objectId);
    EXPECT_EQ(pairs[0].readerIndex, filteredWR.index);
    EXPECT_EQ(pairs[0].filterIndex, 0);
    EXPECT_EQ(writerRecord(w)->status.publicationMatched.currentCount, 3);
}

// A pair the filtered table holds already owns an index: the walk stops and the index it took
// goes back to the writer.
TEST_F(PsLinkTest, AFilteredPairAlreadyRecordedStopsTheWalkWithoutKeepingAnIndex) {
    PRESLocalEndpoint *w = writer(PRES_RELIABILITY_RELIABLE);
    ASSERT_NE(w, nullptr);
    const MIGGuid filtered = PsLink_remoteGuid(0x107);
    const REDAWeakReference filteredWR = remoteReader(
        filtered, true, {}, [this](PRESPsServiceRemoteReaderRW *rw) { giveFilter(rw, "x > 5"); });
    // The filtered table knows a writer by its group's object id and its own.
    const PRESPsServiceEndpointKey key = {writerRecord(w)->handleStorage.group->head.guid.objectId,
                                          w->guid.objectId};
    // Index 7 is recorded by hand. The writer's mask has no bit for it, so the walk would take 0,
    // and the 7 found at the end shows that the old entry was not replaced.
    ASSERT_TRUE(PRESPsService_assertFilteredwrrRecord(service(), &key, &filteredWR, 7, worker()));

    LogCapture capture(&QAVLog_g_maskPres);
    linkLocal(w);
    EXPECT_TRUE(capture.contains(
        "PRESPsService_assertFilteredwrrRecord:pres filtered writer remote reader already created\n"))
        << capture.text();
    // Unlike a queue at its limit, this is a failure of the walk, so the event logs a line of its
    // own after that of the filtered table.
    EXPECT_TRUE(capture.contains("PRESPsService_onLinkToRemoteEndpointEvent:!create linkToRemoteReader\n"));
    // The index taken for this pair is free again. Had it been kept, the mask would read 0x1 and
    // the index would be lost to other readers.
    EXPECT_EQ(writerRecord(w)->filterIndexMask, 0u);
    const std::vector<PsMatchFilteredPair> pairs = PsMatch_filteredPairs(service(), worker());
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].filterIndex, 7);
    // The walk stopped before the pair was linked, so the writer counts no match.
    EXPECT_EQ(writerRecord(w)->status.publicationMatched.currentCount, 0);
}

// Links one keyed reader with a remote writer from the writer's side. It checks in turn the
// record, the queue made in the collator, the property handed to the engine, the writer's own
// count and the statuses, and then links again from the reader's side.
TEST_F(PsLinkTest, AReaderAndARemoteWriterAreLinkedWithTheWritersQueueAndTheEngineReader) {
    ReaderSpy spy;
    MatchHook hook;
    service()->statusListener = &hook.listener;
    spyOnRemoteWriters();
    PRESLocalEndpoint *r = reader(PRES_ENTITY_KIND_READER_WITH_KEY, PRES_RELIABILITY_RELIABLE, &spy);
    ASSERT_NE(r, nullptr);
    PRESPsServiceReaderRW *rr = readerRecord(r);
    ASSERT_NE(rr->collator, nullptr);
    const MIGGuid remote = PsLink_remoteGuid(0x102);
    const REDAWeakReference remoteWR = remoteWriter(remote, true);
    // The reader's durable state already has the writer's samples up to 41.
    ASSERT_NE(rr->collator->durableState, nullptr);
    PRESReaderQueueVirtualWriter *known =
        PRESReaderQueueVirtualWriterList_assertEntry(rr->collator->durableState, &remote, 1);
    ASSERT_NE(known, nullptr);
    // Set before linking, because the link reads it to tell the engine where to resume: the
    // registration below must carry 41.
    known->lastSn = {0, 41};
    const int32_t countBefore = readerMatchCount();
    ASSERT_FALSE(
        engineHasRemoteWriter(service()->srReaderService, readerRecord(r)->reliableReaderWR, remote));

    linkRemote(remoteWR, remote);

    PRESPsServiceReaderMatchRW match = {};
    ASSERT_TRUE(readerMatch(remote, r, &match));
    EXPECT_EQ(match.state, PRES_MATCH_STATE_ACTIVE);
    EXPECT_EQ(match.matched, 1);
    EXPECT_EQ(match.firstChannel, 1);
    EXPECT_EQ(match.assertedServices, PRES_MATCH_SERVICE_RELIABLE);
    // The record keeps the GUID as four separate words, so it is put together again for the
    // comparison.
    EXPECT_TRUE(PsMatch_sameGuid(MIGGuid{{match.remoteWriterGuid.hostId, match.remoteWriterGuid.appId,
                                          match.remoteWriterGuid.instanceId},
                                         match.remoteWriterGuid.objectId},
                                 remote));
    // Both halves have all bits set, which as one 64-bit number is -1, a value no sample carries.
    // This is how a newly linked pair starts.
    EXPECT_EQ(match.awaitedSn.high, -1);
    EXPECT_EQ(match.awaitedSn.low, 0xffffffffu);
    EXPECT_EQ(readerMatchCount(), countBefore + 1);

    // The writer's queue, made in the reader's collator, is the record's: the writer's own, its
    // virtual GUID its own too, counted against the reader's limit.
    ASSERT_NE(match.keyedWriterQueue, nullptr);
    EXPECT_TRUE(PsMatch_sameGuid(match.keyedWriterQueue->writerGuid, remote));
    EXPECT_TRUE(PsMatch_sameGuid(match.keyedWriterQueue->virtualWriterGuid, remote));
    EXPECT_EQ(match.keyedWriterQueue->exempt, 0);
    EXPECT_EQ(match.keyedWriterQueue->active, 1);
    EXPECT_EQ(rr->collator->remoteWriterCount, 1);
    // Of the two queue pointers in a record, the one for the reader's kind is set; for a reader
    // with a collator the keyless one stays null.
    EXPECT_EQ(match.keylessWriterQueue, nullptr);

    // The engine reader knows the writer, told where to start; its window is the engine's whole
    // window, not the queue of 32 the writer announced.
    EXPECT_TRUE(engineHasRemoteWriter(service()->srReaderService, readerRecord(r)->reliableReaderWR, remote));
    ASSERT_EQ(RemoteWriterSpy::calls.size(), 1u);
    // A reference into the spy's vector. Another registration may move the vector's elements, so
    // it is used before the reader is linked again below.
    const COMMENDRemoteWriterProperty &property = RemoteWriterSpy::calls[0].property;
    EXPECT_EQ(RemoteWriterSpy::calls[0].readerKey, r->guid.objectId);
    EXPECT_EQ(property.windowSize, COMMEND_SRR_WINDOW_SIZE_MAX);
    EXPECT_EQ(property.ackSetSize, COMMEND_SRR_WINDOW_SIZE_MAX);
    EXPECT_EQ(property.unicastLocatorCount, 1);
    // The number the remote writer's record holds for its channel, here 7, and the number the
    // reader already has, here 41, reach the engine separately.
    EXPECT_EQ(property.highestKnownSn.low, 7u);
    EXPECT_EQ(property.lastReceivedSn.low, 41u) << "resumes after what the reader has";
    EXPECT_EQ(property.legacyWriter, 0);

    PRESPsServiceRemoteWriterRW writerRW = {};
    ASSERT_TRUE(read(service()->remoteWriterTable, remoteWR, &writerRW));
    // The remote writer's own record counts the matching records in which it is linked, one so
    // far.
    EXPECT_EQ(writerRW.aliveMatchCount, 1);
    ASSERT_EQ(spy.matched.size(), 1u);
    EXPECT_EQ(spy.matched[0].currentCount, 1);
    ASSERT_EQ(spy.liveliness.size(), 1u);
    EXPECT_EQ(spy.liveliness[0].aliveCount, 1);
    EXPECT_EQ(spy.liveliness[0].aliveCountChange, 1);
    ASSERT_EQ(hook.pairs.size(), 1u);
    EXPECT_TRUE(PsMatch_sameGuid(hook.pairs[0].first, r->guid));

    // Linking the reader again finds the pair: nothing more.
    linkLocal(r);
    EXPECT_EQ(rr->collator->remoteWriterCount, 1);
    EXPECT_EQ(readerMatchCount(), countBefore + 1);
    EXPECT_EQ(spy.matched.size(), 1u);
    // As the hook goes out of scope here, the service must let go of it first.
    service()->statusListener = nullptr;
}

TEST_F(PsLinkTest, ATwoChannelWriterGetsARecordAndAQueuePerChannelAndCountsOnceInTheStatus) {
    PRESLocalEndpoint *r = reader(PRES_ENTITY_KIND_READER_WITH_KEY, PRES_RELIABILITY_BEST_EFFORT);
    ASSERT_NE(r, nullptr);
    const MIGGuid remote = PsLink_remoteGuid(0x202);
    const REDAWeakReference remoteWR = remoteWriter(remote, true, 2);
    const int32_t countBefore = readerMatchCount();
    linkLocal(r);

    // The second channel's writer has the first one's object id plus 0x100, here 0x302, and that
    // GUID is the key of its record.
    MIGGuid second = remote;
    second.objectId += 0x100;
    PRESPsServiceReaderMatchRW first = {};
    PRESPsServiceReaderMatchRW other = {};
    ASSERT_TRUE(readerMatch(remote, r, &first));
    ASSERT_TRUE(readerMatch(second, r, &other));
    // One record of the pair is marked as the first channel. The statuses are counted on that one,
    // which is how two records make one match.
    EXPECT_EQ(first.firstChannel, 1);
    EXPECT_EQ(other.firstChannel, 0);
    for (const PRESPsServiceReaderMatchRW *m : {&first, &other}) {
        EXPECT_EQ(m->state, PRES_MATCH_STATE_ACTIVE);
        EXPECT_EQ(m->assertedServices, PRES_MATCH_SERVICE_BEST_EFFORT);
        // Both records name the writer by its own GUID even though the second is stored under the
        // channel's.
        EXPECT_EQ(m->remoteWriterGuid.objectId, remote.objectId) << "the writer's own GUID";
    }
    EXPECT_EQ(readerMatchCount(), countBefore + 2) << "each record counts";
    // A queue per channel, each for its channel's writer; only the first counts against the
    // reader's remote-writer limit.
    ASSERT_NE(first.keyedWriterQueue, nullptr);
    ASSERT_NE(other.keyedWriterQueue, nullptr);
    EXPECT_NE(first.keyedWriterQueue, other.keyedWriterQueue);
    EXPECT_TRUE(PsMatch_sameGuid(first.keyedWriterQueue->writerGuid, remote));
    EXPECT_TRUE(PsMatch_sameGuid(other.keyedWriterQueue->writerGuid, second));
    EXPECT_EQ(first.keyedWriterQueue->exempt, 0);
    EXPECT_EQ(other.keyedWriterQueue->exempt, 1);
    // The collator's counter takes in both queues; the exempt mark is what keeps the second one
    // from using up the reader's limit.
    EXPECT_EQ(readerRecord(r)->collator->remoteWriterCount, 2);
    EXPECT_TRUE(
        engineHasRemoteWriter(service()->beReaderService, readerRecord(r)->bestEffortReaderWR, remote));
    EXPECT_TRUE(
        engineHasRemoteWriter(service()->beReaderService, readerRecord(r)->bestEffortReaderWR, second));

    PRESPsServiceRemoteWriterRW writerRW = {};
    ASSERT_TRUE(read(service()->remoteWriterTable, remoteWR, &writerRW));
    // Two ways of counting meet here: the remote writer's record counts linked records, so two
    // channels give 2, while the reader's statuses below count writers and give 1.
    EXPECT_EQ(writerRW.aliveMatchCount, 2);
    const PRESPsServiceReaderRW *rr = readerRecord(r);
    EXPECT_EQ(rr->status.subscriptionMatched.currentCount, 1);
    EXPECT_EQ(rr->status.subscriptionMatched.totalCount, 1);
    EXPECT_EQ(rr->status.livelinessChanged.aliveCount, 1);
}

// Two processes started together: reader a's walk met the remote writer first (and the writer's
// samples were noted on the pair since), or a record of an earlier writer of the same GUID stands,
// while reader b's walk ran before the writer was known. The writer's own link, coming last, finds
// a's record: it still links b. A record of the pair it made is no failure; one of another writer
// record is, and is logged, but costs b nothing.
TEST_F(PsLinkTest, ARemoteWritersLinkMeetingAnExistingPairStillLinksTheOtherReaders) {
    struct Case {
        const char *name;
        uint32_t writerId;
        bool stale;
    };
    // Declared outside the loop because the readers of the first case stay in the service and
    // still report to their spies during the second.
    ReaderSpy spies[2][2];
    int index = 0;
    for (const Case &c : {Case{"the pair made, samples noted", 0x302, false},
                          Case{"a record of another writer record", 0x402, true}}) {
        SCOPED_TRACE(c.name);
        ReaderSpy &spyA = spies[index][0];
        ReaderSpy &spyB = spies[index][1];
        ++index;
        PRESLocalEndpoint *a = reader(PRES_ENTITY_KIND_READER_WITH_KEY, PRES_RELIABILITY_RELIABLE, &spyA);
        PRESLocalEndpoint *b = reader(PRES_ENTITY_KIND_READER_WITH_KEY, PRES_RELIABILITY_RELIABLE, &spyB);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        // The existing record must be met before b, or the test would not show that the walk goes
        // on past it.
        ASSERT_LT(a->guid.objectId, b->guid.objectId) << "the writer's walk meets a first";
        // Run before the remote writer is written, so b has no record with it and depends on the
        // writer's own event.
        linkLocal(b);
        const MIGGuid remote = PsLink_remoteGuid(c.writerId);
        const REDAWeakReference remoteWR = remoteWriter(remote, true);
        // Both also meet the writers of the cases before.
        const size_t matchedA = spyA.matched.size();
        const size_t matchedB = spyB.matched.size();
        if (c.stale) {
            REDAWeakReference otherWR = remoteWR;
            // The same place in the table with another epoch, so the reference names a different
            // record than the one the writer has now.
            otherWR.epoch += 2;
            staleReaderMatch(a, remote, otherWR);
        } else {
            // The regular case: a's own walk links the pair, and a noted sample then changes the
            // record, as happens between two processes that are already exchanging data.
            linkLocal(a);
            ASSERT_EQ(spyA.matched.size(), matchedA + 1);
            noteSample(a, remote);
        }

        LogCapture capture(&QAVLog_g_maskPres, QAVLog_LEVEL_ERROR);
        // What the link walks logged (the engine's lines on the test's unreachable locators aside).
        const auto linkLines = [&capture] {
            std::string text;
            for (const std::string &line : capture.lines()) {
                // Keeps lines that start with the service's prefix.
                if (line.rfind("PRESPsService_", 0) == 0) {
                    text += line;
                }
            }
            return text;
        };
        linkRemote(remoteWR, remote);

        PRESPsServiceReaderMatchRW match = {};
        // b is checked first: in both cases it must be linked fully, in the record, in the engine
        // and in its listener.
        ASSERT_TRUE(readerMatch(remote, b, &match));
        EXPECT_EQ(match.state, PRES_MATCH_STATE_ACTIVE);
        EXPECT_TRUE(
            engineHasRemoteWriter(service()->srReaderService, readerRecord(b)->reliableReaderWR, remote));
        ASSERT_EQ(spyB.matched.size(), matchedB + 1);
        EXPECT_EQ(spyB.matched.back().currentCountChange, 1);
        // The variable is reused for a's record from here on.
        ASSERT_TRUE(readerMatch(remote, a, &match));
        EXPECT_EQ(spyA.matched.size(), matchedA + (c.stale ? 0u : 1u)) << "a's pair is not linked twice";
        // The stale record is left as it was found, in state CREATED; it is not taken over for the
        // new writer.
        EXPECT_EQ(match.state, c.stale ? PRES_MATCH_STATE_CREATED : PRES_MATCH_STATE_ACTIVE);
        if (c.stale) {
            // Two lines are expected: one from the walk where the assertion failed, one from the
            // event that reports the walk as failed. b's link above shows that the failure did not
            // end the walk.
            EXPECT_TRUE(capture.contains(
                "PRESPsService_linkToLocalReader:!assert pres reader matching remote writer\n"))
                << capture.text();
            EXPECT_TRUE(
                capture.contains("PRESPsService_onLinkToLocalEndpointEvent:!create linkToLocalReader\n"))
                << capture.text();
        } else {
            EXPECT_EQ(linkLines(), "");
            // The reader's own walk, run again, finds the pair as well.
            linkLocal(a);
            EXPECT_EQ(linkLines(), "");
            EXPECT_EQ(spyA.matched.size(), matchedA + 1);
        }
    }
}

// Two kinds of refusal are told apart. A queue at its limit leaves the one pair unlinked and the
// walk goes on without failing; a queue that cannot be made for another reason stops the walk and
// the event reports it.
TEST_F(PsLinkTest, AQueueAtItsRemoteWriterLimitLeavesThePairUnlinked) {
    ReaderSpy spy;
    const auto oneRemoteWriter = [](PRESPsReaderProperty *p) {
        p->readerResourceLimits.maxRemoteWriters = 1;
    };
    spyOnRemoteWriters();
    struct Case {
        const char *what;
        MIGEntityId readerKind;
        uint32_t writerKind;
        const char *logLine;
    };
    // The two reader kinds keep their writer queues in different places and log different lines.
    // Each is paired with writers of its own kind, since a keyless endpoint does not match a keyed
    // one.
    const std::vector<Case> cases = {
        {"keyless", PRES_ENTITY_KIND_READER_NO_KEY, 0x03,
         "PRESPsService_linkToLocalReader:!get psRemoteWriterQueue\n"},
        {"keyed", PRES_ENTITY_KIND_READER_WITH_KEY, 0x02,
         "PRESPsService_linkToLocalReader:!get cstRemoteWriterQueue\n"},
    };
    uint32_t suffix = 0x1000;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PRESLocalEndpoint *r = reader(c.readerKind, PRES_RELIABILITY_RELIABLE, &spy, PRES_DURABILITY_VOLATILE,
                                      1, oneRemoteWriter);
        ASSERT_NE(r, nullptr);
        const PRESPsServiceReaderRW *rr = readerRecord(r);
        // suffix grows by 0x100 for each writer and the kind is added to the result alone: the
        // keyless case uses 0x1103 and 0x1203, the keyed one 0x1302 and 0x1402.
        const MIGGuid accepted = PsLink_remoteGuid((suffix += 0x100) | c.writerKind);
        const MIGGuid refused = PsLink_remoteGuid((suffix += 0x100) | c.writerKind);
        // This writer is linked and uses up the limit of one, so the next is the first to be
        // refused.
        linkRemote(remoteWriter(accepted, true), accepted);
        // Counted after the first writer was linked, so that whatever is added later belongs to
        // the refused one.
        const size_t matchedBefore = spy.matched.size();
        const size_t engineCallsBefore = RemoteWriterSpy::calls.size();

        LogCapture capture(&QAVLog_g_maskPres);
        const REDAWeakReference refusedWR = remoteWriter(refused, true);
        linkRemote(refusedWR, refused);
        EXPECT_TRUE(capture.contains(c.logLine)) << capture.text();
        // The event's failure line must be absent: being at the limit is an expected end for the
        // pair, not an error of the walk.
        EXPECT_FALSE(
            capture.contains("PRESPsService_onLinkToLocalEndpointEvent:!create linkToLocalReader\n"));
        PRESPsServiceReaderMatchRW match = {};
        ASSERT_TRUE(readerMatch(refused, r, &match));
        // The record was made before the queue was asked for and stays, unlinked, with nothing
        // registered in the engine.
        EXPECT_EQ(match.state, PRES_MATCH_STATE_CREATED);
        EXPECT_EQ(match.matched, 0);
        EXPECT_EQ(RemoteWriterSpy::calls.size(), engineCallsBefore);
        EXPECT_FALSE(
            engineHasRemoteWriter(service()->srReaderService, readerRecord(r)->reliableReaderWR, refused));
        EXPECT_EQ(spy.matched.size(), matchedBefore);
        // The accepted writer is still counted and the refused one is not.
        EXPECT_EQ(rr->status.subscriptionMatched.currentCount, 1);
        PRESPsServiceRemoteWriterRW writerRW = {};
        ASSERT_TRUE(read(service()->remoteWriterTable, refusedWR, &writerRW));
        EXPECT_EQ(writerRW.aliveMatchCount, 0);
        // A keyed reader has a collator and a keyless one does not, so the counter is read from
        // whichever exists.
        EXPECT_EQ(rr->collator != nullptr ? rr->collator->remoteWriterCount : rr->queue->remoteWriterCount, 1)
            << "no queue made for the refused writer";
    }

    // Any other refusal of the queue stops the walk: the keyless queue's pool of writer queues
    // is exhausted (swapped for an empty one that cannot grow while the reader links).
    PRESLocalEndpoint *r = reader(PRES_ENTITY_KIND_READER_NO_KEY, PRES_RELIABILITY_RELIABLE);
    ASSERT_NE(r, nullptr);
    PRESPsReaderQueue *queue = readerRecord(r)->queue;
    ASSERT_NE(queue, nullptr);
    // A pool of one buffer that may not grow. Taking that buffer below leaves it empty, so the
    // next request for a writer queue from it fails.
    REDAFastBufferPool *exhausted = PRESReaderQueue_newPool(
        (int32_t)sizeof(PRESPsReaderQueueRemoteWriterQueue), 1, 1, 1, "test", "remoteWriterPool");
    ASSERT_NE(exhausted, nullptr);
    void *onlyBuffer = REDAFastBufferPool_getBuffer(exhausted);
    ASSERT_NE(onlyBuffer, nullptr);
    // Puts the queue's own pool back on each way out of the test, including a failed ASSERT, so
    // that the reader is torn down with the pool it was made with.
    struct PoolRestored {
        PRESPsReaderQueue *queue;
        REDAFastBufferPool *own;
        void *buffer;
        ~PoolRestored() {
            // After the first swap own holds the queue's pool. Swapping again gives it back and
            // leaves the empty pool in own, which gets its buffer returned before it is deleted.
            std::swap(queue->remoteWriterPool, own);
            REDAFastBufferPool_returnBuffer(own, buffer);
            REDAFastBufferPool_delete(own);
        }
    } restored{queue, exhausted, onlyBuffer};
    std::swap(queue->remoteWriterPool, restored.own);
    LogCapture capture(&QAVLog_g_maskPres);
    // The keyless writers of the first case are still in their table, so this walk finds a pair
    // that needs a queue.
    linkLocal(r);
    // The reader has no limit of one here, so the refusal comes from the empty pool and no queue
    // was counted.
    EXPECT_EQ(queue->remoteWriterCount, 0);
    EXPECT_TRUE(capture.contains("PRESPsService_linkToRemoteWriter:!get psRemoteWriterQueue\n"))
        << capture.text();
    EXPECT_TRUE(capture.contains("PRESPsService_onLinkToRemoteEndpointEvent:!create linkToRemoteWriter\n"));
}

// Both writers are linked and registered. What differs is the number each is told was received
// last, which decides what the engine will ask of them.
TEST_F(PsLinkTest, ATransientReaderWithoutDirectCommunicationAcceptsNothingDirectlyFromAnOrdinaryWriter) {
    spyOnRemoteWriters();
    PRESLocalEndpoint *r = reader(PRES_ENTITY_KIND_READER_WITH_KEY, PRES_RELIABILITY_RELIABLE, nullptr,
                                  PRES_DURABILITY_TRANSIENT, 0);
    ASSERT_NE(r, nullptr);
    const MIGGuid ordinary = PsLink_remoteGuid(0x102);
    const MIGGuid persistence = PsLink_remoteGuid(0x202);
    // Both offer what the reader asks for.
    remoteWriter(ordinary, true, 1,
                 [](PRESPsServiceRemoteWriterRO *ro) { ro->durability.kind = PRES_DURABILITY_TRANSIENT; });
    // serviceKind marks this writer as a persistence service's. Its vendor and version are set as
    // well, and the property below reflects them in legacyWriter.
    remoteWriter(persistence, true, 1, [](PRESPsServiceRemoteWriterRO *ro) {
        ro->durability.kind = PRES_DURABILITY_TRANSIENT;
        ro->serviceKind = 1;
        ro->vendorId = 0x0101;
        ro->productVersion = {4, 5, 0, 0};
    });
    // The reader's durable state already has the service's samples up to 41.
    PRESCstReaderCollator *collator = readerRecord(r)->collator;
    ASSERT_NE(collator, nullptr);
    ASSERT_NE(collator->durableState, nullptr);
    PRESReaderQueueVirtualWriter *known =
        PRESReaderQueueVirtualWriterList_assertEntry(collator->durableState, &persistence, 1);
    ASSERT_NE(known, nullptr);
    // Set before the link, which reads it for the service's starting point.
    known->lastSn = {0, 41};
    linkLocal(r);
    ASSERT_EQ(RemoteWriterSpy::calls.size(), 2u);
    // The order of the two calls is not fixed by the test, so each is recognised by the writer's
    // GUID.
    for (const RemoteWriterSpy::Call &call : RemoteWriterSpy::calls) {
        const bool fromService = PsMatch_sameGuid(call.writerGuid, persistence);
        SCOPED_TRACE(fromService ? "persistence service" : "ordinary writer");
        // The service resumes after what the reader's durable state has; the ordinary writer is
        // told that everything it could send is already received.
        EXPECT_EQ(call.property.lastReceivedSn.high, fromService ? 0 : 0x7fffffff);
        EXPECT_EQ(call.property.lastReceivedSn.low, fromService ? 41u : 0xfffffffeu);
        EXPECT_EQ(call.property.requestDepthWriter, fromService ? 1 : 0);
        EXPECT_EQ(call.property.legacyWriter, fromService ? 1 : 0);
    }
}

// A best-effort writer of two channels meets a reliable reader. Each channel gets its unlinked
// record, but the verdict is reached once, so there is one log line and one status.
TEST_F(PsLinkTest, AReaderIncompatibleWithAWriterIsToldOnceWhateverTheChannels) {
    ReaderSpy spy;
    PRESLocalEndpoint *r = reader(PRES_ENTITY_KIND_READER_WITH_KEY, PRES_RELIABILITY_RELIABLE, &spy);
    ASSERT_NE(r, nullptr);
    const MIGGuid remote = PsLink_remoteGuid(0x302);
    LogCapture capture(&QAVLog_g_maskPres);
    linkRemote(remoteWriter(remote, false, 2), remote);
    MIGGuid second = remote;
    second.objectId += 0x100;
    for (const MIGGuid &g : {remote, second}) {
        PRESPsServiceReaderMatchRW match = {};
        ASSERT_TRUE(readerMatch(g, r, &match));
        EXPECT_EQ(match.state, PRES_MATCH_STATE_CREATED);
        EXPECT_EQ(match.matched, 0);
    }
    // The QoS is tested once for the writer, not per channel.
    const std::vector<std::string> lines = capture.lines();
    // The lines are compared whole, with their line end, and counted: a verdict per channel would
    // give 2.
    EXPECT_EQ(
        std::count(lines.begin(), lines.end(),
                   "PRESPsService_isRemoteWriterLocalReaderCompatible:incompatible reliability: writer 0 "
                   "reader 1\n"),
        1)
        << capture.text();
    // Two records, yet one status with a total of 1: the reader is told about writers, not about
    // channels.
    ASSERT_EQ(spy.incompatible.size(), 1u);
    EXPECT_EQ(spy.incompatible[0].totalCount, 1);
    EXPECT_EQ(spy.incompatible[0].lastPolicyId, 11);
    EXPECT_TRUE(spy.matched.empty());
    EXPECT_EQ(readerRecord(r)->collator->remoteWriterCount, 0) << "no queue for an incompatible writer";
}

// The direct call and the event take two ways to the same result: the link finds nothing to do,
// reports no failure and leaves the matching table as it was.
TEST_F(PsLinkTest, LinkEventsDoNothingForAGoneEndpointOrAStoppedService) {
    PRESLocalEndpoint *w = writer(PRES_RELIABILITY_RELIABLE);
    ASSERT_NE(w, nullptr);
    const MIGGuid remote = PsLink_remoteGuid(0x107);
    remoteReader(remote, true);
    const int32_t recordsBefore = records(service()->writerMatchingRemoteReaderTable);

    REDAWeakReference stale = writerRecord(w)->handleStorage.recordWR;
    // The index is still the writer's but the epoch is not, as with a reference held in an event
    // for an endpoint that has since been deleted.
    ++stale.epoch;
    LogCapture capture(&QAVLog_g_maskPres);
    // True, since an endpoint that has gone in the meantime is a normal end. The log line is the
    // one sign of it.
    EXPECT_TRUE(PRESPsService_linkToRemoteReader(service(), &stale, worker()));
    EXPECT_TRUE(capture.contains("PRESPsService_linkToRemoteReader:!goto WR pres psWriter\n"))
        << capture.text();

    // A matching pair is present, so the unchanged record count is due to the service being off.
    // It is turned on again for the teardown.
    service()->enabled = 0;
    linkLocal(w);
    service()->enabled = 1;
    EXPECT_EQ(records(service()->writerMatchingRemoteReaderTable), recordsBefore);
}

// Counts from the network that no record of this service could hold refuse the remote endpoint.
TEST_F(PsLinkTest, RemoteEndpointsWithCountsBeyondTheLimitsAreRefusedWithALogLine) {
    PRESLocalEndpoint *w = writer(PRES_RELIABILITY_RELIABLE);
    PRESLocalEndpoint *r = reader(PRES_ENTITY_KIND_READER_WITH_KEY, PRES_RELIABILITY_RELIABLE);
    ASSERT_NE(w, nullptr);
    ASSERT_NE(r, nullptr);
    const MIGGuid manyChannels = PsLink_remoteGuid(0x102);
    const MIGGuid manyLocators = PsLink_remoteGuid(0x202);
    const MIGGuid badReader = PsLink_remoteGuid(0x307);
    // The service takes four channels, so the five announced below are one too many. The counts
    // are written by the test as they would arrive, without being cut down.
    ASSERT_EQ(service()->channelSeqMaxLength, 4);
    remoteWriter(manyChannels, true, 5);
    remoteWriter(manyLocators, true, 1,
                 [](PRESPsServiceRemoteWriterRO *ro) { ro->unicast.locators.count = 5; });
    // A negative count must be refused as well; used as a length it would fit no list.
    remoteReader(badReader, true, [](PRESPsServiceRemoteReaderRO *ro) { ro->multicast.locators.count = -1; });

    LogCapture capture(&QAVLog_g_maskPres);
    linkLocal(r);
    linkLocal(w);
    const std::vector<std::string> lines = capture.lines();
    // Two lines from one walk: too many channels and too many locators are refused with the same
    // message, once for each writer.
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "PRESPsService_linkToRemoteWriter:invalid remote writer channels\n"),
              2)
        << capture.text();
    EXPECT_TRUE(capture.contains("PRESPsService_linkToRemoteReader:invalid remote reader locators\n"));
    PRESPsServiceReaderMatchRW readerPair = {};
    for (uint32_t channel = 0; channel < 5; ++channel) {
        MIGGuid channelWriter = manyChannels;
        // The GUID of channel n, its number shifted into the object id: channel 4 of 0x102 is
        // 0x502. Not even the channels below the limit may have a record.
        channelWriter.objectId += channel << 8;
        EXPECT_FALSE(readerMatch(channelWriter, r, &readerPair)) << "channel " << channel;
    }
    EXPECT_FALSE(readerMatch(manyLocators, r, &readerPair));
    PRESPsServiceWriterMatchRW writerPair = {};
    EXPECT_FALSE(writerMatch(badReader, w, &writerPair));
    // The reader's collator made a queue for the local writer alone.
    EXPECT_EQ(readerRecord(r)->collator->remoteWriterCount, 1);
    // The walks went on past them: the writer and the reader, each also kept among the
    // service's remote endpoints, were linked with each other both ways.
    EXPECT_TRUE(readerMatch(w->guid, r, &readerPair));
    EXPECT_TRUE(writerMatch(r->guid, w, &writerPair));
}

// ---- matched statuses ----

TEST_F(PsLinkTest, MatchedStatusesCountCurrentAndTotalMatchesAndKeepUndeliveredChanges) {
    PRESLocalEndpoint *w = writer(PRES_RELIABILITY_RELIABLE);
    PRESLocalEndpoint *r = reader(PRES_ENTITY_KIND_READER_WITH_KEY, PRES_RELIABILITY_RELIABLE);
    ASSERT_NE(w, nullptr);
    ASSERT_NE(r, nullptr);
    PRESPsServiceWriterRW *rw = writerRecord(w);
    PRESPsServiceReaderRW *rr = readerRecord(r);
    const MIGGuid remote = PsLink_remoteGuid(0x907);
    // Three matches begin and one ends: the current count goes 1, 2, 3, 2, so its peak stays at 3,
    // and the total stays at 3 because an end does not lower it. Without a listener the changes
    // pile up to 3 for the total and 3 - 1 = 2 for the current count.
    const PRESMatchChangeKind kinds[] = {PRES_MATCH_CHANGE_NEW_ACTIVE, PRES_MATCH_CHANGE_NEW_ACTIVE,
                                         PRES_MATCH_CHANGE_NEW_ACTIVE, PRES_MATCH_CHANGE_ACTIVE_DELETED};
    for (PRESMatchChangeKind kind : kinds) {
        // The update functions are called directly, without a link or an engine, so the counts
        // follow from the change kinds alone. The 0 says that the reader is not reliable.
        EXPECT_EQ(PRESPsService_updateWriterMatchStatus(service(), rw, &remote, 0, kind, worker()), kind);
        PRESPsService_updateReaderMatchStatus(service(), rr, &remote, kind, worker());
    }
    for (const PRESMatchedStatus *s : {&rw->status.publicationMatched, &rr->status.subscriptionMatched}) {
        EXPECT_EQ(s->currentCount, 2);
        EXPECT_EQ(s->currentCountPeak, 3);
        EXPECT_EQ(s->totalCount, 3);
        EXPECT_EQ(s->totalCountChange, 3);
        EXPECT_EQ(s->currentCountChange, 2);
        EXPECT_EQ(s->lastHandle.isValid, 1);
    }
    EXPECT_EQ(rw->status.reliableReaderActivity.aliveCount, 0)
        << "a best-effort reader is no reliable reader";
    EXPECT_EQ(rr->status.livelinessChanged.aliveCount, 2) << "a reader's writers are always counted";

    // An inactive reliable reader that is dropped leaves both counts where they were before it.
    PRESPsService_updateWriterMatchStatus(service(), rw, &remote, 1, PRES_MATCH_CHANGE_NEW_ACTIVE, worker());
    PRESPsService_updateWriterMatchStatus(service(), rw, &remote, 1, PRES_MATCH_CHANGE_BECAME_INACTIVE,
                                          worker());
    PRESPsService_updateWriterMatchStatus(service(), rw, &remote, 1, PRES_MATCH_CHANGE_INACTIVE_DROPPED,
                                          worker());
    EXPECT_EQ(rw->status.publicationMatched.currentCount, 2);
    // The fourth match raised the total for good, while the current count is back at 2.
    EXPECT_EQ(rw->status.publicationMatched.totalCount, 4);
    EXPECT_EQ(rw->status.reliableReaderActivity.aliveCount, 0);
    EXPECT_EQ(rw->status.reliableReaderActivity.notAliveCount, 0);
    // The changes cancel out as well: plus one on becoming inactive, minus one on being dropped.
    EXPECT_EQ(rw->status.reliableReaderActivity.notAliveCountChange, 0);
}

// Tests the counting step by itself. Each case gives what is added to the alive and to the
// not-alive count; the pending change of each count moves by the same amount.
TEST(PsLinkLivelinessCountsTest, EachChangeMovesTheTwoCountsAndTheirChanges) {
    struct Case {
        PRESMatchChangeKind kind;
        int32_t alive;
        int32_t notAlive;
    };
    // The last entry is a kind outside the named ones. It is counted like a deleted active match,
    // one less alive and the other count unchanged.
    const std::vector<Case> cases = {
        {PRES_MATCH_CHANGE_NEW_ACTIVE, 1, 0},        {PRES_MATCH_CHANGE_BECAME_ACTIVE, 1, -1},
        {PRES_MATCH_CHANGE_ACTIVE_DELETED, -1, 0},   {PRES_MATCH_CHANGE_BECAME_INACTIVE, -1, 1},
        {PRES_MATCH_CHANGE_INACTIVE_DROPPED, 0, -1}, {static_cast<PRESMatchChangeKind>(9), -1, 0},
    };
    // The words spell the octets 01 to 10 in order, so in the handle the octet at index i must be
    // i + 1. A wrong word or octet order would show at once.
    const MIGGuid guid = {{0x01020304, 0x05060708, 0x090a0b0c}, 0x0d0e0f10};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        // Counts start at 5 and changes at 2 rather than 0, so that a step of -1 is seen as a step
        // and an assignment in place of an addition would be caught.
        PRESLivelinessChangedStatus status = {5, 5, 2, 2, PRES_INSTANCE_HANDLE_NIL};
        // The function changes the status in place and returns the same pointer.
        EXPECT_EQ(PRESPsService_updateLivelinessChangedCounts(&status, c.kind, &guid), &status);
        EXPECT_EQ(status.aliveCount, 5 + c.alive);
        EXPECT_EQ(status.aliveCountChange, 2 + c.alive);
        EXPECT_EQ(status.notAliveCount, 5 + c.notAlive);
        EXPECT_EQ(status.notAliveCountChange, 2 + c.notAlive);
        EXPECT_EQ(status.lastHandle.isValid, 1);
        EXPECT_EQ(status.lastHandle.keyHash.length, 16u);
        for (int i = 0; i < 16; ++i) {
            EXPECT_EQ(status.lastHandle.keyHash.value[i], i + 1);
        }
    }
}

// Several lists share one array of nodes, and each list must be a run of neighbouring nodes. index
// is the next free node for all of them together.
TEST(PsLinkLocatorListTest, ListsTakeConsecutiveNodesAndRefuseWhatDoesNotFit) {
    PRESPsServiceLocatorNodes nodes = {};
    PRESLocatorQosPolicy three = {};
    three.count = 3;
    for (int32_t i = 0; i < 3; ++i) {
        // Each locator is made from its own number, so the third one, from 3, can be recognised
        // where it lands.
        three.locators[i] = Pres_locator((uint8_t)(i + 1), 100);
    }
    int32_t index = 0;
    QAVNetioLocatorList first = {0, 0, nullptr};
    QAVNetioLocatorList second = {0, 0, nullptr};
    // The first list takes nodes 0 to 2 and the second 3 to 5, which moves index from 0 to 3 and
    // then to 6.
    ASSERT_TRUE(PRESPsService_appendLocatorsToList(&index, &nodes, &first, &three));
    ASSERT_TRUE(PRESPsService_appendLocatorsToList(&index, &nodes, &second, &three));
    EXPECT_EQ(index, 6);
    EXPECT_EQ(first.length, 3u);
    EXPECT_EQ(first.locators, &nodes.node[0]);
    EXPECT_EQ(second.locators, &nodes.node[3]);
    EXPECT_EQ(second.locators[2].address.octets[15], 3);
    // The first list's tail is no longer the next node.
    EXPECT_FALSE(PRESPsService_appendLocatorsToList(&index, &nodes, &first, &three));
    EXPECT_EQ(first.length, 3u);
    // The second list ends exactly where the free nodes begin, so it may grow in place, to six
    // nodes, and index goes to 9.
    ASSERT_TRUE(PRESPsService_appendLocatorsToList(&index, &nodes, &second, &three));
    EXPECT_EQ(second.length, 6u);
    EXPECT_EQ(index, 9);
    // Four more do not fit the twelve nodes; a count from outside 0 to 4 is refused.
    PRESLocatorQosPolicy four = three;
    four.count = 4;
    QAVNetioLocatorList third = {0, 0, nullptr};
    // Refused for want of room: 9 used and 4 more make 13, one above the twelve nodes.
    EXPECT_FALSE(PRESPsService_appendLocatorsToList(&index, &nodes, &third, &four));
    four.count = 5;
    // With index back at 0 there is room for five, so the next refusal can come from the count
    // alone.
    index = 0;
    EXPECT_FALSE(PRESPsService_appendLocatorsToList(&index, &nodes, &third, &four));
    four.count = -1;
    EXPECT_FALSE(PRESPsService_appendLocatorsToList(&index, &nodes, &third, &four));
    // A refused call leaves both index and the list as they were, so a caller may go on with the
    // next list.
    EXPECT_EQ(index, 0);
    EXPECT_EQ(third.length, 0u);
}

// ---- re-evaluating a linked writer's matches after a change ----

class PsRematchTest : public PsLinkTest {
protected:
    // Adds to the link fixture a hook for ended matches, installed for the whole test, and a
    // partition "A" in which neither local group is. Moving an endpoint there and back makes a
    // pair stop and start matching.
    void SetUp() override {
        PsLinkTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        hook.listener.onDeletedMatchingPair = [](void *data, const PRESLocalEndpoint *local,
                                                 const MIGGuid *remote, REDAWorker *) {
            // The data pointer was stored as a MatchHook by that type's constructor. It is cast
            // back to that type first and then down to Hook, which is correct wherever the base
            // lies in the derived object.
            static_cast<Hook *>(static_cast<MatchHook *>(data))->deleted.emplace_back(local->guid, *remote);
        };
        // The hook is a member of the fixture and so lives until after TearDown, which clears this
        // pointer.
        service()->statusListener = &hook.listener;
        std::string text = "A";
        // Room for two characters with the terminator, length one without it, as for the filter
        // expressions in writer.
        PRESPartitionQosPolicy partition = {2, 1, text.data()};
        int32_t failReason = 0;
        ASSERT_TRUE(PRESPsQosPolicy_addPartition(service(), &failReason, &partitionA, &partition, worker()));
    }
    // The remote reader asserted again with what fill leaves in its record (no partition, no
    // deadline by default), and its modify event run.
    void reassert(const std::function<void(PRESPsServiceRemoteReaderRW *)> &fill = {}) {
        // The new record has no partition and no deadline unless fill sets them, so calling this
        // without fill also undoes an earlier partition or deadline. The event then judges the
        // recorded pairs of this reader again.
        const REDAWeakReference wr = remoteReader(remote, true, {}, fill);
        linkEvent(&service()->eventListeners.modifyRemoteEndpointInMatchingTable, wr, remote.objectId);
    }
    void modifyWriter(PRESLocalEndpoint *w) {
        // Runs the event for a local writer that changed; tests change its record directly
        // beforehand.
        linkEvent(&service()->eventListeners.modifyLocalEndpointInMatchingTable,
                  writerRecord(w)->handleStorage.recordWR, w->guid.objectId);
    }
    static std::string engineIdText(uint32_t id) {
        char text[16];
        snprintf(text, sizeof(text), "0x%08X", id);
        return text;
    }
    bool engineServes(PRESLocalEndpoint *w) {
        // Looks at entry 0 and the reliable engine writer, so it answers for writers without
        // channels. Tests with channels ask each engine writer themselves.
        return engineHasRemoteReader(service()->srWriterService,
                                     writerRecord(w)->channels.engineWriters[0].reliable, remote);
    }

    // Adds the ended pairs to the new pairs that the base records.
    struct Hook : MatchHook {
        std::vector<std::pair<MIGGuid, MIGGuid>> deleted;
    } hook;
    // The reader that reassert and engineServes work on. A test may assign another GUID, and both
    // then follow it.
    MIGGuid remote = PsLink_remoteGuid(0x507);
    REDAWeakReference partitionA = REDA_WEAK_REFERENCE_INVALID;
};

struct RematchCase {
    const char *name;
    bool linkedBefore;  // the reader first asserted in partition "A", which the writer is not in
    // Applied on the second assertion; an empty function means that the reader is asserted with
    // the defaults.
    std::function<void(PRESPsServiceRemoteReaderRW *, const REDAWeakReference &partitionA)> change;
    bool matchedAfter;
    // The sign also says which hook is expected: above 0 a new pair, below 0 an ended one.
    int32_t matchedChange;  // of the writer's publication-matched current count; 0: no status
    bool incompatibleRaised;
    int32_t registrations;  // calls of the reliable writer service for the reader
};

// Each case links or fails to link a pair first, asserts the reader again with a changed record
// and compares record, engine, status, hooks and number of registrations with what the case
// expects.
TEST_F(PsRematchTest, ARemoteReaderAssertedAgainIsLinkedOrUnlinkedByWhatItsNewRecordMatches) {
    const RematchCase cases[] = {
        {"partition no longer shared", true,
         [](PRESPsServiceRemoteReaderRW *rw, const REDAWeakReference &a) { rw->partitionWR = a; }, false, -1,
         false, 0},
        {"deadline the writer cannot offer", true,
         [](PRESPsServiceRemoteReaderRW *rw, const REDAWeakReference &) {
             // One second, stricter than what the default writer offers, so the pair stops
             // matching for a QoS reason and the writer is told, unlike in the partition case.
             rw->deadline = {1, 0};
         },
         false, -1, true, 0},
        {"identical assertion", true, {}, true, 0, false, 1},
        {"partition now shared", false, {}, true, 1, false, 1},
    };
    uint32_t nextRemote = 0x1007;
    for (const RematchCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has a writer and a remote reader of its own, which pair only with each other.
        remote = PsLink_remoteGuid(nextRemote);
        // Steps of 0x100 leave the kind in the low octet untouched: 0x1007, 0x1107 and so on stay
        // keyed readers.
        nextRemote += 0x100;
        WriterSpy spy;
        PRESLocalEndpoint *w = writer(PRES_RELIABILITY_RELIABLE, {}, &spy);
        ASSERT_NE(w, nullptr);
        // A local copy, so that the lambdas can capture the reference by value.
        const REDAWeakReference a = partitionA;
        remoteReader(remote, true, {}, [&c, a](PRESPsServiceRemoteReaderRW *rw) {
            if (!c.linkedBefore) {
                rw->partitionWR = a;
            }
        });
        linkLocal(w);
        PRESPsServiceWriterMatchRW before = {};
        // A pair in different partitions has a record too, with matched 0; the second assertion
        // can link it without making a new one.
        ASSERT_TRUE(writerMatch(remote, w, &before));
        ASSERT_EQ(before.matched, c.linkedBefore ? 1 : 0);
        ASSERT_EQ(engineServes(w), c.linkedBefore);
        // The writer was also paired with the readers of earlier cases as it was linked.
        const size_t matchedBefore = spy.matched.size();
        const size_t incompatibleBefore = spy.incompatible.size();
        const int32_t countBefore = writerRecord(w)->status.publicationMatched.currentCount;
        const int32_t records = writerMatchCount();
        hook.pairs.clear();
        hook.deleted.clear();
        // Installed once the first link is done, for the same reason: calls then holds the
        // registrations of the second assertion.
        spyOnRemoteReaders();

        LogCapture capture(&QAVLog_g_maskPres);
        reassert([&c, a](PRESPsServiceRemoteReaderRW *rw) {
            // Calling an empty std::function would throw, so the cases without a change are
            // skipped here.
            if (c.change) {
                c.change(rw, a);
            }
        });

        PRESPsServiceWriterMatchRW after = {};
        ASSERT_TRUE(writerMatch(remote, w, &after)) << "the record stays whatever the result";
        // The pair is linked or unlinked within its record; no record is added or removed.
        EXPECT_EQ(writerMatchCount(), records);
        EXPECT_EQ(after.matched, c.matchedAfter ? 1 : 0);
        EXPECT_EQ(after.state, c.matchedAfter ? PRES_MATCH_STATE_ACTIVE : PRES_MATCH_STATE_CREATED);
        EXPECT_EQ(after.assertedServices, c.matchedAfter ? PRES_MATCH_SERVICE_RELIABLE : 0u);
        EXPECT_EQ(engineServes(w), c.matchedAfter);
        // An identical assertion still registers the reader once more, so that the engine gets
        // what the new record says, but it is no new match and raises no status.
        EXPECT_EQ((int32_t)RemoteReaderSpy::calls.size(), c.registrations);
        EXPECT_EQ(writerRecord(w)->status.publicationMatched.currentCount, countBefore + c.matchedChange);
        EXPECT_EQ(spy.matched.size(), matchedBefore + (c.matchedChange != 0 ? 1u : 0u));
        if (c.matchedChange != 0 && !spy.matched.empty()) {
            EXPECT_EQ(spy.matched.back().currentCountChange, c.matchedChange);
        }
        EXPECT_EQ(spy.incompatible.size(), incompatibleBefore + (c.incompatibleRaised ? 1u : 0u));
        EXPECT_EQ(hook.pairs.size(), c.matchedChange > 0 ? 1u : 0u);
        EXPECT_EQ(hook.deleted.size(), c.matchedChange < 0 ? 1u : 0u);
        if (c.matchedChange < 0) {
            EXPECT_TRUE(capture.contains(
                "PRESPsService_modifyRemoteReaderInWrrTable:writer liveliness change to ACTIVE_DELETED\n"))
                << capture.text();
        }

        // The service's function goes back at the end of each case. Otherwise the next case would
        // save the spy itself as original.
        service()->srWriterService->assertRemoteReader = RemoteReaderSpy::original;
        RemoteReaderSpy::original = nullptr;
        RemoteReaderSpy::calls.clear();
    }
}

// Re-evaluation from the local side: a writer event with no change, one after its group's
// partition moves away, and one after it moves back.
TEST_F(PsRematchTest, ALocalWriterChangeTouchesOnlyPairsWhoseResultChanges) {
    WriterSpy spy;
    PRESLocalEndpoint *w = writer(PRES_RELIABILITY_RELIABLE, {}, &spy);
    ASSERT_NE(w, nullptr);
    remoteReader(remote, true);
    linkLocal(w);
    ASSERT_TRUE(engineServes(w));
    spyOnRemoteReaders();

    // Nothing that matters changed: no registration, no status.
    modifyWriter(w);
    EXPECT_TRUE(RemoteReaderSpy::calls.empty());
    EXPECT_EQ(spy.matched.size(), 1u);

    // The writer leaves the reader's partition: unlinked, counted out, no QoS conflict.
    PRESPsServiceWriterRW *rw = writerRecord(w);
    const REDAWeakReference own = rw->groupPartitionWR;
    // The writer's record is changed in place of a real partition change of its publisher, and own
    // keeps the reference to put back.
    rw->groupPartitionWR = partitionA;
    modifyWriter(w);
    PRESPsServiceWriterMatchRW match = {};
    ASSERT_TRUE(writerMatch(remote, w, &match));
    EXPECT_EQ(match.state, PRES_MATCH_STATE_CREATED);
    EXPECT_EQ(match.assertedServices, 0u);
    EXPECT_FALSE(engineServes(w));
    ASSERT_EQ(spy.matched.size(), 2u);
    EXPECT_EQ(spy.matched.back().currentCount, 0);
    // A partition that is no longer shared is not a QoS conflict, so no incompatible status comes
    // with the unlinking.
    EXPECT_TRUE(spy.incompatible.empty());
    EXPECT_EQ(hook.deleted.size(), 1u);

    // And back: linked again as new.
    rw->groupPartitionWR = own;
    modifyWriter(w);
    ASSERT_TRUE(writerMatch(remote, w, &match));
    EXPECT_EQ(match.state, PRES_MATCH_STATE_ACTIVE);
    EXPECT_TRUE(engineServes(w));
    // One registration since the spy was installed, from the return: leaving removed the reader
    // without registering it.
    EXPECT_EQ(RemoteReaderSpy::calls.size(), 1u);
    ASSERT_EQ(spy.matched.size(), 3u);
    EXPECT_EQ(spy.matched.back().currentCount, 1);
    // The second link counts as a new match, so the total goes to 2 while the current count
    // returns to 1.
    EXPECT_EQ(spy.matched.back().totalCount, 2);
}

TEST_F(PsRematchTest, AFilteredReaderAssertedAgainKeepsItsFilterIndex) {
    PRESLocalEndpoint *w = writer(PRES_RELIABILITY_RELIABLE, {}, nullptr, [](PRESPsWriterProperty *p) {
        // With room for a single index, a pair that took a second one on being asserted again
        // would find none left.
        p->writerResourceLimits.maxRemoteReaderFilters = 1;
    });
    ASSERT_NE(w, nullptr);
    const REDAWeakReference readerWR =
        remoteReader(remote, true, {}, [this](PRESPsServiceRemoteReaderRW *rw) { giveFilter(rw, "x > 5"); });
    linkLocal(w);
    ASSERT_EQ(writerRecord(w)->filterIndexMask, 0x1u);
    spyOnRemoteReaders();

    // Asserted without fill on a reader that was given a filter before: the registration checked
    // below still carries that filter's signature.
    reassert();
    ASSERT_EQ(RemoteReaderSpy::calls.size(), 1u);
    EXPECT_EQ(RemoteReaderSpy::calls[0].filterIndex, 0x7ffffffe) << "the index the pair owns stays";
    EXPECT_EQ(RemoteReaderSpy::calls[0].filterSignature[0], 0x51);
    // The same bit as before: the index was neither freed nor taken twice.
    EXPECT_EQ(writerRecord(w)->filterIndexMask, 0x1u);
    const std::vector<PsMatchFilteredPair> pairs = PsMatch_filteredPairs(service(), worker());
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].readerIndex, readerWR.index);
    // The filtered table still has one entry for this reader, with its first index.
    EXPECT_EQ(pairs[0].filterIndex, 0);
}

// For filter index 0, the verdict the writer's history holds on each sample, in its order:
// 'o' filtered out, 'p' passed, '?' waiting to be judged (a repair sends it whole).
std::string PsRematch_verdicts(PRESPsServiceWriterRW *writer) {
    PRESWriterHistoryDriver *driver = writer->historyDriver;
    WriterHistoryPlugin *plugin = driver->plugin;
    std::string verdicts;
    // The walk through the samples is opened here and closed after the loop; the samples are read
    // in between.
    EXPECT_EQ(plugin->beginSampleIteration(plugin, driver->_whHnd, 0, nullptr), WRITERHISTORY_RETCODE_OK);
    WriterHistorySample *sample = nullptr;
    // The end is reached when the history gives no further sample, and a return code other than OK
    // ends the loop as well.
    while (plugin->nextSample(plugin, &sample, driver->_whHnd, 0) == WRITERHISTORY_RETCODE_OK &&
           sample != nullptr) {
        // Bit 0 of each mask belongs to filter index 0. The pending mask is looked at first,
        // because for a sample still waiting to be judged the filtered-out bit says nothing yet.
        verdicts += (PRESWriterHistoryDriver_pendingMask(sample) & 1u) != 0       ? '?'
                    : (PRESWriterHistoryDriver_filteredOutMask(sample) & 1u) != 0 ? 'o'
                                                                                  : 'p';
    }
    EXPECT_EQ(plugin->endSampleIteration(plugin, driver->_whHnd, 0), WRITERHISTORY_RETCODE_OK);
    return verdicts;
}

TEST_F(PsRematchTest, AFilteredReaderAnnouncedAgainKeepsTheHistorysVerdictsUntilItsFilterChanges) {
    PRESLocalEndpoint *w = writer(PRES_RELIABILITY_RELIABLE, {}, nullptr, [](PRESPsWriterProperty *p) {
        p->writerResourceLimits.maxRemoteReaderFilters = 1;
    });
    ASSERT_NE(w, nullptr);
    // A filter that lets no sample through, of signature first, first + 1, ...
    const auto rejecting = [this](const char *expression, unsigned char first) {
        // The returned function holds the expression's address, not its text. The callers pass
        // string literals, which live long enough.
        return [this, expression, first](PRESPsServiceRemoteReaderRW *rw) {
            giveFilter(rw, expression, first);
            // Replaces the compiled filter's test with one that turns down whatever it is given,
            // so a sample reads 'o' once it has been judged.
            rw->contentFilterPolicy->evaluate = [](void *, void *, void *, const void *) { return false; };
        };
    };
    remoteReader(remote, true, {}, rejecting("x > 5", 0x51));
    linkLocal(w);
    ASSERT_EQ(writerRecord(w)->filterIndexMask, 0x1u);
    // Two samples, so the verdict strings below have two characters.
    std::vector<Pair> pairs = {{1, 10}, {2, 20}};
    for (const Pair &pair : pairs) {
        PRESInstanceHandle instance = PRES_INSTANCE_HANDLE_NIL;
        const PRESPsWriterWriteParams params = {nullptr, nullptr, &instance};
        int32_t failReason = 0;
        // Written while the reader is linked, so the writer judges each sample for index 0 as it
        // goes in.
        ASSERT_TRUE(PRESPsWriter_write(reinterpret_cast<PRESPsWriter *>(w), &failReason, -1, nullptr, nullptr,
                                       &pair, &params, worker()))
            << failReason;
    }
    ASSERT_EQ(PsRematch_verdicts(writerRecord(w)), "oo");

    // The reader announced again with the same filter: what it rejected stays rejected, and a
    // repair answers it with a GAP as the first send did.
    reassert(rejecting("x > 5", 0x51));
    EXPECT_EQ(PsRematch_verdicts(writerRecord(w)), "oo");

    // A new filter: the samples wait to be judged again (the writer's refilter setting, none).
    reassert(rejecting("x > 6", 0x61));
    EXPECT_EQ(PsRematch_verdicts(writerRecord(w)), "??");
    // And that filter announced again leaves them so.
    reassert(rejecting("x > 6", 0x61));
    EXPECT_EQ(PsRematch_verdicts(writerRecord(w)), "??");
}

// The channels are those of the earlier filtered test. The reader begins on the second channel and
// its new filter fits the first, so the engine writers change while the match as such goes on.
TEST_F(PsRematchTest, AReaderWhoseFilterMovesToAnotherChannelIsMovedWithoutAStatusChange) {
    WriterSpy spy;
    PRESLocalEndpoint *w = writer(PRES_RELIABILITY_RELIABLE, {"x < 3", "x > 1", "x = 2"}, &spy);
    ASSERT_NE(w, nullptr);
    remoteReader(remote, true, {}, [this](PRESPsServiceRemoteReaderRW *rw) { giveFilter(rw, "x > 5"); });
    linkLocal(w);
    // Fetched once and used before and after the move, so the same three engine writers are asked
    // each time.
    const PRESPsServiceChannelEngineWriters *engines = writerRecord(w)->channels.engineWriters;
    ASSERT_TRUE(engineHasRemoteReader(service()->srWriterService, engines[1].reliable, remote));
    spyOnRemoteReaders();

    LogCapture capture(&QAVLog_g_maskPres);
    // "x < 0" shares values with "x < 3" and has none in common with "x > 1" or "x = 2", so the
    // reader belongs on the first channel alone.
    reassert([this](PRESPsServiceRemoteReaderRW *rw) { giveFilter(rw, "x < 0"); });
    // The removal is logged with the id of the second channel's engine writer, the writer's object
    // id plus 0x100.
    EXPECT_TRUE(capture.contains(
        "PRESPsService_modifyRemoteReaderInWrrTable:remove remote "
        "0X11111111,0X22222222,0X33333333,0X507, local " +
        std::string(engineIdText(w->guid.objectId + 0x100)) + " in reliable writer service\n"))
        << capture.text();
    EXPECT_TRUE(engineHasRemoteReader(service()->srWriterService, engines[0].reliable, remote));
    EXPECT_FALSE(engineHasRemoteReader(service()->srWriterService, engines[1].reliable, remote));
    EXPECT_FALSE(engineHasRemoteReader(service()->srWriterService, engines[2].reliable, remote));
    // One registration, for the channel the reader moved to; the channel it left is a removal and
    // does not pass through the spy.
    ASSERT_EQ(RemoteReaderSpy::calls.size(), 1u);
    EXPECT_EQ(RemoteReaderSpy::calls[0].channelLocatorCount, 1);
    PRESPsServiceWriterMatchRW match = {};
    ASSERT_TRUE(writerMatch(remote, w, &match));
    EXPECT_EQ(match.state, PRES_MATCH_STATE_ACTIVE);
    // The single status is that of the first link: moving between channels ends no match and
    // begins none.
    EXPECT_EQ(spy.matched.size(), 1u) << "still one match";
    EXPECT_EQ(writerRecord(w)->status.publicationMatched.currentCount, 1);
}

TEST_F(PsRematchTest, ModifyEventsDoNothingForAGoneEndpointOrAStoppedService) {
    WriterSpy spy;
    PRESLocalEndpoint *w = writer(PRES_RELIABILITY_RELIABLE, {}, &spy);
    ASSERT_NE(w, nullptr);
    remoteReader(remote, true);
    linkLocal(w);
    service()->enabled = 0;
    // With the service running, this change would unlink the pair, as the first case of the table
    // above shows. The reader is therefore still served just because the event did nothing.
    reassert([this](PRESPsServiceRemoteReaderRW *rw) { rw->partitionWR = partitionA; });
    service()->enabled = 1;
    EXPECT_TRUE(engineServes(w));
    EXPECT_EQ(spy.matched.size(), 1u);
    // A reference that names nothing is the normal end of a walk, not a failure.
    EXPECT_TRUE(
        PRESPsService_modifyRemoteReaderInWrrTable(service(), &REDA_WEAK_REFERENCE_INVALID, worker()));
    EXPECT_TRUE(PRESPsService_modifyLocalWriterInWrrTable(service(), &REDA_WEAK_REFERENCE_INVALID, worker()));
}

// The reader side: a remote writer asserted again and a local reader that changed.
class PsRematchReaderTest : public PsRematchTest {
protected:
    // The remote writer asserted again with what fill leaves in its record, and its modify event run.
    void reassertWriter(const MIGGuid &guid, const std::function<void(PRESPsServiceRemoteWriterRW *)> &fill) {
        // Writes the writer with one channel and reliable, so it fits writers that were first made
        // that way. fill is applied after the defaults, as in reassert.
        const REDAWeakReference wr = remoteWriter(guid, true, 1, {}, fill);
        linkEvent(&service()->eventListeners.modifyRemoteEndpointInMatchingTable, wr, guid.objectId);
    }
    void modifyReader(PRESLocalEndpoint *r) {
        // Runs the event for a local reader whose record the test has changed.
        linkEvent(&service()->eventListeners.modifyLocalEndpointInMatchingTable,
                  readerRecord(r)->handleStorage.recordWR, r->guid.objectId);
    }
    // This name hides the base's engineServes, which asks about a writer; here the engine is the
    // reliable reader service and the remote writer is given by its GUID.
    bool engineServes(PRESLocalEndpoint *r, const MIGGuid &writer) {
        return engineHasRemoteWriter(service()->srReaderService, readerRecord(r)->reliableReaderWR, writer);
    }
    int32_t aliveMatches(const REDAWeakReference &wr) {
        // The count is kept in the remote writer's record and covers its linked records with all
        // local readers, one for each channel.
        PRESPsServiceRemoteWriterRW rw = {};
        EXPECT_TRUE(read(service()->remoteWriterTable, wr, &rw));
        return rw.aliveMatchCount;
    }
    // Instance id gets a sample through the queue the channel writer's match holds in the reader;
    // false (a failure recorded) when the pair has no queue or the sample was not taken.
    bool deliver(PRESLocalEndpoint *r, const MIGGuid &channelWriter, int32_t id) {
        PRESPsServiceReaderMatchRW match = {};
        // Checked together, so that the queue pointer is looked at just for a record that was
        // found. An unlinked pair has a record but no queue.
        if (!readerMatch(channelWriter, r, &match) || match.keyedWriterQueue == nullptr) {
            ADD_FAILURE() << "the pair has no writer queue";
            return false;
        }
        const QAVClockTime now = {1000, 0};
        const PsRemoteSampleOutcome o =
            PsRemoteSample_deliver(readerRecord(r)->collator, match.keyedWriterQueue, 1, id, id, now);
        EXPECT_EQ(o.taken, 1);
        return o.taken == 1;
    }
    // The state the reader sees for an instance, which turns to no-writers when the last queue
    // that wrote it is given back.
    static PRESInstanceState instanceState(PRESLocalEndpoint *r, int32_t id) {
        return PsRemoteSample_instanceState(readerRecord(r)->collator, id);
    }
    // For readers with key, since it reads the collator's counter.
    static int32_t queues(PRESLocalEndpoint *r) { return readerRecord(r)->collator->remoteWriterCount; }
};

// The reader side's counterpart of RematchCase, with one more expectation for the writer's queue.
struct RematchWriterCase {
    const char *name;
    bool linkedBefore;  // else the writer first asserted in partition "A", which the reader is not in
    std::function<void(PRESPsServiceRemoteWriterRW *, const REDAWeakReference &partitionA)> change;
    bool matchedAfter;
    int32_t matchedChange;  // of the reader's subscription-matched current count; 0: no status
    bool incompatibleRaised;
    int32_t registrations;     // calls of the reliable reader service for the writer
    // The default lets the cases that do not touch the lifespan leave it out.
    bool lifespanSet = false;  // the writer's queue in the reader takes its new lifespan
};

// The instance written before a pair is judged again; its state afterwards shows whether the
// writer's queue was given back.
constexpr int32_t PS_REMATCH_INSTANCE = 1;

// The same plan as for remote readers, with the writer's queue added: it must go when the pair
// stops matching, stay the same when the pair goes on, and be made when the pair starts.
TEST_F(PsRematchReaderTest, ARemoteWriterAssertedAgainIsLinkedOrUnlinkedByWhatItsNewRecordMatches) {
    const RematchWriterCase cases[] = {
        {"partition no longer shared", true,
         [](PRESPsServiceRemoteWriterRW *rw, const REDAWeakReference &a) { rw->partitionWR = a; }, false, -1,
         false, 0},
        {"latency budget beyond the reader's", true,
         [](PRESPsServiceRemoteWriterRW *rw, const REDAWeakReference &) {
             // One second of latency budget is more than the reader accepts, so the pair fails on
             // QoS and the reader is told.
             rw->latencyBudget = {1, 0};
         },
         false, -1, true, 0},
        {"must-understand flag raised", true,
         [](PRESPsServiceRemoteWriterRW *rw, const REDAWeakReference &) { rw->mustUnderstand = 1; }, false,
         -1, false, 0},
        {"identical assertion", true, {}, true, 0, false, 1},
        {"lifespan changed", true,
         [](PRESPsServiceRemoteWriterRW *rw, const REDAWeakReference &) {
             // The new value comes with the flag that marks it as changed; the pair goes on
             // matching and its existing queue takes the value over.
             rw->lifespan = {5, 0};
             rw->lifespanChanged = 1;
         },
         true, 0, false, 1, true},
        {"partition now shared", false, {}, true, 1, false, 1},
    };
    uint32_t nextRemote = 0x2002;
    for (const RematchWriterCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has a reader and a remote writer of its own (the reader also pairs with the
        // writers of earlier cases that are still in its partition).
        const MIGGuid writerGuid = PsLink_remoteGuid(nextRemote);
        nextRemote += 0x100;
        ReaderSpy spy;
        PRESLocalEndpoint *r = reader(PRES_ENTITY_KIND_READER_WITH_KEY, PRES_RELIABILITY_RELIABLE, &spy);
        ASSERT_NE(r, nullptr);
        const REDAWeakReference a = partitionA;
        // In the case that starts unlinked the writer is first put in partition "A"; the second
        // assertion without a change takes it out again.
        const REDAWeakReference wr =
            remoteWriter(writerGuid, true, 1, {}, [&c, a](PRESPsServiceRemoteWriterRW *rw) {
                if (!c.linkedBefore) {
                    rw->partitionWR = a;
                }
            });
        linkLocal(r);
        PRESPsServiceReaderMatchRW before = {};
        ASSERT_TRUE(readerMatch(writerGuid, r, &before));
        ASSERT_EQ(before.matched, c.linkedBefore ? 1 : 0);
        ASSERT_EQ(engineServes(r, writerGuid), c.linkedBefore);
        if (c.linkedBefore) {
            // Needed for the check of the instance further down: an instance that was never
            // written could not lose its writer.
            ASSERT_TRUE(deliver(r, writerGuid, PS_REMATCH_INSTANCE));
            ASSERT_EQ(instanceState(r, PS_REMATCH_INSTANCE), PRES_ALIVE_INSTANCE_STATE);
        }
        // Counts after the first link, as in the writer's test; the reader may also have queues
        // for writers of earlier cases.
        const int32_t queuesBefore = queues(r);
        const size_t matchedBefore = spy.matched.size();
        const size_t incompatibleBefore = spy.incompatible.size();
        const int32_t countBefore = readerRecord(r)->status.subscriptionMatched.currentCount;
        const int32_t records = readerMatchCount();
        hook.pairs.clear();
        hook.deleted.clear();
        spyOnRemoteWriters();

        LogCapture capture(&QAVLog_g_maskPres);
        reassertWriter(writerGuid, [&c, a](PRESPsServiceRemoteWriterRW *rw) {
            if (c.change) {
                c.change(rw, a);
            }
        });

        PRESPsServiceReaderMatchRW after = {};
        ASSERT_TRUE(readerMatch(writerGuid, r, &after)) << "the record stays whatever the result";
        EXPECT_EQ(readerMatchCount(), records);
        EXPECT_EQ(after.matched, c.matchedAfter ? 1 : 0);
        EXPECT_EQ(after.state, c.matchedAfter ? PRES_MATCH_STATE_ACTIVE : PRES_MATCH_STATE_CREATED);
        EXPECT_EQ(after.assertedServices, c.matchedAfter ? PRES_MATCH_SERVICE_RELIABLE : 0u);
        EXPECT_EQ(engineServes(r, writerGuid), c.matchedAfter);
        // Tells from the remote writer's own record what the match record says: one linked reader
        // or none.
        EXPECT_EQ(aliveMatches(wr), c.matchedAfter ? 1 : 0);
        EXPECT_EQ((int32_t)RemoteWriterSpy::calls.size(), c.registrations);
        for (const RemoteWriterSpy::Call &call : RemoteWriterSpy::calls) {
            EXPECT_EQ(call.property.windowSize, COMMEND_SRR_WINDOW_SIZE_MAX)
                << "not the writer's queue of 32";
            EXPECT_EQ(call.property.ackSetSize, COMMEND_SRR_WINDOW_SIZE_MAX);
        }
        // A linked pair that goes gives the writer's queue back, as the writer's last channel: the
        // instance it wrote has no writer left. A pair that stays keeps its queue.
        const bool unlinked = c.linkedBefore && !c.matchedAfter;
        // The queues of other writers cancel out. An unlinked pair gives 0 - 1 = -1, a pair that
        // stays 1 - 1 = 0, and a pair that starts 1 - 0 = +1.
        EXPECT_EQ(queues(r), queuesBefore + (c.matchedAfter ? 1 : 0) - (c.linkedBefore ? 1 : 0));
        if (unlinked) {
            EXPECT_EQ(after.keyedWriterQueue, nullptr);
            EXPECT_EQ(instanceState(r, PS_REMATCH_INSTANCE), PRES_NOT_ALIVE_NO_WRITERS_INSTANCE_STATE);
        } else if (c.linkedBefore) {
            // The very same queue, not an equal one: a new queue would have lost what the old one
            // held for the instance.
            EXPECT_EQ(after.keyedWriterQueue, before.keyedWriterQueue);
            EXPECT_EQ(instanceState(r, PS_REMATCH_INSTANCE), PRES_ALIVE_INSTANCE_STATE);
        }
        if (c.lifespanSet) {
            ASSERT_NE(after.keyedWriterQueue, nullptr);
            EXPECT_EQ(after.keyedWriterQueue->lifespan.sec, 5) << "the queue takes the new lifespan";
        }
        EXPECT_EQ(readerRecord(r)->status.subscriptionMatched.currentCount, countBefore + c.matchedChange);
        EXPECT_EQ(spy.matched.size(), matchedBefore + (c.matchedChange != 0 ? 1u : 0u));
        EXPECT_EQ(spy.incompatible.size(), incompatibleBefore + (c.incompatibleRaised ? 1u : 0u));
        EXPECT_EQ(hook.pairs.size(), c.matchedChange > 0 ? 1u : 0u);
        EXPECT_EQ(hook.deleted.size(), c.matchedChange < 0 ? 1u : 0u);
        if (c.matchedChange < 0) {
            EXPECT_TRUE(capture.contains(
                "PRESPsService_modifyRemoteWriterInRrwTable:reader liveliness change to ACTIVE_DELETED\n"))
                << capture.text();
        }

        // Back to the service's function before the next case installs the spy again.
        service()->srReaderService->assertRemoteWriter = RemoteWriterSpy::original;
        RemoteWriterSpy::original = nullptr;
        RemoteWriterSpy::calls.clear();
    }
}

// One reader goes through three events: out of the writer's partition, no change, and back. After
// each the record, the engine, the queues, the writer's count and the statuses must agree.
TEST_F(PsRematchReaderTest, ALocalReaderLeavingItsPartitionIsUnlinkedAndRelinkedOnReturn) {
    ReaderSpy spy;
    PRESLocalEndpoint *r = reader(PRES_ENTITY_KIND_READER_WITH_KEY, PRES_RELIABILITY_RELIABLE, &spy);
    ASSERT_NE(r, nullptr);
    const MIGGuid writerGuid = PsLink_remoteGuid(0x3002);
    const REDAWeakReference wr = remoteWriter(writerGuid, true);
    linkLocal(r);
    ASSERT_TRUE(engineServes(r, writerGuid));
    ASSERT_EQ(spy.matched.size(), 1u);
    ASSERT_EQ(queues(r), 1);

    // The reader leaves the writer's partition: unlinked, its queue given back, no QoS conflict.
    PRESPsServiceReaderRW *rr = readerRecord(r);
    // Kept so that the reader can return to its own partition later in the test.
    const REDAWeakReference own = rr->groupPartitionWR;
    rr->groupPartitionWR = partitionA;
    modifyReader(r);
    PRESPsServiceReaderMatchRW match = {};
    ASSERT_TRUE(readerMatch(writerGuid, r, &match));
    EXPECT_EQ(match.state, PRES_MATCH_STATE_CREATED);
    EXPECT_EQ(match.matched, 0);
    EXPECT_EQ(match.assertedServices, 0u);
    EXPECT_FALSE(engineServes(r, writerGuid));
    // The queue has gone back to the collator, so the record must no longer point to it.
    EXPECT_EQ(match.keyedWriterQueue, nullptr);
    EXPECT_EQ(queues(r), 0);
    EXPECT_EQ(aliveMatches(wr), 0);
    ASSERT_EQ(spy.matched.size(), 2u);
    EXPECT_EQ(spy.matched.back().currentCount, 0);
    EXPECT_TRUE(spy.incompatible.empty());
    EXPECT_EQ(hook.deleted.size(), 1u);

    // Nothing changed since: nothing happens.
    modifyReader(r);
    EXPECT_EQ(spy.matched.size(), 2u);
    EXPECT_EQ(queues(r), 0);

    // And back: a fresh queue, registered again, counted as new.
    rr->groupPartitionWR = own;
    modifyReader(r);
    ASSERT_TRUE(readerMatch(writerGuid, r, &match));
    EXPECT_EQ(match.state, PRES_MATCH_STATE_ACTIVE);
    EXPECT_EQ(match.assertedServices, PRES_MATCH_SERVICE_RELIABLE);
    // The pointer was null after the unlinking, so this queue was made by the return. It is
    // checked to belong to the same writer.
    ASSERT_NE(match.keyedWriterQueue, nullptr);
    EXPECT_TRUE(PsMatch_sameGuid(match.keyedWriterQueue->writerGuid, writerGuid));
    EXPECT_EQ(queues(r), 1);
    EXPECT_TRUE(engineServes(r, writerGuid));
    EXPECT_EQ(aliveMatches(wr), 1);
    ASSERT_EQ(spy.matched.size(), 3u);
    EXPECT_EQ(spy.matched.back().currentCount, 1);
    // Current 1 and total 2: the return is counted as a second match.
    EXPECT_EQ(spy.matched.back().totalCount, 2);
}

// A writer of two channels is unlinked by one change of the reader. Both records, both engine
// registrations and both queues must go, while the reader is told once.
TEST_F(PsRematchReaderTest, ATwoChannelWriterLeavesAReaderOnBothChannelsAndCountsOnce) {
    ReaderSpy spy;
    PRESLocalEndpoint *r = reader(PRES_ENTITY_KIND_READER_WITH_KEY, PRES_RELIABILITY_BEST_EFFORT, &spy);
    ASSERT_NE(r, nullptr);
    const MIGGuid writerGuid = PsLink_remoteGuid(0x4002);
    MIGGuid second = writerGuid;
    second.objectId += 0x100;
    const REDAWeakReference wr = remoteWriter(writerGuid, true, 2);
    linkLocal(r);
    ASSERT_EQ(aliveMatches(wr), 2);
    ASSERT_EQ(queues(r), 2);
    // One instance written on both channels.
    ASSERT_TRUE(deliver(r, writerGuid, PS_REMATCH_INSTANCE));
    ASSERT_TRUE(deliver(r, second, PS_REMATCH_INSTANCE));

    readerRecord(r)->groupPartitionWR = partitionA;
    modifyReader(r);

    for (const MIGGuid &channel : {writerGuid, second}) {
        PRESPsServiceReaderMatchRW match = {};
        ASSERT_TRUE(readerMatch(channel, r, &match));
        EXPECT_EQ(match.state, PRES_MATCH_STATE_CREATED);
        EXPECT_EQ(match.assertedServices, 0u);
        EXPECT_FALSE(
            engineHasRemoteWriter(service()->beReaderService, readerRecord(r)->bestEffortReaderWR, channel));
    }
    EXPECT_EQ(aliveMatches(wr), 0);
    // Both queues go back, and the instance the writer wrote has no writer left.
    EXPECT_EQ(queues(r), 0);
    EXPECT_EQ(instanceState(r, PS_REMATCH_INSTANCE), PRES_NOT_ALIVE_NO_WRITERS_INSTANCE_STATE);
    // The first status comes from linking and the second from unlinking. Counting by channel would
    // have given four.
    ASSERT_EQ(spy.matched.size(), 2u) << "one match for the two channels, then its end";
    EXPECT_EQ(spy.matched.back().currentCount, 0);
    EXPECT_EQ(hook.deleted.size(), 1u);
}

// More pairs than one batch of the re-evaluation: every one is reached, in both directions.
TEST_F(PsRematchReaderTest, AWriterSharedByMoreReadersThanABatchLeavesEveryOneOfThem) {
    // Two full batches and three pairs more, so the re-evaluation has to start again after a full
    // batch twice and to end on one that is not full.
    const int32_t count = 2 * PRES_PS_REMATCH_BATCH_SIZE + 3;
    std::vector<PRESLocalEndpoint *> readers;
    for (int32_t i = 0; i < count; ++i) {
        readers.push_back(reader(PRES_ENTITY_KIND_READER_WITH_KEY, PRES_RELIABILITY_RELIABLE));
        ASSERT_NE(readers.back(), nullptr);
    }
    const MIGGuid writerGuid = PsLink_remoteGuid(0x6002);
    const REDAWeakReference wr = remoteWriter(writerGuid, true);
    // One event links the writer with all the readers made above, and the count below makes sure
    // of it before the change.
    linkRemote(wr, writerGuid);
    ASSERT_EQ(aliveMatches(wr), count);
    hook.deleted.clear();

    // Errors alone are captured, from the re-evaluation on, and the test ends by requiring that
    // there were none.
    LogCapture capture(&QAVLog_g_maskPres, QAVLog_LEVEL_ERROR);
    const REDAWeakReference a = partitionA;
    // A single assertion has to reach each of the readers; a pair skipped between two batches
    // would stay ACTIVE and keep its queue.
    reassertWriter(writerGuid, [a](PRESPsServiceRemoteWriterRW *rw) { rw->partitionWR = a; });

    EXPECT_EQ(aliveMatches(wr), 0);
    // One ended pair per reader, so none was left out and none was handled twice.
    EXPECT_EQ(hook.deleted.size(), (size_t)count);
    for (PRESLocalEndpoint *r : readers) {
        PRESPsServiceReaderMatchRW match = {};
        ASSERT_TRUE(readerMatch(writerGuid, r, &match));
        EXPECT_EQ(match.state, PRES_MATCH_STATE_CREATED);
        EXPECT_EQ(queues(r), 0) << "the writer's queue went back";
        EXPECT_EQ(readerRecord(r)->status.subscriptionMatched.currentCount, 0);
    }
    EXPECT_TRUE(capture.lines().empty()) << capture.text();
}

// The other direction of the batch test: one reader, many writers, and the change comes from the
// reader.
TEST_F(PsRematchReaderTest, AReaderMatchedWithMoreWritersThanABatchLeavesEveryOneOfThem) {
    const int32_t count = 2 * PRES_PS_REMATCH_BATCH_SIZE + 3;
    PRESLocalEndpoint *r = reader(PRES_ENTITY_KIND_READER_WITH_KEY, PRES_RELIABILITY_RELIABLE);
    ASSERT_NE(r, nullptr);
    std::vector<std::pair<MIGGuid, REDAWeakReference>> writers;
    for (int32_t i = 0; i < count; ++i) {
        // Ids 0x7002, 0x7102 and so on: the kind in the low octet stays that of a keyed writer.
        const MIGGuid guid = PsLink_remoteGuid(0x7002 + 0x100 * (uint32_t)i);
        writers.emplace_back(guid, remoteWriter(guid, true));
    }
    linkLocal(r);
    ASSERT_EQ(readerRecord(r)->status.subscriptionMatched.currentCount, count);
    // One queue for each writer in the same collator, which must all be given back below.
    ASSERT_EQ(queues(r), count);
    hook.deleted.clear();

    // The reader leaves the writers' partition (and comes back to its own whatever happens).
    struct PartitionGuard {
        PRESPsServiceReaderRW *record;
        REDAWeakReference own;
        // Runs on a failed ASSERT too, so the reader's record does not keep the foreign partition
        // into the teardown.
        ~PartitionGuard() { record->groupPartitionWR = own; }
    } guard{readerRecord(r), readerRecord(r)->groupPartitionWR};
    readerRecord(r)->groupPartitionWR = partitionA;
    LogCapture capture(&QAVLog_g_maskPres, QAVLog_LEVEL_ERROR);
    modifyReader(r);

    for (const auto &[guid, wr] : writers) {
        PRESPsServiceReaderMatchRW match = {};
        ASSERT_TRUE(readerMatch(guid, r, &match));
        EXPECT_EQ(match.state, PRES_MATCH_STATE_CREATED);
        // Read from each remote writer's own record, so a writer whose record was passed over
        // would still show 1.
        EXPECT_EQ(aliveMatches(wr), 0);
    }
    EXPECT_EQ(queues(r), 0) << "every writer's queue went back";
    EXPECT_EQ(hook.deleted.size(), (size_t)count);
    EXPECT_EQ(readerRecord(r)->status.subscriptionMatched.currentCount, 0);
    EXPECT_TRUE(capture.lines().empty()) << capture.text();
}

// A pair that is recorded but unlinked starts to match when the reader has no room for another
// writer's queue. The pair must stay unlinked, without a status and without harm to the writer
// that holds the place.
TEST_F(PsRematchReaderTest, APairThatStartsMatchingAtTheReadersQueueLimitStaysUnlinkedWithAWarning) {
    ReaderSpy spy;
    PRESLocalEndpoint *r =
        reader(PRES_ENTITY_KIND_READER_WITH_KEY, PRES_RELIABILITY_RELIABLE, &spy, PRES_DURABILITY_VOLATILE, 1,
               [](PRESPsReaderProperty *p) { p->readerResourceLimits.maxRemoteWriters = 1; });
    ASSERT_NE(r, nullptr);
    const MIGGuid accepted = PsLink_remoteGuid(0x5002);
    const MIGGuid refused = PsLink_remoteGuid(0x5102);
    remoteWriter(accepted, true);
    const REDAWeakReference a = partitionA;
    // In partition "A" at first, so that linking the reader records this pair without giving it a
    // queue; the limit of one goes to the accepted writer.
    const REDAWeakReference refusedWR =
        remoteWriter(refused, true, 1, {}, [a](PRESPsServiceRemoteWriterRW *rw) { rw->partitionWR = a; });
    linkLocal(r);
    ASSERT_TRUE(engineServes(r, accepted));
    ASSERT_EQ(spy.matched.size(), 1u);

    LogCapture capture(&QAVLog_g_maskPres);
    // Without fill the writer leaves partition "A" and now matches, so the event asks the full
    // collator for a queue.
    reassertWriter(refused, {});

    EXPECT_TRUE(capture.contains("PRESPsService_modifyRemoteWriterInRrwTable:!get cstRemoteWriterQueue\n"))
        << capture.text();
    // The event's own failure line must be absent: as in linking, a reader at its limit does not
    // make the walk fail.
    EXPECT_FALSE(capture.contains("PRESPsService_onModifyRemoteEndpointInMatchingTableEvent:"))
        << capture.text();
    PRESPsServiceReaderMatchRW match = {};
    ASSERT_TRUE(readerMatch(refused, r, &match));
    EXPECT_EQ(match.matched, 0);
    EXPECT_EQ(match.state, PRES_MATCH_STATE_CREATED);
    EXPECT_EQ(match.assertedServices, 0u);
    EXPECT_FALSE(engineServes(r, refused));
    // The refused writer's record counts no linked reader, in agreement with the match record
    // above.
    EXPECT_EQ(aliveMatches(refusedWR), 0);
    EXPECT_EQ(spy.matched.size(), 1u) << "no new match to count";
    // The accepted writer keeps its registration and its queue, the one that remains.
    EXPECT_TRUE(engineServes(r, accepted));
    EXPECT_EQ(queues(r), 1);
}

}  // namespace
}  // namespace prestest
