// The wrapper layer hears of each entity's deletion through the on-delete hook of the entity's
// own kind, from the table it handed the factory once.

#include <gtest/gtest.h>

#include <mutex>
#include <utility>
#include <vector>

#include "dds_c/dds_domain_participant.h"
#include "dds_c/dds_participant_default_qos.h"
#include "dds_c/entity/entity_impl.h"
#include "dds_c/entity/participant_factory_services.h"
#include "dds_c/tests/own_factory_fixture.h"
#include "dds_c/tests/participant_layers_fixture.h"

namespace {

// Which table entry each deletion reached, and with which user object; finalizers may run on the
// database cleanup thread.
struct Deletions {
    std::mutex mutex;
    // Each pair holds the table index first and the user object second, in the order the hooks
    // ran.
    std::vector<std::pair<int, void *>> seen;
};
Deletions g_deletions;

// The hook gets its table index through context, which points into the fixture's kinds array, so
// that array must outlive every deletion that can still call it.
void recordDeletion(void *context, void *userObject, REDAWorker *) {
    std::lock_guard<std::mutex> lock(g_deletions.mutex);
    g_deletions.seen.emplace_back(*static_cast<int *>(context), userObject);
}

class FinalizeCallbackTable : public ddstest::OwnFactoryTest {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp here, but TearDown still runs, which is why it checks
        // participant and factory for null.
        if (!ddstest::ParticipantLayers_inPrivateNetns()) {
            GTEST_SKIP() << "needs scripts/netns";
        }
        ASSERT_NO_FATAL_FAILURE(startFactory());
        // Each entry shares one function and differs only in its context: a deletion routed to
        // entry 3 reads kinds[3] and records 3.
        for (int i = 0; i < 8; ++i) {
            kinds[i] = i;
            table[i] = {recordDeletion, &kinds[i]};
        }
        DDS_DomainParticipantFactory_set_callback_dataI(factory, table);
        qos.user_object.topic_user_object = {16, 8};
        qos.user_object.publisher_user_object = {16, 8};
        // The record is global and outlives a fixture, so entries left by an earlier test are
        // dropped under the lock.
        std::lock_guard<std::mutex> lock(g_deletions.mutex);
        g_deletions.seen.clear();
    }
    void TearDown() override {
        // Still set only when the test stopped before its own delete succeeded.
        if (participant != nullptr) {
            EXPECT_EQ(DDS_DomainParticipantFactory_delete_participant(factory, participant), DDS_RETCODE_OK);
        }
        // Detached after the participant is gone, so its deletion still finds the hooks, and
        // before the fixture's table and kinds are destroyed.
        if (factory != nullptr) {
            DDS_DomainParticipantFactory_set_callback_dataI(factory, nullptr);
        }
        finishFactory();
    }

    int kinds[8] = {};
    DDS_EntityOnDeleteHook table[8] = {};
    DDS_DomainParticipant *participant = nullptr;
};

TEST_F(FinalizeCallbackTable, EachKindReachesTheEntryOfItsOwnKind) {
    DDS_Boolean needEnable = DDS_BOOLEAN_FALSE;
    participant = DDS_DomainParticipantFactory_create_participant_disabledI(
        factory, &needEnable, 0, &qos, nullptr, 0, nullptr, nullptr, nullptr, nullptr, DDS_BOOLEAN_TRUE,
        DDS_BOOLEAN_FALSE);
    ASSERT_NE(participant, nullptr);
    DDS_Topic *topic = DDS_DomainParticipant_create_topic(participant, "Finalized", "DDS::String",
                                                          DDS_TOPIC_QOS_DEFAULT, nullptr, 0);
    ASSERT_NE(topic, nullptr);
    DDS_Publisher *publisher =
        DDS_DomainParticipant_create_publisher(participant, DDS_PUBLISHER_QOS_DEFAULT, nullptr, 0);
    ASSERT_NE(publisher, nullptr);
    // Fetched while the publisher exists; after the deletion it serves only as an address to
    // compare.
    void *publisherArea = DDS_Entity_get_user_objectI(reinterpret_cast<DDS_Entity *>(publisher));
    ASSERT_NE(publisherArea, nullptr);

    // Contained entities go first, since DDS refuses to delete a participant that still has them.
    ASSERT_EQ(DDS_DomainParticipant_delete_publisher(participant, publisher), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_DomainParticipant_delete_topic(participant, topic), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_DomainParticipantFactory_delete_participant(factory, participant), DDS_RETCODE_OK);
    // Keeps TearDown from deleting it a second time.
    participant = nullptr;

    // Topic entry 0, publisher entry 3 with the publisher's own area; the participant's built-in
    // flow controllers go with it through entry 2.
    std::lock_guard<std::mutex> lock(g_deletions.mutex);
    // Flags rather than positions, so neither the order nor the number of deletions matters.
    bool publisherSeen = false;
    bool topicSeen = false;
    for (const auto &[kind, userObject] : g_deletions.seen) {
        EXPECT_TRUE(kind == 0 || kind == 2 || kind == 3) << "entry " << kind;
        if (kind == 3) {
            publisherSeen = true;
            EXPECT_EQ(userObject, publisherArea);
        }
        topicSeen = topicSeen || kind == 0;
    }
    EXPECT_TRUE(publisherSeen);
    EXPECT_TRUE(topicSeen);
}

}  // namespace
