// The SQL filter's evaluator over programs laid out by hand (sql_program_builder.h) and samples
// declared as C records in the filter sample layout.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstddef>
#include <limits>
#include <thread>

#include "dds_c/tests/sql_program_builder.h"
#include "platform/tests/log_capture.h"

namespace {

// ShapeType {color string key, x, y, shapesize long}: pointers are 8 octets here.
struct ShapeSample {
    // The record holds the pointer and not the text, so a string member is one more hop away than
    // a long. The tests fill it with literals, which outlive every sample.
    const char *color;
    int32_t x;
    int32_t y;
    int32_t shapesize;
};
constexpr uint32_t SHAPE_COLOR = offsetof(ShapeSample, color);
constexpr uint32_t SHAPE_X = offsetof(ShapeSample, x);
constexpr uint32_t SHAPE_Y = offsetof(ShapeSample, y);
static_assert(SHAPE_X == 8 && SHAPE_Y == 12);

// struct {union u {long d; case 1: long x; case 2: double b;}; long y;}: the union's member
// area starts at its alignment, 8, and its members do not overlap: x at 8, b at 16; y at 24.
struct UnionSample {
    // Padding is spelled out so that x lands at 8 and b at 16, which the assertions below pin. As
    // x and b have separate storage, a sample can hold a tempting value in the member its
    // discriminator does not select.
    int32_t d;
    int32_t padding;
    int32_t x;
    int32_t padding2;
    double b;
    int32_t y;
};
static_assert(offsetof(UnionSample, x) == 8 && offsetof(UnionSample, b) == 16 &&
              offsetof(UnionSample, y) == 24);
// {count, 0, {label, member index}...} sorted by label.
const int32_t UNION_LABELS[] = {2, 0, 1, 0, 2, 1};

// u.<member>: past the discriminator to the member area, the check, then the member's place in it.
SqlOperand unionMember(uint32_t kind, uint32_t memberIndex, uint32_t inArea,
                       const int32_t *labels = UNION_LABELS, bool isDefault = false) {
    // The first step lands on the member area at 8, and the check's own 8 is the distance back
    // from there to the discriminator at 0. inArea counts from the member area, not from the
    // struct: 0 for x, 8 for b.
    return pathMember(kind, {offsetStep(8), unionCheckStep(DDS_TK_LONG, 8, labels, memberIndex, isDefault),
                             offsetStep(inArea)});
}
// y lies outside the union, so its operand is a plain offset with no check and stays present
// whatever the discriminator holds.
const SqlOperand Y_OF_UNION_SAMPLE = member(DDS_TK_LONG, offsetof(UnionSample, y));

// struct {sequence<long> s;}: s[i] checks the length, loads the element buffer, steps to i.
struct SequenceSample {
    DDS_Sequence s;
};
SqlOperand sequenceElement(uint32_t index) {
    // The length check comes before the load, so an element outside the length is dropped before
    // its buffer is touched. The factor 4 is the size of a long: index 2 steps 8 octets into the
    // buffer.
    return pathMember(DDS_TK_LONG, {offsetStep(0), sequenceCheckStep(index),
                                    loadStep(DDS_SQLFILTER_SEQUENCE_BUFFER_OFFSET), offsetStep(index * 4)});
}

SqlCondition eq(SqlOperand left, SqlOperand right) {
    return SqlCondition{std::move(left), DDS_SQLFILTER_REL_EQ, std::move(right)};
}
SqlCondition ne(SqlOperand left, SqlOperand right) {
    return SqlCondition{std::move(left), DDS_SQLFILTER_REL_NE, std::move(right)};
}

// The program is a lone return, so no member is read. That is why the same program can also be
// given a one-octet object that is no ShapeSample at all.
TEST(SqlEvaluate, EmptyProgramPassesEverySample) {
    SqlProgramBuilder b;
    b.ret(true);
    const SqlProgram program = b.build();
    const ShapeSample shape{"RED", 1, 2, 3};
    EXPECT_TRUE(sqlEvaluate(program, &shape));
    const char other[1] = {0};
    EXPECT_TRUE(sqlEvaluate(program, other));
}

// The program would answer true for any sample, so a false here can come only from the null
// checks. Both missing arguments give plain false and not a crash.
TEST(SqlEvaluate, NoProgramOrNoSampleAnswersFalse) {
    SqlProgramBuilder b;
    b.ret(true);
    const SqlProgram program = b.build();
    const ShapeSample shape{"RED", 1, 2, 3};
    EXPECT_EQ(DDS_SqlFilter_evaluate(nullptr, nullptr, &shape), DDS_BOOLEAN_FALSE);
    EXPECT_EQ(DDS_SqlFilter_evaluate(nullptr, program.get(), nullptr), DDS_BOOLEAN_FALSE);
}

// The value handed to build comes back unchanged, and a null program reads as 0. Each temporary
// program lives until the end of its full expression, long enough for the call that receives its
// raw pointer.
TEST(SqlEvaluate, ProgramWordIsTheKeyOnlyFlag) {
    SqlProgramBuilder keyOnly;
    keyOnly.ret(true);
    SqlProgramBuilder notKeyOnly;
    notKeyOnly.ret(true);
    EXPECT_EQ(DDS_SqlFilter_get_program_wordI(nullptr, keyOnly.build(1).get()), 1);
    EXPECT_EQ(DDS_SqlFilter_get_program_wordI(nullptr, notKeyOnly.build(0).get()), 0);
    EXPECT_EQ(DDS_SqlFilter_get_program_wordI(nullptr, nullptr), 0);
}

TEST(SqlEvaluate, ShapeTypeMembers) {
    const ShapeSample blue{"BLUE", 2, 7, 30};
    // x > 1.5 for a long member 2: the long is converted to double.
    EXPECT_TRUE(sqlEvaluate(
        singleCondition({member(DDS_TK_LONG, SHAPE_X), DDS_SQLFILTER_REL_GT, doubleImmediate(1.5)}), &blue));
    // With x = 2, the bounds 1.5 and 2.5 sit on either side. Were 1.5 cut down to a long, 2 > 1
    // would still pass; were 2.5 cut down to 2, this case would still fail, so the pair checks
    // order and not rounding.
    EXPECT_FALSE(sqlEvaluate(
        singleCondition({member(DDS_TK_LONG, SHAPE_X), DDS_SQLFILTER_REL_GT, doubleImmediate(2.5)}), &blue));
    EXPECT_TRUE(
        sqlEvaluate(singleCondition(eq(member(DDS_TK_STRING, SHAPE_COLOR), poolString("BLUE"))), &blue));
    // "BLU" is a prefix of "BLUE": equality needs both texts to end together, not just to agree
    // over the shorter one.
    EXPECT_FALSE(
        sqlEvaluate(singleCondition(eq(member(DDS_TK_STRING, SHAPE_COLOR), poolString("BLU"))), &blue));
    EXPECT_TRUE(sqlEvaluate(allConditions({eq(member(DDS_TK_LONG, SHAPE_X), longImmediate(2)),
                                           eq(member(DDS_TK_LONG, SHAPE_Y), longImmediate(7))}),
                            &blue));
    // The first alternative fails (2 is not 5) and the second holds (7 is 7), so evaluation has to
    // go on past a failed alternative. The next case makes both fail.
    EXPECT_TRUE(sqlEvaluate(anyCondition({eq(member(DDS_TK_LONG, SHAPE_X), longImmediate(5)),
                                          eq(member(DDS_TK_LONG, SHAPE_Y), longImmediate(7))}),
                            &blue));
    EXPECT_FALSE(sqlEvaluate(anyCondition({eq(member(DDS_TK_LONG, SHAPE_X), longImmediate(5)),
                                           eq(member(DDS_TK_LONG, SHAPE_Y), longImmediate(8))}),
                             &blue));
}

// A char member is compared as a text of one character, so 'A' equals "A" but not "AB". Strings
// are ordered at the first difference: "abd" is above "abc" because 'd' is above 'c'.
TEST(SqlEvaluate, CharAndNameMembersCompareAsText) {
    struct {
        char c;
        const char *name;
    } sample{'A', "abd"};
    const SqlOperand c = member(DDS_TK_CHAR, offsetof(decltype(sample), c));
    const SqlOperand name = member(DDS_TK_STRING, offsetof(decltype(sample), name));
    EXPECT_TRUE(sqlEvaluate(singleCondition(eq(c, poolString("A"))), &sample));
    EXPECT_FALSE(sqlEvaluate(singleCondition(eq(c, poolString("AB"))), &sample));
    EXPECT_FALSE(sqlEvaluate(singleCondition(eq(name, poolString("abc"))), &sample));
    EXPECT_TRUE(sqlEvaluate(singleCondition({name, DDS_SQLFILTER_REL_GT, poolString("abc")}), &sample));
}

// A signed operand that meets an unsigned long is taken by its 32-bit pattern, so -1 becomes
// 4294967295 and equals x. The second check shows the comparison is really unsigned: 4294967295 is
// not below 0.
TEST(SqlEvaluate, UnsignedMemberHoldingAllOnesEqualsMinusOne) {
    const uint32_t x = 4294967295u;
    EXPECT_TRUE(sqlEvaluate(singleCondition(eq(member(DDS_TK_ULONG, 0), longImmediate(-1))), &x));
    EXPECT_FALSE(
        sqlEvaluate(singleCondition({member(DDS_TK_ULONG, 0), DDS_SQLFILTER_REL_LT, longImmediate(0)}), &x));
}

// A comparison with an absent operand gives no result to jump on, so control goes to the next
// word. What that means depends on position: in an earlier condition of an AND it is passed over
// as if it held, while in the last one it drops into the false return. Hence uxAndY and yAndUx
// differ on the same sample.
TEST(SqlEvaluate, AbsentUnionMemberLeavesTheJumpsAfterItUntaken) {
    const SqlOperand ux = unionMember(DDS_TK_LONG, 0, 0);
    const SqlProgram uxAndY =
        allConditions({eq(ux, longImmediate(1)), eq(Y_OF_UNION_SAMPLE, longImmediate(2))});
    const SqlProgram yAndUx =
        allConditions({eq(Y_OF_UNION_SAMPLE, longImmediate(2)), eq(ux, longImmediate(1))});
    const SqlProgram uxAlone = singleCondition(eq(ux, longImmediate(1)));

    UnionSample holdsB{2, 0, 1, 0, 4.5, 2};     // x holds 1 but the union holds b
    EXPECT_TRUE(sqlEvaluate(uxAndY, &holdsB));  // answers as y = 2 alone
    holdsB.y = 3;
    EXPECT_FALSE(sqlEvaluate(uxAndY, &holdsB));
    holdsB.y = 2;
    // y = 2 holds and moves on to u.x, which is absent as the final condition, so nothing leads to
    // the true return. The reversed order answered true for this very sample.
    EXPECT_FALSE(sqlEvaluate(yAndUx, &holdsB));
    EXPECT_FALSE(sqlEvaluate(uxAlone, &holdsB));

    const UnionSample holdsX{1, 0, 1, 0, 0.0, 2};
    EXPECT_TRUE(sqlEvaluate(uxAndY, &holdsX));
    EXPECT_TRUE(sqlEvaluate(yAndUx, &holdsX));
    EXPECT_TRUE(sqlEvaluate(uxAlone, &holdsX));
    // u.x is present here but holds 5, so the first comparison is valid and fails. A present
    // member that differs rejects the sample, where an absent one in the same place was passed
    // over.
    const UnionSample holdsOtherX{1, 0, 5, 0, 0.0, 2};
    EXPECT_FALSE(sqlEvaluate(uxAndY, &holdsOtherX));
}

TEST(SqlEvaluate, UnionDefaultMemberIsPresentOnlyWhenNoLabelHoldsTheDiscriminator) {
    // Only x has a label (1); b is the default member.
    const int32_t labels[] = {1, 0, 1, 0};
    // For discriminator 7 the table has no entry, so the default flag makes b present and 4.5 >
    // 4.0 is tested. For discriminator 1 the table answers member 0, which is not b's index 1, so
    // b is absent although its storage still holds 4.5.
    const SqlProgram b = singleCondition(
        {unionMember(DDS_TK_DOUBLE, 1, 8, labels, true), DDS_SQLFILTER_REL_GT, doubleImmediate(4.0)});
    const SqlProgram x = singleCondition(eq(unionMember(DDS_TK_LONG, 0, 0, labels), longImmediate(1)));
    const UnionSample unlabelled{7, 0, 1, 0, 4.5, 0};
    EXPECT_TRUE(sqlEvaluate(b, &unlabelled));
    EXPECT_FALSE(sqlEvaluate(x, &unlabelled));
    const UnionSample labelledX{1, 0, 1, 0, 4.5, 0};
    EXPECT_FALSE(sqlEvaluate(b, &labelledX));
    EXPECT_TRUE(sqlEvaluate(x, &labelledX));
}

// The octet 0xE9 is -23 as a signed char and 233 as an unsigned one. Reading it with sign would
// look up -23 and miss the entry, leaving x absent.
TEST(SqlEvaluate, OneOctetDiscriminatorMeetsItsLabelAsAnUnsignedOctet) {
    // union switch (char) {case -23: long x;}: the label table holds -23 reduced to 233.
    const int32_t labels[] = {1, 0, 233, 0};
    struct {
        char d;
        char padding[3];
        int32_t x;
    } sample{(char)0xE9, {}, 5};
    // The member area starts at 4 here, so both the first step and the check's distance back to d
    // are 4. Changing one without the other would read the discriminator from the wrong place.
    const SqlProgram x = singleCondition(
        eq(pathMember(DDS_TK_LONG,
                      {offsetStep(4), unionCheckStep(DDS_TK_CHAR, 4, labels, 0, false), offsetStep(0)}),
           longImmediate(5)));
    EXPECT_TRUE(sqlEvaluate(x, &sample));
    // 'A' is 65, which has no label, and x is not the default member, so x is absent even though
    // it still holds 5.
    sample.d = 'A';
    EXPECT_FALSE(sqlEvaluate(x, &sample));
}

TEST(SqlEvaluate, SequenceElementAtOrBeyondTheLengthIsAbsent) {
    // Elements 4, 5 and 6 hold 1, so a read past the length would find a matching value and show
    // up as a wrong true.
    int32_t elements[8] = {0, 0, 0, 0, 1, 1, 1, 0};
    SequenceSample sample{};
    sample.s.contiguous_buffer = elements;
    sample.s.maximum = 8;
    sample.s.length = 5;
    // With length 5 the last valid index is 4. Index 5 lies within maximum and within the buffer,
    // yet it counts as absent: length is what decides.
    const SqlProgram s5 = singleCondition(eq(sequenceElement(5), longImmediate(1)));
    const SqlProgram notS5 = singleCondition(ne(sequenceElement(5), longImmediate(1)));
    const SqlProgram s4 = singleCondition(eq(sequenceElement(4), longImmediate(1)));
    EXPECT_FALSE(sqlEvaluate(s5, &sample));
    // Both = and <> being false is what tells absent from unequal; for a present element one of
    // the two would hold.
    EXPECT_FALSE(sqlEvaluate(notS5, &sample));
    EXPECT_TRUE(sqlEvaluate(s4, &sample));
    sample.s.length = 6;
    EXPECT_TRUE(sqlEvaluate(s5, &sample));
    // A negative length has to count as no elements. Compared as an unsigned number, -1 would be
    // huge and let index 4 through.
    sample.s.length = -1;
    EXPECT_FALSE(sqlEvaluate(s4, &sample));
    EXPECT_FALSE(sqlEvaluate(singleCondition(ne(sequenceElement(4), longImmediate(1))), &sample));
    // A caller's sequence may claim elements it has no buffer for.
    sample.s.length = 6;
    // Index 4 passes the check against length 6, so this case reaches the load of the element
    // buffer. The null found there ends the path and makes the element absent.
    sample.s.contiguous_buffer = nullptr;
    EXPECT_FALSE(sqlEvaluate(s4, &sample));
    EXPECT_FALSE(sqlEvaluate(singleCondition(ne(sequenceElement(4), longImmediate(1))), &sample));
}

// Absence can arise at three places: direct is null at its single hop, twice is null at its second
// hop while the first still succeeds, and color is reached but holds a null text pointer. In each
// case = and <> are both false.
TEST(SqlEvaluate, NullPointerOnThePathMakesTheMemberAbsent) {
    int32_t value = 1;
    int32_t *pointer = &value;
    struct {
        int32_t *direct;
        int32_t **twice;
        const char *color;
    } sample{&value, &pointer, nullptr};
    // The argument of pointerStep is the number of hops: 1 goes from the member to the long, 2
    // goes through the intermediate pointer first. The literal offsets 0, 8 and 16 rely on 8-octet
    // pointers.
    const SqlOperand direct = pathMember(DDS_TK_LONG, {offsetStep(0), pointerStep(1)});
    const SqlOperand twice = pathMember(DDS_TK_LONG, {offsetStep(8), pointerStep(2)});
    const SqlOperand color = member(DDS_TK_STRING, 16);
    EXPECT_TRUE(sqlEvaluate(singleCondition(eq(direct, longImmediate(1))), &sample));
    EXPECT_TRUE(sqlEvaluate(singleCondition(eq(twice, longImmediate(1))), &sample));

    // Clearing pointer and not sample.twice keeps the first hop valid, so the check has to be made
    // at every hop and not just at the first.
    pointer = nullptr;
    sample.direct = nullptr;
    for (const SqlOperand &absent : {direct, twice, color}) {
        const SqlOperand right = (absent.kind == DDS_TK_STRING) ? poolString("RED") : longImmediate(1);
        EXPECT_FALSE(sqlEvaluate(singleCondition(eq(absent, right)), &sample));
        EXPECT_FALSE(sqlEvaluate(singleCondition(ne(absent, right)), &sample));
    }
}

// ---- the comparison table ----

const DDS_Wchar W_ABC[] = {'a', 'b', 'c', 0};
const DDS_Wchar W_ABD[] = {'a', 'b', 'd', 0};
const DDS_Wchar W_EURO[] = {0x20AC, 0};
const DDS_Wchar W_A[] = {'A', 0};
// The high bit makes this unit the lowest of the set when units are compared as signed values, so
// it sorts below "a" in the table.
const DDS_Wchar W_HIGH[] = {0x80000000u, 0};  // negative as a signed unit

// A value of a kind, stored in a sample as the filter sample layout holds that kind.
struct Value {
    uint32_t kind;
    int64_t i;
    double d;
    const void *p;
};
Value S(int16_t v) {
    return {DDS_TK_SHORT, v, 0, nullptr};
}
Value L(int32_t v) {
    return {DDS_TK_LONG, v, 0, nullptr};
}
Value US(uint16_t v) {
    return {DDS_TK_USHORT, v, 0, nullptr};
}
Value UL(uint32_t v) {
    return {DDS_TK_ULONG, v, 0, nullptr};
}
Value O(uint8_t v) {
    return {DDS_TK_OCTET, v, 0, nullptr};
}
Value E(uint32_t v) {
    return {DDS_TK_ENUM, v, 0, nullptr};
}
Value B(uint8_t v) {
    return {DDS_TK_BOOLEAN, v, 0, nullptr};
}
Value F(float v) {
    return {DDS_TK_FLOAT, 0, v, nullptr};
}
Value D(double v) {
    return {DDS_TK_DOUBLE, 0, v, nullptr};
}
Value LL(int64_t v) {
    return {DDS_TK_LONGLONG, v, 0, nullptr};
}
// The cast keeps the 64 bits, so UINT64_MAX travels as -1 in i and store() copies the same pattern
// back out. A trace message therefore prints such values as negative numbers.
Value ULL(uint64_t v) {
    return {DDS_TK_ULONGLONG, (int64_t)v, 0, nullptr};
}
Value C(char v) {
    return {DDS_TK_CHAR, v, 0, nullptr};
}
Value WC(uint32_t v) {
    return {DDS_TK_WCHAR, v, 0, nullptr};
}
Value STR(const char *v) {
    return {DDS_TK_STRING, 0, 0, v};
}
Value WSTR(const DDS_Wchar *v) {
    return {DDS_TK_WSTRING, 0, 0, v};
}
// This kind carries no value: it serves to reach the evaluator's refusal of an operand kind, and
// store() fills its place with zeros.
Value LD() {
    return {DDS_TK_LONGDOUBLE, 0, 0, nullptr};
}

// The value is narrowed to the kind's own width before it is copied, so the octets are right in
// any byte order and no neighbouring octet is touched. S(-1) becomes the two octets of 0xFFFF. The
// destination needs room for 16 octets, the widest case.
void store(unsigned char *at, const Value &v) {
    switch (v.kind) {
        case DDS_TK_SHORT:
        case DDS_TK_USHORT: {
            const uint16_t x = (uint16_t)v.i;
            memcpy(at, &x, 2);
            break;
        }
        case DDS_TK_LONG:
        case DDS_TK_ULONG:
        case DDS_TK_ENUM:
        case DDS_TK_WCHAR: {
            const uint32_t x = (uint32_t)v.i;
            memcpy(at, &x, 4);
            break;
        }
        case DDS_TK_OCTET:
        case DDS_TK_BOOLEAN:
        case DDS_TK_CHAR:
            *at = (unsigned char)v.i;
            break;
        case DDS_TK_FLOAT: {
            const float x = (float)v.d;
            memcpy(at, &x, 4);
            break;
        }
        case DDS_TK_DOUBLE:
            memcpy(at, &v.d, 8);
            break;
        case DDS_TK_LONGLONG:
        case DDS_TK_ULONGLONG:
            memcpy(at, &v.i, 8);
            break;
        case DDS_TK_STRING:
        case DDS_TK_WSTRING:
            memcpy(at, &v.p, sizeof(v.p));
            break;
        default:
            memset(at, 0, 16);
            break;
    }
}

// -1, 0 or 1 as the evaluator orders left against right (members at 0 and 32), found through
// the relations <, = and >; 99 unless exactly one of them holds.
int orderOf(const Value &left, const Value &right) {
    // Each operand has a 32-octet slot, enough for the 16 octets store() may write, and both 0 and
    // 32 are multiples of 16, so every kind is aligned.
    alignas(16) unsigned char sample[64] = {};
    store(sample, left);
    store(sample + 32, right);
    const auto holds = [&](uint32_t relation) {
        return sqlEvaluate(singleCondition({member(left.kind, 0), relation, member(right.kind, 32)}), sample);
    };
    const bool below = holds(DDS_SQLFILTER_REL_LT);
    const bool equal = holds(DDS_SQLFILTER_REL_EQ);
    const bool above = holds(DDS_SQLFILTER_REL_GT);
    if (below + equal + above != 1) {
        return 99;
    }
    return below ? -1 : (equal ? 0 : 1);
}

// The conversion is chosen by the pair, not by each operand alone. S(-1) against US(65535) is
// above, since the short is first widened by sign to 4294967295. L(-1) against ULL(UINT64_MAX) is
// below, since the long is zero-extended to 4294967295. F(0.1f) widens to slightly more than the
// double 0.1. A NaN on either side gives 1, as do unequal booleans, so for those pairs swapping
// the operands does not flip the sign.
TEST(SqlEvaluate, ComparisonTable) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Row {
        Value left;
        Value right;
        int expected;
    } rows[] = {
        // signed 32-bit; short widened by sign
        {L(-1), S(-1), 0},
        {S(-1), L(0), -1},
        {S(300), S(-300), 1},
        // a signed operand meets an unsigned one as unsigned 32-bit; octet and unsigned short by zero
        {L(-1), UL(4294967295u), 0},
        {UL(4294967295u), L(-1), 0},
        {S(-1), US(65535), 1},
        {O(255), S(-1), -1},
        {O(200), L(100), 1},
        {E(3), UL(3), 0},
        {US(65535), O(255), 1},
        // doubles; float widened
        {L(2), D(1.5), 1},
        {D(1.5), L(2), -1},
        {S(-2), F(-2.0f), 0},
        {F(1.5f), D(1.5), 0},
        {F(0.1f), D(0.1), 1},
        {D(nan), D(1), 1},
        {D(1), D(nan), 1},
        {F(nan), D(nan), 1},
        {D(inf), D(inf), 0},
        {D(-inf), D(inf), -1},
        {D(-0.0), D(0.0), 0},
        // booleans: equal when both are zero or both non-zero, else positive either way
        {B(1), B(2), 0},
        {B(0), B(0), 0},
        {B(0), B(1), 1},
        {B(1), B(0), 1},
        // signed 64-bit
        {LL(-1), LL(0), -1},
        {LL(INT64_MIN), LL(INT64_MAX), -1},
        {L(-1), LL(-1), 0},
        {LL(1LL << 40), L(1), 1},
        {S(-5), LL(-4), -1},
        // unsigned 64-bit: a 32-bit signed operand by its pattern, zero-extended
        {L(-1), ULL(4294967295u), 0},
        {L(-1), ULL(UINT64_MAX), -1},
        {UL(5), ULL(5), 0},
        {O(1), ULL(1ULL << 32), -1},
        {LL(-1), ULL(UINT64_MAX), 0},
        {ULL(UINT64_MAX), LL(-1), 0},
        {ULL(1ULL << 63), ULL(1), 1},
        {ULL(4294967295u), L(-1), 0},
        {ULL(1), US(2), -1},
        {ULL(1ULL << 32), UL(4294967295u), 1},
        // texts of either width; characters as signed values
        {C('A'), STR("A"), 0},
        {STR("abc"), STR("abd"), -1},
        {STR("abd"), STR("abc"), 1},
        {STR("ab"), STR("abc"), -1},
        {STR("abc"), STR("ab"), 1},
        {STR(""), STR(""), 0},
        {STR("\xE9"), STR("a"), -1},
        {STR("a"), STR("\xE9"), 1},
        {C('B'), STR("AB"), 1},
        {C('A'), WC('A'), 0},
        {WSTR(W_ABC), STR("abc"), 0},
        {STR("abc"), WSTR(W_ABD), -1},
        {WSTR(W_EURO), WSTR(W_A), 1},
        {WSTR(W_HIGH), STR("a"), -1},
        {WC(0x20AC), WSTR(W_EURO), 0},
    };
    for (const Row &row : rows) {
        // Rows have no names, so the trace identifies a failing one by kinds and values. Texts are
        // not printed; both their numbers show as 0.
        SCOPED_TRACE(testing::Message()
                     << "kinds " << row.left.kind << " and " << row.right.kind << ", values " << row.left.i
                     << "/" << row.left.d << " and " << row.right.i << "/" << row.right.d);
        EXPECT_EQ(orderOf(row.left, row.right), row.expected);
    }
}

// The rules have gaps that are easy to misjudge: a long compares with a double, but an unsigned
// long or a 64-bit integer does not, and an enum does not compare with a boolean. The last row
// fails earlier, on the kind itself.
TEST(SqlEvaluate, PairsNoRuleCoversAnswerFalseWithALogLine) {
    struct Row {
        Value left;
        Value right;
        const char *line;
    } rows[] = {
        {UL(1), D(1), "DDS_SqlFilter_evaluate:operands not comparable"},
        {UL(1), LL(1), "DDS_SqlFilter_evaluate:operands not comparable"},
        {LL(1), D(1), "DDS_SqlFilter_evaluate:operands not comparable"},
        {B(1), L(1), "DDS_SqlFilter_evaluate:operands not comparable"},
        {C('1'), L(1), "DDS_SqlFilter_evaluate:operands not comparable"},
        {L(1), STR("1"), "DDS_SqlFilter_evaluate:operands not comparable"},
        {E(1), B(1), "DDS_SqlFilter_evaluate:operands not comparable"},
        {LD(), LD(), "DDS_SqlFilter_evaluate:unrecognized operand kind"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << "kinds " << row.left.kind << " and " << row.right.kind);
        // A fresh capture for each row keeps a line logged by one row from satisfying the next. It
        // spans both relations, so the line may come from either run.
        LogCapture log(&QAVLog_g_maskDds);
        alignas(16) unsigned char sample[64] = {};
        store(sample, row.left);
        store(sample + 32, row.right);
        // <> must be false as well: a pair that cannot be compared is refused, not treated as
        // unequal.
        for (uint32_t relation : {DDS_SQLFILTER_REL_EQ, DDS_SQLFILTER_REL_NE}) {
            EXPECT_FALSE(sqlEvaluate(
                singleCondition({member(row.left.kind, 0), relation, member(row.right.kind, 32)}), sample));
        }
        EXPECT_TRUE(log.contains(row.line)) << log.text();
    }
}

TEST(SqlEvaluate, ImmediatesAreReadAsTheGeneratorLaysThemOut) {
    struct {
        double d;
        int64_t ll;
        int16_t s;
        // The offsets used below follow from this layout: d at 0, ll at 8, s at 16 and c at 18.
        char c;
    } sample{2.25, 0x0000000100000002LL, -1, 'Q'};
    // A double immediate starts on an 8-octet boundary whichever word follows the compare word:
    // a jump before any comparison falls through, so it shifts the code by one word.
    for (bool shifted : {false, true}) {
        // The immediate stands on the left, directly after the compare word, so the extra jump
        // word changes whether padding is needed before its 8 octets. One of the two layouts needs
        // it and the other does not.
        SqlProgramBuilder b;
        const auto yes = b.label();
        if (shifted) {
            b.jump(DDS_SQLFILTER_REL_ALWAYS, yes);
        }
        b.compare(doubleImmediate(2.25), member(DDS_TK_DOUBLE, 0));
        b.jump(DDS_SQLFILTER_REL_EQ, yes);
        b.ret(false);
        b.place(yes);
        b.ret(true);
        EXPECT_TRUE(sqlEvaluate(b.build(), &sample)) << "shifted " << shifted;
    }
    // 64-bit immediates are two words, the low one first.
    EXPECT_TRUE(sqlEvaluate(singleCondition(eq(member(DDS_TK_LONGLONG, 8),
                                               longLongImmediate(DDS_TK_LONGLONG, 0x0000000100000002ULL))),
                            &sample));
    // The same two words swapped give another number, so an evaluator reading the high word first
    // would accept this case and reject the one above.
    EXPECT_FALSE(sqlEvaluate(singleCondition(eq(member(DDS_TK_LONGLONG, 8),
                                                longLongImmediate(DDS_TK_LONGLONG, 0x0000000200000001ULL))),
                             &sample));
    // Immediates of narrower kinds are read at their kind's width from their word.
    EXPECT_TRUE(
        sqlEvaluate(singleCondition(eq(member(DDS_TK_SHORT, 16), immediate(DDS_TK_SHORT, 0xFFFF))), &sample));
    // The operand takes one whole word but just the low octet counts for a char. The boolean case
    // below shows the cut: 0x100 has a zero low octet and so equals 0, and the short above reads
    // 0xFFFF as -1.
    EXPECT_TRUE(
        sqlEvaluate(singleCondition(eq(member(DDS_TK_CHAR, 18), immediate(DDS_TK_CHAR, 'Q'))), &sample));
    EXPECT_TRUE(sqlEvaluate(
        singleCondition(eq(immediate(DDS_TK_BOOLEAN, 0x100), immediate(DDS_TK_BOOLEAN, 0))), &sample));
}

// The row number is the relation's code. Read as bits, the code lists the results it rules out: 1
// for zero, 2 for positive, 4 for negative. So 3 (<) leaves negative, 6 (=) leaves zero, and 7
// would leave nothing, which is the invalid relation.
TEST(SqlEvaluate, JumpsTestEveryRelationAgainstTheResult) {
    // 1, 2 and 3 against 2 give a negative, zero and positive result.
    const bool expected[7][3] = {
        {true, true, true},    // always
        {true, false, true},   // <>
        {true, true, false},   // <=
        {true, false, false},  // <
        {false, true, true},   // >=
        {false, false, true},  // >
        {false, true, false},  // =
    };
    for (uint32_t relation = 0; relation < 7; ++relation) {
        for (int32_t left = 1; left <= 3; ++left) {
            // Both operands are immediates, so the sample is not read; &left is there because a
            // null sample would answer false before the program ran.
            EXPECT_EQ(sqlEvaluate(singleCondition({longImmediate(left), relation, longImmediate(2)}), &left),
                      expected[relation][left - 1])
                << "relation " << relation << ", left " << left;
        }
    }
}

// Relation 7 is harmless here, since without a valid comparison it is not examined; after a valid
// one it is a logged fault, as the first entry of FAULT_CASES shows. Even the "always" relation is
// not taken.
TEST(SqlEvaluate, JumpsWithoutAValidComparisonFallThrough) {
    LogCapture log(&QAVLog_g_maskDds);
    // Before any comparison, and after one with an absent member, every jump goes on with the
    // next word, the invalid relation included.
    for (uint32_t relation = 0; relation < 8; ++relation) {
        SqlProgramBuilder b;
        const auto yes = b.label();
        // This jump runs before any comparison and the one further down after an absent operand.
        // If either were taken, control would reach the true return.
        b.jump(relation, yes);
        b.compare(sequenceElement(0), longImmediate(0));
        b.jump(relation, yes);
        b.ret(false);
        b.place(yes);
        b.ret(true);
        // Zero length and a null buffer make element 0 absent, so the comparison leaves no result
        // behind.
        SequenceSample empty{};
        EXPECT_FALSE(sqlEvaluate(b.build(), &empty)) << "relation " << relation;
    }
    // One capture covers all eight relations: absence is an ordinary outcome and must stay silent,
    // unlike damage.
    EXPECT_TRUE(log.lines().empty()) << log.text();
}

// One damaged program, the line it logs.
struct FaultCase {
    const char *name;
    SqlProgram (*make)();
    const char *line;
};

// Both the fall-through and the target return true, so a false answer can come only from the
// relation being refused.
SqlProgram invalidRelation() {
    SqlProgramBuilder b;
    const auto yes = b.label();
    b.compare(longImmediate(1), longImmediate(1));
    b.jump(DDS_SQLFILTER_REL_INVALID, yes);
    b.ret(true);
    b.place(yes);
    b.ret(true);
    return b.build();
}
// The top four bits of a word are its opcode class, so 0x50000000 is class 5. The return after it
// would answer true if the evaluator skipped a word it did not know.
SqlProgram unknownOpcode(uint32_t word) {
    SqlProgramBuilder b;
    b.word(word);
    b.ret(true);
    return b.build();
}
// The outcome of the comparison is not tested by any jump, so the program answers true unless the
// comparison itself stops the run. The match flag asks for the string match in place of the
// ordinary comparison.
SqlProgram compareThenTrue(SqlOperand left, SqlOperand right, bool match = false) {
    SqlProgramBuilder b;
    b.compare(std::move(left), std::move(right), match);
    b.ret(true);
    return b.build();
}
// The change is made in the finished block, as the builder lays out a consistent header by itself.
// Ownership passes in and back out with the program.
SqlProgram withHeader(SqlProgram program, void (*change)(DDS_SqlFilterProgram *)) {
    change(program.get());
    return program;
}
SqlProgram trueProgram() {
    SqlProgramBuilder b;
    b.ret(true);
    return b.build();
}

const FaultCase FAULT_CASES[] = {
    {"relation 7 after a valid comparison", invalidRelation,
     "DDS_SqlFilter_evaluate:unknown compare relationship"},
    {"class 0 word", [] { return unknownOpcode(0x00000001); }, "DDS_SqlFilter_evaluate:unrecognized opcode"},
    {"class 5 word", [] { return unknownOpcode(0x50000000); }, "DDS_SqlFilter_evaluate:unrecognized opcode"},
    {"class 15 word", [] { return unknownOpcode(0xF0000000); }, "DDS_SqlFilter_evaluate:unrecognized opcode"},
    {"string match of a long", [] { return compareThenTrue(member(DDS_TK_LONG, 8), poolString("1"), true); },
     "DDS_SqlFilter_evaluate:special compare on non-string operand"},
    {"string match of a string with a long",
     [] { return compareThenTrue(member(DDS_TK_STRING, 0), longImmediate(1), true); },
     "DDS_SqlFilter_evaluate:operands not comparable"},
    {"class 2 operand",
     [] {
         // A class the evaluator does not accept for this kind is refused while operands are read,
         // before the valid immediate on the right can matter.
         return compareThenTrue(rawOperand(DDS_TK_LONG, DDS_SQLFILTER_CLASS_ADDRESS, 0), longImmediate(1));
     },
     "DDS_SqlFilter_evaluate:unrecognized operand class"},
    {"class 3 long operand",
     [] { return compareThenTrue(member(DDS_TK_LONG, 8), rawOperand(DDS_TK_LONG, 3, 0)); },
     "DDS_SqlFilter_evaluate:unrecognized operand class"},
    {"class 7 operand", [] { return compareThenTrue(member(DDS_TK_LONG, 8), rawOperand(DDS_TK_LONG, 7, 0)); },
     "DDS_SqlFilter_evaluate:unrecognized operand class"},
    {"immediate string",
     [] { return compareThenTrue(member(DDS_TK_STRING, 0), rawOperand(DDS_TK_STRING, 0, 0)); },
     "DDS_SqlFilter_evaluate:unrecognized operand class"},
    {"wide string in the pool",
     [] { return compareThenTrue(member(DDS_TK_STRING, 0), rawOperand(DDS_TK_WSTRING, 3, 0)); },
     "DDS_SqlFilter_evaluate:unrecognized operand class"},
    {"kind 0", [] { return compareThenTrue(member(DDS_TK_LONG, 8), rawOperand(0, 0, 0)); },
     "DDS_SqlFilter_evaluate:unrecognized operand kind"},
    {"path descriptor beyond the block",
     [] {
         // 4096 lies far beyond this small block. The next case uses offset 4, which lies near the
         // start but off the 8-octet boundary descriptors need, and gets the same line.
         return compareThenTrue(rawOperand(DDS_TK_LONG, DDS_SQLFILTER_CLASS_PATH, 4096), longImmediate(1));
     },
     "DDS_SqlFilter_evaluate:path descriptor out of range"},
    {"misaligned path descriptor",
     [] { return compareThenTrue(rawOperand(DDS_TK_LONG, DDS_SQLFILTER_CLASS_PATH, 4), longImmediate(1)); },
     "DDS_SqlFilter_evaluate:path descriptor out of range"},
    {"pool string beyond the block",
     [] { return compareThenTrue(member(DDS_TK_STRING, 0), rawOperand(DDS_TK_STRING, 3, 100000)); },
     "DDS_SqlFilter_evaluate:pool string out of range"},
    {"no return",
     [] {
         // The comparison is valid, but no word follows it, so fetching the next instruction is
         // what fails.
         SqlProgramBuilder b;
         b.compare(longImmediate(1), longImmediate(1));
         return b.build();
     },
     "DDS_SqlFilter_evaluate:instruction beyond the program"},
    {"operand data past the end",
     [] {
         SqlProgramBuilder b;
         // The word is put together by hand: opcode at bit 28, left kind at bit 17, right kind at
         // bit 6, both classes left 0 for immediates. Two 64-bit immediates need four words, and
         // just one follows.
         b.word((DDS_SQLFILTER_OP_COMPARE << 28) | (DDS_TK_LONGLONG << 17) | (DDS_TK_LONGLONG << 6));
         b.word(0);
         return b.build();
     },
     "DDS_SqlFilter_evaluate:instruction beyond the program"},
    {"jump past the end",
     [] {
         SqlProgramBuilder b;
         b.compare(longImmediate(1), longImmediate(1));
         // The relation bits are zero, which means "always", so after the valid comparison the
         // jump is taken for certain and its distance gets checked.
         b.word((DDS_SQLFILTER_OP_JUMP << 28) | 0x1000);
         b.ret(true);
         return b.build();
     },
     "DDS_SqlFilter_evaluate:instruction beyond the program"},
    {"jump of distance 0",
     [] {
         SqlProgramBuilder b;
         b.compare(longImmediate(1), longImmediate(1));
         // A distance of 0 is refused with the same line as a jump past the end. The true return
         // that follows shows it is not treated as a jump to the next word.
         b.word(DDS_SQLFILTER_OP_JUMP << 28);
         b.ret(true);
         return b.build();
     },
     "DDS_SqlFilter_evaluate:instruction beyond the program"},
    {"code offset inside the header",
     [] { return withHeader(trueProgram(), [](DDS_SqlFilterProgram *p) { p->code_offset = 0; }); },
     "DDS_SqlFilter_evaluate:damaged program header"},
    {"code offset at the block's end",
     [] {
         // An offset equal to the block size leaves no word to fetch, so the upper bound is
         // exclusive.
         return withHeader(trueProgram(), [](DDS_SqlFilterProgram *p) { p->code_offset = p->block_size; });
     },
     "DDS_SqlFilter_evaluate:damaged program header"},
};

// The sample is valid, so each refusal stems from the program. Comparing the whole list of lines
// demands exactly one: the run has to stop at the first fault and not report follow-on errors.
TEST(SqlEvaluate, DamagedProgramsAnswerFalseWithALogLine) {
    const ShapeSample shape{"RED", 1, 2, 3};
    for (const FaultCase &c : FAULT_CASES) {
        SCOPED_TRACE(c.name);
        LogCapture log(&QAVLog_g_maskDds);
        EXPECT_FALSE(sqlEvaluate(c.make(), &shape));
        EXPECT_EQ(log.lines(), std::vector<std::string>{c.line});
    }
}

// The four threads share one const program while each iteration has its own sample, so an
// evaluator that kept per-run state in the program would mix up answers between threads.
TEST(SqlEvaluate, RunsOnSeveralThreadsOverOneProgram) {
    const SqlProgram program =
        allConditions({{member(DDS_TK_LONG, SHAPE_X), DDS_SQLFILTER_REL_GT, longImmediate(10)},
                       eq(member(DDS_TK_STRING, SHAPE_COLOR), poolString("RED"))});
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                // x runs through 0 to 19, shifted by the thread number, so threads see different
                // samples at the same step. For t = 0, i = 12 gives RED with x = 12 and should
                // pass, while i = 13 gives BLUE and should not.
                const ShapeSample shape{(i % 3 == 0) ? "RED" : "BLUE", (i + t) % 20, 0, 0};
                const bool expected = shape.x > 10 && i % 3 == 0;
                if (sqlEvaluate(program, &shape) != expected) {
                    // Failures are counted in an atomic and judged once after the joins, so the
                    // threads need no lock and a fault does not flood the output.
                    ++wrong;
                }
            }
        });
    }
    // Joining comes first because the lambdas refer to program and wrong by reference, and because
    // destroying a thread that is still joinable ends the process.
    for (std::thread &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);
}

// ---- helpers ----

TEST(SqlEvaluateHelpers, FindUnionLabelSearchesTheSortedTable) {
    // After count 5 and the zero word come the pairs -40 to 3, -1 to 0, 0 to 4, 7 to 1 and
    // 2000000000 to 2. Member indexes follow no order, so a mix-up of label and index would be
    // noticed.
    const int32_t table[] = {5, 0, -40, 3, -1, 0, 0, 4, 7, 1, 2000000000, 2};
    EXPECT_EQ(DDS_SqlFilter_find_union_label(table, -40), 3);
    EXPECT_EQ(DDS_SqlFilter_find_union_label(table, -1), 0);
    EXPECT_EQ(DDS_SqlFilter_find_union_label(table, 0), 4);
    EXPECT_EQ(DDS_SqlFilter_find_union_label(table, 7), 1);
    EXPECT_EQ(DDS_SqlFilter_find_union_label(table, 2000000000), 2);
    // These fall below the first label, between neighbours and above the last. The two extremes
    // also matter because ordering by subtraction would overflow on them. A result of -1 means not
    // found and cannot be confused with a member index, which starts at 0.
    for (int32_t missing : {-41, -2, 1, 6, 8, INT32_MAX, INT32_MIN}) {
        EXPECT_EQ(DDS_SqlFilter_find_union_label(table, missing), -1) << missing;
    }
    // A count of 0 has to end the search before any pair is read, as the array stops after its two
    // header words.
    const int32_t empty[] = {0, 0};
    EXPECT_EQ(DDS_SqlFilter_find_union_label(empty, 0), -1);
    EXPECT_EQ(DDS_SqlFilter_find_union_label(nullptr, 0), -1);
}

TEST(SqlEvaluateHelpers, DiscriminatorsAreReadAtTheirKindsWidth) {
    // In little-endian order these octets read as 233 in one octet, as 0xFFE9 in two (-23 signed,
    // 65513 unsigned) and as -23 in four. Each width thus shows itself in the result, and a char
    // is read without sign.
    const unsigned char bytes[4] = {0xE9, 0xFF, 0xFF, 0xFF};
    struct Row {
        uint32_t kind;
        int32_t expected;
    } rows[] = {
        {DDS_TK_CHAR, 0xE9},
        {DDS_TK_OCTET, 0xE9},
        {DDS_TK_BOOLEAN, 0xE9},
        {DDS_TK_SHORT, (int16_t)0xFFE9},
        {DDS_TK_USHORT, 0xFFE9},
        {DDS_TK_LONG, (int32_t)0xFFFFFFE9},
        {DDS_TK_ULONG, (int32_t)0xFFFFFFE9},
        {DDS_TK_ENUM, (int32_t)0xFFFFFFE9},
        {DDS_TK_WCHAR, (int32_t)0xFFFFFFE9},
    };
    for (const Row &row : rows) {
        int32_t value = 0;
        EXPECT_EQ(DDS_SqlFilter_read_discriminator(row.kind, bytes, &value), DDS_BOOLEAN_TRUE) << row.kind;
        EXPECT_EQ(value, row.expected) << row.kind;
    }
    for (uint32_t kind : {DDS_TK_FLOAT, DDS_TK_DOUBLE, DDS_TK_STRING, DDS_TK_LONGLONG, DDS_TK_STRUCT}) {
        // 77 is a marker: on a refused kind the output must keep what the caller put there.
        int32_t value = 77;
        EXPECT_EQ(DDS_SqlFilter_read_discriminator(kind, bytes, &value), DDS_BOOLEAN_FALSE) << kind;
        EXPECT_EQ(value, 77);
    }
}

// The discriminator's octets are zero, label 0 names member 0, and x is also flagged as the
// default. Even so x is absent, because a kind that cannot be read as a discriminator ends the
// check before label or default counts.
TEST(SqlEvaluateHelpers, UnionOfAKindThatCannotDiscriminateHoldsNoMember) {
    const int32_t labels[] = {1, 0, 0, 0};
    const UnionSample sample{0, 0, 1, 0, 0.0, 0};
    const SqlOperand x = pathMember(
        DDS_TK_LONG, {offsetStep(8), unionCheckStep(DDS_TK_FLOAT, 8, labels, 0, true), offsetStep(0)});
    EXPECT_FALSE(sqlEvaluate(singleCondition(eq(x, longImmediate(1))), &sample));
    EXPECT_FALSE(sqlEvaluate(singleCondition(ne(x, longImmediate(1))), &sample));
}

TEST(SqlEvaluateHelpers, FollowPathWalksADescriptorOfTheProgram) {
    int32_t elements[3] = {10, 20, 30};
    SequenceSample sample{};
    sample.s.contiguous_buffer = elements;
    // maximum stays 0 from the initialisation: following a path depends on length and buffer
    // alone.
    sample.s.length = 3;
    SqlProgramBuilder b;
    // Comparing two elements puts two descriptors into the program, the left operand's at offset
    // 0. The program itself is not run; the helpers are called directly on its block.
    b.compare(sequenceElement(1), sequenceElement(2));
    b.ret(true);
    const SqlProgram program = b.build();
    // Descriptor offsets count from the path area, not from the start of the block, so the base
    // has to include path_offset.
    const char *pathBase = reinterpret_cast<const char *>(program.get()) + program->path_offset;
    int32_t count = -1;
    const DDS_SqlFilterPathStep *steps = DDS_SqlFilter_get_path_descriptor(program.get(), 0, &count);
    ASSERT_NE(steps, nullptr);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(DDS_SqlFilter_follow_path(&sample, pathBase, 0), reinterpret_cast<const char *>(&elements[1]));
    // The second descriptor follows the first at the next 8-octet boundary.
    const uint32_t second = (uint32_t)(DDS_SQLFILTER_PATH_STEPS_OFFSET + 4 * sizeof(DDS_SqlFilterPathStep));
    EXPECT_EQ(DDS_SqlFilter_follow_path(&sample, pathBase, second),
              reinterpret_cast<const char *>(&elements[2]));
    // With length 2, index 2 is just outside, and the same descriptor that gave an address a
    // moment ago now gives null. This null is how a caller learns that the member is absent.
    sample.s.length = 2;
    EXPECT_EQ(DDS_SqlFilter_follow_path(&sample, pathBase, second), nullptr);
}

}  // namespace
