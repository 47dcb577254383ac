// The DTD reader and the checks of a document against it.
//
// A document gets exactly one DTD entity: the DTD its document type declaration names, or the
// caller's DTD text when it names none. A named DTD is only ever a file inside the document's
// own folder: an absolute name, a ".." step, a URI or a name that resolves (through links)
// outside that folder is refused with a log line, and so is a DTD named by a document parsed
// from text, which has no folder. Every other external entity (parameter entities of the
// internal subset, external general entities, references inside the DTD) is refused: expat
// then fails the document with its external-entity error.
//
// The content models are copied out of expat into blocks of our own, so that the DTD's expat
// parser can be freed as soon as the DTD is read, while the document's parser (whose DTD
// structure it shares, defaults included) is still alive.

#include "xml/reader/dtd_parser.h"

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "platform/log/common_messages.h"
#include "platform/osapi/environment.h"
#include "platform/osapi/heap.h"
#include "xml/reader/helper.h"
#include "xml/reader/parser.h"
#include "xml/reader/xml_log.h"

namespace {

// Deepest group nesting of a content model that is kept; deeper declarations fail the DTD.
constexpr int CONTENT_MODEL_MAX_DEPTH = 64;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Declarations

int32_t QAVXMLDtdElement_compare(const void *left, const void *right) {
    return (int32_t)strcmp(static_cast<const QAVXMLDtdElement *>(left)->contentModel->name,
                           static_cast<const QAVXMLDtdElement *>(right)->contentModel->name);
}

// Nodes and name bytes of a model; FALSE when it nests deeper than kept.
static bool QAVXMLDtdElement_measure(const XML_Content *model, int depth, size_t *nodes, size_t *nameBytes) {
    if (depth > CONTENT_MODEL_MAX_DEPTH) {
        return false;
    }
    *nodes += 1;
    *nameBytes += model->name != nullptr ? strlen(model->name) + 1 : 0;
    for (unsigned int i = 0; i < model->numchildren; ++i) {
        if (!QAVXMLDtdElement_measure(&model->children[i], depth + 1, nodes, nameBytes)) {
            return false;
        }
    }
    return true;
}

static void QAVXMLDtdElement_copyNode(const XML_Content *from, XML_Content *to, XML_Content *nodes,
                                      size_t *nextNode, char **nextName) {
    to->type = from->type;
    to->quant = from->quant;
    to->numchildren = from->numchildren;
    to->name = nullptr;
    if (from->name != nullptr) {
        size_t size = strlen(from->name) + 1;
        memcpy(*nextName, from->name, size);
        to->name = *nextName;
        *nextName += size;
    }
    to->children = from->numchildren > 0 ? &nodes[*nextNode] : nullptr;
    *nextNode += from->numchildren;
    for (unsigned int i = 0; i < from->numchildren; ++i) {
        QAVXMLDtdElement_copyNode(&from->children[i], &to->children[i], nodes, nextNode, nextName);
    }
}

// One block holding the model's nodes, then their names, then the element's name, which the
// top node carries.
static XML_Content *QAVXMLDtdElement_copyModel(const char *elementName, const XML_Content *model) {
    size_t nodes = 0;
    size_t nameBytes = 0;
    if (!QAVXMLDtdElement_measure(model, 0, &nodes, &nameBytes)) {
        return nullptr;
    }
    size_t elementNameSize = strlen(elementName) + 1;
    size_t size = nodes * sizeof(XML_Content) + nameBytes + elementNameSize;
    char *block = nullptr;
    if (size > (size_t)INT32_MAX || QAVOsapiHeap_allocateArray(&block, size, char) == nullptr) {
        return nullptr;
    }
    XML_Content *copy = reinterpret_cast<XML_Content *>(block);
    size_t nextNode = 1;
    char *nextName = block + nodes * sizeof(XML_Content);
    QAVXMLDtdElement_copyNode(model, copy, copy, &nextNode, &nextName);
    memcpy(nextName, elementName, elementNameSize);
    copy->name = nextName;
    return copy;
}

static void QAVXMLDtdAttribute_delete(QAVXMLDtdAttribute *attribute) {
    QAVOsapiHeap_freeString(attribute->name);
    QAVOsapiHeap_freeString(attribute->type);
    QAVOsapiHeap_freeString(attribute->defaultValue);
    QAVOsapiHeap_freeStructure(attribute);
}

static void QAVXMLDtdElement_delete(QAVXMLDtdElement *element) {
    REDAInlineListNode *node = REDAInlineList_getFirst(&element->attributes);
    while (node != nullptr) {
        REDAInlineListNode *next = REDAInlineListNode_getNext(node);
        REDAInlineList_removeNode(&element->attributes, node);
        QAVXMLDtdAttribute_delete(REDAInlineListNode_getRecord<QAVXMLDtdAttribute>(node));
        node = next;
    }
    QAVOsapiHeap_freeArray(element->contentModel);
    QAVOsapiHeap_freeStructure(element);
}

static QAVXMLDtdElement *QAVXMLDtdElement_new(const char *name, const XML_Content *model) {
    QAVXMLDtdElement *element = nullptr;
    if (QAVOsapiHeap_allocateStructure(&element, QAVXMLDtdElement) == nullptr) {
        return nullptr;
    }
    element->contentModel = QAVXMLDtdElement_copyModel(name, model);
    if (element->contentModel == nullptr) {
        QAVOsapiHeap_freeStructure(element);
        return nullptr;
    }
    element->owner = element;
    REDAInlineList_init(&element->attributes);
    return element;
}

static void QAVXMLDtdParser_clearElements(QAVXMLDtdParser *dtdParser) {
    REDASkiplistNode *node = REDASkiplist_getFirstNode(&dtdParser->elements);
    while (node != nullptr) {
        REDASkiplistNode *next = REDASkiplistNode_getNext(node);
        QAVXMLDtdElement_delete(static_cast<QAVXMLDtdElement *>(node->userData));
        node = next;
    }
    REDASkiplist_clear(&dtdParser->elements);
}

int QAVXMLDtdParser_initialize(QAVXMLDtdParser *dtdParser) {
    const char *const METHOD_NAME = "QAVXMLDtdParser_initialize";
    memset(dtdParser, 0, sizeof(*dtdParser));
    REDASkiplistDescription *description = QAVXMLObject_getSkiplistDescription();
    if (description == nullptr) {
        QAVXMLLog_error(METHOD_NAME, &QAVLOG_CREATION_FAILURE_s, "skip list description");
        return 0;
    }
    if (!REDASkiplist_init(&dtdParser->elements, description, QAVXMLDtdElement_compare, nullptr, 0, 0)) {
        QAVXMLLog_error(METHOD_NAME, &QAVLOG_INITIALIZATION_FAILURE_s, "element list");
        return 0;
    }
    dtdParser->initialized = QAVXMLDtdParser_INITIALIZED;
    return 1;
}

void QAVXMLDtdParser_finalize(QAVXMLDtdParser *dtdParser) {
    if (dtdParser == nullptr || dtdParser->initialized != QAVXMLDtdParser_INITIALIZED) {
        return;
    }
    QAVXMLDtdParser_clearElements(dtdParser);
    REDASkiplist_finalize(&dtdParser->elements);
    memset(dtdParser, 0, sizeof(*dtdParser));
}

QAVXMLDtdElement *QAVXMLDtdParser_findElement(const QAVXMLDtdParser *dtdParser, const char *tagName) {
    XML_Content keyModel = {};
    keyModel.name = const_cast<XML_Char *>(tagName);
    QAVXMLDtdElement key = {};
    key.contentModel = &keyModel;
    REDASkiplistNode *node = REDASkiplist_findNodeEA(&dtdParser->elements, &key);
    return node != nullptr ? static_cast<QAVXMLDtdElement *>(node->userData) : nullptr;
}

QAVXMLDtdAttribute *QAVXMLDtdElement_findAttribute(const QAVXMLDtdElement *element, const char *name) {
    for (REDAInlineListNode *node = REDAInlineList_getFirst(&element->attributes); node != nullptr;
         node = REDAInlineListNode_getNext(node)) {
        QAVXMLDtdAttribute *attribute = REDAInlineListNode_getRecord<QAVXMLDtdAttribute>(node);
        if (strcmp(attribute->name, name) == 0) {
            return attribute;
        }
    }
    return nullptr;
}

static const XML_Content *QAVXMLDtdElement_findInModel(const XML_Content *model, const char *tagName) {
    for (unsigned int i = 0; i < model->numchildren; ++i) {
        const XML_Content *child = &model->children[i];
        if (child->name != nullptr) {
            if (strcmp(child->name, tagName) == 0) {
                return child;
            }
        } else if (const XML_Content *found = QAVXMLDtdElement_findInModel(child, tagName)) {
            return found;
        }
    }
    return nullptr;
}

const XML_Content *QAVXMLDtdElement_admitsChild(const QAVXMLDtdElement *element, const char *tagName) {
    // The top node's name is the element's own; only its descendants name children.
    return QAVXMLDtdElement_findInModel(element->contentModel, tagName);
}

int QAVXMLDtdElement_admitsText(const QAVXMLDtdElement *element) {
    XML_Content_Type type = element->contentModel->type;
    return type == XML_CTYPE_ANY || type == XML_CTYPE_MIXED;
}

// ---------------------------------------------------------------------------------------------
// Reading a DTD

// A fault of the DTD on one line with the DTD's own file and line; the document's parse then
// adds none.
static void QAVXMLDtdParser_fault(QAVXMLDtdParser *dtdParser, const char *methodName, const char *reason) {
    if (dtdParser->faultTold) {
        return;
    }
    dtdParser->faultTold = 1;
    const int line =
        dtdParser->subParser != nullptr ? (int)XML_GetCurrentLineNumber(dtdParser->subParser) : 0;
    if (dtdParser->fileName != nullptr) {
        QAVXMLLog_error(methodName, &QAVXML_LOG_DTD_FILE_ERROR_sds, dtdParser->fileName, line, reason);
    } else {
        QAVXMLLog_error(methodName, &QAVXML_LOG_DTD_PARSE_ERROR_ds, line, reason);
    }
    QAVXMLParser_markFaultTold();
}

static void XMLCALL QAVXMLDtdParser_onElementDecl(void *userData, const XML_Char *name, XML_Content *model) {
    const char *const METHOD_NAME = "QAVXMLDtdParser_onElementDecl";
    QAVXMLDtdParser *dtdParser = static_cast<QAVXMLDtdParser *>(userData);
    QAVXMLDtdElement *element = nullptr;
    if (name == nullptr || model == nullptr) {
        QAVXMLLog_error(METHOD_NAME, &QAVLOG_PRECONDITION_FAILURE);
    } else if (QAVXMLDtdParser_findElement(dtdParser, name) != nullptr) {
        char reason[320];
        snprintf(reason, sizeof(reason), "element declared twice: '%.256s'", name);
        QAVXMLDtdParser_fault(dtdParser, METHOD_NAME, reason);
    } else if ((element = QAVXMLDtdElement_new(name, model)) == nullptr) {
        char reason[320];
        snprintf(reason, sizeof(reason),
                 "the content model of element '%.200s' nests more than 64 groups deep, or memory ran out",
                 name);
        QAVXMLDtdParser_fault(dtdParser, METHOD_NAME, reason);
    } else {
        int existed = 0;
        if (REDASkiplist_assertNodeEA(&dtdParser->elements, &existed, element, 0, 0) == nullptr) {
            QAVXMLLog_error(METHOD_NAME, &QAVLOG_ADD_FAILURE_s, "element");
            QAVXMLDtdElement_delete(element);
            element = nullptr;
        }
    }
    if (model != nullptr) {
        XML_FreeContentModel(dtdParser->subParser, model);
    }
    if (element == nullptr) {
        dtdParser->errorFlag = 1;
    }
}

static void XMLCALL QAVXMLDtdParser_onAttlistDecl(void *userData, const XML_Char *elementName,
                                                  const XML_Char *attributeName, const XML_Char *type,
                                                  const XML_Char *defaultValue, int required) {
    const char *const METHOD_NAME = "QAVXMLDtdParser_onAttlistDecl";
    QAVXMLDtdParser *dtdParser = static_cast<QAVXMLDtdParser *>(userData);
    QAVXMLDtdElement *element = QAVXMLDtdParser_findElement(dtdParser, elementName);
    if (element == nullptr) {
        char reason[320];
        snprintf(reason, sizeof(reason), "attributes of an element not declared before them: '%.256s'",
                 elementName);
        QAVXMLDtdParser_fault(dtdParser, METHOD_NAME, reason);
        dtdParser->errorFlag = 1;
        return;
    }
    QAVXMLDtdAttribute *attribute = nullptr;
    if (QAVOsapiHeap_allocateStructure(&attribute, QAVXMLDtdAttribute) == nullptr ||
        (attribute->name = QAVXMLHelper_copyString(METHOD_NAME, attributeName)) == nullptr ||
        (attribute->type = QAVXMLHelper_copyString(METHOD_NAME, type)) == nullptr ||
        (defaultValue != nullptr &&
         (attribute->defaultValue = QAVXMLHelper_copyString(METHOD_NAME, defaultValue)) == nullptr)) {
        QAVXMLLog_error(METHOD_NAME, &QAVLOG_CREATION_FAILURE_s, "attribute");
        if (attribute != nullptr) {
            QAVXMLDtdAttribute_delete(attribute);
        }
        dtdParser->errorFlag = 1;
        return;
    }
    attribute->required = required;
    REDAInlineListNode_init(&attribute->node);
    REDAInlineList_addNodeToBack(&element->attributes, &attribute->node);
}

// References from inside the DTD to further entities are never followed.
static int XMLCALL QAVXMLDtdParser_onExternalEntityRef(XML_Parser subParser, const XML_Char *,
                                                       const XML_Char *, const XML_Char *, const XML_Char *) {
    QAVXMLDtdParser_fault(static_cast<QAVXMLDtdParser *>(XML_GetUserData(subParser)),
                          "QAVXMLDtdParser_onExternalEntityRef", "external entity in the DTD refused");
    return XML_STATUS_ERROR;
}

// Feeds one block; FALSE (logged) when expat rejects it or a declaration could not be kept.
static int QAVXMLDtdParser_feed(QAVXMLDtdParser *dtdParser, const char *text, size_t length, int final) {
    const char *const METHOD_NAME = "QAVXMLDtdParser_parse";
    ++dtdParser->feedCount;
    if (XML_Parse(dtdParser->subParser, text, (int)length, final) == XML_STATUS_ERROR) {
        QAVXMLDtdParser_fault(dtdParser, METHOD_NAME,
                              XML_ErrorString(XML_GetErrorCode(dtdParser->subParser)));
        return 0;
    }
    if (dtdParser->errorFlag) {
        QAVXMLDtdParser_fault(dtdParser, METHOD_NAME, "a declaration could not be kept");
        return 0;
    }
    return 1;
}

// The DTD file in one piece (see QAVXMLHelper_FILE_MAX_SIZE for why).
static int QAVXMLDtdParser_feedFile(QAVXMLDtdParser *dtdParser, FILE *file, const char *fileName) {
    const char *const METHOD_NAME = "QAVXMLDtdParser_parse";
    char *content = nullptr;
    int64_t size = 0;
    switch (QAVXMLHelper_readFile(file, &content, &size)) {
        case QAVXMLHelper_FILE_READ:
            break;
        case QAVXMLHelper_FILE_TOO_LARGE:
            QAVXMLLog_error(METHOD_NAME, &QAVXML_LOG_FILE_TOO_LARGE_sll, fileName, (long long)size,
                            (long long)QAVXMLHelper_FILE_MAX_SIZE);
            QAVXMLParser_markFaultTold();
            return 0;
        case QAVXMLHelper_FILE_NO_MEMORY:
        case QAVXMLHelper_FILE_UNREADABLE:
            QAVXMLLog_error(METHOD_NAME, &QAVXML_LOG_FILE_REFUSED_ss, fileName, "cannot be read");
            QAVXMLParser_markFaultTold();
            return 0;
    }
    const int fed = QAVXMLDtdParser_feed(dtdParser, content, (size_t)size, 1);
    QAVOsapiHeap_freeString(content);
    return fed;
}

// Each piece whole: a DTD given as text is already in memory.
static int QAVXMLDtdParser_feedPieces(QAVXMLDtdParser *dtdParser, int pieceCount, const char **pieces) {
    for (int i = 0; i < pieceCount; ++i) {
        const char *piece = pieces[i] != nullptr ? pieces[i] : "";
        size_t length = strlen(piece);
        if (length > (size_t)INT_MAX) {
            QAVXMLLog_error("QAVXMLDtdParser_parse", &QAVLOG_ANY_FAILURE_s,
                            "read DTD text: a piece is too long");
            return 0;
        }
        if (!QAVXMLDtdParser_feed(dtdParser, piece, length, i == pieceCount - 1)) {
            return 0;
        }
    }
    return 1;
}

int QAVXMLDtdParser_parse(QAVXMLDtdParser *dtdParser, XML_Parser documentParser, const XML_Char *context,
                          int pieceCount, const char **pieces, const char *fileName, int keepDeclarations) {
    const char *const METHOD_NAME = "QAVXMLDtdParser_parse";
    QAVXMLDtdParser_clearElements(dtdParser);
    FILE *file = nullptr;
    if (pieces == nullptr) {
        const char *why = "";
        file = QAVOsapi_boundedFileOpenForReading(fileName, QAVXMLHelper_FILE_MAX_SIZE, &why);
        if (file == nullptr) {
            QAVXMLLog_error(METHOD_NAME, &QAVXML_LOG_FILE_REFUSED_ss, fileName, why);
            QAVXMLParser_markFaultTold();
            return 0;
        }
    }
    dtdParser->subParser = XML_ExternalEntityParserCreate(documentParser, context, nullptr);
    if (dtdParser->subParser == nullptr) {
        QAVXMLLog_error(METHOD_NAME, &QAVLOG_CREATION_FAILURE_s, "XML parser");
        if (file != nullptr) {
            fclose(file);
        }
        return 0;
    }
    dtdParser->errorFlag = 0;
    dtdParser->feedCount = 0;
    dtdParser->fileName = fileName;
    dtdParser->faultTold = 0;
    XML_SetUserData(dtdParser->subParser, dtdParser);
    if (keepDeclarations) {
        // Without a handler expat builds no content models: reading for its defaults only is cheap.
        XML_SetElementDeclHandler(dtdParser->subParser, QAVXMLDtdParser_onElementDecl);
        XML_SetAttlistDeclHandler(dtdParser->subParser, QAVXMLDtdParser_onAttlistDecl);
    }
    XML_SetExternalEntityRefHandler(dtdParser->subParser, QAVXMLDtdParser_onExternalEntityRef);
    XML_SetElementHandler(dtdParser->subParser, nullptr, nullptr);
    XML_SetCharacterDataHandler(dtdParser->subParser, nullptr);
    XML_SetStartDoctypeDeclHandler(dtdParser->subParser, nullptr);
    int read = file != nullptr ? QAVXMLDtdParser_feedFile(dtdParser, file, fileName)
                               : QAVXMLDtdParser_feedPieces(dtdParser, pieceCount, pieces);
    XML_ParserFree(dtdParser->subParser);
    dtdParser->subParser = nullptr;
    dtdParser->fileName = nullptr;
    if (file != nullptr) {
        fclose(file);
    }
    return read;
}

// ---------------------------------------------------------------------------------------------
// Declarations shared by the process

namespace {

// Distinct DTD texts whose declarations are kept for the process; a further text is read for
// each document as before. The QoS document's built-in DTD is the one that matters.
constexpr int SHARED_DTD_MAX_COUNT = 64;

struct QAVXMLSharedDtd {
    char *text;  // the pieces joined; owned, never freed
    size_t length;
    QAVXMLDtdParser declarations;
};

// Entries [0, count) are complete and never change again: readers look them up without the
// lock, which only orders the writers.
QAVXMLSharedDtd *g_sharedDtds[SHARED_DTD_MAX_COUNT];
std::atomic<int> g_sharedDtdCount{0};
std::mutex g_sharedDtdMutex;

bool QAVXMLSharedDtd_matches(const QAVXMLSharedDtd *shared, int pieceCount, const char **pieces) {
    size_t at = 0;
    for (int i = 0; i < pieceCount; ++i) {
        const char *piece = pieces[i] != nullptr ? pieces[i] : "";
        const size_t length = strlen(piece);
        if (length > shared->length - at || memcmp(shared->text + at, piece, length) != 0) {
            return false;
        }
        at += length;
    }
    return at == shared->length;
}

const QAVXMLSharedDtd *QAVXMLSharedDtd_find(int count, int pieceCount, const char **pieces) {
    for (int i = 0; i < count; ++i) {
        if (QAVXMLSharedDtd_matches(g_sharedDtds[i], pieceCount, pieces)) {
            return g_sharedDtds[i];
        }
    }
    return nullptr;
}

// A new entry holding the joined text and no declarations yet; NULL when out of memory.
QAVXMLSharedDtd *QAVXMLSharedDtd_new(int pieceCount, const char **pieces) {
    size_t length = 0;
    for (int i = 0; i < pieceCount; ++i) {
        length += pieces[i] != nullptr ? strlen(pieces[i]) : 0;
    }
    auto *shared = static_cast<QAVXMLSharedDtd *>(calloc(1, sizeof(QAVXMLSharedDtd)));
    char *text = static_cast<char *>(malloc(length + 1));
    if (shared == nullptr || text == nullptr) {
        free(shared);
        free(text);
        return nullptr;
    }
    size_t at = 0;
    for (int i = 0; i < pieceCount; ++i) {
        const size_t pieceLength = pieces[i] != nullptr ? strlen(pieces[i]) : 0;
        memcpy(text + at, pieces[i] != nullptr ? pieces[i] : "", pieceLength);
        at += pieceLength;
    }
    text[length] = '\0';
    shared->text = text;
    shared->length = length;
    return shared;
}

}  // namespace

const QAVXMLDtdParser *QAVXMLDtdParser_findShared(int pieceCount, const char **pieces) {
    if (pieceCount < 1 || pieces == nullptr) {
        return nullptr;
    }
    const QAVXMLSharedDtd *shared =
        QAVXMLSharedDtd_find(g_sharedDtdCount.load(std::memory_order_acquire), pieceCount, pieces);
    return shared != nullptr ? &shared->declarations : nullptr;
}

const QAVXMLDtdParser *QAVXMLDtdParser_share(QAVXMLDtdParser *dtdParser, int pieceCount,
                                             const char **pieces) {
    if (pieceCount < 1 || pieces == nullptr || dtdParser->initialized != QAVXMLDtdParser_INITIALIZED) {
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(g_sharedDtdMutex);
    const int count = g_sharedDtdCount.load(std::memory_order_relaxed);
    if (count >= SHARED_DTD_MAX_COUNT || QAVXMLSharedDtd_find(count, pieceCount, pieces) != nullptr) {
        return nullptr;
    }
    QAVXMLSharedDtd *shared = QAVXMLSharedDtd_new(pieceCount, pieces);
    if (shared == nullptr || !QAVXMLDtdParser_initialize(&shared->declarations)) {
        if (shared != nullptr) {
            free(shared->text);
            free(shared);
        }
        return nullptr;
    }
    // The declarations move over whole: the lists hold no pointer to the records that hold them.
    std::swap(shared->declarations.elements, dtdParser->elements);
    g_sharedDtds[count] = shared;
    g_sharedDtdCount.store(count + 1, std::memory_order_release);
    return &shared->declarations;
}

// ---------------------------------------------------------------------------------------------
// Which DTD a document gets

static void QAVXMLParser_refuseEntity(QAVXMLParser *parser, const char *what, const char *systemId) {
    (void)parser;
    QAVXMLLog_fault("QAVXMLParser_onExternalEntityRef", "%s refused: '%s'", what,
                    systemId != nullptr ? systemId : "");
}

// A name that may only mean a file at or below the folder: relative, no ".." step, no scheme.
static bool QAVXMLParser_isPlainRelativeName(const char *name) {
    if (name[0] == '\0' || name[0] == '/' || strchr(name, ':') != nullptr || strchr(name, '\\') != nullptr) {
        return false;
    }
    for (const char *step = name; step != nullptr;) {
        const char *slash = strchr(step, '/');
        size_t length = slash != nullptr ? (size_t)(slash - step) : strlen(step);
        if (length == 2 && step[0] == '.' && step[1] == '.') {
            return false;
        }
        step = slash != nullptr ? slash + 1 : nullptr;
    }
    return true;
}

// The DTD file a document names, resolved inside the document's folder; FALSE (logged) when
// the name is refused or no such file exists there.
static bool QAVXMLParser_resolveDtdFile(QAVXMLParser *parser, const char *systemId,
                                        char (&resolved)[PATH_MAX]) {
    if (parser->documentFolder == nullptr) {
        QAVXMLParser_refuseEntity(parser, "DTD named by a document without a folder", systemId);
        return false;
    }
    if (!QAVXMLParser_isPlainRelativeName(systemId)) {
        QAVXMLParser_refuseEntity(parser, "DTD outside the document's folder", systemId);
        return false;
    }
    char candidate[PATH_MAX];
    const char *separator = strcmp(parser->documentFolder, "/") == 0 ? "" : "/";
    if (snprintf(candidate, sizeof(candidate), "%s%s%s", parser->documentFolder, separator, systemId) >=
            (int)sizeof(candidate) ||
        realpath(candidate, resolved) == nullptr) {
        QAVXMLLog_fault("QAVXMLDtdParser_parse", "the DTD file the document names does not exist: '%s'",
                        systemId);
        return false;
    }
    size_t folderLength = strlen(parser->documentFolder);
    // A link inside the folder may still point outside it.
    if (strncmp(resolved, parser->documentFolder, folderLength) != 0 ||
        (resolved[folderLength] != '/' && strcmp(parser->documentFolder, "/") != 0)) {
        QAVXMLParser_refuseEntity(parser, "DTD outside the document's folder", systemId);
        return false;
    }
    return true;
}

// The caller's DTD text: its declarations are read once and shared (expat still reads the text
// for each document, for the defaults it applies); the first reading of a text, or one that
// cannot be shared, reads them into the reader's own set.
static int QAVXMLParser_readCallerDtd(QAVXMLParser *parser, XML_Parser documentParser,
                                      const XML_Char *context) {
    const QAVXMLDtdParser *shared = QAVXMLDtdParser_findShared(parser->dtdStringCount, parser->dtdStrings);
    if (shared != nullptr) {
        parser->dtd = shared;
        return QAVXMLDtdParser_parse(&parser->dtdParser, documentParser, context, parser->dtdStringCount,
                                     parser->dtdStrings, nullptr, 0);
    }
    parser->dtd = &parser->dtdParser;
    if (!QAVXMLDtdParser_parse(&parser->dtdParser, documentParser, context, parser->dtdStringCount,
                               parser->dtdStrings, nullptr, 1)) {
        return 0;
    }
    shared = QAVXMLDtdParser_share(&parser->dtdParser, parser->dtdStringCount, parser->dtdStrings);
    if (shared != nullptr) {
        parser->dtd = shared;
    }
    return 1;
}

int QAVXMLParser_onExternalEntityRef(XML_Parser documentParser, const XML_Char *context, const XML_Char *,
                                     const XML_Char *systemId, const XML_Char *) {
    const char *const METHOD_NAME = "QAVXMLParser_onExternalEntityRef";
    QAVXMLParser *parser = static_cast<QAVXMLParser *>(XML_GetUserData(documentParser));
    bool isDocumentDtd = context == nullptr && !parser->dtdEntityTaken &&
                         (systemId == nullptr || (parser->doctypeSystemId != nullptr &&
                                                  strcmp(systemId, parser->doctypeSystemId) == 0));
    if (!isDocumentDtd) {
        QAVXMLParser_refuseEntity(parser, "external entity", systemId);
        return XML_STATUS_ERROR;
    }
    parser->dtdEntityTaken = 1;
    int read = 0;
    if (systemId != nullptr) {
        char resolved[PATH_MAX];
        read = QAVXMLParser_resolveDtdFile(parser, systemId, resolved) &&
               QAVXMLDtdParser_parse(&parser->dtdParser, documentParser, context, 0, nullptr, resolved, 1);
        parser->dtd = &parser->dtdParser;
    } else if (parser->dtdStrings == nullptr || parser->dtdStringCount < 1) {
        parser->validating = 0;
        return XML_STATUS_OK;
    } else {
        read = QAVXMLParser_readCallerDtd(parser, documentParser, context);
    }
    if (!read) {
        QAVXMLLog_fault(METHOD_NAME, "the DTD could not be read");
        return XML_STATUS_ERROR;
    }
    parser->validating = 1;
    return XML_STATUS_OK;
}

// ---------------------------------------------------------------------------------------------
// Checks of a document

static int QAVXMLParser_violation(QAVXMLParser *parser, const char *methodName, const char *what,
                                  const char *argument) {
    QAVXMLLog_fault(methodName, what, argument);
    parser->context.status = QAVXMLContext_STATUS_DTD_VIOLATION;
    return 0;
}

// Text that came before this child in an element whose model admits none.
static int QAVXMLParser_checkPendingText(QAVXMLParser *parser, const QAVXMLDtdElement *parent) {
    if (parser->textLength == 0 || parent == nullptr || QAVXMLDtdElement_admitsText(parent)) {
        return 1;
    }
    for (int32_t i = 0; i < parser->textLength; ++i) {
        char c = parser->text[i];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f') {
            return QAVXMLParser_violation(parser, "QAVXMLParser_onStartTag",
                                          "The element %s cannot contain text", parent->contentModel->name);
        }
    }
    return 1;
}

int QAVXMLParser_checkStartTag(QAVXMLParser *parser, const char *tagName, const char **attributes) {
    const char *const METHOD_NAME = "QAVXMLParser_onStartTag";
    int depth = parser->context.depth;  // elements already open: 0 for the root element
    if (depth >= QAVXMLParser_DTD_STACK_DEPTH) {
        return QAVXMLParser_violation(parser, METHOD_NAME, "%s", "elements nested too deeply");
    }
    const QAVXMLDtdElement *parent = depth > 0 ? parser->dtdElementStack[depth - 1] : nullptr;
    if (!QAVXMLParser_checkPendingText(parser, parent)) {
        return 0;
    }
    QAVXMLDtdElement *element = QAVXMLDtdParser_findElement(parser->dtd, tagName);
    if (element == nullptr) {
        return QAVXMLParser_violation(parser, METHOD_NAME, "Unexpected tag '%s'", tagName);
    }
    for (int i = 0; attributes[i] != nullptr; i += 2) {
        if (QAVXMLDtdElement_findAttribute(element, attributes[i]) == nullptr) {
            return QAVXMLParser_violation(parser, METHOD_NAME, "Unexpected attribute '%s'", attributes[i]);
        }
    }
    for (REDAInlineListNode *node = REDAInlineList_getFirst(&element->attributes); node != nullptr;
         node = REDAInlineListNode_getNext(node)) {
        QAVXMLDtdAttribute *declared = REDAInlineListNode_getRecord<QAVXMLDtdAttribute>(node);
        if (declared->required && QAVXMLHelper_getAttributeValue(attributes, declared->name) == nullptr) {
            return QAVXMLParser_violation(parser, METHOD_NAME, "Attribute '%s' is required", declared->name);
        }
    }
    parser->dtdElementStack[depth] = element;
    if (parent != nullptr && QAVXMLDtdElement_admitsChild(parent, tagName) == nullptr) {
        return QAVXMLParser_violation(parser, METHOD_NAME, "Unexpected tag '%s'", tagName);
    }
    return 1;
}

int QAVXMLParser_checkEndTag(QAVXMLParser *parser, const char *tagName, const char *text) {
    const char *const METHOD_NAME = "QAVXMLParser_onEndTag";
    QAVXMLDtdElement *element = QAVXMLDtdParser_findElement(parser->dtd, tagName);
    if (element == nullptr) {
        return QAVXMLParser_violation(parser, METHOD_NAME, "Unexpected tag '%s'", tagName);
    }
    if (!QAVXMLDtdElement_admitsText(element) && text[0] != '\0') {
        return QAVXMLParser_violation(parser, METHOD_NAME, "The element %s cannot contain text", tagName);
    }
    return 1;
}
