// The received sample a reader service hands to the queues: its generator sample is written
// field by field for speed, and must stay what MIGGeneratorSample_set makes of the same content.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "commend/reader/received_sample.h"
#include "commend/tests/support/generator_sample_expect.h"
#include "wire/cdr/stream.h"
#include "wire/mig/entity_submessage.h"
#include "wire/mig/generator.h"

namespace {

using commendtest::expectSameGeneratorSample;
using commendtest::sameSn;

// Each flag turns one optional input of the fill on or off. No expected values are listed here:
// the loop works them out by passing the same content to MIGGeneratorSample_set, so a new row
// needs only its inputs.
struct FillCase {
    const char *name;
    bool timestamp;
    bool data;
    bool inlineQos;
    bool sampleInfo;
    bool virtualGuid;
    bool littleEndian;
};

TEST(ReceivedSampleTest, FillMakesTheGeneratorSampleAsTheGeneratorWould) {
    const FillCase cases[] = {
        {"plain DATA with timestamp", true, true, false, false, true, true},
        {"no timestamp, big endian", false, true, false, false, true, false},
        {"inline QoS and no data", true, false, true, false, true, true},
        {"batch with sample information", true, true, true, true, true, false},
        {"no writer GUID", false, false, false, false, false, true},
    };
    // These buffers are declared outside the loop because each case hands out pointers to them
    // rather than copies.
    char payload[24] = {1, 2, 3};
    char qos[8] = {0, 0x70, 4, 0};
    char info[12] = {};
    MIGKeyHash guid = {};
    // The sixteen octets run from 0xa0 to 0xaf, all different, so octets in the wrong order can be
    // told apart.
    for (uint8_t i = 0; i < 16; ++i) {
        guid.value[i] = (uint8_t)(0xa0 + i);
    }
    guid.length = 16;
    for (const FillCase &c : cases) {
        SCOPED_TRACE(c.name);
        MIGInterpreterContext context = {};
        context.sourceGuidPrefix = {0x01020304, 0x05060708, 0x090a0b0c};
        context.destinationGuidPrefix = {7, 8, 9};
        context.writerId = 0x102;
        context.readerId = 0x107;
        context.extraFlags = 0x55;
        // Only the flag in the context changes with the byte order; the payload and QoS octets
        // stay the same in every case.
        context.submessageFlags = c.littleEndian ? MIG_SUBMESSAGE_FLAG_E : 0;
        // Without a timestamp, the zeroed context keeps timestampValid at 0, and the expected
        // sample below is then built with a null timestamp.
        if (c.timestamp) {
            context.sourceTimestamp = {12, 34};
            context.timestampValid = 1;
        }
        // Initialised by position, so the order must follow the struct's. The two sequence numbers
        // differ so that a mix-up shows. A batch has 4 samples with its last at offset 3; a single
        // sample has count 1 and offset 0. An absent part is a null pointer together with length
        // 0.
        const COMMENDReceivedSampleContent content = {{0, 9},
                                                      {1, 17},
                                                      c.sampleInfo ? 3 : 0,
                                                      c.sampleInfo ? 4 : 1,
                                                      c.virtualGuid ? &guid : nullptr,
                                                      0x07,
                                                      c.data ? payload : nullptr,
                                                      c.data ? (int32_t)sizeof(payload) : 0,
                                                      c.inlineQos ? qos : nullptr,
                                                      c.inlineQos ? (int32_t)sizeof(qos) : 0,
                                                      c.sampleInfo ? info : nullptr,
                                                      c.sampleInfo ? (int32_t)sizeof(info) : 0};
        // Garbage in the caller's record first: the fill writes every field.
        COMMENDReceivedSample sample;
        memset(&sample, 0xcd, sizeof(sample));
        QAVCdrStream stream;
        memset(&stream, 0xcd, sizeof(stream));
        ASSERT_TRUE(COMMENDReceivedSample_fill(&sample, &stream, &context, &content));

        MIGGeneratorSample want;
        // The three buffers are built in every case, even around a null pointer, but the call
        // below passes the address of one only when that part is present.
        const VORN_Transport_Buffer data = {(uint32_t)content.dataLength, const_cast<char *>(content.data)};
        const VORN_Transport_Buffer inlineQos = {(uint32_t)content.inlineQosLength,
                                                 const_cast<char *>(content.inlineQos)};
        const VORN_Transport_Buffer sampleInfo = {(uint32_t)content.sampleInfoLength,
                                                  const_cast<char *>(content.sampleInfo)};
        ASSERT_TRUE(MIGGeneratorSample_set(
            &want, &content.sequenceNumber, nullptr, &content.virtualSequenceNumber,
            content.batchLastSampleOffset, content.virtualWriterGuid,
            context.timestampValid ? &context.sourceTimestamp : nullptr, nullptr, content.flags,
            context.extraFlags, nullptr, content.data != nullptr ? &data : nullptr,
            content.inlineQosLength > 0 ? &inlineQos : nullptr, nullptr, nullptr,
            content.sampleInfo != nullptr ? &sampleInfo : nullptr, nullptr));
        expectSameGeneratorSample(sample.sample, want);
        // The sample points into its own record, so a plain copy of the record would still point
        // at the original. The expected sample has storage of its own, hence this separate check,
        // which holds with or without sample information.
        EXPECT_EQ(sample.sample.sampleInfos, &sample.sample.sampleInfo);

        // The first sample takes the virtual number {1, 17}, not the plain sequence number {0, 9}.
        EXPECT_TRUE(sameSn(sample.firstSampleSequenceNumber, content.virtualSequenceNumber));
        EXPECT_TRUE(sameSn(sample.coherentSetSequenceNumber, REDA_SEQUENCE_NUMBER_UNKNOWN));
        EXPECT_EQ(sample.sampleCount, content.sampleCount);
        // The writer's GUID is put together from the context: the source prefix, whose first word
        // is 0x01020304, and writer id 0x102. It is not the virtual writer GUID from the content,
        // so it is filled in the case without one too.
        EXPECT_EQ(sample.writerGuid.prefix.hostId, 0x01020304u);
        EXPECT_EQ(sample.writerGuid.objectId, 0x102u);
        EXPECT_EQ(sample.destinationGuidPrefix.instanceId, 9u);
        EXPECT_EQ(sample.readerId, 0x107u);
        // The record started as 0xcd octets, so this comparison passes only if the fill itself
        // cleared the GUID.
        const MIGGuid none = {};
        EXPECT_EQ(memcmp(&sample.directedWriteGuid, &none, sizeof(none)), 0);
        // The caller's stream is attached only when there is inline QoS to read. In the other
        // cases the pointer is null even though a stream was passed in.
        if (c.inlineQos) {
            ASSERT_EQ(sample.inlineQosStream, &stream);
            // A listener that reads no stream is given none, and the same sample otherwise.
            COMMENDReceivedSample without;
            memset(&without, 0xcd, sizeof(without));
            ASSERT_TRUE(COMMENDReceivedSample_fill(&without, nullptr, &context, &content));
            EXPECT_EQ(without.inlineQosStream, nullptr);
            expectSameGeneratorSample(without.sample, want);
        } else {
            EXPECT_EQ(sample.inlineQosStream, nullptr);
        }
    }
}

// A plain DATA is read in place; what it accepts, refuses and finds must stay what the general
// reader of the DATA kinds makes of the same octets.
struct PlainDataCase {
    const char *name;
    // Sets both the order in which the body's integers are written and the E flag that announces
    // it, so the two agree.
    bool littleEndian;
    uint8_t flags;            // beside E
    int32_t inlineQosOffset;  // from the sequence number on
    bool qosList;             // a list (one parameter, then the sentinel) at the offset
    bool cutSentinel;         // the list's sentinel missing: the list runs off the end
    // Taken off last, after the payload is appended. A body with a list has 8 + 12 + 6 = 26
    // octets: a cut of 6 removes just the payload, and a cut of 8 also removes half of the 4-octet
    // sentinel.
    int32_t cut;              // octets taken off the end
    // The expected outcome, which the test holds the general reader to as well.
    bool accepted;
};

void putUInt16(std::vector<char> &octets, uint16_t value, bool littleEndian) {
    char two[2];
    // The last argument is 1 for big endian and 0 for little endian, the reverse of littleEndian.
    MIGOctets_storeUInt16(two, value, littleEndian ? 0 : 1);
    octets.insert(octets.end(), two, two + 2);
}

// The body after the writer id: the sequence number (0x11, 0x22334455), octets up to the
// offset, the list, then 6 payload octets.
std::vector<char> plainDataBody(const PlainDataCase &c) {
    // The high word comes first in both byte orders; only the octets within each word change.
    std::vector<char> octets(8);
    MIGOctets_storeUInt32(octets.data(), 0x11, c.littleEndian ? 0 : 1);
    MIGOctets_storeUInt32(octets.data() + 4, 0x22334455, c.littleEndian ? 0 : 1);
    // Offsets up to 8 add no filler, so the case with offset 4 has an ordinary body and only the
    // context's offset points into the sequence number.
    if (c.inlineQosOffset > 8) {
        octets.resize((size_t)c.inlineQosOffset, 0);
    }
    if (c.qosList) {
        putUInt16(octets, 0x0070, c.littleEndian);  // a 4-octet parameter
        putUInt16(octets, 4, c.littleEndian);
        octets.insert(octets.end(), {'q', 'o', 's', '!'});
        if (!c.cutSentinel) {
            putUInt16(octets, 0x0001, c.littleEndian);
            putUInt16(octets, 0, c.littleEndian);
        }
    }
    octets.insert(octets.end(), {'p', 'a', 'y', 'l', 'o', 'd'});
    // The cut must not exceed the size, or the unsigned subtraction wraps. Offset 14 gives 14 + 6
    // - 6 = 14 octets, so the offset is exactly the end; offset 15 gives 15 + 6 - 7 = 14, one past
    // it.
    octets.resize(octets.size() - (size_t)c.cut);
    return octets;
}

TEST(ReceivedSampleTest, APlainDataIsReadInPlaceAsTheGeneralReaderReadsIt) {
    const uint8_t Q = MIG_DATA_FLAG_INLINE_QOS;
    const uint8_t D = MIG_DATA_FLAG_DATA;
    const uint8_t K = MIG_DATA_FLAG_KEY;
    const PlainDataCase cases[] = {
        {"data, no inline QoS, little endian", true, D, 8, false, false, 0, true},
        {"data, no inline QoS, big endian", false, D, 8, false, false, 0, true},
        {"inline QoS and data", true, (uint8_t)(Q | D), 8, true, false, 0, true},
        {"inline QoS and data, big endian", false, (uint8_t)(Q | D), 8, true, false, 0, true},
        {"inline QoS and key", true, (uint8_t)(Q | K), 8, true, false, 0, true},
        {"inline QoS only", true, Q, 8, true, false, 6, true},
        {"neither data nor key: the octets after are no payload", true, 0, 8, false, false, 0, true},
        {"inline QoS further on (a longer fixed part)", true, (uint8_t)(Q | D), 16, true, false, 0, true},
        {"offset at the very end, no payload", true, 0, 14, false, false, 6, true},
        {"too short for the sequence number", true, D, 8, false, false, 9, false},
        {"offset into the sequence number", true, D, 4, false, false, 0, false},
        {"offset past the end", true, D, 15, false, false, 7, false},
        {"inline QoS list without its sentinel", true, (uint8_t)(Q | D), 8, true, true, 6, false},
        {"inline QoS list cut short", true, (uint8_t)(Q | D), 8, true, false, 8, false},
    };
    for (const PlainDataCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Exactly the body's size, so that ASan sees any read past it.
        const std::vector<char> octets = plainDataBody(c);
        std::vector<char> body(octets);
        MIGInterpreterContext context = {};
        context.submessageId = MIG_SUBMESSAGE_ID_DATA;
        context.submessageFlags = (uint8_t)(c.flags | (c.littleEndian ? MIG_SUBMESSAGE_FLAG_E : 0));
        context.extraFlags = 0x1234;
        context.readerId = 0x107;
        context.writerId = 0x102;
        context.inlineQosOffset = (uint16_t)c.inlineQosOffset;
        context.remainingLength = (int32_t)body.size();
        context.bodyPosition = body.data();

        COMMENDReceivedData received;
        memset(&received, 0xcd, sizeof(received));
        // Returns null when the DATA is accepted, and otherwise the name of the submessage kind.
        const char *refused = COMMENDReceivedData_read(&received, &context);
        MIGDataSubmessage want;
        memset(&want, 0xcd, sizeof(want));
        const MIGSubmessageBody wholeBody = COMMENDReceivedSample_bodyOf(&context);
        const int wantAccepted = MIGDataSubmessage_deserialize(&want, &wholeBody);
        // Checks the table row against the general reader first, so a wrong expectation is
        // reported as such and not blamed on the in-place reader.
        ASSERT_EQ(wantAccepted == 1, c.accepted) << "the case itself";
        if (!c.accepted) {
            ASSERT_NE(refused, nullptr);
            EXPECT_STREQ(refused, "DATA");
            continue;
        }
        ASSERT_EQ(refused, nullptr);
        const MIGDataSubmessage &got = received.submessage;
        EXPECT_TRUE(sameSn(got.writerSn, want.writerSn));
        // A fixed value beside the comparison, since two readers making the same mistake would
        // still agree with each other.
        EXPECT_TRUE(sameSn(got.writerSn, REDASequenceNumber{0x11, 0x22334455}));
        // Pointers are compared, not contents: both readers must point at the same place in the
        // body, which a copy would not satisfy.
        EXPECT_EQ(got.inlineQos, want.inlineQos);
        EXPECT_EQ(got.inlineQosLength, want.inlineQosLength);
        EXPECT_EQ(got.serializedData, want.serializedData);
        EXPECT_EQ(got.serializedDataLength, want.serializedDataLength);
        EXPECT_EQ(got.extraFlags, want.extraFlags);
        EXPECT_EQ(got.readerId, want.readerId);
        EXPECT_EQ(got.writerId, want.writerId);
        // A plain DATA counts as one sample, and its virtual number is the writer's own sequence
        // number.
        EXPECT_TRUE(sameSn(received.virtualSn, want.writerSn));
        EXPECT_EQ(received.payload, want.serializedData);
        EXPECT_EQ(received.payloadLength, want.serializedDataLength);
        EXPECT_EQ(received.sampleCount, 1);
        EXPECT_STREQ(received.kind, "DATA");
    }
}

}  // namespace
