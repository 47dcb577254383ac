// <member> and <typedef>: the attributes of a typed slot turned into TypeCode content. The
// composed type nests as array (outermost) of sequence of element type; every TypeCode made
// here is deleted before returning, since the definition keeps copies.

#include <cstring>

#include "dds_xml/qos/qos_values.h"
#include "dds_xml/types/types_log.h"
#include "dds_xml/types/xml_types.h"
#include "platform/osapi/heap.h"
#include "xml/reader/helper.h"

namespace {

const char *const METHOD_NAME = "DDS_XMLTypeCode_process_member";

// What the attributes say, read and checked before any TypeCode is made.
struct DDSXMLMember {
    const char *tag;  // of the definition
    // Becomes an empty string for a bit field without a name, so that the step that adds the
    // member never passes NULL.
    const char *name;
    const char *type;
    // Non-NULL marks the member as a bit field; the number itself is kept in bits.
    const char *bitField;
    DDS_Octet flags;
    // The invalid id except in a sparse_valuetype. For a union the store step puts the label in
    // its place.
    DDS_Long id;
    DDS_Short visibility;
    DDS_Boolean pointer;
    DDS_Short bits;
    bool hasDimensions;
    bool hasSequence;
    // Has a meaning only while hasSequence is set.
    int32_t sequenceBound;
    int32_t stringDefault;
    int32_t sequenceDefault;
};

// The TypeCodes made in one call, deleted whatever the outcome.
struct DDSXMLMemberTypes {
    // Must be set before a slot of made is filled, because the destructor deletes through it.
    DDS_TypeCodeFactory *factory;
    // Slot 0 holds a string or wstring, slot 1 the sequence, slot 2 the array. Basic types and the
    // types of other definitions must stay out of here, or they would be deleted while still in
    // use.
    DDS_TypeCode *made[3] = {nullptr, nullptr, nullptr};
    DDS_UnsignedLongSeq dimensions;
    // Runs at each return of process_member, early ones included, which is why the steps can give
    // up without any cleanup of their own. The dimensions must have been initialized by then.
    ~DDSXMLMemberTypes() {
        for (DDS_TypeCode *tc : made) {
            if (tc != nullptr) {
                DDS_TypeCodeFactory_delete_tc(factory, tc, nullptr);
            }
        }
        DDS_UnsignedLongSeq_finalize(&dimensions);
    }
};

// An absent attribute is no error: *value keeps what the caller put there, so the caller sets the
// default first.
bool DDSXMLMember_readBoolean(const char **attributes, const char *attribute, DDS_Boolean *value,
                              QAVXMLContext *context) {
    const char *text = QAVXMLHelper_getAttributeValue(attributes, attribute);
    if (text != nullptr && !DDS_XMLQos_textToBoolean(text, value)) {
        DDS_XMLTypes_report(METHOD_NAME, context, "boolean expected");
        return false;
    }
    return true;
}

// The key is read first because the default of required depends on it. For example, a union member
// with neither attribute gets key 0, required 0 and flags 0, while a struct member with neither
// gets the required flag.
bool DDSXMLMember_readFlags(DDSXMLMember *m, const char **attributes, QAVXMLContext *context) {
    DDS_Boolean key = 0;
    if (!DDSXMLMember_readBoolean(attributes, "key", &key, context)) {
        return false;
    }
    const bool optionalByDefault = strcmp(m->tag, "sparse_valuetype") == 0 || strcmp(m->tag, "union") == 0;
    // A key makes the member required unless the attribute says otherwise, and that contradiction
    // is refused just below.
    DDS_Boolean required = key || !optionalByDefault;
    if (!DDSXMLMember_readBoolean(attributes, "required", &required, context)) {
        return false;
    }
    if (key && !required) {
        DDS_XMLTypes_report(METHOD_NAME, context, "keyed members are always required");
        return false;
    }
    if ((strcmp(m->tag, "struct") == 0 || strcmp(m->tag, "valuetype") == 0) && !required) {
        DDS_XMLTypes_report(METHOD_NAME, context, "members in structs and valuetypes are always required");
        return false;
    }
    // This also rules out keys in unions: key="true" alone makes required 1 and fails here, and
    // adding required="false" fails at the check for keyed members above.
    if (strcmp(m->tag, "union") == 0 && required) {
        DDS_XMLTypes_report(METHOD_NAME, context, "members in unions are not required");
        return false;
    }
    // The flags are exclusive: a keyed member carries the key flag alone, not the required flag
    // beside it.
    m->flags = key ? DDS_TypeCodeMember_FLAG_KEY : (required ? DDS_TypeCodeMember_FLAG_REQUIRED : 0);
    return true;
}

// The id is mandatory in a sparse_valuetype and refused in the other definitions, so a missing id
// means opposite things depending on the tag.
bool DDSXMLMember_readId(DDSXMLMember *m, const char **attributes, QAVXMLContext *context) {
    const char *text = QAVXMLHelper_getAttributeValue(attributes, "id");
    const bool sparse = strcmp(m->tag, "sparse_valuetype") == 0;
    m->id = DDS_TypeCodeMember_ID_INVALID;
    if (text == nullptr) {
        if (sparse) {
            DDS_XMLTypes_reportMissing(METHOD_NAME, context, "id");
            return false;
        }
        return true;
    }
    if (!sparse) {
        DDS_XMLTypes_report(METHOD_NAME, context, "id attribute is only required with sparse_valuetype");
        return false;
    }
    if (!DDS_XMLQos_textToLong(text, &m->id)) {
        DDS_XMLTypes_report(METHOD_NAME, context, "integer expected");
        return false;
    }
    // The unsigned comparison refuses negative ids together with those that are too large: -1
    // turns into 4294967295, which fails the test.
    if ((uint32_t)m->id >= (uint32_t)DDS_TypeCodeMember_ID_MAX) {
        DDS_XMLTypes_report(METHOD_NAME, context, "id attribute must be in the interval [0,0xFFF0]");
        return false;
    }
    return true;
}

// Steps 1 to 8: everything but the element type.
bool DDSXMLMember_readAttributes(DDS_XMLTypeCode *self, DDSXMLMember *m, DDSXMLMemberTypes *made,
                                 const char **attributes, QAVXMLContext *context) {
    // Without settings the bounds fall back to 255 for strings and 100 for sequences.
    const DDS_XMLTypeDefinitionSettings *settings = DDS_XMLTypes_get_settings(&self->object);
    m->stringDefault = settings != nullptr ? settings->default_string_max_length : 255;
    m->sequenceDefault = settings != nullptr ? settings->default_sequence_max_length : 100;
    m->name = QAVXMLHelper_getAttributeValue(attributes, "name");
    m->bitField = QAVXMLHelper_getAttributeValue(attributes, "bitField");
    // A bit field may go unnamed; everything else, a typedef included, needs a name.
    if (m->name == nullptr && m->bitField == nullptr) {
        DDS_XMLTypes_reportMissing(METHOD_NAME, context, "name");
        return false;
    }
    if (m->name == nullptr) {
        m->name = "";
    }
    m->type = QAVXMLHelper_getAttributeValue(attributes, "type");
    if (m->type == nullptr) {
        DDS_XMLTypes_reportMissing(METHOD_NAME, context, "type");
        return false;
    }
    if (!DDSXMLMember_readFlags(m, attributes, context) || !DDSXMLMember_readId(m, attributes, context)) {
        return false;
    }
    const char *dimensions = QAVXMLHelper_getAttributeValue(attributes, "arrayDimensions");
    m->hasDimensions = dimensions != nullptr;
    // Names in the dimensions are resolved from this definition's scope. The result goes into the
    // holder, so a failure in a later step still releases it.
    if (m->hasDimensions &&
        !DDS_XMLTypeCode_get_array_dimensions_from_str(self, &made->dimensions, dimensions, context)) {
        DDS_XMLTypes_report(METHOD_NAME, context, "error processing array dimensions");
        return false;
    }
    const char *sequence = QAVXMLHelper_getAttributeValue(attributes, "sequenceMaxLength");
    m->hasSequence = sequence != nullptr;
    if (m->hasSequence) {
        if (!DDS_XMLTypeCode_evaluate_expression(self, &m->sequenceBound, sequence, context)) {
            DDS_XMLTypes_report(METHOD_NAME, context, "error evaluating expression");
            return false;
        }
        // A negative bound asks for the default: -1 becomes 100 when there are no settings. Zero
        // is not negative and is kept as written.
        if (m->sequenceBound < 0) {
            m->sequenceBound = m->sequenceDefault;
        }
    }
    m->bits = DDS_TypeCodeMember_NOT_BITFIELD;
    if (m->bitField != nullptr) {
        DDS_Long width = 0;
        if (!DDS_XMLQos_textToLong(m->bitField, &width)) {
            DDS_XMLTypes_report(METHOD_NAME, context, "integer expected");
            return false;
        }
        m->bits = (DDS_Short)width;
    }
    return true;
}

// The TypeCode returned still belongs to the definition that was found, so the caller must not
// delete it or put it among those made here.
const DDS_TypeCode *DDSXMLMember_nonBasicType(DDS_XMLTypeCode *self, const char **attributes,
                                              QAVXMLContext *context) {
    const char *typeName = QAVXMLHelper_getAttributeValue(attributes, "nonBasicTypeName");
    if (typeName == nullptr) {
        DDS_XMLTypes_reportMissing(METHOD_NAME, context, "nonBasicTypeName");
        return nullptr;
    }
    QAVXMLObject *found = QAVXMLObject_lookup(&self->object, typeName);
    if (found == nullptr) {
        DDS_XMLTypes_reportNamed(METHOD_NAME, context, "type '%s' not found", typeName, "type not found",
                                 512);
        return nullptr;
    }
    // This must come before the cast below: the lookup can also return a <const> or a module,
    // which have no DDS_XMLTypeCode layout to read.
    if (!DDS_XMLTypeCode_is_type_definition(found)) {
        DDS_XMLTypes_reportNamed(
            METHOD_NAME, context,
            "type '%s' is not a struct, enum, typedef, valuetype, sparse_valuetype or union", typeName,
            "type is not a struct, enum, typedef, valuetype, sparse_valuetype or union", 512);
        return nullptr;
    }
    const DDS_TypeCode *typeCode = reinterpret_cast<DDS_XMLTypeCode *>(found)->typeCode;
    // A definition can be found before it has a TypeCode; a typedef, for one, gets its own in the
    // store step. The NULL is then returned and ends the member.
    if (typeCode == nullptr) {
        DDS_XMLTypes_report(METHOD_NAME, context, "the type named has no type code yet");
    }
    return typeCode;
}

// Step 9: the element type; NULL (reported) when there is none.
const DDS_TypeCode *DDSXMLMember_elementType(DDS_XMLTypeCode *self, DDSXMLMember *m, DDSXMLMemberTypes *made,
                                             const char **attributes, QAVXMLContext *context) {
    // A named type leaves here, so the list of integral types below applies to the basic type
    // names alone.
    if (strcmp(m->type, "nonBasic") == 0) {
        return DDSXMLMember_nonBasicType(self, attributes, context);
    }
    if (m->bitField != nullptr) {
        // Unlike the list used for <const>, this one has no boolean, so a boolean bit field is
        // refused.
        static const char *const INTEGRAL[] = {"octet",         "char", "wchar",       "short",
                                               "unsignedShort", "long", "unsignedLong"};
        bool allowed = false;
        for (const char *integral : INTEGRAL) {
            allowed = allowed || strcmp(m->type, integral) == 0;
        }
        if (!allowed) {
            DDS_XMLTypes_report(METHOD_NAME, context, "bit fields are not allowed with this member type");
            return nullptr;
        }
    }
    // Not recorded in the holder, so it is not deleted at the end of the call. The string types
    // are built below instead, because they need a bound.
    DDS_TypeCode *basic = DDS_XMLTypes_basic_typecode(m->type);
    if (basic != nullptr) {
        return basic;
    }
    const bool wide = strcmp(m->type, "wstring") == 0;
    if (!wide && strcmp(m->type, "string") != 0) {
        DDS_XMLTypes_report(METHOD_NAME, context, "type not valid");
        return nullptr;
    }
    // Starting at -1 lets an absent attribute and a negative result share the path to the default.
    // With no settings, a string without stringMaxLength gets 255.
    int32_t bound = -1;
    const char *text = QAVXMLHelper_getAttributeValue(attributes, "stringMaxLength");
    if (text != nullptr && !DDS_XMLTypeCode_evaluate_expression(self, &bound, text, context)) {
        DDS_XMLTypes_report(METHOD_NAME, context, "error evaluating expression");
        return nullptr;
    }
    if (bound < 0) {
        bound = m->stringDefault;
    }
    made->made[0] =
        wide ? DDS_TypeCodeFactory_create_wstring_tc(self->factory, (DDS_UnsignedLong)bound, nullptr)
             : DDS_TypeCodeFactory_create_string_tc(self->factory, (DDS_UnsignedLong)bound, nullptr);
    // After the report the NULL slot is returned as it is, which the caller takes as failure.
    if (made->made[0] == nullptr) {
        DDS_XMLTypes_report(METHOD_NAME, context, "error creating string typecode");
    }
    return made->made[0];
}

// Step 10: array of sequence of element, either layer optional.
const DDS_TypeCode *DDSXMLMember_compose(DDS_XMLTypeCode *self, const DDSXMLMember *m,
                                         DDSXMLMemberTypes *made, const DDS_TypeCode *element,
                                         QAVXMLContext *context) {
    // Built from the inside out, each layer wrapping the one before. With type long,
    // sequenceMaxLength 10 and arrayDimensions "2,3", long becomes a sequence of at most 10 longs,
    // then a 2 by 3 array of those sequences. Swapping the two steps would give a sequence of
    // arrays.
    const DDS_TypeCode *type = element;
    if (m->hasSequence) {
        made->made[1] = DDS_TypeCodeFactory_create_sequence_tc(
            self->factory, (DDS_UnsignedLong)m->sequenceBound, type, nullptr);
        if (made->made[1] == nullptr) {
            DDS_XMLTypes_report(METHOD_NAME, context, "error creating sequence typecode");
            return nullptr;
        }
        type = made->made[1];
    }
    if (m->hasDimensions) {
        made->made[2] = DDS_TypeCodeFactory_create_array_tc(self->factory, &made->dimensions, type, nullptr);
        if (made->made[2] == nullptr) {
            DDS_XMLTypes_report(METHOD_NAME, context, "error creating array typecode");
            return nullptr;
        }
        type = made->made[2];
    }
    return type;
}

// An absent visibility means public (1) and an absent pointer means 0. Other visibility words are
// refused rather than taken as the default.
bool DDSXMLMember_readPresentation(DDSXMLMember *m, const char **attributes, QAVXMLContext *context) {
    const char *visibility = QAVXMLHelper_getAttributeValue(attributes, "visibility");
    m->visibility = 1;
    if (visibility != nullptr) {
        if (strcmp(visibility, "private") == 0) {
            m->visibility = 0;
        } else if (strcmp(visibility, "public") != 0) {
            DDS_XMLTypes_report(METHOD_NAME, context,
                                "visibility value not valid (expected 'private' or 'public')");
            return false;
        }
    }
    m->pointer = 0;
    return DDSXMLMember_readBoolean(attributes, "pointer", &m->pointer, context);
}

// Step 13: the member appended, or the typedef's alias created.
bool DDSXMLMember_store(DDS_XMLTypeCode *self, const DDSXMLMember *m, const DDS_TypeCode *type,
                        QAVXMLContext *context) {
    // A typedef has no members: the type and the pointer flag go into the alias, and the member
    // flags, id, visibility and bits are not used.
    if (strcmp(m->tag, "typedef") == 0) {
        const char *name = DDS_XMLTypeCode_get_type_name(self);
        if (name == nullptr) {
            DDSXMLLog_error(METHOD_NAME, &DDS_LOG_INIT_FAILURE_s, "XML alias object");
            return false;
        }
        // The alias stays with the definition, so it is not entered among the TypeCodes deleted at
        // the end of the call.
        self->typeCode = DDS_TypeCodeFactory_create_alias_tc(self->factory, name, type, m->pointer, nullptr);
        if (self->typeCode == nullptr) {
            DDSXMLLog_error(METHOD_NAME, &DDS_LOG_CREATE_FAILURE_s, "typedef typecode");
            return false;
        }
        return true;
    }
    // With no TypeCode to add to, the member has passed its checks and counts as handled, though
    // nothing is stored.
    if (self->typeCode == nullptr) {
        return true;
    }
    DDS_Long id = m->id;
    if (strcmp(m->tag, "union") == 0) {
        // A union member is added with its first label; the union attaches the others.
        const auto *owner = reinterpret_cast<const DDS_XMLUnion *>(self);
        // With pending labels 3 and 5 the member is added under 3; with none pending it takes the
        // default label.
        id = owner->pendingCount > 0 ? owner->pendingLabels[0] : DDS_XMLUnion_DEFAULT_LABEL;
    }
    const DDS_Long index = DDS_TypeCode_add_member(self->typeCode, m->name, id, type, m->flags, m->visibility,
                                                   m->pointer, DDS_TypeCodeMember_NOT_BITFIELD, nullptr);
    if (index < 0) {
        DDS_XMLTypes_report(METHOD_NAME, context, "error adding member to type");
        return false;
    }
    // The member was added as an ordinary one; its width is written into the new entry afterwards,
    // which needs the index checked above.
    if (m->bitField != nullptr) {
        self->typeCode->members[index].bits = m->bits;
    }
    return true;
}

}  // namespace

// Reads the attributes, finds the element type, wraps it, then stores it. The definition's
// TypeCode is first touched in the last step, so a failure before that leaves it as it was. A
// return of 0 means the fault has been reported.
DDS_Boolean DDS_XMLTypeCode_process_member(DDS_XMLTypeCode *self, const char **attributes,
                                           QAVXMLContext *context) {
    DDSXMLMember m = {};
    m.tag = QAVXMLObject_getTagName(&self->object);
    DDSXMLMemberTypes made;
    made.factory = self->factory;
    // Has to come before the first return, since the holder's destructor finalizes this sequence.
    DDS_UnsignedLongSeq_initialize(&made.dimensions);
    if (!DDSXMLMember_readAttributes(self, &m, &made, attributes, context)) {
        return 0;
    }
    const DDS_TypeCode *element = DDSXMLMember_elementType(self, &m, &made, attributes, context);
    if (element == nullptr) {
        return 0;
    }
    const DDS_TypeCode *type = DDSXMLMember_compose(self, &m, &made, element, context);
    if (type == nullptr || !DDSXMLMember_readPresentation(&m, attributes, context)) {
        return 0;
    }
    return DDSXMLMember_store(self, &m, type, context) ? 1 : 0;
}

// Splits the text at commas and evaluates each piece as an expression. With a constant N of 4, "2,
// N" yields the dimensions 2 and 4. Results are appended, so the sequence should be empty on
// entry.
DDS_Boolean DDS_XMLTypeCode_get_array_dimensions_from_str(DDS_XMLTypeCode *self,
                                                          DDS_UnsignedLongSeq *dimensions, const char *text,
                                                          QAVXMLContext *context) {
    const char *const ARRAY_METHOD = "DDS_XMLTypeCode_get_array_dimensions_from_str";
    const size_t length = strlen(text);
    char *collected = nullptr;
    // One buffer serves each dimension in turn. The longest possible piece is the whole text,
    // which leaves index length for the terminator.
    if (QAVOsapiHeap_allocateString(&collected, length + 1) == nullptr) {
        DDSXMLLog_error(ARRAY_METHOD, &QAVOSAPI_HEAP_STRING_FAILURE_d, (int)length);
        return 0;
    }
    DDS_Long commas = 0;
    for (const char *c = text; *c != '\0'; ++c) {
        commas += *c == ',';
    }
    // One more than the commas is the most dimensions the text can hold, so raising the length one
    // at a time below stays within the maximum.
    bool ok = DDS_UnsignedLongSeq_set_maximum(dimensions, commas + 1) != 0;
    if (!ok) {
        DDSXMLLog_error(ARRAY_METHOD, &QAVLOG_ANY_s, "error settting maximum number of dimensions");
    }
    size_t used = 0;
    // White space is dropped wherever it stands; a comma (or the end) closes a dimension.
    for (const char *c = text; ok; ++c) {
        if (*c == ' ' || *c == '\t' || *c == '\n' || *c == '\r' || *c == '\v' || *c == '\f') {
            continue;
        }
        if (*c != ',' && *c != '\0') {
            collected[used++] = *c;
            continue;
        }
        // An end with nothing collected adds no dimension, so "2,3," gives two. An empty piece
        // between commas, as in "2,,3", is not skipped: it goes to the evaluator as empty text.
        if (*c == '\0' && used == 0) {
            break;
        }
        collected[used] = '\0';
        int32_t value = 0;
        if (!DDS_XMLTypeCode_evaluate_expression(self, &value, collected, context)) {
            DDS_XMLTypes_report(ARRAY_METHOD, context, "error evaluating expression");
            ok = false;
            break;
        }
        const DDS_Long count = DDS_UnsignedLongSeq_get_length(dimensions);
        // The length grows first, so that the element at index count exists when its reference is
        // taken.
        DDS_UnsignedLongSeq_set_length(dimensions, count + 1);
        *DDS_UnsignedLongSeq_get_reference(dimensions, count) = (DDS_UnsignedLong)value;
        used = 0;
        if (*c == '\0') {
            break;
        }
    }
    // Reached with empty text or text of white space alone, where the loop ends without storing a
    // dimension.
    if (ok && DDS_UnsignedLongSeq_get_length(dimensions) == 0) {
        DDS_XMLTypes_report(ARRAY_METHOD, context, "at least one dimension is required");
        ok = false;
    }
    // The loop leaves by break and not by return so that failures also pass through here and free
    // the buffer.
    QAVOsapiHeap_freeString(collected);
    return ok ? 1 : 0;
}
