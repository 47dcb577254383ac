// Each list is laid out in one pass: the entry array holds exactly the entries written, and
// the string buffer is sized from the names so that its used mark ends at its capacity.

#include "disc/builtin/discovery_properties.h"

#include <cstdio>
#include <cstring>

#include "disc/builtin/disc_log.h"
#include "platform/osapi/heap.h"

// Builds the name and value lists of discovery size limits and tells discovery topic names from
// others. Each public builder fills a small table on its own stack and hands it to
// DISCProperties_build, which adds up the text size, makes two heap allocations and prints the
// table into them. The entries hold pointers into the one string buffer, so entries and buffer
// have to stay together until DISCBuiltin_freePropertyList releases both. The topic name constants
// feed the exact-match test at the end.
const char *const DISC_PARTICIPANT_TOPIC_NAME = "DISCParticipant";
const char *const DISC_PARTICIPANT_PROXY_TOPIC_NAME = "DISCParticipantProxy";
const char *const DISC_PARTICIPANT_STATE_TOPIC_NAME = "DISCParticipantState";
const char *const DISC_PUBLICATION_TOPIC_NAME = "DISCPublication";
const char *const DISC_SUBSCRIPTION_TOPIC_NAME = "DISCSubscription";

namespace {

#define DISCProperties_logError(methodName, ...) \
    QAVLog_logIf(QAVLog_g_maskDisc, DISC_SUBMODULE_MASK_SIMPLE, QAVLog_LEVEL_ERROR, methodName, __VA_ARGS__)

// Room for any 32-bit value printed with "%d", its sign and NUL included.
constexpr int32_t DISC_PROPERTY_VALUE_SLOT = 32;

constexpr int32_t DISC_PARTICIPANT_PROPERTY_COUNT = 3;
// Ten is the publication list: seven shared entries plus three of its own. The subscription list
// uses nine, so one slot of its table stays empty.
constexpr int32_t DISC_ENDPOINT_PROPERTY_MAX_COUNT = 10;

struct DISCPropertyValue {
    const char *name;
    int32_t value;
};

// Each entry takes its name, the name's NUL and one 32-octet value slot. The participant names
// have 28, 32 and 34 characters, so that list needs 61 + 65 + 67 = 193 octets.
int32_t DISCProperties_getCapacity(const DISCPropertyValue *values, int32_t count) {
    int32_t capacity = 0;
    for (int32_t i = 0; i < count; ++i) {
        capacity += (int32_t)strlen(values[i].name) + 1 + DISC_PROPERTY_VALUE_SLOT;
    }
    return capacity;
}

// Allocates the string buffer (capacity + 1 octets) and the entry array, then prints every
// name and value at the buffer's used mark.
int DISCProperties_build(PRESSequenceProperty *list, const DISCPropertyValue *values, int32_t count,
                         const char *methodName) {
    const int32_t capacity = DISCProperties_getCapacity(values, count);
    // Both pointers are cleared before the first allocation, so after a failure the free function
    // meets either null or a live buffer. Buffers the list held before are not released here: a
    // list passed in must own none.
    list->stringArea = nullptr;
    list->entries = nullptr;
    if (QAVOsapiHeap_allocateString(&list->stringArea, capacity + 1) == nullptr) {
        DISCProperties_logError(methodName, &QAVLOG_CREATION_FAILURE_s, "string buffer");
        return 0;
    }
    list->stringAreaSize = capacity;
    list->stringAreaUsed = 0;
    if (QAVOsapiHeap_allocateArray(&list->entries, count, PRESProperty) == nullptr) {
        DISCProperties_logError(methodName, &QAVLOG_CREATION_FAILURE_s, "property buffer");
        return 0;
    }
    list->maximum = count;
    list->length = count;
    for (int32_t i = 0; i < count; ++i) {
        PRESProperty *entry = &list->entries[i];
        // In the participant list the names start at 0, 61 and 126 and the values at 29, 94 and
        // 161; behind the third slot the used mark is 193, the capacity.
        entry->name = list->stringArea + list->stringAreaUsed;
        const int32_t nameSize = (int32_t)strlen(values[i].name) + 1;
        snprintf(entry->name, (size_t)nameSize, "%s", values[i].name);
        list->stringAreaUsed += nameSize;
        entry->value = list->stringArea + list->stringAreaUsed;
        snprintf(entry->value, DISC_PROPERTY_VALUE_SLOT, "%d", values[i].value);
        // The mark moves by the whole slot and not by the digits printed, as
        // DISCProperties_getCapacity counted it.
        list->stringAreaUsed += DISC_PROPERTY_VALUE_SLOT;
        entry->propagate = 0;
    }
    return 1;
}

}  // namespace

int DISCSimpleParticipantDiscoveryPlugin_createProperties(PRESSequenceProperty *list,
                                                          int32_t userDataMaxLength,
                                                          int32_t propertyListMaxLength,
                                                          int32_t propertyStringMaxLength) {
    const DISCPropertyValue values[DISC_PARTICIPANT_PROPERTY_COUNT] = {
        {"DiscBuiltinUserDataMaxLength", userDataMaxLength},
        {"DiscBuiltinPropertyListMaxLength", propertyListMaxLength},
        {"DiscBuiltinPropertyStringMaxLength", propertyStringMaxLength}};
    return DISCProperties_build(list, values, DISC_PARTICIPANT_PROPERTY_COUNT,
                                "DISCSimpleParticipantDiscoveryPlugin_createProperties");
}

int DISCSimpleEndpointDiscoveryPlugin_createProperties(
    PRESSequenceProperty *list, int32_t userDataMaxLength, int32_t groupDataMaxLength,
    int32_t topicDataMaxLength, int32_t, int32_t partitionMaxLength, int32_t contentFilterPropertyMaxLength,
    int32_t typeCodeMaxLength, int32_t propertyListMaxLength, int32_t propertyStringMaxLength,
    int32_t maxPartitions, int32_t locatorFilterSeqMaxLength, int32_t locatorFilterExpMaxLength,
    int32_t endpointType) {
    const char *const METHOD_NAME = "DISCSimpleEndpointDiscoveryPlugin_createProperties";
    // Topic data stands before group data here although the parameters come the other way round,
    // so check the pairs by name. The last three slots start out with null names; count has to
    // keep them away from the strlen of the size pass.
    DISCPropertyValue values[DISC_ENDPOINT_PROPERTY_MAX_COUNT] = {
        {"DiscBuiltinUserDataMaxLength", userDataMaxLength},
        {"DiscBuiltinTopicDataMaxLength", topicDataMaxLength},
        {"DiscBuiltinTopicGroupDataMaxLength", groupDataMaxLength},
        {"DiscBuiltinPartitionMaxLength", partitionMaxLength},
        {"DiscBuiltinTypeCodeMaxLength", typeCodeMaxLength},
        {"DiscBuiltinPropertyListMaxLength", propertyListMaxLength},
        {"DiscBuiltinPropertyStringMaxLength", propertyStringMaxLength}};
    int32_t count = 7;
    if (endpointType == DISC_ENDPOINT_PROPERTIES_SUBSCRIPTION) {
        values[count++] = {"DiscBuiltinCFTPropertyMaxLength", contentFilterPropertyMaxLength};
        values[count++] = {"DiscBuiltinMaxPartitions", maxPartitions};
    } else if (endpointType == DISC_ENDPOINT_PROPERTIES_PUBLICATION) {
        values[count++] = {"DiscBuiltinMaxPartitions", maxPartitions};
        values[count++] = {"DiscBuiltinLocatorFilterSeqMaxLength", locatorFilterSeqMaxLength};
        values[count++] = {"DiscBuiltinLocatorFilterExpMaxLength", locatorFilterExpMaxLength};
    } else {
        // This returns before DISCProperties_build runs, so the list keeps whatever it held when
        // it was passed in.
        DISCProperties_logError(METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "Unknown endpoint type");
        return 0;
    }
    return DISCProperties_build(list, values, count, METHOD_NAME);
}

// Both pointers are read, so the list must have been zeroed or gone through DISCProperties_build
// first. They are nulled after the release, which makes a second call on the same list harmless.
void DISCBuiltin_freePropertyList(PRESSequenceProperty *list) {
    if (list == nullptr) {
        return;
    }
    if (list->stringArea != nullptr) {
        QAVOsapiHeap_freeString(list->stringArea);
        list->stringArea = nullptr;
    }
    if (list->entries != nullptr) {
        QAVOsapiHeap_freeArray(list->entries);
        list->entries = nullptr;
    }
    list->maximum = 0;
    list->length = 0;
    list->stringAreaSize = 0;
    list->stringAreaUsed = 0;
}

bool DISCBuiltin_isDiscoveryTopicName(const char *name) {
    if (name == nullptr) {
        return false;
    }
    const char *const names[] = {DISC_PARTICIPANT_TOPIC_NAME, DISC_PARTICIPANT_PROXY_TOPIC_NAME,
                                 DISC_PARTICIPANT_STATE_TOPIC_NAME, DISC_PUBLICATION_TOPIC_NAME,
                                 DISC_SUBSCRIPTION_TOPIC_NAME};
    for (const char *candidate : names) {
        if (strcmp(name, candidate) == 0) {
            return true;
        }
    }
    return false;
}
