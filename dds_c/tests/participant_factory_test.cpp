// The participant factory and its participants, made through the process's factory as an
// application makes them: creation checks, the list and its lookups, the identity and thread
// names a participant gets from its QoS, its built-in flow controllers and filter classes, the
// predefined types, enabling and deletion. Needs scripts/netns.

#include <dirent.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dds_c/dds_builtin_types.h"
#include "dds_c/dds_content_filter.h"
#include "dds_c/dds_discovery_config_qos.h"
#include "dds_c/dds_domain_participant.h"
#include "dds_c/dds_domain_participant_factory.h"
#include "dds_c/dds_participant_default_qos.h"
#include "dds_c/dds_string.h"
#include "dds_c/dds_string_seq.h"
#include "dds_c/entity/content_filtered_topic_impl.h"
#include "dds_c/entity/entity_impl.h"
#include "dds_c/entity/flow_controller_impl.h"
#include "dds_c/entity/participant_factory_services.h"
#include "dds_c/entity/topic_impl.h"
#include "dds_c/participant/participant_accessors.h"
#include "dds_c/participant/participant_create_internal.h"
#include "dds_c/participant/participant_factory_internal.h"
#include "dds_c/participant/participant_globals.h"
#include "dds_c/participant/participant_impl.h"
#include "dds_c/participant/participant_time_listeners.h"
#include "dds_c/publication/publisher_impl.h"
#include "dds_c/sql/sql_filter.h"
#include "dds_c/subscription/subscriber_impl.h"
#include "dds_c/tests/own_factory_fixture.h"
#include "dds_c/types/builtin_topics.h"
#include "dds_c/types/presentation_conversions.h"
#include "platform/tests/failing_heap.h"
#include "platform/tests/log_capture.h"
#include "pres/participant/participant.h"

namespace {

// Participants of the process's factory; whatever a test leaves is deleted in tear-down.
class ParticipantFactoryTest : public ddstest::OwnFactoryTest {
protected:
    // startFactory can fail with a fatal assertion, which by itself ends only the helper. The
    // wrapper makes SetUp end as well, and GoogleTest then skips the test body but still runs
    // TearDown.
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(startFactory()); }
    void TearDown() override {
        // Participants go newest first, and before finishFactory, because a factory that still has
        // a participant refuses its own deletion. EXPECT rather than ASSERT lets the loop and
        // finishFactory run on after one refused deletion.
        for (auto it = made.rbegin(); it != made.rend(); ++it) {
            EXPECT_EQ(DDS_DomainParticipantFactory_delete_participant(factory, *it), DDS_RETCODE_OK);
        }
        made.clear();
        finishFactory();
    }
    // The participant comes back disabled, so a test that needs it running calls DDS_Entity_enable
    // itself. Without a second argument the fixture's qos is used as it stands at the moment of
    // the call, which is why tests edit qos before calling. A null result is handed back and not
    // asserted, since some tests expect creation to be refused.
    DDS_DomainParticipant *create(DDS_DomainId_t domain = 0, const DDS_DomainParticipantQos *with = nullptr) {
        DDS_DomainParticipant *p = DDS_DomainParticipantFactory_create_participant_disabledI(
            factory, nullptr, domain, with != nullptr ? with : &qos, nullptr, 0, nullptr, nullptr, nullptr,
            nullptr, DDS_BOOLEAN_TRUE, DDS_BOOLEAN_TRUE);
        if (p != nullptr) {
            made.push_back(p);
        }
        return p;
    }
    // A test that deletes a participant itself has to take it out of made. Otherwise TearDown
    // would delete the same address again, get DDS_RETCODE_BAD_PARAMETER and fail the test.
    void forget(DDS_DomainParticipant *p) { std::erase(made, p); }
    // Changes the fixture's qos, so the property reaches each participant made from it later in
    // the same test, but none made before.
    void setProperty(const char *name, const char *value) {
        ASSERT_EQ(DDS_PropertyQosPolicyHelper_add_property(&qos.property, name, value, DDS_BOOLEAN_FALSE),
                  DDS_RETCODE_OK);
    }
    // The identity is read from the presentation layer's participant, which exists as soon as
    // creation succeeds, so this also works on a participant that is not enabled.
    static MIGGuid guidOf(DDS_DomainParticipant *p) {
        MIGGuid guid;
        PRESParticipant_getGuid(p->presentation.participant, &guid);
        return guid;
    }

    // Kept in order of creation. It holds participants of the fixture's factory only: one made by
    // another factory would be refused in TearDown, which deletes through factory.
    std::vector<DDS_DomainParticipant *> made;
};

TEST_F(ParticipantFactoryTest, InstanceIsOneRecord) {
    DDS_DomainParticipantFactory *instance = DDS_DomainParticipantFactory_get_instance();
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(DDS_DomainParticipantFactory_get_instance(), instance);
    // A null participant is accepted at both levels and answers OK. That differs from a non-null
    // pointer the factory does not know, which is answered with DDS_RETCODE_BAD_PARAMETER.
    EXPECT_EQ(DDS_DomainParticipantFactory_delete_participant(factory, nullptr), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_DomainParticipant_destroyI(nullptr), DDS_RETCODE_OK);
}

// The domain must leave room in the port mapping below the first participant port of the next
// domain unless the domain gain is the larger one.
TEST_F(ParticipantFactoryTest, DomainIdMustFitThePortMapping) {
    struct Case {
        int32_t domainGain;
        int32_t participantGain;
        DDS_DomainId_t domain;
        bool accepted;
    };
    // With gains 2 and 250, domain 124 gives 2 * 124 = 248, still below the participant gain,
    // while domain 125 gives 250 and reaches it. In the first case the domain gain is the larger
    // one, so that limit does not apply and domain 230 is accepted.
    const Case cases[] = {{250, 2, 230, true}, {2, 250, 124, true}, {2, 250, 125, false}};
    for (const Case &c : cases) {
        qos.wire_protocol.rtps_well_known_ports.domain_id_gain = c.domainGain;
        qos.wire_protocol.rtps_well_known_ports.participant_id_gain = c.participantGain;
        DDS_DomainParticipant *p = create(c.domain);
        // Only the acceptance is compared here. An accepted participant stays alive until
        // TearDown, which does no harm to the next case because each one uses another domain.
        EXPECT_EQ(p != nullptr, c.accepted)
            << c.domainGain << "/" << c.participantGain << " domain " << c.domain;
    }
}

// The newest participant of a domain comes first; the middleware's own participants are found
// only by their key.
TEST_F(ParticipantFactoryTest, LookupFindsNewestAndSkipsVendorSpecific) {
    DDS_DomainParticipant *first = create(0);
    DDS_DomainParticipant *second = create(0);
    // Set after the first two creations, so only the third participant is marked. The setting
    // stays in qos for whatever the test creates later.
    qos.protocol.vendor_specific_entity = DDS_BOOLEAN_TRUE;
    DDS_DomainParticipant *internal = create(0);
    ASSERT_TRUE(first != nullptr && second != nullptr && internal != nullptr);
    // The marked participant is the newest of the three, so getting second back shows both rules
    // at once: the marked one is passed over, and of the other two the later one wins.
    EXPECT_EQ(DDS_DomainParticipantFactory_lookup_participant(factory, 0), second);
    EXPECT_EQ(DDS_DomainParticipantFactory_lookup_participant(factory, 1), nullptr);
    const MIGGuid guid = guidOf(internal);
    // The key is the participant's GUID as four 32-bit words: host, application and instance from
    // the prefix, then the object id. Any other order would not find the participant.
    const DDS_BuiltinTopicKey_t key = {
        {guid.prefix.hostId, guid.prefix.appId, guid.prefix.instanceId, guid.objectId}};
    EXPECT_EQ(DDS_DomainParticipantFactory_lookup_participant_by_builtin_topic_key(factory, &key), internal);
    EXPECT_EQ(DDS_DomainParticipantFactory_lookup_entity_by_key(factory, &key), &internal->as_entity);

    // With second gone the search must fall back to the older participant, which shows that
    // deletion unlinks one entry and leaves the rest of the list in place.
    ASSERT_EQ(DDS_DomainParticipantFactory_delete_participant(factory, second), DDS_RETCODE_OK);
    forget(second);
    EXPECT_EQ(DDS_DomainParticipantFactory_lookup_participant(factory, 0), first);
}

TEST_F(ParticipantFactoryTest, FactoryWithParticipantIsNotDeleted) {
    // A second factory beside the process's one. It borrows the fixture's globals, which have to
    // be set before it creates a participant. That participant is not added to made, because
    // TearDown would try to delete it through the wrong factory.
    DDS_DomainParticipantFactory *own = DDS_DomainParticipantFactory_newI(nullptr);
    ASSERT_NE(own, nullptr);
    own->globals = &globals;
    DDS_DomainParticipant *p = DDS_DomainParticipantFactory_create_participant_disabledI(
        own, nullptr, 0, &qos, nullptr, 0, nullptr, nullptr, nullptr, nullptr, DDS_BOOLEAN_FALSE,
        DDS_BOOLEAN_FALSE);
    ASSERT_NE(p, nullptr);
    // The refusal must leave the factory intact: the lookup still finds the participant, and once
    // the participant is deleted the same call succeeds.
    EXPECT_EQ(DDS_DomainParticipantFactory_deleteI(own), DDS_RETCODE_PRECONDITION_NOT_MET);
    EXPECT_EQ(DDS_DomainParticipantFactory_lookup_participant(own, 0), p);
    EXPECT_EQ(DDS_DomainParticipantFactory_delete_participant(own, p), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_DomainParticipantFactory_deleteI(own), DDS_RETCODE_OK);
}

// Only "0", "false" and "no" (in any case) keep the predefined types out.
TEST_F(ParticipantFactoryTest, AutoRegisterSpelling) {
    // "off" is in the table because it reads like a refusal and yet is not one of the three
    // accepted words, so the types are registered. "FALSE" and "No" cover the upper and mixed
    // case.
    const struct {
        const char *value;
        bool registered;
    } cases[] = {{"FALSE", false}, {"No", false}, {"0", false}, {"off", true}, {"true", true}};
    for (const auto &c : cases) {
        // Each spelling gets its own copy of the fixture's QoS, so the property of one round is
        // not still there in the next.
        DDS_DomainParticipantQos withValue = DDS_DomainParticipantQos_INITIALIZER;
        ASSERT_EQ(DDS_DomainParticipantQos_copy(&withValue, &qos), DDS_RETCODE_OK);
        ASSERT_EQ(DDS_PropertyQosPolicyHelper_add_property(
                      &withValue.property, "dds.builtin_type.auto_register", c.value, DDS_BOOLEAN_FALSE),
                  DDS_RETCODE_OK);
        DDS_DomainParticipant *p = create(0, &withValue);
        // The copy is finalized before the assertion that could leave the test early, so it is
        // released on that path too. The checks below then depend only on what the participant
        // kept.
        DDS_DomainParticipantQos_finalize(&withValue);
        ASSERT_NE(p, nullptr) << c.value;
        for (const char *type :
             {DDS_StringTypeSupport_get_type_name(), DDS_KeyedOctetsTypeSupport_get_type_name()}) {
            EXPECT_EQ(DDS_DomainParticipant_is_type_registeredI(p, type) != DDS_BOOLEAN_FALSE, c.registered)
                << c.value << " " << type;
        }
        // The type of the built-in participant topic is registered whatever the property says; the
        // property governs the predefined string and octets types alone.
        EXPECT_TRUE(DDS_DomainParticipant_is_type_registeredI(p, "DDS_ParticipantBuiltinTopicData"));
    }
}

TEST_F(ParticipantFactoryTest, MaxObjectsPerThreadIsFixedOnceParticipantsExist) {
    // The limit becomes fixed only when a participant exists, so one has to be created before the
    // QoS is touched.
    ASSERT_NE(create(), nullptr);
    DDS_DomainParticipantFactoryQos factoryQos = DDS_DomainParticipantFactoryQos_INITIALIZER;
    ASSERT_EQ(DDS_DomainParticipantFactory_get_qos(factory, &factoryQos), DDS_RETCODE_OK);
    const DDS_Long kept = factoryQos.resource_limits.max_objects_per_thread;
    // Setting the QoS back unchanged is accepted even now. The refusal below is therefore about
    // the changed value and not about calling set_qos while participants exist.
    EXPECT_EQ(DDS_DomainParticipantFactory_set_qos(factory, &factoryQos), DDS_RETCODE_OK);
    factoryQos.resource_limits.max_objects_per_thread = kept + 1;
    EXPECT_EQ(DDS_DomainParticipantFactory_set_qos(factory, &factoryQos), DDS_RETCODE_IMMUTABLE_POLICY);
    // Reading into the same record overwrites the edited kept + 1, so the comparison sees the
    // factory's own value and proves that the refused set stored nothing.
    ASSERT_EQ(DDS_DomainParticipantFactory_get_qos(factory, &factoryQos), DDS_RETCODE_OK);
    EXPECT_EQ(factoryQos.resource_limits.max_objects_per_thread, kept);
    DDS_DomainParticipantFactoryQos_finalize(&factoryQos);
}

// Automatic ids: FROM_IP gives {host address, process id, next instance}; FROM_MAC with only
// the instance's low octet set puts the process id above it.
TEST_F(ParticipantFactoryTest, GuidPrefixFromAutomaticIds) {
    DDS_DomainParticipant *a = create();
    DDS_DomainParticipant *b = create();
    ASSERT_TRUE(a != nullptr && b != nullptr);
    const DDS_RtpsAppIdGenerator *generator = globals.app_id_generator;
    const MIGGuid ga = guidOf(a);
    const MIGGuid gb = guidOf(b);
    EXPECT_EQ(ga.prefix.hostId, DDS_RtpsAppIdGenerator_get_host_idI(generator));
    EXPECT_EQ(ga.prefix.appId, (uint32_t)getpid());
    // The two participants are made one right after the other from the same generator, so their
    // instance numbers differ by exactly one. Creating another participant between them would
    // break this expectation.
    EXPECT_EQ(gb.prefix.instanceId, ga.prefix.instanceId + 1);

    // The namespace has no hardware address: the host and application words are given.
    qos.wire_protocol.rtps_auto_id_kind = DDS_RTPS_AUTO_ID_FROM_MAC;
    qos.wire_protocol.rtps_host_id = 0x7F000001;
    qos.wire_protocol.rtps_app_id = 0x0DD5A001;
    // Only the low octet is given, which leaves the upper three for the process id.
    qos.wire_protocol.rtps_instance_id = 0x05;
    DDS_DomainParticipant *mac = create();
    ASSERT_NE(mac, nullptr);
    // For a process id of 1234, which is 0x4D2, the shift gives 0x4D200 and the low octet makes it
    // 0x4D205. The cast comes before the shift so that the arithmetic is done on an unsigned
    // 32-bit word.
    EXPECT_EQ(guidOf(mac).prefix.instanceId, ((uint32_t)getpid() << 8) | 0x05u);
}

// Takes the names of the process's threads from the Linux proc file system, one folder per thread
// under /proc/self/task. If the folder cannot be opened the list is empty, so hasThread then
// answers false.
std::vector<std::string> threadNames() {
    std::vector<std::string> names;
    DIR *tasks = opendir("/proc/self/task");
    if (tasks == nullptr) {
        return names;
    }
    while (dirent *entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        char name[64] = {};
        const std::string path = std::string("/proc/self/task/") + entry->d_name + "/comm";
        // A thread may end between the listing and this open. Its file is then gone, and the
        // thread is left out without an error.
        if (FILE *file = fopen(path.c_str(), "r")) {
            if (fgets(name, sizeof(name), file) != nullptr) {
                // The kernel ends the name with a newline, which would spoil an exact comparison.
                // Without a newline strcspn gives the length of the text, and the write lands on
                // the terminator that is already there.
                name[strcspn(name, "\n")] = '\0';
                names.emplace_back(name);
            }
            fclose(file);
        }
    }
    closedir(tasks);
    return names;
}

// Compares whole names, not prefixes, against a new listing on each call, so a thread started
// since the last call is seen.
bool hasThread(const std::string &name) {
    for (const std::string &each : threadNames()) {
        if (each == name) {
            return true;
        }
    }
    return false;
}

// The database cleanup thread names the domain and either the index or the identity.
TEST_F(ParticipantFactoryTest, ThreadNamesCarryIndexOrIdentity) {
    // A fixed index goes into the thread name after a "p", and the domain is padded to three
    // digits: domain 7 with index 3 gives "rDtb007p3".
    qos.wire_protocol.participant_id = 3;
    ASSERT_NE(create(7), nullptr);
    EXPECT_TRUE(hasThread("rDtb007p3"));
    // With -1 the index is left to be chosen automatically, so the name carries the identity in
    // hexadecimal instead, computed below from the application and instance words of the GUID.
    qos.wire_protocol.participant_id = -1;
    DDS_DomainParticipant *automatic = create(8);
    ASSERT_NE(automatic, nullptr);
    const MIGGuid guid = guidOf(automatic);
    char expected[32];
    snprintf(
        expected, sizeof(expected), "rDtb008%x",
        (unsigned)DDS_RtpsAppIdGenerator_get_thread_identityI(guid.prefix.appId, guid.prefix.instanceId));
    // Linux keeps at most 15 characters of a thread name. The prefix "rDtb008" takes seven and a
    // 32-bit value needs at most eight hexadecimal digits, so the longest name just fits, and the
    // cut keeps the comparison within the kernel's limit.
    EXPECT_TRUE(hasThread(std::string(expected).substr(0, 15))) << expected;
}

TEST_F(ParticipantFactoryTest, BuiltinFlowControllersAndFilters) {
    DDS_DomainParticipant *p = create();
    ASSERT_NE(p, nullptr);
    // The three built-in controllers can be looked up on a participant that was only created, so
    // they do not wait for enabling.
    for (const char *name : {DDS_DEFAULT_FLOW_CONTROLLER_NAME, DDS_FIXED_RATE_FLOW_CONTROLLER_NAME,
                             DDS_ON_DEMAND_FLOW_CONTROLLER_NAME}) {
        EXPECT_NE(DDS_DomainParticipant_lookup_flowcontroller(p, name), nullptr) << name;
    }
    DDS_FlowController *onDemand =
        DDS_DomainParticipant_lookup_flowcontroller(p, DDS_ON_DEMAND_FLOW_CONTROLLER_NAME);
    DDS_FlowControllerProperty_t property = DDS_FlowControllerProperty_t_INITIALIZER;
    ASSERT_EQ(DDS_FlowController_get_property(onDemand, &property), DDS_RETCODE_OK);
    // The period's seconds are the largest signed 32-bit value, which is also the seconds part of
    // an infinite DDS duration.
    EXPECT_EQ(property.token_bucket.period.sec, 0x7fffffff);
    EXPECT_STREQ(DDS_FlowController_get_name(onDemand), DDS_ON_DEMAND_FLOW_CONTROLLER_NAME);
    // The names of the built-in controllers are taken. Creating another one under such a name
    // gives null and does not replace or return the existing controller.
    EXPECT_EQ(
        DDS_DomainParticipant_create_flowcontrollerI(p, DDS_FIXED_RATE_FLOW_CONTROLLER_NAME,
                                                     DDS_BOOLEAN_FALSE, DDS_FLOW_CONTROLLER_PROPERTY_DEFAULT),
        nullptr);
    // The sentinel stands for the participant's default property, whichever header named it.
    property.token_bucket.max_tokens = 8;
    // The property was read from the on-demand controller and only its max_tokens was changed to
    // 8, so the new default carries that controller's other values as well.
    ASSERT_EQ(DDS_DomainParticipant_set_default_flowcontroller_property(p, &property), DDS_RETCODE_OK);
    DDS_FlowController *own = DDS_DomainParticipant_create_flowcontrollerI(
        p, "own", DDS_BOOLEAN_FALSE, DDS_FLOW_CONTROLLER_PROPERTY_DEFAULT);
    ASSERT_NE(own, nullptr);
    ASSERT_EQ(DDS_FlowController_get_property(own, &property), DDS_RETCODE_OK);
    // The 8 can only have come through the stored default, because the creation call was given
    // just the sentinel. This is the path being tested: set the default, create with the sentinel,
    // read the property back.
    EXPECT_EQ(property.token_bucket.max_tokens, 8);
    EXPECT_EQ(DDS_DomainParticipant_delete_flowcontroller(p, own), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_DomainParticipant_lookup_flowcontroller(p, "own"), nullptr);

    for (const char *name : {"DDSSQL", "DDSSTRINGMATCH"}) {
        DDS_ContentFilter *filter = DDS_DomainParticipant_lookup_contentfilter(p, name);
        ASSERT_NE(filter, nullptr) << name;
        // Both built-in filter classes are served by one compile function, so a change to
        // DDS_SqlFilter_compile affects expressions of either class.
        EXPECT_EQ(filter->compile, DDS_SqlFilter_compile);
    }
    // The record of the SQL class is copied so that the same callbacks can be registered under
    // names of the test's choosing.
    const DDS_ContentFilter sql = *DDS_DomainParticipant_lookup_contentfilter(p, "DDSSQL");
    // The two names sit on either side of the limit: 255 characters are accepted and 256 are
    // refused as a bad parameter. The accepted one is unregistered again at the end.
    const std::string longest(255, 'f');
    const std::string tooLong(256, 'f');
    EXPECT_EQ(DDS_DomainParticipant_register_contentfilterI(p, tooLong.c_str(), &sql, nullptr, nullptr),
              DDS_RETCODE_BAD_PARAMETER);
    EXPECT_EQ(DDS_DomainParticipant_register_contentfilterI(p, longest.c_str(), &sql, nullptr, nullptr),
              DDS_RETCODE_OK);
    EXPECT_EQ(DDS_DomainParticipant_unregister_contentfilter(p, longest.c_str()), DDS_RETCODE_OK);
}

TEST_F(ParticipantFactoryTest, EnableTwiceAndDelete) {
    qos.entity_factory.autoenable_created_entities = DDS_BOOLEAN_FALSE;
    DDS_DomainParticipant *p = create();
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(DDS_DomainParticipant_is_enabledI(p));
    ASSERT_EQ(DDS_Entity_enable(&p->as_entity), DDS_RETCODE_OK);
    EXPECT_TRUE(DDS_DomainParticipant_is_enabledI(p));
    // The index is checked only after enabling, when it must be zero or more. Its value is then
    // kept for comparison, because a second enable has to answer OK without choosing a new one.
    EXPECT_GE(p->participant_index, 0);
    const DDS_Long index = p->participant_index;
    EXPECT_EQ(DDS_Entity_enable(&p->as_entity), DDS_RETCODE_OK);
    EXPECT_EQ(p->participant_index, index);
}

// A participant that still holds a publisher is not deleted; what the refused deletion stopped
// does not keep it from making and deleting entities, nor from being deleted once it is empty.
TEST_F(ParticipantFactoryTest, ParticipantWithAPublisherIsNotDeletedAndStaysUsable) {
    DDS_DomainParticipant *p = DDS_DomainParticipantFactory_create_participant(factory, 0, &qos, nullptr, 0);
    ASSERT_NE(p, nullptr);
    // This participant was not made by create, so it is recorded by hand. Until forget is called
    // below, an assertion that leaves the test early still has it deleted in TearDown, as far as
    // its contents allow.
    made.push_back(p);
    ASSERT_TRUE(DDS_DomainParticipant_is_enabledI(p));
    DDS_Publisher *publisher =
        DDS_DomainParticipant_create_publisher(p, DDS_PUBLISHER_QOS_DEFAULT, nullptr, 0);
    ASSERT_NE(publisher, nullptr);
    EXPECT_TRUE(DDS_Entity_is_enabledI(&publisher->as_entity));

    // The publisher is the one thing the test has put into the participant, so it alone is the
    // reason for the refusal, and the participant stays counted in the factory.
    EXPECT_EQ(DDS_DomainParticipantFactory_delete_participant(factory, p), DDS_RETCODE_PRECONDITION_NOT_MET);
    EXPECT_EQ(factory->participant_count, 1);
    DDS_Subscriber *subscriber =
        DDS_DomainParticipant_create_subscriber(p, DDS_SUBSCRIBER_QOS_DEFAULT, nullptr, 0);
    ASSERT_NE(subscriber, nullptr);
    // The type has to be registered under the name "Text" first, because create_topic refers to it
    // by that name.
    ASSERT_EQ(DDS_KeyedStringTypeSupport_register_type(p, "Text"), DDS_RETCODE_OK);
    DDS_Topic *topic =
        DDS_DomainParticipant_create_topic(p, "Square", "Text", DDS_TOPIC_QOS_DEFAULT, nullptr, 0);
    ASSERT_NE(topic, nullptr);
    // Refused a second time, now with a publisher, a subscriber and a topic inside. The deletions
    // that follow show that a repeated refusal does not harm the contained entities either.
    EXPECT_EQ(DDS_DomainParticipantFactory_delete_participant(factory, p), DDS_RETCODE_PRECONDITION_NOT_MET);
    EXPECT_EQ(DDS_DomainParticipant_delete_topic(p, topic), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_DomainParticipant_delete_subscriber(p, subscriber), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_DomainParticipant_delete_publisher(p, publisher), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_DomainParticipantFactory_delete_participant(factory, p), DDS_RETCODE_OK);
    // Called only after the deletion was asked for, so the record in made covers the participant
    // through all the steps above.
    forget(p);
    EXPECT_EQ(factory->participant_count, 0);
}

// Deleting everything the application made leaves the participant's own discovery and liveliness
// endpoints, so it is deleted cleanly afterwards.
TEST_F(ParticipantFactoryTest, ContainedEntitiesGoAndTheParticipantsOwnEndpointsStay) {
    DDS_DomainParticipant *p = DDS_DomainParticipantFactory_create_participant(factory, 0, &qos, nullptr, 0);
    ASSERT_NE(p, nullptr);
    made.push_back(p);
    ASSERT_EQ(DDS_KeyedStringTypeSupport_register_type(p, "Text"), DDS_RETCODE_OK);
    // The topic, publisher and subscriber are only checked for null and their pointers dropped,
    // because delete_contained_entities finds them through the participant and needs no handles.
    ASSERT_NE(DDS_DomainParticipant_create_topic(p, "Square", "Text", DDS_TOPIC_QOS_DEFAULT, nullptr, 0),
              nullptr);
    ASSERT_NE(DDS_DomainParticipant_create_publisher(p, DDS_PUBLISHER_QOS_DEFAULT, nullptr, 0), nullptr);
    ASSERT_NE(DDS_DomainParticipant_create_subscriber(p, DDS_SUBSCRIBER_QOS_DEFAULT, nullptr, 0), nullptr);
    ASSERT_EQ(DDS_DomainParticipant_delete_contained_entities(p), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_DomainParticipantFactory_delete_participant(factory, p), DDS_RETCODE_OK);
    forget(p);
}

// A content-filtered topic of the built-in SQL class on an enabled participant the factory made:
// the most parameters are taken, one more refused, and the participant deletes cleanly after.
TEST_F(ParticipantFactoryTest, ContentFilteredTopicOnAnEnabledParticipantTakesAHundredParameters) {
    DDS_DomainParticipant *p = DDS_DomainParticipantFactory_create_participant(factory, 0, &qos, nullptr, 0);
    ASSERT_NE(p, nullptr);
    made.push_back(p);
    ASSERT_TRUE(DDS_DomainParticipant_is_enabledI(p));
    ASSERT_EQ(DDS_KeyedStringTypeSupport_register_type(p, "Text"), DDS_RETCODE_OK);
    DDS_Topic *square =
        DDS_DomainParticipant_create_topic(p, "Square", "Text", DDS_TOPIC_QOS_DEFAULT, nullptr, 0);
    ASSERT_NE(square, nullptr);
    // Builds a sequence with the given number of string parameters. The caller owns the result and
    // has to finalize it.
    auto parameters = [](int count) {
        DDS_StringSeq seq = DDS_SEQUENCE_INITIALIZER;
        DDS_StringSeq_ensure_length(&seq, count, count);
        // Each value is an SQL string literal with its quotes, so that element 99 reads '99'. The
        // duplicated strings belong to the sequence, and DDS_StringSeq_finalize frees them with
        // it.
        for (int i = 0; i < count; ++i) {
            *DDS_StringSeq_get_reference(&seq, i) = DDS_String_dup(("'" + std::to_string(i) + "'").c_str());
        }
        return seq;
    };
    // A hundred values are numbered 0 to 99, which makes %99 in the expression below the last
    // valid reference.
    DDS_StringSeq hundred = parameters(100);
    DDS_StringSeq tooMany = parameters(101);
    DDS_ContentFilteredTopic *filtered =
        DDS_DomainParticipant_create_contentfilteredtopic(p, "Filtered", square, "value = %99", &hundred);
    EXPECT_NE(filtered, nullptr);
    // The expression uses only %0, which exists in the sequence, so the refusal comes from the 101
    // values and not from a reference out of range.
    EXPECT_EQ(DDS_DomainParticipant_create_contentfilteredtopic(p, "TooMany", square, "value = %0", &tooMany),
              nullptr);
    // Both sequences are released while the filtered topic is still in use, so the topic must not
    // depend on the caller's strings after its creation.
    DDS_StringSeq_finalize(&hundred);
    DDS_StringSeq_finalize(&tooMany);
    if (filtered != nullptr) {
        EXPECT_STREQ(DDS_TopicDescription_get_name(filtered->as_topicdescription), "Filtered");
        // The topic is held by the filtered topic built on it. The order is fixed: first the
        // filtered topic, then the topic, whose deletion then succeeds below.
        EXPECT_EQ(DDS_DomainParticipant_delete_topic(p, square), DDS_RETCODE_PRECONDITION_NOT_MET);
        EXPECT_EQ(DDS_DomainParticipant_delete_contentfilteredtopic(p, filtered), DDS_RETCODE_OK);
    }
    EXPECT_EQ(DDS_DomainParticipant_delete_topic(p, square), DDS_RETCODE_OK);
    square = DDS_DomainParticipant_create_topic(p, "Square", "Text", DDS_TOPIC_QOS_DEFAULT, nullptr, 0);
    ASSERT_NE(square, nullptr);
    // The block of the deleted one is taken again, and what is left goes with the contained entities.
    DDS_StringSeq one = parameters(1);
    // The name "Filtered" is free again after the deletion above. This filtered topic is left in
    // place on purpose, so that delete_contained_entities has to remove it and its topic in the
    // right order.
    EXPECT_NE(DDS_DomainParticipant_create_contentfilteredtopic(p, "Filtered", square, "value = %0", &one),
              nullptr);
    DDS_StringSeq_finalize(&one);
    EXPECT_EQ(DDS_DomainParticipant_delete_contained_entities(p), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_DomainParticipantFactory_delete_participant(factory, p), DDS_RETCODE_OK);
    forget(p);
}

// One kind of stored default: set applies a change (or, given a sentinel, the sentinel), and
// changed reads the stored record back and tells whether the change is in it.
template <typename Qos>
struct StoredDefault {
    // Called on a raw record before get writes into it. Each use in setEdited and holds follows
    // the same path: initialize, get, work on the record, finalize.
    DDS_ReturnCode_t (*initialize)(Qos *);
    DDS_ReturnCode_t (*finalize)(Qos *);
    // The return code is passed on unchanged by setEdited, so a case can name the exact refusal it
    // expects.
    DDS_ReturnCode_t (*set)(DDS_DomainParticipant *, const Qos *);
    DDS_ReturnCode_t (*get)(DDS_DomainParticipant *, Qos *);
    // A pointer with a special meaning, such as DDS_TOPIC_QOS_DEFAULT, which set recognizes as a
    // request. It is handed over as it is and not edited.
    const Qos *sentinel;

    // The stored default with edit applied, given to set.
    DDS_ReturnCode_t setEdited(DDS_DomainParticipant *p, const std::function<void(Qos &)> &edit) const {
        // The edit starts from what is stored, not from the built-in values. A later edit
        // therefore still carries an earlier accepted change, and a refusal can only come from
        // what the edit itself altered.
        Qos qos;
        initialize(&qos);
        // The function returns a value, and ASSERT works only in void functions, so EXPECT is used
        // here and in holds.
        EXPECT_EQ(get(p, &qos), DDS_RETCODE_OK);
        edit(qos);
        const DDS_ReturnCode_t result = set(p, &qos);
        finalize(&qos);
        return result;
    }
    // Asks the participant for the record each time and keeps no copy between calls, so the answer
    // reflects what is stored now. The result is taken before finalize, since the check may look
    // at memory the record owns.
    bool holds(DDS_DomainParticipant *p, const std::function<bool(const Qos &)> &check) const {
        Qos qos;
        initialize(&qos);
        EXPECT_EQ(get(p, &qos), DDS_RETCODE_OK);
        const bool result = check(qos);
        finalize(&qos);
        return result;
    }
};

// One row of the test: which record is meant, an edit that is accepted, an edit that is refused,
// and what the sentinel does. The type parameter lets topics, readers, publishers, subscribers and
// flow controllers share expectStoredDefault.
template <typename Qos>
struct DefaultCase {
    const char *kind;
    StoredDefault<Qos> stored;
    // This edit and the check after it belong together: the check must be false for the built-in
    // default and true once the edit is stored, or expectStoredDefault fails at its first or third
    // step.
    std::function<void(Qos &)> change;
    std::function<bool(const Qos &)> changed;
    std::function<void(Qos &)> refused;  // what a set refuses
    DDS_ReturnCode_t refusal;
    bool sentinelRestores;  // else the sentinel leaves the stored record as it is
};

// The change is stored and read back; a refused set leaves it; the sentinel restores the built-in
// default (or, for the flow controller property, leaves the stored one).
template <typename Qos>
void expectStoredDefault(DDS_DomainParticipant *p, const DefaultCase<Qos> &c) {
    SCOPED_TRACE(c.kind);
    // Has to be false at the start, otherwise the later true results would prove nothing. It also
    // confirms that an earlier case of the same kind has restored its default.
    EXPECT_FALSE(c.stored.holds(p, c.changed));
    ASSERT_EQ(c.stored.setEdited(p, c.change), DDS_RETCODE_OK);
    EXPECT_TRUE(c.stored.holds(p, c.changed));
    EXPECT_EQ(c.stored.setEdited(p, c.refused), c.refusal);
    // The refused edit may have altered the field that is checked, as with the history depth of 5
    // over the stored 4, so this catches a set that writes the record before it has validated it.
    EXPECT_TRUE(c.stored.holds(p, c.changed));
    // Null is not a second way to write the sentinel. A null record and a null participant are
    // each refused as a bad parameter.
    EXPECT_EQ(c.stored.set(p, nullptr), DDS_RETCODE_BAD_PARAMETER);
    EXPECT_EQ(c.stored.set(nullptr, c.stored.sentinel), DDS_RETCODE_BAD_PARAMETER);
    ASSERT_EQ(c.stored.set(p, c.stored.sentinel), DDS_RETCODE_OK);
    // For a topic sentinelRestores is true, so the change must be gone and holds must give false.
    // For the flow controller it is false, so the stored max_tokens of 8 must still be there.
    EXPECT_EQ(c.stored.holds(p, c.changed), !c.sentinelRestores);
}

// Adapts the property to the initialize slot of StoredDefault by filling it with the built-in
// default values.
DDS_ReturnCode_t flowControllerInitialize(DDS_FlowControllerProperty_t *property) {
    return DDS_FlowControllerProperty_get_default(property);
}
// Fills the finalize slot, which setEdited and holds call without checking for null, so a function
// has to be there even though it has nothing to do.
DDS_ReturnCode_t flowControllerFinalize(DDS_FlowControllerProperty_t *) {
    return DDS_RETCODE_OK;
}

// Makes the group data nine octets long, one more than the limit of eight that the test gives its
// participant. The length alone causes the refusal, so the contents are not set.
void overfillGroupData(DDS_GroupDataQosPolicy &groupData) {
    ASSERT_TRUE(DDS_OctetSeq_ensure_length(&groupData.value, 9, 9));
}

TEST_F(ParticipantFactoryTest, StoredDefaultsAreSetReadRefusedAndRestored) {
    // The limits belong to the participant's own QoS and so must be set before create. The default
    // publisher and subscriber QoS are then checked against them.
    qos.resource_limits.publisher_group_data_max_length = 8;
    qos.resource_limits.subscriber_group_data_max_length = 8;
    DDS_DomainParticipant *p = create();
    ASSERT_NE(p, nullptr);
    // Keeping five samples per instance cannot work where at most four are allowed, so the record
    // contradicts itself. Being generic, the lambda serves the topic and the data reader alike.
    const auto deeperThanItsLimit = [](auto &q) {
        q.history.depth = 5;
        q.resource_limits.max_samples_per_instance = 4;
    };
    expectStoredDefault<DDS_TopicQos>(
        p, {"topic",
            {DDS_TopicQos_initialize, DDS_TopicQos_finalize, DDS_DomainParticipant_set_default_topic_qos,
             DDS_DomainParticipant_get_default_topic_qos, DDS_TOPIC_QOS_DEFAULT},
            [](DDS_TopicQos &q) { q.history.depth = 4; },
            [](const DDS_TopicQos &q) { return q.history.depth == 4; },
            deeperThanItsLimit,
            DDS_RETCODE_INCONSISTENT_POLICY,
            true});
    expectStoredDefault<DDS_DataReaderQos>(
        p, {"data reader",
            {DDS_DataReaderQos_initialize, DDS_DataReaderQos_finalize,
             DDS_DomainParticipant_set_default_datareader_qos,
             DDS_DomainParticipant_get_default_datareader_qos, DDS_DATAREADER_QOS_DEFAULT},
            [](DDS_DataReaderQos &q) { q.history.depth = 4; },
            [](const DDS_DataReaderQos &q) { return q.history.depth == 4; },
            deeperThanItsLimit,
            DDS_RETCODE_INCONSISTENT_POLICY,
            true});
    // Autoenabling is on in the built-in default, so turning it off is a change that autoenableOff
    // can see. The same pair serves the publisher and subscriber cases.
    const auto noAutoenable = [](auto &q) {
        q.entity_factory.autoenable_created_entities = DDS_BOOLEAN_FALSE;
    };
    const auto autoenableOff = [](const auto &q) { return !q.entity_factory.autoenable_created_entities; };
    expectStoredDefault<DDS_PublisherQos>(
        p, {"publisher, group data",
            {DDS_PublisherQos_initialize, DDS_PublisherQos_finalize,
             DDS_DomainParticipant_set_default_publisher_qos, DDS_DomainParticipant_get_default_publisher_qos,
             DDS_PUBLISHER_QOS_DEFAULT},
            noAutoenable,
            autoenableOff,
            [](DDS_PublisherQos &q) { overfillGroupData(q.group_data); },
            DDS_RETCODE_INCONSISTENT_POLICY,
            true});
    // Consistent, yet the batch blocking kind is not supported while asynchronous batching is on.
    expectStoredDefault<DDS_PublisherQos>(
        p, {"publisher, batch blocking kind",
            {DDS_PublisherQos_initialize, DDS_PublisherQos_finalize,
             DDS_DomainParticipant_set_default_publisher_qos, DDS_DomainParticipant_get_default_publisher_qos,
             DDS_PUBLISHER_QOS_DEFAULT},
            noAutoenable,
            autoenableOff,
            [](DDS_PublisherQos &q) {
                // Asynchronous batching is switched on first, because the blocking kind is refused
                // only in that combination. The expected code is UNSUPPORTED, not
                // INCONSISTENT_POLICY, which tells this check from the group data one above.
                q.asynchronous_publisher.disable_asynchronous_batch = DDS_BOOLEAN_FALSE;
                q.asynchronous_publisher.asynchronous_batch_blocking_kind = 1;
            },
            DDS_RETCODE_UNSUPPORTED,
            true});
    // The group data is tested against subscriber_group_data_max_length here, the second of the
    // two limits set at the top of the test.
    expectStoredDefault<DDS_SubscriberQos>(
        p, {"subscriber",
            {DDS_SubscriberQos_initialize, DDS_SubscriberQos_finalize,
             DDS_DomainParticipant_set_default_subscriber_qos,
             DDS_DomainParticipant_get_default_subscriber_qos, DDS_SUBSCRIBER_QOS_DEFAULT},
            noAutoenable,
            autoenableOff,
            [](DDS_SubscriberQos &q) { overfillGroupData(q.group_data); },
            DDS_RETCODE_INCONSISTENT_POLICY,
            true});
    // A bucket that can hold no tokens is refused, while 8 is accepted. The last value is false
    // because for this record the sentinel leaves the stored property alone.
    expectStoredDefault<DDS_FlowControllerProperty_t>(
        p, {"flow controller",
            {flowControllerInitialize, flowControllerFinalize,
             DDS_DomainParticipant_set_default_flowcontroller_property,
             DDS_DomainParticipant_get_default_flowcontroller_property, DDS_FLOW_CONTROLLER_PROPERTY_DEFAULT},
            [](DDS_FlowControllerProperty_t &q) { q.token_bucket.max_tokens = 8; },
            [](const DDS_FlowControllerProperty_t &q) { return q.token_bucket.max_tokens == 8; },
            [](DDS_FlowControllerProperty_t &q) { q.token_bucket.max_tokens = 0; },
            DDS_RETCODE_INCONSISTENT_POLICY,
            false});
}

}  // namespace

namespace {

// Counts the entries whose names do not start with a dot. For /proc/self/fd the descriptor opened
// by opendir is counted too, but it adds the same one to each call, so two results can be
// compared. A folder that cannot be opened counts as 0.
int countEntries(const char *folder) {
    int count = 0;
    if (DIR *dir = opendir(folder)) {
        while (dirent *entry = readdir(dir)) {
            count += entry->d_name[0] != '.' ? 1 : 0;
        }
        closedir(dir);
    }
    return count;
}

// Gives the VmRSS value of /proc/self/status, or -1 if the file or the line is not found.
long residentKilobytes() {
    long kilobytes = -1;
    if (FILE *status = fopen("/proc/self/status", "r")) {
        char line[256];
        while (fgets(line, sizeof(line), status) != nullptr) {
            // The six characters compared are "VmRSS:" itself. strtol then starts after them,
            // skips the blanks and stops at the unit, so a line with 1234 kB gives 1234.
            if (strncmp(line, "VmRSS:", 6) == 0) {
                kilobytes = strtol(line + 6, nullptr, 10);
            }
        }
        fclose(status);
    }
    return kilobytes;
}

// Participants created, enabled and deleted one after the other give back every descriptor and
// thread they took; the resident size is printed for the record. VORN_FACTORY_LIFETIME_ROUNDS
// sets the number of rounds (the default keeps the run short).
TEST_F(ParticipantFactoryTest, LifetimeGivesBackDescriptorsAndThreads) {
    const char *rounds = getenv("VORN_FACTORY_LIFETIME_ROUNDS");
    const int count = rounds != nullptr ? atoi(rounds) : 5;
    // One round first: the process-wide parts (workers, type plug-ins, logger) are made once.
    DDS_DomainParticipant *warm =
        DDS_DomainParticipantFactory_create_participant(factory, 0, &qos, nullptr, 0);
    ASSERT_NE(warm, nullptr);
    ASSERT_EQ(DDS_DomainParticipantFactory_delete_participant(factory, warm), DDS_RETCODE_OK);
    // The baselines are taken after the first participant has gone, so what the process made once
    // and keeps is already counted. Taken earlier, they would make the final comparison fail for
    // reasons unrelated to the rounds.
    const int descriptors = countEntries("/proc/self/fd");
    const int threads = countEntries("/proc/self/task");
    const long startKb = residentKilobytes();
    printf("resident %ld kB before the rounds\n", startKb);
    for (int i = 1; i <= count; ++i) {
        DDS_DomainParticipant *p =
            DDS_DomainParticipantFactory_create_participant(factory, 0, &qos, nullptr, 0);
        ASSERT_NE(p, nullptr) << "round " << i;
        ASSERT_TRUE(DDS_DomainParticipant_is_enabledI(p));
        ASSERT_EQ(DDS_DomainParticipantFactory_delete_participant(factory, p), DDS_RETCODE_OK)
            << "round " << i;
        // Prints the first and last rounds and two in between, so that a long run shows its trend
        // in a few lines.
        if (i == 1 || i == 100 || i == 250 || i == count) {
            // Heap bytes in use tell a leak from memory the allocator keeps for reuse.
            printf("round %d: resident %ld kB, heap in use %zu kB, %d descriptors, %d threads\n", i,
                   residentKilobytes(), mallinfo2().uordblks / 1024, countEntries("/proc/self/fd"),
                   countEntries("/proc/self/task"));
        }
    }
    // Compared for equality after the last round: a single descriptor or thread kept per round
    // would already show as a difference of count.
    EXPECT_EQ(countEntries("/proc/self/fd"), descriptors);
    EXPECT_EQ(countEntries("/proc/self/task"), threads);
}

// A participant whose enabling failed is still deleted, and gives back the descriptors and
// threads it took: UDPv4 is told to keep to an interface the host does not have and to pass
// loopback over, so enabling finds no interface to receive discovery on. What the application
// made before enabling keeps it until deleted with the contained entities.
TEST_F(ParticipantFactoryTest, ParticipantWhoseEnablingFailedIsDeletedWithEverythingItTook) {
    // A successful participant is enabled and deleted first, not just created, so that what
    // enabling sets up once per process is in the baselines too.
    DDS_DomainParticipant *warm = create();
    ASSERT_NE(warm, nullptr);
    ASSERT_EQ(DDS_Entity_enable(&warm->as_entity), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_DomainParticipantFactory_delete_participant(factory, warm), DDS_RETCODE_OK);
    forget(warm);
    const int descriptors = countEntries("/proc/self/fd");
    const int threads = countEntries("/proc/self/task");

    // Set only now, so the participant above was still made with usable interfaces. Both
    // properties stay in qos and also apply to the second creation at the end of the test.
    setProperty("dds.transport.UDPv4.builtin.parent.allow_interfaces", "vorn-no-such-interface");
    setProperty("dds.transport.UDPv4.builtin.ignore_loopback_interface", "1");
    DDS_DomainParticipant *p = create();
    // Creation still succeeds with these properties; the lack of an interface shows only when the
    // participant is enabled.
    ASSERT_NE(p, nullptr);
    ASSERT_NE(DDS_DomainParticipant_create_publisher(p, DDS_PUBLISHER_QOS_DEFAULT, nullptr, 0), nullptr);
    EXPECT_NE(DDS_Entity_enable(&p->as_entity), DDS_RETCODE_OK);
    EXPECT_FALSE(DDS_DomainParticipant_is_enabledI(p));
    // The refusal is due to the publisher, not to the failed enabling, because the same call
    // succeeds once the contained entities are gone.
    EXPECT_EQ(DDS_DomainParticipantFactory_delete_participant(factory, p), DDS_RETCODE_PRECONDITION_NOT_MET);
    EXPECT_EQ(DDS_DomainParticipant_delete_contained_entities(p), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_DomainParticipantFactory_delete_participant(factory, p), DDS_RETCODE_OK);
    forget(p);
    // Creation that enables at once deletes what it made when enabling fails.
    EXPECT_EQ(DDS_DomainParticipantFactory_create_participant(factory, 0, &qos, nullptr, 0), nullptr);
    // The count shows that the failed creation took its participant out of the factory again,
    // where a null result alone would not.
    EXPECT_EQ(factory->participant_count, 0);
    EXPECT_EQ(countEntries("/proc/self/fd"), descriptors);
    EXPECT_EQ(countEntries("/proc/self/task"), threads);
}

// Enabling with the heap refusing one allocation of the enabling thread, swept over the whole
// of enabling: at each point enabling succeeds or fails with an error, and the participant is
// then deleted with every descriptor and thread back. Enabling makes some 3,700 allocations and
// each round takes most of a second under the sanitizers: VORN_ENABLE_SWEEP_STRIDE sets the
// stride (every point with 1; the default keeps the run to a few seconds), and
// VORN_ENABLE_SWEEP_START the first point, so that runs of stride n from 1 to n share a sweep.
TEST_F(ParticipantFactoryTest, EnablingSurvivesEveryRefusedAllocation) {
    const char *strideText = getenv("VORN_ENABLE_SWEEP_STRIDE");
    // A variable that is missing, not a number, zero or negative falls back to 500. A stride of
    // zero would try the same point for ever. The first point is treated in the same way and falls
    // back to 1.
    const int stride = strideText != nullptr && atoi(strideText) > 0 ? atoi(strideText) : 500;
    const char *startText = getenv("VORN_ENABLE_SWEEP_START");
    const int start = startText != nullptr && atoi(startText) > 0 ? atoi(startText) : 1;
    DDS_DomainParticipant *warm = create();
    ASSERT_NE(warm, nullptr);
    ASSERT_EQ(DDS_Entity_enable(&warm->as_entity), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_DomainParticipantFactory_delete_participant(factory, warm), DDS_RETCODE_OK);
    forget(warm);
    const int descriptors = countEntries("/proc/self/fd");
    const int threads = countEntries("/proc/self/task");
    // Counts the rounds, including the last one, in which nothing is refused any more. With the
    // default stride and about 3,700 allocations the points are 1, 501 and so on up to 3501, and
    // the round at 4001 ends the sweep: nine rounds.
    int tried = 0;
    int failed = 0;
    bool reachedTheEnd = false;
    // The number of allocations need not be known beforehand. The sweep ends after the first round
    // whose point lies beyond the last allocation of enabling, and that round is still deleted and
    // checked like the others.
    for (int failAt = start; !reachedTheEnd; failAt += stride) {
        SCOPED_TRACE(failAt);
        DDS_DomainParticipant *p = create();
        ASSERT_NE(p, nullptr);
        DDS_ReturnCode_t result = DDS_RETCODE_OK;
        {
            // The failing heap exists only inside this block, so creation before it and deletion
            // after it have a working heap. Whether an allocation was refused is read before the
            // block ends.
            FailingHeap heap(failAt);
            result = DDS_Entity_enable(&p->as_entity);
            reachedTheEnd = !FailingHeap::refused();
        }
        ++tried;
        // A refused allocation does not have to make enabling fail, so failures are counted and
        // not demanded at each point. What each round does demand is a clean deletion afterwards.
        if (result != DDS_RETCODE_OK) {
            ++failed;
        }
        ASSERT_EQ(DDS_DomainParticipant_delete_contained_entities(p), DDS_RETCODE_OK);
        ASSERT_EQ(DDS_DomainParticipantFactory_delete_participant(factory, p), DDS_RETCODE_OK);
        forget(p);
        // Checked in each round and not once at the end, so that the trace names the very
        // allocation point after which something was not given back.
        ASSERT_EQ(countEntries("/proc/self/fd"), descriptors);
        ASSERT_EQ(countEntries("/proc/self/task"), threads);
    }
    printf("%d allocation points tried (stride %d), enabling failed at %d\n", tried, stride, failed);
    // Guards against a sweep that tests nothing: if the failing heap had no effect, enabling would
    // succeed each time and the checks above would pass without meaning.
    EXPECT_GT(failed, 0);
}

// A suite of its own so that the ThreadSanitizer run (concurrency tests only) takes it.
class ParticipantFactoryConcurrencyTest : public ParticipantFactoryTest {};

// Two threads create and delete participants of the one factory at the same time.
TEST_F(ParticipantFactoryConcurrencyTest, CreateAndDeleteFromTwoThreads) {
    // Written by both threads, hence atomic. The threads count failures instead of using
    // assertions, and the test judges the number after both have ended.
    std::atomic<int> failures{0};
    auto run = [&]() {
        for (int i = 0; i < 3; ++i) {
            DDS_DomainParticipant *p =
                DDS_DomainParticipantFactory_create_participant(factory, 0, &qos, nullptr, 0);
            // The lookup may return the other thread's participant, but it cannot be null, because
            // this thread's own one is still in the list. The delete comes last in the condition,
            // so it runs only after creation and lookup have succeeded.
            if (p == nullptr || DDS_DomainParticipantFactory_lookup_participant(factory, 0) == nullptr ||
                DDS_DomainParticipantFactory_delete_participant(factory, p) != DDS_RETCODE_OK) {
                ++failures;
            }
        }
        // Gives up what the factory holds for the calling thread, so it must be called by that
        // thread itself, after its last use of the factory and before it ends.
        DDS_DomainParticipantFactory_delete_thread_worker(factory);
    };
    std::thread first(run);
    std::thread second(run);
    first.join();
    second.join();
    EXPECT_EQ(failures.load(), 0);
    // Read after both joins, when no thread can add a participant any more, so a null result means
    // that each creation was matched by a deletion.
    EXPECT_EQ(DDS_DomainParticipantFactory_lookup_participant(factory, 0), nullptr);
}

// Unloading the profiles gives the factory's mutex back whether or not a profile was loaded: the
// mutex is recursive, so only another thread would block on a take left behind.
TEST_F(ParticipantFactoryConcurrencyTest, UnloadingNoProfileLeavesTheFactoryFreeForAnotherThread) {
    // States the precondition: no profile is loaded, which is the branch of unloading that this
    // test is about.
    ASSERT_EQ(factory->profile_tree, nullptr);
    ASSERT_EQ(DDS_DomainParticipantFactory_unload_profiles(factory), DDS_RETCODE_OK);
    // Shared with the detached thread, which may still write to the flag after the test body has
    // been left. A local variable captured by reference would be gone by then.
    auto done = std::make_shared<std::atomic<bool>>(false);
    // The factory pointer is copied into the lambda, so the thread does not reach through the
    // fixture object. The thread is detached because a join would hang the whole run if the mutex
    // were still taken.
    std::thread([factory = factory, done] {
        if (DDS_DomainParticipantFactory_lockI(factory) == 0) {
            DDS_DomainParticipantFactory_unlockI(factory);
        }
        done->store(true);
    }).detach();
    const auto start = std::chrono::steady_clock::now();
    // Polls for up to ten seconds, so the normal case ends within moments and a blocked thread
    // becomes a reported failure instead of a hang.
    while (!done->load() && std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!done->load()) {
        ADD_FAILURE() << "another thread could not take the factory";
        QAVOsapiSemaphore_give(factory->mutex);  // lets the blocked thread end
        // Waits until the released thread has finished with the factory, because TearDown goes on
        // to finish that same factory.
        while (!done->load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
}

}  // namespace

// ---- lifecycle hooks, listener, built-in entities, contained entities and the clean log ----

namespace {

// The hooks are plain function pointers and cannot capture anything, so they write their events
// here. The test clears the list before each part whose events it compares.
std::vector<std::string> g_participantHookEvents;
// Only the address matters, not the contents. The before hooks return it, and finding it again in
// the after hooks proves that the factory carries the value from one to the other.
char PARTICIPANT_HOOK_VALUE;
// Another address used as a marker: it is registered as hook_data and must arrive in each hook.
// The listener test also uses it as listener data.
char PARTICIPANT_HOOK_DATA;

// Turns a pointer into a word, so that events compare as text without depending on addresses that
// change from run to run.
std::string describe(const void *value) {
    return value == &PARTICIPANT_HOOK_VALUE ? "value" : value == nullptr ? "NULL" : "other";
}
// Records the domain, the cleanup period from the QoS, the listener, the mask and the data. For
// domain 3 in the test this gives "before create 3 125000000 NULL 0 data".
void *beforeCreateParticipant(DDS_DomainId_t domain, const DDS_DomainParticipantQos *qos,
                              const DDS_DomainParticipantListener *listener, DDS_StatusMask mask,
                              void *data) {
    g_participantHookEvents.push_back("before create " + std::to_string(domain) + " " +
                                      std::to_string(qos->database.cleanup_period.nanosec) + " " +
                                      describe(listener) + " " + std::to_string(mask) + " " +
                                      (data == &PARTICIPANT_HOOK_DATA ? "data" : "?"));
    return &PARTICIPANT_HOOK_VALUE;
}
// Records whether creation produced a participant and whether the value returned by the before
// hook has come back.
void afterCreateParticipant(DDS_DomainParticipant *participant, void *value, void *data) {
    g_participantHookEvents.push_back(std::string("after create ") +
                                      (participant != nullptr ? "participant " : "NULL ") + describe(value) +
                                      (data == &PARTICIPANT_HOOK_DATA ? " data" : " ?"));
}
// Remembers the address seen before deletion, so that the hook called afterwards can compare it
// without reading a participant that may no longer exist.
DDS_DomainParticipant *g_deletedParticipant;
void *beforeDeleteParticipant(DDS_DomainParticipant *participant, void *data) {
    g_deletedParticipant = participant;
    g_participantHookEvents.push_back(std::string("before delete") +
                                      (data == &PARTICIPANT_HOOK_DATA ? " data" : " ?"));
    return &PARTICIPANT_HOOK_VALUE;
}
// Uses the participant pointer for comparison only, since by now the object behind it may be gone.
// The return code is written as a number, so success appears as 0.
void afterDeleteParticipant(DDS_DomainParticipant *participant, DDS_ReturnCode_t result, void *value,
                            void *data) {
    g_participantHookEvents.push_back(
        std::string("after delete ") + (participant == g_deletedParticipant ? "same " : "other ") +
        std::to_string(result) + " " + describe(value) + (data == &PARTICIPANT_HOOK_DATA ? " data" : " ?"));
}

TEST_F(ParticipantFactoryTest, LifecycleHooksSurroundCreationAndDeletion) {
    // Puts the factory's previous hooks back however the test is left, including by a failed
    // assertion. The members are initialized in the order they are declared, so the reference is
    // bound before saved copies the hooks through it.
    struct HookGuard {
        DDS_EntityHookRecord &hooks;
        DDS_EntityHookRecord saved = hooks;
        ~HookGuard() { hooks = saved; }
    } guard{factory->hooks};
    factory->hooks.before_create_participant = beforeCreateParticipant;
    factory->hooks.after_create_participant = afterCreateParticipant;
    factory->hooks.before_delete_participant = beforeDeleteParticipant;
    factory->hooks.after_delete_participant = afterDeleteParticipant;
    factory->hooks.hook_data = &PARTICIPANT_HOOK_DATA;
    g_participantHookEvents.clear();

    DDS_DomainParticipant *p = create(3);
    ASSERT_NE(p, nullptr);
    // Taken off the list before the deletion, because this test deletes the participant itself and
    // wants just one deletion in the events.
    forget(p);
    EXPECT_EQ(DDS_DomainParticipantFactory_delete_participant(factory, p), DDS_RETCODE_OK);
    // The creation hooks see the QoS the participant is made with (the test's cleanup period).
    EXPECT_EQ(g_participantHookEvents,
              (std::vector<std::string>{"before create 3 125000000 NULL 0 data",
                                        "after create participant value data", "before delete data",
                                        "after delete same 0 value data"}));

    // A creation refused before the layers are built calls no hook.
    g_participantHookEvents.clear();
    DDS_DomainParticipantQos badPorts = DDS_DomainParticipantQos_INITIALIZER;
    ASSERT_EQ(DDS_DomainParticipantQos_copy(&badPorts, &qos), DDS_RETCODE_OK);
    // The same combination that DomainIdMustFitThePortMapping shows to be refused: gains of 2 and
    // 250 with domain 125. It is set in a copy, so the fixture's qos stays valid.
    badPorts.wire_protocol.rtps_well_known_ports.domain_id_gain = 2;
    badPorts.wire_protocol.rtps_well_known_ports.participant_id_gain = 250;
    EXPECT_EQ(create(125, &badPorts), nullptr);
    DDS_DomainParticipantQos_finalize(&badPorts);
    // No event at all means that the after hook is not called for such a refusal either, so the
    // two creation hooks stay paired.
    EXPECT_TRUE(g_participantHookEvents.empty());
}

// Errors and failures of the lower layers ("method:!delete x") alike.
void expectNoFailure(const LogCapture &capture) {
    for (const std::string &line : capture.lines()) {
        EXPECT_EQ(line.find("ERROR"), std::string::npos) << line;
        EXPECT_EQ(line.find(":!"), std::string::npos) << line;
    }
}

// Counts calls of the callback. It is expected to stay at 0, because the test checks how the
// listener is installed and does not provoke an inconsistent topic.
int g_inconsistentTopicCalls;
void onInconsistentTopic(void *, DDS_Topic *, const DDS_InconsistentTopicStatus *) {
    ++g_inconsistentTopicCalls;
}

TEST_F(ParticipantFactoryTest, ListenerGivenAtCreationIsInstalledAndReadBack) {
    DDS_DomainParticipantListener listener = DDS_DomainParticipantListener_INITIALIZER;
    listener.as_topiclistener.listener_data = &PARTICIPANT_HOOK_DATA;
    listener.as_topiclistener.on_inconsistent_topic = onInconsistentTopic;
    // Called directly because create passes neither a listener nor a mask. The result is therefore
    // added to made by hand.
    DDS_DomainParticipant *p = DDS_DomainParticipantFactory_create_participant_disabledI(
        factory, nullptr, 0, &qos, &listener, DDS_INCONSISTENT_TOPIC_STATUS, nullptr, nullptr, nullptr,
        nullptr, DDS_BOOLEAN_TRUE, DDS_BOOLEAN_TRUE);
    ASSERT_NE(p, nullptr);
    made.push_back(p);
    DDS_DomainParticipantListener read = DDS_DomainParticipantListener_INITIALIZER;
    ASSERT_EQ(DDS_DomainParticipant_get_listenerX(p, &read), DDS_RETCODE_OK);
    EXPECT_EQ(read.as_topiclistener.on_inconsistent_topic, onInconsistentTopic);
    EXPECT_EQ(read.as_topiclistener.listener_data, &PARTICIPANT_HOOK_DATA);
    // The layer below does not get the application's listener but a forwarding one shared by
    // participants, and the mask translated into its own bits. The application's record is what
    // get_listenerX gives back.
    EXPECT_EQ(p->presentation.participant->listener, &DDS_PARTICIPANT_FORWARDING_LISTENER);
    EXPECT_EQ(p->presentation.participant->listenerMask,
              DDS_StatusMask_to_presentation_maskI(DDS_INCONSISTENT_TOPIC_STATUS));

    // Removing it leaves the all-NULL record and nothing installed below.
    ASSERT_EQ(DDS_DomainParticipant_set_listener(p, nullptr, 0), DDS_RETCODE_OK);
    // The record still holds the callback and data from the first read, so the null values checked
    // next must have been written by this call.
    ASSERT_EQ(DDS_DomainParticipant_get_listenerX(p, &read), DDS_RETCODE_OK);
    EXPECT_EQ(read.as_topiclistener.on_inconsistent_topic, nullptr);
    EXPECT_EQ(read.as_topiclistener.listener_data, nullptr);
    EXPECT_EQ(p->presentation.participant->listener, nullptr);

    // A mask bit without its callback is refused before anything is built.
    DDS_DomainParticipantListener incomplete = DDS_DomainParticipantListener_INITIALIZER;
    // The listener has no callback set while the mask asks for inconsistent topics, and that
    // contradiction is what makes creation return null.
    EXPECT_EQ(DDS_DomainParticipantFactory_create_participant_disabledI(
                  factory, nullptr, 0, &qos, &incomplete, DDS_INCONSISTENT_TOPIC_STATUS, nullptr, nullptr,
                  nullptr, nullptr, DDS_BOOLEAN_TRUE, DDS_BOOLEAN_TRUE),
              nullptr);
    EXPECT_EQ(g_inconsistentTopicCalls, 0);
}

// The built-in subscriber and topics appear on first demand, disabled; enabling the participant
// enables them only when its QoS autoenables what it creates.
TEST_F(ParticipantFactoryTest, BuiltinSubscriberAndTopicsFollowAutoenable) {
    for (const DDS_Boolean autoenable : {DDS_BOOLEAN_FALSE, DDS_BOOLEAN_TRUE}) {
        SCOPED_TRACE(autoenable ? "autoenable" : "no autoenable");
        // Changed before each creation, so the two rounds differ only in this setting. The
        // participant of the first round stays alive until TearDown.
        qos.entity_factory.autoenable_created_entities = autoenable;
        DDS_DomainParticipant *p = create();
        ASSERT_NE(p, nullptr);
        // Both flags start as true, so finding them false later shows that the call wrote them and
        // did not just leave them alone.
        DDS_Boolean created = DDS_BOOLEAN_TRUE;
        DDS_Boolean needEnable = DDS_BOOLEAN_TRUE;
        // The last argument asks for a lookup without creation. Nothing has been demanded yet, so
        // the answer is null and created is false.
        EXPECT_EQ(DDS_DomainParticipant_get_builtin_subscriberI(p, &created, &needEnable, DDS_BOOLEAN_FALSE),
                  nullptr);
        EXPECT_FALSE(created);
        DDS_Subscriber *subscriber =
            DDS_DomainParticipant_get_builtin_subscriberI(p, &created, &needEnable, DDS_BOOLEAN_TRUE);
        ASSERT_NE(subscriber, nullptr);
        EXPECT_TRUE(created);
        EXPECT_FALSE(needEnable);  // the participant is not enabled yet
        EXPECT_TRUE(DDS_DomainParticipant_is_builtin_subscriberI(p, subscriber));
        // A second demand returns the same subscriber and reports that nothing was created. Null
        // is accepted for a flag the caller does not want.
        EXPECT_EQ(DDS_DomainParticipant_get_builtin_subscriberI(p, &created, nullptr, DDS_BOOLEAN_TRUE),
                  subscriber);
        EXPECT_FALSE(created);

        DDS_Topic *topic =
            DDS_DomainParticipant_create_builtin_topic_disabledI(p, "DCPSParticipant", nullptr);
        ASSERT_NE(topic, nullptr);
        EXPECT_EQ(DDS_Builtin_lookup_topicI(DDS_DomainParticipant_get_builtinI(p), "DCPSParticipant"), topic);
        EXPECT_STREQ(DDS_TopicDescription_get_type_name(DDS_Topic_as_topicdescriptionI(topic)),
                     "DDS_ParticipantBuiltinTopicData");
        // A name that is not one of the built-in topics gives null; this function does not create
        // ordinary topics.
        EXPECT_EQ(DDS_DomainParticipant_create_builtin_topic_disabledI(p, "Square", nullptr), nullptr);

        ASSERT_EQ(DDS_Entity_enable(&p->as_entity), DDS_RETCODE_OK);
        // Compared with the loop's setting, so one line covers both rounds: without autoenabling
        // the subscriber and the topic stay disabled although the participant itself is now
        // enabled.
        EXPECT_EQ(DDS_Entity_is_enabledI(DDS_Subscriber_as_entityI(subscriber)), autoenable);
        EXPECT_EQ(DDS_Entity_is_enabledI(DDS_Topic_as_entityI(topic)), autoenable);
    }
}

// The participant's discovery and liveliness groups belong to those layers: deleting everything
// the participant contains leaves them, and the participant is then deleted cleanly.
TEST_F(ParticipantFactoryTest, DeleteContainedEntitiesLeavesDiscoveryAndLiveliness) {
    DDS_DomainParticipant *p = create();
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(DDS_Entity_enable(&p->as_entity), DDS_RETCODE_OK);
    // Puts the built-in subscriber into the participant as well, so that it is among the things
    // delete_contained_entities has to deal with. Neither flag is wanted, hence the two nulls.
    ASSERT_NE(DDS_DomainParticipant_get_builtin_subscriberI(p, nullptr, nullptr, DDS_BOOLEAN_TRUE), nullptr);
    ASSERT_EQ(DDS_DomainParticipant_delete_contained_entities(p), DDS_RETCODE_OK);
    // Capturing starts after the contained entities are gone, so the log judged at the end is that
    // of the participant's deletion alone.
    LogCapture capture;
    forget(p);
    EXPECT_EQ(DDS_DomainParticipantFactory_delete_participant(factory, p), DDS_RETCODE_OK);
    expectNoFailure(capture);
}

// Creating, enabling and deleting a participant is quiet: no layer reports an error (the
// participant's status condition sits over its presentation participant's).
TEST_F(ParticipantFactoryTest, CreateEnableAndDeleteLogNoError) {
    // Started before creation, so messages from all three steps are captured and examined together
    // at the end.
    LogCapture capture;
    DDS_DomainParticipant *p = create();
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(DDS_Entity_enable(&p->as_entity), DDS_RETCODE_OK);
    // The DDS condition points at the one embedded in the presentation participant and is no
    // separate object, so both layers see the same condition.
    EXPECT_EQ(DDS_Entity_get_statuscondition(&p->as_entity)->as_condition.presentation_condition,
              &p->presentation.participant->statusCondition.base);
    forget(p);
    EXPECT_EQ(DDS_DomainParticipantFactory_delete_participant(factory, p), DDS_RETCODE_OK);
    expectNoFailure(capture);
}

// A participant is deleted once: the second deletion of the same address, like the deletion of a
// participant of another factory, is refused before anything of it is read, and says why.
TEST_F(ParticipantFactoryTest, DeletingAParticipantTwiceOrOfAnotherFactoryIsRefused) {
    DDS_DomainParticipant *p = create();
    // A second participant stays in the factory throughout, so that the refused deletion can be
    // seen to leave the list and the count of 1 untouched.
    DDS_DomainParticipant *kept = create();
    ASSERT_TRUE(p != nullptr && kept != nullptr);
    ASSERT_EQ(DDS_Entity_enable(&p->as_entity), DDS_RETCODE_OK);
    forget(p);
    ASSERT_EQ(DDS_DomainParticipantFactory_delete_participant(factory, p), DDS_RETCODE_OK);
    {
        // The capture covers only the repeated deletion, so the message searched for cannot come
        // from an earlier step.
        LogCapture capture;
        EXPECT_EQ(DDS_DomainParticipantFactory_delete_participant(factory, p), DDS_RETCODE_BAD_PARAMETER);
        EXPECT_NE(capture.text().find("not a participant of this factory: deleted already?"),
                  std::string::npos)
            << capture.text();
    }
    EXPECT_EQ(factory->participant_count, 1);
    EXPECT_EQ(DDS_DomainParticipantFactory_lookup_participant(factory, 0), kept);

    DDS_DomainParticipantFactory *own = DDS_DomainParticipantFactory_newI(nullptr);
    ASSERT_NE(own, nullptr);
    // The extra factory works on the fixture's globals, yet keeps its own list of participants.
    // That separation is what the next checks rely on.
    own->globals = &globals;
    DDS_DomainParticipant *other = DDS_DomainParticipantFactory_create_participant_disabledI(
        own, nullptr, 0, &qos, nullptr, 0, nullptr, nullptr, nullptr, nullptr, DDS_BOOLEAN_FALSE,
        DDS_BOOLEAN_FALSE);
    ASSERT_NE(other, nullptr);
    // The participant is alive and valid, so the refusal rests only on its belonging to another
    // factory. It stays in that factory's list, where the deletion then succeeds.
    EXPECT_EQ(DDS_DomainParticipantFactory_delete_participant(factory, other), DDS_RETCODE_BAD_PARAMETER);
    EXPECT_EQ(DDS_DomainParticipantFactory_lookup_participant(own, 0), other);
    EXPECT_EQ(DDS_DomainParticipantFactory_delete_participant(own, other), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_DomainParticipantFactory_deleteI(own), DDS_RETCODE_OK);
}

}  // namespace
