// The type code factory's creators. Each builds a native record through
// DDS_TypeCode_create_typecodeI, shares predefined nested type codes and clones every other
// one, and on any failure deletes the partial record with DDS_TypeCodeFactory_delete_tc, whose
// depth-first walk copes with every field still NULL.

#include "dds_c/dds_string.h"
#include "dds_c/types/sequence_impl.h"
#include "dds_c/types/typecode_impl.h"
#include "platform/osapi/heap.h"

// Turns a caller's description of a type into a heap record that the caller then owns and must
// delete. A creator resets the exception, checks its arguments and counts any members before it
// allocates; only then does it store the nested type code and fill in the members, so every later
// failure has one record to discard. content_type serves several kinds: the base of a value or
// sparse type, the discriminator of a union, the original of an alias, the element of a sequence
// or array. Member sequences and given type codes are only read.
struct DDS_TypeCodeFactoryImpl {
    int unused;  // the factory has no state; the object only gives it an address
};

namespace {

// Also passed as self when a partial record is discarded, because delete_tc refuses a NULL self.
// It has static storage, so a caller must not free it.
DDS_TypeCodeFactory DDSTypeCodeFactory_g_instance = {0};

// Arguments are tested for NULL in the order the caller gives them.
bool DDSTypeCodeFactory_checkArgument(const void *argument, const char *role, const char *method,
                                      DDS_ExceptionCode_t *ex) {
    // The creators call this before they allocate anything, so on false they can return NULL with
    // nothing to clean up.
    if (argument == nullptr) {
        DDSTypeCode_logError(method, &DDS_LOG_BAD_PARAMETER_s, role);
        DDSTypeCode_setException(ex, DDS_EXCEPTION_BAD_PARAM);
        return false;
    }
    return true;
}

// A named creator's start: no exception yet, then self and name tested for NULL in that order.
bool DDSTypeCodeFactory_begin(const DDS_TypeCodeFactory *self, const char *name, const char *method,
                              DDS_ExceptionCode_t *ex) {
    // Clearing first lets a caller tell success from failure by ex alone, even when it reuses the
    // variable after a failed call.
    DDSTypeCode_setException(ex, DDS_EXCEPTION_NONE);
    // The && stops at the first missing argument: with both NULL, just self is logged.
    return DDSTypeCodeFactory_checkArgument(self, "self", method, ex) &&
           DDSTypeCodeFactory_checkArgument(name, "name", method, ex);
}

// Creators only read the member sequences they are given: one that was never initialized reads
// as empty, with the warning its own get_length would give.
template <class Seq>
DDS_Long DDSTypeCodeFactory_sequenceLength(const Seq *seq, const char *getLengthName) {
    // No sequence counts as no members, so a struct, value, union or enum can be created with
    // members NULL. create_array_tc does not accept the resulting 0 and turns it into BAD_PARAM.
    if (seq == nullptr) {
        return 0;
    }
    // Without the magic number the other fields may hold anything, so this test has to come before
    // length is read.
    if (seq->init_magic != DDS_SEQUENCE_MAGIC_NUMBER) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_SEQUENCE, QAVLog_LEVEL_WARNING, getLengthName,
                     &DDS_LOG_SEQUENCE_NOT_INITIALIZED);
        return 0;
    }
    // A negative length becomes 0 because the creators cast the count to uint32_t: -3 would
    // otherwise turn into 4294967293 members.
    return seq->length > 0 ? seq->length : 0;
}

// Finds element i in whichever storage the sequence uses. A discontiguous buffer holds pointers to
// elements and wins when present, so its entry is returned as it stands and may itself be NULL. A
// contiguous buffer holds the elements themselves, so the address of entry i is returned. There is
// no range check: i must be below the count from DDSTypeCodeFactory_sequenceLength.
template <class Seq>
auto DDSTypeCodeFactory_sequenceElement(const Seq *seq, DDS_Long i) -> decltype(seq->contiguous_buffer) {
    if (seq->discontiguous_buffer != nullptr) {
        return seq->discontiguous_buffer[i];
    }
    return seq->contiguous_buffer != nullptr ? &seq->contiguous_buffer[i] : nullptr;
}

// Deletes a partial record without touching the caller's exception. delete_tc begins by resetting
// the exception it is given to NONE, so passing the caller's ex would erase the NO_MEMORY or
// BAD_PARAM already stored there, and the caller would get NULL with no error.
void DDSTypeCodeFactory_discard(DDS_TypeCode *tc) {
    DDS_ExceptionCode_t ignored;
    DDS_TypeCodeFactory_delete_tc(&DDSTypeCodeFactory_g_instance, tc, &ignored);
}

// The record, its name and its member array of count initialized records (none for 0).
DDS_TypeCode *DDSTypeCodeFactory_createAggregate(DDS_TCKind kind, const char *name, DDS_Long count,
                                                 const char *method, DDS_ExceptionCode_t *ex) {
    DDS_TypeCode *tc = DDS_TypeCode_create_typecodeI(kind, DDS_BOOLEAN_FALSE);
    // The allocation failure has been logged by DDS_TypeCode_create_typecodeI, which has no ex
    // parameter, so just the exception is left to set here.
    if (tc == nullptr) {
        DDSTypeCode_setException(ex, DDS_EXCEPTION_NO_MEMORY);
        return nullptr;
    }
    // The count is in place before the array exists. Deletion tests members for NULL before it
    // uses the count, so the record can still be discarded when the name copy below fails.
    tc->member_count = (uint32_t)count;
    // The record gets its own copy, so the caller may free or reuse name after the call.
    tc->name = DDS_String_dup(name);
    if (tc->name == nullptr) {
        DDSTypeCode_logError(method, &DDS_LOG_OUT_OF_RESOURCES_s, "allocating type code name");
        DDSTypeCode_setException(ex, DDS_EXCEPTION_NO_MEMORY);
        DDSTypeCodeFactory_discard(tc);
        return nullptr;
    }
    if (count == 0) {
        return tc;
    }
    if (QAVOsapiHeap_allocateArray(&tc->members, count, DDS_TypeCodeMember) == nullptr) {
        DDSTypeCode_logError(method, &DDS_LOG_OUT_OF_RESOURCES_s, "allocating type code members");
        DDSTypeCode_setException(ex, DDS_EXCEPTION_NO_MEMORY);
        // No array stands behind the count, so it goes back to 0 before the record is deleted.
        tc->member_count = 0;
        DDSTypeCodeFactory_discard(tc);
        return nullptr;
    }
    // All members are initialized before the first is filled. If filling fails at index 2 of 5,
    // deletion still walks all five, so indexes 3 and 4 must already hold values it can release.
    for (DDS_Long i = 0; i < count; ++i) {
        DDS_TypeCodeMember_initializeI(&tc->members[i]);
    }
    return tc;
}

// Gives the member its own copy of the name. A NULL name is a mistake in the caller's sequence and
// is reported as BAD_PARAM, while a failed copy is NO_MEMORY. Either way the member is left
// without a name, and deleting the record is up to DDSTypeCodeFactory_fillMembers.
bool DDSTypeCodeFactory_setMemberName(DDS_TypeCodeMember *member, const char *name, const char *method,
                                      DDS_ExceptionCode_t *ex) {
    if (name == nullptr) {
        DDSTypeCode_logError(method, &DDS_LOG_BAD_PARAMETER_s, "members");
        DDSTypeCode_setException(ex, DDS_EXCEPTION_BAD_PARAM);
        return false;
    }
    member->name = DDS_String_dup(name);
    if (member->name == nullptr) {
        DDSTypeCode_logError(method, &DDS_LOG_OUT_OF_RESOURCES_s, "allocating member name");
        DDSTypeCode_setException(ex, DDS_EXCEPTION_NO_MEMORY);
        return false;
    }
    return true;
}

// A nested type code stored in *slot; failure logged with what.
bool DDSTypeCodeFactory_setNested(DDS_TypeCode **slot, const DDS_TypeCode *given, const char *what,
                                  const char *method, DDS_ExceptionCode_t *ex) {
    *slot = DDSTypeCode_shareOrClone(given, ex);
    // DDSTypeCode_shareOrClone has already set ex to the cause, so only a log entry is added here.
    // The slot is NULL in this case, which deletion skips.
    if (*slot == nullptr) {
        DDSTypeCode_logError(method, &DDS_LOG_FAILURE_s, what);
        return false;
    }
    return true;
}

// Copies one struct member into an initialized record. A false return can leave the name set and
// the type NULL; the name already belongs to the record and is freed when
// DDSTypeCodeFactory_fillMembers discards it.
bool DDSTypeCodeFactory_fillStructMember(DDS_TypeCodeMember *member, const DDS_StructMember *given,
                                         const char *method, DDS_ExceptionCode_t *ex) {
    if (!DDSTypeCodeFactory_setMemberName(member, given->name, method, ex)) {
        return false;
    }
    member->bits = given->bits;
    // Rebuilt from is_key alone: a nonzero is_key of any value gives the KEY flag and no other
    // bit.
    member->flags = given->is_key ? DDS_TypeCodeMember_FLAG_KEY : 0;
    member->is_pointer = given->is_pointer;
    return DDSTypeCodeFactory_setNested(&member->type, given->type, "cloning member type code", method, ex);
}

// Takes the same steps as a struct member and adds visibility, which the struct filler leaves at
// its initialized value.
bool DDSTypeCodeFactory_fillValueMember(DDS_TypeCodeMember *member, const DDS_ValueMember *given,
                                        const char *method, DDS_ExceptionCode_t *ex) {
    if (!DDSTypeCodeFactory_setMemberName(member, given->name, method, ex)) {
        return false;
    }
    member->bits = given->bits;
    member->flags = given->is_key ? DDS_TypeCodeMember_FLAG_KEY : 0;
    member->is_pointer = given->is_pointer;
    member->visibility = given->visibility;
    return DDSTypeCodeFactory_setNested(&member->type, given->type, "cloning member type code", method, ex);
}

// Stores the labels in one of two forms, told apart by label_count. A single label goes into label
// and labels stays NULL; two or more go into an allocated array. Labels {7} give label_count 1 and
// label 7, while {1, 2, 5} give label_count 3 and an array of three. Code that reads a member has
// to look at label_count first.
bool DDSTypeCodeFactory_fillUnionLabels(DDS_TypeCodeMember *member, const DDS_LongSeq *labels,
                                        const char *method, DDS_ExceptionCode_t *ex) {
    const DDS_Long count = DDSTypeCodeFactory_sequenceLength(labels, "DDS_LongSeq_get_length");
    // A union member without labels could not be selected by a discriminator value, so it is
    // refused. A label sequence that was never initialized counts as 0 and ends here too.
    if (count == 0) {
        DDSTypeCode_logError(method, &DDS_LOG_BAD_PARAMETER_s, "members");
        DDSTypeCode_setException(ex, DDS_EXCEPTION_BAD_PARAM);
        return false;
    }
    member->label_count = (uint32_t)count;
    if (count == 1) {
        member->label = *DDSTypeCodeFactory_sequenceElement(labels, 0);
        return true;
    }
    // label_count is already set if this fails. Deletion frees labels without reading the count,
    // so the record can still be discarded.
    if (QAVOsapiHeap_allocateArray(&member->labels, count, int32_t) == nullptr) {
        DDSTypeCode_logError(method, &DDS_LOG_OUT_OF_RESOURCES_s, "allocating member labels");
        DDSTypeCode_setException(ex, DDS_EXCEPTION_NO_MEMORY);
        return false;
    }
    for (DDS_Long j = 0; j < count; ++j) {
        member->labels[j] = *DDSTypeCodeFactory_sequenceElement(labels, j);
    }
    return true;
}

// Labels come before the name, so a member that lacks both fails on its labels. A label array
// allocated before the name fails belongs to the member and is freed with the record. bits and
// flags are not copied and keep their initialized values.
bool DDSTypeCodeFactory_fillUnionMember(DDS_TypeCodeMember *member, const DDS_UnionMember *given,
                                        const char *method, DDS_ExceptionCode_t *ex) {
    if (!DDSTypeCodeFactory_fillUnionLabels(member, &given->labels, method, ex) ||
        !DDSTypeCodeFactory_setMemberName(member, given->name, method, ex)) {
        return false;
    }
    member->is_pointer = given->is_pointer;
    return DDSTypeCodeFactory_setNested(&member->type, given->type, "cloning member type code", method, ex);
}

// An enumerator carries a name and an ordinal and no nested type code, so type is left as
// initialized. The ordinal is taken as given; two members with the same one are not detected here.
bool DDSTypeCodeFactory_fillEnumMember(DDS_TypeCodeMember *member, const DDS_EnumMember *given,
                                       const char *method, DDS_ExceptionCode_t *ex) {
    if (!DDSTypeCodeFactory_setMemberName(member, given->name, method, ex)) {
        return false;
    }
    member->ordinal = given->ordinal;
    return true;
}

// Fills every member of tc from the sequence with fill; deletes tc on failure.
template <class Seq, class Member>
DDS_TypeCode *DDSTypeCodeFactory_fillMembers(DDS_TypeCode *tc, const Seq *members,
                                             bool (*fill)(DDS_TypeCodeMember *, const Member *, const char *,
                                                          DDS_ExceptionCode_t *),
                                             const char *method, DDS_ExceptionCode_t *ex) {
    // member_count was set from the length of this same sequence, so i stays inside both the
    // member array and the sequence.
    for (uint32_t i = 0; i < tc->member_count; ++i) {
        const Member *given = DDSTypeCodeFactory_sequenceElement(members, (DDS_Long)i);
        // Happens when a discontiguous buffer has a NULL entry, or when the sequence claims a
        // length but has no buffer at all.
        if (given == nullptr) {
            DDSTypeCode_logError(method, &DDS_LOG_BAD_PARAMETER_s, "members");
            DDSTypeCode_setException(ex, DDS_EXCEPTION_BAD_PARAM);
            DDSTypeCodeFactory_discard(tc);
            return nullptr;
        }
        // tc is deleted here, not by the creator. That is why creators return this function's
        // result directly and must not discard tc again.
        if (!fill(&tc->members[i], given, method, ex)) {
            DDSTypeCodeFactory_discard(tc);
            return nullptr;
        }
    }
    return tc;
}

// The concrete base of a value or sparse type: the null type code when none is given.
bool DDSTypeCodeFactory_setBase(DDS_TypeCode *tc, DDS_Short typeModifier, const DDS_TypeCode *base,
                                const char *method, DDS_ExceptionCode_t *ex) {
    // After success content_type is not NULL for these kinds: a type without a base points at the
    // predefined null record, so readers need no separate test for a missing base.
    tc->type_modifier = typeModifier;
    return DDSTypeCodeFactory_setNested(&tc->content_type, base != nullptr ? base : &DDS_PrimitiveTc_null,
                                        "cloning concrete_base type code", method, ex);
}

// A record of kind without name or members (strings, sequences, arrays).
DDS_TypeCode *DDSTypeCodeFactory_createSimple(DDS_TCKind kind, DDS_ExceptionCode_t *ex) {
    DDS_TypeCode *tc = DDS_TypeCode_create_typecodeI(kind, DDS_BOOLEAN_FALSE);
    if (tc == nullptr) {
        DDSTypeCode_setException(ex, DDS_EXCEPTION_NO_MEMORY);
    }
    return tc;
}

// Serves narrow and wide strings, so a NULL self in either is logged under the method name below.
// The bound is stored in length as given, 0 included. Nothing can fail once the record exists, so
// there is no discard.
DDS_TypeCode *DDSTypeCodeFactory_createString(DDS_TypeCodeFactory *self, DDS_TCKind kind,
                                              DDS_UnsignedLong bound, DDS_ExceptionCode_t *ex) {
    const char *method = "DDS_TypeCodeFactory_create_string_tc";
    DDSTypeCode_setException(ex, DDS_EXCEPTION_NONE);
    if (!DDSTypeCodeFactory_checkArgument(self, "self", method, ex)) {
        return nullptr;
    }
    DDS_TypeCode *tc = DDSTypeCodeFactory_createSimple(kind, ex);
    if (tc != nullptr) {
        tc->length = bound;
    }
    return tc;
}

// Needs a count of at least 1, which create_array_tc has checked. A single dimension goes into
// length and dimensions stays NULL; more go into an allocated array. {10} gives dimension_count 1
// and length 10, while {3, 4} gives dimension_count 2 and dimensions {3, 4}, with length left at
// its starting value.
bool DDSTypeCodeFactory_setDimensions(DDS_TypeCode *tc, const DDS_UnsignedLongSeq *dimensions, DDS_Long count,
                                      const char *method, DDS_ExceptionCode_t *ex) {
    tc->dimension_count = (uint32_t)count;
    if (count == 1) {
        tc->length = *DDSTypeCodeFactory_sequenceElement(dimensions, 0);
        return true;
    }
    if (QAVOsapiHeap_allocateArray(&tc->dimensions, count, uint32_t) == nullptr) {
        DDSTypeCode_logError(method, &DDS_LOG_OUT_OF_RESOURCES_s, "allocating dimensions array");
        DDSTypeCode_setException(ex, DDS_EXCEPTION_NO_MEMORY);
        return false;
    }
    for (DDS_Long i = 0; i < count; ++i) {
        tc->dimensions[i] = *DDSTypeCodeFactory_sequenceElement(dimensions, i);
    }
    return true;
}

}  // namespace

extern "C" {

// Returns the same address on each call and sets nothing up, so there is no required order of
// calls and nothing to release.
DDS_TypeCodeFactory *DDS_TypeCodeFactory_get_instance(void) {
    return &DDSTypeCodeFactory_g_instance;
}

// Allocates a record and gives every field a value in one assignment, so that a later failure can
// delete it without meeting leftover heap contents. A nonzero indexed adds a flag to kind that
// makes deletion delete the member index as well; the creators here pass FALSE. Callers must turn
// a NULL result into an exception themselves.
DDS_TypeCode *DDS_TypeCode_create_typecodeI(DDS_TCKind kind, DDS_Boolean indexed) {
    DDS_TypeCode *tc = nullptr;
    if (QAVOsapiHeap_allocateStructure(&tc, DDS_TypeCode) == nullptr) {
        DDSTypeCode_logError("DDS_TypeCode_create_typecodeI", &DDS_LOG_OUT_OF_RESOURCES_s,
                             "allocating type code");
        return nullptr;
    }
    *tc = DDS_TypeCode{(uint32_t)kind | (indexed ? DDS_TypeCode_KIND_FLAG_INDEXED : 0u),
                       0,
                       -1,
                       nullptr,
                       nullptr,
                       0,
                       0,
                       nullptr,
                       0,
                       nullptr,
                       0,
                       nullptr};
    return tc;
}

DDS_TypeCode *DDS_TypeCodeFactory_create_struct_tc(DDS_TypeCodeFactory *self, const char *name,
                                                   const DDS_StructMemberSeq *members,
                                                   DDS_ExceptionCode_t *ex) {
    const char *method = "DDS_TypeCodeFactory_create_struct_tc";
    if (!DDSTypeCodeFactory_begin(self, name, method, ex)) {
        return nullptr;
    }
    const DDS_Long count = DDSTypeCodeFactory_sequenceLength(members, "DDS_StructMemberSeq_get_length");
    DDS_TypeCode *tc = DDSTypeCodeFactory_createAggregate(DDS_TK_STRUCT, name, count, method, ex);
    // One test covers two outcomes: NULL after a failed allocation, and a finished record for a
    // struct without members.
    if (tc == nullptr || count == 0) {
        return tc;
    }
    return DDSTypeCodeFactory_fillMembers(tc, members, DDSTypeCodeFactory_fillStructMember, method, ex);
}

DDS_TypeCode *DDS_TypeCodeFactory_create_value_tc(DDS_TypeCodeFactory *self, const char *name,
                                                  DDS_Short type_modifier, const DDS_TypeCode *concrete_base,
                                                  const DDS_ValueMemberSeq *members,
                                                  DDS_ExceptionCode_t *ex) {
    const char *method = "DDS_TypeCodeFactory_create_value_tc";
    if (!DDSTypeCodeFactory_begin(self, name, method, ex)) {
        return nullptr;
    }
    const DDS_Long count = DDSTypeCodeFactory_sequenceLength(members, "DDS_ValueMemberSeq_get_length");
    DDS_TypeCode *tc = DDSTypeCodeFactory_createAggregate(DDS_TK_VALUE, name, count, method, ex);
    if (tc == nullptr) {
        return nullptr;
    }
    // The base is set before the return for an empty member list, because a value type with no
    // members of its own still needs its content_type.
    if (!DDSTypeCodeFactory_setBase(tc, type_modifier, concrete_base, method, ex)) {
        DDSTypeCodeFactory_discard(tc);
        return nullptr;
    }
    if (count == 0) {
        return tc;
    }
    return DDSTypeCodeFactory_fillMembers(tc, members, DDSTypeCodeFactory_fillValueMember, method, ex);
}

DDS_TypeCode *DDS_TypeCodeFactory_create_sparse_tc(DDS_TypeCodeFactory *self, const char *name,
                                                   DDS_Short type_modifier, const DDS_TypeCode *concrete_base,
                                                   DDS_ExceptionCode_t *ex) {
    const char *method = "DDS_TypeCodeFactory_create_sparse_tc";
    if (!DDSTypeCodeFactory_begin(self, name, method, ex)) {
        return nullptr;
    }
    // The count of 0 leaves the record without a member array, so the name and the base are all it
    // has to own.
    DDS_TypeCode *tc = DDSTypeCodeFactory_createAggregate(DDS_TK_SPARSE, name, 0, method, ex);
    if (tc != nullptr && !DDSTypeCodeFactory_setBase(tc, type_modifier, concrete_base, method, ex)) {
        DDSTypeCodeFactory_discard(tc);
        return nullptr;
    }
    return tc;
}

DDS_TypeCode *DDS_TypeCodeFactory_create_union_tc(DDS_TypeCodeFactory *self, const char *name,
                                                  const DDS_TypeCode *discriminator_type,
                                                  DDS_Long default_index, const DDS_UnionMemberSeq *members,
                                                  DDS_ExceptionCode_t *ex) {
    const char *method = "DDS_TypeCodeFactory_create_union_tc";
    if (!DDSTypeCodeFactory_begin(self, name, method, ex) ||
        !DDSTypeCodeFactory_checkArgument(discriminator_type, "discriminator_type", method, ex)) {
        return nullptr;
    }
    const DDS_Long count = DDSTypeCodeFactory_sequenceLength(members, "DDS_UnionMemberSeq_get_length");
    DDS_TypeCode *tc = DDSTypeCodeFactory_createAggregate(DDS_TK_UNION, name, count, method, ex);
    if (tc == nullptr) {
        return nullptr;
    }
    tc->default_index = default_index;  // not validated: a union may name no member as default
    // If this fails, the members are initialized but unfilled, and the discard releases them
    // together with the name.
    if (!DDSTypeCodeFactory_setNested(&tc->content_type, discriminator_type,
                                      "cloning discriminator_type type code", method, ex)) {
        DDSTypeCodeFactory_discard(tc);
        return nullptr;
    }
    if (count == 0) {
        return tc;
    }
    return DDSTypeCodeFactory_fillMembers(tc, members, DDSTypeCodeFactory_fillUnionMember, method, ex);
}

DDS_TypeCode *DDS_TypeCodeFactory_create_enum_tc(DDS_TypeCodeFactory *self, const char *name,
                                                 const DDS_EnumMemberSeq *members, DDS_ExceptionCode_t *ex) {
    const char *method = "DDS_TypeCodeFactory_create_enum_tc";
    if (!DDSTypeCodeFactory_begin(self, name, method, ex)) {
        return nullptr;
    }
    const DDS_Long count = DDSTypeCodeFactory_sequenceLength(members, "DDS_EnumMemberSeq_get_length");
    DDS_TypeCode *tc = DDSTypeCodeFactory_createAggregate(DDS_TK_ENUM, name, count, method, ex);
    // content_type is not set for an enum, so a record without enumerators is complete at this
    // point.
    if (tc == nullptr || count == 0) {
        return tc;
    }
    return DDSTypeCodeFactory_fillMembers(tc, members, DDSTypeCodeFactory_fillEnumMember, method, ex);
}

DDS_TypeCode *DDS_TypeCodeFactory_create_alias_tc(DDS_TypeCodeFactory *self, const char *name,
                                                  const DDS_TypeCode *original_type, DDS_Boolean is_pointer,
                                                  DDS_ExceptionCode_t *ex) {
    const char *method = "DDS_TypeCodeFactory_create_alias_tc";
    if (!DDSTypeCodeFactory_begin(self, name, method, ex) ||
        !DDSTypeCodeFactory_checkArgument(original_type, "original_type", method, ex)) {
        return nullptr;
    }
    // An alias has no members, so it starts as a simple record and gets its name last. If cloning
    // the original type fails, the name is still NULL and there is just the record to free.
    DDS_TypeCode *tc = DDSTypeCodeFactory_createSimple(DDS_TK_ALIAS, ex);
    if (tc == nullptr) {
        return nullptr;
    }
    tc->is_pointer = is_pointer;
    if (!DDSTypeCodeFactory_setNested(&tc->content_type, original_type, "cloning type code", method, ex)) {
        DDSTypeCodeFactory_discard(tc);
        return nullptr;
    }
    tc->name = DDS_String_dup(name);
    // By now the record holds the nested type code, so the discard releases that too unless it is
    // a predefined one.
    if (tc->name == nullptr) {
        DDSTypeCode_logError(method, &DDS_LOG_OUT_OF_RESOURCES_s, "allocating alias name");
        DDSTypeCode_setException(ex, DDS_EXCEPTION_NO_MEMORY);
        DDSTypeCodeFactory_discard(tc);
        return nullptr;
    }
    return tc;
}

DDS_TypeCode *DDS_TypeCodeFactory_create_string_tc(DDS_TypeCodeFactory *self, DDS_UnsignedLong bound,
                                                   DDS_ExceptionCode_t *ex) {
    return DDSTypeCodeFactory_createString(self, DDS_TK_STRING, bound, ex);
}

DDS_TypeCode *DDS_TypeCodeFactory_create_wstring_tc(DDS_TypeCodeFactory *self, DDS_UnsignedLong bound,
                                                    DDS_ExceptionCode_t *ex) {
    return DDSTypeCodeFactory_createString(self, DDS_TK_WSTRING, bound, ex);
}

DDS_TypeCode *DDS_TypeCodeFactory_create_sequence_tc(DDS_TypeCodeFactory *self, DDS_UnsignedLong bound,
                                                     const DDS_TypeCode *element_type,
                                                     DDS_ExceptionCode_t *ex) {
    const char *method = "DDS_TypeCodeFactory_create_sequence_tc";
    DDSTypeCode_setException(ex, DDS_EXCEPTION_NONE);
    if (!DDSTypeCodeFactory_checkArgument(self, "self", method, ex) ||
        !DDSTypeCodeFactory_checkArgument(element_type, "element_type", method, ex)) {
        return nullptr;
    }
    DDS_TypeCode *tc = DDSTypeCodeFactory_createSimple(DDS_TK_SEQUENCE, ex);
    if (tc == nullptr) {
        return nullptr;
    }
    // length holds the bound of a sequence, as it does for strings; it is stored as given.
    tc->length = bound;
    if (!DDSTypeCodeFactory_setNested(&tc->content_type, element_type, "cloning element_type", method, ex)) {
        DDSTypeCodeFactory_discard(tc);
        return nullptr;
    }
    return tc;
}

DDS_TypeCode *DDS_TypeCodeFactory_create_array_tc(DDS_TypeCodeFactory *self,
                                                  const DDS_UnsignedLongSeq *dimensions,
                                                  const DDS_TypeCode *element_type, DDS_ExceptionCode_t *ex) {
    const char *method = "DDS_TypeCodeFactory_create_array_tc";
    DDSTypeCode_setException(ex, DDS_EXCEPTION_NONE);
    if (!DDSTypeCodeFactory_checkArgument(self, "self", method, ex) ||
        !DDSTypeCodeFactory_checkArgument(element_type, "element_type", method, ex)) {
        return nullptr;
    }
    const DDS_Long count = DDSTypeCodeFactory_sequenceLength(dimensions, "DDS_UnsignedLongSeq_get_length");
    // A missing, uninitialized or empty sequence of dimensions is passed on as NULL, so all three
    // get the same log entry and BAD_PARAM. With a length of 0, for example, count is 0 and the
    // check sees nullptr although dimensions points at a sequence. Beyond this point count is at
    // least 1.
    if (!DDSTypeCodeFactory_checkArgument(count > 0 ? dimensions : nullptr, "dimensions", method, ex)) {
        return nullptr;
    }
    DDS_TypeCode *tc = DDSTypeCodeFactory_createSimple(DDS_TK_ARRAY, ex);
    if (tc == nullptr) {
        return nullptr;
    }
    // The || skips the dimensions when the element type fails, and one discard serves both
    // failures, whichever parts are set.
    if (!DDSTypeCodeFactory_setNested(&tc->content_type, element_type, "cloning element_type", method, ex) ||
        !DDSTypeCodeFactory_setDimensions(tc, dimensions, count, method, ex)) {
        DDSTypeCodeFactory_discard(tc);
        return nullptr;
    }
    return tc;
}

}  // extern "C"
