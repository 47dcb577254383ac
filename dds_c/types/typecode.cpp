// The type code accessors. Each one reads its attribute through the wire layer's getters, which
// accept both forms and stay inside a serialized type code's own block, so a type code received
// from a peer is read as safely as a native one; what is checked here is the kind, the indexes
// against the counts the type code announces, and that a needed answer came back.

#include <initializer_list>

#include "dds_c/types/typecode_impl.h"
#include "wire/cdr/typecode.h"

// Answers questions about a type code's kind, name, members, labels, array dimensions and nested
// types. An accessor first goes through a shared opening step that clears the exception, reads the
// kind and compares it with the kinds the question makes sense for; member questions then test the
// index against the member count. Only after that is the attribute fetched, and a failed fetch
// becomes DDS_EXCEPTION_BAD_TYPECODE. The first step to fail sets the exception and the later ones
// do not run. Failure values such as 0, null or false can also be genuine answers, so callers must
// look at the exception.
const QAVLogMessageTemplate DDS_LOG_TYPECODE_INVALID_s = {0x020FC100, "invalid %s\n"};
const QAVLogMessageTemplate DDS_LOG_TYPECODE_SERIALIZATION_ERROR_s = {0x020FC101,
                                                                      "serialization error: %s\n"};
const QAVLogMessageTemplate DDS_LOG_TYPECODE_CLONE_FAILURE_p = {0x020FC102, "!clone typecode (%p)\n"};

namespace {

using KindSet = std::initializer_list<int>;

// Kinds that carry a name of their own. Alias is here but not among the member kinds below, as it
// has a content type instead of members.
constexpr KindSet DDSTypeCode_NAMED_KINDS = {DDS_TK_STRUCT, DDS_TK_UNION, DDS_TK_ENUM,
                                             DDS_TK_ALIAS,  DDS_TK_VALUE, DDS_TK_SPARSE};
constexpr KindSet DDSTypeCode_MEMBER_KINDS = {DDS_TK_STRUCT, DDS_TK_UNION, DDS_TK_ENUM, DDS_TK_VALUE,
                                              DDS_TK_SPARSE};
// Kinds whose members have a type and representations.
constexpr KindSet DDSTypeCode_TYPED_MEMBER_KINDS = {DDS_TK_STRUCT, DDS_TK_UNION, DDS_TK_VALUE, DDS_TK_SPARSE};
// Besides the bounded kinds, the length also answers for two kinds nothing here creates.
constexpr KindSet DDSTypeCode_LENGTH_KINDS = {
    DDS_TK_STRING, DDS_TK_SEQUENCE, DDS_TK_ARRAY, DDS_TK_WSTRING, 126, 127};

// A linear search over a handful of entries. Kinds are compared as plain int because the length
// set also holds the bare numbers 126 and 127.
bool DDSTypeCode_kindIn(DDS_TCKind kind, KindSet accepted) {
    for (int k : accepted) {
        if (k == (int)kind) {
            return true;
        }
    }
    return false;
}

// The steps every accessor starts with: exception cleared, type code present (3), kind readable
// (5) and accepted (6). An empty set accepts every kind.
bool DDSTypeCode_begin(const DDS_TypeCode *self, DDS_ExceptionCode_t *ex, KindSet accepted,
                       DDS_TCKind *kind) {
    DDSTypeCode_setException(ex, DDS_EXCEPTION_NONE);
    if (self == nullptr) {
        DDSTypeCode_setException(ex, DDS_EXCEPTION_BAD_PARAM);
        return false;
    }
    // Read before the set is consulted: *kind is what the set is tested against, and callers
    // branch on it later. When this step fails, *kind must not be used.
    if (!QAVCdrTypeCode_getKind(self, kind)) {
        DDSTypeCode_setException(ex, DDS_EXCEPTION_BAD_TYPECODE);
        return false;
    }
    // The size test comes first because an empty set would otherwise match nothing and refuse
    // every kind; DDS_TypeCode_kind relies on it by passing {}.
    if (accepted.size() != 0 && !DDSTypeCode_kindIn(*kind, accepted)) {
        DDSTypeCode_setException(ex, DDS_EXCEPTION_BAD_KIND);
        return false;
    }
    return true;
}

// An index against a count: 7 when beyond it.
bool DDSTypeCode_checkIndex(DDS_UnsignedLong index, DDS_UnsignedLong count, DDS_ExceptionCode_t *ex) {
    // Indexes start at zero, so with a count of 3 the values 0 to 2 pass and 3 fails. A count of 0
    // refuses every index.
    if (index >= count) {
        DDSTypeCode_setException(ex, DDS_EXCEPTION_BOUNDS);
        return false;
    }
    return true;
}

// A getter's outcome: 5 when it failed.
bool DDSTypeCode_read(int ok, DDS_ExceptionCode_t *ex) {
    if (!ok) {
        DDSTypeCode_setException(ex, DDS_EXCEPTION_BAD_TYPECODE);
        return false;
    }
    return true;
}

// The start of every member accessor: the kind, then member index against the member count.
bool DDSTypeCode_beginMember(const DDS_TypeCode *self, DDS_UnsignedLong index, DDS_ExceptionCode_t *ex,
                             KindSet accepted, DDS_TCKind *kind) {
    // The order matters: the member count is asked for only when the kind has members, and the
    // index is compared only once the count was really read. If the read fails, the exception is
    // BAD_TYPECODE and not BOUNDS.
    uint32_t count = 0;
    return DDSTypeCode_begin(self, ex, accepted, kind) &&
           DDSTypeCode_read(QAVCdrTypeCode_getMemberCount(self, &count), ex) &&
           DDSTypeCode_checkIndex(index, count, ex);
}

// Turns a null pointer from a getter into BAD_TYPECODE and returns the pointer unchanged either
// way, so an accessor can return the result directly. Not for answers where null is legitimate.
template <class T>
T *DDSTypeCode_required(T *answer, DDS_ExceptionCode_t *ex) {
    DDSTypeCode_read(answer != nullptr, ex);
    return answer;
}

// Representation j of member i exists: j below the sparse member's representation count, or 0
// for a member of any other kind.
bool DDSTypeCode_checkRepresentation(const DDS_TypeCode *self, DDS_TCKind kind, DDS_UnsignedLong index,
                                     DDS_UnsignedLong representationIndex, DDS_ExceptionCode_t *ex) {
    if (kind != DDS_TK_SPARSE) {
        // A count of 1 makes 0 the only valid representation for struct, union and value members,
        // matching what DDS_TypeCode_member_representation_count reports for them.
        return DDSTypeCode_checkIndex(representationIndex, 1, ex);
    }
    uint16_t count = 0;
    return DDSTypeCode_read(QAVCdrTypeCode_getMemberAltCount(self, index, &count), ex) &&
           DDSTypeCode_checkIndex(representationIndex, count, ex);
}

}  // namespace

extern "C" {

// DDS_TK_NULL is both a real kind and the failure value, so only the exception tells the null type
// code from an unreadable one.
DDS_TCKind DDS_TypeCode_kind(const DDS_TypeCode *self, DDS_ExceptionCode_t *ex) {
    DDS_TCKind kind = DDS_TK_NULL;
    return DDSTypeCode_begin(self, ex, {}, &kind) ? kind : DDS_TK_NULL;
}

const char *DDS_TypeCode_name(const DDS_TypeCode *self, DDS_ExceptionCode_t *ex) {
    DDS_TCKind kind;
    if (!DDSTypeCode_begin(self, ex, DDSTypeCode_NAMED_KINDS, &kind)) {
        return nullptr;
    }
    return DDSTypeCode_required(QAVCdrTypeCode_getName(self), ex);
}

DDS_UnsignedLong DDS_TypeCode_member_count(const DDS_TypeCode *self, DDS_ExceptionCode_t *ex) {
    DDS_TCKind kind;
    uint32_t count = 0;
    if (!DDSTypeCode_begin(self, ex, DDSTypeCode_MEMBER_KINDS, &kind) ||
        !DDSTypeCode_read(QAVCdrTypeCode_getMemberCount(self, &count), ex)) {
        return 0;
    }
    return count;
}

const char *DDS_TypeCode_member_name(const DDS_TypeCode *self, DDS_UnsignedLong index,
                                     DDS_ExceptionCode_t *ex) {
    DDS_TCKind kind;
    if (!DDSTypeCode_beginMember(self, index, ex, DDSTypeCode_MEMBER_KINDS, &kind)) {
        return nullptr;
    }
    return DDSTypeCode_required(QAVCdrTypeCode_getMemberName(self, index), ex);
}

DDS_UnsignedLong DDS_TypeCode_member_label_count(const DDS_TypeCode *self, DDS_UnsignedLong index,
                                                 DDS_ExceptionCode_t *ex) {
    DDS_TCKind kind;
    uint32_t count = 0;
    if (!DDSTypeCode_beginMember(self, index, ex, {DDS_TK_UNION}, &kind) ||
        !DDSTypeCode_read(QAVCdrTypeCode_getMemberLabelCount(self, index, &count), ex)) {
        return 0;
    }
    return count;
}

// Two indexes are checked in turn, first the member, then the label against that member's own
// label count. For a member with labels 3 and 4, label_index 1 gives 4, while label_index 2 sets
// BOUNDS and returns 0. As 0 can also be a real label, the exception decides.
DDS_Long DDS_TypeCode_member_label(const DDS_TypeCode *self, DDS_UnsignedLong member_index,
                                   DDS_UnsignedLong label_index, DDS_ExceptionCode_t *ex) {
    DDS_TCKind kind;
    uint32_t count = 0;
    int32_t label = 0;
    if (!DDSTypeCode_beginMember(self, member_index, ex, {DDS_TK_UNION}, &kind) ||
        !DDSTypeCode_read(QAVCdrTypeCode_getMemberLabelCount(self, member_index, &count), ex) ||
        !DDSTypeCode_checkIndex(label_index, count, ex) ||
        !DDSTypeCode_read(QAVCdrTypeCode_getMemberLabel(self, member_index, label_index, &label), ex)) {
        return 0;
    }
    return label;
}

DDS_Long DDS_TypeCode_member_ordinal(const DDS_TypeCode *self, DDS_UnsignedLong index,
                                     DDS_ExceptionCode_t *ex) {
    DDS_TCKind kind;
    int32_t ordinal = 0;
    if (!DDSTypeCode_beginMember(self, index, ex, {DDS_TK_ENUM}, &kind) ||
        !DDSTypeCode_read(QAVCdrTypeCode_getMemberOrdinal(self, index, &ordinal), ex)) {
        return 0;
    }
    return ordinal;
}

DDS_Boolean DDS_TypeCode_is_member_key(const DDS_TypeCode *self, DDS_UnsignedLong index,
                                       DDS_ExceptionCode_t *ex) {
    DDS_TCKind kind;
    int isKey = 0;
    if (!DDSTypeCode_beginMember(self, index, ex, DDSTypeCode_TYPED_MEMBER_KINDS, &kind) ||
        !DDSTypeCode_read(QAVCdrTypeCode_isMemberKey(self, index, &isKey), ex)) {
        return DDS_BOOLEAN_FALSE;
    }
    // Any non-zero flag from the getter becomes DDS_BOOLEAN_TRUE, so that equality tests between
    // two answers hold even if the getters return different non-zero values.
    return isKey ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

DDS_Boolean DDS_TypeCode_is_member_required(const DDS_TypeCode *self, DDS_UnsignedLong index,
                                            DDS_ExceptionCode_t *ex) {
    DDS_TCKind kind;
    if (!DDSTypeCode_beginMember(self, index, ex, DDSTypeCode_TYPED_MEMBER_KINDS, &kind)) {
        return DDS_BOOLEAN_FALSE;
    }
    // Unions are answered after the kind and index checks, so an index past the last union member
    // still raises BOUNDS instead of quietly giving false.
    if (kind == DDS_TK_UNION) {
        return DDS_BOOLEAN_FALSE;  // only one member of a union is ever present
    }
    int isRequired = 0;
    if (!DDSTypeCode_read(QAVCdrTypeCode_isMemberRequired(self, index, &isRequired), ex)) {
        return DDS_BOOLEAN_FALSE;
    }
    return isRequired ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

DDS_TypeCode *DDS_TypeCode_discriminator_type(const DDS_TypeCode *self, DDS_ExceptionCode_t *ex) {
    DDS_TCKind kind;
    if (!DDSTypeCode_begin(self, ex, {DDS_TK_UNION}, &kind)) {
        return nullptr;
    }
    return DDSTypeCode_required(QAVCdrTypeCode_getDiscriminatorType(self), ex);
}

DDS_Long DDS_TypeCode_default_index(const DDS_TypeCode *self, DDS_ExceptionCode_t *ex) {
    DDS_TCKind kind;
    int32_t defaultIndex = 0;
    if (!DDSTypeCode_begin(self, ex, {DDS_TK_UNION}, &kind) ||
        !DDSTypeCode_read(QAVCdrTypeCode_getDefaultIndex(self, &defaultIndex), ex)) {
        return 0;
    }
    return defaultIndex;
}

DDS_UnsignedLong DDS_TypeCode_length(const DDS_TypeCode *self, DDS_ExceptionCode_t *ex) {
    DDS_TCKind kind;
    uint32_t length = 0;
    if (!DDSTypeCode_begin(self, ex, DDSTypeCode_LENGTH_KINDS, &kind) ||
        !DDSTypeCode_read(QAVCdrTypeCode_getLength(self, &length), ex)) {
        return 0;
    }
    return length;
}

DDS_UnsignedLong DDS_TypeCode_array_dimension_count(const DDS_TypeCode *self, DDS_ExceptionCode_t *ex) {
    DDS_TCKind kind;
    uint32_t count = 0;
    if (!DDSTypeCode_begin(self, ex, {DDS_TK_ARRAY}, &kind) ||
        !DDSTypeCode_read(QAVCdrTypeCode_getArrayDimensionCount(self, &count), ex)) {
        return 0;
    }
    return count;
}

// The dimension count is read afresh to bound the index. For an array of 4 by 5 the count is 2, so
// index 1 gives 5 and index 2 raises BOUNDS.
DDS_UnsignedLong DDS_TypeCode_array_dimension(const DDS_TypeCode *self, DDS_UnsignedLong index,
                                              DDS_ExceptionCode_t *ex) {
    DDS_TCKind kind;
    uint32_t count = 0;
    uint32_t dimension = 0;
    if (!DDSTypeCode_begin(self, ex, {DDS_TK_ARRAY}, &kind) ||
        !DDSTypeCode_read(QAVCdrTypeCode_getArrayDimensionCount(self, &count), ex) ||
        !DDSTypeCode_checkIndex(index, count, ex) ||
        !DDSTypeCode_read(QAVCdrTypeCode_getArrayDimension(self, index, &dimension), ex)) {
        return 0;
    }
    return dimension;
}

DDS_TypeCode *DDS_TypeCode_content_type(const DDS_TypeCode *self, DDS_ExceptionCode_t *ex) {
    DDS_TCKind kind;
    if (!DDSTypeCode_begin(self, ex, {DDS_TK_SEQUENCE, DDS_TK_ARRAY, DDS_TK_ALIAS}, &kind)) {
        return nullptr;
    }
    return DDSTypeCode_required(QAVCdrTypeCode_getContentType(self), ex);
}

DDS_Boolean DDS_TypeCode_is_alias_pointer(const DDS_TypeCode *self, DDS_ExceptionCode_t *ex) {
    DDS_TCKind kind;
    int isPointer = 0;
    if (!DDSTypeCode_begin(self, ex, {DDS_TK_ALIAS}, &kind) ||
        !DDSTypeCode_read(QAVCdrTypeCode_isAliasPointer(self, &isPointer), ex)) {
        return DDS_BOOLEAN_FALSE;
    }
    return isPointer ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

DDS_TypeCode *DDS_TypeCode_concrete_base_type(const DDS_TypeCode *self, DDS_ExceptionCode_t *ex) {
    DDS_TCKind kind;
    if (!DDSTypeCode_begin(self, ex, {DDS_TK_VALUE, DDS_TK_SPARSE}, &kind)) {
        return nullptr;
    }
    // A null pointer here means the field could not be read, which is an error. Having no base is
    // recognised further down, by the kind of what came back.
    DDS_TypeCode *base = DDSTypeCode_required(QAVCdrTypeCode_getConcreteBaseType(self), ex);
    if (base == nullptr) {
        return nullptr;
    }
    // A type without a base holds the null type code there.
    DDS_ExceptionCode_t baseException = DDS_EXCEPTION_NONE;
    // The kind alone cannot settle it, as DDS_TypeCode_kind also gives DDS_TK_NULL on failure. Its
    // own exception variable separates an unreadable base from one that is absent.
    const DDS_TCKind baseKind = DDS_TypeCode_kind(base, &baseException);
    if (baseException != DDS_EXCEPTION_NONE) {
        DDSTypeCode_setException(ex, baseException);
        return nullptr;
    }
    // Null with no exception set therefore means that the type has no base;
    // DDSTypeCodePair::sameNested counts on this when it compares two such types.
    return baseKind == DDS_TK_NULL ? nullptr : base;
}

DDS_UnsignedLong DDS_TypeCode_member_representation_count(const DDS_TypeCode *self, DDS_UnsignedLong index,
                                                          DDS_ExceptionCode_t *ex) {
    DDS_TCKind kind;
    if (!DDSTypeCode_beginMember(self, index, ex, DDSTypeCode_TYPED_MEMBER_KINDS, &kind)) {
        return 0;
    }
    // Non-sparse members report one representation, so a caller can loop over representations
    // without treating the kinds apart.
    if (kind != DDS_TK_SPARSE) {
        return 1;
    }
    uint16_t count = 0;
    return DDSTypeCode_read(QAVCdrTypeCode_getMemberAltCount(self, index, &count), ex) ? count : 0;
}

DDS_Long DDS_TypeCode_member_representation_id(const DDS_TypeCode *self, DDS_UnsignedLong index,
                                               DDS_UnsignedLong representation_index,
                                               DDS_ExceptionCode_t *ex) {
    DDS_TCKind kind;
    if (!DDSTypeCode_begin(self, ex, {DDS_TK_SPARSE}, &kind)) {
        return DDS_TypeCodeMember_ID_INVALID;
    }
    uint32_t count = 0;
    // Kind can only be DDS_TK_SPARSE here, so the representation index is always compared with the
    // member's own count, never with the fixed 1.
    if (!DDSTypeCode_read(QAVCdrTypeCode_getMemberCount(self, &count), ex) ||
        !DDSTypeCode_checkIndex(index, count, ex) ||
        !DDSTypeCode_checkRepresentation(self, kind, index, representation_index, ex)) {
        return 0;
    }
    uint16_t id = 0;
    if (!DDSTypeCode_read(QAVCdrTypeCode_getMemberAltId(self, index, representation_index, &id), ex)) {
        return DDS_TypeCodeMember_ID_INVALID;
    }
    return id;
}

DDS_Boolean DDS_TypeCode_is_member_representation_pointer(const DDS_TypeCode *self, DDS_UnsignedLong index,
                                                          DDS_UnsignedLong representation_index,
                                                          DDS_ExceptionCode_t *ex) {
    DDS_TCKind kind;
    if (!DDSTypeCode_beginMember(self, index, ex, DDSTypeCode_TYPED_MEMBER_KINDS, &kind) ||
        !DDSTypeCode_checkRepresentation(self, kind, index, representation_index, ex)) {
        return DDS_BOOLEAN_FALSE;
    }
    int isPointer = 0;
    // Sparse members keep this flag per representation, other members once; for the latter
    // representation_index has just been checked to be 0 and is not needed.
    const int ok = kind == DDS_TK_SPARSE
                       ? QAVCdrTypeCode_getMemberAltFlag(self, index, representation_index, &isPointer)
                       : QAVCdrTypeCode_isMemberPointer(self, index, &isPointer);
    if (!DDSTypeCode_read(ok, ex)) {
        return DDS_BOOLEAN_FALSE;
    }
    return isPointer ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

DDS_TypeCode *DDS_TypeCode_member_representation_type(const DDS_TypeCode *self, DDS_UnsignedLong index,
                                                      DDS_UnsignedLong representation_index,
                                                      DDS_ExceptionCode_t *ex) {
    DDS_TCKind kind;
    if (!DDSTypeCode_beginMember(self, index, ex, DDSTypeCode_TYPED_MEMBER_KINDS, &kind) ||
        !DDSTypeCode_checkRepresentation(self, kind, index, representation_index, ex)) {
        return nullptr;
    }
    DDS_TypeCode *type = kind == DDS_TK_SPARSE
                             ? QAVCdrTypeCode_getMemberAltType(self, index, representation_index)
                             : QAVCdrTypeCode_getMemberType(self, index);
    return DDSTypeCode_required(type, ex);
}

// Representation 0 stands for the member as a whole. For a sparse member whose representation
// count is 0, even index 0 is out of range and the result is null with BOUNDS.
DDS_TypeCode *DDS_TypeCode_member_type(const DDS_TypeCode *self, DDS_UnsignedLong index,
                                       DDS_ExceptionCode_t *ex) {
    return DDS_TypeCode_member_representation_type(self, index, 0, ex);
}

DDS_Boolean DDS_TypeCode_is_member_pointer(const DDS_TypeCode *self, DDS_UnsignedLong index,
                                           DDS_ExceptionCode_t *ex) {
    return DDS_TypeCode_is_member_representation_pointer(self, index, 0, ex);
}

// Compares addresses, not kinds: a copy of the type code for long, or its serialized form, is not
// recognised. Null gives false, since no entry is null.
DDS_Boolean DDS_TypeCode_is_primitiveI(const DDS_TypeCode *tc) {
    static const DDS_TypeCode *const primitives[] = {
        &DDS_PrimitiveTc_null,       &DDS_PrimitiveTc_short,    &DDS_PrimitiveTc_long,
        &DDS_PrimitiveTc_ushort,     &DDS_PrimitiveTc_ulong,    &DDS_PrimitiveTc_float,
        &DDS_PrimitiveTc_double,     &DDS_PrimitiveTc_boolean,  &DDS_PrimitiveTc_char,
        &DDS_PrimitiveTc_octet,      &DDS_PrimitiveTc_longlong, &DDS_PrimitiveTc_ulonglong,
        &DDS_PrimitiveTc_longdouble, &DDS_PrimitiveTc_wchar};
    for (const DDS_TypeCode *primitive : primitives) {
        if (tc == primitive) {
            return DDS_BOOLEAN_TRUE;
        }
    }
    return DDS_BOOLEAN_FALSE;
}

// Overwrites without freeing, so it is for fresh records only; a name or type already held would
// be lost. The bits marker is set separately so that the record counts as an ordinary field until
// told otherwise.
void DDS_TypeCodeMember_initializeI(DDS_TypeCodeMember *self) {
    *self = DDS_TypeCodeMember{};
    self->bits = DDS_TypeCodeMember_NOT_BITFIELD;
}

}  // extern "C"
