// The subscription discovery sample: its defaults and the operations of its type plug-in, over
// the steps it shares with the publication (endpoint_data.cpp).

#include <cstring>

#include "disc/builtin/discovery_properties.h"
#include "disc/builtin/endpoint_data.h"
#include "disc/builtin/endpoint_data_steps.h"

namespace {

// A reader's source-timestamp tolerance: 30 s.
constexpr QAVClockTime DISC_SUBSCRIPTION_DESTINATION_ORDER_TOLERANCE = {30, 0};

// Shared by the unicast and the multicast list, so that both start the same way: zeroed as a
// whole, then the array's entries marked with the invalid transport class, without relying on zero
// to mean that.
void DISCSubscriptionParameter_clearLocators(PRESLocatorQosPolicy *list) {
    memset(list, 0, sizeof(*list));
    for (QAVNetioLocator &locator : list->locators) {
        locator.transport = VORN_TRANSPORT_CLASSID_INVALID;
    }
}

// Resets a reader's record; p must not be null. Compared with the writer's defaults it adds the
// multicast list, the inline QoS flag, the time filter and the content filter, and has no lifespan
// or ownership strength. The braced values go in by position, so they depend on the member order
// of the policy structs.
void DISCSubscriptionParameter_setDefaults(DISCSubscriptionParameter *p) {
    p->endpointLocatorsDefaulted = 1;
    DISCSubscriptionParameter_clearLocators(&p->unicastLocators);
    DISCSubscriptionParameter_clearLocators(&p->multicastLocators);
    // The names keep their pool buffers; only their text is set.
    if (p->topicName != nullptr) {
        // The text takes 13 octets with its NUL and the copy has no bound, so the name buffer must
        // be at least that large.
        strcpy(p->topicName, "DefaultTopic");
    }
    if (p->typeName != nullptr) {
        p->typeName[0] = '\0';
    }
    p->groupEntityId = 0;
    p->expectsInlineQos = 0;
    p->typeCode = nullptr;
    p->durability = {0, 1};
    // The second member is zero, where a writer's default blocks for up to 100 ms.
    p->reliability = {1, QAVClockTime_ZERO};
    p->receiveQueueSize = 1;
    p->timeBasedFilter = QAVClockTime_ZERO;
    p->liveliness = {0, QAVClockTime_INFINITE};
    p->ownership.kind = 0;
    p->presentation = {0, 0, 0};
    p->destinationOrder = {0, 0, DISC_SUBSCRIPTION_DESTINATION_ORDER_TOLERANCE};
    p->deadline = QAVClockTime_INFINITE;
    p->latencyBudget = QAVClockTime_ZERO;
    p->dataRepresentation = {};
    // Cleared, not returned: the record's pooled buffers go back with the sample.
    p->userData = {0, 0, nullptr};
    p->groupData = {0, 0, nullptr};
    p->topicData = {0, 0, nullptr};
    p->partition = {0, 0, nullptr};
    // The property structs hold pointers into pooled buffers too, so the zero fill drops those
    // pointers in the same way as the four sequences above.
    memset(&p->contentFilterProperty, 0, sizeof(p->contentFilterProperty));
    memset(&p->property, 0, sizeof(p->property));
    p->vendorGuid = MIGGuid{};
    p->serviceKind = 0;
    // These are this library's own values. Getting a sample from the pool overwrites vendorId with
    // 0 afterwards, while a sample initialized by a read keeps this one unless the list says
    // otherwise.
    p->protocolVersion = MIG_RTPS_PROTOCOL_VERSION;
    p->vendorId = MIG_RTPS_VENDOR_ID;
    p->productVersion = {0, 0, '0', 0};
    p->unsupportedParameterFlag = 0;
    p->vendorFlag = 0;
}

}  // namespace

// Works in place and reports 1 in either case. With a null parameter it clears the two GUIDs and
// stops, so a sample that has no record attached can also pass through it.
int DISCBuiltinTopicSubscriptionDataPlugin_initializeSample(void *sample) {
    DISCBuiltinTopicSubscriptionData *subscription = static_cast<DISCBuiltinTopicSubscriptionData *>(sample);
    subscription->participantGuid = MIGGuid{};
    subscription->endpointGuid = MIGGuid{};
    if (subscription->parameter != nullptr) {
        DISCSubscriptionParameter_setDefaults(subscription->parameter);
    }
    return 1;
}

// Handed to the framing step as a callback, hence the untyped sample and the unused integers. The
// cast gives the shared writer the type by which it tells a subscription from a publication.
int DISCBuiltinTopicSubscriptionDataPlugin_serializeParameters(void *endpointData, const void *sample,
                                                               QAVCdrStream *stream, int, int, int, void *) {
    return DISCEndpointData_writeParameters(
        endpointData, static_cast<const DISCBuiltinTopicSubscriptionData *>(sample), stream);
}

// Only the flags choose what is written, header, sample or both; the unnamed encapsulation id has
// no effect here.
int DISCBuiltinTopicSubscriptionDataPlugin_serialize(PRESTypePluginEndpointData endpointData,
                                                     const void *sample, QAVCdrStream *stream,
                                                     int serializeEncapsulation, uint16_t,
                                                     int serializeSample, void *) {
    return DISCEndpointData_serializeFramed(endpointData, sample, stream, serializeEncapsulation,
                                            serializeSample,
                                            DISCBuiltinTopicSubscriptionDataPlugin_serializeParameters);
}

// The shared reader reports through ok, and the same value is returned, so both ways of asking
// agree. The pointer is dereferenced unconditionally and must be valid.
int DISCBuiltinTopicSubscriptionDataPlugin_deserializeParameter(void *endpointData, int *ok, void *sample,
                                                                QAVCdrStream *stream, uint16_t parameterId,
                                                                uint16_t, int, int, void *parameter) {
    DISCEndpointData_readParameter(endpointData, ok, static_cast<DISCBuiltinTopicSubscriptionData *>(sample),
                                   stream, parameterId, static_cast<const uint16_t *>(parameter));
    return *ok;
}

// Hands over the reader's initializer and parameter callback together; they must stay a pair,
// because both cast the untyped sample to the subscription type. A null sample address becomes a
// null sample.
int DISCBuiltinTopicSubscriptionDataPlugin_deserialize(PRESTypePluginEndpointData endpointData, void **sample,
                                                       void **, QAVCdrStream *stream,
                                                       int deserializeEncapsulation, int deserializeSample,
                                                       void *) {
    return DISCEndpointData_deserializeFramed(
        endpointData, sample != nullptr ? *sample : nullptr, stream, deserializeEncapsulation,
        deserializeSample, DISCBuiltinTopicSubscriptionDataPlugin_initializeSample,
        DISCBuiltinTopicSubscriptionDataPlugin_deserializeParameter, DISC_SUBSCRIPTION_TOPIC_NAME);
}

// Uses the key callback common to both endpoint topics, but needs the subscription's own
// initializer, since the record behind the sample has a different layout. That is why this
// function is not shared with the publication.
int DISCBuiltinTopicSubscriptionDataPlugin_deserializeKey(PRESTypePluginEndpointData endpointData,
                                                          void **sample, void **, QAVCdrStream *stream,
                                                          int deserializeEncapsulation, int deserializeKey,
                                                          void *) {
    return DISCEndpointData_deserializeFramed(
        endpointData, sample != nullptr ? *sample : nullptr, stream, deserializeEncapsulation, deserializeKey,
        DISCBuiltinTopicSubscriptionDataPlugin_initializeSample,
        DISCBuiltinTopicEndpointDataPlugin_deserializeKeyParameter, nullptr);
}

// Takes the limits directly, for a caller that has no endpoint data. A null pointer counts as
// limits that are all zero.
uint32_t DISCBuiltinTopicSubscriptionDataPlugin_getSerializedSampleMaxSizeWithLimits(
    uint32_t offset, int includeEncapsulation, const DISCSubscriptionDataPools *limits) {
    const DISCSubscriptionDataPools none = {};
    return DISCEndpointData_getMaxSize(offset, includeEncapsulation, limits != nullptr ? limits : &none);
}

// The pools record is cast to the subscription's type without a check, so the endpoint data must
// come from the subscription's own attach.
uint32_t DISCBuiltinTopicSubscriptionDataPlugin_getSerializedSampleMaxSize(
    PRESTypePluginEndpointData endpointData, int includeEncapsulation, uint16_t, uint32_t currentAlignment) {
    const DISCBuiltinTopicPluginEndpointData *holder =
        static_cast<const DISCBuiltinTopicPluginEndpointData *>(endpointData);
    return DISCBuiltinTopicSubscriptionDataPlugin_getSerializedSampleMaxSizeWithLimits(
        currentAlignment, includeEncapsulation,
        holder != nullptr ? static_cast<const DISCSubscriptionDataPools *>(holder->pools) : nullptr);
}

// Both pointers are cast unchecked and must be subscription samples. No endpoint data reaches the
// shared copy.
int DISCBuiltinTopicSubscriptionDataPlugin_copySample(PRESTypePluginEndpointData, void *destination,
                                                      const void *source) {
    return DISCEndpointData_copy(static_cast<DISCBuiltinTopicSubscriptionData *>(destination),
                                 static_cast<const DISCBuiltinTopicSubscriptionData *>(source));
}
