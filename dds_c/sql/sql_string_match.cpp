// The string-match compare of the SQL filter (MATCH and LIKE): a comma-separated list of
// values against a comma-separated list of patterns.
//
// Evaluation allocates nothing, so each element is copied into a work buffer of 256 characters
// on the stack; an element that does not fit matches nothing (the platform's list walker would
// take a heap copy for it instead, which is why it is not used here). Both lists come from
// samples and parameters of remote peers: the walk is bounded by the texts' own ends and the
// matcher never recurses.
//
// One-octet texts are matched by the platform's REDAString_fnmatch. Wide texts (and a narrow
// text meeting a wide one) are matched unit by unit by a matcher of our own that reads patterns
// exactly as REDAString_fnmatch does with the same flags; a narrow character meets a wide one
// as its octet value (0..255).

#include <cstring>

#include "dds_c/sql/sql_evaluate.h"
#include "platform/reda/string.h"

namespace {

// No escape character, and "/" is matched only by "/".
constexpr int DDS_SQLFILTER_MATCH_FLAGS = REDAString_FNMATCH_NOESCAPE | REDAString_FNMATCH_PATHNAME;
constexpr uint32_t DDS_SQLFILTER_MATCH_SEPARATOR = '/';
constexpr size_t DDS_SQLFILTER_MATCH_BUFFER_SIZE = DDS_SQLFILTER_MATCH_ELEMENT_MAX + 1;

uint32_t DDSSqlFilter_unitAt(const DDS_SqlFilterText &text, size_t i) {
    if (text.wide) {
        return static_cast<const DDS_Wchar *>(text.characters)[i];
    }
    return (unsigned char)static_cast<const char *>(text.characters)[i];
}

// Walks the elements of a list: one "'" at the very start of the list is skipped, and a "'"
// that ends an element is not part of it. The empty text is one empty element.
struct DDSSqlFilterListCursor {
    DDS_SqlFilterText text;
    size_t next;
    bool done;
};

DDSSqlFilterListCursor DDSSqlFilter_startList(const DDS_SqlFilterText &text) {
    return DDSSqlFilterListCursor{text, (DDSSqlFilter_unitAt(text, 0) == '\'') ? 1u : 0u, false};
}

bool DDSSqlFilter_nextElement(DDSSqlFilterListCursor *cursor, size_t *start, size_t *length) {
    if (cursor->done) {
        return false;
    }
    size_t end = cursor->next;
    uint32_t unit = 0;
    while ((unit = DDSSqlFilter_unitAt(cursor->text, end)) != 0 && unit != ',') {
        ++end;
    }
    *start = cursor->next;
    *length = end - cursor->next;
    if (unit == 0) {
        cursor->done = true;
    } else {
        cursor->next = end + 1;
    }
    if (*length > 0 && DDSSqlFilter_unitAt(cursor->text, *start + *length - 1) == '\'') {
        --*length;
    }
    return true;
}

// Copies an element into a zero-ended work buffer; false when it does not fit.
template <typename Unit>
bool DDSSqlFilter_copyElement(const DDS_SqlFilterText &text, size_t start, size_t length,
                              Unit (&buffer)[DDS_SQLFILTER_MATCH_BUFFER_SIZE]) {
    if (length > (size_t)DDS_SQLFILTER_MATCH_ELEMENT_MAX) {
        return false;
    }
    for (size_t i = 0; i < length; ++i) {
        buffer[i] = (Unit)DDSSqlFilter_unitAt(text, start + i);
    }
    buffer[length] = 0;
    return true;
}

// ---- the wide matcher ----

bool DDSSqlFilter_unitsArePattern(const uint32_t *text) {
    size_t backslashes = 0;
    for (; *text != 0; ++text) {
        const uint32_t c = *text;
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if ((c == '[' || c == '*' || c == '?' || c == '!') && backslashes % 2 == 0) {
            return true;
        }
        backslashes = 0;
    }
    return false;
}

const uint32_t *DDSSqlFilter_findUnit(const uint32_t *text, uint32_t unit) {
    for (; *text != 0; ++text) {
        if (*text == unit) {
            return text;
        }
    }
    return nullptr;
}

// The bracket whose text starts at p (after "["): 1 when c is a member (or, negated with "!" or
// "^", is not), 0 when not or when the bracket holds "/", -1 when it has no "]". On 1, *end is
// set after the "]".
int DDSSqlFilter_unitRangeMatch(const uint32_t *p, uint32_t c, const uint32_t **end) {
    const bool negate = (*p == '!' || *p == '^');
    if (negate) {
        ++p;
    }
    bool member = false;
    for (const uint32_t *first = p;;) {
        const uint32_t low = *p;
        if (low == 0) {
            return -1;
        }
        if (low == ']' && p != first) {
            break;
        }
        ++p;
        if (low == DDS_SQLFILTER_MATCH_SEPARATOR) {
            return 0;
        }
        if (p[0] == '-' && p[1] != 0 && p[1] != ']') {
            const uint32_t high = p[1];
            p += 2;
            if (low <= c && c <= high) {
                member = true;
            }
        } else if (low == c) {
            member = true;
        }
    }
    *end = p + 1;
    return (member != negate) ? 1 : 0;
}

// 0 when text matches pattern, 1 when not. Iterative with one retry point, the last "*": an
// earlier star never needs another start (see REDAString_fnmatch), so the time is bounded by
// pattern length times text length.
int DDSSqlFilter_unitMatch(const uint32_t *pattern, const uint32_t *text) {
    const uint32_t slash = DDS_SQLFILTER_MATCH_SEPARATOR;
    const uint32_t *p = pattern;
    const uint32_t *s = text;
    const uint32_t *retryPattern = nullptr;
    const uint32_t *retryText = nullptr;
    for (;;) {
        bool advanced = false;
        switch (*p) {
            case 0:
                if (*s == 0) {
                    return 0;
                }
                break;
            case '?':
                if (*s != 0 && *s != slash) {
                    ++p;
                    ++s;
                    advanced = true;
                }
                break;
            case '*':
                while (*p == '*') {
                    ++p;
                }
                if (*p == 0) {
                    if (DDSSqlFilter_findUnit(s, slash) != nullptr) {
                        break;
                    }
                    return 0;
                }
                if (*p == slash) {
                    // The star ends its segment: the pattern goes on at the text's next "/".
                    const uint32_t *next = DDSSqlFilter_findUnit(s, slash);
                    if (next != nullptr) {
                        s = next;
                        advanced = true;
                    }
                    break;
                }
                if (*s == 0) {
                    break;
                }
                retryPattern = p;
                retryText = s;
                advanced = true;
                break;
            case '[':
                if (*s != 0 && *s != slash) {
                    const uint32_t *end = nullptr;
                    const int member = DDSSqlFilter_unitRangeMatch(p + 1, *s, &end);
                    if (member == 1) {
                        p = end;
                        ++s;
                        advanced = true;
                    } else if (member == -1 && *s == '[') {
                        // Without its "]" the "[" is an ordinary character.
                        ++p;
                        ++s;
                        advanced = true;
                    }
                }
                break;
            default:
                if (*s != 0 && *p == *s) {
                    ++p;
                    ++s;
                    advanced = true;
                }
                break;
        }
        if (advanced) {
            continue;
        }
        // This attempt failed: let the last star take one more character, if it may.
        if (retryPattern == nullptr || *retryText == 0 || *retryText == slash || retryText[1] == 0) {
            return 1;
        }
        ++retryText;
        p = retryPattern;
        s = retryText;
    }
}

// ---- the two element matchers ----

struct DDSSqlFilterNarrowElements {
    using Unit = char;
    static bool isPattern(const char *element) { return REDAString_isPattern(element); }
    static bool matches(const char *pattern, bool isPattern, const char *value) {
        return isPattern ? REDAString_fnmatch(pattern, value, DDS_SQLFILTER_MATCH_FLAGS) == 0
                         : strcmp(pattern, value) == 0;
    }
};

struct DDSSqlFilterWideElements {
    using Unit = uint32_t;
    static bool isPattern(const uint32_t *element) { return DDSSqlFilter_unitsArePattern(element); }
    static bool matches(const uint32_t *pattern, bool isPattern, const uint32_t *value) {
        if (isPattern) {
            return DDSSqlFilter_unitMatch(pattern, value) == 0;
        }
        for (; *pattern != 0 && *pattern == *value; ++pattern, ++value) {
        }
        return *pattern == *value;
    }
};

template <typename Elements>
int32_t DDSSqlFilter_matchLists(const DDS_SqlFilterText &values, const DDS_SqlFilterText &patterns) {
    typename Elements::Unit pattern[DDS_SQLFILTER_MATCH_BUFFER_SIZE];
    typename Elements::Unit value[DDS_SQLFILTER_MATCH_BUFFER_SIZE];
    DDSSqlFilterListCursor patternCursor = DDSSqlFilter_startList(patterns);
    size_t start = 0;
    size_t length = 0;
    while (DDSSqlFilter_nextElement(&patternCursor, &start, &length)) {
        if (!DDSSqlFilter_copyElement(patterns, start, length, pattern)) {
            continue;
        }
        const bool isPattern = Elements::isPattern(pattern);
        DDSSqlFilterListCursor valueCursor = DDSSqlFilter_startList(values);
        while (DDSSqlFilter_nextElement(&valueCursor, &start, &length)) {
            if (DDSSqlFilter_copyElement(values, start, length, value) &&
                Elements::matches(pattern, isPattern, value)) {
                return 0;
            }
        }
    }
    return 1;
}

}  // namespace

int32_t DDS_SqlFilter_match_strings(DDS_SqlFilterText values, DDS_SqlFilterText patterns) {
    if (!values.wide && !patterns.wide) {
        return DDSSqlFilter_matchLists<DDSSqlFilterNarrowElements>(values, patterns);
    }
    return DDSSqlFilter_matchLists<DDSSqlFilterWideElements>(values, patterns);
}
