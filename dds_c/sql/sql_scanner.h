#pragma once
// The scanner of the SQL filter language: a longest-match scanner with three start states
// (normal, inside a string literal, inside a member path) over a table of token rules.
//
// One scanner instance reads one text (an expression, or the joined parameter values) and is
// destroyed by its user on every path. It keeps no global state, so compilations on several
// threads each use their own. The scanner copies the text it is given and never writes into
// that copy, so the pointers a token carries (string and path boundaries) stay valid, and the
// text after them intact, until the instance is destroyed.

#include <cstddef>
#include <cstdint>

// Token codes, as the parser's tables index them. 0 is the end of the input; a negative code
// means the scanner could not read at all (no buffer), which every caller treats as a failure.
enum DDS_SqlFilterToken {
    DDS_SQLFILTER_TOKEN_ERROR = -1,
    DDS_SQLFILTER_TOKEN_END = 0,
    DDS_SQLFILTER_TOKEN_AND,
    DDS_SQLFILTER_TOKEN_OR,
    DDS_SQLFILTER_TOKEN_NOT,
    DDS_SQLFILTER_TOKEN_BETWEEN,
    DDS_SQLFILTER_TOKEN_LIKE,
    DDS_SQLFILTER_TOKEN_MATCH,
    DDS_SQLFILTER_TOKEN_TRUE,
    DDS_SQLFILTER_TOKEN_FALSE,
    DDS_SQLFILTER_TOKEN_LPAREN,
    DDS_SQLFILTER_TOKEN_RPAREN,
    DDS_SQLFILTER_TOKEN_EQ,
    DDS_SQLFILTER_TOKEN_NE,
    DDS_SQLFILTER_TOKEN_LT,
    DDS_SQLFILTER_TOKEN_LE,
    DDS_SQLFILTER_TOKEN_GT,
    DDS_SQLFILTER_TOKEN_GE,
    DDS_SQLFILTER_TOKEN_COLON,
    DDS_SQLFILTER_TOKEN_INT32_LITERAL,
    DDS_SQLFILTER_TOKEN_INT64_LITERAL,
    DDS_SQLFILTER_TOKEN_FLOAT_LITERAL,
    DDS_SQLFILTER_TOKEN_STRING_BEGIN,
    DDS_SQLFILTER_TOKEN_STRING_END,
    DDS_SQLFILTER_TOKEN_PARAMETER,
    DDS_SQLFILTER_TOKEN_PATH_BEGIN,
    DDS_SQLFILTER_TOKEN_PATH_END,
    DDS_SQLFILTER_TOKEN_COUNT  // number of terminal codes, the end included
};

// Start states.
enum DDS_SqlFilterStartState {
    DDS_SQLFILTER_STATE_NORMAL = 0,
    DDS_SQLFILTER_STATE_STRING,  // after the opening quote of a string literal
    DDS_SQLFILTER_STATE_PATH     // after the first character of a member path
};

// The value of a token: INT32_LITERAL and PARAMETER the integer, INT64_LITERAL the 64-bit
// integer, FLOAT_LITERAL the double; STRING_BEGIN the character after the opening quote,
// STRING_END the closing quote, PATH_BEGIN the path's first character, PATH_END the first
// character after the path (all pointers into the scanner's copy of the text).
typedef union DDS_SqlFilterTokenValue {
    int32_t int32_value;
    int64_t int64_value;
    double double_value;
    const char *text;
} DDS_SqlFilterTokenValue;

// An input buffer: the text followed by two NUL characters (the scanner stops at the first).
typedef struct DDS_SqlFilterBuffer {
    char *base;
    size_t size;      // octets at base, the two NULs included
    size_t position;  // next octet to read
    int owned;        // the scanner made the copy and frees it
} DDS_SqlFilterBuffer;

typedef struct DDS_SqlFilterScanner {
    DDS_SqlFilterBuffer **buffers;  // the stack of input buffers; the top one is read
    size_t buffer_count;
    size_t buffer_capacity;
    int start_state;     // DDS_SqlFilterStartState
    size_t token_start;  // offset of the last token in the current buffer
    size_t token_length;
} DDS_SqlFilterScanner;

// 0, EINVAL without an out argument, ENOMEM when the instance cannot be allocated (also in errno).
int DDS_SqlFilterlex_init(DDS_SqlFilterScanner **scanner);
// Frees the instance and every buffer it made. 0.
int DDS_SqlFilterlex_destroy(DDS_SqlFilterScanner *scanner);

// A new buffer with room for size characters, all NUL until the caller writes its text at base
// (the two NULs after them stay), read next; the scanner frees it. NULL, logged, when memory
// runs out.
DDS_SqlFilterBuffer *DDS_SqlFilter_create_buffer(size_t size, DDS_SqlFilterScanner *scanner);
// Copies the NUL-terminated text into a new buffer (followed by two NULs) and reads it next.
// NULL, logged, when memory runs out.
DDS_SqlFilterBuffer *DDS_SqlFilter_scan_string(const char *text, DDS_SqlFilterScanner *scanner);
// The same for length octets at bytes (a NUL among them ends the input there).
DDS_SqlFilterBuffer *DDS_SqlFilter_scan_bytes(const char *bytes, size_t length,
                                              DDS_SqlFilterScanner *scanner);
// Reads the caller's buffer of size octets whose last two are NUL, in place; the caller keeps
// it alive and unchanged until the scanner is destroyed. NULL, logged, for a buffer without
// its two NULs.
DDS_SqlFilterBuffer *DDS_SqlFilter_scan_buffer(char *base, size_t size, DDS_SqlFilterScanner *scanner);

// The next token of the current buffer and its value.
int DDS_SqlFilterlex(DDS_SqlFilterTokenValue *value, DDS_SqlFilterScanner *scanner);

// The text of the token DDS_SqlFilterlex returned last (its first character and length):
// for PATH_END and the end of input an empty text at the position where it was seen.
const char *DDS_SqlFilterget_text(const DDS_SqlFilterScanner *scanner, size_t *length);
