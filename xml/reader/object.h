#pragma once
// The base record of every object of a document tree. A class's "new" allocates a record that
// begins with a QAVXMLObject and initializes it with QAVXMLObject_initialize; its "delete"
// finalizes the derived record, which finalizes the QAVXMLObject, and frees it.
//
// Ownership: a parent owns its children (finalizing it deletes them through their classes);
// the tree's root belongs to the caller of the parse that made it.

#include <cstdint>

#include "platform/reda/inline_list.h"
#include "platform/reda/skiplist.h"

struct QAVXMLExtensionClass;

// Longest name an object may carry.
constexpr int32_t QAVXMLObject_NAME_MAX_LENGTH = 512;
constexpr uint32_t QAVXMLObject_INITIALIZED = 0x584d4c4f;  // "XMLO"

struct QAVXMLObject {
    REDAInlineListNode siblingNode;        // in the parent's children list; first, so it converts back
    REDAInlineListNode stackNode;          // on a reader's open-object stack while the element is open
    uint32_t initialized;                  // QAVXMLObject_INITIALIZED between initialize and finalize
    char *fullyQualifiedName;              // owned; "" for a root, else parent's + "::" + name
    char *name;                            // owned; at most QAVXMLObject_NAME_MAX_LENGTH characters
    int reused;                            // a later element continued this object
    QAVXMLObject *root;                    // the object itself for a root
    QAVXMLObject *parent;                  // NULL for a root
    QAVXMLObject *base;                    // the object the base name named, or NULL
    REDASkiplist childrenByName;           // QAVXMLObject records ordered by QAVXMLObject_compareName
    REDAInlineList children;               // the same children in document order, by siblingNode
    QAVXMLExtensionClass *extensionClass;  // the class that made the object; not owned
};

// TRUE on success (and when already initialized). A name beginning with "anonymous_" gets "_"
// and the object's address appended; baseName, when given, must name an object reachable by
// QAVXMLObject_lookup from parent (from the object itself without a parent).
int QAVXMLObject_initialize(QAVXMLObject *object, QAVXMLExtensionClass *extensionClass, QAVXMLObject *parent,
                            const char *name, const char *baseName);
// Deletes every child through its class, unlinks the object from its parent and frees the names.
void QAVXMLObject_finalize(QAVXMLObject *object);

// FALSE when the parent already has a child of the child's name, or memory runs out.
int QAVXMLObject_addChild(QAVXMLObject *parent, QAVXMLObject *child);

// Resolves a name of the form a::b::c (or ::a::b from the root), climbing to the parents when
// searchParents is TRUE and nothing is found below; NULL when nothing matches.
QAVXMLObject *QAVXMLObject_lookupFrom(QAVXMLObject *object, const char *qualifiedName, int searchParents);
QAVXMLObject *QAVXMLObject_lookup(QAVXMLObject *object, const char *qualifiedName);
// The child of that exact name, or NULL.
QAVXMLObject *QAVXMLObject_findChild(const QAVXMLObject *object, const char *name);

const char *QAVXMLObject_getTagName(const QAVXMLObject *object);
QAVXMLObject *QAVXMLObject_getFirstChild(const QAVXMLObject *object);
// The next child of the same parent in document order, or NULL.
QAVXMLObject *QAVXMLObject_getNextSibling(const QAVXMLObject *object);
int32_t QAVXMLObject_getChildCount(const QAVXMLObject *object);

// Orders objects by name, byte by byte.
int32_t QAVXMLObject_compareName(const void *left, const void *right);

// The node allocator that every ordered set of the XML layer shares (made on first use, safe
// for sets used by different threads); NULL when it cannot be made.
REDASkiplistDescription *QAVXMLObject_getSkiplistDescription(void);
