// The matching rules: the QoS tests of both directions in their order with what they leave in
// the incompatible-QoS status, the entity-kind pairs that may meet, partitions through the
// service's partition table, and the intersection of a writer's channel filters with a
// reader's content filter, hostile reader properties included.

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/tests/log_capture.h"
#include "pres/service/ps_match.h"
#include "pres/service/ps_service_internal.h"
#include "pres/tests/ps_match_support.h"
#include "pres/tests/ps_service_fixture.h"

namespace prestest {
namespace {

// ---- QoS ----

// One side's values of the nine tested policies. The representations count only on the remote
// side: our own endpoints always use XCDR.
struct MatchQos {
    // 1 is reliable and 0 best effort; the pair fails when the reader has 1 and the writer 0.
    int32_t reliable;
    int32_t ownershipKind;
    // Access scope, then the coherent and the ordered flag, in the order in which the log message
    // prints them.
    PRESPresentationQosPolicy presentation;
    int32_t livelinessKind;
    // Seconds, then a fraction in units of 2^-32 second, so {1, 0x80000000} is one and a half
    // seconds. The deadline and the latency budget are written the same way.
    QAVClockTime lease;
    int32_t durabilityKind;
    QAVClockTime deadline;
    QAVClockTime latencyBudget;
    int32_t destinationOrderKind;
    PRESDataRepresentationQosPolicy representation;
};

// Both sides start from these values, which match each other, and a case changes just what it is
// about. Scope, liveliness and durability sit at 1 so that a case can drop the writer to 0. The
// empty representation list is accepted from a remote side of either kind.
const MatchQos MATCH_BASE = {1, 0, {1, 0, 0}, 1, {10, 0}, 1, {5, 0}, {1, 0x80000000u}, 0, {}};

// One change to the base values and the complete outcome expected of it. The same row is run with
// the writer local and with the reader local, so its numbers must hold for both directions.
struct QosCase {
    const char *what;
    // Receives fresh copies of the base values, so a change does not carry over into the next row.
    std::function<void(MatchQos &writer, MatchQos &reader)> change;
    bool compatible;
    // The policy whose test failed last, or 0 when the pair is compatible.
    int32_t lastPolicyId;
    // counts in the status order: reliability, ownership, presentation, liveliness,
    // durability, deadline, latency budget, destination order, data representation
    std::array<int32_t, 9> counts;
    // Holds the text after the method name and colon, since that prefix differs between the two
    // directions. With NULL on an incompatible row, the log is not checked.
    const char *logLine;  // the message of the last failed test, or NULL
};

// The table is built on the first call and shared afterwards. Rows that concern the representation
// set both sides, because which side is the remote one depends on the direction being run.
const std::vector<QosCase> &qosCases() {
    static const std::vector<QosCase> cases = {
        {"identical QoS", [](MatchQos &, MatchQos &) {}, true, 0, {}, nullptr},
        {"a best-effort writer and a reliable reader",
         [](MatchQos &w, MatchQos &) { w.reliable = 0; },
         false,
         11,
         {1, 0, 0, 0, 0, 0, 0, 0, 0},
         "incompatible reliability: writer 0 reader 1\n"},
        {"a reliable writer serves a best-effort reader",
         [](MatchQos &, MatchQos &r) { r.reliable = 0; },
         true,
         0,
         {},
         nullptr},
        {"exclusive writer, shared reader",
         [](MatchQos &w, MatchQos &) { w.ownershipKind = 1; },
         false,
         6,
         {0, 1, 0, 0, 0, 0, 0, 0, 0},
         "incompatible ownership: writer 1 reader 0\n"},
        {"shared writer, exclusive reader",
         [](MatchQos &, MatchQos &r) { r.ownershipKind = 1; },
         false,
         6,
         {0, 1, 0, 0, 0, 0, 0, 0, 0},
         nullptr},
        {"access scope below the reader's",
         [](MatchQos &, MatchQos &r) { r.presentation.access_scope = 2; },
         false,
         3,
         {0, 0, 1, 0, 0, 0, 0, 0, 0},
         "incompatible presentation: writer 1 0 0 reader 2 0 0\n"},
        {"a wider access scope passes",
         [](MatchQos &w, MatchQos &) { w.presentation.access_scope = 2; },
         true,
         0,
         {},
         nullptr},
        {"not coherent against coherent with equal scopes",
         [](MatchQos &, MatchQos &r) { r.presentation.coherent_access = 1; },
         false,
         3,
         {0, 0, 1, 0, 0, 0, 0, 0, 0},
         nullptr},
        {"not ordered against ordered",
         [](MatchQos &, MatchQos &r) { r.presentation.ordered_access = 1; },
         false,
         3,
         {0, 0, 1, 0, 0, 0, 0, 0, 0},
         nullptr},
        {"a reader flag other than 1 asks for nothing",
         [](MatchQos &, MatchQos &r) {
             // The writer has 0 for both flags, so a test for "not zero" would refuse this pair.
             // That it passes shows that the reader's value has to be exactly 1 to count as a
             // request.
             r.presentation.coherent_access = 2;
             r.presentation.ordered_access = -1;
         },
         true,
         0,
         {},
         nullptr},
        {"liveliness kind below the reader's",
         [](MatchQos &w, MatchQos &) { w.livelinessKind = 0; },
         false,
         8,
         {0, 0, 0, 1, 0, 0, 0, 0, 0},
         "incompatible liveliness: writer 0 a 0 reader 1 a 0\n"},
        {"a writer lease two fraction units longer",
         [](MatchQos &w, MatchQos &) {
             // {10, 2} against the reader's {10, 0} is two units over, the smallest excess that
             // counts as longer. The expected message prints the values in hexadecimal, hence "a"
             // for 10 seconds.
             w.lease = {10, 2};
         },
         false,
         8,
         {0, 0, 0, 1, 0, 0, 0, 0, 0},
         "incompatible liveliness: writer 1 a 2 reader 1 a 0\n"},
        // Vendors round the same nanoseconds to fractions one unit apart (300 ms: 1288490189
        // rounded up, 1288490188 truncated), which are the same duration.
        {"durations one fraction unit longer are the same",
         [](MatchQos &w, MatchQos &r) {
             // Three durations at once exceed the reader's by exactly one unit: the lease by 1 -
             // 0, the deadline by 1288490189 - 1288490188, the latency budget by 0x80000001 -
             // 0x80000000. A strict comparison in any of the three tests would fail this row.
             w.lease = {10, 1};
             w.deadline = {0, 1288490189u};
             r.deadline = {0, 1288490188u};
             w.latencyBudget = {1, 0x80000001u};
         },
         true,
         0,
         {},
         nullptr},
        {"one unit is counted across the second",
         [](MatchQos &w, MatchQos &r) {
             // {1, 0} is one unit more than {0, 0xffffffff}. Comparing the seconds first and
             // stopping there would call 1 against 0 longer, so the tolerance has to carry over
             // from the fraction into the seconds.
             w.deadline = {1, 0};
             r.deadline = {0, 0xffffffffu};
         },
         true,
         0,
         {},
         nullptr},
        {"fractions compare unsigned: the top bit is the larger",
         [](MatchQos &w, MatchQos &r) {
             // The writer's fraction is larger by 0x80000000 - 0x7ffffffe = 2 units, just past the
             // tolerance. Read as signed, 0x80000000 would be negative, the writer's lease would
             // look shorter and the pair would pass.
             w.lease = {10, 0x80000000u};
             r.lease = {10, 0x7ffffffeu};
         },
         false,
         8,
         {0, 0, 0, 1, 0, 0, 0, 0, 0},
         nullptr},
        {"seconds compare signed: a negative lease is the shorter",
         [](MatchQos &w, MatchQos &) {
             // -1 is less than the reader's 10 as a signed number. Read as unsigned it would be
             // 4294967295 seconds and the pair would be refused.
             w.lease = {-1, 0};
         },
         true,
         0,
         {},
         nullptr},
        {"durability below the reader's",
         [](MatchQos &w, MatchQos &) { w.durabilityKind = 0; },
         false,
         2,
         {0, 0, 0, 0, 1, 0, 0, 0, 0},
         "incompatible durability: writer 0 reader 1\n"},
        {"a longer deadline",
         [](MatchQos &w, MatchQos &) {
             // The writer promises a sample every 6 seconds and the reader asks for one every 5,
             // so the offer is too weak.
             w.deadline = {6, 0};
         },
         false,
         4,
         {0, 0, 0, 0, 0, 1, 0, 0, 0},
         "incompatible deadline: writer 6 0 reader 5 0\n"},
        {"a shorter deadline passes",
         [](MatchQos &w, MatchQos &) {
             // One unit short of the reader's 5 seconds. The seconds decide here: the writer's
             // large fraction against the reader's 0 must not make it the longer one.
             w.deadline = {4, 0xffffffffu};
         },
         true,
         0,
         {},
         nullptr},
        {"a longer latency budget",
         [](MatchQos &w, MatchQos &) {
             // Two units above the reader's {1, 0x80000000}. Together with the row that is one
             // unit above and passes, this pins the tolerance of the latency budget from both
             // sides.
             w.latencyBudget = {1, 0x80000002u};
         },
         false,
         5,
         {0, 0, 0, 0, 0, 0, 1, 0, 0},
         "incompatible latency budget duration: writer 1 80000002 reader 1 80000000\n"},
        {"destination order below the reader's",
         [](MatchQos &, MatchQos &r) { r.destinationOrderKind = 1; },
         false,
         12,
         {0, 0, 0, 0, 0, 0, 0, 1, 0},
         "incompatible destination order kind: writer 0 reader 1\n"},
        {"a remote side that announces XCDR2 alone",
         [](MatchQos &w, MatchQos &r) {
             // Either side may be the remote one, so both get the list. The local side's copy has
             // no effect, because the direction helpers do not pass it on.
             w.representation = {1, {PRES_DATA_REPRESENTATION_XCDR2}};
             r.representation = {1, {PRES_DATA_REPRESENTATION_XCDR2}};
         },
         false,
         PRES_DATA_REPRESENTATION_QOS_POLICY_ID,
         {0, 0, 0, 0, 0, 0, 0, 0, 1},
         nullptr},
        {"a remote side that announces XCDR first and XCDR2 too",
         [](MatchQos &w, MatchQos &r) {
             // The orders differ on purpose. A remote writer is judged by its first entry, which
             // therefore has to be XCDR, while a remote reader passes with XCDR anywhere in its
             // list, here in second place.
             w.representation = {2, {PRES_DATA_REPRESENTATION_XCDR, PRES_DATA_REPRESENTATION_XCDR2}};
             r.representation = {2, {PRES_DATA_REPRESENTATION_XCDR2, PRES_DATA_REPRESENTATION_XCDR}};
         },
         true,
         0,
         {},
         nullptr},
        {"reliability and durability: the later test is the last, the pair counts once",
         [](MatchQos &w, MatchQos &) {
             // Reliability fails first and durability later, so the last policy id is 2 and not
             // 11. Both policies count 1, yet the total rises by 1 because it counts pairs, not
             // failed tests.
             w.reliable = 0;
             w.durabilityKind = 0;
         },
         false,
         2,
         {1, 0, 0, 0, 1, 0, 0, 0, 0},
         nullptr},
        {"every test fails: data representation is the last",
         [](MatchQos &w, MatchQos &r) {
             // The nine changes fail nine tests in a single call, which shows that a failure does
             // not end the checking. If it did, the counts after the first would stay 0 and the
             // last policy id would be 11.
             w.representation = {1, {PRES_DATA_REPRESENTATION_XML}};
             r.representation = {1, {PRES_DATA_REPRESENTATION_XML}};
             w.reliable = 0;
             w.ownershipKind = 1;
             // The reader asks for scope 1, so 0 is too narrow; the reader's flags stay 0 and play
             // no part.
             w.presentation.access_scope = 0;
             w.livelinessKind = 0;
             w.durabilityKind = 0;
             // An infinite deadline has to compare as longer than the reader's 5 seconds.
             w.deadline = QAVClockTime_INFINITE;
             w.latencyBudget = {2, 0};
             r.destinationOrderKind = 1;
         },
         false,
         PRES_DATA_REPRESENTATION_QOS_POLICY_ID,
         {1, 1, 1, 1, 1, 1, 1, 1, 1},
         nullptr},
    };
    return cases;
}

// Counts start at zero, but the policy ids are filled in as the status order requires. The checks
// compare these ids again afterwards, so zeros here would make them fail.
PRESIncompatibleQosStatus freshStatus() {
    PRESIncompatibleQosStatus status = {};
    for (int32_t i = 0; i < PRES_QOS_POLICY_COUNT; ++i) {
        status.policies[i].policyId = PRES_INCOMPATIBLE_QOS_POLICY_IDS[i];
    }
    return status;
}

// The two directions, each from the writer's and the reader's values.
struct Direction {
    // Also the prefix of the log messages this direction writes, so it must be spelled exactly as
    // the tested function logs it.
    const char *methodName;
    std::function<bool(const MatchQos &, const MatchQos &, PRESIncompatibleQosStatus *)> test;
};

// Spreads the values over the records as the service keeps them: the local writer has one
// read-write area, while the remote reader's deadline and latency budget sit in its read-write
// area and the rest in its read-only area. The writer's representation is left out, since a local
// endpoint's is fixed. Fields not set here are zero.
bool localWriterRemoteReader(const MatchQos &w, const MatchQos &r, PRESIncompatibleQosStatus *status) {
    auto writer = std::make_unique<PRESPsServiceWriterRW>();
    writer->reliable = w.reliable;
    writer->ownershipKind = w.ownershipKind;
    writer->groupPresentation = w.presentation;
    writer->livelinessKind = w.livelinessKind;
    writer->livelinessLeaseDuration = w.lease;
    writer->durability.kind = w.durabilityKind;
    writer->deadline = w.deadline;
    writer->latencyBudget = w.latencyBudget;
    writer->destinationOrder.kind = w.destinationOrderKind;
    PRESPsServiceRemoteReaderRO ro = {};
    PRESPsServiceRemoteReaderRW rw = {};
    ro.reliable = r.reliable;
    ro.ownership.kind = r.ownershipKind;
    ro.presentation = r.presentation;
    ro.liveliness = {r.livelinessKind, r.lease};
    ro.durability.kind = r.durabilityKind;
    rw.deadline = r.deadline;
    rw.latencyBudget = r.latencyBudget;
    ro.destinationOrderKind = r.destinationOrderKind;
    ro.dataRepresentation = r.representation;
    return PRESPsService_isLocalWriterRemoteReaderCompatible(writer.get(), status, &ro, &rw);
}

// The mirror image: now the writer is split between read-only and read-write area and the reader
// is one local record. The representation comes from the writer, and the reader's is ignored.
bool remoteWriterLocalReader(const MatchQos &w, const MatchQos &r, PRESIncompatibleQosStatus *status) {
    PRESPsServiceRemoteWriterRO ro = {};
    PRESPsServiceRemoteWriterRW rw = {};
    ro.reliable = w.reliable;
    ro.ownership.kind = w.ownershipKind;
    ro.presentation = w.presentation;
    ro.liveliness = {w.livelinessKind, w.lease};
    ro.durability.kind = w.durabilityKind;
    rw.deadline = w.deadline;
    rw.latencyBudget = w.latencyBudget;
    ro.destinationOrderKind = w.destinationOrderKind;
    ro.dataRepresentation = w.representation;
    auto reader = std::make_unique<PRESPsServiceReaderRW>();
    reader->reliable = r.reliable;
    reader->ownershipKind = r.ownershipKind;
    reader->groupPresentation = r.presentation;
    reader->liveliness = {r.livelinessKind, r.lease};
    reader->durability.kind = r.durabilityKind;
    reader->deadline = r.deadline;
    reader->latencyBudget = r.latencyBudget;
    reader->destinationOrder.kind = r.destinationOrderKind;
    return PRESPsService_isRemoteWriterLocalReaderCompatible(reader.get(), status, &ro, &rw);
}

// Runs every row in both directions and compares the whole status, not just the verdict. Checking
// the other eight counts as well shows that a change to one policy does not set off another
// policy's test.
TEST(PsMatchQosTest, EachTestFailsAloneInItsOrderAndTheLastFailureIsRecorded) {
    const Direction directions[] = {
        {"PRESPsService_isLocalWriterRemoteReaderCompatible", localWriterRemoteReader},
        {"PRESPsService_isRemoteWriterLocalReaderCompatible", remoteWriterLocalReader},
    };
    for (const Direction &direction : directions) {
        for (const QosCase &c : qosCases()) {
            SCOPED_TRACE(std::string(direction.methodName) + ": " + c.what);
            MatchQos writer = MATCH_BASE;
            MatchQos reader = MATCH_BASE;
            c.change(writer, reader);
            // A new status for each run keeps the expected counts absolute, as the status would
            // otherwise accumulate from row to row.
            PRESIncompatibleQosStatus status = freshStatus();
            LogCapture capture(&QAVLog_g_maskPres);
            EXPECT_EQ(direction.test(writer, reader, &status), c.compatible);
            // An incompatible pair raises the totals by 1, no matter how many of its policies
            // fail.
            const int32_t pairs = c.compatible ? 0 : 1;
            EXPECT_EQ(status.totalCount, pairs);
            EXPECT_EQ(status.totalCountChange, pairs);
            EXPECT_EQ(status.lastPolicyId, c.lastPolicyId);
            for (int32_t i = 0; i < PRES_QOS_POLICY_COUNT; ++i) {
                EXPECT_EQ(status.policies[i].policyId, PRES_INCOMPATIBLE_QOS_POLICY_IDS[i]);
                EXPECT_EQ(status.policies[i].count, c.counts[(size_t)i]) << "policy " << i;
            }
            // The values in the message are ordered writer, then reader in both directions, so one
            // expected text serves both after the method name is put in front.
            if (c.logLine != nullptr) {
                EXPECT_TRUE(capture.contains(std::string(direction.methodName) + ":" + c.logLine))
                    << capture.text();
            }
            // A compatible pair must leave the log empty, so a message from a test that passed
            // would be caught here.
            if (c.compatible) {
                EXPECT_TRUE(capture.lines().empty()) << capture.text();
            }
        }
    }
}

// A writer writes in the first representation it lists, whatever follows: XCDR2 first is not
// what our reader takes, while the same list from a reader accepts what our writer sends.
TEST(PsMatchQosTest, AWriterIsJudgedByItsFirstRepresentation) {
    // One list serves both halves of the test, first as a remote writer's and then as a remote
    // reader's. The same content in the two roles leaves the role as the sole reason for the
    // different verdicts.
    MatchQos remote = MATCH_BASE;
    remote.representation = {2, {PRES_DATA_REPRESENTATION_XCDR2, PRES_DATA_REPRESENTATION_XCDR}};
    PRESIncompatibleQosStatus status = freshStatus();
    LogCapture capture(&QAVLog_g_maskPres);
    EXPECT_FALSE(remoteWriterLocalReader(remote, MATCH_BASE, &status));
    EXPECT_EQ(status.lastPolicyId, PRES_DATA_REPRESENTATION_QOS_POLICY_ID);
    EXPECT_TRUE(
        capture.contains("PRESPsService_isRemoteWriterLocalReaderCompatible:incompatible data "
                         "representation: writer 2 reader 0\n"))
        << capture.text();
    // Starting over makes the total of 0 below a statement about the second call alone.
    status = freshStatus();
    EXPECT_TRUE(localWriterRemoteReader(MATCH_BASE, remote, &status));
    EXPECT_EQ(status.totalCount, 0);
}

// Uses one status for three calls, where the table test takes a new one each time, and so covers
// what a later pair does to the result of earlier ones.
TEST(PsMatchQosTest, IncompatiblePairsAccumulateAndACompatibleOneLeavesTheStatus) {
    MatchQos writer = MATCH_BASE;
    MatchQos reader = MATCH_BASE;
    PRESIncompatibleQosStatus status = freshStatus();
    writer.reliable = 0;
    EXPECT_FALSE(localWriterRemoteReader(writer, reader, &status));
    // Reliability is repaired before the deadline is broken, so the second pair fails on the
    // deadline alone and each of the two policies ends with a count of 1.
    writer.reliable = 1;
    writer.deadline = {7, 0};
    EXPECT_FALSE(localWriterRemoteReader(writer, reader, &status));
    const PRESIncompatibleQosStatus afterTwo = status;
    EXPECT_EQ(status.totalCount, 2);
    EXPECT_EQ(status.totalCountChange, 2);
    EXPECT_EQ(status.lastPolicyId, 4);
    // Index 0 is reliability and 5 is the deadline, following the status order and not the policy
    // ids, which are 11 and 4.
    EXPECT_EQ(status.policies[0].count, 1);
    EXPECT_EQ(status.policies[5].count, 1);

    writer.deadline = reader.deadline;
    EXPECT_TRUE(localWriterRemoteReader(writer, reader, &status));
    // Comparing the whole structure also covers the last policy id, which must stay 4: a
    // compatible pair does not clear an earlier failure.
    EXPECT_EQ(memcmp(&status, &afterTwo, sizeof(status)), 0);
}

// ---- eligibility ----

TEST(PsMatchEligibilityTest, KindPairsAndTheTopicTypeRecordDecide) {
    // A made-up address with nothing behind it. The check can therefore treat the manager only as
    // a value to compare, and must not follow the pointer.
    auto *manager = reinterpret_cast<REDAWeakReferenceManager *>(0x1000);
    // Manager, record and epoch, as the last rows of the table show: changing 7 to 8 still
    // matches, whereas another record or manager does not.
    const REDAWeakReference topicType = {manager, 3, 7};
    struct Case {
        const char *what;
        uint32_t writerKind;
        uint32_t readerKind;
        REDAWeakReference readerTopicType;
        bool eligible;
    };
    // Bit 0x80 marks built-in and 0x40 vendor kinds. Writer and reader must agree on the built-in
    // bit. The vendor bit may differ between user kinds, as in 0x42 with 0x07, but not between
    // built-in ones: 0xc2 links with 0xc7 and not with 0x87. The low six bits give the keyed or
    // keyless class, so 0xbd has the class of 0x3d and is refused for the keyless writer 0x83.
    const Case cases[] = {
        {"keyed writer, keyed reader", 0x02, 0x07, topicType, true},
        {"keyless writer, keyless reader", 0x03, 0x04, topicType, true},
        {"keyed writer, keyless reader", 0x02, 0x04, topicType, false},
        {"keyless writer, keyed reader", 0x03, 0x07, topicType, false},
        {"a reader of kind 0x3c is never linked", 0x03, 0x3c, topicType, false},
        {"nor one of kind 0x3d", 0x02, 0x3d, topicType, false},
        // Only those two octets: the same low six bits under the vendor or built-in bits link.
        {"vendor keyless reader 0x7c", 0x43, 0x7c, topicType, true},
        {"vendor keyed reader 0x7d", 0x42, 0x7d, topicType, true},
        {"built-in keyless reader 0xbc", 0x83, 0xbc, topicType, true},
        {"built-in keyed reader 0xbd", 0x82, 0xbd, topicType, true},
        {"built-in vendor keyless reader 0xfc", 0xc3, 0xfc, topicType, true},
        {"built-in vendor keyed reader 0xfd", 0xc2, 0xfd, topicType, true},
        {"0xbd keeps the keyed class of 0x3d", 0x83, 0xbd, topicType, false},
        {"object id of kind 0x3d", 0x00000102, 0x0000013d, topicType, false},
        {"built-in writer, user reader", 0xc2, 0x07, topicType, false},
        {"built-in writer, built-in reader", 0xc2, 0xc7, topicType, true},
        {"vendor writer 0x42 meets a plain reader", 0x42, 0x07, topicType, true},
        {"a plain writer meets vendor reader 0x47", 0x02, 0x47, topicType, true},
        {"a plain writer meets vendor reader 0x44", 0x03, 0x44, topicType, true},
        {"a built-in vendor writer and a built-in plain reader", 0xc2, 0x87, topicType, false},
        {"built-in plain writer and reader", 0x82, 0x87, topicType, true},
        {"object ids: the low octet counts", 0x80000102, 0x80000207, topicType, true},
        {"another epoch of the same record", 0x02, 0x07, {manager, 3, 8}, true},
        {"another record", 0x02, 0x07, {manager, 4, 7}, false},
        {"another manager", 0x02, 0x07, {reinterpret_cast<REDAWeakReferenceManager *>(0x2000), 3, 7}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(PRESPsService_isEligiblePair(c.writerKind, c.readerKind, &topicType, &c.readerTopicType),
                  c.eligible);
    }
    // References that designate no record meet nothing, not even each other.
    EXPECT_FALSE(
        PRESPsService_isEligiblePair(0x02, 0x07, &REDA_WEAK_REFERENCE_INVALID, &REDA_WEAK_REFERENCE_INVALID));
}

// ---- partitions and filters, on a real service ----

class PsMatchServiceTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running on a service that was not created.
    // TearDown still runs, and then finds no references and no match state to release.
    void SetUp() override { ASSERT_NE(f.create(), nullptr); }

    // Adds the partition to the service and remembers it for TearDown. NULL adds nothing and
    // yields the invalid reference, which is how an endpoint without a partition is expressed.
    REDAWeakReference partition(const char *text) {
        if (text == nullptr) {
            return REDA_WEAK_REFERENCE_INVALID;
        }
        std::string copy(text);
        // The maximum counts the terminator and the length does not: "A" gives 2 and 1.
        const PRESPartitionQosPolicy property = {(int32_t)copy.size() + 1, (int32_t)copy.size(), copy.data()};
        REDAWeakReference reference = REDA_WEAK_REFERENCE_INVALID;
        EXPECT_TRUE(PRESPsQosPolicy_addPartition(f.service, nullptr, &reference, &property, f.worker));
        // Kept once per add, even when the text was added before, so that removals balance the
        // adds.
        references.push_back(reference);
        return reference;
    }
    // Undoes what the test took from the service while the service still exists. One removal is
    // made per add: the partition test adds "A" five times, so it is also removed five times.
    void TearDown() override {
        for (const REDAWeakReference &reference : references) {
            EXPECT_TRUE(PRESPsQosTable_removePartition(f.service, &reference, f.worker));
        }
        // The buffer came from the service's pool during a match and has to go back to that same
        // pool. A null buffer means that nothing is held.
        if (state.buffer != nullptr) {
            PRESSequenceOctet_finalizeToPool(&state, f.service->locatorFilterMatchStatusPool);
        }
    }

    // The writer's channels: one per expression (NULL: a channel without expression), packed
    // without terminators as the channel property keeps them.
    PRESLocatorFilterQosProperty channels(const std::vector<const char *> &expressions,
                                          const char *className = "DDSSQL") {
        // The class name is stored at a fixed width, filled up with zeros; a name longer than that
        // width would be cut.
        filterName.assign(className);
        filterName.resize(PRES_LOCATOR_FILTER_NAME_MAX_LENGTH, '\0');
        // The returned property points into the members packed, entries and filterName. A further
        // call rewrites them, so a property from an earlier call must not be used after it.
        packed.clear();
        for (const char *expression : expressions) {
            packed += expression != nullptr ? expression : "";
        }
        // Entries start out zeroed, and a channel given as NULL stays that way, with no expression
        // pointer and length 0.
        entries.assign(expressions.size(), PRESLocatorFilter{});
        size_t offset = 0;
        for (size_t i = 0; i < expressions.size(); ++i) {
            const size_t length = expressions[i] != nullptr ? strlen(expressions[i]) : 0;
            if (expressions[i] != nullptr) {
                // Packing is complete by now, so the address is final. For "x < 5" and "x > 10"
                // the text is "x < 5x > 10", with offsets 0 and 5 and lengths 5 and 6; without
                // terminators, the length alone tells where an expression ends.
                entries[i].expression = {(int32_t)length, (int32_t)length, packed.data() + offset};
            }
            offset += length;
        }
        return {(int32_t)entries.size(),
                (int32_t)entries.size(),
                entries.data(),
                filterName.data(),
                0,
                0,
                nullptr};
    }
    // A reader's content filter property as discovery stores it, packed into text.
    PRESContentFilterProperty readerFilter(const std::string &expression,
                                           const std::vector<std::string> &parameters,
                                           const std::string &className = "DDSSQL") {
        // Repacks the member text, so the property from the previous call becomes invalid. The
        // channels live in other members and stay usable.
        return PsMatch_filterProperty(text, expression, parameters, className);
    }
    // Reads the 32-bit flag at the start of the channel's entry. It is copied out because the
    // buffer is plain octets. The state must hold a buffer, and the channel must lie within it.
    uint32_t flag(int32_t channel) {
        uint32_t value = 0xdeadbeef;
        memcpy(&value, state.buffer + channel * PRES_PS_SERVICE_CHANNEL_MATCH_STATE_SIZE, sizeof(value));
        return value;
    }

    PsServiceFixture f;
    std::vector<REDAWeakReference> references;
    // Passed to every match of a test, so later calls meet the buffer and flags that earlier ones
    // left. TearDown returns what remains.
    PRESSequenceOctet state = {};
    std::string filterName;
    std::string packed;
    std::vector<PRESLocatorFilter> entries;
    std::string text;
};

TEST_F(PsMatchServiceTest, PartitionsMatchWithoutEitherOrAsThePartitionRuleDecides) {
    struct Case {
        const char *writer;
        const char *reader;
        bool match;
    };
    // A side without a partition does not meet one in "A". In the last row "B" does not fit "AB",
    // but the pattern "A*" does, and one fitting name out of the writer's list is enough.
    const Case cases[] = {
        {nullptr, nullptr, true}, {"A", nullptr, false}, {nullptr, "A", false},
        {"A", "A", true},         {"A", "B", false},     {"B,A*", "AB", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.writer != nullptr ? c.writer : "(none)") + " / " +
                     (c.reader != nullptr ? c.reader : "(none)"));
        const REDAWeakReference writer = partition(c.writer);
        const REDAWeakReference reader = partition(c.reader);
        EXPECT_EQ(PRESPsService_hasMatchingPartition(&writer, &reader, f.service, f.worker), c.match);
    }
}

TEST_F(PsMatchServiceTest, AWriterWithoutChannelsOrAnUnfilteredReaderMatchesOnEveryChannel) {
    const PRESContentFilterProperty filter = readerFilter("x > 1", {});
    // No channel property at all and one with zero channels give the same result, 1, and neither
    // call takes a match state from the pool.
    EXPECT_EQ(PRESPsService_hasMatchingFilter(f.service, nullptr, &filter, &state), 1);
    PRESLocatorFilterQosProperty none = channels({});
    EXPECT_EQ(PRESPsService_hasMatchingFilter(f.service, &none, &filter, &state), 1);
    EXPECT_EQ(state.buffer, nullptr);

    // A match state from an earlier filtered match goes back to its pool.
    const PRESLocatorFilterQosProperty three = channels({"x > 1", "x < 0", nullptr});
    // This call exists to put a buffer into the state. "x > 1" on channel 0 overlaps the reader's
    // identical filter, so the result is 3, the value for a match decided channel by channel.
    ASSERT_EQ(PRESPsService_hasMatchingFilter(f.service, &three, &filter, &state), 3);
    ASSERT_NE(state.buffer, nullptr);
    EXPECT_EQ(PRESPsService_hasMatchingFilter(f.service, &three, nullptr, &state), 2);
    EXPECT_EQ(state.buffer, nullptr);
    // A zeroed property has a null expression and counts as no filter, giving 2. An empty but
    // present expression is a different case: it goes through the channels and gives 3.
    PRESContentFilterProperty noExpression = {};
    EXPECT_EQ(PRESPsService_hasMatchingFilter(f.service, &three, &noExpression, &state), 2);
}

TEST_F(PsMatchServiceTest, ChannelFlagsFollowTheIntersectionOfEachChannelWithTheReader) {
    LogCapture capture(&QAVLog_g_maskPres);
    const char *const method = "PRESPsService_hasMatchingFilter:";

    // Channel 0 cannot meet "x > 20", channel 1 can, channel 2 has no expression.
    PRESLocatorFilterQosProperty three = channels({"x < 5", "x > 10", nullptr});
    // %0 stands for the first parameter, so the reader wants x > 20. No number is both below 5 and
    // above 20, while 21 satisfies x > 10 as well.
    PRESContentFilterProperty filter = readerFilter("x > %0", {"20"});
    ASSERT_EQ(PRESPsService_hasMatchingFilter(f.service, &three, &filter, &state), 3);
    // The length is the number of channels, whereas the maximum is the size in octets for as many
    // channels as the service allows.
    EXPECT_EQ(state.length, 3);
    EXPECT_EQ(state.maximum, f.property.channelSeqMaxLength * PRES_PS_SERVICE_CHANNEL_MATCH_STATE_SIZE);
    EXPECT_EQ(flag(0), 0u);
    EXPECT_EQ(flag(1), 1u);
    EXPECT_EQ(flag(2), 1u);
    EXPECT_TRUE(capture.contains(std::string(method) + "session 0 Set filter FALSE (intersection)\n"));
    EXPECT_TRUE(capture.contains(std::string(method) + "session 1 Set filter TRUE (intersection)\n"));
    EXPECT_TRUE(capture.contains(std::string(method) + "session 2 Set filter TRUE (empty expressions)\n"));

    // The same state is used again: an empty reader expression opens every filtered channel.
    unsigned char *buffer = state.buffer;
    filter = readerFilter("", {});
    PRESLocatorFilterQosProperty filtered = channels({"x < 5", "x > 10", "y = 'a'"});
    ASSERT_EQ(PRESPsService_hasMatchingFilter(f.service, &filtered, &filter, &state), 3);
    // The same address shows that the buffer was reused and not exchanged for another one from the
    // pool.
    EXPECT_EQ(state.buffer, buffer);
    // Channel 0 was 0 after the previous match. Its flag is now 1, so a reused state is written
    // anew for every channel.
    EXPECT_EQ(flag(0), 1u);
    EXPECT_EQ(flag(1), 1u);
    EXPECT_EQ(flag(2), 1u);

    // No channel can carry what the reader wants.
    capture.clear();
    // The reader wants x between 50 and 60, above everything that x < 5 or x < 10 lets through.
    filter = readerFilter("x > %0 AND x < %1", {"50", "60"});
    PRESLocatorFilterQosProperty low = channels({"x < 5", "x < 10"});
    EXPECT_EQ(PRESPsService_hasMatchingFilter(f.service, &low, &filter, &state), 0);
    // Both flags were 1 before this call. They are cleared even though the result 0 already says
    // that no channel matches.
    EXPECT_EQ(flag(0), 0u);
    EXPECT_EQ(flag(1), 0u);
    EXPECT_TRUE(
        capture.contains(std::string(method) + "no intersection of writer filter and reader filter\n"))
        << capture.text();

    // Filter classes that differ: every channel, the flags untouched.
    filter = readerFilter("x > 100", {}, "OTHERSQL");
    // The property low is still valid, since readerFilter repacks only the text of the reader's
    // side. Result 4 says that every channel applies, while the flags still hold the zeros of the
    // previous match, so here they do not describe the outcome.
    EXPECT_EQ(PRESPsService_hasMatchingFilter(f.service, &low, &filter, &state), 4);
    EXPECT_EQ(flag(0), 0u);
    EXPECT_TRUE(
        capture.contains(std::string(method) + "session 0 Set filter TRUE (different filter names)\n"));
}

TEST_F(PsMatchServiceTest, HostileReaderPropertiesAndOversizedChannelsAreRefused) {
    LogCapture capture(&QAVLog_g_maskPres);
    const std::string method = "PRESPsService_hasMatchingFilter:";
    // Valid channels, shared by all spoiled properties, so that a refusal can come only from the
    // reader's side.
    PRESLocatorFilterQosProperty two = channels({"x < 5", "x > 10"});

    struct Case {
        const char *what;
        // Damages a property that was packed correctly, one field at a time.
        std::function<void(PRESContentFilterProperty &)> spoil;
    };
    // The packed parameters are "20" and "3", each with a terminator. Taking 2 off the length
    // therefore removes the whole second parameter while the count still says 2, and a count of 3
    // asks for one more than was packed. The lambdas that use text read its address when they run,
    // after it has been packed for their row.
    const Case cases[] = {
        {"an expression outside the property",
         [this](PRESContentFilterProperty &p) { p.filterExpression = text.data() + text.size() + 8; }},
        {"a length that cuts the last parameter", [](PRESContentFilterProperty &p) { p.length -= 2; }},
        {"more parameters than the property holds",
         [](PRESContentFilterProperty &p) { p.parameterCount = 3; }},
        {"more parameters than a filter may have",
         [](PRESContentFilterProperty &p) { p.parameterCount = PRES_CONTENT_FILTER_MAX_PARAMETERS + 1; }},
        {"a negative parameter count", [](PRESContentFilterProperty &p) { p.parameterCount = -1; }},
        {"a length beyond the buffer", [](PRESContentFilterProperty &p) { p.length = p.maximumLength + 1; }},
        {"a class name outside the property",
         [this](PRESContentFilterProperty &p) { p.filterClassName = text.data() - 1; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Packed anew for each row, so the damage of the row before is gone.
        PRESContentFilterProperty filter = readerFilter("x > %0 AND y < %1", {"20", "3"});
        c.spoil(filter);
        // Every row expects the same message, so one left over from the previous row would hide a
        // missing refusal.
        capture.clear();
        EXPECT_EQ(PRESPsService_hasMatchingFilter(f.service, &two, &filter, &state), 0);
        EXPECT_TRUE(capture.contains(method + "invalid content filter property\n")) << capture.text();
    }

    // More channels than the match state holds, and a channel expression over the maximum.
    const PRESContentFilterProperty filter = readerFilter("x > 1", {});
    // One channel more than the service's maximum, each with a harmless expression, so that the
    // number alone is the reason for refusal.
    std::vector<const char *> many((size_t)f.property.channelSeqMaxLength + 1, "x > 0");
    PRESLocatorFilterQosProperty tooMany = channels(many);
    capture.clear();
    EXPECT_EQ(PRESPsService_hasMatchingFilter(f.service, &tooMany, &filter, &state), 0);
    EXPECT_TRUE(capture.contains(method + "!precondition: channel count\n")) << capture.text();

    // "x > " adds 4 characters to a number that already has the maximum length, which puts the
    // expression 4 over the limit.
    const std::string longExpression =
        "x > " + std::string((size_t)f.property.channelFilterExpressionMaxLength, '1');
    // The first channel is acceptable and overlaps the reader's x > 1. The result is still 0, so
    // one oversized expression refuses the whole match and not just its own channel.
    PRESLocatorFilterQosProperty longChannel = channels({"x > 0", longExpression.c_str()});
    capture.clear();
    EXPECT_EQ(PRESPsService_hasMatchingFilter(f.service, &longChannel, &filter, &state), 0);
    EXPECT_TRUE(capture.contains(method + "invalid channel filter expression\n")) << capture.text();
}

TEST_F(PsMatchServiceTest, AChannelExpressionIsReadUpToTheBoundAndRefusedPastIt) {
    // A service maximum above the bound, so that only the bound refuses.
    struct MaximumGuard {
        PRESPsService *service;
        int32_t maximum;
        // Puts the service's own maximum back when the test body is left, including an early
        // return from a failed ASSERT, and before TearDown uses the service.
        ~MaximumGuard() { service->channelFilterExpressionMaxLength = maximum; }
    } guard{f.service, f.service->channelFilterExpressionMaxLength};
    // Four times the bound admits both lengths tried below, which leaves the fixed bound as the
    // limit under test.
    f.service->channelFilterExpressionMaxLength = 4 * PRES_PS_MATCH_CHANNEL_EXPRESSION_MAX;
    const std::string method = "PRESPsService_hasMatchingFilter:";
    const PRESContentFilterProperty filter = readerFilter("x < 5", {});
    struct Case {
        int32_t length;
        int32_t result;
    };
    // The last length that is accepted and the first that is refused.
    const Case cases[] = {{PRES_PS_MATCH_CHANNEL_EXPRESSION_MAX, PRES_PS_FILTER_MATCH_SOME_CHANNELS},
                          {PRES_PS_MATCH_CHANNEL_EXPRESSION_MAX + 1, PRES_PS_FILTER_NO_MATCH}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.length);
        // Blanks pad the first channel's expression; the second's follows it in the packed text.
        std::string padded = "x > 7";
        // Trailing blanks change the length but not the meaning, x > 7. The second expression
        // starts directly behind them, so reading past the given length would run into "x < 3".
        padded.resize((size_t)c.length, ' ');
        PRESLocatorFilterQosProperty two = channels({padded.c_str(), "x < 3"});
        LogCapture capture(&QAVLog_g_maskPres);
        ASSERT_EQ(PRESPsService_hasMatchingFilter(f.service, &two, &filter, &state), c.result);
        const std::string refusal = method + "channel filter expression of " + std::to_string(c.length) +
                                    " characters exceeds " +
                                    std::to_string(PRES_PS_MATCH_CHANNEL_EXPRESSION_MAX) + "\n";
        // The message names the actual length and the bound, so it must appear for the longer
        // expression and be absent for the one that fits exactly.
        if (c.result == PRES_PS_FILTER_NO_MATCH) {
            EXPECT_TRUE(capture.contains(refusal)) << capture.text();
            // The first row left a state for two channels. A refusal resets the length, so those
            // flags no longer count as valid.
            EXPECT_EQ(state.length, 0);
        } else {
            EXPECT_FALSE(capture.contains(refusal)) << capture.text();
            EXPECT_EQ(flag(0), 0u) << "x > 7 cannot meet x < 5";
            // x < 3 lies within the reader's x < 5, so this channel was read from its correct
            // start behind the padded one.
            EXPECT_EQ(flag(1), 1u);
        }
    }
}

TEST(PsMatchFilterTest, AnEmptyReaderExpressionIntersectsEverything) {
    // No parameter text and a count of 0.
    const REDAStringSQLParameters none = {"", 0};
    EXPECT_TRUE(PRESPsService_filterExpressionsIntersect("x < 0", "", PRES_PS_FILTER_TERM_LIMIT, &none));
    EXPECT_TRUE(
        PRESPsService_filterExpressionsIntersect("x < 0", nullptr, PRES_PS_FILTER_TERM_LIMIT, nullptr));
    // The counterexample: with a real expression the two ranges are disjoint, so the passes above
    // come from the empty reader expression.
    EXPECT_FALSE(
        PRESPsService_filterExpressionsIntersect("x < 0", "x > 0", PRES_PS_FILTER_TERM_LIMIT, &none));
    // With %0 bound to -5 the ranges x < 0 and x > -5 share values such as -1. Had the sign been
    // lost, x > 5 would leave no overlap and the check would fail.
    const REDAStringSQLParameters bound = {"-5", 1};
    EXPECT_TRUE(
        PRESPsService_filterExpressionsIntersect("x < 0", "x > %0", PRES_PS_FILTER_TERM_LIMIT, &bound));
}

}  // namespace
}  // namespace prestest
