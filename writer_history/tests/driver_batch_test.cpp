// Batching through the driver into the in-memory history: the layout of the batch buffers
// (encapsulation header, data, sample information with its length word), the sample
// information's optional fields, the limits that end a batch, and what may not join one.

#include <gtest/gtest.h>

#include "platform/tests/log_capture.h"
#include "writer_history/tests/driver_fixture.h"

namespace whdtest {
namespace {

// The octets are read as unsigned because a plain char of 0x80 or more may be negative and would
// spread its sign over the higher octets. The top octet is widened to uint32_t before its shift,
// since shifting it as an int could run into the sign bit. Octets 0c 00 00 00 give 12.
uint32_t le32At(const char *p) {
    const unsigned char *u = reinterpret_cast<const unsigned char *>(p);
    return u[0] | (u[1] << 8) | (u[2] << 16) | ((uint32_t)u[3] << 24);
}

uint16_t le16At(const char *p) {
    const unsigned char *u = reinterpret_cast<const unsigned char *>(p);
    return (uint16_t)(u[0] | (u[1] << 8));
}

// One sample's information in a little-endian batch.
struct SampleInfo {
    uint8_t flags;
    // Counted from the end of this field itself, so it covers the data length and whichever
    // optional fields come before the inline QoS.
    uint16_t toInlineQos;
    uint32_t dataLength;
    QAVClockTime timestamp;
    // Stays 0 when the offset flag is clear, because the parser value-initialises each record; the
    // flag tells an absent offset from a written one.
    uint32_t offset;
    std::vector<Parameter> inlineQos;
};

// The length word and every sample's information of one encapsulation's buffer.
std::vector<SampleInfo> parseSampleInfos(const WriterHistoryBuffer &buffer) {
    std::vector<SampleInfo> infos;
    EXPECT_GE(buffer.length, 4);
    EXPECT_EQ((uint32_t)buffer.length - 4, le32At(buffer.pointer)) << "the length word";
    int32_t at = 4;
    while (at < buffer.length) {
        SampleInfo info{};
        EXPECT_EQ(0, buffer.pointer[at]);
        info.flags = (uint8_t)buffer.pointer[at + 1];
        info.toInlineQos = le16At(buffer.pointer + at + 2);
        info.dataLength = le32At(buffer.pointer + at + 4);
        int32_t next = at + 8;
        if (info.flags & PRES_BATCH_SAMPLE_INFO_TIMESTAMP) {
            info.timestamp = {(int32_t)le32At(buffer.pointer + next), le32At(buffer.pointer + next + 4)};
            next += 8;
        }
        if (info.flags & PRES_BATCH_SAMPLE_INFO_SN_OFFSET) {
            info.offset = le32At(buffer.pointer + next);
            next += 4;
        }
        // The distance starts at at + 4: it is 4 with the data length alone, 8 with an offset and
        // 12 with a timestamp.
        EXPECT_EQ(at + 4 + info.toInlineQos, next) << "octetsToInlineQos";
        if (info.flags & PRES_BATCH_SAMPLE_INFO_INLINE_QOS) {
            int32_t end = next;
            // Each parameter has a 2-octet id, a 2-octet length and that many octets of value, so
            // a 16-octet key hash moves end on by 20. Id 1 is the sentinel that stops the walk.
            while (le16At(buffer.pointer + end) != 1) {
                end += 4 + le16At(buffer.pointer + end + 2);
            }
            // The sentinel's own 4 octets are included, so it comes back as the last parsed
            // parameter and the tests count it.
            end += 4;
            info.inlineQos = parseParameters(buffer.pointer + next, end - next);
            next = end;
        }
        infos.push_back(info);
        at = next;
    }
    // A last record that ran past the buffer would leave the loop as well, so the end position has
    // to match exactly.
    EXPECT_EQ(buffer.length, at);
    return infos;
}

class DriverBatchTest : public DriverTest {
protected:
    // Set in the constructor so that a test can still change any of it before create() builds the
    // driver. Three samples stay under the limit of 4 and leave the batch open.
    DriverBatchTest() {
        property.batchEnable = 1;
        property.batchMaxSamples = 4;
        property.maxSamples = 64;
        property.initialSamples = 8;
    }

    // Serializes into the driver's open batch, and nothing comes out until flush(). Returns 1 when
    // the sample was taken and 0 when it was refused. failReason and flushNeeded are cleared
    // first, so what a test reads afterwards belongs to this call.
    int batchWrite(int32_t id, int32_t v, int32_t kind = WRITERHISTORY_SAMPLE_KIND_WRITE,
                   const QAVClockTime *sourceTimestamp = nullptr) {
        // The slots are used in turn and wrap after 64, so the next call does not overwrite the
        // reading just passed.
        Reading *reading = &readings[readingCount++ % 64];
        *reading = {id, v};
        PRESInstanceHandle handle = PRES_INSTANCE_HANDLE_NIL;
        flushNeeded = 0;
        failReason = 0;
        return PRESWriterHistoryDriver_serializeSampleInBatch(driver, &failReason, &flushNeeded, kind, 1,
                                                              nullptr, nullptr, reading, &handle,
                                                              sourceTimestamp, nullptr);
    }

    // Closes the open batch and collects what comes out: samples[i] belongs to session
    // sessionIndices[i], for i below count. The batches are noted as loans only when the flush
    // succeeded.
    int flush() {
        count = 0;
        const int result = PRESWriterHistoryDriver_flush(driver, &failReason, nullptr, nullptr, samples,
                                                         &count, sessionIndices, &clock.now, 0, nullptr);
        for (int32_t i = 0; result && i < count; ++i) {
            loans.push_back(samples[i]);
        }
        return result;
    }

    // The flushed batch of a session.
    WriterHistorySample *batchOf(int32_t session) {
        for (int32_t i = 0; i < count; ++i) {
            if (sessionIndices[i] == session) {
                return samples[i];
            }
        }
        return nullptr;
    }

    int32_t flushNeeded = 0;
};

TEST_F(DriverBatchTest, OneBatchHoldsHeaderDataAndSampleInformationOfEverySample) {
    ASSERT_NO_FATAL_FAILURE(create());
    ASSERT_EQ(1, batchWrite(1, 10));
    ASSERT_EQ(1, batchWrite(1, 11));
    ASSERT_EQ(1, batchWrite(2, 20));
    EXPECT_EQ(0, flushNeeded);
    // Starts at -1 so that the 0 expected below must have been written by the call.
    int32_t pending = -1;
    WriterHistorySample *open = PRESWriterHistoryDriver_getBatchState(driver, &pending);
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(0, pending);
    // A group is a run of samples of one key: the two of key 1 make one closed group, while the
    // group of key 2 is still open.
    EXPECT_EQ(1, driver->closedSampleGroupCount) << "key 1's group closed when key 2 came";

    ASSERT_EQ(1, flush());
    EXPECT_EQ(nullptr, PRESWriterHistoryDriver_getBatchState(driver, nullptr));
    WriterHistorySample *batch = batchOf(0);
    ASSERT_NE(batch, nullptr);
    EXPECT_EQ(WRITERHISTORY_SAMPLE_KIND_BATCH, batch->kind);
    EXPECT_EQ(3, batch->batchSampleCount);
    // The batch takes the number of its first sample, 1, and gives its last as a distance from it:
    // 1 + 2 = 3.
    EXPECT_EQ(1, value(batch->virtualSn));
    EXPECT_EQ(2, batch->offsetToLastSn);
    const std::string data =
        octets(batch->serializedData[0].buffer.pointer, batch->serializedData[0].buffer.length);
    // A serialized reading is 12 octets, 4 of them header. Dropping the header from all but the
    // first gives 12 + 8 + 8 = 28 octets.
    EXPECT_EQ(
        Reading_serialized(1, 10) + Reading_serialized(1, 11).substr(4) + Reading_serialized(2, 20).substr(4),
        data)
        << "one encapsulation header, then every sample's data";

    const std::vector<SampleInfo> infos = parseSampleInfos(batch->batchSampleInfo[0]);
    ASSERT_EQ(3u, infos.size());
    const int32_t ids[] = {1, 1, 2};
    for (size_t i = 0; i < infos.size(); ++i) {
        EXPECT_EQ(PRES_BATCH_SAMPLE_INFO_DATA | PRES_BATCH_SAMPLE_INFO_INLINE_QOS, infos[i].flags)
            << "consecutive numbers: no offset; no timestamp";
        EXPECT_EQ(4, infos[i].toInlineQos);
        EXPECT_EQ(8u, infos[i].dataLength);
        ASSERT_EQ(2u, infos[i].inlineQos.size());
        EXPECT_EQ(0x70, infos[i].inlineQos[0].id);
        const MIGKeyHash keyHash = Reading_keyHash(ids[i]);
        EXPECT_EQ(std::string(keyHash.value, keyHash.value + 16), infos[i].inlineQos[0].value);
        EXPECT_EQ(1, infos[i].inlineQos[1].id);
        EXPECT_EQ(0, infos[i].inlineQos[1].length) << "a batch's sentinel has length 0";
    }
    WriterHistoryStatistics statistics{};
    ASSERT_EQ(1, PRESWriterHistoryDriver_getStatistics(driver, &statistics));
    // The statistics count the three samples inside the batch, not the one batch.
    EXPECT_EQ(3, statistics.sampleCount);
}

TEST_F(DriverBatchTest, TheFirstSampleAlwaysFitsTheNextDoesNotAndTheCountEndsABatch) {
    property.batchMaxDataBytes = 4;  // less than one sample: the data buffer holds one
    property.batchMaxSamples = -1;
    ASSERT_NO_FATAL_FAILURE(create());
    // The sample's 8 octets of data exceed the limit of 4, yet an empty batch takes it; otherwise
    // such a sample could never be written. The request to flush comes together with success here.
    ASSERT_EQ(1, batchWrite(1, 10));
    EXPECT_EQ(1, flushNeeded) << "the batch is full after it";
    LogCapture capture(&QAVLog_g_maskPres);
    // A refusal returns 0 and asks for a flush too. The caller has to flush and then write the
    // same sample again, as is done below.
    EXPECT_EQ(0, batchWrite(1, 11));
    EXPECT_EQ(PRES_WRITER_HISTORY_DRIVER_FAIL_BATCH_FULL, failReason);
    EXPECT_EQ(1, flushNeeded);
    int32_t pending = 0;
    PRESWriterHistoryDriver_getBatchState(driver, &pending);
    EXPECT_EQ(1, pending);
    ASSERT_EQ(1, flush());
    EXPECT_EQ(1, batchOf(0)->batchSampleCount) << "the refused sample left the batch as it was";
    EXPECT_EQ(12, batchOf(0)->serializedData[0].buffer.length);
    finishAll();
    ASSERT_EQ(1, batchWrite(1, 11)) << "written again into a fresh batch";

    // By count: the batch's last sample asks for the flush.
    finishAll();
    // The limits are turned into the history's property when the driver is created, so new ones
    // need a new driver. The driver is deleted before the plug-in it works through.
    PRESWriterHistoryDriver_delete(driver);
    driver = nullptr;
    plugin->destroy(plugin);
    plugin = nullptr;
    ASSERT_EQ(VORN_WriterHistory_MemoryPlugin_create(&plugin), WRITERHISTORY_RETCODE_OK);
    property.batchMaxDataBytes = -1;
    property.batchMaxSamples = 2;
    ASSERT_NO_FATAL_FAILURE(create());
    ASSERT_EQ(1, batchWrite(1, 1));
    EXPECT_EQ(0, flushNeeded);
    // The sample that reaches the limit of 2 is accepted and asks for the flush in the same call,
    // so no write has to fail first.
    ASSERT_EQ(1, batchWrite(2, 2));
    EXPECT_EQ(1, flushNeeded);
}

TEST_F(DriverBatchTest, WhatMayNotJoinTheOpenBatch) {
    ASSERT_NO_FATAL_FAILURE(create());
    ASSERT_EQ(1, batchWrite(1, 10));
    // Beginning a coherent set does not flush by itself. The open batch holds a sample from before
    // the set, so the next write is refused until that batch is flushed.
    PRESWriterHistoryDriver_beginCoherentChanges(driver);
    EXPECT_EQ(0, batchWrite(1, 11));
    EXPECT_EQ(PRES_WRITER_HISTORY_DRIVER_FAIL_FLUSH_FIRST, failReason);
    EXPECT_EQ(1, flushNeeded);
    ASSERT_EQ(1, flush());
    finishAll();
    ASSERT_EQ(1, batchWrite(1, 11)) << "a new batch begins inside the set";

    // A different related identity.
    const unsigned char identity[16] = {1};
    // The call is made directly because batchWrite() passes no identity. The open batch was begun
    // without one, so this sample is refused although its key is the same.
    Reading reading{1, 12};
    PRESInstanceHandle handle = PRES_INSTANCE_HANDLE_NIL;
    flushNeeded = 0;
    EXPECT_EQ(
        0, PRESWriterHistoryDriver_serializeSampleInBatch(driver, &failReason, &flushNeeded, 0, 1, identity,
                                                          nullptr, &reading, &handle, nullptr, nullptr));
    EXPECT_EQ(PRES_WRITER_HISTORY_DRIVER_FAIL_FLUSH_FIRST, failReason);
}

TEST_F(DriverBatchTest, KeylessDisposeIsWarnedAboutAndWritesNothing) {
    type.keyed = false;
    ASSERT_NO_FATAL_FAILURE(create());
    LogCapture capture(&QAVLog_g_maskPres);
    // The result is 1, as for a stored sample, so a caller learns of the dropped dispose only from
    // the log. No batch is opened for it either.
    EXPECT_EQ(1, batchWrite(1, 0, WRITERHISTORY_SAMPLE_KIND_DISPOSE));
    EXPECT_TRUE(capture.contains("PRESWriterHistoryDriver_serializeSampleInBatch:!add dispose\n"));
    EXPECT_EQ(nullptr, PRESWriterHistoryDriver_getBatchState(driver, nullptr));
}

TEST_F(DriverBatchTest, DisposeCarriesTheKeyWithoutItsHeaderAndStatusInfo) {
    ASSERT_NO_FATAL_FAILURE(create());
    ASSERT_EQ(1, batchWrite(3, 30));
    ASSERT_EQ(1, batchWrite(3, 0, WRITERHISTORY_SAMPLE_KIND_DISPOSE));
    ASSERT_EQ(1, flush());
    WriterHistorySample *batch = batchOf(0);
    ASSERT_NE(batch, nullptr);
    const std::vector<SampleInfo> infos = parseSampleInfos(batch->batchSampleInfo[0]);
    ASSERT_EQ(2u, infos.size());
    EXPECT_EQ(PRES_BATCH_SAMPLE_INFO_KEY | PRES_BATCH_SAMPLE_INFO_INLINE_QOS, infos[1].flags);
    // Serialized on its own the key is 8 octets, 4 of header and 4 of key.
    EXPECT_EQ(4u, infos[1].dataLength) << "the key's 4 octets, its header left out";
    ASSERT_EQ(3u, infos[1].inlineQos.size());
    EXPECT_EQ(0x70, infos[1].inlineQos[0].id);
    EXPECT_EQ(0x71, infos[1].inlineQos[1].id);
    // The status information under id 0x71 is four octets with the high one first, even in a
    // little-endian batch, and its lowest bit marks the dispose. The explicit length 4 is needed
    // because the literal begins with a NUL, which would otherwise end the string at once.
    EXPECT_EQ(std::string("\0\0\0\1", 4), infos[1].inlineQos[1].value);
    const std::string data =
        octets(batch->serializedData[0].buffer.pointer, batch->serializedData[0].buffer.length);
    EXPECT_EQ(Reading_serialized(3, 30) + Reading_serializedKey(3).substr(4), data);
}

TEST_F(DriverBatchTest, ResolutionZeroGivesEverySampleThatMovedItsOwnTimestamp) {
    property.batchSourceTimestampResolution = {0, 0};
    ASSERT_NO_FATAL_FAILURE(create());
    const QAVClockTime t1 = ms(5000);
    const QAVClockTime t2 = ms(5250);
    // With a resolution of 0 any movement counts. The first time, 5000 ms, becomes the batch's own
    // and the second equals it; only the third, at 5250 ms, differs and is written out.
    ASSERT_EQ(1, batchWrite(1, 1, WRITERHISTORY_SAMPLE_KIND_WRITE, &t1));
    ASSERT_EQ(1, batchWrite(1, 2, WRITERHISTORY_SAMPLE_KIND_WRITE, &t1));
    ASSERT_EQ(1, batchWrite(1, 3, WRITERHISTORY_SAMPLE_KIND_WRITE, &t2));
    ASSERT_EQ(1, flush());
    const std::vector<SampleInfo> infos = parseSampleInfos(batchOf(0)->batchSampleInfo[0]);
    ASSERT_EQ(3u, infos.size());
    EXPECT_EQ(0, infos[0].flags & PRES_BATCH_SAMPLE_INFO_TIMESTAMP) << "the batch's own first timestamp";
    EXPECT_EQ(0, infos[1].flags & PRES_BATCH_SAMPLE_INFO_TIMESTAMP);
    ASSERT_NE(0, infos[2].flags & PRES_BATCH_SAMPLE_INFO_TIMESTAMP);
    // 4 octets of data length plus 8 of timestamp.
    EXPECT_EQ(12, infos[2].toInlineQos);
    EXPECT_EQ(0, QAVClockTime_compare(&t2, &infos[2].timestamp));
}

TEST_F(DriverBatchTest, UnregisterOrderedBySourceTimestampWithinTheTolerance) {
    property.destinationOrderKind = 1;  // tolerance 100 ms by default
    ASSERT_NO_FATAL_FAILURE(create());
    const QAVClockTime latest = ms(10500);
    ASSERT_EQ(1, batchWrite(1, 1, WRITERHISTORY_SAMPLE_KIND_WRITE, &latest));
    ASSERT_EQ(1, flush());
    finishAll();
    // 50 ms behind the latest 10500 and inside the tolerance of 100, so the unregister is
    // accepted, but it is stored with 10500 and the timestamps do not step back.
    const QAVClockTime within = ms(10450);
    ASSERT_EQ(1, unregister(1, &within));
    EXPECT_EQ(0, QAVClockTime_compare(&latest, &last()->sourceTimestamp)) << "taken as the last timestamp";
    ASSERT_EQ(1, batchWrite(2, 2, WRITERHISTORY_SAMPLE_KIND_WRITE, &latest));
    LogCapture capture(&QAVLog_g_maskPres);
    // 200 ms behind the latest 10500, beyond the tolerance, so it is refused instead of being
    // moved up.
    const QAVClockTime before = ms(10300);
    EXPECT_EQ(0, unregister(2, &before));
    EXPECT_EQ(PRES_WRITER_HISTORY_DRIVER_FAIL_TIMESTAMP_ORDER, failReason);
    EXPECT_TRUE(capture.contains("PRESWriterHistoryDriver_unregisterInstance:!timestamp order\n"));
}

TEST_F(DriverBatchTest, EveryEncapsulationHasTheSameSampleInformationButItsOwnDataLength) {
    type.bigEndianChecksum = true;
    // The batch's buffers are indexed like this list: 0 and 2 are little-endian, 1 is big-endian.
    // The repeated entry lets the test compare two buffers that must be equal octet for octet.
    encapsulations = {{QAVCdr_ENCAPSULATION_ID_CDR_LE, 0, 0, 0},
                      {QAVCdr_ENCAPSULATION_ID_CDR_BE, 0, 0, 0},
                      {QAVCdr_ENCAPSULATION_ID_CDR_LE, 0, 0, 0}};
    ASSERT_NO_FATAL_FAILURE(create());
    ASSERT_EQ(1, batchWrite(1, 10));
    ASSERT_EQ(1, batchWrite(2, 20));
    ASSERT_EQ(1, flush());
    WriterHistorySample *batch = batchOf(0);
    ASSERT_NE(batch, nullptr);
    const std::vector<SampleInfo> little = parseSampleInfos(batch->batchSampleInfo[0]);
    // Read by the same little-endian parser: the sample information keeps that order even where
    // the data is big-endian.
    const std::vector<SampleInfo> big = parseSampleInfos(batch->batchSampleInfo[1]);
    ASSERT_EQ(2u, big.size());
    ASSERT_EQ(2u, little.size());
    EXPECT_EQ(8u, little[1].dataLength);
    EXPECT_EQ(12u, big[1].dataLength) << "the big-endian form carries one word more";
    const WriterHistoryBuffer &a = batch->batchSampleInfo[0];
    const WriterHistoryBuffer &c = batch->batchSampleInfo[2];
    EXPECT_EQ(octets(a.pointer, a.length), octets(c.pointer, c.length));
    std::string withoutLengths[2] = {octets(a.pointer, a.length), octets(batch->batchSampleInfo[1].pointer,
                                                                         batch->batchSampleInfo[1].length)};
    // Only the two data lengths may differ, so they are masked before the comparison. The first is
    // at 4 + 4 = 8, after the length word and 4 octets of its record. A record here is 8 fixed
    // octets, 20 of key hash and 4 of sentinel, 32 in all, which puts the second at 4 + 32 + 4 =
    // 40.
    for (std::string &info : withoutLengths) {
        info.replace(4 + 4, 4, 4, 'x');       // first sample's serializedDataLength
        info.replace(4 + 32 + 4, 4, 4, 'x');  // second's, after 32 octets of the first
    }
    EXPECT_EQ(withoutLengths[0], withoutLengths[1]);
    const WriterHistoryBuffer &bigData = batch->serializedData[1].buffer;
    // The header comes first, then id 1, value 10 and the additional word 11, each with its high
    // octet first. The length 16 keeps the NULs in the string.
    EXPECT_EQ(std::string("\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x0a\x00\x00\x00\x0b", 16),
              octets(bigData.pointer, 16))
        << "a big-endian header and data";
}

TEST_F(DriverBatchTest, ABatchSpanningFourBillionNumbersCannotClose) {
    ASSERT_NO_FATAL_FAILURE(create());
    ASSERT_EQ(1, batchWrite(1, 10));
    WriterHistorySample *open = PRESWriterHistoryDriver_getBatchState(driver, nullptr);
    ASSERT_NE(open, nullptr);
    // Raising the high word by one puts the batch's last number 2^32 after its first, a distance
    // that 32 bits cannot hold. Setting it by hand replaces writing that many samples.
    REDASequenceNumber far = open->virtualSn;
    far.high += 1;
    open->batchStatus->virtualSn = far;
    LogCapture capture(&QAVLog_g_maskPres);
    EXPECT_EQ(WRITERHISTORY_RETCODE_ERROR, PRESWriterHistoryDriver_closeBatch(&driver->callbacks));
    EXPECT_TRUE(capture.contains("PRESWriterHistoryDriver_closeBatch:batch sn offset too big\n"));
    // The failed close left the batch open, so putting the number back is enough for it to close.
    // With a single sample the first and last numbers are equal and the offset is 0.
    open->batchStatus->virtualSn = open->virtualSn;
    EXPECT_EQ(0, PRESWriterHistoryDriver_closeBatch(&driver->callbacks));
    EXPECT_EQ(0, open->offsetToLastSn);
}

// Session 0 takes values of 50 and more, session 1 takes every sample: a sample written to
// session 1 only leaves a gap in session 0's numbers.
class DriverBatchSessionTest : public DriverBatchTest {
protected:
    // Each entry pairs a filter with a session index. The threshold travels in the filter pointer
    // itself: 50 for session 0, and null, read back as 0, for session 1, which all the values used
    // here pass.
    DriverBatchSessionTest() {
        entries[0] = {(void *)(intptr_t)50, 0, 0};
        entries[1] = {nullptr, 1, 0};
        policy = {threshold, nullptr, 0, 0, 2, entries};
        property.filterPolicy = &policy;
        sessionCount = 2;
    }
    static int threshold(void *, void *filter, const void *sample) {
        return static_cast<const Reading *>(sample)->value >= (int)(intptr_t)filter;
    }
    PRESWriterHistoryDriverFilterEntry entries[2];
    PRESWriterHistoryDriverFilterPolicy policy;
};

TEST_F(DriverBatchSessionTest, AGapInASessionsNumbersIsWrittenAsAnOffset) {
    ASSERT_NO_FATAL_FAILURE(create());
    // The three readings get the numbers 1, 2 and 3. Session 0 takes 60 and 70, so it holds 1 and
    // 3, while session 1 holds all three.
    ASSERT_EQ(1, batchWrite(1, 60));
    ASSERT_EQ(1, batchWrite(1, 10));
    ASSERT_EQ(1, batchWrite(1, 70));
    ASSERT_EQ(1, flush());
    const std::vector<SampleInfo> first = parseSampleInfos(batchOf(0)->batchSampleInfo[0]);
    const std::vector<SampleInfo> second = parseSampleInfos(batchOf(1)->batchSampleInfo[0]);
    ASSERT_EQ(2u, first.size());
    ASSERT_EQ(3u, second.size());
    EXPECT_EQ(0, first[0].flags & PRES_BATCH_SAMPLE_INFO_SN_OFFSET);
    ASSERT_NE(0, first[1].flags & PRES_BATCH_SAMPLE_INFO_SN_OFFSET);
    // The second sample's number 3 less the batch's first number 1.
    EXPECT_EQ(2u, first[1].offset);
    // 4 octets of data length plus 4 of offset.
    EXPECT_EQ(8, first[1].toInlineQos);
    for (const SampleInfo &info : second) {
        EXPECT_EQ(0, info.flags & PRES_BATCH_SAMPLE_INFO_SN_OFFSET);
    }
    // The distance is in sequence numbers, not samples: 3 - 1 = 2, although this batch holds only
    // two samples.
    EXPECT_EQ(2, batchOf(0)->offsetToLastSn);
}

TEST_F(DriverBatchTest, WithoutFiltersTheCountOfAnySessionIsSessionZeros) {
    sessionCount = 2;
    // Reliable, so the flushed batch stays non-reclaimable while nothing has acknowledged it.
    property.reliabilityKind = PRES_WRITER_HISTORY_DRIVER_RELIABLE;
    ASSERT_NO_FATAL_FAILURE(create());
    ASSERT_EQ(1, batchWrite(1, 1));
    ASSERT_EQ(1, batchWrite(1, 2));
    ASSERT_EQ(1, flush());
    ASSERT_EQ(1, count) << "every sample went to session 0";
    EXPECT_EQ(1, nonReclaimable(0)) << "one batch";
    EXPECT_EQ(1, nonReclaimable(1)) << "session 1 holds nothing: its count is session 0's";
    int32_t both[2] = {-1, -1};
    const int32_t sessions[2] = {0, 1};
    // Success is 0 here, unlike the writes and the flush, which return 1. The array starts at -1,
    // so both entries must have been filled in by the call.
    ASSERT_EQ(0, PRESWriterHistoryDriver_getNonReclaimableCount(driver, both, 2, sessions));
    EXPECT_EQ(1, both[0]);
    EXPECT_EQ(0, both[1]) << "asked together, each session answers for itself";
}

}  // namespace
}  // namespace whdtest
