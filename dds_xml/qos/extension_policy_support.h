#pragma once
// What the extension policy handlers share: tag tests, the code of the enclosing element, tables
// of integer and boolean elements, the "|"-separated flag lists and the sequences of settings
// records.

#include <cstddef>
#include <cstdint>

#include "dds_xml/qos/qos_values.h"
#include "dds_xml/qos/xml_qos.h"
#include "platform/reda/string.h"

// Codes the start-tag dispatch records for the composite sub-elements (qos/xml_qos.cpp keeps the
// table: a code is the tag's position in it plus one).
constexpr int32_t DDS_XMLQos_CODE_ENCAPSULATIONS = 1;
constexpr int32_t DDS_XMLQos_CODE_LOCAL_WRITER_ALLOCATION = 19;  // first of the 17 allocations
constexpr int32_t DDS_XMLQos_CODE_SHUTDOWN_TIMEOUT = 36;
constexpr int32_t DDS_XMLQos_CODE_CLEANUP_PERIOD = 37;
constexpr int32_t DDS_XMLQos_CODE_SHUTDOWN_CLEANUP_PERIOD = 38;
constexpr int32_t DDS_XMLQos_CODE_ENABLED_TRANSPORTS = 39;
constexpr int32_t DDS_XMLQos_CODE_INITIAL_PEERS = 40;
constexpr int32_t DDS_XMLQos_CODE_MULTICAST_RECEIVE_ADDRESSES = 41;
constexpr int32_t DDS_XMLQos_CODE_PARTICIPANT_LIVELINESS_LEASE_DURATION = 42;
constexpr int32_t DDS_XMLQos_CODE_PARTICIPANT_LIVELINESS_ASSERT_PERIOD = 43;
constexpr int32_t DDS_XMLQos_CODE_MAX_LIVELINESS_LOSS_DETECTION_PERIOD = 44;
constexpr int32_t DDS_XMLQos_CODE_MIN_INITIAL_PARTICIPANT_ANNOUNCEMENT_PERIOD = 45;
constexpr int32_t DDS_XMLQos_CODE_MAX_INITIAL_PARTICIPANT_ANNOUNCEMENT_PERIOD = 46;
constexpr int32_t DDS_XMLQos_CODE_PARTICIPANT_READER_RESOURCE_LIMITS = 47;
constexpr int32_t DDS_XMLQos_CODE_PARTICIPANT_STATE_WRITER = 57;  // last of the 11 endpoints
constexpr int32_t DDS_XMLQos_CODE_THREAD = 58;
constexpr int32_t DDS_XMLQos_CODE_ASYNCHRONOUS_BATCH_THREAD = 59;
constexpr int32_t DDS_XMLQos_CODE_MAX_FLUSH_DELAY = 60;
constexpr int32_t DDS_XMLQos_CODE_SOURCE_TIMESTAMP_RESOLUTION = 61;

inline bool DDS_XMLQos_tagIs(const char *tagName, const char *name) {
    return REDAString_compareNoCase(tagName, name) == 0;
}

// The code recorded for the element at depth (0 outside 1..DDS_XMLQos_MAX_DEPTH).
int32_t DDS_XMLQos_codeAt(const DDS_XMLQos *self, int32_t depth);
// The code of the element that encloses the one just ended (depth is already lowered to it).
inline int32_t DDS_XMLQos_codeOfEnclosing(const DDS_XMLQos *self) {
    return DDS_XMLQos_codeAt(self, self->depth);
}

template <typename Record>
struct DDS_XMLQosLongElement {
    const char *tagName;
    DDS_Long Record::*field;
};

template <typename Record>
struct DDS_XMLQosBooleanElement {
    const char *tagName;
    DDS_Boolean Record::*field;
};

// Reads tagName into the field its row names; false when no row has that tag.
template <typename Record, size_t N>
bool DDS_XMLQos_readLongElement(const char *methodName, Record *record,
                                const DDS_XMLQosLongElement<Record> (&rows)[N], const char *tagName,
                                const char *text, DDS_XMLContext *context) {
    for (const DDS_XMLQosLongElement<Record> &row : rows) {
        if (DDS_XMLQos_tagIs(tagName, row.tagName)) {
            DDS_XMLQos_readLong(methodName, &(record->*row.field), text, context);
            return true;
        }
    }
    return false;
}

template <typename Record, size_t N>
bool DDS_XMLQos_readBooleanElement(const char *methodName, Record *record,
                                   const DDS_XMLQosBooleanElement<Record> (&rows)[N], const char *tagName,
                                   const char *text, DDS_XMLContext *context) {
    for (const DDS_XMLQosBooleanElement<Record> &row : rows) {
        if (DDS_XMLQos_tagIs(tagName, row.tagName)) {
            DDS_XMLQos_readBoolean(methodName, &(record->*row.field), text, context);
            return true;
        }
    }
    return false;
}

template <size_t N>
constexpr int32_t DDS_XMLQos_countOf(const DDS_XMLQosEnumerator (&)[N]) {
    return static_cast<int32_t>(N);
}

// The signed syntax into an unsigned field or the unsigned syntax into a signed one, bit for bit
// ("-1" into a signed field gives -1).
bool DDS_XMLQos_readUnsignedIntoLong(const char *methodName, DDS_Long *field, const char *text,
                                     DDS_XMLContext *context);

// How a flag list treats a piece that names no flag: a reserved-port mask stops and stores
// nothing (its empty text is the empty mask), the other masks report the piece, skip it and store
// the rest (their empty text is one bad piece).
enum class DDS_XMLQosFlagListRule { STOP_AT_UNKNOWN, SKIP_UNKNOWN };

// Reads a "|"-separated list of flag names (white space around each trimmed, names compared
// without letter case, a "DDS_" name also without its prefix) and ORs their flags into *mask.
// A bad piece is reported with tagName.
void DDS_XMLQos_readFlagList(const char *methodName, DDS_Long *mask, const DDS_XMLQosEnumerator *flags,
                             int32_t count, DDS_XMLQosFlagListRule rule, const char *tagName,
                             const char *text, DDS_XMLContext *context);

// Replaces *field by a copy of text (the old string freed); false with "duplicate string"
// reported when the copy cannot be made (the field keeps its old string).
bool DDS_XMLQos_replaceString(const char *methodName, char **field, const char *text,
                              DDS_XMLContext *context);

// A sequence of settings records: emptied once per holder (sequenceStarted), grown by one
// record, its last record. Families of records reach these through their own operations.
template <typename Seq>
struct DDS_XMLQosRecordSequence {
    DDS_Boolean (*setMaximum)(Seq *, DDS_Long);
    DDS_Boolean (*setLength)(Seq *, DDS_Long);
    DDS_Long (*getLength)(Seq *);
    DDS_Boolean (*ensureLength)(Seq *, DDS_Long, DDS_Long);
};

// Empties the sequence (maximum 0, then length 0); false with the failure reported.
template <typename Seq>
bool DDS_XMLQos_emptySequence(const char *methodName, Seq *sequence, const DDS_XMLQosRecordSequence<Seq> &ops,
                              DDS_XMLContext *context) {
    if (!ops.setMaximum(sequence, 0)) {
        DDS_XMLQos_reportInternalError(methodName, context, "failed to set sequence maximum");
        return false;
    }
    if (!ops.setLength(sequence, 0)) {
        DDS_XMLQos_reportInternalError(methodName, context, "failed to set sequence length");
        return false;
    }
    return true;
}

// Grows the sequence by one record; false with "failed to ensure sequence length" reported.
template <typename Seq>
bool DDS_XMLQos_growSequence(const char *methodName, Seq *sequence, const DDS_XMLQosRecordSequence<Seq> &ops,
                             DDS_XMLContext *context) {
    const DDS_Long length = ops.getLength(sequence);
    if (!ops.ensureLength(sequence, length + 1, length + 1)) {
        DDS_XMLQos_reportInternalError(methodName, context, "failed to ensure sequence length");
        return false;
    }
    return true;
}

// Empties a string list (used for the lists inside settings records, which have no flag of
// their own in sequenceStarted); false with the failure reported.
bool DDS_XMLQos_emptyStringSequence(const char *methodName, DDS_StringSeq *sequence, DDS_XMLContext *context);

// One duration of a policy with several, and the code of the element that names it.
struct DDS_XMLQosDurationChoice {
    int32_t code;
    DDS_Duration_t *duration;
};

// A <sec> or <nanosec> into the duration that the enclosing element's code chooses. The value is
// read first, so a bad number is "integer expected" wherever it stands; a code that chooses none
// is "field does not exist in qos policy".
void DDS_XMLQos_readChosenDurationPart(const char *methodName, const DDS_XMLQos *self,
                                       const DDS_XMLQosDurationChoice *choices, int32_t count,
                                       const char *tagName, const char *text, DDS_XMLContext *context);

template <size_t N>
void DDS_XMLQos_readChosenDurationPart(const char *methodName, const DDS_XMLQos *self,
                                       const DDS_XMLQosDurationChoice (&choices)[N], const char *tagName,
                                       const char *text, DDS_XMLContext *context) {
    DDS_XMLQos_readChosenDurationPart(methodName, self, choices, static_cast<int32_t>(N), tagName, text,
                                      context);
}
