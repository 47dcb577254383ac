// The SQL filter parser over the code generator, with the stand-in environment: which texts
// the grammar accepts, how it groups them (shown by comparing the code of two texts), what
// it hands the member lookup, the stack limit, and its tables.

#include <gtest/gtest.h>
#include <pthread.h>

#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "dds_c/sql/sql_parser.h"
#include "dds_c/tests/sql_test_environment.h"

namespace {

class SqlParser : public SqlFakeEnvironmentTest {};

TEST(SqlParserTables, OnlyTheIntendedConflicts) {
    DDS_SqlFilterParserTableReport report;
    DDS_SqlFilterParser_get_table_report(&report);
    ASSERT_EQ(1, report.built);
    EXPECT_GT(report.state_count, 0);
    EXPECT_GT(report.shift_reduce_by_precedence, 0) << "AND and OR after expr AND/OR expr";
    EXPECT_EQ(0, report.shift_reduce_by_default);
    EXPECT_GT(report.reduce_reduce, 0) << "the pattern literal after LIKE or MATCH";
    EXPECT_EQ(0, report.reduce_reduce_unexpected);
}

struct ParseCase {
    const char *expression;
    int result;
};

// Names the case by its text in test output.
void PrintTo(const ParseCase &c, std::ostream *os) {
    *os << '"' << c.expression << '"';
}

class SqlParserAccepts : public SqlFakeEnvironmentTest, public ::testing::WithParamInterface<ParseCase> {};

TEST_P(SqlParserAccepts, ResultAsTable) {
    SqlCompiled compiled = sqlCompile(GetParam().expression, "5:'RED'");
    EXPECT_EQ(GetParam().result, compiled.parse) << GetParam().expression;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SqlParserAccepts,
    ::testing::Values(
        // nothing to judge passes everything
        ParseCase{"", 0}, ParseCase{"   \n\t", 0}, ParseCase{"()", 0}, ParseCase{"(())", 0},
        // the forms of comparison and predicate
        ParseCase{"x = 1", 0}, ParseCase{"1 = x", 0}, ParseCase{"1 = 1", 0}, ParseCase{"x = y", 0},
        ParseCase{"x = %0", 0}, ParseCase{"color = %1", 0}, ParseCase{"x BETWEEN 1 AND 2", 0},
        ParseCase{"x NOT BETWEEN 1 AND %0", 0}, ParseCase{"color LIKE 'R*'", 0},
        ParseCase{"color MATCH %1", 0}, ParseCase{"NOT x = 1", 0}, ParseCase{"NOT color LIKE 'R*'", 0},
        ParseCase{"NOT (NOT x = 1)", 0}, ParseCase{"((x = 1)) AND (y = 2 OR (x < 3))", 0},
        ParseCase{"color = 'RED' # a note", 0},
        // syntax errors
        ParseCase{"NOT NOT x = 1", 1}, ParseCase{"x NOT LIKE 'a'", 1}, ParseCase{"(1) = x", 1},
        ParseCase{"x = (1)", 1}, ParseCase{"x = 1)", 1}, ParseCase{"(x = 1", 1}, ParseCase{"x = 1 1", 1},
        ParseCase{"x", 1}, ParseCase{"x != 5", 1}, ParseCase{"x = %100", 1}, ParseCase{"x = 1 : y = 2", 1},
        ParseCase{"x BETWEEN 1", 1}, ParseCase{"'abc", 1}, ParseCase{"x = 'abc", 1},
        // an empty operand of AND, OR or NOT names no node and is refused
        ParseCase{"x = 1 AND", 1}, ParseCase{"OR x = 1", 1}, ParseCase{"NOT ()", 1},
        ParseCase{"() AND ()", 1},
        // a pattern literal only against a string member; an unresolved path fails
        ParseCase{"x LIKE 'a'", 1}, ParseCase{"c LIKE 'a'", 1}, ParseCase{"ws MATCH 'a'", 1},
        ParseCase{"unknown = 1", 1}, ParseCase{"unknown LIKE 'a'", 1},
        ParseCase{"unknown BETWEEN 1 AND 2", 1}, ParseCase{"x = %2", 1}));

// The code of one text equals the code of another that spells out its grouping.
struct SameCodeCase {
    const char *expression;
    const char *spelled;
    bool same;
};

// Names the case by its text in test output.
void PrintTo(const SameCodeCase &c, std::ostream *os) {
    *os << '"' << c.expression << '"';
}

class SqlParserGroups : public SqlFakeEnvironmentTest, public ::testing::WithParamInterface<SameCodeCase> {};

TEST_P(SqlParserGroups, CodeAsSpelledOut) {
    SqlCompiled a = sqlCompile(GetParam().expression);
    SqlCompiled b = sqlCompile(GetParam().spelled);
    ASSERT_TRUE(a.ok()) << GetParam().expression;
    ASSERT_TRUE(b.ok()) << GetParam().spelled;
    EXPECT_EQ(GetParam().same, a.code == b.code)
        << GetParam().expression << " against " << GetParam().spelled;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SqlParserGroups,
    ::testing::Values(SameCodeCase{"x > 10 AND x < 20 OR y = 1", "(x > 10 AND x < 20) OR y = 1", true},
                      SameCodeCase{"x > 10 AND x < 20 OR y = 1", "x > 10 AND (x < 20 OR y = 1)", false},
                      SameCodeCase{"y = 1 OR x > 10 AND x < 20", "y = 1 OR (x > 10 AND x < 20)", true},
                      SameCodeCase{"x = 1 OR y = 2 OR x = 3", "(x = 1 OR y = 2) OR x = 3", true},
                      SameCodeCase{"x = 1 OR y = 2 OR x = 3", "x = 1 OR (y = 2 OR x = 3)", false},
                      SameCodeCase{"x = 1 AND y = 2 AND x = 3", "(x = 1 AND y = 2) AND x = 3", true},
                      SameCodeCase{"NOT x = 1 AND y = 2", "(NOT x = 1) AND y = 2", true},
                      SameCodeCase{"NOT x = 1 AND y = 2", "x <> 1 AND y = 2", true},
                      SameCodeCase{"x BETWEEN 1 AND 2 AND y = 3", "(x >= 1 AND x <= 2) AND y = 3", true},
                      SameCodeCase{"x BETWEEN 1 AND 2", "x >= 1 AND x <= 2", true},
                      SameCodeCase{"x NOT BETWEEN 1 AND 2", "x < 1 OR x > 2", true},
                      SameCodeCase{"NOT (NOT (NOT x = 1))", "x <> 1", true},
                      SameCodeCase{"((x = 1))", "x = 1", true}, SameCodeCase{"x=1", "x = 1", true},
                      SameCodeCase{"color LIKE 'R*'", "color MATCH 'R*'", true},
                      SameCodeCase{"NOT color LIKE 'R*'", "color MATCH 'R*'", false}));

TEST_F(SqlParser, PathTextGoesWholeToTheLookup) {
    {
        std::lock_guard<std::mutex> guard(sqlFakeLog().mutex);
        sqlFakeLog().texts.clear();
    }
    EXPECT_TRUE(sqlCompile("a.b[2].c = 1 AND a[ 2 ] = 1 AND a[0x 1F]=2").ok());
    std::lock_guard<std::mutex> guard(sqlFakeLog().mutex);
    EXPECT_EQ((std::vector<std::string>{"a.b[2].c", "a[ 2 ]", "a[0x 1F]"}), sqlFakeLog().texts);
}

TEST_F(SqlParser, MembersAreFreedOnEveryPath) {
    // Each of these looks members up and then fails; the fixture checks every one was freed.
    for (const char *expression :
         {"x = 'abc'", "x LIKE 'a'", "x = y AND b > TRUE", "x BETWEEN 'a' AND 'b'", "e = 'PURPLE'",
          "x = y AND unknown = 1", "unknown = x", "x NOT BETWEEN y AND 2", "x = 1 AND", "e = e2"}) {
        EXPECT_NE(0, sqlCompile(expression).parse) << expression;
    }
}

// A parse of nested parentheses holds the start state, one state per "(", and then the
// empty expression and the ")" on top: 9997 of them fill the 10000 entries exactly.
TEST_F(SqlParser, StacksGrowToTheirLimit) {
    auto nested = [](size_t depth, const char *inner) {
        return std::string(depth, '(') + inner + std::string(depth, ')');
    };
    EXPECT_EQ(DDS_SQLFILTER_PARSE_ACCEPTED, sqlCompile(nested(9997, "").c_str()).parse);
    EXPECT_EQ(DDS_SQLFILTER_PARSE_EXHAUSTED, sqlCompile(nested(9998, "").c_str()).parse);
    EXPECT_EQ(DDS_SQLFILTER_PARSE_EXHAUSTED, sqlCompile(nested(20000, "x = 1").c_str()).parse);
    SqlCompiled deep = sqlCompile(nested(5000, "x = 1").c_str());
    ASSERT_TRUE(deep.ok());
    EXPECT_EQ(sqlCompile("x = 1").code, deep.code);
}

// Chains do not deepen the parser's stacks, but their trees are as deep as they are long:
// laying out and negating one of 10000 comparisons on a thread with a 256 KiB stack would
// overflow it if either recursed. (Large table steps keep it quick under the sanitizers,
// whose realloc always copies.)
TEST_F(SqlParser, LongChainsCompileOnASmallStack) {
    struct Run {
        std::string chain = "x = 0";
        bool plainOk = false;
        bool negatedOk = false;
        std::vector<uint32_t> plain;
        std::vector<uint32_t> negated;
    } run;
    for (int i = 1; i < 10000; ++i) {
        run.chain += (i % 2 ? " OR x = " : " AND y = ") + std::to_string(i);
    }
    auto body = [](void *argument) -> void * {
        Run *r = (Run *)argument;
        DDS_SqlFilterEnvironment environment = sqlFakeEnvironment();
        environment.node_increment = 1 << 16;
        environment.label_increment = 1 << 15;
        SqlCompiled plain = sqlCompile(r->chain.c_str(), nullptr, &environment);
        SqlCompiled negated = sqlCompile(("NOT (" + r->chain + ")").c_str(), nullptr, &environment);
        r->plainOk = plain.ok();
        r->negatedOk = negated.ok();
        r->plain = plain.code;
        r->negated = negated.code;
        return nullptr;
    };
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 256 * 1024);
    pthread_t thread;
    ASSERT_EQ(0, pthread_create(&thread, &attributes, body, &run));
    pthread_attr_destroy(&attributes);
    pthread_join(thread, nullptr);
    ASSERT_TRUE(run.plainOk);
    ASSERT_TRUE(run.negatedOk);
    EXPECT_EQ(run.plain.size(), run.negated.size());
    EXPECT_NE(run.plain, run.negated);
}

TEST_F(SqlParser, ParsesOnSeveralThreadsAtOnce) {
    const char *expressions[] = {"x > 10 AND x < 20 OR y = 1", "NOT (x = 1 OR color LIKE 'R*')",
                                 "x BETWEEN 1 AND %0", "e = 'GREEN' AND b = TRUE"};
    std::vector<std::vector<uint32_t>> expected;
    for (const char *expression : expressions) {
        SqlCompiled compiled = sqlCompile(expression, "5");
        ASSERT_TRUE(compiled.ok()) << expression;
        expected.push_back(compiled.code);
    }
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                size_t which = (size_t)(t + i) % expected.size();
                if (sqlCompile(expressions[which], "5").code != expected[which]) {
                    ++mismatches;
                }
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(0, mismatches.load());
}

}  // namespace
