// Flag lists are cut in a working copy of the text: the reader hands over at most
// QAVXMLHelper_TEXT_MAX_LENGTH characters, and a longer text is refused rather than cut short.

#include "dds_xml/qos/extension_policy_support.h"

#include <cstring>

#include "dds_c/dds_string.h"
#include "dds_c/dds_string_seq.h"
#include "xml/reader/helper.h"

// Valid depths start at 1 and include DDS_XMLQos_MAX_DEPTH itself. The codes of composite elements
// are table positions plus one, so the 0 returned for a depth outside the range can never match
// one of them, and callers can compare the result without checking the depth first.
int32_t DDS_XMLQos_codeAt(const DDS_XMLQos *self, int32_t depth) {
    if (depth < 1 || depth > DDS_XMLQos_MAX_DEPTH) {
        return 0;
    }
    return self->elementCodes[depth];
}

bool DDS_XMLQos_readUnsignedIntoLong(const char *methodName, DDS_Long *field, const char *text,
                                     DDS_XMLContext *context) {
    // The number is parsed into a local first, so a refused text leaves *field as it was. The cast
    // then keeps the bits: an unsigned 4294967295 is stored as -1.
    DDS_UnsignedLong value = 0;
    if (!DDS_XMLQos_readUnsignedLong(methodName, &value, text, context)) {
        return false;
    }
    *field = static_cast<DDS_Long>(value);
    return true;
}

void DDS_XMLQos_readFlagList(const char *methodName, DDS_Long *mask, const DDS_XMLQosEnumerator *flags,
                             int32_t count, DDS_XMLQosFlagListRule rule, const char *tagName,
                             const char *text, DDS_XMLContext *context) {
    char buffer[QAVXMLHelper_TEXT_MAX_LENGTH + 1];
    const char *source = (text == nullptr) ? "" : text;
    // The scan stops at the size of the buffer, so an overlong text is never read to its end. A
    // text of exactly QAVXMLHelper_TEXT_MAX_LENGTH characters still fits with its terminator; one
    // more character makes length equal sizeof(buffer) and is refused.
    const size_t length = strnlen(source, sizeof(buffer));
    if (length >= sizeof(buffer)) {
        DDS_XMLQos_reportInvalidValue(methodName, context, tagName);
        return;
    }
    // The copy is needed because the loop writes terminators over the separators, while text is
    // const. The extra byte carries the terminating zero.
    memcpy(buffer, source, length + 1);
    char *cursor = QAVXMLHelper_trimString(buffer);
    if (rule == DDS_XMLQosFlagListRule::STOP_AT_UNKNOWN && *cursor == '\0') {
        *mask = 0;
        return;
    }
    DDS_Long result = 0;
    // Each pass cuts one piece off the front. "A | B" gives "A " and " B", both trimmed before the
    // lookup. A trailing separator leaves one more, empty piece: "A|" is read as "A" and "", and
    // the second is handled as an unknown name.
    while (cursor != nullptr) {
        char *piece = cursor;
        char *separator = strchr(piece, '|');
        if (separator == nullptr) {
            cursor = nullptr;
        } else {
            *separator = '\0';
            cursor = separator + 1;
        }
        DDS_Long flag = 0;
        if (DDS_XMLQos_textToEnum(QAVXMLHelper_trimString(piece), flags, count, &flag)) {
            result |= flag;
            continue;
        }
        DDS_XMLQos_reportInvalidValue(methodName, context, tagName);
        // Flags are gathered in result and not in *mask, so this early return drops the ones
        // already found and keeps the old mask. Under the other rule each bad piece is reported
        // and the loop goes on; if no piece is known, 0 is stored.
        if (rule == DDS_XMLQosFlagListRule::STOP_AT_UNKNOWN) {
            return;
        }
    }
    *mask = result;
}

bool DDS_XMLQos_replaceString(const char *methodName, char **field, const char *text,
                              DDS_XMLContext *context) {
    // The copy is made before the old string is freed, so a failed copy leaves a valid string in
    // the field, and text may even point into the string being replaced.
    char *copy = DDS_XMLQos_duplicateString(methodName, text, context);
    if (copy == nullptr) {
        return false;
    }
    DDS_String_free(*field);
    *field = copy;
    return true;
}

// Binds the string sequence's own operations to the generic template, which calls only the two
// setters here; the other two fill the structure that growing a sequence also uses.
bool DDS_XMLQos_emptyStringSequence(const char *methodName, DDS_StringSeq *sequence,
                                    DDS_XMLContext *context) {
    const DDS_XMLQosRecordSequence<DDS_StringSeq> ops = {DDS_StringSeq_set_maximum, DDS_StringSeq_set_length,
                                                         DDS_StringSeq_get_length,
                                                         DDS_StringSeq_ensure_length};
    return DDS_XMLQos_emptySequence(methodName, sequence, ops, context);
}

void DDS_XMLQos_readChosenDurationPart(const char *methodName, const DDS_XMLQos *self,
                                       const DDS_XMLQosDurationChoice *choices, int32_t count,
                                       const char *tagName, const char *text, DDS_XMLContext *context) {
    DDS_Duration_t part = {0, 0u};
    if (!DDS_XMLQos_readDurationPart(methodName, &part, tagName, text, context)) {
        return;
    }
    // self->depth has already been lowered when an end tag is handled, so this is the code of the
    // element around <sec> or <nanosec>, the one that names the duration.
    const int32_t code = DDS_XMLQos_codeOfEnclosing(self);
    for (int32_t i = 0; i < count; ++i) {
        if (choices[i].code != code) {
            continue;
        }
        // Only the member that the tag names is copied, since the other half of part is still
        // zero. After <sec>5</sec>, a <nanosec>500</nanosec> gives {0, 500} in part and must not
        // reset the 5 seconds already stored.
        if (DDS_XMLQos_tagIs(tagName, "sec")) {
            choices[i].duration->sec = part.sec;
        } else {
            choices[i].duration->nanosec = part.nanosec;
        }
        return;
    }
    DDS_XMLQos_reportParseError(methodName, context, "field does not exist in qos policy");
}
