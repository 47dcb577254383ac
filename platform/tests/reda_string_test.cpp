/*
 * Checks the string helpers one by one: comparison without case, splitting into tokens, number
 * conversion, wildcard matching, intersection of patterns, printing and duplication. Most tests
 * run a table of inputs and results through one function. The result conventions differ: the
 * matcher and the pattern intersection return 0 for success, whereas the list, tail and bracket
 * functions return 1. Wildcard behaviour is chosen by flag bits that combine, and the same bits
 * are used from the bracket reader up to the list functions. Printed and logged output is read
 * back through the capture in the fixture.
 */
#include "platform/reda/string.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/log/log.h"
#include "platform/osapi/heap.h"
#include "platform/osapi/heap_test_support.h"
#include "platform/tests/log_capture.h"

namespace {

class StringTest : public ::testing::Test {
protected:
    // The tests for null input overwrite this global mask, so it is handed to the capture before
    // each body runs.
    void SetUp() override { capture_.preserveMask(&QAVLog_g_maskReda); }
    LogCapture capture_;
};

// The result is the difference between the first two characters that differ, after both are raised
// to upper case. "a" against "" therefore gives 'A', not 'a', because the terminator counts as 0.
TEST_F(StringTest, CompareNoCase) {
    struct Case {
        const char *left;
        const char *right;
        int expected;
    } cases[] = {
        {"abc", "ABC", 0}, {"", "", 0},     {"abc", "abd", 'C' - 'D'},
        {"a", "", 'A'},    {"", "a", -'A'}, {"Topic_1", "TOPIC_2", '1' - '2'},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(REDAString_compareNoCase(c.left, c.right), c.expected) << c.left << " / " << c.right;
    }
}

// Comparison ends at the limit or at a terminator, whichever comes first. "abcX" and "ABCy" are
// equal for 3 characters and differ at the fourth. A limit of 0 makes any two texts equal, and a
// limit past the end, as for "ab" with 10, does not read on.
TEST_F(StringTest, CompareNoCaseNStopsAfterNCharacters) {
    struct Case {
        const char *left;
        const char *right;
        int32_t n;
        int expected;
    } cases[] = {
        {"abcX", "ABCy", 3, 0}, {"abcX", "ABCy", 4, 'X' - 'Y'}, {"abc", "xyz", 0, 0},
        {"ab", "AB", 10, 0},    {"ab", "ABC", 10, -'C'},        {"b", "a", 1, 1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(REDAString_compareNoCaseN(c.left, c.right, c.n), c.expected)
            << c.left << " / " << c.right << " n " << c.n;
    }
}

// The function does not change the text: it reports the length of the first token and returns a
// pointer just past the separator.
TEST_F(StringTest, SplitFirstToken) {
    struct Case {
        const char *text;
        int32_t length;
        const char *rest;  // NULL when no separator
    } cases[] = {
        {"a,b", 1, "b"}, {"abc", 3, nullptr}, {",x", 0, "x"}, {"", 0, nullptr}, {"ab,", 2, ""},
    };
    for (const Case &c : cases) {
        int32_t length = -1;
        const char *rest = REDAString_splitFirstToken(&length, c.text, ',');
        EXPECT_EQ(length, c.length) << c.text;
        // No separator and nothing after the separator are different answers. "abc" returns null,
        // whereas "ab," returns a pointer to an empty text.
        if (c.rest == nullptr) {
            EXPECT_EQ(rest, nullptr) << c.text;
        } else {
            ASSERT_NE(rest, nullptr) << c.text;
            EXPECT_STREQ(rest, c.rest);
        }
    }
}

// The count is the number of separators, plus one if any text follows the last one. "a,,b" gives 2
// + 1 = 3, so an empty token in the middle counts, while "a," gives 1 and "" gives 0.
TEST_F(StringTest, GetTokenCount) {
    struct Case {
        const char *text;
        int32_t count;
    } cases[] = {
        {"", 0}, {"a,", 1}, {",a", 2}, {"a,b", 2}, {",", 1}, {"a,,b", 3}, {"abc", 1}, {"a,b,", 2},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(REDAString_getTokenCount(c.text, ','), c.count) << "\"" << c.text << "\"";
    }
}

// The position is kept in a cursor owned by the caller, so the two texts can be split in turns
// without disturbing each other.
TEST_F(StringTest, NextTokenSplitsInPlaceAndIsReentrant) {
    // Must be a writable array, since the function puts terminators into the text it splits. The
    // doubled comma and the outer spaces check that runs of separators are skipped and yield no
    // empty tokens.
    char first[] = "  a, bc,,d  ";
    char second[] = "x;y";
    char *cursorFirst = nullptr;
    char *cursorSecond = nullptr;
    EXPECT_STREQ(REDAString_nextToken(first, " ,", &cursorFirst), "a");
    EXPECT_STREQ(REDAString_nextToken(second, ";", &cursorSecond), "x");
    // A null text means to continue from the cursor, which must have been set by an earlier call
    // with a text.
    EXPECT_STREQ(REDAString_nextToken(nullptr, " ,", &cursorFirst), "bc");
    EXPECT_EQ(first[3], '\0');  // the comma after "a" was overwritten
    EXPECT_STREQ(REDAString_nextToken(nullptr, ";", &cursorSecond), "y");
    EXPECT_STREQ(REDAString_nextToken(nullptr, " ,", &cursorFirst), "d");
    // Only spaces are left after "d", so there is no further token. The cursor then rests on the
    // terminator, which is why the repeated call below returns null again instead of reading past
    // the end.
    EXPECT_EQ(REDAString_nextToken(nullptr, " ,", &cursorFirst), nullptr);
    EXPECT_EQ(*cursorFirst, '\0');
    EXPECT_EQ(REDAString_nextToken(nullptr, " ,", &cursorFirst), nullptr);
    EXPECT_EQ(REDAString_nextToken(nullptr, ";", &cursorSecond), nullptr);
}

// Leading white space and a sign are accepted, and conversion stops at the first character that is
// not a digit, so "12abc" gives 12. Without any digit, or with a value outside 0 to 65535, the
// function fails.
TEST_F(StringTest, ToUnsignedShort) {
    struct Case {
        const char *text;
        int ok;
        uint16_t value;
    } cases[] = {
        {"0", 1, 0},         {"65535", 1, 65535},
        {"65536", 0, 0},     {"-1", 0, 0},
        {"  +42", 1, 42},    {"12abc", 1, 12},
        {"abc", 0, 0},       {"", 0, 0},
        {"-0", 1, 0},        {"99999999999999999999", 0, 0},
        {"\t7400", 1, 7400},
    };
    for (const Case &c : cases) {
        // A value that no row expects as a result. It must still be there after a failure, which
        // shows that the output is written only on success.
        uint16_t value = 0xBEEF;
        EXPECT_EQ(REDAString_toUnsignedShort(c.text, &value), c.ok) << c.text;
        EXPECT_EQ(value, c.ok ? c.value : 0xBEEF) << c.text;
    }
}

// A wildcard is active when an even number of backslashes stands before it. Two backslashes are an
// escaped backslash and leave the star active, whereas one or three escape it. An opening "["
// counts as a pattern even without its "]".
TEST_F(StringTest, IsPatternCountsBackslashes) {
    struct Case {
        const char *text;
        bool pattern;
    } cases[] = {
        {"abc", false},      {"a*", true},  {"a\\*", false},    {"a\\\\*", true},
        {"a\\\\\\*", false}, {"a!b", true}, {"a\\!", false},    {"[x", true},
        {"?", true},         {"", false},   {"\\[a\\]", false}, {"a\\b*", true},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(REDAString_isPattern(c.text), c.pattern) << c.text;
    }
    // Ordinary texts, the empty one included, must not log; only a null pointer does, as the next
    // test shows.
    EXPECT_TRUE(capture_.lines().empty());
}

TEST_F(StringTest, IsPatternOfNothingLogsNullObjectAtErrorLevel) {
    QAVLog_g_maskReda = {0x2000, QAVLog_LEVEL_ERROR};
    EXPECT_FALSE(REDAString_isPattern(nullptr));
    EXPECT_EQ(capture_.lines(), std::vector<std::string>{"REDAString_isPattern:NULL object\n"});

    capture_.clear();
    // Every one of the low 16 bits except 0x2000 is set, so the same call must now stay silent
    // although its level is enabled. The return value does not depend on the mask.
    QAVLog_g_maskReda = {0xffff & ~0x2000u, QAVLog_LEVEL_ERROR};
    EXPECT_FALSE(REDAString_isPattern(nullptr));
    EXPECT_TRUE(capture_.lines().empty());
}

// One plain element is enough to make the answer false. The empty element after the comma in "a*,"
// counts as plain, and so does an empty list.
TEST_F(StringTest, ListHasPatternsOnly) {
    struct Case {
        const char *list;
        bool expected;
    } cases[] = {
        {"a*,b?", true}, {"a*,b", false}, {"'a*,b*'", true}, {"", false}, {"a*,", false}, {"[ab]", true},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(REDAString_listHasPatternsOnly(c.list, ','), c.expected) << c.list;
    }
}

// Elements are compared literally and with case, so "a*" does not find "abc". A quote at either
// end of the list is dropped, even without a partner. An empty list holds one empty element, which
// is why "" matches "" and also the empty end of "a,".
TEST_F(StringTest, ListsHaveCommonElement) {
    struct Case {
        const char *a;
        const char *b;
        int expected;
    } cases[] = {
        {"a,b", "c,b", 1}, {"a", "A", 0},  {"'a,b'", "b", 1}, {"'x'", "x", 1},
        {"x'", "'x", 1},   {"", "", 1},    {"a,", "", 1},     {"a,b", "c,d", 0},
        {"a*", "abc", 0},  {"ab", "a", 0}, {"''", "", 1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(REDAString_listsHaveCommonElement(c.a, c.b, ','), c.expected) << c.a << " / " << c.b;
    }
}

// The two long texts agree in their first 280 characters and differ only in the last 20. A
// comparison that cut elements off before that point would wrongly call them equal.
TEST_F(StringTest, ElementsLongerThanTheWorkBufferAreComparedWhole) {
    const std::string shared(300, 'p');
    const std::string otherTail = shared.substr(0, 280) + std::string(20, 'q');
    EXPECT_EQ(REDAString_listsHaveCommonElement(("x," + shared).c_str(), shared.c_str(), ','), 1);
    EXPECT_EQ(REDAString_listsHaveCommonElement(shared.c_str(), otherTail.c_str(), ','), 0);
    // The pattern itself is 281 characters long, and its star has to cover the 20 characters in
    // which the texts differ.
    EXPECT_EQ(
        REDAString_listsHaveMatchingElement((shared.substr(0, 280) + "*").c_str(), otherTail.c_str(), ','),
        1);
}

// Either list may supply the pattern, but one side of a pair has to be a plain name. Equal plain
// names match as well.
TEST_F(StringTest, ListsHaveMatchingElement) {
    struct Case {
        const char *a;
        const char *b;
        int expected;
    } cases[] = {
        {"p*", "q*", 0},  // two patterns never match each other
        {"p*", "p*", 0},  // not even equal ones
        {"p*", "px", 1},  // pattern against a name it matches
        {"px", "p*", 1}, {"a?", "x,ab,cd", 1}, {"x", "y", 0},
        {"x", "x", 1},   {"a/*", "a/b", 1},    {"'sensor*'", "'temp,sensor1'", 1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(REDAString_listsHaveMatchingElement(c.a, c.b, ','), c.expected) << c.a << " / " << c.b;
    }
}

// Here the roles are fixed: the first list holds values and the second patterns. "x\yz" against
// "?\*" shows the effect of flag 1: with it, the backslash matches itself and the star takes "yz";
// without it, the pattern asks for a literal star after one character.
TEST_F(StringTest, ListsHaveMatchingElementWithFlagsTakesPatternsFromTheSecondList) {
    struct Case {
        const char *values;
        const char *patterns;
        int flags;
        int expected;
    } cases[] = {
        {"a/b", "a*", 3, 0},  // pathname: the star does not match "/"
        {"a/b", "a*", 0, 1},
        {"a/b", "a/*", 3, 1},
        {"a*", "abc", 0, 0},  // a pattern among the values is just text
        {"x*", "x*", 0, 1},   // ... which the pattern matches
        {"abc", "x,*c", 0, 1},
        {"ABC", "a*", 0x10, 1},
        {"ABC", "a*", 0, 0},
        {"x\\yz", "?\\*", 1, 1},  // no escape: backslash is ordinary, star a wildcard
        {"x\\yz", "?\\*", 0, 0},  // escape: the star is literal
        {"x*", "?\\*", 0, 1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(REDAString_listsHaveMatchingElementWithFlags(c.values, c.patterns, ',', c.flags),
                  c.expected)
            << c.values << " / " << c.patterns << " flags " << c.flags;
    }
}

TEST_F(StringTest, CompareWithPatternFlagsDirect) {
    // These functions take the text first and the pattern second, the reverse of
    // REDAString_fnmatch, and return 0 for a match. 0x22 combines 0x02 with 0x20, which makes "."
    // the separator, so the star covers "b" but not "b.c".
    EXPECT_EQ(REDAString_compareWithPatternFlags("a.b", "a.*", 0x22), 0);
    EXPECT_NE(REDAString_compareWithPatternFlags("a.b.c", "a.*", 0x22), 0);
    EXPECT_EQ(REDAString_compareWithPattern("abc", "abc"), 0);
    EXPECT_NE(REDAString_compareWithPattern("a*", "b*"), 0);
}

// Also used for the intersection of patterns, where text holds the second pattern and 0 means that
// the two have a text in common.
struct MatchCase {
    const char *pattern;
    const char *text;
    int flags;
    int expected;  // 0 match, 1 no match
};

// Rows are grouped by feature, and most flag rows have a partner with a different flag value, so
// the effect of a bit can be read from the pair. 0x06, for instance, is 0x02 and 0x04 together: it
// protects a period after each separator, while 0x04 alone protects only the first character of
// the text.
TEST_F(StringTest, Fnmatch) {
    const MatchCase cases[] = {
        // literals, ? and *
        {"abc", "abc", 0, 0},
        {"abc", "abd", 0, 1},
        {"", "", 0, 0},
        {"", "a", 0, 1},
        {"a?c", "abc", 0, 0},
        {"a?c", "ac", 0, 1},
        {"?", "", 0, 1},
        {"*", "", 0, 0},
        {"*", "anything", 0, 0},
        {"a*", "a", 0, 0},
        {"a*c", "abbbc", 0, 0},
        {"a*c", "abbbd", 0, 1},
        {"*b*", "abc", 0, 0},
        {"a**b", "ab", 0, 0},
        {"*a*b*c", "xaxbxbxc", 0, 0},
        {"*ab", "aab", 0, 0},
        {"*ab", "aba", 0, 1},
        // brackets, ranges, negation
        {"[abc]", "b", 0, 0},
        {"[abc]", "d", 0, 1},
        {"[a-c]x", "bx", 0, 0},
        {"[a-c]", "d", 0, 1},
        {"[!a-c]", "d", 0, 0},
        {"[!a-c]", "b", 0, 1},
        {"[^a]", "b", 0, 0},
        {"[]]", "]", 0, 0},
        {"[]a]", "a", 0, 0},
        {"[!]]", "]", 0, 1},
        {"[a-]", "-", 0, 0},
        {"[z-a]", "m", 0, 1},
        {"[", "[", 0, 0},  // no "]": an ordinary "["
        {"[ab", "[ab", 0, 0},
        {"[ab", "a", 0, 1},
        {"[a]", "", 0, 1},
        // escapes
        {"\\*", "*", 0, 0},
        {"\\*", "a", 0, 1},
        {"\\?", "?", 0, 0},
        {"\\?", "x", 0, 1},
        {"a\\", "a\\", 0, 0},  // a backslash at the end stands for itself
        {"\\*", "\\abc", 0x01, 0},
        {"[\\]]", "]", 0, 0},
        {"[\\a]", "\\", 0, 1},
        {"[\\a]", "\\", 0x01, 0},
        // case fold
        {"ABC", "abc", 0x10, 0},
        {"ABC", "abc", 0, 1},
        {"[A-C]", "b", 0x10, 0},
        {"[a-c]", "B", 0x10, 0},
        {"[a-c]", "B", 0, 1},
        // pathname
        {"*", "a/b", 0x02, 1},
        {"*", "a/b", 0, 0},
        {"a?b", "a/b", 0x02, 1},
        {"a?b", "a/b", 0, 0},
        {"a[/]b", "a/b", 0x02, 1},
        {"a[/]b", "a/b", 0, 0},
        {"*/b", "a/b", 0x02, 0},
        {"*/b", "a/c/b", 0x02, 1},
        {"*/b", "ab", 0x02, 1},
        {"a/*", "a/b", 0x02, 0},
        {"a*/*", "abc/d", 0x02, 0},
        {"*c", "ab/c", 0x02, 1},
        {"a*\\/b", "ax/b", 0x02, 0},
        // period
        {"*", ".hidden", 0x04, 1},
        {"?hidden", ".hidden", 0x04, 1},
        {"[.]hidden", ".hidden", 0x04, 1},
        {".*", ".hidden", 0x04, 0},
        {"*", ".hidden", 0, 0},
        {"a/*", "a/.b", 0x06, 1},
        {"a/*", "a/.b", 0x02, 0},
        {"a/*", "a/.b", 0x04, 0},  // without pathname only the very first period is protected
        {"a*", "a.b", 0x04, 0},
        {"x*y/?b", "xay/.b", 0x06, 0},  // a star that tries positions lifts the protection
        // leading directory
        {"a", "a/b", 0x08, 0},
        {"a", "a/b", 0, 1},
        {"a*", "ab/c", 0x0a, 0},
        {"a*", "ab/c", 0x02, 1},
        // "." as the separator
        {"a.*", "a.b", 0x22, 0},
        {"a.*", "a.b.c", 0x22, 1},
        {"a?b", "a.b", 0x22, 1},
        {"a/*", "a/b/c", 0x22, 0},
        {"a.*", "a.b.c", 0x26, 0},  // with the period flag the separator stays "/"
        {"a.*", "a.b.c", 0x20, 0},  // and without pathname there is none
        {"a", "a.b", 0x2a, 0},
    };
    for (const MatchCase &c : cases) {
        EXPECT_EQ(REDAString_fnmatch(c.pattern, c.text, c.flags), c.expected)
            << "pattern \"" << c.pattern << "\" text \"" << c.text << "\" flags 0x" << std::hex << c.flags;
    }
}

TEST_F(StringTest, FnmatchOfManyStarsEndsQuickly) {
    // Exponential backtracking would not finish within the test timeout.
    std::string pattern;
    // Builds forty "*a" pairs. Against 200 times "a" they can be placed in a vast number of ways,
    // and all of them fail once a "b" is required at the end.
    for (int i = 0; i < 40; ++i) {
        pattern += "*a";
    }
    const std::string text(200, 'a');
    EXPECT_EQ(REDAString_fnmatch((pattern + "*b").c_str(), text.c_str(), 0), 1);
    // Repeats the hopeless search with pathname matching, where a star may not cross the "/" at
    // the end.
    EXPECT_EQ(REDAString_fnmatch((pattern + "*b").c_str(), (text + "/").c_str(), 0x02), 1);
    // The same stars with an open end do match, so the results above come from the missing "b" and
    // not from the length of the pattern.
    EXPECT_EQ(REDAString_fnmatch((pattern + "*").c_str(), text.c_str(), 0x02), 0);
}

// The bracket text starts after its "[". The result is 1 for a match, 0 for none and -1 when there
// is no closing "]". A "]" in first place is a member, so "]]" is complete and ends at offset 2.
// In "[-\]]" the range runs from "[" to an escaped "]". With flag 2 a "/" inside the bracket
// prevents a match, even for the "a" before it.
TEST_F(StringTest, RangeMatch) {
    struct Case {
        const char *bracket;
        char c;
        int flags;
        int expected;
        int endOffset;  // checked when expected is 1
    } cases[] = {
        {"abc]x", 'b', 0, 1, 4}, {"abc]", 'd', 0, 0, 0}, {"!abc]", 'a', 0, 0, 0},  {"!abc]", 'd', 0, 1, 5},
        {"abc", 'a', 0, -1, 0},  {"a-", 'a', 0, -1, 0},  {"a\\", 'a', 0, -1, 0},   {"]]", ']', 0, 1, 2},
        {"a/b]", 'a', 2, 0, 0},  {"a/b]", 'a', 0, 1, 4}, {"[-\\]]", ']', 0, 1, 5},
    };
    for (const Case &c : cases) {
        const char *end = nullptr;
        EXPECT_EQ(REDAString_rangeMatch(c.bracket, c.c, c.flags, &end), c.expected)
            << c.bracket << " " << c.c;
        // The end position is just past the closing "]", where the pattern continues. It is
        // compared only after a match, because the other results do not promise one.
        if (c.expected == 1) {
            EXPECT_EQ(end, c.bracket + c.endOffset) << c.bracket;
        }
    }
}

// Two patterns intersect when at least one text matches both: "*a" and "*ba" share "ba", while
// "*a" and "*b" need different last characters. Flag 1 makes backslashes ordinary, so the rows
// with escapes use 2 alone.
TEST_F(StringTest, PatternsIntersect) {
    const MatchCase cases[] = {
        // {left, right, flags, 0 when some text matches both}
        {"abc", "abc", 3, 0},
        {"abc", "abd", 3, 1},
        {"a*", "ab", 3, 0},
        {"a*", "b*", 3, 1},
        {"*a", "*b", 3, 1},
        {"*a", "*ba", 3, 0},
        {"*.c", "*.h", 3, 1},
        {"*.c", "x*", 3, 0},
        {"a?c", "abc", 3, 0},
        {"a?", "abc", 3, 1},
        {"[ab]x", "bx", 3, 0},
        {"[ab]x", "cx", 3, 1},
        {"[a-c]", "[b-d]", 3, 0},
        {"[a-c]", "[d-f]", 3, 1},
        {"[ab]", "[cb]", 3, 0},
        {"[ab]", "?", 3, 0},
        {"[ab", "a", 3, 1},
        {"a/b", "a/*", 3, 0},
        {"a/b", "a*", 3, 1},
        {"a*/b", "a/b", 3, 0},
        {"a/b", "ab/", 3, 1},
        {"*/x", "a/y", 3, 1},
        {"*x/c", "/c", 3, 1},
        {"ab", "ab*", 3, 0},
        {"ab", "ab**", 3, 0},
        {"ab", "abc", 3, 1},
        {"ABC", "abc", 0x13, 0},
        {"ABC", "abc", 3, 1},
        {"a.*", "a.b.c", 0x23, 1},
        {"a.*", "a.b", 0x23, 0},
        {"*", "", 3, 0},
        {"", "", 3, 0},
        // brackets and escapes read as the matcher reads them
        {"[ab]", "*b", 3, 0},
        {"[b-c]", "*[b-c]", 3, 0},
        {"[!a]", "[b-c]", 3, 0},
        {"[!a]", "a", 3, 1},
        {"[a-cx]", "x", 3, 0},
        {"*a]", "a]", 3, 0},
        {"\\a", "a", 2, 0},
        {"[*]", "\\*", 2, 0},
        {"a\\/b", "a/*", 2, 0},
    };
    for (const MatchCase &c : cases) {
        EXPECT_EQ(REDAString_patternsIntersect(c.pattern, c.text, c.flags), c.expected)
            << c.pattern << " / " << c.text << " flags 0x" << std::hex << c.flags;
        // The relation is symmetric, so each row is also run with its sides exchanged. This covers
        // both positions for a star or bracket without doubling the table.
        EXPECT_EQ(REDAString_patternsIntersect(c.text, c.pattern, c.flags), c.expected)
            << "swapped: " << c.text << " / " << c.pattern << " flags 0x" << std::hex << c.flags;
    }
}

// Every pair of patterns of up to two elements: whenever some short text matches both, the
// intersection test must not call them disjoint.
TEST_F(StringTest, PatternsIntersectNeverHidesACommonText) {
    // A small set that still covers literals, the separator, both wildcards, plain, negated and
    // range brackets, an escape and a lone "]". Together with the empty pattern this gives 1 + 10
    // + 100 = 111 patterns.
    const char *const elements[] = {"a", "b", "/", "*", "?", "[ab]", "[!a]", "[a-b]", "\\*", "]"};
    std::vector<std::string> patterns{""};
    for (const char *e1 : elements) {
        patterns.emplace_back(e1);
        for (const char *e2 : elements) {
            patterns.push_back(std::string(e1) + e2);
        }
    }
    std::vector<std::string> texts{""};
    // The list grows while it is walked: each text shorter than 3 is extended by each of the four
    // characters, giving 1 + 4 + 16 + 64 = 85 texts. Access is by index because push_back may move
    // the elements.
    for (size_t i = 0; i < texts.size() && texts[i].size() < 3; ++i) {
        for (char c : std::string("ab/*")) {
            texts.push_back(texts[i] + c);
        }
    }
    // 0x03 is pathname matching with ordinary backslashes. 0x12 is pathname matching with case
    // folding, and there the backslash escapes.
    for (int flags : {0x03, 0x12}) {
        for (const std::string &left : patterns) {
            for (const std::string &right : patterns) {
                for (const std::string &text : texts) {
                    // The matcher serves as the reference. The check works in one direction only:
                    // a pair for which no short text is found proves nothing, since a longer
                    // common text may exist.
                    if (REDAString_fnmatch(left.c_str(), text.c_str(), flags) == 0 &&
                        REDAString_fnmatch(right.c_str(), text.c_str(), flags) == 0) {
                        ASSERT_EQ(REDAString_patternsIntersect(left.c_str(), right.c_str(), flags), 0)
                            << left << " / " << right << " both match \"" << text << "\" flags " << flags;
                        // One common text settles the pair, because the intersection result does
                        // not depend on the text.
                        break;
                    }
                }
            }
        }
    }
}

// The first pattern is what follows a star, so anything may stand before it, and the two are
// compared from their ends. "ab" fits the end of "xab" but not "xcb", and "b" is too short for it.
// An empty tail fits everything.
TEST_F(StringTest, PatternTailsIntersect) {
    struct Case {
        const char *starred;
        const char *other;
        int expected;
    } cases[] = {
        {"ab", "xab", 1},   {"ab", "xcb", 0},     {"ab", "b", 0},       {"ab", "*b", 1},
        {"[ab]c", "bc", 1}, {"[ab]c", "dc", 0},   {"c", "[ab]c", 1},    {"b]c", "bc", 0},
        {"?b", "ab", 1},    {"[a-c]", "[bx]", 1}, {"[a-c]", "[xy]", 0}, {"", "abc", 1},
    };
    for (const Case &c : cases) {
        // The lengths are passed explicitly, so here each tail is the whole text.
        EXPECT_EQ(REDAString_patternTailsIntersect(c.starred, (int32_t)strlen(c.starred), c.other,
                                                   (int32_t)strlen(c.other), 3),
                  c.expected)
            << c.starred << " / " << c.other;
    }
}

// Both texts start after their "[", and the result is 1 when some character belongs to both sets.
// "a-c" and "b-d" share "b" and "c", while the reversed range "c-a" is empty and shares nothing. A
// set without its "]" gives 0, as does one with a "/" under flag 2.
TEST_F(StringTest, BracketsIntersect) {
    struct Case {
        const char *left;  // after "["
        const char *right;
        int flags;
        int expected;
    } cases[] = {
        {"a-c]", "b-d]", 0, 1}, {"a-c]", "d-f]", 0, 0}, {"c-a]", "a-z]", 0, 0},  {"abc]", "xyz]", 0, 0},
        {"abc]", "xbz]", 0, 1}, {"a-c]", "xb]", 0, 1},  {"xb]", "a-c]", 0, 1},   {"!a-c]", "b]", 0, 0},
        {"!a]", "b]", 0, 1},    {"!a-c]", "!b]", 0, 1}, {"A-C]", "b]", 0x10, 1}, {"A-C]", "b]", 0, 0},
        {"ab", "ab]", 0, 0},    {"*?]", "*]", 0, 1},    {"a/]", "a]", 2, 0},     {"a/]", "a]", 0, 1},
        {"a-cd]", "-]", 0, 0},  {"a-cx]", "x]", 0, 1},  {"\\]]", "]]", 0, 1},    {"]]", "]a]", 0, 1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(REDAString_bracketsIntersect(c.left, c.right, c.flags), c.expected)
            << c.left << " / " << c.right << " flags " << c.flags;
    }
}

// The printers write no line ends, so the raw captured text is compared instead of lines.
TEST_F(StringTest, Printers) {
    const unsigned char bytes[] = {0x01, 0xab, 0x00, 0xff};
    REDAString_printHex(bytes, 4);
    // The prefix appears once, and each byte takes two digits, so 0x01 and 0x00 keep their leading
    // zeros. A length of 0 still prints the prefix.
    EXPECT_EQ(capture_.text(), "0x01ab00ff");

    // The capture collects output, so it is cleared before each further call to compare that
    // call's text alone.
    capture_.clear();
    REDAString_printHex(bytes, 0);
    EXPECT_EQ(capture_.text(), "0x");

    capture_.clear();
    REDAString_printSpaces(4);
    EXPECT_EQ(capture_.text(), "    ");

    capture_.clear();
    REDAString_printIndent(2);
    // One level of indent is three spaces, so 2 levels give 6 and the 500 below give 1500. The
    // large value checks that long output is not cut off.
    EXPECT_EQ(capture_.text(), "      ");

    capture_.clear();
    REDAString_printIndent(0);
    REDAString_printSpaces(0);
    EXPECT_EQ(capture_.text(), "");

    capture_.clear();
    REDAString_printIndent(500);
    EXPECT_EQ(capture_.text(), std::string(1500, ' '));
}

// Refuses every request, so the first allocation that reaches the system fails.
void *failingAllocate(size_t) {
    return nullptr;
}

const QAVOsapiHeapSystemAllocator FAILING_SYSTEM = {failingAllocate, realloc, free};

TEST_F(StringTest, DuplicateCopiesIntoAStringBlock) {
    char *copy = REDAString_duplicate("partition");
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "partition");
    // The copy belongs to the caller and has to go back through the string release of the same
    // heap.
    QAVOsapiHeap_freeString(copy);

    copy = REDAString_duplicate("");
    // An empty text still gets a block of its own, so null is left to mean that memory ran out.
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "");
    QAVOsapiHeap_freeString(copy);

    QAVOsapiHeap_setSystemAllocator(&FAILING_SYSTEM);
    copy = REDAString_duplicate("partition");
    // Put back before the result is checked, and by hand, because this fixture has no TearDown
    // that would do it.
    QAVOsapiHeap_setSystemAllocator(nullptr);
    EXPECT_EQ(copy, nullptr);
}

}  // namespace
