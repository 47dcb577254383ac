// The participant operations that make, find, list and delete its publishers, subscribers, topic
// descriptions and flow controllers, from QoS records or profiles, and its implicit and built-in
// entities.

#include "dds_c/participant/participant_entities.h"
#include "dds_c/dds_builtin_topics.h"
#include "dds_c/dds_content_filtered_topic.h"
#include "dds_c/dds_qos_profiles.h"
#include "dds_c/entity/content_filtered_topic_impl.h"
#include "dds_c/entity/entity_impl.h"
#include "dds_c/entity/flow_controller_impl.h"
#include "dds_c/entity/topic_impl.h"
#include "dds_c/participant/participant_accessors.h"
#include "dds_c/participant/participant_create_internal.h"
#include "dds_c/participant/participant_lookup.h"
#include "dds_cpp/entity/cpp_log.h"
#include "dds_cpp/flow_controller/flow_controller_impl.h"
#include "dds_cpp/participant/participant_impl.h"
#include "dds_cpp/publication/publisher_impl.h"
#include "dds_cpp/subscription/subscriber_impl.h"
#include "dds_cpp/topic/topic_impl.h"

namespace {

// Selects which kind of group the C layer locks, counts and unlocks in list_groups. It must go
// with the matching listing function, or the lock would cover one kind while the other is read.
constexpr int32_t PUBLISHER_GROUPS = 0;
constexpr int32_t SUBSCRIBER_GROUPS = 1;

void log_error(const char *method, const QAVLogMessageTemplate *message, const char *what) {
    DDSLog_logIf(DDS_CPP_SUBMODULE_MASK_DOMAIN, QAVLog_LEVEL_ERROR, method, message, what);
}

// Goes from the C entity to its wrapper and on to the interface pointer the application holds. The
// result is null when the entity has no wrapper yet, or when the wrapper's interface is not of the
// wanted kind, which dynamic_cast checks.
template <typename Interface>
Interface *application_pointer(DDS_Entity *c_entity) {
    DDSEntity_impl *impl = DDSEntity_impl::from_c_entityI(c_entity);
    return impl != nullptr ? dynamic_cast<Interface *>(impl->get_interfaceI()) : nullptr;
}

// Takes null, so callers can pass on the result of a C lookup without testing it first.
DDSTopic *topic_of(DDS_Topic *c_topic) {
    return c_topic != nullptr ? application_pointer<DDSTopic>(DDS_Topic_as_entityI(c_topic)) : nullptr;
}

// A C sequence's element functions, for the listings below.
template <typename Seq, typename CEntity>
struct CSequence {
    // Each C sequence type has its own set of functions with its own names; a table of three
    // pointers lets find_listed be written once for all kinds.
    DDS_Long (*length)(Seq *);
    CEntity (*get)(Seq *, DDS_Long);
    DDS_Boolean (*finalize)(Seq *);
};

// The entity of the participant's listing whose application pointer is wanted, compared by
// address only: an entity deleted already is none of them, and nothing of it is read (its wrapper
// went with the C entity's memory, which a pool may have given to another). NULL when none is; a
// listing that fails leaves its code in *listed.
template <typename Seq, typename CEntity, typename Interface>
CEntity find_listed(DDS_DomainParticipant *c_participant,
                    DDS_ReturnCode_t (*list)(DDS_DomainParticipant *, Seq *),
                    const CSequence<Seq, CEntity> &calls, Interface *(*pointer_of)(CEntity),
                    const Interface *wanted, DDS_ReturnCode_t *listed) {
    // The sequence starts empty, with no buffer from the caller, and lives only for the length of
    // this search.
    Seq seq = DDS_SEQUENCE_INITIALIZER;
    CEntity found = nullptr;
    *listed = list(c_participant, &seq);
    // The listing's code is tested first, so after a failure the length is not even asked for. The
    // search ends at the first match, because two live entities cannot share an application
    // pointer.
    for (DDS_Long i = 0; *listed == DDS_RETCODE_OK && found == nullptr && i < calls.length(&seq); ++i) {
        CEntity c_entity = calls.get(&seq, i);
        // Only the listed entity is looked into; wanted is just an address. It must not be null,
        // though: an entity without a wrapper also gives null here and would count as the match,
        // which is why the delete methods return early on null.
        if (pointer_of(c_entity) == wanted) {
            found = c_entity;
        }
    }
    // Finalizing releases the sequence, not the entities it lists, so found remains usable by the
    // caller.
    calls.finalize(&seq);
    return found;
}

// A refusal of an entity the participant does not hold: the C layer's word and code for one.
DDS_ReturnCode_t refuse_unknown(const char *method, DDS_ReturnCode_t listed, const char *what) {
    // A failed listing cannot tell whether the entity exists, so its own code is returned and no
    // claim about the entity is logged. With a listing that worked, the entity is unknown and the
    // refusal is logged.
    if (listed != DDS_RETCODE_OK) {
        return listed;
    }
    log_error(method, &DDS_LOG_DELETE_FAILURE_s, what);
    return DDS_RETCODE_PRECONDITION_NOT_MET;
}

// The participant's built-in topic (none of the listed ones) that wanted stands for, or NULL.
DDS_Topic *builtin_topic_of(DDS_DomainParticipant *c_participant, const DDSTopic *wanted) {
    // The loop runs over the addresses of the name variables, so each name is read when its turn
    // comes.
    for (const char *const *name : {&DDS_PARTICIPANT_TOPIC_NAME, &DDS_PUBLICATION_TOPIC_NAME,
                                    &DDS_SUBSCRIPTION_TOPIC_NAME, &DDS_TOPIC_TOPIC_NAME}) {
        // Looks without creating, so that comparing a pointer does not bring a built-in topic into
        // being. One that was never made cannot be what the caller holds.
        DDS_TopicDescription *c_description = DDS_DomainParticipant_lookup_topicdescriptionI(
            c_participant, nullptr, nullptr, DDS_BOOLEAN_FALSE, *name);
        // Narrowing gives null for a description that is not a plain topic, hence the second null
        // test below.
        DDS_Topic *c_topic = c_description != nullptr ? DDS_Topic_narrow(c_description) : nullptr;
        if (c_topic != nullptr && topic_of(c_topic) == wanted) {
            return c_topic;
        }
    }
    return nullptr;
}

// Has the shape find_listed expects for its pointer_of argument. There is no null test here, so
// the entity passed in has to exist.
DDSPublisher *publisher_of(DDS_Publisher *c_publisher) {
    return application_pointer<DDSPublisher>(DDS_Publisher_as_entity(c_publisher));
}

// The counterpart for subscribers; delete_subscriber also uses it on the built-in subscriber,
// after testing that for null.
DDSSubscriber *subscriber_of(DDS_Subscriber *c_subscriber) {
    return application_pointer<DDSSubscriber>(DDS_Subscriber_as_entity(c_subscriber));
}

// A description the C layer made is a topic or a content-filtered topic; either wrapper is reached
// from its own record's user-object area.
DDSTopicDescription *description_of(DDS_TopicDescription *c_description) {
    if (c_description == nullptr) {
        return nullptr;
    }
    // The narrowing decides the kind: a result means a topic, null means a content-filtered one.
    DDS_Topic *c_topic = DDS_Topic_narrow(c_description);
    if (c_topic != nullptr) {
        DDSTopic *topic = topic_of(c_topic);
        return topic;
    }
    // A content-filtered topic is not an entity in DDS, so its wrapper cannot be reached through
    // from_c_entityI and is taken from the description's own area. That area is null when no
    // wrapper was set.
    auto *impl = static_cast<DDSContentFilteredTopic_impl *>(c_description->user_object);
    return impl != nullptr ? impl->get_topic_descriptionI() : nullptr;
}

// The profile the creation reads its QoS from: a missing profile takes the default profile with
// its own library (a given library is then ignored), a missing library the default library.
bool resolve_profile(DDSDomainParticipant_impl *participant, const char *&library_name,
                     const char *&profile_name, const char *method) {
    // Both names are references and are changed in place. Given library "A" and no profile, with
    // default profile "P" of library "L", the result is "L" and "P": "A" is dropped because "P"
    // was chosen together with "L".
    if (profile_name == nullptr) {
        profile_name = participant->get_default_profile();
        library_name = participant->get_default_profile_library();
        if (profile_name == nullptr) {
            log_error(method, &DDS_CPP_LOG_CREATE_FAILURE_s, "profile");
            return false;
        }
    }
    // Reached with a given profile and no library, and also when the default profile came without
    // one. Profile "P" alone, with default library "L", becomes "L" and "P".
    if (library_name == nullptr) {
        library_name = participant->get_default_library();
        if (library_name == nullptr) {
            log_error(method, &DDS_CPP_LOG_CREATE_FAILURE_s, "library");
            return false;
        }
    }
    return true;
}

// The functions that read QoS from a profile belong to the factory, so create_from_profile goes
// through here to get from the participant to it.
DDS_DomainParticipantFactory *c_factory_of(DDS_DomainParticipant *c_participant) {
    return DDS_DomainParticipant_get_participant_factoryI(c_participant);
}

// Wraps an entity the C layer has just made for the participant, and enables it when asked.
template <typename Impl, typename CEntity>
Impl *wrap_new(CEntity *c_entity, DDS_Boolean created, DDS_Boolean need_enable) {
    // No C entity means nothing to wrap; the callers pass this null on as their own failure.
    if (c_entity == nullptr) {
        return nullptr;
    }
    // An entity that existed before has its wrapper already, and constructing a second one in the
    // same area would overwrite state in use. The cast down to Impl relies on the caller naming
    // the type that fits the C entity.
    if (!created) {
        return static_cast<Impl *>(DDSEntity_impl::from_c_entityI(reinterpret_cast<DDS_Entity *>(c_entity)));
    }
    // For a new C entity the wrapper is set up before enabling, since enabling goes through the
    // wrapper, and an entity that starts working may soon need it.
    Impl *impl = Impl::initializeI(c_entity);
    if (impl != nullptr && need_enable) {
        impl->enable();
    }
    return impl;
}

}  // namespace

// ---- publishers and subscribers ----

DDSPublisher *DDSDomainParticipant_impl::create_publisher(const DDS_PublisherQos &qos,
                                                          DDSPublisherListener *listener,
                                                          DDS_StatusMask mask) {
    // The pointer returned is the interface, not the wrapper class. That very address is what
    // delete_publisher later compares with the participant's listing.
    DDSPublisher_impl *impl = DDSPublisher_impl::createI(c_participant_, qos, listener, mask);
    return impl != nullptr ? static_cast<DDSPublisher *>(impl) : nullptr;
}

// Leaves the enabling to the caller: need_enable reports whether it is wanted, so more can be set
// up on the publisher first.
DDSPublisher *DDSDomainParticipant_impl::create_publisher_disabled(DDS_Boolean &need_enable,
                                                                   const DDS_PublisherQos &qos,
                                                                   DDSPublisherListener *listener,
                                                                   DDS_StatusMask mask) {
    DDSPublisher_impl *impl =
        DDSPublisher_impl::create_disabledI(c_participant_, need_enable, qos, listener, mask);
    return impl != nullptr ? static_cast<DDSPublisher *>(impl) : nullptr;
}

// Works like create_publisher: the wrapper class makes the C entity and itself, and the
// application sees only the interface, or null.
DDSSubscriber *DDSDomainParticipant_impl::create_subscriber(const DDS_SubscriberQos &qos,
                                                            DDSSubscriberListener *listener,
                                                            DDS_StatusMask mask) {
    DDSSubscriber_impl *impl = DDSSubscriber_impl::createI(c_participant_, qos, listener, mask);
    return impl != nullptr ? static_cast<DDSSubscriber *>(impl) : nullptr;
}

// As with the disabled publisher, the caller has to look at need_enable after a successful return
// and enable the subscriber if it is set.
DDSSubscriber *DDSDomainParticipant_impl::create_subscriber_disabled(DDS_Boolean &need_enable,
                                                                     const DDS_SubscriberQos &qos,
                                                                     DDSSubscriberListener *listener,
                                                                     DDS_StatusMask mask) {
    DDSSubscriber_impl *impl =
        DDSSubscriber_impl::create_disabledI(c_participant_, need_enable, qos, listener, mask);
    return impl != nullptr ? static_cast<DDSSubscriber *>(impl) : nullptr;
}

// Finds the C publisher by comparing the given address with those of the live ones, so a stale
// pointer ends in a refusal rather than in a read of memory that may be reused. The implicit
// publisher is listed too, and deleteI removes it this way.
DDS_ReturnCode_t DDSDomainParticipant_impl::delete_publisher(DDSPublisher *publisher) {
    // Deleting null counts as done. The early return also keeps null out of the search, where it
    // would match a publisher that has no wrapper.
    if (publisher == nullptr) {
        return DDS_RETCODE_OK;
    }
    static const CSequence<DDS_PublisherSeq, DDS_Publisher *> CALLS = {
        DDS_PublisherSeq_get_length, DDS_PublisherSeq_get, DDS_PublisherSeq_finalize};
    DDS_ReturnCode_t listed = DDS_RETCODE_OK;
    DDS_Publisher *c_publisher = find_listed(c_participant_, DDS_DomainParticipant_get_publishers, CALLS,
                                             publisher_of, publisher, &listed);
    if (c_publisher == nullptr) {
        // Tells a failed listing from an unknown publisher by means of listed, so the caller gets
        // the C layer's code in the first case.
        return refuse_unknown("DDSDomainParticipant_impl::delete_publisher", listed,
                              "publisher: not one of this participant (deleted already?)");
    }
    return DDS_DomainParticipant_delete_publisher(c_participant_, c_publisher);
}

// Works on addresses as delete_publisher does, with one more candidate: the built-in subscriber,
// which is looked at first.
DDS_ReturnCode_t DDSDomainParticipant_impl::delete_subscriber(DDSSubscriber *subscriber) {
    if (subscriber == nullptr) {
        return DDS_RETCODE_OK;
    }
    static const CSequence<DDS_SubscriberSeq, DDS_Subscriber *> CALLS = {
        DDS_SubscriberSeq_get_length, DDS_SubscriberSeq_get, DDS_SubscriberSeq_finalize};
    DDS_ReturnCode_t listed = DDS_RETCODE_OK;
    // The built-in subscriber is none of the listed ones.
    DDS_Subscriber *c_subscriber =
        DDS_DomainParticipant_get_builtin_subscriberI(c_participant_, nullptr, nullptr, DDS_BOOLEAN_FALSE);
    // The listing is needed only when there is no built-in subscriber or it is not the one wanted.
    // When it is, listed keeps its starting OK and the C layer decides about the deletion.
    if (c_subscriber == nullptr || subscriber_of(c_subscriber) != subscriber) {
        c_subscriber = find_listed(c_participant_, DDS_DomainParticipant_get_subscribers, CALLS,
                                   subscriber_of, subscriber, &listed);
    }
    if (c_subscriber == nullptr) {
        return refuse_unknown("DDSDomainParticipant_impl::delete_subscriber", listed,
                              "subscriber: not one of this participant (deleted already?)");
    }
    return DDS_DomainParticipant_delete_subscriber(c_participant_, c_subscriber);
}

namespace {

// Fills an entity sequence with the participant's publishers or subscribers under the lock of all
// groups of that kind. CSeq is the C sequence of the same layout the C layer fills.
template <typename Seq, typename CSeq, typename Interface>
DDS_ReturnCode_t list_groups(DDS_DomainParticipant *c_participant, Seq &seq, int32_t group_kind,
                             DDS_ReturnCode_t (*c_list)(DDS_DomainParticipant *, CSeq *),
                             const char *method) {
    // A sequence that owns its buffer may be grown here. One on a loaned buffer may not, so its
    // room is fixed by whoever lent it.
    const bool owned = seq.has_ownership() != DDS_BOOLEAN_FALSE;
    // The value that stands when growing fails or the listing gives a code other than the two
    // accepted below; the caller then sees a plain error.
    DDS_ReturnCode_t result = DDS_RETCODE_ERROR;
    // Held from the count to the last conversion, so that no group of this kind appears or goes in
    // between. Without it the count could be out of date when the sequence is filled, or an entry
    // could be deleted before its wrapper is read.
    if (DDS_DomainParticipant_lock_all_groupsI(c_participant, group_kind) != DDS_RETCODE_OK) {
        log_error(method, &DDS_LOG_GET_FAILURE_s, "lock");
        return DDS_RETCODE_ERROR;
    }
    const int32_t count = DDS_DomainParticipant_get_user_group_countI(c_participant, group_kind);
    // Grows an owned sequence only when it is too small: with maximum 2 and 5 publishers it asks
    // for 5, while a maximum of 8 is left alone. A loaned sequence skips this and goes to the
    // listing with the room it has.
    if (owned && count > seq.maximum() && !seq.maximum(count)) {
        log_error(method, &DDS_LOG_SET_FAILURE_s, "maximum");
    } else {
        // The C layer writes C entity pointers into the slots of the C++ sequence. Until the loop
        // below has run, the elements have the wrong type and must not be used as interfaces.
        const DDS_ReturnCode_t listed = c_list(c_participant, reinterpret_cast<CSeq *>(&seq));
        // Running out of room still leaves entries behind, and they need converting as well;
        // otherwise the caller would find C pointers among them. The code itself is passed on, so
        // the caller learns that the list may be incomplete.
        if (listed == DDS_RETCODE_OK || listed == DDS_RETCODE_OUT_OF_RESOURCES) {
            for (DDS_Long i = 0; i < seq.length(); ++i) {
                // Replaces each C pointer in place with the application's one. An entity without a
                // wrapper becomes null, so the length stays as the listing set it.
                seq[i] = application_pointer<Interface>(reinterpret_cast<DDS_Entity *>(seq[i]));
            }
            result = listed;
        }
    }
    // Reached on all paths after the lock was taken, the failed ones included. A failing unlock
    // overrides even a good listing.
    if (DDS_DomainParticipant_unlock_all_groupsI(c_participant, group_kind) != DDS_RETCODE_OK) {
        log_error(method, &DDS_LOG_GET_FAILURE_s, "unlock");
        return DDS_RETCODE_ERROR;
    }
    return result;
}

}  // namespace

DDS_ReturnCode_t DDSDomainParticipant_impl::get_publishers(DDSPublisherSeq &publishers) {
    // Guards the reinterpret_cast in list_groups. It compares sizes only, so a change that
    // reorders fields in one of the two types would not be caught here.
    static_assert(sizeof(DDSPublisherSeq) == sizeof(DDS_PublisherSeq), "the C layer fills the C++ sequence");
    return list_groups<DDSPublisherSeq, DDS_PublisherSeq, DDSPublisher>(
        c_participant_, publishers, PUBLISHER_GROUPS, DDS_DomainParticipant_get_publishers,
        "DDSDomainParticipant_impl::get_publishers");
}

DDS_ReturnCode_t DDSDomainParticipant_impl::get_subscribers(DDSSubscriberSeq &subscribers) {
    static_assert(sizeof(DDSSubscriberSeq) == sizeof(DDS_SubscriberSeq),
                  "the C layer fills the C++ sequence");
    // The group kind and the C listing have to name the same kind: the first chooses the lock and
    // the count, the second what fills the sequence.
    return list_groups<DDSSubscriberSeq, DDS_SubscriberSeq, DDSSubscriber>(
        c_participant_, subscribers, SUBSCRIBER_GROUPS, DDS_DomainParticipant_get_subscribers,
        "DDSDomainParticipant_impl::get_subscribers");
}

// ---- from profiles ----

namespace {

// The profile steps shared by the kinds: Qos is the kind's QoS record, read by read_qos and handed
// to create; the local record is finalized on every path.
template <typename Qos, typename Entity, typename Read, typename Create>
Entity *create_from_profile(DDSDomainParticipant_impl *participant, const char *library_name,
                            const char *profile_name, const char *method,
                            const QAVLogMessageTemplate *read_failure, const char *read_what,
                            const char *create_what, DDS_ReturnCode_t (*initialize)(Qos *),
                            DDS_ReturnCode_t (*finalize)(Qos *), Read &&read_qos, Create &&create) {
    // Works on this function's own copies of the two names, so filling in defaults does not reach
    // the caller's variables. Nothing has been initialized yet, so this exit needs no finalize.
    if (!resolve_profile(participant, library_name, profile_name, method)) {
        return nullptr;
    }
    Qos qos;
    // Must come before read_qos, which fills the record, and it makes the finalize at the end
    // valid even if reading fails.
    initialize(&qos);
    Entity *entity = nullptr;
    // The names are complete by now, and both come from the same resolution, so the reader does
    // not have to deal with missing ones.
    if (read_qos(c_factory_of(participant->get_c_participantI()), &qos, library_name, profile_name) !=
        DDS_RETCODE_OK) {
        log_error(method, read_failure, read_what);
    } else {
        // The record is lent to create for the length of this call; it is finalized right after,
        // so a creator must not keep a reference to it.
        entity = create(qos);
        // Logged in addition to anything the creator logs itself, so the log also shows the
        // profile method the application called.
        if (entity == nullptr) {
            log_error(method, &DDS_CPP_LOG_CREATE_FAILURE_s, create_what);
        }
    }
    finalize(&qos);
    return entity;
}

}  // namespace

DDSPublisher *DDSDomainParticipant_impl::create_publisher_with_profile(const char *library_name,
                                                                       const char *profile_name,
                                                                       DDSPublisherListener *listener,
                                                                       DDS_StatusMask mask) {
    // The template runs both callables before it returns, so the lambda may capture the listener
    // and mask by reference. The creation itself is the ordinary create_publisher, so the two
    // forms differ only in where the QoS comes from.
    return create_from_profile<DDS_PublisherQos, DDSPublisher>(
        this, library_name, profile_name, "DDSDomainParticipant_impl::create_publisher_with_profile",
        &DDS_LOG_GET_FAILURE_s, "publisher qos from profile", "publisher qos from profile",
        DDS_PublisherQos_initialize, DDS_PublisherQos_finalize,
        DDS_DomainParticipantFactory_get_publisher_qos_from_profile,
        [&](const DDS_PublisherQos &qos) { return create_publisher(qos, listener, mask); });
}

DDSPublisher *DDSDomainParticipant_impl::create_publisher_disabled_with_profile(
    DDS_Boolean &need_enable, const char *library_name, const char *profile_name,
    DDSPublisherListener *listener, DDS_StatusMask mask) {
    return create_from_profile<DDS_PublisherQos, DDSPublisher>(
        this, library_name, profile_name, "DDSDomainParticipant_impl::create_publisher_disabled_with_profile",
        &DDS_LOG_GET_FAILURE_s, "publisher qos from profile", "publisher qos from profile",
        DDS_PublisherQos_initialize, DDS_PublisherQos_finalize,
        DDS_DomainParticipantFactory_get_publisher_qos_from_profile, [&](const DDS_PublisherQos &qos) {
            // need_enable is captured by reference, so the value set deep in the creation reaches
            // the caller's variable. When the profile cannot be resolved or read, it is left
            // untouched.
            return create_publisher_disabled(need_enable, qos, listener, mask);
        });
}

DDSSubscriber *DDSDomainParticipant_impl::create_subscriber_with_profile(const char *library_name,
                                                                         const char *profile_name,
                                                                         DDSSubscriberListener *listener,
                                                                         DDS_StatusMask mask) {
    // Each kind passes its own initialize, finalize and reader. All of them have to belong to the
    // same QoS type, and the template argument makes the compiler check this.
    return create_from_profile<DDS_SubscriberQos, DDSSubscriber>(
        this, library_name, profile_name, "DDSDomainParticipant_impl::create_subscriber_with_profile",
        &DDS_LOG_GET_s, "subscriber qos from a given profile", "subscriber qos from a given profile",
        DDS_SubscriberQos_initialize, DDS_SubscriberQos_finalize,
        DDS_DomainParticipantFactory_get_subscriber_qos_from_profile,
        [&](const DDS_SubscriberQos &qos) { return create_subscriber(qos, listener, mask); });
}

DDSSubscriber *DDSDomainParticipant_impl::create_subscriber_disabled_with_profile(
    DDS_Boolean &need_enable, const char *library_name, const char *profile_name,
    DDSSubscriberListener *listener, DDS_StatusMask mask) {
    return create_from_profile<DDS_SubscriberQos, DDSSubscriber>(
        this, library_name, profile_name,
        "DDSDomainParticipant_impl::create_subscriber_disabled_with_profile", &DDS_LOG_GET_s,
        "subscriber qos from a given profile", "subscriber qos from a given profile",
        DDS_SubscriberQos_initialize, DDS_SubscriberQos_finalize,
        DDS_DomainParticipantFactory_get_subscriber_qos_from_profile, [&](const DDS_SubscriberQos &qos) {
            // Same rule as for the disabled publisher: the flag goes straight through to the
            // caller, who does the enabling.
            return create_subscriber_disabled(need_enable, qos, listener, mask);
        });
}

DDSTopic *DDSDomainParticipant_impl::create_topic_with_profile(const char *topic_name, const char *type_name,
                                                               const char *library_name,
                                                               const char *profile_name,
                                                               DDSTopicListener *listener,
                                                               DDS_StatusMask mask) {
    return create_from_profile<DDS_TopicQos, DDSTopic>(
        this, library_name, profile_name, "DDSDomainParticipant_impl::create_topic_with_profile",
        &DDS_LOG_GET_s, "topic qos from a given profile", "topic qos from a given profile",
        DDS_TopicQos_initialize, DDS_TopicQos_finalize,
        [&](DDS_DomainParticipantFactory *factory, DDS_TopicQos *qos, const char *library,
            const char *profile) {
            // The topic reader takes the topic's name as well, so that the profile can give
            // different QoS to different topics. The template's read step has no such argument,
            // and this lambda adds it from the enclosing call.
            return DDS_DomainParticipantFactory_get_topic_qos_from_profile(factory, qos, library, profile,
                                                                           topic_name);
        },
        [&](const DDS_TopicQos &qos) { return create_topic(topic_name, type_name, qos, listener, mask); });
}

DDSTopic *DDSDomainParticipant_impl::create_topic_disabled_with_profile(
    DDS_Boolean &need_enable, const char *topic_name, const char *type_name, const char *library_name,
    const char *profile_name, DDSTopicListener *listener, DDS_StatusMask mask) {
    return create_from_profile<DDS_TopicQos, DDSTopic>(
        this, library_name, profile_name, "DDSDomainParticipant_impl::create_topic_disabled_with_profile",
        &DDS_LOG_GET_s, "topic qos from a given profile", "topic qos from a given profile",
        DDS_TopicQos_initialize, DDS_TopicQos_finalize,
        [&](DDS_DomainParticipantFactory *factory, DDS_TopicQos *qos, const char *library,
            const char *profile) {
            // Uses the topic name just like the enabled form, so both forms read the same QoS for
            // the same topic and profile.
            return DDS_DomainParticipantFactory_get_topic_qos_from_profile(factory, qos, library, profile,
                                                                           topic_name);
        },
        [&](const DDS_TopicQos &qos) {
            // The topic is made but not enabled here; a null result means that need_enable has
            // nothing to refer to.
            return create_topic_disabled(need_enable, topic_name, type_name, qos, listener, mask);
        });
}

// ---- topic descriptions ----

DDSTopic *DDSDomainParticipant_impl::create_topic(const char *topic_name, const char *type_name,
                                                  const DDS_TopicQos &qos, DDSTopicListener *listener,
                                                  DDS_StatusMask mask) {
    // The type name has to reach the C layer as the application registered it; this method passes
    // both names on without looking at them.
    DDSTopic_impl *impl = DDSTopic_impl::createI(c_participant_, topic_name, type_name, qos, listener, mask);
    return impl != nullptr ? static_cast<DDSTopic *>(impl) : nullptr;
}

DDSTopic *DDSDomainParticipant_impl::create_topic_disabled(DDS_Boolean &need_enable, const char *topic_name,
                                                           const char *type_name, const DDS_TopicQos &qos,
                                                           DDSTopicListener *listener, DDS_StatusMask mask) {
    // Differs from create_topic in that enabling is left to the caller, reported through
    // need_enable.
    DDSTopic_impl *impl = DDSTopic_impl::create_disabledI(c_participant_, need_enable, topic_name, type_name,
                                                          qos, listener, mask);
    return impl != nullptr ? static_cast<DDSTopic *>(impl) : nullptr;
}

// Looks for the topic in two places, the built-in topics and then the application's, comparing
// addresses only. A pointer to a topic deleted earlier matches neither and is refused unread.
DDS_ReturnCode_t DDSDomainParticipant_impl::delete_topic(DDSTopic *topic) {
    // Needed before builtin_topic_of too: a built-in topic without a wrapper would compare equal
    // to null.
    if (topic == nullptr) {
        return DDS_RETCODE_OK;
    }
    static const CSequence<DDS_TopicSeq, DDS_Topic *> CALLS = {DDS_TopicSeq_get_length, DDS_TopicSeq_get,
                                                               DDS_TopicSeq_finalize};
    DDS_ReturnCode_t listed = DDS_RETCODE_OK;
    // Comes first because the listing does not hold the built-in topics. On a match the listing is
    // skipped and listed stays OK.
    DDS_Topic *c_topic = builtin_topic_of(c_participant_, topic);
    if (c_topic == nullptr) {
        c_topic =
            find_listed(c_participant_, DDS_DomainParticipant_get_topics, CALLS, topic_of, topic, &listed);
    }
    if (c_topic == nullptr) {
        return refuse_unknown("DDSDomainParticipant_impl::delete_topic", listed,
                              "topic: not one of this participant (deleted already?)");
    }
    return DDS_DomainParticipant_delete_topic(c_participant_, c_topic);
}

DDSContentFilteredTopic *DDSDomainParticipant_impl::create_contentfilteredtopic(
    const char *name, DDSTopic *related_topic, const char *filter_expression,
    const DDS_StringSeq &expression_parameters) {
    // "DDSSQL" is one of the two names create_disabledI registers, so this form works without the
    // application registering a filter of its own.
    return create_contentfilteredtopic_with_filter(name, related_topic, filter_expression,
                                                   expression_parameters, "DDSSQL");
}

DDSContentFilteredTopic *DDSDomainParticipant_impl::create_contentfilteredtopic_with_filter(
    const char *name, DDSTopic *related_topic, const char *filter_expression,
    const DDS_StringSeq &expression_parameters, const char *filter_name) {
    // Refused before the downcast and the creation. The log names the shorter method, as both
    // forms of the call end up here.
    if (related_topic == nullptr) {
        log_error("DDSDomainParticipant_impl::create_contentfilteredtopic", &DDS_LOG_BAD_PARAMETER_s,
                  "related_topic");
        return nullptr;
    }
    // The downcast is unchecked: the topic has to be one this API handed out, and not an
    // application class of its own that implements DDSTopic.
    DDSContentFilteredTopic_impl *impl = DDSContentFilteredTopic_impl::create_with_filterI(
        c_participant_, name, static_cast<DDSTopic_impl *>(related_topic), filter_expression,
        expression_parameters, filter_name);
    return impl != nullptr ? static_cast<DDSContentFilteredTopic *>(impl) : nullptr;
}

DDS_ReturnCode_t DDSDomainParticipant_impl::delete_contentfilteredtopic(DDSContentFilteredTopic *topic) {
    if (topic == nullptr) {
        return DDS_RETCODE_OK;
    }
    // Found among the participant's by its address before anything of it is read: one deleted
    // already left its wrapper in a pooled buffer that another topic may hold now.
    const auto is_wanted = [](DDS_ContentFilteredTopic *c_topic, void *wanted) {
        // The area is null for a content-filtered topic that has no wrapper, and such a one cannot
        // be what the application holds.
        void *area = DDS_ContentFilteredTopic_as_topicdescription(c_topic)->user_object;
        // Two casts are needed: the area is the start of the wrapper, while wanted is the address
        // of its interface part, and the two may differ. Casting the area straight to the
        // interface would then compare the wrong addresses.
        const bool same = area != nullptr && static_cast<DDSContentFilteredTopic *>(
                                                 static_cast<DDSContentFilteredTopic_impl *>(area)) == wanted;
        return same ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    };
    // Hands the wanted address to the callback as plain data. The lambda captures nothing, so it
    // can serve as a C callback.
    DDS_ContentFilteredTopic *c_topic = DDS_ContentFilteredTopic_findI(c_participant_, is_wanted, topic);
    if (c_topic == nullptr) {
        log_error("DDSDomainParticipant_impl::delete_contentfilteredtopic", &DDS_LOG_DELETE_FAILURE_s,
                  "content filtered topic: not one of this participant (deleted already?)");
        // An unknown content-filtered topic gives this code, whereas unknown topics, publishers
        // and subscribers give PRECONDITION_NOT_MET through refuse_unknown.
        return DDS_RETCODE_ILLEGAL_OPERATION;
    }
    return DDS_DomainParticipant_delete_contentfilteredtopic(c_participant_, c_topic);
}

DDSMultiTopic *DDSDomainParticipant_impl::create_multitopic(const char *name, const char *type_name,
                                                            const char *subscription_expression,
                                                            const DDS_StringSeq &expression_parameters) {
    // Only passes the request on and converts the result; what the expression and its parameters
    // must look like is left to the wrapper class.
    DDSMultiTopic_impl *impl = DDSMultiTopic_impl::createI(c_participant_, name, type_name,
                                                           subscription_expression, expression_parameters);
    return impl != nullptr ? static_cast<DDSMultiTopic *>(impl) : nullptr;
}

DDS_ReturnCode_t DDSDomainParticipant_impl::delete_multitopic(DDSMultiTopic *topic) {
    if (topic == nullptr) {
        return DDS_RETCODE_OK;
    }
    // Unlike the other deletions here, this one does no search by address: the pointer is cast
    // down and handed on, so it must be a multitopic that still exists.
    return DDSMultiTopic_impl::deleteI(c_participant_, static_cast<DDSMultiTopic_impl *>(topic));
}

DDSTopic *DDSDomainParticipant_impl::find_topic(const char *topic_name, const DDS_Duration_t &timeout) {
    // The C call may wait up to the timeout and give null when no topic turned up; topic_of turns
    // that into a null result.
    return topic_of(DDS_DomainParticipant_find_topic(c_participant_, topic_name, &timeout));
}

// Finds a topic or a content-filtered topic by name. The lookup is allowed to create, so it may
// return a topic made during this very call, and that one still needs its wrapper.
DDSTopicDescription *DDSDomainParticipant_impl::lookup_topicdescription(const char *topic_name) {
    DDS_Boolean created = DDS_BOOLEAN_FALSE;
    DDS_Boolean need_enable = DDS_BOOLEAN_FALSE;
    DDS_TopicDescription *c_description = DDS_DomainParticipant_lookup_topicdescriptionI(
        c_participant_, &created, &need_enable, DDS_BOOLEAN_TRUE, topic_name);
    if (c_description == nullptr) {
        return nullptr;
    }
    if (created) {
        // A description made by the lookup is a plain topic, so narrowing it is right here. It is
        // wrapped first and enabled afterwards, in the same order as in wrap_new.
        DDSTopic_impl *impl = DDSTopic_impl::initializeI(DDS_Topic_narrow(c_description));
        if (impl != nullptr && need_enable) {
            impl->enable();
        }
        return impl != nullptr ? static_cast<DDSTopic *>(impl) : nullptr;
    }
    // One that existed before may be of either kind, so the choice between the two wrappers is
    // left to description_of.
    return description_of(c_description);
}

DDSTopic *DDSDomainParticipant_impl::check_and_create_topic_if_no_existI(const char *topic_name,
                                                                         const char *type_name) {
    DDS_Boolean created = DDS_BOOLEAN_FALSE;
    DDS_Boolean need_enable = DDS_BOOLEAN_FALSE;
    // Checking and creating are a single C call, so this method does not have to guard against
    // another thread making the topic between two steps; created tells which of the two happened.
    DDS_Topic *c_topic = DDS_DomainParticipant_check_and_create_topic_if_no_existI(
        c_participant_, &created, &need_enable, topic_name, type_name);
    DDSTopic_impl *impl = wrap_new<DDSTopic_impl>(c_topic, created, need_enable);
    // For a topic that was there already, the interface is fetched anew through topic_of; a new
    // one is converted from the wrapper just made.
    if (impl != nullptr && !created) {
        return topic_of(c_topic);
    }
    return impl != nullptr ? static_cast<DDSTopic *>(impl) : nullptr;
}

// ---- flow controllers ----

DDSFlowController *DDSDomainParticipant_impl::create_flowcontroller(
    const char *name, const DDS_FlowControllerProperty_t &property) {
    // The interface is asked of the wrapper with get_interfaceI, and delete_flowcontroller
    // compares with the result of the same call, so the two addresses agree.
    DDSFlowController_impl *impl = DDSFlowController_impl::createI(c_participant_, name, property);
    return impl != nullptr ? impl->get_interfaceI() : nullptr;
}

DDS_ReturnCode_t DDSDomainParticipant_impl::delete_flowcontroller(DDSFlowController *flow_controller) {
    if (flow_controller == nullptr) {
        return DDS_RETCODE_OK;
    }
    // The wanted address is only compared, and just the controllers the participant still holds
    // are looked into. The && binds tighter than the conditional, so a controller without a
    // wrapper answers false.
    const auto is_wanted = [](DDS_FlowController *c_flow_controller, void *wanted) {
        DDSFlowController_impl *impl = DDSFlowController_impl::from_c_flow_controllerI(c_flow_controller);
        return impl != nullptr && impl->get_interfaceI() == wanted ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    };
    DDS_FlowController *c_flow_controller =
        DDS_FlowController_findI(c_participant_, is_wanted, flow_controller);
    if (c_flow_controller == nullptr) {
        log_error("DDSDomainParticipant_impl::delete_flowcontroller", &DDS_LOG_BAD_PARAMETER_s,
                  "flow_controller (not one of this participant: deleted already?)");
        // An unknown flow controller counts as a bad argument here, so a caller cannot test for
        // one and the same code across all the deletions.
        return DDS_RETCODE_BAD_PARAMETER;
    }
    return DDS_DomainParticipant_delete_flowcontroller(c_participant_, c_flow_controller);
}

DDSFlowController *DDSDomainParticipant_impl::lookup_flowcontroller(const char *name) {
    DDS_FlowController *c_flow_controller = DDS_DomainParticipant_lookup_flowcontroller(c_participant_, name);
    if (c_flow_controller == nullptr) {
        return nullptr;
    }
    DDSFlowController_impl *impl = DDSFlowController_impl::from_c_flow_controllerI(c_flow_controller);
    // A controller can exist in the C layer without a C++ wrapper. It gets one on the first
    // lookup, so the application can use it like one it created itself.
    if (impl == nullptr) {
        impl = DDSFlowController_impl::initializeI(c_flow_controller);
    }
    return impl != nullptr ? impl->get_interfaceI() : nullptr;
}

// ---- implicit and built-in entities ----

DDSPublisher *DDSDomainParticipant_impl::get_implicit_publisher() {
    DDS_Boolean created = DDS_BOOLEAN_FALSE;
    DDS_Boolean need_enable = DDS_BOOLEAN_FALSE;
    // The last argument permits creation, so the first call makes the publisher and later ones
    // find it. created tells wrap_new whether to build a wrapper or to fetch the existing one.
    DDS_Publisher *c_publisher = DDS_DomainParticipant_get_implicit_publisherI(
        c_participant_, &created, &need_enable, DDS_BOOLEAN_TRUE);
    DDSPublisher_impl *impl = wrap_new<DDSPublisher_impl>(c_publisher, created, need_enable);
    return impl != nullptr ? static_cast<DDSPublisher *>(impl) : nullptr;
}

// Made on first demand like the implicit publisher. An application that never uses the shortcuts
// for readers has none, and deleteI allows for that.
DDSSubscriber *DDSDomainParticipant_impl::get_implicit_subscriber() {
    DDS_Boolean created = DDS_BOOLEAN_FALSE;
    DDS_Boolean need_enable = DDS_BOOLEAN_FALSE;
    DDS_Subscriber *c_subscriber = DDS_DomainParticipant_get_implicit_subscriberI(
        c_participant_, &created, &need_enable, DDS_BOOLEAN_TRUE);
    DDSSubscriber_impl *impl = wrap_new<DDSSubscriber_impl>(c_subscriber, created, need_enable);
    return impl != nullptr ? static_cast<DDSSubscriber *>(impl) : nullptr;
}

DDSSubscriber *DDSDomainParticipant_impl::get_builtin_subscriber() {
    // Under the participant's lock, so that two threads cannot wrap it twice.
    DDS_Entity *self = get_c_entityI();
    // Without the lock there is no protection against wrapping twice, so the method gives up with
    // null instead of going on.
    if (DDS_Entity_lockI(self) != DDS_RETCODE_OK) {
        return nullptr;
    }
    DDS_Boolean created = DDS_BOOLEAN_FALSE;
    DDS_Boolean need_enable = DDS_BOOLEAN_FALSE;
    DDS_Subscriber *c_subscriber = DDS_DomainParticipant_get_builtin_subscriberI(
        c_participant_, &created, &need_enable, DDS_BOOLEAN_TRUE);
    // The wrapping, and the enabling if it is asked for, both happen before the unlock, so another
    // thread that gets the lock next finds the finished wrapper.
    DDSSubscriber_impl *impl = wrap_new<DDSSubscriber_impl>(c_subscriber, created, need_enable);
    DDS_Entity_unlockI(self);
    return impl != nullptr ? static_cast<DDSSubscriber *>(impl) : nullptr;
}

namespace {

// A writer or reader made through the participant's implicit publisher or subscriber (group null
// when it could not be had): logged under the participant's method when there is no group or
// nothing was made.
template <class Group, class Make>
auto made_on_implicit_group(Group *group, const char *method, const char *group_word,
                            const char *endpoint_word, Make make) -> decltype(make(group)) {
    // The group is fetched by the caller while the arguments are evaluated, so its failure shows
    // up here as null. make is then not called, because it would call a method on that null.
    if (group == nullptr) {
        log_error(method, &DDS_LOG_GET_FAILURE_s, group_word);
        return nullptr;
    }
    // The return type is taken from make, so one template serves writers and readers and returns
    // the very pointer the group produced.
    auto *endpoint = make(group);
    if (endpoint == nullptr) {
        log_error(method, &DDS_CPP_LOG_CREATE_FAILURE_s, endpoint_word);
    }
    return endpoint;
}

}  // namespace

DDSDataWriter *DDSDomainParticipant_impl::create_datawriter(DDSTopic *topic, const DDS_DataWriterQos &qos,
                                                            DDSDataWriterListener *listener,
                                                            DDS_StatusMask mask) {
    // The first call on a participant also creates the implicit publisher as a side effect. The
    // writer belongs to that publisher and has to be deleted through it, which delete_datawriter
    // does.
    return made_on_implicit_group(get_implicit_publisher(), "DDSDomainParticipant_impl::create_datawriter",
                                  "implicit publisher", "datawriter", [&](DDSPublisher *publisher) {
                                      return publisher->create_datawriter(topic, qos, listener, mask);
                                  });
}

DDSDataWriter *DDSDomainParticipant_impl::create_datawriter_with_profile(DDSTopic *topic,
                                                                         const char *library_name,
                                                                         const char *profile_name,
                                                                         DDSDataWriterListener *listener,
                                                                         DDS_StatusMask mask) {
    return made_on_implicit_group(get_implicit_publisher(),
                                  "DDSDomainParticipant_impl::create_datawriter_with_profile",
                                  "implicit publisher", "datawriter", [&](DDSPublisher *publisher) {
                                      // The library and profile names are resolved by the
                                      // publisher, not by resolve_profile above, so the defaults
                                      // that apply are those the publisher's own method uses.
                                      return publisher->create_datawriter_with_profile(
                                          topic, library_name, profile_name, listener, mask);
                                  });
}

DDS_ReturnCode_t DDSDomainParticipant_impl::delete_datawriter(DDSDataWriter *writer) {
    // The getter creates a missing publisher, so null means it could not be had at all, not that
    // no writer was ever made.
    DDSPublisher *publisher = get_implicit_publisher();
    if (publisher == nullptr) {
        log_error("DDSDomainParticipant_impl::delete_datawriter", &DDS_LOG_GET_FAILURE_s,
                  "implicit publisher");
        return DDS_RETCODE_ERROR;
    }
    // The writer should be one made through the participant. Whether it really belongs to the
    // implicit publisher is left to that publisher, and its code is returned as it is.
    return publisher->delete_datawriter(writer);
}

DDSDataReader *DDSDomainParticipant_impl::create_datareader(DDSTopicDescription *topic,
                                                            const DDS_DataReaderQos &qos,
                                                            DDSDataReaderListener *listener,
                                                            DDS_StatusMask mask) {
    // Takes a topic description rather than a topic, so a reader can also be made on a
    // content-filtered topic. The implicit subscriber is created if this is the first use.
    return made_on_implicit_group(get_implicit_subscriber(), "DDSDomainParticipant_impl::create_datareader",
                                  "implicit subscriber", "datareader", [&](DDSSubscriber *subscriber) {
                                      return subscriber->create_datareader(topic, qos, listener, mask);
                                  });
}

DDSDataReader *DDSDomainParticipant_impl::create_datareader_with_profile(DDSTopicDescription *topic,
                                                                         const char *library_name,
                                                                         const char *profile_name,
                                                                         DDSDataReaderListener *listener,
                                                                         DDS_StatusMask mask) {
    return made_on_implicit_group(get_implicit_subscriber(),
                                  "DDSDomainParticipant_impl::create_datareader_with_profile",
                                  "implicit subscriber", "datareader", [&](DDSSubscriber *subscriber) {
                                      // As with the writer, the names go on untouched, and the
                                      // implicit subscriber works out what a missing library or
                                      // profile means.
                                      return subscriber->create_datareader_with_profile(
                                          topic, library_name, profile_name, listener, mask);
                                  });
}

// The reverse of the two creation methods: it goes to the same implicit subscriber they used. A
// reader made through a subscriber of the application should be deleted through that subscriber.
DDS_ReturnCode_t DDSDomainParticipant_impl::delete_datareader(DDSDataReader *reader) {
    DDSSubscriber *subscriber = get_implicit_subscriber();
    if (subscriber == nullptr) {
        log_error("DDSDomainParticipant_impl::delete_datareader", &DDS_LOG_GET_FAILURE_s,
                  "implicit subscriber");
        return DDS_RETCODE_ERROR;
    }
    return subscriber->delete_datareader(reader);
}
