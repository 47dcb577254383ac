// Reads input-chosen sequence-number and fragment-number sets, then edits them.
//
// Input layout: [mode] [eight parameter octets] [set...]. mode bit 0 selects
// big-endian, bit 1 a fragment-number set. The set lies in a buffer of exactly its
// size, so a read past it is caught by the address sanitizer. An accepted set is
// written back and read again, and the editing operations are checked against a
// bit-by-bit model of the meaningful bits; any disagreement traps.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "wire/cdr/sequence_number_set.h"

namespace {

void check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

bool bitAt(const MIGSequenceNumberSet &set, int32_t index) {
    return (set.bitmap[index / 32] & (0x80000000u >> (index % 32))) != 0;
}

REDASequenceNumber offsetFrom(const REDASequenceNumber &base, int64_t offset) {
    REDASequenceNumber result;
    REDASequenceNumber_fromInt64(&result,
                                 (int64_t)((uint64_t)REDASequenceNumber_toInt64(&base) + (uint64_t)offset));
    return result;
}

void checkRoundTrip(const MIGSequenceNumberSet &set, int bigEndian, int fragment) {
    const int32_t size = fragment ? MIGFragmentNumberSet_getSerializedSize(set.numBits)
                                  : MIGSequenceNumberSet_getSerializedSize(set.numBits);
    check(size > 0);
    std::unique_ptr<char[]> buffer(new char[size]);
    char *out = buffer.get();
    check((fragment ? MIGFragmentNumberSet_serialize(&set, &out, bigEndian, buffer.get() + size)
                    : MIGSequenceNumberSet_serialize(&set, &out, bigEndian, buffer.get() + size)) == 1);
    check(out == buffer.get() + size);
    MIGSequenceNumberSet again;
    memset(&again, 0, sizeof(again));
    const char *in = buffer.get();
    check((fragment ? MIGFragmentNumberSet_deserialize(&again, &in, bigEndian, buffer.get() + size)
                    : MIGSequenceNumberSet_deserialize(&again, &in, bigEndian, buffer.get() + size)) == 1);
    check(in == buffer.get() + size);
    check(again.numBits == set.numBits && again.base.high == set.base.high && again.base.low == set.base.low);
    for (int32_t i = 0; i < set.numBits; ++i) {
        check(bitAt(again, i) == bitAt(set, i));
    }
}

// Near either end of the 64-bit range the numbers wrap; there the edits run for
// the sanitizers only, without the model (whose arithmetic would overflow).
void runEdits(const MIGSequenceNumberSet &set, const uint8_t *parameters) {
    MIGSequenceNumberSet copy = set;
    const REDASequenceNumber a = offsetFrom(set.base, parameters[0]);
    const REDASequenceNumber b = offsetFrom(set.base, parameters[0] + parameters[3]);
    MIGSequenceNumberSet_setRange(&copy, &a, &b, 1);
    MIGSequenceNumberSet_merge(&copy, &set);
    MIGSequenceNumberSet_shiftBase(&copy, &b);
    MIGSequenceNumberSet_truncateAfterClearBits(&copy, &a, parameters[7]);
    MIGSequenceNumberSet_trimTrailingSetBits(&copy);
    MIGSequenceNumberSet_countClearBefore(&copy, &a);
}

void checkEdits(const MIGSequenceNumberSet &set, const uint8_t *parameters) {
    const int64_t base = REDASequenceNumber_toInt64(&set.base);
    if (base > INT64_MAX - 4096 || base < INT64_MIN + 4096) {
        runEdits(set, parameters);
        return;
    }
    check(MIGSequenceNumberSet_count(&set, 1) + MIGSequenceNumberSet_count(&set, 0) == set.numBits);

    REDASequenceNumber found;
    if (MIGSequenceNumberSet_findFirst(&set, &found, 1)) {
        int bit = 0;
        check(MIGSequenceNumberSet_getBit(&set, &bit, &found) == 1 && bit == 1);
    }

    // shiftBase: every meaningful number keeps its bit.
    MIGSequenceNumberSet shifted = set;
    const int64_t distance = parameters[0] | (parameters[1] & 0x01) << 8;
    const REDASequenceNumber newBase = offsetFrom(set.base, distance);
    check(MIGSequenceNumberSet_shiftBase(&shifted, &newBase) == 1);
    check(shifted.numBits == set.numBits);
    for (int32_t i = 0; i < set.numBits; ++i) {
        check(bitAt(shifted, i) == (i + distance < set.numBits && bitAt(set, (int32_t)(i + distance))));
    }

    // setRange: exactly the covered meaningful bits take the value.
    MIGSequenceNumberSet ranged = set;
    const int64_t first = base - 16 + parameters[2];
    const int64_t last = first + parameters[3] + (parameters[1] >> 1);
    const int value = parameters[4] & 1;
    const REDASequenceNumber firstSn = offsetFrom(set.base, first - base);
    const REDASequenceNumber lastSn = offsetFrom(set.base, last - base);
    check(MIGSequenceNumberSet_setRange(&ranged, &firstSn, &lastSn, value) == 1);
    for (int32_t i = 0; i < set.numBits; ++i) {
        const bool covered = base + i >= first && base + i <= last;
        check(bitAt(ranged, i) == (covered ? value != 0 : bitAt(set, i)));
    }

    // merge of a shifted copy of itself: the union over the overlap.
    MIGSequenceNumberSet merged = set;
    MIGSequenceNumberSet source = set;
    const int64_t sourceOffset = (int64_t)(int8_t)parameters[5];
    source.base = offsetFrom(set.base, sourceOffset);
    MIGSequenceNumberSet_merge(&merged, &source);
    for (int32_t i = 0; i < set.numBits; ++i) {
        const int64_t j = i - sourceOffset;
        const bool fromSource = j >= 0 && j < set.numBits && bitAt(set, (int32_t)j);
        check(bitAt(merged, i) == (bitAt(set, i) || fromSource));
    }

    // Trimming only removes set bits; truncating never grows the set.
    MIGSequenceNumberSet trimmed = set;
    MIGSequenceNumberSet_trimTrailingSetBits(&trimmed);
    check(trimmed.numBits >= 0 && trimmed.numBits <= set.numBits);
    for (int32_t i = trimmed.numBits; i < set.numBits; ++i) {
        check(bitAt(set, i));
    }
    MIGSequenceNumberSet truncated = set;
    const REDASequenceNumber at = offsetFrom(set.base, parameters[6]);
    MIGSequenceNumberSet_truncateAfterClearBits(&truncated, &at, parameters[7] & 0x0f);
    check(truncated.numBits >= 0 && truncated.numBits <= set.numBits);
    MIGSequenceNumberSet_countClearBefore(&set, &at);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 9) {
        return 0;
    }
    const int bigEndian = data[0] & 0x01;
    const int fragment = (data[0] & 0x02) != 0;
    const uint8_t *parameters = data + 1;
    const size_t length = size - 9;
    std::unique_ptr<char[]> octets(new char[length > 0 ? length : 1]);
    memcpy(octets.get(), data + 9, length);

    MIGSequenceNumberSet set;
    memset(&set, 0xA5, sizeof(set));
    const char *cursor = octets.get();
    const char *end = octets.get() + length;
    const int accepted = fragment ? MIGFragmentNumberSet_deserialize(&set, &cursor, bigEndian, end)
                                  : MIGSequenceNumberSet_deserialize(&set, &cursor, bigEndian, end);
    if (!accepted) {
        check(set.numBits == 0 && cursor == octets.get());
        return 0;
    }
    check(set.numBits >= 0 && set.numBits <= MIG_SEQUENCE_NUMBER_SET_BITS_MAX);
    check(cursor <= end);
    checkRoundTrip(set, bigEndian, fragment);
    checkEdits(set, parameters);
    return 0;
}
