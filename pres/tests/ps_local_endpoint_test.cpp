// Creating local writers and readers in a real service: object ids, the record and its handle,
// the multicast rule of readers, the user-endpoint limit, the partition reference, the group's
// count and autoenable flag, and what a refused creation gives back.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/tests/log_capture.h"
#include "pres/participant/flow_controller.h"
#include "pres/participant/participant_internal.h"
#include "pres/tests/participant_fixture_util.h"
#include "pres/tests/ps_endpoint_fixture.h"

namespace prestest {
namespace {

using PsLocalEndpointTest = PsEndpointTest;

// Builds a locator whose transport and port are the same for every caller, so two locators made
// here differ only in their address. Octets the list leaves out stay zero. The copy has no bound
// of its own, so the list must not be longer than the octets array.
QAVNetioLocator Ps_locator(std::initializer_list<uint8_t> address) {
    QAVNetioLocator locator = {};
    locator.transport = 1;
    std::copy(address.begin(), address.end(), locator.address.octets);
    locator.port = 7400;
    return locator;
}

// Walks a writer from creation through its identity, its handle, its status defaults and its
// serialized QoS, then adds two built-in writers to the same group to compare how ids and counts
// advance.
TEST_F(PsLocalEndpointTest, AWriterGetsItsRecordHandleAndCounts) {
    PRESGroup *group = writerGroup("", 1);
    ASSERT_NE(group, nullptr);
    PRESPsWriterListener listener = {};
    PRESPsWriterProperty property = PRES_PS_WRITER_PROPERTY_DEFAULT;
    int typeSupport = 0;
    property.typeSupportData = &typeSupport;
    int32_t failReason = 0;
    // Starts at a value that is neither 0 nor 1, so the later check shows that create wrote the
    // group's flag, which was set to 1 above.
    int32_t autoenable = -1;
    PRESLocalEndpoint *writer = create(group, PRES_ENTITY_KIND_WRITER_WITH_KEY, &property, &failReason,
                                       &autoenable, &listener, 0x200);
    ASSERT_NE(writer, nullptr);
    EXPECT_EQ(autoenable, 1);

    // A kind alone takes the kind's first suffix.
    const MIGEntityId objectId = (PRES_PS_SERVICE_OBJECT_ID_FIRST << 8) | 0x02;
    // The low octet is the kind and the bits above it are a counter that starts at
    // PRES_PS_SERVICE_OBJECT_ID_FIRST. Later creations depend on this layout, as the check on the
    // third writer shows.
    EXPECT_EQ(writer->guid.objectId, objectId);
    EXPECT_EQ(writer->state, PRES_ENTITY_STATE_CREATED);
    EXPECT_EQ(writer->guid.prefix.hostId, f.participant->guid.prefix.hostId);
    EXPECT_EQ(writer->guid.prefix.instanceId, f.participant->guid.prefix.instanceId);
    EXPECT_EQ(writer->service, table());

    PRESPsServiceWriterRW *rw = writerRecord(writer);
    const PRESPsWriter &handle = rw->handleStorage;
    // The handle is stored inside the record and the record points at its own storage, so a handle
    // is valid only as long as its record stays in place.
    EXPECT_EQ(rw->handle, &rw->handleStorage);
    EXPECT_EQ(handle.participant, f.participant);
    EXPECT_EQ(handle.group, reinterpret_cast<PRESPsWriterGroup *>(group));
    EXPECT_EQ(handle.userObject, nullptr);  // no user object configured
    EXPECT_EQ(handle.topicWR.index, topic->recordWR.index);
    EXPECT_EQ(handle.topicTypeWR.index, -1);  // until enabled
    EXPECT_EQ(handle.statusCondition.enabledStatuses, PRES_STATUS_CONDITION_ALL_STATUSES);
    // An all-zero virtual GUID in the property gives the writer its own.
    EXPECT_EQ(MIGGuid_compare(&rw->virtualGuid, &writer->guid), 0);
    EXPECT_EQ(rw->listener, &listener);
    EXPECT_EQ(rw->listenerMask, 0x200u);
    EXPECT_EQ(rw->typePlugin, &plugin);
    // The status does not start out as plain zeros: this kind begins at -1, and the policy ids and
    // the key hash lengths below are filled in at creation, before any event has happened.
    EXPECT_EQ(rw->status.reliableWriterCache.lastKind, -1);
    EXPECT_EQ(rw->status.offeredIncompatibleQos.policies[3].policyId, 8);
    EXPECT_EQ(rw->status.furtherInstanceHandles[1].keyHash.length, 16u);
    EXPECT_EQ(rw->createdInCoherentSet, 0);
    EXPECT_EQ(table()->getLocalEndpointListener(table(), writer, worker()), &listener);

    // The immutable inline QoS was serialized into a buffer of the inline-QoS pool, the topic's
    // name first: {0x0005, 12, 6, "Topic\0", 2 padding octets}.
    ASSERT_NE(rw->inlineQos[1], nullptr);
    // The first slot holds a number kept in a pointer-sized field, not an address, hence the cast
    // to an integer. The topic name alone takes 4 octets of header and 12 of value, so the list
    // cannot be shorter than 16.
    ASSERT_GE(reinterpret_cast<intptr_t>(rw->inlineQos[0]), 16);
    const auto *list = static_cast<const unsigned char *>(rw->inlineQos[1]);
    uint16_t id = 0;
    uint16_t length = 0;
    // Copied out with memcpy because the list is raw octets. The length 12 is the 4 octets of the
    // string's own length, 6 for the name with its terminator and 2 of padding.
    memcpy(&id, list, 2);
    memcpy(&length, list + 2, 2);
    EXPECT_EQ(id, 0x0005);
    EXPECT_EQ(length, 12);
    // The text begins at offset 8: 2 octets of id, 2 of length and 4 of string length come before
    // it. The comparison relies on the terminator being part of the serialized name.
    EXPECT_STREQ(reinterpret_cast<const char *>(list + 8), "Topic");

    // A full object id is kept as it is, while the counter of its kind still advances.
    PRESLocalEndpoint *builtin = create(group, 0x000100C2, &property, nullptr, &autoenable);
    ASSERT_NE(builtin, nullptr);
    EXPECT_EQ(builtin->guid.objectId, 0x000100C2u);
    PRESLocalEndpoint *next = create(group, 0xC2, &property);
    ASSERT_NE(next, nullptr);
    // Counters are kept per kind. The writer with the full id used up the first number of kind
    // 0xC2, so this one gets the second. The very first writer had a different kind and does not
    // push the number up to FIRST + 2.
    EXPECT_EQ(next->guid.objectId, ((PRES_PS_SERVICE_OBJECT_ID_FIRST + 1) << 8) | 0xC2);

    // The group and the topic count all three writers, while the service's count, which the limit
    // on user writers is about, sees only the first.
    EXPECT_EQ(writerGroupRecord(group)->localEndpointCount, 3);
    EXPECT_EQ(topicEndpointCount(), 3);
    EXPECT_EQ(service()->count[PRES_PS_SERVICE_LOCAL_WRITER], 1);  // built-in writers are not counted
}

// The reader's side of the same checks, with the group's autoenable flag at 0 this time, so that
// both values of the flag are seen to reach the caller.
TEST_F(PsLocalEndpointTest, AReaderGetsItsRecordAndHeapArray) {
    PRESGroup *group = readerGroup("", 0);
    ASSERT_NE(group, nullptr);
    PRESPsReaderProperty property = PRES_PS_READER_PROPERTY_DEFAULT;
    property.readerResourceLimits.maxQueryConditionFilters = 3;
    property.reliability.kind = PRES_RELIABILITY_RELIABLE;
    property.protocol.nackPeriod = {2, 0};
    unsigned char userData[] = {1, 2, 3};
    property.userData = {3, 3, userData};
    int32_t autoenable = -1;
    PRESLocalEndpoint *reader =
        create(group, PRES_ENTITY_KIND_READER_WITH_KEY, &property, nullptr, &autoenable);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(autoenable, 0);
    EXPECT_EQ(reader->guid.objectId, (PRES_PS_SERVICE_OBJECT_ID_FIRST << 8) | 0x07);
    PRESPsServiceReaderRW *rw = readerRecord(reader);
    // The slots exist because the property asks for three query condition filters.
    EXPECT_NE(rw->querySlots, nullptr);
    EXPECT_EQ(rw->reliable, 1);
    EXPECT_EQ(rw->nackPeriod.sec, 2);
    ASSERT_EQ(rw->userData.length, 3);
    // Compares the octets rather than the pointer, since the record keeps its user data in a
    // buffer of its own kind of storage and the caller's array is local to this test.
    EXPECT_EQ(memcmp(rw->userData.buffer, userData, 3), 0);
    EXPECT_EQ(rw->status.deadlineChanged, 1);
    EXPECT_EQ(rw->status.requestedIncompatibleQos.policies[0].policyId, 11);
    EXPECT_EQ(rw->connectionGroup, readerGroupRecord(group)->connectionGroup);
    EXPECT_EQ(readerGroupRecord(group)->localEndpointCount, 1);
}

struct MulticastCase {
    QAVNetioLocator locator;
    bool accepted;
};

TEST_F(PsLocalEndpointTest, AReaderListensOnlyOnMulticastAddresses) {
    PRESGroup *group = readerGroup();
    ASSERT_NE(group, nullptr);
    // An IPv4 address sits in the last four octets behind twelve zeros, and 239 lies in its
    // multicast range of 224 to 239. An IPv6 multicast address starts with 0xFF. In the last case
    // octet 11 is 1, so the 239 does not count as IPv4, and the first octet is not 0xFF either.
    const MulticastCase cases[] = {
        {Ps_locator({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 239, 255, 0, 1}), true},
        {Ps_locator({0xFF, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}), true},
        {Ps_locator({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10, 0, 0, 1}), false},
        {Ps_locator({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 239, 255, 0, 1}), false},  // not an IPv4 address
    };
    int32_t created = 0;
    for (const MulticastCase &c : cases) {
        PRESPsReaderProperty property = PRES_PS_READER_PROPERTY_DEFAULT;
        property.multicastLocators.count = 2;
        // The first locator is a good one in every case, so a refusal shows that the check goes on
        // past the first entry of the list.
        property.multicastLocators.locators[0] = cases[0].locator;
        property.multicastLocators.locators[1] = c.locator;
        // A new capture for each case, so that the message of an earlier refusal is not taken for
        // this one's.
        LogCapture capture(&QAVLog_g_maskPres);
        int32_t failReason = 0;
        PRESLocalEndpoint *reader = create(group, PRES_ENTITY_KIND_READER_NO_KEY, &property, &failReason);
        SCOPED_TRACE(c.locator.address.octets[12]);
        if (c.accepted) {
            ASSERT_NE(reader, nullptr);
            ++created;
            EXPECT_EQ(readerRecord(reader)->multicastLocators.count, 2);
        } else {
            EXPECT_EQ(reader, nullptr);
            EXPECT_EQ(failReason, PRES_RETCODE_INVALID_MULTICAST_ADDRESS);
            EXPECT_TRUE(capture.contains("PRESPsService_createLocalEndpoint:!invalid multicast address\n"));
        }
        // A refusal must leave both counts where the last success put them: over the four cases
        // they read 1, 2, 2, 2.
        EXPECT_EQ(topicEndpointCount(), created);
        EXPECT_EQ(readerGroupRecord(group)->localEndpointCount, created);
    }
}

class PsLocalEndpointLimitTest : public PsEndpointTest {
protected:
    // Caps the user writers at two, the number that the refusal's log message repeats.
    void configure() override { f.property.localWriter.allocation = {2, 2, 0}; }
};

TEST_F(PsLocalEndpointLimitTest, TheThirdUserWriterIsRefusedAndGivesBackWhatItTook) {
    PRESGroup *group = writerGroup();
    ASSERT_NE(group, nullptr);
    PRESFlowController *flowController =
        PRESParticipant_createFlowController(f.participant, nullptr, "fc", 0, nullptr, worker());
    ASSERT_NE(flowController, nullptr);
    PRESPsWriterProperty property = PRES_PS_WRITER_PROPERTY_DEFAULT;
    // All writers of this test share the property, so each success adds one use of the flow
    // controller, and a refused creation that kept its use would show in writerCount.
    property.flowController = flowController;
    ASSERT_NE(create(group, PRES_ENTITY_KIND_WRITER_WITH_KEY, &property), nullptr);
    // One writer with a key and one without fill the limit together, so it is held across the
    // kinds and not for each of them.
    ASSERT_NE(create(group, PRES_ENTITY_KIND_WRITER_NO_KEY, &property), nullptr);
    EXPECT_EQ(flowController->writerCount, 2);
    EXPECT_EQ(topicEndpointCount(), 2);

    LogCapture capture(&QAVLog_g_maskPres);
    int32_t failReason = 0;
    EXPECT_EQ(create(group, PRES_ENTITY_KIND_WRITER_WITH_KEY, &property, &failReason), nullptr);
    EXPECT_EQ(failReason, PRES_RETCODE_ERROR);
    EXPECT_TRUE(capture.contains("PRESPsService_createLocalEndpoint:pres psWriter exceed maximum count 2\n"));
    // From here on each count must equal its value before the refused call: the flow controller's
    // uses, the topic's endpoints, the service's and the group's counts, and the writer records
    // themselves.
    EXPECT_EQ(flowController->writerCount, 2);
    EXPECT_EQ(topicEndpointCount(), 2);
    EXPECT_EQ(service()->count[PRES_PS_SERVICE_LOCAL_WRITER], 2);
    EXPECT_EQ(writerGroupRecord(group)->localEndpointCount, 2);
    EXPECT_EQ(endpointRecords(true), 2);

    // Built-in writers are not held to the limit.
    EXPECT_NE(create(group, 0xC2, &property), nullptr);
    // A built-in writer is outside the limit but still takes a use of the flow controller.
    EXPECT_EQ(flowController->writerCount, 3);
    // Destroying the writers gives their uses of the flow controller back, so that it goes with
    // the participant.
    EXPECT_TRUE(PRESPsService_destroyAllEntities(table(), nullptr, worker()));
    EXPECT_EQ(flowController->writerCount, 0);
}

TEST_F(PsLocalEndpointTest, ARefusedCopyRemovesTheRecordAndItsCounts) {
    PRESGroup *group = writerGroup("A");
    ASSERT_NE(group, nullptr);
    // Kept as a copy, so that the same partition record can be looked up again after the failure.
    // Its count is 1 at this point because the group itself holds a reference.
    const REDAWeakReference partition = writerGroupRecord(group)->partitionWR;
    ASSERT_EQ(partitionCount(partition), 1);
    PRESPsWriterProperty property = PRES_PS_WRITER_PROPERTY_DEFAULT;
    // One octet more than a pool buffer holds, which makes the copy into the record fail after the
    // creation has already started taking things.
    unsigned char tooLong[65] = {};
    property.userData = {65, 65, tooLong};  // the pool's buffers hold 64 octets

    LogCapture capture(&QAVLog_g_maskPres);
    EXPECT_EQ(create(group, PRES_ENTITY_KIND_WRITER_WITH_KEY, &property), nullptr);
    EXPECT_TRUE(capture.contains("PRESPsService_createLocalEndpoint:!copyToWriterRW\n"));
    EXPECT_EQ(endpointRecords(true), 0);
    EXPECT_EQ(topicEndpointCount(), 0);
    // Back to the group's own reference: the refused writer must leave none behind, or the
    // partition would outlive its users.
    EXPECT_EQ(partitionCount(partition), 1);
    EXPECT_EQ(service()->count[PRES_PS_SERVICE_LOCAL_WRITER], 0);
    EXPECT_EQ(writerGroupRecord(group)->localEndpointCount, 0);

    // A kind that is no endpoint is a precondition failure and also gives the topic back.
    LogCapture second(&QAVLog_g_maskPres);
    EXPECT_EQ(create(group, PRES_ENTITY_KIND_WRITER_GROUP, &property), nullptr);
    EXPECT_TRUE(second.contains("PRESPsService_createLocalEndpoint:!precondition\n"));
    EXPECT_EQ(topicEndpointCount(), 0);
}

TEST_F(PsLocalEndpointTest, TheEndpointSharesItsGroupsPartition) {
    PRESGroup *none = writerGroup("");
    PRESGroup *named = writerGroup("A");
    ASSERT_NE(none, nullptr);
    ASSERT_NE(named, nullptr);
    // Two groups but one record: the group with the empty name has no partition record.
    ASSERT_EQ(partitionRecords(), 1);
    const PRESPsWriterProperty &property = PRES_PS_WRITER_PROPERTY_DEFAULT;

    PRESLocalEndpoint *plain = create(none, PRES_ENTITY_KIND_WRITER_WITH_KEY, &property);
    ASSERT_NE(plain, nullptr);
    EXPECT_TRUE(PRESPsService_isNoPartition(&writerRecord(plain)->groupPartitionWR));
    EXPECT_EQ(partitionRecords(), 1);

    PRESLocalEndpoint *inA = create(named, PRES_ENTITY_KIND_WRITER_WITH_KEY, &property);
    ASSERT_NE(inA, nullptr);
    const REDAWeakReference &groupPartition = writerGroupRecord(named)->partitionWR;
    EXPECT_EQ(writerRecord(inA)->groupPartitionWR.index, groupPartition.index);
    // One reference from the group and one from the writer. The matching index above shows that
    // both refer to the same record and not to two of the same name.
    EXPECT_EQ(partitionCount(groupPartition), 2);
}

// User objects of 24 octets at 16, and finalize callbacks that note the user objects they get.
class PsLocalEndpointUserObjectTest : public PsEndpointTest {
protected:
    void configure() override {
        f.property.userObject[PRES_PS_SERVICE_USER_OBJECT_DATA_WRITER] = {24, 16};
        // The reader's object has a smaller alignment than the writer's, so the two placements
        // checked below differ in whether padding is needed.
        f.property.userObject[PRES_PS_SERVICE_USER_OBJECT_DATA_READER] = {8, 4};
        f.finalizeCallbacks.writer = {noteFinalized, &finalized};
        f.finalizeCallbacks.reader = {noteFinalized, &finalized};
    }
    // Static so that it can serve as a plain callback. The vector it appends to comes in through
    // the parameter, and the order of the calls is kept.
    static void noteFinalized(void *parameter, void *userObject, REDAWorker *) {
        static_cast<std::vector<void *> *>(parameter)->push_back(userObject);
    }
    std::vector<void *> finalized;
};

TEST_F(PsLocalEndpointUserObjectTest, UserObjectsFollowTheRecordAndTheFinalizersGiveEverythingBack) {
    PRESGroup *publisher = writerGroup();
    PRESGroup *subscriber = readerGroup();
    ASSERT_NE(publisher, nullptr);
    ASSERT_NE(subscriber, nullptr);
    unsigned char userData[2] = {1, 2};
    char name[] = "n";
    PRESProperty entry = {name, name, 0};
    PRESPsEncapsulationSetting settings[1] = {};
    PRESPsWriterProperty writerProperty = PRES_PS_WRITER_PROPERTY_DEFAULT;
    writerProperty.userData = {2, 2, userData};
    writerProperty.propertyList = {1, 1, &entry, 0, 0, nullptr};
    writerProperty.encapsulations = {1, 1, settings};
    PRESPsReaderProperty readerProperty = PRES_PS_READER_PROPERTY_DEFAULT;
    readerProperty.userData = {2, 2, userData};
    // Gives the reader its query slots, so that its record also holds an array when it is
    // finalized.
    readerProperty.readerResourceLimits.maxQueryConditionFilters = 2;

    PRESLocalEndpoint *writer = create(publisher, PRES_ENTITY_KIND_WRITER_WITH_KEY, &writerProperty);
    PRESLocalEndpoint *builtin = create(publisher, 0xC2, &writerProperty);
    PRESLocalEndpoint *reader = create(subscriber, PRES_ENTITY_KIND_READER_NO_KEY, &readerProperty);
    ASSERT_NE(writer, nullptr);
    ASSERT_NE(builtin, nullptr);
    ASSERT_NE(reader, nullptr);
    char *writerArea = reinterpret_cast<char *>(writerRecord(writer));
    // Noted while the record exists. After the cleanup the pointer is only compared, never
    // followed.
    void *writerObject = writerRecord(writer)->handleStorage.userObject;
    // The object follows the record at the next multiple of 16. A record of 1000 octets would put
    // it at 1015 / 16 * 16 = 1008, and one of 1008 octets would need no padding.
    EXPECT_EQ(writerObject, writerArea + (sizeof(PRESPsServiceWriterRW) + 15) / 16 * 16);
    EXPECT_EQ(writerRecord(builtin)->handleStorage.userObject, nullptr);  // built-in endpoints have none
    void *readerObject = readerRecord(reader)->handleStorage.userObject;
    // No rounding here: the record holds pointers, so its size is already a multiple of 4.
    EXPECT_EQ(readerObject, reinterpret_cast<char *>(readerRecord(reader)) + sizeof(PRESPsServiceReaderRW));
    // Two writers hold buffers, the built-in one included, although it has no user object.
    EXPECT_EQ(Pres_buffersOut(service()->writerUserDataPool), 2);
    EXPECT_EQ(Pres_buffersOut(service()->writerPropertyPool), 2);
    EXPECT_EQ(Pres_buffersOut(service()->readerUserDataPool), 1);

    // The records go with their groups; the database's cleanup finalizes them.
    ASSERT_TRUE(PRESPsService_destroyAllEntities(table(), nullptr, worker()));
    ASSERT_TRUE(REDADatabase_cleanup(f.database, nullptr, worker()));
    // Exactly two calls, the writer's before the reader's. The built-in writer, having no user
    // object, adds no entry.
    EXPECT_EQ(finalized, (std::vector<void *>{writerObject, readerObject}));
    EXPECT_EQ(Pres_buffersOut(service()->writerUserDataPool), 0);
    EXPECT_EQ(Pres_buffersOut(service()->writerPropertyPool), 0);
    EXPECT_EQ(Pres_buffersOut(service()->readerUserDataPool), 0);
}

}  // namespace
}  // namespace prestest
