// The filter sample type: its layout, the decoding of serialized samples in both byte orders
// (selected union members, base types, sparse entries, strings and sequences with and without
// bounds), input that runs short or lies about its lengths, the types that cannot be filtered,
// and a failed allocation at every step releasing everything made before it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dds_c/sql/filter_sample.h"
#include "dds_c/tests/sql_filter_sample_fixture.h"
#include "dds_c/types/dds_log.h"
#include "platform/tests/failing_heap.h"
#include "platform/tests/log_capture.h"

using namespace sqltest;

namespace {

const uint8_t BYTE_ORDERS[] = {QAVCdr_LITTLE_ENDIAN, QAVCdr_BIG_ENDIAN};
// The sequence record's size is taken from the compiler, so the expected offsets of members behind
// a sequence follow the platform.
const uint32_t SEQ = (uint32_t)sizeof(DDS_Sequence);

// Lists the plug-in's own members in declared order. Members of a base type are not in it, and
// neither are sparse members that are not required, so an index here can differ from the position
// in the type code.
std::vector<uint32_t> memberOffsets(const DDS_SqlTypeSupport_DynamicPlugin *plugin) {
    std::vector<uint32_t> offsets;
    for (uint32_t i = 0; i < plugin->member_count; ++i) {
        offsets.push_back(plugin->members[i].offset);
    }
    return offsets;
}

// One type with the total size and the member offsets its plug-in must report.
struct LayoutCase {
    const char *label;
    const DDS_TypeCode *type;
    uint32_t size;
    std::vector<uint32_t> offsets;
};

TEST(SqlFilterSample, LaysOutEachKindAtItsAlignment) {
    Types t;
    const DDS_TypeCode *point =
        t.structure("Point", {{"x", &DDS_PrimitiveTc_long}, {"y", &DDS_PrimitiveTc_long}});
    const DDS_TypeCode *inner =
        t.structure("Inner", {{"a", &DDS_PrimitiveTc_char}, {"b", &DDS_PrimitiveTc_long}});
    // The 8-octet discriminator comes first and x follows at 8. That ends at 9, which the
    // discriminator's alignment rounds up to 16.
    const DDS_TypeCode *wideUnion =
        t.unionType("W", &DDS_PrimitiveTc_longlong, -1, {{"x", &DDS_PrimitiveTc_char, {1}}});
    // The char at 0 and the double at 8 make 16 octets, so the first member of a type derived from
    // it lands at 16.
    const DDS_TypeCode *base =
        t.value("Base", nullptr, {{"a", &DDS_PrimitiveTc_char}, {"b", &DDS_PrimitiveTc_double}});
    // Each member goes to the next multiple of its alignment, and the total is rounded up to the
    // largest one. ShapeType has a pointer at 0 and longs at 8, 12 and 16, which ends at 20 and
    // rounds to 24. Union members do not share storage: with a long discriminator, a sits at 8 and
    // b at 16. The 2 by 3 array of longs takes 24 octets in place from offset 4, giving 28, while
    // an array declared as a pointer takes three 8-octet pointers from 8, giving 32.
    const std::vector<LayoutCase> cases = {
        {"ShapeType: color's pointer first", t.shape(), 24, {0, 8, 12, 16}},
        {"union {long d; short a; double b}",
         t.unionType("U", &DDS_PrimitiveTc_long, -1,
                     {{"a", &DDS_PrimitiveTc_short, {1}}, {"b", &DDS_PrimitiveTc_double, {2}}}),
         24,
         {8, 16}},
        {"union with an octet discriminator",
         t.unionType("O", &DDS_PrimitiveTc_octet, -1, {{"a", &DDS_PrimitiveTc_long, {1}}}),
         8,
         {4}},
        {"union rounded to its 64-bit discriminator", wideUnion, 16, {8}},
        {"padding before a double",
         t.structure(
             "P",
             {{"c", &DDS_PrimitiveTc_char}, {"d", &DDS_PrimitiveTc_double}, {"s", &DDS_PrimitiveTc_short}}),
         24,
         {0, 8, 16}},
        {"nested struct at its own alignment",
         t.structure("N", {{"c", &DDS_PrimitiveTc_char}, {"inner", inner}}),
         12,
         {0, 4}},
        {"sequence record and string pointer",
         t.structure("S", {{"o", &DDS_PrimitiveTc_octet},
                           {"s", t.sequence(5, &DDS_PrimitiveTc_long)},
                           {"t", t.string(8)}}),
         8 + SEQ + 8,
         {0, 8, 8 + SEQ}},
        {"two-dimensional array in place",
         t.structure("M", {{"s", &DDS_PrimitiveTc_short}, {"m", t.array({2, 3}, &DDS_PrimitiveTc_long)}}),
         28,
         {0, 4}},
        {"pointer member",
         t.structure("R", {{"c", &DDS_PrimitiveTc_char}, {"p", point, false, true}}),
         16,
         {0, 8}},
        {"array declared as a pointer holds pointers",
         t.structure(
             "A", {{"c", &DDS_PrimitiveTc_char}, {"arr", t.array({3}, &DDS_PrimitiveTc_long), false, true}}),
         32,
         {0, 8}},
        {"pointer alias",
         t.structure("L", {{"c", &DDS_PrimitiveTc_char}, {"l", t.alias("LP", &DDS_PrimitiveTc_long, true)}}),
         16,
         {0, 8}},
        {"value type: base first", t.value("Derived", base, {{"c", &DDS_PrimitiveTc_short}}), 24, {16}},
        {"union member placed by its discriminator",
         t.structure("K", {{"c", &DDS_PrimitiveTc_char}, {"u", wideUnion}}),
         24,
         {0, 8}},
        {"sparse: required single members only",
         t.sparse("Sp", nullptr,
                  {{"a", &DDS_PrimitiveTc_long, 1},
                   {"b", &DDS_PrimitiveTc_double, 2, 0},
                   {"c", &DDS_PrimitiveTc_short, 3}}),
         8,
         {0, 4}},
    };
    for (const LayoutCase &c : cases) {
        SCOPED_TRACE(c.label);
        FilterSample sample(c.type);
        // Stops the test here, because the reads below follow the plug-in pointer.
        ASSERT_TRUE(sample.ready());
        EXPECT_EQ(sample.size(), c.size);
        // The type tree and the plug-in each hold a size, and the two have to agree.
        EXPECT_EQ(sample.type()->size, c.size);
        EXPECT_EQ(memberOffsets(sample.plugin()), c.offsets);
    }
}

TEST(SqlFilterSample, DecodesShapeTypeInBothByteOrders) {
    Types t;
    for (uint8_t order : BYTE_ORDERS) {
        SCOPED_TRACE(order);
        // A new sample for each byte order, so values from the first pass cannot make the second
        // one succeed.
        FilterSample shape(t.shape());
        ASSERT_TRUE(shape.ready());
        // The string buffer is allocated by initialization, before anything is decoded: 128
        // characters and the terminating 0.
        EXPECT_EQ(DDS_SqlTypeSupport_get_string_capacity(shape.at<const char *>(0)), 129u);
        EXPECT_EQ(shape.text(0), "");
        Cdr cdr(order);
        // On the wire the string takes 4 + 5 octets, is padded to 12, and the three longs end at
        // 24. The value 0x01020304 has four different octets, so a missed swap would read as
        // 0x04030201.
        cdr.string("BLUE").longValue(-7).longValue(0x01020304).longValue(30);
        // Ending at the writer's position shows that no octets were skipped or left over.
        EXPECT_EQ(shape.decode(cdr), cdr.position());
        EXPECT_EQ(shape.text(0), "BLUE");
        EXPECT_EQ(shape.at<int32_t>(8), -7);
        EXPECT_EQ(shape.at<int32_t>(12), 0x01020304);
        EXPECT_EQ(shape.at<int32_t>(16), 30);
    }
}

TEST(SqlFilterSample, StringsFillTheirBoundAndNoMore) {
    Types t;
    FilterSample shape(t.shape());
    ASSERT_TRUE(shape.ready());
    const std::string full(128, 'c');
    // This first decode also leaves 1, 2 and 3 in the numbers, which the next one must not
    // overwrite.
    shape.decode(Cdr().string(full).longValue(1).longValue(2).longValue(3));
    EXPECT_EQ(shape.text(0), full);
    // One character over the bound: the string reads empty and what follows is not read out of place.
    shape.decode(Cdr().string(full + "c").longValue(9).longValue(9).longValue(9));
    EXPECT_EQ(shape.text(0), "");
    // x still holds 1 from the previous sample; a 9 here would mean that decoding went on after
    // the refused string.
    EXPECT_EQ(shape.at<int32_t>(8), 1);
}

TEST(SqlFilterSample, ShortInputLeavesTheRestAsItWas) {
    Types t;
    FilterSample shape(t.shape());
    ASSERT_TRUE(shape.ready());
    // Gives every member a known earlier value, so that an untouched member can be told from one
    // that was read.
    shape.decode(Cdr().string("RED").longValue(1).longValue(2).longValue(3));
    // "GREEN" takes 4 + 6 octets and is padded to 12. x fills 12 to 15 and y 16 to 19, so the cut
    // at 18 leaves half of y.
    const std::vector<char> full = Cdr().string("GREEN").longValue(10).longValue(20).longValue(30).bytes();
    // Cut inside y: color and x are new, y and shapesize keep the previous sample's values.
    shape.decode(std::vector<char>(full.begin(), full.begin() + 18), QAVCdr_LITTLE_ENDIAN);
    EXPECT_EQ(shape.text(0), "GREEN");
    EXPECT_EQ(shape.at<int32_t>(8), 10);
    EXPECT_EQ(shape.at<int32_t>(12), 2);
    EXPECT_EQ(shape.at<int32_t>(16), 3);
    // Nothing at all: the string is emptied before it is read, the numbers stay.
    shape.decode(std::vector<char>(), QAVCdr_LITTLE_ENDIAN);
    EXPECT_EQ(shape.text(0), "");
    EXPECT_EQ(shape.at<int32_t>(8), 10);
}

TEST(SqlFilterSample, DecodesOnlyTheSelectedUnionMember) {
    Types t;
    // The default index 2 names c, so a discriminator that matches none of the labels 1, 3, 2 and
    // 7 selects c.
    const DDS_TypeCode *u = t.unionType("U", &DDS_PrimitiveTc_long, 2,
                                        {{"a", &DDS_PrimitiveTc_short, {1, 3}},
                                         {"b", &DDS_PrimitiveTc_double, {2}},
                                         {"c", &DDS_PrimitiveTc_long, {7}}});
    // Each row gives the expected content of the whole sample. The one member that is not 0 is
    // also the one written to the wire.
    struct {
        const char *label;
        int32_t discriminator;
        int16_t a;
        double b;
        int32_t c;
    } const cases[] = {
        {"b selected", 2, 0, 2.5, 0},
        {"a by its second label", 3, 77, 0, 0},
        {"no label: the default member", 9, 0, 0, 77},
    };
    for (uint8_t order : BYTE_ORDERS) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.label) + (order == QAVCdr_BIG_ENDIAN ? " BE" : " LE"));
            // A new sample starts with its members at 0, so the members that were not selected can
            // be checked for having stayed untouched.
            FilterSample sample(u);
            ASSERT_TRUE(sample.ready());
            Cdr cdr(order);
            cdr.longValue(c.discriminator);
            // Finds the member to write by its nonzero value; a row that expected 0 from its
            // selected member would write the wrong kind.
            if (c.b != 0) {
                cdr.doubleValue(c.b);
            } else if (c.a != 0) {
                cdr.shortValue(c.a);
            } else {
                cdr.longValue(c.c);
            }
            // With b selected, the wire holds the long, 4 octets of padding and the double, 16
            // octets in all; the other members take no room there.
            EXPECT_EQ(sample.decode(cdr), cdr.position());
            EXPECT_EQ(sample.at<int32_t>(0), c.discriminator);
            // The offsets are fixed by the layout: the discriminator at 0, then a at 8, b at 16
            // and c at 24, each in its own slot.
            EXPECT_EQ(sample.at<int16_t>(8), c.a);
            EXPECT_EQ(sample.at<double>(16), c.b);
            EXPECT_EQ(sample.at<int32_t>(24), c.c);
        }
    }
}

TEST(SqlFilterSample, UnionWithoutDefaultReadsOnlyItsDiscriminator) {
    Types t;
    // The member after the union shows where decoding of the union stopped. The union takes 8
    // octets, the octet discriminator at 0 and a at 4, so it lies at 8.
    FilterSample sample(t.structure("S", {{"u", t.unionType("U", &DDS_PrimitiveTc_octet, -1,
                                                            {{"a", &DDS_PrimitiveTc_long, {(DDS_Long)-23}}})},
                                          {"after", &DDS_PrimitiveTc_octet}}));
    ASSERT_TRUE(sample.ready());
    // A one-octet discriminator reads unsigned: 0xE9 is the label -23.
    sample.decode(Cdr().octet(0xE9).longValue(5).octet(8));
    EXPECT_EQ(sample.at<int32_t>(4), 5);
    EXPECT_EQ(sample.at<uint8_t>(8), 8);
    // 7 selects nothing: the next octet belongs to the member after the union.
    sample.decode(Cdr().octet(7).octet(9));
    EXPECT_EQ(sample.at<uint8_t>(0), 7);
    // a keeps the 5 from the decode before, since an unselected member is not cleared.
    EXPECT_EQ(sample.at<int32_t>(4), 5);
    EXPECT_EQ(sample.at<uint8_t>(8), 9);
}

TEST(SqlFilterSample, UnionLabelTableIsSortedAndReducedToTheDiscriminator) {
    Types t;
    // The labels lie outside the range of one octet on purpose. Modulo 256, -23 becomes 233 and
    // 456 becomes 200, which creates duplicates within the union.
    const DDS_TypeCode *u = t.unionType("U", &DDS_PrimitiveTc_char, -1,
                                        {{"a", &DDS_PrimitiveTc_long, {200, -23}},
                                         {"b", &DDS_PrimitiveTc_long, {5, 233}},
                                         {"c", &DDS_PrimitiveTc_long, {456}}});
    FilterSample sample(t.structure("S", {{"u", u}}));
    ASSERT_TRUE(sample.ready());
    // The union is the first member of a structure here, so its table is reached through that
    // member's type.
    const int32_t *table = sample.type()->members[0].type->label_table;
    ASSERT_NE(table, nullptr);
    // -23 and 233 are one char value: the first member keeps it. 456 reduces to 200, a's.
    const std::vector<int32_t> expected = {3, 0, 5, 1, 200, 0, 233, 0};
    EXPECT_EQ(std::vector<int32_t>(table, table + expected.size()), expected);
}

TEST(SqlFilterSample, BoundedSequencesReadEmptyUnlessWhole) {
    Types t;
    FilterSample sample(
        t.structure("S", {{"s", t.sequence(3, &DDS_PrimitiveTc_short)}, {"x", &DDS_PrimitiveTc_long}}));
    ASSERT_TRUE(sample.ready());
    // This points into the sample itself, so the same pointer serves for every decode below.
    DDS_Sequence *s = sample.sequence(0);
    // A bounded sequence has room for all its elements before the first decode.
    EXPECT_EQ(s->maximum, 3);
    EXPECT_EQ(s->owned, DDS_BOOLEAN_FALSE);
    // Remembered so that the refused inputs can be shown to keep the buffer instead of replacing
    // it.
    const void *buffer = s->contiguous_buffer;

    // A full sequence is accepted: the bound of 3 is inclusive. The count takes 4 octets and the
    // shorts 6, so two octets of padding precede x.
    sample.decode(Cdr().ulongValue(3).shortValue(1).shortValue(2).shortValue(3).longValue(4));
    EXPECT_EQ(s->length, 3);
    EXPECT_EQ(static_cast<int16_t *>(s->contiguous_buffer)[2], 3);
    EXPECT_EQ(sample.at<int32_t>(SEQ), 4);

    // Three ways for a count to be wrong: 4 is over the bound of 3, a count of 3 is followed by
    // two elements, and 0xFFFFFFFF is followed by nothing at all.
    struct {
        const char *label;
        std::vector<char> octets;
    } const refused[] = {
        {"over the bound",
         Cdr().ulongValue(4).shortValue(1).shortValue(2).shortValue(3).shortValue(4).bytes()},
        {"truncated", Cdr().ulongValue(3).shortValue(1).shortValue(2).bytes()},
        {"count past the window", Cdr().ulongValue(0xFFFFFFFF).bytes()},
    };
    // The rows run on the same sample, and the first of them starts from the length of 3 left
    // above, so the length has to be reset and not just left alone.
    for (const auto &c : refused) {
        SCOPED_TRACE(c.label);
        sample.decode(c.octets, QAVCdr_LITTLE_ENDIAN);
        EXPECT_EQ(s->length, 0);
        EXPECT_EQ(s->maximum, 3);
        EXPECT_EQ(s->contiguous_buffer, buffer);
    }
}

TEST(SqlFilterSample, UnboundedStringsAndSequencesGrowToTheSample) {
    Types t;
    // The elements hold an unbounded string of their own, so growing the list also has to set up
    // the strings inside the new elements.
    const DDS_TypeCode *element = t.structure("E", {{"name", t.string(0)}, {"v", &DDS_PrimitiveTc_long}});
    FilterSample sample(t.structure(
        "S", {{"text", t.string(0)}, {"list", t.sequence(0, element)}, {"tail", &DDS_PrimitiveTc_long}}));
    ASSERT_TRUE(sample.ready());
    // The list lies behind the string pointer at 0, and the tail behind the list's record at 8 +
    // SEQ.
    DDS_Sequence *list = sample.sequence(8);
    // Without a bound there is nothing to allocate in advance, so the sequence starts without room
    // for elements.
    EXPECT_EQ(list->maximum, 0);

    const std::string longText(1000, 'x');
    Cdr cdr;
    cdr.string(longText).ulongValue(40);
    for (int i = 0; i < 40; ++i) {
        cdr.string("element " + std::to_string(i)).longValue(i);
    }
    cdr.longValue(-1);
    EXPECT_EQ(sample.decode(cdr), cdr.position());
    EXPECT_EQ(sample.text(0), longText);
    ASSERT_EQ(list->length, 40);
    // The maximum may be larger than needed: growth is free to leave spare room, so the exact
    // number is not tested.
    EXPECT_GE(list->maximum, 40);
    // The distance between elements comes from the plug-in of the list's element type, the second
    // member's element_plugin.
    const uint32_t stride = sample.plugin()->members[1].type_plugin->element_plugin->size;
    // The last of the 40 elements is the one furthest into the grown buffer. Its name is its first
    // member, so the element's address is also that of the string pointer.
    char *e39 = static_cast<char *>(list->contiguous_buffer) + 39 * stride;
    EXPECT_STREQ(*reinterpret_cast<const char **>(e39), "element 39");
    EXPECT_EQ(sample.at<int32_t>(8 + SEQ), -1);

    // A shorter sample reuses the grown buffers.
    const void *buffer = list->contiguous_buffer;
    sample.decode(Cdr().string("ab").ulongValue(1).string("one").longValue(1).longValue(2));
    EXPECT_EQ(sample.text(0), "ab");
    EXPECT_EQ(list->length, 1);
    // The list went from 40 elements to 1 without a new allocation, since the earlier room is
    // kept.
    EXPECT_EQ(list->contiguous_buffer, buffer);

    // Counts that the octets left cannot hold grow nothing.
    sample.decode(Cdr().string("").ulongValue(1000000).longValue(0).bytes(), QAVCdr_LITTLE_ENDIAN);
    EXPECT_EQ(list->length, 0);
    EXPECT_EQ(list->contiguous_buffer, buffer);
    // A string length of 100000 with 10 octets behind it. Allocating by the claimed length before
    // checking it against the window would show in the capacity below.
    std::vector<char> lying = Cdr().ulongValue(100000).bytes();
    lying.resize(lying.size() + 10, 'y');
    sample.decode(lying, QAVCdr_LITTLE_ENDIAN);
    EXPECT_EQ(sample.text(0), "");
    // The limit is loose because the buffer still has the room it gained for the 1000 characters
    // above.
    EXPECT_LT(DDS_SqlTypeSupport_get_string_capacity(sample.at<const char *>(0)), 100000u);
}

TEST(SqlFilterSample, DecodesEveryPrimitiveKindInBothByteOrders) {
    Types t;
    // The value 5 differs from the enumerator's position, 1, so the test shows that the value is
    // what is stored.
    const DDS_TypeCode *color = t.enumeration("Color", {{(char *)"RED", 0}, {(char *)"GREEN", 5}});
    // Narrow and wide members alternate, so padding has to be worked out again and again, on the
    // wire and in the sample alike. The alias and the array stand for types that resolve to a
    // primitive.
    const DDS_TypeCode *type = t.structure("All", {{"o", &DDS_PrimitiveTc_octet},
                                                   {"s", &DDS_PrimitiveTc_short},
                                                   {"us", &DDS_PrimitiveTc_ushort},
                                                   {"l", &DDS_PrimitiveTc_long},
                                                   {"ul", &DDS_PrimitiveTc_ulong},
                                                   {"f", &DDS_PrimitiveTc_float},
                                                   {"b", &DDS_PrimitiveTc_boolean},
                                                   {"d", &DDS_PrimitiveTc_double},
                                                   {"c", &DDS_PrimitiveTc_char},
                                                   {"ll", &DDS_PrimitiveTc_longlong},
                                                   {"ull", &DDS_PrimitiveTc_ulonglong},
                                                   {"e", color},
                                                   {"wc", &DDS_PrimitiveTc_wchar},
                                                   {"ld", &DDS_PrimitiveTc_longdouble},
                                                   {"ws", t.wstring(4)},
                                                   {"al", t.alias("Meters", &DDS_PrimitiveTc_long)},
                                                   {"arr", t.array({2, 2}, &DDS_PrimitiveTc_short)}});
    unsigned char longDouble[16];
    for (int i = 0; i < 16; ++i) {
        // Sixteen different octets, so that a swap missed or made twice would show in the
        // comparison.
        longDouble[i] = (unsigned char)(i + 1);
    }
    for (uint8_t order : BYTE_ORDERS) {
        SCOPED_TRACE(order);
        FilterSample sample(type);
        ASSERT_TRUE(sample.ready());
        Cdr cdr(order);
        // The signed and unsigned neighbours carry the same bits: -2 and 0xFFFE, then -3 and
        // 0xFFFFFFFD.
        cdr.octet(0xAB)
            .shortValue(-2)
            .shortValue((int16_t)0xFFFE)
            .longValue(-3)
            .ulongValue(0xFFFFFFFD)
            .floatValue(1.5f);
        cdr.octet(1)
            .doubleValue(-2.25)
            .octet('Q')
            .longlong(-5)
            .longlong((int64_t)0x8000000000000001ull)
            .longValue(5);
        // A wide character travels as a 32-bit unit, so it is written like an unsigned long. The
        // wide string fills its bound of 4 and is followed by the 0.
        cdr.ulongValue(0x263A).longDouble(longDouble).wstring(U"abcd").longValue(42);
        cdr.shortValue(1).shortValue(2).shortValue(3).shortValue(4);
        // Later checks follow the wide string's pointer and read five units, so a decode that
        // ended early stops the test here.
        ASSERT_EQ(sample.decode(cdr), cdr.position());
        const std::vector<uint32_t> o = memberOffsets(sample.plugin());
        EXPECT_EQ(sample.at<uint8_t>(o[0]), 0xAB);
        EXPECT_EQ(sample.at<int16_t>(o[1]), -2);
        EXPECT_EQ(sample.at<uint16_t>(o[2]), 0xFFFE);
        EXPECT_EQ(sample.at<int32_t>(o[3]), -3);
        EXPECT_EQ(sample.at<uint32_t>(o[4]), 0xFFFFFFFDu);
        EXPECT_EQ(sample.at<float>(o[5]), 1.5f);
        EXPECT_EQ(sample.at<uint8_t>(o[6]), 1);
        EXPECT_EQ(sample.at<double>(o[7]), -2.25);
        EXPECT_EQ(sample.at<char>(o[8]), 'Q');
        EXPECT_EQ(sample.at<int64_t>(o[9]), -5);
        EXPECT_EQ(sample.at<uint64_t>(o[10]), 0x8000000000000001ull);
        EXPECT_EQ(sample.at<int32_t>(o[11]), 5);
        EXPECT_EQ(sample.at<uint32_t>(o[12]), 0x263Au);
        unsigned char ld[16];
        memcpy(ld, sample.sample() + o[13], 16);
        EXPECT_EQ(memcmp(ld, longDouble, 16), 0);
        const uint32_t *ws = sample.at<const uint32_t *>(o[14]);
        // The length of 5 is given on both sides, so the terminating 0 takes part in the
        // comparison; a plain literal would end before it.
        EXPECT_EQ(std::u32string(ws, ws + 5), std::u32string(U"abcd\0", 5));
        EXPECT_EQ(sample.at<int32_t>(o[15]), 42);
        // The last of the 2 by 2 shorts is element 3 of the flat array, 3 * 2 = 6 octets in.
        EXPECT_EQ(sample.at<int16_t>(o[16] + 6), 4);
    }
}

TEST(SqlFilterSample, WideStringsAreBoundedAndAlwaysTerminated) {
    Types t;
    // Both members are pointers in the sample, bounded at 0 and open at 8.
    FilterSample sample(t.structure("W", {{"bounded", t.wstring(2)}, {"open", t.wstring(0)}}));
    ASSERT_TRUE(sample.ready());
    // A count without its terminating unit still reads as a terminated string.
    Cdr cdr;
    // The bound of 2 allows a count of 3, because the count normally includes the terminating
    // unit. Here all three units are characters, so the buffer needs room for a 0 behind them.
    cdr.ulongValue(3)
        .ulongValue('x')
        .ulongValue('y')
        .ulongValue('z')
        .ulongValue(2)
        .ulongValue('p')
        .ulongValue('q');
    sample.decode(cdr);
    EXPECT_EQ(std::u32string((const char32_t *)sample.at<const uint32_t *>(0)), U"xyz");
    EXPECT_EQ(std::u32string((const char32_t *)sample.at<const uint32_t *>(8)), U"pq");
    // A count of 4 is over the 3 units that a bound of 2 allows, so the string reads empty, as a
    // narrow one does.
    sample.decode(Cdr().ulongValue(4).ulongValue('a').ulongValue('b').ulongValue('c').ulongValue('d'));
    EXPECT_EQ(std::u32string((const char32_t *)sample.at<const uint32_t *>(0)), U"");
}

TEST(SqlFilterSample, ValueTypeDecodesItsBaseFirst) {
    Types t;
    // A chain of two bases shows that decoding goes to the root first: id from Base, name from
    // Mid, then z from Leaf. The slots follow the same order, at 0, 8 and 16.
    const DDS_TypeCode *base = t.value("Base", nullptr, {{"id", &DDS_PrimitiveTc_long}});
    const DDS_TypeCode *mid = t.value("Mid", base, {{"name", t.string(8)}});
    for (uint8_t order : BYTE_ORDERS) {
        FilterSample sample(t.value("Leaf", mid, {{"z", &DDS_PrimitiveTc_short}}));
        ASSERT_TRUE(sample.ready());
        Cdr cdr(order);
        cdr.longValue(11).string("mid").shortValue(-4);
        EXPECT_EQ(sample.decode(cdr), cdr.position());
        EXPECT_EQ(sample.at<int32_t>(0), 11);
        EXPECT_EQ(sample.text(8), "mid");
        EXPECT_EQ(sample.at<int16_t>(16), -4);
    }
}

// A sparse entry list: {id, length, data} entries, each 2-aligned, ended by id 0. Each entry's
// data is written on its own, its alignment counted from its first octet.
class SparseWriter {
public:
    // Keeps a reference, so the Cdr has to live as long as the writer, which appends to whatever
    // it already holds.
    explicit SparseWriter(Cdr &cdr) : cdr_(cdr) {}
    template <class F>
    SparseWriter &entry(uint16_t id, F &&write) {
        // A separate writer in the same byte order gives the length before the header is written,
        // and starts its alignment at 0.
        Cdr data(cdr_.byteOrder());
        write(data);
        // The data may end at an odd offset: a string "text" takes 4 + 5 = 9 octets, so one octet
        // of padding comes before the next id.
        cdr_.align(2);
        // raw() copies the finished octets unchanged. Writing the values to the outer stream again
        // would align them to that stream's offsets instead of the entry's.
        cdr_.ushortValue(id).ushortValue((uint16_t)data.position()).raw(data.bytes());
        return *this;
    }
    void end() { cdr_.align(2).ushortValue(0).ushortValue(0); }

private:
    Cdr &cdr_;
};

TEST(SqlFilterSample, SparseMembersAreFoundByIdInAnyOrder) {
    Types t;
    // opt is not required, so it has no slot in the filter sample, though its entry may still
    // appear on the wire and has to be passed over.
    const DDS_TypeCode *sp = t.sparse("Sp", nullptr,
                                      {{"a", &DDS_PrimitiveTc_long, 1},
                                       {"opt", &DDS_PrimitiveTc_long, 2, 0},
                                       {"d", &DDS_PrimitiveTc_double, 3},
                                       {"s", t.string(16), 4}});
    for (uint8_t order : BYTE_ORDERS) {
        SCOPED_TRACE(order);
        FilterSample sample(t.structure("Outer", {{"sp", sp}, {"after", &DDS_PrimitiveTc_long}}));
        ASSERT_TRUE(sample.ready());
        Cdr cdr(order);
        // The ids come as 4, 2, 3, 1, while the slots are in the order 1, 3, 4. The reader
        // therefore has to look up each member by id and cannot rely on their order.
        SparseWriter(cdr)
            .entry(4, [](Cdr &c) { c.string("text"); })
            .entry(2, [](Cdr &c) { c.longValue(99); })
            .entry(3, [](Cdr &c) { c.doubleValue(6.5); })  // at offset 26 of the stream, 0 of its entry
            .entry(1, [](Cdr &c) { c.longValue(-8); })
            .end();
        cdr.longValue(1234);
        // After its lookups the reader has to continue behind the end entry, at the long for
        // after, wherever the last member it found was.
        EXPECT_EQ(sample.decode(cdr), cdr.position());
        // The offsets belong to the nested plug-in and skip opt: index 1 is d and index 2 is s.
        // They can be used on the outer sample directly because sp lies at offset 0.
        const std::vector<uint32_t> o = memberOffsets(sample.plugin()->members[0].type_plugin);
        EXPECT_EQ(sample.at<int32_t>(o[0]), -8);
        EXPECT_EQ(sample.at<double>(o[1]), 6.5);
        EXPECT_EQ(sample.text(o[2]), "text");
        EXPECT_EQ(sample.at<int32_t>(sample.plugin()->members[1].offset), 1234);
    }
}

TEST(SqlFilterSample, SparseEntriesStayInsideTheWindow) {
    Types t;
    FilterSample sample(
        t.sparse("Sp", nullptr, {{"a", &DDS_PrimitiveTc_long, 1}, {"b", &DDS_PrimitiveTc_long, 2}}));
    ASSERT_TRUE(sample.ready());
    // Set up before decoding, so that the message about the missing member is caught.
    LogCapture capture(&QAVLog_g_maskDds);
    // b's entry claims more octets than there are: not found, and a is still read.
    Cdr cdr;
    SparseWriter(cdr).entry(1, [](Cdr &c) { c.longValue(5); });
    // Writes a header by hand, since entry() would give a true length: id 2 and length 0x7FFF in
    // little-endian octets, with 4 octets of data behind it.
    cdr.octet(2).octet(0).octet(0xFF).octet(0x7F).longValue(6);
    sample.decode(cdr);
    EXPECT_EQ(sample.at<int32_t>(0), 5);
    // b was never decoded and keeps the 0 from initialization.
    EXPECT_EQ(sample.at<int32_t>(4), 0);
    EXPECT_TRUE(capture.contains("DDS_SqlTypeSupport_deserialize_Sparse:!CAN'T FIND MEMBER ID!!!!\n"));
    // An entry's data is its own window: a member cannot read into the next entry.
    Cdr shortEntry;
    // Entry 1 holds 2 octets where a long needs 4. Reading on would take in the header of entry 2.
    SparseWriter(shortEntry)
        .entry(1, [](Cdr &c) { c.shortValue(1); })
        .entry(2, [](Cdr &c) { c.longValue(7); })
        .end();
    sample.decode(shortEntry);
    // The 5 comes from the decode before: the short entry leaves a untouched, and b is still found
    // behind it.
    EXPECT_EQ(sample.at<int32_t>(0), 5);
    EXPECT_EQ(sample.at<int32_t>(4), 7);
}

TEST(SqlFilterSample, PointerMembersAndAliasesGetTheirOwnBlocks) {
    Types t;
    const DDS_TypeCode *point =
        t.structure("Point", {{"x", &DDS_PrimitiveTc_long}, {"y", &DDS_PrimitiveTc_long}});
    // Four forms of indirection: a pointer to a structure, a pointer to a string slot, two pointer
    // aliases inside each other, and an array whose elements are pointers.
    const DDS_TypeCode *type =
        t.structure("P", {{"p", point, false, true},
                          {"name", t.string(8), false, true},
                          {"a", t.alias("PP", t.alias("P1", &DDS_PrimitiveTc_short, true), true)},
                          {"arr", t.array({2}, t.string(4)), false, true}});
    for (uint8_t order : BYTE_ORDERS) {
        FilterSample sample(type);
        ASSERT_TRUE(sample.ready());
        Cdr cdr(order);
        // The wire form has no trace of the pointers; the values follow one another as if the
        // members were declared directly.
        cdr.longValue(3).longValue(4).string("nm").shortValue(-9).string("e0").string("e1");
        EXPECT_EQ(sample.decode(cdr), cdr.position());
        const int32_t *p = sample.at<const int32_t *>(0);
        EXPECT_EQ(p[0], 3);
        EXPECT_EQ(p[1], 4);
        // The member points at a string slot, and the slot points at the text, so there are two
        // steps to the characters.
        EXPECT_STREQ(*sample.at<const char **>(8), "nm");
        // Each of the two aliases adds a pointer, so the value lies behind two blocks.
        EXPECT_EQ(**sample.at<const int16_t **>(16), -9);
        // The array has its two pointers at 24 and 32, and each leads to a string slot of its own.
        EXPECT_STREQ(*sample.at<const char **>(24), "e0");
        EXPECT_STREQ(*sample.at<const char **>(32), "e1");
    }
}

TEST(SqlFilterSample, RefusesTypesThatCannotBeFiltered) {
    Types t;
    // The factory accepts a structure without members; it is the filter that refuses it as a
    // top-level type.
    const DDS_TypeCode *empty = t.structure("Empty", {});
    // Each row pairs a type with the log line that must explain its refusal. An alias is refused
    // at the top even when it names a structure, though members may be aliases. The last array has
    // 65536 * 65536 longs, 16 GiB, whose size does not fit in 32 bits.
    struct {
        const char *label;
        const DDS_TypeCode *type;
        std::string line;
    } const cases[] = {
        {"no type code", nullptr, "DDS_SqlTypeSupport_create_dynamic_type:ERROR: Bad parameter: type_code\n"},
        {"a primitive", &DDS_PrimitiveTc_long,
         "DDS_SqlTypeSupport_create_dynamic_type:kind != DDS_TK_STRUCT && kind != DDS_TK_UNION && kind != "
         "DDS_TK_VALUE && kind != DDS_TK_SPARSE"},
        {"an alias of a struct", t.alias("A", t.shape()),
         "DDS_SqlTypeSupport_create_dynamic_type:kind != DDS_TK_STRUCT && kind != DDS_TK_UNION && kind != "
         "DDS_TK_VALUE && kind != DDS_TK_SPARSE"},
        {"no members", empty, "DDS_SqlTypeSupport_create_dynamic_type:structure has no members"},
        {"only a base without members", t.value("V", t.value("B", nullptr, {}), {}),
         "DDS_SqlTypeSupport_create_dynamic_type:structure has no members"},
        {"a layout past the limit",
         t.structure("Big", {{"m", t.array({1u << 16, 1u << 16}, &DDS_PrimitiveTc_long)}}),
         "DDS_SqlTypeSupport_create_dynamic_type:internal error: failed to create dynamic type"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        LogCapture capture(&QAVLog_g_maskDds);
        DDS_SqlTypeSupport_Registry *registry = DDS_SqlTypeSupport_Registry_new();
        // Checked with EXPECT, not ASSERT, so that the registry is deleted below even when a type
        // is wrongly accepted.
        EXPECT_EQ(DDS_SqlTypeSupport_create_dynamic_type(c.type, DDS_SQLFILTER_DEFAULT_ALIGNMENTS, registry),
                  nullptr);
        EXPECT_TRUE(capture.contains(c.line)) << capture.text();
        DDS_SqlTypeSupport_Registry_delete(registry);
    }
}

TEST(SqlFilterSample, RefusesAPluginWhoseBuffersPassTheLimit) {
    Types t;
    LogCapture capture(&QAVLog_g_maskDds);
    // Each sequence is small on the wire; initialized in full it would take 4 GiB.
    FilterSample sample(
        t.structure("S", {{"s", t.sequence(1u << 16, t.sequence(1u << 16, &DDS_PrimitiveTc_octet))}}));
    EXPECT_NE(sample.type(), nullptr);
    EXPECT_EQ(sample.plugin(), nullptr);
    EXPECT_TRUE(capture.contains("DDS_SqlTypeSupport_create_dynamic_plugin:failed to create type-plugin"));
    // Elements of no octets are no cheaper to initialize two billion times.
    FilterSample empties(t.structure("E", {{"s", t.sequence(0x7FFFFFFF, t.structure("Nothing", {}))}}));
    EXPECT_EQ(empties.plugin(), nullptr);
}

TEST(SqlFilterSample, FailedAllocationsReleaseEverything) {
    Types t;
    const DDS_TypeCode *element =
        t.structure("E", {{"name", t.string(4)}, {"p", &DDS_PrimitiveTc_long, false, true}});
    // Brings together the parts that allocate in different ways: a union with a label table, a
    // bounded sequence filled at initialization, an unbounded one that grows while decoding, and a
    // value type with an unbounded string in its base. The type codes are made before the failing
    // heap exists.
    const DDS_TypeCode *type = t.structure(
        "S",
        {{"u", t.unionType("U", &DDS_PrimitiveTc_long, -1,
                           {{"a", &DDS_PrimitiveTc_long, {1, 2}}, {"b", element, {3}}})},
         {"s", t.sequence(3, element)},
         {"open", t.sequence(0, element)},
         {"v", t.value("V", t.value("B", nullptr, {{"b", t.string(0)}}), {{"c", &DDS_PrimitiveTc_long}})}});
    LogCapture capture(&QAVLog_g_maskDds);
    // Each pass builds and drops the whole sample again, with the failure moved one step further.
    // There is no fixed end, so the loop adapts when the number of allocations changes.
    for (int failAt = 1;; ++failAt) {
        SCOPED_TRACE(failAt);
        {
            FailingHeap heap(failAt);
            {
                // The inner block destroys the sample before the live allocations are counted, so
                // the count covers the release as well as the failure path.
                FilterSample sample(type);
                if (sample.ready()) {
                    // The unbounded sequence grows while decoding: that allocation may fail too.
                    Cdr cdr;
                    // Discriminator 3 selects b, an element with a string and a pointed-to long.
                    // The bounded sequence is empty, and the open one holds two elements, so it
                    // has to grow.
                    cdr.longValue(3).string("abc").longValue(7).ulongValue(0).ulongValue(2);
                    cdr.string("x").longValue(1).string("y").longValue(2).string("base").longValue(5);
                    sample.decode(cdr);
                }
            }
            // A failed step must leave nothing behind, whether it happened while building the
            // type, the plug-in or the sample, or while decoding.
            EXPECT_EQ(FailingHeap::live(), 0);
            // The first pass without a refused allocation means that failAt is past the last one,
            // so every step has had its turn.
            if (!FailingHeap::refused()) {
                break;
            }
        }
    }
}

}  // namespace
