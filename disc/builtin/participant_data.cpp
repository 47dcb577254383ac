// The participant's parameter list. The writer is one short step per row of its fixed order;
// the reader is a dispatch on the PID, its must-understand bit masked below the vendor range:
// an unknown PID is skipped, unless that bit is set, which refuses the sample, as does a list
// without the participant GUID. Every value reader runs in the window the list walk gives it,
// which ends at the parameter's own end.
//
// Vendor parameters are read only when the vendor id read before them is this system's own,
// so a list that puts 0x0016 after them loses them; the writer always puts 0x0016 first.

#include "disc/builtin/participant_data.h"

#include <cstring>
#include <type_traits>

#include "disc/builtin/builtin_values.h"
#include "disc/builtin/disc_log.h"
#include "disc/builtin/discovery_properties.h"
#include "platform/reda/fast_buffer_pool.h"
#include "wire/cdr/disc_builtin.h"
#include "wire/cdr/parameter_list.h"
#include "wire/cdr/rtps_primitives.h"

namespace {

// Stays in a sample whose list has no product version or comes from another vendor. The third
// field is the character '0', not the number 0.
constexpr PRESProductVersion DISC_PARTICIPANT_DEFAULT_PRODUCT_VERSION = {0, 0, '0', 0};
// The maximum size counts 12 locators at 44 octets and a header each; the 16 the lists can hold
// take 28 octets each with their header, so they fit within that count.
constexpr int32_t DISC_PARTICIPANT_LOCATOR_MAX_SIZE = 44;
// With 4 octets of header each, 12 * (44 + 4) = 576 octets are reserved against the 16 * 28 = 448
// that can be written. At this size per locator the count could not drop below 10 (480) and still
// cover full lists.
constexpr int32_t DISC_PARTICIPANT_MAX_SIZE_LOCATOR_COUNT = 12;

// ---- endpoint data ----

const DISCParticipantDataPools *DISCParticipantData_getPools(const void *endpointData) {
    // Null endpoint data gives null pools, and the callers answer that differently: the writer
    // bounds the property list by the stream's room, the pooled readers fail, and the maximum size
    // counts zero limits.
    if (endpointData == nullptr) {
        return nullptr;
    }
    // The cast is not checked, so the endpoint data must be one whose pools are the participant's;
    // the publication and subscription plug-ins use the same endpoint data type with other pools
    // records.
    return static_cast<const DISCParticipantDataPools *>(
        static_cast<const DISCBuiltinTopicPluginEndpointData *>(endpointData)->pools);
}

// ---- encapsulation header of a parameter list ----

// Id 0x0002 or 0x0003 by the stream's byte order, most significant octet first, then two zero
// option octets. The octet after the header becomes the alignment origin; the caller puts its
// own origin back when done.
int DISCParticipantData_writeHeader(QAVCdrStream *stream) {
    const uint16_t id = stream->byteOrder == QAVCdr_BIG_ENDIAN ? DISC_ENCAPSULATION_ID_PL_CDR_BE
                                                               : DISC_ENCAPSULATION_ID_PL_CDR_LE;
    // The size check covers all four octets at once, because the stores below write through a
    // plain pointer and check nothing themselves.
    if (!QAVCdrStream_alignClearing(stream, 2) || !QAVCdrStream_checkSize(stream, QAVCdr_ENCAPSULATION_HEADER_SIZE)) {
        return 0;
    }
    char *out = stream->currentPosition;
    // A little-endian stream still gets the octets 00 03 00 00 and a big-endian one 00 02 00 00:
    // the id tells the reader the byte order, so its own layout cannot depend on that order.
    MIGOctets_storeUInt16(out, id, 1);
    MIGOctets_storeUInt16(out + 2, 0, 1);
    stream->currentPosition += QAVCdr_ENCAPSULATION_HEADER_SIZE;
    stream->encapsulationId = id;
    stream->encapsulationOptions = 0;
    // Values in the list are aligned from here, not from the start of the buffer. A header at
    // octets 2 to 5 puts the origin at 6, so a four-octet value may stand at 6 or 10.
    stream->alignmentOrigin = stream->currentPosition;
    return 1;
}

// Accepts 0x0002 (the stream becomes big-endian) and 0x0003 (little-endian) only.
int DISCParticipantData_readHeader(QAVCdrStream *stream) {
    if (!QAVCdrStream_align(stream, 2) || !QAVCdrStream_checkSize(stream, QAVCdr_ENCAPSULATION_HEADER_SIZE)) {
        return 0;
    }
    const uint16_t id = MIGOctets_loadUInt16(stream->currentPosition, 1);
    const uint16_t options = MIGOctets_loadUInt16(stream->currentPosition + 2, 1);
    // Checked before the byte order or the recorded encapsulation changes, so a refused id leaves
    // both as they were. The option octets are recorded but do not refuse a header.
    if (id != DISC_ENCAPSULATION_ID_PL_CDR_BE && id != DISC_ENCAPSULATION_ID_PL_CDR_LE) {
        return 0;
    }
    QAVCdrStream_setByteOrder(
        stream, id == DISC_ENCAPSULATION_ID_PL_CDR_BE ? QAVCdr_BIG_ENDIAN : QAVCdr_LITTLE_ENDIAN);
    stream->currentPosition += QAVCdr_ENCAPSULATION_HEADER_SIZE;
    stream->encapsulationId = id;
    stream->encapsulationOptions = options;
    stream->alignmentOrigin = stream->currentPosition;
    return 1;
}

// ---- writer rows ----

int DISCParticipantData_writeValue(QAVCdrStream *stream, uint16_t parameterId,
                                   QAVCdrStreamParameterValueWriter writer, const void *value,
                                   void *parameter = nullptr) {
    // Rows that are not plain words go through here. Only the property list passes parameter, the
    // address of its size bound; the other rows leave it null.
    return QAVCdrStream_serializeParameter(stream, value, writer, parameterId, 0, 0, 0, nullptr, parameter);
}

int DISCParticipantData_writeWord(QAVCdrStream *stream, uint16_t parameterId, const uint32_t *word) {
    return QAVCdrStream_serializePrimitiveParameter(stream, word, QAVCdr_UNSIGNED_LONG_KIND, parameterId);
}

int DISCParticipantData_writeLocators(QAVCdrStream *stream, uint16_t parameterId,
                                      const PRESLocatorQosPolicy *list) {
    // Refuses a bad count before it can index past the array. Each locator becomes a parameter of
    // its own under the same id, so two locators give two parameters, which the reader appends in
    // order, and an empty list writes nothing.
    if (list->count < 0 || list->count > PRES_LOCATOR_QOS_POLICY_MAX_COUNT) {
        return 0;
    }
    for (int32_t i = 0; i < list->count; ++i) {
        if (!DISCParticipantData_writeValue(stream, parameterId, MIGLocator_serialize, &list->locators[i])) {
            return 0;
        }
    }
    return 1;
}

int DISCParticipantData_writeManagerKeys(QAVCdrStream *stream, const DISCParticipantManagerKeys *keys) {
    // An out-of-range count fails the whole list rather than being cut to the maximum. Keys repeat
    // the parameter as locators do, so no count goes on the wire.
    if (keys->count < 0 || keys->count > DISC_PARTICIPANT_MANAGER_KEY_MAX) {
        return 0;
    }
    for (int32_t i = 0; i < keys->count; ++i) {
        if (!DISCParticipantData_writeWord(stream, DISC_PID_MANAGER_KEY, &keys->keys[i])) {
            return 0;
        }
    }
    return 1;
}

// Rows 11 and 12: present only when they hold something.
int DISCParticipantData_writeUserDataAndProperties(QAVCdrStream *stream, const DISCParticipantParameter *p,
                                                   const DISCParticipantDataPools *pools) {
    // User data with a length but no buffer is left out like empty user data; it does not fail the
    // sample. The step returns 0 only when the write was tried and failed.
    if (p->userData.length != 0 && p->userData.buffer != nullptr &&
        !DISCParticipantData_writeValue(stream, DISC_PID_USER_DATA, DISCBuiltin_serializeOctetSequence,
                                        &p->userData)) {
        return 0;
    }
    // A count of 0 is success with no parameter written, and the reader then keeps the empty list
    // its initializer left.
    if (DISCBuiltin_getWrittenPropertyCount(&p->property) == 0) {
        return 1;
    }
    // Without endpoint data the list is bounded only by the room in the stream.
    int32_t maximumSize =
        pools != nullptr ? pools->propertyListMaxSerializedSize : QAVCdrStream_getRemainder(stream);
    return DISCParticipantData_writeValue(stream, DISC_PID_PROPERTY_LIST, DISCBuiltin_serializePropertyValue,
                                          &p->property, &maximumSize);
}

// Rows 13 to 15: this vendor's parameters, then the name.
int DISCParticipantData_writeVendorRowsAndName(QAVCdrStream *stream, const DISCParticipantParameter *p) {
    // Written even when it equals the default, unlike the vendor word below, which is left out at
    // its default because the reader's initializer sets that same value. Changing that constant
    // would make a peer with the old one read an omitted word differently.
    if (!DISCParticipantData_writeValue(stream, DISC_PID_PRODUCT_VERSION, DISCBuiltin_serializeProductVersion,
                                        &p->productVersion)) {
        return 0;
    }
    if (p->participantVendorWord != DISC_PARTICIPANT_DEFAULT_VENDOR_WORD &&
        !DISCParticipantData_writeWord(stream, DISC_PID_PARTICIPANT_VENDOR_WORD, &p->participantVendorWord)) {
        return 0;
    }
    // A null name is success and writes nothing. The value passed is the address of the name
    // pointer, not the text, which is the same form the name reader fills.
    return p->participantName == nullptr ||
           DISCParticipantData_writeValue(stream, DISC_PID_ENTITY_NAME,
                                          DISCBuiltin_serializeEntityNameQosPolicy, &p->participantName);
}

int DISCParticipantData_writeParametersAdapter(void *context, const void *value, QAVCdrStream *stream, int,
                                               int, int, void *) {
    // Fits the typed writer to the list writer's callback shape. The context is the endpoint data
    // that the serialize slot hands to the list call; the three flags and the parameter are
    // dropped.
    return DISCBuiltinTopicParticipantDataPlugin_serializeParameters(
        context, static_cast<const DISCBuiltinTopicParticipantData *>(value), stream);
}

int DISCParticipantData_writeKeyParametersAdapter(void *context, const void *value, QAVCdrStream *stream, int,
                                                  int, int, void *) {
    return DISCBuiltinTopicParticipantDataPlugin_serializeKeyParameters(
        context, static_cast<const DISCBuiltinTopicParticipantData *>(value), stream);
}

// ---- reader rows ----

PRESLocatorQosPolicy *DISCParticipantData_locatorListOf(DISCParticipantParameter *p, uint16_t parameterId) {
    // Serves both the locator rows and the deprecated address rows. The callers use the result
    // without a null test, so an id added to either group in the dispatch needs a case here too.
    switch (parameterId) {
        case DISC_PID_DEFAULT_UNICAST_LOCATOR:
            return &p->defaultUnicastLocators;
        case DISC_PID_DEFAULT_MULTICAST_LOCATOR:
            return &p->defaultMulticastLocators;
        case DISC_PID_METATRAFFIC_UNICAST_LOCATOR:
        case DISC_PID_DEFAULT_UNICAST_IPADDRESS:  // deprecated: fills the metatraffic list, as received lists
                                                  // expect
            return &p->metatrafficUnicastLocators;
        case DISC_PID_METATRAFFIC_MULTICAST_LOCATOR:
        case DISC_PID_METATRAFFIC_MULTICAST_IPADDRESS:
            return &p->metatrafficMulticastLocators;
        default:
            return nullptr;
    }
}

bool DISCParticipantData_isFull(const PRESLocatorQosPolicy *list) {
    // A negative count is treated as full, since the count is used as the index of the next slot.
    return list->count < 0 || list->count >= PRES_LOCATOR_QOS_POLICY_MAX_COUNT;
}

int DISCParticipantData_readLocator(QAVCdrStream *stream, PRESLocatorQosPolicy *list) {
    // The full test must come first, as it keeps the slot index in range. A locator beyond the
    // maximum fails the sample instead of being dropped. The count grows only after a good read,
    // so a half-read slot stays outside the list.
    if (DISCParticipantData_isFull(list) ||
        !MIGLocator_deserialize(nullptr, &list->locators[list->count], stream, 0, 0, 0, nullptr)) {
        return 0;
    }
    ++list->count;
    return 1;
}

// A deprecated IPv4 address: a zero address adds nothing; any other becomes a UDPv4 locator
// with the port an earlier deprecated port parameter may have set.
int DISCParticipantData_readIpv4Address(QAVCdrStream *stream, PRESLocatorQosPolicy *list) {
    if (DISCParticipantData_isFull(list)) {
        return 0;
    }
    QAVNetioLocator *slot = &list->locators[list->count];
    // Only the address of the slot is read in place, so a port already stored there survives.
    // After a zero address the count is unchanged and the next address uses the same slot.
    if (!MIGIpv4Address_deserialize(nullptr, &slot->address, stream, 0, 0, 0, nullptr)) {
        return 0;
    }
    static const QAVNetioAddress ZERO = {};
    if (memcmp(&slot->address, &ZERO, sizeof(ZERO)) != 0) {
        // The initializer leaves the transport of each slot invalid and a deprecated address
        // carries none of its own, so it has to be set before the slot joins the list.
        slot->transport = VORN_TRANSPORT_CLASSID_UDPv4;
        ++list->count;
    }
    return 1;
}

// A deprecated port: it applies to every slot of the list, used or not.
int DISCParticipantData_readPort(QAVCdrStream *stream, PRESLocatorQosPolicy *list) {
    uint32_t port = 0;
    if (!QAVCdrStream_deserializeUnsignedLong(stream, &port)) {
        return 0;
    }
    // Port and address come as separate parameters in either order, so all slots are filled: with
    // one locator held, a port of 7400 reaches slot 0 and also the free slot 1, where the next
    // address will find it. Ports of locators already read are replaced as well.
    for (QAVNetioLocator &locator : list->locators) {
        locator.port = port;
    }
    return 1;
}

int DISCParticipantData_readManagerKey(QAVCdrStream *stream, DISCParticipantManagerKeys *keys) {
    // The count is proven in range before it is used as an index, so the order of these tests
    // matters. One key more than the maximum fails the sample.
    if (keys->count < 0 || keys->count >= DISC_PARTICIPANT_MANAGER_KEY_MAX ||
        !QAVCdrStream_deserializeUnsignedLong(stream, &keys->keys[keys->count])) {
        return 0;
    }
    ++keys->count;
    return 1;
}

// The values that take a pooled buffer; each fails without endpoint data.
int DISCParticipantData_readPooled(QAVCdrStream *stream, DISCParticipantParameter *p, uint16_t parameterId,
                                   const DISCParticipantDataPools *pools) {
    // Without pools a list of plain values can still be read; the first user data, property list
    // or name in it fails the sample, even an empty one.
    if (pools == nullptr) {
        return 0;
    }
    switch (parameterId) {
        case DISC_PID_USER_DATA:
            return DISCBuiltin_deserializeUserDataQosPolicy(nullptr, &p->userData, stream, 0, 0, 0,
                                                            pools->userDataPool);
        case DISC_PID_PROPERTY_LIST: {
            // The value reader takes a single parameter, so the pool and both limits are gathered
            // in a record that lives only for this call.
            DISCBuiltinPropertyListReadParameter limits = {pools->propertyPool, pools->propertyListMaxLength,
                                                           pools->propertyStringMaxLength};
            return DISCBuiltin_deserializePropertyQosPolicy(nullptr, &p->property, stream, 0, 0, 0, &limits);
        }
        // An id not listed above is read as a name, so the dispatch must send only these three ids
        // here.
        default:  // DISC_PID_ENTITY_NAME
            return DISCBuiltin_deserializeEntityNameQosPolicy(nullptr, &p->participantName, stream, 0, 0, 0,
                                                              pools->participantNamePool);
    }
}

// 0x8000 and 0x8001 mean what this system means by them only in this system's own lists.
int DISCParticipantData_readVendorParameter(QAVCdrStream *stream, DISCParticipantParameter *p,
                                            uint16_t parameterId) {
    // The initializer zeroes the vendor id, so until parameter 0x0016 is read these two ids count
    // as foreign. Returning 1 without reading is enough, as the list walk moves past the value by
    // its length.
    if (p->vendorId != DISC_PARTICIPANT_OWN_VENDOR_ID) {
        return 1;
    }
    if (parameterId == DISC_PID_PRODUCT_VERSION) {
        return DISCBuiltin_deserializeProductVersion(nullptr, &p->productVersion, stream, 0, 0, 0, nullptr);
    }
    // Reached for the vendor word alone, since the dispatch sends just two ids here.
    return QAVCdrStream_deserializeUnsignedLong(stream, &p->participantVendorWord);
}

// 1 read, 0 failed, -1 an id this reader does not know.
int DISCParticipantData_readKnownParameter(const DISCParticipantDataPools *pools,
                                           DISCBuiltinTopicParticipantData *s, QAVCdrStream *stream,
                                           uint16_t parameterId) {
    // The record must exist; the parameter callback checks that before coming here. The GUID goes
    // to the sample itself, since it is the key, while the other rows fill the record.
    DISCParticipantParameter *p = s->parameter;
    switch (parameterId) {
        case DISC_PID_PARTICIPANT_LEASE_DURATION:
            return DISCBuiltin_deserializeDuration(nullptr, &p->leaseDuration, stream, 0, 0, 0, nullptr);
        case DISC_PID_METATRAFFIC_MULTICAST_IPADDRESS:
        case DISC_PID_DEFAULT_UNICAST_IPADDRESS:
            return DISCParticipantData_readIpv4Address(stream,
                                                       DISCParticipantData_locatorListOf(p, parameterId));
        case DISC_PID_METATRAFFIC_UNICAST_PORT:
            // This port pairs with the deprecated unicast address, as both fill the metatraffic
            // unicast list.
            return DISCParticipantData_readPort(stream, &p->metatrafficUnicastLocators);
        case DISC_PID_DEFAULT_UNICAST_PORT:
            return DISCParticipantData_readPort(stream, &p->defaultUnicastLocators);
        case DISC_PID_MANAGER_KEY:
            return DISCParticipantData_readManagerKey(stream, &p->managerKeys);
        case DISC_PID_PROTOCOL_VERSION:
            return MIGProtocolVersion_deserialize(nullptr, &p->protocolVersion, stream, 0, 0, 0, nullptr);
        case DISC_PID_VENDOR_ID:
            // The vendor id has the same two-octet form as the protocol version, so it shares its
            // reader. A second vendor id in the list replaces the first and changes how later
            // vendor rows are taken.
            return MIGProtocolVersion_deserialize(nullptr, &p->vendorId, stream, 0, 0, 0, nullptr);
        case DISC_PID_USER_DATA:
        case DISC_PID_PROPERTY_LIST:
        case DISC_PID_ENTITY_NAME:
            return DISCParticipantData_readPooled(stream, p, parameterId, pools);
        case DISC_PID_DEFAULT_UNICAST_LOCATOR:
        case DISC_PID_DEFAULT_MULTICAST_LOCATOR:
        case DISC_PID_METATRAFFIC_UNICAST_LOCATOR:
        case DISC_PID_METATRAFFIC_MULTICAST_LOCATOR:
            return DISCParticipantData_readLocator(stream, DISCParticipantData_locatorListOf(p, parameterId));
        case DISC_PID_PARTICIPANT_GUID:
            return DISCBuiltin_deserializeGuid(nullptr, &s->participantGuid, stream, 0, 0, 0, nullptr);
        case DISC_PID_BUILTIN_ENDPOINT_SET:
            // Repeated plain values overwrite: of two endpoint set parameters the last one counts,
            // whereas repeated locators and manager keys add up.
            return QAVCdrStream_deserializeUnsignedLong(stream, &p->builtinEndpoints);
        case DISC_PID_PRODUCT_VERSION:
        case DISC_PID_PARTICIPANT_VENDOR_WORD:
            return DISCParticipantData_readVendorParameter(stream, p, parameterId);
        default:
            return -1;
    }
}

// Below the vendor range, an id with the must-understand bit is read as the id without it, and
// refuses the sample when this reader does not know it: the writer said the sample means
// something else without it. Other unknown ids are skipped by their length.
int DISCParticipantData_readParameter(const DISCParticipantDataPools *pools,
                                      DISCBuiltinTopicParticipantData *s, QAVCdrStream *stream,
                                      uint16_t parameterId) {
    // A vendor id may have the same bit set as part of the id, so it is left whole. With the bit
    // 0x4000, the id 0x4050 is read as 0x0050, while 0xC001 lies above 0x8000, keeps its bit and
    // is skipped as unknown.
    const bool mustUnderstand =
        (parameterId & DISC_PID_MUST_UNDERSTAND_BIT) != 0 && parameterId < DISC_PID_VENDOR_FIRST;
    const uint16_t id =
        mustUnderstand ? static_cast<uint16_t>(parameterId & ~DISC_PID_MUST_UNDERSTAND_BIT) : parameterId;
    const int read = DISCParticipantData_readKnownParameter(pools, s, stream, id);
    // Both 1 and 0 are final here: a known parameter that fails to read fails the sample whether
    // or not its bit was set. Only -1 goes on to the must-understand test.
    if (read >= 0) {
        return read;
    }
    if (mustUnderstand) {
        // The warning gives the id as received, with its bit, not the masked one.
        DISCBuiltin_logIf(QAVLog_LEVEL_WARNING, "DISCParticipantData_readParameter",
                          &DISC_LOG_NOT_UNDERSTOOD_sx, DISC_PARTICIPANT_TOPIC_NAME,
                          static_cast<unsigned>(parameterId));
        return 0;
    }
    return 1;
}

// The key list's initializer: only the GUID, so that a record's buffers are left alone.
int DISCParticipantData_initializeKey(void *sample) {
    static_cast<DISCBuiltinTopicParticipantData *>(sample)->participantGuid = MIGGuid{};
    return 1;
}

void DISCParticipantData_guidToKeyHash(const MIGGuid *guid, MIGKeyHash *keyHash) {
    // Both ways to a key hash, from a sample in memory and from a serialized list, end in this
    // function, so the word order and octet order are decided in one place. An instance must hash
    // the same on both ways to be recognised.
    const uint32_t words[4] = {guid->prefix.hostId, guid->prefix.appId, guid->prefix.instanceId,
                               guid->objectId};
    for (int i = 0; i < 4; ++i) {
        // Word i takes octets 4 * i to 4 * i + 3: a hostId of 0x01020304 fills octets 0 to 3 with
        // 01 02 03 04 on any machine, and objectId fills octets 12 to 15.
        MIGOctets_storeUInt32(reinterpret_cast<char *>(keyHash->value) + 4 * i, words[i], 1);
    }
    keyHash->length = QAVCdr_KEY_HASH_SIZE;
}

// One step of the key-hash walk: 1 found (GUID read), 0 go on, -1 fail.
int DISCParticipantData_keyHashStep(QAVCdrStream *stream, MIGGuid *guid) {
    uint16_t parameterId = 0;
    uint16_t length = 0;
    // A truncated header, the sentinel and a length beyond the stream all give -1. Reaching the
    // sentinel is a failure because the walk has then passed the whole list without finding the
    // GUID.
    if (!QAVCdrStream_deserializeUnsignedShort(stream, &parameterId) ||
        !QAVCdrStream_deserializeUnsignedShort(stream, &length) || parameterId == QAVCdr_PID_SENTINEL ||
        !QAVCdrStream_checkSize(stream, length)) {
        return -1;
    }
    if (parameterId != DISC_PID_PARTICIPANT_GUID) {
        // The step moves on by the length in the header and does not look at the content, even for
        // ids the sample reader would refuse.
        return QAVCdrStream_incrementCurrentPosition(stream, length) ? 0 : -1;
    }
    // No window limits the value here, so a length under 16 would let the GUID read run into the
    // next parameter. A longer value is accepted and only its first 16 octets are used.
    if (length < MIG_GUID_SIZE) {
        return -1;
    }
    return DISCBuiltin_deserializeGuid(nullptr, guid, stream, 0, 0, 0, nullptr) ? 1 : -1;
}

// ---- copy ----

int DISCParticipantData_copyLocators(DISCParticipantParameter *d, const DISCParticipantParameter *s) {
    // Stops at the first list that cannot be copied; the lists before it have then already changed
    // in the destination.
    return PRESLocatorQosPolicy_copy(&d->metatrafficUnicastLocators, &s->metatrafficUnicastLocators) &&
           PRESLocatorQosPolicy_copy(&d->metatrafficMulticastLocators, &s->metatrafficMulticastLocators) &&
           PRESLocatorQosPolicy_copy(&d->defaultUnicastLocators, &s->defaultUnicastLocators) &&
           PRESLocatorQosPolicy_copy(&d->defaultMulticastLocators, &s->defaultMulticastLocators);
}

int DISCParticipantData_copyManagerKeys(DISCParticipantManagerKeys *d, const DISCParticipantManagerKeys *s) {
    // Tested before memcpy, which would take a negative count as a huge size. With 2 keys, 2 * 4 =
    // 8 octets are copied, and the destination's later entries keep their old values outside the
    // count.
    if (s->count < 0 || s->count > DISC_PARTICIPANT_MANAGER_KEY_MAX) {
        return 0;
    }
    memcpy(d->keys, s->keys, (size_t)s->count * sizeof(s->keys[0]));
    d->count = s->count;
    return 1;
}

int DISCParticipantData_copyUserData(PRESSequenceOctet *d, const PRESSequenceOctet *s) {
    // The destination's buffer is filled, not replaced: a source longer than its maximum is
    // refused, not cut. A null buffer matters only when there is something to copy.
    if (s->length < 0 || d->maximum < s->length ||
        (s->length != 0 && (d->buffer == nullptr || s->buffer == nullptr))) {
        return 0;
    }
    // memcpy must not get a null pointer even for zero octets, and an empty value may have no
    // buffer.
    if (s->length != 0) {
        memcpy(d->buffer, s->buffer, (size_t)s->length);
    }
    d->length = s->length;
    return 1;
}

int DISCParticipantData_copyProperty(PRESSequenceProperty *d, const PRESSequenceProperty *s) {
    // This compares the numbers of entries only, not the room their strings need.
    if (d->maximum < s->length) {
        return 0;
    }
    if (s->length != 0 && s->entries != nullptr) {
        return DISCBuiltin_copyPropertyQosPolicy(d, s);
    }
    // An empty source, or one with a length but no entries, empties the destination. The string
    // area is reset with the length, so its whole room is free again while the buffers stay in
    // place.
    d->length = 0;
    d->stringAreaUsed = 0;
    return 1;
}

}  // namespace

// ---- defaults ----

int DISCBuiltinTopicParticipantDataPlugin_initializeSample(void *sample) {
    auto *s = static_cast<DISCBuiltinTopicParticipantData *>(sample);
    s->participantGuid = MIGGuid{};
    DISCParticipantParameter *p = s->parameter;
    // A sample without a record can still hold a key, so this succeeds once the GUID is cleared.
    if (p == nullptr) {
        return 1;
    }
    // Zeroing also drops the pointers to the user data, the properties and the name without
    // returning them, so a sample must not still own pooled buffers when it comes here.
    memset(static_cast<void *>(p), 0, sizeof(*p));
    p->protocolVersion = MIG_RTPS_PROTOCOL_VERSION;
    // Covers all slots, not just those in use, because the deprecated address and port readers
    // fill a slot field by field and depend on what the other fields hold.
    for (PRESLocatorQosPolicy *list : {&p->metatrafficUnicastLocators, &p->metatrafficMulticastLocators,
                                       &p->defaultUnicastLocators, &p->defaultMulticastLocators}) {
        for (QAVNetioLocator &locator : list->locators) {
            locator.transport = VORN_TRANSPORT_CLASSID_INVALID;
        }
    }
    // Only defaults that are not zero need a line after the zeroing. A list without a lease
    // parameter is thus read as a participant whose lease does not run out.
    p->leaseDuration = QAVClockTime_INFINITE;
    p->productVersion = DISC_PARTICIPANT_DEFAULT_PRODUCT_VERSION;
    p->participantVendorWord = DISC_PARTICIPANT_DEFAULT_VENDOR_WORD;
    return 1;
}

// ---- writing ----

int DISCBuiltinTopicParticipantDataPlugin_serializeParameters(PRESTypePluginEndpointData endpointData,
                                                              const DISCBuiltinTopicParticipantData *sample,
                                                              QAVCdrStream *stream) {
    const DISCParticipantParameter *p = sample->parameter;
    if (p == nullptr) {
        return 0;
    }
    // The chain stops at the first row that cannot be written and leaves the earlier rows in the
    // stream, so output must be dropped on 0. With the GUID first, the key-hash walk ends in its
    // first step.
    return DISCParticipantData_writeValue(stream, DISC_PID_PARTICIPANT_GUID, DISCBuiltin_serializeGuid,
                                          &sample->participantGuid) &&
           DISCParticipantData_writeWord(stream, DISC_PID_BUILTIN_ENDPOINT_SET, &p->builtinEndpoints) &&
           DISCParticipantData_writeValue(stream, DISC_PID_PROTOCOL_VERSION, MIGProtocolVersion_serialize,
                                          &p->protocolVersion) &&
           DISCParticipantData_writeValue(stream, DISC_PID_VENDOR_ID, MIGProtocolVersion_serialize,
                                          &p->vendorId) &&
           DISCParticipantData_writeLocators(stream, DISC_PID_DEFAULT_UNICAST_LOCATOR,
                                             &p->defaultUnicastLocators) &&
           DISCParticipantData_writeLocators(stream, DISC_PID_DEFAULT_MULTICAST_LOCATOR,
                                             &p->defaultMulticastLocators) &&
           DISCParticipantData_writeLocators(stream, DISC_PID_METATRAFFIC_UNICAST_LOCATOR,
                                             &p->metatrafficUnicastLocators) &&
           DISCParticipantData_writeLocators(stream, DISC_PID_METATRAFFIC_MULTICAST_LOCATOR,
                                             &p->metatrafficMulticastLocators) &&
           DISCParticipantData_writeManagerKeys(stream, &p->managerKeys) &&
           DISCParticipantData_writeValue(stream, DISC_PID_PARTICIPANT_LEASE_DURATION,
                                          DISCBuiltin_serializeDuration, &p->leaseDuration) &&
           DISCParticipantData_writeUserDataAndProperties(stream, p,
                                                          DISCParticipantData_getPools(endpointData)) &&
           DISCParticipantData_writeVendorRowsAndName(stream, p);
}

int DISCBuiltinTopicParticipantDataPlugin_serialize(PRESTypePluginEndpointData endpointData,
                                                    const void *sample, QAVCdrStream *stream,
                                                    int serializeEncapsulation, uint16_t, int serializeSample,
                                                    void *) {
    // The alignment origin belongs to the caller. It is saved before the header moves it and put
    // back on success and failure alike, so a list inside a larger stream does not shift the
    // alignment of what follows.
    char *origin = stream->alignmentOrigin;
    // Without the header the list keeps the origin the stream came with. With neither flag set
    // nothing is written and the result is 1.
    int ok = !serializeEncapsulation || DISCParticipantData_writeHeader(stream);
    if (ok && serializeSample) {
        ok = QAVCdrStream_serializeParameterList(stream, sample, DISCParticipantData_writeParametersAdapter,
                                                 0, 0, 0, endpointData, nullptr);
    }
    stream->alignmentOrigin = origin;
    return ok;
}

// ---- reading ----

int DISCBuiltinTopicParticipantDataPlugin_deserializeParameter(void *context, int *ok, void *sample,
                                                               QAVCdrStream *stream, uint16_t parameterId,
                                                               uint16_t, int, int, void *) {
    auto *s = static_cast<DISCBuiltinTopicParticipantData *>(sample);
    // This clears *ok or leaves it alone but does not set it, so an earlier failure stands. The
    // record is tested first because the readers use it without checking.
    if (s->parameter == nullptr ||
        !DISCParticipantData_readParameter(DISCParticipantData_getPools(context), s, stream, parameterId)) {
        *ok = 0;
    }
    return *ok;
}

int DISCBuiltinTopicParticipantDataPlugin_deserialize(PRESTypePluginEndpointData endpointData, void **sample,
                                                      void **, QAVCdrStream *stream,
                                                      int deserializeEncapsulation, int deserializeSample,
                                                      void *) {
    auto *s = static_cast<DISCBuiltinTopicParticipantData *>(*sample);
    char *origin = stream->alignmentOrigin;
    // When the header is not asked for, the stream must already have the list's byte order. When
    // it is, the byte order it sets remains after the return; only the alignment origin is put
    // back.
    int ok = !deserializeEncapsulation || DISCParticipantData_readHeader(stream);
    if (ok && deserializeSample) {
        // A null sample fails only if the list is to be read, so a header-only call may pass one.
        // The test must come before the list call, whose initializer writes through the pointer.
        ok = s != nullptr && s->parameter != nullptr &&
             QAVCdrStream_deserializeParameterList(
                 s, stream, DISCBuiltinTopicParticipantDataPlugin_initializeSample,
                 DISCBuiltinTopicParticipantDataPlugin_deserializeParameter, 0, 0, endpointData, nullptr);
        // The GUID is the sample's key: without one it names no participant.
        const MIGGuid unknown = {};
        // The initializer set the GUID to zero, so zero here means that no GUID came or that a
        // zero one was sent; both are refused. The other values already read stay in the sample.
        if (ok && MIGGuid_compare(&s->participantGuid, &unknown) == 0) {
            DISCBuiltin_logIf(QAVLog_LEVEL_WARNING, "DISCBuiltinTopicParticipantDataPlugin_deserialize",
                              &DISC_LOG_NO_GUID_s, DISC_PARTICIPANT_TOPIC_NAME);
            ok = 0;
        }
    }
    stream->alignmentOrigin = origin;
    return ok;
}

// ---- key ----

int DISCBuiltinTopicParticipantDataPlugin_serializeKeyParameters(
    PRESTypePluginEndpointData, const DISCBuiltinTopicParticipantData *sample, QAVCdrStream *stream) {
    // Uses nothing but the GUID, so a key can be written from a sample whose record is null, which
    // the full list refuses.
    return DISCParticipantData_writeValue(stream, DISC_PID_PARTICIPANT_GUID, DISCBuiltin_serializeGuid,
                                          &sample->participantGuid);
}

int DISCBuiltinTopicParticipantDataPlugin_serializeKey(PRESTypePluginEndpointData endpointData,
                                                       const void *sample, QAVCdrStream *stream,
                                                       int serializeEncapsulation, uint16_t, int serializeKey,
                                                       void *) {
    char *origin = stream->alignmentOrigin;
    int ok = !serializeEncapsulation || DISCParticipantData_writeHeader(stream);
    if (ok && serializeKey) {
        // A key is itself a parameter list, so it goes through the same list writer as a full
        // sample and differs only in the adapter that supplies the rows.
        ok = QAVCdrStream_serializeParameterList(
            stream, sample, DISCParticipantData_writeKeyParametersAdapter, 0, 0, 0, endpointData, nullptr);
    }
    stream->alignmentOrigin = origin;
    return ok;
}

int DISCBuiltinTopicParticipantDataPlugin_deserializeKeyParameter(void *, int *ok, void *sample,
                                                                  QAVCdrStream *stream, uint16_t parameterId,
                                                                  uint16_t, int, int, void *) {
    auto *s = static_cast<DISCBuiltinTopicParticipantData *>(sample);
    // Stricter than the sample reader: an optional parameter that would be skipped there fails the
    // key here.
    if (parameterId != DISC_PID_PARTICIPANT_GUID ||
        !DISCBuiltin_deserializeGuid(nullptr, &s->participantGuid, stream, 0, 0, 0, nullptr)) {
        *ok = 0;
    }
    return *ok;
}

int DISCBuiltinTopicParticipantDataPlugin_deserializeKey(PRESTypePluginEndpointData endpointData,
                                                         void **sample, void **, QAVCdrStream *stream,
                                                         int deserializeEncapsulation, int deserializeKey,
                                                         void *) {
    char *origin = stream->alignmentOrigin;
    int ok = !deserializeEncapsulation || DISCParticipantData_readHeader(stream);
    if (ok && deserializeKey) {
        // Only the sample pointer is tested, as neither the key initializer nor the key reader
        // touches the record.
        ok = *sample != nullptr &&
             QAVCdrStream_deserializeParameterList(
                 *sample, stream, DISCParticipantData_initializeKey,
                 DISCBuiltinTopicParticipantDataPlugin_deserializeKeyParameter, 0, 0, endpointData, nullptr);
    }
    stream->alignmentOrigin = origin;
    return ok;
}

int DISCBuiltinTopicParticipantDataPlugin_instanceToKeyHash(PRESTypePluginEndpointData, MIGKeyHash *keyHash,
                                                            const void *instance) {
    DISCParticipantData_guidToKeyHash(
        &static_cast<const DISCBuiltinTopicParticipantData *>(instance)->participantGuid, keyHash);
    // Cannot fail, since the GUID is already in memory; a zero one is hashed like any other.
    return 1;
}

int DISCBuiltinTopicParticipantDataPlugin_serializedSampleToKeyHash(PRESTypePluginEndpointData,
                                                                    QAVCdrStream *stream, MIGKeyHash *keyHash,
                                                                    int deserializeEncapsulation, void *) {
    char *origin = stream->alignmentOrigin;
    // Three states drive the walk: 0 goes on, 1 means the GUID was read, -1 means failure. A bad
    // header starts it at -1, so the loop is skipped and the result is 0 with the key hash
    // untouched.
    int found = deserializeEncapsulation && !DISCParticipantData_readHeader(stream) ? -1 : 0;
    MIGGuid guid = {};
    // Each step consumes at least a header, so the walk ends at the end of the stream.
    while (found == 0) {
        found = DISCParticipantData_keyHashStep(stream, &guid);
    }
    // Only the origin goes back. The position stays where the walk stopped, so a caller that wants
    // to read the sample afterwards must set it back itself.
    stream->alignmentOrigin = origin;
    if (found < 0) {
        return 0;
    }
    DISCParticipantData_guidToKeyHash(&guid, keyHash);
    return 1;
}

// ---- sizes ----

uint32_t DISCBuiltinTopicParticipantDataPlugin_getSerializedSampleMaxSizeWithLimits(
    uint32_t currentOffset, int includeEncapsulation, int32_t userDataMaxLength,
    int32_t propertyListMaxLength, int32_t propertyStringMaxLength) {
    int32_t offset = (int32_t)currentOffset;
    if (includeEncapsulation) {
        // Rounds up to 2, as the header writer aligns, then adds the header's 4 octets: an offset
        // of 5 becomes 6, then 10.
        offset = ((offset + 1) & ~1) + QAVCdr_ENCAPSULATION_HEADER_SIZE;
    }
    // The header's size is asked for at the running offset because the padding before it depends
    // on where the previous value ended. The 2-octet versions below therefore need no rounding of
    // their own.
    auto add = [&offset](int32_t valueSize) {
        offset += DISCBuiltin_getParameterHeaderPaddedSize(offset);
        offset += valueSize;
    };
    add(MIG_GUID_SIZE);
    add(4);  // builtin endpoints
    add(2);  // protocol version
    add(2);  // vendor id
    for (int32_t i = 0; i < DISC_PARTICIPANT_MAX_SIZE_LOCATOR_COUNT; ++i) {
        add(DISC_PARTICIPANT_LOCATOR_MAX_SIZE);
    }
    // Repeated parameters are counted one by one, since each carries its own header.
    for (int32_t i = 0; i < DISC_PARTICIPANT_MANAGER_KEY_MAX; ++i) {
        add(4);
    }
    // The 4 is the sequence's length word, so a limit of 256 octets counts as 260.
    add(4 + userDataMaxLength);
    add(4);
    // The property list cannot use add, since its size is worked out from the offset at which its
    // value starts.
    offset += DISCBuiltin_getParameterHeaderPaddedSize(offset);
    offset += DISCBuiltin_getPropertyQosPolicyMaxSizeSerialized(offset, propertyListMaxLength,
                                                                propertyStringMaxLength);
    add(4);  // product version
    add(4);  // vendor word
    add(DISCBuiltin_getEntityNameMaxSizeSerialized(0));
    offset = (offset + 3) & ~3;
    // The lease stands last here, though the writer puts it before the user data. This sum is a
    // bound, not a layout, so the offsets on the way are not those of a written list.
    add(DISCBuiltin_getDurationMaxSizeSerialized(0));
    offset += DISCBuiltin_getParameterHeaderPaddedSize(offset);  // sentinel
    // Gives the growth, not the end offset: going from 100 to 1500 returns 1400, padding included.
    return (uint32_t)offset - currentOffset;
}

uint32_t DISCBuiltinTopicParticipantDataPlugin_getSerializedSampleMaxSize(
    PRESTypePluginEndpointData endpointData, int includeEncapsulation, uint16_t, uint32_t currentOffset) {
    const DISCParticipantDataPools *pools = DISCParticipantData_getPools(endpointData);
    // Zero limits still count the fixed rows, the locators and the name, so the result is not 0;
    // only the content of user data and properties drops out.
    if (pools == nullptr) {
        return DISCBuiltinTopicParticipantDataPlugin_getSerializedSampleMaxSizeWithLimits(
            currentOffset, includeEncapsulation, 0, 0, 0);
    }
    return DISCBuiltinTopicParticipantDataPlugin_getSerializedSampleMaxSizeWithLimits(
        currentOffset, includeEncapsulation, pools->userDataMaxLength, pools->propertyListMaxLength,
        pools->propertyStringMaxLength);
}

// ---- copy ----

int DISCBuiltinTopicParticipantDataPlugin_copySample(PRESTypePluginEndpointData, void *destination,
                                                     const void *source) {
    auto *d = static_cast<DISCBuiltinTopicParticipantData *>(destination);
    const auto *s = static_cast<const DISCBuiltinTopicParticipantData *>(source);
    // Copied ahead of the record test, so the destination has the source's GUID even when a
    // missing record makes this return 0.
    d->participantGuid = s->participantGuid;
    if (d->parameter == nullptr || s->parameter == nullptr) {
        return 0;
    }
    DISCParticipantParameter *dp = d->parameter;
    const DISCParticipantParameter *sp = s->parameter;
    dp->builtinEndpoints = sp->builtinEndpoints;
    dp->protocolVersion = sp->protocolVersion;
    dp->vendorId = sp->vendorId;
    // The copies work in place and nothing is undone, so a 0 leaves a mix of old and new values
    // that must not be used as a sample.
    if (!DISCParticipantData_copyLocators(dp, sp) ||
        !DISCParticipantData_copyManagerKeys(&dp->managerKeys, &sp->managerKeys)) {
        return 0;
    }
    dp->leaseDuration = sp->leaseDuration;
    // The endpoint data is not used, so no buffer can come from a pool here: the destination must
    // arrive with room for the user data, the properties and the name.
    if (!DISCParticipantData_copyUserData(&dp->userData, &sp->userData) ||
        !DISCParticipantData_copyProperty(&dp->property, &sp->property)) {
        return 0;
    }
    DISCBuiltin_copyProductVersion(&dp->productVersion, &sp->productVersion);
    dp->participantVendorWord = sp->participantVendorWord;
    // The name's text goes into the destination's own buffer and the pointer stays as it was. A
    // nonzero result becomes 1.
    return PRESEntityNameQosPolicy_copy(dp->participantName, sp->participantName) ? 1 : 0;
}

// The participant type plug-in's table holds these functions in its slots.
static_assert(std::is_same_v<decltype(&DISCBuiltinTopicParticipantDataPlugin_serialize),
                             PRESTypePluginSerializeFunction>);
// A slot function whose signature drifts from the table's type stops the build here, beside its
// definition.
static_assert(std::is_same_v<decltype(&DISCBuiltinTopicParticipantDataPlugin_deserialize),
                             PRESTypePluginDeserializeFunction>);
static_assert(std::is_same_v<decltype(&DISCBuiltinTopicParticipantDataPlugin_serializeKey),
                             PRESTypePluginSerializeFunction>);
static_assert(std::is_same_v<decltype(&DISCBuiltinTopicParticipantDataPlugin_deserializeKey),
                             PRESTypePluginDeserializeFunction>);
static_assert(std::is_same_v<decltype(&DISCBuiltinTopicParticipantDataPlugin_instanceToKeyHash),
                             PRESTypePluginInstanceToKeyHashFunction>);
static_assert(std::is_same_v<decltype(&DISCBuiltinTopicParticipantDataPlugin_serializedSampleToKeyHash),
                             PRESTypePluginSerializedSampleToKeyHashFunction>);
static_assert(std::is_same_v<decltype(&DISCBuiltinTopicParticipantDataPlugin_getSerializedSampleMaxSize),
                             PRESTypePluginGetSerializedSampleMaxSizeFunction>);
static_assert(std::is_same_v<decltype(&DISCBuiltinTopicParticipantDataPlugin_copySample),
                             PRESTypePluginCopySampleFunction>);
// This check and the next use the list reader's callback types, because deserialize passes these
// two functions straight to the list call.
static_assert(std::is_same_v<decltype(&DISCBuiltinTopicParticipantDataPlugin_initializeSample),
                             QAVCdrStreamSampleInitializer>);
static_assert(std::is_same_v<decltype(&DISCBuiltinTopicParticipantDataPlugin_deserializeParameter),
                             QAVCdrStreamParameterReader>);
