// A participant assembled from its layers: its QoS read back from the parts that keep it, and
// the registration of the data types its topics use.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dds_c/dds_domain_participant.h"
#include "dds_c/dds_string.h"
#include "dds_c/tests/participant_record_fixture.h"
#include "dds_c/tests/qos_check_log.h"
#include "platform/tests/failing_heap.h"
#include "wire/cdr/type_plugin.h"

namespace {

using ddstest::ParticipantRecordFixture;

// The sequence's length and capacity both become the size of `values`, so slots beyond it don't
// survive from an earlier content. `ASSERT_TRUE` in a helper returns from the helper alone, so a
// caller goes on with the rest of its own body after a failure here.
void fillStrings(DDS_StringSeq *seq, const std::vector<std::string> &values) {
    ASSERT_TRUE(DDS_StringSeq_ensure_length(seq, (DDS_Long)values.size(), (DDS_Long)values.size()));
    for (size_t i = 0; i < values.size(); ++i) {
        char **slot = DDS_StringSeq_get_reference(seq, (DDS_Long)i);
        // The slot may already hold a string, such as a default peer. It is released before the
        // pointer is overwritten, and the sequence then owns the duplicate, so `values` may be a
        // temporary.
        DDS_String_free(*slot);
        *slot = DDS_String_dup(values[i].c_str());
    }
}

// Compares by length first, which keeps the index inside both sequences in the loop. Two empty
// sequences count as equal. The parameters are pointers to non-const because they go straight to
// the C sequence functions.
bool sameOctets(DDS_OctetSeq *a, DDS_OctetSeq *b) {
    const DDS_Long length = DDS_OctetSeq_get_length(a);
    if (length != DDS_OctetSeq_get_length(b)) {
        return false;
    }
    for (DDS_Long i = 0; i < length; ++i) {
        if (DDS_OctetSeq_get(a, i) != DDS_OctetSeq_get(b, i)) {
            return false;
        }
    }
    return true;
}

class ParticipantRecord : public ::testing::Test {
protected:
    // Skipping in `SetUp` keeps the test body from running, so outside the private network
    // namespace the tests are reported as skipped and no participant is attempted.
    void SetUp() override {
        if (!ddstest::ParticipantLayers_inPrivateNetns()) {
            GTEST_SKIP() << "builds a participant with its transport: run inside scripts/netns";
        }
    }
};

// ---- QoS ----

// A QoS unlike the defaults in every policy a part keeps.
void makeDistinctive(DDS_DomainParticipantQos &q) {
    // Several of these literals are repeated in the checks of the tests below, such as 17, 300, 40
    // and "recorded participant". Change a value here together with its checks. The others are
    // compared against the QoS that this function filled.
    q.exclusive_area.level = 5;
    q.database.shutdown_timeout = {12, 0};
    q.database.max_skiplist_level = 9;
    q.database.initial_records = 512;
    q.transport_builtin.mask = DDS_TRANSPORTBUILTIN_UDPv4;
    q.resource_limits.remote_participant_allocation.incremental_count = 3;
    q.resource_limits.local_writer_allocation.initial_count = 17;
    // `sizeof` counts the terminating NUL, so the user data is 9 octets for the 8 letters. The
    // comparison later covers that last zero octet as well.
    const char userData[] = "recorded";
    ASSERT_TRUE(DDS_OctetSeq_from_array(&q.user_data.value, reinterpret_cast<const DDS_Octet *>(userData),
                                        (DDS_Long)sizeof(userData)));
    ASSERT_EQ(DDS_PropertyQosPolicyHelper_add_property(&q.property, "test.answer", "42", DDS_BOOLEAN_FALSE),
              DDS_RETCODE_OK);
    // Releases whatever name the policy already held before the pointer is replaced. The new name
    // is a heap duplicate because the QoS owns its strings and releases them when it is finalized.
    DDS_EntityNameQosPolicy_finalize(&q.participant_name);
    q.participant_name.name = DDS_String_dup("recorded participant");
    // The one peer uses the UDPv4 transport, which is the transport the mask above leaves enabled.
    fillStrings(&q.discovery.initial_peers, {"builtin.udpv4://127.0.0.1"});
    q.discovery.accept_unknown_peers = DDS_BOOLEAN_FALSE;
    q.discovery_config.participant_liveliness_lease_duration = {40, 0};
    // Kept and copied only, converted by nothing: it can come back from the discovery part alone.
    q.discovery_config.publication_writer_push_on_write = DDS_BOOLEAN_FALSE;
    q.resource_limits.participant_message_data_max_length = 300;
    // Must differ from -1, which the allocation test below puts in the record before reading to
    // tell an untouched field from a gathered one.
    q.wire_protocol.participant_id = 4;
    q.user_object.participant_user_object = {24, 8};
    q.user_object.topic_user_object = {16, 4};
    q.resource_limits.max_partitions = 17;
    q.protocol.vendor_specific_entity = DDS_BOOLEAN_TRUE;
}

// The QoS has to be filled before `create`, since the parts take their values from `f.qos` at that
// point. Afterwards `f.qos` serves as the reference for the record that is read back.
TEST_F(ParticipantRecord, GetQosGivesBackWhatEachPartWasBuiltFrom) {
    ParticipantRecordFixture f;
    makeDistinctive(f.qos);
    ASSERT_TRUE(f.create());
    DDS_DomainParticipantQos got = DDS_DomainParticipantQos_INITIALIZER;
    ASSERT_EQ(DDS_DomainParticipant_get_qos(f.participant, &got), DDS_RETCODE_OK);

    using Q = DDS_DomainParticipantQos;
    // One row per group of fields: a label for the failure message and a predicate over the built
    // and the read QoS. Both are non-const references because the sequence and property functions
    // used in the predicates take pointers to non-const.
    struct Field {
        const char *name;
        std::function<bool(Q &built, Q &read)> same;
    };
    const Field fields[] = {
        {"exclusive_area",
         [](Q &b, Q &r) {
             // Compared with the built QoS and not with literals, because
             // `use_shared_exclusive_area` isn't set by `makeDistinctive` and its value comes from
             // wherever the fixture's QoS started.
             return r.exclusive_area.level == b.exclusive_area.level &&
                    r.exclusive_area.use_shared_exclusive_area == b.exclusive_area.use_shared_exclusive_area;
         }},
        {"database",
         [](Q &b, Q &r) { return DDS_DatabaseQosPolicy_is_equalI(&b.database, &r.database) != 0; }},
        {"transport limits",
         [](Q &b, Q &r) {
             return r.transport_builtin.mask == b.transport_builtin.mask &&
                    r.resource_limits.remote_participant_allocation.incremental_count ==
                        b.resource_limits.remote_participant_allocation.incremental_count;
         }},
        {"user_data", [](Q &b, Q &r) { return sameOctets(&b.user_data.value, &r.user_data.value); }},
        {"property",
         [](Q &, Q &r) {
             // Looks for the one property by name, so other entries in the policy that is read
             // back don't disturb the check. The value is compared as text, after making sure that
             // the lookup found something.
             const DDS_Property_t *p =
                 DDS_PropertyQosPolicyHelper_lookup_property(&r.property, "test.answer");
             return p != nullptr && strcmp(p->value, "42") == 0;
         }},
        {"participant_name",
         [](Q &, Q &r) {
             // The null check comes first because a part that gave back no name would otherwise
             // crash `strcmp` instead of failing the row.
             return r.participant_name.name != nullptr &&
                    strcmp(r.participant_name.name, "recorded participant") == 0;
         }},
        {"discovery",
         [](Q &b, Q &r) {
             return DDS_StringSeq_equalsI(&b.discovery.initial_peers, &r.discovery.initial_peers) &&
                    r.discovery.accept_unknown_peers == DDS_BOOLEAN_FALSE;
         }},
        {"service resource limits",
         [](Q &, Q &r) { return r.resource_limits.local_writer_allocation.initial_count == 17; }},
        {"discovery_config",
         [](Q &, Q &r) {
             // The push flag is a useful witness for the discovery part: as noted where it is set,
             // nothing else converts it, so a false here can't have come from another part.
             return r.discovery_config.participant_liveliness_lease_duration.sec == 40 &&
                    r.discovery_config.publication_writer_push_on_write == DDS_BOOLEAN_FALSE;
         }},
        {"liveliness",
         [](Q &, Q &r) { return r.resource_limits.participant_message_data_max_length == 300; }},
        {"participant_id", [](Q &, Q &r) { return r.wire_protocol.participant_id == 4; }},
        {"user_object",
         [](Q &, Q &r) {
             return r.user_object.participant_user_object.size == 24 &&
                    r.user_object.participant_user_object.alignment == 8 &&
                    r.user_object.topic_user_object.size == 16;
         }},
        {"max_partitions", [](Q &, Q &r) { return r.resource_limits.max_partitions == 17; }},
        {"vendor_specific_entity",
         [](Q &, Q &r) { return r.protocol.vendor_specific_entity == DDS_BOOLEAN_TRUE; }},
    };
    // `EXPECT` lets the loop go on after a mismatch, so one run names all the groups that came
    // back wrong.
    for (const Field &field : fields) {
        EXPECT_TRUE(field.same(f.qos, got)) << field.name;
    }
    // The reading put its own strings and sequences into `got`, so they are released here. `f.qos`
    // is the fixture's and is left to it.
    DDS_DomainParticipantQos_finalize(&got);
}

TEST_F(ParticipantRecord, GetQosRefusesNullArguments) {
    ParticipantRecordFixture f;
    ASSERT_TRUE(f.create());
    DDS_DomainParticipantQos got = DDS_DomainParticipantQos_INITIALIZER;
    struct Case {
        DDS_DomainParticipant *participant;
        DDS_DomainParticipantQos *qos;
        const char *line;
    };
    // Each case passes one null argument and one valid one, so the expected line shows which of
    // the two checks refused the call.
    for (const Case &c :
         {Case{nullptr, &got, "DDS_DomainParticipant_get_qos:ERROR: Bad parameter: self\n"},
          Case{f.participant, nullptr, "DDS_DomainParticipant_get_qos:ERROR: Bad parameter: qos\n"}}) {
        // A new log per case keeps the line of the first case from satisfying the check of the
        // second.
        DdsLog log;
        EXPECT_EQ(DDS_DomainParticipant_get_qos(c.participant, c.qos), DDS_RETCODE_BAD_PARAMETER);
        EXPECT_TRUE(log.contains(c.line)) << log.text();
    }
}

// Every allocation of the reading refused in turn: a refusal either fails the reading or is one
// the reading can do without (then the record is complete), and when the presentation part is
// the one that fails, the parts after it are not gathered.
TEST_F(ParticipantRecord, AFailedPresentationPartStopsTheGathering) {
    ParticipantRecordFixture f;
    makeDistinctive(f.qos);
    ASSERT_TRUE(f.create());
    int presentationFailures = 0;
    // If the reading makes N allocations, passes 1 to N each meet a refusal and pass N+1 meets
    // none and leaves through the `break` at the end. The 400 merely bounds the loop.
    for (int failAt = 1; failAt < 400; ++failAt) {
        SCOPED_TRACE(failAt);
        // Starts anew in each pass, so a value gathered in an earlier pass can't be mistaken for
        // one gathered now.
        DDS_DomainParticipantQos got = DDS_DomainParticipantQos_INITIALIZER;
        // The opposites of what the parts after the presentation part give.
        got.discovery_config.publication_writer_push_on_write = DDS_BOOLEAN_TRUE;
        // With 1 here and 300 in the participant, or -1 and 4 for the id, the value found after
        // the call tells whether the later parts were reached.
        got.resource_limits.participant_message_data_max_length = 1;
        got.wire_protocol.participant_id = -1;
        DDS_ReturnCode_t result = DDS_RETCODE_OK;
        bool refused = false;
        DdsLog log;
        {
            // The scope confines the refusals to the reading, so the checks and the finalizing
            // below run on the ordinary heap. `refused` is taken before the scope ends, while it
            // still speaks of this call.
            FailingHeap heap(failAt);
            result = DDS_DomainParticipant_get_qos(f.participant, &got);
            refused = FailingHeap::refused();
        }
        // Success is accepted even when an allocation was refused, but then the record must hold
        // the participant's values: a reading may not drop a part and still report success.
        if (result == DDS_RETCODE_OK) {
            EXPECT_EQ(got.discovery_config.publication_writer_push_on_write, DDS_BOOLEAN_FALSE);
            EXPECT_EQ(got.resource_limits.participant_message_data_max_length, 300);
            EXPECT_EQ(got.wire_protocol.participant_id, 4);
        } else if (log.contains("DDS_DomainParticipant_get_qosI:ERROR: Failed to get participant QoS\n")) {
            // This line in the log identifies the presentation part as the one that failed. A
            // failure elsewhere takes neither branch, as nothing is claimed about how much of the
            // record was filled by then.
            ++presentationFailures;
            EXPECT_EQ(result, DDS_RETCODE_ERROR);
            // The values set before the call are still there, which shows that the gathering
            // stopped and didn't go on to the later parts with a pending error.
            EXPECT_EQ(got.discovery_config.publication_writer_push_on_write, DDS_BOOLEAN_TRUE);
            EXPECT_EQ(got.resource_limits.participant_message_data_max_length, 1);
            EXPECT_EQ(got.wire_protocol.participant_id, -1);
        }
        // Runs after failures too, since a reading that stopped halfway may already have allocated
        // strings or sequences in `got`.
        DDS_DomainParticipantQos_finalize(&got);
        // No refusal means that the reading finished with fewer than `failAt` allocations. It must
        // have succeeded, and higher numbers would just repeat this pass.
        if (!refused) {
            EXPECT_EQ(result, DDS_RETCODE_OK);
            break;
        }
    }
    // Guards against an empty pass: without it the test would succeed even if no refusal ever hit
    // the presentation part and the checks in that branch had not run.
    EXPECT_GT(presentationFailures, 0);
}

TEST_F(ParticipantRecord, ItsEntityIsTheParticipantNamedByItsGuid) {
    ParticipantRecordFixture f;
    ASSERT_TRUE(f.create());
    DDS_Entity *entity = &f.participant->as_entity;
    const DDS_InstanceHandle_t handle = DDS_Entity_get_instance_handle(entity);
    MIGGuid guid;
    PRESParticipant_getGuid(f.participant->presentation.participant, &guid);
    // The instance handle is the GUID as 16 octets: eight fixed ones, then the fixture's
    // `instanceId` and the GUID's object id, high octet first. An `instanceId` of 0x01020304 gives
    // 01, 02, 03, 04. The shifts spell out that order, so the expectation doesn't depend on the
    // byte order of the host.
    const unsigned char expected[16] = {0x7F,
                                        0x00,
                                        0x00,
                                        0x01,
                                        0x0D,
                                        0xD5,
                                        0xA0,
                                        0x00,
                                        (unsigned char)(f.instanceId >> 24),
                                        (unsigned char)(f.instanceId >> 16),
                                        (unsigned char)(f.instanceId >> 8),
                                        (unsigned char)f.instanceId,
                                        (unsigned char)(guid.objectId >> 24),
                                        (unsigned char)(guid.objectId >> 16),
                                        (unsigned char)(guid.objectId >> 8),
                                        (unsigned char)guid.objectId};
    EXPECT_EQ(memcmp(handle.value, expected, sizeof(expected)), 0);
    EXPECT_EQ(handle.length, 16u);
    EXPECT_EQ(handle.is_valid, 1);
    EXPECT_EQ(DDS_Entity_get_entity_kind(entity), DDS_PARTICIPANT_ENTITY_KIND);
    // The fixture's `create` leaves the participant disabled, so the operations tested in this
    // file have to work before it is enabled.
    EXPECT_FALSE(DDS_Entity_is_enabledI(entity));
    EXPECT_EQ(DDS_Entity_get_status_changes(entity), 0u);
}

// ---- types ----

int g_firstPlugin = 0;
// The marks are used for their addresses alone. They need to be two distinct objects, so that a
// plug-in found later can be traced to the one that was registered.
int g_secondPlugin = 0;

// The empty initializer leaves the other slots null. The mark travels in `typeSupport`, which
// survives copying, so a test can recognise a plug-in by it even when the record's own address has
// changed.
PRESTypePlugin pluginMarked(void *mark) {
    PRESTypePlugin plugin{};
    plugin.typeSupport = mark;
    plugin.version = PRES_TYPEPLUGIN_VERSION;
    return plugin;
}

TEST_F(ParticipantRecord, TypeOperationsRefuseBadArguments) {
    ParticipantRecordFixture f;
    ASSERT_TRUE(f.create());
    const PRESTypePlugin plugin = pluginMarked(&g_firstPlugin);
    // The two names stand on either side of the length limit: 255 characters are accepted and 256
    // are refused. Both consist of the same letter, which the last check of this test makes use
    // of.
    const std::string longest(255, 'n');
    const std::string tooLong(256, 'n');
    struct Case {
        const char *what;
        // The call is deferred so that it runs inside its case's own log. The lambdas capture by
        // reference, so the participant, the plug-in and the names have to outlive the table.
        std::function<DDS_ReturnCode_t()> call;
        const char *line;  // NULL: success
    };
    const Case cases[] = {
        {"register without participant",
         [&] { return DDS_DomainParticipant_register_type(nullptr, "T", &plugin, nullptr); },
         "DDS_DomainParticipant_register_type:ERROR: Bad parameter: self\n"},
        {"register without plug-in",
         [&] { return DDS_DomainParticipant_register_type(f.participant, "T", nullptr, nullptr); },
         "DDS_DomainParticipant_register_type:ERROR: Bad parameter: type plugin\n"},
        {"register without name",
         [&] { return DDS_DomainParticipant_register_type(f.participant, nullptr, &plugin, nullptr); },
         "DDS_DomainParticipant_register_type:ERROR: Bad parameter: type_name\n"},
        {"register a 256-character name",
         [&] {
             return DDS_DomainParticipant_register_type(f.participant, tooLong.c_str(), &plugin, nullptr);
         },
         "DDS_DomainParticipant_register_type:ERROR: Bad parameter: type_name\n"},
        {"register a 255-character name",
         [&] {
             return DDS_DomainParticipant_register_type(f.participant, longest.c_str(), &plugin, nullptr);
         },
         nullptr},
        {"unregister without participant",
         [&] { return DDS_DomainParticipant_unregister_type(nullptr, "T"); },
         "DDS_DomainParticipant_unregister_type:ERROR: Bad parameter: self\n"},
        {"unregister without name",
         [&] { return DDS_DomainParticipant_unregister_type(f.participant, nullptr); },
         "DDS_DomainParticipant_unregister_type:ERROR: Bad parameter: type_name\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DdsLog log;
        if (c.line == nullptr) {
            EXPECT_EQ(c.call(), DDS_RETCODE_OK);
        } else {
            EXPECT_EQ(c.call(), DDS_RETCODE_BAD_PARAMETER);
            EXPECT_TRUE(log.contains(c.line)) << log.text();
        }
    }
    EXPECT_TRUE(DDS_DomainParticipant_is_type_registeredI(f.participant, longest.c_str()));
    // The first 255 characters of `tooLong` equal `longest`, which is registered by now. A lookup
    // that cut the name to the limit would find that entry and return true here.
    EXPECT_FALSE(DDS_DomainParticipant_is_type_registeredI(f.participant, tooLong.c_str()));
}

TEST_F(ParticipantRecord, ANameKeepsItsFirstPluginUntilUnregistered) {
    ParticipantRecordFixture f;
    ASSERT_TRUE(f.create());
    const PRESTypePlugin first = pluginMarked(&g_firstPlugin);
    const PRESTypePlugin second = pluginMarked(&g_secondPlugin);
    DDS_DomainParticipant *p = f.participant;

    EXPECT_FALSE(DDS_DomainParticipant_is_type_registeredI(p, "Shape"));
    EXPECT_EQ(DDS_DomainParticipant_lookup_type_pluginI(p, "Shape"), nullptr);
    // Unregistering an unknown name counts as success, so a caller needn't keep track of whether
    // the name was registered.
    EXPECT_EQ(DDS_DomainParticipant_unregister_type(p, "Shape"), DDS_RETCODE_OK) << "never registered";

    ASSERT_EQ(DDS_DomainParticipant_register_type(p, "Shape", &first, nullptr), DDS_RETCODE_OK);
    // The second registration returns OK although it changes nothing. A caller that must know
    // which plug-in is in force has to look it up, as the next lines do.
    EXPECT_EQ(DDS_DomainParticipant_register_type(p, "Shape", &second, nullptr), DDS_RETCODE_OK);
    const PRESTypePlugin *kept = DDS_DomainParticipant_lookup_type_pluginI(p, "Shape");
    ASSERT_NE(kept, nullptr);
    EXPECT_NE(kept, &first) << "the participant keeps a copy";
    EXPECT_EQ(kept->typeSupport, &g_firstPlugin);
    EXPECT_TRUE(DDS_DomainParticipant_is_type_registeredI(p, "Shape"));
    // A prefix of a registered name isn't a match: names are compared whole.
    EXPECT_FALSE(DDS_DomainParticipant_is_type_registeredI(p, "Shap"));

    EXPECT_EQ(DDS_DomainParticipant_unregister_type(p, "Shape"), DDS_RETCODE_OK);
    EXPECT_FALSE(DDS_DomainParticipant_is_type_registeredI(p, "Shape"));
    EXPECT_EQ(DDS_DomainParticipant_unregister_type(p, "Shape"), DDS_RETCODE_OK) << "gone already";
    ASSERT_EQ(DDS_DomainParticipant_register_type(p, "Shape", &second, nullptr), DDS_RETCODE_OK);
    // Looked up afresh because the pointer from before belongs to the registration that was
    // removed in between. The mark now has to be that of the second plug-in.
    kept = DDS_DomainParticipant_lookup_type_pluginI(p, "Shape");
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->typeSupport, &g_secondPlugin);
}

// A listener callback that forbids further operations is running on this thread.
TEST_F(ParticipantRecord, TypeOperationsAreRefusedInsideAForbiddingCallback) {
    ParticipantRecordFixture f;
    ASSERT_TRUE(f.create());
    DDS_DomainParticipant *p = f.participant;
    const PRESTypePlugin plugin = pluginMarked(&g_firstPlugin);
    ASSERT_EQ(DDS_DomainParticipant_register_type(p, "Kept", &plugin, nullptr), DDS_RETCODE_OK);
    // Serves just as an address for the entity whose callback is supposed to be running; its value
    // isn't used.
    int runningEntity = 0;
    // The callback information is recorded for `f.worker`, so the operations below have to find it
    // through the calling thread. "Kept" is registered before this point because registration is
    // refused from here on.
    ASSERT_TRUE(
        DDS_DomainParticipant_set_callback_infoI(p, &runningEntity, nullptr, 0, DDS_BOOLEAN_TRUE, f.worker));
    {
        DdsLog log;
        // The arguments are valid and one name is new while the other exists, so the refusal can
        // come from the callback state alone.
        EXPECT_EQ(DDS_DomainParticipant_register_type(p, "New", &plugin, nullptr),
                  DDS_RETCODE_ILLEGAL_OPERATION);
        EXPECT_EQ(DDS_DomainParticipant_unregister_type(p, "Kept"), DDS_RETCODE_ILLEGAL_OPERATION);
        EXPECT_TRUE(log.contains("DDS_DomainParticipant_register_type:INTERNAL ERROR: illegal operation\n"))
            << log.text();
        EXPECT_TRUE(log.contains("DDS_DomainParticipant_unregister_type:INTERNAL ERROR: illegal operation\n"))
            << log.text();
    }
    // Cleared for the same worker it was set for. The lookups that follow then confirm that the
    // refused calls had no effect: "New" wasn't added and "Kept" wasn't removed.
    EXPECT_TRUE(DDS_DomainParticipant_clear_callback_infoI(p, f.worker));
    EXPECT_FALSE(DDS_DomainParticipant_is_type_registeredI(p, "New"));
    EXPECT_TRUE(DDS_DomainParticipant_is_type_registeredI(p, "Kept"));
}

}  // namespace
