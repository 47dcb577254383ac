// PLACEHOLDERS, to be deleted when the member lookup (member_path.cpp) and the filter sample
// type (filter_sample.cpp) join this tree. Until then they let the library link: the
// environment template names the lookups, and the generator asks the filter sample type for
// an enum member's type code. Each is weak, so a real definition replaces it wherever both
// are linked, and each fails plainly: no member resolves, no type code is known.

#include "dds_c/sql/sql_filter.h"

__attribute__((weak)) DDS_SqlFilterOperand *DDS_SqlFilter_symbol_lookup(
    const char *, const char *, const struct DDS_SqlTypeSupport_DynamicType *) {
    DDSLog_sqlError("DDS_SqlFilter_symbol_lookup", &DDS_LOG_SQLFILTER_INTERNAL_ERROR_s,
                    "member lookup not built");
    return NULL;
}

__attribute__((weak)) DDS_SqlFilterOperand *DDS_SqlFilter_enum_lookup(const char *, const char *,
                                                                      const DDS_SqlFilterOperand *) {
    DDSLog_sqlError("DDS_SqlFilter_enum_lookup", &DDS_LOG_SQLFILTER_INTERNAL_ERROR_s,
                    "member lookup not built");
    return NULL;
}

// The lookups above make nothing, so there is nothing to free.
__attribute__((weak)) void DDS_SqlFilter_free(DDS_SqlFilterOperand *) {}

__attribute__((weak)) const DDS_TypeCode *DDS_SqlTypeSupport_DynamicType_get_type_code(
    const struct DDS_SqlTypeSupport_DynamicType *) {
    return NULL;
}
