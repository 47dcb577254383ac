/*
 * Checks a set of sequence numbers stored as a base, a bit count and a bitmap of 256 bits, along
 * with its wire form and the fragment number variant. Bit i stands for base + i, and bits at or
 * past numBits are storage without meaning. Helpers build sets with chosen or stray bits, so that
 * tests can see whether an operation respects that limit. Worked cases come first, then a
 * randomized test runs the word-wise operations against a model with one bool per bit. The wire
 * tests pass a cursor with an end pointer and check how far it moves.
 */
#include "wire/cdr/sequence_number_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <random>
#include <vector>

#include "wire/tests/cdr_octets.h"

// Stays outside the unnamed namespace below: the googletest templates find this operator and the
// next through argument-dependent lookup, which searches the namespace of REDASequenceNumber and
// would not look into an unnamed one.
static bool operator==(const REDASequenceNumber &a, const REDASequenceNumber &b) {
    return a.high == b.high && a.low == b.low;
}

// Makes a failed comparison show both words; without it googletest falls back to dumping the
// object's bytes.
static std::ostream &operator<<(std::ostream &out, const REDASequenceNumber &sn) {
    return out << "{" << sn.high << ", " << sn.low << "}";
}

namespace {

// Splits a 64-bit number into its two words: 0x100000005 becomes {1, 5}.
REDASequenceNumber sn(int64_t value) {
    REDASequenceNumber result;
    REDASequenceNumber_fromInt64(&result, value);
    return result;
}

// A set over [base, base + numBits) with the listed indices set and every other
// storage bit clear.
MIGSequenceNumberSet makeSet(int64_t base, int32_t numBits, std::initializer_list<int> setIndices = {}) {
    MIGSequenceNumberSet set = {};
    set.base = sn(base);
    set.numBits = numBits;
    for (const int i : setIndices) {
        // Index 33 lands in word 1 as 0x80000000 >> 1 = 0x40000000. Indices at or past numBits are
        // accepted on purpose, to plant stray bits, but must stay below 256, the end of the
        // storage.
        set.bitmap[i / 32] |= 0x80000000u >> (i % 32);
    }
    return set;
}

// Looks at the storage alone and ignores numBits, so it can also inspect bits outside the set. The
// index has to be 0 to 255.
bool bitAt(const MIGSequenceNumberSet &set, int index) {
    return (set.bitmap[index / 32] & (0x80000000u >> (index % 32))) != 0;
}

// Stops at numBits, so stray storage bits do not show up in the result.
std::vector<int> setIndices(const MIGSequenceNumberSet &set) {
    std::vector<int> indices;
    for (int i = 0; i < set.numBits; ++i) {
        if (bitAt(set, i)) {
            indices.push_back(i);
        }
    }
    return indices;
}

// Sets all 256 storage bits whatever numBits is. An operation that forgets to mask the tail then
// yields extra set bits. Neither argument is checked, which lets tests pass a count of 257 or a
// base of -1.
MIGSequenceNumberSet allSet(int64_t base, int32_t numBits) {
    MIGSequenceNumberSet set = makeSet(base, numBits);
    memset(set.bitmap, 0xff, sizeof(set.bitmap));
    return set;
}

// ---- bits, searching, counting ----

TEST(SequenceNumberSet, DistanceSaturatesAndIsSymmetric) {
    const REDASequenceNumber five = {0, 5};
    const REDASequenceNumber three = {0, 3};
    const REDASequenceNumber high = {1, 0};
    const REDASequenceNumber zero = {0, 0};
    EXPECT_EQ(REDASequenceNumber_distance(&five, &three), 2u);
    EXPECT_EQ(REDASequenceNumber_distance(&three, &five), 2u);
    // The true distance is 2^32, too large for the result, so it stops at 0x7fffffff.
    EXPECT_EQ(REDASequenceNumber_distance(&high, &zero), 0x7fffffffu);
}

TEST(SequenceNumberSet, SetBitUsesMostSignificantBitFirstAndRefusesOutside) {
    MIGSequenceNumberSet set = makeSet(1, 40);
    // The set covers 1 to 40, so 0 and 41 lie just outside on either side, and 33 is index 32, the
    // first bit of the second word.
    const REDASequenceNumber n33 = sn(33), n41 = sn(41), n0 = sn(0), n40 = sn(40), far = {5, 0};
    ASSERT_EQ(MIGSequenceNumberSet_setBit(&set, &n33, 1), 1);
    EXPECT_EQ(set.bitmap[1], 0x80000000u);
    EXPECT_EQ(MIGSequenceNumberSet_setBit(&set, &n41, 1), 0);
    EXPECT_EQ(MIGSequenceNumberSet_setBit(&set, &n0, 1), 0);
    EXPECT_EQ(MIGSequenceNumberSet_setBit(&set, &far, 1), 0);
    ASSERT_EQ(MIGSequenceNumberSet_setBit(&set, &n40, 1), 1);  // last index, 39
    // Index 39 is bit 7 of word 1, 0x80000000 >> 7 = 0x01000000, added to the bit set before.
    EXPECT_EQ(set.bitmap[1], 0x81000000u);

    int bit = -1;
    ASSERT_EQ(MIGSequenceNumberSet_getBit(&set, &bit, &n33), 1);
    EXPECT_EQ(bit, 1);
    ASSERT_EQ(MIGSequenceNumberSet_setBit(&set, &n33, 0), 1);
    ASSERT_EQ(MIGSequenceNumberSet_getBit(&set, &bit, &n33), 1);
    EXPECT_EQ(bit, 0);
    EXPECT_EQ(MIGSequenceNumberSet_getBit(&set, &bit, &n41), 0);
}

TEST(SequenceNumberSet, FindFirstAndLastLookOnlyAtMeaningfulBits) {
    REDASequenceNumber found;
    MIGSequenceNumberSet full = allSet(100, 40);
    // All 40 bits are set, so the search for a clear one fails. The output is still written: it
    // gets the number just past the set, 100 + 40.
    EXPECT_EQ(MIGSequenceNumberSet_findFirst(&full, &found, 0), 0);
    EXPECT_EQ(found, sn(140));
    EXPECT_EQ(MIGSequenceNumberSet_findLast(&full, &found, 1), 1);
    EXPECT_EQ(found, sn(139));

    // Bits 5 and 70 set, and a stray bit 100 beyond numBits 80.
    MIGSequenceNumberSet set = makeSet(100, 80, {5, 70, 100});
    EXPECT_EQ(MIGSequenceNumberSet_findFirst(&set, &found, 1), 1);
    EXPECT_EQ(found, sn(105));
    EXPECT_EQ(MIGSequenceNumberSet_findLast(&set, &found, 1), 1);
    // The stray bit 100 would have given 200 had the search run past numBits.
    EXPECT_EQ(found, sn(170));
    EXPECT_EQ(MIGSequenceNumberSet_findFirst(&set, &found, 0), 1);
    EXPECT_EQ(found, sn(100));
    EXPECT_EQ(MIGSequenceNumberSet_findLast(&set, &found, 0), 1);
    // The search for clear bits ends at the last meaningful index, 79, although the clear storage
    // goes on behind it.
    EXPECT_EQ(found, sn(179));

    // None: base - 1, borrowing from the high word.
    MIGSequenceNumberSet empty = makeSet(0x100000000LL, 0, {0});
    EXPECT_EQ(MIGSequenceNumberSet_findLast(&empty, &found, 1), 0);
    EXPECT_EQ(found, (REDASequenceNumber{0, 0xFFFFFFFF}));
    // An empty set finds nothing although storage bit 0 is set. The number just past an empty set
    // is the base itself.
    EXPECT_EQ(MIGSequenceNumberSet_findFirst(&empty, &found, 1), 0);
    EXPECT_EQ(found, (REDASequenceNumber{1, 0}));
}

TEST(SequenceNumberSet, CountsIgnoreBitsBeyondNumBitsExceptCountClearBefore) {
    MIGSequenceNumberSet set = makeSet(10, 36, {0, 1, 33, 40});  // 40 is beyond the set
    EXPECT_EQ(MIGSequenceNumberSet_count(&set, 1), 3);
    // 36 meaningful bits less the three set ones; bit 40 enters neither count.
    EXPECT_EQ(MIGSequenceNumberSet_count(&set, 0), 33);

    // Despite the function's name the number itself is counted: 12 is index 2, and the one clear
    // bit found is its own. The last row runs past numBits and takes in the stray bit 40, giving
    // 41 - 4 = 37.
    const struct {
        int64_t number;
        int32_t clear;
    } cases[] = {
        {9, 0},    // before base
        {10, 0},   // index 0 is set
        {12, 1},   // indices 0-2: one clear
        {43, 31},  // indices 0-33: 34 bits, three set
        {50, 37},  // indices 0-40 count as they stand: 41 bits, four set
    };
    for (const auto &c : cases) {
        const REDASequenceNumber n = sn(c.number);
        EXPECT_EQ(MIGSequenceNumberSet_countClearBefore(&set, &n), c.clear) << c.number;
    }
    // Far beyond the storage: the whole storage counts, never more.
    const REDASequenceNumber far = {7, 0};
    // The index is held to the last storage bit, 255. The 4 is the number of set bits, stray one
    // included.
    EXPECT_EQ(MIGSequenceNumberSet_countClearBefore(&set, &far), 256 - 4);
}

// ---- editing ----

TEST(SequenceNumberSet, SetRangeCoversOnlyTheSet) {
    MIGSequenceNumberSet set = makeSet(1000, 100);
    // The range sticks out on both sides of 1000 to 1099 and has to be cut to the set, not
    // refused.
    const REDASequenceNumber first = sn(990), last = sn(2000);
    ASSERT_EQ(MIGSequenceNumberSet_setRange(&set, &first, &last, 1), 1);
    EXPECT_EQ(MIGSequenceNumberSet_count(&set, 1), 100);
    // 100 bits fill three words and four bits of the fourth, hence 0xF0000000.
    EXPECT_EQ(set.bitmap[3], 0xF0000000u) << "bits 100 and above are outside the set";
    EXPECT_EQ(set.bitmap[4], 0u);

    // Clearing a range inside one word, and across words.
    const REDASequenceNumber a = sn(1001), b = sn(1003), c = sn(1030), d = sn(1065);
    ASSERT_EQ(MIGSequenceNumberSet_setRange(&set, &a, &b, 0), 1);
    ASSERT_EQ(MIGSequenceNumberSet_setRange(&set, &c, &d, 0), 1);
    // Clearing indices 1 to 3 turns the leading F into 8, and 30 and 31 turn the final F into C.
    // The second range goes on through all of word 1 and ends with indices 64 and 65, the top two
    // bits of word 2.
    EXPECT_EQ(set.bitmap[0], 0x8FFFFFFCu);
    EXPECT_EQ(set.bitmap[1], 0u);
    EXPECT_EQ(set.bitmap[2], 0x3FFFFFFFu);

    EXPECT_EQ(MIGSequenceNumberSet_setRange(&set, &b, &a, 1), 0) << "first after last";
    const REDASequenceNumber before1 = sn(900), before2 = sn(999), after1 = sn(1100), after2 = sn(1200);
    MIGSequenceNumberSet untouched = set;
    // A well-ordered range that misses the set altogether counts as success and changes nothing,
    // whereas setBit returns 0 for a number outside.
    EXPECT_EQ(MIGSequenceNumberSet_setRange(&set, &before1, &before2, 1), 1);
    EXPECT_EQ(MIGSequenceNumberSet_setRange(&set, &after1, &after2, 1), 1);
    EXPECT_EQ(memcmp(&set, &untouched, sizeof(set)), 0);
}

TEST(SequenceNumberSet, CopyClearsBitsBeyondTheSource) {
    MIGSequenceNumberSet source = allSet(7, 40);
    MIGSequenceNumberSet destination;
    // The pattern exposes a word that the copy leaves unwritten.
    memset(&destination, 0xAB, sizeof(destination));
    // The last argument becomes the new numBits, while the mask comes from the source. Its 40 bits
    // leave 8 in word 1, 0xFF000000, so the indices gained by growing to 256 read as clear.
    MIGSequenceNumberSet_copy(&destination, &source, 256);
    EXPECT_EQ(destination.base, sn(7));
    EXPECT_EQ(destination.numBits, 256);
    EXPECT_EQ(destination.bitmap[0], 0xFFFFFFFFu);
    EXPECT_EQ(destination.bitmap[1], 0xFF000000u);
    for (int k = 2; k < 8; ++k) {
        EXPECT_EQ(destination.bitmap[k], 0u) << k;
    }
    // The source now claims 256 bits, so nothing is masked and only numBits shrinks. Bits 8 to 39
    // stay set in the storage past the new end, which later callers must not take for members.
    MIGSequenceNumberSet_copy(&destination, &destination, 8);  // in place, shorter
    EXPECT_EQ(destination.numBits, 8);
    EXPECT_EQ(destination.bitmap[0], 0xFFFFFFFFu) << "the source's numBits (256) decides the mask";
}

TEST(SequenceNumberSet, ShiftBaseKeepsEachNumbersBit) {
    MIGSequenceNumberSet set = allSet(0, 64);
    const REDASequenceNumber by33 = sn(33);
    // Number 33 moves from index 33 to 0, and 64 - 33 = 31 bits remain. The ones stored past index
    // 63 must not slide in, and numBits stays at 64, so the freed end reads as clear.
    ASSERT_EQ(MIGSequenceNumberSet_shiftBase(&set, &by33), 1);
    EXPECT_EQ(set.base, by33);
    EXPECT_EQ(set.numBits, 64);
    EXPECT_EQ(set.bitmap[0], 0xFFFFFFFEu) << "bits 0-30 set, 31 clear";
    EXPECT_EQ(set.bitmap[1], 0u);

    // The base moves forward only. A smaller one is refused and leaves the set as it was.
    const REDASequenceNumber back = sn(32);
    EXPECT_EQ(MIGSequenceNumberSet_shiftBase(&set, &back), 0);
    EXPECT_EQ(set.base, by33);

    MIGSequenceNumberSet far = makeSet(0, 10, {1, 2});
    // A stray value in the last word: when the shift covers the whole set, the storage past
    // numBits has to be cleared as well.
    far.bitmap[7] = 5;
    const REDASequenceNumber beyond = sn(10);
    ASSERT_EQ(MIGSequenceNumberSet_shiftBase(&far, &beyond), 1);
    for (const uint32_t word : far.bitmap) {
        EXPECT_EQ(word, 0u);
    }
}

TEST(SequenceNumberSet, TruncationsEndTheSetWhereAsked) {
    MIGSequenceNumberSet set = makeSet(50, 100);
    // The set covers 50 to 149, so 150 is one past its end and leaves it unchanged.
    const REDASequenceNumber base = sn(50), before = sn(49), inside = sn(80), beyond = sn(150);
    MIGSequenceNumberSet_truncateAt(&set, &beyond);
    EXPECT_EQ(set.numBits, 100);
    MIGSequenceNumberSet_truncateAt(&set, &inside);
    // The named number stays in the set: 80 is index 30, which makes 31 bits. A number before the
    // base empties the set.
    EXPECT_EQ(set.numBits, 31);
    MIGSequenceNumberSet_truncateAt(&set, &base);
    EXPECT_EQ(set.numBits, 1);
    MIGSequenceNumberSet_truncateAt(&set, &before);
    EXPECT_EQ(set.numBits, 0);

    // Bits 1 1 0 1 0 0 from base.
    const struct {
        int64_t number;
        int32_t count;
        int32_t numBits;
    } cases[] = {
        {50, 2, 5},                          // second clear bit at index 4
        {50, 1, 3}, {50, 0, 0},              // ends just before the number
        {52, 0, 2}, {53, 1, 5}, {40, 2, 5},  // before base: counted from base
        {50, 3, 6},                          // three clear bits: the last is the set's end
        {50, 4, 6},                          // fewer clear bits follow: unchanged
        {56, 0, 6},                          // at the end: unchanged
    };
    for (const auto &c : cases) {
        // Clear bits lie at indices 2, 4 and 5. For {50, 2} the second one is index 4, and it
        // stays in the set as its last bit, so numBits becomes 5. For {53, 1} the count starts at
        // index 3 and reaches index 4 as well.
        MIGSequenceNumberSet s = makeSet(50, 6, {0, 1, 3});
        const REDASequenceNumber n = sn(c.number);
        MIGSequenceNumberSet_truncateAfterClearBits(&s, &n, c.count);
        EXPECT_EQ(s.numBits, c.numBits) << c.number << " count " << c.count;
        MIGSequenceNumberSet t = makeSet(50, 6, {0, 1, 3});
        // setLastSn has to give the same result as truncateAfterClearBits on an equal set.
        MIGSequenceNumberSet_setLastSn(&t, &n, c.count);
        EXPECT_EQ(t.numBits, c.numBits);
    }
}

TEST(SequenceNumberSet, TrimTrailingSetBitsStepsBy32And16And8) {
    std::vector<int> bits32to39 = {32, 33, 34, 35, 36, 37, 38, 39};
    MIGSequenceNumberSet set = makeSet(0, 40);
    for (const int i : bits32to39) {
        set.bitmap[1] |= 0x80000000u >> (i % 32);
    }
    // The eight set bits of the partial word go, and bit 31 before them is clear, so trimming
    // stops at the word boundary.
    MIGSequenceNumberSet_trimTrailingSetBits(&set);
    EXPECT_EQ(set.numBits, 32);

    const struct {
        int32_t numBits;
        int firstSet;  // bits firstSet .. numBits - 1 set, the one before clear
        int32_t trimmed;
    } cases[] = {
        {40, 24, 24}, {40, 16, 16}, {40, 8, 8},   {40, 4, 8},  // up to 7 set bits remain
        {64, 0, 0},   {96, 33, 40}, {40, 39, 40},              // a partial word not all set stops at once
        {32, 20, 24}, {32, 28, 32}, {64, 56, 56}, {0, 0, 0},   // fewer than 8 trailing set bits stay
    };
    // Row {96, 33} goes through the steps: word 2 is all set and leaves 64, then 16 set bits leave
    // 48 and 8 more leave 40. Bits 33 to 39 are only seven, too few for another step, so they
    // remain.
    for (const auto &c : cases) {
        MIGSequenceNumberSet s = makeSet(0, c.numBits);
        for (int i = c.firstSet; i < c.numBits; ++i) {
            s.bitmap[i / 32] |= 0x80000000u >> (i % 32);
        }
        MIGSequenceNumberSet_trimTrailingSetBits(&s);
        EXPECT_EQ(s.numBits, c.trimmed) << c.numBits << " bits from " << c.firstSet;
    }
}

TEST(SequenceNumberSet, InvertFlipsWholeWordsOfTheSet) {
    MIGSequenceNumberSet set = makeSet(0, 40, {0});
    // 40 bits occupy two words and both are flipped whole, so bits 40 to 63 past the end become
    // set too. Word 2 holds no part of the set and keeps its value.
    MIGSequenceNumberSet_invert(&set);
    EXPECT_EQ(set.bitmap[0], 0x7FFFFFFFu);
    EXPECT_EQ(set.bitmap[1], 0xFFFFFFFFu);
    EXPECT_EQ(set.bitmap[2], 0u);
    MIGSequenceNumberSet none = makeSet(0, 0);
    MIGSequenceNumberSet_invert(&none);
    EXPECT_EQ(none.bitmap[0], 0u);
}

// ---- the word operations against a bit-by-bit model ----

struct Model {
    int64_t base;
    int32_t numBits;
    // Holds all the storage bits, not just the first numBits, so that unwanted changes past the
    // end can be detected.
    bool bits[256];
};

Model modelOf(const MIGSequenceNumberSet &set) {
    Model model = {REDASequenceNumber_toInt64(&set.base), set.numBits, {}};
    for (int i = 0; i < 256; ++i) {
        model.bits[i] = bitAt(set, i);
    }
    return model;
}

// With wholeStorage the bits past numBits have to match too; without it they are left open. The
// ASSERT macros return from this helper only, so after a mismatch the calling test carries on with
// its next step.
void expectSame(const MIGSequenceNumberSet &set, const Model &model, bool wholeStorage, const char *what) {
    ASSERT_EQ(REDASequenceNumber_toInt64(&set.base), model.base) << what;
    ASSERT_EQ(set.numBits, model.numBits) << what;
    const int checked = wholeStorage ? 256 : model.numBits;
    for (int i = 0; i < checked; ++i) {
        ASSERT_EQ(bitAt(set, i), model.bits[i]) << what << ": bit " << i;
    }
}

MIGSequenceNumberSet randomSet(std::mt19937 &random, int64_t base) {
    // The remainder of 257 gives 0 to 256, so empty and full sets both occur.
    MIGSequenceNumberSet set = makeSet(base, (int32_t)(random() % 257));
    for (uint32_t &word : set.bitmap) {
        // Runs of equal words as well as mixed ones.
        const uint32_t kind = random() % 4;
        // A quarter of the words come out all clear, a quarter all set and half mixed. Purely
        // random words would hardly ever be uniform, and shortcuts for uniform words would go
        // untested.
        word = kind == 0 ? 0u : kind == 1 ? 0xFFFFFFFFu : (uint32_t)random();
    }
    // A reliable reader's window mostly holds received numbers only near its base: every
    // meaningful bit past the first word clear, the storage past numBits as it stands.
    if (random() % 3 == 0) {
        for (int i = 32; i < set.numBits; ++i) {
            set.bitmap[i / 32] &= ~(0x80000000u >> (i % 32));
        }
    }
    return set;
}

TEST(SequenceNumberSet, WordOperationsAgreeWithBitByBitModel) {
    // The fixed seed makes a failure repeatable. Adding or removing a draw below changes all
    // inputs that follow it.
    std::mt19937 random(20240611);
    for (int round = 0; round < 2000; ++round) {
        const MIGSequenceNumberSet original = randomSet(random, 1000 + (int64_t)(random() % 64));

        // shiftBase: meaningful bits move, the freed end is clear.
        {
            MIGSequenceNumberSet set = original;
            Model model = modelOf(original);
            // One draw in four keeps the shift to 0, 1 or 2; the others go up to 299, which can
            // pass the end of the set and even of the storage.
            const int64_t distance = (int64_t)(random() % 4 == 0 ? random() % 3 : random() % 300);
            const REDASequenceNumber newBase = sn(model.base + distance);
            ASSERT_EQ(MIGSequenceNumberSet_shiftBase(&set, &newBase), 1);
            Model expected = model;
            expected.base = model.base + distance;
            for (int i = 0; i < model.numBits; ++i) {
                // The bit now at index i belonged to the same number at index i + distance. Beyond
                // the old end there was no bit, so the result is clear.
                expected.bits[i] = i + distance < model.numBits && model.bits[i + distance];
            }
            expectSame(set, expected, false, "shiftBase");
        }
        // setRange: exactly the covered meaningful bits change, storage beyond is kept.
        {
            MIGSequenceNumberSet set = original;
            Model expected = modelOf(original);
            const int64_t first = expected.base - 20 + (int64_t)(random() % 300);
            // Nothing negative is added, so the range is in order and the call has to succeed. It
            // may start up to 20 before the base and end well past the storage.
            const int64_t last = first + (int64_t)(random() % 300);
            const int value = (int)(random() % 2);
            const REDASequenceNumber a = sn(first), b = sn(last);
            ASSERT_EQ(MIGSequenceNumberSet_setRange(&set, &a, &b, value), 1);
            for (int i = 0; i < expected.numBits; ++i) {
                if (expected.base + i >= first && expected.base + i <= last) {
                    expected.bits[i] = value;
                }
            }
            // Storage bits past numBits are compared too: setRange must leave them as they were.
            expectSame(set, expected, true, "setRange");
        }
        // merge: only overlapping meaningful bits of the source are added.
        {
            MIGSequenceNumberSet destination = original;
            const MIGSequenceNumberSet source =
                randomSet(random, (int64_t)original.base.low - 300 + (int64_t)(random() % 600));
            Model expected = modelOf(original);
            const Model from = modelOf(source);
            for (int j = 0; j < expected.numBits; ++j) {
                // Index in the source of the number at index j of the destination; negative when
                // that number lies before the source's base.
                const int64_t i = expected.base + j - from.base;
                if (i >= 0 && i < from.numBits && from.bits[i]) {
                    // Bits are added and none is removed, so a clear bit in the source leaves the
                    // destination's as it was.
                    expected.bits[j] = true;
                }
            }
            MIGSequenceNumberSet_merge(&destination, &source);
            expectSame(destination, expected, true, "merge");
        }
        // findFirst / findLast / count against a scan.
        {
            const Model model = modelOf(original);
            for (const int value : {0, 1}) {
                int first = -1, last = -1, count = 0;
                for (int i = 0; i < model.numBits; ++i) {
                    if (model.bits[i] == (value == 1)) {
                        first = first < 0 ? i : first;
                        last = i;
                        ++count;
                    }
                }
                REDASequenceNumber found;
                ASSERT_EQ(MIGSequenceNumberSet_findFirst(&original, &found, value), first >= 0);
                // Without a hit the search still reports a number: the one past the end here, and
                // base - 1 for findLast below, where last is then -1.
                ASSERT_EQ(REDASequenceNumber_toInt64(&found),
                          model.base + (first >= 0 ? first : model.numBits));
                ASSERT_EQ(MIGSequenceNumberSet_findLast(&original, &found, value), last >= 0);
                ASSERT_EQ(REDASequenceNumber_toInt64(&found), model.base + (last >= 0 ? last : -1));
                ASSERT_EQ(MIGSequenceNumberSet_count(&original, value), count);
            }
        }
        // Single bits and countClearBefore (which counts the storage as it stands) at one number.
        {
            const Model model = modelOf(original);
            // From -10 to 289, so numbers before the base and past the storage are tried too.
            const int64_t index = (int64_t)(random() % 300) - 10;
            const REDASequenceNumber number = sn(model.base + index);
            int clear = 0;
            // Counts the number's own bit and stops at the end of the storage. A negative index
            // runs no step and expects 0.
            for (int64_t i = 0; i <= std::min(index, (int64_t)255); ++i) {
                clear += model.bits[i] ? 0 : 1;
            }
            ASSERT_EQ(MIGSequenceNumberSet_countClearBefore(&original, &number), clear) << index;
            const bool inside = index >= 0 && index < model.numBits;
            int bit = -1;
            ASSERT_EQ(MIGSequenceNumberSet_getBit(&original, &bit, &number), inside ? 1 : 0) << index;
            MIGSequenceNumberSet set = original;
            // Writes the opposite of the bit just read, so a setBit that did nothing would be
            // noticed. Outside the set the value is irrelevant, as the call has to be refused.
            ASSERT_EQ(MIGSequenceNumberSet_setBit(&set, &number, !bit), inside ? 1 : 0) << index;
            Model expected = model;
            if (inside) {
                EXPECT_EQ(bit, model.bits[index] ? 1 : 0) << index;
                expected.bits[index] = !model.bits[index];
            }
            expectSame(set, expected, true, "setBit");
        }
    }
}

// ---- wire form ----

TEST(SequenceNumberSet, WireFormInBothByteOrders) {
    const MIGSequenceNumberSet set = makeSet(0x100000005LL, 40, {0, 33, 45});  // 45 lies beyond numBits
    const struct {
        int bigEndian;
        CdrOctets expected;
    } cases[] = {
        {1,
         {
             0x00, 0x00, 0x00, 0x01,  // base high
             0x00, 0x00, 0x00, 0x05,  // base low
             0x00, 0x00, 0x00, 0x28,  // numBits 40
             0x80, 0x00, 0x00, 0x00,  // word 0: bit 0
             0x40, 0x00, 0x00, 0x00,  // word 1: bit 33; bit 45 beyond numBits goes out clear
         }},
        {0,
         {
             0x01, 0x00, 0x00, 0x00,  // base high
             0x05, 0x00, 0x00, 0x00,  // base low
             0x28, 0x00, 0x00, 0x00,  // numBits 40
             0x00, 0x00, 0x00, 0x80,  // word 0
             0x00, 0x00, 0x00, 0x40,  // word 1
         }},
    };
    for (const auto &c : cases) {
        std::vector<char> buffer(32, 0);
        char *cursor = buffer.data();
        ASSERT_EQ(MIGSequenceNumberSet_serialize(&set, &cursor, c.bigEndian, buffer.data() + buffer.size()),
                  1);
        // 8 octets of base, 4 of numBits and two words of 4 make 20, although the buffer has room
        // for 32.
        EXPECT_EQ(cursor - buffer.data(), 20);
        EXPECT_TRUE(CdrTest_octetsEqual(c.expected, buffer.data(), 20));

        MIGSequenceNumberSet read;
        memset(&read, 0, sizeof(read));
        const char *in = (const char *)c.expected.data();
        ASSERT_EQ(MIGSequenceNumberSet_deserialize(&read, &in, c.bigEndian, in + c.expected.size()), 1);
        EXPECT_EQ(in, (const char *)c.expected.data() + 20);
        EXPECT_EQ(read.base, set.base);
        EXPECT_EQ(read.numBits, 40);
        // setIndices stops at numBits, so this does not show what became of bit 45. The octet
        // comparison above does: sent as it stands, word 1 would be 40 04 00 00 in big-endian
        // order.
        EXPECT_EQ(setIndices(read), (std::vector<int>{0, 33}));
    }
}

TEST(SequenceNumberSet, WordCountFollowsNumBits) {
    // The size is 12 octets plus 4 for each word begun: 33 bits need two words, 12 + 8 = 20.
    // Counts outside 0 to 256 give -1.
    const struct {
        int32_t numBits;
        int32_t size;
    } cases[] = {{0, 12}, {1, 16}, {32, 16}, {33, 20}, {255, 44}, {256, 44}, {257, -1}, {-1, -1}};
    for (const auto &c : cases) {
        EXPECT_EQ(MIGSequenceNumberSet_getSerializedSize(c.numBits), c.size) << c.numBits;
        // A fragment set has a base of one word where a sequence number set has two, hence 4
        // octets less.
        EXPECT_EQ(MIGFragmentNumberSet_getSerializedSize(c.numBits), c.size < 0 ? -1 : c.size - 4);
    }
    // A set written into one octet too few writes nothing.
    const MIGSequenceNumberSet set = allSet(1, 33);
    std::vector<char> buffer(19, 0x5A);
    char *cursor = buffer.data();
    EXPECT_EQ(MIGSequenceNumberSet_serialize(&set, &cursor, 1, buffer.data() + buffer.size()), 0);
    EXPECT_EQ(cursor, buffer.data());
    EXPECT_EQ(buffer[0], 0x5A);
    MIGSequenceNumberSet tooLong = allSet(1, 257);
    // 257 bits would take nine words, 12 + 36 = 48 octets, so the room suffices and numBits alone
    // causes the refusal.
    std::vector<char> room(64);
    cursor = room.data();
    EXPECT_EQ(MIGSequenceNumberSet_serialize(&tooLong, &cursor, 1, room.data() + room.size()), 0);
}

TEST(SequenceNumberSet, ReceivedSetsAreBoundedByNumBitsAndTheWindow) {
    // The rows separate the reasons for refusal. numBits 257 comes with all nine words present, so
    // the input's length is not to blame. Base 2^32 has a low word of zero and is accepted, which
    // shows that the lower limit of 1 applies to the 64-bit number and not to its low word.
    const struct {
        const char *name;
        CdrOctets wire;  // big-endian
        int accepted;
        int consumed;
    } cases[] = {
        {"numBits 0 consumes 12 octets",
         {
             0, 0, 0, 0,  // base high
             0, 0, 0, 1,  // base low
             0, 0, 0, 0,  // numBits 0
             0xAA,        // the next field
         },
         1,
         12},
        {"numBits 257 is refused",
         {
             0, 0, 0,    0,     // base high
             0, 0, 0,    1,     // base low
             0, 0, 0x01, 0x01,  // numBits 257
             0, 0, 0,    0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
             0, 0, 0,    0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // nine words of room
         },
         0,
         0},
        {"negative numBits is refused",
         {
             0, 0, 0, 0,              // base high
             0, 0, 0, 1,              // base low
             0xFF, 0xFF, 0xFF, 0xFF,  // numBits -1
         },
         0,
         0},
        {"words announced beyond the window are refused",
         {
             0, 0, 0, 0,              // base high
             0, 0, 0, 1,              // base low
             0, 0, 0, 0x21,           // numBits 33: two words
             0xFF, 0xFF, 0xFF, 0xFF,  // word 0; word 1 missing
         },
         0,
         0},
        {"base 0 is refused: sequence numbers start at 1",
         {
             0, 0, 0, 0,  // base high
             0, 0, 0, 0,  // base low
             0, 0, 0, 0,  // numBits 0
         },
         0,
         0},
        {"a negative base is refused",
         {
             0xFF, 0xFF, 0xFF, 0xFF,  // base high
             0xFF, 0xFF, 0xFF, 0xFF,  // base low: -1
             0, 0, 0, 1,              // numBits 1
             0x80, 0, 0, 0,           // word 0
         },
         0,
         0},
        {"base 2^32 is above 1",
         {
             0, 0, 0, 1,  // base high
             0, 0, 0, 0,  // base low
             0, 0, 0, 0,  // numBits 0
         },
         1,
         12},
        {"a truncated base is refused",
         {
             0, 0, 0, 0,  // base high
             0, 0, 0,     // base low, one octet short
         },
         0,
         0},
        {"256 bits take eight words",
         {
             0, 0, 0,    0,     // base high
             0, 0, 0,    1,     // base low
             0, 0, 0x01, 0x00,  // numBits 256
             1, 0, 0,    0,    2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0,
             5, 0, 0,    0,    6, 0, 0, 0, 7, 0, 0, 0, 8, 0, 0, 0,  // words 0-7
         },
         1,
         44},
    };
    for (const auto &c : cases) {
        // Starts with 99 bits so that the check for 0 after a refusal proves that the reader
        // empties the set. Code that ignores the result then sees no members from the earlier
        // contents.
        MIGSequenceNumberSet set = allSet(9, 99);
        const char *start = (const char *)c.wire.data();
        const char *cursor = start;
        EXPECT_EQ(MIGSequenceNumberSet_deserialize(&set, &cursor, 1, start + c.wire.size()), c.accepted)
            << c.name;
        // A refused set leaves the cursor at its start, even when the base was readable.
        EXPECT_EQ(cursor - start, c.consumed) << c.name;
        if (!c.accepted) {
            EXPECT_EQ(set.numBits, 0) << c.name;
        }
    }
}

TEST(SequenceNumberSet, FragmentNumberSetHasAFourOctetBase) {
    // Built with the same helper as a sequence number set. Index 1 stands for fragment 3 + 1 = 4,
    // which is 0x40000000 in word 0.
    MIGFragmentNumberSet set = makeSet(3, 2, {1});
    const CdrOctets expected = {
        0x03, 0x00, 0x00, 0x00,  // base fragment number 3, little-endian
        0x02, 0x00, 0x00, 0x00,  // numBits 2
        0x00, 0x00, 0x00, 0x40,  // word 0: fragment 4 missing
    };
    std::vector<char> buffer(12);
    char *cursor = buffer.data();
    ASSERT_EQ(MIGFragmentNumberSet_serialize(&set, &cursor, 0, buffer.data() + buffer.size()), 1);
    EXPECT_TRUE(CdrTest_octetsEqual(expected, buffer.data(), (size_t)(cursor - buffer.data())));

    // A base of -1 has both words full of ones. As only the low word travels, the reader has to
    // clear the high one itself, or the base would not come out as {0, 3}.
    MIGFragmentNumberSet read = allSet(-1, 7);
    const char *in = (const char *)expected.data();
    ASSERT_EQ(MIGFragmentNumberSet_deserialize(&read, &in, 0, in + expected.size()), 1);
    EXPECT_EQ(read.base, (REDASequenceNumber{0, 3}));
    EXPECT_EQ(setIndices(read), (std::vector<int>{1}));

    const CdrOctets refusals[] = {
        {
            0x03, 0x00, 0x00, 0x00,  // base
            0x01, 0x01, 0x00, 0x00,  // numBits 257
        },
        {
            0x00, 0x00, 0x00, 0x00,  // base 0: fragment numbers start at 1
            0x00, 0x00, 0x00, 0x00,  // numBits 0
        },
    };
    for (const CdrOctets &refused : refusals) {
        // Refilled for each case, because a refusal sets numBits to 0 and the next check would
        // otherwise pass without the reader doing anything.
        read = allSet(-1, 7);
        in = (const char *)refused.data();
        EXPECT_EQ(MIGFragmentNumberSet_deserialize(&read, &in, 0, in + refused.size()), 0);
        EXPECT_EQ(read.numBits, 0);
        EXPECT_EQ(in, (const char *)refused.data());
    }
}

}  // namespace
