#pragma once
// What a DTD declares, as far as the reader checks documents against it: each element's
// content model and its attribute declarations. Expat tokenises the DTD through an
// external-entity parser of the document's parser; expat itself also applies the declared
// attribute defaults to the document.

#include <expat.h>

#include <cstdint>

#include "platform/reda/inline_list.h"
#include "platform/reda/skiplist.h"

struct QAVXMLContext;
struct QAVXMLParser;

constexpr uint32_t QAVXMLDtdParser_INITIALIZED = 0x584d4c44;  // "XMLD"

struct QAVXMLDtdAttribute {
    REDAInlineListNode node;  // in the element's attribute list; first, so it converts back
    char *name;               // owned
    char *type;               // owned: "CDATA", "ID", "(a|b)", ...
    char *defaultValue;       // owned; NULL for #IMPLIED and #REQUIRED
    int required;             // #REQUIRED or #FIXED
};

struct QAVXMLDtdElement {
    void *owner;                // the memory that holds the content model: the element itself
    XML_Content *contentModel;  // a copy of expat's tree in one block; the top node's name is
                                // the element's name, the key of the set
    REDAInlineList attributes;  // QAVXMLDtdAttribute in declaration order
};

struct QAVXMLDtdParser {
    uint32_t initialized;   // QAVXMLDtdParser_INITIALIZED
    int errorFlag;          // a declaration could not be kept
    XML_Parser subParser;   // the DTD's expat parser while a DTD is read; NULL otherwise
    REDASkiplist elements;  // QAVXMLDtdElement by name (QAVXMLDtdElement_compare)
    int32_t feedCount;      // calls of expat over the DTD last read
    const char *fileName;   // the DTD file being read, NULL for text; for the fault's line only
    int faultTold;          // the DTD being read failed and its fault was told on one line
};

int QAVXMLDtdParser_initialize(QAVXMLDtdParser *dtdParser);
void QAVXMLDtdParser_finalize(QAVXMLDtdParser *dtdParser);

// Reads a DTD, replacing the declarations kept before: the pieceCount text pieces in order,
// or, without pieces, the file fileName (which the caller has already resolved and checked).
// context is the entity context that expat handed to the external-entity handler. TRUE when
// the whole DTD was read and every declaration kept. With keepDeclarations FALSE only expat
// reads the DTD (for the attribute defaults it applies to the document) and dtdParser is left
// empty: the caller checks the document against declarations it already holds.
int QAVXMLDtdParser_parse(QAVXMLDtdParser *dtdParser, XML_Parser documentParser, const XML_Char *context,
                          int pieceCount, const char **pieces, const char *fileName, int keepDeclarations);

// Declarations of DTDs given as text are read once per process and then shared by every reader
// in every thread: a shared set is never written nor freed. A set is found by the DTD's text (the
// pieces joined), never by the address of the pieces, so a caller may reuse its array for another
// DTD. NULL when that text has no shared set.
const QAVXMLDtdParser *QAVXMLDtdParser_findShared(int pieceCount, const char **pieces);
// Shares the declarations that dtdParser has just read from the pieces, moving them out of it
// (dtdParser is left empty), and answers the shared set; NULL when they cannot be shared (no room
// left, out of memory, or another thread shared the same text first): dtdParser then keeps them.
const QAVXMLDtdParser *QAVXMLDtdParser_share(QAVXMLDtdParser *dtdParser, int pieceCount, const char **pieces);

QAVXMLDtdElement *QAVXMLDtdParser_findElement(const QAVXMLDtdParser *dtdParser, const char *tagName);
QAVXMLDtdAttribute *QAVXMLDtdElement_findAttribute(const QAVXMLDtdElement *element, const char *name);
// The content-model node that names tagName, searched depth-first; NULL when none.
const XML_Content *QAVXMLDtdElement_admitsChild(const QAVXMLDtdElement *element, const char *tagName);
// TRUE when the element's content model lets it hold text (ANY or mixed content).
int QAVXMLDtdElement_admitsText(const QAVXMLDtdElement *element);
int32_t QAVXMLDtdElement_compare(const void *left, const void *right);

// The reader's checks of a document against the DTD read for it. Each reports its violation
// with the line and returns FALSE.
int QAVXMLParser_checkStartTag(QAVXMLParser *parser, const char *tagName, const char **attributes);
int QAVXMLParser_checkEndTag(QAVXMLParser *parser, const char *tagName, const char *text);

// The reader's expat handler for the document's DTD and external entities: 1 lets the parse go
// on, 0 makes expat fail it.
int QAVXMLParser_onExternalEntityRef(XML_Parser documentParser, const XML_Char *context, const XML_Char *base,
                                     const XML_Char *systemId, const XML_Char *publicId);
