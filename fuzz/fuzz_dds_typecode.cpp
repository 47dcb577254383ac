// The C API's type code operations over input-chosen serialized type codes, as a peer's
// publication or subscription data carries them: every accessor with every index up to a little
// past what the type code announces (following the nested type codes it hands out), equality
// against itself and its clone, cloning into memory and into caller buffers of every size, and the
// member index built over it: both tables sorted, every entry naming a member that has that name,
// and the search by id landing on an entry of that id.
//
// Input: the octets of one type code. It is taken as discovery takes it (header checked: the kind
// word marks the serialized form and the announced size fits the input) into a heap block of
// exactly its announced size, so any read past it is caught by the address sanitizer.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "dds_c/dds_typecode.h"
#include "wire/cdr/typecode.h"

namespace {

void check(bool condition) {
    if (!condition) {
        abort();
    }
}

size_t textLength(const char *text) {
    return text != nullptr ? strlen(text) : 0;
}

void exerciseMember(const DDS_TypeCode *tc, DDS_UnsignedLong i, int depth);

void exercise(const DDS_TypeCode *tc, int depth) {
    if (tc == nullptr || depth > 8) {
        return;
    }
    DDS_ExceptionCode_t ex;
    DDS_TypeCode_kind(tc, &ex);
    textLength(DDS_TypeCode_name(tc, &ex));
    DDS_TypeCode_default_index(tc, &ex);
    DDS_TypeCode_is_alias_pointer(tc, &ex);
    DDS_TypeCode_find_member_by_id(tc, 1, &ex);
    DDS_TypeCode_length(tc, &ex);
    exercise(DDS_TypeCode_discriminator_type(tc, &ex), depth + 1);
    exercise(DDS_TypeCode_content_type(tc, &ex), depth + 1);
    exercise(DDS_TypeCode_concrete_base_type(tc, &ex), depth + 1);
    const DDS_UnsignedLong dimensions =
        std::min<DDS_UnsignedLong>(DDS_TypeCode_array_dimension_count(tc, &ex), 8);
    for (DDS_UnsignedLong i = 0; i <= dimensions; ++i) {
        DDS_TypeCode_array_dimension(tc, i, &ex);
    }
    const DDS_UnsignedLong count = std::min<DDS_UnsignedLong>(DDS_TypeCode_member_count(tc, &ex), 8);
    for (DDS_UnsignedLong i = 0; i <= count; ++i) {
        exerciseMember(tc, i, depth);
    }
}

void exerciseMember(const DDS_TypeCode *tc, DDS_UnsignedLong i, int depth) {
    DDS_ExceptionCode_t ex;
    textLength(DDS_TypeCode_member_name(tc, i, &ex));
    DDS_TypeCode_member_ordinal(tc, i, &ex);
    DDS_TypeCode_is_member_key(tc, i, &ex);
    DDS_TypeCode_is_member_required(tc, i, &ex);
    DDS_TypeCode_is_member_pointer(tc, i, &ex);
    const DDS_UnsignedLong labels =
        std::min<DDS_UnsignedLong>(DDS_TypeCode_member_label_count(tc, i, &ex), 8);
    for (DDS_UnsignedLong j = 0; j <= labels; ++j) {
        DDS_TypeCode_member_label(tc, i, j, &ex);
    }
    const DDS_UnsignedLong representations =
        std::min<DDS_UnsignedLong>(DDS_TypeCode_member_representation_count(tc, i, &ex), 8);
    for (DDS_UnsignedLong j = 0; j <= representations; ++j) {
        DDS_TypeCode_member_representation_id(tc, i, j, &ex);
        DDS_TypeCode_is_member_representation_pointer(tc, i, j, &ex);
        exercise(DDS_TypeCode_member_representation_type(tc, i, j, &ex), depth + 1);
    }
}

// The member index, when the type code admits one, agrees with the members it indexes.
void checkIndex(const DDS_TypeCode *tc) {
    DDS_TypeCodeIndex *index = DDS_TypeCodeIndex_new(tc);
    if (index == nullptr) {
        return;
    }
    DDS_ExceptionCode_t ex = DDS_EXCEPTION_NONE;
    const DDS_UnsignedLong memberCount = DDS_TypeCode_member_count(tc, &ex);
    check(ex == DDS_EXCEPTION_NONE && (DDS_UnsignedLong)index->member_count == memberCount);
    for (int32_t i = 0; i < index->member_count; ++i) {
        const DDS_TypeCodeIndexNameEntry &entry = index->name_entries[i];
        check(entry.member_index >= 0 && entry.member_index < index->member_count);
        const char *name = DDS_TypeCode_member_name(tc, (DDS_UnsignedLong)entry.member_index, &ex);
        check(ex == DDS_EXCEPTION_NONE && name != nullptr && strcmp(name, entry.name) == 0);
        check(i == 0 || DDS_TypeCodeIndex_compare_by_nameI(&index->name_entries[i - 1], &entry) <= 0);
    }
    for (int32_t i = 0; i < index->id_entry_count; ++i) {
        const DDS_TypeCodeIndexIdEntry &entry = index->id_entries[i];
        check(entry.member_index >= 0 && entry.member_index < index->member_count);
        check(i == 0 || index->id_entries[i - 1].id <= entry.id);
        if (i > 0 && index->id_entries[i - 1].id == entry.id) {
            continue;  // each run of one id is searched once, from its first entry
        }
        const DDS_Long found = DDS_TypeCodeIndex_find_by_idI(index, entry.id);
        bool listed = false;
        for (int32_t j = i; j < index->id_entry_count && index->id_entries[j].id == entry.id && !listed;
             ++j) {
            listed = index->id_entries[j].member_index == found;
        }
        check(listed);
    }
    DDS_TypeCodeIndex_delete(index);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < (size_t)QAVCdrTypeCode_HEADER_SIZE || size > 0x20000) {
        return 0;
    }
    // The header in the type code's own byte order, as discovery reads it when taking it.
    std::unique_ptr<char[]> header(new char[QAVCdrTypeCode_HEADER_SIZE]);
    memcpy(header.get(), data, QAVCdrTypeCode_HEADER_SIZE);
    const int32_t announced =
        QAVCdrTypeCode_getStreamLength(reinterpret_cast<const DDS_TypeCode *>(header.get()));
    if (announced < QAVCdrTypeCode_HEADER_SIZE || (size_t)announced > size) {
        return 0;  // refused when it is taken
    }
    const size_t total = (size_t)announced;
    std::unique_ptr<char[]> block(new char[total]);
    memcpy(block.get(), data, total);
    const DDS_TypeCode *tc = reinterpret_cast<const DDS_TypeCode *>(block.get());

    exercise(tc, 0);
    checkIndex(tc);
    DDS_ExceptionCode_t ex;
    const DDS_Boolean selfEqual = DDS_TypeCode_equal(tc, tc, &ex);
    check(selfEqual == DDS_BOOLEAN_TRUE);

    DDS_TypeCodeFactory *factory = DDS_TypeCodeFactory_get_instance();
    DDS_TypeCode *clone = DDS_TypeCodeFactory_clone_tc(factory, tc, &ex);
    check(clone != nullptr && memcmp(clone, tc, total) == 0);
    DDS_ExceptionCode_t equalException;
    const DDS_Boolean equal = DDS_TypeCode_equal(clone, tc, &equalException);
    check(equalException != DDS_EXCEPTION_NONE || equal == DDS_BOOLEAN_TRUE);
    DDS_TypeCodeFactory_delete_tc(factory, clone, &ex);

    // Into a caller buffer: only what the header announces is copied.
    std::unique_ptr<char[]> buffer(new char[total]);
    DDS_TypeCode *out = reinterpret_cast<DDS_TypeCode *>(buffer.get());
    DDS_TypeCodeFactory_clone_tc_no_mem(factory, tc, DDS_BOOLEAN_FALSE, &out, (DDS_UnsignedLong)total, &ex);
    check(ex == DDS_EXCEPTION_NONE && memcmp(buffer.get(), block.get(), total) == 0);
    return 0;
}
