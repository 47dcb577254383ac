// The registry: a doubly linked list of named records from a pool of fixed-size buffers, each
// buffer large enough for the longest name the property allows. Lookups walk the list; the
// registry holds a handful of records (the monitoring library instances), so no index is kept.
// A thread-safe registry holds its re-entrant mutex around every walk and change and around
// the create and destroy functions, which may therefore use the registry themselves.

#include <cstring>

#include "dds_c/participant/registry_internal.h"
#include "dds_c/types/dds_log.h"
#include "platform/osapi/heap.h"
#include "platform/osapi/semaphore.h"
#include "platform/reda/fast_buffer_pool.h"

// DDS_Registry_new does not fall back on this value when it gets no property but on the built-in
// one below, which differs in its first mutex attribute, so a change here does not reach callers
// that pass NULL.
const DDS_RegistryProperty DDS_REGISTRY_PROPERTY_DEFAULT = {128, 1, {2, -1, -1, 0, 0, 0}, {-1, 0}};

const QAVLogMessageTemplate DDS_REGISTRY_LOG_LIST_NOT_EMPTY = {0x020F3600,
                                                               "The list of records is not empty\n"};
const QAVLogMessageTemplate DDS_REGISTRY_LOG_LOCKING = {0x020F3601, "Locking the storage service\n"};
const QAVLogMessageTemplate DDS_REGISTRY_LOG_UNLOCKING = {0x020F3602, "Unlocking the storage service\n"};

namespace {

// What a registry made without a property gets: the factory's values, mutex attributes zero.
const DDS_RegistryProperty DDS_REGISTRY_PROPERTY_BUILTIN = {128, 1, {2, -1, -1, 0, 0, 0}, {0, 0}};

void DDS_Registry_logError(const char *methodName, const QAVLogMessageTemplate *messageTemplate,
                           const char *argument) {
    DDSLog_logIf(DDS_SUBMODULE_MASK_DOMAIN, QAVLog_LEVEL_ERROR, methodName, messageTemplate, argument);
}

// Copied field by field because the registry's public property and the pool's are separate types.
// Starting from an empty structure leaves every pool setting that is not named here at zero.
REDAFastBufferPoolProperty DDS_Registry_poolProperty(const DDS_RegistryRecordPoolProperty &in) {
    REDAFastBufferPoolProperty out = {};
    out.growth.initial = in.initial;
    out.growth.maximal = in.maximal;
    out.growth.increment = in.increment;
    out.multiThreadedAccess = in.multi_threaded_access;
    out.zeroBufferContent = in.zero_buffer_content;
    out.growthLimitsIgnored = in.growth_limits_ignored;
    return out;
}

// Frees whatever DDS_Registry_new made so far; the list head only when no record points at it.
void DDS_Registry_destroyParts(DDS_Registry *registry) {
    // Must cope with a half-built registry: the list is NULL when its own allocation failed.
    // DDS_Registry_delete sets the count to 0 beforehand so that this test lets the head go.
    if (registry->list != NULL && registry->list->count == 0) {
        QAVOsapiHeap_freeStructure(registry->list);
    }
    // The records and their names live inside the pool's buffers, so no record pointer may be used
    // after this. The registry goes last because it holds the pointers to the other parts.
    REDAFastBufferPool_delete(registry->recordPool);
    QAVOsapiSemaphore_delete(registry->mutex);
    QAVOsapiHeap_freeStructure(registry);
}

// Callers may pass NULL for ok when they do not need the result.
void DDS_Registry_setOk(DDS_Boolean *ok, bool value) {
    if (ok != NULL) {
        *ok = value ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    }
}

// The name's characters when they are at most maximum, else -1. Reads at most maximum + 1
// characters of name.
int32_t DDS_Registry_nameLength(const char *name, int32_t maximum) {
    // One character beyond the limit is enough to tell a fitting name from a long one: with
    // maximum 128, a name of 128 characters gives 128, while one of 129 or more stops the scan at
    // 129 and gives -1. The cast needs a maximum that is not negative, which DDS_Registry_new
    // enforces.
    const size_t length = strnlen(name, (size_t)maximum + 1);
    return length > (size_t)maximum ? -1 : (int32_t)length;
}

// A record from the pool, filled and linked at the front of the list.
DDS_RegistryRecord *DDS_Registry_makeRecord(DDS_Registry *registry, const char *name, int32_t nameLength,
                                            DDS_Registry_CreateFunction create, void *createParam,
                                            DDS_Registry_DestroyFunction destroy, void *destroyParam) {
    // Taken before create runs, so an exhausted pool fails with the list unchanged and no value
    // that would need destroying.
    DDS_RegistryRecord *record = (DDS_RegistryRecord *)REDAFastBufferPool_getBuffer(registry->recordPool);
    if (record == NULL) {
        return NULL;
    }
    DDS_RegistryList *list = registry->list;
    // The copy goes to the record's own storage, so the caller's name need not outlive the call.
    // addRecord has checked the length against max_name_length, and the buffer has one more
    // character for the terminator.
    memcpy(record->name, name, (size_t)nameLength);
    record->name[nameLength] = '\0';
    // The value is made under the lock, so concurrent first additions make it once.
    record->value = create != NULL ? create(record->name, createParam) : NULL;
    record->destroy = destroy;
    record->destroyParam = destroyParam;
    // Counts the addition that made the record; addRecord adds one for each repeated addition and
    // removeRecord takes one off.
    record->referenceCount = 1;
    record->list = list;
    record->previous = list;
    // The first link is read only after create has run, so records that create itself added are
    // already in the list and this one goes in front of them. The new record is not findable until
    // now, so create must not add its own name.
    record->next = list->first;
    if (list->first != NULL) {
        list->first->previous = record;
    } else {
        list->last = record;
    }
    list->first = record;
    ++list->count;
    return record;
}

// Takes a record out of the list without touching its value or its reference count. With records A
// and B, removing A makes B the first and points B's previous link at the head; removing B as well
// leaves first and last NULL and the count 0.
void DDS_Registry_unlinkRecord(DDS_RegistryList *list, DDS_RegistryRecord *record) {
    // The first record's previous link is the list head, not a record, so it must be turned into
    // NULL before anything is written through it as a record.
    DDS_RegistryRecord *previous = record->previous == list ? NULL : (DDS_RegistryRecord *)record->previous;
    if (previous != NULL) {
        previous->next = record->next;
    } else {
        list->first = record->next;
    }
    if (record->next != NULL) {
        // Passes on the raw link rather than the local variable: when the first record leaves, its
        // successor must inherit the pointer to the head, by which the next unlink recognises the
        // first record.
        record->next->previous = record->previous;
    } else {
        list->last = previous;
    }
    // The name pointer is deliberately left alone: makeRecord copies through it without setting it
    // again when the buffer is reused.
    record->next = NULL;
    record->previous = NULL;
    record->list = NULL;
    --list->count;
}

}  // namespace

void DDS_Registry_initialize_recordI(void *buffer, void *parameter) {
    (void)parameter;
    DDS_RegistryRecord *record = (DDS_RegistryRecord *)buffer;
    record->name = record->nameStorage;
}

DDS_RegistryRecord *DDS_Registry_lookupRecordI(DDS_RegistryList *list, const char *name) {
    const size_t length = strlen(name);
    DDS_RegistryRecord *record = list->first;
    // The walk ends at the end of the links or after count records, whichever comes first, so
    // links and count must be changed together under the lock.
    for (int32_t visited = 0; record != NULL && visited < list->count; ++visited, record = record->next) {
        // Names match exactly, including case. Comparing lengths first keeps "ab" from matching
        // "abc" and keeps memcmp within both strings.
        if (strlen(record->name) == length && memcmp(record->name, name, length) == 0) {
            return record;
        }
    }
    return NULL;
}

DDS_Registry *DDS_Registry_new(DDS_Boolean *ok, const DDS_RegistryProperty *property) {
    const char *const METHOD_NAME = "DDS_Registry_new";
    // Cleared first and set only at the very end, so that every early return reports failure
    // without further code.
    DDS_Registry_setOk(ok, false);
    if (property == NULL) {
        property = &DDS_REGISTRY_PROPERTY_BUILTIN;
    }
    // Zero is accepted and leaves room for the empty name only. A negative limit would spoil both
    // the buffer size below and the length check in addRecord.
    if (property->max_name_length < 0) {
        DDS_Registry_logError(METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, "max_name_length");
        return NULL;
    }
    DDS_Registry *registry = NULL;
    if (QAVOsapiHeap_allocateStructure(&registry, DDS_Registry) == NULL) {
        DDS_Registry_logError(METHOD_NAME, &DDS_LOG_OUT_OF_RESOURCES_s, "dds registry");
        return NULL;
    }
    // The registry keeps its own copy, and addRecord takes its name limit from there; the limit
    // must not change later, because the pool's buffers are sized for it.
    registry->property = *property;
    if (QAVOsapiHeap_allocateStructure(&registry->list, DDS_RegistryList) == NULL) {
        DDS_Registry_logError(METHOD_NAME, &DDS_LOG_OUT_OF_RESOURCES_s, "dds registry list");
        DDS_Registry_destroyParts(registry);
        return NULL;
    }
    const REDAFastBufferPoolProperty poolProperty = DDS_Registry_poolProperty(property->record_pool);
    // Aligned for the record's pointers: 4 suffices only where pointers take 4 bytes.
    registry->recordPool = REDAFastBufferPool_newWithNotification(
        (int32_t)(DDS_REGISTRY_RECORD_HEADER_SIZE + (size_t)property->max_name_length + 1),
        (int32_t)alignof(DDS_RegistryRecord), DDS_Registry_initialize_recordI, NULL, NULL, NULL,
        &poolProperty);
    if (registry->recordPool == NULL) {
        DDS_Registry_logError(METHOD_NAME, &DDS_LOG_OUT_OF_RESOURCES_s, "dds registry record pool");
        DDS_Registry_destroyParts(registry);
        return NULL;
    }
    // Without thread_safe the mutex stays NULL, which DDS_Registry_lock and DDS_Registry_unlock
    // take as nothing to do; callers must then serialise their own access.
    if (property->thread_safe) {
        const QAVOsapiSemaphoreProperty mutexProperty = {property->mutex.reserved,
                                                         property->mutex.initial_count};
        registry->mutex = QAVOsapiSemaphore_new(QAVOsapiSemaphore_KIND_MUTEX, &mutexProperty);
        if (registry->mutex == NULL) {
            DDS_Registry_logError(METHOD_NAME, &DDS_LOG_OUT_OF_RESOURCES_s, "dds registry mutex");
            DDS_Registry_destroyParts(registry);
            return NULL;
        }
    }
    DDS_Registry_setOk(ok, true);
    return registry;
}

// Takes no lock, so no other thread may still be using the registry. Records that remain are
// logged and dropped without calling their destroy functions; whoever needs those calls must
// remove the records first. The result is TRUE in every case, NULL included.
DDS_Boolean DDS_Registry_delete(DDS_Registry *registry) {
    const char *const METHOD_NAME = "DDS_Registry_delete";
    if (registry == NULL) {
        return DDS_BOOLEAN_TRUE;
    }
    if (registry->list->count != 0) {
        DDS_Registry_logError(METHOD_NAME, &DDS_REGISTRY_LOG_LIST_NOT_EMPTY, NULL);
        // The records go with their pool, so nothing is left to point at the head: free it too.
        registry->list->count = 0;
    }
    DDS_Registry_destroyParts(registry);
    return DDS_BOOLEAN_TRUE;
}

// On FALSE the mutex is not held: the caller must neither touch the list nor unlock. Each
// successful call needs one DDS_Registry_unlock, nested calls by the same thread included.
DDS_Boolean DDS_Registry_lock(DDS_Registry *registry) {
    const char *const METHOD_NAME = "DDS_Registry_lock";
    if (registry->mutex == NULL) {
        return DDS_BOOLEAN_TRUE;
    }
    DDSLog_logIf(DDS_SUBMODULE_MASK_DOMAIN, QAVLog_LEVEL_LOCAL, METHOD_NAME, &DDS_REGISTRY_LOG_LOCKING);
    if (QAVOsapiSemaphore_take(registry->mutex, NULL) != QAVOsapiSemaphore_STATUS_OK) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_DOMAIN, QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_TAKE_MUTEX_FAILURE);
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean DDS_Registry_unlock(DDS_Registry *registry) {
    const char *const METHOD_NAME = "DDS_Registry_unlock";
    if (registry->mutex == NULL) {
        return DDS_BOOLEAN_TRUE;
    }
    DDSLog_logIf(DDS_SUBMODULE_MASK_DOMAIN, QAVLog_LEVEL_LOCAL, METHOD_NAME, &DDS_REGISTRY_LOG_UNLOCKING);
    if (QAVOsapiSemaphore_give(registry->mutex) != QAVOsapiSemaphore_STATUS_OK) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_DOMAIN, QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_GIVE_MUTEX_FAILURE);
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

// Returns the record's value, which may be NULL for a good record, for instance when create is
// NULL; only ok tells success from failure.
void *DDS_Registry_addRecord(DDS_Boolean *ok, DDS_Registry *registry, const char *name,
                             DDS_Registry_CreateFunction create, void *create_param,
                             DDS_Registry_DestroyFunction destroy, void *destroy_param) {
    const char *const METHOD_NAME = "DDS_Registry_addRecord";
    DDS_Registry_setOk(ok, false);
    if (registry == NULL) {
        DDS_Registry_logError(METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, "self");
        return NULL;
    }
    if (name == NULL) {
        DDS_Registry_logError(METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, "name");
        return NULL;
    }
    const int32_t nameLength = DDS_Registry_nameLength(name, registry->property.max_name_length);
    if (nameLength < 0) {
        DDS_Registry_logError(METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, "name length too long");
        return NULL;
    }
    if (!DDS_Registry_lock(registry)) {
        return NULL;
    }
    void *value = NULL;
    bool made = true;
    DDS_RegistryRecord *record = DDS_Registry_lookupRecordI(registry->list, name);
    if (record != NULL) {
        // A repeated addition ignores its own create and destroy arguments and shares the first
        // value. Adding "x" twice runs create once and leaves a count of 2.
        ++record->referenceCount;
        value = record->value;
    } else {
        record =
            DDS_Registry_makeRecord(registry, name, nameLength, create, create_param, destroy, destroy_param);
        if (record != NULL) {
            value = record->value;
        } else {
            DDS_Registry_logError(METHOD_NAME, &DDS_LOG_OUT_OF_RESOURCES_s, "dds registry record");
            made = false;
        }
    }
    DDS_Registry_unlock(registry);
    DDS_Registry_setOk(ok, made);
    return value;
}

// Drops one reference and gives the same released result whether or not the record went away.
// After two additions of a name, the first removal leaves a count of 1 and the second destroys the
// value; a third reports not found, as does a failure to lock.
DDS_Long DDS_Registry_removeRecord(DDS_Registry *registry, const char *name) {
    const char *const METHOD_NAME = "DDS_Registry_removeRecord";
    if (registry == NULL) {
        DDS_Registry_logError(METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, "self");
        return DDS_REGISTRY_RECORD_NOT_FOUND;
    }
    if (name == NULL) {
        DDS_Registry_logError(METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, "name");
        return DDS_REGISTRY_RECORD_NOT_FOUND;
    }
    if (!DDS_Registry_lock(registry)) {
        return DDS_REGISTRY_RECORD_NOT_FOUND;
    }
    DDS_RegistryRecord *record = DDS_Registry_lookupRecordI(registry->list, name);
    if (record == NULL) {
        DDS_Registry_unlock(registry);
        return DDS_REGISTRY_RECORD_NOT_FOUND;
    }
    if (--record->referenceCount == 0) {
        if (record->destroy != NULL) {
            // Runs under the lock while the record is still linked and its name still valid. A
            // lookup from inside destroy would find this record with a count of 0, so the function
            // must not add or remove its own name.
            record->destroy(record->name, record->value, record->destroyParam);
        }
        // Must come before the buffer goes back, since the pool may hand the same buffer out again
        // while the neighbours still point at it.
        DDS_Registry_unlinkRecord(registry->list, record);
        record->value = NULL;
        REDAFastBufferPool_returnBuffer(registry->recordPool, record);
    }
    DDS_Registry_unlock(registry);
    return DDS_REGISTRY_RECORD_RELEASED;
}
