// A subscriber's default library and profile names (the participant's when it has none of its
// own) and a reader's QoS set from a profile, under the factory lock that guards the profile
// tree.

#include "dds_c/dds_data_reader.h"
#include "dds_c/dds_qos_profiles.h"
#include "dds_c/dds_string.h"
#include "dds_c/participant/participant_accessors.h"
#include "dds_c/participant/participant_factory_profiles.h"
#include "dds_c/participant/participant_impl.h"
#include "dds_c/subscription/data_reader_impl.h"
#include "dds_c/subscription/subscriber_impl.h"
#include "dds_c/types/dds_log.h"

// Stores default library and profile names on a subscriber and turns a library and profile pair
// into QoS that is applied to a reader, a subscriber or the subscriber's reader default. The two
// name setters check the names against the factory's profiles and swap in private copies, all
// between one lock and one unlock. The three getters share a lookup that prefers the subscriber's
// own string and falls back to the participant. The with-profile setters first fill in missing
// names through those getters, then fetch the profile's QoS into a temporary holder, apply it and
// let the holder finalize it.
#define DDSSubscriberProfiles_log(level, method, ...) \
    DDSLog_logIf(DDS_SUBMODULE_MASK_PUBLICATION, level, method, __VA_ARGS__)

namespace {

// The factory of the subscriber's participant, locked; NULL (logged) when the lock fails.
DDS_DomainParticipantFactory *DDSSubscriberProfiles_lock(DDS_Subscriber *subscriber, const char *method) {
    DDS_DomainParticipantFactory *factory =
        DDS_DomainParticipant_get_participant_factoryI(subscriber->as_entity.participant);
    // Zero means the lock was taken. A non-null return therefore tells the caller that it holds
    // the lock and must go through DDSSubscriberProfiles_unlock on every later path.
    if (DDS_DomainParticipantFactory_lockI(factory) != 0) {
        DDSSubscriberProfiles_log(QAVLog_LEVEL_ERROR, method, &DDS_LOG_FAILURE_s, "lock factory");
        return nullptr;
    }
    return factory;
}

// Finds the factory again through the participant, so callers need to pass only the subscriber.
// The name setters turn a false result into DDS_RETCODE_ERROR, even when the new name has already
// been stored.
bool DDSSubscriberProfiles_unlock(DDS_Subscriber *subscriber, const char *method) {
    if (DDS_DomainParticipantFactory_unlockI(
            DDS_DomainParticipant_get_participant_factoryI(subscriber->as_entity.participant)) != 0) {
        DDSSubscriberProfiles_log(QAVLog_LEVEL_ERROR, method, &DDS_LOG_FAILURE_s, "unlock factory");
        return false;
    }
    return true;
}

// Replaces *name by a copy of value (NULL: none); false when the copy could not be made.
bool DDSSubscriberProfiles_replace(char **name, const char *value) {
    // The copy is made before the old string is freed. A failed copy thus leaves *name as it was,
    // and value may point at the very string being replaced.
    char *copy = value != nullptr ? DDS_String_dup(value) : nullptr;
    if (value != nullptr && copy == nullptr) {
        return false;
    }
    DDS_String_free(*name);
    *name = copy;
    return true;
}

// Shared body of the three default-name getters: own selects the subscriber's field and
// participantName the matching participant getter. A name found on the subscriber is returned as
// the stored pointer, not a copy, so it must not be freed by the caller and stops being valid once
// a setter replaces that field.
const char *DDSSubscriberProfiles_name(DDS_Subscriber *subscriber, char *DDS_SubscriberImpl::*own,
                                       const char *(*participantName)(DDS_DomainParticipant *),
                                       const char *method) {
    if (subscriber == nullptr) {
        DDSSubscriberProfiles_log(QAVLog_LEVEL_ERROR, method, &DDS_LOG_BAD_PARAMETER_s, "self");
        return nullptr;
    }
    if (subscriber->*own != nullptr) {
        return subscriber->*own;
    }
    // Reached only when the subscriber's field is NULL. Without a participant the answer is NULL,
    // which is not logged here; DDSSubscriberProfiles_resolve logs it when the name is really
    // needed.
    return subscriber->as_entity.participant != nullptr ? participantName(subscriber->as_entity.participant)
                                                        : nullptr;
}

// Names left NULL become the subscriber's defaults: a missing profile takes the default profile
// with its own library, a missing library the default library. False (logged) when none is set.
bool DDSSubscriberProfiles_resolve(DDS_Subscriber *subscriber, const char **library, const char **profile,
                                   const char *method) {
    // A missing profile overwrites the library too, even one the caller gave. With a default
    // profile P stored in library L, the input (A, NULL) becomes (L, P), not (A, P), because P was
    // chosen together with L.
    if (*profile == nullptr) {
        *profile = DDS_Subscriber_get_default_profile(subscriber);
        *library = DDS_Subscriber_get_default_profile_library(subscriber);
        if (*profile == nullptr) {
            DDSSubscriberProfiles_log(QAVLog_LEVEL_ERROR, method, &DDS_PROFILES_LOG_NOT_FOUND_s, "profile");
            return false;
        }
    }
    // The assignment inside the condition stores the default library for the caller. It serves a
    // caller who named only a profile, so (NULL, P) with default library L becomes (L, P), and
    // also a default profile that came back without a library.
    if (*library == nullptr && (*library = DDS_Subscriber_get_default_library(subscriber)) == nullptr) {
        DDSSubscriberProfiles_log(QAVLog_LEVEL_ERROR, method, &DDS_PROFILES_LOG_NOT_FOUND_s, "library");
        return false;
    }
    return true;
}

// Owns a subscriber QoS for the length of one apply call, so that it is finalized on every return
// path. Copying is deleted because two holders with the same contents would finalize them twice.
struct DDSSubscriberQosHolder {
    DDS_SubscriberQos qos = DDS_SubscriberQos_INITIALIZER;
    DDSSubscriberQosHolder() = default;
    ~DDSSubscriberQosHolder() { DDS_SubscriberQos_finalize(&qos); }
    DDSSubscriberQosHolder(const DDSSubscriberQosHolder &) = delete;
    DDSSubscriberQosHolder &operator=(const DDSSubscriberQosHolder &) = delete;
};

// The same ownership rule for a reader QoS, used both for setting a reader's QoS and for setting
// the subscriber's reader default.
struct DDSReaderQosHolder {
    DDS_DataReaderQos qos = DDS_DataReaderQos_INITIALIZER;
    DDSReaderQosHolder() = default;
    ~DDSReaderQosHolder() { DDS_DataReaderQos_finalize(&qos); }
    DDSReaderQosHolder(const DDSReaderQosHolder &) = delete;
    DDSReaderQosHolder &operator=(const DDSReaderQosHolder &) = delete;
};

// The one step of every with-profile setter once its names are resolved: the profile's QoS looked
// up (lookup fills the holder's QoS under the factory lock), applied, and whichever failed logged.
// what names the QoS in the log line of a failed apply.
template <typename Holder, typename Lookup, typename Apply>
DDS_ReturnCode_t DDSSubscriberProfiles_apply(const char *library, const char *profile, Lookup lookup,
                                             Apply apply, const char *what, const char *method) {
    // Declared ahead of the lookup so that even a QoS left partly filled by a failed lookup is
    // finalized when the function returns.
    Holder profileQos;
    // Whatever code the lookup failed with, the caller gets DDS_RETCODE_ERROR and the apply step
    // is not run.
    if (lookup(&profileQos.qos) != DDS_RETCODE_OK) {
        DDSSubscriberProfiles_log(QAVLog_LEVEL_ERROR, method, &DDS_PROFILES_LOG_PROFILE_NOT_FOUND_ss, library,
                                  profile);
        return DDS_RETCODE_ERROR;
    }
    // Unlike a lookup failure, the code from apply is handed back unchanged, so the caller can
    // tell why the QoS was refused.
    const DDS_ReturnCode_t result = apply(&profileQos.qos);
    if (result != DDS_RETCODE_OK) {
        DDSSubscriberProfiles_log(QAVLog_LEVEL_ERROR, method, &DDS_LOG_SET_FAILURE_s, what);
    }
    return result;
}

}  // namespace

// Sets the library used when a later call names a profile but no library. NULL drops the
// subscriber's own name, after which the getter answers with the participant's default library.
DDS_ReturnCode_t DDS_Subscriber_set_default_library(DDS_Subscriber *self, const char *library_name) {
    static const char *const METHOD_NAME = "DDS_Subscriber_set_default_library";
    if (self == nullptr) {
        DDSSubscriberProfiles_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, "self");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    DDS_DomainParticipantFactory *factory = DDSSubscriberProfiles_lock(self, METHOD_NAME);
    if (factory == nullptr) {
        return DDS_RETCODE_ERROR;
    }
    DDS_ReturnCode_t result = DDS_RETCODE_OK;
    // Only a non-null name has to exist in the factory. An unknown name leaves the stored default
    // untouched, while NULL skips the lookup and goes straight to the replace, which then clears
    // the field.
    if (library_name != nullptr &&
        DDS_DomainParticipantFactory_lookup_qos_libraryI(factory, library_name) == nullptr) {
        DDSSubscriberProfiles_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_PROFILES_LOG_LIBRARY_NOT_FOUND_s,
                                  library_name);
        result = DDS_RETCODE_ERROR;
    } else if (!DDSSubscriberProfiles_replace(&self->default_library, library_name)) {
        DDSSubscriberProfiles_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_OUT_OF_RESOURCES_s,
                                  "library name");
        result = DDS_RETCODE_OUT_OF_RESOURCES;
    }
    // The unlock runs on success and on failure alike, as every branch above falls through to
    // here. If it fails, its error takes the place of the result.
    return DDSSubscriberProfiles_unlock(self, METHOD_NAME) ? result : DDS_RETCODE_ERROR;
}

// Stores the default profile and its library as a pair, kept apart from default_library, so a
// later change of the default library does not move the profile to another library.
DDS_ReturnCode_t DDS_Subscriber_set_default_profile(DDS_Subscriber *self, const char *library_name,
                                                    const char *profile_name) {
    static const char *const METHOD_NAME = "DDS_Subscriber_set_default_profile";
    if (self == nullptr) {
        DDSSubscriberProfiles_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, "self");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    DDS_DomainParticipantFactory *factory = DDSSubscriberProfiles_lock(self, METHOD_NAME);
    if (factory == nullptr) {
        return DDS_RETCODE_ERROR;
    }
    // Starting from an error lets the two not-found branches below just log and fall through to
    // the unlock.
    DDS_ReturnCode_t result = DDS_RETCODE_ERROR;
    // A NULL profile clears both halves of the pair and ignores library_name. The results of the
    // replace calls are not checked because clearing makes no copy and so cannot fail.
    if (profile_name == nullptr) {
        DDSSubscriberProfiles_replace(&self->default_profile, nullptr);
        DDSSubscriberProfiles_replace(&self->default_profile_library, nullptr);
        result = DDS_RETCODE_OK;
    } else if (library_name == nullptr &&
               (library_name = DDS_Subscriber_get_default_library(self)) == nullptr) {
        DDSSubscriberProfiles_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_PROFILES_LOG_NOT_FOUND_s, "library");
    } else if (DDS_DomainParticipantFactory_lookup_library_elementI(factory, library_name, profile_name) ==
               nullptr) {
        DDSSubscriberProfiles_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_PROFILES_LOG_PROFILE_NOT_FOUND_ss,
                                  library_name, profile_name);
    } else {
        // The library name may be the subscriber's own default library: copied before anything goes.
        char *libraryCopy = DDS_String_dup(library_name);
        // DDSSubscriberProfiles_replace makes its own copy of libraryCopy, so the field and the
        // temporary are separate strings. For example, with default library L the call (NULL, P)
        // picks up L above and ends with L in default_profile_library and P in default_profile.
        result = DDSSubscriberProfiles_replace(&self->default_profile_library, libraryCopy) &&
                         DDSSubscriberProfiles_replace(&self->default_profile, profile_name)
                     ? DDS_RETCODE_OK
                     : DDS_RETCODE_OUT_OF_RESOURCES;
        // The temporary is still owned here whether or not the replace calls succeeded, so it is
        // freed on both paths.
        DDS_String_free(libraryCopy);
        if (result != DDS_RETCODE_OK) {
            DDSSubscriberProfiles_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_OUT_OF_RESOURCES_s,
                                      "profile name");
        }
    }
    return DDSSubscriberProfiles_unlock(self, METHOD_NAME) ? result : DDS_RETCODE_ERROR;
}

// Also supplies the library when DDS_Subscriber_set_default_profile or a with-profile setter is
// called without one.
const char *DDS_Subscriber_get_default_library(DDS_Subscriber *self) {
    return DDSSubscriberProfiles_name(self, &DDS_SubscriberImpl::default_library,
                                      DDS_DomainParticipant_get_default_library,
                                      "DDS_Subscriber_get_default_library");
}

const char *DDS_Subscriber_get_default_profile(DDS_Subscriber *self) {
    return DDSSubscriberProfiles_name(self, &DDS_SubscriberImpl::default_profile,
                                      DDS_DomainParticipant_get_default_profile,
                                      "DDS_Subscriber_get_default_profile");
}

const char *DDS_Subscriber_get_default_profile_library(DDS_Subscriber *self) {
    // The profile's library goes with the profile: a subscriber with its own profile answers with
    // that profile's library, else the participant's pair applies.
    return DDSSubscriberProfiles_name(self, &DDS_SubscriberImpl::default_profile_library,
                                      DDS_DomainParticipant_get_default_profile_library,
                                      "DDS_Subscriber_get_default_profile_library");
}

// Missing names come from the defaults of the reader's subscriber, since a reader has none of its
// own here. The reader's topic name takes part in the lookup, so the QoS found can depend on the
// topic.
DDS_ReturnCode_t DDS_DataReader_set_qos_with_profile(DDS_DataReader *self, const char *library_name,
                                                     const char *profile_name) {
    static const char *const METHOD_NAME = "DDS_DataReader_set_qos_with_profile";
    if (self == nullptr) {
        DDSSubscriberProfiles_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, "self");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // Resolving writes into the two parameters themselves. The lambdas below capture them by
    // reference and so see the completed names.
    if (!DDSSubscriberProfiles_resolve(self->subscriber, &library_name, &profile_name, METHOD_NAME)) {
        return DDS_RETCODE_ERROR;
    }
    // Checked before the lookup because the lambda asks the topic description for its name.
    if (self->topic_description == nullptr) {
        DDSSubscriberProfiles_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_PROFILES_LOG_TEXT_s,
                                  "unexpected error");
        return DDS_RETCODE_ERROR;
    }
    // The factory's lookup holds its lock across the profile tree.
    return DDSSubscriberProfiles_apply<DDSReaderQosHolder>(
        library_name, profile_name,
        [&](DDS_DataReaderQos *qos) {
            return DDS_DomainParticipantFactory_get_datareader_qos_from_profile(
                DDS_Entity_get_participant_factoryI(&self->as_entity), qos, library_name, profile_name,
                DDS_TopicDescription_get_name(self->topic_description));
        },
        [&](const DDS_DataReaderQos *qos) { return DDS_DataReader_set_qos(self, qos); }, "qos", METHOD_NAME);
}

DDS_ReturnCode_t DDS_Subscriber_set_qos_with_profile(DDS_Subscriber *self, const char *library_name,
                                                     const char *profile_name) {
    static const char *const METHOD_NAME = "DDS_Subscriber_set_qos_with_profile";
    if (self == nullptr) {
        DDSSubscriberProfiles_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, "self");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    if (!DDSSubscriberProfiles_resolve(self, &library_name, &profile_name, METHOD_NAME)) {
        return DDS_RETCODE_ERROR;
    }
    // The holder type is given explicitly because it appears in no argument and cannot be deduced;
    // the types of the two lambdas are.
    return DDSSubscriberProfiles_apply<DDSSubscriberQosHolder>(
        library_name, profile_name,
        [&](DDS_SubscriberQos *qos) {
            return DDS_DomainParticipantFactory_get_subscriber_qos_from_profile(
                DDS_Entity_get_participant_factoryI(&self->as_entity), qos, library_name, profile_name);
        },
        [&](const DDS_SubscriberQos *qos) { return DDS_Subscriber_set_qos(self, qos); }, "qos", METHOD_NAME);
}

// Changes the default reader QoS kept by the subscriber, not the QoS of a given reader. There is
// no topic at this point, hence the lookup that takes none, in contrast to
// DDS_DataReader_set_qos_with_profile.
DDS_ReturnCode_t DDS_Subscriber_set_default_datareader_qos_with_profile(DDS_Subscriber *self,
                                                                        const char *library_name,
                                                                        const char *profile_name) {
    static const char *const METHOD_NAME = "DDS_Subscriber_set_default_datareader_qos_with_profile";
    if (self == nullptr) {
        DDSSubscriberProfiles_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, "self");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    if (!DDSSubscriberProfiles_resolve(self, &library_name, &profile_name, METHOD_NAME)) {
        return DDS_RETCODE_ERROR;
    }
    return DDSSubscriberProfiles_apply<DDSReaderQosHolder>(
        library_name, profile_name,
        [&](DDS_DataReaderQos *qos) {
            return DDS_DomainParticipantFactory_get_datareader_qos_from_profile_no_topic(
                DDS_Entity_get_participant_factoryI(&self->as_entity), qos, library_name, profile_name);
        },
        [&](const DDS_DataReaderQos *qos) { return DDS_Subscriber_set_default_datareader_qos(self, qos); },
        "default qos", METHOD_NAME);
}
