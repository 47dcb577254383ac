// The SQL filter code generator, through the parser with the stand-in environment: the words
// of small programs, what the laid-out code decides (run by a small reader of the words for
// long members), the type rules and their status codes, the layout of immediates, strings and
// path descriptors, the key-only flag, table growth from tiny sizes, parameter text, the
// environment's checks, and the operations' refusals.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "dds_c/tests/sql_test_environment.h"

namespace {

class SqlGenerator : public SqlFakeEnvironmentTest {};

// Packs a compare word from the top down: opcode 3 in bits 28 to 31, the left kind in 17 to 27,
// the right kind in 6 to 16, the left class in 3 to 5 and the right class in 0 to 2. Nothing is
// masked, so a kind above 0x7FF or a class above 7 would spill into the neighbouring field.
constexpr uint32_t compareWord(uint32_t leftKind, uint32_t rightKind, uint32_t leftClass,
                               uint32_t rightClass) {
    return (3u << 28) | (leftKind << 17) | (rightKind << 6) | (leftClass << 3) | rightClass;
}

// Opcode 2, then three bits of relation and 25 bits of distance. The distance counts words from
// the jump word itself, so a distance of 1 names the very next word and 2 skips one word.
constexpr uint32_t jumpWord(uint32_t relation, uint32_t distance) {
    return (2u << 28) | (relation << 25) | distance;
}

// Instruction starts of a program's code (the indices of compare, jump and return words).
std::set<size_t> instructionStarts(const SqlCompiled &compiled) {
    // An ordered set, so that callers walk the instructions in code order and findCompare can stop
    // at the lowest match.
    std::set<size_t> starts;
    // The step is taken at the end of the body, because an instruction's length is known only
    // after its word has been decoded. Stepping by one word would take immediates and offsets for
    // instructions.
    for (size_t i = 0; i < compiled.code.size();) {
        starts.insert(i);
        uint32_t word = compiled.code[i];
        size_t length = 1;
        // Opcodes 3 and 4 carry two operands behind their word. Other words, the jumps and returns
        // among them, count as one word long.
        if ((word >> 28) == 3 || (word >> 28) == 4) {
            // The last argument is the octet offset of the operand's first word within the program
            // block, not an index into the code. It is needed because the padding before a double
            // depends on where the operand falls.
            length +=
                sqlOperandWords(word >> 17, (word >> 3) & 7, compiled.program->code_offset + (i + 1) * 4);
            // By now length covers the instruction word and the left operand, so i + length is the
            // first word of the right operand. The left operand has to be measured first for this
            // to hold.
            length += sqlOperandWords(word >> 6, word & 7, compiled.program->code_offset + (i + length) * 4);
        }
        i += length;
    }
    return starts;
}

// Every jump goes forward to an instruction of the code.
void expectJumpsLand(const SqlCompiled &compiled) {
    // Targets are checked against instruction starts and not merely against the code size, since a
    // jump into the middle of a comparison would have the reader decode an offset or an immediate
    // as an opcode.
    std::set<size_t> starts = instructionStarts(compiled);
    for (size_t i : starts) {
        uint32_t word = compiled.code[i];
        if ((word >> 28) == 2) {
            size_t distance = word & 0x1FFFFFF;
            // A distance of 0 would land on the jump itself, which is an instruction start, so the
            // lookup below would accept it. This check is what rules it out.
            EXPECT_GT(distance, 0u);
            EXPECT_TRUE(starts.count(i + distance)) << "jump at " << i << " by " << distance;
        }
    }
}

// Runs a program over long members at fixed offsets and long immediates, as the evaluator
// does for those kinds: the answer the laid-out code gives.
bool runOnLongs(const SqlCompiled &compiled, const int32_t *sample) {
    const std::vector<uint32_t> &code = compiled.code;
    int result = 0;
    size_t i = 0;
    // For class 1 the word is an octet offset into the sample, hence the division by 4: offset 8
    // reads sample[2]. In other classes the word is taken as the value itself, which is right only
    // for long immediates.
    auto fetch = [&](uint32_t operandClass, uint32_t word) {
        return operandClass == 1 ? sample[word / 4] : (int32_t)word;
    };
    while (i < code.size()) {
        uint32_t word = code[i];
        switch (word >> 28) {
            case 1:
                return (word & 0x0FFFFFFF) != 0;
            case 2: {
                uint32_t relation = (word >> 25) & 7;
                // The relation is tested against the three-way result of the latest comparison: 0
                // jumps regardless, then 1 to 6 stand for not equal, less or equal, less, greater
                // or equal, greater, and equal. A relation of 7 matches none of them and falls
                // through to the next word.
                bool taken = relation == 0 || (relation == 1 && result != 0) ||
                             (relation == 2 && result <= 0) || (relation == 3 && result < 0) ||
                             (relation == 4 && result >= 0) || (relation == 5 && result > 0) ||
                             (relation == 6 && result == 0);
                i += taken ? (word & 0x1FFFFFF) : 1;
                break;
            }
            case 3: {
                int32_t left = fetch((word >> 3) & 7, code[i + 1]);
                int32_t right = fetch(word & 7, code[i + 2]);
                // Gives -1, 0 or 1 without subtracting the values, which could overflow for
                // operands far apart. The result stays in place across jumps, so two jumps in a
                // row can test the same comparison.
                result = (left > right) - (left < right);
                i += 3;
                break;
            }
            default:
                ADD_FAILURE() << "unexpected word " << std::hex << word;
                return false;
        }
    }
    ADD_FAILURE() << "ran off the code";
    return false;
}

TEST_F(SqlGenerator, WordsOfOneComparison) {
    SqlCompiled compiled = sqlCompile("x = 1");
    ASSERT_TRUE(compiled.ok());
    // x is at offset 4 and the immediate is 1. The jump is word 3, so its distance of 2 leads to
    // word 5, return TRUE; when the values differ, control falls into return FALSE at word 4.
    EXPECT_EQ((std::vector<uint32_t>{compareWord(DDS_TK_LONG, DDS_TK_LONG, 1, 0), 4, 1,
                                     jumpWord(DDS_SQLFILTER_REL_EQ, 2), DDS_SQLFILTER_RETURN_FALSE,
                                     DDS_SQLFILTER_RETURN_TRUE}),
              compiled.code);
}

TEST_F(SqlGenerator, WordsOfAnd) {
    SqlCompiled compiled = sqlCompile("x = 1 AND y = 2");
    ASSERT_TRUE(compiled.ok());
    // Both leaves leave early on the opposite relation. The jump at word 3 goes 6 ahead to word 9
    // and the one at word 7 goes 2 ahead to the same word, return FALSE. When neither is taken,
    // the unconditional jump at word 8 passes over it to return TRUE at word 10.
    EXPECT_EQ((std::vector<uint32_t>{compareWord(DDS_TK_LONG, DDS_TK_LONG, 1, 0), 4, 1,
                                     jumpWord(DDS_SQLFILTER_REL_NE, 6),  // to return FALSE
                                     compareWord(DDS_TK_LONG, DDS_TK_LONG, 1, 0), 8, 2,
                                     jumpWord(DDS_SQLFILTER_REL_NE, 2),      // to return FALSE
                                     jumpWord(DDS_SQLFILTER_REL_ALWAYS, 2),  // to return TRUE
                                     DDS_SQLFILTER_RETURN_FALSE, DDS_SQLFILTER_RETURN_TRUE}),
              compiled.code);
}

TEST_F(SqlGenerator, NotIsPushedToTheLeaves) {
    SqlCompiled negated = sqlCompile("NOT (x = 1 OR y = 2)");
    SqlCompiled spelled = sqlCompile("x <> 1 AND y <> 2");
    ASSERT_TRUE(negated.ok());
    ASSERT_TRUE(spelled.ok());
    // Equal words mean that the negation leaves no trace in the code: OR has turned into AND and
    // each = into <>, so no instruction for NOT exists.
    EXPECT_EQ(spelled.code, negated.code);
    // The same rule through two levels of nesting: x >= 1 becomes x < 1, y <= 2 becomes y > 2 and
    // x > 3 becomes x <= 3, while AND and OR change places on the way down.
    EXPECT_EQ(sqlCompile("x < 1 OR (y > 2 AND x <= 3)").code,
              sqlCompile("NOT (x >= 1 AND (y <= 2 OR x > 3))").code);
}

TEST_F(SqlGenerator, EmptyExpressionReturnsTrue) {
    // An empty pair of parentheses is accepted only as the whole expression here; as an operand,
    // as in x = 1 AND (), the type table below expects NO_NODE.
    for (const char *expression : {"", "  ", "()"}) {
        SqlCompiled compiled = sqlCompile(expression);
        ASSERT_TRUE(compiled.ok()) << expression;
        EXPECT_EQ(std::vector<uint32_t>{DDS_SQLFILTER_RETURN_TRUE}, compiled.code) << expression;
    }
}

// The short-circuit layout decides as the expression does, for every x and y in 0..3.
TEST_F(SqlGenerator, CodeDecidesAsTheExpression) {
    // Pairs an expression with the same condition written in C++, which serves as the independent
    // answer for the comparison.
    struct Case {
        const char *expression;
        std::function<bool(int, int)> meaning;
    };
    // The rows cover the places where a layout can go wrong: OR inside AND and the reverse, double
    // negation, AND binding tighter than OR without parentheses, NOT in front of BETWEEN, two
    // literals compared, and two members compared. Ranges too must come out as plain comparisons,
    // because runOnLongs fails on other instructions.
    const Case cases[] = {
        {"x = 1 AND y = 2", [](int x, int y) { return x == 1 && y == 2; }},
        {"x = 1 OR y = 2", [](int x, int y) { return x == 1 || y == 2; }},
        {"NOT (x = 1 OR y = 2)", [](int x, int y) { return !(x == 1 || y == 2); }},
        {"NOT (x < 2 AND (y > 1 OR x = 0))", [](int x, int y) { return !(x < 2 && (y > 1 || x == 0)); }},
        {"(x = 1 OR y = 2) AND (x = 2 OR y = 1)",
         [](int x, int y) { return (x == 1 || y == 2) && (x == 2 || y == 1); }},
        {"x BETWEEN 1 AND 2 OR NOT y BETWEEN 0 AND 1",
         [](int x, int y) { return (x >= 1 && x <= 2) || !(y >= 0 && y <= 1); }},
        {"x NOT BETWEEN 1 AND 2 AND y <> 3", [](int x, int y) { return !(x >= 1 && x <= 2) && y != 3; }},
        {"NOT (NOT (x >= 2) OR NOT (y <= 1 AND x > 0))",
         [](int x, int y) { return x >= 2 && y <= 1 && x > 0; }},
        {"x = 1 AND y = 2 OR x = 2 AND y = 1 OR x = 3",
         [](int x, int y) { return (x == 1 && y == 2) || (x == 2 && y == 1) || x == 3; }},
        {"1 = 1 AND 2 > x", [](int x, int) { return x < 2; }},
        {"x = y OR (x > y AND NOT (y = 0 OR x = 3))",
         [](int x, int y) { return x == y || (x > y && !(y == 0 || x == 3)); }},
        {"x = 0", [](int x, int) { return x == 0; }},
        {"NOT x = 0", [](int x, int) { return x != 0; }},
    };
    for (const Case &c : cases) {
        SqlCompiled compiled = sqlCompile(c.expression);
        ASSERT_TRUE(compiled.ok()) << c.expression;
        // The targets are checked before the code is run, so that a stray jump is reported by its
        // position and not only through wrong answers.
        expectJumpsLand(compiled);
        for (int x = 0; x < 4; ++x) {
            for (int y = 0; y < 4; ++y) {
                int32_t sample[3] = {0, x, y};  // x at offset 4, y at 8
                EXPECT_EQ(c.meaning(x, y), runOnLongs(compiled, sample))
                    << c.expression << " with x=" << x << " y=" << y;
            }
        }
    }
}

// One row of the type table: the expression, the text that fills %0, %1 and so on, and the outcome
// expected. The parse result is 0 when the expression is accepted and 1 when it is refused.
struct TypeCase {
    const char *expression;
    const char *parameters;
    int32_t status;
    int parse;  // the parse result
};

// Names the case by its text in test output.
void PrintTo(const TypeCase &c, std::ostream *os) {
    *os << '"' << c.expression << '"';
}

class SqlGeneratorTypes : public SqlFakeEnvironmentTest, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(SqlGeneratorTypes, StatusAsTable) {
    SqlCompiled compiled = sqlCompile(GetParam().expression, GetParam().parameters);
    EXPECT_EQ(GetParam().parse, compiled.parse) << GetParam().expression;
    EXPECT_EQ(GetParam().status, compiled.status) << GetParam().expression;
}

constexpr int32_t OK = DDS_SQLFILTER_STATUS_OK;
constexpr int32_t NC = DDS_SQLFILTER_STATUS_NOT_COMPARABLE;
// The parameters shared by most rows: %0 is the string BLUE, %1 the double 1.5 and %2 the long 7.
// The kinds matter as much as the values: e = %0 passes because BLUE is an enumerator name, while
// b = %0 fails because a boolean is compared with a string.
constexpr const char *P = "'BLUE':1.5:7";

// A refused comparison ends the parse, hence the 1 beside each status other than OK. Ranges report
// their own status: x = 'abc' is NOT_COMPARABLE and unknown = 1 is NO_OPERAND, but the same
// mistakes inside BETWEEN give ADD_COMPARE. In the row with 1::3, position 1 exists but was left
// unset, which reads as out of range just like position 2 of 1:2.
INSTANTIATE_TEST_SUITE_P(
    Cases, SqlGeneratorTypes,
    ::testing::Values(
        // booleans: only = and <> and only against booleans
        TypeCase{"b = TRUE", P, OK, 0}, TypeCase{"TRUE = b", P, OK, 0}, TypeCase{"b <> FALSE", P, OK, 0},
        TypeCase{"TRUE = FALSE", P, OK, 0}, TypeCase{"b > TRUE", P, DDS_SQLFILTER_STATUS_INVALID, 1},
        TypeCase{"b = 1", P, NC, 1}, TypeCase{"1 = b", P, NC, 1}, TypeCase{"b = x", P, NC, 1},
        TypeCase{"b = %0", P, NC, 1},
        // enums: enumerator names from literals and parameters only, numbers, other enums
        TypeCase{"e = 'GREEN'", P, OK, 0}, TypeCase{"'GREEN' = e", P, OK, 0}, TypeCase{"e = %0", P, OK, 0},
        TypeCase{"e = 'PURPLE'", P, DDS_SQLFILTER_STATUS_INVALID, 1}, TypeCase{"e = color", P, NC, 1},
        TypeCase{"e = 1", P, OK, 0}, TypeCase{"e = u", P, OK, 0}, TypeCase{"e = s", P, OK, 0},
        TypeCase{"e = 1.5", P, NC, 1}, TypeCase{"e = ll", P, NC, 1}, TypeCase{"e = ull", P, OK, 0},
        TypeCase{"e = e2", P, NC, 1},  // the stand-in lookup knows no enum type names
        // parameters
        TypeCase{"x = %2", "1:2", DDS_SQLFILTER_STATUS_PARAMETER_RANGE, 1}, TypeCase{"x = %2", P, OK, 0},
        TypeCase{"x = %1", "1::3", DDS_SQLFILTER_STATUS_PARAMETER_RANGE, 1},
        // signed, unsigned, 64-bit and floating pairs
        TypeCase{"x = 'abc'", P, NC, 1}, TypeCase{"x = 1.5", P, OK, 0}, TypeCase{"u = 1.5", P, NC, 1},
        TypeCase{"u = %1", P, NC, 1}, TypeCase{"u = -1", P, OK, 0}, TypeCase{"x = u", P, OK, 0},
        TypeCase{"s = us", P, OK, 0}, TypeCase{"o = s", P, OK, 0}, TypeCase{"o = u", P, OK, 0},
        TypeCase{"x = ll", P, OK, 0}, TypeCase{"ll = s", P, OK, 0}, TypeCase{"x = ull", P, OK, 0},
        TypeCase{"u = ll", P, NC, 1}, TypeCase{"u = ull", P, OK, 0}, TypeCase{"ull = us", P, OK, 0},
        TypeCase{"ll = ull", P, OK, 0}, TypeCase{"ull = ll", P, OK, 0}, TypeCase{"ll = 1.5", P, NC, 1},
        TypeCase{"ull = 1.5", P, NC, 1}, TypeCase{"ll = 1L", P, OK, 0}, TypeCase{"u = 1L", P, NC, 1},
        TypeCase{"x = 4294967296L", P, OK, 0}, TypeCase{"f = d", P, OK, 0}, TypeCase{"f = x", P, OK, 0},
        TypeCase{"d = u", P, NC, 1}, TypeCase{"1.5 = 1", P, OK, 0}, TypeCase{"1 = 1", P, OK, 0},
        // text
        TypeCase{"c = 'a'", P, OK, 0}, TypeCase{"c = wc", P, OK, 0}, TypeCase{"ws = color", P, OK, 0},
        TypeCase{"wc = 'ab'", P, OK, 0}, TypeCase{"'a' = 'b'", P, OK, 0}, TypeCase{"color = 1", P, NC, 1},
        TypeCase{"color = TRUE", P, NC, 1}, TypeCase{"color = x", P, NC, 1},
        // long double has no comparison
        TypeCase{"ld = ld", P, NC, 1}, TypeCase{"ld = 1.5", P, NC, 1},
        // string match: text only
        TypeCase{"color LIKE 'R*'", P, OK, 0}, TypeCase{"color MATCH %0", P, OK, 0},
        TypeCase{"c MATCH %0", P, OK, 0}, TypeCase{"color MATCH 1", P, NC, 1},
        TypeCase{"x MATCH %0", P, NC, 1}, TypeCase{"x LIKE %2", P, NC, 1},
        // no operand, no range
        TypeCase{"unknown = 1", P, DDS_SQLFILTER_STATUS_NO_OPERAND, 1},
        TypeCase{"x BETWEEN 'a' AND 'b'", P, DDS_SQLFILTER_STATUS_ADD_COMPARE, 1},
        TypeCase{"unknown BETWEEN 1 AND 2", P, DDS_SQLFILTER_STATUS_ADD_COMPARE, 1},
        TypeCase{"x = 1 AND ()", P, DDS_SQLFILTER_STATUS_NO_NODE, 1}));

// The words after the compare word at index i: the left and the right operand's data.
struct OperandData {
    size_t left;   // index of the left operand's first word
    size_t right;  // index of the right operand's first word (after any padding)
};

// The first comparison of the code whose right kind is kind.
bool findCompare(const SqlCompiled &compiled, uint32_t rightKind, size_t *at) {
    for (size_t i : instructionStarts(compiled)) {
        uint32_t word = compiled.code[i];
        if ((word >> 28) == 3 && ((word >> 6) & 0x7FF) == rightKind) {
            *at = i;
            return true;
        }
    }
    return false;
}

TEST_F(SqlGenerator, DoubleImmediatesStartOnEightOctets) {
    bool padded = false;
    bool unpadded = false;
    for (int length = 0; length < 8; ++length) {
        // The string sits in the pool ahead of the code and takes length + 1 octets there. Growing
        // it from 1 to 8 octets moves the start of the code, which is kept on a multiple of 4, so
        // that the double falls both on and off a multiple of 8.
        std::string expression = "color = '" + std::string((size_t)length, 'a') + "' OR x = 1.5";
        SqlCompiled compiled = sqlCompile(expression.c_str());
        ASSERT_TRUE(compiled.ok()) << expression;
        expectJumpsLand(compiled);
        size_t at = 0;
        ASSERT_TRUE(findCompare(compiled, DDS_TK_DOUBLE, &at));
        // The left operand is x at offset 4. It takes one word, which is why the right operand,
        // with its possible padding, begins at index at + 2.
        EXPECT_EQ(4u, compiled.code[at + 1]);
        // Alignment is a matter of the address inside the program block, so the words are read
        // through sqlCode here and not from the vector in compiled, whose storage lies elsewhere.
        const uint32_t *data = sqlCode(compiled.program) + at + 2;
        // A double that would start off an eight-octet boundary gets exactly one zero word in
        // front. A reader has to make the same address test to find the value.
        if ((uintptr_t)data % 8 != 0) {
            EXPECT_EQ(0u, *data) << "padding";
            ++data;
            padded = true;
        } else {
            unpadded = true;
        }
        ASSERT_EQ(0u, (uintptr_t)data % 8);
        double value = 0;
        memcpy(&value, data, sizeof(value));
        EXPECT_EQ(1.5, value);
    }
    // Guards the test itself: if pool or header sizes changed so that one layout no longer
    // occurred, the checks above would still pass while covering half of the rule.
    EXPECT_TRUE(padded && unpadded) << "both layouts were met";
}

TEST_F(SqlGenerator, LongLongImmediatesLowWordFirst) {
    SqlCompiled compiled = sqlCompile("ll = 4294967298L OR ll = -2L");
    ASSERT_TRUE(compiled.ok());
    EXPECT_EQ(compareWord(DDS_TK_LONGLONG, DDS_TK_LONGLONG, 1, 0), compiled.code[0]);
    // 4294967298 is 2 to the power 32 plus 2, so the low word is 2 and the high word is 1. The
    // leading 24 is the offset of ll.
    EXPECT_EQ((std::vector<uint32_t>{24, 2, 1}),
              std::vector<uint32_t>(compiled.code.begin() + 1, compiled.code.begin() + 4));
    // The first comparison takes words 0 to 3 and its jump word 4, so the second starts at 5 and
    // its operands at 6. The immediates begin at words 2 and 7, one even and one odd, so one of
    // them lies off an eight-octet boundary and still has no padding, unlike a double.
    EXPECT_EQ((std::vector<uint32_t>{24, 0xFFFFFFFEu, 0xFFFFFFFFu}),
              std::vector<uint32_t>(compiled.code.begin() + 6, compiled.code.begin() + 9));
    expectJumpsLand(compiled);
}

TEST_F(SqlGenerator, StringsLiveInThePool) {
    // Covers the three sources of a pool string: a parameter, a literal on the right and a literal
    // on the left. Both GREEN:1 and x:y contain the separator of parameter text, which must not
    // split a quoted string.
    SqlCompiled compiled = sqlCompile("color = %0 OR color = 'RED' OR 'x:y' = color", "'GREEN:1'");
    ASSERT_TRUE(compiled.ok());
    const char *pool = (const char *)compiled.program + compiled.program->pool_offset;
    std::vector<std::string> strings;
    for (size_t i : instructionStarts(compiled)) {
        uint32_t word = compiled.code[i];
        if ((word >> 28) == 3) {
            bool rightIsPool = (word & 7) == DDS_SQLFILTER_CLASS_POOL_STRING;
            EXPECT_EQ(DDS_TK_STRING, (word >> 17) & 0x7FF);
            // Member offsets and pool strings take one word each, so the pool operand is word i +
            // 2 on the right and i + 1 on the left. The word holds an offset from the start of the
            // pool, not from the start of the block.
            strings.push_back(pool + compiled.code[i + (rightIsPool ? 2 : 1)]);
        }
    }
    EXPECT_EQ((std::vector<std::string>{"GREEN:1", "RED", "x:y"}), strings);
    // The 3 stands for the terminating zeros: 7 + 3 + 3 characters and 3 zeros make 16 octets that
    // must fit between the start of the pool and the code.
    EXPECT_LE(compiled.program->pool_offset + strlen("GREEN:1") + strlen("RED") + strlen("x:y") + 3,
              compiled.program->code_offset);
    EXPECT_EQ(0u, compiled.program->code_offset % 4);
}

TEST_F(SqlGenerator, PathsGoToThePathArea) {
    SqlCompiled compiled = sqlCompile("pos.x = 1 AND at0 = 2 AND pos.x = 3");
    ASSERT_TRUE(compiled.ok());
    const DDS_SqlFilterProgram *program = compiled.program;
    // The address is tested, not just the offset, because the steps are read in place through a
    // pointer and need their alignment in memory.
    EXPECT_EQ(0u, ((uintptr_t)program + program->path_offset) % 8);
    EXPECT_GE(program->path_offset, program->code_offset + compiled.code.size() * 4);
    // pos.x by its descriptor (class 4), at0 at fixed offset 0 (class 1)
    EXPECT_EQ(compareWord(DDS_TK_LONG, DDS_TK_LONG, 4, 0), compiled.code[0]);
    // Zero here is the offset of the first descriptor in the path area, while the zero in word 5
    // is the offset of at0 in the sample. Only the operand class in the compare word tells the two
    // apart.
    EXPECT_EQ(0u, compiled.code[1]);
    EXPECT_EQ(compareWord(DDS_TK_LONG, DDS_TK_LONG, 1, 0), compiled.code[4]);
    EXPECT_EQ(0u, compiled.code[5]);
    // A descriptor is a head of 8 octets, whose first 4 hold the count, followed by the steps. The
    // count read below is 2 although three steps follow, so the size cannot be taken from the
    // count alone.
    size_t descriptorSize = 8 + 3 * sizeof(DDS_SqlFilterPathStep);
    // The second comparison takes words 4 to 6 and is followed by two jumps, as at the end of the
    // code in WordsOfAnd, so the third starts at word 9.
    EXPECT_EQ(compareWord(DDS_TK_LONG, DDS_TK_LONG, 4, 0), compiled.code[9]);
    EXPECT_EQ(descriptorSize, compiled.code[10]);
    EXPECT_LE(program->path_offset + 2 * descriptorSize, program->block_size);
    // pos.x is named twice and gets two descriptors with the same content, one behind the other;
    // the second use does not share the first one's.
    for (size_t offset : {size_t{0}, descriptorSize}) {
        const uint8_t *descriptor = (const uint8_t *)program + program->path_offset + offset;
        int32_t stepCount = 0;
        memcpy(&stepCount, descriptor, sizeof(stepCount));
        EXPECT_EQ(2, stepCount);
        const DDS_SqlFilterPathStep *steps = (const DDS_SqlFilterPathStep *)(descriptor + 8);
        EXPECT_EQ(DDS_SQLFILTER_STEP_OFFSET, steps[0].code);
        EXPECT_EQ(104u, steps[0].value);
        EXPECT_EQ(DDS_SQLFILTER_STEP_POINTER | 1, steps[1].code);
        EXPECT_EQ(DDS_SQLFILTER_STEP_OFFSET, steps[2].code);
        EXPECT_EQ(4u, steps[2].value);
    }
}

TEST_F(SqlGenerator, KeyOnlyWhenEveryMemberIsInTheKey) {
    // The flag starts from true and a single member outside the key clears it. An expression that
    // names no member, such as 1 = 1 or the empty one, therefore counts as key-only.
    struct Case {
        const char *expression;
        uint8_t keyOnly;
    } cases[] = {
        {"k = 1", 1},     {"color = 'a' AND k = 2", 1}, {"k = 1 AND x = 1", 0}, {"", 1}, {"1 = 1", 1},
        {"pos.x = 1", 0}, {"NOT k BETWEEN 1 AND 2", 1}};
    for (const Case &c : cases) {
        SqlCompiled compiled = sqlCompile(c.expression);
        ASSERT_TRUE(compiled.ok()) << c.expression;
        EXPECT_EQ(c.keyOnly, compiled.program->key_only) << c.expression;
    }
}

TEST_F(SqlGenerator, EnumNamesBecomeValuesWithoutChangingTheParameter) {
    SqlCompiled compiled = sqlCompile("e = %0 AND color = %0", "'GREEN'");
    ASSERT_TRUE(compiled.ok());
    // The name GREEN was looked up while the expression was compiled, so the code compares the
    // enum with the long immediate 1 and needs no string for it.
    EXPECT_EQ(compareWord(DDS_TK_ENUM, DDS_TK_LONG, 1, 0), compiled.code[0]);
    EXPECT_EQ(12u, compiled.code[1]);
    EXPECT_EQ(1u, compiled.code[2]) << "GREEN";
    // The same %0 is used again after the enum comparison and must still be the string. Had the
    // lookup overwritten the stored parameter, color would be compared with the number 1. Word 5
    // is the offset of color and word 6 the place of GREEN in the pool.
    EXPECT_EQ(compareWord(DDS_TK_STRING, DDS_TK_STRING, 1, 3), compiled.code[4]);
    EXPECT_STREQ("GREEN", (const char *)compiled.program + compiled.program->pool_offset + compiled.code[6]);
}

// Environments with the smallest sizes grow every table in single steps and give the same code.
TEST_F(SqlGenerator, TinyTablesGrowToTheSameProgram) {
    // Chosen to strain each table at once: many nodes and labels from the nesting, four
    // parameters, and a 26-character literal that exceeds the pool increment of 8.
    const char *expression =
        "(x = %0 OR y = %1 AND color = 'abcdefghijklmnopqrstuvwxyz') AND NOT (x BETWEEN %2 AND 3 OR "
        "color LIKE %3) OR (y = 1 AND (x = 2 OR (y = 3 AND x = 4))) OR color MATCH 'Z*'";
    const char *parameters = "1:2:0:'R*'";
    DDS_SqlFilterEnvironment tiny = sqlFakeEnvironment();
    tiny.node_initial = 8;
    tiny.node_increment = 1;
    tiny.label_initial = 2;
    tiny.label_increment = 1;
    tiny.parameter_initial = 0;
    tiny.parameter_increment = 1;
    tiny.pool_initial = 0;
    tiny.pool_increment = 8;
    SqlCompiled small = sqlCompile(expression, parameters, &tiny);
    SqlCompiled usual = sqlCompile(expression, parameters);
    ASSERT_TRUE(small.ok());
    ASSERT_TRUE(usual.ok());
    EXPECT_EQ(usual.code, small.code);
    // The code starts behind the pool, so an equal offset shows that the space reserved while
    // growing does not leak into the finished layout.
    EXPECT_EQ(usual.program->code_offset, small.program->code_offset);
}

TEST_F(SqlGenerator, TablesGrowByTheirSteps) {
    DDS_SqlFilterEnvironment tiny = sqlFakeEnvironment();
    tiny.node_initial = 8;
    tiny.node_increment = 1;
    tiny.label_initial = 2;
    tiny.label_increment = 1;
    tiny.parameter_initial = 2;
    tiny.parameter_increment = 1;
    tiny.pool_initial = 0;
    tiny.pool_increment = 8;
    int32_t status = -1;
    DDS_SqlFilterGenerator *generator = DDS_SqlFilterGenerator_new(&tiny, nullptr, &status);
    ASSERT_NE(nullptr, generator);
    // An index beyond capacity + increment + 1 grows by that and the index too.
    ASSERT_TRUE(DDS_SqlFilterGenerator_assert_parameter(generator, 40,
                                                        DDS_SqlFilterGenerator_long_literal(generator, 1)));
    // With capacity 2 and increment 1, index 40 is beyond 2 + 1 + 1 = 4, so the new capacity is 4
    // + 40 = 44. The next call uses index 44, the first one outside that table, and forces a
    // second growth, to 67.
    EXPECT_EQ(2 + 1 + 1 + 40, generator->parameter_capacity);
    ASSERT_TRUE(DDS_SqlFilterGenerator_assert_parameter(generator, 44,
                                                        DDS_SqlFilterGenerator_long_literal(generator, 1)));
    // Beyond twice the increment a table grows by half its size.
    EXPECT_EQ(44 + 22 + 1, generator->parameter_capacity);
    // A string longer than the pool increment grows the pool by both.
    const char *text = "twenty characters...";
    ASSERT_NE(nullptr, DDS_SqlFilterGenerator_string_literal(generator, text, text + 20));
    // The text needs 20 characters and a zero, 21 octets, more than the increment of 8; the pool
    // grows from 0 by 8 + 21 to 29. The capacity counts the program header as well, hence the
    // sizeof.
    EXPECT_EQ(sizeof(DDS_SqlFilterProgram) + 8 + 21, generator->program_capacity);
    ASSERT_NE(nullptr, DDS_SqlFilterGenerator_string_literal(generator, text, text + 3));
    // 21 octets are in use and this string takes 4 with its zero, which makes 25 of 29, so nothing
    // grows.
    EXPECT_EQ(sizeof(DDS_SqlFilterProgram) + 29, generator->program_capacity) << "it fits";
    ASSERT_NE(nullptr, DDS_SqlFilterGenerator_string_literal(generator, text, text + 4));
    // The next 5 octets would reach 30. The pool of 29 is past twice the increment, so it grows by
    // half, 14 when rounded down. The header is not part of the size that is halved.
    EXPECT_EQ(sizeof(DDS_SqlFilterProgram) + 29 + 14, generator->program_capacity);
    EXPECT_STREQ("twen", (const char *)generator->program + generator->program->pool_offset + 25);
    DDS_SqlFilterGenerator_delete(generator, &status);
    EXPECT_EQ(DDS_SQLFILTER_STATUS_OK, status);
}

TEST_F(SqlGenerator, EnvironmentIsChecked) {
    struct Case {
        std::function<void(DDS_SqlFilterEnvironment &)> change;
        int32_t status;
    };
    // Each pair of failing and passing values marks a limit: 7 against 8 for the initial nodes, 1
    // against 2 for the labels, -1 against 0 for the initial parameters and pool, and 7 against 8
    // for the pool increment.
    const Case cases[] = {
        {[](DDS_SqlFilterEnvironment &e) { e.symbol_lookup = nullptr; }, DDS_SQLFILTER_STATUS_NO_LOOKUP},
        {[](DDS_SqlFilterEnvironment &e) { e.enum_lookup = nullptr; }, DDS_SQLFILTER_STATUS_NO_LOOKUP},
        {[](DDS_SqlFilterEnvironment &e) { e.free = nullptr; }, DDS_SQLFILTER_STATUS_NO_FREE},
        {[](DDS_SqlFilterEnvironment &e) { e.node_initial = 7; }, DDS_SQLFILTER_STATUS_BAD_ENVIRONMENT},
        {[](DDS_SqlFilterEnvironment &e) { e.node_increment = 0; }, DDS_SQLFILTER_STATUS_BAD_ENVIRONMENT},
        {[](DDS_SqlFilterEnvironment &e) { e.label_initial = 1; }, DDS_SQLFILTER_STATUS_BAD_ENVIRONMENT},
        {[](DDS_SqlFilterEnvironment &e) { e.label_increment = 0; }, DDS_SQLFILTER_STATUS_BAD_ENVIRONMENT},
        {[](DDS_SqlFilterEnvironment &e) { e.parameter_initial = -1; }, DDS_SQLFILTER_STATUS_BAD_ENVIRONMENT},
        {[](DDS_SqlFilterEnvironment &e) { e.parameter_increment = 0; },
         DDS_SQLFILTER_STATUS_BAD_ENVIRONMENT},
        {[](DDS_SqlFilterEnvironment &e) { e.pool_initial = -1; }, DDS_SQLFILTER_STATUS_BAD_ENVIRONMENT},
        {[](DDS_SqlFilterEnvironment &e) { e.pool_increment = 7; }, DDS_SQLFILTER_STATUS_BAD_ENVIRONMENT},
        // the smallest sizes the rules allow
        {[](DDS_SqlFilterEnvironment &e) {
             e.node_initial = 8;
             e.label_initial = 2;
             e.parameter_initial = 0;
             e.pool_initial = 0;
             e.pool_increment = 8;
         },
         DDS_SQLFILTER_STATUS_OK},
        // a missing lookup is named before bad sizes
        {[](DDS_SqlFilterEnvironment &e) {
             e.free = nullptr;
             e.node_initial = 0;
         },
         DDS_SQLFILTER_STATUS_NO_FREE},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        DDS_SqlFilterEnvironment environment = sqlFakeEnvironment();
        cases[i].change(environment);
        // Set to a value that differs from OK, so that a constructor that forgot to store its
        // status on success would be noticed.
        int32_t status = 1;
        DDS_SqlFilterGenerator *generator = DDS_SqlFilterGenerator_new(&environment, nullptr, &status);
        EXPECT_EQ(cases[i].status, status) << "case " << i;
        EXPECT_EQ(cases[i].status == DDS_SQLFILTER_STATUS_OK, generator != nullptr) << "case " << i;
        // Runs for refused environments too, where the generator is null. Delete must accept that,
        // and a null status pointer as well.
        DDS_SqlFilterGenerator_delete(generator, nullptr);
    }
    int32_t status = 1;
    EXPECT_EQ(nullptr, DDS_SqlFilterGenerator_new(nullptr, nullptr, &status));
    EXPECT_EQ(DDS_SQLFILTER_STATUS_BAD_ENVIRONMENT, status);
}

// Parameter text: the value each position holds afterwards, "-" for unset.
struct ParameterCase {
    const char *text;
    bool accepted;
    std::vector<std::string> values;
};

// Names the case by its text in test output.
void PrintTo(const ParameterCase &c, std::ostream *os) {
    *os << '"' << c.text << '"';
}

// Turns a stored parameter into text so that a whole row can be compared at once. An unset
// position and one past the end look alike here: both give a null operand and the status
// PARAMETER_RANGE.
std::string describeParameter(DDS_SqlFilterGenerator *generator, int32_t index) {
    DDS_SqlFilterOperand *operand = DDS_SqlFilterGenerator_get_parameter(generator, index);
    if (operand == nullptr) {
        EXPECT_EQ(DDS_SQLFILTER_STATUS_PARAMETER_RANGE, DDS_SqlFilterGenerator_get_status(generator));
        return "-";
    }
    // Values in parameter text are first read as literals. Once stored they must carry the
    // parameter bit and no longer the literal bit.
    EXPECT_EQ(DDS_SQLFILTER_PARAMETER_BIT,
              operand->kind & (DDS_SQLFILTER_PARAMETER_BIT | DDS_SQLFILTER_LITERAL_BIT));
    switch (operand->kind & DDS_SQLFILTER_KIND_MASK) {
        case DDS_TK_LONG:
            return "long " + std::to_string(operand->value.long_value);
        case DDS_TK_LONGLONG:
            return "longlong " + std::to_string(operand->value.longlong_value);
        case DDS_TK_DOUBLE:
            // std::to_string prints six decimals, which is why the table spells 2.5 as 2.500000.
            return "double " + std::to_string(operand->value.double_value);
        case DDS_TK_BOOLEAN:
            return "boolean " + std::to_string(operand->value.long_value);
        case DDS_TK_STRING:
            return "string " + std::string((const char *)generator->program +
                                           generator->program->pool_offset + operand->value.pool_offset);
        default:
            return "?";
    }
}

class SqlParameters : public SqlFakeEnvironmentTest, public ::testing::WithParamInterface<ParameterCase> {};

TEST_P(SqlParameters, ReadAsTable) {
    DDS_SqlFilterEnvironment environment = sqlFakeEnvironment();
    int32_t status = 0;
    DDS_SqlFilterGenerator *generator = DDS_SqlFilterGenerator_new(&environment, nullptr, &status);
    ASSERT_NE(nullptr, generator);
    // Success is a nonzero result here, the reverse of DDS_SqlFilter_parse_expression, which gives
    // 0 when it accepts the text.
    EXPECT_EQ(GetParam().accepted, DDS_SqlFilterGenerator_parse_parameters(generator, GetParam().text) != 0)
        << GetParam().text;
    if (GetParam().accepted) {
        std::vector<std::string> values;
        for (int32_t i = 0; i < (int32_t)GetParam().values.size(); ++i) {
            values.push_back(describeParameter(generator, i));
        }
        EXPECT_EQ(GetParam().values, values) << GetParam().text;
    }
    DDS_SqlFilterGenerator_delete_all(generator, nullptr);
}

// Positions are counted by the colons, so 10::20 leaves position 1 unset and puts 20 at position
// 2. Two values without a colon between them go to the same position and the later one stays: 5 6
// leaves 6. A lone minus sign is accepted and reads as the double 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, SqlParameters,
    ::testing::Values(ParameterCase{"", true, {"-"}}, ParameterCase{"5", true, {"long 5", "-"}},
                      ParameterCase{"1:2.5:'a:b':TRUE:10L:-0x10:false",
                                    true,
                                    {"long 1", "double 2.500000", "string a:b", "boolean 1", "longlong 10",
                                     "long -16", "boolean 0", "-"}},
                      ParameterCase{" 'x y' ", true, {"string x y"}}, ParameterCase{"''", true, {"string "}},
                      ParameterCase{"10::20", true, {"long 10", "-", "long 20", "-"}},
                      ParameterCase{":", true, {"-", "-"}}, ParameterCase{"5 6", true, {"long 6"}},
                      ParameterCase{"'a' 7", true, {"long 7"}}, ParameterCase{"-", true, {"double 0.000000"}},
                      // anything but values, ":" and the real end fails
                      ParameterCase{"x", false, {}}, ParameterCase{"a.b", false, {}},
                      ParameterCase{"5!", false, {}}, ParameterCase{"5 # note", false, {}},
                      ParameterCase{"'abc", false, {}}, ParameterCase{"=", false, {}},
                      ParameterCase{"%1", false, {}}, ParameterCase{"(5)", false, {}},
                      ParameterCase{"1:x:3", false, {}}));

TEST_F(SqlGenerator, LiteralsTakeThreeSlotsInTurn) {
    DDS_SqlFilterEnvironment environment = sqlFakeEnvironment();
    DDS_SqlFilterGenerator *generator = DDS_SqlFilterGenerator_new(&environment, nullptr, nullptr);
    ASSERT_NE(nullptr, generator);
    DDS_SqlFilterOperand *first = DDS_SqlFilterGenerator_long_literal(generator, 1);
    DDS_SqlFilterOperand *second = DDS_SqlFilterGenerator_double_literal(generator, 2.5);
    DDS_SqlFilterOperand *third = DDS_SqlFilterGenerator_boolean_literal(generator, 7);
    EXPECT_NE(first, second);
    EXPECT_NE(second, third);
    EXPECT_NE(first, third);
    // These values have to be read before the fourth literal is made, since that one reuses the
    // memory first points to.
    EXPECT_EQ(1, first->value.long_value);
    EXPECT_EQ(DDS_TK_LONG | DDS_SQLFILTER_LITERAL_BIT, first->kind);
    EXPECT_EQ(DDS_TK_DOUBLE | DDS_SQLFILTER_LITERAL_BIT, second->kind);
    EXPECT_EQ(1, third->value.long_value) << "a boolean is 1 or 0";
    DDS_SqlFilterOperand *fourth = DDS_SqlFilterGenerator_longlong_literal(generator, -3);
    // After three literals the first slot is taken again, so first now reads as the long long -3.
    // A literal operand therefore keeps its content only until the third literal after it has been
    // made.
    EXPECT_EQ(first, fourth);
    EXPECT_EQ(DDS_TK_LONGLONG | DDS_SQLFILTER_LITERAL_BIT, fourth->kind);
    EXPECT_EQ(-3, fourth->value.longlong_value);
    const char *text = "abc";
    // The end pointer is exclusive, so text + 2 keeps ab. String literals take their turn in the
    // same three slots, here the second.
    DDS_SqlFilterOperand *string = DDS_SqlFilterGenerator_string_literal(generator, text, text + 2);
    EXPECT_EQ(second, string);
    EXPECT_EQ(DDS_SQLFILTER_CLASS_POOL_STRING, string->operand_class);
    EXPECT_STREQ(
        "ab", (const char *)generator->program + generator->program->pool_offset + string->value.pool_offset);
    DDS_SqlFilterGenerator_delete_all(generator, nullptr);
}

TEST_F(SqlGenerator, OperationsRefuseWhatDoesNotExist) {
    EXPECT_EQ(DDS_SQLFILTER_STATUS_NO_GENERATOR, DDS_SqlFilterGenerator_get_status(nullptr));
    int32_t status = 0;
    DDS_SqlFilterGenerator_delete(nullptr, &status);
    EXPECT_EQ(DDS_SQLFILTER_STATUS_NO_GENERATOR, status);

    DDS_SqlFilterEnvironment environment = sqlFakeEnvironment();
    DDS_SqlFilterGenerator *generator = DDS_SqlFilterGenerator_new(&environment, nullptr, nullptr);
    ASSERT_NE(nullptr, generator);
    // The refused call runs first, as the argument; then the lambda checks for -1, takes the
    // status and puts it back to OK, so that each expectation sees the status of its own call and
    // not one left by an earlier refusal.
    auto statusAfter = [&](int32_t result) {
        EXPECT_EQ(-1, result);
        int32_t now = DDS_SqlFilterGenerator_get_status(generator);
        generator->status = DDS_SQLFILTER_STATUS_OK;
        return now;
    };
    EXPECT_EQ(DDS_SQLFILTER_STATUS_NO_NODE, statusAfter(DDS_SqlFilterGenerator_negate(generator, -1)));
    // Index 0 is refused as well, because no node has been added yet; the same index is valid once
    // the first comparison exists.
    EXPECT_EQ(DDS_SQLFILTER_STATUS_NO_NODE, statusAfter(DDS_SqlFilterGenerator_negate(generator, 0)));
    EXPECT_EQ(DDS_SQLFILTER_STATUS_NO_NODE,
              statusAfter(DDS_SqlFilterGenerator_add_logical(generator, -1, 0, 0)));
    DDS_SqlFilterOperand *one = DDS_SqlFilterGenerator_long_literal(generator, 1);
    EXPECT_EQ(DDS_SQLFILTER_STATUS_NO_OPERAND,
              statusAfter(DDS_SqlFilterGenerator_add_compare(generator, nullptr, one, 6, 1, 0)));
    // The right operand must come from a range with both bounds. A plain literal has only one
    // value, so the request is refused as a missing operand.
    EXPECT_EQ(DDS_SQLFILTER_STATUS_NO_OPERAND,
              statusAfter(DDS_SqlFilterGenerator_add_between(generator, one, one)))
        << "a range without its second bound";
    EXPECT_EQ(nullptr, DDS_SqlFilterGenerator_make_range(generator, one, nullptr));

    // The literals 1, 2 and 3 fill the three slots exactly, so one is still intact when the second
    // comparison is added. Making another literal before that would overwrite it.
    int32_t a = DDS_SqlFilterGenerator_add_compare(
        generator, one, DDS_SqlFilterGenerator_long_literal(generator, 2), DDS_SQLFILTER_REL_EQ, 1, 0);
    int32_t b = DDS_SqlFilterGenerator_add_compare(
        generator, one, DDS_SqlFilterGenerator_long_literal(generator, 3), DDS_SQLFILTER_REL_EQ, 1, 0);
    ASSERT_EQ(0, a);
    ASSERT_EQ(1, b);
    // Both children must be distinct nodes. The next call has distinct children but a kind that
    // does not exist, and is refused with the same status.
    EXPECT_EQ(DDS_SQLFILTER_STATUS_NO_NODE,
              statusAfter(DDS_SqlFilterGenerator_add_logical(generator, a, a, 0)));
    EXPECT_EQ(DDS_SQLFILTER_STATUS_NO_NODE,
              statusAfter(DDS_SqlFilterGenerator_add_logical(generator, a, b, 5)));
    ASSERT_EQ(2, DDS_SqlFilterGenerator_add_logical(generator, a, b, DDS_SQLFILTER_NODE_OR));
    EXPECT_EQ(DDS_SQLFILTER_STATUS_NO_NODE,
              statusAfter(DDS_SqlFilterGenerator_add_logical(generator, a, 2, 0)))
        << "a node is the child of one node only";
    // Negation works in place: it returns the same index, turns the OR at node 2 into AND and
    // inverts the relation of its leaves, here = into <> at node 0.
    EXPECT_EQ(2, DDS_SqlFilterGenerator_negate(generator, 2));
    EXPECT_EQ(DDS_SQLFILTER_NODE_AND, generator->nodes[2].kind);
    EXPECT_EQ(DDS_SQLFILTER_REL_NE, generator->nodes[0].relation);
    // The generator keeps a block it never handed out and frees it with itself.
    DDS_SqlFilterGenerator_delete(generator, &status);
    EXPECT_EQ(DDS_SQLFILTER_STATUS_OK, status);
}

TEST_F(SqlGenerator, BuiltProgramOutlivesTheGenerator) {
    DDS_SqlFilterEnvironment environment = sqlFakeEnvironment();
    DDS_SqlFilterGenerator *generator = DDS_SqlFilterGenerator_new(&environment, nullptr, nullptr);
    ASSERT_NE(nullptr, generator);
    ASSERT_EQ(0, DDS_SqlFilter_parse_expression(generator, "x = 1"));
    // From here on the block belongs to the caller. Deleting the generator leaves it alone, so the
    // test frees it itself, whereas a block that was never handed out goes with its generator.
    DDS_SqlFilterProgram *program = DDS_SqlFilterGenerator_build_program(generator);
    ASSERT_NE(nullptr, program);
    EXPECT_EQ(program, DDS_SqlFilterGenerator_build_program(generator)) << "built once";
    EXPECT_EQ(&generator->environment, DDS_SqlFilterGenerator_get_environment(generator));
    EXPECT_EQ(nullptr, DDS_SqlFilterGenerator_get_type(generator));
    DDS_SqlFilterGenerator_delete(generator, nullptr);
    // Read after the generator is gone, to show that the program does not depend on it. Word 5 is
    // return TRUE, as laid out in WordsOfOneComparison.
    EXPECT_EQ(DDS_SQLFILTER_RETURN_TRUE, sqlCode(program)[5]);
    EXPECT_EQ(nullptr, program->registry);
    EXPECT_EQ(nullptr, program->plugin);
    EXPECT_EQ(nullptr, program->sample);
    free(program);

    // delete_all takes the block with it.
    generator = DDS_SqlFilterGenerator_new(&environment, nullptr, nullptr);
    ASSERT_NE(nullptr, generator);
    ASSERT_EQ(0, DDS_SqlFilter_parse_expression(generator, "x = 1"));
    ASSERT_NE(nullptr, DDS_SqlFilterGenerator_build_program(generator));
    // The program was handed out here too, but delete_all frees it together with the generator, so
    // it must not be freed or used afterwards.
    DDS_SqlFilterGenerator_delete_all(generator, nullptr);
}

}  // namespace
