// Local endpoint properties: the defaults, the immutability rules when a property is applied
// again, the virtual GUID, the copies back into a caller's property and the pool operations
// of a writer's channels.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/reda/fast_buffer_pool.h"
#include "platform/tests/log_capture.h"
#include "pres/participant/flow_controller.h"
#include "pres/tests/participant_fixture_util.h"
#include "pres/tests/ps_endpoint_fixture.h"

namespace prestest {
namespace {

using PsEndpointPropertyTest = PsEndpointTest;

// The record's octets, to show that a refused change wrote nothing at all.
template <typename Record>
std::vector<unsigned char> Ps_octets(const Record *record) {
    // Pointers are compared as values, not what they point to. Both snapshots come from the same
    // record, so padding does not make them differ.
    const auto *begin = reinterpret_cast<const unsigned char *>(record);
    return std::vector<unsigned char>(begin, begin + sizeof(Record));
}

// Compares seconds and fraction exactly, with no tolerance for rounding.
bool Ps_equalTime(const QAVClockTime &a, const QAVClockTime &b) {
    return a.sec == b.sec && a.frac == b.frac;
}

// Needs no fixture, since it reads the constants alone. The other tests start from these
// properties, so a changed default shows up here by field.
TEST(PsEndpointPropertyDefaults, HoldTheServicesValues) {
    const PRESPsWriterProperty &w = PRES_PS_WRITER_PROPERTY_DEFAULT;
    EXPECT_EQ(w.serviceId, 1);
    EXPECT_EQ(w.unicastLocators.useParticipantDefault, 1);
    EXPECT_EQ(w.unicastLocators.locators.locators[3].transport, -1);
    EXPECT_EQ(w.reliability.kind, PRES_RELIABILITY_BEST_EFFORT);
    EXPECT_EQ(w.durability.directCommunication, 1);
    EXPECT_EQ(w.destinationOrder.sourceTimestampTolerance.frac, 0x19999999u);
    EXPECT_EQ(w.writerFlags, 1u);
    EXPECT_EQ(w.history.refilterKind, 1);
    EXPECT_EQ(w.history.depth, 1);
    const int32_t limits[10] = {1, 4, -1, 32, 8, -1, -1, 0, 0, 0};
    // Compares the structure's first ten 32-bit words at once, so a moved field fails as surely as
    // a changed value.
    EXPECT_EQ(memcmp(&w.writerResourceLimits, limits, sizeof(limits)), 0);
    EXPECT_EQ(w.historySetting, -1);
    EXPECT_EQ(w.batch.maxSamples, 1024);
    EXPECT_EQ(w.batch.threadSafeWrite, 1);
    EXPECT_EQ(w.protocol.fastHeartbeatPeriod.sec, -1);
    EXPECT_EQ(w.protocol.maxBytesPerNackResponse, 9216);
    EXPECT_EQ(w.protocol.furtherWords[4], 1);
    EXPECT_EQ(w.protocol.minSampleKeepDuration.frac, 0x418937u);
    EXPECT_EQ(w.protocol.sampleMinSeparation.frac, 0x68db8u);
    EXPECT_EQ(w.protocol.keepDurationDecreaseFactor, 95);
    EXPECT_EQ(w.protocol.furtherTime.sec, 3);
    EXPECT_EQ(w.protocol.sendWindowDecreaseFactor, 50);

    const PRESPsReaderProperty &r = PRES_PS_READER_PROPERTY_DEFAULT;
    EXPECT_EQ(r.receiveQueueSize, 1);
    EXPECT_EQ(r.destinationOrder.sourceTimestampTolerance.sec, 30);
    EXPECT_EQ(r.autopurgeDisposedSamplesDelay.sec, QAVClockTime_INFINITE_SEC);
    EXPECT_EQ(r.protocol.protocolWord, 256);
    EXPECT_EQ(r.protocol.nackPeriod.sec, 5);
    EXPECT_EQ(r.protocol.heartbeatSuppressionDuration.frac, 0x10000000u);
    EXPECT_EQ(r.assertedAsRemote, 1);
}

// A reliable writer with user data and a property list, so that both have buffers.
class PsWriterPropertyTest : public PsEndpointTest {
protected:
    void SetUp() override {
        PsEndpointTest::SetUp();
        // An ASSERT that fails in the base SetUp returns only from that function. Without this
        // test the code below would use a service or topic that was never made.
        ASSERT_FALSE(HasFatalFailure());
        group = writerGroup();
        ASSERT_NE(group, nullptr);
        base = PRES_PS_WRITER_PROPERTY_DEFAULT;
        base.reliability.kind = PRES_RELIABILITY_RELIABLE;
        base.ownershipStrength = 5;
        // The user data and the property entry are members, so the pointers in base stay valid for
        // each later apply(base).
        base.userData = {2, 2, userData};
        entry = {name, value, 0};
        base.propertyList = {1, 1, &entry, 0, 0, nullptr};
        // Creation runs with the same base that the tests apply again, so applying base is by
        // construction a change of nothing.
        writer = create(group, PRES_ENTITY_KIND_WRITER_WITH_KEY, &base);
        ASSERT_NE(writer, nullptr);
        // Points into the writer's record in the service's table, not at a copy, so a test sees
        // the effect of apply() at once.
        rw = writerRecord(writer);
    }
    // Calls the record's copy function directly instead of the service's table, so a test gets the
    // failure reason and can compare the record before and after.
    bool apply(const PRESPsWriterProperty &property, int32_t *failReason) {
        return PRESPsServiceWriterRW_copyFromProperty(failReason, rw, service(), &property, nullptr, nullptr,
                                                      true, worker());
    }

    PRESGroup *group = nullptr;
    PRESPsWriterProperty base = {};
    unsigned char userData[2] = {7, 8};
    // Name and value have different texts, which lets a test tell which of the two a property
    // entry ended up with.
    char name[8] = "n";
    char value[8] = "v";
    PRESProperty entry = {};
    PRESLocalEndpoint *writer = nullptr;
    PRESPsServiceWriterRW *rw = nullptr;
};

// One row of the table below: an edit made to a copy of the base, whether the record must take it,
// and how to see that it did. The check is null in refused rows and is called only for accepted
// ones.
struct WriterChange {
    const char *name;
    std::function<void(PRESPsWriterProperty &)> change;
    bool accepted;
    std::function<bool(const PRESPsServiceWriterRW &)> applied;  // for an accepted change
};

// Applies one changed policy at a time to a live writer. An accepted one must show in the record;
// a refused one must give the immutable-policy reason, log it and leave each octet of the record
// alone.
TEST_F(PsWriterPropertyTest, OnlyMutablePoliciesChangeAndARefusalWritesNothing) {
    // The base has no flow controller, so the refused row needs a real one to differ from it.
    PRESFlowController *flowController =
        PRESParticipant_createFlowController(f.participant, nullptr, "fc", 0, nullptr, worker());
    ASSERT_NE(flowController, nullptr);
    // Three octets against the base's two, so the row shows a change of length as well as of
    // content.
    unsigned char newUserData[3] = {1, 2, 3};
    // The name's text also serves as the value here. The base entry holds "v", so reading back "n"
    // proves that the new entry was copied.
    PRESProperty newEntry = {name, name, 1};
    const WriterChange changes[] = {
        {"deadline",
         [](PRESPsWriterProperty &p) {
             p.deadline = {4, 0};
         },
         true, [](const PRESPsServiceWriterRW &w) { return w.deadline.sec == 4; }},
        {"lifespan",
         [](PRESPsWriterProperty &p) {
             p.lifespan = {9, 0};
         },
         true, [](const PRESPsServiceWriterRW &w) { return w.lifespan.sec == 9; }},
        {"latency budget",
         [](PRESPsWriterProperty &p) {
             p.latencyBudget = {0, 100};
         },
         true, [](const PRESPsServiceWriterRW &w) { return w.latencyBudget.frac == 100; }},
        {"ownership strength", [](PRESPsWriterProperty &p) { p.ownershipStrength = 11; }, true,
         [](const PRESPsServiceWriterRW &w) {
             // The record also keeps the strength it replaced: the base's 5 when 11 arrives.
             return w.ownershipStrength == 11 && w.previousOwnershipStrength == 5;
         }},
        {"user data",
         [&](PRESPsWriterProperty &p) {
             p.userData = {3, 3, newUserData};
         },
         true,
         [](const PRESPsServiceWriterRW &w) { return w.userData.length == 3 && w.userData.buffer[2] == 3; }},
        {"property list", [&](PRESPsWriterProperty &p) { p.propertyList = {1, 1, &newEntry, 0, 0, nullptr}; },
         true,
         [](const PRESPsServiceWriterRW &w) {
             return w.propertyList.length == 1 && strcmp(w.propertyList.entries[0].value, "n") == 0;
         }},
        {"history depth", [](PRESPsWriterProperty &p) { p.history.depth = 2; }, false, nullptr},
        {"durability", [](PRESPsWriterProperty &p) { p.durability.kind = PRES_DURABILITY_TRANSIENT_LOCAL; },
         false, nullptr},
        {"liveliness",
         [](PRESPsWriterProperty &p) {
             p.liveliness.leaseDuration = {10, 0};
         },
         false, nullptr},
        {"reliability kind",
         [](PRESPsWriterProperty &p) { p.reliability.kind = PRES_RELIABILITY_BEST_EFFORT; }, false, nullptr},
        {"flow controller", [&](PRESPsWriterProperty &p) { p.flowController = flowController; }, false,
         nullptr},
        {"batch", [](PRESPsWriterProperty &p) { p.batch.enable = 1; }, false, nullptr},
        {"transport priority", [](PRESPsWriterProperty &p) { p.transportPriority = 3; }, false, nullptr},
        {"transport aliases", [](PRESPsWriterProperty &p) { strcpy(p.transportAliasList, "udpv4"); }, false,
         nullptr},
        {"unicast locators", [](PRESPsWriterProperty &p) { p.unicastLocators.locators.count = 1; }, false,
         nullptr},
    };
    for (const WriterChange &c : changes) {
        SCOPED_TRACE(c.name);
        // Each row edits a fresh copy, so exactly one policy differs from the base and a refusal
        // can be put down to it.
        PRESPsWriterProperty property = base;
        c.change(property);
        // Taken after the previous row has put the base back and before this row's apply(), so the
        // comparison below covers this call alone.
        const std::vector<unsigned char> before = Ps_octets(rw);
        // Made anew for each row, so a message logged for an earlier refusal cannot satisfy this
        // one.
        LogCapture capture(&QAVLog_g_maskPres);
        int32_t failReason = 0;
        const bool result = apply(property, &failReason);
        EXPECT_EQ(result, c.accepted);
        if (c.accepted) {
            EXPECT_TRUE(c.applied(*rw));
            // Going back must be accepted as well, so each mutable policy is changed twice. A
            // refused row needs no such step, since the record was not touched.
            EXPECT_TRUE(apply(base, nullptr));  // back to the base for the next change
        } else {
            EXPECT_EQ(failReason, PRES_RETCODE_IMMUTABLE_POLICY);
            EXPECT_TRUE(capture.contains(
                "PRESPsServiceWriterRW_copyFromProperty:!modify immutable property of pres psWriter\n"));
            // The octets cover the mutable fields too, so a copy that stopped half-way at the
            // immutable one would show here.
            EXPECT_TRUE(Ps_octets(rw) == before);
        }
    }
    // What the record holds reads back as the base property.
    PRESPsWriterProperty out = {};
    // The nine refused policies must read back with the base's values. Ownership strength and
    // deadline were changed and restored, so they show that the restoring worked.
    ASSERT_TRUE(PRESPsServiceWriterRW_copyToProperty(rw, service(), &out));
    EXPECT_EQ(out.history.depth, base.history.depth);
    EXPECT_EQ(out.durability.kind, base.durability.kind);
    EXPECT_TRUE(Ps_equalTime(out.liveliness.leaseDuration, base.liveliness.leaseDuration));
    EXPECT_EQ(out.reliability.kind, PRES_RELIABILITY_RELIABLE);
    EXPECT_EQ(out.flowController, nullptr);
    EXPECT_EQ(out.batch.enable, 0);
    EXPECT_EQ(out.transportPriority, 0);
    EXPECT_STREQ(out.transportAliasList, "");
    EXPECT_EQ(out.unicastLocators.locators.count, 0);
    EXPECT_EQ(out.ownershipStrength, 5);
    EXPECT_TRUE(Ps_equalTime(out.deadline, base.deadline));
}

// The base leaves the virtual GUID all zero, and the record then holds the writer's own GUID.
// Later properties are compared with that effective value.
TEST_F(PsWriterPropertyTest, AnAllZeroVirtualGuidStandsForTheWritersOwn) {
    EXPECT_EQ(MIGGuid_compare(&rw->virtualGuid, &writer->guid), 0);
    PRESPsWriterProperty property = base;
    EXPECT_TRUE(apply(property, nullptr));  // all zero: unchanged
    // Spelling out the GUID that the record already holds is no change, so it is accepted like the
    // zero one.
    property.virtualGuid = writer->guid;
    EXPECT_TRUE(apply(property, nullptr));
    // Flipping one bit gives a different GUID whatever object id the writer was assigned, so this
    // must be refused as a change.
    property.virtualGuid.objectId ^= 0x100;
    int32_t failReason = 0;
    EXPECT_FALSE(apply(property, &failReason));
    EXPECT_EQ(failReason, PRES_RETCODE_IMMUTABLE_POLICY);

    // A writer created with a virtual GUID keeps it.
    PRESPsWriterProperty named = PRES_PS_WRITER_PROPERTY_DEFAULT;
    named.virtualGuid = {{1, 2, 3}, 0x42};
    // Uses a second writer, because the first one's virtual GUID was settled when it was created.
    PRESLocalEndpoint *second = create(group, PRES_ENTITY_KIND_WRITER_NO_KEY, &named);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(MIGGuid_compare(&writerRecord(second)->virtualGuid, &named.virtualGuid), 0);
}

// Reads a writer's property back into buffers of different sizes. A buffer that is too small is
// passed over without failing the call, so a caller has to look at the lengths.
TEST_F(PsEndpointPropertyTest, CopyingBackSkipsSmallBuffersAndCopiesEncapsulationsWhole) {
    PRESGroup *group = writerGroup();
    ASSERT_NE(group, nullptr);
    PRESPsWriterProperty property = PRES_PS_WRITER_PROPERTY_DEFAULT;
    unsigned char userData[4] = {1, 2, 3, 4};
    property.userData = {4, 4, userData};
    // Only lends its address: a distinct pointer that must come back unchanged.
    int plugin = 0;
    PRESPsEncapsulationSetting settings[3] = {};
    settings[0] = {1, nullptr, {}, 2, {0, 1}};
    settings[1] = {0, reinterpret_cast<VORN_Transport_Plugin *>(&plugin), {{127, 0, 0, 1}}, 1, {5}};
    // Room for three settings with two in use. The two differ in each field, so a mix-up between
    // them would be seen.
    property.encapsulations = {3, 2, settings};
    PRESLocalEndpoint *writer = create(group, PRES_ENTITY_KIND_WRITER_WITH_KEY, &property);
    ASSERT_NE(writer, nullptr);

    PRESPsWriterProperty out = PRES_PS_WRITER_PROPERTY_DEFAULT;
    unsigned char small[2] = {9, 9};
    // Room for two octets while the record holds four. The old length 1 and the 9s are marks that
    // show whether anything was written.
    out.userData = {2, 1, small};
    PRESPsEncapsulationSetting readBack[3] = {};
    // The length starts at 0, so the 2 expected below can only come from the copy.
    out.encapsulations = {3, 0, readBack};
    ASSERT_TRUE(PRESPsServiceWriterRW_copyToProperty(writerRecord(writer), service(), &out));
    EXPECT_EQ(out.userData.length, 1);  // left as it was
    EXPECT_EQ(small[0], 9);
    ASSERT_EQ(out.encapsulations.length, 2);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(readBack[i].allTransports, settings[i].allTransports);
        EXPECT_EQ(readBack[i].transportPlugin, settings[i].transportPlugin);
        EXPECT_EQ(memcmp(&readBack[i].networkAddress, &settings[i].networkAddress, 16), 0);
        EXPECT_EQ(readBack[i].encapsulationCount, settings[i].encapsulationCount);
        // The whole array is compared, including the places beyond encapsulationCount.
        EXPECT_EQ(memcmp(readBack[i].encapsulations, settings[i].encapsulations,
                         sizeof(settings[i].encapsulations)),
                  0);
    }
    // A buffer with room for fewer settings than the record may hold gets none.
    PRESPsEncapsulationSetting two[2] = {};
    // The writer has two settings and two would fit, yet none is copied and the call still
    // succeeds.
    out.encapsulations = {2, 0, two};
    ASSERT_TRUE(PRESPsServiceWriterRW_copyToProperty(writerRecord(writer), service(), &out));
    EXPECT_EQ(out.encapsulations.length, 0);
}

// Applies the creating property twice more and expects an identical record, then shows that a real
// change is refused on the reader side as well.
TEST_F(PsEndpointPropertyTest, TheSamePropertyTwiceOnAReaderChangesNothing) {
    PRESGroup *group = readerGroup();
    ASSERT_NE(group, nullptr);
    PRESPsReaderProperty property = PRES_PS_READER_PROPERTY_DEFAULT;
    property.reliability.kind = PRES_RELIABILITY_RELIABLE;
    property.deadline = {3, 0};
    unsigned char userData[2] = {4, 5};
    property.userData = {2, 2, userData};
    PRESLocalEndpoint *reader = create(group, PRES_ENTITY_KIND_READER_WITH_KEY, &property);
    ASSERT_NE(reader, nullptr);
    PRESPsServiceReaderRW *rw = readerRecord(reader);
    // Taken straight after creation, so it also shows if applying a property again would store
    // something that creation does not.
    const std::vector<unsigned char> created = Ps_octets(rw);
    // The second round starts from a record that has already been through one repeated copy, so an
    // effect that builds up would show.
    for (int i = 0; i < 2; ++i) {
        int32_t failReason = 0;
        EXPECT_TRUE(PRESPsServiceReaderRW_copyFromProperty(&failReason, rw, service(), &property, nullptr,
                                                           nullptr, true, worker()));
        EXPECT_TRUE(Ps_octets(rw) == created);
    }
    // Only the depth now differs from what the reader was created with, so the refusal must come
    // from it.
    property.history.depth = 4;
    LogCapture capture(&QAVLog_g_maskPres);
    int32_t failReason = 0;
    EXPECT_FALSE(PRESPsServiceReaderRW_copyFromProperty(&failReason, rw, service(), &property, nullptr,
                                                        nullptr, true, worker()));
    EXPECT_EQ(failReason, PRES_RETCODE_IMMUTABLE_POLICY);
    EXPECT_TRUE(capture.contains(
        "PRESPsServiceReaderRW_copyFromProperty:!modify immutable property of pres psReader\n"));
}

TEST_F(PsEndpointPropertyTest, ReadingAPropertyBackFromTheService) {
    PRESGroup *group = writerGroup();
    ASSERT_NE(group, nullptr);
    PRESPsWriterProperty property = PRES_PS_WRITER_PROPERTY_DEFAULT;
    property.durability.kind = PRES_DURABILITY_TRANSIENT_LOCAL;
    // The service reports this limit under another name: the 77 set here is read back as
    // sendQueueSize.
    property.resourceLimits.maxSamples = 77;
    PRESLocalEndpoint *writer = create(group, PRES_ENTITY_KIND_WRITER_WITH_KEY, &property);
    ASSERT_NE(writer, nullptr);

    // Without name buffers the names are not needed.
    PRESPsWriterProperty out = PRES_PS_WRITER_PROPERTY_DEFAULT;
    ASSERT_TRUE(table()->getLocalEndpointProperty(table(), &out, writer, worker()));
    // The group's object id, the protocol version and the vendor id were not set in the property;
    // the service fills them in from the group and the participant.
    EXPECT_EQ(out.groupObjectId, group->guid.objectId);
    EXPECT_EQ(out.protocolVersion, f.participant->property.protocolVersion);
    EXPECT_EQ(out.vendorId, f.participant->property.vendorId);
    EXPECT_EQ(out.durability.kind, PRES_DURABILITY_TRANSIENT_LOCAL);
    EXPECT_EQ(out.sendQueueSize, 77);

    // With them, the names come from the topic-type record that enabling gives the writer.
    char topicName[PRES_ENDPOINT_NAME_BUFFER_SIZE] = {};
    char typeName[PRES_ENDPOINT_NAME_BUFFER_SIZE] = {};
    // A name pointer that is not null asks for the name, which turns a call that worked a moment
    // ago into one that needs the topic-type record.
    out.topicName = topicName;
    out.typeName = typeName;
    {
        LogCapture capture(&QAVLog_g_maskPres);
        // The writer has no reference to that record yet, so the whole call fails instead of
        // leaving the names empty.
        EXPECT_FALSE(table()->getLocalEndpointProperty(table(), &out, writer, worker()));
        EXPECT_TRUE(capture.contains("PRESPsService_getLocalEndpointProperty:!getType/TopicName\n"));
    }
    // The topic is enabled first, and only then is its topic-type reference asked for.
    ASSERT_TRUE(PRESTopic_enable(topic, nullptr, worker()));
    // A reference into the live record: the assignments below change the writer that the service
    // itself sees.
    PRESPsWriter &handle = writerRecord(writer)->handleStorage;
    ASSERT_TRUE(
        PRESParticipant_getTopicTypeWR(f.participant, &handle.topicTypeWR, &topic->recordWR, worker()));
    ASSERT_TRUE(table()->getLocalEndpointProperty(table(), &out, writer, worker()));
    EXPECT_STREQ(topicName, "Topic");
    EXPECT_STREQ(typeName, "T");

    // Only the state is changed. The record stays in the table, so the refusal comes from the
    // state and not from a failed lookup.
    handle.head.state = PRES_ENTITY_STATE_DESTROYED;
    LogCapture capture(&QAVLog_g_maskPres);
    EXPECT_FALSE(table()->getLocalEndpointProperty(table(), &out, writer, worker()));
    EXPECT_TRUE(capture.contains("PRESPsService_getLocalEndpointProperty:pres psWriter already destroyed\n"));
    // Tear-down still has to destroy this writer and expects the topic's endpoint count to come
    // down to 0, so the state must not stay destroyed.
    handle.head.state = PRES_ENTITY_STATE_CREATED;
}

// Follows the buffers behind a writer's channels by the number out of each pool, first for a
// created writer and then for the pool operations called directly.
TEST_F(PsEndpointPropertyTest, AWritersChannelsTakeAndGiveBackTheirPoolBuffers) {
    PRESGroup *group = writerGroup();
    ASSERT_NE(group, nullptr);
    char filterName[] = "DDSSQL";
    char expression[] = "x > 1";
    PRESLocatorFilter channel = {};
    channel.locators.count = 1;
    channel.locators.locators[0].transport = 1;
    // The room includes the terminator and the length does not: "x > 1" gives {6, 5, ...}.
    channel.expression = {(int32_t)sizeof(expression), (int32_t)strlen(expression), expression};
    // As with the plug-in above, only the address matters; it is compared below.
    int filter = 0;
    PRESLocatorFilterPolicy policy = {&filter, 0, 1};
    PRESPsWriterProperty property = PRES_PS_WRITER_PROPERTY_DEFAULT;
    property.locatorFilter = {1, 1, &channel, filterName, 0, 0, nullptr};
    // A lambda without captures converts to a plain function pointer, so the record's copy can be
    // compared with it.
    const PRESLocatorFilterSampleFunction evaluate = [](void *, void *, const void *) { return 1; };
    property.locatorFilterPolicy = {evaluate, nullptr, nullptr, 1, 1, &policy};
    PRESLocalEndpoint *writer = create(group, PRES_ENTITY_KIND_WRITER_WITH_KEY, &property);
    ASSERT_NE(writer, nullptr);
    PRESPsServiceWriterRW *rw = writerRecord(writer);
    // The property offered room for one channel, but the record's sequence is sized by the
    // service.
    EXPECT_EQ(rw->locatorFilter.maximum, 4);  // the service's channel limit
    ASSERT_EQ(rw->locatorFilter.length, 1);
    EXPECT_STREQ(rw->locatorFilter.filterName, "DDSSQL");
    // Built from exactly five characters, so the check does not rely on a terminator in the
    // record's buffer.
    EXPECT_EQ(std::string(rw->locatorFilter.entries[0].expression.buffer, 5), "x > 1");
    ASSERT_EQ(rw->locatorFilterPolicy.length, 1);
    EXPECT_EQ(rw->locatorFilterPolicy.entries[0].filter, &filter);
    EXPECT_EQ(rw->locatorFilterPolicy.entries[0].cacheable, 1);
    EXPECT_EQ(rw->locatorFilterPolicy.evaluateSample, evaluate);
    // The writer holds one buffer of each pool. This is the starting point for the counts below.
    EXPECT_EQ(Pres_buffersOut(service()->writerLocatorFilterPropertyPool), 1);
    EXPECT_EQ(Pres_buffersOut(service()->writerLocatorFilterPolicyPool), 1);

    // The pool operations on their own: a buffer in, the fields zero and the buffer back out.
    PRESLocatorFilterQosProperty channels = {};
    // Asks for 4 channels with 64 octets of expression, which the pool can serve; the same call
    // with 5 channels is refused below.
    ASSERT_TRUE(PRESLocatorFilterQosProperty_initializeFromPool(
        &channels, service()->writerLocatorFilterPropertyPool, 4, 64));
    EXPECT_EQ(channels.length, 0);
    // The writer's buffer and this one. Giving this one back returns the count to 1.
    EXPECT_EQ(Pres_buffersOut(service()->writerLocatorFilterPropertyPool), 2);
    EXPECT_TRUE(
        PRESLocatorFilterQosProperty_finalizeToPool(&channels, service()->writerLocatorFilterPropertyPool));
    // Finalizing also clears the pointer, so the structure no longer refers to a buffer that the
    // pool may hand out again.
    EXPECT_EQ(channels.buffer, nullptr);
    EXPECT_EQ(Pres_buffersOut(service()->writerLocatorFilterPropertyPool), 1);
    // More channels or longer expressions than the pool's buffers were sized for are refused.
    EXPECT_FALSE(PRESLocatorFilterQosProperty_initializeFromPool(
        &channels, service()->writerLocatorFilterPropertyPool, 5, 64));
    PRESSequenceOctet octets = {};
    // 65 octets are refused, while the 10 asked for next are served from the same pool.
    EXPECT_FALSE(PRESSequenceOctet_initializeWithMaximum(&octets, service()->writerUserDataPool, 65));
    ASSERT_TRUE(PRESSequenceOctet_initializeWithMaximum(&octets, service()->writerUserDataPool, 10));
    // The sequence records the size asked for, not the size of the pool's buffer.
    EXPECT_EQ(octets.maximum, 10);
    // Given back here because the pool belongs to the service, which tear-down deletes.
    EXPECT_TRUE(PRESSequenceOctet_finalizeToPool(&octets, service()->writerUserDataPool));
}

}  // namespace
}  // namespace prestest
