// Lending pool buffers to built-in topic samples, and taking them back.
//
// Every member is measured against the buffer it would go into before a buffer is taken, so an
// announcement larger than the reader was sized for is refused without a byte written past a
// buffer. A buffer that was taken but could not be lent goes straight back to its pool; one that
// was lent stays in the sample, which the return operation empties whatever the conversion did.

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "dds_c/dds_string.h"
#include "dds_c/dds_typecode.h"
#include "dds_c/qos/data_qos_presentation.h"
#include "dds_c/qos/qos_policy_presentation.h"
#include "dds_c/types/builtin_publication_plugin.h"
#include "dds_c/types/dds_log.h"
#include "dds_c/types/locator_presentation.h"
#include "dds_c/types/property_presentation.h"
#include "platform/reda/fast_buffer_pool.h"
#include "pres/reader/reader_state.h"
#include "wire/cdr/typecode.h"

namespace {

void DDSBuiltinLend_error(const char *methodName, const QAVLogMessageTemplate &message, const char *what) {
    DDSLog_logIf(DDS_SUBMODULE_MASK_BUILTIN_TOPIC, QAVLog_LEVEL_ERROR, methodName, &message, what);
}

// Used mostly where a pool has run dry, a passing shortage, while the error variant reports data
// or a configuration that does not fit.
void DDSBuiltinLend_warn(const char *methodName, const QAVLogMessageTemplate &message, const char *what) {
    DDSLog_logIf(DDS_SUBMODULE_MASK_BUILTIN_TOPIC, QAVLog_LEVEL_WARNING, methodName, &message, what);
}

// The names in the first length octets of a partition text, counted as the split counts them:
// none for an empty text, and a ',' at the end adds no empty last name. The text is read no
// further than length octets or its terminator.
int32_t DDSBuiltinLend_partitionNameCount(const char *text, int32_t length) {
    // The length is cast to an unsigned size, so a negative one would become huge. The caller
    // tests for negative lengths before it calls this.
    const size_t size = strnlen(text, static_cast<size_t>(length));
    if (size == 0) {
        return 0;
    }
    int32_t count = 1;
    // The last character is left out of the scan, which is what ignores a trailing comma. "a,b"
    // has size 3, the comma at index 1 is seen and the count is 2; "a,b," has its second comma at
    // index 3, which is not looked at, and also gives 2. A comma elsewhere counts even beside
    // another, so "a,,b" gives 3.
    for (size_t i = 0; i + 1 < size; ++i) {
        if (text[i] == ',') {
            ++count;
        }
    }
    return count;
}

}  // namespace

// Lends one pool buffer to the sequence and copies the octets into it. False means the sample must
// be refused. The sequence must not hold another buffer on entry, as the loan would otherwise
// fail.
bool DDSBuiltinTopic_lendOctets(DDS_OctetSeq *value, const PRESSequenceOctet *source,
                                REDAFastBufferPool *pool, const DDSBuiltinOctetsLabels &labels,
                                const char *methodName) {
    // No buffer is taken for empty data, so a reader without this pool still accepts announcements
    // that carry none.
    if (source->length == 0) {
        DDS_OctetSeq_set_length(value, 0);
        return true;
    }
    if (pool == nullptr) {
        DDSBuiltinLend_error(methodName, DDS_LOG_FAILURE_s, labels.nullPool);
        return false;
    }
    const int32_t size = REDAFastBufferPool_getBufferSize(pool);
    // Neither the reader's buffer nor the record's own is read or written past its end.
    if (source->length < 0 || source->length > size || source->buffer == nullptr ||
        (source->maximum > 0 && source->length > source->maximum)) {
        // Octets need no terminator, so the full buffer may be used: with a size of 256, a length
        // of 256 passes and 257 is refused. A record maximum of zero or less is taken as not
        // stated and is not compared.
        DDSBuiltinLend_error(methodName, DDS_LOG_FAILURE_s, labels.unmatched);
        return false;
    }
    void *buffer = REDAFastBufferPool_getBuffer(pool);
    if (buffer == nullptr) {
        DDSBuiltinLend_warn(methodName, DDS_LOG_OUT_OF_RESOURCES_s, labels.outOfResources);
        return false;
    }
    // Lent with length 0 and the whole buffer as maximum; the length is set separately below. If
    // the loan fails the sequence does not refer to the buffer, so it has to go back here or it
    // would be lost to the pool.
    if (!DDS_OctetSeq_loan_contiguous(value, static_cast<DDS_Octet *>(buffer), 0, size)) {
        REDAFastBufferPool_returnBuffer(pool, buffer);
        DDSBuiltinLend_error(methodName, DDS_LOG_GET_FAILURE_s, labels.member);
        return false;
    }
    // From here on the sequence holds the buffer, so a failure does not return it:
    // DDSBuiltinTopic_returnOctets will, and doing it in both places would put the same buffer in
    // the pool twice.
    if (!DDS_OctetSeq_set_length(value, source->length)) {
        DDSBuiltinLend_error(methodName, DDS_LOG_GET_FAILURE_s, labels.member);
        return false;
    }
    memcpy(buffer, source->buffer, static_cast<size_t>(source->length));
    return true;
}

// Needs two buffers: an array of name pointers from ptrPool and the characters they point at from
// stringsPool. The sequence itself refers to the pointer array alone, so the characters have to be
// reachable through its first element.
bool DDSBuiltinTopic_lendPartition(DDS_PartitionQosPolicy *partition, const PRESPartitionQosPolicy *source,
                                   REDAFastBufferPool *ptrPool, REDAFastBufferPool *stringsPool,
                                   int32_t maxPartitions, const char *methodName) {
    if (source->length == 0) {
        DDS_StringSeq_set_length(&partition->name, 0);
        return true;
    }
    if (ptrPool == nullptr || stringsPool == nullptr) {
        DDSBuiltinLend_error(methodName, DDS_LOG_FAILURE_s, "NULL partitionPool");
        return false;
    }
    // The buffer size includes the terminator: with 256 octets a text of 255 characters fits and
    // one of 256 is refused. The name count is tested last, because the tests before it make sure
    // that the length is not negative and the text is not null.
    const int32_t stringsSize = REDAFastBufferPool_getBufferSize(stringsPool);
    // The text needs its terminator too; a text longer than its own capacity is no text.
    if (source->length < 0 || source->buffer == nullptr || source->length >= stringsSize ||
        (source->maximum > 0 && source->length > source->maximum) ||
        DDSBuiltinLend_partitionNameCount(source->buffer, source->length) > maxPartitions) {
        DDSBuiltinLend_error(methodName, DDS_LOG_FAILURE_s, "unmatched partition max length");
        return false;
    }
    char **names = static_cast<char **>(REDAFastBufferPool_getBuffer(ptrPool));
    if (names == nullptr) {
        DDSBuiltinLend_warn(methodName, DDS_LOG_OUT_OF_RESOURCES_s, "partition string");
        return false;
    }
    char *characters = static_cast<char *>(REDAFastBufferPool_getBuffer(stringsPool));
    if (characters == nullptr) {
        // The pointer array is not yet part of the sample, so it must be returned here when the
        // second buffer cannot be had.
        REDAFastBufferPool_returnBuffer(ptrPool, names);
        DDSBuiltinLend_warn(methodName, DDS_LOG_OUT_OF_RESOURCES_s, "partition string buffer");
        return false;
    }
    // The way back finds the strings buffer through the first name, whatever the split did.
    names[0] = characters;
    // An empty string is a readable first name in case the split stops before writing anything.
    characters[0] = '\0';
    // maxPartitions serves as both limits because the pointer array was sized for that many names,
    // and the size passed last keeps the split within the character buffer.
    const int result = DDS_PartitionQosPolicy_from_presentation_policy_w_loansI(
        partition, source, names, maxPartitions, maxPartitions, characters, static_cast<size_t>(stringsSize));
    // Whether the buffers were lent is read from the sequence itself and not from the result,
    // since a conversion can fail before or after the loan. If the sequence refers to the array,
    // both buffers stay with the sample even on failure and DDSBuiltinTopic_returnPartition takes
    // them back.
    if (DDS_StringSeq_get_contiguous_bufferI(&partition->name) != names) {
        // Never lent: nothing in the sample leads back to the two buffers.
        REDAFastBufferPool_returnBuffer(stringsPool, characters);
        REDAFastBufferPool_returnBuffer(ptrPool, names);
    }
    if (result != 0) {
        DDSBuiltinLend_error(methodName, DDS_LOG_GET_FAILURE_s, "partition");
        return false;
    }
    return true;
}

bool DDSBuiltinTopic_lendTypeCode(DDS_TypeCode **typeCode, const DDS_TypeCode *source,
                                  REDAFastBufferPool *pool, const char *methodName) {
    *typeCode = nullptr;
    // No type code was announced, which is valid: the sample shows null and no buffer is taken.
    if (source == nullptr) {
        return true;
    }
    if (pool == nullptr) {
        DDSBuiltinLend_error(methodName, DDS_LOG_FAILURE_s, "NULL typeCodePool");
        return false;
    }
    // The serialized length of the type code is the measure compared with the buffer size, before
    // a buffer is taken.
    const int32_t length = QAVCdrTypeCode_getStreamLength(source);
    const int32_t size = REDAFastBufferPool_getBufferSize(pool);
    if (length < 0 || length > size) {
        // The sample is still worth having without its type.
        DDSBuiltinLend_warn(methodName, DDS_LOG_FAILURE_s, "unmatched type code max serialized length");
        // True with a null type code: unlike the other lend functions, an oversized member does
        // not refuse the sample. An empty pool, below, does refuse it.
        return true;
    }
    void *buffer = REDAFastBufferPool_getBuffer(pool);
    if (buffer == nullptr) {
        DDSBuiltinLend_warn(methodName, DDS_LOG_OUT_OF_RESOURCES_s, "type code");
        return false;
    }
    *typeCode = static_cast<DDS_TypeCode *>(buffer);
    DDS_ExceptionCode_t ex = DDS_EXCEPTION_NONE;
    // The clone is built in the pool buffer and is told its size as the limit. The outcome is read
    // from ex, which therefore has to start as DDS_EXCEPTION_NONE. On failure the buffer is not
    // returned here but left to DDSBuiltinTopic_returnTypeCode.
    DDS_TypeCodeFactory_clone_tc_no_mem(DDS_TypeCodeFactory_get_instance(), source, DDS_BOOLEAN_FALSE,
                                        typeCode, static_cast<DDS_UnsignedLong>(size), &ex);
    if (ex != DDS_EXCEPTION_NONE) {
        DDSBuiltinLend_warn(methodName, DDS_LOG_FAILURE_s, "typecode clone");
        return false;
    }
    return true;
}

// Lends an array for the property elements; their names and values are separate heap strings,
// which DDSBuiltinTopic_returnProperty frees. nullBuffer selects how an empty pool is reported: as
// an error with that text, or as a warning when it is null.
bool DDSBuiltinTopic_lendProperty(DDS_PropertyQosPolicy *property, const PRESSequenceProperty *source,
                                  REDAFastBufferPool *pool, int32_t listMaxLength, const char *nullBuffer,
                                  const char *methodName) {
    // Clears the length first, so a source without properties leaves an empty list.
    DDS_PropertySeq_set_length(&property->value, 0);
    if (source->length == 0) {
        return true;
    }
    if (pool == nullptr) {
        DDSBuiltinLend_error(methodName, DDS_LOG_FAILURE_s, "NULL propertyPool");
        return false;
    }
    // A longer list would be pruned silently by the conversion; it is refused instead.
    if (source->length < 0 || source->length > listMaxLength ||
        static_cast<int64_t>(listMaxLength) * static_cast<int64_t>(sizeof(DDS_Property_t)) >
            REDAFastBufferPool_getBufferSize(pool)) {
        // The buffer must hold listMaxLength elements even for a shorter source, because the whole
        // array is cleared and lent below. For example, a limit of 32 needs room for 32 elements
        // though 3 were announced. The product is taken in 64 bits so that a large limit cannot
        // overflow and seem to fit.
        DDSBuiltinLend_error(methodName, DDS_LOG_FAILURE_s, "unmatched property list max length");
        return false;
    }
    void *buffer = REDAFastBufferPool_getBuffer(pool);
    if (buffer == nullptr) {
        if (nullBuffer != nullptr) {
            DDSBuiltinLend_error(methodName, DDS_LOG_FAILURE_s, nullBuffer);
        } else {
            DDSBuiltinLend_warn(methodName, DDS_LOG_OUT_OF_RESOURCES_s, "property data");
        }
        return false;
    }
    // The way back frees every element's strings, including those a failed conversion did not
    // reach: they must read as none.
    memset(buffer, 0, static_cast<size_t>(listMaxLength) * sizeof(DDS_Property_t));
    // Lent with length 0; the conversion sets the length as it fills the list. The way back frees
    // strings up to that length.
    if (!DDS_PropertySeq_loan_contiguous(&property->value, static_cast<DDS_Property_t *>(buffer), 0,
                                         listMaxLength)) {
        REDAFastBufferPool_returnBuffer(pool, buffer);
        DDSBuiltinLend_error(methodName, DDS_LOG_FAILURE_s, "loan contiguous propertyPool");
        return false;
    }
    // The elements may already own strings when this fails, so the buffer stays in the sample and
    // is not returned here, where the strings would be lost.
    if (DDS_PropertyQosPolicy_from_presentation_qos_policy(property, source) != DDS_RETCODE_OK) {
        DDSBuiltinLend_error(methodName, DDS_LOG_GET_FAILURE_s, "property");
        return false;
    }
    return true;
}

// Same pattern as the octets, with a fixed capacity: the buffer is taken to hold
// DDS_BUILTIN_TOPIC_LOCATOR_BUFFER_COUNT locators, so the pool must have been created with buffers
// of at least that size.
bool DDSBuiltinTopic_lendLocators(DDS_LocatorSeq *locators, const PRESLocatorQosPolicy *source,
                                  REDAFastBufferPool *pool, const DDSBuiltinLocatorsLabels &labels,
                                  const char *methodName) {
    DDS_LocatorSeq_set_length(locators, 0);
    // A negative count is treated like zero: an empty list and no buffer, not a refusal.
    if (source->count < 1) {
        return true;
    }
    if (pool == nullptr) {
        DDSBuiltinLend_error(methodName, DDS_LOG_FAILURE_s, labels.nullPool);
        return false;
    }
    // Tested before the pool is touched, so a refusal here has nothing to give back.
    if (source->count > DDS_BUILTIN_TOPIC_LOCATOR_BUFFER_COUNT) {
        DDSBuiltinLend_error(methodName, DDS_LOG_FAILURE_s, labels.unmatched);
        return false;
    }
    void *buffer = REDAFastBufferPool_getBuffer(pool);
    if (buffer == nullptr) {
        DDSBuiltinLend_warn(methodName, DDS_LOG_OUT_OF_RESOURCES_s, labels.outOfResources);
        return false;
    }
    if (!DDS_LocatorSeq_loan_contiguous(locators, static_cast<DDS_Locator_t *>(buffer), 0,
                                        DDS_BUILTIN_TOPIC_LOCATOR_BUFFER_COUNT)) {
        REDAFastBufferPool_returnBuffer(pool, buffer);
        DDSBuiltinLend_error(methodName, DDS_LOG_FAILURE_s, labels.loan);
        return false;
    }
    // The locators are already lent, so a failure leaves the buffer for
    // DDSBuiltinTopic_returnLocators.
    if (DDS_LocatorSeq_from_presentation_qos_policy(locators, source) != DDS_RETCODE_OK) {
        DDSBuiltinLend_error(methodName, DDS_LOG_GET_FAILURE_s, labels.member);
        return false;
    }
    return true;
}

// The three prefix words come first and the object id last. Code that sets a single word of a key,
// such as the publisher key's value[3], relies on this order.
void DDSBuiltinTopic_keyFromGuid(DDS_BuiltinTopicKey_t *key, const MIGGuid &guid) {
    key->value[0] = guid.prefix.hostId;
    key->value[1] = guid.prefix.appId;
    key->value[2] = guid.prefix.instanceId;
    key->value[3] = guid.objectId;
}

// Takes the four words in the same order as the key, so a key and an octet GUID made from one
// source describe the same entity.
void DDSBuiltinTopic_octetsFromGuid(DDS_GUID_t *octets, const MIGGuid &guid) {
    const uint32_t words[4] = {guid.prefix.hostId, guid.prefix.appId, guid.prefix.instanceId, guid.objectId};
    DDS_GUID_to_octetsI(octets, words);
}

// Copies into a sequence that owns its memory, growing it when needed; no pool is involved. A null
// buffer is accepted when the length is 0. The three kinds of failure give the same
// DDS_RETCODE_ERROR.
DDS_ReturnCode_t DDSBuiltinTopic_octetsFromView(DDS_OctetSeq *value, const PRESSequenceOctet *view) {
    if (view->length < 0 || (view->length > 0 && view->buffer == nullptr) ||
        DDS_OctetSeq_ensure_maximumI(value, view->length) != 0 ||
        DDS_OctetSeq_from_presentation_sequenceI(value, view) != 0) {
        return DDS_RETCODE_ERROR;
    }
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDSBuiltinTopic_locatorsFromList(DDS_LocatorSeq *locators,
                                                  const PRESLocatorQosPolicy *list) {
    // Room is made for no more than the maximum a locator list can carry, so a larger count does
    // not lead to a larger allocation. An empty list skips the growth and goes straight to the
    // conversion.
    if (list->count > 0 &&
        DDS_LocatorSeq_ensure_maximumI(
            locators, std::min<int32_t>(list->count, PRES_LOCATOR_QOS_POLICY_MAX_COUNT)) != 0) {
        return DDS_RETCODE_ERROR;
    }
    return DDS_LocatorSeq_from_presentation_qos_policy(locators, list);
}

// ---- the way back ----

void DDSBuiltinTopic_returnOctets(DDS_OctetSeq *value, REDAFastBufferPool *pool) {
    // A sequence that owns its memory was not lent a pool buffer, for instance because the data
    // was empty or refused. This makes the call valid on a sample that was filled in part or not
    // at all.
    if (DDS_OctetSeq_has_ownership(value)) {
        return;
    }
    // The pointer has to be read before the unloan, after which the sequence no longer refers to
    // the buffer. The return functions below keep the same order.
    DDS_Octet *buffer = DDS_OctetSeq_get_contiguous_bufferI(value);
    DDS_OctetSeq_unloan(value);
    if (buffer != nullptr && pool != nullptr) {
        REDAFastBufferPool_returnBuffer(pool, buffer);
    }
}

// Takes back both buffers of DDSBuiltinTopic_lendPartition. It needs the pools they came from, in
// the same roles; swapping them would put each buffer in the wrong pool.
void DDSBuiltinTopic_returnPartition(DDS_PartitionQosPolicy *partition, REDAFastBufferPool *ptrPool,
                                     REDAFastBufferPool *stringsPool) {
    if (DDS_StringSeq_has_ownership(&partition->name)) {
        return;
    }
    char **names = DDS_StringSeq_get_contiguous_bufferI(&partition->name);
    DDS_StringSeq_unloan(&partition->name);
    if (names == nullptr) {
        return;
    }
    // The character buffer is found through names[0], so it must go back before the pointer array:
    // once that is in its pool, its contents may belong to another sample.
    if (names[0] != nullptr && stringsPool != nullptr) {
        REDAFastBufferPool_returnBuffer(stringsPool, names[0]);
    }
    if (ptrPool != nullptr) {
        REDAFastBufferPool_returnBuffer(ptrPool, names);
    }
}

// The type code lives inside the pool buffer, so it is given back as a buffer and not deleted
// through the factory. Clearing the pointer makes a second call do nothing.
void DDSBuiltinTopic_returnTypeCode(DDS_TypeCode **typeCode, REDAFastBufferPool *pool) {
    if (*typeCode != nullptr && pool != nullptr) {
        REDAFastBufferPool_returnBuffer(pool, *typeCode);
        *typeCode = nullptr;
    }
}

void DDSBuiltinTopic_returnProperty(DDS_PropertyQosPolicy *property, REDAFastBufferPool *pool) {
    if (DDS_PropertySeq_has_ownership(&property->value)) {
        return;
    }
    DDS_Property_t *elements = DDS_PropertySeq_get_contiguous_bufferI(&property->value);
    // The length is read before the unloan, as it tells how many elements have strings to free.
    const DDS_Long length = DDS_PropertySeq_get_length(&property->value);
    for (DDS_Long i = 0; elements != nullptr && i < length; ++i) {
        // Only the strings are on the heap; the elements belong to the pool buffer. Clearing the
        // pointers keeps the returned buffer from carrying references to freed memory.
        DDS_String_free(elements[i].name);
        DDS_String_free(elements[i].value);
        elements[i].name = nullptr;
        elements[i].value = nullptr;
    }
    DDS_PropertySeq_unloan(&property->value);
    if (elements != nullptr && pool != nullptr) {
        REDAFastBufferPool_returnBuffer(pool, elements);
    }
}

// The locators go back without being finalized one by one; the buffer's elements are set up and
// torn down by the two functions below.
void DDSBuiltinTopic_returnLocators(DDS_LocatorSeq *locators, REDAFastBufferPool *pool) {
    if (DDS_LocatorSeq_has_ownership(locators)) {
        return;
    }
    DDS_Locator_t *buffer = DDS_LocatorSeq_get_contiguous_bufferI(locators);
    DDS_LocatorSeq_unloan(locators);
    if (buffer != nullptr && pool != nullptr) {
        REDAFastBufferPool_returnBuffer(pool, buffer);
    }
}

// Prepares as many elements as DDSBuiltinTopic_lendLocators lends as the maximum, so any element
// the sequence can reach has been initialized. The two counts must stay equal.
void DDSBuiltinTopic_initializeLocatorBuffer(void *buffer, void * /* parameter */) {
    DDS_LocatorSeq_initialize_elementsI(static_cast<DDS_Locator_t *>(buffer),
                                        DDS_BUILTIN_TOPIC_LOCATOR_BUFFER_COUNT);
}

// Must cover the same number of elements as the initialization above, or some would be left
// unreleased or be finalized without having been set up.
void DDSBuiltinTopic_finalizeLocatorBuffer(void *buffer, void * /* parameter */) {
    DDS_LocatorSeq_finalize_elementsI(static_cast<DDS_Locator_t *>(buffer),
                                      DDS_BUILTIN_TOPIC_LOCATOR_BUFFER_COUNT);
}

// ---- what the publication and subscription records share ----

bool DDSBuiltinEndpoint_copyName(char *destination, const char *source) {
    // The scan stops one character past the maximum, which is enough to tell a name that fits from
    // one that does not, even if the source is very long. Nothing is logged here; the caller
    // reports which name failed.
    if (destination == nullptr || source == nullptr ||
        strnlen(source, DDS_BUILTIN_TOPIC_NAME_MAX_LENGTH + 1) > DDS_BUILTIN_TOPIC_NAME_MAX_LENGTH) {
        return false;
    }
    // Bounded by the test above, provided the destination has room for the maximum length plus a
    // terminator, as DDSBuiltinEndpoint_allocateNames gives it.
    strcpy(destination, source);
    return true;
}

void DDSBuiltinEndpoint_allocateNames(char **topicName, char **typeName, const char *methodName,
                                      const QAVLogMessageTemplate &message, const char *topicLabel,
                                      const char *typeLabel) {
    char **const names[2] = {topicName, typeName};
    const char *const labels[2] = {topicLabel, typeLabel};
    for (int i = 0; i < 2; ++i) {
        // A name that already has a buffer keeps it, so a second call neither leaks nor clears it.
        // If one allocation fails it is logged and the other name is still tried; the caller
        // learns of it from the null pointer.
        if (*names[i] == nullptr) {
            *names[i] = DDS_String_alloc(DDS_BUILTIN_TOPIC_NAME_MAX_LENGTH);
            if (*names[i] == nullptr) {
                DDSBuiltinLend_error(methodName, message, labels[i]);
            }
        }
    }
}

// Writes a discovered name into the sample's own buffer. Unlike DDSBuiltinEndpoint_copyName it
// accepts a missing source, which becomes the empty string, and it logs its own failures.
bool DDSBuiltinEndpoint_transformName(char *destination, const char *source, const char *methodName,
                                      const QAVLogMessageTemplate &missingMessage, const char *missing) {
    if (destination == nullptr) {
        DDSBuiltinLend_error(methodName, missingMessage, missing);
        return false;
    }
    if (source == nullptr) {
        destination[0] = '\0';
        return true;
    }
    // The discovery layer keeps names within 255 characters; one that is not is refused here
    // rather than copied past the buffer.
    const size_t length = strnlen(source, DDS_BUILTIN_TOPIC_NAME_MAX_LENGTH + 1);
    if (length > static_cast<size_t>(DDS_BUILTIN_TOPIC_NAME_MAX_LENGTH)) {
        DDSBuiltinLend_error(methodName, DDS_LOG_FAILURE_s, "unmatched name max length");
        return false;
    }
    // The extra octet is the terminator. It is known to be there, because the scan ended within
    // the limit: a name of 5 characters copies 6 octets.
    memcpy(destination, source, length + 1);
    return true;
}

// Replaces the destination's type code with a heap clone that the destination then owns. The old
// one is deleted first, so if the clone fails the destination is null and does not keep its former
// type. A null source is a success that leaves null.
bool DDSBuiltinEndpoint_copyTypeCode(DDS_TypeCode **destination, const DDS_TypeCode *source) {
    DDS_TypeCodeFactory *factory = DDS_TypeCodeFactory_get_instance();
    if (*destination != nullptr) {
        DDS_TypeCodeFactory_delete_tc(factory, *destination, nullptr);
        *destination = nullptr;
    }
    if (source == nullptr) {
        return true;
    }
    *destination = DDS_TypeCodeFactory_clone_tc(factory, source, nullptr);
    return *destination != nullptr;
}

// The texts of the members both endpoint records lend alike.
const DDSBuiltinOctetsLabels DDS_USER_DATA_LABELS = {"NULL userDataPool", "unmatched user data max length",
                                                     "user data", "user_data"};
// The strings follow the order of the struct's members: missing pool, data that does not fit, pool
// exhausted, and the member's name for a failed loan or length.
const DDSBuiltinOctetsLabels DDS_TOPIC_DATA_LABELS = {"NULL topicDataPool", "unmatched topic data max length",
                                                      "topic data", "topic_data"};
const DDSBuiltinOctetsLabels DDS_GROUP_DATA_LABELS = {"NULL groupDataPool", "unmatched group data max length",
                                                      "group data", "group_data"};
// Locators have one text more than octets, as a failed loan is reported apart from a failed
// conversion.
const DDSBuiltinLocatorsLabels DDS_UNICAST_LABELS = {
    "NULL unicastLocatorsPool", "unmatched unicast locators max length", "unicast locators",
    "loan unicast_locators", "unicast_locator"};
