// The publication discovery sample: its defaults and the operations of its type plug-in, over
// the steps it shares with the subscription (endpoint_data.cpp).

#include <cstring>

#include "disc/builtin/discovery_properties.h"
#include "disc/builtin/endpoint_data.h"
#include "disc/builtin/endpoint_data_steps.h"

namespace {

// The tolerance of a writer's destination order: 0.1 s in units of 2^-32 s.
constexpr QAVClockTime DISC_PUBLICATION_DESTINATION_ORDER_TOLERANCE = {0, 0x19999999};
// A writer that leaves reliability out of its list is reliable and blocks at most 100 ms: the
// RTPS default of a writer. Other vendors announce reliability only when it differs from that,
// so a reliable remote writer must not be read as best effort. Our own writer always writes it.
constexpr PRESReliabilityQosPolicy DISC_PUBLICATION_DEFAULT_RELIABILITY = {PRES_RELIABILITY_RELIABLE,
                                                                           {0, 0x1999999a}};

// Overwrites the record field by field, whatever it held before. The braced values go in by
// position, so a member added or moved in one of those policy structs shifts the defaults, and the
// compiler stays silent while the types still convert. The locatorFilter is not set here: it is
// empty in a new record because the record is zeroed when it is taken from its pool.
void DISCPublicationParameter_setDefaults(DISCPublicationParameter *p) {
    p->endpointLocatorsDefaulted = 1;
    memset(&p->unicastLocators, 0, sizeof(p->unicastLocators));
    // The zero fill alone is not relied on to mark an unused entry: the whole array, in use or
    // not, gets the invalid transport class by name.
    for (QAVNetioLocator &locator : p->unicastLocators.locators) {
        locator.transport = VORN_TRANSPORT_CLASSID_INVALID;
    }
    // The names keep their pool buffers; only their text is set.
    if (p->topicName != nullptr) {
        // Copies 13 octets, the NUL included, without a bound, so topicName must point at a buffer
        // of at least that size. The get-sample path empties this text again after the initializer
        // has run.
        strcpy(p->topicName, "DefaultTopic");
    }
    if (p->typeName != nullptr) {
        p->typeName[0] = '\0';
    }
    p->groupEntityId = 0;
    p->typeCode = nullptr;
    p->reliability = DISC_PUBLICATION_DEFAULT_RELIABILITY;
    p->expectsAcknowledgement = 1;
    p->sendQueueSize = 1;
    p->typeMaxSizeSerialized = 0;
    p->ownershipStrength = 1;
    p->persistence = QAVClockTime_ZERO;
    p->liveliness = {0, QAVClockTime_INFINITE};
    p->durability = {0, 1};
    p->durabilityService = {QAVClockTime_ZERO, 0, 1, 1, 2, -1, {-1, 2}, -1, -1, -1, 1};
    p->ownership.kind = 0;
    p->presentation = {0, 0, 0};
    p->destinationOrder = {0, 0, DISC_PUBLICATION_DESTINATION_ORDER_TOLERANCE};
    p->deadline = QAVClockTime_INFINITE;
    p->latencyBudget = QAVClockTime_ZERO;
    p->lifespan = QAVClockTime_INFINITE;
    p->dataRepresentation = {};
    // Cleared, not returned: the record's pooled buffers go back with the sample.
    p->userData = {0, 0, nullptr};
    p->groupData = {0, 0, nullptr};
    p->topicData = {0, 0, nullptr};
    p->partition = {0, 0, nullptr};
    memset(&p->property, 0, sizeof(p->property));
    p->vendorGuid = MIGGuid{};
    p->serviceKind = 0;
    // Version and vendor start as this library's own. The get-sample path in type_plugins.cpp sets
    // vendorId back to 0 after this function, so the order of the two decides which value a new
    // sample shows.
    p->protocolVersion = MIG_RTPS_PROTOCOL_VERSION;
    p->vendorId = MIG_RTPS_VENDOR_ID;
    p->productVersion = {0, 0, '0', 0};
    p->unsupportedParameterFlag = 0;
    p->vendorFlag = 0;
}

}  // namespace

// Resets a sample in place and allocates nothing. A sample without a parameter record is accepted,
// and then only its two GUIDs are cleared. The result is 1 in either case. It serves both as the
// initializer handed to the deserialize steps and as the last step but one of getting a sample.
int DISCBuiltinTopicPublicationDataPlugin_initializeSample(void *sample) {
    DISCBuiltinTopicPublicationData *publication = static_cast<DISCBuiltinTopicPublicationData *>(sample);
    publication->participantGuid = MIGGuid{};
    publication->endpointGuid = MIGGuid{};
    if (publication->parameter != nullptr) {
        DISCPublicationParameter_setDefaults(publication->parameter);
    }
    return 1;
}

// The callback that serialize hands to the shared framing step. The cast matters: the sample
// arrives as a void pointer, and the typed pointer is what tells the shared writer that it has a
// publication. The unnamed arguments have no influence on what is written.
int DISCBuiltinTopicPublicationDataPlugin_serializeParameters(void *endpointData, const void *sample,
                                                              QAVCdrStream *stream, int, int, int, void *) {
    return DISCEndpointData_writeParameters(
        endpointData, static_cast<const DISCBuiltinTopicPublicationData *>(sample), stream);
}

// The encapsulation id the caller asks for is ignored; only the two flags, for the header and for
// the sample, reach the framing step.
int DISCBuiltinTopicPublicationDataPlugin_serialize(PRESTypePluginEndpointData endpointData,
                                                    const void *sample, QAVCdrStream *stream,
                                                    int serializeEncapsulation, uint16_t, int serializeSample,
                                                    void *) {
    return DISCEndpointData_serializeFramed(endpointData, sample, stream, serializeEncapsulation,
                                            serializeSample,
                                            DISCBuiltinTopicPublicationDataPlugin_serializeParameters);
}

// Called with one parameter of the list at a time. The outcome travels through ok, which must not
// be null: the shared reader gets the pointer, and the value it holds afterwards is also the
// result. The last argument is an untyped context that is read as 16-bit words.
int DISCBuiltinTopicPublicationDataPlugin_deserializeParameter(void *endpointData, int *ok, void *sample,
                                                               QAVCdrStream *stream, uint16_t parameterId,
                                                               uint16_t, int, int, void *parameter) {
    DISCEndpointData_readParameter(endpointData, ok, static_cast<DISCBuiltinTopicPublicationData *>(sample),
                                   stream, parameterId, static_cast<const uint16_t *>(parameter));
    return *ok;
}

// Tolerates a null sample address by passing a null sample on. The sample pointer is passed by
// value, so the caller's own pointer is not replaced.
int DISCBuiltinTopicPublicationDataPlugin_deserialize(PRESTypePluginEndpointData endpointData, void **sample,
                                                      void **, QAVCdrStream *stream,
                                                      int deserializeEncapsulation, int deserializeSample,
                                                      void *) {
    return DISCEndpointData_deserializeFramed(
        endpointData, sample != nullptr ? *sample : nullptr, stream, deserializeEncapsulation,
        deserializeSample, DISCBuiltinTopicPublicationDataPlugin_initializeSample,
        DISCBuiltinTopicPublicationDataPlugin_deserializeParameter, DISC_PUBLICATION_TOPIC_NAME);
}

// Differs from deserialize in two arguments: the shared key callback reads the parameters in place
// of the publication's own, and no topic name is given. The initializer is the same.
int DISCBuiltinTopicPublicationDataPlugin_deserializeKey(PRESTypePluginEndpointData endpointData,
                                                         void **sample, void **, QAVCdrStream *stream,
                                                         int deserializeEncapsulation, int deserializeKey,
                                                         void *) {
    return DISCEndpointData_deserializeFramed(
        endpointData, sample != nullptr ? *sample : nullptr, stream, deserializeEncapsulation, deserializeKey,
        DISCBuiltinTopicPublicationDataPlugin_initializeSample,
        DISCBuiltinTopicEndpointDataPlugin_deserializeKeyParameter, nullptr);
}

// Null limits stand for a record of all-zero limits, so the bound is then computed as for an
// endpoint that has no optional values configured.
uint32_t DISCBuiltinTopicPublicationDataPlugin_getSerializedSampleMaxSizeWithLimits(
    uint32_t offset, int includeEncapsulation, const DISCPublicationDataPools *limits) {
    const DISCPublicationDataPools none = {};
    return DISCEndpointData_getMaxSize(offset, includeEncapsulation, limits != nullptr ? limits : &none);
}

// The endpoint data supplies the limits through its pools record. Null endpoint data, or one
// without such a record, ends in the zero limits above.
uint32_t DISCBuiltinTopicPublicationDataPlugin_getSerializedSampleMaxSize(
    PRESTypePluginEndpointData endpointData, int includeEncapsulation, uint16_t, uint32_t currentAlignment) {
    const DISCBuiltinTopicPluginEndpointData *holder =
        static_cast<const DISCBuiltinTopicPluginEndpointData *>(endpointData);
    return DISCBuiltinTopicPublicationDataPlugin_getSerializedSampleMaxSizeWithLimits(
        currentAlignment, includeEncapsulation,
        holder != nullptr ? static_cast<const DISCPublicationDataPools *>(holder->pools) : nullptr);
}

// The endpoint data is not passed on, so the shared copy gets no pools from this call.
int DISCBuiltinTopicPublicationDataPlugin_copySample(PRESTypePluginEndpointData, void *destination,
                                                     const void *source) {
    return DISCEndpointData_copy(static_cast<DISCBuiltinTopicPublicationData *>(destination),
                                 static_cast<const DISCBuiltinTopicPublicationData *>(source));
}
