// Profiles, the base a QoS object inherits from, and which QoS record a profile gives for a kind
// and a topic name.

#include <cstring>

#include "dds_xml/parser/dds_xml_log.h"
#include "dds_xml/qos/xml_qos.h"
#include "dds_xml/qos/xml_qos_internal.h"
#include "platform/osapi/heap.h"
#include "platform/reda/string.h"
#include "xml/reader/helper.h"

namespace {

// Bases are resolved when their element starts, so they always name earlier objects and a chain
// ends; the bound only keeps a damaged tree from holding a lookup forever.
constexpr int DDS_XMLQos_MAX_BASE_HOPS = 1024;

// The kind is tested before the cast because only a QoS object has a topicFilter to read. Any
// other object, and NULL, gives nullptr, which is also what a QoS element without a filter gives,
// so callers that must tell the two apart check the kind first. The cast relies on the
// QAVXMLObject standing at the start of DDS_XMLQos.
const char *DDS_XMLQos_topicFilterOf(const QAVXMLObject *object) {
    return DDS_XMLQos_kindOfObject(object) < 0 ? nullptr
                                               : reinterpret_cast<const DDS_XMLQos *>(object)->topicFilter;
}

// Holds for the one-character filter "*" alone. A pattern such as "A*" is no star here and has to
// qualify through REDAString_fnmatch.
bool DDS_XMLQos_isStar(const char *filter) {
    return filter != nullptr && strcmp(filter, "*") == 0;
}

// A candidate of kind candidateKind may give its values to an element of kind: the same kind, or
// a topic QoS for a writer or reader.
bool DDS_XMLQos_isCompatible(int32_t kind, int32_t candidateKind) {
    // A negative kind marks an object that is no QoS object, such as a profile. It is turned away
    // before the comparison, so that -1 on both sides can't count as a match.
    if (candidateKind < 0) {
        return false;
    }
    // The rule runs one way: a writer element accepts a topic QoS, but a topic element doesn't
    // accept a writer QoS. Participant, publisher and subscriber elements accept their own kind
    // alone.
    return candidateKind == kind ||
           ((kind == DDS_XMLQos_KIND_DATAWRITER || kind == DDS_XMLQos_KIND_DATAREADER) &&
            candidateKind == DDS_XMLQos_KIND_TOPIC);
}

// Does the candidate's topic filter G qualify it for an element with topic filter F?
bool DDS_XMLQos_filterQualifies(const char *elementFilter, const char *candidateFilter) {
    // An element without a filter takes values from candidates that are unfiltered or "*"; a
    // candidate limited to "A*" doesn't qualify for it.
    if (elementFilter == nullptr) {
        return candidateFilter == nullptr || DDS_XMLQos_isStar(candidateFilter);
    }
    // The candidate's filter is the pattern and the element's filter the text: a candidate "A*"
    // qualifies for an element "AB", but a candidate "AB" doesn't qualify for an element "A*". The
    // strcmp accepts equal filters that don't match themselves as patterns. An unfiltered
    // candidate fails here and is left to the fallbacks in DDS_XMLQos_searchProfile.
    return candidateFilter != nullptr &&
           (REDAString_fnmatch(candidateFilter, elementFilter, 0) == 0 ||
            strcmp(candidateFilter, elementFilter) == 0 || DDS_XMLQos_isStar(candidateFilter));
}

// The base that profile's children give self, or NULL: a qualifying candidate of self's own kind
// at once; else the first unfiltered candidate of its own kind, else the first qualifying or
// unfiltered topic QoS.
QAVXMLObject *DDS_XMLQos_searchProfile(const DDS_XMLQos *self, const QAVXMLObject *profile) {
    // Two slots are needed because a topic QoS may come first in the profile and must still lose
    // to a later candidate of self's own kind. For a writer with filter "AB" and the children
    // topic "A*", then an unfiltered writer, both slots fill and the writer is returned.
    QAVXMLObject *ownFallback = nullptr;
    QAVXMLObject *topicFallback = nullptr;
    for (QAVXMLObject *child = QAVXMLObject_getFirstChild(profile); child != nullptr;
         child = QAVXMLObject_getNextSibling(child)) {
        int32_t childKind = DDS_XMLQos_kindOfObject(child);
        if (!DDS_XMLQos_isCompatible(self->qosKind, childKind)) {
            continue;
        }
        const char *childFilter = DDS_XMLQos_topicFilterOf(child);
        bool ownKind = childKind == self->qosKind;
        if (DDS_XMLQos_filterQualifies(self->topicFilter, childFilter)) {
            if (ownKind) {
                return child;
            }
            // The first topic QoS stays, and the loop goes on because a later child of self's own
            // kind can still win.
            if (topicFallback == nullptr) {
                topicFallback = child;
            }
        } else if (self->topicFilter != nullptr && childFilter == nullptr) {
            // Reached when self has a filter and the child has none. Qualifying and unfiltered
            // topic QoS share one slot, so an unfiltered topic QoS that comes earlier stays ahead
            // of a later one whose filter matches.
            QAVXMLObject **fallback = ownKind ? &ownFallback : &topicFallback;
            if (*fallback == nullptr) {
                *fallback = child;
            }
        }
    }
    return ownFallback != nullptr ? ownFallback : topicFallback;
}

// The QoS object child of profile that answers a lookup for kind and topicName, or NULL.
QAVXMLObject *DDS_XMLQosProfile_selectChild(const QAVXMLObject *profile, int32_t kind,
                                            const char *topicName) {
    // Unlike DDS_XMLQos_searchProfile, this needs the exact kind: a lookup for a writer isn't
    // answered with a topic QoS.
    QAVXMLObject *fallback = nullptr;
    for (QAVXMLObject *child = QAVXMLObject_getFirstChild(profile); child != nullptr;
         child = QAVXMLObject_getNextSibling(child)) {
        if (DDS_XMLQos_kindOfObject(child) != kind) {
            continue;
        }
        const char *filter = DDS_XMLQos_topicFilterOf(child);
        if (topicName != nullptr) {
            // The first matching filter wins at once, even after an unfiltered child: for topic
            // "AB", the children unfiltered, then "A*", give the second.
            if (filter != nullptr && REDAString_fnmatch(filter, topicName, 0) == 0) {
                return child;
            }
            // There is no test for an earlier fallback, so the last unfiltered child is the one
            // kept.
            if (filter == nullptr) {
                fallback = child;
            }
        } else {
            // Without a topic name the order turns round: the first unfiltered child wins at once,
            // the last "*" child is the fallback, and a child with another filter such as "A*" is
            // passed over.
            if (filter == nullptr) {
                return child;
            }
            if (DDS_XMLQos_isStar(filter)) {
                fallback = child;
            }
        }
    }
    return fallback;
}

// The QoS object that applies to kind and topicName in profile and its bases, or NULL for the
// parser's default.
QAVXMLObject *DDS_XMLQosProfile_findQos(const QAVXMLObject *profile, int32_t kind, const char *topicName) {
    // The nearest profile that gives anything ends the search, so an unfiltered child of a derived
    // profile hides a child of its base whose filter matches the topic name exactly.
    for (int hops = 0; profile != nullptr && hops < DDS_XMLQos_MAX_BASE_HOPS; ++hops) {
        QAVXMLObject *selected = DDS_XMLQosProfile_selectChild(profile, kind, topicName);
        if (selected != nullptr) {
            return selected;
        }
        QAVXMLObject *base = profile->base;
        if (base == nullptr) {
            return nullptr;
        }
        // A profile may have a single QoS object as its base. That ends the chain: the object
        // answers if its kind is equal, without a look at its topic filter or at its own base.
        if (!DDS_XMLQos_isProfile(base)) {
            return DDS_XMLQos_kindOfObject(base) == kind ? base : nullptr;
        }
        profile = base;
    }
    return nullptr;
}

// The parser's default record of kind.
void *DDS_XMLQosProfile_defaultRecord(const DDS_XMLParser *parser, int32_t kind) {
    if (parser == nullptr) {
        return nullptr;
    }
    // The getters hand out writable records, hence the const_cast. The result points into the
    // parser, so it lives no longer than the parser, and a change made through it is seen by each
    // later lookup that falls back to the same default.
    DDS_XMLParser *writable = const_cast<DDS_XMLParser *>(parser);
    switch (kind) {
        case DDS_XMLQos_KIND_PARTICIPANT:
            return &writable->defaultParticipantQos;
        case DDS_XMLQos_KIND_TOPIC:
            return &writable->defaultTopicQos;
        case DDS_XMLQos_KIND_PUBLISHER:
            return &writable->defaultPublisherQos;
        case DDS_XMLQos_KIND_SUBSCRIBER:
            return &writable->defaultSubscriberQos;
        case DDS_XMLQos_KIND_DATAWRITER:
            return &writable->defaultDataWriterQos;
        case DDS_XMLQos_KIND_DATAREADER:
            return &writable->defaultDataReaderQos;
        default:
            return nullptr;
    }
}

void *DDS_XMLQosProfile_getQos(DDS_XMLQosProfile *profile, DDS_Boolean *isDefault, const char *topicName,
                               int32_t kind, const char *methodName) {
    // Cleared before the profile is checked, so a NULL profile gives NULL with *isDefault at 0.
    // Callers must test the returned pointer and can't rely on the flag to notice a failure.
    if (isDefault != nullptr) {
        *isDefault = 0;
    }
    if (profile == nullptr) {
        DDSXMLLog_error(methodName, &DDS_LOG_BAD_PARAMETER_s, "self");
        return nullptr;
    }
    QAVXMLObject *found = DDS_XMLQosProfile_findQos(&profile->object, kind, topicName);
    // The record belongs to the object in the tree and isn't copied, so the caller must not free
    // it or use it after the tree is gone.
    if (found != nullptr) {
        return &reinterpret_cast<DDS_XMLQos *>(found)->qos;
    }
    if (isDefault != nullptr) {
        *isDefault = 1;
    }
    // The parser is reached through the userData of the profile's extension class. Without a class
    // the result is NULL although *isDefault is already 1.
    const QAVXMLExtensionClass *profileClass = profile->object.extensionClass;
    return DDS_XMLQosProfile_defaultRecord(
        profileClass != nullptr ? static_cast<const DDS_XMLParser *>(profileClass->userData) : nullptr, kind);
}

}  // namespace

// Starts from self's own base and, without one, from the base of the enclosing object. The
// enclosing profile itself isn't searched, so siblings of self don't become its base. NULL with
// *failed at 0 means that there is nothing to inherit.
QAVXMLObject *DDS_XMLQos_getBaseQos(DDS_XMLQos *self, DDS_Boolean *failed) {
    *failed = 0;
    QAVXMLObject *start = self->object.base;
    if (start == nullptr && self->object.parent != nullptr) {
        start = self->object.parent->base;
    }
    if (start == nullptr) {
        return nullptr;
    }
    // A base that is a QoS object is used as it stands, without comparing topic filters. A reader
    // element whose base is a writer QoS gets the message and *failed at 1; this is the one place
    // that raises the flag.
    if (!DDS_XMLQos_isProfile(start)) {
        if (DDS_XMLQos_isCompatible(self->qosKind, DDS_XMLQos_kindOfObject(start))) {
            return start;
        }
        DDSXMLLog_error("DDS_XMLQos_getBaseQos", &DDSXML_LOG_STRING_s, "invalid base qos");
        *failed = 1;
        return nullptr;
    }
    const QAVXMLObject *profile = start;
    for (int hops = 0; profile != nullptr && hops < DDS_XMLQos_MAX_BASE_HOPS; ++hops) {
        // Children come before the profile's own base, so values in a nearer profile hide those
        // further down the chain.
        QAVXMLObject *base = DDS_XMLQos_searchProfile(self, profile);
        if (base != nullptr) {
            return base;
        }
        QAVXMLObject *next = profile->base;
        // A profile in the chain may itself be based on a single QoS object. A compatible one is
        // the answer; an incompatible one raises no error here, unlike at the start of the chain.
        if (next != nullptr && !DDS_XMLQos_isProfile(next) &&
            DDS_XMLQos_isCompatible(self->qosKind, DDS_XMLQos_kindOfObject(next))) {
            return next;
        }
        profile = next;
    }
    return nullptr;
}

DDS_Boolean DDS_XMLQosProfile_initialize(DDS_XMLQosProfile *self, QAVXMLExtensionClass *extensionClass,
                                         QAVXMLObject *parent, const char *name, const char *baseName,
                                         DDS_Boolean isDefaultQos) {
    if (!QAVXMLObject_initialize(&self->object, extensionClass, parent, name, baseName)) {
        return 0;
    }
    self->isDefaultQos = isDefaultQos;
    QAVXMLObject *root = self->object.root;
    // The root test keeps a profile that is itself the root from being cast to DDS_XMLDds, and the
    // tag test does the same for a root of another type. Each default profile overwrites
    // defaultQosObject, so the last one initialized is the one in force.
    if (isDefaultQos && root != nullptr && root != &self->object &&
        REDAString_compareNoCase(QAVXMLObject_getTagName(root), "dds") == 0) {
        reinterpret_cast<DDS_XMLDds *>(root)->defaultQosObject = &self->object;
    }
    return 1;
}

QAVXMLObject *DDS_XMLQosProfile_new(QAVXMLExtensionClass *extensionClass, QAVXMLObject *parent,
                                    const char **attributes, QAVXMLContext *context) {
    const char *const METHOD_NAME = "DDS_XMLQosProfile_new";
    DDS_Boolean isDefaultQos = 0;
    // Read before anything is allocated, so a malformed attribute can return without cleanup.
    if (!DDS_XMLQos_parseBooleanAttribute(attributes, "is_default_qos", &isDefaultQos, context,
                                          METHOD_NAME)) {
        return nullptr;
    }
    DDS_XMLQosProfile *self = nullptr;
    if (QAVOsapiHeap_allocateStructure(&self, DDS_XMLQosProfile) == nullptr) {
        DDSXMLLog_error(METHOD_NAME, &DDS_LOG_INIT_FAILURE_s, "XML QosProfile object");
        return nullptr;
    }
    // Zeroed so that members which DDS_XMLQosProfile_initialize doesn't set start as 0 or NULL.
    memset(static_cast<void *>(self), 0, sizeof(*self));
    if (!DDS_XMLQosProfile_initialize(
            self, extensionClass, parent, QAVXMLHelper_getAttributeValue(attributes, "name"),
            QAVXMLHelper_getAttributeValue(attributes, "base_name"), isDefaultQos)) {
        // The message is held back when QAVXMLParser_isFaultTold reports true. The structure is
        // freed in both cases, since the caller gets NULL and couldn't free it.
        if (!QAVXMLParser_isFaultTold()) {
            DDSXMLLog_error(METHOD_NAME, &DDS_LOG_INIT_FAILURE_s, "XML QosProfile object");
        }
        QAVOsapiHeap_freeStructure(self);
        return nullptr;
    }
    return &self->object;
}

// The cast from the untyped record is right only while the kind constant fits the return type; the
// getters below follow the same pattern. The name passed along is the one a NULL profile is logged
// under.
DDS_DomainParticipantQos *DDS_XMLQosProfile_get_participant_dds_qos(DDS_XMLQosProfile *profile,
                                                                    DDS_Boolean *isDefault,
                                                                    const char *topicName) {
    return static_cast<DDS_DomainParticipantQos *>(
        DDS_XMLQosProfile_getQos(profile, isDefault, topicName, DDS_XMLQos_KIND_PARTICIPANT,
                                 "DDS_XMLQosProfile_get_participant_dds_qos"));
}

DDS_TopicQos *DDS_XMLQosProfile_get_topic_dds_qos(DDS_XMLQosProfile *profile, DDS_Boolean *isDefault,
                                                  const char *topicName) {
    return static_cast<DDS_TopicQos *>(DDS_XMLQosProfile_getQos(
        profile, isDefault, topicName, DDS_XMLQos_KIND_TOPIC, "DDS_XMLQosProfile_get_topic_dds_qos"));
}

DDS_PublisherQos *DDS_XMLQosProfile_get_publisher_dds_qos(DDS_XMLQosProfile *profile, DDS_Boolean *isDefault,
                                                          const char *topicName) {
    return static_cast<DDS_PublisherQos *>(DDS_XMLQosProfile_getQos(
        profile, isDefault, topicName, DDS_XMLQos_KIND_PUBLISHER, "DDS_XMLQosProfile_get_publisher_dds_qos"));
}

DDS_SubscriberQos *DDS_XMLQosProfile_get_subscriber_dds_qos(DDS_XMLQosProfile *profile,
                                                            DDS_Boolean *isDefault, const char *topicName) {
    return static_cast<DDS_SubscriberQos *>(
        DDS_XMLQosProfile_getQos(profile, isDefault, topicName, DDS_XMLQos_KIND_SUBSCRIBER,
                                 "DDS_XMLQosProfile_get_subscriber_dds_qos"));
}

DDS_DataWriterQos *DDS_XMLQosProfile_get_datawriter_dds_qos(DDS_XMLQosProfile *profile,
                                                            DDS_Boolean *isDefault, const char *topicName) {
    return static_cast<DDS_DataWriterQos *>(
        DDS_XMLQosProfile_getQos(profile, isDefault, topicName, DDS_XMLQos_KIND_DATAWRITER,
                                 "DDS_XMLQosProfile_get_datawriter_dds_qos"));
}

DDS_DataReaderQos *DDS_XMLQosProfile_get_datareader_dds_qos(DDS_XMLQosProfile *profile,
                                                            DDS_Boolean *isDefault, const char *topicName) {
    return static_cast<DDS_DataReaderQos *>(
        DDS_XMLQosProfile_getQos(profile, isDefault, topicName, DDS_XMLQos_KIND_DATAREADER,
                                 "DDS_XMLQosProfile_get_datareader_dds_qos"));
}

// A NULL topic name picks the branch of DDS_XMLQosProfile_selectChild that prefers an unfiltered
// child and then a "*" child; the other _no_topic getters do the same.
DDS_DomainParticipantQos *DDS_XMLQosProfile_get_participant_dds_qos_no_topic(DDS_XMLQosProfile *profile,
                                                                             DDS_Boolean *isDefault) {
    return DDS_XMLQosProfile_get_participant_dds_qos(profile, isDefault, nullptr);
}

DDS_TopicQos *DDS_XMLQosProfile_get_topic_dds_qos_no_topic(DDS_XMLQosProfile *profile,
                                                           DDS_Boolean *isDefault) {
    return DDS_XMLQosProfile_get_topic_dds_qos(profile, isDefault, nullptr);
}

DDS_PublisherQos *DDS_XMLQosProfile_get_publisher_dds_qos_no_topic(DDS_XMLQosProfile *profile,
                                                                   DDS_Boolean *isDefault) {
    return DDS_XMLQosProfile_get_publisher_dds_qos(profile, isDefault, nullptr);
}

DDS_SubscriberQos *DDS_XMLQosProfile_get_subscriber_dds_qos_no_topic(DDS_XMLQosProfile *profile,
                                                                     DDS_Boolean *isDefault) {
    return DDS_XMLQosProfile_get_subscriber_dds_qos(profile, isDefault, nullptr);
}

DDS_DataWriterQos *DDS_XMLQosProfile_get_datawriter_dds_qos_no_topic(DDS_XMLQosProfile *profile,
                                                                     DDS_Boolean *isDefault) {
    return DDS_XMLQosProfile_get_datawriter_dds_qos(profile, isDefault, nullptr);
}

DDS_DataReaderQos *DDS_XMLQosProfile_get_datareader_dds_qos_no_topic(DDS_XMLQosProfile *profile,
                                                                     DDS_Boolean *isDefault) {
    return DDS_XMLQosProfile_get_datareader_dds_qos(profile, isDefault, nullptr);
}
