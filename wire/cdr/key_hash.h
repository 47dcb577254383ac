#pragma once
// The two inline-QoS values of a keyed sample: the instance key hash (PID 0x70)
// and the status info (PID 0x71). Their value writers and readers have the shape
// of QAVCdrStreamParameterValueWriter / ...Reader; the flag words and the
// parameter are not used.

#include <cstdint>

#include "wire/cdr/parameter_list.h"
#include "wire/cdr/stream.h"

constexpr uint16_t MIG_PID_KEY_HASH = 0x70;
constexpr uint16_t MIG_PID_STATUS_INFO = 0x71;

// Status info bits; a plain write carries no status info.
constexpr uint32_t MIG_STATUS_INFO_DISPOSED = 0x1;
constexpr uint32_t MIG_STATUS_INFO_UNREGISTERED = 0x2;

constexpr int32_t MIG_KEY_HASH_TEXT_SIZE = 21;

// Compared over the 16 value octets.
struct MIGKeyHash {
    unsigned char value[16];
    uint32_t length;  // meaningful octets of value; 16 for every computed or received key hash
};

// Caller-owned text buffer of MIGKeyHash_toString.
struct MIGKeyHashTextBuffer {
    int32_t capacity;  // characters, the NUL included
    char *characters;
};

// value: const MIGKeyHash *. Writes the 16 value octets, no alignment.
int MIGKeyHash_serialize(void *context, const void *value, QAVCdrStream *stream, int flag1, int flag2,
                         int flag3, void *parameter);
// value: MIGKeyHash *. Length becomes 16, then 16 octets are read (fails when fewer remain).
int MIGKeyHash_deserialize(void *context, void *value, QAVCdrStream *stream, int flag1, int flag2, int flag3,
                           void *parameter);
// The stored form: value octets as they are, length in network order.
void MIGKeyHash_hton(MIGKeyHash *destination, const MIGKeyHash *source);
void MIGKeyHash_ntoh(MIGKeyHash *destination, const MIGKeyHash *source);
// "(%d)" with the length, then the raw value octets from position 4; NULL when the
// capacity is below 21 characters.
char *MIGKeyHash_toString(const MIGKeyHash *keyHash, MIGKeyHashTextBuffer *text);
// The key hash of a key serialized big-endian, without encapsulation, from the
// stream's buffer start to its position (see QAVCdrStream_computeKeyHash).
int MIGKeyHash_compute(MIGKeyHash *keyHash, const QAVCdrStream *keyStream, int32_t keyMaxSize);

// value: const uint32_t * in host order; 4 octets most significant first whatever
// the stream's byte order, no alignment.
int MIGStatusInfo_serialize(void *context, const void *value, QAVCdrStream *stream, int flag1, int flag2,
                            int flag3, void *parameter);
// value: uint32_t *, host order.
int MIGStatusInfo_deserialize(void *context, void *value, QAVCdrStream *stream, int flag1, int flag2,
                              int flag3, void *parameter);
