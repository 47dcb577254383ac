#pragma once
// The XML reader: drives expat over a document and builds a tree of objects through the
// extension classes registered per tag. It knows no vocabulary of its own.
//
// One thread at a time uses a reader and the trees it builds; it takes no lock. Between
// parses it keeps its classes, the counter of generated names, the root element's version of
// the last document and the DTD declarations of the last document.

#include <cstdint>

#include "platform/reda/inline_list.h"
#include "platform/reda/skiplist.h"
#include "xml/reader/context.h"
#include "xml/reader/dtd_parser.h"
#include "xml/reader/extension_class.h"
#include "xml/reader/object.h"

constexpr uint32_t QAVXMLParser_INITIALIZED = 0x584d4c50;  // "XMLP"
// An element's text is collected here; 2048 characters or more fail the parse.
constexpr int32_t QAVXMLParser_TEXT_BUFFER_SIZE = 2049;
constexpr int32_t QAVXMLParser_TEXT_LIMIT = 2048;
// Deepest nesting a document checked against a DTD may have.
constexpr int32_t QAVXMLParser_DTD_STACK_DEPTH = 128;
// Input after which expat's guard against entity amplification starts: a document and a DTD file
// of the largest size allowed, and expat's own default of 8 MiB of expansion past them.
constexpr unsigned long long QAVXMLParser_AMPLIFICATION_THRESHOLD =
    2ULL * 64 * 1024 * 1024 + 8ULL * 1024 * 1024;
// Longest file name a parse accepts, after trimming.
constexpr int32_t QAVXMLParser_FILE_NAME_MAX_LENGTH = 515;

struct QAVXMLParser {
    QAVXMLObject *root;  // the tree being built: the caller's (NULL or an existing tree), then the
                         // outermost object once its element ends
    uint32_t initialized;
    QAVXMLDtdParser dtdParser;
    const char **dtdStrings;  // the caller's DTD pieces for the current parse; not owned
    int dtdStringCount;
    QAVXMLDtdElement **dtdElementStack;  // QAVXMLParser_DTD_STACK_DEPTH entries: the declaration
                                         // of the element open at each depth
    int validating;                      // a DTD was read for the current document
    const QAVXMLDtdParser *dtd;          // what the current document is checked against: dtdParser
                                         // or a set shared by the process; NULL when not validating
    REDASkiplist extensionClasses;       // QAVXMLExtensionClass by tag (QAVXMLExtensionClass_compare)
    REDAInlineList objectStack;          // open objects by their stackNode, outermost first
    QAVXMLContext context;
    char *text;  // QAVXMLParser_TEXT_BUFFER_SIZE characters
    int32_t textLength;
    int32_t anonymousCount;  // never reset: generated names stay unique for the reader's life
    char *lastVersion;       // owned copy of the last root element's "version", or NULL

    // Where the document's own DTD may come from: the folder of the file being parsed ("" for
    // the working directory's files given without a folder; NULL for a text parse, which may
    // name no DTD file). Owned.
    char *documentFolder;
    char *doctypeSystemId;  // owned copy of the system id the document type declaration names
    int dtdEntityTaken;     // the document's one DTD entity was accepted; any later one is refused

    const char *fileName;  // the file being parsed, as the caller named it; NULL for a text parse
    // The error that failed the parse was told on a line of its own that says where (file and
    // line): the drivers add no line of theirs after it.
    int errorTold;
    int32_t feedCount;  // calls of expat over the document in the current or last parse
    // Blanks held back from text because they would pass the text limit: kept only if the
    // element's text ends with them (they are trimmed then), else the text is too long.
    int blanksDropped;
    int readEnvironment;       // the current or last parse expanded a $(NAME)
    QAVXMLParser *outerParse;  // the parse this thread ran before this one began (an include)
};

QAVXMLParser *QAVXMLParser_new(void);
// NULL is ignored.
void QAVXMLParser_delete(QAVXMLParser *parser);
int QAVXMLParser_initialize(QAVXMLParser *parser);
// Frees the reader's own memory; the classes stay their owners' (unregister them first).
void QAVXMLParser_finalize(QAVXMLParser *parser);

// TRUE when registered or a class of the tag already is (the first one stays).
int QAVXMLParser_registerExtensionClass(QAVXMLParser *parser, QAVXMLExtensionClass *extensionClass);
// The class of that tag, removed, or NULL; the caller deletes it.
QAVXMLExtensionClass *QAVXMLParser_unregisterExtensionClass(QAVXMLParser *parser, const char *tagName);

// The root of the tree on success, NULL on failure. dtdStrings (dtdStringCount pieces, 0 for
// none) form the DTD for a document that names none. root is NULL for a new tree or an existing
// tree that the document's root element continues.
QAVXMLObject *QAVXMLParser_parseFromFile(QAVXMLParser *parser, const char **dtdStrings, int dtdStringCount,
                                         const char *fileName, QAVXMLObject *root);
QAVXMLObject *QAVXMLParser_parseFromString(QAVXMLParser *parser, const char **dtdStrings, int dtdStringCount,
                                           const char **pieces, int pieceCount, QAVXMLObject *root);

// Deletes object through its class; clears root when it was the reader's root.
void QAVXMLParser_freeDOM(QAVXMLParser *parser, QAVXMLObject *object);
// The root element's "version" of the last document, or NULL; valid until the next parse.
const char *QAVXMLParser_getLastXmlVersion(const QAVXMLParser *parser);
