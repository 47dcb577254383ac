// What the factory hands out of the loaded profile tree: the QoS of one entity kind from a named
// profile or QoS element, the default participant QoS, the default library and profile names,
// the lists of libraries and profiles, and type codes.
//
// Each operation loads the profiles first (that takes and gives the factory mutex itself), then
// holds the mutex while it resolves names and copies out of the tree, so a concurrent reload
// cannot free the tree under it. The six QoS kinds differ only in their records, tags and
// accessors, which one table row per kind gathers.

#include <cstring>

#include "dds_c/dds_string.h"
#include "dds_c/participant/participant_factory.h"
#include "dds_c/participant/participant_factory_profiles.h"
#include "dds_c/participant/xml_configuration_services.h"
#include "dds_c/types/dds_log.h"

// The extern declarations in participant_factory_profiles.h give this constant and the two after
// it external linkage; a namespace-scope const is otherwise local to its own source file. The
// letters after the last underscore of a template name list its arguments in order: _s one string,
// _ss two strings, _sd a string and an integer. Calls pass them as variable arguments, so a change
// to the text must keep both the letters and the calls in step.
const QAVLogMessageTemplate DDS_PROFILES_LOG_NOT_FOUND_s = {0x020F8C10, "ERROR: %s not found\n"};
const QAVLogMessageTemplate DDS_PROFILES_LOG_PROFILE_NOT_FOUND_ss = {0x020F8C11,
                                                                     "ERROR: Profile '%s::%s' not found\n"};
const QAVLogMessageTemplate DDS_PROFILES_LOG_LIBRARY_NOT_FOUND_s = {
    0x020F8C12, "ERROR: Profile library '%s' not found\n"};
const QAVLogMessageTemplate DDS_PROFILES_LOG_TYPE_NOT_FOUND_ss = {0x020F8C13,
                                                                  "ERROR: Type '%s::%s' not found\n"};
const QAVLogMessageTemplate DDS_PROFILES_LOG_SEQUENCE_LENGTH_sd = {
    0x020F8C14, "ERROR: error setting %s sequence length to %d\n"};

namespace {

// Logs at error level under the domain submodule. The method argument is the public operation's
// name, which the helpers below receive as methodName, so a message raised deep in a shared helper
// still names the operation the application called.
#define DDSProfiles_error(method, ...) \
    DDSLog_logIf(DDS_SUBMODULE_MASK_DOMAIN, QAVLog_LEVEL_ERROR, method, __VA_ARGS__)

// A QoS record of any kind, for the built-in default of step 6.
union DDSProfilesAnyQos {
    // The members share one address, so a pointer to the union can go to any row's void *
    // operations and be cast there to the record of that kind. One kind uses a given scratch from
    // initialize to finalize; mixing rows on the same scratch would read one record as another.
    DDS_DomainParticipantQos participant;
    DDS_TopicQos topic;
    DDS_PublisherQos publisher;
    DDS_SubscriberQos subscriber;
    DDS_DataWriterQos datawriter;
    DDS_DataReaderQos datareader;
};

// One entity kind: the tags of its own QoS elements, its accessors in the XML table and its
// record operations.
struct DDSProfilesKind {
    // Tags that mark an element holding QoS of this kind directly, outside a profile. A kind with
    // a single tag fills the second slot with nullptr, which DDSProfiles_isOwnTag skips.
    const char *ownTags[2];
    // Finds the kind's QoS inside a qos_profile element. The topic may be null; the participant,
    // publisher and subscriber rows ignore it. The result is borrowed: callers here copy from it
    // under the factory mutex and do not free it.
    void *(*fromProfile)(const DDS_XMLConfigurationServices *xml, QAVXMLObject *profile, const char *topic);
    // Reads the QoS from an element that carries one of ownTags. It takes no topic, so a topic
    // name given by the caller plays no part when the name resolves to a single QoS element.
    void *(*fromElement)(const DDS_XMLConfigurationServices *xml, QAVXMLObject *element);
    // initialize, getDefault and finalize serve the scratch record. initialize has to come first,
    // because the scratch starts as raw stack memory, and finalize has to follow once the record
    // has been initialized.
    DDS_ReturnCode_t (*initialize)(void *qos);
    DDS_ReturnCode_t (*getDefault)(void *qos);
    // The target is the application's own record, whose type must match the row. The void * hides
    // a mismatch from the compiler, so each public operation has to pair its typed qos parameter
    // with the right row.
    DDS_ReturnCode_t (*copy)(void *to, const void *from);
    DDS_ReturnCode_t (*finalize)(void *qos);
};

// Restores the record type that the table's void * signatures erase. The cast is unchecked and
// holds as long as the row and the record belong to the same kind.
template <typename Qos>
Qos *DDSProfiles_as(void *qos) {
    return static_cast<Qos *>(qos);
}

// The rows wrap typed functions in lambdas without captures, which convert to the plain function
// pointers of the table. Casting the typed functions themselves to void * signatures and calling
// them that way would be undefined behaviour. The initializers follow the field order of
// DDSProfilesKind: tags, fromProfile, fromElement, initialize, getDefault, copy, finalize.
const DDSProfilesKind DDS_PROFILES_PARTICIPANT = {
    {"participant_qos", nullptr},
    [](const DDS_XMLConfigurationServices *xml, QAVXMLObject *profile, const char *) -> void * {
        return xml->profile_get_participant_qos(profile, nullptr, nullptr);
    },
    [](const DDS_XMLConfigurationServices *xml, QAVXMLObject *element) -> void * {
        return xml->participant_qos_get_dds_qos(element);
    },
    [](void *qos) {
        return DDS_DomainParticipantQos_initialize(DDSProfiles_as<DDS_DomainParticipantQos>(qos));
    },
    [](void *qos) {
        return DDS_DomainParticipantQos_get_defaultI(DDSProfiles_as<DDS_DomainParticipantQos>(qos));
    },
    [](void *to, const void *from) {
        return DDS_DomainParticipantQos_copy(DDSProfiles_as<DDS_DomainParticipantQos>(to),
                                             static_cast<const DDS_DomainParticipantQos *>(from));
    },
    [](void *qos) {
        return DDS_DomainParticipantQos_finalize(DDSProfiles_as<DDS_DomainParticipantQos>(qos));
    },
};

// Topic, data writer and data reader rows pass the topic name on to the profile accessor, so the
// QoS they pick from a profile can depend on it. A null topic is handed over as it is.
const DDSProfilesKind DDS_PROFILES_TOPIC = {
    {"topic_qos", nullptr},
    [](const DDS_XMLConfigurationServices *xml, QAVXMLObject *profile, const char *topic) -> void * {
        return xml->profile_get_topic_qos(profile, nullptr, topic);
    },
    [](const DDS_XMLConfigurationServices *xml, QAVXMLObject *element) -> void * {
        return xml->topic_qos_get_dds_qos(element);
    },
    [](void *qos) { return DDS_TopicQos_initialize(DDSProfiles_as<DDS_TopicQos>(qos)); },
    [](void *qos) { return DDS_TopicQos_get_defaultI(DDSProfiles_as<DDS_TopicQos>(qos)); },
    [](void *to, const void *from) {
        return DDS_TopicQos_copy(DDSProfiles_as<DDS_TopicQos>(to), static_cast<const DDS_TopicQos *>(from));
    },
    [](void *qos) { return DDS_TopicQos_finalize(DDSProfiles_as<DDS_TopicQos>(qos)); },
};

const DDSProfilesKind DDS_PROFILES_PUBLISHER = {
    {"publisher_qos", nullptr},
    [](const DDS_XMLConfigurationServices *xml, QAVXMLObject *profile, const char *) -> void * {
        return xml->profile_get_publisher_qos(profile, nullptr, nullptr);
    },
    [](const DDS_XMLConfigurationServices *xml, QAVXMLObject *element) -> void * {
        return xml->publisher_qos_get_dds_qos(element);
    },
    [](void *qos) { return DDS_PublisherQos_initialize(DDSProfiles_as<DDS_PublisherQos>(qos)); },
    [](void *qos) { return DDS_PublisherQos_get_defaultI(DDSProfiles_as<DDS_PublisherQos>(qos)); },
    [](void *to, const void *from) {
        return DDS_PublisherQos_copy(DDSProfiles_as<DDS_PublisherQos>(to),
                                     static_cast<const DDS_PublisherQos *>(from));
    },
    [](void *qos) { return DDS_PublisherQos_finalize(DDSProfiles_as<DDS_PublisherQos>(qos)); },
};

const DDSProfilesKind DDS_PROFILES_SUBSCRIBER = {
    {"subscriber_qos", nullptr},
    [](const DDS_XMLConfigurationServices *xml, QAVXMLObject *profile, const char *) -> void * {
        return xml->profile_get_subscriber_qos(profile, nullptr, nullptr);
    },
    [](const DDS_XMLConfigurationServices *xml, QAVXMLObject *element) -> void * {
        return xml->subscriber_qos_get_dds_qos(element);
    },
    [](void *qos) { return DDS_SubscriberQos_initialize(DDSProfiles_as<DDS_SubscriberQos>(qos)); },
    [](void *qos) { return DDS_SubscriberQos_get_defaultI(DDSProfiles_as<DDS_SubscriberQos>(qos)); },
    [](void *to, const void *from) {
        return DDS_SubscriberQos_copy(DDSProfiles_as<DDS_SubscriberQos>(to),
                                      static_cast<const DDS_SubscriberQos *>(from));
    },
    [](void *qos) { return DDS_SubscriberQos_finalize(DDSProfiles_as<DDS_SubscriberQos>(qos)); },
};

// Data writers and data readers have two accepted tags, so an element tagged datawriter_qos and
// one tagged writer_qos both go through fromElement.
const DDSProfilesKind DDS_PROFILES_DATAWRITER = {
    {"datawriter_qos", "writer_qos"},
    [](const DDS_XMLConfigurationServices *xml, QAVXMLObject *profile, const char *topic) -> void * {
        return xml->profile_get_datawriter_qos(profile, nullptr, topic);
    },
    [](const DDS_XMLConfigurationServices *xml, QAVXMLObject *element) -> void * {
        return xml->datawriter_qos_get_dds_qos(element);
    },
    [](void *qos) { return DDS_DataWriterQos_initialize(DDSProfiles_as<DDS_DataWriterQos>(qos)); },
    [](void *qos) { return DDS_DataWriterQos_get_defaultI(DDSProfiles_as<DDS_DataWriterQos>(qos)); },
    [](void *to, const void *from) {
        return DDS_DataWriterQos_copy(DDSProfiles_as<DDS_DataWriterQos>(to),
                                      static_cast<const DDS_DataWriterQos *>(from));
    },
    [](void *qos) { return DDS_DataWriterQos_finalize(DDSProfiles_as<DDS_DataWriterQos>(qos)); },
};

const DDSProfilesKind DDS_PROFILES_DATAREADER = {
    {"datareader_qos", "reader_qos"},
    [](const DDS_XMLConfigurationServices *xml, QAVXMLObject *profile, const char *topic) -> void * {
        return xml->profile_get_datareader_qos(profile, nullptr, topic);
    },
    [](const DDS_XMLConfigurationServices *xml, QAVXMLObject *element) -> void * {
        return xml->datareader_qos_get_dds_qos(element);
    },
    [](void *qos) { return DDS_DataReaderQos_initialize(DDSProfiles_as<DDS_DataReaderQos>(qos)); },
    [](void *qos) {
        // The table's signature asks for a return code, so this row supplies DDS_RETCODE_OK itself
        // after the call instead of returning the call's result as the other rows do.
        DDS_DataReaderQos_get_defaultI(DDSProfiles_as<DDS_DataReaderQos>(qos));
        return DDS_RETCODE_OK;
    },
    [](void *to, const void *from) {
        return DDS_DataReaderQos_copy(DDSProfiles_as<DDS_DataReaderQos>(to),
                                      static_cast<const DDS_DataReaderQos *>(from));
    },
    [](void *qos) { return DDS_DataReaderQos_finalize(DDSProfiles_as<DDS_DataReaderQos>(qos)); },
};

bool DDSProfiles_isOwnTag(const DDSProfilesKind &kind, const char *tag) {
    // The loop visits both slots and skips null ones, so an empty slot may stand anywhere in
    // ownTags. The tag itself must not be null; DDSProfiles_choose tests that before calling.
    for (const char *own : kind.ownTags) {
        if (own != nullptr && strcmp(own, tag) == 0) {
            return true;
        }
    }
    return false;
}

// Steps 1 and 2: the factory, then the profiles loaded.
DDS_ReturnCode_t DDSProfiles_begin(DDS_DomainParticipantFactory *factory, const char *methodName) {
    // Null factories are caught here for the operations that do nothing with self beforehand. An
    // operation that reads or writes through its arguments before this call makes its own check
    // first.
    if (factory == nullptr) {
        DDSProfiles_error(methodName, &DDS_LOG_BAD_PARAMETER_s, "self");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // Must run before DDSProfiles_lock, as the load takes and gives the mutex itself. The FALSE
    // argument asks for no forced reload. Whatever code a failed load returns, the caller sees
    // DDS_RETCODE_ERROR, and the mutex is not held on return in either case.
    if (DDS_DomainParticipantFactory_load_profilesI(factory, DDS_BOOLEAN_FALSE) != DDS_RETCODE_OK) {
        // A broken profile file is told in full once per change; each call it fails says so in short.
        DDS_DomainParticipantFactory_log_profile_failureI(factory, DDS_SUBMODULE_MASK_DOMAIN, methodName,
                                                          "profiles not loaded", &DDS_PROFILES_LOG_LOADING);
        return DDS_RETCODE_ERROR;
    }
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDSProfiles_lock(DDS_DomainParticipantFactory *factory, const char *methodName) {
    // Turns the 0 or 1 of the mutex call into a return code, which lets callers chain this step
    // after DDSProfiles_begin with ||. After a failure the mutex is not held, so callers return at
    // once without unlocking.
    if (DDS_DomainParticipantFactory_lockI(factory) != 0) {
        DDSProfiles_error(methodName, &DDS_LOG_FAILURE_s, "lock factory");
        return DDS_RETCODE_ERROR;
    }
    return DDS_RETCODE_OK;
}

void DDSProfiles_unlock(DDS_DomainParticipantFactory *factory, const char *methodName) {
    // A failed unlock is logged but does not change the operation's result, since the answer has
    // already been worked out and copied by then.
    if (DDS_DomainParticipantFactory_unlockI(factory) != 0) {
        DDSProfiles_error(methodName, &DDS_LOG_FAILURE_s, "unlock factory");
    }
}

// Steps 4 and 5 under the mutex: the element library::profile names, defaults applied.
QAVXMLObject *DDSProfiles_resolve(DDS_DomainParticipantFactory *factory, const char *library,
                                  const char *profile, const char *methodName) {
    // Without a profile name the default profile is used together with the library it was set
    // with, and the library argument is ignored. With default profile P of library B, a request
    // for library A and a null profile resolves to B::P, not to A::P.
    if (profile == nullptr) {
        profile = factory->default_profile;
        library = factory->default_profile_library;
        if (profile == nullptr) {
            DDSProfiles_error(methodName, &DDS_PROFILES_LOG_NOT_FOUND_s, "profile");
            return nullptr;
        }
    } else if (library == nullptr) {
        // A profile named without a library is looked up in default_library, which is set
        // separately from default_profile_library. With default_library A and default profile
        // B::P, asking for Q alone means A::Q.
        library = factory->default_library;
        if (library == nullptr) {
            DDSProfiles_error(methodName, &DDS_PROFILES_LOG_NOT_FOUND_s, "library");
            return nullptr;
        }
    }
    // Needs the factory mutex, and the element stays usable just as long as the caller holds it:
    // it belongs to the factory's tree, which a reload may replace.
    QAVXMLObject *element = DDS_DomainParticipantFactory_lookup_library_elementI(factory, library, profile);
    if (element == nullptr) {
        DDSProfiles_error(methodName, &DDS_PROFILES_LOG_PROFILE_NOT_FOUND_ss, library, profile);
    }
    return element;
}

// Step 6: the QoS of the kind the element gives; the built-in default goes to scratch (initialized
// here, finalized by the caller when *scratchUsed).
const void *DDSProfiles_choose(const DDSProfilesKind &kind, QAVXMLObject *element, const char *topic,
                               DDSProfilesAnyQos *scratch, bool *scratchUsed) {
    const DDS_XMLConfigurationServices *xml = DDS_XMLConfigurationServices_get();
    const char *tag = xml->get_tag_name(element);
    // A profile can hold QoS of several kinds, so the kind's accessor picks from it. The accessor
    // may return null, which the callers test for and report.
    if (tag != nullptr && strcmp(tag, "qos_profile") == 0) {
        return kind.fromProfile(xml, element, topic);
    }
    // The name may also lead to a single QoS element. It counts when its tag is one of the kind's
    // own, for example a writer_qos element when data writer QoS is asked for.
    if (tag != nullptr && DDSProfiles_isOwnTag(kind, tag)) {
        return kind.fromElement(xml, element);
    }
    // An element of another kind is no error: asking for topic QoS with a name that leads to a
    // participant_qos element gives the built-in topic default. An element without a tag ends here
    // too.
    kind.initialize(scratch);
    *scratchUsed = true;
    kind.getDefault(scratch);
    // The result now points into the caller's scratch, so the caller has to copy from it before
    // finalizing the scratch.
    return scratch;
}

// The common steps of the QoS family: qos receives the kind's QoS of library::profile.
DDS_ReturnCode_t DDSProfiles_getQos(DDS_DomainParticipantFactory *factory, const DDSProfilesKind &kind,
                                    void *qos, const char *library, const char *profile, const char *topic,
                                    const char *methodName) {
    // Loading comes before locking. If either step fails the mutex is not held and the scratch is
    // untouched, so a plain return is enough.
    DDS_ReturnCode_t result = DDSProfiles_begin(factory, methodName);
    if (result != DDS_RETCODE_OK || (result = DDSProfiles_lock(factory, methodName)) != DDS_RETCODE_OK) {
        return result;
    }
    DDSProfilesAnyQos scratch;
    // Stays false when the QoS comes from the tree or the name does not resolve. Finalizing the
    // scratch in those cases would release a record that was never initialized.
    bool scratchUsed = false;
    QAVXMLObject *element = DDSProfiles_resolve(factory, library, profile, methodName);
    // An unresolved name skips the choice. DDSProfiles_resolve has already logged the reason, so
    // the branch for a null element below sets the result without a second message.
    const void *chosen =
        element != nullptr ? DDSProfiles_choose(kind, element, topic, &scratch, &scratchUsed) : nullptr;
    if (element == nullptr) {
        // The name is judged before the qos argument. An unknown profile with a null qos therefore
        // gives DDS_RETCODE_ERROR, while a known profile with a null qos gives
        // DDS_RETCODE_BAD_PARAMETER.
        result = DDS_RETCODE_ERROR;
    } else if (chosen == nullptr || qos == nullptr) {
        DDSProfiles_error(methodName, &DDS_LOG_FAILURE_s, "qos copy failure");
        result = DDS_RETCODE_BAD_PARAMETER;
    } else if ((result = kind.copy(qos, chosen)) != DDS_RETCODE_OK) {
        DDSProfiles_error(methodName, &DDS_LOG_FAILURE_s, "qos copy failure");
    }
    // Released after the copy, because chosen may be the scratch itself. The mutex is held until
    // then as well, because chosen may instead point at QoS that belongs to the loaded profiles.
    if (scratchUsed) {
        kind.finalize(&scratch);
    }
    DDSProfiles_unlock(factory, methodName);
    return result;
}

// Replaces *name by a copy of value (NULL: none). FALSE when the copy could not be allocated; the
// old name is gone then.
bool DDSProfiles_replaceName(char **name, const char *value) {
    // The old string is freed before the new one is made, so value must not point into the string
    // held by *name. Passing null clears the name and counts as success, which is why callers that
    // clear a name ignore the result.
    DDS_String_free(*name);
    *name = nullptr;
    if (value == nullptr) {
        return true;
    }
    *name = DDS_String_dup(value);
    return *name != nullptr;
}

// Writes name into element i of names: a copy in an owned sequence, into the lent string of a
// loaned one (which must hold it).
bool DDSProfiles_putName(DDS_StringSeq *names, DDS_Long i, const char *name) {
    // The slot is the address of the sequence's own string pointer, so writing through it changes
    // the element in place. Index i must lie below the sequence length, which
    // DDSProfiles_listChildren sets before it writes.
    char **slot = DDS_StringSeq_get_reference(names, i);
    if (DDS_StringSeq_has_ownership(names)) {
        return DDS_String_replace(slot, name) != nullptr;
    }
    // The room in a lent string is judged by the text now in it, not by its allocated size. A slot
    // holding "xxxxx" accepts "abc", since 5 is not less than 3, but a slot holding "ab" refuses
    // it. An application that lends strings has to fill them to the length it wants to offer.
    if (*slot == nullptr || strlen(*slot) < strlen(name)) {
        return false;
    }
    strcpy(*slot, name);
    return true;
}

// The names of the children of parent whose tag is one of tags, in document order.
DDS_ReturnCode_t DDSProfiles_listChildren(QAVXMLObject *parent, const char *const *tags, DDS_StringSeq *names,
                                          const char *what, const char *methodName) {
    const DDS_XMLConfigurationServices *xml = DDS_XMLConfigurationServices_get();
    // First of two passes: count the matches, so that the sequence is sized once before any name
    // is written.
    DDS_Long count = 0;
    for (QAVXMLObject *child = xml->get_first_child(parent); child != nullptr;
         child = xml->get_next_sibling(child)) {
        // The tag list ends with nullptr, and that entry is what stops the loop. The tags in a
        // list differ from one another, so a child adds at most one to the count.
        for (const char *const *tag = tags; *tag != nullptr; ++tag) {
            count += strcmp(xml->get_tag_name(child), *tag) == 0 ? 1 : 0;
        }
    }
    // With no match the sequence is left as it came, which is why callers set its length to 0
    // beforehand. With matches, length and maximum are both requested as count, and a sequence
    // that cannot grow to that size makes the operation fail.
    if (count > 0 && !DDS_StringSeq_ensure_length(names, count, count)) {
        DDSProfiles_error(methodName, &DDS_PROFILES_LOG_SEQUENCE_LENGTH_sd, what, count);
        return DDS_RETCODE_OUT_OF_RESOURCES;
    }
    DDS_Long written = 0;
    // Second pass, using the same tag test as the first. The bound on written keeps the indexes
    // inside the length just set and ends the walk once the last counted name is stored.
    for (QAVXMLObject *child = xml->get_first_child(parent); child != nullptr && written < count;
         child = xml->get_next_sibling(child)) {
        for (const char *const *tag = tags; *tag != nullptr; ++tag) {
            if (strcmp(xml->get_tag_name(child), *tag) != 0) {
                // Moves on to the next tag of the list, not to the next child.
                continue;
            }
            if (!DDSProfiles_putName(names, written, xml->get_name(child))) {
                DDSProfiles_error(methodName, &DDS_PROFILES_LOG_SEQUENCE_LENGTH_sd, what, count);
                // Cuts the sequence back to the names that were stored. If the third of five names
                // does not fit, written is 2 and the caller gets two valid names along with the
                // error.
                DDS_StringSeq_set_length(names, written);
                return DDS_RETCODE_OUT_OF_RESOURCES;
            }
            // Advances on a match alone, so the names sit next to each other however many other
            // children lie between them.
            ++written;
        }
    }
    return DDS_RETCODE_OK;
}

// The libraries of the root whose tag is one of tags.
DDS_ReturnCode_t DDSProfiles_listLibraries(DDS_DomainParticipantFactory *factory, DDS_StringSeq *names,
                                           const char *const *tags, const char *methodName) {
    // Tested here although DDSProfiles_begin tests the factory too, because the names sequence is
    // changed before that call. A null factory is reported ahead of a null sequence when both are
    // missing.
    if (factory == nullptr || names == nullptr) {
        DDSProfiles_error(methodName, &DDS_LOG_BAD_PARAMETER_s,
                          factory == nullptr ? "self" : "library_names");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // Emptied before anything can fail, so a failed load or lock leaves an empty list instead of
    // names from an earlier call.
    DDS_StringSeq_set_length(names, 0);
    DDS_ReturnCode_t result = DDSProfiles_begin(factory, methodName);
    // When no tree exists after a successful load, the answer is DDS_RETCODE_OK with an empty
    // list, and the mutex is not taken.
    if (result != DDS_RETCODE_OK || factory->profile_tree == nullptr ||
        (result = DDSProfiles_lock(factory, methodName)) != DDS_RETCODE_OK) {
        return result;
    }
    // Tested again under the mutex, since another thread may have dropped the tree between the
    // first test and the lock. That case also gives an empty list and success.
    result = factory->profile_tree != nullptr
                 ? DDSProfiles_listChildren(factory->profile_tree, tags, names, "libraries", methodName)
                 : DDS_RETCODE_OK;
    DDSProfiles_unlock(factory, methodName);
    return result;
}

}  // namespace

DDS_ReturnCode_t DDS_DomainParticipantFactory_get_participant_qos_from_profile(
    DDS_DomainParticipantFactory *self, DDS_DomainParticipantQos *qos, const char *library_name,
    const char *profile_name) {
    // Participants, publishers and subscribers have no topic, so null fills that parameter; their
    // table rows do not read it.
    return DDSProfiles_getQos(self, DDS_PROFILES_PARTICIPANT, qos, library_name, profile_name, nullptr,
                              "DDS_DomainParticipantFactory_get_participant_qos_from_profile");
}

DDS_ReturnCode_t DDS_DomainParticipantFactory_get_publisher_qos_from_profile(
    DDS_DomainParticipantFactory *self, DDS_PublisherQos *qos, const char *library_name,
    const char *profile_name) {
    return DDSProfiles_getQos(self, DDS_PROFILES_PUBLISHER, qos, library_name, profile_name, nullptr,
                              "DDS_DomainParticipantFactory_get_publisher_qos_from_profile");
}

DDS_ReturnCode_t DDS_DomainParticipantFactory_get_subscriber_qos_from_profile(
    DDS_DomainParticipantFactory *self, DDS_SubscriberQos *qos, const char *library_name,
    const char *profile_name) {
    return DDSProfiles_getQos(self, DDS_PROFILES_SUBSCRIBER, qos, library_name, profile_name, nullptr,
                              "DDS_DomainParticipantFactory_get_subscriber_qos_from_profile");
}

DDS_ReturnCode_t DDS_DomainParticipantFactory_get_datawriter_qos_from_profile(
    DDS_DomainParticipantFactory *self, DDS_DataWriterQos *qos, const char *library_name,
    const char *profile_name, const char *topic_name) {
    // The topic name is not checked here and goes through to the profile accessor, so null is a
    // permitted value. The _no_topic variant below relies on that.
    return DDSProfiles_getQos(self, DDS_PROFILES_DATAWRITER, qos, library_name, profile_name, topic_name,
                              "DDS_DomainParticipantFactory_get_datawriter_qos_from_profile");
}

DDS_ReturnCode_t DDS_DomainParticipantFactory_get_datareader_qos_from_profile(
    DDS_DomainParticipantFactory *self, DDS_DataReaderQos *qos, const char *library_name,
    const char *profile_name, const char *topic_name) {
    return DDSProfiles_getQos(self, DDS_PROFILES_DATAREADER, qos, library_name, profile_name, topic_name,
                              "DDS_DomainParticipantFactory_get_datareader_qos_from_profile");
}

DDS_ReturnCode_t DDS_DomainParticipantFactory_get_topic_qos_from_profile(DDS_DomainParticipantFactory *self,
                                                                         DDS_TopicQos *qos,
                                                                         const char *library_name,
                                                                         const char *profile_name,
                                                                         const char *topic_name) {
    return DDSProfiles_getQos(self, DDS_PROFILES_TOPIC, qos, library_name, profile_name, topic_name,
                              "DDS_DomainParticipantFactory_get_topic_qos_from_profile");
}

DDS_ReturnCode_t DDS_DomainParticipantFactory_get_datawriter_qos_from_profile_no_topic(
    DDS_DomainParticipantFactory *self, DDS_DataWriterQos *qos, const char *library_name,
    const char *profile_name) {
    // Delegates to the operation that takes a topic, so errors are logged under that operation's
    // name and not under the _no_topic one. The reader and topic variants behave the same way.
    return DDS_DomainParticipantFactory_get_datawriter_qos_from_profile(self, qos, library_name, profile_name,
                                                                        nullptr);
}

DDS_ReturnCode_t DDS_DomainParticipantFactory_get_datareader_qos_from_profile_no_topic(
    DDS_DomainParticipantFactory *self, DDS_DataReaderQos *qos, const char *library_name,
    const char *profile_name) {
    return DDS_DomainParticipantFactory_get_datareader_qos_from_profile(self, qos, library_name, profile_name,
                                                                        nullptr);
}

DDS_ReturnCode_t DDS_DomainParticipantFactory_get_topic_qos_from_profile_no_topic(
    DDS_DomainParticipantFactory *self, DDS_TopicQos *qos, const char *library_name,
    const char *profile_name) {
    return DDS_DomainParticipantFactory_get_topic_qos_from_profile(self, qos, library_name, profile_name,
                                                                   nullptr);
}

DDS_ReturnCode_t DDS_DomainParticipantFactory_get_default_participant_qos(DDS_DomainParticipantFactory *self,
                                                                          DDS_DomainParticipantQos *qos) {
    const char *const METHOD_NAME = "DDS_DomainParticipantFactory_get_default_participant_qos";
    // Both arguments are tested before the load, so a bad call is turned down without reading any
    // profile documents.
    if (self == nullptr || qos == nullptr) {
        DDSProfiles_error(METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, self == nullptr ? "self" : "qos");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    DDS_ReturnCode_t result = DDSProfiles_begin(self, METHOD_NAME);
    // A failed copy is returned to the caller as it is, without a message of its own.
    return result != DDS_RETCODE_OK ? result
                                    : DDS_DomainParticipantQos_copy(qos, &self->default_participant_qos);
}

DDS_ReturnCode_t DDS_DomainParticipantFactory_set_default_participant_qos_with_profile(
    DDS_DomainParticipantFactory *self, const char *library_name, const char *profile_name) {
    const char *const METHOD_NAME = "DDS_DomainParticipantFactory_set_default_participant_qos_with_profile";
    // The library and profile names follow the same rules as in the getters: a null profile means
    // the default profile, and a null library beside a named profile means default_library.
    DDS_ReturnCode_t result = DDSProfiles_begin(self, METHOD_NAME);
    if (result != DDS_RETCODE_OK || (result = DDSProfiles_lock(self, METHOD_NAME)) != DDS_RETCODE_OK) {
        return result;
    }
    DDSProfilesAnyQos scratch;
    bool scratchUsed = false;
    QAVXMLObject *element = DDSProfiles_resolve(self, library_name, profile_name, METHOD_NAME);
    const void *chosen = element != nullptr ? DDSProfiles_choose(DDS_PROFILES_PARTICIPANT, element, nullptr,
                                                                 &scratch, &scratchUsed)
                                            : nullptr;
    if (element == nullptr) {
        result = DDS_RETCODE_ERROR;
    } else if (chosen == nullptr) {
        DDSProfiles_error(METHOD_NAME, &DDS_PROFILES_LOG_TEXT_s, "unexpected error");
        // Differs from DDSProfiles_getQos, which answers DDS_RETCODE_BAD_PARAMETER when there is
        // no QoS to copy; here no argument of the caller is the target, so it is a plain error.
        result = DDS_RETCODE_ERROR;
    } else if ((result = DDS_DomainParticipantFactory_set_default_participant_qos(
                    self, static_cast<const DDS_DomainParticipantQos *>(chosen))) != DDS_RETCODE_OK) {
        // The setter runs while this operation holds the factory mutex. The mutex is recursive, so
        // the setter can take it again on the same thread without blocking.
        DDSProfiles_error(METHOD_NAME, &DDS_LOG_FAILURE_s, "set default participant qos");
    }
    // Comes after the setter, which may have been reading from the scratch. Nothing may keep a
    // pointer into it past this point.
    if (scratchUsed) {
        DDS_PROFILES_PARTICIPANT.finalize(&scratch);
    }
    DDSProfiles_unlock(self, METHOD_NAME);
    return result;
}

DDS_ReturnCode_t DDS_DomainParticipantFactory_set_default_library(DDS_DomainParticipantFactory *self,
                                                                  const char *library_name) {
    const char *const METHOD_NAME = "DDS_DomainParticipantFactory_set_default_library";
    DDS_ReturnCode_t result = DDSProfiles_begin(self, METHOD_NAME);
    if (result != DDS_RETCODE_OK || (result = DDSProfiles_lock(self, METHOD_NAME)) != DDS_RETCODE_OK) {
        return result;
    }
    // The library has to exist before the old default is touched, so an unknown name leaves the
    // current default in place. A null name skips the lookup and clears the default.
    if (library_name != nullptr &&
        DDS_DomainParticipantFactory_lookup_qos_libraryI(self, library_name) == nullptr) {
        DDSProfiles_error(METHOD_NAME, &DDS_PROFILES_LOG_LIBRARY_NOT_FOUND_s, library_name);
        result = DDS_RETCODE_ERROR;
    } else if (!DDSProfiles_replaceName(&self->default_library, library_name)) {
        // The old name is already gone when the copy fails, so after this error the factory has no
        // default library.
        DDSProfiles_error(METHOD_NAME, &DDS_LOG_OUT_OF_RESOURCES_s, "library name");
        result = DDS_RETCODE_OUT_OF_RESOURCES;
    }
    // Unlocks directly instead of through DDSProfiles_unlock because the logged text differs:
    // "unblock factory" here, "unlock factory" there.
    if (DDS_DomainParticipantFactory_unlockI(self) != 0) {
        DDSProfiles_error(METHOD_NAME, &DDS_LOG_FAILURE_s, "unblock factory");
    }
    return result;
}

DDS_ReturnCode_t DDS_DomainParticipantFactory_set_default_profile(DDS_DomainParticipantFactory *self,
                                                                  const char *library_name,
                                                                  const char *profile_name) {
    const char *const METHOD_NAME = "DDS_DomainParticipantFactory_set_default_profile";
    DDS_ReturnCode_t result = DDSProfiles_begin(self, METHOD_NAME);
    if (result != DDS_RETCODE_OK || (result = DDSProfiles_lock(self, METHOD_NAME)) != DDS_RETCODE_OK) {
        return result;
    }
    // A null profile clears both halves of the default, whatever library_name says, because a
    // profile name and its library are used as a pair by DDSProfiles_resolve.
    if (profile_name == nullptr) {
        DDSProfiles_replaceName(&self->default_profile, nullptr);
        DDSProfiles_replaceName(&self->default_profile_library, nullptr);
    } else if (library_name == nullptr && self->default_library == nullptr) {
        DDSProfiles_error(METHOD_NAME, &DDS_PROFILES_LOG_NOT_FOUND_s, "library");
        // Past the first branch the profile name is not null, so DDSProfiles_resolve cannot fall
        // back to the old default profile here. It is called for its check alone: a name that does
        // not resolve leaves the old default pair unchanged.
        result = DDS_RETCODE_ERROR;
    } else if (DDSProfiles_resolve(self, library_name, profile_name, METHOD_NAME) == nullptr) {
        result = DDS_RETCODE_ERROR;
    } else {
        // The default library may be the very string replaced below.
        char *library = DDS_String_dup(library_name != nullptr ? library_name : self->default_library);
        // The profile name is cleared first and set last, with the library replaced in between. A
        // failure on the way therefore leaves default_profile null, which later lookups report as
        // no profile, and not an old profile name paired with a new library.
        DDSProfiles_replaceName(&self->default_profile, nullptr);
        if (library == nullptr || !DDSProfiles_replaceName(&self->default_profile_library, library)) {
            // Reached when either copy of the library name failed. Both halves are empty
            // afterwards, so the factory has no default profile.
            DDSProfiles_replaceName(&self->default_profile_library, nullptr);
            DDSProfiles_error(METHOD_NAME, &DDS_LOG_OUT_OF_RESOURCES_s, "library name");
            result = DDS_RETCODE_OUT_OF_RESOURCES;
        } else if (!DDSProfiles_replaceName(&self->default_profile, profile_name)) {
            DDSProfiles_error(METHOD_NAME, &DDS_LOG_OUT_OF_RESOURCES_s, "profile name");
            result = DDS_RETCODE_OUT_OF_RESOURCES;
        }
        // Frees the temporary copy on success and failure alike; the factory keeps its own
        // duplicate made by DDSProfiles_replaceName.
        DDS_String_free(library);
    }
    DDSProfiles_unlock(self, METHOD_NAME);
    return result;
}

DDS_ReturnCode_t DDS_DomainParticipantFactory_get_qos_profile_libraries(DDS_DomainParticipantFactory *self,
                                                                        DDS_StringSeq *library_names) {
    // The closing nullptr is required, as DDSProfiles_listChildren finds the end of the list by
    // it. The array is passed as a bare pointer with no length.
    static const char *const TAGS[] = {"qos_library", nullptr};
    return DDSProfiles_listLibraries(self, library_names, TAGS,
                                     "DDS_DomainParticipantFactory_get_qos_profile_libraries");
}

DDS_ReturnCode_t DDS_DomainParticipantFactory_get_type_libraries(DDS_DomainParticipantFactory *self,
                                                                 DDS_StringSeq *library_names) {
    // Two tags count as type libraries, and the names come out in document order. They are not
    // grouped by tag, so a types element standing before a type_library one is listed before it.
    static const char *const TAGS[] = {"type_library", "types", nullptr};
    return DDSProfiles_listLibraries(self, library_names, TAGS,
                                     "DDS_DomainParticipantFactory_get_type_libraries");
}

DDS_ReturnCode_t DDS_DomainParticipantFactory_get_qos_profiles(DDS_DomainParticipantFactory *self,
                                                               DDS_StringSeq *profile_names,
                                                               const char *library_name) {
    const char *const METHOD_NAME = "DDS_DomainParticipantFactory_get_qos_profiles";
    static const char *const TAGS[] = {"qos_profile", nullptr};
    if (self == nullptr || profile_names == nullptr) {
        DDSProfiles_error(METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, self == nullptr ? "self" : "profile_names");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // Emptied ahead of the load, as in DDSProfiles_listLibraries, so an error leaves no names from
    // an earlier call.
    DDS_StringSeq_set_length(profile_names, 0);
    DDS_ReturnCode_t result = DDSProfiles_begin(self, METHOD_NAME);
    // A factory without a tree gives an empty list and success, even when library_name names a
    // library. The not-found error below applies once a tree exists.
    if (result != DDS_RETCODE_OK || self->profile_tree == nullptr ||
        (result = DDSProfiles_lock(self, METHOD_NAME)) != DDS_RETCODE_OK) {
        return result;
    }
    const DDS_XMLConfigurationServices *xml = DDS_XMLConfigurationServices_get();
    // A null library_name means the library of the default profile, not default_library. After
    // default_library is set to A and the default profile to B::P, a null name lists the profiles
    // of B.
    const char *library = library_name != nullptr ? library_name : self->default_profile_library;
    QAVXMLObject *object = library != nullptr && self->profile_tree != nullptr && xml != nullptr
                               ? xml->lookup(self->profile_tree, library)
                               : nullptr;
    if (object == nullptr) {
        // The literal stands in when neither a name nor a default is present, because the
        // template's %s needs a real string.
        DDSProfiles_error(METHOD_NAME, &DDS_PROFILES_LOG_LIBRARY_NOT_FOUND_s,
                          library != nullptr ? library : "NULL(default)");
        result = DDS_RETCODE_ERROR;
    } else {
        // Children with other tags are passed over, so a library that holds single QoS elements
        // but no qos_profile gives an empty list and success.
        result = DDSProfiles_listChildren(object, TAGS, profile_names, "profiles", METHOD_NAME);
    }
    DDSProfiles_unlock(self, METHOD_NAME);
    return result;
}

DDS_TypeCode *DDS_DomainParticipantFactory_get_typecode_from_type_library(DDS_DomainParticipantFactory *self,
                                                                          const char *library_name,
                                                                          const char *type_name) {
    const char *const METHOD_NAME = "DDS_DomainParticipantFactory_get_typecode_from_type_library";
    // A null self is let through to DDSProfiles_begin, which logs it. With both arguments null the
    // message is therefore about self, not about type_name.
    if (self != nullptr && type_name == nullptr) {
        DDSProfiles_error(METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, "type_name");
        return nullptr;
    }
    if (DDSProfiles_begin(self, METHOD_NAME) != DDS_RETCODE_OK || DDSProfiles_lock(self, METHOD_NAME) != 0) {
        return nullptr;
    }
    DDS_TypeCode *typeCode = nullptr;
    // Falls back to default_library, unlike DDS_DomainParticipantFactory_get_qos_profiles, which
    // falls back to the library of the default profile.
    const char *library = library_name != nullptr ? library_name : self->default_library;
    if (library == nullptr) {
        DDSProfiles_error(METHOD_NAME, &DDS_PROFILES_LOG_NOT_FOUND_s, "library");
    } else {
        const DDS_XMLConfigurationServices *xml = DDS_XMLConfigurationServices_get();
        QAVXMLObject *element =
            DDS_DomainParticipantFactory_lookup_library_elementI(self, library, type_name);
        // The lookup also finds profiles and QoS elements, when the library is a QoS library, so
        // the tag has to show that the element is a type before the type code accessor sees it.
        const char *tag = element != nullptr ? xml->get_tag_name(element) : nullptr;
        static const char *const TYPE_TAGS[] = {"struct", "valuetype", "sparse_valuetype", "union", "enum"};
        bool isType = false;
        for (const char *typeTag : TYPE_TAGS) {
            isType = isType || (tag != nullptr && strcmp(tag, typeTag) == 0);
        }
        if (element == nullptr) {
            // A name that leads nowhere is logged as a warning, so an application can probe for a
            // type without raising errors. The caller gets null in either case.
            DDSLog_logIf(DDS_SUBMODULE_MASK_DOMAIN, QAVLog_LEVEL_WARNING, METHOD_NAME,
                         &DDS_PROFILES_LOG_TYPE_NOT_FOUND_ss, library, type_name);
        } else if (!isType || xml->typecode_get_dds_typecode == nullptr) {
            // The name exists but is no type, for example a qos_profile, or the XML table has no
            // type code accessor. Both are logged as errors with the same text as the warning
            // above.
            DDSProfiles_error(METHOD_NAME, &DDS_PROFILES_LOG_TYPE_NOT_FOUND_ss, library, type_name);
        } else {
            typeCode = xml->typecode_get_dds_typecode(element);
        }
    }
    DDSProfiles_unlock(self, METHOD_NAME);
    return typeCode;
}
