/*
 * Checks how a serialized key becomes a 16-octet key hash, and how key hashes and status words
 * travel as parameter values, change to network order and print as text. Keys are first serialized
 * into a KeyStream, whose maximum size then decides between copying and hashing. The value tests
 * write through one stream and read the same octets back through another, placed one octet off
 * alignment on purpose. The inline QoS test joins both values in a parameter list, with
 * readInlineQos choosing the reader by parameter id.
 */
#include "wire/cdr/key_hash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "wire/tests/cdr_octets.h"

namespace {

constexpr uint8_t BE = QAVCdr_BIG_ENDIAN;
constexpr uint8_t LE = QAVCdr_LITTLE_ENDIAN;
constexpr uint8_t F = CDR_TEST_FILL;

// Takes at most 16 octets, as the index is not checked against the size of the value. Fewer leave
// zeros at the end, and the length is 16 in either case.
MIGKeyHash keyHashOf(std::initializer_list<uint8_t> octets) {
    MIGKeyHash keyHash{};
    size_t i = 0;
    for (uint8_t octet : octets) {
        keyHash.value[i++] = octet;
    }
    keyHash.length = 16;
    return keyHash;
}

// ---- computing ----

// The key-hash stream of an endpoint: big-endian, no encapsulation, as large as
// the key's maximum serialized size, cleared before each key.
struct KeyStream {
    explicit KeyStream(int32_t keyMaxSize) : octets((size_t)keyMaxSize), maxSize(keyMaxSize) {
        QAVCdrStream_setBuffer(&stream, reinterpret_cast<char *>(octets.data()), keyMaxSize);
        QAVCdrStream_setByteOrder(&stream, BE);
        stream.encapsulationId = QAVCdr_ENCAPSULATION_ID_CDR_BE;
        QAVCdrStream_zeroBuffer(&stream);
    }
    // The stream points into the vector's storage, so a copied object would hold a stream that
    // still writes to the first one's octets.
    KeyStream(const KeyStream &) = delete;
    KeyStream &operator=(const KeyStream &) = delete;

    CdrOctets octets;
    int32_t maxSize;
    // The initializer runs before the constructor body, so the buffer and byte order are set on a
    // zeroed stream.
    QAVCdrStream stream{};
};

TEST(CdrKeyHash, ShortKeysAreCopiedAndLongKeysHashed) {
    // ShapeType's key: the color string, maximum 129 characters with the NUL:
    // 133 octets at most, so the key hash is the MD5 of 00 00 00 04 'R' 'E' 'D' 00.
    KeyStream shape(4 + 129);
    // Only 8 octets are written here, which would fit in a key hash. The key is hashed all the
    // same, because the choice rests on the maximum of 133 and not on the size of this key. That
    // way all keys of one type are treated alike.
    ASSERT_TRUE(QAVCdrStream_serializeString(&shape.stream, "RED", 129));
    MIGKeyHash keyHash{};
    ASSERT_TRUE(MIGKeyHash_compute(&keyHash, &shape.stream, shape.maxSize));
    EXPECT_EQ(keyHash.length, 16u);
    EXPECT_TRUE(CdrTest_octetsEqual(
        {0xd3, 0x6d, 0xe8, 0x65, 0xfa, 0xc2, 0x95, 0x15, 0x5f, 0x18, 0xdf, 0x71, 0x57, 0xb2, 0x17, 0xe6},
        keyHash.value, 16));

    // A key of two longs (maximum 8 octets, big-endian): copied and zero-padded.
    KeyStream twoLongs(8);
    ASSERT_TRUE(QAVCdrStream_serializeLong(&twoLongs.stream, 1));
    ASSERT_TRUE(QAVCdrStream_serializeLong(&twoLongs.stream, -2));
    // The same keyHash still holds the MD5 from above, so the zeros expected in its last 8 octets
    // also show that the rest of the value is cleared and not left over.
    ASSERT_TRUE(MIGKeyHash_compute(&keyHash, &twoLongs.stream, twoLongs.maxSize));
    EXPECT_TRUE(
        CdrTest_octetsEqual({0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFE, 0, 0, 0, 0, 0, 0, 0, 0}, keyHash.value, 16));

    // Maximum exactly 16: copied. 17: hashed, even when this key uses fewer octets.
    const CdrOctets seventeen = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
    KeyStream sixteen(16);
    ASSERT_TRUE(
        QAVCdrStream_serializePrimitiveArray(&sixteen.stream, seventeen.data(), 16, QAVCdr_OCTET_KIND));
    ASSERT_TRUE(MIGKeyHash_compute(&keyHash, &sixteen.stream, 16));
    // The expected octets are the first 16 of the table, without the 17 at its end.
    EXPECT_TRUE(CdrTest_octetsEqual(CdrOctets(seventeen.begin(), seventeen.end() - 1), keyHash.value, 16));

    KeyStream overSixteen(17);
    ASSERT_TRUE(
        QAVCdrStream_serializePrimitiveArray(&overSixteen.stream, seventeen.data(), 17, QAVCdr_OCTET_KIND));
    ASSERT_TRUE(MIGKeyHash_compute(&keyHash, &overSixteen.stream, 17));
    EXPECT_TRUE(CdrTest_octetsEqual(
        {0x51, 0x87, 0xe4, 0x84, 0x29, 0x02, 0x50, 0xb2, 0x20, 0xc6, 0x7d, 0x5c, 0x40, 0xea, 0xc7, 0x60},
        keyHash.value, 16));

    // A type whose stated maximum is too small cannot overflow the key hash.
    KeyStream lying(32);
    // The stream holds 17 octets while the maximum passed below is 16. That maximum selects
    // copying, and the 17th octet has no place in the value, so the call must fail.
    ASSERT_TRUE(QAVCdrStream_serializePrimitiveArray(&lying.stream, seventeen.data(), 17, QAVCdr_OCTET_KIND));
    EXPECT_FALSE(MIGKeyHash_compute(&keyHash, &lying.stream, 16));
}

// ---- parameter values ----

TEST(CdrKeyHash, KeyHashValueIsSixteenUnalignedOctets) {
    const MIGKeyHash keyHash = keyHashOf({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
    // Room for the skipped octet and the 16 of the value, with nothing to spare. Starting at
    // offset 1 would reveal any alignment padding: it would show as fill octets, or the value
    // would no longer fit.
    CdrTestStream out(17);
    ASSERT_TRUE(QAVCdrStream_incrementCurrentPosition(&out.stream, 1));
    ASSERT_TRUE(MIGKeyHash_serialize(nullptr, &keyHash, &out.stream, 0, 0, 0, nullptr));
    EXPECT_TRUE(out.wrote({F, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
    // The buffer is now full, so a second value must be refused.
    EXPECT_FALSE(MIGKeyHash_serialize(nullptr, &keyHash, &out.stream, 0, 0, 0, nullptr));

    MIGKeyHash back{};
    // Written in a big-endian stream and read in a little-endian one: the value is a run of
    // octets, so the byte order must not change it.
    CdrTestStream in(out.octets, LE);
    ASSERT_TRUE(QAVCdrStream_incrementCurrentPosition(&in.stream, 1));
    ASSERT_TRUE(MIGKeyHash_deserialize(nullptr, &back, &in.stream, 0, 0, 0, nullptr));
    EXPECT_EQ(memcmp(back.value, keyHash.value, 16), 0);
    EXPECT_EQ(back.length, 16u);

    // 15 octets left: fails, with the length already 16.
    MIGKeyHash truncated{};
    CdrTestStream shortIn(CdrOctets(15, 0x42), BE);
    EXPECT_FALSE(MIGKeyHash_deserialize(nullptr, &truncated, &shortIn.stream, 0, 0, 0, nullptr));
    EXPECT_EQ(truncated.length, 16u);
    // The failed read leaves the position where it was, although the length in the result has been
    // set.
    EXPECT_EQ(shortIn.offset(), 0);
}

TEST(CdrKeyHash, StatusInfoIsBigEndianInEveryStream) {
    struct Case {
        uint32_t value;
        CdrOctets octets;
    };
    const Case cases[] = {
        {MIG_STATUS_INFO_DISPOSED, {0, 0, 0, 1}},
        {MIG_STATUS_INFO_UNREGISTERED, {0, 0, 0, 2}},
        {MIG_STATUS_INFO_DISPOSED | MIG_STATUS_INFO_UNREGISTERED, {0, 0, 0, 3}},
    };
    for (const Case &c : cases) {
        for (uint8_t order : {BE, LE}) {
            SCOPED_TRACE(std::to_string(c.value) + (order == BE ? " big-endian" : " little-endian"));
            CdrTestStream out(5, order);
            ASSERT_TRUE(QAVCdrStream_incrementCurrentPosition(&out.stream, 1));  // no alignment
            ASSERT_TRUE(MIGStatusInfo_serialize(nullptr, &c.value, &out.stream, 0, 0, 0, nullptr));
            // The first octet keeps the fill, because the position was moved over it without
            // writing.
            CdrOctets expected(1 + c.octets.size(), F);
            std::copy(c.octets.begin(), c.octets.end(), expected.begin() + 1);
            EXPECT_TRUE(out.wrote(expected));

            CdrTestStream in(out.octets, order);
            ASSERT_TRUE(QAVCdrStream_incrementCurrentPosition(&in.stream, 1));
            uint32_t back = 0;
            ASSERT_TRUE(MIGStatusInfo_deserialize(nullptr, &back, &in.stream, 0, 0, 0, nullptr));
            EXPECT_EQ(back, c.value);
        }
    }
    // One octet short of the 4 that a status word needs. Writing and reading both fail and neither
    // moves the position.
    CdrTestStream tight(3);
    uint32_t value = 1;
    EXPECT_FALSE(MIGStatusInfo_serialize(nullptr, &value, &tight.stream, 0, 0, 0, nullptr));
    EXPECT_FALSE(MIGStatusInfo_deserialize(nullptr, &value, &tight.stream, 0, 0, 0, nullptr));
    EXPECT_EQ(tight.offset(), 0);
}

struct InlineQos {
    MIGKeyHash keyHash;
    uint32_t statusInfo;
    int keyHashSeen;
};

// Parameter reader for the list below. It reports a failed value through ok and returns 1 in every
// case; for an id it does not know it leaves ok as it was given, so such a parameter does not fail
// the list.
int readInlineQos(void *, int *ok, void *sample, QAVCdrStream *stream, uint16_t id, uint16_t, int, int,
                  void *) {
    InlineQos *qos = static_cast<InlineQos *>(sample);
    if (id == MIG_PID_KEY_HASH) {
        // Counted before the value is read, so an attempt that fails counts too.
        ++qos->keyHashSeen;
        *ok = MIGKeyHash_deserialize(nullptr, &qos->keyHash, stream, 0, 0, 0, nullptr);
    } else if (id == MIG_PID_STATUS_INFO) {
        *ok = MIGStatusInfo_deserialize(nullptr, &qos->statusInfo, stream, 0, 0, 0, nullptr);
    }
    return 1;
}

TEST(CdrKeyHash, InlineQosWithKeyHashAndStatusInfo) {
    const MIGKeyHash keyHash = keyHashOf(
        {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF});
    const uint32_t statusInfo = MIG_STATUS_INFO_DISPOSED | MIG_STATUS_INFO_UNREGISTERED;
    // The list fills the 32 octets exactly: 4 + 16 for the key hash, 4 + 4 for the status word and
    // 4 for the sentinel.
    CdrTestStream out(32, LE);
    ASSERT_TRUE(QAVCdrStream_serializeParameter(&out.stream, &keyHash, MIGKeyHash_serialize, MIG_PID_KEY_HASH,
                                                0, 0, 0, nullptr, nullptr));
    ASSERT_TRUE(QAVCdrStream_serializeParameter(&out.stream, &statusInfo, MIGStatusInfo_serialize,
                                                MIG_PID_STATUS_INFO, 0, 0, 0, nullptr, nullptr));
    ASSERT_TRUE(QAVCdrStream_serializeParameterSentinel(&out.stream));
    const CdrOctets expected = {
        0x70, 0x00, 0x10, 0x00,                          // PID_KEY_HASH, 16 octets
        0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,  //
        0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF,  //
        0x71, 0x00, 0x04, 0x00,                          // PID_STATUS_INFO, 4 octets
        0x00, 0x00, 0x00, 0x03,                          // most significant octet first
        0x01, 0x00, 0x00, 0x00,                          // sentinel
    };
    EXPECT_TRUE(out.wrote(expected));

    CdrTestStream in(expected, LE);
    InlineQos qos{};
    // No initializer is passed, so the sample has to be cleared beforehand, as qos is above.
    ASSERT_TRUE(QAVCdrStream_deserializeParameterList(&qos, &in.stream, nullptr, readInlineQos, 0, 0, nullptr,
                                                      nullptr));
    EXPECT_EQ(qos.keyHashSeen, 1);
    EXPECT_EQ(qos.keyHash.length, 16u);
    EXPECT_EQ(memcmp(qos.keyHash.value, keyHash.value, 16), 0);
    EXPECT_EQ(qos.statusInfo, statusInfo);

    // A key-hash parameter whose length says 12: its reader fails, and so does the list.
    CdrOctets shortKeyHash = {0x70, 0x00, 0x0C, 0x00};
    shortKeyHash.insert(shortKeyHash.end(), 12, 0x55);
    // With the sentinel and 4 more octets, 20 octets follow the header, enough for a 16-octet
    // read. Only the limit set by the parameter's length of 12 can make the key-hash reader fail.
    shortKeyHash.insert(shortKeyHash.end(), {0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00});
    CdrTestStream shortIn(shortKeyHash, LE);
    InlineQos damaged{};
    EXPECT_FALSE(QAVCdrStream_deserializeParameterList(&damaged, &shortIn.stream, nullptr, readInlineQos, 0,
                                                       0, nullptr, nullptr));
    // The reader sets the length before it finds too few octets, so a length of 16 does not prove
    // that the value was read.
    EXPECT_EQ(damaged.keyHash.length, 16u);
}

// ---- storage and text ----

TEST(CdrKeyHash, NetworkOrderConversionsRoundTrip) {
    const MIGKeyHash keyHash = keyHashOf({9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6});
    MIGKeyHash stored{};
    MIGKeyHash_hton(&stored, &keyHash);
    EXPECT_EQ(memcmp(stored.value, keyHash.value, 16), 0);
    // Compared as raw octets, so the check holds on hosts of either byte order. Only the length is
    // converted; the value is already a sequence of octets.
    EXPECT_TRUE(CdrTest_octetsEqual({0, 0, 0, 16}, &stored.length, 4));

    MIGKeyHash back{};
    MIGKeyHash_ntoh(&back, &stored);
    EXPECT_EQ(memcmp(back.value, keyHash.value, 16), 0);
    EXPECT_EQ(back.length, 16u);

    MIGKeyHash inPlace = keyHash;
    // Source and destination are the same object here, so the conversions must not clear or
    // overwrite the destination before they have read the source.
    MIGKeyHash_hton(&inPlace, &inPlace);
    MIGKeyHash_ntoh(&inPlace, &inPlace);
    EXPECT_EQ(inPlace.length, 16u);
}

// The 21 characters are "(16)" with 4, the value with 16, and the closing NUL.
TEST(CdrKeyHash, TextFormNeedsTwentyOneCharacters) {
    const MIGKeyHash keyHash =
        keyHashOf({'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o', 'p'});
    char characters[32];
    // The marker makes untouched characters visible, both after a refusal and beyond the end of
    // the text.
    memset(characters, '#', sizeof(characters));

    // One character short: the call returns null and changes neither the characters nor the
    // capacity.
    MIGKeyHashTextBuffer tooSmall = {20, characters};
    EXPECT_EQ(MIGKeyHash_toString(&keyHash, &tooSmall), nullptr);
    EXPECT_EQ(characters[0], '#');
    EXPECT_EQ(tooSmall.capacity, 20);

    MIGKeyHashTextBuffer text = {sizeof(characters), characters};
    ASSERT_EQ(MIGKeyHash_toString(&keyHash, &text), characters);
    EXPECT_EQ(std::string(characters), "(16)abcdefghijklmnop");
    // On success the capacity is replaced by the number of characters used, NUL included. A caller
    // that reuses the buffer must set it again.
    EXPECT_EQ(text.capacity, 21);
    EXPECT_EQ(characters[21], '#');  // nothing beyond the 21 characters

    // A stored length above 16 (a damaged record) prints no more than the value holds.
    MIGKeyHash damaged = keyHash;
    damaged.length = 1000;
    memset(characters, '#', sizeof(characters));
    // The capacity leaves no slack: "(1000)" with 16 characters and the NUL would need 23, so the
    // length has to be limited in the printed number as well.
    MIGKeyHashTextBuffer again = {21, characters};
    ASSERT_NE(MIGKeyHash_toString(&damaged, &again), nullptr);
    EXPECT_EQ(characters[20], '\0');
    EXPECT_EQ(characters[21], '#');
}

}  // namespace
