// The orders both histories share, the instance index's hash and the attribute lookups.

#include <gtest/gtest.h>

#include "writer_history/common/comparators.h"
#include "writer_history/memory/memory_plugin.h"
#include "writer_history/tests/memory_history_fixture.h"

namespace whtest {
namespace {

// The length decides before any octet: shortKey starts from the larger number 9 yet sorts below
// low, because its length is 4. Octets count only between keys of equal length.
TEST(WriterHistoryComparators, KeyHashesOrderByLengthThenOctetsAndSequenceNumbersBySignedHighWord) {
    MIGKeyHash shortKey = key(9);
    shortKey.length = 4;
    const MIGKeyHash low = key(1);
    const MIGKeyHash high = key(0x01000000);
    MIGKeyHash lastOctet = key(1);
    // Differs from low in its final octet alone, so a comparison that stopped early would call the
    // two equal.
    lastOctet.value[15] = 1;
    struct Case {
        const MIGKeyHash *a;
        const MIGKeyHash *b;
        int32_t expected;
    } keyCases[] = {
        {&low, &low, 0},   {&shortKey, &low, -1}, {&low, &shortKey, 1},
        {&low, &high, -1}, {&high, &low, 1},      {&low, &lastOctet, -1},
    };
    for (const Case &c : keyCases) {
        EXPECT_EQ(c.expected, WriterHistoryOdbcPlugin_compareKeyHash(c.a, c.b));
    }

    // The high word is signed: -1 sorts below 0 although its low word is the largest possible.
    // Read as unsigned, the same high word would put this number last.
    const REDASequenceNumber minusOne = {-1, 0xFFFFFFFF};
    const REDASequenceNumber one = {0, 1};
    const REDASequenceNumber bigLow = {0, 0xFFFFFFFF};
    const REDASequenceNumber nextHigh = {1, 0};
    EXPECT_EQ(-1, WriterHistoryOdbcPlugin_compareSequenceNumber(&minusOne, &one));
    EXPECT_EQ(1, WriterHistoryOdbcPlugin_compareSequenceNumber(&bigLow, &one)) << "low word unsigned";
    EXPECT_EQ(-1, WriterHistoryOdbcPlugin_compareSequenceNumber(&bigLow, &nextHigh));
    EXPECT_EQ(0, WriterHistoryOdbcPlugin_compareSequenceNumber(&nextHigh, &nextHigh));
}

TEST(WriterHistoryComparators, InstanceIndexHashIsTheMultiplicativeOctetHashModuloTheBuckets) {
    MIGKeyHash keyHash = key(0);
    keyHash.length = 3;
    keyHash.value[0] = 1;
    keyHash.value[1] = 2;
    keyHash.value[2] = 3;
    // Each octet does h = h * 65599 + octet in unsigned 32 bits. For 1, 2, 3 the full value
    // 4303360002 wraps to 8392706, so the bucket is 706; without the wrap it would be 2.
    const uint32_t h = (1u * 65599u + 2u) * 65599u + 3u;
    EXPECT_EQ((int32_t)(h % 1000u), WriterHistoryMemoryPlugin_hashKeyHash(&keyHash, 1000));
    // Octets beyond the key's length do not count.
    keyHash.value[5] = 0xAA;
    EXPECT_EQ((int32_t)(h % 1000u), WriterHistoryMemoryPlugin_hashKeyHash(&keyHash, 1000));
    // A 16-octet key wraps in 32 bits and stays in range.
    MIGKeyHash full = key(0xFFFFFFFF);
    memset(full.value, 0xFF, sizeof(full.value));
    const int32_t bucket = WriterHistoryMemoryPlugin_hashKeyHash(&full, 7);
    // A remainder taken on a signed hash could be negative and index before the buckets, hence the
    // lower bound too.
    EXPECT_GE(bucket, 0);
    EXPECT_LT(bucket, 7);
}

TEST(WriterHistoryAttributes, LookupIgnoresCaseAndTakesTheFirstMatch) {
    // "Dsn" equals neither spelling exactly, so getting "first" proves both the case folding and
    // the order. A null sequence simply has no match.
    WriterHistoryAttribute attributes[] = {{"dsn", "first"}, {"DSN", "second"}, {"user", "vorn"}};
    const WriterHistoryAttributeSeq seq = {3, 3, attributes};
    EXPECT_STREQ("first", WriterHistoryAttributeSeq_getValueByName(&seq, "Dsn"));
    EXPECT_EQ(&attributes[2], WriterHistoryAttributeSeq_findByName(&seq, "USER"));
    EXPECT_EQ(nullptr, WriterHistoryAttributeSeq_getValueByName(&seq, "password"));
    EXPECT_EQ(nullptr, WriterHistoryAttributeSeq_getValueByName(nullptr, "dsn"));
}

}  // namespace
}  // namespace whtest
