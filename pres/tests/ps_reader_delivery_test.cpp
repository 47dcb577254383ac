// Samples the participant delivers to its own readers through PRESPsReader_addSample on a real
// service: which listener level gets data available, data on readers, sample rejected and
// sample lost; what the status conditions and the data-available flag keep when nobody took a
// status; the status getters with and without clearing; and the statistics getters.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "commend/reader/reader_service.h"
#include "platform/tests/log_capture.h"
#include "platform/tests/scoped_value.h"
#include "pres/participant/participant.h"
#include "pres/participant/ps_endpoint.h"
#include "pres/participant/status_condition.h"
#include "pres/reader/ps_reader_delivery.h"
#include "pres/service/ps_status.h"
#include "pres/tests/cst_collator_fixture.h"
#include "pres/tests/keyless_queue_fixture.h"
#include "pres/tests/ps_reader_fixture.h"

namespace prestest {
namespace {

// A listener of any level that records which of its slots ran. For the service level the
// callbacks get the address of its reader-group part, which is where the record starts.
struct Recorder {
    // The casts below go straight from a nested listener pointer to the Recorder, so the chain of
    // first members must hold at each depth: service listener, its group part, and the reader part
    // inside that.
    PRESPsServiceListener all{};  // first: the callbacks find the record from its address
    // One entry per callback, in the order they ran, written as the recorder's name, a dot and the
    // slot, for example "reader.rejected".
    std::vector<std::string> calls;
    // Holds a copy of what the last rejected callback was given. A further call overwrites it, so
    // a case that expects several has to check after each one.
    PRESSampleRejectedStatus rejected{};
    PRESCountStatus lost{};
    std::function<void(PRESPsReader *)> onData;  // runs inside onDataAvailable

    // The slots are filled with lambdas that capture nothing, so each one finds its Recorder
    // through the listener pointer it is called with. Slots not set here keep the zero they got
    // from the member's initializer.
    explicit Recorder(const char *name) : name_(name) {
        PRESPsReaderGroupListener &listener = all.readerGroupListener;
        listener.readerListener.onDataAvailable = [](PRESPsReaderListener *l, PRESPsReader *reader,
                                                     REDAWorker *) {
            Recorder *self = of(l);
            self->calls.push_back(self->name_ + ".dataAvailable");
            // Most cases leave the hook unset, and calling an empty std::function would throw.
            if (self->onData) {
                self->onData(reader);
            }
        };
        listener.readerListener.onSampleRejected = [](PRESPsReaderListener *l, PRESPsReader *,
                                                      const PRESSampleRejectedStatus *status, REDAWorker *) {
            of(l)->calls.push_back(of(l)->name_ + ".rejected");
            // Copied by value, so the test can look at the status after the callback has returned.
            of(l)->rejected = *status;
        };
        listener.readerListener.onSampleLost = [](PRESPsReaderListener *l, PRESPsReader *,
                                                  const PRESCountStatus *status, REDAWorker *) {
            of(l)->calls.push_back(of(l)->name_ + ".lost");
            of(l)->lost = *status;
        };
        listener.onDataOnReaders = [](PRESPsReaderGroupListener *l, PRESPsReaderGroup *, REDAWorker *) {
            // The group listener has its own pointer type, so of() does not fit; the address is
            // the same because the reader listener is the first part of the group listener.
            Recorder *self = reinterpret_cast<Recorder *>(l);
            self->calls.push_back(self->name_ + ".dataOnReaders");
        };
    }
    // Valid only for a listener that sits inside a Recorder. A Recorder must also stay where it is
    // while installed, since the slots lead back to it by address alone.
    static Recorder *of(PRESPsReaderListener *l) { return reinterpret_cast<Recorder *>(l); }
    PRESPsReaderListener *reader() { return &all.readerGroupListener.readerListener; }
    PRESPsReaderGroupListener *group() { return &all.readerGroupListener; }
    std::string name_;
};

// The copy callback that deliver hands to the reader. It does not fail, so a delivery that returns
// false has another cause than the copying.
bool Delivery_copyPair(void *destination, const void *sample, void *) {
    *static_cast<Pair *>(destination) = *static_cast<const Pair *>(sample);
    return true;
}

// Adds to the reader fixture a way to deliver one change as the participant would, and direct
// looks at the status bits kept in the reader's and the group's conditions.
class PsReaderDeliveryTest : public PsReaderTest {
protected:
    // Delivers {id, value} as the participant does: the key hash holds the id in octet 3, which
    // makes the described entity's GUID {{id, 0, 0}, 0}.
    bool deliver(PRESLocalEndpoint *reader, int32_t id, int32_t value = 0,
                 int32_t changeKind = PRES_CST_READER_COLLATOR_CHANGE_WRITE,
                 const QAVClockTime *sourceTime = nullptr) {
        const Pair sample = {id, value};
        const MIGKeyHash keyHash = CstCollator_keyHash(id);
        // One clock reading serves for both time arguments, so they cannot differ within a
        // delivery.
        const QAVClockTime now = f.base.testClock.now();
        // Only a write carries data. For a dispose or an unregister the sample pointer is null and
        // the value is not used; the instance is then known by its key hash alone. The result is
        // true also for a sample that was rejected or lost, so tests must look at the statuses to
        // tell these from stored ones.
        return PRESPsReader_addSample(handle(reader), Delivery_copyPair,
                                      changeKind == PRES_CST_READER_COLLATOR_CHANGE_WRITE ? &sample : nullptr,
                                      &PS_READER_TEST_WRITER, &keyHash, sourceTime, changeKind, &now, &now,
                                      worker());
    }
    // The bits recorded in the condition itself. PRESPsReader_getStatusChange can report more:
    // after a data on readers callback it still tells of data available while this bit is clear.
    static PRESStatusKind readerChanges(PRESLocalEndpoint *reader) {
        return handle(reader)->statusCondition.changedStatuses;
    }
    // The group's condition belongs to the subscriber side and not to one reader, so bits left by
    // one reader are still there when the next one is tested.
    static PRESStatusKind groupChanges(PRESLocalEndpoint *reader) {
        return handle(reader)->group->statusCondition.changedStatuses;
    }
    // Reads without taking, so the samples stay queued, but the read still clears the
    // data-available state. Check flags and bits before calling it. A read that gives nothing
    // returns -1, not 0.
    int32_t countQueued(PRESLocalEndpoint *reader) {
        Loan loan;
        return readOrTake(false, reader, &loan) ? loan.count : -1;
    }
    // Works on a copy of the default property, so the shared constant stays as it is for other
    // tests.
    PRESPsReaderProperty samplesLimit(int32_t maxSamples) {
        PRESPsReaderProperty property = PRES_PS_READER_PROPERTY_DEFAULT;
        property.history.kind = PRES_HISTORY_KEEP_ALL;  // a full keep-last queue would drop instead
        property.resourceLimits.maxSamples = maxSamples;
        return property;
    }
};

// Listener levels for data available: which one a case installs and which callback ran.
struct DataCase {
    const char *name;
    // Mask and listener are set apart at each level, so that a case can select a level whose
    // listener is null.
    uint32_t readerMask;
    bool readerListener;
    uint32_t groupMask;
    bool groupListener;
    uint32_t serviceMask;
    bool serviceListener;
    std::vector<std::string> expected;  // empty: nothing called, the statuses recorded
    // Stays true after a data on readers callback as well, since that one does not tell of the
    // data at the reader itself.
    bool flagAfter;                     // the reader's data-available flag afterwards
};

// Two searches are at work. Data on readers is tried first, at the subscriber and then the
// service; data available follows, from reader to subscriber to service. The first mask with the
// bit ends its search even if the listener there is null, and a match for data on readers means
// data available is not tried. In the second row the subscriber's mask has the bit but no
// listener, so neither the service nor the reader is called.
TEST_F(PsReaderDeliveryTest, DataAvailableGoesToTheLevelTheMasksSelect) {
    constexpr uint32_t DA = PRES_STATUS_DATA_AVAILABLE;
    constexpr uint32_t DOR = PRES_STATUS_DATA_ON_READERS;
    const DataCase cases[] = {
        {"no listener anywhere", 0, false, 0, false, 0, false, {}, true},
        {"reader", DA, true, DOR, false, DOR, true, {}, true},  // the subscriber's mask stops it
        {"reader only", DA, true, 0, false, 0, false, {"reader.dataAvailable"}, false},
        {"subscriber data on readers before the reader",
         DA,
         true,
         DOR,
         true,
         0,
         false,
         {"group.dataOnReaders"},
         true},
        {"service data on readers", DA, true, 0, false, DOR, true, {"service.dataOnReaders"}, true},
        {"subscriber data available", 0, false, DA, true, DA, true, {"group.dataAvailable"}, false},
        {"service data available", 0, false, 0, false, DA, true, {"service.dataAvailable"}, false},
        {"a null reader listener stops the search", DA, false, DA, true, DA, true, {}, true},
        {"a null service listener", 0, false, 0, false, DA | DOR, false, {}, true},
    };
    for (const DataCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a reader with an empty queue, because the count at the end of the loop
        // must be exactly one.
        PRESLocalEndpoint *reader = keyedReader();
        ASSERT_NE(reader, nullptr);
        PRESPsServiceReaderRW *record = readerRecord(reader);
        Recorder own("reader");
        Recorder group("group");
        Recorder serviceLevel("service");
        // The scoped values are declared after the recorders, so they are undone first and no slot
        // is left pointing at a destroyed recorder.
        ScopedValue readerListener(record->listener, c.readerListener ? own.reader() : nullptr);
        ScopedValue readerMask(record->listenerMask, c.readerMask);
        ScopedValue groupListener(record->groupListener, c.groupListener ? group.group() : nullptr);
        ScopedValue groupMask(record->groupListenerMask, c.groupMask);
        ScopedValue serviceSlot(service()->serviceListener, c.serviceListener ? &serviceLevel.all : nullptr);
        ScopedValue serviceMask(service()->serviceListenerMask, c.serviceMask);
        // The group is shared by the readers of all cases. Without this, the data on readers bit
        // recorded in the first case would still show in the later ones.
        handle(reader)->group->statusCondition.changedStatuses = 0;

        ASSERT_TRUE(deliver(reader, 1, 10));
        // The calls are joined by level and not by time. That is enough here, since no row expects
        // more than one call.
        std::vector<std::string> calls = own.calls;
        calls.insert(calls.end(), group.calls.begin(), group.calls.end());
        calls.insert(calls.end(), serviceLevel.calls.begin(), serviceLevel.calls.end());
        EXPECT_EQ(calls, c.expected);
        // The flag is dropped only when an onDataAvailable callback was run. A recorded status and
        // a data on readers callback both leave it up for a later read.
        EXPECT_EQ(handle(reader)->dataAvailablePending != 0, c.flagAfter);
        EXPECT_EQ((PRESPsReader_getStatusChange(handle(reader), worker()) & DA) != 0, c.flagAfter);
        // Recorded when nobody was called, only pulsed when a listener was.
        EXPECT_EQ((readerChanges(reader) & DA) != 0, c.expected.empty());
        // The fourth row tells the two apart: the subscriber's listener ran, so neither condition
        // keeps a bit, yet the reader's pending flag is still set.
        EXPECT_EQ((groupChanges(reader) & DOR) != 0, c.expected.empty());
        // Comes after the flag checks, since reading clears what they look at.
        EXPECT_EQ(countQueued(reader), 1);
        EXPECT_TRUE(collatorConsistent(reader));
    }
}

// The first read takes back all that the undelivered data left raised.
TEST_F(PsReaderDeliveryTest, AReadClearsTheUndeliveredDataAvailable) {
    PRESLocalEndpoint *reader = keyedReader();
    ASSERT_NE(reader, nullptr);
    // No listener is installed, so both arrivals end as recorded statuses on the reader and on its
    // group.
    ASSERT_TRUE(deliver(reader, 1));
    ASSERT_TRUE(deliver(reader, 2));
    EXPECT_EQ(readerChanges(reader) & PRES_STATUS_DATA_AVAILABLE, PRES_STATUS_DATA_AVAILABLE);
    EXPECT_EQ(groupChanges(reader) & PRES_STATUS_DATA_ON_READERS, PRES_STATUS_DATA_ON_READERS);
    // A plain read is enough to clear the state; the samples need not be taken.
    EXPECT_EQ(countQueued(reader), 2);
    EXPECT_EQ(readerChanges(reader) & PRES_STATUS_DATA_AVAILABLE, 0u);
    EXPECT_EQ(groupChanges(reader) & PRES_STATUS_DATA_ON_READERS, 0u);
    // Zero for the whole value, not just for the data-available bit: the pending flag is gone and
    // no other status was raised on the way.
    EXPECT_EQ(PRESPsReader_getStatusChange(handle(reader), worker()), 0u);
}

// A listener may take on the reader it is called for; a read condition marked by the arrival then
// only pulses, because the data it would have shown is gone. Left alone, the data sets it.
TEST_F(PsReaderDeliveryTest, AReadConditionWhoseDataTheListenerTookOnlyPulses) {
    for (const bool takeInListener : {false, true}) {
        SCOPED_TRACE(takeInListener ? "taken in the listener" : "left for later");
        PRESLocalEndpoint *reader = keyedReader();
        ASSERT_NE(reader, nullptr);
        // Matches samples not yet read, whatever their other states, so one fresh sample is enough
        // to make it true.
        PRESCondition *unread = PRESPsReader_createReadCondition(handle(reader), PRES_NOT_READ_SAMPLE_STATE,
                                                                 PRES_ANY_STATE, PRES_ANY_STATE, worker());
        ASSERT_NE(unread, nullptr);
        Recorder own("reader");
        // Stays -1 if the listener never gets to the take, and becomes -2 if the take gives
        // nothing, so a failed check tells which of the two happened.
        int32_t taken = -1;
        // Starts at 2, which is neither of the values checked for, so a listener that did not run
        // cannot pass as one that saw the condition untriggered.
        PRESConditionTriggerValue duringListener = 2;
        own.onData = [&](PRESPsReader *) {
            // Looked at before the take, so the value shows the state that the delivery left and
            // not an effect of the listener's own work.
            duringListener = unread->triggerValue;
            if (takeInListener) {
                Loan loan;
                taken = readOrTake(true, reader, &loan) ? loan.count : -2;
            }
        };
        ScopedValue readerListener(readerRecord(reader)->listener, own.reader());
        ScopedValue readerMask(readerRecord(reader)->listenerMask, PRES_STATUS_DATA_AVAILABLE);

        ASSERT_TRUE(deliver(reader, 1));
        EXPECT_EQ(own.calls, std::vector<std::string>{"reader.dataAvailable"});
        // The order within a delivery is: store the sample, mark the matching conditions, run the
        // listeners, then trigger. A condition fired before the listeners would read 1 here.
        EXPECT_EQ(duringListener, 0) << "marked on arrival, fired only after the listeners";
        if (takeInListener) {
            EXPECT_EQ(taken, 1) << "the claim was dropped before the listener ran";
            EXPECT_EQ(unread->triggerValue, 0);
        } else {
            // The unread sample is still in the queue, so the condition holds and its trigger
            // stays set after the delivery.
            EXPECT_EQ(unread->triggerValue, 1);
        }
        EXPECT_TRUE(collatorConsistent(reader));
        EXPECT_EQ(PRESPsReader_deleteReadCondition(handle(reader), unread, worker()), PRES_RETCODE_OK);
    }
}

// What the queue cannot store is a rejected sample: counted with its reason and instance, kept
// for the getter while nobody takes it, and its changes start again after a clearing read.
TEST_F(PsReaderDeliveryTest, RejectedSamplesAccumulateUntilReadWithClearing) {
    // With room for one sample, id 1 fills the queue, and ids 2 and 3 are both turned away, which
    // gives the total of two checked below.
    PRESLocalEndpoint *reader = keyedReader(samplesLimit(1));
    ASSERT_NE(reader, nullptr);
    ASSERT_TRUE(deliver(reader, 1));
    ASSERT_TRUE(deliver(reader, 2)) << "a rejected sample is no failure";
    ASSERT_TRUE(deliver(reader, 3));
    EXPECT_EQ(countQueued(reader), 1);
    // The rejection must show in both places: in the value worked out for the reader and in the
    // bit its condition keeps, which waiting callers depend on.
    EXPECT_NE(PRESPsReader_getStatusChange(handle(reader), worker()) & PRES_STATUS_SAMPLE_REJECTED, 0u);
    EXPECT_NE(readerChanges(reader) & PRES_STATUS_SAMPLE_REJECTED, 0u);

    PRESSampleRejectedStatus status{};
    // Asked without clearing, so the change of two is still there for the next getter call.
    ASSERT_TRUE(PRESPsReader_getSampleRejectedStatus(handle(reader), &status, false, worker()));
    EXPECT_EQ(status.totalCount, 2);
    EXPECT_EQ(status.totalCountChange, 2);
    EXPECT_EQ(status.lastReason, PRES_CST_READER_COLLATOR_REJECTED_SAMPLES_LIMIT);
    // The handle is valid although the instance was never stored; it comes from the key hash of
    // the rejected sample.
    EXPECT_EQ(status.lastInstanceHandle.isValid, 1);
    EXPECT_EQ(status.lastInstanceHandle.keyHash.length, 16u);
    EXPECT_EQ(status.lastInstanceHandle.keyHash.value[3], 3) << "the last rejected sample's instance";

    ASSERT_TRUE(PRESPsReader_getSampleRejectedStatus(handle(reader), &status, true, worker()));
    EXPECT_EQ(status.totalCountChange, 2) << "the copy is taken before the clearing";
    // Only this third call shows the effect of the clearing: the total stays at 2 while the change
    // is back to 0.
    ASSERT_TRUE(PRESPsReader_getSampleRejectedStatus(handle(reader), &status, false, worker()));
    EXPECT_EQ(status.totalCount, 2);
    EXPECT_EQ(status.totalCountChange, 0);
    EXPECT_EQ(readerChanges(reader) & PRES_STATUS_SAMPLE_REJECTED, 0u);
    EXPECT_EQ(PRESPsReader_getStatusChange(handle(reader), worker()) & PRES_STATUS_SAMPLE_REJECTED, 0u);
}

// A listener that takes the rejected or lost sample status gets its change; the record keeps
// none and the condition is only pulsed. A vendor reader never reaches the service listener.
TEST_F(PsReaderDeliveryTest, RejectedAndLostSamplesGoToTheSelectedListener) {
    struct Case {
        const char *name;
        MIGEntityId kind;
        uint32_t readerMask;
        uint32_t serviceMask;
        std::vector<std::string> expected;
    };
    // Both statuses are set in the same mask, so one pair of deliveries covers the two callbacks
    // for the selected level.
    constexpr uint32_t BOTH = PRES_STATUS_SAMPLE_REJECTED | PRES_STATUS_SAMPLE_LOST;
    const Case cases[] = {
        {"reader", PRES_ENTITY_KIND_READER_WITH_KEY, BOTH, 0, {"reader.lost", "reader.rejected"}},
        {"service", PRES_ENTITY_KIND_READER_WITH_KEY, 0, BOTH, {"service.lost", "service.rejected"}},
        {"vendor reader", PRES_ENTITY_KIND_VENDOR_READER_WITH_KEY, 0, BOTH, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PRESPsReaderProperty property = samplesLimit(1);
        // Ordering by source time is what makes a sample without a source time impossible to
        // place, and so gives the test a way to lose one.
        property.destinationOrder.kind = PRES_DESTINATION_ORDER_BY_SOURCE;
        PRESLocalEndpoint *reader = create(subscriber, c.kind, &property);
        ASSERT_NE(reader, nullptr);
        ASSERT_TRUE(table()->enableLocalEndpoint(table(), nullptr, reader, worker()));
        PRESPsServiceReaderRW *record = readerRecord(reader);
        Recorder own("reader");
        Recorder serviceLevel("service");
        ScopedValue readerListener(record->listener, own.reader());
        ScopedValue readerMask(record->listenerMask, c.readerMask);
        // With an empty group mask the search passes the subscriber and can go on to the service.
        ScopedValue groupMask(record->groupListenerMask, 0u);
        ScopedValue serviceSlot(service()->serviceListener, &serviceLevel.all);
        ScopedValue serviceMask(service()->serviceListenerMask, c.serviceMask);

        // The two stamped samples may share one time because they belong to different instances.
        // The first takes the only place, and the second finds the queue full.
        const QAVClockTime stamp = {1, 0};
        ASSERT_TRUE(deliver(reader, 1));  // no source time to be ordered by: lost
        ASSERT_TRUE(deliver(reader, 1, 0, PRES_CST_READER_COLLATOR_CHANGE_WRITE, &stamp));
        ASSERT_TRUE(deliver(reader, 2, 0, PRES_CST_READER_COLLATOR_CHANGE_WRITE, &stamp));  // rejected: full
        // The lost sample is delivered before the rejected one, so a listener that gets both must
        // record them in that order.
        std::vector<std::string> calls = own.calls;
        calls.insert(calls.end(), serviceLevel.calls.begin(), serviceLevel.calls.end());
        EXPECT_EQ(calls, c.expected);

        PRESSampleRejectedStatus rejected{};
        PRESCountStatus lost{};
        ASSERT_TRUE(PRESPsReader_getSampleRejectedStatus(handle(reader), &rejected, false, worker()));
        ASSERT_TRUE(PRESPsReader_getSampleLostStatus(handle(reader), &lost, false, worker()));
        EXPECT_EQ(rejected.totalCount, 1);
        EXPECT_EQ(lost.totalCount, 1);
        const bool taken = !c.expected.empty();
        // The total counts the event either way. The change is zero once a listener was handed it,
        // and stays 1 for the vendor reader, whose event nobody took.
        EXPECT_EQ(rejected.totalCountChange, taken ? 0 : 1);
        EXPECT_EQ(lost.totalCountChange, taken ? 0 : 1);
        EXPECT_EQ((readerChanges(reader) & BOTH) != 0, !taken);
        if (taken) {
            // Exactly one of the two masks is set in the rows that get here, so the reader's mask
            // tells which recorder was called.
            const Recorder &got = c.readerMask != 0 ? own : serviceLevel;
            // The listener's copy still holds the change of one, though the record itself has been
            // reset.
            EXPECT_EQ(got.rejected.totalCountChange, 1);
            EXPECT_EQ(got.rejected.lastInstanceHandle.keyHash.value[3], 2);
            EXPECT_EQ(got.lost.totalCountChange, 1);
        }
    }
}

// A sample about an ignored entity is dropped without a word; others still arrive.
TEST_F(PsReaderDeliveryTest, ASampleAboutAnIgnoredEntityIsDropped) {
    PRESLocalEndpoint *reader = keyedReader();
    ASSERT_NE(reader, nullptr);
    // This is the GUID that deliver's key hash for id 7 stands for, with the id in the first word
    // and zeros elsewhere.
    const MIGGuid ignored = {{7, 0, 0}, 0};
    ASSERT_TRUE(PRESParticipant_ignoreRemoteParticipant(f.base.participant, &ignored, worker()));
    LogCapture log;
    // Dropping counts as success, so the return value alone does not show that nothing was stored;
    // the empty log, the flag and the later count do.
    EXPECT_TRUE(deliver(reader, 7));
    EXPECT_EQ(log.text(), "");
    EXPECT_EQ(handle(reader)->dataAvailablePending, 0);
    EXPECT_TRUE(deliver(reader, 8));
    // One sample after two deliveries: id 8 was stored and id 7 was not.
    EXPECT_EQ(countQueued(reader), 1);
}

// Every getter copies its status; clearing zeroes exactly its change fields and its bit. All but
// the sample rejected getter refuse a reader being destroyed; a reader not yet enabled is asked
// freely but tells of no changes.
TEST_F(PsReaderDeliveryTest, GettersClearTheirOwnChangesAndBitOnly) {
    PRESLocalEndpoint *reader = keyedReader();
    ASSERT_NE(reader, nullptr);
    PRESPsReader *h = handle(reader);
    // A reference into the reader's own record, so the values written below are the very ones that
    // the getters copy and clear.
    PRESPsReaderStatusState &s = readerRecord(reader)->status;
    struct Getter {
        const char *name;
        PRESStatusKind bit;
        std::function<bool(bool)> get;                 // with clearing
        // Totals and changes must come in equal numbers, since the check splits the list in the
        // middle. Liveliness, for example, gives two counts and then their two changes.
        std::function<std::vector<int32_t>()> fields;  // totals then changes
        bool refusesBeingDestroyed;
    };
    PRESSampleRejectedStatus rejected{};
    PRESDeadlineMissedStatus deadline{};
    PRESLivelinessChangedStatus liveliness{};
    PRESIncompatibleQosStatus qos{};
    PRESCountStatus lost{};
    PRESMatchedStatus matched{};
    REDAWorker *w = worker();
    const Getter getters[] = {
        {"rejected", PRES_STATUS_SAMPLE_REJECTED,
         [&](bool c) { return PRESPsReader_getSampleRejectedStatus(h, &rejected, c, w); },
         [&] {
             return std::vector<int32_t>{s.sampleRejected.totalCount, s.sampleRejected.totalCountChange};
         },
         false},
        {"deadline", PRES_STATUS_REQUESTED_DEADLINE_MISSED,
         [&](bool c) { return PRESPsReader_getRequestedDeadlineMissedStatus(h, &deadline, c, w); },
         [&] {
             return std::vector<int32_t>{s.requestedDeadlineMissed.totalCount,
                                         s.requestedDeadlineMissed.totalCountChange};
         },
         true},
        {"liveliness", PRES_STATUS_LIVELINESS_CHANGED,
         [&](bool c) { return PRESPsReader_getLivelinessChangedStatus(h, &liveliness, c, w); },
         [&] {
             return std::vector<int32_t>{s.livelinessChanged.aliveCount, s.livelinessChanged.notAliveCount,
                                         s.livelinessChanged.aliveCountChange,
                                         s.livelinessChanged.notAliveCountChange};
         },
         true},
        {"incompatible qos", PRES_STATUS_REQUESTED_INCOMPATIBLE_QOS,
         [&](bool c) { return PRESPsReader_getRequestedIncompatibleQosStatus(h, &qos, c, w); },
         [&] {
             return std::vector<int32_t>{s.requestedIncompatibleQos.totalCount,
                                         s.requestedIncompatibleQos.totalCountChange};
         },
         true},
        {"lost", PRES_STATUS_SAMPLE_LOST,
         [&](bool c) { return PRESPsReader_getSampleLostStatus(h, &lost, c, w); },
         [&] {
             return std::vector<int32_t>{s.sampleLost.totalCount, s.sampleLost.totalCountChange};
         },
         true},
        {"matched", PRES_STATUS_SUBSCRIPTION_MATCHED,
         [&](bool c) { return PRESPsReader_getSubscriptionMatchStatus(h, &matched, c, w); },
         [&] {
             return std::vector<int32_t>{s.subscriptionMatched.totalCount, s.subscriptionMatched.currentCount,
                                         s.subscriptionMatched.totalCountChange,
                                         s.subscriptionMatched.currentCountChange};
         },
         true},
    };
    // Every status with totals 3 and changes 3.
    s.sampleRejected.totalCount = s.sampleRejected.totalCountChange = 3;
    s.requestedDeadlineMissed.totalCount = s.requestedDeadlineMissed.totalCountChange = 3;
    s.livelinessChanged.aliveCount = s.livelinessChanged.notAliveCount = 3;
    s.livelinessChanged.aliveCountChange = s.livelinessChanged.notAliveCountChange = 3;
    s.requestedIncompatibleQos.totalCount = s.requestedIncompatibleQos.totalCountChange = 3;
    s.sampleLost.totalCount = s.sampleLost.totalCountChange = 3;
    s.subscriptionMatched.totalCount = s.subscriptionMatched.currentCount = 3;
    s.subscriptionMatched.totalCountChange = s.subscriptionMatched.currentCountChange = 3;
    // Gathered from the table, so a getter added there has its bit raised and checked as well.
    PRESStatusKind all = 0;
    for (const Getter &g : getters) {
        all |= g.bit;
    }
    // No real events took place, so the bits are raised by hand to agree with the change fields
    // set above.
    PRESStatusCondition_setStatusChanges(&h->statusCondition, all, false, w);
    EXPECT_EQ(PRESPsReader_getStatusChange(h, w), all);

    // The bits that should still be up. Each turn of the loop removes one, so a getter that
    // cleared a neighbour's bit would fail at once, under its own name.
    PRESStatusKind left = all;
    for (const Getter &g : getters) {
        SCOPED_TRACE(g.name);
        ASSERT_TRUE(g.get(false));
        EXPECT_EQ(readerChanges(reader), left) << "reading without clearing changes nothing";
        ASSERT_TRUE(g.get(true));
        left &= ~g.bit;
        EXPECT_EQ(readerChanges(reader), left);
        EXPECT_EQ(PRESPsReader_getStatusChange(h, w), left);
        // Read from the record and not from the getter's copy, because the copy was made before
        // the clearing and still holds the old changes.
        std::vector<int32_t> fields = g.fields();
        const size_t half = fields.size() / 2;
        // The totals must survive: only the second half of the list goes from 3 to 0.
        EXPECT_EQ(std::vector<int32_t>(fields.begin(), fields.begin() + half), std::vector<int32_t>(half, 3));
        EXPECT_EQ(std::vector<int32_t>(fields.begin() + half, fields.end()), std::vector<int32_t>(half, 0));
    }
    // The copies were last written by the clearing calls, so a 3 here proves that those calls also
    // hand out the changes they reset.
    EXPECT_EQ(rejected.totalCountChange, 3);
    EXPECT_EQ(liveliness.notAliveCountChange, 3);
    EXPECT_EQ(matched.currentCountChange, 3);

    {
        // Overrides the state only for this block; the reader has to be back in its real state for
        // the checks after it.
        ScopedValue state(h->head.state, PRES_ENTITY_STATE_BEING_DESTROYED);
        LogCapture log;
        for (const Getter &g : getters) {
            SCOPED_TRACE(g.name);
            // Asked without clearing, so the record is the same for every getter in the loop.
            EXPECT_EQ(g.get(false), !g.refusesBeingDestroyed);
        }
        EXPECT_NE(log.text().find("pres psReader already destroyed"), std::string::npos) << log.text();
        EXPECT_EQ(PRESPsReader_getStatusChange(h, w), 0u);
    }
    {
        // The earlier loop cleared all changes. One is put back so that there is something to
        // tell, and the zero below can only come from the reader not being enabled.
        s.sampleLost.totalCountChange = 1;
        ScopedValue state(h->head.state, PRES_ENTITY_STATE_CREATED);
        for (const Getter &g : getters) {
            SCOPED_TRACE(g.name);
            EXPECT_TRUE(g.get(false));
        }
        EXPECT_EQ(PRESPsReader_getStatusChange(h, w), 0u) << "only an enabled reader tells of changes";
    }
}

// The cache status is the queue's own, unreset; the protocol status adds the engine reader's, and
// a failing engine fails it with the engine's word.
TEST_F(PsReaderDeliveryTest, StatisticsComeFromTheQueueAndTheEngineReader) {
    PRESLocalEndpoint *reader = keyedReader();
    ASSERT_NE(reader, nullptr);
    ASSERT_TRUE(deliver(reader, 1));
    ASSERT_TRUE(deliver(reader, 2));
    PRESCstReaderCollatorStatistics cache{};
    ASSERT_TRUE(PRESPsReader_getDataReaderCacheStatus(handle(reader), &cache, worker()));
    // Nothing was taken in between, so the current count and the peak are the same.
    EXPECT_EQ(cache.currentSamples, 2);
    EXPECT_EQ(cache.peakSamples, 2);

    PRESDataReaderProtocolStatus protocol{};
    // Asked with clearing, yet the number of queued samples is what the queue holds now, so it is
    // still 2.
    ASSERT_TRUE(PRESPsReader_getDataReaderProtocolStatus(handle(reader), &protocol, true, worker()));
    EXPECT_EQ(protocol.queue.currentSamples, 2);

    // Reliable and best-effort readers are served by different engine services, and the record
    // says which one must be asked. Replacing a function in the other would have no effect.
    COMMENDReaderService *engine =
        readerRecord(reader)->reliable != 0 ? service()->srReaderService : service()->beReaderService;
    ASSERT_NE(engine, nullptr);
    // Replaces the function in the service's own table, which any reader of that engine would see,
    // so it is kept only for the length of the test.
    ScopedValue failing(engine->getLocalReaderStatistics,
                        [](COMMENDReaderService *, COMMENDLocalReaderStatistics *, const REDAWeakReference *,
                           int, REDAWorker *) { return false; });
    LogCapture log;
    EXPECT_FALSE(PRESPsReader_getDataReaderProtocolStatus(handle(reader), &protocol, false, worker()));
    const bool reliable = readerRecord(reader)->reliable != 0;
    // The log names the engine that failed, so the text looked for has to follow the same choice
    // as the engine above.
    const char *word = reliable ? "!srr getLocalReaderStatistics" : "!ber getLocalReaderStatistics";
    EXPECT_NE(log.text().find(word), std::string::npos) << log.text();

    // One matched writer: the engine is asked about that writer for this reader.
    static MIGGuid askedWriter;
    // The replacement functions are plain function pointers and cannot capture, so what they were
    // asked is kept in statics. The reader reference is kept as a pointer because its address is
    // what gets compared.
    static const REDAWeakReference *askedReader;
    static int askedClear;
    ScopedValue answering(
        engine->getMatchedPublicationStatistics,
        [](COMMENDReaderService *, COMMENDMatchedPublicationStatistics *statistics, const MIGGuid *writer,
           const REDAWeakReference *readerWR, int clear, REDAWorker *) {
            askedWriter = *writer;
            askedReader = readerWR;
            askedClear = clear;
            // Any number other than zero would do; it shows that the engine's answer reaches the
            // caller's structure.
            statistics->receivedSampleCount.total = 5;
            return true;
        });
    const MIGGuid writer = CstCollator_guid(9);
    COMMENDMatchedPublicationStatistics matched{};
    ASSERT_TRUE(PRESPsReader_getMatchedPublicationDataReaderProtocolStatus(handle(reader), &matched, &writer,
                                                                           true, worker()));
    EXPECT_EQ(matched.receivedSampleCount.total, 5u);
    EXPECT_EQ(memcmp(&askedWriter, &writer, sizeof writer), 0);
    // Compares addresses: the engine must be given the reference stored in this reader's record,
    // and the one that belongs to its kind of engine.
    EXPECT_EQ(askedReader,
              reliable ? &readerRecord(reader)->reliableReaderWR : &readerRecord(reader)->bestEffortReaderWR);
    // The request to clear must be passed on to the engine, where it arrives as an int.
    EXPECT_EQ(askedClear, 1);
    answering.restore();
    ScopedValue refusing(engine->getMatchedPublicationStatistics,
                         [](COMMENDReaderService *, COMMENDMatchedPublicationStatistics *, const MIGGuid *,
                            const REDAWeakReference *, int, REDAWorker *) { return false; });
    // Leaves only what the next call writes, so the message found below belongs to it.
    log.clear();
    EXPECT_FALSE(PRESPsReader_getMatchedPublicationDataReaderProtocolStatus(handle(reader), &matched, &writer,
                                                                            false, worker()));
    EXPECT_NE(log.text().find(reliable ? "!srr getMatchedPublicationStatistics"
                                       : "!ber getMatchedPublicationStatistics"),
              std::string::npos)
        << log.text();
}

// A reader without keys has no instance to dispose: the dispose is refused as a broken
// precondition and adds nothing.
TEST_F(PsReaderDeliveryTest, ADisposeOnAReaderWithoutKeysIsAPrecondition) {
    PRESLocalEndpoint *reader =
        create(subscriber, PRES_ENTITY_KIND_READER_NO_KEY, &PRES_PS_READER_PROPERTY_DEFAULT);
    ASSERT_NE(reader, nullptr);
    // The reader is created and enabled in two steps; without this one the delivery would not meet
    // an enabled reader.
    ASSERT_TRUE(table()->enableLocalEndpoint(table(), nullptr, reader, worker()));
    LogCapture log;
    // A refused change returns false, unlike a rejected sample, for which delivery still returns
    // true.
    EXPECT_FALSE(deliver(reader, 1, 0, PRES_CST_READER_COLLATOR_CHANGE_DISPOSE));
    EXPECT_NE(log.text().find("!precondition"), std::string::npos) << log.text();
    EXPECT_EQ(handle(reader)->dataAvailablePending, 0);
}

// A reader without keys keeps what the participant delivers in its one implicit instance, through
// the same listener chain: data available for each stored sample; a sample over the limit
// rejected for the samples limit, with no instance to name; an unregister that leaves the
// instance without writers, told by a sample without data, and only once. Its statistics are
// the keyless queue's.
TEST_F(PsReaderDeliveryTest, AReaderWithoutKeysStoresRejectsAndUnregisters) {
    const PRESPsReaderProperty property = samplesLimit(2);
    PRESLocalEndpoint *reader = create(subscriber, PRES_ENTITY_KIND_READER_NO_KEY, &property);
    ASSERT_NE(reader, nullptr);
    ASSERT_TRUE(table()->enableLocalEndpoint(table(), nullptr, reader, worker()));
    PRESPsServiceReaderRW *record = readerRecord(reader);
    // The keyless queue must exist before the record is used, since the invariant check at the end
    // works on it directly.
    ASSERT_NE(record->queue, nullptr);
    Recorder own("reader");
    ScopedValue readerListener(record->listener, own.reader());
    // Sample rejected is selected along with data available, so the third delivery below is told
    // to this same listener.
    ScopedValue readerMask(record->listenerMask, PRES_STATUS_DATA_AVAILABLE | PRES_STATUS_SAMPLE_REJECTED);
    ScopedValue groupMask(record->groupListenerMask, 0u);

    // The ids differ, but without keys they name nothing: all three samples go to the one implicit
    // instance and count against the same limit of two.
    ASSERT_TRUE(deliver(reader, 1, 10));
    ASSERT_TRUE(deliver(reader, 2, 20));
    ASSERT_TRUE(deliver(reader, 3, 30)) << "a rejected sample is no failure";
    EXPECT_EQ(own.calls,
              std::vector<std::string>({"reader.dataAvailable", "reader.dataAvailable", "reader.rejected"}));
    EXPECT_EQ(own.rejected.totalCount, 1);
    EXPECT_EQ(own.rejected.lastReason, PRES_CST_READER_COLLATOR_REJECTED_SAMPLES_LIMIT);
    // The handle is marked valid and has the full length, but its octets are all zero, even though
    // the delivery came with the key hash of id 3.
    EXPECT_EQ(own.rejected.lastInstanceHandle.isValid, 1);
    EXPECT_EQ(own.rejected.lastInstanceHandle.keyHash.length, 16u);
    const MIGKeyHash zero = {};
    EXPECT_EQ(memcmp(own.rejected.lastInstanceHandle.keyHash.value, zero.value, sizeof zero.value), 0);
    PRESCstReaderCollatorStatistics cache{};
    ASSERT_TRUE(PRESPsReader_getDataReaderCacheStatus(handle(reader), &cache, worker()));
    EXPECT_EQ(cache.currentSamples, 2) << "the keyless queue's own statistics";
    PRESDataReaderProtocolStatus protocol{};
    ASSERT_TRUE(PRESPsReader_getDataReaderProtocolStatus(handle(reader), &protocol, false, worker()));
    // The rejected third sample was never stored, so the peak stops at 2.
    EXPECT_EQ(protocol.queue.peakSamples, 2);
    {
        Loan loan;
        // Taking empties the queue, so the sample found after the unregister can only be the one
        // the unregister made.
        ASSERT_TRUE(readOrTake(true, reader, &loan));
        ASSERT_EQ(loan.count, 2);
        EXPECT_EQ(loan.sample(0).value, 10);
        EXPECT_EQ(loan.sample(1).value, 20);
    }

    // Drops the calls of the writes, so the list checked next holds only what the two unregisters
    // caused.
    own.calls.clear();
    ASSERT_TRUE(deliver(reader, 1, 0, PRES_CST_READER_COLLATOR_CHANGE_UNREGISTER));
    // The writer is already gone from the instance, so this one succeeds but adds no sample and
    // calls nobody.
    ASSERT_TRUE(deliver(reader, 1, 0, PRES_CST_READER_COLLATOR_CHANGE_UNREGISTER));
    EXPECT_EQ(own.calls, std::vector<std::string>({"reader.dataAvailable"})) << "the second changes nothing";
    Loan loan;
    ASSERT_TRUE(readOrTake(false, reader, &loan));
    ASSERT_EQ(loan.count, 1);
    // The sample carries only the change of state; its data must not be looked at.
    EXPECT_EQ(loan.infos[0]->valid_data, 0);
    EXPECT_EQ(loan.infos[0]->instance_state, PRES_NOT_ALIVE_NO_WRITERS_INSTANCE_STATE);
    EXPECT_EQ(loan.infos[0]->sample_state, PRES_NOT_READ_SAMPLE_STATE);
    // Gives the loan back before the check, so the queue is examined with no samples still lent
    // out.
    loan.finish();
    EXPECT_TRUE(KeylessQueue_checkInvariants(record->queue));
}

}  // namespace
}  // namespace prestest
