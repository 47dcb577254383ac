/*
 * Compares generator samples and their parts in tests. expectSameGeneratorSample goes through the
 * fields using the small helpers, and since its checks are gtest EXPECT macros, a mismatch is
 * recorded and the comparison goes on, so one run reports every differing field. The sameSn and
 * sameTime helpers only return a bool, so their failures show no values.
 */
#include "commend/tests/support/generator_sample_expect.h"

#include <gtest/gtest.h>

#include <cstring>

namespace commendtest {

bool sameSn(const REDASequenceNumber &a, const REDASequenceNumber &b) {
    return a.high == b.high && a.low == b.low;
}

bool sameTime(const QAVClockTime &a, const QAVClockTime &b) {
    return a.sec == b.sec && a.frac == b.frac;
}

// Compares addresses, not contents: two buffers holding equal octets at different places fail
// here. The what text names the buffer in the failure message, since the line reported is the same
// for each caller.
void expectSameBuffer(const VORN_Transport_Buffer &got, const VORN_Transport_Buffer &want, const char *what) {
    EXPECT_EQ(got.length, want.length) << what;
    EXPECT_EQ(got.pointer, want.pointer) << what;
}

void expectSameGeneratorSample(const MIGGeneratorSample &got, const MIGGeneratorSample &want) {
    EXPECT_TRUE(sameSn(got.sequenceNumber, want.sequenceNumber));
    EXPECT_TRUE(sameSn(got.virtualSequenceNumber, want.virtualSequenceNumber));
    EXPECT_TRUE(sameSn(got.thirdSequenceNumber, want.thirdSequenceNumber));
    EXPECT_EQ(got.keyHash.length, want.keyHash.length);
    // Compares the whole value array whatever keyHash.length says, so octets past the length must
    // match too.
    EXPECT_EQ(memcmp(got.keyHash.value, want.keyHash.value, sizeof(got.keyHash.value)), 0);
    EXPECT_TRUE(sameTime(got.sourceTimestamp, want.sourceTimestamp));
    EXPECT_EQ(memcmp(&got.directedReaderGuid, &want.directedReaderGuid, sizeof(MIGGuid)), 0);
    EXPECT_TRUE(sameTime(got.expiryTime, want.expiryTime));
    EXPECT_EQ(got.flags, want.flags);
    EXPECT_EQ(got.status, want.status);
    EXPECT_EQ(got.payloads, want.payloads);
    EXPECT_EQ(got.reserved1, want.reserved1);
    expectSameBuffer(got.receivedPayload, want.receivedPayload, "receivedPayload");
    expectSameBuffer(got.inlineQos, want.inlineQos, "inlineQos");
    EXPECT_EQ(got.reserved2, want.reserved2);
    EXPECT_EQ(got.inlinePieceB, want.inlinePieceB);
    EXPECT_EQ(got.inlinePieceA, want.inlinePieceA);
    EXPECT_EQ(got.inlinePieceAFlag, want.inlinePieceAFlag);
    EXPECT_EQ(got.contentFilterInfoOffset, want.contentFilterInfoOffset);
    EXPECT_EQ(got.timestampValid, want.timestampValid);
    EXPECT_EQ(got.extraFlags, want.extraFlags);
    EXPECT_EQ(got.savedInlineQosLength, want.savedInlineQosLength);
    EXPECT_TRUE(sameTime(got.savedSourceTimestamp, want.savedSourceTimestamp));
    EXPECT_EQ(got.batchSampleCount, want.batchSampleCount);
    EXPECT_EQ(got.batchLastSampleOffset, want.batchLastSampleOffset);
    expectSameBuffer(got.sampleInfo, want.sampleInfo, "sampleInfo");
}

}  // namespace commendtest
