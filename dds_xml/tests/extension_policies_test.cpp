// The extension policy elements of a QoS document: one document that uses every one of them set
// against records written by hand, sequences that replace what a base profile held, the flag
// lists, the durations a handler tells apart by the enclosing element, the nesting of channels,
// and the message of every malformed value with its line.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "dds_c/dds_channel_settings.h"
#include "dds_c/dds_locator.h"
#include "dds_c/dds_property.h"
#include "dds_c/dds_string_seq.h"
#include "dds_c/dds_transport_qos.h"
#include "dds_xml/tests/dds_xml_fixture.h"

namespace {

// Copies the items into a vector so that a test can compare a whole sequence in one expectation
// and see its contents when it fails. A NULL item becomes "(null)", because a std::string can't be
// built from a null pointer.
std::vector<std::string> strings(DDS_StringSeq &sequence) {
    std::vector<std::string> result;
    for (DDS_Long i = 0; i < DDS_StringSeq_get_length(&sequence); ++i) {
        const char *item = DDS_StringSeq_get(&sequence, i);
        result.push_back(item == nullptr ? "(null)" : item);
    }
    return result;
}

using Strings = std::vector<std::string>;

// Each property as "name=value" with a trailing "+" when it propagates.
Strings properties(DDS_PropertyQosPolicy &policy) {
    // Joins the fields of a property into one text, so that a wrong name, value or flag shows in
    // the same failed comparison. A property shared with value yes and propagation on reads
    // "shared=yes+"; one with an empty value reads "r=".
    Strings result;
    for (DDS_Long i = 0; i < DDS_PropertySeq_get_length(&policy.value); ++i) {
        DDS_Property_t *p = DDS_PropertySeq_get_reference(&policy.value, i);
        result.push_back(std::string(p->name) + "=" + p->value + (p->propagate ? "+" : ""));
    }
    return result;
}

// Each unicast setting as "alias,alias:port".
Strings unicast(DDS_TransportUnicastQosPolicy &policy) {
    Strings result;
    for (DDS_Long i = 0; i < DDS_TransportUnicastSettingsSeq_get_length(&policy.value); ++i) {
        DDS_TransportUnicastSettings_t *s = DDS_TransportUnicastSettingsSeq_get_reference(&policy.value, i);
        std::string text;
        for (const std::string &alias : strings(s->transports)) {
            // The comma goes in front of an alias once there is text, so no trailing comma has to
            // be removed. A setting without aliases leaves the text empty and reads ":7420".
            text += (text.empty() ? "" : ",") + alias;
        }
        result.push_back(text + ":" + std::to_string(s->receive_port));
    }
    return result;
}

// Each multicast setting as "alias,alias@address:port" ("-" for no address).
Strings multicast(DDS_TransportMulticastSettingsSeq &settings) {
    Strings result;
    for (DDS_Long i = 0; i < DDS_TransportMulticastSettingsSeq_get_length(&settings); ++i) {
        DDS_TransportMulticastSettings_t *s = DDS_TransportMulticastSettingsSeq_get_reference(&settings, i);
        std::string text;
        for (const std::string &alias : strings(s->transports)) {
            text += (text.empty() ? "" : ",") + alias;
        }
        result.push_back(text + "@" + (s->receive_address == nullptr ? "-" : s->receive_address) + ":" +
                         std::to_string(s->receive_port));
    }
    return result;
}

// Each encapsulation setting as "alias,alias=id,id".
Strings encapsulations(DDS_TransportEncapsulationQosPolicy &policy) {
    Strings result;
    for (DDS_Long i = 0; i < DDS_TransportEncapsulationSettingsSeq_get_length(&policy.value); ++i) {
        DDS_TransportEncapsulationSettings_t *s =
            DDS_TransportEncapsulationSettingsSeq_get_reference(&policy.value, i);
        std::string text;
        for (const std::string &alias : strings(s->transports)) {
            text += (text.empty() ? "" : ",") + alias;
        }
        // The "=" is added even without aliases, so identifiers that apply to no named transport
        // read "=65535". With the alias shmem and the identifiers 130 and 1 the text is
        // "shmem=130,1"; their order is part of the comparison.
        text += "=";
        for (DDS_Long k = 0; k < DDS_EncapsulationIdSeq_get_length(&s->encapsulations); ++k) {
            text += (k == 0 ? "" : ",") + std::to_string(DDS_EncapsulationIdSeq_get(&s->encapsulations, k));
        }
        result.push_back(text);
    }
    return result;
}

// Each channel as "expression{settings}".
Strings channels(DDS_MultiChannelQosPolicy &policy) {
    Strings result;
    for (DDS_Long i = 0; i < DDS_ChannelSettingsSeq_get_length(&policy.channels); ++i) {
        DDS_ChannelSettings_t *c = DDS_ChannelSettingsSeq_get_reference(&policy.channels, i);
        std::string text = c->filter_expression == nullptr ? "(null)" : c->filter_expression;
        text += "{";
        for (const std::string &setting : multicast(c->multicast_settings)) {
            text += setting + ";";
        }
        result.push_back(text + "}");
    }
    return result;
}

// Both halves are compared with EXPECT, so a wrong sec doesn't hide a wrong nanosec. When a
// document names only one half, the callers pass the default for the other, which also proves that
// the handler left it alone.
void expectDuration(const DDS_Duration_t &actual, DDS_Long sec, DDS_UnsignedLong nanosec) {
    EXPECT_EQ(actual.sec, sec);
    EXPECT_EQ(actual.nanosec, nanosec);
}

// Base of the tests in this source: the document fixture with the log masks opened far enough for
// the handlers' messages to reach the capture. Without that, the expectations on log text would
// find nothing.
class ExtensionPolicies : public DdsXmlTest {
protected:
    void SetUp() override {
        // Must come first: the base SetUp creates the log capture and calls preserveMask on this
        // very mask before it is changed below.
        DdsXmlTest::SetUp();
        // The handlers' messages print under the XML submodule of the DDS module.
        QAVLog_g_maskDds.levelMask |= 0x1;
        QAVLog_g_maskDds.submoduleMask = 0xffffffff;
    }
    // Wraps the body in library L, which is why the default name is "L::P": the body has to hold a
    // profile named P unless the caller passes another name. NULL stands both for a document that
    // failed to parse and for a name that isn't a profile, so callers print the log with their
    // assertion.
    DDS_XMLQosProfile *loadProfile(const std::string &body, const char *profile = "L::P") {
        if (parseString(inLibrary(body)) == nullptr) {
            return nullptr;
        }
        return findProfile(profile);
    }
};

// ---- one document with every extension element ----

class AllExtensionPolicies : public ExtensionPolicies {
protected:
    // Loads the shared data document anew for each test of this class, so no test sees a record
    // that another one changed. The file already exists on disk, so the parser is called directly
    // and not through parseFile, which would write a copy into the scratch folder first.
    void SetUp() override {
        ExtensionPolicies::SetUp();
        const std::string path = std::string(VORN_DDS_XML_TEST_DATA) + "/all_extension_policies.xml";
        // The result is stored in the fixture's root_, so the inherited TearDown frees the tree.
        // The NULL tree argument is right here because nothing has been parsed before.
        root_ = DDS_XMLParser_parse_from_file(parser_, nullptr, 0, path.c_str(), nullptr);
        ASSERT_NE(root_, nullptr) << log_->text();
        profile_ = findProfile("ExtensionPolicies::Everything");
        ASSERT_NE(profile_, nullptr);
    }
    // Points into the tree under root_, so it needs no freeing of its own and must not be used
    // after TearDown.
    DDS_XMLQosProfile *profile_ = nullptr;
};

// Compares the parsed participant record with a second record that holds the defaults. Fields
// named in the document are checked against literals and several others against the defaults,
// which catches a handler that writes next to its target. The NULL second argument is allowed
// because the getter writes the flag only through a non-null pointer.
TEST_F(AllExtensionPolicies, ParticipantQos) {
    DDS_DomainParticipantQos *qos = DDS_XMLQosProfile_get_participant_dds_qos_no_topic(profile_, nullptr);
    ASSERT_NE(qos, nullptr);
    DDS_DomainParticipantQos expected{};
    ASSERT_EQ(DDS_DomainParticipantQos_initialize(&expected), DDS_RETCODE_OK);
    // Filled from the library's defaults and not from literals, so the fields the document leaves
    // out follow a change of those defaults without an edit here.
    ASSERT_EQ(DDS_DomainParticipantQos_get_defaultI(&expected), DDS_RETCODE_OK);

    EXPECT_EQ(qos->protocol.vendor_specific_entity, DDS_BOOLEAN_TRUE);
    // Carries the expected identifiers and masks. The initializer goes by position, so it depends
    // on the order in which the policy declares its fields. The ports are compared with literals
    // below, so a change of a port in the data document has to be made there.
    const DDS_WireProtocolQosPolicy wire = {3, 0x0A000001u, 77u, 0u, {9000, 200, 4, 1, 12, 3, 14}, 0x9, 1};
    EXPECT_EQ(qos->wire_protocol.participant_id, wire.participant_id);
    EXPECT_EQ(qos->wire_protocol.rtps_host_id, wire.rtps_host_id);
    EXPECT_EQ(qos->wire_protocol.rtps_app_id, wire.rtps_app_id);
    EXPECT_EQ(qos->wire_protocol.rtps_instance_id, wire.rtps_instance_id);
    EXPECT_EQ(qos->wire_protocol.rtps_well_known_ports.port_base, 9000);
    EXPECT_EQ(qos->wire_protocol.rtps_well_known_ports.domain_id_gain, 200);
    EXPECT_EQ(qos->wire_protocol.rtps_well_known_ports.participant_id_gain, 4);
    EXPECT_EQ(qos->wire_protocol.rtps_well_known_ports.builtin_multicast_port_offset, 1);
    EXPECT_EQ(qos->wire_protocol.rtps_well_known_ports.builtin_unicast_port_offset, 12);
    EXPECT_EQ(qos->wire_protocol.rtps_well_known_ports.user_multicast_port_offset, 3);
    EXPECT_EQ(qos->wire_protocol.rtps_well_known_ports.user_unicast_port_offset, 14);
    EXPECT_EQ(qos->wire_protocol.rtps_reserved_port_mask, wire.rtps_reserved_port_mask);
    EXPECT_EQ(qos->wire_protocol.rtps_auto_id_kind, wire.rtps_auto_id_kind);
    EXPECT_EQ(qos->transport_builtin.mask, DDS_TRANSPORTBUILTIN_UDPv4 | DDS_TRANSPORTBUILTIN_UDPv6);
    EXPECT_EQ(unicast(qos->default_unicast), Strings({"udpv4:7411"}));

    EXPECT_EQ(strings(qos->discovery.enabled_transports), Strings({"udpv4"}));
    // The order of the list matters as well as its contents: the peers have to come out in the
    // order in which the document gives them.
    EXPECT_EQ(strings(qos->discovery.initial_peers), Strings({"2@udpv4://127.0.0.1", "shmem://"}));
    EXPECT_EQ(strings(qos->discovery.multicast_receive_addresses), Strings({"udpv4://239.255.0.2"}));
    EXPECT_EQ(qos->discovery.metatraffic_transport_priority, 6);
    EXPECT_EQ(qos->discovery.accept_unknown_peers, DDS_BOOLEAN_FALSE);

    // Resource limits: what the document names, the rest as the defaults.
    DDS_DomainParticipantResourceLimitsQosPolicy limits = expected.resource_limits;
    limits.local_writer_allocation.initial_count = 2;
    limits.local_writer_allocation.max_count = -1;
    limits.flow_controller_allocation.incremental_count = 5;
    limits.local_writer_hash_buckets = 64;
    limits.max_partitions = 20;
    limits.reader_property_string_max_length = 4096;
    // Compared around the padding after the two service options.
    using Limits = DDS_DomainParticipantResourceLimitsQosPolicy;
    // The struct is compared in three parts: the bytes before service_option_1, the two options by
    // value, and the bytes from type_code_max_serialized_length to the end. Padding bytes have no
    // defined contents, so one memcmp over the whole struct could fail for equal limits. A field
    // added between the options and type_code_max_serialized_length would fall outside all three
    // parts and need its own check.
    const size_t options = offsetof(Limits, service_option_1);
    const size_t after = offsetof(Limits, type_code_max_serialized_length);
    EXPECT_EQ(memcmp(&qos->resource_limits, &limits, options), 0);
    EXPECT_EQ(qos->resource_limits.service_option_1, limits.service_option_1);
    EXPECT_EQ(qos->resource_limits.service_option_2, limits.service_option_2);
    EXPECT_EQ(memcmp(reinterpret_cast<const char *>(&qos->resource_limits) + after,
                     reinterpret_cast<const char *>(&limits) + after, sizeof(Limits) - after),
              0);

    EXPECT_EQ(qos->event.thread.priority, 3);
    EXPECT_EQ(qos->event.thread.stack_size, 65536);
    EXPECT_EQ(qos->event.initial_count, 16);
    EXPECT_EQ(qos->event.max_count, 32);
    EXPECT_EQ(qos->receiver_pool.thread.mask, DDS_THREAD_SETTINGS_FLOATING_POINT);
    EXPECT_EQ(qos->receiver_pool.buffer_size, 65536);
    EXPECT_EQ(qos->receiver_pool.buffer_alignment, 16);
    EXPECT_EQ(qos->receiver_pool.initial_receive_threads, expected.receiver_pool.initial_receive_threads);
    // An ASSERT, because the next line reads index 1 and needs the list to hold two entries.
    ASSERT_EQ(DDS_LongSeq_get_length(&qos->database.thread.cpu_list), 2);
    EXPECT_EQ(DDS_LongSeq_get(&qos->database.thread.cpu_list, 1), 2);
    // The document gives one half of this duration, so sec is 20 while nanosec has to equal the
    // default. The cleanup period below has both halves, 5 and 7, and the shutdown cleanup period
    // only nanosec.
    expectDuration(qos->database.shutdown_timeout, 20, expected.database.shutdown_timeout.nanosec);
    expectDuration(qos->database.cleanup_period, 5, 7);
    expectDuration(qos->database.shutdown_cleanup_period, expected.database.shutdown_cleanup_period.sec, 500);
    EXPECT_EQ(qos->database.initial_records, 100);
    EXPECT_EQ(qos->database.max_skiplist_level, 9);
    EXPECT_EQ(qos->database.table_allocation_block_size, expected.database.table_allocation_block_size);
    EXPECT_EQ(qos->database.max_weak_references, -1);
    EXPECT_EQ(qos->database.initial_weak_references, 300);

    // The checks below give nearly every element a number of its own, such as 11 for max_samples
    // and 12 for initial_samples. A value that lands in a neighbouring reader or writer then shows
    // up as a wrong number and can't pass by chance.
    const DDS_DiscoveryConfigQosPolicy &config = qos->discovery_config;
    const DDS_DiscoveryConfigQosPolicy &defaults = expected.discovery_config;
    expectDuration(config.participant_liveliness_lease_duration, 10,
                   defaults.participant_liveliness_lease_duration.nanosec);
    expectDuration(config.participant_liveliness_assert_period, 2, 5);
    EXPECT_EQ(config.remote_participant_purge_kind, DDS_NO_REMOTE_PARTICIPANT_PURGE);
    expectDuration(config.max_liveliness_loss_detection_period, 7,
                   defaults.max_liveliness_loss_detection_period.nanosec);
    EXPECT_EQ(config.initial_participant_announcements, 9);
    expectDuration(config.min_initial_participant_announcement_period,
                   defaults.min_initial_participant_announcement_period.sec, 1000);
    expectDuration(config.max_initial_participant_announcement_period, 3,
                   defaults.max_initial_participant_announcement_period.nanosec);
    EXPECT_EQ(config.participant_reader_resource_limits.max_samples, 11);
    expectDuration(config.publication_reader.nack_period, 4, defaults.publication_reader.nack_period.nanosec);
    EXPECT_EQ(config.publication_reader_resource_limits.initial_samples, 12);
    expectDuration(config.subscription_reader.min_heartbeat_response_delay,
                   defaults.subscription_reader.min_heartbeat_response_delay.sec, 13);
    EXPECT_EQ(config.subscription_reader_resource_limits.max_infos, 14);
    expectDuration(config.publication_writer.heartbeat_period, 15,
                   defaults.publication_writer.heartbeat_period.nanosec);
    EXPECT_EQ(config.publication_writer.low_watermark, 1);
    EXPECT_EQ(config.subscription_writer.high_watermark, 16);
    // The document sets a heartbeat period of 15 for the publication writer. The subscription
    // writer has to keep its default, which shows that the period went to one writer and not to
    // both.
    EXPECT_EQ(config.subscription_writer.heartbeat_period.sec,
              defaults.subscription_writer.heartbeat_period.sec);
    EXPECT_EQ(config.builtin_discovery_plugins, 0x7);
    expectDuration(config.participant_message_reader.max_heartbeat_response_delay, 17,
                   defaults.participant_message_reader.max_heartbeat_response_delay.nanosec);
    EXPECT_EQ(config.participant_message_writer.max_heartbeat_retries, 18);
    expectDuration(config.participant_proxy_reader.heartbeat_suppression_duration, 19,
                   defaults.participant_proxy_reader.heartbeat_suppression_duration.nanosec);
    expectDuration(config.participant_state_writer.fast_heartbeat_period,
                   defaults.participant_state_writer.fast_heartbeat_period.sec, 20);

    // The trailing "+" appears on the second property only, so this also checks that propagation
    // is off unless the document asks for it.
    EXPECT_EQ(properties(qos->property),
              Strings({"dds.transport.UDPv4.builtin.parent.message_size_max=9216", "shared=yes+"}));
    ASSERT_NE(qos->participant_name.name, nullptr);
    EXPECT_STREQ(qos->participant_name.name, "Shapes participant");
    DDS_DomainParticipantQos_finalize(&expected);
}

// Checks the three smaller records of the same profile. Each getter picks the child of its own
// kind, so a missing element would give the parser's default record, and the expectations on its
// values would fail.
TEST_F(AllExtensionPolicies, TopicPublisherAndSubscriberQos) {
    DDS_TopicQos *topic = DDS_XMLQosProfile_get_topic_dds_qos_no_topic(profile_, nullptr);
    ASSERT_NE(topic, nullptr);
    EXPECT_EQ(topic->protocol.vendor_specific_entity, DDS_BOOLEAN_TRUE);

    DDS_PublisherQos *publisher = DDS_XMLQosProfile_get_publisher_dds_qos_no_topic(profile_, nullptr);
    ASSERT_NE(publisher, nullptr);
    const DDS_AsynchronousPublisherQosPolicy &async = publisher->asynchronous_publisher;
    EXPECT_EQ(async.disable_asynchronous_write, 1);
    EXPECT_EQ(async.thread.stack_size, 0);
    // The policy holds two threads with elements of the same names. The priorities -2 here and 3
    // for the batch thread differ, so a value stored in the wrong thread is noticed.
    EXPECT_EQ(async.thread.priority, -2);
    EXPECT_EQ(async.disable_asynchronous_batch, 1);
    EXPECT_EQ(async.asynchronous_batch_thread.priority, 3);
    EXPECT_EQ(async.asynchronous_batch_thread.stack_size, 0);
    EXPECT_EQ(async.asynchronous_batch_blocking_kind, DDS_SPIN_BLOCKING_KIND);
    EXPECT_EQ(publisher->exclusive_area.use_shared_exclusive_area, DDS_BOOLEAN_TRUE);
    EXPECT_EQ(publisher->exclusive_area.level, -1);  // <level> sets nothing
    EXPECT_EQ(publisher->protocol.vendor_specific_entity, DDS_BOOLEAN_TRUE);

    DDS_SubscriberQos *subscriber = DDS_XMLQosProfile_get_subscriber_dds_qos_no_topic(profile_, nullptr);
    ASSERT_NE(subscriber, nullptr);
    EXPECT_EQ(subscriber->exclusive_area.use_shared_exclusive_area, DDS_BOOLEAN_TRUE);
    EXPECT_EQ(subscriber->protocol.vendor_specific_entity, DDS_BOOLEAN_TRUE);
}

// Checks the record in two steps: the sequences and names as readable texts, then all the rest in
// one equality test. The second step finds a changed field that nobody thought of listing.
TEST_F(AllExtensionPolicies, DataWriterQos) {
    DDS_DataWriterQos *qos = DDS_XMLQosProfile_get_datawriter_dds_qos_no_topic(profile_, nullptr);
    ASSERT_NE(qos, nullptr);
    // The sequences, one by one.
    EXPECT_EQ(strings(qos->transport_selection.enabled_transports), Strings({"udpv4", "shmem"}));
    // The text before the colon is empty because the setting names a port but no transport.
    EXPECT_EQ(unicast(qos->unicast), Strings({":7420"}));
    EXPECT_EQ(properties(qos->property), Strings({"w=1"}));
    // The first channel has one multicast setting with two aliases, and the second has a filter
    // expression alone. The braces show which settings belong to which channel.
    EXPECT_EQ(channels(qos->multi_channel), Strings({"x < 10{udpv4,shmem@239.255.0.3:-1;}", "x >= 10{}"}));
    EXPECT_STREQ(qos->multi_channel.filter_name, "DDSSQL");
    EXPECT_EQ(encapsulations(qos->encapsulation), Strings({"shmem=130,1"}));
    EXPECT_EQ(qos->publish_mode.kind, DDS_ASYNCHRONOUS_PUBLISH_MODE_QOS);
    EXPECT_STREQ(qos->publish_mode.flow_controller_name, "DDS_FIXED_RATE_FLOW_CONTROLLER_NAME");

    // The rest against the defaults with the document's values set by hand.
    DDS_DataWriterQos expected{};
    // A copy is altered here and not qos itself, since qos points into the tree and has to keep
    // what the document gave it.
    DDS_DataWriterQos rest{};
    ASSERT_EQ(DDS_DataWriterQos_initialize(&expected), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_DataWriterQos_get_defaultI(&expected), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_DataWriterQos_initialize(&rest), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_DataWriterQos_copy(&rest, qos), DDS_RETCODE_OK);
    // This and the next five copies put the default policies into rest, because expected never
    // receives the document's sequences. Without them DDS_DataWriterQos_equals would report
    // differences that were already checked above. A sequence policy that is added to the data
    // document needs a text check above and a copy here.
    EXPECT_NE(DDS_TransportSelectionQosPolicy_copy(&rest.transport_selection, &expected.transport_selection),
              nullptr);
    EXPECT_NE(DDS_TransportUnicastQosPolicy_copy(&rest.unicast, &expected.unicast), nullptr);
    EXPECT_NE(DDS_PropertyQosPolicy_copy(&rest.property, &expected.property), nullptr);
    EXPECT_NE(DDS_MultiChannelQosPolicy_copy(&rest.multi_channel, &expected.multi_channel), nullptr);
    EXPECT_NE(DDS_TransportEncapsulationQosPolicy_copy(&rest.encapsulation, &expected.encapsulation),
              nullptr);
    EXPECT_NE(DDS_PublishModeQosPolicy_copy(&rest.publish_mode, &expected.publish_mode), nullptr);

    DDS_DataWriterResourceLimitsQosPolicy &limits = expected.writer_resource_limits;
    limits.initial_concurrent_blocking_threads = 2;
    limits.max_concurrent_blocking_threads = 4;
    limits.max_remote_reader_filters = 16;
    limits.initial_batches = 3;
    limits.max_batches = -1;
    limits.instance_replacement = DDS_ALIVE_INSTANCE_REPLACEMENT;
    limits.replace_empty_instances = DDS_BOOLEAN_TRUE;
    limits.autoregister_instances = DDS_BOOLEAN_TRUE;
    DDS_DataWriterProtocolQosPolicy &protocol = expected.protocol;
    // The expected identifier is the bytes 1 to 16 in order, so a byte that is swapped, shifted or
    // dropped changes the comparison.
    for (int i = 0; i < 16; ++i) {
        protocol.virtual_guid.value[i] = static_cast<unsigned char>(i + 1);
    }
    protocol.rtps_object_id = 0x100;
    protocol.push_on_write = DDS_BOOLEAN_FALSE;
    protocol.disable_positive_acks = DDS_BOOLEAN_TRUE;
    protocol.disable_inline_keyhash = DDS_BOOLEAN_TRUE;
    protocol.serialize_key_with_dispose = DDS_BOOLEAN_TRUE;
    // Sets both halves, sec 1 and nanosec 0, so the default nanosec doesn't carry over into the
    // expected value.
    protocol.rtps_reliable_writer.heartbeat_period = {1, 0u};
    protocol.rtps_reliable_writer.max_send_window_size = 64;
    protocol.vendor_specific_entity = DDS_BOOLEAN_TRUE;
    // Replaces the whole batch policy by position, so the values depend on the declaration order
    // of its fields. Nothing in it is taken from the defaults.
    expected.batch = {DDS_BOOLEAN_TRUE, 1024, 512, 10, {0x7fffffff, 0x7fffffffu}, {0, 1000u},
                      DDS_BOOLEAN_FALSE};
    // By now rest differs from the parsed record only in the policies copied over above, and
    // expected differs from the defaults only in the values set by hand. A single field that is
    // off makes this false without naming it, so a failure has to be narrowed down field by field.
    EXPECT_TRUE(DDS_DataWriterQos_equals(&rest, &expected));
    DDS_DataWriterQos_finalize(&rest);
    DDS_DataWriterQos_finalize(&expected);
}

// Checks the reader record field by field, with a default record for the values that the document
// leaves alone.
TEST_F(AllExtensionPolicies, DataReaderQos) {
    DDS_DataReaderQos *qos = DDS_XMLQosProfile_get_datareader_dds_qos_no_topic(profile_, nullptr);
    ASSERT_NE(qos, nullptr);
    EXPECT_EQ(strings(qos->transport_selection.enabled_transports), Strings({}));
    EXPECT_EQ(unicast(qos->unicast), Strings({}));
    // Shows how missing parts come out: the first setting has no port and gives 0, the second has
    // neither alias nor address and gives "@-:7424".
    EXPECT_EQ(multicast(qos->multicast.value), Strings({"udpv4@239.255.0.1:0", "@-:7424"}));
    EXPECT_EQ(properties(qos->property), Strings({"r="}));
    EXPECT_EQ(encapsulations(qos->encapsulation), Strings({"=65535"}));

    DDS_DataReaderQos expected = DDS_DataReaderQos_INITIALIZER;
    ASSERT_EQ(DDS_DataReaderQos_initialize(&expected), DDS_RETCODE_OK);
    DDS_DataReaderQos_get_defaultI(&expected);
    const DDS_DataReaderResourceLimitsQosPolicy &l = qos->reader_resource_limits;
    // Collects the limits in a fixed order so that one comparison covers them. The list and the
    // expected numbers belong together by position: the third entry,
    // max_samples_per_remote_writer, answers to 100. A new limit must be added at the same place
    // in both.
    const std::vector<DDS_Long> limits = {l.max_remote_writers,
                                          l.max_remote_writers_per_instance,
                                          l.max_samples_per_remote_writer,
                                          l.max_infos,
                                          l.initial_remote_writers,
                                          l.initial_remote_writers_per_instance,
                                          l.initial_infos,
                                          l.initial_outstanding_reads,
                                          l.max_outstanding_reads,
                                          l.max_samples_per_read,
                                          l.disable_fragmentation_support,
                                          l.max_fragmented_samples,
                                          l.initial_fragmented_samples,
                                          l.max_fragmented_samples_per_remote_writer,
                                          l.max_fragments_per_sample,
                                          l.dynamically_allocate_fragmented_samples,
                                          l.max_total_instances,
                                          l.max_remote_virtual_writers_per_instance,
                                          l.initial_remote_virtual_writers_per_instance,
                                          l.max_query_condition_filters};
    EXPECT_EQ(limits,
              std::vector<DDS_Long>({8, 4, 100, 200, 3, 1, 16, 1, 5, 32, 1, 10, 2, 6, 300, 1, -1, 7, 3, 2}));

    const DDS_DataReaderProtocolQosPolicy &protocol = qos->protocol;
    // Refers to the default record and not to the parsed one; protocol above is the parsed side.
    const DDS_RtpsReliableReaderProtocol_t &reliable = expected.protocol.rtps_reliable_reader;
    EXPECT_EQ(memcmp(protocol.virtual_guid.value, expected.protocol.virtual_guid.value, 16), 0);  // GUID_AUTO
    EXPECT_EQ(protocol.rtps_object_id, 42u);
    EXPECT_EQ(protocol.expects_inline_qos, DDS_BOOLEAN_TRUE);
    EXPECT_EQ(protocol.disable_positive_acks, DDS_BOOLEAN_TRUE);
    EXPECT_EQ(protocol.propagate_dispose_of_unregistered_instances, DDS_BOOLEAN_TRUE);
    expectDuration(protocol.rtps_reliable_reader.min_heartbeat_response_delay,
                   reliable.min_heartbeat_response_delay.sec, reliable.min_heartbeat_response_delay.nanosec);
    // The element gives only nanosec, so sec must be the default while nanosec is 300. The nack
    // period further down is the reverse case, with sec 2 and the default nanosec.
    expectDuration(protocol.rtps_reliable_reader.max_heartbeat_response_delay,
                   reliable.max_heartbeat_response_delay.sec, 300);
    expectDuration(protocol.rtps_reliable_reader.heartbeat_suppression_duration,
                   reliable.heartbeat_suppression_duration.sec,
                   reliable.heartbeat_suppression_duration.nanosec);
    expectDuration(protocol.rtps_reliable_reader.nack_period, 2, reliable.nack_period.nanosec);
    EXPECT_EQ(protocol.vendor_specific_entity, DDS_BOOLEAN_TRUE);
    DDS_DataReaderQos_finalize(&expected);
}

// ---- sequences given in a derived profile replace the inherited ones ----

TEST_F(ExtensionPolicies, InheritanceReplacesSequencesAsAWhole) {
    const std::string body = R"(
<qos_profile name="Base">
  <participant_qos>
    <discovery><initial_peers><element>a</element><element>b</element></initial_peers></discovery>
    <property><value><element><name>old</name><value>1</value></element></value></property>
  </participant_qos>
  <datawriter_qos>
    <unicast><value><element><transports><element>shmem</element></transports><receive_port>1</receive_port></element></value></unicast>
    <encapsulation><value><element><transports><element>udpv4</element></transports>
      <encapsulations><element>0</element></encapsulations></element></value></encapsulation>
    <multi_channel><channels><element><filter_expression>a</filter_expression></element></channels></multi_channel>
  </datawriter_qos>
</qos_profile>
<qos_profile name="P" base_name="Base">
  <participant_qos>
    <discovery><initial_peers><element>c</element></initial_peers><initial_peers><element>d</element></initial_peers></discovery>
    <property><value><element><name>b</name><value>x</value><propagate>yes</propagate></element></value></property>
  </participant_qos>
  <datawriter_qos>
    <unicast><value>
      <element><transports><element>udpv4</element></transports><receive_port>7411</receive_port></element>
      <element><receive_port>7412</receive_port></element>
    </value></unicast>
    <encapsulation><value><element><transports><element>shmem</element></transports>
      <encapsulations><element>METP_ENCAPSULATION_ID_SHMEM</element><element>0x1</element></encapsulations>
    </element></value></encapsulation>
    <multi_channel/>
  </datawriter_qos>
</qos_profile>
<qos_profile name="Kept" base_name="Base">
  <participant_qos><discovery><accept_unknown_peers>false</accept_unknown_peers></discovery></participant_qos>
  <datawriter_qos><multi_channel><filter_name>MyFilter</filter_name></multi_channel></datawriter_qos>
</qos_profile>)";
    DDS_XMLQosProfile *profile = loadProfile(body);
    ASSERT_NE(profile, nullptr) << log_->text();
    DDS_DomainParticipantQos *participant =
        DDS_XMLQosProfile_get_participant_dds_qos_no_topic(profile, nullptr);
    ASSERT_NE(participant, nullptr);
    // P gives the element twice, first with c and then with d. The second list replaces the first
    // just as the first replaced a and b from Base, so only d is left.
    EXPECT_EQ(strings(participant->discovery.initial_peers), Strings({"d"}));
    // The inherited property old is gone although P never mentions it: a value list in P stands
    // for the whole sequence.
    EXPECT_EQ(properties(participant->property), Strings({"b=x+"}));
    DDS_DataWriterQos *writer = DDS_XMLQosProfile_get_datawriter_dds_qos_no_topic(profile, nullptr);
    ASSERT_NE(writer, nullptr);
    // Base had one setting, shmem on port 1. Neither its alias nor its port shows up in the two
    // new settings, so the elements were built afresh and not written over the old one.
    EXPECT_EQ(unicast(writer->unicast), Strings({"udpv4:7411", ":7412"}));
    // The identifier may be given as a name or as a number: METP_ENCAPSULATION_ID_SHMEM becomes
    // 130 and 0x1 becomes 1.
    EXPECT_EQ(encapsulations(writer->encapsulation), Strings({"shmem=130,1"}));
    // P holds an empty multi_channel element, which is enough to drop the channel inherited from
    // Base. The filter name wasn't set in either profile and keeps its default.
    EXPECT_EQ(channels(writer->multi_channel), Strings({}));
    EXPECT_STREQ(writer->multi_channel.filter_name, "DDSSTRINGMATCH");

    DDS_XMLQosProfile *kept = findProfile("L::Kept");
    ASSERT_NE(kept, nullptr);
    participant = DDS_XMLQosProfile_get_participant_dds_qos_no_topic(kept, nullptr);
    // Kept has a discovery element too, but without initial_peers inside. Entering the policy
    // isn't enough to empty the list, so a and b from Base remain.
    EXPECT_EQ(strings(participant->discovery.initial_peers), Strings({"a", "b"}));
    EXPECT_EQ(properties(participant->property), Strings({"old=1"}));
    writer = DDS_XMLQosProfile_get_datawriter_dds_qos_no_topic(kept, nullptr);
    // Any <multi_channel> replaces the inherited channels, one that only names the filter too.
    EXPECT_EQ(channels(writer->multi_channel), Strings({}));
    EXPECT_STREQ(writer->multi_channel.filter_name, "MyFilter");
}

// ---- the handlers driven element by element, as the reader drives them ----

// QoS objects of every kind, and a way to feed one a fragment of a document with the start and
// end calls the reader makes (no DTD: a fragment may put an element where the built-in one would
// refuse it, which is what a document read with another DTD can do).
class ExtensionElements : public ExtensionPolicies {
protected:
    // Builds one empty QoS element of each kind that the tests feed. Each has a short name so that
    // qos can find it as "L::P::p", "L::P::pub", "L::P::w" or "L::P::r".
    void SetUp() override {
        ExtensionPolicies::SetUp();
        ASSERT_NE(parseString(inLibrary("<qos_profile name=\"P\"><participant_qos name=\"p\"/>"
                                        "<publisher_qos name=\"pub\"/><datawriter_qos name=\"w\"/>"
                                        "<datareader_qos name=\"r\"/></qos_profile>")),
                  nullptr);
    }
    // Gives a pointer into the tree, or NULL for an unknown name. The record behind it keeps what
    // earlier fragments wrote within the same test, so later steps can check that a value stayed.
    DDS_XMLQos *qos(const char *name) { return findQos(std::string("L::P::") + name); }

    // Feeds "<a><b>text</b><c/></a>": tags and the text right before an end tag, nothing else.
    // Answers whether the error flag stayed down.
    bool feed(DDS_XMLQos *self, const std::string &fragment) {
        // A fresh context for each fragment: an error flag left up by a refused fragment would
        // otherwise make each later one look refused.
        context_ = {};
        // A list that holds only its terminating null pointer, which stands for an element without
        // attributes.
        const char *attributes[1] = {nullptr};
        std::string text;
        for (size_t i = 0; i < fragment.size();) {
            if (fragment[i] != '<') {
                text += fragment[i++];
                continue;
            }
            const size_t close = fragment.find('>', i);
            std::string tag = fragment.substr(i + 1, close - i - 1);
            // Moves past the ">" before the tag is handled, so the branches below don't have to
            // advance the position themselves.
            i = close + 1;
            if (tag[0] == '/') {
                // The added 1 skips the slash, so the handler gets the bare tag name.
                DDS_XMLQos_onEndTag(&self->object, tag.c_str() + 1, text.c_str(), &context_);
            } else if (tag.back() == '/') {
                // An empty element makes a start call and an end call, just like an opening and a
                // closing tag. The slash is removed first so that both calls see the same name.
                tag.pop_back();
                DDS_XMLQos_onStartTag(&self->object, tag.c_str(), attributes, &context_);
                DDS_XMLQos_onEndTag(&self->object, tag.c_str(), "", &context_);
            } else {
                DDS_XMLQos_onStartTag(&self->object, tag.c_str(), attributes, &context_);
            }
            // Cleared after each tag, so an end tag gets only the text directly in front of it.
            // Text that stands before a child's start tag is dropped.
            text.clear();
        }
        return context_.errorFlag == 0;
    }
    QAVXMLContext context_ = {};
};

// One row of the flag list test. accepted and expected are separate because a refused text may
// still change the mask, as it does for two of the three lists.
struct FlagCase {
    const char *element;  // the policy element around the list, in a participant QoS
    const char *valueTag;
    const char *text;
    bool accepted;
    DDS_Long expected;  // the mask afterwards, from 0x7 before
};

// The reserved-port list stops at a bad piece and keeps its value; the transport and plug-in lists
// report the piece and store the others; an empty text is the empty reserved-port mask but a bad
// piece of the other two.
TEST_F(ExtensionElements, FlagListsStopOrSkipAndStore) {
    // Two rows show the difference between the lists. "USER_UNICAST|TCP|BUILTIN_UNICAST" is
    // refused and leaves the reserved-port mask at its old 0x7, though two of its names are known.
    // "UDPv4|TCP" is refused as well, yet the transport mask becomes 0x1 from the piece that was
    // understood. "MASK_ALL|MASK_NONE" stays at -1, so a later MASK_NONE doesn't clear earlier
    // bits.
    const FlagCase cases[] = {
        {"wire_protocol", "rtps_reserved_port_mask", "BUILTIN_UNICAST | user_multicast", true, 0x9},
        {"wire_protocol", "rtps_reserved_port_mask", "MASK_DEFAULT|USER_MULTICAST", true, 0xf},
        {"wire_protocol", "rtps_reserved_port_mask", "MASK_ALL|MASK_NONE", true, -1},
        {"wire_protocol", "rtps_reserved_port_mask", "rtps_reserved_port_user_multicast", true, 0x8},
        {"wire_protocol", "rtps_reserved_port_mask", "", true, 0},
        {"wire_protocol", "rtps_reserved_port_mask", "BUILTIN_UNICAST|", false, 0x7},
        {"wire_protocol", "rtps_reserved_port_mask", "USER_UNICAST|TCP|BUILTIN_UNICAST", false, 0x7},
        {"transport_builtin", "mask", "UDPv4|SHMEM", true, 0x3},
        {"transport_builtin", "mask", "udpv6", true, 0x8},
        {"transport_builtin", "mask", "MASK_ALL", true, -1},
        {"transport_builtin", "mask", "UDPv4|TCP", false, 0x1},
        {"transport_builtin", "mask", "", false, 0},
        {"discovery_config", "builtin_discovery_plugins", "SPDP|SEDP", true, 0x3},
        {"discovery_config", "builtin_discovery_plugins", "MASK_ALL", true, 0xefff},
        {"discovery_config", "builtin_discovery_plugins", "SDP|KDX", true, 0x7},
        {"discovery_config", "builtin_discovery_plugins", "SPDP|FOO", false, 0x1},
    };
    DDS_XMLQos *p = qos("p");
    ASSERT_NE(p, nullptr);
    DDS_DomainParticipantQos &record = p->qos.participant;
    for (const FlagCase &c : cases) {
        SCOPED_TRACE(std::string(c.valueTag) + " '" + c.text + "'");
        // Starts at the plug-in mask, which serves the rows of discovery_config, and is pointed
        // elsewhere for the other two elements. A row with a new policy element needs its own
        // branch here, or the wrong mask would be checked.
        DDS_Long *mask = &record.discovery_config.builtin_discovery_plugins;
        if (std::string(c.element) == "wire_protocol") {
            mask = &record.wire_protocol.rtps_reserved_port_mask;
        } else if (std::string(c.element) == "transport_builtin") {
            mask = &record.transport_builtin.mask;
        }
        *mask = 0x7;
        // Cleared for each row, because the count of messages below must not include those of the
        // row before.
        log_->clear();
        const std::string fragment = std::string("<") + c.element + "><" + c.valueTag + ">" + c.text + "</" +
                                     c.valueTag + "></" + c.element + ">";
        EXPECT_EQ(feed(p, fragment), c.accepted);
        EXPECT_EQ(*mask, c.expected);
        if (!c.accepted) {
            // Reported once, with the tag.
            const std::string message = std::string("The value associated to the tag '") + c.valueTag + "'";
            const std::string text = log_->text();
            // Equal first and last positions mean that the text occurs at most once. They are also
            // equal when it is absent, since both searches then give npos, so the next expectation
            // is needed to prove that it was reported at all.
            EXPECT_EQ(text.find(message), text.rfind(message)) << text;
            EXPECT_NE(text.find(message), std::string::npos) << text;
        }
    }
}

// A <sec> or <nanosec> goes to the duration its enclosing element names; a thread element to the
// thread its enclosing direct child names; an element elsewhere is refused.
TEST_F(ExtensionElements, DurationsAndThreadsChosenByTheEnclosingElement) {
    DDS_XMLQos *w = qos("w");
    DDS_XMLQos *r = qos("r");
    DDS_XMLQos *p = qos("p");
    DDS_XMLQos *pub = qos("pub");
    ASSERT_TRUE(w != nullptr && r != nullptr && p != nullptr && pub != nullptr);

    EXPECT_TRUE(
        feed(w,
             "<batch><max_flush_delay><sec>3</sec></max_flush_delay>"
             "<source_timestamp_resolution><nanosec>9</nanosec></source_timestamp_resolution></batch>"));
    EXPECT_EQ(w->qos.datawriter.batch.max_flush_delay.sec, 3);
    EXPECT_EQ(w->qos.datawriter.batch.source_timestamp_resolution.nanosec, 9u);
    // Directly inside batch there is no duration to choose, so a well-formed number is refused
    // because of where it stands.
    EXPECT_FALSE(feed(w, "<batch><sec>1</sec></batch>"));
    EXPECT_TRUE(logHas("field does not exist in qos policy"));

    EXPECT_TRUE(feed(p, "<database><cleanup_period><sec>5</sec></cleanup_period></database>"));
    EXPECT_EQ(p->qos.participant.database.cleanup_period.sec, 5);
    // Still at its default of 15 after the cleanup period was set to 5, so the number went to one
    // duration and not to the other.
    EXPECT_EQ(p->qos.participant.database.shutdown_timeout.sec, 15);
    EXPECT_FALSE(feed(p, "<database><sec>5</sec></database>"));
    // The refusal just above logged "field does not exist", and the check below that this text is
    // absent would fail on that old line.
    log_->clear();
    // The number is read before its place: a bad one is "integer expected" wherever it stands.
    EXPECT_FALSE(feed(p, "<database><sec>abc</sec></database>"));
    EXPECT_TRUE(logHas("integer expected"));
    EXPECT_FALSE(logHas("field does not exist"));

    // discovery_config: a duration of a built-in writer goes to that writer, not to a liveliness one.
    const DDS_Duration_t lease = p->qos.participant.discovery_config.participant_liveliness_lease_duration;
    EXPECT_TRUE(feed(p,
                     "<discovery_config><publication_writer><heartbeat_period><sec>42</sec>"
                     "</heartbeat_period></publication_writer>"
                     "<participant_liveliness_lease_duration><sec>10</sec>"
                     "</participant_liveliness_lease_duration></discovery_config>"));
    EXPECT_EQ(p->qos.participant.discovery_config.publication_writer.heartbeat_period.sec, 42);
    EXPECT_EQ(p->qos.participant.discovery_config.participant_liveliness_lease_duration.sec, 10);
    EXPECT_EQ(p->qos.participant.discovery_config.participant_liveliness_lease_duration.nanosec,
              lease.nanosec);

    // A reliable reader duration in a writer's protocol and the other way round.
    EXPECT_TRUE(feed(w,
                     "<protocol><rtps_reliable_writer><heartbeat_period><sec>1</sec><nanosec>0</nanosec>"
                     "</heartbeat_period></rtps_reliable_writer></protocol>"));
    EXPECT_EQ(w->qos.datawriter.protocol.rtps_reliable_writer.heartbeat_period.sec, 1);
    // A writer's record has no rtps_reliable_reader durations and a reader's has no
    // rtps_reliable_writer ones, so the two crossed fragments have no field to fill and are
    // refused.
    EXPECT_FALSE(feed(w,
                      "<protocol><rtps_reliable_reader><nack_period><sec>1</sec></nack_period>"
                      "</rtps_reliable_reader></protocol>"));
    EXPECT_FALSE(feed(r,
                      "<protocol><rtps_reliable_writer><heartbeat_period><sec>1</sec></heartbeat_period>"
                      "</rtps_reliable_writer></protocol>"));
    // ...whose non-duration elements pass, as the writer-only flags do in a reader.
    EXPECT_TRUE(
        feed(r,
             "<protocol><rtps_reliable_writer><high_watermark>3</high_watermark></rtps_reliable_writer>"
             "<push_on_write>false</push_on_write></protocol>"));

    DDS_AsynchronousPublisherQosPolicy &async = pub->qos.publisher.asynchronous_publisher;
    EXPECT_TRUE(feed(pub,
                     "<asynchronous_publisher><asynchronous_batch_thread><priority>THREAD_PRIORITY_HIGH"
                     "</priority></asynchronous_batch_thread></asynchronous_publisher>"));
    EXPECT_EQ(async.asynchronous_batch_thread.priority, 3);
    // The batch thread was set to 3 through the name THREAD_PRIORITY_HIGH, while the policy's
    // other thread keeps priority 0. The fragment after this one has a priority directly under the
    // policy; it is refused because it names neither thread.
    EXPECT_EQ(async.thread.priority, 0);
    EXPECT_FALSE(feed(pub, "<asynchronous_publisher><priority>1</priority></asynchronous_publisher>"));

    // The participant's threads take their elements wherever they stand inside the policy.
    EXPECT_TRUE(
        feed(p,
             "<event><priority>-3</priority><thread><stack_size>THREAD_STACK_SIZE_DEFAULT</stack_size>"
             "</thread></event>"));
    EXPECT_EQ(p->qos.participant.event.thread.priority, -3);
    EXPECT_EQ(p->qos.participant.event.thread.stack_size, 0);
    // Allocation counts only inside an allocation element.
    EXPECT_TRUE(feed(p,
                     "<resource_limits><remote_reader_allocation><max_count>LENGTH_UNLIMITED</max_count>"
                     "</remote_reader_allocation></resource_limits>"));
    // LENGTH_UNLIMITED is read as -1. The count reaches remote_reader_allocation because that
    // element encloses it, and the next fragment, with initial_count directly under
    // resource_limits, is refused.
    EXPECT_EQ(p->qos.participant.resource_limits.remote_reader_allocation.max_count, -1);
    EXPECT_FALSE(feed(p, "<resource_limits><initial_count>1</initial_count></resource_limits>"));
}

// The reader refuses a text of 2048 characters before any handler sees it; the property buffers
// refuse it again, so that a caller with another reader cannot overrun them.
TEST_F(ExtensionElements, PropertyTextsLongerThanTheirBuffersAreRefused) {
    DDS_XMLQos *r = qos("r");
    ASSERT_NE(r, nullptr);
    const std::string longest(2047, 'n');
    EXPECT_TRUE(feed(r, "<property><value><element><name>" + longest + "</name><value>" + longest +
                            "</value></element></value></property>"));
    // An ASSERT, because the next line dereferences the first property. Its length is checked as
    // well, to show that the longest accepted text wasn't cut.
    ASSERT_EQ(DDS_PropertySeq_get_length(&r->qos.datareader.property.value), 1);
    EXPECT_EQ(strlen(DDS_PropertySeq_get_reference(&r->qos.datareader.property.value, 0)->value), 2047u);
    // Name and value are tried in separate fragments, each one character over the limit, so that
    // each of the two messages is seen to come from its own check.
    EXPECT_FALSE(
        feed(r, "<property><value><element><name>" + longest + "n</name></element></value></property>"));
    EXPECT_TRUE(logHas("property name too long"));
    EXPECT_FALSE(
        feed(r, "<property><value><element><value>" + longest + "v</value></element></value></property>"));
    EXPECT_TRUE(logHas("property value too long"));
}

// Channels nest by depth: a channel's element, its settings' elements and their aliases.
TEST_F(ExtensionElements, MultiChannelNestsByDepth) {
    DDS_XMLQos *w = qos("w");
    ASSERT_NE(w, nullptr);
    // A reference into the tree's record, so each expectation reads the state left by the fragment
    // fed just before it.
    DDS_MultiChannelQosPolicy &policy = w->qos.datawriter.multi_channel;
    EXPECT_TRUE(feed(w,
                     "<multi_channel><channels>"
                     "<element><filter_expression>a</filter_expression>"
                     "<multicast_settings>"
                     "<element><transports><element>udpv4</element><element>shmem</element></transports>"
                     "<receive_port>0x1D00</receive_port></element>"
                     "<element><receive_address>239.1.1.1</receive_address></element>"
                     "</multicast_settings></element>"
                     "<element><filter_expression>b</filter_expression></element>"
                     "</channels><filter_name>STRINGMATCH_FILTER_NAME</filter_name></multi_channel>"));
    // Channel a has two settings. The first has two aliases, no address and port 0x1D00, which is
    // 7424; the second has an address alone, so its alias part is empty and its port 0. Channel b
    // comes after the nested elements have closed and gets a braces pair of its own, so the depth
    // was counted back correctly.
    EXPECT_EQ(channels(policy), Strings({"a{udpv4,shmem@-:7424;@239.1.1.1:0;}", "b{}"}));
    EXPECT_STREQ(policy.filter_name, "DDSSTRINGMATCH");
    EXPECT_TRUE(feed(w, "<multi_channel><filter_name>MyFilter</filter_name></multi_channel>"));
    // The fragment had no channels element, and the two channels are gone all the same: the start
    // of multi_channel empties the list.
    EXPECT_EQ(channels(policy), Strings({}));
    EXPECT_STREQ(policy.filter_name, "MyFilter");
    EXPECT_TRUE(feed(w, "<multi_channel/>"));
    // The filter name behaves differently from the channels. An empty multi_channel doesn't reset
    // it, so the name from the fragment before is still there.
    EXPECT_STREQ(policy.filter_name, "MyFilter");
}

// Tag names match without letter case, except initial_participant_announcements.
TEST_F(ExtensionElements, NamesMatchWithoutCaseButOne) {
    DDS_XMLQos *p = qos("p");
    ASSERT_NE(p, nullptr);
    DDS_DiscoveryConfigQosPolicy &config = p->qos.participant.discovery_config;
    // Taken before the first fragment, to compare with afterwards. The mixed-case tag raises no
    // error and changes nothing, so without this value the test couldn't tell an ignored element
    // from one that was stored.
    const DDS_Long announcements = config.initial_participant_announcements;
    EXPECT_TRUE(
        feed(p,
             "<discovery_config><Initial_Participant_Announcements>7</Initial_Participant_Announcements>"
             "<REMOTE_PARTICIPANT_PURGE_KIND>no_remote_participant_purge</REMOTE_PARTICIPANT_PURGE_KIND>"
             "</discovery_config>"));
    EXPECT_EQ(config.initial_participant_announcements, announcements);
    EXPECT_EQ(config.remote_participant_purge_kind, DDS_NO_REMOTE_PARTICIPANT_PURGE);
    EXPECT_TRUE(
        feed(p,
             "<discovery_config><initial_participant_announcements>5</initial_participant_announcements>"
             "</discovery_config>"));
    EXPECT_EQ(config.initial_participant_announcements, 5);

    // The policy element and its child are both in upper case here, so the match without case
    // holds at both levels.
    EXPECT_TRUE(feed(p, "<RESOURCE_LIMITS><MAX_PARTITIONS>33</MAX_PARTITIONS></RESOURCE_LIMITS>"));
    EXPECT_EQ(p->qos.participant.resource_limits.max_partitions, 33);

    // participant_name stores its text, inner blanks kept; without <name> the name stays.
    EXPECT_TRUE(feed(p, "<participant_name><name>my  participant</name></participant_name>"));
    EXPECT_STREQ(p->qos.participant.participant_name.name, "my  participant");
    EXPECT_TRUE(feed(p, "<participant_name></participant_name>"));
    EXPECT_STREQ(p->qos.participant.participant_name.name, "my  participant");
    // Here the name element is present but empty, and the stored name becomes empty. That differs
    // from the fragment above, where the element was missing and the old name stayed.
    EXPECT_TRUE(feed(p, "<Participant_Name><NAME></NAME></Participant_Name>"));
    EXPECT_STREQ(p->qos.participant.participant_name.name, "");

    // participant_id and the ports read the unsigned syntax into signed fields.
    const struct {
        const char *text;
        DDS_Long id;
    } ids[] = {{"-1", -1}, {"DURATION_INFINITE_NSEC", 2147483647}, {"0x10", 16}, {"RTPS_AUTO_ID", 0}};
    for (const auto &id : ids) {
        EXPECT_TRUE(feed(p, std::string("<wire_protocol><participant_id>") + id.text +
                                "</participant_id><port_base>7000</port_base></wire_protocol>"));
        EXPECT_EQ(p->qos.participant.wire_protocol.participant_id, id.id) << id.text;
    }
    // port_base outside rtps_well_known_ports still sets it.
    EXPECT_EQ(p->qos.participant.wire_protocol.rtps_well_known_ports.port_base, 7000);
}

// ---- every malformed value fails the document with its message and line ----

struct BadValue {
    const char *qosElement;
    const char *policy;   // on line 4 of the document
    const char *message;  // after "line 4: "
};

// Parses a whole document for each row, so a bad value is followed from the handler through to the
// failed parse and the line number in the message. The feed tests above can't show that, as they
// call the handlers without a reader.
TEST_F(ExtensionPolicies, MalformedValuesFailTheDocumentWithTheirLine) {
    // Some rows sit right at a limit or differ from a valid value by one detail. The encapsulation
    // identifier 65536 is one more than an unsigned short holds, "1,2,3" has three numbers where
    // the array needs more, and "BUILTIN_UNICAST|" ends with an empty piece. The duplicate
    // property row has two well-formed elements and fails only because both are named a.
    const BadValue cases[] = {
        {"datawriter_qos", "<writer_resource_limits><max_batches>many</max_batches></writer_resource_limits>",
         "Parse error at line 4: integer expected"},
        {"datawriter_qos",
         "<writer_resource_limits><instance_replacement>ALIVE_AND_KICKING</instance_replacement>"
         "</writer_resource_limits>",
         "Parse error at line 4: The value associated to the tag 'instance_replacement' is not valid"},
        {"datawriter_qos", "<protocol><virtual_guid><value>1,2,3</value></virtual_guid></protocol>",
         "Parse error at line 4: internal error: unexpected array size"},
        {"datareader_qos", "<protocol><expects_inline_qos>2</expects_inline_qos></protocol>",
         "Parse error at line 4: boolean expected"},
        {"datareader_qos",
         "<protocol><rtps_reliable_writer><heartbeat_period><sec>1</sec></heartbeat_period>"
         "</rtps_reliable_writer></protocol>",
         "Parse error at line 4: field does not exist in qos policy"},
        {"datawriter_qos", "<publish_mode><kind>LAZY_PUBLISH_MODE_QOS</kind></publish_mode>",
         "Parse error at line 4: The value associated to the tag 'kind' is not valid"},
        {"datawriter_qos",
         "<unicast><value><element><receive_port>x</receive_port></element></value></unicast>",
         "Parse error at line 4: integer expected"},
        {"datareader_qos",
         "<encapsulation><value><element><encapsulations><element>65536</element>"
         "</encapsulations></element></value></encapsulation>",
         "Parse error at line 4: unsigned short expected"},
        {"datareader_qos",
         "<encapsulation><value><element><encapsulations><element>-1</element>"
         "</encapsulations></element></value></encapsulation>",
         "Parse error at line 4: unsigned short expected"},
        {"datareader_qos",
         "<encapsulation><value><element><encapsulations><element>shmem_le</element>"
         "</encapsulations></element></value></encapsulation>",
         "Parse error at line 4: unsigned short expected"},
        {"participant_qos",
         "<property><value><element><propagate>maybe</propagate></element></value></property>",
         "Parse error at line 4: boolean expected"},
        {"participant_qos",
         "<property><value><element><name>a</name></element><element><name>a</name></element>"
         "</value></property>",
         "Parse error at line 4: duplicate property name"},
        {"participant_qos",
         "<resource_limits><local_writer_allocation><max_count>abc</max_count>"
         "</local_writer_allocation></resource_limits>",
         "Parse error at line 4: integer expected"},
        {"datareader_qos",
         "<reader_resource_limits><disable_fragmentation_support>2</disable_fragmentation_support>"
         "</reader_resource_limits>",
         "Parse error at line 4: boolean expected"},
        {"participant_qos", "<wire_protocol><rtps_host_id>host</rtps_host_id></wire_protocol>",
         "Parse error at line 4: integer expected"},
        {"participant_qos", "<wire_protocol><rtps_auto_id_kind>1</rtps_auto_id_kind></wire_protocol>",
         "Parse error at line 4: The value associated to the tag 'rtps_auto_id_kind' is not valid"},
        {"participant_qos",
         "<wire_protocol><rtps_reserved_port_mask>BUILTIN_UNICAST|</rtps_reserved_port_mask>"
         "</wire_protocol>",
         "Parse error at line 4: The value associated to the tag 'rtps_reserved_port_mask' is not valid"},
        {"participant_qos", "<transport_builtin><mask>UDPv4|TCP</mask></transport_builtin>",
         "Parse error at line 4: The value associated to the tag 'mask' is not valid"},
        {"participant_qos",
         "<discovery><metatraffic_transport_priority>-</metatraffic_transport_priority>"
         "</discovery>",
         "Parse error at line 4: integer expected"},
        {"participant_qos",
         "<discovery_config><remote_participant_purge_kind>1</remote_participant_purge_kind>"
         "</discovery_config>",
         "Parse error at line 4: The value associated to the tag 'remote_participant_purge_kind' is not "
         "valid"},
        {"participant_qos",
         "<discovery_config><builtin_discovery_plugins>SPDP|FOO</builtin_discovery_plugins>"
         "</discovery_config>",
         "Parse error at line 4: The value associated to the tag 'builtin_discovery_plugins' is not valid"},
        {"participant_qos",
         "<discovery_config><participant_liveliness_lease_duration><nanosec>DURATION_INFINITE_SEC"
         "</nanosec></participant_liveliness_lease_duration></discovery_config>",
         "Parse error at line 4: integer expected"},
        {"participant_qos", "<event><max_count>none</max_count></event>",
         "Parse error at line 4: integer expected"},
        {"participant_qos", "<receiver_pool><buffer_size></buffer_size></receiver_pool>",
         "Parse error at line 4: integer expected"},
        {"participant_qos",
         "<database><shutdown_cleanup_period><sec>x</sec></shutdown_cleanup_period></database>",
         "Parse error at line 4: integer expected"},
        {"datareader_qos",
         "<multicast><value><element><receive_port>port</receive_port></element></value></multicast>",
         "Parse error at line 4: integer expected"},
        {"datawriter_qos",
         "<multi_channel><channels><element><multicast_settings><element><receive_port>p"
         "</receive_port></element></multicast_settings></element></channels></multi_channel>",
         "Parse error at line 4: integer expected"},
        {"publisher_qos",
         "<asynchronous_publisher><asynchronous_batch_blocking_kind>SLEEP"
         "</asynchronous_batch_blocking_kind></asynchronous_publisher>",
         "Parse error at line 4: The value associated to the tag 'asynchronous_batch_blocking_kind' is not "
         "valid"},
        {"publisher_qos",
         "<asynchronous_publisher><disable_asynchronous_write>2</disable_asynchronous_write>"
         "</asynchronous_publisher>",
         "Parse error at line 4: boolean expected"},
        {"datawriter_qos", "<batch><max_samples>n</max_samples></batch>",
         "Parse error at line 4: integer expected"},
        {"subscriber_qos",
         "<exclusive_area><use_shared_exclusive_area>sometimes</use_shared_exclusive_area>"
         "</exclusive_area>",
         "Parse error at line 4: boolean expected"},
        {"topic_qos", "<protocol><vendor_specific_entity>2</vendor_specific_entity></protocol>",
         "Parse error at line 4: boolean expected"},
    };
    // Each failed parse leaves root_ at NULL, so each row starts from an empty tree and the
    // repeated names Bad and P don't meet an earlier copy.
    for (const BadValue &c : cases) {
        SCOPED_TRACE(std::string(c.policy).substr(0, 120));
        // Many rows expect the same text, such as "integer expected", so a line left by an earlier
        // row could make this one pass.
        log_->clear();
        const std::string document =
            std::string("<dds>\n<qos_library name=\"Bad\">\n<qos_profile name=\"P\"><") + c.qosElement +
            ">\n" + c.policy + "\n</" + c.qosElement + "></qos_profile>\n</qos_library>\n</dds>\n";
        EXPECT_EQ(parseString(document), nullptr);
        EXPECT_TRUE(logHas(c.message)) << log_->text();
    }
}

// The fuzz target's seeds hold one document per extension element; each must load, or the
// target would start its search from documents that stop before the handlers.
TEST_F(ExtensionPolicies, EveryExtensionSeedLoads) {
    int seeds = 0;
    for (const auto &entry : std::filesystem::directory_iterator(VORN_QOS_DOCUMENT_SEEDS)) {
        const std::string name = entry.path().filename().string();
        // Searching backwards from position 0 can match only at the start of the name, so this is
        // a prefix test.
        if (name.rfind("extension_", 0) != 0) {
            continue;
        }
        SCOPED_TRACE(name);
        ++seeds;
        // Each seed gets its own parser and an empty tree, so equal library or profile names in
        // two seeds can't collide and one bad seed doesn't affect the next. The fixture's parser_
        // isn't used for the seeds.
        DDS_XMLParser *parser = DDS_XMLParser_new();
        ASSERT_NE(parser, nullptr);
        QAVXMLObject *root = DDS_XMLParser_parse_from_file(parser, nullptr, 0, entry.path().c_str(), nullptr);
        EXPECT_NE(root, nullptr) << log_->text();
        // An EXPECT above lets the loop go on to the other seeds after a failure, so a NULL root
        // has to be skipped here. The tree is freed before its parser, as in the fixture.
        if (root != nullptr) {
            DDS_XMLParser_freeDOM(parser, root);
        }
        DDS_XMLParser_delete(parser);
    }
    // Without this, an empty folder or a changed file prefix would let the test pass without
    // having parsed anything.
    EXPECT_GT(seeds, 0);
}

}  // namespace
