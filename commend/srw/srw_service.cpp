// The strict reliable writer service and its writers: creation of the service and its five
// tables, writers (create, change, destroy), multicast groups, the removal of remote readers
// and shutdown.
//
// A writer's records all take the writer's exclusive area; the tables share the service's
// area, which lies below it, so every operation locks the tables it changes before it claims
// the writer's record. Destinations: matching adds a reader's multicast destinations to the
// writer's destination group, and its unicast ones too when it has no multicast destination;
// removal gives each back the same way. A group record made by assertGroup holds one addition
// of its destination of its own (holdsDestination); one made by matching holds none.

#include <cstdio>
#include <cstring>

#include "commend/facade/facade.h"
#include "commend/srw/srw_internal.h"
#include "platform/osapi/heap.h"
#include "platform/reda/bucket_hash.h"
#include "platform/reda/cursor.h"
#include "platform/reda/database.h"
#include "platform/reda/fast_buffer_pool.h"
#include "platform/reda/worker.h"

// Keeps the records of strict reliable writers, their readers, groups and destinations, and ties
// what a writer owns to its record. Creation gathers the parts in a COMMENDSrwWriterMaking; once
// the record exists they belong to it, and COMMENDSrWriterService_onWriterFinalized frees them
// when it goes. Destruction raises the writer's epochs, then removes its job groups, readers,
// groups, pairs, record and locators in that order. COMMENDSrWriterService_shutdown has to run
// before COMMENDSrWriterService_delete, because it reaches the tables through the cursors that
// delete destroys.
const char *const COMMEND_SRW_WRITER_TABLE_NAME = "srw writer";
const char *const COMMEND_SRW_REMOTE_READER_TABLE_NAME = "srw remote reader";
const char *const COMMEND_SRW_GROUP_TABLE_NAME = "srw group";
const char *const COMMEND_SRW_WRITER_LOCATOR_TABLE_NAME = "srw writer locator table";
const char *const COMMEND_SRW_WRITER_READER_LOCATOR_TABLE_NAME = "srw writer reader locator table";

namespace {

constexpr QAVClockTime COMMEND_SRW_30_SECONDS = {30, 0};

QAVNetioLocator COMMENDSrw_unsetLocator() {
    QAVNetioLocator locator;
    QAVNetioLocator_initialize(&locator);
    locator.transport = VORN_TRANSPORT_CLASSID_INVALID;
    return locator;
}

// Starts from all zeros, so whatever is not set below is 0 or NULL: no unicast locators, no
// encapsulations, no token bucket. A writer made from it therefore has no entryports and no job
// groups. COMMENDSrWriterService_createWriter uses it when it is given no property.
COMMENDWriterProperty COMMENDSrw_makeDefaultProperty() {
    COMMENDWriterProperty p;
    memset(&p, 0, sizeof(p));
    p.keyedWriter = 0;
    p.livelinessPeriod = QAVClockTime_INFINITE;
    for (QAVNetioLocator &locator : p.unicastLocator) {
        locator = COMMENDSrw_unsetLocator();
    }
    p.reserved0 = 1;
    // Sets no limit: COMMENDSrw_fragmentSize looks at the value only when it is above 0.
    p.maxAsynchronousFragmentSize = -1;
    p.rtpsOverhead = 512;
    p.pushOnWrite = 1;
    p.heartbeatPeriod = COMMEND_SRW_30_SECONDS;
    p.fastHeartbeatPeriod = COMMEND_SRW_30_SECONDS;
    p.lateJoinerHeartbeatPeriod = COMMEND_SRW_30_SECONDS;
    p.maxHeartbeatRetries = 10;
    p.maxBytesPerNackResponse = 5000;
    p.samplesPerHeartbeat = 1;
    // The second word counts in units of 2^-32 seconds: 0x418937 is 4294967, and 4294967 /
    // 4294967296 is just under 0.001 s.
    p.minSampleKeepDuration = {0, 0x418937};  // 1 ms
    p.maxSampleKeepDuration = {1, 0};
    p.sampleMinSeparation = {0, 0x68DB8};  // 100 us
    p.adaptiveKeepDuration = 1;
    p.keepDurationDecreaseFactor = 95;
    p.keepDurationIncreaseFactor = 150;
    p.keptWord0 = 1;
    p.keptWord1 = 0;
    p.reserved2 = 2;
    // A divisor below 1 makes COMMENDSrw_ackDelayUpdatePeriod answer its lower limit instead of
    // dividing.
    p.ackDelayUpdateDivisor = -1;
    p.reserved3 = -1;
    // With equal minimum and maximum the window is fixed: dynamicSendWindow stays 0 and no send
    // window event is posted at creation.
    p.minSendWindowSize = 256;
    p.maxSendWindowSize = 256;
    p.sendWindowUpdatePeriod = COMMEND_SRW_30_SECONDS;
    p.sendWindowIncreaseFactor = 105;
    p.sendWindowDecreaseFactor = 50;
    // At 2 no pool for repair requests is made; COMMENDSrwCreateWriter_makePools needs at least 3
    // for that.
    p.multicastRepairThreshold = 2;
    p.sendWindowRatioThreshold = 2;
    return p;
}

// Areas compare octet by octet, which only the table machinery uses; whoever fills one zeroes
// it first.
template <typename Area>
int32_t COMMENDSrw_compareArea(const void *left, const void *right) {
    // Padding counts as well, and the order is that of octets, not of member values; the result is
    // reduced to -1, 0 or 1.
    const int result = memcmp(left, right, sizeof(Area));
    return result < 0 ? -1 : (result > 0 ? 1 : 0);
}

// Send jobs and sample repairs compare by sequence number, octet by octet; fragment repairs by
// {sequence number, first and last fragment}, where the same sample with overlapping ranges is
// the same job.
int32_t COMMENDSrw_compareSampleJobKey(const void *left, const void *right) {
    // Only the leading sequence number of the key is compared; the octets behind it are ignored.
    // Rely on equality alone: on a little endian host number 256 comes before number 1, since its
    // first differing octet is smaller.
    const int result = memcmp(left, right, sizeof(REDASequenceNumber));
    return result < 0 ? -1 : (result > 0 ? 1 : 0);
}

// Answers 0 for the same job and 1 for all others, whichever key comes first, so it tells jobs
// apart but gives them no order.
int32_t COMMENDSrw_compareFragmentJobKey(const void *leftIn, const void *rightIn) {
    // The dispatcher's key storage is only 4-aligned: the keys are copied out.
    COMMENDSrwFragmentJobKey left;
    COMMENDSrwFragmentJobKey right;
    memcpy(&left, leftIn, sizeof(left));
    memcpy(&right, rightIn, sizeof(right));
    const bool sameSample = left.high == right.high && left.low == right.low;
    // Both ends belong to the range: for one sample, 3-6 and 6-9 overlap at fragment 6, while 3-5
    // and 6-9 do not.
    const bool overlap = left.firstFragment <= right.lastFragment && right.firstFragment <= left.lastFragment;
    return sameSample && overlap ? 0 : 1;
}

void COMMENDSrw_removeJobGroups(COMMENDSrWriterService *service, COMMENDSrwWriterRW *rw, REDAWorker *worker) {
    // The pointers are still NULL for a writer without a token bucket or, in part, for one whose
    // group creation stopped halfway, and those are passed over. Clearing each pointer after the
    // removal lets the function run again without removing a group twice.
    for (QAVEventJobDispatcherGroup **group :
         {&rw->sendJobGroup, &rw->sampleRepairJobGroup, &rw->fragmentRepairJobGroup}) {
        if (*group != nullptr) {
            QAVEventJobDispatcher_removeGroup(service->facade->jobDispatcher, *group, worker);
            *group = nullptr;
        }
    }
}

// What createWriter made before the record existed, given back when it does not come to be.
struct COMMENDSrwWriterMaking {
    COMMENDSrWriterService *service;
    // Built up here step by step and then given to the writer table as the new record's read-only
    // area. Its pointers have one owner at a time: this object first, the record once recordMade
    // is set.
    COMMENDSrwWriterRO ro;
    // Set right after the record is asserted; from then on the destructor must not free anything,
    // or the record would be left with freed pointers.
    bool recordMade = false;
    REDAWorker *worker;

    COMMENDSrwWriterMaking(COMMENDSrWriterService *s, REDAWorker *w) : service(s), worker(w) {
        memset(&ro, 0, sizeof(ro));  // compared octet by octet
    }
    // Runs on each return of createWriter once the object exists, and while recordMade is false it
    // gives back whatever the steps had reached. It depends on the zeroed start of ro, where a
    // NULL pointer or a count of 0 means that the step was not reached.
    ~COMMENDSrwWriterMaking() {
        if (recordMade) {
            return;
        }
        COMMENDFacade *facade = service->facade;
        // entryportCount goes up only after an entryport is added, so this covers exactly the ones
        // that exist.
        for (int32_t i = 0; i < ro.entryportCount; ++i) {
            facade->removeEntryport(facade, &ro.entryport[i], worker);
        }
        REDAFastBufferPool_delete(ro.transportPluginPool);
        REDAFastBufferPool_delete(ro.requestReadersPool);
        if (ro.encapsulationInfo != nullptr) {
            QAVOsapiHeap_freeArray(ro.encapsulationInfo);
        }
        if (ro.transportEncapsulationInfo != nullptr) {
            QAVOsapiHeap_freeArray(ro.transportEncapsulationInfo);
        }
        if (ro.destinationGroup != nullptr) {
            QAVNetioSender_deleteDestinationGroup(facade->sender, ro.destinationGroup);
        }
    }
};

// The fragment size a fragmenting writer uses: the smallest message size of the transports its
// aliases select, less the RTPS overhead; 0 (logged) when that leaves nothing.
bool COMMENDSrw_fragmentSize(COMMENDSrWriterService *service, const COMMENDWriterProperty &property,
                             int32_t *size, const char *methodName, REDAWorker *worker) {
    // Fails only when the transports' message size cannot be found. A size too small for the
    // overhead is logged and gives 0, but still returns true.
    int32_t messageSize = 0;
    if (!QAVNetioConfigurator_getMinMaxMessageSize(service->facade->configurator, property.aliasList.value,
                                                   &messageSize, worker)) {
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_FAILURE_s,
                       "failed to determine fragment size");
        return false;
    }
    // With a message size of 1500 and the default overhead of 512, 988 octets are left for a
    // fragment.
    int32_t result = messageSize - property.rtpsOverhead;
    if (result <= 0) {
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_s,
                       "fragment size not large enough for RTPS overhead");
        result = 0;
    }
    // The property's own limit counts only for a writer with a token bucket and can only lower the
    // size: a limit of 600 turns 988 into 600, one of 2000 changes nothing.
    if (property.tokenBucket != nullptr && property.maxAsynchronousFragmentSize > 0 &&
        property.maxAsynchronousFragmentSize < result) {
        result = property.maxAsynchronousFragmentSize;
    }
    *size = result;
    return true;
}

// minimum + (maximum - minimum) / 2, the half as difference x 50 x 655 / 65536 on the 64-bit
// time value (an infinite minimum gives no difference).
QAVClockTime COMMENDSrw_middleKeepDuration(const QAVClockTime &minimum, const QAVClockTime &maximum) {
    uint64_t difference = 0;
    // A maximum not above the minimum also leaves the difference at 0, so the result is the
    // minimum; a negative difference would turn into a huge unsigned number.
    if (!QAVClockTime_isInfinite(&minimum) && QAVClockTime_compare(&maximum, &minimum) > 0) {
        QAVClockTime d;
        QAVClockTime_subtract(&d, &maximum, &minimum);
        difference = COMMENDSrw_timeToUInt64(&d);
    }
    // 50 x 655 / 65536 is about 0.4997. The default 1 ms and 1 s differ by 0.999 s, which gives
    // about 0.4992 s, so the middle is about 0.5002 s. The product is taken in 128 bits, since a
    // 64-bit difference times 32750 can overflow 64 bits.
    const unsigned __int128 half = ((unsigned __int128)difference * 50u * 655u) >> 16;
    const QAVClockTime halfTime = COMMENDSrw_timeFromUInt64((uint64_t)half);
    QAVClockTime result;
    QAVClockTime_add(&result, &minimum, &halfTime);
    return result;
}

// minimum / divisor in 16.16 fixed point; 100 us when the divisor is below 1 or the quotient
// below 100 us.
QAVClockTime COMMENDSrw_ackDelayUpdatePeriod(const QAVClockTime &minimum, int32_t divisor) {
    if (divisor < 1) {
        return COMMEND_SRW_ACK_DELAY_UPDATE_PERIOD_MIN;
    }
    // The seconds go above the point and the upper 16 bits of the fraction below it. 1 ms becomes
    // 65, and a divisor of 2 makes that 32, or 32 / 65536 s, about 0.49 ms.
    const uint64_t fixed = ((uint64_t)(uint32_t)minimum.sec << 16) | (minimum.frac >> 16);
    const uint64_t quotient = fixed / (uint64_t)divisor;
    const QAVClockTime period = {(int32_t)(uint32_t)(quotient >> 16), (uint32_t)(quotient & 0xFFFF) << 16};
    // The lower limit also catches small quotients: 1 ms with a divisor of 20 gives 65 / 20 = 3,
    // or 3 / 65536 s, about 46 us, and so ends up at the limit.
    return QAVClockTime_compare(&period, &COMMEND_SRW_ACK_DELAY_UPDATE_PERIOD_MIN) < 0
               ? COMMEND_SRW_ACK_DELAY_UPDATE_PERIOD_MIN
               : period;
}

// Zero is not positive, and neither is a time with negative seconds, whatever its fraction. A
// duration of less than a second counts through its fraction, so 1 ms passes.
bool COMMENDSrw_isPositive(const QAVClockTime &time) {
    return time.sec > 0 || (time.sec == 0 && time.frac != 0);
}

// A group's area as first asserted: an empty set of 256 bits at 0, no reader, no request.
COMMENDSrwGroupRW COMMENDSrw_initialGroup() {
    COMMENDSrwGroupRW group;
    // This clears holdsDestination and repairRequestBuffer as well, so assertGroup can set them
    // only after it has stored this value.
    memset(&group, 0, sizeof(group));
    group.nackSet.numBits = 256;
    group.firstNackReader = REDA_WEAK_REFERENCE_INVALID;
    return group;
}

// Requires: the tables locked. Walks a writer's records of one table from its first key and
// removes them; for the writer-locator table, drops each record's job agent first.
void COMMENDSrw_removeWriterLocators(COMMENDSrWriterService *service, REDACursor *cursor, uint32_t writerKey,
                                     bool stopOnFailure, const char *methodName, REDAWorker *worker) {
    const COMMENDKeyUIntWeakReference first = COMMENDSrw_firstWriterLocatorKey(writerKey);
    while (REDACursor_gotoKeyLargerOrEqual(cursor, nullptr, &first)) {
        // Keys sort by writer first, so a writer's records stand together: the seek lands on its
        // first one, and a key with another writer ends the walk.
        if (static_cast<const COMMENDKeyUIntWeakReference *>(REDACursor_getKey(cursor))->first != writerKey) {
            break;
        }
        COMMENDSrwWriterLocatorRW *locator =
            static_cast<COMMENDSrwWriterLocatorRW *>(REDACursor_modifyReadWriteArea(cursor));
        if (locator != nullptr) {
            // The job agent is taken out while the record still exists, because the pointer to it
            // is kept in the record and goes with it.
            if (locator->jobAgent != nullptr &&
                !QAVEventJobDispatcher_removeAgent(service->facade->jobDispatcher, locator->jobAgent,
                                                   worker)) {
                COMMENDSrw_log(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_FAILURE_s, "remove job agent");
                if (stopOnFailure) {
                    return;
                }
            }
            locator->jobAgent = nullptr;
            REDACursor_finishReadWriteArea(cursor);
        }
        if (!REDACursor_removeRecord(cursor, nullptr, nullptr)) {
            COMMENDSrw_log(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_REMOVE_RECORD_FAILURE_s,
                           COMMEND_SRW_WRITER_LOCATOR_TABLE_NAME);
            if (stopOnFailure) {
                return;
            }
            // Not removable: step past it so that the walk ends.
            if (!REDACursor_gotoNext(cursor)) {
                return;
            }
        }
    }
}

}  // namespace

// Filled when the program starts, not at compile time, so the initializer of a global in another
// source file must not read it: it may still be all zeros then.
const COMMENDWriterProperty COMMEND_WRITER_PROPERTY_DEFAULT = COMMENDSrw_makeDefaultProperty();

// Service ---------------------------------------------------------------------------------------

void *COMMENDSrWriterService_createDestinationArray(void *countIn, REDAWorker *) {
    // The factory passes on the pointer it was given, which leads to a count field inside the
    // service. The count is read when the array is made, so the field must be set before that and
    // stay in place.
    const int32_t count = *static_cast<const int32_t *>(countIn);
    REDAWeakReference *array = nullptr;
    if (count < 1 || QAVOsapiHeap_allocateArray(&array, count, REDAWeakReference) == nullptr) {
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, "COMMENDSrWriterService_createDestinationArray",
                       &QAVOSAPI_HEAP_STRUCTURE_FAILURE_d, (int)(count * (int32_t)sizeof(REDAWeakReference)));
        return nullptr;
    }
    // Each entry starts as the invalid reference, so an unused slot cannot be taken for a
    // destination.
    for (int32_t i = 0; i < count; ++i) {
        array[i] = REDA_WEAK_REFERENCE_INVALID;
    }
    return array;
}

void COMMENDSrWriterService_destroyDestinationArray(void *array, void *, REDAWorker *) {
    QAVOsapiHeap_freeArray(array);
}

namespace {

// ---- creating the service: the steps of COMMENDSrWriterService_new ----

// The writer service's operations: this service's functions.
void COMMENDSrw_setOperations(COMMENDWriterService *operations) {
    // An operation left out here stays NULL from the memset in COMMENDSrWriterService_new.
    operations->createWriter = COMMENDSrWriterService_createWriter;
    operations->setWriterProperty = COMMENDSrWriterService_setWriterProperty;
    operations->destroyWriter = COMMENDSrWriterService_destroyWriter;
    operations->assertGroup = COMMENDSrWriterService_assertGroup;
    operations->removeGroup = COMMENDSrWriterService_removeGroup;
    operations->assertRemoteReader = COMMENDSrWriterService_assertRemoteReader;
    operations->removeRemoteReader = COMMENDSrWriterService_removeRemoteReader;
    operations->invalidateRemoteFilterPolicy = COMMENDSrWriterService_invalidateRemoteFilterPolicy;
    operations->write = COMMENDSrWriterService_write;
    operations->firstLastSequenceNumberChanged = COMMENDSrWriterService_firstLastSequenceNumberChanged;
    operations->assertLiveliness = COMMENDSrWriterService_assertLiveliness;
    operations->shutdown = COMMENDSrWriterService_shutdown;
    operations->deleteService = COMMENDSrWriterService_delete;
    operations->getMatchedDestinations = COMMENDSrWriterService_getMatchedDestinations;
    operations->getLocalWriterStatistics = COMMENDSrWriterService_getLocalWriterStatistics;
    operations->getMatchedSubscriptionStatistics = COMMENDSrWriterService_getMatchedSubscriptionStatistics;
    operations->getMatchedSubscriptionStatisticsByLocator =
        COMMENDSrWriterService_getMatchedSubscriptionStatisticsByLocator;
    operations->setLocalWriterStatistics = COMMENDSrWriterService_setLocalWriterStatistics;
    operations->setMatchedSubscriptionStatistics = COMMENDSrWriterService_setMatchedSubscriptionStatistics;
    operations->setMatchedSubscriptionStatisticsByLocator =
        COMMENDSrWriterService_setMatchedSubscriptionStatisticsByLocator;
}

// The interpreter's and the events' listeners, each with the service as its parameter.
void COMMENDSrw_setListeners(COMMENDSrWriterService *service) {
    // Each listener carries the bare service pointer, so the service must outlive the events
    // posted with one of them.
    service->submessageListener = {COMMENDSrWriterService_onSubmessage, service};
    service->sendHeartbeatEventListener = {COMMENDSrWriterService_onSendHeartbeatEvent, service};
    service->sendLateJoinerHeartbeatEventListener = {COMMENDSrWriterService_onSendLateJoinerHeartbeatEvent,
                                                     service};
    service->keepLivelinessEventListener = {COMMENDSrWriterService_onKeepLivelinessEvent, service};
    service->sendDataEventListener = {COMMENDSrWriterService_onSendDataEvent, service};
    service->ackDelayUpdateEventListener = {COMMENDSrWriterService_onAckDelayUpdateEvent, service};
    service->sendWindowEventListener = {COMMENDSrWriterService_onSendWindowEvent, service};
}

// The keys and areas of the five tables.
struct COMMENDSrwTableTypes {
    REDAOrderedDataType writerKey, writerRO, writerRW, readerKey, readerRO, readerRW, groupKey, groupRW,
        locatorKey, locatorRW, pairKey, pairRW;
};

void COMMENDSrw_defineTableTypes(COMMENDSrwTableTypes *t) {
    // Each key gets a comparison of its own type, because the walks over one writer's records
    // depend on its order, while the areas use the octet comparison.
    REDAOrderedDataType_define(&t->writerKey, (int32_t)sizeof(uint32_t), (int32_t)alignof(uint32_t),
                               REDAOrderedDataType_compareUInt, REDAOrderedDataType_printUInt);
    REDAOrderedDataType_define(&t->writerRO, (int32_t)sizeof(COMMENDSrwWriterRO),
                               (int32_t)alignof(COMMENDSrwWriterRO),
                               COMMENDSrw_compareArea<COMMENDSrwWriterRO>, nullptr);
    REDAOrderedDataType_define(&t->writerRW, (int32_t)sizeof(COMMENDSrwWriterRW), 8,
                               COMMENDSrw_compareArea<COMMENDSrwWriterRW>, nullptr);
    // The five words compare in turn with the writer key leading, so that the readers of a writer
    // are neighbours; COMMENDSrWriterService_destroyWriter stops at the first key of another
    // writer.
    REDAOrderedDataType_define(&t->readerKey, (int32_t)sizeof(COMMENDSrwRemoteReaderKey),
                               (int32_t)alignof(COMMENDSrwRemoteReaderKey), REDAOrderedDataType_compareUInt5,
                               REDAOrderedDataType_printUInt5);
    REDAOrderedDataType_define(&t->readerRO, (int32_t)sizeof(COMMENDSrwRemoteReaderRO),
                               (int32_t)alignof(COMMENDSrwRemoteReaderRO),
                               COMMENDSrw_compareArea<COMMENDSrwRemoteReaderRO>, nullptr);
    REDAOrderedDataType_define(&t->readerRW, (int32_t)sizeof(COMMENDSrwRemoteReaderRW), 8,
                               COMMENDSrw_compareArea<COMMENDSrwRemoteReaderRW>, nullptr);
    REDAOrderedDataType_define(&t->groupKey, (int32_t)sizeof(COMMENDKeyUIntIntWeakReference),
                               (int32_t)alignof(COMMENDKeyUIntIntWeakReference),
                               COMMENDKey_compareUIntIntWeakReference, nullptr);
    REDAOrderedDataType_define(&t->groupRW, (int32_t)sizeof(COMMENDSrwGroupRW),
                               (int32_t)alignof(COMMENDSrwGroupRW), COMMENDSrw_compareArea<COMMENDSrwGroupRW>,
                               nullptr);
    REDAOrderedDataType_define(&t->locatorKey, (int32_t)sizeof(COMMENDKeyUIntWeakReference),
                               (int32_t)alignof(COMMENDKeyUIntWeakReference),
                               COMMENDKey_compareUIntWeakReference, nullptr);
    REDAOrderedDataType_define(&t->locatorRW, (int32_t)sizeof(COMMENDSrwWriterLocatorRW), 8,
                               COMMENDSrw_compareArea<COMMENDSrwWriterLocatorRW>, nullptr);
    REDAOrderedDataType_define(&t->pairKey, (int32_t)sizeof(COMMENDKeyUIntTwoWeakReferences),
                               (int32_t)alignof(COMMENDKeyUIntTwoWeakReferences),
                               COMMENDKey_compareUIntTwoWeakReferences, nullptr);
    REDAOrderedDataType_define(&t->pairRW, (int32_t)sizeof(COMMENDSrwWriterReaderLocatorRW),
                               (int32_t)alignof(COMMENDSrwWriterReaderLocatorRW),
                               COMMENDSrw_compareArea<COMMENDSrwWriterReaderLocatorRW>, nullptr);
}

// Creates the five tables in the order of made[]; false (logged) at the first that cannot be
// made, whose reference stays invalid.
bool COMMENDSrw_createTables(REDADatabase *database, COMMENDFacade *facade,
                             const COMMENDSrWriterServiceProperty *property, REDAExclusiveArea *exclusiveArea,
                             REDAWeakReference made[5], const char *methodName, REDAWorker *worker) {
    COMMENDSrwTableTypes types;
    COMMENDSrw_defineTableTypes(&types);
    struct TableToMake {
        const char *name;
        const REDAOrderedDataType *key;
        const REDAOrderedDataType *readOnly;
        const REDAOrderedDataType *readWrite;
        const COMMENDServiceTableProperty *property;
        REDATableRecordFinalizeFunction recordFinalizer;
    };
    // The position in this array is the table's number in made[], and COMMENDSrw_createCursors
    // picks its tables by these numbers, so the two lists have to change together. The last three
    // tables have no read-only area, and the two locator tables share the writer table's property.
    const TableToMake tables[5] = {
        {COMMEND_SRW_WRITER_TABLE_NAME, &types.writerKey, &types.writerRO, &types.writerRW, &property->writer,
         COMMENDSrWriterService_onWriterFinalized},
        {COMMEND_SRW_REMOTE_READER_TABLE_NAME, &types.readerKey, &types.readerRO, &types.readerRW,
         &property->remoteReader, nullptr},
        {COMMEND_SRW_GROUP_TABLE_NAME, &types.groupKey, nullptr, &types.groupRW, &property->group, nullptr},
        {COMMEND_SRW_WRITER_LOCATOR_TABLE_NAME, &types.locatorKey, nullptr, &types.locatorRW,
         &property->writer, nullptr},
        {COMMEND_SRW_WRITER_READER_LOCATOR_TABLE_NAME, &types.pairKey, nullptr, &types.pairRW,
         &property->writer, nullptr},
    };
    for (int i = 0; i < 5; ++i) {
        const TableToMake &t = tables[i];
        const REDAHashedSkiplistHashDescription hash = {REDAHashedSkiplist_hashUInt,
                                                        t.property->hashBucketCount};
        // facade is the parameter that comes back to the record finalizer, which is how
        // COMMENDSrWriterService_onWriterFinalized gets its first argument. The writer table alone
        // has a finalizer.
        if (!REDADatabase_createTable(database, &made[i], t.name, t.key, t.readOnly, t.readWrite, &hash,
                                      exclusiveArea, nullptr, nullptr, t.recordFinalizer, facade,
                                      &t.property->table, nullptr, worker)) {
            // Marks the table as not made for the cleanup in COMMENDSrWriterService_new, which
            // removes a table when its reference has a manager.
            made[i] = REDA_WEAK_REFERENCE_INVALID;
            COMMENDSrw_log(QAVLog_LEVEL_ERROR, methodName, &REDA_DATABASE_CREATE_TABLE_FAILURE_s, t.name);
            return false;
        }
    }
    return true;
}

// The service's cursors on the tables made; false (logged) at the first that cannot be made.
bool COMMENDSrw_createCursors(COMMENDSrWriterService *service, REDADatabase *database,
                              REDAWeakReference made[5], const char *methodName) {
    // Three cursors on "srw writer", one on "srw group", four on "srw remote reader", three on
    // "srw writer locator table", one on "srw writer reader locator table".
    struct CursorToMake {
        int table;
        REDACursorPerWorker **cursorPerWorker;
    };
    const CursorToMake cursors[12] = {
        {0, &service->writerCursorPerWorker[0]},        {0, &service->writerCursorPerWorker[1]},
        {0, &service->writerCursorPerWorker[2]},        {2, &service->groupCursorPerWorker},
        {1, &service->remoteReaderCursorPerWorker[0]},  {1, &service->remoteReaderCursorPerWorker[1]},
        {1, &service->remoteReaderCursorPerWorker[2]},  {1, &service->remoteReaderCursorPerWorker[3]},
        {3, &service->writerLocatorCursorPerWorker[0]}, {3, &service->writerLocatorCursorPerWorker[1]},
        {3, &service->writerLocatorCursorPerWorker[2]}, {4, &service->writerReaderLocatorCursorPerWorker},
    };
    for (int i = 0; i < 12; ++i) {
        *cursors[i].cursorPerWorker = REDADatabase_createCursorPerWorker(database, &made[cursors[i].table]);
        // Cursors not reached stay NULL from the service's memset, and
        // COMMENDSrWriterService_delete passes over those.
        if (*cursors[i].cursorPerWorker == nullptr) {
            COMMENDSrw_log(QAVLog_LEVEL_ERROR, methodName, &REDA_WORKER_CREATE_OBJECT_FAILURE);
            return false;
        }
    }
    return true;
}

// Each worker's three destination arrays: of maxDestinations, of four times as many, and another
// of maxDestinations; false (logged) at the first that cannot be made.
bool COMMENDSrw_createDestinationArrays(COMMENDSrWriterService *service, REDADatabase *database,
                                        const char *methodName) {
    static const char *const ARRAY_NAMES[3] = {"srw destination array", "srw destination array x4",
                                               "srw destination array 3"};
    // The sizes are handed over by address, so these have to be the service's own fields rather
    // than local copies, which could be gone by the time a worker's array is made.
    int32_t *const counts[3] = {&service->maxDestinations, &service->maxDestinationsTimes4,
                                &service->maxDestinations};
    for (int i = 0; i < 3; ++i) {
        service->destinationArrayPerWorker[i] = REDAWorkerFactory_createObjectPerWorker(
            database->workerFactory, ARRAY_NAMES[i], COMMENDSrWriterService_createDestinationArray, counts[i],
            COMMENDSrWriterService_destroyDestinationArray, nullptr);
        if (service->destinationArrayPerWorker[i] == nullptr) {
            COMMENDSrw_log(QAVLog_LEVEL_ERROR, methodName, &REDA_WORKER_CREATE_OBJECT_FAILURE);
            return false;
        }
    }
    return true;
}

}  // namespace

COMMENDWriterService *COMMENDSrWriterService_new(REDADatabase *database, COMMENDFacade *facade,
                                                 const COMMENDSrWriterServiceProperty *property,
                                                 REDAExclusiveArea *exclusiveArea, REDAWorker *worker) {
    const char *const METHOD_NAME = "COMMENDSrWriterService_new";
    if (database == nullptr || facade == nullptr || property == nullptr || exclusiveArea == nullptr ||
        worker == nullptr) {
        COMMENDSrw_preconditionFailed(METHOD_NAME);
        return nullptr;
    }
    COMMENDSrWriterService *service = nullptr;
    if (QAVOsapiHeap_allocateStructure(&service, COMMENDSrWriterService) == nullptr) {
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVOSAPI_HEAP_STRUCTURE_FAILURE_d,
                       (int)sizeof(COMMENDSrWriterService));
        return nullptr;
    }
    // Zeroing comes first because COMMENDSrWriterService_delete may run on a half built service
    // and tells by NULL what was not made.
    memset(service, 0, sizeof(*service));
    COMMENDWriterService *operations = &service->operations;
    COMMENDSrw_setOperations(operations);
    service->database = database;
    service->facade = facade;
    COMMENDSrw_setListeners(service);
    service->maxDestinations = property->maxDestinations;
    service->maxDestinationsTimes4 = property->maxDestinations * 4;
    REDAWeakReference made[5];
    // Each reference starts invalid, so that the cleanup below removes only the tables that were
    // really made.
    for (REDAWeakReference &m : made) {
        m = REDA_WEAK_REFERENCE_INVALID;
    }
    // The cursors refer to the tables in made[], so the tables come first; the first step that
    // fails keeps the later ones from running.
    if (COMMENDSrw_createTables(database, facade, property, exclusiveArea, made, METHOD_NAME, worker) &&
        COMMENDSrw_createCursors(service, database, made, METHOD_NAME) &&
        COMMENDSrw_createDestinationArrays(service, database, METHOD_NAME)) {
        // The caller gets the operations member, and COMMENDSrWriterService_of leads from it back
        // to the service.
        return operations;
    }
    // COMMENDSrWriterService_delete does not remove tables, so they go here first, in the reverse
    // of the order they were made in.
    for (int i = 4; i >= 0; --i) {
        if (made[i].manager != nullptr) {
            COMMENDTable_removeByReference(database, &made[i], worker);
        }
    }
    COMMENDSrWriterService_delete(operations, worker);
    return nullptr;
}

void COMMENDSrWriterService_shutdown(COMMENDWriterService *serviceIn, REDAWorker *worker) {
    const char *const METHOD_NAME = "COMMENDSrWriterService_shutdown";
    COMMENDSrWriterService *service = COMMENDSrWriterService_of(serviceIn);
    if (service == nullptr || service->database == nullptr) {
        return;
    }
    const struct {
        REDACursorPerWorker *cursorPerWorker;
        const char *name;
    } tables[5] = {
        {service->writerCursorPerWorker[0], COMMEND_SRW_WRITER_TABLE_NAME},
        {service->groupCursorPerWorker, COMMEND_SRW_GROUP_TABLE_NAME},
        {service->writerReaderLocatorCursorPerWorker, COMMEND_SRW_WRITER_READER_LOCATOR_TABLE_NAME},
        {service->remoteReaderCursorPerWorker[0], COMMEND_SRW_REMOTE_READER_TABLE_NAME},
        {service->writerLocatorCursorPerWorker[0], COMMEND_SRW_WRITER_LOCATOR_TABLE_NAME}};
    COMMENDCursorGuard guard;
    REDACursor *cursors[5] = {};
    // All five cursors are started before the first table goes, so when one cannot be had nothing
    // is removed at all.
    for (int i = 0; i < 5; ++i) {
        cursors[i] = COMMENDSrw_startCursor(guard, tables[i].cursorPerWorker, tables[i].name, true,
                                            METHOD_NAME, worker);
        if (cursors[i] == nullptr) {
            return;
        }
    }
    for (int i = 0; i < 5; ++i) {
        // A table that cannot be removed is logged and the rest still go; the caller gets no
        // result either way.
        if (!REDACursor_removeTable(cursors[i], nullptr, nullptr)) {
            COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_REMOVE_TABLE_FAILURE_s,
                           tables[i].name);
        }
    }
}

// Frees the cursors, the destination arrays and the service's memory, but no tables: those go in
// shutdown or, after a failed creation, in COMMENDSrWriterService_new. After this call the pointer
// the caller held is dead.
void COMMENDSrWriterService_delete(COMMENDWriterService *serviceIn, REDAWorker *) {
    COMMENDSrWriterService *service = COMMENDSrWriterService_of(serviceIn);
    if (service == nullptr) {
        return;
    }
    // Without a database there is neither a cursor nor an array, since they are created through
    // it.
    if (service->database != nullptr) {
        REDACursorPerWorker *all[12] = {
            service->writerCursorPerWorker[0],        service->writerCursorPerWorker[1],
            service->writerCursorPerWorker[2],        service->groupCursorPerWorker,
            service->remoteReaderCursorPerWorker[0],  service->remoteReaderCursorPerWorker[1],
            service->remoteReaderCursorPerWorker[2],  service->remoteReaderCursorPerWorker[3],
            service->writerLocatorCursorPerWorker[0], service->writerLocatorCursorPerWorker[1],
            service->writerLocatorCursorPerWorker[2], service->writerReaderLocatorCursorPerWorker};
        for (REDACursorPerWorker *cursorPerWorker : all) {
            if (cursorPerWorker != nullptr) {
                REDADatabase_destroyCursorPerWorker(service->database, cursorPerWorker);
            }
        }
        for (REDAObjectPerWorker *array : service->destinationArrayPerWorker) {
            if (array != nullptr) {
                REDAWorkerFactory_destroyObjectPerWorker(service->database->workerFactory, array);
            }
        }
    }
    memset(service, 0, sizeof(*service));
    QAVOsapiHeap_freeStructure(service);
}

void COMMENDSrWriterService_onWriterFinalized(void *facadeIn, void *, void *readOnlyArea, void *,
                                              REDAWorker *) {
    // What the writer owns goes with its record, once no cursor can stand on it any more: its
    // destination group, its copied descriptors and its pools (whose buffers the records of the
    // other tables held).
    COMMENDFacade *facade = static_cast<COMMENDFacade *>(facadeIn);
    COMMENDSrwWriterRO *ro = static_cast<COMMENDSrwWriterRO *>(readOnlyArea);
    // Not tested for NULL, because a record is made only after
    // COMMENDSrwCreateWriter_describeWriter has created the group.
    QAVNetioSender_deleteDestinationGroup(facade->sender, ro->destinationGroup);
    if (ro->encapsulationInfo != nullptr) {
        QAVOsapiHeap_freeArray(ro->encapsulationInfo);
    }
    if (ro->transportEncapsulationInfo != nullptr) {
        QAVOsapiHeap_freeArray(ro->transportEncapsulationInfo);
    }
    // Entryports and job groups are not given back here: destroyWriter and
    // COMMENDSrwCreateWriter_takeBack do that before they remove the record.
    REDAFastBufferPool_delete(ro->transportPluginPool);
    REDAFastBufferPool_delete(ro->requestReadersPool);
}

// Writers ---------------------------------------------------------------------------------------

namespace {

// ---- creating a writer: the steps of COMMENDSrWriterService_createWriter ----

// What createWriter was given, as its steps read it; lives on the caller's stack for the call.
struct COMMENDSrwCreateWriter {
    COMMENDSrWriterService *service;
    const char *methodName;
    REDAWorker *worker;
    const REDAWeakReference *writerWR;
    // Copied by value, but its pointers still lead to the caller's memory.
    // COMMENDSrwCreateWriter_copyEncapsulationInfo copies the two descriptor arrays; the token
    // bucket is kept as a pointer, so it must live as long as the writer.
    COMMENDWriterProperty property;  // the given one, or the default
    QAVClockTime currentPeriod;      // the fast heartbeat period when the writer starts with it
    COMMENDWriterSampleListener *sampleListener;
    COMMENDWriterActivityListener *activityListener;
    COMMENDWriterStatusListener *statusListener;
    // NULL: the first numbers are 1, the last ones 0, the lowest unacknowledged 1.
    const REDASequenceNumber *firstSn;
    const REDASequenceNumber *lastSn;
    const REDASequenceNumber *firstVirtualSn;
    const REDASequenceNumber *lastVirtualSn;
    const REDASequenceNumber *lowestUnackedSn;
};

// The property's counts are within bounds and the heartbeat period it starts with is positive.
bool COMMENDSrwCreateWriter_isAcceptable(const COMMENDSrwCreateWriter &c) {
    // Checks the period the writer really starts with, not both: a heartbeat period of 0 passes as
    // long as the fast one is used and positive. The counts may be 0.
    const COMMENDWriterProperty &property = c.property;
    return property.unicastLocatorCount >= 0 &&
           property.unicastLocatorCount <= COMMEND_SRW_LOCATOR_COUNT_MAX &&
           COMMENDSrw_isPositive(c.currentPeriod) && property.transportEncapsulationInfoCount >= 0 &&
           property.encapsulationInfoCount >= 0;
}

// The writer's read-only area from the property, with its destination group made.
bool COMMENDSrwCreateWriter_describeWriter(const COMMENDSrwCreateWriter &c, COMMENDSrwWriterRO &ro,
                                           const COMMENDPresHandle *writerHandle,
                                           REDAExclusiveArea *writerExclusiveArea) {
    const COMMENDWriterProperty &property = c.property;
    ro.keyedWriter = property.keyedWriter;
    // Without a handle, writerHandle stays all zeros from the constructor of
    // COMMENDSrwWriterMaking.
    if (writerHandle != nullptr) {
        ro.writerHandle = *writerHandle;
    }
    // Stored in ro straight away, so that the destructor of COMMENDSrwWriterMaking deletes the
    // group when a later step fails.
    ro.destinationGroup = QAVNetioSender_createDestinationGroup(c.service->facade->sender);
    if (ro.destinationGroup == nullptr) {
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, c.methodName, &QAVLOG_CREATION_FAILURE_s, "destination group");
        return false;
    }
    ro.aliasList = property.aliasList;
    ro.rtpsOverhead = property.rtpsOverhead;
    ro.pushOnWrite = property.pushOnWrite;
    ro.disablePositiveAcks = property.disablePositiveAcks;
    ro.skipUnchangedAck = property.skipUnchangedAck;
    ro.disablePreemptiveHeartbeat = property.disablePreemptiveHeartbeat;
    ro.locatorCount = property.unicastLocatorCount;
    // Kept because records made later for this writer, such as those of assertGroup, are put under
    // the same exclusive area.
    ro.exclusiveArea = writerExclusiveArea;
    // A token bucket is what makes the writer asynchronous: it decides whether job groups are made
    // and whether the maximum fragment size counts.
    ro.tokenBucket = property.tokenBucket;
    ro.asynchronousThread = property.asynchronousThread;
    ro.maxAsynchronousFragmentSize = property.maxAsynchronousFragmentSize;
    ro.fragmentKeepDataFlag = property.fragmentKeepDataFlag;
    // snprintf cuts a longer name to fit the buffer and still ends it with a zero; a missing name
    // becomes the empty string.
    snprintf(ro.topicName, sizeof(ro.topicName), "%s",
             property.topicName != nullptr ? property.topicName : "");
    return true;
}

// The writer's own copies of the property's transport encapsulations and encapsulations.
bool COMMENDSrwCreateWriter_copyEncapsulationInfo(const COMMENDSrwCreateWriter &c, COMMENDSrwWriterRO &ro) {
    const COMMENDWriterProperty &property = c.property;
    if (property.transportEncapsulationInfoCount > 0) {
        // A positive count with no array is refused here, under the same message as a failed
        // allocation.
        if (property.transportEncapsulationInfo == nullptr ||
            QAVOsapiHeap_allocateArray(&ro.transportEncapsulationInfo,
                                       property.transportEncapsulationInfoCount,
                                       COMMENDTransportEncapsulationInfo) == nullptr) {
            COMMENDSrw_log(QAVLog_LEVEL_ERROR, c.methodName, &QAVLOG_ANY_FAILURE_s,
                           "alloc array for transportEncapsulationInfo");
            return false;
        }
        memcpy(ro.transportEncapsulationInfo, property.transportEncapsulationInfo,
               sizeof(COMMENDTransportEncapsulationInfo) * (size_t)property.transportEncapsulationInfoCount);
        // The count is set only after the copy, so ro does not claim entries that are not there.
        ro.transportEncapsulationInfoCount = property.transportEncapsulationInfoCount;
    }
    if (property.encapsulationInfoCount > 0) {
        if (property.encapsulationInfo == nullptr ||
            QAVOsapiHeap_allocateArray(&ro.encapsulationInfo, property.encapsulationInfoCount,
                                       COMMENDEncapsulationInfo) == nullptr) {
            COMMENDSrw_log(QAVLog_LEVEL_ERROR, c.methodName, &QAVLOG_ANY_FAILURE_s,
                           "alloc array for encapsulationInfo");
            return false;
        }
        memcpy(ro.encapsulationInfo, property.encapsulationInfo,
               sizeof(COMMENDEncapsulationInfo) * (size_t)property.encapsulationInfoCount);
        ro.encapsulationInfoCount = property.encapsulationInfoCount;
    }
    return true;
}

// The pool of the transports reaching a destination (a slot per transport encapsulation), and
// the pool of a group's repair requests when the multicast repair threshold asks for them.
bool COMMENDSrwCreateWriter_makePools(const COMMENDSrwCreateWriter &c, COMMENDSrwWriterRO &ro) {
    const COMMENDWriterProperty &property = c.property;
    REDAFastBufferPoolProperty poolProperty = REDAFastBufferPoolProperty_DEFAULT;
    poolProperty.growth = {2, -1, -1};
    // At least one slot, so that a writer without transport encapsulations still gets buffers of a
    // usable size rather than of 0 octets.
    const int32_t transportSlots =
        property.transportEncapsulationInfoCount > 0 ? property.transportEncapsulationInfoCount : 1;
    ro.transportPluginPool = REDAFastBufferPool_new((int32_t)sizeof(VORN_Transport_Plugin *) * transportSlots,
                                                    (int32_t)alignof(VORN_Transport_Plugin *), &poolProperty);
    if (ro.transportPluginPool == nullptr) {
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, c.methodName, &QAVLOG_CREATION_FAILURE_s, "transport plugin pool");
        return false;
    }
    // A threshold of 4 gives buffers for 3 references, one fewer than the threshold. The limit of
    // 3 here and the test for more than 2 in COMMENDSrWriterService_assertGroup are the same
    // condition and have to stay so.
    if (property.multicastRepairThreshold >= 3) {
        poolProperty.growth = {4, -1, 4};
        ro.requestReadersPool = REDAFastBufferPool_new(
            (int32_t)sizeof(REDAWeakReference) * (property.multicastRepairThreshold - 1),
            (int32_t)alignof(REDAWeakReference), &poolProperty);
        if (ro.requestReadersPool == nullptr) {
            COMMENDSrw_log(QAVLog_LEVEL_ERROR, c.methodName, &QAVLOG_CREATION_FAILURE_s,
                           "request readers pool");
            return false;
        }
    }
    return true;
}

// A writer that fragments (not in heartbeat session mode) gets its fragment size.
bool COMMENDSrwCreateWriter_chooseFragmentSize(const COMMENDSrwCreateWriter &c, COMMENDSrwWriterRO &ro) {
    // Without fragmentation, fragmenting and fragmentSize stay 0 from the zeroed ro, which counts
    // as success.
    if (!c.property.fragmentationEnabled || c.property.heartbeatSessionMode) {
        return true;
    }
    ro.fragmenting = 1;
    return COMMENDSrw_fragmentSize(c.service, c.property, &ro.fragmentSize, c.methodName, c.worker);
}

// An entryport for each of the writer's unicast locators.
bool COMMENDSrwCreateWriter_addEntryports(const COMMENDSrwCreateWriter &c, COMMENDSrwWriterRO &ro) {
    const COMMENDWriterProperty &property = c.property;
    COMMENDFacade *facade = c.service->facade;
    for (int32_t i = 0; i < property.unicastLocatorCount; ++i) {
        QAVNetioLocatorInfo info;
        // Only transport, address and port are taken from the property's locator; the locator's
        // remaining members stay zero.
        memset(&info, 0, sizeof(info));
        info.locator.transport = property.unicastLocator[i].transport;
        info.locator.address = property.unicastLocator[i].address;
        info.locator.port = property.unicastLocator[i].port;
        info.transport_priority = property.transportPriority;
        info.aliasList = property.aliasList;
        // Written into the slot behind the ones in use, and counted only on success, so a failure
        // at the third locator leaves a count of 2 and exactly two entryports to take back.
        if (!facade->addEntryport(facade, &ro.entryport[ro.entryportCount], &info, c.worker)) {
            COMMENDSrw_log(QAVLog_LEVEL_ERROR, c.methodName, &QAVLOG_CREATION_FAILURE_s, "entryport");
            return false;
        }
        ++ro.entryportCount;
    }
    return true;
}

// The new writer's read-write area: its numbers, listeners, heartbeat periods, keep duration
// and send window.
void COMMENDSrwCreateWriter_initWriterArea(const COMMENDSrwCreateWriter &c, COMMENDSrwWriterRW *rw) {
    const COMMENDWriterProperty &property = c.property;
    const REDASequenceNumber one = {0, 1};
    const REDASequenceNumber zero = {0, 0};
    // Clears the padding for the octet comparison, and the job group pointers, which
    // COMMENDSrw_removeJobGroups tests for NULL.
    memset(rw, 0, sizeof(*rw));
    // Points into the same record. A copy of this area would still lead to the original's
    // statistics, so stats must not be followed through a copy that outlives the record.
    rw->stats = &rw->statistics;
    rw->transportPriority = property.transportPriority;
    rw->livelinessEpoch = 0;
    rw->livelinessPeriod = property.livelinessPeriod;
    // A last number one below the first means that nothing is available: by default first is 1 and
    // last is 0.
    rw->firstAvailableSn = c.firstSn != nullptr ? *c.firstSn : one;
    rw->lastAvailableSn = c.lastSn != nullptr ? *c.lastSn : zero;
    rw->firstVirtualSn = c.firstVirtualSn != nullptr ? *c.firstVirtualSn : one;
    rw->lastVirtualSn = c.lastVirtualSn != nullptr ? *c.lastVirtualSn : zero;
    rw->heartbeatPeriod = property.heartbeatPeriod;
    rw->maxBytesPerNackResponse = property.maxBytesPerNackResponse;
    rw->sampleListener = c.sampleListener;
    rw->statusListener = c.statusListener;
    rw->heartbeatBatchMode = property.heartbeatBatchMode;
    rw->heartbeatSessionMode = property.heartbeatSessionMode;
    rw->fastHeartbeatPeriod = property.fastHeartbeatPeriod;
    rw->useFastHeartbeat = property.useFastHeartbeat;
    rw->currentHeartbeatPeriod = c.currentPeriod;
    // The smaller of the two, so the late joiner period is not longer than the normal one: a
    // heartbeat period of 3 s and the default 30 s for late joiners give 3 s.
    rw->currentLateJoinerHeartbeatPeriod =
        COMMENDSrw_minTime(c.currentPeriod, property.lateJoinerHeartbeatPeriod);
    rw->nackSuppressionDuration = property.nackSuppressionDuration;
    rw->keptWord0 = property.keptWord0;
    rw->keptWord1 = property.keptWord1;
    // Adaptive writers start halfway between the limits, about 0.5 s with the defaults; the others
    // hold the minimum.
    rw->sampleKeepDuration =
        property.adaptiveKeepDuration
            ? COMMENDSrw_middleKeepDuration(property.minSampleKeepDuration, property.maxSampleKeepDuration)
            : property.minSampleKeepDuration;
    rw->minSampleKeepDuration = property.minSampleKeepDuration;
    rw->maxSampleKeepDuration = property.maxSampleKeepDuration;
    rw->keepDurationHoldOff = COMMEND_SRW_KEEP_DURATION_HOLD_OFF;
    rw->adaptiveKeepDuration = property.adaptiveKeepDuration;
    rw->keepDurationDecreaseFactor = property.keepDurationDecreaseFactor;
    rw->keepDurationIncreaseFactor = property.keepDurationIncreaseFactor;
    // Heartbeat events carry the epoch they were posted with, and raising it makes the pending
    // ones out of date. It has to be set before COMMENDSrwCreateWriter_scheduleEvents posts the
    // first heartbeat with it.
    rw->heartbeatEpoch = 1;
    rw->maxHeartbeatRetries = property.maxHeartbeatRetries;
    rw->maxBytesPerNackResponseKept = property.maxBytesPerNackResponse;
    rw->samplesPerHeartbeat = property.samplesPerHeartbeat;
    rw->activityListener = c.activityListener;
    rw->lowestUnackedSn = c.lowestUnackedSn != nullptr ? *c.lowestUnackedSn : one;
    rw->lowestUnackedVirtualSn = one;
    // This line and the next copy fields set further up, so they must stay behind them.
    rw->firstNonElapsedSn = rw->lowestUnackedSn;
    rw->lastUndirectedSn = rw->lastAvailableSn;
    // The reference is valid by now, because asserting the record has filled it in; the writer's
    // area cannot be set up before that.
    rw->writerWR = *c.writerWR;
    rw->ackDelayUpdateDivisor = property.ackDelayUpdateDivisor;
    rw->ackDelayUpdatePeriod =
        COMMENDSrw_ackDelayUpdatePeriod(property.minSampleKeepDuration, property.ackDelayUpdateDivisor);
    rw->sendWindowSize = property.maxSendWindowSize;
    rw->previousSendWindowSize = property.maxSendWindowSize;
    rw->minSendWindowSize = property.minSendWindowSize;
    rw->maxSendWindowSize = property.maxSendWindowSize;
    rw->sendWindowDecreaseFactor = property.sendWindowDecreaseFactor;
    rw->sendWindowIncreaseFactor = property.sendWindowIncreaseFactor;
    // Dynamic only with a maximum of at least 1 that differs from the minimum: 32 and 256 give 1,
    // the default 256 and 256 give 0, and so does a maximum of -1.
    rw->dynamicSendWindow =
        (property.maxSendWindowSize >= 1 && property.maxSendWindowSize != property.minSendWindowSize) ? 1 : 0;
    rw->sendWindowUpdatePeriod = property.sendWindowUpdatePeriod;
    rw->multicastPeriodicHeartbeats = property.multicastPeriodicHeartbeats;
    rw->multicastRepairThreshold = property.multicastRepairThreshold;
    rw->sendWindowRatioThreshold = property.sendWindowRatioThreshold;
}

// The statistics start from the writer's send window and numbers.
void COMMENDSrw_initWriterStatistics(COMMENDSrwWriterRW *rw) {
    // Reads rw and follows rw->stats, so COMMENDSrwCreateWriter_initWriterArea must have run
    // before.
    COMMENDSrwWriterStats *stats = rw->stats;
    stats->sendWindowSize = rw->maxSendWindowSize;
    stats->firstAvailableSn = rw->firstAvailableSn;
    stats->lastAvailableSn = rw->lastAvailableSn;
    stats->firstVirtualSn = rw->firstVirtualSn;
    stats->lastVirtualSn = rw->lastVirtualSn;
    stats->lowestUnackedSn = rw->lowestUnackedSn;
    stats->lowestUnackedVirtualSn = rw->lowestUnackedVirtualSn;
    stats->firstNonElapsedSn = rw->firstNonElapsedSn;
}

// An asynchronous writer's three job groups: new samples, sample repairs, fragment repairs.
bool COMMENDSrwCreateWriter_assertJobGroups(const COMMENDSrwCreateWriter &c, COMMENDSrwWriterRW *rw) {
    const QAVEventJobDispatcherGroupProperty groupProperty = {c.property.jobGroupMaximalJobs, 1, 0};
    struct {
        QAVEventJobDispatcherGroup **group;
        REDAOrderedDataTypeCompareFunction compare;
        const char *failure;
    } groups[3] = {
        {&rw->sendJobGroup, COMMENDSrw_compareSampleJobKey, "assert job group"},
        {&rw->sampleRepairJobGroup, COMMENDSrw_compareSampleJobKey, "assert repair sample group"},
        {&rw->fragmentRepairJobGroup, COMMENDSrw_compareFragmentJobKey, "assert repair fragment group"},
    };
    for (int32_t kind = 0; kind < 3; ++kind) {
        unsigned char key[QAVEventJobDispatcher_KEY_SIZE];
        // The key has a fixed size and groupKey fills only its start; zeroing both makes the rest
        // and the padding the same for each group.
        memset(key, 0, sizeof(key));
        COMMENDSrwJobGroupKey groupKey;
        memset(&groupKey, 0, sizeof(groupKey));
        // The kind keeps the writer's three groups apart, and the reference keeps them apart from
        // those of other writers.
        groupKey.kind = kind;
        groupKey.writerWR = *c.writerWR;
        memcpy(key, &groupKey, sizeof(groupKey));
        *groups[kind].group = QAVEventJobDispatcher_assertGroup(
            c.service->facade->jobDispatcher, groups[kind].compare, nullptr, key, &groupProperty, c.worker);
        // Groups made in earlier rounds stay in rw, where COMMENDSrwCreateWriter_takeBack finds
        // and removes them.
        if (*groups[kind].group == nullptr) {
            COMMENDSrw_log(QAVLog_LEVEL_ERROR, c.methodName, &QAVLOG_ANY_FAILURE_s, groups[kind].failure);
            return false;
        }
    }
    return true;
}

// The heartbeat event one period from now, and the send window's update event when the window
// is dynamic.
bool COMMENDSrwCreateWriter_scheduleEvents(const COMMENDSrwCreateWriter &c, COMMENDSrwWriterRW *rw) {
    COMMENDSrWriterService *service = c.service;
    QAVClock *clock = service->facade->clock;
    QAVClockTime now = QAVClockTime_ZERO;
    clock->getTime(clock, &now);
    QAVClockTime time;
    QAVClockTime_add(&time, &now, &rw->currentHeartbeatPeriod);
    if (!COMMENDSrw_postEvent(service, &service->sendHeartbeatEventListener, &time, c.writerWR,
                              rw->heartbeatEpoch, true, "event", c.methodName)) {
        return false;
    }
    if (rw->dynamicSendWindow) {
        QAVClockTime_add(&time, &now, &rw->sendWindowUpdatePeriod);
        if (!COMMENDSrw_postEvent(service, &service->sendWindowEventListener, &time, c.writerWR, 0, false,
                                  "send window event", c.methodName)) {
            return false;
        }
        // Set only after the post has succeeded, so the flag does not claim an event that is not
        // there.
        rw->sendWindowEventScheduled = 1;
    }
    return true;
}

// A writer whose record was made but whose creation failed after that goes again, so that the
// key is free for a retry: its job groups, its entry ports, and the record (whose finalizer
// frees what the read-only area owns). An event already posted finds its reference stale.
void COMMENDSrwCreateWriter_takeBack(const COMMENDSrwCreateWriter &c, REDACursor *cursor,
                                     COMMENDSrwWriterRW *rw, const COMMENDSrwWriterRO &ro,
                                     REDAWeakReference *writerWR) {
    // The job groups go first, since their pointers are in rw and rw may not be used once the area
    // is finished.
    COMMENDSrw_removeJobGroups(c.service, rw, c.worker);
    REDACursor_finishReadWriteArea(cursor);
    COMMENDFacade *facade = c.service->facade;
    // The finalizer does not remove entryports, and the destructor of COMMENDSrwWriterMaking does
    // nothing after recordMade is set, so they are removed here. ro is the creating call's own
    // copy and stays readable after the record goes.
    for (int32_t i = 0; i < ro.entryportCount; ++i) {
        facade->removeEntryport(facade, &ro.entryport[i], c.worker);
    }
    if (!REDACursor_removeRecord(cursor, nullptr, nullptr)) {
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, c.methodName, &REDA_TABLE_REMOVE_RECORD_FAILURE_s,
                       COMMEND_SRW_WRITER_TABLE_NAME);
    }
    *writerWR = REDA_WEAK_REFERENCE_INVALID;
}

}  // namespace

bool COMMENDSrWriterService_createWriter(
    COMMENDWriterService *serviceIn, REDAWeakReference *writerWR, uint32_t writerKey,
    COMMENDWriterSampleListener *sampleListener, COMMENDWriterActivityListener *activityListener,
    COMMENDWriterStatusListener *statusListener, const COMMENDPresHandle *writerHandle,
    const void *writerProperty, const REDASequenceNumber *firstSn, const REDASequenceNumber *lastSn,
    const REDASequenceNumber *firstVirtualSn, const REDASequenceNumber *lastVirtualSn,
    const REDASequenceNumber *lowestUnackedSn, REDAExclusiveArea *writerExclusiveArea, REDAWorker *worker) {
    // Checks first, then makes the writer's parts, then the record, then its area, job groups and
    // events. A failure before the record is undone by the destructor of making, one after it by
    // COMMENDSrwCreateWriter_takeBack.
    const char *const METHOD_NAME = "COMMENDSrWriterService_createWriter";
    COMMENDSrWriterService *service = COMMENDSrWriterService_of(serviceIn);
    if (service == nullptr || writerWR == nullptr || writerExclusiveArea == nullptr || worker == nullptr) {
        COMMENDSrw_preconditionFailed(METHOD_NAME);
        return false;
    }
    COMMENDCursorGuard guard;
    REDACursor *cursor = COMMENDSrw_startCursor(guard, service->writerCursorPerWorker[0],
                                                COMMEND_SRW_WRITER_TABLE_NAME, true, METHOD_NAME, worker);
    if (cursor == nullptr) {
        return false;
    }
    // A key already in use counts as a wrong call and is refused before anything is made; the
    // existing writer is not changed.
    if (REDACursor_gotoKeyEqual(cursor, nullptr, &writerKey)) {
        COMMENDSrw_preconditionFailed(METHOD_NAME);
        return false;
    }
    const COMMENDWriterProperty *given = writerProperty != nullptr
                                             ? static_cast<const COMMENDWriterProperty *>(writerProperty)
                                             : &COMMEND_WRITER_PROPERTY_DEFAULT;
    // Filled by position, so the order has to follow the members of COMMENDSrwCreateWriter. The
    // zero period only holds the place until the next statement.
    COMMENDSrwCreateWriter c = {service,        METHOD_NAME,       worker,         writerWR,
                                *given,         QAVClockTime_ZERO, sampleListener, activityListener,
                                statusListener, firstSn,           lastSn,         firstVirtualSn,
                                lastVirtualSn,  lowestUnackedSn};
    c.currentPeriod = given->useFastHeartbeat ? given->fastHeartbeatPeriod : given->heartbeatPeriod;
    // A writer whose heartbeat period is not positive is refused before anything is made, so
    // that the refusal leaves nothing behind.
    if (!COMMENDSrwCreateWriter_isAcceptable(c)) {
        COMMENDSrw_preconditionFailed(METHOD_NAME);
        return false;
    }
    COMMENDSrwWriterMaking making(service, worker);
    COMMENDSrwWriterRO &ro = making.ro;
    // Evaluated left to right, and the first step to fail stops the rest. Each step records in ro
    // what it made, so returning false is enough for the destructor of making to give it back.
    if (!COMMENDSrwCreateWriter_describeWriter(c, ro, writerHandle, writerExclusiveArea) ||
        !COMMENDSrwCreateWriter_copyEncapsulationInfo(c, ro) || !COMMENDSrwCreateWriter_makePools(c, ro) ||
        !COMMENDSrwCreateWriter_chooseFragmentSize(c, ro) || !COMMENDSrwCreateWriter_addEntryports(c, ro)) {
        return false;
    }
    int existed = 0;
    COMMENDSrwWriterRW *rw = static_cast<COMMENDSrwWriterRW *>(REDACursor_assertAndModifyReadWriteArea(
        cursor, nullptr, &existed, writerWR, &writerKey, &ro, writerExclusiveArea));
    // recordMade is still false here, so what ro holds is freed on return; the record does not
    // take it over.
    if (rw == nullptr || existed) {
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ASSERT_FAILURE_s,
                       COMMEND_SRW_WRITER_TABLE_NAME);
        return false;
    }
    making.recordMade = true;  // the record owns what was made from here on
    COMMENDSrwCreateWriter_initWriterArea(c, rw);
    COMMENDSrw_initWriterStatistics(rw);
    // A writer without a token bucket has no job groups, which counts as done. The events come
    // last, so no event is posted for a writer whose groups failed.
    if ((ro.tokenBucket == nullptr || COMMENDSrwCreateWriter_assertJobGroups(c, rw)) &&
        COMMENDSrwCreateWriter_scheduleEvents(c, rw)) {
        return true;
    }
    COMMENDSrwCreateWriter_takeBack(c, cursor, rw, ro, writerWR);
    return false;
}

bool COMMENDSrWriterService_setWriterProperty(COMMENDWriterService *serviceIn,
                                              const REDAWeakReference *writerWR, const void *writerProperty,
                                              REDAWorker *worker) {
    // Only the fields assigned here can change on a living writer; the send window, the
    // descriptors, the fragment size and the other settings stay as creation left them.
    const char *const METHOD_NAME = "COMMENDSrWriterService_setWriterProperty";
    COMMENDSrWriterService *service = COMMENDSrWriterService_of(serviceIn);
    if (service == nullptr || writerProperty == nullptr) {
        COMMENDSrw_preconditionFailed(METHOD_NAME);
        return false;
    }
    const COMMENDWriterProperty *property = static_cast<const COMMENDWriterProperty *>(writerProperty);
    COMMENDCursorGuard guard;
    // Passes false where createWriter passes true: one record's area changes here, but no record
    // is added or removed.
    REDACursor *cursor = COMMENDSrw_startCursor(guard, service->writerCursorPerWorker[0],
                                                COMMEND_SRW_WRITER_TABLE_NAME, false, METHOD_NAME, worker);
    COMMENDSrwWriterRW *rw =
        cursor != nullptr ? COMMENDSrw_modifyWriterByReference(cursor, writerWR, false, false, METHOD_NAME)
                          : nullptr;
    if (rw == nullptr) {
        return false;
    }
    // The event post is the one step that can fail after the record is open, and it comes before
    // the first change, so a failure leaves the writer's settings as they were.
    const QAVClockTime wanted =
        property->useFastHeartbeat ? property->fastHeartbeatPeriod : property->heartbeatPeriod;
    if (QAVClockTime_compare(&wanted, &rw->currentHeartbeatPeriod) != 0) {
        // The pending heartbeat event runs at once and reposts itself with the new period.
        if (!COMMENDSrw_postEvent(service, &service->sendHeartbeatEventListener, &QAVClockTime_ZERO, writerWR,
                                  rw->heartbeatEpoch, true, "event", METHOD_NAME)) {
            return false;
        }
        rw->currentHeartbeatPeriod = wanted;
    }
    // Worked out from the new current period, so it has to stand behind the block above.
    rw->currentLateJoinerHeartbeatPeriod =
        COMMENDSrw_minTime(property->lateJoinerHeartbeatPeriod, rw->currentHeartbeatPeriod);
    rw->transportPriority = property->transportPriority;
    rw->heartbeatPeriod = property->heartbeatPeriod;
    rw->fastHeartbeatPeriod = property->fastHeartbeatPeriod;
    rw->useFastHeartbeat = property->useFastHeartbeat;
    rw->maxHeartbeatRetries = property->maxHeartbeatRetries;
    rw->livelinessPeriod = property->livelinessPeriod;
    rw->maxBytesPerNackResponseKept = property->maxBytesPerNackResponse;
    // The running count is reset only when the interval really changes; setting the same property
    // again leaves it alone.
    if (rw->samplesPerHeartbeat != property->samplesPerHeartbeat) {
        rw->samplesPerHeartbeat = property->samplesPerHeartbeat;
        rw->heartbeatSampleCount = 0;
    }
    // The limits change at once, while sampleKeepDuration, the value in use, is not recalculated
    // here.
    rw->minSampleKeepDuration = property->minSampleKeepDuration;
    rw->maxSampleKeepDuration = property->maxSampleKeepDuration;
    rw->keepDurationIncreaseFactor = property->keepDurationIncreaseFactor;
    rw->keepDurationDecreaseFactor = property->keepDurationDecreaseFactor;
    rw->adaptiveKeepDuration = property->adaptiveKeepDuration;
    return true;
}

bool COMMENDSrWriterService_destroyWriter(COMMENDWriterService *serviceIn, uint32_t writerKey,
                                          REDAWorker *worker) {
    // Takes the writer apart from the outside in: entryports, job groups, readers, groups,
    // leftover pairs, the record itself and then its locators. All five cursors are had before
    // anything is touched, so a failed start leaves the writer whole.
    const char *const METHOD_NAME = "COMMENDSrWriterService_destroyWriter";
    COMMENDSrWriterService *service = COMMENDSrWriterService_of(serviceIn);
    if (service == nullptr || worker == nullptr) {
        COMMENDSrw_preconditionFailed(METHOD_NAME);
        return false;
    }
    COMMENDFacade *facade = service->facade;
    COMMENDCursorGuard guard;
    REDACursor *writerCursor = COMMENDSrw_startCursor(
        guard, service->writerCursorPerWorker[0], COMMEND_SRW_WRITER_TABLE_NAME, true, METHOD_NAME, worker);
    // A NULL cursor passes down this chain, each step starting only when the one before did, so
    // testing pairCursor alone covers all five.
    REDACursor *readerCursor =
        writerCursor == nullptr
            ? nullptr
            : COMMENDSrw_startCursor(guard, service->remoteReaderCursorPerWorker[0],
                                     COMMEND_SRW_REMOTE_READER_TABLE_NAME, true, METHOD_NAME, worker);
    REDACursor *groupCursor =
        readerCursor == nullptr
            ? nullptr
            : COMMENDSrw_startCursor(guard, service->groupCursorPerWorker, COMMEND_SRW_GROUP_TABLE_NAME, true,
                                     METHOD_NAME, worker);
    REDACursor *locatorCursor =
        groupCursor == nullptr
            ? nullptr
            : COMMENDSrw_startCursor(guard, service->writerLocatorCursorPerWorker[0],
                                     COMMEND_SRW_WRITER_LOCATOR_TABLE_NAME, true, METHOD_NAME, worker);
    REDACursor *pairCursor =
        locatorCursor == nullptr
            ? nullptr
            : COMMENDSrw_startCursor(guard, service->writerReaderLocatorCursorPerWorker,
                                     COMMEND_SRW_WRITER_READER_LOCATOR_TABLE_NAME, true, METHOD_NAME, worker);
    if (pairCursor == nullptr) {
        return false;
    }
    if (!REDACursor_gotoKeyEqual(writerCursor, nullptr, &writerKey)) {
        COMMENDSrwKeyText text;
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_GOTO_KEY_FAILURE_s,
                       text.of(&writerKey, false));
        return false;
    }
    // The copy survives the record, but what its pointers lead to does not: the pools and arrays
    // go in the finalizer. It may therefore be used for the readers below only while the writer's
    // record still exists.
    const COMMENDSrwWriterRO ro =
        *static_cast<const COMMENDSrwWriterRO *>(REDACursor_getReadOnlyArea(writerCursor));
    // Has to happen here, as the finalizer leaves entryports alone.
    for (int32_t i = 0; i < ro.entryportCount; ++i) {
        facade->removeEntryport(facade, &ro.entryport[i], worker);
    }
    COMMENDSrwWriterRW *rw = static_cast<COMMENDSrwWriterRW *>(REDACursor_modifyReadWriteArea(writerCursor));
    if (rw == nullptr) {
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s,
                       COMMEND_SRW_WRITER_TABLE_NAME);
        return false;
    }
    // From here the writer's pending events and jobs find it destroyed.
    ++rw->heartbeatEpoch;
    ++rw->livelinessEpoch;
    rw->sampleListener = nullptr;
    rw->activityListener = nullptr;
    // The groups are removed while rw is still open, because their pointers are kept in it.
    COMMENDSrw_removeJobGroups(service, rw, worker);

    bool ok = true;
    const COMMENDSrwRemoteReaderKey firstReader = COMMENDSrw_firstReaderKey(writerKey);
    // Each round seeks the first reader again, as the last one found has been removed. A failure
    // must leave the loop: the next seek would find the same record.
    while (REDACursor_gotoKeyLargerOrEqual(readerCursor, nullptr, &firstReader)) {
        if (static_cast<const COMMENDSrwRemoteReaderKey *>(REDACursor_getKey(readerCursor))->writerKey !=
            writerKey) {
            break;
        }
        if (!COMMENDSrw_removeReaderRecordTableEA(service, &ro, readerCursor, pairCursor, METHOD_NAME,
                                                  worker)) {
            ok = false;
            break;
        }
    }
    const COMMENDKeyUIntIntWeakReference firstGroup = COMMENDSrw_firstGroupKey(writerKey);
    // Skipped when a reader could not be removed; the removal of the writer's record and its
    // locators is tried all the same, and the result is false.
    while (ok && REDACursor_gotoKeyLargerOrEqual(groupCursor, nullptr, &firstGroup)) {
        // Copied out because the key's destination is needed after the record, and the key with
        // it, has gone.
        const COMMENDKeyUIntIntWeakReference key =
            *static_cast<const COMMENDKeyUIntIntWeakReference *>(REDACursor_getKey(groupCursor));
        if (key.first != writerKey) {
            break;
        }
        COMMENDSrwGroupRW group;
        // The area too must be read before the removal, as holdsDestination decides about the
        // destination afterwards.
        const bool copied =
            REDACursor_copyReadWriteArea(groupCursor, nullptr, &group, (int32_t)sizeof(group), 0, 0);
        if (!REDACursor_removeRecord(groupCursor, nullptr, nullptr)) {
            COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_REMOVE_RECORD_FAILURE_s,
                           COMMEND_SRW_GROUP_TABLE_NAME);
            ok = false;
            break;
        }
        // Done after the removal, so a record that could not be removed keeps its destination.
        if (copied && group.holdsDestination) {
            facade->removeDestination(facade, nullptr, &key.reference, worker);
        }
    }
    // Whatever the readers left in the pair table (records of readers already gone).
    const COMMENDKeyUIntTwoWeakReferences firstPair = COMMENDSrw_firstWriterReaderLocatorKey(writerKey);
    // A failed removal ends this loop, as the next seek would find the same record, and does not
    // change the result.
    while (ok && REDACursor_gotoKeyLargerOrEqual(pairCursor, nullptr, &firstPair)) {
        if (static_cast<const COMMENDKeyUIntTwoWeakReferences *>(REDACursor_getKey(pairCursor))->first !=
                writerKey ||
            !REDACursor_removeRecord(pairCursor, nullptr, nullptr)) {
            break;
        }
    }
    // rw must not be used from here on; the area is closed so that the record can be removed,
    // which frees what ro points to once no cursor stands on it.
    REDACursor_finishReadWriteArea(writerCursor);
    if (!REDACursor_removeRecord(writerCursor, nullptr, nullptr)) {
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_REMOVE_RECORD_FAILURE_s,
                       COMMEND_SRW_WRITER_TABLE_NAME);
        ok = false;
    }
    // Runs even after earlier failures. It gets true, so the first failure ends the walk, and
    // being void it cannot turn the result false.
    COMMENDSrw_removeWriterLocators(service, locatorCursor, writerKey, true, METHOD_NAME, worker);
    return ok;
}

// Groups -----------------------------------------------------------------------------------------

bool COMMENDSrWriterService_assertGroup(COMMENDWriterService *serviceIn, REDAWeakReference *groupWR,
                                        const REDAWeakReference *writerWR,
                                        const QAVNetioLocator *multicastLocator, REDAWorker *worker) {
    // The destination is added first, because its reference is part of the group's key; a path
    // that does not keep the addition has to give it back.
    const char *const METHOD_NAME = "COMMENDSrWriterService_assertGroup";
    COMMENDSrWriterService *service = COMMENDSrWriterService_of(serviceIn);
    if (service == nullptr || groupWR == nullptr || writerWR == nullptr || multicastLocator == nullptr ||
        worker == nullptr || !COMMENDSrw_isMulticastLocator(multicastLocator)) {
        COMMENDSrw_preconditionFailed(METHOD_NAME);
        return false;
    }
    *groupWR = REDA_WEAK_REFERENCE_INVALID;
    COMMENDFacade *facade = service->facade;
    COMMENDCursorGuard guard;
    REDACursor *groupCursor = COMMENDSrw_startCursor(guard, service->groupCursorPerWorker,
                                                     COMMEND_SRW_GROUP_TABLE_NAME, true, METHOD_NAME, worker);
    REDACursor *writerCursor =
        groupCursor == nullptr
            ? nullptr
            : COMMENDSrw_startCursor(guard, service->writerCursorPerWorker[0], COMMEND_SRW_WRITER_TABLE_NAME,
                                     false, METHOD_NAME, worker);
    COMMENDSrwWriterRW *rw = writerCursor != nullptr ? COMMENDSrw_modifyWriterByReference(
                                                           writerCursor, writerWR, false, false, METHOD_NAME)
                                                     : nullptr;
    if (rw == nullptr) {
        return false;
    }
    const uint32_t writerKey = *static_cast<const uint32_t *>(REDACursor_getKey(writerCursor));
    const COMMENDSrwWriterRO *ro =
        static_cast<const COMMENDSrwWriterRO *>(REDACursor_getReadOnlyArea(writerCursor));
    QAVNetioLocatorInfo info;
    memset(&info, 0, sizeof(info));
    info.locator = *multicastLocator;
    // Takes the priority from rw, where setWriterProperty may have changed it, and the aliases
    // from ro, which is fixed at creation.
    info.transport_priority = rw->transportPriority;
    info.aliasList = ro->aliasList;
    REDAWeakReference destination = REDA_WEAK_REFERENCE_INVALID;
    if (!QAVNetioSender_addDestination(facade->sender, nullptr, nullptr, nullptr, 0, &destination, nullptr,
                                       &info, worker)) {
        // An address that could not be added is reported but is no error: the answer is true while
        // *groupWR stays invalid. Callers have to look at the reference, not just at the result.
        QAVNetioSender_reportUnreachable(facade->sender, multicastLocator,
                                         COMMENDSrw_isLogging(QAVLog_LEVEL_ERROR), 0, worker);
        return true;
    }
    COMMENDKeyUIntIntWeakReference key;
    memset(&key, 0, sizeof(key));
    key.first = writerKey;
    key.second = -1;
    key.reference = destination;
    int existed = 0;
    // Finds the writer's record for this destination or makes it, and gives the caller its
    // reference through groupWR in both cases.
    COMMENDSrwGroupRW *group = static_cast<COMMENDSrwGroupRW *>(REDACursor_assertAndModifyReadWriteArea(
        groupCursor, nullptr, &existed, groupWR, &key, nullptr, ro->exclusiveArea));
    if (group == nullptr) {
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ASSERT_FAILURE_s,
                       COMMEND_SRW_GROUP_TABLE_NAME);
        facade->removeDestination(facade, nullptr, &destination, worker);
        return false;
    }
    // An existing record, asserted before or made by matching, keeps its requests; only a new one
    // gets the starting values and a buffer.
    if (!existed) {
        *group = COMMENDSrw_initialGroup();
        // The same condition as in COMMENDSrwCreateWriter_makePools, so a pool is there whenever
        // the threshold asks for it; otherwise the buffer stays NULL.
        if (rw->multicastRepairThreshold > 2 && ro->requestReadersPool != nullptr) {
            group->repairRequestBuffer =
                static_cast<REDAWeakReference *>(REDAFastBufferPool_getBuffer(ro->requestReadersPool));
        }
    }
    // Asserted twice, the destination was added twice and is given back once here, which leaves
    // one. A record made by matching holds none yet, so it keeps this call's addition and is
    // marked below.
    if (group->holdsDestination) {
        // A record keeps one addition of its destination, however often it is asserted.
        facade->removeDestination(facade, nullptr, &destination, worker);
    }
    group->holdsDestination = 1;
    REDACursor_finishReadWriteArea(groupCursor);
    return true;
}

bool COMMENDSrWriterService_removeGroup(COMMENDWriterService *serviceIn, const REDAWeakReference *groupWR,
                                        REDAWorker *worker) {
    // Removes the group's record and its own destination first, then those of the writer's readers
    // whose first multicast group it was. A failure partway is not undone.
    const char *const METHOD_NAME = "COMMENDSrWriterService_removeGroup";
    COMMENDSrWriterService *service = COMMENDSrWriterService_of(serviceIn);
    if (service == nullptr || groupWR == nullptr || worker == nullptr) {
        COMMENDSrw_preconditionFailed(METHOD_NAME);
        return false;
    }
    COMMENDFacade *facade = service->facade;
    COMMENDCursorGuard guard;
    REDACursor *groupCursor = COMMENDSrw_startCursor(guard, service->groupCursorPerWorker,
                                                     COMMEND_SRW_GROUP_TABLE_NAME, true, METHOD_NAME, worker);
    REDACursor *readerCursor =
        groupCursor == nullptr
            ? nullptr
            : COMMENDSrw_startCursor(guard, service->remoteReaderCursorPerWorker[0],
                                     COMMEND_SRW_REMOTE_READER_TABLE_NAME, true, METHOD_NAME, worker);
    REDACursor *locatorCursor =
        readerCursor == nullptr
            ? nullptr
            : COMMENDSrw_startCursor(guard, service->writerLocatorCursorPerWorker[0],
                                     COMMEND_SRW_WRITER_LOCATOR_TABLE_NAME, true, METHOD_NAME, worker);
    REDACursor *pairCursor =
        locatorCursor == nullptr
            ? nullptr
            : COMMENDSrw_startCursor(guard, service->writerReaderLocatorCursorPerWorker,
                                     COMMEND_SRW_WRITER_READER_LOCATOR_TABLE_NAME, true, METHOD_NAME, worker);
    REDACursor *writerCursor =
        pairCursor == nullptr
            ? nullptr
            : COMMENDSrw_startCursor(guard, service->writerCursorPerWorker[0], COMMEND_SRW_WRITER_TABLE_NAME,
                                     false, METHOD_NAME, worker);
    if (writerCursor == nullptr) {
        return false;
    }
    if (!REDACursor_gotoWeakReference(groupCursor, nullptr, groupWR)) {
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_GOTO_WR_FAILURE_s,
                       COMMEND_SRW_GROUP_TABLE_NAME);
        return false;
    }
    // Both the key and the area are copied before the removal, since the writer key and the
    // destination are still needed after it.
    const COMMENDKeyUIntIntWeakReference key =
        *static_cast<const COMMENDKeyUIntIntWeakReference *>(REDACursor_getKey(groupCursor));
    COMMENDSrwGroupRW group;
    const bool copied =
        REDACursor_copyReadWriteArea(groupCursor, nullptr, &group, (int32_t)sizeof(group), 0, 0);
    if (!REDACursor_removeRecord(groupCursor, nullptr, nullptr)) {
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_REMOVE_RECORD_FAILURE_s,
                       COMMEND_SRW_GROUP_TABLE_NAME);
        return false;
    }
    if (copied && group.holdsDestination) {
        facade->removeDestination(facade, nullptr, &key.reference, worker);
    }
    // The group knows its writer by key, not by reference, so the writer is looked up by the first
    // part of the group's key.
    if (!REDACursor_gotoKeyEqual(writerCursor, nullptr, &key.first)) {
        COMMENDSrwKeyText text;
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_GOTO_KEY_FAILURE_s,
                       text.of(&key.first, false));
        return false;
    }
    const COMMENDSrwWriterRO *ro =
        static_cast<const COMMENDSrwWriterRO *>(REDACursor_getReadOnlyArea(writerCursor));
    // Nothing below reads or writes rw; opening the area claims the writer's record, which has to
    // be held while its readers are removed.
    COMMENDSrwWriterRW *rw = static_cast<COMMENDSrwWriterRW *>(REDACursor_modifyReadWriteArea(writerCursor));
    if (rw == nullptr) {
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s,
                       COMMEND_SRW_WRITER_TABLE_NAME);
        return false;
    }
    const COMMENDSrwRemoteReaderKey firstReader = COMMENDSrw_firstReaderKey(key.first);
    int more = REDACursor_gotoKeyLargerOrEqual(readerCursor, nullptr, &firstReader);
    while (more) {
        if (static_cast<const COMMENDSrwRemoteReaderKey *>(REDACursor_getKey(readerCursor))->writerKey !=
            key.first) {
            break;
        }
        const COMMENDSrwRemoteReaderRO *readerRO =
            static_cast<const COMMENDSrwRemoteReaderRO *>(REDACursor_getReadOnlyArea(readerCursor));
        // Only the reader's first group is looked at. The comparison works on reference values, so
        // it still matches although the group's record is already gone.
        if (readerRO->multicastGroupCount > 0 &&
            REDAWeakReference_compare(&readerRO->multicastGroup[0], groupWR) == 0) {
            if (!COMMENDSrw_removeReaderRecordTableEA(service, ro, readerCursor, pairCursor, METHOD_NAME,
                                                      worker)) {
                return false;
            }
            // The cursor stood on the removed record, so the walk starts over; readers of other
            // groups are passed again, which costs time but misses none.
            more = REDACursor_gotoKeyLargerOrEqual(readerCursor, nullptr, &firstReader);
            continue;
        }
        more = REDACursor_gotoNext(readerCursor);
    }
    COMMENDSrw_removeWriterLocators(service, locatorCursor, key.first, false, METHOD_NAME, worker);
    return true;
}
