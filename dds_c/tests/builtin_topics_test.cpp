// The built-in topics: their table, the record of a participant's built-in entities, the QoS of
// the built-in subscriber, topics and readers (with the properties that size the readers' pools),
// and the registrations with a presentation participant and a discovery plug-in manager.

#include "dds_c/types/builtin_topics.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "dds_c/dds_builtin_types.h"
#include "dds_c/dds_domain_participant.h"
#include "dds_c/entity/topic_impl.h"
#include "dds_c/participant/participant_accessors.h"
#include "dds_c/tests/participant_record_fixture.h"
#include "dds_c/types/builtin_participant_plugin.h"
#include "dds_c/types/builtin_publication_plugin.h"
#include "dds_c/types/dds_log.h"
#include "platform/reda/database.h"
#include "platform/tests/failing_heap.h"
#include "platform/tests/log_capture.h"
#include "pres/tests/ps_reader_fixture.h"

namespace {

using ddstest::ParticipantRecordFixture;
using prestest::PsReaderTest;
using Properties = std::vector<std::pair<std::string, std::string>>;

// ---- the table ----

struct TopicRow {
    const char *topicName;
    const char *typeName;
    // The row holds the address of the global pointer, not its value, so the name is read when a
    // test dereferences it and a wrongly set global shows up as a string mismatch.
    const char *const *topicGlobal;
    const char *const *typeGlobal;
    const char *(*getTypeName)(void);
    // The function pointer is compared by identity, so a row that names a converter demands
    // exactly that function and not one that behaves alike.
    DDS_BuiltinTopicTransform transform;  // NULL: the topic's, which converts nothing
};

// The position of a row is the index the library must give its topic: the tests use the same
// number for the row, for the index looked up and for the converter. DCPSSubscription stands at 2,
// so a lookup of that name has to answer 2. Reordering rows here breaks those checks without a
// change in the library.
const TopicRow TOPICS[DDS_BUILTIN_TOPIC_COUNT] = {
    {"DCPSParticipant", "DDS_ParticipantBuiltinTopicData", &DDS_PARTICIPANT_TOPIC_NAME,
     &DDS_PARTICIPANT_TYPE_NAME, &DDS_ParticipantBuiltinTopicDataTypeSupport_get_type_name,
     &DDS_ParticipantBuiltinTopicDataTransform},
    {"DCPSPublication", "DDS_PublicationBuiltinTopicData", &DDS_PUBLICATION_TOPIC_NAME,
     &DDS_PUBLICATION_TYPE_NAME, &DDS_PublicationBuiltinTopicDataTypeSupport_get_type_name,
     &DDS_PublicationBuiltinTopicDataTransform},
    {"DCPSSubscription", "DDS_SubscriptionBuiltinTopicData", &DDS_SUBSCRIPTION_TOPIC_NAME,
     &DDS_SUBSCRIPTION_TYPE_NAME, &DDS_SubscriptionBuiltinTopicDataTypeSupport_get_type_name,
     &DDS_SubscriptionBuiltinTopicDataTransform},
    {"DCPSTopic", "DDS_TopicBuiltinTopicData", &DDS_TOPIC_TOPIC_NAME, &DDS_TOPIC_TYPE_NAME,
     &DDS_TopicBuiltinTopicDataTypeSupport_get_type_name, nullptr},
};

// Walks the table and checks both directions for each topic: the exported constants against the
// literal strings, then name to index, name to type name, and index to converter.
TEST(BuiltinTopics, EachNameFindsItsIndexTypeNameAndConverter) {
    for (int32_t i = 0; i < DDS_BUILTIN_TOPIC_COUNT; ++i) {
        const TopicRow &row = TOPICS[i];
        SCOPED_TRACE(row.topicName);
        EXPECT_STREQ(*row.topicGlobal, row.topicName);
        EXPECT_STREQ(*row.typeGlobal, row.typeName);
        EXPECT_STREQ(row.getTypeName(), row.typeName);
        EXPECT_TRUE(DDS_Builtin_is_builtin_topicI(row.topicName));
        EXPECT_STREQ(DDS_Builtin_get_type_nameI(row.topicName), row.typeName);
        // A copy of the name, not the constant: the comparison is of bytes, not of pointers.
        const std::string copy = row.topicName;
        // Starting from -1 makes a lookup that answers TRUE without writing the index fail the
        // comparison below, even for row 0.
        int32_t index = -1;
        EXPECT_TRUE(DDS_Builtin_get_topic_indexI(&index, copy.c_str()));
        EXPECT_EQ(index, i);
        // Each index must have a converter, the topic's included. The identity check after it is
        // skipped for the row that holds NULL, because that converter has no name to compare with
        // here.
        ASSERT_NE(DDS_Builtin_get_transformI(i), nullptr);
        if (row.transform != nullptr) {
            EXPECT_EQ(DDS_Builtin_get_transformI(i), row.transform);
        }
    }
}

// Near misses of the real names must fail in all three lookups: a change of case, one character
// short, one too many, a bare prefix, the empty string, and a type name given where a topic name
// belongs. A comparison limited to a prefix or blind to case would let some of them through.
TEST(BuiltinTopics, OtherNamesAndIndexesAreNotFound) {
    for (const char *name :
         {"dcpsparticipant", "DCPSParticipan", "DCPSParticipantX", "DCPS", "", "DDS_TopicBuiltinTopicData"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(DDS_Builtin_is_builtin_topicI(name));
        EXPECT_EQ(DDS_Builtin_get_type_nameI(name), nullptr);
        // The value 77 is no valid index, so finding it unchanged proves that a failed lookup
        // leaves the caller's variable alone.
        int32_t index = 77;
        EXPECT_FALSE(DDS_Builtin_get_topic_indexI(&index, name));
        EXPECT_EQ(index, 77);
    }
    EXPECT_FALSE(DDS_Builtin_is_builtin_topicI(nullptr));
    // The table has four rows, so valid indexes run from 0 to 3. The values 4 and -1 are the
    // nearest ones outside on either side and must give NULL, not a read beyond the converters.
    EXPECT_EQ(DDS_Builtin_get_transformI(4), nullptr);
    EXPECT_EQ(DDS_Builtin_get_transformI(-1), nullptr);
}

// The topic index has a converter that can be called like the others but answers FALSE. Callers
// therefore need no NULL check for this index, yet they must look at the result before they use
// the sample.
TEST(BuiltinTopics, TheTopicConverterLeavesTheSampleAndRefuses) {
    DDS_BuiltinTopicTransform transform = DDS_Builtin_get_transformI(DDS_BUILTIN_TOPIC_INDEX_TOPIC);
    ASSERT_NE(transform, nullptr);
    unsigned char sample[64];
    // Each octet gets the same non-zero pattern, so both a copy from the source and a clearing of
    // the sample would show in the loop at the end.
    memset(sample, 0xA5, sizeof(sample));
    // The source starts with 1, 2, 3 and is zero after that, which differs from 0xA5 in each
    // octet.
    const unsigned char discovered[32] = {1, 2, 3};
    EXPECT_FALSE(transform(sample, discovered, nullptr));
    for (unsigned char octet : sample) {
        ASSERT_EQ(octet, 0xA5);
    }
}

// ---- the record ----

TEST(BuiltinTopics, TheRecordKeepsEachEntityInTheSlotOfItsName) {
    // The record is filled with 0xFF first, so the initializer has to clear it itself; on memory
    // that happened to be zero the check would prove nothing.
    DDS_Builtin builtin;
    memset(&builtin, 0xFF, sizeof(builtin));
    DDS_Builtin_initializeI(&builtin);
    // The comparison with a zeroed record covers all its bytes, so a slot added later and
    // forgotten in the initializer is caught too.
    const DDS_Builtin empty = {};
    EXPECT_EQ(memcmp(&builtin, &empty, sizeof(builtin)), 0);

    // Distinct stand-in addresses: the record never looks behind them.
    char topics[DDS_BUILTIN_TOPIC_COUNT];
    // Readers get an array of their own, so a reader stored in a topic slot, or the reverse, gives
    // an address that matches none of the expected ones.
    char readers[DDS_BUILTIN_TOPIC_COUNT];
    for (int32_t i = 0; i < DDS_BUILTIN_TOPIC_COUNT; ++i) {
        // The two setters take their arguments in different orders: the topic comes before its
        // name, while the reader comes after it.
        DDS_Builtin_set_topicI(&builtin, reinterpret_cast<DDS_Topic *>(&topics[i]), TOPICS[i].topicName);
        DDS_Builtin_set_datareaderI(&builtin, TOPICS[i].topicName,
                                    reinterpret_cast<DDS_DataReader *>(&readers[i]));
    }
    // A snapshot of the filled record. The two calls that follow use an unknown name and a name in
    // the wrong case, and the byte comparison shows that neither changed a slot.
    const DDS_Builtin filled = builtin;
    DDS_Builtin_set_topicI(&builtin, reinterpret_cast<DDS_Topic *>(&topics[0]), "DCPSOther");
    DDS_Builtin_set_datareaderI(&builtin, "dcpstopic", reinterpret_cast<DDS_DataReader *>(&readers[0]));
    EXPECT_EQ(memcmp(&builtin, &filled, sizeof(builtin)), 0);

    // The fields are read directly before the lookups are tried. If a setter and its lookup shared
    // the same mistaken mapping from name to slot, a round trip through both would still pass.
    EXPECT_EQ(builtin.participantTopic, reinterpret_cast<DDS_Topic *>(&topics[0]));
    EXPECT_EQ(builtin.publicationTopic, reinterpret_cast<DDS_Topic *>(&topics[1]));
    EXPECT_EQ(builtin.subscriptionTopic, reinterpret_cast<DDS_Topic *>(&topics[2]));
    EXPECT_EQ(builtin.topicTopic, reinterpret_cast<DDS_Topic *>(&topics[3]));
    EXPECT_EQ(builtin.participantReader, reinterpret_cast<DDS_DataReader *>(&readers[0]));
    EXPECT_EQ(builtin.publicationReader, reinterpret_cast<DDS_DataReader *>(&readers[1]));
    EXPECT_EQ(builtin.subscriptionReader, reinterpret_cast<DDS_DataReader *>(&readers[2]));
    EXPECT_EQ(builtin.topicReader, reinterpret_cast<DDS_DataReader *>(&readers[3]));
    // The subscriber has no topic name, so none of the calls by name may touch its slot; it is
    // still NULL from the initialization.
    EXPECT_EQ(builtin.subscriber, nullptr);
    for (int32_t i = 0; i < DDS_BUILTIN_TOPIC_COUNT; ++i) {
        EXPECT_EQ(DDS_Builtin_lookup_topicI(&builtin, TOPICS[i].topicName),
                  reinterpret_cast<DDS_Topic *>(&topics[i]));
        EXPECT_EQ(DDS_Builtin_lookup_datareaderI(&builtin, TOPICS[i].topicName),
                  reinterpret_cast<DDS_DataReader *>(&readers[i]));
    }
    // Lookups answer NULL for a name that is not built-in and accept a NULL name as well.
    EXPECT_EQ(DDS_Builtin_lookup_topicI(&builtin, "DCPSOther"), nullptr);
    EXPECT_EQ(DDS_Builtin_lookup_datareaderI(&builtin, nullptr), nullptr);
}

// ---- enabling the built-in entities ----

// Nine stand-in entities in a built-in record, each enabling through its own callback: the
// callback notes the entity's name and answers the code the test set for it.
class BuiltinEnableTest : public ::testing::Test {
protected:
    // The callback receives nothing but the entity pointer, so the fixture must be reachable
    // through s_self before a test enables anything. The record starts empty, and a test that
    // wants entities in it calls fillAll().
    void SetUp() override {
        DDS_Builtin_initializeI(&builtin);
        s_self = this;
    }
    void TearDown() override { s_self = nullptr; }

    // Pairs the address an entity is enabled through with the name of its slot in the record,
    // which is how a bare pointer is turned back into something a test can compare.
    struct Stand {
        const char *name;
        DDS_Entity *entity;
    };

    // Finds the entity by address in stands() and notes its name before it decides on the answer.
    // A refused entity therefore appears in the list too, as its last entry when the walk stops
    // there.
    static DDS_ReturnCode_t enable(DDS_Entity *entity) {
        for (const Stand &stand : s_self->stands()) {
            if (stand.entity == entity) {
                s_self->enabled.push_back(stand.name);
                // An empty failing matches no name, so without further setup each entity answers
                // OK.
                return s_self->failing == stand.name ? s_self->failure : DDS_RETCODE_OK;
            }
        }
        // Reached when the code under test passes a pointer that is not in stands(). The test is
        // marked as failed, and the error code ends the walk as well.
        ADD_FAILURE() << "an entity outside the record was enabled";
        return DDS_RETCODE_ERROR;
    }

    // The list has to agree with fillAll(): entry and slot must refer to the same element of
    // topics or others. It is rebuilt on each call, which is harmless because the arrays are
    // members and their addresses do not change.
    std::vector<Stand> stands() {
        return {{"subscriptionTopic", &topics[0].entity},
                {"publicationTopic", &topics[1].entity},
                {"topicTopic", &topics[2].entity},
                {"participantTopic", &topics[3].entity},
                {"subscriber", &others[0]},
                {"subscriptionReader", &others[1]},
                {"publicationReader", &others[2]},
                {"topicReader", &others[3]},
                {"participantReader", &others[4]}};
    }

    // Fills every slot; each entity enables through enable().
    void fillAll() {
        for (DDS_TopicImpl &topic : topics) {
            // A topic's as_entity must lead to its own embedded entity, because that is the
            // address stands() lists and the callback looks for.
            topic.as_entity = &topic.entity;
            topic.entity.enable = &enable;
        }
        // The subscriber and the four readers are plain entities here, not full objects.
        for (DDS_Entity &other : others) {
            other.enable = &enable;
        }
        builtin.subscriptionTopic = &topics[0];
        builtin.publicationTopic = &topics[1];
        builtin.topicTopic = &topics[2];
        builtin.participantTopic = &topics[3];
        builtin.subscriber = reinterpret_cast<DDS_Subscriber *>(&others[0]);
        builtin.subscriptionReader = reinterpret_cast<DDS_DataReader *>(&others[1]);
        builtin.publicationReader = reinterpret_cast<DDS_DataReader *>(&others[2]);
        builtin.topicReader = reinterpret_cast<DDS_DataReader *>(&others[3]);
        builtin.participantReader = reinterpret_cast<DDS_DataReader *>(&others[4]);
    }

    // Static because the enable callback is a plain function pointer with no room for a context.
    // It serves one running test at a time.
    static inline BuiltinEnableTest *s_self = nullptr;
    DDS_Builtin builtin{};
    DDS_TopicImpl topics[4]{};
    DDS_Entity others[5]{};
    // Names in the order of the calls, so a comparison with a list checks order, completeness and
    // the absence of repeats at once.
    std::vector<std::string> enabled;
    std::string failing;  // the entity whose enabling fails, by name
    DDS_ReturnCode_t failure = DDS_RETCODE_OK;
};

// The expected order is part of the contract: the four topics, then the subscriber, then the four
// readers. Comparing the whole list also catches an entity that is enabled twice.
TEST_F(BuiltinEnableTest, TopicsThenSubscriberThenReadersEachOnce) {
    fillAll();
    EXPECT_EQ(DDS_Builtin_enableI(&builtin), DDS_RETCODE_OK);
    EXPECT_EQ(enabled, (std::vector<std::string>{"subscriptionTopic", "publicationTopic", "topicTopic",
                                                 "participantTopic", "subscriber", "subscriptionReader",
                                                 "publicationReader", "topicReader", "participantReader"}));
}

TEST_F(BuiltinEnableTest, OnlyTheEntitiesThatExistAreEnabled) {
    // An empty record is no error: there is nothing to enable, and the answer is still OK.
    EXPECT_EQ(DDS_Builtin_enableI(&builtin), DDS_RETCODE_OK);
    EXPECT_TRUE(enabled.empty());

    fillAll();
    const DDS_Builtin all = builtin;
    DDS_Builtin_initializeI(&builtin);
    builtin.participantTopic = all.participantTopic;
    EXPECT_EQ(DDS_Builtin_enableI(&builtin), DDS_RETCODE_OK);
    EXPECT_EQ(enabled, (std::vector<std::string>{"participantTopic"}));

    // Readers without a subscriber are still enabled: the record does not judge what exists.
    enabled.clear();
    // Starts again from the full record and takes two slots out, one among the topics and one
    // between topics and readers. The remaining seven must keep their relative order.
    builtin = all;
    builtin.subscriber = nullptr;
    builtin.publicationTopic = nullptr;
    EXPECT_EQ(DDS_Builtin_enableI(&builtin), DDS_RETCODE_OK);
    EXPECT_EQ(enabled, (std::vector<std::string>{"subscriptionTopic", "topicTopic", "participantTopic",
                                                 "subscriptionReader", "publicationReader", "topicReader",
                                                 "participantReader"}));
}

// The first refusal ends the walk with its code and the entity's label in the log; what came
// before stays enabled, what comes after is not tried.
TEST_F(BuiltinEnableTest, TheFirstFailureStopsTheWalkWithItsCodeAndLabel) {
    // The column tried counts the callbacks made, the refused one included. The topicTopic row is
    // third in the walk, so its number is 3: two entities enabled and one refused.
    const struct {
        const char *failing;
        const char *label;
        size_t tried;
    } rows[] = {
        {"subscriptionTopic", "built-in subscription topic", 1},
        {"publicationTopic", "built-in publication topic", 2},
        {"topicTopic", "built-in topic topic", 3},
        {"participantTopic", "built-in participant topic", 4},
        {"subscriber", "built-in subscriber", 5},
        {"subscriptionReader", "built-in subscriber", 6},
        {"publicationReader", "built-in subscriber", 7},
        {"topicReader", "built-in topic", 8},
        {"participantReader", "built-in subscriber", 9},
    };
    fillAll();
    for (const auto &row : rows) {
        SCOPED_TRACE(row.failing);
        // A new capture for each row keeps the lines of earlier rows out of the exact comparison
        // below.
        LogCapture capture(&QAVLog_g_maskDds);
        // The list belongs to the fixture and outlives one pass of the loop, so without this the
        // count of the second row would include the names of the first.
        enabled.clear();
        failing = row.failing;
        // This code differs from both OK and the general error, so finding it in the result shows
        // that the entity's own answer was handed on and not replaced.
        failure = DDS_RETCODE_PRECONDITION_NOT_MET;
        EXPECT_EQ(DDS_Builtin_enableI(&builtin), DDS_RETCODE_PRECONDITION_NOT_MET);
        ASSERT_EQ(enabled.size(), row.tried);
        EXPECT_EQ(enabled.back(), row.failing);
        // The whole log is compared, not searched, so a second line for the same failure would
        // fail the test too.
        EXPECT_EQ(capture.lines(),
                  (std::vector<std::string>{std::string("DDS_Builtin_enableI:!enable ") + row.label + "\n"}));
    }
}

// ---- QoS ----

void expectReliableTransientLocalKeepLast1(const DDS_DurabilityQosPolicy &durability,
                                           const DDS_DeadlineQosPolicy &deadline,
                                           const DDS_LivelinessQosPolicy &liveliness,
                                           const DDS_ReliabilityQosPolicy &reliability,
                                           const DDS_DestinationOrderQosPolicy &order,
                                           const DDS_HistoryQosPolicy &history) {
    EXPECT_EQ(durability.kind, DDS_TRANSIENT_LOCAL_DURABILITY_QOS);
    // An infinite duration is a pair of special values. Both members are checked, since one of
    // them alone does not make the period infinite.
    EXPECT_EQ(deadline.period.sec, DDS_DURATION_INFINITE_SEC);
    EXPECT_EQ(deadline.period.nanosec, DDS_DURATION_INFINITE_NSEC);
    EXPECT_EQ(liveliness.kind, DDS_AUTOMATIC_LIVELINESS_QOS);
    EXPECT_EQ(reliability.kind, DDS_RELIABLE_RELIABILITY_QOS);
    EXPECT_EQ(reliability.max_blocking_time.sec, 0);
    // With zero seconds this is a blocking time of 100 milliseconds.
    EXPECT_EQ(reliability.max_blocking_time.nanosec, 100000000u);
    EXPECT_EQ(order.kind, DDS_BY_RECEPTION_TIMESTAMP_DESTINATIONORDER_QOS);
    EXPECT_EQ(order.scope, 0);
    EXPECT_EQ(history.kind, DDS_KEEP_LAST_HISTORY_QOS);
    // Together with the kind this keeps the latest sample of each instance and no older ones.
    EXPECT_EQ(history.depth, 1);
}

// Both getters work on a QoS that has already been initialized and overwrite what they find in it.
// The caller keeps ownership, which is why each QoS is finalized here.
TEST(BuiltinTopicsQos, SubscriberAndTopic) {
    DDS_SubscriberQos subscriber;
    ASSERT_EQ(DDS_SubscriberQos_initialize(&subscriber), DDS_RETCODE_OK);
    // These three settings are the opposite of what is expected afterwards. The getter must write
    // them; leaving the fields as initialized would not be enough to pass.
    subscriber.presentation.access_scope = DDS_GROUP_PRESENTATION_QOS;
    subscriber.presentation.coherent_access = DDS_BOOLEAN_TRUE;
    subscriber.exclusive_area.use_shared_exclusive_area = DDS_BOOLEAN_FALSE;
    DDS_Builtin_get_default_subscriber_qosI(&subscriber);
    EXPECT_EQ(subscriber.presentation.access_scope, DDS_TOPIC_PRESENTATION_QOS);
    EXPECT_FALSE(subscriber.presentation.coherent_access);
    EXPECT_FALSE(subscriber.presentation.ordered_access);
    EXPECT_TRUE(subscriber.entity_factory.autoenable_created_entities);
    EXPECT_TRUE(subscriber.exclusive_area.use_shared_exclusive_area);
    EXPECT_EQ(DDS_SubscriberQos_finalize(&subscriber), DDS_RETCODE_OK);

    DDS_TopicQos topic;
    ASSERT_EQ(DDS_TopicQos_initialize(&topic), DDS_RETCODE_OK);
    // Ownership and depth are also set to other values first: the depth has to go from 9 to 1, and
    // ownership from exclusive to shared.
    topic.ownership.kind = DDS_EXCLUSIVE_OWNERSHIP_QOS;
    topic.history.depth = 9;
    DDS_Builtin_get_default_topic_qosI(&topic);
    expectReliableTransientLocalKeepLast1(topic.durability, topic.deadline, topic.liveliness,
                                          topic.reliability, topic.destination_order, topic.history);
    EXPECT_EQ(topic.ownership.kind, DDS_SHARED_OWNERSHIP_QOS);
    EXPECT_EQ(DDS_TopicQos_finalize(&topic), DDS_RETCODE_OK);
}

// A participant QoS and a reader QoS, both with their defaults, finalized on the way out.
class BuiltinReaderQosTest : public ::testing::Test {
protected:
    // A fatal assertion leaves this method early but TearDown() still runs. Each flag is therefore
    // set directly after its initialize call, so that exactly what was initialized is finalized,
    // even when fetching the participant defaults fails in between.
    void SetUp() override {
        ASSERT_EQ(DDS_DomainParticipantQos_initialize(&participant), DDS_RETCODE_OK);
        participantMade = true;
        ASSERT_EQ(DDS_DomainParticipantQos_get_defaultI(&participant), DDS_RETCODE_OK);
        ASSERT_EQ(DDS_DataReaderQos_initialize(&reader), DDS_RETCODE_OK);
        readerMade = true;
    }
    void TearDown() override {
        if (readerMade) {
            EXPECT_EQ(DDS_DataReaderQos_finalize(&reader), DDS_RETCODE_OK);
        }
        if (participantMade) {
            EXPECT_EQ(DDS_DomainParticipantQos_finalize(&participant), DDS_RETCODE_OK);
        }
    }
    // Copies the properties into strings in the order the sequence holds them, so the result stays
    // usable after the reader QoS is finalized. It also checks on the way that no property is
    // marked for propagation to other participants.
    static Properties properties(DDS_PropertyQosPolicy &policy) {
        Properties out;
        for (DDS_Long i = 0; i < DDS_PropertySeq_get_length(&policy.value); ++i) {
            // The reference points into the sequence, so its name and value are copied before
            // anything can change or release them.
            const DDS_Property_t *p = DDS_PropertySeq_get_reference(&policy.value, i);
            out.emplace_back(p->name, p->value);
            EXPECT_FALSE(p->propagate) << p->name;
        }
        return out;
    }

    DDS_DomainParticipantQos participant;
    DDS_DataReaderQos reader;
    bool participantMade = false;
    bool readerMade = false;
};

// The part that holds for each of the built-in readers and, as a later test shows, for a name that
// is not built-in as well.
void expectCommonReaderPart(const DDS_DataReaderQos &qos) {
    expectReliableTransientLocalKeepLast1(qos.durability, qos.deadline, qos.liveliness, qos.reliability,
                                          qos.destination_order, qos.history);
    EXPECT_EQ(qos.user_data.value.length, 0);
    EXPECT_EQ(qos.time_based_filter.minimum_separation.sec, 0);
    EXPECT_EQ(qos.time_based_filter.minimum_separation.nanosec, 0u);
    EXPECT_EQ(qos.reader_data_lifecycle.autopurge_nowriter_samples_delay.sec, DDS_DURATION_INFINITE_SEC);
    EXPECT_EQ(qos.reader_data_lifecycle.autopurge_nowriter_samples_delay.nanosec, DDS_DURATION_INFINITE_NSEC);
}

// With the default participant QoS: the limits each reader gets and its properties, in order.
struct ReaderRow {
    const char *topicName;
    DDS_Long initialInstances;
    // For the participant reader this is one more than the initial count of remote participants in
    // the participant QoS. The test with a running participant shows it with plain numbers: a
    // count of 5 gives 6.
    DDS_Long initialRemoteWriters;
    // Names and values in the order they must be added. Values are text, because a property holds
    // a string even when it stands for a number.
    Properties properties;
};

const std::vector<ReaderRow> &readerRows() {
    // Built on the first call and then kept. The order of the rows matters: the test pairs them by
    // position with its own array of participant limits.
    static const std::vector<ReaderRow> rows = {
        {"DCPSParticipant",
         16,
         17,
         {{"DiscBuiltinUserDataMaxLength", "256"},
          {"DiscBuiltinPropertyListMaxLength", "32"},
          {"DiscBuiltinPropertyStringMaxLength", "1024"}}},
        {"DCPSPublication",
         64,
         16,
         {{"DiscBuiltinUserDataMaxLength", "256"},
          {"DiscBuiltinTopicGroupDataMaxLength", "256"},
          {"DiscBuiltinTopicDataMaxLength", "256"},
          {"DiscBuiltinMaxPartitions", "64"},
          {"DiscBuiltinPartitionMaxLength", "256"},
          {"DiscBuiltinTypeCodeMaxLength", "2048"},
          {"DiscBuiltinPropertyListMaxLength", "32"},
          {"DiscBuiltinPropertyStringMaxLength", "1024"},
          {"DiscBuiltinLocatorFilterSeqMaxLength", "32"},
          {"DiscBuiltinLocatorFilterExpMaxLength", "256"}}},
        {"DCPSSubscription",
         64,
         16,
         {{"DiscBuiltinUserDataMaxLength", "256"},
          {"DiscBuiltinTopicGroupDataMaxLength", "256"},
          {"DiscBuiltinTopicDataMaxLength", "256"},
          {"DiscBuiltinMaxPartitions", "64"},
          {"DiscBuiltinPartitionMaxLength", "256"},
          {"DiscBuiltinTypeCodeMaxLength", "2048"},
          {"DiscBuiltinPropertyListMaxLength", "32"},
          {"DiscBuiltinPropertyStringMaxLength", "1024"},
          {"DiscBuiltinCFTPropertyMaxLength", "256"}}},
    };
    return rows;
}

// Shows where each limit comes from: some are copied from the participant's discovery settings,
// some are fixed, and the others stay as in the default reader QoS.
TEST_F(BuiltinReaderQosTest, DiscoveryReadersTakeTheirLimitsFromTheParticipant) {
    DDS_DataReaderQos defaults;
    ASSERT_EQ(DDS_DataReaderQos_initialize(&defaults), DDS_RETCODE_OK);
    // A plain default reader QoS for the fields that must come out untouched, such as max_samples.
    DDS_DataReaderQos_get_defaultI(&defaults);
    // In the order of readerRows(): participant, publication, subscription. A new row needs its
    // entry here at the same position, or the loop reads past the end of the array.
    const DDS_BuiltinTopicReaderResourceLimits_t *limits[] = {
        &participant.discovery_config.participant_reader_resource_limits,
        &participant.discovery_config.publication_reader_resource_limits,
        &participant.discovery_config.subscription_reader_resource_limits};
    for (size_t i = 0; i < readerRows().size(); ++i) {
        const ReaderRow &row = readerRows()[i];
        SCOPED_TRACE(row.topicName);
        ASSERT_TRUE(DDS_Builtin_get_default_datareader_qos_from_participant_qosI(&reader, row.topicName,
                                                                                 &participant));
        expectCommonReaderPart(reader);
        const DDS_DataReaderResourceLimitsQosPolicy &r = reader.reader_resource_limits;
        EXPECT_EQ(reader.resource_limits.initial_samples, limits[i]->initial_samples);
        // Of the two sample limits just the initial one follows the participant; the maximum stays
        // at the reader default.
        EXPECT_EQ(reader.resource_limits.max_samples, defaults.resource_limits.max_samples);
        EXPECT_EQ(reader.resource_limits.initial_instances, row.initialInstances);
        // These four remote writer limits are the same for all three readers, while the initial
        // number of remote writers depends on the row.
        EXPECT_EQ(r.max_remote_writers, -1);
        EXPECT_EQ(r.initial_remote_writers, row.initialRemoteWriters);
        EXPECT_EQ(r.max_remote_writers_per_instance, 1);
        EXPECT_EQ(r.max_samples_per_remote_writer, 1);
        EXPECT_EQ(r.initial_remote_writers_per_instance, 1);
        EXPECT_EQ(r.max_infos, limits[i]->max_infos);
        EXPECT_EQ(r.initial_infos, limits[i]->initial_infos);
        EXPECT_EQ(r.initial_outstanding_reads, limits[i]->initial_outstanding_reads);
        EXPECT_EQ(r.max_outstanding_reads, limits[i]->max_outstanding_reads);
        EXPECT_EQ(r.max_samples_per_read, limits[i]->max_samples_per_read);
        EXPECT_EQ(properties(reader.property), row.properties);
        // The comparisons above would hold for whatever the participant defaults happen to be. For
        // the first reader the numbers are spelled out too, so a change of the defaults themselves
        // is noticed.
        if (i == 0) {
            EXPECT_EQ(reader.resource_limits.initial_samples, 64);
            EXPECT_EQ(r.initial_infos, 64);
            EXPECT_EQ(r.max_infos, -1);
            EXPECT_EQ(r.initial_outstanding_reads, 2);
            EXPECT_EQ(r.max_outstanding_reads, -1);
            EXPECT_EQ(r.max_samples_per_read, 1024);
            EXPECT_EQ(r.max_query_condition_filters, 0);
            // The participant reader has reliability timing of its own: no delay before it answers
            // a heartbeat, a suppression time of 62500000 nanoseconds, which is 62.5 milliseconds,
            // and a nack period of 5 seconds.
            const DDS_RtpsReliableReaderProtocol_t &p = reader.protocol.rtps_reliable_reader;
            EXPECT_EQ(p.min_heartbeat_response_delay.sec, 0);
            EXPECT_EQ(p.min_heartbeat_response_delay.nanosec, 0u);
            EXPECT_EQ(p.max_heartbeat_response_delay.sec, 0);
            EXPECT_EQ(p.max_heartbeat_response_delay.nanosec, 0u);
            EXPECT_EQ(p.heartbeat_suppression_duration.nanosec, 62500000u);
            EXPECT_EQ(p.nack_period.sec, 5);
        } else {
            EXPECT_EQ(r.max_query_condition_filters,
                      defaults.reader_resource_limits.max_query_condition_filters);
            // The publication and subscription readers must leave the whole block of reliability
            // settings at the default, so it is compared as one piece of memory.
            EXPECT_EQ(memcmp(&reader.protocol.rtps_reliable_reader, &defaults.protocol.rtps_reliable_reader,
                             sizeof(DDS_RtpsReliableReaderProtocol_t)),
                      0);
        }
        // The next topic starts from a fresh reader QoS, so the properties do not pile up.
        ASSERT_EQ(DDS_DataReaderQos_finalize(&reader), DDS_RETCODE_OK);
        // Initializing again also keeps TearDown() valid, since it finalizes this same object once
        // more at the end.
        ASSERT_EQ(DDS_DataReaderQos_initialize(&reader), DDS_RETCODE_OK);
    }
    EXPECT_EQ(DDS_DataReaderQos_finalize(&defaults), DDS_RETCODE_OK);
}

TEST_F(BuiltinReaderQosTest, TopicReaderGetsTheTopicDataPropertyAndOtherNamesTheCommonPart) {
    // The value 77 is unlikely to be a default, so finding it as the text "77" in the property
    // proves that it was taken from this participant QoS.
    participant.resource_limits.topic_data_max_length = 77;
    ASSERT_TRUE(
        DDS_Builtin_get_default_datareader_qos_from_participant_qosI(&reader, "DCPSTopic", &participant));
    expectCommonReaderPart(reader);
    // The topic reader gets this single property. The whole list is compared, so none of the
    // endpoint or participant properties may appear beside it.
    EXPECT_EQ(properties(reader.property), (Properties{{"DiscBuiltinTopicDataMaxLength", "77"}}));

    DDS_DataReaderQos defaults;
    ASSERT_EQ(DDS_DataReaderQos_initialize(&defaults), DDS_RETCODE_OK);
    DDS_DataReaderQos_get_defaultI(&defaults);
    // The reader still carries the DCPSTopic property. It has to start afresh, or the check for an
    // empty list below would fail for the wrong reason.
    ASSERT_EQ(DDS_DataReaderQos_finalize(&reader), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_DataReaderQos_initialize(&reader), DDS_RETCODE_OK);
    // A name that is not built-in is no error: the answer is TRUE and the common part is filled
    // in, but there are no properties and the resource limits stay at the reader defaults.
    EXPECT_TRUE(
        DDS_Builtin_get_default_datareader_qos_from_participant_qosI(&reader, "Square", &participant));
    expectCommonReaderPart(reader);
    EXPECT_TRUE(properties(reader.property).empty());
    EXPECT_EQ(memcmp(&reader.reader_resource_limits, &defaults.reader_resource_limits,
                     sizeof(DDS_DataReaderResourceLimitsQosPolicy)),
              0);
    EXPECT_EQ(reader.resource_limits.initial_instances, defaults.resource_limits.initial_instances);
    EXPECT_EQ(DDS_DataReaderQos_finalize(&defaults), DDS_RETCODE_OK);
}

TEST_F(BuiltinReaderQosTest, EndpointPropertiesAtOrBelowZeroAreLeftOutOnlyForTheFilters) {
    // One filter limit is zero and the other negative, to cover both sides of the rule that they
    // must be above zero. The user data limit is zero as well but is not a filter limit, so its
    // property must still be written.
    participant.resource_limits.channel_seq_max_length = 0;
    participant.resource_limits.channel_filter_expression_max_length = -1;
    participant.resource_limits.writer_user_data_max_length = 0;
    ASSERT_TRUE(DDS_Builtin_get_default_datareader_qos_from_participant_qosI(&reader, "DCPSPublication",
                                                                             &participant));
    const Properties got = properties(reader.property);
    // A publication reader has ten properties by default. The two locator filter ones are dropped,
    // which leaves eight, and the last is then the property string length that used to stand
    // before them.
    ASSERT_EQ(got.size(), 8u);
    // A limit of zero is passed on as the text "0" and not left out.
    EXPECT_EQ(got[0], (std::pair<std::string, std::string>{"DiscBuiltinUserDataMaxLength", "0"}));
    EXPECT_EQ(got.back().first, "DiscBuiltinPropertyStringMaxLength");
}

// A property operation stops at the first property it cannot add; those before it stay, and the
// reader QoS says which reader's properties failed.
TEST_F(BuiltinReaderQosTest, APropertyThatCannotBeAddedStopsTheWalk) {
    // One capture serves all three calls below. Each check therefore looks for a line that carries
    // the name of its own operation.
    LogCapture capture(&QAVLog_g_maskDds);
    // Planting this name makes the later attempt to add it fail, since a property cannot be added
    // twice. That gives a failure in the middle of the walk without a failing heap.
    ASSERT_EQ(DDS_PropertyQosPolicyHelper_add_property(&reader.property, "DiscBuiltinMaxPartitions", "1",
                                                       DDS_BOOLEAN_FALSE),
              DDS_RETCODE_OK);
    EXPECT_FALSE(
        DDS_Builtin_create_endpoint_propertiesI(&reader.property, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11));
    // The walk adds the lengths 1, 2 and 3 and then meets the planted name. The planted property
    // keeps its place and its value "1" instead of taking the fourth argument, and nothing after
    // it is tried.
    EXPECT_EQ(properties(reader.property), (Properties{{"DiscBuiltinMaxPartitions", "1"},
                                                       {"DiscBuiltinUserDataMaxLength", "1"},
                                                       {"DiscBuiltinTopicGroupDataMaxLength", "2"},
                                                       {"DiscBuiltinTopicDataMaxLength", "3"}}));
    EXPECT_TRUE(capture.contains("DDS_Builtin_create_endpoint_propertiesI:!create max partitions property\n"))
        << capture.text();

    // The participant and topic operations fail alike on a name already present.
    EXPECT_FALSE(DDS_Builtin_create_participant_propertiesI(&reader.property, 1, 2, 3));
    // The user data property is still there from the interrupted call above, so this operation
    // already fails at that name.
    EXPECT_TRUE(capture.contains(
        "DDS_Builtin_create_participant_propertiesI:!create user data max length property\n"))
        << capture.text();
    // The topic data length was also added by the first call, so the topic operation collides on
    // its single property.
    EXPECT_FALSE(DDS_Builtin_create_topic_propertiesI(&reader.property, 3));
    EXPECT_TRUE(
        capture.contains("DDS_Builtin_create_topic_propertiesI:!create topic data max length property\n"))
        << capture.text();
}

// ---- registration ----

class BuiltinTopicsRegistrationTest : public PsReaderTest {
protected:
    void SetUp() override {
        PsReaderTest::SetUp();
        // A fatal assertion in the base SetUp() returns from that method only. Without this check
        // the code would go on with a database and participant that may not exist.
        ASSERT_FALSE(HasFatalFailure());
        // The area is made before the manager, which is handed it on creation, and is released
        // after the manager is gone.
        area = REDADatabase_createExclusiveArea(f.database, MANAGER_AREA_LEVEL, worker());
        ASSERT_NE(area, nullptr);
        manager = DISCPluginManager_new(f.participant, f.database, area, nullptr, nullptr, worker());
        ASSERT_NE(manager, nullptr);
    }
    void TearDown() override {
        // The NULL checks let this run after a SetUp() that stopped halfway. The order is the
        // reverse of the setup: the manager is shut down and deleted, then its area is released,
        // and last the base gives up the database they rely on.
        if (manager != nullptr) {
            EXPECT_EQ(DISCPluginManager_shutdown(manager, worker()), 1);
            DISCPluginManager_delete(manager, worker());
        }
        if (area != nullptr) {
            REDADatabase_releaseExclusiveArea(f.database, area, worker());
        }
        PsReaderTest::TearDown();
    }
    static constexpr int32_t MANAGER_AREA_LEVEL = 20;
    REDAExclusiveArea *area = nullptr;
    DISCPluginManager *manager = nullptr;
};

TEST_F(BuiltinTopicsRegistrationTest, ReadersRegisterWithDiscoveryUnderTheirIndexWithTheirConverter) {
    // Two different readers are needed so that the last part can tell a kept registration from a
    // replaced one.
    PRESLocalEndpoint *first = keyedReader();
    PRESLocalEndpoint *second = keyedReader();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // Four refusals: an index past the last slot, a negative index, no reader, and no manager.
    // Each one leaves the other arguments valid, so it is the single bad one that decides.
    EXPECT_FALSE(DDS_Builtin_register_reader_with_discoveryI(manager, 4, handle(first), worker()));
    EXPECT_FALSE(DDS_Builtin_register_reader_with_discoveryI(manager, -1, handle(first), worker()));
    EXPECT_FALSE(DDS_Builtin_register_reader_with_discoveryI(manager, 0, nullptr, worker()));
    EXPECT_FALSE(DDS_Builtin_register_reader_with_discoveryI(nullptr, 0, handle(first), worker()));
    // None of the refused calls may have left a reader behind, not even those whose index was
    // valid.
    for (int32_t i = 0; i < DDS_BUILTIN_TOPIC_COUNT; ++i) {
        EXPECT_EQ(manager->builtinTopicReaders[i], nullptr);
    }

    for (int32_t i = 0; i < DDS_BUILTIN_TOPIC_COUNT; ++i) {
        // The same reader goes into each slot in turn. Registration looks at the slot alone, so
        // one reader may stand under several indexes.
        ASSERT_TRUE(DDS_Builtin_register_reader_with_discoveryI(manager, i, handle(first), worker()));
        EXPECT_EQ(manager->builtinTopicReaders[i], handle(first));
        // The manager must hold the converter that belongs to the index, the same one the lookup
        // gives. The caller does not pass it.
        EXPECT_EQ(manager->builtinTopicConverters[i], DDS_Builtin_get_transformI(i));
    }
    EXPECT_EQ(manager->builtinTopicConverters[DDS_BUILTIN_TOPIC_INDEX_PUBLICATION],
              &DDS_PublicationBuiltinTopicDataTransform);

    // A taken slot keeps its first reader.
    LogCapture capture(&QAVLog_g_maskDisc);
    // A taken slot is answered with TRUE, so a caller cannot tell from the result that its reader
    // was not stored. Only the log line and the unchanged slot show it.
    EXPECT_TRUE(DDS_Builtin_register_reader_with_discoveryI(manager, DDS_BUILTIN_TOPIC_INDEX_SUBSCRIPTION,
                                                            handle(second), worker()));
    EXPECT_EQ(manager->builtinTopicReaders[DDS_BUILTIN_TOPIC_INDEX_SUBSCRIPTION], handle(first));
    EXPECT_TRUE(capture.contains("DISCPluginManager_registerBuiltinTopic:builtin topic already registered\n"))
        << capture.text();
}

}  // namespace

namespace {

// ---- what takes a participant: type registration and the built-in reader QoS ----

using RegisterType = DDS_ReturnCode_t (*)(DDS_DomainParticipant *, const char *);

struct TypeSupportRow {
    // Serves two purposes: the name to register under, and the type name the plug-in found there
    // must report.
    const char *typeName;
    RegisterType registerType;
};

// The eight type supports: the four built-in data types and the four built-in topic types.
const TypeSupportRow TYPE_SUPPORTS[] = {
    {"DDS::String", &DDS_StringTypeSupport_register_type},
    {"DDS::Octets", &DDS_OctetsTypeSupport_register_type},
    {"DDS::KeyedString", &DDS_KeyedStringTypeSupport_register_type},
    {"DDS::KeyedOctets", &DDS_KeyedOctetsTypeSupport_register_type},
    {"DDS_ParticipantBuiltinTopicData", &DDS_ParticipantBuiltinTopicDataTypeSupport_register_type},
    {"DDS_PublicationBuiltinTopicData", &DDS_PublicationBuiltinTopicDataTypeSupport_register_type},
    {"DDS_SubscriptionBuiltinTopicData", &DDS_SubscriptionBuiltinTopicDataTypeSupport_register_type},
    {"DDS_TopicBuiltinTopicData", &DDS_TopicBuiltinTopicDataTypeSupport_register_type},
};

class BuiltinWithParticipantTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The skip returns from here before the participant is made, and the test body is then not
        // run. The tests need a private network namespace.
        if (!ddstest::ParticipantLayers_inPrivateNetns()) {
            GTEST_SKIP() << "needs scripts/netns";
        }
        ASSERT_TRUE(f.create());
    }
    // Answers with the type name the plug-in itself carries, not the name it was looked up by,
    // which is how a test sees what really stands behind a name. After the string type is
    // registered as "Chat", asking for "Chat" gives "DDS::String". NULL means that nothing is
    // registered.
    const char *registeredTypeName(const char *name) {
        PRESTypePlugin *plugin = DDS_DomainParticipant_lookup_type_pluginI(f.participant, name);
        return plugin != nullptr ? plugin->typeName : nullptr;
    }

    ParticipantRecordFixture f;
};

// Each type registers under the name given, its own plug-in behind it (a name registered twice
// keeps the first); the type names the supports report are the names they register under.
TEST_F(BuiltinWithParticipantTest, EachTypeSupportRegistersItsPluginUnderTheNameGiven) {
    for (const TypeSupportRow &row : TYPE_SUPPORTS) {
        SCOPED_TRACE(row.typeName);
        // Registered under its own type name first, so name and plug-in agree in each row. The
        // cases where they differ follow after the loop.
        ASSERT_EQ(row.registerType(f.participant, row.typeName), DDS_RETCODE_OK);
        EXPECT_STREQ(registeredTypeName(row.typeName), row.typeName);
    }
    EXPECT_STREQ(DDS_StringTypeSupport_get_type_name(), "DDS::String");
    // Under a name of the application's: the plug-in is still the string type's.
    ASSERT_EQ(DDS_StringTypeSupport_register_type(f.participant, "Chat"), DDS_RETCODE_OK);
    EXPECT_STREQ(registeredTypeName("Chat"), "DDS::String");
    // A name taken by another type stays with it.
    EXPECT_EQ(DDS_OctetsTypeSupport_register_type(f.participant, "Chat"), DDS_RETCODE_OK);
    EXPECT_STREQ(registeredTypeName("Chat"), "DDS::String");
}

// Without a participant nothing is made; a table the heap cannot give is an error that leaves
// nothing registered and nothing held.
TEST_F(BuiltinWithParticipantTest, TypeSupportsRefuseNoParticipantAndAFailedTable) {
    for (const TypeSupportRow &row : TYPE_SUPPORTS) {
        SCOPED_TRACE(row.typeName);
        {
            // The very first allocation would be refused. As no refusal is recorded, the missing
            // participant was noticed before any memory was asked for.
            FailingHeap heap(1);
            EXPECT_EQ(row.registerType(nullptr, row.typeName), DDS_RETCODE_ERROR);
            EXPECT_FALSE(FailingHeap::refused()) << "a table was made for no participant";
        }
        {
            // Here the participant is valid and the first allocation is really refused. The count
            // of live allocations must be read while the failing heap is still in place.
            FailingHeap heap(1);
            EXPECT_EQ(row.registerType(f.participant, row.typeName), DDS_RETCODE_ERROR);
            EXPECT_TRUE(FailingHeap::refused());
            EXPECT_EQ(FailingHeap::live(), 0);
        }
        // Checked outside both blocks, so the lookup runs on the normal heap and cannot be
        // disturbed by the refusal.
        EXPECT_FALSE(DDS_DomainParticipant_is_type_registeredI(f.participant, row.typeName));
    }
}

// The four built-in topic types in the order participant, publication, subscription, topic: a
// second registration is no error; any failure stops the walk with the types before it in.
TEST_F(BuiltinWithParticipantTest, BuiltinTopicTypesRegisterInOrderAndStopAtTheFirstFailure) {
    // The array must follow the order in which the library registers the types, because the checks
    // below treat what is registered as the first so many names of it.
    const char *const order[] = {"DDS_ParticipantBuiltinTopicData", "DDS_PublicationBuiltinTopicData",
                                 "DDS_SubscriptionBuiltinTopicData", "DDS_TopicBuiltinTopicData"};
    // Asks for OK for all four names, also after a run that stopped early, so removing a type that
    // is not registered must count as success. The assertion leaves just the lambda, not the test.
    auto unregisterAll = [&] {
        for (const char *name : order) {
            ASSERT_EQ(DDS_DomainParticipant_unregister_type(f.participant, name), DDS_RETCODE_OK);
        }
    };
    EXPECT_EQ(DDS_Builtin_register_typesI(nullptr), DDS_RETCODE_ERROR);
    // Registering twice in a row must succeed both times, since a name that is already taken by
    // the same type is no failure.
    ASSERT_EQ(DDS_Builtin_register_typesI(f.participant), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_Builtin_register_typesI(f.participant), DDS_RETCODE_OK);
    for (const char *name : order) {
        EXPECT_STREQ(registeredTypeName(name), name);
    }
    unregisterAll();

    // Every allocation refused in turn: what is registered after a failure is a prefix of the order.
    // How many allocations a registration makes depends on whether the participant's record pools
    // must grow, which records freed by the last sweep (or an earlier test) decide, so one sweep may
    // step over a type's few allocations: sweep again until every stop was seen.
    int stops[5] = {};
    // The array stops counts the runs by how many types were in at the end, from 0 to 4. The entry
    // for 4 is left out here because it stands for a complete registration, not for a stop.
    const auto everyStopSeen = [&stops] {
        return stops[0] > 0 && stops[1] > 0 && stops[2] > 0 && stops[3] > 0;
    };
    for (int sweep = 0; sweep < 3 && !everyStopSeen(); ++sweep) {
        // Each run refuses a later allocation than the one before. The sweep normally ends when a
        // run meets no refusal; the bound of 200 just keeps a fault from looping on.
        for (int failAt = 1; failAt < 200; ++failAt) {
            SCOPED_TRACE(failAt);
            DDS_ReturnCode_t result;
            bool refused;
            {
                // The block ends before the checks, so looking types up and unregistering them
                // work with the normal heap.
                FailingHeap heap(failAt);
                result = DDS_Builtin_register_typesI(f.participant);
                refused = FailingHeap::refused();
            }
            size_t registered = 0;
            // Counts the unbroken run of registered types from the start. With the first two in
            // and the third missing it stops at 2, and the loop below then demands that the third
            // and fourth are both missing.
            while (registered < 4 &&
                   DDS_DomainParticipant_is_type_registeredI(f.participant, order[registered])) {
                ++registered;
            }
            for (size_t i = registered; i < 4; ++i) {
                EXPECT_FALSE(DDS_DomainParticipant_is_type_registeredI(f.participant, order[i])) << order[i];
            }
            // Success and a complete registration must go together: neither OK with a type missing
            // nor an error with all four in is accepted.
            EXPECT_EQ(result == DDS_RETCODE_OK, registered == 4);
            ++stops[registered];
            // The next run has to start without any of the types, or registrations left over would
            // be counted as its own.
            unregisterAll();
            // Without a refusal the registration needed fewer allocations than failAt, so higher
            // numbers would only repeat the same successful run.
            if (!refused) {
                break;
            }
        }
    }
    // Each of the four stopping points must have been seen at least once; otherwise the prefix
    // checks above would have passed without testing one of them.
    for (int k = 0; k < 4; ++k) {
        EXPECT_GT(stops[k], 0) << "no run stopped with " << k << " types in";
    }
}

// A second participant made while the first one's threads run: its globals start the process's
// logger again, and both tear down while the other's cleanup thread runs.
class BuiltinTwoParticipantsConcurrency : public BuiltinWithParticipantTest {};

// The built-in readers' QoS read from a running participant is the QoS the participant was made
// with, worked as for a participant QoS in hand.
TEST_F(BuiltinTwoParticipantsConcurrency, ReaderQosTakesItsLimitsFromTheParticipant) {
    // The second participant. The base fixture has already made the first one and keeps it running
    // for the whole test.
    ParticipantRecordFixture made;
    DDS_DomainParticipantQos &q = made.qos;
    // The settings must be in place before create(), as the participant is made with them. They
    // are chosen so that each one checked below has a number of its own.
    q.resource_limits.remote_participant_allocation.initial_count = 5;
    q.resource_limits.remote_participant_allocation.max_count = 40;
    q.resource_limits.participant_user_data_max_length = 200;
    q.resource_limits.max_partitions = 17;
    q.resource_limits.type_code_max_serialized_length = 4000;
    q.discovery_config.participant_reader_resource_limits.initial_samples = 70;
    q.discovery_config.publication_reader_resource_limits.max_samples_per_read = 33;
    ASSERT_TRUE(made.create());

    const char *const names[] = {"DCPSParticipant", "DCPSPublication", "DCPSSubscription", "DCPSTopic",
                                 "Square"};
    for (const char *name : names) {
        SCOPED_TRACE(name);
        DDS_DataReaderQos fromParticipant = DDS_DataReaderQos_INITIALIZER;
        DDS_DataReaderQos fromQos = DDS_DataReaderQos_INITIALIZER;
        ASSERT_EQ(DDS_DataReaderQos_initialize(&fromParticipant), DDS_RETCODE_OK);
        ASSERT_EQ(DDS_DataReaderQos_initialize(&fromQos), DDS_RETCODE_OK);
        // The QoS is read back from the running participant here, while the next call works from
        // the QoS in hand. The two must agree for built-in names and for "Square" alike.
        EXPECT_TRUE(
            DDS_Builtin_get_default_datareader_qosI(nullptr, &fromParticipant, name, made.participant));
        EXPECT_TRUE(DDS_Builtin_get_default_datareader_qos_from_participant_qosI(&fromQos, name, &q));
        EXPECT_TRUE(DDS_DataReaderQos_equals(&fromParticipant, &fromQos));
        // Equality alone would also hold if both ways ignored the settings, so some results are
        // pinned to numbers: an initial count of 5 gives 6 initial remote writers, the maximum of
        // 40 is taken as it is, and the user data length of 200 becomes the text "200".
        if (strcmp(name, "DCPSParticipant") == 0) {
            EXPECT_EQ(fromParticipant.resource_limits.initial_samples, 70);
            EXPECT_EQ(fromParticipant.reader_resource_limits.initial_remote_writers, 6);
            EXPECT_EQ(fromParticipant.reader_resource_limits.max_remote_writers, 40);
            const DDS_Property_t *userData = DDS_PropertyQosPolicyHelper_lookup_property(
                &fromParticipant.property, "DiscBuiltinUserDataMaxLength");
            ASSERT_NE(userData, nullptr);
            EXPECT_STREQ(userData->value, "200");
        }
        if (strcmp(name, "DCPSPublication") == 0) {
            EXPECT_EQ(fromParticipant.reader_resource_limits.max_samples_per_read, 33);
        }
        // Each pass makes two reader QoS objects with properties of their own, so both are given
        // back before the next name.
        DDS_DataReaderQos_finalize(&fromParticipant);
        DDS_DataReaderQos_finalize(&fromQos);
    }
}

// A participant whose QoS cannot be read gives FALSE and the line that says so; the temporary
// QoS is given back on every path.
TEST_F(BuiltinWithParticipantTest, ReaderQosFailsWhenTheParticipantQosCannotBeRead) {
    // Counts the runs in which the refused allocation hit the reading of the participant QoS, to
    // prove at the end that this path was reached at all.
    int unreadable = 0;
    for (int failAt = 1; failAt < 400; ++failAt) {
        SCOPED_TRACE(failAt);
        DDS_DataReaderQos reader = DDS_DataReaderQos_INITIALIZER;
        // Initialized before the failing heap is in place, so the refused allocation falls into
        // the call under test and not into the preparation.
        ASSERT_EQ(DDS_DataReaderQos_initialize(&reader), DDS_RETCODE_OK);
        DDS_Boolean result;
        bool refused;
        int live;
        LogCapture log(&QAVLog_g_maskDds);
        {
            FailingHeap heap(failAt);
            result =
                DDS_Builtin_get_default_datareader_qosI(nullptr, &reader, "DCPSPublication", f.participant);
            refused = FailingHeap::refused();
            // The reader QoS is finalized before the live count is read. What it holds of its own
            // is gone by then, so anything still counted was left behind by the call itself.
            DDS_DataReaderQos_finalize(&reader);
            live = FailingHeap::live();
        }
        EXPECT_EQ(live, 0);
        // A refusal can also strike after the participant QoS was read, for example while
        // properties are added. Such a run does not log this line, and the test then checks just
        // that nothing leaked.
        if (log.contains("DDS_Builtin_get_default_datareader_qosI:ERROR: Failed to get participant QoS\n")) {
            ++unreadable;
            EXPECT_FALSE(result);
        }
        // The first run without a refusal got all the memory it asked for, so it must succeed, and
        // it ends the sweep.
        if (!refused) {
            EXPECT_TRUE(result);
            break;
        }
    }
    EXPECT_GT(unreadable, 0);
}

}  // namespace
