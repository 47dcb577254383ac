// Data writers through the public API: a participant from the factory, topic "Square" of the
// tests' ShapeType plug-in, a publisher and a writer. The writer's entity id, its QoS checks, the
// argument checks of the write family, its batch path and its failure codes, and samples and
// instance states that a Cyclone DDS reader on loopback reports.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "commend/writer/writer_statistics.h"
#include "dds_c/dds_builtin_types.h"
#include "dds_c/dds_data_reader.h"
#include "dds_c/dds_data_writer.h"
#include "dds_c/dds_domain_participant.h"
#include "dds_c/dds_domain_participant_factory.h"
#include "dds_c/dds_participant_default_qos.h"
#include "dds_c/dds_property.h"
#include "dds_c/dds_subscriber.h"
#include "dds_c/entity/topic_impl.h"
#include "dds_c/participant/participant_accessors.h"
#include "dds_c/participant/participant_factory_internal.h"
#include "dds_c/participant/participant_globals.h"
#include "dds_c/participant/participant_impl.h"
#include "dds_c/publication/data_writer_impl.h"
#include "dds_c/publication/publisher_impl.h"
#include "dds_c/tests/own_factory_fixture.h"
#include "dds_c/tests/support/eventually.h"
#include "disc/tests/support/shape_peer_process.h"
#include "platform/tests/log_capture.h"
#include "pres/service/ps_local_endpoint.h"
#include "pres/tests/ps_shape_type.h"
#include "writer_history/driver/driver.h"

namespace {

// Upper limit for the waits on the peer process and for the local eventually() further down. That
// poll returns as soon as its condition holds, so the 20 seconds are spent in full only when the
// condition never comes true.
constexpr auto BOUND = std::chrono::seconds(20);

// Builds what the tests have in common: a participant on loopback, the type, the topic and a
// publisher, but no writer. A test makes its writer through create() or directly and leaves it in
// writer or second for TearDown to delete. A test that deletes a writer itself must set the member
// back to nullptr, or TearDown would delete it again.
class DataWriterTest : public ddstest::OwnFactoryTest {
protected:
    // An ASSERT in a helper returns only from that helper, so ASSERT_NO_FATAL_FAILURE is what
    // stops SetUp when the factory or the loopback setup fails. TearDown runs even then, with the
    // members still at their null initialisers.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(startFactory());
        ASSERT_NO_FATAL_FAILURE(useLoopback());
        participant = DDS_DomainParticipantFactory_create_participant(factory, 0, &qos, nullptr, 0);
        ASSERT_NE(participant, nullptr);
        plugin = prestest::Shape_plugin();
        ASSERT_EQ(DDS_DomainParticipant_register_type(participant, "ShapeType", &plugin, nullptr),
                  DDS_RETCODE_OK);
        topic = DDS_DomainParticipant_create_topic(participant, "Square", "ShapeType", DDS_TOPIC_QOS_DEFAULT,
                                                   nullptr, 0);
        ASSERT_NE(topic, nullptr);
        publisher =
            DDS_DomainParticipant_create_publisher(participant, DDS_PUBLISHER_QOS_DEFAULT, nullptr, 0);
        ASSERT_NE(publisher, nullptr);
        DDS_DataWriterQos_initialize(&writerQos);
        // Tests start from the participant's default writer QoS and change only the policies they
        // are about. The copy is the fixture's own, so changes to writerQos never reach the
        // participant's defaults.
        ASSERT_EQ(DDS_DataWriterQos_copy(&writerQos, &participant->default_datawriter_qos), DDS_RETCODE_OK);
    }
    void TearDown() override {
        // A null participant means SetUp stopped or skipped early, and there are no entities to
        // delete. The QoS and the factory are still wound up below, which is why writerQos is
        // zeroed where it is declared: finalize may meet it without initialize having run.
        if (participant != nullptr) {
            // The names in the braces are the fixture's members. The loop variable writer hides
            // the member only inside the body, because the range is evaluated before that variable
            // comes into scope.
            for (DDS_DataWriter *writer : {second, writer}) {
                if (writer != nullptr) {
                    // Each writer is deleted through the publisher it reports, not through the
                    // fixture's, since a test may have created it on another one. Deleting through
                    // the wrong publisher is refused with PRECONDITION_NOT_MET, as
                    // ADisabledWriterIsNotEnabled checks.
                    EXPECT_EQ(DDS_Publisher_delete_datawriter(DDS_DataWriter_get_publisher(writer), writer),
                              DDS_RETCODE_OK);
                }
            }
            // The topic, the publishers and whatever else a test left behind go first: DDS refuses
            // to delete a participant that still contains entities.
            EXPECT_EQ(DDS_DomainParticipant_delete_contained_entities(participant), DDS_RETCODE_OK);
            EXPECT_EQ(DDS_DomainParticipantFactory_delete_participant(factory, participant), DDS_RETCODE_OK);
        }
        DDS_DataWriterQos_finalize(&writerQos);
        finishFactory();
    }

    // Stores the result in the member as well as returning it, a null one too, so a refused
    // creation leaves nothing for TearDown. It overwrites an earlier writer without deleting it; a
    // test that needs two at once puts the other in second.
    DDS_DataWriter *create(const DDS_DataWriterQos *q) {
        writer = DDS_Publisher_create_datawriter(publisher, topic, q, nullptr, 0);
        return writer;
    }
    // Reads the id from the GUID of the presentation layer's writer, so the tests see the id that
    // was really assigned and not the one the QoS asked for.
    uint32_t entityId(DDS_DataWriter *w) { return w->presentation_writer->head.guid.objectId; }

    DDS_DomainParticipant *participant = nullptr;
    PRESTypePlugin plugin = {};
    DDS_Topic *topic = nullptr;
    DDS_Publisher *publisher = nullptr;
    DDS_DataWriterQos writerQos = {};
    DDS_DataWriter *writer = nullptr;
    DDS_DataWriter *second = nullptr;
};

TEST_F(DataWriterTest, EntityIdsFollowTheObjectIdAndTheKindOctet) {
    writerQos.protocol.rtps_object_id = 0x123;
    ASSERT_NE(create(&writerQos), nullptr);
    // The object id fills the upper 24 bits and the kind octet the lowest eight: 0x123 << 8 | 0x02
    // = 0x12302. In RTPS, 0x02 is the kind of a user writer with key.
    EXPECT_EQ(entityId(writer), 0x12302u);
    EXPECT_TRUE(DDS_Entity_is_enabledI(DDS_DataWriter_as_entity(writer)));
    // 0: the presentation layer chooses the key, the kind octet stays.
    writerQos.protocol.rtps_object_id = 0;
    second = DDS_Publisher_create_datawriter(publisher, topic, &writerQos, nullptr, 0);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(entityId(second) & 0xFFu, 0x02u);
    // With object id 0 only the form of the result can be checked: the lowest octet is the kind
    // and the 24 bits above it must have been given some value other than zero.
    EXPECT_NE(entityId(second) >> 8, 0u);

    // Key kind 0 is a type without key and gives 0x03, while 1 and 2 have a key and give 0x02. A
    // vendor-specific writer adds 0x40, so 0x03 becomes 0x43 and 0x02 becomes 0x42. A key kind
    // outside the known ones, here 7, gives 0.
    struct Case {
        DDS_Long keyKind;
        DDS_Boolean vendorSpecific;
        int32_t kind;
    } const cases[] = {{0, DDS_BOOLEAN_FALSE, 0x03}, {1, DDS_BOOLEAN_FALSE, 0x02},
                       {2, DDS_BOOLEAN_FALSE, 0x02}, {0, DDS_BOOLEAN_TRUE, 0x43},
                       {2, DDS_BOOLEAN_TRUE, 0x42},  {7, DDS_BOOLEAN_FALSE, 0}};
    DDS_TopicDescription *description = DDS_Topic_as_topicdescriptionI(topic);
    const DDS_Long keyKind = description->key_kind;
    for (const Case &c : cases) {
        // The key kind is overwritten in the live topic description, so no second type has to be
        // registered. The loop uses EXPECT and not ASSERT, so a mismatch still reaches the line
        // that puts the real key kind back for the teardown.
        description->key_kind = c.keyKind;
        EXPECT_EQ(DDS_DataWriter_generateUserObjectId(topic, c.vendorSpecific), c.kind) << c.keyKind;
    }
    description->key_kind = keyKind;
    EXPECT_EQ(DDS_DataWriter_entity_idI(0x123, 0x02), 0x12302u);
    // The composing function does not replace an object id of 0 by itself. It returns the bare
    // kind, 0x43, and the key is filled in later, by the presentation layer.
    EXPECT_EQ(DDS_DataWriter_entity_idI(0, 0x43), 0x43u);
}

TEST_F(DataWriterTest, SetQosChecksInOrderAndKeepsTheOldQosOnRefusal) {
    // Each starting value serves a later step: 0x77 gives the case with 0x78 something to differ
    // from, 5 per instance against 10 in all is what a keyless type may not have, and a maximum of
    // 10 differs from the defaults that are tried at the end.
    writerQos.protocol.rtps_object_id = 0x77;
    writerQos.resource_limits.max_samples = 10;
    writerQos.resource_limits.initial_samples = 1;
    writerQos.resource_limits.max_samples_per_instance = 5;
    ASSERT_NE(create(&writerQos), nullptr);
    DDS_DataWriterQos changed;
    DDS_DataWriterQos_initialize(&changed);
    // Each change is made on a fresh copy of the writer's present QoS, so a case differs from the
    // writer in one policy only and the result can be put down to that policy. The lambdas capture
    // nothing, which lets them convert to plain function pointers.
    struct Case {
        const char *name;
        void (*change)(DDS_DataWriterQos *);
        DDS_ReturnCode_t result;
    } const cases[] = {
        {"vendor specific",
         [](DDS_DataWriterQos *q) { q->protocol.vendor_specific_entity = DDS_BOOLEAN_TRUE; },
         DDS_RETCODE_IMMUTABLE_POLICY},
        {"another object id", [](DDS_DataWriterQos *q) { q->protocol.rtps_object_id = 0x78; },
         DDS_RETCODE_IMMUTABLE_POLICY},
        {"transport selection",
         [](DDS_DataWriterQos *q) {
             // A failing ASSERT returns from this lambda alone. The loop would go on to call
             // set_qos with the unchanged copy, and the case would then fail on its result as
             // well.
             ASSERT_TRUE(DDS_StringSeq_ensure_length(&q->transport_selection.enabled_transports, 1, 1));
             *DDS_StringSeq_get_reference(&q->transport_selection.enabled_transports, 0) =
                 DDS_String_dup("udpv4");
         },
         DDS_RETCODE_IMMUTABLE_POLICY},
        {"unicast",
         [](DDS_DataWriterQos *q) {
             ASSERT_TRUE(DDS_TransportUnicastSettingsSeq_ensure_length(&q->unicast.value, 1, 1));
             DDS_TransportUnicastSettingsSeq_get_reference(&q->unicast.value, 0)->receive_port = 7777;
         },
         DDS_RETCODE_IMMUTABLE_POLICY},
        {"multi-channel filter",
         [](DDS_DataWriterQos *q) {
             // The default is the built-in name, which is not the heap's.
             q->multi_channel.filter_name = DDS_String_dup("another");
         },
         DDS_RETCODE_IMMUTABLE_POLICY},
        {"object id 0 is the present key", [](DDS_DataWriterQos *q) { q->protocol.rtps_object_id = 0; },
         DDS_RETCODE_OK},
        {"the same QoS", [](DDS_DataWriterQos *) {}, DDS_RETCODE_OK},
    };
    // Reading the QoS back at the start of each round does two jobs: it undoes the previous change
    // to the copy, and it checks that the previous set_qos left 0x77 in place. The case with
    // object id 0 succeeds, so the round after it is what shows that 0 was taken as the present id
    // and not stored.
    for (const Case &c : cases) {
        ASSERT_EQ(DDS_DataWriter_get_qos(writer, &changed), DDS_RETCODE_OK);
        EXPECT_EQ(changed.protocol.rtps_object_id, 0x77u);
        c.change(&changed);
        EXPECT_EQ(DDS_DataWriter_set_qos(writer, &changed), c.result) << c.name;
    }
    // Without key one instance holds every sample: checked before the immutables.
    ASSERT_EQ(DDS_DataWriter_get_qos(writer, &changed), DDS_RETCODE_OK);
    // The copy now breaks two rules at once: another object id, which is immutable, and, once the
    // key is taken away, 5 samples per instance against 10 in all. The return code tells which
    // check runs first.
    changed.protocol.rtps_object_id = 0x78;
    DDS_TopicDescription *description = DDS_Topic_as_topicdescriptionI(topic);
    const DDS_Long keyKind = description->key_kind;
    description->key_kind = 0;
    const DDS_ReturnCode_t keylessFewer = DDS_DataWriter_set_qos(writer, &changed);
    // With 10 against 10 the keyless rule is met, and the refusal changes from INCONSISTENT_POLICY
    // to IMMUTABLE_POLICY because only the immutable checks are left to fail.
    changed.resource_limits.max_samples_per_instance = 10;
    const DDS_ReturnCode_t keylessEqual = DDS_DataWriter_set_qos(writer, &changed);
    // Both results are kept in constants and compared only after the key kind is back, so the
    // altered description lasts for the two set_qos calls and no longer.
    description->key_kind = keyKind;
    EXPECT_EQ(keylessFewer, DDS_RETCODE_INCONSISTENT_POLICY);
    EXPECT_EQ(keylessEqual, DDS_RETCODE_IMMUTABLE_POLICY);
    // With a key, fewer per instance is fine.
    changed.resource_limits.max_samples_per_instance = 5;
    changed.protocol.rtps_object_id = 0;
    EXPECT_EQ(DDS_DataWriter_set_qos(writer, &changed), DDS_RETCODE_OK);

    // The defaults change the resource limits, which the presentation layer holds fixed.
    EXPECT_EQ(DDS_DataWriter_set_qos(writer, DDS_DATAWRITER_QOS_DEFAULT), DDS_RETCODE_IMMUTABLE_POLICY);
    ASSERT_EQ(DDS_DataWriter_get_qos(writer, &changed), DDS_RETCODE_OK);
    // The maximum is still the 10 set at creation, so the refused call did not store some of the
    // default policies before it gave up.
    EXPECT_EQ(changed.resource_limits.max_samples, 10);
    EXPECT_EQ(DDS_DataWriter_set_qos(writer, nullptr), DDS_RETCODE_BAD_PARAMETER);
    DDS_DataWriterQos_finalize(&changed);
}

TEST_F(DataWriterTest, CreationRefusals) {
    DDS_PublisherQos publisherQos = DDS_PublisherQos_INITIALIZER;
    DDS_PublisherQos_initialize(&publisherQos);
    ASSERT_EQ(DDS_DomainParticipant_get_default_publisher_qos(participant, &publisherQos), DDS_RETCODE_OK);
    // The publisher is told to do without asynchronous writes, and the writer QoS below asks for
    // asynchronous publishing. Each setting is allowed by itself; the conflict shows only when the
    // writer is created on this publisher.
    publisherQos.asynchronous_publisher.disable_asynchronous_write = DDS_BOOLEAN_TRUE;
    DDS_Publisher *noAsync = DDS_DomainParticipant_create_publisher(participant, &publisherQos, nullptr, 0);
    ASSERT_NE(noAsync, nullptr);
    writerQos.publish_mode.kind = DDS_ASYNCHRONOUS_PUBLISH_MODE_QOS;
    LogCapture log(&QAVLog_g_maskDds);
    EXPECT_EQ(DDS_Publisher_create_datawriter(noAsync, topic, &writerQos, nullptr, 0), nullptr);
    EXPECT_TRUE((log.text().find("publish_mode") != std::string::npos));
    EXPECT_EQ(DDS_Publisher_create_datawriter(nullptr, topic, DDS_DATAWRITER_QOS_DEFAULT, nullptr, 0),
              nullptr);
    EXPECT_EQ(DDS_Publisher_create_datawriter(publisher, nullptr, DDS_DATAWRITER_QOS_DEFAULT, nullptr, 0),
              nullptr);
    // The listener comes straight from its initialiser with no callback set, while the mask names
    // publication matched. A listener object that cannot answer a status its mask asks for is
    // refused at creation. Passing no listener at all with a mask is a different case.
    DDS_DataWriterListener listener = DDS_DataWriterListener_INITIALIZER;
    EXPECT_EQ(DDS_Publisher_create_datawriter(publisher, topic, DDS_DATAWRITER_QOS_DEFAULT, &listener,
                                              DDS_PUBLICATION_MATCHED_STATUS),
              nullptr);
    EXPECT_NE(log.text().find("listener (mask mismatch)"), std::string::npos);
    DDS_PublisherQos_finalize(&publisherQos);

    // A participant that leaves what it creates disabled: its topic is another participant's
    // to ours, and a disabled topic to its own publisher once that is enabled.
    DDS_DomainParticipantQos manualQos = DDS_DomainParticipantQos_INITIALIZER;
    ASSERT_EQ(DDS_DomainParticipantQos_copy(&manualQos, &qos), DDS_RETCODE_OK);
    // With automatic enabling off, the topic and the publisher created in this participant stay
    // disabled until the test enables them one by one, which lets it meet one refusal at a time.
    manualQos.entity_factory.autoenable_created_entities = DDS_BOOLEAN_FALSE;
    DDS_DomainParticipant *other =
        DDS_DomainParticipantFactory_create_participant(factory, 0, &manualQos, nullptr, 0);
    DDS_DomainParticipantQos_finalize(&manualQos);
    ASSERT_NE(other, nullptr);
    // Deletes the second participant on every way out of the test, a failing ASSERT included, and
    // before TearDown closes the factory it needs. It uses EXPECT because an ASSERT contains a
    // return that a destructor cannot have. It is declared only once other is known not to be
    // null.
    struct Deleter {
        DDS_DomainParticipantFactory *factory;
        DDS_DomainParticipant *participant;
        ~Deleter() {
            EXPECT_EQ(DDS_DomainParticipant_delete_contained_entities(participant), DDS_RETCODE_OK);
            EXPECT_EQ(DDS_DomainParticipantFactory_delete_participant(factory, participant), DDS_RETCODE_OK);
        }
    } deleter{factory, other};
    ASSERT_EQ(DDS_DomainParticipant_register_type(other, "ShapeType", &plugin, nullptr), DDS_RETCODE_OK);
    DDS_Topic *disabledTopic =
        DDS_DomainParticipant_create_topic(other, "Square", "ShapeType", DDS_TOPIC_QOS_DEFAULT, nullptr, 0);
    ASSERT_NE(disabledTopic, nullptr);
    EXPECT_FALSE(DDS_Entity_is_enabledI(DDS_Topic_as_entityI(disabledTopic)));
    // The topic is wrong for this publisher in two ways: it belongs to another participant and it
    // is disabled. The message that is looked for shows that the participant mismatch is what gets
    // reported.
    EXPECT_EQ(
        DDS_Publisher_create_datawriter(publisher, disabledTopic, DDS_DATAWRITER_QOS_DEFAULT, nullptr, 0),
        nullptr);
    EXPECT_NE(log.text().find("topic (different participant)"), std::string::npos) << log.text();
    DDS_Publisher *otherPublisher =
        DDS_DomainParticipant_create_publisher(other, DDS_PUBLISHER_QOS_DEFAULT, nullptr, 0);
    ASSERT_NE(otherPublisher, nullptr);
    // The participant is enabled before its publisher, since DDS does not let an entity be enabled
    // while its factory is disabled. Automatic enabling is off, so the topic stays disabled and is
    // the one thing left for the next creation to object to.
    ASSERT_EQ(DDS_Entity_enable(DDS_DomainParticipant_as_entity(other)), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_Entity_enable(&otherPublisher->as_entity), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_Publisher_create_datawriter(otherPublisher, disabledTopic, DDS_DATAWRITER_QOS_DEFAULT,
                                              nullptr, 0),
              nullptr);
    EXPECT_NE(log.text().find("topic is not enabled"), std::string::npos) << log.text();
    // Enabled, the same topic serves.
    ASSERT_EQ(DDS_Entity_enable(DDS_Topic_as_entityI(disabledTopic)), DDS_RETCODE_OK);
    // The writer belongs to the second participant and is put in neither fixture member. The
    // deleter removes it with the rest of that participant's entities.
    DDS_DataWriter *accepted = DDS_Publisher_create_datawriter(otherPublisher, disabledTopic,
                                                               DDS_DATAWRITER_QOS_DEFAULT, nullptr, 0);
    EXPECT_NE(accepted, nullptr);
}

// The lengths of the "DDS::Octets" samples the reader holds now, taken.
std::vector<DDS_Long> takeOctetLengths(DDS_DataReader *reader) {
    DDS_Boolean isLoan = DDS_BOOLEAN_FALSE;
    void **samples = nullptr;
    DDS_Long count = 0;
    DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER;
    std::vector<DDS_Long> lengths;
    // The call asks for samples without supplying a buffer for them, so samples points at memory
    // lent by the reader. Any result other than OK, such as having no data, skips the block: there
    // is then nothing to give back and the returned vector is empty.
    if (DDS_DataReader_read_or_take_untypedI(reader, &isLoan, &samples, &count, &infos, 0, 0,
                                             DDS_BOOLEAN_TRUE, nullptr, sizeof(DDS_Octets),
                                             DDS_LENGTH_UNLIMITED, DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE,
                                             DDS_ANY_INSTANCE_STATE, DDS_BOOLEAN_TRUE) == DDS_RETCODE_OK) {
        for (DDS_Long i = 0; i < count; ++i) {
            // A sample without valid data reports only a change of instance state and carries no
            // octets, so its length would mean nothing.
            if (DDS_SampleInfoSeq_get_reference(&infos, i)->valid_data) {
                lengths.push_back(static_cast<const DDS_Octets *>(samples[i])->length);
            }
        }
        // The lengths have been copied out by now, so no pointer into the lent samples outlives
        // the loan. The infos go back in the same call and must do so before the sequence is
        // finalised.
        DDS_DataReader_return_loan_untypedI(reader, samples, count, &infos);
    }
    DDS_SampleInfoSeq_finalize(&infos);
    return lengths;
}

// A "DDS::Octets" sample above the allocation is refused in one line that says why: the length,
// the limit and the property that raises it; the layers below the writer add none. A batching
// writer the same, and the samples written around it, in the same batch, still arrive.
TEST_F(DataWriterTest, AnOctetsSampleAboveItsAllocationIsRefusedNamingTheProperty) {
    ASSERT_EQ(DDS_OctetsTypeSupport_register_type(participant, "DDS::Octets"), DDS_RETCODE_OK);
    DDS_Topic *blobs = DDS_DomainParticipant_create_topic(participant, "Blobs", "DDS::Octets",
                                                          DDS_TOPIC_QOS_DEFAULT, nullptr, 0);
    ASSERT_NE(blobs, nullptr);
    DDS_Subscriber *subscriber =
        DDS_DomainParticipant_create_subscriber(participant, DDS_SUBSCRIBER_QOS_DEFAULT, nullptr, 0);
    ASSERT_NE(subscriber, nullptr);
    DDS_DataReaderQos readerQos = DDS_DataReaderQos_INITIALIZER;
    ASSERT_EQ(DDS_Subscriber_get_default_datareader_qos(subscriber, &readerQos), DDS_RETCODE_OK);
    // Reliable delivery and a keep-all history are both needed for the exact comparison at the
    // end. The type has no key, so its samples share one instance, and a keep-last history of
    // depth 1 would let the sample of 2048 replace the one of 10 before the reader took it.
    readerQos.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
    readerQos.history.kind = DDS_KEEP_ALL_HISTORY_QOS;
    // Each pass has a reader and a writer of its own. Both are deleted at the end of the pass, so
    // the matched count of exactly 1 in the second pass cannot include the first pass's reader.
    for (const bool batching : {false, true}) {
        SCOPED_TRACE(batching ? "batching" : "one sample a message");
        DDS_DataReader *reader = DDS_Subscriber_create_datareader(
            subscriber, DDS_Topic_as_topicdescription(blobs), &readerQos, nullptr, 0);
        ASSERT_NE(reader, nullptr);
        writerQos.batch.enable = batching ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
        writer = DDS_Publisher_create_datawriter(publisher, blobs, &writerQos, nullptr, 0);
        ASSERT_NE(writer, nullptr);
        // Samples written before the match could be missed: a volatile writer does not send a
        // reader what it wrote before the two were matched.
        ASSERT_TRUE(ddstest::eventually([&] {
            DDS_PublicationMatchedStatus matched = {};
            return DDS_DataWriter_get_publication_matched_status(writer, &matched) == DDS_RETCODE_OK &&
                   matched.current_count == 1;
        }));
        // One buffer of 3000 octets serves the three writes, and only sample.length changes. The
        // lengths 10 and 2048 therefore stay inside the buffer, and 3000 is the one that goes past
        // the allocation of 2048.
        std::vector<DDS_Octet> octets(3000, 7);
        DDS_Octets sample = {};
        sample.value = octets.data();
        sample.length = 10;
        EXPECT_EQ(DDS_DataWriter_write_untyped(writer, &sample, &DDS_HANDLE_NIL), DDS_RETCODE_OK);
        sample.length = (DDS_Long)octets.size();
        {
            // The capture covers the refused write alone. Its whole list of lines is compared, not
            // searched, so one more line from any captured layer would fail the test.
            LogCapture log;
            EXPECT_EQ(DDS_DataWriter_write_untyped(writer, &sample, &DDS_HANDLE_NIL), DDS_RETCODE_ERROR);
            EXPECT_EQ(
                log.lines(),
                std::vector<std::string>{
                    "DDS_OctetsPlugin_serialize:value length 3000 cannot be greater than alloc size 2048 "
                    "(the participant property dds.builtin_type.octets.max_size raises it)\n"});
        }
        // Exactly the limit. The check refuses only lengths greater than 2048, so this sample must
        // go through, and it also shows that the writer still works after the refusal.
        sample.length = 2048;
        EXPECT_EQ(DDS_DataWriter_write_untyped(writer, &sample, &DDS_HANDLE_NIL), DDS_RETCODE_OK);
        // A batching writer keeps its samples until the batch is full or flushed, so the reader
        // might otherwise wait in vain. Without batching the call must succeed all the same.
        EXPECT_EQ(DDS_DataWriter_flush(writer), DDS_RETCODE_OK);
        std::vector<DDS_Long> lengths;
        // Taking removes the samples from the reader, so each poll adds what it found to the same
        // vector. The two samples may come in different polls and are still counted together.
        EXPECT_TRUE(ddstest::eventually([&] {
            for (DDS_Long length : takeOctetLengths(reader)) {
                lengths.push_back(length);
            }
            return lengths.size() >= 2;
        }));
        EXPECT_EQ(lengths, (std::vector<DDS_Long>{10, 2048}));
        ASSERT_EQ(DDS_Publisher_delete_datawriter(publisher, writer), DDS_RETCODE_OK);
        writer = nullptr;
        ASSERT_EQ(DDS_Subscriber_delete_datareader(subscriber, reader), DDS_RETCODE_OK);
    }
    DDS_DataReaderQos_finalize(&readerQos);
}

TEST_F(DataWriterTest, WriteFamilyArgumentsAndUnkeyedNotices) {
    ASSERT_NE(create(DDS_DATAWRITER_QOS_DEFAULT), nullptr);
    prestest::ShapeType shape = prestest::Shape_make("RED", 1, 2, 30);
    DDS_Time_t past = {-1, 0};
    DDS_WriteParameters_t params = {};
    params.source_timestamp = past;
    params.handle = DDS_HANDLE_NIL;
    // The write calls are made in the initialisers, while the table is being built, and braces
    // evaluate them from top to bottom. The loop afterwards only compares the results. Moving a
    // row therefore changes the order of the writes.
    struct Case {
        const char *name;
        DDS_ReturnCode_t result;
        DDS_ReturnCode_t got;
    } const cases[] = {
        {"write, nil handle", DDS_RETCODE_OK, DDS_DataWriter_write_untyped(writer, &shape, &DDS_HANDLE_NIL)},
        {"write, NULL handle", DDS_RETCODE_BAD_PARAMETER,
         DDS_DataWriter_write_untyped(writer, &shape, nullptr)},
        {"write, NULL data", DDS_RETCODE_BAD_PARAMETER,
         DDS_DataWriter_write_untyped(writer, nullptr, &DDS_HANDLE_NIL)},
        {"write_w_timestamp, seconds -1", DDS_RETCODE_BAD_PARAMETER,
         DDS_DataWriter_write_w_timestamp_untyped(writer, &shape, &DDS_HANDLE_NIL, &past)},
        {"write_w_params, seconds -1 is now", DDS_RETCODE_OK,
         DDS_DataWriter_write_w_params_untyped(writer, &shape, &params)},
        {"dispose, no data and nil handle", DDS_RETCODE_BAD_PARAMETER,
         DDS_DataWriter_dispose_untyped(writer, nullptr, &DDS_HANDLE_NIL)},
        {"unregister, no instance and nil handle", DDS_RETCODE_BAD_PARAMETER,
         DDS_DataWriter_unregister_instance_untyped(writer, nullptr, &DDS_HANDLE_NIL)},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.got, c.result) << c.name;
    }
    // A registered handle stands for the instance: dispose needs no sample then.
    DDS_InstanceHandle_t handle = DDS_DataWriter_register_instance_w_params_untyped(writer, &shape, &params);
    EXPECT_TRUE(handle.is_valid);
    // The parameters were passed with a nil handle and come back holding the registered one: the
    // handle field is an output of this call as well as an input.
    EXPECT_TRUE(DDS_InstanceHandle_equals(&handle, &params.handle));
    DDS_InstanceHandle_t found = DDS_DataWriter_lookup_instance_untyped(writer, &shape);
    EXPECT_TRUE(DDS_InstanceHandle_equals(&handle, &found));
    prestest::ShapeType key = {};
    // Key, handle and instance are tied together both ways: the lookup above went from a sample to
    // the handle, and this call goes from the handle back to the key field, RED.
    EXPECT_EQ(DDS_DataWriter_get_key_value_untyped(writer, &key, &handle), DDS_RETCODE_OK);
    EXPECT_STREQ(key.color, "RED");
    EXPECT_EQ(DDS_DataWriter_dispose_untyped(writer, nullptr, &handle), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_DataWriter_unregister_instance_untyped(writer, nullptr, &handle), DDS_RETCODE_OK);

    // Without key: dispose and unregister say so and succeed, register (plain) and lookup give nil.
    DDS_TopicDescription *description = DDS_Topic_as_topicdescriptionI(topic);
    const DDS_Long keyKind = description->key_kind;
    // The writer was created while the type had a key, and the change still takes effect, so these
    // calls read the key kind when they are made and do not keep it from creation. The real value
    // is put back before the log is examined.
    description->key_kind = 0;
    LogCapture log(&QAVLog_g_maskDds);
    EXPECT_EQ(DDS_DataWriter_dispose_untyped(writer, &shape, &DDS_HANDLE_NIL), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_DataWriter_unregister_instance_untyped(writer, &shape, &DDS_HANDLE_NIL), DDS_RETCODE_OK);
    EXPECT_FALSE(DDS_DataWriter_register_instance_untyped(writer, &shape).is_valid);
    EXPECT_FALSE(DDS_DataWriter_lookup_instance_untyped(writer, &shape).is_valid);
    description->key_kind = keyKind;
    for (const char *notice : {"disposing unkeyed instance", "unregistering unkeyed instance",
                               "registering unkeyed instance", "lookup instance for unkeyed type"}) {
        EXPECT_TRUE((log.text().find(notice) != std::string::npos)) << notice;
    }
}

// The write family under a listener callback the calling thread runs: refused with the guard's
// reason and the writer's own line where the callback forbids re-entry, let through where the
// callback holds no area or the writer's own; outside any callback everything is legal again.
TEST_F(DataWriterTest, TheWriteFamilyFollowsTheReentryGuardOfTheCallingThread) {
    ASSERT_NE(create(DDS_DATAWRITER_QOS_DEFAULT), nullptr);
    prestest::ShapeType shape = prestest::Shape_make("RED", 1, 2, 30);
    // The callback information is kept for a worker, and this is the worker of the calling thread.
    // Setting it by hand puts the thread in the position of a listener callback without any event
    // having to happen.
    REDAWorker *worker = DDS_DomainParticipant_get_workerI(participant);
    ASSERT_NE(worker, nullptr);
    // Only its address is used, as an entity that is not the writer, so the pretended callback
    // belongs to something else.
    int otherEntity = 0;
    struct Case {
        const char *name;
        REDAExclusiveArea *callbackArea;
        DDS_Boolean noRecursion;
        DDS_ReturnCode_t result;
        const char *guardLine;  // nullptr: nothing logged
    } const cases[] = {
        {"callback forbids re-entry", writer->as_entity.exclusive_area, DDS_BOOLEAN_TRUE,
         DDS_RETCODE_ILLEGAL_OPERATION, "Callback does not allow recursive operation"},
        {"callback holds the writer's area", writer->as_entity.exclusive_area, DDS_BOOLEAN_FALSE,
         DDS_RETCODE_OK, nullptr},
        {"callback holds no area", nullptr, DDS_BOOLEAN_FALSE, DDS_RETCODE_OK, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The first two cases pass the same exclusive area and differ only in the recursion flag,
        // so the flag alone decides between ILLEGAL_OPERATION and OK.
        ASSERT_TRUE(DDS_DomainParticipant_set_callback_infoI(participant, &otherEntity, c.callbackArea, 4,
                                                             c.noRecursion, worker));
        LogCapture log(&QAVLog_g_maskDds);
        EXPECT_EQ(DDS_DataWriter_write_untyped(writer, &shape, &DDS_HANDLE_NIL), c.result);
        EXPECT_EQ(DDS_DataWriter_dispose_untyped(writer, &shape, &DDS_HANDLE_NIL), c.result);
        // Cleared straight after the two calls and before the log checks. Only EXPECT stands
        // between setting and clearing, so a wrong result cannot leave the thread marked as being
        // inside a callback.
        ASSERT_TRUE(DDS_DomainParticipant_clear_callback_infoI(participant, worker));
        if (c.guardLine == nullptr) {
            EXPECT_TRUE(log.lines().empty()) << log.text();
        } else {
            EXPECT_NE(log.text().find(c.guardLine), std::string::npos) << log.text();
            EXPECT_NE(log.text().find("DDS_DataWriter_write_untyped_generalI"), std::string::npos)
                << log.text();
            EXPECT_NE(log.text().find("illegal operation"), std::string::npos) << log.text();
        }
        // Now outside the pretended callback, the same write must succeed in every case. After the
        // first case this shows that the refusal left nothing behind in the writer.
        EXPECT_EQ(DDS_DataWriter_write_untyped(writer, &shape, &DDS_HANDLE_NIL), DDS_RETCODE_OK);
    }
}

TEST_F(DataWriterTest, ADisabledWriterIsNotEnabled) {
    DDS_PublisherQos publisherQos = DDS_PublisherQos_INITIALIZER;
    DDS_PublisherQos_initialize(&publisherQos);
    ASSERT_EQ(DDS_DomainParticipant_get_default_publisher_qos(participant, &publisherQos), DDS_RETCODE_OK);
    // Automatic enabling is turned off on the publisher and not on the participant, so the
    // publisher itself is enabled and only the writers it creates start out disabled.
    publisherQos.entity_factory.autoenable_created_entities = DDS_BOOLEAN_FALSE;
    DDS_Publisher *manual = DDS_DomainParticipant_create_publisher(participant, &publisherQos, nullptr, 0);
    ASSERT_NE(manual, nullptr);
    writer = DDS_Publisher_create_datawriter(manual, topic, DDS_DATAWRITER_QOS_DEFAULT, nullptr, 0);
    ASSERT_NE(writer, nullptr);
    EXPECT_FALSE(DDS_Entity_is_enabledI(DDS_DataWriter_as_entity(writer)));
    prestest::ShapeType shape = prestest::Shape_make("RED", 1, 2, 30);
    EXPECT_EQ(DDS_DataWriter_write_untyped(writer, &shape, &DDS_HANDLE_NIL), DDS_RETCODE_NOT_ENABLED);
    EXPECT_EQ(DDS_DataWriter_dispose_untyped(writer, &shape, &DDS_HANDLE_NIL), DDS_RETCODE_NOT_ENABLED);
    // Registration returns a handle and no code, so an invalid handle is how it reports that the
    // writer is not enabled.
    EXPECT_FALSE(DDS_DataWriter_register_instance_untyped(writer, &shape).is_valid);
    EXPECT_EQ(DDS_Entity_enable(DDS_DataWriter_as_entity(writer)), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_DataWriter_write_untyped(writer, &shape, &DDS_HANDLE_NIL), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_Publisher_lookup_datawriter(manual, "Square"), writer);
    EXPECT_EQ(DDS_Publisher_lookup_datawriter(publisher, "Square"), nullptr);
    // Both publishers have the same participant, but a writer can be looked up and deleted only
    // through the one that created it. The refused deletion leaves the writer alive for TearDown.
    EXPECT_EQ(DDS_Publisher_delete_datawriter(publisher, writer), DDS_RETCODE_PRECONDITION_NOT_MET);
    DDS_PublisherQos_finalize(&publisherQos);
}

// What a batching writer's presentation record holds: the kinds of the sample groups of its
// batch in progress, oldest first, and the last sequence number it handed to the engine.
struct BatchView {
    // The kinds as the tests below expect them: 0 for a write, 1 for an unregister, 2 for a
    // dispose and 3 for an unregister that also disposes.
    std::vector<int32_t> kinds;
    int64_t handedSn;
    int64_t nextSn;  // the history's next sample number
};

BatchView batchView(DDS_DataWriter *w, REDAWorker *worker) {
    // The writer handle is a member inside the presentation layer's record, so the record's
    // address is found by going back from the handle by the offset of handleStorage. This holds
    // only while the handle points at that very member.
    PRESPsWriter *handle = w->presentation_writer;
    auto *record = reinterpret_cast<PRESPsServiceWriterRW *>(reinterpret_cast<char *>(handle) -
                                                             offsetof(PRESPsServiceWriterRW, handleStorage));
    // The batch lists and the sequence numbers are read under the group's exclusive area, so that
    // they belong to one moment. The worker passed in must be the calling thread's, and the area
    // is left again before the view is returned.
    REDAExclusiveArea *area = handle->group->exclusiveArea;
    BatchView view = {};
    EXPECT_EQ(REDAWorker_enterExclusiveArea(worker, nullptr, area), 1);
    const PRESWriterHistoryDriver *driver = record->historyDriver;
    // Closed groups come first and the current one last, which gives the order in which they were
    // written. After a flush there is neither, and kinds stays empty.
    for (const WriterHistoryBatchSampleGroup *group = driver->closedSampleGroupsFirst; group != nullptr;
         group = group->next) {
        view.kinds.push_back(group->kind);
    }
    if (driver->currentSampleGroup != nullptr) {
        view.kinds.push_back(driver->currentSampleGroup->kind);
    }
    view.handedSn = REDASequenceNumber_toInt64(&record->channels.sendSn[0]);
    WriterHistoryPlugin *history = driver->plugin;
    const int32_t all = WRITERHISTORY_SESSION_ALL;
    REDASequenceNumber next = {};
    EXPECT_EQ(history->getNextSn(history, &next, driver->_whHnd, 1, &all), WRITERHISTORY_RETCODE_OK);
    view.nextSn = REDASequenceNumber_toInt64(&next);
    EXPECT_EQ(REDAWorker_leaveExclusiveArea(worker, nullptr, area), 1);
    return view;
}

// A writer whose QoS enables batching (with and without thread-safe writes) puts write, dispose
// and unregister into its batch as what they are, and hands nothing over until the batch is
// flushed; the flush loses none of them. Unregistering disposes too when the writer disposes
// unregistered instances.
TEST_F(DataWriterTest, ABatchingWriterBatchesWriteDisposeAndUnregisterAsWhatTheyAre) {
    struct Case {
        DDS_Boolean threadSafeWrite;
        DDS_Boolean autodispose;
        // Expected kind of the group made by unregister. It is 1 for a plain unregister and 3 with
        // autodispose on, which is the unregister's 1 and the dispose's 2 together.
        int32_t unregisterKind;
    } const cases[] = {
        {DDS_BOOLEAN_TRUE, DDS_BOOLEAN_FALSE, 1},
        {DDS_BOOLEAN_FALSE, DDS_BOOLEAN_FALSE, 1},
        {DDS_BOOLEAN_FALSE, DDS_BOOLEAN_TRUE, 3},
    };
    REDAWorker *worker = DDS_DomainParticipant_get_workerI(participant);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("thread-safe write ") + (c.threadSafeWrite ? "on" : "off") +
                     ", autodispose " + (c.autodispose ? "on" : "off"));
        writerQos.batch.enable = DDS_BOOLEAN_TRUE;
        // The batch has to stay open until the explicit flush. Four operations stay below the
        // limit of 10 samples, and -1 sets no limit on the bytes, so neither limit can close the
        // batch early.
        writerQos.batch.max_samples = 10;
        writerQos.batch.max_data_bytes = -1;
        writerQos.batch.thread_safe_write = c.threadSafeWrite;
        writerQos.writer_data_lifecycle.autodispose_unregistered_instances = c.autodispose;
        ASSERT_NE(create(&writerQos), nullptr);
        prestest::ShapeType red = prestest::Shape_make("RED", 1, 2, 30);
        prestest::ShapeType blue = prestest::Shape_make("BLUE", 3, 4, 30);
        DDS_WriteParameters_t params = {};
        // Seconds of -1 leave the timestamp to the writer. The second write goes through the call
        // with parameters to show that this way of writing ends up in the same batch as the plain
        // one.
        params.source_timestamp = {-1, 0};
        params.handle = DDS_HANDLE_NIL;
        ASSERT_EQ(DDS_DataWriter_write_untyped(writer, &red, &DDS_HANDLE_NIL), DDS_RETCODE_OK);
        ASSERT_EQ(DDS_DataWriter_write_w_params_untyped(writer, &blue, &params), DDS_RETCODE_OK);
        ASSERT_EQ(DDS_DataWriter_dispose_untyped(writer, &red, &DDS_HANDLE_NIL), DDS_RETCODE_OK);
        ASSERT_EQ(DDS_DataWriter_unregister_instance_untyped(writer, &blue, &DDS_HANDLE_NIL), DDS_RETCODE_OK);
        // The view is taken while the batch is open. Alternating red and blue puts a write, a
        // dispose and an unregister next to each other, and each one must appear as a group of its
        // own kind.
        const BatchView open = batchView(writer, worker);
        EXPECT_EQ(open.kinds, (std::vector<int32_t>{0, 0, 2, c.unregisterKind}));
        EXPECT_EQ(open.handedSn, 0) << "a sample left before the flush";
        EXPECT_EQ(open.nextSn, 1) << "a sample went to the history outside the batch";
        ASSERT_EQ(DDS_DataWriter_flush(writer), DDS_RETCODE_OK);
        const BatchView flushed = batchView(writer, worker);
        EXPECT_TRUE(flushed.kinds.empty());
        // One batch handed over, holding all four samples.
        EXPECT_EQ(flushed.handedSn, 1);
        // The two numbers count different things. The history went from next number 1 to 5 because
        // the four samples took 1 to 4, while the engine was handed a single item, the batch, and
        // so stands at 1.
        EXPECT_EQ(flushed.nextSn, 5);
        EXPECT_EQ(DDS_Publisher_delete_datawriter(publisher, writer), DDS_RETCODE_OK);
        writer = nullptr;
    }
}

// The presentation writer's failure reasons as the write family returns them, each provoked on
// a writer of its own. A history full of unacknowledged samples needs a remote reader
// (DataWriterStatusTest below); the reasons no call can provoke (the writer's own clock going
// back) are in the mapping's table (codes_times_test.cpp).
TEST_F(DataWriterTest, PresentationFailuresComeBackAsReturnCodes) {
    // A handle that looks valid but names no instance the writer ever had.
    DDS_InstanceHandle_t unknown = DDS_HANDLE_NIL;
    // A made-up key hash marked as valid gets past the checks for a nil handle, so the refusal has
    // to come from the lookup of the instance.
    memset(unknown.value, 0x5A, sizeof(unknown.value));
    unknown.is_valid = DDS_BOOLEAN_TRUE;
    const prestest::ShapeType red = prestest::Shape_make("RED", 1, 2, 30);
    const prestest::ShapeType blue = prestest::Shape_make("BLUE", 3, 4, 30);

    // A case changes the QoS before the writer is created, then acts on that writer and returns
    // the code of its last call. Any earlier call is only preparation and is checked with EXPECT
    // inside the case. std::function is needed because several of the lambdas capture the samples
    // or the handle.
    struct Case {
        const char *name;
        std::function<void(DDS_DataWriterQos &)> qos;
        std::function<DDS_ReturnCode_t(DDS_DataWriter *)> act;
        DDS_ReturnCode_t expected;
    } const cases[] = {
        {"a second instance past max_instances 1",
         [](DDS_DataWriterQos &q) {
             // The initial number is lowered together with the maximum, so that it does not exceed
             // a maximum of 1.
             q.resource_limits.initial_instances = 1;
             q.resource_limits.max_instances = 1;
         },
         [&](DDS_DataWriter *w) {
             // The first write takes the only instance there is room for. RED itself could be
             // written again; it is the new key BLUE that finds no room.
             EXPECT_EQ(DDS_DataWriter_write_untyped(w, &red, &DDS_HANDLE_NIL), DDS_RETCODE_OK);
             return DDS_DataWriter_write_untyped(w, &blue, &DDS_HANDLE_NIL);
         },
         DDS_RETCODE_OUT_OF_RESOURCES},
        {"dispose by the handle of no instance", [](DDS_DataWriterQos &) {},
         [&](DDS_DataWriter *w) { return DDS_DataWriter_dispose_untyped(w, nullptr, &unknown); },
         DDS_RETCODE_BAD_PARAMETER},
        {"unregister by the handle of no instance", [](DDS_DataWriterQos &) {},
         [&](DDS_DataWriter *w) { return DDS_DataWriter_unregister_instance_untyped(w, nullptr, &unknown); },
         DDS_RETCODE_BAD_PARAMETER},
        {"write by the handle of no instance", [](DDS_DataWriterQos &) {},
         [&](DDS_DataWriter *w) { return DDS_DataWriter_write_untyped(w, &red, &unknown); },
         DDS_RETCODE_BAD_PARAMETER},
        {"the key of no instance", [](DDS_DataWriterQos &) {},
         [&](DDS_DataWriter *w) {
             prestest::ShapeType key = {};
             return DDS_DataWriter_get_key_value_untyped(w, &key, &unknown);
         },
         DDS_RETCODE_BAD_PARAMETER},
        {"batching: a second instance past max_instances 1",
         [](DDS_DataWriterQos &q) {
             q.batch.enable = DDS_BOOLEAN_TRUE;
             q.resource_limits.initial_instances = 1;
             q.resource_limits.max_instances = 1;
         },
         [&](DDS_DataWriter *w) {
             EXPECT_EQ(DDS_DataWriter_write_untyped(w, &red, &DDS_HANDLE_NIL), DDS_RETCODE_OK);
             // The refusal is returned by the write itself, although nothing has been flushed: the
             // instance is needed as soon as the sample joins the batch.
             return DDS_DataWriter_write_untyped(w, &blue, &DDS_HANDLE_NIL);
         },
         DDS_RETCODE_OUT_OF_RESOURCES},
        // The batch names no reason of its own for an unknown instance: the general one.
        {"batching: dispose by the handle of no instance",
         [](DDS_DataWriterQos &q) { q.batch.enable = DDS_BOOLEAN_TRUE; },
         [&](DDS_DataWriter *w) { return DDS_DataWriter_dispose_untyped(w, nullptr, &unknown); },
         DDS_RETCODE_ERROR},
        {"a source timestamp older than the last, by source timestamp",
         [](DDS_DataWriterQos &q) {
             // Older timestamps are refused under this destination order. The case writes at 100
             // seconds and then at 50.
             q.destination_order.kind = DDS_BY_SOURCE_TIMESTAMP_DESTINATIONORDER_QOS;
         },
         [&](DDS_DataWriter *w) {
             const DDS_Time_t later = {100, 0};
             const DDS_Time_t earlier = {50, 0};
             EXPECT_EQ(DDS_DataWriter_write_w_timestamp_untyped(w, &red, &DDS_HANDLE_NIL, &later),
                       DDS_RETCODE_OK);
             return DDS_DataWriter_write_w_timestamp_untyped(w, &red, &DDS_HANDLE_NIL, &earlier);
         },
         DDS_RETCODE_BAD_PARAMETER},
        // Batching refuses the caller's timestamp as writing without it does, whether the sample
        // would join the open batch or open the next one.
        {"batching: an older source timestamp joining the open batch",
         [](DDS_DataWriterQos &q) {
             q.destination_order.kind = DDS_BY_SOURCE_TIMESTAMP_DESTINATIONORDER_QOS;
             q.batch.enable = DDS_BOOLEAN_TRUE;
         },
         [&](DDS_DataWriter *w) {
             const DDS_Time_t later = {100, 0};
             const DDS_Time_t between = {101, 0};
             // 100.5 seconds is later than RED's own last sample at 100 but earlier than BLUE's at
             // 101. The expected refusal shows that the time is compared with the last sample in
             // the batch whatever its instance, not with the last one of the same instance.
             const DDS_Time_t earlier = {100, 500000000};
             EXPECT_EQ(DDS_DataWriter_write_w_timestamp_untyped(w, &red, &DDS_HANDLE_NIL, &later),
                       DDS_RETCODE_OK);
             EXPECT_EQ(DDS_DataWriter_write_w_timestamp_untyped(w, &blue, &DDS_HANDLE_NIL, &between),
                       DDS_RETCODE_OK);
             return DDS_DataWriter_write_w_timestamp_untyped(w, &red, &DDS_HANDLE_NIL, &earlier);
         },
         DDS_RETCODE_BAD_PARAMETER},
        {"batching: an older source timestamp opening a new batch",
         [](DDS_DataWriterQos &q) {
             q.destination_order.kind = DDS_BY_SOURCE_TIMESTAMP_DESTINATIONORDER_QOS;
             q.batch.enable = DDS_BOOLEAN_TRUE;
         },
         [&](DDS_DataWriter *w) {
             const DDS_Time_t later = {100, 0};
             const DDS_Time_t earlier = {50, 0};
             EXPECT_EQ(DDS_DataWriter_write_w_timestamp_untyped(w, &red, &DDS_HANDLE_NIL, &later),
                       DDS_RETCODE_OK);
             // The flush closes the batch that held the sample at 100 seconds. The next sample
             // starts a new batch, so the refusal of 50 seconds depends on the writer remembering
             // the last timestamp from one batch to the next.
             EXPECT_EQ(DDS_DataWriter_flush(w), DDS_RETCODE_OK);
             return DDS_DataWriter_write_w_timestamp_untyped(w, &red, &DDS_HANDLE_NIL, &earlier);
         },
         DDS_RETCODE_BAD_PARAMETER},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case works on its own copy of the fixture's QoS, so a limit of one instance or an
        // enabled batch does not carry over into the next case.
        DDS_DataWriterQos q = {};
        DDS_DataWriterQos_initialize(&q);
        ASSERT_EQ(DDS_DataWriterQos_copy(&q, &writerQos), DDS_RETCODE_OK);
        c.qos(q);
        create(&q);
        // Released before the ASSERT, which would otherwise return without doing so when the
        // writer could not be created.
        DDS_DataWriterQos_finalize(&q);
        ASSERT_NE(writer, nullptr);
        EXPECT_EQ(c.act(writer), c.expected);
        EXPECT_EQ(DDS_Publisher_delete_datawriter(publisher, writer), DDS_RETCODE_OK);
        writer = nullptr;
    }
}

// The three protocol statuses from known engine records: word i of the record holds 0x1000 + i,
// so each status word shows which record word it came from.
enum class ProtocolSource { WORDS, CONSTANT, HANDLE_FROM_GUID, HANDLE_NIL };
// One row of a table that says where a run of status words comes from. Both first and last belong
// to the run.
struct ProtocolRange {
    int32_t first;
    int32_t last;
    ProtocolSource source;
    int32_t from;  // the first record word (WORDS, HANDLE_FROM_GUID) or the value (CONSTANT)
};

void expectProtocolWords(const DDS_DataWriterProtocolStatus &status, const int32_t *record,
                         const std::vector<ProtocolRange> &ranges, const char *form) {
    int32_t next = 0;
    for (const ProtocolRange &range : ranges) {
        // Every range has to begin where the one before it ended, starting from word 0. Together
        // with the total checked after the loop, this leaves no gap and no overlap, so a word
        // forgotten in a table is itself a failure.
        ASSERT_EQ(range.first, next) << form << ": the table covers every word once";
        next = range.last + 1;
        if (range.source == ProtocolSource::HANDLE_FROM_GUID || range.source == ProtocolSource::HANDLE_NIL) {
            DDS_InstanceHandle_t handle = {};
            // The status is an array of 32-bit words, and a handle covers six of them, 73 to 78.
            // Copying the bytes out avoids reading the array through a pointer to another type.
            memcpy(&handle, &status.words[range.first], sizeof(handle));
            if (range.source == ProtocolSource::HANDLE_NIL) {
                EXPECT_TRUE(DDS_InstanceHandle_equals(&handle, &DDS_HANDLE_NIL)) << form;
                EXPECT_FALSE(handle.is_valid) << form;
                continue;
            }
            EXPECT_TRUE(handle.is_valid) << form;
            EXPECT_EQ(handle.length, 16u) << form;
            for (int32_t octet = 0; octet < 16; ++octet) {
                // The GUID is four words and the handle holds 16 octets, with the highest octet of
                // each word first. For the writer's record, word 73 is 0x1049: octet 2 is that
                // word shifted right by 8, 0x10, and octet 3 is the word unshifted, 0x49.
                const uint32_t word = static_cast<uint32_t>(record[range.from + octet / 4]);
                EXPECT_EQ(handle.value[octet], static_cast<unsigned char>(word >> (24 - 8 * (octet % 4))))
                    << form << ", handle octet " << octet;
            }
            continue;
        }
        for (int32_t word = range.first; word <= range.last; ++word) {
            // For copied words, from is an index into the record. In the reader's table, the range
            // 61 to 72 from 60 expects word 61 to hold record word 60, which is 0x103C. For a
            // constant, from is the value itself.
            const int32_t expected =
                range.source == ProtocolSource::WORDS ? record[range.from + word - range.first] : range.from;
            EXPECT_EQ(status.words[word], expected) << form << ", word " << word;
        }
    }
    EXPECT_EQ(next, DDS_DATAWRITER_PROTOCOL_STATUS_WORDS) << form;
}

TEST(DataWriterProtocolStatus, WordsComeFromTheEngineRecordsOfTheWriterAReaderAndADestination) {
    // One array of numbered words is copied into both record types, which works only while they
    // have the same size.
    static_assert(sizeof(COMMENDLocalWriterStatistics) == sizeof(COMMENDMatchedSubscriptionStatistics));
    constexpr size_t RECORD_WORDS = sizeof(COMMENDLocalWriterStatistics) / sizeof(int32_t);
    int32_t record[RECORD_WORDS];
    for (size_t i = 0; i < RECORD_WORDS; ++i) {
        record[i] = static_cast<int32_t>(0x1000 + i);
    }
    COMMENDLocalWriterStatistics writerRecord;
    COMMENDMatchedSubscriptionStatistics readerRecord;
    memcpy(&writerRecord, record, sizeof(record));
    memcpy(&readerRecord, record, sizeof(record));
    using S = ProtocolSource;
    // The writer's record maps straight through up to the GUID. Its four words, 73 to 76, become a
    // handle of six, so everything after them moves by two: status word 79 comes from record word
    // 77.
    const std::vector<ProtocolRange> writer = {
        {0, 72, S::WORDS, 0}, {73, 78, S::HANDLE_FROM_GUID, 73}, {79, 80, S::WORDS, 77}};
    // A matched reader's record has no source for status word 60, which is 0, and from there on
    // the record runs one word behind the status. The GUID is therefore read from word 72, and
    // status word 79 comes from record word 76.
    const std::vector<ProtocolRange> reader = {{0, 59, S::WORDS, 0},
                                               {60, 60, S::CONSTANT, 0},
                                               {61, 72, S::WORDS, 60},
                                               {73, 78, S::HANDLE_FROM_GUID, 72},
                                               {79, 80, S::WORDS, 76}};
    // A destination gives only some of the counters. Words 32 to 47 and 56 to 60 are 0, the
    // sequence of words from 61 on is -1, and there is no reader to name, so the handle is nil.
    // Record words 32 to 39 supply status words 48 to 55.
    const std::vector<ProtocolRange> locator = {{0, 31, S::WORDS, 0},      {32, 47, S::CONSTANT, 0},
                                                {48, 55, S::WORDS, 32},    {56, 60, S::CONSTANT, 0},
                                                {61, 72, S::CONSTANT, -1}, {73, 78, S::HANDLE_NIL, 0},
                                                {79, 80, S::CONSTANT, -1}};
    DDS_DataWriterProtocolStatus status;
    // Filled with a pattern that none of the expected values has, so a word the conversion leaves
    // untouched shows up as a mismatch. It is repeated before each conversion, or results of the
    // previous one could pass for its own.
    memset(&status, 0x5A, sizeof(status));
    DDS_DataWriterProtocolStatus_from_presentation_statusI(&status, &writerRecord);
    expectProtocolWords(status, record, writer, "writer");
    memset(&status, 0x5A, sizeof(status));
    DDS_DataWriterProtocolStatus_from_presentation_matched_statusI(&status, &readerRecord);
    expectProtocolWords(status, record, reader, "matched reader");
    memset(&status, 0x5A, sizeof(status));
    DDS_DataWriterProtocolStatus_from_presentation_locator_statusI(&status, &readerRecord);
    expectProtocolWords(status, record, locator, "locator");

    // A GUID of zeros is no reader: the handle is not valid.
    for (size_t i = 72; i < 77; ++i) {
        record[i] = 0;
    }
    // The structure is a copy of the array, so the zeroed words take effect only once it is copied
    // again.
    memcpy(&readerRecord, record, sizeof(record));
    DDS_DataWriterProtocolStatus_from_presentation_matched_statusI(&status, &readerRecord);
    DDS_InstanceHandle_t handle = {};
    memcpy(&handle, &status.words[73], sizeof(handle));
    EXPECT_FALSE(handle.is_valid);
}

// A Cyclone DDS reader of "Square" receives every sample with its values, and then the
// instance's dispose and unregister, for a reliable and a best-effort writer.
class DataWriterInteropTest : public DataWriterTest, public ::testing::WithParamInterface<bool> {
protected:
    // GTEST_SKIP returns from SetUp, and the test body is then left out, but TearDown still runs
    // and meets a null participant. The status tests below use this fixture through an alias and
    // without parameters, so GetParam must not be called here.
    void SetUp() override {
        if (getenv("VORN_IN_PRIVATE_NETNS") == nullptr) {
            GTEST_SKIP() << "needs scripts/netns";
        }
        if (disctest::ShapePeer_path().empty()) {
            GTEST_SKIP() << "the Cyclone DDS peer was not built";
        }
        DataWriterTest::SetUp();
    }
};

// Writes samples of an instance of their own (PURPLE, x counting) until the peer's reader took one
// and, for a reliable writer, acknowledged it (disctest::ShapePeer_syncWith says why).
bool DataWriterInteropTest_syncWithPeer(DDS_DataWriter *writer, disctest::ShapePeerProcess &peer,
                                        bool reliable) {
    // 20 milliseconds: a short wait, so that a missing acknowledgement soon gives way to another
    // attempt with a fresh sample and does not use up the whole bound.
    const DDS_Duration_t briefly = {0, 20000000};
    int n = 0;
    return disctest::ShapePeer_syncWith(
        peer, [](const std::string &line) { return line.rfind("sample PURPLE ", 0) == 0; },
        [&] {
            // The colour is the key, so these samples have an instance of their own. However many
            // are needed, they do not add to the BLUE lines that the test counts afterwards.
            prestest::ShapeType sync = prestest::Shape_make("PURPLE", n++, 0, 1);
            return DDS_DataWriter_write_untyped(writer, &sync, &DDS_HANDLE_NIL) == DDS_RETCODE_OK;
        },
        reliable ? std::function<bool()>([&] {
            return DDS_DataWriter_wait_for_acknowledgments(writer, &briefly) == DDS_RETCODE_OK;
        })
                 : nullptr,
        BOUND);
}

TEST_P(DataWriterInteropTest, ACycloneReaderGetsEverySampleAndTheInstanceStates) {
    const bool reliable = GetParam();
    constexpr int SAMPLES = 5;
    disctest::ShapePeerProcess peer;
    // The reader is up and has printed its ready line before the writer exists, so its later
    // "matched 1" line is about the writer made here.
    ASSERT_TRUE(peer.start({"sub", reliable ? "-r" : "-b", "-d", "0", "-k", "10"}));
    ASSERT_FALSE(
        peer.waitForLine([](const std::string &line) { return line.rfind("ready", 0) == 0; }, BOUND).empty());
    writerQos.reliability.kind = reliable ? DDS_RELIABLE_RELIABILITY_QOS : DDS_BEST_EFFORT_RELIABILITY_QOS;
    // Deeper than the five BLUE samples, so a keep-last history does not push out one that the
    // reader still has to receive.
    writerQos.history.depth = 10;
    // The sync below waits for an acknowledgement, sent in answer to a heartbeat.
    writerQos.protocol.rtps_reliable_writer.heartbeat_period = {0, 100000000};
    writerQos.protocol.rtps_reliable_writer.fast_heartbeat_period = {0, 100000000};
    writerQos.protocol.rtps_reliable_writer.late_joiner_heartbeat_period = {0, 100000000};
    // Unregistering then reaches the reader as such, not as a dispose first.
    writerQos.writer_data_lifecycle.autodispose_unregistered_instances = DDS_BOOLEAN_FALSE;
    ASSERT_NE(create(&writerQos), nullptr);
    ASSERT_FALSE(peer.waitForLine([](const std::string &line) { return line == "matched 1"; }, BOUND).empty())
        << peer.transcript();
    // Our writer sees the reader too.
    DDS_PublicationMatchedStatus matched = {};
    const auto end = std::chrono::steady_clock::now() + BOUND;
    while (matched.current_count < 1 && std::chrono::steady_clock::now() < end) {
        ASSERT_EQ(DDS_DataWriter_get_publication_matched_status(writer, &matched), DDS_RETCODE_OK);
    }
    EXPECT_EQ(matched.current_count, 1);
    // A match seen on both sides comes first and then a sample that got through. Only after that
    // do the samples that must arrive without a gap begin.
    ASSERT_TRUE(DataWriterInteropTest_syncWithPeer(writer, peer, reliable)) << peer.transcript();
    for (int i = 0; i < SAMPLES; ++i) {
        prestest::ShapeType shape = prestest::Shape_make("BLUE", 10 * i, 20 * i, 30);
        ASSERT_EQ(DDS_DataWriter_write_untyped(writer, &shape, &DDS_HANDLE_NIL), DDS_RETCODE_OK);
        if (!reliable) {
            // Best effort loses nothing on loopback when the reader keeps up: wait for each.
            const std::string expected =
                "sample BLUE " + std::to_string(10 * i) + " " + std::to_string(20 * i) + " 30";
            ASSERT_FALSE(
                peer.waitForLine([&](const std::string &line) { return line == expected; }, BOUND).empty())
                << peer.transcript();
        }
    }
    if (reliable) {
        // Ten seconds at most. The dispose that follows is then written after the reader has
        // acknowledged all five samples.
        const DDS_Duration_t wait = {10, 0};
        EXPECT_EQ(DDS_DataWriter_wait_for_acknowledgments(writer, &wait), DDS_RETCODE_OK);
    }
    // Only the key identifies the instance to dispose, so the zeros in the other fields need not
    // match any sample that was written.
    prestest::ShapeType shape = prestest::Shape_make("BLUE", 0, 0, 30);
    ASSERT_EQ(DDS_DataWriter_dispose_untyped(writer, &shape, &DDS_HANDLE_NIL), DDS_RETCODE_OK);
    ASSERT_FALSE(
        peer.waitForLine([](const std::string &line) { return line == "disposed BLUE"; }, BOUND).empty())
        << peer.transcript();
    prestest::ShapeType green = prestest::Shape_make("GREEN", 5, 6, 7);
    // A second instance shows the way through a registered handle: register, write with the
    // handle, unregister with it. Waiting for the sample's line in between makes sure that the
    // reader knows GREEN before the unregister arrives.
    DDS_InstanceHandle_t handle = DDS_DataWriter_register_instance_untyped(writer, &green);
    ASSERT_TRUE(handle.is_valid);
    ASSERT_EQ(DDS_DataWriter_write_untyped(writer, &green, &handle), DDS_RETCODE_OK);
    ASSERT_FALSE(
        peer.waitForLine([](const std::string &line) { return line == "sample GREEN 5 6 7"; }, BOUND).empty())
        << peer.transcript();
    ASSERT_EQ(DDS_DataWriter_unregister_instance_untyped(writer, &green, &handle), DDS_RETCODE_OK);
    ASSERT_FALSE(
        peer.waitForLine([](const std::string &line) { return line == "unregistered GREEN"; }, BOUND).empty())
        << peer.transcript();
    std::vector<std::string> samples = peer.linesStartingWith("sample BLUE");
    // The exact number matters as much as the values: a sample delivered twice would fail here,
    // and so would one that was lost. The loop then checks the order, where i = 2 is "sample BLUE
    // 20 40 30".
    ASSERT_EQ(samples.size(), static_cast<size_t>(SAMPLES)) << peer.transcript();
    for (int i = 0; i < SAMPLES; ++i) {
        EXPECT_EQ(samples[i], "sample BLUE " + std::to_string(10 * i) + " " + std::to_string(20 * i) + " 30");
    }
    // The reader goes: the writer's matched count follows.
    ASSERT_TRUE(peer.killAtOnce());
}

// Bool() gives false and true: the best-effort writer and the reliable one.
INSTANTIATE_TEST_SUITE_P(ReliableAndBestEffort, DataWriterInteropTest, ::testing::Bool());

// Polls a status until it holds, within BOUND.
bool eventually(const std::function<bool()> &holds) {
    // The condition is tried before the clock is looked at, so it is tested at least once and
    // again after every pause of 10 milliseconds. It may run many times, so a condition that reads
    // a status must bear being repeated; those interested in the change counters use the _ex
    // getters with DDS_BOOLEAN_FALSE.
    const auto end = std::chrono::steady_clock::now() + BOUND;
    while (!holds()) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

int64_t protocolCounter(const DDS_DataWriterProtocolStatus &status, int32_t word) {
    // A counter is 64 bits wide and takes two neighbouring words of the status, word and word + 1.
    // Copying the bytes avoids relying on the alignment of the array.
    int64_t value = 0;
    memcpy(&value, &status.words[word], sizeof(value));
    return value;
}

using DataWriterStatusTest = DataWriterInteropTest;

bool startReader(disctest::ShapePeerProcess &peer, const std::vector<std::string> &arguments,
                 std::string *ready) {
    // False means either that the process did not start or that it printed no ready line in time.
    // The line is handed back through ready because it also carries the reader's GUID prefix.
    if (!peer.start(arguments)) {
        return false;
    }
    *ready = peer.waitForLine([](const std::string &line) { return line.rfind("ready", 0) == 0; }, BOUND);
    return !ready->empty();
}

// Waits until the reader `peer` and `writer` have matched on both sides, then stops the reader so
// that it acknowledges nothing until it gets SIGCONT.
void matchThenFreeze(disctest::ShapePeerProcess &peer, DDS_DataWriter *writer) {
    // The reader must have finished its side of the match before it is stopped, since a stopped
    // process cannot complete it. The assertions return only from this helper, so callers wrap it
    // in ASSERT_NO_FATAL_FAILURE.
    ASSERT_FALSE(peer.waitForLine([](const std::string &line) { return line == "matched 1"; }, BOUND).empty())
        << peer.transcript();
    DDS_PublicationMatchedStatus matched = {};
    ASSERT_TRUE(eventually([&] {
        return DDS_DataWriter_get_publication_matched_status(writer, &matched) == DDS_RETCODE_OK &&
               matched.current_count == 1;
    }));
    // SIGSTOP cannot be caught or ignored. The process stays in existence with its sockets open,
    // so to the writer it is a matched reader that has gone silent, not one that has left.
    ASSERT_TRUE(peer.signal(SIGSTOP));
}

// A reliable, transient-local Cyclone reader as our writer's user sees it: matched, its
// announced data and locators, the protocol counters, the cache status, deadlines and
// liveliness missed while nothing is written, and the match dropping when the reader goes.
TEST_F(DataWriterStatusTest, AReliableCycloneReaderAsTheWritersStatusesShowIt) {
    disctest::ShapePeerProcess peer;
    std::string ready;
    // The reader leaves after a fourth sample, written once its statuses have been read: leaving
    // after the third, it could be gone before they are.
    ASSERT_TRUE(startReader(peer, {"sub", "-r", "-t", "-d", "0", "-k", "10", "-n", "4"}, &ready));
    writerQos.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
    writerQos.durability.kind = DDS_TRANSIENT_LOCAL_DURABILITY_QOS;
    writerQos.history.depth = 10;
    // The deadline of 100 milliseconds and the lease of 200 are short so that silence soon counts
    // as a miss. Liveliness is manual by topic, so only writing or asserting on this writer keeps
    // it alive; the participant's own traffic does not.
    writerQos.deadline.period = {0, 100000000};
    writerQos.liveliness.kind = DDS_MANUAL_BY_TOPIC_LIVELINESS_QOS;
    writerQos.liveliness.lease_duration = {0, 200000000};
    ASSERT_NE(create(&writerQos), nullptr);
    DDS_PublicationMatchedStatus matched = {};
    ASSERT_TRUE(eventually([&] {
        // The _ex getter with DDS_BOOLEAN_FALSE looks at the status without resetting its change
        // counters, which the plain getter does.
        return DDS_DataWriter_get_publication_matched_status_ex(writer, &matched, DDS_BOOLEAN_FALSE) ==
                   DDS_RETCODE_OK &&
               matched.current_count == 1;
    }));
    EXPECT_EQ(matched.total_count, 1);
    EXPECT_EQ(matched.current_count_peak, 1);

    DDS_InstanceHandleSeq handles = DDS_SEQUENCE_INITIALIZER;
    ASSERT_EQ(DDS_DataWriter_get_matched_subscriptions(writer, &handles), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_InstanceHandleSeq_get_length(&handles), 1);
    const DDS_InstanceHandle_t reader = DDS_InstanceHandleSeq_get(&handles, 0);
    // The same reader is found in two ways, in the list of matches and in the matched status, and
    // must have the same handle in both. The handle is a copy, so it outlives the sequence
    // finalised below.
    EXPECT_TRUE(DDS_InstanceHandle_equals(&reader, &matched.last_subscription_handle));
    DDS_InstanceHandleSeq_finalize(&handles);

    // What the reader announced.
    DDS_SubscriptionBuiltinTopicData data;
    DDS_SubscriptionBuiltinTopicData_initialize(&data);
    ASSERT_EQ(DDS_DataWriter_get_matched_subscription_data(writer, &data, &reader), DDS_RETCODE_OK);
    EXPECT_STREQ(data.topic_name, "Square");
    EXPECT_STREQ(data.type_name, "ShapeType");
    EXPECT_EQ(data.reliability.kind, DDS_RELIABLE_RELIABILITY_QOS);
    EXPECT_EQ(data.durability.kind, DDS_TRANSIENT_LOCAL_DURABILITY_QOS);
    // The prefix is taken from the line the peer printed about itself, so the key our side
    // discovered is compared with what the reader says and not with another value of our own.
    const MIGGuidPrefix prefix = disctest::ShapePeer_prefixOf(ready);
    EXPECT_EQ(data.key.value[0], prefix.hostId);
    EXPECT_EQ(data.key.value[1], prefix.appId);
    EXPECT_EQ(data.key.value[2], prefix.instanceId);
    EXPECT_EQ(data.participant_key.value[2], prefix.instanceId);
    // 0x1C1 is the entity id that RTPS gives to every participant.
    EXPECT_EQ(data.participant_key.value[3], 0x1C1u);
    EXPECT_EQ(data.subscriber_key.value[0], prefix.hostId);
    // 0x01 0x10 is the vendor id under which Cyclone DDS announces itself.
    EXPECT_EQ(data.vendor_id.vendorId[0], 0x01);
    EXPECT_EQ(data.vendor_id.vendorId[1], 0x10);
    DDS_SubscriptionBuiltinTopicData_finalize(&data);
    DDS_InstanceHandle_t notMatched = reader;
    // One bit turned over in the last octet gives a handle that is still marked valid but belongs
    // to no matched reader. That is PRECONDITION_NOT_MET, while the nil handle below is a bad
    // argument.
    notMatched.value[15] ^= 0x40;
    DDS_SubscriptionBuiltinTopicData other;
    DDS_SubscriptionBuiltinTopicData_initialize(&other);
    EXPECT_EQ(DDS_DataWriter_get_matched_subscription_data(writer, &other, &notMatched),
              DDS_RETCODE_PRECONDITION_NOT_MET);
    EXPECT_EQ(DDS_DataWriter_get_matched_subscription_data(writer, &other, &DDS_HANDLE_NIL),
              DDS_RETCODE_BAD_PARAMETER);
    DDS_SubscriptionBuiltinTopicData_finalize(&other);

    DDS_LocatorSeq locators = DDS_SEQUENCE_INITIALIZER;
    ASSERT_EQ(DDS_DataWriter_get_matched_subscription_locators(writer, &locators), DDS_RETCODE_OK);
    ASSERT_GE(DDS_LocatorSeq_get_length(&locators), 1);
    // Copied out of the sequence, because it is the key for the status by locator further down.
    const DDS_Locator_t destination = *DDS_LocatorSeq_get_reference(&locators, 0);
    EXPECT_EQ(destination.kind, 1);  // UDPv4
    EXPECT_NE(destination.port, 0u);

    for (int i = 0; i < 3; ++i) {
        prestest::ShapeType shape = prestest::Shape_make("RED", i, i, 30);
        ASSERT_EQ(DDS_DataWriter_write_untyped(writer, &shape, &DDS_HANDLE_NIL), DDS_RETCODE_OK);
    }
    const DDS_Duration_t wait = {10, 0};
    // The counters and the cache status below are read only after the acknowledgements are in.
    // Before that, the number of unacknowledged samples would depend on timing.
    EXPECT_EQ(DDS_DataWriter_wait_for_acknowledgments(writer, &wait), DDS_RETCODE_OK);

    // Pushed samples: the writer's, the reader's and its locator's first counter.
    DDS_DataWriterProtocolStatus protocol = {};
    ASSERT_EQ(DDS_DataWriter_get_datawriter_protocol_status(writer, &protocol), DDS_RETCODE_OK);
    // At least 3 and not exactly 3, as the check does not count on each sample having been pushed
    // only once.
    EXPECT_GE(protocolCounter(protocol, 0), 3);
    ASSERT_EQ(DDS_DataWriter_get_matched_subscription_datawriter_protocol_status(writer, &protocol, &reader),
              DDS_RETCODE_OK);
    EXPECT_GE(protocolCounter(protocol, 0), 3);
    EXPECT_EQ(protocol.words[60], 0);
    EXPECT_EQ(DDS_DataWriter_get_matched_subscription_datawriter_protocol_status(writer, &protocol,
                                                                                 &DDS_HANDLE_NIL),
              DDS_RETCODE_BAD_PARAMETER);
    // The previous call filled the structure, so it is overwritten with a pattern first. The zeros
    // and the -1 values expected below can then only come from this call.
    memset(&protocol, 0x5A, sizeof(protocol));
    ASSERT_EQ(DDS_DataWriter_get_matched_subscription_datawriter_protocol_status_by_locator(writer, &protocol,
                                                                                            &destination),
              DDS_RETCODE_OK);
    // Covers the two runs that have no source for a locator, 32 to 47 and 56 to 60. Words 48 to 55
    // between them hold real counters and are left out.
    for (int32_t word = 32; word <= 60; ++word) {
        if (word < 48 || word > 55) {
            EXPECT_EQ(protocol.words[word], 0) << word;
        }
    }
    for (int32_t word : {61, 66, 72, 79, 80}) {
        EXPECT_EQ(protocol.words[word], -1) << word;
    }
    DDS_InstanceHandle_t handle = {};
    memcpy(&handle, &protocol.words[73], sizeof(handle));
    EXPECT_FALSE(handle.is_valid);
    EXPECT_EQ(DDS_DataWriter_get_matched_subscription_datawriter_protocol_status_by_locator(writer, &protocol,
                                                                                            nullptr),
              DDS_RETCODE_BAD_PARAMETER);
    DDS_LocatorSeq_finalize(&locators);

    // Every sample acknowledged: the cache went empty after holding them.
    DDS_ReliableWriterCacheChangedStatus cache = {};
    ASSERT_EQ(DDS_DataWriter_get_reliable_writer_cache_changed_status(writer, &cache), DDS_RETCODE_OK);
    EXPECT_EQ(cache.unacknowledged_sample_count, 0);
    // The current count is back to 0 while the peak remembers that samples were waiting. The two
    // together show that the cache filled and emptied, and not that it was never used.
    EXPECT_GE(cache.unacknowledged_sample_count_peak, 1);
    EXPECT_GE(cache.empty_reliable_writer_cache.total_count, 1);

    // Nothing written nor asserted: deadlines pass and liveliness is lost, counted as they come.
    DDS_OfferedDeadlineMissedStatus deadline = {};
    ASSERT_TRUE(eventually([&] {
        return DDS_DataWriter_get_offered_deadline_missed_status_ex(writer, &deadline, DDS_BOOLEAN_FALSE) ==
                   DDS_RETCODE_OK &&
               deadline.total_count >= 2;
    }));
    // None of the polls reset the change counter, so it still equals the total.
    EXPECT_EQ(deadline.total_count_change, deadline.total_count);
    EXPECT_TRUE(deadline.last_instance_handle.is_valid);
    // The plain getter resets the change counter. The next read may already see a new miss, as the
    // deadline goes on passing every 100 milliseconds, so the change is only required to be
    // smaller than the total and not to be 0.
    ASSERT_EQ(DDS_DataWriter_get_offered_deadline_missed_status(writer, &deadline), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_DataWriter_get_offered_deadline_missed_status_ex(writer, &deadline, DDS_BOOLEAN_FALSE),
              DDS_RETCODE_OK);
    EXPECT_LT(deadline.total_count_change, deadline.total_count);
    DDS_LivelinessLostStatus lost = {};
    ASSERT_TRUE(eventually([&] {
        return DDS_DataWriter_get_liveliness_lost_status_ex(writer, &lost, DDS_BOOLEAN_FALSE) ==
                   DDS_RETCODE_OK &&
               lost.total_count >= 1;
    }));
    EXPECT_EQ(lost.total_count_change, lost.total_count);
    // The first plain read takes the change and the second finds 0. An exact 0 can be asked for
    // here, unlike with the deadline, because liveliness that is already lost is not lost again
    // until the writer has been active.
    ASSERT_EQ(DDS_DataWriter_get_liveliness_lost_status(writer, &lost), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_DataWriter_get_liveliness_lost_status(writer, &lost), DDS_RETCODE_OK);
    EXPECT_EQ(lost.total_count_change, 0);

    // The reader leaves after its fourth sample: the match drops.
    prestest::ShapeType last = prestest::Shape_make("RED", 3, 3, 30);
    ASSERT_EQ(DDS_DataWriter_write_untyped(writer, &last, &DDS_HANDLE_NIL), DDS_RETCODE_OK);
    EXPECT_EQ(peer.waitForExit(BOUND), 0) << peer.transcript();
    ASSERT_TRUE(eventually([&] {
        return DDS_DataWriter_get_publication_matched_status(writer, &matched) == DDS_RETCODE_OK &&
               matched.current_count == 0;
    }));
    // The total counts every match there has been and does not go down when the reader leaves;
    // only the current count does.
    EXPECT_EQ(matched.total_count, 1);
    EXPECT_EQ(matched.current_count_peak, 1);
    handles = DDS_SEQUENCE_INITIALIZER;
    ASSERT_EQ(DDS_DataWriter_get_matched_subscriptions(writer, &handles), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_InstanceHandleSeq_get_length(&handles), 0);
    DDS_InstanceHandleSeq_finalize(&handles);
}

// A best-effort writer offers less than a reliable Cyclone reader requests.
TEST_F(DataWriterStatusTest, ABestEffortWriterIsIncompatibleWithAReliableCycloneReader) {
    disctest::ShapePeerProcess peer;
    std::string ready;
    ASSERT_TRUE(startReader(peer, {"sub", "-r", "-d", "0"}, &ready));
    writerQos.reliability.kind = DDS_BEST_EFFORT_RELIABILITY_QOS;
    // Creation succeeds in spite of the mismatch. Reliability offered and requested are compared
    // only when the two sides discover each other, so the status has to be polled.
    ASSERT_NE(create(&writerQos), nullptr);
    DDS_OfferedIncompatibleQosStatus incompatible = {};
    // The status owns a sequence that the getter fills, so it is initialised before the first call
    // and finalised through the status's own function afterwards.
    DDS_QosPolicyCountSeq_initialize(&incompatible.policies);
    ASSERT_TRUE(eventually([&] {
        // Repeated reading does no harm here, since the condition looks at the total and not at
        // the change counter. Exactly 1 means that the one reader is counted once, however often
        // it is seen.
        return DDS_DataWriter_get_offered_incompatible_qos_status(writer, &incompatible) == DDS_RETCODE_OK &&
               incompatible.total_count == 1;
    }));
    EXPECT_EQ(incompatible.last_policy_id, DDS_RELIABILITY_QOS_POLICY_ID);
    ASSERT_EQ(DDS_QosPolicyCountSeq_get_length(&incompatible.policies), 1);
    const DDS_QosPolicyCount count = DDS_QosPolicyCountSeq_get(&incompatible.policies, 0);
    EXPECT_EQ(count.policy_id, DDS_RELIABILITY_QOS_POLICY_ID);
    EXPECT_EQ(count.count, 1);
    EXPECT_EQ(DDS_OfferedIncompatibleQosStatus_finalize(&incompatible), DDS_RETCODE_OK);
    DDS_PublicationMatchedStatus matched = {};
    ASSERT_EQ(DDS_DataWriter_get_publication_matched_status(writer, &matched), DDS_RETCODE_OK);
    // The total, not just the current count, is 0: the reader was never matched, not even for a
    // moment before the mismatch was noticed.
    EXPECT_EQ(matched.total_count, 0);
}

// A reliable reader that stops answering: the writer's wait for acknowledgments times out.
TEST_F(DataWriterStatusTest, WaitingForAFrozenReadersAcknowledgmentsTimesOut) {
    disctest::ShapePeerProcess peer;
    std::string ready;
    ASSERT_TRUE(startReader(peer, {"sub", "-r", "-d", "0", "-k", "10"}, &ready));
    writerQos.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
    writerQos.history.depth = 10;
    // The reader, let go, acknowledges when next asked: soon.
    writerQos.protocol.rtps_reliable_writer.heartbeat_period = {0, 100000000};
    writerQos.protocol.rtps_reliable_writer.fast_heartbeat_period = {0, 100000000};
    writerQos.protocol.rtps_reliable_writer.late_joiner_heartbeat_period = {0, 100000000};
    ASSERT_NE(create(&writerQos), nullptr);
    ASSERT_NO_FATAL_FAILURE(matchThenFreeze(peer, writer));
    prestest::ShapeType shape = prestest::Shape_make("RED", 1, 2, 30);
    ASSERT_EQ(DDS_DataWriter_write_untyped(writer, &shape, &DDS_HANDLE_NIL), DDS_RETCODE_OK);
    // 300 milliseconds cover several heartbeat periods of 100, so the wait runs out although the
    // reader has been asked more than once.
    const DDS_Duration_t wait = {0, 300000000};
    EXPECT_EQ(DDS_DataWriter_wait_for_acknowledgments(writer, &wait), DDS_RETCODE_TIMEOUT);
    DDS_ReliableWriterCacheChangedStatus cache = {};
    ASSERT_EQ(DDS_DataWriter_get_reliable_writer_cache_changed_status(writer, &cache), DDS_RETCODE_OK);
    // The wait that timed out did not give the sample up: it is still held as unacknowledged, and
    // that is what lets the second wait succeed once the reader runs again.
    EXPECT_EQ(cache.unacknowledged_sample_count, 1);
    // Let go, it acknowledges.
    ASSERT_TRUE(peer.signal(SIGCONT));
    const DDS_Duration_t longer = {10, 0};
    EXPECT_EQ(DDS_DataWriter_wait_for_acknowledgments(writer, &longer), DDS_RETCODE_OK);
}

// A keep-all history full of samples a frozen reliable reader has not acknowledged: with
// max_blocking_time 0, write, dispose and unregister give up at once with TIMEOUT.
TEST_F(DataWriterStatusTest, AHistoryFullOfUnacknowledgedSamplesTimesTheWriteFamilyOut) {
    disctest::ShapePeerProcess peer;
    std::string ready;
    ASSERT_TRUE(startReader(peer, {"sub", "-r", "-d", "0", "-k", "10"}, &ready));
    writerQos.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
    // A full history normally makes a write wait for room up to this time. With 0 it returns at
    // once, so the three refusals below do not add any waiting.
    writerQos.reliability.max_blocking_time = {0, 0};
    writerQos.history.kind = DDS_KEEP_ALL_HISTORY_QOS;
    writerQos.resource_limits.initial_samples = 2;
    // Keep-all may not drop an unacknowledged sample to make room, so with a maximum of 2 the
    // history is full after two writes. The watermarks and the heartbeat count below are lowered
    // to fit a history this small.
    writerQos.resource_limits.max_samples = 2;
    writerQos.resource_limits.max_samples_per_instance = 2;
    writerQos.protocol.rtps_reliable_writer.low_watermark = 0;
    writerQos.protocol.rtps_reliable_writer.high_watermark = 1;
    writerQos.protocol.rtps_reliable_writer.heartbeats_per_max_samples = 1;
    ASSERT_NE(create(&writerQos), nullptr);
    ASSERT_NO_FATAL_FAILURE(matchThenFreeze(peer, writer));
    const prestest::ShapeType red = prestest::Shape_make("RED", 1, 2, 30);
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(DDS_DataWriter_write_untyped(writer, &red, &DDS_HANDLE_NIL), DDS_RETCODE_OK) << i;
    }
    // The calls are made while the table is being built, in the order of its rows. Dispose and
    // unregister need a place in the history just as a write does, so all three meet the same full
    // history.
    struct Case {
        const char *name;
        DDS_ReturnCode_t got;
    } const cases[] = {
        {"write", DDS_DataWriter_write_untyped(writer, &red, &DDS_HANDLE_NIL)},
        {"dispose", DDS_DataWriter_dispose_untyped(writer, &red, &DDS_HANDLE_NIL)},
        {"unregister", DDS_DataWriter_unregister_instance_untyped(writer, &red, &DDS_HANDLE_NIL)},
    };
    // What the frozen reader printed shows whether it took anything (it should not have).
    for (const Case &c : cases) {
        EXPECT_EQ(c.got, DDS_RETCODE_TIMEOUT) << c.name << "\n" << peer.transcript();
    }
    // A stopped process acts on nothing but SIGCONT and SIGKILL, so the reader is set running
    // again before the test ends.
    ASSERT_TRUE(peer.signal(SIGCONT));
}

// Three matched Cyclone readers: an owned sequence grows to them, a loaned one of maximum 2
// takes two and says it is out of room.
TEST_F(DataWriterStatusTest, MatchedSequencesOwnedGrowLoanedRunOut) {
    std::unique_ptr<disctest::ShapePeerProcess> peers[3];
    std::string ready;
    for (auto &peer : peers) {
        peer = std::make_unique<disctest::ShapePeerProcess>();
        ASSERT_TRUE(startReader(*peer, {"sub", "-r", "-d", "0"}, &ready));
    }
    ASSERT_NE(create(&writerQos), nullptr);
    DDS_PublicationMatchedStatus matched = {};
    ASSERT_TRUE(eventually([&] {
        return DDS_DataWriter_get_publication_matched_status(writer, &matched) == DDS_RETCODE_OK &&
               matched.current_count == 3;
    }));
    DDS_InstanceHandleSeq owned = DDS_SEQUENCE_INITIALIZER;
    // Room for 1 while three handles are expected makes the sequence grow, which it may do because
    // it owns its memory.
    ASSERT_TRUE(DDS_InstanceHandleSeq_set_maximum(&owned, 1));
    EXPECT_EQ(DDS_DataWriter_get_matched_subscriptions(writer, &owned), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_InstanceHandleSeq_get_length(&owned), 3);
    EXPECT_GE(DDS_InstanceHandleSeq_get_maximum(&owned), 3);
    DDS_InstanceHandleSeq_finalize(&owned);

    DDS_InstanceHandle_t buffer[2] = {};
    DDS_InstanceHandleSeq loaned = DDS_SEQUENCE_INITIALIZER;
    // Length 0 and maximum 2 over a buffer on the stack. A loaned sequence cannot replace its
    // memory, so of three matched readers two are stored and the call reports OUT_OF_RESOURCES.
    ASSERT_TRUE(DDS_InstanceHandleSeq_loan_contiguous(&loaned, buffer, 0, 2));
    LogCapture log(&QAVLog_g_maskDds);
    EXPECT_EQ(DDS_DataWriter_get_matched_subscriptions(writer, &loaned), DDS_RETCODE_OUT_OF_RESOURCES);
    EXPECT_EQ(DDS_InstanceHandleSeq_get_length(&loaned), 2);
    EXPECT_TRUE(buffer[0].is_valid && buffer[1].is_valid);
    EXPECT_NE(log.text().find("sequence out of space"), std::string::npos) << log.text();
    // The loan is ended before the sequence is finalised, because the buffer belongs to this
    // function and is not the sequence's to release.
    EXPECT_TRUE(DDS_InstanceHandleSeq_unloan(&loaned));
    DDS_InstanceHandleSeq_finalize(&loaned);

    // Each reader's data is its own.
    DDS_InstanceHandleSeq all = DDS_SEQUENCE_INITIALIZER;
    ASSERT_EQ(DDS_DataWriter_get_matched_subscriptions(writer, &all), DDS_RETCODE_OK);
    for (DDS_Long i = 0; i < DDS_InstanceHandleSeq_get_length(&all); ++i) {
        DDS_SubscriptionBuiltinTopicData data;
        DDS_SubscriptionBuiltinTopicData_initialize(&data);
        const DDS_InstanceHandle_t handle = DDS_InstanceHandleSeq_get(&all, i);
        EXPECT_EQ(DDS_DataWriter_get_matched_subscription_data(writer, &data, &handle), DDS_RETCODE_OK);
        EXPECT_STREQ(data.topic_name, "Square");
        DDS_SubscriptionBuiltinTopicData_finalize(&data);
    }
    DDS_InstanceHandleSeq_finalize(&all);
}

}  // namespace
