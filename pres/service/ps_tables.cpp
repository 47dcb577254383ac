// The data layer of the publish-subscribe service: its buffer pools, its tables with their key
// and area types, orderings, hash functions and growth, the per-worker cursors of every table,
// the per-worker semaphores, and the finalizers of the group and remote endpoint records.

#include <cstddef>
#include <cstring>

#include "platform/log/common_messages.h"
#include "platform/osapi/heap.h"
#include "platform/reda/database.h"
#include "platform/reda/ordered_data_type.h"
#include "platform/reda/string.h"
#include "platform/reda/worker.h"
#include "pres/participant/content_filtered_topic.h"
#include "pres/participant/participant_internal.h"
#include "pres/service/ps_group.h"
#include "pres/service/ps_local_endpoint.h"
#include "pres/service/ps_remote_endpoint.h"
#include "pres/service/ps_service_internal.h"
#include "pres/service/ps_tables.h"

// Locators hold no field wider than four octets, so the remote read-only areas after their
// first weak reference have no padding: comparing them octet by octet compares their fields.
static_assert(alignof(QAVNetioLocator) <= 4 && alignof(PRESLocatorQosPolicy) <= 4,
              "remote endpoint read-only areas compare octet by octet");
// If the size of a weak reference were not a multiple of the policy's alignment, the compiler
// would put filler octets between the two. Such octets need not be equal in two areas whose fields
// are equal, so the octet comparison of the remote areas could then report a difference that no
// field shows.
static_assert(sizeof(REDAWeakReference) % alignof(PRESLocatorQosPolicy) == 0,
              "no padding after the topic/type reference");

namespace {

// ---- ordering ----

// -1, 0 or 1: the sign of the first differing octet, taken as unsigned.
int32_t PRESPsService_compareOctets(const void *left, const void *right, size_t size) {
    // memcmp promises only the sign of its result, so it is reduced to exactly -1, 0 or 1. The
    // order is that of the octets in memory, not of the numbers they form: on a little-endian host
    // the 32-bit value 256 (00 01 00 00) sorts before 1 (01 00 00 00). That is enough for equality
    // and for a stable order.
    const int result = memcmp(left, right, size);
    return result < 0 ? -1 : (result > 0 ? 1 : 0);
}

// Compares all sizeof(Area) octets, padding included, so two areas count as equal only if their
// filler octets agree too. An area type with padding that is not set the same way in both areas
// needs a comparison of its own, as the remote read-only areas have.
template <typename Area>
int32_t PRESPsService_compareArea(const void *left, const void *right) {
    return PRESPsService_compareOctets(left, right, sizeof(Area));
}

// The remote read-only areas up to their last field, without the record's tail padding.
template <typename Area>
int32_t PRESPsService_compareRemoteRO(const void *left, const void *right) {
    // The length runs from the start of the area to the end of productVersion. If that field began
    // at offset 60 and took 4 octets in a struct of 72, 64 octets would be compared and the last 8
    // left out. A field added after productVersion would therefore not be compared until this
    // length is changed.
    return PRESPsService_compareOctets(left, right,
                                       offsetof(Area, productVersion) + sizeof(PRESProductVersion));
}

// A reader match's read-only area by what names the pair, its two references. The sample path's
// notes after them change once samples come: a link that asserts the pair again (the reader's
// walk and the remote writer's meeting it) must find the record it made, not a conflict.
int32_t PRESPsService_compareReaderMatchRO(const void *left, const void *right) {
    // The offset of noteLastSn is used as a length, so what gets compared is whatever stands
    // before that field. A field that identifies the pair has to be declared before it, a note
    // that changes later has to be declared from it on.
    return PRESPsService_compareOctets(left, right, offsetof(PRESPsServiceReaderMatchRO, noteLastSn));
}
// Guards the comparison above: the prefix must consist of the two references and nothing else. A
// new field or filler in front of noteLastSn stops the build here instead of silently becoming
// part of what identifies a match.
static_assert(offsetof(PRESPsServiceReaderMatchRO, noteLastSn) == 2 * sizeof(REDAWeakReference),
              "a reader match's references come first, without padding");

// Compares instead of subtracting, because an unsigned difference wraps: 1 - 2 gives 4294967295,
// which has no usable sign.
int32_t PRESPsService_compareUnsigned(uint32_t left, uint32_t right) {
    return left < right ? -1 : (left > right ? 1 : 0);
}

// The writer's key, then the remote reader's reference by index, epoch and manager.
int32_t PRESPsService_compareFilteredWriterKey(const void *left, const void *right) {
    // Goes field by field, and the first difference decides, since each later step runs only while
    // result is still 0. For keys with group ids 5 and 5, writer ids 7 and 9, the first step gives
    // 0, the second gives -1, and the reference is not looked at. Padding between the fields has
    // no influence.
    const auto *a = static_cast<const PRESPsServiceFilteredWriterKey *>(left);
    const auto *b = static_cast<const PRESPsServiceFilteredWriterKey *>(right);
    int32_t result = PRESPsService_compareUnsigned(a->writerGroupObjectId, b->writerGroupObjectId);
    if (result == 0) {
        result = PRESPsService_compareUnsigned(a->writerObjectId, b->writerObjectId);
    }
    if (result == 0 && a->remoteReaderWR.index != b->remoteReaderWR.index) {
        result = a->remoteReaderWR.index < b->remoteReaderWR.index ? -1 : 1;
    }
    if (result == 0) {
        result = PRESPsService_compareUnsigned(a->remoteReaderWR.epoch, b->remoteReaderWR.epoch);
    }
    if (result == 0 && a->remoteReaderWR.manager != b->remoteReaderWR.manager) {
        // The managers are compared as integers because the language leaves the order of pointers
        // to unrelated objects unspecified. The resulting order holds within one run of the
        // process, but depends on where the managers happen to lie in memory.
        result = reinterpret_cast<uintptr_t>(a->remoteReaderWR.manager) <
                         reinterpret_cast<uintptr_t>(b->remoteReaderWR.manager)
                     ? -1
                     : 1;
    }
    return result;
}

// A key or area holding an address: the addresses stored, as unsigned numbers.
int32_t PRESPsService_compareStoredPointer(const void *left, const void *right) {
    // The arguments point to storage that holds an address, so the address is read out of it first
    // and what it points to is never touched. Copying with memcpy makes no demand on the alignment
    // or declared type of that storage.
    uintptr_t a = 0;
    uintptr_t b = 0;
    memcpy(&a, left, sizeof(a));
    memcpy(&b, right, sizeof(b));
    return a < b ? -1 : (a > b ? 1 : 0);
}

// ---- hashing ----

uint32_t PRESPsService_keyWord(const void *key, int32_t index) {
    // The index counts 32-bit words, not octets: index 2 reads the octets 8 to 11. The key must
    // therefore be at least (index + 1) * 4 octets long. The word is taken in the byte order of
    // the host, which does for a hash used inside one process.
    uint32_t word = 0;
    memcpy(&word, static_cast<const char *>(key) + index * sizeof(uint32_t), sizeof(word));
    return word;
}

// The first key word: the group object id of a local endpoint, the host id of a GUID.
int32_t PRESPsService_hashFirstWord(const void *key, int32_t bucketCount) {
    // The remainder is taken unsigned, so a word with its top bit set cannot give a negative
    // bucket. With a bucketCount above zero the result lies between 0 and bucketCount - 1; a count
    // of zero would divide by zero. Keys that share their first word share a bucket and are told
    // apart by the key comparison.
    return (int32_t)(PRESPsService_keyWord(key, 0) % (uint32_t)bucketCount);
}

// The sum of the remote GUID's four words: a match's key.
int32_t PRESPsService_hashFirstFourWords(const void *key, int32_t bucketCount) {
    // The unsigned sum may wrap, which is harmless because equal keys wrap alike. Words 1, 2, 3
    // and 4 with 8 buckets give 10 % 8 = 2. A match key has a fifth word that is left out here, so
    // the matches of one remote endpoint with several local endpoints land in the same bucket.
    const uint32_t sum = PRESPsService_keyWord(key, 0) + PRESPsService_keyWord(key, 1) +
                         PRESPsService_keyWord(key, 2) + PRESPsService_keyWord(key, 3);
    return (int32_t)(sum % (uint32_t)bucketCount);
}

// The sum of the writer key's two words.
int32_t PRESPsService_hashFirstTwoWords(const void *key, int32_t bucketCount) {
    // The remote reader's reference is not part of the sum, so the records of one writer for its
    // different remote readers share a bucket, where PRESPsService_compareFilteredWriterKey tells
    // them apart. Group 5 and writer 7 with 10 buckets give 12 % 10 = 2.
    const uint32_t sum = PRESPsService_keyWord(key, 0) + PRESPsService_keyWord(key, 1);
    return (int32_t)(sum % (uint32_t)bucketCount);
}

// ---- debug print functions of the areas ----

bool PRESPsService_printHead(const void *area, const char *label, int indent) {
    // Writes the indent and the label but ends the line only for a NULL area. On true the caller
    // has to finish the line itself; on false it must not touch the area, which is why the print
    // functions below do their cast inside the test.
    REDAString_printIndent(indent);
    if (label != nullptr) {
        QAVLog_print("%s: ", label);
    }
    if (area == nullptr) {
        QAVLog_print("NULL\n");
        return false;
    }
    return true;
}

void PRESPsService_printWriterRW(const void *area, const char *label, int indent) {
    if (PRESPsService_printHead(area, label, indent)) {
        const auto *writer = static_cast<const PRESPsServiceWriterRW *>(area);
        QAVLog_print("guid %x\n", writer->handleStorage.head.guid.objectId);
    }
}

void PRESPsService_printReaderRW(const void *area, const char *label, int indent) {
    if (PRESPsService_printHead(area, label, indent)) {
        const auto *reader = static_cast<const PRESPsServiceReaderRW *>(area);
        QAVLog_print("guid %x\n", reader->handleStorage.head.guid.objectId);
    }
}

void PRESPsService_printWriterGroupRW(const void *area, const char *label, int indent) {
    if (PRESPsService_printHead(area, label, indent)) {
        const auto *group = static_cast<const PRESPsWriterGroupRW *>(area);
        QAVLog_print("group id %x number of endpoints %d\n", group->handleStorage.head.guid.objectId,
                     group->localEndpointCount);
    }
}

void PRESPsService_printReaderGroupRW(const void *area, const char *label, int indent) {
    if (PRESPsService_printHead(area, label, indent)) {
        const auto *group = static_cast<const PRESPsReaderGroupRW *>(area);
        QAVLog_print("group id %x number of endpoints %d\n", group->handleStorage.head.guid.objectId,
                     group->localEndpointCount);
    }
}

void PRESPsService_printRemoteWriterRW(const void *area, const char *label, int indent) {
    if (PRESPsService_printHead(area, label, indent)) {
        QAVLog_print("strength = %d\n",
                     static_cast<const PRESPsServiceRemoteWriterRW *>(area)->ownershipStrength);
    }
}

// Areas with nothing worth a line of their own.
void PRESPsService_printArea(const void *area, const char *label, int indent) {
    if (PRESPsService_printHead(area, label, indent)) {
        // The head has left the line open after the label, so this ends it; without it the next
        // output would continue on the same line.
        QAVLog_print("\n");
    }
}

// ---- pools ----

// A pool of the given buffers, or NULL after "!create %s" with its name.
bool PRESPsService_createPool(REDAFastBufferPool **pool, const char *name, int32_t bufferSize,
                              int32_t alignment, const REDAFastBufferPoolGrowthProperty &growth,
                              bool multiThreaded, const char *methodName) {
    // Starts from the library's defaults and overrides just the growth and the threading mode, so
    // the remaining settings keep their default values. The caller's pointer is overwritten in
    // either case: after a failure it holds NULL, not what it held before.
    REDAFastBufferPoolProperty property = REDAFastBufferPoolProperty_DEFAULT;
    property.growth = growth;
    // Most callers pass false, so the pools they make have no locking of their own asked for, and
    // taking or returning a buffer must be serialized by other means. The two condition pools are
    // the ones that pass true.
    property.multiThreadedAccess = multiThreaded ? 1 : 0;
    *pool = REDAFastBufferPool_new(bufferSize, alignment, &property);
    if (*pool == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_CREATION_FAILURE_s, name);
        return false;
    }
    return true;
}

// ---- tables ----

struct PRESPsServiceTableDescription {
    // Where the new table's weak reference is stored; the cursors kept beside it are made later by
    // PRESPsService_createCursors.
    PRESPsServiceTable *table;
    const char *name;
    REDAOrderedDataType keyType;
    REDAOrderedDataType readOnlyType;  // size 0: none
    REDAOrderedDataType readWriteType;
    REDAHashedSkiplistHashFunction hashFunction;  // NULL: one ordered list
    int32_t hashBucketCount;
    REDAFastBufferPoolGrowthProperty growth;
    // Runs with the service as its first argument, which is how a finalizer reaches the pools and
    // callbacks. With NULL, no parameter is passed either.
    REDATableRecordFinalizeFunction finalizer;
    // The exclusive area that the table is created with. The semaphore table has one of its own,
    // the other tables share the service's.
    REDAExclusiveArea *exclusiveArea;
};

bool PRESPsService_createTable(PRESPsService *service, const PRESPsServiceTableDescription &description,
                               const char *methodName, REDAWorker *worker) {
    // Filled in even for a table without a hash function, but then NULL is passed in its place, so
    // a bucket count given for such a table has no effect. Likewise a read-only type of size 0 is
    // passed as NULL, while the read-write type is passed as it is.
    const REDAHashedSkiplistHashDescription hash = {description.hashFunction, description.hashBucketCount};
    const int created = REDADatabase_createTable(
        service->database, &description.table->table, description.name, &description.keyType,
        description.readOnlyType.size > 0 ? &description.readOnlyType : nullptr, &description.readWriteType,
        description.hashFunction != nullptr ? &hash : nullptr, description.exclusiveArea, nullptr, nullptr,
        description.finalizer, description.finalizer != nullptr ? service : nullptr, &description.growth,
        nullptr, worker);
    if (!created) {
        // Sets the reference to the defined invalid value, so that whatever the failed call may
        // have left in it is not taken for a table later.
        description.table->table = REDA_WEAK_REFERENCE_INVALID;
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &REDA_DATABASE_CREATE_TABLE_FAILURE_s,
                          description.name);
        return false;
    }
    return true;
}

// Size 0 is what marks an absent area. The alignment is 1 and there are no compare or print
// functions, since there is nothing to compare or print.
constexpr REDAOrderedDataType PRES_PS_SERVICE_NO_AREA = {0, 1, nullptr, nullptr};

// The cursor slots of each table, in the order they are made.
struct PRESPsServiceCursorCount {
    // A pointer to a member, so one constant list serves any service object: service->*entry.table
    // picks the table out of the service at hand.
    PRESPsServiceTable PRESPsService::*table;
    // How many of the table's cursor slots get filled, from slot 0 up. It must not exceed the
    // length of the cursors array in PRESPsServiceTable, as PRESPsService_createCursors indexes
    // that array without a check.
    int32_t count;
};
constexpr PRESPsServiceCursorCount PRES_PS_SERVICE_CURSOR_COUNTS[] = {
    {&PRESPsService::writerTable, 5},
    {&PRESPsService::readerTable, 4},
    {&PRESPsService::remoteWriterTable, 2},
    {&PRESPsService::remoteReaderTable, 2},
    {&PRESPsService::writerMatchingRemoteReaderTable, 2},
    {&PRESPsService::readerMatchingRemoteWriterTable, 3},  // the third: a match's sibling channels
    {&PRESPsService::filteredWriterRemoteReaderTable, 2},
    {&PRESPsService::writerGroupTable, 3},
    {&PRESPsService::readerGroupTable, 3},
    {&PRESPsService::semaphoreTable, 1},
};

// Hands a pool buffer back; "!return buffer for %s" when the pool is gone.
void PRESPsService_returnOctets(PRESSequenceOctet *sequence, REDAFastBufferPool *pool, const char *tableName,
                                const char *methodName) {
    // A sequence without a buffer has nothing to give back, and this test comes before the one for
    // the pool. A service that never made the pool because its maximum length is below 1 can thus
    // finalize records with empty sequences without logging an error.
    if (sequence->buffer == nullptr) {
        return;
    }
    if (pool == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &PRES_PARTICIPANT_RETURN_BUFFER_FAILURE_s,
                          tableName);
        return;
    }
    PRESSequenceOctet_finalizeToPool(sequence, pool);
}

// Like PRESPsService_returnOctets, but for a bare buffer. The pointer is set to NULL once the
// buffer is back in its pool and stays as it was when there is no pool, so a caller can tell from
// it whether the buffer was given up. The remote finalizers rely on that.
void PRESPsService_returnBuffer(void **buffer, REDAFastBufferPool *pool, const char *tableName,
                                const char *methodName) {
    if (*buffer == nullptr) {
        return;
    }
    if (pool == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, methodName, &PRES_PARTICIPANT_RETURN_BUFFER_FAILURE_s,
                          tableName);
        return;
    }
    REDAFastBufferPool_returnBuffer(pool, *buffer);
    *buffer = nullptr;
}

}  // namespace

// ---- sizing ----

REDAFastBufferPoolGrowthProperty PRESPsService_combineGrowth(const REDAFastBufferPoolGrowthProperty *first,
                                                             const REDAFastBufferPoolGrowthProperty *second) {
    // Growth for one pool that serves two kinds of record, so the initial counts add up. For {10,
    // 100, 5} and {32, -1, 20}, taken as initial, maximal and increment, the result is {42, -1,
    // 5}.
    REDAFastBufferPoolGrowthProperty combined;
    combined.initial = first->initial + second->initial;
    // A negative maximum means no limit, and one unlimited user makes the shared pool unlimited.
    // Adding the values without this test would turn 100 and -1 into a limit of 99.
    combined.maximal = (first->maximal < 0 || second->maximal < 0) ? -1 : first->maximal + second->maximal;
    const int32_t a = first->increment;
    const int32_t b = second->increment;
    // A positive increment wins over zero or a negative one, and of two positive ones the smaller
    // is taken: 5 and 20 give 5, 5 and -1 give 5. Zero counts least: 0 and -1 give -1.
    if (a > 0 && b > 0) {
        combined.increment = a < b ? a : b;
    } else if (a > 0 || b > 0) {
        combined.increment = a > 0 ? a : b;
    } else if ((a == 0) != (b == 0)) {
        combined.increment = a != 0 ? a : b;
    } else {
        // Reached when both are zero or both are negative. Two zeros stay 0, and -1 with -1 stays
        // -1.
        combined.increment = a > b ? a : b;
    }
    return combined;
}

// Where the user object starts behind a record of ownSize octets: ownSize rounded up to the
// object's alignment. A record of 100 octets with an alignment of 8 gives (100 + 7) / 8 * 8 = 104.
// Without settings, or with a size below 1, there is no object and the result is ownSize itself.
int32_t PRESPsService_getUserObjectOffset(int32_t ownSize,
                                          const PRESPsServiceUserObjectSettings *userObject) {
    if (userObject == nullptr || userObject->size < 1) {
        return ownSize;
    }
    // An alignment of zero or less is treated as 1, which keeps the division below defined and
    // adds no padding.
    const int32_t alignment = userObject->alignment > 1 ? userObject->alignment : 1;
    return (ownSize + alignment - 1) / alignment * alignment;
}

// Uses the same offset function as the code that places the object, so size and place cannot drift
// apart. For a record of 100 octets and an object of 20 with alignment 8 the object takes the
// octets 104 to 123, and the area is 124 octets long.
int32_t PRESPsService_getUserObjectAreaSize(int32_t ownSize,
                                            const PRESPsServiceUserObjectSettings *userObject) {
    if (userObject == nullptr || userObject->size < 1) {
        return ownSize;
    }
    return PRESPsService_getUserObjectOffset(ownSize, userObject) + userObject->size;
}

// The larger of the two alignments. The offset is only a multiple of the object's alignment
// relative to the start of the area, so the area itself has to start on such a boundary: offset
// 112 is good for an alignment of 16 only if the base address is too.
int32_t PRESPsService_getUserObjectAreaAlignment(int32_t ownAlignment,
                                                 const PRESPsServiceUserObjectSettings *userObject) {
    if (userObject != nullptr && userObject->size >= 1 && userObject->alignment > ownAlignment) {
        return userObject->alignment;
    }
    return ownAlignment;
}

// ---- pools ----

namespace {

// The group data, user data and property list pools of the local endpoints and groups.
bool PRESPsService_createLocalPools(PRESPsService *service, const PRESPsServiceProperty *property,
                                    const char *methodName) {
    const REDAFastBufferPoolGrowthProperty &localWriter = property->localWriter.allocation;
    const REDAFastBufferPoolGrowthProperty &localReader = property->localReader.allocation;
    // A maximum length below 1 means that the data is not supported: the test fails first, no pool
    // is made and the service's field keeps its value. That counts as success, and the other pools
    // below follow the same pattern. The data is plain octets, hence the alignment of 1.
    if (property->publisherGroupDataMaxLength >= 1 &&
        !PRESPsService_createPool(&service->writerGroupGroupDataPool, "writerGroupGroupDataBufferPool",
                                  property->publisherGroupDataMaxLength, 1,
                                  property->localPublisher.allocation, false, methodName)) {
        return false;
    }
    if (property->subscriberGroupDataMaxLength >= 1 &&
        !PRESPsService_createPool(&service->readerGroupGroupDataPool, "readerGroupGroupDataBufferPool",
                                  property->subscriberGroupDataMaxLength, 1,
                                  property->localSubscriber.allocation, false, methodName)) {
        return false;
    }
    if (property->writerUserDataMaxLength >= 1 &&
        !PRESPsService_createPool(&service->writerUserDataPool, "writerUserDataBufferPool",
                                  property->writerUserDataMaxLength, 1, localWriter, false, methodName)) {
        return false;
    }
    // A property list's buffer starts with its entries, which hold pointers.
    if (property->writerPropertyListMaxLength >= 1 &&
        !PRESPsService_createPool(
            &service->writerPropertyPool, "writerPropertyBufferPool",
            PRESSequenceProperty_getPoolBufferSize(property->writerPropertyListMaxLength,
                                                   property->writerPropertyStringMaxLength),
            (int32_t)alignof(PRESProperty), localWriter, false, methodName)) {
        return false;
    }
    if (property->readerUserDataMaxLength >= 1 &&
        !PRESPsService_createPool(&service->readerUserDataPool, "readerUserDataBufferPool",
                                  property->readerUserDataMaxLength, 1, localReader, false, methodName)) {
        return false;
    }
    if (property->readerPropertyListMaxLength >= 1 &&
        !PRESPsService_createPool(
            &service->readerPropertyPool, "readerPropertyBufferPool",
            PRESSequenceProperty_getPoolBufferSize(property->readerPropertyListMaxLength,
                                                   property->readerPropertyStringMaxLength),
            (int32_t)alignof(PRESProperty), localReader, false, methodName)) {
        return false;
    }
    return true;
}

// The content filter pools, shared by local readers and remote readers.
bool PRESPsService_createFilterPools(PRESPsService *service, const PRESPsServiceProperty *property,
                                     const char *methodName) {
    // Local and remote readers draw from the same pools, so the growth has to cover both tables
    // together. With an allowance for local readers alone, a limited pool could run dry while the
    // remote reader table still has room.
    const REDAFastBufferPoolGrowthProperty readerAndRemoteReader =
        PRESPsService_combineGrowth(&property->localReader.allocation, &property->remoteReader.allocation);
    if (!PRESPsService_createPool(
            &service->readerContentFilterPolicyPool, "readerContentFilterPolicyBufferPool",
            (int32_t)sizeof(PRESContentFilterPolicy), (int32_t)alignof(PRESContentFilterPolicy),
            readerAndRemoteReader, false, methodName)) {
        return false;
    }
    // A pool needs buffers of at least one octet: room for the terminator of an empty filter.
    const int32_t filterPropertySize =
        property->contentfilterPropertyMaxLength >= 1 ? property->contentfilterPropertyMaxLength : 1;
    if (!PRESPsService_createPool(&service->readerFilterPropertyPool, "readerFilterPropertyBufferPool",
                                  filterPropertySize, 1, readerAndRemoteReader, false, methodName)) {
        return false;
    }
    return true;
}

// The group data, topic data and user data pools of the remote endpoints.
bool PRESPsService_createRemotePools(PRESPsService *service, const PRESPsServiceProperty *property,
                                     const char *methodName) {
    const REDAFastBufferPoolGrowthProperty &remoteWriter = property->remoteWriter.allocation;
    const REDAFastBufferPoolGrowthProperty &remoteReader = property->remoteReader.allocation;
    if (property->publisherGroupDataMaxLength >= 1 &&
        !PRESPsService_createPool(&service->remoteWriterGroupDataPool, "remoteWriterGroupDataBufferPool",
                                  property->publisherGroupDataMaxLength, 1, remoteWriter, false,
                                  methodName)) {
        return false;
    }
    if (property->topicDataMaxLength >= 1 &&
        !PRESPsService_createPool(&service->remoteWriterTopicDataPool, "remoteWriterTopicDataBufferPool",
                                  property->topicDataMaxLength, 1, remoteWriter, false, methodName)) {
        return false;
    }
    if (property->writerUserDataMaxLength >= 1 &&
        !PRESPsService_createPool(&service->remoteWriterUserDataPool, "remoteWriterUserDataBufferPool",
                                  property->writerUserDataMaxLength, 1, remoteWriter, false, methodName)) {
        return false;
    }
    if (property->subscriberGroupDataMaxLength >= 1 &&
        !PRESPsService_createPool(&service->remoteReaderGroupDataPool, "remoteReaderGroupDataBufferPool",
                                  property->subscriberGroupDataMaxLength, 1, remoteReader, false,
                                  methodName)) {
        return false;
    }
    if (property->topicDataMaxLength >= 1 &&
        !PRESPsService_createPool(&service->remoteReaderTopicDataPool, "remoteReaderTopicDataBufferPool",
                                  property->topicDataMaxLength, 1, remoteReader, false, methodName)) {
        return false;
    }
    if (property->readerUserDataMaxLength >= 1 &&
        !PRESPsService_createPool(&service->remoteReaderUserDataPool, "remoteReaderUserDataBufferPool",
                                  property->readerUserDataMaxLength, 1, remoteReader, false, methodName)) {
        return false;
    }
    return true;
}

// The read and query condition pools, each buffer followed by its user object.
bool PRESPsService_createConditionPools(PRESPsService *service, const PRESPsServiceProperty *property,
                                        const char *methodName) {
    // The size and the alignment must come from the same settings. The size leaves room for the
    // user object behind the record, and the alignment is raised to the object's if that is
    // stricter than a pointer's.
    const PRESPsServiceUserObjectSettings &readConditionObject =
        property->userObject[PRES_PS_SERVICE_USER_OBJECT_READ_CONDITION];
    if (!PRESPsService_createPool(
            &service->readConditionPool, "ReadConditionBufferPool",
            PRESPsService_getUserObjectAreaSize(PRES_PS_SERVICE_READ_CONDITION_RECORD_SIZE,
                                                &readConditionObject),
            PRESPsService_getUserObjectAreaAlignment((int32_t)alignof(void *), &readConditionObject),
            property->readConditionAllocation, true, methodName)) {
        return false;
    }
    const PRESPsServiceUserObjectSettings &queryConditionObject =
        property->userObject[PRES_PS_SERVICE_USER_OBJECT_QUERY_CONDITION];
    if (!PRESPsService_createPool(
            &service->queryConditionPool, "QueryConditionBufferPool",
            PRESPsService_getUserObjectAreaSize(PRES_PS_SERVICE_QUERY_CONDITION_RECORD_SIZE,
                                                &queryConditionObject),
            PRESPsService_getUserObjectAreaAlignment((int32_t)alignof(void *), &queryConditionObject),
            property->queryConditionAllocation, true, methodName)) {
        return false;
    }
    return true;
}

// The writers' wait-for records and serialized inline QoS, without limit.
bool PRESPsService_createWriterPools(PRESPsService *service, const PRESPsServiceProperty *,
                                     const char *methodName) {
    // Initial count, maximum and increment. The maximum of -1 is the value for no limit, so these
    // pools are not tied to the number of writers in the property, which this function does not
    // use at all.
    const REDAFastBufferPoolGrowthProperty unlimited1 = {1, -1, -1};
    const REDAFastBufferPoolGrowthProperty unlimited4 = {4, -1, -1};
    if (!PRESPsService_createPool(&service->writerGroupWaitForPool, "WriterGroup WaitFor BufferPool",
                                  PRES_PS_SERVICE_WRITER_GROUP_WAIT_RECORD_SIZE, (int32_t)alignof(void *),
                                  unlimited1, false, methodName)) {
        return false;
    }
    if (!PRESPsService_createPool(&service->writerInlineQosPool, "Writer InlineQos BufferPool",
                                  PRES_PS_SERVICE_WRITER_INLINE_QOS_RECORD_SIZE, (int32_t)alignof(void *),
                                  unlimited4, false, methodName)) {
        return false;
    }
    return true;
}

// The multi-channel pools, made only when writers may have channels.
bool PRESPsService_createChannelPools(PRESPsService *service, const PRESPsServiceProperty *property,
                                      const char *methodName) {
    const int32_t channels = property->channelSeqMaxLength;
    // Without channels the three pools are not made and their fields are left as they are, yet the
    // result is true, so PRESPsService_createPools does not take this for a failure.
    if (channels < 1) {
        return true;
    }
    if (!PRESPsService_createPool(
            &service->writerLocatorFilterPolicyPool, "writerLocatorFilterPolicyBufferPool",
            channels * (int32_t)sizeof(PRESLocatorFilterPolicy), (int32_t)alignof(PRESLocatorFilterPolicy),
            property->localWriter.allocation, false, methodName)) {
        return false;
    }
    // The filter name, then the channel entries (with pointers), then their expressions.
    const int32_t expressionRoom =
        (property->channelFilterExpressionMaxLength > 0 ? property->channelFilterExpressionMaxLength : 0) + 1;
    // Remote writer records keep their channels in a buffer from this pool too, as
    // PRESPsService_remoteWriterTableRecordFinalize returns it there. So the growth covers local
    // and remote writers, while the policy pool above is sized for local writers alone.
    const REDAFastBufferPoolGrowthProperty writerAndRemoteWriter =
        PRESPsService_combineGrowth(&property->localWriter.allocation, &property->remoteWriter.allocation);
    // One buffer holds everything for a writer's channels. With 3 channels and expressions of up
    // to 255 characters, expressionRoom is 256, and the buffer takes the name's maximum plus 3
    // entries plus 768 octets. The extra octet per expression is there even when the maximum is
    // zero or negative, so an empty expression still has its terminator.
    if (!PRESPsService_createPool(
            &service->writerLocatorFilterPropertyPool, "writerLocatorFilterPropertyBufferPool",
            PRES_LOCATOR_FILTER_NAME_MAX_LENGTH +
                channels * ((int32_t)sizeof(PRESLocatorFilter) + expressionRoom),
            (int32_t)alignof(PRESLocatorFilter), writerAndRemoteWriter, false, methodName)) {
        return false;
    }
    // Each buffer has one state per channel. The growth adds up the allowances of both match
    // tables, the writers' and the readers', because the pool is shared between them.
    const REDAFastBufferPoolGrowthProperty matches = PRESPsService_combineGrowth(
        &property->matchingWriterReaderPair.allocation, &property->matchingReaderWriterPair.allocation);
    if (!PRESPsService_createPool(
            &service->locatorFilterMatchStatusPool, "locatorFilterMatchStatusBufferPool",
            channels * PRES_PS_SERVICE_CHANNEL_MATCH_STATE_SIZE, 4, matches, false, methodName)) {
        return false;
    }
    return true;
}

}  // namespace

// Stops at the first group that fails and leaves the pools already made in the service. Nothing is
// undone here, so after false the caller still has to call PRESPsService_deletePools.
bool PRESPsService_createPools(PRESPsService *service, const PRESPsServiceProperty *property,
                               const char *methodName) {
    return PRESPsService_createLocalPools(service, property, methodName) &&
           PRESPsService_createFilterPools(service, property, methodName) &&
           PRESPsService_createRemotePools(service, property, methodName) &&
           PRESPsService_createConditionPools(service, property, methodName) &&
           PRESPsService_createWriterPools(service, property, methodName) &&
           PRESPsService_createChannelPools(service, property, methodName);
}

// Handles the pools in the order of their creation, including those a disabled feature left out,
// so the service's pool fields must hold either a pool or NULL by then. The records must be
// finalized first: their finalizers return buffers to these pools and, once a field is NULL, can
// only log an error and keep the buffer.
void PRESPsService_deletePools(PRESPsService *service) {
    REDAFastBufferPool **pools[] = {
        &service->writerGroupGroupDataPool,
        &service->readerGroupGroupDataPool,
        &service->writerUserDataPool,
        &service->writerPropertyPool,
        &service->readerUserDataPool,
        &service->readerPropertyPool,
        &service->readerContentFilterPolicyPool,
        &service->readerFilterPropertyPool,
        &service->remoteWriterGroupDataPool,
        &service->remoteWriterTopicDataPool,
        &service->remoteWriterUserDataPool,
        &service->remoteReaderGroupDataPool,
        &service->remoteReaderTopicDataPool,
        &service->remoteReaderUserDataPool,
        &service->readConditionPool,
        &service->queryConditionPool,
        &service->writerGroupWaitForPool,
        &service->writerInlineQosPool,
        &service->writerLocatorFilterPolicyPool,
        &service->writerLocatorFilterPropertyPool,
        &service->locatorFilterMatchStatusPool,
    };
    // The list holds the addresses of the fields, not the pools, so that each field can be cleared
    // after its pool is gone. A pool added to the service has to be added to this list too, or it
    // is never deleted.
    for (REDAFastBufferPool **pool : pools) {
        REDAFastBufferPool_delete(*pool);
        *pool = nullptr;
    }
}

// ---- tables ----

namespace {

// Two unsigned words, the group's object id and the endpoint's own. They are compared word by word
// as numbers and not octet by octet, so the order of the records does not depend on the byte order
// of the host.
constexpr REDAOrderedDataType PRES_PS_SERVICE_ENDPOINT_KEY = {
    (int32_t)sizeof(PRESPsServiceEndpointKey), (int32_t)alignof(PRESPsServiceEndpointKey),
    REDAOrderedDataType_compareUInt2, REDAOrderedDataType_printUInt2};
constexpr REDAOrderedDataType PRES_PS_SERVICE_ENDPOINT_RO = {
    (int32_t)sizeof(PRESPsServiceEndpointRO), (int32_t)alignof(PRESPsServiceEndpointRO),
    PRESPsService_compareArea<PRESPsServiceEndpointRO>, nullptr};
constexpr REDAOrderedDataType PRES_PS_SERVICE_GUID_KEY = {
    (int32_t)sizeof(PRESPsServiceRemoteEndpointKey), (int32_t)alignof(PRESPsServiceRemoteEndpointKey),
    REDAOrderedDataType_compareUInt4, REDAOrderedDataType_printUInt4};
// Built from the writer match key but used for the reader match table as well; the assertion below
// makes sure that both keys have the same size.
constexpr REDAOrderedDataType PRES_PS_SERVICE_MATCH_KEY = {
    (int32_t)sizeof(PRESPsServiceWriterMatchKey), (int32_t)alignof(PRESPsServiceWriterMatchKey),
    REDAOrderedDataType_compareUInt5, REDAOrderedDataType_printUInt5};
constexpr REDAOrderedDataType PRES_PS_SERVICE_GROUP_KEY = {
    (int32_t)sizeof(uint32_t), (int32_t)alignof(uint32_t), REDAOrderedDataType_compareUInt,
    REDAOrderedDataType_printUInt};
static_assert(sizeof(PRESPsServiceReaderMatchKey) == sizeof(PRESPsServiceWriterMatchKey),
              "both match keys are five words");

// An area compared octet by octet.
template <typename Area>
constexpr REDAOrderedDataType PRESPsService_areaType(REDAOrderedDataTypePrintFunction print) {
    return {(int32_t)sizeof(Area), (int32_t)alignof(Area), PRESPsService_compareArea<Area>, print};
}

// A local record's read-write area: the record, then the user object of its class.
template <typename RW>
REDAOrderedDataType PRESPsService_userObjectAreaType(const PRESPsServiceUserObjectSettings *userObject,
                                                     REDAOrderedDataTypePrintFunction print) {
    // Not a constant, since the size of the user object is known only at run time. The comparison
    // covers sizeof(RW) octets, the record alone: the user object and the padding in front of it
    // do not take part.
    return {PRESPsService_getUserObjectAreaSize((int32_t)sizeof(RW), userObject),
            PRESPsService_getUserObjectAreaAlignment((int32_t)alignof(RW), userObject),
            PRESPsService_compareArea<RW>, print};
}

// A local endpoint's table: keyed by group and object id, hashed on the group.
template <typename RW>
PRESPsServiceTableDescription PRESPsService_localEndpointTable(
    PRESPsServiceTable *table, const char *name, const PRESPsServiceUserObjectSettings *userObject,
    REDAOrderedDataTypePrintFunction print, const PRESPsServiceAllocation &allocation,
    REDATableRecordFinalizeFunction finalizer, REDAExclusiveArea *area) {
    return {table,
            name,
            PRES_PS_SERVICE_ENDPOINT_KEY,
            PRES_PS_SERVICE_ENDPOINT_RO,
            PRESPsService_userObjectAreaType<RW>(userObject, print),
            PRESPsService_hashFirstWord,
            allocation.hashBucketCount,
            allocation.allocation,
            finalizer,
            area};
}

// A remote endpoint's table: keyed by GUID, its read-only area compared without tail padding.
template <typename RO, typename RW>
PRESPsServiceTableDescription PRESPsService_remoteEndpointTable(PRESPsServiceTable *table, const char *name,
                                                                REDAOrderedDataTypePrintFunction print,
                                                                const PRESPsServiceAllocation &allocation,
                                                                REDATableRecordFinalizeFunction finalizer,
                                                                REDAExclusiveArea *area) {
    // The hash uses the first word of the GUID, so the remote endpoints of one host share a bucket
    // however many buckets there are. The full four-word key comparison then tells them apart.
    return {table,
            name,
            PRES_PS_SERVICE_GUID_KEY,
            {(int32_t)sizeof(RO), (int32_t)alignof(RO), PRESPsService_compareRemoteRO<RO>,
             PRESPsService_printArea},
            PRESPsService_areaType<RW>(print),
            PRESPsService_hashFirstWord,
            allocation.hashBucketCount,
            allocation.allocation,
            finalizer,
            area};
}

// A match table: keyed by the remote GUID and the local endpoint, hashed on the remote GUID.
template <typename RO, typename RW>
PRESPsServiceTableDescription PRESPsService_matchTable(PRESPsServiceTable *table, const char *name,
                                                       const PRESPsServiceAllocation &allocation,
                                                       REDAExclusiveArea *area,
                                                       REDAOrderedDataTypeCompareFunction compareRO) {
    // The comparison of the read-only area is a parameter because the two match tables differ in
    // it: the writer side compares the whole area, the reader side just the two references, as its
    // notes change after the record is made. Match tables have no finalizer.
    return {table,
            name,
            PRES_PS_SERVICE_MATCH_KEY,
            {(int32_t)sizeof(RO), (int32_t)alignof(RO), compareRO, PRESPsService_printArea},
            PRESPsService_areaType<RW>(PRESPsService_printArea),
            PRESPsService_hashFirstFourWords,
            allocation.hashBucketCount,
            allocation.allocation,
            nullptr,
            area};
}

// A group table: keyed by the group's object id, one ordered list.
template <typename RW>
PRESPsServiceTableDescription PRESPsService_groupTable(PRESPsServiceTable *table, const char *name,
                                                       const PRESPsServiceUserObjectSettings *userObject,
                                                       REDAOrderedDataTypePrintFunction print,
                                                       const PRESPsServiceAllocation &allocation,
                                                       REDATableRecordFinalizeFunction finalizer,
                                                       REDAExclusiveArea *area) {
    // With no hash function the records form one ordered list, and the bucket count of 1 merely
    // fills the field. There is no read-only area, so all that a group record holds besides its id
    // is in the read-write area, followed by the user object.
    return {table,
            name,
            PRES_PS_SERVICE_GROUP_KEY,
            PRES_PS_SERVICE_NO_AREA,
            PRESPsService_userObjectAreaType<RW>(userObject, print),
            nullptr,
            1,
            allocation.allocation,
            finalizer,
            area};
}

// One record per blocked write, keyed by the address of the worker's semaphore.
PRESPsServiceTableDescription PRESPsService_semaphoreTable(PRESPsService *service) {
    // Key and read-write area are each the size of one pointer and compare by the address stored.
    // The table starts with room for one record and has no upper limit. It uses the semaphore
    // table's own exclusive area instead of the service's, unlike the other tables.
    return {&service->semaphoreTable,
            PRES_PS_SERVICE_SEMAPHORE_TABLE,
            {(int32_t)sizeof(void *), (int32_t)alignof(void *), PRESPsService_compareStoredPointer, nullptr},
            PRES_PS_SERVICE_NO_AREA,
            {(int32_t)sizeof(void *), (int32_t)alignof(void *), PRESPsService_compareStoredPointer, nullptr},
            nullptr,
            1,
            {1, -1, -1},
            nullptr,
            service->semaphoreTableExclusiveArea};
}

PRESPsServiceTableDescription PRESPsService_filteredWriterTable(PRESPsService *service,
                                                                const PRESPsServiceProperty *property) {
    // The read-only area is compared as a single signed integer, and there is no read-write area.
    // The hash takes the writer's two words, so a lookup for one writer stays within one bucket.
    return {
        &service->filteredWriterRemoteReaderTable,
        PRES_PS_SERVICE_FILTERED_WRITER_REMOTE_READER_TABLE,
        {(int32_t)sizeof(PRESPsServiceFilteredWriterKey), (int32_t)alignof(PRESPsServiceFilteredWriterKey),
         PRESPsService_compareFilteredWriterKey, nullptr},
        {(int32_t)sizeof(PRESPsServiceFilteredWriterRO), (int32_t)alignof(PRESPsServiceFilteredWriterRO),
         REDAOrderedDataType_compareInt, nullptr},
        PRES_PS_SERVICE_NO_AREA,
        PRESPsService_hashFirstTwoWords,
        property->remoteWriter.hashBucketCount,
        property->remoteWriter.allocation,
        nullptr,
        service->serviceExclusiveArea};
}

}  // namespace

bool PRESPsService_createTables(PRESPsService *service, const PRESPsServiceProperty *property,
                                const char *methodName, REDAWorker *worker) {
    // Read once here and handed to nearly all the descriptions, so the service's exclusive areas
    // must be in place before this call, as must its database.
    REDAExclusiveArea *area = service->serviceExclusiveArea;
    const PRESPsServiceUserObjectSettings *userObject = property->userObject;
    const PRESPsServiceTableDescription tables[] = {
        PRESPsService_localEndpointTable<PRESPsServiceWriterRW>(
            &service->writerTable, PRES_PS_SERVICE_WRITER_TABLE,
            &userObject[PRES_PS_SERVICE_USER_OBJECT_DATA_WRITER], PRESPsService_printWriterRW,
            property->localWriter, PRESPsService_writerTableRecordFinalize, area),
        PRESPsService_localEndpointTable<PRESPsServiceReaderRW>(
            &service->readerTable, PRES_PS_SERVICE_READER_TABLE,
            &userObject[PRES_PS_SERVICE_USER_OBJECT_DATA_READER], PRESPsService_printReaderRW,
            property->localReader, PRESPsService_readerTableRecordFinalize, area),
        PRESPsService_remoteEndpointTable<PRESPsServiceRemoteReaderRO, PRESPsServiceRemoteReaderRW>(
            &service->remoteReaderTable, PRES_PS_SERVICE_REMOTE_READER_TABLE, PRESPsService_printArea,
            property->remoteReader, PRESPsService_remoteReaderTableRecordFinalize, area),
        PRESPsService_remoteEndpointTable<PRESPsServiceRemoteWriterRO, PRESPsServiceRemoteWriterRW>(
            &service->remoteWriterTable, PRES_PS_SERVICE_REMOTE_WRITER_TABLE,
            PRESPsService_printRemoteWriterRW, property->remoteWriter,
            PRESPsService_remoteWriterTableRecordFinalize, area),
        PRESPsService_matchTable<PRESPsServiceWriterMatchRO, PRESPsServiceWriterMatchRW>(
            &service->writerMatchingRemoteReaderTable, PRES_PS_SERVICE_WRITER_MATCHING_REMOTE_READER_TABLE,
            property->matchingWriterReaderPair, area, PRESPsService_compareArea<PRESPsServiceWriterMatchRO>),
        PRESPsService_matchTable<PRESPsServiceReaderMatchRO, PRESPsServiceReaderMatchRW>(
            &service->readerMatchingRemoteWriterTable, PRES_PS_SERVICE_READER_MATCHING_REMOTE_WRITER_TABLE,
            property->matchingReaderWriterPair, area, PRESPsService_compareReaderMatchRO),
        PRESPsService_groupTable<PRESPsReaderGroupRW>(
            &service->readerGroupTable, PRES_PS_SERVICE_READER_GROUP_TABLE,
            &userObject[PRES_PS_SERVICE_USER_OBJECT_SUBSCRIBER], PRESPsService_printReaderGroupRW,
            property->localSubscriber, PRESPsService_readerGroupTableRecordFinalize, area),
        PRESPsService_groupTable<PRESPsWriterGroupRW>(
            &service->writerGroupTable, PRES_PS_SERVICE_WRITER_GROUP_TABLE,
            &userObject[PRES_PS_SERVICE_USER_OBJECT_PUBLISHER], PRESPsService_printWriterGroupRW,
            property->localPublisher, PRESPsService_writerGroupTableRecordFinalize, area),
        PRESPsService_semaphoreTable(service),
        PRESPsService_filteredWriterTable(service, property),
    };
    // Tables are made in the order of the list, and the first failure ends the loop. The tables
    // made before it stay in the database and in the service; this function does not take them
    // back.
    for (const PRESPsServiceTableDescription &description : tables) {
        if (!PRESPsService_createTable(service, description, methodName, worker)) {
            return false;
        }
    }
    return true;
}

// Must run after PRESPsService_createTables, since a cursor needs its table. It does not stop at a
// failure but makes what it can and reports false at the end; PRESPsService_destroyCursors then
// releases whatever was made.
bool PRESPsService_createCursors(PRESPsService *service) {
    bool complete = true;
    for (const PRESPsServiceCursorCount &entry : PRES_PS_SERVICE_CURSOR_COUNTS) {
        PRESPsServiceTable &table = service->*entry.table;
        // A reference without a manager names no table, so its cursors are skipped and the result
        // becomes false. The remaining tables still get theirs.
        if (table.table.manager == nullptr) {
            complete = false;
            continue;
        }
        for (int32_t slot = 0; slot < entry.count; ++slot) {
            table.cursors[slot] = REDADatabase_createCursorPerWorker(service->database, &table.table);
            if (table.cursors[slot] == nullptr) {
                complete = false;
            }
        }
    }
    // Made even if a cursor has failed before, as the result is only combined at the end. The two
    // functions passed create and delete a worker's semaphore object.
    service->workerSemaphorePerWorker = REDAWorkerFactory_createObjectPerWorker(
        service->workerFactory, "PRESPsServiceWorkerSemaphore", PRESWorkerSemaphore_new, nullptr,
        PRESWorkerSemaphore_delete, nullptr);
    return complete && service->workerSemaphorePerWorker != nullptr;
}

// Works from any partial state, because it skips what is NULL and clears what it destroys, so a
// second call finds nothing left to do. It needs the database and the worker factory to be still
// alive.
void PRESPsService_destroyCursors(PRESPsService *service) {
    for (const PRESPsServiceCursorCount &entry : PRES_PS_SERVICE_CURSOR_COUNTS) {
        PRESPsServiceTable &table = service->*entry.table;
        // Walks the whole array and not just the counted slots, so unused slots have to hold NULL.
        // The loop variable is a reference to the slot itself; with a copy, the assignment below
        // would leave a dangling pointer in the table.
        for (REDACursorPerWorker *&cursors : table.cursors) {
            if (cursors != nullptr) {
                REDADatabase_destroyCursorPerWorker(service->database, cursors);
                cursors = nullptr;
            }
        }
    }
    // PRESPsService_createCursors does not make these two, and they belong to none of the tables
    // in the list, but they come from the same database and have to go before it does.
    for (REDACursorPerWorker **cursors :
         {&service->partitionCursorPerWorker, &service->partitionSecondCursorPerWorker}) {
        if (*cursors != nullptr) {
            REDADatabase_destroyCursorPerWorker(service->database, *cursors);
            *cursors = nullptr;
        }
    }
    if (service->workerSemaphorePerWorker != nullptr) {
        REDAWorkerFactory_destroyObjectPerWorker(service->workerFactory, service->workerSemaphorePerWorker);
        service->workerSemaphorePerWorker = nullptr;
    }
}

// ---- record finalizers ----

void PRESPsService_writerGroupTableRecordFinalize(void *serviceParameter, void *, void *, void *readWriteArea,
                                                  REDAWorker *worker) {
    auto *service = static_cast<PRESPsService *>(serviceParameter);
    auto *group = static_cast<PRESPsWriterGroupRW *>(readWriteArea);
    const PRESPsServiceFinalizeCallback &callback = service->finalizeCallbacks.writerGroup;
    // The callback is for the user object, so it is skipped if no function is registered or the
    // group has no object. It has to come first: the handle storage that holds the object's
    // address is zeroed further down, and the callback still sees the group data and the listener
    // in place.
    if (callback.function != nullptr && group->handleStorage.userObject != nullptr) {
        callback.function(callback.parameter, group->handleStorage.userObject, worker);
    }
    group->listener = nullptr;
    group->listenerMask = PRES_LISTENER_MASK_ALL;
    PRESPsService_returnOctets(&group->property.groupData, service->writerGroupGroupDataPool,
                               PRES_PS_SERVICE_WRITER_GROUP_TABLE,
                               "PRESPsService_writerGroupTableRecordFinalize");
    // Wipes the GUID and the user object pointer along with the rest of the handle storage, so a
    // later look at this record finds no object and the callback cannot run twice for it.
    memset(&group->handleStorage, 0, sizeof(group->handleStorage));
    group->handle = nullptr;
}

void PRESPsService_readerGroupTableRecordFinalize(void *serviceParameter, void *, void *, void *readWriteArea,
                                                  REDAWorker *worker) {
    auto *service = static_cast<PRESPsService *>(serviceParameter);
    auto *group = static_cast<PRESPsReaderGroupRW *>(readWriteArea);
    const PRESPsServiceFinalizeCallback &callback = service->finalizeCallbacks.readerGroup;
    // The same order as for the writer group: the callback needs the user object's address, which
    // the memset below erases. The group data goes back to the reader groups' pool, not the writer
    // groups', as the two differ in buffer size.
    if (callback.function != nullptr && group->handleStorage.userObject != nullptr) {
        callback.function(callback.parameter, group->handleStorage.userObject, worker);
    }
    group->listener = nullptr;
    group->listenerMask = PRES_LISTENER_MASK_ALL;
    PRESPsService_returnOctets(&group->property.groupData, service->readerGroupGroupDataPool,
                               PRES_PS_SERVICE_READER_GROUP_TABLE,
                               "PRESPsService_readerGroupTableRecordFinalize");
    memset(&group->handleStorage, 0, sizeof(group->handleStorage));
    group->handle = nullptr;
}

void PRESPsService_remoteWriterTableRecordFinalize(void *serviceParameter, void *, void *,
                                                   void *readWriteArea, REDAWorker *) {
    const char *const METHOD_NAME = "PRESPsService_remoteWriterTableRecordFinalize";
    auto *service = static_cast<PRESPsService *>(serviceParameter);
    auto *writer = static_cast<PRESPsServiceRemoteWriterRW *>(readWriteArea);
    const char *const table = PRES_PS_SERVICE_REMOTE_WRITER_TABLE;
    // Each sequence must go back to the pool it was taken from, since the pools have buffers of
    // different sizes. A sequence without a buffer is skipped, and a missing pool is logged
    // without stopping the rest of the cleanup.
    PRESPsService_returnOctets(&writer->userData, service->remoteWriterUserDataPool, table, METHOD_NAME);
    PRESPsService_returnOctets(&writer->groupData, service->remoteWriterGroupDataPool, table, METHOD_NAME);
    PRESPsService_returnOctets(&writer->topicData, service->remoteWriterTopicDataPool, table, METHOD_NAME);
    // A copy of the pointer, because PRESPsService_returnBuffer takes the address of a void
    // pointer. It clears this copy and not the field, so the field needs its own reset below.
    void *channelBuffer = writer->channels.buffer;
    PRESPsService_returnBuffer(&channelBuffer, service->writerLocatorFilterPropertyPool, table, METHOD_NAME);
    // True when the buffer was returned and also when there was none. The entries and expressions
    // lie in that buffer, so the whole property is reset and no pointer into it survives. If the
    // pool is missing, the property keeps its buffer.
    if (channelBuffer == nullptr) {
        writer->channels = PRESLocatorFilterQosProperty{};
    }
    // More than one channel: the two arrays are on the heap, else they are the inline pair.
    if (writer->channelLastAvailableSn != nullptr && writer->channelLastAvailableSn != &writer->inlineSn[0]) {
        QAVOsapiHeap_freeArray(writer->channelLastAvailableSn);
    }
    writer->channelLastAvailableSn = nullptr;
    // The copy uses the second inline element, so it is tested against inlineSn[1] and not [0].
    // The two arrays are separate heap blocks and are freed one by one.
    if (writer->channelSnCopy != nullptr && writer->channelSnCopy != &writer->inlineSn[1]) {
        QAVOsapiHeap_freeArray(writer->channelSnCopy);
    }
    writer->channelSnCopy = nullptr;
}

void PRESPsService_remoteReaderTableRecordFinalize(void *serviceParameter, void *, void *,
                                                   void *readWriteArea, REDAWorker *) {
    const char *const METHOD_NAME = "PRESPsService_remoteReaderTableRecordFinalize";
    auto *service = static_cast<PRESPsService *>(serviceParameter);
    auto *reader = static_cast<PRESPsServiceRemoteReaderRW *>(readWriteArea);
    const char *const table = PRES_PS_SERVICE_REMOTE_READER_TABLE;
    PRESPsService_returnOctets(&reader->userData, service->remoteReaderUserDataPool, table, METHOD_NAME);
    PRESPsService_returnOctets(&reader->groupData, service->remoteReaderGroupDataPool, table, METHOD_NAME);
    PRESPsService_returnOctets(&reader->topicData, service->remoteReaderTopicDataPool, table, METHOD_NAME);
    PRESContentFilterPolicy *policy = reader->contentFilterPolicy;
    if (policy != nullptr) {
        // The filter's own data must be released before the policy's buffer goes back to the pool,
        // since owner, filterData and handle are read from that buffer. Afterwards another record
        // may be using it.
        if (policy->finalize != nullptr) {
            policy->finalize(policy->owner, policy->filterData, policy->handle);
        }
        void *buffer = policy;
        PRESPsService_returnBuffer(&buffer, service->readerContentFilterPolicyPool, table, METHOD_NAME);
        // Cleared whether or not the pool took the buffer back, because the filter data has been
        // finalized by now and the policy must not be used or finalized again.
        reader->contentFilterPolicy = nullptr;
    }
    void *filterBuffer = reader->contentFilter.buffer;
    PRESPsService_returnBuffer(&filterBuffer, service->readerFilterPropertyPool, table, METHOD_NAME);
    // As with the remote writer's channels, the property is reset only once its buffer is returned
    // or if it had none. With a missing pool it keeps the buffer, and the error has been logged.
    if (filterBuffer == nullptr) {
        reader->contentFilter = PRESContentFilterProperty{};
    }
}
