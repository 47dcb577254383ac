// The message generator over the real sender and configurator, with the in-memory fake
// transport capturing every message as the wire would carry it (the gather list joined). At
// teardown every captured message is checked against the transport's size and gather limits
// and parsed back with the submessage readers; the tables below fix the octets of each kind.

#include "wire/mig/generator.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/osapi/heap_test_support.h"
#include "platform/tests/log_capture.h"
#include "platform/tests/reda_database_fixture.h"
#include "wire/mig/entity_submessage.h"
#include "wire/mig/interpreter.h"
#include "wire/mig/submessage_format.h"
#include "wire/netio/configurator.h"
#include "wire/netio/sender.h"
#include "wire/tests/cdr_octets.h"
#include "wire/tests/netio_fake_transport.h"
#include "wire/tests/tshark_capture.h"

namespace {

// The three words of a prefix go out most significant octet first whatever the message's byte
// order: 0x0A0B0C0D is 0A 0B 0C 0D in HEADER, and REMOTE has the same octets in the little-endian
// and the big-endian tables below. Changing a value here means changing those octets too, as well
// as the prefixes in the described lines and in the dissector's expected fields.
const MIGGuidPrefix OWN = {0x0A0B0C0D, 0x01020304, 0xCAFEF00D};
const MIGGuidPrefix REMOTE = {0x11223344, 0x55667788, 0x99AABBCC};
const MIGGuidPrefix OTHER = {0x01010101, 0x02020202, 0x03030303};
const MIGGuidPrefix NO_PREFIX = {0, 0, 0};
constexpr MIGEntityId READER_ID = 0x00000107;  // user reader with key
constexpr MIGEntityId WRITER_ID = 0x00000102;  // user writer with key
// The two middle octets of the fraction differ, so a swap is visible: 00 89 41 00 in a
// little-endian INFO_TS and 00 41 89 00 in a big-endian one. The described form is "5.00418900",
// seconds in decimal and fraction in hexadecimal.
const QAVClockTime T1 = {5, 0x00418900};
const QAVClockTime T2 = {6, 0};

const MIGGuid REMOTE_READER = {REMOTE, READER_ID};
const MIGGuid REMOTE_WRITER = {REMOTE, WRITER_ID};
const MIGGuid LOCAL_READER = {NO_PREFIX, READER_ID};  // no INFO_DST in a fresh message

const CdrOctets HEADER = {
    'R',  'T',  'P',  'S',   // protocol
    0x02, 0x01, 0x01, 0x01,  // version 2.1, vendor
    0x0A, 0x0B, 0x0C, 0x0D,  // host id
    0x01, 0x02, 0x03, 0x04,  // app id
    0xCA, 0xFE, 0xF0, 0x0D,  // instance id
};

// The left operand is taken by value and extended, so HEADER itself stays as it is and each table
// row gets its own copy of the header in front of its submessages.
CdrOctets operator+(CdrOctets a, const CdrOctets &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// ---- parsing messages back ----

std::string format(const char *pattern, ...) __attribute__((format(printf, 1, 2)));
// vsnprintf cuts the text at 255 characters, so callers build long lines from several short calls
// instead of one large pattern. The format attribute on the declaration lets the compiler check
// the arguments against the pattern.
std::string format(const char *pattern, ...) {
    char text[256];
    va_list arguments;
    va_start(arguments, pattern);
    vsnprintf(text, sizeof(text), pattern, arguments);
    va_end(arguments);
    return text;
}

// Fragment numbers have only a low word on the wire, so a fragment set prints its base as one
// number, while a sequence number set prints high and low. Base 5 with 33 bits reads "set=0.5/33"
// and then two bitmap words.
std::string setText(const MIGSequenceNumberSet &set, bool fragments) {
    std::string text = fragments ? format("set=%u/%d", set.base.low, set.numBits)
                                 : format("set=%d.%u/%d", set.base.high, set.base.low, set.numBits);
    // Rounds the bits up to whole 32-bit words: 0 bits print no word, 1 to 32 print one, 33 print
    // two. It matches the number of words the submessage carries, so no word beyond the set is
    // read.
    for (int32_t i = 0; i < (set.numBits + 31) / 32; ++i) {
        text += format(" %08x", set.bitmap[i]);
    }
    return text;
}

std::string snText(const REDASequenceNumber &sn) {
    return format("%d.%u", sn.high, sn.low);
}

// One line per submessage, decoded by the readers the interpreter and the services use.
std::string describeSubmessage(const MIGSubmessage &submessage) {
    const char *name = MIGSubmessageId_getName(submessage.submessageId);
    const std::string head = format("%s f=%02x", name, submessage.flags);
    if (submessage.submessageId == MIG_SUBMESSAGE_ID_INFO_DST) {
        MIGInfoDestinationSubmessage info;
        if (!MIGInfoDestinationSubmessage_deserialize(&info, &submessage)) {
            // The word BAD is a marker that the fixture's tear-down searches for in each described
            // line. Any new failure path in this function must use it as well, or a submessage
            // that cannot be read would pass unnoticed.
            return head + " BAD";
        }
        return head + format(" %08x.%08x.%08x", info.guidPrefix.hostId, info.guidPrefix.appId,
                             info.guidPrefix.instanceId);
    }
    if (submessage.submessageId == MIG_SUBMESSAGE_ID_INFO_TS) {
        MIGInfoTimestampSubmessage info;
        if (!MIGInfoTimestampSubmessage_deserialize(&info, &submessage)) {
            return head + " BAD";
        }
        // An INFO_TS with the invalidate flag has no body, as its length 0 in the tables shows, so
        // there is no time to print. It cancels the timestamp that an earlier INFO_TS in the
        // message set.
        return info.invalidate ? head + " invalid"
                               : head + format(" %d.%08x", info.timestamp.sec, info.timestamp.frac);
    }
    MIGSubmessageBody body;
    // The order matters: the body reader runs only for kinds that begin with a reader and a writer
    // id. Another id, such as an unknown one, stops at the first test and is reported as BAD
    // without its octets being taken for ids.
    if (!MIGSubmessageId_isEntityAddressed(submessage.submessageId) ||
        !MIGSubmessageBody_deserialize(&body, &submessage)) {
        return head + " BAD";
    }
    const std::string ids = format(" r=%08x w=%08x", body.readerId, body.writerId);
    switch (submessage.submessageId) {
        case MIG_SUBMESSAGE_ID_ACK:
        case MIG_SUBMESSAGE_ID_ACK_BATCH:
        case MIG_SUBMESSAGE_ID_ACK_SESSION: {
            MIGAckSubmessage ack;
            if (!MIGAckSubmessage_deserialize(&ack, &body)) {
                return head + " BAD";
            }
            return head + ids + " " + setText(ack.readerSnState, false) + format(" count=%d", ack.count);
        }
        case MIG_SUBMESSAGE_ID_NACK_FRAG: {
            MIGNackFragSubmessage nackFrag;
            if (!MIGNackFragSubmessage_deserialize(&nackFrag, &body)) {
                return head + " BAD";
            }
            return head + ids + " sn=" + snText(nackFrag.writerSn) + " " +
                   setText(nackFrag.fragmentNumberState, true) + format(" count=%d", nackFrag.count);
        }
        case MIG_SUBMESSAGE_ID_GAP: {
            MIGGapSubmessage gap;
            if (!MIGGapSubmessage_deserialize(&gap, &body)) {
                return head + " BAD";
            }
            return head + ids + " start=" + snText(gap.gapStart) + " " + setText(gap.gapList, false);
        }
        case MIG_SUBMESSAGE_ID_HEARTBEAT:
        case MIG_SUBMESSAGE_ID_HEARTBEAT_BATCH:
        case MIG_SUBMESSAGE_ID_HEARTBEAT_SESSION: {
            MIGHeartbeatSubmessage heartbeat = {};
            if (!MIGHeartbeatSubmessage_deserialize(&heartbeat, &body)) {
                return head + " BAD";
            }
            std::string text = head + ids + " " + snText(heartbeat.firstSn) + "-" + snText(heartbeat.lastSn);
            // Only the batch and session kinds carry virtual sequence numbers. For a plain
            // HEARTBEAT those fields have nothing from the wire, so they are left out of the text
            // rather than shown as zeros.
            if (submessage.submessageId != MIG_SUBMESSAGE_ID_HEARTBEAT) {
                text += " v" + snText(heartbeat.firstVirtualSn) + "-" + snText(heartbeat.lastVirtualSn);
            }
            return text + format(" count=%d", heartbeat.count);
        }
        // The data kinds share one reader and differ only in a few extra fields, so they leave the
        // switch and are handled below. An entity-addressed kind that is neither listed above nor
        // a data kind becomes BAD there.
        default:
            break;
    }
    MIGDataSubmessage data = {};
    if (!MIGSubmessageId_isData(submessage.submessageId) || !MIGDataSubmessage_deserialize(&data, &body)) {
        return head + " BAD";
    }
    std::string text = head + format(" x=%04x", data.extraFlags) + ids + " sn=" + snText(data.writerSn);
    if (submessage.submessageId == MIG_SUBMESSAGE_ID_DATA_SESSION ||
        submessage.submessageId == MIG_SUBMESSAGE_ID_DATA_BATCH) {
        text += " vsn=" + snText(data.virtualSn);
    }
    if (submessage.submessageId == MIG_SUBMESSAGE_ID_DATA_BATCH) {
        text += format(" last+%u n=%u", data.batchLastSampleOffset, data.batchSampleCount);
    }
    if (submessage.submessageId == MIG_SUBMESSAGE_ID_DATA_FRAG_X) {
        // Reads as first fragment, number of fragments, fragment size and whole sample size:
        // "frag=2+2*4/12" is fragments 2 and 3 of a 12-octet sample cut into pieces of 4.
        text += format(" frag=%u+%u*%u/%u", data.fragmentStartingNumber, data.fragmentsInSubmessage,
                       data.fragmentSize, data.sampleSize);
    }
    // The data length is what the reader sees, padding included where the kind has no other way to
    // tell it apart: a 5-octet payload that was padded reads as data=8.
    return text + format(" qos=%d data=%d", data.inlineQosLength, data.serializedDataLength);
}

// The message header must be ours; the walk must end exactly at the end of the message.
std::vector<std::string> describe(const std::string &message) {
    std::vector<std::string> lines;
    MIGMessageHeader header = {};
    // Uses EXPECT rather than ASSERT because the function returns a value, and gtest's ASSERT
    // macros can only return from void functions. After a bad header the walk still runs, and its
    // own result is checked below.
    EXPECT_EQ(MIGMessageHeader_deserialize(&header, message.data(), (int32_t)message.size()),
              MIG_MESSAGE_HEADER_OK);
    EXPECT_EQ(header.guidPrefix.hostId, OWN.hostId);
    EXPECT_EQ(header.guidPrefix.instanceId, OWN.instanceId);
    MIGMessageWalk walk;
    MIGMessageWalk_start(&walk, message.data(), (int32_t)message.size());
    MIGSubmessage submessage;
    int result;
    // The loop leaves on the end of the message and on a malformed submessage alike. The check
    // after it tells the two apart, and the number of lines collected so far says how far the walk
    // came.
    while ((result = MIGMessageWalk_next(&walk, &submessage)) == MIG_MESSAGE_WALK_SUBMESSAGE) {
        lines.push_back(describeSubmessage(submessage));
    }
    EXPECT_EQ(result, MIG_MESSAGE_WALK_END) << "walk stopped after " << lines.size() << " submessages";
    return lines;
}

// ---- samples ----

// A sample with one payload entry; the record points into itself, so it stays where it is made.
struct TestSample {
    // The octets are copied in the initializer list, before the body takes their address and
    // length. A null timestamp marks the sample as having none, which is what makes the generator
    // write an invalidating INFO_TS if a time is in force. The flags are passed on as the
    // submessage flags, so the caller picks byte order, inline QoS, data and key by hand.
    TestSample(uint32_t sn, uint8_t flags, const CdrOctets &payloadOctets,
               const QAVClockTime *timestamp = nullptr)
        : octets(payloadOctets.begin(), payloadOctets.end()) {
        const REDASequenceNumber number = {0, sn};
        // Points into octets, so that vector must not be resized or reassigned once the sample is
        // built. The same holds until the message is finished, because the gather list refers to
        // the payload in place.
        payload = {1, (uint32_t)octets.size(), octets.data()};
        EXPECT_TRUE(MIGGeneratorSample_set(&sample, &number, nullptr, nullptr, 0, nullptr, timestamp, nullptr,
                                           flags, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                           &payload));
    }
    // A copy would carry a payload pointer into the first object's vector and dangle when that
    // object goes. Tests that need several samples in a container therefore hold them through
    // unique_ptr.
    TestSample(const TestSample &) = delete;
    TestSample &operator=(const TestSample &) = delete;

    // Fills only the list. The inline QoS flag 0x02 must already be among the flags given to the
    // constructor, because the submessage's flags come from there. The pointer is taken after the
    // assignment, since assigning may move the vector's storage.
    void setInlineQos(const CdrOctets &qos) {
        inlineQosOctets.assign(qos.begin(), qos.end());
        sample.inlineQos = {(uint32_t)inlineQosOctets.size(), inlineQosOctets.data()};
    }

    std::vector<char> octets;
    std::vector<char> inlineQosOctets;
    MIGGeneratorSamplePayload payload = {};
    MIGGeneratorSample sample = {};
};

// The buffer owns nothing: it is valid while the vector lives and keeps its storage. Callers keep
// the vector in the same scope as the call that finishes the message.
VORN_Transport_Buffer bufferOf(std::vector<char> &octets) {
    return VORN_Transport_Buffer{(uint32_t)octets.size(), octets.data()};
}

std::vector<char> charsOf(const CdrOctets &octets) {
    return std::vector<char>(octets.begin(), octets.end());
}

// The first two octets name the encapsulation, 00 01 for little-endian CDR, and the next two are
// options. These four octets alone are already a multiple of 4, so samples using them are sent
// without padding.
const CdrOctets PAYLOAD_LE = {0x00, 0x01, 0x00, 0x00};  // CDR little-endian encapsulation, empty
const CdrOctets KEY_42_LE = {0x00, 0x01, 0x00, 0x00, 0x2a, 0x00, 0x00, 0x00};
// Key hash and status info (disposed) parameters, then the sentinel, little-endian.
const CdrOctets KEY_HASH_AND_DISPOSED = {
    0x70, 0x00, 0x10, 0x00,  // PID_KEY_HASH, 16
    0x00, 0x00, 0x00, 0x2a, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x71, 0x00, 0x04, 0x00,  // PID_STATUS_INFO, 4
    0x00, 0x00, 0x00, 0x01,                                      // disposed, most significant octet first
    0x01, 0x00, 0x00, 0x00,                                      // sentinel
};
const CdrOctets SENTINEL = {0x01, 0x00, 0x00, 0x00};
// CDR little-endian encapsulation and one octet: a payload that is no multiple of 4.
const CdrOctets PAYLOAD_ODD = {0x00, 0x01, 0x00, 0x00, 0x2a};

// ---- fixture ----

struct StopFlag {
    // Tear-down counts on exactly one call: it runs cleanup passes until the counter leaves 0 and
    // then expects 1, so a sender that reports its stop twice fails as well as one that never
    // does.
    int calls = 0;
    static void onStopped(void *, void *parameter, REDAWorker *) {
        ++static_cast<StopFlag *>(parameter)->calls;
    }
};

// A configurator with the fake on a destination route, a sender, one destination
// (10.0.0.1:7400) and the generator of OWN. open() builds them with the transport's limits.
class MIGGeneratorTest : public REDADatabaseFixture {
protected:
    // Runs in reverse order of creation: the generator uses the sender, the groups belong to the
    // sender, and the sender uses the configurator, whose transport is the fake. Each object is
    // tested for null because open() may have stopped half way, or may not have been called at all
    // when a test is skipped during set-up.
    void TearDown() override {
        MIGGenerator_delete(generator);
        for (QAVNetioDestinationGroup *group : groups) {
            QAVNetioSender_deleteDestinationGroup(sender, group);
        }
        if (sender != nullptr) {
            // A test that has shut the sender down itself sets senderShutDown, and only the wait
            // for the stop callback and the deletion remain to be done here.
            if (!senderShutDown) {
                EXPECT_TRUE(QAVNetioSender_shutdown(sender, worker));
            }
            // The stop is reported from a cleanup pass and not from the shutdown call itself, so a
            // few passes may be needed. The limit of 10 turns a sender that never stops into a
            // failed check instead of an endless loop.
            for (int pass = 0; pass < 10 && stop.calls == 0; ++pass) {
                cleanup();
            }
            EXPECT_EQ(stop.calls, 1);
            QAVNetioSender_delete(sender);
        }
        if (configurator != nullptr) {
            // The same pattern as for the sender: first disable the tables, then let cleanup
            // passes release the records, and delete only when the configurator says it is
            // finalized. Its exclusive area is given back last, when nothing can enter it any
            // more.
            QAVNetioConfigurator_disableTables(configurator, worker);
            for (int pass = 0; pass < 10 && !QAVNetioConfigurator_isFinalized(configurator); ++pass) {
                cleanup();
            }
            EXPECT_TRUE(QAVNetioConfigurator_isFinalized(configurator));
            QAVNetioConfigurator_delete(configurator);
            REDADatabase_releaseExclusiveArea(database, configuratorArea, worker);
        }
        // The sends are examined after the sender and the configurator are gone, which also brings
        // in any use of a destroyed transport during their shutdown. Only this fake is walked; a
        // test that installs a second transport checks that one's messages itself.
        if (fake != nullptr) {
            // Every message the transport was handed: within its limits, and parsed back whole.
            const VORN_Transport_Property *limits = fake->plugin()->property;
            EXPECT_EQ(fake->counts().useAfterDestroy, 0);
            for (const NetioFakeSend &sent : fake->sends()) {
                EXPECT_LE(sent.octets.size(), (size_t)limits->message_size_max);
                EXPECT_LE(sent.bufferCount, limits->gather_send_buffer_count_max);
                for (const std::string &line : describe(sent.octets)) {
                    EXPECT_EQ(line.find("BAD"), std::string::npos) << line;
                }
            }
        }
        // The database and the worker belong to the base fixture and are needed by the calls
        // above, so the base is torn down last.
        REDADatabaseFixture::TearDown();
    }

    // Tests call this themselves because the limits differ from test to test: the message size and
    // gather count belong to the transport, while the property sets the generator's own number of
    // gather entries. A null property leaves that number to the generator's default.
    void open(int32_t messageSizeMax = 9216, int32_t gatherMax = 16,
              const MIGGeneratorProperty *property = nullptr) {
        fake = std::make_unique<NetioFakeTransport>("genfake", VORN_TRANSPORT_CLASSID_UDPv4, messageSizeMax,
                                                    gatherMax);
        fake->shareSendByDestination = false;  // one send resource per destination
        configuratorArea = REDADatabase_createExclusiveArea(database, 30, worker);
        ASSERT_NE(configuratorArea, nullptr);
        configurator = QAVNetioConfigurator_new(NULL, database, configuratorArea, NULL, worker);
        ASSERT_NE(configurator, nullptr);
        installTransport(*fake);
        // An ASSERT inside installTransport returns only from that function, so the failure has to
        // be looked for here before the sender is built on a configurator without a route.
        if (HasFatalFailure()) {
            return;
        }
        const QAVNetioStopListener listener = {StopFlag::onStopped, &stop};
        sender = QAVNetioSender_new(nullptr, tableArea, database, &listener, configurator, nullptr, worker);
        ASSERT_NE(sender, nullptr);
        // With a null group the destination is reached through its reference alone. begin() passes
        // that reference for each message, so it must be obtained before the first one.
        destination = addDestination(1, nullptr);
        generator =
            MIGGenerator_new(OWN.hostId, OWN.appId, OWN.instanceId, sender, property, nullptr, factory);
        ASSERT_NE(generator, nullptr);
    }

    // Installs the transport with a destination route covering every address of its class.
    void installTransport(NetioFakeTransport &transport) {
        QAVNetioAliasList aliases;
        memset(&aliases, 0, sizeof(aliases));
        const QAVNetioAddress networkAddress = {};
        REDAWeakReference handle = REDA_WEAK_REFERENCE_INVALID;
        ASSERT_TRUE(QAVNetioConfigurator_installTransportPlugin(configurator, &handle, transport.plugin(),
                                                                &aliases, &networkAddress, worker));
        ASSERT_TRUE(QAVNetioConfigurator_addDestinationRoute(configurator, 0, NULL, &handle, false, worker));
    }

    // An IPv4 address occupies the last four octets of the 16-octet address: octet 12 is 10 and
    // octet 15 the argument, so addDestination(2, group) means 10.0.0.2. A null group makes a
    // stand-alone destination; otherwise the new one joins the group. The returned reference stays
    // invalid if the call fails.
    REDAWeakReference addDestination(uint8_t lastOctet, QAVNetioDestinationGroup *group) {
        QAVNetioLocatorInfo info;
        memset(&info, 0, sizeof(info));
        QAVNetioLocator_initialize(&info.locator);
        info.locator.transport = VORN_TRANSPORT_CLASSID_UDPv4;
        info.locator.address.octets[12] = 10;
        info.locator.address.octets[15] = lastOctet;
        info.locator.port = 7400;
        REDAWeakReference reference = REDA_WEAK_REFERENCE_INVALID;
        EXPECT_TRUE(
            QAVNetioSender_addDestination(sender, NULL, NULL, NULL, 0, &reference, group, &info, worker));
        return reference;
    }

    // Opens a message to the single reference destination. A null worker stands for the fixture's
    // own; a test with two workers names them, because the message under construction belongs to
    // the worker that began it.
    void begin(int byteOrder = MIG_GENERATOR_BYTE_ORDER_DEFAULT, REDAWorker *w = nullptr) {
        EXPECT_TRUE(
            MIGGenerator_beginMessage(generator, byteOrder, nullptr, &destination, 1, 0, w ? w : worker));
    }
    // Must be given the same worker as begin(). Samples added since then have to be alive at this
    // point, as their octets are gathered by the send.
    void finish(REDAWorker *w = nullptr) {
        EXPECT_TRUE(MIGGenerator_finishMessage(generator, w ? w : worker));
    }

    // The result alone does not say that the sample was sent: a sample that cannot fit is dropped
    // with true and size 0. Tests for that case pass a size pointer. The size counts the DATA and
    // its padding, without the INFO submessages written before it.
    bool data(const TestSample &s, const MIGGuid &reader = REMOTE_READER, int32_t *size = nullptr) {
        return MIGGenerator_addData(generator, size, &reader, WRITER_ID, &s.sample, 0, worker);
    }
    // Both sequence numbers have high word 0 and there are no virtual numbers, which the plain
    // kind does not carry. With its header such a heartbeat takes 32 octets, the figure the
    // splitting tests count with.
    bool heartbeat(uint32_t first, uint32_t last, int32_t count, const MIGGuid &reader = REMOTE_READER,
                   REDAWorker *w = nullptr) {
        const REDASequenceNumber firstSn = {0, first};
        const REDASequenceNumber lastSn = {0, last};
        return MIGGenerator_addHeartbeat(generator, 0, &reader, WRITER_ID, &firstSn, &lastSn, nullptr,
                                         nullptr, count, MIG_GENERATOR_HEARTBEAT_KIND_HEARTBEAT,
                                         w ? w : worker);
    }

    // Copies the messages in the order the transport was handed them, so the result stays usable
    // after the sends are cleared.
    std::vector<std::string> messages() const {
        std::vector<std::string> result;
        for (const NetioFakeSend &sent : fake->sends()) {
            result.push_back(sent.octets);
        }
        return result;
    }

    // The configurator and the sender hold on to the transport's plugin, so the fake must outlive
    // them. Tear-down deletes both before the members of the fixture are destroyed.
    std::unique_ptr<NetioFakeTransport> fake;
    std::unique_ptr<NetioFakeTransport> smallFake;  // a second transport, for the tests that install one
    REDAExclusiveArea *configuratorArea = nullptr;
    QAVNetioConfigurator *configurator = nullptr;
    QAVNetioSender *sender = nullptr;
    bool senderShutDown = false;
    StopFlag stop;
    REDAWeakReference destination = REDA_WEAK_REFERENCE_INVALID;
    // Groups a test creates are recorded here so that tear-down can delete them while the sender
    // still exists, including after a failed ASSERT.
    std::vector<QAVNetioDestinationGroup *> groups;
    MIGGenerator *generator = nullptr;
};

// ---- octets of each kind ----

class MIGGeneratorOctets;

struct OctetCase {
    const char *name;
    // Given to beginMessage as it stands. With -1 the tables expect a little-endian message. The
    // byte order of a DATA kind does not follow from this value but from the flags of its sample.
    int byteOrder;
    // Adds, then finishes the message while the samples it made still live.
    std::function<void(MIGGeneratorOctets &, MIGGenerator *, REDAWorker *)> add;
    // The whole message with its 20-octet header, so a stray submessage before or after the
    // expected ones is found as surely as a wrong octet.
    CdrOctets expected;
};

// Lets the table reach the fixture's protected members.
class MIGGeneratorOctets : public MIGGeneratorTest {
public:
    using MIGGeneratorTest::data;
    using MIGGeneratorTest::generator;
    using MIGGeneratorTest::worker;
};

TEST_F(MIGGeneratorOctets, EveryKindAsTheWireCarriesIt) {
    // 65507 is the largest UDP payload over IPv4. Together with 64 gather entries it leaves each
    // case far from any limit, so each one must produce exactly one message.
    open(65507, 64);
    const std::vector<OctetCase> cases = {
        {"INFO_TS and INFO_DST only where the timestamp or participant changes", -1,
         [](MIGGeneratorOctets &t, MIGGenerator *, REDAWorker *) {
             // Samples 1 and 2 share timestamp and reader, so INFO_TS and INFO_DST appear once
             // before both. Sample 3 has no timestamp and therefore needs an invalidating INFO_TS.
             // Sample 4 needs T1 stated again because sample 3 cancelled it, and a new INFO_DST
             // for the other participant.
             TestSample s1(1, 0x05, PAYLOAD_LE, &T1);
             TestSample s2(2, 0x05, PAYLOAD_LE, &T1);
             // The extra flags go out as 12 34 even in this little-endian DATA, while the
             // octetsToInlineQos beside them is 10 00. A value with two different octets makes the
             // difference visible.
             s2.sample.extraFlags = 0x1234;
             TestSample s3(3, 0x05, PAYLOAD_LE);
             TestSample s4(4, 0x05, PAYLOAD_LE, &T1);
             int32_t size = -1;
             EXPECT_TRUE(t.data(s1, REMOTE_READER, &size));
             // 4 octets of submessage header, 4 of extra flags and octetsToInlineQos, 8 of ids, 8
             // of sequence number and 4 of payload make 28. The length field states 24, as it
             // leaves out its own header.
             EXPECT_EQ(size, 28);  // the DATA alone
             EXPECT_TRUE(t.data(s2));
             EXPECT_TRUE(t.data(s3));
             EXPECT_TRUE(t.data(s4, MIGGuid{OTHER, 0}));
             EXPECT_TRUE(MIGGenerator_finishMessage(t.generator, t.worker));
         },
         HEADER +
             CdrOctets{
                 0x09, 0x01, 0x08, 0x00,  // INFO_TS, E, length 8
                 0x05, 0x00, 0x00, 0x00,  // seconds
                 0x00, 0x89, 0x41, 0x00,  // fraction
                 0x0e, 0x01, 0x0c, 0x00,  // INFO_DST, E, length 12
                 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc,  // REMOTE
                 0x15, 0x05, 0x18, 0x00,  // DATA, E and data, length 24
                 0x00, 0x00, 0x10, 0x00,  // extra flags (big-endian), octetsToInlineQos 16
                 0x00, 0x00, 0x01, 0x07,  // reader id
                 0x00, 0x00, 0x01, 0x02,  // writer id
                 0x00, 0x00, 0x00, 0x00,  // sequence number high
                 0x01, 0x00, 0x00, 0x00,  // low
                 0x00, 0x01, 0x00, 0x00,  // payload
                 0x15, 0x05, 0x18, 0x00,  // DATA, same timestamp and participant
                 0x12, 0x34, 0x10, 0x00,  // extra flags 0x1234, big-endian
                 0x00, 0x00, 0x01, 0x07, 0x00, 0x00, 0x01, 0x02,  // ids
                 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,  // sn 2
                 0x00, 0x01, 0x00, 0x00,                          // payload
                 0x09, 0x03, 0x00, 0x00,  // INFO_TS, E and invalidate: a sample without timestamp
                 0x15, 0x05, 0x18, 0x00, 0x00, 0x00, 0x10, 0x00,                          // DATA
                 0x00, 0x00, 0x01, 0x07, 0x00, 0x00, 0x01, 0x02,                          // ids
                 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00,                          // sn 3
                 0x00, 0x01, 0x00, 0x00,                                                  // payload
                 0x09, 0x01, 0x08, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x89, 0x41, 0x00,  // INFO_TS
                 0x0e, 0x01, 0x0c, 0x00,                                                  // INFO_DST
                 0x01, 0x01, 0x01, 0x01, 0x02, 0x02, 0x02, 0x02, 0x03, 0x03, 0x03, 0x03,  // OTHER
                 0x15, 0x05, 0x18, 0x00, 0x00, 0x00, 0x10, 0x00,                          // DATA
                 0x00, 0x00, 0x00, 0x00,  // reader id 0: every reader of the participant
                 0x00, 0x00, 0x01, 0x02,  // writer id
                 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00,  // sn 4
                 0x00, 0x01, 0x00, 0x00,                          // payload
             }},
        {"a timestamp differing only in its fraction, a prefix only in its instance id: new INFO each", -1,
         [](MIGGeneratorOctets &t, MIGGenerator *, REDAWorker *) {
             // Guards the comparison that decides whether an INFO can be left out: looking only at
             // the seconds, or only at the host and application words, would let the second sample
             // go out under the first one's time and participant.
             const QAVClockTime nextFraction = {T1.sec, T1.frac + 1};
             const MIGGuid nextInstance = {{REMOTE.hostId, REMOTE.appId, REMOTE.instanceId + 1}, 0};
             TestSample s1(1, 0x05, PAYLOAD_LE, &T1);
             TestSample s2(2, 0x05, PAYLOAD_LE, &nextFraction);
             EXPECT_TRUE(t.data(s1));
             EXPECT_TRUE(t.data(s2, nextInstance));
             EXPECT_TRUE(MIGGenerator_finishMessage(t.generator, t.worker));
         },
         HEADER +
             CdrOctets{
                 0x09, 0x01, 0x08, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x89, 0x41, 0x00,  // INFO_TS
                 0x0e, 0x01, 0x0c, 0x00,                                                  // INFO_DST
                 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc,  // REMOTE
                 0x15, 0x05, 0x18, 0x00, 0x00, 0x00, 0x10, 0x00,                          // DATA
                 0x00, 0x00, 0x01, 0x07, 0x00, 0x00, 0x01, 0x02,                          // ids
                 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,                          // sn 1
                 0x00, 0x01, 0x00, 0x00,                                                  // payload
                 0x09, 0x01, 0x08, 0x00, 0x05, 0x00, 0x00, 0x00, 0x01, 0x89, 0x41, 0x00,  // INFO_TS
                 0x0e, 0x01, 0x0c, 0x00,                                                  // INFO_DST
                 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcd,  // instance + 1
                 0x15, 0x05, 0x18, 0x00, 0x00, 0x00, 0x10, 0x00,                          // DATA
                 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02,                          // ids
                 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,                          // sn 2
                 0x00, 0x01, 0x00, 0x00,                                                  // payload
             }},
        {"a zero prefix and no timestamp need nothing before the DATA", -1,
         [](MIGGeneratorOctets &t, MIGGenerator *, REDAWorker *) {
             // A fresh message has no destination prefix and no timestamp in force, so a zero
             // prefix and a sample without time already match its state. The DATA follows the
             // header directly.
             TestSample s(1, 0x05, PAYLOAD_LE);
             EXPECT_TRUE(t.data(s, LOCAL_READER));
             EXPECT_TRUE(MIGGenerator_finishMessage(t.generator, t.worker));
         },
         HEADER +
             CdrOctets{
                 0x15, 0x05, 0x18, 0x00, 0x00, 0x00, 0x10, 0x00,  // DATA
                 0x00, 0x00, 0x01, 0x07, 0x00, 0x00, 0x01, 0x02,  // ids
                 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,  // sn 1
                 0x00, 0x01, 0x00, 0x00,                          // payload
             }},
        {"inline QoS pieces in sending order: A (only while flagged), B, the sample's own list", -1,
         [](MIGGeneratorOctets &t, MIGGenerator *, REDAWorker *) {
             std::vector<char> pieceA = charsOf({
                 0x57, 0x00, 0x10, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,  // directed write
                 0x99, 0xaa, 0xbb, 0xcc, 0x00, 0x00, 0x01, 0x07,
             });
             std::vector<char> pieceB = charsOf({0x71, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00});
             VORN_Transport_Buffer a = bufferOf(pieceA);
             VORN_Transport_Buffer b = bufferOf(pieceB);
             TestSample dispose(7, 0x0b, KEY_42_LE);  // E, inline QoS, key
             dispose.setInlineQos(KEY_HASH_AND_DISPOSED);
             dispose.sample.inlinePieceA = &a;
             // Piece A needs both the pointer and this flag. The second sample sets the pointer
             // alone, and its octets must then be missing from the message and from the stated
             // length.
             dispose.sample.inlinePieceAFlag = 1;
             int32_t size = -1;
             EXPECT_TRUE(t.data(dispose, LOCAL_READER, &size));
             // 24 octets of fixed part, 20 of piece A, 32 of key hash, status and sentinel, and 8
             // of key make 84; the length field states 80. The sentinel comes only from the
             // sample's own list, so that list has to be sent after the pieces.
             EXPECT_EQ(size, 84);
             TestSample write(8, 0x07, KEY_42_LE);  // E, inline QoS, data
             write.setInlineQos(SENTINEL);
             write.sample.inlinePieceA = &a;  // not flagged: not sent
             // The second DATA is 24 + 8 for piece B + 4 for the sentinel + 8 for the data = 44
             // octets, length 40 or 0x28. Had piece A gone out as well, it would be 60 or 0x3c
             // more in the length field than the header's own 4 octets.
             write.sample.inlinePieceB = &b;
             EXPECT_TRUE(t.data(write, LOCAL_READER));
             EXPECT_TRUE(MIGGenerator_finishMessage(t.generator, t.worker));
         },
         HEADER +
             CdrOctets{
                 0x15, 0x0b, 0x50, 0x00,                          // DATA, E, inline QoS and key, length 80
                 0x00, 0x00, 0x10, 0x00,                          // extra flags, octetsToInlineQos
                 0x00, 0x00, 0x01, 0x07, 0x00, 0x00, 0x01, 0x02,  // ids
                 0x00, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00,  // sn 7
                 0x57, 0x00, 0x10, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,  // piece A
                 0x99, 0xaa, 0xbb, 0xcc, 0x00, 0x00, 0x01, 0x07, 0x70, 0x00, 0x10, 0x00,  // key hash
                 0x00, 0x00, 0x00, 0x2a, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                 0x00,                                            //
                 0x71, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x01,  // status info: disposed
                 0x01, 0x00, 0x00, 0x00,                          // sentinel
                 0x00, 0x01, 0x00, 0x00, 0x2a, 0x00, 0x00, 0x00,  // serialized key
                 0x15, 0x07, 0x28, 0x00,                          // DATA, E, inline QoS and data, length 40
                 0x00, 0x00, 0x10, 0x00,                          //
                 0x00, 0x00, 0x01, 0x07, 0x00, 0x00, 0x01, 0x02,  // ids
                 0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00,  // sn 8
                 0x71, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00,  // piece B
                 0x01, 0x00, 0x00, 0x00,                          // sentinel
                 0x00, 0x01, 0x00, 0x00, 0x2a, 0x00, 0x00, 0x00,  // serialized data
             }},
        {"a big-endian sample in a little-endian message", -1,
         [](MIGGeneratorOctets &t, MIGGenerator *, REDAWorker *) {
             // The flags lack E, so the DATA's length, octetsToInlineQos and sequence number are
             // big-endian, while the INFO_TS before it follows the message and stays
             // little-endian. A receiver reads the order from each submessage's own flag, which is
             // what lets the two mix.
             TestSample s(9, 0x04, {0x00, 0x00, 0x00, 0x00}, &T2);  // E clear
             s.sample.extraFlags = 0x0102;
             EXPECT_TRUE(t.data(s, LOCAL_READER));
             EXPECT_TRUE(MIGGenerator_finishMessage(t.generator, t.worker));
         },
         HEADER +
             CdrOctets{
                 0x09, 0x01, 0x08, 0x00, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // INFO_TS
                 0x15, 0x04, 0x00, 0x18,                          // DATA, big-endian, length 24
                 0x01, 0x02, 0x00, 0x10,                          // extra flags, octetsToInlineQos 16
                 0x00, 0x00, 0x01, 0x07, 0x00, 0x00, 0x01, 0x02,  // ids
                 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x09,  // sn 9
                 0x00, 0x00, 0x00, 0x00,                          // payload
             }},
        {"a big-endian message: both INFO_TS forms and INFO_DST in its order, each DATA in its sample's",
         MIG_GENERATOR_BYTE_ORDER_BIG_ENDIAN,
         [](MIGGeneratorOctets &t, MIGGenerator *, REDAWorker *) {
             TestSample s1(1, 0x05, PAYLOAD_LE, &T1);
             // No timestamp after a sample that had one, so the invalidating INFO_TS appears here
             // too, now with flags 0x02 because the message's order is big-endian. The participant
             // has not changed and needs no second INFO_DST.
             TestSample s2(2, 0x0a, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2a});  // key, big-endian
             s2.setInlineQos(SENTINEL);
             int32_t size = -1;
             EXPECT_TRUE(t.data(s1));
             EXPECT_TRUE(t.data(s2, REMOTE_READER, &size));
             // 24 fixed octets, 4 of sentinel and 8 of key. The sentinel goes out as 01 00 00 00
             // although the DATA is big-endian: referenced octets are never swapped, so a caller
             // must supply inline QoS in the byte order of the sample's flags.
             EXPECT_EQ(size, 36);
             EXPECT_TRUE(MIGGenerator_finishMessage(t.generator, t.worker));
         },
         HEADER +
             CdrOctets{
                 0x09, 0x00, 0x00, 0x08,                          // INFO_TS, big-endian, length 8
                 0x00, 0x00, 0x00, 0x05, 0x00, 0x41, 0x89, 0x00,  // T1
                 0x0e, 0x00, 0x00, 0x0c,                          // INFO_DST
                 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc,  // REMOTE
                 0x15, 0x05, 0x18, 0x00,                          // DATA: little-endian sample
                 0x00, 0x00, 0x10, 0x00,                          //
                 0x00, 0x00, 0x01, 0x07, 0x00, 0x00, 0x01, 0x02,  // ids
                 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,  // sn 1
                 0x00, 0x01, 0x00, 0x00,                          // payload
                 0x09, 0x02, 0x00, 0x00,                          // INFO_TS, invalidate
                 0x15, 0x0a, 0x00, 0x20,                          // DATA, inline QoS and key, length 32
                 0x00, 0x00, 0x00, 0x10,                          //
                 0x00, 0x00, 0x01, 0x07, 0x00, 0x00, 0x01, 0x02,  // ids
                 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02,  // sn 2
                 0x01, 0x00, 0x00, 0x00,                          // inline QoS: the caller's octets
                 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2a,  // serialized key
             }},
        {"heartbeats, little-endian", -1,
         [](MIGGeneratorOctets &t, MIGGenerator *generator, REDAWorker *worker) {
             const REDASequenceNumber first = {0, 1};
             // A high word of 1 shows that both halves are written, high before low, each in the
             // submessage's byte order: 01 00 00 00 0a 00 00 00 when little-endian and 00 00 00 01
             // 00 00 00 0a when big-endian.
             const REDASequenceNumber last = {1, 10};
             const REDASequenceNumber firstVirtual = {0, 2};
             const REDASequenceNumber lastVirtual = {0, 20};
             EXPECT_TRUE(MIGGenerator_addHeartbeat(generator, MIG_HEARTBEAT_FLAG_FINAL, &REMOTE_READER,
                                                   WRITER_ID, &first, &last, nullptr, nullptr, 3,
                                                   MIG_GENERATOR_HEARTBEAT_KIND_HEARTBEAT, worker));
             // The virtual range adds two sequence numbers of 8 octets each, which takes the
             // length from 28 to 44. The count stays the last field in both forms.
             EXPECT_TRUE(MIGGenerator_addHeartbeat(generator, 0, &REMOTE_READER, WRITER_ID, &first, &last,
                                                   &firstVirtual, &lastVirtual, 4,
                                                   MIG_GENERATOR_HEARTBEAT_KIND_BATCH, worker));
             // The caller's flags 0x06 are kept and the generator adds E for the little-endian
             // message, which gives the 0x07 in the table.
             EXPECT_TRUE(MIGGenerator_addHeartbeat(generator, 0x06, &REMOTE_READER, WRITER_ID, &first, &last,
                                                   &firstVirtual, &lastVirtual, 5,
                                                   MIG_GENERATOR_HEARTBEAT_KIND_SESSION, worker));
             EXPECT_TRUE(MIGGenerator_finishMessage(t.generator, t.worker));
         },
         HEADER +
             CdrOctets{
                 0x0e, 0x01, 0x0c, 0x00,                                                  // INFO_DST
                 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc,  // REMOTE
                 0x07, 0x03, 0x1c, 0x00,                          // HEARTBEAT, E and final, length 28
                 0x00, 0x00, 0x01, 0x07, 0x00, 0x00, 0x01, 0x02,  // ids
                 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,  // first 0.1
                 0x01, 0x00, 0x00, 0x00, 0x0a, 0x00, 0x00, 0x00,  // last 1.10
                 0x03, 0x00, 0x00, 0x00,                          // count
                 0x19, 0x01, 0x2c, 0x00,                          // HEARTBEAT_BATCH, length 44
                 0x00, 0x00, 0x01, 0x07, 0x00, 0x00, 0x01, 0x02,  // ids
                 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,  // first
                 0x01, 0x00, 0x00, 0x00, 0x0a, 0x00, 0x00, 0x00,  // last
                 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,  // first virtual
                 0x00, 0x00, 0x00, 0x00, 0x14, 0x00, 0x00, 0x00,  // last virtual
                 0x04, 0x00, 0x00, 0x00,                          // count
                 0x1b, 0x07, 0x2c, 0x00,                          // HEARTBEAT_SESSION, the caller's 0x06
                 0x00, 0x00, 0x01, 0x07, 0x00, 0x00, 0x01, 0x02,  // ids
                 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,  // first
                 0x01, 0x00, 0x00, 0x00, 0x0a, 0x00, 0x00, 0x00,  // last
                 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,  // first virtual
                 0x00, 0x00, 0x00, 0x00, 0x14, 0x00, 0x00, 0x00,  // last virtual
                 0x05, 0x00, 0x00, 0x00,                          // count
             }},
        {"the same HEARTBEAT in a big-endian message", MIG_GENERATOR_BYTE_ORDER_BIG_ENDIAN,
         [](MIGGeneratorOctets &t, MIGGenerator *generator, REDAWorker *worker) {
             const REDASequenceNumber first = {0, 1};
             const REDASequenceNumber last = {1, 10};
             // The caller's E is overruled by the message's order.
             EXPECT_TRUE(MIGGenerator_addHeartbeat(
                 generator, MIG_HEARTBEAT_FLAG_FINAL | MIG_SUBMESSAGE_FLAG_E, &REMOTE_READER, WRITER_ID,
                 &first, &last, nullptr, nullptr, 3, MIG_GENERATOR_HEARTBEAT_KIND_HEARTBEAT, worker));
             EXPECT_TRUE(MIGGenerator_finishMessage(t.generator, t.worker));
         },
         HEADER +
             CdrOctets{
                 0x0e, 0x00, 0x00, 0x0c,                                                  // INFO_DST
                 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc,  // REMOTE
                 0x07, 0x02, 0x00, 0x1c,                          // HEARTBEAT, final, length 28
                 0x00, 0x00, 0x01, 0x07, 0x00, 0x00, 0x01, 0x02,  // ids: the same
                 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01,  // first
                 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x0a,  // last
                 0x00, 0x00, 0x00, 0x03,                          // count
             }},
        {"acknowledgements: an empty set, and 33 bits in two words", -1,
         [](MIGGeneratorOctets &t, MIGGenerator *generator, REDAWorker *worker) {
             // An empty set still needs a base: 5 goes out with numBits 0 and no bitmap word. That
             // makes 4 + 8 of ids + 8 of base + 4 of numBits + 4 of count = 28 octets.
             MIGSequenceNumberSet set = {};
             set.base = {0, 5};
             int32_t size = -1;
             EXPECT_TRUE(MIGGenerator_addAck(generator, &size, MIG_ACK_FLAG_FINAL, READER_ID, &REMOTE_WRITER,
                                             &set, 7, MIG_GENERATOR_ACK_KIND_ACK, worker));
             EXPECT_EQ(size, 28);
             // 33 bits need (33 + 31) / 32 = 2 words, so the size grows by 8 to 36. Bits count
             // from the most significant end: bit 0 of the first word is the base 5, and bit 0 of
             // the second is 5 + 32 = 37.
             set.numBits = 33;
             set.bitmap[0] = 0xC0000000;  // 5 and 6
             set.bitmap[1] = 0xFFFFFFFF;  // 37, and bits past numBits that must go out as 0
             EXPECT_TRUE(MIGGenerator_addAck(generator, &size, 0, READER_ID, &REMOTE_WRITER, &set, 8,
                                             MIG_GENERATOR_ACK_KIND_SESSION, worker));
             EXPECT_EQ(size, 36);
             EXPECT_TRUE(MIGGenerator_finishMessage(t.generator, t.worker));
         },
         HEADER +
             CdrOctets{
                 0x0e, 0x01, 0x0c, 0x00,                                                  // INFO_DST
                 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc,  // REMOTE
                 0x06, 0x03, 0x18, 0x00,                          // ACK, E and final, length 24
                 0x00, 0x00, 0x01, 0x07, 0x00, 0x00, 0x01, 0x02,  // ids
                 0x00, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00,  // base 5
                 0x00, 0x00, 0x00, 0x00,                          // numBits 0, no word
                 0x07, 0x00, 0x00, 0x00,                          // count
                 0x1a, 0x01, 0x20, 0x00,                          // ACK_SESSION, length 32
                 0x00, 0x00, 0x01, 0x07, 0x00, 0x00, 0x01, 0x02,  // ids
                 0x00, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00,  // base 5
                 0x21, 0x00, 0x00, 0x00,                          // numBits 33
                 0x00, 0x00, 0x00, 0xc0, 0x00, 0x00, 0x00, 0x80,  // two words
                 0x08, 0x00, 0x00, 0x00,                          // count
             }},
        {"GAP and NACK_FRAG", -1,
         [](MIGGeneratorOctets &t, MIGGenerator *generator, REDAWorker *worker) {
             // The gap runs from its start 3 up to the list's base 5, without it, and the one bit
             // set in the list adds 5 itself. Both ends must be written, because the list alone
             // would say nothing about 3 and 4.
             const REDASequenceNumber start = {0, 3};
             MIGSequenceNumberSet gapList = {};
             gapList.base = {0, 5};
             gapList.numBits = 1;
             gapList.bitmap[0] = 0x80000000;
             int32_t size = -1;
             EXPECT_TRUE(MIGGenerator_addGap(generator, &size, 0, &REMOTE_READER, WRITER_ID, &start, &gapList,
                                             worker));
             EXPECT_EQ(size, 36);
             const REDASequenceNumber sn = {0, 7};
             MIGFragmentNumberSet fragments = {};
             // Only the low word of the base is sent for a fragment set, 4 octets instead of 8.
             // The length is 8 of ids + 8 of sequence number + 4 of base + 4 of numBits + 4 of
             // bitmap + 4 of count = 32.
             fragments.base = {0, 2};
             fragments.numBits = 3;
             fragments.bitmap[0] = 0xA0000000;  // 2 and 4
             // The submessage goes to a writer while the GAP went to a reader, yet both belong to
             // REMOTE. INFO_DST depends on the prefix alone, so one is enough for the two.
             EXPECT_TRUE(MIGGenerator_addNackFrag(generator, 0, READER_ID, &REMOTE_WRITER, &sn, &fragments, 1,
                                                  worker));
             EXPECT_TRUE(MIGGenerator_finishMessage(t.generator, t.worker));
         },
         HEADER +
             CdrOctets{
                 0x0e, 0x01, 0x0c, 0x00,                                                  // INFO_DST
                 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc,  // REMOTE
                 0x08, 0x01, 0x20, 0x00,                                                  // GAP, length 32
                 0x00, 0x00, 0x01, 0x07, 0x00, 0x00, 0x01, 0x02,                          // ids
                 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00,                          // gap start 3
                 0x00, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00,                          // list base 5
                 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80,                          // numBits 1, word
                 0x12, 0x01, 0x20, 0x00,                          // NACK_FRAG, length 32; same participant
                 0x00, 0x00, 0x01, 0x07, 0x00, 0x00, 0x01, 0x02,  // ids
                 0x00, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00,  // sn 7
                 0x02, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00,  // base 2, numBits 3
                 0x00, 0x00, 0x00, 0xa0,                          // word
                 0x01, 0x00, 0x00, 0x00,                          // count
             }},
        {"DATA_FRAG_X: inline QoS with the first fragment only, a short last fragment", -1,
         [](MIGGeneratorOctets &t, MIGGenerator *generator, REDAWorker *worker) {
             // Ten octets in fragments of 4 give octets 0 to 3, 4 to 7 and 8 to 9. Fragment
             // numbers start at 1, so the second call, which asks for 2 from number 3, finds only
             // one left and reports written as 1.
             TestSample s(11, 0x07, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});  // E, inline QoS, data
             s.setInlineQos(SENTINEL);
             int32_t size = -1;
             int32_t written = -1;
             EXPECT_TRUE(MIGGenerator_addDataFrag_new(generator, &size, &REMOTE_READER, WRITER_ID, &s.sample,
                                                      2, 1, 4, &written, 0, 0, worker));
             EXPECT_EQ(written, 2);
             // The fixed part of a DATA_FRAG_X is 36 octets: the DATA's 24, then 4 of starting
             // number, 2 of count, 2 of fragment size and 4 of sample size. With 4 of inline QoS
             // and 8 of fragments it is 48, and the length field states 44.
             EXPECT_EQ(size, 48);
             EXPECT_TRUE(MIGGenerator_addDataFrag_new(generator, &size, &REMOTE_READER, WRITER_ID, &s.sample,
                                                      2, 3, 4, &written, 1, 0, worker));
             EXPECT_EQ(written, 1);
             EXPECT_EQ(size, 40);  // the 2 octets of the fragment and 2 of padding
             EXPECT_TRUE(MIGGenerator_finishMessage(t.generator, t.worker));
         },
         HEADER +
             CdrOctets{
                 0x0e, 0x01, 0x0c, 0x00,                                                  // INFO_DST
                 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc,  // REMOTE
                 0x16, 0x03, 0x2c, 0x00,  // DATA_FRAG_X, E and inline QoS (data bit dropped), 44
                 0x00, 0x00, 0x1c, 0x00,  // extra flags, octetsToInlineQos 28
                 0x00, 0x00, 0x01, 0x07, 0x00, 0x00, 0x01, 0x02,  // ids
                 0x00, 0x00, 0x00, 0x00, 0x0b, 0x00, 0x00, 0x00,  // sn 11
                 0x01, 0x00, 0x00, 0x00,                          // starting fragment 1
                 0x02, 0x00, 0x04, 0x00,                          // 2 fragments of 4
                 0x0a, 0x00, 0x00, 0x00,                          // sample size 10
                 0x01, 0x00, 0x00, 0x00,                          // inline QoS: sentinel
                 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,  // fragments 1 and 2
                 0x16, 0x05, 0x24, 0x00,  // DATA_FRAG_X, E and data kept, no inline QoS, 36
                 0x00, 0x00, 0x1c, 0x00,  //
                 0x00, 0x00, 0x01, 0x07, 0x00, 0x00, 0x01, 0x02,  // ids
                 0x00, 0x00, 0x00, 0x00, 0x0b, 0x00, 0x00, 0x00,  // sn 11
                 0x03, 0x00, 0x00, 0x00,                          // starting fragment 3
                 0x01, 0x00, 0x04, 0x00,                          // 1 fragment of 4
                 0x0a, 0x00, 0x00, 0x00,                          // sample size 10
                 0x08, 0x09,                                      // the short last fragment
                 0x00, 0x00,                                      // padding to a multiple of 4
             }},
        {"a payload of 5 octets is padded to 8, counted in the length; the next submessage is aligned", -1,
         [](MIGGeneratorOctets &t, MIGGenerator *generator, REDAWorker *worker) {
             // Padding belongs to the submessage and is counted in its length, so the walk lands
             // on the next header: 20 of message header + 16 of INFO_DST + 32 of DATA puts the
             // heartbeat at 68, a multiple of 4.
             TestSample s(14, 0x05, PAYLOAD_ODD);
             int32_t size = -1;
             EXPECT_TRUE(t.data(s, REMOTE_READER, &size));
             EXPECT_EQ(size, 32);
             const REDASequenceNumber first = {0, 1};
             const REDASequenceNumber last = {0, 14};
             EXPECT_TRUE(MIGGenerator_addHeartbeat(generator, 0, &REMOTE_READER, WRITER_ID, &first, &last,
                                                   nullptr, nullptr, 1,
                                                   MIG_GENERATOR_HEARTBEAT_KIND_HEARTBEAT, worker));
             // Seven octets need one of padding, which again gives 24 + 7 + 1 = 32. The big-endian
             // form states the length as 00 1c, so the padding must be added before the length is
             // written in the sample's order.
             TestSample big(15, 0x04, {0x00, 0x00, 0x00, 0x00, 0x2a, 0x2b, 0x2c});  // big-endian, 7 octets
             EXPECT_TRUE(t.data(big, REMOTE_READER, &size));
             EXPECT_EQ(size, 32);
             EXPECT_TRUE(MIGGenerator_finishMessage(t.generator, t.worker));
         },
         HEADER +
             CdrOctets{
                 0x0e, 0x01, 0x0c, 0x00,                                                  // INFO_DST
                 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc,  // REMOTE
                 0x15, 0x05, 0x1c, 0x00,                          // DATA, length 28: 20 + 5 + 3
                 0x00, 0x00, 0x10, 0x00,                          // extra flags, octetsToInlineQos
                 0x00, 0x00, 0x01, 0x07, 0x00, 0x00, 0x01, 0x02,  // ids
                 0x00, 0x00, 0x00, 0x00, 0x0e, 0x00, 0x00, 0x00,  // sn 14
                 0x00, 0x01, 0x00, 0x00, 0x2a,                    // payload
                 0x00, 0x00, 0x00,                                // padding
                 0x07, 0x01, 0x1c, 0x00,                          // HEARTBEAT at offset 68
                 0x00, 0x00, 0x01, 0x07, 0x00, 0x00, 0x01, 0x02,  // ids
                 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,  // first
                 0x00, 0x00, 0x00, 0x00, 0x0e, 0x00, 0x00, 0x00,  // last
                 0x01, 0x00, 0x00, 0x00,                          // count
                 0x15, 0x04, 0x00, 0x1c,                          // DATA, big-endian, length 28: 20 + 7 + 1
                 0x00, 0x00, 0x00, 0x10,                          //
                 0x00, 0x00, 0x01, 0x07, 0x00, 0x00, 0x01, 0x02,  // ids
                 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0f,  // sn 15
                 0x00, 0x00, 0x00, 0x00, 0x2a, 0x2b, 0x2c,        // payload
                 0x00,                                            // padding
             }},
        {"DATA_SESSION and DATA_BATCH", -1,
         [](MIGGeneratorOctets &t, MIGGenerator *generator, REDAWorker *worker) {
             // The virtual sequence number follows the sequence number and takes the fixed part
             // from 24 to 32 octets; with 4 of payload the size is 36. octetsToInlineQos grows
             // with it from 16 to 24, so a reader that skips by it still finds the payload.
             TestSample session(12, 0x05, PAYLOAD_LE);
             session.sample.virtualSequenceNumber = {0, 30};
             int32_t size = -1;
             EXPECT_TRUE(MIGGenerator_addDataSession(generator, &size, &LOCAL_READER, WRITER_ID,
                                                     &session.sample, 0, worker));
             EXPECT_EQ(size, 36);
             TestSample batch(13, 0x05, KEY_42_LE);
             batch.sample.virtualSequenceNumber = {0, 40};
             batch.sample.batchLastSampleOffset = 2;
             batch.sample.batchSampleCount = 3;
             // The sample information is sent before the samples: 40 octets of fixed part, 4 of
             // information and 8 of payload make 52. The vector must live until the finish in this
             // same function, because the sample only points to it.
             std::vector<char> info = charsOf({0xb0, 0xb1, 0xb2, 0xb3});
             batch.sample.sampleInfo = bufferOf(info);
             EXPECT_TRUE(MIGGenerator_addDataBatch(generator, &size, &LOCAL_READER, WRITER_ID, &batch.sample,
                                                   0, worker));
             EXPECT_EQ(size, 52);
             EXPECT_TRUE(MIGGenerator_finishMessage(t.generator, t.worker));
         },
         HEADER +
             CdrOctets{
                 0x14, 0x05, 0x20, 0x00,                          // DATA_SESSION, length 32
                 0x00, 0x00, 0x18, 0x00,                          // octetsToInlineQos 24
                 0x00, 0x00, 0x01, 0x07, 0x00, 0x00, 0x01, 0x02,  // ids
                 0x00, 0x00, 0x00, 0x00, 0x0c, 0x00, 0x00, 0x00,  // sn 12
                 0x00, 0x00, 0x00, 0x00, 0x1e, 0x00, 0x00, 0x00,  // virtual sn 30
                 0x00, 0x01, 0x00, 0x00,                          // payload
                 0x18, 0x05, 0x30, 0x00,                          // DATA_BATCH, length 48
                 0x00, 0x00, 0x20, 0x00,                          // octetsToInlineQos 32
                 0x00, 0x00, 0x01, 0x07, 0x00, 0x00, 0x01, 0x02,  // ids
                 0x00, 0x00, 0x00, 0x00, 0x0d, 0x00, 0x00, 0x00,  // batch sn 13
                 0x00, 0x00, 0x00, 0x00, 0x28, 0x00, 0x00, 0x00,  // first virtual sn 40
                 0x02, 0x00, 0x00, 0x00,                          // last-sample offset
                 0x03, 0x00, 0x00, 0x00,                          // sample count
                 0xb0, 0xb1, 0xb2, 0xb3,                          // sample information
                 0x00, 0x01, 0x00, 0x00, 0x2a, 0x00, 0x00, 0x00,  // samples
             }},
    };
    for (const OctetCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the second case would look at the first one's message. It also means that
        // the parse-back at tear-down sees the last case only; the comparison with the table
        // covers the others.
        fake->clearSends();
        begin(c.byteOrder);
        c.add(*this, generator, worker);  // finishes the message while its samples live
        ASSERT_EQ(fake->sends().size(), 1u);
        EXPECT_TRUE(
            CdrTest_octetsEqual(c.expected, fake->sends()[0].octets.data(), fake->sends()[0].octets.size()));
    }
}

// A DATA kind that fits the open message is written in one pass; one that does not is written
// again step by step in a fresh message. With gather entries for one sample per message, a
// sample added twice goes out once each way, and both messages must carry the same octets.
TEST_F(MIGGeneratorTest, TheInPlaceAndTheStepByStepWritersAgree) {
    open(65507, 64);
    // Each piece is a whole parameter: 2 octets of id, 2 of length and 4 of value, with a
    // different value pattern each. Pieces sent in the wrong order or lost by one of the two
    // writers would therefore show.
    std::vector<char> pieceA = charsOf({0x57, 0x00, 0x04, 0x00, 0xa0, 0xa1, 0xa2, 0xa3});
    std::vector<char> pieceB = charsOf({0x71, 0x00, 0x04, 0x00, 0xb0, 0xb1, 0xb2, 0xb3});
    std::vector<char> info = charsOf({0xc0, 0xc1, 0xc2, 0xc3});
    VORN_Transport_Buffer a = bufferOf(pieceA);
    VORN_Transport_Buffer b = bufferOf(pieceB);
    struct Case {
        const char *name;
        uint8_t submessageId;
        uint8_t flags;
        int byteOrder;
        const QAVClockTime *timestamp;
        const MIGGuid *reader;
        CdrOctets payload;
        const CdrOctets *inlineQos;  // with flag 0x02
        bool pieces;                 // inline pieces A (flagged) and B as well
    };
    const std::vector<Case> cases = {
        {"DATA, timestamp and participant", MIG_SUBMESSAGE_ID_DATA, 0x05, -1, &T1, &REMOTE_READER, PAYLOAD_LE,
         nullptr, false},
        {"big-endian DATA padded by 1",
         MIG_SUBMESSAGE_ID_DATA,
         0x04,
         -1,
         &T2,
         &REMOTE_READER,
         {0, 0, 0, 0, 1, 2, 3},
         nullptr,
         false},
        {"key hash and status in a big-endian message", MIG_SUBMESSAGE_ID_DATA, 0x0b,
         MIG_GENERATOR_BYTE_ORDER_BIG_ENDIAN, nullptr, &LOCAL_READER, KEY_42_LE, &KEY_HASH_AND_DISPOSED,
         false},
        {"every inline piece, then the data", MIG_SUBMESSAGE_ID_DATA, 0x07, -1, &T1, &REMOTE_READER,
         PAYLOAD_ODD, &SENTINEL, true},
        {"big-endian DATA_SESSION padded by 3, big-endian message",
         MIG_SUBMESSAGE_ID_DATA_SESSION,
         0x04,
         MIG_GENERATOR_BYTE_ORDER_BIG_ENDIAN,
         &T1,
         &REMOTE_READER,
         {0, 0, 0, 0, 1},
         nullptr,
         false},
        {"DATA_BATCH padded by 2, big-endian message",
         MIG_SUBMESSAGE_ID_DATA_BATCH,
         0x05,
         MIG_GENERATOR_BYTE_ORDER_BIG_ENDIAN,
         &T2,
         &REMOTE_READER,
         {0, 1, 0, 0, 1, 2},
         nullptr,
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestSample s(21, c.flags, c.payload, c.timestamp);
        // The values set here have different octets in each half, so a field written in the wrong
        // byte order by one writer differs from the other's. They are set for each kind; kinds
        // that do not carry a field leave it out.
        s.sample.extraFlags = 0xA55A;
        s.sample.virtualSequenceNumber = {1, 0x80000001};
        s.sample.batchLastSampleOffset = 0x01020304;
        s.sample.batchSampleCount = 7;
        s.sample.sampleInfo = bufferOf(info);
        // The list is given only where the case's flags contain 0x02, which keeps the flag and the
        // octets in step. The flags themselves are not derived from it.
        if (c.inlineQos != nullptr) {
            s.setInlineQos(*c.inlineQos);
        }
        if (c.pieces) {
            s.sample.inlinePieceA = &a;
            s.sample.inlinePieceAFlag = 1;
            s.sample.inlinePieceB = &b;
        }
        // Counts the entries that refer to the caller's octets: the inline QoS list, the two
        // pieces, the sample information of a batch and the payload. With a payload alone it is 1
        // and the limit 4: header, fixed part, payload, and one entry more, which can take the
        // second sample's fixed part but leaves none for its payload.
        const int32_t pieceCount = (c.inlineQos != nullptr ? 1 : 0) + (c.pieces ? 2 : 0) +
                                   (c.submessageId == MIG_SUBMESSAGE_ID_DATA_BATCH ? 1 : 0) + 1;
        // The first sample leaves entry pieceCount + 2 current: the second's pieces no longer fit.
        const MIGGeneratorProperty property = {2 * pieceCount + 2};
        // The entry limit is fixed when a generator is made, so each case needs one of its own. It
        // shares the fixture's sender and is deleted before the next case; the fixture's generator
        // stays unused here.
        MIGGenerator *one =
            MIGGenerator_new(OWN.hostId, OWN.appId, OWN.instanceId, sender, &property, nullptr, factory);
        ASSERT_NE(one, nullptr);
        fake->clearSends();
        ASSERT_TRUE(MIGGenerator_beginMessage(one, c.byteOrder, nullptr, &destination, 1, 0, worker));
        std::vector<int32_t> sizes;
        for (int i = 0; i < 2; ++i) {
            int32_t size = -1;
            switch (c.submessageId) {
                case MIG_SUBMESSAGE_ID_DATA_SESSION:
                    EXPECT_TRUE(
                        MIGGenerator_addDataSession(one, &size, c.reader, WRITER_ID, &s.sample, 0, worker));
                    break;
                case MIG_SUBMESSAGE_ID_DATA_BATCH:
                    EXPECT_TRUE(
                        MIGGenerator_addDataBatch(one, &size, c.reader, WRITER_ID, &s.sample, 0, worker));
                    break;
                default:
                    EXPECT_TRUE(MIGGenerator_addData(one, &size, c.reader, WRITER_ID, &s.sample, 0, worker));
                    break;
            }
            sizes.push_back(size);
        }
        EXPECT_TRUE(MIGGenerator_finishMessage(one, worker));
        MIGGenerator_delete(one);
        ASSERT_EQ(fake->sends().size(), 2u);
        // Both ways must also report the same size, not only write the same octets. The remainder
        // check holds because neither message is full, so there is room for the padding each time.
        EXPECT_EQ(sizes[0], sizes[1]);
        EXPECT_EQ(sizes[0] % 4, 0);
        // The first message leaves during the second add, when the sample does not fit, and holds
        // the first copy. The second leaves at the finish. INFO_TS and INFO_DST are written again
        // in a fresh message, so the two can be compared whole.
        const std::string inPlace = fake->sends()[0].octets;
        const std::string stepByStep = fake->sends()[1].octets;
        EXPECT_TRUE(CdrTest_octetsEqual(CdrOctets(stepByStep.begin(), stepByStep.end()), inPlace.data(),
                                        inPlace.size()));
    }
}

TEST_F(MIGGeneratorTest, MessagesParseBackIntoWhatWasAdded) {
    open();
    begin();
    TestSample keyed(7, 0x0b, KEY_42_LE, &T1);
    keyed.setInlineQos(KEY_HASH_AND_DISPOSED);
    EXPECT_TRUE(data(keyed));
    // Twelve octets in fragments of 4 are three fragments. Five are asked for from number 2, so
    // only 2 and 3 can be written, which the expected line shows as 2+2*4/12. The same timestamp
    // as the sample before spares an INFO_TS.
    TestSample fragmented(8, 0x05, CdrOctets(12, 0x33), &T1);
    int32_t written = 0;
    EXPECT_TRUE(MIGGenerator_addDataFrag_new(generator, nullptr, &REMOTE_READER, WRITER_ID,
                                             &fragmented.sample, 5, 2, 4, &written, 0, 0, worker));
    // A zero prefix is not the same as leaving INFO_DST out here: REMOTE is in force after the
    // DATA, so an INFO_DST of zeros has to cancel it before a heartbeat meant for any participant.
    EXPECT_TRUE(heartbeat(1, 8, 2, LOCAL_READER));
    finish();
    ASSERT_EQ(fake->sends().size(), 1u);
    EXPECT_EQ(describe(fake->sends()[0].octets),
              (std::vector<std::string>{
                  "INFO_TS f=01 5.00418900",
                  "INFO_DST f=01 11223344.55667788.99aabbcc",
                  "DATA f=0b x=0000 r=00000107 w=00000102 sn=0.7 qos=32 data=8",
                  "DATA_FRAG_X f=01 x=0000 r=00000107 w=00000102 sn=0.8 frag=2+2*4/12 qos=0 data=8",
                  "INFO_DST f=01 00000000.00000000.00000000",  // back to every participant
                  "HEARTBEAT f=01 r=00000107 w=00000102 0.1-0.8 count=2",
              }));
}

// ---- splitting ----

// A UDPv4 destination: 16 gather entries, 9216 octets. A DATA with inline QoS and payload
// takes three entries (two pieces and the fresh entry after them): five fit, the sixth
// starts a new message, which repeats INFO_TS and INFO_DST.
TEST_F(MIGGeneratorTest, SplitsWhenTheGatherEntriesRunOut) {
    open(9216, 16);
    std::vector<std::unique_ptr<TestSample>> samples;
    begin();
    for (uint32_t sn = 1; sn <= 6; ++sn) {
        // The samples are kept to the end of the test because messages refer to their octets until
        // they are sent. Holding them by pointer means that a growing vector moves pointers and
        // not the samples, which refer to themselves.
        samples.push_back(std::make_unique<TestSample>(sn, 0x07, KEY_42_LE, &T1));
        samples.back()->setInlineQos(SENTINEL);
        int32_t size = -1;
        EXPECT_TRUE(data(*samples.back(), REMOTE_READER, &size));
        // 24 octets of fixed part, 4 of sentinel and 8 of payload. The size is the same for the
        // first sample of a message as for the others, so the INFO submessages in front are not
        // counted.
        EXPECT_EQ(size, 36);
        // The full message is not sent when the fifth sample fills it, but when the sixth finds no
        // room. Until then the generator cannot know whether the message is finished.
        EXPECT_EQ(fake->sends().size(), sn <= 5 ? 0u : 1u) << sn;
    }
    finish();
    ASSERT_EQ(fake->sends().size(), 2u);
    // One entry for the message header and three for each of the five samples: 1 + 5 * 3 = 16, the
    // transport's limit reached exactly.
    EXPECT_EQ(fake->sends()[0].bufferCount, 16);
    const std::vector<std::string> first = describe(fake->sends()[0].octets);
    ASSERT_EQ(first.size(), 7u);
    EXPECT_EQ(first[0], "INFO_TS f=01 5.00418900");
    EXPECT_EQ(first[6], "DATA f=07 x=0000 r=00000107 w=00000102 sn=0.5 qos=4 data=8");
    EXPECT_EQ(describe(fake->sends()[1].octets),
              (std::vector<std::string>{"INFO_TS f=01 5.00418900", "INFO_DST f=01 11223344.55667788.99aabbcc",
                                        "DATA f=07 x=0000 r=00000107 w=00000102 sn=0.6 qos=4 data=8"}));
}

// A DATA with a payload alone takes two entries: seven fill 15 of the 16, and an eighth
// would need the 16th for its payload and a 17th after it.
TEST_F(MIGGeneratorTest, SplitsBeforeTheLastGatherEntryWouldBeExceeded) {
    open(9216, 16);
    std::vector<std::unique_ptr<TestSample>> samples;
    begin();
    for (uint32_t sn = 1; sn <= 8; ++sn) {
        // No timestamp and, below, a zero prefix keep INFO submessages out of the way, so each
        // described line is a DATA and the second message starts with one directly.
        samples.push_back(std::make_unique<TestSample>(sn, 0x05, KEY_42_LE));
        EXPECT_TRUE(data(*samples.back(), LOCAL_READER));
    }
    finish();
    ASSERT_EQ(fake->sends().size(), 2u);
    // 1 for the header and 2 for each of seven samples. One entry stays unused, because a sample
    // that could be placed only in part is moved to the next message as a whole.
    EXPECT_EQ(fake->sends()[0].bufferCount, 15);
    EXPECT_EQ(describe(fake->sends()[0].octets).size(), 7u);
    EXPECT_EQ(describe(fake->sends()[1].octets),
              (std::vector<std::string>{"DATA f=05 x=0000 r=00000107 w=00000102 sn=0.8 qos=0 data=8"}));
}

// Heartbeats until the message size is reached: the caller sees one stream, every message
// stays within 300 octets and begins with INFO_DST again, and nothing is lost or reordered.
TEST_F(MIGGeneratorTest, SplitsAtTheMessageSizeKeepingOrder) {
    open(300, 16);
    begin();
    for (int32_t count = 1; count <= 20; ++count) {
        // Both the last sequence number and the count are the loop's number, so a heartbeat that
        // is lost, repeated or moved shows in the described lines.
        EXPECT_TRUE(heartbeat(1, (uint32_t)count, count)) << count;
    }
    finish();
    ASSERT_EQ(fake->sends().size(), 3u);  // (300 - 20 - 16) / 32 = 8 per message
    // Runs on from one message to the next instead of starting again, which checks the order over
    // the whole stream. Eight, eight and four heartbeats make the 20, and the value ends one past
    // the last.
    int32_t expectedCount = 1;
    for (const NetioFakeSend &sent : fake->sends()) {
        EXPECT_LE(sent.octets.size(), 300u);
        const std::vector<std::string> lines = describe(sent.octets);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], "INFO_DST f=01 11223344.55667788.99aabbcc");
        for (size_t i = 1; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i], format("HEARTBEAT f=01 r=00000107 w=00000102 0.1-0.%d count=%d",
                                       expectedCount, expectedCount));
            ++expectedCount;
        }
    }
    EXPECT_EQ(expectedCount, 21);
}

// Two gather entries give 128 scratch octets: INFO_DST and three heartbeats (112) fit, the
// fourth opens a new message. Two entries also leave no room for any referenced piece.
TEST_F(MIGGeneratorTest, SplitsWhenTheScratchAreaRunsOut) {
    // Each entry brings 64 octets of scratch area. INFO_DST takes 16 and a heartbeat 32, so three
    // heartbeats end at 112 and a fourth would need 144 of the 128. The seven are split into
    // three, three and one.
    const MIGGeneratorProperty property = {2};
    open(65507, 16, &property);
    begin();
    for (int32_t count = 1; count <= 7; ++count) {
        EXPECT_TRUE(heartbeat(1, 2, count));
    }
    TestSample s(1, 0x05, PAYLOAD_LE);
    LogCapture capture(&QAVLog_g_maskMig);
    int32_t size = -1;
    // True with size 0: a DATA that does not fit even a fresh message is given up, not reported as
    // a failure. The message with the seventh heartbeat has gone out by then, so the finish below
    // has nothing to send.
    EXPECT_TRUE(data(s, LOCAL_READER, &size));
    EXPECT_EQ(size, 0);
    EXPECT_TRUE(capture.contains("MIGGenerator_addData:serialize buffer too small\n"));
    finish();
    ASSERT_EQ(fake->sends().size(), 3u);
    EXPECT_EQ(describe(fake->sends()[0].octets).size(), 4u);
    EXPECT_EQ(describe(fake->sends()[1].octets).size(), 4u);
    // The last heartbeat, and the INFO_DST the DATA's first try wrote before finding no entry.
    EXPECT_EQ(describe(fake->sends()[2].octets),
              (std::vector<std::string>{"INFO_DST f=01 11223344.55667788.99aabbcc",
                                        "HEARTBEAT f=01 r=00000107 w=00000102 0.1-0.2 count=7",
                                        "INFO_DST f=01 00000000.00000000.00000000"}));
    for (const NetioFakeSend &sent : fake->sends()) {
        EXPECT_LE(sent.bufferCount, 2);
    }
}

// A DATA whose payload exceeds the message size: the open message goes out, the retry in the
// fresh one fails, the sample is dropped with a log line and the caller goes on.
TEST_F(MIGGeneratorTest, OversizedDataIsDroppedAndTheCallerGoesOn) {
    // After the 20-octet header there is room for 180 octets, and the sample's payload alone is
    // 300. The small heartbeat before it makes sure that there is an open message to be sent
    // first.
    open(200, 16);
    begin();
    EXPECT_TRUE(heartbeat(1, 1, 1));
    TestSample big(2, 0x05, CdrOctets(300, 0x44), &T1);
    LogCapture capture(&QAVLog_g_maskMig);
    int32_t size = -1;
    EXPECT_TRUE(data(big, REMOTE_READER, &size));
    EXPECT_EQ(size, 0);
    EXPECT_TRUE(capture.contains("MIGGenerator_addData:serialize buffer too small\n"));
    EXPECT_TRUE(capture.contains("MIGGeneratorContext_addData:!space assert\n"));
    ASSERT_EQ(fake->sends().size(),
              1u);  // the heartbeat's message, INFO_TS and INFO_DST of the first try in it
    EXPECT_EQ(describe(fake->sends()[0].octets),
              (std::vector<std::string>{"INFO_DST f=01 11223344.55667788.99aabbcc",
                                        "HEARTBEAT f=01 r=00000107 w=00000102 0.1-0.1 count=1",
                                        "INFO_TS f=01 5.00418900"}));
    // The failed retry has left T1 in force in the new message, so a sample without a timestamp
    // must cancel it. REMOTE is in force too, which is why no second INFO_DST comes before the
    // DATA.
    TestSample next(3, 0x05, PAYLOAD_LE);  // without timestamp
    EXPECT_TRUE(data(next, REMOTE_READER, &size));
    EXPECT_EQ(size, 28);
    finish();
    ASSERT_EQ(fake->sends().size(), 2u);  // what the failed retry wrote stays, then the next sample
    EXPECT_EQ(describe(fake->sends()[1].octets),
              (std::vector<std::string>{"INFO_TS f=01 5.00418900", "INFO_DST f=01 11223344.55667788.99aabbcc",
                                        "INFO_TS f=03 invalid",
                                        "DATA f=05 x=0000 r=00000107 w=00000102 sn=0.3 qos=0 data=4"}));
}

// 10 fragments of 1024 wanted with 3000 octets of room: 2 are written and the message is
// sent at once; the caller continues with fragment 3 in a fresh message. The last fragment
// of a 2500-octet sample is 452 octets.
TEST_F(MIGGeneratorTest, DataFragFillsTheMessageAndSendsItAtOnce) {
    open(3020, 16);
    TestSample s(1, 0x05, CdrOctets(10240, 0x55));
    begin();
    int32_t size = -1;
    int32_t written = -1;
    // 3020 less the header and the 36-octet fixed part leaves 2964, which holds two fragments of
    // 1024 but not three. The caller must read written and go on from there, since true does not
    // mean that all ten went out.
    EXPECT_TRUE(MIGGenerator_addDataFrag_new(generator, &size, &LOCAL_READER, WRITER_ID, &s.sample, 10, 1,
                                             1024, &written, 0, 0, worker));
    EXPECT_EQ(written, 2);
    EXPECT_EQ(size, 36 + 2048);
    ASSERT_EQ(fake->sends().size(), 1u);
    EXPECT_EQ(fake->sends()[0].octets.size(), 20u + 36 + 2048);
    EXPECT_TRUE(MIGGenerator_addDataFrag_new(generator, &size, &LOCAL_READER, WRITER_ID, &s.sample, 8, 3,
                                             1024, &written, 0, 0, worker));
    EXPECT_EQ(written, 2);
    ASSERT_EQ(fake->sends().size(), 2u);
    EXPECT_EQ(
        describe(fake->sends()[1].octets),
        (std::vector<std::string>{
            "DATA_FRAG_X f=01 x=0000 r=00000107 w=00000102 sn=0.1 frag=3+2*1024/10240 qos=0 data=2048"}));

    // Fragments 1 and 2 cover 2048 octets and the third the remaining 452. Ten are asked for, but
    // the sample has no more, so this time the count is cut short by the sample and not by the
    // message, and the message stays open.
    TestSample last(2, 0x05, CdrOctets(2500, 0x66));
    EXPECT_TRUE(MIGGenerator_addDataFrag_new(generator, &size, &LOCAL_READER, WRITER_ID, &last.sample, 10, 3,
                                             1024, &written, 0, 0, worker));
    EXPECT_EQ(written, 1);
    EXPECT_EQ(size, 36 + 452);
    EXPECT_EQ(fake->sends().size(), 2u);  // room left: not sent yet
    finish();
    ASSERT_EQ(fake->sends().size(), 3u);
    // Skips the message header and the fixed part of the DATA_FRAG_X, then compares to the end of
    // the message. It shows that the last fragment has its own 452 octets and nothing after them;
    // 452 is a multiple of 4 and needs no padding.
    EXPECT_EQ(fake->sends()[2].octets.substr(20 + 36), std::string(452, 0x66));
}

TEST_F(MIGGeneratorTest, DataFragWithoutRoomForOneFragmentFails) {
    open(1000, 16);
    TestSample s(1, 0x05, CdrOctets(4096, 0x55));
    begin();
    LogCapture capture(&QAVLog_g_maskMig);
    int32_t written = -1;
    // Unlike a DATA that is too large, this is a failure: the caller can try again with a smaller
    // fragment size. The written count keeps its -1, so it must not be used after false.
    EXPECT_FALSE(MIGGenerator_addDataFrag_new(generator, nullptr, &LOCAL_READER, WRITER_ID, &s.sample, 4, 1,
                                              2048, &written, 0, 0, worker));
    EXPECT_EQ(written, -1);
    EXPECT_TRUE(capture.contains("MIGGenerator_addDataFrag_new:serialize buffer too small\n"));
    // Arguments that describe no fragment are refused before any arithmetic.
    EXPECT_FALSE(MIGGenerator_addDataFrag_new(generator, nullptr, &LOCAL_READER, WRITER_ID, &s.sample, 4, 1,
                                              0, &written, 0, 0, worker));
    // A sample of 4096 octets has four fragments of 1024, so number 5 lies past its end. The call
    // before it has fragment size 0, by which the sample could not be divided.
    EXPECT_FALSE(MIGGenerator_addDataFrag_new(generator, nullptr, &LOCAL_READER, WRITER_ID, &s.sample, 4, 5,
                                              1024, &written, 0, 0, worker));
    EXPECT_TRUE(capture.contains("MIGGeneratorContext_addDataFrag:!precondition\n"));
    finish();
    // Neither a DATA_FRAG_X nor an INFO submessage was written, because the reader has a zero
    // prefix and the sample no timestamp. A message with the header alone is not sent.
    EXPECT_TRUE(fake->sends().empty());
}

// A submessage over 65536 octets states length 0 and must be the last: the message goes out
// right after it, and what follows starts a new one.
TEST_F(MIGGeneratorTest, SubmessageOver64KiBEndsItsMessage) {
    open(200000, 16);
    TestSample big(1, 0x05, CdrOctets(70000, 0x77));
    begin();
    // Puts a submessage in front of the large one, so the test shows that the DATA may follow
    // others and only has to be the last.
    EXPECT_TRUE(heartbeat(1, 1, 1, LOCAL_READER));
    int32_t size = -1;
    EXPECT_TRUE(data(big, LOCAL_READER, &size));
    // 24 octets of fixed part and 70000 of payload. The length field has 16 bits and could state
    // at most 65535, hence the value 0, which in a DATA means up to the end of the message.
    EXPECT_EQ(size, 70024);
    ASSERT_EQ(fake->sends().size(), 1u);
    const std::string octets = fake->sends()[0].octets;
    // The message header and one heartbeat of 32 octets. The ASSERT below keeps the indexing
    // inside the string if the message should come out shorter.
    const size_t dataOffset = 20 + 32;
    ASSERT_GT(octets.size(), dataOffset + 3);
    EXPECT_EQ(octets[dataOffset], 0x15);
    EXPECT_EQ(octets[dataOffset + 2], 0);  // octetsToNextHeader 0: to the end of the message
    EXPECT_EQ(octets[dataOffset + 3], 0);
    const std::vector<std::string> described = describe(octets);
    ASSERT_FALSE(described.empty());
    EXPECT_EQ(described.back(), "DATA f=05 x=0000 r=00000107 w=00000102 sn=0.1 qos=0 data=70000");
    EXPECT_TRUE(heartbeat(2, 2, 2, LOCAL_READER));
    finish();
    ASSERT_EQ(fake->sends().size(), 2u);
    EXPECT_EQ(describe(fake->sends()[1].octets),
              (std::vector<std::string>{"HEARTBEAT f=01 r=00000107 w=00000102 0.2-0.2 count=2"}));
}

// ---- alignment ----

// The participant our messages are meant for: an interpreter of REMOTE's prefix on the
// fixture's database, whose listener hears our writer and records one line per submessage it
// is handed, read with the services' readers.
class MIGGeneratorAlignmentTest : public MIGGeneratorTest {
protected:
    // The interpreter works on the fixture's database and worker, so it has to be finalized and
    // deleted before the base tear-down takes them away. As with the sender, the shutdown is
    // completed by cleanup passes, limited to 10.
    void TearDown() override {
        if (interpreter != nullptr) {
            EXPECT_TRUE(MIGInterpreter_shutdown(interpreter, worker));
            for (int pass = 0; pass < 10 && interpreter->state != MIG_INTERPRETER_STATE_FINALIZED; ++pass) {
                cleanup();
            }
            EXPECT_EQ(interpreter->state.load(), MIG_INTERPRETER_STATE_FINALIZED);
            MIGInterpreter_delete(interpreter, worker);
        }
        MIGGeneratorTest::TearDown();
    }

    // Parses each captured message as received; the lines of every listener call, in order.
    std::vector<std::string> interpretSends() {
        // Made on first use and kept for the rest of the test, because not until then are there
        // messages to parse. The listener is registered for our writer talking to the one reader,
        // so submessages from or to other entities do not arrive in lines.
        if (interpreter == nullptr) {
            interpreter = MIGInterpreter_new(database, tableArea, REMOTE.hostId, REMOTE.appId,
                                             REMOTE.instanceId, nullptr, nullptr, nullptr, worker);
            EXPECT_NE(interpreter, nullptr);
            const MIGInterpreterListenerKey key = {OWN, WRITER_ID, READER_ID};
            const char parameter[MIG_INTERPRETER_LISTENER_PARAMETER_SIZE] = {};
            EXPECT_TRUE(MIGInterpreter_assertListener(interpreter, &key, &listener, parameter, worker));
        }
        lines.clear();
        for (const NetioFakeSend &sent : fake->sends()) {
            // Each message replaces the one before, and record() computes offsets against this
            // vector. The parse must therefore finish with one message before the next is
            // assigned, as it does in this loop.
            received.assign(sent.octets.begin(), sent.octets.end());
            QAVNetioReceivedMessage message = {};
            message.descriptor.buffer = {(uint32_t)received.size(), received.data()};
            message.descriptor.loan_handle = VORN_TRANSPORT_MESSAGE_NOT_LOANED;
            MIGInterpreterContext *context = MIGInterpreter_getContext(interpreter, worker);
            EXPECT_NE(context, nullptr);
            if (context != nullptr) {
                MIGInterpreter_parse(interpreter, context, &message, worker);
            }
        }
        // Checks what the lines alone cannot show: a submessage skipped as malformed would simply
        // be missing from them. Walked messages equal to sent ones means that no message was
        // refused at its header.
        EXPECT_EQ(interpreter->statistics.walkedMessageCount.load(), (int32_t)fake->sends().size());
        EXPECT_EQ(interpreter->statistics.badSubmessageCount.load(), 0);
        return lines;
    }

    static int record(MIGInterpreterListener *self, MIGInterpreterContext *c, const QAVClockTime *,
                      const void *, REDAWorker *) {
        // The callback is static, so it finds the test through the listener's data, which the
        // listener member below sets to this.
        MIGGeneratorAlignmentTest *test = static_cast<MIGGeneratorAlignmentTest *>(self->listenerData);
        // Rebuilds the body that the submessage readers take from the fields of the context. The
        // ids have been read already, so bodyPosition lies behind them.
        const MIGSubmessageBody body = {(uint8_t)c->submessageId, c->submessageFlags, c->extraFlags,
                                        c->inlineQosOffset,       c->readerId,        c->writerId,
                                        c->bodyPosition,          c->remainingLength};
        // The offset is that of the octet after the ids: 16 past the start of a DATA kind (4 of
        // header, 4 of flags and offset, 8 of ids) and 12 past the start of a HEARTBEAT. Both are
        // multiples of 4 exactly when the submessage itself starts at one.
        std::string line = format("%s at %d", MIGSubmessageId_getName(c->submessageId),
                                  (int)(c->bodyPosition - test->received.data()));
        MIGHeartbeatSubmessage heartbeat = {};
        MIGDataSubmessage data = {};
        if (c->submessageId == MIG_SUBMESSAGE_ID_HEARTBEAT &&
            MIGHeartbeatSubmessage_deserialize(&heartbeat, &body)) {
            line += " " + snText(heartbeat.firstSn) + "-" + snText(heartbeat.lastSn);
        } else if (MIGSubmessageId_isData(c->submessageId) && MIGDataSubmessage_deserialize(&data, &body)) {
            line += " sn=" + snText(data.writerSn) + " data=";
            for (int32_t i = 0; i < data.serializedDataLength; ++i) {
                line += format("%02x", (uint8_t)data.serializedData[i]);
            }
        } else {
            line += " BAD";
        }
        test->lines.push_back(line);
        return 1;
    }

    MIGInterpreter *interpreter = nullptr;
    // Aggregate order: the callback first, then the data handed back to it. The object is
    // registered by address, so it has to stay in place until the interpreter is deleted in
    // tear-down.
    MIGInterpreterListener listener = {record, this};
    std::vector<char> received;  // the message being parsed, exactly its size
    std::vector<std::string> lines;
};

// DATA kinds whose octets end off a multiple of 4, each followed by another submessage: every
// one reaches the listener, at an aligned offset, with its octets and zero padding after them
// (the fragments of a DATA_FRAG_X are exactly theirs).
TEST_F(MIGGeneratorAlignmentTest, PaddedDataKindsAndThePiggyBackedHeartbeatAllReachTheListener) {
    open();
    begin();
    TestSample plain(1, 0x05, PAYLOAD_ODD);
    TestSample fragmented(2, 0x05, CdrOctets{0x00, 0x01, 0x00, 0x00, 1, 2, 3, 4, 5, 6});
    TestSample session(3, 0x05, CdrOctets{0x00, 0x01, 0x00, 0x00, 7, 8});
    TestSample batch(4, 0x05, CdrOctets{0x00, 0x01, 0x00, 0x00, 9, 10});
    // Three octets of information and six of samples make nine after the 40-octet fixed part, so
    // the batch needs three of padding. The lengths of both parts together decide it, not the
    // payload's alone.
    std::vector<char> info = charsOf({0xb0, 0xb1, 0xb2});
    batch.sample.sampleInfo = bufferOf(info);
    EXPECT_TRUE(data(plain));
    int32_t written = 0;
    EXPECT_TRUE(MIGGenerator_addDataFrag_new(generator, nullptr, &REMOTE_READER, WRITER_ID,
                                             &fragmented.sample, 1, 3, 4, &written, 0, 0, worker));
    EXPECT_TRUE(MIGGenerator_addDataSession(generator, nullptr, &REMOTE_READER, WRITER_ID, &session.sample, 0,
                                            worker));
    EXPECT_TRUE(
        MIGGenerator_addDataBatch(generator, nullptr, &REMOTE_READER, WRITER_ID, &batch.sample, 0, worker));
    EXPECT_TRUE(heartbeat(1, 4, 1));
    finish();
    ASSERT_EQ(fake->sends().size(), 1u);
    // Follow the offsets: header 20 and INFO_DST 16 put the first DATA at 36. Its 32 octets, then
    // 40 for the DATA_FRAG_X, 40 for the session and 52 for the batch, give starts at 68, 108, 148
    // and 200. Adding 16, or 12 for the heartbeat, gives the numbers below.
    EXPECT_EQ(interpretSends(), (std::vector<std::string>{
                                    "DATA at 52 sn=0.1 data=000100002a000000",
                                    "DATA_FRAG_X at 84 sn=0.2 data=0506",
                                    "DATA_SESSION at 124 sn=0.3 data=0001000007080000",
                                    "DATA_BATCH at 164 sn=0.4 data=b0b1b200010000090a000000",
                                    "HEARTBEAT at 212 0.1-0.4",
                                }));
}

// A DATA that ends exactly at the message size, or exactly at the end of the scratch area,
// leaves no room for its padding: it is sent unpadded as the last submessage of its message,
// and what follows starts the next message.
TEST_F(MIGGeneratorAlignmentTest, ADataWithoutRoomForItsPaddingEndsItsMessage) {
    open(20 + 24 + 9, 16);  // and a fresh message holds a heartbeat (32)
    begin();
    // Nine octets of payload after 24 of fixed part reach the limit of 53 exactly. The three
    // octets of padding would pass it, and the size of 33 shows that they were left out.
    TestSample s(1, 0x05, CdrOctets{0x00, 0x01, 0x00, 0x00, 1, 2, 3, 4, 5});
    int32_t size = -1;
    EXPECT_TRUE(data(s, LOCAL_READER, &size));
    EXPECT_EQ(size, 33);
    // There is no room for it behind the DATA, and even if there were, it would begin at an
    // unaligned offset. It opens the second message, where 20 + 32 = 52 octets still fit the
    // limit.
    EXPECT_TRUE(heartbeat(1, 1, 1, LOCAL_READER));
    finish();
    ASSERT_EQ(fake->sends().size(), 2u);
    EXPECT_EQ(fake->sends()[0].octets.size(), 53u);
    EXPECT_EQ(interpretSends(), (std::vector<std::string>{"DATA at 36 sn=0.1 data=000100000102030405",
                                                          "HEARTBEAT at 32 0.1-0.1"}));
}

TEST_F(MIGGeneratorAlignmentTest, ADataThatFillsTheScratchAreaEndsItsMessage) {
    // Three entries: 192 scratch octets. Four heartbeats (128) and an ACKNACK with three
    // bitmap words (40) leave exactly the 24 octets of the DATA's fixed part.
    const MIGGeneratorProperty property = {3};
    open(65507, 16, &property);
    begin();
    for (int32_t count = 1; count <= 4; ++count) {
        EXPECT_TRUE(heartbeat(1, 1, count, LOCAL_READER));
    }
    MIGSequenceNumberSet set = {};
    set.base = {0, 1};
    // 70 bits need three words, whatever their values: 4 + 8 + 8 + 4 + 12 + 4 = 40 octets. The
    // writer's zero prefix matters as well, because an INFO_DST would take 16 octets of the
    // scratch area and upset the sum.
    set.numBits = 70;
    const MIGGuid localWriter = {NO_PREFIX, WRITER_ID};
    EXPECT_TRUE(MIGGenerator_addAck(generator, nullptr, 0, READER_ID, &localWriter, &set, 1,
                                    MIG_GENERATOR_ACK_KIND_ACK, worker));
    TestSample s(1, 0x05, PAYLOAD_ODD);
    EXPECT_TRUE(data(s, LOCAL_READER));
    // The full message is not sent by the add that fills it. The next heartbeat finds no scratch
    // area and sends it, so the unpadded DATA is the last submessage by that time.
    EXPECT_EQ(fake->sends().size(), 0u);
    EXPECT_TRUE(heartbeat(1, 1, 5, LOCAL_READER));
    finish();
    ASSERT_EQ(fake->sends().size(), 2u);
    EXPECT_EQ(fake->sends()[0].bufferCount, 3);  // header, scratch, payload: no entry for padding
    EXPECT_EQ(fake->sends()[0].octets.size(), 20u + 192 + 5);
    const std::vector<std::string> delivered = interpretSends();
    ASSERT_EQ(delivered.size(), 6u);  // the ACKNACK is for a writer, not our listener's
    // The DATA starts at 20 + 128 + 40 = 188 and its body behind the ids at 204. The five octets
    // come through without zeros after them, since nothing was padded.
    EXPECT_EQ(delivered[4], "DATA at 204 sn=0.1 data=000100002a");
    EXPECT_EQ(delivered[5], "HEARTBEAT at 32 0.1-0.1");
}

// ---- finishing, failures ----

TEST_F(MIGGeneratorTest, FinishWithNothingAddedSendsNothing) {
    open();
    begin();
    // A message with nothing after its header is no error and costs no send, so a caller may begin
    // one without knowing whether there will be something to add.
    EXPECT_TRUE(MIGGenerator_finishMessage(generator, worker));
    EXPECT_TRUE(fake->sends().empty());
}

TEST_F(MIGGeneratorTest, RefusedKindsFailAndLeaveWhatWasWrittenBefore) {
    open();
    begin();
    MIGSequenceNumberSet set = {};
    LogCapture capture(&QAVLog_g_maskMig);
    int32_t size = -1;
    // 4 is no kind of acknowledgement. The size keeps its -1, which shows that it is set on
    // success only, unlike the dropped DATA that returns true and sets it to 0.
    EXPECT_FALSE(MIGGenerator_addAck(generator, &size, 0, READER_ID, &REMOTE_WRITER, &set, 1, 4, worker));
    EXPECT_EQ(size, -1);
    EXPECT_TRUE(capture.contains("MIGGeneratorContext_addAck:!precondition\n"));
    capture.clear();
    const REDASequenceNumber sn = {0, 1};
    EXPECT_FALSE(MIGGenerator_addHeartbeat(generator, 0, &REMOTE_READER, WRITER_ID, &sn, &sn, nullptr,
                                           nullptr, 1, 9, worker));
    // Both unknown kinds are refused, but only the acknowledgement's leaves a log line; here the
    // return value is the only sign.
    EXPECT_TRUE(capture.lines().empty());
    // A set holds at most 256 bits in its bitmap, so 257 is the first value refused.
    set.numBits = 257;
    EXPECT_FALSE(MIGGenerator_addAck(generator, &size, 0, READER_ID, &REMOTE_WRITER, &set, 1, 1, worker));
    finish();
    ASSERT_EQ(fake->sends().size(), 1u);
    // An INFO_DST written ahead of a refused submessage is not taken back, and it is sent at the
    // finish. This is harmless to the reader, as it only changes the state for submessages that
    // follow.
    EXPECT_EQ(describe(fake->sends()[0].octets),
              (std::vector<std::string>{"INFO_DST f=01 11223344.55667788.99aabbcc"}));
}

// Once the sender's tables are gone its sends fail: a finish reports it and still resets the
// message; a send in the middle of an add drops a DATA kind and fails the other kinds; a new
// message cannot be opened.
TEST_F(MIGGeneratorTest, FailedSendsAreReportedAndTheMessageIsReset) {
    open(200, 16);
    begin();
    EXPECT_TRUE(heartbeat(1, 1, 1));
    senderShutDown = true;  // whatever its answer: tear-down must not shut it down again
    ASSERT_TRUE(QAVNetioSender_shutdown(sender, worker));
    EXPECT_FALSE(MIGGenerator_finishMessage(generator, worker));
    // The failed finish has emptied the message all the same. If it had kept the heartbeat, this
    // call would try to send it again and fail too.
    EXPECT_TRUE(MIGGenerator_finishMessage(generator, worker));  // reset: nothing left to send

    EXPECT_TRUE(heartbeat(1, 1, 1));  // the context keeps the destinations and limits it had
    TestSample big(2, 0x05, CdrOctets(300, 0x44));
    LogCapture capture(&QAVLog_g_maskMig);
    int32_t size = -1;
    // The order of events is the first try, the failing send of the open message, and the loss of
    // the sample. The result is still true, as for an oversized sample with a working sender, so a
    // caller cannot tell the two apart from it.
    EXPECT_TRUE(data(big, REMOTE_READER, &size));
    EXPECT_EQ(size, 0);
    EXPECT_TRUE(capture.contains("MIGGenerator_addData:serialize buffer too small\n"));
    // Five fit the 200 octets: 20 + 16 + 5 * 32 = 196. The sixth would end at 228 and forces a
    // send, which fails. A heartbeat is not dropped quietly like a DATA, so its add returns false.
    for (int32_t count = 1; count <= 5; ++count) {
        EXPECT_TRUE(heartbeat(1, 1, count));
    }
    EXPECT_FALSE(heartbeat(1, 1, 6));  // the sixth does not fit and the send in between fails
    EXPECT_FALSE(MIGGenerator_beginMessage(generator, -1, nullptr, &destination, 1, 0, worker));
    EXPECT_TRUE(fake->sends().empty());
}

// ---- destinations and workers ----

TEST_F(MIGGeneratorTest, AGroupReceivesEveryMessageThroughItsSender) {
    open();
    QAVNetioDestinationGroup *group = QAVNetioSender_createDestinationGroup(sender);
    ASSERT_NE(group, nullptr);
    groups.push_back(group);
    addDestination(2, group);
    addDestination(3, group);
    // With a group the references are null and their count 0, so the list comes from the group at
    // the moment of sending. The octets are built once and must be the same for both members.
    ASSERT_TRUE(MIGGenerator_beginMessage(generator, -1, group, nullptr, 0, 0, worker));
    EXPECT_TRUE(heartbeat(1, 2, 3));
    finish();
    ASSERT_EQ(fake->sends().size(), 2u);
    // Each destination has a send resource of its own, because open() switches sharing off.
    // Different ids therefore prove that two destinations were reached and not one of them twice.
    EXPECT_NE(fake->sends()[0].resourceId, fake->sends()[1].resourceId);
    EXPECT_EQ(fake->sends()[0].octets, fake->sends()[1].octets);
    EXPECT_NE(fake->sends()[0].resourceId, 0);  // not the reference destination
    EXPECT_NE(fake->sends()[1].resourceId, 0);
}

// A context remembers the limits of the destinations it last sent to; a destination of a smaller
// transport added to the group in between must bring its limit into the next message.
TEST_F(MIGGeneratorTest, ADestinationAddedBetweenMessagesBringsItsTransportsLimit) {
    open(9216, 16);
    smallFake = std::make_unique<NetioFakeTransport>("gensmall", VORN_TRANSPORT_CLASSID_SHMEM, 200, 16);
    // The second transport gets a route of its own class, so only destinations with the shared
    // memory class go to it. Its 200 octets are the limit that the messages must respect later.
    installTransport(*smallFake);
    ASSERT_FALSE(HasFatalFailure());
    QAVNetioDestinationGroup *group = QAVNetioSender_createDestinationGroup(sender);
    ASSERT_NE(group, nullptr);
    groups.push_back(group);
    addDestination(2, group);
    // Used before and after the new member is added, so the two rounds differ in nothing but the
    // group. Twelve heartbeats take 20 + 16 + 384 = 420 octets: one message under the first limit,
    // more than one under 200.
    auto sendHeartbeats = [&] {
        ASSERT_TRUE(MIGGenerator_beginMessage(generator, -1, group, nullptr, 0, 0, worker));
        for (int32_t count = 1; count <= 12; ++count) {
            EXPECT_TRUE(heartbeat(1, 1, count));
        }
        finish();
    };
    sendHeartbeats();
    ASSERT_EQ(fake->sends().size(), 1u) << "twelve heartbeats fit one message of 9216 octets";

    QAVNetioLocatorInfo info;
    memset(&info, 0, sizeof(info));
    QAVNetioLocator_initialize(&info.locator);
    info.locator.transport = VORN_TRANSPORT_CLASSID_SHMEM;
    info.locator.address.octets[15] = 9;
    info.locator.port = 7400;
    REDAWeakReference small = REDA_WEAK_REFERENCE_INVALID;
    ASSERT_TRUE(QAVNetioSender_addDestination(sender, NULL, NULL, NULL, 0, &small, group, &info, worker));
    sendHeartbeats();
    ASSERT_GT(smallFake->sends().size(), 1u);
    // One message is built for the whole group, so the smallest limit among its members decides
    // the size. The test looks at the small transport, where a limit remembered from the first
    // round would show as a message of 420 octets.
    for (const NetioFakeSend &sent : smallFake->sends()) {
        EXPECT_LE(sent.octets.size(), 200u);
    }
}

TEST_F(MIGGeneratorTest, EachWorkerBuildsItsOwnMessage) {
    open();
    REDAWorker *other = newWorker("other");
    // Both messages are open at once and filled in turn. Each worker has its own context with its
    // own scratch area, so no lock is needed between them, and what one adds must not appear in
    // the other's message.
    begin(-1, worker);
    begin(-1, other);
    EXPECT_TRUE(heartbeat(1, 1, 1, REMOTE_READER, worker));
    EXPECT_TRUE(heartbeat(1, 1, 100, LOCAL_READER, other));
    EXPECT_TRUE(heartbeat(1, 1, 2, REMOTE_READER, worker));
    // Finished in the opposite order to that in which they were begun, so the first send is the
    // other worker's. The order of messages follows the finish.
    finish(other);
    finish(worker);
    ASSERT_EQ(fake->sends().size(), 2u);
    EXPECT_EQ(describe(fake->sends()[0].octets),
              (std::vector<std::string>{"HEARTBEAT f=01 r=00000107 w=00000102 0.1-0.1 count=100"}));
    EXPECT_EQ(describe(fake->sends()[1].octets),
              (std::vector<std::string>{"INFO_DST f=01 11223344.55667788.99aabbcc",
                                        "HEARTBEAT f=01 r=00000107 w=00000102 0.1-0.1 count=1",
                                        "HEARTBEAT f=01 r=00000107 w=00000102 0.1-0.1 count=2"}));
}

// ---- creation and samples ----

TEST_F(MIGGeneratorTest, CreationRefusesMissingPieces) {
    open();
    LogCapture capture(&QAVLog_g_maskMig);
    // No sender, no factory, and a property of zero gather entries are each refused with the same
    // line. The calls return null, so there is nothing to delete.
    EXPECT_EQ(MIGGenerator_new(1, 2, 3, nullptr, nullptr, nullptr, factory), nullptr);
    EXPECT_EQ(MIGGenerator_new(1, 2, 3, sender, nullptr, nullptr, nullptr), nullptr);
    const MIGGeneratorProperty none = {0};
    EXPECT_EQ(MIGGenerator_new(1, 2, 3, sender, &none, nullptr, factory), nullptr);
    EXPECT_EQ(capture.lines(), std::vector<std::string>(3, "MIGGenerator_new:!precondition\n"));
}

// Refuses blocks of one size: the scratch area of a 100-entry generator.
void *refuseScratchSize(size_t size) {
    // Matching one exact size lets the rest of a context's allocations succeed, so the failure
    // comes after some of them and their release is put to the test. Allocations that pass are
    // zeroed, as calloc gives them.
    return size == 100 * MIG_GENERATOR_SCRATCH_SIZE_PER_ENTRY ? nullptr : calloc(1, size);
}

// A context that cannot be made frees what it had (the sanitizer checks for leaks) and
// fails the operation; the next operation makes it.
TEST_F(MIGGeneratorTest, AWorkerWithoutContextFailsAndTriesAgainLater) {
    // 100 entries make a scratch area of a size that no other block is likely to share. The number
    // must agree with the one in refuseScratchSize, or nothing would be refused and the test would
    // fail.
    const MIGGeneratorProperty property = {100};
    open(9216, 16, &property);
    const QAVOsapiHeapSystemAllocator refusing = {refuseScratchSize, realloc, free};
    LogCapture capture(&QAVLog_g_maskMig);
    QAVOsapiHeap_setSystemAllocator(&refusing);
    // The results are kept and checked only after the normal allocator is back, so that no gtest
    // code runs while blocks may be refused. Nothing between the two calls that set the allocator
    // may return early.
    const bool begun = MIGGenerator_beginMessage(generator, -1, nullptr, &destination, 1, 0, worker);
    const bool added = heartbeat(1, 1, 1);
    QAVOsapiHeap_setSystemAllocator(nullptr);
    EXPECT_FALSE(begun);
    EXPECT_FALSE(added);
    EXPECT_TRUE(capture.contains("MIGGenerator_beginMessage:!get context\n"));
    EXPECT_TRUE(capture.contains("MIGGenerator_addHeartbeat:!get context\n"));
    // The failure leaves no half-made context behind for this worker: the same two calls now
    // succeed and one message goes out.
    begin();
    EXPECT_TRUE(heartbeat(1, 1, 1));
    finish();
    EXPECT_EQ(fake->sends().size(), 1u);
}

TEST(MIGGeneratorSample, SetFillsDefaultsAndRefusesAPayloadWithoutOctets) {
    MIGGeneratorSample sample;
    // Fills the record with a pattern first, so a field that set() leaves alone would show 0xAB
    // octets instead of its default.
    memset(&sample, 0xAB, sizeof(sample));
    ASSERT_TRUE(MIGGeneratorSample_set(&sample, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, 0x05,
                                       0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(sample.virtualSequenceNumber.high, -1);
    EXPECT_EQ(sample.virtualSequenceNumber.low, 0xffffffffu);
    EXPECT_EQ(sample.thirdSequenceNumber.high, -1);
    EXPECT_EQ(sample.keyHash.length, 16u);
    EXPECT_EQ(sample.keyHash.value[15], 0);
    EXPECT_EQ(sample.timestampValid, 0);
    EXPECT_EQ(sample.directedReaderGuid.objectId, 0u);
    EXPECT_EQ(sample.expiryTime.sec, 0);
    EXPECT_EQ(sample.status, 0u);
    EXPECT_EQ(sample.inlinePieceAFlag, 0);
    EXPECT_EQ(sample.contentFilterInfoOffset, -1);
    // The record points to its own member here. A plain copy of it would still point into the
    // original, so a sample has to be set where it is used or have this pointer corrected.
    EXPECT_EQ(sample.sampleInfos, &sample.sampleInfo);
    EXPECT_EQ(sample.sampleInfo.length, 0u);

    const REDASequenceNumber sn = {1, 2};
    const REDASequenceNumber vsn = {3, 4};
    MIGKeyHash keyHash = {{9}, 16};
    const QAVClockTime ts = {7, 8};
    char octets[4] = {1, 2, 3, 4};
    const VORN_Transport_Buffer payload = {4, octets};
    const VORN_Transport_Buffer qos = {4, octets};
    // Each argument has a value of its own, which catches two neighbours being exchanged: the
    // second sequence number is left out on purpose, and the virtual one, the offset 5 and the
    // flags 0x10 must land in their own fields.
    ASSERT_TRUE(MIGGeneratorSample_set(&sample, &sn, nullptr, &vsn, 5, &keyHash, &ts, &REMOTE_READER, 0x0b,
                                       0x10, nullptr, &payload, &qos, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(sample.sequenceNumber.low, 2u);
    EXPECT_EQ(sample.virtualSequenceNumber.low, 4u);
    EXPECT_EQ(sample.batchLastSampleOffset, 5);
    EXPECT_EQ(sample.keyHash.value[0], 9);
    EXPECT_EQ(sample.timestampValid, 1);
    EXPECT_EQ(sample.savedSourceTimestamp.frac, 8u);
    EXPECT_EQ(sample.directedReaderGuid.prefix.hostId, REMOTE.hostId);
    EXPECT_EQ(sample.receivedPayload.pointer, octets);
    EXPECT_EQ(sample.savedInlineQosLength, 4u);
    EXPECT_EQ(sample.extraFlags, 0x10);

    LogCapture capture(&QAVLog_g_maskMig);
    // A length without octets would make the gather list read through a null pointer, so it is
    // refused when the sample is set. The check comes before anything is stored, and the record
    // keeps the values from the call before.
    const VORN_Transport_Buffer noOctets = {4, nullptr};
    EXPECT_FALSE(MIGGeneratorSample_set(&sample, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, 0,
                                        0, nullptr, &noOctets, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_TRUE(capture.contains("MIGGeneratorSample_set:!precondition\n"));
    EXPECT_EQ(sample.sequenceNumber.low, 2u);  // untouched
}

// ---- an independent dissector ----

class MIGGeneratorTsharkTest : public MIGGeneratorTest {
protected:
    // gtest does not run the test body after a skip or a fatal failure in set-up, but it does run
    // the tear-down. open() has not been called then, which is why the fixture's tear-down accepts
    // null objects.
    void SetUp() override {
        MIGGeneratorTest::SetUp();
        if (access("/usr/bin/tshark", X_OK) != 0 || access("/usr/bin/timeout", X_OK) != 0) {
            // scripts/setup installs it: under CI a missing tshark is a broken setup, not a skip.
            if (getenv("CI") != nullptr) {
                FAIL() << "tshark is not installed";
            }
            GTEST_SKIP() << "tshark is not installed";
        }
    }

    // The messages sent so far as a pcap file between the two ports; its path.
    std::string writePcap(const std::string &name, uint16_t sourcePort = 7410,
                          uint16_t destinationPort = 7400) {
        // The process id keeps test programs running side by side from writing the same file.
        // Within one process the name is the same for each call with equal arguments, so a caller
        // removes the file before it writes the next.
        const std::string path = ::testing::TempDir() + name + "_" + std::to_string(getpid()) + ".pcap";
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        // Takes whatever has been sent so far, so it belongs after the last finish. The ports
        // appear only in the capture's UDP headers; the messages do not contain them.
        const std::string pcap = pcapOf(messages(), sourcePort, destinationPort);
        file.write(pcap.data(), (std::streamsize)pcap.size());
        EXPECT_TRUE(file.good());
        return path;
    }
};

TEST_F(MIGGeneratorTsharkTest, AnIndependentDissectorReadsWhatWeWrote) {
    open();
    begin();
    TestSample keyed(7, 0x0b, KEY_42_LE, &T1);
    keyed.setInlineQos(KEY_HASH_AND_DISPOSED);
    EXPECT_TRUE(data(keyed));
    TestSample fragmented(8, 0x05, CdrOctets{0x00, 0x01, 0x00, 0x00, 1, 2, 3, 4, 5, 6}, &T1);
    // Here the fragments start at 1 and are whole, so the sample of ten octets contributes 8. The
    // DATA_FRAG_X has length 36 + 8 - 4 = 40, the fourth number in the expected lengths.
    int32_t written = 0;
    EXPECT_TRUE(MIGGenerator_addDataFrag_new(generator, nullptr, &REMOTE_READER, WRITER_ID,
                                             &fragmented.sample, 2, 1, 4, &written, 0, 0, worker));
    EXPECT_TRUE(heartbeat(1, 8, 2));
    const REDASequenceNumber start = {0, 3};
    MIGSequenceNumberSet gapList = {};
    gapList.base = {0, 5};
    gapList.numBits = 1;
    gapList.bitmap[0] = 0x80000000;
    EXPECT_TRUE(
        MIGGenerator_addGap(generator, nullptr, 0, &REMOTE_READER, WRITER_ID, &start, &gapList, worker));
    finish();
    begin();
    MIGSequenceNumberSet ackSet = {};
    ackSet.base = {0, 5};
    // 33 bits again give two bitmap words, which the dissector has to step over to reach the count
    // 9. The length is 8 + 8 + 4 + 8 + 4 = 32.
    ackSet.numBits = 33;
    ackSet.bitmap[0] = 0xC0000000;
    ackSet.bitmap[1] = 0x80000000;
    EXPECT_TRUE(MIGGenerator_addAck(generator, nullptr, 0, READER_ID, &REMOTE_WRITER, &ackSet, 9,
                                    MIG_GENERATOR_ACK_KIND_ACK, worker));
    const REDASequenceNumber sn = {0, 8};
    MIGFragmentNumberSet fragments = {};
    fragments.base = {0, 2};
    fragments.numBits = 3;
    fragments.bitmap[0] = 0xA0000000;
    EXPECT_TRUE(
        MIGGenerator_addNackFrag(generator, 0, READER_ID, &REMOTE_WRITER, &sn, &fragments, 4, worker));
    finish();
    begin();
    TestSample odd(9, 0x05, PAYLOAD_ODD);  // padded: the heartbeat after it is read too
    EXPECT_TRUE(data(odd));
    EXPECT_TRUE(heartbeat(1, 9, 3));
    finish();
    ASSERT_EQ(fake->sends().size(), 3u);

    const std::string path = writePcap("mig_generator");
    // RTPS is found by its heuristic on UDP (port 7400 is its default): named here so that a
    // changed preference cannot hide it.
    const std::vector<std::string> common = {"-n",       "-r", path,  "--enable-heuristic",
                                             "rtps_udp", "-Y", "rtps"};
    bool ok = false;
    std::vector<std::string> arguments = common;
    arguments.push_back("-V");
    const std::string verbose = runTshark(arguments, &ok);
    // Stops here if the program itself failed, since empty output would satisfy the searches for
    // the absence of warnings below.
    ASSERT_TRUE(ok) << verbose;
    EXPECT_NE(verbose.find("submessageId: NACK_FRAG (0x12)"), std::string::npos) << verbose;
    EXPECT_EQ(verbose.find("Malformed"), std::string::npos) << verbose;
    EXPECT_EQ(verbose.find("Expert Info (Warning"), std::string::npos) << verbose;
    EXPECT_EQ(verbose.find("Expert Info (Error"), std::string::npos) << verbose;

    arguments = common;
    // The order of this list is the order of the columns in the expected text. A field that a
    // message does not have leaves its column empty, so adding a field means adding a separator to
    // each of the three lines.
    for (const char *field :
         {"rtps.guidPrefix.src", "rtps.guidPrefix.dst", "rtps.sm.id", "rtps.sm.flags",
          "rtps.sm.octetsToNextHeader", "rtps.sm.rdEntityId", "rtps.sm.wrEntityId", "rtps.sm.seqNumber",
          "rtps.data_frag.number", "rtps.data_frag.num_fragments", "rtps.data_frag.size",
          "rtps.heartbeat_count", "rtps.acknack.count", "rtps.nack_frag.count", "rtps.bitmap.num_bits",
          "rtps.fragment_number.num_bits"}) {
        arguments.insert(arguments.end(), {"-e", field});
    }
    // Columns are parted by a bar and repeated values within one by a comma. A message with
    // several submessages therefore gives one line, with their values in the order in which they
    // appear.
    arguments.insert(arguments.end(), {"-T", "fields", "-E", "separator=|", "-E", "aggregator=,"});
    const std::string fields = runTshark(arguments, &ok);
    ASSERT_TRUE(ok) << fields;
    unlink(path.c_str());
    EXPECT_EQ(fields,
              // prefixes | ids | flags | lengths | reader ids | writer ids | sequence numbers (DATA,
              // DATA_FRAG, heartbeat first and last, gap start and list base) | fragment start, count, size |
              // counts | set bits
              "0a0b0c0d01020304cafef00d|112233445566778899aabbcc|0x09,0x0e,0x15,0x16,0x07,0x08|"
              "0x01,0x01,0x0b,0x01,0x01,0x01|8,12,60,40,28,32|0x00000107,0x00000107,0x00000107,0x00000107|"
              "0x00000102,0x00000102,0x00000102,0x00000102|7,8,1,8,3,5|1|2|4|2|||1|\n"
              // the second message: ACKNACK (base 5, 33 bits, count 9), NACK_FRAG (sn 8, 3 bits, count 4)
              "0a0b0c0d01020304cafef00d|112233445566778899aabbcc|0x0e,0x06,0x12|0x01,0x01,0x01|12,32,32|"
              "0x00000107,0x00000107|0x00000102,0x00000102|5,8|||||9|4|33|3\n"
              // the third: DATA of 5 payload octets, length 28 with its padding, then the HEARTBEAT
              "0a0b0c0d01020304cafef00d|112233445566778899aabbcc|0x0e,0x15,0x07|0x01,0x05,0x01|12,28,28|"
              "0x00000107,0x00000107|0x00000102,0x00000102|9,1,9||||3||||\n");
}

// A peer's unicast port and a connected socket's source port are ephemeral, and tshark gives a
// datagram to another protocol registered on either port unless RTPS's heuristic comes first:
// ENIP claims 44818 and TZSP 37008, as the source, the destination or both.
TEST_F(MIGGeneratorTsharkTest, MessagesBetweenPortsOfOtherProtocolsAreStillReadAsRtps) {
    open();
    begin();
    TestSample sample(7, 0x05, CdrOctets{0x00, 0x01, 0x00, 0x00, 1, 2, 3, 4}, &T1);
    EXPECT_TRUE(data(sample));
    finish();
    ASSERT_EQ(fake->sends().size(), 1u);
    // One case has only the source port claimed, one only the destination, one both, and the last
    // pairs a claimed source with a port in RTPS's usual range.
    const struct {
        uint16_t source;
        uint16_t destination;
    } cases[] = {{44818, 55698}, {52688, 37008}, {44818, 37008}, {44818, 7410}};
    for (const auto &ports : cases) {
        const std::string path = writePcap("mig_generator_ports", ports.source, ports.destination);
        bool ok = false;
        // The filter selects messages with a DATA and prints its writer id. If another protocol
        // took the datagram, the filter would match nothing and the output would be empty, which
        // the comparison reports together with the ports.
        const std::string fields = runTshark(
            {"-n", "-r", path, "-Y", "rtps.sm.id == 0x15", "-T", "fields", "-e", "rtps.sm.wrEntityId"}, &ok);
        unlink(path.c_str());
        EXPECT_TRUE(ok);
        EXPECT_EQ(fields, "0x00000102\n") << ports.source << " to " << ports.destination;
    }
}

}  // namespace
