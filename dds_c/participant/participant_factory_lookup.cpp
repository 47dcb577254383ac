// The factory mutex and the name lookups in the loaded profile tree.

#include <cstring>

#include "dds_c/participant/participant_factory.h"
#include "dds_c/participant/participant_factory_profiles.h"
#include "dds_c/participant/xml_configuration_services.h"
#include "dds_c/types/dds_log.h"
#include "platform/osapi/semaphore.h"

namespace {

// Wraps the factory's mutex in a take and give pair, and turns names into elements of the loaded
// profile tree. Each lookup returns NULL unless it has a factory, its names, a tree and the XML
// services; it then finds an object by name and accepts it only if its tag is of a fitting kind.
// The lookups take no lock themselves, so a caller needs to hold the mutex while it uses the tree
// or an element from it.
bool DDSProfiles_tagIsOneOf(const char *tag, const char *const *tags) {
    for (; *tags != nullptr; ++tags) {
        if (strcmp(tag, *tags) == 0) {
            return true;
        }
    }
    return false;
}

// The tag lists end in nullptr because the search loop gets no length and stops only there; a new
// tag goes before that entry.
const char *const DDS_PROFILES_QOS_ELEMENT_TAGS[] = {
    "qos_profile", "participant_qos", "topic_qos",  "publisher_qos",  "subscriber_qos",
    "writer_qos",  "datawriter_qos",  "reader_qos", "datareader_qos", nullptr};
const char *const DDS_PROFILES_TYPE_TAGS[] = {"struct",           "union", "enum", "valuetype",
                                              "sparse_valuetype", nullptr};
const char *const DDS_PROFILES_TYPE_LIBRARY_TAGS[] = {"type_library", "types", nullptr};

}  // namespace

int DDS_DomainParticipantFactory_lockI(DDS_DomainParticipantFactory *factory) {
    // The tests run left to right, so a NULL factory or a mutex not yet made fails like a failed
    // take, without being touched.
    if (factory == nullptr || factory->mutex == nullptr ||
        QAVOsapiSemaphore_take(factory->mutex, nullptr) != QAVOsapiSemaphore_STATUS_OK) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_DOMAIN, QAVLog_LEVEL_ERROR, "DDS_DomainParticipantFactory_lockI",
                     &DDS_LOG_TAKE_MUTEX_FAILURE);
        return 1;
    }
    return 0;
}

int DDS_DomainParticipantFactory_unlockI(DDS_DomainParticipantFactory *factory) {
    // The mutex is recursive, so each successful take needs its own give; one give too few keeps
    // other threads out.
    if (factory == nullptr || factory->mutex == nullptr ||
        QAVOsapiSemaphore_give(factory->mutex) != QAVOsapiSemaphore_STATUS_OK) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_DOMAIN, QAVLog_LEVEL_ERROR, "DDS_DomainParticipantFactory_unlockI",
                     &DDS_LOG_GIVE_MUTEX_FAILURE);
        return 1;
    }
    return 0;
}

QAVXMLObject *DDS_DomainParticipantFactory_lookup_qos_libraryI(DDS_DomainParticipantFactory *factory,
                                                               const char *library) {
    const DDS_XMLConfigurationServices *xml = DDS_XMLConfigurationServices_get();
    if (factory == nullptr || library == nullptr || factory->profile_tree == nullptr || xml == nullptr) {
        return nullptr;
    }
    QAVXMLObject *object = xml->lookup(factory->profile_tree, library);
    const char *tag = object != nullptr ? xml->get_tag_name(object) : nullptr;
    // An object that carries the name but is no QoS library, such as a type library, gives NULL
    // here.
    return tag != nullptr && strcmp(tag, "qos_library") == 0 ? object : nullptr;
}

QAVXMLObject *DDS_DomainParticipantFactory_lookup_library_elementI(DDS_DomainParticipantFactory *factory,
                                                                   const char *library, const char *element) {
    const DDS_XMLConfigurationServices *xml = DDS_XMLConfigurationServices_get();
    if (factory == nullptr || library == nullptr || element == nullptr || factory->profile_tree == nullptr ||
        xml == nullptr) {
        return nullptr;
    }
    QAVXMLObject *libraryObject = xml->lookup(factory->profile_tree, library);
    const char *libraryTag = libraryObject != nullptr ? xml->get_tag_name(libraryObject) : nullptr;
    if (libraryTag == nullptr) {
        return nullptr;
    }
    // The library's own tag decides what may be found in it: a "struct" inside a "qos_library" is
    // refused, while the same tag inside "types" is accepted.
    const char *const *admitted = nullptr;
    if (strcmp(libraryTag, "qos_library") == 0) {
        admitted = DDS_PROFILES_QOS_ELEMENT_TAGS;
    } else if (DDSProfiles_tagIsOneOf(libraryTag, DDS_PROFILES_TYPE_LIBRARY_TAGS)) {
        admitted = DDS_PROFILES_TYPE_TAGS;
    } else {
        return nullptr;
    }
    // The search starts at the library object and not at the root, so the element name is resolved
    // relative to its library.
    QAVXMLObject *found = xml->lookup(libraryObject, element);
    const char *tag = found != nullptr ? xml->get_tag_name(found) : nullptr;
    return tag != nullptr && DDSProfiles_tagIsOneOf(tag, admitted) ? found : nullptr;
}
