// Content-filtered topics made through the C++ layer, and a filter written in C++ that the C layer
// compiles and evaluates through the bridge.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dds_c/dds_content_filtered_topic.h"
#include "dds_c/dds_data_writer.h"
#include "dds_c/subscription/data_reader_impl.h"
#include "dds_cpp/dds_qos.h"
#include "dds_cpp/listener/listener_forwarding.h"
#include "dds_cpp/tests/cpp_entity_fixture.h"

namespace {

// Fills the sequence with duplicates made by DDS_String_dup, so it holds strings from the DDS
// allocator and not pointers to the literals. An empty list leaves the length at 0 and the loop
// does nothing. The check is an EXPECT because a fatal assertion cannot be used in a function that
// returns a value.
DDS::StringSeq parameters(std::initializer_list<const char *> values) {
    DDS::StringSeq seq;
    EXPECT_TRUE(
        seq.ensure_length(static_cast<DDS_Long>(values.size()), static_cast<DDS_Long>(values.size())));
    DDS_Long i = 0;
    for (const char *value : values) {
        seq.set_element(i++, DDS_String_dup(value));
    }
    return seq;
}

using CppContentFilteredTopic = cpptest::CppEntityTest;

TEST_F(CppContentFilteredTopic, IsMadeInItsCObjectSeesItsRelatedTopicAndIsDeletedWithIt) {
    DDSTopic_impl *topic = createTopic("Square");
    ASSERT_NE(topic, nullptr);
    DDSContentFilteredTopic_impl *filtered = DDSContentFilteredTopic_impl::createI(
        participant, "Inside", topic, "value > %0", parameters({"'M'"}));
    ASSERT_NE(filtered, nullptr);
    DDS_ContentFilteredTopic *c_filtered = filtered->get_c_content_filtered_topicI();
    // The wrapper has more than one base, so its address depends on the type it is seen through.
    // The C object must hold the DDSTopicDescription_impl address, hence the cast to that base
    // before the cast to void *.
    EXPECT_EQ(DDS_ContentFilteredTopic_as_topicdescription(c_filtered)->user_object,
              static_cast<void *>(static_cast<DDSTopicDescription_impl *>(filtered)));

    DDSContentFilteredTopic *application = static_cast<DDSContentFilteredTopic *>(filtered);
    EXPECT_EQ(filtered->get_topic_descriptionI(), static_cast<DDSTopicDescription *>(application));
    EXPECT_EQ(application->get_related_topic(), static_cast<DDSTopic *>(topic));
    EXPECT_STREQ(application->get_name(), "Inside");
    EXPECT_STREQ(application->get_type_name(), cpptest::STRING_TYPE);
    EXPECT_STREQ(application->get_filter_expression(), "value > %0");

    // The quotes are part of the parameter: %0 stood for 'M' and now stands for 'Q', and the value
    // reads back with its quotes.
    ASSERT_EQ(application->set_expression_parameters(parameters({"'Q'"})), DDS_RETCODE_OK);
    DDS::StringSeq read;
    ASSERT_EQ(application->get_expression_parameters(read), DDS_RETCODE_OK);
    ASSERT_EQ(read.length, 1);
    EXPECT_STREQ(read[0], "'Q'");

    // The expression lacks its right operand, so creation must fail with null and not hand back a
    // half-made topic.
    EXPECT_EQ(DDSContentFilteredTopic_impl::createI(participant, "Broken", topic, "value >", parameters({})),
              nullptr);
    EXPECT_EQ(DDSContentFilteredTopic_impl::deleteI(participant, filtered), DDS_RETCODE_OK);
    // The lookup by name proves that the C object went too, not just the wrapper.
    EXPECT_EQ(DDS_DomainParticipant_lookup_topicdescription(participant, "Inside"), nullptr);
}

TEST_F(CppContentFilteredTopic, NoMultitopicIsMade) {
    EXPECT_EQ(DDSMultiTopic_impl::createI(participant, "Joined", cpptest::STRING_TYPE, "SELECT * FROM Square",
                                          parameters({})),
              nullptr);
}

// Passes the strings that begin with the expression; remembers the threads it evaluated on.
class PrefixFilter : public DDSContentFilter {
public:
    // The expression is copied to the heap because the compiled form must outlive this call. That
    // copy comes back as compile_data in evaluate and is freed in finalize.
    DDS_ReturnCode_t compile(void **new_compile_data, const char *expression, const DDS_StringSeq &,
                             const DDS_TypeCode *, const char *type_class_name, void *) override {
        // A null name becomes empty, since a std::string cannot be assigned from null.
        typeClassName = type_class_name == nullptr ? "" : type_class_name;
        *new_compile_data = new std::string(expression);
        return DDS_RETCODE_OK;
    }
    DDS_Boolean evaluate(void *compile_data, const void *sample) override {
        const std::string &prefix = *static_cast<std::string *>(compile_data);
        // A string sample is passed as the address of a char pointer, the same form the test hands
        // to the writer, so one dereference gives the text.
        const char *text = *static_cast<const DDS_String *>(sample);
        std::lock_guard<std::mutex> lock(mutex);
        threads.insert(std::this_thread::get_id());
        ++evaluated;
        // The comparison stops at the prefix's length: with "keep", "keep-3" matches on its first
        // four characters and "drop-3" does not. A text shorter than the prefix differs at its
        // terminator, and an empty prefix passes everything.
        return std::strncmp(text, prefix.c_str(), prefix.size()) == 0;
    }
    void finalize(void *compile_data) override { delete static_cast<std::string *>(compile_data); }

    // Guards threads and evaluated, which evaluate changes on the middleware's threads while the
    // test reads them.
    std::mutex mutex;
    std::set<std::thread::id> threads;
    int evaluated = 0;
    std::string typeClassName;
};

// Wakes the test when samples arrive.
class ArrivalListener : public DDSDataReaderListener {
public:
    // Counting arrivals, and not just notifying, keeps one that comes before the test starts to
    // wait. The lock is released before the notification so the woken thread can take it at once.
    void on_data_available(DDSDataReader *) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++arrivals_;
        }
        arrived_.notify_all();
    }
    // Waits, at most for the time given, for an arrival after the last one seen.
    void waitForArrival(std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(mutex_);
        // With arrivals_ at 3 and seen_ at 1 this returns at once, and seen_ becomes 3. Several
        // arrivals thus end a single wait, so the caller must drain the reader afterwards. A
        // timeout is not reported.
        arrived_.wait_for(lock, limit, [&] { return arrivals_ > seen_; });
        seen_ = arrivals_;
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    int arrivals_ = 0;
    int seen_ = 0;
};

// The writer is another participant's, which knows nothing of the filter and sends every sample:
// the reader's participant evaluates on its receive thread.
// The filter and the listener outlive the participant, which may call them until it is deleted.
class CppFilterExchange : public cpptest::CppEntityTest {
protected:
    // Deleting a participant does not yet free the record of a filter class still registered.
    void TearDown() override {
        // The filtered topic must go before the filter it uses is unregistered, and both before
        // the base class deletes the participant. The base repeats the deletion of contained
        // entities, which must also succeed on an emptied participant. After a skipped SetUp the
        // participant is null.
        if (participant != nullptr) {
            EXPECT_EQ(DDS_DomainParticipant_delete_contained_entities(participant), DDS_RETCODE_OK);
            DDS_DomainParticipant_unregister_contentfilter(participant, "Prefix");
        }
        CppEntityTest::TearDown();
    }

    // These are fixture members because locals of the test body would be destroyed before TearDown
    // deletes the participant.
    PrefixFilter filter;
    ArrivalListener arrivals;
};

TEST_F(CppFilterExchange, AFilterWrittenInCppFiltersOnTheMiddlewaresThreads) {
    // The C layer knows just the three functions and a pointer; the pointer leads the forwarding
    // functions back to the C++ filter. Registration must precede the creation of the filtered
    // topic, which finds the filter by its name.
    const DDS_ContentFilter bridge = {DDSContentFilter_forward_compileI, DDSContentFilter_forward_evaluateI,
                                      DDSContentFilter_forward_finalizeI, &filter};
    ASSERT_EQ(DDS_DomainParticipant_register_contentfilter(participant, "Prefix", &bridge), DDS_RETCODE_OK);
    DDSTopic_impl *topic = createTopic("Square");
    ASSERT_NE(topic, nullptr);
    DDSContentFilteredTopic_impl *filtered = DDSContentFilteredTopic_impl::create_with_filterI(
        participant, "KeepOnly", topic, "keep", parameters({}), "Prefix");
    ASSERT_NE(filtered, nullptr);
    // Creating the topic has already run compile, with "keep" as its expression, so the type name
    // is recorded by now.
    EXPECT_EQ(filter.typeClassName, DDS_StringTypeSupport_get_type_name());
    DDS::DataReaderQos readerQos;
    ASSERT_EQ(DDS_DomainParticipant_get_default_datareader_qos(participant, &readerQos), DDS_RETCODE_OK);
    // Reliable delivery with all history keeps a sample from being lost or replaced by a newer one
    // before the test takes it.
    readerQos.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
    readerQos.history.kind = DDS_KEEP_ALL_HISTORY_QOS;
    // The reader is made on the filtered description; one made on the plain topic would bypass the
    // filter.
    DDSDataReader_impl *reader = createReader(
        DDS_ContentFilteredTopic_as_topicdescription(filtered->get_c_content_filtered_topicI()), &readerQos);
    ASSERT_NE(reader, nullptr);

    DDS_DataReaderListener record;
    DDSDataReaderListener_to_c_listenerI(record, &arrivals);
    ASSERT_EQ(DDS_DataReader_set_listener(reader->get_c_datareaderI(), &record, DDS_DATA_AVAILABLE_STATUS),
              DDS_RETCODE_OK);

    DDS_DomainParticipant *other = DDS_DomainParticipantFactory_create_participant(
        factory, cpptest::CPP_ENTITY_DOMAIN, &qos, nullptr, 0);
    ASSERT_NE(other, nullptr);
    // Deletes the second participant on every way out of the test, including a failed ASSERT, and
    // before TearDown finishes the factory.
    struct OtherGuard {
        DDS_DomainParticipantFactory *factory;
        DDS_DomainParticipant *participant;
        ~OtherGuard() {
            EXPECT_EQ(DDS_DomainParticipant_delete_contained_entities(participant), DDS_RETCODE_OK);
            EXPECT_EQ(DDS_DomainParticipantFactory_delete_participant(factory, participant), DDS_RETCODE_OK);
        }
    } otherGuard{factory, other};
    ASSERT_EQ(DDS_StringTypeSupport_register_type(other, cpptest::STRING_TYPE), DDS_RETCODE_OK);
    DDS_Topic *otherTopic = DDS_DomainParticipant_create_topic(other, "Square", cpptest::STRING_TYPE,
                                                               DDS_TOPIC_QOS_DEFAULT, nullptr, 0);
    ASSERT_NE(otherTopic, nullptr);
    DDS_Publisher *publisher =
        DDS_DomainParticipant_create_publisher(other, DDS_PUBLISHER_QOS_DEFAULT, nullptr, 0);
    ASSERT_NE(publisher, nullptr);
    DDS_DataWriter *writer =
        DDS_Publisher_create_datawriter(publisher, otherTopic, DDS_DATAWRITER_QOS_DEFAULT, nullptr, 0);
    ASSERT_NE(writer, nullptr);

    std::vector<std::string> received;
    // The buffer is reused for each sample, so the text is copied into received. Samples without
    // valid data carry a state change and leave no text to keep.
    auto takeAll = [&] {
        char buffer[2048];
        DDS_String sample = buffer;
        DDS_SampleInfo info{};
        while (reader->read_or_take_next_sample_untyped(&sample, info, DDS_BOOLEAN_TRUE) == DDS_RETCODE_OK) {
            if (info.valid_data) {
                received.push_back(buffer);
            }
        }
    };
    // Discovery takes time and early writes may find no matched reader, so pairs are repeated
    // until one gets through, waiting at most 200 times 100 ms, or 20 seconds.
    for (int round = 0; round < 200 && received.empty(); ++round) {
        for (const std::string &text : {"drop-" + std::to_string(round), "keep-" + std::to_string(round)}) {
            DDS_String sample = const_cast<char *>(text.c_str());
            ASSERT_EQ(DDS_DataWriter_write_untyped(writer, &sample, &DDS_HANDLE_NIL), DDS_RETCODE_OK);
        }
        arrivals.waitForArrival(std::chrono::milliseconds(100));
        takeAll();
    }
    ASSERT_FALSE(received.empty());
    // The first pair may have reached the reader before it knew the writer (the drop then never
    // reaches the filter): once both sides are matched, one more pair shows both evaluated.
    const int evaluatedBefore = [&] {
        // The lock covers just this read; held any longer, it would block evaluate while the last
        // pair is being delivered.
        std::lock_guard<std::mutex> lock(filter.mutex);
        return filter.evaluated;
    }();
    for (const std::string &text : {std::string("drop-last"), std::string("keep-last")}) {
        DDS_String sample = const_cast<char *>(text.c_str());
        ASSERT_EQ(DDS_DataWriter_write_untyped(writer, &sample, &DDS_HANDLE_NIL), DDS_RETCODE_OK);
    }
    // The earlier check that received is not empty is what allows back() here. As drop-last is
    // written first by the same writer, the arrival of keep-last means its turn has passed.
    for (int wait = 0; wait < 100 && received.back() != "keep-last"; ++wait) {
        arrivals.waitForArrival(std::chrono::milliseconds(100));
        takeAll();
    }
    ASSERT_EQ(received.back(), "keep-last");
    for (const std::string &text : received) {
        // Searching backwards from position 0 can match at the start alone: "keep-7" gives 0,
        // "drop-7" gives npos.
        EXPECT_EQ(text.rfind("keep-", 0), 0u) << text;
    }
    // Declared after otherGuard, the lock is released before the guard deletes the other
    // participant.
    std::lock_guard<std::mutex> lock(filter.mutex);
    // If 3 samples were evaluated before the last pair, at least 5 must be now.
    EXPECT_GE(filter.evaluated - evaluatedBefore, 2) << "the dropped sample was evaluated too";
    // The test thread wrote and took the samples, yet must not have evaluated one.
    EXPECT_EQ(filter.threads.count(std::this_thread::get_id()), 0u);
}

}  // namespace
