// A participant's QoS changes, its lists and lookups of its own entities, and what it discovers
// of other participants (listing, reading, ignoring), over participants of a factory of the
// test's own. Needs scripts/netns: the participants discover each other over loopback.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "dds_c/dds_builtin_publication.h"
#include "dds_c/dds_builtin_subscription.h"
#include "dds_c/dds_builtin_types.h"
#include "dds_c/dds_data_reader.h"
#include "dds_c/dds_data_writer.h"
#include "dds_c/dds_domain_participant.h"
#include "dds_c/dds_domain_participant_factory.h"
#include "dds_c/dds_monitoring.h"
#include "dds_c/dds_participant_default_qos.h"
#include "dds_c/dds_property.h"
#include "dds_c/dds_publisher.h"
#include "dds_c/dds_qos_profiles.h"
#include "dds_c/dds_sample_info_seq.h"
#include "dds_c/dds_string.h"
#include "dds_c/dds_string_seq.h"
#include "dds_c/dds_subscriber.h"
#include "dds_c/dds_topic.h"
#include "dds_c/entity/entity_impl.h"
#include "dds_c/entity/topic_impl.h"
#include "dds_c/participant/participant_accessors.h"
#include "dds_c/participant/participant_factory_internal.h"
#include "dds_c/participant/participant_globals.h"
#include "dds_c/participant/participant_impl.h"
#include "dds_c/participant/participant_lookup.h"
#include "dds_c/tests/own_factory_fixture.h"
#include "dds_c/tests/participant_layers_fixture.h"
#include "dds_c/tests/support/eventually.h"
#include "disc/tests/support/shape_peer_process.h"
#include "platform/osapi/library.h"
#include "platform/tests/log_capture.h"
#include "pres/participant/participant.h"
#include "pres/tests/ps_shape_type.h"

namespace {

using ddstest::eventually;

// Each participant a test makes through create() goes into made, and TearDown empties and deletes
// what is still listed there. A test that deletes a participant itself must also take it out of
// made, or TearDown would use a dead pointer. The inherited qos is the one create() passes on, so
// a change to it reaches the participants created afterwards, not those already made.
class ParticipantPeripheryTest : public ddstest::OwnFactoryTest {
protected:
    // A skip here keeps the test body from running, but googletest still calls TearDown. TearDown
    // therefore has to cope with a factory that was not started and an empty made.
    void SetUp() override {
        if (!ddstest::ParticipantLayers_inPrivateNetns()) {
            GTEST_SKIP() << "needs scripts/netns";
        }
        // A fatal assertion inside a helper returns from that helper alone. The wrapper makes
        // SetUp return as well, so that useLoopback() is not called on a factory that failed to
        // start.
        ASSERT_NO_FATAL_FAILURE(startFactory());
        ASSERT_NO_FATAL_FAILURE(useLoopback());
        // Short announcement periods find peers fast.
        qos.discovery_config.participant_liveliness_assert_period = {1, 0};
    }
    void TearDown() override {
        // Participants go in the reverse of the order they were made. Their contained entities
        // have to go first, because DDS refuses to delete a participant that still contains any.
        // The checks are EXPECT rather than ASSERT, so one failure does not keep the remaining
        // participants or the factory from being finished.
        for (auto it = made.rbegin(); it != made.rend(); ++it) {
            EXPECT_EQ(DDS_DomainParticipant_delete_contained_entities(*it), DDS_RETCODE_OK);
            EXPECT_EQ(DDS_DomainParticipantFactory_delete_participant(factory, *it), DDS_RETCODE_OK);
        }
        finishFactory();
    }
    // Makes a participant disabled and then enables it as a separate step, which lets a test ask
    // for one that stays disabled. Returns null both when creation fails and when enabling fails,
    // so a caller checks one thing.
    DDS_DomainParticipant *create(bool enable = true) {
        DDS_DomainParticipant *p = DDS_DomainParticipantFactory_create_participant_disabledI(
            factory, nullptr, 0, &qos, nullptr, 0, nullptr, nullptr, nullptr, nullptr, DDS_BOOLEAN_TRUE,
            DDS_BOOLEAN_TRUE);
        if (p != nullptr) {
            // Recorded before the enabling is tried: if that fails the caller gets null and has no
            // pointer left to delete, but TearDown still finds the participant here.
            made.push_back(p);
            if (enable && DDS_Entity_enable(DDS_DomainParticipant_as_entity(p)) != DDS_RETCODE_OK) {
                return nullptr;
            }
        }
        return p;
    }
    // Builds the instance handle under which other participants list p, from p's own built-in
    // topic key. The four key words are written most significant octet first, whatever the host's
    // byte order: a word 0x01020304 becomes the octets 01 02 03 04. This lets knows() and
    // remoteUserData() name a participant without waiting for it to be discovered.
    static DDS_InstanceHandle_t handleOf(DDS_DomainParticipant *p) {
        DDS_BuiltinTopicKey_t key;
        EXPECT_EQ(DDS_DomainParticipant_get_builtin_topic_key(p, &key), DDS_RETCODE_OK);
        DDS_InstanceHandle_t handle = {};
        for (int i = 0; i < 4; ++i) {
            for (int b = 0; b < 4; ++b) {
                // The shift runs 24, 16, 8, 0 as b goes from 0 to 3, and 4 * i + b places word i
                // in octets 4i to 4i + 3, filling all 16.
                handle.value[4 * i + b] = static_cast<unsigned char>(key.value[i] >> (24 - 8 * b));
            }
        }
        handle.length = 16;
        handle.is_valid = 1;
        return handle;
    }
    // Copies the handles out so that the sequence can be finalized before returning. A failed call
    // gives an empty vector, just as a participant that has discovered nobody does; a test that
    // cares about the return code has to call the function directly.
    static std::vector<DDS_InstanceHandle_t> discovered(DDS_DomainParticipant *p) {
        DDS_InstanceHandleSeq seq = DDS_SEQUENCE_INITIALIZER;
        std::vector<DDS_InstanceHandle_t> out;
        if (DDS_DomainParticipant_get_discovered_participants(p, &seq) == DDS_RETCODE_OK) {
            for (DDS_Long i = 0; i < DDS_InstanceHandleSeq_get_length(&seq); ++i) {
                out.push_back(DDS_InstanceHandleSeq_get(&seq, i));
            }
        }
        DDS_InstanceHandleSeq_finalize(&seq);
        return out;
    }
    // Looks in one direction: whether p has discovered other. Discovery of p by other is a
    // separate event that may come earlier or later, so tests that need both ask twice.
    static bool knows(DDS_DomainParticipant *p, DDS_DomainParticipant *other) {
        const DDS_InstanceHandle_t wanted = handleOf(other);
        for (const DDS_InstanceHandle_t &h : discovered(p)) {
            if (DDS_InstanceHandle_equals(&h, &wanted)) {
                return true;
            }
        }
        return false;
    }
    static std::string remoteUserData(DDS_DomainParticipant *p, DDS_DomainParticipant *other) {
        DDS_ParticipantBuiltinTopicData data;
        DDS_ParticipantBuiltinTopicData_initialize(&data);
        const DDS_InstanceHandle_t handle = handleOf(other);
        std::string out = "<none>";
        if (DDS_DomainParticipant_get_discovered_participant_data(p, &data, &handle) == DDS_RETCODE_OK) {
            out.assign(
                reinterpret_cast<const char *>(DDS_OctetSeq_get_contiguous_bufferI(&data.user_data.value)),
                static_cast<size_t>(DDS_OctetSeq_get_length(&data.user_data.value)));
        }
        DDS_ParticipantBuiltinTopicData_finalize(&data);
        return out;
    }

    // b gets a writer and a reader of "Square"; true once a knows b and both endpoints.
    bool announceEndpoints(DDS_DomainParticipant *a, DDS_DomainParticipant *b);

    // In creation order and without nulls. A participant whose enabling failed is listed too.
    std::vector<DDS_DomainParticipant *> made;
};

// Holds a fresh copy of a participant's QoS for the length of a scope. The destructor finalizes
// it, so the sequences and strings inside are released even when an ASSERT leaves the test early.
// Later changes of the participant do not show in it; the tests make another one to see them.
struct CurrentQos {
    DDS_DomainParticipantQos qos = DDS_DomainParticipantQos_INITIALIZER;
    explicit CurrentQos(DDS_DomainParticipant *p) {
        EXPECT_EQ(DDS_DomainParticipant_get_qos(p, &qos), DDS_RETCODE_OK);
    }
    ~CurrentQos() { DDS_DomainParticipantQos_finalize(&qos); }
};

// What get_qos returns must be accepted by set_qos unchanged. After that, user data is the policy
// seen to change, while the user-object size given in the same call leaves no trace.
TEST_F(ParticipantPeripheryTest, ItsOwnQosIsTakenBackAndUserDataChanges) {
    DDS_DomainParticipant *p = create();
    ASSERT_NE(p, nullptr);
    {
        CurrentQos current(p);
        EXPECT_EQ(DDS_DomainParticipant_set_qos(p, &current.qos), DDS_RETCODE_OK);
        // The user-object settings never change: a different value is ignored, not refused.
        current.qos.user_object.publisher_user_object.size = 64;
        // An id of -1 is accepted together with the other changes, whereas the test of the
        // immutable policies expects a refusal when the current id is raised by 5.
        current.qos.wire_protocol.participant_id = -1;
        // The sequence must have its three octets before the memcpy writes into its buffer.
        // Exactly three are copied, without the terminating zero, which is why the length is
        // checked against 3 below.
        ASSERT_TRUE(DDS_OctetSeq_ensure_length(&current.qos.user_data.value, 3, 3));
        memcpy(DDS_OctetSeq_get_contiguous_bufferI(&current.qos.user_data.value), "abc", 3);
        EXPECT_EQ(DDS_DomainParticipant_set_qos(p, &current.qos), DDS_RETCODE_OK);
    }
    CurrentQos after(p);
    ASSERT_EQ(DDS_OctetSeq_get_length(&after.qos.user_data.value), 3);
    EXPECT_EQ(memcmp(DDS_OctetSeq_get_contiguous_bufferI(&after.qos.user_data.value), "abc", 3), 0);
    // The comparison with the participant's own settings would also hold if set_qos had written 64
    // into them. The check against 64 that follows rules this out.
    EXPECT_EQ(after.qos.user_object.publisher_user_object.size,
              p->user_object_qos.publisher_user_object.size);
    EXPECT_NE(after.qos.user_object.publisher_user_object.size, 64);
    // Null is refused in either position, the QoS or the participant, with the same code.
    EXPECT_EQ(DDS_DomainParticipant_set_qos(p, nullptr), DDS_RETCODE_BAD_PARAMETER);
    EXPECT_EQ(DDS_DomainParticipant_set_qos(nullptr, &after.qos), DDS_RETCODE_BAD_PARAMETER);
}

TEST_F(ParticipantPeripheryTest, ItsQosChangesWithAProfileOfADocumentFromAString) {
    // Greeting and OtherHost both build on Base, the profile the participant is made with, so each
    // differs from the participant in just what it adds: user data for the first, a host id for
    // the second. Whatever set_qos_with_profile then accepts or refuses is due to that addition.
    // The user data is given as decimal octets, and 104,105 is "hi" in ASCII.
    const char *document =
        "str://\"<dds><qos_library name=\"Lib\">"
        "<qos_profile name=\"Base\"><participant_qos>"
        "<database><cleanup_period><sec>0</sec><nanosec>125000000</nanosec></cleanup_period>"
        "<shutdown_cleanup_period><sec>0</sec><nanosec>10000000</nanosec></shutdown_cleanup_period></"
        "database>"
        "<property><value><element><name>dds.transport.UDPv4.builtin.ignore_loopback_interface</name>"
        "<value>0</value></element></value></property>"
        "</participant_qos></qos_profile>"
        "<qos_profile name=\"Greeting\" base_name=\"Lib::Base\"><participant_qos>"
        "<user_data><value>104,105</value></user_data></participant_qos></qos_profile>"
        "<qos_profile name=\"OtherHost\" base_name=\"Lib::Base\"><participant_qos>"
        "<wire_protocol><rtps_host_id>12345</rtps_host_id></wire_protocol></participant_qos></qos_profile>"
        "</qos_library></dds>\"";
    // The document is appended behind the URLs the factory already has: with n entries the
    // sequence grows to n + 1 and the new text goes to index n. The profiles are loaded after
    // that, since the lookups by name below need the document to have been parsed.
    DDS_StringSeq *urls = &factory->qos.profile.url_profile;
    const DDS_Long length = DDS_StringSeq_get_length(urls);
    ASSERT_TRUE(DDS_StringSeq_ensure_length(urls, length + 1, length + 1));
    DDS_String_replace(DDS_StringSeq_get_reference(urls, length), document);
    ASSERT_EQ(DDS_DomainParticipantFactory_load_profiles(factory), DDS_RETCODE_OK);
    // Fills the fixture's qos from Base, so that create() makes the participant with exactly that
    // profile. This is what makes the last step of the test a return to the starting QoS.
    ASSERT_EQ(DDS_DomainParticipantFactory_get_participant_qos_from_profile(factory, &qos, "Lib", "Base"),
              DDS_RETCODE_OK);
    DDS_DomainParticipant *p = create();
    ASSERT_NE(p, nullptr);
    // Reads the QoS anew at each call. The returned string is its own copy, built before current
    // finalizes the sequence it was read from.
    auto userData = [&] {
        CurrentQos current(p);
        return std::string(
            reinterpret_cast<const char *>(DDS_OctetSeq_get_contiguous_bufferI(&current.qos.user_data.value)),
            static_cast<size_t>(DDS_OctetSeq_get_length(&current.qos.user_data.value)));
    };
    EXPECT_EQ(DDS_DomainParticipant_set_qos_with_profile(p, "Lib", "Greeting"), DDS_RETCODE_OK);
    EXPECT_EQ(userData(), "hi");
    {
        // Two different failures: OtherHost exists but would change an immutable policy, while
        // Missing is a name the document does not define. The first is reported as
        // IMMUTABLE_POLICY, the second as a plain ERROR.
        LogCapture log(&QAVLog_g_maskDds, QAVLog_LEVEL_ERROR);
        EXPECT_EQ(DDS_DomainParticipant_set_qos_with_profile(p, "Lib", "OtherHost"),
                  DDS_RETCODE_IMMUTABLE_POLICY);
        EXPECT_EQ(DDS_DomainParticipant_set_qos_with_profile(p, "Lib", "Missing"), DDS_RETCODE_ERROR);
    }
    // OtherHost carries no user data, so had any of it been applied before the refusal, the user
    // data would now be empty instead of "hi".
    EXPECT_EQ(userData(), "hi");
    // Back to the profile the participant was made with.
    EXPECT_EQ(DDS_DomainParticipant_set_qos_with_profile(p, "Lib", "Base"), DDS_RETCODE_OK);
    // Base does not mention user data, and the user data is empty again. A profile thus sets the
    // QoS as a whole and is not laid over the values the participant had.
    EXPECT_EQ(userData(), "");
}

// Runs one participant through a table of changes that must each be refused with the same return
// code. The logged text tells the cases apart, since it shows which part of set_qos did the
// refusing.
TEST_F(ParticipantPeripheryTest, ImmutablePoliciesAreRefusedAndNothingChanges) {
    // One row of the table. The change is applied to a copy of the participant's present QoS, so a
    // row names just the field it alters. The logged text is searched for as a substring and need
    // not be the entire message.
    struct Case {
        const char *name;
        std::function<void(DDS_DomainParticipantQos &)> change;
        const char *logged;  // what set_qos itself logs
    };
    // Most rows alter the present value by adding, subtracting or flipping bits, which makes the
    // new value differ from the old one whatever the default is. A row that set a value equal to
    // the present one would give set_qos nothing to refuse.
    const Case cases[] = {
        {"exclusive_area.level", [](DDS_DomainParticipantQos &q) { q.exclusive_area.level += 1; },
         "Trying to change immutable policy exclusive_area"},
        {"use_shared_exclusive_area",
         [](DDS_DomainParticipantQos &q) { q.exclusive_area.use_shared_exclusive_area ^= 1; },
         "Trying to change immutable policy exclusive_area"},
        {"database.shutdown_timeout",
         [](DDS_DomainParticipantQos &q) { q.database.shutdown_timeout.sec += 1; },
         "Trying to change immutable policy database"},
        {"remote_participant_allocation",
         [](DDS_DomainParticipantQos &q) {
             // An absolute value, unlike the relative changes around it: the row depends on the
             // participant's present increment being something other than 3.
             q.resource_limits.remote_participant_allocation.incremental_count = 3;
         },
         "Trying to change immutable policy transport configuration QoS"},
        {"transport_builtin.mask", [](DDS_DomainParticipantQos &q) { q.transport_builtin.mask ^= 0x1; },
         "Trying to change immutable policy transport configuration QoS"},
        {"wire_protocol.rtps_host_id",
         [](DDS_DomainParticipantQos &q) { q.wire_protocol.rtps_host_id ^= 0x5a5a; },
         "Failed to set participant QoS"},
        {"resource_limits of the service",
         [](DDS_DomainParticipantQos &q) { q.resource_limits.local_writer_allocation.initial_count += 1; },
         "Failed to set publish/subscribe service QoS"},
        {"participant_id", [](DDS_DomainParticipantQos &q) { q.wire_protocol.participant_id += 5; },
         "immutable policy: discovery QoS (participant_index)"},
        {"discovery.multicast_receive_addresses",
         [](DDS_DomainParticipantQos &q) {
             // An ASSERT in this lambda returns from the lambda, not from the test, and requires
             // it to return void. After a failure here the loop would carry on with the QoS as it
             // stands.
             ASSERT_TRUE(DDS_StringSeq_ensure_length(&q.discovery.multicast_receive_addresses, 1, 1));
             char **address = DDS_StringSeq_get_reference(&q.discovery.multicast_receive_addresses, 0);
             // The sequence owns its strings, so the element's old string is freed before its slot
             // is given a new one. The duplicate then belongs to the sequence and is released when
             // CurrentQos finalizes the QoS.
             DDS_String_free(*address);
             *address = DDS_String_dup("udpv4://239.255.0.9");
         },
         "Failed to set discovery QoS"},
        {"max_partitions", [](DDS_DomainParticipantQos &q) { q.resource_limits.max_partitions -= 1; },
         "immutable policy: resource_limits QoS (max_partitions)"},
    };
    // All rows share this participant, which works because a refused change leaves it as it was.
    // If one were accepted, the rows after it would start from a different QoS.
    DDS_DomainParticipant *p = create();
    ASSERT_NE(p, nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Fetched again for each row, so that the change made by one row is not carried into the
        // next.
        CurrentQos current(p);
        // User data may be changed, as the first test shows, and here it travels in the same QoS
        // as the forbidden change. It serves as a probe: if set_qos applied some policies before
        // finding the immutable one, the octet 'x' would show up in the participant afterwards.
        ASSERT_TRUE(DDS_OctetSeq_ensure_length(&current.qos.user_data.value, 1, 1));
        *DDS_OctetSeq_get_reference(&current.qos.user_data.value, 0) = 'x';
        c.change(current.qos);
        // The capture starts after the QoS has been prepared and lives for one row, so a message
        // logged for an earlier row cannot satisfy this row's check.
        LogCapture log(&QAVLog_g_maskDds, QAVLog_LEVEL_ERROR);
        EXPECT_EQ(DDS_DomainParticipant_set_qos(p, &current.qos), DDS_RETCODE_IMMUTABLE_POLICY);
        EXPECT_NE(log.text().find(c.logged), std::string::npos) << log.text();
        // Refused before the presentation participant was touched: the user data stayed.
        CurrentQos after(p);
        EXPECT_EQ(DDS_OctetSeq_get_length(&after.qos.user_data.value), 0);
    }
}

// Follows what discovery gives from listing to reading. Participant a, which must know the other
// two, is the one whose lists are checked, and b is the one whose user data changes later on.
TEST_F(ParticipantPeripheryTest, ParticipantsListEachOtherAndSeeAChangedUserData) {
    DDS_DomainParticipant *a = create();
    DDS_DomainParticipant *b = create();
    DDS_DomainParticipant *c = create();
    ASSERT_TRUE(a != nullptr && b != nullptr && c != nullptr);
    // Discovery runs in the background, so the test polls. It waits for a to know both others,
    // because the loaned sequence further down needs two handles to overflow.
    ASSERT_TRUE(eventually([&] { return knows(a, b) && knows(a, c) && knows(b, a); }));
    // The handles are the keys of the built-in samples.
    for (const DDS_InstanceHandle_t &h : discovered(a)) {
        DDS_ParticipantBuiltinTopicData data;
        DDS_ParticipantBuiltinTopicData_initialize(&data);
        ASSERT_EQ(DDS_DomainParticipant_get_discovered_participant_data(a, &data, &h), DDS_RETCODE_OK);
        for (int i = 0; i < 4; ++i) {
            // The inverse of handleOf(): the octets 01 02 03 04 give back the word 0x01020304.
            // Each octet is widened to uint32_t before it is shifted; otherwise it would be
            // promoted to int, and an octet of 0x80 or more moved up by 24 bits would not fit.
            const uint32_t word = (uint32_t{h.value[4 * i]} << 24) | (uint32_t{h.value[4 * i + 1]} << 16) |
                                  (uint32_t{h.value[4 * i + 2]} << 8) | h.value[4 * i + 3];
            EXPECT_EQ(data.key.value[i], word);
        }
        DDS_ParticipantBuiltinTopicData_finalize(&data);
    }
    // A loaned sequence of maximum 1 holds one of the two and says it ran out.
    DDS_InstanceHandle_t buffer[1];
    DDS_InstanceHandleSeq loaned = DDS_SEQUENCE_INITIALIZER;
    // The loan starts with length 0 and room for 1, while a knows two participants. The call is
    // expected to fill what fits, set the length to 1 and still report OUT_OF_RESOURCES, so a
    // caller with its own buffer must not read that code as "nothing was returned".
    ASSERT_TRUE(DDS_InstanceHandleSeq_loan_contiguous(&loaned, buffer, 0, 1));
    EXPECT_EQ(DDS_DomainParticipant_get_discovered_participants(a, &loaned), DDS_RETCODE_OUT_OF_RESOURCES);
    EXPECT_EQ(DDS_InstanceHandleSeq_get_length(&loaned), 1);
    // The storage is an array on the stack, so the loan is given back instead of the sequence
    // being finalized, which is for memory the sequence owns.
    DDS_InstanceHandleSeq_unloan(&loaned);
    // A publication handle is no participant's.
    DDS_InstanceHandle_t notParticipant = handleOf(b);
    // The last octet of an RTPS GUID is the kind of the entity, 0xc1 for a participant and 0x02
    // for a writer with a key. The other 15 octets remain those of b, which a does know, so the
    // refusal can come from the kind but not from an unknown prefix.
    notParticipant.value[15] = 0x02;
    DDS_ParticipantBuiltinTopicData data;
    DDS_ParticipantBuiltinTopicData_initialize(&data);
    EXPECT_EQ(DDS_DomainParticipant_get_discovered_participant_data(a, &data, &notParticipant),
              DDS_RETCODE_BAD_PARAMETER);
    DDS_ParticipantBuiltinTopicData_finalize(&data);

    CurrentQos current(b);
    ASSERT_TRUE(DDS_OctetSeq_ensure_length(&current.qos.user_data.value, 5, 5));
    memcpy(DDS_OctetSeq_get_contiguous_bufferI(&current.qos.user_data.value), "hello", 5);
    // The change is made on b and observed on a, so it has to be announced and received first.
    // Until then remoteUserData() gives the old value, hence the polling. The text streamed after
    // the check reads the value once more, to show what a had at the end.
    ASSERT_EQ(DDS_DomainParticipant_set_qos(b, &current.qos), DDS_RETCODE_OK);
    EXPECT_TRUE(eventually([&] { return remoteUserData(a, b) == "hello"; })) << remoteUserData(a, b);
}

TEST_F(ParticipantPeripheryTest, AnIgnoredParticipantIsForgottenAndStaysAway) {
    // This participant stays disabled for the whole test and shows that ignoring and listing both
    // need an enabled one. The handle it is given further down is the valid handle of b, so the
    // disabled state is what the NOT_ENABLED answer is about.
    DDS_DomainParticipant *disabled = create(false);
    ASSERT_NE(disabled, nullptr);
    DDS_DomainParticipant *a = create();
    DDS_DomainParticipant *b = create();
    ASSERT_TRUE(a != nullptr && b != nullptr);
    const DDS_InstanceHandle_t handleOfB = handleOf(b);
    EXPECT_EQ(DDS_DomainParticipant_ignore_participant(disabled, &handleOfB), DDS_RETCODE_NOT_ENABLED);
    DDS_InstanceHandleSeq seq = DDS_SEQUENCE_INITIALIZER;
    EXPECT_EQ(DDS_DomainParticipant_get_discovered_participants(disabled, &seq), DDS_RETCODE_NOT_ENABLED);
    // b has to be known before it is ignored: the test is about forgetting a participant already
    // listed, and the check after the call would hold trivially if b had not been found yet.
    ASSERT_TRUE(eventually([&] { return knows(a, b); }));
    ASSERT_EQ(DDS_DomainParticipant_ignore_participant(a, &handleOfB), DDS_RETCODE_OK);
    // Asked once, without polling: by the time ignore_participant returns, b must be off the list.
    EXPECT_FALSE(knows(a, b));
    // b keeps announcing itself every second; it is not taken back.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    // SetUp set the announcement period to one second, so the 2.5 seconds slept take in at least
    // two announcements of b. Either could have put b back on the list if ignoring were a mere
    // one-time removal.
    EXPECT_FALSE(knows(a, b));
    // Ignoring works on one side. b was told nothing and still lists a.
    EXPECT_TRUE(knows(b, a));
}

// What a built-in reader holds right now, read without taking: per sample its participant's key,
// its own key, the topic name (endpoints only), whether the instance is alive, and its instance's
// handle.
struct BuiltinSampleView {
    // For a participant's sample this and entityKey are the same key. For a writer or reader, key
    // names the owning participant and entityKey the endpoint, which allows samples of all three
    // readers to be filtered by owner in the same way.
    DDS_BuiltinTopicKey_t key;
    DDS_BuiltinTopicKey_t entityKey;
    std::string topic;
    bool alive;
    DDS_InstanceHandle_t instance;
};

// The name must be that of the reader given, because it decides which type the untyped samples are
// cast to; a name other than the first two is treated as a subscription's. If the read fails or
// there is nothing to read, the result is empty. The views are copies and stay usable after the
// loan has gone back.
std::vector<BuiltinSampleView> readBuiltin(DDS_DataReader *reader, const char *name) {
    DDS_Boolean isLoan = DDS_BOOLEAN_FALSE;
    void **samples = nullptr;
    DDS_Long count = 0;
    DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER;
    std::vector<BuiltinSampleView> out;
    // All sample, view and instance states are asked for. Samples that an earlier call has already
    // read are therefore returned again, which the polling callers rely on, and so are those of
    // instances that are no longer alive.
    if (DDS_DataReader_read_or_take_untypedI(reader, &isLoan, &samples, &count, &infos, 0, 0,
                                             DDS_BOOLEAN_TRUE, nullptr, 0, DDS_LENGTH_UNLIMITED,
                                             DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE,
                                             DDS_BOOLEAN_FALSE) == DDS_RETCODE_OK) {
        for (DDS_Long i = 0; i < count; ++i) {
            BuiltinSampleView view = {};
            if (strcmp(name, "DCPSParticipant") == 0) {
                view.key = static_cast<const DDS_ParticipantBuiltinTopicData *>(samples[i])->key;
                view.entityKey = view.key;
            } else if (strcmp(name, "DCPSPublication") == 0) {
                const auto *data = static_cast<const DDS_PublicationBuiltinTopicData *>(samples[i]);
                view.key = data->participant_key;
                view.entityKey = data->key;
                // A std::string cannot be made from a null pointer, so a sample without a topic
                // name gets an empty one.
                view.topic = data->topic_name != nullptr ? data->topic_name : "";
            } else {
                const auto *data = static_cast<const DDS_SubscriptionBuiltinTopicData *>(samples[i]);
                view.key = data->participant_key;
                view.entityKey = data->key;
                view.topic = data->topic_name != nullptr ? data->topic_name : "";
            }
            const DDS_SampleInfo *info = DDS_SampleInfoSeq_get_reference(&infos, i);
            // Each state other than alive counts as not alive, so the tests do not distinguish a
            // disposed instance from one that has lost its writers.
            view.alive = info->instance_state == DDS_ALIVE_INSTANCE_STATE;
            view.instance = info->instance_handle;
            out.push_back(view);
        }
        // The samples and infos belong to the reader until they are returned, so this comes after
        // the last view has been copied. It is done on the success path, where there is a loan to
        // return; the info sequence is finalized on both.
        DDS_DataReader_return_loan_untypedI(reader, samples, count, &infos);
    }
    DDS_SampleInfoSeq_finalize(&infos);
    return out;
}

// Gives b its endpoints and then waits on the side of a. Failure to create anything returns false
// at once, while discovery that does not complete returns false when the polling gives up. The
// entities are not handed back: they belong to b and go with its contained entities. Since it
// registers the type and creates the topic by fixed names, it is meant for one call per
// participant.
bool ParticipantPeripheryTest::announceEndpoints(DDS_DomainParticipant *a, DDS_DomainParticipant *b) {
    if (DDS_KeyedStringTypeSupport_register_type(b, "Text") != DDS_RETCODE_OK) {
        return false;
    }
    DDS_Topic *topic =
        DDS_DomainParticipant_create_topic(b, "Square", "Text", DDS_TOPIC_QOS_DEFAULT, nullptr, 0);
    DDS_Publisher *publisher =
        DDS_DomainParticipant_create_publisher(b, DDS_PUBLISHER_QOS_DEFAULT, nullptr, 0);
    DDS_Subscriber *subscriber =
        DDS_DomainParticipant_create_subscriber(b, DDS_SUBSCRIBER_QOS_DEFAULT, nullptr, 0);
    // The order of the conditions matters: the writer and the reader are created inside the
    // expression, and || stops at the first failure, so neither call is made with a null topic,
    // publisher or subscriber.
    if (topic == nullptr || publisher == nullptr || subscriber == nullptr ||
        DDS_Publisher_create_datawriter(publisher, topic, DDS_DATAWRITER_QOS_DEFAULT, nullptr, 0) ==
            nullptr ||
        DDS_Subscriber_create_datareader(subscriber, DDS_Topic_as_topicdescription(topic),
                                         DDS_DATAREADER_QOS_DEFAULT, nullptr, 0) == nullptr) {
        return false;
    }
    // Takes the list function as a pointer because the publication and subscription lists share
    // one signature. A failing call counts as 0, which makes the polling below try again.
    const auto countOf = [&](DDS_ReturnCode_t (*list)(DDS_DomainParticipant *, DDS_InstanceHandleSeq *,
                                                      DDS_Boolean)) {
        DDS_InstanceHandleSeq seq = DDS_SEQUENCE_INITIALIZER;
        const DDS_Long n =
            list(a, &seq, DDS_BOOLEAN_FALSE) == DDS_RETCODE_OK ? DDS_InstanceHandleSeq_get_length(&seq) : 0;
        DDS_InstanceHandleSeq_finalize(&seq);
        return n;
    };
    // The counts must be exactly 1. They cover everything a has discovered, not just what belongs
    // to b, so with endpoints of a third participant around this would keep waiting until it gives
    // up.
    return eventually([&] {
        return knows(a, b) && countOf(DDS_DomainParticipant_get_publications) == 1 &&
               countOf(DDS_DomainParticipant_get_subscriptions) == 1;
    });
}

// The built-in readers are looked up only once the other participant and its endpoints are
// known: each must hold them from the start, under the keys and instance handles that discovery's
// own samples carry (those of c, whose readers were there before b was found), and
// discovery must go on with the same instances (the participant's deletion reaches the instance
// the reader was filled with).
TEST_F(ParticipantPeripheryTest, BuiltinReadersLookedUpAfterDiscoveryHoldWhatWasFound) {
    const char *const names[] = {"DCPSParticipant", "DCPSPublication", "DCPSSubscription"};
    DDS_DomainParticipant *a = create();
    DDS_DomainParticipant *c = create();
    ASSERT_TRUE(a != nullptr && c != nullptr);
    // The readers of c are the yardstick. They exist before b does, so what they hold of b was
    // delivered by discovery as it happened, whereas the readers of a are first asked for after b
    // is known and have to be filled with what was found before.
    DDS_Subscriber *builtinOfC = DDS_DomainParticipant_get_builtin_subscriber(c);
    ASSERT_NE(builtinOfC, nullptr);
    for (const char *name : names) {
        ASSERT_NE(DDS_Subscriber_lookup_datareader(builtinOfC, name), nullptr) << name;
    }
    DDS_DomainParticipant *b = create();
    ASSERT_NE(b, nullptr);
    ASSERT_TRUE(announceEndpoints(a, b));

    DDS_BuiltinTopicKey_t keyOfB;
    ASSERT_EQ(DDS_DomainParticipant_get_builtin_topic_key(b, &keyOfB), DDS_RETCODE_OK);
    // Compares the owning participant's key, so it matches b's own sample as well as those of its
    // writer and reader. Participants know each other here, so the readers can also hold samples
    // that do not concern b.
    const auto isB = [&](const BuiltinSampleView &s) {
        return std::equal(std::begin(s.key.value), std::end(s.key.value), std::begin(keyOfB.value));
    };
    // Takes the vector by value and so can erase from it and return it without touching the
    // caller's.
    const auto ofB = [&](std::vector<BuiltinSampleView> held) {
        held.erase(
            std::remove_if(held.begin(), held.end(), [&](const BuiltinSampleView &s) { return !isB(s); }),
            held.end());
        return held;
    };
    DDS_Subscriber *builtin = DDS_DomainParticipant_get_builtin_subscriber(a);
    ASSERT_NE(builtin, nullptr);
    for (const char *name : names) {
        SCOPED_TRACE(name);
        DDS_DataReader *reader = DDS_Subscriber_lookup_datareader(builtin, name);
        ASSERT_NE(reader, nullptr);
        // Read at once: nothing new has been announced since the lookup.
        const std::vector<BuiltinSampleView> held = ofB(readBuiltin(reader, name));
        ASSERT_EQ(held.size(), 1u);
        EXPECT_TRUE(held[0].alive);
        EXPECT_EQ(held[0].topic, strcmp(name, "DCPSParticipant") == 0 ? "" : "Square");
        std::vector<BuiltinSampleView> announced;
        // Here polling is right, since announceEndpoints() waited for a and not for c. The lambda
        // assigns to the outer variable, so announced holds the result of the successful round
        // when the loop ends.
        ASSERT_TRUE(eventually([&] {
            announced = ofB(readBuiltin(DDS_Subscriber_lookup_datareader(builtinOfC, name), name));
            return announced.size() == 1;
        }));
        // Both the key and the instance handle have to agree between the reader filled at lookup
        // and the one fed by discovery. If the handles differed, a later departure would reach
        // another instance than the one the reader was filled with, and the check after the
        // deletion of b would keep seeing it alive.
        EXPECT_TRUE(std::equal(std::begin(held[0].entityKey.value), std::end(held[0].entityKey.value),
                               std::begin(announced[0].entityKey.value)));
        EXPECT_TRUE(DDS_InstanceHandle_equals(&held[0].instance, &announced[0].instance));
    }

    ASSERT_EQ(DDS_DomainParticipant_delete_contained_entities(b), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_DomainParticipantFactory_delete_participant(factory, b), DDS_RETCODE_OK);
    // b has been deleted, so it leaves the list and TearDown does not delete it again. The removal
    // follows the deletion: if one of the two asserts above stops the test, b is still listed and
    // TearDown tries it.
    made.erase(std::find(made.begin(), made.end(), b));
    // The instances' samples (their data, and the departures' own without data) all say they are
    // gone.
    for (const char *name : names) {
        SCOPED_TRACE(name);
        DDS_DataReader *reader = DDS_Subscriber_lookup_datareader(builtin, name);
        EXPECT_TRUE(eventually([&] {
            const std::vector<BuiltinSampleView> held = ofB(readBuiltin(reader, name));
            // The check for emptiness is needed because none_of is true of an empty range. Without
            // it, a reader that had lost b's samples altogether would pass for one that reports
            // the departure.
            return !held.empty() &&
                   std::none_of(held.begin(), held.end(), [](const BuiltinSampleView &s) { return s.alive; });
        })) <<
            [&] {
                // Builds the failure text. The lambda is called on the spot, but googletest
                // evaluates what is streamed into a check only if the check fails, so a passing
                // test does not read the reader again.
                std::string text;
                for (const BuiltinSampleView &s : readBuiltin(reader, name)) {
                    text += (isB(s) ? "b " : "other ") + std::string(s.alive ? "alive\n" : "gone\n");
                }
                return text;
            }();
    }
}

// Ignoring a participant drops it with everything it owns: in each built-in reader its instance
// and those of its writer and reader are no longer alive once the call returns, and b, which
// keeps announcing itself and its endpoints, does not bring them back.
TEST_F(ParticipantPeripheryTest, AnIgnoredParticipantsEndpointsGoWithItFromTheBuiltinReaders) {
    DDS_DomainParticipant *a = create();
    DDS_DomainParticipant *b = create();
    ASSERT_TRUE(a != nullptr && b != nullptr);
    ASSERT_TRUE(announceEndpoints(a, b));
    DDS_Subscriber *builtin = DDS_DomainParticipant_get_builtin_subscriber(a);
    ASSERT_NE(builtin, nullptr);
    const char *const names[] = {"DCPSParticipant", "DCPSPublication", "DCPSSubscription"};
    // Per reader, the state its samples (the data, and the departure's own without data) show.
    const auto states = [&] {
        std::string text;
        for (const char *name : names) {
            std::set<std::string> seen;
            for (const BuiltinSampleView &s :
                 readBuiltin(DDS_Subscriber_lookup_datareader(builtin, name), name)) {
                seen.insert(s.alive ? " alive" : " gone");
            }
            text += name;
            for (const std::string &state : seen) {
                text += state;
            }
            text += "\n";
        }
        return text;
    };
    // Doubles as a check of the setup: the exact text requires that each reader already holds
    // something of b and that nothing it holds is gone. The later change can then be put down to
    // the ignoring.
    ASSERT_EQ(states(), "DCPSParticipant alive\nDCPSPublication alive\nDCPSSubscription alive\n");

    const DDS_InstanceHandle_t handleOfB = handleOf(b);
    ASSERT_EQ(DDS_DomainParticipant_ignore_participant(a, &handleOfB), DDS_RETCODE_OK);
    // Compared directly and not by polling: the endpoints' instances must have changed state by
    // the time the call returns, not just the participant's.
    EXPECT_EQ(states(), "DCPSParticipant gone\nDCPSPublication gone\nDCPSSubscription gone\n");
    // b announces itself every second: after two announcements nothing of it is back.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(states(), "DCPSParticipant gone\nDCPSPublication gone\nDCPSSubscription gone\n");
}

// Goes through what a participant can say about the entities it made itself. No peer is needed, so
// apart from one short timeout in find_topic nothing waits. The disabled participant stands in for
// one that does not contain the entities asked about.
TEST_F(ParticipantPeripheryTest, ListsAndLookupsOfItsOwnEntities) {
    DDS_DomainParticipant *disabled = create(false);
    DDS_DomainParticipant *p = create();
    ASSERT_TRUE(disabled != nullptr && p != nullptr);
    ASSERT_EQ(DDS_KeyedStringTypeSupport_register_type(p, "Text"), DDS_RETCODE_OK);
    DDS_Publisher *publishers[3];
    // The loop variable is a reference to the array's element, so the assignment stores the new
    // publisher in publishers.
    for (DDS_Publisher *&publisher : publishers) {
        publisher = DDS_DomainParticipant_create_publisher(p, DDS_PUBLISHER_QOS_DEFAULT, nullptr, 0);
        ASSERT_NE(publisher, nullptr);
    }
    DDS_Publisher *buffer[2];
    DDS_PublisherSeq loaned = DDS_SEQUENCE_INITIALIZER;
    // Room for two where three publishers exist. As with the discovered participants, the call
    // fills the loan up to its maximum and reports that it ran out. The owned sequence below
    // starts empty, grows as needed and gets all three.
    ASSERT_TRUE(DDS_PublisherSeq_loan_contiguous(&loaned, buffer, 0, 2));
    EXPECT_EQ(DDS_DomainParticipant_get_publishers(p, &loaned), DDS_RETCODE_OUT_OF_RESOURCES);
    EXPECT_EQ(DDS_PublisherSeq_get_length(&loaned), 2);
    DDS_PublisherSeq_unloan(&loaned);
    DDS_PublisherSeq owned = DDS_SEQUENCE_INITIALIZER;
    ASSERT_EQ(DDS_DomainParticipant_get_publishers(p, &owned), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_PublisherSeq_get_length(&owned), 3);
    DDS_PublisherSeq_finalize(&owned);

    const DDS_Duration_t noWait = {0, 0};
    // 50,000,000 nanoseconds, or 50 ms. Together with the zero timeout it covers both ways of not
    // finding a topic: giving up at once and giving up after a wait.
    const DDS_Duration_t shortWait = {0, 50000000};
    EXPECT_EQ(DDS_DomainParticipant_find_topic(disabled, "Square", &noWait), nullptr);
    EXPECT_EQ(DDS_DomainParticipant_find_topic(p, "Square", &noWait), nullptr);
    EXPECT_EQ(DDS_DomainParticipant_find_topic(p, "Square", &shortWait), nullptr);
    DDS_Topic *topic =
        DDS_DomainParticipant_create_topic(p, "Square", "Text", DDS_TOPIC_QOS_DEFAULT, nullptr, 0);
    ASSERT_NE(topic, nullptr);
    // Once the topic exists, a lookup with no time to wait succeeds and yields the very object
    // that create_topic returned.
    EXPECT_EQ(DDS_DomainParticipant_find_topic(p, "Square", &noWait), topic);
    DDS_TopicSeq topics = DDS_SEQUENCE_INITIALIZER;
    ASSERT_EQ(DDS_DomainParticipant_get_topics(p, &topics), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_TopicSeq_get_length(&topics), 1);
    EXPECT_EQ(DDS_TopicSeq_get(&topics, 0), topic);
    DDS_TopicSeq_finalize(&topics);

    DDS_Boolean created = DDS_BOOLEAN_FALSE;
    DDS_TopicDescription *builtin = DDS_DomainParticipant_lookup_topicdescriptionI(
        p, &created, nullptr, DDS_BOOLEAN_TRUE, "DCPSPublication");
    ASSERT_NE(builtin, nullptr);
    EXPECT_TRUE(created);
    // The flag is still true from the first call, so finding it false afterwards shows that the
    // second call wrote it. The same pointer must come back: the first lookup made the
    // description, the second found it.
    EXPECT_EQ(DDS_DomainParticipant_lookup_topicdescriptionI(p, &created, nullptr, DDS_BOOLEAN_TRUE,
                                                             "DCPSPublication"),
              builtin);
    EXPECT_FALSE(created);
    {
        LogCapture log(&QAVLog_g_maskDds, QAVLog_LEVEL_ERROR);
        // A reserved name gives null and an error in the log. An ordinary name that nobody has
        // created, such as "Circle" below, gives null as well.
        EXPECT_EQ(DDS_DomainParticipant_lookup_topicdescription(p, "DISCParticipant"), nullptr);
        EXPECT_NE(log.text().find("reserved topic name: DISCParticipant"), std::string::npos) << log.text();
    }
    EXPECT_EQ(DDS_DomainParticipant_lookup_topicdescription(p, "Circle"), nullptr);

    DDS_BuiltinTopicKey_t key;
    ASSERT_EQ(DDS_DomainParticipant_get_builtin_topic_key(p, &key), DDS_RETCODE_OK);
    // A participant does not count as one of its own contained entities, whether it is looked up
    // by key or asked about by handle.
    EXPECT_EQ(DDS_DomainParticipant_lookup_entity(p, &key), nullptr);
    const DDS_InstanceHandle_t own = handleOf(p);
    EXPECT_FALSE(DDS_DomainParticipant_contains_entity(p, &own));
    // The middle one of the three, so that a lookup that merely returned the first or the last
    // publisher would be noticed.
    const DDS_InstanceHandle_t ofPublisher =
        DDS_Entity_get_instance_handle(reinterpret_cast<DDS_Entity *>(publishers[1]));
    EXPECT_TRUE(DDS_DomainParticipant_contains_entity(p, &ofPublisher));
    EXPECT_FALSE(DDS_DomainParticipant_contains_entity(disabled, &ofPublisher));
    // Turns the handle into a GUID and that into a key whose four words are the host, app,
    // instance and object ids in this order. The key leads back to the same publisher, which ties
    // the handle and the key together as two forms of one identity.
    const MIGGuid guid = DDS_DomainParticipant_guid_from_handleI(&ofPublisher);
    const DDS_BuiltinTopicKey_t publisherKey = {
        {guid.prefix.hostId, guid.prefix.appId, guid.prefix.instanceId, guid.objectId}};
    EXPECT_EQ(DDS_DomainParticipant_lookup_entity(p, &publisherKey),
              reinterpret_cast<DDS_Entity *>(publishers[1]));
}

// The tests' monitoring library, opened by the test as well: both see the one copy of what it
// recorded.
class MonitoringRecorder {
public:
    // The counters are totals since the last reset. The three vectors run in parallel: index i in
    // codes, entities and remotes is the same event, in the order the library recorded them.
    struct Record {
        int creates, deletes, attaches, detaches;
        std::vector<DDS_Long> codes;
        std::vector<void *> entities;
        std::vector<std::array<unsigned char, 16>> remotes;  // a matching pair's remote GUID
    };
    // Resolves the library's functions and clears what earlier tests in this process left in the
    // record. It cannot assert, so a failure leaves the pointers null; a test must check ok()
    // before it calls read(), which uses them without checking.
    MonitoringRecorder() {
        library_ = QAVOsapiLibrary_open(VORN_TEST_MONITORING_LIBRARY, QAVOsapiLibrary_MODE_NOW);
        if (library_ != nullptr) {
            reset_ = reinterpret_cast<void (*)()>(
                QAVOsapiLibrary_getSymbolAddress(library_, "vorn_test_monitoring_reset"));
            read_ = reinterpret_cast<int (*)(int *, DDS_Long *, void **, int)>(
                QAVOsapiLibrary_getSymbolAddress(library_, "vorn_test_monitoring_read"));
            readRemotes_ = reinterpret_cast<int (*)(unsigned char(*)[16], int)>(
                QAVOsapiLibrary_getSymbolAddress(library_, "vorn_test_monitoring_read_remotes"));
        }
        if (reset_ != nullptr) {
            reset_();
        }
    }
    ~MonitoringRecorder() {
        if (library_ != nullptr) {
            QAVOsapiLibrary_close(library_);
        }
    }
    bool ok() const { return reset_ != nullptr && read_ != nullptr && readRemotes_ != nullptr; }
    // The remotes are read after the rest: the record only grows, so each event read has one.
    Record read() const {
        // At most 256 events fit. The count that comes back is capped to that before it is used as
        // a length, so a longer record is cut off after its first 256 events.
        int counts[4] = {};
        DDS_Long codes[256];
        void *entities[256];
        const int n = std::min(read_(counts, codes, entities, 256), 256);
        unsigned char remotes[256][16];
        readRemotes_(remotes, 256);
        Record record = {counts[0],
                         counts[1],
                         counts[2],
                         counts[3],
                         std::vector<DDS_Long>(codes, codes + n),
                         std::vector<void *>(entities, entities + n),
                         {}};
        // Just the first n remotes are taken, in step with the codes and entities read before. The
        // remotes array is not initialized, so entries beyond the recorded ones must not be used.
        for (int i = 0; i < n; ++i) {
            std::array<unsigned char, 16> remote;
            memcpy(remote.data(), remotes[i], 16);
            record.remotes.push_back(remote);
        }
        return record;
    }

private:
    QAVOsapiLibrary *library_ = nullptr;
    void (*reset_)() = nullptr;
    int (*read_)(int *, DDS_Long *, void **, int) = nullptr;
    int (*readRemotes_)(unsigned char (*)[16], int) = nullptr;
};

// A test puts the monitoring library into qos with monitorWith() and then creates participants.
// The recorder is a member, so it opens and resets the library before SetUp and closes it after
// TearDown; the library thus stays loaded by the test while the participants that use it are
// deleted.
class ParticipantMonitoringTest : public ParticipantPeripheryTest {
protected:
    // A library that failed keeps its registry record for the factory's life, so that no later
    // participant tries it again: the test gives those records back before the factory goes.
    void TearDown() override {
        // There is no factory if SetUp skipped the test. The records are removed before the base
        // TearDown, which finishes the factory that owns the registry.
        if (factory != nullptr) {
            for (const std::string &name : failedLibraries) {
                DDS_Registry_removeRecord(DDS_DomainParticipantFactory_get_registry(factory), name.c_str());
            }
        }
        ParticipantPeripheryTest::TearDown();
    }
    // Library names exactly as they were given in the property. A name stands here once for each
    // reference to its record, so it may appear more than once.
    std::vector<std::string> failedLibraries;
    // Sets the library and, unless key is null, one property that says where its create function
    // is. The three properties are first removed, with the result ignored as they may not be
    // there, so a later call does not inherit the previous call's function under another key.
    // Participants created before keep what they were made with.
    void monitorWith(const char *library, const char *key, const char *function) {
        for (const char *name :
             {"qav.monitor.library", "qav.monitor.create_function", "qav.monitor.create_function_ptr"}) {
            DDS_PropertyQosPolicyHelper_remove_property(&qos.property, name);
        }
        ASSERT_EQ(DDS_PropertyQosPolicyHelper_add_property(&qos.property, "qav.monitor.library", library,
                                                           DDS_BOOLEAN_FALSE),
                  DDS_RETCODE_OK);
        if (key != nullptr) {
            ASSERT_EQ(
                DDS_PropertyQosPolicyHelper_add_property(&qos.property, key, function, DDS_BOOLEAN_FALSE),
                DDS_RETCODE_OK);
        }
    }
    // For a participant that is in made: erasing the end iterator, which is what a failed search
    // gives, is not allowed. It is taken off the list first, so TearDown will not touch it
    // whatever the two deletions return.
    void deleteParticipant(DDS_DomainParticipant *p) {
        made.erase(std::find(made.begin(), made.end(), p));
        EXPECT_EQ(DDS_DomainParticipant_delete_contained_entities(p), DDS_RETCODE_OK);
        EXPECT_EQ(DDS_DomainParticipantFactory_delete_participant(factory, p), DDS_RETCODE_OK);
    }
    // A participant's logger, started by the first participant, takes the log's output over: one
    // that is not monitored keeps it started, so that the test's capture sees what follows.
    void startLogger() { ASSERT_NE(create(false), nullptr); }
    MonitoringRecorder recorder;
};

bool isPairEvent(DDS_Long code) {
    // Relies on the numbering of the event codes, with the pair events following all the others. A
    // new kind of event numbered above this one would be taken for a pair event, and eventsFrom()
    // would drop it.
    return code >= DDS_MONITORING_WRITER_LOCATOR_PAIR_NEW;
}

// The events of the record from index from on, as (code, entity) pairs. The pair events come
// from the service's threads whenever endpoints match, and are left out.
std::vector<std::pair<DDS_Long, void *>> eventsFrom(const MonitoringRecorder::Record &r, size_t from) {
    std::vector<std::pair<DDS_Long, void *>> events;
    // The index counts every recorded event, pair events included, so callers pass an earlier
    // codes.size() and not the length of a filtered list. With a topic, a pair and a writer event
    // recorded, from = 1 yields just the writer's.
    for (size_t i = from; i < r.codes.size(); ++i) {
        if (!isPairEvent(r.codes[i])) {
            events.emplace_back(r.codes[i], r.entities[i]);
        }
    }
    return events;
}

// A pair event: its code, the local endpoint and, for a matching pair, the remote endpoint's
// instance handle (its GUID in wire order); zero for a writer-locator pair.
using PairEvent = std::tuple<DDS_Long, void *, std::array<unsigned char, 16>>;

std::vector<PairEvent> pairEventsOf(const MonitoringRecorder::Record &r) {
    std::vector<PairEvent> events;
    for (size_t i = 0; i < r.codes.size(); ++i) {
        if (!isPairEvent(r.codes[i])) {
            continue;
        }
        std::array<unsigned char, 16> handle = {};
        for (int word = 0; word < 4; ++word) {
            uint32_t value = 0;
            // The record keeps the remote GUID as four words in the host's byte order. Each is
            // copied into an integer, which avoids an unaligned access, and written out most
            // significant octet first. On a little-endian host the stored octets 04 03 02 01 are
            // the word 0x01020304 and come out as 01 02 03 04, the order an instance handle uses.
            memcpy(&value, r.remotes[i].data() + 4 * word, 4);
            for (int b = 0; b < 4; ++b) {
                handle[4 * word + b] = static_cast<unsigned char>(value >> (24 - 8 * b));
            }
        }
        events.emplace_back(r.codes[i], r.entities[i], handle);
    }
    return events;
}

// Just the 16 octets of the handle, without its length and validity flag, so that the result can
// be compared with the third member of a PairEvent.
std::array<unsigned char, 16> handleOfEntity(DDS_Entity *entity) {
    const DDS_InstanceHandle_t handle = DDS_Entity_get_instance_handle(entity);
    std::array<unsigned char, 16> value;
    memcpy(value.data(), handle.value, 16);
    return value;
}

// Checks the exact sequence of events over the life of two participants that share one library
// instance: creation, enabling, deletion from within a publisher, deletion of a whole participant,
// and release of the instance with the last participant.
TEST_F(ParticipantMonitoringTest, TheLibraryHearsAParticipantAndItsEntitiesInOrder) {
    ASSERT_TRUE(recorder.ok());
    monitorWith(VORN_TEST_MONITORING_LIBRARY, "qav.monitor.create_function", "vorn_test_monitoring_create");
    // Left disabled so that its entities are all created before any is enabled. With an enabled
    // participant the create and enable events would interleave, and the order in which enabling
    // spreads could not be seen.
    DDS_DomainParticipant *p = create(false);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(DDS_KeyedStringTypeSupport_register_type(p, "Text"), DDS_RETCODE_OK);
    DDS_Topic *topic =
        DDS_DomainParticipant_create_topic(p, "Square", "Text", DDS_TOPIC_QOS_DEFAULT, nullptr, 0);
    DDS_Publisher *publisher =
        DDS_DomainParticipant_create_publisher(p, DDS_PUBLISHER_QOS_DEFAULT, nullptr, 0);
    DDS_Subscriber *subscriber =
        DDS_DomainParticipant_create_subscriber(p, DDS_SUBSCRIBER_QOS_DEFAULT, nullptr, 0);
    ASSERT_TRUE(topic != nullptr && publisher != nullptr && subscriber != nullptr);
    DDS_DataWriter *writer =
        DDS_Publisher_create_datawriter(publisher, topic, DDS_DATAWRITER_QOS_DEFAULT, nullptr, 0);
    DDS_DataReader *reader = DDS_Subscriber_create_datareader(
        subscriber, DDS_Topic_as_topicdescription(topic), DDS_DATAREADER_QOS_DEFAULT, nullptr, 0);
    ASSERT_TRUE(writer != nullptr && reader != nullptr);
    ASSERT_EQ(DDS_Entity_enable(DDS_DomainParticipant_as_entity(p)), DDS_RETCODE_OK);

    MonitoringRecorder::Record r = recorder.read();
    EXPECT_EQ(r.creates, 1);
    EXPECT_EQ(r.attaches, 1);
    // Made while the participant was disabled, then enabled with it: the participant first, each
    // writer and reader after its group.
    void *const topicEntity = DDS_Topic_as_entityI(topic);
    // The create events follow the order of the calls above. The enable events follow containment:
    // the participant, the topic, the publisher with its writer, then the subscriber with its
    // reader. The topic is reported by its entity pointer, hence topicEntity, while the other
    // entities compare equal to the pointers the test holds.
    const std::vector<std::pair<DDS_Long, void *>> madeThenEnabled = {
        {DDS_MONITORING_TOPIC_CREATE, topicEntity},     {DDS_MONITORING_PUBLISHER_CREATE, publisher},
        {DDS_MONITORING_SUBSCRIBER_CREATE, subscriber}, {DDS_MONITORING_DATAWRITER_CREATE, writer},
        {DDS_MONITORING_DATAREADER_CREATE, reader},     {DDS_MONITORING_PARTICIPANT_ENABLE, p},
        {DDS_MONITORING_TOPIC_ENABLE, topicEntity},     {DDS_MONITORING_PUBLISHER_ENABLE, publisher},
        {DDS_MONITORING_DATAWRITER_ENABLE, writer},     {DDS_MONITORING_SUBSCRIBER_ENABLE, subscriber},
        {DDS_MONITORING_DATAREADER_ENABLE, reader},
    };
    EXPECT_EQ(eventsFrom(r, 0), madeThenEnabled);
    // A second participant shares the instance: attached, not created again.
    DDS_DomainParticipant *q = create();
    ASSERT_NE(q, nullptr);
    r = recorder.read();
    EXPECT_EQ(r.creates, 1);
    EXPECT_EQ(r.attaches, 2);

    // A group's own delete_contained_entities reports its writers before they go.
    DDS_DataWriter *second =
        DDS_Publisher_create_datawriter(publisher, topic, DDS_DATAWRITER_QOS_DEFAULT, nullptr, 0);
    ASSERT_NE(second, nullptr);
    // Taken after the second writer was made, so that its own create and enable events are not
    // part of what is compared next.
    size_t before = recorder.read().codes.size();
    ASSERT_EQ(DDS_Publisher_delete_contained_entities(publisher), DDS_RETCODE_OK);
    r = recorder.read();
    std::vector<std::pair<DDS_Long, void *>> groupDeleted = eventsFrom(r, before);
    // One event for the call itself and one for each of the two writers.
    ASSERT_EQ(groupDeleted.size(), 3u);
    EXPECT_EQ(groupDeleted[0], std::make_pair(DDS_MONITORING_PUBLISHER_DELETE_CONTAINED_ENTITIES,
                                              static_cast<void *>(publisher)));
    std::vector<std::pair<DDS_Long, void *>> writersDeleted(groupDeleted.begin() + 1, groupDeleted.end());
    // The order in which a publisher deletes its writers is not something to depend on, so both
    // lists are sorted before they are compared. The event of the call itself was checked
    // separately and must be first.
    std::sort(writersDeleted.begin(), writersDeleted.end());
    std::vector<std::pair<DDS_Long, void *>> expectedWriters = {{DDS_MONITORING_DATAWRITER_DELETE, writer},
                                                                {DDS_MONITORING_DATAWRITER_DELETE, second}};
    std::sort(expectedWriters.begin(), expectedWriters.end());
    EXPECT_EQ(writersDeleted, expectedWriters);
    // The publisher survived the deletion of its contents and is given a new writer, so that
    // deleting the participant's entities below again has something under each group.
    writer = DDS_Publisher_create_datawriter(publisher, topic, DDS_DATAWRITER_QOS_DEFAULT, nullptr, 0);
    ASSERT_NE(writer, nullptr);

    before = recorder.read().codes.size();
    made.erase(std::find(made.begin(), made.end(), p));
    ASSERT_EQ(DDS_DomainParticipant_delete_contained_entities(p), DDS_RETCODE_OK);
    r = recorder.read();
    // Contents go before their container: the writer before the publisher and the reader before
    // the subscriber. The topic comes last, after the writer and reader that use it.
    const std::vector<std::pair<DDS_Long, void *>> deleted = {
        {DDS_MONITORING_PARTICIPANT_DELETE_CONTAINED_ENTITIES, p},
        {DDS_MONITORING_DATAWRITER_DELETE, writer},
        {DDS_MONITORING_PUBLISHER_DELETE, publisher},
        {DDS_MONITORING_DATAREADER_DELETE, reader},
        {DDS_MONITORING_SUBSCRIBER_DELETE, subscriber},
        {DDS_MONITORING_TOPIC_DELETE, topicEntity},
    };
    EXPECT_EQ(eventsFrom(r, before), deleted);
    // Deleting p detaches it, but the instance is deleted when nothing is attached any more, which
    // happens with q below.
    ASSERT_EQ(DDS_DomainParticipantFactory_delete_participant(factory, p), DDS_RETCODE_OK);
    r = recorder.read();
    EXPECT_EQ(r.detaches, 1);
    EXPECT_EQ(r.deletes, 0);  // q still holds the instance
    deleteParticipant(q);
    r = recorder.read();
    EXPECT_EQ(r.detaches, 2);
    EXPECT_EQ(r.deletes, 1);
    // Released with the last participant: the next one makes a new instance.
    ASSERT_NE(create(false), nullptr);
    // The second creation shows that the deleted instance was not kept for reuse.
    EXPECT_EQ(recorder.read().creates, 2);
}

// A group enabled on its own, after its writers and readers were made, reports them after it when
// it enables what it creates.
TEST_F(ParticipantMonitoringTest, AGroupEnabledLaterReportsItsWritersAndReadersAfterIt) {
    ASSERT_TRUE(recorder.ok());
    monitorWith(VORN_TEST_MONITORING_LIBRARY, "qav.monitor.create_function", "vorn_test_monitoring_create");
    // The participant itself is still enabled by create(), but it no longer enables the entities
    // it creates. The groups therefore start out disabled, and so do the writer and reader made in
    // them.
    qos.entity_factory.autoenable_created_entities = DDS_BOOLEAN_FALSE;
    DDS_DomainParticipant *p = create();
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(DDS_KeyedStringTypeSupport_register_type(p, "Text"), DDS_RETCODE_OK);
    DDS_Topic *topic =
        DDS_DomainParticipant_create_topic(p, "Square", "Text", DDS_TOPIC_QOS_DEFAULT, nullptr, 0);
    DDS_Publisher *publisher =
        DDS_DomainParticipant_create_publisher(p, DDS_PUBLISHER_QOS_DEFAULT, nullptr, 0);
    DDS_Subscriber *subscriber =
        DDS_DomainParticipant_create_subscriber(p, DDS_SUBSCRIBER_QOS_DEFAULT, nullptr, 0);
    ASSERT_TRUE(topic != nullptr && publisher != nullptr && subscriber != nullptr);
    // Nobody else enables the topic under this setting. It is done before the record's length is
    // taken, so its event stays out of the comparison.
    ASSERT_EQ(DDS_Entity_enable(DDS_Topic_as_entity(topic)), DDS_RETCODE_OK);
    DDS_DataWriter *writer =
        DDS_Publisher_create_datawriter(publisher, topic, DDS_DATAWRITER_QOS_DEFAULT, nullptr, 0);
    DDS_DataReader *reader = DDS_Subscriber_create_datareader(
        subscriber, DDS_Topic_as_topicdescription(topic), DDS_DATAREADER_QOS_DEFAULT, nullptr, 0);
    ASSERT_TRUE(writer != nullptr && reader != nullptr);
    const size_t before = recorder.read().codes.size();
    ASSERT_EQ(DDS_Entity_enable(DDS_Publisher_as_entity(publisher)), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_Entity_enable(DDS_Subscriber_as_entity(subscriber)), DDS_RETCODE_OK);
    // Only the publisher was enabled by the test, so this shows that the enabling was passed on to
    // its writer, not merely that an event was reported.
    EXPECT_TRUE(DDS_Entity_is_enabledI(DDS_DataWriter_as_entity(writer)));
    const std::vector<std::pair<DDS_Long, void *>> enabled = {
        {DDS_MONITORING_PUBLISHER_ENABLE, publisher},
        {DDS_MONITORING_DATAWRITER_ENABLE, writer},
        {DDS_MONITORING_SUBSCRIBER_ENABLE, subscriber},
        {DDS_MONITORING_DATAREADER_ENABLE, reader},
    };
    EXPECT_EQ(eventsFrom(recorder.read(), before), enabled);
}

// A reader of ours and a writer of another participant, both monitored: each side hears its own
// endpoint's pairs, with the other endpoint as the matching pair's remote, when they match and
// when the reader goes.
TEST_F(ParticipantMonitoringTest, PairEventsNameTheLocalEndpointAndTheRemoteOne) {
    ASSERT_TRUE(recorder.ok());
    monitorWith(VORN_TEST_MONITORING_LIBRARY, "qav.monitor.create_function", "vorn_test_monitoring_create");
    DDS_DomainParticipant *ours = create();
    DDS_DomainParticipant *theirs = create();
    ASSERT_TRUE(ours != nullptr && theirs != nullptr);
    // Index 0 is the topic of ours, index 1 that of theirs. Each participant needs its own topic
    // object and type registration, even though the names are the same.
    DDS_Topic *topics[2] = {};
    for (int i = 0; i < 2; ++i) {
        DDS_DomainParticipant *p = i == 0 ? ours : theirs;
        ASSERT_EQ(DDS_KeyedStringTypeSupport_register_type(p, "Text"), DDS_RETCODE_OK);
        topics[i] = DDS_DomainParticipant_create_topic(p, "MonitoredPairs", "Text", DDS_TOPIC_QOS_DEFAULT,
                                                       nullptr, 0);
        ASSERT_NE(topics[i], nullptr);
    }
    DDS_Subscriber *subscriber =
        DDS_DomainParticipant_create_subscriber(ours, DDS_SUBSCRIBER_QOS_DEFAULT, nullptr, 0);
    DDS_Publisher *publisher =
        DDS_DomainParticipant_create_publisher(theirs, DDS_PUBLISHER_QOS_DEFAULT, nullptr, 0);
    ASSERT_TRUE(subscriber != nullptr && publisher != nullptr);
    DDS_DataReader *reader = DDS_Subscriber_create_datareader(
        subscriber, DDS_Topic_as_topicdescription(topics[0]), DDS_DATAREADER_QOS_DEFAULT, nullptr, 0);
    DDS_DataWriter *writer =
        DDS_Publisher_create_datawriter(publisher, topics[1], DDS_DATAWRITER_QOS_DEFAULT, nullptr, 0);
    ASSERT_TRUE(reader != nullptr && writer != nullptr);
    // Taken while both endpoints exist: the reader is deleted further down, and its handle is
    // still needed to recognise the events of its departure. After the deletion the pointer reader
    // is compared as a value and not used to reach the object.
    const std::array<unsigned char, 16> readerHandle = handleOfEntity(DDS_DataReader_as_entity(reader));
    const std::array<unsigned char, 16> writerHandle = handleOfEntity(DDS_DataWriter_as_entity(writer));
    const std::array<unsigned char, 16> none = {};
    // Polls because the pair events come from other threads. It searches the whole record and not
    // a part of it, which is unambiguous because the events asked for differ in code, local
    // endpoint or remote.
    auto heard = [&](const PairEvent &event) {
        return eventually([&] {
            const std::vector<PairEvent> events = pairEventsOf(recorder.read());
            return std::find(events.begin(), events.end(), event) != events.end();
        });
    };

    // Both participants report to the same library instance, so one record holds both sides: the
    // reader with the writer as its remote, and the writer with the reader as its remote.
    EXPECT_TRUE(heard({DDS_MONITORING_MATCHING_PAIR_NEW, reader, writerHandle}));
    EXPECT_TRUE(heard({DDS_MONITORING_MATCHING_PAIR_NEW, writer, readerHandle}));
    EXPECT_TRUE(heard({DDS_MONITORING_WRITER_LOCATOR_PAIR_NEW, writer, none}));

    ASSERT_EQ(DDS_Subscriber_delete_datareader(subscriber, reader), DDS_RETCODE_OK);
    EXPECT_TRUE(heard({DDS_MONITORING_MATCHING_PAIR_DELETE, reader, writerHandle}));
    EXPECT_TRUE(heard({DDS_MONITORING_MATCHING_PAIR_DELETE, writer, readerHandle}));
    EXPECT_TRUE(heard({DDS_MONITORING_WRITER_LOCATOR_PAIR_DELETE, writer, none}));
    // Only the user endpoints were reported: discovery's own matched as well.
    for (const PairEvent &event : pairEventsOf(recorder.read())) {
        EXPECT_TRUE(std::get<1>(event) == reader || std::get<1>(event) == writer)
            << std::hex << std::get<0>(event);
    }
}

TEST_F(ParticipantMonitoringTest, AParticipantIsNotCreatedWithALibraryItCannotUse) {
    ASSERT_TRUE(recorder.ok());
    // Without this, each failing participant would be the first one and would take the log output
    // over, away from the capture that looks for the message.
    startLogger();
    const std::string absolute = VORN_TEST_MONITORING_LIBRARY;
    const std::string folder = absolute.substr(0, absolute.rfind('/'));
    const std::string file = absolute.substr(absolute.rfind('/') + 1);
    const std::string relative = "./" + file;
    // Spells the path of the one library file differently for each number of dots: with 1 it is
    // folder/./file, with 2 folder/././file. The system resolves them to the same file, while the
    // registry, which goes by name, sees different libraries.
    auto sameFile = [&](int dots) {
        std::string path = folder;
        for (int i = 0; i < dots; ++i) {
            path += "/.";
        }
        return path + "/" + file;
    };
    struct Case {
        std::string library;
        const char *key;
        const char *function;
        const char *logged;
    };
    // Each row spoils a different thing: the form of the path, the library's existence, the
    // property naming the function, a function given as a pointer, and the function's name. Since
    // all end in a null participant, the logged text is what shows that a row failed for its own
    // reason.
    const Case cases[] = {
        {relative, "qav.monitor.create_function", "vorn_test_monitoring_create",
         "library path refused: give a bare name or an absolute path"},
        {"vorn_no_such_monitoring_library", "qav.monitor.create_function", "vorn_test_monitoring_create",
         "Failed to get load monitoring library"},
        {absolute, nullptr, nullptr, "Failed to get create function property"},
        // Other names of the same file, so that each case has a registry record of its own.
        {sameFile(1), "qav.monitor.create_function_ptr", "0x1234", "create_function_ptr refused"},
        {sameFile(2), "qav.monitor.create_function", "vorn_no_such_function",
         "Failed to get create function"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.library);
        monitorWith(c.library.c_str(), c.key, c.function);
        LogCapture log(&QAVLog_g_maskDds, QAVLog_LEVEL_ERROR);
        // Because create() is asked not to enable, null here means that the creation itself
        // failed. Nothing is added to made, so TearDown has no participant of these cases to
        // delete.
        EXPECT_EQ(create(false), nullptr);
        EXPECT_NE(log.text().find(c.logged), std::string::npos) << log.text();
        // TearDown removes the registry records of the names collected here. The row without a
        // create function is left out of that list.
        if (c.key != nullptr) {
            failedLibraries.push_back(c.library);
        }
    }
    // None of the rows got as far as calling the library's create function.
    EXPECT_EQ(recorder.read().creates, 0);
}

TEST_F(ParticipantMonitoringTest, ALibraryWhoseInstanceFailsIsNotTriedAgain) {
    ASSERT_TRUE(recorder.ok());
    startLogger();
    monitorWith(VORN_TEST_MONITORING_LIBRARY, "qav.monitor.create_function",
                "vorn_test_monitoring_create_fails");
    // Noted before the attempt, so that TearDown removes the record even if one of the checks
    // below fails.
    failedLibraries.push_back(VORN_TEST_MONITORING_LIBRARY);
    {
        LogCapture log(&QAVLog_g_maskDds, QAVLog_LEVEL_ERROR);
        EXPECT_EQ(create(false), nullptr);
        EXPECT_NE(log.text().find("Failed to get monitoring class"), std::string::npos) << log.text();
        EXPECT_NE(log.text().find("!create monitoring library instance"), std::string::npos) << log.text();
    }
    // Even with a create function that works: the library's record keeps its failure.
    monitorWith(VORN_TEST_MONITORING_LIBRARY, "qav.monitor.create_function", "vorn_test_monitoring_create");
    EXPECT_EQ(create(false), nullptr);
    // The same name a second time. Each of the two failed attempts holds a reference to the
    // record, and TearDown removes one reference for each entry.
    failedLibraries.push_back(VORN_TEST_MONITORING_LIBRARY);  // each participant's reference
    // The create function that fails was called and counted once. The second attempt, with the
    // function that works, did not reach the library at all.
    EXPECT_EQ(recorder.read().creates, 1);
}

// A Cyclone DDS participant beside ours, with a best-effort writer and reader of ShapeType on
// "Square".
class ParticipantCyclonePeerTest : public ParticipantPeripheryTest {
protected:
    void SetUp() override {
        ParticipantPeripheryTest::SetUp();
        // A skip or a fatal failure in the base SetUp returns from that function alone, so it has
        // to be checked for here before going on.
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        if (disctest::ShapePeer_path().empty()) {
            GTEST_SKIP() << "the Cyclone DDS peer was not built";
        }
    }
    // Starts the peer; its GUID prefix as the first 12 octets of its entities' handles.
    std::vector<unsigned char> startPeer(const std::vector<std::string> &arguments) {
        // Waits up to 20 seconds for the line beginning with "ready", from which the GUID prefix
        // is taken. If the process cannot be started the result is empty, so callers assert a
        // length of 12 before they use it.
        if (!peer.start(arguments)) {
            return {};
        }
        const std::string ready = peer.waitForLine(
            [](const std::string &line) { return line.rfind("ready", 0) == 0; }, std::chrono::seconds(20));
        return octetsOf(disctest::ShapePeer_prefixOf(ready));
    }
    using ListFunction = DDS_ReturnCode_t (*)(DDS_DomainParticipant *, DDS_InstanceHandleSeq *, DDS_Boolean);
    // The handles the list gives whose GUID prefix is the peer's.
    static std::vector<DDS_InstanceHandle_t> peerHandles(DDS_DomainParticipant *p, ListFunction list,
                                                         const std::vector<unsigned char> &prefix) {
        DDS_InstanceHandleSeq seq = DDS_SEQUENCE_INITIALIZER;
        std::vector<DDS_InstanceHandle_t> out;
        if (list(p, &seq, DDS_BOOLEAN_FALSE) == DDS_RETCODE_OK) {
            for (DDS_Long i = 0; i < DDS_InstanceHandleSeq_get_length(&seq); ++i) {
                const DDS_InstanceHandle_t h = DDS_InstanceHandleSeq_get(&seq, i);
                // Compares 12 octets and therefore needs a prefix of that length. The remaining
                // four octets of a handle tell the peer's entities apart and are left out of the
                // comparison.
                if (memcmp(h.value, prefix.data(), 12) == 0) {
                    out.push_back(h);
                }
            }
        }
        DDS_InstanceHandleSeq_finalize(&seq);
        return out;
    }
    // What the peer announced of its endpoint (best effort, ShapeType on "Square"), and the keys
    // of the handle it was read by.
    template <typename Sample>
    static void expectAnnounced(const Sample &sample, const DDS_InstanceHandle_t &handle) {
        EXPECT_STREQ(sample.topic_name, "Square");
        EXPECT_STREQ(sample.type_name, "ShapeType");
        EXPECT_EQ(sample.reliability.kind, DDS_BEST_EFFORT_RELIABILITY_QOS);
        for (int i = 0; i < 4; ++i) {
            const uint32_t word = (uint32_t{handle.value[4 * i]} << 24) |
                                  (uint32_t{handle.value[4 * i + 1]} << 16) |
                                  (uint32_t{handle.value[4 * i + 2]} << 8) | handle.value[4 * i + 3];
            EXPECT_EQ(sample.key.value[i], word) << "word " << i;
            // An endpoint and its participant share the first three words of their GUIDs. The
            // fourth is the entity id, and 0x000001c1 is the fixed one that RTPS gives to every
            // participant.
            EXPECT_EQ(sample.participant_key.value[i], i < 3 ? word : 0x000001c1u) << "word " << i;
        }
    }
    // The first 12 octets of the handles of a peer's entities.
    static std::vector<unsigned char> octetsOf(const MIGGuidPrefix &prefix) {
        std::vector<unsigned char> octets;
        for (uint32_t word : {prefix.hostId, prefix.appId, prefix.instanceId}) {
            // The counter is signed because the loop ends when it drops from 0 to -8; an unsigned
            // one would wrap around and not end. Three words of four octets make the 12 that
            // peerHandles() compares.
            for (int shift = 24; shift >= 0; shift -= 8) {
                octets.push_back(static_cast<unsigned char>(word >> shift));
            }
        }
        return octets;
    }
    // A member, so the peer's process object outlives the test body and TearDown and is still
    // there when the participants are deleted.
    disctest::ShapePeerProcess peer;
};

TEST_F(ParticipantCyclonePeerTest, ThePeersPublicationAndSubscriptionReadAsItAnnouncedThem) {
    DDS_DomainParticipant *p = create();
    ASSERT_NE(p, nullptr);
    const std::vector<unsigned char> prefix = startPeer({"pub", "-b", "-x", "-d", "0", "-p", "1000"});
    // Without a full prefix peerHandles() would read past the end of the vector. The transcript
    // shows what the peer printed if it did not come up.
    ASSERT_EQ(prefix.size(), 12u) << peer.transcript();
    std::vector<DDS_InstanceHandle_t> writers;
    std::vector<DDS_InstanceHandle_t> readers;
    // Each round replaces both vectors, and the round that succeeds leaves exactly one handle in
    // each. The lines below use writers[0] and readers[0] on the strength of that.
    ASSERT_TRUE(eventually([&] {
        writers = peerHandles(p, DDS_DomainParticipant_get_publications, prefix);
        readers = peerHandles(p, DDS_DomainParticipant_get_subscriptions, prefix);
        return writers.size() == 1 && readers.size() == 1;
    })) << writers.size()
        << " writers, " << readers.size() << " readers";

    DDS_PublicationBuiltinTopicData publication;
    DDS_PublicationBuiltinTopicData_initialize(&publication);
    ASSERT_EQ(DDS_DomainParticipant_get_publication_data(p, &publication, &writers[0]), DDS_RETCODE_OK);
    expectAnnounced(publication, writers[0]);
    DDS_PublicationBuiltinTopicData_finalize(&publication);

    DDS_SubscriptionBuiltinTopicData subscription;
    DDS_SubscriptionBuiltinTopicData_initialize(&subscription);
    ASSERT_EQ(DDS_DomainParticipant_get_subscription_data(p, &subscription, &readers[0]), DDS_RETCODE_OK);
    expectAnnounced(subscription, readers[0]);
    // A reader's handle of no reader discovery knows.
    DDS_InstanceHandle_t unknown = readers[0];
    // Octet 12 is the first one of the entity id, directly after the prefix. The kind in octet 15
    // is unchanged, so this is still the handle of a reader, just one that does not exist. The
    // answer is PRECONDITION_NOT_MET, in contrast to the BAD_PARAMETER that a handle of the wrong
    // kind gets for a participant.
    unknown.value[12] ^= 0x5a;
    EXPECT_EQ(DDS_DomainParticipant_get_subscription_data(p, &subscription, &unknown),
              DDS_RETCODE_PRECONDITION_NOT_MET);
    DDS_SubscriptionBuiltinTopicData_finalize(&subscription);

    // The topic they share is listed; only others made it, so its names are all there is.
    DDS_InstanceHandleSeq topics = DDS_SEQUENCE_INITIALIZER;
    ASSERT_EQ(DDS_DomainParticipant_get_discovered_topics(p, &topics), DDS_RETCODE_OK);
    // One topic for two endpoints: the peer's writer and reader are both on "Square", and p has
    // created no topic of its own.
    ASSERT_EQ(DDS_InstanceHandleSeq_get_length(&topics), 1);
    const DDS_InstanceHandle_t topicHandle = DDS_InstanceHandleSeq_get(&topics, 0);
    DDS_InstanceHandleSeq_finalize(&topics);
    DDS_TopicBuiltinTopicData topic;
    DDS_TopicBuiltinTopicData_initialize(&topic);
    // The call reports UNSUPPORTED and still fills in the two names, so this return code does not
    // mean that the data was left untouched.
    EXPECT_EQ(DDS_DomainParticipant_get_discovered_topic_data(p, &topic, &topicHandle),
              DDS_RETCODE_UNSUPPORTED);
    EXPECT_STREQ(topic.name, "Square");
    EXPECT_STREQ(topic.type_name, "ShapeType");
    DDS_TopicBuiltinTopicData_finalize(&topic);
}

TEST_F(ParticipantCyclonePeerTest, IgnoredPeerEntitiesAreDroppedAndStayAway) {
    DDS_DomainParticipant *p = create();
    ASSERT_NE(p, nullptr);
    // A short lease: the peer announces itself again and again while the test runs.
    const std::vector<unsigned char> ignored =
        startPeer({"pub", "-b", "-x", "-d", "0", "-p", "1000", "-L", "2"});
    ASSERT_EQ(ignored.size(), 12u) << peer.transcript();
    std::vector<DDS_InstanceHandle_t> writers;
    // Both endpoints must have been found first. The reader's presence is what later shows that
    // ignoring the writer left the rest of the peer alone.
    ASSERT_TRUE(eventually([&] {
        writers = peerHandles(p, DDS_DomainParticipant_get_publications, ignored);
        return writers.size() == 1 &&
               peerHandles(p, DDS_DomainParticipant_get_subscriptions, ignored).size() == 1;
    }));
    ASSERT_EQ(DDS_DomainParticipant_ignore_publication(p, &writers[0]), DDS_RETCODE_OK);
    EXPECT_TRUE(peerHandles(p, DDS_DomainParticipant_get_publications, ignored).empty());
    EXPECT_EQ(peerHandles(p, DDS_DomainParticipant_get_subscriptions, ignored).size(), 1u);
    DDS_PublicationBuiltinTopicData publication;
    DDS_PublicationBuiltinTopicData_initialize(&publication);
    // An ignored writer is answered in the same way as one that was never discovered.
    EXPECT_EQ(DDS_DomainParticipant_get_publication_data(p, &publication, &writers[0]),
              DDS_RETCODE_PRECONDITION_NOT_MET);
    DDS_PublicationBuiltinTopicData_finalize(&publication);

    // The participant goes with everything it owns.
    DDS_InstanceHandle_t participantHandle = writers[0];
    const unsigned char participantId[4] = {0x00, 0x00, 0x01, 0xc1};
    memcpy(participantHandle.value + 12, participantId, 4);
    ASSERT_EQ(DDS_DomainParticipant_ignore_participant(p, &participantHandle), DDS_RETCODE_OK);
    // Takes the prefix as a parameter because it is asked about both peers further down.
    auto peerKnown = [&](const std::vector<unsigned char> &prefix) {
        for (const DDS_InstanceHandle_t &h : discovered(p)) {
            if (memcmp(h.value, prefix.data(), 12) == 0) {
                return true;
            }
        }
        return false;
    };
    EXPECT_FALSE(peerKnown(ignored));
    EXPECT_TRUE(peerHandles(p, DDS_DomainParticipant_get_subscriptions, ignored).empty());

    // A second peer is found and listed while the first keeps announcing: the first stays away.
    disctest::ShapePeerProcess second;
    // The second peer gives the silence of the first a meaning. That it is found shows that
    // discovery is still at work, so the absence of the first is due to the ignoring and not to
    // discovery having stopped.
    ASSERT_TRUE(second.start({"sub", "-b", "-d", "0"}));
    const std::vector<unsigned char> other = octetsOf(disctest::ShapePeer_prefixOf(second.waitForLine(
        [](const std::string &line) { return line.rfind("ready", 0) == 0; }, std::chrono::seconds(20))));
    ASSERT_TRUE(eventually([&] {
        return peerHandles(p, DDS_DomainParticipant_get_subscriptions, other).size() == 1;
    })) << second.transcript();
    EXPECT_TRUE(peerKnown(other));
    EXPECT_FALSE(peerKnown(ignored));
    EXPECT_TRUE(peerHandles(p, DDS_DomainParticipant_get_publications, ignored).empty());
    EXPECT_TRUE(peerHandles(p, DDS_DomainParticipant_get_subscriptions, ignored).empty());
}

// Our reader on "Square" takes what a Cyclone writer keeps sending until the test ignores the
// peer's participant or its publication; after that, nothing the peer writes reaches the reader.
class ParticipantIgnoredPeerDeliveryTest : public ParticipantCyclonePeerTest,
                                           public ::testing::WithParamInterface<bool> {
protected:
    // Takes every sample the reader holds; how many there were.
    static int drain(DDS_DataReader *reader) {
        int taken = 0;
        prestest::ShapeType shape = {};
        DDS_SampleInfo info = {};
        while (DDS_DataReader_read_or_take_next_sample_untypedI(reader, &shape, &info, DDS_BOOLEAN_TRUE) ==
               DDS_RETCODE_OK) {
            ++taken;
        }
        return taken;
    }
    // Waits (bounded) until the peer reports `more` samples written beyond those it had.
    bool peerWritesMore(size_t more) {
        // Counts the peer's own output, so it needs nothing from our reader and shows that the
        // peer is still writing. With 7 lines so far and more = 2 it waits for the 9th. The target
        // is fixed once, before the polling starts.
        const size_t target = peer.linesStartingWith("wrote ").size() + more;
        return eventually([&] { return peer.linesStartingWith("wrote ").size() >= target; });
    }
    // The type is registered with this object's address. As a member it lasts until after TearDown
    // has deleted the participant; a local of the test body would be gone before that.
    PRESTypePlugin plugin = {};
};

TEST_P(ParticipantIgnoredPeerDeliveryTest, IgnoredPeerNoLongerDeliversToOurReader) {
    // True ignores the peer's participant, false just its publication. Everything before and after
    // that step is the same for both.
    const bool wholeParticipant = GetParam();
    DDS_DomainParticipant *p = create();
    ASSERT_NE(p, nullptr);
    plugin = prestest::Shape_plugin();
    ASSERT_EQ(DDS_DomainParticipant_register_type(p, "ShapeType", &plugin, nullptr), DDS_RETCODE_OK);
    DDS_Topic *topic =
        DDS_DomainParticipant_create_topic(p, "Square", "ShapeType", DDS_TOPIC_QOS_DEFAULT, nullptr, 0);
    ASSERT_NE(topic, nullptr);
    DDS_Subscriber *subscriber =
        DDS_DomainParticipant_create_subscriber(p, DDS_SUBSCRIBER_QOS_DEFAULT, nullptr, 0);
    ASSERT_NE(subscriber, nullptr);
    DDS_DataReaderQos readerQos = DDS_DataReaderQos_INITIALIZER;
    ASSERT_EQ(DDS_Subscriber_get_default_datareader_qos(subscriber, &readerQos), DDS_RETCODE_OK);
    // Under the DDS matching rules a reliable reader does not match a best-effort writer, so
    // delivery depends on the peer offering reliability. Keeping the last 100 samples lets those
    // that arrive between two drains pile up without replacing each other, up to that depth for
    // each instance.
    readerQos.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
    readerQos.history.kind = DDS_KEEP_LAST_HISTORY_QOS;
    readerQos.history.depth = 100;
    DDS_DataReader *reader = DDS_Subscriber_create_datareader(
        subscriber, DDS_Topic_as_topicdescription(topic), &readerQos, nullptr, 0);
    // Finalized before the reader is checked, so that a failed creation does not leave the QoS
    // behind.
    DDS_DataReaderQos_finalize(&readerQos);
    ASSERT_NE(reader, nullptr);

    // The peer writes on and on (its lifetime bounds it should the test die).
    const std::vector<unsigned char> prefix =
        startPeer({"pub", "-r", "-c", "PURPLE", "-p", "50", "-d", "60"});
    ASSERT_EQ(prefix.size(), 12u) << peer.transcript();
    // Delivery has to be seen working before the peer is ignored. Otherwise the final NO_DATA
    // would hold just as well for a reader that had never matched the peer's writer.
    ASSERT_TRUE(eventually([&] { return drain(reader) > 0; })) << peer.transcript();

    DDS_InstanceHandle_t ignored = {};
    if (wholeParticipant) {
        bool found = false;
        // No polling is needed in this branch: RTPS discovers a participant before its endpoints,
        // so a peer whose samples have arrived is already listed.
        for (const DDS_InstanceHandle_t &h : discovered(p)) {
            if (memcmp(h.value, prefix.data(), 12) == 0) {
                ignored = h;
                found = true;
            }
        }
        ASSERT_TRUE(found);
        ASSERT_EQ(DDS_DomainParticipant_ignore_participant(p, &ignored), DDS_RETCODE_OK);
    } else {
        // The writer's samples can reach us before its announcement is in the discovered list.
        std::vector<DDS_InstanceHandle_t> writers;
        ASSERT_TRUE(eventually([&] {
            writers = peerHandles(p, DDS_DomainParticipant_get_publications, prefix);
            return !writers.empty();
        }));
        ASSERT_EQ(writers.size(), 1u);
        ignored = writers[0];
        ASSERT_EQ(DDS_DomainParticipant_ignore_publication(p, &ignored), DDS_RETCODE_OK);
    }
    // What was on its way while the ignoring took hold may still land: let it, then drop it.
    ASSERT_TRUE(peerWritesMore(2)) << peer.transcript();
    drain(reader);

    // The peer keeps writing, and none of it arrives.
    ASSERT_TRUE(peerWritesMore(10)) << peer.transcript();
    prestest::ShapeType shape = {};
    DDS_SampleInfo info = {};
    EXPECT_EQ(DDS_DataReader_read_or_take_next_sample_untypedI(reader, &shape, &info, DDS_BOOLEAN_TRUE),
              DDS_RETCODE_NO_DATA);
}

// Runs the test once for false and once for true. The generator turns the flag into a readable
// suffix, so that a failing run names what was ignored.
INSTANTIATE_TEST_SUITE_P(ParticipantOrPublication, ParticipantIgnoredPeerDeliveryTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return info.param ? std::string("Participant") : std::string("Publication");
                         });

}  // namespace
