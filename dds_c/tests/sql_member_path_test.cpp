// Member paths and enumerator names: the steps a path resolves to, the paths that are refused and
// their messages, which members count as lying inside the key, the limit on steps, and the proof
// that the steps lead to the members: a sample is decoded into the filter sample layout and each
// path is followed through it as the evaluator follows it.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dds_c/sql/member_path.h"
#include "dds_c/tests/sql_filter_sample_fixture.h"
#include "dds_c/types/dds_log.h"
#include "platform/tests/log_capture.h"

using namespace sqltest;

namespace {

// Stride between neighbouring elements of an outer sequence whose elements are sequences
// themselves, so index 1 of the outer buffer lies SEQ bytes in.
const uint32_t SEQ = (uint32_t)sizeof(DDS_Sequence);

// Ties each operand to DDS_SqlFilter_free. A unique_ptr skips its deleter for null, so a refused
// lookup can be wrapped in the same way as a successful one.
struct OperandDeleter {
    void operator()(DDS_SqlFilterOperand *operand) const { DDS_SqlFilter_free(operand); }
};
using OperandPtr = std::unique_ptr<DDS_SqlFilterOperand, OperandDeleter>;

// The path goes in as a begin and end pointer pair, and the returned operand belongs to the caller
// from here on.
OperandPtr lookup(const FilterSample &sample, const std::string &path) {
    return OperandPtr(DDS_SqlFilter_symbol_lookup(path.data(), path.data() + path.size(), sample.type()));
}

// A step as the tests write it: code, aux, value and, for checks, the element or member index.
struct Step {
    uint16_t code;
    int16_t aux;
    uint32_t value;
    uint32_t aux3;
    // Compares only the four fields copied by steps(). A step's label table and default flag are
    // not part of this and need checks of their own.
    bool operator==(const Step &o) const {
        return code == o.code && aux == o.aux && value == o.value && aux3 == o.aux3;
    }
};

std::ostream &operator<<(std::ostream &out, const Step &s) {
    return out << "{0x" << std::hex << s.code << std::dec << ", " << s.aux << ", " << s.value << ", "
               << s.aux3 << "}";
}

// Copies the operand's steps into comparable values, so that one EXPECT_EQ covers both their
// number and their order.
std::vector<Step> steps(const DDS_SqlFilterOperand *operand) {
    std::vector<Step> out;
    // step_count is the index of the last step, not the number of steps, hence the <=. A path with
    // a single step has step_count 0.
    for (int32_t i = 0; i <= operand->value.path.step_count; ++i) {
        const DDS_SqlFilterPathStep &s = operand->value.path.steps[i];
        out.push_back({s.code, s.aux, s.value, s.aux3});
    }
    return out;
}

Step offsetStep(uint32_t value) {
    return {DDS_SQLFILTER_STEP_OFFSET, 0, value, 0};
}
// The wanted index travels in aux3. The check passes when the sequence in the sample is longer
// than that index.
Step sequenceCheck(uint32_t index) {
    return {DDS_SQLFILTER_STEP_SEQUENCE_CHECK, 0, 0, index};
}
// The low bits of the code hold a count, here 1. The aux field is the place of the buffer pointer
// inside the sequence header, added to the address before the pointer is read.
Step load() {
    return {DDS_SQLFILTER_STEP_LOAD + 1, DDS_SQLFILTER_SEQUENCE_BUFFER_OFFSET, 0, 0};
}
// The number of dereferences is added into the low bits of the code, so a pointer to a pointer is
// one step with count 2 rather than two steps.
Step pointerStep(uint16_t count) {
    return {(uint16_t)(DDS_SQLFILTER_STEP_POINTER + count), 0, 0, 0};
}
// aux is the distance back from the address reached so far to the discriminator, value is the
// discriminator's kind and member is the index the label table must give.
Step unionCheck(DDS_TCKind kind, int16_t aux, uint32_t member) {
    return {DDS_SQLFILTER_STEP_UNION_CHECK, aux, (uint32_t)kind, member};
}

// Copies the pointer out with memcpy, so reading it from a char buffer needs no cast that would
// break alignment or aliasing rules.
char *loadPointer(const char *at) {
    char *p = nullptr;
    memcpy(&p, at, sizeof(p));
    return p;
}

// The evaluator's walk over the steps: the member's address, or NULL when it is absent.
char *follow(char *sample, const DDS_SqlFilterOperand *operand) {
    char *address = sample;
    for (int32_t i = 0; i <= operand->value.path.step_count && address != nullptr; ++i) {
        const DDS_SqlFilterPathStep &s = operand->value.path.steps[i];
        switch (s.code & DDS_SQLFILTER_STEP_KIND_MASK) {
            case DDS_SQLFILTER_STEP_POINTER:
                // Tests the address before each dereference, so a null in the middle of a pointer
                // chain stops the loop instead of being read through.
                for (int n = 0; n < (s.code & DDS_SQLFILTER_STEP_COUNT_MASK) && address != nullptr; ++n) {
                    address = loadPointer(address);
                }
                break;
            case DDS_SQLFILTER_STEP_LOAD:
                // Moves from the sequence header to its first element. The offset step that
                // follows, if there is one, counts from that buffer.
                address = loadPointer(address + s.aux);
                break;
            case DDS_SQLFILTER_STEP_OFFSET:
                address += s.value;
                break;
            case DDS_SQLFILTER_STEP_UNION_CHECK: {
                // The offset step before this one has already moved past the discriminator to the
                // start of the members, so aux is subtracted to get back to it. The address itself
                // stays unchanged for the steps that follow.
                int32_t value = 0;
                EXPECT_TRUE(
                    DDS_SqlTypeSupport_read_discriminator((DDS_TCKind)s.value, address - s.aux, &value));
                int32_t found = -1;
                // The table starts with the number of label pairs in entry 0. The pairs begin at
                // entry 2, each a label followed by its member index, so pair j occupies entries 2
                // + 2j and 3 + 2j.
                for (int32_t j = 0; j < s.aux2[0]; ++j) {
                    if (s.aux2[2 + 2 * j] == value) {
                        found = s.aux2[3 + 2 * j];
                    }
                }
                // The member is present when the discriminator's label selects it, or when no
                // label matched and the step is flagged as the default member. With labels 1 and 2
                // and a discriminator of 9, found stays -1 and only a flagged step passes.
                if (!(found == (int32_t)s.aux3 || (found < 0 && s.flag))) {
                    return nullptr;
                }
                break;
            }
            case DDS_SQLFILTER_STEP_SEQUENCE_CHECK: {
                DDS_Long length = 0;
                memcpy(&length, address + DDS_SQLFILTER_SEQUENCE_LENGTH_OFFSET, sizeof(length));
                // Indices count from 0, so the length must exceed the index: with 4 elements,
                // index 3 passes and index 4 makes the member absent.
                if ((uint32_t)length <= s.aux3) {
                    return nullptr;
                }
                break;
            }
            default:
                break;
        }
    }
    return address;
}

// Scene: most of what a path can pass through, with the plug-in's offsets of its members.
struct Scene {
    // Must stay the first field. The fields below are initialised in declaration order and each is
    // built through t, with type coming last because it uses the others.
    Types t;
    const DDS_TypeCode *point =
        t.structure("Point", {{"x", &DDS_PrimitiveTc_long}, {"y", &DDS_PrimitiveTc_long}});
    // Same layout as Point, but with a key member of its own. Both are used as key members of
    // Scene, which brings out how a nested key narrows what counts as key.
    const DDS_TypeCode *keyedPoint =
        t.structure("KeyedPoint", {{"x", &DDS_PrimitiveTc_long, true}, {"y", &DDS_PrimitiveTc_long}});
    // The -1 stands for no default member, so a discriminator other than 1 or 2 selects nothing.
    // The long discriminator and the double member put the start of the members 8 bytes into the
    // union.
    const DDS_TypeCode *u =
        t.unionType("U", &DDS_PrimitiveTc_long, -1,
                    {{"a", &DDS_PrimitiveTc_long, {1}}, {"b", &DDS_PrimitiveTc_double, {2}}});
    const DDS_TypeCode *color = t.enumeration("Color", {{(char *)"RED", 0}, {(char *)"GREEN", 5}});
    const DDS_TypeCode *type =
        t.structure("Scene", {{"id", &DDS_PrimitiveTc_long, true},
                              {"pos", point, true},
                              {"points", t.sequence(10, point)},
                              {"m", t.array({2, 3}, &DDS_PrimitiveTc_long)},
                              {"u", u},
                              {"e", color},
                              {"pp", point, false, true},
                              {"grid", t.sequence(4, t.sequence(4, &DDS_PrimitiveTc_long))},
                              {"kp", keyedPoint, true},
                              {"name", t.string(8)},
                              {"ea", t.alias("ColorAlias", color)}});
    // These values index the plug-in's and the type code's member arrays, so their order must
    // match the member list of type above. Inserting a member in one place only would shift the
    // offsets the tests expect.
    enum { ID, POS, POINTS, M, U, E, PP, GRID, KP, NAME, EA };
};

// scene is declared before sample because sample is constructed from scene.type.
class SqlMemberPath : public ::testing::Test {
protected:
    Scene scene;
    FilterSample sample{scene.type};
    // Takes a top-level member's offset from the plug-in, so the expected steps don't depend on a
    // hand-computed layout of the whole Scene.
    uint32_t off(int member) const { return sample.plugin()->members[member].offset; }
};

// With color's pointer at 0, the three longs follow at 8, 12 and 16. Of the members tried, color
// alone is expected to be key.
TEST_F(SqlMemberPath, ShapeTypeMembersAreSingleOffsetSteps) {
    Types t;
    FilterSample shape(t.shape());
    ASSERT_TRUE(shape.ready());
    struct {
        std::string path;
        DDS_TCKind kind;
        uint32_t offset;
        int32_t keyOnly;
    } const cases[] = {
        {"x", DDS_TK_LONG, 8, 0},
        {"color", DDS_TK_STRING, 0, 1},
        {"shapesize", DDS_TK_LONG, 16, 0},
        {"y <> 3", DDS_TK_LONG, 12, 0},  // a space ends the path
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        OperandPtr operand = lookup(shape, c.path);
        ASSERT_NE(operand, nullptr);
        EXPECT_EQ(operand->kind, (uint32_t)c.kind);
        EXPECT_EQ(operand->operand_class, DDS_SQLFILTER_CLASS_PATH);
        EXPECT_EQ(operand->value.path.step_count, 0);
        EXPECT_EQ(steps(operand.get()), std::vector<Step>{offsetStep(c.offset)});
        EXPECT_EQ(operand->key_only, c.keyOnly);
        EXPECT_EQ(operand->link, nullptr);
        EXPECT_EQ(operand->member_type->kind, c.kind);
    }
}

// Offsets that follow one another are folded into one step; a check, load or pointer step starts a
// new one. So pos.y is a single step, while pp.y needs three because its struct lies behind a
// pointer.
TEST_F(SqlMemberPath, ResolvesIndicesUnionsAndPointersIntoSteps) {
    ASSERT_TRUE(sample.ready());
    // Size of a Point, two longs. points[3].y therefore lands at 3 * 8 + 4 = 28 in the buffer and
    // points[0x9].x at 9 * 8 = 72. The array m is row-major: m[1][2] is element 1 * 3 + 2 = 5, 20
    // bytes in. Members of u don't overlap: b has its own place 8 bytes after a, while a, at
    // distance 0, needs no further offset step.
    const uint32_t point = 8;
    struct {
        std::string path;
        DDS_TCKind kind;
        std::vector<Step> expected;
    } const cases[] = {
        {"pos.y", DDS_TK_LONG, {offsetStep(off(Scene::POS) + 4)}},
        {"points[3].y",
         DDS_TK_LONG,
         {offsetStep(off(Scene::POINTS)), sequenceCheck(3), load(), offsetStep(3 * point + 4)}},
        {"points[0x9].x",
         DDS_TK_LONG,
         {offsetStep(off(Scene::POINTS)), sequenceCheck(9), load(), offsetStep(72)}},
        {"m[1][2]", DDS_TK_LONG, {offsetStep(off(Scene::M) + (1 * 3 + 2) * 4)}},
        {"m( 0 )(1)", DDS_TK_LONG, {offsetStep(off(Scene::M) + 4)}},
        {"u.a", DDS_TK_LONG, {offsetStep(off(Scene::U) + 8), unionCheck(DDS_TK_LONG, 8, 0)}},
        {"u.b", DDS_TK_DOUBLE, {offsetStep(off(Scene::U) + 8), unionCheck(DDS_TK_LONG, 8, 1), offsetStep(8)}},
        {"u._d", DDS_TK_LONG, {offsetStep(off(Scene::U))}},
        {"pp.y", DDS_TK_LONG, {offsetStep(off(Scene::PP)), pointerStep(1), offsetStep(4)}},
        {"grid[1][2]",
         DDS_TK_LONG,
         {offsetStep(off(Scene::GRID)), sequenceCheck(1), load(), offsetStep(SEQ), sequenceCheck(2), load(),
          offsetStep(8)}},
        {"e", DDS_TK_ENUM, {offsetStep(off(Scene::E))}},
        {"ea", DDS_TK_ENUM, {offsetStep(off(Scene::EA))}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        OperandPtr operand = lookup(sample, c.path);
        ASSERT_NE(operand, nullptr);
        EXPECT_EQ(operand->kind, (uint32_t)c.kind);
        EXPECT_EQ(steps(operand.get()), c.expected);
    }
    OperandPtr b = lookup(sample, "u.b");
    ASSERT_NE(b, nullptr);
    // Step 0 is the offset to the union's members, so the check is step 1.
    const DDS_SqlFilterPathStep &check = b->value.path.steps[1];
    // Compares addresses: the step points at the union type's own label table and holds no copy,
    // so the type code has to outlive the operand.
    EXPECT_EQ(check.aux2, sample.type()->members[Scene::U].type->label_table);
    EXPECT_EQ(check.flag, 0);
}

// Decodes one encoded sample in both byte orders and follows the paths through the result, which
// ties the step lists to real memory instead of to expected numbers alone.
TEST_F(SqlMemberPath, StepsLeadToTheDecodedMembers) {
    for (uint8_t order : {QAVCdr_LITTLE_ENDIAN, QAVCdr_BIG_ENDIAN}) {
        SCOPED_TRACE(order);
        // Hides the fixture's scene for the rest of the loop, which is why the type is reached
        // through this->scene. Each byte order gets a fresh sample.
        FilterSample scene(this->scene.type);
        ASSERT_TRUE(scene.ready());
        Cdr cdr(order);
        // Values go in the order of Scene's members. These are id, then pos.x and pos.y.
        cdr.longValue(7).longValue(1).longValue(2);
        // The sequence's length of 4 comes before its points. The fourth, 40 and 41, is written by
        // the next statement.
        cdr.ulongValue(4).longValue(10).longValue(11).longValue(20).longValue(21).longValue(30).longValue(31);
        cdr.longValue(40).longValue(41);
        // Fills m row by row, so each element holds its own flat index and m[1][2] reads back as
        // 5.
        for (int i = 0; i < 6; ++i) {
            cdr.longValue(i);
        }
        // Discriminator 2 selects b, and only b's value follows it. Then come e and the two fields
        // of pp, which are encoded in place: nothing in the stream marks the pointer.
        cdr.longValue(2).doubleValue(2.5).longValue(5).longValue(100).longValue(101);
        // grid holds two inner sequences, each preceded by its own length of 3: 1, 2, 3 and then
        // 4, 5, 6, the last two of which are written on the next line.
        cdr.ulongValue(2).ulongValue(3).longValue(1).longValue(2).longValue(3).ulongValue(3).longValue(4);
        cdr.longValue(5).longValue(6).longValue(8).longValue(9).string("nm").longValue(0);
        // Requires the decoder to end exactly where the writer did. A value missing or extra above
        // would otherwise show up as a confusing mismatch in some later member.
        ASSERT_EQ(scene.decode(cdr), cdr.position());

        // The absent cases are valid paths. points[4] is within the bound of 10 but past the 4
        // elements sent, grid[1][3] and grid[2][0] are past their actual lengths, and u.a is not
        // the member selected.
        struct {
            std::string path;
            int32_t value;  // the long at the member, or -999 when the member is absent
        } const longs[] = {
            {"id", 7},
            {"pos.x", 1},
            {"pos.y", 2},
            {"points[3].y", 41},
            {"points[0].x", 10},
            {"points[4].y", -999},
            {"m[1][2]", 5},
            {"m[0][1]", 1},
            {"u._d", 2},
            {"u.a", -999},
            {"e", 5},
            {"pp.y", 101},
            {"grid[1][2]", 6},
            {"grid[0][2]", 3},
            {"grid[1][3]", -999},
            {"grid[2][0]", -999},
            {"kp.y", 9},
        };
        for (const auto &c : longs) {
            SCOPED_TRACE(c.path);
            OperandPtr operand = lookup(scene, c.path);
            ASSERT_NE(operand, nullptr);
            const char *at = follow(scene.sample(), operand.get());
            // The lookup has already succeeded here, so absence is a property of this sample and
            // not a refusal of the path.
            if (c.value == -999) {
                EXPECT_EQ(at, nullptr);
                continue;
            }
            ASSERT_NE(at, nullptr);
            int32_t value;
            memcpy(&value, at, 4);
            EXPECT_EQ(value, c.value);
        }
        OperandPtr b = lookup(scene, "u.b");
        const char *bAt = follow(scene.sample(), b.get());
        ASSERT_NE(bAt, nullptr);
        double bValue;
        memcpy(&bValue, bAt, 8);
        EXPECT_EQ(bValue, 2.5);
        OperandPtr name = lookup(scene, "name");
        // The path of a string leads to the slot holding the character pointer, so one more load
        // is needed to reach the text.
        EXPECT_STREQ(loadPointer(follow(scene.sample(), name.get())), "nm");
    }
}

TEST_F(SqlMemberPath, AlignmentCountsFromTheBlockAStepMovesTo) {
    // Doubles on 16: a pointer slot at 8 leads to a block whose double sits at 16 of that block,
    // not at the next 16 of the sample.
    const DDS_UnsignedShort alignments[DDS_SQLFILTER_ALIGN_COUNT] = {1, 2, 4, 4, 16, 8, 1, 8};
    Types t;
    const DDS_TypeCode *inner =
        t.structure("Inner", {{"c", &DDS_PrimitiveTc_char}, {"d", &DDS_PrimitiveTc_double}});
    FilterSample outer(t.structure("Outer", {{"a", &DDS_PrimitiveTc_long}, {"p", inner, false, true}}),
                       alignments);
    ASSERT_TRUE(outer.ready());
    // The slot for p follows the long a at offset 8. In the block it points to, c takes offset 0
    // and d is rounded up to 16.
    OperandPtr d = lookup(outer, "p.d");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(steps(d.get()), (std::vector<Step>{offsetStep(8), pointerStep(1), offsetStep(16)}));
    outer.decode(Cdr().longValue(1).octet('c').doubleValue(-0.5));
    double value = 0;
    memcpy(&value, follow(outer.sample(), d.get()), 8);
    EXPECT_EQ(value, -0.5);
}

// Works out the layout by hand: c at 0, three pointer slots of arr from 8 to 32, alias at 32 and d
// at 40. The octet discriminator of d sits at 40 and its long members start at 44, hence the
// distance of 4 in the union checks.
TEST_F(SqlMemberPath, PointersAndDefaultMembersAreFollowed) {
    Types t;
    // Both aliases are pointers, so the member is a pointer to a pointer to a short and resolves
    // to one pointer step with count 2.
    const DDS_TypeCode *pointerAlias = t.alias("PP", t.alias("P1", &DDS_PrimitiveTc_short, true), true);
    // The 1 is the index of the default member, other, so its check carries the flag while the one
    // for d.one does not.
    const DDS_TypeCode *withDefault =
        t.unionType("D", &DDS_PrimitiveTc_octet, 1,
                    {{"one", &DDS_PrimitiveTc_long, {1}}, {"other", &DDS_PrimitiveTc_long, {2}}});
    // Marking the array member as a pointer makes every element a pointer. An index therefore
    // scales by the 8 bytes of a slot, not by the size of a long: arr[2] is at 8 + 2 * 8 = 24 and
    // is then dereferenced once.
    FilterSample sample(t.structure("P", {{"c", &DDS_PrimitiveTc_char},
                                          {"arr", t.array({3}, &DDS_PrimitiveTc_long), false, true},
                                          {"alias", pointerAlias},
                                          {"d", withDefault}}));
    ASSERT_TRUE(sample.ready());
    struct {
        std::string path;
        std::vector<Step> expected;
        int32_t value;  // read as a long, or as a short for the alias
        uint8_t flag;
    } const cases[] = {
        {"arr[2]", {offsetStep(8 + 2 * 8), pointerStep(1)}, 30, 0},
        {"alias", {offsetStep(32), pointerStep(2)}, -5, 0},
        {"d.one", {offsetStep(40 + 4), unionCheck(DDS_TK_OCTET, 4, 0)}, -999, 0},
        {"d.other", {offsetStep(40 + 4), unionCheck(DDS_TK_OCTET, 4, 1), offsetStep(4)}, 77, 1},
    };
    // Discriminator 9 names no member: the default one, other, is there.
    sample.decode(
        Cdr().octet('c').longValue(10).longValue(20).longValue(30).shortValue(-5).octet(9).longValue(77));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        OperandPtr operand = lookup(sample, c.path);
        ASSERT_NE(operand, nullptr);
        EXPECT_EQ(steps(operand.get()), c.expected);
        // The flag is not part of Step, so it is compared here, and only where the second step
        // really is a union check.
        if (c.expected.size() > 1 && c.expected[1].code == DDS_SQLFILTER_STEP_UNION_CHECK) {
            EXPECT_EQ(operand->value.path.steps[1].flag, c.flag);
        }
        const char *at = follow(sample.sample(), operand.get());
        if (c.value == -999) {
            EXPECT_EQ(at, nullptr);
            continue;
        }
        ASSERT_NE(at, nullptr);
        int32_t value = 0;
        // The alias ends at a short, so only two bytes belong to the value. Reading them as
        // int16_t first keeps the sign of -5 when it is widened.
        if (operand->kind == DDS_TK_SHORT) {
            int16_t narrow;
            memcpy(&narrow, at, 2);
            value = narrow;
        } else {
            memcpy(&value, at, 4);
        }
        EXPECT_EQ(value, c.value);
    }
}

TEST_F(SqlMemberPath, RefusedPathsSayWhy) {
    ASSERT_TRUE(sample.ready());
    Types t;
    // A bound of 3 allows indices 0 to 2, so points[3], valid in the fixture's type with its bound
    // of 10, is refused here during lookup, before any sample is involved.
    FilterSample bound3(t.structure("B", {{"points", t.sequence(3, scene.point)}}));
    ASSERT_TRUE(bound3.ready());
    // Errors about a missing member quote just the text still unresolved, such as q.z for pos.q.z,
    // while those from the symbol lookup quote the path from its start. The lines are compared
    // exactly, including whether they end in a newline.
    struct {
        const FilterSample *in;
        std::string path;
        std::string line;
    } const cases[] = {
        {&sample, "id.y",
         "DDS_SqlFilter_symbol_lookup:symbol starting with [id.y] is not a union or struct\n"},
        {&sample, "pos", "DDS_SqlFilter_symbol_lookup:symbol starting with [pos] is not a primitive\n"},
        {&sample, "points[1]",
         "DDS_SqlFilter_symbol_lookup:symbol starting with [points[1]] is not a primitive\n"},
        {&sample, "ID", "DDS_TypeCode_dereference_member_name:member starting with [ID] not found\n"},
        {&sample, "pos.q.z", "DDS_TypeCode_dereference_member_name:member starting with [q.z] not found\n"},
        {&sample, "u.c", "DDS_TypeCode_dereference_member_name:member starting with [c] not found\n"},
        {&sample, "pos.", "DDS_TypeCode_dereference_member_name:member starting with [] not found\n"},
        {&sample, "m[1][2]x", "DDS_TypeCode_dereference_member_name:member starting with [x] not found\n"},
        {&bound3, "points[3].y",
         "DDS_TypeCode_dereference_member_anon:sequence length out of range: 3 > 2\n"},
        {&sample, "points[-1].y", "DDS_TypeCode_dereference_member_anon:index < 0 || index > 9\n"},
        {&sample, "m[1]",
         "DDS_TypeCode_dereference_member_anon:incorrrect number of array dimensions: 1 found, expected 2\n"},
        {&sample, "m[2][0]", "DDS_TypeCode_dereference_member_anon:index < 0 || index > 1\n"},
        {&sample, "m[1][3]", "DDS_TypeCode_dereference_member_anon:index < 0 || index > 2\n"},
        {&sample, "m[1[2]", "DDS_TypeCode_dereference_member_anon:] missing on array index\n"},
        {&sample, "m[][2]", "DDS_TypeCode_dereference_member_anon:array index is not a number"},
        {&sample, "id[0]",
         "DDS_TypeCode_dereference_member_anon:internal error: Neither array or sequence being indexed"},
        {&sample, "m[1][2][0]",
         "DDS_TypeCode_dereference_member_anon:internal error: Neither array or sequence being indexed"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        // A new capture for each case keeps messages of earlier paths out, so the comparison also
        // proves that a refusal logs one line and not several.
        LogCapture capture(&QAVLog_g_maskDds);
        EXPECT_EQ(lookup(*c.in, c.path), nullptr);
        EXPECT_EQ(capture.lines(), std::vector<std::string>{c.line});
    }
    // A sequence index with no closing bracket fails without a message.
    LogCapture capture(&QAVLog_g_maskDds);
    EXPECT_EQ(lookup(sample, "points[1.x"), nullptr);
    EXPECT_TRUE(capture.lines().empty());
}

// A path loses its key status at the first member that is not key: points and u are not, so
// nothing below them counts, not even the discriminator.
TEST_F(SqlMemberPath, KeyOnlyHoldsWhenEveryMemberOnThePathIsKey) {
    ASSERT_TRUE(sample.ready());
    Types t;
    // Base contributes the key and Derived a plain member, which shows that a key inherited from a
    // base type still counts.
    const DDS_TypeCode *base = t.value("Base", nullptr, {{"serial", &DDS_PrimitiveTc_long, true}});
    FilterSample derived(t.value("Derived", base, {{"note", &DDS_PrimitiveTc_long}}));
    ASSERT_TRUE(derived.ready());
    struct {
        const FilterSample *in;
        std::string path;
        int32_t keyOnly;
    } const cases[] = {
        {&sample, "id", 1},
        {&sample, "pos.x", 1},  // a key struct with no keys of its own: all of
                                // it is key
        {&sample, "kp.x", 1},
        {&sample, "kp.y", 0},  // its type names its own key, y is not in it
        {&sample, "points[0].x", 0},
        {&sample, "u._d", 0},
        {&sample, "u.a", 0},
        {&derived, "serial", 1},
        {&derived, "note", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        OperandPtr operand = lookup(*c.in, c.path);
        ASSERT_NE(operand, nullptr);
        EXPECT_EQ(operand->key_only, c.keyOnly);
    }
    OperandPtr serial = lookup(derived, "serial");
    // Inherited members come first in the layout: serial is at 0 and note follows at 4. The base
    // adds no step of its own to the path.
    EXPECT_EQ(steps(serial.get()), std::vector<Step>{offsetStep(0)});
    OperandPtr note = lookup(derived, "note");
    EXPECT_EQ(steps(note.get()), std::vector<Step>{offsetStep(4)});
}

TEST_F(SqlMemberPath, APathPastThirtyTwoStepsIsRefused) {
    // Each level of sequences takes a check, a load and an offset: 3n + 1 steps for n levels.
    Types t;
    const DDS_TypeCode *nested = &DDS_PrimitiveTc_long;
    std::string path = "s";
    // Every round wraps the type in one more sequence and adds one more index to the path, so the
    // two stay equally deep.
    for (int level = 1; level <= 11; ++level) {
        nested = t.sequence(2, nested);
        // Index 1 is the highest a bound of 2 allows, and it gives each level a nonzero offset for
        // its offset step to carry.
        path += "[1]";
        SCOPED_TRACE(level);
        FilterSample deep(t.structure("Deep", {{"s", nested}}));
        ASSERT_TRUE(deep.ready());
        LogCapture capture(&QAVLog_g_maskDds);
        OperandPtr operand = lookup(deep, path);
        if (level <= 10) {
            ASSERT_NE(operand, nullptr);
            // step_count is the last index, so 3 * level + 1 steps give 3 * level. Ten levels make
            // 31 steps and still fit; eleven would make 34.
            EXPECT_EQ(operand->value.path.step_count, 3 * level);
        } else {
            EXPECT_EQ(operand, nullptr);
            EXPECT_EQ(
                capture.lines(),
                std::vector<std::string>{"DDS_SqlFilter_symbol_lookup:internal error: member path too long"});
        }
    }
}

// ea reaches the same enumeration through an alias and has to resolve names just as e does.
TEST_F(SqlMemberPath, EnumeratorsResolveToTheirOrdinals) {
    ASSERT_TRUE(sample.ready());
    OperandPtr e = lookup(sample, "e");
    OperandPtr ea = lookup(sample, "ea");
    ASSERT_NE(e, nullptr);
    ASSERT_NE(ea, nullptr);
    // The name ends where the parser says, not at a NUL.
    const char text[] = "GREEN RED GREENISH";
    // The slices are GREEN, RED, GREEN again for the alias, then GREE and GREENISH. The last two
    // make sure that neither a shortened name nor a longer one starting with an enumerator is
    // taken for a match.
    struct {
        const DDS_SqlFilterOperand *member;
        const char *start;
        size_t length;
        int32_t ordinal;  // -1: no such enumerator
    } const cases[] = {
        {e.get(), text, 5, 5},  {e.get(), text + 6, 3, 0},   {ea.get(), text, 5, 5},
        {e.get(), text, 4, -1}, {e.get(), text + 10, 8, -1},
    };
    // One capture spans all the cases: an unknown enumerator returns null without logging, and the
    // check after the loop relies on that. The same capture then picks up the single message for
    // the member that is no enum.
    LogCapture capture(&QAVLog_g_maskDds);
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.start, c.length));
        OperandPtr value(DDS_SqlFilter_enum_lookup(c.start, c.start + c.length, c.member));
        if (c.ordinal < 0) {
            EXPECT_EQ(value, nullptr);
            continue;
        }
        ASSERT_NE(value, nullptr);
        // An enumerator becomes an immediate long holding its ordinal, not an operand of enum
        // kind.
        EXPECT_EQ(value->kind, (uint32_t)DDS_TK_LONG);
        EXPECT_EQ(value->operand_class, DDS_SQLFILTER_CLASS_IMMEDIATE);
        EXPECT_EQ(value->value.long_value, c.ordinal);
    }
    EXPECT_TRUE(capture.lines().empty());
    OperandPtr id = lookup(sample, "id");
    // id is a plain long, so the lookup refuses it whatever the name, and unlike an unknown
    // enumerator this is logged.
    EXPECT_EQ(DDS_SqlFilter_enum_lookup(text, text + 5, id.get()), nullptr);
    EXPECT_EQ(
        capture.lines(),
        std::vector<std::string>{"DDS_SqlFilter_enum_lookup:symbol starting with [GREEN] is not an enum\n"});
}

// Blanks around the number count as consumed, so all 4 characters before the bracket in the second
// case are taken. A minus sign is parsed rather than rejected, which is why points[-1].y is
// refused with a range message. Too many digits saturate at INT32_MAX, yet all 11 are consumed.
TEST(SqlMemberPathIndex, ReadsDecimalAndHexadecimalIndices) {
    struct {
        std::string text;
        int32_t value;
        int32_t consumed;  // -1: no number
    } const cases[] = {
        {"3]", 3, 1},   {" 12 ]", 12, 4}, {"0x1F]", 31, 4}, {"0X10", 16, 4},
        {"-1]", -1, 2}, {"]", 0, -1},     {"x]", 0, -1},    {"99999999999]", INT32_MAX, 11},
        {"0x]", 0, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // A null end is the sign that no number was found, because the returned 0 could also be a
        // real index. The value is therefore not compared in those cases.
        const char *end = nullptr;
        const int32_t value = DDS_SqlFilter_parse_index(c.text.data(), c.text.data() + c.text.size(), &end);
        if (c.consumed < 0) {
            EXPECT_EQ(end, nullptr);
            continue;
        }
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(end - c.text.data(), c.consumed);
    }
}

}  // namespace
