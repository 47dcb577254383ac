// A writer's statuses on their way to the application's listeners: the writer's own listener, its
// publisher's, or the participant's, by the masks; a NULL listener whose mask names the status
// keeps it at the writer. A writer of ShapeType matching a reader in the same participant raises
// publication matched; inside the callback the writer's own getters are legal. Sockets: inside
// scripts/netns only.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "dds_c/dds_data_reader.h"
#include "dds_c/dds_data_writer.h"
#include "dds_c/dds_domain_participant.h"
#include "dds_c/dds_publisher.h"
#include "dds_c/dds_subscriber.h"
#include "dds_c/dds_topic.h"
#include "dds_c/tests/support/shape_topic_fixture.h"

namespace {

constexpr DDS_DomainId_t DOMAIN_ID = 69;
constexpr auto BOUND = std::chrono::seconds(20);

// Which listener heard publication matched, for which writer, and what the writer's own getter
// answered inside the callback.
struct Heard {
    std::mutex mutex;
    std::condition_variable changed;
    std::string level;
    DDS_DataWriter *writer = nullptr;
    DDS_Long currentCount = -1;
    DDS_ReturnCode_t getterInside = DDS_RETCODE_ERROR;
};

template <int Level>
void Heard_onMatched(void *data, DDS_DataWriter *writer, const DDS_PublicationMatchedStatus *status) {
    static const char *const LEVELS[] = {"writer", "publisher", "participant"};
    auto *heard = static_cast<Heard *>(data);
    DDS_PublicationMatchedStatus inside = {};
    const DDS_ReturnCode_t getter = DDS_DataWriter_get_publication_matched_status(writer, &inside);
    std::lock_guard<std::mutex> lock(heard->mutex);
    heard->level += LEVELS[Level];
    heard->writer = writer;
    heard->currentCount = status->current_count;
    heard->getterInside = getter;
    heard->changed.notify_all();
}

struct ListenerCase {
    const char *name;
    bool writerListener;  // the writer has a listener (else NULL)
    DDS_StatusMask writerMask;
    DDS_StatusMask publisherMask;
    DDS_StatusMask participantMask;
    const char *expected;  // the level that hears it, "" for none
};

const ListenerCase LISTENER_CASES[] = {
    {"Writer", true, DDS_PUBLICATION_MATCHED_STATUS, DDS_PUBLICATION_MATCHED_STATUS,
     DDS_PUBLICATION_MATCHED_STATUS, "writer"},
    {"Publisher", true, 0, DDS_PUBLICATION_MATCHED_STATUS, DDS_PUBLICATION_MATCHED_STATUS, "publisher"},
    {"Participant", true, 0, 0, DDS_PUBLICATION_MATCHED_STATUS, "participant"},
    {"NullWriterListenerStopsIt", false, DDS_PUBLICATION_MATCHED_STATUS, DDS_PUBLICATION_MATCHED_STATUS,
     DDS_PUBLICATION_MATCHED_STATUS, ""},
    {"NobodyAsks", true, 0, 0, 0, ""},
};

class DataWriterListenerTest : public ddstest::ShapeTopicTest,
                               public ::testing::WithParamInterface<ListenerCase> {
protected:
    DataWriterListenerTest() : ShapeTopicTest(DOMAIN_ID) {}
};

TEST_P(DataWriterListenerTest, PublicationMatchedReachesTheLevelTheMasksChoose) {
    const ListenerCase &c = GetParam();
    Heard heard;
    DDS_DomainParticipantListener participantListener = DDS_DomainParticipantListener_INITIALIZER;
    participantListener.as_publisherlistener.listener_data = &heard;
    participantListener.as_publisherlistener.on_publication_matched = Heard_onMatched<2>;
    ASSERT_EQ(DDS_DomainParticipant_set_listener(participant, &participantListener, c.participantMask),
              DDS_RETCODE_OK);
    DDS_PublisherListener publisherListener = DDS_PublisherListener_INITIALIZER;
    publisherListener.listener_data = &heard;
    publisherListener.on_publication_matched = Heard_onMatched<1>;
    DDS_Publisher *publisher = DDS_DomainParticipant_create_publisher(participant, DDS_PUBLISHER_QOS_DEFAULT,
                                                                      &publisherListener, c.publisherMask);
    ASSERT_NE(publisher, nullptr);
    DDS_DataWriterListener writerListener = DDS_DataWriterListener_INITIALIZER;
    writerListener.listener_data = &heard;
    writerListener.on_publication_matched = Heard_onMatched<0>;
    DDS_DataWriter *writer =
        DDS_Publisher_create_datawriter(publisher, topic, DDS_DATAWRITER_QOS_DEFAULT,
                                        c.writerListener ? &writerListener : nullptr, c.writerMask);
    ASSERT_NE(writer, nullptr);

    DDS_Subscriber *subscriber =
        DDS_DomainParticipant_create_subscriber(participant, DDS_SUBSCRIBER_QOS_DEFAULT, nullptr, 0);
    ASSERT_NE(subscriber, nullptr);
    DDS_DataReader *reader = DDS_Subscriber_create_datareader(
        subscriber, DDS_Topic_as_topicdescription(topic), DDS_DATAREADER_QOS_DEFAULT, nullptr, 0);
    ASSERT_NE(reader, nullptr);

    if (*c.expected != '\0') {
        std::unique_lock<std::mutex> lock(heard.mutex);
        ASSERT_TRUE(heard.changed.wait_for(lock, BOUND, [&] { return !heard.level.empty(); }));
        EXPECT_EQ(heard.level, c.expected);
        EXPECT_EQ(heard.writer, writer);
        EXPECT_EQ(heard.currentCount, 1);
        EXPECT_EQ(heard.getterInside, DDS_RETCODE_OK);
        return;
    }
    // Not taken: the change stays at the writer until the getter reads it.
    const auto end = std::chrono::steady_clock::now() + BOUND;
    while ((DDS_Entity_get_status_changes(DDS_DataWriter_as_entity(writer)) &
            DDS_PUBLICATION_MATCHED_STATUS) == 0 &&
           std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    DDS_PublicationMatchedStatus status = {};
    ASSERT_EQ(DDS_DataWriter_get_publication_matched_status(writer, &status), DDS_RETCODE_OK);
    EXPECT_EQ(status.current_count, 1);
    EXPECT_EQ(status.total_count_change, 1);
    std::lock_guard<std::mutex> lock(heard.mutex);
    EXPECT_EQ(heard.level, "");
}

INSTANTIATE_TEST_SUITE_P(Masks, DataWriterListenerTest, ::testing::ValuesIn(LISTENER_CASES),
                         [](const ::testing::TestParamInfo<ListenerCase> &info) { return info.param.name; });

}  // namespace
