// The predefined primitive type codes. They are writable records only because the
// C API hands out non-const pointers to them; nothing writes them.

#include "wire/cdr/dds_typecode.h"

namespace {

// Being constexpr, it lets the records below be constant-initialized, so they are already filled
// in when dynamic initializers in other source files run.
constexpr DDS_TypeCode QAVCdrTypeCode_primitive(DDS_TCKind kind) {
    // The values are positional and follow the field order of DDS_TypeCode, so a field added or
    // moved there must be matched here. The -1 lands in default_index. No flag bits are set in
    // kind, which agrees with the null index at the end.
    return DDS_TypeCode{(uint32_t)kind, 0, -1, nullptr, nullptr, 0, 0, nullptr, 0, nullptr, 0, nullptr};
}

}  // namespace

DDS_TypeCode DDS_PrimitiveTc_null = QAVCdrTypeCode_primitive(DDS_TK_NULL);
DDS_TypeCode DDS_PrimitiveTc_short = QAVCdrTypeCode_primitive(DDS_TK_SHORT);
DDS_TypeCode DDS_PrimitiveTc_long = QAVCdrTypeCode_primitive(DDS_TK_LONG);
DDS_TypeCode DDS_PrimitiveTc_ushort = QAVCdrTypeCode_primitive(DDS_TK_USHORT);
DDS_TypeCode DDS_PrimitiveTc_ulong = QAVCdrTypeCode_primitive(DDS_TK_ULONG);
DDS_TypeCode DDS_PrimitiveTc_float = QAVCdrTypeCode_primitive(DDS_TK_FLOAT);
DDS_TypeCode DDS_PrimitiveTc_double = QAVCdrTypeCode_primitive(DDS_TK_DOUBLE);
DDS_TypeCode DDS_PrimitiveTc_boolean = QAVCdrTypeCode_primitive(DDS_TK_BOOLEAN);
DDS_TypeCode DDS_PrimitiveTc_char = QAVCdrTypeCode_primitive(DDS_TK_CHAR);
DDS_TypeCode DDS_PrimitiveTc_octet = QAVCdrTypeCode_primitive(DDS_TK_OCTET);
// The kind numbers jump from 9 to 17 here: 10 to 16 and 21 to 23 have no shared record.
DDS_TypeCode DDS_PrimitiveTc_longlong = QAVCdrTypeCode_primitive(DDS_TK_LONGLONG);
DDS_TypeCode DDS_PrimitiveTc_ulonglong = QAVCdrTypeCode_primitive(DDS_TK_ULONGLONG);
DDS_TypeCode DDS_PrimitiveTc_longdouble = QAVCdrTypeCode_primitive(DDS_TK_LONGDOUBLE);
DDS_TypeCode DDS_PrimitiveTc_wchar = QAVCdrTypeCode_primitive(DDS_TK_WCHAR);
