// The built-in data types through their typed writers and readers, made by the C++ publisher and
// subscriber over real endpoints of one participant; readers listed into a short lent sequence;
// narrowing; and a type registered without a type support.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dds_c/subscription/subscriber_impl.h"
#include "dds_cpp/dds_builtin_types.h"
#include "dds_cpp/dds_sequences.h"
#include "dds_cpp/tests/typed_endpoint_fixture.h"
#include "platform/tests/log_capture.h"

namespace {

using typedtest::TypedEndpoint_waitFor;

class BuiltinTyped : public typedtest::TypedEndpointTest {
protected:
    void SetUp() override {
        TypedEndpointTest::SetUp();
        if (HasFatalFailure() || IsSkipped()) {
            return;
        }
        // The C participant registered the built-in types by itself, without their C++ type
        // supports; the C++ participant asks it not to and registers them as here.
        for (const char *name : {"DDS::String", "DDS::Octets", "DDS::KeyedString", "DDS::KeyedOctets"}) {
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
        DDSTopic *topic = topicOf(participant, topic_name, type_name);
        ASSERT_NE(topic, nullptr);
        *writer = Writer::narrow(
            publisher->create_datawriter(topic, DDS_DATAWRITER_QOS_DEFAULT_RECORD, nullptr, 0));
        *reader = Reader::narrow(subscriber_->create_datareader(topic, reliableReaderQos(), nullptr, 0));
        ASSERT_NE(*writer, nullptr);
        ASSERT_NE(*reader, nullptr);
        ASSERT_TRUE(matched(*writer));
    }

    // Takes (or reads) with a loan until count samples came; the sequences stay lent.
    template <class Reader, class Seq>
    static void takeLoaned(Reader *reader, Seq &data, DDS_SampleInfoSeq &infos, DDS_Long count, bool take) {
        ASSERT_TRUE(TypedEndpoint_waitFor([&] {
            const DDS_ReturnCode_t result =
                take ? reader->take(data, infos, DDS_LENGTH_UNLIMITED, DDS_ANY_SAMPLE_STATE,
                                    DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE)
                     : reader->read(data, infos, DDS_LENGTH_UNLIMITED, DDS_ANY_SAMPLE_STATE,
                                    DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE);
            if (result == DDS_RETCODE_OK && data.length >= count) {
                return true;
            }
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
    DDS_KeyedString beta{const_cast<char *>("beta"), const_cast<char *>("two")};
    ASSERT_EQ(writer->write(beta, DDS_HANDLE_NIL), DDS_RETCODE_OK);

    DDS_KeyedStringSeq data = DDS_SEQUENCE_INITIALIZER;
    DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER;
    ASSERT_NO_FATAL_FAILURE(takeLoaned(reader, data, infos, 2, false));
    std::string seen;
    for (DDS_Long i = 0; i < data.length; ++i) {
        seen +=
            std::string(data.discontiguous_buffer[i]->key) + "=" + data.discontiguous_buffer[i]->value + ";";
    }
    EXPECT_EQ(seen, "alpha=one;beta=two;");

    const DDS_InstanceHandle_t byKey = reader->lookup_instance("beta");
    EXPECT_TRUE(byKey.is_valid);
    EXPECT_EQ(memcmp(&byKey, &DDS_SampleInfoSeq_get_reference(&infos, 1)->instance_handle, sizeof byKey), 0);
    const DDS_InstanceHandle_t writerByKey = writer->lookup_instance("beta");
    const DDS_InstanceHandle_t writerBySample = writer->lookup_instance(beta);
    EXPECT_EQ(memcmp(&writerByKey, &writerBySample, sizeof writerByKey), 0);
    char key[16] = {};
    EXPECT_EQ(writer->get_key_value(key, writerByKey), DDS_RETCODE_OK);
    EXPECT_STREQ(key, "beta");

    ASSERT_EQ(reader->return_loan(data, infos), DDS_RETCODE_OK);
    EXPECT_TRUE(data.owned);
    EXPECT_EQ(data.length, 0);
    EXPECT_EQ(data.maximum, 0);
}

TEST_F(BuiltinTyped, StringsAndOctetsAreWrittenReadAndTakenWithLoans) {
    DDSStringDataWriter *stringWriter = nullptr;
    DDSStringDataReader *stringReader = nullptr;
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
    DDS_Octet *pieces[2] = {&a, &b};
    DDS_OctetSeq scattered = DDS_SEQUENCE_INITIALIZER;
    ASSERT_TRUE(DDS_OctetSeq_loan_discontiguous(&scattered, pieces, 2, 2));
    ASSERT_EQ(keyedWriter->write("k", scattered, DDS_HANDLE_NIL), DDS_RETCODE_OK);
    ASSERT_TRUE(DDS_OctetSeq_unloan(&scattered));

    DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER;
    DDS_StringSeq strings = DDS_SEQUENCE_INITIALIZER;
    ASSERT_NO_FATAL_FAILURE(takeLoaned(stringReader, strings, infos, 1, false));
    EXPECT_STREQ(*strings.discontiguous_buffer[0], "hello");
    ASSERT_EQ(stringReader->return_loan(strings, infos), DDS_RETCODE_OK);
    ASSERT_NO_FATAL_FAILURE(takeLoaned(stringReader, strings, infos, 1, true));
    ASSERT_EQ(stringReader->return_loan(strings, infos), DDS_RETCODE_OK);
    EXPECT_EQ(stringReader->take(strings, infos, DDS_LENGTH_UNLIMITED, DDS_ANY_SAMPLE_STATE,
                                 DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE),
              DDS_RETCODE_NO_DATA);

    DDS_OctetsSeq octets = DDS_SEQUENCE_INITIALIZER;
    ASSERT_NO_FATAL_FAILURE(takeLoaned(octetsReader, octets, infos, 1, true));
    ASSERT_EQ(octets.discontiguous_buffer[0]->length, 3);
    EXPECT_EQ(memcmp(octets.discontiguous_buffer[0]->value, raw, 3), 0);
    ASSERT_EQ(octetsReader->return_loan(octets, infos), DDS_RETCODE_OK);

    DDS_KeyedOctetsSeq keyed = DDS_SEQUENCE_INITIALIZER;
    ASSERT_NO_FATAL_FAILURE(takeLoaned(keyedReader, keyed, infos, 1, true));
    EXPECT_STREQ(keyed.discontiguous_buffer[0]->key, "k");
    ASSERT_EQ(keyed.discontiguous_buffer[0]->length, 2);
    EXPECT_EQ(keyed.discontiguous_buffer[0]->value[0], 7);
    EXPECT_EQ(keyed.discontiguous_buffer[0]->value[1], 8);
    ASSERT_EQ(keyedReader->return_loan(keyed, infos), DDS_RETCODE_OK);
}

TEST_F(BuiltinTyped, NarrowRefusesNothingAndOtherTypesWithTheirMessages) {
    DDSTopic *topic = topicOf(participant, "NarrowStrings", "DDS::String");
    ASSERT_NE(topic, nullptr);
    DDSDataWriter *writer =
        publisher->create_datawriter(topic, DDS_DATAWRITER_QOS_DEFAULT_RECORD, nullptr, 0);
    DDSDataReader *reader = subscriber_->create_datareader(topic, reliableReaderQos(), nullptr, 0);
    ASSERT_NE(writer, nullptr);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(DDSStringDataWriter::narrow(writer), writer);
    EXPECT_EQ(DDSStringDataReader::narrow(reader), reader);

    LogCapture log(&QAVLog_g_maskDds);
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
    for (DDSDataReader *&reader : made) {
        reader = subscriber_->create_datareader(topic, reliableReaderQos(), nullptr, 0);
        ASSERT_NE(reader, nullptr);
    }
    DDSDataReader *lent[2] = {};
    DDSDataReaderSeq seq;
    seq.owned_ = DDS_BOOLEAN_FALSE;
    seq.contiguous_buffer_ = lent;
    seq.maximum_ = 2;
    EXPECT_EQ(subscriber_->get_all_datareaders(seq), DDS_RETCODE_OUT_OF_RESOURCES);
    EXPECT_EQ(seq.length(), 2);
    for (DDSDataReader *listed : lent) {
        EXPECT_TRUE(listed == made[0] || listed == made[1] || listed == made[2]);
    }
    EXPECT_NE(lent[0], lent[1]);

    // An owned sequence grows to hold them all.
    DDSDataReaderSeq owned;
    EXPECT_EQ(subscriber_->get_all_datareaders(owned), DDS_RETCODE_OK);
    EXPECT_EQ(owned.length(), 3);
    seq.owned_ = DDS_BOOLEAN_TRUE;  // the destructor must not free the caller's array
    seq.contiguous_buffer_ = nullptr;
    seq.maximum_ = 0;
}

TEST_F(BuiltinTyped, AReaderOfATypeWithoutTypeSupportIsRefusedButStaysInItsSubscriber) {
    // "String" is registered by the C layer alone: no C++ type support in its plug-in.
    DDSTopic *topic = topicOf(participant, "Untyped", cpptest::STRING_TYPE);
    ASSERT_NE(topic, nullptr);
    LogCapture log(&QAVLog_g_maskDds);
    EXPECT_EQ(subscriber_->create_datareader(topic, reliableReaderQos(), nullptr, 0), nullptr);
    EXPECT_TRUE(
        log.contains("DDSDataReader_impl::initializeI:invalid user type not registered with participant\n"))
        << log.text();
    EXPECT_NE(DDS_Subscriber_lookup_datareaderI(subscriber_->get_c_subscriberI(), nullptr, nullptr, nullptr,
                                                "Untyped"),
              nullptr);
    EXPECT_EQ(subscriber_->delete_datareader(nullptr), DDS_RETCODE_OK);
    EXPECT_EQ(publisher->create_datawriter(nullptr, DDS_DATAWRITER_QOS_DEFAULT_RECORD, nullptr, 0), nullptr);
    EXPECT_TRUE(log.contains("DDSPublisher_impl::create_datawriter:ERROR: Bad parameter: a_topic\n"));
}

}  // namespace
