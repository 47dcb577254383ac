/*
 * Checks the type code writer, reader, getters and walking functions on three forms of the same
 * types: native records built by hand, and their serialized form in little and big endian. The
 * fixture builds a type in its arena, writes it with the real writer and takes it back with the
 * real reader into a buffer of its pool. Expected octets are spelled out field by field and
 * rendered in either order, so one table serves both. The failure tests alter the native record
 * before writing or the octets before reading. Buffers that were taken go back before the pool is
 * deleted.
 */
#include "wire/cdr/typecode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/osapi/heap.h"
#include "platform/reda/fast_buffer_pool.h"
#include "platform/tests/log_capture.h"
#include "wire/tests/cdr_octets.h"
#include "wire/tests/cdr_typecode_meaning.h"

namespace {

constexpr uint8_t BE = QAVCdr_BIG_ENDIAN;
constexpr uint8_t LE = QAVCdr_LITTLE_ENDIAN;
const char *orderName(uint8_t order) {
    return order == BE ? "big-endian" : "little-endian";
}

// ---- expected octets: one field per entry, rendered in either byte order ----

struct Field {
    int size;  // 1, 2 or 4; 0 for characters; -n for n skipped padding octets
    // Only the low octets that size asks for are written; for padding and characters this is not
    // read.
    uint32_t value;
    const char *text;
};
typedef std::vector<Field> Fields;

// The left side is taken by value and extended, so a chain of + lists the fields in the order in
// which they lie in the stream.
Fields operator+(Fields a, const Fields &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
Fields u8(uint8_t v) {
    return {{1, v, nullptr}};
}
Fields u16(uint16_t v) {
    return {{2, v, nullptr}};
}
Fields u32(uint32_t v) {
    return {{4, v, nullptr}};
}
// The count is stored negated and has to be at least 1, because render takes a size of 0 for
// characters.
Fields pad(int n) {
    return {{-n, 0, nullptr}};
}
// A CDR string: its length word, then the characters and the NUL.
Fields str(const char *text) {
    // The length counts the NUL: "S" becomes the word 2, then S and the NUL, six octets in all.
    // Padding before the length word or behind the NUL is not included and has to be listed in the
    // tables.
    return u32((uint32_t)strlen(text) + 1) + Fields{{0, 0, text}};
}
// The top bit marks the kind word of a serialized type code; a native record starts with a word
// without it. The body length counts what follows these six octets, padding included: a string has
// 2 octets of padding and 4 for its bound, so 6.
Fields header(uint32_t kind, uint16_t bodyLength) {
    return u32(0x80000000u | kind) + u16(bodyLength);
}

// Alignment is not computed here. Padding is listed as fields, so a table states the layout itself
// and does not repeat the writer's arithmetic.
CdrOctets render(const Fields &fields, uint8_t order) {
    CdrOctets out;
    for (const Field &f : fields) {
        if (f.size < 0) {
            out.insert(out.end(), (size_t)-f.size, 0);  // padding is written as zero
        } else if (f.size == 0) {
            out.insert(out.end(), f.text, f.text + strlen(f.text) + 1);
        } else {
            for (int i = 0; i < f.size; ++i) {
                // Big-endian puts the most significant octet first. For u32(128) the shifts are
                // 24, 16, 8, 0 and give 00 00 00 80; little-endian uses 0, 8, 16, 24 and gives 80
                // 00 00 00.
                const int shift = 8 * (order == BE ? f.size - 1 - i : i);
                out.push_back((uint8_t)(f.value >> shift));
            }
        }
    }
    return out;
}

// ---- native type codes the tests build ----

class CdrTypeCodeTest : public ::testing::Test {
protected:
    void SetUp() override {
        REDAFastBufferPoolProperty property = REDAFastBufferPoolProperty_DEFAULT;
        // Buffers of 1024 octets. The reader refuses a type code that does not fit into one, so a
        // larger test type needs a larger size here.
        pool_ = REDAFastBufferPool_new(1024, 8, &property);
        ASSERT_NE(pool_, nullptr);
    }
    void TearDown() override {
        // The buffers belong to the pool, so they are given back before it goes. The serialized
        // forms that take and forms returned are not valid after this.
        for (void *buffer : taken_) {
            REDAFastBufferPool_returnBuffer(pool_, buffer);
        }
        REDAFastBufferPool_delete(pool_);
    }

    // Serves strings, whose element stays null, and sequences, which need one to be written.
    DDS_TypeCode *bounded(DDS_TCKind kind, uint32_t bound, const DDS_TypeCode *element = nullptr) {
        DDS_TypeCode *tc = arena_.record(kind);
        tc->length = bound;
        tc->content_type = const_cast<DDS_TypeCode *>(element);
        return tc;
    }
    DDS_TypeCode *array(const DDS_TypeCode *element, const std::vector<uint32_t> &dimensions) {
        DDS_TypeCode *tc = arena_.record(DDS_TK_ARRAY);
        tc->dimension_count = (uint32_t)dimensions.size();
        // Follows the record's own rule: a single dimension sits in length, more of them sit in an
        // array, and the two places are not filled together.
        if (dimensions.size() == 1) {
            tc->length = dimensions[0];
        } else {
            tc->dimensions = arena_.dimensions(dimensions);
        }
        tc->content_type = const_cast<DDS_TypeCode *>(element);
        return tc;
    }
    // The aliased type may be null at first, which lets a test point the alias at itself
    // afterwards. The name may be null too.
    DDS_TypeCode *alias(const char *name, const DDS_TypeCode *original, uint8_t isPointer) {
        DDS_TypeCode *tc = arena_.record(DDS_TK_ALIAS);
        tc->name = arena_.text(name);
        tc->is_pointer = isPointer;
        tc->content_type = const_cast<DDS_TypeCode *>(original);
        return tc;
    }
    // inner fills content_type, which is the discriminator of a union and the base type of a value
    // or sparse type; structs and enums leave it null. The default index stays at the arena's -1.
    DDS_TypeCode *aggregate(DDS_TCKind kind, const char *name, const std::vector<DDS_TypeCodeMember> &members,
                            const DDS_TypeCode *inner = nullptr) {
        DDS_TypeCode *tc = arena_.record(kind);
        tc->name = arena_.text(name);
        tc->member_count = (uint32_t)members.size();
        tc->members = arena_.members(members);
        tc->content_type = const_cast<DDS_TypeCode *>(inner);
        return tc;
    }
    DDS_TypeCodeMember member(const char *name, const DDS_TypeCode *type, uint8_t flags = 0) {
        DDS_TypeCodeMember m = arena_.member(name, type);
        m.flags = flags;
        return m;
    }
    DDS_TypeCodeMember enumerator(const char *name, int32_t ordinal) {
        DDS_TypeCodeMember m = arena_.member(name, nullptr);
        m.ordinal = ordinal;
        return m;
    }
    // One label goes inline, otherwise the list goes into an array, the same split that the
    // arena's rebuild makes.
    DDS_TypeCodeMember unionMember(const char *name, const DDS_TypeCode *type,
                                   const std::vector<int32_t> &labels) {
        DDS_TypeCodeMember m = arena_.member(name, type);
        m.label_count = (uint32_t)labels.size();
        if (labels.size() == 1) {
            m.label = labels[0];
        } else {
            m.labels = arena_.labels(labels);
        }
        return m;
    }

    // The fixture's types, one of each kind (octets of most in SerializesToTheOctets).
    DDS_TypeCode *string128() { return bounded(DDS_TK_STRING, 128); }
    // Several tests damage or cut this type at fixed offsets, and the pool sizes 40 and 48 are
    // chosen around its 42 octets. Another name or member type here would shift all of these.
    DDS_TypeCode *structS() {
        return aggregate(DDS_TK_STRUCT, "S",
                         {member("x", &DDS_PrimitiveTc_long, DDS_TypeCodeMember_FLAG_KEY)});
    }
    DDS_TypeCode *sequenceOfLong() { return bounded(DDS_TK_SEQUENCE, 10, &DDS_PrimitiveTc_long); }
    DDS_TypeCode *array2x3() { return array(&DDS_PrimitiveTc_long, {2, 3}); }
    DDS_TypeCode *aliasA() { return alias("A", &DDS_PrimitiveTc_long, 1); }
    DDS_TypeCode *enumE() {
        return aggregate(DDS_TK_ENUM, "E", {enumerator("RED", 0), enumerator("BLUE", 5)});
    }
    // Member a has one label and b has two, so the inline label and the labels array are both in
    // play wherever this union is used.
    DDS_TypeCode *unionU() {
        DDS_TypeCode *tc = aggregate(
            DDS_TK_UNION, "U",
            {unionMember("a", &DDS_PrimitiveTc_long, {1}), unionMember("b", &DDS_PrimitiveTc_short, {2, 3})},
            &DDS_PrimitiveTc_long);
        return tc;
    }
    // The base is a type code of the null kind and not a null pointer, which CdrTypeCode_describe
    // would turn down. Bits and modifier are both 3, but they are separate fields.
    DDS_TypeCode *valueV() {
        DDS_TypeCodeMember v = member("v", &DDS_PrimitiveTc_long);
        v.bits = 3;
        DDS_TypeCode *tc = aggregate(DDS_TK_VALUE, "V", {v}, &DDS_PrimitiveTc_null);
        tc->type_modifier = 3;
        return tc;
    }
    // One sparse member without an alternatives array: it is its own alternative 0.
    DDS_TypeCode *sparseP() {
        DDS_TypeCodeMember s = member("s", &DDS_PrimitiveTc_long, DDS_TypeCodeMember_FLAG_REQUIRED);
        // Takes the place of the id that an alternatives array would hold: the getters answer it
        // as the id of alternative 0.
        s.id = 7;
        return aggregate(DDS_TK_SPARSE, "P", {s}, &DDS_PrimitiveTc_null);
    }
    // A sparse member with two alternatives.
    DDS_TypeCode *sparseQ() {
        DDS_TypeCodeMember s = member("q", &DDS_PrimitiveTc_long);
        // The member's own id and type repeat those of alternative 0, the same rule the arena
        // keeps when it rebuilds a sparse member.
        s.id = 7;
        s.representation_count = 2;
        s.representations =
            arena_.representations({{7, 0, -1, &DDS_PrimitiveTc_long}, {9, 1, 4, bounded(DDS_TK_STRING, 8)}});
        return aggregate(DDS_TK_SPARSE, "Q", {s}, &DDS_PrimitiveTc_null);
    }
    // Every kind, nested: sequences of unions, aliases, arrays, value and sparse types.
    DDS_TypeCode *nested() {
        // The deepest path has six levels: Outer, sequence, Inner, sequence, union, long. The grid
        // keeps its three dimensions in an array while the row keeps its one in length. Each
        // builder call makes fresh records, so the members share none of them.
        DDS_TypeCode *inner = aggregate(DDS_TK_STRUCT, "Inner",
                                        {member("items", bounded(DDS_TK_SEQUENCE, 4, unionU())),
                                         member("grid", array(aliasA(), {2, 3, 4}))});
        return aggregate(
            DDS_TK_STRUCT, "Outer",
            {member("id", &DDS_PrimitiveTc_ulonglong, DDS_TypeCodeMember_FLAG_KEY),
             member("inner", bounded(DDS_TK_SEQUENCE, 0, inner)), member("color", enumE()),
             member("value", valueV()), member("sparse", sparseQ()),
             member("text", bounded(DDS_TK_WSTRING, 16)), member("row", array(&DDS_PrimitiveTc_octet, {5}))});
    }

    // Written by the real writer at the start of a stream of the given order.
    CdrOctets serialize(const QAVCdrTypeCode *tc, uint8_t order, int32_t maximumSize = 0x10005) {
        // The default maximum of 0x10005 is 65541: a header of 6 octets and the longest body that
        // a 16-bit length can announce, 65535. The stream is smaller, so its 4096 octets are the
        // real limit for types written through here.
        CdrTestStream out(4096, order);
        EXPECT_TRUE(QAVCdrTypeCode_serializeTypeCode(nullptr, tc, &out.stream, 0, 0, 0, &maximumSize));
        // A failed write is recorded by the check above but does not stop the test; the caller
        // then gets the octets written so far.
        return CdrOctets(out.octets.begin(), out.octets.begin() + out.offset());
    }
    // Taken by the real reader from a stream of the given order into a pool buffer.
    QAVCdrTypeCode *take(const CdrOctets &octets, uint8_t streamOrder = LE) {
        // The order given is that of the stream. The type code inside may have the other one,
        // which its own kind word tells. The result is a copy in the pool, so it outlives this
        // local stream.
        CdrTestStream in(octets, streamOrder);
        QAVCdrTypeCode *tc = nullptr;
        if (!QAVCdrTypeCode_deserializeTypeCode(nullptr, &tc, &in.stream, pool_)) {
            return nullptr;
        }
        // Recorded on success alone, so TearDown gives each buffer back once. A failure yields
        // null, which the calling test has to check.
        taken_.push_back(tc);
        return tc;
    }
    // One type in three forms behind the same pointer type, so that a test can put one question to
    // each. The native record belongs to the arena, the other two to the pool. Those two are null
    // if taking failed, so tests check them first.
    struct Forms {
        const QAVCdrTypeCode *native;
        const QAVCdrTypeCode *little;
        const QAVCdrTypeCode *big;
    };
    Forms forms(const DDS_TypeCode *native) {
        return {native, take(serialize(native, LE)), take(serialize(native, BE), BE)};
    }

    CdrTypeCodeArena arena_;
    REDAFastBufferPool *pool_ = nullptr;
    std::vector<void *> taken_;
};

// ---- writing ----

TEST_F(CdrTypeCodeTest, SerializesToTheOctetsInBothByteOrders) {
    struct Case {
        const char *name;
        const DDS_TypeCode *tc;
        Fields fields;
    };
    // The lengths can be checked from the offsets. The struct ends at 42, so its body length is 42
    // - 6 = 36. A member's length counts from behind its own two octets: with the length field at
    // 20, the struct's member has 42 - 22 = 20. No padding follows the last field. A single label
    // is written with a count in front just as several are, so the octets do not show whether it
    // was kept inline or in an array.
    const Case cases[] = {
        {"long: header only", &DDS_PrimitiveTc_long, header(2, 0)},
        {"string with bound 128", string128(),
         header(13, 6) + pad(2) +  //
             u32(128)},            // bound at 8
        {"struct S { long x; } with x a key", structS(),
         header(10, 36) + pad(2) +                       //
             str("S") + pad(2) +                         // name at 8, characters at 12
             u32(1) +                                    // member count at 16
             u16(20) + pad(2) +                          // member length at 20
             str("x") +                                  // name at 24, characters at 28
             u8(0) + pad(1) +                            // pointer flag at 30
             u16(0xFFFF) +                               // bits at 32: no bit field
             u8(DDS_TypeCodeMember_FLAG_KEY) + pad(1) +  // flags at 34
             header(2, 0)},                              // member type at 36; 42 octets in all
        {"sequence<long, 10>", sequenceOfLong(),
         header(14, 12) + pad(2) +  //
             u32(10) +              // bound
             header(2, 0)},         // element type at 12
        {"long[2][3]", array2x3(),
         header(15, 20) + pad(2) +       //
             u32(2) + u32(2) + u32(3) +  // dimension count, dimensions
             header(2, 0)},              // element type at 20
        {"alias A = long, through a pointer", aliasA(),
         header(16, 16) + pad(2) +  //
             str("A") +             //
             u8(1) + pad(1) +       // pointer flag
             header(2, 0)},         // original type at 16
        {"enum E { RED = 0, BLUE = 5 }", enumE(),
         header(12, 50) + pad(2) + str("E") + pad(2) +           //
             u32(2) +                                            // member count at 16
             u16(14) + pad(2) + str("RED") + u32(0) +            // member at 20: name, ordinal
             u16(18) + pad(2) + str("BLUE") + pad(3) + u32(5)},  // member at 36
        {"union U switch (long) { case 1: long a; case 2: case 3: short b; }", unionU(),
         header(11, 80) + pad(2) + str("U") + pad(2) +       //
             u32(0xFFFFFFFF) +                               // default index at 16: none
             header(2, 0) + pad(2) +                         // discriminator type at 20
             u32(2) +                                        // member count at 28
             u16(24) + pad(2) + str("a") + u8(0) + pad(1) +  // member at 32: name, pointer flag
             u32(1) + u32(1) +                               // labels: count, label
             header(2, 0) +                                  // member type at 52
             u16(26) + str("b") + u8(0) + pad(1) +           // member at 58
             u32(2) + u32(2) + u32(3) +                      // labels
             header(1, 0)},                                  // member type at 80
        {"value type V : null, modifier 3 { long v : 3; }", valueV(),
         header(22, 48) + pad(2) + str("V") +            //
             u16(3) +                                    // type modifier at 14
             header(0, 0) + pad(2) +                     // base type at 16
             u32(1) +                                    // member count at 24
             u16(24) + pad(2) + str("v") +               // member at 28
             u8(0) + pad(1) + u16(3) + u8(0) + pad(1) +  // pointer flag, bits, flags
             u16(1) + pad(2) +                           // visibility at 44
             header(2, 0)},                              // member type at 48
        {"sparse type P, one required member of id 7 without an alternatives array", sparseP(),
         header(23, 52) + pad(2) + str("P") + u16(0) + header(0, 0) + pad(2) +  //
             u32(1) +                                                           // member count at 24
             u16(28) + pad(2) + str("s") +                                      // member at 28
             u8(DDS_TypeCodeMember_FLAG_REQUIRED) + pad(1) +                    // flags at 38
             u16(1) +                                                           // visibility at 40
             u16(1) +                                                           // alternative count at 42
             u16(12) +                                                          // alternative at 44
             u16(7) + u8(0) + pad(1) + u16(0xFFFF) +                            // id, pointer flag, bits
             header(2, 0)},                                                     // its type at 52
    };
    for (const Case &c : cases) {
        for (uint8_t order : {BE, LE}) {
            SCOPED_TRACE(std::string(c.name) + ", " + orderName(order));
            // A new stream for each order begins at offset 0, where the offsets noted in the table
            // apply.
            CdrTestStream out(256, order);
            const int32_t maximumSize = 256;
            ASSERT_TRUE(
                QAVCdrTypeCode_serializeTypeCode(nullptr, c.tc, &out.stream, 0, 0, 0, (void *)&maximumSize));
            const CdrOctets expected = render(c.fields, order);
            EXPECT_TRUE(out.wrote(expected));
            // The size is asked for a body that starts at offset 6, behind the header, because
            // padding depends on the start. From there the string needs 2 + 4 octets, which makes
            // 12 with the header.
            EXPECT_EQ(QAVCdrTypeCode_getBodySerializedSize(6, c.tc) + 6, (int32_t)expected.size());
            // The written octets, taken back, announce their own size.
            const QAVCdrTypeCode *taken =
                take(CdrOctets(out.octets.begin(), out.octets.begin() + out.offset()));
            ASSERT_NE(taken, nullptr);
            // A serialized type code states its length in its header. A native record has no such
            // header and answers -1.
            EXPECT_EQ(QAVCdrTypeCode_getStreamLength(taken), (int32_t)expected.size());
            EXPECT_EQ(QAVCdrTypeCode_getStreamLength(c.tc), -1);
        }
    }
}

TEST_F(CdrTypeCodeTest, MemberAndAlternativeWritersAndSizes) {
    // The struct's member 0 at offset 22 (behind its length field), as inside the whole type code.
    const DDS_TypeCode *s = structS();
    // The 20 octets are 2 of padding up to 24, 6 for the name, 2 for the pointer flag with its
    // padding, 2 for the bits, 2 for the flags with their padding, and 6 for the header of the
    // type. From offset 24 it would be 18, without the leading padding.
    EXPECT_EQ(QAVCdrTypeCode_getMemberSerializedSize(22, s, 0), 20);
    const DDS_TypeCode *q = sparseQ();
    // Alternative 1 of q: id, pointer flag, bits, then string<8> (header and bound).
    EXPECT_EQ(QAVCdrTypeCode_getAlternativeSerializedSize(2, q, 0, 1), 2 + 1 + 1 + 2 + 6 + 2 + 4);
    EXPECT_EQ(QAVCdrTypeCode_getAlternativeSerializedSize(2, sparseP(), 0, 1), -1);  // it has only its own

    for (uint8_t order : {BE, LE}) {
        SCOPED_TRACE(orderName(order));
        const int32_t maximumSize = 64;
        CdrTestStream member(64, order);
        // The writer pads by the position in the stream, so the stream is moved to where the
        // member lies in the whole type code. From position 0 the two octets before the name
        // length would be missing.
        QAVCdrStream_incrementCurrentPosition(&member.stream, 22);
        ASSERT_TRUE(QAVCdrTypeCode_serializeMember(nullptr, s, &member.stream, 0, 0, 0, 0, &maximumSize));
        // Cuts off the 22 skipped octets, so that only what the member writer produced is
        // compared.
        const CdrOctets memberOctets(member.octets.begin() + 22, member.octets.begin() + member.offset());
        EXPECT_TRUE(CdrTest_octetsEqual(
            render(pad(2) + str("x") + u8(0) + pad(1) + u16(0xFFFF) + u8(1) + pad(1) + header(2, 0), order),
            memberOctets.data(), memberOctets.size()));

        CdrTestStream alternative(64, order);
        // Position 2 stands for a place 2 behind a multiple of 4, where an alternative begins
        // after its length field: in type P the length is at 44 and the alternative at 46. From
        // position 0, two octets of padding would appear between the bits and the type.
        QAVCdrStream_incrementCurrentPosition(&alternative.stream, 2);
        ASSERT_TRUE(QAVCdrTypeCode_serializeMemberAlternative(nullptr, q, &alternative.stream, 0, 1, 0, 0, 0,
                                                              &maximumSize));
        const CdrOctets alternativeOctets(alternative.octets.begin() + 2,
                                          alternative.octets.begin() + alternative.offset());
        EXPECT_TRUE(CdrTest_octetsEqual(
            render(u16(9) + u8(1) + pad(1) + u16(4) + header(13, 6) + pad(2) + u32(8), order),
            alternativeOctets.data(), alternativeOctets.size()));
    }
}

TEST_F(CdrTypeCodeTest, WriterFailures) {
    LogCapture quiet;
    // A self-referencing alias, a chain deeper than the depth limit, and one that just fits.
    DDS_TypeCode *loop = alias("L", nullptr, 0);
    // The record now contains itself, so a walk over it has no natural end and the depth limit has
    // to stop the writer.
    loop->content_type = loop;
    const DDS_TypeCode *chain = &DDS_PrimitiveTc_long;
    // The long is level 1 and each turn adds one alias, so MAX_DEPTH - 1 turns give exactly
    // MAX_DEPTH levels. The one alias added below makes the smallest depth that has to fail.
    for (int i = 1; i < QAVCdrTypeCode_MAX_DEPTH; ++i) {
        chain = alias(nullptr, chain, 0);
    }
    const DDS_TypeCode *tooDeep = alias(nullptr, chain, 0);
    // A name of 65536 characters is more than a 16-bit body length can announce. Its case has a
    // maximum and a stream of 0x20000 octets, so neither of these is the limit that is hit.
    std::string longName(0x10000, 'n');
    DDS_TypeCode *missingLabels = unionU();
    // Member 1 has two labels and needs the array; member 0 keeps its label inline and would not
    // notice the loss. Each broken type is built anew, so the damage stays in its own case.
    missingLabels->members[1].labels = nullptr;
    DDS_TypeCode *missingMembers = structS();
    missingMembers->members = nullptr;
    DDS_TypeCode *missingDimensions = array2x3();
    missingDimensions->dimensions = nullptr;
    DDS_TypeCode *missingType = sequenceOfLong();
    missingType->content_type = nullptr;
    // The count promises two alternatives while the representations array is null. The member
    // itself can serve as alternative 0, but there is nothing to read alternative 1 from.
    const DDS_TypeCode *sparseWithoutSecondAlternative = [&] {
        DDS_TypeCode *tc = sparseP();
        tc->members[0].representation_count = 2;
        return tc;
    }();

    struct Case {
        const char *name;
        const QAVCdrTypeCode *tc;
        // Maximum and stream size are separate limits. The string needs 12 octets: the first case
        // stops it with a maximum of 11 in a roomy stream, the second with a stream of 10 under a
        // roomy maximum.
        int32_t maximumSize;
        int32_t streamSize;
        // A 4 means that the kind word was written before the failure and the body length was not.
        // The writer does not wind the stream back, so a caller that goes on after a failure has
        // to reset it.
        int32_t writtenOnFailure;  // octets left behind, -1 not checked
    };
    const Case cases[] = {
        {"maximum size below the type code: the kind word stays written", string128(), 11, 64, 4},
        {"stream shorter than the type code", string128(), 64, 10, -1},
        {"a type code that refers to itself", loop, 0x10005, 4096, -1},
        {"nested deeper than the depth limit", tooDeep, 0x10005, 4096, -1},
        {"a body longer than a 16-bit length", aggregate(DDS_TK_STRUCT, longName.c_str(), {}), 0x20000,
         0x20000, 4},
        {"a kind without a layout", arena_.record(24), 64, 64, 4},
        {"a union member with two labels and no labels array", missingLabels, 256, 256, 4},
        {"a struct with a member count and no members array", missingMembers, 256, 256, 4},
        {"an array of two dimensions without a dimensions array", missingDimensions, 256, 256, 4},
        {"a sequence without an element type", missingType, 256, 256, 4},
        {"a sparse member counting an alternative it does not have", sparseWithoutSecondAlternative, 256, 256,
         4},
        {"no type code", nullptr, 64, 64, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CdrTestStream out((size_t)c.streamSize, BE);
        EXPECT_FALSE(
            QAVCdrTypeCode_serializeTypeCode(nullptr, c.tc, &out.stream, 0, 0, 0, (void *)&c.maximumSize));
        if (c.writtenOnFailure >= 0) {
            EXPECT_EQ(out.offset(), c.writtenOnFailure);
        }
    }
    CdrTestStream out(64, BE);
    // Without a maximum the writer refuses. The next call shows that the maximum is inclusive: 6
    // octets of header, 2 of padding and 4 for the bound make exactly 12.
    EXPECT_FALSE(QAVCdrTypeCode_serializeTypeCode(nullptr, string128(), &out.stream, 0, 0, 0, nullptr));
    const int32_t exact = 12;
    EXPECT_TRUE(QAVCdrTypeCode_serializeTypeCode(nullptr, string128(), &out.stream, 0, 0, 0, (void *)&exact));
    const int32_t unlimited = 0x10005;
    EXPECT_FALSE(serialize(chain, LE, unlimited).empty());  // exactly the depth limit

    // The placeholder kind word 0xffffffff with an empty body is never written.
    const CdrOctets placeholder = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00};
    // The word carries the serialized mark, and both the stream and the maximum have room for six
    // octets, so none of these explains the refusal; the kind word does.
    CdrTestStream placeholderOut(64, LE);
    EXPECT_FALSE(QAVCdrTypeCode_serializeTypeCode(nullptr, placeholder.data(), &placeholderOut.stream, 0, 0,
                                                  0, (void *)&unlimited));
}

// ---- byte orders of serialized type codes written again ----

TEST_F(CdrTypeCodeTest, SerializedTypeCodeKeepsItsOwnByteOrderInAnyStream) {
    const DDS_TypeCode *u = unionU();
    // own is the order the type code was written in, streamOrder that of the stream it is copied
    // into. The octets are copied unchanged even when the two differ, since the kind word tells
    // the order of the rest.
    for (uint8_t own : {LE, BE}) {
        const CdrOctets original = serialize(u, own);
        const QAVCdrTypeCode *taken = take(original, own);
        ASSERT_NE(taken, nullptr);
        for (uint8_t streamOrder : {LE, BE}) {
            SCOPED_TRACE(std::string(orderName(own)) + " type code into a " + orderName(streamOrder) +
                         " stream");
            // Behind two octets: the copy aligns to 4 like a native type code.
            CdrTestStream out(256, streamOrder);
            // Moves the stream to 2, so two octets of padding have to come before the copy, which
            // then starts at 4.
            QAVCdrStream_serializeUnsignedShort(&out.stream, 0x0102);
            // The maximum counts from where the call begins, padding included. The union has 86
            // octets, so 88 is enough although the stream ends at 90, and 87 has to fail below.
            const int32_t maximumSize = (int32_t)original.size() + 2;
            ASSERT_TRUE(
                QAVCdrTypeCode_serializeTypeCode(nullptr, taken, &out.stream, 0, 0, 0, (void *)&maximumSize));
            const CdrOctets copy(out.octets.begin() + 4, out.octets.begin() + out.offset());
            EXPECT_TRUE(CdrTest_octetsEqual(original, copy.data(), copy.size()));
            // Header and body agree: taken back from that stream it means the same.
            std::string expected;
            std::string actual;
            ASSERT_TRUE(CdrTypeCode_describe(u, &expected));
            // A failed take gives null, which the description turns down, so this line covers that
            // case too.
            ASSERT_TRUE(CdrTypeCode_describe(take(copy, streamOrder), &actual));
            EXPECT_EQ(actual, expected);
            const int32_t tooSmall = maximumSize - 1;
            // A fresh stream with the same start, so the smaller maximum is the one thing that
            // differs from the call that succeeded.
            CdrTestStream small(256, streamOrder);
            QAVCdrStream_serializeUnsignedShort(&small.stream, 0x0102);
            EXPECT_FALSE(
                QAVCdrTypeCode_serializeTypeCode(nullptr, taken, &small.stream, 0, 0, 0, (void *)&tooSmall));
        }
    }
}

// ---- getters ----

TEST_F(CdrTypeCodeTest, GettersAnswerTheSameOnNativeLittleAndBigEndianForms) {
    // A plain function pointer, so the lambdas made by the macros capture nothing and see the type
    // code through tc alone.
    typedef std::string (*Question)(const QAVCdrTypeCode *tc);
    struct Case {
        const char *question;
        const DDS_TypeCode *tc;
        Question ask;
        // Answers are compared as text, so counts, names, kinds and failures fit into one table,
        // and a getter that returns false has an answer of its own.
        std::string answer;
    };
// The call is an expression over tc and value, and value has the type that the getter writes to.
// The cast to a wide integer gives all number types one conversion and keeps the sign of a default
// index of -1.
#define ANSWER(call, type)                                                      \
    [](const QAVCdrTypeCode *tc) {                                              \
        type value{};                                                           \
        return (call) ? std::to_string((int64_t)value) : std::string("failed"); \
    }
// The expression is evaluated once, into inner. A null type code gives the answer "failed" without
// being asked for its kind.
#define KIND_OF(expression)                                                                      \
    [](const QAVCdrTypeCode *tc) {                                                               \
        DDS_TCKind kind;                                                                         \
        const QAVCdrTypeCode *inner = (expression);                                              \
        return inner != nullptr && QAVCdrTypeCode_getKind(inner, &kind) ? std::to_string(kind)   \
                                                                        : std::string("failed"); \
    }
#define TEXT(expression)                                                  \
    [](const QAVCdrTypeCode *tc) {                                        \
        const char *text = (expression);                                  \
        return text != nullptr ? std::string(text) : std::string("null"); \
    }
    const DDS_TypeCode *s = structS();
    const DDS_TypeCode *u = unionU();
    const DDS_TypeCode *e = enumE();
    const DDS_TypeCode *v = valueV();
    const DDS_TypeCode *p = sparseP();
    const DDS_TypeCode *q = sparseQ();
    const DDS_TypeCode *a = aliasA();
    const DDS_TypeCode *grid = array2x3();
    const DDS_TypeCode *row = array(&DDS_PrimitiveTc_octet, {5});
    const DDS_TypeCode *sequence = sequenceOfLong();
    // Some answers follow a rule and are not simply a stored field. The length of long[2][3] is
    // its first dimension, a struct member counts as required though its key flag is the only one
    // set, and a sparse member without an array answers as alternative 0 and fails for alternative
    // 1.
    const Case cases[] = {
        {"kind of long", &DDS_PrimitiveTc_long, ANSWER(QAVCdrTypeCode_getKind(tc, &value), DDS_TCKind), "2"},
        {"kind of union", u, ANSWER(QAVCdrTypeCode_getKind(tc, &value), DDS_TCKind), "11"},
        {"has index", s, ANSWER(QAVCdrTypeCode_hasIndex(tc, &value), int), "0"},
        {"name", s, TEXT(QAVCdrTypeCode_getName(tc)), "S"},
        {"name of an alias", a, TEXT(QAVCdrTypeCode_getName(tc)), "A"},
        {"member count of a union", u, ANSWER(QAVCdrTypeCode_getMemberCount(tc, &value), uint32_t), "2"},
        {"member count of a sparse type", p, ANSWER(QAVCdrTypeCode_getMemberCount(tc, &value), uint32_t),
         "1"},
        {"member name", e, TEXT(QAVCdrTypeCode_getMemberName(tc, 1)), "BLUE"},
        {"member type", u, KIND_OF(QAVCdrTypeCode_getMemberType(tc, 1)), "1"},
        {"member type of a value type", v, KIND_OF(QAVCdrTypeCode_getMemberType(tc, 0)), "2"},
        {"member type of a sparse member (its first alternative)", q,
         KIND_OF(QAVCdrTypeCode_getMemberType(tc, 0)), "2"},
        {"label count", u, ANSWER(QAVCdrTypeCode_getMemberLabelCount(tc, 1, &value), uint32_t), "2"},
        {"the single label", u, ANSWER(QAVCdrTypeCode_getMemberLabel(tc, 0, 0, &value), int32_t), "1"},
        {"label 1 of two", u, ANSWER(QAVCdrTypeCode_getMemberLabel(tc, 1, 1, &value), int32_t), "3"},
        {"ordinal", e, ANSWER(QAVCdrTypeCode_getMemberOrdinal(tc, 1, &value), int32_t), "5"},
        {"flags", s, ANSWER(QAVCdrTypeCode_getMemberFlags(tc, 0, &value), uint8_t), "1"},
        {"key", s, ANSWER(QAVCdrTypeCode_isMemberKey(tc, 0, &value), int), "1"},
        {"key of a union member", u, ANSWER(QAVCdrTypeCode_isMemberKey(tc, 0, &value), int), "0"},
        {"required struct member", s, ANSWER(QAVCdrTypeCode_isMemberRequired(tc, 0, &value), int), "1"},
        {"required sparse member", p, ANSWER(QAVCdrTypeCode_isMemberRequired(tc, 0, &value), int), "1"},
        {"optional sparse member", q, ANSWER(QAVCdrTypeCode_isMemberRequired(tc, 0, &value), int), "0"},
        {"member pointer flag", u, ANSWER(QAVCdrTypeCode_isMemberPointer(tc, 0, &value), int), "0"},
        {"member bits", v, ANSWER(QAVCdrTypeCode_getMemberBits(tc, 0, &value), int16_t), "3"},
        {"member visibility", v, ANSWER(QAVCdrTypeCode_getMemberVisibility(tc, 0, &value), int16_t), "1"},
        {"discriminator type", u, KIND_OF(QAVCdrTypeCode_getDiscriminatorType(tc)), "2"},
        {"string bound", string128(), ANSWER(QAVCdrTypeCode_getLength(tc, &value), uint32_t), "128"},
        {"sequence bound", sequence, ANSWER(QAVCdrTypeCode_getLength(tc, &value), uint32_t), "10"},
        {"length of a two-dimensional array", grid, ANSWER(QAVCdrTypeCode_getLength(tc, &value), uint32_t),
         "2"},
        {"length of a one-dimensional array", row, ANSWER(QAVCdrTypeCode_getLength(tc, &value), uint32_t),
         "5"},
        {"dimension count", grid, ANSWER(QAVCdrTypeCode_getArrayDimensionCount(tc, &value), uint32_t), "2"},
        {"dimension 1", grid, ANSWER(QAVCdrTypeCode_getArrayDimension(tc, 1, &value), uint32_t), "3"},
        {"the one dimension", row, ANSWER(QAVCdrTypeCode_getArrayDimension(tc, 0, &value), uint32_t), "5"},
        {"element type of a sequence", sequence, KIND_OF(QAVCdrTypeCode_getContentType(tc)), "2"},
        {"element type of an array", row, KIND_OF(QAVCdrTypeCode_getContentType(tc)), "9"},
        {"original type of an alias", a, KIND_OF(QAVCdrTypeCode_getContentType(tc)), "2"},
        {"alias pointer flag", a, ANSWER(QAVCdrTypeCode_isAliasPointer(tc, &value), int), "1"},
        {"default index", u, ANSWER(QAVCdrTypeCode_getDefaultIndex(tc, &value), int32_t), "-1"},
        {"concrete base type", v, KIND_OF(QAVCdrTypeCode_getConcreteBaseType(tc)), "0"},
        {"type modifier", v, ANSWER(QAVCdrTypeCode_getTypeModifier(tc, &value), int16_t), "3"},
        {"alternative count without an array", p,
         ANSWER(QAVCdrTypeCode_getMemberAltCount(tc, 0, &value), uint16_t), "1"},
        {"alternative 0 id without an array: the member's id", p,
         ANSWER(QAVCdrTypeCode_getMemberAltId(tc, 0, 0, &value), uint16_t), "7"},
        {"alternative 0 pointer flag without an array", p,
         ANSWER(QAVCdrTypeCode_getMemberAltFlag(tc, 0, 0, &value), int), "0"},
        {"alternative 0 type without an array: the member's type", p,
         KIND_OF(QAVCdrTypeCode_getMemberAltType(tc, 0, 0)), "2"},
        {"alternative 1 without an array", p,
         ANSWER(QAVCdrTypeCode_getMemberAltId(tc, 0, 1, &value), uint16_t), "failed"},
        {"alternative count", q, ANSWER(QAVCdrTypeCode_getMemberAltCount(tc, 0, &value), uint16_t), "2"},
        {"alternative 1 id", q, ANSWER(QAVCdrTypeCode_getMemberAltId(tc, 0, 1, &value), uint16_t), "9"},
        {"alternative 1 pointer flag", q, ANSWER(QAVCdrTypeCode_getMemberAltFlag(tc, 0, 1, &value), int),
         "1"},
        {"alternative 1 bits", q, ANSWER(QAVCdrTypeCode_getMemberAltBits(tc, 0, 1, &value), int16_t), "4"},
        {"alternative 1 type", q, KIND_OF(QAVCdrTypeCode_getMemberAltType(tc, 0, 1)), "13"},
    };
#undef ANSWER
#undef KIND_OF
#undef TEXT
    for (const Case &c : cases) {
        SCOPED_TRACE(c.question);
        // Both serialized forms are made anew for each question, and their buffers stay out of the
        // pool until TearDown.
        const Forms f = forms(c.tc);
        ASSERT_NE(f.little, nullptr);
        ASSERT_NE(f.big, nullptr);
        // One expected text holds for all three forms, so a form that fails where the others
        // answer is noticed as well, and so is one that answers where "failed" is expected.
        EXPECT_EQ(c.ask(f.native), c.answer) << "native";
        EXPECT_EQ(c.ask(f.little), c.answer) << "little-endian";
        EXPECT_EQ(c.ask(f.big), c.answer) << "big-endian";
    }
}

TEST_F(CdrTypeCodeTest, NestedTypeMeansTheSameInEveryFormAndReadsBackWhole) {
    const DDS_TypeCode *outer = nested();
    const Forms f = forms(outer);
    ASSERT_NE(f.little, nullptr);
    ASSERT_NE(f.big, nullptr);
    std::string native;
    std::string little;
    std::string big;
    // The text holds no byte order, offset or padding, so equal text means that the getters gave
    // the same answers throughout the nested type.
    ASSERT_TRUE(CdrTypeCode_describe(f.native, &native));
    ASSERT_TRUE(CdrTypeCode_describe(f.little, &little));
    ASSERT_TRUE(CdrTypeCode_describe(f.big, &big));
    EXPECT_EQ(little, native);
    EXPECT_EQ(big, native);
    // A native copy made from a serialized form writes the same octets as the original.
    for (uint8_t order : {LE, BE}) {
        SCOPED_TRACE(orderName(order));
        // Goes further than comparing descriptions: the copy is built from serialized octets
        // through the getters and then written again. A value lost on the way in, in the arena or
        // on the way out would change the octets.
        const DDS_TypeCode *copy = arena_.rebuild(order == LE ? f.little : f.big);
        ASSERT_NE(copy, nullptr);
        const CdrOctets expected = serialize(outer, order);
        const CdrOctets actual = serialize(copy, order);
        EXPECT_TRUE(CdrTest_octetsEqual(expected, actual.data(), actual.size()));
    }
}

TEST_F(CdrTypeCodeTest, NativeOnlyAnswers) {
    // Flag bits are not part of the kind; the indexed flag shows only on a native record.
    DDS_TypeCode *indexed = structS();
    // 0x0100 is a second extra bit beside the indexed flag; getKind has to drop both and still
    // answer the struct kind.
    indexed->kind |= DDS_TypeCode_KIND_FLAG_INDEXED | 0x0100;
    DDS_TCKind kind;
    int hasIndex = 0;
    ASSERT_TRUE(QAVCdrTypeCode_getKind(indexed, &kind));
    EXPECT_EQ(kind, DDS_TK_STRUCT);
    ASSERT_TRUE(QAVCdrTypeCode_hasIndex(indexed, &hasIndex));
    EXPECT_EQ(hasIndex, 1);
    // Writing drops the indexed flag, so the taken copies answer 0 although their source answers
    // 1.
    const Forms f = forms(indexed);
    for (const QAVCdrTypeCode *serialized : {f.little, f.big}) {
        ASSERT_TRUE(QAVCdrTypeCode_getKind(serialized, &kind));
        EXPECT_EQ(kind, DDS_TK_STRUCT);
        ASSERT_TRUE(QAVCdrTypeCode_hasIndex(serialized, &hasIndex));
        EXPECT_EQ(hasIndex, 0);
    }
    // A native record without the array a question needs.
    DDS_TypeCode *bare = unionU();
    // Member 1 has two labels and depends on the array, while member 0 has its label inline and
    // still answers.
    bare->members[1].labels = nullptr;
    int32_t label = 0;
    EXPECT_FALSE(QAVCdrTypeCode_getMemberLabel(bare, 1, 0, &label));
    EXPECT_TRUE(QAVCdrTypeCode_getMemberLabel(bare, 0, 5, &label));  // one label: always the inline one
    EXPECT_EQ(label, 1);
    // From here on the member count still says 2 but there is no array behind it, so the member
    // getters have to test the pointer and not the count alone.
    bare->members = nullptr;
    EXPECT_EQ(QAVCdrTypeCode_getMemberName(bare, 0), nullptr);
    uint32_t count = 0;
    EXPECT_FALSE(QAVCdrTypeCode_getMemberLabelCount(bare, 0, &count));
    DDS_TypeCode *grid = array2x3();
    // With two dimensions the length is read from the array as well, so both getters fail without
    // it.
    grid->dimensions = nullptr;
    EXPECT_FALSE(QAVCdrTypeCode_getLength(grid, &count));
    EXPECT_FALSE(QAVCdrTypeCode_getArrayDimension(grid, 0, &count));
    EXPECT_FALSE(QAVCdrTypeCode_getKind(nullptr, &kind));
}

// ---- received type codes ----

TEST_F(CdrTypeCodeTest, TakesReceivedTypeCodesIntoPoolBuffers) {
    const DDS_TypeCode *u = unionU();
    // The two orders vary independently, because a type code keeps its own order when it is
    // written into a stream of the other one.
    for (uint8_t own : {LE, BE}) {
        for (uint8_t streamOrder : {LE, BE}) {
            SCOPED_TRACE(std::string(orderName(own)) + " type code in a " + orderName(streamOrder) +
                         " stream");
            // Two octets before it: the reader aligns to 4 first.
            CdrOctets message = {0xAB, 0xCD, 0x00, 0x00};
            const CdrOctets tc = serialize(u, own);
            message.insert(message.end(), tc.begin(), tc.end());
            CdrTestStream in(message, streamOrder);
            // Stands behind the two foreign octets. The message holds two more as padding, so the
            // type code begins at 4.
            QAVCdrStream_incrementCurrentPosition(&in.stream, 2);
            // The type code may be in another order than the stream. Whatever the reader does to
            // the swap setting has to be undone when it returns, or the caller would read the
            // following data in the wrong order.
            const int swapBefore = in.stream.needByteSwap;
            QAVCdrTypeCode *taken = nullptr;
            ASSERT_TRUE(QAVCdrTypeCode_deserializeTypeCode(nullptr, &taken, &in.stream, pool_));
            // take is not used here because the stream itself is examined afterwards, so the
            // buffer is recorded by hand for TearDown.
            taken_.push_back(taken);
            // The body is copied but not skipped: the position is 10, and a caller that reads on
            // has to move past the body itself.
            EXPECT_EQ(in.offset(), 4 + 6);  // behind the length field
            EXPECT_EQ(in.stream.needByteSwap, swapBefore);
            EXPECT_TRUE(CdrTest_octetsEqual(tc, taken, tc.size()));
            std::string expected;
            std::string actual;
            ASSERT_TRUE(CdrTypeCode_describe(u, &expected));
            ASSERT_TRUE(CdrTypeCode_describe(taken, &actual));
            EXPECT_EQ(actual, expected);
        }
    }
}

TEST_F(CdrTypeCodeTest, KindsUnknownHereAreTakenAndAnsweredAsTheyAre) {
    // These are the little-endian octets of the word 0x80080000 and a body length of 0. Without
    // the mark the kind is 0x80000, which has no layout here but is still taken.
    const QAVCdrTypeCode *unknown = take({0x00, 0x00, 0x08, 0x80, 0x00, 0x00});
    ASSERT_NE(unknown, nullptr);
    DDS_TCKind kind;
    ASSERT_TRUE(QAVCdrTypeCode_getKind(unknown, &kind));
    EXPECT_EQ((int32_t)kind, 0x80000);
    uint32_t count = 0;
    // The kind is reported as it is, while a getter that needs a layout fails, and with it the
    // description.
    EXPECT_FALSE(QAVCdrTypeCode_getMemberCount(unknown, &count));
    std::string meaning;
    EXPECT_FALSE(CdrTypeCode_describe(unknown, &meaning));
}

TEST_F(CdrTypeCodeTest, ReceivedTypeCodeErrors) {
    const CdrOctets s = serialize(structS(), LE);  // 42 octets
    ASSERT_EQ(s.size(), 42u);
    // Whole log lines are compared, so a change of wording in the reader has to be made here too.
    const std::string unmatched = "QAVCdrTypeCode_deserializeTypeCode:unmatched type code\n";
    const std::string exhausted = "QAVCdrTypeCode_deserializeTypeCode:!running out of resources\n";
    REDAFastBufferPoolProperty one = REDAFastBufferPoolProperty_DEFAULT;
    one.growth = {1, 1, 0};
    // The buffer sizes lie around the 42 octets of the struct: 40 cannot hold it, 48 can.
    REDAFastBufferPool *small = REDAFastBufferPool_new(40, 8, &one);
    REDAFastBufferPool *single = REDAFastBufferPool_new(48, 8, &one);
    ASSERT_NE(small, nullptr);
    ASSERT_NE(single, nullptr);
    // Holding this buffer leaves none for the reader, so that case fails for want of a buffer
    // although the size would fit.
    void *held = REDAFastBufferPool_getBuffer(single);  // the pool's only buffer is out

    CdrOctets truncatedBody = s;
    // The header still announces a body of 36 octets, of which 24 are left behind the first 6.
    truncatedBody.resize(30);
    CdrOctets notSerialized = s;
    // In little-endian the last octet of the kind word is the most significant one, so clearing it
    // removes the serialized mark.
    notSerialized[3] = 0x00;  // kind word 0x0000000A: what a native record starts with
    struct Case {
        const char *name;
        CdrOctets octets;
        REDAFastBufferPool *pool;
        std::string logged;  // empty: nothing
    };
    // A type code that cannot be held, or that lacks the serialized mark, is logged; octets that
    // are cut short fail without a line.
    const Case cases[] = {
        {"larger than a pool buffer", s, small, unmatched},
        {"no pool", s, nullptr, unmatched},
        {"exhausted pool", s, single, exhausted},
        {"kind word of a native record", notSerialized, pool_, unmatched},
        {"header cut short", CdrOctets(s.begin(), s.begin() + 5), pool_, ""},
        {"body longer than what was received", truncatedBody, pool_, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture capture(&QAVLog_g_maskCdr);
        QAVLog_g_maskCdr = {QAVCdrTypeCode_SUBMODULE, QAVLog_LEVEL_WARNING};
        // The stream is big-endian and the type code in it little-endian, so a reader that left
        // its swap setting at the type code's order would be noticed below.
        CdrTestStream in(c.octets, BE);
        QAVCdrTypeCode *taken = nullptr;
        EXPECT_FALSE(QAVCdrTypeCode_deserializeTypeCode(nullptr, &taken, &in.stream, c.pool));
        // The output pointer stays null on failure, so the caller has no buffer to give back.
        EXPECT_EQ(taken, nullptr);
        EXPECT_EQ(in.stream.needByteSwap, QAVCdr_HOST_BYTE_ORDER == BE ? 0 : 1);
        if (c.logged.empty()) {
            EXPECT_TRUE(capture.lines().empty()) << capture.text();
        } else {
            EXPECT_EQ(capture.lines(), std::vector<std::string>{c.logged});
        }
    }
    // Exactly a buffer's size is taken.
    REDAFastBufferPool_returnBuffer(single, held);
    // The name of 15 letters is chosen for the size: with the NUL its characters run from 28 to
    // 44, and the ordinal ends at 48, the size of a buffer. One more letter would push the ordinal
    // to 52. The pool can supply its buffer again now that the held one is back.
    CdrOctets fitting = serialize(aggregate(DDS_TK_ENUM, "E", {enumerator("ABCDEFGHIJKLMNO", 1)}), LE);
    ASSERT_EQ(fitting.size(), 48u);
    CdrTestStream in(fitting, LE);
    QAVCdrTypeCode *taken = nullptr;
    ASSERT_TRUE(QAVCdrTypeCode_deserializeTypeCode(nullptr, &taken, &in.stream, single));
    EXPECT_STREQ(QAVCdrTypeCode_getMemberName(taken, 0), "ABCDEFGHIJKLMNO");
    // Given back by hand because it belongs to this pool; TearDown would return it to the
    // fixture's.
    REDAFastBufferPool_returnBuffer(single, taken);
    REDAFastBufferPool_delete(single);
    REDAFastBufferPool_delete(small);
}

// Damaged bodies are found by the getter that walks them, which fails without
// reading outside the block (the address sanitizer watches the pool buffers too).
TEST_F(CdrTypeCodeTest, DamagedBodiesFailTheGettersThatWalkThem) {
    // True means that the getter failed as it should. The checks capture nothing and see the
    // damaged type code alone.
    typedef bool (*Check)(const QAVCdrTypeCode *tc);
    struct Case {
        const char *name;
        const DDS_TypeCode *tc;
        // Counted from the first octet of the kind word. The octets replace as many others, so the
        // size of the whole does not change.
        int offset;  // in the little-endian form
        CdrOctets octets;
        Check fails;
    };
    // Offsets follow the layouts of the writing test. A member length of 8 at offset 20 closes the
    // member at 22 + 8 = 30, just before its pointer flag, so its type is out of reach. An
    // alternative length of 32 at 44 would end at 78, while type P ends at 58. The union's octets
    // at 20 are a big-endian header: read as little-endian, the kind word is 0x02000080 and lacks
    // the mark.
    const Case cases[] = {
        {"name length beyond the block",
         structS(),
         8,
         {0xF0, 0xFF, 0xFF, 0xFF},
         [](const QAVCdrTypeCode *tc) { return QAVCdrTypeCode_getName(tc) == nullptr; }},
        {"name length that would move backwards as a signed number",
         structS(),
         8,
         {0xFC, 0xFF, 0xFF, 0xFF},
         [](const QAVCdrTypeCode *tc) {
             // 0xFFFFFFFC is -4 as a signed number. Added to position 12, behind the length word,
             // it would lead back to 8, and the walk would read that same word again.
             uint32_t count;
             return !QAVCdrTypeCode_getMemberCount(tc, &count);
         }},
        {"name without its terminator",
         structS(),
         13,
         {'T'},
         [](const QAVCdrTypeCode *tc) { return QAVCdrTypeCode_getName(tc) == nullptr; }},
        {"member length beyond the block",
         structS(),
         20,
         {0xFF, 0x00},
         [](const QAVCdrTypeCode *tc) { return QAVCdrTypeCode_getMemberName(tc, 0) == nullptr; }},
        {"member length shorter than the member's fields",
         structS(),
         20,
         {0x08, 0x00},
         [](const QAVCdrTypeCode *tc) { return QAVCdrTypeCode_getMemberType(tc, 0) == nullptr; }},
        {"embedded type code longer than the block around it",
         structS(),
         40,
         {0x01, 0x00},
         [](const QAVCdrTypeCode *tc) { return QAVCdrTypeCode_getMemberType(tc, 0) == nullptr; }},
        {"embedded kind word without the serialized mark",
         structS(),
         39,
         {0x00},
         [](const QAVCdrTypeCode *tc) { return QAVCdrTypeCode_getMemberType(tc, 0) == nullptr; }},
        // Read in its own order, the discriminator's body would be 512 octets long.
        {"embedded type code of the other byte order",
         unionU(),
         20,
         {0x80, 0x00, 0x00, 0x02, 0x02, 0x00},
         [](const QAVCdrTypeCode *tc) { return QAVCdrTypeCode_getDiscriminatorType(tc) == nullptr; }},
        {"label count beyond the block",
         unionU(),
         68,
         {0x00, 0x00, 0x00, 0x40},
         [](const QAVCdrTypeCode *tc) {
             // The count is 0x40000000, and four octets for each label make 0x100000000, which is
             // 0 in 32 bits. The product alone would therefore seem to fit; the count has to be
             // held against the room that is left.
             uint32_t count;
             return !QAVCdrTypeCode_getMemberLabelCount(tc, 1, &count);
         }},
        {"member count larger than the members there",
         structS(),
         16,
         {0xFF, 0xFF, 0xFF, 0xFF},
         [](const QAVCdrTypeCode *tc) {
             // Index 1 is inside the claimed count but behind the one real member, and 0xFFFFFFFF
             // equals the count and is outside it. The description ends at index 1 and does not
             // run through four billion members.
             std::string meaning;
             return QAVCdrTypeCode_getMemberName(tc, 1) == nullptr &&
                    QAVCdrTypeCode_getMemberName(tc, 0xFFFFFFFF) == nullptr &&
                    !CdrTypeCode_describe(tc, &meaning);
         }},
        {"dimension count beyond the block",
         array2x3(),
         8,
         {0x00, 0x00, 0x00, 0x10},
         [](const QAVCdrTypeCode *tc) { return QAVCdrTypeCode_getContentType(tc) == nullptr; }},
        {"alternative length beyond the member",
         sparseP(),
         44,
         {0x20, 0x00},
         [](const QAVCdrTypeCode *tc) { return QAVCdrTypeCode_getMemberAltType(tc, 0, 0) == nullptr; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CdrOctets octets = serialize(c.tc, LE);
        // Keeps a wrong offset in the table from writing behind the end of the vector.
        ASSERT_LE(c.offset + c.octets.size(), octets.size());
        std::copy(c.octets.begin(), c.octets.end(), octets.begin() + c.offset);
        // Only the header is checked when it is taken.
        const QAVCdrTypeCode *tc = take(octets);
        ASSERT_NE(tc, nullptr);
        EXPECT_TRUE(c.fails(tc));
    }
}

TEST_F(CdrTypeCodeTest, WalkingBuildingBlocks) {
    const CdrOctets octets = serialize(sparseQ(), BE);
    const QAVCdrTypeCode *q = take(octets, BE);
    ASSERT_NE(q, nullptr);
    QAVCdrStream stream;
    // Opening returns the length of the whole type code and sets the stream to its start in the
    // type code's own order, so the reads below need not name an order.
    EXPECT_EQ(QAVCdrTypeCode_openStream(q, &stream), (int32_t)octets.size());
    EXPECT_EQ(stream.byteOrder, BE);
    EXPECT_EQ(stream.encapsulationId, QAVCdr_ENCAPSULATION_ID_CDR_BE);
    EXPECT_EQ(QAVCdrStream_getCurrentPositionOffset(&stream), 0);
    ASSERT_TRUE(QAVCdrTypeCode_gotoMember(&stream, 0));
    // gotoMember stops in front of the member's name, and skipString returns the name it moves
    // past.
    EXPECT_STREQ(QAVCdrTypeCode_skipString(&stream), "q");
    // The window ends with alternative 0: what follows it cannot be reached from there.
    ASSERT_TRUE(QAVCdrTypeCode_gotoMemberAlternative(&stream, 0, 0));
    uint16_t id = 0;
    uint8_t isPointer = 0;
    int16_t bits = 0;
    ASSERT_TRUE(QAVCdrStream_deserializeUnsignedShort(&stream, &id));
    EXPECT_EQ(id, 7);
    ASSERT_TRUE(QAVCdrStream_deserializeOctet(&stream, &isPointer));
    ASSERT_TRUE(QAVCdrStream_deserializeShort(&stream, &bits));
    // The long has a header and no body, so passing it ends the alternative. Nothing remains, and
    // the stream's length is now less than that of the whole type code.
    ASSERT_TRUE(QAVCdrTypeCode_skipTypeCode(&stream));
    EXPECT_EQ(QAVCdrStream_getRemainder(&stream), 0);
    EXPECT_LT(stream.bufferLength, (int32_t)octets.size());
    // A later walk on the same stream starts from the whole type code again.
    ASSERT_TRUE(QAVCdrTypeCode_gotoMemberAlternative(&stream, 0, 1));
    // Alternative 1 lies behind the window that was just used up, so reading its id shows that the
    // walk widened the window first.
    ASSERT_TRUE(QAVCdrStream_deserializeUnsignedShort(&stream, &id));
    EXPECT_EQ(id, 9);
    // The type has one member with two alternatives, so member 1 and alternative 2 are the first
    // indexes behind the end, and 0xFFFFFFFF is the largest index there is.
    EXPECT_FALSE(QAVCdrTypeCode_gotoMember(&stream, 1));
    EXPECT_FALSE(QAVCdrTypeCode_gotoMember(&stream, 0xFFFFFFFF));
    EXPECT_FALSE(QAVCdrTypeCode_gotoMemberAlternative(&stream, 0, 2));
    // A native record has no octets to open and gives 0 here, whereas getStreamLength answers -1
    // for one.
    EXPECT_EQ(QAVCdrTypeCode_openStream(sparseQ(), &stream), 0);  // native
}

TEST_F(CdrTypeCodeTest, StreamBlocksAndCopies) {
    // The block belongs to the caller, who frees it with QAVOsapiHeap_freeArray as the end of this
    // test does. The size asked for is that of the whole block, header included.
    char *block = QAVCdrTypeCode_newStream(64);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(QAVCdrTypeCode_getStreamLength(reinterpret_cast<QAVCdrTypeCode *>(block)), 64);
    // Compared as it lies in memory, so a new block starts out in the host's order, with the mark
    // set and no other bit of the kind word.
    const uint32_t kindWord = QAVCdrTypeCode_SERIALIZED_KIND_FLAG;
    EXPECT_EQ(memcmp(block, &kindWord, 4), 0);  // host order
    // The header alone takes 6 octets, so a block of 5 cannot hold a type code.
    EXPECT_EQ(QAVCdrTypeCode_newStream(5), nullptr);

    const CdrOctets s = serialize(structS(), BE);  // 42 octets
    const QAVCdrTypeCode *source = take(s, BE);
    ASSERT_NE(source, nullptr);
    {
        LogCapture capture(&QAVLog_g_maskCdr);
        QAVLog_g_maskCdr = {QAVCdrTypeCode_SUBMODULE, QAVLog_LEVEL_ERROR};
        std::vector<char> smaller(41, 0);
        // The copy function is given no size for its target and goes by the one announced there,
        // so the header has to be written before copying. 41 is one octet less than the source
        // needs.
        ASSERT_TRUE(QAVCdrTypeCode_initializeStreamHeader(smaller.data(), 41));
        EXPECT_FALSE(QAVCdrTypeCode_copy_stream(reinterpret_cast<QAVCdrTypeCode *>(smaller.data()), source));
        EXPECT_EQ(
            capture.lines(),
            std::vector<std::string>{"QAVCdrTypeCode_copy_stream:dst type code size < src type code size\n"});
    }
    // The block of 64 octets now announces 42, exactly the size of the source, and that is
    // accepted.
    ASSERT_TRUE(QAVCdrTypeCode_initializeStreamHeader(block, 42));
    ASSERT_TRUE(QAVCdrTypeCode_copy_stream(reinterpret_cast<QAVCdrTypeCode *>(block), source));
    EXPECT_TRUE(CdrTest_octetsEqual(s, block, s.size()));  // the source's header came along
    EXPECT_STREQ(QAVCdrTypeCode_getName(reinterpret_cast<QAVCdrTypeCode *>(block)), "S");
    // Copying works on the serialized form, so a native record is refused as the source.
    EXPECT_FALSE(QAVCdrTypeCode_copy_stream(reinterpret_cast<QAVCdrTypeCode *>(block), structS()));
    EXPECT_FALSE(QAVCdrTypeCode_initializeStreamHeader(block, 5));
    // A block larger than a 16-bit length can announce announces the largest.
    std::vector<char> large(0x20000, 0);
    // 0xFFFF + 6 is 65541 octets, the largest size a header can state. The rest of the 131072
    // octets lies outside what the block announces.
    ASSERT_TRUE(QAVCdrTypeCode_initializeStreamHeader(large.data(), (int32_t)large.size()));
    EXPECT_EQ(QAVCdrTypeCode_getStreamLength(reinterpret_cast<QAVCdrTypeCode *>(large.data())), 0xFFFF + 6);
    QAVOsapiHeap_freeArray(block);
}

}  // namespace
