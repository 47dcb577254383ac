// A reader's cache status and protocol statistics through the public C API, with a reliable writer
// of ShapeType in the same participant: the queue's present and peak counts as samples come and
// are taken, the engine's counts of the reader and of the matched writer with their changes
// cleared by the plain getters, and the refusals. Sockets: inside scripts/netns only.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "dds_c/dds_data_reader.h"
#include "dds_c/dds_data_reader_statistics.h"
#include "dds_c/dds_data_writer.h"
#include "dds_c/dds_domain_participant.h"
#include "dds_c/dds_publisher.h"
#include "dds_c/dds_subscriber.h"
#include "dds_c/dds_topic.h"
#include "dds_c/tests/support/eventually.h"
#include "dds_c/tests/support/shape_topic_fixture.h"
#include "pres/tests/ps_shape_type.h"

namespace {

constexpr DDS_DomainId_t DOMAIN_ID = 70;

using ddstest::eventually;

class ReaderStatisticsTest : public ddstest::ShapeTopicTest {
protected:
    ReaderStatisticsTest() : ShapeTopicTest(DOMAIN_ID) {}

    // A reliable reader keeping 10 samples, in a subscriber of its own.
    DDS_DataReader *makeReader() {
        DDS_Subscriber *subscriber =
            DDS_DomainParticipant_create_subscriber(participant, DDS_SUBSCRIBER_QOS_DEFAULT, nullptr, 0);
        if (subscriber == nullptr) {
            return nullptr;
        }
        DDS_DataReaderQos readerQos = DDS_DataReaderQos_INITIALIZER;
        DDS_DataReader *reader = nullptr;
        if (DDS_Subscriber_get_default_datareader_qos(subscriber, &readerQos) == DDS_RETCODE_OK) {
            readerQos.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
            readerQos.history.depth = 10;
            reader = DDS_Subscriber_create_datareader(subscriber, DDS_Topic_as_topicdescription(topic),
                                                      &readerQos, nullptr, 0);
        }
        DDS_DataReaderQos_finalize(&readerQos);
        return reader;
    }
    // A reliable writer, in a publisher of its own.
    DDS_DataWriter *makeWriter() {
        DDS_Publisher *publisher =
            DDS_DomainParticipant_create_publisher(participant, DDS_PUBLISHER_QOS_DEFAULT, nullptr, 0);
        if (publisher == nullptr) {
            return nullptr;
        }
        DDS_DataWriterQos writerQos;
        DDS_DataWriterQos_initialize(&writerQos);
        DDS_DataWriter *writer = nullptr;
        if (DDS_Publisher_get_default_datawriter_qos(publisher, &writerQos) == DDS_RETCODE_OK) {
            writerQos.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
            writer = DDS_Publisher_create_datawriter(publisher, topic, &writerQos, nullptr, 0);
        }
        DDS_DataWriterQos_finalize(&writerQos);
        return writer;
    }
};

TEST_F(ReaderStatisticsTest, CacheAndProtocolCountsFollowTheSamples) {
    DDS_DataReader *reader = makeReader();
    ASSERT_NE(reader, nullptr);
    DDS_DataWriter *writer = makeWriter();
    ASSERT_NE(writer, nullptr);
    DDS_SubscriptionMatchedStatus matched = {};
    ASSERT_TRUE(eventually([&] {
        return DDS_DataReader_get_subscription_matched_status(reader, &matched) == DDS_RETCODE_OK &&
               matched.current_count == 1;
    }));
    // The writer's side of the match too: a volatile writer sends nothing to a reader it has not
    // discovered yet, and the two sides' discoveries finish in either order.
    DDS_PublicationMatchedStatus published = {};
    ASSERT_TRUE(eventually([&] {
        return DDS_DataWriter_get_publication_matched_status(writer, &published) == DDS_RETCODE_OK &&
               published.current_count == 1;
    }));

    constexpr int SAMPLES = 3;
    for (int i = 0; i < SAMPLES; ++i) {
        const prestest::ShapeType shape = prestest::Shape_make("RED", i, i, 10);
        ASSERT_EQ(DDS_DataWriter_write_untyped(writer, &shape, &DDS_HANDLE_NIL), DDS_RETCODE_OK);
    }
    DDS_DataReaderCacheStatus cache = {};
    ASSERT_TRUE(eventually([&] {
        return DDS_DataReader_get_datareader_cache_status(reader, &cache) == DDS_RETCODE_OK &&
               cache.sample_count == SAMPLES;
    }));
    EXPECT_EQ(cache.sample_count_peak, SAMPLES);

    DDS_DataReaderProtocolStatus protocol = {};
    ASSERT_EQ(DDS_DataReader_get_datareader_protocol_status(reader, &protocol), DDS_RETCODE_OK);
    EXPECT_GE(protocol.received_sample_count.total, SAMPLES);
    EXPECT_EQ(protocol.received_sample_count.change, protocol.received_sample_count.total);
    EXPECT_EQ(protocol.last_committed_sample_sequence_number.high, -1);
    DDS_DataReaderProtocolStatus again = {};
    ASSERT_EQ(DDS_DataReader_get_datareader_protocol_status(reader, &again), DDS_RETCODE_OK);
    EXPECT_EQ(again.received_sample_count.total, protocol.received_sample_count.total);
    EXPECT_EQ(again.received_sample_count.change, 0);

    const DDS_InstanceHandle_t writerHandle = matched.last_publication_handle;
    DDS_DataReaderProtocolStatus perWriter = {};
    ASSERT_EQ(
        DDS_DataReader_get_matched_publication_datareader_protocol_status(reader, &perWriter, &writerHandle),
        DDS_RETCODE_OK);
    EXPECT_GE(perWriter.received_sample_count.total, SAMPLES);
    EXPECT_EQ(perWriter.last_committed_sample_sequence_number.high, 0);
    EXPECT_GE(perWriter.last_committed_sample_sequence_number.low, static_cast<DDS_UnsignedLong>(SAMPLES));

    prestest::ShapeType shape = {};
    DDS_SampleInfo info = {};
    while (DDS_DataReader_read_or_take_next_sample_untypedI(reader, &shape, &info, DDS_BOOLEAN_TRUE) ==
           DDS_RETCODE_OK) {
    }
    ASSERT_EQ(DDS_DataReader_get_datareader_cache_status(reader, &cache), DDS_RETCODE_OK);
    EXPECT_EQ(cache.sample_count, 0);
    EXPECT_EQ(cache.sample_count_peak, SAMPLES);

    EXPECT_EQ(DDS_DataReader_get_matched_publication_datareader_protocol_status(reader, &perWriter,
                                                                                &DDS_HANDLE_NIL),
              DDS_RETCODE_BAD_PARAMETER);
    EXPECT_EQ(DDS_DataReader_get_datareader_cache_status(reader, nullptr), DDS_RETCODE_BAD_PARAMETER);
}

// Per-peer statistics exist only for a peer that is matched: one that never was (a handle off by
// one bit) or no longer is (deleted) is refused on both sides, as the matched-data getters refuse
// it, instead of answering with zeros.
TEST_F(ReaderStatisticsTest, PerPeerProtocolStatusOfAPeerNotMatchedIsRefused) {
    DDS_DataReader *reader = makeReader();
    DDS_DataWriter *writer = makeWriter();
    ASSERT_TRUE(reader != nullptr && writer != nullptr);
    DDS_SubscriptionMatchedStatus subscription = {};
    DDS_PublicationMatchedStatus publication = {};
    ASSERT_TRUE(eventually([&] {
        return DDS_DataReader_get_subscription_matched_status(reader, &subscription) == DDS_RETCODE_OK &&
               subscription.current_count == 1 &&
               DDS_DataWriter_get_publication_matched_status(writer, &publication) == DDS_RETCODE_OK &&
               publication.current_count == 1;
    }));
    const DDS_InstanceHandle_t writerHandle = subscription.last_publication_handle;
    const DDS_InstanceHandle_t readerHandle = publication.last_subscription_handle;
    DDS_InstanceHandle_t strangeWriter = writerHandle;
    strangeWriter.value[15] ^= 0x40;
    DDS_InstanceHandle_t strangeReader = readerHandle;
    strangeReader.value[15] ^= 0x40;

    DDS_DataReaderProtocolStatus perWriter = {};
    DDS_DataWriterProtocolStatus perReader = {};
    EXPECT_EQ(
        DDS_DataReader_get_matched_publication_datareader_protocol_status(reader, &perWriter, &writerHandle),
        DDS_RETCODE_OK);
    EXPECT_EQ(
        DDS_DataWriter_get_matched_subscription_datawriter_protocol_status(writer, &perReader, &readerHandle),
        DDS_RETCODE_OK);
    EXPECT_EQ(
        DDS_DataReader_get_matched_publication_datareader_protocol_status(reader, &perWriter, &strangeWriter),
        DDS_RETCODE_PRECONDITION_NOT_MET);
    EXPECT_EQ(DDS_DataWriter_get_matched_subscription_datawriter_protocol_status(writer, &perReader,
                                                                                 &strangeReader),
              DDS_RETCODE_PRECONDITION_NOT_MET);

    // The reader goes: the writer no longer knows it.
    ASSERT_EQ(DDS_Subscriber_delete_datareader(DDS_DataReader_get_subscriber(reader), reader),
              DDS_RETCODE_OK);
    ASSERT_TRUE(eventually([&] {
        return DDS_DataWriter_get_publication_matched_status(writer, &publication) == DDS_RETCODE_OK &&
               publication.current_count == 0;
    }));
    EXPECT_EQ(
        DDS_DataWriter_get_matched_subscription_datawriter_protocol_status(writer, &perReader, &readerHandle),
        DDS_RETCODE_PRECONDITION_NOT_MET);

    // A new reader matches the writer; then the writer goes and the reader no longer knows it.
    DDS_DataReader *another = makeReader();
    ASSERT_NE(another, nullptr);
    ASSERT_TRUE(eventually([&] {
        return DDS_DataReader_get_subscription_matched_status(another, &subscription) == DDS_RETCODE_OK &&
               subscription.current_count == 1;
    }));
    ASSERT_EQ(DDS_Publisher_delete_datawriter(DDS_DataWriter_get_publisher(writer), writer), DDS_RETCODE_OK);
    ASSERT_TRUE(eventually([&] {
        return DDS_DataReader_get_subscription_matched_status(another, &subscription) == DDS_RETCODE_OK &&
               subscription.current_count == 0;
    }));
    EXPECT_EQ(
        DDS_DataReader_get_matched_publication_datareader_protocol_status(another, &perWriter, &writerHandle),
        DDS_RETCODE_PRECONDITION_NOT_MET);
}

}  // namespace
