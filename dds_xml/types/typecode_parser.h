#pragma once
// The types-only parser: the XML reader with the ten type classes (<types>, <module>, <enum>,
// <struct>, <valuetype>, <sparse_valuetype>, <union>, <typedef>, <const>, <include>) and a
// built-in DTD of that vocabulary. <include> makes one per included file, borrowing the
// including parser's classes so that both apply the same settings.
//
// One thread at a time uses a parser. The trees it returns belong to the caller (to the
// including tree when a root is given).

#include "dds_xml/types/xml_types.h"

struct DDS_XMLTypeCodeParser {
    QAVXMLParser reader;  // first: this parser is also a reader
    DDS_Boolean initialized;
    QAVXMLExtensionClass *classes[DDS_XMLTypes_CLASS_COUNT + 1];  // NULL-terminated
    DDS_Boolean borrowed;  // the classes are another parser's and are not deleted here
    DDS_XMLTypeDefinitionSettings memberSettings;   // user data of the member-bearing classes
    DDS_XMLTypeDefinitionSettings includeSettings;  // user data of the include class
};

// The built-in DTD of the <types> vocabulary (17 declarations).
extern const char *DDS_XMLTypeCodeParser_dtdStrings[];
extern const int DDS_XMLTypeCodeParser_dtdStringCount;

// includePaths: NULL-terminated folders searched for files, or NULL; not copied, must outlive
// the parser. classes: another parser's NULL-terminated type classes to borrow, or NULL.
DDS_XMLTypeCodeParser *DDS_XMLTypeCodeParser_new(int32_t defaultStringMaxLength,
                                                 int32_t defaultSequenceMaxLength,
                                                 const char *const *includePaths,
                                                 QAVXMLExtensionClass **classes);
DDS_Boolean DDS_XMLTypeCodeParser_initialize(DDS_XMLTypeCodeParser *self, int32_t defaultStringMaxLength,
                                             int32_t defaultSequenceMaxLength,
                                             const char *const *includePaths, QAVXMLExtensionClass **classes);
void DDS_XMLTypeCodeParser_finalize(DDS_XMLTypeCodeParser *self);
void DDS_XMLTypeCodeParser_delete(DDS_XMLTypeCodeParser *self);
DDS_Boolean DDS_XMLTypeCodeParser_register_builtin_extensions(DDS_XMLTypeCodeParser *self,
                                                              QAVXMLExtensionClass **classes);
void DDS_XMLTypeCodeParser_unregister_builtin_extensions(DDS_XMLTypeCodeParser *self);
// The root of the parsed tree, or NULL (logged). dtdStringCount 0: the built-in DTD. With a root
// given, the document's <types> root continues it. The file is searched in the include paths
// first, then taken as given.
QAVXMLObject *DDS_XMLTypeCodeParser_parse_from_file(DDS_XMLTypeCodeParser *self, const char **dtdStrings,
                                                    int dtdStringCount, const char *fileName,
                                                    QAVXMLObject *root);

// The type classes of the table, in the order of the parser's list; FALSE when one cannot be
// made (those made are deleted). memberSettings goes to struct, valuetype, sparse_valuetype,
// union and typedef, includeSettings to include.
bool DDS_XMLTypes_create_classes(QAVXMLExtensionClass *classes[DDS_XMLTypes_CLASS_COUNT + 1],
                                 DDS_XMLTypeDefinitionSettings *memberSettings,
                                 DDS_XMLTypeDefinitionSettings *includeSettings, const char *method);
