// Built-in topic keys and the type plug-in operations the built-in topic types share; the
// participant and topic built-in topic data, their plug-ins' pools and the participant
// converter, which fills pooled samples from discovery records.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dds_c/dds_builtin_topic_key.h"
#include "dds_c/types/builtin_topic_key_plugin.h"
#include "platform/tests/log_capture.h"
#include "wire/cdr/disc_builtin.h"

namespace {

// ---- keys ----

TEST(BuiltinTopicKeyTest, KeyHashGuidOctetsAndKeyAgree) {
    DDS_BuiltinTopicKey_t key = {{0x01020304u, 0x05060708u, 0x090a0b0cu, 0x0d0e0fc1u}};
    MIGKeyHash hash = {};
    ASSERT_EQ(DDS_BuiltinTopicDataPlugin_instanceToKeyHash(nullptr, &hash, &key), 1);
    const unsigned char expected[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0xc1};
    EXPECT_EQ(hash.length, 16u);
    EXPECT_EQ(memcmp(hash.value, expected, 16), 0);

    DDS_BuiltinTopicKey_t back = DDS_BuiltinTopicKey_t_INITIALIZER;
    EXPECT_EQ(DDS_BuiltinTopicKey_from_guidI(&back, hash.value), &back);
    EXPECT_EQ(memcmp(back.value, key.value, sizeof(key.value)), 0);

    // A key of first word 1: the hash is 0, 0, 0, 1 and twelve zeros.
    const DDS_BuiltinTopicKey_t one = {{1u, 0u, 0u, 0u}};
    ASSERT_EQ(DDS_BuiltinTopicDataPlugin_instanceToKeyHash(nullptr, &hash, &one), 1);
    const unsigned char oneOctets[16] = {0, 0, 0, 1};
    EXPECT_EQ(memcmp(hash.value, oneOctets, 16), 0);

    DDS_BuiltinTopicKey_t copied = DDS_BuiltinTopicKey_t_INITIALIZER;
    DDS_BuiltinTopicKey_copy_fromI(&key, &copied);
    EXPECT_EQ(memcmp(copied.value, key.value, sizeof(key.value)), 0);
    DDS_BuiltinTopicKey_t viaSlot = DDS_BuiltinTopicKey_t_INITIALIZER;
    EXPECT_EQ(DDS_BuiltinTopicKey_copyI(nullptr, &viaSlot, &key), 1);
    EXPECT_EQ(memcmp(viaSlot.value, key.value, sizeof(key.value)), 0);
}

TEST(BuiltinTopicKeyTest, SerializedKeyMaxSize) {
    struct Case {
        int encapsulation;
        uint32_t alignment;
        uint32_t size;
    };
    const Case cases[] = {{0, 0, 16}, {0, 5, 19}, {0, 4, 16}, {0, 7, 17}, {1, 0, 20}, {1, 1, 21}, {1, 3, 21}};
    for (const Case &c : cases) {
        EXPECT_EQ(DDS_BuiltinTopicDataPlugin_getSerializedKeyMaxSize(nullptr, c.encapsulation, 1, c.alignment), c.size)
            << "encapsulation " << c.encapsulation << " alignment " << c.alignment;
    }
}

// A stream over a caller's buffer in the given byte order and encapsulation id.
QAVCdrStream makeStream(std::vector<char> &buffer, uint8_t byteOrder, uint16_t encapsulationId) {
    QAVCdrStream stream = {};
    QAVCdrStream_setBuffer(&stream, buffer.data(), static_cast<int32_t>(buffer.size()));
    QAVCdrStream_setByteOrder(&stream, byteOrder);
    stream.encapsulationId = encapsulationId;
    return stream;
}

TEST(BuiltinTopicKeyTest, SerializedKeyRoundTripsAndRefusesUnknownEncapsulation) {
    const DDS_BuiltinTopicKey_t key = {{0x01020304u, 0x11121314u, 0x21222324u, 0x000001c1u}};
    std::vector<char> buffer(20, 0);
    QAVCdrStream out = makeStream(buffer, QAVCdr_LITTLE_ENDIAN, QAVCdr_ENCAPSULATION_ID_CDR_LE);
    char *const origin = out.alignmentOrigin;
    ASSERT_EQ(DDS_BuiltinTopicDataPlugin_serializeKey(nullptr, &key, &out, 1, 1, 1, nullptr), 1);
    EXPECT_EQ(out.alignmentOrigin, origin);
    EXPECT_EQ(QAVCdrStream_getCurrentPositionOffset(&out), 20);
    const unsigned char expected[20] = {0, 1, 0, 0, 4, 3, 2, 1, 0x14, 0x13, 0x12, 0x11,
                                        0x24, 0x23, 0x22, 0x21, 0xc1, 1, 0, 0};
    EXPECT_EQ(memcmp(buffer.data(), expected, 20), 0);

    DDS_BuiltinTopicKey_t read = DDS_BuiltinTopicKey_t_INITIALIZER;
    QAVCdrStream in = makeStream(buffer, QAVCdr_BIG_ENDIAN, 0);
    void *readPointer = &read;
    ASSERT_EQ(DDS_BuiltinTopicDataPlugin_deserializeKey(nullptr, &readPointer, nullptr, &in, 1, 1, nullptr), 1);
    EXPECT_EQ(memcmp(read.value, key.value, sizeof(key.value)), 0);

    // The same octets under a big-endian header are read most significant octet first.
    buffer[1] = 0;
    QAVCdrStream asBig = makeStream(buffer, QAVCdr_LITTLE_ENDIAN, 1);
    ASSERT_EQ(DDS_BuiltinTopicDataPlugin_serializedSampleToKey(nullptr, &read, &asBig, 1, 1, nullptr), 1);
    EXPECT_EQ(read.value[0], 0x04030201u);

    // Identifier 2 is refused, and so is a stream that runs out; the key stays as it was.
    const DDS_BuiltinTopicKey_t before = read;
    buffer[1] = 2;
    QAVCdrStream unknown = makeStream(buffer, QAVCdr_LITTLE_ENDIAN, 1);
    EXPECT_EQ(DDS_BuiltinTopicDataPlugin_serializedSampleToKey(nullptr, &read, &unknown, 1, 1, nullptr), 0);
    buffer[1] = 1;
    std::vector<char> shortBuffer(buffer.begin(), buffer.begin() + 19);
    QAVCdrStream truncated = makeStream(shortBuffer, QAVCdr_LITTLE_ENDIAN, 1);
    EXPECT_EQ(DDS_BuiltinTopicDataPlugin_serializedSampleToKey(nullptr, &read, &truncated, 1, 1, nullptr), 0);
    EXPECT_EQ(memcmp(read.value, before.value, sizeof(before.value)), 0);

    // Without room for the key, serialization fails.
    QAVCdrStream full = makeStream(shortBuffer, QAVCdr_BIG_ENDIAN, 0);
    EXPECT_EQ(DDS_BuiltinTopicDataPlugin_serializeKey(nullptr, &key, &full, 1, 0, 1, nullptr), 0);
}

}  // namespace
