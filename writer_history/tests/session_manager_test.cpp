// The session manager on its own: numbering, the bounds find reports, keep-duration expiries and
// their spacing, what a sample asks of the allocator, refusals, and the sample walk.

#include "writer_history/session/session_manager.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/tests/log_capture.h"
#include "writer_history/tests/memory_history_fixture.h"

namespace whtest {
namespace {

// Each test adjusts the property, creates a manager and takes samples from it. Listed samples are
// left for the manager's deletion to release, while samples outside a list are returned by the
// test. The destructor then checks that every buffer went back to the driver.
class SessionManagerTest : public ::testing::Test {
protected:
    SessionManagerTest() {
        // Comes first, because the buffer functions are copied out of callbacks into the property
        // further down.
        FakeDriver_install(&callbacks, &driver);
        encapsulation.encapsulationId = 1;
        // The 20 is the size a dispose without data asks for, well below the 64 bytes of a data
        // buffer, so a test can tell the two requests apart.
        maxKeySize = {20, 4};
        property.sessionCount = 2;
        property.sampleSize = sizeof(WriterHistorySample);
        property.sampleAlignment = alignof(WriterHistorySample);
        property.dataBufferSize = 64;
        property.dataBufferAlignment = 4;
        property.serializedDataArraySize = sizeof(WriterHistorySampleData);
        property.serializedDataArrayAlignment = alignof(WriterHistorySampleData);
        property.inlineQosMaxSize = 124;
        property.inlineQosAlignment = 4;
        property.samplesPerSession = {4, -1, -1};
        property.batches = {2, -1, -1};
        // With both durations zero a sample's keep duration expires at its reception time. Tests
        // that need a real duration set these before create.
        property.minSampleKeepDuration = QAVClockTime_ZERO;
        property.maxSampleKeepDuration = QAVClockTime_ZERO;
        property.maxSamples = -1;
        property.createBufferPool = callbacks.createBufferPool;
        property.destroyBufferPool = callbacks.destroyBufferPool;
        property.getBuffer = callbacks.getBuffer;
        property.returnBuffer = callbacks.returnBuffer;
        property.callbacksRecord = &callbacks;
        property.encapsulationCount = 1;
        // The property points at members of the fixture. They outlive the manager, because the
        // destructor's body deletes it before any member is destroyed.
        property.encapsulations = &encapsulation;
        property.maxKeySizes = &maxKeySize;
        // Cookies of 4 bytes fit and the 9-byte one in the refusal test does not.
        property.cookieMaxLength = 8;
    }
    ~SessionManagerTest() override {
        WriterHistorySessionManager_delete(manager);
        EXPECT_EQ(0, driver.buffersOut);
    }

    // The ASSERT inside returns only from this helper, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop as well when no manager was made.
    void create(int32_t shareNumbering = 0) {
        manager = WriterHistorySessionManager_new(&property, &historyNextSn, shareNumbering);
        ASSERT_NE(nullptr, manager);
    }

    // Takes a sample from the manager without adding it to its session's list, so the test must
    // return it or add it. The reception time also serves as the source timestamp. Without
    // userData neither data nor a user sample is passed, which is how the tests get a dispose or
    // an unregister that carries none. The result is null on a refusal, with the reason in
    // codeOut.
    WriterHistorySample *make(int32_t session, int64_t virtualSn,
                              int32_t kind = WRITERHISTORY_SAMPLE_KIND_WRITE, bool userData = true,
                              const QAVClockTime &reception = QAVClockTime_ZERO,
                              const WriterHistoryBuffer *cookie = nullptr, int32_t *codeOut = nullptr) {
        const REDASequenceNumber virtualNumber = sn(virtualSn);
        const MIGKeyHash keyHash = key(1);
        // Starts at a value that is not a success code, so a call that leaves it untouched shows
        // up in the test.
        int32_t code = -1;
        WriterHistorySample *sample = WriterHistorySessionManager_getNewSample(
            manager, &code, session, &virtualNumber, kind, &keyHash, nullptr, &reception, &reception, nullptr,
            nullptr, userData ? 1 : 0, nullptr, nullptr, userData ? &driver : nullptr, cookie);
        if (codeOut != nullptr) {
            *codeOut = code;
        }
        return sample;
    }

    // Makes a write and adds it to its session's list, from where the manager's deletion releases
    // it. A function that returns a value cannot use ASSERT, so failures are recorded and the test
    // goes on.
    WriterHistorySample *list(int32_t session, int64_t virtualSn,
                              const QAVClockTime &reception = QAVClockTime_ZERO) {
        WriterHistorySample *sample =
            make(session, virtualSn, WRITERHISTORY_SAMPLE_KIND_WRITE, true, reception);
        EXPECT_NE(nullptr, sample);
        EXPECT_EQ(1, WriterHistorySessionManager_addSessionSample(manager, sample));
        return sample;
    }

    FakeDriver driver;
    WriterHistoryCallbacks callbacks{};
    PRESPsServiceEncapsulationInfo encapsulation{};
    WriterHistorySizeAndAlignment maxKeySize{};
    WriterHistorySessionManagerProperty property{};
    // The number 9 is what the first sample takes when numbering is shared, and what an empty
    // session reports as its first virtual number.
    REDASequenceNumber historyNextSn = {0, 9};
    WriterHistorySessionManager *manager = nullptr;
};

TEST_F(SessionManagerTest, SessionsNumberTheirOwnSamplesOrShareTheHistorysNumbers) {
    ASSERT_NO_FATAL_FAILURE(create());
    EXPECT_EQ(1, value(list(0, 10)->sn));
    EXPECT_EQ(2, value(list(0, 11)->sn));
    // Session 1 starts again at 1 although session 0 has already used 1 and 2. The virtual number
    // is the one the caller passed and does not depend on the session.
    WriterHistorySample *other = list(1, 12);
    EXPECT_EQ(1, value(other->sn));
    EXPECT_EQ(12, value(other->virtualSn));
    WriterHistorySessionManager_delete(manager);
    // The destructor deletes whatever manager is still set, so a pointer left here would be
    // deleted twice if the next create failed to replace it.
    manager = nullptr;

    property.sessionCount = 1;
    ASSERT_NO_FATAL_FAILURE(create(1));
    EXPECT_EQ(9, value(list(0, 9)->sn)) << "the history's number";
}

TEST_F(SessionManagerTest, FindReportsTheSessionsBoundsAroundTheNumberAsked) {
    ASSERT_NO_FATAL_FAILURE(create());
    WriterHistorySample *found = nullptr;
    REDASequenceNumber first, last, firstVirtual, lastVirtual;
    // The session is empty but its next number is 5, so its bounds come out as first 5 and last 4,
    // the last being one below the first. The virtual bounds come from the history's next number
    // in the same way: 9 and 8.
    manager->sessions[0].ownNextSn = sn(5);
    const REDASequenceNumber three = sn(3);
    EXPECT_EQ(WRITERHISTORY_RETCODE_SAMPLE_NOT_FOUND,
              WriterHistorySessionManager_findSample(manager, &found, &first, &last, &firstVirtual,
                                                     &lastVirtual, 0, &three));
    EXPECT_EQ((std::vector<int64_t>{5, 4, 9, 8}),
              (std::vector<int64_t>{value(first), value(last), value(firstVirtual), value(lastVirtual)}));

    manager->sessions[0].ownNextSn = sn(1);
    list(0, 10);
    list(0, 11);
    // Skipping to 4 leaves a gap at 3. The list then holds the numbers 1, 2 and 4 with the virtual
    // numbers 10, 11 and 13, and the offset of 2 extends the last one to 15.
    manager->sessions[0].ownNextSn = sn(4);
    list(0, 13)->offsetToLastSn = 2;
    // The last virtual number depends on what is asked. For 2 and for the gap at 3 it is the
    // newest sample's own 13. For 4, the newest itself, it is 13 + 2 = 15. For 7, beyond the end,
    // it is the history's next number less one, 9 - 1 = 8.
    struct Case {
        int64_t asked;
        int32_t code;
        int64_t last;
        int64_t lastVirtual;
    } cases[] = {
        {3, WRITERHISTORY_RETCODE_SAMPLE_NOT_FOUND, 4, 13},
        {2, WRITERHISTORY_RETCODE_OK, 4, 13},
        {4, WRITERHISTORY_RETCODE_OK, 4, 15},  // the newest: its own number, its virtual number + offset
        {7, WRITERHISTORY_RETCODE_SAMPLE_NOT_FOUND, 4, 8},
    };
    for (const Case &c : cases) {
        const REDASequenceNumber asked = sn(c.asked);
        EXPECT_EQ(c.code, WriterHistorySessionManager_findSample(manager, &found, &first, &last,
                                                                 &firstVirtual, &lastVirtual, 0, &asked))
            << c.asked;
        EXPECT_EQ(1, value(first));
        EXPECT_EQ(10, value(firstVirtual));
        EXPECT_EQ(c.last, value(last)) << c.asked;
        EXPECT_EQ(c.lastVirtual, value(lastVirtual)) << c.asked;
        // The pointer is kept from one round to the next, so the miss on 7, coming after the hit
        // on 4, also proves that a failed search sets it to null.
        EXPECT_EQ(c.code == 0 ? c.asked : -1, found != nullptr ? value(found->sn) : -1);
    }
}

TEST_F(SessionManagerTest, KeepDurationExpiriesFollowThePreviousSampleBySampleSeparation) {
    property.minSampleKeepDuration = ms(1000);
    property.maxSampleKeepDuration = ms(1000);
    ASSERT_NO_FATAL_FAILURE(create());
    // The last argument turns the keep duration on for session 0, and the 0 before it says that
    // acknowledgements are not waited for.
    WriterHistorySessionManager_setSampleKeepDurationMode(manager, 0, 0, 1);
    // Set by hand after creation and before any sample is taken, since the expiries below are
    // built with it.
    manager->sampleSeparation = ms(10);
    const int64_t receptions[] = {0, 500, 600};
    // The first expiry is the sample's own reception plus the duration, 0 + 1000. Each later one
    // equals the previous sample's reception plus duration plus separation: 0 + 1000 + 10 = 1010
    // and 500 + 1000 + 10 = 1510. Counting from their own receptions would give 1500 and 1600.
    const int64_t expiries[] = {1000, 1010, 1510};
    for (int i = 0; i < 3; ++i) {
        WriterHistorySample *sample = list(0, i + 1, ms(receptions[i]));
        const QAVClockTime expected = ms(expiries[i]);
        EXPECT_EQ(0, QAVClockTime_compare(&expected, &sample->keepDurationExpiry)) << i;
    }
}

TEST_F(SessionManagerTest, KeepDurationStartsHalfWayWhenAdaptiveAndSeparationDividesItByTheLimit) {
    property.adaptiveSampleKeepDuration = 1;
    // This fraction of 2^32 is about 1 ms, so the adaptive duration may range from 1 ms to 1 s.
    property.minSampleKeepDuration = {0, 0x418937};
    property.maxSampleKeepDuration = {1, 0};
    ASSERT_NO_FATAL_FAILURE(create());
    EXPECT_EQ(0, manager->sessions[0].keepDuration.sec);
    // The value matches halving in 16.16 steps: the range from minimum to maximum is 0xFFBE, half
    // of that is 0x7FDF, and 0x7FDF0000 + 0x00418937 = 0x80208937. An exact midpoint would be
    // 0x8020C49B, so the check depends on this rounding.
    EXPECT_EQ(0x80208937u, manager->sessions[0].keepDuration.frac) << "about 0.5005 s";
    WriterHistorySessionManager_delete(manager);
    manager = nullptr;

    // Without batching the duration is divided by the sample limit, 32768 / 100 = 327. With
    // batching it is divided by the batch limit, 32768 / 4 = 8192. If batches are unlimited, their
    // number follows from the samples: 100 samples at 10 per batch make 10 batches, giving 3276.
    struct Case {
        int32_t batching;
        int32_t maxSamples;
        int32_t maxBatches;
        int32_t batchMaxSamples;
        uint32_t fixed;  // 16.16 of the separation for a keep duration of 0.5 s
    } cases[] = {
        {0, 100, -1, 0, 0x8000 / 100},
        {1, 100, 4, 10, 0x8000 / 4},
        {1, 100, -1, 10, 0x8000 * 10 / 100},
    };
    // Without adaptation the minimum alone is the keep duration. The maximum of 1 s left from
    // above has no part in the expected values, which all start from 0x8000, one half in 16.16.
    property.adaptiveSampleKeepDuration = 0;
    property.minSampleKeepDuration = ms(500);
    for (const Case &c : cases) {
        property.batching = c.batching;
        property.maxSamples = c.maxSamples;
        property.batches.maximal = c.maxBatches;
        property.batchMaxSamples = c.batchMaxSamples;
        property.batchMetaDataBytes = 64;
        ASSERT_NO_FATAL_FAILURE(create());
        EXPECT_EQ(0, manager->sampleSeparation.sec);
        // The shift turns the 16.16 value into a 32-bit fraction, so its low 16 bits are zero. For
        // the first case that is 327 << 16.
        EXPECT_EQ(c.fixed << 16, manager->sampleSeparation.frac) << c.batching << "/" << c.maxBatches;
        WriterHistorySessionManager_delete(manager);
        manager = nullptr;
    }

    // No limit to divide by: 10 us at creation, 100 us once set again.
    property.batching = 0;
    property.maxSamples = -1;
    ASSERT_NO_FATAL_FAILURE(create());
    // As a fraction of 2^32, 0xA7C5 is 42949, or 10 us, and 0x68DB8 below is 429496, or 100 us.
    EXPECT_EQ(0xA7C5u, manager->sampleSeparation.frac);
    const QAVClockTime duration = ms(200);
    // The duration belongs to session 1 alone, but the separation is kept once in the manager, so
    // setting one session's duration recomputes it for both.
    WriterHistorySessionManager_setSampleKeepDuration(manager, 1, &duration);
    EXPECT_EQ(0x68DB8u, manager->sampleSeparation.frac);
    EXPECT_EQ(0, QAVClockTime_compare(&duration, &manager->sessions[1].keepDuration));
}

TEST_F(SessionManagerTest, ADisposeWithoutDataAsksForKeySizedBuffersAndAnUnregisterForNone) {
    ASSERT_NO_FATAL_FAILURE(create());
    WriterHistorySample *dispose = make(0, 1, WRITERHISTORY_SAMPLE_KIND_DISPOSE, false);
    ASSERT_NE(nullptr, dispose);
    // One request of the maximum key size and no other: a dispose without data does not take a
    // full 64-byte data buffer.
    EXPECT_EQ((std::vector<int32_t>{20}), driver.requestedLengths);
    EXPECT_NE(nullptr, dispose->serializedData[0].buffer.pointer);
    WriterHistorySample *unregister = make(0, 2, WRITERHISTORY_SAMPLE_KIND_UNREGISTER, false);
    ASSERT_NE(nullptr, unregister);
    EXPECT_EQ(1u, driver.requestedLengths.size()) << "no buffer for an unregister";
    EXPECT_EQ(nullptr, unregister->serializedData[0].buffer.pointer);
    // The slot still names its encapsulation although it has no buffer.
    EXPECT_EQ(1, unregister->serializedData[0].encapsulationId);
    // Neither sample was added to a list, so both are handed back here.
    WriterHistorySessionManager_returnSample(manager, dispose);
    WriterHistorySessionManager_returnSample(manager, unregister);
}

TEST_F(SessionManagerTest, RefusalsLeaveNothingTakenAndAnExhaustedAllocatorIsCodeFiveWithoutAMessage) {
    ASSERT_NO_FATAL_FAILURE(create());
    LogCapture capture(&QAVLog_g_maskWriterHistory);
    driver.buffersExhausted = true;
    int32_t code = 0;
    // At 4 bytes this cookie is within the limit of 8, so the refusal that follows can come only
    // from the exhausted driver.
    const WriterHistoryBuffer cookie = {4, const_cast<char *>("abcd")};
    EXPECT_EQ(nullptr, make(0, 1, WRITERHISTORY_SAMPLE_KIND_WRITE, true, QAVClockTime_ZERO, &cookie, &code));
    EXPECT_EQ(WRITERHISTORY_RETCODE_OUT_OF_RESOURCES, code);
    EXPECT_TRUE(capture.lines().empty()) << capture.text();
    // Buffers are available again, so the next refusal is due to the cookie's length and not to
    // the driver.
    driver.buffersExhausted = false;

    // A cookie longer than the cookie buffers would be copied past them: refused.
    const WriterHistoryBuffer longCookie = {9, const_cast<char *>("123456789")};
    EXPECT_EQ(nullptr,
              make(0, 1, WRITERHISTORY_SAMPLE_KIND_WRITE, true, QAVClockTime_ZERO, &longCookie, &code));
    EXPECT_EQ(WRITERHISTORY_RETCODE_ERROR, code);
    EXPECT_TRUE(capture.contains("WriterHistorySessionManager_getNewSample:!get sample.cookie\n"))
        << capture.text();
    // Both refused calls must have given back whatever they had already obtained.
    EXPECT_EQ(0, driver.buffersOut);
}

// The pool hands a record back as its last sample left it: a new sample owes nothing to the old
// one, whether the new one is given the values or takes the defaults.
TEST_F(SessionManagerTest, ARecycledRecordComesBackAsNewWhateverItsLastSampleLeftInIt) {
    ASSERT_NO_FATAL_FAILURE(create());
    // Taken in session 1 so that its session indexes are not zero: the new sample in session 0 has
    // to overwrite them.
    WriterHistorySample *old = make(1, 5);
    ASSERT_NE(nullptr, old);
    // Everything the driver and the history write into a sample that returnSample leaves as is.
    memset(old->relatedIdentity, 0xA5, sizeof(old->relatedIdentity));
    old->keyHash.length = 7;
    old->coherentSetSn = sn(3);
    old->driverWords[0] = old->driverWords[1] = old->driverWords2[0] = old->driverWords2[1] = 7;
    old->driverStreamWords[0] = old->driverStreamWords[1] = 7;
    old->flags = old->statusInfo = 7;
    // The driver's address stands in for any pointer that is not null, here and in the fields
    // below.
    old->userSample = &driver;
    old->inlineQosLength = old->trimPosition = old->sentinelOffset = 7;
    old->inlineQosStream = reinterpret_cast<QAVCdrStream *>(&driver);
    old->batchSampleCount = old->offsetToLastSn = 7;
    old->inlineBatchSampleInfo = {7, reinterpret_cast<char *>(&driver)};
    old->filterMasks[0] = old->filterMasks[1] = 7;
    old->instance = reinterpret_cast<WriterHistoryInstance *>(&driver);
    old->loanCount = old->acknowledged = old->keepDurationElapsed = old->entrySlots = old->liveEntries = 7;
    // The other numbers are spoiled with 7, but this flag must be 1 in a new sample, so 0 is the
    // value that would give away a missing reset.
    old->detached = 0;
    old->inlineEntry = &driver;
    WriterHistorySessionManager_returnSample(manager, old);

    // A write without data, key hash, coherent set, identity or filter: the defaults.
    const REDASequenceNumber virtualNumber = sn(12);
    const QAVClockTime reception = ms(1500);
    int32_t code = -1;
    WriterHistorySample *sample = WriterHistorySessionManager_getNewSample(
        manager, &code, 0, &virtualNumber, WRITERHISTORY_SAMPLE_KIND_WRITE, nullptr, nullptr, &reception,
        &reception, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr);
    // If another record came back, the checks below would say nothing about the spoiled one.
    ASSERT_EQ(old, sample) << "the pool hands the same record back";
    EXPECT_EQ(WRITERHISTORY_RETCODE_OK, code);
    // Session 0 has given out no number yet, so its first is 1, whatever number the record carried
    // in session 1.
    EXPECT_EQ(1, value(sample->sn));
    EXPECT_EQ(12, value(sample->virtualSn));
    EXPECT_EQ(0, REDASequenceNumber_compare(&REDA_SEQUENCE_NUMBER_UNKNOWN, &sample->coherentSetSn));
    MIGKeyHash noKeyHash = {};
    // Without a key hash the sample gets sixteen zero bytes and the length 16, not the length 7
    // left in the record.
    noKeyHash.length = 16;
    EXPECT_EQ(0, memcmp(&noKeyHash, &sample->keyHash, sizeof(MIGKeyHash)));
    const unsigned char noIdentity[16] = {};
    EXPECT_EQ(0, memcmp(noIdentity, sample->relatedIdentity, sizeof(noIdentity)));
    EXPECT_EQ(0, QAVClockTime_compare(&reception, &sample->sourceTimestamp));
    EXPECT_EQ(0, QAVClockTime_compare(&reception, &sample->receptionTime));
    EXPECT_EQ(0, QAVClockTime_compare(&reception, &sample->keepDurationExpiry));
    // Everything is zero apart from the kind and the last value. The zero between them means there
    // is no counter, as the sample has no data to share, and the final 1 marks the sample as
    // detached because it is in no list.
    EXPECT_EQ((std::vector<int64_t>{0, 0, 0, 0, 0,
                                    0, 0, 0, 0, 0,
                                    0, 0, 0, 0, 0,
                                    0, 0, 0, 0, 0,
                                    0, 0, 0, 0, WRITERHISTORY_SAMPLE_KIND_WRITE,
                                    0, 1}),
              (std::vector<int64_t>{sample->driverWords[0],
                                    sample->driverWords[1],
                                    sample->driverWords2[0],
                                    sample->driverWords2[1],
                                    sample->driverStreamWords[0],
                                    sample->driverStreamWords[1],
                                    sample->flags,
                                    sample->statusInfo,
                                    sample->cookieLength,
                                    sample->inlineQosLength,
                                    sample->trimPosition,
                                    sample->sentinelOffset,
                                    sample->batchSampleCount,
                                    sample->offsetToLastSn,
                                    sample->inlineBatchSampleInfo.length,
                                    sample->filterMasks[0],
                                    sample->filterMasks[1],
                                    sample->loanCount,
                                    sample->acknowledged,
                                    sample->keepDurationElapsed,
                                    sample->entrySlots,
                                    sample->liveEntries,
                                    sample->sessionIndex,
                                    sample->historySessionIndex,
                                    sample->kind,
                                    sample->refCount == nullptr ? 0 : 1,
                                    sample->detached}));
    // The entries pointer is the only one set: it points at the sample's own inlineEntry, which
    // must itself be empty.
    EXPECT_EQ((std::vector<const void *>{nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                         &sample->inlineEntry}),
              (std::vector<const void *>{sample->cookie, sample->userSample, sample->inlineQosStream,
                                         sample->inlineBatchSampleInfo.pointer, sample->batchSampleInfo,
                                         sample->batchStatus, sample->instance, sample->entries}));
    EXPECT_EQ(nullptr, sample->inlineEntry);
    WriterHistorySessionManager_returnSample(manager, sample);
}

// With one session the data array and its counter sit in the sample's own record, behind the
// inline QoS space; with more they come from their pool and the samples of a write share them.
TEST_F(SessionManagerTest, EverySampleKeepsItsDataArrayAndCounterWhateverItsInlineQosHolds) {
    for (const int32_t sessions : {2, 1}) {
        SCOPED_TRACE(sessions);
        property.sessionCount = sessions;
        ASSERT_NO_FATAL_FAILURE(create());
        const WriterHistoryBuffer cookie = {4, const_cast<char *>("abcd")};
        // None of these is added to a list, so all four stay in the test's hands until the loop
        // further down returns them.
        WriterHistorySample *samples[] = {
            make(0, 1, WRITERHISTORY_SAMPLE_KIND_WRITE, true, QAVClockTime_ZERO, &cookie),
            make(0, 2, WRITERHISTORY_SAMPLE_KIND_DISPOSE, false),
            make(0, 3, WRITERHISTORY_SAMPLE_KIND_UNREGISTER, false),
            make(0, 4),
        };
        for (WriterHistorySample *sample : samples) {
            ASSERT_NE(nullptr, sample);
            // Fills the whole inline QoS space only after all four samples exist. If an array or a
            // counter overlapped that space, the checks that follow would read 0xA5 bytes instead
            // of their values.
            memset(sample->inlineQos, 0xA5, (size_t)property.inlineQosMaxSize);
        }
        // These are the lengths of the buffers received, so the dispose shows the full 64 although
        // it asks only for its key size. The unregister has no buffer and therefore 0.
        const int32_t lengths[] = {64, 64, 0, 64};
        for (int i = 0; i < 4; ++i) {
            const WriterHistorySample *sample = samples[i];
            EXPECT_EQ(1, sample->serializedData[0].encapsulationId) << i;
            EXPECT_EQ(lengths[i], sample->serializedData[0].buffer.length) << i;
            EXPECT_EQ(lengths[i] > 0, sample->serializedData[0].buffer.pointer != nullptr) << i;
            // A counter exists only where there is a buffer, and starts at 1 for the sample
            // itself. The -1 stands for a null counter, as the unregister has.
            EXPECT_EQ(lengths[i] > 0 ? 1 : -1, sample->refCount != nullptr ? *sample->refCount : -1) << i;
            for (int j = 0; j < i; ++j) {
                EXPECT_NE(samples[j]->serializedData, sample->serializedData) << i << " " << j;
            }
        }
        EXPECT_EQ(4, samples[0]->cookieLength);

        LogCapture capture(&QAVLog_g_maskWriterHistory);
        int32_t code = -1;
        const REDASequenceNumber virtualSn = sn(5);
        const MIGKeyHash keyHash = key(1);
        // Passes the array and counter of the last sample instead of letting the manager provide
        // new ones. With two sessions the sharer goes into session 1, so the array is shared
        // across sessions.
        WriterHistorySample *sharer = WriterHistorySessionManager_getNewSample(
            manager, &code, sessions - 1, &virtualSn, WRITERHISTORY_SAMPLE_KIND_WRITE, &keyHash, nullptr,
            &QAVClockTime_ZERO, &QAVClockTime_ZERO, nullptr, nullptr, 1, samples[3]->serializedData,
            samples[3]->refCount, &driver, nullptr);
        if (sessions == 1) {
            EXPECT_EQ(nullptr, sharer) << "an array in a record goes with its sample: nothing shares it";
            EXPECT_EQ(WRITERHISTORY_RETCODE_ERROR, code);
            EXPECT_TRUE(
                capture.contains("WriterHistorySessionManager_getNewSample:!get sample.serializedData\n"))
                << capture.text();
            // The refusal must not have counted the sharer, or the buffer would stay out when its
            // owner is returned.
            EXPECT_EQ(1, *samples[3]->refCount);
        } else {
            ASSERT_NE(nullptr, sharer);
            EXPECT_EQ(2, *samples[3]->refCount);
            // Lowers the counter from 2 to 1. The buffer goes back to the driver only when the
            // last sharer is returned.
            WriterHistorySessionManager_returnSample(manager, samples[3]);
            EXPECT_EQ(1, *sharer->refCount) << "the sharer keeps the array and its buffer";
            EXPECT_NE(nullptr, sharer->serializedData[0].buffer.pointer);
            // The sharer takes the place of the sample just returned, so the loop below returns
            // each outstanding sample exactly once.
            samples[3] = sharer;
        }
        for (WriterHistorySample *sample : samples) {
            WriterHistorySessionManager_returnSample(manager, sample);
        }
        EXPECT_EQ(0, driver.buffersOut);

        // Repeats the exhausted driver for both layouts, after the samples have given their
        // records back. The destructor's buffer count covers anything this refusal might have
        // kept.
        driver.buffersExhausted = true;
        EXPECT_EQ(nullptr,
                  make(0, 6, WRITERHISTORY_SAMPLE_KIND_WRITE, true, QAVClockTime_ZERO, &cookie, &code));
        EXPECT_EQ(WRITERHISTORY_RETCODE_OUT_OF_RESOURCES, code);
        driver.buffersExhausted = false;
        WriterHistorySessionManager_delete(manager);
        manager = nullptr;
    }
}

TEST_F(SessionManagerTest, KeepDurationModeOffAlwaysRequiresAcknowledgements) {
    ASSERT_NO_FATAL_FAILURE(create());
    // Asks for no acknowledgements with the mode off, and the session requires them all the same.
    // Session 1 below passes the same 0 with the mode on, and there it takes effect.
    WriterHistorySessionManager_setSampleKeepDurationMode(manager, 0, 0, 0);
    EXPECT_EQ(1, manager->sessions[0].acknowledgementsRequired);
    WriterHistorySessionManager_setSampleKeepDurationMode(manager, 1, 0, 1);
    EXPECT_EQ(0, manager->sessions[1].acknowledgementsRequired);
    // The sample enters the list already acknowledged, while the one in session 0 starts at 0 and
    // has to wait for its readers.
    EXPECT_EQ(1, list(1, 1)->acknowledged) << "nothing to wait for but the keep duration";
    EXPECT_EQ(0, list(0, 2)->acknowledged);
}

TEST_F(SessionManagerTest, AWalkGoesOnAfterTheSampleItStandsOnLeavesTheList) {
    ASSERT_NO_FATAL_FAILURE(create());
    WriterHistorySample *listed[4];
    for (int i = 0; i < 4; ++i) {
        listed[i] = list(0, i + 1);
    }
    const REDASequenceNumber two = sn(2);
    // Starting at number 2 presets the walk on that sample, so the first nextSample returns it
    // rather than the one after it.
    ASSERT_EQ(0, WriterHistorySessionManager_beginSampleIteration(manager, 0, &two));
    WriterHistorySample *sample = nullptr;
    WriterHistorySessionManager_nextSample(manager, &sample, 0);
    ASSERT_EQ(listed[1], sample);
    // The walk holds a loan on the sample it last returned and gives it back when it moves on.
    EXPECT_EQ(1, sample->loanCount);
    // Both the current sample and its successor leave, so the walk cannot simply keep a remembered
    // next sample: it has to arrive at number 4.
    WriterHistorySessionManager_removeSessionSample(manager, listed[1]);
    WriterHistorySessionManager_removeSessionSample(manager, listed[2]);
    WriterHistorySessionManager_nextSample(manager, &sample, 0);
    EXPECT_EQ(listed[3], sample);
    EXPECT_EQ(0, listed[1]->loanCount) << "the walk's loan came back from the sample that left";
    WriterHistorySessionManager_nextSample(manager, &sample, 0);
    EXPECT_EQ(nullptr, sample);
    WriterHistorySessionManager_nextSample(manager, &sample, 0);
    EXPECT_EQ(nullptr, sample) << "the end stays the end";
    EXPECT_EQ(0, listed[3]->loanCount);

    // Number 3 has just been removed, and a walk starts only on a number that is in the list:
    // there is no moving on to the next higher one.
    const REDASequenceNumber missing = sn(3);
    LogCapture capture(&QAVLog_g_maskWriterHistory);
    EXPECT_EQ(WRITERHISTORY_RETCODE_SAMPLE_NOT_FOUND,
              WriterHistorySessionManager_beginSampleIteration(manager, 0, &missing));
    EXPECT_TRUE(capture.contains("WriterHistorySessionManager_beginSampleIteration:sample not found\n"));
    // Ending the walk is accepted even though the last begin failed.
    WriterHistorySessionManager_endSampleIteration(manager, 0);
    // Removal only takes samples out of the list and leaves them to the caller. Numbers 1 and 4
    // are still listed and go with the manager.
    WriterHistorySessionManager_returnSample(manager, listed[1]);
    WriterHistorySessionManager_returnSample(manager, listed[2]);
}

// The acknowledged walk takes a reclaimed sample off the front without a search: a walk preset on
// it goes on with the next one, and the cursors that named it forget it, so that a record reused
// for a newer sample does not make the next search start past samples still waiting.
TEST_F(SessionManagerTest, ALeadingSampleLeavesAndNothingStillNamesIt) {
    ASSERT_NO_FATAL_FAILURE(create());
    WriterHistorySample *listed[3];
    for (int i = 0; i < 3; ++i) {
        listed[i] = list(0, i + 1);
    }
    WriterHistorySession *session = &manager->sessions[0];
    REDASequenceNumber first = {};
    QAVClockTime expiry = {};
    // Run for its effect on the session: the search leaves its cursor on the first sample still
    // waiting, which is the state the removal has to clean up.
    WriterHistorySessionManager_getFirstNonReclaimableSn(manager, &first, &expiry, 0);
    ASSERT_EQ(listed[0], session->firstNonReclaimable);
    // Set by hand so that both cursors name the sample about to leave.
    session->keepDurationCursor = listed[0];
    const REDASequenceNumber one = sn(1);
    ASSERT_EQ(0, WriterHistorySessionManager_beginSampleIteration(manager, 0, &one));
    // What the reclaim does before the sample leaves: it is reclaimable and no longer counted.
    listed[0]->acknowledged = 1;
    // Goes from 3 to 2 here. The removal must not lower it again, or the count would fall below
    // the samples still waiting.
    --session->nonReclaimableCount;

    WriterHistorySessionManager_removeLeadingSample(manager, listed[0]);
    EXPECT_EQ(1, listed[0]->detached);
    EXPECT_EQ(listed[1], WriterHistorySessionManager_getFirstSample(manager, 0));
    EXPECT_EQ(2, session->nonReclaimableCount) << "lowered once, by the reclaim";
    EXPECT_EQ(nullptr, session->keepDurationCursor);
    EXPECT_EQ(nullptr, session->firstNonReclaimable);
    WriterHistorySample *walked = nullptr;
    // The walk was preset on number 1, which has left before being returned, so its first step
    // gives number 2.
    WriterHistorySessionManager_nextSample(manager, &walked, 0);
    EXPECT_EQ(listed[1], walked);
    WriterHistorySessionManager_endSampleIteration(manager, 0);

    WriterHistorySessionManager_returnSample(manager, listed[0]);
    // Number 4 now lives in the record that held number 1, but stands at the end of the list.
    WriterHistorySample *reused = list(0, 4);
    ASSERT_EQ(listed[0], reused) << "the pool gives the record back first";
    // A cursor still naming the record would start the search at number 4 and pass over 2 and 3,
    // so the answer 2 shows that the removal cleared it.
    WriterHistorySessionManager_getFirstNonReclaimableSn(manager, &first, &expiry, 0);
    EXPECT_EQ(2, value(first));
}

}  // namespace
}  // namespace whtest
