// Compares, list splitting, the element-list family and the debug printers. Wildcard
// matching lives in string_pattern.cpp, the filter-expression parser in string_sql.cpp.
//
// List elements come from remote peers (partitions, filter values). An element is handed to
// the compare functions as a zero-terminated copy: in a 256-character work buffer when it fits,
// else in a heap copy, so an element of any length is compared whole and never truncated.

#include "platform/reda/string.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/log/common_messages.h"
#include "platform/log/log.h"
#include "platform/osapi/heap.h"
#include "platform/reda/ordered_data_type.h"

namespace {

// Compares and splits zero-terminated texts, searches two separator-delimited lists for a pair of
// elements that agree, and prints bytes and blanks through the log. The list searches all end in
// one nested loop that takes its compare as a function pointer; the public variants differ only in
// the adapter and parameter they hand over. That loop walks both lists with cursors, which leave
// the caller's text unchanged, and copies an element into a terminated buffer before comparing it.
// No state survives a call: the tokenizer keeps its position in the caller's cursor.
constexpr uint32_t REDAString_SUBMODULE_MASK = 0x2000;
constexpr size_t REDAString_ELEMENT_BUFFER_SIZE = 256;

// One list element as a zero-terminated text.
class REDAStringElementText {
public:
    REDAStringElementText() = default;
    // The object owns heap_, so a copy would free the same string a second time.
    REDAStringElementText(const REDAStringElementText &) = delete;
    REDAStringElementText &operator=(const REDAStringElementText &) = delete;
    ~REDAStringElementText() { QAVOsapiHeap_freeString(heap_); }

    // NULL when the element needs a heap copy and there is no memory.
    const char *set(const char *start, size_t length) {
        // The result points into this object and lasts only until the next set or the object's
        // end.
        char *target = local_;
        // The comparison leaves room for the NUL: 255 characters still fit locally, 256 go to the
        // heap as 257 bytes.
        if (length >= sizeof(local_)) {
            QAVOsapiHeap_freeString(heap_);
            // Cleared first because the return below can leave before a new string is stored, and
            // the destructor would then free the old one again.
            heap_ = nullptr;
            if (length >= (size_t)INT32_MAX || QAVOsapiHeap_allocateString(&heap_, length + 1) == nullptr) {
                return nullptr;
            }
            target = heap_;
        }
        memcpy(target, start, length);
        target[length] = '\0';
        return target;
    }

private:
    char local_[REDAString_ELEMENT_BUFFER_SIZE];
    char *heap_ = nullptr;
};

// Walks the elements of a list. The cursor is NULL once the last element was returned.
struct REDAStringListCursor {
    const char *next;
};

REDAStringListCursor REDAString_startList(const char *list) {
    return REDAStringListCursor{(list[0] == '\'') ? list + 1 : list};
}

// The element's start and its length without a final quote; false when the list is done.
bool REDAString_nextElement(REDAStringListCursor *cursor, char separator, const char **start,
                            size_t *length) {
    if (cursor->next == nullptr) {
        return false;
    }
    int32_t elementLength = 0;
    *start = cursor->next;
    // A separator at the very end leaves the cursor on the empty text, not NULL, so "a," walks as
    // two elements, a and an empty one, although REDAString_getTokenCount gives 1 for it.
    cursor->next = REDAString_splitFirstToken(&elementLength, cursor->next, separator);
    *length = (size_t)elementLength;
    // Only the list's first quote is skipped at a start, so 'a','b' yields a and then 'b with its
    // opening quote kept.
    if (*length > 0 && (*start)[*length - 1] == '\'') {
        --*length;
    }
    return true;
}

bool REDAString_rangeIsPattern(const char *text, size_t length) {
    size_t backslashes = 0;
    for (size_t i = 0; i < length; ++i) {
        char c = text[i];
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // An odd run of backslashes escapes the character: \* is no wildcard, while in \\* the
        // backslashes pair up and the star counts.
        if ((c == '[' || c == '*' || c == '?' || c == '!') && backslashes % 2 == 0) {
            return true;
        }
        backslashes = 0;
    }
    return false;
}

// Adapts the two-argument compare to REDAStringElementCompareFunction; the unnamed parameter is
// ignored.
int REDAString_compareStringElements(const char *left, const char *right, int) {
    return REDAOrderedDataType_compareString(left, right);
}

int REDAString_compareWithPatternElements(const char *left, const char *right, int) {
    return REDAString_compareWithPattern(left, right);
}

int REDAString_compareWithPatternFlagsElements(const char *left, const char *right, int flags) {
    return REDAString_compareWithPatternFlags(left, right, flags);
}

// Long runs are printed in pieces so no single print exceeds a log line.
void REDAString_printBlanks(long long count) {
    constexpr int chunk = 64;
    while (count > 0) {
        // The "%*s" width must be an int, so count is narrowed only after it is capped: 150 blanks
        // print as 64, 64 and 22. Zero or a negative count prints nothing.
        int now = (count > chunk) ? chunk : (int)count;
        QAVLog_print("%*s", now, "");
        count -= now;
    }
}

}  // namespace

char *REDAString_duplicate(const char *text) {
    if (text == nullptr) {
        return nullptr;
    }
    size_t length = strlen(text);
    char *copy = nullptr;
    if (length >= (size_t)INT32_MAX || QAVOsapiHeap_allocateString(&copy, length + 1) == nullptr) {
        return nullptr;
    }
    memcpy(copy, text, length + 1);
    return copy;
}

int REDAString_compareNoCase(const char *left, const char *right) {
    // toupper is defined only for unsigned char values and EOF, so a plain char above 0x7F could
    // be passed as an invalid negative number.
    const unsigned char *l = (const unsigned char *)left;
    const unsigned char *r = (const unsigned char *)right;
    for (;; ++l, ++r) {
        int difference = toupper(*l) - toupper(*r);
        // Testing the left side for the end is enough: if only the right text ends here, the
        // difference is already nonzero.
        if (difference != 0 || *l == '\0') {
            return difference;
        }
    }
}

int REDAString_compareNoCaseN(const char *left, const char *right, int32_t n) {
    const unsigned char *l = (const unsigned char *)left;
    const unsigned char *r = (const unsigned char *)right;
    // Stays 0 when n is zero or negative, so such a call reports equality.
    int difference = 0;
    for (int32_t i = 0; i < n; ++i) {
        difference = toupper(l[i]) - toupper(r[i]);
        if (difference != 0 || l[i] == '\0') {
            break;
        }
    }
    return difference;
}

const char *REDAString_splitFirstToken(int32_t *length, const char *text, char separator) {
    const char *p = text;
    while (*p != '\0' && *p != separator) {
        ++p;
    }
    *length = (int32_t)(p - text);
    return (*p == '\0') ? nullptr : p + 1;
}

char *REDAString_splitFirstToken(int32_t *length, char *text, char separator) {
    // The cast to const char * selects the other overload; without it this function would call
    // itself forever.
    return const_cast<char *>(REDAString_splitFirstToken(length, (const char *)text, separator));
}

int32_t REDAString_getTokenCount(const char *text, char separator) {
    if (text[0] == '\0') {
        return 0;
    }
    int32_t count = 1;
    const char *p = text;
    for (; *p != '\0'; ++p) {
        if (*p == separator) {
            ++count;
        }
    }
    // The empty text has returned above, so p[-1] exists. For "a,b," the count reaches 3 and drops
    // to 2; only one final separator is discounted, so "a,," gives 2.
    if (p[-1] == separator) {
        --count;
    }
    return count;
}

char *REDAString_nextToken(char *text, const char *delimiters, char **cursor) {
    char *start = (text != nullptr) ? text : *cursor;
    if (start == nullptr) {
        return nullptr;
    }
    // Leading delimiters are skipped as a run, so empty tokens are never returned: "a,,b" gives a,
    // then b.
    start += strspn(start, delimiters);
    if (*start == '\0') {
        *cursor = start;
        return nullptr;
    }
    char *end = start + strcspn(start, delimiters);
    if (*end != '\0') {
        *end = '\0';
        // Steps past the NUL just written; at the real end of the text the cursor stays on the
        // terminator, so the next call returns NULL.
        ++end;
    }
    *cursor = end;
    return start;
}

int REDAString_toUnsignedShort(const char *text, uint16_t *value) {
    char *end = nullptr;
    long parsed = strtol(text, &end, 10);
    // The unsigned cast rejects negatives with the same test, as -1 becomes a huge value. Text
    // after the digits is ignored, so "80x" gives 80.
    if (end == text || (unsigned long)parsed > 0xFFFFUL) {
        return 0;
    }
    *value = (uint16_t)parsed;
    return 1;
}

bool REDAString_isPattern(const char *text) {
    if (text == nullptr) {
        QAVLog_logIf(QAVLog_g_maskReda, REDAString_SUBMODULE_MASK, QAVLog_LEVEL_ERROR, "REDAString_isPattern",
                     &QAVLOG_NULL_OBJECT);
        return false;
    }
    return REDAString_rangeIsPattern(text, strlen(text));
}

bool REDAString_listHasPatternsOnly(const char *list, char separator) {
    REDAStringListCursor cursor = REDAString_startList(list);
    const char *start = nullptr;
    size_t length = 0;
    // An empty list still yields one empty element, which is no pattern, so the answer is false.
    while (REDAString_nextElement(&cursor, separator, &start, &length)) {
        if (!REDAString_rangeIsPattern(start, length)) {
            return false;
        }
    }
    return true;
}

int REDAString_listsHaveCommonElementWith(const char *listA, const char *listB, char separator,
                                          REDAStringElementCompareFunction compare, int parameter) {
    // Two buffers are needed because elementB must stay valid while the inner loop refills bufferA
    // and reuses start and length.
    REDAStringElementText bufferA;
    REDAStringElementText bufferB;
    REDAStringListCursor cursorB = REDAString_startList(listB);
    const char *start = nullptr;
    size_t length = 0;
    while (REDAString_nextElement(&cursorB, separator, &start, &length)) {
        // Without memory for a long element, that element matches nothing.
        const char *elementB = bufferB.set(start, length);
        if (elementB == nullptr) {
            continue;
        }
        REDAStringListCursor cursorA = REDAString_startList(listA);
        while (REDAString_nextElement(&cursorA, separator, &start, &length)) {
            const char *elementA = bufferA.set(start, length);
            // The element of A is passed first, which matters to compares that treat their sides
            // differently.
            if (elementA != nullptr && compare(elementA, elementB, parameter) == 0) {
                return 1;
            }
        }
    }
    return 0;
}

int REDAString_listsHaveCommonElement(const char *listA, const char *listB, char separator) {
    return REDAString_listsHaveCommonElementWith(listA, listB, separator, REDAString_compareStringElements,
                                                 0);
}

int REDAString_listsHaveMatchingElement(const char *listA, const char *listB, char separator) {
    return REDAString_listsHaveCommonElementWith(listA, listB, separator,
                                                 REDAString_compareWithPatternElements, 0);
}

// Wildcards count only in listB: "ab" against "a*" gives 1, but with the lists swapped the star is
// plain text and the result is 0.
int REDAString_listsHaveMatchingElementWithFlags(const char *listA, const char *listB, char separator,
                                                 int flags) {
    return REDAString_listsHaveCommonElementWith(listA, listB, separator,
                                                 REDAString_compareWithPatternFlagsElements, flags);
}

int REDAString_compareWithPattern(const char *left, const char *right) {
    bool leftIsPattern = REDAString_isPattern(left);
    bool rightIsPattern = REDAString_isPattern(right);
    // Even two identical patterns, such as a* and a*, give 1 here.
    if (leftIsPattern && rightIsPattern) {
        return 1;
    }
    if (leftIsPattern) {
        return REDAString_fnmatch(left, right, 0);
    }
    if (rightIsPattern) {
        return REDAString_fnmatch(right, left, 0);
    }
    return strcmp(left, right);
}

int REDAString_compareWithPatternFlags(const char *value, const char *right, int flags) {
    if (REDAString_isPattern(right)) {
        return REDAString_fnmatch(right, value, flags);
    }
    return strcmp(value, right);
}

void REDAString_printHex(const void *bytes, int32_t length) {
    // Unsigned bytes keep 0xFF from being sign-extended when passed to the print; the bytes 0A FF
    // come out as 0x0aff.
    const unsigned char *b = (const unsigned char *)bytes;
    QAVLog_print("0x");
    for (int32_t i = 0; i < length; ++i) {
        QAVLog_print("%.2x", b[i]);
    }
}

void REDAString_printSpaces(int n) {
    REDAString_printBlanks(n);
}

void REDAString_printIndent(int n) {
    // The product is formed as long long, since 3 * n overflows an int once n exceeds 715827882.
    REDAString_printBlanks(3LL * n);
}
