// The steps of the publication and subscription discovery lists, written once for both
// records: the rows the two topics share are the same code, the rows of one topic only are
// behind `if constexpr` on the record type, so each step reads as its rows of the table.
//
// Reading runs parameter by parameter inside the window the list walk gives (the value's own
// length), so no value reader can reach the next parameter. Pooled values take one buffer from
// the plug-in's pools; a list that repeats a pooled parameter gives the buffer held so far back
// first, so a hostile list cannot drain a pool by repetition. Type codes never fail a sample.

#include "disc/builtin/endpoint_data.h"

#include <cstring>
#include <type_traits>

#include "disc/builtin/builtin_values.h"
#include "disc/builtin/disc_log.h"
#include "disc/builtin/discovery_properties.h"
#include "disc/builtin/endpoint_data_steps.h"
#include "platform/osapi/heap.h"
#include "platform/reda/fast_buffer_pool.h"
#include "wire/cdr/typecode.h"

namespace {

// Writes, reads, copies and sizes publication and subscription announcements as parameter lists,
// and derives key hashes from their GUIDs. Writing runs five steps in a fixed order, and the size
// computation adds up the same rows in that order. Reading takes one parameter at a time:
// DISCEndpointData_readParameter picks a reader by id and reports failure by clearing the caller's
// ok flag. Buffers for variable-length values come from pools reached through the endpoint data.
// The framed functions handle the encapsulation header around a list and, when reading, scan ahead
// for the vendor id that decides whether vendor parameters are read.
constexpr uint32_t DISC_STRING_MAX = DISC_BUILTIN_NAME_BUFFER_SIZE;
// The first product version whose type codes this system reads.
constexpr PRESProductVersion DISC_TYPE_CODE_MIN_PRODUCT_VERSION = {4, 2, 'd', 0};

// Drives the compile-time branches below. The branch of the other topic is not instantiated, so it
// may name fields that this record does not have.
template <class Sample>
constexpr bool DISCEndpoint_isSubscription = std::is_same_v<Sample, DISCBuiltinTopicSubscriptionData>;

// Picks the pools type together with the sample type, so a member that only one topic has, such as
// contentFilterPropertyPool, can be used only in that topic's branch.
template <class Sample>
using DISCEndpointPools = std::conditional_t<DISCEndpoint_isSubscription<Sample>, DISCSubscriptionDataPools,
                                             DISCPublicationDataPools>;

// The key functions and DISCEndpointData_deserializeFramed view either sample as publication data
// and touch its endpointGuid. Equal offset and equal size make that view, and the allocation in
// DISCBuiltinTopicEndpointData_createSample, fit a subscription sample too. Moving the field in
// one struct alone stops the build here.
static_assert(offsetof(DISCBuiltinTopicPublicationData, endpointGuid) ==
                      offsetof(DISCBuiltinTopicSubscriptionData, endpointGuid) &&
                  sizeof(DISCBuiltinTopicPublicationData) == sizeof(DISCBuiltinTopicSubscriptionData),
              "the key operations serve both samples through one layout");

// Returns null both for missing endpoint data and for endpoint data without pools, so callers test
// a single pointer. The cast is not checked at run time: Sample must be the topic that the pools
// were made for.
template <class Sample>
const DISCEndpointPools<Sample> *DISCEndpoint_getPools(const void *endpointData) {
    const DISCBuiltinTopicPluginEndpointData *holder =
        static_cast<const DISCBuiltinTopicPluginEndpointData *>(endpointData);
    return holder != nullptr ? static_cast<const DISCEndpointPools<Sample> *>(holder->pools) : nullptr;
}

// ---- writing ----

int DISCEndpoint_write(QAVCdrStream *stream, uint16_t parameterId, QAVCdrStreamParameterValueWriter writer,
                       const void *value, void *parameter = nullptr) {
    // The last argument is handed on for the value writer. It carries the address of a length
    // limit for the writers that need one and is null for the others.
    return QAVCdrStream_serializeParameter(stream, value, writer, parameterId, 0, 0, 0, nullptr, parameter);
}

// Serves values that are one 32-bit integer, which includes policies announced by their kind
// alone: durability, ownership and destination order.
int DISCEndpoint_writeLong(QAVCdrStream *stream, uint16_t parameterId, const int32_t *value) {
    return QAVCdrStream_serializePrimitiveParameter(stream, value, QAVCdr_LONG_KIND, parameterId);
}

// Guards the fixed locators array, whose count serves as loop bound and as index of the next free
// slot. The upper bound is inclusive because a full list is valid; code that appends has to test
// for a full list itself.
bool DISCEndpoint_isValidCount(const PRESLocatorQosPolicy *list) {
    return list->count >= 0 && list->count <= PRES_LOCATOR_QOS_POLICY_MAX_COUNT;
}

// One parameter per locator; withEncapsulationsOnly: the 0x8007/0x8008 rows, which carry only
// the locators that have encapsulation ids.
int DISCEndpoint_writeLocators(QAVCdrStream *stream, uint16_t parameterId, const PRESLocatorQosPolicy *list,
                               bool withEncapsulationsOnly) {
    // A count out of range fails the whole write, while an empty list writes nothing and succeeds.
    // With three locators of which only the second has encapsulation ids, the plain call writes
    // three parameters and the other call writes one.
    if (!DISCEndpoint_isValidCount(list)) {
        return 0;
    }
    for (int32_t i = 0; i < list->count; ++i) {
        const QAVNetioLocator *locator = &list->locators[i];
        if (!withEncapsulationsOnly) {
            if (!DISCEndpoint_write(stream, parameterId, MIGLocator_serialize, locator)) {
                return 0;
            }
        } else if (locator->encapsulationCount > 0 &&
                   !DISCEndpoint_write(stream, parameterId, MIGLocatorWithEncapsulations_serialize,
                                       locator)) {
            return 0;
        }
    }
    return 1;
}

// Rows 1 to 5: key, locators and names.
template <class Sample>
int DISCEndpoint_writeAddressing(QAVCdrStream *stream, const Sample *sample) {
    const auto *p = sample->parameter;
    // With the GUID in front, DISCBuiltinTopicEndpointDataPlugin_serializedSampleToKeyHash finds
    // the key in the first parameter and has nothing to step over. The first write that fails ends
    // the step, here as in the steps that follow.
    if (!DISCEndpoint_write(stream, DISC_PID_ENDPOINT_GUID, DISCBuiltin_serializeGuid,
                            &sample->endpointGuid) ||
        !DISCEndpoint_writeLocators(stream, DISC_PID_UNICAST_LOCATOR, &p->unicastLocators, false)) {
        return 0;
    }
    if constexpr (DISCEndpoint_isSubscription<Sample>) {
        if (!DISCEndpoint_writeLocators(stream, DISC_PID_MULTICAST_LOCATOR, &p->multicastLocators, false)) {
            return 0;
        }
    }
    // Both names go out under the limit that DISCEndpoint_readName, DISCEndpoint_copyName and the
    // maximum size also use. Changing it in one place alone would let one side produce names that
    // the other refuses.
    return QAVCdrStream_serializeStringParameter(stream, p->topicName, DISC_STRING_MAX,
                                                 DISC_PID_TOPIC_NAME) &&
           QAVCdrStream_serializeStringParameter(stream, p->typeName, DISC_STRING_MAX, DISC_PID_TYPE_NAME);
}

// Rows 6 to 11: reliability, the content filter, the deprecated values and ownership strength.
template <class Sample>
int DISCEndpoint_writeLeadingQos(QAVCdrStream *stream, const Sample *sample, const void *endpointData) {
    const auto *p = sample->parameter;
    if (!DISCEndpoint_write(stream, DISC_PID_RELIABILITY, DISCBuiltin_serializeKindAndDuration,
                            &p->reliability)) {
        return 0;
    }
    if constexpr (DISCEndpoint_isSubscription<Sample>) {
        const DISCSubscriptionDataPools *pools = DISCEndpoint_getPools<Sample>(endpointData);
        // Without pools there is no configured limit and the writer is handed 0. The filter is
        // optional: with a null buffer or a length of zero or less its parameter is left out and
        // the list goes on with the queue size.
        int32_t maximum = pools != nullptr ? pools->contentFilterPropertyMaxLength : 0;
        if (p->contentFilterProperty.buffer != nullptr && p->contentFilterProperty.length > 0 &&
            !DISCEndpoint_write(stream, DISC_PID_CONTENT_FILTER_PROPERTY,
                                DISCBuiltin_serializeContentFilterProperty, &p->contentFilterProperty,
                                &maximum)) {
            return 0;
        }
        return DISCEndpoint_writeLong(stream, DISC_PID_RECV_QUEUE_SIZE, &p->receiveQueueSize) &&
               DISCEndpoint_write(stream, DISC_PID_TIME_BASED_FILTER, DISCBuiltin_serializeDuration,
                                  &p->timeBasedFilter);
    } else {
        (void)endpointData;
        // These four rows are written whatever values they hold, in the order in which
        // DISCEndpointData_getMaxSize counts them.
        return DISCEndpoint_write(stream, DISC_PID_EXPECTS_ACK, DISCBuiltin_serializeBoolean,
                                  &p->expectsAcknowledgement) &&
               DISCEndpoint_writeLong(stream, DISC_PID_SEND_QUEUE_SIZE, &p->sendQueueSize) &&
               DISCEndpoint_writeLong(stream, DISC_PID_OWNERSHIP_STRENGTH, &p->ownershipStrength) &&
               DISCEndpoint_write(stream, DISC_PID_PERSISTENCE, DISCBuiltin_serializeDuration,
                                  &p->persistence);
    }
}

// Rows 12 to 20: the QoS policies every endpoint announces.
template <class Sample>
int DISCEndpoint_writePolicies(QAVCdrStream *stream, const Sample *sample) {
    const auto *p = sample->parameter;
    if (!DISCEndpoint_write(stream, DISC_PID_LIVELINESS, DISCBuiltin_serializeKindAndDuration,
                            &p->liveliness) ||
        !DISCEndpoint_writeLong(stream, DISC_PID_DURABILITY, &p->durability.kind)) {
        return 0;
    }
    // Durability service here and lifespan further down belong to publications only. The size
    // computation has the same two branches at the same places.
    if constexpr (!DISCEndpoint_isSubscription<Sample>) {
        if (!DISCEndpoint_write(stream, DISC_PID_DURABILITY_SERVICE,
                                DISCBuiltin_serializeDurabilityServiceQosPolicy, &p->durabilityService)) {
            return 0;
        }
    }
    if (!DISCEndpoint_writeLong(stream, DISC_PID_OWNERSHIP, &p->ownership.kind) ||
        !DISCEndpoint_write(stream, DISC_PID_PRESENTATION, DISCBuiltin_serializePresentationQosPolicy,
                            &p->presentation) ||
        !DISCEndpoint_writeLong(stream, DISC_PID_DESTINATION_ORDER, &p->destinationOrder.kind) ||
        !DISCEndpoint_write(stream, DISC_PID_DEADLINE, DISCBuiltin_serializeDuration, &p->deadline) ||
        !DISCEndpoint_write(stream, DISC_PID_LATENCY_BUDGET, DISCBuiltin_serializeDuration,
                            &p->latencyBudget)) {
        return 0;
    }
    if constexpr (!DISCEndpoint_isSubscription<Sample>) {
        if (!DISCEndpoint_write(stream, DISC_PID_LIFESPAN, DISCBuiltin_serializeDuration, &p->lifespan)) {
            return 0;
        }
    }
    // An empty list is what a list without the parameter means already.
    return p->dataRepresentation.count == 0 ||
           DISCEndpoint_write(stream, MIG_PID_DATA_REPRESENTATION,
                              DISCBuiltin_serializeDataRepresentationQosPolicy, &p->dataRepresentation);
}

int DISCEndpoint_writeOctets(QAVCdrStream *stream, uint16_t parameterId, const PRESSequenceOctet *sequence) {
    // An absent sequence and an empty one are treated alike: neither is written and both count as
    // success. The null test also covers a length that was set without a buffer.
    if (sequence->length == 0 || sequence->buffer == nullptr) {
        return 1;
    }
    return DISCEndpoint_write(stream, parameterId, DISCBuiltin_serializeOctetSequence, sequence);
}

// Rows 21 to 28: the pooled values, the group, the property list, the locator filter and the
// type's maximum size.
template <class Sample>
int DISCEndpoint_writeData(QAVCdrStream *stream, const Sample *sample, const void *endpointData) {
    const auto *p = sample->parameter;
    const auto *pools = DISCEndpoint_getPools<Sample>(endpointData);
    if (!DISCEndpoint_writeOctets(stream, DISC_PID_USER_DATA, &p->userData) ||
        !DISCEndpoint_writeOctets(stream, DISC_PID_GROUP_DATA, &p->groupData) ||
        !DISCEndpoint_writeOctets(stream, DISC_PID_TOPIC_DATA, &p->topicData)) {
        return 0;
    }
    // An empty partition leaves no parameter, whereas the group entity id after it goes out every
    // time.
    if (p->partition.length != 0 && p->partition.buffer != nullptr &&
        !DISCEndpoint_write(stream, DISC_PID_PARTITION, DISCBuiltin_serializePartitionQosPolicy,
                            &p->partition)) {
        return 0;
    }
    if (!DISCEndpoint_write(stream, DISC_PID_GROUP_ENTITY_ID, DISCBuiltin_serializeEntityId,
                            &p->groupEntityId)) {
        return 0;
    }
    // The limit here is one serialized size for the whole list, while DISCEndpoint_readProperty
    // works with separate list and string maxima. Whether the parameter is written at all depends
    // on the count of entries to be written and not on the length of the list, so no parameter
    // without entries goes out.
    int32_t propertyMaximum = pools != nullptr ? pools->propertyListMaxSerializedSize : 0;
    if (DISCBuiltin_getWrittenPropertyCount(&p->property) != 0 &&
        !DISCEndpoint_write(stream, DISC_PID_PROPERTY_LIST, DISCBuiltin_serializePropertyValue, &p->property,
                            &propertyMaximum)) {
        return 0;
    }
    if constexpr (!DISCEndpoint_isSubscription<Sample>) {
        if (p->locatorFilter.length != 0 && p->locatorFilter.entries != nullptr &&
            !DISCEndpoint_write(stream, DISC_PID_LOCATOR_FILTER,
                                DISCBuiltin_serializeLocatorFilterQosProperty, &p->locatorFilter)) {
            return 0;
        }
        return DISCEndpoint_writeLong(stream, DISC_PID_TYPE_MAX_SIZE_SERIALIZED, &p->typeMaxSizeSerialized);
    }
    return 1;
}

// Row 34: a type code that does not fit is left out (the parameter rolled back) and the
// endpoint is announced without it.
template <class Sample>
void DISCEndpoint_writeTypeCode(QAVCdrStream *stream, const Sample *sample, const void *endpointData) {
    static const char *const METHOD_NAME = "DISCEndpoint_writeTypeCode";
    const auto *p = sample->parameter;
    // The function returns nothing, so a type code that fails cannot stop the list: the caller
    // goes on as if the record had none. A null topic name is replaced in the log because the
    // message takes a string.
    if (p->typeCode == nullptr) {
        return;
    }
    const auto *pools = DISCEndpoint_getPools<Sample>(endpointData);
    int32_t maximum = pools != nullptr ? pools->typeCodeMaxLength : 0;
    if (!DISCEndpoint_write(stream, DISC_PID_TYPE_CODE, QAVCdrTypeCode_serializeTypeCode, p->typeCode,
                            &maximum)) {
        DISCBuiltin_logIf(QAVLog_LEVEL_WARNING, METHOD_NAME, &DISC_LOG_TYPE_CODE_TOO_LONG_s,
                          p->topicName != nullptr ? p->topicName : "");
    }
}

// Rows 29 to 37: the vendor's values, versions, type code and the locators' encapsulations.
template <class Sample>
int DISCEndpoint_writeVendorValues(QAVCdrStream *stream, const Sample *sample, const void *endpointData) {
    const auto *p = sample->parameter;
    // The product version has to go out before the type code. DISCEndpoint_readTypeCode compares
    // the version that is in the record when the type code arrives, so with the two swapped it
    // would judge by the value that was there before.
    if (!DISCEndpoint_write(stream, DISC_PID_VENDOR_GUID, DISCBuiltin_serializeGuid, &p->vendorGuid) ||
        !DISCEndpoint_writeLong(stream, DISC_PID_SERVICE_KIND, &p->serviceKind) ||
        !DISCEndpoint_write(stream, DISC_PID_PROTOCOL_VERSION, MIGProtocolVersion_serialize,
                            &p->protocolVersion) ||
        !DISCEndpoint_write(stream, DISC_PID_VENDOR_ID, MIGProtocolVersion_serialize, &p->vendorId) ||
        !DISCEndpoint_write(stream, DISC_PID_PRODUCT_VERSION, DISCBuiltin_serializeProductVersion,
                            &p->productVersion)) {
        return 0;
    }
    DISCEndpoint_writeTypeCode(stream, sample, endpointData);
    if (!DISCEndpoint_write(stream, DISC_PID_VENDOR_FLAG, DISCBuiltin_serializeBoolean, &p->vendorFlag)) {
        return 0;
    }
    // This pass repeats locators that DISCEndpoint_writeAddressing has already written plainly.
    // Coming second, they find their plain twin in the reader's list and only add encapsulations
    // to it. Sent first, they would be appended, and the plain rows, which are added without a
    // search, would then double them.
    if constexpr (DISCEndpoint_isSubscription<Sample>) {
        return DISCEndpoint_writeLocators(stream, DISC_PID_UNICAST_LOCATOR_WITH_ENCAPSULATIONS,
                                          &p->unicastLocators, true) &&
               DISCEndpoint_writeLocators(stream, DISC_PID_MULTICAST_LOCATOR_WITH_ENCAPSULATIONS,
                                          &p->multicastLocators, true);
    }
    return 1;
}

// ---- reading ----

// What one parameter did to the sample.
enum DISCEndpointReadResult { DISC_ENDPOINT_READ, DISC_ENDPOINT_FAILED, DISC_ENDPOINT_UNKNOWN };

// Zero becomes a failure and not unknown. The difference matters to
// DISCEndpointData_readParameter: an id that nobody handles is usually passed over, a known value
// that cannot be read is not.
DISCEndpointReadResult DISCEndpoint_result(int ok) {
    return ok ? DISC_ENDPOINT_READ : DISC_ENDPOINT_FAILED;
}

DISCEndpointReadResult DISCEndpoint_read(QAVCdrStream *stream, QAVCdrStreamParameterValueReader reader,
                                         void *value, void *parameter = nullptr) {
    // The reader gets null for the endpoint data, so one that needs a pool receives it through
    // parameter, either as the pool itself or as a struct holding the pool and its limits.
    return DISCEndpoint_result(reader(nullptr, value, stream, 0, 0, 0, parameter));
}

// Does nothing without a pool or a buffer, so callers need not ask whether the parameter has been
// read before.
void DISCEndpoint_returnBuffer(REDAFastBufferPool *pool, void *buffer) {
    if (pool != nullptr && buffer != nullptr) {
        REDAFastBufferPool_returnBuffer(pool, buffer);
    }
}

// Pooled values: the buffer a repeated parameter holds goes back before the reader takes a
// new one. Every buffer of a record being read came from this plug-in's pools: the defaults
// cleared the record before the walk.
DISCEndpointReadResult DISCEndpoint_readOctets(QAVCdrStream *stream, QAVCdrStreamParameterValueReader reader,
                                               PRESSequenceOctet *sequence, REDAFastBufferPool *pool) {
    // The order is return, clear, read. If the reader then fails, the record holds null and not a
    // buffer that has already gone back, which a later release would return a second time.
    DISCEndpoint_returnBuffer(pool, sequence->buffer);
    *sequence = PRESSequenceOctet{0, 0, nullptr};
    return DISCEndpoint_read(stream, reader, sequence, pool);
}

DISCEndpointReadResult DISCEndpoint_readPartition(QAVCdrStream *stream, PRESPartitionQosPolicy *partition,
                                                  REDAFastBufferPool *pool) {
    // A second partition parameter replaces the first and does not add to it, because the field is
    // cleared between the return and the read.
    DISCEndpoint_returnBuffer(pool, partition->buffer);
    *partition = PRESPartitionQosPolicy{0, 0, nullptr};
    return DISCEndpoint_read(stream, DISCBuiltin_deserializePartitionQosPolicy, partition, pool);
}

template <class Pools>
DISCEndpointReadResult DISCEndpoint_readProperty(QAVCdrStream *stream, PRESSequenceProperty *property,
                                                 const Pools *pools) {
    // The entries pointer is what goes back to the pool, and it is the only buffer returned for
    // the list. The limits travel with the pool in a struct on this stack frame, which has to last
    // just for the one read.
    DISCEndpoint_returnBuffer(pools->propertyPool, property->entries);
    memset(property, 0, sizeof(*property));
    DISCBuiltinPropertyListReadParameter parameter = {pools->propertyPool, pools->propertyListMaxLength,
                                                      pools->propertyStringMaxLength};
    return DISCEndpoint_read(stream, DISCBuiltin_deserializePropertyQosPolicy, property, &parameter);
}

DISCEndpointReadResult DISCEndpoint_readLocator(QAVCdrStream *stream, PRESLocatorQosPolicy *list,
                                                int32_t *endpointLocatorsDefaulted) {
    // The test comes first because count is the index of the slot about to be filled. A locator
    // beyond the maximum fails the parameter and is not dropped quietly.
    if (!DISCEndpoint_isValidCount(list) || list->count == PRES_LOCATOR_QOS_POLICY_MAX_COUNT) {
        return DISC_ENDPOINT_FAILED;
    }
    if (!MIGLocator_deserialize(nullptr, &list->locators[list->count], stream, 0, 0, 0, nullptr)) {
        return DISC_ENDPOINT_FAILED;
    }
    // The count grows only after a good read, so a failed one leaves a half-filled slot outside
    // the valid range.
    ++list->count;
    // Cleared once a unicast locator has come from the list itself. The multicast callers pass
    // null, so their locators leave the flag alone.
    if (endpointLocatorsDefaulted != nullptr) {
        *endpointLocatorsDefaulted = 0;
    }
    return DISC_ENDPOINT_READ;
}

// 0x8007 and 0x8008: the encapsulations of a locator already held replace its own; a locator
// not held yet is appended with them.
DISCEndpointReadResult DISCEndpoint_readLocatorEncapsulations(QAVCdrStream *stream,
                                                              PRESLocatorQosPolicy *list,
                                                              int32_t *endpointLocatorsDefaulted) {
    // Read into a local first, because the slot it belongs to is known only after the search. With
    // A and B held, B arriving with two ids changes B and leaves the count at 2; C arriving is
    // appended and makes it 3.
    QAVNetioLocator received;
    QAVNetioLocator_initialize(&received);
    if (!DISCEndpoint_isValidCount(list) ||
        !MIGLocatorWithEncapsulations_deserialize(nullptr, &received, stream, 0, 0, 0, nullptr)) {
        return DISC_ENDPOINT_FAILED;
    }
    for (int32_t i = 0; i < list->count; ++i) {
        QAVNetioLocator *held = &list->locators[i];
        if (QAVNetioLocator_compare(held, &received, false) == 0) {
            held->encapsulationCount = received.encapsulationCount;
            memcpy(held->encapsulations, received.encapsulations, sizeof(held->encapsulations));
            return DISC_ENDPOINT_READ;
        }
    }
    // The test for a full list comes after the search, so a full list can still take new
    // encapsulations for a locator it holds. Only a new locator fails here.
    if (list->count == PRES_LOCATOR_QOS_POLICY_MAX_COUNT) {
        return DISC_ENDPOINT_FAILED;
    }
    list->locators[list->count++] = received;
    if (endpointLocatorsDefaulted != nullptr) {
        *endpointLocatorsDefaulted = 0;
    }
    return DISC_ENDPOINT_READ;
}

DISCEndpointReadResult DISCEndpoint_readName(QAVCdrStream *stream, char *buffer) {
    // The name buffer must already hang on the record and have room for DISC_STRING_MAX octets;
    // nothing is allocated here. A repeated name overwrites the earlier one.
    if (buffer == nullptr) {
        return DISC_ENDPOINT_FAILED;
    }
    return DISCEndpoint_result(QAVCdrStream_deserializeString(stream, buffer, DISC_STRING_MAX));
}

// 0x8004: only from a product that writes type codes this system reads; a type code that
// cannot be read (no pool, too long, malformed) is dropped and the sample kept.
template <class Sample>
DISCEndpointReadResult DISCEndpoint_readTypeCode(QAVCdrStream *stream, Sample *sample,
                                                 const DISCEndpointPools<Sample> *pools) {
    auto *p = sample->parameter;
    // DISC_ENDPOINT_READ means here that the value was passed over without complaint, so neither
    // an older product nor a plug-in without pools costs the sample. The version compared is the
    // one in the record at this moment.
    if (PRESProductVersion_compare(&p->productVersion, &DISC_TYPE_CODE_MIN_PRODUCT_VERSION) < 0 ||
        pools == nullptr) {
        return DISC_ENDPOINT_READ;
    }
    // The type code held so far goes back before the new one is tried, so a second one that cannot
    // be read leaves the record with none. The reader fills a local pointer, and the record gets
    // it only on success.
    DISCEndpoint_returnBuffer(pools->typeCodePool, p->typeCode);
    p->typeCode = nullptr;
    QAVCdrTypeCode *typeCode = nullptr;
    if (QAVCdrTypeCode_deserializeTypeCode(nullptr, &typeCode, stream, pools->typeCodePool)) {
        p->typeCode = typeCode;
    }
    return DISC_ENDPOINT_READ;
}

// The vendor parameters, read only from this system's own vendor.
template <class Sample>
DISCEndpointReadResult DISCEndpoint_readVendorParameter(QAVCdrStream *stream, Sample *sample, uint16_t id,
                                                        const DISCEndpointPools<Sample> *pools) {
    auto *p = sample->parameter;
    switch (id) {
        case DISC_PID_PRODUCT_VERSION:
            return DISCEndpoint_read(stream, DISCBuiltin_deserializeProductVersion, &p->productVersion);
        case DISC_PID_VENDOR_GUID:
            return DISCEndpoint_read(stream, DISCBuiltin_deserializeGuid, &p->vendorGuid);
        case DISC_PID_SERVICE_KIND:
            return DISCEndpoint_read(stream, DISCBuiltin_deserializeLong, &p->serviceKind);
        case DISC_PID_TYPE_CODE:
            return DISCEndpoint_readTypeCode(stream, sample, pools);
        case DISC_PID_VENDOR_FLAG:
            return DISCEndpoint_read(stream, DISCBuiltin_deserializeBoolean, &p->vendorFlag);
        default:
            break;
    }
    // These ids are known to one topic only. In a list of the other topic they end as unknown,
    // which is passed over unless the parameter is marked must-understand.
    if constexpr (DISCEndpoint_isSubscription<Sample>) {
        if (id == DISC_PID_UNICAST_LOCATOR_WITH_ENCAPSULATIONS) {
            return DISCEndpoint_readLocatorEncapsulations(stream, &p->unicastLocators,
                                                          &p->endpointLocatorsDefaulted);
        }
        if (id == DISC_PID_MULTICAST_LOCATOR_WITH_ENCAPSULATIONS) {
            return DISCEndpoint_readLocatorEncapsulations(stream, &p->multicastLocators, nullptr);
        }
    } else if (id == DISC_PID_LOCATOR_FILTER) {
        // A type code is dropped when there are no pools; a locator filter in the same position
        // counts as a failed read.
        if (pools == nullptr) {
            return DISC_ENDPOINT_FAILED;
        }
        DISCEndpoint_returnBuffer(pools->locatorFilterPool, p->locatorFilter.buffer);
        memset(&p->locatorFilter, 0, sizeof(p->locatorFilter));
        return DISCEndpoint_read(stream, DISCBuiltin_deserializeLocatorFilterQosProperty, &p->locatorFilter,
                                 pools->locatorFilterPool);
    }
    return DISC_ENDPOINT_UNKNOWN;
}

// The pooled parameters (user, group and topic data, partition, property list, and the
// subscription's content filter); none can be read without the plug-in's endpoint data.
template <class Sample>
DISCEndpointReadResult DISCEndpoint_readPooledParameter(QAVCdrStream *stream, Sample *sample, uint16_t id,
                                                        const DISCEndpointPools<Sample> *pools) {
    auto *p = sample->parameter;
    // DISCEndpoint_isPooledId has let only known ids through to this function, so missing pools
    // mean a known parameter that cannot be read and not an unknown one.
    if (pools == nullptr) {
        return DISC_ENDPOINT_FAILED;
    }
    switch (id) {
        case DISC_PID_USER_DATA:
            return DISCEndpoint_readOctets(stream, DISCBuiltin_deserializeUserDataQosPolicy, &p->userData,
                                           pools->userDataPool);
        case DISC_PID_GROUP_DATA:
            return DISCEndpoint_readOctets(stream, DISCBuiltin_deserializeGroupDataQosPolicy, &p->groupData,
                                           pools->groupDataPool);
        case DISC_PID_TOPIC_DATA:
            return DISCEndpoint_readOctets(stream, DISCBuiltin_deserializeTopicDataQosPolicy, &p->topicData,
                                           pools->topicDataPool);
        case DISC_PID_PARTITION:
            return DISCEndpoint_readPartition(stream, &p->partition, pools->partitionPool);
        case DISC_PID_PROPERTY_LIST:
            return DISCEndpoint_readProperty(stream, &p->property, pools);
        default:
            break;
    }
    if constexpr (DISCEndpoint_isSubscription<Sample>) {
        if (id != DISC_PID_CONTENT_FILTER_PROPERTY) {
            return DISC_ENDPOINT_UNKNOWN;
        }
        // The content filter follows the order of the other pooled values: return the old buffer,
        // clear the field, then read. A repeated filter thus replaces the earlier one as a whole.
        DISCEndpoint_returnBuffer(pools->contentFilterPropertyPool, p->contentFilterProperty.buffer);
        memset(&p->contentFilterProperty, 0, sizeof(p->contentFilterProperty));
        return DISCEndpoint_read(stream, DISCBuiltin_deserializeContentFilterProperty,
                                 &p->contentFilterProperty, pools->contentFilterPropertyPool);
    }
    return DISC_ENDPOINT_UNKNOWN;
}

// Has to name the same ids as DISCEndpoint_readPooledParameter. An id missing here goes to
// DISCEndpoint_readSharedParameter, which has no case for it, and its value would be passed over.
// A content filter id in a publication list takes just that way and ends as unknown.
bool DISCEndpoint_isPooledId(uint16_t id, bool isSubscription) {
    return id == DISC_PID_USER_DATA || id == DISC_PID_GROUP_DATA || id == DISC_PID_TOPIC_DATA ||
           id == DISC_PID_PARTITION || id == DISC_PID_PROPERTY_LIST ||
           (isSubscription && id == DISC_PID_CONTENT_FILTER_PROPERTY);
}

// The standard parameters of one topic only.
template <class Sample>
DISCEndpointReadResult DISCEndpoint_readTopicParameter(QAVCdrStream *stream, Sample *sample, uint16_t id) {
    // The last stop for a standard id: the shared switch has already had its turn, so what is not
    // named here is unknown. That includes parameters of the other topic; a lifespan in a
    // subscription list, for example, leaves the record untouched.
    auto *p = sample->parameter;
    if constexpr (DISCEndpoint_isSubscription<Sample>) {
        switch (id) {
            case DISC_PID_TIME_BASED_FILTER:
                return DISCEndpoint_read(stream, DISCBuiltin_deserializeDuration, &p->timeBasedFilter);
            case DISC_PID_RECV_QUEUE_SIZE:
                return DISCEndpoint_read(stream, DISCBuiltin_deserializeLong, &p->receiveQueueSize);
            case DISC_PID_MULTICAST_LOCATOR:
                return DISCEndpoint_readLocator(stream, &p->multicastLocators, nullptr);
            case DISC_PID_EXPECTS_INLINE_QOS: {
                // Read through a plain octet so that whatever is not zero, 0xFF for example, is
                // stored as 1. The write steps have no row for this parameter, and accordingly the
                // maximum size counts none.
                uint8_t octet = 0;
                if (!QAVCdrStream_deserializeOctet(stream, &octet)) {
                    return DISC_ENDPOINT_FAILED;
                }
                p->expectsInlineQos = octet != 0 ? 1 : 0;
                return DISC_ENDPOINT_READ;
            }
            default:
                return DISC_ENDPOINT_UNKNOWN;
        }
    } else {
        switch (id) {
            case DISC_PID_PERSISTENCE:
                return DISCEndpoint_read(stream, DISCBuiltin_deserializeDuration, &p->persistence);
            case DISC_PID_OWNERSHIP_STRENGTH:
                return DISCEndpoint_read(stream, DISCBuiltin_deserializeLong, &p->ownershipStrength);
            case DISC_PID_EXPECTS_ACK:
                return DISCEndpoint_read(stream, DISCBuiltin_deserializeBoolean, &p->expectsAcknowledgement);
            case DISC_PID_SEND_QUEUE_SIZE:
                return DISCEndpoint_read(stream, DISCBuiltin_deserializeLong, &p->sendQueueSize);
            case DISC_PID_DURABILITY_SERVICE:
                return DISCEndpoint_read(stream, DISCBuiltin_deserializeDurabilityServiceQosPolicy,
                                         &p->durabilityService);
            case DISC_PID_LIFESPAN:
                return DISCEndpoint_read(stream, DISCBuiltin_deserializeDuration, &p->lifespan);
            case DISC_PID_TYPE_MAX_SIZE_SERIALIZED:
                return DISCEndpoint_read(stream, DISCBuiltin_deserializeLong, &p->typeMaxSizeSerialized);
            default:
                return DISC_ENDPOINT_UNKNOWN;
        }
    }
}

// The standard parameters both topics read in place.
template <class Sample>
DISCEndpointReadResult DISCEndpoint_readSharedParameter(QAVCdrStream *stream, Sample *sample, uint16_t id) {
    auto *p = sample->parameter;
    switch (id) {
        // The GUID goes into the sample and not into its record, because the key functions also
        // work on samples that have no record.
        case DISC_PID_ENDPOINT_GUID:
            return DISCEndpoint_read(stream, DISCBuiltin_deserializeGuid, &sample->endpointGuid);
        case DISC_PID_UNICAST_LOCATOR:
            return DISCEndpoint_readLocator(stream, &p->unicastLocators, &p->endpointLocatorsDefaulted);
        case DISC_PID_TOPIC_NAME:
            return DISCEndpoint_readName(stream, p->topicName);
        case DISC_PID_TYPE_NAME:
            return DISCEndpoint_readName(stream, p->typeName);
        case DISC_PID_PROTOCOL_VERSION:
            return DISCEndpoint_read(stream, MIGProtocolVersion_deserialize, &p->protocolVersion);
        case DISC_PID_VENDOR_ID:
            return DISCEndpoint_read(stream, MIGProtocolVersion_deserialize, &p->vendorId);
        case DISC_PID_RELIABILITY:
            return DISCEndpoint_read(stream, DISCBuiltin_deserializeKindAndDuration, &p->reliability);
        case DISC_PID_LIVELINESS:
            return DISCEndpoint_read(stream, DISCBuiltin_deserializeKindAndDuration, &p->liveliness);
        case DISC_PID_DURABILITY:
            return DISCEndpoint_read(stream, DISCBuiltin_deserializeDurabilityQosPolicy, &p->durability);
        case DISC_PID_OWNERSHIP:
            return DISCEndpoint_read(stream, DISCBuiltin_deserializeLong, &p->ownership.kind);
        case DISC_PID_DESTINATION_ORDER:
            return DISCEndpoint_read(stream, DISCBuiltin_deserializeLong, &p->destinationOrder.kind);
        case DISC_PID_PRESENTATION:
            return DISCEndpoint_read(stream, DISCBuiltin_deserializePresentationQosPolicy, &p->presentation);
        case DISC_PID_DEADLINE:
            return DISCEndpoint_read(stream, DISCBuiltin_deserializeDuration, &p->deadline);
        case DISC_PID_LATENCY_BUDGET:
            return DISCEndpoint_read(stream, DISCBuiltin_deserializeDuration, &p->latencyBudget);
        case MIG_PID_DATA_REPRESENTATION:
            return DISCEndpoint_read(stream, DISCBuiltin_deserializeDataRepresentationQosPolicy,
                                     &p->dataRepresentation);
        case DISC_PID_GROUP_ENTITY_ID:
            return DISCEndpoint_read(stream, DISCBuiltin_deserializeEntityId, &p->groupEntityId);
        default:
            return DISCEndpoint_readTopicParameter(stream, sample, id);
    }
}

// ---- copying ----

bool DISCEndpoint_copyLocators(PRESLocatorQosPolicy *destination, const PRESLocatorQosPolicy *source) {
    // Copies the locators in use and leaves the destination's slots behind them as they were,
    // since count tells which are valid. Both arrays have the same size, so the test of the source
    // count bounds the writes as well.
    if (!DISCEndpoint_isValidCount(source)) {
        return false;
    }
    for (int32_t i = 0; i < source->count; ++i) {
        destination->locators[i] = source->locators[i];
    }
    destination->count = source->count;
    return true;
}

// A received name holds at most 255 characters; a copy accepts exactly those.
bool DISCEndpoint_copyName(char *destination, const char *source) {
    if (source == nullptr || destination == nullptr) {
        return false;
    }
    // The search for the NUL stops at the limit, so an unterminated source is refused without
    // reading beyond DISC_STRING_MAX octets. A name of 6 characters copies 7 octets, its NUL
    // included.
    const size_t length = strnlen(source, DISC_STRING_MAX);
    if (length >= DISC_STRING_MAX) {
        return false;
    }
    memcpy(destination, source, length + 1);
    return true;
}

// Octet sequences and the partition text: {maximum, length, buffer} alike.
template <class Sequence>
bool DISCEndpoint_copySequence(Sequence *destination, const Sequence *source) {
    // The destination keeps its own buffer and maximum; only the content and the length change. A
    // source of 300 octets against a maximum of 256 fails before anything is touched, while a
    // length of 0 succeeds even when both buffers are null.
    if (source->length < 0 || destination->maximum < source->length) {
        return false;
    }
    if (source->length != 0) {
        if (destination->buffer == nullptr || source->buffer == nullptr) {
            return false;
        }
        memcpy(destination->buffer, source->buffer, static_cast<size_t>(source->length));
    }
    destination->length = source->length;
    return true;
}

bool DISCEndpoint_copyPartition(PRESPartitionQosPolicy *destination, const PRESPartitionQosPolicy *source) {
    if (!DISCEndpoint_copySequence(destination, source)) {
        return false;
    }
    // The text is read as a NUL-terminated string where the buffer leaves room for the NUL.
    if (destination->buffer != nullptr && destination->maximum > destination->length) {
        // With a maximum of 8 and a length of 5 the NUL goes to index 5. With a length of 8 there
        // is no room for it and the length alone bounds the text.
        destination->buffer[destination->length] = '\0';
    }
    return true;
}

bool DISCEndpoint_copyLocatorFilter(PRESLocatorFilterQosProperty *destination,
                                    const PRESLocatorFilterQosProperty *source) {
    // The expressions are packed behind the entries and the name area: start over there.
    if (destination->buffer != nullptr && destination->filterName != nullptr) {
        // Left at its old mark, a destination used for one sample after another would fill up
        // although each copy replaces the last. If the name area starts 64 octets into the buffer,
        // the mark goes back to 64 plus PRES_LOCATOR_FILTER_NAME_MAX_LENGTH.
        destination->bufferUsed = static_cast<int32_t>(destination->filterName - destination->buffer) +
                                  PRES_LOCATOR_FILTER_NAME_MAX_LENGTH;
    }
    return PRESLocatorFilterQosProperty_copy(destination, source);
}

bool DISCEndpoint_copyContentFilter(PRESContentFilterProperty *destination,
                                    const PRESContentFilterProperty *source) {
    // A source without a filter is copied as such. The destination's pointers are nulled so that
    // none still shows the filter of an earlier sample, while its buffer pointer is left in place
    // for the next copy.
    if (source->buffer == nullptr || source->contentFilteredTopicName == nullptr || source->length <= 0) {
        destination->length = 0;
        destination->contentFilteredTopicName = nullptr;
        destination->relatedTopicName = nullptr;
        destination->filterClassName = nullptr;
        destination->filterExpression = nullptr;
        destination->parameters = nullptr;
        destination->parameterCount = 0;
        return true;
    }
    return DISCBuiltin_copyContentFilterProperty(destination, source) != 0;
}

bool DISCEndpoint_copyProperty(PRESSequenceProperty *destination, const PRESSequenceProperty *source) {
    // Length and used mark go back to zero, so the entries of an earlier sample no longer count.
    // The entry array and the string buffer stay with the destination.
    if (source->length == 0) {
        destination->length = 0;
        destination->stringAreaUsed = 0;
        return true;
    }
    return DISCBuiltin_copyPropertyQosPolicy(destination, source) != 0;
}

// The locators and names; fails on a locator count outside 0..4 or a name that cannot be copied.
template <class Parameter>
bool DISCEndpoint_copyAddressing(Parameter *to, const Parameter *from) {
    // The counts are tested before anything is stored, which is why the results of
    // DISCEndpoint_copyLocators can be ignored: it fails on this same test alone. A bad multicast
    // count therefore leaves both destination lists as they were.
    if (!DISCEndpoint_isValidCount(&from->unicastLocators)) {
        return false;
    }
    if constexpr (std::is_same_v<Parameter, DISCSubscriptionParameter>) {
        if (!DISCEndpoint_isValidCount(&from->multicastLocators)) {
            return false;
        }
        DISCEndpoint_copyLocators(&to->multicastLocators, &from->multicastLocators);
    }
    to->endpointLocatorsDefaulted = from->endpointLocatorsDefaulted;
    DISCEndpoint_copyLocators(&to->unicastLocators, &from->unicastLocators);
    return DISCEndpoint_copyName(to->topicName, from->topicName) &&
           DISCEndpoint_copyName(to->typeName, from->typeName);
}

// Every value held in the record itself.
template <class Parameter>
void DISCEndpoint_copyPolicies(Parameter *to, const Parameter *from) {
    // These assignments have no failure to report, so the function returns nothing. A field added
    // to a record needs its own line here, or in the branch below when only one of the two records
    // has it.
    to->reliability = from->reliability;
    to->liveliness = from->liveliness;
    to->durability = from->durability;
    to->ownership = from->ownership;
    to->presentation = from->presentation;
    to->destinationOrder = from->destinationOrder;
    to->deadline = from->deadline;
    to->latencyBudget = from->latencyBudget;
    to->dataRepresentation = from->dataRepresentation;
    to->groupEntityId = from->groupEntityId;
    to->serviceKind = from->serviceKind;
    to->vendorGuid = from->vendorGuid;
    to->protocolVersion = from->protocolVersion;
    to->vendorId = from->vendorId;
    DISCBuiltin_copyProductVersion(&to->productVersion, &from->productVersion);
    to->vendorFlag = from->vendorFlag;
    if constexpr (std::is_same_v<Parameter, DISCSubscriptionParameter>) {
        to->receiveQueueSize = from->receiveQueueSize;
        to->timeBasedFilter = from->timeBasedFilter;
        to->expectsInlineQos = from->expectsInlineQos;
    } else {
        to->expectsAcknowledgement = from->expectsAcknowledgement;
        to->sendQueueSize = from->sendQueueSize;
        to->typeMaxSizeSerialized = from->typeMaxSizeSerialized;
        to->ownershipStrength = from->ownershipStrength;
        to->persistence = from->persistence;
        to->durabilityService = from->durabilityService;
        to->lifespan = from->lifespan;
    }
}

// The values held in pool buffers: into the destination's own buffers.
template <class Parameter>
bool DISCEndpoint_copyPooled(Parameter *to, const Parameter *from) {
    // No pool is passed to these copies, so the destination's buffers must be attached before the
    // call. The first value that does not fit ends the copy; those after it keep what the
    // destination held.
    if (!DISCEndpoint_copySequence(&to->userData, &from->userData) ||
        !DISCEndpoint_copySequence(&to->groupData, &from->groupData) ||
        !DISCEndpoint_copySequence(&to->topicData, &from->topicData) ||
        !DISCEndpoint_copyPartition(&to->partition, &from->partition)) {
        return false;
    }
    if constexpr (std::is_same_v<Parameter, DISCSubscriptionParameter>) {
        if (!DISCEndpoint_copyContentFilter(&to->contentFilterProperty, &from->contentFilterProperty)) {
            return false;
        }
    } else if (!DISCEndpoint_copyLocatorFilter(&to->locatorFilter, &from->locatorFilter)) {
        return false;
    }
    return DISCEndpoint_copyProperty(&to->property, &from->property);
}

// ---- sizes ----

// The running offset of the maximum size: each parameter's padded header, then the largest
// value at the offset where the value starts.
struct DISCEndpointSize {
    // Held in 64 bits so that adding up large configured maxima does not wrap on the way. The
    // function at() narrows it to the type that the size functions take.
    int64_t offset;

    template <class ValueMaximum>
    void add(ValueMaximum valueMaximum) {
        // The offset is read afresh for each line: the header is sized where the parameter starts
        // and the value where the header ends, since padding depends on position. From offset 5,
        // with a padded header of 7, the value is measured at 12.
        offset += DISCBuiltin_getParameterHeaderPaddedSize(at());
        offset += valueMaximum(at());
    }
    void addFixed(int32_t valueSize) {
        // For values whose size does not depend on where they start; the lambda ignores the offset
        // it is given.
        add([valueSize](int32_t) { return valueSize; });
    }
    int32_t at() const { return static_cast<int32_t>(offset); }
};

void DISCEndpoint_addLocators(DISCEndpointSize *size, int32_t count) {
    // One parameter per locator, as DISCEndpoint_writeLocators writes them. This is a loop and not
    // a multiplication because each size is asked for at the offset reached so far.
    for (int32_t i = 0; i < count; ++i) {
        size->add(MIGLocator_getMaxSizeSerialized);
    }
}

}  // namespace

// ---- the shared steps ----

template <class Sample>
int DISCEndpointData_writeParameters(const void *endpointData, const Sample *sample, QAVCdrStream *stream) {
    // A sample without a record has nothing but its key to announce and is refused here.
    // DISCBuiltinTopicEndpointDataPlugin_serializeKey writes such a sample.
    if (sample == nullptr || sample->parameter == nullptr) {
        return 0;
    }
    // DISCEndpointData_getMaxSize works out its padding offset by offset in this same order, so a
    // row added or moved in one of these steps has to follow there.
    return DISCEndpoint_writeAddressing(stream, sample) &&
           DISCEndpoint_writeLeadingQos(stream, sample, endpointData) &&
           DISCEndpoint_writePolicies(stream, sample) &&
           DISCEndpoint_writeData(stream, sample, endpointData) &&
           DISCEndpoint_writeVendorValues(stream, sample, endpointData);
}

// Strips the must-understand bit, sends the id to the vendor, pooled or shared readers and turns
// their result into ok. The flag is only cleared here and never set to 1, so the caller has to set
// it before the first parameter, and a good read does not hide an earlier failure.
template <class Sample>
void DISCEndpointData_readParameter(const void *endpointData, int *ok, Sample *sample, QAVCdrStream *stream,
                                    uint16_t parameterId, const uint16_t *announcedVendorId) {
    // The bit comes off before the id is compared, so a parameter is found under the same id with
    // or without it. It counts again only when the result is judged.
    const bool mustUnderstand = (parameterId & DISC_PID_MUST_UNDERSTAND_BIT) != 0;
    const uint16_t id = static_cast<uint16_t>(parameterId & ~DISC_PID_MUST_UNDERSTAND_BIT);
    auto *p = sample->parameter;
    if (p == nullptr) {
        // A sample without record keeps its key only.
        if (id == DISC_PID_ENDPOINT_GUID &&
            !DISCBuiltin_deserializeGuid(nullptr, &sample->endpointGuid, stream, 0, 0, 0, nullptr)) {
            *ok = 0;
        }
        return;
    }
    const auto *pools = DISCEndpoint_getPools<Sample>(endpointData);
    DISCEndpointReadResult result = DISC_ENDPOINT_UNKNOWN;
    if (id >= DISC_PID_VENDOR_FIRST) {
        // Another vendor's parameters mean something else: they are not ours to read, nor to
        // refuse, wherever in its list that vendor names itself.
        const uint16_t vendorId = announcedVendorId != nullptr ? *announcedVendorId : p->vendorId;
        // The vendor id found ahead of the walk wins over the one in the record, which at this
        // point holds only what has been read so far. The return comes before the must-understand
        // test, so even a marked parameter of another vendor leaves ok alone.
        if (vendorId != MIG_RTPS_VENDOR_ID) {
            return;
        }
        result = DISCEndpoint_readVendorParameter(stream, sample, id, pools);
    } else if (DISCEndpoint_isPooledId(id, DISCEndpoint_isSubscription<Sample>)) {
        result = DISCEndpoint_readPooledParameter(stream, sample, id, pools);
    } else {
        result = DISCEndpoint_readSharedParameter(stream, sample, id);
    }
    if (result == DISC_ENDPOINT_UNKNOWN) {
        // A parameter its writer marked must-understand changes what the sample means; read
        // without it, the sample would mean something its writer did not announce.
        if (mustUnderstand) {
            // The id is logged as received, with its must-understand bit still in it.
            DISCBuiltin_logIf(QAVLog_LEVEL_WARNING, "DISCEndpointData_readParameter",
                              &DISC_LOG_NOT_UNDERSTOOD_sx,
                              DISCEndpoint_isSubscription<Sample> ? DISC_SUBSCRIPTION_TOPIC_NAME
                                                                  : DISC_PUBLICATION_TOPIC_NAME,
                              static_cast<unsigned>(parameterId));
            *ok = 0;
        }
    } else if (result == DISC_ENDPOINT_FAILED) {
        if (mustUnderstand || p->unsupportedParameterFlag) {
            p->unsupportedParameterFlag = 1;
        } else {
            *ok = 0;
        }
    }
}

template <class Sample>
int DISCEndpointData_copy(Sample *destination, const Sample *source) {
    if (destination == nullptr || source == nullptr) {
        return 0;
    }
    // The two GUIDs are copied before the records are looked at, so a call that returns 0 for want
    // of a record has still changed the destination's key.
    destination->participantGuid = source->participantGuid;
    destination->endpointGuid = source->endpointGuid;
    auto *to = destination->parameter;
    const auto *from = source->parameter;
    if (to == nullptr || from == nullptr) {
        return 0;
    }
    // Names are copied after the locators, and pooled values after the policies, so a result of 0
    // can leave the destination with a mixture of new and old values. After a failure it must not
    // be used as a sample.
    if (!DISCEndpoint_copyAddressing(to, from)) {
        return 0;
    }
    DISCEndpoint_copyPolicies(to, from);
    return DISCEndpoint_copyPooled(to, from) ? 1 : 0;
}

// Adds up the largest list the write steps can produce under the configured limits. Optional
// values are counted as well, so the result is an upper bound and not the size of one sample. The
// limits are read without a test and must not be null.
template <class Pools>
uint32_t DISCEndpointData_getMaxSize(uint32_t offset, int includeEncapsulation, const Pools *limits) {
    constexpr bool isSubscription = std::is_same_v<Pools, DISCSubscriptionDataPools>;
    constexpr int32_t locators = PRES_LOCATOR_QOS_POLICY_MAX_COUNT;
    DISCEndpointSize size = {offset};
    if (includeEncapsulation) {
        // The encapsulation header starts at an even offset: from 3 the sum first goes to 4 and
        // then past the header. That one octet of padding is part of the result, which is measured
        // from the offset passed in.
        size.offset = ((size.offset + 1) & ~1) + QAVCdr_ENCAPSULATION_HEADER_SIZE;
    }
    size.add(DISCBuiltin_getGuidMaxSizeSerialized);
    // A subscription has a unicast and a multicast list, each up to the limit; a publication has
    // only the unicast list.
    DISCEndpoint_addLocators(&size, isSubscription ? 2 * locators : locators);
    // A CDR string is a 4-octet length followed by the characters and the NUL.
    size.addFixed(4 + DISC_STRING_MAX);  // topic name
    size.addFixed(4 + DISC_STRING_MAX);  // type name
    size.add(DISCBuiltin_getKindAndDurationMaxSizeSerialized);
    if constexpr (isSubscription) {
        size.add([limits](int32_t at) {
            return DISCBuiltin_getContentFilterPropertyMaxSizeSerialized(
                at, limits->contentFilterPropertyMaxLength);
        });
        // The branches follow DISCEndpoint_writeLeadingQos: a subscription has its filter and one
        // queue size, a publication its acknowledgement flag, queue size and ownership strength.
        // The duration behind the branches is the value that ends the step for either topic.
        size.addFixed(4);  // receive queue size
    } else {
        size.addFixed(1);  // expects acknowledgement
        size.addFixed(4);  // send queue size
        size.addFixed(4);  // ownership strength
    }
    size.add(DISCBuiltin_getDurationMaxSizeSerialized);  // persistence or time-based filter
    size.add(DISCBuiltin_getKindAndDurationMaxSizeSerialized);
    size.addFixed(4);  // durability
    if constexpr (!isSubscription) {
        size.add(DISCBuiltin_getDurabilityServiceMaxSizeSerialized);
    }
    size.addFixed(4);  // ownership
    size.add(DISCBuiltin_getPresentationMaxSizeSerialized);
    size.addFixed(4);                                    // destination order
    size.add(DISCBuiltin_getDurationMaxSizeSerialized);  // deadline
    size.add(DISCBuiltin_getDurationMaxSizeSerialized);  // latency budget
    if constexpr (!isSubscription) {
        size.add(DISCBuiltin_getDurationMaxSizeSerialized);  // lifespan
    }
    size.add(DISCBuiltin_getDataRepresentationMaxSizeSerialized);
    // The same order as in DISCEndpoint_writeData. The writer leaves out an empty sequence, but
    // its parameter is still counted here.
    for (int32_t maximum :
         {limits->userDataMaxLength, limits->groupDataMaxLength, limits->topicDataMaxLength}) {
        size.add(
            [maximum](int32_t at) { return DISCBuiltin_getOctetSequenceMaxSizeSerialized(at, maximum); });
    }
    size.add([limits](int32_t at) {
        return DISCBuiltin_getPartitionMaxSizeSerialized(at, limits->maxPartitions,
                                                         limits->partitionMaxLength);
    });
    size.addFixed(4);  // group entity id
    size.add([limits](int32_t at) {
        return DISCBuiltin_getPropertyQosPolicyMaxSizeSerialized(at, limits->propertyListMaxLength,
                                                                 limits->propertyStringMaxLength);
    });
    if constexpr (!isSubscription) {
        size.add([limits](int32_t at) {
            return DISCBuiltin_getLocatorFilterMaxSizeSerialized(at, limits->locatorFilterSeqMaxLength,
                                                                 limits->locatorFilterExpMaxLength);
        });
        size.addFixed(4);  // type maximum serialized size
    }
    size.add(DISCBuiltin_getGuidMaxSizeSerialized);  // vendor GUID
    size.addFixed(4);                                // service kind
    size.addFixed(2);                                // protocol version
    size.addFixed(2);                                // vendor id
    size.addFixed(4);                                // product version
    // With a limit of 0 no type code parameter is counted. Otherwise the limit itself is the worst
    // case, because a type code that does not fit is left out of the list.
    if (limits->typeCodeMaxLength > 0) {
        size.addFixed(limits->typeCodeMaxLength);
    }
    size.addFixed(1);  // vendor flag
    if constexpr (isSubscription) {
        // The locators again with their encapsulations: left out, a reader with every locator
        // set and every other value at its maximum would not fit its own buffer.
        DISCEndpoint_addLocators(&size, 2 * locators);
    }
    // The sentinel ends the list and has a header but no value.
    size.addFixed(0);  // sentinel
    // The start offset comes off again, so the caller gets the octets to add and not an end
    // position.
    return static_cast<uint32_t>(size.offset - offset);
}

// The template bodies are in this source file, so other sources can only link to the versions
// instantiated here. A third sample or pools type would need its own lines, and so would a new
// template function for each of the two topics.
template int DISCEndpointData_writeParameters(const void *, const DISCBuiltinTopicPublicationData *,
                                              QAVCdrStream *);
template int DISCEndpointData_writeParameters(const void *, const DISCBuiltinTopicSubscriptionData *,
                                              QAVCdrStream *);
template void DISCEndpointData_readParameter(const void *, int *, DISCBuiltinTopicPublicationData *,
                                             QAVCdrStream *, uint16_t, const uint16_t *);
template void DISCEndpointData_readParameter(const void *, int *, DISCBuiltinTopicSubscriptionData *,
                                             QAVCdrStream *, uint16_t, const uint16_t *);
template int DISCEndpointData_copy(DISCBuiltinTopicPublicationData *,
                                   const DISCBuiltinTopicPublicationData *);
template int DISCEndpointData_copy(DISCBuiltinTopicSubscriptionData *,
                                   const DISCBuiltinTopicSubscriptionData *);
template uint32_t DISCEndpointData_getMaxSize(uint32_t, int, const DISCPublicationDataPools *);
template uint32_t DISCEndpointData_getMaxSize(uint32_t, int, const DISCSubscriptionDataPools *);

// ---- framing ----

namespace {

// Discovery lists carry their own encapsulation ids (parameter lists, 0x0002 big-endian and
// 0x0003 little-endian), which the plain CDR header operations refuse by design.
int DISCEndpoint_writeEncapsulation(QAVCdrStream *stream) {
    const uint16_t id = stream->byteOrder == QAVCdr_BIG_ENDIAN ? DISC_ENCAPSULATION_ID_PL_CDR_BE
                                                               : DISC_ENCAPSULATION_ID_PL_CDR_LE;
    // Room for the whole header is tested once. The octet writes below therefore need no tests of
    // their own, and a stream that is too short is not left with half a header.
    if (!QAVCdrStream_checkSize(stream, QAVCdr_ENCAPSULATION_HEADER_SIZE)) {
        return 0;
    }
    // Written octet by octet, high one first, so the id does not depend on the byte order that it
    // announces. A little-endian stream gets 00 03, followed by two option octets of 0.
    QAVCdrStream_serializeOctet(stream, static_cast<uint8_t>(id >> 8));
    QAVCdrStream_serializeOctet(stream, static_cast<uint8_t>(id & 0xff));
    QAVCdrStream_serializeOctet(stream, 0);
    QAVCdrStream_serializeOctet(stream, 0);
    stream->encapsulationId = id;
    return 1;
}

// The vendor id a list announces, wherever its 0x0016 stands: vendor parameters ahead of it
// are then judged by it too. The default (this vendor) when the list has none. Walks a copy of
// the stream, so the list is read again from where it was.
uint16_t DISCEndpoint_findVendorId(const QAVCdrStream *stream) {
    QAVCdrStream walk = *stream;
    for (;;) {
        uint16_t parameterId = 0;
        uint16_t length = 0;
        // The sentinel, a cut-off header and a length beyond the end of the stream all lead to the
        // default. The length is tested before the value is touched, so the octet reads and the
        // skip below stay inside the stream.
        if (!QAVCdrStream_deserializeUnsignedShort(&walk, &parameterId) ||
            !QAVCdrStream_deserializeUnsignedShort(&walk, &length) || parameterId == DISC_PID_SENTINEL ||
            !QAVCdrStream_checkSize(&walk, length)) {
            return MIG_RTPS_VENDOR_ID;
        }
        uint8_t octets[2] = {};
        // The first vendor id parameter with at least two octets decides; a shorter one is stepped
        // over like the others. The id is built high octet first whatever the stream's byte order,
        // so octets 0x01 and 0x0A give 0x010A.
        if ((parameterId & ~DISC_PID_MUST_UNDERSTAND_BIT) == DISC_PID_VENDOR_ID && length >= 2 &&
            QAVCdrStream_deserializeOctet(&walk, &octets[0]) &&
            QAVCdrStream_deserializeOctet(&walk, &octets[1])) {
            return static_cast<uint16_t>((octets[0] << 8) | octets[1]);
        }
        if (!QAVCdrStream_incrementCurrentPosition(&walk, length)) {
            return MIG_RTPS_VENDOR_ID;
        }
    }
}

int DISCEndpoint_readEncapsulation(QAVCdrStream *stream) {
    uint8_t octets[QAVCdr_ENCAPSULATION_HEADER_SIZE];
    for (uint8_t &octet : octets) {
        if (!QAVCdrStream_deserializeOctet(stream, &octet)) {
            return 0;
        }
    }
    // The id is put together high octet first because the byte order is not known before it has
    // been read. Only the two parameter list ids are accepted; on another id the stream has
    // already moved past the header.
    const uint16_t id = static_cast<uint16_t>((octets[0] << 8) | octets[1]);
    if (id != DISC_ENCAPSULATION_ID_PL_CDR_BE && id != DISC_ENCAPSULATION_ID_PL_CDR_LE) {
        return 0;
    }
    // This has to happen before the list is touched, since parameter ids and lengths are 16-bit
    // values in the announced order. The copy that DISCEndpoint_findVendorId walks takes this
    // setting over.
    QAVCdrStream_setByteOrder(
        stream, id == DISC_ENCAPSULATION_ID_PL_CDR_BE ? QAVCdr_BIG_ENDIAN : QAVCdr_LITTLE_ENDIAN);
    stream->encapsulationId = id;
    stream->encapsulationOptions = static_cast<uint16_t>((octets[2] << 8) | octets[3]);
    return 1;
}

}  // namespace

int DISCEndpointData_serializeFramed(void *endpointData, const void *sample, QAVCdrStream *stream,
                                     int serializeEncapsulation, int serializeSample,
                                     QAVCdrStreamParameterValueWriter memberWriter) {
    // Alignment inside the list counts from the first octet behind the encapsulation header, so
    // the origin moves there and is put back for whatever the caller writes next. The early return
    // needs no reset, because the origin has not moved yet.
    char *const origin = stream->alignmentOrigin;
    if (serializeEncapsulation) {
        if (!DISCEndpoint_writeEncapsulation(stream)) {
            return 0;
        }
        stream->alignmentOrigin = stream->currentPosition;
    }
    int ok = 1;
    // With serializeSample at 0 the call writes at most the header and succeeds. Otherwise the
    // member writer decides what the list holds, the full sample or only its key.
    if (serializeSample) {
        ok =
            QAVCdrStream_serializeParameterList(stream, sample, memberWriter, 0, 0, 0, endpointData, nullptr);
    }
    stream->alignmentOrigin = origin;
    return ok;
}

int DISCEndpointData_deserializeFramed(void *endpointData, void *sample, QAVCdrStream *stream,
                                       int deserializeEncapsulation, int deserializeSample,
                                       QAVCdrStreamSampleInitializer initializer,
                                       QAVCdrStreamParameterReader reader, const char *topicName) {
    if (sample == nullptr) {
        return 0;
    }
    // Saved for the same reason as when writing: the list is aligned from behind its header, and
    // the caller's own origin has to be back in place whether or not the list could be read.
    char *const origin = stream->alignmentOrigin;
    if (deserializeEncapsulation) {
        if (!DISCEndpoint_readEncapsulation(stream)) {
            return 0;
        }
        stream->alignmentOrigin = stream->currentPosition;
    }
    int ok = 1;
    if (deserializeSample) {
        // The scan needs the byte order from the header, so it stands after that step, and its
        // result must be known before the first parameter is judged. It is passed by address and
        // lives on this frame until the walk is over.
        uint16_t vendorId = DISCEndpoint_findVendorId(stream);
        ok = QAVCdrStream_deserializeParameterList(sample, stream, initializer, reader, 0, 0, endpointData,
                                                   &vendorId);
        // The GUID is the sample's key: an announcement without one names no endpoint.
        const MIGGuid unknown = {};
        // The test runs only when the caller gives a topic name; null turns it off. A GUID sent as
        // all zeros is refused like one that was never sent. The cast also fits a subscription
        // sample, because both types keep the GUID at the same offset.
        if (ok && topicName != nullptr &&
            MIGGuid_compare(&static_cast<DISCBuiltinTopicPublicationData *>(sample)->endpointGuid,
                            &unknown) == 0) {
            DISCBuiltin_logIf(QAVLog_LEVEL_WARNING, "DISCEndpointData_deserializeFramed", &DISC_LOG_NO_GUID_s,
                              topicName);
            ok = 0;
        }
    }
    stream->alignmentOrigin = origin;
    return ok;
}

// ---- the operations both topics share ----

void *DISCBuiltinTopicEndpointData_createSample(void) {
    // The publication type stands in for both topics, whose samples have the same size. Zeroing
    // leaves the record pointer null, so a fresh sample can hold a key only:
    // DISCEndpointData_readParameter then keeps just the GUID, and
    // DISCEndpointData_writeParameters refuses the sample. The caller owns the memory.
    DISCBuiltinTopicPublicationData *sample = nullptr;
    if (QAVOsapiHeap_allocateStructure(&sample, DISCBuiltinTopicPublicationData) == nullptr) {
        return nullptr;
    }
    memset(sample, 0, sizeof(*sample));
    return sample;
}

int DISCBuiltinTopicEndpointDataPlugin_serializeKeyParameters(void *, const void *sample,
                                                              QAVCdrStream *stream, int, int, int, void *) {
    // Passed as the member writer to DISCEndpointData_serializeFramed, hence the arguments that go
    // unused. A key list therefore holds the GUID parameter and no other value of the sample.
    const DISCBuiltinTopicPublicationData *key = static_cast<const DISCBuiltinTopicPublicationData *>(sample);
    return DISCEndpoint_write(stream, DISC_PID_ENDPOINT_GUID, DISCBuiltin_serializeGuid, &key->endpointGuid);
}

int DISCBuiltinTopicEndpointDataPlugin_serializeKey(PRESTypePluginEndpointData endpointData,
                                                    const void *sample, QAVCdrStream *stream,
                                                    int serializeEncapsulation, uint16_t, int serializeKey,
                                                    void *) {
    // A key is framed just like a full sample, with the same encapsulation and parameter list, so
    // only the member writer differs.
    return DISCEndpointData_serializeFramed(endpointData, sample, stream, serializeEncapsulation,
                                            serializeKey,
                                            DISCBuiltinTopicEndpointDataPlugin_serializeKeyParameters);
}

int DISCBuiltinTopicEndpointDataPlugin_deserializeKeyParameter(void *, int *ok, void *sample,
                                                               QAVCdrStream *stream, uint16_t parameterId,
                                                               uint16_t, int, int, void *) {
    DISCBuiltinTopicPublicationData *key = static_cast<DISCBuiltinTopicPublicationData *>(sample);
    // Stricter than the sample reader: an id other than the GUID's clears ok and is not passed
    // over. The return value is ok itself, so a failure from an earlier parameter is reported
    // again even if this read went well.
    if (parameterId != DISC_PID_ENDPOINT_GUID ||
        !DISCBuiltin_deserializeGuid(nullptr, &key->endpointGuid, stream, 0, 0, 0, nullptr)) {
        *ok = 0;
    }
    return *ok;
}

int DISCBuiltinTopicEndpointDataPlugin_instanceToKeyHash(PRESTypePluginEndpointData, MIGKeyHash *keyHash,
                                                         const void *instance) {
    const DISCBuiltinTopicPublicationData *sample =
        static_cast<const DISCBuiltinTopicPublicationData *>(instance);
    // The hash is the GUID itself and not a digest of it: host, application, instance and object
    // words, stored in that order at octets 0, 4, 8 and 12. Changing the order would change the
    // key of every endpoint.
    const uint32_t words[4] = {sample->endpointGuid.prefix.hostId, sample->endpointGuid.prefix.appId,
                               sample->endpointGuid.prefix.instanceId, sample->endpointGuid.objectId};
    for (int i = 0; i < 4; ++i) {
        MIGOctets_storeUInt32(reinterpret_cast<char *>(&keyHash->value[4 * i]), words[i], 1);
    }
    keyHash->length = QAVCdr_KEY_HASH_SIZE;
    return 1;
}

int DISCBuiltinTopicEndpointDataPlugin_serializedSampleToKeyHash(PRESTypePluginEndpointData,
                                                                 QAVCdrStream *stream, MIGKeyHash *keyHash,
                                                                 int deserializeEncapsulation, void *) {
    // Without encapsulation the stream is read in the byte order it is already set to, so the
    // caller must have set that beforehand.
    if (deserializeEncapsulation && !DISCEndpoint_readEncapsulation(stream)) {
        return 0;
    }
    for (;;) {
        uint16_t parameterId = 0;
        uint16_t length = 0;
        // Finds the key without building a sample, by reading headers and stepping over values
        // until the GUID turns up. A list that ends or breaks off before that gives 0 and leaves
        // keyHash unwritten. The stream itself is moved, not a copy, and is not set back.
        if (!QAVCdrStream_deserializeUnsignedShort(stream, &parameterId) ||
            !QAVCdrStream_deserializeUnsignedShort(stream, &length) || parameterId == DISC_PID_SENTINEL ||
            !QAVCdrStream_checkSize(stream, length)) {
            return 0;
        }
        if (parameterId == DISC_PID_ENDPOINT_GUID) {
            DISCBuiltinTopicPublicationData sample = {};
            // No list walk confines the reader to the value here, so a parameter too short for a
            // GUID is refused before the read could run into the next one.
            if (length < MIG_GUID_SIZE ||
                !DISCBuiltin_deserializeGuid(nullptr, &sample.endpointGuid, stream, 0, 0, 0, nullptr)) {
                return 0;
            }
            // Goes through the function used for samples in memory, so both ways give the same
            // hash for the same GUID. The temporary sample has no record, which does not matter
            // because only its GUID is read.
            return DISCBuiltinTopicEndpointDataPlugin_instanceToKeyHash(nullptr, keyHash, &sample);
        }
        if (!QAVCdrStream_incrementCurrentPosition(stream, length)) {
            return 0;
        }
    }
}
