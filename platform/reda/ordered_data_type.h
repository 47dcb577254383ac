#pragma once
// How an ordered container or a table sees the bytes of its keys and record areas: their
// size and alignment, their order and how to print them; the built-in comparators and
// printers for keys made of 32-bit words, and the formatters that log lines use for keys
// and GUIDs.
//
// The skiplists, tables and cursors recognise the built-in word comparators and
// REDAOrderedDataType_comparePointer by address and may evaluate them inline: such an
// evaluation must give exactly the function's result.

#include <cstdint>

// Negative when left orders before right, 0 when equal, positive when after; the
// built-in comparators return exactly -1, 0 or 1.
typedef int32_t (*REDAOrderedDataTypeCompareFunction)(const void *left, const void *right);
// label may be NULL; indent counts steps of three blanks.
typedef void (*REDAOrderedDataTypePrintFunction)(const void *value, const char *label, int indent);

struct REDAOrderedDataType {
    int32_t size;       // bytes of a key or area; 0: the area is absent
    int32_t alignment;  // bytes, of the key or area inside a record
    REDAOrderedDataTypeCompareFunction compareFunction;
    REDAOrderedDataTypePrintFunction printFunction;  // may be NULL
};

// A caller's text buffer for the formatters.
struct REDATextBuffer {
    int32_t length;  // in: room available, terminating zero included; out: room the formatter used
    char *characters;
};

// Fills the four fields and returns dataType; NULL (nothing written) when dataType is
// NULL or size negative, after the precondition message.
REDAOrderedDataType *REDAOrderedDataType_define(REDAOrderedDataType *dataType, int32_t size,
                                                int32_t alignment,
                                                REDAOrderedDataTypeCompareFunction compareFunction,
                                                REDAOrderedDataTypePrintFunction printFunction);

// The word comparator for keys of 4, 8, ... 24 bytes; for any other size
// REDAOrderedDataType_compareUnsupported, after logging "!create unsupported size".
REDAOrderedDataTypeCompareFunction REDAOrderedDataType_defineCompareFromSize(int32_t size);

// Keys of 32-bit words compared as unsigned numbers, the first word most significant.
int32_t REDAOrderedDataType_compareUInt(const void *left, const void *right);
int32_t REDAOrderedDataType_compareUInt2(const void *left, const void *right);
int32_t REDAOrderedDataType_compareUInt3(const void *left, const void *right);
int32_t REDAOrderedDataType_compareUInt4(const void *left, const void *right);  // GUIDs
int32_t REDAOrderedDataType_compareUInt5(const void *left, const void *right);
int32_t REDAOrderedDataType_compareUInt6(const void *left, const void *right);
// One signed 32-bit word.
int32_t REDAOrderedDataType_compareInt(const void *left, const void *right);
// The first two words of a longer key, signed: positions on all records sharing the prefix.
int32_t REDAOrderedDataType_compareIntPair(const void *left, const void *right);
// Orders the two addresses themselves (as unsigned numbers), never the bytes behind them.
int32_t REDAOrderedDataType_comparePointer(const void *left, const void *right);
// A NUL-terminated text stored in the key itself, bytes unsigned, as strcmp.
int32_t REDAOrderedDataType_compareString(const void *left, const void *right);
// Logs at every call and calls all keys equal.
int32_t REDAOrderedDataType_compareUnsupported(const void *left, const void *right);

void REDAOrderedDataType_printUInt(const void *value, const char *label, int indent);
void REDAOrderedDataType_printUInt2(const void *value, const char *label, int indent);
void REDAOrderedDataType_printUInt3(const void *value, const char *label, int indent);
void REDAOrderedDataType_printUInt4(const void *value, const char *label, int indent);
void REDAOrderedDataType_printUInt5(const void *value, const char *label, int indent);

// Room each formatter needs, terminating zero included.
constexpr int32_t REDAOrderedDataType_TO_STRING_UINT_ROOM = 11;
constexpr int32_t REDAOrderedDataType_TO_STRING_UINT4_ROOM = 44;
constexpr int32_t REDAOrderedDataType_TO_STRING_UINT5_ROOM = 55;

// NULL, buffer untouched, when buffer->length is below the room; else the characters,
// with buffer->length set to the room.
const char *REDAOrderedDataType_toStringUInt(const void *value, REDATextBuffer *buffer);
const char *REDAOrderedDataType_toStringUInt4(const void *value, REDATextBuffer *buffer);
const char *REDAOrderedDataType_toStringUInt5(const void *value, REDATextBuffer *buffer);
