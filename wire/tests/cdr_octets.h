#pragma once
// Octet-table helpers of the CDR tests: a stream over a buffer pre-filled with a
// marker (so skipped padding shows as 0xEE), and a comparison that prints both
// sides as hex dumps with the first differing offset marked.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "wire/cdr/stream.h"

typedef std::vector<uint8_t> CdrOctets;

constexpr uint8_t CDR_TEST_FILL = 0xEE;

inline std::string CdrTest_hexDump(const uint8_t *octets, size_t length, size_t mark) {
    std::string out;
    char cell[24];
    for (size_t i = 0; i < length; ++i) {
        if (i % 16 == 0) {
            snprintf(cell, sizeof(cell), "\n%04zx:", i);
            out += cell;
        }
        snprintf(cell, sizeof(cell), i == mark ? ">%02x" : " %02x", octets[i]);
        out += cell;
    }
    return out;
}

inline ::testing::AssertionResult CdrTest_octetsEqual(const CdrOctets &expected, const void *actual,
                                                      size_t actualLength) {
    const uint8_t *octets = static_cast<const uint8_t *>(actual);
    size_t mismatch = 0;
    while (mismatch < expected.size() && mismatch < actualLength && expected[mismatch] == octets[mismatch]) {
        ++mismatch;
    }
    if (mismatch == expected.size() && mismatch == actualLength) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "octets differ at offset " << mismatch << " (expected " << expected.size() << " octets, got "
           << actualLength << ")"
           << "\nexpected:" << CdrTest_hexDump(expected.data(), expected.size(), mismatch)
           << "\nactual:  " << CdrTest_hexDump(octets, actualLength, mismatch);
}

// A stream over its own buffer of the given size, filled with CDR_TEST_FILL.
struct CdrTestStream {
    explicit CdrTestStream(size_t size, uint8_t byteOrder = QAVCdr_BIG_ENDIAN) : octets(size, CDR_TEST_FILL) {
        stream = QAVCdrStream{};
        QAVCdrStream_setBuffer(&stream, reinterpret_cast<char *>(octets.data()), (int32_t)size);
        QAVCdrStream_setByteOrder(&stream, byteOrder);
        stream.encapsulationId =
            byteOrder == QAVCdr_BIG_ENDIAN ? QAVCdr_ENCAPSULATION_ID_CDR_BE : QAVCdr_ENCAPSULATION_ID_CDR_LE;
    }
    // A stream reading exactly these octets (in a buffer of exactly their size).
    CdrTestStream(const CdrOctets &input, uint8_t byteOrder) : octets(input) {
        stream = QAVCdrStream{};
        QAVCdrStream_setBuffer(&stream, reinterpret_cast<char *>(octets.data()), (int32_t)octets.size());
        QAVCdrStream_setByteOrder(&stream, byteOrder);
    }
    CdrTestStream(const CdrTestStream &) = delete;
    CdrTestStream &operator=(const CdrTestStream &) = delete;

    int32_t offset() const { return QAVCdrStream_getCurrentPositionOffset(&stream); }
    // What was written so far (buffer start to position).
    ::testing::AssertionResult wrote(const CdrOctets &expected) const {
        return CdrTest_octetsEqual(expected, octets.data(), (size_t)offset());
    }

    CdrOctets octets;
    QAVCdrStream stream;
};
