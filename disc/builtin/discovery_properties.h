#pragma once
// The property lists that the discovery plug-ins give their built-in writers and readers, so
// that the discovery type plug-ins can size their sample pools from the configured data
// limits; and the test for the discovery topic names.
//
// A list built here owns its entry array and its string buffer (both from the heap); names and
// values point into the string buffer, each value in a 32-octet slot that holds any decimal
// 32-bit number. Free it with DISCBuiltin_freePropertyList.

#include <cstdint>

#include "writer_history/pres_common/pres_sequence.h"

// What DISCSimpleEndpointDiscoveryPlugin_createProperties builds for.
constexpr int32_t DISC_ENDPOINT_PROPERTIES_SUBSCRIPTION = 1;
constexpr int32_t DISC_ENDPOINT_PROPERTIES_PUBLICATION = 2;

// The discovery topic names.
extern const char *const DISC_PARTICIPANT_TOPIC_NAME;        // "DISCParticipant"
extern const char *const DISC_PARTICIPANT_PROXY_TOPIC_NAME;  // "DISCParticipantProxy"
extern const char *const DISC_PARTICIPANT_STATE_TOPIC_NAME;  // "DISCParticipantState"
extern const char *const DISC_PUBLICATION_TOPIC_NAME;        // "DISCPublication"
extern const char *const DISC_SUBSCRIPTION_TOPIC_NAME;       // "DISCSubscription"

// The participant data list: user data, property list and property string maxima. 1, or 0
// (logged) when a buffer cannot be allocated; what was allocated is left for the caller's free.
int DISCSimpleParticipantDiscoveryPlugin_createProperties(PRESSequenceProperty *list,
                                                          int32_t userDataMaxLength,
                                                          int32_t propertyListMaxLength,
                                                          int32_t propertyStringMaxLength);

// The subscription (endpointType 1) or publication (2) data list. The subscription list carries
// no locator filter limits, the publication list no content filter limit. 1, or 0 (logged) for
// another endpoint type or an allocation failure.
int DISCSimpleEndpointDiscoveryPlugin_createProperties(
    PRESSequenceProperty *list, int32_t userDataMaxLength, int32_t groupDataMaxLength,
    int32_t topicDataMaxLength, int32_t unused, int32_t partitionMaxLength,
    int32_t contentFilterPropertyMaxLength, int32_t typeCodeMaxLength, int32_t propertyListMaxLength,
    int32_t propertyStringMaxLength, int32_t maxPartitions, int32_t locatorFilterSeqMaxLength,
    int32_t locatorFilterExpMaxLength, int32_t endpointType);

// Frees what a builder above allocated and zeroes the four counts. A partly built list is fine.
void DISCBuiltin_freePropertyList(PRESSequenceProperty *list);

// True when name is exactly (letter case included) one of the five discovery topic names;
// false for NULL.
bool DISCBuiltin_isDiscoveryTopicName(const char *name);
