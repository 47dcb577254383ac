// Each kind of entity deleted twice through the C++ API, as an application that loses track of what
// it deleted does: the second deletion is refused with the C layer's code for an entity that is not
// its owner's and says why, and reads nothing of the deleted wrapper. The wrapper went with its C
// entity's memory: a participant's is freed (the address sanitizer sees a read of it), the others'
// go back to a pool and stay mapped, so the test overwrites the wrapper's table pointer as the next
// entity given that buffer would, and a read of it crashes. A sibling of the same kind made before
// the deletions, which a pool may have placed right beside it, stays alive and is deleted after.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "dds_c/tests/participant_layers_fixture.h"
#include "dds_cpp/dds_builtin_types.h"
#include "dds_cpp/dds_cpp.h"
#include "dds_cpp/topic/topic_impl.h"
#include "platform/tests/log_capture.h"

namespace {

constexpr DDS_DomainId_t DOUBLE_DELETION_DOMAIN = 5;

class CppDoubleDeletion : public ::testing::Test {
protected:
    void SetUp() override {
        if (!ddstest::ParticipantLayers_inPrivateNetns()) {
            GTEST_SKIP() << "needs scripts/netns";
        }
        factory = DDSDomainParticipantFactory::get_instance();
        ASSERT_NE(factory, nullptr);
        participant = factory->create_participant(DOUBLE_DELETION_DOMAIN, DDS_PARTICIPANT_QOS_DEFAULT_RECORD,
                                                  nullptr, 0);
        ASSERT_NE(participant, nullptr);
        topic = participant->create_topic("Words", DDSStringTypeSupport::get_type_name(),
                                          DDS_TOPIC_QOS_DEFAULT_RECORD, nullptr, 0);
        ASSERT_NE(topic, nullptr);
        publisher = participant->create_publisher(DDS_PUBLISHER_QOS_DEFAULT_RECORD, nullptr, 0);
        ASSERT_NE(publisher, nullptr);
        subscriber = participant->create_subscriber(DDS_SUBSCRIBER_QOS_DEFAULT_RECORD, nullptr, 0);
        ASSERT_NE(subscriber, nullptr);
        reader = subscriber->create_datareader(topic, DDS_DATAREADER_QOS_DEFAULT_RECORD, nullptr, 0);
        ASSERT_NE(reader, nullptr);
    }
    void TearDown() override {
        if (participant != nullptr) {
            EXPECT_EQ(participant->delete_contained_entities(), DDS_RETCODE_OK);
            EXPECT_EQ(factory->delete_participant(participant), DDS_RETCODE_OK);
        }
    }

public:  // the cases make their entities on these
    DDSDomainParticipantFactory *factory = nullptr;
    DDSDomainParticipant *participant = nullptr;
    DDSTopic *topic = nullptr;
    DDSPublisher *publisher = nullptr;
    DDSSubscriber *subscriber = nullptr;
    DDSDataReader *reader = nullptr;  // the conditions' reader
};

using Deletion = std::function<DDS_ReturnCode_t()>;

// One kind: make(t, n) makes the n-th entity of the kind and returns its deletion through its owner.
struct DoubleDeletionCase {
    const char *kind;
    DDS_ReturnCode_t refusal;  // what the C layer returns for an entity its owner does not hold
    // The wrapper's storage stays mapped in a pool, and nothing reads it once deleted: a writer's or
    // reader's typed object (on the heap) is freed only when its C entity is finalized, later.
    bool pooled;
    std::function<Deletion(CppDoubleDeletion &, int, void **)> make;  // the wrapper's address out
};

// What the next entity given a pooled buffer does to a deleted wrapper there: its table pointer is
// no longer the deleted one's.
void overwriteAsTheNextUserWould(void *wrapper) {
    const uintptr_t reused = 0xdeadbeefdeadbeef;
    memcpy(wrapper, &reused, sizeof(reused));
}

DDS_FlowControllerProperty_t defaultFlowControllerProperty(DDSDomainParticipant *participant) {
    DDS_FlowControllerProperty_t property;
    EXPECT_EQ(participant->get_default_flowcontroller_property(property), DDS_RETCODE_OK);
    return property;
}

const DoubleDeletionCase CASES[] = {
    {"participant", DDS_RETCODE_BAD_PARAMETER, false,
     [](CppDoubleDeletion &t, int, void **wrapper) -> Deletion {
         DDSDomainParticipant *made = t.factory->create_participant(
             DOUBLE_DELETION_DOMAIN, DDS_PARTICIPANT_QOS_DEFAULT_RECORD, nullptr, 0);
         EXPECT_NE(made, nullptr);
         *wrapper = made;
         return [&t, made] { return t.factory->delete_participant(made); };
     }},
    {"publisher", DDS_RETCODE_PRECONDITION_NOT_MET, true,
     [](CppDoubleDeletion &t, int, void **wrapper) -> Deletion {
         DDSPublisher *made = t.participant->create_publisher(DDS_PUBLISHER_QOS_DEFAULT_RECORD, nullptr, 0);
         EXPECT_NE(made, nullptr);
         *wrapper = made;
         return [&t, made] { return t.participant->delete_publisher(made); };
     }},
    {"subscriber", DDS_RETCODE_PRECONDITION_NOT_MET, true,
     [](CppDoubleDeletion &t, int, void **wrapper) -> Deletion {
         DDSSubscriber *made =
             t.participant->create_subscriber(DDS_SUBSCRIBER_QOS_DEFAULT_RECORD, nullptr, 0);
         EXPECT_NE(made, nullptr);
         *wrapper = made;
         return [&t, made] { return t.participant->delete_subscriber(made); };
     }},
    {"topic", DDS_RETCODE_PRECONDITION_NOT_MET, true,
     [](CppDoubleDeletion &t, int n, void **wrapper) -> Deletion {
         const std::string name = "Sentences" + std::to_string(n);
         DDSTopic *made = t.participant->create_topic(name.c_str(), DDSStringTypeSupport::get_type_name(),
                                                      DDS_TOPIC_QOS_DEFAULT_RECORD, nullptr, 0);
         EXPECT_NE(made, nullptr);
         *wrapper = made;
         return [&t, made] { return t.participant->delete_topic(made); };
     }},
    {"writer", DDS_RETCODE_PRECONDITION_NOT_MET, false,
     [](CppDoubleDeletion &t, int, void **wrapper) -> Deletion {
         DDSDataWriter *made =
             t.publisher->create_datawriter(t.topic, DDS_DATAWRITER_QOS_DEFAULT_RECORD, nullptr, 0);
         EXPECT_NE(made, nullptr);
         *wrapper = made;
         return [&t, made] { return t.publisher->delete_datawriter(made); };
     }},
    {"reader", DDS_RETCODE_PRECONDITION_NOT_MET, false,
     [](CppDoubleDeletion &t, int, void **wrapper) -> Deletion {
         DDSDataReader *made =
             t.subscriber->create_datareader(t.topic, DDS_DATAREADER_QOS_DEFAULT_RECORD, nullptr, 0);
         EXPECT_NE(made, nullptr);
         *wrapper = made;
         return [&t, made] { return t.subscriber->delete_datareader(made); };
     }},
    {"flow controller", DDS_RETCODE_BAD_PARAMETER, true,
     [](CppDoubleDeletion &t, int n, void **wrapper) -> Deletion {
         const std::string name = "pacer" + std::to_string(n);
         DDSFlowController *made =
             t.participant->create_flowcontroller(name.c_str(), defaultFlowControllerProperty(t.participant));
         EXPECT_NE(made, nullptr);
         *wrapper = made;
         return [&t, made] { return t.participant->delete_flowcontroller(made); };
     }},
    {"content-filtered topic", DDS_RETCODE_ILLEGAL_OPERATION, true,
     [](CppDoubleDeletion &t, int n, void **wrapper) -> Deletion {
         const std::string name = "Filtered" + std::to_string(n);
         DDS::StringSeq none;
         DDSContentFilteredTopic *made =
             t.participant->create_contentfilteredtopic(name.c_str(), t.topic, "value = 'x'", none);
         EXPECT_NE(made, nullptr);
         // The application's pointer is the wrapper's second face: its first word is further back.
         *wrapper = static_cast<DDSContentFilteredTopic_impl *>(made);
         return [&t, made] { return t.participant->delete_contentfilteredtopic(made); };
     }},
    {"read condition", DDS_RETCODE_PRECONDITION_NOT_MET, true,
     [](CppDoubleDeletion &t, int, void **wrapper) -> Deletion {
         DDSReadCondition *made =
             t.reader->create_readcondition(DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE);
         EXPECT_NE(made, nullptr);
         *wrapper = made;
         return [&t, made] { return t.reader->delete_readcondition(made); };
     }},
    {"query condition", DDS_RETCODE_PRECONDITION_NOT_MET, true,
     [](CppDoubleDeletion &t, int, void **wrapper) -> Deletion {
         DDS::StringSeq none;
         DDSQueryCondition *made = t.reader->create_querycondition(
             DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE, "value = 'x'", none);
         EXPECT_NE(made, nullptr);
         *wrapper = made;
         return [&t, made] { return t.reader->delete_readcondition(made); };
     }},
};

TEST_F(CppDoubleDeletion, EveryKindDeletedTwiceIsRefusedTheSecondTimeAndSaysWhy) {
    for (const DoubleDeletionCase &c : CASES) {
        SCOPED_TRACE(c.kind);
        void *wrapper = nullptr;
        const Deletion sibling = c.make(*this, 1, &wrapper);
        const Deletion deletion = c.make(*this, 2, &wrapper);
        ASSERT_EQ(deletion(), DDS_RETCODE_OK);
        if (c.pooled) {
            overwriteAsTheNextUserWould(wrapper);
        }
        LogCapture capture;
        EXPECT_EQ(deletion(), c.refusal);
        EXPECT_NE(capture.text().find("deleted already?"), std::string::npos) << capture.text();
        EXPECT_EQ(sibling(), DDS_RETCODE_OK);
    }
}

// The same for a writer and a reader deleted with their topic through the participant's own
// implicit publisher and subscriber.
TEST_F(CppDoubleDeletion, AnEndpointOfTheImplicitGroupDeletedTwiceIsRefused) {
    DDSDataWriter *writer =
        participant->create_datawriter(topic, DDS_DATAWRITER_QOS_DEFAULT_RECORD, nullptr, 0);
    ASSERT_NE(writer, nullptr);
    DDSDataReader *reader =
        participant->create_datareader(topic, DDS_DATAREADER_QOS_DEFAULT_RECORD, nullptr, 0);
    ASSERT_NE(reader, nullptr);
    ASSERT_EQ(participant->delete_datawriter(writer), DDS_RETCODE_OK);
    ASSERT_EQ(participant->delete_datareader(reader), DDS_RETCODE_OK);
    LogCapture capture;
    EXPECT_EQ(participant->delete_datawriter(writer), DDS_RETCODE_PRECONDITION_NOT_MET);
    EXPECT_EQ(participant->delete_datareader(reader), DDS_RETCODE_PRECONDITION_NOT_MET);
    EXPECT_NE(capture.text().find("writer: not one of this publisher (deleted already?)"), std::string::npos)
        << capture.text();
    EXPECT_NE(capture.text().find("reader: not one of this subscriber (deleted already?)"), std::string::npos)
        << capture.text();
}

}  // namespace
