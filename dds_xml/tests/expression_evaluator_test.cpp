// The integer expressions of type definitions: precedence, literals, names through the
// callback, and every way a text can fail, with the message each failure logs.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dds_xml/types/expression_evaluator.h"
#include "platform/tests/log_capture.h"

namespace {

// N is -3; every other name is unknown.
int32_t knownNames(DDS_ExpressionEvaluator *, int32_t *value, const char *name, void *) {
    if (strcmp(name, "N") == 0 || strcmp(name, "::M::N") == 0) {
        *value = -3;
        return 0;
    }
    return 3;
}

struct ExpressionCase {
    const char *text;
    int32_t result;
    int32_t value;        // when result is 0
    const char *message;  // a log line holds it, when not NULL
};

class ExpressionEvaluatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        log_.preserveMask(&QAVLog_g_maskDds);
        evaluator_ = DDS_ExpressionEvaluator_new(knownNames, nullptr);
        ASSERT_NE(evaluator_, nullptr);
    }
    void TearDown() override { DDS_ExpressionEvaluator_delete(evaluator_); }

    void check(const ExpressionCase &c) {
        log_.clear();
        int32_t value = 12345;
        EXPECT_EQ(DDS_ExpressionEvaluator_evaluate(evaluator_, &value, c.text), c.result) << c.text;
        if (c.result == 0) {
            EXPECT_EQ(value, c.value) << c.text;
        }
        if (c.message != nullptr) {
            EXPECT_NE(log_.text().find(c.message), std::string::npos) << c.text << "\n" << log_.text();
        }
    }

    LogCapture log_{&QAVLog_g_maskDds};
    DDS_ExpressionEvaluator *evaluator_ = nullptr;
};

TEST_F(ExpressionEvaluatorTest, ComputesPrecedenceLiteralsAndNames) {
    const ExpressionCase cases[] = {
        {"2+3*4", 0, 14, nullptr},
        {"(2+3)*4", 0, 20, nullptr},
        {"1<<4|1", 0, 17, nullptr},
        {"-8>>1", 0, -4, nullptr},
        {"7%-3", 0, 1, nullptr},
        {"-7/2", 0, -3, nullptr},
        {"10-4-3", 0, 3, nullptr},  // left-associative
        {"6 & 3 ^ 1 | 8", 0, 11, nullptr},
        {"~0", 0, -1, nullptr},
        {"-(-5)", 0, 5, nullptr},
        {"+5", 0, 5, nullptr},
        {"0x10", 0, 16, nullptr},
        {"0X1f", 0, 31, nullptr},
        {"0xFFFFFFFF", 0, -1, nullptr},
        {"0xFFFFFFFF+1", 0, 0, nullptr},  // a hexadecimal operand may be negative
        {"99999999999", 0, -1, nullptr},  // saturates at 2^32 - 1
        {"12.9", 0, 12, nullptr},
        {"1x5", 0, 1, nullptr},
        {"'A'", 0, 65, nullptr},
        {"'\\n'", 0, 10, nullptr},
        {"'\\''", 0, 39, nullptr},
        {"'\xe9'", 0, -23, nullptr},  // a character above 127 is negative
        {"TRUE+1", 0, 2, nullptr},
        {"false", 0, 0, nullptr},
        {"N*2", 0, -6, nullptr},
        {"::M::N", 0, -3, nullptr},
        {"1 << 33", 0, 2, nullptr},  // shift counts modulo 32
        {"3 4", 0, 3, nullptr},      // what follows a whole expression is not examined
        {"3)", 0, 3, nullptr},
    };
    for (const ExpressionCase &c : cases) {
        check(c);
    }
}

TEST_F(ExpressionEvaluatorTest, RefusesMalformedTextsWithTheirMessages) {
    const ExpressionCase cases[] = {
        {"1F", 2, 0, "expression parse error at column 1: unexpected hexadecimal digit"},
        {"0x1.5", 2, 0, "unexpected '.'"},
        {"1.5.2", 2, 0, "unexpected '.'"},
        {"1.x", 2, 0, "unexpected 'x'"},
        {"''", 2, 0, "empty character"},
        {"'ab'", 2, 0, "expected '''"},
        {"'\\q'", 2, 0, "invalid scape character"},
        {"", 2, 0, "expression parse error at column 0: empty expression"},
        {"   ", 2, 0, "empty expression"},
        {"()", 2, 0, "empty parenthesis expression"},
        {"(1", 2, 0, "expected ')'"},
        {"2+", 2, 0, "expected '(' or number"},
        {"--5", 2, 0, "expected '(' or number"},
        {"-~5", 2, 0, "expected '(' or number"},
        {"1 < 2", 2, 0, "expected '<'"},
        {"1 > 2", 2, 0, "expected '>'"},
        {"a:b", 2, 0, "expected '::'"},
        {"A:::B", 2, 0, "unexpected ':'"},
        {"$", 2, 0, "unexpected character"},
        {"1+Unknown", 3, 0, "expression parse error at column 2: error getting expression value"},
        // A failing first token becomes an empty expression, whatever the cause.
        {"Unknown", 2, 0, "empty expression"},
        // The operations without a 32-bit result are refused, never computed.
        {"1/0", 2, 0, "division by zero"},
        {"5%(3-3)", 2, 0, "division by zero"},
        {"(-2147483647-1)/-1", 2, 0, "integer overflow in division"},
        {"(-2147483647-1)%-1", 2, 0, "integer overflow in division"},
        {"2147483647+1", 2, 0, "integer overflow"},
        {"-2147483647-2", 2, 0, "integer overflow"},
        {"65536*65536", 2, 0, "integer overflow"},
    };
    for (const ExpressionCase &c : cases) {
        check(c);
    }
}

TEST_F(ExpressionEvaluatorTest, TokensOf255CharactersAreTooLong) {
    const std::string number(255, '1');
    const std::string name(255, 'n');
    check({number.c_str(), 4, 0, "is too long"});
    check({name.c_str(), 4, 0, "is too long"});
    const std::string later = "1+" + name;
    check({later.c_str(), 4, 0, "is too long"});
    const std::string fits(254, '0');
    check({fits.c_str(), 0, 0, nullptr});
}

// Nesting takes stack: a document's thousands of parentheses are refused, not followed into a
// stack overflow; as deep as the bound still computes.
TEST_F(ExpressionEvaluatorTest, ParenthesesNestedBeyondTheBoundAreRefused) {
    const auto nested = [](int depth) {
        return "5*" + std::string(depth, '(') + "2" + std::string(depth, ')');
    };
    const std::string deepest = nested(DDS_ExpressionEvaluator_MAX_NESTING);
    check({deepest.c_str(), 0, 10, nullptr});
    const std::string deeper = nested(DDS_ExpressionEvaluator_MAX_NESTING + 1);
    check({deeper.c_str(), 2, 0, "parentheses nested too deeply"});
    const std::string thousands = nested(100000);
    check({thousands.c_str(), 2, 0, "parentheses nested too deeply"});
    // The count starts again with each text.
    check({deepest.c_str(), 0, 10, nullptr});
    // Groups side by side do not add up: each closes before the next opens.
    std::string sideBySide = "(1)";
    for (int i = 1; i <= DDS_ExpressionEvaluator_MAX_NESTING; ++i) {
        sideBySide += "+(1)";
    }
    check({sideBySide.c_str(), 0, DDS_ExpressionEvaluator_MAX_NESTING + 1, nullptr});
}

TEST_F(ExpressionEvaluatorTest, NamesWithoutACallbackFail) {
    DDS_ExpressionEvaluator *bare = DDS_ExpressionEvaluator_new(nullptr, nullptr);
    ASSERT_NE(bare, nullptr);
    int32_t value = 0;
    EXPECT_EQ(DDS_ExpressionEvaluator_evaluate(bare, &value, "1+N"), 4);
    EXPECT_NE(log_.text().find("getVariableValue has not been set"), std::string::npos) << log_.text();
    EXPECT_EQ(DDS_ExpressionEvaluator_evaluate(bare, &value, "true"), 0);  // no name resolved
    EXPECT_EQ(value, 1);
    DDS_ExpressionEvaluator_delete(bare);
}

}  // namespace
