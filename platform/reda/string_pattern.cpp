// Wildcard matching (fnmatch semantics) and the pattern-against-pattern intersection test.
//
// REDAString_fnmatch is iterative with one retry point, the last "*" that has to try several
// positions. Going back to an earlier star never helps: a later start for it can only move the
// last star's start later within the same text, or, when a separator lies between them in the
// pattern, cannot move at all in pathname mode. So the match takes time proportional to pattern
// length times text length, whatever a remote peer puts into a partition name or filter, and no
// recursion depth grows with the number of stars.
//
// The intersection test walks both patterns element by element (a character, "?", "*", a
// bracket expression, a separator), read as the matcher reads them. It may answer "intersect"
// for patterns that share no text, which only costs a later filter evaluation, but it answers
// "disjoint" only when no text can match both: a filter intersection that wrongly says "disjoint"
// would keep a writer's samples from a reader that wants them.

#include <cctype>
#include <cstring>

#include "platform/reda/string.h"

namespace {

// In pathname mode with REDAString_FNMATCH_PERIOD_IS_SEPARATOR (and without the period flag)
// the separator is "."; otherwise "/".
char REDAString_separatorOf(int flags) {
    if ((flags & REDAString_FNMATCH_PATHNAME) != 0 && (flags & REDAString_FNMATCH_PERIOD_IS_SEPARATOR) != 0 &&
        (flags & REDAString_FNMATCH_PERIOD) == 0) {
        return '.';
    }
    return '/';
}

unsigned char REDAString_fold(char c, int flags) {
    unsigned char u = (unsigned char)c;
    return ((flags & REDAString_FNMATCH_CASEFOLD) != 0) ? (unsigned char)tolower(u) : u;
}

bool REDAString_isSeparator(char c, char separator, int flags) {
    return (flags & REDAString_FNMATCH_PATHNAME) != 0 && c == separator;
}

// The position after the "]" of the bracket whose text starts at p (after "["), read as the
// matcher reads it; NULL when it has no "]".
const char *REDAString_bracketEnd(const char *p, int flags) {
    const bool escape = (flags & REDAString_FNMATCH_NOESCAPE) == 0;
    if (*p == '!' || *p == '^') {
        ++p;
    }
    for (const char *first = p;;) {
        char c = *p;
        if (c == '\0') {
            return nullptr;
        }
        if (c == ']' && p != first) {
            return p + 1;
        }
        ++p;
        if (c == '\\' && escape) {
            if (*p == '\0') {
                return nullptr;
            }
            ++p;
        }
    }
}

// One element of a pattern, as the matcher consumes it.
enum class REDAStringElementKind { LITERAL, ANY, STAR, BRACKET, SEPARATOR };

struct REDAStringPatternElement {
    REDAStringElementKind kind;
    char literal;         // LITERAL
    const char *bracket;  // BRACKET: the text after "["
};

// Reads the element at p, which is not the end of the pattern; returns the position after it.
// A "[" without "]" is an ordinary character; an escaped separator still only meets a separator.
const char *REDAString_readElement(const char *p, int flags, REDAStringPatternElement *element) {
    const char separator = REDAString_separatorOf(flags);
    element->bracket = nullptr;
    element->literal = *p;
    switch (*p) {
        case '*':
            element->kind = REDAStringElementKind::STAR;
            return p + 1;
        case '?':
            element->kind = REDAStringElementKind::ANY;
            return p + 1;
        case '[': {
            const char *end = REDAString_bracketEnd(p + 1, flags);
            if (end != nullptr) {
                element->kind = REDAStringElementKind::BRACKET;
                element->bracket = p + 1;
                return end;
            }
            break;
        }
        case '\\':
            if ((flags & REDAString_FNMATCH_NOESCAPE) == 0 && p[1] != '\0') {
                ++p;
                element->literal = *p;
            }
            break;
    }
    element->kind = REDAString_isSeparator(element->literal, separator, flags)
                        ? REDAStringElementKind::SEPARATOR
                        : REDAStringElementKind::LITERAL;
    return p + 1;
}

bool REDAString_isSegmentEnd(const char *p, int flags) {
    if (*p == '\0') {
        return true;
    }
    REDAStringPatternElement element{};
    REDAString_readElement(p, flags, &element);
    return element.kind == REDAStringElementKind::SEPARATOR;
}

// Where the segment holding p ends: its next separator element, or the end of the pattern.
const char *REDAString_segmentEnd(const char *p, int flags) {
    while (!REDAString_isSegmentEnd(p, flags)) {
        REDAStringPatternElement element{};
        p = REDAString_readElement(p, flags, &element);
    }
    return p;
}

// Whether one character can meet both elements (neither a star).
bool REDAString_elementsAgree(const REDAStringPatternElement &a, const REDAStringPatternElement &b,
                              int flags) {
    using Kind = REDAStringElementKind;
    if (a.kind == Kind::SEPARATOR || b.kind == Kind::SEPARATOR) {
        return a.kind == b.kind;
    }
    if (a.kind == Kind::ANY || b.kind == Kind::ANY) {
        return true;
    }
    if (a.kind == Kind::BRACKET && b.kind == Kind::BRACKET) {
        return REDAString_bracketsIntersect(a.bracket, b.bracket, flags) != 0;
    }
    if (a.kind == Kind::BRACKET) {
        return REDAString_rangeMatch(a.bracket, b.literal, flags, nullptr) == 1;
    }
    if (b.kind == Kind::BRACKET) {
        return REDAString_rangeMatch(b.bracket, a.literal, flags, nullptr) == 1;
    }
    return REDAString_fold(a.literal, flags) == REDAString_fold(b.literal, flags);
}

// The elements of [p, end) after its last star: where they start, how many, and whether a
// star came before them.
struct REDAStringTail {
    const char *start;
    int32_t count;
    bool afterStar;
};

REDAStringTail REDAString_tailAfterLastStar(const char *p, const char *end, int flags) {
    REDAStringTail tail{p, 0, false};
    while (p < end && *p != '\0') {
        REDAStringPatternElement element{};
        const char *next = REDAString_readElement(p, flags, &element);
        if (element.kind == REDAStringElementKind::STAR) {
            tail = REDAStringTail{next, 0, true};
        } else {
            ++tail.count;
        }
        p = next;
    }
    return tail;
}

const char *REDAString_skipElements(const char *p, int32_t count, int flags) {
    for (int32_t i = 0; i < count; ++i) {
        REDAStringPatternElement element{};
        p = REDAString_readElement(p, flags, &element);
    }
    return p;
}

// What remains of one pattern when the other has ended can match the empty text: only stars,
// or (as the walk has always accepted) a single "?".
bool REDAString_remainderIsCompatible(const char *rest, int flags) {
    REDAStringPatternElement element{};
    if (*rest != '\0' && *REDAString_readElement(rest, flags, &element) == '\0' &&
        element.kind == REDAStringElementKind::ANY) {
        return true;
    }
    while (*rest != '\0') {
        rest = REDAString_readElement(rest, flags, &element);
        if (element.kind != REDAStringElementKind::STAR) {
            return false;
        }
    }
    return true;
}

}  // namespace

int REDAString_rangeMatch(const char *pattern, char c, int flags, const char **end) {
    const char separator = REDAString_separatorOf(flags);
    const bool escape = (flags & REDAString_FNMATCH_NOESCAPE) == 0;
    const unsigned char test = REDAString_fold(c, flags);
    const char *p = pattern;
    const bool negate = (*p == '!' || *p == '^');
    if (negate) {
        ++p;
    }
    bool member = false;
    for (const char *first = p;;) {
        char low = *p;
        if (low == '\0') {
            return -1;
        }
        if (low == ']' && p != first) {
            break;
        }
        ++p;
        if (low == '\\' && escape) {
            low = *p;
            if (low == '\0') {
                return -1;
            }
            ++p;
        }
        if (REDAString_isSeparator(low, separator, flags)) {
            return 0;
        }
        if (p[0] == '-' && p[1] != '\0' && p[1] != ']') {
            char high = p[1];
            p += 2;
            if (high == '\\' && escape) {
                high = *p;
                if (high == '\0') {
                    return -1;
                }
                ++p;
            }
            if (REDAString_fold(low, flags) <= test && test <= REDAString_fold(high, flags)) {
                member = true;
            }
        } else if (REDAString_fold(low, flags) == test) {
            member = true;
        }
    }
    if (end != nullptr) {
        *end = p + 1;
    }
    return (member != negate) ? 1 : 0;
}

int REDAString_fnmatch(const char *pattern, const char *text, int flags) {
    const char separator = REDAString_separatorOf(flags);
    const bool pathname = (flags & REDAString_FNMATCH_PATHNAME) != 0;
    // A leading period is protected until the first star that tries several positions.
    bool periodProtected = (flags & REDAString_FNMATCH_PERIOD) != 0;
    const char *p = pattern;
    const char *s = text;
    const char *retryPattern = nullptr;  // the pattern after the last such star
    const char *retryText = nullptr;     // the text position that star last tried

    auto isProtectedPeriod = [&](const char *at) {
        return periodProtected && *at == '.' && (at == text || (pathname && at[-1] == separator));
    };

    for (;;) {
        bool advanced = false;
        char c = *p;
        switch (c) {
            case '\0':
                if (*s == '\0' || ((flags & REDAString_FNMATCH_LEADING_DIR) != 0 && *s == separator)) {
                    return 0;
                }
                break;
            case '?':
                if (*s != '\0' && !REDAString_isSeparator(*s, separator, flags) && !isProtectedPeriod(s)) {
                    ++p;
                    ++s;
                    advanced = true;
                }
                break;
            case '*':
                while (*p == '*') {
                    ++p;
                }
                if (isProtectedPeriod(s)) {
                    break;
                }
                if (*p == '\0') {
                    if (pathname && (flags & REDAString_FNMATCH_LEADING_DIR) == 0 &&
                        strchr(s, separator) != nullptr) {
                        break;
                    }
                    return 0;
                }
                if (pathname && *p == separator) {
                    // The star ends its segment: the pattern goes on at the text's next separator.
                    const char *next = strchr(s, separator);
                    if (next != nullptr) {
                        s = next;
                        advanced = true;
                    }
                    break;
                }
                if (*s == '\0') {
                    break;
                }
                periodProtected = false;
                retryPattern = p;
                retryText = s;
                advanced = true;
                break;
            case '[':
                if (*s != '\0' && !REDAString_isSeparator(*s, separator, flags) && !isProtectedPeriod(s)) {
                    const char *end = nullptr;
                    int member = REDAString_rangeMatch(p + 1, *s, flags, &end);
                    if (member == 1) {
                        p = end;
                        ++s;
                        advanced = true;
                    } else if (member == -1 && REDAString_fold('[', flags) == REDAString_fold(*s, flags)) {
                        // Without its "]" the "[" is an ordinary character.
                        ++p;
                        ++s;
                        advanced = true;
                    }
                }
                break;
            case '\\':
                if ((flags & REDAString_FNMATCH_NOESCAPE) == 0) {
                    // A backslash at the very end stands for itself.
                    if (p[1] != '\0') {
                        ++p;
                        c = *p;
                    }
                }
                [[fallthrough]];
            default:
                if (*s != '\0' && REDAString_fold(c, flags) == REDAString_fold(*s, flags)) {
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
        if (retryPattern == nullptr || *retryText == '\0' ||
            REDAString_isSeparator(*retryText, separator, flags) || retryText[1] == '\0') {
            return 1;
        }
        ++retryText;
        p = retryPattern;
        s = retryText;
    }
}

int REDAString_bracketsIntersect(const char *left, const char *right, int flags) {
    // Every character is tried against both brackets as the matcher reads them, so negation,
    // ranges mixed with single characters and escapes all count.
    const char separator = REDAString_separatorOf(flags);
    for (int c = 1; c <= 255; ++c) {
        if (REDAString_isSeparator((char)c, separator, flags)) {
            continue;
        }
        if (REDAString_rangeMatch(left, (char)c, flags, nullptr) == 1 &&
            REDAString_rangeMatch(right, (char)c, flags, nullptr) == 1) {
            return 1;
        }
    }
    return 0;
}

int REDAString_patternTailsIntersect(const char *starredTail, int32_t starredLength, const char *otherSegment,
                                     int32_t otherLength, int flags) {
    // Walking backwards from both ends stops as compatible at the first star of either side, so
    // only the elements after each side's last star are compared, aligned at their ends.
    const REDAStringTail starred =
        REDAString_tailAfterLastStar(starredTail, starredTail + starredLength, flags);
    const REDAStringTail other =
        REDAString_tailAfterLastStar(otherSegment, otherSegment + otherLength, flags);
    const int32_t compared = (starred.count < other.count) ? starred.count : other.count;
    const char *s = REDAString_skipElements(starred.start, starred.count - compared, flags);
    const char *o = REDAString_skipElements(other.start, other.count - compared, flags);
    for (int32_t i = 0; i < compared; ++i) {
        REDAStringPatternElement se{};
        REDAStringPatternElement oe{};
        s = REDAString_readElement(s, flags, &se);
        o = REDAString_readElement(o, flags, &oe);
        if (!REDAString_elementsAgree(se, oe, flags)) {
            return 0;
        }
    }
    // Elements left on the starred side need the other side's star to absorb them.
    return (starred.count <= other.count || other.afterStar) ? 1 : 0;
}

int REDAString_patternsIntersect(const char *left, const char *right, int flags) {
    using Kind = REDAStringElementKind;
    const char *a = left;
    const char *b = right;
    while (*a != '\0' && *b != '\0') {
        REDAStringPatternElement ea{};
        REDAStringPatternElement eb{};
        const char *nextA = REDAString_readElement(a, flags, &ea);
        const char *nextB = REDAString_readElement(b, flags, &eb);
        // Stars come before the separator rule: a star before a separator may match nothing.
        if (ea.kind == Kind::STAR || eb.kind == Kind::STAR) {
            const bool aEndsSegment = ea.kind == Kind::STAR && REDAString_isSegmentEnd(nextA, flags);
            const bool bEndsSegment = eb.kind == Kind::STAR && REDAString_isSegmentEnd(nextB, flags);
            if (!aEndsSegment && !bEndsSegment) {
                // The rest of the starred segment must fit the end of the other's segment.
                const char *tail = (ea.kind == Kind::STAR) ? nextA : nextB;
                const char *other = (ea.kind == Kind::STAR) ? b : a;
                const char *tailEnd = REDAString_segmentEnd(tail, flags);
                const char *otherEnd = REDAString_segmentEnd(other, flags);
                if (!REDAString_patternTailsIntersect(tail, (int32_t)(tailEnd - tail), other,
                                                      (int32_t)(otherEnd - other), flags)) {
                    return 1;
                }
            }
            a = REDAString_segmentEnd(a, flags);
            b = REDAString_segmentEnd(b, flags);
            continue;
        }
        if (!REDAString_elementsAgree(ea, eb, flags)) {
            return 1;
        }
        a = nextA;
        b = nextB;
    }
    return REDAString_remainderIsCompatible((*a != '\0') ? a : b, flags) ? 0 : 1;
}
