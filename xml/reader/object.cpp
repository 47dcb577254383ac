/*
 * Builds, searches and tears down a tree of named objects. Initialization gives an object its
 * names, parent, root and base, but makes it a child of nobody; a separate add step enters it in
 * the parent's two collections, a set ordered by name for searches and a list in document order
 * for walks. Qualified names are resolved one segment at a time through the name sets, climbing
 * towards the root if asked. Finalizing an object first takes it out of its parent, then deletes
 * its subtree through the children's classes.
 */
#include "xml/reader/object.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/log/common_messages.h"
#include "platform/osapi/heap.h"
#include "xml/reader/extension_class.h"
#include "xml/reader/helper.h"
#include "xml/reader/xml_log.h"

REDASkiplistDescription *QAVXMLObject_getSkiplistDescription(void) {
    // One description for the whole process: every object has a children set, and a pool set
    // per object would cost far more than the objects. Never freed; it stays reachable.
    static REDASkiplistDescription description;
    static int created = 0;
    static std::once_flag once;
    // Threads that arrive during the first call wait here until the description is ready. A failed
    // creation is not tried again, so from then on every call returns null.
    std::call_once(once, [] { created = REDASkiplist_newDefaultAllocatorSafe(&description, 8, 64); });
    return created ? &description : nullptr;
}

// Reads nothing but the names, which lets QAVXMLObject_findChild search with a key object that has
// only its name set.
int32_t QAVXMLObject_compareName(const void *left, const void *right) {
    return (int32_t)strcmp(static_cast<const QAVXMLObject *>(left)->name,
                           static_cast<const QAVXMLObject *>(right)->name);
}

static char *QAVXMLObject_makeName(const QAVXMLObject *object, const char *name) {
    const char *const METHOD_NAME = "QAVXMLObject_initialize";
    if (strncmp(name, "anonymous_", 10) != 0) {
        return QAVXMLHelper_copyString(METHOD_NAME, name);
    }
    // The caller has already limited name to 512 characters, so the extra 64 hold the underscore,
    // the printed address and the terminator.
    char generated[QAVXMLObject_NAME_MAX_LENGTH + 64];
    snprintf(generated, sizeof(generated), "%s_%p", name, (const void *)object);
    return QAVXMLHelper_copyString(METHOD_NAME, generated);
}

// A root's path is empty, so its child "a" gets "::a" and that child's "b" gets "::a::b". The
// leading "::" is the form that QAVXMLObject_lookupFrom anchors at the root.
static char *QAVXMLObject_makeFullyQualifiedName(const QAVXMLObject *object) {
    const char *const METHOD_NAME = "QAVXMLObject_initialize";
    if (object->parent == nullptr) {
        return QAVXMLHelper_copyString(METHOD_NAME, "");
    }
    // Two for the "::" and one for the terminator: "::a" with the name "bc" needs 3 + 2 + 2 + 1 =
    // 8 bytes.
    size_t size = strlen(object->parent->fullyQualifiedName) + 2 + strlen(object->name) + 1;
    char *text = nullptr;
    if (QAVOsapiHeap_allocateString(&text, size) == nullptr) {
        QAVXMLLog_error(METHOD_NAME, &QAVOSAPI_HEAP_STRING_FAILURE_d, (int)size);
        return nullptr;
    }
    snprintf(text, size, "%s::%s", object->parent->fullyQualifiedName, object->name);
    return text;
}

// Serves both finalize and the failure exits of initialize, where one or both names can still be
// null.
static void QAVXMLObject_freeFields(QAVXMLObject *object) {
    QAVOsapiHeap_freeString(object->name);
    QAVOsapiHeap_freeString(object->fullyQualifiedName);
    object->name = nullptr;
    object->fullyQualifiedName = nullptr;
    if (object->childrenByName.head != nullptr) {
        REDASkiplist_finalize(&object->childrenByName);
    }
}

int QAVXMLObject_initialize(QAVXMLObject *object, QAVXMLExtensionClass *extensionClass, QAVXMLObject *parent,
                            const char *name, const char *baseName) {
    const char *const METHOD_NAME = "QAVXMLObject_initialize";
    if (object == nullptr) {
        QAVXMLLog_error(METHOD_NAME, &QAVLOG_PRECONDITION_FAILURE);
        return 0;
    }
    // This must precede the memset, which would otherwise lose the names and the set of a live
    // object. The marker is read before anything is written, so a new record must arrive with that
    // field already cleared. A repeated call ignores its other arguments.
    if (object->initialized == QAVXMLObject_INITIALIZED) {
        return 1;
    }
    memset(object, 0, sizeof(*object));
    name = name != nullptr ? name : "";
    if (strlen(name) > (size_t)QAVXMLObject_NAME_MAX_LENGTH) {
        QAVXMLLog_fault(METHOD_NAME, "object name too long: %d characters, at most %d", (int)strlen(name),
                        (int)QAVXMLObject_NAME_MAX_LENGTH);
        return 0;
    }
    REDASkiplistDescription *description = QAVXMLObject_getSkiplistDescription();
    if (description == nullptr ||
        !REDASkiplist_init(&object->childrenByName, description, QAVXMLObject_compareName, nullptr, 0, 0)) {
        QAVXMLLog_error(METHOD_NAME, &QAVLOG_CREATION_FAILURE_s, "skiplist");
        return 0;
    }
    REDAInlineListNode_init(&object->siblingNode);
    REDAInlineListNode_init(&object->stackNode);
    REDAInlineList_init(&object->children);
    object->parent = parent;
    // The parent must be initialized by now: its root is copied here and its qualified name is
    // read below.
    object->root = parent != nullptr ? parent->root : object;
    object->extensionClass = extensionClass;
    object->name = QAVXMLObject_makeName(object, name);
    object->fullyQualifiedName =
        object->name != nullptr ? QAVXMLObject_makeFullyQualifiedName(object) : nullptr;
    // One test covers both allocations, since a null name leaves the qualified name null too.
    if (object->fullyQualifiedName == nullptr) {
        QAVXMLObject_freeFields(object);
        return 0;
    }
    if (baseName != nullptr) {
        // The search starts at the parent, where this object is not yet a child, so a base of the
        // same name resolves to another object rather than to this one.
        object->base = QAVXMLObject_lookup(parent != nullptr ? parent : object, baseName);
        if (object->base == nullptr) {
            // The reason before the name: a long name is cut at the end of the line, not the why.
            QAVXMLLog_fault(METHOD_NAME, "Base object not found: '%s'", baseName);
            QAVXMLObject_freeFields(object);
            return 0;
        }
    }
    // Set last, so that finalize does nothing on an object whose initialization failed and whose
    // fields are already freed.
    object->initialized = QAVXMLObject_INITIALIZED;
    return 1;
}

static void QAVXMLObject_unlinkFromParent(QAVXMLObject *object) {
    QAVXMLObject *parent = object->parent;
    if (parent == nullptr || parent->initialized != QAVXMLObject_INITIALIZED) {
        return;
    }
    REDASkiplistNode *node = REDASkiplist_findNodeEA(&parent->childrenByName, object);
    // The search goes by name and may return a different object. When QAVXMLObject_addChild
    // refuses a second "A" and that one is deleted, the node found here belongs to the first "A",
    // which must stay in the tree.
    if (node != nullptr && node->userData == object) {
        REDASkiplist_deleteNode(&parent->childrenByName,
                                REDASkiplist_removeNodeEA(&parent->childrenByName, object));
    }
    if (object->siblingNode.list == &parent->children) {
        REDAInlineList_removeNode(&parent->children, &object->siblingNode);
    }
}

void QAVXMLObject_finalize(QAVXMLObject *object) {
    if (object == nullptr || object->initialized != QAVXMLObject_INITIALIZED) {
        return;
    }
    // Needs the object's name to find its node, so it has to run before the names are freed.
    QAVXMLObject_unlinkFromParent(object);
    // The children are detached before any is deleted, so that their own finalize does not
    // touch this object's sets while they are walked.
    REDASkiplistNode *node = REDASkiplist_getFirstNode(&object->childrenByName);
    while (node != nullptr) {
        REDASkiplistNode *next = REDASkiplistNode_getNext(node);
        QAVXMLObject *child = static_cast<QAVXMLObject *>(node->userData);
        child->parent = nullptr;
        // The list runs through nodes embedded in the children, so each child must leave it while
        // its record still exists.
        if (child->siblingNode.list != nullptr) {
            REDAInlineList_removeNode(&object->children, &child->siblingNode);
        }
        if (child->extensionClass != nullptr && child->extensionClass->deleteObject != nullptr) {
            child->extensionClass->deleteObject(child);
        }
        node = next;
    }
    QAVXMLObject_freeFields(object);
    object->root = nullptr;
    object->parent = nullptr;
    // With the marker cleared, a second finalize returns at once and the record can be initialized
    // again.
    object->initialized = 0;
}

// The child must already be initialized with this same parent, as its parent field is not set
// here. On failure it is in neither collection and the caller still has to delete it.
int QAVXMLObject_addChild(QAVXMLObject *parent, QAVXMLObject *child) {
    const char *const METHOD_NAME = "QAVXMLObject_addChild";
    int existed = 0;
    REDASkiplistNode *node = REDASkiplist_assertNodeEA(&parent->childrenByName, &existed, child, 0, 0);
    if (node == nullptr) {
        QAVXMLLog_error(METHOD_NAME, &QAVLOG_ADD_FAILURE_s, "XML object");
        return 0;
    }
    if (existed) {
        QAVXMLLog_fault(METHOD_NAME, "XML object already exists: '%s'", child->fullyQualifiedName);
        return 0;
    }
    // Appended only once the name set has accepted the child, so both collections hold the same
    // objects.
    REDAInlineList_addNodeToBack(&parent->children, &child->siblingNode);
    return 1;
}

QAVXMLObject *QAVXMLObject_findChild(const QAVXMLObject *object, const char *name) {
    if (object == nullptr || name == nullptr) {
        return nullptr;
    }
    // A temporary key that borrows the caller's string; it is never finalized, so the string is
    // not freed.
    QAVXMLObject key = {};
    key.name = const_cast<char *>(name);
    REDASkiplistNode *node = REDASkiplist_findNodeEA(&object->childrenByName, &key);
    return node != nullptr ? static_cast<QAVXMLObject *>(node->userData) : nullptr;
}

// The child of start named by the first length characters of name.
static QAVXMLObject *QAVXMLObject_findChildN(const QAVXMLObject *start, const char *name, size_t length) {
    char part[QAVXMLObject_NAME_MAX_LENGTH + 1];
    if (length > (size_t)QAVXMLObject_NAME_MAX_LENGTH) {
        return nullptr;  // no object carries a longer name
    }
    memcpy(part, name, length);
    part[length] = '\0';
    return QAVXMLObject_findChild(start, part);
}

// The first segment may be start's own name or a child's. With start named "lib", "lib::a::b"
// skips "lib", finds child "a" and looks up "b" in it, while "x::b" goes straight to child "x".
// Start's own name takes precedence over a child of the same name.
static QAVXMLObject *QAVXMLObject_lookupBelow(QAVXMLObject *start, const char *name) {
    const char *separator = strstr(name, "::");
    if (separator == nullptr) {
        return QAVXMLObject_findChild(start, name);
    }
    size_t firstLength = (size_t)(separator - name);
    const char *rest = separator + 2;
    // The lengths are compared too, otherwise the segment "lib" would match a start named
    // "library".
    if (strlen(start->name) != firstLength || strncmp(start->name, name, firstLength) != 0) {
        QAVXMLObject *child = QAVXMLObject_findChildN(start, name, firstLength);
        // Once a segment has matched, the remainder must lie below that child; climbing from there
        // would accept unrelated objects.
        return child != nullptr ? QAVXMLObject_lookupFrom(child, rest, 0) : nullptr;
    }
    const char *restSeparator = strstr(rest, "::");
    if (restSeparator == nullptr) {
        return QAVXMLObject_findChild(start, rest);
    }
    QAVXMLObject *child = QAVXMLObject_findChildN(start, rest, (size_t)(restSeparator - rest));
    return child != nullptr ? QAVXMLObject_lookupFrom(child, restSeparator + 2, 0) : nullptr;
}

QAVXMLObject *QAVXMLObject_lookupFrom(QAVXMLObject *object, const char *qualifiedName, int searchParents) {
    if (object == nullptr || qualifiedName == nullptr) {
        return nullptr;
    }
    // "::" anchors the name at the root, also when the lookup starts at the root itself.
    if (strncmp(qualifiedName, "::", 2) == 0) {
        return QAVXMLObject_lookupFrom(object->root, qualifiedName + 2, 0);
    }
    // Only a root is compared with its own name, having no parent whose set could find it. Another
    // object is found by its plain name when the search climbs to its parent.
    if (object->parent == nullptr && strcmp(qualifiedName, object->name) == 0) {
        return object;
    }
    QAVXMLObject *found = QAVXMLObject_lookupBelow(object, qualifiedName);
    // The nearest level wins: a "T" beside the starting object hides a "T" further up. The climb
    // ends at the root, which has no parent.
    if (found == nullptr && searchParents && object->parent != nullptr) {
        return QAVXMLObject_lookupFrom(object->parent, qualifiedName, 1);
    }
    return found;
}

QAVXMLObject *QAVXMLObject_lookup(QAVXMLObject *object, const char *qualifiedName) {
    return QAVXMLObject_lookupFrom(object, qualifiedName, 1);
}

const char *QAVXMLObject_getTagName(const QAVXMLObject *object) {
    return object->extensionClass != nullptr ? object->extensionClass->tagName : nullptr;
}

// Starts a walk in document order; the name set would give the children sorted by name.
QAVXMLObject *QAVXMLObject_getFirstChild(const QAVXMLObject *object) {
    return REDAInlineListNode_getRecord<QAVXMLObject>(REDAInlineList_getFirst(&object->children));
}

// Fetch the next sibling before deleting the current one, because finalize removes it from the
// list.
QAVXMLObject *QAVXMLObject_getNextSibling(const QAVXMLObject *object) {
    return REDAInlineListNode_getRecord<QAVXMLObject>(REDAInlineListNode_getNext(&object->siblingNode));
}

// The set's count holds for the list as well, since children enter and leave both together.
int32_t QAVXMLObject_getChildCount(const QAVXMLObject *object) {
    return object->childrenByName.nodeCount;
}
