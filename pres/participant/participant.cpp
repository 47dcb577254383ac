// Creation and deletion of the participant.
//
// Creation builds, in order: the record, the pools, the own copy of the property (its user
// data, property list and name in pool buffers), the purge listener, the facade, the eleven
// tables each with its cursors, the per-worker semaphore, the placeholder content filter and
// the liveliness mutex. Any failure deletes the half-built participant.
//
// Deletion undoes whatever creation reached. A participant that was never shut down still has
// its tables: deletion detaches the registered types and removes the tables, then lets the
// database delete their records, so that the record finalizers (which return buffers to the
// participant's pools) run before the pools go, never on a freed participant. An active
// facade that was never shut down is brought down first for the same reason: its threads use
// the participant's tables and areas.

#include <cstddef>
#include <cstring>
#include <new>

#include "platform/event/database_cleanup_thread.h"
#include "platform/log/advlog.h"
#include "platform/log/common_messages.h"
#include "platform/osapi/heap.h"
#include "platform/osapi/semaphore.h"
#include "platform/reda/bucket_hash.h"
#include "platform/reda/cursor.h"
#include "platform/reda/database.h"
#include "platform/reda/fast_buffer_pool.h"
#include "platform/reda/ordered_data_type.h"
#include "platform/reda/string.h"
#include "platform/reda/table.h"
#include "platform/reda/worker.h"
#include "pres/participant/participant_internal.h"
#include "pres/participant/purge_listener.h"

namespace {

// A locator policy with no usable entry: each of the four carries the invalid transport class. The
// default property uses it for its unicast and multicast fields, default and metatraffic alike, so
// that they hold an explicit invalid class instead of the zeros memset leaves.
constexpr PRESLocatorQosPolicy PRES_LOCATOR_QOS_POLICY_NONE = {
    0,
    {{VORN_TRANSPORT_CLASSID_INVALID, {}, 0, 0, {}},
     {VORN_TRANSPORT_CLASSID_INVALID, {}, 0, 0, {}},
     {VORN_TRANSPORT_CLASSID_INVALID, {}, 0, 0, {}},
     {VORN_TRANSPORT_CLASSID_INVALID, {}, 0, 0, {}}}};

// Builds the property used when PRESParticipant_new receives a null one. A field added to
// PRESParticipantProperty and not assigned here defaults to zero, so check that zero is an
// acceptable value for it or set it in this function.
PRESParticipantProperty PRESParticipant_makeDefaultProperty() {
    PRESParticipantProperty property;
    // Zeroing comes first because not every field is assigned below. The user-object sizes, for
    // instance, stay 0, which later means that no user-object area is laid out, and the pointers
    // of user data, property list and name stay null, which deletion reads as nothing to return.
    memset(&property, 0, sizeof(property));
    // 0 selects the active facade. It also decides how the database argument of
    // PRESParticipant_new is read: with this default it must point to a QAVEventActiveDatabase,
    // not to a bare REDADatabase.
    property.passiveFacade = 0;
    property.protocolVersion = 0x0201;
    property.vendorId = 0x0101;
    property.metatrafficUnicastLocators = PRES_LOCATOR_QOS_POLICY_NONE;
    property.metatrafficMulticastLocators = PRES_LOCATOR_QOS_POLICY_NONE;
    property.defaultUnicastLocators = PRES_LOCATOR_QOS_POLICY_NONE;
    property.defaultMulticastLocators = PRES_LOCATOR_QOS_POLICY_NONE;
    property.leaseDuration = QAVClockTime_INFINITE;
    property.productVersion = {0, 0, 48, 0};
    property.pluginPromiscuityKind = 1;
    property.remoteParticipantLivelinessCheck = 1;
    property.remoteParticipantLivelinessCheckPeriod = {100, 0};
    property.activeFacadeProperty = COMMEND_FACADE_PROPERTY_DEFAULT;
    property.autoenableCreatedEntities = 1;
    property.stringTable = {8, -1, -1, 1};
    property.flowControllerTable = {4, -1, -1, 1};
    property.localTypeTable = {8, -1, -1, 1};
    property.localTopicTable = {8, 1024, -1, 1};
    property.topicTypeTable = {8, -1, -1, 1};
    property.contentFilteredTopicTable = {4, -1, -1, 1};
    property.contentFilterTypeTable = {4, -1, -1, 1};
    property.remoteParticipantTable = {8, 4096, -1, 1};
    property.ignoredEntityTable = {8, -1, -1, 1};
    // This and the other maximum lengths below size pool buffers. A length of 0 for user data,
    // topic data or the property list makes creation skip that pool altogether, while the content
    // filter property pool is made in any case, with buffers of at least one octet.
    property.participantUserDataMaxLength = 256;
    property.topicDataMaxLength = 256;
    property.typeCodeMaxSerializedLength = 1024;
    property.contentFilterPropertyMaxLength = 256;
    property.participantPropertyListMaxLength = 32;
    property.participantPropertyStringMaxLength = 1024;
    property.channelSeqMaxLength = 32;
    property.channelFilterExpressionMaxLength = 255;
    return property;
}

// Tables whose removal the shutdown does in this order; deletion of a participant that was
// never shut down follows it.
constexpr int32_t PRES_PARTICIPANT_TABLE_REMOVAL_ORDER[PRES_PARTICIPANT_TABLE_COUNT] = {
    PRES_PARTICIPANT_TABLE_REMOTE_PARTICIPANT,  PRES_PARTICIPANT_TABLE_TOPIC_TYPE,
    PRES_PARTICIPANT_TABLE_LOCAL_TYPE,          PRES_PARTICIPANT_TABLE_LOCAL_TOPIC,
    PRES_PARTICIPANT_TABLE_FLOW_CONTROLLER,     PRES_PARTICIPANT_TABLE_STRING,
    PRES_PARTICIPANT_TABLE_IGNORED_ENTITY,      PRES_PARTICIPANT_TABLE_CONTENT_FILTERED_TOPIC,
    PRES_PARTICIPANT_TABLE_CONTENT_FILTER_TYPE, PRES_PARTICIPANT_TABLE_CONTENT_FILTERED_GROUP,
    PRES_PARTICIPANT_TABLE_TOPIC_SEMAPHORE};

// Picks the bucket from the length of the name alone: a name of 6 characters in a table of 8
// buckets lands in bucket 6, and one of 14 characters lands there too. Equal names have equal
// lengths, so they share a bucket as a hash must ensure; telling different names apart is left to
// the key comparison.
int32_t PRESParticipant_hashString(const void *key, int32_t bucketCount) {
    // With one bucket, or a count of 0 or less, everything goes to bucket 0. The early return also
    // keeps the modulo below from dividing by zero.
    if (bucketCount <= 1) {
        return 0;
    }
    // The scan stops at the size of the key area, so a key that fills it without a terminator is
    // not read past its end.
    const size_t length = strnlen(static_cast<const char *>(key), PRES_PARTICIPANT_STRING_KEY_SIZE);
    return (int32_t)(length % (size_t)bucketCount);
}

// Adapts REDAWeakReference_compare to the untyped compare signature. Areas that start with a weak
// reference can use it as well as plain weak-reference keys: the read-only area of the local topic
// table does.
int32_t PRESParticipant_compareWeakReferenceArea(const void *left, const void *right) {
    return REDAWeakReference_compare(left, right);
}

void PRESParticipant_printWeakReference(const void *value, const char *label, int indent) {
    REDAWeakReference_print(static_cast<const REDAWeakReference *>(value), label, indent);
}

// Orders two words without subtracting them. The difference of two addresses can exceed 32 bits:
// words that are 0x100000000 apart would give 0 once narrowed to int32_t and pass for equal.
int32_t PRESParticipant_compareUnsignedWord(uintptr_t left, uintptr_t right) {
    return left < right ? -1 : (left > right ? 1 : 0);
}

// Orders by topic name reference, then by filtered topic reference, then by reader address. The
// reader comes last so that several readers of one filtered topic keep separate records that stand
// next to each other. The address serves only as an identity and is not dereferenced.
int32_t PRESParticipant_compareContentFilteredGroupKey(const void *left, const void *right) {
    const auto *l = static_cast<const PRESContentFilteredGroupKey *>(left);
    const auto *r = static_cast<const PRESContentFilteredGroupKey *>(right);
    int32_t result =
        REDAWeakReference_compare(&l->contentFilteredTopicNameWR, &r->contentFilteredTopicNameWR);
    if (result == 0) {
        result = REDAWeakReference_compare(&l->contentFilteredTopicWR, &r->contentFilteredTopicWR);
    }
    if (result == 0) {
        result = PRESParticipant_compareUnsignedWord(reinterpret_cast<uintptr_t>(l->reader),
                                                     reinterpret_cast<uintptr_t>(r->reader));
    }
    return result;
}

// Topic name first, then type name: all pairs of one topic name are neighbours.
int32_t PRESParticipant_compareTopicTypeKey(const void *left, const void *right) {
    const auto *l = static_cast<const PRESTopicTypeKey *>(left);
    const auto *r = static_cast<const PRESTopicTypeKey *>(right);
    const int32_t result = REDAWeakReference_compare(&l->topicStringWR, &r->topicStringWR);
    return result != 0 ? result : REDAWeakReference_compare(&l->typeStringWR, &r->typeStringWR);
}

// Orders by topic name reference first and semaphore address second, so the semaphores registered
// under one topic name are neighbours and the same semaphore under the same name counts as a
// duplicate key.
int32_t PRESParticipant_compareTopicSemaphoreKey(const void *left, const void *right) {
    const auto *l = static_cast<const PRESTopicSemaphoreKey *>(left);
    const auto *r = static_cast<const PRESTopicSemaphoreKey *>(right);
    const int32_t result = REDAWeakReference_compare(&l->topicNameWR, &r->topicNameWR);
    if (result != 0) {
        return result;
    }
    return PRESParticipant_compareUnsignedWord(reinterpret_cast<uintptr_t>(l->semaphore),
                                               reinterpret_cast<uintptr_t>(r->semaphore));
}

// Compares the related topic by address, the filter expression by its text and the filter data by
// address. Two areas whose filter data lie at different addresses therefore differ, even if the
// data have the same contents.
int32_t PRESParticipant_compareContentFilteredTopicRO(const void *left, const void *right) {
    const auto *l = static_cast<const PRESContentFilteredTopicRO *>(left);
    const auto *r = static_cast<const PRESContentFilteredTopicRO *>(right);
    int32_t result = PRESParticipant_compareUnsignedWord(reinterpret_cast<uintptr_t>(l->_related_topic),
                                                         reinterpret_cast<uintptr_t>(r->_related_topic));
    if (result == 0) {
        // strcmp needs real strings, so a null expression is replaced before the call on either
        // side.
        const char *le = l->_filterExpression != nullptr ? l->_filterExpression : "";
        const char *re = r->_filterExpression != nullptr ? r->_filterExpression : "";
        const int c = strcmp(le, re);
        // strcmp promises only the sign of its result. It is reduced to -1, 0 or 1 to match what
        // PRESParticipant_compareUnsignedWord gives for the other two fields.
        result = c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    if (result == 0) {
        result = PRESParticipant_compareUnsignedWord(reinterpret_cast<uintptr_t>(l->filterData),
                                                     reinterpret_cast<uintptr_t>(r->filterData));
    }
    return result;
}

// Prints the registration pointer itself and not what it points to, since its contents belong to
// the type's registration. A null label leaves out the prefix.
void PRESParticipant_printLocalTypeRO(const void *area, const char *label, int indent) {
    const void *data = static_cast<const PRESLocalTypeRO *>(area)->registrationData;
    REDAString_printIndent(indent);
    if (label != nullptr) {
        QAVLog_print("%s: ", label);
    }
    if (data == nullptr) {
        QAVLog_print("Registration data = NULL\n");
    } else {
        QAVLog_print("Registration data = %p\n", data);
    }
}

// An area of `size` octets followed, when userObjectSize is above 0, by a user-object area
// at the first multiple of its alignment.
REDAOrderedDataType PRESParticipant_areaWithUserObject(int32_t size, int32_t alignment,
                                                       int32_t userObjectSize, int32_t userObjectAlignment,
                                                       REDAOrderedDataTypeCompareFunction compare) {
    // Without a user object the area keeps its own size and alignment, so the alignment arithmetic
    // below is not needed.
    if (userObjectSize <= 0) {
        return {size, alignment, compare, nullptr};
    }
    // An alignment of 0 or less is taken as 1, which also keeps the division below valid.
    const int32_t objectAlignment = userObjectAlignment > 0 ? userObjectAlignment : 1;
    // Rounds the size up to a multiple of the object's alignment. An area of 20 octets aligned to
    // 4, with a user object of 10 octets aligned to 8, gives (20 + 7) / 8 * 8 = 24 as the start, a
    // total of 34 octets and an alignment of 8. Code that locates the user object in a record must
    // use the same rounding.
    const int32_t start = (size + objectAlignment - 1) / objectAlignment * objectAlignment;
    return {start + userObjectSize, alignment > objectAlignment ? alignment : objectAlignment, compare,
            nullptr};
}

// A record or buffer pool needs one buffer to start with and never starts past its maximum: a
// table limited to 0 records keeps one record buffer (the operations refuse records beyond the
// limit themselves), and a small maximum lowers the initial count.
REDAFastBufferPoolGrowthProperty PRESParticipant_fitGrowth(REDAFastBufferPoolGrowthProperty growth) {
    // The three corrections depend on their order. For initial 0 and maximal 0 the first gives 1,
    // the second raises the maximum to 1, and the third finds them equal. For initial 8 and
    // maximal 4 only the third applies and lowers the initial count to 4.
    if (growth.initial < 1) {
        growth.initial = 1;
    }
    // A negative maximum means no limit here and is left alone; only a limit of exactly 0 is
    // raised.
    if (growth.maximal >= 0 && growth.maximal < 1) {
        growth.maximal = 1;
    }
    if (growth.maximal >= 0 && growth.initial > growth.maximal) {
        growth.initial = growth.maximal;
    }
    return growth;
}

// What PRESParticipant_createTables needs to know about one table. The area is the exclusive area
// handed to the table, and finalize, when not null, is registered with the participant as its
// parameter, which is why records must be gone before the participant is.
struct PRESParticipantTableLayout {
    REDAOrderedDataType key;
    REDAOrderedDataType readOnly;  // size 0: none
    REDAOrderedDataType readWrite;
    REDAHashedSkiplistHashFunction hash;
    PRESTableSizing sizing;
    REDAExclusiveArea *area;
    REDATableRecordFinalizeFunction finalize;
};

// The eleven layouts of the participant's property.
void PRESParticipant_getTableLayouts(const PRESParticipant *participant,
                                     PRESParticipantTableLayout layouts[PRES_PARTICIPANT_TABLE_COUNT]) {
    // Reads the participant's stored property, not the caller's, so the immutable property must
    // have been stored before this runs. Only the layouts are filled in; nothing is allocated.
    const PRESParticipantProperty &p = participant->property;
    // Size 0 marks an absent area. PRESParticipant_createTables turns it into a null description
    // for the read-only and read-write parts.
    const REDAOrderedDataType none = {0, 1, nullptr, nullptr};
    // The key shared by the tables that identify a record by a single weak reference. The
    // comparison looks at the reference, not at any text behind it.
    const REDAOrderedDataType wrKey = {
        (int32_t)sizeof(REDAWeakReference), (int32_t)alignof(REDAWeakReference),
        PRESParticipant_compareWeakReferenceArea, PRESParticipant_printWeakReference};
    const REDAOrderedDataType guidPrefixKey = {
        (int32_t)sizeof(MIGGuidPrefix), (int32_t)alignof(MIGGuidPrefix), REDAOrderedDataType_compareUInt3,
        PRESParticipant_printRemoteParticipantKey};
    REDAExclusiveArea *area = participant->exclusiveArea;
    // The one table keyed by text: the key area is a fixed buffer of
    // PRES_PARTICIPANT_STRING_KEY_SIZE octets with alignment 1, hashed by length. Its read-write
    // part is a single int32_t.
    layouts[PRES_PARTICIPANT_TABLE_STRING] = {
        {PRES_PARTICIPANT_STRING_KEY_SIZE, 1, REDAOrderedDataType_compareString,
         PRESParticipant_printStringRecord},
        none,
        {(int32_t)sizeof(int32_t), (int32_t)alignof(int32_t), REDAOrderedDataType_compareInt, nullptr},
        PRESParticipant_hashString,
        p.stringTable,
        area,
        nullptr};
    layouts[PRES_PARTICIPANT_TABLE_LOCAL_TYPE] = {
        wrKey,
        {(int32_t)sizeof(PRESLocalTypeRO), (int32_t)alignof(PRESLocalTypeRO),
         REDAOrderedDataType_comparePointer, PRESParticipant_printLocalTypeRO},
        {(int32_t)sizeof(PRESLocalTypeRW), (int32_t)alignof(PRESLocalTypeRW), REDAOrderedDataType_compareUInt,
         REDAOrderedDataType_printUInt},
        REDAHashedSkiplist_hashUInt3,
        p.localTypeTable,
        area,
        nullptr};
    // The application's topic user object follows PRESLocalTopicRW in the same read-write area, so
    // its size and alignment are fixed for the participant's whole life. The finalizer is needed
    // because deleting the record's memory alone would not give back what the record holds from
    // the participant.
    layouts[PRES_PARTICIPANT_TABLE_LOCAL_TOPIC] = {
        wrKey,
        {(int32_t)sizeof(PRESLocalTopicRO), (int32_t)alignof(PRESLocalTopicRO),
         PRESParticipant_compareWeakReferenceArea, nullptr},
        PRESParticipant_areaWithUserObject((int32_t)sizeof(PRESLocalTopicRW),
                                           (int32_t)alignof(PRESLocalTopicRW), p.topicUserObjectSize,
                                           p.topicUserObjectAlignment, REDAOrderedDataType_comparePointer),
        REDAHashedSkiplist_hashUInt3,
        p.localTopicTable,
        area,
        PRESParticipant_finalizeLocalTopicRecord};
    layouts[PRES_PARTICIPANT_TABLE_FLOW_CONTROLLER] = {
        wrKey,
        none,
        PRESParticipant_areaWithUserObject(
            (int32_t)sizeof(PRESFlowControllerRW), (int32_t)alignof(PRESFlowControllerRW),
            p.flowControllerUserObjectSize, p.flowControllerUserObjectAlignment, PRESUtil_compareFourBytes),
        REDAHashedSkiplist_hashUInt3,
        p.flowControllerTable,
        area,
        nullptr};
    layouts[PRES_PARTICIPANT_TABLE_CONTENT_FILTERED_TOPIC] = {
        wrKey,
        {(int32_t)sizeof(PRESContentFilteredTopicRO), (int32_t)alignof(PRESContentFilteredTopicRO),
         PRESParticipant_compareContentFilteredTopicRO, nullptr},
        PRESParticipant_areaWithUserObject(
            (int32_t)sizeof(PRESContentFilteredTopicRW), (int32_t)alignof(PRESContentFilteredTopicRW),
            p.contentFilteredTopicUserObjectSize, p.contentFilteredTopicUserObjectAlignment,
            PRESParticipant_compareContentFilteredTopicRW),
        REDAHashedSkiplist_hashUInt3,
        p.contentFilteredTopicTable,
        area,
        PRESParticipant_finalizeContentFilteredTopicRecord};
    layouts[PRES_PARTICIPANT_TABLE_CONTENT_FILTER_TYPE] = {
        wrKey,
        {(int32_t)sizeof(PRESContentFilterTypeRO), (int32_t)alignof(PRESContentFilterTypeRO),
         PRESParticipant_compareContentFilterTypeRO, PRESParticipant_printContentFilterTypeRO},
        {(int32_t)sizeof(PRESContentFilterTypeRW), (int32_t)alignof(PRESContentFilterTypeRW),
         REDAOrderedDataType_compareInt, PRESParticipant_printContentFilterTypeRW},
        REDAHashedSkiplist_hashUInt3,
        p.contentFilterTypeTable,
        area,
        nullptr};
    // Has no sizing of its own: it takes that of the content-filtered topic table, so a limit set
    // for filtered topics also limits the records here, which are kept per reader.
    layouts[PRES_PARTICIPANT_TABLE_CONTENT_FILTERED_GROUP] = {
        {(int32_t)sizeof(PRESContentFilteredGroupKey), (int32_t)alignof(PRESContentFilteredGroupKey),
         PRESParticipant_compareContentFilteredGroupKey, nullptr},
        {(int32_t)sizeof(PRESContentFilteredGroupRO), (int32_t)alignof(PRESContentFilteredGroupRO),
         REDAOrderedDataType_comparePointer, nullptr},
        none,
        REDAHashedSkiplist_hashUInt3,
        p.contentFilteredTopicTable,
        area,
        nullptr};
    // The key is a pair of references, so one topic name can appear with several type names and
    // one type name with several topics.
    layouts[PRES_PARTICIPANT_TABLE_TOPIC_TYPE] = {
        {(int32_t)sizeof(PRESTopicTypeKey), (int32_t)alignof(PRESTopicTypeKey),
         PRESParticipant_compareTopicTypeKey, nullptr},
        none,
        {(int32_t)sizeof(PRESTopicTypeRW), (int32_t)alignof(PRESTopicTypeRW), REDAOrderedDataType_compareInt,
         nullptr},
        REDAHashedSkiplist_hashUInt3,
        p.topicTypeTable,
        area,
        nullptr};
    // Keyed by the remote participant's GUID prefix, which is compared as three unsigned words.
    // The finalizer gives back what the record took from the participant's pools, so these pools
    // must outlive the records.
    layouts[PRES_PARTICIPANT_TABLE_REMOTE_PARTICIPANT] = {
        guidPrefixKey,
        {(int32_t)sizeof(PRESRemoteParticipantRO), (int32_t)alignof(PRESRemoteParticipantRO),
         PRESParticipant_compareRemoteParticipantRO, nullptr},
        {(int32_t)sizeof(PRESRemoteParticipantRW), (int32_t)alignof(PRESRemoteParticipantRW),
         PRESParticipant_compareRemoteParticipantRW, PRESParticipant_printRemoteParticipantRW},
        REDAHashedSkiplist_hashUInt,
        p.remoteParticipantTable,
        area,
        PRESParticipant_finalizeRemoteParticipantRecord};
    // The key carries everything: an entity is ignored if its GUID is present, so neither a
    // read-only nor a read-write area is needed.
    layouts[PRES_PARTICIPANT_TABLE_IGNORED_ENTITY] = {
        {(int32_t)sizeof(MIGGuid), (int32_t)alignof(MIGGuid), REDAOrderedDataType_compareUInt4,
         REDAOrderedDataType_printUInt4},
        none,
        none,
        REDAHashedSkiplist_hashUInt,
        p.ignoredEntityTable,
        area,
        nullptr};
    // Works on a copy, because the local topic table must keep its own bucket count. The limits
    // follow those of the local topics, and the single bucket puts all records into one ordered
    // list.
    PRESTableSizing semaphoreSizing = p.localTopicTable;
    semaphoreSizing.hashBucketCount = 1;
    // The only table guarded by recordExclusiveArea instead of exclusiveArea. Code that goes
    // through this table and another one has to respect the order of the two areas.
    layouts[PRES_PARTICIPANT_TABLE_TOPIC_SEMAPHORE] = {
        {(int32_t)sizeof(PRESTopicSemaphoreKey), (int32_t)alignof(PRESTopicSemaphoreKey),
         PRESParticipant_compareTopicSemaphoreKey, nullptr},
        none,
        none,
        REDAHashedSkiplist_hashUInt3,
        semaphoreSizing,
        participant->recordExclusiveArea,
        nullptr};
}

// Creates the tables in index order, each followed at once by its per-worker cursors. It stops at
// the first failure and undoes nothing itself: the caller deletes the participant, and
// PRESParticipant_delete removes the tables whose reference is valid and the cursors made so far.
bool PRESParticipant_createTables(PRESParticipant *participant, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESParticipant_new";
    REDADatabase *database = PRESParticipant_getDatabase(participant);
    PRESParticipantTableLayout layouts[PRES_PARTICIPANT_TABLE_COUNT];
    PRESParticipant_getTableLayouts(participant, layouts);
    for (int32_t t = 0; t < PRES_PARTICIPANT_TABLE_COUNT; ++t) {
        const PRESParticipantTableLayout &layout = layouts[t];
        const REDAHashedSkiplistHashDescription hash = {layout.hash, layout.sizing.hashBucketCount};
        const REDAFastBufferPoolGrowthProperty growth = PRESParticipant_fitGrowth(
            {layout.sizing.initial, layout.sizing.maximal, layout.sizing.increment});
        // The participant is passed as the finalizer's parameter. Its address must therefore stay
        // valid until the last record has been finalized, which deletion ensures by cleaning up
        // the database before it frees the participant.
        if (!REDADatabase_createTable(database, &participant->tables[t], PRES_PARTICIPANT_TABLE_NAMES[t],
                                      &layout.key, layout.readOnly.size > 0 ? &layout.readOnly : nullptr,
                                      layout.readWrite.size > 0 ? &layout.readWrite : nullptr, &hash,
                                      layout.area, nullptr, nullptr, layout.finalize, participant, &growth,
                                      nullptr, worker)) {
            // Puts the reference back to invalid so that deletion skips this table, whatever the
            // failed call left in it.
            participant->tables[t] = REDA_WEAK_REFERENCE_INVALID;
            PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_DATABASE_CREATE_TABLE_FAILURE_s,
                                PRES_PARTICIPANT_TABLE_NAMES[t]);
            return false;
        }
        // The cursor set has the same index as its table. The additional sets for local topics and
        // remote participants lie under indexes of their own, so the loop over tables does not
        // overwrite them.
        participant->cursors[t] = REDADatabase_createCursorPerWorker(database, &participant->tables[t]);
        bool cursorsMade = participant->cursors[t] != nullptr;
        // Local topics, and remote participants below, get a second set of cursors. A worker can
        // then hold one position in the table while it uses another cursor on the same table.
        if (cursorsMade && t == PRES_PARTICIPANT_TABLE_LOCAL_TOPIC) {
            participant->cursors[PRES_PARTICIPANT_CURSOR_LOCAL_TOPIC_2] =
                REDADatabase_createCursorPerWorker(database, &participant->tables[t]);
            cursorsMade = participant->cursors[PRES_PARTICIPANT_CURSOR_LOCAL_TOPIC_2] != nullptr;
        } else if (cursorsMade && t == PRES_PARTICIPANT_TABLE_REMOTE_PARTICIPANT) {
            participant->cursors[PRES_PARTICIPANT_CURSOR_REMOTE_PARTICIPANT_2] =
                REDADatabase_createCursorPerWorker(database, &participant->tables[t]);
            cursorsMade = participant->cursors[PRES_PARTICIPANT_CURSOR_REMOTE_PARTICIPANT_2] != nullptr;
        }
        if (!cursorsMade) {
            PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_WORKER_CREATE_OBJECT_FAILURE);
            return false;
        }
    }
    return true;
}

// Makes one pool and logs its name on failure; the caller only has to test for null. The growth
// passes through PRESParticipant_fitGrowth, so callers may hand over table limits as they are,
// including 0 and negative ones.
REDAFastBufferPool *PRESParticipant_createPool(int32_t bufferSize, int32_t alignment,
                                               const REDAFastBufferPoolGrowthProperty &growth, bool zeroed,
                                               const char *name) {
    const REDAFastBufferPoolProperty property = {PRESParticipant_fitGrowth(growth), 0, zeroed ? 1 : 0, 0};
    REDAFastBufferPool *pool = REDAFastBufferPool_new(bufferSize, alignment, &property);
    if (pool == nullptr) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, "PRESParticipant_new", &QAVLOG_CREATION_FAILURE_s, name);
    }
    return pool;
}

// Takes the property as an argument because the participant's own copy does not exist yet: that
// copy is stored in buffers of these very pools. On failure the pools already made stay in the
// participant for PRESParticipant_delete.
bool PRESParticipant_createPools(PRESParticipant *participant, const PRESParticipantProperty &p) {
    // A limit of 4096 remote participants gives pools of up to 4097 buffers, the last being the
    // local participant's. A negative limit stays -1; adding 1 to it would turn no limit into a
    // limit of 0.
    const PRESTableSizing &remote = p.remoteParticipantTable;
    // One buffer more than remote participants: the local participant's own.
    const REDAFastBufferPoolGrowthProperty remoteGrowth = {
        remote.initial + 1, remote.maximal < 0 ? -1 : remote.maximal + 1, remote.increment};
    const REDAFastBufferPoolGrowthProperty topicGrowth = {
        p.localTopicTable.initial, p.localTopicTable.maximal, p.localTopicTable.increment};
    // With a maximum length of 0 the pool stays null and no user data can be held. The same
    // convention applies to topic data and the property list below.
    if (p.participantUserDataMaxLength > 0) {
        // Starts with a single buffer instead of one per expected participant and grows on demand
        // up to the same maximum as the other remote participant pools.
        const REDAFastBufferPoolGrowthProperty userDataGrowth = {1, remoteGrowth.maximal, remote.increment};
        participant->remoteParticipantUserDataFastBufferPool =
            PRESParticipant_createPool(p.participantUserDataMaxLength + 1, 1, userDataGrowth, false,
                                       "remoteParticipantUserDataFastBufferPool");
        if (participant->remoteParticipantUserDataFastBufferPool == nullptr) {
            return false;
        }
    }
    if (p.topicDataMaxLength > 0) {
        participant->localTopicTopicDataFastBufferPool = PRESParticipant_createPool(
            p.topicDataMaxLength, 1, topicGrowth, false, "localTopicTopicDataFastBufferPool");
        if (participant->localTopicTopicDataFastBufferPool == nullptr) {
            return false;
        }
    }
    // Made even if the maximum length is 0, with one-octet buffers, so code that uses this pool
    // does not have to handle a missing one.
    participant->contentfilterPropertyPool = PRESParticipant_createPool(
        p.contentFilterPropertyMaxLength > 0 ? p.contentFilterPropertyMaxLength : 1, 1, topicGrowth, false,
        "contentfilterPropertyPool");
    if (participant->contentfilterPropertyPool == nullptr) {
        return false;
    }
    if (p.participantPropertyListMaxLength > 0) {
        // The entries hold pointers: the buffers are aligned for them.
        participant->remoteParticipantPropertyListFastBufferPool = PRESParticipant_createPool(
            PRESSequenceProperty_getPoolBufferSize(p.participantPropertyListMaxLength,
                                                   p.participantPropertyStringMaxLength),
            (int32_t)alignof(PRESProperty), remoteGrowth, false,
            "remoteParticipantPropertyListFastBufferPool");
        if (participant->remoteParticipantPropertyListFastBufferPool == nullptr) {
            return false;
        }
    }
    // Name buffers have the size of a string key, so a name fits the string table's key area. This
    // is the one pool here created with the zeroed flag.
    participant->remoteParticipantParticipantNameFastBufferPool =
        PRESParticipant_createPool(PRES_PARTICIPANT_STRING_KEY_SIZE, 1, remoteGrowth, true,
                                   "remoteParticipantParticipantNameFastBufferPool");
    return participant->remoteParticipantParticipantNameFastBufferPool != nullptr;
}

// Removes a table through a cursor bound for the purpose (the worker's cursors may be gone).
void PRESParticipant_removeTable(REDADatabase *database, const REDAWeakReference *tableWR,
                                 REDAWorker *worker) {
    REDACursor cursor{};
    if (!REDADatabase_bindCursor(database, &cursor, tableWR, worker)) {
        return;  // deleted already
    }
    // The table is locked before it is removed. A failure is logged and the cursor is still
    // finished and unbound, so deletion goes on with the next table instead of stopping halfway.
    if (REDACursor_start(&cursor, nullptr)) {
        if (!REDACursor_lockTable(&cursor) || !REDACursor_removeTable(&cursor, nullptr, nullptr)) {
            PRESParticipant_log(QAVLog_LEVEL_ERROR, "PRESParticipant_delete",
                                &REDA_TABLE_REMOVE_TABLE_FAILURE_s, cursor.table->name);
        }
        REDACursor_finish(&cursor);
    }
    REDACursor_unbind(&cursor);
}

// The active facade goes down in its three steps, whichever it reached.
void PRESParticipant_deleteFacade(PRESParticipant *participant, REDAWorker *worker) {
    // The passive facade has no running or woken state to leave, so it is deleted directly. The
    // test must come before the cast below, which holds only for an active facade.
    if (participant->property.passiveFacade != 0) {
        COMMENDPassiveFacade_delete(participant->facade, worker);
        return;
    }
    COMMENDActiveFacade *facade = reinterpret_cast<COMMENDActiveFacade *>(participant->facade);
    // The state is read again for each step, so a running facade passes through both: the wakeup
    // takes it to WOKEN, and the next test then shuts it down. One that was already woken or shut
    // down joins at its own step, and no step is done twice.
    if (facade->state.load() == COMMENDActiveFacade_STATE_RUNNING) {
        COMMENDActiveFacade_preShutdownWakeup(participant->facade, worker);
    }
    if (facade->state.load() == COMMENDActiveFacade_STATE_WOKEN) {
        COMMENDActiveFacade_shutdown(participant->facade, worker);
    }
    COMMENDActiveFacade_delete(participant->facade, worker);
}

}  // namespace

// Used by PRESParticipant_new when the caller passes no property.
const PRESParticipantProperty PRES_PARTICIPANT_PROPERTY_DEFAULT = PRESParticipant_makeDefaultProperty();

// Factory callback for the per-worker object: each worker gets a binary semaphore of its own. A
// null result reports failure to the worker factory. PRESWorkerSemaphore_delete is its
// counterpart, and both are registered together in PRESParticipant_new.
void *PRESWorkerSemaphore_new(void *parameter, REDAWorker *worker) {
    (void)parameter;
    (void)worker;
    return QAVOsapiSemaphore_new(QAVOsapiSemaphore_KIND_BINARY, nullptr);
}

void PRESWorkerSemaphore_delete(void *semaphore, void *parameter, REDAWorker *worker) {
    (void)parameter;
    (void)worker;
    QAVOsapiSemaphore_delete(static_cast<QAVOsapiSemaphore *>(semaphore));
}

// Hides the two forms of the database pointer: a REDADatabase itself with a passive facade, a
// wrapper that contains one with an active facade. It depends on passiveFacade being set, so
// creation copies that field before anything that can fail. Null stays null and callers must test
// for it.
REDADatabase *PRESParticipant_getDatabase(const PRESParticipant *participant) {
    if (participant->database == nullptr) {
        return nullptr;
    }
    if (participant->property.passiveFacade != 0) {
        return static_cast<REDADatabase *>(participant->database);
    }
    return static_cast<QAVEventActiveDatabase *>(participant->database)->database;
}

COMMENDFacade *PRESParticipant_getFacade(const PRESParticipant *participant) {
    return participant->facade;
}

// The record is zeroed first and filled step by step. Once it is allocated, a failure at any step
// calls PRESParticipant_delete, which tells from null pointers and invalid references how far
// creation came. A new step therefore needs an empty value that deletion recognizes. The listener
// and hooks pointers are stored as given, so they must outlive the participant.
PRESParticipant *PRESParticipant_new(
    const MIGGuid *guid, QAVNetioConfigurator *netioConfigurator, REDAWorkerFactory *workerFactory,
    void *database, QAVClock *clock, QAVClock *externalClock, REDAExclusiveArea *exclusiveArea,
    REDAExclusiveArea *recordExclusiveArea, const COMMENDFacadeThreadListener *threadListener,
    const PRESParticipantFinalizerHooks *finalizerHooks, const PRESParticipantProperty *property,
    PRESParticipantListener *listener, uint32_t listenerMask, QAVOsapiThreadFactory *receiveThreadFactory,
    QAVOsapiThreadFactory *eventThreadFactory, QAVOsapiThreadFactory *jobThreadFactory, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESParticipant_new";
    const PRESParticipantProperty &p = property != nullptr ? *property : PRES_PARTICIPANT_PROPERTY_DEFAULT;

    // The user-object area starts at the first multiple of its alignment after the record.
    const int32_t objectAlignment =
        p.participantUserObjectAlignment > 0 ? p.participantUserObjectAlignment : 1;
    // Record and user object share one block. For a record of 1000 octets and an object of 24
    // octets aligned to 16, the offset is 1008 and the block has 1032 octets.
    size_t size = sizeof(PRESParticipant);
    size_t userObjectOffset = 0;
    if (p.participantUserObjectSize > 0) {
        userObjectOffset =
            (size + (size_t)objectAlignment - 1) / (size_t)objectAlignment * (size_t)objectAlignment;
        size = userObjectOffset + (size_t)p.participantUserObjectSize;
    }
    // The block takes the stricter of the two alignments. An offset that is a multiple of the
    // object's alignment yields an aligned address only if the start of the block is aligned to it
    // as well.
    int32_t blockAlignment = (int32_t)alignof(PRESParticipant);
    if (p.participantUserObjectSize > 0 && objectAlignment > blockAlignment) {
        blockAlignment = objectAlignment;
    }
    PRESParticipant *participant = nullptr;
    if (QAVOsapiHeap_allocateBufferAligned(&participant, size, blockAlignment) == nullptr) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVOSAPI_HEAP_STRUCTURE_FAILURE_d, (int)size);
        return nullptr;
    }
    // Clears the user-object area too, so the application finds it zeroed. Null pointers from here
    // on mean that a step has not been reached.
    memset(static_cast<void *>(participant), 0, size);
    // Zero bytes are not relied on as an invalid reference. Deletion decides by validity which
    // tables to remove, so each entry needs the explicit value before the first step that can
    // fail.
    for (REDAWeakReference &table : participant->tables) {
        table = REDA_WEAK_REFERENCE_INVALID;
    }
    // Deletion needs these to undo whatever the creation reaches.
    participant->property.passiveFacade = p.passiveFacade;
    participant->workerFactory = workerFactory;
    participant->database = database;
    participant->exclusiveArea = exclusiveArea;
    participant->recordExclusiveArea = recordExclusiveArea;
    participant->clock = clock;

    // Pools come before the property is stored, because the copies of user data, property list and
    // name live in their buffers.
    if (!PRESParticipant_createPools(participant, p)) {
        PRESParticipant_delete(participant, nullptr, worker);
        return nullptr;
    }
    participant->guid = *guid;
    // Marks the participant as far enough along for the status condition. Deletion finalizes that
    // condition only if self is set, and nothing can fail between here and its initialization.
    participant->self = participant;
    participant->userObject =
        p.participantUserObjectSize > 0 ? reinterpret_cast<char *>(participant) + userObjectOffset : nullptr;
    PRESStatusCondition_initialize(&participant->statusCondition, exclusiveArea, worker);

    // Must precede the table layouts, which read sizes and limits from the stored property.
    PRESParticipant_storeImmutableProperty(participant, &p);
    if (!PRESParticipant_storeMutableProperty(participant, nullptr, &p)) {
        PRESParticipant_delete(participant, nullptr, worker);
        return nullptr;
    }
    participant->purgeListener = PRESRemoteParticipantPurgeListener_initialize(participant);
    if (participant->purgeListener == nullptr) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_CREATION_FAILURE_s,
                            "remote participant purge listener");
        PRESParticipant_delete(participant, nullptr, worker);
        return nullptr;
    }
    participant->listener = listener;
    participant->listenerMask = listenerMask;
    participant->finalizerHooks = finalizerHooks;
    participant->services = {nullptr, 0};
    participant->livelinessUpdateRate = QAVClockTime_INFINITE;
    participant->lastLivelinessUpdate.store(QAVClockTime_ZERO, std::memory_order_relaxed);

    // Checked here so that the facade and the tables below can use the database without testing
    // again.
    REDADatabase *redaDatabase = PRESParticipant_getDatabase(participant);
    if (redaDatabase == nullptr) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_CREATION_FAILURE_s, "db");
        PRESParticipant_delete(participant, nullptr, worker);
        return nullptr;
    }
    // The facade's threads are the participant's: they log with their own contexts too.
    if (!ADVLOGLogger_addWorkerFactory(workerFactory)) {
        // Not fatal: creation goes on with a warning, since only the logging context is affected.
        PRESParticipant_log(QAVLog_LEVEL_WARNING, METHOD_NAME, &QAVLOG_ADD_FAILURE_s,
                            "worker factory to logger");
    }
    // A facade property that names no participant takes the participant's own prefix.
    COMMENDFacadeProperty facadeProperty = p.activeFacadeProperty;
    // Only a property with all three ids at 0 is filled in; a single nonzero id keeps the caller's
    // values unchanged. The change is made to the local copy, so the caller's property stays as it
    // was.
    if (facadeProperty.hostId == 0 && facadeProperty.appId == 0 && facadeProperty.instanceId == 0) {
        facadeProperty.hostId = guid->prefix.hostId;
        facadeProperty.appId = guid->prefix.appId;
        facadeProperty.instanceId = guid->prefix.instanceId;
    }
    if (p.passiveFacade != 0) {
        participant->facade =
            COMMENDPassiveFacade_new(workerFactory, redaDatabase, exclusiveArea, clock, externalClock,
                                     &facadeProperty, netioConfigurator, worker);
    } else {
        participant->facade = COMMENDActiveFacade_new(
            workerFactory, static_cast<QAVEventActiveDatabase *>(database), exclusiveArea, clock,
            externalClock, threadListener, &facadeProperty, netioConfigurator, receiveThreadFactory,
            eventThreadFactory, jobThreadFactory, worker);
    }
    if (participant->facade == nullptr) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_CREATION_FAILURE_s, "facade");
        PRESParticipant_delete(participant, nullptr, worker);
        return nullptr;
    }
    // The inconsistent-topic events: the local topics give them their functions.
    participant->inconsistentTopicEvents.invokeListener = {
        PRESParticipant_onInvokeInconsistentTopicListenerEvent, participant};
    participant->inconsistentTopicEvents.notifyListener = {
        PRESParticipant_notifyInconsistentTopicListenerEvent, participant};

    // The facade exists by now, so a failure here makes deletion bring down the facade first and
    // then remove the tables made so far.
    if (!PRESParticipant_createTables(participant, worker)) {
        PRESParticipant_delete(participant, nullptr, worker);
        return nullptr;
    }
    participant->workerSemaphore =
        REDAWorkerFactory_createObjectPerWorker(workerFactory, "PRESWorkerSemaphore", PRESWorkerSemaphore_new,
                                                nullptr, PRESWorkerSemaphore_delete, nullptr);
    if (participant->workerSemaphore == nullptr) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_WORKER_CREATE_OBJECT_FAILURE);
        PRESParticipant_delete(participant, nullptr, worker);
        return nullptr;
    }
    // Comes last because registering a filter needs the tables and their cursors.
    if (!PRESParticipant_registerSqlFilter(participant, worker)) {
        PRESParticipant_delete(participant, nullptr, worker);
        return nullptr;
    }
    participant->state.store(PRES_PARTICIPANT_STATE_CREATED, std::memory_order_relaxed);  // not shared yet
    return participant;
}

// Takes a participant in any state of completion, from one without pools to one fully shut down.
// The order is what matters: threads first, then the records that use the pools, then buffers,
// then pools, then the memory itself. Failures on the way are logged and do not stop the deletion,
// so for a non-null participant the result is true.
bool PRESParticipant_delete(PRESParticipant *participant, int32_t *failReason, REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESParticipant_delete";
    if (failReason != nullptr) {
        *failReason = PRES_RETCODE_ERROR;
    }
    if (participant == nullptr) {
        return false;
    }
    // self is null if creation failed at the pools, before the status condition was initialized.
    if (participant->self != nullptr) {
        PRESStatusCondition_finalize(&participant->statusCondition, worker);
    }
    // The facade goes first: its event thread may still run a purge pass of the listener.
    if (participant->facade != nullptr) {
        PRESParticipant_deleteFacade(participant, worker);
        participant->facade = nullptr;
    }
    if (participant->purgeListener != nullptr) {
        PRESRemoteParticipantPurgeListener_finalize(participant->purgeListener);
        participant->purgeListener = nullptr;
    }
    REDADatabase *database = PRESParticipant_getDatabase(participant);
    // Types are unregistered only if the participant was not shut down and creation got as far as
    // the local type cursors. This precedes the loops below because it works through tables and
    // cursors that they take away.
    if (database != nullptr) {
        // What shutdown would have removed goes now, before the pools its records use.
        if (participant->state != PRES_PARTICIPANT_STATE_SHUT_DOWN &&
            participant->cursors[PRES_PARTICIPANT_TABLE_LOCAL_TYPE] != nullptr &&
            !PRESParticipant_unregisterAllTypes(participant, nullptr, worker)) {
            PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_DELETION_FAILURE_s,
                                "unregisterAllTypes");
        }
        for (int32_t t : PRES_PARTICIPANT_TABLE_REMOVAL_ORDER) {
            if (PRESParticipant_isValidWR(&participant->tables[t])) {
                PRESParticipant_removeTable(database, &participant->tables[t], worker);
            }
        }
        // The worker cursors go after the tables, which PRESParticipant_removeTable can remove
        // without them. Clearing the entries leaves no pointers to destroyed cursors for the
        // finalizers that run in the cleanup.
        for (REDACursorPerWorker *&cursors : participant->cursors) {
            REDADatabase_destroyCursorPerWorker(database, cursors);
            cursors = nullptr;
        }
        // The removed records are deleted now, their finalizers running on this participant.
        REDADatabase_cleanup(database, nullptr, worker);
    }
    // Service nodes still listed (a participant never shut down) are the participant's.
    while (participant->services.first != nullptr) {
        // The list head moves to the next node before this one is freed, since the link lies in
        // the freed memory.
        PRESParticipantServiceNode *node = participant->services.first;
        participant->services.first = node->next;
        QAVOsapiHeap_freeStructure(node);
    }
    participant->services.count = 0;
    ADVLOGLogger_removeWorkerFactory(participant->workerFactory);
    PRESParticipantProperty &property = participant->property;
    // The property's own buffers go back while their pools still exist. A null buffer means that
    // this part was not stored, for example because creation failed earlier.
    if (property.userData.buffer != nullptr) {
        PRESSequenceOctet_finalizeToPool(&property.userData,
                                         participant->remoteParticipantUserDataFastBufferPool);
    }
    if (property.propertyList.entries != nullptr) {
        PRESSequenceProperty_finalizeToPool(&property.propertyList,
                                            participant->remoteParticipantPropertyListFastBufferPool);
    }
    if (property.participantName != nullptr) {
        REDAFastBufferPool_returnBuffer(participant->remoteParticipantParticipantNameFastBufferPool,
                                        property.participantName);
        property.participantName = nullptr;
    }
    // By now the record finalizers have run and the property's buffers are returned, so no user of
    // the pools is left in the participant.
    REDAFastBufferPool_delete(participant->remoteParticipantUserDataFastBufferPool);
    REDAFastBufferPool_delete(participant->localTopicTopicDataFastBufferPool);
    REDAFastBufferPool_delete(participant->remoteParticipantPropertyListFastBufferPool);
    REDAFastBufferPool_delete(participant->remoteParticipantParticipantNameFastBufferPool);
    REDAFastBufferPool_delete(participant->contentfilterPropertyPool);
    // Waits until here because the facade's threads and the database cleanup may use a worker's
    // semaphore.
    if (participant->workerFactory != nullptr && participant->workerSemaphore != nullptr) {
        REDAWorkerFactory_destroyObjectPerWorker(participant->workerFactory, participant->workerSemaphore);
    }
    participant->self = nullptr;
    QAVOsapiHeap_freeBufferAligned(participant);
    if (failReason != nullptr) {
        *failReason = PRES_RETCODE_OK;
    }
    return true;
}

// Replaces the listener inside the participant's exclusive area, so code that reads it within that
// area does not see a change midway. Only the pointer is stored: the listener must stay alive
// until another one, or null, takes its place.
bool PRESParticipant_setLocalParticipantConfigListener(PRESParticipant *participant,
                                                       PRESLocalParticipantConfigListener *listener,
                                                       REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESParticipant_setLocalParticipantConfigListener";
    // If the area cannot be entered, the previous listener stays installed and the caller gets
    // false.
    if (!REDAWorker_enterExclusiveArea(worker, nullptr, participant->exclusiveArea)) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_WORKER_EA_FAILURE_s, worker->name);
        return false;
    }
    participant->localParticipantConfigListener = listener;
    // A failure to leave is logged but still returns true, because the new listener is already in
    // place. False thus means that nothing changed.
    if (!REDAWorker_leaveExclusiveArea(worker, nullptr, participant->exclusiveArea)) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_WORKER_EA_FAILURE_s, worker->name);
    }
    return true;
}

// Works like PRESParticipant_setLocalParticipantConfigListener, for the separate
// participantConfigListener slot. There is one such slot: a second caller replaces the first
// listener and is not told that there was one.
bool PRESParticipant_setParticipantConfigListener(PRESParticipant *participant,
                                                  PRESParticipantConfigListener *listener,
                                                  REDAWorker *worker) {
    const char *const METHOD_NAME = "PRESParticipant_setParticipantConfigListener";
    if (!REDAWorker_enterExclusiveArea(worker, nullptr, participant->exclusiveArea)) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_WORKER_EA_FAILURE_s, worker->name);
        return false;
    }
    participant->participantConfigListener = listener;
    if (!REDAWorker_leaveExclusiveArea(worker, nullptr, participant->exclusiveArea)) {
        PRESParticipant_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_WORKER_EA_FAILURE_s, worker->name);
    }
    return true;
}
