// Drives the CDR readers (and the writers, with input-chosen values) with
// input-chosen operations over input-chosen octets.
//
// Input layout: [flags] [op count n] [n op octets] [payload...]. flags bit 0
// selects the byte order, bit 1 reads an encapsulation header first. The payload
// lies in a buffer of exactly its size, so any read past the window is caught by
// the address sanitizer; after every operation the stream's invariant is checked.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "wire/cdr/stream.h"

namespace {

// The position may equal the end of the buffer, which is the state once every octet is consumed;
// one octet further, or before the start, aborts so that the fuzzer reports a crash.
void checkInvariant(const QAVCdrStream *stream) {
    if (stream->currentPosition < stream->buffer ||
        stream->currentPosition > stream->buffer + stream->bufferLength) {
        abort();
    }
}

// Element type of the sequence read in case 19. The name's 16 octets include the terminator, so 15
// characters fit.
struct Record {
    char name[16];
    int32_t value;
};

// Element callback for the non-primitive sequence reader: it returns 0 as soon as the string is
// refused, so value is then left unread.
int readRecord(void *, void *element, QAVCdrStream *stream, int, int, void *) {
    Record *record = static_cast<Record *>(element);
    if (!QAVCdrStream_deserializeString(stream, record->name, sizeof(record->name))) {
        return 0;
    }
    // strnlen returns its bound only when no terminator lies within it.
    if (strnlen(record->name, sizeof(record->name)) == sizeof(record->name)) {
        abort();  // a string that was accepted must be terminated inside its destination
    }
    return QAVCdrStream_deserializeLong(stream, &record->value);
}

// Folds any number into 0 to 14, so callers can multiply freely: argument 7 in case 14 gives 15,
// which becomes kind 0.
QAVCdrPrimitiveKind kindOf(unsigned value) {
    return static_cast<QAVCdrPrimitiveKind>(value % 15);  // 14: an unknown kind
}

// The low five bits of op choose the operation and the top three its argument: 0xD0 is code 16
// with argument 6, a sequence read with no length output and kind 30 % 15 = 0. Return values are
// mostly ignored, since a refused read is a valid outcome; what counts is the state the streams
// are left in.
void runOperation(QAVCdrStream *in, QAVCdrStream *out, uint8_t op) {
    const unsigned code = op & 0x1F;
    const unsigned argument = op >> 5;  // 0 .. 7
    // Room for 64 elements of 16 octets, the largest count asked for below (case 16); the array
    // reads ask for at most 49 and 35.
    alignas(16) unsigned char scratch[64 * 16];
    switch (code) {
        case 0:
        case 1:
        case 2:
        case 3:
        case 4:
        case 5:
        case 6:
        case 7:
        case 8:
        case 9:
        case 10:
        case 11:
        case 12:
        case 13:
            QAVCdrStream_deserializePrimitive(in, scratch, kindOf(code));
            break;
        case 14:
            QAVCdrStream_deserializePrimitiveArray(in, scratch, (int32_t)argument * 7,
                                                   kindOf(argument * 2 + 1));
            break;
        case 15:
            QAVCdrStream_deserializePrimitiveArrayNative(in, scratch, (int32_t)argument * 5,
                                                         kindOf(argument * 3));
            break;
        case 16: {
            uint32_t length = 0;
            // Odd arguments pass a place for the length, even ones pass null, so both forms are
            // exercised.
            QAVCdrStream_deserializePrimitiveSequence(in, scratch, argument & 1 ? &length : nullptr, 64,
                                                      kindOf(argument * 5));
            break;
        }
        case 17: {
            const uint32_t maximum = 1u << argument;  // 1 .. 128
            char text[128];
            // The limit counts the terminator: an accepted string must end within maximum octets,
            // which never exceeds the 128 of text.
            if (QAVCdrStream_deserializeString(in, text, maximum) && strnlen(text, maximum) == maximum) {
                abort();
            }
            break;
        }
        case 18:
            QAVCdrStream_deserializeLongArray(in, scratch, 16);
            break;
        case 19: {
            Record records[8];
            uint32_t length = 0;
            // The maximum runs from 1 to 8 and so never exceeds the records array.
            QAVCdrStream_deserializeNonPrimitiveSequence(in, records, &length, argument + 1, sizeof(Record),
                                                         readRecord, 0, 0, nullptr, nullptr);
            break;
        }
        case 20:
            QAVCdrStream_align(in, 1 << (argument & 3));
            break;
        case 21:
            // Moves by -4 to 3 octets, so the position can also be asked to go back before the
            // start of the buffer.
            QAVCdrStream_incrementCurrentPosition(in, (int32_t)argument - 4);
            break;
        case 22:
            // Offsets 0 to 21 can lie beyond a short payload.
            QAVCdrStream_setCurrentPositionOffset(in, (int32_t)argument * 3);
            break;
        case 23: {
            char *origin = nullptr;
            if (QAVCdrStream_deserializeEncapsulationHeader(in, &origin)) {
                // Adopted only on success, as origin may still be null otherwise; later alignment
                // is then relative to it.
                in->alignmentOrigin = origin;
            }
            break;
        }
        case 24:
            // The long long is read only after both the alignment and the size check succeed.
            if (QAVCdrStream_align(in, 8) && QAVCdrStream_checkSize(in, 8)) {
                QAVCdrStream_deserializeLongLong(in, scratch);
            }
            break;
        case 25: {
            int16_t s16;
            uint16_t u16;
            int32_t s32;
            uint32_t u32;
            char c;
            uint8_t u8;
            switch (argument % 6) {
                case 0:
                    QAVCdrStream_deserializeShort(in, &s16);
                    break;
                case 1:
                    QAVCdrStream_deserializeUnsignedShort(in, &u16);
                    break;
                case 2:
                    QAVCdrStream_deserializeLong(in, &s32);
                    break;
                case 3:
                    QAVCdrStream_deserializeUnsignedLong(in, &u32);
                    break;
                case 4:
                    QAVCdrStream_deserializeChar(in, &c);
                    break;
                default:
                    QAVCdrStream_deserializeOctet(in, &u8);
                    break;
            }
            break;
        }
        case 26: {
            unsigned char digest[16];
            QAVCdrStream_computeMD5(in, digest);
            QAVCdrStream_computeKeyHash(in, argument < 4 ? 16 : 100, digest);
            break;
        }
        case 27: {
            // Echo what is left of the input into the output stream as a string and an array.
            const int32_t left = QAVCdrStream_getRemainder(in);
            char text[64];
            // At most 63 octets, which leaves the last one of text for the terminator. The input's
            // position does not move.
            const int32_t take = left < 63 ? left : 63;
            memcpy(text, in->currentPosition, (size_t)(take > 0 ? take : 0));
            text[take > 0 ? take : 0] = '\0';
            // The limit of 1 to 128 is independent of the text's length, so a string longer than
            // its limit is tried too.
            QAVCdrStream_serializeString(out, text, 1u << argument);
            // At most 63 / 16 = 3 elements, so even 16-octet ones stay within text.
            QAVCdrStream_serializePrimitiveArray(out, text, take / 16, kindOf(argument * 2 + 3));
            break;
        }
        case 28: {
            // Up to 7 elements of up to 16 octets, from what is left of the input.
            const int32_t left = QAVCdrStream_getRemainder(in);
            // Zeroed first so that elements beyond a short remainder are written from defined
            // octets.
            memset(scratch, 0, 7 * 16);
            memcpy(scratch, in->currentPosition, (size_t)(left < 7 * 16 ? (left > 0 ? left : 0) : 7 * 16));
            QAVCdrStream_serializePrimitiveSequence(out, scratch, argument, argument, kindOf(argument + 5));
            break;
        }
        case 29: {
            char *origin = nullptr;
            QAVCdrStream_serializeEncapsulationHeader(out, (uint16_t)(argument % 3), &origin);
            break;
        }
        // Codes 30 and 31 rewind the input, letting later operations read the same octets again.
        default:
            QAVCdrStream_resetPosition(in);
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) {
        return 0;
    }
    const uint8_t flags = data[0];
    // At most 31 operations, cut to the octets present: with size 10 and a count octet of 40, 40 %
    // 32 = 8 takes all 8 remaining octets and the payload is empty.
    size_t opCount = data[1] % 32;
    if (opCount > size - 2) {
        opCount = size - 2;
    }
    const uint8_t *ops = data + 2;
    const size_t payloadSize = size - 2 - opCount;
    // An empty payload still gets a one-octet allocation, but the stream is told its length is 0.
    std::unique_ptr<char[]> payload(new char[payloadSize == 0 ? 1 : payloadSize]);
    if (payloadSize > 0) {
        memcpy(payload.get(), ops + opCount, payloadSize);
    }

    QAVCdrStream in{};
    QAVCdrStream_setBuffer(&in, payload.get(), (int32_t)payloadSize);
    QAVCdrStream_setByteOrder(&in, (flags & 1) ? QAVCdr_BIG_ENDIAN : QAVCdr_LITTLE_ENDIAN);
    // Small enough to fill up: 7 elements of 16 octets in case 28 already need 112, so the
    // writers' out-of-space paths are reached.
    std::unique_ptr<char[]> output(new char[96]);
    QAVCdrStream out{};
    QAVCdrStream_setBuffer(&out, output.get(), 96);
    // The opposite order to the input's, so each run covers both.
    QAVCdrStream_setByteOrder(&out, (flags & 1) ? QAVCdr_LITTLE_ENDIAN : QAVCdr_BIG_ENDIAN);

    if (flags & 2) {
        // The result is ignored: the operations run from wherever this leaves the stream.
        QAVCdrStream_deserializeEncapsulationHeader(&in, nullptr);
    }
    for (size_t i = 0; i < opCount; ++i) {
        // Both streams carry over from one operation to the next, so the order of the op octets
        // matters.
        runOperation(&in, &out, ops[i]);
        checkInvariant(&in);
        checkInvariant(&out);
    }
    return 0;
}
