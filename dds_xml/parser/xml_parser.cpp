// The DDS XML parser: the reader with the QoS document's classes, its built-in DTD and the default
// QoS records of the six entity kinds.

#include "dds_xml/parser/xml_parser.h"

#include <cstdio>
#include <cstring>

#include "dds_c/dds_registry.h"
#include "dds_xml/parser/dds_xml_log.h"
#include "dds_xml/qos/xml_qos.h"
#include "dds_xml/types/typecode_parser.h"
#include "platform/osapi/heap.h"
#include "xml/qos_dtd/qos_dtd.h"
#include "xml/reader/helper.h"

namespace {

// One structural tag of the QoS document and how its objects are made.
struct DDS_XMLParserClassRow {
    // The element name that selects this class. It is also the key by which the class is
    // unregistered.
    const char *tagName;
    const char *description;  // for "!create %s"
    // Among these rows only qos_library sets this, so two elements of any other kind are not
    // merged through their name.
    int mergeSameName;
    // Only dds sets this, so no other structural tag in the table is offered as the outermost
    // element.
    int canBeRoot;
    // Null here and in onEndTag for dds, qos_library and qos_profile, which are plain containers.
    // The QoS rows need both callbacks to receive their inner elements.
    QAVXMLExtensionClass_OnStartTagFunction onStartTag;
    QAVXMLExtensionClass_OnEndTagFunction onEndTag;
    QAVXMLExtensionClass_NewFunction newObject;
    // Must match newObject. DDS_XMLObject_delete suits records that own nothing beyond their base
    // object, while QoS objects have their own delete function.
    QAVXMLExtensionClass_DeleteFunction deleteObject;
    bool userDataIsParser;  // the profiles reach the parser's default QoS records through it
};

// In registration order. A library of one name continues across files; the QoS elements have
// no class below them, so every element inside one reaches its start and end callbacks.
const DDS_XMLParserClassRow DDS_XMLParser_g_classRows[] = {
    {"dds", "XML class extension <dds>", 0, 1, nullptr, nullptr, DDS_XMLDds_new, DDS_XMLObject_delete, false},
    {"qos_library", "XML class extension <qos_library>", 1, 0, nullptr, nullptr, DDS_XMLQosLibrary_new,
     DDS_XMLObject_delete, false},
    {"participant_qos", "XML class extension <participant_qos>", 0, 0, DDS_XMLQos_onStartTag,
     DDS_XMLQos_onEndTag, DDS_XMLQos_new, DDS_XMLQos_delete, false},
    {"topic_qos", "XML class extension <topic_qo>", 0, 0, DDS_XMLQos_onStartTag, DDS_XMLQos_onEndTag,
     DDS_XMLQos_new, DDS_XMLQos_delete, false},
    {"publisher_qos", "XML class extension <publisher_qos>", 0, 0, DDS_XMLQos_onStartTag, DDS_XMLQos_onEndTag,
     DDS_XMLQos_new, DDS_XMLQos_delete, false},
    {"subscriber_qos", "XML class extension <subscriber_qos>", 0, 0, DDS_XMLQos_onStartTag,
     DDS_XMLQos_onEndTag, DDS_XMLQos_new, DDS_XMLQos_delete, false},
    {"writer_qos", "XML class extension <writer_qos>", 0, 0, DDS_XMLQos_onStartTag, DDS_XMLQos_onEndTag,
     DDS_XMLQos_new, DDS_XMLQos_delete, false},
    {"datawriter_qos", "XML class extension <datawriter_qos>", 0, 0, DDS_XMLQos_onStartTag,
     DDS_XMLQos_onEndTag, DDS_XMLQos_new, DDS_XMLQos_delete, false},
    {"reader_qos", "XML class extension <reader_qos>", 0, 0, DDS_XMLQos_onStartTag, DDS_XMLQos_onEndTag,
     DDS_XMLQos_new, DDS_XMLQos_delete, false},
    {"datareader_qos", "XML class extension <datareader_qos>", 0, 0, DDS_XMLQos_onStartTag,
     DDS_XMLQos_onEndTag, DDS_XMLQos_new, DDS_XMLQos_delete, false},
    {"qos_profile", "XML class extension <qos_profile>", 0, 0, nullptr, nullptr, DDS_XMLQosProfile_new,
     DDS_XMLObject_delete, true},
};
// Derived from the table, so a new row is counted without further change. The table now gives 11.
constexpr int DDS_XMLParser_CLASS_COUNT =
    static_cast<int>(sizeof(DDS_XMLParser_g_classRows) / sizeof(DDS_XMLParser_g_classRows[0]));
// The registration loop writes one slot per row. Without this check a row added to the table alone
// would make it write past the end of classes.
static_assert(DDS_XMLParser_CLASS_COUNT == sizeof(DDS_XMLParser::classes) / sizeof(QAVXMLExtensionClass *),
              "one class slot per structural tag");

// Initializes the default record of each kind; FALSE when one cannot be made.
bool DDS_XMLParser_initializeDefaultQos(DDS_XMLParser *self) {
    // One flag per record, in the order participant, topic, publisher, subscriber, writer, reader.
    // The flags tell the finalize function which records hold something to release.
    DDS_Boolean *done = self->defaultQosInitialized;
    if (DDS_DomainParticipantQos_initialize(&self->defaultParticipantQos) != DDS_RETCODE_OK) {
        return false;
    }
    // Set as soon as initialize succeeds and before the defaults are read, because from here on
    // the record must be finalized even if the next step fails.
    done[0] = 1;
    if (DDS_DomainParticipantQos_get_defaultI(&self->defaultParticipantQos) != DDS_RETCODE_OK ||
        DDS_TopicQos_initialize(&self->defaultTopicQos) != DDS_RETCODE_OK) {
        return false;
    }
    done[1] = 1;
    // The order of the two tests matters. If reading the topic defaults fails, the publisher
    // record is never initialized, and the flags stand at 1, 1, 0, 0, 0, 0, so cleanup releases
    // just the first two records.
    if (DDS_TopicQos_get_defaultI(&self->defaultTopicQos) != DDS_RETCODE_OK ||
        DDS_PublisherQos_initialize(&self->defaultPublisherQos) != DDS_RETCODE_OK) {
        return false;
    }
    done[2] = 1;
    if (DDS_PublisherQos_get_defaultI(&self->defaultPublisherQos) != DDS_RETCODE_OK ||
        DDS_SubscriberQos_initialize(&self->defaultSubscriberQos) != DDS_RETCODE_OK) {
        return false;
    }
    done[3] = 1;
    if (DDS_SubscriberQos_get_defaultI(&self->defaultSubscriberQos) != DDS_RETCODE_OK ||
        DDS_DataWriterQos_initialize(&self->defaultDataWriterQos) != DDS_RETCODE_OK) {
        return false;
    }
    done[4] = 1;
    if (DDS_DataWriterQos_get_defaultI(&self->defaultDataWriterQos) != DDS_RETCODE_OK ||
        DDS_DataReaderQos_initialize(&self->defaultDataReaderQos) != DDS_RETCODE_OK) {
        return false;
    }
    done[5] = 1;
    DDS_DataReaderQos_get_defaultI(&self->defaultDataReaderQos);
    return true;
}

// Works on a partly initialized set as well as a full one, so the failure path of
// DDS_XMLParser_initialize and the normal finalize can share it.
void DDS_XMLParser_finalizeDefaultQos(DDS_XMLParser *self) {
    DDS_Boolean *done = self->defaultQosInitialized;
    if (done[0])
        DDS_DomainParticipantQos_finalize(&self->defaultParticipantQos);
    if (done[1])
        DDS_TopicQos_finalize(&self->defaultTopicQos);
    if (done[2])
        DDS_PublisherQos_finalize(&self->defaultPublisherQos);
    if (done[3])
        DDS_SubscriberQos_finalize(&self->defaultSubscriberQos);
    if (done[4])
        DDS_DataWriterQos_finalize(&self->defaultDataWriterQos);
    if (done[5])
        DDS_DataReaderQos_finalize(&self->defaultDataReaderQos);
    // Clearing the flags makes a second call do nothing. The size is taken from the member and not
    // from done, which is only a pointer.
    memset(done, 0, sizeof(self->defaultQosInitialized));
}

// Usable after a partial build, because classCount covers just the classes made so far. Classes
// that are registered must be unregistered first, since the reader was given these same pointers.
void DDS_XMLParser_deleteClasses(DDS_XMLParser *self) {
    for (int i = 0; i < self->classCount; ++i) {
        QAVXMLExtensionClass_delete(self->classes[i]);
        self->classes[i] = nullptr;
    }
    self->classCount = 0;
    // The loop variable is a reference to the slot, so the assignment below clears the array entry
    // and not a copy.
    for (QAVXMLExtensionClass *&typeClass : self->typeClasses) {
        QAVXMLExtensionClass_delete(typeClass);
        typeClass = nullptr;
    }
    QAVXMLExtensionClass_delete(self->typeLibraryClass);
    self->typeLibraryClass = nullptr;
}

// Every class the parser registers, in registration order: the QoS document's, <type_library>,
// then the type classes; NULL past the last.
QAVXMLExtensionClass *DDS_XMLParser_registeredClass(DDS_XMLParser *self, int i) {
    // With 11 QoS classes, indexes 0 to 10 come from this array, index 11 is the type library, and
    // index 12 becomes 12 - 12 = 0, the first type class.
    if (i < self->classCount) {
        return self->classes[i];
    }
    // Callers loop until they get null. After deleteClasses the count is 0 and this slot is null,
    // so such a loop ends at index 0.
    if (i == self->classCount) {
        return self->typeLibraryClass;
    }
    i -= self->classCount + 1;
    return i < DDS_XMLTypes_CLASS_COUNT ? self->typeClasses[i] : nullptr;
}

// The <type_library> class and the type classes, which share the parser's type settings.
bool DDS_XMLParser_createTypeClasses(DDS_XMLParser *self, const char *method) {
    // Slot 0 is set for each parse to the folder of the file being read. Slot 1 stays null and
    // ends the list.
    self->includePaths[0] = nullptr;
    self->includePaths[1] = nullptr;
    // The settings hold the addresses of arrays inside the parser, so a later change to
    // includePaths[0] is seen without rebuilding the classes. For the same reason an initialized
    // parser must not be copied or moved to another address.
    self->typeSettings = {255, 100, self->includePaths, self->typeClasses};
    // The flags are those of qos_library: libraries of the same name merge, and the element cannot
    // be the root.
    self->typeLibraryClass = QAVXMLExtensionClass_new("type_library", nullptr, 1, 0, nullptr, nullptr,
                                                      DDS_XMLTypes_new, DDS_XMLTypeCode_delete_container);
    if (self->typeLibraryClass == nullptr) {
        DDSXMLLog_error(method, &DDS_LOG_CREATE_FAILURE_s, "XML class extension <type_library>");
        return false;
    }
    // On failure some type classes may already exist. Nothing is undone here; the caller clears
    // everything with deleteClasses.
    return DDS_XMLTypes_create_classes(self->typeClasses, &self->typeSettings, &self->typeSettings, method);
}

// Replaces the current directory by the folder part of fileName (separator kept), NULL when it
// names no folder. FALSE when memory runs out.
bool DDS_XMLParser_setCurrentDirectory(DDS_XMLParser *self, const char *fileName) {
    // The former string is released first, so after a name without a folder, or after a failed
    // allocation, currentDirectory is null and not left over from an earlier file.
    QAVOsapiHeap_freeString(self->currentDirectory);
    self->currentDirectory = nullptr;
    const char *slash = strrchr(fileName, '/');
    const char *backslash = strrchr(fileName, '\\');
    // Picks whichever separator comes last, so names that mix both styles work. If neither occurs,
    // last is null.
    const char *last = slash == nullptr || (backslash != nullptr && backslash > slash) ? backslash : slash;
    if (last == nullptr) {
        return true;
    }
    // For "cfg/qos.xml" the slash is at offset 3, so length is 4. Five bytes are allocated and the
    // result is "cfg/" with its terminator.
    size_t length = static_cast<size_t>(last - fileName) + 1;
    if (QAVOsapiHeap_allocateString(&self->currentDirectory, length + 1) == nullptr) {
        DDSXMLLog_error("DDS_XMLParser_parse_from_file", &QAVOSAPI_HEAP_STRING_FAILURE_d, (int)(length + 1));
        return false;
    }
    memcpy(self->currentDirectory, fileName, length);
    self->currentDirectory[length] = '\0';
    return true;
}

// After a failed parse: when the document broke its DTD and declares a version other than
// this build's, that difference may be the cause; say so.
void DDS_XMLParser_reportVersionMismatch(DDS_XMLParser *self, const char *methodName) {
    // The version text the reader last found in a document; null when there was none, in which
    // case there is nothing to compare.
    const char *declared = QAVXMLParser_getLastXmlVersion(&self->reader);
    if (self->reader.context.status != QAVXMLContext_STATUS_DTD_VIOLATION || declared == nullptr) {
        return;
    }
    DDS_ProductVersion_t version = {};
    DDS_ProductVersion_get_current(&version);
    char current[32];
    // Release is printed as a character and not as a number: major 5, minor 2 and release 'c'
    // would give "5.2c".
    snprintf(current, sizeof(current), "%d.%d%c", (int)version.major, (int)version.minor,
             (char)version.release);
    // The comparison is exact text, so "5.2" and "5.2c" count as different. The message only adds
    // a hint; the parse has already failed.
    if (strcmp(declared, current) != 0) {
        DDSXMLLog_error(methodName, &DDSXML_LOG_VERSION_MISMATCH_ss, declared, current);
    }
}

}  // namespace

int DDS_XMLContext_get_current_line_number(const DDS_XMLContext *context) {
    return QAVXMLContext_getCurrentLineNumber(context);
}

// Gives a heap parser that is ready for use, or null. It is released with DDS_XMLParser_delete.
DDS_XMLParser *DDS_XMLParser_new(void) {
    DDS_XMLParser *self = nullptr;
    if (QAVOsapiHeap_allocateStructure(&self, DDS_XMLParser) == nullptr) {
        return nullptr;
    }
    // Needed before the initialize call, which reads the initialized flag first. Random memory
    // there could look like a parser that is already set up.
    memset(static_cast<void *>(self), 0, sizeof(*self));
    if (!DDS_XMLParser_initialize(self)) {
        // Only the structure itself is freed, because a failed initialize has already undone its
        // own steps.
        QAVOsapiHeap_freeStructure(self);
        return nullptr;
    }
    return self;
}

// Builds the reader, then the default QoS records, then the classes. The record passed in must be
// zeroed or already initialized, because its flag is read before anything is cleared.
DDS_Boolean DDS_XMLParser_initialize(DDS_XMLParser *self) {
    const char *const METHOD_NAME = "DDS_XMLParser_initialize";
    if (self == nullptr) {
        DDSXMLLog_error(METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, "self");
        return 0;
    }
    // A second call succeeds and changes nothing. Going on to the memset would lose the pointers
    // to everything the parser owns.
    if (self->initialized) {
        return 1;
    }
    memset(static_cast<void *>(self), 0, sizeof(*self));
    if (!QAVXMLParser_initialize(&self->reader)) {
        DDSXMLLog_error(METHOD_NAME, &DDS_LOG_INIT_FAILURE_s, "parser");
        return 0;
    }
    if (!DDS_XMLParser_initializeDefaultQos(self)) {
        DDSXMLLog_error(METHOD_NAME, &DDS_LOG_INIT_FAILURE_s, "default QoS");
        // The failed step may have left some records initialized; the flags make sure that only
        // those are finalized.
        DDS_XMLParser_finalizeDefaultQos(self);
        QAVXMLParser_finalize(&self->reader);
        return 0;
    }
    // Registration removes its own classes when it fails, so only the QoS records and the reader
    // remain to be undone, in reverse order of creation.
    if (!DDS_XMLParser_register_builtin_extensions(self)) {
        DDSXMLLog_error(METHOD_NAME, &DDSXML_LOG_STRING_s, "Error registering builtin XML extensions");
        DDS_XMLParser_finalizeDefaultQos(self);
        QAVXMLParser_finalize(&self->reader);
        return 0;
    }
    // Set last, so that finalize does nothing on a parser whose setup did not complete.
    self->initialized = 1;
    return 1;
}

// Does nothing for null or for a parser that is not initialized, so calling it twice is harmless.
// Afterwards the same record can be initialized again.
void DDS_XMLParser_finalize(DDS_XMLParser *self) {
    if (self == nullptr || !self->initialized) {
        return;
    }
    // Must come before the reader is finalized, because the classes are removed from it by name.
    DDS_XMLParser_unregister_builtin_extensions(self);
    DDS_XMLParser_finalizeDefaultQos(self);
    QAVOsapiHeap_freeString(self->currentDirectory);
    self->currentDirectory = nullptr;
    // This slot points to the string just freed, so it has to be cleared along with
    // currentDirectory.
    self->includePaths[0] = nullptr;
    QAVXMLParser_finalize(&self->reader);
    self->initialized = 0;
}

// Meant for a parser from DDS_XMLParser_new, as it also frees the structure. A parser embedded in
// other storage should be given to finalize instead.
void DDS_XMLParser_delete(DDS_XMLParser *self) {
    if (self == nullptr) {
        return;
    }
    DDS_XMLParser_finalize(self);
    QAVOsapiHeap_freeStructure(self);
}

// Works in two stages: all classes are created first, and only then is any of them registered. A
// failure in the first stage therefore leaves the reader untouched.
DDS_Boolean DDS_XMLParser_register_builtin_extensions(DDS_XMLParser *self) {
    const char *const METHOD_NAME = "DDS_XMLParser_register_builtin_extensions";
    for (int i = 0; i < DDS_XMLParser_CLASS_COUNT; ++i) {
        const DDS_XMLParserClassRow &row = DDS_XMLParser_g_classRows[i];
        // Only the qos_profile row passes the parser as user data; the other rows pass null.
        QAVXMLExtensionClass *extensionClass = QAVXMLExtensionClass_new(
            row.tagName, row.userDataIsParser ? self : nullptr, row.mergeSameName, row.canBeRoot,
            row.onStartTag, row.onEndTag, row.newObject, row.deleteObject);
        if (extensionClass == nullptr) {
            DDSXMLLog_error(METHOD_NAME, &DDS_LOG_CREATE_FAILURE_s, row.description);
            DDS_XMLParser_deleteClasses(self);
            return 0;
        }
        // The count rises only after a class exists, so cleanup after a failure at row 4 deletes
        // exactly rows 0 to 3.
        self->classes[self->classCount++] = extensionClass;
    }
    if (!DDS_XMLParser_createTypeClasses(self, METHOD_NAME)) {
        DDS_XMLParser_deleteClasses(self);
        return 0;
    }
    // The order is fixed by registeredClass, which the rollback below and
    // unregister_builtin_extensions use too, so all three cover the same set.
    for (int i = 0; DDS_XMLParser_registeredClass(self, i) != nullptr; ++i) {
        QAVXMLExtensionClass *extensionClass = DDS_XMLParser_registeredClass(self, i);
        if (!QAVXMLParser_registerExtensionClass(&self->reader, extensionClass)) {
            DDSXMLLog_error(METHOD_NAME, &DDSXML_LOG_REGISTER_FAILURE_s, extensionClass->tagName);
            // Takes back just the registrations that succeeded: if class 3 is refused, classes 0,
            // 1 and 2 are unregistered. This comes before deleteClasses because the tag names are
            // read from the class objects.
            for (int j = 0; j < i; ++j) {
                QAVXMLParser_unregisterExtensionClass(&self->reader,
                                                      DDS_XMLParser_registeredClass(self, j)->tagName);
            }
            DDS_XMLParser_deleteClasses(self);
            return 0;
        }
    }
    return 1;
}

void DDS_XMLParser_unregister_builtin_extensions(DDS_XMLParser *self) {
    if (self == nullptr) {
        return;
    }
    // Only the classes this parser made are removed: the reader may hold other programs' classes.
    for (int i = 0; DDS_XMLParser_registeredClass(self, i) != nullptr; ++i) {
        QAVXMLParser_unregisterExtensionClass(&self->reader, DDS_XMLParser_registeredClass(self, i)->tagName);
    }
    // Deleting comes after the loop, which still needs the classes for their tag names. It also
    // empties the slots, so a repeated call finds nothing to remove.
    DDS_XMLParser_deleteClasses(self);
}

// Returns the parsed tree, or null after logging. The document is checked against the caller's DTD
// if one is given, otherwise against the built-in one.
QAVXMLObject *DDS_XMLParser_parse_from_file(DDS_XMLParser *self, const char **dtdStrings, int dtdStringCount,
                                            const char *fileName, QAVXMLObject *root) {
    const char *const METHOD_NAME = "DDS_XMLParser_parse_from_file";
    if (self == nullptr || fileName == nullptr) {
        DDSXMLLog_error(METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, "self");
        return nullptr;
    }
    // Cleared for each parse. A value left from an earlier failure would suppress the general
    // message below.
    self->reader.errorTold = 0;
    // A positive count promises an array. With a count of zero or less the array is ignored and
    // may be null.
    if (dtdStringCount > 0 && dtdStrings == nullptr) {
        DDSXMLLog_error(METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, "dtd_str");
        return nullptr;
    }
    if (!DDS_XMLParser_setCurrentDirectory(self, fileName)) {
        return nullptr;
    }
    // Assigned after setCurrentDirectory, which frees the old string and may make a new one. It is
    // null when the file name has no folder part.
    self->includePaths[0] = self->currentDirectory;
    if (dtdStringCount <= 0) {
        dtdStrings = DDS_XMLParser_dtdStrings;
        dtdStringCount = DDS_XMLParser_dtdStringCount;
    }
    QAVXMLObject *result =
        QAVXMLParser_parseFromFile(&self->reader, dtdStrings, dtdStringCount, fileName, root);
    // The general message is a fallback for when the reader has reported nothing itself, which
    // avoids a second, vaguer error after a precise one.
    if (result == nullptr && !self->reader.errorTold) {
        DDSXMLLog_error(METHOD_NAME, &DDSXML_LOG_STRING_s, "Error parsing file");
    }
    // Tested apart from errorTold, since the version hint is useful even when the reader has
    // already described the fault.
    if (result == nullptr) {
        DDS_XMLParser_reportVersionMismatch(self, METHOD_NAME);
    }
    return result;
}

// Parses a document held in memory as an array of pieces, at least one. Apart from the missing
// folder it follows the same steps as parse_from_file.
QAVXMLObject *DDS_XMLParser_parse_from_string(DDS_XMLParser *self, const char **dtdStrings,
                                              int dtdStringCount, const char **pieces, int pieceCount,
                                              QAVXMLObject *root) {
    const char *const METHOD_NAME = "DDS_XMLParser_parse_from_string";
    if (self == nullptr || pieces == nullptr || pieceCount <= 0) {
        DDSXMLLog_error(METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, "self");
        return nullptr;
    }
    self->reader.errorTold = 0;
    if (dtdStringCount > 0 && dtdStrings == nullptr) {
        DDSXMLLog_error(METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, "dtd_str");
        return nullptr;
    }
    // Text in memory has no folder. Without this reset, a file parsed earlier would leave its own
    // folder as the include path for this document.
    QAVOsapiHeap_freeString(self->currentDirectory);
    self->currentDirectory = nullptr;
    self->includePaths[0] = nullptr;
    if (dtdStringCount <= 0) {
        dtdStrings = DDS_XMLParser_dtdStrings;
        dtdStringCount = DDS_XMLParser_dtdStringCount;
    }
    QAVXMLObject *result =
        QAVXMLParser_parseFromString(&self->reader, dtdStrings, dtdStringCount, pieces, pieceCount, root);
    if (result == nullptr && !self->reader.errorTold) {
        DDSXMLLog_error(METHOD_NAME, &DDSXML_LOG_STRING_s, "Error parsing string");
    }
    if (result == nullptr) {
        DDS_XMLParser_reportVersionMismatch(self, METHOD_NAME);
    }
    return result;
}

// Releases a tree through the reader. Unlike the delete functions, it treats a null parser or a
// null root as an error and logs it.
void DDS_XMLParser_freeDOM(DDS_XMLParser *self, QAVXMLObject *root) {
    const char *const METHOD_NAME = "DDS_XMLParser_freeDOM";
    if (self == nullptr) {
        DDSXMLLog_error(METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, "self");
        return;
    }
    if (root == nullptr) {
        DDSXMLLog_error(METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, "DOM");
        return;
    }
    QAVXMLParser_freeDOM(&self->reader, root);
}

const char *DDS_XMLParser_get_last_xml_version(DDS_XMLParser *self) {
    if (self == nullptr) {
        DDSXMLLog_error("DDS_XMLParser_get_last_xml_version", &DDS_LOG_BAD_PARAMETER_s, "self");
        return nullptr;
    }
    return QAVXMLParser_getLastXmlVersion(&self->reader);
}

// Starts the root with no default QoS object. The name may be missing from the element, so the
// base initializer has to deal with a null name.
DDS_Boolean DDS_XMLDds_initialize(DDS_XMLDds *self, QAVXMLExtensionClass *extensionClass,
                                  QAVXMLObject *parent, const char *name) {
    if (!QAVXMLObject_initialize(&self->object, extensionClass, parent, name, nullptr)) {
        return 0;
    }
    self->defaultQosObject = nullptr;
    return 1;
}

QAVXMLObject *DDS_XMLDds_new(QAVXMLExtensionClass *extensionClass, QAVXMLObject *parent,
                             const char **attributes, QAVXMLContext *) {
    const char *const METHOD_NAME = "DDS_XMLDds_new";
    DDS_XMLDds *self = nullptr;
    // A failed allocation returns null without a message from here, while a failed initialization
    // is logged below.
    if (QAVOsapiHeap_allocateStructure(&self, DDS_XMLDds) == nullptr) {
        return nullptr;
    }
    memset(static_cast<void *>(self), 0, sizeof(*self));
    if (!DDS_XMLDds_initialize(self, extensionClass, parent,
                               QAVXMLHelper_getAttributeValue(attributes, "name"))) {
        DDSXMLLog_error(METHOD_NAME, &DDS_LOG_INIT_FAILURE_s, "XML root object");
        // Only the memory is released, since the object was never fully initialized and is not
        // passed to DDS_XMLObject_delete.
        QAVOsapiHeap_freeStructure(self);
        return nullptr;
    }
    // The reader works with the embedded base object. DDS_XMLObject_delete later frees the record
    // through this same address, so object must remain the first member.
    return &self->object;
}

// Adds nothing to the base object; it only turns the reader's result into a 0 or 1 answer.
DDS_Boolean DDS_XMLQosLibrary_initialize(DDS_XMLQosLibrary *self, QAVXMLExtensionClass *extensionClass,
                                         QAVXMLObject *parent, const char *name) {
    return QAVXMLObject_initialize(&self->object, extensionClass, parent, name, nullptr) ? 1 : 0;
}

// Creation function for qos_library, built like DDS_XMLDds_new: allocate, clear, initialize with
// the name attribute, and free again if that fails.
QAVXMLObject *DDS_XMLQosLibrary_new(QAVXMLExtensionClass *extensionClass, QAVXMLObject *parent,
                                    const char **attributes, QAVXMLContext *) {
    const char *const METHOD_NAME = "DDS_XMLQosLibrary_new";
    DDS_XMLQosLibrary *self = nullptr;
    if (QAVOsapiHeap_allocateStructure(&self, DDS_XMLQosLibrary) == nullptr) {
        return nullptr;
    }
    memset(static_cast<void *>(self), 0, sizeof(*self));
    if (!DDS_XMLQosLibrary_initialize(self, extensionClass, parent,
                                      QAVXMLHelper_getAttributeValue(attributes, "name"))) {
        DDSXMLLog_error(METHOD_NAME, &DDS_LOG_INIT_FAILURE_s, "XML QosLibrary object");
        QAVOsapiHeap_freeStructure(self);
        return nullptr;
    }
    return &self->object;
}

// Serves the dds, qos_library and qos_profile rows. A type that gains memory of its own needs a
// separate delete function, or that memory would be lost.
void DDS_XMLObject_delete(QAVXMLObject *object) {
    if (object == nullptr) {
        return;
    }
    // Finalize must run first, because it works on the record that the next call frees.
    QAVXMLObject_finalize(object);
    // The records of these classes begin with their QAVXMLObject and own nothing else.
    QAVOsapiHeap_freeStructure(object);
}
