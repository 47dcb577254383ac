// Enabling local readers on a real service: the queue each kind gets and what it is given, the
// durable-state settings and their database connection, the refusal of a driver given by address,
// the credentials kept out of logs and out of what discovery is told, and the reliability-engine
// readers each reader gets on the service's engine services, with the property they are made with.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "commend/reader/reader_service.h"
#include "platform/reda/cursor.h"
#include "platform/reda/database.h"
#include "platform/reda/worker.h"
#include "platform/tests/log_capture.h"
#include "pres/reader/cst_reader_collator_records.h"
#include "pres/reader/ps_reader_queue_records.h"
#include "pres/reader/virtual_writer_list.h"
#include "pres/service/ps_enable.h"
#include "pres/service/ps_service_internal.h"
#include "pres/tests/ps_enable_fakes.h"
#include "pres/tests/ps_enable_reader_fakes.h"
#include "pres/tests/ps_endpoint_fixture.h"

namespace prestest {
namespace {

// The names of the property list discovery is told of, read during the call.
struct AnnouncedNames {
    // Has to stay the first member: AnnouncedNames_onEnabled gets a pointer to the listener and
    // casts it back to the whole struct, which works only while both share one address.
    PRESLocalEndpointConfigListener listener;
    std::vector<std::string> names;
};

// Takes the untyped property for a PRESPsReaderProperty, so this listener fits only while readers
// are being enabled. The names are copied into strings because the list need not outlive the call.
int AnnouncedNames_onEnabled(PRESLocalEndpointConfigListener *listener, const MIGGuid *, const void *property,
                             REDAWorker *) {
    auto *spy = reinterpret_cast<AnnouncedNames *>(listener);
    const PRESSequenceProperty &list = static_cast<const PRESPsReaderProperty *>(property)->propertyList;
    for (int32_t i = 0; i < list.length; ++i) {
        spy->names.emplace_back(list.entries[i].name);
    }
    return 0;
}

// Gives each test an enabled topic and an enabled reader group on the real service. Creating and
// enabling a reader are separate steps here, reader() and enable(), so that a test can install a
// spy, a log capture or a failing fake between the two.
class PsEnableReaderTest : public PsEndpointTest {
protected:
    void SetUp() override {
        PsEndpointTest::SetUp();
        // A failed ASSERT in the base SetUp returns only from that function. Without this check
        // the lines below would go on with a topic or a worker that may not have been set up.
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(PRESTopic_enable(topic, nullptr, worker()));
        subscriber = enabledGroup(false);
        ASSERT_NE(subscriber, nullptr);
    }
    // Shorthand for a reader with the default property; only the property list differs from one
    // caller to the next.
    PRESLocalEndpoint *reader(MIGEntityId kind, std::vector<PRESProperty> entries = {}) {
        PRESPsReaderProperty property = PRES_PS_READER_PROPERTY_DEFAULT;
        return reader(kind, property, entries);
    }
    // Takes the property by value, so the caller's struct keeps its own list while the copy gets
    // one built from entries; a list already in property is replaced. The reader is created in the
    // fixture's group but not enabled.
    PRESLocalEndpoint *reader(MIGEntityId kind, PRESPsReaderProperty property,
                              std::vector<PRESProperty> entries = {}) {
        // The list only borrows the vector's storage, which ends with this call. Enabling runs
        // later, so it has to read the list the record holds, not this one.
        property.propertyList = {
            (int32_t)entries.size(), (int32_t)entries.size(), entries.data(), 0, 0, nullptr};
        return create(subscriber, kind, &property);
    }
    bool enable(PRESLocalEndpoint *endpoint) {
        return table()->enableLocalEndpoint(table(), nullptr, endpoint, worker());
    }

    // Whether the engine reader table holds a reader of the object id, and the reference names it.
    bool engineReaderRegistered(const char *tableName, const REDAWeakReference &readerWR, uint32_t objectId) {
        // Looks the reader up twice with one cursor: first by its object id, then through the
        // reference the record keeps. The second step runs only if the first found a row, so a
        // reader that was not made is reported absent without its reference being followed.
        REDAWeakReference tableWR = {};
        // A missing table is a test failure of its own. Returning false alone would look like an
        // absent reader and would satisfy the cases that expect none.
        if (!REDADatabase_findTable(f.database, &tableWR, tableName, worker())) {
            ADD_FAILURE() << tableName;
            return false;
        }
        // The per-worker cursor is made for this one lookup and destroyed before returning, on the
        // found and the not-found path alike. REDACursor_finish pairs with a successful start
        // only, which is why it sits inside the branch.
        REDACursorPerWorker *cursors = REDADatabase_createCursorPerWorker(f.database, &tableWR);
        REDACursor *cursor =
            static_cast<REDACursor *>(REDAWorker_assertObject(worker(), cursors->objectPerWorker));
        bool found = false;
        if (cursor != nullptr && REDACursor_start(cursor, nullptr)) {
            found = REDACursor_gotoKeyEqual(cursor, nullptr, &objectId) != 0;
            if (found) {
                // Following the reference moves the cursor, so the key is read again: a reference
                // that leads to another reader's row must not count as found.
                found = REDACursor_gotoWeakReference(cursor, nullptr, &readerWR) != 0 &&
                        *static_cast<const uint32_t *>(REDACursor_getKey(cursor)) == objectId;
            }
            REDACursor_finish(cursor);
        }
        REDADatabase_destroyCursorPerWorker(f.database, cursors);
        return found;
    }

    PRESGroup *subscriber = nullptr;
};

// The engine reader tables, by the service whose createReader fills them.
constexpr const char *PS_ENABLE_READER_BE_TABLE = "ber reader";
constexpr const char *PS_ENABLE_READER_SR_TABLE = "srr reader";
constexpr const char *PS_ENABLE_READER_ANON_TABLE = "commend anon reader";

// Records what every createReader of the service's three reader services is given, then lets the
// service's own createReader make the reader. Restores the slots when it goes.
struct EngineReaderSpy {
    // One createReader call. The property and the listener data are copied, since the caller's
    // objects may be gone when the test looks; the service, the listeners and the area stay
    // pointers, which the tests compare by address.
    struct Call {
        const COMMENDReaderService *service;
        uint32_t readerKey;
        const COMMENDReaderSampleListener *sampleListener;
        const COMMENDReaderActivityListener *activityListener;
        REDAWeakReference listenerData;
        COMMENDReaderProperty property;
        REDAExclusiveArea *area;
    };
    // The state is static because a createReader slot holds a plain function pointer with no room
    // for a spy object. The recorded calls therefore outlast the spy that took them, until the
    // next spy's constructor clears them.
    static std::vector<Call> calls;
    static COMMENDReaderServiceCreateReaderFunction original[3];

    // Goes into the slot of all three services. It logs the call first, then refuses it, accepts
    // it without making a reader, or passes it on, in that order, so failing wins over recordOnly
    // if both are set.
    static bool createReader(COMMENDReaderService *service, REDAWeakReference *readerWR, uint32_t readerKey,
                             COMMENDReaderSampleListener *sampleListener,
                             COMMENDReaderActivityListener *activityListener, const void *identity,
                             const COMMENDReaderProperty *property, REDAExclusiveArea *area,
                             REDAWorker *worker) {
        Call call = {service, readerKey, sampleListener, activityListener, {}, *property, area};
        // The identity arrives as an untyped pointer. Its bytes are copied into a weak reference,
        // which the tests then compare with the reference to the reader's own record.
        memcpy(&call.listenerData, identity, sizeof(call.listenerData));
        calls.push_back(call);
        // The refused call is already in the log at this point, so a test can see which service
        // was asked last.
        if (service == failing) {
            return false;
        }
        // readerWR is left untouched here, so after a recordOnly enabling the record holds no
        // usable engine reader reference and only the logged calls are worth checking.
        if (recordOnly) {
            return true;
        }
        // The one function serves three slots, so the service's address picks the original to
        // call: best effort is index 0, strict reliable 1 and anonymous 2. A service that is none
        // of these is refused.
        for (int i = 0; i < 3; ++i) {
            if (services[i] == service) {
                return original[i](service, readerWR, readerKey, sampleListener, activityListener, identity,
                                   property, area, worker);
            }
        }
        return false;
    }
    static COMMENDReaderService *services[3];  // best effort, strict reliable, anonymous
    static COMMENDReaderService *failing;      // refuses every reader without making it
    static bool recordOnly;                    // accepts every reader without making it

    // Clears the log and both switches, so failing and recordOnly have to be set after the spy is
    // built. Only one spy may be alive at a time: a second would save createReader itself as the
    // original and then call itself without end.
    explicit EngineReaderSpy(PRESPsService *service) {
        calls.clear();
        failing = nullptr;
        recordOnly = false;
        services[0] = service->beReaderService;
        services[1] = service->srReaderService;
        services[2] = service->anonReaderService;
        for (int i = 0; i < 3; ++i) {
            original[i] = services[i]->createReader;
            services[i]->createReader = createReader;
        }
    }
    // A spy is a local of its test, so the slots are back in place before the fixture tears the
    // service down, also when an ASSERT leaves the test early.
    ~EngineReaderSpy() {
        for (int i = 0; i < 3; ++i) {
            services[i]->createReader = original[i];
        }
    }
};
std::vector<EngineReaderSpy::Call> EngineReaderSpy::calls;
COMMENDReaderServiceCreateReaderFunction EngineReaderSpy::original[3];
COMMENDReaderService *EngineReaderSpy::services[3];
COMMENDReaderService *EngineReaderSpy::failing;
bool EngineReaderSpy::recordOnly;

// Enables each kind twice and checks that a keyless reader ends with a queue and no collator, and
// a keyed one with a collator and no queue. The rest compares what the queue or collator was given
// with the record and the service.
TEST_F(PsEnableReaderTest, KeylessReadersGetAQueueAndKeyedOnesACollatorOnceEach) {
    struct Case {
        MIGEntityId kind;
        bool keyless;
    };
    const Case cases[] = {{PRES_ENTITY_KIND_READER_NO_KEY, true},
                          {PRES_ENTITY_KIND_VENDOR_READER_NO_KEY, true},
                          {PRES_ENTITY_KIND_READER_WITH_KEY, false},
                          {PRES_ENTITY_KIND_VENDOR_READER_WITH_KEY, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        psEnableReaderFakes().reset();
        PRESLocalEndpoint *r = reader(c.kind);
        ASSERT_NE(r, nullptr);
        EXPECT_TRUE(enable(r));
        PRESPsServiceReaderRW *record = readerRecord(r);
        // Both pointers are taken between the two enablings. If the second one built a new queue
        // or collator, the comparison below would show it; for each kind one of the two is null
        // and has to stay null.
        PRESPsReaderQueue *const firstQueue = record->queue;
        const PRESCstReaderCollator *const firstCollator = record->collator;
        EXPECT_TRUE(enable(r));  // the second enabling changes nothing
        EXPECT_EQ(r->state, PRES_ENTITY_STATE_ENABLED);
        // Still 1 after two enablings, so the second did not attach the reader to its type plug-in
        // again.
        EXPECT_EQ(record->attached, 1);
        EXPECT_EQ(record->queue, firstQueue);
        EXPECT_EQ(record->collator, firstCollator);
        if (c.keyless) {
            ASSERT_NE(record->queue, nullptr);
            const PRESPsReaderQueue &queue = *record->queue;
            EXPECT_EQ(record->collator, nullptr);
            EXPECT_EQ(queue.deadlineStarted, 1);
            EXPECT_EQ(queue.property.guid.objectId, r->guid.objectId);
            EXPECT_EQ(queue.clock, service()->facade->clock);
            // The queue keeps its own copy of the service's info callbacks.
            ASSERT_EQ(queue.infoCallbacks != nullptr, service()->readerQueueValue != nullptr);
            if (queue.infoCallbacks != nullptr) {
                EXPECT_EQ(memcmp(queue.infoCallbacks, service()->readerQueueValue,
                                 sizeof(PRESPsReaderQueueInfoCallbacks)),
                          0);
            }
            EXPECT_EQ(queue.typePlugin, record->typePlugin);
            EXPECT_EQ(queue.endpointData, record->endpointData);
        } else {
            ASSERT_NE(record->collator, nullptr);
            const PRESCstReaderCollator &collator = *record->collator;
            EXPECT_EQ(record->queue, nullptr);
            EXPECT_EQ(collator.property.guid.objectId, r->guid.objectId);
            // Both instance allocations are bounded by max_instances.
            EXPECT_EQ(collator.property.instances.max, record->resourceLimits.maxInstances);
            EXPECT_EQ(collator.property.totalInstances.max, record->resourceLimits.maxInstances);
            // The collator's reliability reads 2 for a reliable record and 1 for a best-effort
            // one, so it is derived from the record's flag and not compared with it directly.
            EXPECT_EQ(collator.property.qos.reliability, record->reliable != 0 ? 2 : 1);
            EXPECT_EQ(collator.clock, service()->facade->clock);
            EXPECT_EQ(collator.typePlugin, record->typePlugin);
            EXPECT_EQ(collator.endpointData, record->endpointData);
        }
    }
}

// Distinct values for every limit a queue reads, so that a limit landing in the wrong field shows.
PRESPsReaderProperty PsEnableReader_limitedProperty(int32_t maxTotalInstances) {
    PRESPsReaderProperty property = PRES_PS_READER_PROPERTY_DEFAULT;
    property.resourceLimits.initialSamples = 10;
    property.resourceLimits.maxSamples = 100;
    property.resourceLimits.initialInstances = 5;
    property.resourceLimits.maxInstances = 40;
    property.resourceLimits.maxSamplesPerInstance = 20;
    property.resourceLimits.instanceHashBuckets = 7;
    PRESPsReaderResourceLimitsQosPolicy &limits = property.readerResourceLimits;
    limits.maxRemoteWriters = 11;
    limits.maxRemoteWritersPerInstance = 12;
    limits.maxSamplesPerRemoteWriter = 13;
    limits.maxInfos = 14;
    limits.initialRemoteWriters = 3;
    limits.initialRemoteWritersPerInstance = 4;
    limits.initialInfos = 6;
    limits.initialOutstandingReads = 2;
    limits.maxOutstandingReads = 9;
    limits.maxSamplesPerRead = 33;
    // The one limit a test varies. Set against maxInstances of 40, it shows whether the bound on
    // remembered keys was taken from this field or from the other.
    limits.maxTotalInstances = maxTotalInstances;
    limits.maxRemoteVirtualWritersPerInstance = 15;
    limits.initialRemoteVirtualWritersPerInstance = 8;
    limits.remoteWritersIncrement = 21;
    limits.remoteWritersPerInstanceIncrement = 22;
    limits.remoteVirtualWritersPerInstanceIncrement = 23;
    limits.infosIncrement = 24;
    limits.outstandingReadsIncrement = 25;
    limits.maxQueryConditionFilters = 3;
    return property;
}

// Checks the three numbers of one allocation without stopping, so that a single run shows every
// number that is wrong. Failures are reported at these lines, so the caller's SCOPED_TRACE is what
// tells the cases apart.
void PsEnableReader_expectAllocation(const PRESReaderQueueAllocation &allocation, int32_t initial,
                                     int32_t max, int32_t increment) {
    EXPECT_EQ(allocation.initial, initial);
    EXPECT_EQ(allocation.max, max);
    EXPECT_EQ(allocation.increment, increment);
}

// What both queue kinds take from the reader resource limits. The collator keeps max_samples as
// its own maximum (its property's then reads unlimited) and turns a samples increment of -1 into
// the pools' default; the keyless queue keeps both max_samples and the remote writers' maximum
// as its own.
void PsEnableReader_expectCommonLimits(const PRESPsReaderQueue &q) {
    const PRESPsReaderQueueProperty &p = q.property;
    EXPECT_EQ(p.samples.initial, 10);
    EXPECT_EQ(q.maxSamples, 100);
    EXPECT_EQ(p.maxSamplesPerRemoteWriter, 13);
    EXPECT_EQ(p.remoteWriters.initial, 3);
    EXPECT_EQ(p.remoteWriters.increment, 21);
    EXPECT_EQ(q.maxRemoteWriters, 11);
    EXPECT_EQ(p.virtualWriters.initial, 2);
    PsEnableReader_expectAllocation(p.infos, 6, 14, 24);
    PsEnableReader_expectAllocation(p.outstandingReads, 2, 9, 25);
    EXPECT_EQ(p.maxSamplesPerRead, 33);
    EXPECT_EQ(p.qos.maxQueryConditionFilters, 3);
}
// Takes the collator beside its property because the two hold different numbers: the limit of 100
// samples is read from the collator itself, the remaining values from the property.
void PsEnableReader_expectCommonLimits(const PRESCstReaderCollatorProperty &p,
                                       const PRESCstReaderCollator &c) {
    EXPECT_EQ(p.samples.initial, 10);
    EXPECT_EQ(c.maxSamples, 100);
    EXPECT_EQ(p.maxSamplesPerRemoteWriter, 13);
    PsEnableReader_expectAllocation(p.remoteWriters, 3, 11, 21);
    EXPECT_EQ(p.virtualWriters.initial, 2);
    PsEnableReader_expectAllocation(p.infos, 6, 14, 24);
    PsEnableReader_expectAllocation(p.outstandingReads, 2, 9, 25);
    EXPECT_EQ(p.maxSamplesPerRead, 33);
    EXPECT_EQ(p.qos.maxQueryConditionFilters, 3);
}

// Builds readers from the distinct limits and looks for each number in the queue or the collator.
// The limits per instance are checked for the collator alone, in the loop, since the shared
// helpers cover only what both kinds have.
TEST_F(PsEnableReaderTest, TheResourceLimitsReachTheQueueAndTheCollator) {
    PRESLocalEndpoint *keyless = reader(PRES_ENTITY_KIND_READER_NO_KEY, PsEnableReader_limitedProperty(0));
    ASSERT_NE(keyless, nullptr);
    ASSERT_TRUE(enable(keyless));
    ASSERT_NE(readerRecord(keyless)->queue, nullptr);
    PsEnableReader_expectCommonLimits(*readerRecord(keyless)->queue);

    // max_total_instances bounds all remembered keys when it is set; 0 leaves max_instances.
    for (int32_t maxTotalInstances : {0, 50, -1}) {
        // Each round makes a new reader, since the limits are fixed when its collator is made; the
        // trace names the value that was tried.
        SCOPED_TRACE(maxTotalInstances);
        psEnableReaderFakes().reset();
        PRESLocalEndpoint *keyed =
            reader(PRES_ENTITY_KIND_READER_WITH_KEY, PsEnableReader_limitedProperty(maxTotalInstances));
        ASSERT_NE(keyed, nullptr);
        ASSERT_TRUE(enable(keyed));
        const PRESCstReaderCollator *collator = readerRecord(keyed)->collator;
        ASSERT_NE(collator, nullptr);
        const PRESCstReaderCollatorProperty &p = collator->property;
        PsEnableReader_expectCommonLimits(p, *collator);
        EXPECT_EQ(p.maxSamplesPerInstance, 20);
        EXPECT_EQ(p.instanceHashBuckets, 7);
        PsEnableReader_expectAllocation(p.instances, 5, 40, -1);
        // With maxInstances 40, a maxTotalInstances of 0 gives a maximum of 40, 50 gives 50, and
        // -1 is passed on as -1. The initial 5 comes from initialInstances in each of the three
        // rounds.
        PsEnableReader_expectAllocation(p.totalInstances, 5, maxTotalInstances == 0 ? 40 : maxTotalInstances,
                                        -1);
        PsEnableReader_expectAllocation(p.remoteWritersPerInstance, 4, 12, 22);
        PsEnableReader_expectAllocation(p.virtualWritersPerInstance, 8, 15, 23);
    }
}

// Pins the sizes a reader gets when its user sets nothing: small initial numbers and, in the
// allocations checked here, -1 for both maximum and increment. A changed default in
// PRES_PS_READER_PROPERTY_DEFAULT, or in how it is carried over, shows up here.
TEST_F(PsEnableReaderTest, TheDefaultPropertyGivesTheQueuesTheirInitialSizes) {
    PRESLocalEndpoint *keyed = reader(PRES_ENTITY_KIND_READER_WITH_KEY);
    ASSERT_TRUE(enable(keyed));
    ASSERT_NE(readerRecord(keyed)->collator, nullptr);
    const PRESCstReaderCollatorProperty &p = readerRecord(keyed)->collator->property;
    EXPECT_EQ(p.maxSamplesPerRemoteWriter, -1);
    PsEnableReader_expectAllocation(p.remoteWriters, 2, -1, -1);
    PsEnableReader_expectAllocation(p.remoteWritersPerInstance, 1, -1, -1);
    PsEnableReader_expectAllocation(p.virtualWritersPerInstance, 1, -1, -1);
    PsEnableReader_expectAllocation(p.infos, 32, -1, -1);
    PsEnableReader_expectAllocation(p.outstandingReads, 1, -1, -1);
    EXPECT_EQ(p.maxSamplesPerRead, 256);
    EXPECT_EQ(p.qos.maxQueryConditionFilters, 0);
}

TEST_F(PsEnableReaderTest, AFailedQueueFailsTheEnablingAndLeavesTheReaderDisabled) {
    // Neither queue kind is made with more query-condition filters than a slot mask holds.
    PRESPsReaderProperty property = PRES_PS_READER_PROPERTY_DEFAULT;
    // The one setting changed from the defaults, so a refusal can come only from the filter count.
    // The same property is used for both kinds because the queue and the collator each have to
    // refuse it.
    property.readerResourceLimits.maxQueryConditionFilters = 33;
    for (MIGEntityId kind : {PRES_ENTITY_KIND_READER_WITH_KEY, PRES_ENTITY_KIND_READER_NO_KEY}) {
        PRESLocalEndpoint *r = reader(kind, property);
        // Opened before the enabling so that its message is caught. The text differs by kind and
        // so tells which of the two could not be made.
        LogCapture capture(&QAVLog_g_maskPres);
        EXPECT_FALSE(enable(r));
        EXPECT_NE(r->state, PRES_ENTITY_STATE_ENABLED);
        EXPECT_TRUE(
            capture.contains(kind == PRES_ENTITY_KIND_READER_WITH_KEY
                                 ? "PRESPsService_enableLocalReaderWithCursor:!create ReaderCollator\n"
                                 : "PRESPsService_enableLocalReaderWithCursor:!create ReaderQueue\n"))
            << capture.text();
    }
}

// Runs one reader per row and compares the durable state its queue or collator ended up with. The
// rows cover a missing, a working and a failing data source, odd values for numbers and booleans,
// and a kind for which the settings are ignored.
TEST_F(PsEnableReaderTest, TheDurableStateComesFromTheSettingsOfReadersOfKinds4And7) {
    // The entries only point at these texts, so the arrays live for the whole test and are shared
    // by the rows.
    char dsn[] = "dds.data_reader.state.odbc.dsn", dsnValue[] = "states";
    char restore[] = "dds.data_reader.state.restore", yes[] = "YES", no[] = "no", bad[] = "maybe";
    char checkpoint[] = "dds.data_reader.state.checkpoint_frequency", zero[] = "0", minus3[] = "-3";
    // Text after the digits is ignored: 7x is expected to give a request depth of 7.
    char depth[] = "dds.data_reader.state.persistence_service.request_depth", seven[] = "7x";
    char redundant[] = "dds.data_reader.state.filter_redundant_samples";
    char old[] = "dds.data_reader.state.filter_old_samples";
    struct Case {
        const char *name;
        MIGEntityId kind;
        std::vector<PRESProperty> entries;
        bool failConnection;
        // In the order restore, filter redundant samples, filter old samples, request depth,
        // checkpoint frequency. The row with {1, 0, 1, 0, 1}, for example, restores, filters old
        // samples but not redundant ones, has no request depth and checkpoints at 1.
        PRESReaderQueueDurableState expected;
        // Whether a connection is expected to be made, which is not yet whether the durable state
        // uses it: that also depends on the filter for redundant samples.
        bool connected;
    };
    const Case cases[] = {
        {"no data source: no restoring",
         PRES_ENTITY_KIND_READER_WITH_KEY,
         {{restore, yes, 0}},
         false,
         {0, 1, 0, 0, 1},
         false},
        {"a data source",
         PRES_ENTITY_KIND_READER_WITH_KEY,
         {{dsn, dsnValue, 0}, {depth, seven, 0}},
         false,
         {1, 1, 0, 7, 1},
         true},
        {"an unreachable data source only turns restoring off",
         PRES_ENTITY_KIND_READER_NO_KEY,
         {{dsn, dsnValue, 0}},
         true,
         {0, 1, 0, 0, 1},
         false},
        {"checkpoints below 1 give 1, booleans read",
         PRES_ENTITY_KIND_READER_WITH_KEY,
         {{dsn, dsnValue, 0}, {checkpoint, zero, 0}, {redundant, no, 0}, {old, yes, 0}},
         false,
         {1, 0, 1, 0, 1},
         true},
        {"a negative checkpoint, an unparsable boolean keeps its default",
         PRES_ENTITY_KIND_READER_WITH_KEY,
         {{dsn, dsnValue, 0}, {checkpoint, minus3, 0}, {restore, bad, 0}},
         false,
         {1, 1, 0, 0, 1},
         true},
        {"other kinds have none",
         PRES_ENTITY_KIND_VENDOR_READER_WITH_KEY,
         {{dsn, dsnValue, 0}},
         false,
         {0, 0, 0, 0, 1},
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        psEnableReaderFakes().reset();
        // Has to follow reset(), which sets the switch back to false.
        psEnableReaderFakes().failConnection = c.failConnection;
        PRESLocalEndpoint *r = reader(c.kind, c.entries);
        ASSERT_NE(r, nullptr);
        LogCapture capture(&QAVLog_g_maskPres);
        // Enabling is expected to succeed in every row, the failing connection included: an
        // unreachable data source costs the reader its restoring, not its life.
        EXPECT_TRUE(enable(r));
        EXPECT_EQ(r->state, PRES_ENTITY_STATE_ENABLED);
        // Comparing with one kind is enough because the table has no vendor keyless row; adding
        // one would need this test widened, or the collator would be read for a reader that has a
        // queue.
        const bool keyless = c.kind == PRES_ENTITY_KIND_READER_NO_KEY;
        const PRESCstReaderCollator *collator = readerRecord(r)->collator;
        const PRESPsReaderQueue *queue = readerRecord(r)->queue;
        ASSERT_TRUE(keyless ? queue != nullptr : collator != nullptr);
        const PRESReaderQueueDurableState &state =
            keyless ? queue->property.durableState : collator->property.durableState;
        EXPECT_EQ(state.restore, c.expected.restore);
        EXPECT_EQ(state.filterRedundantSamples, c.expected.filterRedundantSamples);
        EXPECT_EQ(state.filterOldSamples, c.expected.filterOldSamples);
        EXPECT_EQ(state.requestDepth, c.expected.requestDepth);
        EXPECT_EQ(state.checkpointFrequency, c.expected.checkpointFrequency);
        // Both queue kinds hand the connection to their durable state, made only when redundant
        // samples are filtered.
        const bool connected = PRESReaderQueueVirtualWriterList_isPersistent(
                                   keyless ? queue->virtualWriterList : collator->durableState) != 0;
        // The row with redundant samples set to no shows the difference: its connection is made,
        // but 1 && 0 expects a list that is not persistent. In the plain data source row, 1 && 1
        // expects a persistent one.
        EXPECT_EQ(connected, c.connected && c.expected.filterRedundantSamples != 0);
        // Compared with the row's flag in both directions, so the message must appear when the
        // connection fails and must be absent otherwise.
        EXPECT_EQ(
            capture.contains("PRESPsService_enableLocalReaderWithCursor:!create ODBC database connection\n"),
            c.failConnection)
            << capture.text();
        // Rows that ask for no connection have nothing to compare. For the others, the group must
        // be the one held by the reader's record and the name must arrive unchanged.
        if (!psEnableReaderFakes().connectionCalls.empty()) {
            EXPECT_EQ(psEnableReaderFakes().connectionCalls[0].group, readerRecord(r)->connectionGroup);
            EXPECT_EQ(psEnableReaderFakes().connectionCalls[0].dsn, "states");
        }
    }
}

// A program built without the durable state installs no connection groups: a reader group then
// holds none, and a reader that names a data source says durable state is unavailable and runs
// without restoring.
TEST_F(PsEnableReaderTest, WithoutTheDurableStateAReaderNamingADataSourceRunsWithoutIt) {
    // Takes the durable state class out for the length of this test. The setter returns what was
    // installed before, and the destructor puts it back even if an ASSERT returns early; otherwise
    // later tests in the same process would run without the class.
    struct Uninstalled {
        const PRESOdbcDatabaseConnectionGroupClass *installed = PRESPsService_setDurableStateClass(nullptr);
        ~Uninstalled() { PRESPsService_setDurableStateClass(installed); }
    } uninstalled;
    char dsn[] = "dds.data_reader.state.odbc.dsn", dsnValue[] = "states";
    // A new group is needed: the fixture's subscriber was enabled while the class was still
    // installed, and it is at the group that the connection group is kept.
    PRESGroup *group = enabledGroup(false);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(readerGroupRecord(group)->connectionGroup, nullptr);
    std::vector<PRESProperty> entries = {{dsn, dsnValue, 0}};
    PRESPsReaderProperty property = PRES_PS_READER_PROPERTY_DEFAULT;
    // Spelled out instead of using reader(), which would create the reader in the fixture's
    // subscriber and not in this group.
    property.propertyList = {(int32_t)entries.size(), (int32_t)entries.size(), entries.data(), 0, 0, nullptr};
    PRESLocalEndpoint *r = create(group, PRES_ENTITY_KIND_READER_WITH_KEY, &property);
    ASSERT_NE(r, nullptr);
    LogCapture capture(&QAVLog_g_maskPres);
    // Succeeds although the named data source cannot be used; the checks below show the price,
    // which is no restoring and a writer list that is not persistent.
    EXPECT_TRUE(enable(r));
    EXPECT_EQ(r->state, PRES_ENTITY_STATE_ENABLED);
    const PRESCstReaderCollator *collator = readerRecord(r)->collator;
    ASSERT_NE(collator, nullptr);
    EXPECT_EQ(collator->property.durableState.restore, 0);
    EXPECT_EQ(PRESReaderQueueVirtualWriterList_isPersistent(collator->durableState), 0);
    EXPECT_TRUE(
        capture.contains("PRESPsService_enableLocalReaderWithCursor:durable reader state unavailable: "
                         "the reader names the data source states, but the ODBC durable state is not "
                         "linked into this program (link Vorn::odbc_history, or pkg-config "
                         "vorn-odbc-history; the libraries hold it when built where unixODBC's "
                         "headers are found); the reader runs without it\n"))
        << capture.text();
    // No connection is even attempted, so the message above comes from the missing class and not
    // from a failed connection.
    EXPECT_TRUE(psEnableReaderFakes().connectionCalls.empty());
}

// Each new original writer a sample names gets a record kept as long as the reader. Readers of
// either kind with default limits keep records for a bounded number of them: the next is refused
// with a warning, and those already known are still found; limits that let the reader match more
// writers raise the bound with them.
TEST_F(PsEnableReaderTest, AReaderKeepsRecordsOfABoundedNumberOfOriginalWriters) {
    struct Case {
        MIGEntityId kind;
        int32_t maxRemoteWriters;
        int32_t bound;
    };
    const Case cases[] = {
        {PRES_ENTITY_KIND_READER_NO_KEY, -1, PRES_PS_READER_VIRTUAL_WRITERS_MAX_DEFAULT},
        {PRES_ENTITY_KIND_READER_WITH_KEY, -1, PRES_PS_READER_VIRTUAL_WRITERS_MAX_DEFAULT},
        {PRES_ENTITY_KIND_READER_WITH_KEY, 2000, 2000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "kind " << c.kind << ", max remote writers " << c.maxRemoteWriters);
        psEnableReaderFakes().reset();
        PRESPsReaderProperty property = PRES_PS_READER_PROPERTY_DEFAULT;
        property.readerResourceLimits.maxRemoteWriters = c.maxRemoteWriters;
        PRESLocalEndpoint *r = reader(c.kind, property);
        ASSERT_NE(r, nullptr);
        ASSERT_TRUE(enable(r));
        // The same type of list sits in two places: a keyless reader has it in its queue, a keyed
        // one in its collator under the name durableState.
        PRESReaderQueueVirtualWriterList *list = c.kind == PRES_ENTITY_KIND_READER_NO_KEY
                                                     ? readerRecord(r)->queue->virtualWriterList
                                                     : readerRecord(r)->collator->durableState;
        ASSERT_NE(list, nullptr);
        // Only instanceId changes from writer to writer. That alone makes each GUID a different
        // writer, so the loop fills the list up to its bound with distinct entries.
        MIGGuid guid = {{0x0A0B0C0D, 0x01020304, 0}, 0x00000102};
        for (int32_t i = 1; i <= c.bound; ++i) {
            guid.prefix.instanceId = static_cast<uint32_t>(i);
            ASSERT_NE(PRESReaderQueueVirtualWriterList_assertEntry(list, &guid, 1), nullptr) << i;
        }
        // Opened after the loop, so the warning found below belongs to the one writer over the
        // bound and not to an earlier one.
        LogCapture capture(&QAVLog_g_maskPres);
        // In the last row, for example, writers 1 to 2000 are accepted and 2001 is refused.
        guid.prefix.instanceId = static_cast<uint32_t>(c.bound + 1);
        EXPECT_EQ(PRESReaderQueueVirtualWriterList_assertEntry(list, &guid, 1), nullptr);
        EXPECT_TRUE(
            capture.contains("PRESReaderQueueVirtualWriterList_assertEntry:exceeded max virtualWriters\n"))
            << capture.text();
        // Writer 1 is already known, so a full list must still return its record: the bound
        // applies to new entries and not to lookups.
        guid.prefix.instanceId = 1;
        EXPECT_NE(PRESReaderQueueVirtualWriterList_assertEntry(list, &guid, 1), nullptr);
    }
}

// Follows the credentials along the three ways they could leave the reader: to the connection,
// where they belong, into the log, and into the property list discovery is told of. The second
// half checks that a driver given as an address stops the enabling.
TEST_F(PsEnableReaderTest, CredentialsGoOnlyToTheConnectionPoolAndADriverAddressIsRefused) {
    char dsn[] = "dds.data_reader.state.odbc.dsn", dsnValue[] = "states";
    char user[] = "dds.data_reader.state.odbc.username", userValue[] = "alice-user-secret";
    char password[] = "dds.data_reader.state.odbc.password", passwordValue[] = "hunter2-secret";
    char driver[] = "dds.data_reader.state.odbc.driver", driverValue[] = "libodbcdriver.so";
    char driverAddress[] = "dds.data_reader.state.odbc.driver_ptr", address[] = "0x7f0012345678";
    char other[] = "app.name", otherValue[] = "x";
    AnnouncedNames spy = {};
    spy.listener.onEndpointEnabled = AnnouncedNames_onEnabled;
    // Installed before the reader is enabled, because the names are collected during that
    // enabling.
    ASSERT_TRUE(table()->setLocalEndpointConfigListener(table(), &spy.listener, worker()));

    psEnableReaderFakes().failConnection = true;  // the failure is logged: without the credentials
    PRESLocalEndpoint *r = reader(PRES_ENTITY_KIND_READER_WITH_KEY, {{dsn, dsnValue, 1},
                                                                     {user, userValue, 1},
                                                                     {password, passwordValue, 1},
                                                                     {driver, driverValue, 1},
                                                                     {other, otherValue, 1}});
    ASSERT_NE(r, nullptr);
    {
        // The block closes this capture before the second one is opened further down.
        LogCapture capture(&QAVLog_g_maskPres);
        EXPECT_TRUE(enable(r));
        // Both the user name and the password contain this word, so one search covers them,
        // whichever of the two were printed.
        EXPECT_EQ(capture.text().find("secret"), std::string::npos) << capture.text();
    }
    // The connection failed on purpose, but the attempt is logged before it is refused, so what
    // was passed can still be checked.
    ASSERT_EQ(psEnableReaderFakes().connectionCalls.size(), 1u);
    const PsEnableReaderFakes::ConnectionCall &call = psEnableReaderFakes().connectionCalls[0];
    EXPECT_TRUE(call.hasUserName);
    EXPECT_TRUE(call.hasPassword);
    // The driver was given by its name, so the name arrives as text and no binding is passed along
    // with it.
    EXPECT_FALSE(call.driverBindingGiven);
    EXPECT_EQ(call.driver, "libodbcdriver.so");
    // Five entries went in; the user name and the password are left out, and the other three keep
    // their order.
    ASSERT_EQ(spy.names.size(), 3u);
    EXPECT_EQ(spy.names[0], dsn);
    EXPECT_EQ(spy.names[1], driver);
    EXPECT_EQ(spy.names[2], other);
    EXPECT_EQ(readerRecord(r)->propertyList.length, 5);  // the reader keeps its own list whole

    // A driver handed over as an address is refused, whatever else is set.
    psEnableReaderFakes().reset();
    // A data source is named as well, so that a connection would be attempted if the address did
    // not stop the enabling first. The checks below expect neither a connection call nor a queue.
    PRESLocalEndpoint *refused =
        reader(PRES_ENTITY_KIND_READER_NO_KEY, {{dsn, dsnValue, 0}, {driverAddress, address, 0}});
    LogCapture capture(&QAVLog_g_maskPres);
    EXPECT_FALSE(enable(refused));
    EXPECT_NE(refused->state, PRES_ENTITY_STATE_ENABLED);
    EXPECT_TRUE(psEnableReaderFakes().connectionCalls.empty());
    EXPECT_EQ(readerRecord(refused)->queue, nullptr);
    EXPECT_TRUE(capture.contains(
        "PRESPsService_enableLocalReaderWithCursor:dds.data_reader.state.odbc.driver_ptr refused: the ODBC "
        "driver is named by dds.data_reader.state.odbc.driver\n"))
        << capture.text();
    // The listener lives on this test's stack, so the table must let go of it before the test
    // returns.
    ASSERT_TRUE(table()->setLocalEndpointConfigListener(table(), nullptr, worker()));
}

// The setting is compared as exact text: BY_KEY_HASH turns the order on, while by_key_hash leaves
// it at 0 as if nothing had been set. The replace setting is a boolean and is read more freely, so
// True counts as yes.
TEST_F(PsEnableReaderTest, OnlyTheExactTextSelectsKeyHashInstanceOrder) {
    char order[] = "dds.data_reader.queue.instance_order_access_kind", exact[] = "BY_KEY_HASH",
         lower[] = "by_key_hash";
    char replace[] = "dds.data_reader.queue.replace_not_alive_empty_instances", yes[] = "True";
    struct Case {
        std::vector<PRESProperty> entries;
        int32_t byKeyHash;
        int32_t replace;
    };
    const Case cases[] = {
        {{}, 0, 0}, {{{order, exact, 0}, {replace, yes, 0}}, 1, 1}, {{{order, lower, 0}}, 0, 0}};
    for (const Case &c : cases) {
        psEnableReaderFakes().reset();
        PRESLocalEndpoint *r = reader(PRES_ENTITY_KIND_READER_WITH_KEY, c.entries);
        ASSERT_TRUE(enable(r));
        const PRESCstReaderCollator *collator = readerRecord(r)->collator;
        ASSERT_NE(collator, nullptr);
        EXPECT_EQ(collator->property.instanceOrderByKeyHash, c.byKeyHash);
        EXPECT_EQ(collator->property.replaceNotAliveEmptyInstances, c.replace);
    }
}

// Checks which of the three engine readers an enabling makes. The anonymous bit asks for the
// anonymous one and the matched bit for best effort or strict reliable, depending on the
// reliability kind; without either bit there is none, and the vendor reader kind of the last row
// gets none whatever its bits say.
TEST_F(PsEnableReaderTest, TheReaderFlagsChooseTheEngineReaders) {
    struct Case {
        const char *name;
        MIGEntityId kind;
        uint32_t flags;
        bool reliable;
        bool anonymous, bestEffort, strictReliable;
    };
    const Case cases[] = {
        {"matched best effort", PRES_ENTITY_KIND_READER_WITH_KEY, PRES_ENDPOINT_FLAG_MATCHED, false, false,
         true, false},
        {"matched reliable", PRES_ENTITY_KIND_READER_NO_KEY, PRES_ENDPOINT_FLAG_MATCHED, true, false, false,
         true},
        {"anonymous", PRES_ENTITY_KIND_READER_WITH_KEY, PRES_ENDPOINT_FLAG_ANONYMOUS, true, true, false,
         false},
        {"both bits, reliable", PRES_ENTITY_KIND_READER_WITH_KEY,
         PRES_ENDPOINT_FLAG_MATCHED | PRES_ENDPOINT_FLAG_ANONYMOUS, true, true, false, true},
        {"both bits, best effort", PRES_ENTITY_KIND_READER_NO_KEY,
         PRES_ENDPOINT_FLAG_MATCHED | PRES_ENDPOINT_FLAG_ANONYMOUS, false, true, true, false},
        {"neither bit", PRES_ENTITY_KIND_READER_WITH_KEY, 0, true, false, false, false},
        {"unlinked", PRES_ENTITY_KIND_VENDOR_READER_WITH_KEY,
         PRES_ENDPOINT_FLAG_MATCHED | PRES_ENDPOINT_FLAG_ANONYMOUS, true, false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PRESPsReaderProperty property = PRES_PS_READER_PROPERTY_DEFAULT;
        property.readerFlags = c.flags;
        property.reliability.kind = c.reliable ? PRES_RELIABILITY_RELIABLE : PRES_RELIABILITY_BEST_EFFORT;
        property.protocol.anonymousWord = 0x1234c2;
        PRESLocalEndpoint *r = reader(c.kind, property);
        ASSERT_NE(r, nullptr);
        // Built after the reader is created but before it is enabled, since it is the enabling
        // that makes the engine readers. With no switch set, the spy passes each call on, so the
        // tables below hold real readers.
        EngineReaderSpy spy(service());
        ASSERT_TRUE(enable(r));
        EXPECT_EQ(r->state, PRES_ENTITY_STATE_ENABLED);
        const PRESPsServiceReaderRW *record = readerRecord(r);
        const uint32_t id = r->guid.objectId;
        // Asks the engine's own table, not just the spy's log, so that a call which was made but
        // left no reader behind, or no valid reference in the record, is noticed.
        EXPECT_EQ(engineReaderRegistered(PS_ENABLE_READER_ANON_TABLE, record->anonymousReaderWR, id),
                  c.anonymous);
        EXPECT_EQ(engineReaderRegistered(PS_ENABLE_READER_BE_TABLE, record->bestEffortReaderWR, id),
                  c.bestEffort);
        EXPECT_EQ(engineReaderRegistered(PS_ENABLE_READER_SR_TABLE, record->reliableReaderWR, id),
                  c.strictReliable);
        // The booleans add up to the expected number of calls: both bits on a reliable reader give
        // 1 + 0 + 1 = 2. An extra reader made in a service that should have none would show up
        // here.
        ASSERT_EQ(EngineReaderSpy::calls.size(), (size_t)(c.anonymous + c.bestEffort + c.strictReliable));
        for (const EngineReaderSpy::Call &call : EngineReaderSpy::calls) {
            // Every engine reader hands the reader's record back to the service's listeners,
            // under the record's lock.
            EXPECT_EQ(call.readerKey, id);
            // Index and epoch are compared separately; the epoch matters because a matching index
            // alone would not prove that the reference means this very record.
            EXPECT_EQ(call.listenerData.index, record->handle->recordWR.index);
            EXPECT_EQ(call.listenerData.epoch, record->handle->recordWR.epoch);
            if (call.service == service()->anonReaderService) {
                EXPECT_EQ(call.sampleListener, &service()->anonReaderSampleListener);
                // The anonymous reader has a sample listener of its own and no activity listener,
                // while the other two share the service's pair.
                EXPECT_EQ(call.activityListener, nullptr);
            } else {
                EXPECT_EQ(call.sampleListener, &service()->readerSampleListener);
                EXPECT_EQ(call.activityListener, &service()->readerActivityListener);
            }
        }
    }
}

// A size function that makes the encapsulation asked for visible in the size. A keyed reader's
// collator asks first, twice (with the encapsulation header at alignment 0, then without at
// alignment 4, to learn whether the header is counted); the engine readers' questions follow,
// all with the header at alignment 0.
struct AskedSize {
    uint16_t encapsulation;
    int includeEncapsulation;
    uint32_t alignment;
};
// Global because the size function gets no pointer to a test. It collects questions across tests,
// so a test that reads it has to clear it before enabling its reader.
std::vector<AskedSize> g_askedSizes;
uint32_t PsEnableReader_sizeByEncapsulation(PRESTypePluginEndpointData, int includeEncapsulation,
                                            uint16_t encapsulation, uint32_t alignment) {
    // With the header, encapsulation 1 answers 97, 3 answers 201 and others 50; without it, each
    // answer is 4 less. None of these is a multiple of 4, so the rounding up shows in the results
    // as well: 97 becomes 100 and 201 becomes 204.
    g_askedSizes.push_back({encapsulation, includeEncapsulation, alignment});
    const uint32_t size = encapsulation == 1 ? 97u : encapsulation == 3 ? 201u : 50u;
    return includeEncapsulation ? size : size - 4;
}
// The encapsulations the engine readers' sizes were asked for.
std::vector<uint16_t> PsEnableReader_engineAskedEncapsulations() {
    std::vector<uint16_t> asked;
    size_t i = 0;
    // A second question without the header is the mark of the collator's pair, so both are
    // skipped. If that mark is missing, no question is dropped and the list starts at the first
    // one.
    if (g_askedSizes.size() >= 2 && g_askedSizes[1].includeEncapsulation == 0) {
        EXPECT_EQ(g_askedSizes[1].alignment, 4u);
        i = 2;  // the collator's
    }
    for (; i < g_askedSizes.size(); ++i) {
        EXPECT_EQ(g_askedSizes[i].includeEncapsulation, 1);
        EXPECT_EQ(g_askedSizes[i].alignment, 0u);
        asked.push_back(g_askedSizes[i].encapsulation);
    }
    return asked;
}

// Adds a type whose largest sample size depends on the encapsulation, so the buffer size an engine
// reader gets tells which encapsulation was asked for.
class PsEnableReaderEngineTest : public PsEnableReaderTest {
protected:
    void configure() override { plugin.getSerializedSampleMaxSize = PsEnableReader_sizeByEncapsulation; }
    // The property of the one engine reader the enabling made.
    const COMMENDReaderProperty &engineProperty() {
        // An EXPECT, because a fatal assertion cannot be used in a function that returns a value.
        // The reference returned points into the spy's log, so it holds only until another call is
        // recorded or a new spy clears the log.
        EXPECT_EQ(EngineReaderSpy::calls.size(), 1u);
        static const COMMENDReaderProperty none = {};  // read when none was made, a failure already
        return EngineReaderSpy::calls.empty() ? none : EngineReaderSpy::calls.back().property;
    }
};

// The anonymous bit makes the enabling create two engine readers, in a fixed order that the
// indexes below rely on: the anonymous one first, the best-effort one second. Most checks look at
// the second.
TEST_F(PsEnableReaderEngineTest, ABestEffortReaderGetsItsSettingsAndTheFragmentBufferOfEncapsulation1) {
    g_askedSizes.clear();
    PRESPsReaderProperty property = PRES_PS_READER_PROPERTY_DEFAULT;
    // With the anonymous bit the record keeps the reader protocol of a best-effort reader too.
    property.readerFlags = PRES_ENDPOINT_FLAG_MATCHED | PRES_ENDPOINT_FLAG_ANONYMOUS;
    property.transportPriority = 7;
    strcpy(property.transportAliasList, "udpv4,shmem");
    property.protocol.nackPeriod = {2, 0};
    PRESLocalEndpoint *r = reader(PRES_ENTITY_KIND_READER_WITH_KEY, property);
    EngineReaderSpy spy(service());
    ASSERT_TRUE(enable(r));
    ASSERT_EQ(EngineReaderSpy::calls.size(), 2u);
    EXPECT_EQ(EngineReaderSpy::calls[0].service, service()->anonReaderService);
    EXPECT_EQ(EngineReaderSpy::calls[1].service, service()->beReaderService);
    const COMMENDReaderProperty &p = EngineReaderSpy::calls[1].property;
    EXPECT_EQ(p.transportPriority, 7);
    EXPECT_STREQ(p.transportAliases.value, "udpv4,shmem");
    EXPECT_EQ(p.unicastLocatorCount, 0);  // the participant has no default locators here
    EXPECT_EQ(p.multicastLocatorCount, 0);
    EXPECT_EQ(p.fragmentReassembly, 1);
    EXPECT_EQ(p.fragmentedSampleTable.initialFragmentedSamples, 4);
    EXPECT_EQ(p.fragmentedSampleTable.maxFragmentedSamples, 1024);
    EXPECT_EQ(p.fragmentedSampleTable.maxFragmentedSamplesPerTable, 2);
    // However the writer cuts a sample, only its size limits it.
    EXPECT_EQ(p.fragmentedSampleTable.maxFragmentsPerSample, -1);
    // No locator names an encapsulation: the size for encapsulation 1, rounded up to 4.
    EXPECT_EQ(PsEnableReader_engineAskedEncapsulations(), std::vector<uint16_t>{1});
    EXPECT_EQ(EngineReaderSpy::calls[0].property.fragmentedSampleTable.sampleDataSize, 100);
    EXPECT_EQ(EngineReaderSpy::calls[0].property.periodicAckPeriod.sec, 2);
    EXPECT_EQ(p.fragmentedSampleTable.sampleDataSize, 100);
    EXPECT_EQ(p.fragmentedSampleTable.sampleInlineQosSize, 436);
    EXPECT_EQ(p.furtherValue, 0);
    EXPECT_EQ(p.use43LargeDataFormat, 0);
    // The period set as nackPeriod in the reader's protocol; the anonymous reader was given the
    // same one.
    EXPECT_EQ(p.periodicAckPeriod.sec, 2);
    EXPECT_EQ(p.furtherValue2, 1);  // the reader's protocol flag
    EXPECT_EQ(p.heartbeatSuppressionDuration.sec, 0);
    EXPECT_EQ(p.heartbeatSuppressionDuration.frac, 0x08000000u);  // not a reliable reader's
    EXPECT_EQ(p.requestDepth, 0);
    EXPECT_EQ(p.positiveAcksDisabled, 0);
    EXPECT_EQ(p.preemptiveNackDisabled, 0);
}

// The counterpart for a reliable reader: its own protocol settings replace the fixed values seen
// for best effort, and the sample size comes from the encapsulations its locator names instead of
// from encapsulation 1.
TEST_F(PsEnableReaderEngineTest, AReliableReaderGetsItsProtocolAndTheLargestSampleOverItsEncapsulations) {
    g_askedSizes.clear();
    char largeData[] = "dds.data_reader.protocol.use_43_large_data_format", yes[] = "yes";
    char preemptive[] = "dds.data_reader.protocol.disable_preemptive_nack";
    PRESPsReaderProperty property = PRES_PS_READER_PROPERTY_DEFAULT;
    property.reliability.kind = PRES_RELIABILITY_RELIABLE;
    property.expectsInlineQos = 1;
    property.disablePositiveAcks = 1;
    property.protocol.nackPeriod = {3, 0};
    property.protocol.heartbeatSuppressionDuration = {0, 0x1000};
    // A multicast locator of its own with two encapsulations (no transport is installed here: the
    // engine reader is only recorded, not made).
    QAVNetioLocator &locator = property.multicastLocators.locators[0];
    locator.transport = 1;
    locator.address.octets[12] = 239;
    locator.address.octets[15] = 1;
    locator.port = 7411;
    locator.encapsulationCount = 2;
    locator.encapsulations[0] = 2;
    locator.encapsulations[1] = 3;
    property.multicastLocators.count = 1;
    PRESLocalEndpoint *r =
        reader(PRES_ENTITY_KIND_READER_WITH_KEY, property, {{largeData, yes, 0}, {preemptive, yes, 0}});
    ASSERT_NE(r, nullptr);
    EngineReaderSpy spy(service());
    // Set after the constructor, which would clear it again. Passing the call on would have the
    // engine work with a locator for which there is no transport.
    EngineReaderSpy::recordOnly = true;
    ASSERT_TRUE(enable(r));
    ASSERT_EQ(EngineReaderSpy::calls.size(), 1u);
    EXPECT_EQ(EngineReaderSpy::calls[0].service, service()->srReaderService);
    const COMMENDReaderProperty &p = engineProperty();
    EXPECT_EQ(PsEnableReader_engineAskedEncapsulations(), (std::vector<uint16_t>{2, 3}));
    // Encapsulation 2 answers 50 and 3 answers 201; the larger one, rounded up to a multiple of 4,
    // gives 204. Sizing for the first encapsulation alone would give 52, too small for samples in
    // the second.
    EXPECT_EQ(p.fragmentedSampleTable.sampleDataSize, 204);
    EXPECT_EQ(p.fragmentedSampleTable.sampleInlineQosSize, 412);
    EXPECT_EQ(p.multicastLocatorCount, 1);
    EXPECT_EQ(p.multicastLocators[0].port, 7411u);
    EXPECT_EQ(p.furtherValue, 1);
    EXPECT_EQ(p.use43LargeDataFormat, 1);
    EXPECT_EQ(p.periodicAckPeriod.sec, 3);
    EXPECT_EQ(p.furtherValue2, 0x7fffffff);
    EXPECT_EQ(p.heartbeatSuppressionDuration.frac, 0x1000u);
    EXPECT_EQ(p.positiveAcksDisabled, 1);
    EXPECT_EQ(p.preemptiveNackDisabled, 1);
}

// Checks the fragment limits of a reader twice: once with reassembly on and samples allocated
// dynamically, and once with both the other way round. The numeric limits are the same in both
// rounds and have to arrive unchanged.
TEST_F(PsEnableReaderEngineTest, FragmentLimitsComeFromTheReaderResourceLimits) {
    struct Case {
        int32_t disableSupport;
        int32_t dynamic;
    };
    for (const Case &c : {Case{0, 1}, Case{1, 0}}) {
        PRESPsReaderProperty property = PRES_PS_READER_PROPERTY_DEFAULT;
        PRESPsReaderResourceLimitsQosPolicy &limits = property.readerResourceLimits;
        limits.disableFragmentationSupport = c.disableSupport;
        limits.dynamicallyAllocateFragmentedSamples = c.dynamic;
        limits.initialFragmentedSamples = 3;
        limits.maxFragmentedSamples = 30;
        limits.maxFragmentedSamplesPerRemoteWriter = 5;
        limits.maxFragmentsPerSample = 64;
        PRESLocalEndpoint *r = reader(PRES_ENTITY_KIND_READER_WITH_KEY, property);
        EngineReaderSpy spy(service());
        ASSERT_TRUE(enable(r));
        const COMMENDReaderProperty &p = engineProperty();
        // The setting is phrased as a disabling and the engine's flag as an enabling, so the value
        // is inverted: disableSupport 0 gives 1, and 1 gives 0.
        EXPECT_EQ(p.fragmentReassembly, c.disableSupport == 0 ? 1 : 0);
        EXPECT_EQ(p.fragmentedSampleTable.initialFragmentedSamples, 3);
        EXPECT_EQ(p.fragmentedSampleTable.maxFragmentedSamples, 30);
        EXPECT_EQ(p.fragmentedSampleTable.maxFragmentedSamplesPerTable, 5);
        // The 64 set above is deliberately dropped: the engine still gets -1.
        EXPECT_EQ(p.fragmentedSampleTable.maxFragmentsPerSample, -1) << "fragment counts limit nothing";
        // Dynamically allocated samples leave both buffer sizes to the heap.
        EXPECT_EQ(p.fragmentedSampleTable.sampleDataSize, c.dynamic ? -1 : 100);
        EXPECT_EQ(p.fragmentedSampleTable.sampleInlineQosSize, c.dynamic ? -1 : 436);
    }
}

// Put into the type plug-in's getKeyKind slot: answering 1 is what makes the readers in the test
// below count as readers of discovery data.
int32_t PsEnableReader_discoveryKeyKind() {
    return 1;
}

class PsEnableReaderDiscoveryTypeTest : public PsEnableReaderTest {
protected:
    void configure() override { plugin.getKeyKind = PsEnableReader_discoveryKeyKind; }
};

// The setting that gave preemptiveNackDisabled 1 for the reliable user reader further up is
// ignored here because of the type's key kind, so the engine reader is still made with 0.
TEST_F(PsEnableReaderDiscoveryTypeTest, ReadersOfDiscoveryDataAlwaysSendPreemptiveNacks) {
    char preemptive[] = "dds.data_reader.protocol.disable_preemptive_nack", yes[] = "true";
    PRESLocalEndpoint *r = reader(PRES_ENTITY_KIND_READER_WITH_KEY, {{preemptive, yes, 0}});
    EngineReaderSpy spy(service());
    ASSERT_TRUE(enable(r));
    ASSERT_EQ(EngineReaderSpy::calls.size(), 1u);
    EXPECT_EQ(EngineReaderSpy::calls[0].property.preemptiveNackDisabled, 0);
}

// Lets each of the three engine services refuse in turn. Both flag bits are set, so an anonymous
// reader is asked for first and then a best-effort or a strict reliable one: in the first row the
// anonymous reader itself fails, in the other two it has already been made and has to be taken
// back.
TEST_F(PsEnableReaderTest, AFailedEngineReaderFailsTheEnablingAndLeavesTheReaderDisabled) {
    struct Case {
        bool reliable;
        int failing;  // index into EngineReaderSpy::services
        const char *message;
    };
    const Case cases[] = {
        {false, 2, "PRESPsService_enableLocalReaderWithCursor:!create Reader in anonrService\n"},
        {false, 0, "PRESPsService_enableLocalReaderWithCursor:!create Reader in berService\n"},
        {true, 1, "PRESPsService_enableLocalReaderWithCursor:!create Reader in srrService\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        PRESPsReaderProperty property = PRES_PS_READER_PROPERTY_DEFAULT;
        property.readerFlags = PRES_ENDPOINT_FLAG_MATCHED | PRES_ENDPOINT_FLAG_ANONYMOUS;
        property.reliability.kind = c.reliable ? PRES_RELIABILITY_RELIABLE : PRES_RELIABILITY_BEST_EFFORT;
        PRESLocalEndpoint *r = reader(PRES_ENTITY_KIND_READER_WITH_KEY, property);
        ASSERT_NE(r, nullptr);
        EngineReaderSpy spy(service());
        // The services are known only once the spy is built, which is why the rows hold an index:
        // 0 best effort, 1 strict reliable, 2 anonymous.
        EngineReaderSpy::failing = EngineReaderSpy::services[c.failing];
        LogCapture capture(&QAVLog_g_maskPres);
        EXPECT_FALSE(enable(r));
        EXPECT_NE(r->state, PRES_ENTITY_STATE_ENABLED);
        EXPECT_TRUE(capture.contains(c.message)) << capture.text();
        // Nothing after the failed engine reader is made, and the anonymous one made before it goes.
        ASSERT_FALSE(EngineReaderSpy::calls.empty());
        // The spy logs a call before refusing it, so the refused service is last in the log
        // exactly when no further reader was asked for.
        EXPECT_EQ(EngineReaderSpy::calls.back().service, EngineReaderSpy::services[c.failing]);
        const PRESPsServiceReaderRW *record = readerRecord(r);
        // The record must not keep a reference to a reader that has been taken back, so its
        // manager is null again.
        EXPECT_EQ(record->anonymousReaderWR.manager, nullptr);
        REDAWeakReference none = REDA_WEAK_REFERENCE_INVALID;
        EXPECT_FALSE(engineReaderRegistered(PS_ENABLE_READER_ANON_TABLE, none, r->guid.objectId));
    }
}

// Sets four entries on the participant and one of them, with the opposite value, on the reader.
// The reader's own value wins, missing ones are taken from the participant, and the preemptive
// NACK setting is the exception that is not inherited.
TEST_F(PsEnableReaderEngineTest, SettingsMissingFromTheReaderComeFromTheParticipant) {
    char dsn[] = "dds.data_reader.state.odbc.dsn", participantDsn[] = "participant-states";
    char old[] = "dds.data_reader.state.filter_old_samples", yes[] = "yes", no[] = "no";
    char largeData[] = "dds.data_reader.protocol.use_43_large_data_format";
    char preemptive[] = "dds.data_reader.protocol.disable_preemptive_nack";
    PRESProperty participantEntries[] = {
        {dsn, participantDsn, 0}, {old, yes, 0}, {largeData, yes, 0}, {preemptive, yes, 0}};
    PRESSequenceProperty &participantList = f.participant->property.propertyList;
    // A shallow copy: it keeps the pointer to the participant's own entries, so assigning it back
    // later restores the list as it was.
    const PRESSequenceProperty kept = participantList;
    participantList = {4, 4, participantEntries, 0, 0, nullptr};

    PRESLocalEndpoint *r = reader(PRES_ENTITY_KIND_READER_WITH_KEY, {{old, no, 0}});
    ASSERT_NE(r, nullptr);
    EngineReaderSpy spy(service());
    const bool enabled = enable(r);
    // Put back before the first ASSERT on the result. The borrowed list points at an array on this
    // stack, which the participant must not still refer to once the test returns.
    participantList = kept;
    ASSERT_TRUE(enabled);
    ASSERT_EQ(psEnableReaderFakes().connectionCalls.size(), 1u);
    EXPECT_EQ(psEnableReaderFakes().connectionCalls[0].dsn, "participant-states");
    const PRESCstReaderCollator *collator = readerRecord(r)->collator;
    ASSERT_NE(collator, nullptr);
    // Restoring is on although the reader names no data source itself, because the participant's
    // name led to a working connection.
    EXPECT_EQ(collator->property.durableState.restore, 1);
    EXPECT_EQ(collator->property.durableState.filterOldSamples, 0);  // the reader's
    const COMMENDReaderProperty &p = engineProperty();
    EXPECT_EQ(p.use43LargeDataFormat, 1);
    // Preemptive NACKs of a user reader are the reader's own setting only.
    EXPECT_EQ(p.preemptiveNackDisabled, 0);
}

}  // namespace
}  // namespace prestest
