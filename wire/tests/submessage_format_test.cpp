/*
 * Checks the octet layout of RTPS messages and submessages and the rules by which they are read
 * back. Layout tests run a serializer on a filled buffer and compare the result with octets
 * spelled out by hand. Reading tests put submessage octets behind a message header, walk to a
 * submessage and hand it to its reader; kinds that address a reader and a writer first go through
 * MIGSubmessageBody_deserialize, and the kind's own reader continues from that body. The remaining
 * tests change lengths, offsets, ids or counts and expect a refusal. The fixture owns the message
 * and the walk over it, so setMessage has to run before a submessage is asked for.
 */
#include "wire/mig/submessage_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "wire/mig/entity_submessage.h"
#include "wire/tests/cdr_octets.h"

namespace {

constexpr MIGEntityId READER_ID = 0x00000107;  // user reader with key
constexpr MIGEntityId WRITER_ID = 0x00000102;  // user writer with key
// The twelve octets of the three words are all different, so a swapped word or a reversed octet
// order shows up in a comparison.
const MIGGuidPrefix PREFIX = {0x0A0B0C0D, 0x01020304, 0xCAFEF00D};

// The octets a writer puts at the start of a 512-octet buffer.
CdrOctets written(const std::function<int(char **, const char *)> &writer, int expectedResult = 1) {
    // The buffer starts with the fill value instead of zeros, so an octet the writer skips does
    // not pass for a written zero.
    std::vector<char> buffer(512, (char)CDR_TEST_FILL);
    char *cursor = buffer.data();
    // EXPECT is used because gtest's ASSERT macros need a function returning void. The code after
    // it still runs when the result is wrong, which is why some callers check the size before they
    // index the octets.
    EXPECT_EQ(writer(&cursor, buffer.data() + buffer.size()), expectedResult);
    // The length comes only from how far the writer moved the cursor. A writer that leaves the
    // cursor in place yields an empty vector.
    return CdrOctets(buffer.data(), cursor);
}

// The left operand is taken by value, so the append changes a copy and both arguments stay as they
// were.
CdrOctets operator+(CdrOctets a, const CdrOctets &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A message: the header of PREFIX followed by submessage octets, walked on demand.
class SubmessageFormat : public ::testing::Test {
protected:
    // Replaces the message and restarts the walk at its first submessage. Submessages and bodies
    // taken from the previous message must not be used afterwards, because the storage they were
    // read from is overwritten or reallocated here.
    void setMessage(const CdrOctets &submessages) {
        const CdrOctets header = written(
            [](char **cursor, const char *end) { return MIGMessageHeader_serialize(&PREFIX, cursor, end); });
        const CdrOctets all = header + submessages;
        message_.assign(all.begin(), all.end());
        // Starting the walk must come after the assignment: it is given the vector's data pointer
        // and size, and the assignment may move the storage.
        MIGMessageWalk_start(&walk_, message_.data(), (int32_t)message_.size());
    }

    // The next submessage; the walk must find one.
    MIGSubmessage next() {
        // Zeroed first, so that a failed walk hands back a defined value and the test goes on to
        // report its own mismatches.
        MIGSubmessage submessage = {};
        EXPECT_EQ(MIGMessageWalk_next(&walk_, &submessage), MIG_MESSAGE_WALK_SUBMESSAGE);
        return submessage;
    }

    // The addressing fields of the only submessage of the message.
    MIGSubmessageBody bodyOf(const CdrOctets &submessage) {
        // The message is kept in the fixture, not in a local, because the returned body is read by
        // the kind's deserializer after this method has returned.
        setMessage(submessage);
        const MIGSubmessage found = next();
        MIGSubmessageBody body = {};
        // This expects success, so a test that wants the body itself refused has to call
        // setMessage and next on its own.
        EXPECT_EQ(MIGSubmessageBody_deserialize(&body, &found), 1);
        return body;
    }

    // Owns the octets that walk_ runs over; it must not be changed without starting the walk
    // again.
    std::vector<char> message_;
    // Moves forward with each submessage found. It is a plain value, so a test can copy it and
    // compare positions later.
    MIGMessageWalk walk_ = {};
};

// ---- message header ----

TEST_F(SubmessageFormat, MessageHeaderIsRtps21OurVendorAndTheBigEndianPrefix) {
    const CdrOctets header = written(
        [](char **cursor, const char *end) { return MIGMessageHeader_serialize(&PREFIX, cursor, end); });
    EXPECT_TRUE(CdrTest_octetsEqual(
        {
            'R',  'T',  'P',  'S',   // protocol
            0x02, 0x01,              // version 2.1
            0x01, 0x01,              // vendor id
            0x0A, 0x0B, 0x0C, 0x0D,  // host id
            0x01, 0x02, 0x03, 0x04,  // app id
            0xCA, 0xFE, 0xF0, 0x0D,  // instance id
        },
        header.data(), header.size()));

    // One octet short of the 20-octet header. The writer must report 0 and leave the cursor where
    // it was, so a caller can tell that nothing was consumed.
    std::vector<char> small(19);
    char *cursor = small.data();
    EXPECT_EQ(MIGMessageHeader_serialize(&PREFIX, &cursor, small.data() + small.size()), 0);
    EXPECT_EQ(cursor, small.data());
}

// Each case takes the valid header, changes at most one octet and passes a length, so a wrong
// result points to one rule. The minor version is bounded from below only: 2.5 is accepted, while
// 2.0 has a result code of its own.
TEST_F(SubmessageFormat, MessageHeaderAcceptsVersion2MinorFromOneAndAnyVendor) {
    const CdrOctets good = written(
        [](char **cursor, const char *end) { return MIGMessageHeader_serialize(&PREFIX, cursor, end); });
    const struct {
        const char *name;
        int offset;  // octet changed, -1 for none
        uint8_t value;
        int32_t length;
        int result;
    } cases[] = {
        {"ours", -1, 0, 20, MIG_MESSAGE_HEADER_OK},
        {"version 2.5", 5, 0x05, 20, MIG_MESSAGE_HEADER_OK},
        {"another vendor", 6, 0x09, 20, MIG_MESSAGE_HEADER_OK},
        {"19 octets", -1, 0, 19, MIG_MESSAGE_HEADER_TOO_SHORT},
        {"not RTPS", 3, 'X', 20, MIG_MESSAGE_HEADER_NOT_RTPS},
        {"version 1.1", 4, 0x01, 20, MIG_MESSAGE_HEADER_BAD_VERSION},
        {"version 3.1", 4, 0x03, 20, MIG_MESSAGE_HEADER_BAD_VERSION},
        {"version 2.0", 5, 0x00, 20, MIG_MESSAGE_HEADER_VERSION_2_0},
    };
    for (const auto &c : cases) {
        CdrOctets octets = good;
        // An offset of -1 leaves the header valid, which lets the case vary only the length.
        if (c.offset >= 0) {
            octets[c.offset] = c.value;
        }
        MIGMessageHeader header = {};
        // The length is passed separately from the vector. In the 19-octet case the twentieth
        // octet is still in memory, so the refusal has to come from the length and not from the
        // content.
        EXPECT_EQ(MIGMessageHeader_deserialize(&header, (const char *)octets.data(), c.length), c.result)
            << c.name;
        if (c.result == MIG_MESSAGE_HEADER_OK) {
            // Version and vendor are two single octets read as one big-endian number: 0x02 0x05
            // becomes 0x0205. They are compared with the changed octets, so the version 2.5 case
            // must return 2.5 and not our own version.
            EXPECT_EQ(header.protocolVersion, (uint16_t)((octets[4] << 8) | octets[5])) << c.name;
            EXPECT_EQ(header.vendorId, (uint16_t)((octets[6] << 8) | octets[7])) << c.name;
            EXPECT_EQ(header.guidPrefix.hostId, PREFIX.hostId);
            EXPECT_EQ(header.guidPrefix.appId, PREFIX.appId);
            EXPECT_EQ(header.guidPrefix.instanceId, PREFIX.instanceId);
        }
    }
}

TEST(SubmessageIds, NamesAndLengthRule) {
    EXPECT_STREQ(MIGSubmessageId_getName(MIG_SUBMESSAGE_ID_DATA), "DATA");
    EXPECT_STREQ(MIGSubmessageId_getName(MIG_SUBMESSAGE_ID_HEARTBEAT_SESSION), "HEARTBEAT_SESSION");
    EXPECT_STREQ(MIGSubmessageId_getName(MIG_SUBMESSAGE_ID_INFO_REPLY_IP4), "INFO_REPLY_IP4");
    // An unassigned id still gets a printable name and not a null pointer, so the result can go
    // straight into a log or a test message. 28 is the value right after 0x1b, the last
    // entity-addressed id.
    EXPECT_STREQ(MIGSubmessageId_getName(0x0a), "UNKNOWN");
    EXPECT_STREQ(MIGSubmessageId_getName(28), "UNKNOWN");
    EXPECT_STREQ(MIGSubmessageId_getName(0xC0), "UNKNOWN");

    // The length field leaves out the 4-octet submessage header: 32 - 4 = 28.
    EXPECT_EQ(MIGSubmessage_getOctetsToNextHeader(32), 28);
    EXPECT_EQ(MIGSubmessage_getOctetsToNextHeader(65536), 65532);
    // 65536 octets is the largest size with a length of its own, 65532. One octet more gives 0,
    // which the walk takes as "the rest of the message" for a kind such as DATA, so a submessage
    // that large has to be the last one.
    EXPECT_EQ(MIGSubmessage_getOctetsToNextHeader(65537), 0);

    // The whole octet range is swept, so an id next to a valid one, or one with its high bit set,
    // cannot slip in unnoticed.
    for (int id = 0; id < 256; ++id) {
        // Entity-addressed ids are 6, 7 and 8 and the run from 0x12 to 0x1b. They carry a reader
        // id and a writer id, which MIGSubmessageBody_deserialize reads before the kind's own
        // reader.
        const bool addressed = id == 6 || id == 7 || id == 8 || (id >= 0x12 && id <= 0x1b);
        EXPECT_EQ(MIGSubmessageId_isEntityAddressed(id), addressed ? 1 : 0) << id;
        // The data ids lie inside that run but are not contiguous: 0x17 between them is an
        // acknowledgement, so a plain range check would be wrong.
        const bool data = id == 0x14 || id == 0x15 || id == 0x16 || id == 0x18;
        EXPECT_EQ(MIGSubmessageId_isData(id), data ? 1 : 0) << id;
    }
}

// ---- heartbeats ----

const MIGHeartbeatSubmessage HEARTBEAT = {READER_ID, WRITER_ID, {0, 1}, {0, 5}, {0, 10}, {1, 2}, 3};

// HEARTBEAT also holds virtual sequence numbers, but the plain kind has no room for them and they
// must not appear. The size is 4 header + 8 ids + 8 first + 8 last + 4 count = 32, so 28 octets
// follow the header.
TEST_F(SubmessageFormat, HeartbeatLittleEndian) {
    const CdrOctets octets = written([](char **cursor, const char *end) {
        return MIGHeartbeatSubmessage_serialize(&HEARTBEAT, MIG_SUBMESSAGE_ID_HEARTBEAT, 0x03, cursor, end);
    });
    EXPECT_TRUE(CdrTest_octetsEqual(
        {
            0x07,                    // HEARTBEAT
            0x03,                    // flags: E, final
            0x1C, 0x00,              // octetsToNextHeader 28
            0x00, 0x00, 0x01, 0x07,  // reader id, big-endian
            0x00, 0x00, 0x01, 0x02,  // writer id, big-endian
            0x00, 0x00, 0x00, 0x00,  // first high
            0x01, 0x00, 0x00, 0x00,  // first low
            0x00, 0x00, 0x00, 0x00,  // last high
            0x05, 0x00, 0x00, 0x00,  // last low
            0x03, 0x00, 0x00, 0x00,  // count
        },
        octets.data(), octets.size()));
}

TEST_F(SubmessageFormat, HeartbeatBigEndianDiffersOnlyInEAndNumberOrder) {
    const CdrOctets little = written([](char **cursor, const char *end) {
        return MIGHeartbeatSubmessage_serialize(&HEARTBEAT, MIG_SUBMESSAGE_ID_HEARTBEAT, 0x03, cursor, end);
    });
    // Flags 0x02 clears only bit 0, the E flag, which selects the octet order of the length, the
    // sequence numbers and the count.
    const CdrOctets big = written([](char **cursor, const char *end) {
        return MIGHeartbeatSubmessage_serialize(&HEARTBEAT, MIG_SUBMESSAGE_ID_HEARTBEAT, 0x02, cursor, end);
    });
    EXPECT_TRUE(CdrTest_octetsEqual(
        {
            0x07,                    // HEARTBEAT
            0x02,                    // flags: final, big-endian
            0x00, 0x1C,              // octetsToNextHeader 28
            0x00, 0x00, 0x01, 0x07,  // reader id, as in little-endian
            0x00, 0x00, 0x01, 0x02,  // writer id, as in little-endian
            0x00, 0x00, 0x00, 0x00,  // first high
            0x00, 0x00, 0x00, 0x01,  // first low
            0x00, 0x00, 0x00, 0x00,  // last high
            0x00, 0x00, 0x00, 0x05,  // last low
            0x00, 0x00, 0x00, 0x03,  // count
        },
        big.data(), big.size()));
    // Compares octets 4 to 11, the two ids. They are big-endian whatever the E flag says, so they
    // must be identical in both forms.
    EXPECT_TRUE(CdrTest_octetsEqual(CdrOctets(little.begin() + 4, little.begin() + 12), big.data() + 4, 8));
}

// The batch and session kinds add the first and last virtual sequence numbers, 8 octets each, to
// the plain heartbeat: 32 + 16 = 48.
TEST_F(SubmessageFormat, HeartbeatKindsRoundTripInBothOrders) {
    const struct {
        uint8_t id;
        int32_t size;
    } kinds[] = {{MIG_SUBMESSAGE_ID_HEARTBEAT, 32},
                 {MIG_SUBMESSAGE_ID_HEARTBEAT_BATCH, 48},
                 {MIG_SUBMESSAGE_ID_HEARTBEAT_SESSION, 48}};
    for (const auto &kind : kinds) {
        // Both octet orders are run with the two higher flag bits clear and then set, to show that
        // the writer passes those bits on and the body reader returns them.
        for (const uint8_t flags : {0x00, 0x01, 0x06, 0x07}) {
            const CdrOctets octets = written([&](char **cursor, const char *end) {
                return MIGHeartbeatSubmessage_serialize(&HEARTBEAT, kind.id, flags, cursor, end);
            });
            // Checked with ASSERT because the octets are parsed next; a wrong size would make each
            // later mismatch hard to read.
            ASSERT_EQ((int32_t)octets.size(), kind.size);
            const MIGSubmessageBody body = bodyOf(octets);
            EXPECT_EQ(body.submessageId, kind.id);
            EXPECT_EQ(body.flags, flags);
            EXPECT_EQ(body.readerId, READER_ID);
            EXPECT_EQ(body.writerId, WRITER_ID);
            // What is left after the 4-octet header and the 8 octets of ids: 20 for the plain
            // kind, 36 for the other two.
            EXPECT_EQ(body.remainingLength, kind.size - 12);
            MIGHeartbeatSubmessage read = {};
            ASSERT_EQ(MIGHeartbeatSubmessage_deserialize(&read, &body), 1);
            EXPECT_EQ(read.readerId, READER_ID);
            EXPECT_EQ(read.lastSn.low, 5u);
            EXPECT_EQ(read.count, 3);
            // The plain kind carries no virtual numbers, so there is nothing to compare for it.
            // The high word 1 in lastVirtualSn shows that the upper half of a 64-bit number
            // survives.
            if (kind.size == 48) {
                EXPECT_EQ(read.firstVirtualSn.low, 10u);
                EXPECT_EQ(read.lastVirtualSn.high, 1);
                EXPECT_EQ(read.lastVirtualSn.low, 2u);
            }
        }
    }
    // An id that is not a heartbeat makes the writer return 0. The check sits inside written,
    // through its expected result, so the returned octets are dropped.
    written(
        [](char **cursor, const char *end) {
            return MIGHeartbeatSubmessage_serialize(&HEARTBEAT, MIG_SUBMESSAGE_ID_ACK, 0, cursor, end);
        },
        0);
}

// ---- acknowledgements ----

MIGAckSubmessage ackWithBits(int32_t numBits) {
    MIGAckSubmessage ack = {READER_ID, WRITER_ID, {}, 9};
    ack.readerSnState.base = {0, 100};
    // The count is stored as given, even 257, which is beyond the largest set. That is harmless
    // here because the bitmap is filled by its own size and not by this count.
    ack.readerSnState.numBits = numBits;
    // The pattern mixes set and clear bits, so a lost or shifted bit is noticed. The word
    // 0xA5A5A5A5 is the same in both octet orders; the order inside a bitmap word is pinned by the
    // NACK_FRAG and GAP layouts instead.
    memset(ack.readerSnState.bitmap, 0xA5, sizeof(ack.readerSnState.bitmap));
    return ack;
}

// The bitmap in memory is full of 0xA5, yet with numBits 0 none of it may be written. The size is
// 4 header + 8 ids + 8 base + 4 numBits + 4 count = 28.
TEST_F(SubmessageFormat, AckWithoutBitsIs28Octets) {
    const MIGAckSubmessage ack = ackWithBits(0);
    const CdrOctets octets = written([&](char **cursor, const char *end) {
        return MIGAckSubmessage_serialize(&ack, MIG_SUBMESSAGE_ID_ACK, 0x01, cursor, end);
    });
    EXPECT_TRUE(CdrTest_octetsEqual(
        {
            0x06,                    // ACK
            0x01,                    // flags: E
            0x18, 0x00,              // octetsToNextHeader 24
            0x00, 0x00, 0x01, 0x07,  // reader id
            0x00, 0x00, 0x01, 0x02,  // writer id
            0x00, 0x00, 0x00, 0x00,  // set base high
            0x64, 0x00, 0x00, 0x00,  // set base low 100
            0x00, 0x00, 0x00, 0x00,  // numBits 0, no word follows
            0x09, 0x00, 0x00, 0x00,  // count
        },
        octets.data(), octets.size()));
}

// A set takes (numBits + 31) / 32 words, rounded down. The sizes sit on the edges of that rule: 32
// bits still fit one word, 33 need a second, and 256 fill the eight words of the largest set.
TEST_F(SubmessageFormat, AckKindsRoundTripWithOneWordPer32Bits) {
    const struct {
        int32_t numBits;
        int32_t words;
    } sizes[] = {{1, 1}, {32, 1}, {33, 2}, {256, 8}};
    for (const uint8_t id :
         {MIG_SUBMESSAGE_ID_ACK, MIG_SUBMESSAGE_ID_ACK_BATCH, MIG_SUBMESSAGE_ID_ACK_SESSION}) {
        for (const auto &size : sizes) {
            for (const uint8_t flags : {0x00, 0x01, 0x03}) {
                const MIGAckSubmessage ack = ackWithBits(size.numBits);
                const CdrOctets octets = written([&](char **cursor, const char *end) {
                    return MIGAckSubmessage_serialize(&ack, id, flags, cursor, end);
                });
                ASSERT_EQ((int32_t)octets.size(), 28 + 4 * size.words);
                const MIGSubmessageBody body = bodyOf(octets);
                // The fixed 16 octets are the set's base (8), numBits (4) and the count (4). For
                // 33 bits that makes 16 + 8 = 24.
                EXPECT_EQ(body.remainingLength, 16 + 4 * size.words);
                MIGAckSubmessage read = {};
                ASSERT_EQ(MIGAckSubmessage_deserialize(&read, &body), 1);
                EXPECT_EQ(read.readerId, READER_ID);
                EXPECT_EQ(read.writerId, WRITER_ID);
                EXPECT_EQ(read.readerSnState.base.low, 100u);
                EXPECT_EQ(read.readerSnState.numBits, size.numBits);
                EXPECT_EQ(read.count, 9);
                // Only bits inside the set are compared, since those after numBits in the last
                // word carry no meaning.
                for (int i = 0; i < size.numBits; ++i) {
                    // Bit 0 is the most significant bit of word 0. Bit 32 is therefore the top bit
                    // of word 1, with mask 0x80000000.
                    const uint32_t mask = 0x80000000u >> (i % 32);
                    ASSERT_EQ(read.readerSnState.bitmap[i / 32] & mask,
                              ack.readerSnState.bitmap[i / 32] & mask);
                }
            }
        }
    }
    // Four bits are a valid set, so the refusal can only come from the GAP id.
    const MIGAckSubmessage ack = ackWithBits(4);
    written(
        [&](char **cursor, const char *end) {
            return MIGAckSubmessage_serialize(&ack, MIG_SUBMESSAGE_ID_GAP, 0, cursor, end);
        },
        0);
    // The reverse case: the id is valid, but 257 bits are one more than a set may hold.
    const MIGAckSubmessage tooMany = ackWithBits(257);
    written(
        [&](char **cursor, const char *end) {
            return MIGAckSubmessage_serialize(&tooMany, MIG_SUBMESSAGE_ID_ACK, 0, cursor, end);
        },
        0);
}

// A set's base is at least 1; an ACKNACK's empty set at base 0 is the preemptive form readers
// send before they know the writer, and is the one exception.
TEST_F(SubmessageFormat, SetsBasedBelowOneAreRefusedButThePreemptiveAck) {
    const struct {
        const char *name;
        uint8_t id;
        REDASequenceNumber base;
        int32_t numBits;
        int accepted;
    } cases[] = {
        {"preemptive ACKNACK", MIG_SUBMESSAGE_ID_ACK, {0, 0}, 0, 1},
        {"ACKNACK at base 0 with bits", MIG_SUBMESSAGE_ID_ACK, {0, 0}, 1, 0},
        {"ACKNACK at a negative base", MIG_SUBMESSAGE_ID_ACK, {-1, 0xffffffff}, 0, 0},
        {"ACKNACK at base 1", MIG_SUBMESSAGE_ID_ACK, {0, 1}, 1, 1},
        {"GAP list at base 0", MIG_SUBMESSAGE_ID_GAP, {0, 0}, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        MIGAckSubmessage ack = ackWithBits(c.numBits);
        // The base replaces the 100 from ackWithBits before the set is copied into the GAP, so
        // both records carry the same set.
        ack.readerSnState.base = c.base;
        MIGGapSubmessage gap = {READER_ID, WRITER_ID, {0, 10}, ack.readerSnState};
        // The writer is expected to succeed in each case, as written defaults to a result of 1.
        // The rule on the base is enforced when reading, by the kind's own deserializer.
        const CdrOctets octets = written([&](char **cursor, const char *end) {
            return c.id == MIG_SUBMESSAGE_ID_GAP ? MIGGapSubmessage_serialize(&gap, 0x01, cursor, end)
                                                 : MIGAckSubmessage_serialize(&ack, c.id, 0x01, cursor, end);
        });
        // The ids are valid in these cases, so the body parses and the set alone decides the
        // outcome.
        const MIGSubmessageBody body = bodyOf(octets);
        MIGAckSubmessage readAck = {};
        MIGGapSubmessage readGap = {};
        EXPECT_EQ(c.id == MIG_SUBMESSAGE_ID_GAP ? MIGGapSubmessage_deserialize(&readGap, &body)
                                                : MIGAckSubmessage_deserialize(&readAck, &body),
                  c.accepted);
        // Both accepted cases are ACKNACKs, so readAck is the record that was filled.
        if (c.accepted) {
            EXPECT_EQ(readAck.readerSnState.base.high, c.base.high);
            EXPECT_EQ(readAck.readerSnState.base.low, c.base.low);
            EXPECT_EQ(readAck.readerSnState.numBits, c.numBits);
            EXPECT_EQ(readAck.count, 9);
        }
    }
}

// The two kinds are laid out in opposite octet orders and then read back. NACK_FRAG has a 4-octet
// set base where GAP has an 8-octet one, so its size is 4 + 8 + 8 + 4 + 4 + 4 + 4 = 36, with 32 in
// the length field.
TEST_F(SubmessageFormat, NackFragAndGapLayouts) {
    MIGNackFragSubmessage nackFrag = {READER_ID, WRITER_ID, {0, 7}, {}, 2};
    // In memory the base has a high and a low word like a sequence number, but on the wire a
    // fragment number is 32 bits, so only the low word 3 appears.
    nackFrag.fragmentNumberState.base = {0, 3};
    nackFrag.fragmentNumberState.numBits = 2;
    // Bit 1 counted from the most significant end, so it stands for base + 1 = 3 + 1 = fragment 4.
    nackFrag.fragmentNumberState.bitmap[0] = 0x40000000;
    const CdrOctets nackOctets = written([&](char **cursor, const char *end) {
        return MIGNackFragSubmessage_serialize(&nackFrag, 0x00, cursor, end);
    });
    EXPECT_TRUE(CdrTest_octetsEqual(
        {
            0x12,                    // NACK_FRAG
            0x00,                    // flags: big-endian
            0x00, 0x20,              // octetsToNextHeader 32
            0x00, 0x00, 0x01, 0x07,  // reader id
            0x00, 0x00, 0x01, 0x02,  // writer id
            0x00, 0x00, 0x00, 0x00,  // writer sequence number high
            0x00, 0x00, 0x00, 0x07,  // writer sequence number low
            0x00, 0x00, 0x00, 0x03,  // fragment set base
            0x00, 0x00, 0x00, 0x02,  // numBits
            0x40, 0x00, 0x00, 0x00,  // fragment 4 missing
            0x00, 0x00, 0x00, 0x02,  // count
        },
        nackOctets.data(), nackOctets.size()));
    MIGNackFragSubmessage readNack = {};
    const MIGSubmessageBody nackBody = bodyOf(nackOctets);
    ASSERT_EQ(MIGNackFragSubmessage_deserialize(&readNack, &nackBody), 1);
    EXPECT_EQ(readNack.writerSn.low, 7u);
    EXPECT_EQ(readNack.fragmentNumberState.base.low, 3u);
    EXPECT_EQ(readNack.fragmentNumberState.bitmap[0], 0x40000000u);
    EXPECT_EQ(readNack.count, 2);

    MIGGapSubmessage gap = {READER_ID, WRITER_ID, {0, 10}, {}};
    gap.gapList.base = {0, 12};
    // With base 12 the 33 bits stand for sequence numbers 12 to 44, and they need two words.
    gap.gapList.numBits = 33;
    gap.gapList.bitmap[0] = 0xFFFFFFFF;
    gap.gapList.bitmap[1] = 0xFFFFFFFF;  // only the first bit is inside the set
    // The writer has to clear the bits beyond numBits: word 1 goes in as 0xFFFFFFFF and comes out
    // as 0x80000000. Without that, stale memory past the set would reach the wire.
    const CdrOctets gapOctets = written(
        [&](char **cursor, const char *end) { return MIGGapSubmessage_serialize(&gap, 0x01, cursor, end); });
    EXPECT_TRUE(CdrTest_octetsEqual(
        {
            0x08,                    // GAP
            0x01,                    // flags: E
            0x24, 0x00,              // octetsToNextHeader 36
            0x00, 0x00, 0x01, 0x07,  // reader id
            0x00, 0x00, 0x01, 0x02,  // writer id
            0x00, 0x00, 0x00, 0x00,  // gap start high
            0x0A, 0x00, 0x00, 0x00,  // gap start low
            0x00, 0x00, 0x00, 0x00,  // list base high
            0x0C, 0x00, 0x00, 0x00,  // list base low
            0x21, 0x00, 0x00, 0x00,  // numBits 33
            0xFF, 0xFF, 0xFF, 0xFF,  // word 0
            0x00, 0x00, 0x00, 0x80,  // word 1: bit 32 only
        },
        gapOctets.data(), gapOctets.size()));
    MIGGapSubmessage readGap = {};
    const MIGSubmessageBody gapBody = bodyOf(gapOctets);
    ASSERT_EQ(MIGGapSubmessage_deserialize(&readGap, &gapBody), 1);
    EXPECT_EQ(readGap.gapStart.low, 10u);
    EXPECT_EQ(readGap.gapList.numBits, 33);
    // The value read is the masked word, not the 0xFFFFFFFF that was given to the writer.
    EXPECT_EQ(readGap.gapList.bitmap[1], 0x80000000u);
}

// ---- DATA kinds ----

const CdrOctets INLINE_QOS_LE = {
    0x71, 0x00, 0x04, 0x00,  // status info parameter, length 4
    0x00, 0x00, 0x00, 0x01,  // disposed
    0x01, 0x00, 0x00, 0x00,  // sentinel
};
// Its 8 octets match the sample size in dataRecord and the two fragments of 4 octets announced
// there, so one payload serves the fragment kind too.
const CdrOctets PAYLOAD = {
    0x00, 0x01, 0x00, 0x00,  // encapsulation CDR little-endian
    0x2A, 0x00, 0x00, 0x00,  // one long
};

// One record with a distinct value in nearly every field; a DATA kind writes only the fields it
// has. Changing the fragment numbers, the fragment size or the sample size here also changes which
// payload length the DATA_FRAG_X cases need.
MIGDataSubmessage dataRecord() {
    MIGDataSubmessage data = {};
    data.extraFlags = 0x1234;
    data.readerId = 0;
    data.writerId = WRITER_ID;
    data.writerSn = {0, 42};
    data.virtualSn = {0, 40};
    data.batchLastSampleOffset = 3;
    data.batchSampleCount = 4;
    // Fragment numbers start at 1; 0 is refused when reading.
    data.fragmentStartingNumber = 1;
    data.fragmentsInSubmessage = 2;
    data.fragmentSize = 4;
    data.sampleSize = 8;
    return data;
}

// A DATA kind: its fixed part, then the inline QoS (when the flag says so) and the payload.
CdrOctets dataSubmessage(uint8_t id, uint8_t flags, const MIGDataSubmessage &data, const CdrOctets &inlineQos,
                         const CdrOctets &payload) {
    // The length field has to cover the inline QoS and the payload, although both are appended
    // only after the fixed part is written. DATA with both gives 24 + 12 + 8 = 44 and a field of
    // 40.
    const int32_t size =
        MIGDataSubmessage_getFixedPartSize(id) + (int32_t)inlineQos.size() + (int32_t)payload.size();
    // Only the fixed part comes from the serializer. Nothing here checks that the flags match the
    // octets appended, so the caller keeps them in step or makes them disagree on purpose.
    return written([&](char **cursor, const char *end) {
               return MIGDataSubmessage_serializeFixedPart(
                   &data, id, flags, MIGSubmessage_getOctetsToNextHeader(size), cursor, end);
           }) +
           inlineQos + payload;
}

TEST_F(SubmessageFormat, DataFixedPart) {
    const CdrOctets octets =
        dataSubmessage(MIG_SUBMESSAGE_ID_DATA, 0x07, dataRecord(), INLINE_QOS_LE, PAYLOAD);
    // Only the 24 octets of the fixed part are compared. octetsToInlineQos counts from the octet
    // after its own field, offset 8, so 16 leads to offset 24, where the inline QoS begins.
    EXPECT_TRUE(CdrTest_octetsEqual(
        {
            0x15,                    // DATA
            0x07,                    // flags: E, inline QoS, data
            0x28, 0x00,              // octetsToNextHeader 40
            0x12, 0x34,              // extra flags, big-endian
            0x10, 0x00,              // octetsToInlineQos 16
            0x00, 0x00, 0x00, 0x00,  // reader id: every reader
            0x00, 0x00, 0x01, 0x02,  // writer id
            0x00, 0x00, 0x00, 0x00,  // writer sequence number high
            0x2A, 0x00, 0x00, 0x00,  // writer sequence number low
        },
        octets.data(), 24));

    const MIGSubmessageBody body = bodyOf(octets);
    // The extra flags are big-endian even though the E flag is set: 0x12 0x34 reads as 0x1234.
    EXPECT_EQ(body.extraFlags, 0x1234);
    // Relative to the octet after the two ids: the 16 on the wire minus the 8 octets of ids. Here
    // it steps over the writer sequence number.
    EXPECT_EQ(body.inlineQosOffset, 8);
    // Writer sequence number 8, inline QoS 12, payload 8.
    EXPECT_EQ(body.remainingLength, 8 + 12 + 8);
    MIGDataSubmessage read = {};
    ASSERT_EQ(MIGDataSubmessage_deserialize(&read, &body), 1);
    EXPECT_EQ(read.writerSn.low, 42u);
    EXPECT_EQ(read.writerId, WRITER_ID);
    // The parameter list and the payload have no lengths in the DATA header. The reader finds the
    // end of the list by its sentinel and takes the rest as payload, so both comparisons depend on
    // that split.
    EXPECT_TRUE(CdrTest_octetsEqual(INLINE_QOS_LE, read.inlineQos, (size_t)read.inlineQosLength));
    EXPECT_TRUE(CdrTest_octetsEqual(PAYLOAD, read.serializedData, (size_t)read.serializedDataLength));
}

TEST_F(SubmessageFormat, DataKindsRoundTripWithTheirFields) {
    const MIGDataSubmessage data = dataRecord();
    // In each row octetsToInlineQos is the fixed size minus 8. DATA_SESSION adds an 8-octet
    // virtual sequence number to DATA, DATA_BATCH adds two 4-octet numbers to that, and
    // DATA_FRAG_X adds 4 + 2 + 2 + 4 = 12 fragment octets to DATA.
    const struct {
        uint8_t id;
        int32_t fixedSize;
        uint8_t octetsToInlineQos;
    } kinds[] = {
        {MIG_SUBMESSAGE_ID_DATA, 24, 16},
        {MIG_SUBMESSAGE_ID_DATA_SESSION, 32, 24},
        {MIG_SUBMESSAGE_ID_DATA_BATCH, 40, 32},
        {MIG_SUBMESSAGE_ID_DATA_FRAG_X, 36, 28},
    };
    for (const auto &kind : kinds) {
        for (const uint8_t order : {0x00, 0x01}) {
            const uint8_t flags = (uint8_t)(order | MIG_DATA_FLAG_INLINE_QOS | MIG_DATA_FLAG_DATA);
            // Only the 16-bit parameter ids and lengths depend on the octet order. The status info
            // value at octets 4 to 7 stays as it is, and the sentinel's length is 0, which reads
            // the same either way.
            CdrOctets inlineQos = INLINE_QOS_LE;
            if (order == 0) {  // the list follows the submessage's order
                std::swap(inlineQos[0], inlineQos[1]);
                std::swap(inlineQos[2], inlineQos[3]);
                std::swap(inlineQos[8], inlineQos[9]);
            }
            const CdrOctets octets = dataSubmessage(kind.id, flags, data, inlineQos, PAYLOAD);
            ASSERT_EQ((int32_t)octets.size(), kind.fixedSize + 12 + 8);
            // The field is at octets 6 and 7 and its value fits in one octet, which is the first
            // in little-endian and the second in big-endian.
            EXPECT_EQ(order ? octets[6] : octets[7], kind.octetsToInlineQos);
            const MIGSubmessageBody body = bodyOf(octets);
            MIGDataSubmessage read = {};
            ASSERT_EQ(MIGDataSubmessage_deserialize(&read, &body), 1) << (int)kind.id;
            EXPECT_EQ(read.extraFlags, 0x1234);
            EXPECT_EQ(read.writerSn.low, 42u);
            EXPECT_EQ(read.inlineQosLength, 12);
            EXPECT_EQ(read.serializedDataLength, 8);
            // The kind-specific fields are compared only for the kinds that carry them; for the
            // others the values from dataRecord were never written.
            if (kind.id == MIG_SUBMESSAGE_ID_DATA_SESSION || kind.id == MIG_SUBMESSAGE_ID_DATA_BATCH) {
                EXPECT_EQ(read.virtualSn.low, 40u);
            }
            if (kind.id == MIG_SUBMESSAGE_ID_DATA_BATCH) {
                EXPECT_EQ(read.batchLastSampleOffset, 3u);
                EXPECT_EQ(read.batchSampleCount, 4u);
            }
            if (kind.id == MIG_SUBMESSAGE_ID_DATA_FRAG_X) {
                EXPECT_EQ(read.fragmentStartingNumber, 1u);
                EXPECT_EQ(read.fragmentsInSubmessage, 2);
                EXPECT_EQ(read.fragmentSize, 4);
                EXPECT_EQ(read.sampleSize, 8u);
            }
        }
    }
}

// Flags 0x01 sets only E. The 8 payload octets are in the message, but without the data flag 0x04
// or the key flag 0x08 the reader must not report them.
TEST_F(SubmessageFormat, DataWithoutDataOrKeyFlagCarriesNoPayload) {
    const CdrOctets octets = dataSubmessage(MIG_SUBMESSAGE_ID_DATA, 0x01, dataRecord(), {}, PAYLOAD);
    const MIGSubmessageBody body = bodyOf(octets);
    MIGDataSubmessage read = {};
    ASSERT_EQ(MIGDataSubmessage_deserialize(&read, &body), 1);
    // A clear inline QoS flag gives a null list, so users of the record have to test the pointer
    // before reading parameters.
    EXPECT_EQ(read.inlineQos, nullptr);
    EXPECT_EQ(read.serializedDataLength, 0);

    // Flags 0x09 is E plus the key flag, and the same octets now count as a payload.
    const CdrOctets keyed = dataSubmessage(MIG_SUBMESSAGE_ID_DATA, 0x09, dataRecord(), {}, PAYLOAD);
    const MIGSubmessageBody keyBody = bodyOf(keyed);
    ASSERT_EQ(MIGDataSubmessage_deserialize(&read, &keyBody), 1);
    EXPECT_EQ(read.serializedDataLength, 8);
}

// In the sample's flags 0x02 is inline QoS, 0x04 data and 0x08 key. A fragment marks a key with
// 0x04, so the sample's data bit has to be dropped before the key bit moves there: 0x0B becomes
// 0x03 and then 0x07.
TEST(DataFragFlags, DerivedFromTheSampleFlags) {
    const struct {
        uint8_t sample;
        uint32_t start;
        int keepDataFlag;
        uint8_t expected;
    } cases[] = {
        {0x07, 1, 0, 0x03},                      // data bit dropped, inline QoS kept at fragment 1
        {0x0B, 1, 0, 0x07},                      // key bit moves to 0x04
        {0x0F, 1, 0, 0x07}, {0x07, 3, 0, 0x01},  // fragments 3 and on never carry inline QoS
        {0x07, 1, 1, 0x07},                      // keep the data bit
        {0x0F, 1, 1, 0x07},                      // ... only 0x08 is cleared
        {0x0A, 2, 1, 0x00}, {0x06, 2, 0, 0x00},
    };
    // The last two cases show that inline QoS is already gone at fragment 2: 0x0A with the data
    // bit kept loses 0x08 and then 0x02, and 0x06 loses 0x04 and then 0x02. Both end at 0x00.
    for (const auto &c : cases) {
        EXPECT_EQ(MIGDataFragSubmessage_getFlags(c.sample, c.start, c.keepDataFlag), c.expected)
            << std::hex << (int)c.sample << " from " << c.start << " keep " << c.keepDataFlag;
    }
}

// Fragment 3 of 1024 octets starts at (3 - 1) * 1024 = 2048 and would end at 3072, but the sample
// ends at 2500. The window is therefore 2500 - 2048 = 452 octets.
TEST_F(SubmessageFormat, DataFragWindowIsWhatTheFragmentsCoverOfTheSample) {
    MIGDataSubmessage data = dataRecord();
    data.fragmentStartingNumber = 3;
    data.fragmentsInSubmessage = 1;
    data.fragmentSize = 1024;
    data.sampleSize = 2500;
    const CdrOctets lastFragment(452 + 4, 0x5A);  // the short last fragment and 4 octets of padding
    const CdrOctets octets = dataSubmessage(MIG_SUBMESSAGE_ID_DATA_FRAG_X, 0x01, data, {}, lastFragment);
    const MIGSubmessageBody body = bodyOf(octets);
    MIGDataSubmessage read = {};
    ASSERT_EQ(MIGDataSubmessage_deserialize(&read, &body), 1);
    // The message holds 456 octets after the fixed part. The length follows from the sample size,
    // so the 4 octets of padding are left out.
    EXPECT_EQ(read.serializedDataLength, 452);
    // From the octet after the ids, the payload comes after the sequence number (8) and the
    // fragment fields (12). The pointer goes into the message itself, so it is good only as long
    // as that message is.
    EXPECT_EQ(read.serializedData, body.position + 20);

    // Each row breaks one rule. Start 3 with size 4 gives offset 8, exactly the sample size, so
    // nothing is left to cover. Start 0xFFFFFFFF with size 0xFFFF gives an offset beyond 32 bits,
    // which cut to a signed 32-bit number would be -131070 and look smaller than the sample.
    // Fragments 1 and 2 of size 4 cover 8 octets where 7 are present.
    const struct {
        const char *name;
        uint32_t start;
        uint16_t count;
        uint16_t size;
        uint32_t sampleSize;
        int32_t octets;
    } refused[] = {
        {"starting number 0", 0, 1, 4, 8, 4},
        {"fragment size 0", 1, 1, 0, 8, 4},
        {"offset at the sample's end", 3, 1, 4, 8, 4},
        {"offset far beyond the sample", 0xFFFFFFFF, 1, 0xFFFF, 8, 4},
        {"fewer octets than the fragments cover", 1, 2, 4, 8, 7},
    };
    for (const auto &c : refused) {
        MIGDataSubmessage hostile = dataRecord();
        hostile.fragmentStartingNumber = c.start;
        hostile.fragmentsInSubmessage = c.count;
        hostile.fragmentSize = c.size;
        hostile.sampleSize = c.sampleSize;
        const CdrOctets bad =
            dataSubmessage(MIG_SUBMESSAGE_ID_DATA_FRAG_X, 0x01, hostile, {}, CdrOctets(c.octets, 1));
        const MIGSubmessageBody badBody = bodyOf(bad);
        // bodyOf has already accepted the ids, so the refusal belongs to the fragment checks of
        // the DATA reader.
        EXPECT_EQ(MIGDataSubmessage_deserialize(&read, &badBody), 0) << c.name;
    }
}

// Each case changes one octet of a valid 44-octet DATA. Octet 6 is the low octet of
// octetsToInlineQos, octet 26 the length of the first parameter, and octet 32 the id of the
// sentinel.
TEST_F(SubmessageFormat, DataWithHostileInlineQosIsRefused) {
    const MIGDataSubmessage data = dataRecord();
    CdrOctets octets = dataSubmessage(MIG_SUBMESSAGE_ID_DATA, 0x07, data, INLINE_QOS_LE, PAYLOAD);
    const struct {
        const char *name;
        int offset;
        uint8_t value;
        // What the body reader returns. It refuses only the offset that lands inside the ids: 8 +
        // 4 = 12 is the writer id. An offset of 12 leads to octet 20, inside the sequence number,
        // and 0xF0 leads past the end; those two are left to the DATA reader, which knows the
        // fixed part of the kind.
        int bodyResult;
    } cases[] = {
        {"octetsToInlineQos 4 points into the ids", 6, 0x04, 0},
        {"octetsToInlineQos 12 points into the sequence number", 6, 0x0C, 1},
        {"octetsToInlineQos beyond the submessage", 6, 0xF0, 1},
        {"a parameter length beyond the submessage", 26, 0x40, 1},
        {"no sentinel: its id changed", 32, 0x02, 1},
    };
    for (const auto &c : cases) {
        CdrOctets bad = octets;
        bad[c.offset] = c.value;
        // bodyOf is not used because it expects the body to parse, which the first case does not.
        setMessage(bad);
        const MIGSubmessage found = next();
        MIGSubmessageBody body = {};
        ASSERT_EQ(MIGSubmessageBody_deserialize(&body, &found), c.bodyResult) << c.name;
        // When the body was refused there is nothing to hand on. In the last case the list runs
        // into the payload, whose octets look like two more empty parameters, ids 0x0100 and
        // 0x002A, and then ends without a sentinel.
        if (c.bodyResult) {
            MIGDataSubmessage read = {};
            EXPECT_EQ(MIGDataSubmessage_deserialize(&read, &body), 0) << c.name;
        }
    }
}

// ---- INFO submessages ----

TEST_F(SubmessageFormat, InfoDestinationAndTimestamp) {
    // The flags argument is 0xFF, but INFO_DST has only the E flag, so the writer must reduce it
    // to 0x01.
    const MIGInfoDestinationSubmessage destination = {PREFIX};
    const CdrOctets dst = written([&](char **cursor, const char *end) {
        return MIGInfoDestinationSubmessage_serialize(&destination, 0xFF, cursor, end);
    });
    EXPECT_TRUE(CdrTest_octetsEqual(
        {
            0x0E,                    // INFO_DST
            0x01,                    // flags: E only
            0x0C, 0x00,              // octetsToNextHeader 12
            0x0A, 0x0B, 0x0C, 0x0D,  // host id
            0x01, 0x02, 0x03, 0x04,  // app id
            0xCA, 0xFE, 0xF0, 0x0D,  // instance id
        },
        dst.data(), dst.size()));

    // The fraction counts in units of 1 / 2^32 second, so 0x80000000 is half a second.
    const MIGInfoTimestampSubmessage stamp = {0, {0x10, 0x80000000}};
    const CdrOctets ts = written([&](char **cursor, const char *end) {
        return MIGInfoTimestampSubmessage_serialize(&stamp, 0x00, cursor, end);
    });
    EXPECT_TRUE(CdrTest_octetsEqual(
        {
            0x09,                    // INFO_TS
            0x00,                    // flags: big-endian
            0x00, 0x08,              // octetsToNextHeader 8
            0x00, 0x00, 0x00, 0x10,  // seconds
            0x80, 0x00, 0x00, 0x00,  // fraction: half a second
        },
        ts.data(), ts.size()));

    // The writer sets the invalidate flag 0x02 from the record's own field, not from the flags
    // argument, and writes no timestamp.
    const MIGInfoTimestampSubmessage invalidate = {1, {}};
    const CdrOctets none = written([&](char **cursor, const char *end) {
        return MIGInfoTimestampSubmessage_serialize(&invalidate, 0x01, cursor, end);
    });
    EXPECT_TRUE(CdrTest_octetsEqual(
        {
            0x09,        // INFO_TS
            0x03,        // flags: E, invalidate
            0x00, 0x00,  // octetsToNextHeader 0: empty, not the rest of the message
        },
        none.data(), none.size()));

    // Read back in one message: the empty INFO_TS does not swallow what follows.
    setMessage(none + dst + ts);
    MIGInfoTimestampSubmessage readStamp = {};
    MIGSubmessage first = next();
    // A zero length means an empty body for INFO_TS. Were it taken as the rest of the message, the
    // destination and the second timestamp would be lost and the next two reads would fail.
    EXPECT_EQ(first.bodyLength, 0);
    ASSERT_EQ(MIGInfoTimestampSubmessage_deserialize(&readStamp, &first), 1);
    EXPECT_EQ(readStamp.invalidate, 1);
    MIGInfoDestinationSubmessage readDestination = {};
    const MIGSubmessage second = next();
    ASSERT_EQ(MIGInfoDestinationSubmessage_deserialize(&readDestination, &second), 1);
    EXPECT_EQ(readDestination.guidPrefix.instanceId, PREFIX.instanceId);
    // The second timestamp is big-endian after a little-endian destination: the octet order
    // belongs to each submessage and not to the message.
    const MIGSubmessage third = next();
    ASSERT_EQ(MIGInfoTimestampSubmessage_deserialize(&readStamp, &third), 1);
    // readStamp still holds invalidate 1 from the first read, so this shows that the reader sets
    // the field to 0 and does not just leave it alone.
    EXPECT_EQ(readStamp.invalidate, 0);
    EXPECT_EQ(readStamp.timestamp.sec, 0x10);
    EXPECT_EQ(readStamp.timestamp.frac, 0x80000000u);
    MIGSubmessage end = {};
    EXPECT_EQ(MIGMessageWalk_next(&walk_, &end), MIG_MESSAGE_WALK_END);
}

TEST_F(SubmessageFormat, InfoSourceAndRepliesInBothOrders) {
    // The octets are written by hand, so the readers are checked against a fixed layout and not
    // against a writer that could share their mistake. The first submessage is little-endian, the
    // second big-endian.
    setMessage({
        0x0C,                    // INFO_SRC
        0x01,                    // flags: E
        0x14, 0x00,              // octetsToNextHeader 20
        0x0A, 0x01, 0xA8, 0xC0,  // 192.168.1.10 as a little-endian number
        0x02, 0x03,              // version 2.3
        0x01, 0x0F,              // vendor id
        0x0A, 0x0B, 0x0C, 0x0D,  // host id
        0x01, 0x02, 0x03, 0x04,  // app id
        0xCA, 0xFE, 0xF0, 0x0D,  // instance id
        0x0D,                    // INFO_REPLY_IP4
        0x02,                    // flags: multicast, big-endian
        0x00, 0x10,              // octetsToNextHeader 16
        0xC0, 0xA8, 0x01, 0x0A,  // unicast 192.168.1.10
        0x00, 0x00, 0x1C, 0xF3,  // unicast port 7411
        0xEF, 0xFF, 0x00, 0x01,  // multicast 239.255.0.1
        0x00, 0x00, 0x1C, 0xE9,  // multicast port 7401
    });
    MIGInfoSourceSubmessage source = {};
    const MIGSubmessage src = next();
    ASSERT_EQ(MIGInfoSourceSubmessage_deserialize(&source, &src), 1);
    // The IPv4 address comes back in network order in the last 4 of 16 octets, the others being
    // zero. The wire octets 0A 01 A8 C0 form the little-endian number 0xC0A8010A, hence
    // 192.168.1.10.
    EXPECT_TRUE(CdrTest_octetsEqual({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0xA8, 0x01, 0x0A},
                                    source.unicastReplyAddress.octets, 16));
    // Version and vendor do not follow the E flag: the octets 02 03 stay 0x0203 in a little-endian
    // submessage.
    EXPECT_EQ(source.protocolVersion, 0x0203);
    EXPECT_EQ(source.vendorId, 0x010F);
    EXPECT_EQ(source.guidPrefix.hostId, PREFIX.hostId);

    MIGInfoReplySubmessage reply = {};
    const MIGSubmessage ip4 = next();
    ASSERT_EQ(MIGInfoReplySubmessage_deserializeIp4(&reply, &ip4), 1);
    EXPECT_EQ(reply.unicastAddress.octets[12], 0xC0);
    EXPECT_EQ(reply.unicastAddress.octets[15], 0x0A);
    // 0x1CF3 is 28 * 256 + 243 = 7411.
    EXPECT_EQ(reply.unicastPort, 7411u);
    EXPECT_EQ(reply.hasMulticast, 1);
    EXPECT_EQ(reply.multicastAddress.octets[12], 0xEF);
    EXPECT_EQ(reply.multicastPort, 7401u);

    // INFO_REPLY: 16-octet addresses as one little-endian value, so reversed.
    CdrOctets infoReply = {
        0x0F,        // INFO_REPLY
        0x01,        // flags: E, no multicast
        0x20, 0x00,  // octetsToNextHeader 32
    };
    // Sixteen different octets, F0 to FF, so the reversal can be seen at both ends of the address.
    for (int i = 0; i < 16; ++i) {
        infoReply.push_back((uint8_t)(0xF0 + i));  // address, least significant octet first
    }
    // One locator is 16 octets of address, 4 of port and 12 of unused room, 32 in all, which is
    // the value in the length field.
    infoReply =
        infoReply + CdrOctets{
                        0xF2, 0x1C, 0x00, 0x00,                          // port 7410
                        0,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0,  // room of the 32-octet locator
                    };
    setMessage(infoReply);
    const MIGSubmessage v6 = next();
    // The record still holds the INFO_REPLY_IP4 values, among them hasMulticast 1 and port 7401.
    ASSERT_EQ(MIGInfoReplySubmessage_deserialize(&reply, &v6), 1);
    EXPECT_EQ(reply.unicastAddress.octets[0], 0xFF);
    EXPECT_EQ(reply.unicastAddress.octets[15], 0xF0);
    EXPECT_EQ(reply.unicastPort, 7410u);
    // Without the multicast flag the reader has to reset these fields, or the group from the
    // earlier reply would seem to belong to this one.
    EXPECT_EQ(reply.hasMulticast, 0);
    EXPECT_EQ(reply.multicastPort, 0u);
    // The multicast flag asks for 64 octets, which are not there.
    infoReply[1] = 0x03;
    // The length field still says 32, so the walk accepts the frame. The refusal has to come from
    // the reader, which needs a second locator of 32 octets.
    setMessage(infoReply);
    const MIGSubmessage shortMulticast = next();
    EXPECT_EQ(MIGInfoReplySubmessage_deserialize(&reply, &shortMulticast), 0);
}

// ---- the walk ----

TEST_F(SubmessageFormat, WalkTakesLengthZeroAsTheRestExceptPadAndInfoTs) {
    // Both submessages have a length field of 0. PAD is then empty and the DATA after it is still
    // found, while DATA takes up all that is left.
    setMessage({
        0x01,                    // PAD
        0x00,                    // flags: big-endian
        0x00, 0x00,              // octetsToNextHeader 0: empty
        0x15,                    // DATA
        0x01,                    // flags: E
        0x00, 0x00,              // octetsToNextHeader 0: the rest of the message
        0x00, 0x00,              // extra flags
        0x10, 0x00,              // octetsToInlineQos 16
        0x00, 0x00, 0x00, 0x00,  // reader id
        0x00, 0x00, 0x01, 0x02,  // writer id
        0x00, 0x00, 0x00, 0x00,  // sequence number high
        0x01, 0x00, 0x00, 0x00,  // sequence number low
        0xAB, 0xCD, 0xEF, 0x01,  // rest
    });
    const MIGSubmessage pad = next();
    EXPECT_EQ(pad.submessageId, MIG_SUBMESSAGE_ID_PAD);
    EXPECT_EQ(pad.bodyLength, 0);
    const MIGSubmessage data = next();
    EXPECT_EQ(data.submessageId, MIG_SUBMESSAGE_ID_DATA);
    // The field is handed back as it was on the wire and the real size goes to bodyLength, so code
    // that needs the extent of a submessage has to use bodyLength. Here it is 20 octets of the
    // fixed part after the header plus 4 more, 24.
    EXPECT_EQ(data.octetsToNextHeader, 0);
    EXPECT_EQ(data.bodyLength, 24);
    MIGSubmessage end = {};
    EXPECT_EQ(MIGMessageWalk_next(&walk_, &end), MIG_MESSAGE_WALK_END);

    // With no submessages the walk ends at once; this is not an error.
    setMessage({});
    EXPECT_EQ(MIGMessageWalk_next(&walk_, &end), MIG_MESSAGE_WALK_END) << "a header-only message";
}

TEST_F(SubmessageFormat, WalkStopsAtTheFirstBrokenFrame) {
    const struct {
        const char *name;
        CdrOctets submessages;
        // The results of the first and second step. In the last two cases the first step finds a
        // valid PAD, and the break is met on the second.
        int firstResult;
        int secondResult;
    } cases[] = {
        {"length beyond the message",
         {
             0x06, 0x01, 0x20, 0x00,  // ACK, E, octetsToNextHeader 32
             0, 0, 0, 0, 0, 0, 0, 0,  // only 8 octets follow
         },
         MIG_MESSAGE_WALK_SHORT_BODY,
         MIG_MESSAGE_WALK_SHORT_BODY},
        {"big-endian length beyond the message",
         {
             0x07, 0x00, 0x00, 0x1D,  // HEARTBEAT, big-endian, octetsToNextHeader 29
             0,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
             0,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 28 octets follow
         },
         MIG_MESSAGE_WALK_SHORT_BODY,
         MIG_MESSAGE_WALK_SHORT_BODY},
        {"a partial header",
         {
             0x01, 0x00, 0x00, 0x00,  // PAD, empty
             0x0E, 0x01,              // two octets of a header
         },
         MIG_MESSAGE_WALK_SUBMESSAGE,
         MIG_MESSAGE_WALK_SHORT_HEADER},
        {"a length that leaves the next header unaligned",
         {
             0x01, 0x00, 0x00, 0x02,  // PAD, octetsToNextHeader 2
             0x00, 0x00,              // its body
             0x01, 0x00, 0x00, 0x00,  // a PAD at offset 26
         },
         MIG_MESSAGE_WALK_SUBMESSAGE,
         MIG_MESSAGE_WALK_NOT_ALIGNED},
    };
    for (const auto &c : cases) {
        // The offsets in the case comments include the 20-octet message header. In the last case
        // 20 + 4 + 2 = 26 is not a multiple of 4, so the walk refuses to read a header there.
        setMessage(c.submessages);
        MIGSubmessage submessage = {};
        EXPECT_EQ(MIGMessageWalk_next(&walk_, &submessage), c.firstResult) << c.name;
        // Taken after the first step, so it marks the frame where the walk must stay.
        const MIGMessageWalk before = walk_;
        EXPECT_EQ(MIGMessageWalk_next(&walk_, &submessage), c.secondResult) << c.name;
        // Since the walk stays in place, asking again gives the same error and cannot skip into
        // octets of a frame that has no reliable end.
        EXPECT_EQ(walk_.position, before.position) << c.name << ": a broken frame does not move the walk";
    }
}

// Every proper prefix of the body of a fixed-layout submessage is refused by its reader.
TEST_F(SubmessageFormat, TruncatedBodiesAreRefused) {
    // 40 bits need two bitmap words, so the cuts also fall between and inside them.
    MIGAckSubmessage ack = ackWithBits(40);
    MIGNackFragSubmessage nackFrag = {READER_ID, WRITER_ID, {0, 7}, {}, 2};
    nackFrag.fragmentNumberState.numBits = 64;
    MIGGapSubmessage gap = {READER_ID, WRITER_ID, {0, 10}, {}};
    gap.gapList.numBits = 256;
    MIGDataSubmessage frag = dataRecord();
    const MIGInfoDestinationSubmessage destination = {PREFIX};
    const MIGInfoTimestampSubmessage stamp = {0, {1, 2}};
    // Complete submessages, header included; the loop below shortens copies of them. The two INFO
    // kinds at the end are spelled out as octets.
    const CdrOctets submessages[] = {
        written([&](char **c, const char *e) { return MIGAckSubmessage_serialize(&ack, 0x17, 0x01, c, e); }),
        written(
            [&](char **c, const char *e) { return MIGNackFragSubmessage_serialize(&nackFrag, 0x00, c, e); }),
        written([&](char **c, const char *e) { return MIGGapSubmessage_serialize(&gap, 0x01, c, e); }),
        written([&](char **c, const char *e) {
            return MIGHeartbeatSubmessage_serialize(&HEARTBEAT, 0x07, 0, c, e);
        }),
        written([&](char **c, const char *e) {
            return MIGHeartbeatSubmessage_serialize(&HEARTBEAT, 0x1b, 1, c, e);
        }),
        dataSubmessage(MIG_SUBMESSAGE_ID_DATA_FRAG_X, 0x03, frag, INLINE_QOS_LE, PAYLOAD),
        dataSubmessage(MIG_SUBMESSAGE_ID_DATA_BATCH, 0x03, frag, INLINE_QOS_LE, {}),
        written([&](char **c, const char *e) {
            return MIGInfoDestinationSubmessage_serialize(&destination, 1, c, e);
        }),
        written(
            [&](char **c, const char *e) { return MIGInfoTimestampSubmessage_serialize(&stamp, 1, c, e); }),
        {0x0C, 0x01, 0x14, 0x00, 0, 0, 0, 0, 2, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // INFO_SRC
        {0x0D, 0x03, 0x10, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // INFO_REPLY_IP4
    };
    for (const CdrOctets &full : submessages) {
        // The id and flags are read from the first two octets, which do not exist when a writer
        // failed and returned nothing.
        ASSERT_GE(full.size(), 4u);  // a header at least, or nothing was written
        const uint8_t id = full[0];
        // The E flag decides which of octets 2 and 3 is the low octet of the length that is
        // patched below.
        const bool bigEndian = (full[1] & 0x01) == 0;
        // Stops one octet before the full body, since the complete submessage is not part of this
        // test. At 0 the length field may mean "the rest", but nothing follows the header, so the
        // body is empty in either reading.
        for (size_t bodyLength = 0; bodyLength < full.size() - 4; ++bodyLength) {
            CdrOctets cut(full.begin(), full.begin() + 4 + (long)bodyLength);
            // The length is patched to match the cut, so the walk accepts the frame and the body
            // reader has to notice that octets are missing. Only the low octet carries the length,
            // so the bodies in this table must stay below 256 octets.
            cut[bigEndian ? 2 : 3] = 0;
            cut[bigEndian ? 3 : 2] = (uint8_t)bodyLength;
            setMessage(cut);
            const MIGSubmessage submessage = next();
            const std::string what = std::string(MIGSubmessageId_getName(id)) + " cut to " +
                                     std::to_string(bodyLength) + " body octets";
            // Starts as refused: when a cut falls inside the ids the body reader fails, no reader
            // of the kind runs, and that counts as the expected refusal.
            int result = 0;
            if (MIGSubmessageId_isEntityAddressed(id)) {
                MIGSubmessageBody body = {};
                if (MIGSubmessageBody_deserialize(&body, &submessage)) {
                    MIGAckSubmessage a;
                    MIGNackFragSubmessage n;
                    MIGGapSubmessage g;
                    MIGHeartbeatSubmessage h;
                    MIGDataSubmessage d;
                    // The cases must match the ids in the table above. An entity-addressed kind
                    // without a case goes to the DATA reader, which is right only for the DATA
                    // kinds.
                    switch (id) {
                        case 0x17:
                            result = MIGAckSubmessage_deserialize(&a, &body);
                            break;
                        case 0x12:
                            result = MIGNackFragSubmessage_deserialize(&n, &body);
                            break;
                        case 0x08:
                            result = MIGGapSubmessage_deserialize(&g, &body);
                            break;
                        case 0x07:
                        case 0x1b:
                            result = MIGHeartbeatSubmessage_deserialize(&h, &body);
                            break;
                        default:
                            result = MIGDataSubmessage_deserialize(&d, &body);
                            break;
                    }
                }
            } else {
                MIGInfoDestinationSubmessage dst;
                MIGInfoTimestampSubmessage ts;
                MIGInfoSourceSubmessage src;
                MIGInfoReplySubmessage reply;
                // The last branch takes whatever is left, which is INFO_REPLY_IP4 in this table. A
                // new INFO kind needs a branch of its own.
                result = id == 0x0E   ? MIGInfoDestinationSubmessage_deserialize(&dst, &submessage)
                         : id == 0x09 ? MIGInfoTimestampSubmessage_deserialize(&ts, &submessage)
                         : id == 0x0C ? MIGInfoSourceSubmessage_deserialize(&src, &submessage)
                                      : MIGInfoReplySubmessage_deserializeIp4(&reply, &submessage);
            }
            EXPECT_EQ(result, 0) << what;
        }
    }
}

// 64 bits make two words. The change touches only numBits at offset 4 + 8 + 8 = 20, so the set
// announces more than the submessage contains.
TEST_F(SubmessageFormat, SetsAnnouncingMoreWordsThanRemainAreRefused) {
    const MIGAckSubmessage ack = ackWithBits(64);
    CdrOctets octets =
        written([&](char **c, const char *e) { return MIGAckSubmessage_serialize(&ack, 6, 1, c, e); });
    // Guards the two writes below, which would be out of bounds if the writer had failed and
    // returned nothing.
    ASSERT_GT(octets.size(), 21u);
    octets[20] = 0x00;  // numBits 256: eight words announced, two present
    octets[21] = 0x01;
    const MIGSubmessageBody body = bodyOf(octets);
    MIGAckSubmessage read = {};
    // 256 is a permitted set size, so the reader cannot refuse it by the count alone; it has to
    // compare the eight announced words with the octets that remain.
    EXPECT_EQ(MIGAckSubmessage_deserialize(&read, &body), 0);
    // After a refusal the record must show an empty set, so that a caller looping up to numBits
    // does not go through bitmap words that were not read.
    EXPECT_EQ(read.readerSnState.numBits, 0);

    // Octet 21 is still 0x01, so the little-endian value is 0x0101 = 257, one more than the
    // largest set.
    octets[20] = 0x01;  // numBits 257
    const MIGSubmessageBody body257 = bodyOf(octets);
    EXPECT_EQ(MIGAckSubmessage_deserialize(&read, &body257), 0);
}

}  // namespace
