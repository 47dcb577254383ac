// Properties, their sequence and its conversions to and from the presentation layer's list.
//
// The element copies reuse a destination string in place when it is long enough, so copying a
// list of properties over one of similar names allocates nothing; a shorter string is replaced
// only after its successor exists, so a failed allocation never loses what the slot held.
//
// The presentation list is built as a view (entries pointing at our strings) going down, and is
// read back from a block the presentation layer filled. On this 64-bit build an entry holds two
// pointers, so every size below is counted in sizeof(PRESProperty), the layout the presentation
// layer's own pools use (PRESSequenceProperty_getPoolBufferSize), never in 32-bit words.

#include <cstdint>
#include <cstring>

#include "dds_c/dds_string.h"
#include "dds_c/types/dds_log.h"
#include "dds_c/types/property_impl.h"
#include "dds_c/types/property_presentation.h"
#include "dds_c/types/sequence_impl.h"
#include "platform/osapi/heap.h"

namespace {

const QAVLogMessageTemplate DDS_LOG_PLAIN_s = {0x020F2102, "%s\n"};

struct DDSPropertyElement {
    static constexpr bool plain = false;
    static void initialize(DDS_Property_t *e) {
        e->name = nullptr;
        e->value = nullptr;
        e->propagate = DDS_BOOLEAN_FALSE;
    }
    static void copy(DDS_Property_t *dst, const DDS_Property_t *src) { DDS_Property_t_copy(dst, src); }
    static void finalize(DDS_Property_t *e) { DDS_Property_t_finalize(e); }
};

// Name then value, each with DDSProperty_storeString; on a failed value the name just stored is
// dropped, so a destination never pairs a new name with an old value.
DDS_Property_t *DDSProperty_copyNamed(DDS_Property_t *self, const char *name, const DDS_Property_t *src) {
    if (!DDSProperty_storeString(&self->name, name)) {
        return nullptr;
    }
    if (!DDSProperty_storeString(&self->value, src->value)) {
        DDS_String_free(self->name);
        self->name = nullptr;
        return nullptr;
    }
    self->propagate = src->propagate;
    return self;
}

}  // namespace

DDS_SEQUENCE_DEFINE(DDS_PropertySeq, DDS_Property_t, DDSPropertyElement);

bool DDSProperty_storeString(char **slot, const char *source) {
    if (source == nullptr) {
        DDS_String_free(*slot);
        *slot = nullptr;
        return true;
    }
    const size_t length = strlen(source);
    if (*slot != nullptr && strlen(*slot) >= length) {
        // memmove: a property copied onto itself passes the same string twice.
        memmove(*slot, source, length + 1);
        return true;
    }
    char *copy = DDS_String_dup(source);
    if (copy == nullptr) {
        return false;
    }
    DDS_String_free(*slot);
    *slot = copy;
    return true;
}

extern "C" DDS_Property_t *DDS_Property_t_copy(DDS_Property_t *self, const DDS_Property_t *src) {
    if (self == nullptr || src == nullptr) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_ERROR, "DDS_Property_t_copy",
                     &DDS_LOG_BAD_PARAMETER_s, self == nullptr ? "self" : "src");
        return nullptr;
    }
    return DDSProperty_copyNamed(self, src->name, src);
}

extern "C" DDS_Property_t *DDS_Property_t_copy_without_prefixI(DDS_Property_t *self,
                                                               const DDS_Property_t *src,
                                                               const char *prefix) {
    if (self == nullptr || src == nullptr || prefix == nullptr || src->name == nullptr) {
        return nullptr;
    }
    const size_t prefixLength = strlen(prefix);
    if (strncmp(src->name, prefix, prefixLength) != 0) {
        return nullptr;
    }
    return DDSProperty_copyNamed(self, src->name + prefixLength, src);
}

extern "C" void DDS_Property_t_finalize(DDS_Property_t *self) {
    if (self == nullptr) {
        return;
    }
    DDS_String_free(self->name);
    self->name = nullptr;
    DDS_String_free(self->value);
    self->value = nullptr;
}

DDS_ReturnCode_t DDS_PropertySeq_to_presentation_sequence(DDS_PropertySeq *self, PRESSequenceProperty *list) {
    const char *const METHOD_NAME = "DDS_PropertySeq_to_presentation_sequence";
    if (list == nullptr) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s,
                     "list");
        return DDS_RETCODE_ERROR;
    }
    const DDS_Long length = DDS_PropertySeq_get_length(self);
    if (length == 0) {
        list->maximum = 0;
        list->length = 0;
        list->entries = nullptr;
        return DDS_RETCODE_OK;
    }
    const DDS_Long maximum = DDS_PropertySeq_get_maximum(self);
    PRESProperty *entries = nullptr;
    if (QAVOsapiHeap_allocateArray(&entries, maximum, PRESProperty) == nullptr) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_FAILURE_s,
                     "allocation failure");
        return DDS_RETCODE_ERROR;
    }
    for (DDS_Long i = 0; i < length; ++i) {
        const DDS_Property_t *property = DDS_PropertySeq_get_reference(self, i);
        entries[i].name = property->name;
        entries[i].value = property->value;
        entries[i].propagate = property->propagate ? 1 : 0;
    }
    *list = PRESSequenceProperty{maximum, length, entries, 0, 0, nullptr};
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_PropertySeq_setup_presentation_qosI(void *, PRESSequenceProperty *list,
                                                         DDS_Long entryCount, DDS_Long stringSize) {
    const char *const METHOD_NAME = "DDS_PropertySeq_setup_presentation_qosI";
    const int64_t blockSize =
        static_cast<int64_t>(sizeof(PRESProperty)) * entryCount + stringSize + 2 * int64_t{entryCount};
    if (list == nullptr || entryCount < 0 || stringSize < 0 || blockSize > INT32_MAX) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s,
                     list == nullptr ? "list" : "size");
        return DDS_RETCODE_ERROR;
    }
    void *block = nullptr;
    // Aligned for the entries' pointers (8 here), where a 32-bit layout needs only 4.
    if (QAVOsapiHeap_allocateBufferAligned(&block,
                                           PRESSequenceProperty_getPoolBufferSize(entryCount, stringSize),
                                           alignof(PRESProperty)) == nullptr) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_FAILURE_s,
                     "allocation failure");
        return DDS_RETCODE_ERROR;
    }
    PRESProperty *entries = static_cast<PRESProperty *>(block);
    for (DDS_Long i = 0; i < entryCount; ++i) {
        entries[i].name = nullptr;
        entries[i].value = nullptr;
    }
    // The string area's size counts its terminators too, as the presentation layer's pools do:
    // its list copy refuses whatever does not fit in that size.
    *list = PRESSequenceProperty{entryCount, 0,
                                 entries,    stringSize + 2 * entryCount,
                                 0,          reinterpret_cast<char *>(entries + entryCount)};
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_PropertySeq_finalize_presentation_qosI(PRESSequenceProperty *list) {
    if (list == nullptr) {
        return DDS_RETCODE_OK;
    }
    list->maximum = 0;
    list->length = 0;
    list->stringAreaSize = 0;
    list->stringAreaUsed = 0;
    list->stringArea = nullptr;
    QAVOsapiHeap_freeBufferAligned(list->entries);
    list->entries = nullptr;
    return DDS_RETCODE_OK;
}

namespace {

// A list whose length does not fit its entries is not read.
bool DDSPropertySeq_isReadableList(const PRESSequenceProperty *list) {
    return list != nullptr && list->length >= 0 && list->length <= list->maximum &&
           (list->length == 0 || list->entries != nullptr);
}

// A lent buffer (the built-in topic data lend theirs) keeps its maximum: what does not fit is
// dropped. The element's earlier strings belong to the lender and are not freed.
DDS_ReturnCode_t DDSPropertySeq_fromListIntoLoan(DDS_PropertySeq *self, const PRESSequenceProperty *list,
                                                 const char *methodName) {
    DDS_Long count = list->length;
    const DDS_Long maximum = DDS_PropertySeq_get_maximum(self);
    if (count > maximum) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_WARNING, methodName, &DDS_LOG_PLAIN_s,
                     "pruning properties");
        count = maximum;
    }
    DDS_PropertySeq_set_length(self, count);
    for (DDS_Long i = 0; i < count; ++i) {
        DDS_Property_t *property = DDS_PropertySeq_get_reference(self, i);
        if (property == nullptr) {
            DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_ERROR, methodName, &DDS_LOG_GET_FAILURE_s,
                         "reference");
            return DDS_RETCODE_ERROR;
        }
        const PRESProperty &entry = list->entries[i];
        property->name = DDS_String_dup(entry.name);
        property->value = DDS_String_dup(entry.value);
        property->propagate = entry.propagate != 0 ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
        if ((entry.name != nullptr && property->name == nullptr) ||
            (entry.value != nullptr && property->value == nullptr)) {
            DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_ERROR, methodName, &DDS_LOG_OUT_OF_RESOURCES_s,
                         "property");
            return DDS_RETCODE_ERROR;
        }
    }
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDSPropertySeq_fromListIntoOwned(DDS_PropertySeq *self, const PRESSequenceProperty *list,
                                                  const char *methodName) {
    const DDS_Long count = list->length;
    if (!DDS_PropertySeq_ensure_length(self, count, list->maximum)) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_ERROR, methodName, &DDS_LOG_FAILURE_s,
                     "not enough space to store sequence");
        return DDS_RETCODE_ERROR;
    }
    for (DDS_Long i = 0; i < count; ++i) {
        DDS_Property_t *property = DDS_PropertySeq_get_reference(self, i);
        if (property == nullptr) {
            DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_ERROR, methodName, &DDS_LOG_GET_FAILURE_s,
                         "reference");
            return DDS_RETCODE_ERROR;
        }
        const PRESProperty &entry = list->entries[i];
        const bool stored =
            (DDS_String_replace(&property->name, entry.name) != nullptr || entry.name == nullptr) &&
            (DDS_String_replace(&property->value, entry.value) != nullptr || entry.value == nullptr);
        property->propagate = entry.propagate != 0 ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
        if (!stored) {
            DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_ERROR, methodName, &DDS_LOG_OUT_OF_RESOURCES_s,
                         "property");
            return DDS_RETCODE_ERROR;
        }
    }
    return DDS_RETCODE_OK;
}

}  // namespace

DDS_ReturnCode_t DDS_PropertySeq_from_presentation_sequence(DDS_PropertySeq *self,
                                                            const PRESSequenceProperty *list) {
    const char *const METHOD_NAME = "DDS_PropertySeq_from_presentation_sequence";
    if (self == nullptr || list == nullptr) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s,
                     self == nullptr ? "self" : "list");
        return DDS_RETCODE_ERROR;
    }
    // A sequence built as a view of this very list already holds it.
    if (static_cast<const void *>(DDS_PropertySeq_get_contiguous_bufferI(self)) == list->entries &&
        DDS_PropertySeq_get_maximum(self) == list->maximum &&
        DDS_PropertySeq_get_length(self) == list->length) {
        return DDS_RETCODE_OK;
    }
    if (!DDSPropertySeq_isReadableList(list)) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_GET_FAILURE_s,
                     "property list length");
        return DDS_RETCODE_ERROR;
    }
    if (list->length == 0) {
        if (!DDS_PropertySeq_set_length(self, 0)) {
            DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_SET_FAILURE_s,
                         "length to 0");
            return DDS_RETCODE_ERROR;
        }
        return DDS_RETCODE_OK;
    }
    return DDS_PropertySeq_has_ownership(self) ? DDSPropertySeq_fromListIntoOwned(self, list, METHOD_NAME)
                                               : DDSPropertySeq_fromListIntoLoan(self, list, METHOD_NAME);
}
