// The member index of an indexed type code record (members by name and by id) and the search of
// a sparse type's members by id, which uses the index when the record carries one.

#include <cstdlib>
#include <cstring>

#include "dds_c/types/typecode_impl.h"
#include "platform/osapi/heap.h"
#include "wire/cdr/typecode.h"

namespace {

// Representations of member i: the sparse member's count, a union member's labels (without
// the default member) or one ordinal.
bool DDSTypeCodeIndex_countIds(const DDS_TypeCode *tc, DDS_TCKind kind, uint32_t memberCount,
                               int32_t *count) {
    // The sum is kept in 64 bits because union label counts are 32 bits wide and a few large ones
    // could wrap a 32-bit total before the limit below is tested. A sparse type whose three
    // members carry 1, 2 and 1 ids gives 4. A kind other than enum, union or sparse gives 0, and
    // so an index by name only.
    int64_t total = 0;
    // Starting at -1 means that no member is taken for the default one unless the call says so.
    // The comparisons widen i to a signed 64-bit value, since -1 against an unsigned i would turn
    // into 0xffffffff.
    int32_t defaultIndex = -1;
    if (kind == DDS_TK_UNION && !QAVCdrTypeCode_getDefaultIndex(tc, &defaultIndex)) {
        return false;
    }
    for (uint32_t i = 0; i < memberCount; ++i) {
        if (kind == DDS_TK_ENUM) {
            total += 1;
        } else if (kind == DDS_TK_UNION && (int64_t)i != defaultIndex) {
            uint32_t labels = 0;
            if (!QAVCdrTypeCode_getMemberLabelCount(tc, i, &labels)) {
                return false;
            }
            total += labels;
        } else if (kind == DDS_TK_SPARSE) {
            uint16_t representations = 0;
            if (!QAVCdrTypeCode_getMemberAltCount(tc, i, &representations)) {
                return false;
            }
            total += representations;
        }
    }
    // Keeps the byte size of the id table within a signed 32-bit range, so the cast below cannot
    // change the value. DDSTypeCodeIndex_fillIds must add exactly the entries counted here,
    // because this count sizes the table.
    if (total > 0x7fffffff / (int64_t)sizeof(DDS_TypeCodeIndexIdEntry)) {
        return false;
    }
    *count = (int32_t)total;
    return true;
}

// The id entries of member i, appended at *next.
bool DDSTypeCodeIndex_fillIds(const DDS_TypeCode *tc, DDS_TCKind kind, uint32_t i, int32_t defaultIndex,
                              DDS_TypeCodeIndexIdEntry *entries, int32_t *next) {
    if (kind == DDS_TK_ENUM) {
        int32_t ordinal = 0;
        if (!QAVCdrTypeCode_getMemberOrdinal(tc, i, &ordinal)) {
            return false;
        }
        entries[(*next)++] = {ordinal, (int32_t)i};
    } else if (kind == DDS_TK_UNION && (int64_t)i != defaultIndex) {
        uint32_t labels = 0;
        if (!QAVCdrTypeCode_getMemberLabelCount(tc, i, &labels)) {
            return false;
        }
        // A member with several labels gets one entry for each, all with the same member index:
        // labels 7 and 9 on member 1 become {7, 1} and {9, 1}, so either value finds it.
        for (uint32_t j = 0; j < labels; ++j) {
            int32_t label = 0;
            if (!QAVCdrTypeCode_getMemberLabel(tc, i, j, &label)) {
                return false;
            }
            entries[(*next)++] = {label, (int32_t)i};
        }
    } else if (kind == DDS_TK_SPARSE) {
        uint16_t representations = 0;
        if (!QAVCdrTypeCode_getMemberAltCount(tc, i, &representations)) {
            return false;
        }
        for (uint32_t j = 0; j < representations; ++j) {
            uint16_t id = 0;
            if (!QAVCdrTypeCode_getMemberAltId(tc, i, j, &id)) {
                return false;
            }
            entries[(*next)++] = {(int32_t)id, (int32_t)i};
        }
    }
    return true;
}

bool DDSTypeCodeIndex_fill(DDS_TypeCodeIndex *index, const DDS_TypeCode *tc, DDS_TCKind kind) {
    int32_t defaultIndex = -1;
    if (kind == DDS_TK_UNION && !QAVCdrTypeCode_getDefaultIndex(tc, &defaultIndex)) {
        return false;
    }
    int32_t next = 0;
    for (int32_t i = 0; i < index->member_count; ++i) {
        const char *name = QAVCdrTypeCode_getMemberName(tc, (uint32_t)i);
        if (name == nullptr ||
            !DDSTypeCodeIndex_fillIds(tc, kind, (uint32_t)i, defaultIndex, index->id_entries, &next)) {
            return false;
        }
        // The name is kept as a pointer and DDS_TypeCodeIndex_delete does not free it, so it must
        // stay valid for as long as the index is in use. The position i is stored beside it
        // because the later sort moves entries away from their member's slot.
        index->name_entries[i] = {name, i};
    }
    return next == index->id_entry_count;
}

// The search of a sparse type without an index: members, then representations, in order.
DDS_Long DDSTypeCode_scanForId(const DDS_TypeCode *self, DDS_Long *representationIndex, DDS_Long id,
                               DDS_ExceptionCode_t *ex) {
    uint32_t count = 0;
    if (!QAVCdrTypeCode_getMemberCount(self, &count)) {
        DDSTypeCode_setException(ex, DDS_EXCEPTION_BAD_TYPECODE);
        return -1;
    }
    for (uint32_t i = 0; i < count; ++i) {
        uint16_t representations = 0;
        if (!QAVCdrTypeCode_getMemberAltCount(self, i, &representations)) {
            DDSTypeCode_setException(ex, DDS_EXCEPTION_BAD_TYPECODE);
            return -1;
        }
        for (uint32_t j = 0; j < representations; ++j) {
            uint16_t representationId = 0;
            if (!QAVCdrTypeCode_getMemberAltId(self, i, j, &representationId)) {
                DDSTypeCode_setException(ex, DDS_EXCEPTION_BAD_TYPECODE);
                return -1;
            }
            // Ids in the code are 16 bits wide and are widened without sign, so an id that is
            // negative or above 65535 matches nothing.
            if ((DDS_Long)representationId == id) {
                if (representationIndex != nullptr) {
                    *representationIndex = (DDS_Long)j;
                }
                return (DDS_Long)i;
            }
        }
    }
    // No exception is set here: -1 with ex left as it was means that no member carries the id, as
    // opposed to a type code that could not be read.
    return -1;
}

// The position of the representation of member that carries id; 5 when none does.
DDS_Long DDSTypeCode_findRepresentation(const DDS_TypeCode *self, DDS_Long member,
                                        DDS_Long *representationIndex, DDS_Long id, DDS_ExceptionCode_t *ex) {
    // An index entry holds the member but not the position of the representation, so the ids of
    // this one member are read again. The result is the member index; the position goes to
    // *representationIndex.
    uint16_t representations = 0;
    if (QAVCdrTypeCode_getMemberAltCount(self, (uint32_t)member, &representations)) {
        for (uint32_t j = 0; j < representations; ++j) {
            uint16_t representationId = 0;
            if (!QAVCdrTypeCode_getMemberAltId(self, (uint32_t)member, j, &representationId)) {
                break;
            }
            if ((DDS_Long)representationId == id) {
                *representationIndex = (DDS_Long)j;
                return member;
            }
        }
    }
    // Reached when a read fails or when no representation has the id. The index said that this
    // member carries it, so either case is reported as a bad type code rather than as a plain
    // miss.
    DDSTypeCode_setException(ex, DDS_EXCEPTION_BAD_TYPECODE);
    return -1;
}

}  // namespace

extern "C" {

int DDS_TypeCodeIndex_compare_by_nameI(const void *left, const void *right) {
    return strcmp(static_cast<const DDS_TypeCodeIndexNameEntry *>(left)->name,
                  static_cast<const DDS_TypeCodeIndexNameEntry *>(right)->name);
}

int DDS_TypeCodeIndex_compare_by_idI(const void *left, const void *right) {
    const int32_t a = static_cast<const DDS_TypeCodeIndexIdEntry *>(left)->id;
    const int32_t b = static_cast<const DDS_TypeCodeIndexIdEntry *>(right)->id;
    // Compared rather than subtracted, since enum ordinals and union labels are signed: 2147483647
    // minus -1 would overflow an int and reverse the order.
    return a < b ? -1 : (a > b ? 1 : 0);
}

void DDS_TypeCodeIndex_delete(DDS_TypeCodeIndex *self) {
    if (self == nullptr) {
        return;
    }
    QAVOsapiHeap_freeArray(self->name_entries);
    QAVOsapiHeap_freeArray(self->id_entries);
    QAVOsapiHeap_freeStructure(self);
}

DDS_TypeCodeIndex *DDS_TypeCodeIndex_new(const DDS_TypeCode *tc) {
    DDS_ExceptionCode_t ex = DDS_EXCEPTION_NONE;
    const DDS_TCKind kind = DDS_TypeCode_kind(tc, &ex);
    const DDS_UnsignedLong memberCount = ex == DDS_EXCEPTION_NONE ? DDS_TypeCode_member_count(tc, &ex) : 0;
    if (ex != DDS_EXCEPTION_NONE || memberCount > 0x7fffffffu / sizeof(DDS_TypeCodeIndexNameEntry)) {
        return nullptr;
    }
    // A serialized type code comes from a peer and its count is the peer's word: every member
    // takes at least a 4-octet word of the code, so no more members can be there than words. The
    // tables are not sized by a count the octets cannot hold.
    if (QAVCdrTypeCode_isSerialized(tc) &&
        (int64_t)memberCount > (int64_t)QAVCdrTypeCode_getStreamLength(tc) / 4) {
        // With a stream of 40 octets, 10 members pass and 11 end here.
        return nullptr;
    }
    DDS_TypeCodeIndex *index = nullptr;
    if (QAVOsapiHeap_allocateStructure(&index, DDS_TypeCodeIndex) == nullptr) {
        return nullptr;
    }
    *index = DDS_TypeCodeIndex{(int32_t)memberCount, nullptr, 0, nullptr};
    // The order matters: the count sizes the id table, and filling needs both tables. Empty tables
    // are not allocated and stay null, and the first step that fails skips the rest.
    const bool built =
        DDSTypeCodeIndex_countIds(tc, kind, memberCount, &index->id_entry_count) &&
        (memberCount == 0 || QAVOsapiHeap_allocateArray(&index->name_entries, memberCount,
                                                        DDS_TypeCodeIndexNameEntry) != nullptr) &&
        (index->id_entry_count == 0 || QAVOsapiHeap_allocateArray(&index->id_entries, index->id_entry_count,
                                                                  DDS_TypeCodeIndexIdEntry) != nullptr) &&
        DDSTypeCodeIndex_fill(index, tc, kind);
    if (!built) {
        DDS_TypeCodeIndex_delete(index);
        return nullptr;
    }
    if (memberCount > 0) {
        qsort(index->name_entries, memberCount, sizeof(DDS_TypeCodeIndexNameEntry),
              DDS_TypeCodeIndex_compare_by_nameI);
    }
    // DDS_TypeCodeIndex_find_by_idI is a binary search and depends on this order. qsort leaves
    // equal ids in no fixed order, so an id that occurs twice may yield either member.
    if (index->id_entries != nullptr) {
        qsort(index->id_entries, (size_t)index->id_entry_count, sizeof(DDS_TypeCodeIndexIdEntry),
              DDS_TypeCodeIndex_compare_by_idI);
    }
    return index;
}

// Halves the range between low and high until id is met. With ids 2, 5, 9 and 12, a search for 9
// tests slot 1 (5, so low becomes 2) and then slot 2. An empty table gives high = -1, so the loop
// does not run and the null array is not touched.
DDS_Long DDS_TypeCodeIndex_find_by_idI(const DDS_TypeCodeIndex *self, DDS_Long id) {
    int32_t low = 0;
    int32_t high = self->id_entry_count - 1;
    while (low <= high) {
        const int32_t middle = low + (high - low) / 2;
        const int32_t found = self->id_entries[middle].id;
        if (found < id) {
            low = middle + 1;
        } else if (found > id) {
            high = middle - 1;
        } else {
            return self->id_entries[middle].member_index;
        }
    }
    return -1;
}

DDS_Long DDS_TypeCode_find_member_and_representationI(const DDS_TypeCode *self,
                                                      DDS_Long *representation_index, DDS_Long id,
                                                      DDS_ExceptionCode_t *ex) {
    DDS_ExceptionCode_t kindException = DDS_EXCEPTION_NONE;
    const DDS_TCKind kind = DDS_TypeCode_kind(self, &kindException);
    DDSTypeCode_setException(ex, kindException);
    if (kindException != DDS_EXCEPTION_NONE) {
        return 0;
    }
    if (kind != DDS_TK_SPARSE) {
        DDSTypeCode_setException(ex, DDS_EXCEPTION_BAD_KIND);
        return -1;
    }
    int hasIndex = 0;
    QAVCdrTypeCode_hasIndex(self, &hasIndex);
    if (!hasIndex || self->index == nullptr) {
        return DDSTypeCode_scanForId(self, representation_index, id, ex);
    }
    const DDS_Long member = DDS_TypeCodeIndex_find_by_idI(self->index, id);
    // Callers that pass no representation_index, as DDS_TypeCode_find_member_by_id does, are
    // served by the index alone. A miss returns -1 with ex at DDS_EXCEPTION_NONE.
    if (member == -1 || representation_index == nullptr) {
        return member;
    }
    return DDSTypeCode_findRepresentation(self, member, representation_index, id, ex);
}

DDS_Long DDS_TypeCode_find_member_by_id(const DDS_TypeCode *self, DDS_Long id, DDS_ExceptionCode_t *ex) {
    return DDS_TypeCode_find_member_and_representationI(self, nullptr, id, ex);
}

}  // extern "C"
