// The built-in data types through their typed writers and readers, made by the C++ publisher and
// subscriber over real endpoints of one participant; readers listed into a short lent sequence;
// narrowing; and a type registered without a type support.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include "dds_c/subscription/subscriber_impl.h"
#include "dds_cpp/dds_builtin_types.h"
#include "dds_cpp/dds_sequences.h"
#include "dds_cpp/tests/typed_endpoint_fixture.h"
#include "platform/tests/log_capture.h"

namespace {

using typedtest::TypedEndpoint_waitFor;

// Takes with loans until count samples came. A take removes what it returns, so every loan is
// kept, in the order taken, until giveBack (or the end of the test) returns it.
template <class Reader, class Seq>
class TakenOnLoan {
public:
    // The constructor itself waits, taking again and again until enough samples came or the wait
    // gives up. It returns in both cases, so a test must check complete() before it indexes the
    // samples.
    TakenOnLoan(Reader *reader, DDS_Long count) : reader_(reader) {
        complete_ = TypedEndpoint_waitFor([&] {
            // Taking comes before counting, so samples found in this round count at once. A take
            // has no upper limit, so size() may end above count.
            takeOnce();
            return size() >= count;
        });
    }
    // A copy would hold the same loans and give them back a second time.
    TakenOnLoan(const TakenOnLoan &) = delete;
    TakenOnLoan &operator=(const TakenOnLoan &) = delete;
    // Loans still held go back here, so the reader must outlive this object. After an explicit
    // giveBack there is nothing left and the call does nothing.
    ~TakenOnLoan() { giveBack(); }

    bool complete() const { return complete_; }
    DDS_Long size() const {
        DDS_Long n = 0;
        for (const Loan &loan : loans_) {
            n += loan.data.length;
        }
        return n;
    }
    // The i-th sample taken (0 <= i < size()).
    auto operator[](DDS_Long i) const {
        // Walks the loans as if they were one list. With loans of 1 and 2 samples, i = 2 is not
        // below 1 and becomes 1, which is below 2, so the last sample of the second loan is
        // returned.
        for (const Loan &loan : loans_) {
            if (i < loan.data.length) {
                return loan.data.discontiguous_buffer[i];
            }
            i -= loan.data.length;
        }
        // An index past the end gives a null pointer of the element type instead of reading
        // outside a loan.
        return std::remove_reference_t<decltype(loans_.front().data.discontiguous_buffer[0])>{};
    }
    // Every loan returned; true when each return succeeded.
    bool giveBack() {
        bool ok = true;
        for (Loan &loan : loans_) {
            // return_loan stands before the && so that it is still called after an earlier
            // failure; the other way round, the first failure would leave the remaining loans with
            // the reader.
            ok = reader_->return_loan(loan.data, loan.infos) == DDS_RETCODE_OK && ok;
        }
        // With the list empty a second call returns true and gives nothing back twice, which lets
        // the destructor call it without asking.
        loans_.clear();
        return ok;
    }

private:
    // The data and the infos of one take are lent together and must go back as the same pair.
    struct Loan {
        Seq data = DDS_SEQUENCE_INITIALIZER;
        DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER;
    };
    void takeOnce() {
        // The pair is put in the list before the take, so the sequences the reader fills are the
        // ones later returned and not copies of them.
        Loan &loan = loans_.emplace_back();
        const DDS_ReturnCode_t result =
            reader_->take(loan.data, loan.infos, DDS_LENGTH_UNLIMITED, DDS_ANY_SAMPLE_STATE,
                          DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE);
        // No data is the normal result between arrivals; another code fails the test. The pair is
        // dropped either way, because nothing was lent into it and giveBack must not try to return
        // it.
        if (result != DDS_RETCODE_OK) {
            EXPECT_EQ(result, DDS_RETCODE_NO_DATA);
            loans_.pop_back();
            return;
        }
        EXPECT_FALSE(loan.data.owned);  // lent, not copied
    }

    Reader *reader_;
    // A deque grows at its end without moving the elements it has, so lent sequences stay where
    // they were filled.
    std::deque<Loan> loans_;
    bool complete_ = false;
};

// Puts the four built-in types in place with their C++ type supports, and gives the tests a
// matched writer and reader of any of them and a read that waits for a number of samples.
class BuiltinTyped : public typedtest::TypedEndpointTest {
protected:
    void SetUp() override {
        TypedEndpointTest::SetUp();
        // A fatal failure or a skip in the base SetUp leaves only that function, so it is asked
        // for here before the participant is used.
        if (HasFatalFailure() || IsSkipped()) {
            return;
        }
        // The C participant registered the built-in types by itself, without their C++ type
        // supports; the C++ participant asks it not to and registers them as here.
        for (const char *name : {"DDS::String", "DDS::Octets", "DDS::KeyedString", "DDS::KeyedOctets"}) {
            // The name is freed first so that the registration below can take it. Readers of a
            // type without a C++ type support are refused, as the last test shows.
            ASSERT_EQ(DDS_DomainParticipant_unregister_type(participant, name), DDS_RETCODE_OK);
        }
        ASSERT_EQ(DDSStringTypeSupport::register_typeI(participant, "DDS::String"), DDS_RETCODE_OK);
        ASSERT_EQ(DDSOctetsTypeSupport::register_typeI(participant, "DDS::Octets"), DDS_RETCODE_OK);
        ASSERT_EQ(DDSKeyedStringTypeSupport::register_typeI(participant, "DDS::KeyedString"), DDS_RETCODE_OK);
        ASSERT_EQ(DDSKeyedOctetsTypeSupport::register_typeI(participant, "DDS::KeyedOctets"), DDS_RETCODE_OK);
    }

    // A matched writer and reliable reader of a new topic of the type.
    template <class Writer, class Reader>
    void endpoints(const char *topic_name, const char *type_name, Writer **writer, Reader **reader) {
        // An ASSERT in this helper leaves the helper and not the test. Callers therefore wrap the
        // call in ASSERT_NO_FATAL_FAILURE, or they would go on with null endpoints.
        DDSTopic *topic = topicOf(participant, topic_name, type_name);
        ASSERT_NE(topic, nullptr);
        *writer = Writer::narrow(
            publisher->create_datawriter(topic, DDS_DATAWRITER_QOS_DEFAULT_RECORD, nullptr, 0));
        *reader = Reader::narrow(subscriber_->create_datareader(topic, reliableReaderQos(), nullptr, 0));
        // narrow gives null both for a null endpoint and for one of another type, so these two
        // checks cover failed creation as well as a wrong type name.
        ASSERT_NE(*writer, nullptr);
        ASSERT_NE(*reader, nullptr);
        ASSERT_TRUE(matched(*writer));
        // The reader too: samples that reach it before it knows the writer are not its.
        ASSERT_TRUE(TypedEndpoint_waitFor([&] {
            DDS_SubscriptionMatchedStatus status;
            return (*reader)->get_subscription_matched_status(status) == DDS_RETCODE_OK &&
                   status.current_count >= 1;
        }));
    }

    // Reads with a loan until count samples came; the sequences stay lent. A short read is given
    // back and read again: reading leaves the samples in the reader.
    template <class Reader, class Seq>
    static void readLoaned(Reader *reader, Seq &data, DDS_SampleInfoSeq &infos, DDS_Long count) {
        // One single read must return all the samples. Waiting for 2, a read that finds 1 is given
        // back and the next one, made after the second arrived, returns both. The caller owes a
        // return_loan once this succeeds.
        ASSERT_TRUE(TypedEndpoint_waitFor([&] {
            const DDS_ReturnCode_t result =
                reader->read(data, infos, DDS_LENGTH_UNLIMITED, DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE,
                             DDS_ANY_INSTANCE_STATE);
            if (result == DDS_RETCODE_OK && data.length >= count) {
                return true;
            }
            // Only a successful read has lent something. It goes back before the next try so that
            // the sequences are empty and owned again when they are read into.
            if (result == DDS_RETCODE_OK) {
                reader->return_loan(data, infos);
            }
            return false;
        }));
        EXPECT_FALSE(data.owned);  // lent, not copied
    }
};

TEST_F(BuiltinTyped, KeyedStringsTravelByKeyAndBySampleAndKeysFindTheSameInstance) {
    DDSKeyedStringDataWriter *writer = nullptr;
    DDSKeyedStringDataReader *reader = nullptr;
    ASSERT_NO_FATAL_FAILURE(endpoints("KeyedStrings", "DDS::KeyedString", &writer, &reader));

    ASSERT_EQ(writer->write("alpha", "one", DDS_HANDLE_NIL), DDS_RETCODE_OK);
    // The sample's fields are plain char pointers, hence the casts; the literals behind them must
    // not be written to.
    DDS_KeyedString beta{const_cast<char *>("beta"), const_cast<char *>("two")};
    ASSERT_EQ(writer->write(beta, DDS_HANDLE_NIL), DDS_RETCODE_OK);

    DDS_KeyedStringSeq data = DDS_SEQUENCE_INITIALIZER;
    DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER;
    ASSERT_NO_FATAL_FAILURE(readLoaned(reader, data, infos, 2));
    // Joining both samples into one text checks their number, order, keys and values in a single
    // comparison.
    std::string seen;
    for (DDS_Long i = 0; i < data.length; ++i) {
        seen +=
            std::string(data.discontiguous_buffer[i]->key) + "=" + data.discontiguous_buffer[i]->value + ";";
    }
    EXPECT_EQ(seen, "alpha=one;beta=two;");

    // The reader's handle for the key must be the one reported with the second sample, which is
    // index 1 and holds "beta".
    const DDS_InstanceHandle_t byKey = reader->lookup_instance("beta");
    EXPECT_TRUE(byKey.is_valid);
    EXPECT_EQ(memcmp(&byKey, &DDS_SampleInfoSeq_get_reference(&infos, 1)->instance_handle, sizeof byKey), 0);
    // The writer's handles are compared with each other and not with the reader's: looking up by
    // key text and by whole sample must find the same instance.
    const DDS_InstanceHandle_t writerByKey = writer->lookup_instance("beta");
    const DDS_InstanceHandle_t writerBySample = writer->lookup_instance(beta);
    EXPECT_EQ(memcmp(&writerByKey, &writerBySample, sizeof writerByKey), 0);
    // The call is given no buffer size, so the array must be large enough for the key: "beta"
    // needs 5 of the 16 bytes with its terminator.
    char key[16] = {};
    EXPECT_EQ(writer->get_key_value(key, writerByKey), DDS_RETCODE_OK);
    EXPECT_STREQ(key, "beta");

    ASSERT_EQ(reader->return_loan(data, infos), DDS_RETCODE_OK);
    // Giving the loan back leaves the sequence owned and empty, the state it had before the read,
    // so it can be used for another one.
    EXPECT_TRUE(data.owned);
    EXPECT_EQ(data.length, 0);
    EXPECT_EQ(data.maximum, 0);
}

TEST_F(BuiltinTyped, StringsAndOctetsAreWrittenReadAndTakenWithLoans) {
    DDSStringDataWriter *stringWriter = nullptr;
    DDSStringDataReader *stringReader = nullptr;
    // Three pairs of endpoints on three topics, so the samples of one type cannot be mistaken for
    // those of another.
    ASSERT_NO_FATAL_FAILURE(endpoints("Strings", "DDS::String", &stringWriter, &stringReader));
    DDSOctetsDataWriter *octetsWriter = nullptr;
    DDSOctetsDataReader *octetsReader = nullptr;
    ASSERT_NO_FATAL_FAILURE(endpoints("Octets", "DDS::Octets", &octetsWriter, &octetsReader));
    DDSKeyedOctetsDataWriter *keyedWriter = nullptr;
    DDSKeyedOctetsDataReader *keyedReader = nullptr;
    ASSERT_NO_FATAL_FAILURE(endpoints("KeyedOctets", "DDS::KeyedOctets", &keyedWriter, &keyedReader));

    ASSERT_EQ(stringWriter->write("hello", DDS_HANDLE_NIL), DDS_RETCODE_OK);
    const DDS_Octet raw[3] = {1, 2, 3};
    ASSERT_EQ(octetsWriter->write(raw, 3, DDS_HANDLE_NIL), DDS_RETCODE_OK);
    // An octet sequence whose octets are not in one buffer is gathered for the write.
    DDS_Octet a = 7, b = 8;
    // The two octets are separate variables reached through an array of pointers, so the sequence
    // has no single buffer the write could use directly.
    DDS_Octet *pieces[2] = {&a, &b};
    DDS_OctetSeq scattered = DDS_SEQUENCE_INITIALIZER;
    ASSERT_TRUE(DDS_OctetSeq_loan_discontiguous(&scattered, pieces, 2, 2));
    ASSERT_EQ(keyedWriter->write("k", scattered, DDS_HANDLE_NIL), DDS_RETCODE_OK);
    // The sequence merely borrowed the local pointers and has to let go of them before it is
    // destroyed or reused.
    ASSERT_TRUE(DDS_OctetSeq_unloan(&scattered));

    DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER;
    DDS_StringSeq strings = DDS_SEQUENCE_INITIALIZER;
    ASSERT_NO_FATAL_FAILURE(readLoaned(stringReader, strings, infos, 1));
    // An element of a string sequence is itself a char pointer, and the lent buffer holds pointers
    // to elements, hence the extra dereference.
    EXPECT_STREQ(*strings.discontiguous_buffer[0], "hello");
    ASSERT_EQ(stringReader->return_loan(strings, infos), DDS_RETCODE_OK);
    // The read above left the sample in the reader, so this take still finds it without another
    // write.
    TakenOnLoan<DDSStringDataReader, DDS_StringSeq> takenStrings(stringReader, 1);
    ASSERT_TRUE(takenStrings.complete());
    ASSERT_TRUE(takenStrings.giveBack());
    // Now that the sample has been taken, the reader has nothing more to give. The same two
    // sequences can be passed again because their loan was returned.
    EXPECT_EQ(stringReader->take(strings, infos, DDS_LENGTH_UNLIMITED, DDS_ANY_SAMPLE_STATE,
                                 DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE),
              DDS_RETCODE_NO_DATA);

    TakenOnLoan<DDSOctetsDataReader, DDS_OctetsSeq> octets(octetsReader, 1);
    ASSERT_TRUE(octets.complete());
    ASSERT_EQ(octets[0]->length, 3);
    EXPECT_EQ(memcmp(octets[0]->value, raw, 3), 0);
    ASSERT_TRUE(octets.giveBack());

    TakenOnLoan<DDSKeyedOctetsDataReader, DDS_KeyedOctetsSeq> keyed(keyedReader, 1);
    ASSERT_TRUE(keyed.complete());
    EXPECT_STREQ(keyed[0]->key, "k");
    // The scattered octets must arrive as one run of two, 7 and then 8, in the order of the
    // pointers.
    ASSERT_EQ(keyed[0]->length, 2);
    EXPECT_EQ(keyed[0]->value[0], 7);
    EXPECT_EQ(keyed[0]->value[1], 8);
    ASSERT_TRUE(keyed.giveBack());
}

// A take that finds fewer samples than wanted keeps them: the one taken before the second was
// written is still there beside it.
TEST_F(BuiltinTyped, TakingUntilSeveralCameKeepsWhatAnEarlierTakeFound) {
    DDSStringDataWriter *writer = nullptr;
    DDSStringDataReader *reader = nullptr;
    ASSERT_NO_FATAL_FAILURE(endpoints("TakenInTwo", "DDS::String", &writer, &reader));
    ASSERT_EQ(writer->write("first", DDS_HANDLE_NIL), DDS_RETCODE_OK);
    // The first sample must have set the status before the thread starts. Otherwise the thread
    // could find the status still clear and write the second sample before the first was taken.
    ASSERT_TRUE(TypedEndpoint_waitFor(
        [&] { return (reader->get_status_changes() & DDS_DATA_AVAILABLE_STATUS) != 0; }));
    // The second is written once a take has cleared the reader's data-available status.
    std::thread second([&] {
        // An ASSERT in the thread ends the lambda alone. If this wait fails, the second sample is
        // not written and taken.complete() is false below.
        ASSERT_TRUE(TypedEndpoint_waitFor(
            [&] { return (reader->get_status_changes() & DDS_DATA_AVAILABLE_STATUS) == 0; }));
        ASSERT_EQ(writer->write("second", DDS_HANDLE_NIL), DDS_RETCODE_OK);
    });
    // The take inside this constructor is what clears the status and lets the thread write, so
    // both have to run at the same time.
    TakenOnLoan<DDSStringDataReader, DDS_StringSeq> taken(reader, 2);
    // Joined before the next ASSERT: leaving the test with a thread that can still be joined would
    // end the whole program.
    second.join();
    ASSERT_TRUE(taken.complete());
    ASSERT_EQ(taken.size(), 2);
    EXPECT_STREQ(*taken[0], "first");
    // The second sample lies in the second loan: index 1 is not below the first loan's length of
    // 1, so it becomes index 0 of the next.
    EXPECT_STREQ(*taken[1], "second");
}

TEST_F(BuiltinTyped, TheStringReaderReadsAndTakesInEveryFormThroughTheCStringReader) {
    DDSStringDataWriter *writer = nullptr;
    DDSStringDataReader *reader = nullptr;
    ASSERT_NO_FATAL_FAILURE(endpoints("StringForms", "DDS::String", &writer, &reader));
    // The condition accepts all states, so the forms that take a condition must find the same
    // samples as the forms given the three masks.
    DDSReadCondition *condition =
        reader->create_readcondition(DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE);
    ASSERT_NE(condition, nullptr);
    const char *const texts[] = {"s0", "s1", "s2", "s3", "s4"};
    for (const char *text : texts) {
        ASSERT_EQ(writer->write(text, DDS_HANDLE_NIL), DDS_RETCODE_OK);
    }
    DDS_StringSeq data = DDS_SEQUENCE_INITIALIZER;
    DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER;
    ASSERT_NO_FATAL_FAILURE(readLoaned(reader, data, infos, std::size(texts)));
    // The topic has no key: its one instance is named by the handle its samples report.
    const DDS_InstanceHandle_t instance = DDS_SampleInfoSeq_get_reference(&infos, 0)->instance_handle;
    ASSERT_EQ(reader->return_loan(data, infos), DDS_RETCODE_OK);

    // Each form reads all, or takes the oldest one left, on loan.
    using Form = std::function<DDS_ReturnCode_t(DDS_Long, bool)>;
    const auto all = DDS_ANY_SAMPLE_STATE;
    const auto anyView = DDS_ANY_VIEW_STATE;
    const auto anyInstance = DDS_ANY_INSTANCE_STATE;
    // The functions work on the same data and infos by reference, so each call must be followed by
    // a return_loan before the next. The order matters too: in the take loop the form at index i
    // is expected to get texts[i].
    const std::pair<const char *, Form> forms[] = {
        {"read/take",
         [&](DDS_Long n, bool take) {
             return take ? reader->take(data, infos, n, all, anyView, anyInstance)
                         : reader->read(data, infos, n, all, anyView, anyInstance);
         }},
        {"w_condition",
         [&](DDS_Long n, bool take) {
             return take ? reader->take_w_condition(data, infos, n, condition)
                         : reader->read_w_condition(data, infos, n, condition);
         }},
        {"instance",
         [&](DDS_Long n, bool take) {
             return take ? reader->take_instance(data, infos, n, instance, all, anyView, anyInstance)
                         : reader->read_instance(data, infos, n, instance, all, anyView, anyInstance);
         }},
        {"next_instance",
         [&](DDS_Long n, bool take) {
             // A nil handle asks for the first instance there is. The topic has a single one, so
             // this form must find the same samples as the others.
             return take ? reader->take_next_instance(data, infos, n, DDS_HANDLE_NIL, all, anyView,
                                                      anyInstance)
                         : reader->read_next_instance(data, infos, n, DDS_HANDLE_NIL, all, anyView,
                                                      anyInstance);
         }},
        {"next_instance_w_condition",
         [&](DDS_Long n, bool take) {
             return take ? reader->take_next_instance_w_condition(data, infos, n, DDS_HANDLE_NIL, condition)
                         : reader->read_next_instance_w_condition(data, infos, n, DDS_HANDLE_NIL, condition);
         }},
    };
    // All the reads run before any take. A read leaves the samples in place, so each form must see
    // the full five, even though earlier forms have read them already.
    for (const auto &[name, form] : forms) {
        SCOPED_TRACE(name);
        ASSERT_EQ(form(DDS_LENGTH_UNLIMITED, false), DDS_RETCODE_OK);
        EXPECT_FALSE(data.owned);
        EXPECT_EQ(data.length, std::size(texts));
        ASSERT_EQ(reader->return_loan(data, infos), DDS_RETCODE_OK);
    }
    for (size_t i = 0; i < std::size(forms); ++i) {
        SCOPED_TRACE(forms[i].first);
        // Takes one sample, the oldest left: form 0 gets "s0", form 1 gets "s1" and so on to form
        // 4 with "s4". Five forms and five texts leave the reader empty after the loop.
        ASSERT_EQ(forms[i].second(1, true), DDS_RETCODE_OK);
        ASSERT_EQ(data.length, 1);
        EXPECT_STREQ(*data.discontiguous_buffer[0], texts[i]);
        ASSERT_EQ(reader->return_loan(data, infos), DDS_RETCODE_OK);
        EXPECT_TRUE(data.owned);
        EXPECT_EQ(data.maximum, 0);
    }
    // An empty reader gives no loan, so the sequence stays at length 0 and there is nothing to
    // return.
    EXPECT_EQ(forms[0].second(DDS_LENGTH_UNLIMITED, true), DDS_RETCODE_NO_DATA);
    EXPECT_EQ(data.length, 0);

    // Capturing starts here, so the text searched below comes from the null-condition calls and
    // what follows, not from the reads and takes above.
    LogCapture log(&QAVLog_g_maskDds);
    // A null condition must be refused by its own code: the reader is empty by now, and NO_DATA
    // would mean the argument had not been checked.
    EXPECT_EQ(reader->take_w_condition(data, infos, 1, nullptr), DDS_RETCODE_BAD_PARAMETER);
    EXPECT_EQ(reader->read_next_instance_w_condition(data, infos, 1, DDS_HANDLE_NIL, nullptr),
              DDS_RETCODE_BAD_PARAMETER);
    EXPECT_TRUE(log.contains("DDSStringDataReader::take_w_condition:ERROR: Bad parameter: condition\n"))
        << log.text();
    // The condition belongs to the reader that made it and is deleted there, after its last use.
    EXPECT_EQ(reader->delete_readcondition(condition), DDS_RETCODE_OK);
}

TEST_F(BuiltinTyped, TheNextStringIsCopiedIntoTheCallersBufferAndANullBufferLeavesItUnread) {
    DDSStringDataWriter *writer = nullptr;
    DDSStringDataReader *reader = nullptr;
    ASSERT_NO_FATAL_FAILURE(endpoints("NextString", "DDS::String", &writer, &reader));
    ASSERT_EQ(writer->write("next", DDS_HANDLE_NIL), DDS_RETCODE_OK);
    // The next-sample calls do not wait. Without this the sample might not have arrived and the
    // checks on their results would depend on timing.
    ASSERT_TRUE(TypedEndpoint_waitFor(
        [&] { return (reader->get_status_changes() & DDS_DATA_AVAILABLE_STATUS) != 0; }));

    // Nothing is allocated for a null buffer and the sample stays unread.
    DDS_SampleInfo info{};
    char *none = nullptr;
    // The pointer goes in by reference, so the check that follows can show that the call did not
    // put a buffer of its own there.
    EXPECT_EQ(reader->read_next_sample(none, info), DDS_RETCODE_ERROR);
    EXPECT_EQ(none, nullptr);
    // The size is not passed on, so the buffer has to be large enough for the text: "next" takes 5
    // of the 32 bytes.
    char buffer[32] = {};
    char *sample = buffer;
    // Success here also shows that the refused read did not use up the sample. The pointer must
    // still be the caller's buffer, which means the text was copied into it.
    EXPECT_EQ(reader->take_next_sample(sample, info), DDS_RETCODE_OK);
    EXPECT_EQ(sample, buffer);
    EXPECT_STREQ(buffer, "next");
    EXPECT_EQ(reader->take_next_sample(sample, info), DDS_RETCODE_NO_DATA);
}

TEST_F(BuiltinTyped, TimedAndParameterizedWritesCarryTheirTimestampsInEveryForm) {
    DDSOctetsDataWriter *octetsWriter = nullptr;
    DDSOctetsDataReader *octetsReader = nullptr;
    ASSERT_NO_FATAL_FAILURE(endpoints("TimedOctets", "DDS::Octets", &octetsWriter, &octetsReader));
    DDSKeyedOctetsDataWriter *keyedWriter = nullptr;
    DDSKeyedOctetsDataReader *keyedReader = nullptr;
    ASSERT_NO_FATAL_FAILURE(endpoints("TimedKeyedOctets", "DDS::KeyedOctets", &keyedWriter, &keyedReader));
    DDSKeyedStringDataWriter *stringWriter = nullptr;
    DDSKeyedStringDataReader *stringReader = nullptr;
    ASSERT_NO_FATAL_FAILURE(endpoints("TimedKeyedStrings", "DDS::KeyedString", &stringWriter, &stringReader));

    const DDS_Octet raw[3] = {1, 2, 3};
    DDS_Octet pieces[3] = {1, 2, 3};
    // The same octets as raw, but reached through pointers, so the sequence forms take the
    // discontiguous path and the results can still be compared with raw.
    DDS_Octet *scattered[3] = {&pieces[0], &pieces[1], &pieces[2]};
    DDS_OctetSeq seq = DDS_SEQUENCE_INITIALIZER;
    ASSERT_TRUE(DDS_OctetSeq_loan_discontiguous(&seq, scattered, 3, 3));
    auto at = [](DDS_Long sec) { return DDS_Time_t{sec, 0}; };
    // Clears all the parameters first, so the timestamp and the handle are the ones set on
    // purpose.
    auto params = [](DDS_Long sec) {
        DDS_WriteParameters_t p{};
        p.source_timestamp = DDS_Time_t{sec, 0};
        p.handle = DDS_HANDLE_NIL;
        return p;
    };
    DDS_WriteParameters_t p13 = params(13), p14 = params(14), p23 = params(23), p24 = params(24);
    // The timestamps rise in the order of the writes, 11 to 14 here and 21 to 24 for the keyed
    // writer. A sample's place then tells which form wrote it: index 2 must show 11 + 2 = 13, the
    // write with p13.
    EXPECT_EQ(octetsWriter->write_w_timestamp(raw, 3, DDS_HANDLE_NIL, at(11)), DDS_RETCODE_OK);
    EXPECT_EQ(octetsWriter->write_w_timestamp(seq, DDS_HANDLE_NIL, at(12)), DDS_RETCODE_OK);
    EXPECT_EQ(octetsWriter->write_w_params(raw, 3, p13), DDS_RETCODE_OK);
    EXPECT_EQ(octetsWriter->write_w_params(seq, p14), DDS_RETCODE_OK);
    EXPECT_EQ(keyedWriter->write_w_timestamp("k", raw, 3, DDS_HANDLE_NIL, at(21)), DDS_RETCODE_OK);
    EXPECT_EQ(keyedWriter->write_w_timestamp("k", seq, DDS_HANDLE_NIL, at(22)), DDS_RETCODE_OK);
    EXPECT_EQ(keyedWriter->write_w_params("k", raw, 3, p23), DDS_RETCODE_OK);
    EXPECT_EQ(keyedWriter->write_w_params("k", seq, p24), DDS_RETCODE_OK);
    // All the writes that use the sequence are done, so it can let go of the local pointers.
    ASSERT_TRUE(DDS_OctetSeq_unloan(&seq));

    DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER;
    DDS_OctetsSeq octets = DDS_SEQUENCE_INITIALIZER;
    // Waits for all four samples in one loan, because the loop below indexes them by their order
    // of writing.
    ASSERT_NO_FATAL_FAILURE(readLoaned(octetsReader, octets, infos, 4));
    for (DDS_Long i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(DDS_SampleInfoSeq_get_reference(&infos, i)->source_timestamp.sec, 11 + i);
        ASSERT_EQ(octets.discontiguous_buffer[i]->length, 3);
        EXPECT_EQ(memcmp(octets.discontiguous_buffer[i]->value, raw, 3), 0);
    }
    ASSERT_EQ(octetsReader->return_loan(octets, infos), DDS_RETCODE_OK);
    DDS_KeyedOctetsSeq keyed = DDS_SEQUENCE_INITIALIZER;
    ASSERT_NO_FATAL_FAILURE(readLoaned(keyedReader, keyed, infos, 4));
    for (DDS_Long i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(DDS_SampleInfoSeq_get_reference(&infos, i)->source_timestamp.sec, 21 + i);
        // The four keyed writes used one key, so the samples differ in their timestamps alone.
        EXPECT_STREQ(keyed.discontiguous_buffer[i]->key, "k");
        ASSERT_EQ(keyed.discontiguous_buffer[i]->length, 3);
        EXPECT_EQ(memcmp(keyed.discontiguous_buffer[i]->value, raw, 3), 0);
    }
    ASSERT_EQ(keyedReader->return_loan(keyed, infos), DDS_RETCODE_OK);

    // The key forms of the keyed string writer act on the key's instance.
    const DDS_InstanceHandle_t registered = stringWriter->register_instance_w_timestamp("c", at(30));
    EXPECT_TRUE(registered.is_valid);
    const DDS_InstanceHandle_t looked = stringWriter->lookup_instance("c");
    EXPECT_EQ(memcmp(&registered, &looked, sizeof registered), 0);
    DDS_WriteParameters_t registering = params(31);
    EXPECT_TRUE(stringWriter->register_instance_w_params("d", registering).is_valid);
    DDS_WriteParameters_t p32 = params(32), p34 = params(34), p36 = params(36);
    // Each operation on "a" and "b" has a second of its own, 31 to 34, so a sample that reaches
    // the reader can be traced to the call that caused it.
    EXPECT_EQ(stringWriter->write_w_timestamp("a", "one", DDS_HANDLE_NIL, at(31)), DDS_RETCODE_OK);
    EXPECT_EQ(stringWriter->write_w_params("b", "two", p32), DDS_RETCODE_OK);
    EXPECT_EQ(stringWriter->dispose_w_timestamp("a", DDS_HANDLE_NIL, at(33)), DDS_RETCODE_OK);
    EXPECT_EQ(stringWriter->dispose_w_params("b", p34), DDS_RETCODE_OK);
    EXPECT_EQ(stringWriter->unregister_instance_w_timestamp("c", DDS_HANDLE_NIL, at(35)), DDS_RETCODE_OK);
    EXPECT_EQ(stringWriter->unregister_instance_w_params("d", p36), DDS_RETCODE_OK);
    // Disposing keeps the instance registered with the writer; only unregistering lets it go.
    EXPECT_TRUE(stringWriter->lookup_instance("a").is_valid);
    EXPECT_TRUE(stringWriter->lookup_instance("b").is_valid);
    EXPECT_FALSE(stringWriter->lookup_instance("c").is_valid);
    EXPECT_FALSE(stringWriter->lookup_instance("d").is_valid);

    // Unregistering may tell the reader about "c" and "d" too: only what it must see is checked.
    DDS_KeyedStringSeq strings = DDS_SEQUENCE_INITIALIZER;
    // An entry is the key, then the value or the word disposed, then the second: writing "one"
    // under key "a" at 31 becomes "a=one@31".
    const std::set<std::string> expected = {"a=one@31", "b=two@32", "a disposed@33", "b disposed@34"};
    // Collected across all rounds of the wait, because a take removes its samples and a later
    // round does not see them again.
    std::set<std::string> seen;
    ASSERT_TRUE(TypedEndpoint_waitFor([&] {
        if (stringReader->take(strings, infos, DDS_LENGTH_UNLIMITED, DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE,
                               DDS_ANY_INSTANCE_STATE) == DDS_RETCODE_OK) {
            for (DDS_Long i = 0; i < strings.length; ++i) {
                const DDS_SampleInfo *info = DDS_SampleInfoSeq_get_reference(&infos, i);
                char key[8] = {};
                // The key is asked for by handle, since a sample without valid data has no value
                // from which to read it.
                EXPECT_EQ(stringReader->get_key_value(key, info->instance_handle), DDS_RETCODE_OK);
                // The value is read only when the info says the data is valid. All other samples
                // get the word disposed, so an unregistering of "c" could appear as "c
                // disposed@35".
                const std::string what = info->valid_data
                                             ? "=" + std::string(strings.discontiguous_buffer[i]->value)
                                             : " disposed";
                seen.insert(key + what + "@" + std::to_string(info->source_timestamp.sec));
            }
            // The loan goes back inside the round, so the next take starts with empty sequences.
            stringReader->return_loan(strings, infos);
        }
        // Needs both ranges sorted, which the sets provide, and accepts extra entries in seen,
        // such as those for "c" and "d".
        return std::includes(seen.begin(), seen.end(), expected.begin(), expected.end());
    })) << testing::PrintToString(seen);
}

TEST_F(BuiltinTyped, NarrowRefusesNothingAndOtherTypesWithTheirMessages) {
    DDSTopic *topic = topicOf(participant, "NarrowStrings", "DDS::String");
    ASSERT_NE(topic, nullptr);
    DDSDataWriter *writer =
        publisher->create_datawriter(topic, DDS_DATAWRITER_QOS_DEFAULT_RECORD, nullptr, 0);
    DDSDataReader *reader = subscriber_->create_datareader(topic, reliableReaderQos(), nullptr, 0);
    ASSERT_NE(writer, nullptr);
    ASSERT_NE(reader, nullptr);
    // Narrowing to the right type gives back the same object, not a new one that would have to be
    // freed.
    EXPECT_EQ(DDSStringDataWriter::narrow(writer), writer);
    EXPECT_EQ(DDSStringDataReader::narrow(reader), reader);

    LogCapture log(&QAVLog_g_maskDds);
    // The four refusals can share one captured log because their messages differ: null or wrong
    // type, writer or reader.
    EXPECT_EQ(DDSKeyedStringDataWriter::narrow(nullptr), nullptr);
    EXPECT_TRUE(log.contains("TDataWriter::narrow:ERROR: Bad parameter: null writer\n")) << log.text();
    EXPECT_EQ(DDSKeyedStringDataWriter::narrow(writer), nullptr);
    EXPECT_TRUE(log.contains("TDataWriter::narrow:ERROR: Bad parameter: wrong type writer\n"));
    EXPECT_EQ(DDSOctetsDataReader::narrow(nullptr), nullptr);
    EXPECT_TRUE(log.contains("TDataReader::narrow:ERROR: Bad parameter: null reader\n"));
    EXPECT_EQ(DDSOctetsDataReader::narrow(reader), nullptr);
    EXPECT_TRUE(log.contains("TDataReader::narrow:ERROR: Bad parameter: wrong type reader\n"));
}

TEST_F(BuiltinTyped, ReadersListedIntoAShortLentSequenceFillItAndReportOutOfResources) {
    DDSTopic *topic = topicOf(participant, "Listed", "DDS::String");
    ASSERT_NE(topic, nullptr);
    DDSDataReader *made[3] = {};
    // The loop variable is a reference to the array slot, so the readers stay in made for the
    // comparisons below.
    for (DDSDataReader *&reader : made) {
        reader = subscriber_->create_datareader(topic, reliableReaderQos(), nullptr, 0);
        ASSERT_NE(reader, nullptr);
    }
    DDSDataReader *lent[2] = {};
    DDSDataReaderSeq seq;
    // The sequence is set up by hand as a lent one: not owned, so it may not grow, with room for
    // two of the three readers.
    seq.owned_ = DDS_BOOLEAN_FALSE;
    seq.contiguous_buffer_ = lent;
    seq.maximum_ = 2;
    // The error does not mean an empty result: the two places are filled and the length is set to
    // 2.
    EXPECT_EQ(subscriber_->get_all_datareaders(seq), DDS_RETCODE_OUT_OF_RESOURCES);
    EXPECT_EQ(seq.length(), 2);
    for (DDSDataReader *listed : lent) {
        // Which two readers are listed, and in what order, is left open; the test asks only that
        // they are among the three and differ from each other.
        EXPECT_TRUE(listed == made[0] || listed == made[1] || listed == made[2]);
    }
    EXPECT_NE(lent[0], lent[1]);

    // An owned sequence grows to hold them all.
    DDSDataReaderSeq owned;
    EXPECT_EQ(subscriber_->get_all_datareaders(owned), DDS_RETCODE_OK);
    EXPECT_EQ(owned.length(), 3);
    seq.owned_ = DDS_BOOLEAN_TRUE;  // the destructor must not free the caller's array
    // Cleared together with the other two fields, so the destructor finds an owned sequence
    // without a buffer and has nothing to free.
    seq.contiguous_buffer_ = nullptr;
    seq.maximum_ = 0;
}

TEST_F(BuiltinTyped, AReaderOfATypeWithoutTypeSupportIsRefusedButStaysInItsSubscriber) {
    // "String" is registered by the C layer alone: no C++ type support in its plug-in.
    DDSTopic *topic = topicOf(participant, "Untyped", cpptest::STRING_TYPE);
    ASSERT_NE(topic, nullptr);
    LogCapture log(&QAVLog_g_maskDds);
    // The topic is valid, so the call passes the null check and fails later, when the C++ side is
    // to be built for the C reader.
    EXPECT_EQ(subscriber_->create_datareader(topic, reliableReaderQos(), nullptr, 0), nullptr);
    EXPECT_TRUE(
        log.contains("DDSDataReader_impl::initializeI:invalid user type not registered with participant\n"))
        << log.text();
    // Asks the C layer directly by topic name. The wrapper's own lookup goes on to the typed
    // reader, so it could not show that the C reader is still there.
    EXPECT_NE(DDS_Subscriber_lookup_datareaderI(subscriber_->get_c_subscriberI(), nullptr, nullptr, nullptr,
                                                "Untyped"),
              nullptr);
    EXPECT_EQ(subscriber_->delete_datareader(nullptr), DDS_RETCODE_OK);
    // The publisher refuses a null topic in the same way as the subscriber, with a null result and
    // a message that names the method.
    EXPECT_EQ(publisher->create_datawriter(nullptr, DDS_DATAWRITER_QOS_DEFAULT_RECORD, nullptr, 0), nullptr);
    EXPECT_TRUE(log.contains("DDSPublisher_impl::create_datawriter:ERROR: Bad parameter: a_topic\n"));
}

}  // namespace
