#pragma once
// Text utilities shared by the middleware: case-insensitive compares, separator-delimited
// lists, a re-entrant tokenizer, wildcard matching, and the filter-expression parser whose
// disjunctive normal form answers whether a writer's and a reader's filters can both hold.
//
// Lists: a text of elements divided by a caller-given separator character. The list routines
// skip one quote ' at the very start of a list and drop one quote ' that ends an element, so
// 'a,b' holds a and b. The empty text is one empty element.

#include <cstdint>

// Flag bits of REDAString_fnmatch and the pattern-intersection routines.
constexpr int REDAString_FNMATCH_NOESCAPE = 0x01;     // a backslash is an ordinary character
constexpr int REDAString_FNMATCH_PATHNAME = 0x02;     // wildcards do not match the separator
constexpr int REDAString_FNMATCH_PERIOD = 0x04;       // a leading period must be matched literally
constexpr int REDAString_FNMATCH_LEADING_DIR = 0x08;  // the match may stop at a separator
constexpr int REDAString_FNMATCH_CASEFOLD = 0x10;     // compare after lower-casing both sides
// In pathname mode without the period flag, the separator is "." instead of "/".
constexpr int REDAString_FNMATCH_PERIOD_IS_SEPARATOR = 0x20;

// Operator codes of REDAStringSQLTerm; the order matters to REDAString_termsIntersect.
constexpr int32_t REDAString_SQL_OPERATOR_EQUAL = 0;             // =
constexpr int32_t REDAString_SQL_OPERATOR_NOT_EQUAL = 1;         // <>
constexpr int32_t REDAString_SQL_OPERATOR_GREATER = 2;           // >
constexpr int32_t REDAString_SQL_OPERATOR_LESS = 3;              // <
constexpr int32_t REDAString_SQL_OPERATOR_GREATER_OR_EQUAL = 4;  // >=
constexpr int32_t REDAString_SQL_OPERATOR_LESS_OR_EQUAL = 5;     // <=
constexpr int32_t REDAString_SQL_OPERATOR_BETWEEN = 6;
constexpr int32_t REDAString_SQL_OPERATOR_MATCH = 7;

// The parameters a subscriber passes with its filter expression.
struct REDAStringSQLParameters {
    const char *strings;  // count texts stored one after another, each ended by a NUL
    int32_t count;
};

// One term of a parsed expression. The expression is a list of branches joined by OR; a
// branch is a list of terms joined by AND, and its first term stands for the branch.
struct REDAStringSQLTerm {
    REDAStringSQLTerm *nextTerm;         // same branch
    REDAStringSQLTerm *nextBranch;       // first term of the next branch; first terms only
    REDAStringSQLTerm *branchTail;       // last term of the branch; first terms only
    REDAStringSQLTerm *branchPrefixEnd;  // last term before the group being read; first terms only
    char *fieldName;
    char *firstOperand;
    char *secondOperand;   // BETWEEN only, else NULL
    int32_t operatorCode;  // REDAString_SQL_OPERATOR_*
    // 0: fieldName points at the start of a heap string "field\0first\0[second\0]" that
    // this term owns; 1: the texts belong to the term this one copies.
    int32_t sharedText;
};

// Element compare of REDAString_listsHaveCommonElementWith: 0 when the elements agree.
typedef int (*REDAStringElementCompareFunction)(const char *elementOfA, const char *elementOfB,
                                                int parameter);

// A heap copy (QAVOsapiHeap_allocateString) of text; NULL when there is no memory.
char *REDAString_duplicate(const char *text);

// Difference of the upper-cased characters at the first position where they differ, 0 when equal.
int REDAString_compareNoCase(const char *left, const char *right);
// The same over at most n characters.
int REDAString_compareNoCaseN(const char *left, const char *right, int32_t n);

// Stores the length of the first element; returns the text after the first separator, or NULL
// when there is none (the length is then the whole text).
const char *REDAString_splitFirstToken(int32_t *length, const char *text, char separator);
char *REDAString_splitFirstToken(int32_t *length, char *text, char separator);

// Number of elements: 0 for the empty text; a separator at the very end adds no element.
int32_t REDAString_getTokenCount(const char *text, char separator);

// Re-entrant tokenizer: text, or NULL to continue from *cursor. Writes a NUL over the delimiter
// that ends the token; NULL when only delimiters remain.
char *REDAString_nextToken(char *text, const char *delimiters, char **cursor);

// 1 with *value set when the text starts with a decimal number in 0..0xFFFF, else 0.
int REDAString_toUnsignedShort(const char *text, uint16_t *value);

// True when the text holds [, *, ? or ! preceded by an even number of backslashes.
bool REDAString_isPattern(const char *text);
bool REDAString_listHasPatternsOnly(const char *list, char separator);

// 0 when text matches pattern, 1 when not. flags: REDAString_FNMATCH_*.
int REDAString_fnmatch(const char *pattern, const char *text, int flags);
// pattern: the bracket text after "[". 1 when c is a member (or, negated, is not), 0 when not
// (also when the bracket holds the separator in pathname mode), -1 when the bracket has no "]".
// On 1, *end (when not NULL) is set after the "]".
int REDAString_rangeMatch(const char *pattern, char c, int flags, const char **end);

// 1 when some element of A and some element of B give 0 from compare, else 0.
int REDAString_listsHaveCommonElementWith(const char *listA, const char *listB, char separator,
                                          REDAStringElementCompareFunction compare, int parameter);
int REDAString_listsHaveCommonElement(const char *listA, const char *listB, char separator);
int REDAString_listsHaveMatchingElement(const char *listA, const char *listB, char separator);
int REDAString_listsHaveMatchingElementWithFlags(const char *listA, const char *listB, char separator,
                                                 int flags);

// 0 when the elements match: exactly one a pattern that matches the other (flags 0), or
// neither a pattern and both equal. Two patterns never match.
int REDAString_compareWithPattern(const char *left, const char *right);
// 0 when right, if a pattern, matches value under flags, or, if not, equals value.
int REDAString_compareWithPatternFlags(const char *value, const char *right, int flags);

// 0 when some text could match both patterns, 1 when not. May answer 0 for patterns that share
// no text; answers 1 only when none can match both.
int REDAString_patternsIntersect(const char *left, const char *right, int flags);
// Tail test of a starred segment: the pattern after the "*" up to the end of its segment, against
// the other pattern's current segment, aligned at their ends. 1 when compatible. Both ranges
// start at element boundaries of zero-terminated patterns.
int REDAString_patternTailsIntersect(const char *starredTail, int32_t starredLength, const char *otherSegment,
                                     int32_t otherLength, int flags);
// Both arguments: the bracket text after "[". 1 when some character (other than the separator
// in pathname mode) is accepted by both, as REDAString_rangeMatch reads them; 0 when not or when
// either has no "]".
int REDAString_bracketsIntersect(const char *left, const char *right, int flags);

// 1 with *expression set on success; 0 with *expression untouched on failure (logged).
// parameters: NULL for a publisher-side expression, which then may not refer to parameters.
int REDAString_parseSQLExpression(REDAStringSQLTerm **expression, const char *text, char separator,
                                  const REDAStringSQLParameters *parameters);
void REDAString_deleteSQLExpression(REDAStringSQLTerm *expression);
// 1 when some sample could satisfy both expressions (or either fails to parse), 0 when none can.
int REDAString_sqlExpressionsIntersect(const char *writerExpression, const char *readerExpression,
                                       char separator, const REDAStringSQLParameters *readerParameters);
// Two terms on one field: 1 when both can hold for one value, 0 when provably not.
int REDAString_termsIntersect(const REDAStringSQLTerm *first, const REDAStringSQLTerm *second);
// 1 when the text is a number as the filter intersection reads one; *isFloatingPoint (when
// not NULL) is set when it holds a "." or an exponent.
int REDAString_isNumber(const char *text, int *isFloatingPoint);

// Debug printers through QAVLog_print.
void REDAString_printHex(const void *bytes, int32_t length);
void REDAString_printSpaces(int n);
void REDAString_printIndent(int n);  // n steps of three blanks
