/*
 * Checks the CDR stream functions, and the MD5 code built on them, against octets written out by
 * hand. Most stream tests write values into a CdrTestStream, compare the buffer with an expected
 * octet list, then open a second stream on that list and read the values back, so a matching error
 * in writer and reader can't cancel out. Position, byte order and alignment origin are state of
 * the stream, so the order of calls within a test decides the offsets. Refusal tests also look at
 * what a failed call left behind: position, destination, stored length or number of callbacks.
 * Tables of cases drive most tests, with SCOPED_TRACE naming the failing row.
 */
#include "wire/cdr/stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/log/log.h"
#include "platform/osapi/heap_test_support.h"
#include "platform/tests/log_capture.h"
#include "wire/cdr/md5.h"
#include "wire/tests/cdr_octets.h"

namespace {

constexpr uint8_t BE = QAVCdr_BIG_ENDIAN;
constexpr uint8_t LE = QAVCdr_LITTLE_ENDIAN;
constexpr uint8_t F = 0;               // a padding octet: written as zero
constexpr uint8_t U = CDR_TEST_FILL;  // an octet the stream did not touch

template <class T>
CdrOctets hostOctets(T value) {
    // The copy keeps the bytes of the object as they lie in memory, so T must be trivially
    // copyable and its size must equal the size of the primitive kind it is paired with.
    CdrOctets octets(sizeof(T));
    memcpy(octets.data(), &value, sizeof(T));
    return octets;
}

// ---- single primitives of every kind, both byte orders ----

struct PrimitiveCase {
    const char *name;
    QAVCdrPrimitiveKind kind;
    CdrOctets value;  // the value as it lies in host memory
    CdrOctets bigEndian;
    CdrOctets littleEndian;
};

// A pattern of 16 distinct octets replaces a real long double, whose size and layout differ
// between compilers. The expected lists treat it as little-endian memory: 1 to 16 unchanged in
// little-endian order, 16 down to 1 in big-endian order.
CdrOctets longDoubleMemory() {
    CdrOctets octets(16);
    for (int i = 0; i < 16; ++i) {
        octets[i] = (uint8_t)(i + 1);
    }
    return octets;
}

// Each value follows one char 'A', so the octets show its alignment; skipped
// padding is written as zero (F).
std::vector<PrimitiveCase> primitiveCases() {
    // The 'A' occupies offset 0, so a 2-octet value gets 1 padding octet, a 4-octet value 3 and an
    // 8-octet value 7. The 16-octet long double also gets only 7, because it is aligned to 8 and
    // not to its own size; its row is the longest, 1 + 7 + 16 = 24 octets.
    return {
        {"char", QAVCdr_CHAR_KIND, hostOctets('x'), {0x41, 0x78}, {0x41, 0x78}},
        {"wchar",
         QAVCdr_WCHAR_KIND,
         hostOctets((uint32_t)L'B'),
         {0x41, F, F, F, 0x00, 0x00, 0x00, 0x42},
         {0x41, F, F, F, 0x42, 0x00, 0x00, 0x00}},
        {"octet", QAVCdr_OCTET_KIND, hostOctets((uint8_t)0xAB), {0x41, 0xAB}, {0x41, 0xAB}},
        {"short", QAVCdr_SHORT_KIND, hostOctets((int16_t)-2), {0x41, F, 0xFF, 0xFE}, {0x41, F, 0xFE, 0xFF}},
        {"unsigned short",
         QAVCdr_UNSIGNED_SHORT_KIND,
         hostOctets((uint16_t)0x1234),
         {0x41, F, 0x12, 0x34},
         {0x41, F, 0x34, 0x12}},
        {"long",
         QAVCdr_LONG_KIND,
         hostOctets((int32_t)-3),
         {0x41, F, F, F, 0xFF, 0xFF, 0xFF, 0xFD},
         {0x41, F, F, F, 0xFD, 0xFF, 0xFF, 0xFF}},
        {"unsigned long",
         QAVCdr_UNSIGNED_LONG_KIND,
         hostOctets((uint32_t)0x01020304),
         {0x41, F, F, F, 0x01, 0x02, 0x03, 0x04},
         {0x41, F, F, F, 0x04, 0x03, 0x02, 0x01}},
        {"long long",
         QAVCdr_LONG_LONG_KIND,
         hostOctets((int64_t)-2),
         {0x41, F, F, F, F, F, F, F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE},
         {0x41, F, F, F, F, F, F, F, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"unsigned long long",
         QAVCdr_UNSIGNED_LONG_LONG_KIND,
         hostOctets((uint64_t)0x0102030405060708ull),
         {0x41, F, F, F, F, F, F, F, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08},
         {0x41, F, F, F, F, F, F, F, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}},
        {"float",
         QAVCdr_FLOAT_KIND,
         hostOctets(1.0f),
         {0x41, F, F, F, 0x3F, 0x80, 0x00, 0x00},
         {0x41, F, F, F, 0x00, 0x00, 0x80, 0x3F}},
        {"double",
         QAVCdr_DOUBLE_KIND,
         hostOctets(-2.5),
         {0x41, F, F, F, F, F, F, F, 0xC0, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
         {0x41, F, F, F, F, F, F, F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0xC0}},
        {"long double (16 raw octets)",
         QAVCdr_LONG_DOUBLE_KIND,
         longDoubleMemory(),
         {0x41, F, F, F, F, F, F, F, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1},
         {0x41, F, F, F, F, F, F, F, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
        {"boolean (not normalised)", QAVCdr_BOOLEAN_KIND, hostOctets((uint8_t)2), {0x41, 0x02}, {0x41, 0x02}},
        {"enum",
         QAVCdr_ENUM_KIND,
         hostOctets((int32_t)2),
         {0x41, F, F, F, 0x00, 0x00, 0x00, 0x02},
         {0x41, F, F, F, 0x02, 0x00, 0x00, 0x00}},
    };
}

TEST(CdrStream, EveryPrimitiveKindInBothByteOrders) {
    for (const PrimitiveCase &c : primitiveCases()) {
        for (uint8_t order : {BE, LE}) {
            SCOPED_TRACE(std::string(c.name) + (order == BE ? " big-endian" : " little-endian"));
            const CdrOctets &expected = order == BE ? c.bigEndian : c.littleEndian;
            // The stream call takes an untyped pointer and learns the size from the kind alone.
            // This check has to come first and has to be an ASSERT: with a kind larger than the
            // stored value, the serializer would read beyond the vector.
            ASSERT_EQ((size_t)QAVCdrPrimitiveKind_getSize(c.kind), c.value.size());

            CdrTestStream out(32, order);
            ASSERT_TRUE(QAVCdrStream_serializeChar(&out.stream, 'A'));
            ASSERT_TRUE(QAVCdrStream_serializePrimitive(&out.stream, c.value.data(), c.kind));
            EXPECT_TRUE(out.wrote(expected));

            CdrTestStream in(expected, order);
            char first = 0;
            // Sixteen octets hold the largest kind in the table, the long double; smaller kinds
            // fill only the front, which is why the comparison below is limited to c.value.size().
            uint8_t value[16] = {};
            ASSERT_TRUE(QAVCdrStream_deserializeChar(&in.stream, &first));
            ASSERT_TRUE(QAVCdrStream_deserializePrimitive(&in.stream, value, c.kind));
            EXPECT_EQ(first, 'A');
            EXPECT_TRUE(CdrTest_octetsEqual(c.value, value, c.value.size()));
            // A remainder of 0 shows that the reader skipped the same padding the writer produced
            // and consumed the value exactly.
            EXPECT_EQ(QAVCdrStream_getRemainder(&in.stream), 0);

            // One octet short: the read fails without reading past the window.
            CdrOctets truncated(expected.begin(), expected.end() - 1);
            // For a long the list shrinks from 8 octets to 7: after the char, 3 padding octets
            // lead to offset 4, where only 3 of the 4 value octets remain. For 1-octet kinds
            // nothing is left after the 'A'. The char itself still has to be readable, hence the
            // ASSERT on it.
            CdrTestStream shortInput(truncated, order);
            ASSERT_TRUE(QAVCdrStream_deserializeChar(&shortInput.stream, &first));
            EXPECT_FALSE(QAVCdrStream_deserializePrimitive(&shortInput.stream, value, c.kind));
        }
    }
}

TEST(CdrStream, TypedValuesAndLongLongSteps) {
    for (uint8_t order : {BE, LE}) {
        SCOPED_TRACE(order == BE ? "big-endian" : "little-endian");
        CdrTestStream out(32, order);
        ASSERT_TRUE(QAVCdrStream_serializeOctet(&out.stream, 0x7F));
        ASSERT_TRUE(QAVCdrStream_serializeShort(&out.stream, -1));
        ASSERT_TRUE(QAVCdrStream_serializeUnsignedLong(&out.stream, 0xA1B2C3D4));
        const uint64_t wide = 0x1122334455667788ull;
        // The position is already 8 here: 1 octet, 1 padding, 2 for the short and 4 for the
        // unsigned long. The align therefore succeeds without adding octets, and the long long
        // follows directly in the expected list.
        ASSERT_TRUE(QAVCdrStream_align(&out.stream, 8));
        QAVCdrStream_serializeLongLong(&out.stream, &wide);
        const CdrOctets expected = order == BE ? CdrOctets{0x7F, F,    0xFF, 0xFF, 0xA1, 0xB2, 0xC3, 0xD4,
                                                           0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}
                                               : CdrOctets{0x7F, F,    0xFF, 0xFF, 0xD4, 0xC3, 0xB2, 0xA1,
                                                           0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
        EXPECT_TRUE(out.wrote(expected));

        CdrTestStream in(expected, order);
        uint8_t octet = 0;
        int16_t shortValue = 0;
        uint32_t longValue = 0;
        uint64_t wideValue = 0;
        ASSERT_TRUE(QAVCdrStream_deserializeOctet(&in.stream, &octet));
        ASSERT_TRUE(QAVCdrStream_deserializeShort(&in.stream, &shortValue));
        ASSERT_TRUE(QAVCdrStream_deserializeUnsignedLong(&in.stream, &longValue));
        ASSERT_TRUE(QAVCdrStream_align(&in.stream, 8));
        // The long long goes through a pointer and its call is not tested for success, so the
        // comparison of wideValue below is what verifies this read.
        QAVCdrStream_deserializeLongLong(&in.stream, &wideValue);
        EXPECT_EQ(octet, 0x7F);
        EXPECT_EQ(shortValue, -1);
        EXPECT_EQ(longValue, 0xA1B2C3D4u);
        EXPECT_EQ(wideValue, wide);
    }
}

// ---- alignment, origin and position ----

TEST(CdrStream, AlignmentIsMeasuredFromTheEncapsulationHeader) {
    // Header, a long, then a double: the double is 8-aligned relative to the octet
    // after the header (offset 4), so it lands at buffer offset 12, not 8.
    struct Case {
        uint16_t id;
        CdrOctets expected;
    };
    // Only the values after the header change their octet order between the two rows. The id is
    // stored high octet first in both, 00 00 and 00 01, since a reader has to understand it before
    // it knows the byte order.
    const Case cases[] = {
        {QAVCdr_ENCAPSULATION_ID_CDR_BE, {0x00, 0x00, 0x00, 0x00,  // encapsulation CDR_BE, options 0
                                          0x00, 0x00, 0x00, 0x07,  // long 7 at offset 4
                                          F,    F,    F,    F,     // padding relative to the header's end
                                          0x3F, 0xF0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},  // double 1.0
        {QAVCdr_ENCAPSULATION_ID_CDR_LE, {0x00, 0x01, 0x00, 0x00,  // encapsulation CDR_LE
                                          0x07, 0x00, 0x00, 0x00,  // long 7
                                          F,    F,    F,    F,     // padding
                                          0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        // Start from the other byte order: the header switches the stream.
        CdrTestStream out(32, c.id == QAVCdr_ENCAPSULATION_ID_CDR_BE ? LE : BE);
        char *previousOrigin = nullptr;
        ASSERT_TRUE(QAVCdrStream_serializeEncapsulationHeader(&out.stream, c.id, &previousOrigin));
        // The header call hands back the origin that was valid before it, here the buffer start,
        // and moves the current origin behind its own 4 octets. The old value is also kept in
        // savedAlignmentOrigin.
        EXPECT_EQ(previousOrigin, out.stream.buffer);
        EXPECT_EQ(out.stream.savedAlignmentOrigin, out.stream.buffer);
        EXPECT_EQ(out.stream.alignmentOrigin, out.stream.buffer + 4);
        ASSERT_TRUE(QAVCdrStream_serializeLong(&out.stream, 7));
        const double one = 1.0;
        ASSERT_TRUE(QAVCdrStream_serializePrimitive(&out.stream, &one, QAVCdr_DOUBLE_KIND));
        // Putting the origin back is left to the caller. It must happen after the last
        // encapsulated value, because an earlier restore would align the double to offset 8
        // instead of 12.
        out.stream.alignmentOrigin = previousOrigin;
        EXPECT_TRUE(out.wrote(c.expected));

        // The reader learns the byte order from the header.
        CdrTestStream in(c.expected, c.id == QAVCdr_ENCAPSULATION_ID_CDR_BE ? LE : BE);
        ASSERT_TRUE(QAVCdrStream_deserializeEncapsulationHeader(&in.stream, &previousOrigin));
        EXPECT_EQ(in.stream.encapsulationId, c.id);
        int32_t member = 0;
        double value = 0;
        ASSERT_TRUE(QAVCdrStream_deserializeLong(&in.stream, &member));
        ASSERT_TRUE(QAVCdrStream_deserializePrimitive(&in.stream, &value, QAVCdr_DOUBLE_KIND));
        EXPECT_EQ(member, 7);
        EXPECT_EQ(value, 1.0);
    }
}

TEST(CdrStream, EncapsulationHeaderRefusesUnknownIdsAndShortBuffers) {
    CdrTestStream out(8);
    EXPECT_FALSE(QAVCdrStream_serializeEncapsulationHeader(&out.stream, 2, nullptr));
    // The id is rejected before anything is written, so the position stays at the start. The
    // buffer of 8 has room for a header, which leaves the id as the reason for the refusal.
    EXPECT_EQ(out.offset(), 0);

    struct Case {
        const char *name;
        CdrOctets input;
    };
    // The octets of 0x0100 are those of CDR_LE, 0x0001, in swapped order, so a reader that took
    // the id low octet first would wrongly accept this row.
    const Case refused[] = {
        {"id 2 (PL_CDR_BE is not accepted)", {0x00, 0x02, 0x00, 0x00}},
        {"id 0x0100", {0x01, 0x00, 0x00, 0x00}},
        {"options missing", {0x00, 0x01, 0x00}},
        {"empty", {}},
    };
    for (const Case &c : refused) {
        SCOPED_TRACE(c.name);
        CdrTestStream in(c.input, BE);
        char *previousOrigin = nullptr;
        EXPECT_FALSE(QAVCdrStream_deserializeEncapsulationHeader(&in.stream, &previousOrigin));
        // A refused header must leave the origin alone; otherwise later alignment on this stream
        // would be measured from a header that was not accepted.
        EXPECT_EQ(in.stream.alignmentOrigin, in.stream.buffer);
    }

    // The options are read high octet first, AB CD as 0xABCD, although the id in front of them
    // switches the stream to little-endian. Passing nullptr shows that a caller may ignore the
    // previous origin.
    CdrTestStream in(CdrOctets{0x00, 0x01, 0xAB, 0xCD}, BE);
    ASSERT_TRUE(QAVCdrStream_deserializeEncapsulationHeader(&in.stream, nullptr));
    EXPECT_EQ(in.stream.byteOrder, LE);
    EXPECT_EQ(in.stream.encapsulationOptions, 0xABCD);
}

TEST(CdrStream, AlignFailsWhenPaddingDoesNotFitAndSucceedsOnABoundary) {
    CdrTestStream s(7);
    ASSERT_TRUE(QAVCdrStream_incrementCurrentPosition(&s.stream, 4));
    EXPECT_FALSE(QAVCdrStream_align(&s.stream, 8));  // 4 padding octets, 3 left
    EXPECT_EQ(s.offset(), 4);
    EXPECT_TRUE(QAVCdrStream_align(&s.stream, 4));  // already on the boundary
    // Moving from 4 to the next multiple of 3 would take 2 octets, and 3 are left, so it is the
    // alignment value that is refused and not the lack of room. An alignment of 0 is refused in
    // the same way.
    EXPECT_FALSE(QAVCdrStream_align(&s.stream, 3));
    EXPECT_FALSE(QAVCdrStream_align(&s.stream, 0));

    CdrTestStream full(8);
    ASSERT_TRUE(QAVCdrStream_incrementCurrentPosition(&full.stream, 8));
    EXPECT_TRUE(QAVCdrStream_align(&full.stream, 8));  // nothing left, nothing to move
    EXPECT_EQ(full.offset(), 8);
}

// A writer's buffer is reused sample after sample: padding must not carry what an earlier sample
// left there onto the wire, while a reader's align must not touch the octets it skips.
TEST(CdrStream, WritingClearsPaddingAndReadingLeavesIt) {
    // A new test stream is filled with CDR_TEST_FILL, which stands in for an earlier sample, so
    // each zero in a padding place must have been written. The layout is: octet at 0, padding 1 to
    // 3, long at 4, octet at 8, padding 9, short at 10, padding 12 to 15.
    CdrTestStream w(24);
    ASSERT_TRUE(QAVCdrStream_serializeOctet(&w.stream, 0x11));
    ASSERT_TRUE(QAVCdrStream_serializeLong(&w.stream, 0x22334455));  // 3 padding octets
    ASSERT_TRUE(QAVCdrStream_serializeOctet(&w.stream, 0x66));
    const int16_t shorts[1] = {0x0102};
    ASSERT_TRUE(QAVCdrStream_serializePrimitiveArray(&w.stream, shorts, 1, QAVCdr_SHORT_KIND));  // 1 padding
    // Trailing padding is cleared only because this variant is called; the plain align, checked on
    // the second stream below, moves the position and leaves the skipped octets as they are.
    ASSERT_TRUE(QAVCdrStream_alignClearing(&w.stream, 8));  // 4 padding
    EXPECT_TRUE(w.wrote({0x11, 0, 0, 0, 0x22, 0x33, 0x44, 0x55, 0x66, 0, 0x01, 0x02, 0, 0, 0, 0}));

    CdrTestStream r(8);
    ASSERT_TRUE(QAVCdrStream_incrementCurrentPosition(&r.stream, 1));
    // The position goes from 1 to 4 and skips octets 1 to 3; the first and last of them are
    // checked.
    ASSERT_TRUE(QAVCdrStream_align(&r.stream, 4));
    EXPECT_EQ(r.octets[1], CDR_TEST_FILL);
    EXPECT_EQ(r.octets[3], CDR_TEST_FILL);
}

TEST(CdrStream, PositionMovesOnlyInsideTheWindow) {
    CdrTestStream s(16);
    // Offset 16 in a buffer of 16 is valid: it is the position just behind the last octet, which a
    // completely filled stream reaches.
    EXPECT_TRUE(QAVCdrStream_setCurrentPositionOffset(&s.stream, 16));
    EXPECT_FALSE(QAVCdrStream_setCurrentPositionOffset(&s.stream, 17));
    EXPECT_FALSE(QAVCdrStream_setCurrentPositionOffset(&s.stream, -1));
    EXPECT_EQ(s.offset(), 16);

    EXPECT_FALSE(QAVCdrStream_incrementCurrentPosition(&s.stream, 1));
    // From offset 16, a step of -17 would end at -1. INT32_MIN is tried as well because it has no
    // positive counterpart in 32 bits, so a range check that negates the step would overflow.
    EXPECT_FALSE(QAVCdrStream_incrementCurrentPosition(&s.stream, -17));
    EXPECT_FALSE(QAVCdrStream_incrementCurrentPosition(&s.stream, INT32_MIN));
    // This step back by 16 reaches exactly 0 only if the refused calls above left the position at
    // 16. From 0, INT32_MAX is then the largest possible step forward.
    EXPECT_TRUE(QAVCdrStream_incrementCurrentPosition(&s.stream, -16));
    EXPECT_FALSE(QAVCdrStream_incrementCurrentPosition(&s.stream, INT32_MAX));
    EXPECT_EQ(s.offset(), 0);

    // No offset before the alignment origin.
    ASSERT_TRUE(
        QAVCdrStream_serializeEncapsulationHeader(&s.stream, QAVCdr_ENCAPSULATION_ID_CDR_BE, nullptr));
    // Offsets still count from the buffer start, but the header has moved the origin to 4, which
    // makes 4 the smallest offset accepted.
    EXPECT_FALSE(QAVCdrStream_setCurrentPositionOffset(&s.stream, 3));
    EXPECT_TRUE(QAVCdrStream_setCurrentPositionOffset(&s.stream, 4));

    // A reset takes back the header's move of the origin as well as the position. Without that, a
    // stream reused for the next sample would align relative to the old header.
    QAVCdrStream_resetPosition(&s.stream);
    EXPECT_EQ(s.stream.alignmentOrigin, s.stream.buffer);
    EXPECT_EQ(s.offset(), 0);
    ASSERT_TRUE(QAVCdrStream_incrementCurrentPosition(&s.stream, 3));
    // Clearing covers all 16 octets and not just those before the position, and it returns the
    // position to the start.
    QAVCdrStream_zeroBuffer(&s.stream);
    EXPECT_EQ(s.offset(), 0);
    EXPECT_EQ(s.octets, CdrOctets(16, 0));
}

// ---- arrays and sequences ----

TEST(CdrStream, PrimitiveArraysInBothByteOrders) {
    const uint16_t shorts[3] = {0x0102, 0x0304, 0x0506};
    const double doubles[2] = {1.0, -2.5};
    struct Case {
        uint8_t order;
        CdrOctets expected;
    };
    // Three shorts take 6 octets, 2 padding octets bring the stream to 8, and the two doubles fill
    // 8 to 23. Padding occurs once in front of an array; its elements follow each other without
    // gaps.
    const Case cases[] = {
        {BE, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06,                // 3 unsigned shorts
              F,    F,                                           // to 8
              0x3F, 0xF0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,    // 1.0
              0xC0, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},  // -2.5
        {LE, {0x02, 0x01, 0x04, 0x03, 0x06, 0x05, F,    F,    0x00, 0x00, 0x00, 0x00,
              0x00, 0x00, 0xF0, 0x3F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0xC0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.order == BE ? "big-endian" : "little-endian");
        CdrTestStream out(32, c.order);
        ASSERT_TRUE(QAVCdrStream_serializePrimitiveArray(&out.stream, shorts, 3, QAVCdr_UNSIGNED_SHORT_KIND));
        ASSERT_TRUE(QAVCdrStream_serializePrimitiveArray(&out.stream, doubles, 2, QAVCdr_DOUBLE_KIND));
        EXPECT_TRUE(out.wrote(c.expected));

        CdrTestStream in(c.expected, c.order);
        uint16_t shortsBack[3] = {};
        double doublesBack[2] = {};
        ASSERT_TRUE(
            QAVCdrStream_deserializePrimitiveArray(&in.stream, shortsBack, 3, QAVCdr_UNSIGNED_SHORT_KIND));
        ASSERT_TRUE(QAVCdrStream_deserializePrimitiveArray(&in.stream, doublesBack, 2, QAVCdr_DOUBLE_KIND));
        // Comparing memory instead of values demands identical bits, which is stricter than == for
        // doubles.
        EXPECT_EQ(memcmp(shortsBack, shorts, sizeof(shorts)), 0);
        EXPECT_EQ(memcmp(doublesBack, doubles, sizeof(doubles)), 0);
    }
}

TEST(CdrStream, ArrayEdgeCases) {
    const int32_t longs[4] = {1, 2, 3, 4};
    // Native arrays start exactly at the position, even an odd one.
    CdrTestStream native(20);
    ASSERT_TRUE(QAVCdrStream_incrementCurrentPosition(&native.stream, 1));
    // The 4 longs occupy offsets 1 to 16. An aligned array would start at 4 and end at 20, which
    // also fits this buffer, so it is the expected octets and not a lack of room that tells the
    // two apart. The octet stepped over at the start keeps the fill value.
    ASSERT_TRUE(QAVCdrStream_serializePrimitiveArrayNative(&native.stream, longs, 4, QAVCdr_LONG_KIND));
    EXPECT_TRUE(native.wrote({U, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4}));
    CdrTestStream nativeIn(native.octets, BE);
    int32_t back[4] = {};
    // The reader has to be moved to the same offset by hand, since a native array carries no
    // alignment that would lead it there.
    ASSERT_TRUE(QAVCdrStream_incrementCurrentPosition(&nativeIn.stream, 1));
    ASSERT_TRUE(QAVCdrStream_deserializePrimitiveArrayNative(&nativeIn.stream, back, 4, QAVCdr_LONG_KIND));
    EXPECT_EQ(memcmp(back, longs, sizeof(longs)), 0);

    // A count of 0 still aligns; 1-octet kinds never align.
    CdrTestStream empty(8);
    // The octet at 0 is followed by an empty long array that moves the position to 4. The second
    // octet goes to 4 and the two chars directly to 5 and 6, giving 7 octets in total.
    ASSERT_TRUE(QAVCdrStream_serializeOctet(&empty.stream, 9));
    ASSERT_TRUE(QAVCdrStream_serializePrimitiveArray(&empty.stream, longs, 0, QAVCdr_LONG_KIND));
    EXPECT_EQ(empty.offset(), 4);
    ASSERT_TRUE(QAVCdrStream_serializeOctet(&empty.stream, 9));
    ASSERT_TRUE(QAVCdrStream_serializePrimitiveArray(&empty.stream, "ab", 2, QAVCdr_CHAR_KIND));
    EXPECT_TRUE(empty.wrote({9, F, F, F, 9, 'a', 'b'}));

    // Room for 3 of 4 elements: nothing is written.
    CdrTestStream tight(12);
    // Four longs need 16 octets and the buffer has 12. The whole size has to be checked before the
    // first element is stored, since checking element by element would leave three longs behind
    // and the fill value would be gone.
    EXPECT_FALSE(QAVCdrStream_serializePrimitiveArray(&tight.stream, longs, 4, QAVCdr_LONG_KIND));
    EXPECT_EQ(tight.offset(), 0);
    EXPECT_EQ(tight.octets, CdrOctets(12, U));
    // The count is signed, so a negative one has to be refused explicitly; converted to an
    // unsigned size it would become huge.
    EXPECT_FALSE(QAVCdrStream_serializePrimitiveArray(&tight.stream, longs, -1, QAVCdr_LONG_KIND));

    // An unknown kind has size 0: nothing to write, but it cannot be swapped.
    CdrTestStream little(4, LE);
    // Swapping comes into play only when the stream order differs from the host order. The two
    // opposite results for the same unknown kind therefore go with a little-endian host.
    EXPECT_TRUE(QAVCdrStream_serializePrimitiveArray(&little.stream, longs, 4, (QAVCdrPrimitiveKind)14));
    EXPECT_EQ(little.offset(), 0);
    CdrTestStream big(4, BE);
    EXPECT_FALSE(QAVCdrStream_serializePrimitiveArray(&big.stream, longs, 4, (QAVCdrPrimitiveKind)14));
}

TEST(CdrStream, PrimitiveSequences) {
    const uint16_t shorts[2] = {1, 2};
    const int64_t wide[1] = {-1};
    // The buffer is exactly as long as the expected list, 40 octets. Any extra padding would make
    // one of the writes fail.
    CdrTestStream out(40);
    ASSERT_TRUE(QAVCdrStream_serializePrimitiveSequence(&out.stream, shorts, 2, 2, QAVCdr_SHORT_KIND));
    ASSERT_TRUE(QAVCdrStream_serializePrimitiveSequence(&out.stream, wide, 1, 1, QAVCdr_LONG_LONG_KIND));
    // An empty sequence is its count only; the double after it aligns on its own.
    ASSERT_TRUE(QAVCdrStream_serializePrimitiveSequence(&out.stream, nullptr, 0, 0, QAVCdr_DOUBLE_KIND));
    // The empty sequence puts its count at 24 to 27. The double needs a multiple of 8, so 4
    // padding octets follow and it occupies 32 to 39.
    const double one = 1.0;
    ASSERT_TRUE(QAVCdrStream_serializePrimitive(&out.stream, &one, QAVCdr_DOUBLE_KIND));
    const CdrOctets expected = {
        0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00, 0x02,  // count 2, shorts right after the count
        0x00, 0x00, 0x00, 0x01, F,    F,    F,    F,     // count 1, padding to 8
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  // -1
        0x00, 0x00, 0x00, 0x00, F,    F,    F,    F,     // empty sequence, then padding of the double
        0x3F, 0xF0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 1.0
    };
    EXPECT_TRUE(out.wrote(expected));

    CdrTestStream in(expected, BE);
    uint16_t shortsBack[2] = {};
    int64_t wideBack[1] = {};
    double doubles[1] = {};
    // The start value 99 matches none of the expected counts, so the checks below can pass only if
    // the reader stored the length itself.
    uint32_t length = 99;
    ASSERT_TRUE(
        QAVCdrStream_deserializePrimitiveSequence(&in.stream, shortsBack, &length, 2, QAVCdr_SHORT_KIND));
    EXPECT_EQ(length, 2u);
    ASSERT_TRUE(
        QAVCdrStream_deserializePrimitiveSequence(&in.stream, wideBack, &length, 1, QAVCdr_LONG_LONG_KIND));
    EXPECT_EQ(wideBack[0], -1);
    ASSERT_TRUE(
        QAVCdrStream_deserializePrimitiveSequence(&in.stream, doubles, &length, 1, QAVCdr_DOUBLE_KIND));
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(shortsBack[1], 2);
}

TEST(CdrStream, HostileSequenceCountsAreRefused) {
    struct Case {
        const char *name;
        CdrOctets input;
        uint32_t maximum;
        QAVCdrPrimitiveKind kind;
        // What the caller's length variable holds after the refusal. A count that could be read is
        // stored even though the call fails, so callers must test the result before using the
        // length; only the truncated count leaves the initial 77.
        uint32_t storedLength;
    };
    // In the second row, 3 shorts need 6 octets and 4 are left. In the fourth, 0xFFFFFFFF x 16
    // wraps to 0xFFFFFFF0 in 32 bits. Both wrapping rows set the maximum to 0xFFFFFFFF, so that
    // the check against the maximum can't stop them and the check against the remaining octets has
    // to.
    const Case cases[] = {
        {"count above the maximum", {0, 0, 0, 3, 0, 1, 0, 2, 0, 3}, 2, QAVCdr_SHORT_KIND, 3},
        {"count beyond the end", {0, 0, 0, 3, 0, 1, 0, 2}, 10, QAVCdr_SHORT_KIND, 3},
        // 0x40000000 x 4 octets wraps to 0 in 32 bits.
        {"count x size wraps 32 bits", {0x40, 0, 0, 0, 1, 2, 3, 4}, 0xFFFFFFFF, QAVCdr_LONG_KIND, 0x40000000},
        {"count 0xFFFFFFFF",
         {0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4},
         0xFFFFFFFF,
         QAVCdr_LONG_DOUBLE_KIND,
         0xFFFFFFFF},
        {"count truncated", {0, 0, 0}, 10, QAVCdr_OCTET_KIND, 77},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CdrTestStream in(c.input, BE);
        // The marker octets reveal a partial copy: a refused sequence must not deliver even those
        // elements that were present in the input.
        uint8_t destination[8] = {0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A};
        uint32_t length = 77;
        EXPECT_FALSE(
            QAVCdrStream_deserializePrimitiveSequence(&in.stream, destination, &length, c.maximum, c.kind));
        EXPECT_EQ(length, c.storedLength);
        EXPECT_EQ(CdrOctets(destination, destination + 8), CdrOctets(8, 0x5A));

        CdrTestStream wide(c.input, BE);
        // Room for two elements is less than several of the counts and maxima in the table, so the
        // reader must refuse before storing more than fits. The same rows work here because this
        // reader also begins with a 32-bit count.
        uint32_t wideDestination[2] = {};
        EXPECT_FALSE(QAVCdrStream_deserializeLongArray(&wide.stream, wideDestination, c.maximum));
    }

    // The wide-string reader: count includes the terminating zero character.
    CdrTestStream in(CdrOctets{2, 0, 0, 0, 0x41, 0, 0, 0, 0, 0, 0, 0}, LE);
    // Three places are offered for a count of 2. The last one keeps 0xFFFF, which shows that the
    // reader stores as many characters as the count says and doesn't fill up to the maximum.
    uint32_t characters[3] = {0xFFFF, 0xFFFF, 0xFFFF};
    ASSERT_TRUE(QAVCdrStream_deserializeLongArray(&in.stream, characters, 3));
    EXPECT_EQ(characters[0], 0x41u);
    EXPECT_EQ(characters[1], 0u);
    EXPECT_EQ(characters[2], 0xFFFFu);
}

// ---- structured elements ----

struct Point {
    int32_t x;
    int32_t y;
};

// Element function for writing; the context is the test's call counter. It is raised before any
// work is done, so a call that fails is counted too. The && turns the first failed write into the
// result 0 and skips the second.
int pointWriter(void *context, void *element, QAVCdrStream *stream, int, int, void *) {
    ++*static_cast<int *>(context);
    const Point *p = static_cast<const Point *>(element);
    return QAVCdrStream_serializeLong(stream, p->x) && QAVCdrStream_serializeLong(stream, p->y);
}

// Counterpart of pointWriter with the same counting. If y can't be read, x has already been
// stored, so an element may be half filled when the walk ends with a failure.
int pointReader(void *context, void *element, QAVCdrStream *stream, int, int, void *) {
    ++*static_cast<int *>(context);
    Point *p = static_cast<Point *>(element);
    return QAVCdrStream_deserializeLong(stream, &p->x) && QAVCdrStream_deserializeLong(stream, &p->y);
}

TEST(CdrStream, StructuredArraysAndSequencesGoThroughTheElementFunction) {
    Point points[3] = {{1, 2}, {3, 4}, {5, 6}};
    // The size is exact: 4 octets for the count and 3 x 8 for the points. The count is written
    // separately because the array walk emits elements only, while the sequence reader further
    // down expects a count in front.
    CdrTestStream out(28);
    int calls = 0;
    ASSERT_TRUE(QAVCdrStream_serializeUnsignedLong(&out.stream, 3));
    ASSERT_TRUE(QAVCdrStream_forEachArrayElement(&out.stream, points, 3, sizeof(Point), pointWriter, 0, 0,
                                                 &calls, nullptr));
    EXPECT_EQ(calls, 3);
    EXPECT_TRUE(
        out.wrote({0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 5, 0, 0, 0, 6}));

    Point back[3] = {};
    uint32_t length = 0;
    calls = 0;
    CdrTestStream in(out.octets, BE);
    ASSERT_TRUE(QAVCdrStream_deserializeNonPrimitiveSequence(&in.stream, back, &length, 3, sizeof(Point),
                                                             pointReader, 0, 0, &calls, nullptr));
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(back[2].y, 6);

    // Truncated: the third element fails and stops the walk.
    CdrOctets truncated(out.octets.begin(), out.octets.end() - 2);
    // Of the 28 octets, 26 remain. The third point starts at 20, its x is complete, and y at 24
    // finds only 2 octets. The count of 3 is still plausible, so the error shows up inside the
    // third call, and calls ends at 3.
    CdrTestStream shortIn(truncated, BE);
    calls = 0;
    EXPECT_FALSE(QAVCdrStream_deserializeNonPrimitiveSequence(
        &shortIn.stream, back, &length, 3, sizeof(Point), pointReader, 0, 0, &calls, nullptr));
    EXPECT_EQ(calls, 3);

    // A count above the maximum, or above the octets left, calls nothing.
    struct Hostile {
        CdrOctets input;
        uint32_t maximum;
    };
    // The first row exceeds its maximum, 4 against 3. The second allows any count, but claims
    // 0x7FFFFFFF elements with 4 octets left; as the largest positive 32-bit signed number it
    // would also pass a test for negative counts.
    const Hostile hostile[] = {{{0, 0, 0, 4, 0, 0, 0, 0}, 3},
                               {{0x7F, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}, 0xFFFFFFFF}};
    for (const Hostile &h : hostile) {
        CdrTestStream in(h.input, BE);
        calls = 0;
        EXPECT_FALSE(QAVCdrStream_deserializeNonPrimitiveSequence(
            &in.stream, back, &length, h.maximum, sizeof(Point), pointReader, 0, 0, &calls, nullptr));
        EXPECT_EQ(calls, 0);
    }
}

// ---- strings ----

TEST(CdrStream, StringWriter) {
    struct Case {
        const char *name;
        const char *text;
        uint32_t maximum;
        uint8_t order;
        bool ok;
        CdrOctets expected;
    };
    // The length word includes the terminating NUL, so "" has length 1 and one octet of text,
    // while a null pointer has length 0 and none. The maximum counts the NUL too: "abcd" needs 5
    // and is refused at 4 before the length is written. The 11-character text needs 12 octets
    // after a 4-octet length word, but only 8 are left.
    const Case cases[] = {
        {"empty", "", 10, BE, true, {0, 0, 0, 1, 0}},
        {"NULL", nullptr, 10, BE, true, {0, 0, 0, 0}},
        {"little-endian", "ab", 10, LE, true, {3, 0, 0, 0, 'a', 'b', 0}},
        {"maximum - 1 characters", "abc", 4, BE, true, {0, 0, 0, 4, 'a', 'b', 'c', 0}},
        {"one character more", "abcd", 4, BE, false, {}},
        {"no room for the text", "abcdefghijk", 100, BE, false, {0, 0, 0, 12}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CdrTestStream out(12, c.order);
        EXPECT_EQ(QAVCdrStream_serializeString(&out.stream, c.text, c.maximum), c.ok ? 1 : 0);
        if (c.ok) {
            EXPECT_TRUE(out.wrote(c.expected));
        } else {
            // Nothing but, at most, the length word.
            EXPECT_TRUE(CdrTest_octetsEqual(c.expected, out.octets.data(), c.expected.size()));
            // The octet right behind the permitted output must still hold the fill value: index 0
            // for the text over the maximum, index 4 for the one without room.
            EXPECT_EQ(out.octets[c.expected.size()], U);
        }
    }
}

TEST(CdrStream, StringReaderRefusesHostileInput) {
    struct Case {
        const char *name;
        CdrOctets input;
        uint8_t order;
        uint32_t maximum;
        bool ok;
        std::string text;
    };
    // Two limits apply to the length, the caller's maximum and the octets left in the stream. A
    // length of 8 with 3 octets left passes the maximum of 100 and fails on the second limit. Text
    // without a final NUL is refused, since the caller could not use it as a C string.
    const Case cases[] = {
        {"text", {0, 0, 0, 3, 'h', 'i', 0}, BE, 8, true, "hi"},
        {"text little-endian", {3, 0, 0, 0, 'h', 'i', 0}, LE, 8, true, "hi"},
        {"length 0 reads as empty", {0, 0, 0, 0}, BE, 8, true, ""},
        {"length = maximum", {0, 0, 0, 3, 'h', 'i', 0}, BE, 3, true, "hi"},
        {"length above the maximum", {0, 0, 0, 3, 'h', 'i', 0}, BE, 2, false, ""},
        {"length beyond the end", {0, 0, 0, 8, 'h', 'i', 0}, BE, 100, false, ""},
        {"length 0xFFFFFFFF", {0xFF, 0xFF, 0xFF, 0xFF, 'h', 'i', 0}, BE, 0xFFFFFFFF, false, ""},
        {"last octet is not NUL", {0, 0, 0, 3, 'h', 'i', '!'}, BE, 8, false, ""},
        {"length word truncated", {0, 0, 0}, BE, 8, false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CdrTestStream in(c.input, c.order);
        char destination[8];
        // With every octet set to 'Z', a length of 0 can read as empty only if the reader stores a
        // NUL itself. In the refused rows, the missing NUL must be noticed in the stream before
        // anything is copied.
        memset(destination, 'Z', sizeof(destination));
        ASSERT_EQ(QAVCdrStream_deserializeString(&in.stream, destination, c.maximum), c.ok ? 1 : 0);
        if (c.ok) {
            EXPECT_EQ(std::string(destination), c.text);
        } else {
            EXPECT_EQ(destination[0], 'Z');  // the destination is not touched
        }
    }
}

// ---- heap streams ----

const QAVOsapiHeapSystemAllocator FAILING_ALLOCATOR = {
    [](size_t) -> void * { return nullptr; },
    [](void *, size_t) -> void * { return nullptr; },
    [](void *block) { free(block); },
};

TEST(CdrStream, NewStreamDefaultsAndAllocationFailure) {
    QAVCdrStream *stream = QAVCdrStream_new();
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->byteOrder, LE);
    EXPECT_EQ(stream->hostByteOrder, QAVCdr_HOST_BYTE_ORDER);
    // Swapping depends on the host: a new stream is little-endian, so it swaps only on a host with
    // the other order.
    EXPECT_EQ(stream->needByteSwap, QAVCdr_HOST_BYTE_ORDER == LE ? 0 : 1);
    EXPECT_EQ(stream->encapsulationId, QAVCdr_ENCAPSULATION_ID_CDR_LE);
    EXPECT_EQ(stream->buffer, nullptr);
    QAVCdrStream_delete(stream);
    // Deleting a null stream has to be harmless, so that cleanup code can call it without a test.
    QAVCdrStream_delete(nullptr);

    LogCapture capture(&QAVLog_g_maskCdr);
    // The failing allocator is in place for just this one call and is taken out before the checks.
    // The capture is created earlier so that it sees the message logged during the failure.
    QAVOsapiHeap_setSystemAllocator(&FAILING_ALLOCATOR);
    QAVCdrStream *failed = QAVCdrStream_new();
    QAVOsapiHeap_setSystemAllocator(nullptr);
    EXPECT_EQ(failed, nullptr);
    // The size comes from sizeof, so the expected message stays right when members are added to
    // the structure.
    const std::string expected = "QAVCdrStream_new:no space on heap for structure of size " +
                                 std::to_string(sizeof(QAVCdrStream)) + " bytes\n";
    EXPECT_TRUE(capture.contains(expected)) << capture.text();
}

// ---- MD5 ----

std::string hex(const unsigned char *octets, size_t length) {
    std::string out;
    // Two hex digits and the NUL that snprintf appends.
    char cell[3];
    for (size_t i = 0; i < length; ++i) {
        snprintf(cell, sizeof(cell), "%02x", octets[i]);
        out += cell;
    }
    return out;
}

struct Md5Vector {
    const char *message;
    const char *digest;
};

// The test suite of RFC 1321.
const Md5Vector RFC1321_VECTORS[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(CdrMd5, Rfc1321TestSuite) {
    for (const Md5Vector &v : RFC1321_VECTORS) {
        SCOPED_TRACE(v.message);
        unsigned char digest[16];
        // The length comes from strlen, so the NUL is not part of the digest; the empty message is
        // passed with length 0.
        QAVCdrMd5_compute(v.message, strlen(v.message), digest);
        EXPECT_EQ(hex(digest, 16), v.digest);

        // Fed one octet at a time, across every block boundary.
        QAVCdrMd5State md5;
        QAVCdrMd5_init(&md5);
        // For the empty message the loop does not run, which tests finish directly after init. The
        // 80-character message crosses the 64-octet block boundary, and the 62-character one fits
        // a block but leaves no room there for MD5's padding and 8-octet length.
        for (size_t i = 0; i < strlen(v.message); ++i) {
            QAVCdrMd5_update(&md5, v.message + i, 1);
        }
        QAVCdrMd5_finish(&md5, digest);
        EXPECT_EQ(hex(digest, 16), v.digest);
    }
}

TEST(CdrMd5, ChunkedUpdatesMatchOneStep) {
    std::vector<unsigned char> message(1000);
    for (size_t i = 0; i < message.size(); ++i) {
        // The factor 7 is odd, so the values repeat only after 256 octets and neighbouring
        // 64-octet blocks differ; a block that is skipped or hashed twice changes the digest.
        message[i] = (unsigned char)(i * 7 + 3);
    }
    unsigned char whole[16];
    QAVCdrMd5_compute(message.data(), message.size(), whole);
    // The sizes lie around the limits of MD5: blocks have 64 octets, and the message length starts
    // at octet 56 of the last one. Chunks of 65 and 127 complete a block and leave a rest to be
    // kept for the next update.
    for (size_t chunk : {55u, 56u, 63u, 64u, 65u, 127u}) {
        SCOPED_TRACE(chunk);
        QAVCdrMd5State md5;
        QAVCdrMd5_init(&md5);
        for (size_t at = 0; at < message.size(); at += chunk) {
            // The last chunk is usually shorter: with 64, fifteen full chunks cover 960 octets and
            // the final one has 40. Without the min, the update would read past the vector.
            QAVCdrMd5_update(&md5, message.data() + at, std::min(chunk, message.size() - at));
        }
        unsigned char digest[16];
        QAVCdrMd5_finish(&md5, digest);
        EXPECT_EQ(hex(digest, 16), hex(whole, 16));
    }
}

TEST(CdrMd5, StreamDigestCoversBufferStartToPosition) {
    // From the buffer start, not from the origin the encapsulation header moved.
    CdrTestStream s(16);
    ASSERT_TRUE(
        QAVCdrStream_serializeEncapsulationHeader(&s.stream, QAVCdr_ENCAPSULATION_ID_CDR_BE, nullptr));
    ASSERT_TRUE(QAVCdrStream_serializeString(&s.stream, "abc", 10));
    unsigned char digest[16];
    QAVCdrStream_computeMD5(&s.stream, digest);
    unsigned char expected[16];
    // Twelve octets are 4 for the header, 4 for the string length and 4 for "abc" with its NUL.
    // Starting at the moved origin would leave out the first 4.
    QAVCdrMd5_compute(s.octets.data(), 12, expected);
    EXPECT_EQ(hex(digest, 16), hex(expected, 16));

    // A filter expression digested without its NUL is plain MD5 of its text.
    char text[] = "message digest";
    CdrTestStream over(0);
    // The stream now works directly on the local array, which must outlive its use. The window
    // ends before the NUL, because strlen does not count it.
    QAVCdrStream_setBuffer(&over.stream, text, (int32_t)strlen(text));
    // The digest ends at the position and not at the end of the window, so the position must first
    // be moved over the 14 characters; otherwise the digest would be that of an empty message.
    ASSERT_TRUE(QAVCdrStream_incrementCurrentPosition(&over.stream, (int32_t)strlen(text)));
    QAVCdrStream_computeMD5(&over.stream, digest);
    EXPECT_EQ(hex(digest, 16), "f96b697d7cb7938d525a2f31aaf161d0");
}

}  // namespace
