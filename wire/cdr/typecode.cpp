// The serialized type code's header and building blocks: telling the forms apart,
// opening a stream on a type code, moving through its fields, and taking a received
// type code into a pool buffer.
//
// A stream opened on a serialized type code never reaches beyond the type code's own
// total size, and every move through it is checked against what is left: lengths read
// from the block (string lengths, member and alternative lengths, body lengths) are
// compared with the octets left before the position moves, in 64-bit arithmetic, so
// no value a peer writes can move a walk backwards or past the block.

#include "wire/cdr/typecode.h"

#include <algorithm>
#include <cstring>

#include "platform/log/common_messages.h"
#include "platform/osapi/heap.h"
#include "platform/reda/fast_buffer_pool.h"
#include "wire/cdr/typecode_internal.h"

namespace {

constexpr uint32_t QAVCdrTypeCode_KIND_MASK = 0x7FFFFFFF;

bool QAVCdrTypeCode_hasMembers(uint32_t kind) {
    return kind == DDS_TK_STRUCT || kind == DDS_TK_UNION || kind == DDS_TK_ENUM || kind == DDS_TK_VALUE ||
           kind == DDS_TK_SPARSE;
}

// A 2-octet field, aligned to 2.
int QAVCdrTypeCode_skipShort(QAVCdrStream *stream) {
    return QAVCdrStream_align(stream, 2) && QAVCdrTypeCode_skip(stream, 2);
}

// A 4-octet field, aligned to 4.
int QAVCdrTypeCode_skipLong(QAVCdrStream *stream) {
    return QAVCdrStream_align(stream, 4) && QAVCdrTypeCode_skip(stream, 4);
}

// A 2-octet length (member or alternative) and the octets it counts.
int QAVCdrTypeCode_skipLengthPrefixed(QAVCdrStream *stream) {
    uint16_t length = 0;
    return QAVCdrStream_deserializeUnsignedShort(stream, &length) && QAVCdrTypeCode_skip(stream, length);
}

// Reads a member or alternative length and ends the window with what it counts, so
// the fields read next, the embedded type code among them, cannot reach into the
// next member. Members then own disjoint octets, and a walk over a received type
// code visits each octet at most once per level, however its lengths were chosen.
int QAVCdrTypeCode_enterLengthPrefixed(QAVCdrStream *stream) {
    uint16_t length = 0;
    if (!QAVCdrStream_deserializeUnsignedShort(stream, &length) || !QAVCdrStream_checkSize(stream, length)) {
        return 0;
    }
    stream->bufferLength = (int32_t)(stream->currentPosition - stream->buffer) + length;
    return 1;
}

}  // namespace

uint32_t QAVCdrTypeCode_readKindWord(const QAVCdrTypeCode *typeCode) {
    unsigned char octets[4];
    memcpy(octets, typeCode, sizeof(octets));
    return (uint32_t)octets[0] | (uint32_t)octets[1] << 8 | (uint32_t)octets[2] << 16 |
           (uint32_t)octets[3] << 24;
}

uint8_t QAVCdrTypeCode_getByteOrder(const QAVCdrTypeCode *typeCode) {
    return (QAVCdrTypeCode_readKindWord(typeCode) & QAVCdrTypeCode_SERIALIZED_KIND_FLAG) != 0
               ? QAVCdr_LITTLE_ENDIAN
               : QAVCdr_BIG_ENDIAN;
}

uint16_t QAVCdrTypeCode_readBodyLength(const QAVCdrTypeCode *typeCode) {
    const unsigned char *octets = reinterpret_cast<const unsigned char *>(typeCode) + 4;
    if (QAVCdrTypeCode_getByteOrder(typeCode) == QAVCdr_LITTLE_ENDIAN) {
        return (uint16_t)(octets[0] | octets[1] << 8);
    }
    return (uint16_t)(octets[0] << 8 | octets[1]);
}

uint32_t QAVCdrTypeCode_getNativeKind(const DDS_TypeCode *typeCode) {
    return typeCode->kind & ~DDS_TypeCode_KIND_FLAGS_MASK;
}

int QAVCdrTypeCode_isSerialized(const QAVCdrTypeCode *typeCode) {
    return typeCode != NULL && (QAVCdrTypeCode_readKindWord(typeCode) & QAVCdrTypeCode_SERIALIZED_MASK) != 0;
}

int QAVCdrTypeCode_skip(QAVCdrStream *stream, int64_t count) {
    if (count < 0 || count > QAVCdrStream_getRemainder(stream)) {
        return 0;
    }
    stream->currentPosition += count;
    return 1;
}

QAVCdrTypeCode *QAVCdrTypeCode_embedded(QAVCdrStream *stream) {
    if (!QAVCdrStream_align(stream, 4) || !QAVCdrStream_checkSize(stream, QAVCdrTypeCode_HEADER_SIZE)) {
        return NULL;
    }
    QAVCdrTypeCode *embedded = reinterpret_cast<QAVCdrTypeCode *>(stream->currentPosition);
    // One of the other order, or a word without the mark, would be read with other
    // lengths by its own getters than by the walk that skipped it; a word without the
    // mark would even be taken for a native record.
    if (!QAVCdrTypeCode_isSerialized(embedded) ||
        QAVCdrTypeCode_getByteOrder(embedded) != stream->byteOrder) {
        return NULL;
    }
    return QAVCdrTypeCode_skipTypeCode(stream) ? embedded : NULL;
}

int QAVCdrTypeCode_getNativeAlternative(const DDS_TypeCodeMember *member, uint32_t alternativeIndex,
                                        QAVCdrTypeCodeAlternative *alternative) {
    if (member->representations != NULL) {
        const DDS_TypeCodeRepresentation *representation = &member->representations[alternativeIndex];
        *alternative = {representation->id, representation->is_pointer, representation->bits,
                        representation->type};
        return 1;
    }
    if (alternativeIndex != 0) {
        return 0;
    }
    *alternative = {member->id, member->is_pointer, member->bits, member->type};
    return 1;
}

int32_t QAVCdrTypeCode_openStream(const QAVCdrTypeCode *typeCode, QAVCdrStream *stream) {
    if (!QAVCdrTypeCode_isSerialized(typeCode)) {
        return 0;
    }
    const uint8_t byteOrder = QAVCdrTypeCode_getByteOrder(typeCode);
    *stream = QAVCdrStream{};
    // Getters only read through the stream; the block itself stays untouched.
    char *block = reinterpret_cast<char *>(const_cast<QAVCdrTypeCode *>(typeCode));
    QAVCdrStream_setBuffer(stream, block, QAVCdrTypeCode_getStreamLength(typeCode));
    QAVCdrStream_setByteOrder(stream, byteOrder);
    stream->encapsulationId =
        byteOrder == QAVCdr_LITTLE_ENDIAN ? QAVCdr_ENCAPSULATION_ID_CDR_LE : QAVCdr_ENCAPSULATION_ID_CDR_BE;
    return stream->bufferLength;
}

const char *QAVCdrTypeCode_skipString(QAVCdrStream *stream) {
    uint32_t length = 0;
    if (!QAVCdrStream_deserializeUnsignedLong(stream, &length)) {
        return NULL;
    }
    const char *characters = stream->currentPosition;
    return QAVCdrTypeCode_skip(stream, length) ? characters : NULL;
}

int QAVCdrTypeCode_skipTypeCode(QAVCdrStream *stream) {
    return QAVCdrTypeCode_skipLong(stream) && QAVCdrTypeCode_skipLengthPrefixed(stream);
}

int QAVCdrTypeCode_gotoMember(QAVCdrStream *stream, uint32_t memberIndex) {
    // The stream is on the type code itself; an earlier member walk may have ended its
    // window with a member.
    if (stream->buffer == NULL) {
        return 0;
    }
    const int32_t totalSize =
        QAVCdrTypeCode_getStreamLength(reinterpret_cast<QAVCdrTypeCode *>(stream->buffer));
    if (totalSize < 0) {
        return 0;
    }
    stream->bufferLength = totalSize;
    uint32_t kindWord = 0;
    if (!QAVCdrStream_setCurrentPositionOffset(stream, 0) ||
        !QAVCdrStream_deserializeUnsignedLong(stream, &kindWord) || !QAVCdrTypeCode_skipShort(stream) ||
        QAVCdrTypeCode_skipString(stream) == NULL) {
        return 0;
    }
    const uint32_t kind = kindWord & QAVCdrTypeCode_KIND_MASK;
    if (!QAVCdrTypeCode_hasMembers(kind)) {
        return 0;
    }
    if (kind == DDS_TK_UNION && !(QAVCdrTypeCode_skipLong(stream) && QAVCdrTypeCode_skipTypeCode(stream))) {
        return 0;
    }
    if ((kind == DDS_TK_VALUE || kind == DDS_TK_SPARSE) &&
        !(QAVCdrTypeCode_skipShort(stream) && QAVCdrTypeCode_skipTypeCode(stream))) {
        return 0;
    }
    if (!QAVCdrTypeCode_skipLong(stream)) {
        return 0;
    }
    // Each pass consumes at least the 2 octets of a length, so a huge index ends at
    // the end of the window.
    for (uint32_t i = 0; i < memberIndex; ++i) {
        if (!QAVCdrTypeCode_skipLengthPrefixed(stream)) {
            return 0;
        }
    }
    return QAVCdrTypeCode_enterLengthPrefixed(stream);
}

int QAVCdrTypeCode_gotoMemberAlternative(QAVCdrStream *stream, uint32_t memberIndex,
                                         uint32_t alternativeIndex) {
    if (!QAVCdrTypeCode_gotoMember(stream, memberIndex) || QAVCdrTypeCode_skipString(stream) == NULL ||
        !QAVCdrTypeCode_skip(stream, 1) || !QAVCdrTypeCode_skipShort(stream) ||
        !QAVCdrTypeCode_skipShort(stream)) {
        return 0;
    }
    for (uint32_t i = 0; i < alternativeIndex; ++i) {
        if (!QAVCdrTypeCode_skipLengthPrefixed(stream)) {
            return 0;
        }
    }
    return QAVCdrTypeCode_enterLengthPrefixed(stream);
}

char *QAVCdrTypeCode_newStream(uint16_t size) {
    if (size < QAVCdrTypeCode_HEADER_SIZE) {
        return NULL;  // no room for the header itself
    }
    char *block = NULL;
    if (QAVOsapiHeap_allocateArray(&block, size, char) == NULL) {
        QAVLog_logIf(QAVLog_g_maskCdr, QAVCdrTypeCode_SUBMODULE, QAVLog_LEVEL_ERROR,
                     "QAVCdrTypeCode_newStream", &QAVOSAPI_HEAP_ARRAY_FAILURE_dd, (int)size, 1);
        return NULL;
    }
    QAVCdrTypeCode_initializeStreamHeader(block, size);
    return block;
}

int QAVCdrTypeCode_initializeStreamHeader(char *block, int32_t size) {
    if (block == NULL || size < QAVCdrTypeCode_HEADER_SIZE) {
        return 0;
    }
    const uint32_t kindWord = QAVCdrTypeCode_SERIALIZED_KIND_FLAG;
    // A larger block simply announces less than it could hold.
    const uint16_t bodyLength =
        (uint16_t)std::min<int32_t>(size - QAVCdrTypeCode_HEADER_SIZE, QAVCdrTypeCode_MAX_BODY_LENGTH);
    memcpy(block, &kindWord, sizeof(kindWord));
    memcpy(block + sizeof(kindWord), &bodyLength, sizeof(bodyLength));
    return 1;
}

int32_t QAVCdrTypeCode_getStreamLength(const QAVCdrTypeCode *typeCode) {
    if (!QAVCdrTypeCode_isSerialized(typeCode)) {
        return -1;
    }
    return QAVCdrTypeCode_readBodyLength(typeCode) + QAVCdrTypeCode_HEADER_SIZE;
}

int QAVCdrTypeCode_copy_stream(QAVCdrTypeCode *destination, const QAVCdrTypeCode *source) {
    if (!QAVCdrTypeCode_isSerialized(destination) || !QAVCdrTypeCode_isSerialized(source)) {
        return 0;
    }
    const int32_t sourceLength = QAVCdrTypeCode_getStreamLength(source);
    if (QAVCdrTypeCode_getStreamLength(destination) < sourceLength) {
        QAVLog_logIf(QAVLog_g_maskCdr, QAVCdrTypeCode_SUBMODULE, QAVLog_LEVEL_ERROR,
                     "QAVCdrTypeCode_copy_stream", &QAVLOG_ANY_s, "dst type code size < src type code size");
        return 0;
    }
    memmove(destination, source, (size_t)sourceLength);
    return 1;
}

int QAVCdrTypeCode_deserializeTypeCode(void *, QAVCdrTypeCode **typeCode, QAVCdrStream *stream,
                                       REDAFastBufferPool *pool) {
    const char *const METHOD_NAME = "QAVCdrTypeCode_deserializeTypeCode";
    if (typeCode == NULL || stream == NULL || !QAVCdrStream_align(stream, 4) ||
        !QAVCdrStream_checkSize(stream, QAVCdrTypeCode_HEADER_SIZE)) {
        return 0;
    }
    const QAVCdrTypeCode *received = reinterpret_cast<const QAVCdrTypeCode *>(stream->currentPosition);
    // A word without the mark would make every later reader take the peer's octets
    // for a native record and follow its "pointers".
    if (!QAVCdrTypeCode_isSerialized(received)) {
        QAVLog_logIf(QAVLog_g_maskCdr, QAVCdrTypeCode_SUBMODULE, QAVLog_LEVEL_WARNING, METHOD_NAME,
                     &QAVLOG_ANY_s, "unmatched type code");
        return 0;
    }
    const int savedNeedByteSwap = stream->needByteSwap;
    stream->needByteSwap = QAVCdrTypeCode_getByteOrder(received) != QAVCdr_HOST_BYTE_ORDER;
    uint16_t bodyLength = 0;
    const int headerRead =
        QAVCdrTypeCode_skip(stream, 4) && QAVCdrStream_deserializeUnsignedShort(stream, &bodyLength);
    stream->needByteSwap = savedNeedByteSwap;
    // The whole body is copied below: it must lie inside what was received.
    if (!headerRead || !QAVCdrStream_checkSize(stream, bodyLength)) {
        return 0;
    }
    const int64_t totalSize =
        (stream->currentPosition - reinterpret_cast<const char *>(received)) + bodyLength;
    if (pool == NULL || REDAFastBufferPool_getBufferSize(pool) < totalSize) {
        QAVLog_logIf(QAVLog_g_maskCdr, QAVCdrTypeCode_SUBMODULE, QAVLog_LEVEL_WARNING, METHOD_NAME,
                     &QAVLOG_ANY_s, "unmatched type code");
        return 0;
    }
    char *buffer = static_cast<char *>(REDAFastBufferPool_getBuffer(pool));
    if (buffer == NULL) {
        QAVLog_logIf(QAVLog_g_maskCdr, QAVCdrTypeCode_SUBMODULE, QAVLog_LEVEL_WARNING, METHOD_NAME,
                     &QAVLOG_ANY_FAILURE_s, "running out of resources");
        return 0;
    }
    QAVCdrTypeCode *taken = reinterpret_cast<QAVCdrTypeCode *>(buffer);
    if (!QAVCdrTypeCode_initializeStreamHeader(buffer, REDAFastBufferPool_getBufferSize(pool)) ||
        !QAVCdrTypeCode_copy_stream(taken, received)) {
        REDAFastBufferPool_returnBuffer(pool, buffer);
        return 0;
    }
    *typeCode = taken;
    return 1;
}
