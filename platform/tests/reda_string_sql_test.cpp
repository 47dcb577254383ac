/*
 * Checks how a filter text is parsed into alternatives of ANDed terms, and how two filters or two
 * terms are judged able to hold together. A parsed expression is a linked structure: nextBranch
 * leads to the next alternative, nextTerm to the next condition within one. The helpers flatten it
 * into vectors of strings, so the tables can state whole results as text. A successful parse hands
 * the caller an expression that must be deleted, while a failed one leaves the output pointer
 * alone. The log masks and the heap's system allocator are globals, so the fixture looks after
 * them around the test bodies that change them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/log/log.h"
#include "platform/osapi/heap_test_support.h"
#include "platform/reda/string.h"
#include "platform/tests/log_capture.h"

namespace {

// Indexed directly by operatorCode, so the order has to follow the numeric values of the operator
// constants. An entry out of place would make correct parses look wrong in every table that uses
// describeTerm.
const char *const OPERATOR_TEXT[] = {"=", "<>", ">", "<", ">=", "<=", "BETWEEN", "MATCH"};

// Writes a term in one normal form: single spaces and operators in capitals. Texts that differ
// only in spacing or keyword case therefore compare equal, while operands appear exactly as the
// parser stored them, quotes included.
std::string describeTerm(const REDAStringSQLTerm *term) {
    std::string text =
        std::string(term->fieldName) + " " + OPERATOR_TEXT[term->operatorCode] + " " + term->firstOperand;
    // Only a range has a second operand, so the pointer itself decides whether " AND " is added. A
    // BETWEEN term thus reads "x BETWEEN 1 AND 5".
    if (term->secondOperand != nullptr) {
        text += std::string(" AND ") + term->secondOperand;
    }
    return text;
}

using Branches = std::vector<std::vector<std::string>>;

// Walks the alternatives in the outer loop and the conditions of each in the inner one, starting
// every inner walk at the head term of the branch. The strings are copies, so the result stays
// valid after the expression is deleted. A null expression gives an empty result.
Branches describe(const REDAStringSQLTerm *expression) {
    Branches branches;
    for (const REDAStringSQLTerm *branch = expression; branch != nullptr; branch = branch->nextBranch) {
        std::vector<std::string> terms;
        for (const REDAStringSQLTerm *term = branch; term != nullptr; term = term->nextTerm) {
            terms.push_back(describeTerm(term));
        }
        branches.push_back(terms);
    }
    return branches;
}

// Branch order carries no meaning.
Branches sorted(Branches branches) {
    // Only the outer vector is sorted. The order of terms inside a branch is still compared, so
    // {"b = 2", "a = 1"} would not pass for {"a = 1", "b = 2"}.
    std::sort(branches.begin(), branches.end());
    return branches;
}

// Holds the log capture shared by the tests and makes sure that no test leaves its own allocator
// installed for the next one.
class SqlTest : public ::testing::Test {
protected:
    // Several tests assign to this global mask, so it is handed to the capture before the body
    // runs.
    void SetUp() override { capture_.preserveMask(&QAVLog_g_maskReda); }
    // Runs even when a failed ASSERT leaves the test body early, so a replaced allocator does not
    // outlive its test.
    void TearDown() override { QAVOsapiHeap_setSystemAllocator(nullptr); }
    // Parses text, describes the result and frees it; fails the test when the text does not parse.
    static Branches parse(const char *text, const REDAStringSQLParameters *parameters = nullptr) {
        // Starts at null because a failed parse does not write the output. describe then returns
        // an empty result instead of following an uninitialized pointer.
        REDAStringSQLTerm *expression = nullptr;
        EXPECT_EQ(REDAString_parseSQLExpression(&expression, text, ' ', parameters), 1) << text;
        Branches branches = describe(expression);
        // Must come after describe, which reads the terms' texts while copying them.
        REDAString_deleteSQLExpression(expression);
        return branches;
    }
    LogCapture capture_;
};

// Keywords match in either case and runs of spaces collapse, but an operand keeps its quotes and
// the comma inside them. "x = " with a space after the operator gives an empty operand, whereas "x
// =" without it is an error in the failure table below.
TEST_F(SqlTest, SingleTermsAndOperators) {
    struct Case {
        const char *text;
        const char *term;
    } cases[] = {
        {"x = 5", "x = 5"},
        {"x <> 5", "x <> 5"},
        {"x > 5", "x > 5"},
        {"x < 5", "x < 5"},
        {"x >= 5", "x >= 5"},
        {"x <= 5", "x <= 5"},
        {"x between 1 and 5", "x BETWEEN 1 AND 5"},
        {"name MaTcH 'a*,b'", "name MATCH 'a*,b'"},
        {"   x   =   5   ", "x = 5"},
        {"x = ", "x = "},
        {"( x = 5 )", "x = 5"},
        {"(x = 5)", "x = 5"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(parse(c.text), (Branches{{c.term}})) << c.text;
    }
}

// Pins the memory layout of a term: field name, first operand and second operand lie back to back,
// each with its terminator.
TEST_F(SqlTest, OwnedTextsAreOneBlockInFieldOrder) {
    REDAStringSQLTerm *expression = nullptr;
    ASSERT_EQ(REDAString_parseSQLExpression(&expression, "field BETWEEN 10 AND 20", ' ', nullptr), 1);
    EXPECT_EQ(expression->operatorCode, REDAString_SQL_OPERATOR_BETWEEN);
    EXPECT_EQ(expression->sharedText, 0);
    // "field" takes five characters and a terminator, so the first operand starts at offset 6.
    // "10" and its terminator take three more, which puts the second operand at offset 9.
    EXPECT_EQ(expression->firstOperand, expression->fieldName + 6);
    EXPECT_EQ(expression->secondOperand, expression->firstOperand + 3);
    // With one term in the branch, the head is also its own tail.
    EXPECT_EQ(expression->branchTail, expression);
    REDAString_deleteSQLExpression(expression);

    ASSERT_EQ(REDAString_parseSQLExpression(&expression, "x = 1", ' ', nullptr), 1);
    // Without a range there is no second operand, and the pointer is null rather than pointing to
    // an empty text. describeTerm relies on this.
    EXPECT_EQ(expression->secondOperand, nullptr);
    REDAString_deleteSQLExpression(expression);
}

TEST_F(SqlTest, BetweenSecondOperandClosesTheGroup) {
    // The AND after BETWEEN belongs to the range, not to the connectors, and the ")" directly
    // after 5 closes the group instead of joining the operand. The AND that follows the group then
    // applies to both alternatives, so "z = 9" appears twice.
    EXPECT_EQ(parse("(a = 1 OR x BETWEEN 1 AND 5) AND z = 9"),
              (Branches{{"a = 1", "z = 9"}, {"x BETWEEN 1 AND 5", "z = 9"}}));
    EXPECT_EQ(parse("(x BETWEEN 1 AND 5)"), (Branches{{"x BETWEEN 1 AND 5"}}));
}

// AND binds tighter than OR, and a group is multiplied out against what surrounds it. In "a = 1 OR
// (b = 2 OR c = 3) AND d = 4" the last term joins the two branches of the group but not "a = 1".
// Three groups of two alternatives give 2 * 2 * 2 = 8 branches.
TEST_F(SqlTest, DisjunctiveNormalForm) {
    struct Case {
        const char *text;
        Branches branches;
    } cases[] = {
        {"a = 1 AND b = 2 OR c = 3", {{"a = 1", "b = 2"}, {"c = 3"}}},
        {"a = 1 AND (b = 2 OR c = 3)", {{"a = 1", "b = 2"}, {"a = 1", "c = 3"}}},
        {"a = 1 AND (b = 2 OR c = 3) AND d = 4", {{"a = 1", "b = 2", "d = 4"}, {"a = 1", "c = 3", "d = 4"}}},
        {"(a = 1 OR b = 2) AND (c = 3 OR d = 4)",
         {{"a = 1", "c = 3"}, {"a = 1", "d = 4"}, {"b = 2", "c = 3"}, {"b = 2", "d = 4"}}},
        {"a = 1 OR (b = 2 OR c = 3) AND d = 4", {{"a = 1"}, {"b = 2", "d = 4"}, {"c = 3", "d = 4"}}},
        {"a = 1 AND (b = 2 AND c = 3 OR d = 4) AND e = 5",
         {{"a = 1", "b = 2", "c = 3", "e = 5"}, {"a = 1", "d = 4", "e = 5"}}},
        {"x = 0 OR a = 1 AND (b = 2 OR c = 3)", {{"x = 0"}, {"a = 1", "b = 2"}, {"a = 1", "c = 3"}}},
        {"a = 1 AND (b = 2 OR c = 3", {{"a = 1", "b = 2"}, {"a = 1", "c = 3"}}},  // open group accepted
        {"x = 1 or y = 2 And z = 3", {{"x = 1"}, {"y = 2", "z = 3"}}},
        {"(a = 1 OR b = 2) AND (c = 3 OR d = 4) AND (e = 5 OR f = 6)",
         {{"a = 1", "c = 3", "e = 5"},
          {"a = 1", "c = 3", "f = 6"},
          {"a = 1", "d = 4", "e = 5"},
          {"a = 1", "d = 4", "f = 6"},
          {"b = 2", "c = 3", "e = 5"},
          {"b = 2", "c = 3", "f = 6"},
          {"b = 2", "d = 4", "e = 5"},
          {"b = 2", "d = 4", "f = 6"}}},
    };
    for (const Case &c : cases) {
        // Both sides are sorted because the table fixes which branches exist, not the sequence in
        // which the parser links them.
        EXPECT_EQ(sorted(parse(c.text)), sorted(c.branches)) << c.text;
    }
}

// Multiplying out repeats "a = 1" in both branches. The repeat is a term of its own that points to
// the texts of the first one, and sharedText marks which of the two borrows.
TEST_F(SqlTest, RepeatedTermsShareTheOriginalsTexts) {
    REDAStringSQLTerm *expression = nullptr;
    ASSERT_EQ(REDAString_parseSQLExpression(&expression, "a = 1 AND (b = 2 OR c = 3)", ' ', nullptr), 1);
    // An ASSERT, because the lines below follow nextBranch and nextTerm without checking them for
    // null.
    ASSERT_EQ(describe(expression), (Branches{{"a = 1", "b = 2"}, {"a = 1", "c = 3"}}));
    const REDAStringSQLTerm *first = expression;
    const REDAStringSQLTerm *second = expression->nextBranch;
    EXPECT_EQ(first->sharedText, 0);
    EXPECT_EQ(second->sharedText, 1);
    // Compares addresses, not characters: equal text in a second block would fail here.
    EXPECT_EQ(second->fieldName, first->fieldName);
    EXPECT_EQ(second->nextTerm->sharedText, 0);  // c = 3 appears once and owns its texts
    // The head's branchTail points to the last term of its branch, here the second of two.
    EXPECT_EQ(first->branchTail, first->nextTerm);
    EXPECT_EQ(second->branchTail, second->nextTerm);
    REDAString_deleteSQLExpression(expression);
}

TEST_F(SqlTest, ParametersReplaceReferences) {
    // Parameter texts are packed one after another, separated by their terminators, and the count
    // says how many there are. %1 therefore means the text after the first terminator, "two
    // words".
    static const char texts[] = "5\0two words\0'q'";
    const REDAStringSQLParameters parameters = {texts, 3};
    // The space inside "two words" does not end the operand, although a space separates tokens in
    // the filter text itself.
    EXPECT_EQ(parse("x = %0 AND y BETWEEN %1 AND %2", &parameters),
              (Branches{{"x = 5", "y BETWEEN two words AND 'q'"}}));
    // The ")" ends the reference, so %2 is resolved and the group is closed.
    EXPECT_EQ(parse("(x = %2)", &parameters), (Branches{{"x = 'q'"}}));
    // A percent sign that does not start the operand is ordinary text, even when parameters are
    // supplied.
    EXPECT_EQ(parse("x = 5%", &parameters), (Branches{{"x = 5%"}}));
}

// One text that must be rejected, with the message it logs and the level it is logged at. The
// message is given without the function name and "!" that precede it in the log.
struct ErrorCase {
    const char *text;
    bool withParameters;
    const char *message;
    uint32_t level;
};

TEST_F(SqlTest, FailuresLogTheirMessageAtTheirLevel) {
    // An octal escape takes up to three digits, so \000 is written in full to keep the "2" a
    // separate character. The array holds "1" and "2", which makes %2 the first index out of
    // range.
    static const char texts[] = "1\0002";
    const REDAStringSQLParameters parameters = {texts, 2};
    const uint32_t E = QAVLog_LEVEL_ERROR;
    const uint32_t W = QAVLog_LEVEL_WARNING;
    const ErrorCase cases[] = {
        {"x", false, "syntax error partial term", E},
        {"", false, "syntax error partial term", E},
        {"x = 5 AND ", false, "syntax error partial term", E},  // trailing connector
        {"x = 5 OR   ", false, "syntax error partial term", E},
        {"x =", false, "syntax error missing operand", E},
        {"x == 5", false, "syntax error no match for opcode", E},
        {"x LIKE 5", false, "syntax error no match for opcode", E},
        {"x BETWEENS 1 AND 5", false, "syntax error no match for opcode", E},
        {"x BETWEEN 1 OR 5", false, "syntax error missing AND from BETWEEN range", E},
        {"x BETWEEN 1", false, "syntax error missing AND from BETWEEN range", E},
        {"x = %0", false, "publisher filter does not support parameters", E},
        {"x BETWEEN 1 AND %0", false, "publisher filter does not support parameters", W},
        {"x = %2", true, "parameter index exceeds number of parameters", W},
        {"x BETWEEN %0 AND %99999999999999999999", true, "parameter index exceeds number of parameters", W},
        {"(a = 1 OR (b = 2))", false, "parenthesis complexity exceeded for match", W},
        {"((b = 2))", false, "parenthesis complexity exceeded for match", W},
        {"x = 5)", false, "unmatched parenthesis", W},
        {"x = 5 )", false, "unmatched parenthesis", W},
        {"(x = 5) ) AND y = 1", false, "unmatched parenthesis", W},
        {"x = 5 NOT y = 1", false, "NOT connector unsupported", W},
        {"x = 5 not y = 1", false, "NOT connector unsupported", W},
        {"x = 5 XOR y = 1", false, "no match for connector verb", W},
        {"x = 5 AND", false, "no match for connector verb", W},
        {"x = 5 ANDy = 1", false, "no match for connector verb", W},
    };
    for (const ErrorCase &c : cases) {
        const uint32_t otherLevel = (c.level == E) ? W : E;
        // Each text is parsed twice, first with only its own level enabled and then with only the
        // other one. The second pass shows that the message is not logged at the wrong level.
        for (uint32_t levelMask : {c.level, otherLevel}) {
            capture_.clear();
            QAVLog_g_maskReda = {0x2000, levelMask};
            // An address that is compared but not dereferenced. Finding it unchanged shows that a
            // failing parse does not write the output at all, not even null.
            REDAStringSQLTerm *sentinel = reinterpret_cast<REDAStringSQLTerm *>(0x10);
            REDAStringSQLTerm *expression = sentinel;
            EXPECT_EQ(REDAString_parseSQLExpression(&expression, c.text, ' ',
                                                    c.withParameters ? &parameters : nullptr),
                      0)
                << c.text;
            EXPECT_EQ(expression, sentinel) << c.text;
            if (levelMask == c.level) {
                // Comparing the whole list also rejects a second message for the same failure.
                EXPECT_EQ(capture_.lines(),
                          std::vector<std::string>{std::string("REDAString_parseSQLExpression:!") +
                                                   c.message + "\n"})
                    << c.text;
            } else {
                // The text after << is evaluated only when the check fails, so front() is not
                // called on an empty list.
                EXPECT_TRUE(capture_.lines().empty()) << c.text << ": " << capture_.lines().front();
            }
        }
    }
}

TEST_F(SqlTest, OnlyTheStringSubmoduleBitEnablesTheMessages) {
    // Leaves every one of the low 16 bits set except 0x2000, which gives 0xdfff, with both levels
    // enabled. The two texts below fail at error and at warning level respectively, so both kinds
    // are seen to stay silent.
    QAVLog_g_maskReda = {0xffff & ~0x2000u, QAVLog_LEVEL_ERROR | QAVLog_LEVEL_WARNING};
    REDAStringSQLTerm *expression = nullptr;
    EXPECT_EQ(REDAString_parseSQLExpression(&expression, "x", ' ', nullptr), 0);
    EXPECT_EQ(REDAString_parseSQLExpression(&expression, "x = 1)", ' ', nullptr), 0);
    EXPECT_TRUE(capture_.lines().empty());
}

// A system allocator that fails once a budget of allocations is spent and counts blocks held.
int g_allocationBudget = -1;
int g_blocksHeld = 0;

// A budget of 0 refuses, a positive one is spent by one for each call, and a negative one sets no
// limit. With a budget of 2, two calls succeed, and the third and all later ones return null,
// because the budget then stays at 0.
void *budgetAllocate(size_t size) {
    if (g_allocationBudget == 0) {
        return nullptr;
    }
    if (g_allocationBudget > 0) {
        --g_allocationBudget;
    }
    void *block = calloc(1, size);
    if (block != nullptr) {
        ++g_blocksHeld;
    }
    return block;
}

// Null is left out of the count because no block was counted for it, although free accepts it.
void budgetRelease(void *block) {
    if (block != nullptr) {
        --g_blocksHeld;
    }
    free(block);
}

// Resizing goes straight to realloc, so it neither spends budget nor changes the number of blocks
// held.
const QAVOsapiHeapSystemAllocator BUDGET_SYSTEM = {budgetAllocate, realloc, budgetRelease};

// Raises the budget by one on each round, which moves the point of failure through the parse one
// allocation at a time until a round has enough to finish. The text mixes groups, a range and a
// top-level OR so that failures fall into different stages.
TEST_F(SqlTest, RunningOutOfMemoryAnywhereFreesThePartialExpression) {
    const char *text = "a = 1 AND (b = 2 OR c BETWEEN 1 AND 3) AND (d = 4 OR e = 5 OR f = 6) OR g = 7";
    capture_.preserveMask(&QAVLog_g_maskOsapi);
    // Both masks are cleared so that the many intended failures log nothing.
    QAVLog_g_maskReda = {0, 0};
    QAVLog_g_maskOsapi = {0, 0};
    bool succeeded = false;
    // The upper bound ends the loop should no budget be enough; the check after the loop then
    // reports it.
    for (int budget = 0; !succeeded && budget < 1000; ++budget) {
        g_blocksHeld = 0;
        g_allocationBudget = budget;
        QAVOsapiHeap_setSystemAllocator(&BUDGET_SYSTEM);
        REDAStringSQLTerm *expression = nullptr;
        succeeded = REDAString_parseSQLExpression(&expression, text, ' ', nullptr) == 1;
        if (succeeded) {
            // The two groups give 2 * 3 = 6 branches, and "g = 7" adds the seventh.
            EXPECT_EQ(describe(expression).size(), 7u);
            REDAString_deleteSQLExpression(expression);
        } else {
            EXPECT_EQ(expression, nullptr);
        }
        QAVOsapiHeap_setSystemAllocator(nullptr);
        // Zero is required after failure and success alike. A positive count means a leaked block,
        // a negative one a block released twice. The expression is deleted while the counting
        // allocator is still installed, so its releases are counted too.
        EXPECT_EQ(g_blocksHeld, 0) << "budget " << budget;
    }
    EXPECT_TRUE(succeeded);
}

// Twelve groups of two alternatives would multiply out to 2^12 = 4096 branches of 13 terms each,
// 53248 terms from a short text. The parser must refuse this instead of building it.
TEST_F(SqlTest, ExpressionsThatMultiplyPastTheTermLimitFail) {
    std::string text = "a = 0";
    for (int i = 0; i < 12; ++i) {
        text += " AND (x" + std::to_string(i) + " = 1 OR y" + std::to_string(i) + " = 2)";
    }
    QAVLog_g_maskReda = {0x2000, QAVLog_LEVEL_WARNING};
    REDAStringSQLTerm *expression = nullptr;
    EXPECT_EQ(REDAString_parseSQLExpression(&expression, text.c_str(), ' ', nullptr), 0);
    EXPECT_EQ(capture_.lines(),
              std::vector<std::string>{
                  "REDAString_parseSQLExpression:!parenthesis complexity exceeded for match\n"});
    // A filter that cannot be parsed is treated as intersecting, so the answer is 1 although the
    // parse above failed.
    EXPECT_EQ(REDAString_sqlExpressionsIntersect(text.c_str(), "x0 = 5", ' ', nullptr), 1);

    // A long plain list stays well within the limit.
    std::string list = "v = 0";
    // With "v = 0" this makes 500 alternatives. They are joined by OR alone, so the number of
    // terms grows with the text and nothing is multiplied.
    for (int i = 1; i < 500; ++i) {
        list += " OR v = " + std::to_string(i);
    }
    EXPECT_EQ(parse(list.c_str()).size(), 500u);
    // 499 is the last value in the list, so the later branches have to be examined as well; 500 is
    // the first value beyond it.
    EXPECT_EQ(REDAString_sqlExpressionsIntersect(list.c_str(), "v = 499", ' ', nullptr), 1);
    EXPECT_EQ(REDAString_sqlExpressionsIntersect(list.c_str(), "v = 500", ' ', nullptr), 0);
}

// The answer is 0 only when every pairing of a writer branch with a reader branch contains a
// conflict. "x > 1 AND y < 2" against "y > 5 OR x < 0" gives 0, as one reader branch conflicts on
// y and the other on x. Terms are compared across the two filters, not within one, so "x > 5 AND x
// < 3" still intersects "y < 3". "X = 1" conflicting with "x = 2" shows that field names ignore
// case.
TEST_F(SqlTest, ExpressionsIntersect) {
    static const char five[] = "5";
    static const char six[] = "6";
    const REDAStringSQLParameters parametersFive = {five, 1};
    const REDAStringSQLParameters parametersSix = {six, 1};
    struct Case {
        const char *writer;
        const char *reader;
        const REDAStringSQLParameters *parameters;
        int expected;
    } cases[] = {
        {"x > 5 AND x < 3", "x = 4", nullptr, 0},
        {"x > 5 AND x < 3", "y < 3", nullptr, 1},
        {"x = %0", "x = 1", &parametersFive, 1},  // the writer may not refer to parameters
        {"x = 1 OR x = 2", "x = 2", nullptr, 1},
        {"x = 1 OR x = 3", "x = 2", nullptr, 0},
        {"X = 1", "x = 2", nullptr, 0},
        {"x = 5", "x = %0", &parametersFive, 1},
        {"x = 5", "x = %0", &parametersSix, 0},
        {"x = 5", "x = %1", &parametersSix, 1},  // the reader fails to parse
        {"x = 1", "x ==", nullptr, 1},
        {"name MATCH 'a*'", "name MATCH 'b*'", nullptr, 0},
        {"name MATCH 'a*'", "name MATCH 'ab'", nullptr, 1},
        {"name MATCH 'x,a*'", "name MATCH 'b,ab'", nullptr, 1},
        {"name MATCH a/*", "name MATCH a", nullptr, 0},
        {"name MATCH a\\*", "name MATCH a\\b", nullptr, 1},  // no escape: the star stays a wildcard
        {"x MATCH 5", "x = 6", nullptr, 1},
        {"a = 1 AND (b = 2 OR b = 3)", "b = 3", nullptr, 1},
        {"a = 1 AND (b = 2 OR b = 3)", "b = 4", nullptr, 0},
        {"a = 1 AND (b = 2 OR b = 3)", "a = 2 OR b = 2", nullptr, 1},
        {"s = 'abc'", "s = 'xyz'", nullptr, 1},
        {"x > 1 AND y < 2", "y > 5 OR x < 0", nullptr, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(REDAString_sqlExpressionsIntersect(c.writer, c.reader, ' ', c.parameters), c.expected)
            << c.writer << " / " << c.reader;
    }
}

// The answer is 0 only for a conflict that can be shown from the operands. Bounds are treated as
// continuous, so "x > 5" and "x < 6" intersect although no integer lies between them. "x <> 5" is
// even accepted with "x BETWEEN 5 AND 5". Operands that are not numbers give 1.
TEST_F(SqlTest, TermsIntersectByOperatorPair) {
    struct Case {
        const char *first;
        const char *second;
        int expected;
    } cases[] = {
        {"x = 5", "x = 5", 1},
        {"x = 5", "x = 6", 0},
        {"x = 5", "x <> 5", 0},
        {"x = 5", "x <> 6", 1},
        {"x = 5", "x > 4", 1},
        {"x = 5", "x > 5", 0},
        {"x = 5", "x < 6", 1},
        {"x = 5", "x < 5", 0},
        {"x = 5", "x >= 5", 1},
        {"x = 5", "x >= 6", 0},
        {"x = 5", "x <= 5", 1},
        {"x = 5", "x <= 4", 0},
        {"x = 5", "x BETWEEN 1 AND 5", 1},
        {"x = 5", "x BETWEEN 6 AND 9", 0},
        {"x <> 5", "x > 100", 1},
        {"x <> 5", "x BETWEEN 5 AND 5", 1},
        {"x > 5", "x > 100", 1},
        {"x > 5", "x >= 1", 1},
        {"x > 5", "x < 6", 1},
        {"x > 5", "x < 5", 0},
        {"x > 5", "x <= 5", 0},
        {"x > 5", "x <= 6", 1},
        {"x > 5", "x BETWEEN 1 AND 5", 0},
        {"x > 5", "x BETWEEN 1 AND 6", 1},
        {"x < 5", "x < 1", 1},
        {"x < 5", "x <= 9", 1},
        {"x < 5", "x >= 5", 0},
        {"x < 5", "x >= 4", 1},
        {"x < 5", "x BETWEEN 5 AND 9", 0},
        {"x < 5", "x BETWEEN 4 AND 9", 1},
        {"x >= 5", "x >= 9", 1},
        {"x >= 5", "x <= 5", 1},
        {"x >= 5", "x <= 4", 0},
        {"x >= 5", "x BETWEEN 1 AND 5", 1},
        {"x >= 5", "x BETWEEN 1 AND 4", 0},
        {"x <= 5", "x <= 1", 1},
        {"x <= 5", "x BETWEEN 5 AND 9", 1},
        {"x <= 5", "x BETWEEN 6 AND 9", 0},
        {"x BETWEEN 1 AND 5", "x BETWEEN 5 AND 9", 1},
        {"x BETWEEN 1 AND 5", "x BETWEEN 6 AND 9", 0},
        {"x BETWEEN 1 AND 5", "x BETWEEN 0 AND 0", 0},
        {"x BETWEEN 1 AND 5", "x BETWEEN 2 AND 3", 1},
        // base prefixes: a leading 0 is octal; "0x" is not a number here, so anything goes
        {"x = 010", "x = 8", 1},
        {"x = 010", "x = 10", 0},
        {"x = 0x10", "x = 17", 1},
        // floating point as soon as one operand has a "." or an exponent
        {"x = 1.5", "x > 1", 1},
        {"x = 1.5", "x > 2", 0},
        {"x < 1e3", "x > 999.5", 1},
        {"x < 1e3", "x >= 1000", 0},
        {"x = 2", "x > 1.99", 1},
        {"x = -2.5", "x < -3", 0},
        {"x BETWEEN 0.5 AND 1.5", "x = 1", 1},
        {"x BETWEEN 0.5 AND 1.5", "x = 2", 0},
        // values beyond 32 bits keep their order
        {"x = 3000000000", "x = 3000000001", 0},
        {"x > 4294967296", "x = 1", 0},
        // an operand that is not a number, or a MATCH term, conflicts with nothing
        {"x = abc", "x > 5", 1},
        {"x = '5'", "x = 6", 1},
        {"x MATCH 5", "x = 6", 1},
        {"x BETWEEN 1 AND z", "x = 9", 1},
    };
    for (const Case &c : cases) {
        REDAStringSQLTerm *first = nullptr;
        REDAStringSQLTerm *second = nullptr;
        ASSERT_EQ(REDAString_parseSQLExpression(&first, c.first, ' ', nullptr), 1) << c.first;
        ASSERT_EQ(REDAString_parseSQLExpression(&second, c.second, ' ', nullptr), 1) << c.second;
        // Each text is a single term, so the head of the parsed expression can be passed as the
        // term itself. The swapped call checks that the answer does not depend on which operator
        // comes first.
        EXPECT_EQ(REDAString_termsIntersect(first, second), c.expected) << c.first << " / " << c.second;
        EXPECT_EQ(REDAString_termsIntersect(second, first), c.expected) << c.second << " / " << c.first;
        REDAString_deleteSQLExpression(first);
        REDAString_deleteSQLExpression(second);
    }
}

// One sign is accepted, even after the digits as in "5-", but "+-5" is not. A point or an exponent
// sets the second result, which is what selects floating-point comparison in the term tests.
// Quotes, a trailing space and "0x" make the text no number.
TEST_F(SqlTest, IsNumber) {
    struct Case {
        const char *text;
        int number;
        int floatingPoint;
    } cases[] = {
        {"5", 1, 0},   {"-5", 1, 0},   {"5-", 1, 0},   {"+-5", 0, 0},  {"1.5", 1, 1}, {"1.2.3", 0, 0},
        {"1e5", 1, 1}, {"1E-3", 1, 1}, {"1e5e", 0, 0}, {"0x10", 0, 0}, {"", 0, 0},    {".", 0, 0},
        {"abc", 0, 0}, {"010", 1, 0},  {"'5'", 0, 0},  {"5 ", 0, 0},
    };
    for (const Case &c : cases) {
        // Neither 0 nor 1, so a number for which the function forgets to set the flag is noticed.
        int floatingPoint = -1;
        EXPECT_EQ(REDAString_isNumber(c.text, &floatingPoint), c.number) << c.text;
        // For a text that is not a number, the flag's value is left open, so it is not checked.
        if (c.number) {
            EXPECT_EQ(floatingPoint, c.floatingPoint) << c.text;
        }
    }
}

}  // namespace
