// The key hash value travels as its 16 octets, unaligned and never swapped; the
// status info as 4 octets most significant first in either stream byte order, so
// its flag bits always stand in the last octet.

#include "wire/cdr/key_hash.h"

#include <cstdio>
#include <cstring>

namespace {

// Shifting makes the octet order independent of the host: a length of 16 is stored as 00 00 00 10
// on any machine.
void MIGKeyHash_storeBigEndian(uint32_t *destination, uint32_t value) {
    const unsigned char octets[4] = {(unsigned char)(value >> 24), (unsigned char)(value >> 16),
                                     (unsigned char)(value >> 8), (unsigned char)value};
    memcpy(destination, octets, sizeof(octets));
}

// The inverse of MIGKeyHash_storeBigEndian: stored octets 00 00 00 10 give 16 on any host.
uint32_t MIGKeyHash_loadBigEndian(const uint32_t *source) {
    unsigned char octets[4];
    memcpy(octets, source, sizeof(octets));
    return ((uint32_t)octets[0] << 24) | ((uint32_t)octets[1] << 16) | ((uint32_t)octets[2] << 8) | octets[3];
}

}  // namespace

int MIGKeyHash_serialize(void *context, const void *value, QAVCdrStream *stream, int flag1, int flag2,
                         int flag3, void *parameter) {
    (void)context, (void)flag1, (void)flag2, (void)flag3, (void)parameter;
    const MIGKeyHash *keyHash = static_cast<const MIGKeyHash *>(value);
    return QAVCdrStream_serializePrimitiveArray(stream, keyHash->value, QAVCdr_KEY_HASH_SIZE,
                                                QAVCdr_OCTET_KIND);
}

int MIGKeyHash_deserialize(void *context, void *value, QAVCdrStream *stream, int flag1, int flag2, int flag3,
                           void *parameter) {
    (void)context, (void)flag1, (void)flag2, (void)flag3, (void)parameter;
    MIGKeyHash *keyHash = static_cast<MIGKeyHash *>(value);
    // Set before the read, so a length of 16 does not show that the read succeeded; only the
    // return value does.
    keyHash->length = QAVCdr_KEY_HASH_SIZE;
    return QAVCdrStream_deserializePrimitiveArray(stream, keyHash->value, QAVCdr_KEY_HASH_SIZE,
                                                  QAVCdr_OCTET_KIND);
}

void MIGKeyHash_hton(MIGKeyHash *destination, const MIGKeyHash *source) {
    // The length is taken before anything is written, and memmove allows overlap, so source and
    // destination may be the same record.
    const uint32_t length = source->length;
    memmove(destination->value, source->value, sizeof(destination->value));
    MIGKeyHash_storeBigEndian(&destination->length, length);
}

void MIGKeyHash_ntoh(MIGKeyHash *destination, const MIGKeyHash *source) {
    // Converted into a local first, so this direction also works in place.
    const uint32_t length = MIGKeyHash_loadBigEndian(&source->length);
    memmove(destination->value, source->value, sizeof(destination->value));
    destination->length = length;
}

char *MIGKeyHash_toString(const MIGKeyHash *keyHash, MIGKeyHashTextBuffer *text) {
    // This check covers all the writes below, which use fixed offsets up to index 20.
    if (text == NULL || text->characters == NULL || text->capacity < MIG_KEY_HASH_TEXT_SIZE) {
        return NULL;
    }
    // For the usual length of 16 this prints "(16)", exactly four characters, and the copy below
    // then starts on its terminating NUL.
    snprintf(text->characters, (size_t)MIG_KEY_HASH_TEXT_SIZE, "(%d)", (int)keyHash->length);
    // A stored length is not trusted beyond the 16 octets the value holds.
    const size_t count = keyHash->length < sizeof(keyHash->value) ? keyHash->length : sizeof(keyHash->value);
    // The octets are copied raw, not as hex digits, so the text may hold unprintable characters or
    // zeros before its end.
    memcpy(text->characters + 4, keyHash->value, count);
    // Index 20 follows the 4 prefix characters and the 16 value octets.
    text->characters[MIG_KEY_HASH_TEXT_SIZE - 1] = '\0';
    // The caller's capacity is overwritten with the size of the text, so a larger buffer reports
    // 21 afterwards, which is still enough for another call.
    text->capacity = MIG_KEY_HASH_TEXT_SIZE;
    return text->characters;
}

int MIGKeyHash_compute(MIGKeyHash *keyHash, const QAVCdrStream *keyStream, int32_t keyMaxSize) {
    keyHash->length = QAVCdr_KEY_HASH_SIZE;
    // The hash is written straight into the value; the length is already 16 by then, so callers
    // must go by the result.
    return QAVCdrStream_computeKeyHash(keyStream, keyMaxSize, keyHash->value);
}

int MIGStatusInfo_serialize(void *context, const void *value, QAVCdrStream *stream, int flag1, int flag2,
                            int flag3, void *parameter) {
    (void)context, (void)flag1, (void)flag2, (void)flag3, (void)parameter;
    // The octets below are stored through a raw pointer, so room for all four is checked first. On
    // failure no octet is written here.
    if (!QAVCdrStream_checkSize(stream, 4)) {
        return 0;
    }
    // Read directly as a uint32_t, so value must point at a properly aligned one.
    const uint32_t statusInfo = *static_cast<const uint32_t *>(value);
    unsigned char *out = reinterpret_cast<unsigned char *>(stream->currentPosition);
    // With both the disposed and unregistered bits set, the value 3 goes out as 00 00 00 03.
    out[0] = (unsigned char)(statusInfo >> 24);
    out[1] = (unsigned char)(statusInfo >> 16);
    out[2] = (unsigned char)(statusInfo >> 8);
    out[3] = (unsigned char)statusInfo;
    // The direct stores do not move the stream, so the position is advanced by hand for the next
    // writer.
    stream->currentPosition += 4;
    return 1;
}

int MIGStatusInfo_deserialize(void *context, void *value, QAVCdrStream *stream, int flag1, int flag2,
                              int flag3, void *parameter) {
    (void)context, (void)flag1, (void)flag2, (void)flag3, (void)parameter;
    // When fewer than four octets remain, the caller's value is left unchanged.
    if (!QAVCdrStream_checkSize(stream, 4)) {
        return 0;
    }
    // Unsigned octets keep values of 0x80 and above from being sign-extended when they are
    // combined into the host-order word.
    const unsigned char *in = reinterpret_cast<const unsigned char *>(stream->currentPosition);
    *static_cast<uint32_t *>(value) =
        ((uint32_t)in[0] << 24) | ((uint32_t)in[1] << 16) | ((uint32_t)in[2] << 8) | in[3];
    // Steps past the four octets just read, matching the advance in MIGStatusInfo_serialize.
    stream->currentPosition += 4;
    return 1;
}
