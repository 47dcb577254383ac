// Adding members to a native type code: the only change a type code undergoes. A type code in
// serialized form (from a peer, or cloned into caller memory) is read-only.

#include <cstring>

#include "dds_c/dds_string.h"
#include "dds_c/types/typecode_impl.h"
#include "platform/osapi/heap.h"
#include "wire/cdr/typecode.h"

namespace {

// Appends members to struct, value, union, sparse and enum type codes. Two public functions, one
// for enums and one for the rest, run the same sequence: read the kind, check the arguments,
// refuse a serialized type code, look for clashes with existing members, then grow the array and
// fill the new last record. The arguments travel in one DDSTypeCodeNewMember, which the kind
// checks may adjust on the way. The member count rises only after the record is complete, so a
// failed addition returns -1 with the earlier members still in place.
constexpr const char *DDS_TYPECODE_ADD_MEMBER = "DDS_TypeCode_add_member";
constexpr const char *DDS_TYPECODE_ADD_MEMBER_TO_ENUM = "DDS_TypeCode_add_member_to_enum";

// The arguments of one new member.
struct DDSTypeCodeNewMember {
    const char *name;
    // Doubles as the label for a union member. For sparse types it is the member id, and struct
    // and value types ignore it, with a warning unless it is DDS_TypeCodeMember_ID_INVALID.
    DDS_Long id;
    const DDS_TypeCode *type;
    DDS_Octet flags;
    DDS_Short visibility;
    DDS_Boolean isPointer;
    DDS_Short bits;
    DDS_Long ordinal;
};

bool DDSTypeCode_fail(DDS_ExceptionCode_t *ex, DDS_ExceptionCode_t code) {
    DDSTypeCode_setException(ex, code);
    return false;
}

// The checks that depend on the kind; fixes up what the kind ignores.
bool DDSTypeCode_checkNewMember(DDS_TCKind kind, DDSTypeCodeNewMember *m, DDS_ExceptionCode_t *ex) {
    const char *method = DDS_TYPECODE_ADD_MEMBER;
    switch (kind) {
        case DDS_TK_STRUCT:
        case DDS_TK_VALUE:
            // Only a warning, because DDSTypeCode_fillMember stores public visibility for a struct
            // whatever was asked. Value types keep theirs, so they are not warned about.
            if (kind == DDS_TK_STRUCT && m->visibility != DDS_TypeCodeMember_VISIBILITY_PUBLIC) {
                DDSTypeCode_logWarning(method, &DDS_LOG_TYPECODE_INVALID_s, "ignoring non-public visibility");
            }
            if (m->flags == DDS_TypeCodeMember_FLAG_REQUIRED) {
                m->flags = 0;  // every member of these kinds is present anyway
            }
            if (m->id != DDS_TypeCodeMember_ID_INVALID) {
                DDSTypeCode_logWarning(method, &DDS_LOG_TYPECODE_INVALID_s, "id ignored for non-sparse type");
            }
            return true;
        case DDS_TK_UNION:
            if (m->visibility != DDS_TypeCodeMember_VISIBILITY_PUBLIC) {
                DDSTypeCode_logWarning(method, &DDS_LOG_TYPECODE_INVALID_s, "ignoring non-public visibility");
            }
            // Unlike a stray visibility, flags and bitfields are refused outright: nothing later
            // corrects them, and DDSTypeCode_fillMember would store them.
            if (m->flags != 0) {
                DDSTypeCode_logError(method, &DDS_LOG_TYPECODE_INVALID_s,
                                     "required members and keys not allowed");
                return DDSTypeCode_fail(ex, DDS_EXCEPTION_BAD_PARAM);
            }
            if (m->bits != DDS_TypeCodeMember_NOT_BITFIELD) {
                DDSTypeCode_logError(method, &DDS_LOG_TYPECODE_INVALID_s, "bitfields not allowed");
                return DDSTypeCode_fail(ex, DDS_EXCEPTION_BAD_PARAM);
            }
            return true;
        case DDS_TK_SPARSE:
            if (m->id == 0 || m->id >= DDS_TypeCodeMember_ID_MAX) {
                return DDSTypeCode_fail(ex, DDS_EXCEPTION_BAD_MEMBER_ID);
            }
            if (m->bits != DDS_TypeCodeMember_NOT_BITFIELD) {
                DDSTypeCode_logError(method, &DDS_LOG_TYPECODE_INVALID_s, "bitfields not allowed");
                return DDSTypeCode_fail(ex, DDS_EXCEPTION_BAD_PARAM);
            }
            return true;
        // Enums land here too, since their members carry an ordinal and are added by
        // DDS_TypeCode_add_member_to_enum.
        default:
            return DDSTypeCode_fail(ex, DDS_EXCEPTION_BAD_KIND);
    }
}

// Whether an existing native member already uses the id (sparse) or the label (union).
bool DDSTypeCode_memberUsesId(DDS_TCKind kind, const DDS_TypeCodeMember *member, DDS_Long id) {
    // A sparse member holds its ids in a representations array or, without one, in its own id
    // field. The record made by DDSTypeCode_fillMember is of the second sort, with a count of 1; a
    // count of 0 means that the id field says nothing.
    if (kind == DDS_TK_SPARSE) {
        if (member->representations != nullptr) {
            for (uint16_t j = 0; j < member->representation_count; ++j) {
                if ((DDS_Long)member->representations[j].id == id) {
                    return true;
                }
            }
            return false;
        }
        return member->representation_count != 0 && (DDS_Long)member->id == id;
    }
    if (kind == DDS_TK_UNION) {
        // Labels work the same way: one inline, or an array. If an existing member has labels 1
        // and 2, a new member with label 2 is a clash, while 3 is free to use.
        if (member->labels == nullptr) {
            return member->label_count != 0 && member->label == id;
        }
        for (uint32_t j = 0; j < member->label_count; ++j) {
            if (member->labels[j] == id) {
                return true;
            }
        }
    }
    return false;
}

// Walks the native member array directly, so self must have passed DDSTypeCode_checkMutable, and
// m->name must not be null because strcmp reads it. For each member the name is compared before
// the id.
bool DDSTypeCode_checkClashes(const DDS_TypeCode *self, DDS_TCKind kind, const DDSTypeCodeNewMember *m,
                              DDS_ExceptionCode_t *ex) {
    for (uint32_t i = 0; i < self->member_count; ++i) {
        const DDS_TypeCodeMember *member = &self->members[i];
        if (member->name != nullptr && strcmp(member->name, m->name) == 0) {
            return DDSTypeCode_fail(ex, DDS_EXCEPTION_BAD_MEMBER_NAME);
        }
        if (DDSTypeCode_memberUsesId(kind, member, m->id)) {
            return DDSTypeCode_fail(ex, DDS_EXCEPTION_BAD_MEMBER_ID);
        }
    }
    return true;
}

// Room for one more member record at the end of the array (not counted yet).
DDS_TypeCodeMember *DDSTypeCode_growMembers(DDS_TypeCode *self, const char *method, DDS_ExceptionCode_t *ex) {
    // The first member needs an allocation; later ones resize the array, which may move it, so
    // member pointers taken earlier must not be used after this call.
    if (self->members == nullptr) {
        if (QAVOsapiHeap_allocateArray(&self->members, 1, DDS_TypeCodeMember) == nullptr) {
            DDSTypeCode_logError(method, &DDS_LOG_OUT_OF_RESOURCES_s, "allocating member");
            DDSTypeCode_fail(ex, DDS_EXCEPTION_NO_MEMORY);
            return nullptr;
        }
    } else if (QAVOsapiHeap_reallocateArray(&self->members, self->member_count + 1, DDS_TypeCodeMember) ==
               nullptr) {
        DDSTypeCode_logError(method, &DDS_LOG_OUT_OF_RESOURCES_s, "reallocating members");
        DDSTypeCode_fail(ex, DDS_EXCEPTION_NO_MEMORY);
        return nullptr;
    }
    // With 2 members counted, the array now has room for 3 and this is members[2]. If filling it
    // fails, the count stays 2 and the next attempt resizes to 3 again.
    DDS_TypeCodeMember *member = &self->members[self->member_count];
    DDS_TypeCodeMember_initializeI(member);
    return member;
}

// Fills the new record; on failure it holds nothing that needs freeing.
bool DDSTypeCode_fillMember(DDS_TypeCodeMember *member, DDS_TCKind kind, const DDSTypeCodeNewMember *m,
                            const char *method, DDS_ExceptionCode_t *ex) {
    member->name = DDS_String_dup(m->name);
    if (member->name == nullptr) {
        DDSTypeCode_logError(method, &DDS_LOG_OUT_OF_RESOURCES_s, "allocating member name");
        return DDSTypeCode_fail(ex, DDS_EXCEPTION_NO_MEMORY);
    }
    // Enum members stop here, with no type and a representation count of 0.
    if (kind == DDS_TK_ENUM) {
        member->ordinal = m->ordinal;
        return true;
    }
    member->flags = m->flags;
    member->visibility = (kind == DDS_TK_VALUE || kind == DDS_TK_SPARSE)
                             ? m->visibility
                             : DDS_TypeCodeMember_VISIBILITY_PUBLIC;
    member->representation_count = 1;
    if (kind == DDS_TK_SPARSE) {
        member->id = (uint16_t)(m->id & 0xffff);
    }
    // The single label is kept inline and labels stays null, a form DDSTypeCode_memberUsesId looks
    // for.
    if (kind == DDS_TK_UNION) {
        member->label_count = 1;
        member->label = m->id;
    }
    member->is_pointer = m->isPointer;
    member->bits = m->bits;
    // Done last, so that only the name has to be undone on failure. Setting the exception is left
    // to the call, which is handed ex.
    member->type = DDSTypeCode_shareOrClone(m->type, ex);
    if (member->type == nullptr) {
        DDSTypeCode_logError(method, &DDS_LOG_FAILURE_s, "cloning member type code");
        DDS_String_free(member->name);
        member->name = nullptr;
        return false;
    }
    return true;
}

// Steps shared by both additions once the member is admitted: grow, fill, count, re-index.
DDS_Long DDSTypeCode_appendMember(DDS_TypeCode *self, DDS_TCKind kind, const DDSTypeCodeNewMember *m,
                                  const char *method, DDS_ExceptionCode_t *ex) {
    DDS_TypeCodeMember *member = DDSTypeCode_growMembers(self, method, ex);
    if (member == nullptr || !DDSTypeCode_fillMember(member, kind, m, method, ex)) {
        return -1;
    }
    // The old count is the new member's index: with 2 members before, the call returns 2 and the
    // count becomes 3.
    const DDS_Long added = (DDS_Long)self->member_count;
    self->member_count += 1;
    int hasIndex = 0;
    QAVCdrTypeCode_hasIndex(self, &hasIndex);
    // Rebuilt after the count has risen, so the new index is made from a type code that includes
    // the member. A failed rebuild is logged and leaves the index null, but the member stays
    // added.
    if (hasIndex) {
        DDS_TypeCodeIndex_delete(self->index);
        self->index = DDS_TypeCodeIndex_new(self);
        if (self->index == nullptr) {
            DDSTypeCode_logError(method, &DDS_LOG_OUT_OF_RESOURCES_s, "typecode index");
        }
    }
    return added;
}

// The kind of a type code the additions may change; exception 3, 5 or 8 otherwise.
bool DDSTypeCode_beginAddition(const DDS_TypeCode *self, DDS_TCKind *kind, DDS_ExceptionCode_t *ex) {
    DDSTypeCode_setException(ex, DDS_EXCEPTION_NONE);
    if (self == nullptr) {
        return DDSTypeCode_fail(ex, DDS_EXCEPTION_BAD_PARAM);
    }
    if (!QAVCdrTypeCode_getKind(self, kind)) {
        return DDSTypeCode_fail(ex, DDS_EXCEPTION_BAD_TYPECODE);
    }
    return true;
}

// Must come before anything touches self->members: the code after it uses the native fields
// directly and not through the wire layer's getters.
bool DDSTypeCode_checkMutable(const DDS_TypeCode *self, DDS_ExceptionCode_t *ex) {
    if (QAVCdrTypeCode_isSerialized(self)) {
        return DDSTypeCode_fail(ex, DDS_EXCEPTION_IMMUTABLE_TYPECODE);
    }
    return true;
}

}  // namespace

extern "C" {

DDS_Long DDS_TypeCode_add_member(DDS_TypeCode *self, const char *name, DDS_Long id, const DDS_TypeCode *type,
                                 DDS_Octet flags, DDS_Short visibility, DDS_Boolean is_pointer,
                                 DDS_Short bits, DDS_ExceptionCode_t *ex) {
    DDS_TCKind kind;
    DDSTypeCodeNewMember m = {name, id, type, flags, visibility, is_pointer, bits, 0};
    // The order decides which exception is seen: adding to a serialized string type code gives
    // BAD_KIND, not IMMUTABLE_TYPECODE.
    if (!DDSTypeCode_beginAddition(self, &kind, ex) || !DDSTypeCode_checkNewMember(kind, &m, ex) ||
        !DDSTypeCode_checkMutable(self, ex)) {
        return -1;
    }
    if (name == nullptr) {
        DDSTypeCode_logError(DDS_TYPECODE_ADD_MEMBER, &DDS_LOG_BAD_PARAMETER_s, "name");
        DDSTypeCode_fail(ex, DDS_EXCEPTION_BAD_PARAM);
        return -1;
    }
    if (!DDSTypeCode_checkClashes(self, kind, &m, ex)) {
        return -1;
    }
    return DDSTypeCode_appendMember(self, kind, &m, DDS_TYPECODE_ADD_MEMBER, ex);
}

DDS_Long DDS_TypeCode_add_member_to_enum(DDS_TypeCode *self, const char *name, DDS_Long ordinal,
                                         DDS_ExceptionCode_t *ex) {
    DDS_TCKind kind;
    if (!DDSTypeCode_beginAddition(self, &kind, ex)) {
        return -1;
    }
    if (kind != DDS_TK_ENUM) {
        DDSTypeCode_fail(ex, DDS_EXCEPTION_BAD_KIND);
        return -1;
    }
    if (!DDSTypeCode_checkMutable(self, ex)) {
        return -1;
    }
    if (name == nullptr) {
        DDSTypeCode_logError(DDS_TYPECODE_ADD_MEMBER_TO_ENUM, &DDS_LOG_BAD_PARAMETER_s, "name");
        DDSTypeCode_fail(ex, DDS_EXCEPTION_BAD_PARAM);
        return -1;
    }
    // Equal ordinals are allowed: only the name must be new (the id check never fires for enums).
    const DDSTypeCodeNewMember m = {
        name,   0, nullptr, 0, DDS_TypeCodeMember_VISIBILITY_PUBLIC, 0, DDS_TypeCodeMember_NOT_BITFIELD,
        ordinal};
    if (!DDSTypeCode_checkClashes(self, kind, &m, ex)) {
        return -1;
    }
    return DDSTypeCode_appendMember(self, kind, &m, DDS_TYPECODE_ADD_MEMBER_TO_ENUM, ex);
}

}  // extern "C"
