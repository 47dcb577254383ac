/*
 * Checks how the message interpreter judges a header, walks the submessages behind it and hands
 * them to registered listeners, using messages built octet by octet. A test registers listeners
 * with listen(), passes a message to parse(), and then compares the recorded calls, the statistics
 * counters and the captured log lines. Registrations and counters last for the whole test, so
 * loops clear the calls before each message and compare counters with a value read beforehand. The
 * later tests cover shutdown and deletion, the listener that is told who sent a message, and
 * several threads parsing while registrations change.
 */
#include "wire/mig/interpreter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/tests/log_capture.h"
#include "platform/tests/thread_join_guard.h"
#include "wire/tests/mig_interpreter_fixture.h"

namespace {

// OWN is the participant the interpreter stands for: a context's destination is this prefix unless
// an INFO_DST names another. REMOTE appears in the expected log lines as
// C0A80001.00001234.00000001, so changing its words means changing those strings too.
const MIGGuidPrefix OWN = {0x0A0B0C0D, 0x0E0F1011, 0x12131415};
const MIGGuidPrefix REMOTE = {0xC0A80001, 0x00001234, 0x00000001};
const MIGGuidPrefix OTHER = {0xDEADBEEF, 0x00000001, 0x00000002};
// In a listener's key a prefix of three zero words matches a source participant that has no
// registration of its own for the same pair of entities.
const MIGGuidPrefix ANY = {0, 0, 0};

// Ids whose names start with REMOTE belong to the sending side, the others to the interpreter's
// side. READER_A, READER_B and READER_C rise in value, and the test of reader id zero depends on
// that order.
constexpr MIGEntityId REMOTE_WRITER = 0x00000102;
constexpr MIGEntityId REMOTE_READER = 0x00000407;
constexpr MIGEntityId READER_A = 0x00000107;
constexpr MIGEntityId READER_B = 0x00000207;
constexpr MIGEntityId READER_C = 0x00000307;
constexpr MIGEntityId LOCAL_WRITER = 0x00000402;

// Used as EXPECT_TRUE(a == b), because EXPECT_EQ would look for the operator from inside gtest's
// templates, where one declared in this unnamed namespace is not found for a type declared outside
// it.
bool operator==(const MIGGuidPrefix &a, const MIGGuidPrefix &b) {
    return a.hostId == b.hostId && a.appId == b.appId && a.instanceId == b.instanceId;
}

// Copies the octets into a vector so that EXPECT_EQ can compare whole addresses and print both on
// a mismatch. The length comes from sizeof, so octets has to stay an array and not become a
// pointer.
std::vector<uint8_t> octetsOf(const QAVNetioAddress &address) {
    return std::vector<uint8_t>(address.octets, address.octets + sizeof(address.octets));
}

// Adds only a dump of the fixture's last message; registering, parsing and recording calls are
// inherited.
class MIGInterpreterTest : public MIGInterpreterFixture {
protected:
    // A hex dump of the last parsed message with the octet at mark flagged, for failures.
    std::string dump(size_t mark = SIZE_MAX) const {
        // The default mark of SIZE_MAX can't be an index into a message, so a plain dump() points
        // at no octet.
        return CdrTest_hexDump(reinterpret_cast<const uint8_t *>(message.data()), message.size(), mark);
    }
};

// ---- header ----

TEST_F(MIGInterpreterTest, HeaderIsCheckedBeforeAnySubmessage) {
    // The listener would take the HEARTBEAT of each case, so an empty call list shows that the
    // header stopped the message and not that nobody was registered.
    ASSERT_TRUE(listen("A", ANY, REMOTE_WRITER, READER_A));
    struct Case {
        const char *name;
        size_t offset;  // octet of the header changed, or the length cut to this when cut
        uint8_t value;
        bool cut;
        const char *logLine;
        // A pointer to member lets each row name the counter it expects to rise, so one loop body
        // serves all the kinds of refusal.
        std::atomic<int32_t> MIGInterpreterStatistics::*counter;
    };
    // The uncut message has 52 octets: 20 of header, then a HEARTBEAT of 4 + 28. Offset 3 is the
    // last letter of the protocol name, 4 the major version and 5 the minor one. Changing octet 4
    // to 3 therefore gives version 3.1, and changing octet 5 to 0 gives 2.0.
    const Case cases[] = {
        {"19 octets", 19, 0, true,
         "refused message: 19 octets, shorter than the 20 of an RTPS header (0 more refused unlogged)\n",
         &MIGInterpreterStatistics::shortMessageCount},
        {"empty", 0, 0, true,
         "refused message: 0 octets, shorter than the 20 of an RTPS header (0 more refused unlogged)\n",
         &MIGInterpreterStatistics::shortMessageCount},
        {"not RTPS", 3, 'X', false,
         "refused message: 52 octets that do not start with RTPS (0 more refused unlogged)\n",
         &MIGInterpreterStatistics::notRtpsMessageCount},
        {"version 1.1", 4, 1, false,
         "refused message from C0A80001.00001234.00000001: protocol version 1.1 (0 more refused unlogged)\n",
         &MIGInterpreterStatistics::badVersionCount},
        {"version 3.1", 4, 3, false,
         "refused message from C0A80001.00001234.00000001: protocol version 3.1 (0 more refused unlogged)\n",
         &MIGInterpreterStatistics::badVersionCount},
        {"version 2.0", 5, 0, false,
         "refused message from C0A80001.00001234.00000001: protocol version 2.0 (0 more refused unlogged)\n",
         &MIGInterpreterStatistics::badVersionCount},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log(&QAVLog_g_maskMig, QAVLog_LEVEL_ERROR | QAVLog_LEVEL_WARNING);
        MIGTestMessageBuilder builder;
        builder.header(REMOTE).heartbeat(0, REMOTE_WRITER);
        std::vector<char> octets = builder.message();
        // Cutting to offset 0 leaves an empty message, which must be refused by its length before
        // any header octet is read.
        if (c.cut) {
            octets.resize(c.offset);
        } else {
            octets[c.offset] = (char)c.value;
        }
        // Several rows share a counter (two use shortMessageCount, three badVersionCount), so the
        // check is for a rise of one and not for a total.
        const int32_t before = (interpreter->statistics.*c.counter).load();
        calls.clear();
        parse(octets);
        EXPECT_TRUE(calls.empty());
        EXPECT_EQ((interpreter->statistics.*c.counter).load(), before + 1);
        // This counter has to stay at 0 through all the cases: a message refused at its header
        // doesn't count as walked.
        EXPECT_EQ(interpreter->statistics.walkedMessageCount.load(), 0);
        EXPECT_TRUE(log.contains(std::string("MIGInterpreter_parse:") + c.logLine)) << log.text();
    }
}

TEST_F(MIGInterpreterTest, HeaderOnlyMessageIsWalkedAndAnyMinorVersionAndVendorAreAccepted) {
    ASSERT_TRUE(listen("A", ANY, REMOTE_WRITER, READER_A));
    // Twenty octets are a complete message: there is nothing to deliver, yet it counts as walked.
    parse(MIGTestMessageBuilder().header(REMOTE));
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(interpreter->statistics.walkedMessageCount.load(), 1);

    // Minor version 5 passes here, whereas the header test above has 2.0 refused. The version and
    // vendor are handed to the listener as they were received.
    parse(MIGTestMessageBuilder().header(REMOTE, 0x0205, 0x0110).heartbeat(0, REMOTE_WRITER));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].context.sourceProtocolVersion, 0x0205);
    EXPECT_EQ(calls[0].context.sourceVendorId, 0x0110);
    EXPECT_TRUE(calls[0].context.sourceGuidPrefix == REMOTE);
    // No INFO_DST came before the HEARTBEAT, so the destination is the interpreter's own prefix.
    EXPECT_TRUE(calls[0].context.destinationGuidPrefix == OWN);
    EXPECT_EQ(interpreter->statistics.walkedMessageCount.load(), 2);
}

// ---- the octets of two submessages, field by field, in both byte orders ----

TEST_F(MIGInterpreterTest, OctetTablesInBothByteOrdersReachTheListenerWithTheSameFields) {
    ASSERT_TRUE(listen("reader A", ANY, REMOTE_WRITER, READER_A));
    // The header has no byte order flag: its numbers are big-endian in both runs, and these twelve
    // prefix octets spell REMOTE.
    const std::vector<uint8_t> header = {
        'R',  'T',  'P',  'S',   // protocol
        0x02, 0x01,              // version 2.1
        0x01, 0x10,              // vendor
        0xC0, 0xA8, 0x00, 0x01,  // host id
        0x00, 0x00, 0x12, 0x34,  // app id
        0x00, 0x00, 0x00, 0x01,  // instance id
    };
    // Both lengths of 28 can be added up from the rows. DATA has 2 + 2 + 4 + 4 + 8 + 4 + 4 octets,
    // and HEARTBEAT has 4 + 4 + 8 + 8 + 4. octetsToInlineQos counts from just after its own field,
    // so 16 passes the two ids and the sequence number.
    const std::vector<uint8_t> littleEndian = {
        0x15, 0x05, 0x1c, 0x00,  // DATA, E | data, octetsToNextHeader 28
        0x12, 0x34,              // extra flags, always big-endian
        0x10, 0x00,              // octetsToInlineQos 16
        0x00, 0x00, 0x01, 0x07,  // reader id, always big-endian
        0x00, 0x00, 0x01, 0x02,  // writer id
        0x00, 0x00, 0x00, 0x00,  // writer sn high
        0x2a, 0x00, 0x00, 0x00,  // writer sn low 42
        0x00, 0x01, 0x00, 0x00,  // encapsulation CDR little-endian
        0x61, 0x62, 0x63, 0x64,  // payload
        0x07, 0x01, 0x1c, 0x00,  // HEARTBEAT, E, 28
        0x00, 0x00, 0x00, 0x00,  // reader id 0: every local reader
        0x00, 0x00, 0x01, 0x02,  // writer id
        0x00, 0x00, 0x00, 0x00,  // first sn high
        0x01, 0x00, 0x00, 0x00,  // first sn low
        0x00, 0x00, 0x00, 0x00,  // last sn high
        0x05, 0x00, 0x00, 0x00,  // last sn low
        0x07, 0x00, 0x00, 0x00,  // count
    };
    // The same two submessages with the E flag clear. Only the lengths, octetsToInlineQos, the
    // sequence numbers and the count change their octet order; the extra flags, the entity ids and
    // the encapsulation are the same octets as above.
    const std::vector<uint8_t> bigEndian = {
        0x15, 0x04, 0x00, 0x1c,  // DATA, data, octetsToNextHeader 28
        0x12, 0x34,              // extra flags
        0x00, 0x10,              // octetsToInlineQos 16
        0x00, 0x00, 0x01, 0x07,  // reader id
        0x00, 0x00, 0x01, 0x02,  // writer id
        0x00, 0x00, 0x00, 0x00,  // writer sn high
        0x00, 0x00, 0x00, 0x2a,  // writer sn low 42
        0x00, 0x01, 0x00, 0x00,  // encapsulation
        0x61, 0x62, 0x63, 0x64,  // payload
        0x07, 0x00, 0x00, 0x1c,  // HEARTBEAT, 28
        0x00, 0x00, 0x00, 0x00,  // reader id 0
        0x00, 0x00, 0x01, 0x02,  // writer id
        0x00, 0x00, 0x00, 0x00,  // first sn high
        0x00, 0x00, 0x00, 0x01,  // first sn low
        0x00, 0x00, 0x00, 0x00,  // last sn high
        0x00, 0x00, 0x00, 0x05,  // last sn low
        0x00, 0x00, 0x00, 0x07,  // count
    };
    // Holds a copy of the calls from each run, since calls is cleared before the second one.
    std::vector<std::vector<MIGTestCall>> seen;
    for (const std::vector<uint8_t> *submessages : {&littleEndian, &bigEndian}) {
        calls.clear();
        parse(MIGTestMessageBuilder().octets(header).octets(*submessages));
        // This must be an ASSERT: the checks below index the first and second call of each run.
        ASSERT_EQ(calls.size(), 2u) << dump();
        seen.push_back(calls);
    }
    for (const std::vector<MIGTestCall> &c : seen) {
        const MIGInterpreterContext &data = c[0].context;
        EXPECT_EQ(data.submessageId, MIG_SUBMESSAGE_ID_DATA);
        EXPECT_EQ(data.extraFlags, 0x1234);
        // octetsToInlineQos is 16 and the two ids take 8 of it, which leaves 8 counted from where
        // the listener's body starts.
        EXPECT_EQ(data.inlineQosOffset, 8);  // counted from the body position: after the writer sn
        EXPECT_EQ(data.readerId, READER_A);
        EXPECT_EQ(data.writerId, REMOTE_WRITER);
        // Of the 28 octets, the extra flags, octetsToInlineQos and the two ids take 12, so 16
        // remain: the sequence number, the encapsulation and the payload.
        EXPECT_EQ(data.remainingLength, 16);
        // The body starts after the 20-octet message header, the 4-octet submessage header and the
        // 12 octets already read.
        EXPECT_EQ(c[0].bodyOffset, 20 + 16);
        EXPECT_EQ(std::string(c[0].body.end() - 4, c[0].body.end()), "abcd");
        const MIGInterpreterContext &heartbeat = c[1].context;
        EXPECT_EQ(heartbeat.submessageId, MIG_SUBMESSAGE_ID_HEARTBEAT);
        EXPECT_EQ(heartbeat.readerId, 0u);
        EXPECT_EQ(heartbeat.writerId, REMOTE_WRITER);
        EXPECT_EQ(heartbeat.remainingLength, 20);
        // Here the whole DATA (4 + 28 = 32) lies in between, then 4 octets of submessage header
        // and 8 of ids, which gives 64.
        EXPECT_EQ(c[1].bodyOffset, 20 + 32 + 12);
        EXPECT_EQ(c[1].receptionTime.sec, receptionTime.sec);
        EXPECT_EQ(c[1].receptionTime.frac, receptionTime.frac);
    }
    // The flags reach the listener unchanged, and the E bit in them is what tells it how to read
    // the rest of the body.
    EXPECT_EQ(seen[0][0].context.submessageFlags, 0x05);
    EXPECT_EQ(seen[1][0].context.submessageFlags, 0x04);
    // The listener reads its body in the submessage's order with the services' readers.
    for (const std::vector<MIGTestCall> &c : seen) {
        const MIGInterpreterContext &hb = c[1].context;
        // Rebuilds the reader's input from the recorded context and the recorded body octets. The
        // flags have to be carried along, because the deserializer needs the E bit to get 5 and 7
        // out of both tables.
        MIGSubmessageBody body = {(uint8_t)hb.submessageId,
                                  hb.submessageFlags,
                                  hb.extraFlags,
                                  hb.inlineQosOffset,
                                  hb.readerId,
                                  hb.writerId,
                                  (const char *)c[1].body.data(),
                                  hb.remainingLength};
        MIGHeartbeatSubmessage heartbeat = {};
        ASSERT_EQ(MIGHeartbeatSubmessage_deserialize(&heartbeat, &body), 1);
        EXPECT_EQ(heartbeat.lastSn.low, 5u);
        EXPECT_EQ(heartbeat.count, 7);
    }
}

// ---- INFO submessages ----

TEST_F(MIGInterpreterTest, InfoTimestampSetsAndInvalidatesTheSourceTimestamp) {
    ASSERT_TRUE(listen("A", ANY, REMOTE_WRITER, READER_A));
    // Each HEARTBEAT is a probe of the state at its place in the message: before any timestamp,
    // after a little-endian one, after a big-endian one, and after the invalidation.
    parse(MIGTestMessageBuilder()
              .header(REMOTE)
              .heartbeat(0, REMOTE_WRITER)
              .infoTs(100, 0x40000000, MIG_TEST_LITTLE_ENDIAN)
              .heartbeat(0, REMOTE_WRITER)
              .infoTs(200, 0x20000000, MIG_TEST_BIG_ENDIAN)
              .heartbeat(0, REMOTE_WRITER)
              .infoTsInvalidate()
              .heartbeat(0, REMOTE_WRITER));
    ASSERT_EQ(calls.size(), 4u) << dump();
    EXPECT_EQ(calls[0].context.timestampValid, 0);
    EXPECT_EQ(calls[1].context.timestampValid, 1);
    EXPECT_EQ(calls[1].context.sourceTimestamp.sec, 100);
    // The fraction is passed on as the raw 32-bit value, in units of 2^-32 seconds, so 0x40000000
    // is a quarter of a second.
    EXPECT_EQ(calls[1].context.sourceTimestamp.frac, 0x40000000u);
    EXPECT_EQ(calls[2].context.sourceTimestamp.sec, 200);
    EXPECT_EQ(calls[2].context.sourceTimestamp.frac, 0x20000000u);
    EXPECT_EQ(calls[3].context.timestampValid, 0);
    // The invalidating INFO_TS carries no timestamp but is counted like the other two.
    EXPECT_EQ(interpreter->statistics.submessageCount[MIG_SUBMESSAGE_ID_INFO_TS].load(), 3);
    EXPECT_EQ(interpreter->statistics.submessageCount[MIG_SUBMESSAGE_ID_HEARTBEAT].load(), 4);

    // Invalidate with a length of 8: the 8 octets are skipped, the walk goes on after them.
    calls.clear();
    // The first INFO_TS makes the timestamp valid, so the 0 below can only come from the second.
    // If the second one's 8 octets weren't skipped, they would be read as the next submessage
    // header and the HEARTBEAT would be lost.
    parse(MIGTestMessageBuilder()
              .header(REMOTE)
              .infoTs(1, 1)
              .submessage(MIG_SUBMESSAGE_ID_INFO_TS, MIG_SUBMESSAGE_FLAG_E | MIG_INFO_TS_FLAG_INVALIDATE,
                          {1, 2, 3, 4, 5, 6, 7, 8})
              .heartbeat(0, REMOTE_WRITER));
    ASSERT_EQ(calls.size(), 1u) << dump();
    EXPECT_EQ(calls[0].context.timestampValid, 0);
}

TEST_F(MIGInterpreterTest, InfoSourceReplacesTheSourceAndForgetsTimestampAndReplyLocators) {
    // Registered for any source, because after the INFO_SRC the HEARTBEAT counts as coming from
    // OTHER and not from the header's REMOTE.
    ASSERT_TRUE(listen("any", ANY, REMOTE_WRITER, READER_A));
    const std::vector<uint8_t> infoSource = {
        0x01, 0x00, 0x00, 0x7f,  // unicast reply address 127.0.0.1 as a little-endian word
        0x02, 0x00,              // version 2.0: accepted here
        0x01, 0x10,              // vendor
        0xDE, 0xAD, 0xBE, 0xEF,  // host id
        0x00, 0x00, 0x00, 0x01,  // app id
        0x00, 0x00, 0x00, 0x02,  // instance id
    };
    parse(MIGTestMessageBuilder()
              .header(REMOTE)
              .infoTs(5, 0)
              .submessage(
                  MIG_SUBMESSAGE_ID_INFO_REPLY_IP4, MIG_SUBMESSAGE_FLAG_E | MIG_INFO_REPLY_FLAG_MULTICAST,
                  {0x02, 0x00, 0x00, 0x0a, 0xe8, 0x1c, 0, 0, 0x01, 0x00, 0xff, 0xef, 0xe9, 0x1c, 0, 0})
              .submessage(MIG_SUBMESSAGE_ID_INFO_SRC, MIG_SUBMESSAGE_FLAG_E, infoSource)
              .heartbeat(0, REMOTE_WRITER));
    ASSERT_EQ(calls.size(), 1u) << dump();
    const MIGInterpreterContext &c = calls[0].context;
    EXPECT_TRUE(c.sourceGuidPrefix == OTHER);
    EXPECT_EQ(c.sourceProtocolVersion, 0x0200);
    EXPECT_EQ(c.sourceVendorId, 0x0110);
    EXPECT_EQ(c.timestampValid, 0);
    // An IPv4 address takes the last 4 of the 16 octets, after 12 zeros.
    EXPECT_EQ(octetsOf(c.unicastReplyAddress),
              (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 127, 0, 0, 1}));
    // INFO_SRC carries an address but no port, so the 7400 learnt earlier must not stay paired
    // with the new address.
    EXPECT_EQ(c.unicastReplyPort, 0u);
    EXPECT_EQ(octetsOf(c.multicastReplyAddress), std::vector<uint8_t>(16, 0));
    EXPECT_EQ(c.multicastReplyPort, 0u);

    // A version outside 2.x stops the walk.
    calls.clear();
    std::vector<uint8_t> version3 = infoSource;
    // Index 4 is the major version, just behind the 4-octet reply address. The minor octet stays
    // 0, hence "3.0" in the log line.
    version3[4] = 3;
    LogCapture log(&QAVLog_g_maskMig, QAVLog_LEVEL_ERROR);
    parse(MIGTestMessageBuilder()
              .header(REMOTE)
              .heartbeat(0, REMOTE_WRITER)
              .submessage(MIG_SUBMESSAGE_ID_INFO_SRC, MIG_SUBMESSAGE_FLAG_E, version3)
              .heartbeat(0, REMOTE_WRITER));
    // Only the HEARTBEAT before the refused INFO_SRC is delivered; calls made before a refusal are
    // not taken back.
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_EQ(interpreter->statistics.badVersionCount.load(), 1);
    // The line names the prefix found inside the INFO_SRC, which is OTHER, and not the sender in
    // the message header.
    EXPECT_TRUE(
        log.contains("MIGInterpreter_parse:refused INFO_SRC from DEADBEEF.00000001.00000002: protocol "
                     "version 3.0 (0 more refused unlogged)\n"))
        << log.text();
}

TEST_F(MIGInterpreterTest, InfoReplyLocatorsKeepTheKnownUnicastAddressWhenGivenZero) {
    ASSERT_TRUE(listen("A", ANY, REMOTE_WRITER, READER_A));
    // Three reply submessages, each followed by a HEARTBEAT that records the locators in force.
    // The second has flags 0, so it is big-endian and has no multicast part. The third uses the
    // longer form, whose 32 octets are 16 of address, 4 of port and 12 unused here.
    parse(MIGTestMessageBuilder()
              .header(REMOTE)
              .submessage(MIG_SUBMESSAGE_ID_INFO_REPLY_IP4,
                          MIG_SUBMESSAGE_FLAG_E | MIG_INFO_REPLY_FLAG_MULTICAST,
                          {
                              0x02, 0x00, 0x00, 0x0a,  // unicast 10.0.0.2 as a little-endian word
                              0xe8, 0x1c, 0x00, 0x00,  // port 7400
                              0x01, 0x00, 0xff, 0xef,  // multicast 239.255.0.1
                              0xe9, 0x1c, 0x00, 0x00,  // port 7401
                          })
              .heartbeat(0, REMOTE_WRITER)
              .submessage(MIG_SUBMESSAGE_ID_INFO_REPLY_IP4, 0x00,
                          {
                              0x00, 0x00, 0x00, 0x00,  // unicast address zero: the known one stays
                              0x00, 0x00, 0x1d, 0x4c,  // big-endian port 7500
                          })
              .heartbeat(0, REMOTE_WRITER)
              .submessage(
                  MIG_SUBMESSAGE_ID_INFO_REPLY, MIG_SUBMESSAGE_FLAG_E,
                  {
                      0x01, 0x00, 0x00, 0x00, 0, 0, 0,    0,                 // a 128-bit value little-endian:
                      0,    0,    0,    0,    0, 0, 0x80, 0xfe,              // fe80::1
                      0x10, 0x27, 0x00, 0x00,                                // port 10000
                      0,    0,    0,    0,    0, 0, 0,    0,    0, 0, 0, 0,  // room of the 32-octet locator
                  })
              .heartbeat(0, REMOTE_WRITER));
    ASSERT_EQ(calls.size(), 3u) << dump();
    const std::vector<uint8_t> tenDotTwo = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10, 0, 0, 2};
    EXPECT_EQ(octetsOf(calls[0].context.unicastReplyAddress), tenDotTwo);
    EXPECT_EQ(calls[0].context.unicastReplyPort, 7400u);
    EXPECT_EQ(octetsOf(calls[0].context.multicastReplyAddress),
              (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 239, 255, 0, 1}));
    EXPECT_EQ(calls[0].context.multicastReplyPort, 7401u);
    EXPECT_EQ(octetsOf(calls[1].context.unicastReplyAddress), tenDotTwo);
    EXPECT_EQ(calls[1].context.unicastReplyPort, 7500u);
    // A reply submessage without the multicast flag clears the multicast locator set by the one
    // before it.
    EXPECT_EQ(octetsOf(calls[1].context.multicastReplyAddress), std::vector<uint8_t>(16, 0));
    EXPECT_EQ(calls[1].context.multicastReplyPort, 0u);
    // The 16 address octets arrive as one little-endian value and are reversed as a whole, so the
    // leading 0x01 ends up last.
    EXPECT_EQ(octetsOf(calls[2].context.unicastReplyAddress),
              (std::vector<uint8_t>{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(calls[2].context.unicastReplyPort, 10000u);
}

TEST_F(MIGInterpreterTest, InfoDestinationForAnotherParticipantSuppressesDispatchUntilOneNamesUs) {
    ASSERT_TRUE(listen("A", ANY, REMOTE_WRITER, READER_A));
    // The HEARTBEATs carry counts 1 to 4, so the recorded bodies show which of them got through.
    // Count 2 and the DATA stand behind an INFO_DST for OTHER and must be missing, although
    // READER_A has a listener that would take both.
    parse(MIGTestMessageBuilder()
              .header(REMOTE)
              .heartbeat(0, REMOTE_WRITER, MIG_TEST_LITTLE_ENDIAN, 1)
              .infoDst(OTHER)
              .heartbeat(0, REMOTE_WRITER, MIG_TEST_LITTLE_ENDIAN, 2)
              .data(READER_A, REMOTE_WRITER)
              .infoDst(MIGGuidPrefix{0, OWN.appId, 0}, MIG_TEST_BIG_ENDIAN)  // zero words: our own
              .heartbeat(0, REMOTE_WRITER, MIG_TEST_LITTLE_ENDIAN, 3)
              .infoDst(OWN)
              .heartbeat(0, REMOTE_WRITER, MIG_TEST_LITTLE_ENDIAN, 4));
    ASSERT_EQ(calls.size(), 3u) << dump();
    EXPECT_EQ(calls[0].body.back(), 0u);  // count 1, little-endian: last octet 0
    // The body starts after the two ids: 8 octets of first sequence number, 8 of last, then the
    // count. Index 16 is thus the count's lowest octet in little-endian order.
    EXPECT_EQ(calls[0].body[16], 1u);
    EXPECT_EQ(calls[1].body[16], 3u);
    EXPECT_EQ(calls[2].body[16], 4u);
    // The listener sees the completed prefix: the zero host and instance words of the INFO_DST
    // have been filled from OWN.
    EXPECT_TRUE(calls[1].context.destinationGuidPrefix == OWN);
    // Submessages for another participant are passed over, not refused, so the message still
    // counts as walked to its end.
    EXPECT_EQ(interpreter->statistics.walkedMessageCount.load(), 1);
}

// ---- dispatch ----

TEST_F(MIGInterpreterTest, EntitySubmessagesReachTheListenerOfTheirEndpointPair) {
    // The entity ids given to listen() are the remote one first, then the local one, while the
    // builder's data() and ack() take the reader first, then the writer. The two orders agree only
    // for kinds that a reader sends.
    ASSERT_TRUE(listen("exact A", REMOTE, REMOTE_WRITER, READER_A));
    ASSERT_TRUE(listen("any A", ANY, REMOTE_WRITER, READER_A));  // shadowed by the exact one
    ASSERT_TRUE(listen("any B", ANY, REMOTE_WRITER, READER_B));
    ASSERT_TRUE(listen("other C", OTHER, REMOTE_WRITER, READER_C));
    ASSERT_TRUE(listen("writer", REMOTE, REMOTE_READER, LOCAL_WRITER));
    parse(MIGTestMessageBuilder()
              .header(REMOTE)
              .data(READER_A, REMOTE_WRITER)
              .data(READER_B, REMOTE_WRITER)          // only registered for any participant
              .data(READER_C, REMOTE_WRITER)          // registered for another participant only
              .ack(REMOTE_READER, LOCAL_WRITER)       // remote is the reader, local the writer
              .ack(LOCAL_WRITER, REMOTE_READER)       // the reverse pair: nobody
              .nackFrag(REMOTE_READER, LOCAL_WRITER)  // also remote reader, local writer
              .nackFrag(LOCAL_WRITER, REMOTE_READER)  // nobody
              .heartbeat(READER_A, 0x00000902));      // unknown writer
    // Four of the eight submessages are delivered. "any A" is absent because a registration for
    // the exact source hides the one for any source, so READER_A is called once and not twice.
    ASSERT_EQ(listenerNames(), (std::vector<std::string>{"exact A", "any B", "writer", "writer"})) << dump();
    for (size_t i : {2, 3}) {
        EXPECT_EQ(calls[i].context.submessageId,
                  i == 2 ? MIG_SUBMESSAGE_ID_ACK : MIG_SUBMESSAGE_ID_NACK_FRAG);
        // The context keeps the roles as sent: readerId is the reader even where the reader is the
        // remote side and the lookup used it as the remote entity.
        EXPECT_EQ(calls[i].context.readerId, REMOTE_READER);
        EXPECT_EQ(calls[i].context.writerId, LOCAL_WRITER);
        EXPECT_TRUE(readsAsItsKind(calls[i]));
    }
    EXPECT_EQ(interpreter->statistics.walkedMessageCount.load(), 1);
}

TEST_F(MIGInterpreterTest, ReaderIdZeroReachesEveryLocalReaderOfTheWriterInEntityOrder) {
    // Registered out of order on purpose (C, C, A, B), so the order A, B, C below can't come from
    // the order of registration.
    ASSERT_TRUE(listen("any C", ANY, REMOTE_WRITER, READER_C));
    ASSERT_TRUE(listen("exact C", REMOTE, REMOTE_WRITER, READER_C));
    ASSERT_TRUE(listen("exact A", REMOTE, REMOTE_WRITER, READER_A));
    ASSERT_TRUE(listen("other writer", REMOTE, 0x00000202, READER_B));
    ASSERT_TRUE(listen("exact B", REMOTE, REMOTE_WRITER, READER_B));
    parse(MIGTestMessageBuilder().header(REMOTE).heartbeat(0, REMOTE_WRITER));
    // There is one call per local reader. "exact C" replaces "any C" as it would for an addressed
    // submessage, and READER_B's listener for writer 0x00000202 is left out.
    EXPECT_EQ(listenerNames(), (std::vector<std::string>{"exact A", "exact B", "exact C"}));

    // A participant with no registration of its own reaches those registered for any.
    calls.clear();
    ASSERT_TRUE(listen("any A", ANY, REMOTE_WRITER, READER_A));
    // The registrations for REMOTE don't apply to OTHER, so only the two made for any source
    // remain, again in entity order.
    parse(MIGTestMessageBuilder().header(OTHER).heartbeat(0, REMOTE_WRITER));
    EXPECT_EQ(listenerNames(), (std::vector<std::string>{"any A", "any C"}));

    // And nobody at all: nothing is called, the walk goes on.
    calls.clear();
    // The first HEARTBEAT names a writer that nobody listens to. The second one shows that this
    // neither stops the walk nor disturbs the next lookup.
    parse(MIGTestMessageBuilder().header(OTHER).heartbeat(0, 0x00000902).heartbeat(0, REMOTE_WRITER));
    EXPECT_EQ(listenerNames(), (std::vector<std::string>{"any A", "any C"}));
}

TEST_F(MIGInterpreterTest, RegistrationIsIdempotentRemovalStopsDeliveryAndListenersMayChangeRegistrations) {
    LogCapture log(&QAVLog_g_maskMig, QAVLog_LEVEL_ERROR | QAVLog_LEVEL_WARNING);
    ASSERT_TRUE(listen("A", REMOTE, REMOTE_WRITER, READER_A));
    // Asserting the same listener under the same key again succeeds and leaves the single
    // registration in place. The log line prints the key as the three prefix words, then the
    // remote and the local entity.
    EXPECT_TRUE(listen("A", REMOTE, REMOTE_WRITER, READER_A));
    EXPECT_TRUE(
        log.contains("MIGInterpreter_assertListener:0XC0A80001,0X1234,0X1,0X102,0X107 already created\n"))
        << log.text();
    // The key is taken by a listener with another parameter, so the call fails; the first
    // registration is not replaced.
    EXPECT_FALSE(listen("another parameter", REMOTE, REMOTE_WRITER, READER_A));
    EXPECT_TRUE(log.contains("MIGInterpreter_assertListener:!assert 0XC0A80001,0X1234,0X1,0X102,0X107\n"))
        << log.text();

    // A listener that removes itself and registers another during its call.
    ASSERT_TRUE(listen("B", REMOTE, REMOTE_WRITER, READER_B));
    // Runs inside the delivery to "A", while the walk of the message is still going on. The
    // changes made here have to hold from the next submessage of the same message.
    onCall = [&](const MIGTestCall &call) {
        if (call.listener == "A") {
            const MIGInterpreterListenerKey key = keyOf(REMOTE, REMOTE_WRITER, READER_A);
            EXPECT_TRUE(MIGInterpreter_remove(interpreter, &key, worker));
            EXPECT_TRUE(listen("C", REMOTE, REMOTE_WRITER, READER_C));
        }
    };
    // The first DATA reaches "A", which removes itself and registers "C". The second DATA then
    // finds nobody, and the HEARTBEAT to reader id zero reaches "B" and the new "C". A second
    // delivery to "A" would also make the remove in onCall fail.
    parse(MIGTestMessageBuilder()
              .header(REMOTE)
              .data(READER_A, REMOTE_WRITER)
              .data(READER_A, REMOTE_WRITER)
              .heartbeat(0, REMOTE_WRITER));
    EXPECT_EQ(listenerNames(), (std::vector<std::string>{"A", "B", "C"}));

    log.clear();
    const MIGInterpreterListenerKey gone = keyOf(REMOTE, REMOTE_WRITER, READER_A);
    // Removing a key that is no longer registered returns false and logs it.
    EXPECT_FALSE(MIGInterpreter_remove(interpreter, &gone, worker));
    EXPECT_TRUE(log.contains("MIGInterpreter_remove:!goto key 0XC0A80001,0X1234,0X1,0X102,0X107\n"))
        << log.text();
}

// A context keeps its last lookup across messages; every registration and removal, made between
// messages or during a listener's call, must be seen by the next submessage.
TEST_F(MIGInterpreterTest, AKeptLookupFollowsEveryChangeOfTheRegistrations) {
    const auto toA = [](const MIGGuidPrefix &source) {
        return MIGTestMessageBuilder().header(source).data(READER_A, REMOTE_WRITER);
    };
    // Parses one message and returns the names of the listeners it reached. The calls are cleared
    // first, so each result stands for that message alone.
    const auto heard = [&](const MIGTestMessageBuilder &message) {
        calls.clear();
        parse(message);
        return listenerNames();
    };
    using Names = std::vector<std::string>;
    // Finding nobody is a result that is kept too, so the registration on the next line must make
    // it stale or "any A" would never be called.
    EXPECT_EQ(heard(toA(REMOTE)), Names{});  // nobody: also kept
    ASSERT_TRUE(listen("any A", ANY, REMOTE_WRITER, READER_A));
    EXPECT_EQ(heard(toA(REMOTE)), Names{"any A"});
    // The same message again with nothing changed in between: a repeated lookup has to give the
    // same answer as the first.
    EXPECT_EQ(heard(toA(REMOTE)), Names{"any A"});
    ASSERT_TRUE(listen("exact A", REMOTE, REMOTE_WRITER, READER_A));  // shadows "any A" for REMOTE
    EXPECT_EQ(heard(toA(REMOTE)), Names{"exact A"});
    // The kept lookup has to be compared by source prefix as well as by entity ids, or OTHER would
    // be handed REMOTE's "exact A".
    EXPECT_EQ(heard(toA(OTHER)), Names{"any A"});  // same ids, another source
    // READER_B has no listener yet, so the middle DATA reaches nobody. That empty result must not
    // be used for the third submessage, which names READER_A again.
    EXPECT_EQ(heard(toA(REMOTE).data(READER_B, REMOTE_WRITER).data(READER_A, REMOTE_WRITER)),
              (Names{"exact A", "exact A"}));  // another local entity between two for A

    // Removed, its record reclaimed and its memory perhaps given to a new registration.
    const MIGInterpreterListenerKey exactA = keyOf(REMOTE, REMOTE_WRITER, READER_A);
    ASSERT_TRUE(MIGInterpreter_remove(interpreter, &exactA, worker));
    cleanup();
    // If a kept lookup were trusted by its address alone, the DATA for READER_A could now be
    // delivered to "any B" through reused memory.
    ASSERT_TRUE(listen("any B", ANY, REMOTE_WRITER, READER_B));
    EXPECT_EQ(heard(toA(REMOTE)), Names{"any A"});
    const MIGInterpreterListenerKey anyA = keyOf(ANY, REMOTE_WRITER, READER_A);
    ASSERT_TRUE(MIGInterpreter_remove(interpreter, &anyA, worker));
    cleanup();
    EXPECT_EQ(heard(toA(REMOTE)), Names{});

    // Changed by the listener itself during its call: the next submessage of the same message
    // already looks again.
    ASSERT_TRUE(listen("A", REMOTE, REMOTE_WRITER, READER_A));
    // Fills the kept lookup with "A" before the listener starts removing itself, so the message
    // below begins with a lookup that is still valid.
    EXPECT_EQ(heard(toA(REMOTE)), Names{"A"});
    onCall = [&](const MIGTestCall &call) {
        if (call.listener == "A") {
            const MIGInterpreterListenerKey key = keyOf(REMOTE, REMOTE_WRITER, READER_A);
            EXPECT_TRUE(MIGInterpreter_remove(interpreter, &key, worker));
        }
    };
    // The first DATA is delivered and removes the listener, and the second must find nobody. Using
    // the lookup kept from the first would give "A" twice.
    EXPECT_EQ(heard(toA(REMOTE).data(READER_A, REMOTE_WRITER)), Names{"A"});
}

// ---- malformed submessages end the walk ----

TEST_F(MIGInterpreterTest, MalformedSubmessageEndsTheWalkAfterDeliveringWhatCameBefore) {
    ASSERT_TRUE(listen("A", ANY, REMOTE_WRITER, READER_A));
    // Takes the trailing ACK of a case, so a walk that wrongly went on would show up as an extra
    // "writer" call.
    ASSERT_TRUE(listen("writer", ANY, REMOTE_READER, LOCAL_WRITER));
    struct Case {
        const char *name;
        // Gets the builder after one HEARTBEAT has been added, so the malformed submessage has
        // index 1 for offsetOf().
        std::function<void(MIGTestMessageBuilder &)> malformed;  // appended after a delivered HEARTBEAT
        const char *logLine;
        int badSubmessages;    // counted (misaligned and dropping ids are only logged)
        bool trailing = true;  // a HEARTBEAT and an ACK follow the malformed part
    };
    // The rows with trailing false need their malformed part to be the end of the message: their
    // log lines give the octets that are left, 10 and 3, and anything appended would change them.
    const Case cases[] = {
        {"ACK longer than the message",
         [](MIGTestMessageBuilder &b) {
             // octetsToNextHeader 0x118: past the 24 + 32 + 28 octets that follow its header
             b.ack(REMOTE_READER, LOCAL_WRITER).corruptOctet(b.offsetOf(1) + 3, 0x01);
         },
         "refused ACK from C0A80001.00001234.00000001: it claims 280 octets, 84 are present (0 more refused "
         "unlogged)\n",
         1},
        {"DATA claiming 200 octets with 10 present",
         [](MIGTestMessageBuilder &b) {
             // The length is the third and fourth octet of the submessage header; only its low
             // octet is changed, from 10 to 200. offsetOf(1) already sees the new submessage,
             // because C++17 evaluates the object expression before the arguments.
             b.submessage(MIG_SUBMESSAGE_ID_DATA, 1, std::vector<uint8_t>(10))
                 .corruptOctet(b.offsetOf(1) + 2, 200);
         },
         "refused DATA from C0A80001.00001234.00000001: it claims 200 octets, 10 are present (0 more refused "
         "unlogged)\n",
         1, false},
        {"three octets left",
         [](MIGTestMessageBuilder &b) {
             // The start of a HEARTBEAT header without its last length octet, so not even the
             // length can be read.
             b.octets({0x07, 0x01, 0x1c});
         },
         "refused message from C0A80001.00001234.00000001: 3 octets after its last submessage, less than a "
         "submessage header (0 more refused unlogged)\n",
         1, false},
        {"HEARTBEAT without room for its ids",
         [](MIGTestMessageBuilder &b) {
             // Four octets hold the reader id but not the writer id. Without both ids there is no
             // key to look a listener up with.
             b.submessage(MIG_SUBMESSAGE_ID_HEARTBEAT, 1, {0, 0, 0, 0});
         },
         "refused HEARTBEAT from C0A80001.00001234.00000001: 4 octets where its fields need 8 (0 more "
         "refused unlogged)\n",
         1},
        {"DATA without room for its ids",
         [](MIGTestMessageBuilder &b) {
             // DATA has 4 octets of extra flags and octetsToInlineQos ahead of the ids, so it
             // needs 12 where HEARTBEAT needs 8. Here the writer id is missing.
             b.submessage(MIG_SUBMESSAGE_ID_DATA, 1, {0, 0, 16, 0, 0, 0, 1, 7});
         },
         "refused DATA from C0A80001.00001234.00000001: 8 octets where its fields need 12 (0 more refused "
         "unlogged)\n",
         1},
        {"INFO_DST of 8 octets",
         [](MIGTestMessageBuilder &b) {
             b.submessage(MIG_SUBMESSAGE_ID_INFO_DST, 1, {1, 2, 3, 4, 5, 6, 7, 8});
         },
         "refused INFO_DST from C0A80001.00001234.00000001: 8 octets where its fields need 12 (0 more "
         "refused unlogged)\n",
         1},
        {"INFO_TS of 4 octets",
         [](MIGTestMessageBuilder &b) {
             // Room for the seconds but not for the fraction. The row after it shows that a length
             // of 0 is accepted only together with the invalidate flag.
             b.submessage(MIG_SUBMESSAGE_ID_INFO_TS, 1, {1, 2, 3, 4});
         },
         "refused INFO_TS from C0A80001.00001234.00000001: 4 octets where its fields need 8 (0 more refused "
         "unlogged)\n",
         1},
        {"INFO_TS of length 0 without invalidate",
         [](MIGTestMessageBuilder &b) { b.submessage(MIG_SUBMESSAGE_ID_INFO_TS, 1, {}); },
         "refused INFO_TS from C0A80001.00001234.00000001: 0 octets where its fields need 8 (0 more refused "
         "unlogged)\n",
         1},
        {"INFO_SRC of 16 octets",
         [](MIGTestMessageBuilder &b) {
             b.submessage(MIG_SUBMESSAGE_ID_INFO_SRC, 1, std::vector<uint8_t>(16));
         },
         "refused INFO_SRC from C0A80001.00001234.00000001: 16 octets where its fields need 20 (0 more "
         "refused unlogged)\n",
         1},
        {"INFO_REPLY_IP4 multicast without room",
         [](MIGTestMessageBuilder &b) {
             b.submessage(MIG_SUBMESSAGE_ID_INFO_REPLY_IP4, 3, std::vector<uint8_t>(12));
         },
         "refused INFO_REPLY_IP4 from C0A80001.00001234.00000001: 12 octets where its fields need 32 (0 more "
         "refused unlogged)\n",
         1},
        {"INFO_REPLY of 28 octets",
         [](MIGTestMessageBuilder &b) {
             // The address and the port would fit into 28 octets, as they take 20, but the whole
             // 32-octet locator is required.
             b.submessage(MIG_SUBMESSAGE_ID_INFO_REPLY, 1, std::vector<uint8_t>(28));
         },
         "refused INFO_REPLY from C0A80001.00001234.00000001: 28 octets where its fields need 32 (0 more "
         "refused unlogged)\n",
         1},
        {"PAD of 2 octets: the next header is misaligned",
         [](MIGTestMessageBuilder &b) {
             // With its header the PAD takes 6 octets, so the next submessage would start at 20 +
             // 32 + 6 = 58, which is no multiple of 4. The message is logged as refused, but
             // badSubmessageCount doesn't rise.
             b.submessage(MIG_SUBMESSAGE_ID_PAD, 1, {0, 0});
         },
         "refused message from C0A80001.00001234.00000001: a submessage not aligned to 4 (0 more refused "
         "unlogged)\n",
         0},
        {"unknown id 0x41",
         [](MIGTestMessageBuilder &b) {
             // The body is well formed, so it is the id alone that ends the walk. Ids 0x41 and
             // 0xC0 both have bit 0x40 set, while 0x80, which has it clear, is skipped in a later
             // test.
             b.submessage(0x41, 1, {0, 0, 0, 0});
         },
         "refused message from C0A80001.00001234.00000001: submessage id 0x41, not understood, drops the "
         "whole message (0 more refused unlogged)\n",
         0},
        {"unknown id 0xC0", [](MIGTestMessageBuilder &b) { b.submessage(0xC0, 1, {}); },
         "refused message from C0A80001.00001234.00000001: submessage id 0xC0, not understood, drops the "
         "whole message (0 more refused unlogged)\n",
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log(&QAVLog_g_maskMig, QAVLog_LEVEL_ERROR | QAVLog_LEVEL_WARNING);
        MIGTestMessageBuilder builder;
        builder.header(REMOTE).heartbeat(0, REMOTE_WRITER);
        c.malformed(builder);
        if (c.trailing) {
            builder.heartbeat(0, REMOTE_WRITER).ack(REMOTE_READER, LOCAL_WRITER);
        }
        const int32_t bad = interpreter->statistics.badSubmessageCount.load();
        calls.clear();
        parse(builder);
        // Exactly one "A" proves two things: the HEARTBEAT before the malformed part was
        // delivered, and the HEARTBEAT and ACK after it were not.
        EXPECT_EQ(listenerNames(), std::vector<std::string>{"A"}) << dump();
        EXPECT_EQ(interpreter->statistics.badSubmessageCount.load(), bad + c.badSubmessages);
        // Stays 0 over all the cases, because only a walk that gets to the end of the message is
        // counted here.
        EXPECT_EQ(interpreter->statistics.walkedMessageCount.load(), 0);
        EXPECT_TRUE(log.contains(std::string("MIGInterpreter_parse:") + c.logLine)) << log.text();
    }
}

// A flood that mixes kinds of refused messages names every kind, once each (each kind has a
// limit of its own): with one limit for all, whatever came first hid the others for as long as
// the flood went on.
TEST_F(MIGInterpreterTest, AFloodOfRefusedMessagesGetsOneLineOfEachKind) {
    LogCapture log(&QAVLog_g_maskMig, QAVLog_LEVEL_ERROR | QAVLog_LEVEL_WARNING);
    std::vector<char> notRtps = MIGTestMessageBuilder().header(REMOTE).message();
    notRtps[0] = 'X';
    std::vector<char> version = MIGTestMessageBuilder().header(REMOTE).message();
    version[4] = 3;
    // Cut from the message that already lacks the RTPS letters, so it is both too short and not
    // RTPS. The expected line speaks of 12 octets, which shows that the length is judged first.
    const std::vector<char> shortOne(notRtps.begin(), notRtps.begin() + 12);
    const std::vector<char> emptyTimestamp =
        MIGTestMessageBuilder().header(REMOTE).submessage(MIG_SUBMESSAGE_ID_INFO_TS, 1, {}).message();
    const std::vector<char> shortHeartbeat = MIGTestMessageBuilder()
                                                 .header(REMOTE)
                                                 .submessage(MIG_SUBMESSAGE_ID_HEARTBEAT, 1, {0, 0, 0, 0})
                                                 .message();
    // The order matters, since the expected log lines below follow the first round through this
    // list.
    const std::vector<const std::vector<char> *> kinds = {&notRtps, &version, &shortOne, &emptyTimestamp,
                                                          &shortHeartbeat};
    for (int i = 0; i < 20; ++i) {
        for (const std::vector<char> *octets : kinds) {
            parse(*octets);
        }
    }
    EXPECT_EQ(interpreter->statistics.notRtpsMessageCount.load(), 20);
    // The empty INFO_TS and the short HEARTBEAT share this counter, 20 each. Their log lines are
    // limited separately all the same, so both appear below.
    EXPECT_EQ(interpreter->statistics.badSubmessageCount.load(), 40);
    const std::string from = " from C0A80001.00001234.00000001: ";
    // Compares the whole log, so a second line of any kind would fail. A hundred messages give
    // five lines, each written at the first message of its kind, hence "0 more" in all of them.
    EXPECT_EQ(
        log.lines(),
        (std::vector<std::string>{
            "MIGInterpreter_parse:refused message: 20 octets that do not start with RTPS (0 more refused "
            "unlogged)\n",
            "MIGInterpreter_parse:refused message" + from +
                "protocol version 3.1 (0 more refused unlogged)\n",
            "MIGInterpreter_parse:refused message: 12 octets, shorter than the 20 of an RTPS header (0 more "
            "refused unlogged)\n",
            "MIGInterpreter_parse:refused INFO_TS" + from +
                "0 octets where its fields need 8 (0 more refused unlogged)\n",
            "MIGInterpreter_parse:refused HEARTBEAT" + from +
                "4 octets where its fields need 8 (0 more refused unlogged)\n",
        }));
}

// A datagram that is not RTPS at all is told at warning level: with errors alone printed (the
// default), it takes no turn from a malformed message's line.
TEST_F(MIGInterpreterTest, TrafficThatIsNotRtpsTakesNoTurnFromAnErrorLine) {
    // Warnings are masked out here, unlike in the flood test above.
    LogCapture log(&QAVLog_g_maskMig, QAVLog_LEVEL_ERROR);
    std::vector<char> notRtps = MIGTestMessageBuilder().header(REMOTE).message();
    notRtps[0] = 'X';
    parse(notRtps);
    parse(MIGTestMessageBuilder().header(REMOTE).submessage(MIG_SUBMESSAGE_ID_INFO_TS, 1, {}));
    // "0 more refused unlogged" is part of the check: the datagram that wasn't RTPS and printed
    // nothing must not be counted in the malformed message's line either.
    EXPECT_EQ(log.lines(), std::vector<std::string>{"MIGInterpreter_parse:refused INFO_TS from "
                                                    "C0A80001.00001234.00000001: 0 octets where its fields "
                                                    "need 8 (0 more refused unlogged)\n"});
}

TEST_F(MIGInterpreterTest, SkippedKindsAndEmptyPadLetTheWalkGoOn) {
    ASSERT_TRUE(listen("A", ANY, REMOTE_WRITER, READER_A));
    // The closing DATA holds 28 octets while its length field says 0. After 12 octets of flags,
    // octetsToInlineQos and ids, 16 are left for the listener: 8 of sequence number, 4 of
    // encapsulation and 4 of payload.
    parse(MIGTestMessageBuilder()
              .header(REMOTE)
              .submessage(0x80, 1, {1, 2, 3, 4, 5, 6, 7, 8})             // vendor-specific: skipped
              .submessage(MIG_SUBMESSAGE_ID_PAD, 1, {})                  // empty, not "to the end"
              .submessage(MIG_SUBMESSAGE_ID_DATA_FRAG, 1, {0, 0, 0, 0})  // read by nobody
              .submessage(0x0a, 0, {0, 0, 0, 0})                         // UNKNOWN
              .heartbeat(0, REMOTE_WRITER)
              // The last DATA with octetsToNextHeader 0 gets the rest of the message.
              .submessage(MIG_SUBMESSAGE_ID_DATA, MIG_SUBMESSAGE_FLAG_E | MIG_DATA_FLAG_DATA,
                          {0, 0, 16, 0, 0, 0, 1, 7, 0, 0, 1,   2,   0,   0,
                           0, 0, 9,  0, 0, 0, 0, 1, 0, 0, 'x', 'y', 'z', '!'},
                          0));
    ASSERT_EQ(calls.size(), 2u) << dump();
    EXPECT_EQ(calls[1].context.remainingLength, 16);
    EXPECT_EQ(calls[1].context.inlineQosOffset, 8);
    // The last payload octet arrives, so a length of 0 was taken as "up to the end" and not as an
    // empty body.
    EXPECT_EQ(calls[1].body.back(), '!');
    EXPECT_EQ(interpreter->statistics.walkedMessageCount.load(), 1);
    // Skipped kinds are still counted under their id, even 0x0a, which has no name here.
    EXPECT_EQ(interpreter->statistics.submessageCount[MIG_SUBMESSAGE_ID_PAD].load(), 1);
    EXPECT_EQ(interpreter->statistics.submessageCount[MIG_SUBMESSAGE_ID_DATA_FRAG].load(), 1);
    EXPECT_EQ(interpreter->statistics.submessageCount[0x0a].load(), 1);
}

// Every id the walk does not take as an INFO kind, with one 20-octet body: the entity-addressed
// ones reach their listener with the ids read after the DATA kinds' four octets of flags and
// octetsToInlineQos (or first), the others are skipped, or end the walk with the drop bit.
TEST_F(MIGInterpreterTest, EverySubmessageIdIsDispatchedSkippedOrDroppedAsItsKindSays) {
    // The two registrations cover both directions of the same pair of ids. Whether a kind is sent
    // by a writer or by a reader, exactly one of the two listeners matches.
    ASSERT_TRUE(listen("writer's reader", ANY, REMOTE_WRITER, READER_A));
    ASSERT_TRUE(listen("reader's writer", ANY, READER_A, REMOTE_WRITER));  // kinds a remote reader sends
    const std::vector<uint8_t> ids = {0x00, 0x00, 0x01, 0x07,
                                      0x00, 0x00, 0x01, 0x02};  // READER_A, REMOTE_WRITER
    for (int id = 0; id < 256; ++id) {
        // The INFO kinds would read this body as their own fields and change the source, the
        // destination or the timestamp, so they are left to the tests above.
        if (id == MIG_SUBMESSAGE_ID_INFO_TS ||
            (id >= MIG_SUBMESSAGE_ID_INFO_SRC && id <= MIG_SUBMESSAGE_ID_INFO_REPLY)) {
            continue;
        }
        SCOPED_TRACE(testing::Message() << "id " << id);
        // The expectations come from the same classifying functions the library offers, so this
        // test shows that the walk agrees with them and not that their answers are right.
        const bool entity = MIGSubmessageId_isEntityAddressed(id) != 0;
        const bool data = MIGSubmessageId_isData(id) != 0;
        std::vector<uint8_t> body;
        if (data) {
            body = {0x12, 0x34, 16, 0};  // extra flags, octetsToInlineQos 16 (E set)
        }
        body.insert(body.end(), ids.begin(), ids.end());
        // Pads to 20 octets in both layouts: 4 + 8 + 8 for the DATA kinds, 8 + 12 for the others.
        body.resize(20, 0);
        calls.clear();
        parse(MIGTestMessageBuilder()
                  .header(REMOTE)
                  .submessage((uint8_t)id, MIG_SUBMESSAGE_FLAG_E, body)
                  .heartbeat(0, REMOTE_WRITER));
        // The drop bit matters only for ids that are not entity-addressed; an entity-addressed id
        // that has the bit set is still expected to reach its listener.
        if (!entity && (id & MIG_SUBMESSAGE_ID_DROP_MESSAGE_BIT) != 0) {
            EXPECT_TRUE(calls.empty()) << dump();
            continue;
        }
        ASSERT_EQ(calls.size(), entity ? 2u : 1u) << dump();
        if (entity) {
            const MIGInterpreterContext &c = calls[0].context;
            EXPECT_EQ(c.submessageId, id);
            EXPECT_EQ(c.readerId, READER_A);
            EXPECT_EQ(c.writerId, REMOTE_WRITER);
            EXPECT_EQ(c.extraFlags, data ? 0x1234 : 0);
            // octetsToInlineQos 16 less the 8 octets of ids gives 8, which equals the remaining
            // length: the inline QoS would start right at the end of the submessage.
            EXPECT_EQ(c.inlineQosOffset, data ? 8 : 0);
            EXPECT_EQ(c.remainingLength, data ? 8 : 12);
            EXPECT_EQ(calls[0].bodyOffset, 20 + 4 + (data ? 12 : 8));
        }
        // The HEARTBEAT behind the tested id is the last call, so the walk found the next header
        // at the right place.
        EXPECT_EQ(calls.back().context.submessageId, MIG_SUBMESSAGE_ID_HEARTBEAT);
    }
}

TEST_F(MIGInterpreterTest, OctetsToInlineQosMustPointInsideTheSubmessage) {
    // Collects the lines about the refused values; the test doesn't look at them.
    LogCapture log;
    ASSERT_TRUE(listen("A", ANY, REMOTE_WRITER, READER_A));
    // DATA with 16 octets after the writer id: sn (8) + payload (8).
    struct Case {
        uint16_t octetsToInlineQos;
        bool accepted;
        uint16_t inlineQosOffset;  // when accepted
    };
    // The offset given to the listener is the field less the 8 octets of ids. So 7 would point
    // into the writer id, 8 gives 0, and 24 gives 16, the end of the submessage. 25 is one octet
    // past it, and the two large values would reach far beyond the message.
    const Case cases[] = {
        {0, false, 0},  {7, false, 0},      {8, true, 0},
        {16, true, 8},  {24, true, 16},  // exactly at the end: an empty inline QoS window
        {25, false, 0}, {0x7fff, false, 0}, {0xffff, false, 0},
    };
    for (uint8_t order : {MIG_TEST_LITTLE_ENDIAN, MIG_TEST_BIG_ENDIAN}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message()
                         << "octetsToInlineQos " << c.octetsToInlineQos << " E " << (int)order);
            MIGTestMessageBuilder builder;
            builder.header(REMOTE).data(READER_A, REMOTE_WRITER, order).heartbeat(0, REMOTE_WRITER);
            // The field sits 6 octets into the submessage, after 4 of header and 2 of extra flags.
            const size_t field = builder.offsetOf(0) + 6;
            // Writes the value into the builder's own message, in the byte order the submessage
            // was built with; the same builder is then parsed.
            MIGOctets_storeUInt16(const_cast<char *>(builder.message().data()) + field, c.octetsToInlineQos,
                                  order == MIG_TEST_BIG_ENDIAN);
            const int32_t bad = interpreter->statistics.badSubmessageCount.load();
            calls.clear();
            parse(builder);
            if (c.accepted) {
                ASSERT_EQ(calls.size(), 2u) << dump(field);
                EXPECT_EQ(calls[0].context.inlineQosOffset, c.inlineQosOffset);
                EXPECT_LE(calls[0].context.inlineQosOffset, calls[0].context.remainingLength);
            } else {
                // The HEARTBEAT behind the DATA is missing too: a bad offset ends the walk like
                // any other malformed submessage, and doesn't just drop the one DATA.
                EXPECT_TRUE(calls.empty()) << dump(field);
                EXPECT_EQ(interpreter->statistics.badSubmessageCount.load(), bad + 1);
            }
        }
    }
}

// ---- life cycle ----

TEST_F(MIGInterpreterTest, DeleteWaitsForTheFinalizedTableAndTheStopListenerRunsOnce) {
    // The local level is captured as well, because the "stopped interpreter" line at the end is
    // not an error.
    LogCapture log(&QAVLog_g_maskMig, QAVLog_LEVEL_ERROR | QAVLog_LEVEL_LOCAL);
    MIGInterpreter_delete(interpreter, worker);  // state 1: refused, nothing freed
    EXPECT_TRUE(log.contains("MIGInterpreter_delete:!precondition\n")) << log.text();
    EXPECT_EQ(interpreter->state.load(), MIG_INTERPRETER_STATE_CREATED);

    ASSERT_TRUE(listen("A", ANY, REMOTE_WRITER, READER_A));
    parse(
        MIGTestMessageBuilder().header(REMOTE).heartbeat(0, REMOTE_WRITER));  // this worker's context exists
    ASSERT_EQ(calls.size(), 1u);
    calls.clear();
    // Shutting down ends registration and delivery but frees nothing: the interpreter can still be
    // called, and it refuses, until it is deleted.
    EXPECT_TRUE(MIGInterpreter_shutdown(interpreter, worker));
    EXPECT_EQ(interpreter->state.load(), MIG_INTERPRETER_STATE_SHUT_DOWN);
    log.clear();
    MIGInterpreter_delete(interpreter, worker);  // state 4: refused
    EXPECT_TRUE(log.contains("MIGInterpreter_delete:!precondition\n"));

    // Once shut down, nothing is registered or delivered any more.
    EXPECT_FALSE(listen("B", ANY, REMOTE_WRITER, READER_B));
    // The same message was delivered before the shutdown, so the empty call list is due to the
    // state. The log shows that parse stopped when it tried to start on the listener table.
    parse(MIGTestMessageBuilder().header(REMOTE).heartbeat(0, REMOTE_WRITER));
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(log.contains("MIGInterpreter_parse:!start listener\n")) << log.text();

    // Shutdown alone doesn't run the stop listener. It is called when cleanup() finalizes the
    // table, which also moves the state on to FINALIZED.
    EXPECT_EQ(stopCount, 0);
    cleanup();
    EXPECT_EQ(interpreter->state.load(), MIG_INTERPRETER_STATE_FINALIZED);
    EXPECT_EQ(stopCount, 1);
    EXPECT_TRUE(log.contains("MIGInterpreter_onFinalized:stopped interpreter\n")) << log.text();
    // The third call is the one that takes effect. After it the pointer must not be used again, so
    // the fixture's list is emptied on the next line.
    MIGInterpreter_delete(interpreter, worker);
    interpreters.clear();  // TearDown has nothing left to do
    stopCount = 0;
}

TEST_F(MIGInterpreterTest, NewRefusesMissingArguments) {
    LogCapture log(&QAVLog_g_maskMig, QAVLog_LEVEL_ERROR);
    // Each call lacks a different argument: first the database, then the table area, then the
    // worker.
    EXPECT_EQ(MIGInterpreter_new(nullptr, tableArea, 1, 2, 3, nullptr, nullptr, nullptr, worker), nullptr);
    EXPECT_EQ(MIGInterpreter_new(database, nullptr, 1, 2, 3, nullptr, nullptr, nullptr, worker), nullptr);
    EXPECT_EQ(MIGInterpreter_new(database, tableArea, 1, 2, 3, nullptr, nullptr, nullptr, nullptr), nullptr);
    EXPECT_TRUE(log.contains("MIGInterpreter_new:!precondition\n")) << log.text();
}

// ---- the source listener ----

// The prefixes the source listener heard, with the reception times; it asks for quiet.
struct MIGTestSourceSpy {
    // The listener points back to its own spy, so a spy must not be copied or moved, and it has to
    // outlive its registration with the interpreter.
    MIGInterpreterSourceListener listener = {MIGTestSourceSpy::onMessage, this};
    // The callback returns this value, which tells the interpreter for how long not to report the
    // same source again. It is read at each call, so a test can change it between messages.
    QAVClockTime quiet = {1, 0};
    std::vector<std::string> heard;  // as the hex of the prefix's three words

    // Static so that it can be stored as a plain function pointer; the spy it belongs to comes
    // back through listenerData.
    static QAVClockTime onMessage(MIGInterpreterSourceListener *listener, const MIGGuidPrefix *source,
                                  const QAVClockTime *, REDAWorker *) {
        auto *self = static_cast<MIGTestSourceSpy *>(listener->listenerData);
        self->heard.push_back(MIGTestSourceSpy::text(*source));
        return self->quiet;
    }
    static std::string text(const MIGGuidPrefix &prefix) {
        // The text takes 26 characters and its terminator, three words of 8 digits and two dots,
        // so 32 octets are enough.
        char words[32];
        snprintf(words, sizeof(words), "%08X.%08X.%08X", prefix.hostId, prefix.appId, prefix.instanceId);
        return words;
    }
};

// Each well-formed message of another participant is told by its header's prefix, once per quiet
// span the listener asks for, per source; the own prefix, a malformed message and a refused header
// tell nothing. Steps in order, one thread, the times in seconds.
TEST_F(MIGInterpreterTest, TheSourceListenerHearsWhoSpokeOncePerQuietSpan) {
    // Used only by the refused steps and the header alone after them. They share the time 200, so
    // hearing THIRD at last proves that the refused messages didn't start a quiet span.
    static const MIGGuidPrefix THIRD = {0x01020304, 0x05060708, 0x090A0B0C};
    MIGTestSourceSpy spy;
    MIGInterpreter_setSourceListener(interpreter, &spy.listener);
    // An INFO_SRC of version 2.1 that names OTHER, so it is accepted and does change the source
    // for the submessages behind it.
    const std::vector<uint8_t> infoSourceOther = {0x01, 0x00, 0x00, 0x7f, 0x02, 0x01, 0x01, 0x10, 0xDE, 0xAD,
                                                  0xBE, 0xEF, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02};
    struct Step {
        const char *name;
        std::function<void(MIGTestMessageBuilder &)> build;
        int32_t sec;
        uint32_t frac;
        std::vector<MIGGuidPrefix> heard;
    };
    // The steps build on each other. REMOTE is heard at 100, is quiet at 100.5 and is heard again
    // at exactly 101, so a span of one second no longer covers its own end. OTHER is heard at
    // 100.5, inside REMOTE's span.
    const Step steps[] = {
        {"first from REMOTE",
         [](MIGTestMessageBuilder &b) { b.header(REMOTE).heartbeat(0, REMOTE_WRITER); },
         100,
         0,
         {REMOTE}},
        {"REMOTE within its quiet span",
         [](MIGTestMessageBuilder &b) { b.header(REMOTE).ack(REMOTE_READER, LOCAL_WRITER); },
         100,
         0x80000000,
         {}},
        {"another source has its own span",
         [](MIGTestMessageBuilder &b) { b.header(OTHER).data(READER_A, REMOTE_WRITER); },
         100,
         0x80000000,
         {OTHER}},
        {"REMOTE once its span is over",
         [](MIGTestMessageBuilder &b) { b.header(REMOTE).nackFrag(0, 0); },
         101,
         0,
         {REMOTE}},
        {"the own prefix",
         [](MIGTestMessageBuilder &b) { b.header(OWN).heartbeat(0, REMOTE_WRITER); },
         200,
         0,
         {}},
        {"a malformed message",
         [](MIGTestMessageBuilder &b) {
             // The first HEARTBEAT is good and the second is too short. The source must stay
             // untold, so the listener can't be called before the walk has reached the end of the
             // message.
             b.header(THIRD)
                 .heartbeat(0, REMOTE_WRITER)
                 .submessage(MIG_SUBMESSAGE_ID_HEARTBEAT, 1, {0, 0, 0, 0});
         },
         200,
         0,
         {}},
        {"a header of version 1.1", [](MIGTestMessageBuilder &b) { b.header(THIRD, 0x0101); }, 200, 0, {}},
        {"a header alone is well formed", [](MIGTestMessageBuilder &b) { b.header(THIRD); }, 200, 0, {THIRD}},
        {"an INFO_SRC inside does not change who sent it",
         [&](MIGTestMessageBuilder &b) {
             // At 300 the spans of both REMOTE and OTHER are long over, so telling the wrong one
             // would show up as a wrong name and not as silence.
             b.header(REMOTE)
                 .submessage(MIG_SUBMESSAGE_ID_INFO_SRC, MIG_SUBMESSAGE_FLAG_E, infoSourceOther)
                 .heartbeat(0, REMOTE_WRITER);
         },
         300,
         0,
         {REMOTE}},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        const LogCapture silence;  // the refused messages log their faults
        spy.heard.clear();
        MIGTestMessageBuilder builder;
        step.build(builder);
        // parse() hands the fixture's reception time to the interpreter, so setting it here moves
        // the quiet spans along without any waiting.
        receptionTime = {step.sec, step.frac};
        parse(builder);
        std::vector<std::string> expected;
        for (const MIGGuidPrefix &prefix : step.heard) {
            expected.push_back(MIGTestSourceSpy::text(prefix));
        }
        EXPECT_EQ(spy.heard, expected) << dump();
    }

    // A listener that asks for no quiet hears every message; none set, nobody is heard.
    spy.quiet = QAVClockTime_ZERO;
    spy.heard.clear();
    // All three messages carry the same reception time, left at 300 by the last step, so nothing
    // but the zero span lets the second and third be heard.
    for (int i = 0; i < 3; ++i) {
        parse(MIGTestMessageBuilder().header(OTHER).heartbeat(0, REMOTE_WRITER));
    }
    EXPECT_EQ(spy.heard, std::vector<std::string>(3, MIGTestSourceSpy::text(OTHER)));
    // The spy lives on this test's stack, so taking it out here also keeps the interpreter from
    // holding a pointer to it after the test body ends.
    MIGInterpreter_setSourceListener(interpreter, nullptr);
    spy.heard.clear();
    parse(MIGTestMessageBuilder().header(OTHER).heartbeat(0, REMOTE_WRITER));
    EXPECT_TRUE(spy.heard.empty());
}

// ---- concurrency ----

// Receive threads parse at once, each with its own worker and context, while the main thread
// registers and removes a listener of the same table; ASan and TSan watch.
TEST_F(MIGInterpreterTest, ConcurrencyParsingThreadsWhileListenersComeAndGo) {
    std::atomic<int> delivered{0};
    // The threads call this listener at the same time, so it touches nothing but an atomic
    // counter; the calls vector that the other tests read has no such protection.
    MIGInterpreterListener counting = {
        [](MIGInterpreterListener *listener, MIGInterpreterContext *context, const QAVClockTime *,
           const void *, REDAWorker *) {
            EXPECT_EQ(context->writerId, REMOTE_WRITER);
            static_cast<std::atomic<int> *>(listener->listenerData)->fetch_add(1);
            return 1;
        },
        &delivered};
    ASSERT_TRUE(listen("stays", ANY, REMOTE_WRITER, READER_A, &counting));
    // Both submessages reach READER_A, the HEARTBEAT through reader id zero and the DATA by its
    // address, so each parsed message adds two deliveries.
    const std::vector<char> octets = MIGTestMessageBuilder()
                                         .header(REMOTE)
                                         .heartbeat(0, REMOTE_WRITER)
                                         .data(READER_A, REMOTE_WRITER)
                                         .message();
    constexpr int THREADS = 4;
    constexpr int MESSAGES = 300;
    std::vector<REDAWorker *> workers;
    // The workers are created here, before any thread starts, so the threads don't share the
    // fixture's newWorker().
    for (int i = 0; i < THREADS; ++i) {
        workers.push_back(newWorker("rR"));
    }
    std::vector<std::thread> threads;
    // A failing ASSERT below returns early, and destroying a std::thread that is still joinable
    // ends the process. Declared after the vector, the guard is destroyed first and joins the
    // threads while they still exist.
    const ThreadJoinGuard joinThreads(threads);  // their loops are bounded
    for (int i = 0; i < THREADS; ++i) {
        // The worker is copied into the closure when the thread is made; capturing i by reference
        // would read it after the loop has moved on.
        threads.emplace_back([&, w = workers[i]] {
            // Each thread parses a copy of its own, so the message octets are not shared between
            // them.
            std::vector<char> buffer = octets;
            for (int m = 0; m < MESSAGES; ++m) {
                QAVNetioReceivedMessage received = {{{(uint32_t)buffer.size(), buffer.data()}, -1}, {0, 0}};
                MIGInterpreterContext *context = MIGInterpreter_getContext(interpreter, w);
                // Inside the lambda a failing ASSERT ends only this thread's loop; the lower
                // totals at the end then fail as well.
                ASSERT_NE(context, nullptr);
                MIGInterpreter_parse(interpreter, context, &received, w);
            }
        });
    }
    // The HEARTBEATs to reader id zero also reach this listener whenever it happens to be
    // registered. How often is a matter of timing, so it counts nothing.
    MIGInterpreterListener coming = {[](MIGInterpreterListener *, MIGInterpreterContext *,
                                        const QAVClockTime *, const void *, REDAWorker *) { return 1; },
                                     nullptr};
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(listen("comes and goes", ANY, REMOTE_WRITER, READER_B, &coming));
        const MIGInterpreterListenerKey key = keyOf(ANY, REMOTE_WRITER, READER_B);
        ASSERT_TRUE(MIGInterpreter_remove(interpreter, &key, worker));
        // Runs at rounds 0, 50, 100 and 150. In between, removed records pile up, so both reused
        // and fresh memory meet the parsing threads.
        if (i % 50 == 0) {
            cleanup();  // reclaims removed records no started cursor can still see
        }
    }
    // The totals can be read only after the threads are done, so they are joined here and not left
    // to the guard.
    for (std::thread &t : threads) {
        t.join();
    }
    // 4 threads with 300 messages of 2 submessages make 2400 deliveries. A lookup upset by the
    // coming and going of READER_B's listener would lose or double some of them.
    EXPECT_EQ(delivered.load(), THREADS * MESSAGES * 2);
    EXPECT_EQ(interpreter->statistics.walkedMessageCount.load(), THREADS * MESSAGES);
}

}  // namespace
