/*
 * Checks the wire functions for GUIDs, protocol versions, word pairs, booleans, addresses,
 * locators and two composite records against octets written out by hand. A typical test makes a
 * CdrTestStream of a chosen capacity and byte order, serializes into it, compares the octets
 * written, then opens a second stream on the expected octets and reads the value back. Capacities
 * matter: many are exact or one octet short, so that stray padding or a missing bounds check shows
 * up as a failure. Tests share the constants at the top and the locator helper, and make their own
 * streams, so they can run in whatever order.
 */
#include "wire/cdr/rtps_primitives.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "wire/tests/cdr_octets.h"

namespace {

constexpr uint8_t BE = QAVCdr_BIG_ENDIAN;
constexpr uint8_t LE = QAVCdr_LITTLE_ENDIAN;
constexpr uint8_t F = 0;  // a padding octet: written as zero

// The twelve octets of the first three words all differ, so a swapped octet or word changes the
// result and cannot pass unnoticed.
const MIGGuid EXAMPLE_GUID = {{0x01020304, 0x05060708, 0x090A0B0C}, 0x000001C1};

// ---- GUIDs ----

TEST(RtpsPrimitives, GuidIsNetworkOrderInEitherStream) {
    // One expectation serves both stream orders. Had the words followed a little-endian stream,
    // the first would come out as 04 03 02 01.
    const CdrOctets expected = {
        0x01, 0x02, 0x03, 0x04,  // host id
        0x05, 0x06, 0x07, 0x08,  // app id
        0x09, 0x0A, 0x0B, 0x0C,  // instance id
        0x00, 0x00, 0x01, 0xC1,  // object id: key 00 00 01, kind 0xC1
    };
    for (const uint8_t order : {BE, LE}) {
        CdrTestStream out(16, order);
        ASSERT_EQ(MIGGuid_serialize(nullptr, &EXAMPLE_GUID, &out.stream, 0, 0, 0, nullptr), 1);
        // The cast makes the message show a number; a uint8_t would be streamed as a character.
        EXPECT_TRUE(out.wrote(expected)) << "byte order " << (int)order;

        CdrTestStream in(expected, order);
        MIGGuid read = {};
        ASSERT_EQ(MIGGuid_deserialize(nullptr, &read, &in.stream, 0, 0, 0, nullptr), 1);
        EXPECT_EQ(MIGGuid_compare(&read, &EXAMPLE_GUID), 0);
    }
}

TEST(RtpsPrimitives, GuidWordsIgnoreAlignmentAndFailWithoutRoom) {
    // After one octet the GUID starts at offset 1: no padding.
    CdrTestStream out(17, LE);
    ASSERT_EQ(QAVCdrStream_serializeOctet(&out.stream, 0xAA), 1);
    ASSERT_EQ(MIGGuid_serialize(nullptr, &EXAMPLE_GUID, &out.stream, 0, 0, 0, nullptr), 1);
    // 1 + 16 = 17, the exact capacity. Padding the first word to offset 4 would need 20 octets and
    // make the call above fail.
    EXPECT_EQ(out.offset(), 17);
    EXPECT_EQ(out.octets[1], 0x01);

    // 15 octets of room: the first three words are written, the fourth fails.
    CdrTestStream tight(15, LE);
    EXPECT_EQ(MIGGuid_serialize(nullptr, &EXAMPLE_GUID, &tight.stream, 0, 0, 0, nullptr), 0);
    // A failed write is not rolled back: the offset stays behind the three whole words, 3 * 4 =
    // 12. Code that goes on using the stream after a failure has to restore the position itself.
    EXPECT_EQ(tight.offset(), 12);

    // Three whole words and three octets of the fourth: the read has to fail on the last word.
    CdrTestStream shortInput(CdrOctets(15, 0x11), BE);
    MIGGuid read = {};
    EXPECT_EQ(MIGGuid_deserialize(nullptr, &read, &shortInput.stream, 0, 0, 0, nullptr), 0);
}

TEST(RtpsPrimitives, GuidCompareTakesWordsAsUnsignedInOrder) {
    // The first pair tells unsigned from signed comparison: as a signed word 0x80000000 would be
    // negative and sort below 0x7FFFFFFF. The last two pairs show that an earlier word outweighs
    // whatever follows it, so 2 against 3 decides before 0xFFFFFFFF against 0 is looked at.
    const struct {
        MIGGuid a;
        MIGGuid b;
        int expected;
    } cases[] = {
        {{{0x80000000, 0, 0}, 0}, {{0x7FFFFFFF, 0, 0}, 0}, 1},
        {{{1, 2, 3}, 4}, {{1, 2, 3}, 4}, 0},
        {{{1, 2, 3}, 4}, {{1, 2, 3}, 5}, -1},
        {{{1, 2, 0xFFFFFFFF}, 0}, {{1, 3, 0}, 0}, -1},
        {{{0, 0, 0}, 0xFFFFFFFF}, {{0, 0, 1}, 0}, -1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(MIGGuid_compare(&c.a, &c.b), c.expected);
        // Swapping the arguments has to flip the sign, which the ordering used for sorting further
        // down relies on. For the equal pair -0 is still 0.
        EXPECT_EQ(MIGGuid_compare(&c.b, &c.a), -c.expected);
    }
}

TEST(RtpsPrimitives, GuidNtohReadsNetworkOrderWords) {
    const unsigned char network[16] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                                       0x09, 0x0A, 0x0B, 0x0C, 0x00, 0x00, 0x01, 0xC1};
    MIGGuid stored;
    // Copying raw octets leaves the words in network order whatever the host is. On a
    // little-endian host the first word reads 0x04030201 until the conversion makes it 0x01020304.
    memcpy(&stored, network, sizeof(stored));
    MIGGuid host;
    MIGGuid_ntoh(&host, &stored);
    EXPECT_EQ(MIGGuid_compare(&host, &EXAMPLE_GUID), 0);
    MIGGuid_ntoh(&stored, &stored);  // in place
    EXPECT_EQ(MIGGuid_compare(&stored, &EXAMPLE_GUID), 0);
}

std::string guidText(const MIGGuid &guid) {
    // One character more than the text needs. The extra '#' is a guard: it has to survive, which
    // also means that MIGGuid_toString adds no terminating zero.
    char text[MIG_GUID_STRING_LENGTH + 1];
    memset(text, '#', sizeof(text));
    MIGGuid_toString(&guid, text);
    EXPECT_EQ(text[MIG_GUID_STRING_LENGTH], '#') << "wrote past 28 characters";
    // The length is passed explicitly because the buffer holds no terminator for the string
    // constructor to stop at.
    return std::string(text, MIG_GUID_STRING_LENGTH);
}

TEST(RtpsPrimitives, GuidTextIsBase32PerWord) {
    // Each 32-bit word takes seven digits, two bits in the first and five in each of the other six
    // (2 + 6 * 5 = 32), so four words give 28 characters.
    EXPECT_EQ(guidText({{0, 0, 0}, 0}), std::string(28, '0'));
    // With only two bits the leading digit of a word ends at 3, while a full group of five bits is
    // 31, written V.
    EXPECT_EQ(guidText({{0xFFFFFFFF, 0, 0}, 0}).substr(0, 7), "3VVVVVV");
    // 0x01020304: top bits 00, then 00000 10000 00100 00000 11000 00100 (bits 29-25 ... 4-0).
    EXPECT_EQ(guidText({{0x01020304, 0, 0}, 0x80000001}),
              "00G40O4"
              "0000000"
              "0000000"
              "2000001");
}

TEST(RtpsPrimitives, GuidTextSortsAsGuidsCompare) {
    std::vector<MIGGuid> guids = {
        {{0x80000000, 0, 0}, 0}, {{0x7FFFFFFF, 0xFFFFFFFF, 0}, 0},
        {{1, 2, 3}, 4},          {{1, 2, 3}, 0xC1},
        {{0, 0, 0}, 0},          {{0xFFFFFFFF, 1, 0}, 7},
        {{0x40000000, 0, 0}, 0}, {{0x3FFFFFFF, 0, 0}, 0},
    };
    // The comparison function yields -1, 0 or 1, so testing for less than zero gives std::sort the
    // strict ordering it requires.
    std::sort(guids.begin(), guids.end(),
              [](const MIGGuid &a, const MIGGuid &b) { return MIGGuid_compare(&a, &b) < 0; });
    // Neighbours are enough, since string order is transitive. It matches GUID order because the
    // digits have a fixed width, run from the most significant down, and '0'-'9' precede 'A'-'V'
    // in ASCII. The check is strict, so a duplicate added to the list would fail here.
    for (size_t i = 1; i < guids.size(); ++i) {
        EXPECT_LT(guidText(guids[i - 1]), guidText(guids[i]));
    }
}

TEST(RtpsPrimitives, EntityKindsAreJudgedOnTheSixRoleBits) {
    // The top two bits of a kind must not matter: 0xC2 has to answer like 0x02, 0x47 like 0x07 and
    // 0x83 like 0x03. 0xC1 and 0x08 are neither writer nor reader, and then keyed is 0 as well.
    const struct {
        PRESEntityKind kind;
        int writer;
        int reader;
        int keyed;
    } cases[] = {
        {0x02, 1, 0, 1}, {0x03, 1, 0, 0}, {0x04, 0, 1, 0}, {0x07, 0, 1, 1}, {0x3C, 0, 1, 0}, {0x3D, 0, 1, 1},
        {0xC2, 1, 0, 1}, {0x47, 0, 1, 1}, {0x83, 1, 0, 0}, {0xC1, 0, 0, 0}, {0x08, 0, 0, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(PRESEntityKind_isWriter(c.kind), c.writer) << std::hex << (int)c.kind;
        EXPECT_EQ(PRESEntityKind_isReader(c.kind), c.reader) << std::hex << (int)c.kind;
        EXPECT_EQ(PRESEntityKind_isKeyed(c.kind), c.keyed) << std::hex << (int)c.kind;
    }
    // The kind is the lowest octet of the entity id; the three octets above it are the key.
    EXPECT_EQ(MIGEntityId_getKind(0x000001C2), 0xC2);
}

// ---- values ----

TEST(RtpsPrimitives, ProtocolVersionAndVendorAreHighOctetFirst) {
    for (const uint8_t order : {BE, LE}) {
        CdrTestStream out(4, order);
        const uint16_t version = MIG_RTPS_PROTOCOL_VERSION;
        const uint16_t vendor = MIG_RTPS_VENDOR_ID;
        ASSERT_EQ(MIGProtocolVersion_serialize(nullptr, &version, &out.stream, 0, 0, 0, nullptr), 1);
        ASSERT_EQ(MIGProtocolVersion_serialize(nullptr, &vendor, &out.stream, 0, 0, 0, nullptr), 1);
        EXPECT_TRUE(out.wrote({
            0x02, 0x01,  // version 2.1
            0x01, 0x01,  // vendor id
        }));
        // Three octets hold one value and a half: the first read takes 02 05, and the second has
        // to fail on the lone 07.
        CdrTestStream in({0x02, 0x05, 0x07}, order);
        uint16_t read = 0;
        ASSERT_EQ(MIGProtocolVersion_deserialize(nullptr, &read, &in.stream, 0, 0, 0, nullptr), 1);
        EXPECT_EQ(read, 0x0205);
        EXPECT_EQ(MIGProtocolVersion_deserialize(nullptr, &read, &in.stream, 0, 0, 0, nullptr), 0);
    }
}

TEST(RtpsPrimitives, WordPairFollowsStreamOrderAndAlignsEachWord) {
    const REDASequenceNumber sn = {0, 5};
    CdrTestStream little(8, LE);
    // The same function serves a sequence number here and a duration below, as both are two 32-bit
    // words in a row.
    ASSERT_EQ(QAVCdrStream_serializeWordPair(nullptr, &sn, &little.stream, 0, 0, 0, nullptr), 1);
    EXPECT_TRUE(little.wrote({
        0x00, 0x00, 0x00, 0x00,  // high
        0x05, 0x00, 0x00, 0x00,  // low
    }));

    // A duration after one octet: padding to 4, then seconds and fraction.
    const QAVClockTime duration = {-2, 0x418900};
    // 1 octet + 3 of padding + 2 words of 4 = 12, so the stream is filled exactly.
    CdrTestStream big(12, BE);
    ASSERT_EQ(QAVCdrStream_serializeOctet(&big.stream, 0x41), 1);
    ASSERT_EQ(QAVCdrStream_serializeWordPair(nullptr, &duration, &big.stream, 0, 0, 0, nullptr), 1);
    EXPECT_TRUE(big.wrote({
        0x41, F, F, F,           // one octet, padding
        0xFF, 0xFF, 0xFF, 0xFE,  // seconds -2
        0x00, 0x41, 0x89, 0x00,  // fraction: one millisecond
    }));

    CdrTestStream in(big.octets, BE);
    // Steps over the leading octet so that the reader, like the writer, meets the pair at offset 1
    // and has to skip the three padding octets by itself.
    ASSERT_EQ(QAVCdrStream_incrementCurrentPosition(&in.stream, 1), 1);
    QAVClockTime read = {};
    ASSERT_EQ(QAVCdrStream_deserializeWordPair(nullptr, &read, &in.stream, 0, 0, 0, nullptr), 1);
    EXPECT_EQ(read.sec, -2);
    EXPECT_EQ(read.frac, 0x418900u);

    CdrTestStream tight(7, LE);
    EXPECT_EQ(QAVCdrStream_serializeWordPair(nullptr, &sn, &tight.stream, 0, 0, 0, nullptr), 0);
}

TEST(RtpsPrimitives, BooleanOctetIsTrueOnlyForExactlyOne) {
    // The writer does not treat every nonzero value as true: 2 and -1 go out as 0, so callers must
    // pass exactly 1.
    const struct {
        int32_t value;
        uint8_t octet;
    } writes[] = {{1, 0x01}, {0, 0x00}, {2, 0x00}, {-1, 0x00}};
    for (const auto &c : writes) {
        CdrTestStream out(1, LE);
        ASSERT_EQ(QAVCdrStream_serializeBooleanByte(nullptr, &c.value, &out.stream, 0, 0, 0, nullptr), 1);
        EXPECT_TRUE(out.wrote({c.octet})) << c.value;
    }
    const struct {
        uint8_t octet;
        int32_t value;
    } reads[] = {{0x01, 1}, {0x00, 0}, {0x02, 0}, {0xFF, 0}};
    for (const auto &c : reads) {
        CdrTestStream in(CdrOctets{c.octet}, BE);
        // 7 is no possible result, so a call that returned 1 without storing a value would be
        // caught.
        int32_t value = 7;
        ASSERT_EQ(QAVCdrStream_deserializeBooleanByte(nullptr, &value, &in.stream, 0, 0, 0, nullptr), 1);
        EXPECT_EQ(value, c.value) << (int)c.octet;
    }
    // On empty input the call fails and still stores 0. A caller cannot count on its previous
    // value surviving, unlike the locator reader below, which leaves its record alone on failure.
    CdrTestStream empty(CdrOctets{}, BE);
    int32_t value = 7;
    EXPECT_EQ(QAVCdrStream_deserializeBooleanByte(nullptr, &value, &empty.stream, 0, 0, 0, nullptr), 0);
    EXPECT_EQ(value, 0);
}

TEST(RtpsPrimitives, Ipv4AddressParameterLandsInLastFourOctets) {
    // The address travels as one 32-bit word in stream order and is stored high octet first. 0A 01
    // A8 C0 read as little-endian is 0xC0A8010A, stored as C0 A8 01 0A, the same as from the
    // big-endian form.
    const struct {
        uint8_t order;
        CdrOctets wire;
    } cases[] = {
        {LE, {0x0A, 0x01, 0xA8, 0xC0}},  // 192.168.1.10, little-endian
        {BE, {0xC0, 0xA8, 0x01, 0x0A}},
    };
    for (const auto &c : cases) {
        CdrTestStream in(c.wire, c.order);
        QAVNetioAddress address;
        // The fill pattern proves that the reader itself clears the twelve leading octets.
        memset(&address, 0x55, sizeof(address));
        ASSERT_EQ(MIGIpv4Address_deserialize(nullptr, &address, &in.stream, 0, 0, 0, nullptr), 1);
        EXPECT_TRUE(CdrTest_octetsEqual({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0xA8, 0x01, 0x0A},
                                        address.octets, sizeof(address.octets)));
    }
    CdrTestStream shortInput({0x0A, 0x01, 0xA8}, LE);
    QAVNetioAddress address = {};
    EXPECT_EQ(MIGIpv4Address_deserialize(nullptr, &address, &shortInput.stream, 0, 0, 0, nullptr), 0);
}

// A UDPv4 loopback locator without encapsulations. An IPv4 address occupies the last four of the
// sixteen address octets, here 12 to 15; the rest stay zero.
QAVNetioLocator exampleLocator() {
    QAVNetioLocator locator = {};
    locator.transport = VORN_TRANSPORT_CLASSID_UDPv4;
    locator.address.octets[12] = 127;
    locator.address.octets[15] = 1;
    locator.port = 7410;
    return locator;
}

TEST(RtpsPrimitives, LocatorKindAndPortFollowStreamOrderAddressAsItStands) {
    const QAVNetioLocator locator = exampleLocator();
    const struct {
        uint8_t order;
        CdrOctets expected;
    } cases[] = {
        {BE,
         {
             0x00, 0x00, 0x00, 0x01,                // kind UDPv4
             0x00, 0x00, 0x1C, 0xF2,                // port 7410
             0,    0,    0,    0,    0,   0, 0, 0,  // address octets 0-7
             0,    0,    0,    0,    127, 0, 0, 1,  // address octets 8-15
         }},
        {LE,
         {
             0x01, 0x00, 0x00, 0x00,                // kind UDPv4
             0xF2, 0x1C, 0x00, 0x00,                // port 7410
             0,    0,    0,    0,    0,   0, 0, 0,  // address octets 0-7
             0,    0,    0,    0,    127, 0, 0, 1,  // address octets 8-15
         }},
    };
    for (const auto &c : cases) {
        CdrTestStream out(24, c.order);
        ASSERT_EQ(MIGLocator_serialize(nullptr, &locator, &out.stream, 0, 0, 0, nullptr), 1);
        EXPECT_TRUE(out.wrote(c.expected));

        CdrTestStream in(c.expected, c.order);
        QAVNetioLocator read = {};
        // Marks the encapsulation fields so that the checks below can tell whether the plain
        // reader touches them.
        read.encapsulationCount = 2;
        read.encapsulations[0] = 9;
        ASSERT_EQ(MIGLocator_deserialize(nullptr, &read, &in.stream, 0, 0, 0, nullptr), 1);
        // Passing false leaves the encapsulations out: the comparison has to report equality
        // although one record has two of them and the other none.
        EXPECT_EQ(QAVNetioLocator_compare(&read, &locator, false), 0);
        EXPECT_EQ(read.encapsulationCount, 2) << "encapsulations are not the plain locator's";
        EXPECT_EQ(read.encapsulations[0], 9);
    }

    // 4 + 4 + 16 = 24 octets are needed, so 23 is one short for the writer and for the reader
    // below.
    CdrTestStream tight(23, LE);
    EXPECT_EQ(MIGLocator_serialize(nullptr, &locator, &tight.stream, 0, 0, 0, nullptr), 0);
    CdrTestStream shortInput(CdrOctets(23, 0), LE);
    QAVNetioLocator untouched = exampleLocator();
    EXPECT_EQ(MIGLocator_deserialize(nullptr, &untouched, &shortInput.stream, 0, 0, 0, nullptr), 0);
    // Kind and port were readable in those 23 octets, both as zero. The record is still equal to
    // the example, so nothing may be stored before the whole locator has been read.
    EXPECT_EQ(QAVNetioLocator_compare(&untouched, &locator, true), 0);
}

TEST(RtpsPrimitives, ExtendedLocatorCarriesItsEncapsulationsAsASequence) {
    QAVNetioLocator locator = exampleLocator();
    locator.encapsulationCount = 2;
    locator.encapsulations[0] = 0x0000;
    locator.encapsulations[1] = 0x0001;
    CdrTestStream out(40, LE);
    ASSERT_EQ(MIGLocatorWithEncapsulations_serialize(nullptr, &locator, &out.stream, 0, 0, 0, nullptr), 1);
    // The first 24 octets are taken from the output itself, as the plain locator test already
    // checks that layout. What this test pins down is the sequence behind them.
    CdrOctets expected(out.octets.begin(), out.octets.begin() + 24);
    expected.insert(expected.end(), {
                                        0x02, 0x00, 0x00, 0x00,  // count 2
                                        0x00, 0x00,              // id CDR big-endian
                                        0x01, 0x00,              // id CDR little-endian
                                    });
    EXPECT_TRUE(out.wrote(expected));

    CdrTestStream in(expected, LE);
    QAVNetioLocator read = {};
    ASSERT_EQ(MIGLocatorWithEncapsulations_deserialize(nullptr, &read, &in.stream, 0, 0, 0, nullptr), 1);
    EXPECT_EQ(QAVNetioLocator_compare(&read, &locator, true), 0);

    // Without encapsulations nothing follows the 24 octets.
    locator.encapsulationCount = 0;
    CdrTestStream plain(40, LE);
    ASSERT_EQ(MIGLocatorWithEncapsulations_serialize(nullptr, &locator, &plain.stream, 0, 0, 0, nullptr), 1);
    EXPECT_EQ(plain.offset(), 24);
    // ... but the reader requires the sequence.
    CdrTestStream noSequence(CdrOctets(plain.octets.begin(), plain.octets.begin() + 24), LE);
    // The reader looks for a count at offset 24, where this input ends.
    EXPECT_EQ(MIGLocatorWithEncapsulations_deserialize(nullptr, &read, &noSequence.stream, 0, 0, 0, nullptr),
              0);

    // A count the record cannot hold is refused on either side.
    locator.encapsulationCount = 9;
    // Nine ids would need 24 + 4 + 18 = 46 octets, so with 64 available it is the count and not
    // the room that causes the refusal.
    CdrTestStream refused(64, LE);
    EXPECT_EQ(MIGLocatorWithEncapsulations_serialize(nullptr, &locator, &refused.stream, 0, 0, 0, nullptr),
              0);
}

TEST(RtpsPrimitives, HostileEncapsulationCountNeverReachesTheRecord) {
    const CdrOctets head = {
        0x01, 0x00, 0x00, 0x00,                // kind
        0xF2, 0x1C, 0x00, 0x00,                // port
        0,    0,    0,    0,    0,   0, 0, 0,  // address octets 0-7
        0,    0,    0,    0,    127, 0, 0, 1,  // address octets 8-15
    };
    // The first two counts exceed the record; the third would fit it but not the input, since 3
    // ids need 6 octets and 2 follow. A reader therefore has to check the count against both
    // limits.
    const CdrOctets counts[] = {
        {0x09, 0x00, 0x00, 0x00},  // 9 ids: one more than the record holds
        {0xFF, 0xFF, 0xFF, 0xFF},  // 4294967295 ids
        {0x03, 0x00, 0x00, 0x00},  // 3 ids announced, 1 present
    };
    for (const CdrOctets &count : counts) {
        CdrOctets wire = head;
        wire.insert(wire.end(), count.begin(), count.end());
        wire.insert(wire.end(), {0x01, 0x00});
        CdrTestStream in(wire, LE);
        QAVNetioLocator read = {};
        // In the third case one id is readable, yet these values must survive: neither the count
        // nor an id may be stored until the whole sequence is known to be good.
        read.encapsulationCount = 1;
        read.encapsulations[0] = 0x1234;
        EXPECT_EQ(MIGLocatorWithEncapsulations_deserialize(nullptr, &read, &in.stream, 0, 0, 0, nullptr), 0);
        EXPECT_EQ(read.encapsulationCount, 1);
        EXPECT_EQ(read.encapsulations[0], 0x1234);
    }
}

TEST(RtpsPrimitives, OriginalWriterInfoIsGuidThenAlignedSequenceNumber) {
    // One record mixes two orders: the GUID stays in network order while the sequence number
    // follows the stream, so only the latter is reversed here.
    const MIGOriginalWriterInfo info = {EXAMPLE_GUID, {1, 2}};
    CdrTestStream out(24, LE);
    ASSERT_EQ(MIGOriginalWriterInfo_serialize(nullptr, &info, &out.stream, 0, 0, 0, nullptr), 1);
    const CdrOctets expected = {
        0x01, 0x02, 0x03, 0x04,  // host id, network order
        0x05, 0x06, 0x07, 0x08,  // app id
        0x09, 0x0A, 0x0B, 0x0C,  // instance id
        0x00, 0x00, 0x01, 0xC1,  // object id
        0x01, 0x00, 0x00, 0x00,  // sequence number high, little-endian
        0x02, 0x00, 0x00, 0x00,  // sequence number low
    };
    EXPECT_TRUE(out.wrote(expected));
    CdrTestStream in(expected, LE);
    MIGOriginalWriterInfo read = {};
    ASSERT_EQ(MIGOriginalWriterInfo_deserialize(nullptr, &read, &in.stream, 0, 0, 0, nullptr), 1);
    EXPECT_EQ(MIGGuid_compare(&read.writerGuid, &info.writerGuid), 0);
    EXPECT_EQ(read.sequenceNumber.high, 1);
    EXPECT_EQ(read.sequenceNumber.low, 2u);
}

TEST(RtpsPrimitives, PresentationIsScopeWordThenTwoBooleanOctets) {
    // The 2 in the last field shows that this record follows the boolean octet rule tested above.
    const PRESPresentationQosPolicy policy = {1, 1, 2};
    CdrTestStream out(10, BE);
    ASSERT_EQ(QAVCdrStream_serializeOctet(&out.stream, 0x41), 1);
    ASSERT_EQ(DISCBuiltin_serializePresentationQosPolicy(nullptr, &policy, &out.stream, 0, 0, 0, nullptr), 1);
    EXPECT_TRUE(out.wrote({
        0x41, F, F, F,           // one octet, padding
        0x00, 0x00, 0x00, 0x01,  // access scope topic
        0x01,                    // coherent access
        0x00,                    // ordered access: 2 is not exactly 1
    }));
}

TEST(RtpsPrimitives, MaxSizesPadToFourFromTheOffset) {
    // The padding is what lifts the offset to a multiple of 4: 3 for offset 1 and 1 for offset 7,
    // giving 16 + 3 = 19 and 16 + 1 = 17 for a GUID. These are upper bounds, as a GUID is really
    // written unpadded. The locator's 44 covers the extended form: 24, a count of 4 and eight ids
    // of 2.
    const struct {
        int32_t offset;
        int32_t guid;
        int32_t wordPair;
        int32_t locator;
    } cases[] = {{0, 16, 8, 44}, {1, 19, 11, 47}, {4, 16, 8, 44}, {7, 17, 9, 45}};
    for (const auto &c : cases) {
        EXPECT_EQ(MIGGuid_getMaxSizeSerialized(c.offset), c.guid) << c.offset;
        EXPECT_EQ(QAVCdrStream_getWordPairMaxSizeSerialized(c.offset), c.wordPair) << c.offset;
        EXPECT_EQ(MIGLocator_getMaxSizeSerialized(c.offset), c.locator) << c.offset;
    }
}

}  // namespace
