// The container elements and the definitions whose TypeCode is created at their start tag:
// <types>, <type_library>, <module>, <struct>, <valuetype>, <sparse_valuetype>, <enum> and
// <typedef>. A definition continued by name (the reader marks it reused) ignores the later
// element's content, so the first definition of a name in a scope is the one that counts.

#include <cstdio>
#include <cstring>

#include "dds_xml/qos/qos_values.h"
#include "dds_xml/types/types_log.h"
#include "dds_xml/types/xml_types.h"
#include "platform/osapi/heap.h"
#include "xml/reader/helper.h"

namespace {

// The tags whose records begin with a DDS_XMLTypeCode. DDS_XMLTypeCode_is_type_definition checks
// against this list before an object is cast, so adding a tag whose record has another layout
// would make that cast read the wrong memory.
const char *const DDSXMLTypes_DEFINITION_TAGS[] = {"struct", "valuetype", "sparse_valuetype",
                                                   "union",  "enum",      "typedef"};

// The match is exact and case-sensitive, and an object without a tag name matches nothing.
bool DDSXMLTypes_tagIs(const QAVXMLObject *object, const char *tag) {
    const char *own = QAVXMLObject_getTagName(object);
    return own != nullptr && strcmp(own, tag) == 0;
}

// Allocates a zero-filled record of size octets; NULL (logged) when memory runs out.
void *DDSXMLTypes_allocate(const char *method, size_t size) {
    char *block = nullptr;
    // The record is taken as an array of char, so it must go back through DDSXMLTypes_free, which
    // releases a char array; the real record type is applied only by the caller's cast.
    if (QAVOsapiHeap_allocateArray(&block, size, char) == nullptr) {
        DDSXMLLog_error(method, &QAVOSAPI_HEAP_STRUCTURE_FAILURE_d, (int)size);
        return nullptr;
    }
    // DDS_XMLTypeCode_initialize reads object.initialized before anything has been stored in the
    // record, and finalize tests typeCode, so the memory must not hold leftover values.
    memset(block, 0, size);
    return block;
}

void DDSXMLTypes_free(void *block) {
    QAVOsapiHeap_freeArray(static_cast<char *>(block));
}

// topLevel, when given, read with the boolean syntax; FALSE (reported) for a bad value.
bool DDSXMLTypes_readTopLevel(const char *method, DDS_XMLTypeCode *self, const char **attributes,
                              QAVXMLContext *context) {
    const char *text = QAVXMLHelper_getAttributeValue(attributes, "topLevel");
    // Without the attribute, the default that DDS_XMLTypeCode_initialize chose from the tag stays
    // in place, which is why that call has to come first.
    if (text == nullptr) {
        return true;
    }
    DDS_Boolean value = 0;
    if (!DDS_XMLQos_textToBoolean(text, &value)) {
        DDS_XMLTypes_report(method, context, "boolean expected");
        return false;
    }
    self->topLevel = value;
    return true;
}

// Shared by the container elements: they have no TypeCode, so the record is just the XML object
// plus its name, and there is no create step as in DDSXMLTypes_newDefinition.
QAVXMLObject *DDSXMLTypes_newContainer(const char *method, const char *description,
                                       QAVXMLExtensionClass *extensionClass, QAVXMLObject *parent,
                                       const char **attributes) {
    auto *self = static_cast<DDS_XMLTypes *>(DDSXMLTypes_allocate(method, sizeof(DDS_XMLTypes)));
    if (self == nullptr) {
        return nullptr;
    }
    if (!QAVXMLObject_initialize(&self->object, extensionClass, parent,
                                 QAVXMLHelper_getAttributeValue(attributes, "name"), nullptr)) {
        DDSXMLLog_error(method, &DDS_LOG_INIT_FAILURE_s, description);
        DDSXMLTypes_free(self);
        return nullptr;
    }
    // The object is the record's first member, so this pointer is also the address of the
    // allocated block, and the delete function can free it directly.
    return &self->object;
}

// Initializes a definition record of size octets and creates its TypeCode with create (which
// logs its own failure); NULL when either fails (the record freed).
template <typename Create>
QAVXMLObject *DDSXMLTypes_newDefinition(const char *method, const char *description, size_t size,
                                        QAVXMLExtensionClass *extensionClass, QAVXMLObject *parent,
                                        const char **attributes, QAVXMLContext *context, Create create) {
    auto *self = static_cast<DDS_XMLTypeCode *>(DDSXMLTypes_allocate(method, size));
    if (self == nullptr) {
        return nullptr;
    }
    // Must run before create, which relies on the factory, the default topLevel, the qualified
    // name and the parent link that this call sets up.
    if (!DDS_XMLTypeCode_initialize(self, extensionClass, parent,
                                    QAVXMLHelper_getAttributeValue(attributes, "name"))) {
        // Only the block is freed here, because DDS_XMLTypeCode_initialize finalizes the object
        // itself when it fails after initializing it.
        DDSXMLLog_error(method, &DDS_LOG_INIT_FAILURE_s, description);
        DDSXMLTypes_free(self);
        return nullptr;
    }
    if (!create(self)) {
        // From here on the object is initialized and may hold a TypeCode, so it needs a full
        // finalize before the block is released; finalize copes with a typeCode that is still
        // NULL.
        DDS_XMLTypeCode_finalize(self);
        DDSXMLTypes_free(self);
        // Some create failures, such as a missing type name or a factory refusal, only write to
        // the log, so the flag is raised here for all of them.
        context->errorFlag = 1;
        return nullptr;
    }
    return &self->object;
}

// The TypeCode name, or NULL after "!init %s" with description.
const char *DDSXMLTypes_requireTypeName(const char *method, const char *description, DDS_XMLTypeCode *self) {
    const char *name = DDS_XMLTypeCode_get_type_name(self);
    if (name == nullptr) {
        DDSXMLLog_error(method, &DDS_LOG_INIT_FAILURE_s, description);
    }
    return name;
}

// Creates the struct's TypeCode with no members. DDS_XMLStruct_on_start_tag appends them later,
// one for each <member> tag, so the TypeCode exists before its content has been read.
bool DDSXMLTypes_createStruct(DDS_XMLTypeCode *self, const char **attributes, QAVXMLContext *context) {
    const char *const METHOD_NAME = "DDS_XMLStruct_initialize";
    const char *name = DDSXMLTypes_requireTypeName(METHOD_NAME, "XML struct object", self);
    if (name == nullptr || !DDSXMLTypes_readTopLevel(METHOD_NAME, self, attributes, context)) {
        return false;
    }
    // The empty sequence only satisfies the factory's signature; no member is known at the start
    // tag.
    DDS_StructMemberSeq members;
    DDS_StructMemberSeq_initialize(&members);
    self->typeCode = DDS_TypeCodeFactory_create_struct_tc(self->factory, name, &members, nullptr);
    if (self->typeCode == nullptr) {
        DDSXMLLog_error(METHOD_NAME, &DDS_LOG_CREATE_FAILURE_s, "struct typecode");
        return false;
    }
    return true;
}

// The concrete base named by baseClass, checked against the kind of valuetype; FALSE (reported).
bool DDSXMLTypes_findValueBase(DDS_XMLTypeCode *self, const char *baseClass, bool sparse,
                               const DDS_TypeCode **base, QAVXMLContext *context) {
    const char *const METHOD_NAME = "DDS_XMLValueType_initialize";
    *base = nullptr;
    // A valuetype without baseClass is legal: base stays NULL and the result is still success.
    if (baseClass == nullptr) {
        return true;
    }
    // The search starts from the definition being created, which already has its parent, so the
    // name is resolved from that place in the tree.
    QAVXMLObject *found = QAVXMLObject_lookup(&self->object, baseClass);
    if (found == nullptr) {
        DDS_XMLTypes_reportNamed(METHOD_NAME, context, "type '%s' not found", baseClass, "type not found");
        return false;
    }
    // The base must be of the same kind as the new type: a valuetype cannot extend a
    // sparse_valuetype, nor the reverse, and a struct is refused for both. The check also has to
    // precede the cast below, since the lookup may return an object with no TypeCode field.
    const char *wanted = sparse ? "sparse_valuetype" : "valuetype";
    if (!DDSXMLTypes_tagIs(found, wanted)) {
        DDS_XMLTypes_reportNamed(
            METHOD_NAME, context,
            sparse ? "base type '%s' is not a sparse_valuetype" : "base type '%s' is not a valuetype",
            QAVXMLObject_getTagName(found),
            sparse ? "base type is not a sparse_valuetype" : "base type is not a valuetype");
        return false;
    }
    *base = reinterpret_cast<DDS_XMLTypeCode *>(found)->typeCode;
    // The base TypeCode still belongs to the object that was found; the caller only passes it to
    // the factory and must not delete it.
    return true;
}

// Maps the attribute text to the number handed to the factory. A missing attribute counts as
// "none" and gives 0, "truncatable" gives 3, and the comparison is case-sensitive, so "Custom" is
// refused.
bool DDSXMLTypes_readTypeModifier(const char *text, DDS_Short *modifier) {
    static const struct {
        const char *name;
        DDS_Short value;
    } MODIFIERS[] = {{"none", 0}, {"custom", 1}, {"abstract", 2}, {"truncatable", 3}};
    *modifier = 0;
    if (text == nullptr) {
        return true;
    }
    for (const auto &m : MODIFIERS) {
        if (strcmp(text, m.name) == 0) {
            *modifier = m.value;
            return true;
        }
    }
    return false;
}

// Serves both <valuetype> and <sparse_valuetype>; the object's own tag decides which base is
// accepted and which factory function runs. Attributes are checked in the order topLevel,
// baseClass, typeModifier, and the first bad one ends the work, so only that one is reported.
bool DDSXMLTypes_createValueType(DDS_XMLTypeCode *self, const char **attributes, QAVXMLContext *context) {
    const char *const METHOD_NAME = "DDS_XMLValueType_initialize";
    // Readable only because the object was initialized with its extension class before this
    // function is called.
    const bool sparse = DDSXMLTypes_tagIs(&self->object, "sparse_valuetype");
    const DDS_TypeCode *base = nullptr;
    DDS_Short modifier = 0;
    if (!DDSXMLTypes_readTopLevel(METHOD_NAME, self, attributes, context) ||
        !DDSXMLTypes_findValueBase(self, QAVXMLHelper_getAttributeValue(attributes, "baseClass"), sparse,
                                   &base, context)) {
        return false;
    }
    if (!DDSXMLTypes_readTypeModifier(QAVXMLHelper_getAttributeValue(attributes, "typeModifier"),
                                      &modifier)) {
        DDS_XMLTypes_report(
            METHOD_NAME, context,
            "typeModifier value not valid (expected 'custom', 'abstract', 'truncatable' or 'none')");
        return false;
    }
    const char *name = DDSXMLTypes_requireTypeName(
        METHOD_NAME, sparse ? "XML sparse_valuetype object" : "XML valuetype object", self);
    if (name == nullptr) {
        return false;
    }
    // The sparse factory call takes no member sequence, so only the plain valuetype needs an empty
    // one; in both cases members arrive later through DDS_XMLValueType_on_start_tag.
    if (sparse) {
        self->typeCode = DDS_TypeCodeFactory_create_sparse_tc(self->factory, name, modifier, base, nullptr);
    } else {
        DDS_ValueMemberSeq members;
        DDS_ValueMemberSeq_initialize(&members);
        self->typeCode =
            DDS_TypeCodeFactory_create_value_tc(self->factory, name, modifier, base, &members, nullptr);
    }
    if (self->typeCode == nullptr) {
        DDSXMLLog_error(METHOD_NAME, &DDS_LOG_CREATE_FAILURE_s,
                        sparse ? "sparse_valuetype typecode" : "valuetype typecode");
        return false;
    }
    return true;
}

// Creates an enum with no enumerators. It does not read topLevel, so an enum keeps the false
// default set by DDS_XMLTypeCode_initialize.
bool DDSXMLTypes_createEnum(DDS_XMLTypeCode *self) {
    const char *const METHOD_NAME = "DDS_XMLEnum_initialize";
    const char *name = DDSXMLTypes_requireTypeName(METHOD_NAME, "XML enum object", self);
    if (name == nullptr) {
        return false;
    }
    DDS_EnumMemberSeq members;
    DDS_EnumMemberSeq_initialize(&members);
    self->typeCode = DDS_TypeCodeFactory_create_enum_tc(self->factory, name, &members, nullptr);
    if (self->typeCode == nullptr) {
        DDSXMLLog_error(METHOD_NAME, &DDS_LOG_CREATE_FAILURE_s, "enum typecode");
        return false;
    }
    // The cast is valid because DDS_XMLEnum_new allocates a whole DDS_XMLEnum, whose first member
    // is the common part. Calling this function on a smaller record would write past its end.
    reinterpret_cast<DDS_XMLEnum *>(self)->nextValue = 0;
    return true;
}

// A member start tag of a struct or valuetype; method names the definition's handler.
void DDSXMLTypes_onMember(const char *method, const char *failure, QAVXMLObject *object, const char *tagName,
                          const char **attributes, QAVXMLContext *context) {
    // For a continued definition the object is the one built earlier, so appending here would add
    // the second element's members to the first TypeCode. Tags other than <member> are passed over
    // without an error.
    if (object->reused || strcmp(tagName, "member") != 0) {
        return;
    }
    // The member goes straight into the TypeCode made at the definition's start tag, so members
    // keep document order.
    if (!DDS_XMLTypeCode_process_member(reinterpret_cast<DDS_XMLTypeCode *>(object), attributes, context)) {
        DDSXMLLog_fault(method, "%s", failure);
        context->errorFlag = 1;
    }
}

}  // namespace

// ---- helpers shared by the type sources ----

const DDS_XMLTypeDefinitionSettings *DDS_XMLTypes_get_settings(const QAVXMLObject *object) {
    // Both the object and its class are checked, so the result may be NULL and callers must test
    // it before use. The cast trusts that userData of these classes points to the settings.
    if (object == nullptr || object->extensionClass == nullptr) {
        return nullptr;
    }
    return static_cast<const DDS_XMLTypeDefinitionSettings *>(object->extensionClass->userData);
}

void DDS_XMLTypes_report(const char *method, QAVXMLContext *context, const char *reason) {
    DDSXMLLog_fault(method, "%s", reason);
    context->errorFlag = 1;
}

void DDS_XMLTypes_reportNamed(const char *method, QAVXMLContext *context, const char *format,
                              const char *name, const char *shortForm, size_t size) {
    char message[512];
    // Caps the caller's limit at the local buffer, so a size of 1000 is treated as 512.
    if (size > sizeof(message)) {
        size = sizeof(message);
    }
    const int written = snprintf(message, size, format, name);
    // snprintf returns the length the full text would have had. With size 256, a text of 255
    // characters just fits beside its terminator, while 256 would be cut, so the short form is
    // reported instead of a truncated message.
    DDS_XMLTypes_report(method, context, written < 0 || (size_t)written >= size ? shortForm : message);
}

void DDS_XMLTypes_reportMissing(const char *method, QAVXMLContext *context, const char *attribute) {
    DDSXMLLog_fault(method, "Attribute '%s' is required", attribute);
    context->errorFlag = 1;
}

// The names are matched exactly, so "unsignedLong" is found and "unsigned long" is not. The result
// points to a shared predefined TypeCode that no object owns and that must not be deleted.
// typeName must not be NULL, because it goes directly to strcmp.
DDS_TypeCode *DDS_XMLTypes_basic_typecode(const char *typeName) {
    static const struct {
        const char *name;
        DDS_TypeCode *typeCode;
    } BASIC[] = {
        {"short", &DDS_PrimitiveTc_short},
        {"long", &DDS_PrimitiveTc_long},
        {"unsignedShort", &DDS_PrimitiveTc_ushort},
        {"unsignedLong", &DDS_PrimitiveTc_ulong},
        {"float", &DDS_PrimitiveTc_float},
        {"double", &DDS_PrimitiveTc_double},
        {"boolean", &DDS_PrimitiveTc_boolean},
        {"char", &DDS_PrimitiveTc_char},
        {"octet", &DDS_PrimitiveTc_octet},
        {"longLong", &DDS_PrimitiveTc_longlong},
        {"unsignedLongLong", &DDS_PrimitiveTc_ulonglong},
        {"longDouble", &DDS_PrimitiveTc_longdouble},
        {"wchar", &DDS_PrimitiveTc_wchar},
    };
    for (const auto &entry : BASIC) {
        if (strcmp(entry.name, typeName) == 0) {
            return entry.typeCode;
        }
    }
    return nullptr;
}

// Decides by tag alone, so true does not promise that a TypeCode has been created yet. Containers
// and constants give false.
bool DDS_XMLTypeCode_is_type_definition(const QAVXMLObject *object) {
    for (const char *tag : DDSXMLTypes_DEFINITION_TAGS) {
        if (DDSXMLTypes_tagIs(object, tag)) {
            return true;
        }
    }
    return false;
}

// ---- the common part ----

DDS_Boolean DDS_XMLTypeCode_initialize(DDS_XMLTypeCode *self, QAVXMLExtensionClass *extensionClass,
                                       QAVXMLObject *parent, const char *name) {
    const char *const METHOD_NAME = "DDS_XMLTypeCode_initialize";
    // A repeated call succeeds without touching the record, so an existing TypeCode and topLevel
    // value are kept.
    if (self->object.initialized == QAVXMLObject_INITIALIZED) {
        return 1;
    }
    if (!QAVXMLObject_initialize(&self->object, extensionClass, parent, name, nullptr)) {
        DDSXMLLog_error(METHOD_NAME, &DDS_LOG_INIT_FAILURE_s, "XML typecode object");
        return 0;
    }
    // The factory is stored because finalize needs it again to delete the TypeCode.
    self->factory = DDS_TypeCodeFactory_get_instance();
    if (self->factory == nullptr) {
        DDSXMLLog_error(METHOD_NAME, &DDS_LOG_GET_s, "TypeCode factory");
        // Undoes the initialization above, so the caller is left with nothing to release but the
        // memory block.
        QAVXMLObject_finalize(&self->object);
        return 0;
    }
    self->typeCode = nullptr;
    // Guards strcmp against a NULL tag when no extension class was given.
    const char *tag = extensionClass != nullptr ? extensionClass->tagName : "";
    // Structs, valuetypes and unions start as top-level, enums and typedefs do not. For structs
    // and valuetypes a topLevel attribute can then override this.
    self->topLevel = strcmp(tag, "enum") != 0 && strcmp(tag, "typedef") != 0;
    return 1;
}

// Releases what the record holds but not the record itself. It may be called twice or on a partly
// built definition: typeCode is cleared after deletion, and the object is finalized only while it
// is marked initialized.
void DDS_XMLTypeCode_finalize(DDS_XMLTypeCode *self) {
    if (self->typeCode != nullptr) {
        DDS_TypeCodeFactory_delete_tc(self->factory, self->typeCode, nullptr);
        self->typeCode = nullptr;
    }
    if (self->object.initialized == QAVXMLObject_INITIALIZED) {
        QAVXMLObject_finalize(&self->object);
    }
}

// The cast, and freeing through the object pointer, both depend on the object being the first
// member of the record. NULL is ignored.
void DDS_XMLTypeCode_delete(QAVXMLObject *object) {
    if (object == nullptr) {
        return;
    }
    DDS_XMLTypeCode_finalize(reinterpret_cast<DDS_XMLTypeCode *>(object));
    DDSXMLTypes_free(object);
}

DDS_TypeCode *DDS_XMLTypeCode_get_dds_typecode(QAVXMLObject *self) {
    if (self == nullptr) {
        DDSXMLLog_error("DDS_XMLTypeCode_get_dds_typecode", &DDS_LOG_BAD_PARAMETER_s, "self");
        return nullptr;
    }
    // This check must come before the cast: a container's record ends after its XML object, so
    // reading typeCode from it would go beyond the allocation.
    if (!DDS_XMLTypeCode_is_type_definition(self)) {
        return nullptr;
    }
    return reinterpret_cast<DDS_XMLTypeCode *>(self)->typeCode;
}

// Derives the name without copying, by moving a pointer along the fully qualified name, so the
// result is valid only as long as the object keeps that string.
const char *DDS_XMLTypeCode_get_type_name(DDS_XMLTypeCode *self) {
    const char *name = self->object.fullyQualifiedName;
    if (name == nullptr) {
        return nullptr;
    }
    // Drops the leading scope mark, turning "::Lib::M::Foo" into "Lib::M::Foo".
    if (strncmp(name, "::", 2) == 0) {
        name += 2;
    }
    QAVXMLObject *root = self->object.root;
    // When the tree's root is itself <types> or <type_library>, or there is no root, nothing more
    // is cut from the name.
    if (root == nullptr || DDSXMLTypes_tagIs(root, "types") || DDSXMLTypes_tagIs(root, "type_library")) {
        return name;
    }
    // Below <dds> the first component names the library, which the type's name leaves out.
    const char *separator = strstr(name, "::");
    // "Lib::M::Foo" becomes "M::Foo". A name with a single component has nothing below the
    // library, so the result is NULL, and DDSXMLTypes_requireTypeName turns that into a logged
    // failure.
    return separator != nullptr ? separator + 2 : nullptr;
}

// ---- containers ----

void DDS_XMLTypeCode_delete_container(QAVXMLObject *object) {
    // Containers are finalized as plain XML objects; DDS_XMLTypeCode_finalize must not be used on
    // them, since their records have no factory or typeCode field.
    if (object == nullptr) {
        return;
    }
    QAVXMLObject_finalize(object);
    DDSXMLTypes_free(object);
}

QAVXMLObject *DDS_XMLTypes_new(QAVXMLExtensionClass *extensionClass, QAVXMLObject *parent,
                               const char **attributes, QAVXMLContext *) {
    return DDSXMLTypes_newContainer("DDS_XMLTypes_new", "XML types object", extensionClass, parent,
                                    attributes);
}

QAVXMLObject *DDS_XMLModule_new(QAVXMLExtensionClass *extensionClass, QAVXMLObject *parent,
                                const char **attributes, QAVXMLContext *) {
    return DDSXMLTypes_newContainer("DDS_XMLModule_new", "XML module object", extensionClass, parent,
                                    attributes);
}

// ---- struct, valuetype, enum, typedef ----

QAVXMLObject *DDS_XMLStruct_new(QAVXMLExtensionClass *extensionClass, QAVXMLObject *parent,
                                const char **attributes, QAVXMLContext *context) {
    // The lambda captures by reference, which is sound because newDefinition calls it before
    // returning and does not keep it.
    return DDSXMLTypes_newDefinition(
        "DDS_XMLStruct_new", "XML struct object", sizeof(DDS_XMLStruct), extensionClass, parent, attributes,
        context, [&](DDS_XMLTypeCode *self) { return DDSXMLTypes_createStruct(self, attributes, context); });
}

QAVXMLObject *DDS_XMLValueType_new(QAVXMLExtensionClass *extensionClass, QAVXMLObject *parent,
                                   const char **attributes, QAVXMLContext *context) {
    // The class passed in carries the tag, so this one function creates both kinds of valuetype;
    // createValueType tells them apart.
    return DDSXMLTypes_newDefinition("DDS_XMLValueType_new", "XML valuetype object", sizeof(DDS_XMLValueType),
                                     extensionClass, parent, attributes, context, [&](DDS_XMLTypeCode *self) {
                                         return DDSXMLTypes_createValueType(self, attributes, context);
                                     });
}

QAVXMLObject *DDS_XMLEnum_new(QAVXMLExtensionClass *extensionClass, QAVXMLObject *parent,
                              const char **attributes, QAVXMLContext *context) {
    // The size must be that of DDS_XMLEnum, not of the common part, because createEnum also sets
    // nextValue.
    return DDSXMLTypes_newDefinition("DDS_XMLEnum_new", "XML enum object", sizeof(DDS_XMLEnum),
                                     extensionClass, parent, attributes, context,
                                     [](DDS_XMLTypeCode *self) { return DDSXMLTypes_createEnum(self); });
}

QAVXMLObject *DDS_XMLTypedef_new(QAVXMLExtensionClass *extensionClass, QAVXMLObject *parent,
                                 const char **attributes, QAVXMLContext *context) {
    return DDSXMLTypes_newDefinition("DDS_XMLTypedef_new", "XML typedef object", sizeof(DDS_XMLTypedef),
                                     extensionClass, parent, attributes, context, [&](DDS_XMLTypeCode *self) {
                                         // A typedef has no child members: its own start tag
                                         // carries the attributes of the aliased type, so
                                         // process_member runs on them at once and creates the
                                         // alias. No empty TypeCode is made first, unlike for a
                                         // struct or an enum.
                                         if (!DDS_XMLTypeCode_process_member(self, attributes, context)) {
                                             DDSXMLLog_error("DDS_XMLTypedef_initialize", &QAVLOG_ANY_s,
                                                             "error processing typedef");
                                             return false;
                                         }
                                         return true;
                                     });
}

void DDS_XMLStruct_on_start_tag(QAVXMLObject *object, const char *tagName, const char **attributes,
                                QAVXMLContext *context) {
    DDSXMLTypes_onMember("DDS_XMLStruct_on_start_tag", "error processing struct member", object, tagName,
                         attributes, context);
}

void DDS_XMLValueType_on_start_tag(QAVXMLObject *object, const char *tagName, const char **attributes,
                                   QAVXMLContext *context) {
    DDSXMLTypes_onMember("DDS_XMLValueType_on_start_tag", "error processing valuetype member", object,
                         tagName, attributes, context);
}

void DDS_XMLEnum_on_start_tag(QAVXMLObject *object, const char *tagName, const char **attributes,
                              QAVXMLContext *context) {
    const char *const METHOD_NAME = "DDS_XMLEnum_on_start_tag";
    // Enumerators of a continued enum are skipped, which also leaves nextValue as the first
    // definition set it.
    if (object->reused || strcmp(tagName, "enumerator") != 0) {
        return;
    }
    auto *self = reinterpret_cast<DDS_XMLEnum *>(object);
    const char *name = QAVXMLHelper_getAttributeValue(attributes, "name");
    if (name == nullptr) {
        DDS_XMLTypes_reportMissing(METHOD_NAME, context, "name");
        return;
    }
    // The position serves as the value unless the attribute below replaces it. For A, B with value
    // 10, then C, the results are A = 0, B = 10 and C = 2, not 11.
    DDS_Long value = self->nextValue;
    const char *text = QAVXMLHelper_getAttributeValue(attributes, "value");
    // An explicit value changes only this enumerator; nextValue is not set from it.
    if (text != nullptr && !DDS_XMLQos_textToLong(text, &value)) {
        DDS_XMLTypes_report(METHOD_NAME, context, "integer expected");
        return;
    }
    // A negative result means the enumerator was refused. The return below then skips the
    // increment, so only enumerators that were added count as positions.
    if (DDS_TypeCode_add_member_to_enum(self->base.typeCode, name, value, nullptr) < 0) {
        DDSXMLLog_error(METHOD_NAME, &QAVLOG_ANY_s, "error processing enumerator");
        context->errorFlag = 1;
        return;
    }
    // The implicit value is the position, not the previous value plus one.
    self->nextValue += 1;
}
