#pragma once
// The value syntax of the QoS document and the way every policy-element handler reports a bad
// value.
//
// Two layers. The textTo* readers turn an element's text (already trimmed and with its $(NAME)
// references expanded by the reader) into a value and say only whether the text was one; they
// log nothing and leave the value untouched on a bad text. The read* functions are what handlers
// call: the same syntax, and on a bad text the message of the QoS document under the handler's
// name and the raised error flag of the parse context, after which the reader ignores the rest
// of the document. Every keyword and name is compared without regard to letter case and against
// the whole text.

#include <cstdint>

#include "dds_c/dds_basic.h"
#include "dds_c/dds_sequence.h"
#include "dds_xml/parser/xml_parser.h"

struct DDS_XMLQos;

// ---- plain-text readers ----

// Signed 32-bit: a symbolic constant (LENGTH_UNLIMITED, DURATION_INFINITE_SEC, the thread
// priorities ..., each with or without "DDS_"), or "0x"/"0X" and hexadecimal digits, or blanks,
// an optional sign and decimal digits. Reading stops at the first character that is no digit
// ("10abc" is 10); a value beyond the range saturates. FALSE when not a single digit was read.
DDS_Boolean DDS_XMLQos_textToLong(const char *text, DDS_Long *value);
// Unsigned 32-bit: DURATION_INFINITE_NSEC, DURATION_ZERO_NSEC, RTPS_AUTO_ID (with or without
// "DDS_"), or a number by the rule above; a minus sign negates modulo 2^32 ("-1" is 4294967295)
// and a magnitude beyond 4294967295 saturates to it, whatever the sign.
DDS_Boolean DDS_XMLQos_textToUnsignedLong(const char *text, DDS_UnsignedLong *value);
// The signed syntax cut to its low 8 bits ("LENGTH_UNLIMITED" is 255, "300" is 44).
DDS_Boolean DDS_XMLQos_textToOctet(const char *text, DDS_Octet *value);
// "true", "yes", "BOOLEAN_TRUE", "DDS_BOOLEAN_TRUE" and exactly "1"; their FALSE sisters and
// exactly "0". Anything else, "01" and the empty text included, is no boolean.
DDS_Boolean DDS_XMLQos_textToBoolean(const char *text, DDS_Boolean *value);

// One name by which the document may give an enumerator. A name that begins with "DDS_" is also
// accepted without it; a policy's short forms are further entries of their own.
struct DDS_XMLQosEnumerator {
    const char *name;
    DDS_Long value;
};
// No number is an enumerator: only the names of the table are.
DDS_Boolean DDS_XMLQos_textToEnum(const char *text, const DDS_XMLQosEnumerator *enumerators, int32_t count,
                                  DDS_Long *value);

// ---- what handlers call ----

// Each message goes to the log (DDS module, XML submodule, error level) under methodName with the parser's
// current line, then the error flag of the context is raised (whether the log printed it or not). "Parse
// error at line %d: %s"
void DDS_XMLQos_reportParseError(const char *methodName, DDS_XMLContext *context, const char *reason);
// "Parse error at line %d: The value associated to the tag '%s' is not valid"
void DDS_XMLQos_reportInvalidValue(const char *methodName, DDS_XMLContext *context, const char *tagName);
// "Internal error while parsing line %d: %s"
void DDS_XMLQos_reportInternalError(const char *methodName, DDS_XMLContext *context, const char *reason);

// Read text into *field; a bad text reports "integer expected" (the three numbers) or "boolean
// expected", leaves *field as it was and answers false.
bool DDS_XMLQos_readLong(const char *methodName, DDS_Long *field, const char *text, DDS_XMLContext *context);
bool DDS_XMLQos_readUnsignedLong(const char *methodName, DDS_UnsignedLong *field, const char *text,
                                 DDS_XMLContext *context);
bool DDS_XMLQos_readOctet(const char *methodName, DDS_Octet *field, const char *text,
                          DDS_XMLContext *context);
bool DDS_XMLQos_readBoolean(const char *methodName, DDS_Boolean *field, const char *text,
                            DDS_XMLContext *context);
// A text that names no enumerator is reported with tagName ("kind").
bool DDS_XMLQos_readEnum(const char *methodName, DDS_Long *field, const char *tagName, const char *text,
                         const DDS_XMLQosEnumerator *enumerators, int32_t count, DDS_XMLContext *context);

// True for the two tags that carry a part of a duration, "sec" and "nanosec".
bool DDS_XMLQos_isDurationPart(const char *tagName);
// For tag "sec" reads the signed syntax into duration->sec, for "nanosec" the unsigned syntax
// into duration->nanosec; the other part keeps its value and nothing is normalised. False for a
// bad text (reported) and for any other tag (nothing done).
bool DDS_XMLQos_readDurationPart(const char *methodName, DDS_Duration_t *duration, const char *tagName,
                                 const char *text, DDS_XMLContext *context);

// A new DDS string holding text, for the caller to store in place of the field's old one; NULL,
// with "duplicate string" reported, when it cannot be allocated.
char *DDS_XMLQos_duplicateString(const char *methodName, const char *text, DDS_XMLContext *context);

// ---- sequences of <element> ----
//
// A sequence given in the document replaces the inherited one as a whole. The start-tag dispatch
// clears self->sequenceStarted when the element that holds the sequence starts; the first end
// inside it that concerns the sequence (an <element>, or the holder's own end when it has none)
// calls start*Sequence, which empties the sequence (maximum 0, then length 0) and sets the flag,
// and each <element> then appends one item. An empty holder leaves an empty sequence.

// Empties the sequence unless self->sequenceStarted is already set. False when the sequence
// refused ("failed to set sequence maximum" or "... length" reported).
bool DDS_XMLQos_startLongSequence(const char *methodName, DDS_XMLQos *self, DDS_LongSeq *sequence,
                                  DDS_XMLContext *context);
bool DDS_XMLQos_startStringSequence(const char *methodName, DDS_XMLQos *self, DDS_StringSeq *sequence,
                                    DDS_XMLContext *context);
// Grows the sequence by one (length and maximum both) and returns its new last entry, or NULL
// with "failed to ensure sequence length" reported.
DDS_Long *DDS_XMLQos_appendLongItem(const char *methodName, DDS_LongSeq *sequence, DDS_XMLContext *context);
// The same for strings, with a copy of text in the new entry; "duplicate string" when the copy
// cannot be allocated (the entry then stays NULL).
bool DDS_XMLQos_appendStringItem(const char *methodName, DDS_StringSeq *sequence, const char *text,
                                 DDS_XMLContext *context);
