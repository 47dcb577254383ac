// Local writers and readers of the publish-subscribe service: creating their records in
// "pres psWriter" and "pres psReader" under their group's exclusive area, reading their
// listener, the copies between an endpoint property and its record (the immutability test
// runs whole before anything is written, so a refused change leaves the record as it was),
// reading a property back, and the two tables' record finalizers.

#include "pres/service/ps_local_endpoint.h"

#include <atomic>
#include <cstddef>
#include <cstring>

#include "platform/log/common_messages.h"
#include "platform/osapi/heap.h"
#include "platform/osapi/thread.h"
#include "platform/reda/cursor.h"
#include "platform/reda/fast_buffer_pool.h"
#include "platform/reda/worker.h"
#include "pres/participant/participant_internal.h"
#include "pres/participant/topic.h"
#include "pres/service/ps_neighbours.h"
#include "pres/service/ps_service_internal.h"
#include "writer_history/driver/driver.h"

namespace {

// The reason is optional: the fill steps of a creation pass NULL to the property copies, because
// PRESPsService_createLocalEndpoint has already stored a general error for its caller.
void PRESPsLocalEndpoint_setFailReason(int32_t *failReason, int32_t value) {
    if (failReason != nullptr) {
        *failReason = value;
    }
}

// A GUID of four zero words stands for "not given". The property copies then put the endpoint's
// own GUID in its place, and the immutability tests take it as no request for a change.
bool PRESPsLocalEndpoint_isZeroGuid(const MIGGuid &guid) {
    return guid.prefix.hostId == 0 && guid.prefix.appId == 0 && guid.prefix.instanceId == 0 &&
           guid.objectId == 0;
}

// Goes through the library's three-way comparison instead of memcmp, so equality here means the
// same as in any ordering built on MIGGuid_compare.
bool PRESPsLocalEndpoint_equalGuid(const MIGGuid &a, const MIGGuid &b) {
    return MIGGuid_compare(&a, &b) == 0;
}

// Exact equality of both words, with no tolerance: two times that differ by a single unit of the
// fraction count as a changed policy.
bool PRESPsLocalEndpoint_equalTime(const QAVClockTime &a, const QAVClockTime &b) {
    return a.sec == b.sec && a.frac == b.frac;
}

// The policies below hold 32-bit words and times only: no padding, so their octets compare
// as the Part's blocks do.
template <typename Policy>
bool PRESPsLocalEndpoint_equalOctets(const Policy &a, const Policy &b) {
    // Alignment 4 makes the build stop when a policy gains a member with stricter alignment, such
    // as a 64-bit pointer. Members must also stay 32 bits wide, since memcmp would otherwise
    // compare padding octets whose content is not defined.
    static_assert(sizeof(Policy) % 4 == 0 && alignof(Policy) == 4, "a padding-free block of words");
    return memcmp(&a, &b, sizeof(Policy)) == 0;
}

// The alias lists as the texts they hold: octets past the terminator carry nothing.
bool PRESPsLocalEndpoint_equalAliasList(const char *a, const char *b) {
    // The comparison stops at the first terminator or at the array's size, so "a" followed by
    // leftovers equals "a" followed by zeros, and a text that fills the array is not read past its
    // end.
    return strncmp(a, b, PRES_TRANSPORT_ALIAS_LIST_SIZE) == 0;
}

// Kind and lease come in separately because the writer's record keeps them as two fields, while
// the reader's record keeps the whole policy; both immutability tests can share this function that
// way.
bool PRESPsLocalEndpoint_equalLiveliness(int32_t kind, const QAVClockTime &lease,
                                         const PRESLivelinessQosPolicy &property) {
    return kind == property.kind && PRESPsLocalEndpoint_equalTime(lease, property.leaseDuration);
}

// Compared field by field, with memcmp just for the address and the array. The array is compared
// whole, entries beyond encapsulationCount included, so the unused entries of two equal settings
// have to hold the same content too.
bool PRESPsLocalEndpoint_equalEncapsulationSetting(const PRESPsEncapsulationSetting &a,
                                                   const PRESPsEncapsulationSetting &b) {
    return a.allTransports == b.allTransports && a.transportPlugin == b.transportPlugin &&
           memcmp(&a.networkAddress, &b.networkAddress, sizeof(a.networkAddress)) == 0 &&
           a.encapsulationCount == b.encapsulationCount &&
           memcmp(a.encapsulations, b.encapsulations, sizeof(a.encapsulations)) == 0;
}

// A count the array can hold.
bool PRESPsLocalEndpoint_isValidEncapsulations(const PRESPsEncapsulationSettingSeq &sequence) {
    // Requires 0 <= length <= maximum and an array whenever there is something to read. An empty
    // sequence with a NULL array passes; length 3 with maximum 2 does not, nor does length 1
    // without an array.
    return sequence.maximum >= 0 && sequence.length >= 0 && sequence.length <= sequence.maximum &&
           (sequence.length == 0 || sequence.settings != nullptr);
}

bool PRESPsLocalEndpoint_equalEncapsulations(const PRESPsEncapsulationSettingSeq &record,
                                             const PRESPsEncapsulationSettingSeq &property) {
    // The maximum takes part as well: a property with the same settings but another capacity
    // counts as different. Equal lengths are needed before the loop, which indexes both arrays
    // with the record's length.
    if (record.maximum != property.maximum || record.length != property.length) {
        return false;
    }
    // Position matters: the same settings in another order are a change.
    for (int32_t i = 0; i < record.length; ++i) {
        if (!PRESPsLocalEndpoint_equalEncapsulationSetting(record.settings[i], property.settings[i])) {
            return false;
        }
    }
    return true;
}

// An address of the multicast ranges: IPv4 (first twelve octets zero, the thirteenth in
// 0xE0-0xEF) or IPv6 (first octet 0xFF).
bool PRESPsLocalEndpoint_isMulticastLocator(const QAVNetioLocator &locator) {
    const uint8_t *octets = locator.address.octets;
    if (octets[0] == 0xFF) {
        return true;
    }
    // A nonzero octet among the first twelve means that the address is not in the IPv4 form, and
    // as its first octet was not 0xFF either, it is no multicast address of either family.
    for (int i = 0; i < 12; ++i) {
        if (octets[i] != 0) {
            return false;
        }
    }
    return (octets[12] & 0xF0) == 0xE0;
}

bool PRESPsLocalEndpoint_isMulticastList(const PRESLocatorQosPolicy &list) {
    // The count comes from the caller's property, so it is checked against the array's capacity
    // before it is used as the loop bound. A count of zero passes: a reader without multicast
    // locators is valid.
    if (list.count < 0 || list.count > PRES_LOCATOR_QOS_POLICY_MAX_COUNT) {
        return false;
    }
    for (int32_t i = 0; i < list.count; ++i) {
        if (!PRESPsLocalEndpoint_isMulticastLocator(list.locators[i])) {
            return false;
        }
    }
    return true;
}

// The user object of a record area of size recordSize, or NULL for built-in endpoints and
// without a configured user object.
void *PRESPsLocalEndpoint_getUserObject(const PRESPsService *service, void *area, size_t recordSize,
                                        int32_t userObjectKind, uint32_t kind) {
    // The user object lies in the same allocation as the record, behind its recordSize octets at
    // the offset the settings give. It therefore shares the record's lifetime and must not be
    // freed on its own.
    const PRESPsServiceUserObjectSettings &settings = service->userObject[userObjectKind];
    if ((kind & PRES_ENTITY_KIND_BUILTIN_BIT) != 0 || settings.size < 1) {
        return nullptr;
    }
    return static_cast<char *>(area) + PRESPsService_getUserObjectOffset((int32_t)recordSize, &settings);
}

// Works for the writer's and the reader's handle, whose group pointers have different types, hence
// the decltype cast. It must run before the property copy, which takes the endpoint's own GUID
// from this head when the property gives no virtual GUID.
template <typename Handle>
void PRESPsLocalEndpoint_fillHandle(Handle *handle, PRESPsService *service, MIGEntityId objectId,
                                    void *userObject, PRESGroup *group, const REDAWeakReference *topicWR,
                                    const REDAWeakReference &recordWR) {
    PRESParticipant *participant = service->participant;
    handle->head.state = PRES_ENTITY_STATE_CREATED;
    handle->head.guid.prefix = participant->guid.prefix;
    handle->head.guid.objectId = objectId;
    handle->head.service = &service->base;
    handle->participant = participant;
    handle->userObject = userObject;
    handle->group = reinterpret_cast<decltype(handle->group)>(group);
    handle->topicWR = *topicWR;
    // Creation leaves the topic type reference invalid. PRESPsService_getLocalEndpointProperty
    // reads the topic and type names through this reference, not through topicWR.
    handle->topicTypeWR = REDA_WEAK_REFERENCE_INVALID;
    handle->recordWR = recordWR;
}

// Gives a pool buffer back, logging when there is no pool to take it.
template <typename Finalize, typename Value>
void PRESPsLocalEndpoint_returnBuffer(Finalize finalize, Value *value, const void *buffer,
                                      REDAFastBufferPool *pool, const char *tableName,
                                      const char *methodName) {
    // A buffer without a pool cannot be given back, so it is logged and left in place. A value
    // without a buffer still goes through the finalize function, even when the pool is NULL.
    if (buffer != nullptr && pool == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &PRES_PARTICIPANT_RETURN_BUFFER_FAILURE_s,
                          tableName);
        return;
    }
    finalize(value, pool);
}

// ---- writers: the reliable protocol settings between a property and a record ----

void PRESPsServiceWriterRW_copyProtocolFromProperty(PRESPsServiceWriterRW *w, const PRESPsWriterProtocol &p) {
    // PRESPsServiceWriterRW_copyFromProperty calls this for reliable writers with the matched
    // flag, at creation and on later changes alike; the immutability test leaves these fields out,
    // so they may change on an enabled writer. A new protocol field has to be added here and in
    // the reverse copy.
    w->lowWatermark = p.lowWatermark;
    w->highWatermark = p.highWatermark;
    w->heartbeatPeriod = p.heartbeatPeriod;
    w->fastHeartbeatPeriod = p.fastHeartbeatPeriod;
    w->lateJoinerHeartbeatPeriod = p.lateJoinerHeartbeatPeriod;
    w->maxHeartbeatRetries = p.maxHeartbeatRetries;
    w->minNackResponseDelay = p.minNackResponseDelay;
    w->maxNackResponseDelay = p.maxNackResponseDelay;
    w->nackSuppressionDuration = p.nackSuppressionDuration;
    w->heartbeatsPerMaxSamples = p.heartbeatsPerMaxSamples;
    w->maxBytesPerNackResponse = p.maxBytesPerNackResponse;
    w->pushOnWrite = p.pushOnWrite;
    w->inactivateNonprogressingReaders = p.inactivateNonprogressingReaders;
    // The size is that of the record's array, and the reverse copy uses the size of the property's
    // array. The two arrays must keep the same size, or one of the copies would run past its
    // source.
    memcpy(w->reliableExtension, p.furtherWords, sizeof(w->reliableExtension));
    w->minSampleKeepDuration = p.minSampleKeepDuration;
    w->maxSampleKeepDuration = p.maxSampleKeepDuration;
    w->sampleMinSeparation = p.sampleMinSeparation;
    w->adaptiveKeepDuration = p.adaptiveKeepDuration;
    w->adaptiveKeepDurationSecondFlag = p.adaptiveKeepDurationSecondFlag;
    w->keepDurationIncreaseFactor = p.keepDurationIncreaseFactor;
    w->keepDurationDecreaseFactor = p.keepDurationDecreaseFactor;
    w->furtherTime = p.furtherTime;
    w->minSendWindowSize = p.minSendWindowSize;
    w->maxSendWindowSize = p.maxSendWindowSize;
    w->sendWindowUpdatePeriod = p.sendWindowUpdatePeriod;
    w->sendWindowIncreaseFactor = p.sendWindowIncreaseFactor;
    w->sendWindowDecreaseFactor = p.sendWindowDecreaseFactor;
}

void PRESPsServiceWriterRW_copyProtocolToProperty(const PRESPsServiceWriterRW *w, PRESPsWriterProtocol *p) {
    // Mirror of the copy above. The caller skips it for anonymous writers, whose nack response
    // delays hold the anonymous period instead of protocol values.
    p->lowWatermark = w->lowWatermark;
    p->highWatermark = w->highWatermark;
    p->heartbeatPeriod = w->heartbeatPeriod;
    p->fastHeartbeatPeriod = w->fastHeartbeatPeriod;
    p->lateJoinerHeartbeatPeriod = w->lateJoinerHeartbeatPeriod;
    p->maxHeartbeatRetries = w->maxHeartbeatRetries;
    p->minNackResponseDelay = w->minNackResponseDelay;
    p->maxNackResponseDelay = w->maxNackResponseDelay;
    p->nackSuppressionDuration = w->nackSuppressionDuration;
    p->heartbeatsPerMaxSamples = w->heartbeatsPerMaxSamples;
    p->maxBytesPerNackResponse = w->maxBytesPerNackResponse;
    p->pushOnWrite = w->pushOnWrite;
    p->inactivateNonprogressingReaders = w->inactivateNonprogressingReaders;
    memcpy(p->furtherWords, w->reliableExtension, sizeof(p->furtherWords));
    p->minSampleKeepDuration = w->minSampleKeepDuration;
    p->maxSampleKeepDuration = w->maxSampleKeepDuration;
    p->sampleMinSeparation = w->sampleMinSeparation;
    p->adaptiveKeepDuration = w->adaptiveKeepDuration;
    p->adaptiveKeepDurationSecondFlag = w->adaptiveKeepDurationSecondFlag;
    p->keepDurationIncreaseFactor = w->keepDurationIncreaseFactor;
    p->keepDurationDecreaseFactor = w->keepDurationDecreaseFactor;
    p->furtherTime = w->furtherTime;
    p->minSendWindowSize = w->minSendWindowSize;
    p->maxSendWindowSize = w->maxSendWindowSize;
    p->sendWindowUpdatePeriod = w->sendWindowUpdatePeriod;
    p->sendWindowIncreaseFactor = w->sendWindowIncreaseFactor;
    p->sendWindowDecreaseFactor = w->sendWindowDecreaseFactor;
}

// Whether any field that may not change once the writer is enabled differs, in the order the
// service compares them.
bool PRESPsServiceWriterRW_immutableChanged(const PRESPsServiceWriterRW *w, const PRESPsWriterProperty &p) {
    // Left out are the settings that may change on an enabled writer: ownership strength,
    // persistence, deadline, latency budget, lifespan, autodispose, user data, property list and
    // the reliable protocol. The record keeps reliability as 1 or 0, so the property's kind is
    // mapped the same way first. The virtual GUID is compared when the property gives one, and the
    // destination reader when the writer is anonymous, since neither carries a request otherwise.
    const bool same =
        w->writerFlags == p.writerFlags && w->assertedAsRemote == p.assertedAsRemote &&
        w->typeSupportData == p.typeSupportData && w->historySetting == p.historySetting &&
        w->reliable == (p.reliability.kind == PRES_RELIABILITY_RELIABLE ? 1 : 0) &&
        w->flowController == p.flowController && w->disablePositiveAcks == p.disablePositiveAcks &&
        w->disableInlineKeyHash == p.disableInlineKeyHash &&
        w->serializeKeyWithDispose == p.serializeKeyWithDispose &&
        w->transportPriority == p.transportPriority &&
        PRESPsLocalEndpoint_equalAliasList(w->transportAliasList, p.transportAliasList) &&
        PRESPsLocalEndpoint_equalOctets(w->unicastLocators, p.unicastLocators) &&
        PRESPsLocalEndpoint_equalTime(w->maxBlockingTime, p.reliability.maxBlockingTime) &&
        PRESPsLocalEndpoint_equalLiveliness(w->livelinessKind, w->livelinessLeaseDuration, p.liveliness) &&
        PRESPsLocalEndpoint_equalOctets(w->destinationOrder, p.destinationOrder) &&
        PRESPsLocalEndpoint_equalOctets(w->durability, p.durability) &&
        PRESPsLocalEndpoint_equalOctets(w->durabilityService, p.durabilityService) &&
        w->ownershipKind == p.ownershipKind && PRESPsLocalEndpoint_equalOctets(w->history, p.history) &&
        PRESPsLocalEndpoint_equalOctets(w->resourceLimits, p.resourceLimits) &&
        PRESPsLocalEndpoint_equalOctets(w->writerResourceLimits, p.writerResourceLimits) &&
        PRESPsLocalEndpoint_equalOctets(w->batch, p.batch) && w->serviceKind == p.serviceKind &&
        (PRESPsLocalEndpoint_isZeroGuid(p.virtualGuid) ||
         PRESPsLocalEndpoint_equalGuid(w->virtualGuid, p.virtualGuid)) &&
        ((w->writerFlags & PRES_ENDPOINT_FLAG_ANONYMOUS) == 0 ||
         w->anonymousDestination == p.anonymousProtocol.destinationReaderObjectId) &&
        PRESPsLocalEndpoint_equalEncapsulations(w->encapsulations, p.encapsulations);
    return !same;
}

// The reader twin.
bool PRESPsServiceReaderRW_immutableChanged(const PRESPsServiceReaderRW *r, const PRESPsReaderProperty &p) {
    // Left out here, and so free to change on an enabled reader: the time based filter's
    // separation, deadline, latency budget, both autopurge delays, user data, property list and
    // the heartbeat and nack timing. The anonymous word counts for anonymous readers alone,
    // because other readers' records are not filled from it.
    const bool same =
        r->readerFlags == p.readerFlags && r->assertedAsRemote == p.assertedAsRemote &&
        r->expectsInlineQos == p.expectsInlineQos &&
        r->propagateDisposeOfUnregisteredInstances == p.propagateDisposeOfUnregisteredInstances &&
        r->typeSupportData == p.typeSupportData &&
        r->reliable == (p.reliability.kind == PRES_RELIABILITY_RELIABLE ? 1 : 0) &&
        r->disablePositiveAcks == p.disablePositiveAcks &&
        PRESPsLocalEndpoint_equalTime(r->maxBlockingTime, p.reliability.maxBlockingTime) &&
        r->transportPriority == p.transportPriority &&
        PRESPsLocalEndpoint_equalAliasList(r->transportAliasList, p.transportAliasList) &&
        PRESPsLocalEndpoint_equalOctets(r->unicastLocators, p.unicastLocators) &&
        PRESPsLocalEndpoint_equalOctets(r->multicastLocators, p.multicastLocators) &&
        PRESPsLocalEndpoint_equalLiveliness(r->liveliness.kind, r->liveliness.leaseDuration, p.liveliness) &&
        PRESPsLocalEndpoint_equalOctets(r->durability, p.durability) && r->ownershipKind == p.ownershipKind &&
        PRESPsLocalEndpoint_equalOctets(r->destinationOrder, p.destinationOrder) &&
        PRESPsLocalEndpoint_equalOctets(r->history, p.history) &&
        PRESPsLocalEndpoint_equalOctets(r->resourceLimits, p.resourceLimits) &&
        PRESPsLocalEndpoint_equalOctets(r->readerResourceLimits, p.readerResourceLimits) &&
        r->serviceKind == p.serviceKind &&
        (PRESPsLocalEndpoint_isZeroGuid(p.virtualGuid) ||
         PRESPsLocalEndpoint_equalGuid(r->virtualGuid, p.virtualGuid)) &&
        ((r->readerFlags & PRES_ENDPOINT_FLAG_ANONYMOUS) == 0 ||
         r->anonymousWord == p.protocol.anonymousWord);
    return !same;
}

// Grows the record's encapsulation array to hold the property's settings, then copies them.
bool PRESPsServiceWriterRW_copyEncapsulations(PRESPsServiceWriterRW *w,
                                              const PRESPsEncapsulationSettingSeq &p,
                                              const char *methodName) {
    // Checked again although the property copy has done so: the loop below relies on the length
    // and the array of the caller's sequence.
    if (!PRESPsLocalEndpoint_isValidEncapsulations(p)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_PRECONDITION_FAILURE_s, "encapsulations");
        return false;
    }
    // At creation PRESPsLocalEndpoint_takeBuffers has already set the record's length to the
    // property's, so the existing array is reused. A record that holds 2 settings and gets 5 has
    // its array reallocated to 5 entries; one that holds 3 and gets 2 keeps its array.
    if (w->encapsulations.length < p.length) {
        // The reallocation works on a local pointer, and the record's own pointer is replaced
        // after it has succeeded.
        void *block = w->encapsulations.settings;
        if (QAVOsapiHeap_reallocateBlock(&block, (int32_t)(p.length * sizeof(PRESPsEncapsulationSetting)), -1,
                                         1, 0, "QAVOsapiHeap_reallocateArray",
                                         QAVOsapiHeap_TAG_ARRAY) == nullptr) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVOSAPI_HEAP_STRUCTURE_FAILURE_d,
                              (int)(p.length * sizeof(PRESPsEncapsulationSetting)));
            return false;
        }
        w->encapsulations.settings = static_cast<PRESPsEncapsulationSetting *>(block);
    }
    // The counts are written after the reallocation, so that a failed one leaves the record's
    // counts and settings as they were.
    w->encapsulations.maximum = p.maximum;
    w->encapsulations.length = p.length;
    for (int32_t i = 0; i < p.length; ++i) {
        w->encapsulations.settings[i] = p.settings[i];
    }
    return true;
}

// ---- what the writer's and the reader's copies from their properties share ----

// A property that would change an enabled endpoint's immutable settings is refused.
bool PRESPsLocalEndpoint_refuseImmutableChange(int32_t *failReason, const char *tableName,
                                               const char *methodName) {
    // Replaces the general error that the copy stored on entry, which lets the caller tell an
    // immutable policy from other failures. The result is false in every case, so both copies can
    // return this call directly.
    PRESPsService_log(QAVLog_LEVEL_WARNING, methodName, &PRES_PARTICIPANT_MODIFY_IMMUTABLE_s, tableName);
    PRESPsLocalEndpoint_setFailReason(failReason, PRES_RETCODE_IMMUTABLE_POLICY);
    return false;
}

// Shared by both records, which name these fields alike. Both copies call it on the creation path
// alone, since the fields belong to those compared by the immutability tests.
template <typename Record, typename Property>
void PRESPsLocalEndpoint_copyTransport(Record *record, const Property &p) {
    record->transportPriority = p.transportPriority;
    memcpy(record->transportAliasList, p.transportAliasList, sizeof(record->transportAliasList));
    // The property's list may fill the whole array without a terminator; the last octet is forced
    // to zero so that the record's list can be read as a string.
    record->transportAliasList[PRES_TRANSPORT_ALIAS_LIST_SIZE - 1] = '\0';
    record->unicastLocators = p.unicastLocators;
}

// The group's settings the endpoint keeps a copy of; NULL keeps the record's.
template <typename Record>
void PRESPsLocalEndpoint_copyGroupSettings(Record *record, const PRESPresentationQosPolicy *groupPresentation,
                                           const REDAWeakReference *groupPartitionWR) {
    // Creation passes pointers into the claimed group record, and the endpoint takes its own
    // copies. A later change in the group does not reach the endpoint by itself.
    if (groupPresentation != nullptr) {
        record->groupPresentation = *groupPresentation;
    }
    if (groupPartitionWR != nullptr) {
        record->groupPartitionWR = *groupPartitionWR;
    }
}

// The copies go into buffers the record already has; for a new record
// PRESPsLocalEndpoint_takeBuffers must have drawn them from the pools first. If the property list
// fails, the user data has already been replaced.
template <typename Record, typename Property>
bool PRESPsLocalEndpoint_copyUserDataAndProperties(Record *record, const Property &p,
                                                   const char *methodName) {
    if (!PRESSequenceOctet_copy(&record->userData, &p.userData)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_FAILURE_s, "copySequenceOctet");
        return false;
    }
    if (!PRESSequenceProperty_copy(&record->propertyList, &p.propertyList)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_FAILURE_s, "copyPropertyPolicy");
        return false;
    }
    return true;
}

// The sequences go back only into buffers the caller gave, and large enough ones.
template <typename Property, typename Record>
bool PRESPsLocalEndpoint_copyUserDataToProperty(Property *p, const Record *record, const char *methodName) {
    // A missing or too small buffer is no failure: with 16 octets in the record and room for 8 the
    // copy is skipped, true is returned and the caller's sequence stays untouched. False means
    // that a copy which was tried has failed.
    if (p->userData.buffer != nullptr && p->userData.maximum >= record->userData.length &&
        !PRESSequenceOctet_copy(&p->userData, &record->userData)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_FAILURE_s, "copySequenceOctet");
        return false;
    }
    return true;
}

// Unlike the user data, the list's capacity is not compared here: once the caller has given
// entries the copy is tried, and its failure becomes the result.
template <typename Property, typename Record>
bool PRESPsLocalEndpoint_copyPropertyListToProperty(Property *p, const Record *record,
                                                    const char *methodName) {
    if (p->propertyList.entries != nullptr &&
        !PRESSequenceProperty_copy(&p->propertyList, &record->propertyList)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_FAILURE_s, "copyPropertyPolicy");
        return false;
    }
    return true;
}

// The version data is filled when the record is asserted and is read back from its read-only area.
// It cannot fail; the bool result lets callers chain it with the copies that can.
template <typename Property>
bool PRESPsLocalEndpoint_copyVersionToProperty(const PRESPsServiceEndpointRO *versionData,
                                               Property *property) {
    property->protocolVersion = versionData->protocolVersion;
    property->vendorId = versionData->vendorId;
    property->productVersion = versionData->productVersion;
    return true;
}

// The first steps of an endpoint record's finalization: the user object goes to the finalize
// callback, the user data and the property list back to their pools.
template <typename Record>
void PRESPsLocalEndpoint_finalizeUserParts(const PRESPsServiceFinalizeCallback &callback, Record *record,
                                           REDAFastBufferPool *userDataPool, REDAFastBufferPool *propertyPool,
                                           const char *tableName, const char *methodName,
                                           REDAWorker *worker) {
    // The callback runs first, while the record's other parts are still in place. It is skipped
    // for endpoints without a user object, such as built-in ones.
    if (callback.function != nullptr && record->handleStorage.userObject != nullptr) {
        callback.function(callback.parameter, record->handleStorage.userObject, worker);
    }
    PRESPsLocalEndpoint_returnBuffer(PRESSequenceOctet_finalizeToPool, &record->userData,
                                     record->userData.buffer, userDataPool, tableName, methodName);
    PRESPsLocalEndpoint_returnBuffer(PRESSequenceProperty_finalizeToPool, &record->propertyList,
                                     record->propertyList.entries, propertyPool, tableName, methodName);
}

}  // namespace

// ---- creation ----

namespace {

// What the steps of one creation share.
struct PRESPsLocalEndpointCreation {
    // PRESPsService_createLocalEndpoint fills this struct by position, so a new member has to be
    // added at the matching place in its initializer too.
    PRESPsService *service;
    int32_t *failReason;
    int32_t *autoenableOut;
    PRESGroup *group;
    const REDAWeakReference *topicWR;
    const PRESTypePlugin *typePlugin;
    MIGEntityId kindOrObjectId;
    const void *property;  // never NULL: the default of the class stands in
    const void *listener;
    uint32_t listenerMask;
    REDAWorker *worker;
    // Stays false until the kind has been checked, and then decides which type property, listener
    // and group are cast to in every step.
    bool isWriter;
    bool flowControllerCounted;  // out: step 5 added a writer to the flow controller
};

// Takes the pool buffers and heap arrays the property's content needs (the record is new and
// holds none yet).
bool PRESPsLocalEndpoint_takeBuffers(PRESPsLocalEndpointCreation &c, void *rw, const char *tableName,
                                     const char *methodName) {
    // A pool is used just when the property has content for it, so an endpoint without user data
    // holds no user data buffer. After a failure the buffers already taken stay in the record; the
    // caller drops the record, and its finalizer gives them back.
    PRESPsService *service = c.service;
    if (c.isWriter) {
        auto *w = static_cast<PRESPsServiceWriterRW *>(rw);
        const auto &p = *static_cast<const PRESPsWriterProperty *>(c.property);
        // The conditions run in order and stop at the first failure. User data or properties for
        // which the service has no pool count as a failure, not as something to leave out.
        if ((p.userData.length != 0 &&
             (service->writerUserDataPool == nullptr ||
              !PRESSequenceOctet_initializeFromPool(&w->userData, service->writerUserDataPool))) ||
            (p.propertyList.length > 0 &&
             (service->writerPropertyPool == nullptr ||
              !PRESSequenceProperty_initializeFromPool(service->writerPropertyListMaxLength,
                                                       service->writerPropertyStringMaxLength,
                                                       &w->propertyList, service->writerPropertyPool))) ||
            (p.locatorFilter.length >= 1 &&
             !PRESLocatorFilterQosProperty_initializeFromPool(
                 &w->locatorFilter, service->writerLocatorFilterPropertyPool, service->channelSeqMaxLength,
                 service->channelFilterExpressionMaxLength)) ||
            (p.locatorFilterPolicy.length > 0 &&
             !PRESSequenceLocatorFilterPolicy_initializeFromPool(&w->locatorFilterPolicy,
                                                                 service->writerLocatorFilterPolicyPool,
                                                                 service->channelSeqMaxLength))) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &PRES_PARTICIPANT_GET_BUFFER_FAILURE_s,
                              tableName);
            return false;
        }
        // The array is sized by the maximum, not the length: maximum 4 with length 2 allocates
        // four settings and copies two. A maximum of zero skips the block; a nonzero length with
        // it is refused later by the property copy.
        if (p.encapsulations.maximum != 0) {
            if (!PRESPsLocalEndpoint_isValidEncapsulations(p.encapsulations)) {
                PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_PRECONDITION_FAILURE_s,
                                  "encapsulations");
                return false;
            }
            if (QAVOsapiHeap_allocateArray(&w->encapsulations.settings, p.encapsulations.maximum,
                                           PRESPsEncapsulationSetting) == nullptr) {
                PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVOSAPI_HEAP_STRUCTURE_FAILURE_d,
                                  (int)(p.encapsulations.maximum * sizeof(PRESPsEncapsulationSetting)));
                return false;
            }
            // Maximum and length are stored after the allocation has succeeded, so they do not
            // describe an array that is not there.
            w->encapsulations.maximum = p.encapsulations.maximum;
            w->encapsulations.length = p.encapsulations.length;
            for (int32_t i = 0; i < p.encapsulations.length; ++i) {
                w->encapsulations.settings[i] = p.encapsulations.settings[i];
            }
        }
        return true;
    }
    auto *r = static_cast<PRESPsServiceReaderRW *>(rw);
    const auto &p = *static_cast<const PRESPsReaderProperty *>(c.property);
    // The reader has no locator filters or encapsulations to take, so user data and the property
    // list are its two pool buffers.
    if ((p.userData.length != 0 &&
         (service->readerUserDataPool == nullptr ||
          !PRESSequenceOctet_initializeFromPool(&r->userData, service->readerUserDataPool))) ||
        (p.propertyList.length > 0 &&
         (service->readerPropertyPool == nullptr ||
          !PRESSequenceProperty_initializeFromPool(service->readerPropertyListMaxLength,
                                                   service->readerPropertyStringMaxLength, &r->propertyList,
                                                   service->readerPropertyPool)))) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &PRES_PARTICIPANT_GET_BUFFER_FAILURE_s, tableName);
        return false;
    }
    // The number of query slots is fixed here for the reader's life, and maxQueryConditionFilters
    // is compared as part of the immutable reader resource limits. Zero or less allocates nothing
    // and leaves the slot pointer as it is in the new record.
    const int32_t filters = p.readerResourceLimits.maxQueryConditionFilters;
    if (filters >= 1 &&
        QAVOsapiHeap_allocateArray(&r->querySlots, filters, PRESPsReaderQuerySlot) == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVOSAPI_HEAP_ARRAY_FAILURE_dd, filters,
                          (int32_t)sizeof(PRESPsReaderQuerySlot));
        return false;
    }
    return true;
}

// What the steps inside the service's tables share: the tables of the endpoint's class, the
// group's claimed record and the endpoint's new record.
struct PRESPsLocalEndpointTableWork {
    // The first seven members are set by position in PRESPsLocalEndpoint_createInTables, so their
    // order matters; the rest start from their defaults and are filled step by step.
    PRESPsLocalEndpointCreation &c;
    const char *methodName;
    uint32_t kind;
    const char *groupTableName;
    const char *tableName;
    int32_t entityClass;
    bool isUser;  // user endpoints are limited; built-in ones are not counted
    MIGEntityId objectId = 0;
    REDAExclusiveArea *groupArea = nullptr;
    // Partition and presentation below point into this record rather than to copies, so they may
    // be used just as long as the group's cursor holds it.
    void *groupRecord = nullptr;
    const REDAWeakReference *partitionWR = nullptr;
    const PRESPresentationQosPolicy *presentation = nullptr;
    REDAWeakReference recordWR = REDA_WEAK_REFERENCE_INVALID;
    void *rw = nullptr;
    // Tells PRESPsLocalEndpoint_dropRecord whether a partition reference has to be given back; a
    // group without a partition, or a failure before step 11, leaves it false.
    bool partitionTaken = false;
};

// Step 4: a reader listens only on multicast addresses in its multicast list.
bool PRESPsLocalEndpoint_checkReaderMulticast(PRESPsLocalEndpointTableWork &t) {
    if (t.c.isWriter) {
        return true;
    }
    const auto &p = *static_cast<const PRESPsReaderProperty *>(t.c.property);
    // Runs before anything is counted or asserted for the reader in the tables, so a refusal
    // leaves nothing to undo there. The reason replaces the general error set at the start.
    if (!PRESPsLocalEndpoint_isMulticastList(p.multicastLocators)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, t.methodName, &QAVLOG_ANY_FAILURE_s,
                          "invalid multicast address");
        PRESPsLocalEndpoint_setFailReason(t.c.failReason, PRES_RETCODE_INVALID_MULTICAST_ADDRESS);
        return false;
    }
    return true;
}

// Step 5: a writer counts in its flow controller (taken back by the caller on a failure).
bool PRESPsLocalEndpoint_countInFlowController(PRESPsLocalEndpointTableWork &t) {
    if (!t.c.isWriter) {
        return true;
    }
    PRESFlowController *flowController =
        static_cast<const PRESPsWriterProperty *>(t.c.property)->flowController;
    // A writer without a flow controller is not counted anywhere and passes. The flag is set after
    // the count has changed, so the caller takes back exactly what was added.
    if (flowController != nullptr) {
        if (!PRESFlowController_changeWriterCount(flowController, 1, t.c.worker)) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, t.methodName, &QAVLOG_ANY_FAILURE_s, "property");
            return false;
        }
        t.c.flowControllerCounted = true;
    }
    return true;
}

// Step 7: the group's record, claimed under its exclusive area, which the endpoint shares.
bool PRESPsLocalEndpoint_claimGroup(PRESPsLocalEndpointTableWork &t, REDACursor *groupCursor) {
    const bool isWriter = t.c.isWriter;
    // Writer and reader groups are different types behind the same PRESGroup pointer, and the
    // endpoint's class chooses the cast. The group must therefore be of the endpoint's class.
    const REDAWeakReference &groupWR = isWriter ? reinterpret_cast<PRESPsWriterGroup *>(t.c.group)->recordWR
                                                : reinterpret_cast<PRESPsReaderGroup *>(t.c.group)->recordWR;
    if (!REDACursor_gotoWeakReference(groupCursor, nullptr, &groupWR)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, t.methodName, &REDA_TABLE_GOTO_WR_FAILURE_s, t.groupTableName);
        return false;
    }
    // The new endpoint record is asserted under this same area, so holding the area protects the
    // group and its endpoints together. Without an area the record is not claimed, and both cases
    // end in the same failure.
    t.groupArea = REDACursor_getRecordExclusiveArea(groupCursor);
    t.groupRecord = t.groupArea != nullptr ? REDACursor_modifyReadWriteArea(groupCursor) : nullptr;
    if (t.groupRecord == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, t.methodName, &QAVLOG_GET_FAILURE_s, t.groupTableName);
        return false;
    }
    // Both casts are made from the same address, but just the one that fits isWriter is
    // dereferenced below.
    auto *writerGroup = static_cast<PRESPsWriterGroupRW *>(t.groupRecord);
    auto *readerGroup = static_cast<PRESPsReaderGroupRW *>(t.groupRecord);
    t.partitionWR = isWriter ? &writerGroup->partitionWR : &readerGroup->partitionWR;
    t.presentation = isWriter ? &writerGroup->property.presentation : &readerGroup->property.presentation;
    return true;
}

// Step 8: user endpoints are limited; built-in ones are not counted.
bool PRESPsLocalEndpoint_checkEndpointLimit(const PRESPsLocalEndpointTableWork &t) {
    const PRESPsService *service = t.c.service;
    // A negative maximum means no limit. With a maximum of 2 the first two user endpoints pass at
    // counts 0 and 1, and the third is refused at count 2. The test comes before the record is
    // asserted, so a refusal leaves no record behind.
    const int32_t maximum = service->allocation[t.entityClass].allocation.maximal;
    if (t.isUser && maximum >= 0 && service->count[t.entityClass] >= maximum) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, t.methodName, &PRES_PARTICIPANT_EXCEED_MAXIMUM_sd, t.tableName,
                          maximum);
        return false;
    }
    return true;
}

// Step 9: the endpoint's record, new under the group's area, and counted.
bool PRESPsLocalEndpoint_assertRecord(PRESPsLocalEndpointTableWork &t, REDACursor *cursor) {
    PRESPsService *service = t.c.service;
    // The key pairs the group's object id with the endpoint's.
    // PRESPsService_getLocalEndpointProperty later takes the group's id from this key instead of
    // storing it in the record.
    const PRESPsServiceEndpointKey key = {t.c.group->guid.objectId, t.objectId};
    const PRESParticipantProperty &participantProperty = service->participant->property;
    const PRESPsServiceEndpointRO versionData = {participantProperty.protocolVersion,
                                                 participantProperty.vendorId,
                                                 participantProperty.productVersion};
    int alreadyExisted = 0;
    // One call finds or creates the record and claims it, and returns its weak reference for the
    // handle.
    t.rw = REDACursor_assertAndModifyReadWriteArea(cursor, nullptr, &alreadyExisted, &t.recordWR, &key,
                                                   &versionData, t.groupArea);
    if (t.rw == nullptr || alreadyExisted) {
        // A record of that key belongs to another endpoint: it is left as it is.
        PRESPsService_log(QAVLog_LEVEL_ERROR, t.methodName, &QAVLOG_ASSERT_FAILURE_s, t.tableName);
        return false;
    }
    // Counted after the record is known to be new. A failure above thus needs no correction, and
    // the caller returns without dropping a record that is not its own.
    if (t.isUser) {
        ++service->count[t.entityClass];
    }
    return true;
}

// Step 11: the group's partition gains a reference.
bool PRESPsLocalEndpoint_takePartition(PRESPsLocalEndpointTableWork &t) {
    // A group without a partition has no reference to count; partitionTaken stays false, so a
    // later failure gives nothing back.
    if (PRESPsService_isNoPartition(t.partitionWR)) {
        return true;
    }
    if (!PRESPsQosTable_incrementPartitionReferenceCount(t.c.service, t.partitionWR, t.c.worker)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, t.methodName, &QAVLOG_ANY_FAILURE_s,
                          "incrementPartitionReferenceCount");
        return false;
    }
    t.partitionTaken = true;
    return true;
}

// Steps 12 and 13 for a writer: its handle, its fields from the property, its listeners, and its
// group's count. NULL on a failure.
PRESLocalEndpoint *PRESPsLocalEndpoint_fillWriterRecord(PRESPsLocalEndpointTableWork &t) {
    PRESPsLocalEndpointCreation &c = t.c;
    PRESPsService *service = c.service;
    REDAWorker *worker = c.worker;
    const char *methodName = t.methodName;
    auto *writerGroup = static_cast<PRESPsWriterGroupRW *>(t.groupRecord);
    auto *w = static_cast<PRESPsServiceWriterRW *>(t.rw);
    const auto &p = *static_cast<const PRESPsWriterProperty *>(c.property);
    // Taken before the handle is filled because the handle carries this pointer; it stays NULL for
    // built-in writers and when no user object is configured.
    void *userObject = PRESPsLocalEndpoint_getUserObject(service, t.rw, sizeof(PRESPsServiceWriterRW),
                                                         PRES_PS_SERVICE_USER_OBJECT_DATA_WRITER, t.kind);
    PRESPsLocalEndpoint_fillHandle(&w->handleStorage, service, t.objectId, userObject, c.group, c.topicWR,
                                   t.recordWR);
    // The condition is given the group's area, the one that also guards the writer's record.
    PRESStatusCondition_initialize(&w->handleStorage.statusCondition, t.groupArea, worker);
    // The count starts at zero because PRESPsWriter_waitForSends waits for exactly that value.
    w->handleStorage.sending = 0;
    // The handle returned to the caller lies inside the record itself. It stays usable until the
    // record's finalizer clears it, and nobody else has to free it.
    w->handle = &w->handleStorage;
    // checkImmutable is false since the new record has no earlier settings to compare with; true
    // would refuse nearly any property. No failure reason is asked for, because the creation has
    // already set the general one.
    if (!PRESPsServiceWriterRW_copyFromProperty(nullptr, w, service, &p, t.presentation, t.partitionWR, false,
                                                worker)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_FAILURE_s, "copyToWriterRW");
        return nullptr;
    }
    // Both locator filter sequences are copied here and not in the property copy, so they are set
    // at creation and a later change through PRESPsServiceWriterRW_copyFromProperty does not touch
    // them.
    if (!PRESLocatorFilterQosProperty_copy(&w->locatorFilter, &p.locatorFilter)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_FAILURE_s,
                          "copyLocatorFilterQosProperty");
        return nullptr;
    }
    if (!PRESSequenceLocatorFilterPolicy_copy(&w->locatorFilterPolicy, &p.locatorFilterPolicy)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_FAILURE_s,
                          "copySequenceLocatorFilterPolicy");
        return nullptr;
    }
    // The group's listener and mask are copied as they stand at this moment, next to the writer's
    // own.
    w->groupListener = writerGroup->listener;
    w->groupListenerMask = writerGroup->listenerMask;
    w->listener = static_cast<PRESPsWriterListener *>(const_cast<void *>(c.listener));
    w->listenerMask = c.listenerMask;
    w->typePlugin = c.typePlugin;
    PRESPsWriterStatusState_initialize(&w->status);
    // Only a set that its publisher's begin opened in the histories is closed by the end:
    // without coherent access the depth merely counts.
    w->createdInCoherentSet =
        writerGroup->coherentChangesCount != 0 && writerGroup->property.presentation.coherent_access != 0 ? 1
                                                                                                          : 0;
    // Raised after the last step that can fail the creation, because
    // PRESPsLocalEndpoint_dropRecord does not lower it. A new step that can return NULL belongs
    // above this line.
    ++writerGroup->localEndpointCount;
    if (c.autoenableOut != nullptr) {
        *c.autoenableOut = writerGroup->property.autoenableCreatedEntities;
    }
    // The writer lives without its serialized inline QoS when this fails.
    const char *topicName = PRESTopic_getTopicNameFromWR(service->participant, c.topicWR, worker);
    // Logged but not returned as a failure, since the group already counts the writer and the
    // record is complete.
    if (!PRESPsWriter_serializeImmutableInlineQos(w, topicName, w->inlineQos, service->writerInlineQosPool, 0,
                                                  nullptr, p.typeSupportData, worker)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_FAILURE_s,
                          "serializeImmutableInlineQos");
    }
    return &w->handleStorage.head;
}

// Steps 12 and 13 for a reader. NULL on a failure.
PRESLocalEndpoint *PRESPsLocalEndpoint_fillReaderRecord(PRESPsLocalEndpointTableWork &t) {
    PRESPsLocalEndpointCreation &c = t.c;
    PRESPsService *service = c.service;
    REDAWorker *worker = c.worker;
    auto *readerGroup = static_cast<PRESPsReaderGroupRW *>(t.groupRecord);
    auto *r = static_cast<PRESPsServiceReaderRW *>(t.rw);
    const auto &p = *static_cast<const PRESPsReaderProperty *>(c.property);
    // Same order as for the writer: user object, handle, status condition, then the property copy,
    // which needs the GUID in the handle when the property gives no virtual GUID.
    void *userObject = PRESPsLocalEndpoint_getUserObject(service, t.rw, sizeof(PRESPsServiceReaderRW),
                                                         PRES_PS_SERVICE_USER_OBJECT_DATA_READER, t.kind);
    PRESPsLocalEndpoint_fillHandle(&r->handleStorage, service, t.objectId, userObject, c.group, c.topicWR,
                                   t.recordWR);
    PRESStatusCondition_initialize(&r->handleStorage.statusCondition, t.groupArea, worker);
    // As with the writer, the handle is part of the record and lives exactly as long.
    r->handle = &r->handleStorage;
    // The last step here that can fail; what follows is plain assignment, so the group's count is
    // raised just for a reader that will be kept.
    if (!PRESPsServiceReaderRW_copyFromProperty(nullptr, r, service, &p, t.presentation, t.partitionWR, false,
                                                worker)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, t.methodName, &QAVLOG_ANY_FAILURE_s, "copyToReaderRW");
        return nullptr;
    }
    r->groupListener = readerGroup->listener;
    r->groupListenerMask = readerGroup->listenerMask;
    // Taken from the group once; the reader keeps this value in its own record.
    r->connectionGroup = readerGroup->connectionGroup;
    r->listener = static_cast<PRESPsReaderListener *>(const_cast<void *>(c.listener));
    r->listenerMask = c.listenerMask;
    r->typePlugin = c.typePlugin;
    PRESPsReaderStatusState_initialize(&r->status);
    ++readerGroup->localEndpointCount;
    if (c.autoenableOut != nullptr) {
        *c.autoenableOut = readerGroup->property.autoenableCreatedEntities;
    }
    return &r->handleStorage.head;
}

// Step 14: what was counted for the record goes back with it; its buffers go back through the
// table's finalizer.
void PRESPsLocalEndpoint_dropRecord(PRESPsLocalEndpointTableWork &t, REDACursor *cursor) {
    PRESPsService *service = t.c.service;
    // Undoes step 9, under the same condition that raised the count.
    if (t.isUser) {
        --service->count[t.entityClass];
    }
    // The partition reference lies in the group's record, so this must run while the group is
    // still claimed. A failure is logged and the removal goes on, so that the endpoint's record
    // does not stay behind.
    if (t.partitionTaken && !PRESPsQosTable_removePartition(service, t.partitionWR, t.c.worker)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, t.methodName, &QAVLOG_ANY_FAILURE_s, "removePartition");
    }
    int alreadyRemoved = 0;
    if (!REDACursor_removeRecord(cursor, nullptr, &alreadyRemoved)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, t.methodName, &REDA_TABLE_REMOVE_RECORD_FAILURE_s, t.tableName);
    }
}

// Steps 3 to 14 of the creation: everything done with the service's cursors. NULL after a
// failure, with the record (if this creation asserted it) removed again.
PRESLocalEndpoint *PRESPsLocalEndpoint_createInTables(PRESPsLocalEndpointCreation &c,
                                                      const char *methodName) {
    PRESPsService *service = c.service;
    const bool isWriter = c.isWriter;
    // The low octet of the object id is the entity kind; it selects the id counter and, through
    // its built-in bit, whether the endpoint is limited and counted.
    const uint32_t kind = c.kindOrObjectId & 0xff;
    PRESPsLocalEndpointTableWork t = {
        c,
        methodName,
        kind,
        isWriter ? PRES_PS_SERVICE_WRITER_GROUP_TABLE : PRES_PS_SERVICE_READER_GROUP_TABLE,
        isWriter ? PRES_PS_SERVICE_WRITER_TABLE : PRES_PS_SERVICE_READER_TABLE,
        isWriter ? PRES_PS_SERVICE_LOCAL_WRITER : PRES_PS_SERVICE_LOCAL_READER,
        (kind & PRES_ENTITY_KIND_BUILTIN_BIT) == 0,
    };
    const PRESPsServiceTable &groupTable = isWriter ? service->writerGroupTable : service->readerGroupTable;
    const PRESPsServiceTable &endpointTable = isWriter ? service->writerTable : service->readerTable;

    // Both cursors belong to this stack, which ends with the function; pointers into the group's
    // or the endpoint's record must not be kept in the work struct beyond it.
    PRESPsServiceCursorStack cursors;
    // The group's cursor comes first because its record supplies the exclusive area under which
    // the endpoint's record is created.
    REDACursor *groupCursor = cursors.push(
        PRESPsService_startCursor(&groupTable, 0, t.groupTableName, false, methodName, c.worker));
    if (groupCursor == nullptr) {
        return nullptr;
    }
    REDACursor *cursor =
        cursors.push(PRESPsService_startCursor(&endpointTable, 0, t.tableName, true, methodName, c.worker));
    if (cursor == nullptr) {
        return nullptr;
    }
    // Both checks stand before the id is drawn, so a refusal here uses up no id. A writer already
    // counted in its flow controller is taken back by PRESPsService_createLocalEndpoint.
    if (!PRESPsLocalEndpoint_checkReaderMulticast(t) || !PRESPsLocalEndpoint_countInFlowController(t)) {
        return nullptr;
    }
    // Step 6: every endpoint draws its kind's next id, also one that brings its own object id.
    const uint32_t uniqueId = PRESPsService_getUniqueId(service, kind);
    // A value that is just a kind asks for a new id: kind 0x02 with unique id 5 gives (5 << 8) |
    // 0x02 = 0x502. A value with more bits set, such as 0x302, differs from its kind 0x02 and is
    // used unchanged.
    t.objectId = c.kindOrObjectId == kind ? (uniqueId << 8) | kind : c.kindOrObjectId;
    // The short circuit keeps the order: the limit is tested with the group claimed, and the
    // record is asserted last. A false result means that no record was made by this creation, so
    // there is nothing to drop.
    if (!PRESPsLocalEndpoint_claimGroup(t, groupCursor) || !PRESPsLocalEndpoint_checkEndpointLimit(t) ||
        !PRESPsLocalEndpoint_assertRecord(t, cursor)) {
        return nullptr;
    }
    PRESLocalEndpoint *result = nullptr;
    // The buffers must be taken before the record is filled, because the property copy writes user
    // data and properties into them.
    if (PRESPsLocalEndpoint_takeBuffers(c, t.rw, t.tableName, methodName) &&  // 10
        PRESPsLocalEndpoint_takePartition(t)) {
        result = isWriter ? PRESPsLocalEndpoint_fillWriterRecord(t) : PRESPsLocalEndpoint_fillReaderRecord(t);
    }
    // From step 10 on every failure arrives here with a record that was asserted and possibly
    // counted, and one call takes it all back.
    if (result == nullptr) {
        PRESPsLocalEndpoint_dropRecord(t, cursor);
    }
    return result;
}

}  // namespace

// Runs the creation as a set of counts and claims that are undone on failure. The topic is counted
// first, the table work follows, and whatever path ends without an endpoint falls through to step
// 15. On success it returns the handle stored inside the new record.
PRESLocalEndpoint *PRESPsService_createLocalEndpoint(
    PRESService *serviceTable, int32_t *failReason, int32_t *autoenableOut, PRESGroup *group,
    const REDAWeakReference *topicWR, const PRESTypePlugin *typePlugin, MIGEntityId kindOrObjectId,
    const void *property, const void *listener, uint32_t listenerMask, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsService_createLocalEndpoint";
    auto *service = reinterpret_cast<PRESPsService *>(serviceTable);
    // The general error is stored before the first step and replaced where a more exact reason is
    // known. It is not cleared on success, so the value has a meaning just when NULL is returned.
    PRESPsLocalEndpoint_setFailReason(failReason, PRES_RETCODE_ERROR);
    // The topic is counted before the endpoint exists. If this fails nothing has been changed yet,
    // and the function can return at once instead of going through step 15.
    if (!PRESParticipant_changeLocalEndpointCountInLocalTopic(service->participant, topicWR, 1, worker)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "property");
        return nullptr;
    }
    PRESPsLocalEndpointCreation creation = {service,    failReason,     autoenableOut, group,    topicWR,
                                            typePlugin, kindOrObjectId, property,      listener, listenerMask,
                                            worker,     false,          false};
    PRESLocalEndpoint *endpoint = nullptr;
    // An object id whose kind is neither a writer's nor a reader's is refused before any table is
    // touched; the topic's count is still taken back below.
    const int32_t endpointKind = PRESPsService_getEndpointKind(kindOrObjectId & 0xff);
    if (endpointKind == PRES_ENDPOINT_KIND_NONE || group == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_PRECONDITION_FAILURE);
        QAVLog_onPreconditionFailure();
    } else {
        creation.isWriter = endpointKind == PRES_ENDPOINT_KIND_WRITER;
        // The default has to fit the class, because every later step casts the property by
        // isWriter without another check.
        if (creation.property == nullptr) {
            creation.property = creation.isWriter
                                    ? static_cast<const void *>(&PRES_PS_WRITER_PROPERTY_DEFAULT)
                                    : static_cast<const void *>(&PRES_PS_READER_PROPERTY_DEFAULT);
        }
        endpoint = PRESPsLocalEndpoint_createInTables(creation, METHOD_NAME);
    }
    if (endpoint != nullptr) {
        return endpoint;
    }
    // Step 15: a refused creation leaves no count behind.
    if (!PRESParticipant_changeLocalEndpointCountInLocalTopic(service->participant, topicWR, -1, worker)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "property");
    }
    // The flag can be set for writers alone, which makes the cast valid. The property is read from
    // the creation struct, the same pointer that step 5 counted with.
    if (creation.flowControllerCounted &&
        !PRESFlowController_changeWriterCount(
            static_cast<const PRESPsWriterProperty *>(creation.property)->flowController, -1, worker)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "property");
    }
    return nullptr;
}

// NULL has two meanings: an endpoint created without a listener, or a failure, which is logged
// here. Callers that need to tell them apart cannot do so from the result.
const void *PRESPsService_getLocalEndpointListener(PRESService *serviceTable, PRESLocalEndpoint *endpoint,
                                                   REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsService_getLocalEndpointListener";
    auto *service = reinterpret_cast<PRESPsService *>(serviceTable);
    // A NULL endpoint is mapped to the kind "none", so one test below covers both a missing handle
    // and an object id that is no endpoint's.
    const int32_t endpointKind = endpoint != nullptr ? PRESPsService_getEndpointKind(endpoint->guid.objectId)
                                                     : PRES_ENDPOINT_KIND_NONE;
    if (endpointKind == PRES_ENDPOINT_KIND_NONE) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_PRECONDITION_FAILURE);
        QAVLog_onPreconditionFailure();
        return nullptr;
    }
    const bool isWriter = endpointKind == PRES_ENDPOINT_KIND_WRITER;
    const char *tableName = isWriter ? PRES_PS_SERVICE_WRITER_TABLE : PRES_PS_SERVICE_READER_TABLE;
    // The handle's type depends on the class, as does the table; both are chosen from the same
    // kind, so reference and table fit together.
    const REDAWeakReference &recordWR = isWriter ? reinterpret_cast<PRESPsWriter *>(endpoint)->recordWR
                                                 : reinterpret_cast<PRESPsReader *>(endpoint)->recordWR;
    PRESPsServiceCursorStack cursors;
    REDACursor *cursor = cursors.push(PRESPsService_startCursor(
        isWriter ? &service->writerTable : &service->readerTable, 0, tableName, false, METHOD_NAME, worker));
    if (cursor == nullptr) {
        return nullptr;
    }
    if (!REDACursor_gotoWeakReference(cursor, nullptr, &recordWR)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_GOTO_WR_FAILURE_s, tableName);
        return nullptr;
    }
    // The listener is the first word of both records; it is read without claiming the record.
    static_assert(
        offsetof(PRESPsServiceWriterRW, listener) == 0 && offsetof(PRESPsServiceReaderRW, listener) == 0,
        "the listener leads both endpoint records");
    // Starts as NULL and is filled by copying one pointer's worth of octets from offset 0 of the
    // record. The assertion above breaks the build if a field is put in front of the listener in
    // either record.
    const void *listener = nullptr;
    if (!REDACursor_copyReadWriteArea(cursor, nullptr, &listener, (int32_t)sizeof(listener), 0, 0)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_COPY_FAILURE_s, tableName);
        return nullptr;
    }
    return listener;
}

// ---- copies between properties and records ----

bool PRESPsServiceWriterRW_copyFromProperty(int32_t *failReason, PRESPsServiceWriterRW *w,
                                            PRESPsService *service, const PRESPsWriterProperty *property,
                                            const PRESPresentationQosPolicy *groupPresentation,
                                            const REDAWeakReference *groupPartitionWR, bool checkImmutable,
                                            REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsServiceWriterRW_copyFromProperty";
    (void)service;
    // Stored first, so each plain false below already carries a reason; just the immutable change
    // sets another one.
    PRESPsLocalEndpoint_setFailReason(failReason, PRES_RETCODE_ERROR);
    // A NULL property means the defaults. With checkImmutable set, the defaults go through the
    // same comparison and are refused when the writer was created with other immutable settings.
    const PRESPsWriterProperty &p = property != nullptr ? *property : PRES_PS_WRITER_PROPERTY_DEFAULT;
    // The two modes: with the check, the immutable fields are compared and left alone; without it,
    // they are all written. The changeable settings after the branch are copied in both modes.
    if (checkImmutable) {
        if (PRESPsServiceWriterRW_immutableChanged(w, p)) {
            return PRESPsLocalEndpoint_refuseImmutableChange(failReason, PRES_PS_SERVICE_WRITER_TABLE,
                                                             METHOD_NAME);
        }
        // The old strength has to be saved before it is overwritten further down. With strength 5,
        // lastWrittenSn 100 and a new strength of 8, the record ends up with previous 5, change
        // number 100 and strength 8. This runs on every accepted change, also when the strength
        // stays the same.
        w->previousOwnershipStrength = w->ownershipStrength;
        w->strengthChangeSn = w->lastWrittenSn;
    } else {
        // The flow controller is read first: a writer it refuses keeps its record as it was.
        int32_t bytesPerToken = 0;
        // Without a flow controller bytesPerToken stays 0, which the record then holds.
        if (p.flowController != nullptr) {
            PRESFlowControllerProperty flowControllerProperty;
            if (!PRESFlowController_getProperty(p.flowController, &flowControllerProperty, worker)) {
                PRESPsService_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &QAVLOG_INVALID_s, "flow controller");
                return false;
            }
            bytesPerToken = flowControllerProperty.bytesPerToken;
        }
        // Tested here, before the first write to the record, so that an unusable sequence does not
        // leave a half written writer; the copy itself comes much later.
        if (!PRESPsLocalEndpoint_isValidEncapsulations(p.encapsulations)) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_PRECONDITION_FAILURE_s,
                              "encapsulations");
            return false;
        }
        // Needs the GUID in the handle, so the handle must have been filled before this call. The
        // record thereby ends up with a real GUID and not with the zero placeholder.
        w->virtualGuid =
            PRESPsLocalEndpoint_isZeroGuid(p.virtualGuid) ? w->handleStorage.head.guid : p.virtualGuid;
        PRESPsLocalEndpoint_copyTransport(w, p);
        w->writerFlags = p.writerFlags;
        w->assertedAsRemote = p.assertedAsRemote;
        w->typeSupportData = p.typeSupportData;
        w->historySetting = p.historySetting;
        w->flowController = p.flowController;
        w->bytesPerToken = bytesPerToken;
        w->asynchronousPublishingAgent = nullptr;
        w->reliable = p.reliability.kind == PRES_RELIABILITY_RELIABLE ? 1 : 0;
        w->maxBlockingTime = p.reliability.maxBlockingTime;
        // Kept beside the full resource limits; PRESPsServiceWriterRW_copyToProperty returns this
        // field as the send queue size.
        w->maxSamples = p.resourceLimits.maxSamples;
        w->writerSetting = p.writerSetting;
        w->livelinessKind = p.liveliness.kind;
        w->livelinessLeaseDuration = p.liveliness.leaseDuration;
        w->destinationOrder = p.destinationOrder;
        w->durability = p.durability;
        w->durabilityService = p.durabilityService;
        w->ownershipKind = p.ownershipKind;
        w->history = p.history;
        w->resourceLimits = p.resourceLimits;
        PRESPsLocalEndpoint_copyGroupSettings(w, groupPresentation, groupPartitionWR);
        w->writerResourceLimits = p.writerResourceLimits;
        w->serviceKind = p.serviceKind;
        w->disablePositiveAcks = p.disablePositiveAcks;
        w->batch = p.batch;
        w->disableInlineKeyHash = p.disableInlineKeyHash;
        w->serializeKeyWithDispose = p.serializeKeyWithDispose;
        if (!PRESPsServiceWriterRW_copyEncapsulations(w, p.encapsulations, METHOD_NAME)) {
            return false;
        }
        // A new writer has no earlier strength; zero and sequence number {0, 0} stand for that
        // until the first accepted change.
        w->previousOwnershipStrength = 0;
        w->strengthChangeSn = {0, 0};
    }
    // From here on the settings apply to new and to enabled writers alike. This line must stay
    // behind the branch that saves the previous strength.
    w->ownershipStrength = p.ownershipStrength;
    w->persistence = p.persistence;
    w->deadline = p.deadline;
    w->latencyBudget = p.latencyBudget;
    w->lifespan = p.lifespan;
    w->autodisposeUnregisteredInstances = p.autodisposeUnregisteredInstances;
    // A failure returns false after the fields above have been written. At creation that does no
    // harm, because the caller then drops the record.
    if (!PRESPsLocalEndpoint_copyUserDataAndProperties(w, p, METHOD_NAME)) {
        return false;
    }
    // The record's flags decide whether the writer is anonymous. On a change they equal the
    // property's, since the immutability test compares them.
    if ((w->writerFlags & PRES_ENDPOINT_FLAG_ANONYMOUS) != 0) {
        const PRESPsAnonymousWriterProtocol &anonymous = p.anonymousProtocol;
        // The clear flag wins over the values in the property: with it set, both settings become 0
        // whatever the property holds.
        if ((p.writerFlags & PRES_WRITER_FLAG_CLEAR_ANONYMOUS_SETTINGS) != 0) {
            w->anonymousSettings[0] = 0;
            w->anonymousSettings[1] = 0;
        } else {
            w->anonymousSettings[0] = anonymous.anonymousSettings[0];
            w->anonymousSettings[1] = anonymous.anonymousSettings[1];
        }
        w->anonymousOption = (w->writerFlags & PRES_WRITER_FLAG_ANONYMOUS_OPTION) != 0 ? 1 : 0;
        // An anonymous writer has a single period, stored as both the minimum and the maximum
        // response delay; the copy back to a property reads it from the minimum.
        w->minNackResponseDelay = anonymous.anonymousPeriod;
        w->maxNackResponseDelay = anonymous.anonymousPeriod;
        w->anonymousDestination = anonymous.destinationReaderObjectId;
    }
    // Both conditions are needed: a best effort writer, or one without the matched flag, leaves
    // the record's protocol fields untouched.
    if ((w->writerFlags & PRES_ENDPOINT_FLAG_MATCHED) != 0 && w->reliable) {
        PRESPsServiceWriterRW_copyProtocolFromProperty(w, p.protocol);
    }
    return true;
}

bool PRESPsServiceReaderRW_copyFromProperty(int32_t *failReason, PRESPsServiceReaderRW *r,
                                            PRESPsService *service, const PRESPsReaderProperty *property,
                                            const PRESPresentationQosPolicy *groupPresentation,
                                            const REDAWeakReference *groupPartitionWR, bool checkImmutable,
                                            REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsServiceReaderRW_copyFromProperty";
    (void)service;
    (void)worker;
    PRESPsLocalEndpoint_setFailReason(failReason, PRES_RETCODE_ERROR);
    // As for the writer, NULL stands for the default property, also when it is compared with an
    // enabled reader.
    const PRESPsReaderProperty &p = property != nullptr ? *property : PRES_PS_READER_PROPERTY_DEFAULT;
    if (checkImmutable) {
        // The comparison is complete before the first write to the reader, so a refused change
        // leaves each field as it was.
        if (PRESPsServiceReaderRW_immutableChanged(r, p)) {
            return PRESPsLocalEndpoint_refuseImmutableChange(failReason, PRES_PS_SERVICE_READER_TABLE,
                                                             METHOD_NAME);
        }
    } else {
        r->readerFlags = p.readerFlags;
        r->assertedAsRemote = p.assertedAsRemote;
        r->expectsInlineQos = p.expectsInlineQos;
        r->propagateDisposeOfUnregisteredInstances = p.propagateDisposeOfUnregisteredInstances;
        r->typeSupportData = p.typeSupportData;
        r->reliable = p.reliability.kind == PRES_RELIABILITY_RELIABLE ? 1 : 0;
        r->disablePositiveAcks = p.disablePositiveAcks;
        r->maxBlockingTime = p.reliability.maxBlockingTime;
        PRESPsLocalEndpoint_copyTransport(r, p);
        r->multicastLocators = p.multicastLocators;
        r->liveliness = p.liveliness;
        r->durability = p.durability;
        r->ownershipKind = p.ownershipKind;
        r->destinationOrder = p.destinationOrder;
        r->history = p.history;
        r->resourceLimits = p.resourceLimits;
        r->readerResourceLimits = p.readerResourceLimits;
        r->serviceKind = p.serviceKind;
        // Falls back to the reader's own GUID, which must already be in the handle at this point.
        r->virtualGuid =
            PRESPsLocalEndpoint_isZeroGuid(p.virtualGuid) ? r->handleStorage.head.guid : p.virtualGuid;
        if ((p.readerFlags & PRES_ENDPOINT_FLAG_ANONYMOUS) != 0) {
            r->anonymousWord = p.protocol.anonymousWord;
        }
        r->maxSamples = p.resourceLimits.maxSamples;
        r->dataOnReadersBypass = p.dataOnReadersBypass;
        PRESPsLocalEndpoint_copyGroupSettings(r, groupPresentation, groupPartitionWR);
    }
    // The settings from here on may change on an enabled reader and are copied in both modes.
    r->timeBasedFilterMinimumSeparation = p.timeBasedFilterMinimumSeparation;
    r->deadline = p.deadline;
    r->latencyBudget = p.latencyBudget;
    r->autopurgeNoWriterSamplesDelay = p.autopurgeNoWriterSamplesDelay;
    r->autopurgeDisposedSamplesDelay = p.autopurgeDisposedSamplesDelay;
    // As for the writer, a failure comes after the plain fields have been written, and a reader
    // under creation is then dropped by its caller.
    if (!PRESPsLocalEndpoint_copyUserDataAndProperties(r, p, METHOD_NAME)) {
        return false;
    }
    // Read from the record, which holds the flags on both paths: just written at creation, or
    // compared equal on a change.
    const bool anonymous = (r->readerFlags & PRES_ENDPOINT_FLAG_ANONYMOUS) != 0;
    // Best effort readers that are not anonymous keep their protocol fields as they are, so such
    // values in their property have no effect.
    if (r->reliable || anonymous) {
        r->minHeartbeatResponseDelay = p.protocol.minHeartbeatResponseDelay;
        r->maxHeartbeatResponseDelay = p.protocol.maxHeartbeatResponseDelay;
        r->nackPeriod = p.protocol.nackPeriod;
        r->protocolWord = p.protocol.protocolWord;
        r->protocolFlag = p.protocol.protocolFlag;
        r->heartbeatSuppressionDuration = p.protocol.heartbeatSuppressionDuration;
        r->disablePositiveAcks = p.disablePositiveAcks;
        if (anonymous) {
            r->anonymousWord = p.protocol.anonymousWord;
        }
    }
    return true;
}

bool PRESPsServiceWriterRW_copyToProperty(const PRESPsServiceWriterRW *w, PRESPsService *service,
                                          PRESPsWriterProperty *p) {
    const char *const METHOD_NAME = "PRESPsServiceWriterRW_copyToProperty";
    (void)service;
    // The order of the reads does not matter, but the caller's pointers do: user data, property
    // list, locator filter and encapsulations must each be NULL or a real buffer before the call,
    // because they decide what is copied.
    p->virtualGuid = w->virtualGuid;
    p->writerFlags = w->writerFlags;
    p->assertedAsRemote = w->assertedAsRemote;
    p->typeSupportData = w->typeSupportData;
    p->historySetting = w->historySetting;
    p->unicastLocators = w->unicastLocators;
    p->flowController = w->flowController;
    // Turns the record's 1 or 0 back into the policy's kind; other kinds cannot come back, since
    // the record does not keep them.
    p->reliability.kind = w->reliable ? PRES_RELIABILITY_RELIABLE : PRES_RELIABILITY_BEST_EFFORT;
    p->reliability.maxBlockingTime = w->maxBlockingTime;
    p->liveliness = {w->livelinessKind, w->livelinessLeaseDuration};
    // The writer's maxSamples comes from the resource limits at creation, so after that copy this
    // equals resourceLimits.maxSamples.
    p->sendQueueSize = w->maxSamples;
    p->disablePositiveAcks = w->disablePositiveAcks;
    p->disableInlineKeyHash = w->disableInlineKeyHash;
    p->serializeKeyWithDispose = w->serializeKeyWithDispose;
    p->maxSerializedSampleSize = w->maxSerializedSampleSize;
    p->writerSetting = w->writerSetting;
    p->ownershipStrength = w->ownershipStrength;
    p->persistence = w->persistence;
    p->deadline = w->deadline;
    p->destinationOrder = w->destinationOrder;
    p->ownershipKind = w->ownershipKind;
    p->durability = w->durability;
    p->durabilityService = w->durabilityService;
    p->serviceKind = w->serviceKind;
    p->batch = w->batch;
    // The presentation is the endpoint's copy of its group's setting, not something the writer's
    // own property supplied.
    p->presentation = w->groupPresentation;
    p->latencyBudget = w->latencyBudget;
    p->lifespan = w->lifespan;
    p->history = w->history;
    p->resourceLimits = w->resourceLimits;
    p->writerResourceLimits = w->writerResourceLimits;
    p->transportPriority = w->transportPriority;
    memcpy(p->transportAliasList, w->transportAliasList, sizeof(p->transportAliasList));
    p->autodisposeUnregisteredInstances = w->autodisposeUnregisteredInstances;
    if (!PRESPsLocalEndpoint_copyUserDataToProperty(p, w, METHOD_NAME)) {
        return false;
    }
    if (p->locatorFilter.buffer != nullptr &&
        !PRESLocatorFilterQosProperty_copy(&p->locatorFilter, &w->locatorFilter)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s,
                          "copyLocatorFilterQosProperty");
        return false;
    }
    // The caller's capacity is measured against the record's maximum, not its length: with maximum
    // 4 and length 2 in the record, room for 3 is not enough. In that case nothing is copied, the
    // caller's length stays as it was, and no failure is reported.
    if (p->encapsulations.settings != nullptr && p->encapsulations.maximum >= w->encapsulations.maximum) {
        p->encapsulations.length = w->encapsulations.length;
        for (int32_t i = 0; i < w->encapsulations.length; ++i) {
            p->encapsulations.settings[i] = w->encapsulations.settings[i];
        }
    }
    if (!PRESPsLocalEndpoint_copyPropertyListToProperty(p, w, METHOD_NAME)) {
        return false;
    }
    // Exactly one protocol form is written: the anonymous one, or the reliable one for a reliable
    // writer that is not anonymous. A best effort writer leaves both parts of the property as the
    // caller had them.
    if ((w->writerFlags & PRES_ENDPOINT_FLAG_ANONYMOUS) != 0) {
        p->anonymousProtocol.destinationReaderObjectId = w->anonymousDestination;
        p->anonymousProtocol.anonymousSettings[0] = w->anonymousSettings[0];
        p->anonymousProtocol.anonymousSettings[1] = w->anonymousSettings[1];
        // Reads the period from the minimum delay, where PRESPsServiceWriterRW_copyFromProperty
        // stored it along with the maximum.
        p->anonymousProtocol.anonymousPeriod = w->minNackResponseDelay;
    } else if (w->reliable) {
        PRESPsServiceWriterRW_copyProtocolToProperty(w, &p->protocol);
    }
    return true;
}

bool PRESPsServiceReaderRW_copyToProperty(const PRESPsServiceReaderRW *r, PRESPsService *service,
                                          PRESPsReaderProperty *p) {
    const char *const METHOD_NAME = "PRESPsServiceReaderRW_copyToProperty";
    (void)service;
    // As with the writer, the user data and property list pointers in the caller's property must
    // be NULL or real buffers, since they are read before they are filled.
    p->virtualGuid = r->virtualGuid;
    p->unicastLocators = r->unicastLocators;
    p->multicastLocators = r->multicastLocators;
    p->reliability.kind = r->reliable ? PRES_RELIABILITY_RELIABLE : PRES_RELIABILITY_BEST_EFFORT;
    p->reliability.maxBlockingTime = r->maxBlockingTime;
    // Counterpart of the writer's send queue size, taken from the maxSamples that creation copied
    // out of the resource limits.
    p->receiveQueueSize = r->maxSamples;
    p->timeBasedFilterMinimumSeparation = r->timeBasedFilterMinimumSeparation;
    p->liveliness = r->liveliness;
    p->deadline = r->deadline;
    p->ownershipKind = r->ownershipKind;
    p->durability = r->durability;
    p->serviceKind = r->serviceKind;
    p->presentation = r->groupPresentation;
    p->latencyBudget = r->latencyBudget;
    p->destinationOrder = r->destinationOrder;
    p->disablePositiveAcks = r->disablePositiveAcks;
    p->expectsInlineQos = r->expectsInlineQos;
    p->propagateDisposeOfUnregisteredInstances = r->propagateDisposeOfUnregisteredInstances;
    p->history = r->history;
    p->resourceLimits = r->resourceLimits;
    p->readerResourceLimits = r->readerResourceLimits;
    p->autopurgeNoWriterSamplesDelay = r->autopurgeNoWriterSamplesDelay;
    p->autopurgeDisposedSamplesDelay = r->autopurgeDisposedSamplesDelay;
    p->transportPriority = r->transportPriority;
    memcpy(p->transportAliasList, r->transportAliasList, sizeof(p->transportAliasList));
    if (!PRESPsLocalEndpoint_copyUserDataToProperty(p, r, METHOD_NAME)) {
        return false;
    }
    if (!PRESPsLocalEndpoint_copyPropertyListToProperty(p, r, METHOD_NAME)) {
        return false;
    }
    p->dataOnReadersBypass = r->dataOnReadersBypass;
    p->readerFlags = r->readerFlags;
    p->assertedAsRemote = r->assertedAsRemote;
    p->typeSupportData = r->typeSupportData;
    // A best effort reader with the matched flag leaves the property's protocol part untouched, so
    // the caller sees there whatever it held before the call.
    if (r->reliable || (r->readerFlags & PRES_ENDPOINT_FLAG_MATCHED) == 0) {
        p->protocol.minHeartbeatResponseDelay = r->minHeartbeatResponseDelay;
        p->protocol.maxHeartbeatResponseDelay = r->maxHeartbeatResponseDelay;
        p->protocol.protocolWord = r->protocolWord;
        p->protocol.nackPeriod = r->nackPeriod;
        p->protocol.protocolFlag = r->protocolFlag;
        p->protocol.heartbeatSuppressionDuration = r->heartbeatSuppressionDuration;
        if ((r->readerFlags & PRES_ENDPOINT_FLAG_ANONYMOUS) != 0) {
            p->protocol.anonymousWord = r->anonymousWord;
        }
    }
    return true;
}

bool PRESPsServiceWriterRO_copyToProperty(const PRESPsServiceEndpointRO *versionData,
                                          PRESPsWriterProperty *property) {
    return PRESPsLocalEndpoint_copyVersionToProperty(versionData, property);
}

bool PRESPsServiceReaderRO_copyToProperty(const PRESPsServiceEndpointRO *versionData,
                                          PRESPsReaderProperty *property) {
    return PRESPsLocalEndpoint_copyVersionToProperty(versionData, property);
}

// Collects a property from three places: the key gives the group's id, the read-only area the
// version, and the claimed record the settings; the names come from the topic type. The caller
// prepares the buffers in the property. After a false result the property may be partly filled and
// should not be used.
bool PRESPsService_getLocalEndpointProperty(PRESService *serviceTable, void *propertyOut,
                                            PRESLocalEndpoint *endpoint, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsService_getLocalEndpointProperty";
    auto *service = reinterpret_cast<PRESPsService *>(serviceTable);
    const int32_t endpointKind = endpoint != nullptr ? PRESPsService_getEndpointKind(endpoint->guid.objectId)
                                                     : PRES_ENDPOINT_KIND_NONE;
    if (endpointKind == PRES_ENDPOINT_KIND_NONE || propertyOut == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_PRECONDITION_FAILURE);
        QAVLog_onPreconditionFailure();
        return false;
    }
    const bool isWriter = endpointKind == PRES_ENDPOINT_KIND_WRITER;
    const char *tableName = isWriter ? PRES_PS_SERVICE_WRITER_TABLE : PRES_PS_SERVICE_READER_TABLE;
    const REDAWeakReference &recordWR = isWriter ? reinterpret_cast<PRESPsWriter *>(endpoint)->recordWR
                                                 : reinterpret_cast<PRESPsReader *>(endpoint)->recordWR;
    PRESPsServiceCursorStack cursors;
    REDACursor *cursor = cursors.push(PRESPsService_startCursor(
        isWriter ? &service->writerTable : &service->readerTable, 0, tableName, false, METHOD_NAME, worker));
    if (cursor == nullptr) {
        return false;
    }
    if (!REDACursor_gotoWeakReference(cursor, nullptr, &recordWR)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_GOTO_WR_FAILURE_s, tableName);
        return false;
    }
    const auto *versionData =
        static_cast<const PRESPsServiceEndpointRO *>(REDACursor_getReadOnlyArea(cursor));
    if (versionData == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &PRES_PARTICIPANT_GET_READ_ONLY_AREA_FAILURE_s,
                          tableName);
        return false;
    }
    // The record is claimed although it is just read: the state test and the copy below have to
    // see one consistent record.
    void *rw = REDACursor_modifyReadWriteArea(cursor);
    if (rw == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s, tableName);
        return false;
    }
    // The test needs the claimed record, because the weak reference can still lead to an endpoint
    // whose destruction has begun. Such an endpoint is refused with a message at a lower level
    // than an error.
    const PRESLocalEndpoint &head = isWriter ? static_cast<PRESPsServiceWriterRW *>(rw)->handleStorage.head
                                             : static_cast<PRESPsServiceReaderRW *>(rw)->handleStorage.head;
    if (head.state == PRES_ENTITY_STATE_BEING_DESTROYED || head.state == PRES_ENTITY_STATE_DESTROYED) {
        PRESPsService_log(QAVLog_LEVEL_LOCAL, METHOD_NAME, &QAVLOG_ALREADY_DESTROYED_s, tableName);
        return false;
    }
    const auto *key = static_cast<const PRESPsServiceEndpointKey *>(REDACursor_getKey(cursor));
    if (key == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &PRES_PARTICIPANT_GET_KEY_FAILURE_s, tableName);
        return false;
    }
    // Both name pointers come from the caller. One that is not NULL must offer
    // PRES_ENDPOINT_NAME_BUFFER_SIZE octets, as that size is passed on without a check.
    char *topicName = isWriter ? static_cast<PRESPsWriterProperty *>(propertyOut)->topicName
                               : static_cast<PRESPsReaderProperty *>(propertyOut)->topicName;
    char *typeName = isWriter ? static_cast<PRESPsWriterProperty *>(propertyOut)->typeName
                              : static_cast<PRESPsReaderProperty *>(propertyOut)->typeName;
    // With neither name wanted the topic type is not looked up, so a caller who leaves both NULL
    // does not depend on a valid topic type reference.
    if (topicName != nullptr || typeName != nullptr) {
        const REDAWeakReference &topicTypeWR =
            isWriter ? static_cast<PRESPsServiceWriterRW *>(rw)->handleStorage.topicTypeWR
                     : static_cast<PRESPsServiceReaderRW *>(rw)->handleStorage.topicTypeWR;
        if (!PRESParticipant_copyStringsFromTopicType(
                service->participant, topicName, topicName != nullptr ? PRES_ENDPOINT_NAME_BUFFER_SIZE : 0,
                typeName, typeName != nullptr ? PRES_ENDPOINT_NAME_BUFFER_SIZE : 0, nullptr, &topicTypeWR,
                worker)) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "getType/TopicName");
            return false;
        }
    }
    bool copied;
    if (isWriter) {
        auto *property = static_cast<PRESPsWriterProperty *>(propertyOut);
        // The group is known from the record's key alone; the record's settings do not repeat it.
        property->groupObjectId = key->groupObjectId;
        copied =
            PRESPsServiceWriterRO_copyToProperty(versionData, property) &&
            PRESPsServiceWriterRW_copyToProperty(static_cast<PRESPsServiceWriterRW *>(rw), service, property);
    } else {
        auto *property = static_cast<PRESPsReaderProperty *>(propertyOut);
        property->groupObjectId = key->groupObjectId;
        copied =
            PRESPsServiceReaderRO_copyToProperty(versionData, property) &&
            PRESPsServiceReaderRW_copyToProperty(static_cast<PRESPsServiceReaderRW *>(rw), service, property);
    }
    if (!copied) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "copyToProperty");
        return false;
    }
    return true;
}

// ---- record finalizers ----

void PRESPsServiceWriterChannels_finalize(PRESPsServiceWriterChannels *channels) {
    // The arrays are freed when there is more than one channel; with one channel or none the
    // pointers are merely cleared.
    if (channels->count > 1) {
        QAVOsapiHeap_freeArray(channels->engineWriters);
        QAVOsapiHeap_freeArray(channels->firstAvailableSn);
        QAVOsapiHeap_freeArray(channels->lastAvailableSn);
        QAVOsapiHeap_freeArray(channels->sendSn);
        QAVOsapiHeap_freeArray(channels->firstNonReclaimableSn);
        QAVOsapiHeap_freeArray(channels->sendWords);
        QAVOsapiHeap_freeArray(channels->indexes);
    }
    // Clearing the count as well makes a second call harmless: it finds count 0 and frees nothing.
    memset(channels, 0, sizeof(*channels));
}

void PRESPsService_writerTableRecordFinalize(void *serviceArgument, void *key, void *readOnlyArea,
                                             void *readWriteArea, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsService_writerTableRecordFinalize";
    (void)key;
    (void)readOnlyArea;
    // Runs for a writer that is removed and also for one whose creation failed after its record
    // was asserted, so each part may still be unset and most are tested before they go.
    auto *service = static_cast<PRESPsService *>(serviceArgument);
    auto *w = static_cast<PRESPsServiceWriterRW *>(readWriteArea);
    const char *tableName = PRES_PS_SERVICE_WRITER_TABLE;
    // Has to come before the handle storage is cleared at the end, because the user object's
    // pointer is read from there.
    PRESPsLocalEndpoint_finalizeUserParts(service->finalizeCallbacks.writer, w, service->writerUserDataPool,
                                          service->writerPropertyPool, tableName, METHOD_NAME, worker);
    PRESPsLocalEndpoint_returnBuffer(PRESLocatorFilterQosProperty_finalizeToPool, &w->locatorFilter,
                                     w->locatorFilter.buffer, service->writerLocatorFilterPropertyPool,
                                     tableName, METHOD_NAME);
    PRESPsLocalEndpoint_returnBuffer(PRESSequenceLocatorFilterPolicy_finalizeToPool, &w->locatorFilterPolicy,
                                     w->locatorFilterPolicy.entries, service->writerLocatorFilterPolicyPool,
                                     tableName, METHOD_NAME);
    // An enabled writer's history and encapsulation list go with its record.
    PRESWriterHistoryDriver_delete(w->historyDriver);
    // The pointers are cleared as their targets go, so that the record's memory keeps no reference
    // to something already deleted.
    w->historyDriver = nullptr;
    if (w->encapsulationInfo != nullptr) {
        QAVOsapiHeap_freeArray(static_cast<PRESPsServiceEncapsulationInfo *>(w->encapsulationInfo));
        w->encapsulationInfo = nullptr;
    }
    // These three pools belong to this writer and are deleted whole, unlike the buffers above,
    // which go back to pools the service shares among its writers.
    REDAFastBufferPool *pools[] = {w->waitForAcknowledgementPool, w->serializationBufferPool,
                                   w->cachedCookiePool};
    for (REDAFastBufferPool *pool : pools) {
        if (pool != nullptr) {
            REDAFastBufferPool_delete(pool);
        }
    }
    w->waitForAcknowledgementPool = nullptr;
    w->serializationBufferPool = nullptr;
    w->cachedCookiePool = nullptr;
    PRESPsServiceWriterChannels_finalize(&w->channels);
    // The array is the record's own, allocated when the property's buffers were taken and perhaps
    // reallocated by the encapsulation copy.
    QAVOsapiHeap_freeArray(w->encapsulations.settings);
    w->encapsulations = {};
    // Clears the handle the caller got from the creation, so its state, GUID and weak reference
    // are gone; the handle must not be used after the record's removal.
    memset(&w->handleStorage, 0, sizeof(w->handleStorage));
    w->handle = nullptr;
}

void PRESPsService_readerTableRecordFinalize(void *serviceArgument, void *key, void *readOnlyArea,
                                             void *readWriteArea, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESPsService_readerTableRecordFinalize";
    (void)key;
    (void)readOnlyArea;
    auto *service = static_cast<PRESPsService *>(serviceArgument);
    auto *r = static_cast<PRESPsServiceReaderRW *>(readWriteArea);
    const char *tableName = PRES_PS_SERVICE_READER_TABLE;
    // The user object's callback needs the handle storage, so this stays ahead of the memset
    // below, as in the writer's finalizer.
    PRESPsLocalEndpoint_finalizeUserParts(service->finalizeCallbacks.reader, r, service->readerUserDataPool,
                                          service->readerPropertyPool, tableName, METHOD_NAME, worker);
    // The policy is one pool buffer without a finalize function of its own, so it is returned
    // directly. Without a pool the loss is logged, and the pointer is cleared in either case.
    if (r->contentFilterPolicy != nullptr) {
        if (service->readerContentFilterPolicyPool != nullptr) {
            REDAFastBufferPool_returnBuffer(service->readerContentFilterPolicyPool, r->contentFilterPolicy);
        } else {
            PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &PRES_PARTICIPANT_RETURN_BUFFER_FAILURE_s,
                              tableName);
        }
        r->contentFilterPolicy = nullptr;
    }
    // Same handling for the filter's buffer; the whole filter is then reset, so that its remaining
    // fields do not describe a returned buffer.
    if (r->contentFilter.buffer != nullptr) {
        if (service->readerFilterPropertyPool != nullptr) {
            REDAFastBufferPool_returnBuffer(service->readerFilterPropertyPool, r->contentFilter.buffer);
        } else {
            PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &PRES_PARTICIPANT_RETURN_BUFFER_FAILURE_s,
                              tableName);
        }
        r->contentFilter = {};
    }
    // Belongs to the reader itself: allocated at creation for maxQueryConditionFilters slots, so
    // it goes to the heap and not to a pool.
    QAVOsapiHeap_freeArray(r->querySlots);
    r->querySlots = nullptr;
    memset(&r->handleStorage, 0, sizeof(r->handleStorage));
    r->handle = nullptr;
}

// Waits until the count of running sends is zero, by yielding in a loop without a time limit. It
// does not keep new sends from starting, so the caller has to prevent those first, and a thread
// that is itself counted as sending would wait here forever.
void PRESPsWriter_waitForSends(PRESPsWriter *writer) {
    // The field is a plain integer in the handle; atomic_ref gives atomic access to it without
    // changing its type. Code that changes the count at the same time must use atomic access too.
    std::atomic_ref<int32_t> sending(writer->sending);
    // The acquire load pairs with a release on the decreasing side, so that once zero is seen,
    // what that send wrote before is visible here as well.
    while (sending.load(std::memory_order_acquire) != 0) {
        QAVOsapiThread_yield();
    }
}
