/*
 * Checks the text and range functions for 16-octet network addresses against fixed expectations.
 * The table tests feed a text to a parser with a pre-filled output, then compare both the result
 * and the octets, so a refusal that still writes shows up. The range tests build a mask from a
 * count of free low bits and then ask which addresses fall inside. Small helpers turn addresses
 * into std::array and back, so that octets can be compared with ==. The tests share no state and
 * can run in any order.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "platform/tests/log_capture.h"
#include "wire/netio/address.h"

namespace {

using Octets16 = std::array<uint8_t, 16>;

// A short initialiser list is padded with zeros by std::array, so addressOf({0xa0}) gives 0xa0
// followed by fifteen zero octets.
QAVNetioAddress addressOf(const Octets16 &octets) {
    QAVNetioAddress address;
    memcpy(address.octets, octets.data(), 16);
    return address;
}

Octets16 octetsOf(const QAVNetioAddress &address) {
    Octets16 octets;
    memcpy(octets.data(), address.octets, 16);
    return octets;
}

// The four IPv4 octets go last, behind twelve zeros, which is the layout
// QAVNetioAddress_fromString gives to a dotted text.
Octets16 ipv4Form(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    return {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, a, b, c, d};
}

// For a refused text the octets stay empty and are not compared; the test expects the fill pattern
// instead.
struct Ipv4Case {
    const char *text;
    bool accepted;
    std::array<uint8_t, 4> octets;
};

TEST(NetioAddressTest, Ipv4TextsParseOrAreRefusedWithoutTouchingTheOutput) {
    // Limits apply to the value of a number, not to its digit count: a long run of leading zeros
    // before 192 is fine, while 256 is refused. The twenty nines exceed even 64 bits, so a sum
    // that wrapped round could not pass unnoticed as a small value.
    const Ipv4Case cases[] = {
        {"1.2.3.4", true, {1, 2, 3, 4}},
        {"0.0.0.0", true, {0, 0, 0, 0}},
        {"255.255.255.255", true, {255, 255, 255, 255}},
        {"010.0.0.255", true, {10, 0, 0, 255}},  // leading zeros are decimal
        {"0000000000000000000192.168.1.1", true, {192, 168, 1, 1}},
        {"", false, {}},
        {"256.1.1.1", false, {}},
        {"1.2.3.256", false, {}},
        {"99999999999999999999.1.1.1", false, {}},
        {"1.2.3", false, {}},
        {"1.2.3.", false, {}},
        {"1.2.3.4.", false, {}},
        {"1.2.3.4.5", false, {}},
        {"1..2.3", false, {}},
        {".1.2.3", false, {}},
        {"1.2.3.a", false, {}},
        {" 1.2.3.4", false, {}},
        {"1.2.3.-4", false, {}},
        {"::1", false, {}},
    };
    for (const Ipv4Case &c : cases) {
        SCOPED_TRACE(c.text);
        // 0xAA is 170, which no accepted row contains, so an octet written before a refusal
        // differs from the fill.
        std::array<uint8_t, 4> out = {0xAA, 0xAA, 0xAA, 0xAA};
        EXPECT_EQ(QAVNetioAddress_fromIpv4String(c.text, out.data()), c.accepted);
        const std::array<uint8_t, 4> expected =
            c.accepted ? c.octets : std::array<uint8_t, 4>{0xAA, 0xAA, 0xAA, 0xAA};
        EXPECT_EQ(out, expected);
    }
}

struct Ipv6Case {
    const char *text;
    bool accepted;
    Octets16 octets;
};

TEST(NetioAddressTest, Ipv6TextsParseOrAreRefusedWithoutTouchingTheOutput) {
    const Ipv6Case cases[] = {
        {"::", true, {}},
        {"::1", true, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
        {"1::", true, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"fe80::1:2", true, {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 2}},
        {"FE80:0:0:0:0:0:AbCd:ffff",
         true,
         {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xab, 0xcd, 0xff, 0xff}},
        {"1:2:3:4:5:6:7:8", true, {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8}},
        {"1:2:3:4:5:6:7::", true, {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 0}},
        {"::2:3:4:5:6:7:8", true, {0, 0, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8}},
        {"00001::", true, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"::ffff:10.0.0.1", true, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 0, 0, 1}},
        {"::1.2.3.4", true, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4}},
        {"1:2:3:4:5:6:1.2.3.4", true, {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 1, 2, 3, 4}},
        {"", false, {}},
        {":", false, {}},
        {":1::", false, {}},
        {":::", false, {}},
        {"1:::2", false, {}},
        {"1::2::3", false, {}},
        {"12345::", false, {}},
        {"1:2:3:4:5:6:7", false, {}},
        {"1:2:3:4:5:6:7:8:9", false, {}},
        {"1:2:3:4:5:6:7:8::9", false, {}},
        {"1:2:3:4::5:6:7:8", false, {}},  // the gap would stand for no zero group
        {"1:2:3:4:5:6:7:1.2.3.4", false, {}},
        {"1:2:3:4:5:6::1.2.3.4", false, {}},
        {"::1.2.3", false, {}},
        {"::1.2.3.4.5", false, {}},
        {"::256.0.0.1", false, {}},
        {"::ffff:1.2.3.4:5", false, {}},
        {"::.1.2.3", false, {}},
        {"g::1", false, {}},
        {"fe80::1%eth0", false, {}},
        {"1.2.3.4", false, {}},
    };
    for (const Ipv6Case &c : cases) {
        SCOPED_TRACE(c.text);
        Octets16 out;
        out.fill(0xAA);
        EXPECT_EQ(QAVNetioAddress_fromIpv6String(c.text, out.data()), c.accepted);
        // Expected output for a refused text: the fill pattern in all 16 octets.
        Octets16 untouched;
        untouched.fill(0xAA);
        EXPECT_EQ(out, c.accepted ? c.octets : untouched);
    }
}

TEST(NetioAddressTest, OverlongIpv6TextsAreRefusedWithinBounds) {
    // Any number of groups, gaps or digits must end in a refusal, never a write past 16 octets.
    const std::string texts[] = {
        [] {
            // 500 times "1:" and a final "1" make 501 groups, where an address holds eight.
            std::string s;
            for (int i = 0; i < 500; ++i)
                s += "1:";
            return s + "1";
        }(),
        std::string("::") +
            [] {
                // The same count of groups, but placed after a gap, so the part that follows "::"
                // has to be bounded as well.
                std::string s;
                for (int i = 0; i < 500; ++i)
                    s += "ffff:";
                return s + "1";
            }(),
        std::string(1000, 'f').append("::"),
        std::string("1:2:3:4:5:6:7:").append(200, '1').append(".2.3.4"),
    };
    for (const std::string &text : texts) {
        Octets16 out;
        out.fill(0xAA);
        EXPECT_FALSE(QAVNetioAddress_fromIpv6String(text.c_str(), out.data()));
        QAVNetioAddress address;
        // The combined entry point must refuse the same texts, whichever of the two forms it
        // tries. Just the result is checked here, since address was never filled.
        EXPECT_FALSE(QAVNetioAddress_fromString(&address, text.c_str()));
    }
}

TEST(NetioAddressTest, FromStringPlacesIpv4LastAndFallsBackToIpv6) {
    QAVNetioAddress address;
    // The non-zero fill proves that the twelve leading zeros are written by the parser and not
    // left over from before.
    memset(&address, 0x55, sizeof(address));
    ASSERT_TRUE(QAVNetioAddress_fromString(&address, "1.2.3.4"));
    EXPECT_EQ(octetsOf(address), ipv4Form(1, 2, 3, 4));
    EXPECT_EQ(QAVNetioAddress_getIpv4(&address), 0x01020304u);

    memset(&address, 0x55, sizeof(address));
    ASSERT_TRUE(QAVNetioAddress_fromString(&address, "fe80::1"));
    EXPECT_EQ(octetsOf(address), (Octets16{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));

    memset(&address, 0x55, sizeof(address));
    EXPECT_FALSE(QAVNetioAddress_fromString(&address, "localhost"));
    // On failure this function leaves an all-zero address, unlike the two single-form parsers,
    // which leave their output untouched.
    EXPECT_EQ(octetsOf(address), Octets16{});
}

TEST(NetioAddressTest, ToStringPrintsEightUpperCaseGroupsAndNeedsFortyOctets) {
    QAVNetioAddress address = addressOf(ipv4Form(192, 168, 1, 1));
    char buffer[64];

    memset(buffer, '#', sizeof(buffer));
    // Eight groups of four digits and seven colons are 39 characters, and the terminator makes 40.
    // A size of 39 must be refused before anything is written.
    EXPECT_FALSE(QAVNetioAddress_toString(&address, buffer, 39));
    EXPECT_EQ(buffer[0], '#');

    memset(buffer, '#', sizeof(buffer));
    ASSERT_TRUE(QAVNetioAddress_toString(&address, buffer, 40));
    EXPECT_STREQ(buffer, "0000:0000:0000:0000:0000:0000:C0A8:0101");
    // The terminator sits at index 39, so index 40 is the first octet that must stay as it was.
    EXPECT_EQ(buffer[40], '#');

    // The printed form parses back to the same address.
    QAVNetioAddress parsed;
    address = addressOf({0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0x12, 0x34, 0xab, 0xcd, 0, 0, 0, 1});
    ASSERT_TRUE(QAVNetioAddress_toString(&address, buffer, sizeof(buffer)));
    EXPECT_STREQ(buffer, "FE80:0000:0000:0000:1234:ABCD:0000:0001");
    ASSERT_TRUE(QAVNetioAddress_fromString(&parsed, buffer));
    EXPECT_EQ(octetsOf(parsed), octetsOf(address));
}

// addressBitCount is the number of low bits left free, the reverse of the usual prefix length: the
// mask has 128 minus addressBitCount leading ones.
struct RangeCase {
    int32_t addressBitCount;
    Octets16 mask;
};

TEST(NetioAddressTest, RangeMaskKeepsTheNetworkPrefix) {
    const Octets16 ones = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                           0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    // With 125 free bits three ones remain, which is 0xe0 in octet 0. With 1 free bit 127 ones
    // remain, so the last octet is 0xfe. The ends 0 and 128 give a full and an empty mask.
    const RangeCase cases[] = {
        {0, ones},
        {32, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0}},
        {125, {0xe0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {64, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0, 0, 0, 0, 0}},
        {1, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xfe}},
        {128, {}},
    };
    const QAVNetioAddress network = addressOf(
        {0xfe, 0x80, 0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x67});
    for (const RangeCase &c : cases) {
        SCOPED_TRACE(c.addressBitCount);
        QAVNetioAddressRange range;
        ASSERT_TRUE(QAVNetioAddressRange_fromNetworkAddress(&range, &network, c.addressBitCount));
        EXPECT_EQ(octetsOf(range.mask), c.mask);
        for (int i = 0; i < 16; ++i) {
            // The stored address is already masked. For 125 free bits octet 0 becomes 0xfe & 0xe0
            // = 0xe0 and the others become zero.
            EXPECT_EQ(range.address.octets[i], network.octets[i] & c.mask[i]);
        }
        EXPECT_TRUE(QAVNetioAddressRange_contains(&range, &network));
    }
}

TEST(NetioAddressTest, RangeContainsExactlyTheAddressesSharingThePrefix) {
    const QAVNetioAddress zero = addressOf({});
    QAVNetioAddressRange ipv4;
    ASSERT_TRUE(QAVNetioAddressRange_fromNetworkAddress(&ipv4, &zero, 32));
    for (const Octets16 &a : {ipv4Form(0, 0, 0, 0), ipv4Form(255, 255, 255, 255), ipv4Form(127, 0, 0, 1)}) {
        const QAVNetioAddress address = addressOf(a);
        EXPECT_TRUE(QAVNetioAddressRange_contains(&ipv4, &address));
    }
    // With 32 free bits the first twelve octets are the prefix. Setting one of them at a time to 1
    // must be enough to put the address outside.
    for (int i = 0; i < 12; ++i) {
        Octets16 a = ipv4Form(10, 0, 0, 1);
        a[i] = 0x01;
        const QAVNetioAddress address = addressOf(a);
        EXPECT_FALSE(QAVNetioAddressRange_contains(&ipv4, &address)) << "octet " << i;
    }

    // A prefix ending inside an octet: 0xe0 of octet 0 decides.
    const QAVNetioAddress network = addressOf({0xa0});
    QAVNetioAddressRange range;
    ASSERT_TRUE(QAVNetioAddressRange_fromNetworkAddress(&range, &network, 125));
    // 0xbf & 0xe0 is 0xa0, equal to the network's prefix, while 0xc0 & 0xe0 stays 0xc0. The octets
    // after the first are free and may hold anything.
    QAVNetioAddress inside = addressOf({0xbf, 0xff, 1, 2, 3});
    QAVNetioAddress outside = addressOf({0xc0});
    EXPECT_TRUE(QAVNetioAddressRange_contains(&range, &inside));
    EXPECT_FALSE(QAVNetioAddressRange_contains(&range, &outside));

    QAVNetioAddressRange all;
    ASSERT_TRUE(QAVNetioAddressRange_fromNetworkAddress(&all, &network, 128));
    // With 128 free bits the mask is empty, so even the address refused above is contained.
    EXPECT_TRUE(QAVNetioAddressRange_contains(&all, &outside));
}

TEST(NetioAddressTest, RangeWithBitCountOutsideTheAddressHoldsOnlyTheNetworkAddress) {
    const QAVNetioAddress network = addressOf(ipv4Form(10, 1, 2, 3));
    const QAVNetioAddress other = addressOf(ipv4Form(10, 1, 2, 4));
    for (int32_t bitCount : {-1, -64, 129, 1000}) {
        SCOPED_TRACE(bitCount);
        QAVNetioAddressRange range;
        // The call reports failure, yet still fills the range so that it matches the network
        // address alone. A caller that ignores the result gets the narrowest range, not a wide
        // one.
        EXPECT_FALSE(QAVNetioAddressRange_fromNetworkAddress(&range, &network, bitCount));
        EXPECT_TRUE(QAVNetioAddressRange_contains(&range, &network));
        EXPECT_FALSE(QAVNetioAddressRange_contains(&range, &other));
    }
}

TEST(NetioAddressTest, PrintsShowLabelsAndTextForm) {
    LogCapture capture;
    QAVNetioAddressRange range;
    const QAVNetioAddress network = addressOf(ipv4Form(10, 0, 0, 0));
    QAVNetioAddressRange_fromNetworkAddress(&range, &network, 8);
    // Indent level 1 is printed as three spaces, and the nested lines get three more. Eight free
    // bits leave 120 ones, hence the FF00 at the end of the mask.
    QAVNetioAddressRange_print(&range, "range", 1);
    EXPECT_EQ(capture.text(),
              "   range:\n"
              "      address: 0000:0000:0000:0000:0000:0000:0A00:0000\n"
              "      mask: FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FF00\n");
}

}  // namespace
