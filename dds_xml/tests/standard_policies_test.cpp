// The standard policy elements of a QoS document: every one sets its field in the record of the
// enclosing *_qos element and nothing else; what an element does not name keeps its inherited
// value; a wrong element or a bad value fails the whole document with its line.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include <unistd.h>

#include "dds_xml/parser/xml_parser.h"
#include "dds_xml/qos/standard_policies.h"
#include "dds_xml/qos/xml_qos.h"
#include "platform/tests/log_capture.h"

namespace {

// The two halves are compared separately, so a failure shows whether the seconds or the
// nanoseconds are off. Both checks are non-fatal, so the calling test goes on to its remaining
// fields.
void expectDuration(const DDS_Duration_t &actual, DDS_Long sec, DDS_UnsignedLong nanosec) {
    EXPECT_EQ(actual.sec, sec);
    EXPECT_EQ(actual.nanosec, nanosec);
}

// Copies the sequence into a vector so that one comparison covers length, order and content, and a
// failure prints both lists in full. An empty expected list therefore demands a sequence of length
// 0.
void expectOctets(DDS_OctetSeq &actual, std::initializer_list<int> expected) {
    std::vector<int> octets;
    for (DDS_Long i = 0; i < DDS_OctetSeq_get_length(&actual); ++i) {
        // Each octet is widened to int, so a failure prints it as a number rather than a
        // character, and it compares directly with the int literals of the callers.
        octets.push_back(DDS_OctetSeq_get(&actual, i));
    }
    EXPECT_EQ(octets, std::vector<int>(expected));
}

// Works like expectOctets for strings: length, order and text must all match, and an empty list
// demands an empty sequence.
void expectNames(DDS_StringSeq &actual, std::initializer_list<std::string> expected) {
    std::vector<std::string> names;
    for (DDS_Long i = 0; i < DDS_StringSeq_get_length(&actual); ++i) {
        const char *name = DDS_StringSeq_get(&actual, i);
        // Building a std::string from a null pointer is undefined behaviour, so a null element is
        // recorded as the text "(null)". It then shows up as a mismatch in the comparison instead
        // of crashing the test.
        names.push_back(name == nullptr ? "(null)" : name);
    }
    EXPECT_EQ(names, std::vector<std::string>(expected));
}

// A DDS parser with its built-in classes, and the tree of the documents it loaded.
class QosDocument {
public:
    // The parser may come back null. The constructor does not report that; both load methods check
    // for it and return false.
    QosDocument() : parser_(DDS_XMLParser_new()) {}
    ~QosDocument() {
        if (parser_ != nullptr) {
            // The tree is freed first because DDS_XMLParser_freeDOM needs the parser that is
            // deleted right after. With no document loaded, root_ is still null and there is only
            // the parser to delete.
            if (root_ != nullptr) {
                DDS_XMLParser_freeDOM(parser_, root_);
            }
            DDS_XMLParser_delete(parser_);
        }
    }
    // The destructor releases raw pointers, so a copied object would free the same tree and parser
    // a second time.
    QosDocument(const QosDocument &) = delete;
    QosDocument &operator=(const QosDocument &) = delete;

    // Returns whether this one load succeeded, which is not the same as whether a tree exists:
    // after a good load, a failing one returns false while root_ stays set.
    bool loadFile(const std::string &fileName) {
        if (parser_ == nullptr) {
            return false;
        }
        // The last argument is the tree loaded so far: null for the first document, and the root
        // kept in root_ for a later one.
        QAVXMLObject *root = DDS_XMLParser_parse_from_file(parser_, nullptr, 0, fileName.c_str(), root_);
        // Only the first root obtained is kept. A later load leaves root_ as it is, even when it
        // returns null, so the destructor still has the tree to free and profile() can still
        // search it.
        if (root_ == nullptr) {
            root_ = root;
        }
        return root != nullptr;
    }
    bool loadString(const std::string &document) {
        if (parser_ == nullptr) {
            return false;
        }
        // The parser takes a document as an array of string pieces with a count; here the whole
        // text is one piece, hence the 1. The pointer borrows from the document parameter, which
        // outlives the call.
        const char *pieces[] = {document.c_str()};
        QAVXMLObject *root = DDS_XMLParser_parse_from_string(parser_, nullptr, 0, pieces, 1, root_);
        if (root_ == nullptr) {
            root_ = root;
        }
        return root != nullptr;
    }
    // The profile of that qualified name, or NULL.
    DDS_XMLQosProfile *profile(const char *qualifiedName) {
        if (root_ == nullptr) {
            return nullptr;
        }
        QAVXMLObject *found = DDS_XMLObject_lookup(root_, qualifiedName);
        // The lookup goes by name alone and may hit an object of another kind, so the tag is
        // checked before the cast. In the inheritance document below, "L" names a library and
        // "L::Derived" a profile; only the latter passes.
        if (found == nullptr || std::string(DDS_XMLObject_get_tag_name(found)) != "qos_profile") {
            return nullptr;
        }
        // The compiler cannot check this cast, so the tag test above is its only guard. The result
        // points into the tree, so callers must not use it after this QosDocument is gone.
        return reinterpret_cast<DDS_XMLQosProfile *>(found);
    }

private:
    DDS_XMLParser *parser_;
    // Owned by this object and released in the destructor. Null until a load succeeds, which is
    // also how profile() knows that there is nothing to search.
    QAVXMLObject *root_ = nullptr;
};

const std::string ALL_STANDARD_POLICIES = std::string(VORN_DDS_XML_TEST_DATA) + "/all_standard_policies.xml";

// GoogleTest builds a new fixture object for each test, so each one parses the file again and
// works on its own tree. Nothing a test does to a record can reach another test.
class AllStandardPolicies : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running. That is why the tests can
        // pass profile_ on without checking it for null.
        ASSERT_TRUE(document_.loadFile(ALL_STANDARD_POLICIES));
        profile_ = document_.profile("StandardPolicies::Everything");
        ASSERT_NE(profile_, nullptr);
    }
    QosDocument document_;
    // Points into the tree held by document_, so it is valid just as long as that member and is
    // never freed on its own.
    DDS_XMLQosProfile *profile_ = nullptr;
};

TEST_F(AllStandardPolicies, ParticipantQos) {
    // 2 is neither DDS_BOOLEAN_TRUE nor DDS_BOOLEAN_FALSE, so the check for false below passes
    // only if the getter really wrote its output.
    DDS_Boolean isDefault = 2;
    DDS_DomainParticipantQos *qos = DDS_XMLQosProfile_get_participant_dds_qos_no_topic(profile_, &isDefault);
    ASSERT_NE(qos, nullptr);
    EXPECT_EQ(isDefault, DDS_BOOLEAN_FALSE);
    // 255 is the largest octet; it would read back as -1 if the value passed through a signed char
    // on the way.
    expectOctets(qos->user_data.value, {1, 2, 3, 255});
    EXPECT_EQ(qos->entity_factory.autoenable_created_entities, DDS_BOOLEAN_FALSE);
}

TEST_F(AllStandardPolicies, TopicQos) {
    // The flag asked for in the participant test is optional: this getter and the ones in the
    // following tests get a null pointer in its place.
    DDS_TopicQos *qos = DDS_XMLQosProfile_get_topic_dds_qos_no_topic(profile_, nullptr);
    ASSERT_NE(qos, nullptr);
    expectOctets(qos->topic_data.value, {10, 20});
    EXPECT_EQ(qos->durability.kind, DDS_TRANSIENT_LOCAL_DURABILITY_QOS);
    EXPECT_EQ(qos->durability.direct_communication, DDS_BOOLEAN_FALSE);
    expectDuration(qos->durability_service.service_cleanup_delay, 5, 6);
    EXPECT_EQ(qos->durability_service.history_kind, DDS_KEEP_ALL_HISTORY_QOS);
    EXPECT_EQ(qos->durability_service.history_depth, 7);
    EXPECT_EQ(qos->durability_service.max_samples, 100);
    EXPECT_EQ(qos->durability_service.max_instances, 10);
    EXPECT_EQ(qos->durability_service.max_samples_per_instance, 10);
    expectDuration(qos->deadline.period, 1, 500);
    expectDuration(qos->latency_budget.duration, 0, 2000);
    EXPECT_EQ(qos->liveliness.kind, DDS_MANUAL_BY_TOPIC_LIVELINESS_QOS);
    expectDuration(qos->liveliness.lease_duration, 3, 0);
    EXPECT_EQ(qos->reliability.kind, DDS_RELIABLE_RELIABILITY_QOS);
    // The largest signed 32-bit value in both halves is the infinite duration of the DDS standard.
    // The nanoseconds are unsigned, hence the u suffix on that literal alone.
    expectDuration(qos->reliability.max_blocking_time, 0x7fffffff, 0x7fffffffu);
    EXPECT_EQ(qos->destination_order.kind, DDS_BY_SOURCE_TIMESTAMP_DESTINATIONORDER_QOS);
    expectDuration(qos->destination_order.source_timestamp_tolerance, 2, 250);
    EXPECT_EQ(qos->history.kind, DDS_KEEP_LAST_HISTORY_QOS);
    EXPECT_EQ(qos->history.depth, 16);
    EXPECT_EQ(qos->history.refilter, DDS_ALL_REFILTER_QOS);
    EXPECT_EQ(qos->resource_limits.max_samples, 256);
    EXPECT_EQ(qos->resource_limits.max_instances, 50);
    EXPECT_EQ(qos->resource_limits.max_samples_per_instance, 20);
    EXPECT_EQ(qos->resource_limits.initial_samples, 4);
    EXPECT_EQ(qos->resource_limits.initial_instances, 3);
    EXPECT_EQ(qos->resource_limits.instance_hash_buckets, 8);
    EXPECT_EQ(qos->transport_priority.value, 12);
    expectDuration(qos->lifespan.duration, 60, 7);
    EXPECT_EQ(qos->ownership.kind, DDS_EXCLUSIVE_OWNERSHIP_QOS);
}

TEST_F(AllStandardPolicies, PublisherAndSubscriberQos) {
    DDS_PublisherQos *publisher = DDS_XMLQosProfile_get_publisher_dds_qos_no_topic(profile_, nullptr);
    ASSERT_NE(publisher, nullptr);
    // Publisher and subscriber share these policies, so the expected values differ between them:
    // TOPIC against GROUP scope here, ordered_access true against false. A value written to the
    // record of the wrong entity would show.
    EXPECT_EQ(publisher->presentation.access_scope, DDS_TOPIC_PRESENTATION_QOS);
    EXPECT_EQ(publisher->presentation.coherent_access, DDS_BOOLEAN_TRUE);
    EXPECT_EQ(publisher->presentation.ordered_access, DDS_BOOLEAN_TRUE);
    // The names must come back in this order, and the blank inside "Room A" must not split it into
    // two names.
    expectNames(publisher->partition.name, {"Shapes*", "Room A"});
    expectOctets(publisher->group_data.value, {9, 8, 7});
    EXPECT_EQ(publisher->entity_factory.autoenable_created_entities, DDS_BOOLEAN_FALSE);

    DDS_SubscriberQos *subscriber = DDS_XMLQosProfile_get_subscriber_dds_qos_no_topic(profile_, nullptr);
    ASSERT_NE(subscriber, nullptr);
    EXPECT_EQ(subscriber->presentation.access_scope, DDS_GROUP_PRESENTATION_QOS);
    EXPECT_EQ(subscriber->presentation.coherent_access, DDS_BOOLEAN_TRUE);
    EXPECT_EQ(subscriber->presentation.ordered_access, DDS_BOOLEAN_FALSE);
    expectNames(subscriber->partition.name, {"Room B"});
    expectOctets(subscriber->group_data.value, {0x7f});
    EXPECT_EQ(subscriber->entity_factory.autoenable_created_entities, DDS_BOOLEAN_FALSE);
}

TEST_F(AllStandardPolicies, DataWriterQos) {
    DDS_DataWriterQos *qos = DDS_XMLQosProfile_get_datawriter_dds_qos_no_topic(profile_, nullptr);
    ASSERT_NE(qos, nullptr);
    // The expected values differ from those of the topic for most shared policies, for example
    // PERSISTENT here against TRANSIENT_LOCAL there, so reading the topic's record by mistake
    // would fail.
    EXPECT_EQ(qos->durability.kind, DDS_PERSISTENT_DURABILITY_QOS);
    EXPECT_EQ(qos->durability.direct_communication, DDS_BOOLEAN_FALSE);
    expectDuration(qos->durability_service.service_cleanup_delay, 11, 12);
    EXPECT_EQ(qos->durability_service.history_kind, DDS_KEEP_ALL_HISTORY_QOS);
    EXPECT_EQ(qos->durability_service.history_depth, 13);
    EXPECT_EQ(qos->durability_service.max_samples, 140);
    // 15 and 16 are neighbours of the same type, so only distinct numbers can reveal that the two
    // limits were swapped.
    EXPECT_EQ(qos->durability_service.max_instances, 15);
    EXPECT_EQ(qos->durability_service.max_samples_per_instance, 16);
    expectDuration(qos->deadline.period, 17, 18);
    expectDuration(qos->latency_budget.duration, 19, 20);
    EXPECT_EQ(qos->liveliness.kind, DDS_MANUAL_BY_PARTICIPANT_LIVELINESS_QOS);
    expectDuration(qos->liveliness.lease_duration, 21, 22);
    EXPECT_EQ(qos->reliability.kind, DDS_BEST_EFFORT_RELIABILITY_QOS);
    expectDuration(qos->reliability.max_blocking_time, 0, 300000000u);
    EXPECT_EQ(qos->destination_order.kind, DDS_BY_SOURCE_TIMESTAMP_DESTINATIONORDER_QOS);
    expectDuration(qos->destination_order.source_timestamp_tolerance, 23, 24);
    EXPECT_EQ(qos->history.kind, DDS_KEEP_ALL_HISTORY_QOS);
    // The depth is kept even though the kind is KEEP_ALL: the two fields are stored independently,
    // and neither resets the other.
    EXPECT_EQ(qos->history.depth, 25);
    EXPECT_EQ(qos->history.refilter, DDS_ON_DEMAND_REFILTER_QOS);
    EXPECT_EQ(qos->resource_limits.max_samples, 260);
    EXPECT_EQ(qos->resource_limits.max_instances, 27);
    EXPECT_EQ(qos->resource_limits.max_samples_per_instance, 28);
    EXPECT_EQ(qos->resource_limits.initial_samples, 29);
    EXPECT_EQ(qos->resource_limits.initial_instances, 30);
    EXPECT_EQ(qos->resource_limits.instance_hash_buckets, 31);
    // A negative number checks that the sign survives, since this value is a signed integer.
    EXPECT_EQ(qos->transport_priority.value, -32);
    expectDuration(qos->lifespan.duration, 33, 34);
    expectOctets(qos->user_data.value, {35, 36});
    EXPECT_EQ(qos->ownership.kind, DDS_EXCLUSIVE_OWNERSHIP_QOS);
    EXPECT_EQ(qos->ownership_strength.value, 16);
    EXPECT_EQ(qos->writer_data_lifecycle.autodispose_unregistered_instances, DDS_BOOLEAN_FALSE);

    // With the standard policies put back to their defaults, the record is the default one: no
    // handler wrote outside its own policy.
    DDS_DataWriterQos rest{};
    DDS_DataWriterQos defaults{};
    // Both records are initialized before anything is copied into them, because they hold
    // sequences that the copy and default functions write to.
    ASSERT_EQ(DDS_DataWriterQos_initialize(&rest), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_DataWriterQos_initialize(&defaults), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_DataWriterQos_get_defaultI(&defaults), DDS_RETCODE_OK);
    // The comparison runs on a copy, because the lines below overwrite policies and the profile's
    // own record should keep what was parsed.
    ASSERT_EQ(DDS_DataWriterQos_copy(&rest, qos), DDS_RETCODE_OK);
    // The assignments from here on must cover each policy the data file sets for a writer. If a
    // policy is added to the file but not to this list, the equality check below fails, just as it
    // does for a stray write.
    rest.durability = defaults.durability;
    rest.durability_service = defaults.durability_service;
    rest.deadline = defaults.deadline;
    rest.latency_budget = defaults.latency_budget;
    rest.liveliness = defaults.liveliness;
    rest.reliability = defaults.reliability;
    rest.destination_order = defaults.destination_order;
    rest.history = defaults.history;
    rest.resource_limits = defaults.resource_limits;
    rest.transport_priority = defaults.transport_priority;
    rest.lifespan = defaults.lifespan;
    // This policy holds a sequence, so it goes through its copy function. A plain assignment would
    // leave both records pointing to one buffer, which the two finalize calls would then both
    // release. The function returns null on failure.
    EXPECT_NE(DDS_UserDataQosPolicy_copy(&rest.user_data, &defaults.user_data), nullptr);
    rest.ownership = defaults.ownership;
    rest.ownership_strength = defaults.ownership_strength;
    rest.writer_data_lifecycle = defaults.writer_data_lifecycle;
    // Any difference left at this point lies outside the policies restored above, and so comes
    // from a handler that wrote beyond its own fields.
    EXPECT_TRUE(DDS_DataWriterQos_equals(&rest, &defaults));
    // Only the two local records are finalized. The record behind qos was obtained from the
    // profile and is left to it.
    DDS_DataWriterQos_finalize(&rest);
    DDS_DataWriterQos_finalize(&defaults);
}

// Follows the same two steps as the writer test: first each policy field by field, then a
// comparison with the defaults once those policies are put back.
TEST_F(AllStandardPolicies, DataReaderQos) {
    DDS_DataReaderQos *qos = DDS_XMLQosProfile_get_datareader_dds_qos_no_topic(profile_, nullptr);
    ASSERT_NE(qos, nullptr);
    EXPECT_EQ(qos->durability.kind, DDS_TRANSIENT_DURABILITY_QOS);
    EXPECT_EQ(qos->durability.direct_communication, DDS_BOOLEAN_FALSE);
    expectDuration(qos->deadline.period, 41, 42);
    expectDuration(qos->latency_budget.duration, 43, 44);
    EXPECT_EQ(qos->liveliness.kind, DDS_MANUAL_BY_PARTICIPANT_LIVELINESS_QOS);
    expectDuration(qos->liveliness.lease_duration, 45, 46);
    EXPECT_EQ(qos->reliability.kind, DDS_RELIABLE_RELIABILITY_QOS);
    expectDuration(qos->reliability.max_blocking_time, 47, 48);
    EXPECT_EQ(qos->destination_order.kind, DDS_BY_SOURCE_TIMESTAMP_DESTINATIONORDER_QOS);
    expectDuration(qos->destination_order.source_timestamp_tolerance, 49, 50);
    EXPECT_EQ(qos->history.kind, DDS_KEEP_LAST_HISTORY_QOS);
    EXPECT_EQ(qos->history.depth, 51);
    EXPECT_EQ(qos->history.refilter, DDS_ALL_REFILTER_QOS);
    EXPECT_EQ(qos->resource_limits.max_samples, 520);
    EXPECT_EQ(qos->resource_limits.max_instances, 53);
    EXPECT_EQ(qos->resource_limits.max_samples_per_instance, 54);
    EXPECT_EQ(qos->resource_limits.initial_samples, 55);
    EXPECT_EQ(qos->resource_limits.initial_instances, 56);
    EXPECT_EQ(qos->resource_limits.instance_hash_buckets, 57);
    expectOctets(qos->user_data.value, {58});
    EXPECT_EQ(qos->ownership.kind, DDS_EXCLUSIVE_OWNERSHIP_QOS);
    expectDuration(qos->time_based_filter.minimum_separation, 59, 60);
    // The two delays have the same type and similar names; the run 61, 62, 63, 64 shows a swap
    // between them as well as one between seconds and nanoseconds.
    expectDuration(qos->reader_data_lifecycle.autopurge_nowriter_samples_delay, 61, 62);
    expectDuration(qos->reader_data_lifecycle.autopurge_disposed_samples_delay, 63, 64);

    DDS_DataReaderQos rest = DDS_DataReaderQos_INITIALIZER;
    DDS_DataReaderQos defaults = DDS_DataReaderQos_INITIALIZER;
    ASSERT_EQ(DDS_DataReaderQos_initialize(&rest), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_DataReaderQos_initialize(&defaults), DDS_RETCODE_OK);
    DDS_DataReaderQos_get_defaultI(&defaults);
    ASSERT_EQ(DDS_DataReaderQos_copy(&rest, qos), DDS_RETCODE_OK);
    // This list differs from the writer's: durability_service, transport_priority, lifespan,
    // ownership_strength and writer_data_lifecycle are absent, while time_based_filter and
    // reader_data_lifecycle are added. It has to follow what the data file sets for a reader.
    rest.durability = defaults.durability;
    rest.deadline = defaults.deadline;
    rest.latency_budget = defaults.latency_budget;
    rest.liveliness = defaults.liveliness;
    rest.reliability = defaults.reliability;
    rest.destination_order = defaults.destination_order;
    rest.history = defaults.history;
    rest.resource_limits = defaults.resource_limits;
    EXPECT_NE(DDS_UserDataQosPolicy_copy(&rest.user_data, &defaults.user_data), nullptr);
    rest.ownership = defaults.ownership;
    rest.time_based_filter = defaults.time_based_filter;
    rest.reader_data_lifecycle = defaults.reader_data_lifecycle;
    EXPECT_TRUE(DDS_DataReaderQos_equals(&rest, &defaults));
    DDS_DataReaderQos_finalize(&rest);
    DDS_DataReaderQos_finalize(&defaults);
}

// A profile that inherits: each element overwrites its own field and nothing else, a sequence
// given in the document replaces the inherited one, an empty one included.
TEST(StandardPoliciesInheritance, ElementsOverwriteOnlyTheirFields) {
    // Base sets a value for each case, Derived names Base and repeats only part of each policy,
    // and Twice stands alone and gives the same element two times. The checks below read Derived
    // and Twice; Base is seen only through what Derived inherits.
    const std::string document =
        "<dds><qos_library name=\"L\">\n"
        "<qos_profile name=\"Base\">\n"
        "  <topic_qos><resource_limits><max_samples>100</max_samples></resource_limits></topic_qos>\n"
        "  <publisher_qos><partition><name><element>a</element><element>b</element></name></partition>\n"
        "    <group_data><value>4,5</value></group_data></publisher_qos>\n"
        "  <datawriter_qos>\n"
        "    <user_data><value>1,2,3</value></user_data>\n"
        "    <deadline><period><sec>5</sec><nanosec>6</nanosec></period></deadline>\n"
        "    <history><kind>KEEP_LAST_HISTORY_QOS</kind><depth>9</depth></history>\n"
        "  </datawriter_qos>\n"
        "  <datareader_qos><reader_data_lifecycle>\n"
        "    "
        "<autopurge_nowriter_samples_delay><sec>1</sec><nanosec>2</nanosec></"
        "autopurge_nowriter_samples_delay>\n"
        "    "
        "<autopurge_disposed_samples_delay><sec>3</sec><nanosec>4</nanosec></"
        "autopurge_disposed_samples_delay>\n"
        "  </reader_data_lifecycle></datareader_qos>\n"
        "</qos_profile>\n"
        "<qos_profile name=\"Derived\" base_name=\"Base\">\n"
        "  "
        "<topic_qos><resource_limits><max_samples>LENGTH_UNLIMITED</max_samples></resource_limits></"
        "topic_qos>\n"
        "  <publisher_qos><partition><name/></partition></publisher_qos>\n"
        "  <datawriter_qos>\n"
        "    <user_data><value></value></user_data>\n"
        "    <deadline><period><nanosec>500</nanosec></period></deadline>\n"
        "    <history><kind>KEEP_ALL_HISTORY_QOS</kind></history>\n"
        "  </datawriter_qos>\n"
        "  <datareader_qos><reader_data_lifecycle>\n"
        "    <autopurge_disposed_samples_delay><sec>10</sec></autopurge_disposed_samples_delay>\n"
        "  </reader_data_lifecycle></datareader_qos>\n"
        "</qos_profile>\n"
        "<qos_profile name=\"Twice\">\n"
        "  <subscriber_qos>\n"
        "    <partition><name><element>x</element></name></partition>\n"
        "    <partition><name><element>y</element><element>z</element></name></partition>\n"
        "  </subscriber_qos>\n"
        "</qos_profile>\n"
        "</qos_library></dds>\n";
    QosDocument loaded;
    ASSERT_TRUE(loaded.loadString(document));
    DDS_XMLQosProfile *derived = loaded.profile("L::Derived");
    ASSERT_NE(derived, nullptr);

    DDS_TopicQos *topic = DDS_XMLQosProfile_get_topic_dds_qos_no_topic(derived, nullptr);
    ASSERT_NE(topic, nullptr);
    // The constant LENGTH_UNLIMITED is read as -1 and replaces the inherited 100.
    EXPECT_EQ(topic->resource_limits.max_samples, -1);

    DDS_PublisherQos *publisher = DDS_XMLQosProfile_get_publisher_dds_qos_no_topic(derived, nullptr);
    ASSERT_NE(publisher, nullptr);
    // The empty name element in Derived clears the inherited "a" and "b". The group data next to
    // it is not mentioned there and keeps 4, 5, so opening publisher_qos again does not reset the
    // record.
    expectNames(publisher->partition.name, {});
    expectOctets(publisher->group_data.value, {4, 5});

    DDS_DataWriterQos *writer = DDS_XMLQosProfile_get_datawriter_dds_qos_no_topic(derived, nullptr);
    ASSERT_NE(writer, nullptr);
    // An element with empty text counts as given: it replaces 1, 2, 3 by a sequence of length 0
    // rather than leaving the inherited octets.
    expectOctets(writer->user_data.value, {});
    // Inheritance works down to the single field: Derived gives only nanosec, so 500 replaces 6
    // while the 5 seconds come from Base.
    expectDuration(writer->deadline.period, 5, 500);
    EXPECT_EQ(writer->history.kind, DDS_KEEP_ALL_HISTORY_QOS);
    // Changing the kind to KEEP_ALL leaves the inherited depth of 9 in place.
    EXPECT_EQ(writer->history.depth, 9);

    DDS_DataReaderQos *reader = DDS_XMLQosProfile_get_datareader_dds_qos_no_topic(derived, nullptr);
    ASSERT_NE(reader, nullptr);
    expectDuration(reader->reader_data_lifecycle.autopurge_nowriter_samples_delay, 1, 2);
    // Here only sec is given, so 3 becomes 10 and the 4 nanoseconds are inherited. The other delay
    // of the same policy, checked above, is untouched.
    expectDuration(reader->reader_data_lifecycle.autopurge_disposed_samples_delay, 10, 4);

    DDS_XMLQosProfile *twice = loaded.profile("L::Twice");
    ASSERT_NE(twice, nullptr);
    DDS_SubscriberQos *subscriber = DDS_XMLQosProfile_get_subscriber_dds_qos_no_topic(twice, nullptr);
    ASSERT_NE(subscriber, nullptr);
    // The second partition element replaces the first instead of adding to it, so "x" is gone. The
    // rule is the same as for an inherited sequence.
    expectNames(subscriber->partition.name, {"y", "z"});
}

// A file in a scratch folder of this test, removed with it.
class ScratchFile {
public:
    // The process id keeps test processes that run side by side apart, and the counter keeps the
    // files of one process apart, so no two live objects share a path.
    explicit ScratchFile(const std::string &content)
        : path_("/tmp/policies-standard-" + std::to_string(getpid()) + "-" + std::to_string(counter_++) +
                ".xml") {
        // The stream is a temporary, destroyed at the end of this statement. That flushes and
        // closes the file, so the content is on disk before the parser opens it.
        std::ofstream(path_) << content;
    }
    ~ScratchFile() { std::remove(path_.c_str()); }
    // A copy would remove the file in its own destructor while the original still relies on it.
    ScratchFile(const ScratchFile &) = delete;
    ScratchFile &operator=(const ScratchFile &) = delete;
    const std::string &path() const { return path_; }

private:
    // Shared by all objects of the class and counted up with each new one, so a name is not used
    // again in the same process even after its file was removed.
    static inline int counter_ = 0;
    std::string path_;
};

struct BadDocumentCase {
    const char *what;
    const char *qosElement;  // the *_qos element that holds the policy
    const char *policy;      // the policy element, on line 4 of the document
    const char *message;     // what the log must hold, the line included
};

// Each document fails as a whole: the reason with its line, then the file's failure.
TEST(StandardPolicyErrors, WrongElementOrValueFailsTheDocument) {
    // The cases go from policies the enclosing element does not admit, through a child tag the
    // policy lacks, to values that do not parse. Several are valid elsewhere: ownership_strength
    // is accepted in a writer, and LENGTH_UNLIMITED is accepted as max_samples, but not after a
    // blank in an octet list.
    const BadDocumentCase cases[] = {
        {"durability in a publisher", "publisher_qos",
         "<durability><kind>VOLATILE_DURABILITY_QOS</kind></durability>",
         "Parse error at line 4: Unexpected tag 'durability'"},
        {"ownership strength in a reader", "datareader_qos",
         "<ownership_strength><value>1</value></ownership_strength>",
         "Parse error at line 4: Unexpected tag 'ownership_strength'"},
        {"time-based filter in a writer", "datawriter_qos",
         "<time_based_filter><minimum_separation><sec>1</sec></minimum_separation></time_based_filter>",
         "Parse error at line 4: Unexpected tag 'time_based_filter'"},
        {"reliability in a participant", "participant_qos",
         "<reliability><kind>RELIABLE_RELIABILITY_QOS</kind></reliability>",
         "Parse error at line 4: Unexpected tag 'reliability'"},
        {"partition in a topic", "topic_qos", "<partition><name><element>a</element></name></partition>",
         "Parse error at line 4: Unexpected tag 'partition'"},
        {"a value element the policy does not have", "topic_qos", "<deadline><kind>1</kind></deadline>",
         "Parse error at line 4: Unexpected tag 'kind'"},
        {"an enumerator given as a number", "topic_qos", "<reliability><kind>1</kind></reliability>",
         "Parse error at line 4: The value associated to the tag 'kind' is not valid"},
        {"a refilter kind in short form", "datareader_qos",
         "<history><refilter>on_demand</refilter></history>",
         "Parse error at line 4: The value associated to the tag 'refilter' is not valid"},
        {"a history kind of another policy", "topic_qos",
         "<durability_service><history_kind>RELIABLE_RELIABILITY_QOS</history_kind></durability_service>",
         "Parse error at line 4: The value associated to the tag 'history_kind' is not valid"},
        {"an access scope as a number", "subscriber_qos",
         "<presentation><access_scope>1</access_scope></presentation>",
         "Parse error at line 4: The value associated to the tag 'access_scope' is not valid"},
        {"a depth without digits", "datawriter_qos", "<history><depth>abc</depth></history>",
         "Parse error at line 4: integer expected"},
        {"a nanosecond given as a second constant", "datareader_qos",
         "<deadline><period><nanosec>DURATION_INFINITE_SEC</nanosec></period></deadline>",
         "Parse error at line 4: integer expected"},
        {"a boolean of 2", "datawriter_qos",
         "<writer_data_lifecycle><autodispose_unregistered_instances>2</autodispose_unregistered_instances>"
         "</writer_data_lifecycle>",
         "Parse error at line 4: boolean expected"},
        {"an octet list with a blank before a constant", "participant_qos",
         "<user_data><value>1, LENGTH_UNLIMITED</value></user_data>",
         "Parse error at line 4: integer expected"},
        {"a partition name as text of name", "publisher_qos", "<partition><name>a</name></partition>",
         "Parse error at line 4: The element name cannot contain text"},
    };
    for (const BadDocumentCase &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string document =
            std::string("<dds>\n<qos_library name=\"L\">\n<qos_profile name=\"P\"><") + c.qosElement + ">\n" +
            c.policy + "\n</" + c.qosElement + "></qos_profile>\n</qos_library>\n</dds>\n";
        // Declared before the document is loaded, so the file exists for the whole parse and is
        // removed at the end of each round.
        ScratchFile file(document);
        LogCapture log(&QAVLog_g_maskDds);
        QAVLogModuleMask *xmlMask = &QAVLog_g_maskXml;
        // Called before the two writes below, which change a global mask that outlives this round.
        log.preserveMask(xmlMask);
        // With all eight level bits and all submodule bits set, the XML module's messages do not
        // depend on the mask that was in force before.
        xmlMask->levelMask = 0xff;
        xmlMask->submoduleMask = 0xffffffff;
        // A new parser and an empty tree for each case, so nothing from one failed document can
        // affect the next.
        QosDocument loaded;
        EXPECT_FALSE(loaded.loadFile(file.path()));
        // One line: the file, the line and why.
        const std::string text = log.text();
        const std::string line = std::string(c.message).replace(0, strlen("Parse error"),
                                                                "Parse error in file '" + file.path() + "'");
        // The colon in front and the line break behind pin both ends: the message must follow a
        // prefix ending in a colon, and nothing may come after it on its line.
        EXPECT_NE(text.find(":" + line + "\n"), std::string::npos) << text;
        size_t errors = 0;
        // Leaving out the first letter finds both "Error" and "error". The expected message holds
        // it once, so a second report of the same failure would bring the count to 2. New messages
        // and the scratch path must not contain these letters otherwise.
        for (size_t at = text.find("rror"); at != std::string::npos; at = text.find("rror", at + 1)) {
            ++errors;
        }
        EXPECT_EQ(errors, 1u) << text;
    }
}

}  // namespace
