// The typed reader of the built-in string type, through the public C API: samples a Cyclone DDS
// peer writes (disc/tests/peer/string_peer.c) taken on loan and read by copy, and the loan rules
// (a mismatched return, a second return, no data, missing buffers) with a writer of our own.
// Opens sockets: runs only inside scripts/netns.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dds_c/dds_builtin_types.h"
#include "dds_c/dds_data_writer.h"
#include "dds_c/dds_domain_participant.h"
#include "dds_c/dds_publisher.h"
#include "dds_c/dds_string.h"
#include "dds_c/dds_string_data_reader.h"
#include "dds_c/dds_subscriber.h"
#include "dds_c/dds_topic.h"
#include "dds_c/tests/own_factory_fixture.h"
#include "dds_c/tests/support/eventually.h"
#include "disc/tests/support/shape_peer_process.h"
#include "platform/tests/log_capture.h"

namespace {

// Runs a string reader against two kinds of writer: a separate Cyclone DDS peer process, and a
// writer created inside the reader's own participant. The fixture builds factory, participant,
// topic, subscriber and reader before a test, and its two sequences, data and infos, decide how
// samples arrive: empty ones receive a loan, presized ones a copy. Samples come in asynchronously,
// so a test polls until the expected number is there, gives back a partial loan between polls, and
// then checks ownership, lengths and return codes. A loan has to go back through the same pair of
// sequences before that pair can be used for the next one.
constexpr DDS_DomainId_t DOMAIN_ID = 67;
constexpr const char *TOPIC = "StringReaderInterop";

using ddstest::eventually;

// The path is fixed at build time by a macro. Without the macro the result is empty, and the test
// that needs the peer skips itself instead of trying to start a program.
std::string StringReader_peerPath() {
#ifdef VORN_STRING_PEER
    return VORN_STRING_PEER;
#else
    return std::string();
#endif
}

// Gives every test a new participant with one reliable reader on the string topic. The sequences
// and the peer are members so that TearDown releases them even when a failed assertion leaves the
// test body early.
class StringDataReaderTest : public ddstest::OwnFactoryTest {
protected:
    // A skip or a fatal failure here keeps the test body from running, but TearDown still runs.
    // The pointers it looks at therefore start as null and may still be null there.
    void SetUp() override {
        if (getenv("VORN_IN_PRIVATE_NETNS") == nullptr) {
            GTEST_SKIP() << "needs scripts/netns";
        }
        // A fatal assertion inside a helper returns from that helper alone. The wrapper makes
        // SetUp stop as well, so that no participant is created from a factory that did not start.
        ASSERT_NO_FATAL_FAILURE(startFactory());
        ASSERT_NO_FATAL_FAILURE(useLoopback());
        // The fields are seconds and nanoseconds, so the first announcements are spaced between 50
        // and 100 milliseconds apart. That keeps the wait for discovery short in a test that
        // polls.
        qos.discovery_config.min_initial_participant_announcement_period = {0, 50000000};
        qos.discovery_config.max_initial_participant_announcement_period = {0, 100000000};
        participant = DDS_DomainParticipantFactory_create_participant(factory, DOMAIN_ID, &qos, nullptr, 0);
        ASSERT_NE(participant, nullptr);
        const char *typeName = DDS_StringTypeSupport_get_type_name();
        // The type has to be registered under this name before the topic is created, because the
        // topic refers to its type by that name.
        ASSERT_EQ(DDS_StringTypeSupport_register_type(participant, typeName), DDS_RETCODE_OK);
        topic = DDS_DomainParticipant_create_topic(participant, TOPIC, typeName, DDS_TOPIC_QOS_DEFAULT,
                                                   nullptr, 0);
        ASSERT_NE(topic, nullptr);
        subscriber =
            DDS_DomainParticipant_create_subscriber(participant, DDS_SUBSCRIBER_QOS_DEFAULT, nullptr, 0);
        ASSERT_NE(subscriber, nullptr);
        DDS_DataReaderQos readerQos = DDS_DataReaderQos_INITIALIZER;
        ASSERT_EQ(DDS_Subscriber_get_default_datareader_qos(subscriber, &readerQos), DDS_RETCODE_OK);
        // Reliable and keep-all together make the sample counts predictable. A topic without key
        // has a single instance, so a history of depth 1 would keep just "three" of "one", "two",
        // "three", and the polls for a full set would never succeed.
        readerQos.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
        readerQos.history.kind = DDS_KEEP_ALL_HISTORY_QOS;
        reader = DDS_StringDataReader_narrow(DDS_Subscriber_create_datareader(
            subscriber, DDS_Topic_as_topicdescription(topic), &readerQos, nullptr, 0));
        // The QoS is released before the reader is checked, so a failed creation does not leak it
        // through the early return of the assertion.
        DDS_DataReaderQos_finalize(&readerQos);
        ASSERT_NE(reader, nullptr);
    }
    // Releases in dependency order: first the peer that is still writing, then the sequences, then
    // the entities, and the factory last.
    void TearDown() override {
        peer.reset();
        DDS_StringSeq_finalize(&data);
        DDS_SampleInfoSeq_finalize(&infos);
        // Null after a skipped or failed SetUp, when there is nothing to delete.
        if (participant != nullptr) {
            // DDS refuses to delete a participant that still contains entities, so these go first.
            // This call also removes the publisher and writer that writeOwn creates and keeps no
            // pointer to.
            EXPECT_EQ(DDS_DomainParticipant_delete_contained_entities(participant), DDS_RETCODE_OK);
            EXPECT_EQ(DDS_DomainParticipantFactory_delete_participant(factory, participant), DDS_RETCODE_OK);
        }
        if (factory != nullptr) {
            finishFactory();
        }
    }

    // A writer of ours in the same participant, matched with the reader, that has written texts.
    void writeOwn(const std::vector<std::string> &texts) {
        // Fatal assertions in here merely return to the caller, so tests wrap the call in
        // ASSERT_NO_FATAL_FAILURE. On success the texts have been written, but they may not have
        // reached the reader yet, which is why callers poll afterwards.
        DDS_Publisher *publisher =
            DDS_DomainParticipant_create_publisher(participant, DDS_PUBLISHER_QOS_DEFAULT, nullptr, 0);
        ASSERT_NE(publisher, nullptr);
        DDS_DataWriterQos writerQos;
        DDS_DataWriterQos_initialize(&writerQos);
        ASSERT_EQ(DDS_Publisher_get_default_datawriter_qos(publisher, &writerQos), DDS_RETCODE_OK);
        // A reliable reader does not match a best-effort writer, so the writer must offer the same
        // kind that SetUp asked for.
        writerQos.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
        DDS_DataWriter *writer = DDS_Publisher_create_datawriter(publisher, topic, &writerQos, nullptr, 0);
        DDS_DataWriterQos_finalize(&writerQos);
        ASSERT_NE(writer, nullptr);
        // Both sides: a volatile writer sends nothing to a reader it has not matched yet.
        DDS_SubscriptionMatchedStatus matched = {};
        DDS_PublicationMatchedStatus writerMatched = {};
        // Polls until each side counts exactly one match. The reader and the writer learn of each
        // other separately, so one count alone would not show that the other side is ready.
        ASSERT_TRUE(eventually([&] {
            return DDS_DataReader_get_subscription_matched_status(reader, &matched) == DDS_RETCODE_OK &&
                   matched.current_count == 1 &&
                   DDS_DataWriter_get_publication_matched_status(writer, &writerMatched) == DDS_RETCODE_OK &&
                   writerMatched.current_count == 1;
        }));
        for (const std::string &text : texts) {
            // A sample of the string type is a char pointer, and the write takes the address of
            // that pointer, not the address of the characters. The cast is needed because
            // DDS_String is not const.
            DDS_String sample = const_cast<char *>(text.c_str());
            ASSERT_EQ(DDS_DataWriter_write_untyped(writer, &sample, &DDS_HANDLE_NIL), DDS_RETCODE_OK);
        }
    }

    DDS_DomainParticipant *participant = nullptr;
    DDS_Topic *topic = nullptr;
    DDS_Subscriber *subscriber = nullptr;
    DDS_StringDataReader *reader = nullptr;
    // These start empty and owning, the state in which a read or take lends the reader's samples.
    // Setting a maximum first turns the same call into a copy.
    DDS_StringSeq data = DDS_SEQUENCE_INITIALIZER;
    DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER;
    // Stays null in the tests that write for themselves; resetting a null pointer in TearDown does
    // nothing.
    std::unique_ptr<disctest::ShapePeerProcess> peer;
};

// "peer <n>" from the Cyclone writer, each text among those the peer says it wrote.
TEST_F(StringDataReaderTest, ReadsAndTakesWhatCycloneWrites) {
    if (StringReader_peerPath().empty()) {
        GTEST_SKIP() << "Cyclone DDS not installed: string_peer was not built";
    }
    peer = std::make_unique<disctest::ShapePeerProcess>();
    // The peer gets the fixture's own topic name and domain id. With either one different, it
    // would never match the reader and the polls below would run out.
    ASSERT_TRUE(peer->startProgram(StringReader_peerPath(),
                                   {TOPIC, "-i", std::to_string(DOMAIN_ID), "-d", "60", "-p", "20"}));
    // The peer prints its line after the write, so a sample may reach us before its line does.
    const auto peerWrote = [&](const std::string &text) {
        const std::string line = "wrote " + text;
        // Compares the whole line, so "wrote peer 12" does not count as proof of "peer 1". An
        // empty return is treated as a line that did not come within five seconds.
        return !peer->waitForLine([&](const std::string &seen) { return seen == line; },
                                  std::chrono::seconds(5))
                    .empty();
    };

    // By copy: an owned sequence whose NULL elements the reader's type fills.
    ASSERT_TRUE(DDS_StringSeq_set_maximum(&data, 2));
    ASSERT_TRUE(DDS_SampleInfoSeq_set_maximum(&infos, 2));
    // Early polls fail because discovery and the first write take time. The peer's transcript is
    // added to the failure message to show how far the peer got.
    ASSERT_TRUE(eventually([&] {
        return DDS_StringDataReader_read(reader, &data, &infos, DDS_LENGTH_UNLIMITED, DDS_ANY_SAMPLE_STATE,
                                         DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE) == DDS_RETCODE_OK;
    })) << peer->transcript();
    // Not 2: the first successful poll may find a single sample.
    ASSERT_GE(DDS_StringSeq_get_length(&data), 1);
    // Still owning after the read shows that the strings were copied, not lent.
    EXPECT_TRUE(DDS_StringSeq_has_ownership(&data));
    for (DDS_Long i = 0; i < DDS_StringSeq_get_length(&data); ++i) {
        ASSERT_NE(DDS_StringSeq_get(&data, i), nullptr);
        EXPECT_TRUE(peerWrote(DDS_StringSeq_get(&data, i))) << DDS_StringSeq_get(&data, i);
        EXPECT_TRUE(DDS_SampleInfoSeq_get_reference(&infos, i)->valid_data);
    }
    // Setting the maximum back to zero is what makes the next take lend instead of copy. The &&
    // matters: a sequence is initialized again only after its old strings were released.
    ASSERT_TRUE(DDS_StringSeq_finalize(&data) && DDS_StringSeq_initialize(&data));
    ASSERT_TRUE(DDS_SampleInfoSeq_finalize(&infos) && DDS_SampleInfoSeq_initialize(&infos));

    // On loan: the reader's own strings, the first of them already read above.
    std::vector<std::string> taken;
    // Gathers samples over as many takes as needed. A take removes what it returns, so nothing is
    // counted twice: one sample in the first round and two in the next add up to the three
    // required.
    ASSERT_TRUE(eventually([&] {
        const DDS_ReturnCode_t result =
            DDS_StringDataReader_take(reader, &data, &infos, DDS_LENGTH_UNLIMITED, DDS_ANY_SAMPLE_STATE,
                                      DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE);
        if (result != DDS_RETCODE_OK) {
            // No data is the one expected reason to poll again. Any other code is recorded as a
            // failure, though the polling goes on.
            EXPECT_EQ(result, DDS_RETCODE_NO_DATA);
            return false;
        }
        EXPECT_FALSE(DDS_StringSeq_has_ownership(&data));
        // A loan has no spare room: its maximum is the number of samples lent.
        EXPECT_EQ(DDS_StringSeq_get_maximum(&data), DDS_StringSeq_get_length(&data));
        for (DDS_Long i = 0; i < DDS_StringSeq_get_length(&data); ++i) {
            // Makes a std::string of each text now, because the characters belong to the reader
            // and may not be used once the loan is returned.
            taken.emplace_back(DDS_StringSeq_get(&data, i));
        }
        // Returned in every round, so that the next take again starts from empty, owning
        // sequences. The two checks below confirm that state.
        EXPECT_EQ(DDS_StringDataReader_return_loan(reader, &data, &infos), DDS_RETCODE_OK);
        EXPECT_TRUE(DDS_StringSeq_has_ownership(&data));
        EXPECT_EQ(DDS_StringSeq_get_length(&data), 0);
        return taken.size() >= 3;
    })) << peer->transcript();
    for (const std::string &text : taken) {
        EXPECT_TRUE(peerWrote(text)) << text;
    }

    // One at a time into a buffer of the caller's.
    char buffer[64] = {};
    DDS_SampleInfo info = {};
    // The takes above may have emptied the reader, so this waits for the peer to write another
    // sample.
    ASSERT_TRUE(eventually([&] {
        return DDS_StringDataReader_take_next_sample(reader, buffer, &info) == DDS_RETCODE_OK;
    })) << peer->transcript();
    EXPECT_TRUE(info.valid_data);
    EXPECT_TRUE(peerWrote(buffer)) << buffer;
}

// Starts from one loan of all three samples and leads the same sequences through a mismatched
// return, a proper return and a repeated return. Reads leave the samples in the reader, so the
// later steps still find "one", "two" and "three" there.
TEST_F(StringDataReaderTest, LoanRules) {
    ASSERT_NO_FATAL_FAILURE(writeOwn({"one", "two", "three"}));
    ASSERT_TRUE(eventually([&] {
        const DDS_ReturnCode_t result =
            DDS_StringDataReader_read(reader, &data, &infos, DDS_LENGTH_UNLIMITED, DDS_ANY_SAMPLE_STATE,
                                      DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE);
        // Samples may arrive one by one. If a poll sees two, that loan of two is returned and the
        // next poll reads again; since a read removes nothing, it can then see all three.
        const bool all = result == DDS_RETCODE_OK && DDS_StringSeq_get_length(&data) == 3;
        if (result == DDS_RETCODE_OK && !all) {
            EXPECT_EQ(DDS_StringDataReader_return_loan(reader, &data, &infos), DDS_RETCODE_OK);
        }
        return all;
    }));
    EXPECT_EQ(DDS_StringSeq_get_maximum(&data), 3);
    EXPECT_STREQ(DDS_StringSeq_get(&data, 0), "one");
    EXPECT_STREQ(DDS_StringSeq_get(&data, 2), "three");

    // A second loan beside the first: each sequence goes back only with its own infos.
    DDS_StringSeq otherData = DDS_SEQUENCE_INITIALIZER;
    DDS_SampleInfoSeq otherInfos = DDS_SEQUENCE_INITIALIZER;
    // Asks for one sample while the first loan of three is still out, which shows that a reader
    // can have several loans open at once.
    ASSERT_EQ(DDS_StringDataReader_read(reader, &otherData, &otherInfos, 1, DDS_ANY_SAMPLE_STATE,
                                        DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE),
              DDS_RETCODE_OK);
    // The refusal must change nothing: data is still on loan afterwards, and both proper pairs can
    // still be returned below.
    EXPECT_EQ(DDS_StringDataReader_return_loan(reader, &data, &otherInfos), DDS_RETCODE_PRECONDITION_NOT_MET);
    EXPECT_FALSE(DDS_StringSeq_has_ownership(&data));
    EXPECT_EQ(DDS_StringDataReader_return_loan(reader, &otherData, &otherInfos), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_StringDataReader_return_loan(reader, &data, &infos), DDS_RETCODE_OK);
    // The sequences own their (empty) storage again by now, so there is no loan to give back. The
    // repeated return succeeds and does nothing.
    EXPECT_EQ(DDS_StringDataReader_return_loan(reader, &data, &infos), DDS_RETCODE_OK);
    EXPECT_TRUE(DDS_StringSeq_has_ownership(&data) && DDS_SampleInfoSeq_has_ownership(&infos));
    EXPECT_EQ(DDS_StringSeq_get_length(&data), 0);

    // A copy takes no more than its sequence holds whatever negative max_samples it is given: only
    // DDS_LENGTH_UNLIMITED was bounded by the room, and -5 copied all three into a room of one.
    DDS_StringSeq room = DDS_SEQUENCE_INITIALIZER;
    DDS_SampleInfoSeq roomInfos = DDS_SEQUENCE_INITIALIZER;
    // A maximum of 1 selects the copy path, and it is the limit that the negative count below must
    // not get past.
    ASSERT_TRUE(DDS_StringSeq_set_maximum(&room, 1) && DDS_SampleInfoSeq_set_maximum(&roomInfos, 1));
    EXPECT_EQ(DDS_StringDataReader_read(reader, &room, &roomInfos, -5, DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE,
                                        DDS_ANY_INSTANCE_STATE),
              DDS_RETCODE_OK);
    EXPECT_EQ(DDS_StringSeq_get_length(&room), 1);
    // The oldest sample is the one that is kept when there is room for just one.
    EXPECT_STREQ(DDS_StringSeq_get(&room, 0), "one");
    DDS_StringSeq_finalize(&room);
    DDS_SampleInfoSeq_finalize(&roomInfos);

    // Nothing matches: no data, and a sequence left with length 0.
    ASSERT_TRUE(DDS_StringSeq_set_maximum(&data, 4) && DDS_StringSeq_set_length(&data, 2));
    ASSERT_TRUE(DDS_SampleInfoSeq_set_maximum(&infos, 4) && DDS_SampleInfoSeq_set_length(&infos, 2));
    // The three samples are still in the reader, but their instance was never disposed, so the
    // instance state mask filters out every one of them.
    EXPECT_EQ(DDS_StringDataReader_read(reader, &data, &infos, DDS_LENGTH_UNLIMITED, DDS_ANY_SAMPLE_STATE,
                                        DDS_ANY_VIEW_STATE, DDS_NOT_ALIVE_DISPOSED_INSTANCE_STATE),
              DDS_RETCODE_NO_DATA);
    EXPECT_EQ(DDS_StringSeq_get_length(&data), 0);

    char *noBuffer = nullptr;
    DDS_SampleInfo info = {};
    // Samples are available, so the error comes from the missing buffer and not from an empty
    // reader. Note the code: a missing buffer gives ERROR, a missing sequence below gives
    // BAD_PARAMETER.
    EXPECT_EQ(DDS_StringDataReader_read_next_sample(reader, noBuffer, &info), DDS_RETCODE_ERROR);
    EXPECT_EQ(DDS_StringDataReader_take(reader, nullptr, &infos, 1, DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE,
                                        DDS_ANY_INSTANCE_STATE),
              DDS_RETCODE_BAD_PARAMETER);
    EXPECT_EQ(DDS_StringDataReader_return_loan(reader, nullptr, &infos), DDS_RETCODE_BAD_PARAMETER);
    // Locals are released by hand, since TearDown knows only the fixture's own two sequences.
    DDS_StringSeq_finalize(&otherData);
    DDS_SampleInfoSeq_finalize(&otherInfos);
}

// The loan rules hold for information sequences the reader cannot take at face value: one
// never initialized (zero-filled) is initialized with a warning and lent; one the caller unloaned
// by hand still carries the loan's tokens but no loan, so the return fails until the infos are
// lent to it again; a return through a sequence never initialized is refused.
TEST_F(StringDataReaderTest, LoanRulesForInfoSequencesNotInitializedOrUnloanedByHand) {
    ASSERT_NO_FATAL_FAILURE(writeOwn({"one", "two"}));
    DDS_SampleInfoSeq raw;
    // Zero-filled memory is not the same as DDS_SEQUENCE_INITIALIZER; the reader can tell the two
    // apart, and this test depends on that.
    std::memset(&raw, 0, sizeof(raw));
    DDS_StringSeq rawData = DDS_SEQUENCE_INITIALIZER;
    {
        // Opened before the first poll, because the complaint may come from an early poll that
        // finds no data and not from the one that succeeds.
        LogCapture log(&QAVLog_g_maskDds, QAVLog_LEVEL_WARNING);
        ASSERT_TRUE(eventually([&] {
            const DDS_ReturnCode_t result =
                DDS_StringDataReader_read(reader, &rawData, &raw, DDS_LENGTH_UNLIMITED, DDS_ANY_SAMPLE_STATE,
                                          DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE);
            const bool both = result == DDS_RETCODE_OK && DDS_StringSeq_get_length(&rawData) == 2;
            if (result == DDS_RETCODE_OK && !both) {
                EXPECT_EQ(DDS_StringDataReader_return_loan(reader, &rawData, &raw), DDS_RETCODE_OK);
            }
            return both;
        }));
        EXPECT_NE(log.text().find("DDS_SampleInfoSeq_get_length:ERROR: sequence not initialized"),
                  std::string::npos)
            << log.text();
    }
    EXPECT_EQ(DDS_SampleInfoSeq_get_length(&raw), 2);
    EXPECT_FALSE(DDS_SampleInfoSeq_has_ownership(&raw));
    DDS_SampleInfoSeq neverInitialized;
    std::memset(&neverInitialized, 0, sizeof(neverInitialized));
    // Two different refusals are covered in this test: a return through infos that never carried
    // the loan is a failed precondition, while infos unloaned by hand give ERROR further down. The
    // refused return leaves the loan usable, as the proper return that follows shows.
    EXPECT_EQ(DDS_StringDataReader_return_loan(reader, &rawData, &neverInitialized),
              DDS_RETCODE_PRECONDITION_NOT_MET);
    EXPECT_EQ(DDS_StringDataReader_return_loan(reader, &rawData, &raw), DDS_RETCODE_OK);
    EXPECT_TRUE(DDS_SampleInfoSeq_has_ownership(&raw));
    EXPECT_EQ(DDS_SampleInfoSeq_get_maximum(&raw), 0);

    // No polling here: the reads above left both samples in the reader, so a single take must find
    // them.
    ASSERT_EQ(DDS_StringDataReader_take(reader, &data, &infos, DDS_LENGTH_UNLIMITED, DDS_ANY_SAMPLE_STATE,
                                        DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE),
              DDS_RETCODE_OK);
    ASSERT_EQ(DDS_SampleInfoSeq_get_length(&infos), 2);
    // The pointer array has to be saved before the unloan, since the sequence gives it up there
    // and the same array is needed to restore the loan.
    DDS_SampleInfo **lent = DDS_SampleInfoSeq_get_discontiguous_bufferI(&infos);
    ASSERT_TRUE(DDS_SampleInfoSeq_unloan(&infos));
    EXPECT_EQ(DDS_StringDataReader_return_loan(reader, &data, &infos), DDS_RETCODE_ERROR);
    // The failed return is not half done: the strings stay on loan until both sequences can go
    // back together.
    EXPECT_FALSE(DDS_StringSeq_has_ownership(&data));
    // Puts back the saved array with length 2 and maximum 2, as the take had left it. With that
    // the return is accepted.
    ASSERT_TRUE(DDS_SampleInfoSeq_loan_discontiguous(&infos, lent, 2, 2));
    EXPECT_EQ(DDS_StringDataReader_return_loan(reader, &data, &infos), DDS_RETCODE_OK);
    EXPECT_TRUE(DDS_SampleInfoSeq_has_ownership(&infos) && DDS_StringSeq_has_ownership(&data));
    DDS_StringSeq_finalize(&rawData);
    DDS_SampleInfoSeq_finalize(&raw);
    DDS_SampleInfoSeq_finalize(&neverInitialized);
}

// A topic without key has one instance: the handle its samples report selects it, as the nil
// handle does, and no other instance can be named.
TEST_F(StringDataReaderTest, TheHandleASampleReportsSelectsTheKeylessInstance) {
    // Two samples are enough to tell the handles apart by effect: one is taken through the
    // reported handle and the other through the nil handle.
    ASSERT_NO_FATAL_FAILURE(writeOwn({"one", "two"}));
    ASSERT_TRUE(eventually([&] {
        const DDS_ReturnCode_t result =
            DDS_StringDataReader_read(reader, &data, &infos, DDS_LENGTH_UNLIMITED, DDS_ANY_SAMPLE_STATE,
                                      DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE);
        const bool all = result == DDS_RETCODE_OK && DDS_StringSeq_get_length(&data) == 2;
        if (result == DDS_RETCODE_OK && !all) {
            EXPECT_EQ(DDS_StringDataReader_return_loan(reader, &data, &infos), DDS_RETCODE_OK);
        }
        return all;
    }));
    // Copied by value while the loan is out, because the info it is read from goes back to the
    // reader on the next line.
    const DDS_InstanceHandle_t reported = DDS_SampleInfoSeq_get_reference(&infos, 1)->instance_handle;
    ASSERT_EQ(DDS_StringDataReader_return_loan(reader, &data, &infos), DDS_RETCODE_OK);

    // Both samples are found again, since the polling above read them without taking them.
    ASSERT_EQ(
        DDS_StringDataReader_read_instance(reader, &data, &infos, DDS_LENGTH_UNLIMITED, &reported,
                                           DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE),
        DDS_RETCODE_OK);
    EXPECT_EQ(DDS_StringSeq_get_length(&data), 2);
    ASSERT_EQ(DDS_StringDataReader_return_loan(reader, &data, &infos), DDS_RETCODE_OK);
    // A limit of one takes "one" and leaves "two" for the nil handle below. Getting exactly "two"
    // there shows that both handles select the same instance.
    ASSERT_EQ(DDS_StringDataReader_take_instance(reader, &data, &infos, 1, &reported, DDS_ANY_SAMPLE_STATE,
                                                 DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE),
              DDS_RETCODE_OK);
    ASSERT_EQ(DDS_StringSeq_get_length(&data), 1);
    EXPECT_STREQ(DDS_StringSeq_get(&data, 0), "one");
    ASSERT_EQ(DDS_StringDataReader_return_loan(reader, &data, &infos), DDS_RETCODE_OK);
    ASSERT_EQ(
        DDS_StringDataReader_take_instance(reader, &data, &infos, DDS_LENGTH_UNLIMITED, &DDS_HANDLE_NIL,
                                           DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE),
        DDS_RETCODE_OK);
    ASSERT_EQ(DDS_StringSeq_get_length(&data), 1);
    EXPECT_STREQ(DDS_StringSeq_get(&data, 0), "two");
    ASSERT_EQ(DDS_StringDataReader_return_loan(reader, &data, &infos), DDS_RETCODE_OK);

    // Starts from the handle that worked and marks it as valid, which is enough to make it name
    // some other instance. Both samples are gone by now, so BAD_PARAMETER instead of no data also
    // shows that the handle itself is rejected.
    DDS_InstanceHandle_t valid = reported;
    valid.is_valid = 1;
    EXPECT_EQ(
        DDS_StringDataReader_read_instance(reader, &data, &infos, DDS_LENGTH_UNLIMITED, &valid,
                                           DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE),
        DDS_RETCODE_BAD_PARAMETER);
}

}  // namespace
