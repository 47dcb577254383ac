#pragma once
// The DDS XML parser: the XML reader set up for the QoS profile document. It registers one
// extension class per structural tag (<dds>, <qos_library>, <qos_profile>, the eight *_qos
// tags), supplies the built-in DTD of that vocabulary, and keeps one default QoS record per
// entity kind for the profiles that name no base. Every file and string parsed with the same
// root extends one tree rooted at a DDS_XMLDds.
//
// One thread at a time uses a parser and its trees (the participant factory serializes them).
// The tree and every QoS record in it belong to the parser's caller until DDS_XMLParser_freeDOM;
// callers copy what they need.

#include "dds_c/dds_participant_qos.h"
#include "dds_c/dds_reader_qos.h"
#include "dds_c/dds_topic_qos.h"
#include "dds_c/dds_writer_qos.h"
#include "dds_xml/types/type_settings.h"
#include "xml/reader/parser.h"

// The DDS layer's view of the reader's parse context: the current line and the error flag.
typedef QAVXMLContext DDS_XMLContext;

// The line of the document being parsed, counted from 1; 0 outside a parse.
int DDS_XMLContext_get_current_line_number(const DDS_XMLContext *context);

struct DDS_XMLParser {
    QAVXMLParser reader;  // first: a DDS parser is also a reader
    DDS_Boolean initialized;
    char *currentDirectory;  // owned: the folder of the file being parsed, with its separator; or NULL
    DDS_DomainParticipantQos defaultParticipantQos;
    DDS_TopicQos defaultTopicQos;
    DDS_PublisherQos defaultPublisherQos;
    DDS_SubscriberQos defaultSubscriberQos;
    DDS_DataWriterQos defaultDataWriterQos;
    DDS_DataReaderQos defaultDataReaderQos;
    // Which default records hold buffers to finalize, one flag per kind in the order above.
    DDS_Boolean defaultQosInitialized[6];
    // The classes of the structural tags, in registration order; owned.
    QAVXMLExtensionClass *classes[11];
    int classCount;
    // The type-definition classes (NULL-terminated, lent to the parsers of included files) and
    // <type_library>'s; owned.
    QAVXMLExtensionClass *typeClasses[DDS_XMLTypes_CLASS_COUNT + 1];
    QAVXMLExtensionClass *typeLibraryClass;
    // The type classes' user data: bounds 255 and 100, includes searched in includePaths.
    DDS_XMLTypeDefinitionSettings typeSettings;
    // {the current directory, NULL}: an <include> looks beside the top document being parsed.
    const char *includePaths[2];
};

// The object of <dds>, the root of every tree.
struct DDS_XMLDds {
    QAVXMLObject object;  // first
    // The profile or QoS object most recently parsed with is_default_qos TRUE, in any file of
    // the tree; NULL when none.
    QAVXMLObject *defaultQosObject;
};

// The object of <qos_library>: a library of one name in several files is one object.
struct DDS_XMLQosLibrary {
    QAVXMLObject object;
};

DDS_XMLParser *DDS_XMLParser_new(void);
DDS_Boolean DDS_XMLParser_initialize(DDS_XMLParser *self);
void DDS_XMLParser_finalize(DDS_XMLParser *self);
// NULL is ignored.
void DDS_XMLParser_delete(DDS_XMLParser *self);
DDS_Boolean DDS_XMLParser_register_builtin_extensions(DDS_XMLParser *self);
void DDS_XMLParser_unregister_builtin_extensions(DDS_XMLParser *self);

// The root of the tree (root itself when given) or NULL. dtdStringCount 0: the built-in DTD.
// root is NULL for a new tree or the tree of earlier documents, which this one extends; a failed
// parse leaves that tree with what the document added before the error.
QAVXMLObject *DDS_XMLParser_parse_from_file(DDS_XMLParser *self, const char **dtdStrings, int dtdStringCount,
                                            const char *fileName, QAVXMLObject *root);
QAVXMLObject *DDS_XMLParser_parse_from_string(DDS_XMLParser *self, const char **dtdStrings,
                                              int dtdStringCount, const char **pieces, int pieceCount,
                                              QAVXMLObject *root);
// Deletes the tree; the parser forgets it when it was the reader's root.
void DDS_XMLParser_freeDOM(DDS_XMLParser *self, QAVXMLObject *root);
// The root element's version of the last parsed document (the DTD's default when it declared
// none), or NULL; owned by the parser.
const char *DDS_XMLParser_get_last_xml_version(DDS_XMLParser *self);

// The "new" callbacks of <dds> and <qos_library>.
QAVXMLObject *DDS_XMLDds_new(QAVXMLExtensionClass *extensionClass, QAVXMLObject *parent,
                             const char **attributes, QAVXMLContext *context);
DDS_Boolean DDS_XMLDds_initialize(DDS_XMLDds *self, QAVXMLExtensionClass *extensionClass,
                                  QAVXMLObject *parent, const char *name);
QAVXMLObject *DDS_XMLQosLibrary_new(QAVXMLExtensionClass *extensionClass, QAVXMLObject *parent,
                                    const char **attributes, QAVXMLContext *context);
DDS_Boolean DDS_XMLQosLibrary_initialize(DDS_XMLQosLibrary *self, QAVXMLExtensionClass *extensionClass,
                                         QAVXMLObject *parent, const char *name);
// The "delete" callback of the classes whose records own nothing beyond their QAVXMLObject.
void DDS_XMLObject_delete(QAVXMLObject *object);
