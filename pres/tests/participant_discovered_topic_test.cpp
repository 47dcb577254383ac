// Discovered topics: the listing by handle of local and remote topic/type pairs, the data of a
// discovered topic, ignoring a topic; and the topic walk and accessors the service uses.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>

#include "platform/reda/cursor.h"
#include "platform/tests/log_capture.h"
#include "pres/participant/participant_internal.h"
#include "pres/participant/topic.h"
#include "pres/service/ps_service.h"
#include "pres/tests/participant_fixture.h"

namespace prestest {
namespace {

// Each test starts with a new participant that knows type "A" and has the fake service registered
// under 1. The helpers wrap the pair and topic calls, so a test deals in handles and weak
// references, and every call goes through the fixture's single worker.
class DiscoveredTopicTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(f.create(), nullptr);
        memset(&plugin, 0, sizeof(plugin));
        ASSERT_TRUE(PRESParticipant_registerType(p(), nullptr, &plugin, "A", nullptr, f.worker));
        ASSERT_TRUE(PRESParticipant_assertService(p(), 1, &service.table, f.worker));
    }
    // Members are destroyed in reverse order, so service goes before f, and it is f's destructor
    // that deletes the participant. Removing the service here, under the same number SetUp used,
    // keeps the participant from reaching a table that no longer exists.
    void TearDown() override { PRESParticipant_removeService(p(), nullptr, 1, f.worker); }
    PRESParticipant *p() { return f.participant; }
    // Enabling matters as much as creating: a topic that is not enabled has no topic/type pair
    // yet, so the listing would not show it. The checks are EXPECT and not ASSERT because a fatal
    // assertion cannot be used in a function that returns a value.
    PRESTopic *enabledTopic(const char *name, uint32_t kind = PRES_TOPIC_KIND_USER) {
        PRESTopic *topic = PRESParticipant_createTopic(p(), nullptr, nullptr, name, "A", kind, nullptr,
                                                       nullptr, 0, f.worker);
        EXPECT_NE(topic, nullptr);
        if (topic != nullptr) {
            EXPECT_TRUE(PRESTopic_enable(topic, nullptr, f.worker));
        }
        return topic;
    }
    // Each call stands for one more remote endpoint on the pair, and the pair's record lives on
    // while such endpoints remain. The type need not be registered locally, as "R" is not.
    REDAWeakReference remote(const char *topic, const char *type) {
        REDAWeakReference wr = REDA_WEAK_REFERENCE_INVALID;
        EXPECT_TRUE(PRESParticipant_addRemoteTopicType(p(), nullptr, &wr, topic, type, f.worker));
        return wr;
    }
    // Runs the whole begin, next, end sequence, so no iterator stays open when a test goes on to
    // change the table. countOut receives what begin reports, which can be larger than the number
    // of handles returned.
    std::vector<PRESInstanceHandle> list(int32_t *countOut = nullptr) {
        std::vector<PRESInstanceHandle> handles;
        void *iterator = nullptr;
        EXPECT_TRUE(PRESParticipant_beginGetTopicTypes(p(), &iterator, countOut, f.worker));
        PRESInstanceHandle handle;
        // Preset to an error so that the check after the loop has meaning: the last call returns
        // false both at the end and on a failure, and only a written PRES_RETCODE_OK tells that
        // the table was exhausted.
        int32_t failReason = PRES_RETCODE_ERROR;
        while (PRESParticipant_getNextTopicType(p(), &failReason, iterator, &handle, f.worker)) {
            handles.push_back(handle);
        }
        EXPECT_EQ(failReason, PRES_RETCODE_OK);
        EXPECT_TRUE(PRESParticipant_endGetTopicTypes(p(), iterator, f.worker));
        return handles;
    }
    // A pair without a local topic has a handle built from its record: octets 0 to 3 are zero, 4
    // to 7 hold the index and 8 to 11 are 0xFF. Index 5 reads 00 00 00 00 00 00 00 05 FF FF FF FF.
    // The last four octets are not examined here.
    static bool isWeakReferenceHandle(const PRESInstanceHandle &h) {
        const unsigned char *v = h.keyHash.value;
        return v[0] == 0 && v[1] == 0 && v[2] == 0 && v[3] == 0 && v[8] == 0xFF && v[9] == 0xFF &&
               v[10] == 0xFF && v[11] == 0xFF;
    }
    // The names and the result of the discovered topic's data.
    bool data(const PRESInstanceHandle &h, std::string *topic, std::string *type, int32_t *failReason,
              PRESTopicProperty *property) {
        char topicName[64] = {};
        char typeName[64] = {};
        // The result is kept apart from the names because a false return can still come with both
        // names filled in. The buffers start zeroed, so a name that was not written comes out as
        // an empty string.
        const bool ok =
            PRESParticipant_getTopicPropertyByHandle(p(), failReason, property, topicName, sizeof(topicName),
                                                     typeName, sizeof(typeName), &h, f.worker);
        *topic = topicName;
        *type = typeName;
        return ok;
    }

    ParticipantFixture f;
    FakeService service;
    PRESTypePlugin plugin;
};

TEST_F(DiscoveredTopicTest, AnEmptyTableEndsTheListingAtOnce) {
    // Starts at -1 so that the expected 0 must have been written by the call.
    int32_t count = -1;
    EXPECT_TRUE(list(&count).empty());
    EXPECT_EQ(count, 0);
}

TEST_F(DiscoveredTopicTest, ListsLocalTopicsByTheirHandleAndRemotePairsByTheirRecord) {
    PRESTopic *local = enabledTopic("Local");
    enabledTopic("Builtin", PRES_TOPIC_KIND_BUILTIN);
    const REDAWeakReference remoteWR = remote("Remote", "R");
    int32_t count = 0;
    const std::vector<PRESInstanceHandle> handles = list(&count);
    EXPECT_EQ(count, 3);  // the table's count: the built-in pair is only left out of the listing
    ASSERT_EQ(handles.size(), 2u);

    int localSeen = 0;
    int remoteSeen = 0;
    for (const PRESInstanceHandle &h : handles) {
        EXPECT_EQ(h.keyHash.length, 16u);
        EXPECT_EQ(h.isValid, 1);
        std::string topic, type;
        int32_t failReason = 0;
        PRESTopicProperty property = {};
        if (isWeakReferenceHandle(h)) {
            ++remoteSeen;
            // The index is stored most significant octet first: octets 00 00 01 02 give 0x0102,
            // which is 258. The casts come before the shifts because an octet of 0x80 or more
            // shifted by 24 would not fit a signed int.
            const uint32_t index = ((uint32_t)h.keyHash.value[4] << 24) |
                                   ((uint32_t)h.keyHash.value[5] << 16) |
                                   ((uint32_t)h.keyHash.value[6] << 8) | h.keyHash.value[7];
            EXPECT_EQ((int32_t)index, remoteWR.index);
            REDAWeakReference decoded;
            ASSERT_TRUE(PRESParticipant_getTopicTypeByHandle(p(), &decoded, &h, f.worker));
            // Comparing whole references goes further than the index check above: decoding must
            // give back everything that identifies the record.
            EXPECT_EQ(REDAWeakReference_compare(&decoded, &remoteWR), 0);
            // No local topic: the names, then UNSUPPORTED.
            EXPECT_FALSE(data(h, &topic, &type, &failReason, &property));
            EXPECT_EQ(failReason, PRES_RETCODE_UNSUPPORTED);
            EXPECT_EQ(topic, "Remote");
            EXPECT_EQ(type, "R");
        } else {
            ++localSeen;
            // The local topic's GUID, most significant octet first.
            EXPECT_EQ(h.keyHash.value[0], (unsigned char)(local->guid.prefix.hostId >> 24));
            // Octets 0 and 15 are the two ends of the GUID, the top of hostId and the bottom of
            // objectId. An objectId ending in 0x12 puts 0x12 in octet 15.
            EXPECT_EQ(h.keyHash.value[15], (unsigned char)(local->guid.objectId & 0xFF));
            EXPECT_TRUE(data(h, &topic, &type, &failReason, &property));
            EXPECT_EQ(failReason, PRES_RETCODE_OK);
            EXPECT_EQ(topic, "Local");
            EXPECT_EQ(type, "A");
        }
    }
    EXPECT_EQ(localSeen, 1);
    EXPECT_EQ(remoteSeen, 1);

    // A destroyed local topic whose pair has remote endpoints is then listed by the record.
    remote("Local", "A");
    // The remote endpoint is added before the topic is destroyed. In the other order the pair
    // would lose its last user and its record could go before the endpoint arrived.
    ASSERT_TRUE(PRESParticipant_destroyTopic(p(), nullptr, local, f.worker));
    int weakHandles = 0;
    for (const PRESInstanceHandle &h : list()) {
        weakHandles += isWeakReferenceHandle(h) ? 1 : 0;
    }
    // The two are Remote/R and Local/A. The latter had a GUID handle until its topic was
    // destroyed, and the built-in pair is still left out.
    EXPECT_EQ(weakHandles, 2);
}

TEST_F(DiscoveredTopicTest, IgnoringPinsThePairAndDropsItsRemoteEndpoints) {
    const REDAWeakReference wr = remote("Remote", "R");
    std::vector<PRESInstanceHandle> handles = list();
    ASSERT_EQ(handles.size(), 1u);
    EXPECT_FALSE(PRESParticipant_isRemoteTopicTypeIgnored(p(), &wr, f.worker));
    int32_t failReason = 0;
    ASSERT_TRUE(PRESParticipant_ignoreTopicByHandle(p(), &failReason, &handles[0], f.worker));
    EXPECT_EQ(failReason, PRES_RETCODE_ERROR);  // only the result is read
    ASSERT_TRUE(PRESParticipant_ignoreTopicByHandle(p(), nullptr, &handles[0], f.worker));
    // Ignoring a pair that is already ignored is not a shortcut: the service is asked again each
    // time, so two ignores make two calls.
    EXPECT_EQ(std::count(service.calls.begin(), service.calls.end(), "removeRemoteEndpointsByTopic"), 2);
    EXPECT_TRUE(PRESParticipant_isRemoteTopicTypeIgnored(p(), &wr, f.worker));
    // One remote endpoint and two ignores: the pair outlives its endpoint.
    ASSERT_TRUE(PRESParticipant_removeRemoteTopicType(p(), &wr, f.worker));
    // The pair had three holds, one endpoint and two ignores. Removing the endpoint leaves two, so
    // it is still listed and still ignored.
    EXPECT_EQ(list().size(), 1u);
    EXPECT_TRUE(PRESParticipant_isRemoteTopicTypeIgnored(p(), &wr, f.worker));

    // Built-in and internal handles are refused before decoding, whatever else they hold.
    LogCapture capture(&QAVLog_g_maskPres);
    // Only octet 15 is changed, so the handle keeps the marks of a record handle in octets 0 to 11
    // and would otherwise decode to the existing pair. The refusal therefore rests on that last
    // octet alone.
    for (unsigned char last : {(unsigned char)0xCA, (unsigned char)0x3F}) {
        PRESInstanceHandle h = handles[0];
        h.keyHash.value[15] = last;
        EXPECT_FALSE(PRESParticipant_ignoreTopicByHandle(p(), nullptr, &h, f.worker));
    }
    EXPECT_TRUE(capture.contains("PRESParticipant_ignoreTopicByHandle:!get invalid handle\n"));
    // A failing service fails the call.
    service.answer = false;
    // The handle is the unmodified one that succeeded above, so the false result can come only
    // from the service's answer.
    EXPECT_FALSE(PRESParticipant_ignoreTopicByHandle(p(), nullptr, &handles[0], f.worker));
    EXPECT_TRUE(capture.contains("PRESParticipant_ignoreTopicByHandle:!remove RemoteEndpointsByTopic\n"));
}

TEST_F(DiscoveredTopicTest, PairsAreReadByReferenceAndTheirTopicByWeakReference) {
    PRESTopic *created = PRESParticipant_createTopic(p(), nullptr, nullptr, "Local", "A",
                                                     PRES_TOPIC_KIND_USER, nullptr, nullptr, 0, f.worker);
    ASSERT_NE(created, nullptr);
    REDAWeakReference pair = REDA_WEAK_REFERENCE_INVALID;
    // The pair reference comes into being when the topic is enabled; until then the lookup by the
    // topic's record fails.
    EXPECT_FALSE(PRESParticipant_getTopicTypeWR(p(), &pair, &created->recordWR, f.worker));  // not enabled
    ASSERT_TRUE(PRESTopic_enable(created, nullptr, f.worker));
    ASSERT_TRUE(PRESParticipant_getTopicTypeWR(p(), &pair, &created->recordWR, f.worker));
    EXPECT_EQ(REDAWeakReference_compare(&pair, &created->topicTypeWR), 0);

    // Six is the exact fit: five characters of "Local" and the terminating zero.
    char topicName[6];
    REDAWeakReference localWR = REDA_WEAK_REFERENCE_INVALID;
    // A null buffer with size 0 leaves out that string without failing the call, as the type name
    // is here.
    EXPECT_TRUE(PRESParticipant_copyStringsFromTopicType(p(), topicName, sizeof(topicName), nullptr, 0,
                                                         &localWR, &pair, f.worker));
    EXPECT_STREQ(topicName, "Local");
    EXPECT_EQ(REDAWeakReference_compare(&localWR, &created->recordWR), 0);
    // Three octets cannot hold "Local", so the call as a whole fails, while the type buffer beside
    // it is large enough.
    char tooSmall[3];
    char typeName[4];
    EXPECT_FALSE(PRESParticipant_copyStringsFromTopicType(p(), tooSmall, sizeof(tooSmall), typeName,
                                                          sizeof(typeName), nullptr, &pair, f.worker));
    EXPECT_STREQ(typeName, "A");  // the other copies are still made

    PRESInstanceHandle handle = {};
    ASSERT_TRUE(PRESParticipant_getInstanceHandleFromLocalTopic(p(), &handle, &created->recordWR, f.worker));
    REDAWeakReference byHandle;
    // This is the GUID form of the handle, so the call has to find the local topic first and reach
    // the pair through it. The result must match the pair found from the topic's record.
    ASSERT_TRUE(PRESParticipant_getTopicTypeByHandle(p(), &byHandle, &handle, f.worker));
    EXPECT_EQ(REDAWeakReference_compare(&byHandle, &pair), 0);
    // XOR with a nonzero value changes the octet whatever the GUID was, which a fixed value could
    // not promise.
    handle.keyHash.value[14] ^= 0x55;  // no topic has this GUID
    LogCapture capture(&QAVLog_g_maskPres);
    EXPECT_FALSE(PRESParticipant_getTopicTypeByHandle(p(), &byHandle, &handle, f.worker));
    EXPECT_TRUE(capture.contains("PRESParticipant_getTopicTypeByHandle:!get LocalTopicByGuid\n"));

    // No remote endpoint was added to this pair, so the topic was its last user and the record
    // goes with it. A reference kept across that point no longer resolves.
    ASSERT_TRUE(PRESParticipant_destroyTopic(p(), nullptr, created, f.worker));
    EXPECT_FALSE(PRESParticipant_copyStringsFromTopicType(p(), topicName, sizeof(topicName), nullptr, 0,
                                                          nullptr, &pair, f.worker));  // a stale reference
}

TEST_F(DiscoveredTopicTest, TheTopicWalkYieldsTopicsOfOneKindAndTheAccessorsReadTheRecord) {
    PRESTopic *user = enabledTopic("User");
    PRESTopic *builtin = enabledTopic("Builtin", PRES_TOPIC_KIND_BUILTIN);
    enabledTopic("Other");
    REDACursor *iterator = PRESParticipant_getTopicIterator(p(), nullptr, f.worker);
    ASSERT_NE(iterator, nullptr);
    // A set, because the order in which the walk meets the topics is not part of the check.
    std::set<PRESTopic *> users;
    int32_t failReason = PRES_RETCODE_ERROR;
    // The walk skips topics of other kinds and returns null at the end, with the reason telling
    // exhaustion from failure.
    while (PRESTopic *t =
               PRESPsService_getNextUserTopic(p(), &failReason, iterator, PRES_TOPIC_KIND_USER, f.worker)) {
        users.insert(t);
    }
    EXPECT_EQ(failReason, PRES_RETCODE_OK);
    EXPECT_EQ(users.size(), 2u);
    EXPECT_EQ(users.count(user), 1u);
    EXPECT_EQ(users.count(builtin), 0u);
    // The walk left the cursor at the end of the table, so it must be rewound before the same
    // cursor can search for another kind.
    REDACursor_gotoTop(iterator);
    EXPECT_EQ(PRESPsService_getNextUserTopic(p(), nullptr, iterator, PRES_TOPIC_KIND_BUILTIN, f.worker),
              builtin);
    // Reaching the end of the walk does not close the cursor, as the rewind above shows, so
    // whoever asked for the iterator has to finish it.
    REDACursor_finish(iterator);

    // The -1 values make sure that the copy sets both fields. The topic was created without topic
    // data, so the length must become 0, while the maximum only has to be a legal size.
    PRESSequenceOctet topicData = {-1, -1, nullptr};
    ASSERT_TRUE(PRESParticipant_copyTopicDataFromLocalTopic(p(), &topicData, &user->recordWR, f.worker));
    EXPECT_EQ(topicData.length, 0);
    EXPECT_GE(topicData.maximum, 0);
    EXPECT_EQ(PRESEntity_getUserObject(user), user->userObject);

    int32_t lockReason = 0;
    // The lock is given back by the same worker before the test ends, since TearDown and the
    // fixture still have to work on this participant.
    ASSERT_TRUE(PRESParticipant_lock(p(), &lockReason, f.worker));
    EXPECT_EQ(lockReason, PRES_RETCODE_OK);
    ASSERT_TRUE(PRESParticipant_unlock(p(), &lockReason, f.worker));
}

}  // namespace
}  // namespace prestest
