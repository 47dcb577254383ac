/*
 * Checks the comparison, printing and text formatting of keys made of 32-bit words, plus the
 * hashes that map such keys to buckets. Most tests run a table of keys through function pointers
 * and compare exact results, since the comparators must give -1, 0 or 1 and the printers an exact
 * text. Tests that look at log lines use the fixture, which captures them and enables errors only;
 * the others call pure functions and need no setup.
 */
#include "platform/reda/ordered_data_type.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/log/log.h"
#include "platform/reda/bucket_hash.h"
#include "platform/tests/log_capture.h"

namespace {

class OrderedDataTypeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Must come before the assignment below, so that the mask preserved is the one from before
        // the test.
        capture_.preserveMask(&QAVLog_g_maskReda);
        QAVLog_g_maskReda = {0xffff, QAVLog_LEVEL_ERROR};
    }
    LogCapture capture_;
};

// Words are compared in order and the first difference decides. The same bits order differently by
// type: 0xFFFFFFFF is the largest unsigned value but -1 as a signed one. Elements left out of a
// key are zero, and rows with a differing extra word show that a comparator stops at its own
// width.
TEST(OrderedDataTypeCompare, WordComparators) {
    const struct {
        const char *name;
        REDAOrderedDataTypeCompareFunction compare;
        uint32_t left[6];
        uint32_t right[6];
        int32_t expected;
    } cases[] = {
        {"uint 0xFFFFFFFF after 1", REDAOrderedDataType_compareUInt, {0xFFFFFFFF}, {1}, 1},
        {"int 0xFFFFFFFF before 1", REDAOrderedDataType_compareInt, {0xFFFFFFFF}, {1}, -1},
        {"uint equal", REDAOrderedDataType_compareUInt, {7, 1}, {7, 2}, 0},
        {"int equal", REDAOrderedDataType_compareInt, {0x80000000}, {0x80000000}, 0},
        {"uint2 first word most significant", REDAOrderedDataType_compareUInt2, {1, 0}, {0, 0xFFFFFFFF}, 1},
        {"uint2 second word", REDAOrderedDataType_compareUInt2, {5, 1}, {5, 0x80000000}, -1},
        {"uint3 third word", REDAOrderedDataType_compareUInt3, {5, 6, 0x80000000}, {5, 6, 1}, 1},
        {"uint3 ignores fourth", REDAOrderedDataType_compareUInt3, {5, 6, 7, 1}, {5, 6, 7, 2}, 0},
        {"uint4 fourth word", REDAOrderedDataType_compareUInt4, {1, 2, 3, 4}, {1, 2, 3, 0x80000000}, -1},
        {"uint4 ignores fifth", REDAOrderedDataType_compareUInt4, {1, 2, 3, 4, 9}, {1, 2, 3, 4, 8}, 0},
        {"uint5 fifth word", REDAOrderedDataType_compareUInt5, {1, 2, 3, 4, 6}, {1, 2, 3, 4, 5}, 1},
        {"uint6 sixth word", REDAOrderedDataType_compareUInt6, {1, 2, 3, 4, 5, 0}, {1, 2, 3, 4, 5, 1}, -1},
        {"uint6 equal", REDAOrderedDataType_compareUInt6, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}, 0},
        {"int pair first signed", REDAOrderedDataType_compareIntPair, {0xFFFFFFFF, 5}, {1, 0}, -1},
        {"int pair second signed", REDAOrderedDataType_compareIntPair, {3, 0xFFFFFFFE}, {3, 1}, -1},
        {"int pair second after", REDAOrderedDataType_compareIntPair, {3, 2}, {3, 1}, 1},
        {"int pair ignores the rest", REDAOrderedDataType_compareIntPair, {3, 1, 7}, {3, 1, 8}, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.compare(c.left, c.right), c.expected) << c.name;
        // Swapping the keys must exactly negate the result, which also confirms that equal keys
        // give 0 both ways.
        EXPECT_EQ(c.compare(c.right, c.left), -c.expected) << c.name << " (swapped)";
    }
}

TEST(OrderedDataTypeCompare, KeysAtUnalignedOffsets) {
    // One spare byte in front puts the keys at an offset of 1, so at least one word access would
    // be misaligned if the functions read through a plain uint32_t pointer; memcpy keeps the
    // test's own writes valid.
    unsigned char bytes[2][1 + 16];
    const uint32_t left[4] = {1, 2, 3, 4};
    const uint32_t right[4] = {1, 2, 3, 5};
    memcpy(bytes[0] + 1, left, sizeof(left));
    memcpy(bytes[1] + 1, right, sizeof(right));
    EXPECT_EQ(REDAOrderedDataType_compareUInt4(bytes[0] + 1, bytes[1] + 1), -1);
    // The words add up to 1 + 2 + 3 + 4 = 10, and 10 modulo 7 is 3.
    EXPECT_EQ(REDAHashedSkiplist_hashUInt4(bytes[0] + 1, 7), 3);
}

// Both elements hold 42, so a comparison of contents would give 0; the array guarantees that the
// first address is the lower one.
TEST(OrderedDataTypeCompare, PointerComparesAddressesNotContents) {
    const uint32_t values[2] = {42, 42};
    EXPECT_EQ(REDAOrderedDataType_comparePointer(&values[0], &values[1]), -1);
    EXPECT_EQ(REDAOrderedDataType_comparePointer(&values[1], &values[0]), 1);
    EXPECT_EQ(REDAOrderedDataType_comparePointer(&values[0], &values[0]), 0);
    // Unsigned: an address with the top bit set orders after a small one.
    EXPECT_EQ(REDAOrderedDataType_comparePointer((const void *)~(uintptr_t)0xF, (const void *)0x10), 1);
}

// Characters compare as unsigned, so 0xff comes after "a", and a string that is a prefix of
// another comes first. The result is reduced to its sign: "a" against "z" gives -1, not the
// distance between the letters.
TEST(OrderedDataTypeCompare, StringInKey) {
    const struct {
        const char *left;
        const char *right;
        int32_t expected;
    } cases[] = {
        {"abc", "abc", 0}, {"abc", "abd", -1}, {"a", "z", -1},    {"ab", "abc", -1},
        {"", "a", -1},     {"\xff", "a", 1},   {"b", "a\xff", 1},
    };
    for (const auto &c : cases) {
        char left[256] = {};
        char right[256] = {};
        strcpy(left, c.left);
        strcpy(right, c.right);
        EXPECT_EQ(REDAOrderedDataType_compareString(left, right), c.expected) << c.left << " vs " << c.right;
    }
}

// The size is in bytes, four for each word, and 4 to 24 in steps of 4 are supported. Any other
// size tried here logs an error and yields compareUnsupported instead of null, so the result can
// still be called.
TEST_F(OrderedDataTypeTest, CompareFromSize) {
    const struct {
        int32_t size;
        REDAOrderedDataTypeCompareFunction compare;
    } cases[] = {
        {4, REDAOrderedDataType_compareUInt},   {8, REDAOrderedDataType_compareUInt2},
        {12, REDAOrderedDataType_compareUInt3}, {16, REDAOrderedDataType_compareUInt4},
        {20, REDAOrderedDataType_compareUInt5}, {24, REDAOrderedDataType_compareUInt6},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(REDAOrderedDataType_defineCompareFromSize(c.size), c.compare) << c.size;
    }
    EXPECT_TRUE(capture_.lines().empty());

    for (int32_t size : {28, 0, 6, -4}) {
        capture_.clear();
        REDAOrderedDataTypeCompareFunction compare = REDAOrderedDataType_defineCompareFromSize(size);
        EXPECT_EQ(compare, REDAOrderedDataType_compareUnsupported) << size;
        EXPECT_EQ(
            capture_.lines(),
            std::vector<std::string>{"REDAOrderedDataType_defineCompareFromSize:!create unsupported size\n"});
    }

    // The fallback reports every pair as equal, whichever way round, and logs a line on each call.
    // The keys have 7 words, the 28 bytes that were refused above.
    capture_.clear();
    const uint32_t small[7] = {1};
    const uint32_t large[7] = {0xFFFFFFFF, 2, 3, 4, 5, 6, 7};
    EXPECT_EQ(REDAOrderedDataType_compareUnsupported(small, large), 0);
    EXPECT_EQ(REDAOrderedDataType_compareUnsupported(large, small), 0);
    const std::string line =
        "REDAOrderedDataType_compareUnsupported:NULL REDAOrderedDataType_compare - unsupported size\n";
    EXPECT_EQ(capture_.lines(), (std::vector<std::string>{line, line}));
}

// Success returns the pointer passed in and failure returns null. A size of 0 and a null print
// function are both accepted.
TEST_F(OrderedDataTypeTest, Define) {
    // Starts with values that no call below passes, so a field left unset would show.
    REDAOrderedDataType type = {-5, -5, nullptr, nullptr};
    EXPECT_EQ(REDAOrderedDataType_define(&type, 16, 4, REDAOrderedDataType_compareUInt4,
                                         REDAOrderedDataType_printUInt4),
              &type);
    EXPECT_EQ(type.size, 16);
    EXPECT_EQ(type.alignment, 4);
    EXPECT_EQ(type.compareFunction, REDAOrderedDataType_compareUInt4);
    EXPECT_EQ(type.printFunction, REDAOrderedDataType_printUInt4);
    EXPECT_EQ(REDAOrderedDataType_define(&type, 0, 1, REDAOrderedDataType_comparePointer, nullptr), &type);
    EXPECT_EQ(type.size, 0);
    EXPECT_EQ(type.printFunction, nullptr);
    EXPECT_TRUE(capture_.lines().empty());

    // The copy shows that a refused call writes none of the compared fields: the checks come
    // before the first assignment.
    const REDAOrderedDataType before = type;
    EXPECT_EQ(REDAOrderedDataType_define(&type, -1, 8, REDAOrderedDataType_compareUInt, nullptr), nullptr);
    EXPECT_EQ(type.size, before.size);
    EXPECT_EQ(type.alignment, before.alignment);
    EXPECT_EQ(type.compareFunction, before.compareFunction);
    EXPECT_EQ(REDAOrderedDataType_define(nullptr, 4, 4, REDAOrderedDataType_compareUInt, nullptr), nullptr);
    EXPECT_EQ(capture_.lines(),
              (std::vector<std::string>{"REDAOrderedDataType_define:!precondition: size < 0\n",
                                        "REDAOrderedDataType_define:!precondition: dataType == "
                                        "((void *)0)\n"}));
}

// Each indent level adds three spaces, and a null label drops the label together with its colon.
// The expected texts differ in style: one and two words print in upper case without spaces, while
// from three words on the first word is in lower case. A zero word has no 0X prefix, as with the #
// flag of printf.
TEST_F(OrderedDataTypeTest, Printers) {
    const uint32_t key[5] = {0x1a, 0, 0xFFFFFFFF, 0x80000000, 7};
    const struct {
        REDAOrderedDataTypePrintFunction print;
        const char *label;
        int indent;
        const char *expected;
    } cases[] = {
        {REDAOrderedDataType_printUInt, "key", 1, "   key: 0X1A\n"},
        {REDAOrderedDataType_printUInt, nullptr, 0, "0X1A\n"},
        {REDAOrderedDataType_printUInt2, nullptr, 2, "      0X1A,0\n"},
        {REDAOrderedDataType_printUInt3, "k", 0, "k: 0x1a, 0, 0XFFFFFFFF\n"},
        {REDAOrderedDataType_printUInt4, "guid", 0, "guid: 0x1a, 0, 0XFFFFFFFF, 0X80000000\n"},
        {REDAOrderedDataType_printUInt5, nullptr, 1, "   0x1a, 0, 0XFFFFFFFF, 0X80000000, 0X7\n"},
    };
    for (const auto &c : cases) {
        capture_.clear();
        c.print(key, c.label, c.indent);
        EXPECT_EQ(capture_.text(), c.expected);
    }
}

// Room is reckoned for the widest value: 10 characters per word plus a comma or the final
// terminator, so 11, 44 and 55 for 1, 4 and 5 words. One character less gives null and leaves
// length unchanged.
TEST(OrderedDataTypeToString, NeedsItsWholeRoom) {
    const uint32_t widest[5] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    const uint32_t mixed[5] = {0x01020304, 0, 0xFFFFFFFF, 0xA, 0x80000000};
    const struct {
        const char *(*format)(const void *, REDATextBuffer *);
        int32_t room;
        const char *widestText;
        const char *mixedText;
    } cases[] = {
        {REDAOrderedDataType_toStringUInt, 11, "0XFFFFFFFF", "0X1020304"},
        {REDAOrderedDataType_toStringUInt4, 44, "0XFFFFFFFF,0XFFFFFFFF,0XFFFFFFFF,0XFFFFFFFF",
         "0X1020304,0,0XFFFFFFFF,0XA"},
        {REDAOrderedDataType_toStringUInt5, 55, "0XFFFFFFFF,0XFFFFFFFF,0XFFFFFFFF,0XFFFFFFFF,0XFFFFFFFF",
         "0X1020304,0,0XFFFFFFFF,0XA,0X80000000"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.room);
        char characters[100];
        // The filler makes a write visible: after a refused call the first character must still be
        // '#'.
        memset(characters, '#', sizeof(characters));
        REDATextBuffer buffer = {c.room - 1, characters};
        EXPECT_EQ(c.format(widest, &buffer), nullptr);
        EXPECT_EQ(buffer.length, c.room - 1);
        EXPECT_EQ(characters[0], '#');

        buffer.length = c.room;
        EXPECT_EQ(c.format(widest, &buffer), characters);
        EXPECT_STREQ(characters, c.widestText);
        EXPECT_EQ(buffer.length, c.room);

        // On success length becomes the full room needed, not the length of the text, so 100 drops
        // to 11, 44 or 55 even though the mixed key prints shorter.
        buffer.length = 100;
        EXPECT_EQ(c.format(mixed, &buffer), characters);
        EXPECT_STREQ(characters, c.mixedText);
        EXPECT_EQ(buffer.length, c.room);
    }
}

// The sum wraps at 32 bits and is taken as signed, and a negative remainder loses its sign: -7 % 4
// is -3 and becomes 3, not 1. The words 0x7FFFFFFF and 1 add up to INT32_MIN, which has no
// positive counterpart, so the sign has to be dropped after the division: the remainder for 3
// buckets is -2, giving 2.
TEST(BucketHash, SumOfWordsModuloMadeNonNegative) {
    const struct {
        const char *name;
        int32_t (*hash)(const void *, int32_t);
        uint32_t key[6];
        int32_t buckets;
        int32_t expected;
    } cases[] = {
        {"negative word", REDAHashedSkiplist_hashUInt, {(uint32_t)-7}, 4, 3},
        {"positive word", REDAHashedSkiplist_hashUInt, {10, 99}, 4, 2},
        {"sum wraps to INT32_MIN", REDAHashedSkiplist_hashUInt2, {0x7FFFFFFF, 1}, 3, 2},
        {"three words", REDAHashedSkiplist_hashUInt3, {1, 2, 3, 100}, 5, 1},
        {"four words of -1",
         REDAHashedSkiplist_hashUInt4,
         {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},
         3,
         1},
        {"five words, sixth ignored", REDAHashedSkiplist_hashUInt5, {1, 1, 1, 1, 1, 100}, 7, 5},
        {"unsigned sum wraps to zero", REDAHashedSkiplist_hashUInt2, {0x80000000, 0x80000000}, 11, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.hash(c.key, c.buckets), c.expected) << c.name;
    }
}

}  // namespace
