// The handles of a writer's matched readers and of a reader's matched writers, asked for while
// endpoints of the other kind come and go on another thread: every answer is one consistent list
// (OK, each handle valid, no more than ever matched at once), never an error. The list was sized
// from a count read apart from the walk that fills it, and a reader removed in between left the
// sequence short: ERROR with an error line, many times a minute while peers came and went.
// One participant, its endpoints matched with each other locally.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "dds_c/dds_data_reader.h"
#include "dds_c/dds_data_writer.h"
#include "dds_c/dds_domain_participant.h"
#include "dds_c/dds_domain_participant_factory.h"
#include "dds_c/dds_publisher.h"
#include "dds_c/dds_subscriber.h"
#include "dds_c/dds_topic.h"
#include "dds_c/tests/own_factory_fixture.h"
#include "platform/tests/log_capture.h"
#include "platform/tests/thread_join_guard.h"
#include "pres/tests/ps_shape_type.h"

namespace {

// A domain of this file's own.
constexpr DDS_DomainId_t DOMAIN_ID = 75;
// Endpoints made and deleted by the churning thread; the queries go on meanwhile.
constexpr int CHURN_ROUNDS = 150;
constexpr auto CHURN_BOUND = std::chrono::seconds(30);

class MatchedEndpointsConcurrency : public ddstest::OwnFactoryTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(startFactory());
        participant = DDS_DomainParticipantFactory_create_participant(factory, DOMAIN_ID, &qos, nullptr, 0);
        ASSERT_NE(participant, nullptr);
        ASSERT_EQ(DDS_DomainParticipant_register_type(participant, "ShapeType", &plugin, nullptr),
                  DDS_RETCODE_OK);
        topic = DDS_DomainParticipant_create_topic(participant, "Square", "ShapeType", DDS_TOPIC_QOS_DEFAULT,
                                                   nullptr, 0);
        ASSERT_NE(topic, nullptr);
        publisher =
            DDS_DomainParticipant_create_publisher(participant, DDS_PUBLISHER_QOS_DEFAULT, nullptr, 0);
        subscriber =
            DDS_DomainParticipant_create_subscriber(participant, DDS_SUBSCRIBER_QOS_DEFAULT, nullptr, 0);
        ASSERT_NE(publisher, nullptr);
        ASSERT_NE(subscriber, nullptr);
    }
    void TearDown() override {
        if (participant != nullptr) {
            EXPECT_EQ(DDS_DomainParticipant_delete_contained_entities(participant), DDS_RETCODE_OK);
            EXPECT_EQ(DDS_DomainParticipantFactory_delete_participant(factory, participant), DDS_RETCODE_OK);
        }
        finishFactory();
    }
    DDS_DataWriter *makeWriter() {
        return DDS_Publisher_create_datawriter(publisher, topic, DDS_DATAWRITER_QOS_DEFAULT, nullptr, 0);
    }
    DDS_DataReader *makeReader() {
        return DDS_Subscriber_create_datareader(subscriber, DDS_Topic_as_topicdescription(topic),
                                                DDS_DATAREADER_QOS_DEFAULT, nullptr, 0);
    }

    // Runs churn (one endpoint made and deleted; false when that failed) CHURN_ROUNDS times on a
    // thread of its own while query (the matched handles into a new sequence each time) runs on
    // this one; each answer must be OK, with at most `most` valid handles.
    template <typename Churn, typename Query>
    void queryWhileChurning(Churn churn, Query query, DDS_Long most) {
        std::atomic<bool> done{false};
        std::atomic<int> rounds{0};
        std::atomic<bool> churnFailed{false};
        LogCapture log(&QAVLog_g_maskDds, QAVLog_LEVEL_ERROR | QAVLog_LEVEL_WARNING);
        int queries = 0;
        int failures = 0;
        DDS_ReturnCode_t firstFailure = DDS_RETCODE_OK;
        {
            std::thread churning([&] {
                const auto end = std::chrono::steady_clock::now() + CHURN_BOUND;
                while (rounds.load() < CHURN_ROUNDS && std::chrono::steady_clock::now() < end) {
                    if (!churn()) {
                        churnFailed = true;
                        break;
                    }
                    ++rounds;
                }
                DDS_DomainParticipantFactory_delete_thread_worker(factory);
                done = true;
            });
            ThreadJoinGuard joined(churning);
            while (!done.load()) {
                DDS_InstanceHandleSeq handles = DDS_SEQUENCE_INITIALIZER;
                const DDS_ReturnCode_t got = query(&handles);
                ++queries;
                if (got != DDS_RETCODE_OK) {
                    firstFailure = failures++ == 0 ? got : firstFailure;
                } else {
                    const DDS_Long length = DDS_InstanceHandleSeq_get_length(&handles);
                    EXPECT_LE(length, most);
                    for (DDS_Long i = 0; i < length; ++i) {
                        EXPECT_TRUE(DDS_InstanceHandleSeq_get_reference(&handles, i)->is_valid);
                    }
                }
                DDS_InstanceHandleSeq_finalize(&handles);
            }
        }
        EXPECT_FALSE(churnFailed.load());
        EXPECT_EQ(rounds.load(), CHURN_ROUNDS) << "the churn did not finish within its bound";
        EXPECT_EQ(failures, 0) << failures << " of " << queries << " answers failed, the first with "
                               << firstFailure << ":\n"
                               << log.text();
        EXPECT_EQ(log.text(), "");
    }

    DDS_DomainParticipant *participant = nullptr;
    PRESTypePlugin plugin = prestest::Shape_plugin();
    DDS_Topic *topic = nullptr;
    DDS_Publisher *publisher = nullptr;
    DDS_Subscriber *subscriber = nullptr;
};

// A steady reader and one that is made and deleted over and over.
TEST_F(MatchedEndpointsConcurrency, AWritersMatchedReadersAreOneListWhileReadersComeAndGo) {
    DDS_DataWriter *writer = makeWriter();
    ASSERT_NE(writer, nullptr);
    ASSERT_NE(makeReader(), nullptr);
    queryWhileChurning(
        [&] {
            DDS_DataReader *reader = makeReader();
            return reader != nullptr &&
                   DDS_Subscriber_delete_datareader(subscriber, reader) == DDS_RETCODE_OK;
        },
        [&](DDS_InstanceHandleSeq *handles) {
            return DDS_DataWriter_get_matched_subscriptions(writer, handles);
        },
        2);
}

TEST_F(MatchedEndpointsConcurrency, AReadersMatchedWritersAreOneListWhileWritersComeAndGo) {
    DDS_DataReader *reader = makeReader();
    ASSERT_NE(reader, nullptr);
    ASSERT_NE(makeWriter(), nullptr);
    queryWhileChurning(
        [&] {
            DDS_DataWriter *writer = makeWriter();
            return writer != nullptr && DDS_Publisher_delete_datawriter(publisher, writer) == DDS_RETCODE_OK;
        },
        [&](DDS_InstanceHandleSeq *handles) {
            return DDS_DataReader_get_matched_publications(reader, handles);
        },
        2);
}

}  // namespace
