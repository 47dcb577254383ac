// Samples of the built-in data types: their buffers, copies and loan sequences.
//
// A sample's buffers are allocated once with its endpoint's allocation sizes and then reused:
// a string buffer of n octets holds n - 1 characters and the NUL; an octet buffer of n octets
// holds n octets. A size below 1 gives no buffer.

#include <cstring>

#include "dds_c/dds_builtin_types.h"
#include "dds_c/dds_string.h"
#include "dds_c/types/builtin_type_plugin.h"
#include "dds_c/types/dds_log.h"
#include "dds_c/types/sequence_impl.h"
#include "platform/osapi/heap.h"

// Gives the built-in data types their sample life cycle: creation allocates a record,
// initialization gives it buffers sized from an endpoint's record, the copy functions fill those
// buffers, and destruction releases buffers and record. Allocation goes through small local
// helpers that log a refusal and hand back null, so each caller only undoes what it had already
// obtained. The copy functions never allocate: they write into buffers the destination already has
// and refuse when a needed one is missing. The same source also defines the log templates and type
// names declared in the header, and the sequence operations that lend samples without owning them.
const QAVLogMessageTemplate DDS_BUILTIN_TYPE_LOG_TEXT_s = {0x020FD100, "%s\n"};
// These constants are visible to other sources only because the included header declares them
// extern; a namespace-scope const in C++ would otherwise have internal linkage. Each template
// takes one argument, so a call must pass a string for the _s forms and an int for the _d form.
const QAVLogMessageTemplate DDS_BUILTIN_TYPE_LOG_CREATE_FAILURE_s = {0x020FD101,
                                                                     "ERROR: Failed to create %s\n"};
const QAVLogMessageTemplate DDS_BUILTIN_TYPE_LOG_INITIALIZE_FAILURE_s = {0x020FD102,
                                                                         "ERROR: Failed to initialize %s\n"};
const QAVLogMessageTemplate DDS_BUILTIN_TYPE_LOG_SERIALIZATION_ERROR_s = {0x020FD103,
                                                                          "serialization error: %s\n"};
const QAVLogMessageTemplate DDS_BUILTIN_TYPE_LOG_DESERIALIZATION_ERROR_s = {0x020FD104,
                                                                            "deserialization error: %s\n"};
const QAVLogMessageTemplate DDS_BUILTIN_TYPE_LOG_INVALID_ENCAPSULATION_d = {0x020FD105,
                                                                            "invalid encapsulation id %d\n"};

namespace {

// Supplies the submodule and the error level, so a call gives only the method name, the template
// and the template's argument.
#define DDSBuiltinType_logError(methodName, ...) \
    DDSLog_logIf(DDS_SUBMODULE_MASK_BUILTIN_TYPE, QAVLog_LEVEL_ERROR, methodName, __VA_ARGS__)

// A string buffer of size octets (size - 1 characters), NULL when size is below 1.
bool DDSBuiltinType_allocateString(char **string, DDS_Long size, const char *methodName, const char *what) {
    *string = nullptr;
    // A size below 1 is a success with a null string, so callers must read the return value, not
    // the pointer, to detect failure. The test also keeps size - 1 from going negative before the
    // cast to size_t. Size 1 asks for 0 characters, leaving room for the NUL alone; size 256 asks
    // for 255.
    if (size < 1) {
        return true;
    }
    *string = DDS_String_alloc((size_t)size - 1);
    if (*string == nullptr) {
        DDSBuiltinType_logError(methodName, &DDS_LOG_OUT_OF_RESOURCES_s, what);
        return false;
    }
    return true;
}

// Works like the string helper but reserves no octet for a terminator: size 256 gives 256 usable
// octets. The pointer is cleared first, so it is null both for a size below 1, which returns true,
// and for an early failure.
bool DDSBuiltinType_allocateOctets(DDS_Octet **octets, DDS_Long size, const char *methodName) {
    *octets = nullptr;
    if (size < 1) {
        return true;
    }
    if (QAVOsapiHeap_allocateArray(octets, size, DDS_Octet) == nullptr) {
        DDSBuiltinType_logError(methodName, &DDS_LOG_OUT_OF_RESOURCES_s, "value");
        return false;
    }
    return true;
}

// Copies the octets first and stores the length last, so a refused copy leaves the destination's
// length and contents as they were. It checks pointers and sign only; the destination's capacity
// is not a parameter.
bool DDSBuiltinType_copyOctets(DDS_Long *dstLength, DDS_Octet *dstValue, DDS_Long srcLength,
                               const DDS_Octet *srcValue) {
    // A length of 0 is accepted even when both pointers are null, which is how a sample without a
    // value buffer can still be copied. A length of -1, or a length of 5 with either pointer null,
    // is refused.
    if (srcLength != 0 && (srcLength < 0 || dstValue == nullptr || srcValue == nullptr)) {
        return false;
    }
    // Skipping the call for 0 matters because memcpy must not be given null pointers, even for
    // zero octets.
    if (srcLength > 0) {
        memcpy(dstValue, srcValue, (size_t)srcLength);
    }
    *dstLength = srcLength;
    return true;
}

// Allocates only the fixed-size record; its buffer pointers are set afterwards by the caller's
// initialization step. Failure is logged here, so callers just test for null and don't log again.
template <class Sample>
Sample *DDSBuiltinType_allocateRecord(const char *methodName) {
    Sample *sample = nullptr;
    if (QAVOsapiHeap_allocateStructure(&sample, Sample) == nullptr) {
        DDSBuiltinType_logError(methodName, &DDS_LOG_OUT_OF_RESOURCES_s, "sample");
    }
    return sample;
}

}  // namespace

// ---- type names ----

const char *const DDS_STRING_TYPE_NAME = "DDS::String";
const char *const DDS_OCTETS_TYPE_NAME = "DDS::Octets";
const char *const DDS_KEYEDSTRING_TYPE_NAME = "DDS::KeyedString";
const char *const DDS_KEYEDOCTETS_TYPE_NAME = "DDS::KeyedOctets";

// The four getters expose the names to C callers. The returned pointer refers to a string literal,
// so it stays valid for the whole process and must not be freed.
extern "C" const char *DDS_StringTypeSupport_get_type_name(void) {
    return DDS_STRING_TYPE_NAME;
}
extern "C" const char *DDS_OctetsTypeSupport_get_type_name(void) {
    return DDS_OCTETS_TYPE_NAME;
}
extern "C" const char *DDS_KeyedStringTypeSupport_get_type_name(void) {
    return DDS_KEYEDSTRING_TYPE_NAME;
}
extern "C" const char *DDS_KeyedOctetsTypeSupport_get_type_name(void) {
    return DDS_KEYEDOCTETS_TYPE_NAME;
}

// ---- initialization ----

DDS_Boolean DDS_Octets_initialize_exI(DDS_Octets *sample, DDS_Boolean, const DDS_BuiltinTypeSizes *sizes) {
    // Set before the allocation so that the length is 0 on both outcomes. With an allocation size
    // of 0 the call succeeds with a null value and length 0.
    sample->length = 0;
    return DDSBuiltinType_allocateOctets(&sample->value, sizes->allocSize, "DDS_Octets_initialize_exI")
               ? DDS_BOOLEAN_TRUE
               : DDS_BOOLEAN_FALSE;
}

DDS_Boolean DDS_KeyedString_initialize_exI(DDS_KeyedString *sample, DDS_Boolean,
                                           const DDS_BuiltinTypeSizes *sizes) {
    static const char *const METHOD_NAME = "DDS_KeyedString_initialize_exI";
    // Cleared before the key is allocated, because a key failure returns at once and would
    // otherwise leave this pointer unset. The allocation helper clears the key pointer itself.
    sample->value = nullptr;
    if (!DDSBuiltinType_allocateString(&sample->key, sizes->allocKeySize, METHOD_NAME, "key")) {
        return DDS_BOOLEAN_FALSE;
    }
    if (!DDSBuiltinType_allocateString(&sample->value, sizes->allocSize, METHOD_NAME, "value")) {
        // The key was obtained before the value failed, so it is released here and nulled. Callers
        // that then free the record rely on this, since they release no buffers themselves.
        DDS_String_free(sample->key);
        sample->key = nullptr;
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean DDS_KeyedOctets_initialize_exI(DDS_KeyedOctets *sample, DDS_Boolean,
                                           const DDS_BuiltinTypeSizes *sizes) {
    static const char *const METHOD_NAME = "DDS_KeyedOctets_initialize_exI";
    // Length and value get their empty state before the first allocation that can fail, so an
    // early return leaves no field of the sample unset.
    sample->length = 0;
    sample->value = nullptr;
    if (!DDSBuiltinType_allocateString(&sample->key, sizes->allocKeySize, METHOD_NAME, "key")) {
        return DDS_BOOLEAN_FALSE;
    }
    if (!DDSBuiltinType_allocateOctets(&sample->value, sizes->allocSize, METHOD_NAME)) {
        // Undoes the key allocation, keeping the rule that a failed initialization owns nothing.
        DDS_String_free(sample->key);
        sample->key = nullptr;
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

// ---- creation and destruction ----

DDS_String *DDS_StringPluginSupport_create_data_exI(DDS_Boolean, const DDS_BuiltinTypeSizes *sizes) {
    static const char *const METHOD_NAME = "DDS_StringPluginSupport_create_data_exI";
    // DDS_String is itself a character pointer, so the record is a heap cell holding one pointer,
    // and the sample is the address of that cell. Two allocations result: the cell and the
    // characters.
    DDS_String *sample = DDSBuiltinType_allocateRecord<DDS_String>(METHOD_NAME);
    if (sample == nullptr) {
        return nullptr;
    }
    if (!DDSBuiltinType_allocateString(sample, sizes->allocSize, METHOD_NAME, "value")) {
        // Only the cell needs freeing, because the string helper leaves no buffer behind when it
        // fails.
        QAVOsapiHeap_freeStructure(sample);
        return nullptr;
    }
    return sample;
}

DDS_Octets *DDS_OctetsPluginSupport_create_data_exI(DDS_Boolean allocatePointers,
                                                    const DDS_BuiltinTypeSizes *sizes) {
    DDS_Octets *sample = DDSBuiltinType_allocateRecord<DDS_Octets>("DDS_OctetsPluginSupport_create_data_exI");
    // A refused record skips initialization and falls through to return null. If initialization
    // fails, it has already released its own buffers, so freeing the record completes the cleanup.
    if (sample != nullptr && !DDS_Octets_initialize_exI(sample, allocatePointers, sizes)) {
        QAVOsapiHeap_freeStructure(sample);
        return nullptr;
    }
    return sample;
}

DDS_KeyedString *DDS_KeyedStringPluginSupport_create_data_exI(DDS_Boolean allocatePointers,
                                                              const DDS_BuiltinTypeSizes *sizes) {
    DDS_KeyedString *sample =
        DDSBuiltinType_allocateRecord<DDS_KeyedString>("DDS_KeyedStringPluginSupport_create_data_exI");
    // Initialization releases the key itself when the value cannot be allocated, so freeing the
    // record alone is enough.
    if (sample != nullptr && !DDS_KeyedString_initialize_exI(sample, allocatePointers, sizes)) {
        QAVOsapiHeap_freeStructure(sample);
        return nullptr;
    }
    return sample;
}

DDS_KeyedOctets *DDS_KeyedOctetsPluginSupport_create_data_exI(DDS_Boolean allocatePointers,
                                                              const DDS_BuiltinTypeSizes *sizes) {
    DDS_KeyedOctets *sample =
        DDSBuiltinType_allocateRecord<DDS_KeyedOctets>("DDS_KeyedOctetsPluginSupport_create_data_exI");
    // Depends on the same contract: after a failed initialization neither key nor value is still
    // allocated.
    if (sample != nullptr && !DDS_KeyedOctets_initialize_exI(sample, allocatePointers, sizes)) {
        QAVOsapiHeap_freeStructure(sample);
        return nullptr;
    }
    return sample;
}

// Building a key holder as a full sample means it also carries a value buffer when the allocation
// size is at least 1. It is therefore released with the ordinary destroy function, which frees
// both.
DDS_KeyedString *DDS_KeyedStringPluginSupport_create_key_exI(DDS_Boolean allocatePointers,
                                                             const DDS_BuiltinTypeSizes *sizes) {
    return DDS_KeyedStringPluginSupport_create_data_exI(allocatePointers, sizes);
}

DDS_KeyedOctets *DDS_KeyedOctetsPluginSupport_create_key_exI(DDS_Boolean allocatePointers,
                                                             const DDS_BuiltinTypeSizes *sizes) {
    return DDS_KeyedOctetsPluginSupport_create_data_exI(allocatePointers, sizes);
}

// The characters go before the cell, since the cell holds the only pointer used to reach them.
void DDS_StringPluginSupport_destroy_data(DDS_String *sample) {
    if (sample != nullptr) {
        DDS_String_free(*sample);
        QAVOsapiHeap_freeStructure(sample);
    }
}

// Buffers are released before the record, because their pointers are read from it. The value was
// allocated as an octet array, so it goes through the octet free and not the string free.
void DDS_OctetsPluginSupport_destroy_data(DDS_Octets *sample) {
    if (sample != nullptr) {
        DDS_OctetBuffer_free(sample->value);
        QAVOsapiHeap_freeStructure(sample);
    }
}

void DDS_KeyedStringPluginSupport_destroy_data(DDS_KeyedString *sample) {
    if (sample != nullptr) {
        DDS_String_free(sample->key);
        DDS_String_free(sample->value);
        QAVOsapiHeap_freeStructure(sample);
    }
}

// Key and value come from different allocators, so each needs its matching free: string for the
// key, octet array for the value.
void DDS_KeyedOctetsPluginSupport_destroy_data(DDS_KeyedOctets *sample) {
    if (sample != nullptr) {
        DDS_String_free(sample->key);
        DDS_OctetBuffer_free(sample->value);
        QAVOsapiHeap_freeStructure(sample);
    }
}

// Counterpart of the array allocation in the octet helper; the two must keep using the same heap
// family.
extern "C" void DDS_OctetBuffer_free(DDS_Octet *buffer) {
    QAVOsapiHeap_freeArray(buffer);
}

// ---- copies ----

extern "C" DDS_Boolean DDS_String_copy(DDS_String *destination, const DDS_String *source) {
    // Both the sample pointers and the strings they hold must be non-null. A sample created with
    // an allocation size of 0 holds a null string, so copying to or from it is logged and refused.
    if (destination == nullptr || source == nullptr || *destination == nullptr || *source == nullptr) {
        DDSBuiltinType_logError("DDS_String_copy", &DDS_LOG_COPY_FAILURE_s, "sample");
        return DDS_BOOLEAN_FALSE;
    }
    strcpy(*destination, *source);
    return DDS_BOOLEAN_TRUE;
}

extern "C" DDS_Boolean DDS_Octets_copy(DDS_Octets *destination, const DDS_Octets *source) {
    // The null tests come first so that short-circuiting protects the member accesses in the
    // helper call. A source of length 0 is accepted without a value buffer on either side, unlike
    // the string copies.
    if (destination == nullptr || source == nullptr ||
        !DDSBuiltinType_copyOctets(&destination->length, destination->value, source->length, source->value)) {
        DDSBuiltinType_logError("DDS_Octets_copy", &DDS_LOG_COPY_FAILURE_s, "sample");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

extern "C" DDS_Boolean DDS_KeyedString_copy(DDS_KeyedString *destination, const DDS_KeyedString *source) {
    // All four buffers are checked before the first write, so a refusal never leaves a new key
    // beside an old value. An empty value must still be a real string; null is refused.
    if (destination == nullptr || source == nullptr || destination->key == nullptr ||
        source->key == nullptr || destination->value == nullptr || source->value == nullptr) {
        DDSBuiltinType_logError("DDS_KeyedString_copy", &DDS_LOG_COPY_FAILURE_s, "sample");
        return DDS_BOOLEAN_FALSE;
    }
    strcpy(destination->key, source->key);
    strcpy(destination->value, source->value);
    return DDS_BOOLEAN_TRUE;
}

extern "C" DDS_Boolean DDS_KeyedOctets_copy(DDS_KeyedOctets *destination, const DDS_KeyedOctets *source) {
    // Repeats the octet helper's own condition up front, because the key is written before the
    // helper runs. Without it, a negative length or missing value buffer would be noticed only
    // after the key had changed.
    if (destination == nullptr || source == nullptr || destination->key == nullptr ||
        source->key == nullptr ||
        (source->length != 0 &&
         (source->length < 0 || destination->value == nullptr || source->value == nullptr))) {
        DDSBuiltinType_logError("DDS_KeyedOctets_copy", &DDS_LOG_COPY_FAILURE_s, "sample");
        return DDS_BOOLEAN_FALSE;
    }
    strcpy(destination->key, source->key);
    // The result can be ignored: the check above has already ruled out each case in which the
    // helper returns false.
    DDSBuiltinType_copyOctets(&destination->length, destination->value, source->length, source->value);
    return DDS_BOOLEAN_TRUE;
}

// ---- loan sequences ----

// The samples are only ever lent to these sequences, never owned by them: their elements are
// plain for the generic operations.
#define DDS_BUILTIN_TYPE_SEQUENCE_DEFINE(Seq, T)                                                            \
    static const DDSSequenceFamily Seq##_g_family = {sizeof(T),                                             \
                                                     true,                                                  \
                                                     &DDSSequenceElement_initialize<T, DDSPlainElement<T>>, \
                                                     &DDSSequenceElement_copy<T, DDSPlainElement<T>>,       \
                                                     &DDSSequenceElement_finalize<T, DDSPlainElement<T>>,   \
                                                     DDS_SEQUENCE_NAMES_(Seq)};                             \
    extern "C" DDS_Boolean Seq##_set_length(Seq *self, DDS_Long new_length) {                               \
        return DDSSequence_setLength(&Seq##_g_family, DDS_SEQUENCE_BASE_(self), new_length);                \
    }                                                                                                       \
    extern "C" DDS_Boolean Seq##_loan_discontiguous(Seq *self, T **buffer, DDS_Long new_length,             \
                                                    DDS_Long new_max) {                                     \
        return DDSSequence_loanDiscontiguous(&Seq##_g_family, DDS_SEQUENCE_BASE_(self),                     \
                                             reinterpret_cast<void **>(buffer), new_length, new_max);       \
    }                                                                                                       \
    extern "C" DDS_Boolean Seq##_unloan(Seq *self) {                                                        \
        return DDSSequence_unloan(&Seq##_g_family, DDS_SEQUENCE_BASE_(self));                               \
    }

// Each use creates one static family descriptor and three C functions that forward to the shared
// sequence code with it. The descriptor carries the element size and operations, so the type given
// here must be the sequence's real element type. Loans are arrays of pointers to samples, which is
// why the buffer parameter is T **.
DDS_BUILTIN_TYPE_SEQUENCE_DEFINE(DDS_OctetsSeq, DDS_Octets)
DDS_BUILTIN_TYPE_SEQUENCE_DEFINE(DDS_KeyedStringSeq, DDS_KeyedString)
DDS_BUILTIN_TYPE_SEQUENCE_DEFINE(DDS_KeyedOctetsSeq, DDS_KeyedOctets)
