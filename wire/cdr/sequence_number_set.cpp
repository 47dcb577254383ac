// The reliability engine runs these for every HEARTBEAT, ACKNACK and GAP: no
// allocation, and fully covered words are handled in one step where the walk allows.
// Indices are clamped to the 256 bits of storage wherever a word is touched, so a
// record with an out-of-range numBits can give a wrong answer but never reach past
// the bitmap.

#include "wire/cdr/sequence_number_set.h"

#include <algorithm>
#include <bit>

#include "wire/cdr/rtps_primitives.h"

namespace {

constexpr uint32_t ALL_BITS = 0xffffffffu;

// Indices stay usable even if a caller stored a numBits of, say, 300: it is taken as 256 here,
// while the field itself keeps its value.
int32_t clampedBits(const MIGSequenceNumberSet *set) {
    return std::clamp(set->numBits, (int32_t)0, MIG_SEQUENCE_NUMBER_SET_BITS_MAX);
}

// Rounds up, so 0 bits need 0 words, 32 need 1 and 33 need 2.
int32_t wordsFor(int32_t numBits) {
    return (numBits + 31) / 32;
}

// Takes an index in the whole set, not in the word: index 33 gives 0x40000000, the second bit from
// the top of word 1. The index must not be negative.
uint32_t bitMask(int32_t index) {
    return 0x80000000u >> (index % 32);
}

// The top count bits of a word (count 0 to 32).
uint32_t topBits(int32_t count) {
    // The two ends are handled apart because shifting a 32-bit value by 32 or by a negative amount
    // is undefined. A count of 5 gives ~0x07ffffff = 0xf8000000.
    return count >= 32 ? ALL_BITS : count <= 0 ? 0u : ~(ALL_BITS >> count);
}

// Bits first to last (indices within one word, 0 = most significant) of a word.
uint32_t bitsBetween(int32_t first, int32_t last) {
    // With first 4 and last 7 this is 0xff000000 & ~0xf0000000 = 0x0f000000. Both ends are
    // included.
    return topBits(last + 1) & ~topBits(first);
}

// Word k of the set with every bit at index numBits and above cleared.
uint32_t meaningfulWord(const MIGSequenceNumberSet *set, int32_t k) {
    // The count handed to topBits may leave 0 to 32, which it tolerates. With numBits 40, word 0
    // gets 40 and stays whole, word 1 gets 8 and keeps its top octet, word 2 gets -24 and reads as
    // 0.
    return set->bitmap[k] & topBits(clampedBits(set) - k * 32);
}

int isBefore(const REDASequenceNumber *sn, const REDASequenceNumber *base) {
    return REDASequenceNumber_compare(sn, base) < 0;
}

// -1 when sn lies before base, else its index (saturated at 0x7fffffff, as
// REDASequenceNumber_distance gives it). Computed here rather than through that call: a reliable
// reader takes an index several times for every sample it receives. With sn not before base the
// unsigned difference of the two 64-bit values is exact.
int64_t indexOf(const MIGSequenceNumberSet *set, const REDASequenceNumber *sn) {
    // This test has to come first: for a number before base the unsigned subtraction below would
    // wrap to a huge value and look like an index far past the end.
    if (isBefore(sn, &set->base)) {
        return -1;
    }
    const uint64_t difference =
        (uint64_t)REDASequenceNumber_toInt64(sn) - (uint64_t)REDASequenceNumber_toInt64(&set->base);
    // The cap is far above 256, so a saturated index still fails every "inside the set" test and
    // fits an int32_t.
    return difference > 0x7fffffffu ? 0x7fffffff : (int64_t)difference;
}

void numberAt(REDASequenceNumber *out, const REDASequenceNumber *base, int64_t index) {
    REDASequenceNumber offset;
    REDASequenceNumber_fromInt64(&offset, index);
    REDASequenceNumber_add(out, base, &offset);
}

// Shared tail of both readers. The caller has already stored the received numBits in the set, and
// position stands at the first bitmap word.
int32_t readWords(MIGSequenceNumberSet *set, const char **cursor, const char *position, int bigEndian,
                  const char *end) {
    // Must precede the word count: numBits comes from the wire, and a larger value would send the
    // loop past the end of bitmap.
    if (set->numBits < 0 || set->numBits > MIG_SEQUENCE_NUMBER_SET_BITS_MAX) {
        set->numBits = 0;
        return 0;
    }
    const int32_t words = wordsFor(set->numBits);
    // Compares the octets left with those needed, so no pointer beyond end is ever formed.
    if (end - position < (ptrdiff_t)words * 4) {
        set->numBits = 0;
        return 0;
    }
    for (int32_t k = 0; k < words; ++k) {
        // Words are stored as received, so bits past numBits may be set, and words beyond the
        // announced ones keep what the record held before. Later operations must mask.
        set->bitmap[k] = MIGOctets_loadUInt32(position, bigEndian);
        position += 4;
    }
    *cursor = position;
    return 1;
}

// Does no checking of its own: writeSet has already established that numBits is in range and that
// the words fit.
int writeWords(const MIGSequenceNumberSet *set, char *position, int bigEndian) {
    MIGOctets_storeUInt32(position, (uint32_t)set->numBits, bigEndian);
    position += 4;
    for (int32_t k = 0; k < wordsFor(set->numBits); ++k) {
        MIGOctets_storeUInt32(position, meaningfulWord(set, k), bigEndian);
        position += 4;
    }
    return 1;
}

int writeSet(const MIGSequenceNumberSet *set, char **cursor, int bigEndian, const char *end, int fragment) {
    // The size doubles as the range check, being -1 for a numBits outside 0 to 256. Nothing is
    // written until both the range and the room are confirmed, so a failed call leaves the buffer
    // and *cursor as they were.
    const int32_t size = fragment ? MIGFragmentNumberSet_getSerializedSize(set->numBits)
                                  : MIGSequenceNumberSet_getSerializedSize(set->numBits);
    char *position = *cursor;
    if (size < 0 || end - position < size) {
        return 0;
    }
    // A fragment number is 32 bits on the wire, so the high word of the base is left out; this is
    // the 4 octets by which the two sizes differ.
    if (!fragment) {
        MIGOctets_storeUInt32(position, (uint32_t)set->base.high, bigEndian);
        position += 4;
    }
    MIGOctets_storeUInt32(position, set->base.low, bigEndian);
    position += 4;
    writeWords(set, position, bigEndian);
    *cursor += size;
    return 1;
}

}  // namespace

int32_t MIGSequenceNumberSet_getSerializedSize(int32_t numBits) {
    if (numBits < 0 || numBits > MIG_SEQUENCE_NUMBER_SET_BITS_MAX) {
        return -1;
    }
    // The 12 octets are the 8-octet base and the 4-octet numBits. For 40 bits the result is 12 + 4
    // * 2 = 20.
    return 12 + 4 * wordsFor(numBits);
}

int32_t MIGFragmentNumberSet_getSerializedSize(int32_t numBits) {
    const int32_t size = MIGSequenceNumberSet_getSerializedSize(numBits);
    // Passes -1 through unchanged, as subtracting from it would hide the error value writeSet
    // looks for.
    return size < 0 ? size : size - 4;
}

int MIGSequenceNumberSet_setBit(MIGSequenceNumberSet *set, const REDASequenceNumber *sn, int value) {
    const int64_t index = indexOf(set, sn);
    // The index is compared while still 64 bits wide; past this test it lies in 0 to 255, which
    // makes the narrowing casts below lossless.
    if (index < 0 || index >= clampedBits(set)) {
        return 0;
    }
    if (value) {
        set->bitmap[index / 32] |= bitMask((int32_t)index);
    } else {
        set->bitmap[index / 32] &= ~bitMask((int32_t)index);
    }
    return 1;
}

int MIGSequenceNumberSet_getBit(const MIGSequenceNumberSet *set, int *bitOut, const REDASequenceNumber *sn) {
    const int64_t index = indexOf(set, sn);
    // On failure *bitOut is not written, so the caller must look at the return value first.
    if (index < 0 || index >= clampedBits(set)) {
        return 0;
    }
    *bitOut = (set->bitmap[index / 32] & bitMask((int32_t)index)) != 0;
    return 1;
}

int MIGSequenceNumberSet_findFirst(const MIGSequenceNumberSet *set, REDASequenceNumber *snOut, int value) {
    const int32_t numBits = clampedBits(set);
    for (int32_t k = 0; k < wordsFor(numBits); ++k) {
        // Searching for a clear bit becomes searching for a set one by inverting the word. The
        // mask has to follow the inversion, or zeros past numBits would count as hits. With
        // numBits 40, value 0 and word 1 = 0xe0000000, the masked word is 0x1f000000, whose 3
        // leading zeros give index 35.
        const uint32_t word = (value ? set->bitmap[k] : ~set->bitmap[k]) & topBits(numBits - k * 32);
        if (word != 0) {
            numberAt(snOut, &set->base, k * 32 + std::countl_zero(word));
            return 1;
        }
    }
    numberAt(snOut, &set->base, set->numBits);
    return 0;
}

int MIGSequenceNumberSet_findLast(const MIGSequenceNumberSet *set, REDASequenceNumber *snOut, int value) {
    const int32_t numBits = clampedBits(set);
    for (int32_t k = wordsFor(numBits) - 1; k >= 0; --k) {
        // Same masking as in findFirst, walking from the last word down. With numBits 40 and a
        // masked word 1 of 0x01000000, 24 trailing zeros give index 32 + 31 - 24 = 39.
        const uint32_t word = (value ? set->bitmap[k] : ~set->bitmap[k]) & topBits(numBits - k * 32);
        if (word != 0) {
            numberAt(snOut, &set->base, k * 32 + 31 - std::countr_zero(word));
            return 1;
        }
    }
    *snOut = set->base;
    REDASequenceNumber_minusminus(snOut);
    return 0;
}

int32_t MIGSequenceNumberSet_count(const MIGSequenceNumberSet *set, int value) {
    const int32_t numBits = clampedBits(set);
    int32_t setBits = 0;
    for (int32_t k = 0; k < wordsFor(numBits); ++k) {
        setBits += std::popcount(meaningfulWord(set, k));
    }
    // Clear bits are derived from the set ones, so storage past numBits cannot enter either
    // answer.
    return value ? setBits : numBits - setBits;
}

int32_t MIGSequenceNumberSet_countClearBefore(const MIGSequenceNumberSet *set, const REDASequenceNumber *sn) {
    const int64_t index = indexOf(set, sn);
    if (index < 0) {
        return 0;
    }
    // Limited by the storage and not by numBits, so sn may lie past the end of the set. Index 40
    // counts all of word 0 and the top 9 bits of word 1, since the bit of sn itself is included.
    const int32_t last = (int32_t)std::min(index, (int64_t)MIG_SEQUENCE_NUMBER_SET_BITS_MAX - 1);
    int32_t clear = 0;
    for (int32_t k = 0; k <= last / 32; ++k) {
        clear += std::popcount(~set->bitmap[k] & topBits(last + 1 - k * 32));
    }
    return clear;
}

int MIGSequenceNumberSet_setRange(MIGSequenceNumberSet *set, const REDASequenceNumber *first,
                                  const REDASequenceNumber *last, int value) {
    if (REDASequenceNumber_compare(first, last) > 0) {
        return 0;
    }
    const int32_t numBits = clampedBits(set);
    const int64_t firstIndex = indexOf(set, first);
    // A range wholly outside the set is a success with nothing to do. These tests also guarantee
    // that last has an index of at least 0, so start <= end below.
    if (numBits == 0 || isBefore(last, &set->base) || firstIndex >= numBits) {
        return 1;
    }
    const int32_t start = firstIndex < 0 ? 0 : (int32_t)firstIndex;
    const int32_t end = (int32_t)std::min(indexOf(set, last), (int64_t)numBits - 1);
    // Each word gets its share of the range, cut to 0 to 31. For indices 30 to 70, word 0 takes
    // bits 30 to 31, word 1 is overwritten whole and word 2 takes bits 0 to 6.
    for (int32_t k = start / 32; k <= end / 32; ++k) {
        const int32_t from = std::max(start - k * 32, (int32_t)0);
        const int32_t to = std::min(end - k * 32, (int32_t)31);
        if (from == 0 && to == 31) {
            set->bitmap[k] = value ? ALL_BITS : 0u;
        } else if (value) {
            set->bitmap[k] |= bitsBetween(from, to);
        } else {
            set->bitmap[k] &= ~bitsBetween(from, to);
        }
    }
    return 1;
}

void MIGSequenceNumberSet_copy(MIGSequenceNumberSet *destination, const MIGSequenceNumberSet *source,
                               int32_t numBits) {
    numBits = std::clamp(numBits, (int32_t)0, MIG_SEQUENCE_NUMBER_SET_BITS_MAX);
    const int32_t sourceWords = wordsFor(clampedBits(source));
    for (int32_t k = 0; k < wordsFor(numBits); ++k) {
        // When numBits exceeds the source's, the added numbers come out clear. Destination's
        // numBits must be stored only after this loop: with destination equal to source,
        // meaningfulWord still needs the old value.
        destination->bitmap[k] = k < sourceWords ? meaningfulWord(source, k) : 0u;
    }
    destination->base = source->base;
    destination->numBits = numBits;
}

void MIGSequenceNumberSet_merge(MIGSequenceNumberSet *destination, const MIGSequenceNumberSet *source) {
    const int32_t sourceBits = clampedBits(source);
    const int32_t destinationBits = clampedBits(destination);
    if (sourceBits == 0 || destinationBits == 0) {
        return;
    }
    // Both sets span at most 256 numbers, so once they overlap the offset between
    // their bases fits comfortably in 64 bits and every index below is small.
    REDASequenceNumber sourceLast;
    numberAt(&sourceLast, &source->base, sourceBits - 1);
    // The first test rejects a source ending before destination begins, the second one beginning
    // after it ends. What remains overlaps in at least one number, so start <= end below.
    if (isBefore(&sourceLast, &destination->base) || indexOf(destination, &source->base) >= destinationBits) {
        return;
    }
    // Added to a source index, this gives the destination index. With source based at 10 and
    // destination at 14 it is -4: the walk starts at source index 4, which lands on destination
    // index 0.
    const int64_t offset =
        REDASequenceNumber_toInt64(&source->base) - REDASequenceNumber_toInt64(&destination->base);
    // Overlap in source indices.
    const int64_t start = std::max((int64_t)0, -offset);
    const int64_t end = std::min((int64_t)sourceBits - 1, destinationBits - 1 - offset);
    for (int64_t k = start / 32; k <= end / 32; ++k) {
        const int32_t from = (int32_t)std::max(start - k * 32, (int64_t)0);
        const int32_t to = (int32_t)std::min(end - k * 32, (int64_t)31);
        uint32_t word = source->bitmap[k] & bitsBetween(from, to);
        // Takes the set bits one at a time from the top, clearing each from the local copy, so the
        // loop runs once per set bit and not 32 times.
        while (word != 0) {
            const int32_t bit = std::countl_zero(word);
            word &= ~(0x80000000u >> bit);
            const int64_t target = k * 32 + bit + offset;
            destination->bitmap[target / 32] |= bitMask((int32_t)target);
        }
    }
}

namespace {

// The common shift of a reliable reader's window: the numbers received past the old base (if any)
// all lie in the first word, so only that word changes; the rest stays clear. Does nothing and
// answers false when a meaningful bit stands past the first word.
bool shiftWithinFirstWord(MIGSequenceNumberSet *set, int32_t words, int32_t distance) {
    uint32_t rest = 0;
    // Words before the last lie wholly below numBits and are tested as they stand. The last is
    // masked, so stale bits past numBits do not force the general shift.
    for (int32_t k = 1; k < words - 1; ++k) {
        rest |= set->bitmap[k];
    }
    if (words > 1) {
        rest |= meaningfulWord(set, words - 1);
    }
    if (rest != 0) {
        return false;
    }
    const uint32_t first = words == 1 ? meaningfulWord(set, 0) : set->bitmap[0];
    // Index i moves to i - distance, a left shift with the most significant bit first; indices
    // below distance fall off the top. From 32 on the whole word is dropped, and the shift itself
    // would be undefined.
    set->bitmap[0] = distance < 32 ? first << distance : 0u;
    if (words > 1) {
        set->bitmap[words - 1] = 0u;  // bits past numBits leave clear, as from the general shift
    }
    return true;
}

}  // namespace

int MIGSequenceNumberSet_shiftBase(MIGSequenceNumberSet *set, const REDASequenceNumber *newBase) {
    const int64_t distance = indexOf(set, newBase);
    if (distance < 0) {
        return 0;
    }
    if (distance == 0) {
        return 1;
    }
    const int32_t numBits = clampedBits(set);
    set->base = *newBase;
    // No old number survives, so the whole storage is cleared, words past numBits included. An
    // empty set also ends here, which means words is at least 1 below.
    if (distance >= numBits) {
        std::fill(set->bitmap, set->bitmap + MIG_SEQUENCE_NUMBER_SET_WORDS_MAX, 0u);
        return 1;
    }
    const int32_t words = wordsFor(numBits);
    if (shiftWithinFirstWord(set, words, (int32_t)distance)) {
        return 1;
    }
    // A distance of 40 splits into 1 word and 8 bits: the new word 0 is source[1] << 8 joined with
    // source[2] >> 24.
    const int32_t wordShift = (int32_t)distance / 32;
    const int32_t bitShift = (int32_t)distance % 32;
    // The meaningful words copied once (only the last one has bits past numBits), then a clear
    // word: a reliable reader shifts its window for every sample it commits.
    uint32_t source[MIG_SEQUENCE_NUMBER_SET_WORDS_MAX + 1];
    std::copy(set->bitmap, set->bitmap + words, source);
    source[words - 1] = meaningfulWord(set, words - 1);
    source[words] = 0u;
    for (int32_t k = 0; k < words; ++k) {
        const int32_t from = k + wordShift;
        // The extra clear word makes source[from + 1] valid when from is the last word, and
        // supplies the zeros that enter at the end.
        const uint32_t high = from < words ? source[from] : 0u;
        const uint32_t low = from < words ? source[from + 1] : 0u;
        // A bitShift of 0 is kept apart because low >> 32 would be undefined.
        set->bitmap[k] = bitShift == 0 ? high : (high << bitShift) | (low >> (32 - bitShift));
    }
    return 1;
}

void MIGSequenceNumberSet_truncateAt(MIGSequenceNumberSet *set, const REDASequenceNumber *sn) {
    const int64_t index = indexOf(set, sn);
    if (index < 0) {
        set->numBits = 0;
    } else if (index < set->numBits) {
        // The number sn itself stays in, as the last one: with base 10, sn 14 gives numBits 5.
        // Only numBits changes; the bits cut off stay in the storage.
        set->numBits = (int32_t)index + 1;
    }
}

void MIGSequenceNumberSet_truncateAfterClearBits(MIGSequenceNumberSet *set, const REDASequenceNumber *sn,
                                                 int32_t count) {
    const int32_t numBits = clampedBits(set);
    const int64_t index = indexOf(set, sn);
    const int32_t start = index < 0 ? 0 : (int32_t)std::min(index, (int64_t)numBits);
    if (start >= numBits) {
        return;
    }
    if (count == 0) {
        set->numBits = start;
        return;
    }
    // No more than numBits - start clear bits can follow, so the cut could at best fall on the
    // present end and the scan is skipped.
    if (count >= numBits - start) {
        return;
    }
    int32_t clear = 0;
    for (int32_t i = start; i < numBits; ++i) {
        // The counter advances only on clear bits, through the short-circuit. With base 100, bits
        // 1,0,1,0,0,1,0,0, sn 101 and count 2, the clear bits at indices 1 and 3 are counted and
        // numBits becomes 4, so 103 is the last number.
        if ((set->bitmap[i / 32] & bitMask(i)) == 0 && ++clear == count) {
            set->numBits = i + 1;
            return;
        }
    }
}

void MIGSequenceNumberSet_setLastSn(MIGSequenceNumberSet *set, const REDASequenceNumber *sn, int32_t count) {
    MIGSequenceNumberSet_truncateAfterClearBits(set, sn, count);
}

void MIGSequenceNumberSet_invert(MIGSequenceNumberSet *set) {
    for (int32_t k = 0; k < wordsFor(clampedBits(set)); ++k) {
        set->bitmap[k] = ~set->bitmap[k];
    }
}

void MIGSequenceNumberSet_trimTrailingSetBits(MIGSequenceNumberSet *set) {
    const int32_t numBits = clampedBits(set);
    int32_t k = numBits / 32;
    const int32_t partial = numBits % 32;
    if (partial != 0) {
        // The bits of a partly used last word must all be set before any earlier word is
        // considered; one clear bit there leaves the set unchanged.
        if ((set->bitmap[k] & topBits(partial)) != topBits(partial)) {
            return;
        }
        set->numBits = k * 32;
    }
    // Starts at the last full word, whether or not a partial one was dropped. Only the drops of
    // whole words shorten the wire form, which carries ceil(numBits / 32) words.
    for (--k; k >= 0 && set->bitmap[k] == ALL_BITS; --k) {
        set->numBits = k * 32;
    }
    // Reached when the set is empty or when each of its bits was set; numBits is then 0.
    if (k < 0) {
        return;
    }
    // The word's last 16, 24 or 8 indices are its low 16, 24 or 8 bits.
    const uint32_t word = set->bitmap[k];
    // The widest run is tested inside the 16-bit case because it implies it. For 0xff0fffff the
    // low 16 bits are set but not the low 24, so numBits becomes k * 32 + 16 and the set bits at
    // 12 to 15 remain.
    if ((word & 0xffffu) == 0xffffu) {
        set->numBits = k * 32 + ((word & 0xffffffu) == 0xffffffu ? 8 : 16);
    } else if ((word & 0xffu) == 0xffu) {
        set->numBits = k * 32 + 24;
    }
}

int MIGSequenceNumberSet_serialize(const MIGSequenceNumberSet *set, char **cursor, int bigEndian,
                                   const char *end) {
    return writeSet(set, cursor, bigEndian, end, 0);
}

int MIGFragmentNumberSet_serialize(const MIGFragmentNumberSet *set, char **cursor, int bigEndian,
                                   const char *end) {
    return writeSet(set, cursor, bigEndian, end, 1);
}

int MIGSequenceNumberSet_deserialize(MIGSequenceNumberSet *set, const char **cursor, int bigEndian,
                                     const char *end) {
    const char *position = *cursor;
    if (end - position < 12) {
        set->numBits = 0;
        return 0;
    }
    set->base.high = (int32_t)MIGOctets_loadUInt32(position, bigEndian);
    set->base.low = MIGOctets_loadUInt32(position + 4, bigEndian);
    // A received value of 0x80000000 or more turns negative here and is refused by readWords.
    set->numBits = (int32_t)MIGOctets_loadUInt32(position + 8, bigEndian);
    // Sequence numbers start at 1: a set based below that makes its submessage invalid.
    if (set->base.high < 0 || (set->base.high == 0 && set->base.low == 0)) {
        // The base has been overwritten by this point, so after a failure only numBits, now 0, may
        // be relied on.
        set->numBits = 0;
        return 0;
    }
    return readWords(set, cursor, position + 12, bigEndian, end);
}

int MIGFragmentNumberSet_deserialize(MIGFragmentNumberSet *set, const char **cursor, int bigEndian,
                                     const char *end) {
    const char *position = *cursor;
    if (end - position < 8) {
        set->numBits = 0;
        return 0;
    }
    // A zero high word lets the 64-bit index arithmetic of the other operations work on fragment
    // numbers unchanged.
    set->base.high = 0;
    set->base.low = MIGOctets_loadUInt32(position, bigEndian);
    set->numBits = (int32_t)MIGOctets_loadUInt32(position + 4, bigEndian);
    // Fragment numbers start at 1 too.
    if (set->base.low == 0) {
        set->numBits = 0;
        return 0;
    }
    return readWords(set, cursor, position + 8, bigEndian, end);
}
