// The C++ API's entry points given what a careless or hostile application gives them: names
// that are null, empty, huge or of any octets; QoS no entity can have (negative depths, limits
// that contradict each other, durations past their range, kinds that do not exist, partitions and
// user data of any size); entities of the other participant or of the wrong parent; instance
// handles of any octets; deletions out of order (a topic before its readers, a publisher before
// its writers, a participant before its entities) and twice. Two participants are made once per
// process (domain 0, the default QoS but for UDPv4 alone, the built-in string type registered)
// and every input leaves them empty again: their contained entities are deleted at its end.
//
// Input layout: steps, each [operation] [choice] and the operation's arguments: a text is
// [kind] (null, empty, one of four names, 300 octets, or [length] [octets]); a QoS is [count]
// then that many [which] [value] changes of the default QoS. Operation % 10: 0 a topic, 1 a
// content-filtered topic (expression and one parameter as texts), 2 a publisher, 3 a subscriber,
// 4 a writer, 5 a reader, 6 a deletion through the right parent, the wrong one or the other
// participant, 7 a QoS set on an entity, 8 the lookups (find_topic with no wait,
// lookup_topicdescription, lookup_datawriter and lookup_datareader by a text) and the handle
// operations (contains_entity, ignore_*, get_discovered_*_data, get_*_data with a handle of
// an entity or of input octets), 9 the participant's own refusals (a delete_participant of a
// participant that holds entities, the default library
// and profile set to texts, a participant looked up by any domain). The choice's bit 0 picks the
// participant and bits 1-4 the entities. Participants of impossible domains are asked for once,
// at start-up: each is refused only once made and enabled, a tenth of a second.
//
// What must hold, or the target aborts: every call answers a code of its kind (OK, or ERROR,
// BAD_PARAMETER, PRECONDITION_NOT_MET, INCONSISTENT_POLICY, IMMUTABLE_POLICY, UNSUPPORTED or
// ILLEGAL_OPERATION where the call may refuse); a null name and a null entity are refused; an
// entity that holds others is not deleted (PRECONDITION_NOT_MET) and a second deletion is
// refused; a topic made is found again by its name; a participant that holds entities is not
// deleted, one of an impossible domain is not made; nothing is left once the contained entities
// are deleted.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dds_c/dds_participant_default_qos.h"
#include "dds_cpp/dds_builtin_types.h"
#include "dds_cpp/dds_cpp.h"
#include "platform/log/log.h"

namespace {

constexpr int STEPS_MAX = 32;
constexpr size_t ENTITIES_MAX = 2 * STEPS_MAX + 2;  // never full: a writer or reader takes two
const char *const NAMES[] = {"Words", "Other", "Words::x", "w"};

[[noreturn]] void fail(const char *what, long value) {
    fprintf(stderr, "fuzz_dds_cpp_api: %s (%ld)\n", what, value);
    abort();
}

void discardLine(const char *) {}

struct Input {
    const uint8_t *data;
    size_t size;
    size_t at = 0;
    bool more() const { return at < size; }
    uint8_t u8() { return at < size ? data[at++] : 0; }
    int32_t i32() {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            value = value << 8 | u8();
        }
        return (int32_t)value;
    }
};

// A text argument; *isNull for the null pointer.
struct Text {
    std::string value;
    bool isNull = false;
    const char *get() const { return isNull ? nullptr : value.c_str(); }
};

Text text(Input &in) {
    Text t;
    const uint8_t kind = in.u8();
    switch (kind % 8) {
        case 0:
            t.isNull = true;
            break;
        case 1:
            break;
        case 2:
        case 3:
        case 4:
            t.value = NAMES[kind / 8 % 4];
            break;
        case 5:
            t.value.assign(300, (char)('a' + kind / 8 % 26));
            break;
        default: {
            const size_t length = in.u8();
            for (size_t i = 0; i < length && in.more(); ++i) {
                t.value.push_back((char)in.u8());
            }
            t.value.resize(strlen(t.value.c_str()));
            break;
        }
    }
    return t;
}

void checkCode(DDS_ReturnCode_t code, const char *what) {
    switch (code) {
        case DDS_RETCODE_OK:
        case DDS_RETCODE_ERROR:
        case DDS_RETCODE_UNSUPPORTED:
        case DDS_RETCODE_BAD_PARAMETER:
        case DDS_RETCODE_PRECONDITION_NOT_MET:
        case DDS_RETCODE_IMMUTABLE_POLICY:
        case DDS_RETCODE_INCONSISTENT_POLICY:
        case DDS_RETCODE_ILLEGAL_OPERATION:
        case DDS_RETCODE_NO_DATA:
            return;
        default:
            fail(what, code);
    }
}

DDS_Duration_t duration(uint8_t value) {
    switch (value % 6) {
        case 0:
            return {-1, 0};
        case 1:
            return {0, 2000000000u};
        case 2:
            return {0, 0};
        case 3:
            return {0x7fffffff, 0xffffffffu};  // infinite
        case 4:
            return {0x7fffffff, 999999999u};
        default:
            return {(int32_t)(value >> 3), 1000};
    }
}

DDS_Long count(uint8_t value) {
    static const DDS_Long COUNTS[] = {-2, -1, 0, 1, 2, 3, 64, 0x7fffffff};
    return COUNTS[value % 8];
}

// The QoS policies every entity kind with data has, changed as the input says.
template <typename Qos>
void changeDataQos(Qos &qos, uint8_t which, uint8_t value) {
    switch (which % 12) {
        case 0:
            qos.history.depth = count(value);
            break;
        case 1:
            qos.history.kind = (DDS_HistoryQosPolicyKind)(value % 4);
            break;
        case 2:
            qos.resource_limits.max_samples = count(value);
            break;
        case 3:
            qos.resource_limits.max_samples_per_instance = count(value);
            break;
        case 4:
            qos.resource_limits.max_instances = count(value);
            break;
        case 5:
            qos.resource_limits.initial_samples = count(value);
            break;
        case 6:
            qos.deadline.period = duration(value);
            break;
        case 7:
            qos.durability.kind = (DDS_DurabilityQosPolicyKind)(value % 6);
            break;
        case 8:
            qos.reliability.kind = (DDS_ReliabilityQosPolicyKind)(value % 4);
            break;
        case 9:
            qos.liveliness.lease_duration = duration(value);
            break;
        case 10:
            qos.liveliness.kind = (DDS_LivelinessQosPolicyKind)(value % 4);
            break;
        default:
            qos.ownership.kind = (DDS_OwnershipQosPolicyKind)(value % 3);
            break;
    }
}

template <typename Qos>
void changeEndpointQos(Qos &qos, uint8_t which, uint8_t value) {
    if (which % 16 < 12) {
        changeDataQos(qos, which, value);
        return;
    }
    if (which % 16 == 12) {
        qos.latency_budget.duration = duration(value);
        return;
    }
    // User data of any size, up to far past what an announcement carries.
    const DDS_Long length = value % 4 == 0 ? 0 : value % 4 == 1 ? 8 : value % 4 == 2 ? 4096 : 70000;
    if (!DDS_OctetSeq_ensure_length(&qos.user_data.value, length, length)) {
        fail("no user data room", length);
    }
}

template <typename Qos>
void changeGroupQos(Qos &qos, uint8_t which, uint8_t value, Input &in) {
    if (which % 2 == 0) {
        qos.presentation.access_scope = (DDS_PresentationQosPolicyAccessScopeKind)(value % 5);
        qos.presentation.coherent_access = (DDS_Boolean)(value >> 3);
        return;
    }
    const Text partition = text(in);
    const DDS_Long length = value % 4 == 3 ? 200 : (DDS_Long)(value % 4);
    if (!DDS_StringSeq_ensure_length(&qos.partition.name, length, length)) {
        fail("no partition room", length);
    }
    for (DDS_Long i = 0; i < length; ++i) {
        if (DDS_String_replace(DDS_StringSeq_get_reference(&qos.partition.name, i),
                               partition.isNull ? "*" : partition.value.c_str()) == nullptr) {
            fail("no partition room", i);
        }
    }
}

enum Kind { TOPIC, FILTERED, PUBLISHER, SUBSCRIBER, WRITER, READER };

struct Entity {
    Kind kind;
    int participant;
    void *pointer;  // the DDS... object, as its kind says
    void *parent;   // publisher or subscriber of a writer or reader; the related topic of a filter
    bool deleted = false;
    std::string name;  // of a topic or filter
};

Entity entity(Kind kind, int participant, void *pointer, void *parent,
              const std::string &name = std::string()) {
    return Entity{kind, participant, pointer, parent, false, name};
}

struct Run {
    DDSDomainParticipantFactory *factory;
    DDSDomainParticipant *participants[2];
    std::vector<Entity> entities;
};

// The i-th live entity of a kind (among kinds), or null.
Entity *pick(Run &r, uint8_t choice, std::initializer_list<Kind> kinds, bool deletedToo = false) {
    std::vector<Entity *> found;
    for (Entity &e : r.entities) {
        for (Kind k : kinds) {
            if (e.kind == k && (deletedToo || !e.deleted)) {
                found.push_back(&e);
            }
        }
    }
    return found.empty() ? nullptr : found[(choice >> 1) % found.size()];
}

bool holdsOthers(const Run &r, const Entity &e) {
    for (const Entity &other : r.entities) {
        if (!other.deleted && other.parent == e.pointer) {
            return true;
        }
    }
    return false;
}

void keep(Run &r, Entity e) {
    if (e.pointer != nullptr && r.entities.size() < ENTITIES_MAX) {
        r.entities.push_back(e);
    }
}

void createTopic(Run &r, int p, Input &in) {
    DDSDomainParticipant *participant = r.participants[p];
    const Text name = text(in);
    const bool ownType = (in.u8() & 1) != 0;
    DDS_TopicQos qos = DDS_TopicQos_INITIALIZER;
    checkCode(participant->get_default_topic_qos(qos), "default topic QoS");
    for (int i = in.u8() % 4; i > 0; --i) {
        const uint8_t which = in.u8();
        changeDataQos(qos, which, in.u8());
    }
    const Text typeName = ownType ? Text{DDSStringTypeSupport::get_type_name()} : text(in);
    DDSTopic *topic = participant->create_topic(name.get(), typeName.get(), qos, nullptr, 0);
    DDS_TopicQos_finalize(&qos);
    if (topic != nullptr && (name.isNull || typeName.isNull)) {
        fail("a topic of a null name", 0);
    }
    if (topic != nullptr && participant->lookup_topicdescription(name.get()) != topic) {
        fail("a topic made is not found by its name", 0);
    }
    keep(r, entity(TOPIC, p, topic, nullptr, name.value));
}

void createFiltered(Run &r, int p, uint8_t choice, Input &in) {
    Entity *related = pick(r, choice, {TOPIC});
    const Text name = text(in);
    const Text expression = text(in);
    const Text parameter = text(in);
    DDS_StringSeq parameters = DDS_SEQUENCE_INITIALIZER;
    if (!parameter.isNull && (!DDS_StringSeq_ensure_length(&parameters, 1, 1) ||
                              DDS_String_replace(DDS_StringSeq_get_reference(&parameters, 0),
                                                 parameter.value.c_str()) == nullptr)) {
        fail("no parameter room", 0);
    }
    DDSContentFilteredTopic *filtered = r.participants[p]->create_contentfilteredtopic(
        name.get(), related != nullptr ? static_cast<DDSTopic *>(related->pointer) : nullptr,
        expression.get(), parameters);
    DDS_StringSeq_finalize(&parameters);
    if (filtered != nullptr && (related == nullptr || related->participant != p || name.isNull)) {
        fail("a content-filtered topic of no related topic, another participant's or a null name", 0);
    }
    keep(r, entity(FILTERED, p, filtered, related != nullptr ? related->pointer : nullptr, name.value));
}

void createGroup(Run &r, int p, bool publisher, Input &in) {
    DDSDomainParticipant *participant = r.participants[p];
    const int changes = in.u8() % 3;
    if (publisher) {
        DDS_PublisherQos qos = DDS_PublisherQos_INITIALIZER;
        checkCode(participant->get_default_publisher_qos(qos), "default publisher QoS");
        for (int i = 0; i < changes; ++i) {
            const uint8_t which = in.u8();
            changeGroupQos(qos, which, in.u8(), in);
        }
        keep(r, entity(PUBLISHER, p, participant->create_publisher(qos, nullptr, 0), participant));
        DDS_PublisherQos_finalize(&qos);
        return;
    }
    DDS_SubscriberQos qos = DDS_SubscriberQos_INITIALIZER;
    checkCode(participant->get_default_subscriber_qos(qos), "default subscriber QoS");
    for (int i = 0; i < changes; ++i) {
        const uint8_t which = in.u8();
        changeGroupQos(qos, which, in.u8(), in);
    }
    keep(r, entity(SUBSCRIBER, p, participant->create_subscriber(qos, nullptr, 0), participant));
    DDS_SubscriberQos_finalize(&qos);
}

void createWriter(Run &r, uint8_t choice, Input &in) {
    Entity *publisher = pick(r, choice, {PUBLISHER});
    Entity *topic = pick(r, (uint8_t)in.u8(), {TOPIC});
    if (publisher == nullptr) {
        return;
    }
    auto *group = static_cast<DDSPublisher *>(publisher->pointer);
    DDS_DataWriterQos qos = DDS_DataWriterQos_INITIALIZER;
    checkCode(group->get_default_datawriter_qos(qos), "default writer QoS");
    for (int i = in.u8() % 4; i > 0; --i) {
        const uint8_t which = in.u8();
        changeEndpointQos(qos, which, in.u8());
    }
    DDSDataWriter *writer = group->create_datawriter(
        topic != nullptr ? static_cast<DDSTopic *>(topic->pointer) : nullptr, qos, nullptr, 0);
    DDS_DataWriterQos_finalize(&qos);
    if (writer != nullptr && (topic == nullptr || topic->participant != publisher->participant)) {
        fail("a writer of no topic or of another participant's", 0);
    }
    keep(r, entity(WRITER, publisher->participant, writer, publisher->pointer));
    if (writer != nullptr) {
        r.entities.back().name = topic->name;
        // The topic holds the writer as its parent publisher does.
        r.entities.push_back(entity(WRITER, publisher->participant, nullptr, topic->pointer));
    }
}

void createReader(Run &r, uint8_t choice, Input &in) {
    Entity *subscriber = pick(r, choice, {SUBSCRIBER});
    Entity *description = pick(r, (uint8_t)in.u8(), {TOPIC, FILTERED});
    if (subscriber == nullptr) {
        return;
    }
    auto *group = static_cast<DDSSubscriber *>(subscriber->pointer);
    DDS_DataReaderQos qos = DDS_DataReaderQos_INITIALIZER;
    checkCode(group->get_default_datareader_qos(qos), "default reader QoS");
    for (int i = in.u8() % 4; i > 0; --i) {
        const uint8_t which = in.u8();
        const uint8_t value = in.u8();
        if (which % 17 == 16) {
            qos.time_based_filter.minimum_separation = duration(value);
        } else {
            changeEndpointQos(qos, which, value);
        }
    }
    DDSTopicDescription *topic = nullptr;
    if (description != nullptr) {
        topic = description->kind == TOPIC
                    ? static_cast<DDSTopicDescription *>(static_cast<DDSTopic *>(description->pointer))
                    : static_cast<DDSTopicDescription *>(
                          static_cast<DDSContentFilteredTopic *>(description->pointer));
    }
    DDSDataReader *reader = group->create_datareader(topic, qos, nullptr, 0);
    DDS_DataReaderQos_finalize(&qos);
    if (reader != nullptr &&
        (description == nullptr || description->participant != subscriber->participant)) {
        fail("a reader of no topic or of another participant's", 0);
    }
    keep(r, entity(READER, subscriber->participant, reader, subscriber->pointer));
    if (reader != nullptr) {
        r.entities.push_back(entity(READER, subscriber->participant, nullptr, description->pointer));
    }
}

// A deletion through the parent the choice names: 0 the right one, 1 the other participant (or
// the other group of the same kind), else the right one again.
DDS_ReturnCode_t deleteThrough(Run &r, Entity &e, int way) {
    const int p = way == 1 ? 1 - e.participant : e.participant;
    DDSDomainParticipant *participant = r.participants[p];
    switch (e.kind) {
        case TOPIC:
            return participant->delete_topic(static_cast<DDSTopic *>(e.pointer));
        case FILTERED:
            return participant->delete_contentfilteredtopic(
                static_cast<DDSContentFilteredTopic *>(e.pointer));
        case PUBLISHER:
            return participant->delete_publisher(static_cast<DDSPublisher *>(e.pointer));
        case SUBSCRIBER:
            return participant->delete_subscriber(static_cast<DDSSubscriber *>(e.pointer));
        case WRITER: {
            Entity *group = way == 1 ? pick(r, 0, {PUBLISHER}) : nullptr;
            auto *publisher = static_cast<DDSPublisher *>(group != nullptr ? group->pointer : e.parent);
            return publisher->delete_datawriter(static_cast<DDSDataWriter *>(e.pointer));
        }
        default: {
            Entity *group = way == 1 ? pick(r, 0, {SUBSCRIBER}) : nullptr;
            auto *subscriber = static_cast<DDSSubscriber *>(group != nullptr ? group->pointer : e.parent);
            return subscriber->delete_datareader(static_cast<DDSDataReader *>(e.pointer));
        }
    }
}

// The live record of the same object as a deleted one: a pool may have given its memory to a
// new entity of the kind.
Entity *liveOf(Run &r, Entity *e) {
    for (Entity &other : r.entities) {
        if (!other.deleted && other.pointer == e->pointer && other.kind == e->kind) {
            return &other;
        }
    }
    return e;
}

bool parentDeleted(const Run &r, const Entity &e) {
    for (const Entity &other : r.entities) {
        if (other.pointer == e.parent && other.pointer != nullptr && !other.deleted) {
            return false;
        }
    }
    return e.kind == WRITER || e.kind == READER;
}

void deleteEntity(Run &r, uint8_t choice, Input &in) {
    Entity *e = pick(r, choice, {TOPIC, FILTERED, PUBLISHER, SUBSCRIBER, WRITER, READER}, true);
    if (e == nullptr || e->pointer == nullptr) {
        return;
    }
    e = e->deleted ? liveOf(r, e) : e;
    // A deleted entity's wrapper stays in its pool and a second deletion through its live parent
    // is refused; a deleted parent's wrapper cannot be called.
    if (e->deleted && parentDeleted(r, *e)) {
        return;
    }
    const int way = in.u8() % 3;
    const bool wrongParent = way == 1;
    const DDS_ReturnCode_t result = deleteThrough(r, *e, way);
    checkCode(result, "a deletion");
    if (result == DDS_RETCODE_OK && (e->deleted || holdsOthers(r, *e))) {
        fail("deleted twice, or while it held other entities", e->kind);
    }
    if (result == DDS_RETCODE_OK && wrongParent &&
        (e->kind == TOPIC || e->kind == FILTERED || e->kind == PUBLISHER || e->kind == SUBSCRIBER)) {
        fail("deleted through the other participant", e->kind);
    }
    if (result == DDS_RETCODE_OK) {
        // A writer's or reader's hold on its topic goes with it.
        for (Entity &other : r.entities) {
            if (other.pointer == nullptr && !other.deleted && &other > e && &other == e + 1) {
                other.deleted = true;
            }
        }
        e->deleted = true;
    }
}

void setQos(Run &r, uint8_t choice, Input &in) {
    Entity *e = pick(r, choice, {TOPIC, WRITER, READER});
    if (e == nullptr || e->pointer == nullptr) {
        return;
    }
    const uint8_t which = in.u8();
    const uint8_t value = in.u8();
    DDS_ReturnCode_t result = DDS_RETCODE_OK;
    if (e->kind == TOPIC) {
        auto *topic = static_cast<DDSTopic *>(e->pointer);
        DDS_TopicQos qos = DDS_TopicQos_INITIALIZER;
        checkCode(topic->get_qos(qos), "a topic's QoS");
        changeDataQos(qos, which, value);
        result = topic->set_qos(qos);
        DDS_TopicQos_finalize(&qos);
    } else if (e->kind == WRITER) {
        auto *writer = static_cast<DDSDataWriter *>(e->pointer);
        DDS_DataWriterQos qos = DDS_DataWriterQos_INITIALIZER;
        checkCode(writer->get_qos(qos), "a writer's QoS");
        changeEndpointQos(qos, which, value);
        result = writer->set_qos(qos);
        DDS_DataWriterQos_finalize(&qos);
    } else {
        auto *reader = static_cast<DDSDataReader *>(e->pointer);
        DDS_DataReaderQos qos = DDS_DataReaderQos_INITIALIZER;
        checkCode(reader->get_qos(qos), "a reader's QoS");
        changeEndpointQos(qos, which, value);
        result = reader->set_qos(qos);
        DDS_DataReaderQos_finalize(&qos);
    }
    checkCode(result, "a QoS set");
}

DDS_InstanceHandle_t handle(Run &r, uint8_t choice, Input &in) {
    DDS_InstanceHandle_t h = DDS_HANDLE_NIL;
    if (choice & 0x20) {
        for (size_t i = 0; i < sizeof(h.value); ++i) {
            h.value[i] = in.u8();
        }
        h.length = 16;
        h.is_valid = (choice & 0x40) != 0;
        return h;
    }
    Entity *e = pick(r, choice, {TOPIC, PUBLISHER, SUBSCRIBER, WRITER, READER});
    if (e == nullptr || e->pointer == nullptr) {
        return h;
    }
    switch (e->kind) {
        case TOPIC:
            return static_cast<DDSTopic *>(e->pointer)->get_instance_handle();
        case PUBLISHER:
            return static_cast<DDSPublisher *>(e->pointer)->get_instance_handle();
        case SUBSCRIBER:
            return static_cast<DDSSubscriber *>(e->pointer)->get_instance_handle();
        case WRITER:
            return static_cast<DDSDataWriter *>(e->pointer)->get_instance_handle();
        default:
            return static_cast<DDSDataReader *>(e->pointer)->get_instance_handle();
    }
}

void lookUp(Run &r, int p, uint8_t choice, Input &in) {
    DDSDomainParticipant *participant = r.participants[p];
    const Text name = text(in);
    // A topic found counts once more, and is deleted once more.
    DDSTopic *found = participant->find_topic(name.get(), DDS_Duration_t{0, 0});
    if (found != nullptr && participant->delete_topic(found) != DDS_RETCODE_OK) {
        fail("a found topic was not deleted", 0);
    }
    (void)participant->lookup_topicdescription(name.get());
    if (Entity *publisher = pick(r, choice, {PUBLISHER})) {
        (void)static_cast<DDSPublisher *>(publisher->pointer)->lookup_datawriter(name.get());
    }
    if (Entity *subscriber = pick(r, choice, {SUBSCRIBER})) {
        (void)static_cast<DDSSubscriber *>(subscriber->pointer)->lookup_datareader(name.get());
    }
    const DDS_InstanceHandle_t h = handle(r, in.u8(), in);
    (void)participant->contains_entity(h);
    DDS_ParticipantBuiltinTopicData participantData;
    DDS_ParticipantBuiltinTopicData_initialize(&participantData);
    checkCode(participant->get_discovered_participant_data(participantData, h), "participant data");
    DDS_ParticipantBuiltinTopicData_finalize(&participantData);
    DDS_PublicationBuiltinTopicData publication;
    DDS_PublicationBuiltinTopicData_initialize(&publication);
    checkCode(participant->get_publication_data(publication, h), "publication data");
    DDS_PublicationBuiltinTopicData_finalize(&publication);
    DDS_SubscriptionBuiltinTopicData subscription;
    DDS_SubscriptionBuiltinTopicData_initialize(&subscription);
    checkCode(participant->get_subscription_data(subscription, h), "subscription data");
    DDS_SubscriptionBuiltinTopicData_finalize(&subscription);
    switch (in.u8() % 8) {
        case 0:
            checkCode(participant->ignore_participant(h), "ignore a participant");
            break;
        case 1:
            checkCode(participant->ignore_publication(h), "ignore a publication");
            break;
        case 2:
            checkCode(participant->ignore_subscription(h), "ignore a subscription");
            break;
        case 3:
            checkCode(participant->ignore_topic(h), "ignore a topic");
            break;
        default:
            break;
    }
}

void participantRefusals(Run &r, int p, uint8_t choice, Input &in) {
    switch ((choice >> 1) % 4) {
        case 0: {
            bool holds = false;
            for (const Entity &e : r.entities) {
                holds = holds || (!e.deleted && e.pointer != nullptr && e.participant == p);
            }
            if (!holds) {
                return;  // an empty participant would go: the process keeps its two
            }
            const DDS_ReturnCode_t result = r.factory->delete_participant(r.participants[p]);
            if (result != DDS_RETCODE_PRECONDITION_NOT_MET) {
                fail("a participant that holds entities was deleted, or answered", result);
            }
            break;
        }
        case 1: {
            const DDS_DomainId_t domain = (DDS_DomainId_t)in.i32();
            DDSDomainParticipant *found = r.factory->lookup_participant(domain);
            if (found != nullptr &&
                (domain != 0 || (found != r.participants[0] && found != r.participants[1]))) {
                fail("a participant looked up that is not of the domain", domain);
            }
            break;
        }
        case 2: {
            const Text library = text(in);
            checkCode(r.participants[p]->set_default_library(library.get()), "a default library");
            break;
        }
        default: {
            const Text library = text(in);
            const Text profile = text(in);
            checkCode(r.participants[p]->set_default_profile(library.get(), profile.get()),
                      "a default profile");
            break;
        }
    }
}

void step(Run &r, Input &in) {
    const uint8_t operation = in.u8();
    const uint8_t choice = in.u8();
    const int p = choice & 1;
    switch (operation % 10) {
        case 0:
            createTopic(r, p, in);
            break;
        case 1:
            createFiltered(r, p, choice, in);
            break;
        case 2:
        case 3:
            createGroup(r, p, operation % 10 == 2, in);
            break;
        case 4:
            createWriter(r, choice, in);
            break;
        case 5:
            createReader(r, choice, in);
            break;
        case 6:
            deleteEntity(r, choice, in);
            break;
        case 7:
            setQos(r, choice, in);
            break;
        case 8:
            lookUp(r, p, choice, in);
            break;
        default:
            participantRefusals(r, p, choice, in);
            break;
    }
}

Run *made() {
    static Run *run = [] {
        if (getenv("FUZZ_LOG") == nullptr) {
            QAVLog_setOutputFunction(discardLine);
            QAVLog_setPrintOutputFunction(discardLine);
        }
        auto *r = new Run{};
        // Records are pointed at while others are added: they never move.
        r->entities.reserve(ENTITIES_MAX + 2);
        r->factory = DDSDomainParticipantFactory::get_instance();
        if (r->factory == nullptr) {
            fail("no factory", 0);
        }
        // A participant of an impossible domain is refused only once made (at its enabling, which
        // takes a tenth of a second): asked once here rather than by inputs.
        for (DDS_DomainId_t domain : {-1, 233, 0x7fffffff}) {
            if (r->factory->create_participant(domain, DDS_PARTICIPANT_QOS_DEFAULT_RECORD, nullptr, 0) !=
                nullptr) {
                fail("a participant of an impossible domain", domain);
            }
        }
        // UDPv4 alone: the shared-memory transport's named objects would outlive the process
        // (whose participants are never deleted) outside the namespace of scripts/netns.
        DDS_DomainParticipantQos qos = DDS_DomainParticipantQos_INITIALIZER;
        if (r->factory->get_default_participant_qos(qos) != DDS_RETCODE_OK) {
            fail("no participant QoS", 0);
        }
        qos.transport_builtin.mask = DDS_TRANSPORTBUILTIN_UDPv4;
        for (DDSDomainParticipant *&participant : r->participants) {
            participant = r->factory->create_participant(0, qos, nullptr, 0);
            if (participant == nullptr ||
                DDSStringTypeSupport::register_type(participant, DDSStringTypeSupport::get_type_name()) !=
                    DDS_RETCODE_OK) {
                fail("no participant (run inside scripts/netns)", 0);
            }
        }
        DDS_DomainParticipantQos_finalize(&qos);
        return r;
    }();
    return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Run *r = made();
    Input in = {data, size};
    for (int i = 0; i < STEPS_MAX && in.more(); ++i) {
        step(*r, in);
    }
    for (DDSDomainParticipant *participant : r->participants) {
        if (participant->delete_contained_entities() != DDS_RETCODE_OK) {
            fail("the contained entities were not deleted", 0);
        }
        DDSPublisherSeq publishers;
        DDSSubscriberSeq subscribers;
        if (participant->get_publishers(publishers) != DDS_RETCODE_OK ||
            participant->get_subscribers(subscribers) != DDS_RETCODE_OK || publishers.length() != 0 ||
            subscribers.length() != 0) {
            fail("entities left after their deletion", 0);
        }
        for (const Entity &e : r->entities) {
            if (e.kind == TOPIC && !e.name.empty() &&
                participant->lookup_topicdescription(e.name.c_str()) != nullptr) {
                fail("a topic left after its deletion", 0);
            }
        }
    }
    r->entities.clear();
    return 0;
}
