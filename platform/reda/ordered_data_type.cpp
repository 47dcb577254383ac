/*
 * Compares, prints and formats keys seen as runs of 32-bit words, and fills the record that hands
 * such functions to containers. The fixed-size comparators, printers and formatters are thin
 * wrappers that pass a word count or room to shared helpers, and those read words through one
 * alignment-free accessor. Pointer and text keys bypass that accessor. A container gets its
 * comparator either by naming one or from the key size, and then calls it through the record or a
 * stored function pointer. No function here keeps state between calls.
 */
#include "platform/reda/ordered_data_type.h"

#include <cstdio>
#include <cstring>

#include "platform/log/common_messages.h"
#include "platform/log/log.h"
#include "platform/reda/string.h"

namespace {

constexpr uint32_t REDAOrderedDataType_SUBMODULE = 0x80;

// Keys sit at any offset of a record, so words are read without assuming alignment.
uint32_t REDAOrderedDataType_word(const void *key, int index) {
    // index counts words, not bytes: index 2 reads bytes 8 to 11 of the key. The copy keeps the
    // machine's own byte order.
    uint32_t word;
    memcpy(&word, (const char *)key + index * sizeof(word), sizeof(word));
    return word;
}

// The first differing word decides, so {1, 9} orders before {2, 0}. A memcmp would not give this
// order on a little-endian machine, where 0x100 is stored with a zero byte first and would sort
// before 1.
int32_t REDAOrderedDataType_compareWords(const void *left, const void *right, int wordCount) {
    for (int i = 0; i < wordCount; ++i) {
        const uint32_t l = REDAOrderedDataType_word(left, i);
        const uint32_t r = REDAOrderedDataType_word(right, i);
        if (l != r) {
            return l < r ? -1 : 1;
        }
    }
    return 0;
}

// Compares instead of subtracting, because left - right can overflow, as with INT32_MIN and 1.
int32_t REDAOrderedDataType_compareSigned(int32_t left, int32_t right) {
    return left < right ? -1 : (left > right ? 1 : 0);
}

// Prints no newline, so the value printed next lands on the same line. Without a label the indent
// is still printed.
void REDAOrderedDataType_printLabel(const char *label, int indent) {
    REDAString_printIndent(indent);
    if (label != NULL) {
        QAVLog_print("%s: ", label);
    }
}

// Writes the words in hexadecimal, separated by commas, into the caller's buffer, so the returned
// text lives only as long as that buffer.
const char *REDAOrderedDataType_formatWords(const void *value, int wordCount, int32_t room,
                                            REDATextBuffer *buffer) {
    // The test is against the longest possible text, not the actual one: a single word of value 5
    // needs four characters with its zero, yet a length of 10 is refused.
    if (buffer->length < room) {
        return NULL;
    }
    int written = 0;
    for (int i = 0; i < wordCount; ++i) {
        // snprintf returns the count without the terminating zero, so each word overwrites the
        // zero of the one before. Words take at most 10 characters plus a comma: before the fourth
        // word at most 10 + 11 + 11 = 32 are written, and the 12 left of 44 just hold the comma,
        // the word and the zero.
        written += snprintf(buffer->characters + written, (size_t)(room - written), i == 0 ? "%#X" : ",%#X",
                            REDAOrderedDataType_word(value, i));
    }
    // The length reported is the fixed room, not the length of the text; use strlen for that.
    buffer->length = room;
    return buffer->characters;
}

}  // namespace

REDAOrderedDataType *REDAOrderedDataType_define(REDAOrderedDataType *dataType, int32_t size,
                                                int32_t alignment,
                                                REDAOrderedDataTypeCompareFunction compareFunction,
                                                REDAOrderedDataTypePrintFunction printFunction) {
    const char *const METHOD_NAME = "REDAOrderedDataType_define";
    if (dataType == NULL) {
        QAVLog_logIf(QAVLog_g_maskReda, REDAOrderedDataType_SUBMODULE, QAVLog_LEVEL_ERROR, METHOD_NAME,
                     &QAVLOG_PRECONDITION_FAILURE_s, "dataType == ((void *)0)");
        QAVLog_onPreconditionFailure();
        return NULL;
    }
    // Zero passes, since it describes an absent area. The alignment and both functions are stored
    // without a check.
    if (size < 0) {
        QAVLog_logIf(QAVLog_g_maskReda, REDAOrderedDataType_SUBMODULE, QAVLog_LEVEL_ERROR, METHOD_NAME,
                     &QAVLOG_PRECONDITION_FAILURE_s, "size < 0");
        QAVLog_onPreconditionFailure();
        return NULL;
    }
    dataType->size = size;
    dataType->alignment = alignment;
    dataType->compareFunction = compareFunction;
    dataType->printFunction = printFunction;
    return dataType;
}

// The size says nothing about signedness, so four bytes give the unsigned order, in which -1 sorts
// after 1. Keys that need signed or address order must name their comparator directly.
REDAOrderedDataTypeCompareFunction REDAOrderedDataType_defineCompareFromSize(int32_t size) {
    switch (size) {
        case 4:
            return REDAOrderedDataType_compareUInt;
        case 8:
            return REDAOrderedDataType_compareUInt2;
        case 12:
            return REDAOrderedDataType_compareUInt3;
        case 16:
            return REDAOrderedDataType_compareUInt4;
        case 20:
            return REDAOrderedDataType_compareUInt5;
        case 24:
            return REDAOrderedDataType_compareUInt6;
        default:
            QAVLog_logIf(QAVLog_g_maskReda, REDAOrderedDataType_SUBMODULE, QAVLog_LEVEL_ERROR,
                         "REDAOrderedDataType_defineCompareFromSize", &QAVLOG_CREATION_FAILURE_s,
                         "unsupported size");
            // The result is never NULL, so a caller can't detect an unsupported size by testing
            // for NULL.
            return REDAOrderedDataType_compareUnsupported;
    }
}

int32_t REDAOrderedDataType_compareUInt(const void *left, const void *right) {
    return REDAOrderedDataType_compareWords(left, right, 1);
}

int32_t REDAOrderedDataType_compareUInt2(const void *left, const void *right) {
    return REDAOrderedDataType_compareWords(left, right, 2);
}

int32_t REDAOrderedDataType_compareUInt3(const void *left, const void *right) {
    return REDAOrderedDataType_compareWords(left, right, 3);
}

int32_t REDAOrderedDataType_compareUInt4(const void *left, const void *right) {
    return REDAOrderedDataType_compareWords(left, right, 4);
}

int32_t REDAOrderedDataType_compareUInt5(const void *left, const void *right) {
    return REDAOrderedDataType_compareWords(left, right, 5);
}

int32_t REDAOrderedDataType_compareUInt6(const void *left, const void *right) {
    return REDAOrderedDataType_compareWords(left, right, 6);
}

// The same bits as compareUInt reads, but with the top bit as a sign: 0xFFFFFFFF orders before 0
// here and after it there.
int32_t REDAOrderedDataType_compareInt(const void *left, const void *right) {
    return REDAOrderedDataType_compareSigned((int32_t)REDAOrderedDataType_word(left, 0),
                                             (int32_t)REDAOrderedDataType_word(right, 0));
}

// Words after the second are not read, so keys that differ only there compare equal. That lets a
// two-word prefix act as the search key.
int32_t REDAOrderedDataType_compareIntPair(const void *left, const void *right) {
    const int32_t first = REDAOrderedDataType_compareSigned((int32_t)REDAOrderedDataType_word(left, 0),
                                                            (int32_t)REDAOrderedDataType_word(right, 0));
    // The second word counts only on a tie: {-1, 5} orders before {0, 0}.
    if (first != 0) {
        return first;
    }
    return REDAOrderedDataType_compareSigned((int32_t)REDAOrderedDataType_word(left, 1),
                                             (int32_t)REDAOrderedDataType_word(right, 1));
}

// The arguments are the keys themselves and are not dereferenced. Converting to integers gives a
// defined order even for addresses from unrelated objects. The skiplist repeats this comparison
// inline, so a change here must be made there too.
int32_t REDAOrderedDataType_comparePointer(const void *left, const void *right) {
    const uintptr_t l = (uintptr_t)left;
    const uintptr_t r = (uintptr_t)right;
    return l < r ? -1 : (l > r ? 1 : 0);
}

int32_t REDAOrderedDataType_compareString(const void *left, const void *right) {
    // strcmp compares the bytes as unsigned char.
    const int result = strcmp((const char *)left, (const char *)right);
    // strcmp promises only the sign of its result, so it is reduced to -1, 0 or 1.
    return result < 0 ? -1 : (result > 0 ? 1 : 0);
}

int32_t REDAOrderedDataType_compareUnsupported(const void *, const void *) {
    QAVLog_logIf(QAVLog_g_maskReda, REDAOrderedDataType_SUBMODULE, QAVLog_LEVEL_ERROR,
                 "REDAOrderedDataType_compareUnsupported", &QAVLOG_ANY_s,
                 "NULL REDAOrderedDataType_compare - unsupported size");
    // With all keys equal, REDASkiplist_assertNodeEA on a non-empty list returns an existing node
    // instead of adding one.
    return 0;
}

// The # flag adds no prefix to zero, so 0 prints as 0 and 26 as 0X1A.
void REDAOrderedDataType_printUInt(const void *value, const char *label, int indent) {
    REDAOrderedDataType_printLabel(label, indent);
    QAVLog_print("%#X\n", REDAOrderedDataType_word(value, 0));
}

void REDAOrderedDataType_printUInt2(const void *value, const char *label, int indent) {
    REDAOrderedDataType_printLabel(label, indent);
    QAVLog_print("%#X,%#X\n", REDAOrderedDataType_word(value, 0), REDAOrderedDataType_word(value, 1));
}

// Unlike the two-word form, this one puts a blank after each comma and prints the first word in
// lower case, as in 0xab, 0XCD, 0XEF.
void REDAOrderedDataType_printUInt3(const void *value, const char *label, int indent) {
    REDAOrderedDataType_printLabel(label, indent);
    QAVLog_print("%#x, %#X, %#X\n", REDAOrderedDataType_word(value, 0), REDAOrderedDataType_word(value, 1),
                 REDAOrderedDataType_word(value, 2));
}

void REDAOrderedDataType_printUInt4(const void *value, const char *label, int indent) {
    REDAOrderedDataType_printLabel(label, indent);
    QAVLog_print("%#x, %#X, %#X, %#X\n", REDAOrderedDataType_word(value, 0),
                 REDAOrderedDataType_word(value, 1), REDAOrderedDataType_word(value, 2),
                 REDAOrderedDataType_word(value, 3));
}

void REDAOrderedDataType_printUInt5(const void *value, const char *label, int indent) {
    REDAOrderedDataType_printLabel(label, indent);
    QAVLog_print("%#x, %#X, %#X, %#X, %#X\n", REDAOrderedDataType_word(value, 0),
                 REDAOrderedDataType_word(value, 1), REDAOrderedDataType_word(value, 2),
                 REDAOrderedDataType_word(value, 3), REDAOrderedDataType_word(value, 4));
}

// The room of 11 is 0X, eight digits and the terminating zero.
const char *REDAOrderedDataType_toStringUInt(const void *value, REDATextBuffer *buffer) {
    return REDAOrderedDataType_formatWords(value, 1, REDAOrderedDataType_TO_STRING_UINT_ROOM, buffer);
}

const char *REDAOrderedDataType_toStringUInt4(const void *value, REDATextBuffer *buffer) {
    return REDAOrderedDataType_formatWords(value, 4, REDAOrderedDataType_TO_STRING_UINT4_ROOM, buffer);
}

// Five words of 10 characters, four commas and the terminating zero make the room of 55.
const char *REDAOrderedDataType_toStringUInt5(const void *value, REDATextBuffer *buffer) {
    return REDAOrderedDataType_formatWords(value, 5, REDAOrderedDataType_TO_STRING_UINT5_ROOM, buffer);
}
