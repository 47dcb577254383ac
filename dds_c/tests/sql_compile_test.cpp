// The SQL filter end to end: expressions and parameters compiled against real types, the
// programs run on serialized samples (both byte orders, decoded into the program's buffer) and on
// samples laid out in memory; the compile's failures and what it leaves behind; the
// "DDSSTRINGMATCH" rewrite feeding the compiler.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dds_c/sql/sql_filter.h"
#include "dds_c/tests/support/sql_filter_types.h"
#include "platform/tests/log_capture.h"
#include "wire/cdr/stream.h"

namespace {

// Parameters lent to a sequence for one compile.
class Parameters {
public:
    // The sequence borrows the vector's array of pointers, and the vector in turn holds only
    // pointers, so the texts must outlive this object. An empty list makes no loan and leaves the
    // sequence empty and owned. The const_cast is there because the sequence's element type is a
    // plain char pointer.
    Parameters(std::initializer_list<const char *> values) : texts_(values) {
        if (!texts_.empty()) {
            DDS_StringSeq_loan_contiguous(&sequence_, const_cast<char **>(texts_.data()),
                                          static_cast<DDS_Long>(texts_.size()),
                                          static_cast<DDS_Long>(texts_.size()));
        }
    }
    ~Parameters() {
        // Mirrors the constructor: an unloan of a sequence that was not loaned is refused and
        // logged.
        if (!texts_.empty()) {
            DDS_StringSeq_unloan(&sequence_);
        }
    }
    DDS_StringSeq *get() { return &sequence_; }

private:
    // The loaned sequence points into this vector, so the vector must not change after
    // construction. The object is handed on by reference only, since a copy's sequence would still
    // point at the first object's array.
    std::vector<const char *> texts_;
    DDS_StringSeq sequence_ = DDS_SEQUENCE_INITIALIZER;
};

// Holds the environment and the programs compiled in it, and finalizes those programs when the
// test ends. A test that has a program finalized earlier must take it out of programs_ first, or
// it would be finalized twice.
class SqlCompileTest : public ::testing::Test {
protected:
    ~SqlCompileTest() override {
        for (void *program : programs_) {
            DDS_SqlFilter_finalize(&environment_, program);
        }
    }

    // The caller sets *program before the call, because it is read afterwards whatever the result.
    // The last argument of the compile is the old program to replace, and here there is none.
    DDS_ReturnCode_t compile(const char *expression, Parameters &&parameters, const DDS_TypeCode *type,
                             void **program) {
        const DDS_ReturnCode_t result = DDS_SqlFilter_compile(&environment_, program, expression,
                                                              parameters.get(), type, nullptr, nullptr);
        // Recorded without looking at the result, so that a program handed out is finalized even
        // if the return code is not the one the test expects.
        if (*program != nullptr) {
            programs_.push_back(*program);
        }
        return result;
    }

    // A fatal assertion cannot be used in a function that returns a value, so a failed compile is
    // reported here and the caller stops on the null program.
    void *compiled(const char *expression, Parameters &&parameters, const DDS_TypeCode *type) {
        void *program = nullptr;
        EXPECT_EQ(DDS_RETCODE_OK, compile(expression, std::move(parameters), type, &program)) << expression;
        return program;
    }

    // Each test gets its own copy of the template, so changing a field, as one test does with
    // build_sample_type, does not affect the others.
    DDS_SqlFilterEnvironment environment_ = DDS_SQLFILTER_ENVIRONMENT_TEMPLATE;
    std::vector<void *> programs_;
};

// A ShapeType sample serialized in the given byte order.
std::vector<char> shapeSample(uint8_t byteOrder, const char *color, int32_t x, int32_t y, int32_t size) {
    // The buffer is larger than a sample and is cut to size at the end. For "RED" the string takes
    // 4 octets of length and 4 of text with its terminator, so x lies at 8 to 11 and the sample
    // ends at 20.
    std::vector<char> octets(256, 0);
    QAVCdrStream stream{};
    QAVCdrStream_setBuffer(&stream, octets.data(), static_cast<int32_t>(octets.size()));
    // The order is set before the first value is written, since it governs how each number is laid
    // down.
    QAVCdrStream_setByteOrder(&stream, byteOrder);
    EXPECT_TRUE(QAVCdrStream_serializeString(&stream, color, 129));
    EXPECT_TRUE(QAVCdrStream_serializeLong(&stream, x));
    EXPECT_TRUE(QAVCdrStream_serializeLong(&stream, y));
    EXPECT_TRUE(QAVCdrStream_serializeLong(&stream, size));
    octets.resize(static_cast<size_t>(QAVCdrStream_getCurrentPositionOffset(&stream)));
    return octets;
}

// The octets are taken by value, and the stream window is exactly their size, so a shortened
// vector presents a truncated sample. The byte order must be the one used to serialize them, as
// nothing in these octets records it.
DDS_Boolean evaluateSerialized(void *program, std::vector<char> octets, uint8_t byteOrder) {
    QAVCdrStream stream{};
    QAVCdrStream_setBuffer(&stream, octets.data(), static_cast<int32_t>(octets.size()));
    QAVCdrStream_setByteOrder(&stream, byteOrder);
    return DDS_SqlFilter_evaluate_serializedI(nullptr, program, &stream);
}

// ShapeType in the filter sample layout, as an application's own memory would hold it.
struct ShapeInMemory {
    // The members stand in the order in which shapeSample serializes them, but the string is a
    // pointer here and not inline text.
    const char *color;
    int32_t x, y, shapesize;
};

// One compiled program judges each shape three ways: serialized little-endian, serialized
// big-endian and from memory. The three verdicts must agree.
TEST_F(SqlCompileTest, RectangleFilterJudgesShapesInsideAndOutside) {
    void *program = compiled("x > %0 and x < %1 and y > %2 and y < %3", {"10", "100", "20", "200"},
                             SqlFilterTest_shapeType());
    ASSERT_NE(nullptr, program);
    struct Case {
        int32_t x, y;
        bool inside;
    };
    // The bounds are strict, so 11 and 99 are the outermost x values inside, while 10 and 100 are
    // outside; y has the same edges at 20 and 200. The negative values check that the comparison
    // is signed.
    const Case cases[] = {{50, 100, true},   {11, 21, true},   {99, 199, true},  {10, 100, false},
                          {100, 100, false}, {50, 20, false},  {50, 200, false}, {-50, 100, false},
                          {500, 500, false}, {50, -100, false}};
    for (const Case &c : cases) {
        for (uint8_t byteOrder : {QAVCdr_LITTLE_ENDIAN, QAVCdr_BIG_ENDIAN}) {
            EXPECT_EQ(c.inside,
                      evaluateSerialized(program, shapeSample(byteOrder, "BLUE", c.x, c.y, 30), byteOrder))
                << c.x << "," << c.y << " byte order " << int(byteOrder);
        }
        const ShapeInMemory shape = {"BLUE", c.x, c.y, 30};
        EXPECT_EQ(c.inside, DDS_SqlFilter_evaluate(nullptr, program, &shape))
            << c.x << "," << c.y << " in memory";
    }
    // Only x and y are read, and they are not key members.
    EXPECT_EQ(0, DDS_SqlFilter_get_program_wordI(nullptr, program));
}

// A remote reader may send an expression of any length: the compile must stay about linear in
// it. 100,000 ORed terms compile and judge correctly; so do 20,000 ORed terms each negated twice
// over (every NOT rewrites its own term only, not the nodes made before it).
TEST_F(SqlCompileTest, LongChainsOfTermsCompile) {
    // Term i compares with 2 * i, so three terms of the first chain read "x = 0 OR x = 2 OR x =
    // 4". The chain therefore accepts the even numbers from 0 up to, but not including, twice the
    // number of terms.
    auto chain = [](int terms, const char *first, const char *next, const char *last) {
        std::string text;
        for (int i = 0; i < terms; ++i) {
            text += (i == 0 ? first : next) + std::to_string(2 * i) + last;
        }
        return text;
    };
    constexpr int OR_TERMS = 100000;
    constexpr int NOT_TERMS = 20000;
    const std::string ored = chain(OR_TERMS, "x = ", " OR x = ", "");
    // A term such as NOT (x <> 4 AND NOT y = 1) is the same as x = 4 OR y = 1, which gives the
    // expected value used below.
    const std::string negated = chain(NOT_TERMS, "NOT (x <> ", " OR NOT (x <> ", " AND NOT y = 1)");
    void *orProgram = compiled(ored.c_str(), {}, SqlFilterTest_shapeType());
    ASSERT_NE(nullptr, orProgram);
    void *notProgram = compiled(negated.c_str(), {}, SqlFilterTest_shapeType());
    ASSERT_NE(nullptr, notProgram);
    // The values sit at the edges of the chains: 39998 is matched by the last negated term, 40000
    // lies past that chain but inside the longer one, 199998 is matched by the last ORed term and
    // 200000 by none. The odd 1 and 7 match neither chain through x.
    for (int32_t x : {0, 1, 7, 2 * NOT_TERMS - 2, 2 * NOT_TERMS, 2 * OR_TERMS - 2, 2 * OR_TERMS}) {
        for (int32_t y : {0, 1}) {
            const ShapeInMemory shape = {"BLUE", x, y, 30};
            EXPECT_EQ(x % 2 == 0 && x < 2 * OR_TERMS, DDS_SqlFilter_evaluate(nullptr, orProgram, &shape))
                << x;
            // With y = 1 each negated term is true whatever x is; with y = 0 the verdict rests on
            // x alone.
            EXPECT_EQ((x % 2 == 0 && x < 2 * NOT_TERMS) || y == 1,
                      DDS_SqlFilter_evaluate(nullptr, notProgram, &shape))
                << x << "," << y;
        }
    }
}

TEST_F(SqlCompileTest, ShortSampleKeepsTheLastDecodedValues) {
    // The program decodes into a buffer it keeps between evaluations, so the order of the three
    // samples matters: the first one leaves 5 in x.
    void *program = compiled("x = 5", {}, SqlFilterTest_shapeType());
    ASSERT_NE(nullptr, program);
    EXPECT_TRUE(
        evaluateSerialized(program, shapeSample(QAVCdr_LITTLE_ENDIAN, "RED", 5, 0, 0), QAVCdr_LITTLE_ENDIAN));
    // Cut inside x: the decoder stops there and reads nothing past the window.
    std::vector<char> cut = shapeSample(QAVCdr_LITTLE_ENDIAN, "RED", 7, 0, 0);
    // The string takes 8 octets, so a cut at 10 leaves two of the four octets of x. The 7 is not
    // decoded, x is still 5 from the sample before, and the filter still matches.
    cut.resize(10);
    EXPECT_TRUE(evaluateSerialized(program, cut, QAVCdr_LITTLE_ENDIAN));
    // The same sample uncut replaces the 5 with 7, which shows that the match above came from the
    // kept value.
    EXPECT_FALSE(
        evaluateSerialized(program, shapeSample(QAVCdr_LITTLE_ENDIAN, "RED", 7, 0, 0), QAVCdr_LITTLE_ENDIAN));
}

TEST_F(SqlCompileTest, KeyOnlyFiltersAreMarked) {
    // The word is 1 when no member outside the key is read. The color is a key member and x is
    // not, so adding x to the expression clears it, while 1 = 1 reads no member at all and keeps
    // it set.
    EXPECT_EQ(1, DDS_SqlFilter_get_program_wordI(nullptr,
                                                 compiled("color = 'RED'", {}, SqlFilterTest_shapeType())));
    EXPECT_EQ(0, DDS_SqlFilter_get_program_wordI(
                     nullptr, compiled("color = 'RED' OR x = 1", {}, SqlFilterTest_shapeType())));
    EXPECT_EQ(1, DDS_SqlFilter_get_program_wordI(nullptr, compiled("1 = 1", {}, SqlFilterTest_shapeType())));
}

// A Rich sample, big-endian: name, color, pos, points, values, m, u (discriminator and member).
std::vector<char> richSample(int32_t pointCount, int32_t valueCount, int32_t discriminator) {
    // The members must be written in the type's order, since the octets carry no names. The room
    // is ample for the counts used here: 41 values take 164 octets.
    std::vector<char> octets(1024, 0);
    QAVCdrStream s{};
    QAVCdrStream_setBuffer(&s, octets.data(), static_cast<int32_t>(octets.size()));
    QAVCdrStream_setByteOrder(&s, QAVCdr_BIG_ENDIAN);
    QAVCdrStream_serializeString(&s, "ab", 33);
    QAVCdrStream_serializeLong(&s, 1);  // GREEN
    QAVCdrStream_serializeLong(&s, 4);  // pos
    QAVCdrStream_serializeLong(&s, 5);
    // A sequence is preceded by its element count, unlike the array m further down, whose size is
    // fixed by the type.
    QAVCdrStream_serializeUnsignedLong(&s, static_cast<uint32_t>(pointCount));
    for (int32_t i = 0; i < pointCount; ++i) {
        QAVCdrStream_serializeLong(&s, i);
        // Point i is (i, 10 * i), so points[2].y is 20 and exists only from three points on.
        QAVCdrStream_serializeLong(&s, 10 * i);
    }
    QAVCdrStream_serializeUnsignedLong(&s, static_cast<uint32_t>(valueCount));
    for (int32_t i = 0; i < valueCount; ++i) {
        // Value i is 100 + i, so values[40] is 140 and needs at least 41 values.
        QAVCdrStream_serializeLong(&s, 100 + i);
    }
    for (int32_t i = 0; i < 6; ++i) {
        QAVCdrStream_serializeLong(&s, i);  // m[r][c] = 3r + c
    }
    QAVCdrStream_serializeLong(&s, discriminator);
    // Only the member that the discriminator selects follows it. An expression on another member
    // of the union then finds that member absent.
    if (discriminator == 1) {
        QAVCdrStream_serializeLong(&s, 42);
    } else if (discriminator == 2) {
        const double b = 2.5;
        QAVCdrStream_serializePrimitive(&s, &b, QAVCdr_DOUBLE_KIND);
    } else if (discriminator == 3) {
        QAVCdrStream_serializeString(&s, "sx", 17);
    }
    // c 'A', o 255, flag, big -6, ubig 6, d 0.5, f 0.5, us 3, w 'z', remark "bravo"
    QAVCdrStream_serializeChar(&s, 'A');
    QAVCdrStream_serializeOctet(&s, 255);
    QAVCdrStream_serializeOctet(&s, 1);
    const int64_t big = -6;
    const uint64_t ubig = 6;
    // One half is exact in both double and float, so d = f holds without a rounding difference.
    const double d = 0.5;
    const float f = 0.5f;
    QAVCdrStream_serializePrimitive(&s, &big, QAVCdr_LONG_LONG_KIND);
    QAVCdrStream_serializePrimitive(&s, &ubig, QAVCdr_UNSIGNED_LONG_LONG_KIND);
    QAVCdrStream_serializePrimitive(&s, &d, QAVCdr_DOUBLE_KIND);
    QAVCdrStream_serializePrimitive(&s, &f, QAVCdr_FLOAT_KIND);
    QAVCdrStream_serializeUnsignedShort(&s, 3);
    // The wide character goes out as a 32-bit number, whereas c above is written as a single char.
    QAVCdrStream_serializeUnsignedLong(&s, 'z');
    // The bound of 6 counts the terminator after the five letters.
    QAVCdrStream_serializeString(&s, "bravo", 6);
    octets.resize(static_cast<size_t>(QAVCdrStream_getCurrentPositionOffset(&s)));
    return octets;
}

TEST_F(SqlCompileTest, PathsThroughSequencesArraysAndUnionsOnDecodedSamples) {
    struct Case {
        const char *expression;
        int32_t points, values, discriminator;
        bool expected;
    };
    // A comparison on an absent member or element does not match, and NOT does not turn it into a
    // match: with two points both "points[2].y = 20" and its negation are false. Position matters
    // under AND. On the left an absent comparison leaves the verdict to pos.x = 4, which is true,
    // while as the last comparison it makes the result false. In the MATCH case the pattern is a
    // comma-separated list, and "bravo" fits its second entry.
    const Case cases[] = {
        {"name = 'ab' AND color = 'GREEN'", 0, 0, 1, true},
        {"color = 'BLUE'", 0, 0, 1, false},
        {"pos.x = 4 AND pos.y = 5", 0, 0, 1, true},
        {"points[2].y = 20", 3, 0, 1, true},
        {"points[2].y = 20", 2, 0, 1, false},  // absent element
        {"NOT points[2].y = 20", 2, 0, 1, false},
        {"points[2].y = 20 OR pos.x = 4", 2, 0, 1, true},
        {"values[40] = 140", 0, 41, 1, true},  // unbounded sequence grows to fit
        {"values[40] = 140", 0, 40, 1, false},
        {"m[1][2] = 5 AND m[0][1] = 1", 0, 0, 1, true},
        {"u.a = 42", 0, 0, 1, true},
        {"u.a = 42", 0, 0, 2, false},  // the union holds b
        {"u.b > 2.25 AND u._d = 2", 0, 0, 2, true},
        {"u.a = 42 AND pos.x = 4", 0, 0, 2, true},  // the absent comparison takes no jump
        {"pos.x = 4 AND u.a = 42", 0, 0, 2, false},
        {"c = 'A' AND o = 255 AND flag = TRUE AND big < -5 AND ubig > 5", 0, 0, 3, true},
        {"d = f AND us = 3 AND w = 'z'", 0, 0, 3, true},
        {"remark MATCH 'a*,b*'", 0, 0, 3, true},
        {"remark = name", 0, 0, 3, false},
        {"remark > name", 0, 0, 3, true},
    };
    for (const Case &c : cases) {
        // Each row gets a program of its own, so values decoded for one sample cannot linger into
        // the next row.
        void *program = compiled(c.expression, {}, SqlFilterTest_richType());
        ASSERT_NE(nullptr, program) << c.expression;
        EXPECT_EQ(c.expected, evaluateSerialized(program, richSample(c.points, c.values, c.discriminator),
                                                 QAVCdr_BIG_ENDIAN))
            << c.expression << " points " << c.points << " values " << c.values << " d " << c.discriminator;
    }
}

TEST_F(SqlCompileTest, EnumsCompareWithTheirOwnTypeOnly) {
    // Two members of one enum type compare; an enumerator name that the enum lacks does not compile.
    void *program = nullptr;
    EXPECT_EQ(DDS_RETCODE_OK, compile("color = color", {}, SqlFilterTest_richType(), &program));
    // Reset so that the null check after the refused compile speaks of that compile. The first
    // program is not lost, since compile() has already recorded it.
    program = nullptr;
    EXPECT_EQ(DDS_RETCODE_ERROR, compile("color = 'PURPLE'", {}, SqlFilterTest_richType(), &program));
    EXPECT_EQ(nullptr, program);
    // The parameter's text includes the quotes, because it is read as a literal just as it would
    // be inside the expression.
    EXPECT_EQ(DDS_RETCODE_OK, compile("color = %0", {"'BLUE'"}, SqlFilterTest_richType(), &program));
}

TEST_F(SqlCompileTest, FailuresLeaveTheOldProgramInForce) {
    // This program is passed as the old one to each failing compile below, and must still judge
    // samples after them.
    void *old = compiled("x = 1", {}, SqlFilterTest_shapeType());
    ASSERT_NE(nullptr, old);
    // A null line is an expectation too: the log must then hold no line of that kind.
    struct Case {
        const char *expression;
        std::vector<const char *> parameters;
        DDS_ReturnCode_t expected;
        const char *compilerLine;  // the compiler's own line, when it logs one
        // The line that names the expression, where the parse stopped and why, when there is one.
        const char *expressionLine;
        // For a refused parameter: the line that names it.
        const char *parameterLine = nullptr;
    };
    // Longer than a log line: the reason must come before the expression to be seen.
    const std::string deep = std::string(10000, '(') + "x = 1" + std::string(10000, ')');
    // A member name is shown whole up to 64 characters, a token up to 32; past that, cut with "...".
    const std::string member64(64, 'm'), member65(65, 'm');
    // A float literal is one token however long (a member path is scanned a character at a time).
    const std::string token32 = "1." + std::string(30, '0'), token33 = token32 + "0";
    const std::string unknown64 = member64 + " = 1", unknown65 = member65 + " = 1";
    const std::string unexpected32 = "x = 1 " + token32, unexpected33 = "x = 1 " + token33;
    // Columns count from 1, and an unknown member is reported where the comparison ends, one past
    // the last character read. The 64 letters and " = 1" make 68 characters, hence column 69, and
    // one more letter gives 70.
    const std::string unknown64Line = "refused at column 69: the type has no member '" + member64 + "': \"";
    const std::string unknown65Line = "refused at column 70: the type has no member '" + member64 + "...': \"";
    // An unexpected token is reported where it starts: "x = 1 " takes six columns, so the token
    // begins at 7.
    const std::string unexpected32Line = "refused at column 7: syntax error: '" + token32 + "' was not expected";
    const std::string unexpected33Line =
        "refused at column 7: syntax error: '" + token32 + "...' was not expected";
    // Errors found at the end of the text point one past it, as "x = " has four characters and
    // reports column 5. A parameter that is given but is no literal, like the bare x or the
    // unclosed quote, is reported by its number and not by a column in the expression.
    const Case cases[] = {
        {unknown64.c_str(), {}, DDS_RETCODE_ERROR, nullptr, unknown64Line.c_str()},
        {unknown65.c_str(), {}, DDS_RETCODE_ERROR, nullptr, unknown65Line.c_str()},
        {unexpected32.c_str(), {}, DDS_RETCODE_ERROR, nullptr, unexpected32Line.c_str()},
        {unexpected33.c_str(), {}, DDS_RETCODE_ERROR, nullptr, unexpected33Line.c_str()},
        {deep.c_str(), {}, DDS_RETCODE_ERROR, nullptr, "the expression nests too deeply: \"((((((((((((((("},
        {"x = %1",
         {"5"},
         DDS_RETCODE_ERROR,
         nullptr,
         "content filter expression refused at column 7: parameter %1 is not given: \"x = %1\""},
        {"x = ",
         {},
         DDS_RETCODE_ERROR,
         nullptr,
         "content filter expression refused at column 5: syntax error: the expression ends too early: \"x = "
         "\""},
        {"x = = 1",
         {},
         DDS_RETCODE_ERROR,
         nullptr,
         "content filter expression refused at column 5: syntax error: '=' was not expected here: \"x = = "
         "1\""},
        {"nothing = 1",
         {},
         DDS_RETCODE_ERROR,
         nullptr,
         "content filter expression refused at column 12: the type has no member 'nothing': \"nothing = 1\""},
        {"x = 'abc'",
         {},
         DDS_RETCODE_ERROR,
         nullptr,
         "content filter expression refused at column 10: the comparison that ends here compares a member or "
         "value with one of another kind: \"x = 'abc'\""},
        // The grammar lets an expression be empty, so this parses with nothing after AND.
        {"color = 'x' AND",
         {},
         DDS_RETCODE_ERROR,
         nullptr,
         "content filter expression refused at column 16: syntax error: AND needs a condition on each side: "
         "\"color = 'x' AND\""},
        {"NOT ()",
         {},
         DDS_RETCODE_ERROR,
         nullptr,
         "content filter expression refused at column 7: syntax error: NOT needs a condition after it: \"NOT "
         "()\""},
        {"x = %0", {"x"}, DDS_RETCODE_ERROR, nullptr, nullptr, "content filter parameter 0 of \"x\""},
        {"x = %1",
         {"1", "'unclosed"},
         DDS_RETCODE_ERROR,
         nullptr,
         nullptr,
         "content filter parameter 1 of \"1:'unclosed\""},
        {nullptr, {}, DDS_RETCODE_ERROR, "SQL compiler failed with error-code: -14\n", nullptr},
    };
    for (const Case &c : cases) {
        LogCapture capture(&QAVLog_g_maskDds);
        // A non-null start value, so that the null check after the call proves that a failed
        // compile clears the caller's pointer. The pointer is not a real program and must not
        // reach the fixture's list.
        void *program = reinterpret_cast<void *>(1);
        DDS_StringSeq parameters = DDS_SEQUENCE_INITIALIZER;
        if (!c.parameters.empty()) {
            DDS_StringSeq_loan_contiguous(&parameters, const_cast<char **>(c.parameters.data()),
                                          static_cast<DDS_Long>(c.parameters.size()),
                                          static_cast<DDS_Long>(c.parameters.size()));
        }
        // The library is called directly because the fixture's compile() does not pass on an old
        // program.
        EXPECT_EQ(c.expected, DDS_SqlFilter_compile(&environment_, &program, c.expression, &parameters,
                                                    SqlFilterTest_shapeType(), nullptr, old))
            << (c.expression ? c.expression : "(none)");
        EXPECT_EQ(nullptr, program);
        const std::string log = capture.text();
        // Both sides are conditions, so this fails when the line is absent although expected, and
        // also when it appears although not expected. The two checks below work the same way.
        EXPECT_EQ(c.compilerLine != nullptr, log.find("SQL compiler failed") != std::string::npos) << log;
        if (c.compilerLine != nullptr) {
            EXPECT_TRUE(capture.contains(std::string("DDS_SqlFilter_compile:") + c.compilerLine)) << log;
        }
        EXPECT_EQ(c.expressionLine != nullptr, log.find("content filter expression") != std::string::npos)
            << log;
        if (c.expressionLine != nullptr) {
            // A substring search, so an expected line may leave out its beginning or its end, as
            // the row with the deep nesting does.
            EXPECT_NE(log.find(c.expressionLine), std::string::npos) << log;
        }
        EXPECT_EQ(c.parameterLine != nullptr, log.find("content filter parameter ") != std::string::npos)
            << log;
        if (c.parameterLine != nullptr) {
            EXPECT_NE(log.find(c.parameterLine), std::string::npos) << log;
        }
        if (!c.parameters.empty()) {
            DDS_StringSeq_unloan(&parameters);
        }
    }
    // Still usable.
    const ShapeInMemory shape = {"RED", 1, 0, 0};
    EXPECT_TRUE(DDS_SqlFilter_evaluate(nullptr, old, &shape));

    // A successful compile finalizes the old program (the address sanitizer sees it go once).
    programs_.clear();
    void *replacement = nullptr;
    ASSERT_EQ(DDS_RETCODE_OK, DDS_SqlFilter_compile(&environment_, &replacement, "x = 2", nullptr,
                                                    SqlFilterTest_shapeType(), nullptr, old));
    // The new program takes over the old one's place in the fixture's list.
    programs_.push_back(replacement);
}

TEST_F(SqlCompileTest, MissingTypeOrNullParameterIsRefused) {
    void *program = nullptr;
    // An absent type is told apart by its return code: it gives BAD_PARAMETER, while a null
    // parameter further down gives ERROR.
    EXPECT_EQ(DDS_RETCODE_BAD_PARAMETER,
              DDS_SqlFilter_compile(&environment_, &program, "x = 1", nullptr, nullptr, nullptr, nullptr));
    // The expression uses only %0, which is valid, yet the null in second place is enough to
    // refuse the compile.
    const char *withNull[] = {"1", nullptr};
    DDS_StringSeq parameters = DDS_SEQUENCE_INITIALIZER;
    DDS_StringSeq_loan_contiguous(&parameters, const_cast<char **>(withNull), 2, 2);
    EXPECT_EQ(DDS_RETCODE_ERROR, DDS_SqlFilter_compile(&environment_, &program, "x = %0", &parameters,
                                                       SqlFilterTest_shapeType(), nullptr, nullptr));
    DDS_StringSeq_unloan(&parameters);
    EXPECT_EQ(nullptr, program);
}

TEST_F(SqlCompileTest, WithoutSampleTypeOnlyMemorySamplesAreJudged) {
    // Has to be cleared before the compile, which reads the environment when it makes the program.
    environment_.build_sample_type = 0;
    void *program = compiled("y >= 3", {}, SqlFilterTest_shapeType());
    ASSERT_NE(nullptr, program);
    const ShapeInMemory shape = {"RED", 0, 3, 0};
    EXPECT_TRUE(DDS_SqlFilter_evaluate(nullptr, program, &shape));
    // With y = 3 this sample satisfies the expression, as the one in memory did, so the refusal
    // comes from the way the sample is given and not from its values.
    EXPECT_FALSE(
        evaluateSerialized(program, shapeSample(QAVCdr_LITTLE_ENDIAN, "RED", 0, 3, 0), QAVCdr_LITTLE_ENDIAN));
}

// Member names that begin with a keyword or with a float's exponent are members: each compiles
// to its own member, and a sample unlike the expected one in that member alone is refused.
TEST_F(SqlCompileTest, MemberNamesThatBeginWithAKeywordAreMembers) {
    // The names cover NOT, OR, AND, BETWEEN, LIKE, MATCH, TRUE and FALSE, with NOTES in capitals,
    // and e5x for the exponent of a float.
    const char *const NAMES[] = {"nothing", "orders", "andy",   "between_x", "likes",
                                 "matches", "truex",  "falsey", "NOTES",     "e5x"};
    constexpr int COUNT = sizeof(NAMES) / sizeof(NAMES[0]);
    DDS_TypeCodeFactory *factory = DDS_TypeCodeFactory_get_instance();
    DDS_StructMemberSeq none = DDS_SEQUENCE_INITIALIZER;
    DDS_ExceptionCode_t ex;
    DDS_TypeCode *type = DDS_TypeCodeFactory_create_struct_tc(factory, "KeywordMembers", &none, &ex);
    ASSERT_NE(nullptr, type);
    std::string expression;
    for (int i = 0; i < COUNT; ++i) {
        // The members are ten longs in the order of NAMES, which is why a plain array of int32_t
        // can serve as the sample in memory.
        ASSERT_GE(
            DDS_TypeCode_add_member(type, NAMES[i], DDS_TypeCodeMember_ID_INVALID, &DDS_PrimitiveTc_long, 0,
                                    0, DDS_BOOLEAN_FALSE, DDS_TypeCodeMember_NOT_BITFIELD, &ex),
            0);
        // Even positions test equality and odd ones a range, so the text starts "nothing = 1 and
        // orders between 0 and 2 and andy = 3". The and inside each range must not be taken for
        // the one that joins the terms.
        expression += std::string(i == 0 ? "" : " and ") + NAMES[i] +
                      (i % 2 == 0 ? " = " : " between 0 and ") + std::to_string(i + 1);
    }
    void *program = compiled(expression.c_str(), {}, type);
    ASSERT_NE(nullptr, program) << expression;
    int32_t sample[COUNT];
    for (int i = 0; i < COUNT; ++i) {
        // The value i + 1 meets both forms: it equals the constant of an equality and is the upper
        // end of a range that includes its ends.
        sample[i] = i + 1;
    }
    EXPECT_TRUE(DDS_SqlFilter_evaluate(nullptr, program, sample)) << expression;
    for (int i = 0; i < COUNT; ++i) {
        int32_t unlike[COUNT];
        std::memcpy(unlike, sample, sizeof(sample));
        // One hundred lies outside each equality and range, the largest bound being 10, so
        // changing a single member must turn the verdict. If a name had been bound to another
        // member, its change would go unnoticed.
        unlike[i] = 100;
        EXPECT_FALSE(DDS_SqlFilter_evaluate(nullptr, program, unlike)) << NAMES[i];
    }
    // The program is finalized while the type it was compiled against still exists, and then
    // leaves the list so that the fixture does not finalize it again.
    DDS_SqlFilter_finalize(&environment_, program);
    programs_.pop_back();
    DDS_TypeCodeFactory_delete_tc(factory, type, &ex);
}

TEST_F(SqlCompileTest, EmptyExpressionPassesEverything) {
    // Nothing at all, blanks alone and an empty pair of parentheses each compile to a program that
    // accepts the sample.
    for (const char *expression : {"", "   ", "()"}) {
        void *program = compiled(expression, {}, SqlFilterTest_shapeType());
        ASSERT_NE(nullptr, program) << '"' << expression << '"';
        EXPECT_TRUE(
            evaluateSerialized(program, shapeSample(QAVCdr_BIG_ENDIAN, "X", 1, 2, 3), QAVCdr_BIG_ENDIAN));
    }
}

TEST_F(SqlCompileTest, StringMatchRewriteCompilesAndMatches) {
    char *expression = nullptr;
    DDS_StringSeq parameters = DDS_SEQUENCE_INITIALIZER;
    // The rewrite moves the literal out of the expression into the parameters and leaves %0 in its
    // place, and both outputs then go unchanged into the compiler. Zero means success here.
    ASSERT_EQ(0, DDS_StringMatchFilter_adjust_parametersI("color MATCH 'RED'", &parameters, &expression));
    ASSERT_NE(nullptr, expression);
    EXPECT_STREQ("color MATCH %0", expression);
    // The count is asserted before element 0 is read, and the quotes must survive because the
    // compiler parses the parameter as a literal.
    ASSERT_EQ(1, DDS_StringSeq_get_length(&parameters));
    EXPECT_STREQ("'RED'", DDS_StringSeq_get(&parameters, 0));
    void *program = nullptr;
    ASSERT_EQ(DDS_RETCODE_OK, DDS_SqlFilter_compile(&environment_, &program, expression, &parameters,
                                                    SqlFilterTest_shapeType(), nullptr, nullptr));
    programs_.push_back(program);
    EXPECT_TRUE(
        evaluateSerialized(program, shapeSample(QAVCdr_LITTLE_ENDIAN, "RED", 0, 0, 0), QAVCdr_LITTLE_ENDIAN));
    EXPECT_FALSE(evaluateSerialized(program, shapeSample(QAVCdr_LITTLE_ENDIAN, "BLUE", 0, 0, 0),
                                    QAVCdr_LITTLE_ENDIAN));
    // The rewritten expression is allocated for the caller, who frees it.
    DDS_String_free(expression);
    // The parameters are finalized and not unloaned, because the rewrite filled a sequence that
    // owns its strings.
    DDS_StringSeq_finalize(&parameters);
}

}  // namespace
