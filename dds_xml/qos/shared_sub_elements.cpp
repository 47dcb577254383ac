// The lists inside one text (masks, octet lists) are cut into pieces in a working buffer of the
// reader's text size; a text cannot be longer (the reader refuses it), and a longer one is
// refused here as well rather than cut, so that no list is read short without a message.
// A duration part is read before its enclosing element is looked at: a bad number is "integer
// expected" wherever it stands.

#include "dds_xml/qos/shared_sub_elements.h"

#include <cstring>

#include "dds_xml/qos/qos_values.h"
#include "platform/reda/string.h"
#include "xml/reader/helper.h"

namespace {

// Reads sub-elements of QoS policies: thread settings, octet lists and arrays, reader resource
// limits and the reliable reader and writer protocols. Each onEnd function gets an element's tag
// and text and writes into the record or array its caller hands over. Tables map a tag, or for a
// duration part the code of the enclosing element, to a member pointer, so a plain new field
// mostly needs a table row. List texts are copied to a local buffer and cut there by nextPiece.
// Errors show in the error flag of context; the DDS_Boolean results only say whether the tag was
// known.
constexpr int32_t kTextBufferSize = QAVXMLHelper_TEXT_MAX_LENGTH + 1;

// Each rotation has three spellings: DDS_XMLQos_textToEnum also accepts the long name without its
// "DDS_", while CPU_RR_ROTATION drops more than that prefix and so needs a row of its own.
constexpr DDS_XMLQosEnumerator kCpuRotations[] = {
    {"DDS_THREAD_SETTINGS_CPU_NO_ROTATION", DDS_THREAD_SETTINGS_CPU_NO_ROTATION},
    {"CPU_NO_ROTATION", DDS_THREAD_SETTINGS_CPU_NO_ROTATION},
    {"DDS_THREAD_SETTINGS_CPU_RR_ROTATION", DDS_THREAD_SETTINGS_CPU_RR_ROTATION},
    {"CPU_RR_ROTATION", DDS_THREAD_SETTINGS_CPU_RR_ROTATION},
};

// MASK_DEFAULT adds no flag; there is no flag 0x4.
constexpr DDS_XMLQosEnumerator kThreadFlags[] = {
    {"DDS_THREAD_SETTINGS_KIND_MASK_DEFAULT", 0},
    {"MASK_DEFAULT", 0},
    {"DDS_THREAD_SETTINGS_FLOATING_POINT", DDS_THREAD_SETTINGS_FLOATING_POINT},
    {"FLOATING_POINT", DDS_THREAD_SETTINGS_FLOATING_POINT},
    {"DDS_THREAD_SETTINGS_STDIO", DDS_THREAD_SETTINGS_STDIO},
    {"STDIO", DDS_THREAD_SETTINGS_STDIO},
    {"DDS_THREAD_SETTINGS_REALTIME_PRIORITY", DDS_THREAD_SETTINGS_REALTIME_PRIORITY},
    {"REALTIME_PRIORITY", DDS_THREAD_SETTINGS_REALTIME_PRIORITY},
    {"DDS_THREAD_SETTINGS_PRIORITY_ENFORCE", DDS_THREAD_SETTINGS_PRIORITY_ENFORCE},
    {"PRIORITY_ENFORCE", DDS_THREAD_SETTINGS_PRIORITY_ENFORCE},
};

template <size_t N>
constexpr int32_t countOf(const DDS_XMLQosEnumerator (&)[N]) {
    return static_cast<int32_t>(N);
}

bool isTag(const char *tagName, const char *name) {
    return REDAString_compareNoCase(tagName, name) == 0;
}

// Copies text into buffer (kTextBufferSize octets); false when it does not fit.
bool copyText(char *buffer, const char *text) {
    if (text == nullptr) {
        buffer[0] = '\0';
        return true;
    }
    // strnlen looks no further than the buffer could hold, so an overlong text is recognised
    // without being read to its end. A smaller length leaves room for the terminator, which length
    // + 1 copies along.
    const size_t length = strnlen(text, kTextBufferSize);
    if (length >= static_cast<size_t>(kTextBufferSize)) {
        return false;
    }
    memcpy(buffer, text, length + 1);
    return true;
}

// Ends the piece that starts at *cursor at the next separator and moves *cursor past it (to
// NULL after the last piece); returns the piece.
char *nextPiece(char **cursor, char separator) {
    // *cursor must not be NULL on entry. "a|b" gives "a", then "b", and then *cursor is NULL; "a|"
    // gives "a" and then an empty piece, so a trailing separator reaches the caller as an empty
    // entry. The separator is overwritten, which is why callers work on a copy.
    char *piece = *cursor;
    char *end = strchr(piece, separator);
    if (end == nullptr) {
        *cursor = nullptr;
    } else {
        *end = '\0';
        *cursor = end + 1;
    }
    return piece;
}

// Depths from 1 to DDS_XMLQos_MAX_DEPTH inclusive have a code. Any other depth gives 0 instead of
// indexing the array, so no duration table may use 0 as a code, or a part at such a depth would
// land in its field.
int32_t enclosingCode(const DDS_XMLQos *self) {
    if (self->depth < 1 || self->depth > DDS_XMLQos_MAX_DEPTH) {
        return 0;
    }
    return self->elementCodes[self->depth];
}

template <typename Record>
struct DurationSlot {
    int32_t code;
    DDS_Duration_t Record::*field;
};

// A <sec> or <nanosec> into the duration of record that the enclosing element's code names.
template <typename Record, size_t N>
void readEnclosedDurationPart(const char *methodName, const DDS_XMLQos *self, Record *record,
                              const DurationSlot<Record> (&slots)[N], const char *tagName, const char *text,
                              DDS_XMLContext *context) {
    // Any tag but sec is taken for nanosec here, so callers check DDS_XMLQos_isDurationPart first.
    // The number goes into a local, because its target is found only afterwards and record must
    // stay untouched when there is none.
    const bool isSec = isTag(tagName, "sec");
    DDS_Long sec = 0;
    DDS_UnsignedLong nanosec = 0;
    if (isSec ? !DDS_XMLQos_readLong(methodName, &sec, text, context)
              : !DDS_XMLQos_readUnsignedLong(methodName, &nanosec, text, context)) {
        return;
    }
    const int32_t code = enclosingCode(self);
    for (const DurationSlot<Record> &slot : slots) {
        if (slot.code == code) {
            if (isSec) {
                (record->*slot.field).sec = sec;
            } else {
                (record->*slot.field).nanosec = nanosec;
            }
            return;
        }
    }
    // Reached only with a good number whose enclosing element is no duration of this record. A bad
    // number was reported and left the function above, so one element gives one message.
    DDS_XMLQos_reportParseError(methodName, context, "field does not exist in qos policy");
}

// ---- thread settings ----

const char *const kThreadSettingsMethod = "DDS_XMLQos_onEndThreadSettingsElement";

// The first end inside a <cpu_list> (an <element>, or the list's own end when it has none)
// replaces the inherited list by an empty one; each <element> then appends its CPU.
void appendCpu(DDS_LongSeq *list, const char *text, DDS_XMLContext *context) {
    DDS_Long *entry = DDS_XMLQos_appendLongItem(kThreadSettingsMethod, list, context);
    if (entry == nullptr) {
        return;
    }
    // A bad text leaves the grown entry in the list; the document fails anyway.
    DDS_UnsignedLong cpu = 0;
    // The unsigned syntax applies although the list stores DDS_Long, so a signed constant such as
    // LENGTH_UNLIMITED is refused here, while "-1" is read as 4294967295 and ends up as -1 through
    // the cast.
    if (DDS_XMLQos_readUnsignedLong(kThreadSettingsMethod, &cpu, text, context)) {
        *entry = static_cast<DDS_Long>(cpu);
    }
}

void readStackSize(DDS_ThreadSettings_t *settings, const DDS_ThreadSettings_t *defaults, const char *text,
                   DDS_XMLContext *context) {
    // This name has to be caught before the integer reader, whose signed table gives it the value
    // 0; here it stands for the stack size in defaults. A NULL text skips the comparison and is
    // reported by DDS_XMLQos_readLong as an empty one.
    if (text != nullptr && (REDAString_compareNoCase(text, "DDS_THREAD_STACK_SIZE_DEFAULT") == 0 ||
                            REDAString_compareNoCase(text, "THREAD_STACK_SIZE_DEFAULT") == 0)) {
        settings->stack_size = defaults->stack_size;
        return;
    }
    DDS_XMLQos_readLong(kThreadSettingsMethod, &settings->stack_size, text, context);
}

// ---- reliable protocols ----

const char *const kReaderProtocolMethod = "DDS_XMLQos_onEndRtpsReliableReaderProtocolElement";
const char *const kWriterProtocolMethod = "DDS_XMLQos_onEndRtpsReliableWriterProtocolElement";
const char *const kReaderLimitsMethod = "DDS_XMLQos_onEndBuildinTopicReaderResourceLimitsElement";

using ReaderProtocol = DDS_RtpsReliableReaderProtocol_t;
using WriterProtocol = DDS_RtpsReliableWriterProtocol_t;
using ReaderLimits = DDS_BuiltinTopicReaderResourceLimits_t;

const DurationSlot<ReaderProtocol> kReaderProtocolDurations[] = {
    {DDS_XMLQos_SUBELEMENT_MIN_HEARTBEAT_RESPONSE_DELAY, &ReaderProtocol::min_heartbeat_response_delay},
    {DDS_XMLQos_SUBELEMENT_MAX_HEARTBEAT_RESPONSE_DELAY, &ReaderProtocol::max_heartbeat_response_delay},
    {DDS_XMLQos_SUBELEMENT_HEARTBEAT_SUPPRESSION_DURATION, &ReaderProtocol::heartbeat_suppression_duration},
    {DDS_XMLQos_SUBELEMENT_NACK_PERIOD, &ReaderProtocol::nack_period},
};

// Searched by the code of the enclosing element, since the tag at hand is only sec or nanosec. A
// code without a row makes its duration parts fail with "field does not exist in qos policy", so a
// new writer duration needs a row here besides its code.
const DurationSlot<WriterProtocol> kWriterProtocolDurations[] = {
    {DDS_XMLQos_SUBELEMENT_HEARTBEAT_PERIOD, &WriterProtocol::heartbeat_period},
    {DDS_XMLQos_SUBELEMENT_FAST_HEARTBEAT_PERIOD, &WriterProtocol::fast_heartbeat_period},
    {DDS_XMLQos_SUBELEMENT_LATE_JOINER_HEARTBEAT_PERIOD, &WriterProtocol::late_joiner_heartbeat_period},
    {DDS_XMLQos_SUBELEMENT_MIN_NACK_RESPONSE_DELAY, &WriterProtocol::min_nack_response_delay},
    {DDS_XMLQos_SUBELEMENT_MAX_NACK_RESPONSE_DELAY, &WriterProtocol::max_nack_response_delay},
    {DDS_XMLQos_SUBELEMENT_NACK_SUPPRESSION_DURATION, &WriterProtocol::nack_suppression_duration},
    {DDS_XMLQos_SUBELEMENT_DISABLE_POSITIVE_ACKS_MIN_SAMPLE_KEEP_DURATION,
     &WriterProtocol::disable_positive_acks_min_sample_keep_duration},
    {DDS_XMLQos_SUBELEMENT_DISABLE_POSITIVE_ACKS_MAX_SAMPLE_KEEP_DURATION,
     &WriterProtocol::disable_positive_acks_max_sample_keep_duration},
    {DDS_XMLQos_SUBELEMENT_DISABLE_POSITIVE_ACKS_SAMPLE_MIN_SEPARATION,
     &WriterProtocol::disable_positive_acks_sample_min_separation},
    {DDS_XMLQos_SUBELEMENT_SEND_WINDOW_UPDATE_PERIOD, &WriterProtocol::send_window_update_period},
};

template <typename Record>
struct LongElement {
    const char *tagName;
    DDS_Long Record::*field;
};

// Each value is read on its own with the signed syntax; relations between fields, such as
// low_watermark and high_watermark, are not looked at, because the elements arrive one at a time.
const LongElement<WriterProtocol> kWriterProtocolLongs[] = {
    {"low_watermark", &WriterProtocol::low_watermark},
    {"high_watermark", &WriterProtocol::high_watermark},
    {"max_heartbeat_retries", &WriterProtocol::max_heartbeat_retries},
    {"heartbeats_per_max_samples", &WriterProtocol::heartbeats_per_max_samples},
    {"max_bytes_per_nack_response", &WriterProtocol::max_bytes_per_nack_response},
    {"disable_positive_acks_decrease_sample_keep_duration_factor",
     &WriterProtocol::disable_positive_acks_decrease_sample_keep_duration_factor},
    {"disable_positive_acks_increase_sample_keep_duration_factor",
     &WriterProtocol::disable_positive_acks_increase_sample_keep_duration_factor},
    {"min_send_window_size", &WriterProtocol::min_send_window_size},
    {"max_send_window_size", &WriterProtocol::max_send_window_size},
    {"send_window_increase_factor", &WriterProtocol::send_window_increase_factor},
    {"send_window_decrease_factor", &WriterProtocol::send_window_decrease_factor},
};

const struct {
    const char *tagName;
    DDS_Boolean WriterProtocol::*field;
} kWriterProtocolBooleans[] = {
    {"inactivate_nonprogressing_readers", &WriterProtocol::inactivate_nonprogressing_readers},
    {"disable_positive_acks_enable_adaptive_sample_keep_duration",
     &WriterProtocol::disable_positive_acks_enable_adaptive_sample_keep_duration},
    {"disable_positive_acks_enable_spin_wait", &WriterProtocol::disable_positive_acks_enable_spin_wait},
};

const LongElement<ReaderLimits> kReaderLimitsLongs[] = {
    {"initial_samples", &ReaderLimits::initial_samples},
    {"max_samples", &ReaderLimits::max_samples},
    {"initial_infos", &ReaderLimits::initial_infos},
    {"max_infos", &ReaderLimits::max_infos},
    {"initial_outstanding_reads", &ReaderLimits::initial_outstanding_reads},
    {"max_outstanding_reads", &ReaderLimits::max_outstanding_reads},
    {"max_samples_per_read", &ReaderLimits::max_samples_per_read},
};

// The integer element of the table named tagName, read into record; false when none is.
template <typename Record, size_t N>
bool readLongElement(const char *methodName, Record *record, const LongElement<Record> (&elements)[N],
                     const char *tagName, const char *text, DDS_XMLContext *context) {
    // A true result means that the tag was found, not that its text was good: after a bad text the
    // field keeps its value and the error flag is set, but the tag still counts as handled.
    for (const LongElement<Record> &element : elements) {
        if (isTag(tagName, element.tagName)) {
            DDS_XMLQos_readLong(methodName, &(record->*element.field), text, context);
            return true;
        }
    }
    return false;
}

}  // namespace

// A tag outside this chain is passed over without a message, and with no result to tell the
// caller. defaults is read only for the symbolic stack size.
void DDS_XMLQos_onEndThreadSettingsElement(DDS_XMLQos *self, DDS_ThreadSettings_t *settings,
                                           const DDS_ThreadSettings_t *defaults, const char *tagName,
                                           const char *text, DDS_XMLContext *context) {
    if (isTag(tagName, "mask")) {
        DDS_XMLQos_onEndThreadSettingsKindMaskElement(self, &settings->mask, tagName, text, context);
    } else if (isTag(tagName, "priority")) {
        DDS_XMLQos_readLong(kThreadSettingsMethod, &settings->priority, text, context);
    } else if (isTag(tagName, "stack_size")) {
        readStackSize(settings, defaults, text, context);
    } else if (isTag(tagName, "cpu_list")) {
        DDS_XMLQos_startLongSequence(kThreadSettingsMethod, self, &settings->cpu_list, context);
    } else if (isTag(tagName, "element")) {
        // An element tag is taken for a CPU without a look at what encloses it. If the list could
        // not be emptied nothing is appended, as new CPUs would otherwise mix with inherited ones.
        if (DDS_XMLQos_startLongSequence(kThreadSettingsMethod, self, &settings->cpu_list, context)) {
            appendCpu(&settings->cpu_list, text, context);
        }
    } else if (isTag(tagName, "cpu_rotation")) {
        DDS_XMLQos_readEnum(kThreadSettingsMethod, &settings->cpu_rotation, tagName, text, kCpuRotations,
                            countOf(kCpuRotations), context);
    }
}

void DDS_XMLQos_onEndThreadSettingsKindMaskElement(DDS_XMLQos *, DDS_ThreadSettingsKindMask *mask,
                                                   const char *tagName, const char *text,
                                                   DDS_XMLContext *context) {
    const char *const method = "DDS_XMLQos_onEndThreadSettingsKindMaskElement";
    char buffer[kTextBufferSize];
    if (!copyText(buffer, text)) {
        DDS_XMLQos_reportInvalidValue(method, context, tagName);
        return;
    }
    char *cursor = QAVXMLHelper_trimString(buffer);
    // An empty text is a valid mask and has to be settled before the loop, which would see one
    // empty piece and refuse it.
    if (*cursor == '\0') {
        *mask = DDS_THREAD_SETTINGS_KIND_MASK_DEFAULT;
        return;
    }
    // Collected in a local, so *mask changes only when every name was known: "STDIO|FOO" leaves it
    // as it was. "MASK_DEFAULT|STDIO" is the same as "STDIO", since the first name adds 0.
    DDS_ThreadSettingsKindMask flags = 0;
    while (cursor != nullptr) {
        // Each piece is trimmed again because the trim above reached only the ends of the whole
        // text; in "STDIO | FLOATING_POINT" the blanks around the separator would make both names
        // fail the whole-text comparison.
        const char *name = QAVXMLHelper_trimString(nextPiece(&cursor, '|'));
        DDS_Long flag = 0;
        if (!DDS_XMLQos_textToEnum(name, kThreadFlags, countOf(kThreadFlags), &flag)) {
            DDS_XMLQos_reportInvalidValue(method, context, tagName);
            return;
        }
        flags |= static_cast<DDS_ThreadSettingsKindMask>(flag);
    }
    *mask = flags;
}

// The octets are gathered in a local array first, so a bad piece anywhere leaves the sequence as
// it was. "1,2,0x1f" ends as a sequence of maximum and length 3 holding 1, 2 and 31.
void DDS_XMLQos_onEndOctetSequenceElement(DDS_XMLQos *, DDS_OctetSeq *sequence, const char *,
                                          const char *text, DDS_XMLContext *context) {
    const char *const method = "DDS_XMLQos_onEndOctetSequenceElement";
    char buffer[kTextBufferSize];
    if (!copyText(buffer, text)) {
        DDS_XMLQos_reportParseError(method, context, "integer expected");
        return;
    }
    // A text of 2047 characters holds at most 1024 pieces.
    DDS_Octet octets[kTextBufferSize];
    DDS_Long count = 0;
    // An empty text must yield no piece at all and so gives an empty sequence; nextPiece would
    // return one empty piece, which holds no digit and is refused. For the same reason "1,,2" and
    // "1," fail.
    char *cursor = (buffer[0] == '\0') ? nullptr : buffer;
    while (cursor != nullptr && count < kTextBufferSize) {
        if (!DDS_XMLQos_readOctet(method, &octets[count], nextPiece(&cursor, ','), context)) {
            return;
        }
        ++count;
    }
    // The maximum is set before the length because a sequence cannot be longer than its maximum,
    // and the values are copied last, once there is room. The chain stops at the first refusal.
    if (!DDS_OctetSeq_set_maximum(sequence, count)) {
        DDS_XMLQos_reportInternalError(method, context, "failed to set sequence maximum");
    } else if (!DDS_OctetSeq_set_length(sequence, count)) {
        DDS_XMLQos_reportInternalError(method, context, "failed to set sequence length");
    } else if (!DDS_OctetSeq_from_array(sequence, octets, count)) {
        DDS_XMLQos_reportInternalError(method, context, "failed to copy sequence from array");
    }
}

// array belongs to the caller and must have room for size octets. Pieces are stored as they are
// read, without the local array of the sequence handler, so after an error the leading entries may
// already hold new values.
void DDS_XMLQos_onEndOctetArrayElement(DDS_XMLQos *, int32_t size, DDS_Octet *array, const char *,
                                       const char *text, DDS_XMLContext *context) {
    const char *const method = "DDS_XMLQos_onEndOctetArrayElement";
    char buffer[kTextBufferSize];
    if (!copyText(buffer, text)) {
        DDS_XMLQos_reportParseError(method, context, "integer expected");
        return;
    }
    int32_t count = 0;
    char *cursor = (buffer[0] == '\0') ? nullptr : buffer;
    while (cursor != nullptr && count < size) {
        if (!DDS_XMLQos_readOctet(method, &array[count], nextPiece(&cursor, ','), context)) {
            return;
        }
        ++count;
    }
    // A fixed array cannot shrink to a shorter list: with size 4, "1,2,3" fills three entries and
    // is then reported. An empty text arrives here with count 0 and is refused for any size above
    // 0.
    if (count < size) {
        DDS_XMLQos_reportInternalError(method, context, "unexpected array size");
    }
}

// DDS_BOOLEAN_FALSE means that the tag is none of these limits and that nothing was read or
// reported, so the caller is free to treat it otherwise.
DDS_Boolean DDS_XMLQos_onEndBuildinTopicReaderResourceLimitsElement(
    DDS_XMLQos *, DDS_BuiltinTopicReaderResourceLimits_t *limits, const char *tagName, const char *text,
    DDS_XMLContext *context) {
    return readLongElement(kReaderLimitsMethod, limits, kReaderLimitsLongs, tagName, text, context)
               ? DDS_BOOLEAN_TRUE
               : DDS_BOOLEAN_FALSE;
}

// Only duration parts are taken; any other tag is declined without a message. For sec and nanosec
// the result is DDS_BOOLEAN_TRUE even after an error, which shows only in the error flag of
// context.
DDS_Boolean DDS_XMLQos_onEndRtpsReliableReaderProtocolElement(DDS_XMLQos *self,
                                                              DDS_RtpsReliableReaderProtocol_t *protocol,
                                                              const char *tagName, const char *text,
                                                              DDS_XMLContext *context) {
    if (!DDS_XMLQos_isDurationPart(tagName)) {
        return DDS_BOOLEAN_FALSE;
    }
    readEnclosedDurationPart(kReaderProtocolMethod, self, protocol, kReaderProtocolDurations, tagName, text,
                             context);
    return DDS_BOOLEAN_TRUE;
}

// Tries duration parts, integers and booleans in turn. No tag belongs to two of these groups, so
// their order does not affect the result; a new field goes into the one table that fits its type.
DDS_Boolean DDS_XMLQos_onEndRtpsReliableWriterProtocolElement(DDS_XMLQos *self,
                                                              DDS_RtpsReliableWriterProtocol_t *protocol,
                                                              const char *tagName, const char *text,
                                                              DDS_XMLContext *context) {
    if (DDS_XMLQos_isDurationPart(tagName)) {
        readEnclosedDurationPart(kWriterProtocolMethod, self, protocol, kWriterProtocolDurations, tagName,
                                 text, context);
        return DDS_BOOLEAN_TRUE;
    }
    if (readLongElement(kWriterProtocolMethod, protocol, kWriterProtocolLongs, tagName, text, context)) {
        return DDS_BOOLEAN_TRUE;
    }
    for (const auto &element : kWriterProtocolBooleans) {
        if (isTag(tagName, element.tagName)) {
            DDS_XMLQos_readBoolean(kWriterProtocolMethod, &(protocol->*element.field), text, context);
            return DDS_BOOLEAN_TRUE;
        }
    }
    return DDS_BOOLEAN_FALSE;
}
