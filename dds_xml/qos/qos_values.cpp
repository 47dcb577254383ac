// The numbers follow the C library's conversions (base 16 only after a leading "0x", the rest of
// the text after the digits ignored, saturation at the type's limits), but are written out here:
// the library's own functions accept "0x" without digits as 0 and take the sign before a
// hexadecimal prefix, both of which the document's syntax refuses or reads otherwise.

#include "dds_xml/qos/qos_values.h"

#include <cctype>

#include "dds_c/dds_string.h"
#include "dds_xml/parser/dds_xml_log.h"
#include "dds_xml/qos/xml_qos.h"
#include "platform/reda/string.h"

namespace {

// Turns the text of QoS document elements into integers, octets, booleans and enumerator values,
// and grows the sequences that list elements fill. A read* function passes the text to its textTo*
// counterpart, which for integers tries the symbolic constants and then readNumber with a
// conversion to the field's range. Failures pass through the report functions to logAndRaise,
// which logs and sets the error flag of the parse context. The sequence helpers depend on
// self->sequenceStarted: a start*Sequence call has to come before the first append, because
// appending only adds to what the sequence already holds.
struct NamedValue {
    const char *name;
    int64_t value;
};

// The symbolic constants of the signed syntax; every one is accepted in every integer element,
// whatever the element means.
constexpr NamedValue kLongConstants[] = {
    {"DDS_LENGTH_UNLIMITED", -1},
    {"LENGTH_UNLIMITED", -1},
    {"DDS_AUTO_MAX_TOTAL_INSTANCES", 0},
    {"AUTO_MAX_TOTAL_INSTANCES", 0},
    {"DDS_DURATION_INFINITE_SEC", 0x7fffffff},
    {"DURATION_INFINITE_SEC", 0x7fffffff},
    {"DDS_DURATION_ZERO_SEC", 0},
    {"DURATION_ZERO_SEC", 0},
    {"DDS_THREAD_PRIORITY_DEFAULT", 0},
    {"THREAD_PRIORITY_DEFAULT", 0},
    {"DDS_THREAD_PRIORITY_HIGH", 3},
    {"THREAD_PRIORITY_HIGH", 3},
    {"MAX_PRIORITY", 3},
    {"DDS_THREAD_PRIORITY_ABOVE_NORMAL", 2},
    {"THREAD_PRIORITY_ABOVE_NORMAL", 2},
    {"DDS_THREAD_PRIORITY_NORMAL", 0},
    {"THREAD_PRIORITY_NORMAL", 0},
    {"NORM_PRIORITY", 0},
    {"DDS_THREAD_PRIORITY_BELOW_NORMAL", -2},
    {"THREAD_PRIORITY_BELOW_NORMAL", -2},
    {"DDS_THREAD_PRIORITY_LOW", -3},
    {"THREAD_PRIORITY_LOW", -3},
    {"MIN_PRIORITY", -3},
    {"DDS_THREAD_STACK_SIZE_DEFAULT", 0},
    {"THREAD_STACK_SIZE_DEFAULT", 0},
};

// Kept apart from the signed table, so a name counts only in the syntax it is listed for:
// LENGTH_UNLIMITED given as an unsigned text matches nothing here, yields no digit either and is
// refused.
constexpr NamedValue kUnsignedLongConstants[] = {
    {"DDS_DURATION_INFINITE_NSEC", 0x7fffffff},
    {"DURATION_INFINITE_NSEC", 0x7fffffff},
    {"DDS_DURATION_ZERO_NSEC", 0},
    {"DURATION_ZERO_NSEC", 0},
    {"DDS_RTPS_AUTO_ID", 0},
    {"RTPS_AUTO_ID", 0},
};

constexpr const char *kTrueTexts[] = {"true", "yes", "DDS_BOOLEAN_TRUE", "BOOLEAN_TRUE"};
constexpr const char *kFalseTexts[] = {"false", "no", "DDS_BOOLEAN_FALSE", "BOOLEAN_FALSE"};

// Beyond this the magnitude only matters as "too large" for either 32-bit type; keeping it
// bounded keeps a text of 2047 digits from overflowing the accumulator.
constexpr uint64_t kMagnitudeCap = 0x100000000ull;

// Writes *value only on a match, so the callers can go on to read the same text as a number. N
// comes from the table's type, so the loop follows added rows.
template <size_t N>
bool findConstant(const NamedValue (&constants)[N], const char *text, int64_t *value) {
    for (const NamedValue &constant : constants) {
        if (REDAString_compareNoCase(text, constant.name) == 0) {
            *value = constant.value;
            return true;
        }
    }
    return false;
}

// An element without text reaches the handlers as the empty text; a NULL is read the same way.
const char *orEmpty(const char *text) {
    return (text == nullptr) ? "" : text;
}

// Serves both bases: a letter yields 10 to 15, which readNumber turns away in base 10 by its digit
// >= base test, and -1 marks a character that is a digit in neither.
int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// The number at the start of text: its sign and its magnitude, capped at kMagnitudeCap. False
// when not a single digit of the base was read.
bool readNumber(const char *text, bool *negative, uint64_t *magnitude) {
    const char *position = text;
    int base = 10;
    *negative = false;
    // The prefix counts only at the very first character. For " 0x10" or "-0x10" the decimal
    // branch runs instead, reads the digit 0, stops at the x and gives 0.
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        position += 2;
    } else {
        // The cast is needed because isspace is undefined for most negative arguments, which a
        // plain char above 127 can become.
        while (isspace(static_cast<unsigned char>(*position))) {
            ++position;
        }
        if (*position == '+' || *position == '-') {
            *negative = (*position == '-');
            ++position;
        }
    }
    uint64_t result = 0;
    // Tells "0", a valid zero, from "", "0x" or "abc", which also leave result at 0 but are no
    // numbers.
    bool anyDigit = false;
    for (;; ++position) {
        const int digit = hexDigitValue(*position);
        if (digit < 0 || digit >= base) {
            break;
        }
        anyDigit = true;
        result = result * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
        // Capping after each digit keeps the next step within 64 bits: the largest value it can
        // form is 0x100000000 * 16 + 15. Once at the cap the result stays there, since a further
        // digit exceeds it again.
        if (result > kMagnitudeCap) {
            result = kMagnitudeCap;
        }
    }
    *magnitude = result;
    return anyDigit;
}

// "-2147483648" and anything below give INT32_MIN, "2147483648" and anything above give INT32_MAX.
// The lower limit is taken from the constant because 0x80000000 does not fit DDS_Long before it is
// negated. Hexadecimal digits are a magnitude and not a bit pattern, so "0xffffffff" gives
// 2147483647, not -1.
DDS_Long saturateToLong(bool negative, uint64_t magnitude) {
    if (negative) {
        return (magnitude >= 0x80000000ull) ? INT32_MIN : -static_cast<DDS_Long>(magnitude);
    }
    return (magnitude > 0x7fffffffull) ? INT32_MAX : static_cast<DDS_Long>(magnitude);
}

void logAndRaise(const char *methodName, DDS_XMLContext *context, const char *reason, const char *argument) {
    DDSXMLLog_fault(methodName, reason, argument);
    context->errorFlag = 1;
}

}  // namespace

DDS_Boolean DDS_XMLQos_textToLong(const char *text, DDS_Long *value) {
    text = orEmpty(text);
    int64_t constant = 0;
    if (findConstant(kLongConstants, text, &constant)) {
        *value = static_cast<DDS_Long>(constant);
        return DDS_BOOLEAN_TRUE;
    }
    bool negative = false;
    uint64_t magnitude = 0;
    if (!readNumber(text, &negative, &magnitude)) {
        return DDS_BOOLEAN_FALSE;
    }
    *value = saturateToLong(negative, magnitude);
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean DDS_XMLQos_textToUnsignedLong(const char *text, DDS_UnsignedLong *value) {
    text = orEmpty(text);
    int64_t constant = 0;
    if (findConstant(kUnsignedLongConstants, text, &constant)) {
        *value = static_cast<DDS_UnsignedLong>(constant);
        return DDS_BOOLEAN_TRUE;
    }
    bool negative = false;
    uint64_t magnitude = 0;
    if (!readNumber(text, &negative, &magnitude)) {
        return DDS_BOOLEAN_FALSE;
    }
    // Tested before the sign is applied: "-4294967296" gives 4294967295 like its positive twin,
    // whereas "-4294967295" still fits and wraps to 1 in the unsigned subtraction below.
    if (magnitude > 0xffffffffull) {
        *value = 0xffffffffu;
    } else {
        const auto result = static_cast<DDS_UnsignedLong>(magnitude);
        *value = negative ? static_cast<DDS_UnsignedLong>(0u - result) : result;
    }
    return DDS_BOOLEAN_TRUE;
}

// Reads into a local number, so *value stays as it was on a bad text. Saturation comes before the
// cut: "5000000000" first becomes 2147483647 and then 255. Converting to unsigned before the mask
// gives negatives their low bits modulo 256, so "-2" is 254.
DDS_Boolean DDS_XMLQos_textToOctet(const char *text, DDS_Octet *value) {
    DDS_Long number = 0;
    if (!DDS_XMLQos_textToLong(text, &number)) {
        return DDS_BOOLEAN_FALSE;
    }
    *value = static_cast<DDS_Octet>(static_cast<DDS_UnsignedLong>(number) & 0xffu);
    return DDS_BOOLEAN_TRUE;
}

// The result says whether the text was a boolean, *value says which one: "no" returns
// DDS_BOOLEAN_TRUE and sets *value to DDS_BOOLEAN_FALSE.
DDS_Boolean DDS_XMLQos_textToBoolean(const char *text, DDS_Boolean *value) {
    text = orEmpty(text);
    for (const char *name : kTrueTexts) {
        if (REDAString_compareNoCase(text, name) == 0) {
            *value = DDS_BOOLEAN_TRUE;
            return DDS_BOOLEAN_TRUE;
        }
    }
    for (const char *name : kFalseTexts) {
        if (REDAString_compareNoCase(text, name) == 0) {
            *value = DDS_BOOLEAN_FALSE;
            return DDS_BOOLEAN_TRUE;
        }
    }
    // Checking the terminator demands the whole text, so "10" is refused here although the integer
    // readers would accept it.
    if (text[0] == '1' && text[1] == '\0') {
        *value = DDS_BOOLEAN_TRUE;
        return DDS_BOOLEAN_TRUE;
    }
    if (text[0] == '0' && text[1] == '\0') {
        *value = DDS_BOOLEAN_FALSE;
        return DDS_BOOLEAN_TRUE;
    }
    return DDS_BOOLEAN_FALSE;
}

DDS_Boolean DDS_XMLQos_textToEnum(const char *text, const DDS_XMLQosEnumerator *enumerators, int32_t count,
                                  DDS_Long *value) {
    text = orEmpty(text);
    for (int32_t i = 0; i < count; ++i) {
        const char *name = enumerators[i].name;
        // Only a name with the prefix has a second spelling. Without this test, name + 4 would cut
        // four letters off some other name or point past the end of a very short one.
        const bool prefixed = REDAString_compareNoCaseN(name, "DDS_", 4) == 0;
        if (REDAString_compareNoCase(text, name) == 0 ||
            (prefixed && REDAString_compareNoCase(text, name + 4) == 0)) {
            *value = enumerators[i].value;
            return DDS_BOOLEAN_TRUE;
        }
    }
    return DDS_BOOLEAN_FALSE;
}

void DDS_XMLQos_reportParseError(const char *methodName, DDS_XMLContext *context, const char *reason) {
    logAndRaise(methodName, context, "%s", reason);
}

void DDS_XMLQos_reportInvalidValue(const char *methodName, DDS_XMLContext *context, const char *tagName) {
    logAndRaise(methodName, context, "The value associated to the tag '%s' is not valid", tagName);
}

void DDS_XMLQos_reportInternalError(const char *methodName, DDS_XMLContext *context, const char *reason) {
    logAndRaise(methodName, context, "internal error: %s", reason);
}

bool DDS_XMLQos_readLong(const char *methodName, DDS_Long *field, const char *text, DDS_XMLContext *context) {
    if (!DDS_XMLQos_textToLong(text, field)) {
        DDS_XMLQos_reportParseError(methodName, context, "integer expected");
        return false;
    }
    return true;
}

bool DDS_XMLQos_readUnsignedLong(const char *methodName, DDS_UnsignedLong *field, const char *text,
                                 DDS_XMLContext *context) {
    if (!DDS_XMLQos_textToUnsignedLong(text, field)) {
        DDS_XMLQos_reportParseError(methodName, context, "integer expected");
        return false;
    }
    return true;
}

bool DDS_XMLQos_readOctet(const char *methodName, DDS_Octet *field, const char *text,
                          DDS_XMLContext *context) {
    if (!DDS_XMLQos_textToOctet(text, field)) {
        DDS_XMLQos_reportParseError(methodName, context, "integer expected");
        return false;
    }
    return true;
}

bool DDS_XMLQos_readBoolean(const char *methodName, DDS_Boolean *field, const char *text,
                            DDS_XMLContext *context) {
    if (!DDS_XMLQos_textToBoolean(text, field)) {
        DDS_XMLQos_reportParseError(methodName, context, "boolean expected");
        return false;
    }
    return true;
}

bool DDS_XMLQos_readEnum(const char *methodName, DDS_Long *field, const char *tagName, const char *text,
                         const DDS_XMLQosEnumerator *enumerators, int32_t count, DDS_XMLContext *context) {
    if (!DDS_XMLQos_textToEnum(text, enumerators, count, field)) {
        DDS_XMLQos_reportInvalidValue(methodName, context, tagName);
        return false;
    }
    return true;
}

bool DDS_XMLQos_isDurationPart(const char *tagName) {
    return REDAString_compareNoCase(tagName, "sec") == 0 || REDAString_compareNoCase(tagName, "nanosec") == 0;
}

// False has two meanings that only the error flag of context tells apart: a bad text raises it, an
// unrelated tag does not. Asking DDS_XMLQos_isDurationPart first removes the doubt.
bool DDS_XMLQos_readDurationPart(const char *methodName, DDS_Duration_t *duration, const char *tagName,
                                 const char *text, DDS_XMLContext *context) {
    if (REDAString_compareNoCase(tagName, "sec") == 0) {
        return DDS_XMLQos_readLong(methodName, &duration->sec, text, context);
    }
    if (REDAString_compareNoCase(tagName, "nanosec") == 0) {
        return DDS_XMLQos_readUnsignedLong(methodName, &duration->nanosec, text, context);
    }
    return false;
}

// A NULL text is copied as the empty string, so a NULL result means that the allocation failed and
// not that there was no text.
char *DDS_XMLQos_duplicateString(const char *methodName, const char *text, DDS_XMLContext *context) {
    char *copy = DDS_String_dup(orEmpty(text));
    if (copy == nullptr) {
        DDS_XMLQos_reportInternalError(methodName, context, "duplicate string");
    }
    return copy;
}

namespace {

// Pairs the two type-specific C functions that startSequence needs, so that the long and the
// string sequence share one body.
template <typename Seq>
struct SequenceOperations {
    DDS_Boolean (*setMaximum)(Seq *, DDS_Long);
    DDS_Boolean (*setLength)(Seq *, DDS_Long);
};

template <typename Seq>
bool startSequence(const char *methodName, DDS_XMLQos *self, Seq *sequence,
                   const SequenceOperations<Seq> &ops, DDS_XMLContext *context) {
    // Later items of the same list return here; without this test each one would wipe those before
    // it.
    if (self->sequenceStarted) {
        return true;
    }
    if (!ops.setMaximum(sequence, 0)) {
        DDS_XMLQos_reportInternalError(methodName, context, "failed to set sequence maximum");
        return false;
    }
    if (!ops.setLength(sequence, 0)) {
        DDS_XMLQos_reportInternalError(methodName, context, "failed to set sequence length");
        return false;
    }
    // Set only after both calls succeeded, so a failed attempt does not pass for an emptied
    // sequence. The one flag serves whichever sequence is being read, so two cannot be filled in
    // alternation.
    self->sequenceStarted = 1;
    return true;
}

}  // namespace

bool DDS_XMLQos_startLongSequence(const char *methodName, DDS_XMLQos *self, DDS_LongSeq *sequence,
                                  DDS_XMLContext *context) {
    return startSequence(methodName, self, sequence,
                         SequenceOperations<DDS_LongSeq>{DDS_LongSeq_set_maximum, DDS_LongSeq_set_length},
                         context);
}

bool DDS_XMLQos_startStringSequence(const char *methodName, DDS_XMLQos *self, DDS_StringSeq *sequence,
                                    DDS_XMLContext *context) {
    return startSequence(
        methodName, self, sequence,
        SequenceOperations<DDS_StringSeq>{DDS_StringSeq_set_maximum, DDS_StringSeq_set_length}, context);
}

// The old length is the index of the new entry, so it is read before growing: with 3 entries the
// sequence grows to 4 and the reference is to index 3. The pointer leads into the sequence's own
// storage; use it before the next append, which may move that storage.
DDS_Long *DDS_XMLQos_appendLongItem(const char *methodName, DDS_LongSeq *sequence, DDS_XMLContext *context) {
    const DDS_Long length = DDS_LongSeq_get_length(sequence);
    if (!DDS_LongSeq_ensure_length(sequence, length + 1, length + 1)) {
        DDS_XMLQos_reportInternalError(methodName, context, "failed to ensure sequence length");
        return nullptr;
    }
    return DDS_LongSeq_get_reference(sequence, length);
}

bool DDS_XMLQos_appendStringItem(const char *methodName, DDS_StringSeq *sequence, const char *text,
                                 DDS_XMLContext *context) {
    const DDS_Long length = DDS_StringSeq_get_length(sequence);
    if (!DDS_StringSeq_ensure_length(sequence, length + 1, length + 1)) {
        DDS_XMLQos_reportInternalError(methodName, context, "failed to ensure sequence length");
        return false;
    }
    char **item = DDS_StringSeq_get_reference(sequence, length);
    if (item == nullptr) {
        DDS_XMLQos_reportInternalError(methodName, context, "failed to ensure sequence length");
        return false;
    }
    // A grown owned sequence may hold a string of an earlier, longer length at this slot.
    DDS_String_free(*item);
    *item = DDS_XMLQos_duplicateString(methodName, text, context);
    // A failed copy was already reported by DDS_XMLQos_duplicateString and has put NULL in the
    // slot, so no pointer to the freed string stays behind.
    return *item != nullptr;
}
