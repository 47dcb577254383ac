// Every room check is made in 64-bit arithmetic on offsets from the buffer start,
// never by forming a pointer past the window, so neither a huge count read from a
// message nor a negative one can wrap a comparison. Positions only move after
// their check succeeded: a failed step leaves the position where the previous
// step put it.
//
// Byte order: a value's wire order is the host's when needByteSwap is 0 and the
// reverse when it is 1. Single values are assembled octet by octet from that
// order; arrays are copied element by element (reversed) or as one block.

#include "wire/cdr/stream.h"

#include <bit>
#include <cassert>
#include <cstring>
#include <type_traits>

#include "platform/osapi/heap.h"
#include "wire/cdr/md5.h"

// Moves primitive values, arrays, strings and encapsulation headers between caller memory and a
// bounded octet window. Most transfers take one path: align relative to alignmentOrigin, test the
// room left, copy with or without reversal, then advance currentPosition. The public functions are
// mostly thin wrappers over a few internal templates and one array routine, which share the
// position, origin and swap flag held in the stream. The buffer must be set before any transfer,
// and the byte order either set directly or chosen by an encapsulation header. The digest
// functions work on whatever lies between the buffer start and the position.
const uint8_t QAVCdr_HOST_BYTE_ORDER =
    std::endian::native == std::endian::big ? QAVCdr_BIG_ENDIAN : QAVCdr_LITTLE_ENDIAN;

namespace {

// The stream's statements name no submodule; they test the bit of the stream group.
constexpr uint32_t QAVCdrStream_SUBMODULE_STREAM = 0x1;

int64_t QAVCdrStream_offsetOf(const QAVCdrStream *stream) {
    return stream->currentPosition - stream->buffer;
}

// With bufferLength 16 and the position at offset 12 this gives 4. A negative bufferLength gives a
// negative result, which no size can fit.
int64_t QAVCdrStream_octetsLeft(const QAVCdrStream *stream) {
    return (int64_t)stream->bufferLength - QAVCdrStream_offsetOf(stream);
}

// The sign test comes first because a negative size would pass the upper comparison and then move
// the position backwards. Size 0 fits even at the very end of the window.
bool QAVCdrStream_fits(const QAVCdrStream *stream, int64_t size) {
    return size >= 0 && size <= QAVCdrStream_octetsLeft(stream);
}

// The wire order of multi-octet values of this stream.
bool QAVCdrStream_isBigEndianOnWire(const QAVCdrStream *stream) {
    const bool hostIsBig = QAVCdr_HOST_BYTE_ORDER == QAVCdr_BIG_ENDIAN;
    // Swapping flips the host's order, so the test is an exclusive or: a little-endian host
    // (false) with needByteSwap 1 (true) gives true, big-endian on the wire.
    return hostIsBig != (stream->needByteSwap != 0);
}

// Neither aligns nor checks room: the caller must have done both for size octets, and size may be
// at most 8. QAVCdrStream_deserializeLongArray checks the whole array once and then calls this for
// each element.
uint64_t QAVCdrStream_getUnsigned(QAVCdrStream *stream, int size) {
    const unsigned char *in = reinterpret_cast<const unsigned char *>(stream->currentPosition);
    const bool bigEndian = QAVCdrStream_isBigEndianOnWire(stream);
    uint64_t value = 0;
    for (int i = 0; i < size; ++i) {
        // For size 4 the big-endian shifts run 24, 16, 8, 0, so octets 00 00 01 02 give 258. The
        // little-endian shifts run 0, 8, 16, 24, so 02 01 00 00 gives 258 as well.
        const int shift = 8 * (bigEndian ? size - 1 - i : i);
        value |= (uint64_t)in[i] << shift;
    }
    stream->currentPosition += size;
    return value;
}

// The unsigned type of a width of 1, 2 or 4 octets.
template <int Size>
using QAVCdrStreamWord =
    std::conditional_t<Size == 1, uint8_t, std::conditional_t<Size == 2, uint16_t, uint32_t>>;

// U must be 1, 2 or 4 octets wide; an 8-octet type would reach the 32-bit swap and lose its upper
// half. For two octets, 0x1234 becomes 0x3412.
template <typename U>
U QAVCdrStream_swapped(U value) {
    if constexpr (sizeof(U) == 1) {
        return value;
    } else if constexpr (sizeof(U) == 2) {
        return __builtin_bswap16(value);
    } else {
        return __builtin_bswap32(value);
    }
}

// Align to size, check room, write: the three steps of every 1-, 2- and 4-octet value. The
// width is a constant, so that a value already aligned costs a compare, and the octets are
// stored as one word (swapped when the wire order is not the host's).
template <int Size>
int QAVCdrStream_writeUnsigned(QAVCdrStream *stream, uint64_t value) {
    // Size is a power of two, so the mask gives the distance past the last multiple: 6 octets from
    // the origin with Size 4, 6 & 3 is 2 and padding is needed. With Size 1 the mask is 0 and
    // alignment is skipped.
    const int64_t misalignment = (stream->currentPosition - stream->alignmentOrigin) & (Size - 1);
    if (misalignment != 0 && !QAVCdrStream_alignClearing(stream, Size)) {
        return 0;
    }
    // Room is tested after aligning because padding uses room too. With the origin at the buffer
    // start, offset 5 in a window of 10 and Size 4, padding moves the position to 8, only 2 octets
    // remain and the write fails with the position at 8.
    if (!QAVCdrStream_fits(stream, Size)) {
        return 0;
    }
    using U = QAVCdrStreamWord<Size>;
    // Narrowing comes before swapping, so that the low Size octets are the ones reversed.
    const U word = stream->needByteSwap ? QAVCdrStream_swapped((U)value) : (U)value;
    // The position is aligned relative to the origin, not necessarily in memory, so a copy is used
    // where a store through a U pointer could be misaligned.
    memcpy(stream->currentPosition, &word, Size);
    stream->currentPosition += Size;
    return 1;
}

// Mirrors the writer, but skips padding without changing it, so reading leaves the buffer as it
// was. The value is stored only on success, zero-extended to 64 bits.
template <int Size>
int QAVCdrStream_readUnsigned(QAVCdrStream *stream, uint64_t *value) {
    const int64_t misalignment = (stream->currentPosition - stream->alignmentOrigin) & (Size - 1);
    if (misalignment != 0 && !QAVCdrStream_align(stream, Size)) {
        return 0;
    }
    if (!QAVCdrStream_fits(stream, Size)) {
        return 0;
    }
    using U = QAVCdrStreamWord<Size>;
    U word;
    memcpy(&word, stream->currentPosition, Size);
    *value = stream->needByteSwap ? QAVCdrStream_swapped(word) : word;
    stream->currentPosition += Size;
    return 1;
}

// The two ranges must not overlap, since an in-place reversal would overwrite octets still to be
// read. Working by octets, it needs no alignment on either side.
void QAVCdrStream_copyReversed(char *destination, const char *source, int size) {
    for (int i = 0; i < size; ++i) {
        destination[i] = source[size - 1 - i];
    }
}

// The writer and reader of primitive arrays. source and destination are the
// caller's memory and the stream, or the reverse.
int QAVCdrStream_transferArray(QAVCdrStream *stream, char *memory, int64_t count, QAVCdrPrimitiveKind kind,
                               bool alignFirst, bool toStream) {
    // Refused before aligning, so a negative count leaves the position alone.
    if (count < 0) {
        return 0;
    }
    const int32_t size = QAVCdrPrimitiveKind_getSize(kind);
    const int32_t alignment = QAVCdrPrimitiveKind_getAlignment(kind);
    // Single octets and unknown kinds skip this step, the latter because their alignment is 1.
    // Only the writing direction zeroes the padding.
    if (size != 1 && alignFirst && alignment > 1 &&
        !(toStream ? QAVCdrStream_alignClearing(stream, alignment) : QAVCdrStream_align(stream, alignment))) {
        return 0;
    }
    // The callers pass counts of at most 32 bits, so the largest product is 16 x 4294967295, far
    // below the 64-bit limit.
    const int64_t total = (int64_t)size * count;
    if (!QAVCdrStream_fits(stream, total)) {
        return 0;
    }
    // Octets are reversed inside each element while the elements keep their order: two shorts
    // stored as 01 02 03 04 become 02 01 04 03. A 16-octet element is reversed as one unit.
    if (stream->needByteSwap && size > 1) {
        for (int64_t i = 0; i < count; ++i) {
            char *element = memory + i * size;
            char *wire = stream->currentPosition + i * size;
            if (toStream) {
                QAVCdrStream_copyReversed(wire, element, size);
            } else {
                QAVCdrStream_copyReversed(element, wire, size);
            }
        }
    } else if (stream->needByteSwap && size == 0) {
        return 0;  // an unknown kind cannot be swapped
    } else if (total > 0) {
        if (toStream) {
            memcpy(stream->currentPosition, memory, (size_t)total);
        } else {
            memcpy(memory, stream->currentPosition, (size_t)total);
        }
    }
    stream->currentPosition += total;
    return 1;
}

int QAVCdrStream_writeArray(QAVCdrStream *stream, const void *elements, int64_t count,
                            QAVCdrPrimitiveKind kind, bool alignFirst) {
    // The memory is only read when writing to the stream.
    return QAVCdrStream_transferArray(stream, const_cast<char *>(static_cast<const char *>(elements)), count,
                                      kind, alignFirst, true);
}

int QAVCdrStream_readArray(QAVCdrStream *stream, void *destination, int64_t count, QAVCdrPrimitiveKind kind,
                           bool alignFirst) {
    return QAVCdrStream_transferArray(stream, static_cast<char *>(destination), count, kind, alignFirst,
                                      false);
}

// The 4-aligned count that starts every sequence.
int QAVCdrStream_readCount(QAVCdrStream *stream, uint32_t *count) {
    uint64_t value = 0;
    if (!QAVCdrStream_readUnsigned<4>(stream, &value)) {
        return 0;
    }
    *count = (uint32_t)value;
    return 1;
}

// Encapsulation fields are written most significant octet first whatever the stream's order.
int QAVCdrStream_putBigEndian16(QAVCdrStream *stream, uint16_t value) {
    // Both octets are checked together, so a field is stored whole or not at all. No alignment is
    // applied: the field goes exactly at the position.
    if (!QAVCdrStream_fits(stream, 2)) {
        return 0;
    }
    unsigned char *out = reinterpret_cast<unsigned char *>(stream->currentPosition);
    out[0] = (unsigned char)(value >> 8);
    out[1] = (unsigned char)value;
    stream->currentPosition += 2;
    return 1;
}

int QAVCdrStream_getBigEndian16(QAVCdrStream *stream, uint16_t *value) {
    if (!QAVCdrStream_fits(stream, 2)) {
        return 0;
    }
    // Read as unsigned so that an octet of 0x80 or more is not sign-extended, which would spoil
    // the combined value.
    const unsigned char *in = reinterpret_cast<const unsigned char *>(stream->currentPosition);
    *value = (uint16_t)((in[0] << 8) | in[1]);
    stream->currentPosition += 2;
    return 1;
}

// The octet after the header becomes the origin; the old one is kept for the caller.
void QAVCdrStream_moveOriginAfterHeader(QAVCdrStream *stream, char **previousOrigin) {
    // Must run before the origin is replaced below. There is room for one origin only, so a second
    // header overwrites it, and nested headers need the caller's previousOrigin to get back.
    stream->savedAlignmentOrigin = stream->alignmentOrigin;
    if (previousOrigin != NULL) {
        *previousOrigin = stream->alignmentOrigin;
    }
    // After a header at buffer offset 0 the origin is offset 4, so an 8-octet value directly
    // behind it counts as aligned and gets no padding.
    stream->alignmentOrigin = stream->currentPosition;
}

// One value of 1, 2 or 4 octets: read as the unsigned number of its width, then reinterpreted,
// so a signed value keeps its two's-complement bits.
template <typename T>
int QAVCdrStream_readNarrow(QAVCdrStream *stream, T *value) {
    // Wider types must be kept out because QAVCdrStreamWord would map them to a 32-bit word.
    static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4, "1, 2 or 4 octets");
    uint64_t wire = 0;
    // On failure the caller's value is untouched. On success a wire value of 0xFFFE read as
    // int16_t passes through uint16_t and becomes -2.
    if (!QAVCdrStream_readUnsigned<sizeof(T)>(stream, &wire)) {
        return 0;
    }
    using Unsigned = std::make_unsigned_t<T>;
    *value = static_cast<T>(static_cast<Unsigned>(wire));
    return 1;
}

}  // namespace

int32_t QAVCdrPrimitiveKind_getSize(QAVCdrPrimitiveKind kind) {
    switch (kind) {
        case QAVCdr_CHAR_KIND:
        case QAVCdr_OCTET_KIND:
        case QAVCdr_BOOLEAN_KIND:
            return 1;
        case QAVCdr_SHORT_KIND:
        case QAVCdr_UNSIGNED_SHORT_KIND:
            return 2;
        // Wide characters count as 4 octets whatever the platform's wchar_t is, so arrays of this
        // kind must hold 4-octet elements in memory.
        case QAVCdr_WCHAR_KIND:
        case QAVCdr_LONG_KIND:
        case QAVCdr_UNSIGNED_LONG_KIND:
        case QAVCdr_FLOAT_KIND:
        case QAVCdr_ENUM_KIND:
            return 4;
        case QAVCdr_LONG_LONG_KIND:
        case QAVCdr_UNSIGNED_LONG_LONG_KIND:
        case QAVCdr_DOUBLE_KIND:
            return 8;
        case QAVCdr_LONG_DOUBLE_KIND:
            return 16;
    }
    // Other code depends on this 0: QAVCdrPrimitiveKind_getAlignment turns it into 1, and the
    // array transfer refuses it when swapping.
    return 0;
}

int32_t QAVCdrPrimitiveKind_getAlignment(QAVCdrPrimitiveKind kind) {
    const int32_t size = QAVCdrPrimitiveKind_getSize(kind);
    // An alignment of 0 would be rejected by QAVCdrStream_alignWith, so unknown kinds get the
    // neutral 1.
    if (size == 0) {
        return 1;
    }
    // The cap affects the 16-octet kind alone. Every result is a power of two, as the alignment
    // mask requires.
    return size > 8 ? 8 : size;
}

QAVCdrStream *QAVCdrStream_new(void) {
    QAVCdrStream *stream = NULL;
    if (QAVOsapiHeap_allocateStructure(&stream, QAVCdrStream) == NULL) {
        QAVLog_logIf(QAVLog_g_maskCdr, QAVCdrStream_SUBMODULE_STREAM, QAVLog_LEVEL_ERROR, "QAVCdrStream_new",
                     &QAVOSAPI_HEAP_STRUCTURE_FAILURE_d, (int)sizeof(QAVCdrStream));
        return NULL;
    }
    // Byte order, swap flag and encapsulation id are set to agree with each other.
    // QAVCdrStream_setBuffer still has to be called before any transfer.
    stream->byteOrder = QAVCdr_LITTLE_ENDIAN;
    stream->hostByteOrder = QAVCdr_HOST_BYTE_ORDER;
    stream->needByteSwap = stream->byteOrder != stream->hostByteOrder;
    stream->encapsulationId = QAVCdr_ENCAPSULATION_ID_CDR_LE;
    return stream;
}

void QAVCdrStream_delete(QAVCdrStream *stream) {
    if (stream == NULL) {
        return;
    }
    // Clears and frees the structure alone; the memory behind buffer must be released by whoever
    // provided it.
    memset(stream, 0, sizeof(*stream));
    QAVOsapiHeap_freeStructure(stream);
}

// The encapsulation id and options and savedAlignmentOrigin are kept, so options taken from an
// earlier header are written again by the next QAVCdrStream_serializeEncapsulationHeader. The
// length is taken as given.
void QAVCdrStream_setBuffer(QAVCdrStream *stream, char *buffer, int32_t length) {
    stream->buffer = buffer;
    stream->alignmentOrigin = buffer;
    stream->currentPosition = buffer;
    stream->bufferLength = length;
    stream->reserved1 = 0;
    stream->reserved2 = 0;
    stream->reserved3 = 0;
}

void QAVCdrStream_setByteOrder(QAVCdrStream *stream, uint8_t byteOrder) {
    stream->byteOrder = byteOrder;
    stream->hostByteOrder = QAVCdr_HOST_BYTE_ORDER;
    // On a little-endian host, order 0 gives 1 and order 1 gives 0. Only later transfers are
    // affected; octets already in the buffer are not converted.
    stream->needByteSwap = byteOrder != QAVCdr_HOST_BYTE_ORDER ? 1 : 0;
}

// Both pointers go back together: an origin left behind a header would lie after the position and
// shift the alignment of what is written next.
void QAVCdrStream_resetPosition(QAVCdrStream *stream) {
    stream->currentPosition = stream->buffer;
    stream->alignmentOrigin = stream->buffer;
}

void QAVCdrStream_zeroBuffer(QAVCdrStream *stream) {
    // Keeps memset away from a null buffer and from a negative length, which would become a huge
    // size_t. The whole window is cleared, not just the part in use.
    if (stream->buffer != NULL && stream->bufferLength > 0) {
        memset(stream->buffer, 0, (size_t)stream->bufferLength);
    }
    QAVCdrStream_resetPosition(stream);
}

int QAVCdrStream_setCurrentPositionOffset(QAVCdrStream *stream, int32_t offset) {
    // The origin is the lower bound because alignment is measured forward from it. With the origin
    // at 4 after a header, offsets 0 to 3 are refused and 4 is accepted; an offset equal to
    // bufferLength is allowed and leaves no room.
    const int64_t originOffset = stream->alignmentOrigin - stream->buffer;
    if (offset < 0 || offset > stream->bufferLength || offset < originOffset) {
        return 0;
    }
    stream->currentPosition = stream->buffer + offset;
    return 1;
}

int QAVCdrStream_incrementCurrentPosition(QAVCdrStream *stream, int32_t count) {
    // Forward steps are limited by the octets left, backward ones by the octets behind, down to
    // the buffer start rather than the origin. The count is widened before negation, since
    // -2147483648 has no positive int32_t counterpart.
    if (count > 0 ? count > QAVCdrStream_octetsLeft(stream)
                  : -(int64_t)count > QAVCdrStream_offsetOf(stream)) {
        return 0;
    }
    stream->currentPosition += count;
    return 1;
}

namespace {

int QAVCdrStream_alignWith(QAVCdrStream *stream, int32_t alignment, bool clear) {
    // The rounding below works only for powers of two. The mask test gives 8 & 7 = 0, which
    // passes, and 6 & 5 = 4, which is refused.
    if (alignment <= 0 || (alignment & (alignment - 1)) != 0) {
        return 0;
    }
    const int64_t relative = stream->currentPosition - stream->alignmentOrigin;
    // Rounds up to the next multiple: relative 5 with alignment 4 gives (5 + 3) & ~3 = 8, hence 3
    // octets of padding. An aligned position gives 0.
    const int64_t aligned = (relative + alignment - 1) & ~(int64_t)(alignment - 1);
    const int64_t padding = aligned - relative;
    // Tested before the clearing, so the memset stays inside the window and a failure changes
    // neither octets nor position.
    if (padding > 0 && !QAVCdrStream_fits(stream, padding)) {
        return 0;
    }
    if (clear && padding > 0) {
        memset(stream->currentPosition, 0, (size_t)padding);
    }
    stream->currentPosition += padding;
    return 1;
}

}  // namespace

int QAVCdrStream_align(QAVCdrStream *stream, int32_t alignment) {
    return QAVCdrStream_alignWith(stream, alignment, false);
}

int QAVCdrStream_alignClearing(QAVCdrStream *stream, int32_t alignment) {
    return QAVCdrStream_alignWith(stream, alignment, true);
}

// The narrowing loses nothing while the position is inside the window, whose length is itself an
// int32_t.
int32_t QAVCdrStream_getCurrentPositionOffset(const QAVCdrStream *stream) {
    return (int32_t)QAVCdrStream_offsetOf(stream);
}

int32_t QAVCdrStream_getRemainder(const QAVCdrStream *stream) {
    return (int32_t)QAVCdrStream_octetsLeft(stream);
}

int QAVCdrStream_checkSize(const QAVCdrStream *stream, int64_t size) {
    return QAVCdrStream_fits(stream, size) ? 1 : 0;
}

// One octet needs neither padding nor swapping, so this fails only when no octet is left.
int QAVCdrStream_serializeChar(QAVCdrStream *stream, char value) {
    return QAVCdrStream_writeUnsigned<1>(stream, (unsigned char)value);
}

int QAVCdrStream_deserializeChar(QAVCdrStream *stream, char *value) {
    return QAVCdrStream_readNarrow(stream, value);
}

int QAVCdrStream_serializeOctet(QAVCdrStream *stream, uint8_t value) {
    return QAVCdrStream_writeUnsigned<1>(stream, value);
}

int QAVCdrStream_deserializeOctet(QAVCdrStream *stream, uint8_t *value) {
    return QAVCdrStream_readNarrow(stream, value);
}

// The cast keeps the bit pattern: -2 becomes 0xFFFE, sent as FF FE in big-endian and FE FF in
// little-endian order.
int QAVCdrStream_serializeShort(QAVCdrStream *stream, int16_t value) {
    return QAVCdrStream_writeUnsigned<2>(stream, (uint16_t)value);
}

int QAVCdrStream_deserializeShort(QAVCdrStream *stream, int16_t *value) {
    return QAVCdrStream_readNarrow(stream, value);
}

int QAVCdrStream_serializeUnsignedShort(QAVCdrStream *stream, uint16_t value) {
    return QAVCdrStream_writeUnsigned<2>(stream, value);
}

int QAVCdrStream_deserializeUnsignedShort(QAVCdrStream *stream, uint16_t *value) {
    return QAVCdrStream_readNarrow(stream, value);
}

int QAVCdrStream_serializeLong(QAVCdrStream *stream, int32_t value) {
    return QAVCdrStream_writeUnsigned<4>(stream, (uint32_t)value);
}

int QAVCdrStream_deserializeLong(QAVCdrStream *stream, int32_t *value) {
    return QAVCdrStream_readNarrow(stream, value);
}

int QAVCdrStream_serializeUnsignedLong(QAVCdrStream *stream, uint32_t value) {
    return QAVCdrStream_writeUnsigned<4>(stream, value);
}

int QAVCdrStream_deserializeUnsignedLong(QAVCdrStream *stream, uint32_t *value) {
    return QAVCdrStream_readNarrow(stream, value);
}

// The pointer must reach as many octets as the kind has, 16 for a long double, because nothing
// here can compare the kind with the real type behind it.
int QAVCdrStream_serializePrimitive(QAVCdrStream *stream, const void *value, QAVCdrPrimitiveKind kind) {
    return QAVCdrStream_writeArray(stream, value, 1, kind, true);
}

int QAVCdrStream_deserializePrimitive(QAVCdrStream *stream, void *value, QAVCdrPrimitiveKind kind) {
    return QAVCdrStream_readArray(stream, value, 1, kind, true);
}

void QAVCdrStream_serializeLongLong(QAVCdrStream *stream, const void *value) {
    // With NDEBUG defined this check disappears, and the function has no result through which to
    // report a lack of room. Callers need QAVCdrStream_alignClearing and QAVCdrStream_checkSize
    // first.
    assert(QAVCdrStream_fits(stream, 8));
    const char *source = static_cast<const char *>(value);
    if (stream->needByteSwap) {
        QAVCdrStream_copyReversed(stream->currentPosition, source, 8);
    } else {
        memcpy(stream->currentPosition, source, 8);
    }
    stream->currentPosition += 8;
}

// Like its writing counterpart it never aligns, so a position off the 8-octet boundary would
// silently read the wrong octets.
void QAVCdrStream_deserializeLongLong(QAVCdrStream *stream, void *value) {
    assert(QAVCdrStream_fits(stream, 8));
    char *destination = static_cast<char *>(value);
    if (stream->needByteSwap) {
        QAVCdrStream_copyReversed(destination, stream->currentPosition, 8);
    } else {
        memcpy(destination, stream->currentPosition, 8);
    }
    stream->currentPosition += 8;
}

int QAVCdrStream_serializePrimitiveArray(QAVCdrStream *stream, const void *elements, int32_t count,
                                         QAVCdrPrimitiveKind kind) {
    return QAVCdrStream_writeArray(stream, elements, count, kind, true);
}

int QAVCdrStream_deserializePrimitiveArray(QAVCdrStream *stream, void *destination, int32_t count,
                                           QAVCdrPrimitiveKind kind) {
    return QAVCdrStream_readArray(stream, destination, count, kind, true);
}

// Only the alignment is left out: elements are still reversed when needByteSwap is set. The caller
// must already be at the right boundary, or want the elements packed.
int QAVCdrStream_serializePrimitiveArrayNative(QAVCdrStream *stream, const void *elements, int32_t count,
                                               QAVCdrPrimitiveKind kind) {
    return QAVCdrStream_writeArray(stream, elements, count, kind, false);
}

int QAVCdrStream_deserializePrimitiveArrayNative(QAVCdrStream *stream, void *destination, int32_t count,
                                                 QAVCdrPrimitiveKind kind) {
    return QAVCdrStream_readArray(stream, destination, count, kind, false);
}

int QAVCdrStream_serializePrimitiveSequence(QAVCdrStream *stream, const void *elements, uint32_t length,
                                            uint32_t maximum, QAVCdrPrimitiveKind kind) {
    (void)maximum;  // the writer trusts its caller's sequence
    // The count goes out before the elements are checked, so when they do not fit, the count is
    // already in the buffer and the position is past it.
    if (!QAVCdrStream_writeUnsigned<4>(stream, length)) {
        return 0;
    }
    // An empty sequence ends right after its count, without padding for the element kind: no
    // doubles take 4 octets, not 8. The reader returns at the same point, and the two must stay in
    // step.
    if (length == 0) {
        return 1;
    }
    return QAVCdrStream_writeArray(stream, elements, length, kind, true);
}

int QAVCdrStream_deserializePrimitiveSequence(QAVCdrStream *stream, void *destination, uint32_t *length,
                                              uint32_t maximum, QAVCdrPrimitiveKind kind) {
    uint32_t count = 0;
    if (!QAVCdrStream_readCount(stream, &count)) {
        return 0;
    }
    if (length != NULL) {
        *length = count;
    }
    // The array reader knows the window but not the capacity of destination, so this bound must
    // come first. After a failure here the stored length is the oversized count, not a number of
    // valid elements.
    if (count > maximum) {
        return 0;
    }
    if (count == 0) {
        return 1;
    }
    // The array reader checks count x size against the octets left before touching destination.
    return QAVCdrStream_readArray(stream, destination, count, kind, true);
}

// Writes no count and does no alignment; the element function must do its own and advance the
// stream. After a failure the position stays where the failing call left it.
int QAVCdrStream_forEachArrayElement(QAVCdrStream *stream, void *firstElement, int32_t count, int32_t stride,
                                     QAVCdrStreamElementFunction function, int flag1, int flag2,
                                     void *context, void *parameter) {
    if (count < 0) {
        return 0;
    }
    char *element = static_cast<char *>(firstElement);
    for (int32_t i = 0; i < count; ++i) {
        // The index is widened before multiplying: element 70000 with stride 40000 lies at
        // 2800000000, beyond an int32_t.
        if (!function(context, element + (int64_t)i * stride, stream, flag1, flag2, parameter)) {
            return 0;
        }
    }
    return 1;
}

int QAVCdrStream_deserializeNonPrimitiveSequence(QAVCdrStream *stream, void *firstElement, uint32_t *length,
                                                 uint32_t maximum, int32_t stride,
                                                 QAVCdrStreamElementFunction function, int flag1, int flag2,
                                                 void *context, void *parameter) {
    uint32_t count = 0;
    if (!QAVCdrStream_readCount(stream, &count)) {
        return 0;
    }
    if (length != NULL) {
        *length = count;
    }
    // Every CDR element takes at least one octet, so a count above the octets left
    // is a lie; refusing it keeps a hostile count from spinning the loop.
    if (count > maximum || (int64_t)count > QAVCdrStream_octetsLeft(stream)) {
        return 0;
    }
    // If the function fails part way, the stored length still holds the full count, not the number
    // of elements completed.
    char *element = static_cast<char *>(firstElement);
    for (uint32_t i = 0; i < count; ++i) {
        if (!function(context, element + (int64_t)i * stride, stream, flag1, flag2, parameter)) {
            return 0;
        }
    }
    return 1;
}

int QAVCdrStream_serializeString(QAVCdrStream *stream, const char *text, uint32_t maximum) {
    // Null text takes 4 octets, a zero count with nothing behind it, while an empty text is
    // written as count 1 and a NUL. Both read back as the empty string, so the difference is lost.
    if (text == NULL) {
        return QAVCdrStream_writeUnsigned<4>(stream, 0);
    }
    // The NUL is counted: "abc" gives 4 and takes 8 octets with its count. Compared in 64 bits, a
    // text too long for the 4-octet count exceeds maximum and is refused, not truncated.
    const uint64_t length = (uint64_t)strlen(text) + 1;
    if (length > maximum) {
        return 0;
    }
    if (!QAVCdrStream_writeUnsigned<4>(stream, length) || !QAVCdrStream_fits(stream, (int64_t)length)) {
        return 0;
    }
    memcpy(stream->currentPosition, text, (size_t)length);
    stream->currentPosition += length;
    return 1;
}

int QAVCdrStream_deserializeString(QAVCdrStream *stream, char *destination, uint32_t maximum) {
    uint32_t length = 0;
    // The room check must precede the look at the last octet below, which would otherwise index
    // past the window.
    if (!QAVCdrStream_readCount(stream, &length) || !QAVCdrStream_fits(stream, length)) {
        return 0;
    }
    // A zero count has no octets behind it, so the terminator is supplied here, and even that
    // needs a maximum of at least 1.
    if (length == 0) {
        if (maximum == 0) {
            return 0;
        }
        destination[0] = '\0';
        return 1;
    }
    // A string without its terminator would send later readers past the copy.
    if (length > maximum || stream->currentPosition[length - 1] != '\0') {
        return 0;
    }
    // The length includes the NUL, so the copy ends terminated without adding one. Earlier NUL
    // octets are copied as they are.
    memcpy(destination, stream->currentPosition, length);
    stream->currentPosition += length;
    return 1;
}

int QAVCdrStream_deserializeLongArray(QAVCdrStream *stream, void *destination, uint32_t maximumCount) {
    uint32_t count = 0;
    if (!QAVCdrStream_readCount(stream, &count) || count > maximumCount) {
        return 0;
    }
    if (count == 0) {
        return 1;
    }
    // Widened before multiplying: a count of 1073741824 times 4 would wrap to 0 in 32 bits and
    // pass.
    if (!QAVCdrStream_fits(stream, (int64_t)count * 4)) {
        return 0;
    }
    char *out = static_cast<char *>(destination);
    // The aligned count leaves the position on a 4-octet boundary, so no padding is needed before
    // or between the values. Each arrives in host order, and memcpy lets destination have any
    // alignment.
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t value = (uint32_t)QAVCdrStream_getUnsigned(stream, 4);
        memcpy(out + (size_t)i * 4, &value, 4);
    }
    return 1;
}

int QAVCdrStream_serializeEncapsulationHeader(QAVCdrStream *stream, uint16_t encapsulationId,
                                              char **previousOrigin) {
    // Refused before anything changes, so a bad id leaves the stream's order and position as they
    // were.
    if (encapsulationId != QAVCdr_ENCAPSULATION_ID_CDR_BE &&
        encapsulationId != QAVCdr_ENCAPSULATION_ID_CDR_LE) {
        return 0;
    }
    // The byte order fields always follow the id, so the header can never announce
    // an order other than the one the members are then written in.
    QAVCdrStream_setByteOrder(
        stream, encapsulationId == QAVCdr_ENCAPSULATION_ID_CDR_BE ? QAVCdr_BIG_ENDIAN : QAVCdr_LITTLE_ENDIAN);
    stream->encapsulationId = encapsulationId;
    // If the header does not fit, the byte order and id have already switched while the origin has
    // not moved.
    if (!QAVCdrStream_putBigEndian16(stream, stream->encapsulationId) ||
        !QAVCdrStream_putBigEndian16(stream, stream->encapsulationOptions)) {
        return 0;
    }
    QAVCdrStream_moveOriginAfterHeader(stream, previousOrigin);
    return 1;
}

int QAVCdrStream_deserializeEncapsulationHeader(QAVCdrStream *stream, char **previousOrigin) {
    uint16_t encapsulationId = 0;
    uint16_t options = 0;
    if (!QAVCdrStream_getBigEndian16(stream, &encapsulationId) ||
        !QAVCdrStream_getBigEndian16(stream, &options)) {
        return 0;
    }
    // An id that is refused leaves order, origin and stored header fields unchanged, but the
    // position is already 4 octets on.
    if (encapsulationId != QAVCdr_ENCAPSULATION_ID_CDR_BE &&
        encapsulationId != QAVCdr_ENCAPSULATION_ID_CDR_LE) {
        return 0;
    }
    QAVCdrStream_setByteOrder(
        stream, encapsulationId == QAVCdr_ENCAPSULATION_ID_CDR_BE ? QAVCdr_BIG_ENDIAN : QAVCdr_LITTLE_ENDIAN);
    stream->encapsulationId = encapsulationId;
    stream->encapsulationOptions = options;
    QAVCdrStream_moveOriginAfterHeader(stream, previousOrigin);
    return 1;
}

void QAVCdrStream_computeMD5(const QAVCdrStream *stream, unsigned char digest[16]) {
    const int64_t length = QAVCdrStream_offsetOf(stream);
    // The length is held at 0 or more because a negative value would become a huge size_t. Padding
    // octets in the range are digested too, so equal keys need equal padding.
    QAVCdrMd5_compute(stream->buffer, length > 0 ? (size_t)length : 0, digest);
}

int QAVCdrStream_computeKeyHash(const QAVCdrStream *stream, int32_t keyMaxSize, unsigned char keyHash[16]) {
    const int64_t length = QAVCdrStream_offsetOf(stream);
    // The form depends on the largest possible key, not the one at hand: with keyMaxSize 20, a key
    // of 5 octets is still digested, so short and long keys of one type are hashed alike.
    if (keyMaxSize > QAVCdr_KEY_HASH_SIZE) {
        QAVCdrStream_computeMD5(stream, keyHash);
        return 1;
    }
    if (length < 0 || length > QAVCdr_KEY_HASH_SIZE) {
        return 0;
    }
    // Clearing first gives a short key a fixed tail: 8 key octets fill positions 0 to 7 and 8 to
    // 15 stay zero. An empty key yields 16 zero octets without reading the buffer.
    memset(keyHash, 0, QAVCdr_KEY_HASH_SIZE);
    if (length > 0) {
        memcpy(keyHash, stream->buffer, (size_t)length);
    }
    return 1;
}
