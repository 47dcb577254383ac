#pragma once
// Sets of sequence numbers (and of fragment numbers) as ACKNACK, GAP and NACK_FRAG
// carry them: a base, a number of meaningful bits and a 256-bit bitmap.
//
// Bit i stands for base + i and lives in word i / 32 at bit position 31 - (i mod 32):
// the first number of each word is its most significant bit. Bits at indices numBits
// and above are outside the set; several operations leave them as they are, so
// whoever reads a whole word masks them off.
//
// Every operation that takes a sequence number first tests whether it lies before
// base and then takes its index as the saturated REDASequenceNumber_distance, so a
// number far beyond the set simply has an index of numBits or more.

#include <cstdint>

#include "platform/reda/sequence_number.h"

constexpr int32_t MIG_SEQUENCE_NUMBER_SET_BITS_MAX = 256;
constexpr int32_t MIG_SEQUENCE_NUMBER_SET_WORDS_MAX = MIG_SEQUENCE_NUMBER_SET_BITS_MAX / 32;

struct MIGSequenceNumberSet {
    REDASequenceNumber base;                             // the sequence number of bit 0
    int32_t numBits;                                     // meaningful bits, 0 to 256
    uint32_t bitmap[MIG_SEQUENCE_NUMBER_SET_WORDS_MAX];  // storage of 256 bits
};

// The same record over fragment numbers: base.high is 0 and base.low is the first
// fragment number. Every operation below applies to it.
typedef MIGSequenceNumberSet MIGFragmentNumberSet;

// Octets of a set on the wire: base (8, or 4 for a fragment-number set), numBits (4)
// and ceil(numBits / 32) words. -1 for a numBits outside 0 to 256.
int32_t MIGSequenceNumberSet_getSerializedSize(int32_t numBits);
int32_t MIGFragmentNumberSet_getSerializedSize(int32_t numBits);

// Single bits. Both fail (0) when the number lies before base or at an index of
// numBits or more; else 1. A non-zero value sets the bit, 0 clears it.
int MIGSequenceNumberSet_setBit(MIGSequenceNumberSet *set, const REDASequenceNumber *sn, int value);
int MIGSequenceNumberSet_getBit(const MIGSequenceNumberSet *set, int *bitOut, const REDASequenceNumber *sn);

// 1 with base + the index of the first bit equal to value (1 set, 0 clear) among the
// numBits bits; 0 with base + numBits when there is none.
int MIGSequenceNumberSet_findFirst(const MIGSequenceNumberSet *set, REDASequenceNumber *snOut, int value);
// 1 with base + the index of the last bit equal to value; 0 with base - 1 (borrowing
// from the high word) when there is none, also for numBits 0.
int MIGSequenceNumberSet_findLast(const MIGSequenceNumberSet *set, REDASequenceNumber *snOut, int value);
// Number of bits among the numBits bits that equal value.
int32_t MIGSequenceNumberSet_count(const MIGSequenceNumberSet *set, int value);
// Clear bits at indices 0 to d, d being the number's index; 0 when it lies before
// base. Bits at numBits and above count as they stand in the storage; an index
// beyond the storage counts the whole storage.
int32_t MIGSequenceNumberSet_countClearBefore(const MIGSequenceNumberSet *set, const REDASequenceNumber *sn);

// Sets or clears every bit of [first, last] that lies inside the set; 0 only when
// first lies after last.
int MIGSequenceNumberSet_setRange(MIGSequenceNumberSet *set, const REDASequenceNumber *first,
                                  const REDASequenceNumber *last, int value);
// destination takes source's base and numBits (clamped to 0..256); its first
// ceil(numBits / 32) words take source's words with the bits at source indices
// numBits(source) and above cleared. destination may be source.
void MIGSequenceNumberSet_copy(MIGSequenceNumberSet *destination, const MIGSequenceNumberSet *source,
                               int32_t numBits);
// Sets in destination every bit set in source over the numbers both cover; never
// clears a bit, never changes destination's base or numBits.
void MIGSequenceNumberSet_merge(MIGSequenceNumberSet *destination, const MIGSequenceNumberSet *source);
// Moves base forward to newBase keeping numBits; every number keeps its bit, bits
// before newBase are dropped and the freed positions at the end become 0. Fails (0)
// when newBase lies before base.
int MIGSequenceNumberSet_shiftBase(MIGSequenceNumberSet *set, const REDASequenceNumber *newBase);
// Ends the set at sn: numBits 0 when sn lies before base, index + 1 when sn is inside.
void MIGSequenceNumberSet_truncateAt(MIGSequenceNumberSet *set, const REDASequenceNumber *sn);
// Limits how many missing numbers a request names: with count 0 the set ends just
// before sn; otherwise it ends at the count-th clear bit counted from sn's index
// (from base when sn lies before it). Unchanged when sn's index is numBits or more
// or when fewer clear bits follow.
void MIGSequenceNumberSet_truncateAfterClearBits(MIGSequenceNumberSet *set, const REDASequenceNumber *sn,
                                                 int32_t count);
// The name under which the reader services use the operation above.
void MIGSequenceNumberSet_setLastSn(MIGSequenceNumberSet *set, const REDASequenceNumber *sn, int32_t count);
// Flips every bit of the first ceil(numBits / 32) words, past numBits included.
void MIGSequenceNumberSet_invert(MIGSequenceNumberSet *set);
// Lowers numBits past a run of set bits at the end, in steps of 32, 16 and 8 bits;
// up to 7 set bits may remain at the end.
void MIGSequenceNumberSet_trimTrailingSetBits(MIGSequenceNumberSet *set);

// Writers of the wire form at *cursor, each field most significant octet first when
// bigEndian is set, else least significant first; the bits at indices numBits and
// above go out as 0. Fail (0) without writing when numBits is outside 0..256 or the
// set does not fit before end; else advance *cursor past the set.
int MIGSequenceNumberSet_serialize(const MIGSequenceNumberSet *set, char **cursor, int bigEndian,
                                   const char *end);
int MIGFragmentNumberSet_serialize(const MIGFragmentNumberSet *set, char **cursor, int bigEndian,
                                   const char *end);

// Readers of a received set at *cursor; no octet at or beyond end is read. They read
// base and numBits, then ceil(numBits / 32) words, and advance *cursor past them.
// They fail (0) with numBits 0 and *cursor unchanged when the base is below 1, when
// numBits is above 256 or below 0, or when the base, numBits or the words it announces
// run past end.
// MIGFragmentNumberSet_deserialize reads a 4-octet base into base.low (base.high 0).
int MIGSequenceNumberSet_deserialize(MIGSequenceNumberSet *set, const char **cursor, int bigEndian,
                                     const char *end);
int MIGFragmentNumberSet_deserialize(MIGFragmentNumberSet *set, const char **cursor, int bigEndian,
                                     const char *end);
