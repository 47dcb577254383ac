#pragma once
// The inline QoS parameter lists of DATA submessages: the immutable head a local writer puts in
// front of every sample's own parameters, and the reading of a received list that both reader
// queues share.
//
// The writer's list is written once, when the writer is created, in the host's byte order and
// without a sentinel: the history appends the per-sample parameters (original writer info,
// coherent set, key hash, status info) behind it and closes the list.

#include <cstdint>

#include "platform/osapi/clock.h"
#include "platform/reda/sequence_number.h"
#include "wire/cdr/key_hash.h"
#include "wire/cdr/rtps_primitives.h"

struct PRESPsServiceWriterRW;
struct QAVCdrStream;
struct REDAFastBufferPool;
struct REDAWorker;

// Parameter ids of inline QoS lists.
constexpr uint16_t PRES_INLINE_QOS_PID_TOPIC_NAME = 0x0005;
constexpr uint16_t PRES_INLINE_QOS_PID_OWNERSHIP_STRENGTH = 0x0006;
constexpr uint16_t PRES_INLINE_QOS_PID_RELIABILITY = 0x001a;
constexpr uint16_t PRES_INLINE_QOS_PID_LIVELINESS = 0x001b;
constexpr uint16_t PRES_INLINE_QOS_PID_DURABILITY = 0x001d;
constexpr uint16_t PRES_INLINE_QOS_PID_OWNERSHIP = 0x001f;
constexpr uint16_t PRES_INLINE_QOS_PID_PRESENTATION = 0x0021;
constexpr uint16_t PRES_INLINE_QOS_PID_DEADLINE = 0x0023;
constexpr uint16_t PRES_INLINE_QOS_PID_DESTINATION_ORDER = 0x0025;
constexpr uint16_t PRES_INLINE_QOS_PID_LATENCY_BUDGET = 0x0027;
constexpr uint16_t PRES_INLINE_QOS_PID_PARTITION = 0x0029;
constexpr uint16_t PRES_INLINE_QOS_PID_LIFESPAN = 0x002b;
constexpr uint16_t PRES_INLINE_QOS_PID_TRANSPORT_PRIORITY = 0x0049;
constexpr uint16_t PRES_INLINE_QOS_PID_CONTENT_FILTER_INFO = 0x0055;
constexpr uint16_t PRES_INLINE_QOS_PID_COHERENT_SET = 0x0056;
constexpr uint16_t PRES_INLINE_QOS_PID_DIRECTED_WRITE = 0x0057;
constexpr uint16_t PRES_INLINE_QOS_PID_ORIGINAL_WRITER_INFO = 0x0061;
constexpr uint16_t PRES_INLINE_QOS_PID_KEY_HASH = 0x0070;
constexpr uint16_t PRES_INLINE_QOS_PID_STATUS_INFO = 0x0071;
constexpr uint16_t PRES_INLINE_QOS_PID_MUST_UNDERSTAND = 0x4000;

// The longest topic name (with its NUL) the writer's list carries.
constexpr uint32_t PRES_INLINE_QOS_TOPIC_NAME_MAX = 256;

// Writes the writer's immutable list into a pool buffer (taken when inlineQos[1] is NULL) from
// startOffset (0 when negative), in the host's byte order; inlineQos[0] gets the octets written
// (as an integer), also after a failure, and inlineQos[1] the buffer. endpointData and
// typeSupportData are not needed by any parameter written. False when a parameter does not fit:
// silently for the topic name, else logged "!%s" with the parameter's name ("durability qos",
// ...); "!%s" "NULL buffer->pointer" when the pool has no buffer.
bool PRESPsWriter_serializeImmutableInlineQos(PRESPsServiceWriterRW *writer, const char *topicName,
                                              void *inlineQos[2], REDAFastBufferPool *pool,
                                              int32_t startOffset, void *endpointData, void *typeSupportData,
                                              REDAWorker *worker);

// The same list written on a stream positioned where it starts, in the stream's byte order
// (what the message's endianness flag announces). False as above; the stream then stands after
// the last parameter written.
bool PRESPsWriter_serializeImmutableInlineQosOnStream(const PRESPsServiceWriterRW *writer,
                                                      const char *topicName, QAVCdrStream *stream);

// ---- reading a received list ----

// Presence bits of the parameters a reader queue keeps (its sample's inline-QoS presence mask).
constexpr uint32_t PRES_INLINE_QOS_PRESENT_DURABILITY = 0x1;
constexpr uint32_t PRES_INLINE_QOS_PRESENT_PRESENTATION = 0x2;
constexpr uint32_t PRES_INLINE_QOS_PRESENT_DEADLINE = 0x4;
constexpr uint32_t PRES_INLINE_QOS_PRESENT_LATENCY_BUDGET = 0x8;
constexpr uint32_t PRES_INLINE_QOS_PRESENT_OWNERSHIP = 0x10;
constexpr uint32_t PRES_INLINE_QOS_PRESENT_OWNERSHIP_STRENGTH = 0x20;
constexpr uint32_t PRES_INLINE_QOS_PRESENT_LIVELINESS = 0x40;
constexpr uint32_t PRES_INLINE_QOS_PRESENT_PARTITION = 0x80;
constexpr uint32_t PRES_INLINE_QOS_PRESENT_RELIABILITY = 0x100;
constexpr uint32_t PRES_INLINE_QOS_PRESENT_TRANSPORT_PRIORITY = 0x200;
constexpr uint32_t PRES_INLINE_QOS_PRESENT_LIFESPAN = 0x400;
constexpr uint32_t PRES_INLINE_QOS_PRESENT_DESTINATION_ORDER = 0x800;
constexpr uint32_t PRES_INLINE_QOS_PRESENT_COHERENT_SET = 0x1000;
constexpr uint32_t PRES_INLINE_QOS_PRESENT_CONTENT_FILTER_INFO = 0x2000;

// A sample's verdict from a content filter info parameter: unset, passes, fails.
constexpr int32_t PRES_INLINE_QOS_FILTER_VERDICT_UNSET = 0;
constexpr int32_t PRES_INLINE_QOS_FILTER_VERDICT_PASS = 1;
constexpr int32_t PRES_INLINE_QOS_FILTER_VERDICT_FAIL = 2;

// What the queue reading the list is: the keyed queue reads strength, deadline, latency budget,
// key hash and status info, the keyless queue leaves them; filterSignature is the reader's own
// content filter signature (16 octets) or NULL.
struct PRESInlineQosReader {
    bool keyed;
    const unsigned char *filterSignature;
};

// The values found. A value that does not fit in the rest of the list is not read: its field
// keeps what the caller put there.
struct PRESInlineQosValues {
    uint32_t presence;  // PRES_INLINE_QOS_PRESENT_* of the parameters met
    int32_t ownershipStrength;
    QAVClockTime deadline;
    QAVClockTime latencyBudget;
    QAVClockTime lifespan;
    int32_t filterVerdict;  // PRES_INLINE_QOS_FILTER_VERDICT_*
    REDASequenceNumber coherentSetSn;
    int32_t directedWritePresent;
    uint32_t directedWrite[4];
    int32_t originalWriterInfoPresent;
    MIGGuid originalWriterGuid;
    REDASequenceNumber originalWriterSn;
    int32_t keyHashPresent;
    MIGKeyHash keyHash;
    int32_t statusInfoPresent;
    uint32_t statusInfo;
};

enum PRESInlineQosReadResult {
    PRES_INLINE_QOS_READ_OK = 0,
    PRES_INLINE_QOS_READ_FAILED,  // malformed (no sentinel, bad filter info): the values read are kept
    PRES_INLINE_QOS_READ_DROP,    // an unknown parameter the reader must understand: drop the sample
};

// Reads the list of length octets at list, big-endian or little-endian as the message says.
// Logs "!%s" "ignoring unknown inline QoS" (debug) for unknown ids, "!%s" "dropping message due
// to incompatible inline QoS" (error) for unknown ids with bit 0x4000, and the queue's warning
// for a missing sentinel.
PRESInlineQosReadResult PRESInlineQos_read(PRESInlineQosValues *values, const PRESInlineQosReader &reader,
                                           const unsigned char *list, int32_t length, bool bigEndian);
