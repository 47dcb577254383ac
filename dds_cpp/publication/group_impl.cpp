// The publisher and subscriber wrappers' shared part: each kind's C calls and log words in one
// table, the bodies written once over the table.

#include <new>

#include "dds_c/dds_qos_profiles.h"
#include "dds_c/entity/entity_impl.h"
#include "dds_c/participant/participant_accessors.h"
#include "dds_c/participant/participant_entities.h"
#include "dds_c/participant/participant_lookup.h"
#include "dds_c/publication/publisher_impl.h"
#include "dds_c/subscription/subscriber_impl.h"
#include "dds_cpp/entity/cpp_log.h"
#include "dds_cpp/publication/data_writer_impl.h"
#include "dds_cpp/publication/endpoint_support.h"
#include "dds_cpp/publication/publisher_impl.h"
#include "dds_cpp/subscription/data_reader_impl.h"
#include "dds_cpp/subscription/subscriber_impl.h"
#include "dds_cpp/topic/topic_impl.h"

namespace {

// Gives publisher and subscriber wrappers one set of template bodies, which reach the C functions,
// log words and pointer rules of their kind through a specialisation of this table. Making a group
// creates the C entity first and then constructs the C++ wrapper in that entity's user object.
// Making an endpoint prepares a QoS or a topic here and then goes back to the derived wrapper's
// own create calls. Listing and deleting walk a C iterator that has to be ended after each
// successful begin, whatever happened in between. Explicit instantiations at the end emit the code
// for both kinds.
template <class Kind>
struct DDSGroupCalls;

// Names here must match those of the subscriber table one for one, since the shared bodies use
// them without knowing the kind; a name missing from one table stops that kind from compiling.
template <>
struct DDSGroupCalls<DDSPublisherKind> {
    static constexpr uint32_t SUBMODULE = DDS_CPP_SUBMODULE_MASK_PUBLICATION;
    static constexpr const char *CREATE_DISABLED_METHOD = "DDSPublisher_impl::create_disabledI";
    static constexpr const char *CREATE_METHOD = "DDSPublisher_impl::createI";
    static constexpr const char *GROUP_WORD = "publisher";
    using CListener = DDS_PublisherListener;
    // Logged both when the profile lookup fails and when the endpoint made from that QoS fails;
    // the message template tells the two apart.
    static constexpr const char *PROFILE_QOS_WORD = "datawriter qos from a given profile";
    static constexpr const char *BEGIN_LISTING = "DDS_Publisher_begin_get_datawritersI";
    static constexpr const char *NEXT_IN_LISTING = "DDS_Publisher_get_next_writerI";
    static constexpr const char *END_LISTING = "DDS_Publisher_end_get_datawritersI";
    static constexpr const char *TYPED_GETTER = "get_typed_datawriterI";
    static constexpr const char *INCONSISTENT_COUNT = "writerCount inconsistent with sequenceMaxLength";

    // Held as auto because the C function types differ between the kinds; a shared body compiles
    // as long as both accept the same call expression.
    static constexpr auto as_entity = &DDS_Publisher_as_entity;
    static constexpr auto get_participant = &DDS_Publisher_get_participant;
    static constexpr auto create_disabled = &DDS_DomainParticipant_create_publisher_disabledI;
    static constexpr auto delete_group = &DDS_DomainParticipant_delete_publisher;
    static constexpr auto listener_record = &DDSEndpoint_publisher_listener_recordI;
    static constexpr auto set_default_library = &DDS_Publisher_set_default_library;
    static constexpr auto get_default_library = &DDS_Publisher_get_default_library;
    static constexpr auto set_default_profile = &DDS_Publisher_set_default_profile;
    static constexpr auto get_default_profile = &DDS_Publisher_get_default_profile;
    static constexpr auto get_default_profile_library = &DDS_Publisher_get_default_profile_library;
    static constexpr auto delete_contained_entities = &DDS_Publisher_delete_contained_entities;
    static constexpr auto copy_from_topic_qos = &DDS_Publisher_copy_from_topic_qos;
    static constexpr auto set_qos = &DDS_Publisher_set_qos;
    static constexpr auto set_qos_with_profile = &DDS_Publisher_set_qos_with_profile;
    static constexpr auto get_qos = &DDS_Publisher_get_qos;
    static constexpr auto set_listener = &DDS_Publisher_set_listener;
    static constexpr auto get_listener = &DDS_Publisher_get_listenerX;
    // The publisher record holds the listener pointer directly, while the subscriber record nests
    // it in its reader part, so reading it needs a function for each kind.
    static void *listener_data(const DDS_PublisherListener &record) { return record.listener_data; }

    static constexpr auto endpoint_qos_initialize = &DDS_DataWriterQos_initialize;
    static constexpr auto endpoint_qos_finalize = &DDS_DataWriterQos_finalize;
    static constexpr auto endpoint_qos_from_profile =
        &DDS_DomainParticipantFactory_get_datawriter_qos_from_profile;
    // A non-null need_enable selects the disabled variant, which reports through it whether the
    // caller still has to enable the writer; null selects the plain create call.
    static DDSDataWriter *create(DDSPublisher_impl &self, DDS_Boolean *need_enable, DDSTopic *topic,
                                 const DDS_DataWriterQos &qos, DDSDataWriterListener *listener,
                                 DDS_StatusMask mask) {
        return need_enable != nullptr
                   ? self.create_datawriter_disabled(*need_enable, topic, qos, listener, mask)
                   : self.create_datawriter(topic, qos, listener, mask);
    }
    static DDS_ReturnCode_t delete_endpoint(DDSPublisher_impl &self, DDSDataWriter *writer) {
        return self.delete_datawriter(writer);
    }
    // Reads through the writer, so it must be called while the writer still exists.
    static DDSTopic *topic_of(DDSDataWriter *writer) { return writer->get_topic(); }
    static constexpr const char *NOT_OURS = "writer: not one of this publisher (deleted already?)";
    static DDS_DataWriter *next_c_endpoint(DDS_Publisher *c_publisher, DDS_ReturnCode_t *error,
                                           REDACursor *iterator) {
        return DDS_Publisher_get_next_writerI(c_publisher, error, iterator);
    }
    // Whether wanted is the writer's typed or untyped pointer; neither is read.
    static bool stands_for(DDS_DataWriter *c_writer, const DDSDataWriter *wanted) {
        // Goes from the live C writer to its wrapper, so only iterated entities are followed;
        // wanted serves as a bare address.
        DDSDataWriter_impl *impl = DDSDataWriter_impl::from_c_writerI(c_writer);
        // The application may hold either pointer. The cast matters because the DDSDataWriter base
        // can sit at another address than the wrapper object itself.
        return impl != nullptr &&
               (impl->get_typed_datawriterI() == wanted || static_cast<DDSDataWriter *>(impl) == wanted);
    }

    static constexpr auto begin_listing = &DDS_Publisher_begin_get_datawritersI;
    static constexpr auto end_listing = &DDS_Publisher_end_get_datawritersI;
    // A publisher lists all its writers: the listing's selection does not apply.
    static DDSDataWriter *next_in_listing(DDS_Publisher *c_publisher, DDS_ReturnCode_t *error,
                                          REDACursor *iterator, const DDSGroupListing &, bool *found) {
        // The end of the listing is judged by the C writer, not by the wrapper. A writer without a
        // typed pointer thus comes back as found with a null result, which the fill loop reports
        // as an error instead of taking it for the end.
        DDS_DataWriter *c_writer = DDS_Publisher_get_next_writerI(c_publisher, error, iterator);
        *found = c_writer != nullptr;
        DDSDataWriter_impl *impl = DDSDataWriter_impl::from_c_writerI(c_writer);
        return impl != nullptr ? impl->get_typed_datawriterI() : nullptr;
    }
};

// Differs from the publisher table beyond the names in three places: the nested listener data,
// topics that may be mere descriptions, and an iterator that takes a selection by state.
template <>
struct DDSGroupCalls<DDSSubscriberKind> {
    static constexpr uint32_t SUBMODULE = DDS_CPP_SUBMODULE_MASK_SUBSCRIPTION;
    static constexpr const char *CREATE_DISABLED_METHOD = "DDSSubscriber_impl::create_disabledI";
    static constexpr const char *CREATE_METHOD = "DDSSubscriber_impl::createI";
    static constexpr const char *GROUP_WORD = "subscriber";
    using CListener = DDS_SubscriberListener;
    static constexpr const char *PROFILE_QOS_WORD = "datareader qos from a given profile";
    static constexpr const char *BEGIN_LISTING = "DDS_Subscriber_begin_get_datareadersI";
    static constexpr const char *NEXT_IN_LISTING = "DDS_Subscriber_get_next_readerI";
    static constexpr const char *END_LISTING = "DDS_Subscriber_end_get_datareadersI";
    static constexpr const char *TYPED_GETTER = "get_typed_datareaderI";
    static constexpr const char *INCONSISTENT_COUNT = "readerCount inconsistent with sequenceMaxLength";

    static constexpr auto as_entity = &DDS_Subscriber_as_entity;
    static constexpr auto get_participant = &DDS_Subscriber_get_participant;
    static constexpr auto create_disabled = &DDS_DomainParticipant_create_subscriber_disabledI;
    static constexpr auto delete_group = &DDS_DomainParticipant_delete_subscriber;
    static constexpr auto listener_record = &DDSEndpoint_subscriber_listener_recordI;
    static constexpr auto set_default_library = &DDS_Subscriber_set_default_library;
    static constexpr auto get_default_library = &DDS_Subscriber_get_default_library;
    static constexpr auto set_default_profile = &DDS_Subscriber_set_default_profile;
    static constexpr auto get_default_profile = &DDS_Subscriber_get_default_profile;
    static constexpr auto get_default_profile_library = &DDS_Subscriber_get_default_profile_library;
    static constexpr auto delete_contained_entities = &DDS_Subscriber_delete_contained_entities;
    static constexpr auto copy_from_topic_qos = &DDS_Subscriber_copy_from_topic_qos;
    static constexpr auto set_qos = &DDS_Subscriber_set_qos;
    static constexpr auto set_qos_with_profile = &DDS_Subscriber_set_qos_with_profile;
    static constexpr auto get_qos = &DDS_Subscriber_get_qos;
    static constexpr auto set_listener = &DDS_Subscriber_set_listener;
    static constexpr auto get_listener = &DDS_Subscriber_get_listenerX;
    // The pointer lies in the embedded data reader listener, as the subscriber record extends that
    // one.
    static void *listener_data(const DDS_SubscriberListener &record) {
        return record.as_datareaderlistener.listener_data;
    }

    static constexpr auto endpoint_qos_initialize = &DDS_DataReaderQos_initialize;
    static constexpr auto endpoint_qos_finalize = &DDS_DataReaderQos_finalize;
    static constexpr auto endpoint_qos_from_profile =
        &DDS_DomainParticipantFactory_get_datareader_qos_from_profile;
    // Takes a topic description, so a content-filtered topic fits as well as a topic; need_enable
    // selects the variant as it does for writers.
    static DDSDataReader *create(DDSSubscriber_impl &self, DDS_Boolean *need_enable,
                                 DDSTopicDescription *topic, const DDS_DataReaderQos &qos,
                                 DDSDataReaderListener *listener, DDS_StatusMask mask) {
        return need_enable != nullptr
                   ? self.create_datareader_disabled(*need_enable, topic, qos, listener, mask)
                   : self.create_datareader(topic, qos, listener, mask);
    }
    static DDS_ReturnCode_t delete_endpoint(DDSSubscriber_impl &self, DDSDataReader *reader) {
        return self.delete_datareader(reader);
    }
    // Gives null when the reader's description is not a topic, for example a content-filtered
    // topic, because the cast is checked at run time.
    static DDSTopic *topic_of(DDSDataReader *reader) {
        return dynamic_cast<DDSTopic *>(reader->get_topicdescription());
    }
    static constexpr const char *NOT_OURS = "reader: not one of this subscriber (deleted already?)";
    // Passes a false filter flag with zero masks, so the walk is not narrowed by sample, view or
    // instance state; a search for one reader has to meet them all.
    static DDS_DataReader *next_c_endpoint(DDS_Subscriber *c_subscriber, DDS_ReturnCode_t *error,
                                           REDACursor *iterator) {
        return DDS_Subscriber_get_next_readerI(c_subscriber, error, iterator, DDS_BOOLEAN_FALSE, 0, 0, 0);
    }
    static bool stands_for(DDS_DataReader *c_reader, const DDSDataReader *wanted) {
        DDSDataReader_impl *impl = DDSDataReader_impl::from_c_readerI(c_reader);
        return impl != nullptr &&
               (impl->get_typed_datareaderI() == wanted || static_cast<DDSDataReader *>(impl) == wanted);
    }

    static constexpr auto begin_listing = &DDS_Subscriber_begin_get_datareadersI;
    static constexpr auto end_listing = &DDS_Subscriber_end_get_datareadersI;
    static DDSDataReader *next_in_listing(DDS_Subscriber *c_subscriber, DDS_ReturnCode_t *error,
                                          REDACursor *iterator, const DDSGroupListing &listing, bool *found) {
        // Hands on the caller's selection, in contrast to the unfiltered walk of next_c_endpoint;
        // the masks accompany the filter flag in the same call.
        DDS_DataReader *c_reader = DDS_Subscriber_get_next_readerI(
            c_subscriber, error, iterator, listing.filter, listing.sample_states, listing.view_states,
            listing.instance_states);
        *found = c_reader != nullptr;
        DDSDataReader_impl *impl = DDSDataReader_impl::from_c_readerI(c_reader);
        return impl != nullptr ? impl->get_typed_datareaderI() : nullptr;
    }
};

// Covers message templates that take one string; a template without an argument, such as the
// auto-enable failure, is logged directly instead.
template <class Kind>
void DDSGroup_logError(const char *method, const QAVLogMessageTemplate *message, const char *what) {
    DDSLog_logIf(DDSGroupCalls<Kind>::SUBMODULE, QAVLog_LEVEL_ERROR, method, message, what);
}

// Fills seq from the group's C iteration, which the caller has begun and ends whatever this
// returns. next(&error, &found) gives the next typed entity (found false at the end or on an
// iterator error, reported in error).
template <class Kind, class Seq, class Next>
DDS_ReturnCode_t DDSGroup_fillSequence(Seq &seq, DDS_Long count, bool was_owned, Next next,
                                       const char *method) {
    using Calls = DDSGroupCalls<Kind>;
    constexpr uint32_t submodule = Calls::SUBMODULE;
    // Only a sequence that owned its buffer at the start is grown. With count 5 and maximum 3, an
    // owned sequence grows to 5, while a loaned one stays at 3 and may run out of space below.
    if (was_owned && count > seq.maximum() && !seq.maximum(count)) {
        DDSLog_logIf(submodule, QAVLog_LEVEL_ERROR, method, &DDS_LOG_SET_FAILURE_s, "maximum");
        return DDS_RETCODE_ERROR;
    }
    // Old elements are dropped before the first fetch, so after a failure the sequence holds just
    // the entities stored by this call.
    seq.length(0);
    for (;;) {
        // Reset in each round, so an error seen below belongs to the latest fetch.
        DDS_ReturnCode_t error = DDS_RETCODE_OK;
        bool found = false;
        auto *typed = next(&error, &found);
        // Nothing found has two meanings, told apart by error: OK is the normal end, anything else
        // is an iterator failure whose code goes to the caller unchanged.
        if (!found) {
            if (error != DDS_RETCODE_OK) {
                DDSLog_logIf(submodule, QAVLog_LEVEL_ERROR, method, &DDS_LOG_GET_FAILURE_s,
                             Calls::NEXT_IN_LISTING);
                return error;
            }
            return DDS_RETCODE_OK;
        }
        const DDS_Long length = seq.length();
        // Checked after the fetch, so a sequence that is exactly full still ends with OK. A loaned
        // buffer of 3 with 3 entities succeeds; with 4, the fourth fetch lands here and the first
        // three stay in place.
        if (length >= seq.maximum()) {
            // For a loaned buffer this is an expected limit of the caller's memory, hence a
            // warning and its own return code. An owned buffer was sized from count, so
            // overrunning it means the iterator gave more than was announced.
            if (!seq.has_ownership()) {
                DDSLog_logIf(submodule, QAVLog_LEVEL_WARNING, method, &DDS_LOG_FAILURE_s,
                             "sequence out of space");
                return DDS_RETCODE_OUT_OF_RESOURCES;
            }
            DDSLog_logIf(submodule, QAVLog_LEVEL_ERROR, method, &DDS_LOG_FAILURE_s,
                         Calls::INCONSISTENT_COUNT);
            return DDS_RETCODE_ERROR;
        }
        if (typed == nullptr) {
            DDSLog_logIf(submodule, QAVLog_LEVEL_ERROR, method, &DDS_LOG_GET_FAILURE_s, Calls::TYPED_GETTER);
            return DDS_RETCODE_ERROR;
        }
        // The length is raised before the store because the new element's index must lie within
        // the length: from length 2 it becomes 3, and then seq[2] is set.
        seq.length(length + 1);
        seq[length] = typed;
    }
}

}  // namespace

// ---- making ----

template <class Kind>
DDSGroup_impl<Kind>::DDSGroup_impl(CGroup *c_group)
    : DDSDomainEntity_impl(DDSGroupCalls<Kind>::as_entity(c_group)) {}

// Constructs the wrapper by placement new in the memory the C entity offers as its user object, so
// there is no separate allocation. Gives null for a null group or one without such memory. It must
// run once per C group, since a second run would construct over a living wrapper.
template <class Kind>
typename Kind::Impl *DDSGroup_impl<Kind>::initializeI(CGroup *c_group) {
    void *area =
        c_group != nullptr ? DDS_Entity_get_user_objectI(DDSGroupCalls<Kind>::as_entity(c_group)) : nullptr;
    return area != nullptr ? new (area) Impl(c_group) : nullptr;
}

// Makes the C group and its wrapper but leaves enabling to the caller, who learns through
// need_enable whether it is due.
template <class Kind>
typename Kind::Impl *DDSGroup_impl<Kind>::create_disabledI(DDS_DomainParticipant *c_participant,
                                                           DDS_Boolean &need_enable, const Qos &qos,
                                                           Listener *listener, DDS_StatusMask mask) {
    using Calls = DDSGroupCalls<Kind>;
    const char *const method = Calls::CREATE_DISABLED_METHOD;
    typename Calls::CListener record;
    // The record function returns the local record filled from the listener, or null when listener
    // is null, so the C call can tell no listener from one with callbacks.
    CGroup *c_group = Calls::create_disabled(c_participant, &need_enable, &qos,
                                             Calls::listener_record(&record, listener), mask);
    if (c_group == nullptr) {
        DDSGroup_logError<Kind>(method, &DDS_LOG_CREATE_FAILURE_s, Calls::GROUP_WORD);
        return nullptr;
    }
    Impl *impl = initializeI(c_group);
    if (impl == nullptr) {
        DDSGroup_logError<Kind>(method, &DDS_LOG_CREATE_FAILURE_s, "wrapper");
    }
    return impl;
}

// Builds on create_disabledI and then enables the group if asked to, so a caller gets either a
// ready group or null.
template <class Kind>
typename Kind::Impl *DDSGroup_impl<Kind>::createI(DDS_DomainParticipant *c_participant, const Qos &qos,
                                                  Listener *listener, DDS_StatusMask mask) {
    using Calls = DDSGroupCalls<Kind>;
    const char *const method = Calls::CREATE_METHOD;
    // Filled in by create_disabledI; it is read only after that call has succeeded.
    DDS_Boolean need_enable = DDS_BOOLEAN_FALSE;
    Impl *impl = create_disabledI(c_participant, need_enable, qos, listener, mask);
    if (impl == nullptr) {
        DDSGroup_logError<Kind>(method, &DDS_LOG_CREATE_FAILURE_s, Calls::GROUP_WORD);
        return nullptr;
    }
    // Enabling waits until the wrapper exists, because enable is called on the wrapper. When
    // need_enable stays false, the group is returned not enabled and that is no error.
    if (need_enable && impl->enable() != DDS_RETCODE_OK) {
        DDSLog_logIf(Calls::SUBMODULE, QAVLog_LEVEL_ERROR, method, &DDS_CPP_LOG_AUTO_ENABLE_FAILURE);
        // A group that could not be enabled is deleted again, so null never leaves the caller with
        // a group it cannot reach. The wrapper lives in the C entity's memory, so impl must not be
        // used after this call.
        Calls::delete_group(c_participant, impl->c_groupI());
        return nullptr;
    }
    return impl;
}

// ---- the steps of the writer and reader operations ----

namespace {

// The endpoint QoS of a profile into *qos. False (logged) when there is no profile or library to
// take, or the lookup fails.
template <class Kind>
bool DDSGroup_qosFromProfile(DDSGroup_impl<Kind> &self, typename Kind::CGroup *c_group,
                             typename Kind::EndpointQos *qos, typename Kind::Topic *topic,
                             const char *library_name, const char *profile_name, const char *method) {
    using Calls = DDSGroupCalls<Kind>;
    // Without a profile name, the caller's library name is dropped too, since the default profile
    // belongs to its own library. A call with library "A" and no profile uses the default profile
    // and that profile's library, not "A".
    if (profile_name == nullptr) {
        profile_name = self.get_default_profile();
        library_name = self.get_default_profile_library();
        if (profile_name == nullptr) {
            DDSGroup_logError<Kind>(method, &DDS_CPP_LOG_CREATE_FAILURE_s, "profile");
            return false;
        }
    }
    // Reached with a null library either from the caller or from the default profile. A call with
    // no library and profile "P" becomes the default library with "P".
    if (library_name == nullptr) {
        library_name = self.get_default_library();
        if (library_name == nullptr) {
            DDSGroup_logError<Kind>(method, &DDS_CPP_LOG_CREATE_FAILURE_s, "library");
            return false;
        }
    }
    DDS_DomainParticipantFactory *factory =
        DDS_DomainParticipant_get_participant_factoryI(Calls::get_participant(c_group));
    // The topic's name takes part in the lookup, so the same profile can yield different QoS for
    // different topics; this is why topic must be non-null here.
    if (Calls::endpoint_qos_from_profile(factory, qos, library_name, profile_name, topic->get_name()) !=
        DDS_RETCODE_OK) {
        DDSGroup_logError<Kind>(method, &DDS_LOG_GET_s, Calls::PROFILE_QOS_WORD);
        return false;
    }
    return true;
}

}  // namespace

// Resolves the profile to an endpoint QoS and passes it to the ordinary create call of the kind.
// need_enable is handed through untouched: null asks for the normal variant, non-null for the
// disabled one.
template <class Kind>
typename Kind::Endpoint *DDSGroup_impl<Kind>::create_with_profileI(
    const char *method, DDS_Boolean *need_enable, Topic *topic, const char *library_name,
    const char *profile_name, EndpointListener *listener, DDS_StatusMask mask) {
    using Calls = DDSGroupCalls<Kind>;
    EndpointQos qos;
    // Pairs with the finalize at the end. All failures fall through to that single exit, so a
    // return added in between would skip the release of what the QoS holds.
    Calls::endpoint_qos_initialize(&qos);
    Endpoint *endpoint = nullptr;
    if (topic == nullptr) {
        DDSGroup_logError<Kind>(method, &DDS_LOG_BAD_PARAMETER_s, "a_topic");
    } else if (DDSGroup_qosFromProfile<Kind>(*this, c_groupI(), &qos, topic, library_name, profile_name,
                                             method)) {
        // The cast down to Impl relies on each group object being the derived wrapper of its kind,
        // which is what initializeI constructs.
        endpoint = Calls::create(*static_cast<Impl *>(this), need_enable, topic, qos, listener, mask);
        if (endpoint == nullptr) {
            DDSGroup_logError<Kind>(method, &DDS_CPP_LOG_CREATE_FAILURE_s, Calls::PROFILE_QOS_WORD);
        }
    }
    // Comes after the create call because that call reads qos by reference.
    Calls::endpoint_qos_finalize(&qos);
    return endpoint;
}

// Finds or creates the topic by name first, then makes the endpoint on it with the caller's QoS.
// word is what the log calls the endpoint when the last step fails.
template <class Kind>
typename Kind::Endpoint *DDSGroup_impl<Kind>::create_for_topic_nameI(
    const char *method, const char *word, const char *topic_name, const char *type_name,
    const EndpointQos &qos, EndpointListener *listener, DDS_StatusMask mask) {
    using Calls = DDSGroupCalls<Kind>;
    if (topic_name == nullptr) {
        DDSGroup_logError<Kind>(method, &DDS_LOG_BAD_PARAMETER_s, "topic_name");
        return nullptr;
    }
    DDS_Boolean created = DDS_BOOLEAN_FALSE;
    DDS_Boolean need_enable = DDS_BOOLEAN_FALSE;
    // Reports in created whether the topic is new; this decides below how its wrapper is obtained.
    DDS_Topic *c_topic = DDS_DomainParticipant_check_and_create_topic_if_no_existI(
        Calls::get_participant(c_groupI()), &created, &need_enable, topic_name, type_name);
    DDSTopic_impl *topic = nullptr;
    if (c_topic != nullptr) {
        // A new C topic has no wrapper yet, so one is constructed in it. An existing topic already
        // carries one, which must be fetched, as constructing again would overwrite an object the
        // application may hold.
        topic =
            created
                ? DDSTopic_impl::initializeI(c_topic)
                : static_cast<DDSTopic_impl *>(DDSEntity_impl::from_c_entityI(DDS_Topic_as_entity(c_topic)));
        // Only a topic made by this call is enabled here; the state of one that existed before is
        // left alone.
        if (created && topic != nullptr && need_enable) {
            topic->enable();
        }
    }
    if (topic == nullptr) {
        DDSGroup_logError<Kind>(method, &DDS_LOG_CREATE_FAILURE_s, "topic");
        return nullptr;
    }
    // The null argument selects the enabling variant. Casting to DDSTopic first fixes the path to
    // the description base, of which the topic wrapper has two; a direct conversion to the
    // reader's parameter type would be ambiguous.
    Endpoint *endpoint = Calls::create(*static_cast<Impl *>(this), nullptr, static_cast<DDSTopic *>(topic),
                                       qos, listener, mask);
    if (endpoint == nullptr) {
        DDSGroup_logError<Kind>(method, &DDS_LOG_CREATE_FAILURE_s, word);
    }
    return endpoint;
}

// Looks for wanted among the group's current endpoints by comparing addresses, without
// dereferencing it, so the question can be asked about a pointer whose endpoint is already gone.
// Returns the C endpoint, or null with the reason in *refusal.
template <class Kind>
typename Kind::CEndpoint *DDSGroup_impl<Kind>::live_endpointI(const char *method, const Endpoint *wanted,
                                                              DDS_ReturnCode_t *refusal) {
    using Calls = DDSGroupCalls<Kind>;
    CGroup *c_group = c_groupI();
    // Set by begin_listing and needed by the matching end. The count argument is null there
    // because a search has no buffer to size.
    REDACursor *iterator = nullptr;
    *refusal = Calls::begin_listing(c_group, &iterator, nullptr);
    if (*refusal != DDS_RETCODE_OK) {
        DDSGroup_logError<Kind>(method, &DDS_LOG_GET_FAILURE_s, Calls::BEGIN_LISTING);
        return nullptr;
    }
    CEndpoint *found = nullptr;
    DDS_ReturnCode_t error = DDS_RETCODE_OK;
    // The test on found comes first, so after a match no further endpoint is fetched.
    for (CEndpoint *c_endpoint;
         found == nullptr && (c_endpoint = Calls::next_c_endpoint(c_group, &error, iterator)) != nullptr;) {
        if (Calls::stands_for(c_endpoint, wanted)) {
            found = c_endpoint;
        }
    }
    // Runs after a match, a full walk and an iterator error alike, because begin succeeded; only a
    // failed begin returns without it.
    const DDS_ReturnCode_t ended = Calls::end_listing(c_group, iterator);
    *refusal = error != DDS_RETCODE_OK ? error : ended;
    // A failed walk or a failed end refuses even when a match was seen. An iteration error takes
    // precedence over the end's code, and the log names the step that the returned code came from.
    if (*refusal != DDS_RETCODE_OK) {
        DDSGroup_logError<Kind>(method, &DDS_LOG_GET_FAILURE_s,
                                error != DDS_RETCODE_OK ? Calls::NEXT_IN_LISTING : Calls::END_LISTING);
        return nullptr;
    }
    // The walk itself went well but no endpoint matched, which is reported as an unmet
    // precondition and not as an iterator failure.
    if (found == nullptr) {
        DDSGroup_logError<Kind>(method, &DDS_LOG_DELETE_FAILURE_s, Calls::NOT_OURS);
        *refusal = DDS_RETCODE_PRECONDITION_NOT_MET;
    }
    return found;
}

// Deletes the endpoint and then its topic, in that order, since the endpoint uses the topic. The
// pointer is checked against the live endpoints before anything is read through it.
template <class Kind>
DDS_ReturnCode_t DDSGroup_impl<Kind>::delete_with_topicI(const char *method, const char *word,
                                                         Endpoint *endpoint) {
    using Calls = DDSGroupCalls<Kind>;
    if (endpoint == nullptr) {
        DDSGroup_logError<Kind>(method, &DDS_LOG_BAD_PARAMETER_s, word);
        return DDS_RETCODE_BAD_PARAMETER;
    }
    DDS_ReturnCode_t refusal = DDS_RETCODE_OK;
    // Must stay ahead of topic_of, which dereferences the endpoint. The refusal code is returned
    // as it is, already logged.
    if (live_endpointI(method, endpoint, &refusal) == nullptr) {
        return refusal;
    }
    // Fetched now because the endpoint can no longer be asked once it is deleted.
    DDSTopic *topic = Calls::topic_of(endpoint);
    DDS_ReturnCode_t result = Calls::delete_endpoint(*static_cast<Impl *>(this), endpoint);
    // The topic is left alone when the endpoint could not be deleted, as it is then still in use.
    if (result != DDS_RETCODE_OK) {
        DDSGroup_logError<Kind>(method, &DDS_LOG_DELETE_FAILURE_s, word);
        return result;
    }
    // From here on the endpoint is gone, so an error returned below concerns the topic step alone.
    DDSDomainParticipant *participant = get_participant();
    return participant != nullptr ? participant->delete_topic(topic) : DDS_RETCODE_ERROR;
}

// Fills seq with the typed pointers of the group's endpoints. The selection in listing matters to
// subscribers only; the publisher table ignores it.
template <class Kind>
DDS_ReturnCode_t DDSGroup_impl<Kind>::list_endpointsI(EndpointSeq &seq, const DDSGroupListing &listing,
                                                      const char *method) {
    using Calls = DDSGroupCalls<Kind>;
    CGroup *c_group = c_groupI();
    // Ownership is noted before the fill, which uses it to decide whether the buffer may be
    // resized.
    const bool was_owned = seq.has_ownership() != DDS_BOOLEAN_FALSE;
    REDACursor *iterator = nullptr;
    DDS_Long count = 0;
    // Any failure to begin becomes the general error code; there is no iterator to end in that
    // case.
    if (Calls::begin_listing(c_group, &iterator, &count) != DDS_RETCODE_OK) {
        DDSGroup_logError<Kind>(method, &DDS_LOG_GET_FAILURE_s, Calls::BEGIN_LISTING);
        return DDS_RETCODE_ERROR;
    }
    // The lambda binds group, iterator and selection, so the fill loop needs to know only how to
    // ask for the next entity.
    const DDS_ReturnCode_t result = DDSGroup_fillSequence<Kind>(
        seq, count, was_owned,
        [&](DDS_ReturnCode_t *error, bool *found) {
            return Calls::next_in_listing(c_group, error, iterator, listing, found);
        },
        method);
    // Called whatever the fill returned, including an early stop for lack of space.
    const DDS_ReturnCode_t ended = Calls::end_listing(c_group, iterator);
    // A failure to end hides the fill's result: if the fill ran out of resources and the end
    // failed too, the caller sees the end's code.
    if (ended != DDS_RETCODE_OK) {
        DDSGroup_logError<Kind>(method, &DDS_LOG_GET_FAILURE_s, Calls::END_LISTING);
        return ended;
    }
    return result;
}

// ---- forwarded alike to the C group ----

template <class Kind>
DDS_ReturnCode_t DDSGroup_impl<Kind>::set_default_library(const char *library_name) {
    return DDSGroupCalls<Kind>::set_default_library(c_groupI(), library_name);
}
template <class Kind>
const char *DDSGroup_impl<Kind>::get_default_library() {
    return DDSGroupCalls<Kind>::get_default_library(c_groupI());
}
template <class Kind>
DDS_ReturnCode_t DDSGroup_impl<Kind>::set_default_profile(const char *library_name,
                                                          const char *profile_name) {
    return DDSGroupCalls<Kind>::set_default_profile(c_groupI(), library_name, profile_name);
}
template <class Kind>
const char *DDSGroup_impl<Kind>::get_default_profile() {
    return DDSGroupCalls<Kind>::get_default_profile(c_groupI());
}
// Can differ from get_default_library: this one goes with the default profile, and
// DDSGroup_qosFromProfile consults it only when no profile was named.
template <class Kind>
const char *DDSGroup_impl<Kind>::get_default_profile_library() {
    return DDSGroupCalls<Kind>::get_default_profile_library(c_groupI());
}
// Goes from the C participant to the interface pointer the application holds for it. The checked
// cast turns the general entity pointer into a participant, or null if there is no wrapper.
template <class Kind>
DDSDomainParticipant *DDSGroup_impl<Kind>::get_participant() {
    DDS_DomainParticipant *c_participant = DDSGroupCalls<Kind>::get_participant(c_groupI());
    return c_participant != nullptr ? dynamic_cast<DDSDomainParticipant *>(DDSEndpoint_interface_ofI(
                                          DDS_DomainParticipant_as_entity(c_participant)))
                                    : nullptr;
}
template <class Kind>
DDS_ReturnCode_t DDSGroup_impl<Kind>::delete_contained_entities() {
    return DDSGroupCalls<Kind>::delete_contained_entities(c_groupI());
}
template <class Kind>
DDS_ReturnCode_t DDSGroup_impl<Kind>::copy_from_topic_qos(EndpointQos &endpoint_qos,
                                                          const DDS_TopicQos &topic_qos) {
    return DDSGroupCalls<Kind>::copy_from_topic_qos(c_groupI(), &endpoint_qos, &topic_qos);
}
template <class Kind>
DDS_ReturnCode_t DDSGroup_impl<Kind>::set_qos(const Qos &qos) {
    return DDSGroupCalls<Kind>::set_qos(c_groupI(), &qos);
}
template <class Kind>
DDS_ReturnCode_t DDSGroup_impl<Kind>::set_qos_with_profile(const char *library_name,
                                                           const char *profile_name) {
    return DDSGroupCalls<Kind>::set_qos_with_profile(c_groupI(), library_name, profile_name);
}
template <class Kind>
DDS_ReturnCode_t DDSGroup_impl<Kind>::get_qos(Qos &qos) {
    return DDSGroupCalls<Kind>::get_qos(c_groupI(), &qos);
}
// Converts the listener as creation does, so a null listener reaches the C call as a null record,
// together with the mask.
template <class Kind>
DDS_ReturnCode_t DDSGroup_impl<Kind>::set_listener(Listener *listener, DDS_StatusMask mask) {
    using Calls = DDSGroupCalls<Kind>;
    typename Calls::CListener record;
    return Calls::set_listener(c_groupI(), Calls::listener_record(&record, listener), mask);
}
// Returns null both when the C call fails and when no listener is set; a caller cannot tell these
// cases apart.
template <class Kind>
typename Kind::Listener *DDSGroup_impl<Kind>::get_listener() {
    using Calls = DDSGroupCalls<Kind>;
    typename Calls::CListener record;
    // The order matters: the record starts out uninitialised, so its listener data may be read
    // only once the C call has returned OK.
    if (Calls::get_listener(c_groupI(), &record) != DDS_RETCODE_OK ||
        Calls::listener_data(record) == nullptr) {
        return nullptr;
    }
    // The record names the listener as the group listener it was installed as.
    return static_cast<Listener *>(Calls::listener_data(record));
}

// The member bodies are defined in this source file, so other sources link against what these two
// lines emit. They must follow all the definitions, and another kind would need its own
// DDSGroupCalls specialisation and a line here.
template class DDSGroup_impl<DDSPublisherKind>;
template class DDSGroup_impl<DDSSubscriberKind>;
