#pragma once
// What a program tells the reader about one tag: how to make, continue and delete the objects
// of that tag's elements. A class is owned by whoever created it; registering it with a reader
// does not hand it over.

#include <cstdint>

struct QAVXMLObject;
struct QAVXMLContext;
struct QAVXMLExtensionClass;

// For the elements without a class of their own whose nearest enclosing object is of this
// class; the result is ignored.
typedef void (*QAVXMLExtensionClass_OnStartTagFunction)(QAVXMLObject *object, const char *tagName,
                                                        const char **attributes, QAVXMLContext *context);
// For the end of such elements and of the object's own element; text is trimmed and expanded.
typedef void (*QAVXMLExtensionClass_OnEndTagFunction)(QAVXMLObject *object, const char *tagName,
                                                      const char *text, QAVXMLContext *context);
// Makes the object of an element of this tag (a record that begins with a QAVXMLObject
// initialized through QAVXMLObject_initialize); NULL fails the parse.
typedef QAVXMLObject *(*QAVXMLExtensionClass_NewFunction)(QAVXMLExtensionClass *extensionClass,
                                                          QAVXMLObject *parent, const char **attributes,
                                                          QAVXMLContext *context);
// Finalizes and frees an object of this class.
typedef void (*QAVXMLExtensionClass_DeleteFunction)(QAVXMLObject *object);

struct QAVXMLExtensionClass {
    uint32_t initialized;  // QAVXMLExtensionClass_INITIALIZED once initialized
    char *tagName;         // owned copy
    void *userData;        // for the class's callbacks
    int mergeSameName;     // a named element continues an existing child of that name
    int canBeRoot;         // the element may be a document's root element
    QAVXMLExtensionClass_OnStartTagFunction onStartTag;
    QAVXMLExtensionClass_OnEndTagFunction onEndTag;
    QAVXMLExtensionClass_NewFunction newObject;        // the class's "new"
    QAVXMLExtensionClass_DeleteFunction deleteObject;  // the class's "delete"
};

constexpr uint32_t QAVXMLExtensionClass_INITIALIZED = 0x584d4c43;  // "XMLC"

// NULL when memory runs out or a required argument is missing (tag, new, delete).
QAVXMLExtensionClass *QAVXMLExtensionClass_new(const char *tagName, void *userData, int mergeSameName,
                                               int canBeRoot,
                                               QAVXMLExtensionClass_OnStartTagFunction onStartTag,
                                               QAVXMLExtensionClass_OnEndTagFunction onEndTag,
                                               QAVXMLExtensionClass_NewFunction newObject,
                                               QAVXMLExtensionClass_DeleteFunction deleteObject);
// TRUE when extensionClass now holds the values; FALSE (nothing allocated) otherwise.
int QAVXMLExtensionClass_initialize(QAVXMLExtensionClass *extensionClass, const char *tagName, void *userData,
                                    int mergeSameName, int canBeRoot,
                                    QAVXMLExtensionClass_OnStartTagFunction onStartTag,
                                    QAVXMLExtensionClass_OnEndTagFunction onEndTag,
                                    QAVXMLExtensionClass_NewFunction newObject,
                                    QAVXMLExtensionClass_DeleteFunction deleteObject);
void QAVXMLExtensionClass_finalize(QAVXMLExtensionClass *extensionClass);
// NULL is ignored.
void QAVXMLExtensionClass_delete(QAVXMLExtensionClass *extensionClass);
// Orders classes by tag name, byte by byte.
int32_t QAVXMLExtensionClass_compare(const void *left, const void *right);
