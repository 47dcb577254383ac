#pragma once
// What the type code accessors, the member additions and the type code factory share inside the
// C API's sources.

#include "dds_c/dds_typecode.h"
#include "dds_c/types/dds_log.h"

// Type code messages beyond the shared ones (codes 0x020FC1NN).
extern const QAVLogMessageTemplate DDS_LOG_TYPECODE_INVALID_s;              // "invalid %s\n"
extern const QAVLogMessageTemplate DDS_LOG_TYPECODE_SERIALIZATION_ERROR_s;  // "serialization error: %s\n"
extern const QAVLogMessageTemplate DDS_LOG_TYPECODE_CLONE_FAILURE_p;        // "!clone typecode (%p)\n"

#define DDSTypeCode_logError(method, ...) \
    DDSLog_logIf(DDS_SUBMODULE_MASK_TYPECODE, QAVLog_LEVEL_ERROR, method, __VA_ARGS__)
#define DDSTypeCode_logWarning(method, ...) \
    DDSLog_logIf(DDS_SUBMODULE_MASK_TYPECODE, QAVLog_LEVEL_WARNING, method, __VA_ARGS__)

// The exception out-parameter is optional.
inline void DDSTypeCode_setException(DDS_ExceptionCode_t *ex, DDS_ExceptionCode_t code) {
    if (ex != nullptr) {
        *ex = code;
    }
}

// A nested type code as a record keeps it: the predefined ones by reference, any other one (NULL
// included) as a clone of its own. NULL with *ex set when the clone fails.
DDS_TypeCode *DDSTypeCode_shareOrClone(const DDS_TypeCode *tc, DDS_ExceptionCode_t *ex);
// Frees a nested type code that DDSTypeCode_shareOrClone gave (predefined ones stay).
void DDSTypeCode_releaseNested(DDS_TypeCode *tc, DDS_ExceptionCode_t *ex);
