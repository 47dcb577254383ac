// Cloning and deleting type codes. A serialized type code is one block and is copied or freed as
// such; a native record is copied and freed depth-first, sharing the predefined type codes and
// owning everything else.

#include <cstring>

#include "dds_c/dds_string.h"
#include "dds_c/types/typecode_impl.h"
#include "platform/osapi/heap.h"
#include "wire/cdr/stream.h"
#include "wire/cdr/typecode.h"

namespace {

// The helpers of the clone path log under this one name, because they run on behalf of that entry
// point. A nested type code enters it again through DDS_TypeCodeFactory_clone_tc.
constexpr const char *DDS_TYPECODE_CLONE_NO_MEM = "DDS_TypeCodeFactory_clone_tc_no_mem";

// The constant false result lets a failing step set the exception and return in one statement.
bool DDSTypeCodeClone_fail(DDS_ExceptionCode_t *ex, DDS_ExceptionCode_t code) {
    DDSTypeCode_setException(ex, code);
    return false;
}

bool DDSTypeCodeClone_outOfResources(const char *what, DDS_ExceptionCode_t *ex) {
    DDSTypeCode_logError(DDS_TYPECODE_CLONE_NO_MEM, &DDS_LOG_OUT_OF_RESOURCES_s, what);
    return DDSTypeCodeClone_fail(ex, DDS_EXCEPTION_NO_MEMORY);
}

// A nested type code of a clone: absent stays absent; failure logged as "cloning type code".
bool DDSTypeCodeClone_nested(DDS_TypeCode **slot, const DDS_TypeCode *given, DDS_ExceptionCode_t *ex) {
    *slot = nullptr;
    // An original may rightly have no nested type code, as a string has none, whereas
    // DDS_TypeCodeFactory_clone_tc reports a NULL input as BAD_PARAM. The case is therefore
    // settled before any cloning.
    if (given == nullptr) {
        return true;
    }
    *slot = DDSTypeCode_shareOrClone(given, ex);
    if (*slot == nullptr) {
        DDSTypeCode_logError(DDS_TYPECODE_CLONE_NO_MEM, &DDS_LOG_FAILURE_s, "cloning type code");
        return false;
    }
    return true;
}

// Frees what the member owns but not the member itself, which is an element of the array that
// DDSTypeCode_deleteNative frees afterwards.
void DDSTypeCode_deleteMember(DDS_TypeCodeMember *member, DDS_ExceptionCode_t *ex) {
    DDS_String_free(member->name);
    DDSTypeCode_releaseNested(member->type, ex);
    QAVOsapiHeap_freeArray(member->labels);
    if (member->representations != nullptr) {
        // The nested types are released first, since the array about to be freed holds the only
        // pointers to them.
        for (uint16_t j = 0; j < member->representation_count; ++j) {
            DDSTypeCode_releaseNested(member->representations[j].type, ex);
        }
        QAVOsapiHeap_freeArray(member->representations);
    }
}

// Frees the parts before the record, because its fields are needed to reach them. Nested records
// come back here through DDSTypeCode_releaseNested and delete_tc, one level of recursion for each
// level of nesting. members is tested before the count is used: a partial clone can carry the
// original's member_count and have no array yet.
void DDSTypeCode_deleteNative(DDS_TypeCode *tc, DDS_ExceptionCode_t *ex) {
    DDS_String_free(tc->name);
    DDSTypeCode_releaseNested(tc->content_type, ex);
    QAVOsapiHeap_freeArray(tc->dimensions);
    if (tc->members != nullptr) {
        for (uint32_t i = 0; i < tc->member_count; ++i) {
            DDSTypeCode_deleteMember(&tc->members[i], ex);
        }
        QAVOsapiHeap_freeArray(tc->members);
    }
    // The flag in kind, not the pointer, decides whether there is an index to delete.
    if ((tc->kind & DDS_TypeCode_KIND_FLAG_INDEXED) != 0) {
        DDS_TypeCodeIndex_delete(tc->index);
    }
    QAVOsapiHeap_freeStructure(tc);
}

// Uses an exception of its own, since delete_tc resets the one it gets to NONE and would hide why
// the clone failed.
void DDSTypeCode_discard(DDS_TypeCode *tc) {
    DDS_ExceptionCode_t ignored;
    DDS_TypeCodeFactory_delete_tc(DDS_TypeCodeFactory_get_instance(), tc, &ignored);
}

// The member's own arrays and nested type codes, after its plain fields were copied.
bool DDSTypeCodeClone_memberContents(DDS_TypeCodeMember *copy, const DDS_TypeCodeMember *original,
                                     DDS_ExceptionCode_t *ex) {
    // The copy is made inside the condition: an original without a name passes and leaves NULL,
    // and only a failed duplication takes the branch.
    if (original->name != nullptr && (copy->name = DDS_String_dup(original->name)) == nullptr) {
        return DDSTypeCodeClone_outOfResources("allocating member name", ex);
    }
    if (!DDSTypeCodeClone_nested(&copy->type, original->type, ex)) {
        return false;
    }
    // A member created with a single label has labels NULL and its value in label, which came over
    // with the plain fields. Only the array form needs a copy of its own.
    if (original->labels != nullptr && original->label_count > 0) {
        if (QAVOsapiHeap_allocateArray(&copy->labels, original->label_count, int32_t) == nullptr) {
            return DDSTypeCodeClone_outOfResources("allocating member labels", ex);
        }
        memcpy(copy->labels, original->labels, original->label_count * sizeof(int32_t));
    }
    if (original->representations != nullptr && original->representation_count > 0) {
        if (QAVOsapiHeap_allocateArray(&copy->representations, original->representation_count,
                                       DDS_TypeCodeRepresentation) == nullptr) {
            return DDSTypeCodeClone_outOfResources("allocating representations", ex);
        }
        // The first pass gives each entry its plain fields and a NULL type; the second clones the
        // types. In a single pass, a failure at entry 1 of 3 would leave entry 2 unset, and
        // deletion, which walks all three, would release whatever pointer it held.
        for (uint16_t j = 0; j < original->representation_count; ++j) {
            copy->representations[j] = original->representations[j];
            copy->representations[j].type = nullptr;
        }
        for (uint16_t j = 0; j < original->representation_count; ++j) {
            if (!DDSTypeCodeClone_nested(&copy->representations[j].type, original->representations[j].type,
                                         ex)) {
                return false;
            }
        }
    }
    return true;
}

bool DDSTypeCodeClone_members(DDS_TypeCode *copy, const DDS_TypeCode *original, DDS_ExceptionCode_t *ex) {
    if (original->members == nullptr || original->member_count == 0) {
        return true;
    }
    // member_count was copied with the record, but members is still NULL if this fails, and
    // deletion then skips the walk.
    if (QAVOsapiHeap_allocateArray(&copy->members, original->member_count, DDS_TypeCodeMember) == nullptr) {
        return DDSTypeCodeClone_outOfResources("allocating members", ex);
    }
    // Every copied record first owns nothing, so that a failure part-way frees only the clone's own.
    for (uint32_t i = 0; i < original->member_count; ++i) {
        copy->members[i] = original->members[i];
        copy->members[i].name = nullptr;
        copy->members[i].type = nullptr;
        copy->members[i].labels = nullptr;
        copy->members[i].representations = nullptr;
    }
    for (uint32_t i = 0; i < original->member_count; ++i) {
        if (!DDSTypeCodeClone_memberContents(&copy->members[i], &original->members[i], ex)) {
            return false;
        }
    }
    return true;
}

// Fills in the owned parts of a copy whose pointers are all NULL. The step that fails sets ex and
// leaves a copy that can be deleted; DDSTypeCodeClone_native does the deleting.
bool DDSTypeCodeClone_nativeContents(DDS_TypeCode *copy, const DDS_TypeCode *original,
                                     DDS_ExceptionCode_t *ex) {
    if (original->name != nullptr && (copy->name = DDS_String_dup(original->name)) == nullptr) {
        return DDSTypeCodeClone_outOfResources("allocating name", ex);
    }
    if (!DDSTypeCodeClone_nested(&copy->content_type, original->content_type, ex)) {
        return false;
    }
    // A one-dimensional array keeps its size in length and has no dimensions array, so nothing is
    // copied for it here. Dimensions {3, 4} have a dimension_count of 2 and take 8 bytes.
    if (original->dimensions != nullptr && original->dimension_count > 0) {
        if (QAVOsapiHeap_allocateArray(&copy->dimensions, original->dimension_count, uint32_t) == nullptr) {
            return DDSTypeCodeClone_outOfResources("allocating dimensions", ex);
        }
        memcpy(copy->dimensions, original->dimensions, original->dimension_count * sizeof(uint32_t));
    }
    return DDSTypeCodeClone_members(copy, original, ex);
}

// A new native record equal to original, without flag bits and member index.
DDS_TypeCode *DDSTypeCodeClone_native(const DDS_TypeCode *original, DDS_ExceptionCode_t *ex) {
    DDS_ExceptionCode_t kindException = DDS_EXCEPTION_NONE;
    const DDS_TCKind kind = DDS_TypeCode_kind(original, &kindException);
    if (kindException != DDS_EXCEPTION_NONE) {
        DDSTypeCode_logError(DDS_TYPECODE_CLONE_NO_MEM, &DDS_LOG_GET_s, "typecode kind");
        DDSTypeCodeClone_fail(ex, DDS_EXCEPTION_BAD_TYPECODE);
        return nullptr;
    }
    DDS_TypeCode *copy = nullptr;
    if (QAVOsapiHeap_allocateStructure(&copy, DDS_TypeCode) == nullptr) {
        DDSTypeCodeClone_outOfResources("allocating type code", ex);
        return nullptr;
    }
    *copy = *original;
    // The flags must go together with the index cleared below: a flag for an index left in kind
    // would make deletion of the clone try to delete an index it does not have.
    copy->kind = (uint32_t)kind;
    // The assignment above also copied the original's pointers. They are cleared before any step
    // can fail, or discarding the copy would free parts of the original.
    copy->name = nullptr;
    copy->content_type = nullptr;
    copy->dimensions = nullptr;
    copy->members = nullptr;
    copy->index = nullptr;
    if (!DDSTypeCodeClone_nativeContents(copy, original, ex)) {
        DDSTypeCode_discard(copy);
        return nullptr;
    }
    return copy;
}

// A heap block holding a copy of a serialized type code.
DDS_TypeCode *DDSTypeCodeClone_serialized(const DDS_TypeCode *original, DDS_ExceptionCode_t *ex) {
    const int32_t length = QAVCdrTypeCode_getStreamLength(original);
    // A length too short for the header is refused before it is used to size the block.
    if (length < QAVCdrTypeCode_HEADER_SIZE) {
        DDSTypeCode_logError(DDS_TYPECODE_CLONE_NO_MEM, &DDS_LOG_FAILURE_s, "bad type code");
        DDSTypeCodeClone_fail(ex, DDS_EXCEPTION_BAD_TYPECODE);
        return nullptr;
    }
    // Allocated here rather than by the wire layer's stream constructor, whose 16-bit size cannot
    // hold a type code with a full 0xFFFF-octet body; freed the same way (one array).
    char *block = nullptr;
    if (QAVOsapiHeap_allocateArray(&block, length, char) == nullptr) {
        DDSTypeCodeClone_outOfResources("allocating type code", ex);
        return nullptr;
    }
    DDS_TypeCode *copy = reinterpret_cast<DDS_TypeCode *>(block);
    // The block gets its header before the stream is copied into it, and the || keeps the copy
    // from running when the header could not be set up.
    if (!QAVCdrTypeCode_initializeStreamHeader(block, length) ||
        !QAVCdrTypeCode_copy_stream(copy, original)) {
        DDSTypeCode_logError(DDS_TYPECODE_CLONE_NO_MEM, &DDS_LOG_FAILURE_s, "copying stream");
        // Freed directly as an array rather than through delete_tc, which would first have to
        // recognize the form of a block that may be half written.
        QAVOsapiHeap_freeArray(block);
        DDSTypeCodeClone_fail(ex, DDS_EXCEPTION_BAD_TYPECODE);
        return nullptr;
    }
    return copy;
}

// The input in serialized form in the caller's buffer.
void DDSTypeCodeClone_intoBuffer(const DDS_TypeCode *original, char *buffer, DDS_UnsignedLong size,
                                 DDS_ExceptionCode_t *ex) {
    if (QAVCdrTypeCode_isSerialized(original)) {
        const int32_t length = QAVCdrTypeCode_getStreamLength(original);
        if (!QAVCdrTypeCode_initializeStreamHeader(buffer, length)) {
            DDSTypeCode_logError(DDS_TYPECODE_CLONE_NO_MEM, &DDS_LOG_TYPECODE_SERIALIZATION_ERROR_s,
                                 "type code");
            DDSTypeCodeClone_fail(ex, DDS_EXCEPTION_BAD_TYPECODE);
        } else if (!QAVCdrTypeCode_copy_stream(reinterpret_cast<DDS_TypeCode *>(buffer), original)) {
            DDSTypeCode_logError(DDS_TYPECODE_CLONE_NO_MEM, &DDS_LOG_FAILURE_s, "copying stream");
            DDSTypeCodeClone_fail(ex, DDS_EXCEPTION_BAD_TYPECODE);
        }
        return;
    }
    QAVCdrStream stream{};
    // The stream takes a signed size, so larger values are capped: 0x80000000 would not fit in
    // int32_t and becomes 0x7fffffff, while 4096 stays 4096.
    const int32_t room = size > 0x7fffffffu ? 0x7fffffff : (int32_t)size;
    QAVCdrStream_setBuffer(&stream, buffer, room);
    QAVCdrStream_setByteOrder(&stream, QAVCdr_LITTLE_ENDIAN);
    // The serializer takes this limit by address, so it gets a separate variable that starts at
    // the full room.
    int32_t maximumSize = room;
    if (!QAVCdrTypeCode_serializeTypeCode(nullptr, original, &stream, 0, 0, 0, &maximumSize)) {
        DDSTypeCode_logError(DDS_TYPECODE_CLONE_NO_MEM, &DDS_LOG_TYPECODE_SERIALIZATION_ERROR_s, "type code");
        DDSTypeCodeClone_fail(ex, DDS_EXCEPTION_BAD_TYPECODE);
    }
}

bool DDSTypeCodeClone_checkArgument(const void *argument, const char *role, DDS_ExceptionCode_t *ex) {
    if (argument == nullptr) {
        DDSTypeCode_logError(DDS_TYPECODE_CLONE_NO_MEM, &DDS_LOG_BAD_PARAMETER_s, role);
        return DDSTypeCodeClone_fail(ex, DDS_EXCEPTION_BAD_PARAM);
    }
    return true;
}

}  // namespace

// Produces the pointer that a new parent record stores: the same pointer for a predefined type
// code, a deep copy owned by the parent for any other. DDSTypeCode_releaseNested undoes this with
// the same test. The two must agree, or a shared record would be freed or a clone leaked.
DDS_TypeCode *DDSTypeCode_shareOrClone(const DDS_TypeCode *tc, DDS_ExceptionCode_t *ex) {
    if (DDS_TypeCode_is_primitiveI(tc)) {
        return const_cast<DDS_TypeCode *>(tc);  // the predefined records are shared, never written
    }
    return DDS_TypeCodeFactory_clone_tc(DDS_TypeCodeFactory_get_instance(), tc, ex);
}

// delete_tc does not test for predefined type codes, so nested pointers are released through here.
// NULL, as found in a partial record, is skipped instead of being reported as BAD_PARAM.
void DDSTypeCode_releaseNested(DDS_TypeCode *tc, DDS_ExceptionCode_t *ex) {
    if (tc != nullptr && !DDS_TypeCode_is_primitiveI(tc)) {
        DDS_TypeCodeFactory_delete_tc(DDS_TypeCodeFactory_get_instance(), tc, ex);
    }
}

extern "C" {

// Works in two modes. With allocate set, *tc_out is overwritten with a new type code in the same
// form as the input, or with NULL on failure; its old value is not read and size plays no part.
// Otherwise *tc_out must already point at the caller's buffer, which receives the serialized form.
void DDS_TypeCodeFactory_clone_tc_no_mem(DDS_TypeCodeFactory *self, const DDS_TypeCode *tc_in,
                                         DDS_Boolean allocate, DDS_TypeCode **tc_out, DDS_UnsignedLong size,
                                         DDS_ExceptionCode_t *ex) {
    DDSTypeCode_setException(ex, DDS_EXCEPTION_NONE);
    if (!DDSTypeCodeClone_checkArgument(self, "self", ex) ||
        !DDSTypeCodeClone_checkArgument(tc_in, "tc_in", ex) ||
        !DDSTypeCodeClone_checkArgument(tc_out, "tc_out", ex)) {
        return;
    }
    if (!allocate) {
        if (DDSTypeCodeClone_checkArgument(*tc_out, "*tc_out", ex)) {
            DDSTypeCodeClone_intoBuffer(tc_in, reinterpret_cast<char *>(*tc_out), size, ex);
        }
        return;
    }
    *tc_out = QAVCdrTypeCode_isSerialized(tc_in) ? DDSTypeCodeClone_serialized(tc_in, ex)
                                                 : DDSTypeCodeClone_native(tc_in, ex);
}

DDS_TypeCode *DDS_TypeCodeFactory_clone_tc(DDS_TypeCodeFactory *self, const DDS_TypeCode *tc,
                                           DDS_ExceptionCode_t *ex) {
    // A local exception lets the outcome be judged here without reading back through the caller's
    // ex.
    DDS_ExceptionCode_t cloneException = DDS_EXCEPTION_NONE;
    DDS_TypeCode *clone = nullptr;
    DDS_TypeCodeFactory_clone_tc_no_mem(self, tc, DDS_BOOLEAN_TRUE, &clone, 0, &cloneException);
    DDSTypeCode_setException(ex, cloneException);
    if (cloneException != DDS_EXCEPTION_NONE || clone == nullptr) {
        DDSTypeCode_logError("DDS_TypeCodeFactory_clone_tc", &DDS_LOG_TYPECODE_CLONE_FAILURE_p,
                             (void *)clone);
        // The caller gets NULL and could not free the record, so one that came with an exception
        // is deleted here.
        if (clone != nullptr) {
            DDSTypeCode_discard(clone);
        }
        return nullptr;
    }
    return clone;
}

void DDS_TypeCodeFactory_delete_tc(DDS_TypeCodeFactory *self, DDS_TypeCode *tc, DDS_ExceptionCode_t *ex) {
    const char *method = "DDS_TypeCodeFactory_delete_tc";
    // Each nested record comes back here with the same ex and resets it again, so a value stored
    // in ex before a deletion does not survive it.
    DDSTypeCode_setException(ex, DDS_EXCEPTION_NONE);
    if (self == nullptr || tc == nullptr) {
        DDSTypeCode_logError(method, &DDS_LOG_BAD_PARAMETER_s, self == nullptr ? "self" : "tc");
        DDSTypeCode_setException(ex, DDS_EXCEPTION_BAD_PARAM);
        return;
    }
    // The form has to be known before a field is read: a serialized type code is a run of octets
    // in one block, with no pointers to follow.
    if (QAVCdrTypeCode_isSerialized(tc)) {
        QAVOsapiHeap_freeArray(tc);
        return;
    }
    DDSTypeCode_deleteNative(tc, ex);
}

}  // extern "C"
