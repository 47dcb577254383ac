/*
 * Orders two records by the key at their start, either a key hash or a sequence number, and gives
 * -1, 0 or 1 without keeping any state.
 */
#include "writer_history/common/comparators.h"

#include <cstring>

#include "platform/reda/sequence_number.h"
#include "wire/cdr/key_hash.h"

int32_t WriterHistoryOdbcPlugin_compareKeyHash(const void *a, const void *b) {
    const MIGKeyHash *left = static_cast<const MIGKeyHash *>(a);
    const MIGKeyHash *right = static_cast<const MIGKeyHash *>(b);
    // The shorter hash comes first whatever its octets, so the comparison below only meets equal
    // lengths.
    if (left->length != right->length) {
        return left->length < right->length ? -1 : 1;
    }
    // A length above 16 is never made here, but a received one must not read past the octets.
    const size_t length = left->length < sizeof(left->value) ? left->length : sizeof(left->value);
    const int order = memcmp(left->value, right->value, length);
    // memcmp promises only the sign of its result.
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

int32_t WriterHistoryOdbcPlugin_compareSequenceNumber(const void *a, const void *b) {
    return REDASequenceNumber_compare(static_cast<const REDASequenceNumber *>(a),
                                      static_cast<const REDASequenceNumber *>(b));
}
