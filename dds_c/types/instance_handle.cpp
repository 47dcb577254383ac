// Instance handles: the nil handle, equality and the handle sequence.

#include <cstring>

#include "dds_c/dds_status.h"
#include "dds_c/types/sequence_impl.h"

DDS_SEQUENCE_DEFINE(DDS_InstanceHandleSeq, DDS_InstanceHandle_t, DDSPlainElement<DDS_InstanceHandle_t>);

const DDS_InstanceHandle_t DDS_HANDLE_NIL = {{0}, 16, 0};

DDS_Boolean DDS_InstanceHandle_equals(const DDS_InstanceHandle_t *a, const DDS_InstanceHandle_t *b) {
    if (a == nullptr || b == nullptr) {
        return a == b ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    }
    if (a->is_valid != b->is_valid || a->length != b->length) {
        return DDS_BOOLEAN_FALSE;
    }
    // Only the significant octets count; a length beyond the value's sixteen octets compares all
    // sixteen rather than read past them.
    const size_t significant = a->length < sizeof(a->value) ? a->length : sizeof(a->value);
    return std::memcmp(a->value, b->value, significant) == 0 ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}
