/*
 * Runs tables of cases through the sequence number functions, where a number is a signed high word
 * and an unsigned low word read together as one 64-bit value. Most tables check an operation
 * together with its inverse or with swapped operands, so one row covers both directions. The
 * equality and stream operators defined first let the expectations compare records and name the
 * failing operands.
 */
#include "platform/reda/sequence_number.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "platform/log/log.h"

// Found by argument-dependent lookup, so in the record's own (global) namespace.
static bool operator==(const REDASequenceNumber &a, const REDASequenceNumber &b) {
    return a.high == b.high && a.low == b.low;
}

// Hex is sticky on a stream, so dec is put back for whatever is printed next; the high word stays
// decimal to show its sign.
static std::ostream &operator<<(std::ostream &out, const REDASequenceNumber &sn) {
    return out << "{" << sn.high << ", " << std::hex << "0x" << sn.low << std::dec << "}";
}

namespace {

std::string g_printed;

// Appends rather than assigns, so output that arrives in several calls is still compared as one
// string; the test empties the buffer before each case.
void capturePrint(const char *text) {
    g_printed += text;
}

constexpr int32_t INT32_LOWEST = -2147483647 - 1;

TEST(SequenceNumber, Print) {
    const struct {
        REDASequenceNumber sn;
        const char *label;
        int indent;
        const char *expected;
    } cases[] = {
        {{1, 2}, nullptr, 0, "(0X00000001,00000002)\n"},
        {{-1, 0xFFFFFFFF}, "sn", 1, "   sn: (0XFFFFFFFF,FFFFFFFF)\n"},
        {{0x7FFFFFFF, 0xABC}, "last", 0, "last: (0X7FFFFFFF,00000ABC)\n"},
    };
    for (const auto &c : cases) {
        g_printed.clear();
        QAVLog_setPrintOutputFunction(capturePrint);
        REDASequenceNumber_print(&c.sn, c.label, c.indent);
        QAVLog_setPrintOutputFunction(nullptr);
        EXPECT_EQ(g_printed, c.expected);
    }
}

TEST(SequenceNumber, CompareHighSignedThenLowUnsigned) {
    const struct {
        REDASequenceNumber left;
        REDASequenceNumber right;
        int expected;
    } cases[] = {
        {{0, 5}, {0, 6}, -1},
        {{1, 0}, {0, 0xFFFFFFFF}, 1},
        {{-1, 0xFFFFFFFF}, {0, 0}, -1},
        {{0, 0x80000000}, {0, 1}, 1},
        {{7, 7}, {7, 7}, 0},
        {REDA_SEQUENCE_NUMBER_UNKNOWN, REDA_SEQUENCE_NUMBER_ZERO, -1},
        {REDA_SEQUENCE_NUMBER_MAX, {0x7FFFFFFF, 0xFFFFFFFE}, 1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(REDASequenceNumber_compare(&c.left, &c.right), c.expected) << c.left << " vs " << c.right;
        // Swapped operands must give the negated result, which also pins the answers to exactly
        // -1, 0 and 1.
        EXPECT_EQ(REDASequenceNumber_compare(&c.right, &c.left), -c.expected) << c.right << " vs " << c.left;
    }
}

TEST(SequenceNumber, IncrementAndDecrementCarry) {
    const struct {
        REDASequenceNumber before;
        REDASequenceNumber after;  // before + 1
    } cases[] = {
        {{0, 0}, {0, 1}},
        {{0, 0xFFFFFFFF}, {1, 0}},
        {{-1, 0xFFFFFFFF}, {0, 0}},
        {{-2, 0xFFFFFFFF}, {-1, 0}},
        {{0x7FFFFFFF, 0xFFFFFFFF}, {INT32_LOWEST, 0}},  // wraps at the end of the range
    };
    for (const auto &c : cases) {
        REDASequenceNumber sn = c.before;
        REDASequenceNumber_plusplus(&sn);
        EXPECT_EQ(sn, c.after) << c.before << "++";
        // Decrementing must borrow back across the same boundary: {1, 0} returns to {0,
        // 0xFFFFFFFF}, and the wrapped lowest value returns to the highest.
        REDASequenceNumber_minusminus(&sn);
        EXPECT_EQ(sn, c.before) << c.after << "--";
    }
}

TEST(SequenceNumber, AddAndSubtractCarry) {
    // In the second row the right side is -1: 5 + 0xFFFFFFFF leaves 4 and carries 1, so the high
    // word is 2 - 1 + 1 = 2.
    const struct {
        REDASequenceNumber left;
        REDASequenceNumber right;
        REDASequenceNumber sum;
    } cases[] = {
        {{0, 0xFFFFFFFF}, {0, 1}, {1, 0}},
        {{2, 5}, {-1, 0xFFFFFFFF}, {2, 4}},
        {{0, 0}, {-1, 0xFFFFFFFF}, {-1, 0xFFFFFFFF}},
        {{3, 0x80000000}, {4, 0x80000000}, {8, 0}},
        {{0x7FFFFFFF, 0xFFFFFFFF}, {0, 1}, {INT32_LOWEST, 0}},
    };
    for (const auto &c : cases) {
        REDASequenceNumber result;
        REDASequenceNumber_add(&result, &c.left, &c.right);
        EXPECT_EQ(result, c.sum) << c.left << " + " << c.right;
        REDASequenceNumber_subtract(&result, &c.sum, &c.right);
        EXPECT_EQ(result, c.left) << c.sum << " - " << c.right;
    }
    // The answer may be an operand.
    REDASequenceNumber sn = {1, 0};
    const REDASequenceNumber one = {0, 1};
    REDASequenceNumber_subtract(&sn, &sn, &one);
    EXPECT_EQ(sn, (REDASequenceNumber{0, 0xFFFFFFFF}));
    // Both operands and the answer are one record: twice 0xFFFFFFFF is 0x1FFFFFFFE, so the carry
    // has to survive the low word being overwritten.
    REDASequenceNumber_add(&sn, &sn, &sn);
    EXPECT_EQ(sn, (REDASequenceNumber{1, 0xFFFFFFFE}));
}

TEST(SequenceNumber, DistanceIsAbsoluteAndSaturates) {
    // The cap is 0x7FFFFFFF: a difference of exactly that is returned as it is, and 0x80000000,
    // one more, is already held to it. The last row spans the whole range, whose difference does
    // not fit a signed 64-bit value.
    const struct {
        REDASequenceNumber a;
        REDASequenceNumber b;
        uint32_t expected;
    } cases[] = {
        {{0, 10}, {0, 3}, 7},
        {{1, 0}, {0, 0xFFFFFFFF}, 1},
        {{-1, 0xFFFFFFFF}, {0, 1}, 2},
        {{0, 0}, {0, 0x7FFFFFFF}, 0x7FFFFFFF},
        {{0, 0}, {0, 0x80000000}, 0x7FFFFFFF},
        {{5, 0}, {5, 0}, 0},
        {{5, 0}, {0, 0}, 0x7FFFFFFF},
        {REDA_SEQUENCE_NUMBER_MAX, {INT32_LOWEST, 0}, 0x7FFFFFFF},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(REDASequenceNumber_distance(&c.a, &c.b), c.expected) << c.a << " to " << c.b;
        EXPECT_EQ(REDASequenceNumber_distance(&c.b, &c.a), c.expected) << c.b << " to " << c.a;
    }
}

}  // namespace
