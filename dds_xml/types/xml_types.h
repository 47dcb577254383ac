#pragma once
// Data types defined in XML: the objects of <types>, <type_library>, <module>, <struct>,
// <valuetype>, <sparse_valuetype>, <union>, <enum>, <typedef>, <const> and <include>, each made
// by the extension class of its tag. A type definition builds its DDS_TypeCode through the type
// code factory as the reader walks it: created at the start tag (at the <discriminator> for a
// union), one member appended per <member>, complete at its last member; end tags change nothing.
//
// Ownership: every TypeCode belongs to its object and lives until the tree is freed; callers of
// DDS_XMLTypeCode_get_dds_typecode neither free it nor keep it longer. One thread at a time uses
// a tree. Every failure while a document is read is logged under the DDS module's XML submodule
// and raises the context's error flag: a document yields all its definitions or none.

#include <cstdint>

#include "dds_c/dds_typecode.h"
#include "dds_xml/parser/xml_parser.h"
#include "dds_xml/types/type_settings.h"

// How deep <include> may nest (a file including a file ...); deeper is refused as a cycle would be.
constexpr int DDS_XMLInclude_MAX_DEPTH = 16;
// The label a "default" case records.
constexpr int32_t DDS_XMLUnion_DEFAULT_LABEL = 0x40000001;

struct DDS_XMLTypes {
    QAVXMLObject object;
};
typedef DDS_XMLTypes DDS_XMLModule;
typedef DDS_XMLTypes DDS_XMLInclude;

// The common part of the definitions that hold a TypeCode.
struct DDS_XMLTypeCode {
    QAVXMLObject object;  // first
    DDS_TypeCodeFactory *factory;
    DDS_TypeCode *typeCode;  // owned; NULL until created (an alias for a typedef)
    DDS_Boolean topLevel;    // kept for consumers of the type library
};
typedef DDS_XMLTypeCode DDS_XMLStruct;
typedef DDS_XMLTypeCode DDS_XMLValueType;
typedef DDS_XMLTypeCode DDS_XMLTypedef;

struct DDS_XMLEnum {
    DDS_XMLTypeCode base;  // first
    int32_t nextValue;     // the implicit value of the next enumerator: its position
};

struct DDS_XMLUnion {
    DDS_XMLTypeCode base;    // first
    int32_t *pendingLabels;  // the labels of the current <case>; owned
    int32_t pendingCount;
    int32_t nextMemberIndex;  // the member the pending labels go to
};

struct DDS_XMLConst {
    QAVXMLObject object;  // first
    DDS_Boolean integerValued;
    int32_t value;  // 0 when not integer-valued
};

// ---- create and delete functions of the classes ----
QAVXMLObject *DDS_XMLTypes_new(QAVXMLExtensionClass *extensionClass, QAVXMLObject *parent,
                               const char **attributes, QAVXMLContext *context);
QAVXMLObject *DDS_XMLModule_new(QAVXMLExtensionClass *extensionClass, QAVXMLObject *parent,
                                const char **attributes, QAVXMLContext *context);
QAVXMLObject *DDS_XMLStruct_new(QAVXMLExtensionClass *extensionClass, QAVXMLObject *parent,
                                const char **attributes, QAVXMLContext *context);
QAVXMLObject *DDS_XMLValueType_new(QAVXMLExtensionClass *extensionClass, QAVXMLObject *parent,
                                   const char **attributes, QAVXMLContext *context);
QAVXMLObject *DDS_XMLUnion_new(QAVXMLExtensionClass *extensionClass, QAVXMLObject *parent,
                               const char **attributes, QAVXMLContext *context);
QAVXMLObject *DDS_XMLEnum_new(QAVXMLExtensionClass *extensionClass, QAVXMLObject *parent,
                              const char **attributes, QAVXMLContext *context);
QAVXMLObject *DDS_XMLTypedef_new(QAVXMLExtensionClass *extensionClass, QAVXMLObject *parent,
                                 const char **attributes, QAVXMLContext *context);
QAVXMLObject *DDS_XMLConst_new(QAVXMLExtensionClass *extensionClass, QAVXMLObject *parent,
                               const char **attributes, QAVXMLContext *context);
QAVXMLObject *DDS_XMLInclude_new(QAVXMLExtensionClass *extensionClass, QAVXMLObject *parent,
                                 const char **attributes, QAVXMLContext *context);
void DDS_XMLTypeCode_delete(QAVXMLObject *object);
void DDS_XMLUnion_delete(QAVXMLObject *object);
// The delete function of <types>, <type_library> and <module>.
void DDS_XMLTypeCode_delete_container(QAVXMLObject *object);

// ---- start-tag handlers ----
void DDS_XMLStruct_on_start_tag(QAVXMLObject *object, const char *tagName, const char **attributes,
                                QAVXMLContext *context);
void DDS_XMLValueType_on_start_tag(QAVXMLObject *object, const char *tagName, const char **attributes,
                                   QAVXMLContext *context);
void DDS_XMLUnion_on_start_tag(QAVXMLObject *object, const char *tagName, const char **attributes,
                               QAVXMLContext *context);
void DDS_XMLEnum_on_start_tag(QAVXMLObject *object, const char *tagName, const char **attributes,
                              QAVXMLContext *context);

// ---- the common part ----
DDS_Boolean DDS_XMLTypeCode_initialize(DDS_XMLTypeCode *self, QAVXMLExtensionClass *extensionClass,
                                       QAVXMLObject *parent, const char *name);
void DDS_XMLTypeCode_finalize(DDS_XMLTypeCode *self);
// The TypeCode of a struct, valuetype, sparse_valuetype, union, enum or typedef object (owned by
// it), NULL while it has none, for any other object, and (logged) for NULL.
DDS_TypeCode *DDS_XMLTypeCode_get_dds_typecode(QAVXMLObject *self);
// The name its TypeCode carries: the qualified name below the library ("M::Foo"); a pointer into
// the object's fully qualified name, or NULL when it has none.
const char *DDS_XMLTypeCode_get_type_name(DDS_XMLTypeCode *self);
// TRUE for the objects that hold a TypeCode (by the tag of their class).
bool DDS_XMLTypeCode_is_type_definition(const QAVXMLObject *object);

// ---- members, expressions and constants ----
// Appends one member to the definition's TypeCode, or creates a typedef's alias; FALSE (logged).
DDS_Boolean DDS_XMLTypeCode_process_member(DDS_XMLTypeCode *self, const char **attributes,
                                           QAVXMLContext *context);
DDS_Boolean DDS_XMLTypeCode_get_array_dimensions_from_str(DDS_XMLTypeCode *self,
                                                          DDS_UnsignedLongSeq *dimensions, const char *text,
                                                          QAVXMLContext *context);
// Evaluates text in the scope of the definition; FALSE (logged).
DDS_Boolean DDS_XMLTypeCode_evaluate_expression(DDS_XMLTypeCode *self, int32_t *value, const char *text,
                                                QAVXMLContext *context);
struct DDS_ExpressionEvaluator;
int32_t DDS_XMLTypeCode_get_const_value(DDS_ExpressionEvaluator *evaluator, int32_t *value, const char *name,
                                        void *definition);
int32_t DDS_XMLConst_get_const_value(DDS_ExpressionEvaluator *evaluator, int32_t *value, const char *name,
                                     void *constObject);

// ---- helpers shared by the type sources ----
// The settings the class of object carries, or NULL.
const DDS_XMLTypeDefinitionSettings *DDS_XMLTypes_get_settings(const QAVXMLObject *object);
// "Parse error at line %d: %s" under method, with the current line.
void DDS_XMLTypes_report(const char *method, QAVXMLContext *context, const char *reason);
// The same with a name filled in: the message built from format (one %s), or shortForm when
// the built text would not fit in size characters.
void DDS_XMLTypes_reportNamed(const char *method, QAVXMLContext *context, const char *format,
                              const char *name, const char *shortForm, size_t size = 256);
// "Parse error at line %d: Attribute '%s' is required"
void DDS_XMLTypes_reportMissing(const char *method, QAVXMLContext *context, const char *attribute);
// The predefined TypeCode of a basic type name ("long" ...), or NULL.
DDS_TypeCode *DDS_XMLTypes_basic_typecode(const char *typeName);
