// The SQL filter's string-match compare (MATCH, LIKE) and the "DDSSTRINGMATCH" rewrite.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dds_c/tests/sql_program_builder.h"
#include "platform/reda/string.h"
#include "platform/tests/log_capture.h"

namespace {

// Exercises the string-match compare in three stages: called directly on pairs of texts, run
// inside a compiled filter program, and prepared by the rewrite that moves a pattern into
// parameter %0. The direct tests pass each table row through one helper, which widens the texts
// and requires narrow, wide and mixed pairings to give one result, 0 for a match and 1 for none.
// The rewrite tests build a string sequence, let the call change it in place, and then read back
// both the new expression and the sequence. Refusals are checked through the captured log as well
// as the return value.
std::vector<DDS_Wchar> widen(const std::string &text) {
    std::vector<DDS_Wchar> wide;
    // Reading each char as unsigned keeps octets above 0x7F positive: where char is signed, 0xC3
    // would otherwise widen to a negative value and not to 0xC3.
    for (unsigned char c : text) {
        wide.push_back(c);
    }
    // The terminator is needed because a text is handed over as a pointer and a width flag, with
    // no length. It also means that an empty text still yields one element, so data() points at a
    // readable zero.
    wide.push_back(0);
    return wide;
}

// The compare over the same texts in all four width pairings: they must agree.
int matchAllWidths(const std::string &values, const std::string &patterns) {
    // These vectors must stay alive until the last compare, since the wide texts below are built
    // from pointers into them.
    const std::vector<DDS_Wchar> wideValues = widen(values);
    const std::vector<DDS_Wchar> widePatterns = widen(patterns);
    const DDS_SqlFilterText narrowV{values.c_str(), DDS_BOOLEAN_FALSE};
    const DDS_SqlFilterText narrowP{patterns.c_str(), DDS_BOOLEAN_FALSE};
    const DDS_SqlFilterText wideV{wideValues.data(), DDS_BOOLEAN_TRUE};
    const DDS_SqlFilterText wideP{widePatterns.data(), DDS_BOOLEAN_TRUE};
    // The all-narrow result is the reference for the other three pairings and the value returned,
    // so a caller's expectation covers all four. The checks use EXPECT because ASSERT would need a
    // function returning void.
    const int32_t narrow = DDS_SqlFilter_match_strings(narrowV, narrowP);
    EXPECT_EQ(DDS_SqlFilter_match_strings(wideV, wideP), narrow) << "wide: " << values << " / " << patterns;
    EXPECT_EQ(DDS_SqlFilter_match_strings(narrowV, wideP), narrow)
        << "mixed: " << values << " / " << patterns;
    EXPECT_EQ(DDS_SqlFilter_match_strings(wideV, narrowP), narrow)
        << "mixed: " << values << " / " << patterns;
    return narrow;
}

// Both sides are comma-separated lists, and one matching pair of elements is enough. "GREEN,RED"
// against "'RED'" matches through its second element. "A," against "B," matches because each list
// ends in an empty element, while "A" against "B," has no such element on the left and gives 1.
TEST(SqlStringMatch, ValueListsAgainstPatternLists) {
    struct Case {
        const char *values;
        const char *patterns;
        int expected;  // 0 match, 1 none
    } cases[] = {
        {"BLUE", "'RED,BLUE'", 0},
        {"GREEN", "'RED,BLUE'", 1},
        {"BLUE", "'B*'", 0},
        {"RED", "'B*'", 1},
        {"GREEN,RED", "'RED'", 0},  // the member's text is a list too
        {"'GREEN,RED'", "RED", 0},
        {"RED'", "RED", 0},  // a quote ending an element is not part of it
        {"RED", "RED'", 0},
        {"RED", "'RED", 0},
        {"'RED", "\"RED\"", 1},  // double quotes are text
        {"RED", "red", 1},
        {"", "", 0},  // the empty text is one empty element
        {"", "''", 0},
        {"A,", "B,", 0},  // a trailing comma adds an empty element to both
        {"A", "B,", 1},
        {"BLUE", "[!R]*", 0},
        {"RED", "[!R]*", 1},
        {"R2D2", "R?D[0-9]", 0},
        {"Hi!", "Hi!", 0},  // "!" makes a pattern, which matches itself here
        {"a/b", "a*", 1},   // "/" only meets "/"
        {"a/b", "a/*", 0},
        {"a/b", "a?b", 1},
        {"a\\xy", "a\\*?", 0},  // no escape in matching: the backslash is itself, "*" a wildcard
        {"a\\?", "a\\?", 0},    // but an escaped "?" alone makes no pattern: plain text
        {"a\\b", "a\\?", 1},
        {"a?", "a\\?", 1},
        {"B*", "B*", 0},  // a value is never a pattern, but the pattern matches it
        {"BLUE", "B\\*", 1},
    };
    for (const Case &c : cases) {
        // The texts are logged with each failure because the loop goes on to the remaining rows.
        EXPECT_EQ(matchAllWidths(c.values, c.patterns), c.expected) << c.values << " / " << c.patterns;
    }
}

TEST(SqlStringMatch, ElementsLongerThanTheWorkBufferMatchNothing) {
    // The limit itself is still accepted: an element of DDS_SQLFILTER_MATCH_ELEMENT_MAX characters
    // matches, and one character more does not, even against an identical text.
    const std::string fits(DDS_SQLFILTER_MATCH_ELEMENT_MAX, 'x');
    const std::string tooLong(DDS_SQLFILTER_MATCH_ELEMENT_MAX + 1, 'x');
    EXPECT_EQ(matchAllWidths(fits, fits), 0);
    EXPECT_EQ(matchAllWidths(tooLong, tooLong), 1);
    // The pattern "x*" fits a run of x of any length, so a result of 1 here can come only from the
    // length of the value. The next line, with the value one character shorter, is the
    // counterpart.
    EXPECT_EQ(matchAllWidths(tooLong, "x*"), 1);
    EXPECT_EQ(matchAllWidths(fits, "x*"), 0);
    EXPECT_EQ(matchAllWidths("xx", "*" + fits), 1);
    EXPECT_EQ(matchAllWidths("xx", "*" + tooLong), 1);
    // Only the long element is passed over; its neighbours still count.
    EXPECT_EQ(matchAllWidths(tooLong + ",RED", "BLUE," + tooLong + ",RED"), 0);
    // Two patterns would accept this value by content, the wildcard and the identical text, yet
    // the element between the quotes is one character over the limit, so neither counts.
    EXPECT_EQ(matchAllWidths("'" + tooLong + "'", "'x*," + tooLong + "'"), 1);
}

// The wide matcher reads every pattern as REDAString_fnmatch does with the same flags.
TEST(SqlStringMatch, WideMatcherAgreesWithThePlatformMatcher) {
    // No pattern or text in these tables contains a comma or a single quote. Keep it so: the
    // compare splits lists and strips quotes, while the platform matcher sees one plain string, so
    // such an entry would make the two disagree for reasons unrelated to matching.
    const char *patterns[] = {"*",    "?",      "a*",   "*a",    "a*b",      "*a*",  "a?c", "[abc]", "[!abc]",
                              "[^a]", "[a-c]x", "[]a]", "[!]a]", "[a-]",     "[",    "a[",  "[a",    "a[b",
                              "*/*",  "a/*",    "*/",   "a*/b",  "[/]",      "[!/]", "\\*", "a\\",   "**b",
                              "*?*",  "a*b*c",  "/*",   "a/?",   "x[!a-z]y", "[a-c]"};
    const char *texts[] = {
        "",      "a",   "b",   "ab",    "abc", "acb",   "a/b", "/", "ba",  "aab", "[",
        "a[",    "[a",  "a[b", "]",     "-",   "a/b/c", "x/y", "*", "\\*", "a\\", "aXb",
        "abcbc", "xqy", "x1y", "axbxc", "/a",  "a/",    "ab/", "c", "d"};  // the upper end of a range, and
                                                                           // just past it
    for (const char *pattern : patterns) {
        for (const char *text : texts) {
            // The platform matcher reports a mismatch as some nonzero value, which is folded to 1
            // so that it can be compared with the 0 or 1 of the string-match compare.
            const int expected = REDAString_fnmatch(pattern, text, 3) == 0 ? 0 : 1;
            const std::vector<DDS_Wchar> widePattern = widen(pattern);
            const std::vector<DDS_Wchar> wideText = widen(text);
            EXPECT_EQ(DDS_SqlFilter_match_strings(DDS_SqlFilterText{wideText.data(), DDS_BOOLEAN_TRUE},
                                                  DDS_SqlFilterText{widePattern.data(), DDS_BOOLEAN_TRUE}),
                      expected)
                << "pattern " << pattern << ", text " << text;
        }
    }
}

TEST(SqlStringMatch, WideCharactersBeyondAnOctetMatchAsThemselves) {
    const DDS_Wchar euro[] = {0x20AC, 0};
    // The value has to be found as the second element of this list, so splitting at the comma must
    // also work among wide characters.
    const DDS_Wchar euroList[] = {'A', ',', 0x20AC, 0};
    const DDS_Wchar anyOne[] = {'?', 0};
    // The bounds enclose the value, 0x2000 <= 0x20AC <= 0x2100, and none of the three fits in an
    // octet, so the range must be compared at full width.
    const DDS_Wchar range[] = {'[', 0x2000, '-', 0x2100, ']', 0};
    const DDS_SqlFilterText value{euro, DDS_BOOLEAN_TRUE};
    EXPECT_EQ(DDS_SqlFilter_match_strings(value, DDS_SqlFilterText{euroList, DDS_BOOLEAN_TRUE}), 0);
    EXPECT_EQ(DDS_SqlFilter_match_strings(value, DDS_SqlFilterText{anyOne, DDS_BOOLEAN_TRUE}), 0);
    EXPECT_EQ(DDS_SqlFilter_match_strings(value, DDS_SqlFilterText{range, DDS_BOOLEAN_TRUE}), 0);
    const DDS_Wchar upperEnd[] = {0x2100, 0};  // the range includes its upper end
    EXPECT_EQ(DDS_SqlFilter_match_strings(DDS_SqlFilterText{upperEnd, DDS_BOOLEAN_TRUE},
                                          DDS_SqlFilterText{range, DDS_BOOLEAN_TRUE}),
              0);
    // 0x20AC is not the octet 0xAC.
    EXPECT_EQ(DDS_SqlFilter_match_strings(value, DDS_SqlFilterText{"\xAC", DDS_BOOLEAN_FALSE}), 1);
}

// MATCH and LIKE compile to the string-match compare with "=", NOT around them gives "<>".
TEST(SqlStringMatch, EvaluatedAsAStringMatchCompare) {
    // The operands below address this struct by literal offsets 0, 8 and 16. They hold for 8-byte
    // pointers: color takes 0 to 7, c sits at 8, and padding puts wide at 16. Reordering or adding
    // members means changing those offsets too.
    struct {
        const char *color;
        char c;
        const DDS_Wchar *wide;
    } sample{"GREEN,RED", 'B', nullptr};
    const DDS_Wchar wideBlue[] = {'B', 'L', 'U', 'E', 0};
    sample.wide = wideBlue;
    const SqlOperand color = member(DDS_TK_STRING, 0);
    const SqlOperand c = member(DDS_TK_CHAR, 8);
    const SqlOperand wide = member(DDS_TK_WSTRING, 16);
    // The pattern text carries its own single quotes, and the relation alone decides whether a
    // match means true or false.
    const auto matches = [&](const SqlOperand &left, const char *patterns, uint32_t relation) {
        return sqlEvaluate(singleCondition({left, relation, poolString(patterns), true}), &sample);
    };
    // The same member and patterns are evaluated under both relations. RED is in "GREEN,RED", so
    // EQ is true and NE false; BLUE is not, so the next pair gives the reverse.
    EXPECT_TRUE(matches(color, "'RED'", DDS_SQLFILTER_REL_EQ));
    EXPECT_FALSE(matches(color, "'RED'", DDS_SQLFILTER_REL_NE));
    EXPECT_FALSE(matches(color, "'BLUE'", DDS_SQLFILTER_REL_EQ));
    EXPECT_TRUE(matches(color, "'BLUE'", DDS_SQLFILTER_REL_NE));
    // A char member takes part as a text of one character: 'B' lies within A to C.
    EXPECT_TRUE(matches(c, "'[A-C]'", DDS_SQLFILTER_REL_EQ));
    EXPECT_TRUE(matches(wide, "'B*'", DDS_SQLFILTER_REL_EQ));
    EXPECT_FALSE(matches(wide, "'R*'", DDS_SQLFILTER_REL_EQ));
}

// ---- the rewrite ----

// An owned sequence holding the given strings.
struct Parameters {
    // Each element is set through DDS_String_replace, so the sequence holds its own copies and not
    // the literals. That matters because the rewrite changes the elements and the destructor
    // finalizes them.
    explicit Parameters(const std::vector<const char *> &values) {
        DDS_StringSeq_initialize(&seq);
        DDS_StringSeq_ensure_length(&seq, (DDS_Long)values.size(), (DDS_Long)values.size());
        for (size_t i = 0; i < values.size(); ++i) {
            DDS_String_replace(DDS_StringSeq_get_reference(&seq, (DDS_Long)i), values[i]);
        }
    }
    ~Parameters() { DDS_StringSeq_finalize(&seq); }
    // A copied object would refer to the same sequence storage, and both destructors would
    // finalize it.
    Parameters(const Parameters &) = delete;
    Parameters &operator=(const Parameters &) = delete;

    // Returns copies, so a snapshot taken before the rewrite stays valid when the rewrite replaces
    // elements. A null element is shown as "(null)" because a std::string cannot be built from a
    // null pointer.
    std::vector<std::string> strings() {
        std::vector<std::string> all;
        for (DDS_Long i = 0; i < DDS_StringSeq_get_length(&seq); ++i) {
            const char *s = DDS_StringSeq_get(&seq, i);
            all.emplace_back(s != nullptr ? s : "(null)");
        }
        return all;
    }

    DDS_StringSeq seq;
};

// Lets a unique_ptr release a rewritten expression with DDS_String_free, the counterpart of the
// allocation, and not with delete.
struct StringFree {
    void operator()(char *s) const { DDS_String_free(s); }
};

// The pattern in the expression comes first and the old parameter is appended: 'RED' with "BLUE"
// gives "'RED,BLUE'". An empty side adds no comma, so 'RED' with "''" stays "'RED'". Whatever
// quoting came in, the result is in single quotes, and text before the condition is kept, as the
// "x = 1 AND" row shows.
TEST(SqlStringMatchRewrite, PatternJoinsParameterZero) {
    struct Case {
        const char *expression;
        std::vector<const char *> parameters;
        const char *expectedExpression;
        const char *expectedParameter;
    } cases[] = {
        {"color MATCH 'RED'", {}, "color MATCH %0", "'RED'"},
        {"color MATCH 'RED'", {"BLUE"}, "color MATCH %0", "'RED,BLUE'"},
        {"color MATCH 'RED'", {"'BLUE'"}, "color MATCH %0", "'RED,BLUE'"},
        {"color MATCH 'RED'", {""}, "color MATCH %0", "'RED'"},
        {"color MATCH 'RED'", {"''"}, "color MATCH %0", "'RED'"},
        {"color MATCH %0", {"'RED'"}, "color MATCH %0", "'RED'"},
        {"color MATCH %0", {"RED,BLUE"}, "color MATCH %0", "'RED,BLUE'"},
        {"color MATCH   %0  ", {"'RED'"}, "color MATCH %0", "'RED'"},
        {"color MATCH %0", {}, "color MATCH %0", "''"},
        {"color MATCH ''", {"'BLUE'"}, "color MATCH %0", "'BLUE'"},
        {"color MATCH \"\"", {}, "color MATCH %0", "''"},
        {"color MATCH \"RED\"", {}, "color MATCH %0", "'RED'"},
        {"color MATCH RED", {}, "color MATCH %0", "'RED'"},
        {"color MATCH 'RED,B*'  ", {}, "color MATCH %0", "'RED,B*'"},
        {"x = 1 AND color MATCH 'RED'", {}, "x = 1 AND color MATCH %0", "'RED'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expression);
        Parameters parameters(c.parameters);
        char *rewritten = nullptr;
        ASSERT_EQ(DDS_StringMatchFilter_adjust_parametersI(c.expression, &parameters.seq, &rewritten), 0);
        // Takes ownership before the checks, so the string is freed at the end of each round
        // whether or not they pass.
        std::unique_ptr<char, StringFree> owned(rewritten);
        EXPECT_STREQ(rewritten, c.expectedExpression);
        // Comparing the whole list also fixes its length at one, including the rows that start
        // without parameters, where the sequence has to grow.
        EXPECT_EQ(parameters.strings(), std::vector<std::string>{c.expectedParameter});
    }
}

TEST(SqlStringMatchRewrite, RefusalsLogAndLeaveTheParametersAlone) {
    const std::string prefix = "DDS_StringMatchFilter_adjust_parametersI:ERROR: Bad parameter: ";
    struct Case {
        const char *expression;
        std::vector<const char *> parameters;
        const char *reason;
    } cases[] = {
        {"color MATCH %1", {}, "parameter index out of range"},
        {"color MATCH %", {}, "parameter index out of range"},
        {"color MATCH %01", {"'RED'"}, "parameter index out of range"},
        {"color = 'RED'", {}, "filter_expression"},
        {"color match 'RED'", {}, "filter_expression"},
        {"color MATCH", {}, "filter_expression"},
        {"color MATCH %0 AND x = 1", {"'RED'"}, "filter_expression"},
        {"color MATCH 'RED", {}, "filter_expression"},
        {"color MATCH 'RED' AND x = 1", {}, "filter_expression"},
        {"color MATCH 'RED\"", {"'BLUE'"}, "filter_expression"},
        {"color MATCH 'RED'", {"'BLUE"}, "filter_parameters"},
        {"color MATCH 'RED'", {"'A'", "'B'"}, "too many filter_parameters"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expression);
        Parameters parameters(c.parameters);
        // A new capture for each row keeps messages of earlier rows out, which the exact one-line
        // comparison below relies on.
        LogCapture log(&QAVLog_g_maskDds);
        const std::vector<std::string> before = parameters.strings();
        char *rewritten = nullptr;
        EXPECT_EQ(DDS_StringMatchFilter_adjust_parametersI(c.expression, &parameters.seq, &rewritten), 1);
        EXPECT_EQ(rewritten, nullptr);
        // A refusal must happen before the sequence is touched; for example "'A'" and "'B'" are
        // both still there after the "too many" case.
        EXPECT_EQ(parameters.strings(), before);
        EXPECT_EQ(log.lines(), std::vector<std::string>{prefix + c.reason + "\n"});
    }
}

TEST(SqlStringMatchRewrite, MissingArgumentsAreRefused) {
    // One capture serves all three calls, so the expected lines must stand in the order of the
    // calls.
    LogCapture log(&QAVLog_g_maskDds);
    Parameters parameters({});
    char *rewritten = nullptr;
    EXPECT_EQ(DDS_StringMatchFilter_adjust_parametersI(nullptr, &parameters.seq, &rewritten), 1);
    EXPECT_EQ(DDS_StringMatchFilter_adjust_parametersI("color MATCH 'RED'", nullptr, &rewritten), 1);
    EXPECT_EQ(DDS_StringMatchFilter_adjust_parametersI("color MATCH 'RED'", &parameters.seq, nullptr), 1);
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  "DDS_StringMatchFilter_adjust_parametersI:ERROR: Bad parameter: filter_expression\n",
                  "DDS_StringMatchFilter_adjust_parametersI:ERROR: Bad parameter: filter_parameters\n",
                  "DDS_StringMatchFilter_adjust_parametersI:ERROR: Bad parameter: new_expression\n"}));
    EXPECT_EQ(DDS_StringSeq_get_length(&parameters.seq), 0);
}

// A loaned string's length is the only size it shows: the joined parameter is written into it
// only when it is no longer.
TEST(SqlStringMatchRewrite, LoanedParametersAreWrittenInPlaceWhenTheyFit) {
    // The quoted text is 12 characters long, and so is the result "'BLUE,GREEN'", so it just fits.
    // The other element has 4 characters, but its result "'BLUE'" would need 6, so that call is
    // refused.
    char roomy[] = "\"BLUE,GREEN\"";
    char tight[] = "BLUE";
    for (char *element : {roomy, tight}) {
        SCOPED_TRACE(element);
        const std::string original = element;
        // The sequence borrows this one-element array, so a replaced element would show up here as
        // a changed pointer.
        char *buffer[1] = {element};
        DDS_StringSeq seq;
        DDS_StringSeq_initialize(&seq);
        ASSERT_TRUE(DDS_StringSeq_loan_contiguous(&seq, buffer, 1, 1));
        char *rewritten = nullptr;
        LogCapture log(&QAVLog_g_maskDds);
        const int result = DDS_StringMatchFilter_adjust_parametersI("color MATCH %0", &seq, &rewritten);
        if (element == roomy) {
            EXPECT_EQ(result, 0);
            // The unchanged pointer shows that the text was written into the caller's array and
            // not swapped for a new string.
            EXPECT_EQ(buffer[0], roomy);
            EXPECT_STREQ(roomy, "'BLUE,GREEN'");
        } else {
            EXPECT_EQ(result, 1);
            EXPECT_STREQ(tight, original.c_str());
            EXPECT_TRUE(log.contains(
                "DDS_StringMatchFilter_adjust_parametersI:ERROR: Out of resources for filter_parameters\n"))
                << log.text();
        }
        DDS_String_free(rewritten);
        // The loan is returned before finalizing, because the elements are local arrays that the
        // sequence does not own and must not free.
        DDS_StringSeq_unloan(&seq);
        DDS_StringSeq_finalize(&seq);
    }
}

}  // namespace
