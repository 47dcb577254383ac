#pragma once
// How a reader service turns a received DATA kind (or a reassembled DATA_FRAG) into the
// COMMENDReceivedSample it hands to onNewData. Shared by the strict reliable and best-effort
// readers; nothing here allocates: the record and the inline-QoS stream are the caller's
// (on its stack) and point into the receive buffer or the fragment table.

#include <bit>
#include <cstdint>
#include <cstring>

#include "commend/reader/reader_service.h"
#include "wire/cdr/key_hash.h"
#include "wire/mig/entity_submessage.h"
#include "wire/mig/interpreter.h"

struct COMMENDReceivedSampleContent {
    REDASequenceNumber sequenceNumber;
    REDASequenceNumber virtualSequenceNumber;
    int32_t batchLastSampleOffset;  // 0 but for a batch
    int32_t sampleCount;            // 1 but for a batch
    const MIGKeyHash *virtualWriterGuid;
    uint8_t flags;  // the DATA flags of the sample
    const char *data;
    int32_t dataLength;  // 0 with data NULL: none
    const char *inlineQos;
    int32_t inlineQosLength;  // 0: none
    const char *sampleInfo;   // a batch's sample-information list (never NULL for a batch), or NULL
    int32_t sampleInfoLength;
};

// Fills *sample (and *inlineQosStream when the sample has inline QoS) for the submessage the
// context describes; the generator sample as MIGGeneratorSample_set makes it from the content.
// inlineQosStream NULL (the listener does not read the stream): sample->inlineQosStream is NULL.
// Always true.
bool COMMENDReceivedSample_fill(COMMENDReceivedSample *sample, QAVCdrStream *inlineQosStream,
                                const MIGInterpreterContext *context,
                                const COMMENDReceivedSampleContent *content);

// The helpers every received DATA goes through are inline: each is a few instructions.

// The word with its most significant octet first in memory.
inline uint32_t COMMENDReceivedSample_bigEndian(uint32_t word) {
    if constexpr (std::endian::native == std::endian::little) {
        return __builtin_bswap32(word);
    } else {
        return word;
    }
}

// {the GUID's four words, each most significant octet first; length 16}; with a zero entity id
// for the source prefix alone.
inline MIGKeyHash COMMENDReceivedSample_guidOctets(const MIGGuidPrefix *prefix, MIGEntityId entityId) {
    // Four word stores, not sixteen octet stores.
    const uint32_t words[4] = {
        COMMENDReceivedSample_bigEndian(prefix->hostId), COMMENDReceivedSample_bigEndian(prefix->appId),
        COMMENDReceivedSample_bigEndian(prefix->instanceId), COMMENDReceivedSample_bigEndian(entityId)};
    static_assert(sizeof(words) == sizeof(MIGKeyHash::value), "the GUID fills the key hash");
    MIGKeyHash guid;
    memcpy(guid.value, words, sizeof(words));
    guid.length = 16;
    return guid;
}

// The octets of a submessage whose body the context describes: its header, addressing and body.
inline int32_t COMMENDReceivedSample_submessageSize(const MIGInterpreterContext *context) {
    // Header (4), reader and writer id (8), and for the DATA kinds extraFlags and
    // octetsToInlineQos (4) lie before the body.
    // The DATA kinds as MIGSubmessageId_isData names them, compared in line.
    const int32_t id = context->submessageId;
    const bool data = id == MIG_SUBMESSAGE_ID_DATA || id == MIG_SUBMESSAGE_ID_DATA_SESSION ||
                      id == MIG_SUBMESSAGE_ID_DATA_BATCH || id == MIG_SUBMESSAGE_ID_DATA_FRAG_X;
    return context->remainingLength + (data ? 16 : 12);
}

// The body the context describes, as the submessage readers take it.
MIGSubmessageBody COMMENDReceivedSample_bodyOf(const MIGInterpreterContext *context);

// A received DATA, DATA_SESSION or DATA_BATCH, read and split: the batch's sample-information
// list (its length word, then the list) apart from the serialized data that follows it.
struct COMMENDReceivedData {
    MIGDataSubmessage submessage;
    REDASequenceNumber virtualSn;  // the writer's own but for DATA_SESSION and DATA_BATCH
    uint32_t batchLastSampleOffset;
    int32_t sampleCount;
    const char *kind;  // "DATA", "DATA_SESSION" or "DATA_BATCH", for traces
    const char *payload;
    int32_t payloadLength;
    const char *sampleInfo;  // NULL but for a batch
    int32_t sampleInfoLength;
};

// NULL when the submessage was read into *received; else the name of what could not be read
// ("DATA", or "DATA_BATCH" when the list's length does not fit the submessage) for the
// caller's "invalid %s\n".
const char *COMMENDReceivedData_read(COMMENDReceivedData *received, const MIGInterpreterContext *context);

// What the sender got wrong, for the refused line, in a DATA kind that COMMENDReceivedData_read
// could not read (invalid: what it returned).
inline const char *COMMENDReceivedData_problem(const char *invalid) {
    return strcmp(invalid, "DATA_BATCH") == 0
               ? "its sample-information list runs past the submessage"
               : "its sequence number, inline QoS or data run past the submessage";
}

// Whether the received DATA kind's inline QoS carries a content filter info: its writer applied
// the readers' filters before sending it, and so may pass over the numbers a filter turned away,
// without a GAP (a Fast DDS writer does so to a best-effort reader, and to a reliable one once
// its history no longer holds them). The list was checked when the submessage was read.
bool COMMENDReceivedData_carriesContentFilterInfo(const COMMENDReceivedData *received,
                                                  const MIGInterpreterContext *context);
// The same for an inline QoS list of length octets (NULL for none) in the endianness of the
// context's submessage: that of a sample reassembled from DATA_FRAGs, kept from its fragments.
bool COMMENDReceivedSample_carriesContentFilterInfo(const char *inlineQos, int32_t length,
                                                    const MIGInterpreterContext *context);

// The content of a received DATA kind as COMMENDReceivedSample_fill takes it, with the virtual
// writer GUID the reader service reports.
inline COMMENDReceivedSampleContent COMMENDReceivedData_content(const COMMENDReceivedData *received,
                                                                const MIGInterpreterContext *context,
                                                                const MIGKeyHash *virtualWriterGuid) {
    return COMMENDReceivedSampleContent{received->submessage.writerSn,
                                        received->virtualSn,
                                        (int32_t)received->batchLastSampleOffset,
                                        received->sampleCount,
                                        virtualWriterGuid,
                                        context->submessageFlags,
                                        received->payload,
                                        received->payload != NULL ? received->payloadLength : 0,
                                        received->submessage.inlineQos,
                                        received->submessage.inlineQosLength,
                                        received->sampleInfo,
                                        received->sampleInfoLength};
}

// The flags a completed DATA_FRAG sample is handed on with: unless the reader keeps the newer
// large-data format, the DATA_FRAG key flag (0x04) becomes DATA's (0x08) and the other way
// round; the inline-QoS flag when the table kept inline QoS.
uint8_t COMMENDReceivedSample_fragmentedSampleFlags(uint8_t submessageFlags, int32_t use43LargeDataFormat,
                                                    int hasInlineQos);

// The one line for a submessage refused for what its sender got wrong: "refused <kind> from
// <prefix> writer 0x<id>: <what> (<n> more refused unlogged)", at error level of the reader's
// submodule, at most one a second of each submessage kind for all the readers (a hostile or
// broken peer sends many).
void COMMENDReceivedSample_logRefused(uint32_t submoduleBit, const char *methodName,
                                      const MIGInterpreterContext *context, MIGEntityId writerId,
                                      const char *what);

// Reads a DATA_FRAG_X into *data. NULL when its fragments are octets of the sample the
// submessage declares and lie inside it; else what is wrong with it, for the refused line
// (text: room for an explanation that names the numbers).
const char *COMMENDReceivedSample_readFragment(MIGDataSubmessage *data, const MIGInterpreterContext *context,
                                               char *text, size_t size);
