/*
 * Checks writing, reading, skipping and searching of parameter lists, in which each parameter is a
 * 16-bit id, a 16-bit length and a value padded to 4 octets, and a sentinel closes the list. The
 * writing tests pass small value writers to the library and compare the whole output, or check
 * that a failed parameter leaves the stream as it was. The reading tests run through readList,
 * whose callbacks record in a ReadLog what they were given and can be told to fail or to read too
 * far. Skipping and finding work on plain memory with a limit, so those inputs are copied into
 * blocks of exactly that size.
 */
#include "wire/cdr/parameter_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "wire/tests/cdr_octets.h"

namespace {

constexpr uint8_t BE = QAVCdr_BIG_ENDIAN;
constexpr uint8_t LE = QAVCdr_LITTLE_ENDIAN;

// A value writer that writes the octets of a CdrOctets as they are.
int octetsWriter(void *, const void *value, QAVCdrStream *stream, int, int, int, void *) {
    const CdrOctets *octets = static_cast<const CdrOctets *>(value);
    return QAVCdrStream_serializePrimitiveArray(stream, octets->data(), (int32_t)octets->size(),
                                                QAVCdr_OCTET_KIND);
}

// Ignores its value, so the caller may pass null. The 4 octets written first move the position,
// which gives the rollback something to undo.
int failingWriter(void *, const void *, QAVCdrStream *stream, int, int, int, void *) {
    QAVCdrStream_serializeUnsignedLong(stream, 0xDEADBEEF);  // written, then the writer fails
    return 0;
}

// ---- writing ----

TEST(CdrParameterList, ParameterFrameInBothByteOrders) {
    // Five octets need 3 of padding, and the length field counts them: it says 8, not 5. A reader
    // therefore cannot tell padding from value by the length alone.
    const CdrOctets five = {1, 2, 3, 4, 5};
    const CdrOctets none = {};
    struct Case {
        uint8_t order;
        CdrOctets expected;
    };
    const Case cases[] = {
        {BE, {0x00, 0x2A, 0x00, 0x08,              // id 42, length 8
              1,    2,    3,    4,    5, 0, 0, 0,  // value and 3 padding octets, zeroed
              0x00, 0x2B, 0x00, 0x00,              // id 43, empty value
              0x00, 0x01, 0x00, 0x00}},            // sentinel
        {LE,
         {0x2A, 0x00, 0x08, 0x00, 1, 2, 3, 4, 5, 0, 0, 0, 0x2B, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.order == BE ? "big-endian" : "little-endian");
        CdrTestStream out(32, c.order);
        ASSERT_TRUE(
            QAVCdrStream_serializeParameter(&out.stream, &five, octetsWriter, 42, 0, 0, 0, nullptr, nullptr));
        ASSERT_TRUE(
            QAVCdrStream_serializeParameter(&out.stream, &none, octetsWriter, 43, 0, 0, 0, nullptr, nullptr));
        ASSERT_TRUE(QAVCdrStream_serializeParameterSentinel(&out.stream));
        EXPECT_TRUE(out.wrote(c.expected));
        // After each parameter the stream must again cover the whole buffer, or what is written
        // next would start or end in the wrong place.
        EXPECT_EQ(out.stream.buffer, reinterpret_cast<char *>(out.octets.data()));
        EXPECT_EQ(out.stream.bufferLength, 32);
    }
}

TEST(CdrParameterList, PrimitiveSequenceAndStringValues) {
    struct Case {
        const char *name;
        int32_t startOffset;  // 4-aligned
        bool (*write)(QAVCdrStream *stream);
        CdrOctets expected;  // from the parameter start
    };
    // Values are aligned relative to their own start and not to the start of the buffer. In the
    // last case the string takes 4 octets of length and 3 of characters with the NUL, 7 in all, so
    // one padding octet brings the parameter's length to 8.
    const Case cases[] = {
        {"long long at an offset that is a multiple of 8: value at 4 mod 8, unpadded",
         8,
         [](QAVCdrStream *s) {
             // The header takes offsets 8 to 11, so the value starts at 12. Counted from the
             // buffer start it would need 4 octets of padding before it; counted from its own
             // start it needs none.
             const int64_t value = 0x0102030405060708;
             return QAVCdrStream_serializePrimitiveParameter(s, &value, QAVCdr_LONG_LONG_KIND, 0x50) != 0;
         },
         {0x00, 0x50, 0x00, 0x08, 1, 2, 3, 4, 5, 6, 7, 8}},
        {"unsigned short",
         0,
         [](QAVCdrStream *s) {
             // The value has 2 octets and the length says 4, as the padding is included.
             const uint16_t value = 0x0102;
             return QAVCdrStream_serializePrimitiveParameter(s, &value, QAVCdr_UNSIGNED_SHORT_KIND, 0x51) !=
                    0;
         },
         {0x00, 0x51, 0x00, 0x04, 1, 2, 0, 0}},
        {"unknown kind: empty parameter",
         0,
         [](QAVCdrStream *s) {
             const uint32_t value = 1;
             // 20 is not a known kind. The call still succeeds and leaves a header with length 0,
             // so the caller gets no error to act on.
             return QAVCdrStream_serializePrimitiveParameter(s, &value, (QAVCdrPrimitiveKind)20, 0x52) != 0;
         },
         {0x00, 0x52, 0x00, 0x00}},
        {"two doubles: count, 4 padding octets, 16 octets",
         0,
         [](QAVCdrStream *s) {
             // The value starts at offset 4 and its count ends at 8, already a multiple of 8 in
             // the buffer. The 4 padding octets appear only because alignment counts from the
             // value's start: 4 + 4 + 16 gives 24.
             const double values[2] = {1.0, 2.0};
             return QAVCdrStream_serializePrimitiveSequenceParameter(s, values, 2, 2, QAVCdr_DOUBLE_KIND,
                                                                     0x53) != 0;
         },
         {0x00, 0x53, 0x00, 0x18,              // length 24
          0x00, 0x00, 0x00, 0x02, 0, 0, 0, 0,  // count, padding relative to the value (zeroed)
          0x3F, 0xF0, 0,    0,    0, 0, 0, 0, 0x40, 0x00, 0, 0, 0, 0, 0, 0}},
        {"two shorts",
         4,
         [](QAVCdrStream *s) {
             // Shorts need no padding after the count: 4 + 2 * 2 gives 8, which is a multiple of 4
             // already.
             const int16_t values[2] = {-1, 2};
             return QAVCdrStream_serializePrimitiveSequenceParameter(s, values, 2, 2, QAVCdr_SHORT_KIND,
                                                                     0x54) != 0;
         },
         {0x00, 0x54, 0x00, 0x08, 0, 0, 0, 2, 0xFF, 0xFF, 0x00, 0x02}},
        {"string of two characters",
         0,
         [](QAVCdrStream *s) { return QAVCdrStream_serializeStringParameter(s, "ab", 3, 0x55) != 0; },
         {0x00, 0x55, 0x00, 0x08, 0, 0, 0, 3, 'a', 'b', 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CdrTestStream out(64);
        // Moves over the start without writing, so the comparison begins at startOffset and not at
        // the buffer start.
        ASSERT_TRUE(QAVCdrStream_setCurrentPositionOffset(&out.stream, c.startOffset));
        ASSERT_TRUE(c.write(&out.stream));
        EXPECT_EQ(out.offset() - c.startOffset, (int32_t)c.expected.size());
        EXPECT_TRUE(
            CdrTest_octetsEqual(c.expected, out.octets.data() + c.startOffset, out.offset() - c.startOffset));
    }
}

TEST(CdrParameterList, FailedParameterIsRolledBack) {
    const CdrOctets big(12, 0x11);
    const CdrOctets thirteen(13, 0x33);
    // One octet more than 0xFFFF, the largest length the 16-bit field can hold.
    const CdrOctets huge(0x10000, 0x22);
    struct Case {
        const char *name;
        int32_t bufferSize;
        const void *value;
        QAVCdrStreamParameterValueWriter writer;
    };
    // Each size starts from the 8 octets that the first, good parameter takes. With 16, the header
    // leaves 4 octets for a value of 12. With 25, header and value fit exactly and the padding
    // does not. The buffer of 0x10100 has room for the 8 + 4 + 0x10000 octets needed, so there
    // only the length field can be the cause.
    const Case cases[] = {
        {"value writer fails", 32, nullptr, failingWriter},
        {"value does not fit", 16, &big, octetsWriter},
        {"padding does not fit", 8 + 4 + 13, &thirteen, octetsWriter},  // 3 padding octets missing
        {"header does not fit", 8 + 3, &big, octetsWriter},
        {"value longer than a 16-bit length", 0x10100, &huge, octetsWriter},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CdrTestStream out((size_t)c.bufferSize);
        const CdrOctets first = {7, 7, 7, 7};
        ASSERT_TRUE(
            QAVCdrStream_serializeParameter(&out.stream, &first, octetsWriter, 2, 0, 0, 0, nullptr, nullptr));
        // The position after the good parameter, 8 in every case, is where the failed one must
        // return to.
        const int32_t before = out.offset();
        EXPECT_FALSE(
            QAVCdrStream_serializeParameter(&out.stream, c.value, c.writer, 3, 0, 0, 0, nullptr, nullptr));
        EXPECT_EQ(out.offset(), before);
        EXPECT_EQ(out.stream.buffer, reinterpret_cast<char *>(out.octets.data()));
        EXPECT_EQ(out.stream.bufferLength, c.bufferSize);
        // An origin left at the failed value's start would give wrong padding to whatever is
        // written next.
        EXPECT_EQ(out.stream.alignmentOrigin, out.stream.buffer);
        // The list written so far is still well formed: close it and read it back.
        if (QAVCdrStream_serializeParameterSentinel(&out.stream)) {
            EXPECT_TRUE(out.wrote({0, 2, 0, 4, 7, 7, 7, 7, 0, 1, 0, 0}));
        }
    }
}

struct ListSample {
    std::vector<CdrOctets> members;
};

// Numbers the members from 0x10 upwards and stops at the first that fails. The sentinel is not its
// concern: the list function adds it once this writer has returned success.
int listWriter(void *, const void *sample, QAVCdrStream *stream, int, int, int, void *) {
    const ListSample *list = static_cast<const ListSample *>(sample);
    uint16_t id = 0x10;
    for (const CdrOctets &member : list->members) {
        if (!QAVCdrStream_serializeParameter(stream, &member, octetsWriter, id++, 0, 0, 0, nullptr,
                                             nullptr)) {
            return 0;
        }
    }
    return 1;
}

TEST(CdrParameterList, ListWriterAddsTheSentinelOnlyAfterAllMembers) {
    // Two members of 1 and 2 octets, each padded to 4, so each parameter takes 8 octets and the
    // list with its sentinel 20.
    const ListSample sample = {{{1}, {2, 3}}};
    CdrTestStream out(32, LE);
    ASSERT_TRUE(
        QAVCdrStream_serializeParameterList(&out.stream, &sample, listWriter, 0, 0, 0, nullptr, nullptr));
    EXPECT_TRUE(out.wrote({0x10, 0, 4, 0, 1, 0, 0, 0, 0x11, 0, 4, 0, 2, 3, 0, 0, 1, 0, 0, 0}));

    // The second member no longer fits: no sentinel.
    CdrTestStream tight(14, LE);
    EXPECT_FALSE(
        QAVCdrStream_serializeParameterList(&tight.stream, &sample, listWriter, 0, 0, 0, nullptr, nullptr));
    EXPECT_EQ(tight.offset(), 8);      // the list ends after the first member
    EXPECT_EQ(tight.octets[8], 0x11);  // the failed member's id stays in the buffer, no sentinel follows
}

TEST(CdrParameterList, HeaderMaxSize) {
    // Pairs of offset and expected size: the octets up to the next multiple of 4, plus the 4-octet
    // header. Offset 1 gives 3 + 4 = 7, and 8 gives 4 like 0.
    const int32_t cases[][2] = {{0, 4}, {8, 4}, {1, 7}, {2, 6}, {3, 5}, {4, 4}};
    for (const auto &c : cases) {
        EXPECT_EQ(QAVCdrStream_getParameterHeaderMaxSizeSerialized(c[0]), c[1]) << "offset " << c[0];
    }
}

// ---- reading ----

struct SeenParameter {
    uint16_t id;
    uint16_t length;
    // The buffer length of the stream as the reader saw it, which shows whether the stream was
    // narrowed to this value.
    int32_t windowLength;
    CdrOctets value;
};

// The default ids of 0xFFFF occur in none of the inputs, so neither special behaviour happens
// unless a test asks for it.
struct ReadLog {
    int initialized = 0;
    std::vector<SeenParameter> seen;
    uint16_t failOn = 0xFFFF;      // the reader clears its ok flag for this id
    uint16_t overreadOn = 0xFFFF;  // the reader tries to read 8 octets more than the value
    // Starts at -1 so that a refused read, which gives 0, differs from one that was never tried.
    int overreadResult = -1;
};

int initializeLog(void *sample) {
    ++static_cast<ReadLog *>(sample)->initialized;
    return 1;
}

// Return value and ok are separate signals: this returns 1 even when it clears ok, so the failing
// test depends on the flag alone.
int recordParameter(void *, int *ok, void *sample, QAVCdrStream *stream, uint16_t id, uint16_t length, int,
                    int, void *) {
    ReadLog *log = static_cast<ReadLog *>(sample);
    // The value is sized from the length and zeroed before reading. The result of the read is not
    // checked, so a failed one would show as wrong octets in the comparison.
    SeenParameter seen = {id, length, stream->bufferLength, CdrOctets(length)};
    if (length > 0) {
        QAVCdrStream_deserializePrimitiveArray(stream, seen.value.data(), length, QAVCdr_OCTET_KIND);
    }
    if (id == log->overreadOn) {
        uint8_t more[8];
        log->overreadResult = QAVCdrStream_deserializePrimitiveArray(stream, more, 8, QAVCdr_OCTET_KIND);
    }
    // Recorded before ok is cleared, so a parameter whose reader fails is still counted as seen.
    log->seen.push_back(seen);
    if (id == log->failOn) {
        *ok = 0;
    }
    return 1;
}

int readList(const CdrOctets &input, uint8_t order, ReadLog *log) {
    // An exact-size heap copy, so the sanitizer catches any octet read past the end.
    std::unique_ptr<char[]> exact(new char[input.size() == 0 ? 1 : input.size()]);
    // An empty vector may give a null data pointer, which memcpy must not be handed even for 0
    // octets.
    if (!input.empty()) {
        memcpy(exact.get(), input.data(), input.size());
    }
    QAVCdrStream stream{};
    QAVCdrStream_setBuffer(&stream, exact.get(), (int32_t)input.size());
    QAVCdrStream_setByteOrder(&stream, order);
    return QAVCdrStream_deserializeParameterList(log, &stream, initializeLog, recordParameter, 0, 0, nullptr,
                                                 nullptr);
}

// Covers what the list function does not judge: id 0 and repeated ids reach the reader in order
// like any others. The sentinel's length of 8 is accepted although only 2 octets follow it.
TEST(CdrParameterList, ReaderHandsEachParameterToTheCaller) {
    struct Case {
        uint8_t order;
        CdrOctets input;
    };
    const Case cases[] = {
        {BE, {0x00, 0x70, 0x00, 0x04, 0xA, 0xB, 0xC, 0xD,  // id 0x70, 4 octets
              0x00, 0x00, 0x00, 0x00,                      // id 0 is an ordinary parameter
              0x00, 0x70, 0x00, 0x04, 1,   2,   3,   4,    // the same id again
              0x00, 0x01, 0x00, 0x08,                      // sentinel; its length is not used
              0xEE, 0xEE}},
        {LE, {0x70, 0x00, 0x04, 0x00, 0xA, 0xB, 0xC, 0xD,  0x00, 0x00, 0x00, 0x00, 0x70,
              0x00, 0x04, 0x00, 1,    2,   3,   4,   0x01, 0x00, 0x08, 0x00, 0xEE, 0xEE}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.order == BE ? "big-endian" : "little-endian");
        ReadLog log;
        ASSERT_TRUE(readList(c.input, c.order, &log));
        EXPECT_EQ(log.initialized, 1);
        ASSERT_EQ(log.seen.size(), 3u);
        EXPECT_EQ(log.seen[0].id, 0x70);
        EXPECT_EQ(log.seen[0].value, (CdrOctets{0xA, 0xB, 0xC, 0xD}));
        // Only the 4 octets of this value are visible to its reader, although the rest of the list
        // lies behind them in memory.
        EXPECT_EQ(log.seen[0].windowLength, 4);
        EXPECT_EQ(log.seen[1].id, 0);
        EXPECT_EQ(log.seen[1].length, 0);
        EXPECT_EQ(log.seen[2].value, (CdrOctets{1, 2, 3, 4}));
    }

    // The position stands after the sentinel's length field.
    CdrTestStream in(CdrOctets{0x00, 0x01, 0x00, 0x00, 0x55}, BE);
    ReadLog log;
    ASSERT_TRUE(QAVCdrStream_deserializeParameterList(&log, &in.stream, initializeLog, recordParameter, 0, 0,
                                                      nullptr, nullptr));
    EXPECT_EQ(in.offset(), 4);
    EXPECT_EQ(log.initialized, 1);
    EXPECT_TRUE(log.seen.empty());
}

TEST(CdrParameterList, ReaderRefusesMalformedLists) {
    struct Case {
        const char *name;
        CdrOctets input;
        // How many parameters reach the reader before the list is refused. Those already handed
        // over are not taken back, so a sample may be partly filled after a failure.
        size_t readersCalled;
    };
    // The lengths are checked one at a time while reading. In the case of the second length, the
    // first parameter is delivered and then 16 octets are announced with 4 left. In the last case
    // 10 octets give two empty parameters, and the 2 octets left over cannot hold a header.
    const Case cases[] = {
        {"empty input", {}, 0},
        {"truncated header", {0x00, 0x70, 0x00}, 0},
        {"length beyond the end (checked before the reader runs)", {0x00, 0x70, 0x00, 0x08, 1, 2, 3, 4}, 0},
        {"length 0xFFFF", {0x00, 0x70, 0xFF, 0xFF, 1, 2, 3, 4, 0x00, 0x01, 0x00, 0x00}, 0},
        {"second length beyond the end",
         {0x00, 0x70, 0x00, 0x00, 0x00, 0x71, 0x00, 0x10, 0x00, 0x01, 0x00, 0x00},
         1},
        {"no sentinel", {0x00, 0x70, 0x00, 0x04, 1, 2, 3, 4}, 1},
        {"empty parameters without sentinel",
         {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
         2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ReadLog log;
        EXPECT_FALSE(readList(c.input, BE, &log));
        EXPECT_EQ(log.seen.size(), c.readersCalled);
    }

    const CdrOctets list = {0x00, 0x70, 0x00, 0x04, 1,    2,    3,    4,
                            0x00, 0x71, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00};
    ReadLog failing;
    failing.failOn = 0x70;
    EXPECT_FALSE(readList(list, BE, &failing));
    EXPECT_EQ(failing.seen.size(), 1u);  // stops at the reader that failed

    // A reader cannot read past its own value into the next parameter.
    ReadLog overreading;
    // The value has 4 octets and 8 more follow it in the buffer, so the extra read would find
    // enough memory. Only the narrowed stream makes it fail.
    overreading.overreadOn = 0x70;
    EXPECT_TRUE(readList(list, BE, &overreading));
    EXPECT_EQ(overreading.overreadResult, 0);
    // The refused read did not clear ok, so the list goes on, and the next parameter is still
    // found at its right place.
    EXPECT_EQ(overreading.seen.size(), 2u);
}

// ---- skipping ----

TEST(CdrParameterList, SkipStopsAfterTheSentinelOrAtTheLimit) {
    const CdrOctets bigEndianList = {
        0x00, 0x70, 0x00, 0x08, 1, 2, 3, 4, 5, 6, 7, 8,  // 12 octets
        0x00, 0x71, 0x00, 0x00,                          // 4
        0x00, 0x01, 0x00, 0x00,                          // sentinel header: 4
    };
    CdrOctets littleEndianList = bigEndianList;
    // These are the offsets of the id and length fields. Values are plain octets and stay as they
    // are.
    for (size_t at : {0u, 2u, 12u, 14u, 16u, 18u}) {
        std::swap(littleEndianList[at], littleEndianList[at + 1]);
    }
    const CdrOctets emptyParameters = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const CdrOctets hugeLength = {0x00, 0x70, 0xFF, 0xFF, 0x00, 0x01, 0x00, 0x00};
    struct Case {
        const char *name;
        const CdrOctets *input;
        int bigEndian;
        int32_t limit;
        int result;
        size_t cursorAfter;
    };
    // On failure the cursor stands after what was consumed. With limit 11 the first header is
    // taken, and its 8 octets of value do not fit in the remaining 7, so it stops at 4. With limit
    // 19 the two parameters take 16 and the 3 octets left are no header. A limit of 0 or below
    // moves nothing.
    const Case cases[] = {
        {"whole list, big-endian", &bigEndianList, 1, 20, 1, 20},
        {"whole list, little-endian", &littleEndianList, 0, 20, 1, 20},
        {"limit smaller than the first value", &bigEndianList, 1, 11, 0, 4},
        {"limit ends inside the sentinel header", &bigEndianList, 1, 19, 0, 16},
        {"limit 0", &bigEndianList, 1, 0, 0, 0},
        {"negative limit", &bigEndianList, 1, -5, 0, 0},
        {"empty parameters without sentinel", &emptyParameters, 1, 12, 0, 12},
        {"length 0xFFFF", &hugeLength, 1, 8, 0, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Exactly as many octets as the limit allows (no more), so an over-read is caught.
        const size_t size = c.limit > 0 ? (size_t)c.limit : 0;
        std::unique_ptr<char[]> exact(new char[size == 0 ? 1 : size]);
        memcpy(exact.get(), c.input->data(), std::min(size, c.input->size()));
        const char *cursor = exact.get();
        EXPECT_EQ(MIGParameterList_skip(&cursor, c.bigEndian, c.limit), c.result);
        EXPECT_EQ((size_t)(cursor - exact.get()), c.cursorAfter);
    }
}

// ---- finding ----

// Whether a received list holds a parameter of an id: before its sentinel (what follows is not
// the list's), the must-understand bit aside, within the limit (a list cut short before it does
// not hold it).
TEST(CdrParameterList, FindLooksBeforeTheSentinelAndWithinTheLimit) {
    const CdrOctets bigEndianList = {
        0x00, 0x70, 0x00, 0x08, 1, 2, 3, 4, 5, 6, 7, 8,  // 12 octets
        0x40, 0x55, 0x00, 0x00,                          // must-understand: 4
        0x00, 0x01, 0x00, 0x00,                          // sentinel header: 4
        0x00, 0x56, 0x00, 0x00,                          // past the sentinel: 4
    };
    CdrOctets littleEndianList = bigEndianList;
    // The same swap as for skipping, with the header behind the sentinel at 20 and 22 added.
    for (size_t at : {0u, 2u, 12u, 14u, 16u, 18u, 20u, 22u}) {
        std::swap(littleEndianList[at], littleEndianList[at + 1]);
    }
    struct Case {
        const char *name;
        const CdrOctets *input;
        int bigEndian;
        int32_t limit;
        uint16_t id;
        int found;
    };
    // The id stored as 0x4055 must match a search for 0x55. Little-endian octets read as
    // big-endian give a first length of 0x0800, far beyond the limit, so the search ends with
    // nothing found. Limit 15 leaves 3 octets after the first parameter, less than a header, and
    // limit 11 cuts into the first value.
    const Case cases[] = {
        {"the first", &bigEndianList, 1, 24, 0x70, 1},
        {"after another, must-understand", &bigEndianList, 1, 24, 0x55, 1},
        {"little-endian", &littleEndianList, 0, 24, 0x55, 1},
        {"read in the wrong order", &littleEndianList, 1, 24, 0x55, 0},
        {"absent", &bigEndianList, 1, 24, 0x71, 0},
        {"past the sentinel", &bigEndianList, 1, 24, 0x56, 0},
        {"the limit ends before its header", &bigEndianList, 1, 15, 0x55, 0},
        {"the limit ends in the value before it", &bigEndianList, 1, 11, 0x55, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Exactly as many octets as the limit allows, so an over-read is caught.
        std::unique_ptr<char[]> exact(new char[(size_t)c.limit]);
        memcpy(exact.get(), c.input->data(), (size_t)c.limit);
        EXPECT_EQ(MIGParameterList_find(exact.get(), c.bigEndian, c.limit, c.id), c.found);
    }
}

}  // namespace
