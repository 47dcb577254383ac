#pragma once
// Records that several policies share (thread settings, octet lists, the resource limits of a
// built-in topic reader, the reliable reader and writer protocol settings) and the sub-element
// handlers that fill them. A policy-element handler hands such an element on, with the record
// to fill, and the sub-element handler reads it with the value syntax of qos/qos_values.h. A bad
// value is reported under the sub-element handler's name and fails the document.

#include <cstdint>

#include "dds_c/dds_discovery_config_qos.h"
#include "dds_c/dds_sequence.h"
#include "dds_c/dds_thread_qos.h"
#include "dds_xml/qos/xml_qos.h"

// Codes that the start-tag dispatch records at elementCodes[depth] for the duration elements of
// the reliable protocol settings: a <sec> or <nanosec> finds its duration by the code of the
// element that encloses it.
constexpr int32_t DDS_XMLQos_SUBELEMENT_HEARTBEAT_PERIOD = 3;
constexpr int32_t DDS_XMLQos_SUBELEMENT_FAST_HEARTBEAT_PERIOD = 4;
constexpr int32_t DDS_XMLQos_SUBELEMENT_LATE_JOINER_HEARTBEAT_PERIOD = 5;
constexpr int32_t DDS_XMLQos_SUBELEMENT_MIN_NACK_RESPONSE_DELAY = 6;
constexpr int32_t DDS_XMLQos_SUBELEMENT_MAX_NACK_RESPONSE_DELAY = 7;
constexpr int32_t DDS_XMLQos_SUBELEMENT_DISABLE_POSITIVE_ACKS_MIN_SAMPLE_KEEP_DURATION = 8;
constexpr int32_t DDS_XMLQos_SUBELEMENT_DISABLE_POSITIVE_ACKS_MAX_SAMPLE_KEEP_DURATION = 9;
constexpr int32_t DDS_XMLQos_SUBELEMENT_DISABLE_POSITIVE_ACKS_SAMPLE_MIN_SEPARATION = 10;
constexpr int32_t DDS_XMLQos_SUBELEMENT_SEND_WINDOW_UPDATE_PERIOD = 11;
constexpr int32_t DDS_XMLQos_SUBELEMENT_MIN_HEARTBEAT_RESPONSE_DELAY = 12;
constexpr int32_t DDS_XMLQos_SUBELEMENT_MAX_HEARTBEAT_RESPONSE_DELAY = 13;
constexpr int32_t DDS_XMLQos_SUBELEMENT_HEARTBEAT_SUPPRESSION_DURATION = 14;
constexpr int32_t DDS_XMLQos_SUBELEMENT_NACK_SUPPRESSION_DURATION = 15;
constexpr int32_t DDS_XMLQos_SUBELEMENT_NACK_PERIOD = 16;

// Thread settings: <mask>, <priority>, <stack_size> (THREAD_STACK_SIZE_DEFAULT gives the
// stack_size of defaults, the enclosing policy's default thread settings), <cpu_list> and its
// <element>s, <cpu_rotation>; any other tag passes without effect. A <cpu_list> replaces the
// inherited list as a whole: the start-tag dispatch clears self->sequenceStarted at each
// <cpu_list>, and the first end inside it empties the list.
void DDS_XMLQos_onEndThreadSettingsElement(DDS_XMLQos *self, DDS_ThreadSettings_t *settings,
                                           const DDS_ThreadSettings_t *defaults, const char *tagName,
                                           const char *text, DDS_XMLContext *context);
// A "|"-separated list of flag names ORed into a new mask that replaces *mask; an empty text is 0.
// An unknown name (an empty piece included) is reported with tagName and leaves *mask.
void DDS_XMLQos_onEndThreadSettingsKindMaskElement(DDS_XMLQos *self, DDS_ThreadSettingsKindMask *mask,
                                                   const char *tagName, const char *text,
                                                   DDS_XMLContext *context);
// A ","-separated list of octets that replaces the whole sequence; an empty text empties it. A
// bad piece leaves the sequence as it was.
void DDS_XMLQos_onEndOctetSequenceElement(DDS_XMLQos *self, DDS_OctetSeq *sequence, const char *tagName,
                                          const char *text, DDS_XMLContext *context);
// A ","-separated list read into array[0..size-1] in place. Fewer than size pieces fail with
// "unexpected array size" (the entries read so far stay written); pieces after the size-th are
// ignored.
void DDS_XMLQos_onEndOctetArrayElement(DDS_XMLQos *self, int32_t size, DDS_Octet *array, const char *tagName,
                                       const char *text, DDS_XMLContext *context);

// These three answer whether tagName is one of their record's elements (also when its value was
// bad), so that a caller goes on testing its own elements only when it is not.
DDS_Boolean DDS_XMLQos_onEndBuildinTopicReaderResourceLimitsElement(
    DDS_XMLQos *self, DDS_BuiltinTopicReaderResourceLimits_t *limits, const char *tagName, const char *text,
    DDS_XMLContext *context);
// Only <sec> and <nanosec>, into the duration that the enclosing element names.
DDS_Boolean DDS_XMLQos_onEndRtpsReliableReaderProtocolElement(DDS_XMLQos *self,
                                                              DDS_RtpsReliableReaderProtocol_t *protocol,
                                                              const char *tagName, const char *text,
                                                              DDS_XMLContext *context);
// The 14 elements that are no durations, and <sec> and <nanosec> into the duration that the
// enclosing element names.
DDS_Boolean DDS_XMLQos_onEndRtpsReliableWriterProtocolElement(DDS_XMLQos *self,
                                                              DDS_RtpsReliableWriterProtocol_t *protocol,
                                                              const char *tagName, const char *text,
                                                              DDS_XMLContext *context);
