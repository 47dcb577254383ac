// Subscribers and data readers through the C API: creation and its refusals, the listener mask
// check, and ShapeType samples from another vendor's writer (the Cyclone DDS shape peer, a child
// process) read and taken on loan and by copy, with the loan protocol's refusals.
//
// The peer needs sockets: those tests run only inside scripts/netns and skip when the peer was not
// built.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dds_c/dds_builtin_participant.h"
#include "dds_c/dds_builtin_publication.h"
#include "dds_c/dds_builtin_types.h"
#include "dds_c/dds_data_reader.h"
#include "dds_c/dds_domain_participant.h"
#include "dds_c/dds_domain_participant_factory.h"
#include "dds_c/dds_property.h"
#include "dds_c/dds_string.h"
#include "dds_c/entity/topic_impl.h"
#include "dds_c/participant/participant_factory_internal.h"
#include "dds_c/participant/participant_globals.h"
#include "dds_c/participant/participant_impl.h"
#include "dds_c/tests/inline_shape_typecode.h"
#include "dds_c/tests/support/sql_filter_types.h"
#include "disc/tests/support/shape_peer_process.h"
#include "platform/tests/log_capture.h"
#include "pres/tests/ps_shape_type.h"

namespace {

using prestest::ShapeType;

// An upper limit and not a delay: the waits that use it end as soon as their condition holds, so a
// passing test seldom comes near it. It covers the condition variable waits, the waits for a line
// from the peer and the polling loops alike.
constexpr auto BOUND = std::chrono::seconds(20);
// The participant is created in this domain and startPeer hands the same number to the peer as its
// "-i" option. Participants in different domains do not discover each other, so the two uses have
// to stay tied to this one constant.
constexpr DDS_DomainId_t DOMAIN_ID = 64;
// Seconds a peer runs at most: the fixture stops it sooner, and one left behind by a test process
// that died still goes.
constexpr const char *PEER_LIFETIME = "60";

// What the listener saw, for waiting on it from the test's thread.
struct ReaderEvents {
    // Guards the counters below, which the callbacks write on the participant's threads while the
    // test's thread looks at them in waitFor.
    std::mutex mutex;
    std::condition_variable changed;
    int dataAvailable = 0;
    // The current_count of the last matched status, stored as it came and not added up, so a
    // writer that goes away brings it down again.
    int matched = 0;
    int taken = 0;  // samples taken inside on_data_available
    // Set by the test before it creates the reader. The callback looks at it before it takes the
    // mutex, so it must not change once callbacks can run.
    bool takeInside = false;

    // Returns the predicate's last value: true as soon as it holds, false when BOUND runs out
    // first. The predicate is tested before the first sleep, so an event that came before the call
    // is not missed. It runs with the mutex held, so it may read the fields directly but must not
    // lock the mutex itself.
    template <typename Predicate>
    bool waitFor(Predicate predicate) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, BOUND, predicate);
    }
};

// One loan-mode call's outputs. Whatever is still on loan goes back when it goes: a reader with
// samples on loan refuses deletion, so a failed assertion would otherwise leave the participant
// and its threads running past the test.
struct Loan {
    // Also carries the loan's read token, which names the reader that lent the samples and the
    // array it lent. The destructor depends on it, so the sequence has to stay the one that was
    // passed to the read.
    DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER;
    DDS_Boolean isLoan = DDS_BOOLEAN_FALSE;
    void **samples = nullptr;
    // How many samples were lent. The return call needs this same number, so it must still be the
    // count of the outstanding loan when the destructor runs.
    DDS_Long count = 0;

    Loan() = default;
    // A copy would carry the same token, and both destructors would then try to give the same loan
    // back.
    Loan(const Loan &) = delete;
    Loan &operator=(const Loan &) = delete;
    // Finds the reader and the lent array through the token instead of remembering them, so the
    // struct needs no link to the reader it was used with. A null lender is taken to mean that
    // nothing is on loan, and then just the sequence is released.
    ~Loan() {
        void *lender = nullptr;
        void *lent = nullptr;
        DDS_SampleInfoSeq_get_read_tokenI(&infos, &lender, &lent);
        if (lender != nullptr) {
            DDS_DataReader_return_loan_untypedI(static_cast<DDS_DataReader *>(lender),
                                                static_cast<void **>(lent), count, &infos);
        }
        // Comes after the return, because the return call reads the token out of this sequence.
        DDS_SampleInfoSeq_finalize(&infos);
    }
};

// With the defaults it asks for a loan: no copy buffer, a data maximum of 0 and an owned data
// sequence. It reads with DDS_BOOLEAN_FALSE for take, which leaves the samples in the reader
// marked as read, and removes them with DDS_BOOLEAN_TRUE. The last two parameters let a test
// pretend that its sequences already hold a loan, which the reader has to refuse.
DDS_ReturnCode_t Loan_read(DDS_DataReader *reader, Loan *loan, DDS_Boolean take, DDS_Long dataSeqMax = 0,
                           DDS_Boolean owned = DDS_BOOLEAN_TRUE) {
    return DDS_DataReader_read_or_take_untypedI(
        reader, &loan->isLoan, &loan->samples, &loan->count, &loan->infos,
        DDS_SampleInfoSeq_get_length(&loan->infos), dataSeqMax, owned, nullptr, sizeof(ShapeType),
        DDS_LENGTH_UNLIMITED, DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE, take);
}

void ReaderEvents_onDataAvailable(void *data, DDS_DataReader *reader);

// Stores the absolute count, so repeated calls for the same match do no harm. It notifies with the
// mutex still held, which means the waiting thread can wake only to a value that is fully written.
void ReaderEvents_onMatched(void *data, DDS_DataReader *, const DDS_SubscriptionMatchedStatus *status) {
    auto *events = static_cast<ReaderEvents *>(data);
    std::lock_guard<std::mutex> lock(events->mutex);
    events->matched = status->current_count;
    events->changed.notify_all();
}

// A test's listener data lives in its body, and the participant's threads call into it until the
// entities go: declared right after that data, this makes them go first, however the test ends.
struct EntitiesGoFirst {
    DDS_DomainParticipant *participant;
    // Takes the listener off first, so that the participant's own callbacks stop before its
    // entities are deleted. Locals are destroyed in reverse order: what is declared after this
    // guard, such as a Loan or the peer, goes before it, and the listener data declared ahead of
    // it goes last. The participant itself stays for TearDown, whose own call to delete the
    // contained entities then finds nothing left and still has to return OK.
    ~EntitiesGoFirst() {
        if (participant != nullptr) {
            DDS_DomainParticipant_set_listener(participant, nullptr, DDS_STATUS_MASK_NONE);
            DDS_DomainParticipant_delete_contained_entities(participant);
        }
    }
};

// Gives every test its own globals, factory and participant QoS. SetUp stops short of creating a
// participant, so a test can still change qos or plugin and then call makeEntities, which uses
// both. A test that skips never creates one, and TearDown tells the two cases apart by the null
// participant.
class DataReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(DDS_DomainParticipantGlobals_initializeI(&globals), 0);
        factory = DDS_DomainParticipantFactory_newI(nullptr);
        ASSERT_NE(factory, nullptr);
        // Ties the factory to the fixture's globals, which therefore have to outlive it: TearDown
        // finalizes them after the factory is deleted.
        factory->globals = &globals;
        ASSERT_EQ(DDS_DomainParticipantQos_get_defaultI(&qos), DDS_RETCODE_OK);
        // Durations are seconds and nanoseconds, so the database is cleaned every 125 ms while it
        // runs and every 10 ms during shutdown.
        qos.database.cleanup_period = {0, 125000000};
        qos.database.shutdown_cleanup_period = {0, 10000000};
        // The private namespace has loopback only.
        ASSERT_EQ(DDS_PropertyQosPolicyHelper_add_property(
                      &qos.property, "dds.transport.UDPv4.builtin.ignore_loopback_interface", "0",
                      DDS_BOOLEAN_FALSE),
                  DDS_RETCODE_OK);
        // Held by value in the fixture, so a test can replace single entries, such as the type
        // code or the deserialize function, before makeEntities registers it, without touching the
        // plug-in of another test.
        plugin = prestest::Shape_plugin();
    }
    // Undoes SetUp and makeEntities from the inside out: entities, participant, QoS, thread
    // worker, factory, globals. The OK expected from the deletion is a check of its own, because a
    // reader with samples still on loan would refuse it.
    void TearDown() override {
        if (participant != nullptr) {
            EXPECT_EQ(DDS_DomainParticipant_delete_contained_entities(participant), DDS_RETCODE_OK);
            EXPECT_EQ(DDS_DomainParticipantFactory_delete_participant(factory, participant), DDS_RETCODE_OK);
        }
        DDS_DomainParticipantQos_finalize(&qos);
        // The factory is null when SetUp failed before creating it, and a fatal failure in SetUp
        // does not keep TearDown from running.
        if (factory != nullptr) {
            DDS_DomainParticipantFactory_delete_thread_worker(factory);
            EXPECT_EQ(DDS_DomainParticipantFactory_deleteI(factory), DDS_RETCODE_OK);
            DDS_DomainParticipantGlobals_finalizeI(&globals);
        }
    }

    // A participant with ShapeType registered, topic "Square" and a subscriber.
    void makeEntities() {
        // The QoS is used here, so a change to the fixture's qos has no effect on this participant
        // unless it is made before this call.
        participant = DDS_DomainParticipantFactory_create_participant(factory, DOMAIN_ID, &qos, nullptr, 0);
        ASSERT_NE(participant, nullptr);
        // Comes before the topic, which finds the type by this registered name. The peer's writer
        // announces the same type name, and a reader and a writer match only when topic and type
        // agree.
        ASSERT_EQ(DDS_DomainParticipant_register_type(participant, "ShapeType", &plugin, nullptr),
                  DDS_RETCODE_OK);
        topic = DDS_DomainParticipant_create_topic(participant, "Square", "ShapeType", DDS_TOPIC_QOS_DEFAULT,
                                                   nullptr, 0);
        ASSERT_NE(topic, nullptr);
        subscriber =
            DDS_DomainParticipant_create_subscriber(participant, DDS_SUBSCRIBER_QOS_DEFAULT, nullptr, 0);
        ASSERT_NE(subscriber, nullptr);
    }

    // Readers are created on a topic description, and the C API has no implicit conversion from a
    // topic to one.
    DDS_TopicDescription *description() { return DDS_Topic_as_topicdescriptionI(topic); }

    // Always works on the fixture's subscriber member, so a test that replaces that member moves
    // the readers made here to another subscriber. A refused creation comes back as null, which
    // the caller has to check.
    DDS_DataReader *makeReader(const DDS_DataReaderListener *listener, DDS_StatusMask mask) {
        DDS_DataReaderQos readerQos = DDS_DataReaderQos_INITIALIZER;
        EXPECT_EQ(DDS_Subscriber_get_default_datareader_qos(subscriber, &readerQos), DDS_RETCODE_OK);
        // Reliable, so that a sample missed on the way is sent again instead of leaving the test
        // to wait for a count it can never reach.
        readerQos.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
        // Room for ten samples of an instance. The tests that count samples in such a reader have
        // the peer write at most four, so none is pushed out by a newer one.
        readerQos.history.depth = 10;
        DDS_DataReader *reader =
            DDS_Subscriber_create_datareader(subscriber, description(), &readerQos, listener, mask);
        DDS_DataReaderQos_finalize(&readerQos);
        return reader;
    }

    // A subscriber beside the fixture's, in the one partition given.
    DDS_Subscriber *makeSubscriberInPartition(const char *partition) {
        // Starts from the participant's default QoS and changes nothing but the partition, so that
        // the partition is the one thing that sets this subscriber apart from the fixture's.
        DDS_SubscriberQos subscriberQos = DDS_SubscriberQos_INITIALIZER;
        EXPECT_EQ(DDS_DomainParticipant_get_default_subscriber_qos(participant, &subscriberQos),
                  DDS_RETCODE_OK);
        // Makes the sequence one element long. The string stored in it has to come from
        // DDS_String_dup, because finalizing the QoS below releases it with the DDS string
        // functions; a literal must not be stored there.
        EXPECT_TRUE(DDS_StringSeq_ensure_length(&subscriberQos.partition.name, 1, 1));
        *DDS_StringSeq_get_reference(&subscriberQos.partition.name, 0) = DDS_String_dup(partition);
        DDS_Subscriber *made =
            DDS_DomainParticipant_create_subscriber(participant, &subscriberQos, nullptr, 0);
        DDS_SubscriberQos_finalize(&subscriberQos);
        return made;
    }

    // Starts the peer as a writer in the fixture's domain with these options; it stops by itself
    // after PEER_LIFETIME seconds.
    static bool startPeer(disctest::ShapePeerProcess &peer, std::vector<std::string> options) {
        // The options are taken by value so they can be edited here. For example, {"-n", "3"}
        // becomes "pub -i 64 -n 3 -d 60": the role has to come first, and the lifetime goes last.
        options.insert(options.begin(), {"pub", "-i", std::to_string(DOMAIN_ID)});
        options.insert(options.end(), {"-d", PEER_LIFETIME});
        return peer.start(options);
    }

    // Waits (bounded) for the peer's "ready" line; its GUID prefix, all zero when it never came.
    static MIGGuidPrefix waitForReady(disctest::ShapePeerProcess &peer) {
        // The search with position 0 is a test for the start of the line, so a line that merely
        // contains "ready " further on does not count. The prefix is what lets a test recognize
        // this peer among the participants and writers it discovers.
        return disctest::ShapePeer_prefixOf(
            peer.waitForLine([](const std::string &l) { return l.rfind("ready ", 0) == 0; }, BOUND));
    }

    // True when the test runs in the private network namespace and the peer's executable is known.
    // The variable counts as soon as it is set, whatever its value. Tests that need just a
    // participant check the variable alone and so still run without the peer.
    bool peerAvailable() {
        if (getenv("VORN_IN_PRIVATE_NETNS") == nullptr) {
            return false;
        }
        return !disctest::ShapePeer_path().empty();
    }

    // The factory keeps a pointer to this, so it has to stay in place for as long as the factory
    // exists.
    DDS_DomainParticipantGlobals globals = {};
    DDS_DomainParticipantFactory *factory = nullptr;
    // Holds an added property, and so memory of its own, which TearDown releases.
    DDS_DomainParticipantQos qos = DDS_DomainParticipantQos_INITIALIZER;
    PRESTypePlugin plugin = {};
    // Null until makeEntities has run, which is how TearDown knows whether there is anything to
    // delete.
    DDS_DomainParticipant *participant = nullptr;
    DDS_Topic *topic = nullptr;
    // The subscriber that makeReader uses. A test may point it at another one; the first then
    // stays with the participant and goes with its contained entities.
    DDS_Subscriber *subscriber = nullptr;
};

// Takes before it locks, so the test's thread is not held up by the middleware's work. The inner
// block also gives the loan back before the count is published: when a waiter sees the new total,
// the samples it counts are no longer on loan. A call that finds nothing to take adds 0 to the
// total but still counts as a call.
void ReaderEvents_onDataAvailable(void *data, DDS_DataReader *reader) {
    auto *events = static_cast<ReaderEvents *>(data);
    int taken = 0;
    if (events->takeInside) {
        Loan loan;
        if (Loan_read(reader, &loan, DDS_BOOLEAN_TRUE) == DDS_RETCODE_OK) {
            taken = loan.count;
        }
    }
    std::lock_guard<std::mutex> lock(events->mutex);
    events->dataAvailable += 1;
    events->taken += taken;
    events->changed.notify_all();
}

// Waits (bounded) until the reader holds at least count samples, by reading without taking.
bool DataReader_waitForSamples(DDS_DataReader *reader, DDS_Long count);

// Goes through what can be checked without any writer: refused creations, lookups, the list of
// readers, and a read that finds nothing. It needs a participant but no peer, so just the
// namespace is asked for.
TEST_F(DataReaderTest, CreationChecksItsArgumentsAndTheListenerMask) {
    if (getenv("VORN_IN_PRIVATE_NETNS") == nullptr) {
        GTEST_SKIP() << "makes a participant: run inside scripts/netns";
    }
    makeEntities();
    const DDS_DataReaderListener noCallbacks = DDS_DataReaderListener_INITIALIZER;
    // A null topic description and, below, a null QoS are both refused by returning null. Null is
    // not a short form of the default QoS, which has its own marker, DDS_DATAREADER_QOS_DEFAULT.
    EXPECT_EQ(DDS_Subscriber_create_datareader(subscriber, nullptr, DDS_DATAREADER_QOS_DEFAULT, nullptr, 0),
              nullptr);
    EXPECT_EQ(DDS_Subscriber_create_datareader(subscriber, description(), nullptr, nullptr, 0), nullptr);
    // A mask bit whose callback is missing is refused; mask 0 accepts any listener.
    EXPECT_EQ(DDS_Subscriber_create_datareader(subscriber, description(), DDS_DATAREADER_QOS_DEFAULT,
                                               &noCallbacks, DDS_DATA_AVAILABLE_STATUS),
              nullptr);
    DDS_DataReader *reader = DDS_Subscriber_create_datareader(
        subscriber, description(), DDS_DATAREADER_QOS_USE_TOPIC_QOS, &noCallbacks, 0);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(DDS_DataReader_get_subscriber(reader), subscriber);
    EXPECT_EQ(DDS_DataReader_get_topicdescription(reader), description());
    // The lookup goes by topic name. "Square" finds the reader just created, while "Circle", which
    // has no reader here, gives null and does not create one.
    EXPECT_EQ(DDS_Subscriber_lookup_datareader(subscriber, "Square"), reader);
    EXPECT_EQ(DDS_Subscriber_lookup_datareader(subscriber, "Circle"), nullptr);
    // A keyed type's reader has kind 0x07.
    const DDS_InstanceHandle_t handle = DDS_Entity_get_instance_handle(DDS_DataReader_as_entity(reader));
    // Octet 15 is the last of the handle's sixteen, the one that holds the entity's kind.
    EXPECT_EQ(handle.value[15], 0x07);

    // A loaned sequence too short for the readers gets what fits and OUT_OF_RESOURCES.
    DDS_DataReader *second =
        DDS_Subscriber_create_datareader(subscriber, description(), DDS_DATAREADER_QOS_DEFAULT, nullptr, 0);
    ASSERT_NE(second, nullptr);
    // The loaned sequence has length 0 and maximum 1 over this array, while the subscriber has two
    // readers. One pointer fits, so the call reports length 1 along with the error instead of
    // leaving the sequence empty.
    DDS_DataReader *buffer[1] = {};
    DDS_DataReaderSeq loaned = DDS_SEQUENCE_INITIALIZER;
    ASSERT_TRUE(DDS_DataReaderSeq_loan_contiguous(&loaned, buffer, 0, 1));
    EXPECT_EQ(DDS_Subscriber_get_all_datareaders(subscriber, &loaned), DDS_RETCODE_OUT_OF_RESOURCES);
    EXPECT_EQ(DDS_DataReaderSeq_get_length(&loaned), 1);
    // The sequence does not own the array, so it is detached and not finalized.
    DDS_DataReaderSeq_unloan(&loaned);
    // A sequence that owns its storage can grow, so the same call now delivers both readers.
    DDS_DataReaderSeq owned = DDS_SEQUENCE_INITIALIZER;
    EXPECT_EQ(DDS_Subscriber_get_all_datareaders(subscriber, &owned), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_DataReaderSeq_get_length(&owned), 2);
    DDS_DataReaderSeq_finalize(&owned);

    // No matched writer: an empty list; a disabled operation set is not in play here.
    DDS_InstanceHandleSeq writers = DDS_SEQUENCE_INITIALIZER;
    EXPECT_EQ(DDS_DataReader_get_matched_publications(reader, &writers), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_InstanceHandleSeq_get_length(&writers), 0);
    DDS_InstanceHandleSeq_finalize(&writers);

    // No data: NO_DATA and an empty info sequence.
    Loan loan;
    EXPECT_EQ(Loan_read(reader, &loan, DDS_BOOLEAN_FALSE), DDS_RETCODE_NO_DATA);
    EXPECT_EQ(DDS_SampleInfoSeq_get_length(&loan.infos), 0);

    // Removes both readers in one call. It could not succeed with samples still on loan; the read
    // above found no data and so lent none. The lookup that follows shows that the reader is gone
    // from the subscriber as well.
    EXPECT_EQ(DDS_Subscriber_delete_contained_entities(subscriber), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_Subscriber_lookup_datareader(subscriber, "Square"), nullptr);
}

// The pointers a sequence-filling variant takes; a test leaves out some of them.
struct ReadPointers {
    // Null stands for an argument left out. A variant ignores the members it has no parameter for,
    // as the plain read does with the handle and the condition.
    DDS_DataReader *self;
    // Serves two parameters that differ in name: a_handle for the instance reads and
    // previous_handle for the next-instance reads.
    const DDS_InstanceHandle_t *handle;
    void ***receivedData;
    DDS_Long *dataCount;
    DDS_Boolean *isLoan;
    DDS_SampleInfoSeq *infos;
    DDS_ReadCondition *condition;
};

// Proves the order of the argument checks and not merely that null is refused. For each variant
// and each position, the argument there and all later ones are null at once, so the log can name
// the right one only if it is checked first among them. In the plain read, position 1 leaves out
// four pointers and must report "received_data".
TEST_F(DataReaderTest, EveryReadVariantNamesTheFirstArgumentItMisses) {
    if (getenv("VORN_IN_PRIVATE_NETNS") == nullptr) {
        GTEST_SKIP() << "makes a participant: run inside scripts/netns";
    }
    makeEntities();
    // A real reader and a real condition, because the arguments ahead of the position under test
    // have to be valid.
    DDS_DataReader *reader = makeReader(nullptr, 0);
    ASSERT_NE(reader, nullptr);
    DDS_ReadCondition *condition = DDS_DataReader_create_readcondition(
        reader, DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE);
    ASSERT_NE(condition, nullptr);
    // A valid pointer to a nil handle. Where later arguments are missing, these calls must still
    // name the missing pointer, so a nil value is not reported ahead of the null checks.
    const DDS_InstanceHandle_t nil = DDS_HANDLE_NIL;
    // Lends its fields as output pointers. Every call here is refused, so no samples go on loan
    // through it.
    Loan loan;
    using Call = DDS_ReturnCode_t (*)(const ReadPointers &);
    // One row per read function. The lambdas capture nothing, so they convert to plain function
    // pointers and adapt the five different parameter lists to one. A new variant needs its order
    // list to match the order in which the function really checks.
    const struct {
        const char *method;
        Call call;
        std::vector<const char *> order;  // the arguments in the order they are checked
    } variants[] = {
        {"DDS_DataReader_read_or_take_untypedI",
         [](const ReadPointers &p) {
             return DDS_DataReader_read_or_take_untypedI(
                 p.self, p.isLoan, p.receivedData, p.dataCount, p.infos, 0, 0, DDS_BOOLEAN_TRUE, nullptr,
                 sizeof(ShapeType), DDS_LENGTH_UNLIMITED, DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE,
                 DDS_ANY_INSTANCE_STATE, DDS_BOOLEAN_FALSE);
         },
         {"self", "received_data", "data_count", "is_loan", "info_seq"}},
        {"DDS_DataReader_read_or_take_instance_untypedI",
         [](const ReadPointers &p) {
             return DDS_DataReader_read_or_take_instance_untypedI(
                 p.self, p.isLoan, p.receivedData, p.dataCount, p.infos, 0, 0, DDS_BOOLEAN_TRUE, nullptr,
                 sizeof(ShapeType), DDS_LENGTH_UNLIMITED, p.handle, DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE,
                 DDS_ANY_INSTANCE_STATE, DDS_BOOLEAN_FALSE);
         },
         {"self", "a_handle", "received_data", "data_count", "is_loan", "info_seq"}},
        {"DDS_DataReader_read_or_take_next_instance_untypedI",
         [](const ReadPointers &p) {
             return DDS_DataReader_read_or_take_next_instance_untypedI(
                 p.self, p.isLoan, p.receivedData, p.dataCount, p.infos, 0, 0, DDS_BOOLEAN_TRUE, nullptr,
                 sizeof(ShapeType), DDS_LENGTH_UNLIMITED, p.handle, DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE,
                 DDS_ANY_INSTANCE_STATE, DDS_BOOLEAN_FALSE);
         },
         {"self", "previous_handle", "received_data", "data_count", "is_loan", "info_seq"}},
        {"DDS_DataReader_read_or_take_w_condition_untypedI",
         [](const ReadPointers &p) {
             return DDS_DataReader_read_or_take_w_condition_untypedI(
                 p.self, p.isLoan, p.receivedData, p.dataCount, p.infos, 0, 0, DDS_BOOLEAN_TRUE, nullptr,
                 sizeof(ShapeType), DDS_LENGTH_UNLIMITED, p.condition, DDS_BOOLEAN_FALSE);
         },
         {"self", "received_data", "data_count", "is_loan", "info_seq", "condition"}},
        {"DDS_DataReader_read_or_take_next_instance_w_condition_untypedI",
         [](const ReadPointers &p) {
             return DDS_DataReader_read_or_take_next_instance_w_condition_untypedI(
                 p.self, p.isLoan, p.receivedData, p.dataCount, p.infos, 0, 0, DDS_BOOLEAN_TRUE, nullptr,
                 sizeof(ShapeType), DDS_LENGTH_UNLIMITED, p.handle, p.condition, DDS_BOOLEAN_FALSE);
         },
         {"self", "previous_handle", "received_data", "data_count", "is_loan", "info_seq", "condition"}},
    };
    // The order lists have 5, 6, 6, 6 and 7 entries, so the two loops make 30 calls in all.
    for (const auto &v : variants) {
        // Leaving out an argument and every one checked after it names that argument.
        for (size_t first = 0; first < v.order.size(); ++first) {
            // Built anew for every position, so the nulls of one round do not carry over into the
            // next.
            ReadPointers p = {reader, &nil, &loan.samples, &loan.count, &loan.isLoan, &loan.infos, condition};
            // Turns the names from this position to the end into null pointers. Each line below
            // either clears its member, when the name is its own, or leaves it as it was.
            for (size_t i = first; i < v.order.size(); ++i) {
                const std::string name = v.order[i];
                p.self = name == "self" ? nullptr : p.self;
                // The two names never occur in the same order list, so one member can stand for
                // both.
                p.handle = name == "a_handle" || name == "previous_handle" ? nullptr : p.handle;
                p.receivedData = name == "received_data" ? nullptr : p.receivedData;
                p.dataCount = name == "data_count" ? nullptr : p.dataCount;
                p.isLoan = name == "is_loan" ? nullptr : p.isLoan;
                p.infos = name == "info_seq" ? nullptr : p.infos;
                p.condition = name == "condition" ? nullptr : p.condition;
            }
            // One capture per call, so that a message from an earlier round cannot satisfy the
            // search below.
            LogCapture log;
            EXPECT_EQ(v.call(p), DDS_RETCODE_BAD_PARAMETER) << v.method << " " << v.order[first];
            // The text searched for starts with the method's name and ends with the line break, so
            // a message from another variant, or one naming a longer argument, does not pass.
            EXPECT_NE(
                log.text().find(std::string(v.method) + ":ERROR: Bad parameter: " + v.order[first] + "\n"),
                std::string::npos)
                << v.method << " " << v.order[first] << "\n"
                << log.text();
        }
    }
    // The thirty refused calls, several of them given this condition, have left it in a state in
    // which it can still be deleted.
    EXPECT_EQ(DDS_DataReader_delete_readcondition(reader, condition), DDS_RETCODE_OK);
}

// Follows four samples through the reader: polled until all are there, checked against the peer's
// own output, then used to try out the rules for returning a loan, and at last read and taken by
// copy. The steps build on each other, because reading marks samples as read and taking removes
// them, so their order cannot be changed freely.
TEST_F(DataReaderTest, CycloneSamplesAreReadOnLoanAndByCopyAndTheLoanProtocolHolds) {
    if (!peerAvailable()) {
        GTEST_SKIP() << "needs scripts/netns and the Cyclone DDS shape peer";
    }
    makeEntities();
    ReaderEvents events;
    // Declared between the events and the Loan further down: at the end of the test the loan is
    // returned, then the entities go, then the events.
    const EntitiesGoFirst entitiesGoFirst{participant};
    DDS_DataReaderListener listener = DDS_DataReaderListener_INITIALIZER;
    listener.listener_data = &events;
    listener.on_subscription_matched = ReaderEvents_onMatched;
    DDS_DataReader *reader = makeReader(&listener, DDS_SUBSCRIPTION_MATCHED_STATUS);
    ASSERT_NE(reader, nullptr);

    disctest::ShapePeerProcess peer;
    // The peer writes four RED samples once it has matched one reader, and keeps a history of ten,
    // so that none of the four is replaced before the reader has it.
    ASSERT_TRUE(startPeer(peer, {"-c", "RED", "-n", "4", "-m", "1", "-k", "10"}));
    ASSERT_TRUE(events.waitFor([&] { return events.matched == 1; })) << peer.transcript();
    // The peer moves x by 5 and y by 3 from (0, 0): its fourth sample is this one.
    ASSERT_FALSE(
        peer.waitForLine([](const std::string &l) { return l == "wrote RED 15 9 30"; }, BOUND).empty())
        << peer.transcript();

    // Wait (bounded) until the four samples are in the reader's queue.
    Loan loan;
    // Taken from the steady clock, so that a change of the system time neither shortens nor
    // stretches the wait.
    const auto end = std::chrono::steady_clock::now() + BOUND;
    DDS_ReturnCode_t read = DDS_RETCODE_NO_DATA;
    // If the first poll finds two samples, this becomes 2. The poll that finds all four then has
    // to report the first two as READ and the last two as NOT_READ.
    DDS_Long readBefore = 0;  // a read of fewer marks those read: they come first, in order
    while (std::chrono::steady_clock::now() < end) {
        // Reads and does not take, so the samples of an incomplete poll are still in the reader
        // for the next one.
        read = Loan_read(reader, &loan, DDS_BOOLEAN_FALSE);
        // Leaves the loop with the loan still out, because the checks below look at the lent
        // samples and then at the loan itself.
        if (read == DDS_RETCODE_OK && loan.count == 4) {
            break;
        }
        if (read == DDS_RETCODE_OK) {
            readBefore = loan.count;
            // An incomplete loan has to go back before the next poll: a read into sequences that
            // still hold a loan is refused.
            ASSERT_EQ(DDS_DataReader_return_loan_untypedI(reader, loan.samples, loan.count, &loan.infos),
                      DDS_RETCODE_OK);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(read, DDS_RETCODE_OK) << peer.transcript();
    ASSERT_EQ(loan.count, 4);
    EXPECT_TRUE(loan.isLoan);
    EXPECT_EQ(DDS_SampleInfoSeq_get_length(&loan.infos), 4);
    // The peer's own lines serve as the expected values. The wait for the line of the fourth
    // sample above ensures that all four are there.
    const std::vector<std::string> written = peer.linesStartingWith("wrote ");
    ASSERT_EQ(written.size(), 4u);
    // Element i of the samples belongs with element i of the infos. Each shape is written out in
    // the peer's format and compared as text: the first has to give "wrote RED 0 0 30" and the
    // last "wrote RED 15 9 30".
    for (DDS_Long i = 0; i < loan.count; ++i) {
        const auto *shape = static_cast<const ShapeType *>(loan.samples[i]);
        const DDS_SampleInfo *info = DDS_SampleInfoSeq_get_reference(&loan.infos, i);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ("wrote " + std::string(shape->color) + " " + std::to_string(shape->x) + " " +
                      std::to_string(shape->y) + " " + std::to_string(shape->shapesize),
                  written[i]);
        EXPECT_TRUE(info->valid_data);
        // The state is the one a sample had before this read, although this same read marks it.
        // That is why samples seen for the first time still show as NOT_READ.
        EXPECT_EQ(info->sample_state,
                  (int32_t)(i < readBefore ? DDS_READ_SAMPLE_STATE : DDS_NOT_READ_SAMPLE_STATE));
        EXPECT_EQ(info->instance_state, (int32_t)DDS_ALIVE_INSTANCE_STATE);
        EXPECT_TRUE(info->instance_handle.is_valid);
        EXPECT_TRUE(info->publication_handle.is_valid);
        EXPECT_GE(info->source_timestamp.sec, 0);
    }

    // The loan protocol: the same pair again before the return is refused (their maximum is no
    // longer 0 and they do not own their buffers); another reader's tokens and a wrong array are
    // refused; the return works once.
    DDS_DataReader *other = makeReader(nullptr, 0);
    ASSERT_NE(other, nullptr);
    // The refused read below is given the same output fields, so the array and the count are saved
    // first and the return calls use the saved values.
    void **kept = loan.samples;
    DDS_Long keptCount = loan.count;
    EXPECT_EQ(Loan_read(reader, &loan, DDS_BOOLEAN_FALSE, DDS_SampleInfoSeq_get_maximum(&loan.infos),
                        DDS_BOOLEAN_FALSE),
              DDS_RETCODE_PRECONDITION_NOT_MET);
    EXPECT_EQ(DDS_DataReader_return_loan_untypedI(other, kept, keptCount, &loan.infos),
              DDS_RETCODE_PRECONDITION_NOT_MET);
    // The token and the count are right and just the array is not the one lent, so the refusal has
    // to come from comparing the array with the token.
    void *wrongArray[1] = {};
    EXPECT_EQ(DDS_DataReader_return_loan_untypedI(reader, wrongArray, keptCount, &loan.infos),
              DDS_RETCODE_PRECONDITION_NOT_MET);
    // The three refused calls before this one must have left the loan as it was, otherwise the
    // proper return would fail here. The repeated return shows that the loan is over after the
    // first.
    EXPECT_EQ(DDS_DataReader_return_loan_untypedI(reader, kept, keptCount, &loan.infos), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_DataReader_return_loan_untypedI(reader, kept, keptCount, &loan.infos),
              DDS_RETCODE_PRECONDITION_NOT_MET);

    // Read again: the samples are READ now. Copy mode: a buffer of two that owns its storage takes
    // at most two with DDS_LENGTH_UNLIMITED or with max_samples equal to its maximum; max_samples
    // above the maximum is refused.
    ShapeType copies[2] = {};
    // The infos get the same maximum of 2 as the copy buffer. The calls below pass that 2 as the
    // data maximum and the length of the infos, 0 at first, as the current length.
    DDS_SampleInfoSeq copyInfos = DDS_SEQUENCE_INITIALIZER;
    ASSERT_TRUE(DDS_SampleInfoSeq_set_maximum(&copyInfos, 2));
    // Starts as true so that the false expected later can only have been written by the call.
    DDS_Boolean isLoan = DDS_BOOLEAN_TRUE;
    void **received = nullptr;
    DDS_Long count = 0;
    // Twenty samples are asked of a buffer of two. The request is refused outright and not cut
    // down to what fits.
    EXPECT_EQ(DDS_DataReader_read_or_take_untypedI(reader, &isLoan, &received, &count, &copyInfos, 0, 2,
                                                   DDS_BOOLEAN_TRUE, copies, sizeof(ShapeType), 20,
                                                   DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE,
                                                   DDS_ANY_INSTANCE_STATE, DDS_BOOLEAN_FALSE),
              DDS_RETCODE_PRECONDITION_NOT_MET);
    // Asks for samples already READ. The four were marked by the loan read above, so two can be
    // copied, and being read and not taken they remain in the reader.
    EXPECT_EQ(DDS_DataReader_read_or_take_untypedI(reader, &isLoan, &received, &count, &copyInfos, 0, 2,
                                                   DDS_BOOLEAN_TRUE, copies, sizeof(ShapeType), 2,
                                                   DDS_READ_SAMPLE_STATE, DDS_ANY_VIEW_STATE,
                                                   DDS_ANY_INSTANCE_STATE, DDS_BOOLEAN_FALSE),
              DDS_RETCODE_OK);
    EXPECT_FALSE(isLoan);
    EXPECT_EQ(count, 2);
    // The infos now have length 2 from the previous call, so 2 is passed as the current length
    // too. The unlimited request is bounded by the buffer, and this time the samples are taken:
    // two of the four leave the reader.
    EXPECT_EQ(DDS_DataReader_read_or_take_untypedI(
                  reader, &isLoan, &received, &count, &copyInfos, 2, 2, DDS_BOOLEAN_TRUE, copies,
                  sizeof(ShapeType), DDS_LENGTH_UNLIMITED, DDS_READ_SAMPLE_STATE, DDS_ANY_VIEW_STATE,
                  DDS_ANY_INSTANCE_STATE, DDS_BOOLEAN_TRUE),
              DDS_RETCODE_OK);
    EXPECT_FALSE(isLoan);
    // Fatal, because the checks below index into the copied samples and infos.
    ASSERT_EQ(count, 2);
    EXPECT_EQ(DDS_SampleInfoSeq_get_length(&copyInfos), 2);
    EXPECT_STREQ(copies[0].color, "RED");
    EXPECT_EQ(DDS_SampleInfoSeq_get_reference(&copyInfos, 0)->sample_state, (int32_t)DDS_READ_SAMPLE_STATE);
    // These infos own their storage. Copied samples are not on loan, so there is nothing to give
    // back first.
    DDS_SampleInfoSeq_finalize(&copyInfos);

    // The instance by its handle (a keyed type names it by a valid handle), then nothing not read.
    DDS_InstanceHandle_t nil = DDS_HANDLE_NIL;
    Loan instance;
    // The reader still holds two samples, yet the result is BAD_PARAMETER and not NO_DATA: the nil
    // handle is refused as an argument before any samples are selected.
    EXPECT_EQ(DDS_DataReader_read_or_take_instance_untypedI(
                  reader, &instance.isLoan, &instance.samples, &instance.count, &instance.infos, 0, 0,
                  DDS_BOOLEAN_TRUE, nullptr, sizeof(ShapeType), DDS_LENGTH_UNLIMITED, &nil,
                  DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE, DDS_BOOLEAN_FALSE),
              DDS_RETCODE_BAD_PARAMETER);
    Loan notRead;
    // Two samples are left but both have been read, so a request limited to NOT_READ finds
    // nothing. The peer wrote just four, so no fresh one can turn up in between.
    EXPECT_EQ(DDS_DataReader_read_or_take_untypedI(
                  reader, &notRead.isLoan, &notRead.samples, &notRead.count, &notRead.infos, 0, 0,
                  DDS_BOOLEAN_TRUE, nullptr, sizeof(ShapeType), DDS_LENGTH_UNLIMITED,
                  DDS_NOT_READ_SAMPLE_STATE, DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE, DDS_BOOLEAN_FALSE),
              DDS_RETCODE_NO_DATA);

    // The match can be seen in two ways, in the status and in the list of writers, and both have
    // to name the same handle. The peer has finished writing but is still running, so the count is
    // still 1.
    DDS_SubscriptionMatchedStatus matched = {};
    EXPECT_EQ(DDS_DataReader_get_subscription_matched_status(reader, &matched), DDS_RETCODE_OK);
    EXPECT_EQ(matched.current_count, 1);
    EXPECT_TRUE(matched.last_publication_handle.is_valid);
    DDS_InstanceHandleSeq writers = DDS_SEQUENCE_INITIALIZER;
    EXPECT_EQ(DDS_DataReader_get_matched_publications(reader, &writers), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_InstanceHandleSeq_get_length(&writers), 1);
    EXPECT_TRUE(DDS_InstanceHandle_equals(DDS_InstanceHandleSeq_get_reference(&writers, 0),
                                          &matched.last_publication_handle));
    DDS_InstanceHandleSeq_finalize(&writers);
}

// Has the listener itself take the samples, from inside the call that announces them. A read that
// waited for something the calling thread holds would hang here and run into BOUND.
TEST_F(DataReaderTest, ATakeInsideOnDataAvailableWorks) {
    if (!peerAvailable()) {
        GTEST_SKIP() << "needs scripts/netns and the Cyclone DDS shape peer";
    }
    makeEntities();
    ReaderEvents events;
    const EntitiesGoFirst entitiesGoFirst{participant};
    // Set before the reader exists, because the callback reads it without the mutex.
    events.takeInside = true;
    DDS_DataReaderListener listener = DDS_DataReaderListener_INITIALIZER;
    listener.listener_data = &events;
    listener.on_data_available = ReaderEvents_onDataAvailable;
    DDS_DataReader *reader = makeReader(&listener, DDS_DATA_AVAILABLE_STATUS);
    ASSERT_NE(reader, nullptr);
    disctest::ShapePeerProcess peer;
    // The peer writes once it has matched our reader, which may not know the peer's writer yet:
    // with a history of three the writer still holds every sample to send again then (with its
    // default of one, a loaded run saw only the last).
    ASSERT_TRUE(startPeer(peer, {"-n", "3", "-m", "1", "-k", "3"}));
    // Adds up samples and not calls: three calls with one sample each satisfy it, and so does one
    // call with three. That is also why the number of calls is checked only to be at least 1.
    ASSERT_TRUE(events.waitFor([&] { return events.taken == 3; })) << peer.transcript();
    EXPECT_GE(events.dataAvailable, 1);
}

// Changes the partition of a live subscriber, which is allowed, and then the level of its
// exclusive area, which is not. The QoS is read back afterwards to show what remained in force.
TEST_F(DataReaderTest, SubscriberQosChangesKeepTheSettingsFixedAtCreation) {
    if (getenv("VORN_IN_PRIVATE_NETNS") == nullptr) {
        GTEST_SKIP() << "makes a participant: run inside scripts/netns";
    }
    makeEntities();
    // Hides the fixture's participant QoS of the same name for the rest of this test.
    DDS_SubscriberQos qos = DDS_SubscriberQos_INITIALIZER;
    ASSERT_EQ(DDS_Subscriber_get_qos(subscriber, &qos), DDS_RETCODE_OK);
    ASSERT_TRUE(DDS_StringSeq_ensure_length(&qos.partition.name, 1, 1));
    *DDS_StringSeq_get_reference(&qos.partition.name, 0) = DDS_String_dup("A*");
    EXPECT_EQ(DDS_Subscriber_set_qos(subscriber, &qos), DDS_RETCODE_OK);
    // The new partition is still in this QoS, so the level is the one thing that differs from what
    // the subscriber has, and the refusal must be due to it.
    qos.exclusive_area.level += 1;
    EXPECT_EQ(DDS_Subscriber_set_qos(subscriber, &qos), DDS_RETCODE_IMMUTABLE_POLICY);
    DDS_SubscriberQos_finalize(&qos);
    // A fresh structure, filled from the subscriber, so the "A*" found below comes from the
    // subscriber and not from the QoS that was set.
    DDS_SubscriberQos back = DDS_SubscriberQos_INITIALIZER;
    ASSERT_EQ(DDS_Subscriber_get_qos(subscriber, &back), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_StringSeq_get_length(&back.partition.name), 1);
    EXPECT_STREQ(DDS_StringSeq_get(&back.partition.name, 0), "A*");
    DDS_SubscriberQos_finalize(&back);
    EXPECT_EQ(DDS_Subscriber_set_qos(subscriber, DDS_SUBSCRIBER_QOS_DEFAULT), DDS_RETCODE_OK);
}

// Runs a table of QoS changes against two live readers, one of a keyed and one of a keyless type.
// The point is which check answers first, and that a refused change leaves the reader as it was.
TEST_F(DataReaderTest, QosChangesPassTheKeylessPairsAndTheFixedPolicies) {
    if (getenv("VORN_IN_PRIVATE_NETNS") == nullptr) {
        GTEST_SKIP() << "makes a participant: run inside scripts/netns";
    }
    makeEntities();
    // The built-in string type has no key.
    ASSERT_EQ(DDS_StringTypeSupport_register_type(participant, DDS_StringTypeSupport_get_type_name()),
              DDS_RETCODE_OK);
    DDS_Topic *text = DDS_DomainParticipant_create_topic(
        participant, "Text", DDS_StringTypeSupport_get_type_name(), DDS_TOPIC_QOS_DEFAULT, nullptr, 0);
    ASSERT_NE(text, nullptr);
    DDS_DataReader *keyed = makeReader(nullptr, 0);
    // Created with the default QoS and not through makeReader, so unlike the keyed reader it is
    // best effort. The last checks of this test rely on that.
    DDS_DataReader *keyless = DDS_Subscriber_create_datareader(
        subscriber, DDS_Topic_as_topicdescriptionI(text), DDS_DATAREADER_QOS_DEFAULT, nullptr, 0);
    ASSERT_NE(keyed, nullptr);
    ASSERT_NE(keyless, nullptr);

    // The keyless pairs are this layer's rule, before the presentation layer holds the resource
    // limits of an enabled reader fixed: a keyless reader fails the first, a keyed one reaches the
    // second. The key the presentation layer chose is reported, and setting it back changes nothing.
    DDS_DataReaderQos current = DDS_DataReaderQos_INITIALIZER;
    ASSERT_EQ(DDS_DataReader_get_qos(keyed, &current), DDS_RETCODE_OK);
    const DDS_InstanceHandle_t handle = DDS_Entity_get_instance_handle(DDS_DataReader_as_entity(keyed));
    // Joins octets 12 to 14 of the handle, most significant first, and leaves out octet 15, the
    // kind. Octets 00, 01 and 02 would give 0x000102, which is 258.
    const DDS_UnsignedLong key = (DDS_UnsignedLong(handle.value[12]) << 16) |
                                 (DDS_UnsignedLong(handle.value[13]) << 8) | handle.value[14];
    EXPECT_EQ(current.protocol.rtps_object_id, key);
    EXPECT_EQ(current.reliability.kind, DDS_RELIABLE_RELIABILITY_QOS);
    EXPECT_EQ(current.history.depth, 10);

    struct Case {
        const char *name;
        DDS_DataReader *reader;
        // The key is passed in because these are plain function pointers: a lambda that captured
        // it could not be stored here.
        void (*change)(DDS_DataReaderQos *qos, DDS_UnsignedLong key);
        DDS_ReturnCode_t expected;
    };
    // The changes are applied to the same two readers in turn, so an accepted one stays in force
    // for the rows after it. Limits of 100 and 50 fail the pairing rule on the keyless reader; 100
    // and unlimited pass that rule and then meet the fixed limits; the keyed reader meets the
    // fixed limits at once. An object id of 0 or the reader's own is accepted, and any other
    // counts as a change.
    const Case cases[] = {
        {"keyless 100 / 50", keyless,
         [](DDS_DataReaderQos *q, DDS_UnsignedLong) {
             q->resource_limits.max_samples = 100;
             q->resource_limits.max_samples_per_instance = 50;
         },
         DDS_RETCODE_INCONSISTENT_POLICY},
        {"keyless 100 / unlimited", keyless,
         [](DDS_DataReaderQos *q, DDS_UnsignedLong) {
             q->resource_limits.max_samples = 100;
             q->resource_limits.max_samples_per_instance = DDS_LENGTH_UNLIMITED;
         },
         DDS_RETCODE_IMMUTABLE_POLICY},
        {"keyed 100 / 50", keyed,
         [](DDS_DataReaderQos *q, DDS_UnsignedLong) {
             q->resource_limits.max_samples = 100;
             q->resource_limits.max_samples_per_instance = 50;
         },
         DDS_RETCODE_IMMUTABLE_POLICY},
        {"deadline", keyed,
         [](DDS_DataReaderQos *q, DDS_UnsignedLong) {
             q->deadline.period = {5, 0};
         },
         DDS_RETCODE_OK},
        {"object id 0", keyed, [](DDS_DataReaderQos *q, DDS_UnsignedLong) { q->protocol.rtps_object_id = 0; },
         DDS_RETCODE_OK},
        {"own object id", keyed,
         [](DDS_DataReaderQos *q, DDS_UnsignedLong k) { q->protocol.rtps_object_id = k; }, DDS_RETCODE_OK},
        {"other object id", keyed,
         [](DDS_DataReaderQos *q, DDS_UnsignedLong k) { q->protocol.rtps_object_id = k + 1; },
         DDS_RETCODE_IMMUTABLE_POLICY},
        {"vendor specific", keyed,
         [](DDS_DataReaderQos *q, DDS_UnsignedLong) {
             q->protocol.vendor_specific_entity = DDS_BOOLEAN_TRUE;
         },
         DDS_RETCODE_IMMUTABLE_POLICY},
    };
    for (const Case &c : cases) {
        // Read from the reader anew for each row, so a change that was refused is not carried into
        // the next attempt.
        DDS_DataReaderQos qos = DDS_DataReaderQos_INITIALIZER;
        ASSERT_EQ(DDS_DataReader_get_qos(c.reader, &qos), DDS_RETCODE_OK) << c.name;
        c.change(&qos, key);
        EXPECT_EQ(DDS_DataReader_set_qos(c.reader, &qos), c.expected) << c.name;
        DDS_DataReaderQos_finalize(&qos);
    }
    // What passed took effect; what was refused did not.
    ASSERT_EQ(DDS_DataReader_get_qos(keyed, &current), DDS_RETCODE_OK);
    // The deadline row was accepted and still shows after the later refusals. The maximum is still
    // unlimited although three rows tried to set it to 100.
    EXPECT_EQ(current.deadline.period.sec, 5);
    EXPECT_EQ(current.resource_limits.max_samples, DDS_LENGTH_UNLIMITED);
    EXPECT_FALSE(current.protocol.vendor_specific_entity);
    DDS_DataReaderQos_finalize(&current);

    // A best-effort reader has no historical data to wait for.
    const DDS_Duration_t wait = {1, 0};
    // Returns OK although no writer is matched. The null duration on the next line is refused even
    // so, which means the arguments are checked before the reader's kind can decide the result.
    EXPECT_EQ(DDS_DataReader_wait_for_historical_data(keyless, &wait), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_DataReader_wait_for_historical_data(keyless, nullptr), DDS_RETCODE_BAD_PARAMETER);
    // The keyed reader has no conditions, and deleting nothing counts as success.
    EXPECT_EQ(DDS_DataReader_delete_contained_entities(keyed), DDS_RETCODE_OK);
}

// The built-in readers come from a lookup by topic name and not from a creation call. The test
// then checks that discovery delivers the peer's participant and its writer through them.
TEST_F(DataReaderTest, BuiltinReadersMadeOnDemandListTheCycloneParticipantAndItsWriter) {
    if (!peerAvailable()) {
        GTEST_SKIP() << "needs scripts/netns and the Cyclone DDS shape peer";
    }
    makeEntities();
    DDS_Subscriber *builtin = DDS_DomainParticipant_get_builtin_subscriber(participant);
    ASSERT_NE(builtin, nullptr);
    DDS_DataReader *participants = DDS_Subscriber_lookup_datareader(builtin, "DCPSParticipant");
    ASSERT_NE(participants, nullptr);
    // The second lookup has to give the same reader, so asking again does not create another one.
    EXPECT_EQ(DDS_Subscriber_lookup_datareader(builtin, "DCPSParticipant"), participants);
    DDS_DataReader *publications = DDS_Subscriber_lookup_datareader(builtin, "DCPSPublication");
    ASSERT_NE(publications, nullptr);
    // The built-in readers have kind 0x3d whatever their key.
    EXPECT_EQ(DDS_Entity_get_instance_handle(DDS_DataReader_as_entity(publications)).value[15], 0x3d);

    disctest::ShapePeerProcess peer;
    ASSERT_TRUE(startPeer(peer, {"-N", "cyclone-peer"}));
    // Identifies the peer by what it printed about itself, so the records the readers deliver
    // about other participants are not mistaken for it.
    const MIGGuidPrefix prefix = waitForReady(peer);
    // Wait (bounded) for the peer's participant and its writer on "Square".
    bool participantSeen = false;
    // Both flags are only ever switched on, with |=, so the two records may turn up in different
    // passes and in either order.
    bool writerSeen = false;
    const auto end = std::chrono::steady_clock::now() + BOUND;
    while ((!participantSeen || !writerSeen) && std::chrono::steady_clock::now() < end) {
        // Declared inside the loop, as is the second one below, so both loans go back at the end
        // of each pass and the next pass can read again. Reading instead of taking keeps the
        // records in the readers for the later passes.
        Loan loan;
        if (Loan_read(participants, &loan, DDS_BOOLEAN_FALSE) == DDS_RETCODE_OK) {
            for (DDS_Long i = 0; i < loan.count; ++i) {
                // The lent samples are untyped pointers, and the reader they came from decides the
                // cast. The first three words of a participant's key are its GUID prefix.
                const auto *data = static_cast<const DDS_ParticipantBuiltinTopicData *>(loan.samples[i]);
                participantSeen |= data->key.value[0] == prefix.hostId &&
                                   data->key.value[1] == prefix.appId &&
                                   data->key.value[2] == prefix.instanceId;
            }
        }
        Loan writers;
        if (Loan_read(publications, &writers, DDS_BOOLEAN_FALSE) == DDS_RETCODE_OK) {
            for (DDS_Long i = 0; i < writers.count; ++i) {
                const auto *data = static_cast<const DDS_PublicationBuiltinTopicData *>(writers.samples[i]);
                // A writer belongs to the peer when its participant's key starts with the same
                // host word. Topic and type name are compared as well.
                writerSeen |= data->participant_key.value[0] == prefix.hostId &&
                              std::string(data->topic_name) == "Square" &&
                              std::string(data->type_name) == "ShapeType";
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(participantSeen) << peer.transcript();
    EXPECT_TRUE(writerSeen) << peer.transcript();
}

// The four words of a handle, each from four octets most significant first.
std::array<uint32_t, 4> Handle_words(const DDS_InstanceHandle_t &handle) {
    std::array<uint32_t, 4> words = {};
    for (size_t i = 0; i < 4; ++i) {
        for (size_t octet = 0; octet < 4; ++octet) {
            // Shifting before each octet puts the first one on top: octets 01 02 03 04 become
            // 0x01020304. Word i starts at octet 4 * i, so the fourth word, from octets 12 to 15,
            // is the entity id.
            words[i] = (words[i] << 8) | handle.value[4 * i + octet];
        }
    }
    return words;
}

// Matches one writer, takes its handle from the list of matched publications and asks for the data
// behind it. The data has to agree with the options the peer was started with and with the prefix
// it printed. Several handles that must not give any data follow.
TEST_F(DataReaderTest, MatchedPublicationDataIsWhatTheCycloneWriterAnnounced) {
    if (!peerAvailable()) {
        GTEST_SKIP() << "needs scripts/netns and the Cyclone DDS shape peer";
    }
    makeEntities();
    // In the peer's partition, so that the partition read back is checked too.
    subscriber = makeSubscriberInPartition("P*");
    ASSERT_NE(subscriber, nullptr);
    ReaderEvents events;
    const EntitiesGoFirst entitiesGoFirst{participant};
    DDS_DataReaderListener listener = DDS_DataReaderListener_INITIALIZER;
    listener.listener_data = &events;
    listener.on_subscription_matched = ReaderEvents_onMatched;
    // Goes into partition "P*", because makeReader uses the subscriber member that was replaced
    // above.
    DDS_DataReader *reader = makeReader(&listener, DDS_SUBSCRIPTION_MATCHED_STATUS);
    ASSERT_NE(reader, nullptr);

    disctest::ShapePeerProcess peer;
    // The two options ask the writer for transient-local durability and for partition "Pub", and
    // both have to come back in the data below. Without the partition option the writer would not
    // match the reader's "P*".
    ASSERT_TRUE(startPeer(peer, {"-t", "-P", "Pub"}));
    const MIGGuidPrefix prefix = waitForReady(peer);
    ASSERT_TRUE(events.waitFor([&] { return events.matched == 1; })) << peer.transcript();
    DDS_InstanceHandleSeq writers = DDS_SEQUENCE_INITIALIZER;
    ASSERT_EQ(DDS_DataReader_get_matched_publications(reader, &writers), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_InstanceHandleSeq_get_length(&writers), 1);
    // Copied out by value, because finalizing the sequence releases its elements.
    const DDS_InstanceHandle_t handle = *DDS_InstanceHandleSeq_get_reference(&writers, 0);
    DDS_InstanceHandleSeq_finalize(&writers);

    DDS_PublicationBuiltinTopicData data;
    // The structure holds strings and sequences that the call below fills, so it has to be
    // initialized before use and finalized at the end.
    DDS_PublicationBuiltinTopicData_initialize(&data);
    ASSERT_EQ(DDS_DataReader_get_matched_publication_data(reader, &data, &handle), DDS_RETCODE_OK);
    EXPECT_STREQ(data.topic_name, "Square");
    EXPECT_STREQ(data.type_name, "ShapeType");
    EXPECT_EQ(data.reliability.kind, DDS_RELIABLE_RELIABILITY_QOS);
    EXPECT_EQ(data.durability.kind, DDS_TRANSIENT_LOCAL_DURABILITY_QOS);
    ASSERT_EQ(DDS_StringSeq_get_length(&data.partition.name), 1);
    // The writer's own partition name, and not the reader's pattern "P*" that it was matched by.
    EXPECT_STREQ(DDS_StringSeq_get(&data.partition.name, 0), "Pub");
    // A writer's handle is its GUID: three words of participant prefix and then its entity id. The
    // publication's key has to consist of the same four words.
    const std::array<uint32_t, 4> words = Handle_words(handle);
    EXPECT_EQ(words[0], prefix.hostId);
    EXPECT_EQ(words[1], prefix.appId);
    EXPECT_EQ(words[2], prefix.instanceId);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(data.key.value[i], words[i]) << i;
    }
    // The participant shares the writer's prefix, and its fourth word is the participant's own
    // entity id.
    const uint32_t participantKey[4] = {prefix.hostId, prefix.appId, prefix.instanceId, 0x1c1};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(data.participant_key.value[i], participantKey[i]) << i;
    }
    // Stops at three words: the publisher shares the prefix, while its entity id is chosen by the
    // peer and nothing here fixes its value.
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(data.publisher_key.value[i], participantKey[i]) << i;
    }

    // Valid handles of no writer matched with this reader: another entity of the peer's
    // participant, and the reader itself.
    DDS_InstanceHandle_t unmatched = handle;
    // Flips one bit of the entity key, for example 0x02 to 0x12, and leaves the prefix and the
    // kind octet as they are. The handle stays valid and stays in the peer's participant but is no
    // longer the matched writer's.
    unmatched.value[14] ^= 0x10;
    EXPECT_EQ(DDS_DataReader_get_matched_publication_data(reader, &data, &unmatched),
              DDS_RETCODE_PRECONDITION_NOT_MET);
    const DDS_InstanceHandle_t own = DDS_Entity_get_instance_handle(DDS_DataReader_as_entity(reader));
    EXPECT_EQ(DDS_DataReader_get_matched_publication_data(reader, &data, &own),
              DDS_RETCODE_PRECONDITION_NOT_MET);
    // The results differ on purpose. A valid handle that is not matched gives
    // PRECONDITION_NOT_MET, while a nil handle or a null pointer is a bad argument.
    const DDS_InstanceHandle_t nil = DDS_HANDLE_NIL;
    EXPECT_EQ(DDS_DataReader_get_matched_publication_data(reader, &data, &nil), DDS_RETCODE_BAD_PARAMETER);
    EXPECT_EQ(DDS_DataReader_get_matched_publication_data(reader, &data, nullptr), DDS_RETCODE_BAD_PARAMETER);
    EXPECT_EQ(DDS_DataReader_get_matched_publication_data(reader, nullptr, &handle),
              DDS_RETCODE_BAD_PARAMETER);
    DDS_PublicationBuiltinTopicData_finalize(&data);
}

// Takes every sample the reader holds; their x values in order.
std::vector<int32_t> DataReader_takeXs(DDS_DataReader *reader) {
    // The values are copied into this vector, so it stays usable after the loan is returned on
    // leaving the function.
    std::vector<int32_t> xs;
    Loan loan;
    // Any result other than OK leaves the vector empty, so a caller that polls cannot tell a
    // failed take from a reader with no data.
    if (Loan_read(reader, &loan, DDS_BOOLEAN_TRUE) == DDS_RETCODE_OK) {
        for (DDS_Long i = 0; i < loan.count; ++i) {
            xs.push_back(static_cast<const ShapeType *>(loan.samples[i])->x);
        }
    }
    return xs;
}

// Creates two readers with the same QoS after the peer has finished writing, one in a matching
// partition and one in the default partition. The first has to get what the writer still keeps,
// and the second nothing at all.
TEST_F(DataReaderTest, ALateTransientLocalReaderGetsTheLastFiveAndPartitionsDecideTheMatch) {
    if (!peerAvailable()) {
        GTEST_SKIP() << "needs scripts/netns and the Cyclone DDS shape peer";
    }
    makeEntities();
    // A subscriber in partition "P*" matches the peer's "Pub"; the default one does not.
    DDS_Subscriber *inPartition = makeSubscriberInPartition("P*");
    ASSERT_NE(inPartition, nullptr);
    disctest::ShapePeerProcess peer;
    // There is no option to wait for readers here, so the eight writes go ahead while no reader
    // exists yet.
    ASSERT_TRUE(startPeer(peer, {"-t", "-k", "5", "-n", "8", "-p", "20", "-P", "Pub"}));
    // The eighth sample is seven steps from the start: x is 7 * 5 = 35 and y is 7 * 3 = 21. Seeing
    // its line shows that the writer's history has reached its final content.
    ASSERT_FALSE(
        peer.waitForLine([](const std::string &l) { return l == "wrote BLUE 35 21 30"; }, BOUND).empty())
        << peer.transcript();
    // Made after the eight writes: only the writer's history of five can reach it.
    DDS_DataReaderQos qos = DDS_DataReaderQos_INITIALIZER;
    ASSERT_EQ(DDS_Subscriber_get_default_datareader_qos(inPartition, &qos), DDS_RETCODE_OK);
    // The reader has to ask for transient-local durability itself, or it would not be sent samples
    // written before the match. Its depth of ten is more than the writer's five, so the reader's
    // own history drops none of them.
    qos.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
    qos.durability.kind = DDS_TRANSIENT_LOCAL_DURABILITY_QOS;
    qos.history.depth = 10;
    DDS_DataReader *late = DDS_Subscriber_create_datareader(inPartition, description(), &qos, nullptr, 0);
    DDS_DataReader *outside = DDS_Subscriber_create_datareader(subscriber, description(), &qos, nullptr, 0);
    DDS_DataReaderQos_finalize(&qos);
    ASSERT_NE(late, nullptr);
    ASSERT_NE(outside, nullptr);
    // Ten seconds for one call, well inside BOUND, so a wait that times out shows as a failed
    // expectation before the loop gives up.
    const DDS_Duration_t wait = {10, 0};
    std::vector<int32_t> xs;
    const auto end = std::chrono::steady_clock::now() + BOUND;
    while (xs.size() < 5 && std::chrono::steady_clock::now() < end) {
        DDS_SubscriptionMatchedStatus matched = {};
        DDS_DataReader_get_subscription_matched_status(late, &matched);
        // The wait is for a matched writer's history, so it is not called until the match is
        // there.
        if (matched.current_count == 1) {
            EXPECT_EQ(DDS_DataReader_wait_for_historical_data(late, &wait), DDS_RETCODE_OK);
        }
        // Takes and appends, so the samples may arrive over several passes and each is still
        // counted once.
        const std::vector<int32_t> more = DataReader_takeXs(late);
        xs.insert(xs.end(), more.begin(), more.end());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Eight writes gave x from 0 to 35 in steps of 5. A history of five drops 0, 5 and 10.
    EXPECT_EQ(xs, (std::vector<int32_t>{15, 20, 25, 30, 35})) << peer.transcript();
    DDS_SubscriptionMatchedStatus outsideMatched = {};
    EXPECT_EQ(DDS_DataReader_get_subscription_matched_status(outside, &outsideMatched), DDS_RETCODE_OK);
    // The total count, unlike the current one, would also show a match that had been made and lost
    // again.
    EXPECT_EQ(outsideMatched.total_count, 0);
    EXPECT_TRUE(DataReader_takeXs(outside).empty());
}

// The x values a read through the condition gives (loan returned at once); NO_DATA gives none.
std::vector<int32_t> DataReader_readXsWith(DDS_DataReader *reader, DDS_ReadCondition *condition,
                                           DDS_ReturnCode_t *result) {
    std::vector<int32_t> xs;
    Loan loan;
    *result = DDS_DataReader_read_or_take_w_condition_untypedI(
        reader, &loan.isLoan, &loan.samples, &loan.count, &loan.infos, 0, 0, DDS_BOOLEAN_TRUE, nullptr,
        sizeof(ShapeType), DDS_LENGTH_UNLIMITED, condition, DDS_BOOLEAN_FALSE);
    // The caller gets the code as well, because an empty vector alone does not tell a query that
    // selects nothing from a condition that was refused.
    if (*result == DDS_RETCODE_OK) {
        for (DDS_Long i = 0; i < loan.count; ++i) {
            xs.push_back(static_cast<const ShapeType *>(loan.samples[i])->x);
        }
    }
    return xs;
}

// Creates the conditions before any data exists, lets the peer write four samples and then changes
// the query's parameters between reads. Every read here leaves the samples in the reader, so the
// same four can be selected again and again.
TEST_F(DataReaderTest, ReadAndQueryConditionsSelectByStateAndKeepTheirQueryParameters) {
    if (!peerAvailable()) {
        GTEST_SKIP() << "needs scripts/netns and the Cyclone DDS shape peer";
    }
    // A query reads the reader's samples through the type code: the plug-in's layout.
    plugin.typeCode = const_cast<DDS_TypeCode *>(SqlFilterTest_inlineShapeType());
    // Has to come after the type code is set, since this call registers the plug-in.
    makeEntities();
    // The participant was given the type code: its entities go before it, however the test ends.
    const EntitiesGoFirst entitiesGoFirst{participant};
    DDS_DataReader *reader = makeReader(nullptr, 0);
    // The second reader shows that a condition belongs to the reader it was created on. It matches
    // the peer as well, which is why the peer waits for two readers.
    DDS_DataReader *other = makeReader(nullptr, 0);
    ASSERT_NE(reader, nullptr);
    ASSERT_NE(other, nullptr);
    DDS_ReadCondition *notRead = DDS_DataReader_create_readcondition(
        reader, DDS_NOT_READ_SAMPLE_STATE, DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE);
    ASSERT_NE(notRead, nullptr);
    EXPECT_EQ(DDS_ReadCondition_get_sample_state_mask(notRead), DDS_NOT_READ_SAMPLE_STATE);
    EXPECT_EQ(DDS_ReadCondition_get_view_state_mask(notRead), DDS_ANY_VIEW_STATE);
    DDS_StringSeq parameters = DDS_SEQUENCE_INITIALIZER;
    ASSERT_TRUE(DDS_StringSeq_ensure_length(&parameters, 1, 1));
    *DDS_StringSeq_get_reference(&parameters, 0) = DDS_String_dup("5");
    // "%0" stands for the first parameter, so with "5" the query is x > 5.
    DDS_QueryCondition *beyond = DDS_DataReader_create_querycondition(
        reader, DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE, "x > %0", &parameters);
    // Released straight away although the condition goes on being used: the condition keeps its
    // own parameters, as the later reads show.
    DDS_StringSeq_finalize(&parameters);
    ASSERT_NE(beyond, nullptr);
    EXPECT_STREQ(DDS_QueryCondition_get_query_expression(beyond), "x > %0");

    // 100 parameters are accepted, 101 refused.
    DDS_StringSeq many = DDS_SEQUENCE_INITIALIZER;
    // Every element gets a string. "%99" is the hundredth parameter and exists in both attempts,
    // so just the number of parameters can make the difference.
    ASSERT_TRUE(DDS_StringSeq_ensure_length(&many, 101, 101));
    for (DDS_Long i = 0; i < 101; ++i) {
        *DDS_StringSeq_get_reference(&many, i) = DDS_String_dup("1");
    }
    EXPECT_EQ(DDS_DataReader_create_querycondition(reader, DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE,
                                                   DDS_ANY_INSTANCE_STATE, "x > %99", &many),
              nullptr);
    // Shortens the sequence from 101 to 100 and keeps the strings, so the second attempt differs
    // from the first by nothing else.
    ASSERT_TRUE(DDS_StringSeq_set_length(&many, 100));
    DDS_QueryCondition *hundred = DDS_DataReader_create_querycondition(
        reader, DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE, "x > %99", &many);
    EXPECT_NE(hundred, nullptr);
    // Asked of the wrong reader, the deletion is refused and the condition survives, since its own
    // reader can still delete it on the next line.
    EXPECT_EQ(DDS_DataReader_delete_readcondition(other, hundred), DDS_RETCODE_PRECONDITION_NOT_MET);
    EXPECT_EQ(DDS_DataReader_delete_readcondition(reader, hundred), DDS_RETCODE_OK);
    DDS_StringSeq_finalize(&many);

    disctest::ShapePeerProcess peer;
    // Two readers are on the topic, so the peer is told to wait for two matches before it writes
    // its four samples.
    ASSERT_TRUE(startPeer(peer, {"-n", "4", "-m", "2", "-k", "10"}));
    ASSERT_TRUE(DataReader_waitForSamples(reader, 4)) << peer.transcript();
    // The wait read them: nothing is NOT_READ any more, and the condition's trigger is off.
    DDS_ReturnCode_t result = DDS_RETCODE_ERROR;
    // The condition was created for NOT_READ samples, so its own mask decides here and no state is
    // passed to the read.
    EXPECT_TRUE(DataReader_readXsWith(reader, notRead, &result).empty());
    EXPECT_EQ(result, DDS_RETCODE_NO_DATA);
    EXPECT_FALSE(DDS_Condition_get_trigger_value(DDS_ReadCondition_as_condition(notRead)));
    // The peer wrote x 0, 5, 10, 15 in BLUE.
    EXPECT_EQ(DataReader_readXsWith(reader, beyond, &result), (std::vector<int32_t>{10, 15}));
    // New parameters replace the old ones, and the query admits by them from then on.
    ASSERT_TRUE(DDS_StringSeq_ensure_length(&parameters, 1, 1));
    *DDS_StringSeq_get_reference(&parameters, 0) = DDS_String_dup("10");
    ASSERT_EQ(DDS_QueryCondition_set_query_parameters(beyond, &parameters), DDS_RETCODE_OK);
    // The comparison is strict: of 0, 5, 10 and 15 only 15 is above 10.
    EXPECT_EQ(DataReader_readXsWith(reader, beyond, &result), (std::vector<int32_t>{15}));
    // Above every x: nothing, and NO_DATA.
    DDS_String_replace(DDS_StringSeq_get_reference(&parameters, 0), "20");
    ASSERT_EQ(DDS_QueryCondition_set_query_parameters(beyond, &parameters), DDS_RETCODE_OK);
    EXPECT_TRUE(DataReader_readXsWith(reader, beyond, &result).empty());
    EXPECT_EQ(result, DDS_RETCODE_NO_DATA);
    // Set back to a value that selects something, so that the parameters read back below are known
    // to be the last ones set.
    DDS_String_replace(DDS_StringSeq_get_reference(&parameters, 0), "10");
    ASSERT_EQ(DDS_QueryCondition_set_query_parameters(beyond, &parameters), DDS_RETCODE_OK);
    // The inline colour is a char array, not text: a comparison with a string is refused.
    DDS_StringSeq none = DDS_SEQUENCE_INITIALIZER;
    EXPECT_EQ(DDS_DataReader_create_querycondition(reader, DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE,
                                                   DDS_ANY_INSTANCE_STATE, "color = 'BLUE'", &none),
              nullptr);
    // Read into a sequence of its own, so the value compared comes from the condition. It also
    // shows that the creation refused above did not disturb this one.
    DDS_StringSeq back = DDS_SEQUENCE_INITIALIZER;
    ASSERT_EQ(DDS_QueryCondition_get_query_parameters(beyond, &back), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_StringSeq_get_length(&back), 1);
    EXPECT_STREQ(DDS_StringSeq_get(&back, 0), "10");
    DDS_StringSeq_finalize(&back);
    DDS_StringSeq_finalize(&parameters);
    // Another reader's condition is refused.
    EXPECT_TRUE(DataReader_readXsWith(other, beyond, &result).empty());
    EXPECT_EQ(result, DDS_RETCODE_PRECONDITION_NOT_MET);
    // Only this condition is deleted by name. The query is left for the call on the next line,
    // which has to remove it together with whatever else the reader contains.
    EXPECT_EQ(DDS_DataReader_delete_readcondition(reader, notRead), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_DataReader_delete_contained_entities(reader), DDS_RETCODE_OK);
}

// The instance state the reader holds once the Cyclone DDS writer disposes or unregisters its
// instance after two samples: both samples are there with their data, and the instance's state is
// the one the writer's call gives.
TEST_F(DataReaderTest, DisposeAndUnregisterFromTheCycloneWriterArriveWithTheirInstanceStates) {
    if (!peerAvailable()) {
        GTEST_SKIP() << "needs scripts/netns and the Cyclone DDS shape peer";
    }
    makeEntities();
    // For each way of ending: the value of the peer's "-E" option, the start of the line the peer
    // prints for it, and the instance state the reader has to reach.
    const struct {
        const char *end;
        const char *said;
        int32_t state;
    } cases[] = {{"dispose", "disposed BLUE", DDS_NOT_ALIVE_DISPOSED_INSTANCE_STATE},
                 {"unregister", "unregistered BLUE", DDS_NOT_ALIVE_NO_WRITERS_INSTANCE_STATE}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.end);
        // A new reader for each case, deleted at the end of the pass, so the second case does not
        // see the samples or the state left by the first.
        DDS_DataReader *reader = makeReader(nullptr, 0);
        ASSERT_NE(reader, nullptr);
        disctest::ShapePeerProcess peer;
        ASSERT_TRUE(startPeer(peer, {"-n", "2", "-m", "1", "-k", "10", "-E", c.end}));
        const auto end = std::chrono::steady_clock::now() + BOUND;
        std::vector<int32_t> xs;
        // Starts as alive, the state the loop waits to leave. If it never changes within BOUND,
        // the comparison after the loop fails with this value.
        int32_t state = DDS_ALIVE_INSTANCE_STATE;
        while (std::chrono::steady_clock::now() < end && state == DDS_ALIVE_INSTANCE_STATE) {
            Loan loan;
            // Reading leaves the samples in place, so each pass sees everything again.
            if (Loan_read(reader, &loan, DDS_BOOLEAN_FALSE) == DDS_RETCODE_OK) {
                // Cleared for that reason: without it, two passes over the same samples would give
                // 0, 5, 0, 5.
                xs.clear();
                for (DDS_Long i = 0; i < loan.count; ++i) {
                    const DDS_SampleInfo *info = DDS_SampleInfoSeq_get_reference(&loan.infos, i);
                    state = info->instance_state;
                    // A dispose or an unregister can arrive as an entry that has an instance state
                    // but no data. Its state counts, but there is no x to read from it.
                    if (info->valid_data) {
                        xs.push_back(static_cast<const ShapeType *>(loan.samples[i])->x);
                    }
                }
            }
            if (state == DDS_ALIVE_INSTANCE_STATE) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        EXPECT_EQ(state, c.state) << peer.transcript();
        EXPECT_EQ(xs, (std::vector<int32_t>{0, 5})) << peer.transcript();
        // The peer prints its line after its call, which may be after the reader has the state.
        const std::string said = c.said;
        peer.waitForLine([&](const std::string &line) { return line.rfind(said, 0) == 0; }, BOUND);
        // Exactly one such line: the peer ended the instance once, in the way asked for. The wait
        // above does not check its own result, so this is where a missing line fails the test.
        EXPECT_EQ(peer.linesStartingWith(c.said).size(), 1u) << peer.transcript();
        EXPECT_EQ(DDS_Subscriber_delete_datareader(subscriber, reader), DDS_RETCODE_OK);
    }
}

// ---- statuses ----

// A reader whose deadline the Cyclone DDS writer stops keeping after two samples: the missed
// deadlines count up against the samples' instance, and each get reports the change since the last.
TEST_F(DataReaderTest, RequestedDeadlineMissedCountsAgainstTheSilentInstance) {
    if (!peerAvailable()) {
        GTEST_SKIP() << "needs scripts/netns and the Cyclone DDS shape peer";
    }
    makeEntities();
    DDS_DataReaderQos readerQos = DDS_DataReaderQos_INITIALIZER;
    ASSERT_EQ(DDS_Subscriber_get_default_datareader_qos(subscriber, &readerQos), DDS_RETCODE_OK);
    readerQos.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
    readerQos.history.depth = 10;
    // 200 ms. By the DDS compatibility rule a writer has to offer a deadline no longer than the
    // one requested, so the peer is given its own through "-D"; without an offer the two would not
    // match.
    readerQos.deadline.period = {0, 200000000};
    DDS_DataReader *reader =
        DDS_Subscriber_create_datareader(subscriber, description(), &readerQos, nullptr, 0);
    DDS_DataReaderQos_finalize(&readerQos);
    ASSERT_NE(reader, nullptr);
    disctest::ShapePeerProcess peer;
    ASSERT_TRUE(startPeer(peer, {"-n", "2", "-m", "1", "-k", "10", "-D", "100"}));
    // Once both samples are in, the writer has nothing more to send and every further period
    // counts as missed.
    ASSERT_TRUE(DataReader_waitForSamples(reader, 2)) << peer.transcript();
    DDS_InstanceHandle_t instance = DDS_HANDLE_NIL;
    {
        // The block returns the loan as soon as the handle has been copied.
        Loan loan;
        ASSERT_EQ(Loan_read(reader, &loan, DDS_BOOLEAN_FALSE), DDS_RETCODE_OK);
        instance = DDS_SampleInfoSeq_get_reference(&loan.infos, 0)->instance_handle;
    }
    ASSERT_TRUE(instance.is_valid);

    // Waits (bounded) until the total reaches at least least; the status last read.
    auto waitForTotal = [reader](DDS_Long least, DDS_RequestedDeadlineMissedStatus *status) {
        const auto end = std::chrono::steady_clock::now() + BOUND;
        // Each get resets the change, so the changes of all polls are added up. Polls that see
        // totals of 0, 0 and 1 report changes of 0, 0 and 1, and the sum is 1.
        DDS_Long changes = 0;
        while (std::chrono::steady_clock::now() < end) {
            EXPECT_EQ(DDS_DataReader_get_requested_deadline_missed_status(reader, status), DDS_RETCODE_OK);
            changes += status->total_count_change;
            if (status->total_count >= least) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Replaces the change of the last poll with the sum over the whole wait, which is what the
        // checks below compare.
        status->total_count_change = changes;
    };
    DDS_RequestedDeadlineMissedStatus first = {};
    waitForTotal(1, &first);
    ASSERT_GE(first.total_count, 1) << peer.transcript();
    // No get came before this wait, so all that was counted so far has to appear in the sum.
    EXPECT_EQ(first.total_count_change, first.total_count);
    EXPECT_TRUE(DDS_InstanceHandle_equals(&first.last_instance_handle, &instance));
    // The instance stays silent: the count goes on, and the changes add up to the new total.
    DDS_RequestedDeadlineMissedStatus second = {};
    // Asks for two more misses than were seen so far, so one that was already under way is not
    // enough.
    waitForTotal(first.total_count + 2, &second);
    EXPECT_GE(second.total_count, first.total_count + 2);
    // The first wait consumed the changes up to its own total, so this sum has to cover exactly
    // the misses after it. A miss reported twice or left out would break the equality.
    EXPECT_EQ(second.total_count_change, second.total_count - first.total_count);
    EXPECT_TRUE(DDS_InstanceHandle_equals(&second.last_instance_handle, &instance));
}

// The latest of each status a reader's listener heard.
struct StatusLog {
    // Protects the statuses below, which the callbacks write on the participant's threads. A test
    // that looks at them outside waitFor takes it too.
    std::mutex mutex;
    std::condition_variable changed;
    // Holds a sequence of policy counts and therefore memory of its own, which is why it is
    // initialized here and finalized in the destructor while the plain statuses below are not.
    DDS_RequestedIncompatibleQosStatus incompatible = DDS_RequestedIncompatibleQosStatus_INITIALIZER;
    DDS_SampleRejectedStatus rejected = {};
    DDS_LivelinessChangedStatus liveliness = {};
    int livelinessCalls = 0;

    ~StatusLog() { DDS_RequestedIncompatibleQosStatus_finalize(&incompatible); }

    // The predicate runs with the mutex held, so a caller must not hold it already: the tests
    // close their lock blocks before they wait on the same log again.
    template <typename Predicate>
    bool waitFor(Predicate predicate) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, BOUND, predicate);
    }
};

// Builds a listener that records into the given log. The callbacks capture nothing, so they
// convert to C function pointers and get the log back through listener_data. The listener
// therefore holds a plain pointer, and the log has to outlive the reader it is used with.
DDS_DataReaderListener StatusLog_listener(StatusLog *log) {
    DDS_DataReaderListener listener = DDS_DataReaderListener_INITIALIZER;
    listener.listener_data = log;
    listener.on_requested_incompatible_qos = [](void *data, DDS_DataReader *,
                                                const DDS_RequestedIncompatibleQosStatus *status) {
        auto *log = static_cast<StatusLog *>(data);
        std::lock_guard<std::mutex> lock(log->mutex);
        // Copied member by member, because assigning the whole structure would make both share the
        // status's policy buffer. The copy function gives the log a buffer of its own, which stays
        // valid after the callback returns.
        log->incompatible.total_count = status->total_count;
        log->incompatible.last_policy_id = status->last_policy_id;
        DDS_QosPolicyCountSeq_copy(&log->incompatible.policies, &status->policies);
        log->changed.notify_all();
    };
    listener.on_sample_rejected = [](void *data, DDS_DataReader *, const DDS_SampleRejectedStatus *status) {
        auto *log = static_cast<StatusLog *>(data);
        std::lock_guard<std::mutex> lock(log->mutex);
        // This status contains no sequence, so a plain assignment is enough.
        log->rejected = *status;
        log->changed.notify_all();
    };
    listener.on_liveliness_changed = [](void *data, DDS_DataReader *,
                                        const DDS_LivelinessChangedStatus *status) {
        auto *log = static_cast<StatusLog *>(data);
        std::lock_guard<std::mutex> lock(log->mutex);
        log->liveliness = *status;
        log->livelinessCalls += 1;
        log->changed.notify_all();
    };
    return listener;
}

// One best-effort writer and two readers. The reliable one must be told that the QoS does not fit,
// and the best-effort one runs out of room and then loses the writer when the peer is killed.
TEST_F(DataReaderTest, StatusesOfReadersBesideABestEffortCycloneWriterThatIsKilled) {
    if (!peerAvailable()) {
        GTEST_SKIP() << "needs scripts/netns and the Cyclone DDS shape peer";
    }
    // A remote participant's lease is checked often enough to see the killed peer go in seconds.
    qos.discovery_config.max_liveliness_loss_detection_period = {0, 200000000};
    makeEntities();
    // Both readers listen with this mask. Every bit in it has a callback in StatusLog_listener, as
    // creation requires.
    const DDS_StatusMask mask =
        DDS_REQUESTED_INCOMPATIBLE_QOS_STATUS | DDS_SAMPLE_REJECTED_STATUS | DDS_LIVELINESS_CHANGED_STATUS;
    // A reliable reader cannot match a best-effort writer.
    StatusLog reliableLog;
    StatusLog fullLog;
    // Declared after both logs, so the readers are gone before the logs their listeners point to.
    const EntitiesGoFirst entitiesGoFirst{participant};
    const DDS_DataReaderListener reliableListener = StatusLog_listener(&reliableLog);
    DDS_DataReader *reliable = makeReader(&reliableListener, mask);
    ASSERT_NE(reliable, nullptr);
    // A best-effort reader that keeps everything in room for two samples rejects the third.
    const DDS_DataReaderListener fullListener = StatusLog_listener(&fullLog);
    // The reader's QoS, which hides the fixture's participant QoS of the same name from here on.
    DDS_DataReaderQos qos = DDS_DataReaderQos_INITIALIZER;
    ASSERT_EQ(DDS_Subscriber_get_default_datareader_qos(subscriber, &qos), DDS_RETCODE_OK);
    // With keep-last the third sample would replace an older one. Keep-all forbids that, so a full
    // reader has to reject it.
    qos.history.kind = DDS_KEEP_ALL_HISTORY_QOS;
    qos.resource_limits.max_samples = 2;
    qos.resource_limits.max_samples_per_instance = 2;
    // Lowered to 1 to stay within the maximum of 2 set above.
    qos.resource_limits.initial_samples = 1;
    DDS_DataReader *full =
        DDS_Subscriber_create_datareader(subscriber, description(), &qos, &fullListener, mask);
    DDS_DataReaderQos_finalize(&qos);
    ASSERT_NE(full, nullptr);

    disctest::ShapePeerProcess peer;
    // The options make the writer best effort and give the peer's participant a lease of 2 s. No
    // number of samples is set, so it goes on writing past the two that fit. Nothing takes from
    // the full reader, so room never becomes free.
    ASSERT_TRUE(startPeer(peer, {"-b", "-p", "50", "-L", "2"}));
    ASSERT_TRUE(reliableLog.waitFor([&] { return reliableLog.incompatible.total_count >= 1; }))
        << peer.transcript();
    {
        // Taken for the checks because the callback may still run; it is released at the end of
        // the block.
        std::lock_guard<std::mutex> lock(reliableLog.mutex);
        EXPECT_EQ(reliableLog.incompatible.last_policy_id, DDS_RELIABILITY_QOS_POLICY_ID);
        ASSERT_GE(DDS_QosPolicyCountSeq_get_length(&reliableLog.incompatible.policies), 1);
        EXPECT_EQ(DDS_QosPolicyCountSeq_get_reference(&reliableLog.incompatible.policies, 0)->policy_id,
                  DDS_RELIABILITY_QOS_POLICY_ID);
    }
    DDS_SubscriptionMatchedStatus matched = {};
    // The incompatible writer has been found and reported but is not counted as matched.
    EXPECT_EQ(DDS_DataReader_get_subscription_matched_status(reliable, &matched), DDS_RETCODE_OK);
    EXPECT_EQ(matched.current_count, 0);

    ASSERT_TRUE(fullLog.waitFor([&] { return fullLog.rejected.total_count >= 1; })) << peer.transcript();
    {
        std::lock_guard<std::mutex> lock(fullLog.mutex);
        EXPECT_EQ(fullLog.rejected.last_reason, DDS_REJECTED_BY_SAMPLES_LIMIT);
        EXPECT_TRUE(fullLog.rejected.last_instance_handle.is_valid);
    }
    // Reading a status resets its change count: the second read reports none.
    DDS_SampleRejectedStatus rejected = {};
    EXPECT_EQ(DDS_DataReader_get_sample_rejected_status(full, &rejected), DDS_RETCODE_OK);
    EXPECT_GE(rejected.total_count, 1);
    DDS_SampleLostStatus lost = {};
    EXPECT_EQ(DDS_DataReader_get_sample_lost_status(full, &lost), DDS_RETCODE_OK);
    // The change may be anything after the first read, but the second read follows at once and has
    // to show 0.
    EXPECT_EQ(DDS_DataReader_get_sample_lost_status(full, &lost), DDS_RETCODE_OK);
    EXPECT_EQ(lost.total_count_change, 0);

    // The writer alive, then killed at once: its participant's lease of 2 s runs out.
    ASSERT_TRUE(fullLog.waitFor([&] { return fullLog.liveliness.alive_count == 1; })) << peer.transcript();
    // Kept so that the writer reported as lost can be compared with the one that was alive.
    DDS_InstanceHandle_t writer = {};
    {
        std::lock_guard<std::mutex> lock(fullLog.mutex);
        writer = fullLog.liveliness.last_publication_handle;
    }
    EXPECT_TRUE(writer.is_valid);
    ASSERT_TRUE(peer.killAtOnce());
    // A killed process cannot say goodbye, so just the expired lease can bring the count to 0.
    // That takes about two seconds plus the period of the check set at the top, well within BOUND.
    ASSERT_TRUE(fullLog.waitFor([&] { return fullLog.liveliness.alive_count == 0; }));
    // Declared last, so it is released before the entities are deleted: a callback that runs
    // during their deletion can still get the mutex.
    std::lock_guard<std::mutex> lock(fullLog.mutex);
    EXPECT_EQ(fullLog.liveliness.alive_count_change, -1);
    EXPECT_TRUE(DDS_InstanceHandle_equals(&fullLog.liveliness.last_publication_handle, &writer));
}

// ---- which listener hears new data ----

// Every callback names the entity it was called with, so a test can tell which level took it.
struct ListenerLog {
    std::mutex mutex;
    std::vector<std::pair<std::string, const void *>> calls;  // (callback, reader or subscriber)
    // Read by the probe without the mutex, so it has to be set before the peer starts to write.
    DDS_Subscriber *guardedSubscriber = nullptr;              // the re-entry probe's subscriber
    // The results of the first probe call only. A later call could find nothing to take and would
    // give a different middle result.
    std::vector<DDS_ReturnCode_t> guardResults;

    void add(const char *callback, const void *entity) {
        std::lock_guard<std::mutex> lock(mutex);
        calls.emplace_back(callback, entity);
    }
    // Counts the calls that have both this name and this entity. It locks the mutex itself, so it
    // must not be called by a thread that already holds it.
    int count(const char *callback, const void *entity) {
        std::lock_guard<std::mutex> lock(mutex);
        int n = 0;
        for (const auto &call : calls) {
            n += call.first == callback && call.second == entity ? 1 : 0;
        }
        return n;
    }
};

// Used by reader listeners and by subscriber listeners alike, and in both cases records the
// reader. Which level was reached follows from the case, since each case shows at which levels a
// listener was set.
void ListenerLog_onDataAvailable(void *data, DDS_DataReader *reader) {
    static_cast<ListenerLog *>(data)->add("on_data_available", reader);
}

// The participant's callback logs apart, so that each reader shows which level it reached.
void ListenerLog_onDataAvailableOfParticipant(void *data, DDS_DataReader *reader) {
    static_cast<ListenerLog *>(data)->add("participant on_data_available", reader);
}

// Records the subscriber, because this callback is not given a reader. The test therefore looks
// the entry up by subscriber.
void ListenerLog_onDataOnReaders(void *data, DDS_Subscriber *subscriber) {
    static_cast<ListenerLog *>(data)->add("on_data_on_readers", subscriber);
}

// Inside its own reader's callback: deleting that reader is refused, the record of the running
// callback stays (a take still works, a second deletion is refused again).
void ListenerLog_onDataAvailableProbe(void *data, DDS_DataReader *reader) {
    // Collects its results in a local vector and locks only at the end, so the calls into the
    // reader run without the log's mutex.
    auto *log = static_cast<ListenerLog *>(data);
    std::vector<DDS_ReturnCode_t> results;
    results.push_back(DDS_Subscriber_delete_datareader(log->guardedSubscriber, reader));
    {
        // The block returns the loan before the second deletion is tried. That refusal is then due
        // to the running callback and not to samples still on loan.
        Loan loan;
        results.push_back(Loan_read(reader, &loan, DDS_BOOLEAN_TRUE));
    }
    results.push_back(DDS_Subscriber_delete_datareader(log->guardedSubscriber, reader));
    // The results and the "probe" entry are stored under one lock, so a test that sees the entry
    // also finds the results.
    std::lock_guard<std::mutex> lock(log->mutex);
    if (log->guardResults.empty()) {
        log->guardResults = results;
    }
    log->calls.emplace_back("probe", reader);
}

// Every successful poll marks the samples as read, so a caller cannot find them as NOT_READ
// afterwards. The loan goes back at the end of each pass and on return. False means that BOUND ran
// out first.
bool DataReader_waitForSamples(DDS_DataReader *reader, DDS_Long count) {
    const auto end = std::chrono::steady_clock::now() + BOUND;
    while (std::chrono::steady_clock::now() < end) {
        Loan loan;
        const DDS_ReturnCode_t read = Loan_read(reader, &loan, DDS_BOOLEAN_FALSE);
        if (read == DDS_RETCODE_OK && loan.count >= count) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Sets up five subscribers with one reader each, which differ in the masks and listeners they
// have, and a listener on the participant above them. After the peer has written, the log shows
// for each reader which level was called and which was not.
TEST_F(DataReaderTest, NewDataReachesTheFirstLevelWhoseMaskHasItAndTheGuardRefusesSelfDeletion) {
    if (!peerAvailable()) {
        GTEST_SKIP() << "needs scripts/netns and the Cyclone DDS shape peer";
    }
    makeEntities();
    ListenerLog log;
    const EntitiesGoFirst entitiesGoFirst{participant};
    // One subscriber and reader per case, all on "Square": each hears the same samples.
    struct Case {
        // Used in failure messages, and "probe" also selects the callback that tries to delete its
        // own reader.
        const char *name;
        // The mask and the listener are set separately, so a case can have a mask bit without a
        // listener behind it.
        DDS_StatusMask subscriberMask;
        bool subscriberListener;
        DDS_StatusMask readerMask;
        bool readerListener;
    };
    // The checks below use the position in this table: 0 is onReaders, 1 subscriber, 2 stopped, 3
    // participant and 4 probe. A new case belongs at the end, or the indexes have to change with
    // it.
    const Case cases[] = {
        // data on readers takes precedence over the reader's own data available
        {"onReaders", DDS_DATA_ON_READERS_STATUS | DDS_DATA_AVAILABLE_STATUS, true, DDS_DATA_AVAILABLE_STATUS,
         true},
        // no reader mask: the subscriber's data available, with the reader
        {"subscriber", DDS_DATA_AVAILABLE_STATUS, true, 0, false},
        // a reader mask with no listener stops the search there
        {"stopped", DDS_DATA_AVAILABLE_STATUS, true, DDS_DATA_AVAILABLE_STATUS, false},
        // neither: the participant's
        {"participant", 0, false, 0, false},
        // the re-entry probe
        {"probe", 0, false, DDS_DATA_AVAILABLE_STATUS, true},
    };
    // The participant's listener contains a subscriber's, which contains a reader's. The data and
    // the callback sit in the innermost one.
    DDS_DomainParticipantListener participantListener = DDS_DomainParticipantListener_INITIALIZER;
    participantListener.as_subscriberlistener.as_datareaderlistener.listener_data = &log;
    participantListener.as_subscriberlistener.as_datareaderlistener.on_data_available =
        ListenerLog_onDataAvailableOfParticipant;
    ASSERT_EQ(
        DDS_DomainParticipant_set_listener(participant, &participantListener, DDS_DATA_AVAILABLE_STATUS),
        DDS_RETCODE_OK);
    std::vector<DDS_Subscriber *> subscribers;
    std::vector<DDS_DataReader *> readers;
    for (const Case &c : cases) {
        // Both callbacks are always filled in. Whether they are used depends on the mask and on
        // whether the listener is passed at all.
        DDS_SubscriberListener subscriberListener = DDS_SubscriberListener_INITIALIZER;
        subscriberListener.as_datareaderlistener.listener_data = &log;
        subscriberListener.as_datareaderlistener.on_data_available = ListenerLog_onDataAvailable;
        subscriberListener.on_data_on_readers = ListenerLog_onDataOnReaders;
        DDS_Subscriber *sub = DDS_DomainParticipant_create_subscriber(
            participant, DDS_SUBSCRIBER_QOS_DEFAULT, c.subscriberListener ? &subscriberListener : nullptr,
            c.subscriberMask);
        ASSERT_NE(sub, nullptr) << c.name;
        DDS_DataReaderListener readerListener = DDS_DataReaderListener_INITIALIZER;
        readerListener.listener_data = &log;
        readerListener.on_data_available =
            std::string(c.name) == "probe" ? ListenerLog_onDataAvailableProbe : ListenerLog_onDataAvailable;
        DDS_DataReaderQos readerQos = DDS_DataReaderQos_INITIALIZER;
        ASSERT_EQ(DDS_Subscriber_get_default_datareader_qos(sub, &readerQos), DDS_RETCODE_OK);
        readerQos.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
        readerQos.history.depth = 10;
        DDS_DataReader *reader = DDS_Subscriber_create_datareader(
            sub, description(), &readerQos, c.readerListener ? &readerListener : nullptr, c.readerMask);
        DDS_DataReaderQos_finalize(&readerQos);
        ASSERT_NE(reader, nullptr) << c.name;
        subscribers.push_back(sub);
        readers.push_back(reader);
    }
    // Position 4 is the probe's own subscriber, the one its reader has to be deleted from. Set
    // here, before the peer exists, so no callback can run ahead of it.
    log.guardedSubscriber = subscribers[4];
    disctest::ShapePeerProcess peer;
    // Waits for all five readers, so that each of them is matched before the first of the three
    // samples is written.
    ASSERT_TRUE(startPeer(peer, {"-n", "3", "-m", "5"}));
    // The probe takes what it hears; the others keep theirs. Once a reader holds two samples its
    // first one's listener call is over: the same receive thread delivered the second after it.
    for (size_t i = 0; i < 4; ++i) {
        ASSERT_TRUE(DataReader_waitForSamples(readers[i], 2)) << cases[i].name << "\n" << peer.transcript();
    }
    // The probe takes its samples, so waiting for them in the reader would not work; its log entry
    // is awaited instead.
    const auto end = std::chrono::steady_clock::now() + BOUND;
    while (log.count("probe", readers[4]) == 0 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The reader in case 0 has a listener and a mask of its own, yet its count has to be 0: the
    // subscriber's data-on-readers callback took the event.
    EXPECT_GE(log.count("on_data_on_readers", subscribers[0]), 1);
    EXPECT_EQ(log.count("on_data_available", readers[0]), 0);
    EXPECT_GE(log.count("on_data_available", readers[1]), 1);
    // Here the reader's mask has the bit but no listener is set. Nobody is called, neither the
    // subscriber nor, as the loop below shows, the participant.
    EXPECT_EQ(log.count("on_data_available", readers[2]), 0);
    EXPECT_GE(log.count("participant on_data_available", readers[3]), 1);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(log.count("participant on_data_available", readers[i]), 0) << cases[i].name;
    }
    // The participant's callback logs under its own name, so a call at a lower level would show up
    // under this one.
    EXPECT_EQ(log.count("on_data_available", readers[3]), 0);
    ASSERT_GE(log.count("probe", readers[4]), 1);
    // Taken after the last call of count, which locks the same mutex.
    std::lock_guard<std::mutex> lock(log.mutex);
    // In the order the probe made its calls: deletion refused, take successful, deletion refused
    // again.
    const std::vector<DDS_ReturnCode_t> expected = {DDS_RETCODE_ILLEGAL_OPERATION, DDS_RETCODE_OK,
                                                    DDS_RETCODE_ILLEGAL_OPERATION};
    EXPECT_EQ(log.guardResults, expected);
}

// ---- a sample the type plug-in cannot deserialize ----

PRESTypePluginDeserializeFunction Refusing_shapeDeserialize = nullptr;

// The shape plug-in's deserialize, refusing the shape at x 5 (the peer's second sample).
int Refusing_deserialize(PRESTypePluginEndpointData endpointData, void **sample, void **auxiliary,
                         QAVCdrStream *stream, int deserializeEncapsulation, int deserializeSample,
                         void *qos) {
    // The real function runs first, because x is not known until the sample has been decoded. It
    // is reached through the pointer above since a C callback cannot capture it. As here, 0 means
    // failure and anything else success.
    if (!Refusing_shapeDeserialize(endpointData, sample, auxiliary, stream, deserializeEncapsulation,
                                   deserializeSample, qos)) {
        return 0;
    }
    return static_cast<const ShapeType *>(*sample)->x == 5 ? 0 : 1;
}

// Puts a failing deserialize function into the plug-in and checks that one bad sample costs just
// that sample: the ones after it still arrive, and the log has one message that names the writer.
TEST_F(DataReaderTest, ASampleThePluginCannotDeserializeIsDroppedLoggedOnceWithItsWriterAndTheReaderGoesOn) {
    if (!peerAvailable()) {
        GTEST_SKIP() << "needs scripts/netns and the Cyclone DDS shape peer";
    }
    // Saved before it is replaced, or the refusing function would call itself. Both steps come
    // before makeEntities, which registers the plug-in.
    Refusing_shapeDeserialize = plugin.deserialize;
    plugin.deserialize = Refusing_deserialize;
    makeEntities();
    DDS_DataReader *reader = makeReader(nullptr, 0);
    ASSERT_NE(reader, nullptr);
    // Starts before the peer, so the message about the refused sample cannot be missed.
    LogCapture log;
    disctest::ShapePeerProcess peer;
    ASSERT_TRUE(startPeer(peer, {"-n", "4", "-m", "1", "-k", "10"}));
    // The fourth sample arrives after the refused second: the reader went on.
    const auto end = std::chrono::steady_clock::now() + BOUND;
    // Collected over as many takes as it needs. The loop stops at x 15, the last of the four
    // samples, and so does not wait for the one that is dropped.
    std::vector<int32_t> xs;
    while (std::chrono::steady_clock::now() < end && (xs.empty() || xs.back() != 15)) {
        const std::vector<int32_t> more = DataReader_takeXs(reader);
        xs.insert(xs.end(), more.begin(), more.end());
        if (more.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    // The peer wrote 0, 5, 10 and 15. Just 5 is missing, and the others keep their order.
    EXPECT_EQ(xs, (std::vector<int32_t>{0, 10, 15})) << peer.transcript();
    // What follows "ready pub " in the peer's line. The first eight characters of it are looked
    // for in the log below.
    const std::string writer =
        peer.linesStartingWith("ready ").at(0).substr(std::string("ready pub ").size());
    int mentions = 0;
    // Counts lines and not occurrences, so a message that uses the word twice still counts as one.
    // A second attempt at the same sample that logged again would make it two.
    for (const std::string &line : log.lines()) {
        mentions += line.find("deserialize") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(mentions, 1) << log.text();
    EXPECT_NE(log.text().find(writer.substr(0, 8)), std::string::npos)
        << "the writer is named: " << log.text();
}

}  // namespace
