// The writer's immutable inline QoS, octet for octet in both byte orders and as an independent
// dissector (tshark) reads it inside a DATA submessage, and the reading of received inline QoS
// lists that both reader queues share.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/tests/log_capture.h"
#include "pres/service/ps_local_endpoint.h"
#include "pres/writer/ps_inline_qos.h"
#include "wire/cdr/stream.h"
#include "wire/tests/tshark_capture.h"

namespace prestest {
namespace {

// A reliable writer on "Square" whose every value differs from its neighbours' defaults.
PRESPsServiceWriterRW InlineQos_squareWriter() {
    // Value-initialisation zeroes the fields not set below, so the serialised list depends only on
    // the values named here. Both expected octet tables are worked out from them, so a changed
    // value has to be changed in both tables too.
    PRESPsServiceWriterRW writer{};
    writer.durability.kind = PRES_DURABILITY_TRANSIENT_LOCAL;
    // On the wire the scope takes a whole word and the two flags one octet each, followed by two
    // octets of padding: in little-endian order 01 00 00 00, then 00 01 00 00.
    writer.groupPresentation = {1, 0, 1};  // topic access scope, ordered
    writer.ownershipKind = 1;              // exclusive
    writer.livelinessKind = PRES_LIVELINESS_MANUAL_BY_PARTICIPANT;
    // The second number counts fractions of a second in units of 2^-32, so 0x80000000 is one half
    // and the lease is 10.5 seconds.
    writer.livelinessLeaseDuration = {10, 0x80000000};
    // The flag is not the wire value: 1 is written as reliability kind 2, and 0 as kind 1.
    writer.reliable = 1;
    writer.maxBlockingTime = {0, 0x19999999};  // 100 ms
    writer.destinationOrder.kind = PRES_DESTINATION_ORDER_BY_SOURCE;
    writer.transportPriority = 7;
    return writer;
}

// The list in little-endian order, one parameter a line.
// clang-format off
const std::vector<unsigned char> SQUARE_LITTLE_ENDIAN = {
    0x05, 0x00, 0x0c, 0x00, 0x07, 0x00, 0x00, 0x00, 'S', 'q', 'u', 'a', 'r', 'e', 0x00, 0x00,        // topic name
    0x1d, 0x00, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00,                                                  // durability
    0x21, 0x00, 0x08, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00,                          // presentation
    0x1f, 0x00, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00,                                                  // ownership
    0x1b, 0x00, 0x0c, 0x00, 0x01, 0x00, 0x00, 0x00, 0x0a, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80,  // liveliness
    0x1a, 0x00, 0x0c, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x99, 0x99, 0x99, 0x19,  // reliability
    0x25, 0x00, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00,                                                  // destination order
    0x49, 0x00, 0x04, 0x00, 0x07, 0x00, 0x00, 0x00,                                                  // transport priority
};

// Only the ids, the lengths and the four-octet numbers change order. The name's characters and the
// two presentation flags are single octets and stay where they are. "Square" with its NUL takes 7
// octets and is padded to 8, so its parameter length is 4 + 8 = 12.
const std::vector<unsigned char> SQUARE_BIG_ENDIAN = {
    0x00, 0x05, 0x00, 0x0c, 0x00, 0x00, 0x00, 0x07, 'S', 'q', 'u', 'a', 'r', 'e', 0x00, 0x00,        // topic name
    0x00, 0x1d, 0x00, 0x04, 0x00, 0x00, 0x00, 0x01,                                                  // durability
    0x00, 0x21, 0x00, 0x08, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00,                          // presentation
    0x00, 0x1f, 0x00, 0x04, 0x00, 0x00, 0x00, 0x01,                                                  // ownership
    0x00, 0x1b, 0x00, 0x0c, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x0a, 0x80, 0x00, 0x00, 0x00,  // liveliness
    0x00, 0x1a, 0x00, 0x0c, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x19, 0x99, 0x99, 0x99,  // reliability
    0x00, 0x25, 0x00, 0x04, 0x00, 0x00, 0x00, 0x01,                                                  // destination order
    0x00, 0x49, 0x00, 0x04, 0x00, 0x00, 0x00, 0x07,                                                  // transport priority
};
// clang-format on

std::string InlineQos_hex(const std::vector<unsigned char> &octets) {
    // Groups the octets by four, so that a failed comparison shows which word of the list differs.
    // The octets 00 05 00 0c 00 become "0005000c 00".
    std::string text;
    char two[4];
    for (size_t i = 0; i < octets.size(); ++i) {
        snprintf(two, sizeof(two), "%02x", octets[i]);
        text += (i % 4 == 0 && i != 0 ? " " : "") + std::string(two);
    }
    return text;
}

// The list written for the writer in the byte order; false when the writer refused to write it.
bool InlineQos_serialize(const PRESPsServiceWriterRW &writer, const char *topic, uint8_t byteOrder,
                         std::vector<unsigned char> *out) {
    char buffer[512] = {};
    QAVCdrStream stream{};
    QAVCdrStream_setBuffer(&stream, buffer, sizeof(buffer));
    // The order has to be set before anything is written, because the stream applies it to each
    // number as it goes in.
    QAVCdrStream_setByteOrder(&stream, byteOrder);
    const bool ok = PRESPsWriter_serializeImmutableInlineQosOnStream(&writer, topic, &stream);
    // The stream's position tells how much was written. The output is replaced even when the
    // writer refuses, so the caller never sees a list left from an earlier call.
    out->assign(buffer, buffer + QAVCdrStream_getCurrentPositionOffset(&stream));
    return ok;
}

TEST(PsInlineQosTest, TheWritersImmutableListIsItsQosInTheMessagesByteOrder) {
    const PRESPsServiceWriterRW writer = InlineQos_squareWriter();
    std::vector<unsigned char> little;
    std::vector<unsigned char> big;
    ASSERT_TRUE(InlineQos_serialize(writer, "Square", QAVCdr_LITTLE_ENDIAN, &little));
    ASSERT_TRUE(InlineQos_serialize(writer, "Square", QAVCdr_BIG_ENDIAN, &big));
    EXPECT_EQ(InlineQos_hex(little), InlineQos_hex(SQUARE_LITTLE_ENDIAN));
    EXPECT_EQ(InlineQos_hex(big), InlineQos_hex(SQUARE_BIG_ENDIAN));

    // A best-effort writer says so, with its maximum blocking time all the same.
    PRESPsServiceWriterRW bestEffort = writer;
    // Only the flag changes; the blocking time stays, so the expected list differs from the
    // reliable one in a single octet.
    bestEffort.reliable = 0;
    std::vector<unsigned char> list;
    ASSERT_TRUE(InlineQos_serialize(bestEffort, "Square", QAVCdr_BIG_ENDIAN, &list));
    std::vector<unsigned char> expected = SQUARE_BIG_ENDIAN;
    // The parameters before reliability take 16 + 8 + 12 + 8 + 16 = 60 octets. Then come 4 octets
    // of id and length, and the kind's least significant octet is the last of its four, at index
    // 67.
    expected[60 + 4 + 3] = 0x01;  // the reliability kind's last octet
    EXPECT_EQ(InlineQos_hex(list), InlineQos_hex(expected));
}

// Here the list goes into a buffer held by the writer instead of a caller's stream. Slot 1 of the
// pair points to the octets and slot 0 holds their number, stored as a pointer-sized integer.
TEST(PsInlineQosTest, ThePoolBufferKeepsTheListInHostOrderWithItsLength) {
    PRESPsServiceWriterRW writer = InlineQos_squareWriter();
    char buffer[512];
    // The filling must not be zero, otherwise the check for a zero octet just behind the list
    // would pass without the serialiser having written it.
    memset(buffer, 0xee, sizeof(buffer));  // what an earlier user left in it
    // With the slot filled beforehand, the call can do without a pool, and the null arguments
    // after it suffice.
    writer.inlineQos[1] = buffer;          // a buffer the pool gave already
    ASSERT_TRUE(PRESPsWriter_serializeImmutableInlineQos(&writer, "Square", writer.inlineQos, nullptr, 0,
                                                         nullptr, nullptr, nullptr));
    const std::vector<unsigned char> &host =
        QAVCdr_HOST_BYTE_ORDER == QAVCdr_LITTLE_ENDIAN ? SQUARE_LITTLE_ENDIAN : SQUARE_BIG_ENDIAN;
    // For this writer the length is 92 octets, the sum of the eight parameters with their headers.
    ASSERT_EQ(reinterpret_cast<intptr_t>(writer.inlineQos[0]), (intptr_t)host.size());
    EXPECT_EQ(InlineQos_hex(std::vector<unsigned char>(buffer, buffer + host.size())), InlineQos_hex(host));
    EXPECT_EQ((unsigned char)buffer[host.size()], 0) << "no sentinel: the history closes the list";
}

// Tests both sides of the limit: 255 characters are accepted and 256 are refused. The refusal
// shows in the return value alone, with nothing logged and nothing left in the stream.
TEST(PsInlineQosTest, ATopicNameLongerThanTheLimitIsRefusedQuietly) {
    const PRESPsServiceWriterRW writer = InlineQos_squareWriter();
    const std::string longest(255, 'n');  // 256 octets with its NUL
    std::vector<unsigned char> list;
    EXPECT_TRUE(InlineQos_serialize(writer, longest.c_str(), QAVCdr_LITTLE_ENDIAN, &list));
    // Set up after the accepted call, so that the lines it holds can come only from the refused
    // one.
    LogCapture capture(&QAVLog_g_maskPres);
    EXPECT_FALSE(InlineQos_serialize(writer, (longest + "n").c_str(), QAVCdr_LITTLE_ENDIAN, &list));
    // The list still held the accepted name's octets before this call, so its being empty shows
    // that the refusal left the stream's position at the start.
    EXPECT_TRUE(list.empty());
    EXPECT_TRUE(capture.lines().empty()) << capture.text();
}

// ---- as tshark reads it ----

void InlineQos_put16(std::string *m, uint16_t v, bool big) {
    // Exactly one octet is appended at a time, so the result depends on the flag and not on the
    // byte order of the host.
    m->push_back((char)(big ? v >> 8 : v & 0xff));
    m->push_back((char)(big ? v & 0xff : v >> 8));
}
void InlineQos_put32(std::string *m, uint32_t v, bool big) {
    // Orders the two halves here and leaves the octets within each half to the 16-bit helper.
    // 0x00000102 becomes 02 01 00 00 in little-endian order and 00 00 01 02 in big-endian order.
    InlineQos_put16(m, (uint16_t)(big ? v >> 16 : v & 0xffff), big);
    InlineQos_put16(m, (uint16_t)(big ? v & 0xffff : v >> 16), big);
}

// An RTPS message with one DATA submessage that carries the list (and a sentinel) as its inline
// QoS and no data.
std::string InlineQos_dataMessage(const std::vector<unsigned char> &list, bool big) {
    std::string m = "RTPS";
    m += std::string("\x02\x01\x01\x01", 4);                                   // version, vendor
    m += std::string("\x0a\x0b\x0c\x0d\x01\x02\x03\x04\xca\xfe\xf0\x0d", 12);  // GUID prefix
    // The body is built apart from the message because the submessage header in front of it needs
    // its final length.
    std::string body;
    InlineQos_put16(&body, 0, big);   // extra flags
    // Counted from just behind this field: 4 octets of reader id, 4 of writer id and 8 of sequence
    // number. The list must start exactly there, so a field added in between changes this number.
    InlineQos_put16(&body, 16, big);  // octets to inline QoS
    // Entity ids are sequences of octets, not numbers, so both are written most significant octet
    // first whatever the message's byte order.
    InlineQos_put32(&body, 0, true);  // reader id: any
    InlineQos_put32(&body, 0x00000102, true);
    // A sequence number is a high word followed by a low word, in that sequence in either byte
    // order; only the octets inside each word are swapped.
    InlineQos_put32(&body, 0, big);  // sequence number 1
    InlineQos_put32(&body, 1, big);
    body.append(reinterpret_cast<const char *>(list.data()), list.size());
    InlineQos_put16(&body, 1, big);  // sentinel
    InlineQos_put16(&body, 0, big);
    m.push_back(0x15);                       // DATA
    // Bit 0 says little-endian and bit 1 says that inline QoS is present. Bit 0 must agree with
    // the order used for the body, or the dissector misreads every length. The bits for data and
    // key stay clear, as no payload follows.
    m.push_back((char)(big ? 0x02 : 0x03));  // inline QoS, endianness
    // The length leaves out the submessage's own 4-octet header. With the 92-octet list it is 20 +
    // 92 + 4 = 116.
    InlineQos_put16(&m, (uint16_t)body.size(), big);
    return m + body;
}

// Checks the expected tables themselves against an independent reader, while the first test checks
// the serialiser against the tables. Together they show that what the writer produces means what
// its QoS says.
TEST(PsInlineQosTest, TsharkReadsTheWritersListInBothByteOrders) {
    if (access("/usr/bin/tshark", X_OK) != 0 || access("/usr/bin/timeout", X_OK) != 0) {
        // scripts/setup installs it: under CI a missing tshark is a broken setup, not a skip.
        if (getenv("CI") != nullptr) {
            FAIL() << "tshark is not installed";
        }
        GTEST_SKIP() << "tshark is not installed";
    }
    // The process id keeps test processes that run at the same time from overwriting each other's
    // capture.
    const std::string path = ::testing::TempDir() + "pres_inline_qos_" + std::to_string(getpid()) + ".pcap";
    struct Removal {
        std::string path;
        // A failed ASSERT returns from the test early, so the file is removed by a destructor,
        // which runs on that path too.
        ~Removal() { unlink(path.c_str()); }
    } removal{path};
    {
        // The stream lives in its own block so that it is flushed and closed before tshark opens
        // the file.
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        const std::string pcap = pcapOf({InlineQos_dataMessage(SQUARE_LITTLE_ENDIAN, false),
                                         InlineQos_dataMessage(SQUARE_BIG_ENDIAN, true)});
        file.write(pcap.data(), (std::streamsize)pcap.size());
        ASSERT_TRUE(file.good());
    }
    // The heuristic lets tshark recognise RTPS by its content, whatever UDP port the capture uses.
    // The display filter then keeps only packets that were dissected as RTPS.
    const std::vector<std::string> common = {"-n",       "-r", path,  "--enable-heuristic",
                                             "rtps_udp", "-Y", "rtps"};
    bool ok = false;
    std::vector<std::string> arguments = common;
    arguments.push_back("-V");
    const std::string verbose = runTshark(arguments, &ok);
    ASSERT_TRUE(ok) << verbose;
    // A successful exit is not enough: tshark reports a list it cannot parse in its output, so the
    // full dissection is searched for such reports.
    EXPECT_EQ(verbose.find("Malformed"), std::string::npos) << verbose;
    EXPECT_EQ(verbose.find("Expert Info (Error"), std::string::npos) << verbose;

    arguments = common;
    for (const char *field : {"rtps.param.topicName", "rtps.durability", "rtps.presentation.access_scope",
                              "rtps.presentation.ordered_access", "rtps.ownership", "rtps.liveliness.kind",
                              "rtps.reliability_kind", "rtps.destination_order",
                              "rtps.param.transport_priority", "rtps.param.id"}) {
        arguments.insert(arguments.end(), {"-e", field});
    }
    // A packet has nine parameter ids, sentinel included, which the comma joins into one column,
    // while the bar separates the fields. The two must differ for the columns to stay distinct.
    arguments.insert(arguments.end(), {"-T", "fields", "-E", "separator=|", "-E", "aggregator=,"});
    const std::string fields = runTshark(arguments, &ok);
    ASSERT_TRUE(ok) << fields;
    const std::string line =
        "Square|0x00000001|0x00000001|1|0x00000001|0x00000001|0x00000002|0x00000001|7|"
        "0x0005,0x001d,0x0021,0x001f,0x001b,0x001a,0x0025,0x0049,0x0001\n";
    // One line comes out per packet. The two are equal because the dissector has already undone
    // the byte order.
    EXPECT_EQ(fields, line + line);
}

// ---- reading a received list ----

struct InlineQosListBuilder {
    std::vector<unsigned char> octets;
    // Has to be set before the first parameter is added, since numbers are encoded as they are
    // appended and not converted afterwards.
    bool big = false;
    // Writes the id and length in the list's order but copies the value as given. The caller
    // encodes the value and keeps its size a multiple of four, so that the next header stays
    // aligned.
    InlineQosListBuilder &parameter(uint16_t id, std::vector<unsigned char> value) {
        std::string header;
        InlineQos_put16(&header, id, big);
        InlineQos_put16(&header, (uint16_t)value.size(), big);
        octets.insert(octets.end(), header.begin(), header.end());
        octets.insert(octets.end(), value.begin(), value.end());
        return *this;
    }
    InlineQosListBuilder &word(uint16_t id, uint32_t v) {
        std::string value;
        InlineQos_put32(&value, v, big);
        return parameter(id, std::vector<unsigned char>(value.begin(), value.end()));
    }
    InlineQosListBuilder &sentinel() { return parameter(1, {}); }
};

const unsigned char OWN_SIGNATURE[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// A content filter info value: words result words (the first the bitmap), then the signatures.
std::vector<unsigned char> InlineQos_filterInfo(uint32_t words, uint32_t bitmap,
                                                const std::vector<const unsigned char *> &signatures) {
    // The layout is a word count, the result words, a signature count and 16 octets per signature,
    // in little-endian order throughout. One result word and two signatures make 4 + 4 + 4 + 32 =
    // 44 octets.
    std::string v;
    InlineQos_put32(&v, words, false);
    for (uint32_t i = 0; i < words; ++i) {
        InlineQos_put32(&v, bitmap, false);
    }
    InlineQos_put32(&v, (uint32_t)signatures.size(), false);
    for (const unsigned char *s : signatures) {
        v.append(reinterpret_cast<const char *>(s), 16);
    }
    return std::vector<unsigned char>(v.begin(), v.end());
}

struct InlineQosReadCase {
    const char *name;
    bool keyed;
    std::vector<unsigned char> list;
    PRESInlineQosReadResult result;
    uint32_t presence;
    int32_t filterVerdict;
    bool keyHash;
    const char *logged;  // a line the read logs, or NULL for none
};

// These lists are little-endian, and a bad one need not lose everything. Where the sentinel is
// absent, the parameter that ends at the list's end is not kept but the one before it is, hence
// presence 0x1 alone. In the last case the length claims 0x40 = 64 octets where only 8 are left.
std::vector<InlineQosReadCase> InlineQos_readCases() {
    // Differs from the reader's signature in the first octet. Listed first, it gives the reader's
    // own signature index 1, whose result is the second bit from the top of the bitmap: 0x40000000
    // sets it and passes, 0x80000000 sets only the other signature's bit and fails.
    const unsigned char other[16] = {9};
    const std::vector<unsigned char> keyHash(16, 0x2a);
    return {
        {"a writer's own list is accepted whole", true,
         InlineQosListBuilder().word(0x1d, 1).word(0x1f, 1).word(0x49, 7).sentinel().octets,
         PRES_INLINE_QOS_READ_OK, 0x1 | 0x10 | 0x200, 0, false, nullptr},
        {"a list that ends exactly where its last parameter ends has no sentinel", true,
         InlineQosListBuilder().word(0x1d, 1).word(0x1f, 1).octets, PRES_INLINE_QOS_READ_FAILED, 0x1, 0,
         false, "PRESCstReaderCollator_storeInlineQos:!sentinel not found when deserializing inline params"},
        {"the keyless queue's missing sentinel warning", false, InlineQosListBuilder().word(0x1d, 1).octets,
         PRES_INLINE_QOS_READ_FAILED, 0, 0, false,
         "PRESPsReaderQueue_storeInlineQos:sentinel not found in inline params"},
        {"an unknown vendor parameter is ignored", true,
         InlineQosListBuilder().word(0x8123, 5).sentinel().octets, PRES_INLINE_QOS_READ_OK, 0, 0, false,
         "PRESCstReaderCollator_storeInlineQos:!ignoring unknown inline QoS"},
        {"an unknown parameter the reader must understand drops the sample", true,
         InlineQosListBuilder().word(0xC123, 5).sentinel().octets, PRES_INLINE_QOS_READ_DROP, 0, 0, false,
         "PRESCstReaderCollator_storeInlineQos:!dropping message due to incompatible inline QoS"},
        {"a key hash on a keyless reader is ignored", false,
         InlineQosListBuilder().parameter(0x70, keyHash).sentinel().octets, PRES_INLINE_QOS_READ_OK, 0, 0,
         false, nullptr},
        {"a key hash on a keyed reader is kept", true,
         InlineQosListBuilder().parameter(0x70, keyHash).sentinel().octets, PRES_INLINE_QOS_READ_OK, 0, 0,
         true, nullptr},
        {"a filter result for the reader's own signature: passes", true,
         InlineQosListBuilder()
             .parameter(0x55, InlineQos_filterInfo(1, 0x40000000, {other, OWN_SIGNATURE}))
             .sentinel()
             .octets,
         PRES_INLINE_QOS_READ_OK, 0x2000, PRES_INLINE_QOS_FILTER_VERDICT_PASS, false, nullptr},
        {"a filter result for the reader's own signature: fails", true,
         InlineQosListBuilder()
             .parameter(0x55, InlineQos_filterInfo(1, 0x80000000, {other, OWN_SIGNATURE}))
             .sentinel()
             .octets,
         PRES_INLINE_QOS_READ_OK, 0x2000, PRES_INLINE_QOS_FILTER_VERDICT_FAIL, false, nullptr},
        {"no matching signature leaves the verdict unset", true,
         InlineQosListBuilder()
             .parameter(0x55, InlineQos_filterInfo(1, 0xffffffff, {other}))
             .sentinel()
             .octets,
         PRES_INLINE_QOS_READ_OK, 0x2000, PRES_INLINE_QOS_FILTER_VERDICT_UNSET, false, nullptr},
        {"two filter result words fail the list, and the rest is still read", true,
         InlineQosListBuilder()
             .parameter(0x55, InlineQos_filterInfo(2, 0xffffffff, {OWN_SIGNATURE}))
             .word(0x1d, 1)
             .sentinel()
             .octets,
         PRES_INLINE_QOS_READ_FAILED, 0x2000 | 0x1, PRES_INLINE_QOS_FILTER_VERDICT_UNSET, false, nullptr},
        {"a length past the list's end is no sentinel",
         true,
         {0x1d, 0x00, 0x40, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00},
         PRES_INLINE_QOS_READ_FAILED,
         0,
         0,
         false,
         nullptr},
    };
}

TEST(PsInlineQosTest, ReceivedListsAreReadAsTheQueuesNeedThem) {
    for (const InlineQosReadCase &c : InlineQos_readCases()) {
        SCOPED_TRACE(c.name);
        // Created anew for each case, so a line logged by an earlier list cannot satisfy a later
        // one.
        LogCapture capture(&QAVLog_g_maskPres);
        PRESInlineQosValues values{};
        const PRESInlineQosReader reader = {c.keyed, OWN_SIGNATURE};
        EXPECT_EQ(PRESInlineQos_read(&values, reader, c.list.data(), (int32_t)c.list.size(), false),
                  c.result);
        EXPECT_EQ(values.presence, c.presence);
        EXPECT_EQ(values.filterVerdict, c.filterVerdict);
        // The key hash has an indicator of its own: the case that keeps one still expects a
        // presence mask of 0.
        EXPECT_EQ(values.keyHashPresent != 0, c.keyHash);
        if (c.logged != nullptr) {
            // The newline ties the match to the end of the logged line, so a longer message with
            // the same beginning does not count.
            EXPECT_TRUE(capture.contains(std::string(c.logged) + "\n")) << capture.text();
        }
    }
}

TEST(PsInlineQosTest, ValuesAreReadInTheMessagesByteOrderAndShortOnesAreSkipped) {
    for (const bool big : {false, true}) {
        SCOPED_TRACE(big ? "big-endian" : "little-endian");
        InlineQosListBuilder list;
        list.big = big;
        std::string lifespan;
        // Seconds, then the fraction in units of 2^-32: 3.5 seconds in all.
        InlineQos_put32(&lifespan, 3, big);
        InlineQos_put32(&lifespan, 0x80000000, big);
        std::string coherent;
        InlineQos_put32(&coherent, 0, big);
        InlineQos_put32(&coherent, 42, big);
        // Status info is given as the same four octets in both rounds, unlike the values encoded
        // with the flag, so it must read as 3 either way. The deadline gets 4 octets where seconds
        // and fraction need 8.
        list.word(0x06, 9)
            .parameter(0x2b, std::vector<unsigned char>(lifespan.begin(), lifespan.end()))
            .parameter(0x56, std::vector<unsigned char>(coherent.begin(), coherent.end()))
            .parameter(0x71, {0, 0, 0, 3})
            .parameter(0x23, {1, 2, 3, 4})  // a deadline too short to be one
            .sentinel();
        PRESInlineQosValues values{};
        // A preset that no octet of the list could produce, so that a deadline left alone can be
        // told from one that was read or cleared.
        values.deadline = {77, 77};
        // No signature is needed here, because the list carries no content filter info to match
        // against one.
        ASSERT_EQ(PRESInlineQos_read(&values, {true, nullptr}, list.octets.data(),
                                     (int32_t)list.octets.size(), big),
                  PRES_INLINE_QOS_READ_OK);
        EXPECT_EQ(values.ownershipStrength, 9);
        EXPECT_EQ(values.lifespan.sec, 3);
        EXPECT_EQ(values.lifespan.frac, 0x80000000u);
        EXPECT_EQ(values.coherentSetSn.low, 42u);
        EXPECT_EQ(values.statusInfo, 3u) << "status info is most significant first in either order";
        EXPECT_EQ(values.deadline.sec, 77) << "a value that does not fit is not read";
        EXPECT_EQ(values.presence, 0x20u | 0x400u | 0x1000u | 0x4u);
    }
}

}  // namespace
}  // namespace prestest
