// Listener forwarding: every callback field of every C record kind reaches the C++ operation of
// the same name with the pointer the application holds for the entity, through the listener
// interface that declares it (the participant listener's virtual bases sit at different offsets,
// so a wrong conversion calls the wrong object); and whatever a listener throws stops in the
// forwarder, is logged, and the middleware goes on.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "dds_c/dds_data_reader.h"
#include "dds_c/dds_data_writer.h"
#include "dds_c/dds_subscriber.h"
#include "dds_cpp/dds_qos.h"
#include "dds_cpp/listener/listener_forwarding.h"
#include "dds_cpp/tests/cpp_entity_fixture.h"
#include "platform/tests/log_capture.h"

namespace {

// One recorded callback. The entity is kept as an untyped address, so two calls are equal only if
// the very same address arrived: a pointer to another base of the same object, at another offset,
// compares unequal.
struct Call {
    std::string name;
    const void *entity;
    bool operator==(const Call &other) const { return name == other.name && entity == other.entity; }
};

bool logged(const LogCapture &log, const std::string &text) {
    return log.text().find(text) != std::string::npos;
}

// GoogleTest prints values through this operator when a comparison fails. It has to live in the
// same namespace as Call, since it is found by argument-dependent lookup.
std::ostream &operator<<(std::ostream &out, const Call &call) {
    return out << call.name << "@" << call.entity;
}

// A marker that is never dereferenced. Being non-null, it tells a value passed through from the
// listener apart from the null of a forwarder whose listener threw.
void *const DATA_REQUEST_RESULT = reinterpret_cast<void *>(0x5a5a);

// One object that is every kind of listener, recording each call (and throwing when asked).
class RecordingListener : public DDSDomainParticipantListener {
public:
    explicit RecordingListener(bool throwing) : throwing_(throwing) {}

    // Returns a copy taken under the lock, so a test can examine the list while a middleware
    // thread is still appending to it.
    std::vector<Call> calls() {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    // Waits, at most for the time given, until count calls have been recorded.
    bool waitForCalls(size_t count, std::chrono::milliseconds limit) {
        // The count is a total since construction, not a number of new calls; a caller that wants
        // one more passes the current size plus one. The result is false if the limit passes
        // first.
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return calls_.size() >= count; });
    }
    // Names the thread of the latest recorded call; before any call it is the default id, which
    // belongs to no thread.
    std::thread::id lastThread() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lastThread_;
    }

    // The callbacks leave their status arguments unnamed: a test checks which operation ran and
    // for which entity, not what the status holds.
    void on_inconsistent_topic(DDSTopic *topic, const DDS_InconsistentTopicStatus &) override {
        record("on_inconsistent_topic", topic);
    }
    void on_offered_deadline_missed(DDSDataWriter *w, const DDS_OfferedDeadlineMissedStatus &) override {
        record("on_offered_deadline_missed", w);
    }
    void on_liveliness_lost(DDSDataWriter *w, const DDS_LivelinessLostStatus &) override {
        record("on_liveliness_lost", w);
    }
    void on_offered_incompatible_qos(DDSDataWriter *w, const DDS_OfferedIncompatibleQosStatus &) override {
        record("on_offered_incompatible_qos", w);
    }
    void on_publication_matched(DDSDataWriter *w, const DDS_PublicationMatchedStatus &) override {
        record("on_publication_matched", w);
    }
    void on_reliable_writer_cache_changed(DDSDataWriter *w,
                                          const DDS_ReliableWriterCacheChangedStatus &) override {
        record("on_reliable_writer_cache_changed", w);
    }
    void on_reliable_reader_activity_changed(DDSDataWriter *w,
                                             const DDS_ReliableReaderActivityChangedStatus &) override {
        record("on_reliable_reader_activity_changed", w);
    }
    void on_destination_unreachable(DDSDataWriter *w, const DDS_InstanceHandle_t &,
                                    const DDS_Locator_t &) override {
        record("on_destination_unreachable", w);
    }
    // In throwing mode record() does not return, so the marker is never handed out and the
    // forwarder has to supply a result of its own.
    void *on_data_request(DDSDataWriter *w, const DDS_Cookie_t &) override {
        record("on_data_request", w);
        return DATA_REQUEST_RESULT;
    }
    void on_data_return(DDSDataWriter *w, void *, const DDS_Cookie_t &) override {
        record("on_data_return", w);
    }
    void on_sample_removed(DDSDataWriter *w, const DDS_Cookie_t &) override {
        record("on_sample_removed", w);
    }
    void on_instance_replaced(DDSDataWriter *w, const DDS_InstanceHandle_t &) override {
        record("on_instance_replaced", w);
    }
    void on_requested_deadline_missed(DDSDataReader *r, const DDS_RequestedDeadlineMissedStatus &) override {
        record("on_requested_deadline_missed", r);
    }
    void on_liveliness_changed(DDSDataReader *r, const DDS_LivelinessChangedStatus &) override {
        record("on_liveliness_changed", r);
    }
    void on_requested_incompatible_qos(DDSDataReader *r,
                                       const DDS_RequestedIncompatibleQosStatus &) override {
        record("on_requested_incompatible_qos", r);
    }
    void on_sample_rejected(DDSDataReader *r, const DDS_SampleRejectedStatus &) override {
        record("on_sample_rejected", r);
    }
    void on_data_available(DDSDataReader *r) override { record("on_data_available", r); }
    void on_sample_lost(DDSDataReader *r, const DDS_SampleLostStatus &) override {
        record("on_sample_lost", r);
    }
    void on_subscription_matched(DDSDataReader *r, const DDS_SubscriptionMatchedStatus &) override {
        record("on_subscription_matched", r);
    }
    void on_data_on_readers(DDSSubscriber *s) override { record("on_data_on_readers", s); }

private:
    // Stores the call first and throws last, so a throwing listener still leaves a full account of
    // what reached it. The inner block ends the lock before waiters are notified.
    void record(const char *name, const void *entity) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            calls_.push_back({name, entity});
            lastThread_ = std::this_thread::get_id();
        }
        // Notifying must come before the throw, which would skip it and leave waiters to run into
        // their time limit. With the mutex already released, a woken waiter can take it at once.
        changed_.notify_all();
        if (throwing_) {
            throw std::runtime_error("boom");
        }
    }

    // Set at construction and not changed afterwards, so it is read without the lock.
    bool throwing_;
    // Guards calls_ and lastThread_, which middleware threads write while the test thread reads.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Call> calls_;
    std::thread::id lastThread_;
};

// The entities a record's callbacks name, with the pointers the application holds for them.
struct Entities {
    // Members come in pairs: the C pointer is what a test passes into a callback, and the untyped
    // one is the address the listener has to receive in return.
    DDS_Topic *cTopic;
    const void *topic;
    DDS_DataWriter *cWriter;
    const void *writer;
    DDS_DataReader *cReader;
    const void *reader;
    DDS_Subscriber *cSubscriber;
    const void *subscriber;
};

// Calls every field the way the C layer does; each call must come back normally. Returns what
// on_data_request returned (null when the record has no writer part).
void *callTopicFields(const DDS_TopicListener &r, const Entities &e) {
    // A zeroed status is enough, because the recording listener ignores its contents.
    DDS_InconsistentTopicStatus status{};
    EXPECT_NO_THROW(r.on_inconsistent_topic(r.listener_data, e.cTopic, &status));
    return nullptr;
}

// The fields are called in the same order in which writerCalls lists them; the recorded and
// expected vectors are compared element by element, so a new callback has to go to the same
// position in both.
void *callWriterFields(const DDS_DataWriterListener &r, const Entities &e) {
    void *d = r.listener_data;
    DDS_OfferedDeadlineMissedStatus deadline{};
    DDS_OfferedIncompatibleQosStatus incompatible{};
    DDS_LivelinessLostStatus liveliness{};
    DDS_PublicationMatchedStatus matched{};
    DDS_ReliableWriterCacheChangedStatus cache{};
    DDS_ReliableReaderActivityChangedStatus activity{};
    DDS_InstanceHandle_t handle{};
    DDS_Locator_t locator{};
    DDS_Cookie_t cookie{};
    // Starts as null so that the function has a defined result even if the call that assigns it
    // were to let an exception out.
    void *result = nullptr;
    EXPECT_NO_THROW(r.on_offered_deadline_missed(d, e.cWriter, &deadline));
    EXPECT_NO_THROW(r.on_offered_incompatible_qos(d, e.cWriter, &incompatible));
    EXPECT_NO_THROW(r.on_liveliness_lost(d, e.cWriter, &liveliness));
    EXPECT_NO_THROW(r.on_publication_matched(d, e.cWriter, &matched));
    EXPECT_NO_THROW(r.on_reliable_writer_cache_changed(d, e.cWriter, &cache));
    EXPECT_NO_THROW(r.on_reliable_reader_activity_changed(d, e.cWriter, &activity));
    EXPECT_NO_THROW(r.on_destination_unreachable(d, e.cWriter, &handle, &locator));
    EXPECT_NO_THROW(result = r.on_data_request(d, e.cWriter, &cookie));
    // No sample was really lent, so null stands in for it; the listener does not look at it.
    EXPECT_NO_THROW(r.on_data_return(d, e.cWriter, nullptr, &cookie));
    EXPECT_NO_THROW(r.on_sample_removed(d, e.cWriter, &cookie));
    EXPECT_NO_THROW(r.on_instance_replaced(d, e.cWriter, &handle));
    return result;
}

// Makes seven calls, in the order of readerCalls. There is no value to hand back from a reader,
// hence the null result.
void *callReaderFields(const DDS_DataReaderListener &r, const Entities &e) {
    void *d = r.listener_data;
    DDS_RequestedDeadlineMissedStatus deadline{};
    DDS_RequestedIncompatibleQosStatus incompatible{};
    DDS_SampleRejectedStatus rejected{};
    DDS_LivelinessChangedStatus liveliness{};
    DDS_SubscriptionMatchedStatus matched{};
    DDS_SampleLostStatus lost{};
    EXPECT_NO_THROW(r.on_requested_deadline_missed(d, e.cReader, &deadline));
    EXPECT_NO_THROW(r.on_requested_incompatible_qos(d, e.cReader, &incompatible));
    EXPECT_NO_THROW(r.on_sample_rejected(d, e.cReader, &rejected));
    EXPECT_NO_THROW(r.on_liveliness_changed(d, e.cReader, &liveliness));
    EXPECT_NO_THROW(r.on_data_available(d, e.cReader));
    EXPECT_NO_THROW(r.on_subscription_matched(d, e.cReader, &matched));
    EXPECT_NO_THROW(r.on_sample_lost(d, e.cReader, &lost));
    return nullptr;
}

// The subscriber's record holds a reader record inside it and has its listener_data there, so the
// last call takes the pointer from the nested part.
void *callSubscriberFields(const DDS_SubscriberListener &r, const Entities &e) {
    callReaderFields(r.as_datareaderlistener, e);
    EXPECT_NO_THROW(r.on_data_on_readers(r.as_datareaderlistener.listener_data, e.cSubscriber));
    return nullptr;
}

// The participant's record nests a topic, a publisher and a subscriber part, each carrying its own
// listener_data. Calling through every part checks that each of those pointers was set for the
// interface its forwarders expect. Only the writer part can produce a result.
void *callParticipantFields(const DDS_DomainParticipantListener &r, const Entities &e) {
    callTopicFields(r.as_topiclistener, e);
    void *result = callWriterFields(r.as_publisherlistener, e);
    callSubscriberFields(r.as_subscriberlistener, e);
    return result;
}

std::vector<Call> topicCalls(const Entities &e) {
    return {{"on_inconsistent_topic", e.topic}};
}

// Eleven names, all with the writer's address. The publisher kind shares this list, as its record
// has the same fields.
std::vector<Call> writerCalls(const Entities &e) {
    std::vector<Call> calls;
    for (const char *name :
         {"on_offered_deadline_missed", "on_offered_incompatible_qos", "on_liveliness_lost",
          "on_publication_matched", "on_reliable_writer_cache_changed", "on_reliable_reader_activity_changed",
          "on_destination_unreachable", "on_data_request", "on_data_return", "on_sample_removed",
          "on_instance_replaced"}) {
        calls.push_back({name, e.writer});
    }
    return calls;
}

std::vector<Call> readerCalls(const Entities &e) {
    std::vector<Call> calls;
    for (const char *name :
         {"on_requested_deadline_missed", "on_requested_incompatible_qos", "on_sample_rejected",
          "on_liveliness_changed", "on_data_available", "on_subscription_matched", "on_sample_lost"}) {
        calls.push_back({name, e.reader});
    }
    return calls;
}

// The seven reader calls followed by the subscriber's own, eight in all, matching the order in
// callSubscriberFields.
std::vector<Call> subscriberCalls(const Entities &e) {
    std::vector<Call> calls = readerCalls(e);
    calls.push_back({"on_data_on_readers", e.subscriber});
    return calls;
}

// Joins the parts in the order callParticipantFields calls them: 1 topic call, 11 writer calls and
// 8 subscriber calls, 20 in total.
std::vector<Call> participantCalls(const Entities &e) {
    std::vector<Call> calls = topicCalls(e);
    for (const auto &part : {writerCalls(e), subscriberCalls(e)}) {
        calls.insert(calls.end(), part.begin(), part.end());
    }
    return calls;
}

// One record kind: fill its record from the listener, call every field, list what must arrive.
struct RecordKind {
    // Shown by SCOPED_TRACE, so a failure inside the shared loop says which kind it belongs to.
    const char *name;
    void *(*fillAndCall)(RecordingListener &listener, const Entities &e);
    std::vector<Call> (*expected)(const Entities &e);
    // True for kinds with a writer part, where the marker must come back; for the others the
    // result has to be null.
    bool hasDataRequest;
};

// Fills a record of one kind from the listener the way its installer does, then calls its fields.
template <class Record, class Listener, void (*Fill)(Record &, Listener *),
          void *(*CallFields)(const Record &, const Entities &)>
void *fillAndCall(RecordingListener &listener, const Entities &e) {
    // The record gets no initializer here, so each callback that CallFields invokes must have been
    // set by Fill.
    Record record;
    // The address converts implicitly to a pointer to the Listener base. That conversion may move
    // the address to the base's place within the object, and the forwarders must later undo it
    // with the same type.
    Fill(record, &listener);
    return CallFields(record, e);
}

// The publisher row can reuse callWriterFields because the two C record names denote one type: a
// function pointer given as a template argument has to match the parameter type exactly. A new
// record kind needs a row here to be covered by both tests that loop over the table.
const RecordKind RECORD_KINDS[] = {
    {"topic",
     fillAndCall<DDS_TopicListener, DDSTopicListener, DDSTopicListener_to_c_listenerI, callTopicFields>,
     topicCalls, false},
    {"data writer",
     fillAndCall<DDS_DataWriterListener, DDSDataWriterListener, DDSDataWriterListener_to_c_listenerI,
                 callWriterFields>,
     writerCalls, true},
    {"publisher",
     fillAndCall<DDS_PublisherListener, DDSPublisherListener, DDSPublisherListener_to_c_listenerI,
                 callWriterFields>,
     writerCalls, true},
    {"data reader",
     fillAndCall<DDS_DataReaderListener, DDSDataReaderListener, DDSDataReaderListener_to_c_listenerI,
                 callReaderFields>,
     readerCalls, false},
    {"subscriber",
     fillAndCall<DDS_SubscriberListener, DDSSubscriberListener, DDSSubscriberListener_to_c_listenerI,
                 callSubscriberFields>,
     subscriberCalls, false},
    {"participant",
     fillAndCall<DDS_DomainParticipantListener, DDSDomainParticipantListener,
                 DDSDomainParticipantListener_to_c_listenerI, callParticipantFields>,
     participantCalls, true},
};

// Adds one topic, writer and reader to the base fixture, and stores for each the C pointer next to
// the address the application would hold.
class ListenerForwarding : public cpptest::CppEntityTest {
protected:
    void SetUp() override {
        CppEntityTest::SetUp();
        // A skip or fatal failure in the base SetUp only returns from that function, so it has to
        // be checked here before its participant is used.
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        DDSTopic_impl *topic = createTopic("Square");
        ASSERT_NE(topic, nullptr);
        DDSDataWriter_impl *writer = createWriter(topic);
        ASSERT_NE(writer, nullptr);
        DDSDataReader_impl *reader =
            createReader(DDS_Topic_as_topicdescription(topic->get_c_topicI()), DDS_DATAREADER_QOS_DEFAULT);
        ASSERT_NE(reader, nullptr);
        // Each wrapper is cast to its interface type before it becomes an untyped address.
        // Converting the implementation pointer directly would keep the implementation's address,
        // which need not be that of the interface.
        entities = {topic->get_c_topicI(),
                    static_cast<DDSTopic *>(topic),
                    writer->get_c_datawriterI(),
                    static_cast<DDSDataWriter *>(writer),
                    reader->get_c_datareaderI(),
                    static_cast<DDSDataReader *>(reader),
                    subscriber,
                    static_cast<DDSSubscriber *>(static_cast<DDSSubscriber_impl *>(
                        DDS_Entity_get_user_objectI(DDS_Subscriber_as_entity(subscriber))))};
    }

    Entities entities{};
};

TEST_F(ListenerForwarding, EveryFieldOfEveryRecordReachesItsOperationWithTheApplicationsPointer) {
    for (const RecordKind &kind : RECORD_KINDS) {
        SCOPED_TRACE(kind.name);
        // A fresh listener for each kind starts with an empty list, so calls from the previous
        // kind cannot mix in.
        RecordingListener listener(false);
        void *requested = kind.fillAndCall(listener, entities);
        // Equality covers the names, the addresses, the order and the count, so a callback that is
        // missing, doubled or routed to the wrong operation fails here.
        EXPECT_EQ(listener.calls(), kind.expected(entities));
        EXPECT_EQ(requested, kind.hasDataRequest ? DATA_REQUEST_RESULT : nullptr);
    }
}

TEST_F(ListenerForwarding, WhatAListenerThrowsStopsInTheForwarderAndIsLogged) {
    for (const RecordKind &kind : RECORD_KINDS) {
        SCOPED_TRACE(kind.name);
        // Capturing anew for each kind keeps a message logged for an earlier kind from satisfying
        // the search, since several kinds share callback names.
        LogCapture log(&QAVLog_g_maskDds);
        RecordingListener listener(true);
        EXPECT_EQ(kind.fillAndCall(listener, entities), nullptr) << "on_data_request threw: no sample";
        std::vector<Call> calls = listener.calls();
        EXPECT_EQ(calls, kind.expected(entities)) << "every callback after a throw still runs";
        for (const Call &call : calls) {
            // The text ends with the exception's own what() string, so this also shows that the
            // message of the thrown object reaches the log.
            EXPECT_TRUE(
                logged(log, "DDSListener_forward:!listener " + call.name + " threw an exception: boom"))
                << call.name << "\n"
                << log.text();
        }
    }
}

// A writer's set_listener installs every callback, as creation does: the C layer refuses a mask
// naming destination-unreachable or sample-removed with those callbacks empty, so a listener set
// for every status would otherwise be refused.
TEST_F(ListenerForwarding, AWritersSetListenerTakesEveryStatusAndInstallsEveryCallback) {
    // The address was stored from a DDSDataWriter pointer, so casting back to exactly that type is
    // valid; the const came only from the way Entities stores it.
    auto *writer = const_cast<DDSDataWriter *>(static_cast<const DDSDataWriter *>(entities.writer));
    RecordingListener listener(false);
    ASSERT_EQ(writer->set_listener(&listener, DDS_STATUS_MASK_ALL), DDS_RETCODE_OK);
    // The application gets its own C++ object back, not the C record made from it.
    EXPECT_EQ(writer->get_listener(), &listener);
    // Reading the installed record from the C layer shows what was really set there, beyond the
    // success code.
    DDS_DataWriterListener installed = DDS_DataWriterListener_INITIALIZER;
    ASSERT_EQ(DDS_DataWriter_get_listenerX(entities.cWriter, &installed), DDS_RETCODE_OK);
    EXPECT_NE(installed.on_destination_unreachable, nullptr);
    EXPECT_NE(installed.on_data_request, nullptr);
    EXPECT_NE(installed.on_data_return, nullptr);
    EXPECT_NE(installed.on_sample_removed, nullptr);
    EXPECT_NE(installed.on_instance_replaced, nullptr);
    // The listener is a local object while the writer lives until the fixture is torn down, so it
    // has to be taken off before it goes out of scope.
    EXPECT_EQ(writer->set_listener(nullptr, 0), DDS_RETCODE_OK);
}

// A participant that leaves its writers no room for a wrapper: a writer is named as null.
TEST_F(ListenerForwarding, AnEntityWithoutRoomForAWrapperIsNamedAsNull) {
    // Starting from the fixture's QoS keeps everything the same except the writers' room for a
    // wrapper.
    DDS::DomainParticipantQos plainQos(qos);
    plainQos.user_object.data_writer_user_object = {0, 8};
    DDS_DomainParticipant *plain = DDS_DomainParticipantFactory_create_participant(
        factory, cpptest::CPP_ENTITY_DOMAIN, &plainQos, nullptr, 0);
    ASSERT_NE(plain, nullptr);
    // A failing ASSERT returns from the test early, and the destructor still cleans up then.
    // Contained entities go first, because DDS refuses to delete a participant that still has
    // some.
    struct PlainGuard {
        DDS_DomainParticipantFactory *factory;
        DDS_DomainParticipant *participant;
        ~PlainGuard() {
            EXPECT_EQ(DDS_DomainParticipant_delete_contained_entities(participant), DDS_RETCODE_OK);
            EXPECT_EQ(DDS_DomainParticipantFactory_delete_participant(factory, participant), DDS_RETCODE_OK);
        }
    } guard{factory, plain};
    ASSERT_EQ(DDS_StringTypeSupport_register_type(plain, cpptest::STRING_TYPE), DDS_RETCODE_OK);
    DDS_Topic *topic = DDS_DomainParticipant_create_topic(plain, "Square", cpptest::STRING_TYPE,
                                                          DDS_TOPIC_QOS_DEFAULT, nullptr, 0);
    ASSERT_NE(topic, nullptr);
    DDS_Publisher *publisher =
        DDS_DomainParticipant_create_publisher(plain, DDS_PUBLISHER_QOS_DEFAULT, nullptr, 0);
    ASSERT_NE(publisher, nullptr);
    DDS_DataWriter *writer =
        DDS_Publisher_create_datawriter(publisher, topic, DDS_DATAWRITER_QOS_DEFAULT, nullptr, 0);
    ASSERT_NE(writer, nullptr);

    RecordingListener listener(false);
    // This record is not installed on the writer; its callback is called directly with the C
    // writer, so the result does not depend on discovery or timing.
    DDS_DataWriterListener record;
    DDSDataWriterListener_to_c_listenerI(record, &listener);
    DDS_PublicationMatchedStatus status{};
    record.on_publication_matched(record.listener_data, writer, &status);
    // The listener is still called, just with null for the entity. The extra parentheses keep the
    // macro from splitting its arguments at the comma inside the braces.
    EXPECT_EQ(listener.calls(), (std::vector<Call>{{"on_publication_matched", nullptr}}));
}

// On the middleware's own threads: a reader's listener installed through its record hears every
// sample, with the reader pointer the application holds, even after it threw on the first.
TEST_F(ListenerForwarding, AReaderListenerThatThrowsOnAReceiveThreadKeepsHearingSamples) {
    // Another topic name than the "Square" of SetUp keeps the fixture's own writer and reader from
    // matching these endpoints.
    DDSTopic_impl *topic = createTopic("Circle");
    ASSERT_NE(topic, nullptr);
    DDSDataWriter_impl *writer = createWriter(topic);
    ASSERT_NE(writer, nullptr);
    DDSDataReader_impl *reader =
        createReader(DDS_Topic_as_topicdescription(topic->get_c_topicI()), DDS_DATAREADER_QOS_DEFAULT);
    ASSERT_NE(reader, nullptr);

    LogCapture log(&QAVLog_g_maskDds);
    RecordingListener listener(true);
    DDS_DataReaderListener record;
    DDSDataReaderListener_to_c_listenerI(record, &listener);
    ASSERT_EQ(DDS_DataReader_set_listener(reader->get_c_datareaderI(), &record, DDS_DATA_AVAILABLE_STATUS),
              DDS_RETCODE_OK);

    // Until two samples have been heard: the first may go out before the writer has matched.
    for (int attempt = 0; attempt < 200 && listener.calls().size() < 2; ++attempt) {
        // DDS_String is a plain char pointer, so the text sits in a writable array. What is
        // written is the address of that pointer, not the characters.
        char text[] = "sample";
        DDS_String sample = text;
        ASSERT_EQ(writer->write_untyped(&sample, DDS_HANDLE_NIL), DDS_RETCODE_OK);
        // Waits up to 100 ms for one more call. The result is ignored because the loop condition
        // counts again; with 200 attempts the waits add up to about 20 seconds at most.
        listener.waitForCalls(listener.calls().size() + 1, std::chrono::milliseconds(100));
    }
    // Stops the test before the next line indexes the second element of a list that may be
    // shorter.
    ASSERT_GE(listener.calls().size(), 2u);
    // The first call threw, so a second one with the right pointer proves that the reader kept its
    // listener.
    EXPECT_EQ(listener.calls()[1], (Call{"on_data_available", static_cast<DDSDataReader *>(reader)}));
    // Shows that the callback ran outside the test's thread, where an exception that escaped would
    // have no test code above it to catch it.
    EXPECT_NE(listener.lastThread(), std::this_thread::get_id());
    EXPECT_TRUE(logged(log, "DDSListener_forward:!listener on_data_available threw an exception: boom"));
    // Removes the listener while it still exists: it is local to this test, whereas the reader
    // lasts until the fixture is torn down.
    EXPECT_EQ(DDS_DataReader_set_listener(reader->get_c_datareaderI(), nullptr, 0), DDS_RETCODE_OK);
}

}  // namespace
