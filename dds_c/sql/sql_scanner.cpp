// The SQL filter scanner. In the normal state every rule of the token table is tried at the
// current position and the longest match wins; on a tie the rule listed first wins, which is
// how an integer beats the float rule over the same text ("5", "0x1E5"). A word ends where an
// identifier cannot go on: a keyword or a literal that begins with a letter wins only when no
// letter, digit or "_" follows it, else the text is a member path ("order", "notes", "e5x"
// are members; "not(" and "e5 " are NOT and the float 0.0).
//
// A character no rule takes ends the input: the parser sees the expression as ending just
// before it ("x = 1 # note" is "x = 1"). The parameter reader tells such an end from the real
// one by the character at the end token's position.
//
// The string and path states only span text: the string state ends at the closing quote,
// the path state at the first character that cannot continue a path, which it leaves to be
// scanned again in the normal state.

#include "dds_c/sql/sql_scanner.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "dds_c/sql/sql_filter.h"

namespace {

// ---- character classes (7-bit only: an octet of 128 or more belongs to none) ----

bool DDS_SqlFilterScanner_isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool DDS_SqlFilterScanner_isHexDigit(char c) {
    return DDS_SqlFilterScanner_isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool DDS_SqlFilterScanner_isLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A character that lets a member name go on after a word.
bool DDS_SqlFilterScanner_continuesIdentifier(char c) {
    return DDS_SqlFilterScanner_isLetter(c) || DDS_SqlFilterScanner_isDigit(c) || c == '_';
}

bool DDS_SqlFilterScanner_isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n';
}

size_t DDS_SqlFilterScanner_digitRun(const char *p) {
    size_t n = 0;
    while (DDS_SqlFilterScanner_isDigit(p[n])) {
        ++n;
    }
    return n;
}

size_t DDS_SqlFilterScanner_hexRun(const char *p) {
    size_t n = 0;
    while (DDS_SqlFilterScanner_isHexDigit(p[n])) {
        ++n;
    }
    return n;
}

size_t DDS_SqlFilterScanner_signLength(const char *p) {
    return (*p == '+' || *p == '-') ? 1 : 0;
}

// ---- matchers of the token table: the length of the longest match at p, 0 for none ----
// p is always NUL-terminated (the buffer ends in two NULs) and no class holds NUL, so no
// matcher reads past the end.

size_t DDS_SqlFilterScanner_matchWord(const char *p, const char *word) {
    size_t n = 0;
    for (; word[n] != '\0'; ++n) {
        char c = p[n];
        if (c >= 'a' && c <= 'z') {
            c = (char)(c - 'a' + 'A');
        }
        if (c != word[n]) {
            return 0;
        }
    }
    return n;
}

size_t DDS_SqlFilterScanner_matchAnd(const char *p) {
    return DDS_SqlFilterScanner_matchWord(p, "AND");
}
size_t DDS_SqlFilterScanner_matchOr(const char *p) {
    return DDS_SqlFilterScanner_matchWord(p, "OR");
}
size_t DDS_SqlFilterScanner_matchNot(const char *p) {
    return DDS_SqlFilterScanner_matchWord(p, "NOT");
}
size_t DDS_SqlFilterScanner_matchBetween(const char *p) {
    return DDS_SqlFilterScanner_matchWord(p, "BETWEEN");
}
size_t DDS_SqlFilterScanner_matchLike(const char *p) {
    return DDS_SqlFilterScanner_matchWord(p, "LIKE");
}
size_t DDS_SqlFilterScanner_matchMatch(const char *p) {
    return DDS_SqlFilterScanner_matchWord(p, "MATCH");
}
size_t DDS_SqlFilterScanner_matchTrue(const char *p) {
    return DDS_SqlFilterScanner_matchWord(p, "TRUE");
}
size_t DDS_SqlFilterScanner_matchFalse(const char *p) {
    return DDS_SqlFilterScanner_matchWord(p, "FALSE");
}
size_t DDS_SqlFilterScanner_matchLparen(const char *p) {
    return *p == '(' ? 1 : 0;
}
size_t DDS_SqlFilterScanner_matchRparen(const char *p) {
    return *p == ')' ? 1 : 0;
}
size_t DDS_SqlFilterScanner_matchEq(const char *p) {
    return *p == '=' ? 1 : 0;
}
size_t DDS_SqlFilterScanner_matchNe(const char *p) {
    return (p[0] == '<' && p[1] == '>') ? 2 : 0;
}
size_t DDS_SqlFilterScanner_matchLt(const char *p) {
    return *p == '<' ? 1 : 0;
}
size_t DDS_SqlFilterScanner_matchLe(const char *p) {
    return (p[0] == '<' && p[1] == '=') ? 2 : 0;
}
size_t DDS_SqlFilterScanner_matchGt(const char *p) {
    return *p == '>' ? 1 : 0;
}
size_t DDS_SqlFilterScanner_matchGe(const char *p) {
    return (p[0] == '>' && p[1] == '=') ? 2 : 0;
}
size_t DDS_SqlFilterScanner_matchColon(const char *p) {
    return *p == ':' ? 1 : 0;
}
size_t DDS_SqlFilterScanner_matchQuote(const char *p) {
    return *p == '\'' ? 1 : 0;
}

// [+-]?0[xX][0-9A-Fa-f]+: the length, 0 when the text is not in this form.
size_t DDS_SqlFilterScanner_matchHexInteger(const char *p) {
    size_t s = DDS_SqlFilterScanner_signLength(p);
    if (p[s] != '0' || (p[s + 1] != 'x' && p[s + 1] != 'X')) {
        return 0;
    }
    size_t hex = DDS_SqlFilterScanner_hexRun(p + s + 2);
    return hex == 0 ? 0 : s + 2 + hex;
}

// [+-]?[0-9]+ or [+-]?0[xX][0-9A-Fa-f]+
size_t DDS_SqlFilterScanner_matchInt32(const char *p) {
    size_t s = DDS_SqlFilterScanner_signLength(p);
    size_t decimal = DDS_SqlFilterScanner_digitRun(p + s);
    if (decimal == 0) {
        return 0;
    }
    size_t hex = DDS_SqlFilterScanner_matchHexInteger(p);
    return hex > s + decimal ? hex : s + decimal;
}

// The integer forms followed by "l" or "L".
size_t DDS_SqlFilterScanner_matchInt64(const char *p) {
    size_t n = DDS_SqlFilterScanner_matchInt32(p);
    return (n > 0 && (p[n] == 'l' || p[n] == 'L')) ? n + 1 : 0;
}

// [eE][+-]?[0-9]+ or [pP][+-]0[xX]?[0-9A-Fa-f]+ at p: its length, 0 for none.
size_t DDS_SqlFilterScanner_matchExponent(const char *p) {
    if (p[0] == 'e' || p[0] == 'E') {
        size_t s = DDS_SqlFilterScanner_signLength(p + 1);
        size_t digits = DDS_SqlFilterScanner_digitRun(p + 1 + s);
        return digits == 0 ? 0 : 1 + s + digits;
    }
    if ((p[0] == 'p' || p[0] == 'P') && (p[1] == '+' || p[1] == '-') && p[2] == '0') {
        size_t best = 0;
        size_t hex = DDS_SqlFilterScanner_hexRun(p + 3);  // without the optional x
        if (hex > 0) {
            best = 3 + hex;
        }
        if (p[3] == 'x' || p[3] == 'X') {
            hex = DDS_SqlFilterScanner_hexRun(p + 4);
            if (hex > 0 && 4 + hex > best) {
                best = 4 + hex;
            }
        }
        return best;
    }
    return 0;
}

// A mantissa ending at end, then the optional exponent and suffix: the total length.
size_t DDS_SqlFilterScanner_extendFloat(const char *p, size_t end) {
    end += DDS_SqlFilterScanner_matchExponent(p + end);
    if (p[end] == 'l' || p[end] == 'L') {
        ++end;
    }
    return end;
}

size_t DDS_SqlFilterScanner_longer(size_t a, size_t b) {
    return a > b ? a : b;
}

// [+-]?([0-9]*|[0-9]*\.[0-9]+|0[xX][0-9]*(\.[0-9]+)?)(exponent)?[lL]?, not empty and not a
// single letter. A shorter digit run could never be followed by an exponent or suffix (the
// next character would be a digit), so each alternative only needs its full runs.
size_t DDS_SqlFilterScanner_matchFloat(const char *p) {
    size_t s = DDS_SqlFilterScanner_signLength(p);
    size_t digits = DDS_SqlFilterScanner_digitRun(p + s);
    size_t best = DDS_SqlFilterScanner_extendFloat(p, s + digits);
    size_t dot = s + digits;
    if (p[dot] == '.') {
        size_t fraction = DDS_SqlFilterScanner_digitRun(p + dot + 1);
        if (fraction > 0) {
            best = DDS_SqlFilterScanner_longer(best, DDS_SqlFilterScanner_extendFloat(p, dot + 1 + fraction));
        }
    }
    if (p[s] == '0' && (p[s + 1] == 'x' || p[s + 1] == 'X')) {
        size_t hexEnd = s + 2 + DDS_SqlFilterScanner_digitRun(p + s + 2);
        best = DDS_SqlFilterScanner_longer(best, DDS_SqlFilterScanner_extendFloat(p, hexEnd));
        if (p[hexEnd] == '.') {
            size_t fraction = DDS_SqlFilterScanner_digitRun(p + hexEnd + 1);
            if (fraction > 0) {
                best = DDS_SqlFilterScanner_longer(
                    best, DDS_SqlFilterScanner_extendFloat(p, hexEnd + 1 + fraction));
            }
        }
    }
    if (best == 1 && DDS_SqlFilterScanner_isLetter(p[0])) {
        return 0;
    }
    return best;
}

size_t DDS_SqlFilterScanner_matchParameter(const char *p) {
    if (p[0] != '%' || !DDS_SqlFilterScanner_isDigit(p[1])) {
        return 0;
    }
    return DDS_SqlFilterScanner_isDigit(p[2]) ? 3 : 2;
}

size_t DDS_SqlFilterScanner_matchPathBegin(const char *p) {
    return (DDS_SqlFilterScanner_isLetter(*p) || *p == '_') ? 1 : 0;
}

// ---- literal values ----

// Digits read as an unsigned magnitude that saturates at 4294967295; the sign then negates it
// modulo 2^32 unless it saturated.
int32_t DDS_SqlFilterScanner_int32Value(const char *p, size_t length) {
    size_t s = DDS_SqlFilterScanner_signLength(p);
    bool hex = DDS_SqlFilterScanner_matchHexInteger(p) == length;
    uint32_t base = hex ? 16 : 10;
    uint64_t magnitude = 0;
    for (size_t i = s + (hex ? 2 : 0); i < length; ++i) {
        char c = p[i];
        uint32_t digit = DDS_SqlFilterScanner_isDigit(c) ? (uint32_t)(c - '0')
                         : (c >= 'a' && c <= 'f')        ? (uint32_t)(c - 'a' + 10)
                                                         : (uint32_t)(c - 'A' + 10);
        magnitude = magnitude * base + digit;
        if (magnitude > 0xFFFFFFFFull) {
            return (int32_t)0xFFFFFFFFu;
        }
    }
    uint32_t bits = (uint32_t)magnitude;
    if (p[0] == '-') {
        bits = 0u - bits;
    }
    return (int32_t)bits;
}

// Digits accumulated into 64 bits with wrap-around; the suffix is not part of the number.
int64_t DDS_SqlFilterScanner_int64Value(const char *p, size_t length) {
    size_t digitsEnd = length - 1;  // without the l or L
    size_t s = DDS_SqlFilterScanner_signLength(p);
    bool hex = DDS_SqlFilterScanner_matchHexInteger(p) == digitsEnd;
    uint64_t base = hex ? 16 : 10;
    uint64_t value = 0;
    for (size_t i = s + (hex ? 2 : 0); i < digitsEnd; ++i) {
        char c = p[i];
        uint64_t digit = DDS_SqlFilterScanner_isDigit(c) ? (uint64_t)(c - '0')
                         : (c >= 'a' && c <= 'f')        ? (uint64_t)(c - 'a' + 10)
                                                         : (uint64_t)(c - 'A' + 10);
        value = value * base + digit;
    }
    if (p[0] == '-') {
        value = 0u - value;
    }
    return (int64_t)value;
}

// Where from_chars finds a value beyond the double range: the decimal exponent of its leading
// digit tells overflow (infinity) from underflow (zero). [mantissa, end) holds digits, at most
// one point, then perhaps an exponent.
double DDS_SqlFilterScanner_outOfRange(const char *mantissa, const char *end, bool negative) {
    int64_t integerDigits = 0;
    int64_t leading = -1;  // index of the first non-zero digit among all digits
    int64_t index = 0;
    bool afterPoint = false;
    const char *q = mantissa;
    for (; q < end && (DDS_SqlFilterScanner_isDigit(*q) || *q == '.'); ++q) {
        if (*q == '.') {
            afterPoint = true;
            continue;
        }
        if (leading < 0 && *q != '0') {
            leading = index;
        }
        if (!afterPoint) {
            ++integerDigits;
        }
        ++index;
    }
    int64_t exponent = 0;
    if (q < end) {  // [eE][+-]?[0-9]+
        ++q;
        bool minus = *q == '-';
        if (*q == '+' || *q == '-') {
            ++q;
        }
        for (; q < end && exponent < ((int64_t)1 << 40); ++q) {
            exponent = exponent * 10 + (*q - '0');
        }
        if (minus) {
            exponent = -exponent;
        }
    }
    double huge = (leading >= 0 && integerDigits - 1 - leading + exponent > 0) ? HUGE_VAL : 0.0;
    return negative ? -huge : huge;
}

// The longest prefix that is a decimal floating-point number, rounded to the nearest double;
// 0.0 when there is none. Whatever follows it (a hexadecimal part, a p exponent, the suffix)
// is ignored. Read without the locale: a filter means the same everywhere.
double DDS_SqlFilterScanner_floatValue(const char *p, size_t length) {
    const char *end = p + length;
    size_t s = DDS_SqlFilterScanner_signLength(p);
    const char *mantissa = p + s;
    const char *q = mantissa;
    size_t digits = 0;
    while (q < end && DDS_SqlFilterScanner_isDigit(*q)) {
        ++q;
        ++digits;
    }
    if (q + 1 < end && *q == '.' && DDS_SqlFilterScanner_isDigit(q[1])) {
        ++q;
        while (q < end && DDS_SqlFilterScanner_isDigit(*q)) {
            ++q;
            ++digits;
        }
    }
    if (digits == 0) {
        return 0.0;
    }
    if (q < end && (*q == 'e' || *q == 'E')) {
        const char *e = q + 1;
        if (e < end && (*e == '+' || *e == '-')) {
            ++e;
        }
        if (e < end && DDS_SqlFilterScanner_isDigit(*e)) {
            while (e < end && DDS_SqlFilterScanner_isDigit(*e)) {
                ++e;
            }
            q = e;
        }
    }
    double value = 0.0;
    std::from_chars_result result = std::from_chars(mantissa, q, value, std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range) {
        return DDS_SqlFilterScanner_outOfRange(mantissa, q, p[0] == '-');
    }
    return p[0] == '-' ? -value : value;
}

// ---- the token table of the normal state ----

typedef size_t (*DDS_SqlFilterScanner_Matcher)(const char *p);

enum DDS_SqlFilterScanner_Action {
    DDS_SQLFILTER_ACTION_RETURN,        // return the token
    DDS_SQLFILTER_ACTION_ENTER_STRING,  // return the token, continue in the string state
    DDS_SQLFILTER_ACTION_ENTER_PATH     // return the token, continue in the path state
};

struct DDS_SqlFilterScanner_Rule {
    int token;
    DDS_SqlFilterScanner_Matcher match;
    DDS_SqlFilterScanner_Action action;
};

// In order of priority for texts of equal length.
const DDS_SqlFilterScanner_Rule DDS_SQLFILTER_NORMAL_RULES[] = {
    {DDS_SQLFILTER_TOKEN_AND, DDS_SqlFilterScanner_matchAnd, DDS_SQLFILTER_ACTION_RETURN},
    {DDS_SQLFILTER_TOKEN_OR, DDS_SqlFilterScanner_matchOr, DDS_SQLFILTER_ACTION_RETURN},
    {DDS_SQLFILTER_TOKEN_NOT, DDS_SqlFilterScanner_matchNot, DDS_SQLFILTER_ACTION_RETURN},
    {DDS_SQLFILTER_TOKEN_BETWEEN, DDS_SqlFilterScanner_matchBetween, DDS_SQLFILTER_ACTION_RETURN},
    {DDS_SQLFILTER_TOKEN_LIKE, DDS_SqlFilterScanner_matchLike, DDS_SQLFILTER_ACTION_RETURN},
    {DDS_SQLFILTER_TOKEN_MATCH, DDS_SqlFilterScanner_matchMatch, DDS_SQLFILTER_ACTION_RETURN},
    {DDS_SQLFILTER_TOKEN_TRUE, DDS_SqlFilterScanner_matchTrue, DDS_SQLFILTER_ACTION_RETURN},
    {DDS_SQLFILTER_TOKEN_FALSE, DDS_SqlFilterScanner_matchFalse, DDS_SQLFILTER_ACTION_RETURN},
    {DDS_SQLFILTER_TOKEN_LPAREN, DDS_SqlFilterScanner_matchLparen, DDS_SQLFILTER_ACTION_RETURN},
    {DDS_SQLFILTER_TOKEN_RPAREN, DDS_SqlFilterScanner_matchRparen, DDS_SQLFILTER_ACTION_RETURN},
    {DDS_SQLFILTER_TOKEN_EQ, DDS_SqlFilterScanner_matchEq, DDS_SQLFILTER_ACTION_RETURN},
    {DDS_SQLFILTER_TOKEN_NE, DDS_SqlFilterScanner_matchNe, DDS_SQLFILTER_ACTION_RETURN},
    {DDS_SQLFILTER_TOKEN_LT, DDS_SqlFilterScanner_matchLt, DDS_SQLFILTER_ACTION_RETURN},
    {DDS_SQLFILTER_TOKEN_LE, DDS_SqlFilterScanner_matchLe, DDS_SQLFILTER_ACTION_RETURN},
    {DDS_SQLFILTER_TOKEN_GT, DDS_SqlFilterScanner_matchGt, DDS_SQLFILTER_ACTION_RETURN},
    {DDS_SQLFILTER_TOKEN_GE, DDS_SqlFilterScanner_matchGe, DDS_SQLFILTER_ACTION_RETURN},
    {DDS_SQLFILTER_TOKEN_COLON, DDS_SqlFilterScanner_matchColon, DDS_SQLFILTER_ACTION_RETURN},
    {DDS_SQLFILTER_TOKEN_INT32_LITERAL, DDS_SqlFilterScanner_matchInt32, DDS_SQLFILTER_ACTION_RETURN},
    {DDS_SQLFILTER_TOKEN_INT64_LITERAL, DDS_SqlFilterScanner_matchInt64, DDS_SQLFILTER_ACTION_RETURN},
    {DDS_SQLFILTER_TOKEN_FLOAT_LITERAL, DDS_SqlFilterScanner_matchFloat, DDS_SQLFILTER_ACTION_RETURN},
    {DDS_SQLFILTER_TOKEN_PARAMETER, DDS_SqlFilterScanner_matchParameter, DDS_SQLFILTER_ACTION_RETURN},
    {DDS_SQLFILTER_TOKEN_STRING_BEGIN, DDS_SqlFilterScanner_matchQuote, DDS_SQLFILTER_ACTION_ENTER_STRING},
    {DDS_SQLFILTER_TOKEN_PATH_BEGIN, DDS_SqlFilterScanner_matchPathBegin, DDS_SQLFILTER_ACTION_ENTER_PATH},
};

// The last rule: a member path, which a word that an identifier goes on after becomes.
const DDS_SqlFilterScanner_Rule &DDS_SQLFILTER_PATH_RULE =
    DDS_SQLFILTER_NORMAL_RULES[sizeof(DDS_SQLFILTER_NORMAL_RULES) / sizeof(DDS_SQLFILTER_NORMAL_RULES[0]) -
                               1];

// ---- the three start states ----

void DDS_SqlFilterScanner_setValue(int token, const char *p, size_t length, DDS_SqlFilterTokenValue *value) {
    switch (token) {
        case DDS_SQLFILTER_TOKEN_INT32_LITERAL:
            value->int32_value = DDS_SqlFilterScanner_int32Value(p, length);
            break;
        case DDS_SQLFILTER_TOKEN_INT64_LITERAL:
            value->int64_value = DDS_SqlFilterScanner_int64Value(p, length);
            break;
        case DDS_SQLFILTER_TOKEN_FLOAT_LITERAL:
            value->double_value = DDS_SqlFilterScanner_floatValue(p, length);
            break;
        case DDS_SQLFILTER_TOKEN_PARAMETER:
            value->int32_value = length == 3 ? (p[1] - '0') * 10 + (p[2] - '0') : p[1] - '0';
            break;
        case DDS_SQLFILTER_TOKEN_STRING_BEGIN:
            value->text = p + 1;
            break;
        case DDS_SQLFILTER_TOKEN_PATH_BEGIN:
            value->text = p;
            break;
        default:
            value->int64_value = 0;
            break;
    }
}

void DDS_SqlFilterScanner_markToken(DDS_SqlFilterScanner *scanner, size_t start, size_t length) {
    scanner->token_start = start;
    scanner->token_length = length;
}

int DDS_SqlFilterScanner_lexNormal(DDS_SqlFilterScanner *scanner, DDS_SqlFilterBuffer *buffer,
                                   DDS_SqlFilterTokenValue *value) {
    while (DDS_SqlFilterScanner_isSpace(buffer->base[buffer->position])) {
        ++buffer->position;
    }
    const char *p = buffer->base + buffer->position;
    const DDS_SqlFilterScanner_Rule *best = NULL;
    size_t bestLength = 0;
    if (*p != '\0') {
        for (const DDS_SqlFilterScanner_Rule &rule : DDS_SQLFILTER_NORMAL_RULES) {
            size_t length = rule.match(p);
            if (length > bestLength) {
                best = &rule;
                bestLength = length;
            }
        }
    }
    if (best != NULL && best->token != DDS_SQLFILTER_TOKEN_PATH_BEGIN && DDS_SqlFilterScanner_isLetter(*p) &&
        DDS_SqlFilterScanner_continuesIdentifier(p[bestLength])) {
        best = &DDS_SQLFILTER_PATH_RULE;
        bestLength = 1;
    }
    DDS_SqlFilterScanner_markToken(scanner, buffer->position, bestLength);
    if (best == NULL) {
        // The end of the text, or a character that no rule takes: left unread, so every
        // further call ends here too.
        value->text = p;
        return DDS_SQLFILTER_TOKEN_END;
    }
    DDS_SqlFilterScanner_setValue(best->token, p, bestLength, value);
    buffer->position += bestLength;
    if (best->action == DDS_SQLFILTER_ACTION_ENTER_STRING) {
        scanner->start_state = DDS_SQLFILTER_STATE_STRING;
    } else if (best->action == DDS_SQLFILTER_ACTION_ENTER_PATH) {
        scanner->start_state = DDS_SQLFILTER_STATE_PATH;
    }
    return best->token;
}

// Inside a string every character but the quote belongs to the literal, a line feed and
// octets above 127 included; there is no escape for a quote.
int DDS_SqlFilterScanner_lexString(DDS_SqlFilterScanner *scanner, DDS_SqlFilterBuffer *buffer,
                                   DDS_SqlFilterTokenValue *value) {
    const char *p = buffer->base + buffer->position;
    size_t n = 0;
    while (p[n] != '\'' && p[n] != '\0') {
        ++n;
    }
    buffer->position += n;
    value->text = p + n;
    if (p[n] == '\0') {
        // The literal has no end: the parse fails on the end of input.
        DDS_SqlFilterScanner_markToken(scanner, buffer->position, 0);
        return DDS_SQLFILTER_TOKEN_END;
    }
    DDS_SqlFilterScanner_markToken(scanner, buffer->position, 1);
    ++buffer->position;
    scanner->start_state = DDS_SQLFILTER_STATE_NORMAL;
    return DDS_SQLFILTER_TOKEN_STRING_END;
}

// An index "[" ... "]" that may continue a path: spaces and decimal digits (one or more), or
// "0x" / "0X" followed by spaces and hexadecimal digits (one or more). 0 when p holds none.
size_t DDS_SqlFilterScanner_matchPathIndex(const char *p) {
    if (p[0] != '[') {
        return 0;
    }
    if (p[1] == '0' && (p[2] == 'x' || p[2] == 'X')) {
        size_t n = 3;
        while (p[n] == ' ' || DDS_SqlFilterScanner_isHexDigit(p[n])) {
            ++n;
        }
        if (n > 3 && p[n] == ']') {
            return n + 1;
        }
    }
    size_t n = 1;
    while (p[n] == ' ' || DDS_SqlFilterScanner_isDigit(p[n])) {
        ++n;
    }
    return (n > 1 && p[n] == ']') ? n + 1 : 0;
}

// The path goes on over letters, digits, "_", "." and indexes. A line feed does not end it
// either: it stays part of the path's text.
int DDS_SqlFilterScanner_lexPath(DDS_SqlFilterScanner *scanner, DDS_SqlFilterBuffer *buffer,
                                 DDS_SqlFilterTokenValue *value) {
    for (;;) {
        const char *p = buffer->base + buffer->position;
        char c = *p;
        if (DDS_SqlFilterScanner_isLetter(c) || DDS_SqlFilterScanner_isDigit(c) || c == '_' || c == '.' ||
            c == '\n') {
            ++buffer->position;
            continue;
        }
        size_t index = DDS_SqlFilterScanner_matchPathIndex(p);
        if (index == 0) {
            break;
        }
        buffer->position += index;
    }
    value->text = buffer->base + buffer->position;
    DDS_SqlFilterScanner_markToken(scanner, buffer->position, 0);
    scanner->start_state = DDS_SQLFILTER_STATE_NORMAL;
    return DDS_SQLFILTER_TOKEN_PATH_END;
}

bool DDS_SqlFilterScanner_pushBuffer(DDS_SqlFilterScanner *scanner, DDS_SqlFilterBuffer *buffer) {
    if (scanner->buffer_count == scanner->buffer_capacity) {
        size_t capacity = scanner->buffer_capacity == 0 ? 1 : scanner->buffer_capacity * 2;
        void *grown = realloc(scanner->buffers, capacity * sizeof(DDS_SqlFilterBuffer *));
        if (grown == NULL) {
            return false;
        }
        scanner->buffers = (DDS_SqlFilterBuffer **)grown;
        scanner->buffer_capacity = capacity;
    }
    scanner->buffers[scanner->buffer_count++] = buffer;
    // A new buffer is read from its start in the normal state.
    scanner->start_state = DDS_SQLFILTER_STATE_NORMAL;
    scanner->token_start = 0;
    scanner->token_length = 0;
    return true;
}

}  // namespace

// The error number is returned and also left in errno, where callers of scanners of this
// kind look for it.
int DDS_SqlFilterlex_init(DDS_SqlFilterScanner **scanner) {
    if (scanner == NULL) {
        errno = EINVAL;
        return EINVAL;
    }
    *scanner = (DDS_SqlFilterScanner *)calloc(1, sizeof(DDS_SqlFilterScanner));
    if (*scanner == NULL) {
        errno = ENOMEM;
        return ENOMEM;
    }
    return 0;
}

int DDS_SqlFilterlex_destroy(DDS_SqlFilterScanner *scanner) {
    if (scanner == NULL) {
        return 0;
    }
    for (size_t i = 0; i < scanner->buffer_count; ++i) {
        if (scanner->buffers[i]->owned) {
            free(scanner->buffers[i]->base);
        }
        free(scanner->buffers[i]);
    }
    free(scanner->buffers);
    free(scanner);
    return 0;
}

DDS_SqlFilterBuffer *DDS_SqlFilter_scan_buffer(char *base, size_t size, DDS_SqlFilterScanner *scanner) {
    const char *const METHOD_NAME = "DDS_SqlFilter_scan_buffer";
    if (scanner == NULL || base == NULL || size < 2 || base[size - 2] != '\0' || base[size - 1] != '\0') {
        return NULL;
    }
    DDS_SqlFilterBuffer *buffer = (DDS_SqlFilterBuffer *)calloc(1, sizeof(DDS_SqlFilterBuffer));
    if (buffer == NULL || !DDS_SqlFilterScanner_pushBuffer(scanner, buffer)) {
        free(buffer);
        DDSLog_sqlError(METHOD_NAME, &DDS_LOG_SQLFILTER_s,
                        "out of dynamic memory in DDS_SqlFilter_scan_buffer()");
        return NULL;
    }
    buffer->base = base;
    buffer->size = size;
    return buffer;
}

DDS_SqlFilterBuffer *DDS_SqlFilter_create_buffer(size_t size, DDS_SqlFilterScanner *scanner) {
    const char *const METHOD_NAME = "DDS_SqlFilter_create_buffer";
    if (scanner == NULL) {
        return NULL;
    }
    char *base = size <= SIZE_MAX - 2 ? (char *)calloc(size + 2, 1) : NULL;
    DDS_SqlFilterBuffer *buffer = base != NULL ? DDS_SqlFilter_scan_buffer(base, size + 2, scanner) : NULL;
    if (buffer == NULL) {
        free(base);
        DDSLog_sqlError(METHOD_NAME, &DDS_LOG_SQLFILTER_s,
                        "out of dynamic memory in DDS_SqlFilter_create_buffer()");
        return NULL;
    }
    buffer->owned = 1;
    return buffer;
}

DDS_SqlFilterBuffer *DDS_SqlFilter_scan_bytes(const char *bytes, size_t length,
                                              DDS_SqlFilterScanner *scanner) {
    const char *const METHOD_NAME = "DDS_SqlFilter_scan_bytes";
    if (scanner == NULL || (bytes == NULL && length > 0) || length > SIZE_MAX - 2) {
        DDSLog_sqlError(METHOD_NAME, &DDS_LOG_SQLFILTER_s, "bad buffer in DDS_SqlFilter_scan_bytes()");
        return NULL;
    }
    DDS_SqlFilterBuffer *buffer = DDS_SqlFilter_create_buffer(length, scanner);
    if (buffer == NULL) {
        DDSLog_sqlError(METHOD_NAME, &DDS_LOG_SQLFILTER_s,
                        "out of dynamic memory in DDS_SqlFilter_scan_bytes()");
        return NULL;
    }
    if (length > 0) {
        memcpy(buffer->base, bytes, length);
    }
    return buffer;
}

DDS_SqlFilterBuffer *DDS_SqlFilter_scan_string(const char *text, DDS_SqlFilterScanner *scanner) {
    return DDS_SqlFilter_scan_bytes(text, text == NULL ? 0 : strlen(text), scanner);
}

int DDS_SqlFilterlex(DDS_SqlFilterTokenValue *value, DDS_SqlFilterScanner *scanner) {
    if (scanner == NULL || value == NULL || scanner->buffer_count == 0) {
        return DDS_SQLFILTER_TOKEN_ERROR;
    }
    DDS_SqlFilterBuffer *buffer = scanner->buffers[scanner->buffer_count - 1];
    switch (scanner->start_state) {
        case DDS_SQLFILTER_STATE_STRING:
            return DDS_SqlFilterScanner_lexString(scanner, buffer, value);
        case DDS_SQLFILTER_STATE_PATH:
            return DDS_SqlFilterScanner_lexPath(scanner, buffer, value);
        default:
            return DDS_SqlFilterScanner_lexNormal(scanner, buffer, value);
    }
}

const char *DDS_SqlFilterget_text(const DDS_SqlFilterScanner *scanner, size_t *length) {
    if (scanner == NULL || scanner->buffer_count == 0) {
        if (length != NULL) {
            *length = 0;
        }
        return NULL;
    }
    if (length != NULL) {
        *length = scanner->token_length;
    }
    return scanner->buffers[scanner->buffer_count - 1]->base + scanner->token_start;
}
