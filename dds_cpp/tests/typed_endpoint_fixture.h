#pragma once
// A participant (cpp_entity_fixture.h) whose factory frees the typed writers and readers with
// their C entities, as the C++ factory does, with a publisher and a subscriber made by the C++
// layer, and the helpers the typed tests share: topics of a type, reliable readers, bounded waits.

#include <chrono>
#include <thread>

#include "dds_c/dds_reader_qos.h"
#include "dds_c/dds_writer_qos.h"
#include "dds_c/participant/participant_factory_internal.h"
#include "dds_cpp/tests/cpp_entity_fixture.h"

namespace typedtest {

inline void TypedEndpoint_onReaderDelete(void *, void *user_object, REDAWorker *) {
    static_cast<DDSDataReader_impl *>(static_cast<DDSEntity_impl *>(user_object))->destroy_typed_readerI();
}

inline void TypedEndpoint_onWriterDelete(void *, void *user_object, REDAWorker *) {
    static_cast<DDSDataWriter_impl *>(static_cast<DDSEntity_impl *>(user_object))->destroy_typed_writerI();
}

// Polls until done() holds or about ten seconds pass; what done() last said.
template <class Done>
bool TypedEndpoint_waitFor(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Reliable and keeping every sample, so that nothing written after the match is lost.
inline DDS_DataReaderQos TypedEndpoint_reliableReaderQos() {
    DDS_DataReaderQos qos = DDS_DataReaderQos_INITIALIZER;
    qos.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
    qos.history.kind = DDS_KEEP_ALL_HISTORY_QOS;
    return qos;
}

inline bool TypedEndpoint_matched(DDSDataWriter *writer, DDS_Long readers = 1) {
    return TypedEndpoint_waitFor([&] {
        DDS_PublicationMatchedStatus status{};
        return writer->get_publication_matched_status(status) == DDS_RETCODE_OK &&
               status.current_count >= readers;
    });
}

class TypedEndpointTest : public cpptest::CppEntityTest {
protected:
    void SetUp() override {
        CppEntityTest::SetUp();
        if (HasFatalFailure() || IsSkipped()) {
            return;
        }
        // The participant takes the factory's finalize hooks when it is made: make it again now
        // that they free the typed writers and readers.
        hooks_[5] = {TypedEndpoint_onReaderDelete, nullptr};
        hooks_[6] = {TypedEndpoint_onWriterDelete, nullptr};
        DDS_DomainParticipantFactory_set_callback_dataI(factory, hooks_);
        // Read and query conditions get their wrappers' areas, as under the C++ participant.
        qos.user_object.read_condition_user_object = cpptest::CppEntity_roomFor<DDSReadCondition_impl>();
        qos.user_object.query_condition_user_object = cpptest::CppEntity_roomFor<DDSQueryCondition_impl>();
        ASSERT_EQ(DDS_DomainParticipantFactory_delete_participant(factory, participant), DDS_RETCODE_OK);
        participant = makeParticipant();
        ASSERT_NE(participant, nullptr);
        ASSERT_EQ(DDS_StringTypeSupport_register_type(participant, cpptest::STRING_TYPE), DDS_RETCODE_OK);
        publisher = DDSPublisher_impl::createI(participant, DDS_PUBLISHER_QOS_DEFAULT_RECORD, nullptr, 0);
        subscriber_ = DDSSubscriber_impl::createI(participant, DDS_SUBSCRIBER_QOS_DEFAULT_RECORD, nullptr, 0);
        ASSERT_NE(publisher, nullptr);
        ASSERT_NE(subscriber_, nullptr);
    }

    DDS_DomainParticipant *makeParticipant() {
        return DDS_DomainParticipantFactory_create_participant(factory, cpptest::CPP_ENTITY_DOMAIN, &qos,
                                                               nullptr, 0);
    }

    DDSTopic *topicOf(DDS_DomainParticipant *owner, const char *name, const char *type_name) {
        return DDSTopic_impl::createI(owner, name, type_name, DDS_TOPIC_QOS_DEFAULT_RECORD, nullptr, 0);
    }

    static DDS_DataReaderQos reliableReaderQos() { return TypedEndpoint_reliableReaderQos(); }
    static bool matched(DDSDataWriter *writer, DDS_Long readers = 1) {
        return TypedEndpoint_matched(writer, readers);
    }

    DDS_EntityOnDeleteHook hooks_[8] = {};
    DDSPublisher_impl *publisher = nullptr;
    DDSSubscriber_impl *subscriber_ = nullptr;
};

}  // namespace typedtest
