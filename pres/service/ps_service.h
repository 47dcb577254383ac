#pragma once
// The publish-subscribe service of a participant: the property it is built from, its record
// and the operations on the "pres partition" table. The record holds, for now, what the partition table works
// with (the database, the areas it asserts under, the table, its two per-worker cursors and the partition
// settings); the service's remaining tables, pools and counts join it as they are built.

#include <cstdint>

#include "platform/osapi/clock.h"
#include "platform/reda/fast_buffer_pool.h"
#include "platform/reda/weak_reference.h"
#include "writer_history/pres_common/pres_common.h"

struct REDACursorPerWorker;
struct REDADatabase;
struct REDAExclusiveArea;
struct REDAWorker;
struct PRESParticipant;

// Submodule bit of QAVLog_g_maskPres for the publish-subscribe service.
constexpr uint32_t PRES_SUBMODULE_MASK_PS_SERVICE = 0x10;

// A partition as the layers above hand it over: the names joined by ',' into one text.
// length is the text's length without terminator; 0 means no partition.
struct PRESPartitionQosPolicy {
    int32_t maximum;
    int32_t length;
    char *buffer;
};

// A table's or pool's allocation and the hash bucket count of its table.
struct PRESPsServiceAllocation {
    REDAFastBufferPoolGrowthProperty
        allocation;  // {initial, maximal (-1 unlimited), increment (-1 doubling)}
    int32_t hashBucketCount;
};

// The record the layer above keeps inside a presentation record of one kind: its size (0:
// none) and alignment (at least 4).
struct PRESPsServiceUserObjectSettings {
    int32_t size;
    int32_t alignment;
};

// The settings the service is built from, filled by the participant layer from its resource
// limits and discovery configuration.
struct PRESPsServiceProperty {
    PRESPsServiceAllocation localWriter;
    PRESPsServiceAllocation localReader;
    PRESPsServiceAllocation remoteWriter;
    PRESPsServiceAllocation remoteReader;
    PRESPsServiceAllocation matchingReaderWriterPair;
    PRESPsServiceAllocation matchingWriterReaderPair;
    PRESPsServiceAllocation localPublisher;
    PRESPsServiceAllocation localSubscriber;
    REDAFastBufferPoolGrowthProperty readConditionAllocation;
    REDAFastBufferPoolGrowthProperty queryConditionAllocation;
    int32_t maxGatherDestinations;
    int32_t subscriberGroupDataMaxLength;
    int32_t publisherGroupDataMaxLength;
    int32_t readerUserDataMaxLength;
    int32_t writerUserDataMaxLength;
    int32_t topicDataMaxLength;
    int32_t partitionMaxCumulativeCharacters;  // 0 to 256, terminator included; 0: no partition table
    int32_t contentfilterPropertyMaxLength;
    // publisher, data writer, subscriber, data reader, read condition, query condition
    PRESPsServiceUserObjectSettings userObject[6];
    QAVClockTime maxLivelinessLossDetectionPeriod;
    int32_t defaultPartitionMatchesAll;        // an 8-bit setting in a word
    int32_t wildcardsExcludeDefaultPartition;  // an 8-bit setting in a word
    int32_t writerPropertyListMaxLength;
    int32_t writerPropertyStringMaxLength;
    int32_t readerPropertyListMaxLength;
    int32_t readerPropertyStringMaxLength;
    int32_t channelSeqMaxLength;
    int32_t channelFilterExpressionMaxLength;
};

struct PRESPsService {
    PRESParticipant *participant;
    REDADatabase *database;
    REDAExclusiveArea *serviceExclusiveArea;         // the table exclusive area
    REDAExclusiveArea *remoteEndpointExclusiveArea;  // records are asserted under it
    REDAWeakReference partitionTable;
    REDACursorPerWorker *partitionCursorPerWorker;        // the first cursor
    REDACursorPerWorker *partitionSecondCursorPerWorker;  // the second, for matching
    int32_t partitionMaxCumulativeCharacters;
    int32_t defaultPartitionMatchesAll;
    int32_t wildcardsExcludeDefaultPartition;
};

// Creates "pres partition" (key: the text with its terminator in partitionMaxCumulativeCharacters
// octets, shorter texts first, equal lengths bytewise; read-write area: the reference count)
// and its two cursor-per-worker objects.
bool PRESPsQosTable_createPartitionTable(PRESPsService *service, const PRESPsServiceProperty *property,
                                         REDADatabase *database, REDAExclusiveArea *tableExclusiveArea,
                                         REDAWorker *worker);
// Removes the table and frees its cursors; nothing when it was never made.
void PRESPsQosTable_deletePartitionTable(PRESPsService *service, REDAWorker *worker);

// True, with the record's reference, when the text has a record; no reference is added.
bool PRESPsQosTable_lookupPartition(PRESPsService *service, REDAWeakReference *referenceOut,
                                    const PRESPartitionQosPolicy *partition, REDAWorker *worker);
// One more reference to the text's record, made with count 1 when there is none.
// referenceOut may be NULL.
bool PRESPsQosPolicy_addPartition(PRESPsService *service, int32_t *failReason,
                                  REDAWeakReference *referenceOut, const PRESPartitionQosPolicy *partition,
                                  REDAWorker *worker);
bool PRESPsQosTable_incrementPartitionReferenceCount(PRESPsService *service,
                                                     const REDAWeakReference *reference, REDAWorker *worker);
// One reference less; the record goes with the last one. The caller then sets its reference
// to REDA_WEAK_REFERENCE_INVALID.
bool PRESPsQosTable_removePartition(PRESPsService *service, const REDAWeakReference *reference,
                                    REDAWorker *worker);
// The record's text and length into the destination, which needs room for the text, its
// terminator and one octet more.
bool PRESPsQosTable_copyPartitionString(PRESPsService *service, PRESPartitionQosPolicy *destination,
                                        const REDAWeakReference *reference, REDAWorker *worker);
// Whether the two partitions (first the writer's, second the reader's) match under the
// service's two switches; false after a failure.
bool PRESPsQosTable_hasMatchingStringElement(PRESPsService *service, const REDAWeakReference *first,
                                             const REDAWeakReference *second, char separator,
                                             REDAWorker *worker);

// Makes the holder's reference designate the property's partition: an empty property drops
// it, the same partition keeps it (and its count), another one takes a new reference before
// dropping the old. A text too long for the key is refused without a message.
bool PRESPsService_copyPartitionFromProperty(PRESPsService *service, REDAWeakReference *reference,
                                             const PRESPartitionQosPolicy *partition, REDAWorker *worker);
// The referenced text into the property; length 0 when the reference designates none.
bool PRESPsService_copyPartitionToProperty(PRESPsService *service, PRESPartitionQosPolicy *partition,
                                           const REDAWeakReference *reference, REDAWorker *worker);

// A reference that designates no partition: no manager or index -1.
inline bool PRESPsService_isNoPartition(const REDAWeakReference *reference) {
    return reference->manager == nullptr || reference->index == -1;
}
