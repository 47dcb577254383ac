// The value classes that are not plain instantiations of the templates in dds_qos.h.

#include "dds_cpp/dds_qos.h"

namespace DDS {

bool StringSeq::set_maximum(DDS_Long maximum) {
    return DDS_StringSeq_set_maximum(this, maximum) != 0;
}

bool StringSeq::set_length(DDS_Long length) {
    return DDS_StringSeq_set_length(this, length) != 0;
}

bool StringSeq::ensure_length(DDS_Long length, DDS_Long maximum) {
    return DDS_StringSeq_ensure_length(this, length, maximum) != 0;
}

// Stores the pointer itself and copies no characters. The pointer held before is overwritten
// without being freed, so a caller that needs it must take it first. Null is returned, and nothing
// stored, when the C sequence gives no element for i.
char **StringSeq::set_element(DDS_Long i, char *string) {
    char **element = DDS_StringSeq_get_reference(this, i);
    if (element != nullptr) {
        *element = string;
    }
    return element;
}

ProfileQosPolicy::ProfileQosPolicy() : DDS_ProfileQosPolicy(DDS_ProfileQosPolicy_INITIALIZER) {}

// Delegating to the default constructor comes first so that the copy writes into an initialized
// record and not into raw memory.
ProfileQosPolicy::ProfileQosPolicy(const DDS_ProfileQosPolicy &other) : ProfileQosPolicy() {
    DDS_ProfileQosPolicy_copy(this, &other);
}

ProfileQosPolicy::ProfileQosPolicy(const ProfileQosPolicy &other) : ProfileQosPolicy() {
    DDS_ProfileQosPolicy_copy(this, &other);
}

ProfileQosPolicy &ProfileQosPolicy::operator=(const DDS_ProfileQosPolicy &other) {
    if (&other != static_cast<DDS_ProfileQosPolicy *>(this)) {
        DDS_ProfileQosPolicy_copy(this, &other);
    }
    return *this;
}

ProfileQosPolicy &ProfileQosPolicy::operator=(const ProfileQosPolicy &other) {
    // The cast selects the overload taking the C structure, which holds the self-assignment test;
    // without it this operator would call itself endlessly.
    return *this = static_cast<const DDS_ProfileQosPolicy &>(other);
}

ProfileQosPolicy::~ProfileQosPolicy() {
    DDS_ProfileQosPolicy_finalize(this);
}

}  // namespace DDS
