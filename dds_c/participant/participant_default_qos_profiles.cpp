// The participant's profile bindings and its own default library and profile names. Each runs
// under the factory mutex, which guards the profile tree it consults.

#include <cstring>

#include "dds_c/dds_participant_default_qos.h"
#include "dds_c/dds_qos_profiles.h"
#include "dds_c/dds_string.h"
#include "dds_c/participant/participant_accessors.h"
#include "dds_c/participant/participant_factory_profiles.h"
#include "dds_c/participant/participant_impl.h"
#include "dds_c/participant/xml_configuration_services.h"
#include "dds_c/types/dds_log.h"

namespace {

// Lets a participant take its default QoS from named XML profiles, and keeps the library and
// profile names used when a caller leaves them out. Bindings go through one resolver, which locks
// the factory, fills in absent names and looks up the element; the caller then unlocks. Topic,
// writer and reader bindings store only the two names and a flag, and the profile info getters
// copy writer and reader names out again. Publisher and subscriber bindings read the QoS from the
// element at once and hand it to the plain setter. Absent names come from the participant first,
// then from the factory.
#define DDSDefaultProfile_error(method, ...) \
    DDSLog_logIf(DDS_SUBMODULE_MASK_DOMAIN, QAVLog_LEVEL_ERROR, method, __VA_ARGS__)

using Participant = DDS_DomainParticipantImpl;

// Replaces *name by a copy of value (NULL: none); FALSE when the copy failed (the name is none).
bool DDSDefaultProfile_replace(char **name, const char *value) {
    // The old string is freed before value is read, so value must not point to the string that
    // *name holds. Callers that may be given the participant's own strings pass a fresh copy.
    DDS_String_free(*name);
    *name = value != nullptr ? DDS_String_dup(value) : nullptr;
    // A null value is a request to clear the name and counts as success, so only a non-null value
    // that leaves *name null is reported as a failed copy.
    return value == nullptr || *name != nullptr;
}

// Steps 2 to 5 of a binding: the mutex taken (the caller gives it back when it is), the names
// with their defaults, and the element they name. NULL (logged) when any fails; *locked tells.
QAVXMLObject *DDSDefaultProfile_resolve(DDS_DomainParticipant *participant, const char **library,
                                        const char **profile, bool *locked, const char *method) {
    // The participant is used without a check here, so callers reject null before they call.
    DDS_DomainParticipantFactory *factory = DDS_DomainParticipant_get_participant_factoryI(participant);
    *locked = DDS_DomainParticipantFactory_lockI(factory) == 0;
    // With *locked false the caller skips the unlock, so it doesn't release a mutex that was not
    // obtained. The later failures return null with *locked true, and there the caller must still
    // unlock.
    if (!*locked) {
        DDSDefaultProfile_error(method, &DDS_LOG_FAILURE_s, "lock factory");
        return nullptr;
    }
    // Without a profile name, both names come from the defaults and a library given by the caller
    // is overwritten. For example, library "A" with a null profile, where the defaults are profile
    // "P" in library "L", looks up "P" in "L", not in "A".
    if (*profile == nullptr) {
        *profile = DDS_DomainParticipant_get_default_profile(participant);
        *library = DDS_DomainParticipant_get_default_profile_library(participant);
        // The getters fall back to the factory, so null here means that neither the participant
        // nor the factory gave a default profile.
        if (*profile == nullptr) {
            DDSDefaultProfile_error(method, &DDS_PROFILES_LOG_NOT_FOUND_s, "profile");
            return nullptr;
        }
    }
    // Reached with a null library in two cases: the caller named only the profile, or the default
    // profile came without a library. Either way the default library is used, which is a separate
    // setting from the default profile's library.
    if (*library == nullptr) {
        *library = DDS_DomainParticipant_get_default_library(participant);
        if (*library == nullptr) {
            DDSDefaultProfile_error(method, &DDS_PROFILES_LOG_NOT_FOUND_s, "library");
            return nullptr;
        }
    }
    // The callers use the returned element only while they still hold the mutex, and unlock after
    // their last use of it.
    QAVXMLObject *element = DDS_DomainParticipantFactory_lookup_library_elementI(factory, *library, *profile);
    if (element == nullptr) {
        DDSDefaultProfile_error(method, &DDS_PROFILES_LOG_PROFILE_NOT_FOUND_ss, *library, *profile);
    }
    return element;
}

// A failed unlock is only logged. The caller's result stands, because the work under the mutex is
// already finished by then.
void DDSDefaultProfile_unlock(DDS_DomainParticipant *participant, const char *method) {
    if (DDS_DomainParticipantFactory_unlockI(DDS_DomainParticipant_get_participant_factoryI(participant)) !=
        0) {
        DDSDefaultProfile_error(method, &DDS_LOG_FAILURE_s, "unlock factory");
    }
}

// Binds by name: the element is looked up only to prove that it exists, and its QoS values are not
// read. The member pointers choose which three fields of the participant are written, so one body
// serves topic, writer and reader.
DDS_ReturnCode_t DDSDefaultProfile_bind(DDS_DomainParticipant *participant, const char *library,
                                        const char *profile, char *Participant::*storedLibrary,
                                        char *Participant::*storedProfile, int32_t Participant::*profileSet,
                                        const char *method) {
    if (participant == nullptr) {
        DDSDefaultProfile_error(method, &DDS_LOG_BAD_PARAMETER_s, "self");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // The names may be the participant's own strings, which the copies below replace.
    bool locked = false;
    // The addresses of the parameters are passed, so after success library and profile hold the
    // resolved names, with defaults in place of nulls. Those resolved names are what gets stored,
    // so a later change of the defaults does not alter this binding.
    QAVXMLObject *element = DDSDefaultProfile_resolve(participant, &library, &profile, &locked, method);
    DDS_ReturnCode_t result = DDS_RETCODE_ERROR;
    if (element != nullptr) {
        char *libraryCopy = DDS_String_dup(library);
        char *profileCopy = DDS_String_dup(profile);
        // Assumed until both names are stored, so the two failure branches need only log.
        result = DDS_RETCODE_OUT_OF_RESOURCES;
        if (!DDSDefaultProfile_replace(&(participant->*storedLibrary), libraryCopy)) {
            DDSDefaultProfile_error(method, &DDS_LOG_OUT_OF_RESOURCES_s, "library name");
        } else if (!DDSDefaultProfile_replace(&(participant->*storedProfile), profileCopy)) {
            DDSDefaultProfile_error(method, &DDS_LOG_OUT_OF_RESOURCES_s, "profile name");
        } else {
            // Raised last, after both names are in place, because the flag is what the hand-over
            // function tests before it copies the names.
            participant->*profileSet = 1;
            result = DDS_RETCODE_OK;
        }
        // The replace function made its own duplicates, so these intermediate copies are released
        // whether or not the names were stored.
        DDS_String_free(libraryCopy);
        DDS_String_free(profileCopy);
    }
    // Tested apart from the element, since a null element can mean either that the lock failed or
    // that the lookup failed with the mutex held.
    if (locked) {
        DDSDefaultProfile_unlock(participant, method);
    }
    return result;
}

// Copies a stored binding out to the caller, who then owns both strings. With no binding set it
// still succeeds, giving a false flag and two null names.
DDS_ReturnCode_t DDSDefaultProfile_handOver(DDS_DomainParticipant *participant, DDS_Boolean *useProfile,
                                            char **library, char **profile, char *Participant::*storedLibrary,
                                            char *Participant::*storedProfile,
                                            int32_t Participant::*profileSet, const char *method) {
    if (participant == nullptr || useProfile == nullptr || library == nullptr || profile == nullptr) {
        DDSDefaultProfile_error(method, &DDS_LOG_BAD_PARAMETER_s, participant == nullptr ? "self" : "out");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    *useProfile = participant->*profileSet != 0 ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    // The caller's previous strings are released here, so on entry *library and *profile must each
    // be null or a string that DDS_String_free can take; uninitialized pointers are not allowed.
    // Setting both to null afterwards keeps the replace calls below from freeing them a second
    // time.
    DDS_String_free(*library);
    DDS_String_free(*profile);
    *library = *profile = nullptr;
    if (!*useProfile) {
        return DDS_RETCODE_OK;
    }
    if (!DDSDefaultProfile_replace(library, participant->*storedLibrary)) {
        DDSDefaultProfile_error(method, &DDS_LOG_OUT_OF_RESOURCES_s, "library name");
        return DDS_RETCODE_OUT_OF_RESOURCES;
    }
    // If this copy fails, *library already holds a new string, which still belongs to the caller
    // despite the error code.
    if (!DDSDefaultProfile_replace(profile, participant->*storedProfile)) {
        DDSDefaultProfile_error(method, &DDS_LOG_OUT_OF_RESOURCES_s, "profile name");
        return DDS_RETCODE_OUT_OF_RESOURCES;
    }
    return DDS_RETCODE_OK;
}

// Publisher and subscriber: the QoS the element gives now is stored with the plain set's checks.
template <typename Qos>
DDS_ReturnCode_t DDSDefaultProfile_store(DDS_DomainParticipant *participant, const char *library,
                                         const char *profile, const char *ownTag,
                                         Qos *(*fromProfile)(QAVXMLObject *profile, DDS_Boolean *usedDefault),
                                         Qos *(*fromElement)(QAVXMLObject *element),
                                         DDS_ReturnCode_t (*initialize)(Qos *),
                                         DDS_ReturnCode_t (*getDefault)(Qos *),
                                         DDS_ReturnCode_t (*finalize)(Qos *),
                                         DDS_ReturnCode_t (*set)(DDS_DomainParticipant *, const Qos *),
                                         const char *setFailure, const char *method) {
    // Rejected before resolving, which would use the participant at once to find its factory.
    if (participant == nullptr) {
        DDSDefaultProfile_error(method, &DDS_LOG_BAD_PARAMETER_s, "self");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // Stays false until the resolver has the mutex. The setter further down therefore runs with
    // the factory mutex held, as do the calls that read the element.
    bool locked = false;
    QAVXMLObject *element = DDSDefaultProfile_resolve(participant, &library, &profile, &locked, method);
    DDS_ReturnCode_t result = DDS_RETCODE_ERROR;
    if (element != nullptr) {
        const char *tag = DDS_XMLConfigurationServices_get()->get_tag_name(element);
        // Stays uninitialized unless the last branch below fills it; useBuiltin records that, so
        // finalize is called only on an initialized object.
        Qos builtin;
        bool useBuiltin = false;
        const Qos *qos = nullptr;
        // The tag decides how the QoS is read: a whole profile is asked for its part of this kind,
        // while an element of the kind itself is read directly.
        if (strcmp(tag, "qos_profile") == 0) {
            qos = fromProfile(element, nullptr);
        } else if (strcmp(tag, ownTag) == 0) {
            qos = fromElement(element);
        } else {
            // An element of any other kind is not an error: the built-in defaults are stored
            // instead. For example, a publisher binding that names a "subscriber_qos" element sets
            // the default publisher QoS.
            initialize(&builtin);
            getDefault(&builtin);
            useBuiltin = true;
            qos = &builtin;
        }
        // A failed read leaves result at its initial DDS_RETCODE_ERROR, while a failed set returns
        // the setter's own code.
        if (qos == nullptr) {
            DDSDefaultProfile_error(method, &DDS_PROFILES_LOG_TEXT_s, "unexpected error");
        } else if ((result = set(participant, qos)) != DDS_RETCODE_OK) {
            DDSDefaultProfile_error(method, &DDS_LOG_FAILURE_s, setFailure);
        }
        // Only the local object is finalized. A QoS obtained from the element is left alone, as
        // this function did not create it.
        if (useBuiltin) {
            finalize(&builtin);
        }
    }
    if (locked) {
        DDSDefaultProfile_unlock(participant, method);
    }
    return result;
}

}  // namespace

// Stores names only; null names are replaced by the defaults in force at the time of this call.
DDS_ReturnCode_t DDS_DomainParticipant_set_default_topic_qos_with_profile(DDS_DomainParticipant *self,
                                                                          const char *library_name,
                                                                          const char *profile_name) {
    return DDSDefaultProfile_bind(self, library_name, profile_name, &Participant::topic_profile_library,
                                  &Participant::topic_profile, &Participant::topic_profile_set,
                                  "DDS_DomainParticipant_set_default_topic_qos_with_profile");
}

DDS_ReturnCode_t DDS_DomainParticipant_set_default_datawriter_qos_with_profile(DDS_DomainParticipant *self,
                                                                               const char *library_name,
                                                                               const char *profile_name) {
    return DDSDefaultProfile_bind(self, library_name, profile_name, &Participant::writer_profile_library,
                                  &Participant::writer_profile, &Participant::writer_profile_set,
                                  "DDS_DomainParticipant_set_default_datawriter_qos_with_profile");
}

DDS_ReturnCode_t DDS_DomainParticipant_set_default_datareader_qos_with_profile(DDS_DomainParticipant *self,
                                                                               const char *library_name,
                                                                               const char *profile_name) {
    return DDSDefaultProfile_bind(self, library_name, profile_name, &Participant::reader_profile_library,
                                  &Participant::reader_profile, &Participant::reader_profile_set,
                                  "DDS_DomainParticipant_set_default_datareader_qos_with_profile");
}

// Unlike the topic, writer and reader bindings, this stores the QoS values as they are now, and no
// names are kept in the participant.
DDS_ReturnCode_t DDS_DomainParticipant_set_default_publisher_qos_with_profile(DDS_DomainParticipant *self,
                                                                              const char *library_name,
                                                                              const char *profile_name) {
    // The services table is read before self is checked, so it has to be available even for a call
    // that is then rejected.
    const DDS_XMLConfigurationServices *xml = DDS_XMLConfigurationServices_get();
    return DDSDefaultProfile_store<DDS_PublisherQos>(
        self, library_name, profile_name, "publisher_qos", xml->profile_get_publisher_qos_no_topic,
        xml->publisher_qos_get_dds_qos, DDS_PublisherQos_initialize, DDS_PublisherQos_get_defaultI,
        DDS_PublisherQos_finalize, DDS_DomainParticipant_set_default_publisher_qos,
        "set default publisher qos", "DDS_DomainParticipant_set_default_publisher_qos_with_profile");
}

DDS_ReturnCode_t DDS_DomainParticipant_set_default_subscriber_qos_with_profile(DDS_DomainParticipant *self,
                                                                               const char *library_name,
                                                                               const char *profile_name) {
    const DDS_XMLConfigurationServices *xml = DDS_XMLConfigurationServices_get();
    return DDSDefaultProfile_store<DDS_SubscriberQos>(
        self, library_name, profile_name, "subscriber_qos", xml->profile_get_subscriber_qos_no_topic,
        xml->subscriber_qos_get_dds_qos, DDS_SubscriberQos_initialize, DDS_SubscriberQos_get_defaultI,
        DDS_SubscriberQos_finalize, DDS_DomainParticipant_set_default_subscriber_qos,
        "set default subscriber qos", "DDS_DomainParticipant_set_default_subscriber_qos_with_profile");
}

// The out strings are freed and replaced, so a caller can reuse the same pair across calls and
// must free them after the last one.
DDS_ReturnCode_t DDS_DomainParticipant_get_default_datawriter_qos_profile_infoI(
    DDS_DomainParticipant *participant, DDS_Boolean *use_profile, char **library, char **profile) {
    return DDSDefaultProfile_handOver(participant, use_profile, library, profile,
                                      &Participant::writer_profile_library, &Participant::writer_profile,
                                      &Participant::writer_profile_set,
                                      "DDS_DomainParticipant_get_default_datawriter_qos_profile_infoI");
}

DDS_ReturnCode_t DDS_DomainParticipant_get_default_datareader_qos_profile_infoI(
    DDS_DomainParticipant *participant, DDS_Boolean *use_profile, char **library, char **profile) {
    return DDSDefaultProfile_handOver(participant, use_profile, library, profile,
                                      &Participant::reader_profile_library, &Participant::reader_profile,
                                      &Participant::reader_profile_set,
                                      "DDS_DomainParticipant_get_default_datareader_qos_profile_infoI");
}

// Returns the stored string itself, not a copy: the caller must not free it, and it is no longer
// valid once a new default library replaces it. It takes no lock here; the resolver calls it with
// the mutex already held.
const char *DDS_DomainParticipant_get_default_library(DDS_DomainParticipant *self) {
    if (self == nullptr) {
        DDSDefaultProfile_error("DDS_DomainParticipant_get_default_library", &DDS_LOG_BAD_PARAMETER_s,
                                "self");
        return nullptr;
    }
    return self->default_library != nullptr ? self->default_library
                                            : DDS_DomainParticipantFactory_get_default_library(
                                                  DDS_DomainParticipant_get_participant_factoryI(self));
}

const char *DDS_DomainParticipant_get_default_profile(DDS_DomainParticipant *self) {
    if (self == nullptr) {
        DDSDefaultProfile_error("DDS_DomainParticipant_get_default_profile", &DDS_LOG_BAD_PARAMETER_s,
                                "self");
        return nullptr;
    }
    return self->default_profile != nullptr ? self->default_profile
                                            : DDS_DomainParticipantFactory_get_default_profile(
                                                  DDS_DomainParticipant_get_participant_factoryI(self));
}

// The library that goes with the default profile, kept apart from the default library. The
// resolver uses this one when the profile name was absent, and the default library when only the
// library was.
const char *DDS_DomainParticipant_get_default_profile_library(DDS_DomainParticipant *self) {
    if (self == nullptr) {
        DDSDefaultProfile_error("DDS_DomainParticipant_get_default_profile_library", &DDS_LOG_BAD_PARAMETER_s,
                                "self");
        return nullptr;
    }
    return self->default_profile_library != nullptr
               ? self->default_profile_library
               : DDS_DomainParticipantFactory_get_default_profile_library(
                     DDS_DomainParticipant_get_participant_factoryI(self));
}

// A null name clears the participant's own default, after which the getter answers with the
// factory's again.
DDS_ReturnCode_t DDS_DomainParticipant_set_default_library(DDS_DomainParticipant *self,
                                                           const char *library_name) {
    const char *const METHOD_NAME = "DDS_DomainParticipant_set_default_library";
    if (self == nullptr) {
        DDSDefaultProfile_error(METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, "self");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    DDS_DomainParticipantFactory *factory = DDS_DomainParticipant_get_participant_factoryI(self);
    if (DDS_DomainParticipantFactory_lockI(factory) != 0) {
        DDSDefaultProfile_error(METHOD_NAME, &DDS_LOG_FAILURE_s, "lock factory");
        return DDS_RETCODE_ERROR;
    }
    DDS_ReturnCode_t result = DDS_RETCODE_OK;
    // The lookup comes before the replacement, so an unknown library name leaves the previous
    // default in place. Null skips the lookup, as there is nothing to find.
    if (library_name != nullptr &&
        DDS_DomainParticipantFactory_lookup_qos_libraryI(factory, library_name) == nullptr) {
        DDSDefaultProfile_error(METHOD_NAME, &DDS_PROFILES_LOG_LIBRARY_NOT_FOUND_s, library_name);
        result = DDS_RETCODE_ERROR;
    } else if (!DDSDefaultProfile_replace(&self->default_library, library_name)) {
        DDSDefaultProfile_error(METHOD_NAME, &DDS_LOG_OUT_OF_RESOURCES_s, "library name");
        result = DDS_RETCODE_OUT_OF_RESOURCES;
    }
    if (DDS_DomainParticipantFactory_unlockI(factory) != 0) {
        DDSDefaultProfile_error(METHOD_NAME, &DDS_LOG_FAILURE_s, "unblock factory");
    }
    return result;
}

// A null profile name clears the default here, whereas in the bindings it means that the default
// should be used.
DDS_ReturnCode_t DDS_DomainParticipant_set_default_profile(DDS_DomainParticipant *self,
                                                           const char *library_name,
                                                           const char *profile_name) {
    const char *const METHOD_NAME = "DDS_DomainParticipant_set_default_profile";
    if (self == nullptr) {
        DDSDefaultProfile_error(METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, "self");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // The library name is ignored in this case and both fields are cleared together. Past this
    // point the profile is non-null, so the resolver can only fill in a missing library, from the
    // default library.
    if (profile_name == nullptr) {
        DDSDefaultProfile_replace(&self->default_profile_library, nullptr);
        DDSDefaultProfile_replace(&self->default_profile, nullptr);
        return DDS_RETCODE_OK;
    }
    bool locked = false;
    QAVXMLObject *element =
        DDSDefaultProfile_resolve(self, &library_name, &profile_name, &locked, METHOD_NAME);
    DDS_ReturnCode_t result = DDS_RETCODE_ERROR;
    if (element != nullptr) {
        // Both names are copied before either field changes, because a caller may pass the
        // pointers returned by the getters, which are the very strings replaced below.
        char *libraryCopy = DDS_String_dup(library_name);
        char *profileCopy = DDS_String_dup(profile_name);
        result = DDS_RETCODE_OUT_OF_RESOURCES;
        if (!DDSDefaultProfile_replace(&self->default_profile_library, libraryCopy)) {
            DDSDefaultProfile_error(METHOD_NAME, &DDS_LOG_OUT_OF_RESOURCES_s, "library name");
        } else if (!DDSDefaultProfile_replace(&self->default_profile, profileCopy)) {
            DDSDefaultProfile_error(METHOD_NAME, &DDS_LOG_OUT_OF_RESOURCES_s, "profile name");
        } else {
            result = DDS_RETCODE_OK;
        }
        DDS_String_free(libraryCopy);
        DDS_String_free(profileCopy);
    }
    if (locked) {
        DDSDefaultProfile_unlock(self, METHOD_NAME);
    }
    return result;
}
