/*
 * Orders table keys, whole records and job dispatcher keys. The comparators of structured keys go
 * member by member and stop at the first difference, leaving the weak references for last; the
 * numbered ones give the whole record to memcmp. The last two functions accept null pointers,
 * whereas the others read through their arguments at once and need valid ones.
 */
#include "commend/common/key.h"

#include <cstring>

#include "commend/anonymous/anon_reader_service.h"
#include "commend/anonymous/anon_writer_service.h"

namespace {

int32_t COMMENDKey_compareBytes(const void *left, const void *right, size_t size) {
    const int result = memcmp(left, right, size);
    // memcmp promises only the sign of its result, so it is reduced to the -1, 0 or 1 that callers
    // expect.
    return result < 0 ? -1 : (result > 0 ? 1 : 0);
}

int32_t COMMENDKey_compareUnsigned(uint32_t left, uint32_t right) {
    // Compared rather than subtracted, since an unsigned difference wraps: 0 against 0xFFFFFFFF
    // would give 1, while this gives -1.
    return left < right ? -1 : (left > right ? 1 : 0);
}

}  // namespace

int32_t COMMENDKey_compareUIntIntWeakReference(const void *leftIn, const void *rightIn) {
    const COMMENDKeyUIntIntWeakReference *left = static_cast<const COMMENDKeyUIntIntWeakReference *>(leftIn);
    const COMMENDKeyUIntIntWeakReference *right =
        static_cast<const COMMENDKeyUIntIntWeakReference *>(rightIn);
    int32_t result = COMMENDKey_compareUnsigned(left->first, right->first);
    // The second member is signed, so it cannot go through the unsigned helper, which would place
    // -1 after 0.
    if (result == 0 && left->second != right->second) {
        result = left->second < right->second ? -1 : 1;
    }
    return result != 0 ? result : REDAWeakReference_compare(&left->reference, &right->reference);
}

int32_t COMMENDKey_compareUIntWeakReference(const void *leftIn, const void *rightIn) {
    const COMMENDKeyUIntWeakReference *left = static_cast<const COMMENDKeyUIntWeakReference *>(leftIn);
    const COMMENDKeyUIntWeakReference *right = static_cast<const COMMENDKeyUIntWeakReference *>(rightIn);
    const int32_t result = COMMENDKey_compareUnsigned(left->first, right->first);
    return result != 0 ? result : REDAWeakReference_compare(&left->reference, &right->reference);
}

int32_t COMMENDKey_compareUIntTwoWeakReferences(const void *leftIn, const void *rightIn) {
    const COMMENDKeyUIntTwoWeakReferences *left =
        static_cast<const COMMENDKeyUIntTwoWeakReferences *>(leftIn);
    const COMMENDKeyUIntTwoWeakReferences *right =
        static_cast<const COMMENDKeyUIntTwoWeakReferences *>(rightIn);
    int32_t result = COMMENDKey_compareUnsigned(left->first, right->first);
    if (result == 0) {
        result = REDAWeakReference_compare(&left->reference1, &right->reference1);
    }
    return result != 0 ? result : REDAWeakReference_compare(&left->reference2, &right->reference2);
}

int32_t COMMENDKey_compare24(const void *left, const void *right) {
    // The size comes from the record type, so the comparison follows any change to its layout.
    return COMMENDKey_compareBytes(left, right, sizeof(COMMENDAnonWriterRemoteReaderRW));
}

int32_t COMMENDKey_compare44(const void *left, const void *right) {
    return COMMENDKey_compareBytes(left, right, sizeof(COMMENDAnonWriterGroupRW));
}

int32_t COMMENDKey_compare96(const void *left, const void *right) {
    return COMMENDKey_compareBytes(left, right, sizeof(COMMENDAnonWriterRW));
}

int32_t COMMENDKey_compare144(const void *left, const void *right) {
    return COMMENDKey_compareBytes(left, right, sizeof(COMMENDAnonReaderRO));
}

int32_t COMMENDKey_compare272(const void *left, const void *right) {
    return COMMENDKey_compareBytes(left, right, sizeof(COMMENDAnonWriterRO));
}

int32_t COMMENDSequenceNumber_compareDescending(const void *leftIn, const void *rightIn) {
    if (leftIn == NULL || rightIn == NULL) {
        return leftIn == rightIn ? 0 : (leftIn == NULL ? -1 : 1);
    }
    // Negated to turn the order round: 5 against 3 gives -1, so 5 comes first. The null cases
    // above are not negated.
    return -REDASequenceNumber_compare(static_cast<const REDASequenceNumber *>(leftIn),
                                       static_cast<const REDASequenceNumber *>(rightIn));
}

int32_t COMMENDUtil_compareFourBytesOrNull(const void *left, const void *right) {
    if (left == NULL || right == NULL) {
        return left == right ? 0 : (left == NULL ? -1 : 1);
    }
    // This is not numeric order on a little-endian machine: 256 is stored as 00 01 00 00 and sorts
    // below 1, stored as 01 00 00 00.
    return COMMENDKey_compareBytes(left, right, 4);
}
