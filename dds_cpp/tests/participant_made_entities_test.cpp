// Entities made through a participant of the C++ factory. On the middleware's threads: a reader's or
// writer's listener receives the very pointer that creation returned (the typed endpoint), a
// publisher or participant listener hears an endpoint that has none of its own, and a writer listener
// that throws is stopped, logged and keeps being called.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "dds_c/dds_discovery_config_qos.h"
#include "dds_c/dds_participant_default_qos.h"
#include "dds_c/dds_property.h"
#include "dds_c/dds_string.h"
#include "dds_c/tests/participant_layers_fixture.h"
#include "dds_cpp/dds_builtin_types.h"
#include "dds_cpp/dds_cpp.h"
#include "dds_cpp/dds_qos.h"
#include "platform/tests/log_capture.h"

namespace {

constexpr DDS_DomainId_t IDENTITY_DOMAIN = 4;

// Remembers the first entity each kind of callback named; waits for them (bounded).
class FirstEntityListener : public DDSDomainParticipantListener {
public:
    void on_data_available(DDSDataReader *reader) override { note(dataReader, reader); }
    // A writer that matches several readers causes several calls, but the slot keeps the first
    // one.
    void on_publication_matched(DDSDataWriter *writer, const DDS_PublicationMatchedStatus &) override {
        note(matchedWriter, writer);
    }
    void on_offered_incompatible_qos(DDSDataWriter *writer,
                                     const DDS_OfferedIncompatibleQosStatus &) override {
        note(incompatibleWriter, writer);
    }

    // The slot is taken by reference so that the predicate sees the value another thread stores
    // during the wait, and it is read under the lock. The result is null if nothing arrives within
    // the limit; a slot that is already filled returns at once.
    template <class T>
    T *waitFor(T *const &slot, std::chrono::milliseconds limit = std::chrono::milliseconds(100)) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, limit, [&] { return slot != nullptr; });
        return slot;
    }

    // Null means that no such callback has come yet. The slots are written under the mutex from
    // middleware threads, so tests read them through waitFor rather than directly.
    DDSDataReader *dataReader = nullptr;
    DDSDataWriter *matchedWriter = nullptr;
    DDSDataWriter *incompatibleWriter = nullptr;

private:
    // Only a null slot is filled, so later callbacks for other entities cannot overwrite the
    // first. Waiters are notified in either case and check their own slot.
    template <class T>
    void note(T *&slot, T *entity) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (slot == nullptr) {
                slot = entity;
            }
        }
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
};

// Matching happens on the middleware's threads, over loopback: seconds at most.
constexpr std::chrono::milliseconds MATCH_LIMIT{10000};

// Throws from every call and counts them.
class ThrowingWriterListener : public DDSDataWriterListener {
public:
    void on_publication_matched(DDSDataWriter *, const DDS_PublicationMatchedStatus &) override {
        {
            // The count goes up and waiters are told before the throw, which would skip both. The
            // block releases the mutex before that.
            std::lock_guard<std::mutex> lock(mutex_);
            ++calls_;
        }
        changed_.notify_all();
        throw std::runtime_error("boom");
    }
    // Returns the real count, which may be below the number asked for after a timeout or above it
    // if more calls came; tests compare it for equality to catch both.
    int waitForCalls(int count) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, MATCH_LIMIT, [&] { return calls_ >= count; });
        return calls_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int calls_ = 0;
};

// Builds a participant through the public C++ factory, with a listener that serves endpoints
// having none of their own. The listeners are members because the entities refer to them until
// TearDown deletes those entities.
class ParticipantMadeEntities : public ::testing::Test {
protected:
    void SetUp() override {
        // The skip returns from SetUp with the participant still null. GoogleTest runs TearDown
        // even so, which is why that function tests the pointer.
        if (!ddstest::ParticipantLayers_inPrivateNetns()) {
            GTEST_SKIP() << "needs scripts/netns";
        }
        factory = DDSDomainParticipantFactory::get_instance();
        ASSERT_NE(factory, nullptr);
        DDS::DomainParticipantQos qos;
        ASSERT_EQ(factory->get_default_participant_qos(qos), DDS_RETCODE_OK);
        // Endpoints match over loopback here, so the UDPv4 transport must be told not to ignore
        // that interface.
        ASSERT_EQ(DDS_PropertyQosPolicyHelper_add_property(
                      &qos.property, "dds.transport.UDPv4.builtin.ignore_loopback_interface", "0",
                      DDS_BOOLEAN_FALSE),
                  DDS_RETCODE_OK);
        // The mask names two statuses. Offered-incompatible-QoS is not among them, so this
        // listener does not hear it from any writer.
        participant = factory->create_participant(IDENTITY_DOMAIN, qos, &participantListener,
                                                  DDS_DATA_AVAILABLE_STATUS | DDS_PUBLICATION_MATCHED_STATUS);
        ASSERT_NE(participant, nullptr);
    }
    void TearDown() override {
        if (participant != nullptr) {
            // Contained entities have to go before the participant, since DDS refuses to delete a
            // participant that still has some.
            EXPECT_EQ(participant->delete_contained_entities(), DDS_RETCODE_OK);
            EXPECT_EQ(factory->delete_participant(participant), DDS_RETCODE_OK);
        }
    }

    DDSDomainParticipantFactory *factory = nullptr;
    DDSDomainParticipant *participant = nullptr;
    // Declared before the participant is made and destroyed after it is deleted.
    FirstEntityListener participantListener;
    // These are kept in the fixture and not in the test bodies for the same reason: a test that
    // ends early on an ASSERT leaves its endpoints alive, still pointing at their listeners.
    FirstEntityListener readerListener;
    FirstEntityListener publisherListener;
    FirstEntityListener writerListener;
    ThrowingWriterListener thrower;
};

// Leaves the other policies at their defaults, so reliability is the one setting in which the
// test's two readers differ.
DDS::DataReaderQos readerQos(DDS_ReliabilityQosPolicyKind kind) {
    DDS::DataReaderQos qos;
    qos.reliability.kind = kind;
    return qos;
}

// Each writer status reaches the first listener that asks for it: the writer's own, else its
// publisher's, else its participant's; each with the pointer create_datawriter returned.
TEST_F(ParticipantMadeEntities, WriterStatusesReachTheListenerInChargeWithThePointerCreationReturned) {
    // The test registers no type itself; it relies on the participant already knowing the string
    // type under this name.
    DDSTopic *topic = participant->create_topic("Square", DDSStringTypeSupport::get_type_name(),
                                                DDS_TOPIC_QOS_DEFAULT_RECORD, nullptr, 0);
    ASSERT_NE(topic, nullptr);
    // Two publishers are needed to tell the levels apart: this one listens for matches, while the
    // plain one has no listener and passes its writers' statuses on to the participant.
    DDSPublisher *listening = participant->create_publisher(
        DDS_PUBLISHER_QOS_DEFAULT_RECORD, &publisherListener, DDS_PUBLICATION_MATCHED_STATUS);
    DDSPublisher *plain = participant->create_publisher(DDS_PUBLISHER_QOS_DEFAULT_RECORD, nullptr, 0);
    DDSSubscriber *subscriber = participant->create_subscriber(DDS_SUBSCRIBER_QOS_DEFAULT_RECORD, nullptr, 0);
    ASSERT_NE(listening, nullptr);
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(subscriber, nullptr);
    // A best-effort writer matches the best-effort reader and offers too little to the reliable one.
    DDS::DataWriterQos bestEffort;
    ASSERT_EQ(plain->get_default_datawriter_qos(bestEffort), DDS_RETCODE_OK);
    bestEffort.reliability.kind = DDS_BEST_EFFORT_RELIABILITY_QOS;
    // Asks for both statuses itself, so neither its match nor its mismatch should move up to
    // another listener.
    DDSDataWriter *own =
        plain->create_datawriter(topic, bestEffort, &writerListener,
                                 DDS_PUBLICATION_MATCHED_STATUS | DDS_OFFERED_INCOMPATIBLE_QOS_STATUS);
    // With no listener and an empty mask, its match goes to the listening publisher, which must
    // win over the participant although both ask for that status.
    DDSDataWriter *publishers =
        listening->create_datawriter(topic, DDS_DATAWRITER_QOS_DEFAULT_RECORD, nullptr, 0);
    // Neither this writer nor its publisher has a listener, which leaves the participant's.
    DDSDataWriter *participants =
        plain->create_datawriter(topic, DDS_DATAWRITER_QOS_DEFAULT_RECORD, nullptr, 0);
    ASSERT_NE(own, nullptr);
    ASSERT_NE(publishers, nullptr);
    ASSERT_NE(participants, nullptr);
    // The readers come last, when all three writers and their listeners are in place. Each writer
    // can match this one, because a best-effort reader accepts any reliability offered.
    ASSERT_NE(subscriber->create_datareader(topic, readerQos(DDS_BEST_EFFORT_RELIABILITY_QOS), nullptr, 0),
              nullptr);
    ASSERT_NE(subscriber->create_datareader(topic, readerQos(DDS_RELIABLE_RELIABILITY_QOS), nullptr, 0),
              nullptr);

    // Each listener serves just one of the three writers, so a status delivered at the wrong level
    // shows up as a different pointer, or as null once the limit has passed.
    EXPECT_EQ(writerListener.waitFor(writerListener.matchedWriter, MATCH_LIMIT), own);
    EXPECT_EQ(writerListener.waitFor(writerListener.incompatibleWriter, MATCH_LIMIT), own);
    EXPECT_EQ(publisherListener.waitFor(publisherListener.matchedWriter, MATCH_LIMIT), publishers);
    EXPECT_EQ(participantListener.waitFor(participantListener.matchedWriter, MATCH_LIMIT), participants);
}

TEST_F(ParticipantMadeEntities, AWriterListenerThatThrowsIsLoggedAndStillCalled) {
    DDSTopic *topic = participant->create_topic("Square", DDSStringTypeSupport::get_type_name(),
                                                DDS_TOPIC_QOS_DEFAULT_RECORD, nullptr, 0);
    ASSERT_NE(topic, nullptr);
    DDSPublisher *publisher = participant->create_publisher(DDS_PUBLISHER_QOS_DEFAULT_RECORD, nullptr, 0);
    DDSSubscriber *subscriber = participant->create_subscriber(DDS_SUBSCRIBER_QOS_DEFAULT_RECORD, nullptr, 0);
    ASSERT_NE(publisher, nullptr);
    ASSERT_NE(subscriber, nullptr);
    // Capturing starts before the writer exists, because a callback can come on another thread as
    // soon as there is something to match.
    LogCapture log(&QAVLog_g_maskDds);
    DDSDataWriter *writer = publisher->create_datawriter(topic, DDS_DATAWRITER_QOS_DEFAULT_RECORD, &thrower,
                                                         DDS_PUBLICATION_MATCHED_STATUS);
    ASSERT_NE(writer, nullptr);
    ASSERT_NE(subscriber->create_datareader(topic, DDS_DATAREADER_QOS_DEFAULT_RECORD, nullptr, 0), nullptr);
    // One reader gives one match, so the count must be exactly 1. Waiting for it before the second
    // reader is made ensures that the next call really follows a throw.
    ASSERT_EQ(thrower.waitForCalls(1), 1);
    ASSERT_NE(subscriber->create_datareader(topic, DDS_DATAREADER_QOS_DEFAULT_RECORD, nullptr, 0), nullptr);
    // Reaching 2 shows that the exception neither removed the listener nor stopped the thread that
    // calls it.
    EXPECT_EQ(thrower.waitForCalls(2), 2);
    EXPECT_NE(log.text().find("listener on_publication_matched threw an exception: boom"), std::string::npos)
        << log.text();
}

TEST_F(ParticipantMadeEntities, AReaderListenerGetsThePointerCreationReturned) {
    DDSTopic *topic = participant->create_topic("Square", DDSStringTypeSupport::get_type_name(),
                                                DDS_TOPIC_QOS_DEFAULT_RECORD, nullptr, 0);
    ASSERT_NE(topic, nullptr);
    DDSPublisher *publisher = participant->create_publisher(DDS_PUBLISHER_QOS_DEFAULT_RECORD, nullptr, 0);
    DDSSubscriber *subscriber = participant->create_subscriber(DDS_SUBSCRIBER_QOS_DEFAULT_RECORD, nullptr, 0);
    ASSERT_NE(publisher, nullptr);
    ASSERT_NE(subscriber, nullptr);
    // This reader has a listener of its own, and the next has none, so the same samples should
    // reach readerListener for the first and participantListener for the second.
    DDSDataReader *ownReader = subscriber->create_datareader(topic, DDS_DATAREADER_QOS_DEFAULT_RECORD,
                                                             &readerListener, DDS_DATA_AVAILABLE_STATUS);
    DDSDataReader *participantsReader =
        subscriber->create_datareader(topic, DDS_DATAREADER_QOS_DEFAULT_RECORD, nullptr, 0);
    DDSDataWriter *writer =
        publisher->create_datawriter(topic, DDS_DATAWRITER_QOS_DEFAULT_RECORD, nullptr, 0);
    ASSERT_NE(ownReader, nullptr);
    ASSERT_NE(participantsReader, nullptr);
    ASSERT_NE(writer, nullptr);
    // Writing a plain string needs the typed interface; narrow gives it for the same endpoint that
    // creation returned.
    DDSStringDataWriter *strings = DDSStringDataWriter::narrow(writer);
    ASSERT_NE(strings, nullptr);

    // Samples are repeated because one written before both readers have matched may reach neither.
    // The condition waits up to 100 ms for the reader's listener and, once that has heard, for the
    // participant's, so a new sample goes out only while one of them is still missing.
    for (int attempt = 0;
         attempt < 200 && (readerListener.waitFor(readerListener.dataReader) == nullptr ||
                           participantListener.waitFor(participantListener.dataReader) == nullptr);
         ++attempt) {
        ASSERT_EQ(strings->write("RED", DDS_HANDLE_NIL), DDS_RETCODE_OK);
    }
    // The slots are normally filled by now, so these waits return at once; after 200 failed
    // attempts they yield null and the test fails.
    EXPECT_EQ(readerListener.waitFor(readerListener.dataReader), ownReader);
    EXPECT_EQ(participantListener.waitFor(participantListener.dataReader), participantsReader);
}

// The participant the application holds is what its topics, content-filtered topics and flow
// controllers name, and a related topic is the topic creation returned.
TEST_F(ParticipantMadeEntities, TopicsAndFlowControllersNameTheParticipantTheApplicationHolds) {
    DDSTopic *topic = participant->create_topic("Square", DDSStringTypeSupport::get_type_name(),
                                                DDS_TOPIC_QOS_DEFAULT_RECORD, nullptr, 0);
    ASSERT_NE(topic, nullptr);
    // Pointer equality matters here: the application must get back the object it holds, not
    // another wrapper of the same C participant.
    EXPECT_EQ(topic->get_participant(), participant);
    DDS::StringSeq parameters;
    // The parameter list stays empty because the expression holds its value as a literal and has
    // no placeholder.
    DDSContentFilteredTopic *filtered =
        participant->create_contentfilteredtopic("Reds", topic, "value = 'RED'", parameters);
    ASSERT_NE(filtered, nullptr);
    EXPECT_EQ(filtered->get_participant(), participant);
    EXPECT_EQ(filtered->get_related_topic(), topic);

    DDSFlowController *builtin = participant->lookup_flowcontroller(DDS_DEFAULT_FLOW_CONTROLLER_NAME);
    ASSERT_NE(builtin, nullptr);
    // A second lookup has to return the same wrapper as the first, as for controllers the
    // application creates.
    EXPECT_EQ(participant->lookup_flowcontroller(DDS_DEFAULT_FLOW_CONTROLLER_NAME), builtin);
    EXPECT_EQ(builtin->get_participant(), participant);

    // The filtered topic goes first: DDS does not allow a topic to be deleted while a
    // content-filtered topic still uses it.
    EXPECT_EQ(participant->delete_contentfilteredtopic(filtered), DDS_RETCODE_OK);
    EXPECT_EQ(participant->delete_topic(topic), DDS_RETCODE_OK);
}

// The participant registers its SQL filter through the C++ bridge: a content-filtered topic's
// expression compiles through DDSSqlFilter, which calls the C filter back, and its reader gets only
// the samples that pass (evaluated on the serialized sample, which the C filter does itself).
TEST_F(ParticipantMadeEntities, TheSqlFilterFiltersThroughItsCppFace) {
    DDSTopic *topic = participant->create_topic("Square", DDSStringTypeSupport::get_type_name(),
                                                DDS_TOPIC_QOS_DEFAULT_RECORD, nullptr, 0);
    ASSERT_NE(topic, nullptr);
    DDS::StringSeq parameters;
    // Makes room for exactly one element, the value for placeholder %0.
    ASSERT_TRUE(parameters.ensure_length(1, 1));
    // The single quotes belong to the parameter: putting it in place of %0 gives value = 'RED', a
    // string literal in the filter's SQL. The text is duplicated so that the element is a heap
    // string and not a constant.
    parameters.set_element(0, DDS_String_dup("'RED'"));
    DDSContentFilteredTopic *reds =
        participant->create_contentfilteredtopic("Reds", topic, "value = %0", parameters);
    ASSERT_NE(reds, nullptr);
    DDSSubscriber *subscriber = participant->create_subscriber(DDS_SUBSCRIBER_QOS_DEFAULT_RECORD, nullptr, 0);
    DDSPublisher *publisher = participant->create_publisher(DDS_PUBLISHER_QOS_DEFAULT_RECORD, nullptr, 0);
    ASSERT_NE(subscriber, nullptr);
    ASSERT_NE(publisher, nullptr);
    DDSStringDataReader *reader = DDSStringDataReader::narrow(subscriber->create_datareader(
        reds, DDS_DATAREADER_QOS_DEFAULT_RECORD, &readerListener, DDS_DATA_AVAILABLE_STATUS));
    DDSStringDataWriter *writer = DDSStringDataWriter::narrow(
        publisher->create_datawriter(topic, DDS_DATAWRITER_QOS_DEFAULT_RECORD, nullptr, 0));
    ASSERT_NE(reader, nullptr);
    ASSERT_NE(writer, nullptr);
    // The reader names the filtered topic it was made from, not the topic underneath it.
    EXPECT_EQ(reader->get_topicdescription(), reds);

    std::vector<std::string> received;
    // Rounds repeat until something has been received, since the first samples may be written
    // before the reader has matched.
    for (int attempt = 0; attempt < 200 && received.empty(); ++attempt) {
        // BLUE goes out ahead of RED in each round, so a filter that let it through would be
        // likely to leave it in the received list next to RED.
        ASSERT_EQ(writer->write("BLUE", DDS_HANDLE_NIL), DDS_RETCODE_OK);
        ASSERT_EQ(writer->write("RED", DDS_HANDLE_NIL), DDS_RETCODE_OK);
        // The slot keeps its first value, so this pauses for up to 100 ms until the reader has
        // first been heard and returns at once in later rounds. The result is ignored; what take()
        // returns decides.
        readerListener.waitFor(readerListener.dataReader);
        DDS::StringSeq data;
        DDS::SampleInfoSeq infos;
        // Takes until the reader has nothing left, which comes back as a code other than OK and
        // ends the loop.
        while (reader->take(data, infos, DDS_LENGTH_UNLIMITED, DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE,
                            DDS_ANY_INSTANCE_STATE) == DDS_RETCODE_OK) {
            for (DDS_Long i = 0; i < data.length; ++i) {
                // A sample without valid data only reports a change of instance state and carries
                // no string to read.
                if (infos[i].valid_data) {
                    // Copies the text into a std::string, which stays valid once the loan has been
                    // returned.
                    received.push_back(data[i]);
                }
            }
            // The buffers belong to the middleware and must go back before the two sequences are
            // used for the next take.
            ASSERT_EQ(reader->return_loan(data, infos), DDS_RETCODE_OK);
        }
    }
    // Without this check an empty list would pass the loop below, and a filter that blocked
    // everything would look correct.
    ASSERT_FALSE(received.empty());
    for (const std::string &text : received) {
        EXPECT_EQ(text, "RED");
    }
}

}  // namespace
