#pragma once
// Equality of the owned members the data writer and data reader QoS records both hold (user
// data and property list), element by element and without logging: a comparison of two records
// is not an attempt to change one.

#include <cstring>

#include "dds_c/dds_property.h"
#include "dds_c/dds_sequence.h"

// Two NULLs are equal; NULL and text are not.
inline bool DDSEntityQos_sameString(const char *a, const char *b) {
    return a == b || (a != nullptr && b != nullptr && strcmp(a, b) == 0);
}

// The sequence operations take mutable records though they only read here.
inline bool DDSEntityQos_sameOctets(const DDS_OctetSeq &a, const DDS_OctetSeq &b) {
    DDS_OctetSeq *x = const_cast<DDS_OctetSeq *>(&a);
    DDS_OctetSeq *y = const_cast<DDS_OctetSeq *>(&b);
    const DDS_Long length = DDS_OctetSeq_get_length(x);
    if (length != DDS_OctetSeq_get_length(y)) {
        return false;
    }
    for (DDS_Long i = 0; i < length; ++i) {
        if (DDS_OctetSeq_get(x, i) != DDS_OctetSeq_get(y, i)) {
            return false;
        }
    }
    return true;
}

// Same length and, index by index, the same name, value and propagation flag.
inline bool DDSEntityQos_sameProperties(const DDS_PropertySeq &a, const DDS_PropertySeq &b) {
    DDS_PropertySeq *x = const_cast<DDS_PropertySeq *>(&a);
    DDS_PropertySeq *y = const_cast<DDS_PropertySeq *>(&b);
    const DDS_Long length = DDS_PropertySeq_get_length(x);
    if (length != DDS_PropertySeq_get_length(y)) {
        return false;
    }
    for (DDS_Long i = 0; i < length; ++i) {
        const DDS_Property_t *p = DDS_PropertySeq_get_reference(x, i);
        const DDS_Property_t *q = DDS_PropertySeq_get_reference(y, i);
        if (!DDSEntityQos_sameString(p->name, q->name) || !DDSEntityQos_sameString(p->value, q->value) ||
            p->propagate != q->propagate) {
            return false;
        }
    }
    return true;
}

// What the writer's and the reader's protocol policies both hold: the virtual GUID, the object
// id, the positive-acknowledgement switch and the vendor-specific flag.
template <typename Protocol>
bool DDSEntityQos_sameProtocolIdentity(const Protocol &a, const Protocol &b) {
    return memcmp(a.virtual_guid.value, b.virtual_guid.value, sizeof(a.virtual_guid.value)) == 0 &&
           a.rtps_object_id == b.rtps_object_id && a.disable_positive_acks == b.disable_positive_acks &&
           a.vendor_specific_entity == b.vendor_specific_entity;
}
