/*
 * Builds, tears down and orders the records that tie one tag name to the callbacks for its
 * elements. Creation on the heap allocates a record and runs the same initializer that a caller
 * may use on its own storage, and deletion finalizes before it frees. A marker in the record, set
 * last on success and cleared by finalizing, decides whether there is anything to release. The tag
 * name is copied; user data and callbacks are stored as passed.
 */
#include "xml/reader/extension_class.h"

#include <cstring>

#include "platform/log/common_messages.h"
#include "platform/osapi/heap.h"
#include "xml/reader/helper.h"
#include "xml/reader/xml_log.h"

int QAVXMLExtensionClass_initialize(QAVXMLExtensionClass *extensionClass, const char *tagName, void *userData,
                                    int mergeSameName, int canBeRoot,
                                    QAVXMLExtensionClass_OnStartTagFunction onStartTag,
                                    QAVXMLExtensionClass_OnEndTagFunction onEndTag,
                                    QAVXMLExtensionClass_NewFunction newObject,
                                    QAVXMLExtensionClass_DeleteFunction deleteObject) {
    const char *const METHOD_NAME = "QAVXMLExtensionClass_initialize";
    // The start and end callbacks are not checked, so a null one is stored as it is.
    if (extensionClass == nullptr || tagName == nullptr || newObject == nullptr || deleteObject == nullptr) {
        QAVXMLLog_error(METHOD_NAME, &QAVLOG_PRECONDITION_FAILURE);
        return 0;
    }
    // Overwrites without freeing: a record already in use must be finalized first, or its tag name
    // leaks.
    memset(extensionClass, 0, sizeof(*extensionClass));
    extensionClass->tagName = QAVXMLHelper_copyString(METHOD_NAME, tagName);
    // The marker is still zero here, so finalizing the failed record does nothing.
    if (extensionClass->tagName == nullptr) {
        return 0;
    }
    extensionClass->userData = userData;
    extensionClass->mergeSameName = mergeSameName;
    extensionClass->canBeRoot = canBeRoot;
    extensionClass->onStartTag = onStartTag;
    extensionClass->onEndTag = onEndTag;
    extensionClass->newObject = newObject;
    extensionClass->deleteObject = deleteObject;
    extensionClass->initialized = QAVXMLExtensionClass_INITIALIZED;
    return 1;
}

QAVXMLExtensionClass *QAVXMLExtensionClass_new(const char *tagName, void *userData, int mergeSameName,
                                               int canBeRoot,
                                               QAVXMLExtensionClass_OnStartTagFunction onStartTag,
                                               QAVXMLExtensionClass_OnEndTagFunction onEndTag,
                                               QAVXMLExtensionClass_NewFunction newObject,
                                               QAVXMLExtensionClass_DeleteFunction deleteObject) {
    QAVXMLExtensionClass *extensionClass = nullptr;
    if (QAVOsapiHeap_allocateStructure(&extensionClass, QAVXMLExtensionClass) == nullptr) {
        QAVXMLLog_error("QAVXMLExtensionClass_new", &QAVOSAPI_HEAP_STRUCTURE_FAILURE_d,
                        (int)sizeof(QAVXMLExtensionClass));
        return nullptr;
    }
    if (!QAVXMLExtensionClass_initialize(extensionClass, tagName, userData, mergeSameName, canBeRoot,
                                         onStartTag, onEndTag, newObject, deleteObject)) {
        QAVXMLLog_error("QAVXMLExtensionClass_new", &QAVLOG_CREATION_FAILURE_s, "extension class");
        // A failed initialization holds no tag name, so only the record itself is freed.
        QAVOsapiHeap_freeStructure(extensionClass);
        return nullptr;
    }
    return extensionClass;
}

void QAVXMLExtensionClass_finalize(QAVXMLExtensionClass *extensionClass) {
    if (extensionClass == nullptr || extensionClass->initialized != QAVXMLExtensionClass_INITIALIZED) {
        return;
    }
    QAVOsapiHeap_freeString(extensionClass->tagName);
    extensionClass->tagName = nullptr;
    // With the marker cleared, a second call returns early.
    extensionClass->initialized = 0;
}

void QAVXMLExtensionClass_delete(QAVXMLExtensionClass *extensionClass) {
    if (extensionClass == nullptr) {
        return;
    }
    // Must come before the free, since it reads the marker and tag name from the record.
    QAVXMLExtensionClass_finalize(extensionClass);
    QAVOsapiHeap_freeStructure(extensionClass);
}

// Only the sign counts: "Type" sorts before "type" because 'T' (84) is below 't' (116). Both
// records need a tag name, so neither may be finalized.
int32_t QAVXMLExtensionClass_compare(const void *left, const void *right) {
    return (int32_t)strcmp(static_cast<const QAVXMLExtensionClass *>(left)->tagName,
                           static_cast<const QAVXMLExtensionClass *>(right)->tagName);
}
