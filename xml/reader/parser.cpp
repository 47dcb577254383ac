// The reader's parse drivers and expat's element handlers.
//
// A parse runs through: begin (reset the context, remember the caller's root and DTD pieces),
// create and configure an expat parser, feed the document, end (free expat; on success hand
// back the root, on failure delete what the failed document built and was not the caller's).
// Once errorFlag is raised every further element and text event is ignored, so a callback's
// failure stops the tree from growing while expat finishes the block.
//
// Expat's protection against entity amplification starts only past what a document and its DTD
// file may hold together (each is bounded by QAVXMLHelper_FILE_MAX_SIZE), so a file within the
// bound is never refused as an attack; expansion past that is refused as before. Nothing of a
// document reaches the standard output; the reader reports through the platform log only, and a
// fault of a document on one line that says where (file and line) and why.

#include "xml/reader/parser.h"

#include <climits>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/log/common_messages.h"
#include "platform/osapi/environment.h"
#include "platform/osapi/heap.h"
#include "xml/reader/helper.h"
#include "xml/reader/xml_log.h"

#ifndef XML_DTD
// The system's expat is built with DTD support (the reader needs it for its DTDs); its header
// declares the guard's settings only when the including program defines XML_DTD too.
extern "C" XML_Bool XML_SetBillionLaughsAttackProtectionActivationThreshold(XML_Parser parser,
                                                                            unsigned long long bytes);
#endif

// The parse the calling thread runs (the innermost, for an include), for the fault reporter.
static thread_local QAVXMLParser *QAVXMLParser_t_current = nullptr;

void QAVXMLParser_reportFault(QAVLogModuleMask *mask, uint32_t submoduleBit, const char *methodName,
                              const char *format, ...) {
    QAVXMLParser *parser = QAVXMLParser_t_current;
    if (parser != nullptr) {
        parser->context.errorFlag = 1;
        if (parser->errorTold) {
            return;  // one line per fault: what follows from it is not another
        }
        parser->errorTold = 1;
    }
    if (!QAVLog_isEnabled(*mask, submoduleBit, QAVLog_LEVEL_ERROR)) {
        return;
    }
    char reason[1024];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(reason, sizeof(reason), format, arguments);
    va_end(arguments);
    // The line is cut to what a log line holds here, with "..." to show it, rather than by the log
    // with a line of its own saying so.
    const size_t place =
        strlen(methodName) +
        (parser != nullptr && parser->fileName != nullptr ? strlen(parser->fileName) + 48 : 40);
    const size_t room = place + 64 < 1023 ? 1023 - place : 64;
    if (strlen(reason) > room) {
        memcpy(reason + room - 3, "...", 4);
    }
    if (parser == nullptr) {
        QAVLog_printMessage(methodName, &QAVXML_LOG_PARSE_ERROR_ds, 0, reason);
    } else if (parser->fileName != nullptr) {
        QAVLog_printMessage(methodName, &QAVXML_LOG_PARSE_ERROR_IN_FILE_AT_LINE_sds, parser->fileName,
                            QAVXMLContext_getCurrentLineNumber(&parser->context), reason);
    } else {
        QAVLog_printMessage(methodName, &QAVXML_LOG_PARSE_ERROR_ds,
                            QAVXMLContext_getCurrentLineNumber(&parser->context), reason);
    }
}

void QAVXMLParser_markFaultTold(void) {
    if (QAVXMLParser_t_current != nullptr) {
        QAVXMLParser_t_current->context.errorFlag = 1;
        QAVXMLParser_t_current->errorTold = 1;
    }
}

bool QAVXMLParser_isFaultTold(void) {
    return QAVXMLParser_t_current != nullptr && QAVXMLParser_t_current->errorTold;
}

int QAVXMLContext_getCurrentLineNumber(const QAVXMLContext *context) {
    if (context == nullptr || context->parser == nullptr) {
        return 0;
    }
    return (int)XML_GetCurrentLineNumber(context->parser);
}

// ---------------------------------------------------------------------------------------------
// Creation and classes

int QAVXMLParser_initialize(QAVXMLParser *parser) {
    const char *const METHOD_NAME = "QAVXMLParser_initialize";
    if (parser == nullptr) {
        QAVXMLLog_error(METHOD_NAME, &QAVLOG_PRECONDITION_FAILURE);
        return 0;
    }
    if (parser->initialized == QAVXMLParser_INITIALIZED) {
        return 1;
    }
    memset(parser, 0, sizeof(*parser));
    REDASkiplistDescription *description = QAVXMLObject_getSkiplistDescription();
    if (description == nullptr || !REDASkiplist_init(&parser->extensionClasses, description,
                                                     QAVXMLExtensionClass_compare, nullptr, 0, 0)) {
        QAVXMLLog_error(METHOD_NAME, &QAVLOG_CREATION_FAILURE_s, "skiplist");
        return 0;
    }
    if (!QAVXMLDtdParser_initialize(&parser->dtdParser)) {
        QAVXMLLog_error(METHOD_NAME, &QAVLOG_INITIALIZATION_FAILURE_s, "DTD parser");
        REDASkiplist_finalize(&parser->extensionClasses);
        return 0;
    }
    if (QAVOsapiHeap_allocateString(&parser->text, QAVXMLParser_TEXT_BUFFER_SIZE) == nullptr ||
        QAVOsapiHeap_allocateArray(&parser->dtdElementStack, QAVXMLParser_DTD_STACK_DEPTH,
                                   QAVXMLDtdElement *) == nullptr) {
        QAVXMLLog_error(METHOD_NAME, &QAVOSAPI_HEAP_ARRAY_FAILURE_dd, QAVXMLParser_DTD_STACK_DEPTH,
                        (int)sizeof(QAVXMLDtdElement *));
        QAVOsapiHeap_freeString(parser->text);
        QAVXMLDtdParser_finalize(&parser->dtdParser);
        REDASkiplist_finalize(&parser->extensionClasses);
        memset(parser, 0, sizeof(*parser));
        return 0;
    }
    REDAInlineList_init(&parser->objectStack);
    parser->initialized = QAVXMLParser_INITIALIZED;
    return 1;
}

void QAVXMLParser_finalize(QAVXMLParser *parser) {
    if (parser == nullptr || parser->initialized != QAVXMLParser_INITIALIZED) {
        return;
    }
    REDASkiplist_finalize(&parser->extensionClasses);
    QAVXMLDtdParser_finalize(&parser->dtdParser);
    QAVOsapiHeap_freeString(parser->text);
    QAVOsapiHeap_freeArray(parser->dtdElementStack);
    QAVOsapiHeap_freeString(parser->lastVersion);
    QAVOsapiHeap_freeString(parser->documentFolder);
    QAVOsapiHeap_freeString(parser->doctypeSystemId);
    memset(parser, 0, sizeof(*parser));
}

QAVXMLParser *QAVXMLParser_new(void) {
    QAVXMLParser *parser = nullptr;
    if (QAVOsapiHeap_allocateStructure(&parser, QAVXMLParser) == nullptr) {
        QAVXMLLog_error("QAVXMLParser_new", &QAVOSAPI_HEAP_STRUCTURE_FAILURE_d, (int)sizeof(QAVXMLParser));
        return nullptr;
    }
    if (!QAVXMLParser_initialize(parser)) {
        QAVXMLLog_error("QAVXMLParser_new", &QAVLOG_INITIALIZATION_FAILURE_s, "parser");
        QAVOsapiHeap_freeStructure(parser);
        return nullptr;
    }
    return parser;
}

void QAVXMLParser_delete(QAVXMLParser *parser) {
    if (parser != nullptr) {
        QAVXMLParser_finalize(parser);
        QAVOsapiHeap_freeStructure(parser);
    }
}

int QAVXMLParser_registerExtensionClass(QAVXMLParser *parser, QAVXMLExtensionClass *extensionClass) {
    const char *const METHOD_NAME = "QAVXMLParser_registerExtensionClass";
    if (parser == nullptr || extensionClass == nullptr || extensionClass->tagName == nullptr) {
        QAVXMLLog_error(METHOD_NAME, &QAVLOG_PRECONDITION_FAILURE);
        return 0;
    }
    int existed = 0;
    REDASkiplistNode *node =
        REDASkiplist_assertNodeEA(&parser->extensionClasses, &existed, extensionClass, 0, 0);
    if (node == nullptr) {
        QAVXMLLog_error(METHOD_NAME, &QAVLOG_ADD_FAILURE_s, "extension class");
        return 0;
    }
    if (existed) {
        QAVXMLLog_warning(METHOD_NAME, &QAVXML_LOG_CLASS_EXISTS_s, extensionClass->tagName);
    }
    return 1;
}

static QAVXMLExtensionClass *QAVXMLParser_findClass(const QAVXMLParser *parser, const char *tagName) {
    QAVXMLExtensionClass key = {};
    key.tagName = const_cast<char *>(tagName);
    REDASkiplistNode *node = REDASkiplist_findNodeEA(&parser->extensionClasses, &key);
    return node != nullptr ? static_cast<QAVXMLExtensionClass *>(node->userData) : nullptr;
}

QAVXMLExtensionClass *QAVXMLParser_unregisterExtensionClass(QAVXMLParser *parser, const char *tagName) {
    if (parser == nullptr || tagName == nullptr) {
        return nullptr;
    }
    QAVXMLExtensionClass key = {};
    key.tagName = const_cast<char *>(tagName);
    REDASkiplistNode *node = REDASkiplist_removeNodeEA(&parser->extensionClasses, &key);
    if (node == nullptr) {
        return nullptr;
    }
    QAVXMLExtensionClass *extensionClass = static_cast<QAVXMLExtensionClass *>(node->userData);
    REDASkiplist_deleteNode(&parser->extensionClasses, node);
    return extensionClass;
}

void QAVXMLParser_freeDOM(QAVXMLParser *parser, QAVXMLObject *object) {
    if (object == nullptr) {
        return;
    }
    if (parser != nullptr && parser->root == object) {
        parser->root = nullptr;
    }
    object->extensionClass->deleteObject(object);
}

const char *QAVXMLParser_getLastXmlVersion(const QAVXMLParser *parser) {
    return parser != nullptr ? parser->lastVersion : nullptr;
}

// ---------------------------------------------------------------------------------------------
// The open-object stack

static QAVXMLObject *QAVXMLParser_objectOfStackNode(REDAInlineListNode *node) {
    if (node == nullptr) {
        return nullptr;
    }
    return reinterpret_cast<QAVXMLObject *>(reinterpret_cast<char *>(node) -
                                            offsetof(QAVXMLObject, stackNode));
}

static QAVXMLObject *QAVXMLParser_innermostObject(const QAVXMLParser *parser) {
    return QAVXMLParser_objectOfStackNode(REDAInlineList_getLast(&parser->objectStack));
}

static void QAVXMLParser_pushObject(QAVXMLParser *parser, QAVXMLObject *object) {
    REDAInlineList_addNodeToBack(&parser->objectStack, &object->stackNode);
}

static QAVXMLObject *QAVXMLParser_popObject(QAVXMLParser *parser) {
    QAVXMLObject *object = QAVXMLParser_innermostObject(parser);
    if (object != nullptr) {
        REDAInlineList_removeNode(&parser->objectStack, &object->stackNode);
    }
    return object;
}

// ---------------------------------------------------------------------------------------------
// Element events

static void QAVXMLParser_fail(QAVXMLParser *, const char *methodName, const char *reason) {
    QAVXMLLog_fault(methodName, "%s", reason);
}

// Keeps the root element's version attribute; FALSE when memory runs out.
static int QAVXMLParser_keepVersion(QAVXMLParser *parser, const char **attributes) {
    const char *version = QAVXMLHelper_getAttributeValue(attributes, "version");
    if (version == nullptr) {
        return 1;
    }
    QAVOsapiHeap_freeString(parser->lastVersion);
    parser->lastVersion = QAVXMLHelper_copyString("QAVXMLParser_onStartTag", version);
    if (parser->lastVersion == nullptr) {
        parser->context.errorFlag = 1;
        return 0;
    }
    return 1;
}

// Calls the class's new with the attributes and a generated name appended, for an element
// without a name of its own.
static QAVXMLObject *QAVXMLParser_newAnonymousObject(QAVXMLParser *parser,
                                                     QAVXMLExtensionClass *extensionClass,
                                                     QAVXMLObject *parent, const char **attributes) {
    const char *const METHOD_NAME = "QAVXMLParser_onStartTag";
    char name[64];
    // Wraps rather than overflows in a reader that outlives two thousand million unnamed elements.
    parser->anonymousCount = (int32_t)((uint32_t)parser->anonymousCount + 1u);
    snprintf(name, sizeof(name), "anonymous_%p_%d", (void *)parser, (int)parser->anonymousCount);
    int32_t pairs = QAVXMLHelper_getAttributeCount(attributes);
    const char **withName = nullptr;
    if (QAVOsapiHeap_allocateArray(&withName, 2 * (pairs + 1) + 1, const char *) == nullptr) {
        QAVXMLLog_error(METHOD_NAME, &QAVOSAPI_HEAP_ARRAY_FAILURE_dd, (int)(pairs + 1), 4);
        parser->context.errorFlag = 1;
        return nullptr;
    }
    for (int32_t i = 0; i < 2 * pairs; ++i) {
        withName[i] = attributes[i];
    }
    withName[2 * pairs] = "name";
    withName[2 * pairs + 1] = name;
    withName[2 * pairs + 2] = nullptr;
    QAVXMLObject *object = extensionClass->newObject(extensionClass, parent, withName, &parser->context);
    QAVOsapiHeap_freeArray(withName);
    return object;
}

// Creates (or continues) the object of an element whose tag has a class.
static void QAVXMLParser_openObject(QAVXMLParser *parser, QAVXMLExtensionClass *extensionClass,
                                    const char *tagName, const char **attributes) {
    const char *const METHOD_NAME = "QAVXMLParser_onStartTag";
    QAVXMLObject *parent = QAVXMLParser_innermostObject(parser);
    if (parent == nullptr && parser->root != nullptr) {
        parser->root->reused = 1;
        QAVXMLParser_pushObject(parser, parser->root);
        return;
    }
    const char *name = QAVXMLHelper_getAttributeValue(attributes, "name");
    if (name != nullptr && parent != nullptr && extensionClass->mergeSameName) {
        QAVXMLObject *existing = QAVXMLObject_findChild(parent, name);
        if (existing != nullptr) {
            existing->reused = 1;
            QAVXMLParser_pushObject(parser, existing);
            return;
        }
    }
    QAVXMLObject *object =
        name == nullptr ? QAVXMLParser_newAnonymousObject(parser, extensionClass, parent, attributes)
                        : extensionClass->newObject(extensionClass, parent, attributes, &parser->context);
    if (parser->context.errorFlag && object == nullptr) {
        return;
    }
    if (object == nullptr) {
        QAVXMLLog_fault(METHOD_NAME, "Error processing tag '%s'", tagName);
        return;
    }
    if (parent != nullptr && !QAVXMLObject_addChild(parent, object)) {
        QAVXMLParser_fail(parser, METHOD_NAME, "XML object could not be added to the DOM");
        // Not in the tree, so nothing else would ever delete it.
        object->extensionClass->deleteObject(object);
        return;
    }
    QAVXMLParser_pushObject(parser, object);
}

static void XMLCALL QAVXMLParser_onStartTag(void *userData, const XML_Char *tagName,
                                            const XML_Char **attributes) {
    QAVXMLParser *parser = static_cast<QAVXMLParser *>(userData);
    if (parser->context.errorFlag) {
        return;
    }
    if (parser->validating && !QAVXMLParser_checkStartTag(parser, tagName, attributes)) {
        return;
    }
    ++parser->context.depth;
    parser->textLength = 0;
    parser->blanksDropped = 0;
    if (parser->context.depth == 1 && !QAVXMLParser_keepVersion(parser, attributes)) {
        return;
    }
    QAVXMLExtensionClass *extensionClass = QAVXMLParser_findClass(parser, tagName);
    if (extensionClass == nullptr) {
        QAVXMLObject *innermost = QAVXMLParser_innermostObject(parser);
        if (innermost != nullptr && innermost->extensionClass->onStartTag != nullptr) {
            innermost->extensionClass->onStartTag(innermost, tagName, attributes, &parser->context);
        }
        return;
    }
    if (parser->context.depth == 1 && !extensionClass->canBeRoot) {
        QAVXMLParser_fail(parser, "QAVXMLParser_onStartTag", "Unexpected root tag");
        return;
    }
    QAVXMLParser_openObject(parser, extensionClass, tagName, attributes);
}

static bool QAVXMLParser_isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

static void QAVXMLParser_failTextTooLong(QAVXMLParser *) {
    QAVXMLLog_fault("QAVXMLParser_onCharacterData",
                    "the text of an element holds more than %d characters (blanks around it aside)",
                    QAVXMLParser_TEXT_LIMIT - 1);
}

static void XMLCALL QAVXMLParser_onCharacterData(void *userData, const XML_Char *data, int length) {
    QAVXMLParser *parser = static_cast<QAVXMLParser *>(userData);
    if (parser->context.errorFlag || length <= 0) {
        return;
    }
    // Blanks that open a text are trimmed anyway: they take no room, so any layout between two
    // tags is read.
    if (parser->textLength == 0) {
        while (length > 0 && QAVXMLParser_isBlank(*data)) {
            ++data;
            --length;
        }
        if (length == 0) {
            return;
        }
    }
    // Blanks past the limit are held back: trimmed at the element's end, they fit. What comes
    // before the last other character must fit.
    int used = length;
    while (used > 0 && QAVXMLParser_isBlank(data[used - 1])) {
        --used;
    }
    if ((parser->blanksDropped && used > 0) ||
        (int64_t)parser->textLength + used >= QAVXMLParser_TEXT_LIMIT) {
        QAVXMLParser_failTextTooLong(parser);
        return;
    }
    if (parser->blanksDropped) {
        return;
    }
    if ((int64_t)parser->textLength + length >= QAVXMLParser_TEXT_LIMIT) {
        parser->blanksDropped = 1;
        length = used;
    }
    memcpy(parser->text + parser->textLength, data, (size_t)length);
    parser->textLength += length;
}

// Expands the $(NAME) references of the element's text. A failure is one line that says where
// (file and line) and why, naming the variable; the drivers then add nothing.
static bool QAVXMLParser_expandText(QAVXMLParser *parser, const char *methodName) {
    char why[QAVXMLHelper_EXPANSION_REASON_SIZE] = "";
    if (QAVXMLHelper_expandEnvironmentVariablesExplained(parser->text, why, sizeof(why)) != nullptr) {
        return true;
    }
    (void)parser;
    QAVXMLLog_fault(methodName, "%s", why);
    return false;
}

static void XMLCALL QAVXMLParser_onEndTag(void *userData, const XML_Char *tagName) {
    const char *const METHOD_NAME = "QAVXMLParser_onEndTag";
    QAVXMLParser *parser = static_cast<QAVXMLParser *>(userData);
    if (parser->context.errorFlag) {
        return;
    }
    parser->text[parser->textLength] = '\0';
    parser->textLength = 0;
    parser->blanksDropped = 0;
    QAVXMLHelper_trimString(parser->text);
    if (parser->text[0] != '\0' && strstr(parser->text, "$(") != nullptr) {
        parser->readEnvironment = 1;
        if (!QAVXMLParser_expandText(parser, METHOD_NAME)) {
            return;
        }
    }
    if (parser->validating && !QAVXMLParser_checkEndTag(parser, tagName, parser->text)) {
        return;
    }
    QAVXMLObject *innermost = QAVXMLParser_innermostObject(parser);
    if (innermost != nullptr) {
        // Every element whose tag has a class opened (or continued) an object at its start, also
        // one that continued an object of another tag (a <types> continuing a <type_library>
        // of its name), so the class, not the innermost object's tag, says when to pop.
        if (QAVXMLParser_findClass(parser, tagName) == nullptr && parser->context.depth != 1) {
            if (innermost->extensionClass->onEndTag != nullptr) {
                innermost->extensionClass->onEndTag(innermost, tagName, parser->text, &parser->context);
            }
        } else {
            QAVXMLParser_popObject(parser);
            if (REDAInlineList_getSize(&parser->objectStack) == 0) {
                parser->root = innermost;
            }
            if (innermost->extensionClass->onEndTag != nullptr) {
                innermost->extensionClass->onEndTag(innermost, tagName, parser->text, &parser->context);
            }
        }
    }
    --parser->context.depth;
}

static void XMLCALL QAVXMLParser_onStartDoctype(void *userData, const XML_Char *, const XML_Char *systemId,
                                                const XML_Char *, int) {
    QAVXMLParser *parser = static_cast<QAVXMLParser *>(userData);
    QAVOsapiHeap_freeString(parser->doctypeSystemId);
    parser->doctypeSystemId = nullptr;
    if (systemId != nullptr) {
        parser->doctypeSystemId = QAVXMLHelper_copyString("QAVXMLParser_onStartDoctype", systemId);
        if (parser->doctypeSystemId == nullptr) {
            parser->context.errorFlag = 1;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Parse drivers

static void QAVXMLParser_beginParse(QAVXMLParser *parser, const char **dtdStrings, int dtdStringCount,
                                    QAVXMLObject *root) {
    QAVOsapiHeap_freeString(parser->lastVersion);
    QAVOsapiHeap_freeString(parser->doctypeSystemId);
    parser->lastVersion = nullptr;
    parser->doctypeSystemId = nullptr;
    parser->root = root;
    parser->context = QAVXMLContext{nullptr, 0, 0, QAVXMLContext_STATUS_RUNNING};
    parser->dtdStrings = dtdStrings;
    parser->dtdStringCount = dtdStringCount;
    parser->validating = 0;
    parser->dtd = nullptr;
    parser->dtdEntityTaken = 0;
    parser->textLength = 0;
    parser->fileName = nullptr;
    parser->errorTold = 0;
    parser->feedCount = 0;
    parser->blanksDropped = 0;
    parser->readEnvironment = 0;
    parser->outerParse = QAVXMLParser_t_current;
    QAVXMLParser_t_current = parser;
}

// An expat parser set up for the reader; NULL (logged) when it cannot be made.
static XML_Parser QAVXMLParser_createExpat(QAVXMLParser *parser, const char *methodName) {
    XML_Parser expat = XML_ParserCreate(nullptr);
    if (expat == nullptr) {
        QAVXMLLog_error(methodName, &QAVLOG_CREATION_FAILURE_s, "XML parser");
        return nullptr;
    }
    // A foreign DTD makes expat call the external-entity handler for every document, with or
    // without a document type declaration: that is where the caller's DTD comes in.
    if (!XML_SetParamEntityParsing(expat, XML_PARAM_ENTITY_PARSING_ALWAYS)) {
        QAVXMLLog_error(methodName, &QAVLOG_ANY_FAILURE_s, "initialize parser");
        parser->context.errorFlag = 1;
    }
    if (XML_UseForeignDTD(expat, XML_TRUE) != XML_ERROR_NONE) {
        QAVXMLLog_error(methodName, &QAVLOG_ANY_FAILURE_s, "initialize parser");
        parser->context.errorFlag = 1;
    }
    // Expat counts a DTD file as amplification of the document that names it; its guard starts
    // only past what both files may hold, so a file within the bound is read.
    if (!XML_SetBillionLaughsAttackProtectionActivationThreshold(expat,
                                                                 QAVXMLParser_AMPLIFICATION_THRESHOLD)) {
        QAVXMLLog_error(methodName, &QAVLOG_ANY_FAILURE_s, "initialize parser");
        parser->context.errorFlag = 1;
    }
    XML_SetExternalEntityRefHandler(expat, QAVXMLParser_onExternalEntityRef);
    XML_SetUserData(expat, parser);
    XML_SetElementHandler(expat, QAVXMLParser_onStartTag, QAVXMLParser_onEndTag);
    XML_SetCharacterDataHandler(expat, QAVXMLParser_onCharacterData);
    XML_SetStartDoctypeDeclHandler(expat, QAVXMLParser_onStartDoctype);
    parser->context.parser = expat;
    return expat;
}

// Deletes what a failed document built that is not the caller's: the outermost object still
// open (unless it continues an existing object) and a root this parse made.
static void QAVXMLParser_discardFailedDocument(QAVXMLParser *parser, QAVXMLObject *givenRoot,
                                               const char *methodName) {
    QAVXMLObject *outermost = nullptr;
    while (REDAInlineList_getSize(&parser->objectStack) > 0) {
        QAVXMLObject *object = QAVXMLParser_popObject(parser);
        if (object == nullptr) {
            QAVXMLLog_error(methodName, &QAVXML_LOG_GETLAST_NULL_s, methodName);
            break;
        }
        outermost = object;
    }
    QAVXMLObject *deleted = nullptr;
    if (outermost != nullptr && !outermost->reused) {
        deleted = outermost;
        outermost->extensionClass->deleteObject(outermost);
    }
    if (parser->root != nullptr && parser->root != givenRoot && parser->root != deleted) {
        parser->root->extensionClass->deleteObject(parser->root);
    }
    parser->root = givenRoot;
}

static QAVXMLObject *QAVXMLParser_endParse(QAVXMLParser *parser, XML_Parser expat, int succeeded,
                                           QAVXMLObject *givenRoot, const char *methodName) {
    if (QAVXMLParser_t_current == parser) {
        QAVXMLParser_t_current = parser->outerParse;
    }
    parser->outerParse = nullptr;
    if (expat != nullptr) {
        XML_ParserFree(expat);
    }
    parser->context.parser = nullptr;
    parser->dtdStrings = nullptr;
    parser->dtdStringCount = 0;
    QAVOsapiHeap_freeString(parser->documentFolder);
    QAVOsapiHeap_freeString(parser->doctypeSystemId);
    parser->documentFolder = nullptr;
    parser->doctypeSystemId = nullptr;
    if (!succeeded) {
        QAVXMLParser_discardFailedDocument(parser, givenRoot, methodName);
        return nullptr;
    }
    parser->context.status = QAVXMLContext_STATUS_OK;
    return parser->root;
}

// Expat's reason, unless the fault that stopped expat was told already.
static void QAVXMLParser_logExpatError(XML_Parser expat, const char *methodName) {
    QAVXMLLog_fault(methodName, "%s", XML_ErrorString(XML_GetErrorCode(expat)));
}

// The folder that holds fileName, resolved ("/a/b" for "/a/b/doc.xml"); NULL when the file
// cannot be resolved (it then cannot be opened either).
static char *QAVXMLParser_folderOf(const char *fileName) {
    char resolved[PATH_MAX];
    if (realpath(fileName, resolved) == nullptr) {
        return nullptr;
    }
    char *slash = strrchr(resolved, '/');
    if (slash == nullptr) {
        return nullptr;
    }
    *(slash == resolved ? slash + 1 : slash) = '\0';
    return QAVXMLHelper_copyString("QAVXMLParser_parseFromFile", resolved);
}

// Trims blanks and tabs around fileName into trimmed; FALSE when the rest is too long.
static int QAVXMLParser_trimFileName(const char *fileName,
                                     char (&trimmed)[QAVXMLParser_FILE_NAME_MAX_LENGTH + 1]) {
    while (*fileName == ' ' || *fileName == '\t') {
        ++fileName;
    }
    size_t length = strlen(fileName);
    while (length > 0 && (fileName[length - 1] == ' ' || fileName[length - 1] == '\t')) {
        --length;
    }
    if (length > (size_t)QAVXMLParser_FILE_NAME_MAX_LENGTH) {
        return 0;
    }
    memcpy(trimmed, fileName, length);
    trimmed[length] = '\0';
    return 1;
}

// Reads the open file whole, bounded, for one call of expat; NULL (logged) when it cannot.
static char *QAVXMLParser_readFile(FILE *file, const char *fileName, int64_t *size) {
    const char *const METHOD_NAME = "QAVXMLParser_parseFromFile";
    char *content = nullptr;
    switch (QAVXMLHelper_readFile(file, &content, size)) {
        case QAVXMLHelper_FILE_READ:
            return content;
        case QAVXMLHelper_FILE_TOO_LARGE:
            QAVXMLLog_error(METHOD_NAME, &QAVXML_LOG_FILE_TOO_LARGE_sll, fileName, (long long)*size,
                            (long long)QAVXMLHelper_FILE_MAX_SIZE);
            break;
        case QAVXMLHelper_FILE_NO_MEMORY:
            QAVXMLLog_error(METHOD_NAME, &QAVXML_LOG_FILE_REFUSED_ss, fileName,
                            "needs more memory than is free");
            break;
        case QAVXMLHelper_FILE_UNREADABLE:
            QAVXMLLog_error(METHOD_NAME, &QAVXML_LOG_FILE_REFUSED_ss, fileName, "cannot be read");
            break;
    }
    QAVXMLParser_markFaultTold();
    return nullptr;
}

// Hands the open file to expat in one piece; TRUE when the whole document was accepted.
static int QAVXMLParser_feedFile(QAVXMLParser *parser, XML_Parser expat, FILE *file, const char *fileName) {
    const char *const METHOD_NAME = "QAVXMLParser_parseFromFile";
    int64_t size = 0;
    char *content = QAVXMLParser_readFile(file, fileName, &size);
    if (content == nullptr) {
        return 0;
    }
    ++parser->feedCount;
    const bool accepted = XML_Parse(expat, content, (int)size, 1) != XML_STATUS_ERROR;
    QAVOsapiHeap_freeString(content);
    if (!accepted) {
        QAVXMLParser_logExpatError(expat, METHOD_NAME);
        return 0;
    }
    if (parser->context.errorFlag) {
        // A callback that failed without a line (memory): still one line with the file.
        QAVXMLLog_fault(METHOD_NAME, "the document could not be read whole");
        return 0;
    }
    return 1;
}

QAVXMLObject *QAVXMLParser_parseFromFile(QAVXMLParser *parser, const char **dtdStrings, int dtdStringCount,
                                         const char *fileName, QAVXMLObject *root) {
    const char *const METHOD_NAME = "QAVXMLParser_parseFromFile";
    if (parser == nullptr || parser->initialized != QAVXMLParser_INITIALIZED || fileName == nullptr) {
        QAVXMLLog_error(METHOD_NAME, &QAVLOG_PRECONDITION_FAILURE);
        return nullptr;
    }
    QAVXMLParser_beginParse(parser, dtdStrings, dtdStringCount, root);
    char trimmed[QAVXMLParser_FILE_NAME_MAX_LENGTH + 1];
    const char *why = "has a name longer than 515 characters";
    FILE *file = QAVXMLParser_trimFileName(fileName, trimmed)
                     ? QAVOsapi_boundedFileOpenForReading(trimmed, QAVXMLHelper_FILE_MAX_SIZE, &why)
                     : nullptr;
    if (file == nullptr) {
        QAVXMLLog_error(METHOD_NAME, &QAVXML_LOG_FILE_REFUSED_ss, fileName, why);
        parser->errorTold = 1;
        return QAVXMLParser_endParse(parser, nullptr, 0, root, METHOD_NAME);
    }
    parser->documentFolder = QAVXMLParser_folderOf(trimmed);
    parser->fileName = fileName;
    XML_Parser expat = QAVXMLParser_createExpat(parser, METHOD_NAME);
    int succeeded = 0;
    if (expat != nullptr && parser->context.errorFlag) {
        QAVXMLLog_fault(METHOD_NAME, "the reader could not be set up");
    } else if (expat != nullptr && QAVXMLParser_feedFile(parser, expat, file, fileName)) {
        succeeded = parser->root != nullptr;
        if (!succeeded) {
            QAVXMLLog_fault(METHOD_NAME, "there is no extension class to manage the root object");
        }
    }
    fclose(file);
    return QAVXMLParser_endParse(parser, expat, succeeded, root, METHOD_NAME);
}

QAVXMLObject *QAVXMLParser_parseFromString(QAVXMLParser *parser, const char **dtdStrings, int dtdStringCount,
                                           const char **pieces, int pieceCount, QAVXMLObject *root) {
    const char *const METHOD_NAME = "QAVXMLParser_parseFromString";
    if (parser == nullptr || parser->initialized != QAVXMLParser_INITIALIZED ||
        (pieces == nullptr && pieceCount > 0)) {
        QAVXMLLog_error(METHOD_NAME, &QAVLOG_PRECONDITION_FAILURE);
        return nullptr;
    }
    QAVXMLParser_beginParse(parser, dtdStrings, dtdStringCount, root);
    XML_Parser expat = QAVXMLParser_createExpat(parser, METHOD_NAME);
    if (expat == nullptr) {
        return QAVXMLParser_endParse(parser, nullptr, 0, root, METHOD_NAME);
    }
    // After the pieces one empty final piece tells expat the document is complete, so that an
    // unclosed element or a missing root is reported with its line rather than passing unseen.
    for (int i = 0; i <= pieceCount; ++i) {
        if (parser->context.errorFlag) {
            QAVXMLLog_fault(METHOD_NAME, "the document could not be read whole");
            return QAVXMLParser_endParse(parser, expat, 0, root, METHOD_NAME);
        }
        const char *piece = i < pieceCount ? pieces[i] : "";
        size_t length = piece != nullptr ? strlen(piece) : 0;
        if (length > (size_t)INT_MAX || XML_Parse(expat, piece != nullptr ? piece : "", (int)length,
                                                  i == pieceCount) == XML_STATUS_ERROR) {
            QAVXMLParser_logExpatError(expat, METHOD_NAME);
            return QAVXMLParser_endParse(parser, expat, 0, root, METHOD_NAME);
        }
        ++parser->feedCount;
    }
    if (parser->context.errorFlag) {
        QAVXMLLog_fault(METHOD_NAME, "the document could not be read whole");
        return QAVXMLParser_endParse(parser, expat, 0, root, METHOD_NAME);
    }
    if (parser->root == nullptr) {
        QAVXMLLog_fault(METHOD_NAME, "there is no extension class to manage the root object");
        return QAVXMLParser_endParse(parser, expat, 0, root, METHOD_NAME);
    }
    return QAVXMLParser_endParse(parser, expat, 1, root, METHOD_NAME);
}
